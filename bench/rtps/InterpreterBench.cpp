/* Dispatch cost of the message interpreter: one message of 8 ACKNACK
 * submessages, each for a different one of 1000 registrations, parsed
 * whole, against the standard alternative that parses the same submessage
 * walk and looks each key up in a std::unordered_map under a
 * std::shared_mutex. Run on 1 and 4 threads (goal: within 2x on one,
 * ahead on four, where the map's lock is shared). */
#include "datastruct/Database.h"
#include "rtps/Interpreter.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Times how fast submessages of a prepared message reach the callback registered for their key,
// once through the interpreter and once through a locked hash map. The message builder and both
// set-ups derive their keys from the same constants, so each submessage finds a registration on
// either side and ends in the same callback. Both worlds are static, filled on first use and
// shared by the benchmark threads, while each thread parses its own copy of the message. Keys,
// reader range and submessage layout therefore have to change together in the builder, the two
// set-ups and the map's walk.
constexpr int kRegistrations = 1000;
constexpr int kSubmessages = 8;
constexpr int kThreads = 4;
constexpr uint32_t kPrefix[3] = {0x01010101, 0x02020202, 0x03030303};

int onSubmessage(MIGInterpreterListener *listener, const MIGInterpreterContext *,
                 const JIXNtpTime *, const uint8_t *peerReference, REDAWorker *)
{
    benchmark::DoNotOptimize(peerReference[0]);
    benchmark::DoNotOptimize(listener);
    return 1;
}

/* A message of submessages ACKNACKs, each for another registration. */
std::vector<char> message(int submessages = kSubmessages)
{
    std::vector<char> m = {'R', 'T', 'P', 'S', 2, 1, 1, 0x77};
    // The shifts write each word most significant octet first, which is how be32 reads it back.
    // With the 8 octets above, the header comes to 20 octets.
    for (uint32_t w : kPrefix) {
        for (int s = 24; s >= 0; s -= 8) m.push_back(static_cast<char>(w >> s));
    }
    for (int i = 0; i < submessages; ++i) {
        // 97 and 1000 have no common factor, so the readers differ for up to 1000 submessages: i =
        // 0, 1, 2 give offsets 0, 97, 194, and i = 11 wraps to 67. All stay within the registered
        // range.
        const uint32_t reader = 0x100u + static_cast<uint32_t>(i * 97 % kRegistrations);
        const uint32_t writer = 0x2u;
        // Id 0x06, flag 0x01 for little-endian, then the length 12 in that order: two entity ids
        // of 4 octets and 4 zero octets. A submessage takes 16 octets, so the message of 8 has 20
        // + 8 * 16 = 148.
        const char sub[4] = {0x06, 0x01, 12, 0};
        m.insert(m.end(), sub, sub + 4);
        for (uint32_t w : {reader, writer}) {
            for (int s = 24; s >= 0; s -= 8) m.push_back(static_cast<char>(w >> s));
        }
        m.insert(m.end(), 4, 0);
    }
    return m;
}

struct World {
    REDAWorkerFactory *factory;
    // One worker per benchmark thread, picked by thread index; a Threads() value above kThreads
    // would index past the array.
    std::array<REDAWorker *, kThreads> workers;
    REDADatabase *database;
    MIGInterpreter *interpreter;
    MIGInterpreterListener listener;
    std::vector<char> bytes = message();
};

World &world()
{
    static World w = [] {
        World x;
        x.factory = REDAWorkerFactory_new(16);
        for (int i = 0; i < kThreads; ++i) {
            x.workers[i] = REDAWorkerFactory_createWorker(
                x.factory, ("bench" + std::to_string(i)).c_str());
        }
        REDAExclusiveArea *dbArea = REDAWorkerFactory_createExclusiveArea(x.factory, 100);
        x.database = REDADatabase_new(x.factory, dbArea, nullptr, x.workers[0]);
        REDAExclusiveArea *area = REDADatabase_createExclusiveArea(x.database, 10,
                                                                   x.workers[0]);
        MIGInterpreterProperty p = MIG_INTERPRETER_PROPERTY_DEFAULT;
        // Slightly more buckets than the 1000 registrations, so the average load stays below one
        // per bucket.
        p.listenerTableBuckets = 1031;
        x.interpreter = MIGInterpreter_new(x.database, area, 9, 9, 9, nullptr, &p,
                                           nullptr, x.workers[0]);
        x.listener.onSubmessage = onSubmessage;
        uint8_t ref[64] = {};
        for (int i = 0; i < kRegistrations; ++i) {
            const uint32_t key[5] = {kPrefix[0], kPrefix[1], kPrefix[2],
                                     0x100u + static_cast<uint32_t>(i), 0x2u};
            // Keeps only the low 8 bits, so registration 300 gets 44. The callback reads this
            // octet but does not check it.
            ref[0] = static_cast<uint8_t>(i);
            MIGInterpreter_assertListener(x.interpreter, key, &x.listener, ref,
                                          x.workers[0]);
        }
        return x;
    }();
    return w;
}

/* Parses bytes (a message of submessages ACKNACKs) once per iteration. */
void dispatchMessage(benchmark::State &state, const std::vector<char> &message,
                     int submessages)
{
    World &w = world();
    REDAWorker *worker = w.workers[static_cast<size_t>(state.thread_index())];
    // A copy for this thread, as the message structure takes a pointer to non-const octets.
    std::vector<char> bytes = message;
    MIGInterpreterMessage m = {{{static_cast<int32_t>(bytes.size()), bytes.data()}, -1},
                               {0, 0}};
    for (auto _ : state) {
        // Fetched inside the loop, so its cost is part of each measured iteration.
        MIGInterpreterContext *c = MIGInterpreter_getContext(w.interpreter, worker);
        MIGInterpreter_parse(w.interpreter, c, &m, worker);
    }
    state.SetItemsProcessed(state.iterations() * submessages);
}

void BM_InterpreterDispatch(benchmark::State &state)
{
    dispatchMessage(state, world().bytes, kSubmessages);
}
BENCHMARK(BM_InterpreterDispatch)->Threads(1)->Threads(kThreads)->UseRealTime();

/* A message for more registrations than a worker remembers lookups of, so
 * that every lookup goes to the table: the cost of a miss. */
constexpr int kWideSubmessages = 64;

void BM_InterpreterDispatchWide(benchmark::State &state)
{
    static const std::vector<char> wide = message(kWideSubmessages);
    dispatchMessage(state, wide, kWideSubmessages);
}
BENCHMARK(BM_InterpreterDispatchWide)->Threads(1)->UseRealTime();

/* The alternative: the same walk, keys in an unordered_map under a shared
 * lock taken per submessage, the value a listener and its reference. */
struct Key {
    uint32_t w[5];
    // Comparing raw octets is valid because the key is five 32-bit words without padding.
    bool operator==(const Key &o) const { return std::memcmp(w, o.w, sizeof w) == 0; }
};
struct KeyHash {
    size_t operator()(const Key &k) const
    {
        size_t h = 0;
        // Multiplies first, then mixes in the word, so the position of a word matters as well as
        // its value. Overflow simply wraps, as size_t is unsigned.
        for (uint32_t x : k.w) h = h * 1000003u ^ x;
        return h;
    }
};
struct Value {
    MIGInterpreterListener *listener;
    std::array<uint8_t, 64> reference;
};

struct MapWorld {
    std::shared_mutex mutex;
    std::unordered_map<Key, Value, KeyHash> map;
    MIGInterpreterListener listener{onSubmessage, nullptr};
    MIGInterpreterContext context{};
    MapWorld()
    {
        // The map is filled before a thread can reach it and is not changed afterwards, so shared
        // locks are enough for the lookups.
        for (int i = 0; i < kRegistrations; ++i) {
            Value v{&listener, {}};
            v.reference[0] = static_cast<uint8_t>(i);
            map[Key{{kPrefix[0], kPrefix[1], kPrefix[2],
                     0x100u + static_cast<uint32_t>(i), 0x2u}}] = v;
        }
    }
};

uint32_t be32(const char *p)
{
    // Plain char may be signed: without the cast, an octet such as 0xC7 would be widened to
    // 0xFFFFFFC7 and spoil the upper bits.
    const auto *u = reinterpret_cast<const uint8_t *>(p);
    return (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | u[3];
}

/* The same walk over message through the map. */
void mapDispatch(benchmark::State &state, const std::vector<char> &message, int submessages)
{
    static MapWorld w;
    std::vector<char> bytes = message;
    MIGInterpreterContext context{};
    for (auto _ : state) {
        const char *p = bytes.data();
        const char *end = p + bytes.size();
        if (std::memcmp(p, "RTPS", 4) != 0) continue;
        // The prefix follows 4 octets of magic, 2 of version and 2 of vendor.
        const uint32_t prefix[3] = {be32(p + 8), be32(p + 12), be32(p + 16)};
        p += 20;
        while (end - p >= 4) {
            uint16_t length;
            std::memcpy(&length, p + 2, 2);
            // The body must fit in what is left and hold at least the two ids read below. For the
            // last submessage 16 octets remain, so 12 passes against 16 - 4.
            if (length > end - p - 4 || length < 8) break;
            const Key key{{prefix[0], prefix[1], prefix[2], be32(p + 4), be32(p + 8)}};
            context.readerId = key.w[3];
            context.writerId = key.w[4];
            {
                // Held during the callback too, since the reference handed over points into the
                // map's own entry.
                std::shared_lock<std::shared_mutex> lock(w.mutex);
                auto it = w.map.find(key);
                if (it != w.map.end()) {
                    it->second.listener->onSubmessage(it->second.listener, &context,
                                                      nullptr,
                                                      it->second.reference.data(),
                                                      nullptr);
                }
            }
            p += 4 + length;
        }
    }
    state.SetItemsProcessed(state.iterations() * submessages);
}

void BM_InterpreterDispatch_Baseline(benchmark::State &state)
{
    static const std::vector<char> bytes = message();
    mapDispatch(state, bytes, kSubmessages);
}
BENCHMARK(BM_InterpreterDispatch_Baseline)->Threads(1)->Threads(kThreads)->UseRealTime();

void BM_InterpreterDispatchWide_Baseline(benchmark::State &state)
{
    static const std::vector<char> wide = message(kWideSubmessages);
    mapDispatch(state, wide, kWideSubmessages);
}
BENCHMARK(BM_InterpreterDispatchWide_Baseline)->Threads(1)->UseRealTime();

}  // namespace
