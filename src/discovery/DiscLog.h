/* DISCLog: log masks and message records of the discovery layer (module 12).
 * Submodule bits: 0x1 the announcement encodings (codecs and announcement
 * type plug-ins), 0x2 the plug-in manager and handles, 0x4 the simple
 * discovery plug-ins. Default masks: every submodule, errors only.
 * Layer: discovery. Threads: the masks are plain globals set at
 * configuration time (see platform/Log.h). */
#ifndef DISCOVERY_DISCLOG_H
#define DISCOVERY_DISCLOG_H

#include "platform/Log.h"

JIX_LOG_DECLARE_MODULE(DISCLog);

constexpr int DISC_SUBMODULE_MASK_BUILTIN = 0x1; /* announcement encodings */
constexpr int DISC_SUBMODULE_MASK_PLUGGABLE = 0x2; /* manager and handles */
constexpr int DISC_SUBMODULE_MASK_SIMPLE = 0x4;  /* simple discovery plug-ins */

/* Logs at LEVEL under the encodings' submodule with an explicit CONTEXT
 * (the operation's name, which is not always the C++ function's). */
#define DISCLog_builtin(LEVEL, CONTEXT, ...)                                  \
    JIXLog_logWithContext(DISCLog_g_instrumentationMask,                      \
                          DISCLog_g_submoduleMask, (LEVEL),                   \
                          DISC_SUBMODULE_MASK_BUILTIN, (CONTEXT), __VA_ARGS__)

/* The same under the manager's and handles' submodule. */
#define DISCLog_manager(LEVEL, CONTEXT, ...)                                  \
    JIXLog_logWithContext(DISCLog_g_instrumentationMask,                      \
                          DISCLog_g_submoduleMask, (LEVEL),                   \
                          DISC_SUBMODULE_MASK_PLUGGABLE, (CONTEXT), __VA_ARGS__)
/* The same under the simple plug-ins' submodule. */
#define DISCLog_simple(LEVEL, CONTEXT, ...)                                   \
    JIXLog_logWithContext(DISCLog_g_instrumentationMask,                      \
                          DISCLog_g_submoduleMask, (LEVEL),                   \
                          DISC_SUBMODULE_MASK_SIMPLE, (CONTEXT), __VA_ARGS__)

/* Messages of the discovery module (codes 0x20c0000 + index). */
extern const JIXLogMessageRecord DISC_LOG_UNMATCHED_MAX_LENGTH_d;
extern const JIXLogMessageRecord DISC_LOG_OUT_OF_BUFFERS;
extern const JIXLogMessageRecord DISC_LOG_TOO_MANY_LOCATORS_dsd;
extern const JIXLogMessageRecord DISC_LOG_BUILTIN_TRANSPORT_INFO_LIST_NOT_RECEIVED;
extern const JIXLogMessageRecord DISC_LOG_BUILTIN_LOCATOR_LIST_MAX_SIZE_xxxsd;
extern const JIXLogMessageRecord DISC_LOG_BUILTIN_TRANSPORT_INFO_LIST_NOT_RECEIVED_SIZE_ZERO;
/* Type information of the endpoint announcements. */
extern const JIXLogMessageRecord DISC_LOG_BUILTIN_TYPE_OBJECT_NOT_SENT_s;
extern const JIXLogMessageRecord DISC_LOG_BUILTIN_TYPE_OBJECT_NOT_SENT_SIZE_ZERO_s;
extern const JIXLogMessageRecord DISC_LOG_BUILTIN_TYPE_CODE_NOT_SENT_s;
extern const JIXLogMessageRecord DISC_LOG_BUILTIN_TYPE_CODE_NOT_SENT_SIZE_ZERO_s;
extern const JIXLogMessageRecord DISC_LOG_BUILTIN_TYPE_OBJECT_NOT_RECEIVED;
extern const JIXLogMessageRecord DISC_LOG_BUILTIN_TYPE_CODE_NOT_RECEIVED;

/* Messages of the manager and handles (codes 0x20c1000 + index). */
extern const JIXLogMessageRecord DISC_LOG_PLUGGABLE_MALLOC_FAILURE_d;
extern const JIXLogMessageRecord DISC_LOG_PLUGGABLE_DISABLED;
extern const JIXLogMessageRecord DISC_LOG_PLUGGABLE_EXCEED_MAX_COUNT_sd;
extern const JIXLogMessageRecord DISC_LOG_PLUGGABLE_BAD_PARAMETER_s;
extern const JIXLogMessageRecord DISC_LOG_PLUGGABLE_SET_FAILURE_s;
extern const JIXLogMessageRecord DISC_LOG_PLUGGABLE_ANNOUNCING_ss;
extern const JIXLogMessageRecord DISC_LOG_PLUGGABLE_ENDPOINT_DISCOVERY_NOT_ENABLED_ss;
extern const JIXLogMessageRecord DISC_LOG_PLUGGABLE_ACCEPTED_s;
extern const JIXLogMessageRecord DISC_LOG_PLUGGABLE_REJECTED_s;
extern const JIXLogMessageRecord DISC_LOG_PLUGGABLE_NO_EDP_ACCEPTED_s;
extern const JIXLogMessageRecord DISC_LOG_PLUGGABLE_REDUNDANCY_dds;
extern const JIXLogMessageRecord DISC_LOG_PLUGGABLE_ENTITY_REMOVED_s;
extern const JIXLogMessageRecord DISC_LOG_PLUGGABLE_NO_PDP_ASSERTER;
extern const JIXLogMessageRecord DISC_LOG_PLUGGABLE_NOT_ASSERTED_s;
extern const JIXLogMessageRecord DISC_LOG_PLUGGABLE_IGNORED_s;
extern const JIXLogMessageRecord DISC_LOG_PLUGGABLE_ALREADY_ENABLED_s;
extern const JIXLogMessageRecord DISC_LOG_PLUGGABLE_ACTIVATE_FAILURE_s;
extern const JIXLogMessageRecord DISC_LOG_PLUGGABLE_UNREGISTER_FAILURE_s;
extern const JIXLogMessageRecord DISC_LOG_PLUGGABLE_ENDPOINTS_REMOVED_s;

#endif
