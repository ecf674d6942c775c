/* VEXA_Transport_Log: the transport module's masks and messages. */
#include "transport/TransportLog.h"

int VEXA_Transport_Log_g_submoduleMask = 0xFFFF;
int VEXA_Transport_Log_g_instrumentationMask = JIX_LOG_BIT_EXCEPTION;

const JIXLogMessageRecord VEXA_TRANSPORT_LOG_SIGNALLING_sX = {0x2086001, "%s signalling %#X\n"};
const JIXLogMessageRecord VEXA_TRANSPORT_LOG_BLOCKING_ON_sX = {0x2086002, "%s blocking on %#X\n"};
const JIXLogMessageRecord VEXA_TRANSPORT_LOG_WOKE_UP_s = {0x2086003, "%s woke up\n"};
const JIXLogMessageRecord VEXA_TRANSPORT_LOG_RECEIVED_sd = {0x2086004, "%s received %d bytes\n"};
const JIXLogMessageRecord VEXA_TRANSPORT_LOG_GET_TIME_FAILURE = {0x2086005, "!getTime\n"};
const JIXLogMessageRecord VEXA_TRANSPORT_LOG_START_WRITE_FAILURE = {0x2086006, "!start write to q\n"};
const JIXLogMessageRecord VEXA_TRANSPORT_LOG_INIT_FAILURE_s = {0x2086007, "!init %s\n"};

void VEXA_Transport_Log_getBitmaps(int *submoduleMask, int *instrumentationMask)
{
    if (submoduleMask != nullptr) {
        *submoduleMask = __atomic_load_n(&VEXA_Transport_Log_g_submoduleMask,
                                         __ATOMIC_RELAXED);
    }
    if (instrumentationMask != nullptr) {
        *instrumentationMask = __atomic_load_n(
            &VEXA_Transport_Log_g_instrumentationMask, __ATOMIC_RELAXED);
    }
}

void VEXA_Transport_Log_setBitmaps(int submoduleMask, int instrumentationMask)
{
    __atomic_store_n(&VEXA_Transport_Log_g_submoduleMask, submoduleMask,
                     __ATOMIC_RELAXED);
    __atomic_store_n(&VEXA_Transport_Log_g_instrumentationMask,
                     instrumentationMask, __ATOMIC_RELAXED);
}

void VEXA_Transport_Log_setVerbosity(int submoduleMask, int verbosity)
{
    uint32_t mask = 0;
    if (verbosity >= 0) {
        /* verbosity + 1 bits, counted modulo 32 where a multiple of 32 means
         * every bit; the shift never reaches 32. */
        const uint32_t bits = (static_cast<uint32_t>(verbosity) + 1u) % 32u;
        mask = bits == 0 ? 0xFFFFFFFFu : (1u << bits) - 1u;
    }
    VEXA_Transport_Log_setBitmaps(submoduleMask, static_cast<int>(mask));
}
