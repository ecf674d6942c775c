/* The high-resolution clock: a forwarding layer over a system clock. */
#include "platform/HighResolutionClock.h"

#include "platform/ClockLog.h"
#include "platform/Heap.h"
#include "platform/SystemClock.h"

#include <cstring>

/* Allocated by JIXHighResolutionClock_new, owned by its caller. */
struct JIXHighResolutionClock {
    JIXClock clock;  /* the four slots; first */
    JIXClock *inner; /* a system clock; owned */
};

namespace {

constexpr int kSub = JIX_CLOCK_SUBMODULE_MASK_HIGH_RESOLUTION;

JIXClock *innerOf(JIXClock *clock)
{
    return reinterpret_cast<JIXHighResolutionClock *>(clock)->inner;
}

}  // namespace

JIXClock *JIXHighResolutionClock_new()
{
    JIXHighResolutionClock *clock = nullptr;
    if (JIXOsapiHeap_allocateStructure(&clock, JIXHighResolutionClock) == nullptr) {
        JIXClockLog_exception(
            kSub, &JIX_LOG_MALLOC_FAILURE_d,
            static_cast<unsigned long>(sizeof(JIXHighResolutionClock)));
        return nullptr;
    }
    clock->inner = JIXSystemClock_new();
    if (clock->inner == nullptr) {
        JIXClockLog_exception(kSub, &JIX_LOG_CREATION_FAILURE_s, "sys clock");
        JIXOsapiHeap_freeStructure(clock);
        return nullptr;
    }
    clock->clock.getTime = JIXHighResolutionClock_getTime;
    clock->clock.getResolution = JIXHighResolutionClock_getResolution;
    clock->clock.getRequiredCallPeriod = JIXHighResolutionClock_getRequiredCallPeriod;
    clock->clock.reset = JIXHighResolutionClock_reset;
    return &clock->clock;
}

void JIXHighResolutionClock_delete(JIXClock *clock)
{
    if (clock == nullptr) return;
    JIXHighResolutionClock *record = reinterpret_cast<JIXHighResolutionClock *>(clock);
    JIXSystemClock_delete(record->inner);
    std::memset(record, 0, sizeof *record);
    JIXOsapiHeap_freeStructure(record);
}

int JIXHighResolutionClock_getTime(JIXClock *clock, JIXNtpTime *now)
{
    JIXClock *inner = innerOf(clock);
    return inner->getTime(inner, now);
}

int JIXHighResolutionClock_getResolution(JIXClock *clock, JIXNtpTime *resolution)
{
    JIXClock *inner = innerOf(clock);
    return inner->getResolution(inner, resolution);
}

int JIXHighResolutionClock_getRequiredCallPeriod(JIXClock *clock, JIXNtpTime *period)
{
    JIXClock *inner = innerOf(clock);
    return inner->getRequiredCallPeriod(inner, period);
}

int JIXHighResolutionClock_reset(JIXClock *clock)
{
    JIXClock *inner = innerOf(clock);
    return inner->reset(inner);
}
