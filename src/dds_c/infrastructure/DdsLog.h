/* DDSLog: log masks and message records of the C interface (module 0x0f).
 * A line is printed only when the instrumentation mask has its level bit
 * and the submodule mask its submodule bit; every line carries the full name
 * of the reporting interface operation as its context.
 * Layer: dds_c. Threads: the masks are plain globals set at configuration
 * time (see platform/Log.h). */
#ifndef DDS_C_INFRASTRUCTURE_DDSLOG_H
#define DDS_C_INFRASTRUCTURE_DDSLOG_H

#include "platform/Log.h"

JIX_LOG_DECLARE_MODULE(DDSLog);

/* Submodule bits of DDSLog_g_submoduleMask. */
constexpr int DDS_SUBMODULE_MASK_SEQUENCE = 0x1;       /* standard sequence operations */
constexpr int DDS_SUBMODULE_MASK_INFRASTRUCTURE = 0x4; /* value records and their element
                                                          operations, sequence comparison,
                                                          output, buffers and conversions */
constexpr int DDS_SUBMODULE_MASK_DOMAIN = 0x8;         /* the domain participant's parts */

/* Logs at LEVEL under SUBMODULE with an explicit CONTEXT (the interface
 * operation's name, which is not the C++ function's). */
#define DDSLog_logContext(LEVEL, SUBMODULE, CONTEXT, ...)                              \
    JIXLog_logWithContext(DDSLog_g_instrumentationMask, DDSLog_g_submoduleMask, (LEVEL), \
                          (SUBMODULE), (CONTEXT), __VA_ARGS__)

/* Messages of the DDS module (module code 0x20f0000). */
extern const JIXLogMessageRecord DDS_LOG_BAD_PARAMETER_s;    /* "ERROR: Bad parameter: %s\n" */
extern const JIXLogMessageRecord DDS_LOG_SEQUENCE_NOT_OWNER; /* same code as BAD_PARAMETER */
extern const JIXLogMessageRecord DDS_LOG_GET_FAILURE_s;      /* "ERROR: Failed to get %s\n" */
extern const JIXLogMessageRecord DDS_LOG_SET_FAILURE_s;      /* "ERROR: Failed to set %s\n" */
extern const JIXLogMessageRecord DDS_LOG_MEMORY_ALLOCATED_dd; /* local status: old, new max */
extern const JIXLogMessageRecord DDS_LOG_INITIALIZE_FAILURE_s; /* "ERROR: Failed to initialize %s\n" */
extern const JIXLogMessageRecord DDS_LOG_COPY_FAILURE_s;       /* "ERROR: Failed to copy %s\n" */

#endif
