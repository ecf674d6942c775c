/* Ignoring a peer while samples flow between two participants over UDP
 * on 127.0.0.1: each side's service is one of its participant's services,
 * as the participant's ignore reaches them. An ignored publishing
 * participant is unmatched at once on the subscribing side (matches,
 * matched and liveliness statuses, its remote writers' records), nothing
 * it writes afterwards is taken, and its next announcements, its own and
 * its writers', are refused (IGNORED); an ignored subscribing participant
 * no longer holds a keep-all writer acknowledging by application. An
 * ignore that failed part way (an allocation refused) is finished by the
 * next ignore of the same peer, which takes it out with everything it
 * holds. Threads: the test's, plus both facades'. */
#include "TwoParticipantFixture.h"

#include "presentation/ParticipantEndpoint.h"
#include "presentation/ParticipantGroup.h"
#include "presentation/RemoteParticipantRemove.h"

#include "event/EventGenerator.h"
#include "platform/HeapTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace twoparticipants;

/* A wrapper of an event generator's post that refuses, once, the post of
 * the listener refused names (as a refused allocation does). */
const JIXEventGeneratorListener *refused = nullptr;
JIXEventGenerator_postEventFunction realPost = nullptr;
int refusingPost(JIXEventGenerator *g, const JIXNtpTime *time, const JIXNtpTime *snooze,
                 const JIXEventGeneratorListener *listener, const void *storage, int length)
{
    const JIXEventGeneratorListener *expected = listener;
    if (__atomic_compare_exchange_n(&refused, &expected, nullptr, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
        return 0;
    }
    return realPost(g, time, snooze, listener, storage, length);
}

struct Pair {
    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference reader = REDA_WEAK_REFERENCE_INVALID;
    std::vector<uint32_t> taken;
};

class TwoParticipantIgnore : public TwoParticipantFixture {
protected:
    TwoParticipantIgnore() { listServicesAtSetUp = true; }
    void TearDown() override
    {
        /* The services leave their participants before the fixture takes
         * their groups down, which a service with groups refuses: its
         * group check is set aside for the removal. */
        const auto leave = [](PRESParticipant *participant, PRESPsService *service,
                              REDAWorker *worker) {
            auto hasGroup = service->base.hasGroup;
            service->base.hasGroup = nullptr;
            EXPECT_TRUE(PRESParticipant_removeService(participant, nullptr, kServiceId, worker));
            service->base.hasGroup = hasGroup;
        };
        if (pubServiceAdded) leave(pub->participant, pub->service, pub->worker);
        if (subServiceAdded) leave(sub->participant, sub->service, sub->worker);
        TwoParticipantFixture::TearDown();
    }

    static MIGRtpsGuid participantOf(const MIGRtpsGuid &guid)
    {
        return {guid.hostId, guid.appId, guid.instanceId, 0x1c1};
    }

    /* The property a remote participant is announced with here (its
     * endpoints announce their own locators). */
    static Announcement participantAnnouncement()
    {
        Announcement a;
        a.property.defaultMulticastLocators.count = 0;
        a.property.metatrafficMulticastLocators.count = 0;
        a.property.defaultUnicastLocators.count = 0;
        return a;
    }
    /* participant learns of the remote participant prefix again.
     * Returns: the assertion's result, its reason in *reason. */
    static int reassert(PRESParticipant *participant, const MIGRtpsGuid &prefix, int *reason,
                        REDAWorker *worker)
    {
        Announcement a = participantAnnouncement();
        *reason = 0;
        return PRESParticipant_assertRemoteParticipant(participant, reason, &a.property, &prefix,
                                                       &a.property, worker);
    }

    /* The reliable and the best-effort pair, made, announced and matched. */
    void linkPairs()
    {
        uint32_t readerPort = 0;
        uint32_t beReaderPort = 0;
        makePairsAnnouncingWriters(&reliable, &bestEffort, &readerPort, &beReaderPort);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(1, announceReader(kReader, ReaderAnnouncement("A", "T", true, readerPort)));
        ASSERT_EQ(1, announceReader(kBeReader, ReaderAnnouncement("B", "T", false, beReaderPort)));
        awaitMatches(2);
    }

    /* Takes the valid samples that have arrived at the pair's reader. */
    void take(Pair *pair)
    {
        takeEachArrived(pair->reader, [&](const psrq::Data &d, const PRESLoanedSampleInfo &info) {
            if (info.validData) pair->taken.push_back(static_cast<uint32_t>(d.a));
        });
    }

    void writeBoth(uint32_t first, uint32_t count)
    {
        for (uint32_t i = 0; i < count; ++i) {
            writeValue(reliable.writer, first + i);
            writeValue(bestEffort.writer, first + 1000 + i);
        }
    }

    /* Whether both pairs' readers come to have taken count samples. */
    bool bothTake(size_t count)
    {
        return eventually([&] {
            take(&reliable);
            take(&bestEffort);
            return reliable.taken.size() == count && bestEffort.taken.size() == count;
        });
    }

    /* A peer of instance id gone with one writer matched with the reliable
     * pair's reader, and a peer of instance id other with none; writer is
     * the gone peer's writer. */
    void matchGonePeer(uint32_t gone, uint32_t other, MIGRtpsGuid *writer)
    {
        int reason = 0;
        gonePeer = {0x7f0000aa, 0x99, gone, 0};
        ASSERT_EQ(1, reassert(sub->participant, gonePeer, &reason, sub->worker)) << reason;
        *writer = gonePeer;
        writer->objectId = kWriter;
        const WriterAnnouncement w("A", "U", true, pub->writerPort);
        ASSERT_EQ(1, announce(sub->service, sub->worker, *writer, w.p));
        ASSERT_TRUE(eventually([&] { return sub->matches().size() == 3u; }));
        otherPeer = {0x7f0000aa, 0x99, other, 0};
        ASSERT_EQ(1, reassert(sub->participant, otherPeer, &reason, sub->worker)) << reason;
    }

    /* The other peer's removal takes the match the gone peer left with it,
     * and both pairs still deliver (count samples from first). */
    void expectTheNextRemovalTakesIt(uint32_t first)
    {
        EXPECT_EQ(1, PRESParticipant_removeRemoteEndpointsOfRemoteParticipant(
                         sub->participant, &otherPeer, sub->worker));
        sub->settleEvents();
        EXPECT_TRUE(eventually([&] { return sub->matches().size() == 2u; }))
            << sub->matches().size() << " matches";
        writeBoth(first, 3);
        EXPECT_TRUE(bothTake(3)) << wireCounts();
    }

    /* Removes writer on the subscribing side with the post of its
     * remove-remote event refused; unrefused says what failed when the
     * post was not refused. Returns: the removal's result (*reason its
     * reason). */
    int removeWithItsEventRefused(const MIGRtpsGuid &writer, int *reason, const char *unrefused)
    {
        RefusedPost refusal(
            sub->service->facade->eventGenerator,
            &sub->service->eventListeners.removeRemoteEndpointInMatchingTable.listener);
        LogCapture log;
        const int removed =
            PRESPsService_removeRemoteEndpoint(&sub->service->base, reason, &writer, sub->worker);
        EXPECT_EQ(nullptr, refused) << unrefused;
        return removed;
    }

    /* Refuses, once, the post of listener on the subscribing side's event
     * generator while it lives. */
    class RefusedPost {
    public:
        RefusedPost(JIXEventGenerator *generator, const JIXEventGeneratorListener *listener)
                : generator_(generator)
        {
            realPost = generator->postEvent;
            refused = listener;
            generator->postEvent = refusingPost;
        }
        ~RefusedPost()
        {
            generator_->postEvent = realPost;
            refused = nullptr;
        }
        RefusedPost(const RefusedPost &) = delete;
        RefusedPost &operator=(const RefusedPost &) = delete;

    private:
        JIXEventGenerator *generator_;
    };

    Pair reliable;
    Pair bestEffort;
    MIGRtpsGuid gonePeer = {};
    MIGRtpsGuid otherPeer = {};
};

/* The subscribing side ignores the publishing participant while both pairs
 * deliver: both readers are unmatched at once, hold no remote writer and
 * count no matched or alive writer; what the writers write afterwards is
 * not taken; the participant's and its writers' next announcements are
 * refused with IGNORED and match nothing; ignoring it again succeeds and
 * changes nothing. */
TEST_F(TwoParticipantIgnore, AnIgnoredPublisherIsUnmatchedAndStaysOut)
{
    LogCapture log;
    linkPairs();
    ASSERT_FALSE(HasFatalFailure());
    writeBoth(100, 5);
    ASSERT_TRUE(bothTake(5)) << wireCounts();
    const MIGRtpsGuid publisher = participantOf(pub->participantGuid);
    ASSERT_EQ(1,
              PRESParticipant_ignoreRemoteParticipant(sub->participant, &publisher, sub->worker));
    sub->settleEvents();
    EXPECT_EQ(0u, sub->matches().size());
    EXPECT_EQ(0, sub->recordCount(sub->service->remoteWriterCursor[0]));
    for (Pair *pair : {&reliable, &bestEffort}) {
        sub->withReader(pair->reader, [&](PRESPsServiceReaderRW *rw) {
            EXPECT_EQ(0, rw->statuses.subscriptionMatched.currentCount);
            EXPECT_EQ(1, rw->statuses.subscriptionMatched.totalCount);
            EXPECT_EQ(0, rw->statuses.livelinessChanged.aliveCount);
        });
    }
    writeBoth(200, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    take(&reliable);
    take(&bestEffort);
    EXPECT_EQ((std::vector<uint32_t>{100, 101, 102, 103, 104}), reliable.taken);
    EXPECT_EQ((std::vector<uint32_t>{1100, 1101, 1102, 1103, 1104}), bestEffort.taken);

    int reason = 0;
    const MIGRtpsGuid prefix = pub->guidOf(0);
    EXPECT_EQ(0, reassert(sub->participant, prefix, &reason, sub->worker));
    EXPECT_EQ(PRES_RETCODE_IGNORED, reason);
    for (uint32_t oid : {kWriter, kBeWriter}) {
        const bool isReliable = oid == kWriter;
        const WriterAnnouncement w(isReliable ? "A" : "B", "U", isReliable, pub->writerPort);
        const MIGRtpsGuid guid = pub->guidOf(oid);
        reason = 0;
        EXPECT_EQ(0, PRESPsService_assertRemoteEndpointEx(sub->service, &reason, &guid, &w.p, 1,
                                                          sub->worker));
        EXPECT_EQ(PRES_RETCODE_IGNORED, reason) << std::hex << oid;
    }
    EXPECT_EQ(1,
              PRESParticipant_ignoreRemoteParticipant(sub->participant, &publisher, sub->worker));
    sub->settleEvents();
    EXPECT_EQ(0u, sub->matches().size());
    EXPECT_EQ(0, sub->recordCount(sub->service->remoteWriterCursor[0]));
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
}

/* The publishing side ignores the subscribing participant, whose reliable
 * reader acknowledges by application and has acknowledged nothing: the
 * keep-all writer's history no longer tracks it, and three histories'
 * worth of samples are written without a write timing out. */
TEST_F(TwoParticipantIgnore, AnIgnoredSubscriberNoLongerHoldsAKeepAllWriter)
{
    LogCapture log;
    pub->writerAcknowledgmentKind = 1;
    reliable.writer = pub->makeWriter(kWriter, true, 0);
    SubscribingSide::LocalReader d;
    d.oid = kReader;
    d.port = jixtest::allocateUdpPort();
    reliable.reader = sub->makeReader(d);
    ASSERT_EQ(1, announceWriter(kWriter, WriterAnnouncement("A", "U", true, pub->writerPort)));
    ReaderAnnouncement r("A", "T", true, d.port);
    r.p.reliabilityQosPolicy.acknowledgmentKind = 1;
    r.p.virtualGuid = sub->guidOf(kReader);
    ASSERT_EQ(1, announceReader(kReader, r));
    awaitMatches(1);
    ASSERT_FALSE(HasFatalFailure());
    for (uint32_t i = 0; i < 5; ++i) writeValue(reliable.writer, 100 + i);
    ASSERT_TRUE(eventually([&] {
        take(&reliable);
        return reliable.taken.size() == 5u;
    })) << wireCounts();
    const MIGRtpsGuid subscriber = participantOf(sub->participantGuid);
    ASSERT_EQ(1,
              PRESParticipant_ignoreRemoteParticipant(pub->participant, &subscriber, pub->worker));
    pub->settleEvents();
    EXPECT_EQ(0u, pub->matches().size());
    EXPECT_EQ(0, pub->publicationMatched(reliable.writer).currentCount);
    PRESPsWriter *writer = writerHandle(reliable.writer);
    for (uint32_t i = 0; i < 3 * kHistorySamples; ++i) {
        int32_t reason = 0;
        ASSERT_EQ(1, PRESPsWriter_writeInternal(writer, &reason, -1, nullptr, nullptr, &i, nullptr,
                                                pub->worker))
            << "write " << i << " reason " << std::hex << reason;
    }
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
}

/* Peers of their own, each announced with a writer that the subscribing
 * side's reliable reader matches, are ignored with the nth allocation of
 * the test's thread refused, n = 1, 2, ... until the ignore makes fewer.
 * Whatever the first ignore answered, the next ignore of the same peer
 * succeeds with the peer gone: no record, no remote writer, no match, and
 * its next announcement refused with IGNORED. The publishing side's pair
 * is untouched throughout. */
TEST_F(TwoParticipantIgnore, AnIgnoreThatFailedIsFinishedByTheNextOne)
{
    linkPairs();
    ASSERT_FALSE(HasFatalFailure());
    const int peersBefore = sub->recordCount(sub->participant->remoteParticipantCursorPerWorker);
    const int writersBefore = sub->recordCount(sub->service->remoteWriterCursor[0]);
    int failedFirst = 0;
    bool pending = false;
    for (int n = 1; !pending && n < 200; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        LogCapture log;
        const MIGRtpsGuid prefix = {0x7f0000aa, 0x99, 0x2000u + static_cast<uint32_t>(n), 0};
        int reason = 0;
        ASSERT_EQ(1, reassert(sub->participant, prefix, &reason, sub->worker)) << reason;
        MIGRtpsGuid writer = prefix;
        writer.objectId = kWriter;
        const WriterAnnouncement w("A", "U", true, pub->writerPort);
        ASSERT_EQ(1, announce(sub->service, sub->worker, writer, w.p));
        ASSERT_TRUE(eventually([&] { return sub->matches().size() == 3u; }));
        const MIGRtpsGuid peer = participantOf(prefix);
        JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(n);
        const int first =
            PRESParticipant_ignoreRemoteParticipant(sub->participant, &peer, sub->worker);
        pending = JIXOsapiHeapTestSupport_failurePending() != 0;
        JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(0);
        if (first == 0) ++failedFirst;
        EXPECT_EQ(1, PRESParticipant_ignoreRemoteParticipant(sub->participant, &peer, sub->worker))
            << log.text();
        sub->settleEvents();
        EXPECT_TRUE(eventually([&] { return sub->matches().size() == 2u; }))
            << sub->matches().size() << " matches, first ignore " << first << "\n"
            << log.text();
        EXPECT_EQ(peersBefore,
                  sub->recordCount(sub->participant->remoteParticipantCursorPerWorker));
        EXPECT_EQ(writersBefore, sub->recordCount(sub->service->remoteWriterCursor[0]));
        EXPECT_EQ(0, reassert(sub->participant, prefix, &reason, sub->worker));
        EXPECT_EQ(PRES_RETCODE_IGNORED, reason);
        if (HasFailure()) break;
    }
    EXPECT_TRUE(pending) << "every ignore met its refused allocation";
    EXPECT_GT(failedFirst, 0) << "no refused allocation failed an ignore";
    /* the pair not ignored still delivers */
    writeBoth(300, 3);
    EXPECT_TRUE(bothTake(3)) << wireCounts();
}

/* Discovery removes a peer that has a writer matched here while the post
 * of the service's remove-matching event is refused: the peer's remote
 * records go at once, and the match it leaves behind goes with the next
 * removal's event, though that one removes another peer; the pair not
 * removed still delivers. */
TEST_F(TwoParticipantIgnore, AMatchWhoseRemovalEventWasRefusedGoesWithTheNextRemoval)
{
    linkPairs();
    ASSERT_FALSE(HasFatalFailure());
    const int writersBefore = sub->recordCount(sub->service->remoteWriterCursor[0]);
    MIGRtpsGuid writer;
    matchGonePeer(0x3001u, 0x3002u, &writer);
    ASSERT_FALSE(HasFatalFailure());
    {
        RefusedPost refusal(sub->service->facade->eventGenerator,
                            &sub->service->eventListeners.removeMatchingRemoteEndpoints.listener);
        LogCapture log;
        EXPECT_EQ(0, PRESParticipant_removeRemoteEndpointsOfRemoteParticipant(
                         sub->participant, &gonePeer, sub->worker));
        EXPECT_EQ(nullptr, refused) << "the event was not refused";
        const MIGRtpsGuid peer = participantOf(gonePeer);
        int reason = 0;
        EXPECT_EQ(1, PRESParticipant_removeRemoteParticipant(sub->participant, &reason, &peer,
                                                             sub->worker));
    }
    EXPECT_EQ(writersBefore, sub->recordCount(sub->service->remoteWriterCursor[0]));
    expectTheNextRemovalTakesIt(400);
}

/* Discovery removes one remote writer matched here while the post of its
 * remove-remote event is refused: its record goes at once, and the match
 * it leaves behind goes with the next removal's event, though that one
 * removes another peer; the pair not removed still delivers. */
TEST_F(TwoParticipantIgnore, AWriterWhoseRemoveEventWasRefusedLeavesWithTheNextRemoval)
{
    linkPairs();
    ASSERT_FALSE(HasFatalFailure());
    const int writersBefore = sub->recordCount(sub->service->remoteWriterCursor[0]);
    MIGRtpsGuid writer;
    matchGonePeer(0x3003u, 0x3004u, &writer);
    ASSERT_FALSE(HasFatalFailure());
    {
        int reason = 0;
        EXPECT_EQ(0, removeWithItsEventRefused(writer, &reason, "the event was not refused"));
    }
    EXPECT_EQ(writersBefore, sub->recordCount(sub->service->remoteWriterCursor[0]));
    sub->settleEvents();
    EXPECT_EQ(3u, sub->matches().size());
    expectTheNextRemovalTakesIt(500);
}

/* The same refused post, and discovery then retries the removal (as an
 * endpoint detector retries a disposal whose removal failed): the record
 * is gone, so the retry finds none and answers NOT_FOUND, and it takes
 * the match left behind with it, without waiting for another removal;
 * a retry whose own event is refused answers ERROR and takes nothing.
 * The pair not removed still delivers. */
TEST_F(TwoParticipantIgnore, ARetriedRemovalOfAWriterWhoseRemoveEventWasRefusedTakesItsMatch)
{
    linkPairs();
    ASSERT_FALSE(HasFatalFailure());
    MIGRtpsGuid writer;
    matchGonePeer(0x3005u, 0x3006u, &writer);
    ASSERT_FALSE(HasFatalFailure());
    {
        int reason = 0;
        EXPECT_EQ(0, removeWithItsEventRefused(writer, &reason, "the event was not refused"));
    }
    int reason = 0;
    {
        /* a retry whose own event is refused fails, to be tried again */
        EXPECT_EQ(0, removeWithItsEventRefused(writer, &reason,
                                               "the retry's event was not refused"));
        EXPECT_EQ(PRES_RETCODE_ERROR, reason);
    }
    sub->settleEvents();
    EXPECT_EQ(3u, sub->matches().size());
    EXPECT_EQ(0, PRESPsService_removeRemoteEndpoint(&sub->service->base, &reason, &writer,
                                                    sub->worker));
    EXPECT_EQ(PRES_RETCODE_NOT_FOUND, reason);
    sub->settleEvents();
    EXPECT_TRUE(eventually([&] { return sub->matches().size() == 2u; }))
        << sub->matches().size() << " matches";
    /* a second retry finds nothing owed and posts nothing */
    EXPECT_EQ(0, PRESPsService_removeRemoteEndpoint(&sub->service->base, &reason, &writer,
                                                    sub->worker));
    EXPECT_EQ(PRES_RETCODE_NOT_FOUND, reason);
    writeBoth(600, 3);
    EXPECT_TRUE(bothTake(3)) << wireCounts();
}

}  // namespace
