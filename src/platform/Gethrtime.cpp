/* The time-stamp-counter time and its calibration from /proc/cpuinfo. */
#include "platform/Gethrtime.h"
#include "platform/GethrtimeTestSupport.h"

#include "platform/OsapiLog.h"
#include "platform/Utility.h"

#include <x86intrin.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kDefaultRateMHz = 1000;

/* The processor clock rate in MHz; 0 until the first use. */
std::atomic<int> g_rateMHz{0};

/* Returns the integer part after ':' of the first "cpu MHz" line that has a
 * non-zero one, or 1000 after logging when there is none. */
int readRate(const char *path)
{
    FILE *file = std::fopen(path, "r");
    int rate = 0;
    if (file != nullptr) {
        char line[1024];
        while (rate == 0 && std::fgets(line, sizeof line, file) != nullptr) {
            if (std::strncmp(line, "cpu MHz", 7) != 0) continue;
            const char *colon = std::strchr(line, ':');
            if (colon == nullptr) continue;
            long value = std::strtol(colon + 1, nullptr, 10);
            if (value > 0 && value < 1000000000L) rate = static_cast<int>(value);
        }
        std::fclose(file);
    }
    if (rate == 0) {
        JIXOsapiLog_logContext(JIX_LOG_BIT_EXCEPTION,
                               JIX_OSAPI_SUBMODULE_MASK_UTILITY,
                               "JIXOsapiUtility_gethrtime",
                               &JIX_OSAPI_UTILITY_LOG_FAILURE_CLOCK_CALIBRATION);
        rate = kDefaultRateMHz;
    }
    return rate;
}

}  // namespace

int64_t JIXOsapiUtility_gethrtime()
{
    int rate = g_rateMHz.load(std::memory_order_relaxed);
    if (rate == 0) {
        rate = readRate("/proc/cpuinfo");
        g_rateMHz.store(rate, std::memory_order_relaxed);
    }
    uint64_t ticks = __rdtsc();
    return static_cast<int64_t>(ticks / static_cast<uint64_t>(rate) * 1000u);
}

int JIXOsapiGethrtimeTestSupport_readRate(const char *path)
{
    return readRate(path);
}
