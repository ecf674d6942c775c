/* Removing the matches of remote readers that went away, on a real
 * participant and service whose writers are registered with the real
 * reliable and best-effort writer services of a facade over UDPv4 on
 * 127.0.0.1 (the linking tests' fixture). A remote reader's locator is a
 * UDP socket of the test: once its match is removed, the writer service
 * no longer talks to it. On the reader side, the liveliness a removed
 * pair of several channels takes out of its reader's statuses, over each
 * removal path. */
#include "PsServiceLinkReaderFixture.h"
#include "PsServiceLinkWriterFixture.h"
#include "PsServiceMatchModifyRemoteTestSupport.h"
#include "RecordingEventGenerator.h"
#include "ValueIsFilter.h"

#include "datastruct/WorkerAreaSupport.h"
#include "presentation/CursorTestSupport.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceMatchRemove.h"
#include "presentation/PsServiceReaderDelivery.h"
#include "presentation/PsServiceRemoteEndpoint.h"
#include "presentation/WriterHistoryDriver.h"
#include "reliability/AnonWriterService.h"
#include "support/FailureSweep.h"
#include "writer_history/WriterHistory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace linkwriter;

struct DeletedPairs {
    std::mutex mutex;
    std::vector<std::pair<MIGRtpsGuid, MIGRtpsGuid>> pairs;
};

void onDeletedPair(void *param, const MIGRtpsGuid *local, const MIGRtpsGuid *remote, REDAWorker *)
{
    auto *d = static_cast<DeletedPairs *>(param);
    std::lock_guard<std::mutex> lock(d->mutex);
    d->pairs.emplace_back(*local, *remote);
}

/* Listeners that read (and clear) their endpoint's status from inside the
 * call, as an application's listener does: each call notes the status, the
 * change it was given, the read's result and the change the read found. */
std::vector<std::string> *g_readings = nullptr;

void noteReading(const char *status, int32_t given, int result, int32_t change)
{
    g_readings->push_back(std::string(status) + " given " + std::to_string(given) + " read " +
                          std::to_string(result) + " " +
                          std::to_string(result == 1 ? change : -99));
}
void onPublicationMatchedReading(PRESPsWriterListener *, PRESPsWriter *w, const PRESMatchStatus *s,
                                 REDAWorker *worker)
{
    PRESMatchStatus read = {};
    const int result = PRESPsWriter_getPublicationMatchStatus(w, &read, 1, worker);
    noteReading("matched", s->currentCountChange, result, read.currentCountChange);
}
void onActivityReading(PRESPsWriterListener *, PRESPsWriter *w,
                       const PRESReliableReaderActivityChangedStatus *s, REDAWorker *worker)
{
    PRESReliableReaderActivityChangedStatus read = {};
    const int result = PRESPsWriter_getLivelinessChangedStatus(w, &read, 1, worker);
    noteReading("activity", s->activeCountChange, result, read.activeCountChange);
}
void onSubscriptionMatchedReading(PRESPsReaderListener *, PRESPsReader *r, const PRESMatchStatus *s,
                                  REDAWorker *worker)
{
    PRESMatchStatus read = {};
    const int result = PRESPsReader_getSubscriptionMatchStatus(r, &read, 1, worker);
    noteReading("matched", s->currentCountChange, result, read.currentCountChange);
}
void onLivelinessReading(PRESPsReaderListener *, PRESPsReader *r,
                         const PRESLivelinessChangedStatus *s, REDAWorker *worker)
{
    PRESLivelinessChangedStatus read = {};
    const int result = PRESPsReader_getLivelinessChangedStatus(r, &read, 1, worker);
    noteReading("liveliness", s->aliveCountChange, result, read.aliveCountChange);
}

class PsServiceMatchRemoveTest : public PsServiceLinkWriterFixture {
protected:
    void SetUp() override
    {
        PsServiceLinkWriterFixture::SetUp();
        service->statusListener.param = &deleted;
        service->statusListener.onDeletedMatchingPair = onDeletedPair;
    }

    /* Runs the remove-remote event of reader oid as the event thread does. */
    int runRemoveEvent(uint32_t oid)
    {
        alignas(8) unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
        PRESPsServiceRemoveRemoteEventStorage e = {};
        e.guid = guidOf(oid);
        e.objectId = oid & 0xffu;
        std::memcpy(storage, &e, sizeof e);
        JIXNtpTime t = {0, 0}, s = {0, 0};
        const JIXNtpTime now = {100, 0}, zero = {0, 0};
        return PRESPsService_onRemoveRemoteEndpointInMatchingTableEvent(
            &service->eventListeners.removeRemoteEndpointInMatchingTable.listener, &t, &s, &now,
            &zero, &zero, storage, worker);
    }

    /* A remote reader as the assertion leaves it: counted, holding one
     * reference on the topic/type pair it announced. */
    REDAWeakReference addAssertedReader(const RemoteReader &d)
    {
        REDAWeakReference pair = REDA_WEAK_REFERENCE_INVALID;
        EXPECT_TRUE(PRESParticipant_addRemoteTopicType(participant, nullptr, &pair, "A", "T", worker));
        withWriter(writers.at(0), [&](PRESPsServiceWriterRW *w) {
            EXPECT_EQ(0, REDAWeakReference_compare(&pair, &w->enabled.topicType));
        });
        if (PRESPsService_isUserKind(d.oid & 0xffu)) {
            ++service->count[PRES_PS_SERVICE_COUNT_REMOTE_READER];
        }
        return addRemoteReader(d);
    }

    std::vector<uint32_t> remoteReaderOids()
    {
        std::vector<uint32_t> out;
        REDACursor *c = PRESTest_startCursor(service->remoteReaderCursor[1], "r", worker);
        if (c == nullptr) return out;
        REDACursor_gotoTopFnc(c);
        while (REDACursor_gotoNextFnc(c)) {
            out.push_back(static_cast<const MIGRtpsGuid *>(REDACursor_getKeyFnc(c))->objectId);
        }
        REDACursor_finish(c);
        return out;
    }

    /* Waits up to 5 s for the event thread to leave count match records. */
    bool waitForMatches(size_t count)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
            if (matches().size() == count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return matches().size() == count;
    }

    /* The service's writer-reader match count, read in writer's area: the
     * event thread lowers it there after it removed the match record. */
    int32_t matchCountInAreaOf(const REDAWeakReference &writer)
    {
        int32_t n = -1;
        withWriter(writer, [&](PRESPsServiceWriterRW *) {
            n = service->count[PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH];
        });
        return n;
    }

    /* The records of remote readers the stateless writer service keeps. */
    int anonRemoteReaderCount()
    {
        auto *anon = reinterpret_cast<COMMENDAnonWriterService *>(service->anonWriterService);
        REDACursor *c = PRESTest_startCursor(anon->remoteReaderCursor, "anon", worker);
        if (c == nullptr) return -1;
        int n = 0;
        REDACursor_gotoTopFnc(c);
        while (REDACursor_gotoNextFnc(c)) ++n;
        REDACursor_finish(c);
        return n;
    }

    size_t deletedCount()
    {
        std::lock_guard<std::mutex> lock(deleted.mutex);
        return deleted.pairs.size();
    }

    DeletedPairs deleted;
};

TEST_F(PsServiceMatchRemoveTest, ARemovedReaderLeavesItsMatchesAndTheWriterServicesForgetIt)
{
    ReaderSocket socket;
    ASSERT_TRUE(socket.bound());
    const REDAWeakReference reliableWriter = makeWriter(0x80000003, true);
    const REDAWeakReference bestEffortWriter = makeWriter(0x80000103, false);
    RemoteReader d;
    d.oid = 0x80000004;
    d.port = socket.port();
    const REDAWeakReference reader = addRemoteReader(d);
    RemoteReader other;
    other.oid = 0x80000104;
    other.reliable = false;
    const REDAWeakReference otherReader = addRemoteReader(other);
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker));
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &otherReader, worker));
    /* the reliable reader with both writers, the best-effort one with both */
    ASSERT_EQ(4u, matches().size());
    ASSERT_EQ(4, service->count[PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH]);
    ASSERT_TRUE(socket.waitForSubmessage(0x07, 0x80000004, 0x80000003, 5));

    PresMasks masks{0xFFFF, 0xFF};
    LogCapture log;
    EXPECT_EQ(0, runRemoveEvent(0x80000004));
    /* the best-effort writer's record with the reliable reader was an
     * incompatible one: removed, never reported */
    std::vector<Match> left = matches();
    ASSERT_EQ(2u, left.size()) << log.text();
    for (const Match &m : left) EXPECT_EQ(0x80000104u, m.key.remoteGuid.objectId);
    EXPECT_EQ(2, service->count[PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH]);
    EXPECT_TRUE(log.contains("0X80000004, local 0x80000003 in reliable writer service"))
        << log.text();
    EXPECT_FALSE(log.contains("best effort writer service")) << log.text();
    EXPECT_TRUE(log.contains("writer liveliness change to ACTIVE_DELETED")) << log.text();
    EXPECT_FALSE(log.contains("!")) << log.text();
    PRESMatchStatus s = publicationMatched(reliableWriter);
    EXPECT_EQ(2, s.totalCount);
    EXPECT_EQ(1, s.currentCount);
    s = publicationMatched(bestEffortWriter);
    EXPECT_EQ(1, s.totalCount);
    EXPECT_EQ(1, s.currentCount);
    ASSERT_EQ(2u, deletedCount());
    EXPECT_EQ(0x80000003u, deleted.pairs[0].first.objectId);
    EXPECT_EQ(0x80000004u, deleted.pairs[0].second.objectId);
    EXPECT_EQ(0x80000103u, deleted.pairs[1].first.objectId);

    /* the reliable writer no longer heartbeats the reader: what was on its
     * way is drained, then nothing comes for two heartbeat-rich seconds */
    socket.waitForSubmessage(0xff, 0, 0, 1);
    EXPECT_FALSE(socket.waitForSubmessage(0x07, 0x80000004, 0x80000003, 2));

    /* a second removal finds nothing; the reader linked again is a new
     * match the writer service heartbeats again */
    log.clear();
    EXPECT_EQ(0, runRemoveEvent(0x80000004));
    EXPECT_EQ(2u, matches().size());
    EXPECT_FALSE(log.contains("!")) << log.text();
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker));
    EXPECT_EQ(4u, matches().size());
    EXPECT_EQ(4, service->count[PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH]);
    EXPECT_EQ(2, publicationMatched(reliableWriter).currentCount);
    EXPECT_TRUE(socket.waitForSubmessage(0x07, 0x80000004, 0x80000003, 5));

    /* the best-effort reader leaves both writers' best-effort services */
    log.clear();
    EXPECT_EQ(0, runRemoveEvent(0x80000104));
    left = matches();
    ASSERT_EQ(2u, left.size());
    for (const Match &m : left) EXPECT_EQ(0x80000004u, m.key.remoteGuid.objectId);
    EXPECT_TRUE(log.contains("0X80000104, local 0x80000003 in best effort writer service"))
        << log.text();
    EXPECT_TRUE(log.contains("0X80000104, local 0x80000103 in best effort writer service"))
        << log.text();
    EXPECT_EQ(0, publicationMatched(bestEffortWriter).currentCount);
    EXPECT_EQ(1, publicationMatched(reliableWriter).currentCount);
}

/* A writer's listener reads its own statuses from inside its calls when a
 * reliable reader is linked and when it is removed: the calls run with the
 * writer's record closed, so each read succeeds and finds the change the
 * call was given already taken out; the calls keep their order. */
TEST_F(PsServiceMatchRemoveTest, AWriterListenerReadsItsOwnStatusAtLinkingAndRemoval)
{
    const REDAWeakReference writer = makeWriter(0x80000003, true);
    PRESPsWriterListener reading = {};
    reading.onPublicationMatched = onPublicationMatchedReading;
    reading.onReliableReaderActivityChanged = onActivityReading;
    withWriter(writer, [&](PRESPsServiceWriterRW *w) {
        w->listener = &reading;
        w->listenerMask =
            PRES_STATUS_PUBLICATION_MATCHED | PRES_STATUS_RELIABLE_READER_ACTIVITY_CHANGED;
    });
    std::vector<std::string> readings;
    g_readings = &readings;
    RemoteReader d;
    d.oid = 0x80000004;
    const REDAWeakReference reader = addRemoteReader(d);
    LogCapture log;
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker));
    const std::vector<std::string> linked = {"matched given 1 read 1 0",
                                             "activity given 1 read 1 0"};
    EXPECT_EQ(linked, readings);
    readings.clear();
    EXPECT_EQ(0, runRemoveEvent(0x80000004));
    const std::vector<std::string> removed = {"activity given -1 read 1 0",
                                              "matched given -1 read 1 0"};
    EXPECT_EQ(removed, readings);
    EXPECT_FALSE(log.contains("!modify")) << log.text();
    g_readings = nullptr;
    withWriter(writer, [](PRESPsServiceWriterRW *w) {
        w->listener = nullptr;
        w->listenerMask = 0;
    });
}

/* Every allocation of removing a remote reader's matches with a reliable
 * and a best-effort writer failing in turn, on a worker new to the
 * tables (each step links the reader first): each run leaves the
 * worker's areas as they were, and a failed run, the removal made again
 * on that worker, leaves what a complete one leaves: no match record,
 * the match count and both writers' matched counts at 0, and the reader
 * then links again as a new match. */
TEST_F(PsServiceMatchRemoveTest, AFailedRemovalMadeAgainLeavesWhatACompleteOneLeaves)
{
    ReaderSocket socket;
    ASSERT_TRUE(socket.bound());
    const REDAWeakReference reliableWriter = makeWriter(0x80000003, true);
    const REDAWeakReference bestEffortWriter = makeWriter(0x80000103, false);
    RemoteReader d;
    d.oid = 0x80000004;
    d.reliable = false; /* matched with both writers */
    d.port = socket.port();
    const REDAWeakReference reader = addRemoteReader(d);
    const MIGRtpsGuid guid = guidOf(d.oid);
    for (jixtest::AllocationFailureSweep sweep("removeRemoteReaderInWrrTable", 2000,
                                               jixtest::SweptThreads::Calling);
         sweep.next();) {
        LogCapture log;
        ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker)) << log.text();
        ASSERT_EQ(2, publicationMatched(reliableWriter).currentCount +
                         publicationMatched(bestEffortWriter).currentCount)
            << "set-up of " << sweep.step();
        REDAWorker *fresh = REDAWorkerFactory_createWorker(factory, "swept");
        ASSERT_NE(nullptr, fresh);
        jixtest::AreaEntries held(fresh);
        sweep.arm();
        int removed = PRESPsService_removeRemoteReaderInWrrTable(service, &guid, fresh);
        const bool complete = sweep.disarm();
        EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
        if (!complete) removed = PRESPsService_removeRemoteReaderInWrrTable(service, &guid, fresh);
        REDAWorkerFactory_destroyWorker(factory, fresh);
        EXPECT_EQ(1, removed) << "step " << sweep.step() << log.text();
        EXPECT_TRUE(matches().empty()) << "step " << sweep.step();
        EXPECT_EQ(0, service->count[PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH])
            << "step " << sweep.step();
        EXPECT_EQ(0, publicationMatched(reliableWriter).currentCount) << "step " << sweep.step();
        EXPECT_EQ(0, publicationMatched(bestEffortWriter).currentCount) << "step " << sweep.step();
        if (HasFailure()) return;
    }
    LogCapture log;
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker)) << log.text();
    EXPECT_EQ(2u, matches().size());
    EXPECT_EQ(1, publicationMatched(reliableWriter).currentCount);
    EXPECT_EQ(1, publicationMatched(bestEffortWriter).currentCount);
    for (const Match &m : matches()) {
        EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m.rw.state) << m.key.localOid;
        EXPECT_EQ(PRES_PS_SERVICE_MATCH_BEST_EFFORT, m.rw.serviceMask) << m.key.localOid;
    }
}

/* The writer's history refusing to forget a reader, swapped in for a
 * test. */
int refusingRemoveRemoteReader(VEXA_WriterHistory_Plugin *, int *changed, void *, void *,
                               const MIGRtpsGuid *, int, int32_t)
{
    *changed = 0;
    return WRITERHISTORY_RETCODE_ERROR;
}

/* Writers that ask for application acknowledgment, so that their history
 * knows each reader that gives it. */
class PsServiceMatchRemoveAckingTest : public PsServiceMatchRemoveTest {
protected:
    void adjustWriterProperty(PRESPsServiceWriterProperty *p) override
    {
        p->reliability.acknowledgmentKind = 1;
    }
};

/* A removal whose history refuses to forget the reader still takes the
 * pair away (the call reports the failure): the match goes with its
 * reader and out of the publication matched status, and the reader
 * discovered again is matched again. */
TEST_F(PsServiceMatchRemoveAckingTest, ARemovalTheHistoryRefusesStillTakesThePairAway)
{
    ReaderSocket socket;
    ASSERT_TRUE(socket.bound());
    const REDAWeakReference writer = makeWriter(0x80000003, true);
    RemoteReader d;
    d.oid = 0x80000004;
    d.port = socket.port();
    d.appAck = true; /* a virtual GUID: the history knows the reader */
    const REDAWeakReference reader = addRemoteReader(d);
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker));
    ASSERT_EQ(1, publicationMatched(writer).currentCount);

    VEXA_WriterHistory_Plugin *plugin = nullptr;
    withWriter(writer, [&](PRESPsServiceWriterRW *w) { plugin = w->historyDriver->plugin; });
    ASSERT_NE(nullptr, plugin);
    const auto realRemove = plugin->removeRemoteReader;
    {
        PresMasks masks{0xFFFF, 0xFF};
        LogCapture log;
        plugin->removeRemoteReader = refusingRemoveRemoteReader;
        const MIGRtpsGuid guid = guidOf(0x80000004);
        EXPECT_EQ(0, PRESPsService_removeRemoteReaderInWrrTable(service, &guid, worker));
        plugin->removeRemoteReader = realRemove;
        EXPECT_TRUE(log.contains("!whDriver->removeRemoteReader")) << log.text();
        EXPECT_TRUE(matches().empty()) << log.text();
        EXPECT_EQ(0, service->count[PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH]);
        EXPECT_EQ(0, publicationMatched(writer).currentCount);
        EXPECT_EQ(1u, deletedCount());
    }
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker));
    const std::vector<Match> m = matches();
    ASSERT_EQ(1u, m.size());
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m[0].rw.state);
    EXPECT_NE(0u, m[0].rw.serviceMask);
    EXPECT_EQ(1, publicationMatched(writer).currentCount);
    EXPECT_EQ(2, publicationMatched(writer).totalCount);
}

/* Remote readers filtered by the VALUE_IS class, each pair of a writer
 * and a filtered reader holding a filter index and a filtered record. */
class PsServiceMatchRemoveFilteredTest : public valueis::Registered<PsServiceMatchRemoveTest> {};

/* Every allocation of removing a filtered reader's match failing in turn,
 * on a worker new to the tables (each step links the reader first): a
 * failed run, the removal made again, leaves what a complete one leaves,
 * also when the failure comes after the match record went (the pair's
 * filtered record): no match, the match count and the writer's matched
 * count at 0, and the reader then links again as a new match. */
TEST_F(PsServiceMatchRemoveFilteredTest, AFailedRemovalOfAFilteredReaderLeavesNoCountBehind)
{
    ReaderSocket socket;
    ASSERT_TRUE(socket.bound());
    const REDAWeakReference writer = makeWriter(0x80000003, true);
    withWriter(writer, [](PRESPsServiceWriterRW *w) { w->link.writerSideFiltering = 1; });
    RemoteReader d;
    d.oid = 0x80000004;
    d.port = socket.port();
    const REDAWeakReference reader = addRemoteReader(d);
    /* the filter packed as the remote endpoint assertion stores it */
    static char packed[] = "FilteredA\0A\0VALUE_IS\0id = 2";
    modifyremote::changeRecord<PRESPsServiceRemoteReaderRW>(
        service->remoteReaderCursor[0], reader,
        [](PRESPsServiceRemoteReaderRW *rw) {
            PRESContentFilterProperty &p = rw->contentFilterProperty;
            std::memset(&p, 0, sizeof p);
            p.contentFilterTopicName = packed;
            p.relatedTopicName = packed + 10;
            p.filterClassName = packed + 12;
            p.filterExpression = packed + 21;
            p.totalLength = static_cast<uint32_t>(sizeof packed);
        },
        worker);
    const MIGRtpsGuid guid = guidOf(d.oid);
    for (jixtest::AllocationFailureSweep sweep("removeRemoteReaderInWrrTable", 2000,
                                               jixtest::SweptThreads::Calling);
         sweep.next();) {
        LogCapture log;
        ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker)) << log.text();
        const std::vector<Match> linked = matches();
        ASSERT_EQ(1u, linked.size()) << "set-up of " << sweep.step();
        ASSERT_NE(PRES_PS_SERVICE_NO_FILTER_INDEX, linked[0].rw.filterIndex)
            << "set-up of " << sweep.step() << log.text();
        ASSERT_EQ(1, publicationMatched(writer).currentCount) << "set-up of " << sweep.step();
        REDAWorker *fresh = REDAWorkerFactory_createWorker(factory, "swept");
        ASSERT_NE(nullptr, fresh);
        sweep.arm();
        int removed = PRESPsService_removeRemoteReaderInWrrTable(service, &guid, fresh);
        const bool complete = sweep.disarm();
        if (!complete) removed = PRESPsService_removeRemoteReaderInWrrTable(service, &guid, fresh);
        REDAWorkerFactory_destroyWorker(factory, fresh);
        EXPECT_EQ(1, removed) << "step " << sweep.step() << log.text();
        EXPECT_TRUE(matches().empty()) << "step " << sweep.step();
        EXPECT_EQ(0, service->count[PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH])
            << "step " << sweep.step() << log.text();
        EXPECT_EQ(0, publicationMatched(writer).currentCount) << "step " << sweep.step();
        if (HasFailure()) return;
    }
    LogCapture log;
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker)) << log.text();
    EXPECT_EQ(1u, matches().size());
    EXPECT_EQ(1, service->count[PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH]);
    EXPECT_EQ(1, publicationMatched(writer).currentCount);
    EXPECT_EQ(1, PRESPsService_removeRemoteReaderInWrrTable(service, &guid, worker)) << log.text();
    EXPECT_EQ(0, service->count[PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH]);
}

TEST_F(PsServiceMatchRemoveTest, ARemoteParticipantGoesAtOnceAndItsMatchesOnTheEventThread)
{
    const REDAWeakReference writer = makeWriter(0x80000003, true);
    RemoteReader a;
    a.oid = 0x80000004;
    RemoteReader b;
    b.oid = 0x80000104;
    b.reliable = false;
    RemoteReader announcer; /* the participant announcement reader */
    announcer.oid = 0x000100c7;
    std::vector<REDAWeakReference> readers;
    for (const RemoteReader &r : {a, b, announcer}) readers.push_back(addAssertedReader(r));
    {
        LogCapture quiet;
        for (const REDAWeakReference &r : readers) {
            ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &r, worker));
        }
    }
    ASSERT_EQ(2u, matches().size());
    ASSERT_EQ(2, service->count[PRES_PS_SERVICE_COUNT_REMOTE_READER]);

    /* without the all-endpoints flag the announcement reader stays */
    MIGRtpsGuid pattern = kPrefix;
    pattern.objectId = 0;
    LogCapture log;
    EXPECT_EQ(1, service->base.removeMatchingRemoteEndpoints(&service->base, &pattern, 0, worker))
        << log.text();
    EXPECT_EQ(std::vector<uint32_t>{0x000100c7u}, remoteReaderOids());
    EXPECT_EQ(0, service->count[PRES_PS_SERVICE_COUNT_REMOTE_READER]);
    ASSERT_TRUE(waitForMatches(0)) << log.text();
    /* the record goes before the count is lowered */
    eventually([&] { return matchCountInAreaOf(writer) == 0; });
    EXPECT_EQ(0, matchCountInAreaOf(writer));
    const PRESMatchStatus s = publicationMatched(writer);
    EXPECT_EQ(2, s.totalCount);
    EXPECT_EQ(0, s.currentCount);
    EXPECT_EQ(2u, deletedCount());
    /* the pair keeps the writer's own reference only: a new reader of the
     * topic still matches */
    RemoteReader late;
    late.oid = 0x80000204;
    const REDAWeakReference lateReader = addAssertedReader(late);
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &lateReader, worker));
    EXPECT_EQ(1u, matches().size());

    /* with the flag everything of the participant goes */
    EXPECT_EQ(1, service->base.removeMatchingRemoteEndpoints(&service->base, &pattern, 1, worker));
    EXPECT_TRUE(remoteReaderOids().empty());
    ASSERT_TRUE(waitForMatches(0));
    EXPECT_EQ(0, publicationMatched(writer).currentCount);
    EXPECT_FALSE(log.contains("!")) << log.text();
}

TEST_F(PsServiceMatchRemoveTest, PatternsTakeOnlyTheirMatchesAndLeaveWritersBeingDestroyed)
{
    const REDAWeakReference writer = makeWriter(0x80000003, true);
    RemoteReader a;
    a.oid = 0x80000004;
    RemoteReader b;
    b.oid = 0x80000104;
    const REDAWeakReference ra = addAssertedReader(a);
    const REDAWeakReference rb = addAssertedReader(b);
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &ra, worker));
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &rb, worker));
    ASSERT_EQ(2u, matches().size());
    const JIXNtpTime now = {100, 0};

    /* a writer being destroyed keeps its matches for its destruction */
    withWriter(writer, [](PRESPsServiceWriterRW *w) { w->writer.state = PRES_PS_ENTITY_STATE_DESTROYING; });
    MIGRtpsGuid participantPattern = kPrefix;
    participantPattern.objectId = 0;
    LogCapture log;
    EXPECT_EQ(1, PRESPsService_internalRemoveMatchingRemoteEndpoints(service, &participantPattern,
                                                                     1, &now, worker));
    EXPECT_EQ(2u, matches().size());
    withWriter(writer, [](PRESPsServiceWriterRW *w) { w->writer.state = PRES_PS_ENTITY_STATE_ENABLED; });
    for (const Match &m : matches()) { /* not unregistered twice */
        EXPECT_EQ(0u, m.rw.serviceMask &
                          (PRES_PS_SERVICE_MATCH_BEST_EFFORT | PRES_PS_SERVICE_MATCH_RELIABLE));
        EXPECT_NE(0u, m.rw.serviceMask & PRES_PS_SERVICE_MATCH_FORGOTTEN);
    }
    log.clear();

    /* an object-id pattern removes the records of that id and their
     * matches only */
    const MIGRtpsGuid idPattern = {0, 0, 0, 0x80000004};
    EXPECT_EQ(1, PRESPsService_internalRemoveMatchingRemoteEndpoints(service, &idPattern, 1, &now,
                                                                     worker));
    const std::vector<Match> left = matches();
    ASSERT_EQ(1u, left.size());
    EXPECT_EQ(0x80000104u, left[0].key.remoteGuid.objectId);
    EXPECT_EQ(std::vector<uint32_t>{0x80000104u}, remoteReaderOids());
    EXPECT_EQ(1, service->count[PRES_PS_SERVICE_COUNT_REMOTE_READER]);
    EXPECT_EQ(1, service->count[PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH]);
    EXPECT_EQ(1, publicationMatched(writer).currentCount);
    EXPECT_FALSE(log.contains("!")) << log.text();
}

/* A remote stateless reader linked with the local stateless writer is
 * registered with the stateless writer service; its match's removal, by
 * the reader's own removal or by its participant's, takes it out of that
 * service again, so that a peer gone leaves no reader (and no
 * destinations) behind there. */
TEST_F(PsServiceMatchRemoveTest, AStatelessReaderLeavesTheStatelessWriterServiceWithItsMatch)
{
    ReaderSocket socket;
    ASSERT_TRUE(socket.bound());
    writerEnds.adjustWriterRecord = [](PRESPsServiceWriterRW *rw) { rw->qos.flags |= 0x2u; };
    makeWriter(PRES_PS_SERVICE_STATELESS_WRITER_OID, false);
    writerEnds.adjustWriterRecord = nullptr;
    RemoteReader d;
    d.oid = PRES_PS_SERVICE_STATELESS_READER_OID;
    d.reliable = false;
    d.port = socket.port();
    MIGRtpsGuid participantPattern = kPrefix;
    participantPattern.objectId = 0;
    const struct {
        const char *path;
        std::function<void()> remove;
    } cases[] = {
        {"the reader's removal",
         [&] { EXPECT_EQ(0, runRemoveEvent(PRES_PS_SERVICE_STATELESS_READER_OID)); }},
        {"its participant's removal",
         [&] {
             EXPECT_EQ(1, service->base.removeMatchingRemoteEndpoints(
                              &service->base, &participantPattern, 1, worker));
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const REDAWeakReference reader = addRemoteReader(d);
        LogCapture log;
        ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker)) << log.text();
        ASSERT_EQ(1u, matches().size()) << log.text();
        ASSERT_EQ(1, anonRemoteReaderCount());
        c.remove();
        ASSERT_TRUE(waitForMatches(0)) << log.text();
        EXPECT_EQ(0, anonRemoteReaderCount()) << log.text();
        EXPECT_FALSE(log.contains("!")) << log.text();
    }
}

/* A stateless reader's match that a failed removal left with the writer
 * services told (its mask FORGOTTEN) and that a refresh of the reader's
 * record registered with the stateless writer service again leaves that
 * service with its removal: the stateless registration has no service
 * bit of its own, so the refresh must not leave the match looking
 * forgotten. */
TEST_F(PsServiceMatchRemoveTest, AStatelessReaderRegisteredAgainAfterAFailedRemovalLeavesAgain)
{
    ReaderSocket socket;
    ASSERT_TRUE(socket.bound());
    writerEnds.adjustWriterRecord = [](PRESPsServiceWriterRW *rw) { rw->qos.flags |= 0x2u; };
    const REDAWeakReference writer = makeWriter(PRES_PS_SERVICE_STATELESS_WRITER_OID, false);
    writerEnds.adjustWriterRecord = nullptr;
    RemoteReader d;
    d.oid = PRES_PS_SERVICE_STATELESS_READER_OID;
    d.reliable = false;
    d.port = socket.port();
    const REDAWeakReference reader = addRemoteReader(d);
    LogCapture log;
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker)) << log.text();
    ASSERT_EQ(1u, matches().size());
    ASSERT_EQ(1, anonRemoteReaderCount());
    /* what a removal that failed after telling the services leaves */
    {
        REDACursor *c = PRESTest_startCursor(service->writerReaderMatchCursor[0], "wrr", worker);
        ASSERT_NE(nullptr, c);
        ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
        REDACursor_gotoTopFnc(c);
        ASSERT_TRUE(REDACursor_gotoNextFnc(c));
        auto *rw =
            static_cast<PRESPsServiceMatchingRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
        ASSERT_NE(nullptr, rw);
        rw->serviceMask = PRES_PS_SERVICE_MATCH_FORGOTTEN;
        REDACursor_finishReadWriteArea(c);
        REDACursor_finish(c);
    }
    COMMENDWriterService *anon = service->anonWriterService;
    ASSERT_NE(nullptr, anon);
    const MIGRtpsGuid guid = guidOf(d.oid);
    anon->removeRemoteReader(anon, PRES_PS_SERVICE_STATELESS_WRITER_OID, &guid, worker);
    ASSERT_EQ(0, anonRemoteReaderCount());
    /* the refresh registers it again */
    ASSERT_EQ(1, PRESPsService_refreshRemoteReaderWithLocalWriter(service, &reader, &writer, "test",
                                                                  worker))
        << log.text();
    ASSERT_EQ(1u, matches().size());
    ASSERT_EQ(1, anonRemoteReaderCount()) << log.text();
    log.clear();
    EXPECT_EQ(0, runRemoveEvent(PRES_PS_SERVICE_STATELESS_READER_OID));
    ASSERT_TRUE(waitForMatches(0)) << log.text();
    EXPECT_EQ(0, anonRemoteReaderCount()) << "the stateless writer service keeps the reader";
    EXPECT_FALSE(log.contains("!")) << log.text();
}

/* A stateless writer being destroyed keeps its match with a stateless
 * reader for its destruction, as other writers do: the participant-wide
 * removal takes the reader out of the stateless writer service already,
 * so the destruction, removing the match, does not ask that service a
 * second time for a reader it forgot (it refuses it loudly). */
TEST_F(PsServiceMatchRemoveTest, AStatelessWriterBeingDestroyedIsNotToldTwice)
{
    ReaderSocket socket;
    ASSERT_TRUE(socket.bound());
    writerEnds.adjustWriterRecord = [](PRESPsServiceWriterRW *rw) { rw->qos.flags |= 0x2u; };
    const REDAWeakReference writer = makeWriter(PRES_PS_SERVICE_STATELESS_WRITER_OID, false);
    writerEnds.adjustWriterRecord = nullptr;
    RemoteReader d;
    d.oid = PRES_PS_SERVICE_STATELESS_READER_OID;
    d.reliable = false;
    d.port = socket.port();
    const REDAWeakReference reader = addRemoteReader(d);
    LogCapture log;
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker)) << log.text();
    ASSERT_EQ(1u, matches().size());
    ASSERT_EQ(1, anonRemoteReaderCount());

    withWriter(writer,
               [](PRESPsServiceWriterRW *w) { w->writer.state = PRES_PS_ENTITY_STATE_DESTROYING; });
    MIGRtpsGuid participantPattern = kPrefix;
    participantPattern.objectId = 0;
    const JIXNtpTime now = {100, 0};
    PresMasks masks{0xFFFF, 0xFF};
    log.clear();
    EXPECT_EQ(1, PRESPsService_internalRemoveMatchingRemoteEndpoints(service, &participantPattern,
                                                                     1, &now, worker));
    EXPECT_TRUE(log.contains("in stateless writer service")) << log.text();
    ASSERT_EQ(1u, matches().size()) << "left to the destruction";
    EXPECT_EQ(0, anonRemoteReaderCount());

    log.clear();
    EXPECT_EQ(1, PRESPsService_removeLocalEndpointMatches(
                     service, true, PRES_PS_SERVICE_STATELESS_WRITER_OID, "test", worker));
    EXPECT_TRUE(matches().empty());
    EXPECT_FALSE(log.contains("in stateless writer service")) << log.text();
    EXPECT_FALSE(log.contains("!")) << log.text();
    withWriter(writer,
               [](PRESPsServiceWriterRW *w) { w->writer.state = PRES_PS_ENTITY_STATE_ENABLED; });
}

/* Writers whose history knows each reader (application acknowledgment)
 * and a stateless writer, each with its remote reader; the reader's
 * record goes at once and its remove event cannot be posted, so its match
 * is owed to the next pass (PRESPsService_removeOwedMatches, as the event
 * thread runs it). withMatch(change) changes the one match in place. */
class PsServiceOwedWriterRemovalRetryTest : public PsServiceMatchRemoveAckingTest {
protected:
    template <typename Change>
    void withMatch(Change change)
    {
        REDACursor *c = PRESTest_startCursor(service->writerReaderMatchCursor[0], "wrr", worker);
        ASSERT_NE(nullptr, c);
        ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
        REDACursor_gotoTopFnc(c);
        ASSERT_TRUE(REDACursor_gotoNextFnc(c));
        auto *rw =
            static_cast<PRESPsServiceMatchingRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
        ASSERT_NE(nullptr, rw);
        change(rw);
        REDACursor_finishReadWriteArea(c);
        REDACursor_finish(c);
    }

    int owedPass()
    {
        PRESPsServiceGoneWriterChannels gone;
        const JIXNtpTime now = {100, 0};
        return PRESPsService_removeOwedMatches(service, &now, &gone, worker);
    }
};

/* An owed pass whose removal of a writer's match fails after the writer
 * services and the history forgot the reader (its locator filter status
 * cannot go back: the pool is missing) ends logged and leaves the match
 * owed. The next pass, the failure gone, removes the match without
 * telling the reliable writer service, the history or the stateless
 * writer service of the reader again: the first two refuse an unknown
 * reader loudly, and a history refusing would fail every later pass. */
TEST_F(PsServiceOwedWriterRemovalRetryTest, AFailedOwedRemovalIsNotToldToTheServicesAgain)
{
    const struct {
        const char *name;
        bool stateless;
    } cases[] = {{"reliable writer and its history", false}, {"stateless writer", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ReaderSocket socket;
        ASSERT_TRUE(socket.bound());
        RemoteReader d;
        d.port = socket.port();
        REDAWeakReference writer;
        if (c.stateless) {
            writerEnds.adjustWriterRecord = [](PRESPsServiceWriterRW *rw) {
                rw->qos.flags |= 0x2u;
            };
            writer = makeWriter(PRES_PS_SERVICE_STATELESS_WRITER_OID, false);
            writerEnds.adjustWriterRecord = nullptr;
            d.oid = PRES_PS_SERVICE_STATELESS_READER_OID;
            d.reliable = false;
        } else {
            writer = makeWriter(0x80000003, true);
            d.oid = 0x80000004;
            d.appAck = true; /* a virtual GUID: the history knows the reader */
        }
        const REDAWeakReference reader = addRemoteReader(d);
        {
            LogCapture log;
            ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker)) << log.text();
        }
        ASSERT_EQ(1u, matches().size());
        if (c.stateless) {
            ASSERT_EQ(1, anonRemoteReaderCount());
        }
        const auto activeReliable = [&] {
            int32_t n = -1;
            withWriter(writer, [&](PRESPsServiceWriterRW *w) {
                n = w->statuses.reliableReaderActivityChanged.activeCount;
            });
            return n;
        };
        ASSERT_EQ(c.stateless ? 0 : 1, activeReliable());
        const MIGRtpsGuid guid = guidOf(d.oid);
        int reason = 0;
        {
            /* the record goes, its match is owed */
            RecordingEventGenerator refusing;
            refusing.answer = 0;
            RecordingEventGeneratorInstalled installed(service->facade, &refusing);
            LogCapture log;
            EXPECT_EQ(0,
                      PRESPsService_removeRemoteEndpoint(&service->base, &reason, &guid, worker));
            ASSERT_EQ(1u, refusing.posts.size());
        }
        ASSERT_EQ(1, __atomic_load_n(&service->removalOwed, __ATOMIC_ACQUIRE));
        /* the writer's one channel matches the reader; its status cannot go back */
        static PRESPsServiceLocatorFilterMatchEntry heldStatus[1];
        heldStatus[0].matches = 1;
        withMatch([](PRESPsServiceMatchingRW *m) {
            m->locatorFilterMatchStatus.entries = heldStatus;
            m->locatorFilterMatchStatus.length = 1;
        });
        REDAFastBufferPool *pool = service->locatorFilterMatchStatusPool;
        service->locatorFilterMatchStatusPool = nullptr;
        {
            LogCapture log;
            EXPECT_EQ(0, owedPass());
            EXPECT_TRUE(log.contains(PRES_PS_SERVICE_TABLE_NAME_MATCH_LOCATOR_FILTER))
                << log.text();
        }
        service->locatorFilterMatchStatusPool = pool;
        ASSERT_EQ(1u, matches().size()) << "the failed pass left the match";
        EXPECT_EQ(1, __atomic_load_n(&service->removalOwed, __ATOMIC_ACQUIRE)) << "still owed";
        if (c.stateless) {
            EXPECT_EQ(0, anonRemoteReaderCount()) << "the first pass told it";
        }
        withMatch([](PRESPsServiceMatchingRW *m) {
            m->locatorFilterMatchStatus.entries = nullptr;
            m->locatorFilterMatchStatus.length = 0;
        });
        {
            PresMasks masks{0xFFFF, 0xFF};
            LogCapture log;
            EXPECT_EQ(1, owedPass()) << log.text();
            EXPECT_FALSE(log.contains("!")) << log.text();
            EXPECT_FALSE(log.contains("remove remote")) << "told again: " << log.text();
        }
        EXPECT_TRUE(matches().empty());
        EXPECT_EQ(0, __atomic_load_n(&service->removalOwed, __ATOMIC_ACQUIRE)) << "nothing owed";
        EXPECT_EQ(0, publicationMatched(writer).currentCount);
        EXPECT_EQ(0, activeReliable()) << "the reader leaves as the reliable reader it was";
        if (HasFailure()) return;
    }
}

/* The reader side: local readers linked with remote writers of several
 * channels by the real linking. */
class PsServiceMatchRemoveReaderTest : public linkreader::PsServiceLinkReaderFixture {
protected:
    /* The weak reference of the match of writer channel j with reader
     * oid, as the reliability services hand it to the activity callbacks. */
    REDAWeakReference matchReference(const MIGRtpsGuid &writer, int32_t j, uint32_t readerOid)
    {
        PRESPsServiceMatchKey key = {writer, readerOid};
        key.remoteGuid.objectId = PRESPsServiceMatchKey_channelOid(writer.objectId, j);
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        REDACursor *c = PRESTest_startCursor(service->readerWriterMatchCursor[1], "rrw", worker);
        if (c == nullptr) return wr;
        EXPECT_TRUE(REDACursor_gotoKeyEqual(c, nullptr, &key));
        EXPECT_TRUE(REDACursor_getWeakReference(c, nullptr, &wr));
        REDACursor_finish(c);
        return wr;
    }

    /* Runs the reader liveliness check at now, as the event thread does. */
    int checkLiveliness(const JIXNtpTime &now)
    {
        const int32_t generation = static_cast<int32_t>(
            service->livelinessSequence[PRES_PS_SERVICE_READER_LIVELINESS_GENERATION]);
        alignas(8) unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
        std::memcpy(storage, &generation, sizeof generation);
        const JIXNtpTime zero = {0, 0};
        JIXNtpTime next = {0, 0}, snooze = {0, 0};
        return PRESPsService_onReaderLivelinessEvent(
            &service->eventListeners.readerLiveliness.listener, &next, &snooze, &now, &zero, &zero,
            storage, worker);
    }

    PRESLivelinessChangedStatus liveliness(const REDAWeakReference &reader)
    {
        PRESLivelinessChangedStatus s = {};
        withReader(reader, [&](PRESPsServiceReaderRW *r) { s = r->statuses.livelinessChanged; });
        return s;
    }
};

/* A reader being destroyed keeps its matches for its destruction, as a
 * writer does: the participant-wide removal takes them out of the reader
 * services already, so the reader's destruction, removing them, does
 * not ask those services a second time for a writer they forgot (the
 * reliable one refuses it loudly). */
TEST_F(PsServiceMatchRemoveReaderTest, AReaderBeingDestroyedIsNotUnregisteredTwice)
{
    constexpr uint32_t kReader = 0x80000004;
    const REDAWeakReference reader = makeReader(LocalReader());
    RemoteWriter d;
    const REDAWeakReference writer = addRemoteWriter(d);
    LogCapture log;
    ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &writer, worker)) << log.text();
    ASSERT_EQ(1u, matches(kReader).size());
    ASSERT_NE(0u, matches(kReader)[0].rw.serviceMask);

    withReader(reader,
               [](PRESPsServiceReaderRW *r) { r->reader.state = PRES_PS_ENTITY_STATE_DESTROYING; });
    const MIGRtpsGuid participantPattern = {participantGuid.hostId, participantGuid.appId,
                                            participantGuid.instanceId, 0};
    const JIXNtpTime now = {100, 0};
    PresMasks masks{0xFFFF, 0xFF};
    log.clear();
    EXPECT_EQ(1, PRESPsService_internalRemoveMatchingRemoteEndpoints(service, &participantPattern,
                                                                     1, &now, worker));
    EXPECT_TRUE(log.contains("in reliable reader service")) << log.text();
    ASSERT_EQ(1u, matches(kReader).size());
    EXPECT_EQ(0u, matches(kReader)[0].rw.serviceMask);

    log.clear();
    EXPECT_EQ(1, PRESPsService_removeLocalEndpointMatches(service, false, kReader, "test", worker));
    EXPECT_TRUE(matches(kReader).empty());
    EXPECT_FALSE(log.contains("in reliable reader service")) << log.text();
    EXPECT_FALSE(log.contains("!")) << log.text();
    withReader(reader,
               [](PRESPsServiceReaderRW *r) { r->reader.state = PRES_PS_ENTITY_STATE_ENABLED; });
}

/* The reader-side twin: a reader's listener reads its own statuses from
 * inside its calls when a writer is linked and when it is removed. */
TEST_F(PsServiceMatchRemoveReaderTest, AReaderListenerReadsItsOwnStatusAtLinkingAndRemoval)
{
    const REDAWeakReference reader = makeReader(LocalReader());
    PRESPsReaderListener reading = {};
    reading.onSubscriptionMatched = onSubscriptionMatchedReading;
    reading.onLivelinessChanged = onLivelinessReading;
    withReader(reader, [&](PRESPsServiceReaderRW *r) {
        r->listener = &reading;
        r->listenerMask = PRES_STATUS_SUBSCRIPTION_MATCHED | PRES_STATUS_LIVELINESS_CHANGED;
    });
    std::vector<std::string> readings;
    g_readings = &readings;
    RemoteWriter d;
    const REDAWeakReference writer = addRemoteWriter(d);
    LogCapture log;
    ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &writer, worker)) << log.text();
    const std::vector<std::string> linked = {"matched given 1 read 1 0",
                                             "liveliness given 1 read 1 0"};
    EXPECT_EQ(linked, readings);
    readings.clear();
    const MIGRtpsGuid writerGuid = guidOf(d.oid);
    const JIXNtpTime now = {100, 0};
    EXPECT_EQ(1, PRESPsService_removeRemoteWriterInRrwTable(service, &writerGuid, &now, 1, worker));
    const std::vector<std::string> removed = {"liveliness given -1 read 1 0",
                                              "matched given -1 read 1 0"};
    EXPECT_EQ(removed, readings);
    EXPECT_FALSE(log.contains("!modify")) << log.text();
    g_readings = nullptr;
    withReader(reader, [](PRESPsServiceReaderRW *r) {
        r->listener = nullptr;
        r->listenerMask = 0;
    });
}

/* A MANUAL_BY_TOPIC writer of two channels fell silent (both channels
 * inactive, the pair not alive), then was heard on its second channel
 * only: the pair is alive again while its first channel is still
 * inactive. Its removal takes an alive writer out of the reader's
 * liveliness, whichever path removes it, and brings the counts back to
 * where they were before the writer came. */
TEST_F(PsServiceMatchRemoveReaderTest, APairAliveOnALaterChannelLeavesAsAlive)
{
    constexpr uint32_t kReader = 0x80000004;
    const REDAWeakReference reader = makeReader(LocalReader());
    const MIGRtpsGuid participantPattern = {participantGuid.hostId, participantGuid.appId,
                                            participantGuid.instanceId, 0};
    struct Row {
        const char *path;
        std::function<int(const MIGRtpsGuid &, const JIXNtpTime &)> remove;
    };
    const Row rows[] = {
        {"the writer's removal",
         [&](const MIGRtpsGuid &w, const JIXNtpTime &t) {
             return PRESPsService_removeRemoteWriterInRrwTable(service, &w, &t, 2, worker);
         }},
        {"the pair's removal",
         [&](const MIGRtpsGuid &w, const JIXNtpTime &t) {
             return PRESPsService_removeRemoteWriterPairInRrwTable(service, &w, kReader, &t, 2,
                                                                   "test", worker);
         }},
        {"the participant's removal",
         [&](const MIGRtpsGuid &, const JIXNtpTime &t) {
             return PRESPsService_internalRemoveMatchingRemoteEndpoints(
                 service, &participantPattern, 1, &t, worker);
         }},
        {"the local reader's removal",
         [&](const MIGRtpsGuid &, const JIXNtpTime &) {
             return PRESPsService_removeLocalEndpointMatches(service, false, kReader, "test",
                                                             worker);
         }},
    };
    uint32_t oid = 0x80000003;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.path);
        const PRESLivelinessChangedStatus before = liveliness(reader);
        const int32_t matchedBefore = subscriptionMatched(reader).currentCount;
        RemoteWriter d;
        d.oid = oid;
        d.channels = 2;
        d.livelinessKind = 2; /* MANUAL_BY_TOPIC */
        d.lease = {1, 0};
        const REDAWeakReference writer = addRemoteWriter(d);
        const MIGRtpsGuid writerGuid = guidOf(oid);
        oid += 0x1000;
        LogCapture log;
        ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &writer, worker)) << log.text();
        ASSERT_EQ(2u, matches(kReader).size());
        EXPECT_EQ(before.aliveCount + 1, liveliness(reader).aliveCount);

        /* silent past its lease: both channels inactive, the pair not alive */
        JIXNtpTime silent = remoteWriter(writer).lastReceptionTime;
        silent.sec += 2;
        EXPECT_EQ(1, checkLiveliness(silent)) << log.text();
        for (const Match &m : matches(kReader)) {
            EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_INACTIVE, m.rw.state);
        }
        EXPECT_EQ(before.aliveCount, liveliness(reader).aliveCount);
        EXPECT_EQ(before.notAliveCount + 1, liveliness(reader).notAliveCount);

        /* heard again on channel 1 only */
        struct Reference {
            REDAWeakReference match;
            char rest[32];
        } ref = {matchReference(writerGuid, 1, kReader), {}};
        const COMMENDReaderActivityListener &l = service->commendListeners.readerActivityListener;
        l.onRemoteWriterActive(&l, &ref, worker);
        std::vector<Match> m = matches(kReader);
        ASSERT_EQ(2u, m.size());
        EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_INACTIVE, m[0].rw.state);
        EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m[1].rw.state);
        EXPECT_EQ(1, m[0].rw.activePairChannelCount);
        EXPECT_EQ(before.aliveCount + 1, liveliness(reader).aliveCount);
        EXPECT_EQ(before.notAliveCount, liveliness(reader).notAliveCount);

        /* removed: the pair leaves the reader's alive writers */
        PresMasks masks{0xFFFF, 0xFF};
        log.clear();
        EXPECT_EQ(1, row.remove(writerGuid, silent)) << log.text();
        EXPECT_EQ(0u, matches(kReader).size());
        const PRESLivelinessChangedStatus after = liveliness(reader);
        EXPECT_EQ(before.aliveCount, after.aliveCount);
        EXPECT_EQ(before.notAliveCount, after.notAliveCount);
        EXPECT_EQ(matchedBefore, subscriptionMatched(reader).currentCount);
        EXPECT_TRUE(log.contains("reader liveliness change to ACTIVE_DELETED")) << log.text();
        EXPECT_FALSE(log.contains("INACTIVE_DROPPED")) << log.text();
        EXPECT_FALSE(log.contains("!")) << log.text();
    }
}

/* A reliable TRANSIENT_LOCAL reader waits for the history of a
 * MANUAL_BY_TOPIC writer of two channels, whose every channel its
 * linking counts. The writer falls silent (both channels inactive: the
 * parts of both leave the count), is perhaps heard again on its second
 * channel only (that channel's part is awaited again), and is removed:
 * the count is back where it was before the writer came, whichever path
 * removes it, and a thread waiting for the reader's historical data is
 * released by the writer's, the pair's or the participant's removal
 * rather than by its timeout. */
TEST_F(PsServiceMatchRemoveReaderTest, ASilentWriterOfSeveralChannelsLeavesTheHistoricalCount)
{
    constexpr uint32_t kReader = 0x80000004;
    LocalReader r;
    r.durability = 1; /* TRANSIENT_LOCAL */
    const REDAWeakReference reader = makeReader(r);
    PRESPsReader *handle = nullptr;
    withReader(reader, [&](PRESPsServiceReaderRW *rw) { handle = &rw->reader; });
    ASSERT_NE(nullptr, handle);
    auto pending = [&] {
        int32_t n = -1;
        withReader(reader, [&](PRESPsServiceReaderRW *rw) { n = rw->pendingHistoricalDataCount; });
        return n;
    };
    auto waiterStored = [&] {
        bool stored = false;
        withReader(reader, [&](PRESPsServiceReaderRW *rw) {
            stored = rw->historicalDataSemaphore != nullptr;
        });
        return stored;
    };
    REDAWorker *waiterWorker = REDAWorkerFactory_createWorker(factory, "waiter");
    ASSERT_NE(nullptr, waiterWorker);
    const MIGRtpsGuid participantPattern = {participantGuid.hostId, participantGuid.appId,
                                            participantGuid.instanceId, 0};
    using Remove = std::function<int(const MIGRtpsGuid &, const JIXNtpTime &)>;
    const Remove byWriter = [&](const MIGRtpsGuid &w, const JIXNtpTime &t) {
        return PRESPsService_removeRemoteWriterInRrwTable(service, &w, &t, 2, worker);
    };
    const Remove byPair = [&](const MIGRtpsGuid &w, const JIXNtpTime &t) {
        return PRESPsService_removeRemoteWriterPairInRrwTable(service, &w, kReader, &t, 2, "test",
                                                              worker);
    };
    const Remove byParticipant = [&](const MIGRtpsGuid &, const JIXNtpTime &t) {
        return PRESPsService_internalRemoveMatchingRemoteEndpoints(service, &participantPattern, 1,
                                                                   &t, worker);
    };
    const Remove byReader = [&](const MIGRtpsGuid &, const JIXNtpTime &) {
        return PRESPsService_removeLocalEndpointMatches(service, false, kReader, "test", worker);
    };
    struct Row {
        const char *path;
        const Remove *remove;
        bool heardAgain; /* on channel 1, after the silence */
        /* the removal gives a waiter (the local reader's leaves that to
         * the reader's destruction, which it is a step of) */
        bool releasesWaiter;
    };
    const Row rows[] = {
        {"silent, the writer's removal", &byWriter, false, true},
        {"silent, the pair's removal", &byPair, false, true},
        {"silent, the participant's removal", &byParticipant, false, true},
        {"silent, the local reader's removal", &byReader, false, false},
        {"heard again, the writer's removal", &byWriter, true, true},
        {"heard again, the pair's removal", &byPair, true, true},
        {"heard again, the participant's removal", &byParticipant, true, true},
        {"heard again, the local reader's removal", &byReader, true, false},
    };
    uint32_t oid = 0x80000003;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.path);
        const int32_t before = pending();
        RemoteWriter d;
        d.oid = oid;
        d.channels = 2;
        d.durability = 1;
        d.livelinessKind = 2; /* MANUAL_BY_TOPIC */
        d.lease = {1, 0};
        const REDAWeakReference writer = addRemoteWriter(d);
        const MIGRtpsGuid writerGuid = guidOf(oid);
        oid += 0x1000;
        LogCapture log;
        ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &writer, worker)) << log.text();
        ASSERT_EQ(2u, matches(kReader).size());
        EXPECT_EQ(before + 2, pending());

        JIXNtpTime silent = remoteWriter(writer).lastReceptionTime;
        silent.sec += 2;
        EXPECT_EQ(1, checkLiveliness(silent)) << log.text();
        for (const Match &m : matches(kReader)) {
            EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_INACTIVE, m.rw.state);
        }
        EXPECT_EQ(before, pending());
        if (row.heardAgain) {
            struct Reference {
                REDAWeakReference match;
                char rest[32];
            } ref = {matchReference(writerGuid, 1, kReader), {}};
            const COMMENDReaderActivityListener &l =
                service->commendListeners.readerActivityListener;
            l.onRemoteWriterActive(&l, &ref, worker);
            const std::vector<Match> m = matches(kReader);
            ASSERT_EQ(2u, m.size());
            EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_INACTIVE, m[0].rw.state);
            EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m[1].rw.state);
            EXPECT_EQ(before + 1, pending());
        }

        /* a thread waits while something is still pending */
        std::atomic<bool> done{false};
        int result = -1;
        int reason = 0;
        std::thread waiter;
        if (row.releasesWaiter && pending() > 0) {
            waiter = std::thread([&] {
                /* room for a loaded machine: the removal releases it */
                const JIXNtpTime maxWait = {30, 0};
                result =
                    PRESPsReader_waitForHistoricalData(handle, &reason, &maxWait, waiterWorker);
                done = true;
            });
            EXPECT_TRUE(eventually([&] { return waiterStored() || done.load(); }));
            EXPECT_FALSE(done.load()) << "the wait ended before the removal";
        }
        log.clear();
        EXPECT_EQ(1, (*row.remove)(writerGuid, silent)) << log.text();
        EXPECT_EQ(0u, matches(kReader).size());
        EXPECT_EQ(before, pending());
        if (waiter.joinable()) {
            /* released by the removal, well before its timeout */
            EXPECT_TRUE(eventually([&] { return done.load(); }, std::chrono::milliseconds(10000)));
            waiter.join();
            EXPECT_EQ(1, result) << "reason " << reason;
        }
        EXPECT_FALSE(log.contains("!")) << log.text();
    }
    REDAWorkerFactory_destroyWorker(factory, waiterWorker);
}

/* Changes the writer-side match of key in place, its table locked.
 * Returns: found. */
template <typename Change>
bool changeWriterMatch(REDACursorPerWorker *slot, const PRESPsServiceMatchKey &key, Change change,
                       REDAWorker *worker)
{
    REDACursor *c = nullptr;
    EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(slot, &c, nullptr, worker));
    if (c == nullptr) return false;
    EXPECT_TRUE(REDACursor_lockTable(c, nullptr));
    bool found = false;
    if (REDACursor_gotoKeyEqual(c, nullptr, &key)) {
        auto *rw =
            static_cast<PRESPsServiceMatchingRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
        EXPECT_NE(nullptr, rw);
        if (rw != nullptr) {
            change(rw);
            REDACursor_finishReadWriteArea(c);
            found = true;
        }
    }
    REDACursor_finish(c);
    return found;
}

/* A writer-side removal that fails after the writer services and the
 * history forgot the reader (its locator filter status cannot go back:
 * the pool is missing) leaves the match; the removal made again, the
 * failure gone, takes the pair without telling the services or the
 * history of the reader a second time (the reliable service refuses an
 * unknown reader loudly). */
TEST_F(PsServiceMatchRemoveAckingTest, ARemovalMadeAgainAfterAFailureForgetsTheReaderOnce)
{
    ReaderSocket socket;
    ASSERT_TRUE(socket.bound());
    const REDAWeakReference writer = makeWriter(0x80000003, true);
    RemoteReader d;
    d.oid = 0x80000004;
    d.port = socket.port();
    const REDAWeakReference reader = addRemoteReader(d);
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker));
    ASSERT_EQ(1u, matches().size());
    ASSERT_EQ(PRES_PS_SERVICE_MATCH_RELIABLE, matches()[0].rw.serviceMask);
    const auto activeReliable = [&] {
        int32_t n = -1;
        withWriter(writer, [&](PRESPsServiceWriterRW *w) {
            n = w->statuses.reliableReaderActivityChanged.activeCount;
        });
        return n;
    };
    ASSERT_EQ(1, activeReliable());
    const MIGRtpsGuid guid = guidOf(d.oid);
    const PRESPsServiceMatchKey key = matches()[0].key;

    static uint8_t heldStatus[8];
    ASSERT_TRUE(changeWriterMatch(
        service->writerReaderMatchCursor[0], key,
        [](PRESPsServiceMatchingRW *m) {
            m->locatorFilterMatchStatus.entries =
                reinterpret_cast<decltype(m->locatorFilterMatchStatus.entries)>(heldStatus);
        },
        worker));
    REDAFastBufferPool *pool = service->locatorFilterMatchStatusPool;
    service->locatorFilterMatchStatusPool = nullptr;
    {
        LogCapture log;
        EXPECT_EQ(0, PRESPsService_removeRemoteReaderInWrrTable(service, &guid, worker));
        EXPECT_TRUE(log.contains("return buffer for pres match locator filter")) << log.text();
    }
    service->locatorFilterMatchStatusPool = pool;
    ASSERT_EQ(1u, matches().size()) << "the failed removal left the match";
    ASSERT_TRUE(changeWriterMatch(
        service->writerReaderMatchCursor[0], key,
        [](PRESPsServiceMatchingRW *m) { m->locatorFilterMatchStatus.entries = nullptr; }, worker));
    LogCapture log;
    EXPECT_EQ(1, PRESPsService_removeRemoteReaderInWrrTable(service, &guid, worker)) << log.text();
    EXPECT_TRUE(matches().empty());
    EXPECT_EQ(0, service->count[PRES_PS_SERVICE_COUNT_WRITER_READER_MATCH]);
    EXPECT_EQ(0, publicationMatched(writer).currentCount);
    EXPECT_EQ(0, activeReliable()) << "the reader left as the reliable one it was";
    EXPECT_FALSE(log.contains("!")) << log.text();
}

}  // namespace
