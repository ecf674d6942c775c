/* DomainAllocator: domain ids and participant indexes for tests that run
 * side by side, so that no two of them use the same ports. A process
 * claims a domain by holding an advisory lock on a file named after it
 * (the kernel drops the lock when the process ends, however it ends), so
 * two test processes never share one, whatever their process ids; the
 * first domain tried is spread by the process id. Each call in a process
 * takes the next participant index of its domain (then claims another
 * domain once the indexes of one are used up), so participants of one
 * process differ too. Only domains whose ports lie below the ephemeral
 * range are given (TestDomainAllocator_end).
 * Threads: any (one mutex). */
#ifndef TESTS_SUPPORT_DOMAINALLOCATOR_H
#define TESTS_SUPPORT_DOMAINALLOCATOR_H

#include "support/LoopbackDatagrams.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

struct TestDomainSlot {
    int32_t domainId;
    int32_t participantIndex;
};

/* Domains 0 to 232 keep every port of the default mapping below 65536. */
constexpr int32_t TEST_DOMAIN_COUNT = 200;
constexpr int32_t TEST_DOMAIN_FIRST = 20;
constexpr int32_t TEST_PARTICIPANT_INDEXES = 100;

/* Returns: one past the last domain the allocator gives: the first whose
 * ports (7400 + 250 * domain to 249 above) reach the ephemeral range, so
 * that no port-0 bind of any process (a send socket of ours or of a peer
 * program) takes a domain's port while nothing is bound to it, as between
 * two peers of one test; at most TEST_DOMAIN_COUNT, and TEST_DOMAIN_COUNT
 * when the range begins so low that fewer than 40 domains would be left. */
inline int32_t TestDomainAllocator_end()
{
    uint32_t low = 0, high = 0;
    jixtest::ephemeralPortRange(&low, &high);
    const int32_t below = low >= 7400 + 250 ? static_cast<int32_t>((low - 7400 - 250) / 250) + 1 : 0;
    if (below - TEST_DOMAIN_FIRST < 40) return TEST_DOMAIN_COUNT;
    return below < TEST_DOMAIN_COUNT ? below : TEST_DOMAIN_COUNT;
}

/* Returns: 1 when this process now holds domain's lock (the descriptor
 * stays open until the process ends), 0 when another process holds it. */
inline int TestDomainAllocator_claim(int32_t domain)
{
    char path[64];
    std::snprintf(path, sizeof path, "/tmp/jixdds-test-domain-%d.lock", static_cast<int>(domain));
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return 0;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return 0;
    }
    return 1;
}

/* Returns: a slot no other call of this process, and no other process
 * running now, was given. Aborts when every domain is claimed. */
inline TestDomainSlot TestDomainAllocator_next()
{
    static std::mutex mutex;
    static int32_t domain = -1;
    static int32_t next = TEST_PARTICIPANT_INDEXES;
    static int32_t tried = 0;
    const std::lock_guard<std::mutex> hold(mutex);
    const int32_t span = TestDomainAllocator_end() - TEST_DOMAIN_FIRST;
    if (next == TEST_PARTICIPANT_INDEXES) {
        const int32_t base = static_cast<int32_t>(static_cast<uint32_t>(getpid()) % span);
        for (;;) {
            if (tried == span) {
                std::fprintf(stderr, "every test domain is claimed by another process\n");
                std::abort();
            }
            const int32_t candidate = TEST_DOMAIN_FIRST + (base + tried++) % span;
            if (TestDomainAllocator_claim(candidate)) {
                domain = candidate;
                break;
            }
        }
        next = 0;
    }
    return {domain, next++};
}

#endif
