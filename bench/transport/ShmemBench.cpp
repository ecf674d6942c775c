/* Throughput of the shared-memory transport between two processes against
 * a UNIX-domain datagram socket pair: per iteration a forked child sends a
 * batch of 1 KiB messages and this process receives them all (the
 * transport lends each message in place; the socket copies it out). */
#include "transport/Shmem.h"

#include <benchmark/benchmark.h>

#include <sched.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

// Measures one-way transfer from a forked child to this process, with the receiving side opened
// before the fork so that the child finds it ready. Each iteration forks, receives a batch and
// reaps the child, so process start and exit are part of the time in both benchmarks. The
// transport's System V keys come from the parent's process id and are removed at the end.
constexpr int kBatch = 5000;
constexpr int kSize = 1024;
constexpr int32_t kPort = 1;

VEXA_Transport_Shmem_Property benchProperty()
{
    VEXA_Transport_Shmem_Property p = VEXA_TRANSPORT_SHMEM_PROPERTY_DEFAULT;
    // Leaves 16 keys per process id, of which port 1 uses three. Id 0x1234 gives base 0x5C012340
    // and the keys ending in 41, 45 and 49.
    const int base = 0x5C000000 | ((getpid() & 0xFFFFF) << 4);
    p.segmentKeyOffset = base;
    p.semaphoreKeyOffset = base + 4;
    p.mutexKeyOffset = base + 8;
    p.parent.message_size_max = 4096;
    p.received_message_count_max = 256;
    p.receive_buffer_size = 256 * 1024;
    return p;
}

void removeKeys(const VEXA_Transport_Shmem_Property &p)
{
    // Size 0 and no flags look up an existing object without creating one. Removal is explicit
    // because System V objects outlive the processes that used them.
    const int shm = shmget(p.segmentKeyOffset + kPort, 0, 0);
    if (shm >= 0) shmctl(shm, IPC_RMID, nullptr);
    for (int key : {p.semaphoreKeyOffset + kPort, p.mutexKeyOffset + kPort}) {
        const int sem = semget(key, 0, 0);
        if (sem >= 0) semctl(sem, 0, IPC_RMID);
    }
}

void BM_ShmemTwoProcesses(benchmark::State &state)
{
    // Computed once, before the fork: in the child, getpid() differs and would lead to other keys.
    const VEXA_Transport_Shmem_Property property = benchProperty();
    VEXA_Transport_Plugin *reader = VEXA_Transport_Shmem_newI(&property, nullptr);
    VEXA_Transport_RecvResource_t r = {};
    int32_t port = kPort;
    if (reader == nullptr || !reader->create_recvresource_rrEA(reader, &r, &port, nullptr, 0)) {
        state.SkipWithError("no receive resource");
        return;
    }
    std::vector<char> message(kSize, 'm');
    for (auto _ : state) {
        const pid_t child = fork();
        if (child == 0) {
            VEXA_Transport_Plugin *writer = VEXA_Transport_Shmem_newI(&property, nullptr);
            VEXA_Transport_SendResource_t s = {};
            writer->create_sendresource_srEA(writer, &s, nullptr, kPort, 0);
            VEXA_Transport_Buffer b = {kSize, message.data()};
            for (int i = 0; i < kBatch; ++i) {
                // The batch of 5000 is far larger than the 256 messages allowed for in the
                // property, so a send can fail until the reader catches up; it is repeated, so no
                // message is skipped.
                while (!writer->send(writer, &s, nullptr, kPort, 0, &b, 1, nullptr)) {
                    sched_yield();
                }
            }
            // Leaves without running the exit handlers or flushing the stdio buffers inherited
            // from the parent.
            _exit(0);
        }
        long sum = 0;
        // Has no increment here: i counts only messages really lent, and a receive that returns
        // without one is tried again.
        for (int i = 0; i < kBatch;) {
            VEXA_Transport_Message m;
            if (!reader->receive_rEA(reader, &m, nullptr, &r, nullptr)) break;
            if (m.loaned_buffer_param == VEXA_TRANSPORT_LOANED_BUFFER_PARAM_NONE) continue;
            sum += m.buffer.pointer[m.buffer.length - 1];
            reader->return_loaned_buffer_rEA(reader, &r, &m, nullptr);
            ++i;
        }
        waitpid(child, nullptr, 0);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetBytesProcessed(state.iterations() * kBatch * kSize);
    reader->destroy_recvresource_rrEA(reader, &r);
    reader->delete_cEA(reader, nullptr);
    removeKeys(property);
}
BENCHMARK(BM_ShmemTwoProcesses)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ShmemTwoProcesses_Baseline(benchmark::State &state)
{
    int fd[2];
    if (socketpair(AF_UNIX, SOCK_DGRAM, 0, fd) != 0) {
        state.SkipWithError("no socket pair");
        return;
    }
    // The child inherits this buffer through fork.
    std::vector<char> message(kSize, 'm');
    std::vector<char> buffer(4096);
    for (auto _ : state) {
        const pid_t child = fork();
        if (child == 0) {
            for (int i = 0; i < kBatch; ++i) {
                while (send(fd[1], message.data(), message.size(), 0) < 0) sched_yield();
            }
            _exit(0);
        }
        long sum = 0;
        for (int i = 0; i < kBatch; ++i) {
            // A datagram socket keeps message boundaries, so one recv takes one 1024-octet
            // message.
            const ssize_t got = recv(fd[0], buffer.data(), buffer.size(), 0);
            if (got <= 0) break;
            sum += buffer[static_cast<size_t>(got) - 1];
        }
        waitpid(child, nullptr, 0);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetBytesProcessed(state.iterations() * kBatch * kSize);
    close(fd[0]);
    close(fd[1]);
}
BENCHMARK(BM_ShmemTwoProcesses_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
