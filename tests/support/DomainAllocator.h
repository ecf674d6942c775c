/* DomainAllocator: domain ids and participant indexes for tests that run
 * side by side, so that no two of them use the same ports. The domain id
 * is spread by the process id; each call in a process takes the next
 * participant index (then the next domain once the indexes of one domain
 * are used up), so participants of one process differ too.
 * Threads: any (an atomic counter). */
#ifndef TESTS_SUPPORT_DOMAINALLOCATOR_H
#define TESTS_SUPPORT_DOMAINALLOCATOR_H

#include <unistd.h>

#include <atomic>
#include <cstdint>

struct TestDomainSlot {
    int32_t domainId;
    int32_t participantIndex;
};

/* Domains 0 to 232 keep every port of the default mapping below 65536. */
constexpr int32_t TEST_DOMAIN_COUNT = 200;
constexpr int32_t TEST_DOMAIN_FIRST = 20;
constexpr int32_t TEST_PARTICIPANT_INDEXES = 100;

/* Returns: a slot no other call of this process returned, its domain
 * chosen by the process id. */
inline TestDomainSlot TestDomainAllocator_next()
{
    static std::atomic<int32_t> counter{0};
    const int32_t n = counter.fetch_add(1);
    const int32_t base = static_cast<int32_t>(static_cast<uint32_t>(getpid()) %
                                              static_cast<uint32_t>(TEST_DOMAIN_COUNT - TEST_DOMAIN_FIRST));
    const int32_t domain =
        TEST_DOMAIN_FIRST + (base + n / TEST_PARTICIPANT_INDEXES) % (TEST_DOMAIN_COUNT - TEST_DOMAIN_FIRST);
    return {domain, n % TEST_PARTICIPANT_INDEXES};
}

#endif
