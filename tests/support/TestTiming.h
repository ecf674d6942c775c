/* TestTiming: what timing bounds in tests are measured with and scaled by.
 * A bound is written for the plain build on an idle machine. The sanitizer
 * builds run our code several times slower (ThreadSanitizer most), and a
 * loaded machine may stretch it further through the environment variable
 * JIX_TEST_TIME_SCALE. Only upper bounds are scaled: a wait still lasts at
 * least its time-out. Work done by the calling thread is best bounded in its
 * own CPU time, which other processes on the machine do not inflate.
 * Threads: any; no state. */
#ifndef TESTS_SUPPORT_TESTTIMING_H
#define TESTS_SUPPORT_TESTTIMING_H

#include <time.h>

#include <cstdlib>

namespace jixtest {

/* The factor of the build: 10 under ThreadSanitizer, 3 under
 * AddressSanitizer, else 1. */
#if defined(__SANITIZE_THREAD__)
constexpr double kBuildTimeScale = 10.0;
#elif defined(__SANITIZE_ADDRESS__)
constexpr double kBuildTimeScale = 3.0;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr double kBuildTimeScale = 10.0;
#elif __has_feature(address_sanitizer)
constexpr double kBuildTimeScale = 3.0;
#else
constexpr double kBuildTimeScale = 1.0;
#endif
#else
constexpr double kBuildTimeScale = 1.0;
#endif

/* Returns: the factor every upper timing bound is multiplied by: the
 * build's factor times JIX_TEST_TIME_SCALE from the environment when that is
 * a number of at least 1. */
inline double timeScale()
{
    double scale = kBuildTimeScale;
    const char *extra = std::getenv("JIX_TEST_TIME_SCALE");
    if (extra != nullptr) {
        char *end = nullptr;
        const double factor = std::strtod(extra, &end);
        if (end != extra && factor >= 1.0) scale *= factor;
    }
    return scale;
}

/* Returns: bound (any std::chrono duration) multiplied by timeScale(). */
template <typename Duration>
Duration scaled(Duration bound)
{
    return Duration(static_cast<typename Duration::rep>(
        static_cast<double>(bound.count()) * timeScale()));
}

/* Returns: the CPU time the calling thread has used, in seconds. */
inline double threadCpuSeconds()
{
    struct timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

/* Runs work and returns: the CPU seconds the calling thread spent in it. */
template <typename Work>
double cpuSecondsOf(Work work)
{
    const double start = threadCpuSeconds();
    work();
    return threadCpuSeconds() - start;
}

}  // namespace jixtest

#endif
