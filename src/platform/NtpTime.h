/* JIXNtpTime: the time and duration value of every layer below the C
 * interface: signed 32-bit seconds and an unsigned 32-bit fraction in units
 * of 2^-32 s. A seconds word of 0x7FFFFFFF means infinite. Also the exact
 * conversions to and from the system's timespec and the saturating
 * arithmetic the semaphores, sleeps and clocks use.
 * Layer: platform. Threads: plain values and pure functions. */
#ifndef PLATFORM_NTPTIME_H
#define PLATFORM_NTPTIME_H

#include <cstdint>
#include <ctime>

struct JIXNtpTime {
    int32_t sec;   /* whole seconds; 0x7FFFFFFF: infinite */
    uint32_t frac; /* fraction of a second in units of 2^-32 s */
};

/* The seconds word that marks an infinite time. */
constexpr int32_t JIX_NTP_TIME_SEC_INFINITE = 0x7FFFFFFF;
/* The fraction written with it, so an infinite time is the largest value. */
constexpr uint32_t JIX_NTP_TIME_FRAC_INFINITE = 0xFFFFFFFFu;
/* 2^61 / 10^9 rounded down: nanoseconds times this, shifted right by 29, is
 * the fraction (rounded down). */
constexpr uint64_t JIX_NTP_TIME_NANOSEC_TO_FRAC = 0x89705F41u;

/* Returns: 1 when t is infinite (its seconds are 0x7FFFFFFF), else 0. */
inline int JIXNtpTime_isInfinite(const JIXNtpTime &t)
{
    return t.sec == JIX_NTP_TIME_SEC_INFINITE;
}

/* Returns: 1 when t is zero or negative (sec < 0, or both words 0). */
inline int JIXNtpTime_isZeroOrNegative(const JIXNtpTime &t)
{
    return t.sec < 0 || (t.sec == 0 && t.frac == 0);
}

/* Compares two times, seconds signed, then fractions unsigned.
 * Returns: -1, 0 or 1. */
inline int JIXNtpTime_compare(const JIXNtpTime &left, const JIXNtpTime &right)
{
    if (left.sec != right.sec) return left.sec < right.sec ? -1 : 1;
    if (left.frac != right.frac) return left.frac < right.frac ? -1 : 1;
    return 0;
}

/* Returns: the fraction of n nanoseconds (0..999,999,999), rounded down:
 * (n * 0x89705F41) >> 29 in 64 bits. */
inline uint32_t JIXNtpTime_fracFromNanosec(uint32_t n)
{
    return static_cast<uint32_t>((n * JIX_NTP_TIME_NANOSEC_TO_FRAC) >> 29);
}

/* Returns: the nanoseconds of fraction f rounded up to a whole nanosecond
 * (0 for 0); may be 10^9 for fractions just under one second. */
inline uint32_t JIXNtpTime_nanosecFromFracRoundUp(uint32_t f)
{
    return static_cast<uint32_t>(
        (static_cast<uint64_t>(f) * 1000000000u + 0xFFFFFFFFu) >> 32);
}

/* Converts a system reading: seconds taken as a signed 32-bit value, the
 * nanoseconds converted (rounded down). */
inline JIXNtpTime JIXNtpTime_fromTimespec(const struct timespec &ts)
{
    JIXNtpTime t;
    t.sec = static_cast<int32_t>(ts.tv_sec);
    t.frac = JIXNtpTime_fracFromNanosec(static_cast<uint32_t>(ts.tv_nsec));
    return t;
}

/* Converts to a timespec, the fraction rounded up to a whole nanosecond; a
 * rounding that reaches 10^9 ns carries into the seconds. */
inline struct timespec JIXNtpTime_toTimespec(const JIXNtpTime &t)
{
    struct timespec ts;
    uint32_t nsec = JIXNtpTime_nanosecFromFracRoundUp(t.frac);
    int64_t sec = t.sec;
    if (nsec >= 1000000000u) {
        nsec -= 1000000000u;
        ++sec;
    }
    ts.tv_sec = static_cast<time_t>(sec);
    ts.tv_nsec = static_cast<long>(nsec);
    return ts;
}

/* Adds two times with the carry of the fraction into the seconds. When
 * either is infinite, or the sum does not fit below 0x7FFFFFFF seconds, the
 * result is infinite {0x7FFFFFFF, 0xFFFFFFFF}; a sum below the smallest
 * seconds value is held at {INT32_MIN, 0}.
 * Returns: the sum. */
inline JIXNtpTime JIXNtpTime_addSaturating(const JIXNtpTime &a,
                                           const JIXNtpTime &b)
{
    const JIXNtpTime infinite = {JIX_NTP_TIME_SEC_INFINITE,
                                 JIX_NTP_TIME_FRAC_INFINITE};
    if (JIXNtpTime_isInfinite(a) || JIXNtpTime_isInfinite(b)) return infinite;
    uint64_t frac = static_cast<uint64_t>(a.frac) + b.frac;
    int64_t sec = static_cast<int64_t>(a.sec) + b.sec +
                  static_cast<int64_t>(frac >> 32);
    if (sec >= JIX_NTP_TIME_SEC_INFINITE) return infinite;
    if (sec < INT32_MIN) return JIXNtpTime{INT32_MIN, 0};
    return JIXNtpTime{static_cast<int32_t>(sec), static_cast<uint32_t>(frac)};
}

/* Subtracts right from left with a borrow from the seconds; a difference
 * outside the seconds range is held at its nearest end.
 * Returns: left - right. */
inline JIXNtpTime JIXNtpTime_subtract(const JIXNtpTime &left,
                                      const JIXNtpTime &right)
{
    int64_t sec = static_cast<int64_t>(left.sec) - right.sec;
    uint32_t frac = left.frac - right.frac;
    if (left.frac < right.frac) --sec;
    if (sec > INT32_MAX) return JIXNtpTime{INT32_MAX, 0xFFFFFFFFu};
    if (sec < INT32_MIN) return JIXNtpTime{INT32_MIN, 0};
    return JIXNtpTime{static_cast<int32_t>(sec), frac};
}

#endif
