/* The cost of a logging call whose level is masked off, beside an empty
 * inline test of a global mask: the call site tests both masks before any
 * argument is evaluated, so the two should cost the same (under 1 ns). */
#include "platform/Log.h"
#include "platform/OsapiLog.h"

#include <benchmark/benchmark.h>

/* The baseline's mask: a global with external linkage, as a module's masks
 * are, so the compiler cannot fold the test away. */
int JIXLogBench_g_baselineMask = JIX_LOG_BIT_EXCEPTION;

namespace {

int g_lines = 0; /* lines that reached the message hook */

int countLine(const char *) { return ++g_lines; }

/* A local-status line of the utility submodule with the module's masks at
 * their defaults (errors only): masked off. */
void BM_LogMaskedOff(benchmark::State &state)
{
    JIXLog_registerOnMessageMethod(countLine);
    int submodule = 0;
    int instrumentation = 0;
    JIXOsapiLog_getBitmaps(&submodule, &instrumentation);
    JIXOsapiLog_setBitmaps(JIX_OSAPI_SUBMODULE_MASK_ALL, JIX_LOG_BIT_EXCEPTION);
    g_lines = 0;
    for (auto _ : state) {
        JIXOsapiLog_local(JIX_OSAPI_SUBMODULE_MASK_UTILITY, &JIX_LOG_ANY_s,
                          "benchmark");
        benchmark::ClobberMemory(); /* the masks are read again each time */
    }
    JIXOsapiLog_setBitmaps(submodule, instrumentation);
    JIXLog_registerOnMessageMethod(nullptr);
    if (g_lines != 0) state.SkipWithError("a masked-off line was printed");
}
BENCHMARK(BM_LogMaskedOff);

/* The same test of a global mask, with nothing behind it. */
void BM_LogMaskedOff_Baseline(benchmark::State &state)
{
    for (auto _ : state) {
        if (JIXLogBench_g_baselineMask & JIX_LOG_BIT_LOCAL) countLine("benchmark");
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_LogMaskedOff_Baseline);

}  // namespace
