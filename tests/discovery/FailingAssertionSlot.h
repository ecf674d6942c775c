/* A service's remote-endpoint assertion slot wrapped for one endpoint, for
 * the two-participant discovery tests that make a discovered endpoint's
 * assertion fail for want of memory: while failuresLeft is above 0, an
 * assertion of target runs with the allocation failingStep of its thread
 * failing, and one that fails once that step is reached counts in failed
 * (and spends one failure); every assertion of target that succeeds counts
 * in asserted. Other endpoints' assertions pass through.
 * Threads: the slot and target are set before the participants are
 * enabled (no receive thread asserts yet); the rest is atomic, for any
 * thread that asserts. */
#ifndef TESTS_DISCOVERY_FAILINGASSERTIONSLOT_H
#define TESTS_DISCOVERY_FAILINGASSERTIONSLOT_H

#include "TwoParticipantDiscoveryFixture.h"

#include "platform/HeapTestSupport.h"

#include <atomic>
#include <cstring>

namespace twodiscovery {

struct FailingAssertion {
    PRESServiceUntypedSlot original = nullptr;
    MIGRtpsGuid target = {};
    std::atomic<int> failingStep{1};
    std::atomic<int> failuresLeft{0};
    std::atomic<int> failed{0};   /* assertions that failed at the injected step */
    std::atomic<int> asserted{0}; /* assertions of target that succeeded */
};

/* The wrapping slot over slot's record (a slot is a plain function, so the
 * record is its template argument). */
template <FailingAssertion *slot>
int failingAssert(PRESService *service, int *failReason, const void *data, const void *properties,
                  REDAWorker *worker)
{
    const auto call = reinterpret_cast<PRESServiceAssertRemoteEndpointFunction>(slot->original);
    const auto *guid = static_cast<const MIGRtpsGuid *>(data);
    if (guid == nullptr || std::memcmp(guid, &slot->target, sizeof *guid) != 0) {
        return call(service, failReason, data, properties, worker);
    }
    if (slot->failuresLeft.load() <= 0) {
        const int ok = call(service, failReason, data, properties, worker);
        if (ok) slot->asserted.fetch_add(1);
        return ok;
    }
    JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(slot->failingStep.load());
    const int ok = call(service, failReason, data, properties, worker);
    const bool reached = JIXOsapiHeapTestSupport_failurePending() == 0;
    JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(0);
    if (reached && !ok) {
        slot->failuresLeft.fetch_sub(1);
        slot->failed.fetch_add(1);
    }
    if (ok) slot->asserted.fetch_add(1);
    return ok;
}

/* Wraps side's assertion slot for target, with its counts cleared and the
 * next failures assertions of target failing at their first allocation.
 * Before side is enabled. */
template <FailingAssertion *slot>
void wrapAssertion(Side *side, const MIGRtpsGuid &target, int failures)
{
    slot->target = target;
    slot->failingStep.store(1);
    slot->failuresLeft.store(failures);
    slot->failed.store(0);
    slot->asserted.store(0);
    slot->original = side->service->base.assertRemoteEndpoint;
    side->service->base.assertRemoteEndpoint =
        reinterpret_cast<PRESServiceUntypedSlot>(failingAssert<slot>);
}

}  // namespace twodiscovery

#endif
