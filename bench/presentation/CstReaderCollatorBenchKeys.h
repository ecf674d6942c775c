/* Key hashes for the keyed reader queue's benchmarks: key hash i has its 16
 * octets spread by a 64-bit mix, as MD5 key hashes are.
 * Threads: pure. */
#ifndef BENCH_PRESENTATION_CSTREADERCOLLATORBENCHKEYS_H
#define BENCH_PRESENTATION_CSTREADERCOLLATORBENCHKEYS_H

#include "presentation/CstReaderCollator.h"

#include <cstdint>
#include <cstring>

namespace jix_bench {

inline PRESCstReaderCollatorKeyHash keyHashOf(uint64_t i)
{
    PRESCstReaderCollatorKeyHash h;
    uint64_t x = i * 0x9E3779B97F4A7C15ull + 1;
    for (int half = 0; half < 2; ++half) {
        x ^= x >> 31;
        x *= 0xBF58476D1CE4E5B9ull;
        x ^= x >> 29;
        std::memcpy(h.value + 8 * half, &x, 8);
    }
    h.length = 16;
    return h;
}

}  // namespace jix_bench

#endif
