/* Two participants on UDPv4 127.0.0.1 (the two-participant fixture), a
 * reliable writer of one and a reliable reader of the other, and the
 * allocations of a remote endpoint's link made to fail in turn, N = 1, 2,
 * ...: an immediate link on a worker new to the tables either matches
 * the pair or fails (the assertion answers 0 and logs the failure) at
 * every step it reaches, among them the comparison of
 * the topic names, which is not taken for a pair of other topics. */
#include "TwoParticipantFixture.h"

#include "presentation/PsServiceRemoteEndpoint.h"

#include "datastruct/WorkerAreaSupport.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace twoparticipants;

class TwoParticipantLinkFailure : public TwoParticipantFixture {
protected:
    void makePair()
    {
        writer = pub->makeWriter(kWriter, true, 0);
        SubscribingSide::LocalReader d;
        d.oid = kReader;
        d.port = jixtest::allocateUdpPort();
        readerPort = d.port;
        reader = sub->makeReader(d);
    }

    /* Sweeps the immediate link of the remote endpoint guid of property p
     * on a fresh worker of the learning side: a run answering success has
     * matched the pair, any other logs its failure; the endpoint
     * then goes again (on the side's own worker), so
     * each step starts unknown. matches() counts the learning side's
     * match records, matched() its local endpoint's current count. */
    template <typename Side, typename Property, typename Matches, typename Matched>
    void sweepImmediateLink(const char *what, Side *side, const MIGRtpsGuid &guid,
                            const Property &p, Matches matches, Matched matched)
    {
        for (jixtest::AllocationFailureSweep sweep(what, 3000, jixtest::SweptThreads::Calling);
             sweep.next();) {
            int reason = 0;
            REDAWorker *fresh = side->newWorker("fresh");
            ASSERT_NE(nullptr, fresh);
            int answer = 0;
            bool complete = false;
            std::string log;
            {
                LogCapture capture;
                jixtest::AreaEntries held(fresh);
                sweep.arm();
                answer = PRESPsService_assertRemoteEndpointEx(side->service, &reason, &guid, &p, 0,
                                                              fresh);
                complete = sweep.disarm();
                EXPECT_TRUE(held.unchanged()) << what << " step " << sweep.step() << ": "
                                              << held.now() << " area entries held";
                log = capture.text();
            }
            side->destroyWorker(fresh);
            side->settleEvents();
            /* a failure the assertion gets over (the earlier locators
             * of an endpoint new to the table) may answer success, with
             * the pair matched; any other answers 0 and tells its
             * failure */
            if (complete || answer == 1) {
                EXPECT_EQ(1, answer) << what;
                EXPECT_EQ(1u, matches())
                    << what << " step " << sweep.step() << ": the assertion answered success\n"
                    << log;
                EXPECT_EQ(1, matched()) << what << " step " << sweep.step();
            } else {
                EXPECT_FALSE(log.empty())
                    << what << " step " << sweep.step() << ": the failure is told";
            }
            LogCapture quiet;
            /* a run that failed before the record was made leaves none */
            const int removed = PRESPsService_removeRemoteEndpoint(&side->service->base, &reason,
                                                                   &guid, side->worker);
            EXPECT_TRUE(removed == 1 || (answer == 0 && reason == PRES_RETCODE_NOT_FOUND))
                << what << " step " << sweep.step() << " reason " << reason;
            side->settleEvents();
            EXPECT_TRUE(eventually([&] { return matches() == 0u; }))
                << what << " step " << sweep.step();
            if (HasFailure()) return;
        }
    }

    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference reader = REDA_WEAK_REFERENCE_INVALID;
    uint32_t readerPort = 0;
};

/* The writer's side learns of the reader, the reader's side of the writer:
 * every failed immediate link answers 0, none leaves the remote endpoint
 * asserted as if its topic were another. */
TEST_F(TwoParticipantLinkFailure, ImmediateLinkFailsAtEveryStepItReaches)
{
    makePair();
    ASSERT_FALSE(HasFatalFailure());
    const ReaderAnnouncement readerAnnounced("A", "T", true, readerPort);
    sweepImmediateLink(
        "remote reader", pub, sub->guidOf(kReader), readerAnnounced.p,
        [&] { return pub->matches().size(); },
        [&] { return pub->publicationMatched(writer).currentCount; });
    ASSERT_FALSE(HasFailure());
    const WriterAnnouncement writerAnnounced("A", "U", true, pub->writerPort);
    sweepImmediateLink(
        "remote writer", sub, pub->guidOf(kWriter), writerAnnounced.p,
        [&] { return sub->matches().size(); },
        [&] { return sub->subscriptionMatched(reader).currentCount; });
}

}  // namespace
