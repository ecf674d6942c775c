/* JIXCdrTypeObjectSequence: the exported operations of the families of
 * group 8. */
#include "cdr/TypeObjectSequenceImpl.h"

JIX_CDR_TYPE_OBJECT_SEQUENCE_GROUP_8(JIX_CDR_TYPE_OBJECT_SEQUENCE_DEFINE_FAMILY)
