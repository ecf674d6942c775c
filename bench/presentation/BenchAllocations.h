/* Heap allocations counted per benchmark iteration: with glibc (and no
 * AddressSanitizer) every malloc of the process is counted, so a benchmark
 * can report how many allocations one operation makes after warm-up.
 * Include from exactly one source of a benchmark program (it defines
 * malloc). Threads: the count is not atomic; single-threaded benchmarks. */
#ifndef BENCH_PRESENTATION_BENCHALLOCATIONS_H
#define BENCH_PRESENTATION_BENCHALLOCATIONS_H

#include <benchmark/benchmark.h>

#include <cstddef>

namespace jix_bench {
inline size_t g_allocations = 0;
}

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
extern "C" void *__libc_malloc(size_t size);
/* Counts every allocation of the process (the heap and operator new both
 * end here with glibc). */
extern "C" void *malloc(size_t size)
{
    ++jix_bench::g_allocations;
    return __libc_malloc(size);
}
#define JIX_BENCH_COUNTS_ALLOCATIONS 1
#endif

namespace jix_bench {

/* Reports the allocations per iteration since before, where they are
 * counted. */
inline void reportAllocations(benchmark::State &state, size_t before)
{
#ifdef JIX_BENCH_COUNTS_ALLOCATIONS
    state.counters["allocations"] = benchmark::Counter(
        static_cast<double>(g_allocations - before), benchmark::Counter::kAvgIterations);
#else
    (void)state;
    (void)before;
#endif
}

}  // namespace jix_bench

#endif
