/* Shared by the socket, interface, tracker and host sources only: the one
 * way they log a failed system call (name, error number and text).
 * Layer: platform (internal). Threads: re-entrant. */
#ifndef PLATFORM_SOCKETIMPL_H
#define PLATFORM_SOCKETIMPL_H

#include "platform/OsapiLog.h"

#include <cstring>

namespace jix_socket_detail {

/* Returns: the system's text for errorNumber, possibly written into buffer. */
inline const char *errorText(int errorNumber, char *buffer, size_t size)
{
    return strerror_r(errorNumber, buffer, size);
}

}  // namespace jix_socket_detail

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
            jix_socket_detail::errorText(errorNumber_, errorBuffer_,        \
                                         sizeof errorBuffer_));             \
    } while (0)

#endif
