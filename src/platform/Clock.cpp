/* The clock messages and the two measurements over any clock. */
#include "platform/Clock.h"

#include "platform/ClockLog.h"

const JIXLogMessageRecord JIX_CLOCK_LOG_GET_TIME_FAILURE = {0x2030000, "!getTime\n"};
const JIXLogMessageRecord CLOCK_LOG_INIT_xXd = {
    0x2030001, "epoch range {%08x,%08X}, frequency %d Hz\n"};
const JIXLogMessageRecord CLOCK_LOG_ROLLOVER_xXxX = {
    0x2030002, "rollover {%08x,%08X} + {%08x,%08X}\n"};
const JIXLogMessageRecord CLOCK_LOG_NEGATIVE_NOW_xX = {0x2030003, "now {%08x,%08X} < 0\n"};
const JIXLogMessageRecord CLOCK_LOG_HIGH_RESOLUTION_INIT_Xd = {
    0x2032000, "count period %#X, precision bit %d\n"};
const JIXLogMessageRecord JIX_CLOCK_LOG_GET_TIME_OVERHEAD_FAILURE = {
    0x2034000, "error calculating clock overhead\n"};
const JIXLogMessageRecord JIX_CLOCK_LOG_GET_SPIN_PER_MICROSECOND_FAILURE = {
    0x2034001, "error calculating spin per microsecond\n"};

namespace {

constexpr int kSub = JIX_CLOCK_SUBMODULE_MASK_MEASURE;
constexpr int kReadings = 100;     /* readings per measurement */
constexpr int kSpinsPerBlock = 20000;
/* 2^61 / 10^9 rounded down: the fraction of one nanosecond times 2^29. */
constexpr uint64_t kFracPerNanosecShifted = 2305843009u;

#define MEASURE_ERROR(...) JIXClockLog_exception(kSub, __VA_ARGS__)

/* Runs one block of spins, each storing a real division into a volatile. */
void spinBlock()
{
    volatile int three;
    volatile int one;
    volatile int product;
    for (int i = 0; i < kSpinsPerBlock; ++i) {
        three = 3;
        one = 1;
        product = i * (three / one);
    }
    (void)product;
}

/* Reads clock into *start, then kReadings times into *end, each reading
 * followed by a block of spins when spin is set.
 * Returns: false (logged under context) when a reading fails. */
bool readSpan(const char *context, JIXClock *clock, JIXNtpTime *start,
              JIXNtpTime *end, bool spin)
{
    if (!clock->getTime(clock, start)) {
        JIXLog_logWithContext(JIXClockLog_g_instrumentationMask,
                                  JIXClockLog_g_submoduleMask,
                                  JIX_LOG_BIT_EXCEPTION, kSub, context,
                                  &JIX_CLOCK_LOG_GET_TIME_FAILURE);
        return false;
    }
    for (int i = 0; i < kReadings; ++i) {
        if (!clock->getTime(clock, end)) {
            JIXLog_logWithContext(JIXClockLog_g_instrumentationMask,
                                  JIXClockLog_g_submoduleMask,
                                  JIX_LOG_BIT_EXCEPTION, kSub, context,
                                  &JIX_CLOCK_LOG_GET_TIME_FAILURE);
            return false;
        }
        if (spin) spinBlock();
    }
    return true;
}

}  // namespace

int64_t JIXClock_ntpTimeToNanosec(const JIXNtpTime &t)
{
    const uint64_t f = t.frac;
    uint64_t nsec = (f << 29) / kFracPerNanosecShifted;
    if (f != 0 && f != kFracPerNanosecShifted) ++nsec;
    int64_t sec = t.sec;
    if (nsec > 999999999u && t.sec != JIX_NTP_TIME_SEC_INFINITE) {
        nsec -= 1000000000u;
        ++sec;
    }
    return sec * 1000000000 + static_cast<int64_t>(nsec);
}

int JIXClock_getTimeOverhead(JIXClock *clock, JIXNtpTime *overhead)
{
    JIXNtpTime start = {0, 0};
    JIXNtpTime end = {0, 0};
    if (!readSpan(__func__, clock, &start, &end, false)) return 0;
    if (JIXNtpTime_compare(end, start) < 0) {
        MEASURE_ERROR(&JIX_CLOCK_LOG_GET_TIME_OVERHEAD_FAILURE);
        *overhead = JIXNtpTime{0, 0};
        return 0;
    }
    const JIXNtpTime d = JIXNtpTime_subtract(end, start);
    /* 16 bits of seconds and 16 of fraction, divided by the readings. */
    const uint32_t x = (static_cast<uint32_t>(d.sec) << 16) | (d.frac >> 16);
    const uint32_t y = x / kReadings;
    *overhead = JIXNtpTime{static_cast<int32_t>(y >> 16), y << 16};
    return 1;
}

int JIXClock_getSpinPerMicrosecond(JIXClock *clock, uint64_t *spins)
{
    JIXNtpTime start = {0, 0};
    JIXNtpTime end = {0, 0};
    /* The last reading precedes the last block: the span covers 99. */
    if (!readSpan(__func__, clock, &start, &end, true)) return 0;
    JIXNtpTime d = JIXNtpTime_subtract(end, start);
    if (JIXNtpTime_isZeroOrNegative(d)) {
        MEASURE_ERROR(&JIX_CLOCK_LOG_GET_SPIN_PER_MICROSECOND_FAILURE);
        return 0;
    }
    JIXNtpTime overhead = {0, 0};
    if (!JIXClock_getTimeOverhead(clock, &overhead)) {
        MEASURE_ERROR(&JIX_CLOCK_LOG_GET_TIME_OVERHEAD_FAILURE);
        return 0;
    }
    d = JIXNtpTime_subtract(d, overhead);
    if (JIXNtpTime_isZeroOrNegative(d)) {
        MEASURE_ERROR(&JIX_CLOCK_LOG_GET_SPIN_PER_MICROSECOND_FAILURE);
        return 0;
    }
    /* Nanoseconds per block; under 100 ns in all leaves nothing to divide
     * by. */
    const uint64_t perBlock =
        static_cast<uint64_t>(JIXClock_ntpTimeToNanosec(d)) / kReadings;
    if (perBlock == 0) {
        MEASURE_ERROR(&JIX_CLOCK_LOG_GET_SPIN_PER_MICROSECOND_FAILURE);
        return 0;
    }
    *spins = (static_cast<uint64_t>(kSpinsPerBlock) * 1000u) / perBlock;
    return 1;
}
