/* Time bounds of the tests, stretched where the build or the machine runs
 * code slower: a sanitizer build runs several times slower than a plain
 * one, and a loaded machine slower still. A test that bounds time multiplies
 * its bound by jixTestTimeScale(). Layer: tests. Threads: any. */
#ifndef TESTS_SUPPORT_TIMESCALE_H
#define TESTS_SUPPORT_TIMESCALE_H

#include <chrono>
#include <cstdlib>

/* The factor the build sets: ThreadSanitizer slows code the most,
 * AddressSanitizer less. */
#if defined(__SANITIZE_THREAD__)
constexpr int JIX_TEST_BUILD_TIME_SCALE = 10;
#elif defined(__SANITIZE_ADDRESS__)
constexpr int JIX_TEST_BUILD_TIME_SCALE = 4;
#else
constexpr int JIX_TEST_BUILD_TIME_SCALE = 1;
#endif

/* Returns: the build's factor times the positive integer in the environment
 * variable JIX_TEST_TIME_SCALE (1 when unset or not a positive number). */
inline int jixTestTimeScale()
{
    const char *text = std::getenv("JIX_TEST_TIME_SCALE");
    long extra = text != nullptr ? std::strtol(text, nullptr, 10) : 1;
    if (extra < 1 || extra > 1000) extra = 1;
    return JIX_TEST_BUILD_TIME_SCALE * static_cast<int>(extra);
}

/* Returns: bound multiplied by jixTestTimeScale(). */
template <typename Duration>
Duration jixScaledTime(Duration bound)
{
    return bound * jixTestTimeScale();
}

#endif
