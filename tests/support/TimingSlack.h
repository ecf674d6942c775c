/* timingSlack: the factor by which tests widen their upper bounds on
 * elapsed time, so a bound that holds on an idle machine also holds under a
 * sanitizer or on a loaded one. Lower bounds (a wait lasted at least its
 * time-out) are never widened. Threads: any. */
#ifndef TESTS_SUPPORT_TIMINGSLACK_H
#define TESTS_SUPPORT_TIMINGSLACK_H

#include <cstdlib>

/* Returns: the larger of the build's factor (10 under ThreadSanitizer, 3
 * under AddressSanitizer, else 1) and the number in the environment
 * variable JIX_TIMING_SLACK (for a loaded machine), if it is one >= 1. */
inline double timingSlack()
{
    double build = 1.0;
#if defined(__SANITIZE_THREAD__)
    build = 10.0;
#elif defined(__SANITIZE_ADDRESS__)
    build = 3.0;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    build = 10.0;
#elif __has_feature(address_sanitizer)
    build = 3.0;
#endif
#endif
    const char *text = std::getenv("JIX_TIMING_SLACK");
    if (text != nullptr) {
        char *end = nullptr;
        const double asked = std::strtod(text, &end);
        if (end != text && asked >= 1.0 && asked > build) return asked;
    }
    return build;
}

#endif
