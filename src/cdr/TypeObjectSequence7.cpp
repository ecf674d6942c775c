/* JIXCdrTypeObjectSequence: the exported operations of the families of
 * group 7. */
#include "cdr/TypeObjectSequenceImpl.h"

JIX_CDR_TYPE_OBJECT_SEQUENCE_GROUP_7(JIX_CDR_TYPE_OBJECT_SEQUENCE_DEFINE_FAMILY)
