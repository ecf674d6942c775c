/* JIXCdrTypeObjectSequence: the exported operations of the families of
 * group 1. */
#include "cdr/TypeObjectSequenceImpl.h"

JIX_CDR_TYPE_OBJECT_SEQUENCE_GROUP_1(JIX_CDR_TYPE_OBJECT_SEQUENCE_DEFINE_FAMILY)
