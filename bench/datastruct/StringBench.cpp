/* The pattern matcher beside the C library's fnmatch(3) on the same inputs:
 * typical partition names, a path under PATHNAME, and many-star patterns
 * where a backtracking matcher that retried every star would explode. The
 * C library's matcher finishes them all, the 2000-character name included
 * (in a few microseconds), so every row has its baseline. */
#include "datastruct/String.h"

#include <benchmark/benchmark.h>

#include <fnmatch.h>

#include <string>

namespace {

struct Input {
    const char *pattern;
    std::string name;
    int ours;
    int system;
};

const Input &input(int which)
{
    static const Input inputs[] = {
        {"sensor*", "sensor-east-17", 0, 0},
        {"*/telemetry/[a-f]*", "plant/telemetry/engine", REDA_STRING_FNM_PATHNAME, FNM_PATHNAME},
        {"*a*a*a*a*a*b", std::string(24, 'a'), 0, 0},
        {"*a*a*a*a*a*b", std::string(2000, 'a'), 0, 0},
        {"*a*a*a*a*a*a*a*a*b", std::string(32, 'a'), 0, 0},
    };
    return inputs[which];
}

void BM_RedaFnmatch(benchmark::State &state)
{
    const Input &in = input(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(REDAString_fnmatch(in.pattern, in.name.c_str(), in.ours));
    }
    state.SetLabel(std::string(in.pattern) + " / " + std::to_string(in.name.size()) + " chars");
}

void BM_RedaFnmatch_Baseline(benchmark::State &state)
{
    const Input &in = input(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(fnmatch(in.pattern, in.name.c_str(), in.system));
    }
    state.SetLabel(std::string(in.pattern) + " / " + std::to_string(in.name.size()) + " chars");
}

}  // namespace

BENCHMARK(BM_RedaFnmatch)->DenseRange(0, 4);
BENCHMARK(BM_RedaFnmatch_Baseline)->DenseRange(0, 4);
