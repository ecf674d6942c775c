/* VEXA_Transport_Log: the log masks of the transport module (message module
 * 0x08), shared by every transport, with the call-site macros the transports
 * log through. Layer: transport. Threads: the masks are read and written as
 * relaxed atomic words, so any thread may log or change them at any time. */
#ifndef TRANSPORT_TRANSPORTLOG_H
#define TRANSPORT_TRANSPORTLOG_H

#include "platform/Log.h"

/* Submodule bits of the transport submodule mask. */
constexpr int VEXA_TRANSPORT_SUBMODULE_MASK_COMMON = 0x1;  /* common operations */
constexpr int VEXA_TRANSPORT_SUBMODULE_MASK_SOCKET = 0x2;  /* socket utilities */
constexpr int VEXA_TRANSPORT_SUBMODULE_MASK_UDP = 0x10;    /* UDP and UDPv4 */
constexpr int VEXA_TRANSPORT_SUBMODULE_MASK_INTRA = 0x20;  /* intra-process */
constexpr int VEXA_TRANSPORT_SUBMODULE_MASK_SHMEM = 0x40;  /* shared memory */
constexpr int VEXA_TRANSPORT_SUBMODULE_MASK_META = 0x80;   /* meta and trace */
constexpr int VEXA_TRANSPORT_SUBMODULE_MASK_UDPV6 = 0x100; /* UDPv6 */

/* Instrumentation bits beyond the common levels of platform/Log.h. */
constexpr int VEXA_TRANSPORT_LOG_BIT_MIRROR = 0x40;       /* shared-memory traffic mirror */
constexpr int VEXA_TRANSPORT_LOG_BIT_WORKER_TIMES = 0x100; /* per-worker send/receive times */

/* The masks: submodule initially 0xFFFF, instrumentation 0x1 (errors).
 * Access them through the operations below or __atomic builtins. */
extern int VEXA_Transport_Log_g_submoduleMask;
extern int VEXA_Transport_Log_g_instrumentationMask;

/* Copies both masks out (either output may be NULL). */
void VEXA_Transport_Log_getBitmaps(int *submoduleMask, int *instrumentationMask);
/* Sets both masks. */
void VEXA_Transport_Log_setBitmaps(int submoduleMask, int instrumentationMask);
/* Sets the submodule mask, and the instrumentation mask to 0 for a negative
 * verbosity, else to its low verbosity + 1 bits, the bit count taken modulo
 * 32 with 32 meaning all bits (verbosity 31 sets all 32). */
void VEXA_Transport_Log_setVerbosity(int submoduleMask, int verbosity);

/* Returns: non-zero when messages of LEVEL under SUBMODULE print. */
inline int VEXA_Transport_Log_enabled(int level, int submodule)
{
    return (__atomic_load_n(&VEXA_Transport_Log_g_instrumentationMask,
                            __ATOMIC_RELAXED) & level) &&
           (__atomic_load_n(&VEXA_Transport_Log_g_submoduleMask,
                            __ATOMIC_RELAXED) & submodule);
}

/* Logs at LEVEL under SUBMODULE with CONTEXT (the operation's name). */
#define VEXA_TransportLog_logContext(LEVEL, SUBMODULE, CONTEXT, ...)        \
    JIXLog_logWithContext(                                                  \
        __atomic_load_n(&VEXA_Transport_Log_g_instrumentationMask,          \
                        __ATOMIC_RELAXED),                                  \
        __atomic_load_n(&VEXA_Transport_Log_g_submoduleMask,                \
                        __ATOMIC_RELAXED),                                  \
        (LEVEL), (SUBMODULE), (CONTEXT), __VA_ARGS__)
/* The same with the calling function as context. */
#define VEXA_TransportLog_log(LEVEL, SUBMODULE, ...) \
    VEXA_TransportLog_logContext((LEVEL), (SUBMODULE), __func__, __VA_ARGS__)
#define VEXA_TransportLog_exception(SUBMODULE, ...) \
    VEXA_TransportLog_log(JIX_LOG_BIT_EXCEPTION, (SUBMODULE), __VA_ARGS__)
#define VEXA_TransportLog_warn(SUBMODULE, ...) \
    VEXA_TransportLog_log(JIX_LOG_BIT_WARN, (SUBMODULE), __VA_ARGS__)
#define VEXA_TransportLog_local(SUBMODULE, ...) \
    VEXA_TransportLog_log(JIX_LOG_BIT_LOCAL, (SUBMODULE), __VA_ARGS__)

/* Message records of the transport module (0x0208xxxx). */
extern const JIXLogMessageRecord VEXA_TRANSPORT_LOG_SIGNALLING_sX;
extern const JIXLogMessageRecord VEXA_TRANSPORT_LOG_BLOCKING_ON_sX;
extern const JIXLogMessageRecord VEXA_TRANSPORT_LOG_WOKE_UP_s;
extern const JIXLogMessageRecord VEXA_TRANSPORT_LOG_RECEIVED_sd;
extern const JIXLogMessageRecord VEXA_TRANSPORT_LOG_GET_TIME_FAILURE;
extern const JIXLogMessageRecord VEXA_TRANSPORT_LOG_START_WRITE_FAILURE;
extern const JIXLogMessageRecord VEXA_TRANSPORT_LOG_INIT_FAILURE_s;

#endif
