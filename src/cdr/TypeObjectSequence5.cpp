/* JIXCdrTypeObjectSequence: the exported operations of the families of
 * group 5. */
#include "cdr/TypeObjectSequenceImpl.h"

JIX_CDR_TYPE_OBJECT_SEQUENCE_GROUP_5(JIX_CDR_TYPE_OBJECT_SEQUENCE_DEFINE_FAMILY)
