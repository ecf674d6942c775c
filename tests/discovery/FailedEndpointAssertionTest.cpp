/* A discovered endpoint whose assertion fails for want of memory on the
 * side that hears of it. Two participants in one process (the
 * two-participant fixture: simple participant and endpoint discovery on
 * UDPv4 127.0.0.1) find each other; one makes a reliable writer, the
 * other a reliable reader on the same topic. On the reader's side the
 * service's assertion slot is wrapped: the first assertion of the other
 * side's user writer runs with an allocation of its thread failing (the
 * receive thread of the publication detector), so the presentation
 * assertion fails for want of memory after the access check. Once the
 * failure is over, the writer is expected to be asserted and matched
 * with the next announcement the detector receives, without the
 * writer's side announcing that writer again. */
#include "FailingAssertionSlot.h"

#include "discovery/DiscLog.h"

#include <gtest/gtest.h>

#include <cstring>

#include <unistd.h>

namespace {

using twodiscovery::prefixOf;
using twodiscovery::Side;
using twodiscovery::within;

constexpr uint32_t kWriterOid = 0x80000003u;
constexpr uint32_t kReaderOid = 0x80000004u;
constexpr uint32_t kSecondWriterOid = 0x80000103u;
constexpr uint32_t kThirdWriterOid = 0x80000203u;

/* b's assertion slot, for a's second writer. */
twodiscovery::FailingAssertion g_slot;

class FailedEndpointAssertion : public twodiscovery::TwoParticipantDiscoveryFixture {
protected:
    void SetUp() override
    {
        withEndpointDiscovery = true;
        TwoParticipantDiscoveryFixture::SetUp();
        if (HasFatalFailure()) return;
        /* b's assertion slot wrapped for a's second writer, failing
         * nothing until failWritersAssertions */
        MIGRtpsGuid target = prefixOf(a);
        target.objectId = kSecondWriterOid;
        twodiscovery::wrapAssertion<&g_slot>(b, target, 0);
    }

    /* Both sides enabled and found each other, with every builtin
     * endpoint matched both ways. */
    void meet(LogCapture &log)
    {
        a->enable();
        b->enable();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(bothFound(5000)) << log.text();
        ASSERT_TRUE(within(10000, [&] {
            return builtinsMatched(a, b) && builtinsMatched(b, a);
        })) << log.text();
    }

    static bool builtinsMatched(Side *local, const Side *remote)
    {
        const MIGRtpsGuid r = prefixOf(remote);
        const struct {
            uint32_t local, remote;
        } pairs[] = {
            {DISC_SEDP_PUBLICATION_DETECTOR_OID, DISC_SEDP_PUBLICATION_ANNOUNCER_OID},
            {DISC_SEDP_SUBSCRIPTION_DETECTOR_OID, DISC_SEDP_SUBSCRIPTION_ANNOUNCER_OID},
        };
        for (const auto &p : pairs) {
            bool found = false;
            for (const linkwriter::Match &m :
                 linkwriter::readMatches(local->service->readerWriterMatchCursor[0], local->worker,
                                         p.local)) {
                if (std::memcmp(&m.key.remoteGuid, &r, 12) == 0 &&
                    m.key.remoteGuid.objectId == p.remote &&
                    m.rw.state == PRES_PS_SERVICE_MATCH_STATE_ACTIVE) {
                    found = true;
                }
            }
            if (!found) return false;
        }
        return true;
    }

    /* Meets the other side, then a's first writer, announced with user
     * data (so holding the one buffer of b's pool of remote writers' user
     * data), is matched with b's reader; the next failures assertions of
     * a's second writer, with user data too, fail at their first step, and
     * the first of them has failed on return. */
    void firstWriterMatchedAndSecondFailing(LogCapture &log, int failures,
                                            PRESLocalEndpoint **reader,
                                            PRESLocalEndpoint **second)
    {
        ASSERT_NO_FATAL_FAILURE(meet(log));
        static uint8_t userData[] = {'u', 'd'};
        a->adjustWriter = [](PRESPsServiceWriterProperty *w) {
            w->userData = {sizeof userData, sizeof userData, userData};
        };
        *reader = b->makeEndpoint(kReaderOid);
        ASSERT_NE(nullptr, *reader);
        ASSERT_NE(nullptr, a->makeEndpoint(kWriterOid));
        ASSERT_TRUE(
            within(10000, [&] { return b->matchedWith(kReaderOid, prefixOf(a), kWriterOid); }))
            << log.text();
        failWritersAssertions(failures, 1);
        *second = a->makeEndpoint(kSecondWriterOid);
        ASSERT_NE(nullptr, *second);
        ASSERT_TRUE(within(10000, [&] { return g_slot.failed.load() == 1; }))
            << "the injected failure was not reached (" << g_slot.asserted.load()
            << " assertions succeeded)\n"
            << log.text();
    }

    /* The next failures assertions of a's second writer (on b) fail at
     * allocation step of their thread. */
    void failWritersAssertions(int failures, int step)
    {
        g_slot.failingStep.store(step);
        g_slot.failuresLeft.store(failures);
    }
};

/* A second writer of the same side announced while the service's pool of
 * remote writers' user data is used up (its one buffer holds the first
 * writer's): its first assertion, which must grow the pool, fails for
 * want of memory, and the second writer is never announced again. The
 * next announcement the detector receives (a third writer's) has the
 * second writer asserted again: it is matched with the reader, both ways,
 * and a sample it writes goes across. */
TEST_F(FailedEndpointAssertion, AWriterWhoseAssertionFailedForWantOfMemoryIsMatchedLater)
{
    LogCapture log;
    PRESLocalEndpoint *reader = nullptr;
    PRESLocalEndpoint *writer = nullptr;
    ASSERT_NO_FATAL_FAILURE(firstWriterMatchedAndSecondFailing(log, 1, &reader, &writer));
    EXPECT_TRUE(log.contains("!get buffer for pres psRemoteWriter")) << log.text();
    ASSERT_NE(nullptr, a->makeEndpoint(kThirdWriterOid));
    EXPECT_TRUE(within(10000, [&] {
        return b->matchedWith(kReaderOid, prefixOf(a), kSecondWriterOid) &&
               a->matchedWith(kSecondWriterOid, prefixOf(b), kReaderOid) &&
               b->matchedWith(kReaderOid, prefixOf(a), kThirdWriterOid);
    })) << "asserted " << g_slot.asserted.load() << "\n"
        << log.text();
    EXPECT_EQ(1, g_slot.asserted.load());
    int32_t reason = 0;
    ASSERT_TRUE(a->writeValue(writer, 0x5eed0fa1u, &reason)) << reason;
    const std::vector<uint32_t> taken = b->takeValues(reader, 10000);
    ASSERT_EQ(1u, taken.size()) << log.text();
    EXPECT_EQ(0x5eed0fa1u, taken[0]);
}

/* The same failure lasting: the kept writer is asserted once more with
 * each announcement the detector receives (later writers without user
 * data, which need no buffer of the pool), failing each time, and never
 * in between; once the failure is over, the next announcement has it
 * asserted and matched. */
TEST_F(FailedEndpointAssertion, ALastingFailureIsRetriedOncePerAnnouncementUntilItEnds)
{
    LogCapture log;
    PRESLocalEndpoint *reader = nullptr;
    PRESLocalEndpoint *second = nullptr;
    ASSERT_NO_FATAL_FAILURE(firstWriterMatchedAndSecondFailing(log, 1000, &reader, &second));
    a->adjustWriter = nullptr;
    usleep(500000);
    EXPECT_EQ(1, g_slot.failed.load()) << "retried with nothing announced";
    const uint32_t later[] = {0x80000203u, 0x80000303u, 0x80000403u};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(nullptr, a->makeEndpoint(later[i]));
        EXPECT_TRUE(within(10000, [&] {
            return b->matchedWith(kReaderOid, prefixOf(a), later[i]);
        })) << log.text();
        EXPECT_TRUE(within(2000, [&] { return g_slot.failed.load() == i + 2; }))
            << g_slot.failed.load();
        usleep(200000);
        EXPECT_EQ(i + 2, g_slot.failed.load());
    }
    EXPECT_EQ(0, g_slot.asserted.load());
    g_slot.failuresLeft.store(0);
    ASSERT_NE(nullptr, a->makeEndpoint(later[2]));
    EXPECT_TRUE(within(10000, [&] {
        return b->matchedWith(kReaderOid, prefixOf(a), kSecondWriterOid) &&
               b->matchedWith(kReaderOid, prefixOf(a), later[2]);
    })) << log.text();
    EXPECT_EQ(1, g_slot.asserted.load());
    EXPECT_EQ(3, g_slot.failed.load());
}

/* The writer whose assertion keeps failing is deleted on its side: the
 * detector takes the disposal in place of the kept announcement, so the
 * writer is never asserted afterwards, once the failure is over and
 * another writer is announced. */
TEST_F(FailedEndpointAssertion, AKeptAnnouncementGivesWayToTheWritersDisposal)
{
    LogCapture log;
    PRESLocalEndpoint *reader = nullptr;
    PRESLocalEndpoint *second = nullptr;
    ASSERT_NO_FATAL_FAILURE(firstWriterMatchedAndSecondFailing(log, 1000, &reader, &second));
    a->adjustWriter = nullptr;
    const int32_t savedMask = DISCLog_g_instrumentationMask;
    DISCLog_g_instrumentationMask |= JIX_LOG_BIT_REMOTE;
    int reason = 0;
    ASSERT_EQ(1, PRESParticipant_destroyLocalEndpoint(a->participant, &reason, a->publisher, second,
                                                      a->worker))
        << reason;
    EXPECT_TRUE(within(10000, [&] { return log.contains("discovered disposed publication"); }))
        << log.text();
    DISCLog_g_instrumentationMask = savedMask;
    g_slot.failuresLeft.store(0);
    ASSERT_NE(nullptr, a->makeEndpoint(kThirdWriterOid));
    EXPECT_TRUE(within(10000, [&] { return b->matchedWith(kReaderOid, prefixOf(a), kThirdWriterOid); }))
        << log.text();
    b->settleEvents();
    EXPECT_EQ(0, g_slot.asserted.load());
    EXPECT_FALSE(b->matchedWith(kReaderOid, prefixOf(a), kSecondWriterOid));
    MIGRtpsGuid gone = prefixOf(a);
    gone.objectId = kSecondWriterOid;
    for (const MIGRtpsGuid &g : b->remoteEndpoints()) {
        EXPECT_NE(0, std::memcmp(&g, &gone, sizeof g)) << "the deleted writer is held";
    }
}

}  // namespace
