/* The primitive and plain-value sequence instances: the exported operations
 * of DDS_BooleanSeq ... DDS_LongDoubleSeq, DDS_EncapsulationIdSeq,
 * DDS_InstanceHandleSeq and DDS_ConditionSeq. */
#include "dds_c/infrastructure/DdsSequenceTemplate.h"

DDS_SEQUENCE_PRIMITIVE_INSTANCES(DDS_SEQUENCE_DEFINE_PLAIN_VALUE)
DDS_SEQUENCE_PLAIN_VALUE_INSTANCES(DDS_SEQUENCE_DEFINE_PLAIN_VALUE)
