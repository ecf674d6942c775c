/* StatusWordsTestSupport: the protocol statuses as the tests fill and read
 * them, by their 64-bit words (counters first, each total followed by its
 * change), whatever the record's field names. Threads: any. */
#ifndef TESTS_PRESENTATION_STATUSWORDSTESTSUPPORT_H
#define TESTS_PRESENTATION_STATUSWORDSTESTSUPPORT_H

#include <cstdint>
#include <cstring>

/* Sets the first count 64-bit words of status to f(k), k = 0 .. count-1. */
template <typename Status, typename F>
void fillWords(Status *status, int count, F f)
{
    for (int k = 0; k < count; ++k) {
        const uint64_t v = f(k);
        std::memcpy(reinterpret_cast<char *>(status) + k * 8, &v, 8);
    }
}

/* Returns: the 64-bit word k of status. */
template <typename Status>
uint64_t word(const Status &status, int k)
{
    uint64_t v;
    std::memcpy(&v, reinterpret_cast<const char *>(&status) + k * 8, 8);
    return v;
}

#endif
