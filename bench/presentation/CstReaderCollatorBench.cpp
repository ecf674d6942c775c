/* Finding a keyed reader queue instance by its key hash against the standard
 * alternative: 10^5 instances in a queue whose hashed skiplist has 1024
 * buckets (and one bucket, reported beside it; lookups go through the
 * queue's instance index either way) and the same key hashes in a
 * std::unordered_map keyed by the 16 octets. Lookups walk the instances in
 * a scrambled order. Goal: at most 1.5x the map with 1024 buckets. */
#include "presentation/CstReaderCollatorImpl.h"

#include "CstReaderCollatorBenchKeys.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

// Times one lookup per iteration in two containers filled with the same key hashes, the reader
// queue and a hash map. Both benchmarks fill their container and prepare the lookup order before
// the timed loop, then step through that order and wrap at its end. Sharing keyHashOf and
// lookupOrder keeps the keys and their sequence identical, so the times can be compared.
constexpr int INSTANCES = 100000;

int32_t keyHashKind() { return PRES_TYPEPLUGIN_GUID_KEY; }

using jix_bench::keyHashOf;

std::vector<PRESCstReaderCollatorKeyHash> lookupOrder()
{
    std::vector<PRESCstReaderCollatorKeyHash> order;
    order.reserve(INSTANCES);
    // 7919 shares no factor with 100000, so each instance appears exactly once: i = 1 gives 7919
    // and i = 13 gives 102947 - 100000 = 2947.
    for (int i = 0; i < INSTANCES; ++i) order.push_back(keyHashOf((static_cast<uint64_t>(i) * 7919u) % INSTANCES));
    return order;
}

void BM_CstReaderCollatorFindInstance(benchmark::State &state)
{
    PRESTypePlugin plugin;
    PRESTypePlugin_initialize(&plugin, PRES_TYPEPLUGIN_KIND_CPP);
    plugin.getKeyKindFnc = keyHashKind;
    PRESCstReaderCollatorProperty property;
    PRESCstReaderCollatorProperty_setDefault(&property);
    property.instanceHashBuckets = static_cast<int32_t>(state.range(0));
    property.initialInstances = INSTANCES;
    property.initialTotalInstances = INSTANCES;
    PRESCstReaderCollator *queue = PRESCstReaderCollator_new(&property, nullptr, nullptr, &plugin, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr);
    if (queue == nullptr) {
        state.SkipWithError("queue");
        return;
    }
    for (int i = 0; i < INSTANCES; ++i) {
        PRESCstReaderCollatorEntry e;
        // Only the key hash and hasKey are set afterwards; the clearing gives every other field a
        // defined value.
        std::memset(&e, 0, sizeof e);
        e.keyHash = keyHashOf(static_cast<uint64_t>(i));
        e.hasKey = 1;
        if (PRESCstReaderCollator_assertInstance(queue, nullptr, nullptr, &e, nullptr, {0, 0},
                                                 nullptr, 1) == nullptr) {
            state.SkipWithError("instance");
            PRESCstReaderCollator_delete(queue);
            return;
        }
    }
    const std::vector<PRESCstReaderCollatorKeyHash> order = lookupOrder();
    size_t next = 0;
    for (auto _ : state) {
        PRESCstReaderCollatorKeyedEntry *k = PRESCstReaderCollator_findInstance(queue, &order[next]);
        benchmark::DoNotOptimize(k);
        // Wrapping by comparison keeps a division out of the timed loop.
        if (++next == order.size()) next = 0;
    }
    PRESCstReaderCollator_delete(queue);
}
// With 1024 buckets there are about 98 instances to a bucket (100000 / 1024); with one, all share
// it.
BENCHMARK(BM_CstReaderCollatorFindInstance)->Arg(1024)->Arg(1);

struct OctetsHash {
    size_t operator()(const std::array<uint8_t, 16> &a) const
    {
        // The view is given its length explicitly, so a zero octet inside the key does not cut the
        // hash short.
        return std::hash<std::string_view>()(
            std::string_view(reinterpret_cast<const char *>(a.data()), a.size()));
    }
};

void BM_CstReaderCollatorFindInstance_Baseline(benchmark::State &state)
{
    std::unordered_map<std::array<uint8_t, 16>, int, OctetsHash> map;
    map.reserve(INSTANCES);
    for (int i = 0; i < INSTANCES; ++i) {
        std::array<uint8_t, 16> key;
        const PRESCstReaderCollatorKeyHash h = keyHashOf(static_cast<uint64_t>(i));
        std::memcpy(key.data(), h.value, 16);
        map.emplace(key, i);
    }
    std::vector<std::array<uint8_t, 16>> order;
    // The hashes are converted to the map's key type here, so the timed loop does no copying of
    // keys.
    for (const PRESCstReaderCollatorKeyHash &h : lookupOrder()) {
        std::array<uint8_t, 16> key;
        std::memcpy(key.data(), h.value, 16);
        order.push_back(key);
    }
    size_t next = 0;
    for (auto _ : state) {
        auto found = map.find(order[next]);
        benchmark::DoNotOptimize(found);
        if (++next == order.size()) next = 0;
    }
}
BENCHMARK(BM_CstReaderCollatorFindInstance_Baseline);

}  // namespace
