/* The write road against the standard alternative:
 *   - a best-effort write of a keyless 64-octet sample through
 *     PRESPsWriter_writeInternal: the writer's record, the in-memory history
 *     (serialization, identity, the add and the loan's return), the
 *     best-effort writer service and one DATA datagram to a reader on
 *     127.0.0.1 over UDPv4;
 *   - beside it, the same datagram sent with a plain sendto on a UDP socket
 *     to the same kind of destination, plus the sample kept in a
 *     std::deque of depth 1 under a std::mutex.
 * Goal: at most 1.5x. The participant is passive (no receive threads); the
 * reader's socket is bound and never read, so the kernel drops what
 * overflows it, on both sides alike. */
#include "BenchPassiveWriter.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace {

using namespace benchwriter;

World &world()
{
    static World w;
    return w;
}

void BM_PresentationWrite(benchmark::State &state)
{
    World &w = world();
    if (w.failure != nullptr) {
        state.SkipWithError(w.failure);
        return;
    }
    Value value;
    std::memset(value.octets, 0x5a, sizeof value.octets);
    for (auto _ : state) {
        ++value.octets[0];
        if (!PRESPsWriter_writeInternal(w.writer, nullptr, -1, nullptr, nullptr, &value, nullptr,
                                        w.worker)) {
            state.SkipWithError("write");
            return;
        }
    }
}
BENCHMARK(BM_PresentationWrite);

void BM_SendtoWithDequeStore(benchmark::State &state)
{
    PlainSender sender;
    if (!sender.ready()) {
        state.SkipWithError("socket");
        return;
    }
    std::vector<char> datagram(kDatagramOctets, 0x5a);
    std::mutex mutex;
    std::deque<Value> store;
    Value value;
    std::memset(value.octets, 0x5a, sizeof value.octets);
    for (auto _ : state) {
        ++value.octets[0];
        {
            std::lock_guard<std::mutex> lock(mutex);
            store.push_back(value);
            if (store.size() > 1) store.pop_front();
        }
        std::memcpy(&datagram[datagram.size() - kValueOctets], value.octets, kValueOctets);
        if (!sender.send(datagram.data(), datagram.size())) {
            state.SkipWithError("sendto");
            break;
        }
    }
}
BENCHMARK(BM_SendtoWithDequeStore);

}  // namespace
