/* Shared by the socket, interface, tracker and host sources only: the one
 * way they log a failed system call (name, error number and text).
 * Layer: platform (internal). Threads: re-entrant. */
#ifndef PLATFORM_SOCKETIMPL_H
#define PLATFORM_SOCKETIMPL_H

#include "platform/OsapiLog.h"
#include "platform/Utility.h"

/* Logs JIX_LOG_OS_FAILURE_sXs for the system call CALL that failed with
 * ERROR_NUMBER, at LEVEL under SUBMODULE and CONTEXT. */
#define JIXOsapiSocket_logOsFailure(LEVEL, SUBMODULE, CONTEXT, CALL,         \
                                    ERROR_NUMBER)                           \
    do {                                                                    \
        const int errorNumber_ = (ERROR_NUMBER);                            \
        char errorBuffer_[128];                                             \
        JIXOsapiLog_logContext(                                             \
            (LEVEL), (SUBMODULE), (CONTEXT), &JIX_LOG_OS_FAILURE_sXs, (CALL), \
            static_cast<unsigned>(errorNumber_),                            \
            JIXOsapiUtility_getErrorString(                                  \
                errorBuffer_, static_cast<int>(sizeof errorBuffer_),          \
                errorNumber_));                                             \
    } while (0)

#endif
