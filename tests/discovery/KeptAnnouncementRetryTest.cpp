/* The announcements an endpoint detector keeps after a failed assertion,
 * retried with the next announcement it receives, however many it keeps.
 * Two participants in one process (the two-participant fixture: simple
 * participant and endpoint discovery on UDPv4 127.0.0.1); one makes
 * reliable writers with user data, the other a reliable reader on the same
 * topic. On the reader's side the service's assertion slot is wrapped: the
 * assertions of a range of the other side's writers run, while the
 * failure is on, with the first allocation of their thread failing (the
 * receive thread of the publication detector), so they fail for want of
 * memory after the access check; its removal slot is wrapped the same
 * way for one writer. A user's publication builtin-topic reader shows
 * none of those writers until it is asserted. */
#include "TwoParticipantDiscoveryFixture.h"

#include "platform/HeapTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

namespace {

using twodiscovery::prefixOf;
using twodiscovery::Side;
using twodiscovery::within;

constexpr uint32_t kReaderOid = 0x80000004u;
constexpr uint32_t kFirstWriterOid = 0x80000003u;
/* The writers of the failing range: kRangeOid + i * kRangeStep. */
constexpr uint32_t kRangeOid = 0x80001003u;
constexpr uint32_t kRangeStep = 0x100u;
constexpr int kRangeMax = 64;

/* The wrapped assertion slot of one service. The slot and the prefix are
 * set before the participants are enabled (no receive thread asserts
 * yet); the rest is atomic. Threads: any thread that asserts. */
struct FailingRange {
    PRESServiceUntypedSlot original = nullptr;
    MIGRtpsGuid prefix = {};
    std::atomic<bool> failing{false};
    std::atomic<int> failingBelow{kRangeMax}; /* while failing: the writers below this index */
    std::atomic<int> failed[kRangeMax];   /* failures at the injected step, per writer */
    std::atomic<int> asserted[kRangeMax]; /* successful assertions, per writer */
};
FailingRange g_range;

/* The index of guid in the range, or -1. */
int rangeIndexOf(const MIGRtpsGuid *guid)
{
    if (guid == nullptr || std::memcmp(guid, &g_range.prefix, 12) != 0) return -1;
    if (guid->objectId < kRangeOid || (guid->objectId - kRangeOid) % kRangeStep != 0) return -1;
    const uint32_t i = (guid->objectId - kRangeOid) / kRangeStep;
    return i < static_cast<uint32_t>(kRangeMax) ? static_cast<int>(i) : -1;
}

int failingAssert(PRESService *service, int *failReason, const void *data, const void *properties,
                  REDAWorker *worker)
{
    const auto call = reinterpret_cast<PRESServiceAssertRemoteEndpointFunction>(g_range.original);
    const int i = rangeIndexOf(static_cast<const MIGRtpsGuid *>(data));
    if (i < 0) return call(service, failReason, data, properties, worker);
    if (!g_range.failing.load() || i >= g_range.failingBelow.load()) {
        const int ok = call(service, failReason, data, properties, worker);
        if (ok) g_range.asserted[i].fetch_add(1);
        return ok;
    }
    JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(1);
    const int ok = call(service, failReason, data, properties, worker);
    const bool reached = JIXOsapiHeapTestSupport_failurePending() == 0;
    JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(0);
    if (reached && !ok) g_range.failed[i].fetch_add(1);
    if (ok) g_range.asserted[i].fetch_add(1);
    return ok;
}

/* The wrapped removal slot of one service: the first failuresLeft
 * removals of target run with the first allocation of their thread
 * failing. The slot and target are set before the participants are
 * enabled; the rest is atomic. Threads: any thread that removes. */
struct FailingRemoval {
    PRESServiceUntypedSlot original = nullptr;
    MIGRtpsGuid target = {};
    std::atomic<int> failuresLeft{0};
    std::atomic<int> failed{0};
    std::atomic<int> calls{0};
};
FailingRemoval g_removal;

int failingRemove(PRESService *service, int *failReason, const MIGRtpsGuid *guid,
                  REDAWorker *worker)
{
    const auto call = reinterpret_cast<PRESServiceRemoteEndpointFunction>(g_removal.original);
    if (guid == nullptr || std::memcmp(guid, &g_removal.target, sizeof *guid) != 0) {
        return call(service, failReason, guid, worker);
    }
    g_removal.calls.fetch_add(1);
    if (g_removal.failuresLeft.load() <= 0) return call(service, failReason, guid, worker);
    JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(1);
    const int ok = call(service, failReason, guid, worker);
    const bool reached = JIXOsapiHeapTestSupport_failurePending() == 0;
    JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(0);
    if (reached && !ok) {
        g_removal.failuresLeft.fetch_sub(1);
        g_removal.failed.fetch_add(1);
    }
    return ok;
}

class KeptAnnouncementRetry : public twodiscovery::TwoParticipantDiscoveryFixture {
protected:
    void SetUp() override
    {
        withEndpointDiscovery = true;
        TwoParticipantDiscoveryFixture::SetUp();
        if (HasFatalFailure()) return;
        g_range.prefix = prefixOf(a);
        g_range.failing.store(false);
        g_range.failingBelow.store(kRangeMax);
        for (int i = 0; i < kRangeMax; ++i) {
            g_range.failed[i].store(0);
            g_range.asserted[i].store(0);
        }
        g_range.original = b->service->base.assertRemoteEndpoint;
        b->service->base.assertRemoteEndpoint =
            reinterpret_cast<PRESServiceUntypedSlot>(failingAssert);
        /* the removals of a's first writer of the range, failing nothing
         * until a test says */
        g_removal.target = prefixOf(a);
        g_removal.target.objectId = kRangeOid;
        g_removal.failuresLeft.store(0);
        g_removal.failed.store(0);
        g_removal.calls.store(0);
        g_removal.original = b->service->base.removeRemoteEndpoint;
        b->service->base.removeRemoteEndpoint =
            reinterpret_cast<PRESServiceUntypedSlot>(failingRemove);
    }

    /* Both sides found each other; b's reader is matched with a's first
     * writer, announced with user data (so holding the one buffer of b's
     * pool of remote writers' user data: every later writer with user
     * data must grow the pool). */
    void readerMatchedWithFirstWriter(LogCapture &log)
    {
        a->enable();
        b->enable();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(bothFound(5000)) << log.text();
        static uint8_t userData[] = {'u', 'd'};
        a->adjustWriter = [](PRESPsServiceWriterProperty *w) {
            w->userData = {sizeof userData, sizeof userData, userData};
        };
        ASSERT_NE(nullptr, b->makeEndpoint(kReaderOid));
        ASSERT_NE(nullptr, a->makeEndpoint(kFirstWriterOid));
        ASSERT_TRUE(within(10000, [&] {
            return b->matchedWith(kReaderOid, prefixOf(a), kFirstWriterOid);
        })) << log.text();
    }

    /* The range's first count writers, made with user data while the
     * failure is on: each has failed once on return. */
    void rangeKeptAfterFailing(LogCapture &log, int count)
    {
        g_range.failing.store(true);
        for (int i = 0; i < count; ++i) {
            ASSERT_NE(nullptr, a->makeEndpoint(kRangeOid + kRangeStep * static_cast<uint32_t>(i)));
        }
        ASSERT_TRUE(within(20000, [&] {
            for (int i = 0; i < count; ++i) {
                if (g_range.failed[i].load() == 0) return false;
            }
            return true;
        })) << "the injected failures were not all reached\n"
            << log.text();
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(0, g_range.asserted[i].load()) << i;
        }
    }

    /* The writers of the range b's reader is not matched with. */
    std::vector<int> unmatched(int count)
    {
        std::vector<int> out;
        for (int i = 0; i < count; ++i) {
            if (!b->matchedWith(kReaderOid, prefixOf(a), kRangeOid + kRangeStep * static_cast<uint32_t>(i))) {
                out.push_back(i);
            }
        }
        return out;
    }
};

/* More kept announcements than one read of the detector lends (the read
 * lends at most 32): once the failure is over, the next announcement
 * received has every kept writer asserted again, those past the first
 * read too, and each is matched with the reader. */
TEST_F(KeptAnnouncementRetry, EveryKeptAnnouncementIsRetriedWithTheNextOneReceived)
{
    LogCapture log;
    const int count = 40;
    ASSERT_NO_FATAL_FAILURE(readerMatchedWithFirstWriter(log));
    ASSERT_NO_FATAL_FAILURE(rangeKeptAfterFailing(log, count));
    g_range.failing.store(false);
    a->adjustWriter = nullptr;
    const uint32_t next = 0x80000103u;
    ASSERT_NE(nullptr, a->makeEndpoint(next));
    EXPECT_TRUE(within(10000, [&] {
        return b->matchedWith(kReaderOid, prefixOf(a), next) && unmatched(count).empty();
    })) << "unmatched " << ::testing::PrintToString(unmatched(count)) << "\n"
        << log.text();
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(1, g_range.asserted[i].load()) << i;
    }
}

/* The same with the failure lasting for the first 32 writers of the
 * range: the later kept ones, whose failure is over, are still retried
 * with the next announcement, beside the 32 that fail again. */
TEST_F(KeptAnnouncementRetry, KeptAnnouncementsBesideLastingFailuresAreRetried)
{
    LogCapture log;
    const int count = 36;
    const int lasting = 32;
    ASSERT_NO_FATAL_FAILURE(readerMatchedWithFirstWriter(log));
    ASSERT_NO_FATAL_FAILURE(rangeKeptAfterFailing(log, count));
    int before[kRangeMax];
    for (int i = 0; i < count; ++i) before[i] = g_range.failed[i].load();
    g_range.failingBelow.store(lasting);
    a->adjustWriter = nullptr;
    const uint32_t next = 0x80000103u;
    ASSERT_NE(nullptr, a->makeEndpoint(next));
    EXPECT_TRUE(within(10000, [&] {
        return b->matchedWith(kReaderOid, prefixOf(a), next) &&
               unmatched(count).size() == static_cast<size_t>(lasting);
    })) << "unmatched " << ::testing::PrintToString(unmatched(count)) << "\n"
        << log.text();
    for (int i = 0; i < count; ++i) {
        if (i < lasting) {
            EXPECT_EQ(0, g_range.asserted[i].load()) << i;
            EXPECT_LT(before[i], g_range.failed[i].load()) << i << ": retried";
        } else {
            EXPECT_EQ(1, g_range.asserted[i].load()) << i;
        }
    }
}

/* A writer whose assertion keeps failing, retried with every announcement
 * received, never shows in the publication builtin topic, neither alive
 * nor disposed; once it is asserted it shows alive, once. */
TEST_F(KeptAnnouncementRetry, AWriterWhoseAssertionKeepsFailingShowsInTheBuiltinTopicOnlyOnceAsserted)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(b->openBuiltinPublicationReader());
    ASSERT_NO_FATAL_FAILURE(readerMatchedWithFirstWriter(log));
    ASSERT_NO_FATAL_FAILURE(rangeKeptAfterFailing(log, 1));
    a->adjustWriter = nullptr;
    MIGRtpsGuid failing = prefixOf(a);
    failing.objectId = kRangeOid;
    uint8_t key[16];
    Side::keyOf(failing, key);
    auto samplesOfFailing = [&] {
        std::vector<Side::BuiltinSample> out;
        for (const Side::BuiltinSample &t : b->takeBuiltinPublications()) {
            if (std::memcmp(t.instance, key, sizeof key) == 0) out.push_back(t);
        }
        return out;
    };
    const uint32_t later[] = {0x80000103u, 0x80000203u, 0x80000303u};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const int failedBefore = g_range.failed[0].load();
        ASSERT_NE(nullptr, a->makeEndpoint(later[i]));
        ASSERT_TRUE(within(10000, [&] {
            return b->matchedWith(kReaderOid, prefixOf(a), later[i]) &&
                   g_range.failed[0].load() > failedBefore;
        })) << "retried " << g_range.failed[0].load() << "\n"
            << log.text();
        const std::vector<Side::BuiltinSample> seen = samplesOfFailing();
        EXPECT_TRUE(seen.empty()) << seen.size() << " samples, the first "
                                  << (seen.empty() ? 0 : seen[0].instanceState);
    }
    g_range.failing.store(false);
    ASSERT_NE(nullptr, a->makeEndpoint(later[2]));
    ASSERT_TRUE(within(10000, [&] {
        return b->matchedWith(kReaderOid, prefixOf(a), kRangeOid);
    })) << log.text();
    const std::vector<Side::BuiltinSample> seen = samplesOfFailing();
    ASSERT_EQ(1u, seen.size()) << log.text();
    EXPECT_TRUE(seen[0].validData);
    EXPECT_EQ(1, seen[0].instanceState) << "alive";
}

/* A writer deleted on its side whose removal here fails once for want of
 * memory: the disposal is kept like a failed announcement, and the next
 * announcement received has the removal done, the manager's record of the
 * writer gone. */
TEST_F(KeptAnnouncementRetry, ADisposalWhoseRemovalFailedIsRetriedWithTheNextAnnouncement)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(readerMatchedWithFirstWriter(log));
    a->adjustWriter = nullptr;
    PRESLocalEndpoint *doomed = a->makeEndpoint(kRangeOid);
    ASSERT_NE(nullptr, doomed);
    ASSERT_TRUE(within(10000, [&] { return b->matchedWith(kReaderOid, prefixOf(a), kRangeOid); }))
        << log.text();
    const MIGRtpsGuid guid = g_removal.target;
    g_removal.failuresLeft.store(1);
    int reason = 0;
    ASSERT_EQ(1, PRESParticipant_destroyLocalEndpoint(a->participant, &reason, a->publisher, doomed,
                                                      a->worker))
        << reason;
    ASSERT_TRUE(within(10000, [&] { return g_removal.failed.load() == 1; }))
        << "the injected failure was not reached (" << g_removal.calls.load() << " removals)\n"
        << log.text();
    EXPECT_TRUE(b->managerHolds(guid, true)) << "the failed removal left the record";
    const uint32_t next = 0x80000103u;
    ASSERT_NE(nullptr, a->makeEndpoint(next));
    EXPECT_TRUE(within(10000, [&] { return b->matchedWith(kReaderOid, prefixOf(a), next); }))
        << log.text();
    EXPECT_TRUE(within(5000, [&] { return !b->managerHolds(guid, true); }))
        << "removals " << g_removal.calls.load() << "\n"
        << log.text();
    b->settleEvents();
    EXPECT_FALSE(b->matchedWith(kReaderOid, prefixOf(a), kRangeOid));
}

}  // namespace
