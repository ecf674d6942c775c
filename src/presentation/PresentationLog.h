/* PresentationLog: log masks, submodule bits and message records of the
 * presentation layer (module 0x17). A line is printed when its level bit is
 * set in PRESLog_g_instrumentationMask and its area's bit in
 * PRESLog_g_submoduleMask. Layer: presentation. Threads: the masks are
 * plain globals written at configuration time and read without a lock. */
#ifndef PRESENTATION_PRESENTATIONLOG_H
#define PRESENTATION_PRESENTATIONLOG_H

#include "platform/Log.h"

JIX_LOG_DECLARE_MODULE(PRESLog);

/* Submodule bits: one per area of the presentation layer. */
constexpr int PRES_SUBMODULE_MASK_COMMON = 0x0001;       /* value types, conditions */
constexpr int PRES_SUBMODULE_MASK_TYPEPLUGIN = 0x0002;   /* type plug-in support */
constexpr int PRES_SUBMODULE_MASK_PARTICIPANT = 0x0004;  /* the participant */
constexpr int PRES_SUBMODULE_MASK_PS_SERVICE = 0x0008;   /* publication and subscription */
constexpr int PRES_SUBMODULE_MASK_READER_QUEUE = 0x0010; /* reader queue */
constexpr int PRES_SUBMODULE_MASK_PS_READER_QUEUE = 0x0020;   /* keyless reader queue */
constexpr int PRES_SUBMODULE_MASK_CST_READER_QUEUE = 0x0040;  /* keyed reader queue */
constexpr int PRES_SUBMODULE_MASK_WRITER_HISTORY_DRIVER = 0x0100;
constexpr int PRES_SUBMODULE_MASK_LIVELINESS = 0x0200;
constexpr int PRES_SUBMODULE_MASK_LOCATOR_PING = 0x0400;
/* Submodule of the shared ODBC connections of durable reader state. */
constexpr int PRES_SUBMODULE_MASK_ODBC = 0x0800;

/* Instrumentation bit that also switches the per-worker statistics on. */
constexpr int PRES_INSTRUMENTATION_MASK_WORKER_STAT = 0x0100;

/* Logs an error line of SUBMODULE with CONTEXT. */
#define PRESLog_errorContext(SUBMODULE, CONTEXT, ...)                             \
    JIXLog_logWithContext(PRESLog_g_instrumentationMask, PRESLog_g_submoduleMask, \
                          JIX_LOG_BIT_EXCEPTION, (SUBMODULE), (CONTEXT), __VA_ARGS__)

/* Logs a line of LEVEL in SUBMODULE under the calling function's name. */
#define PRESLog_log(LEVEL, SUBMODULE, ...) \
    JIXLog_logModule(PRESLog, (LEVEL), (SUBMODULE), __VA_ARGS__)

/* Logs a line of LEVEL in SUBMODULE under CONTEXT. */
#define PRESLog_logContext(LEVEL, SUBMODULE, CONTEXT, ...)                        \
    JIXLog_logWithContext(PRESLog_g_instrumentationMask, PRESLog_g_submoduleMask, \
                          (LEVEL), (SUBMODULE), (CONTEXT), __VA_ARGS__)

/* Prints a cursor frame's failure line (message taking the table name)
 * at level under submodule and context: the log function of the layer's
 * cursor frames (REDACursorFrameLogger). */
void PRESLog_logFrameLine(int level, int submodule, const char *context,
                          const JIXLogMessageRecord *message, const char *tableName);

/* "!add %s\n" and "!init %s\n" of the common records. */
extern const JIXLogMessageRecord PRES_LOG_ODBC_ERROR_s;
extern const JIXLogMessageRecord PRES_LOG_ODBC_OUT_OF_HEAP_STRUCT_d;

/* Records of the participant and its value types. */
extern const JIXLogMessageRecord PRES_LOG_GET_BUFFER_FAILURE_s;        /* "!get buffer for %s\n" */
extern const JIXLogMessageRecord PRES_LOG_RETURN_BUFFER_FAILURE_s;     /* "!return buffer for %s\n" */
extern const JIXLogMessageRecord PRES_LOG_COPY_SEQUENCE_FAILURE_s;     /* "!copy sequence for %s\n" */
extern const JIXLogMessageRecord PRES_LOG_EQUAL_PROPERTY_FAILURE_s;    /* "!equal property: %s\n" */
extern const JIXLogMessageRecord PRES_LOG_MODIFY_IMMUTABLE_PROPERTY_s; /* "!modify immutable property of %s\n" */
extern const JIXLogMessageRecord PRES_LOG_PARTICIPANT_SERVICE_EXISTS_d;  /* "service with ID %d already exists\n" */
extern const JIXLogMessageRecord PRES_LOG_PARTICIPANT_NO_SERVICE_d;      /* "no service with ID %d\n" */
extern const JIXLogMessageRecord PRES_LOG_PARTICIPANT_SERVICE_HAS_GROUP; /* "service has group\n" */
extern const JIXLogMessageRecord PRES_LOG_PARTICIPANT_SERVICE_RATE_ERROR; /* "service update rate error\n" */
extern const JIXLogMessageRecord PRES_LOG_WORKER_EA_FAILURE_s;         /* "worker %s !EA\n" */
extern const JIXLogMessageRecord PRES_LOG_NAME_NOT_UNIQUE_s;           /* "name '%s' is not unique\n" */
extern const JIXLogMessageRecord PRES_LOG_ALREADY_EXISTS_ss;           /* "%s %s already exists\n" */
extern const JIXLogMessageRecord PRES_LOG_FILTER_TYPE_NOT_REGISTERED_s; /* "content filter type %s is not registered\n" */
extern const JIXLogMessageRecord PRES_LOG_FILTER_TYPE_IN_USE_d;       /* "content filter type has %d users\n" */
extern const JIXLogMessageRecord PRES_LOG_NAME_TOO_LONG_d;            /* "name of %d characters is too long\n" */
extern const JIXLogMessageRecord PRES_LOG_PARTICIPANT_SECURITY_FUNCTION_ERROR_xxxs;
    /* "[Local Participant: %x %x %x] !security function %s\n" */
/* Records of the participant's lifecycle and security state. */
extern const JIXLogMessageRecord PRES_LOG_PARTICIPANT_SECURITY_INFO_xxxxxxs;
    /* "[Local Participant: %x %x %x] [Remote Participant: %x %x %x] security: %s\n" */
extern const JIXLogMessageRecord PRES_LOG_PARTICIPANT_SECURITY_FUNCTION_ERROR_xxxxxxs;
    /* "[Local Participant: %x %x %x] [Remote Participant: %x %x %x] !security function %s\n" */
extern const JIXLogMessageRecord PRES_LOG_PARTICIPANT_HAS_TOPICS_d; /* "has %d topics on participant\n" */
extern const JIXLogMessageRecord PRES_LOG_PARTICIPANT_HAS_FLOW_CONTROLLERS_d;
    /* "has %d flow controllers on participant\n" */
extern const JIXLogMessageRecord PRES_LOG_PARTICIPANT_HAS_SERVICES_d; /* "has %d services on participant\n" */
/* The security of local endpoints (PsServiceLocalEndpointCrypto.h):
 * "[Local Participant: %x %x %x | Local Endpoint: %x] !security function %s\n" */
extern const JIXLogMessageRecord PRES_LOG_PARTICIPANT_SECURITY_FUNCTION_ERROR_xxxxs;
/* A writer's flow controller cannot be read: "invalid flow controller\n". */
extern const JIXLogMessageRecord PRES_LOG_PARTICIPANT_INVALID_FLOWCONTROLLER;
/* The security of matched endpoints (PsServiceSecurityForward.h). */
extern const JIXLogMessageRecord PRES_LOG_PARTICIPANT_SECURITY_FUNCTION_ERROR_xxxxxxxxs;
    /* "[Local Participant: %x %x %x | Local Endpoint: %x] [Remote Participant: %x %x %x |
     * Remote Endpoint: %x] !security function %s\n" */
extern const JIXLogMessageRecord PRES_LOG_PARTICIPANT_SECURITY_INFO_xxxxxxxxs;
    /* the same prefix, then " security: %s\n" */

#endif
