/* TestTiming: what timing bounds in tests are measured with and scaled by.
 * A bound is written for the plain optimized-less build; the sanitizer build
 * runs our code several times slower and sets JIX_TEST_TIME_SCALE, and a
 * loaded machine may multiply it further through the environment variable
 * of the same name. Work done by the calling thread is best bounded in its
 * own CPU time, which other processes on the machine do not inflate.
 * Threads: any; no state. */
#ifndef TESTS_SUPPORT_TESTTIMING_H
#define TESTS_SUPPORT_TESTTIMING_H

#include <time.h>

#include <cstdlib>

#ifndef JIX_TEST_TIME_SCALE
#define JIX_TEST_TIME_SCALE 1
#endif

namespace jixtest {

/* Returns: the factor every timing bound is multiplied by: the build's
 * factor times JIX_TEST_TIME_SCALE from the environment when that is a
 * number of at least 1. */
inline double timeScale()
{
    double scale = JIX_TEST_TIME_SCALE;
    const char *extra = std::getenv("JIX_TEST_TIME_SCALE");
    if (extra != nullptr) {
        char *end = nullptr;
        const double factor = std::strtod(extra, &end);
        if (end != extra && factor >= 1.0) scale *= factor;
    }
    return scale;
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
