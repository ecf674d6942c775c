/* A changed local writer's matches judged again, between two real
 * participants over UDPv4 127.0.0.1 (the two-participant fixture): the
 * publisher's partition or the writer's offered deadline changes, the
 * modify event the change posts runs on the event thread, and the pair
 * with the remote reader is withdrawn or linked again, reliable samples
 * flowing once it is matched. */
#include "PsServiceMatchModifyLocalFixture.h"
#include "PsServiceMatchModifyRemoteTestSupport.h"

#include "presentation/PsWriterAckWait.h"
#include "presentation/WriterHistoryDriver.h"
#include "writer_history/WriterHistory.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace modifylocal;

/* The reliable writer service refusing every reader, swapped in for a
 * test. */
COMMENDWriterService_assertRemoteReaderFunction g_realSrAssert = nullptr;
int refusingSrAssert(COMMENDWriterService *, REDAWeakReference *, int32_t *,
                     const REDAWeakReference *, const void *, const MIGRtpsGuid *,
                     const MIGRtpsGuid *, int32_t, const COMMENDRemoteReaderInfo *, const void *,
                     REDAWorker *)
{
    return 0;
}

class ModifyLocalWriter : public ModifyLocalFixture {
protected:
    /* The publisher's partition cleared again, the writer's change posted,
     * while the reliable writer service refuses every reader: the pair's
     * link fails (callers: ASSERT_NO_FATAL_FAILURE). */
    void rejoinWithTheLinkRefused()
    {
        COMMENDWriterService *srw = pub->service->srWriterService;
        ASSERT_NE(nullptr, srw);
        g_realSrAssert = srw->assertRemoteReader;
        srw->assertRemoteReader = refusingSrAssert;
        setPublisherPartition("");
        postWriterChange();
        srw->assertRemoteReader = g_realSrAssert;
    }
};

/* The readings of the listener that reads its writer's matched status. */
MatchedReadings *g_matchedReadings = nullptr;

void onPublicationMatchedReading(PRESPsWriterListener *, PRESPsWriter *w, const PRESMatchStatus *s,
                                 REDAWorker *worker)
{
    PRESMatchStatus read = {};
    const int result = PRESPsWriter_getPublicationMatchStatus(w, &read, 1, worker);
    g_matchedReadings->record(s, result, read);
}

/* The matched listener of a writer whose change withdraws the pair and
 * links it again runs once the walk has finished its cursors: its read of
 * its own status succeeds and finds the change it was given taken out. */
TEST_F(ModifyLocalWriter, AMatchedListenerReadsItsOwnStatusWhenAChangeFlipsThePair)
{
    linkReliablePair();
    MatchedReadings readings;
    g_matchedReadings = &readings;
    PRESPsWriterListener reading = {};
    reading.onPublicationMatched = onPublicationMatchedReading;
    pub->withWriter(writer, [&](PRESPsServiceWriterRW *w) {
        w->listener = &reading;
        w->listenerMask = PRES_STATUS_PUBLICATION_MATCHED;
        /* the link's change, untaken, read by the application */
        w->statuses.publicationMatched.totalCountChange = 0;
        w->statuses.publicationMatched.currentCountChange = 0;
    });
    LogCapture log;
    setPublisherPartition("X");
    postWriterChange();
    setPublisherPartition("");
    postWriterChange();
    pub->withWriter(writer, [](PRESPsServiceWriterRW *w) {
        w->listener = nullptr;
        w->listenerMask = 0;
    });
    EXPECT_FALSE(log.contains("!modify")) << log.text();
    std::lock_guard<std::mutex> lock(readings.mutex);
    const std::vector<std::string> expected = {"given -1 read 1 0", "given 1 read 1 0"};
    EXPECT_EQ(expected, readings.calls);
    g_matchedReadings = nullptr;
}

TEST_F(ModifyLocalWriter, APartitionChangeWithdrawsThePairAndTheChangeBackLinksItAgain)
{
    linkReliablePair();
    write(1, 5);
    ASSERT_TRUE(takeWritten());
    EXPECT_EQ(1, calls.created.load());

    PresMasks masks{0xFFFF, 0xFF};
    LogCapture log;
    setPublisherPartition("X");
    postWriterChange();
    PRESPsServiceMatchingRW m = match();
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_UNMATCHED, m.state);
    EXPECT_EQ(0u, m.compatible);
    EXPECT_EQ(0u, m.serviceMask);
    EXPECT_EQ(1, m.matchReported); /* stays, so the next link is reported */
    EXPECT_EQ(0, publicationMatched().currentCount);
    EXPECT_EQ(1, publicationMatched().totalCount);
    EXPECT_EQ(0, offeredIncompatible().totalCount); /* partitions are not a QoS refusal */
    EXPECT_EQ(1, calls.deleted.load());
    EXPECT_TRUE(log.contains("local 0x80000003 in reliable writer service")) << log.text();
    EXPECT_TRUE(log.contains("writer liveliness change to ACTIVE_DELETED")) << log.text();
    EXPECT_FALSE(log.contains("!")) << log.text();

    /* the same change again: nothing flips, nothing is said */
    log.clear();
    postWriterChange();
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_UNMATCHED, match().state);
    EXPECT_EQ(1, calls.deleted.load());
    EXPECT_FALSE(log.contains("liveliness change")) << log.text();

    /* undone: linked again, reported, and reliable samples reach the reader */
    log.clear();
    setPublisherPartition("");
    postWriterChange();
    m = match();
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m.state);
    EXPECT_EQ(1u, m.compatible);
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_RELIABLE, m.serviceMask);
    EXPECT_EQ(1, publicationMatched().currentCount);
    EXPECT_EQ(2, publicationMatched().totalCount);
    EXPECT_EQ(2, calls.created.load());
    EXPECT_TRUE(log.contains("assert remote")) << log.text();
    EXPECT_TRUE(log.contains("writer liveliness change to NEW_ACTIVE")) << log.text();
    write(6, 5);
    ASSERT_TRUE(takeWritten()) << taken.size();
    EXPECT_EQ(written, taken);
}

TEST_F(ModifyLocalWriter, AnOfferedDeadlineChangeMatchesAPairRefusedAtLinkAndThenRefusesItAgain)
{
    /* the reader asks for a 5 s deadline; the writer offers none */
    linkReliablePair(
        [](PRESPsServiceRemoteReaderProperty *p) {
            p->deadlineQosPolicy = {5, 0};
        },
        false);
    EXPECT_EQ(1, offeredIncompatible().totalCount);
    EXPECT_EQ(0, publicationMatched().totalCount);

    PresMasks masks{0xFFFF, 0xFF};
    LogCapture log;
    setWriterDeadline(1);
    postWriterChange();
    EXPECT_EQ(0, deadlineChangedFlag()); /* the deadline was re-armed */
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, match().state);
    EXPECT_EQ(1, publicationMatched().currentCount);
    EXPECT_EQ(1, offeredIncompatible().totalCount);
    EXPECT_TRUE(log.contains("writer liveliness change to NEW_ACTIVE")) << log.text();
    write(1, 5);
    ASSERT_TRUE(takeWritten()) << taken.size();
    EXPECT_EQ(written, taken);

    /* a deadline the reader cannot accept: offered incompatible once,
     * with the deadline as the last policy, then the pair goes */
    log.clear();
    setWriterDeadline(10);
    postWriterChange();
    const PRESIncompatibleQosStatus s = offeredIncompatible();
    EXPECT_EQ(2, s.totalCount);
    EXPECT_EQ(4, s.lastPolicyId);
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_UNMATCHED, match().state);
    EXPECT_EQ(0, publicationMatched().currentCount);
    EXPECT_EQ(1, calls.deleted.load());
    EXPECT_TRUE(log.contains("writer liveliness change to ACTIVE_DELETED")) << log.text();
}

/* A pair whose link again failed was never counted again: its next
 * unmatch takes nothing more from the publication matched status, and
 * a later link counts it once. */
TEST_F(ModifyLocalWriter, APairWhoseLinkAgainFailedIsNotUncountedTwice)
{
    linkReliablePair();
    setPublisherPartition("X");
    postWriterChange();
    EXPECT_EQ(0, publicationMatched().currentCount);
    EXPECT_EQ(1, calls.deleted.load());

    PresMasks masks{0xFFFF, 0xFF};
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(rejoinWithTheLinkRefused());
    EXPECT_TRUE(log.contains("!srw->assertRemoteReader")) << log.text();
    PRESPsServiceMatchingRW m = match();
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_UNMATCHED, m.state);
    EXPECT_EQ(1u, m.compatible);
    EXPECT_EQ(0, publicationMatched().currentCount);
    EXPECT_EQ(1, publicationMatched().totalCount);

    /* separated again: nothing was counted, so nothing is taken back */
    log.clear();
    setPublisherPartition("X");
    postWriterChange();
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_UNMATCHED, match().state);
    EXPECT_EQ(0, publicationMatched().currentCount);
    EXPECT_EQ(1, publicationMatched().totalCount);
    EXPECT_EQ(1, calls.deleted.load());
    EXPECT_FALSE(log.contains("liveliness change")) << log.text();

    /* joined again: linked and counted once */
    log.clear();
    setPublisherPartition("");
    postWriterChange();
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, match().state);
    EXPECT_EQ(1, publicationMatched().currentCount);
    EXPECT_EQ(2, publicationMatched().totalCount);
    write(1, 5);
    ASSERT_TRUE(takeWritten()) << taken.size();
    EXPECT_EQ(written, taken);
}

/* A pair whose link again failed stays compatible but unmatched: the
 * writer's next change that keeps it compatible links it (no event
 * retries the failed one), counted and reported once, and the reader gets
 * what is written from then on. */
TEST_F(ModifyLocalWriter, APairWhoseLinkAgainFailedIsLinkedByTheNextChange)
{
    linkReliablePair();
    setPublisherPartition("X");
    postWriterChange();
    ASSERT_EQ(0, publicationMatched().currentCount);

    PresMasks masks{0xFFFF, 0xFF};
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(rejoinWithTheLinkRefused());
    ASSERT_TRUE(log.contains("!srw->assertRemoteReader")) << log.text();
    ASSERT_EQ(PRES_PS_SERVICE_MATCH_STATE_UNMATCHED, match().state);
    ASSERT_EQ(1u, match().compatible);

    /* a change that keeps the pair compatible (the same properties set
     * again, or another one that does not decide the match) */
    log.clear();
    postWriterChange();
    const PRESPsServiceMatchingRW m = match();
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m.state);
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_RELIABLE, m.serviceMask);
    EXPECT_EQ(1, m.matchReported);
    EXPECT_EQ(1, publicationMatched().currentCount);
    EXPECT_EQ(2, publicationMatched().totalCount);
    EXPECT_EQ(2, calls.created.load());
    EXPECT_TRUE(log.contains("writer liveliness change to NEW_ACTIVE")) << log.text();
    EXPECT_FALSE(log.contains("!")) << log.text();

    /* once more: it stays matched and is not counted again */
    postWriterChange();
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, match().state);
    EXPECT_EQ(1, publicationMatched().currentCount);
    EXPECT_EQ(2, publicationMatched().totalCount);
    write(1, 5);
    ASSERT_TRUE(takeWritten()) << taken.size();
    EXPECT_EQ(written, taken);
}

/* The writer's history refusing to forget a reader, swapped in for a
 * test. */
int refusingRemoveRemoteReader(VEXA_WriterHistory_Plugin *, int *changed, void *, void *,
                               const MIGRtpsGuid *, int, int32_t)
{
    *changed = 0;
    return WRITERHISTORY_RETCODE_ERROR;
}

/* A changed writer judged on the single-participant linking fixture (the
 * remote reader a record of the test), its modify event run directly. */
class ModifyLocalWriterLinked : public linkwriter::PsServiceLinkWriterFixture {
protected:
    using RemoteReader = linkwriter::PsServiceLinkWriterFixture::RemoteReader;
    /* the writer asks for application acknowledgment, as the reader gives */
    void adjustWriterProperty(PRESPsServiceWriterProperty *p) override
    {
        p->reliability.acknowledgmentKind = 1;
    }
};

/* An unmatch whose history refuses to forget the reader still withdraws
 * the pair and takes it out of the publication matched status (the call
 * reports the failure): linked again later, the reader counts once. */
TEST_F(ModifyLocalWriterLinked, AnUnmatchTheHistoryRefusesStillTakesThePairOutOfTheStatuses)
{
    linkwriter::ReaderSocket socket;
    ASSERT_TRUE(socket.bound());
    constexpr uint32_t kWriterOid = 0x80000003;
    const REDAWeakReference writer = makeWriter(kWriterOid, true);
    auto offer = [&](int32_t seconds) {
        withWriter(writer, [&](PRESPsServiceWriterRW *w) { w->qos.deadline = {seconds, 0}; });
    };
    offer(1);
    RemoteReader d;
    d.oid = 0x80000004;
    d.port = socket.port();
    d.appAck = true; /* a virtual GUID: the history knows the reader */
    const REDAWeakReference reader = addRemoteReader(d);
    modifyremote::changeRecord<PRESPsServiceRemoteReaderRW>(
        service->remoteReaderCursor[0], reader,
        [](PRESPsServiceRemoteReaderRW *rw) { rw->deadline = {5, 0}; }, worker);
    {
        PresMasks masks{0xFFFF, 0xFF};
        LogCapture log;
        ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker));
        ASSERT_EQ(1, publicationMatched(writer).currentCount) << log.text();
    }

    VEXA_WriterHistory_Plugin *plugin = nullptr;
    withWriter(writer, [&](PRESPsServiceWriterRW *w) { plugin = w->historyDriver->plugin; });
    ASSERT_NE(nullptr, plugin);
    const auto realRemove = plugin->removeRemoteReader;
    const PRESPsServiceEndpointEventStorage event = {writer, kWriterOid};
    PresMasks masks{0xFFFF, 0xFF};
    LogCapture log;
    offer(10); /* more than the reader asks for */
    plugin->removeRemoteReader = refusingRemoveRemoteReader;
    EXPECT_EQ(0, PRESPsService_modifyLocalWriterInWrrTable(service, &event, worker));
    plugin->removeRemoteReader = realRemove;
    EXPECT_TRUE(log.contains("!whDriver->removeRemoteReader")) << log.text();
    std::vector<linkwriter::Match> m = matches();
    ASSERT_EQ(1u, m.size());
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_UNMATCHED, m[0].rw.state);
    EXPECT_EQ(0u, m[0].rw.compatible);
    EXPECT_EQ(0u, m[0].rw.serviceMask);
    EXPECT_EQ(0, publicationMatched(writer).currentCount);
    EXPECT_TRUE(log.contains("writer liveliness change to ACTIVE_DELETED")) << log.text();

    log.clear();
    offer(1);
    EXPECT_EQ(1, PRESPsService_modifyLocalWriterInWrrTable(service, &event, worker)) << log.text();
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, matches().at(0).rw.state);
    EXPECT_EQ(1, publicationMatched(writer).currentCount);
    EXPECT_EQ(2, publicationMatched(writer).totalCount);
}

TEST_F(ModifyLocalWriter, ChangesThatKeepThePairLoseNoReliableSample)
{
    linkReliablePair();
    const PRESPsServiceMatchingRW before = match();
    PresMasks masks{0xFFFF, 0xFF};
    LogCapture log;
    for (int round = 0; round < 10; ++round) {
        write(static_cast<uint32_t>(1 + 4 * round), 4);
        setWriterDeadline(round % 2 == 0 ? 30 : 0);
        postWriterChange();
    }
    ASSERT_TRUE(takeWritten()) << taken.size();
    EXPECT_EQ(written, taken);
    const PRESPsServiceMatchingRW after = match();
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, after.state);
    EXPECT_EQ(0, REDAWeakReference_compare(&before.reliableWriterReaderRef,
                                           &after.reliableWriterReaderRef));
    EXPECT_EQ(1, publicationMatched().totalCount);
    EXPECT_FALSE(log.contains("remove remote")) << log.text();
    EXPECT_FALSE(log.contains("assert remote")) << log.text();
    EXPECT_FALSE(log.contains("!")) << log.text();
}

TEST_F(ModifyLocalWriter, AWriterGoneOrNoLongerEnabledIsASuccessWithNothingDone)
{
    linkReliablePair();
    PresMasks masks{0xFFFF, 0xFF};
    LogCapture log;
    PRESPsServiceEndpointEventStorage gone = {REDA_WEAK_REFERENCE_INVALID, kWriter};
    EXPECT_EQ(1, PRESPsService_modifyLocalWriterInWrrTable(pub->service, &gone, pub->worker));
    EXPECT_TRUE(log.contains("!goto WR pres psWriter")) << log.text();
    setPublisherPartition("X");
    pub->withWriter(
        writer, [](PRESPsServiceWriterRW *w) { w->writer.state = PRES_PS_ENTITY_STATE_DESTROYED; });
    const PRESPsServiceEndpointEventStorage event = {writer, kWriter};
    EXPECT_EQ(1, PRESPsService_modifyLocalWriterInWrrTable(pub->service, &event, pub->worker));
    pub->withWriter(
        writer, [](PRESPsServiceWriterRW *w) { w->writer.state = PRES_PS_ENTITY_STATE_ENABLED; });
    EXPECT_TRUE(log.contains("pres psWriter already destroyed")) << log.text();
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, match().state);
    /* a record being removed is left alone */
    log.clear();
    const int32_t state = setFirstMatchState(pub->service->writerReaderMatchCursor[0],
                                             PRES_PS_SERVICE_MATCH_STATE_REMOVING, pub->worker);
    EXPECT_EQ(1, PRESPsService_modifyLocalWriterInWrrTable(pub->service, &event, pub->worker));
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_REMOVING, match().state);
    EXPECT_EQ(1u, match().compatible);
    EXPECT_FALSE(log.contains("remove remote")) << log.text();
    setFirstMatchState(pub->service->writerReaderMatchCursor[0], state, pub->worker);
    setPublisherPartition("");
}

/* A reader acknowledging by application that never acknowledges holds
 * a wait for all samples back; the partition change that withdraws it
 * releases what it held, and the wait ends then with OK, not at its
 * time-out. The writer never takes the reader for inactive, so it is the
 * withdrawal that lets the samples go. */
TEST_F(ModifyLocalWriter, AWaitForAcknowledgmentsEndsWhenThePairIsWithdrawn)
{
    constexpr int32_t kExplicitApplicationAck = 2;
    pub->writerAcknowledgmentKind = kExplicitApplicationAck;
    pub->writerHeartbeatRetries = -1;
    sub->moreReaderProperty = [](PRESPsServiceReaderProperty *p) {
        p->reliability.acknowledgmentKind = kExplicitApplicationAck;
        p->reliableSettings.appAckPeriod = {3600, 0};
    };
    const MIGRtpsGuid readerGuid = sub->guidOf(kReader);
    linkReliablePair(
        [&](PRESPsServiceRemoteReaderProperty *p) {
            p->reliabilityQosPolicy.acknowledgmentKind = kExplicitApplicationAck;
            p->virtualGuid = readerGuid; /* the writer's history tracks it */
        },
        [](PRESPsServiceRemoteWriterProperty *p) {
            p->reliabilityQosPolicy.acknowledgmentKind = kExplicitApplicationAck;
        });
    ASSERT_FALSE(HasFatalFailure());
    write(1, 3);
    ASSERT_FALSE(HasFatalFailure());
    PRESPsWriter *handle = writerHandle(writer);
    ASSERT_NE(nullptr, handle);
    LogCapture log;

    std::atomic<int> result{-1};
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        REDAWorker *wk = pub->newWorker("waiter");
        const JIXNtpTime timeout = {30, 0};
        result = PRESPsWriter_waitForAcknowledgments(handle, &timeout, wk);
        pub->destroyWorker(wk);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(done.load()) << "the reader holds the samples back";

    setPublisherPartition("X");
    postWriterChange();
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_UNMATCHED, match().state);
    EXPECT_TRUE(eventually([&] { return done.load(); }, std::chrono::milliseconds(10000)))
        << "the wait goes on for a reader that is withdrawn";
    waiter.join();
    EXPECT_EQ(PRES_RETCODE_OK, result.load()) << log.text();
    setPublisherPartition("");
}

}  // namespace
