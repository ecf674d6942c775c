/* DDSLog masks and the DDS module's message records. */
#include "dds_c/infrastructure/DdsLog.h"

// Defines storage for the module's masks and for message records that logging calls pass by
// address; arguments must match each format's placeholders in number and type.
JIX_LOG_DEFINE_MODULE(DDSLog, 0xFFFF)

const JIXLogMessageRecord DDS_LOG_BAD_PARAMETER_s = {0x20f0000, "ERROR: Bad parameter: %s\n"};
const JIXLogMessageRecord DDS_LOG_SEQUENCE_NOT_OWNER = {
    0x20f0000, "ERROR: Sequence does not own element buffer\n"};
const JIXLogMessageRecord DDS_LOG_GET_FAILURE_s = {0x20f0004, "ERROR: Failed to get %s\n"};
const JIXLogMessageRecord DDS_LOG_SET_FAILURE_s = {0x20f0005, "ERROR: Failed to set %s\n"};
// Takes two ints in the order old, then new, and is worded as a status rather than an error.
const JIXLogMessageRecord DDS_LOG_MEMORY_ALLOCATED_dd = {
    0x20f000a, "memory allocation: original %d, new %d\n"};
const JIXLogMessageRecord DDS_LOG_INITIALIZE_FAILURE_s = {0x20f0008,
                                                         "ERROR: Failed to initialize %s\n"};
const JIXLogMessageRecord DDS_LOG_COPY_FAILURE_s = {0x20f0021, "ERROR: Failed to copy %s\n"};
