/* JIXLog_osFailure: the one way a failed system call is reported, as
 * JIX_LOG_OS_FAILURE_sXs with the call's name, the error number and the
 * system's text for it. The text is looked up only when the line prints.
 * Layer: platform. Threads: any thread (the text goes to a local buffer). */
#ifndef PLATFORM_OSFAILURE_H
#define PLATFORM_OSFAILURE_H

#include "platform/Log.h"

#include <cstring>

/* Logs at the error level of module PREFIX under SUBMODULE with CONTEXT:
 * "OS <call>() failure, error <err>: <text>". ERR must be a value already
 * captured (errno is read before the call, not inside it). */
#define JIXLog_osFailure(PREFIX, SUBMODULE, CONTEXT, CALL, ERR)             \
    do {                                                                    \
        if ((PREFIX##_g_instrumentationMask & JIX_LOG_BIT_EXCEPTION) &&     \
            (PREFIX##_g_submoduleMask & (SUBMODULE))) {                     \
            char jixOsText_[128];                                           \
            const int jixOsErr_ = (ERR);                                    \
            JIXLog_logWithContext(                                          \
                PREFIX##_g_instrumentationMask, PREFIX##_g_submoduleMask,   \
                JIX_LOG_BIT_EXCEPTION, (SUBMODULE), (CONTEXT),              \
                &JIX_LOG_OS_FAILURE_sXs, (CALL),                            \
                static_cast<unsigned>(jixOsErr_),                           \
                strerror_r(jixOsErr_, jixOsText_, sizeof jixOsText_));      \
        }                                                                   \
    } while (0)

#endif
