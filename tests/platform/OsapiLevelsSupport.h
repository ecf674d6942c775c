/* OsapiLevels: raises the OS layer's instrumentation mask for the life of a
 * test scope, so warnings and status lines reach a LogCapture. Tests only. */
#ifndef TESTS_PLATFORM_OSAPILEVELSSUPPORT_H
#define TESTS_PLATFORM_OSAPILEVELSSUPPORT_H

#include "platform/OsapiLog.h"

/* Errors, warnings and local status: what the interface and host tests read. */
constexpr int OSAPI_LEVELS_ALL =
    JIX_LOG_BIT_EXCEPTION | JIX_LOG_BIT_WARN | JIX_LOG_BIT_LOCAL;
constexpr int OSAPI_LEVELS_WARN = JIX_LOG_BIT_EXCEPTION | JIX_LOG_BIT_WARN;

class OsapiLevels {
public:
    explicit OsapiLevels(int mask)
        : saved_(JIXOsapiLog_g_instrumentationMask)
    {
        JIXOsapiLog_g_instrumentationMask = mask;
    }
    ~OsapiLevels() { JIXOsapiLog_g_instrumentationMask = saved_; }
    OsapiLevels(const OsapiLevels &) = delete;
    OsapiLevels &operator=(const OsapiLevels &) = delete;

private:
    int saved_;
};

#endif
