/* JIXCdrTypeObjectSequence: the exported operations of the families of
 * group 3. */
#include "cdr/TypeObjectSequenceImpl.h"

JIX_CDR_TYPE_OBJECT_SEQUENCE_GROUP_3(JIX_CDR_TYPE_OBJECT_SEQUENCE_DEFINE_FAMILY)
