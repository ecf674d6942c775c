/* Shared by the socket, interface, tracker and host sources only: the one
 * way they log a failed system call (name, error number and text).
 * Layer: platform (internal). Threads: re-entrant. */
#ifndef PLATFORM_SOCKETIMPL_H
#define PLATFORM_SOCKETIMPL_H

#include "platform/OsapiLog.h"
#include "platform/OsFailure.h"

/* Logs JIX_LOG_OS_FAILURE_sXs for the system call CALL that failed with
 * ERROR_NUMBER, at LEVEL under SUBMODULE and CONTEXT. */
#define JIXOsapiSocket_logOsFailure(LEVEL, SUBMODULE, CONTEXT, CALL,         \
                                    ERROR_NUMBER)                           \
    JIXLog_osFailureAtLevel(JIXOsapiLog, (LEVEL), (SUBMODULE), (CONTEXT),    \
                            (CALL), (ERROR_NUMBER))

#endif
