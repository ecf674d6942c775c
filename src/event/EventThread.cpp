/* Thread settings, names and the end-of-thread handshake. */
#include "event/EventThread.h"

#include <cstdio>
#include <cstring>

// Supplies what the layer's threads have in common: default creation settings, the composed thread
// name, and the polling wait an owner uses before it frees a thread's records.
JIXEventThreadSettings JIXEventThreadSettings_default()
{
    JIXEventThreadSettings settings;
    std::memset(&settings, 0, sizeof settings);
    settings.priority = JIX_OSAPI_THREAD_PRIORITY_DEFAULT;
    settings.stackSize = -1;
    settings.options = 0x12;
    return settings;
}

char *JIXEventThread_formatName(char *name, const char *prefix,
                                int32_t domainId, int32_t nameId,
                                int32_t nameKind, const char *suffix)
{
    // With prefix "rDsp", domain 7, nameId 26 and suffix "t0", a non-zero nameKind gives
    // "rDsp007p26t0" and zero gives "rDsp0071at0". Longer results are cut to the buffer size.
    if (nameKind != 0) {
        std::snprintf(name, JIX_EVENT_THREAD_NAME_SIZE, "%s%03dp%d%s", prefix,
                      static_cast<int>(domainId), static_cast<int>(nameId),
                      suffix != nullptr ? suffix : "");
    } else {
        std::snprintf(name, JIX_EVENT_THREAD_NAME_SIZE, "%s%03d%x%s", prefix,
                      static_cast<int>(domainId), static_cast<unsigned>(nameId),
                      suffix != nullptr ? suffix : "");
    }
    return name;
}

void JIXEventThread_waitFinished(const int32_t *finished)
{
    // The fraction counts units of 2^-32 s: 0x28F5C29 is 42949673, and 42949673 / 4294967296 is
    // about 0.01.
    const JIXNtpTime pause = {0, 0x28F5C29}; /* 0.01 s */
    while (!JIXEventThread_isFinished(finished)) {
        JIXOsapiThread_sleep(&pause);
    }
}
