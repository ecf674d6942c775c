/* The reader sample listener over an enabled keyless reader whose queue the
 * service made, a remote writer record and match records made directly in
 * the service's tables, fed with real DATA octets: the refusals in order,
 * the strength a sample is judged by, protected payloads under a decoding
 * stand-in, delivery and its notification (which level hears it, the
 * conditions pulsed or set, rejections by the report flag), reactivation
 * and the per-pair liveliness
 * report, lost data and the free count, the inline-QoS reader in both
 * byte orders with the mended inputs, and application acknowledgment on
 * the reader side, keyless and keyed (a keyed reliable reader's whole
 * road: DATA in, read, acknowledged, sent, handed out, confirmed). */
#include "presentation/PsServiceReaderDelivery.h"

#include "presentation/PsQueryCondition.h"
#include "presentation/PsReadCondition.h"
#include "presentation/CstReaderCollator.h"
#include "presentation/PsReaderQueueImpl.h"
#include "presentation/PsServiceAppAck.h"

#include "PsServiceReaderSampleListenerFixture.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using psrq::Bytes;

using rsl::kWriter;
using rsl::RemoteWriterRO;

/* Counts the application listener calls. */
struct Calls {
    int dataAvailable = 0;
    int dataOnReaders = 0;
    int lost = 0;
    int liveliness = 0;
    PRESSampleLostStatus lastLost{};
    PRESLivelinessChangedStatus lastLiveliness{};
};
Calls *g_calls = nullptr;

void onDataAvailable(PRESPsReaderListener *, PRESPsReader *, REDAWorker *) { ++g_calls->dataAvailable; }
void onDataOnReaders(PRESPsReaderGroupListener *, PRESPsReaderGroup *, REDAWorker *)
{
    ++g_calls->dataOnReaders;
}
void onSampleLost(PRESPsReaderListener *, PRESPsReader *, const PRESSampleLostStatus *s, REDAWorker *)
{
    ++g_calls->lost;
    g_calls->lastLost = *s;
}
void onLiveliness(PRESPsReaderListener *, PRESPsReader *, const PRESLivelinessChangedStatus *s,
                  REDAWorker *)
{
    ++g_calls->liveliness;
    g_calls->lastLiveliness = *s;
}

class ReaderSampleListenerTest : public rsl::DeliveryFixture {
protected:
    void SetUp() override
    {
        rsl::DeliveryFixture::SetUp();
        g_calls = &calls;
        listener = {};
        listener.onDataAvailable = onDataAvailable;
        listener.onSampleLost = onSampleLost;
        listener.onLivelinessChanged = onLiveliness;
    }
    void TearDown() override
    {
        g_calls = nullptr;
        rsl::DeliveryFixture::TearDown();
    }
    void shutdownLayers() override
    {
        rsl::DeliveryFixture::shutdownLayers();
        for (REDAExclusiveArea *a : areasToDestroy) {
            REDADatabase_destroyExclusiveArea(database, a, worker);
        }
        areasToDestroy.clear();
    }

public:
    /* A reader of application acknowledgment matched to a writer. */
    void appAckMatch(PRESPsServiceReaderRW **rw, PRESPsServiceMatchingRW **m, RemoteWriterRO *ref)
    {
        *rw = enabledReader(0x104, 256, [](PRESPsServiceReaderRW *r) { r->qos.acknowledgmentKind = 1; });
        ASSERT_NE(nullptr, *rw);
        ASSERT_NE(nullptr, makeWriter(1));
        *m = makeMatch(*rw, 0, ref);
        ASSERT_NE(nullptr, *m);
    }

    std::vector<int32_t> takeFrom(PRESPsServiceReaderRW *rw) { return take(rw); }

protected:
    std::vector<int32_t> take(PRESPsServiceReaderRW *rw)
    {
        psread::Lent l = read(rw, 1, -1, -1);
        std::vector<int32_t> v = values(l);
        finish(rw, l);
        return v;
    }

    /* An enabled reader with the test listener for data available,
     * sample lost and liveliness changed. */
    PRESPsServiceReaderRW *listenedReader(uint32_t oid)
    {
        PRESPsServiceReaderRW *rw = enabledReader(oid);
        if (rw == nullptr) return nullptr;
        rw->listener = &listener;
        rw->listenerMask = PRES_STATUS_DATA_AVAILABLE | PRES_STATUS_SAMPLE_LOST |
                           PRES_STATUS_LIVELINESS_CHANGED;
        return rw;
    }

    /* A reader waiting for the historical data of its one counted match
     * (the writer's historical end at number 2), samples 1 to 3 delivered
     * but not committed. */
    void awaitedMatchWithThreeSamples(PRESPsServiceReaderRW **rwOut,
                                      PRESPsServiceMatchingRW **matchOut, RemoteWriterRO *ref)
    {
        PRESPsServiceReaderRW *rw = enabledReader(0x104);
        ASSERT_NE(nullptr, rw);
        ASSERT_NE(nullptr, makeWriter(1));
        PRESPsServiceMatchingRW *m = makeMatch(rw, 0, ref);
        ASSERT_NE(nullptr, m);
        rw->pendingHistoricalDataCount = 1;
        m->countedForReader = 1;
        m->historicalDataEnd = {0, 2};
        for (int a : {1, 2, 3}) EXPECT_EQ(1, newData(*ref, a, a));
        *rwOut = rw;
        if (matchOut != nullptr) *matchOut = m;
    }

    /* Commits leads 2, 3 and 4 through the listener with a semaphore on
     * rw's historical-data wait: the pending count after each commit, and
     * how often the semaphore was given. */
    struct HistoricalCommits {
        std::vector<int32_t> pending;
        int given = 0;
    };
    HistoricalCommits commitPastTheHistoricalEnd(PRESPsServiceReaderRW *rw,
                                                 const RemoteWriterRO &ref)
    {
        HistoricalCommits c;
        JIXOsapiSemaphore *semaphore =
            JIXOsapiSemaphore_new(JIX_OSAPI_SEMAPHORE_KIND_COUNTING, nullptr);
        EXPECT_NE(nullptr, semaphore);
        if (semaphore == nullptr) return c;
        rw->historicalDataSemaphore = semaphore;
        const COMMENDReaderSampleListener &l = service->commendListeners.readerSampleListener;
        const JIXNtpTime now = {300, 0};
        COMMENDBitmap window;
        std::memset(&window, 0, sizeof window);
        for (int64_t lead : {2, 3, 4}) {
            window.lead = REDASequenceNumber_fromInt64(lead);
            l.onCommitData(&l, &window, -1, &now, &ref, worker);
            c.pending.push_back(rw->pendingHistoricalDataCount);
        }
        const JIXNtpTime zero = {0, 0};
        while (JIXOsapiSemaphore_take(semaphore, &zero) == JIX_OSAPI_SEMAPHORE_STATUS_OK) {
            ++c.given;
        }
        rw->historicalDataSemaphore = nullptr;
        JIXOsapiSemaphore_delete(semaphore);
        return c;
    }

    /* A virtual heartbeat of the writer without writer information, as
     * the reliable reader service hands it. */
    void virtualHeartbeat(const RemoteWriterRO &ref, const JIXNtpTime &now)
    {
        REDAInlineList infos;
        REDAInlineList_init(&infos);
        MIGRtpsWriterInfoList writerInfo;
        std::memset(&writerInfo, 0, sizeof writerInfo);
        MIGRtpsWriterInfoList_initFromInlineList(&writerInfo, &infos);
        const COMMENDReaderSampleListener &l = service->commendListeners.readerSampleListener;
        l.onHbVirtual(&l, &writerInfo, &now, &ref, worker);
    }

    Calls calls;
    PRESPsReaderListener listener;
    /* Areas a test made for its records: destroyed after the tables. */
    std::vector<REDAExclusiveArea *> areasToDestroy;
};

/* Every refusal before the queues, in its order: each leaves the queue
 * empty and prints its own line (the writer that is not ready none); the
 * pair that is not matched still raises the writer's highest number and
 * reception time. An accepted sample then reaches the queue and the
 * reader's listener. */
TEST_F(ReaderSampleListenerTest, RefusalsInOrder)
{
    /* the security line is at remote-status level */
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> remoteStatus{0xFFFF, 0xB};
    PRESPsServiceReaderRW *rw = listenedReader(0x104);
    ASSERT_NE(nullptr, rw);
    PRESPsServiceRemoteWriterRW *w = makeWriter(1);
    ASSERT_NE(nullptr, w);
    RemoteWriterRO ref;
    PRESPsServiceMatchingRW *m = makeMatch(rw, 0, &ref);
    ASSERT_NE(nullptr, m);
    struct Case {
        const char *name;
        void (*arrange)(PRESPsServiceMatchingRW *, PRESPsServiceRemoteWriterRW *,
                        PRESPsServiceReaderRW *);
        const char *line; /* NULL: none */
    } cases[] = {
        {"crypto not ready",
         [](PRESPsServiceMatchingRW *m, PRESPsServiceRemoteWriterRW *, PRESPsServiceReaderRW *) {
             m->remoteCryptoHandle = m;
         },
         "security: key material not yet received. Dropping data..."},
        {"writer not ready",
         [](PRESPsServiceMatchingRW *, PRESPsServiceRemoteWriterRW *w, PRESPsServiceReaderRW *) {
             w->asserted = 0;
         },
         nullptr},
        {"channel index",
         [](PRESPsServiceMatchingRW *, PRESPsServiceRemoteWriterRW *w, PRESPsServiceReaderRW *) {
             w->channelCount = 0;
         },
         "Internal failure: invalid remote writer's session id"},
        {"not matched",
         [](PRESPsServiceMatchingRW *m, PRESPsServiceRemoteWriterRW *, PRESPsServiceReaderRW *) {
             m->state |= PRES_PS_SERVICE_MATCH_STATE_UNMATCHED;
         },
         "invalid pres psRemoteWriter"},
        {"reader destroyed",
         [](PRESPsServiceMatchingRW *, PRESPsServiceRemoteWriterRW *, PRESPsServiceReaderRW *r) {
             r->reader.state = PRES_PS_ENTITY_STATE_DESTROYING;
         },
         "pres psReader already destroyed"},
    };
    int64_t sn = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PRESPsServiceMatchingRW savedMatch = *m;
        const int32_t savedReady = w->asserted, savedCount = w->channelCount;
        w->highestSn[0] = {0, 0};
        w->lastReceptionTime = {0, 0};
        c.arrange(m, w, rw);
        {
            LogCapture log;
            EXPECT_EQ(0, newData(ref, sn, static_cast<int32_t>(sn)));
            if (c.line != nullptr) {
                EXPECT_TRUE(log.contains(c.line)) << log.text();
            } else {
                EXPECT_EQ("", log.text());
            }
        }
        if (std::string(c.name) == "not matched") {
            EXPECT_EQ(sn, REDASequenceNumber_toInt64(&w->highestSn[0]));
            EXPECT_EQ(200, w->lastReceptionTime.sec);
        }
        *m = savedMatch;
        w->asserted = savedReady;
        w->channelCount = savedCount;
        rw->reader.state = PRES_PS_ENTITY_STATE_ENABLED;
        EXPECT_TRUE(take(rw).empty());
        EXPECT_EQ(0, calls.dataAvailable);
        ++sn;
    }
    /* a stale match reference */
    RemoteWriterRO stale = ref;
    stale.match.epoch += 1000;
    {
        LogCapture log;
        EXPECT_EQ(0, newData(stale, sn, 0));
        EXPECT_TRUE(log.contains("!goto WR pres reader matching remote writer")) << log.text();
    }
    /* accepted: stored, the listener told once, the pending flag clear */
    EXPECT_EQ(1, newData(ref, 1, 41));
    EXPECT_EQ(1, calls.dataAvailable);
    EXPECT_EQ(0, rw->reader.dataAvailablePending);
    EXPECT_EQ(std::vector<int32_t>({41}), take(rw));
}

/* An inactive match turns active on its first sample. The reader hears
 * BECAME_ACTIVE once per pair: a second channel of the same writer adds
 * to the pair's count on the primary record and reports nothing, and a
 * pair that was not reported reports nothing either. */
TEST_F(ReaderSampleListenerTest, ReactivationReportsOncePerPair)
{
    PRESPsServiceReaderRW *rw = listenedReader(0x104);
    ASSERT_NE(nullptr, rw);
    PRESPsServiceRemoteWriterRW *w = makeWriter(2);
    ASSERT_NE(nullptr, w);
    RemoteWriterRO ref0, ref1;
    PRESPsServiceMatchingRW *m0 = makeMatch(rw, 0, &ref0);
    PRESPsServiceMatchingRW *m1 = makeMatch(rw, 1, &ref1);
    ASSERT_NE(nullptr, m0);
    ASSERT_NE(nullptr, m1);
    m0->state = m1->state = PRES_PS_SERVICE_MATCH_STATE_INACTIVE;
    m0->activePairChannelCount = 0;
    m1->activePairChannelCount = 0;
    rw->statuses.livelinessChanged.notAliveCount = 1;
    EXPECT_EQ(1, newData(ref1, 1, 1));
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m1->state);
    EXPECT_EQ(1, m0->activePairChannelCount) << "counted on the primary record";
    EXPECT_EQ(0, m1->activePairChannelCount);
    EXPECT_EQ(1, w->activeChannelCount);
    EXPECT_EQ(1, calls.liveliness);
    EXPECT_EQ(1, calls.lastLiveliness.aliveCount);
    EXPECT_EQ(0, calls.lastLiveliness.notAliveCount);
    EXPECT_EQ(1, newData(ref0, 1, 2));
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m0->state);
    EXPECT_EQ(2, m0->activePairChannelCount);
    EXPECT_EQ(2, w->activeChannelCount);
    EXPECT_EQ(1, calls.liveliness) << "the pair was already active";
    /* a pair not reported: active again silently */
    m0->state = PRES_PS_SERVICE_MATCH_STATE_INACTIVE;
    m0->activePairChannelCount = 0;
    m0->matchReported = 0;
    EXPECT_EQ(1, newData(ref0, 2, 3));
    EXPECT_EQ(1, calls.liveliness);
    EXPECT_EQ(std::vector<int32_t>({1, 2, 3}), take(rw));
}

/* A data-available listener that takes from the reader and reads a status
 * on the receive thread's worker re-enters the reader: the sample is
 * there, and the queue is empty after it. */
struct Reentry {
    ReaderSampleListenerTest *test;
    PRESPsServiceReaderRW *reader;
    std::vector<int32_t> taken;
    int statusOk = 0;
};
Reentry *g_reentry = nullptr;

TEST_F(ReaderSampleListenerTest, ListenerTakingReentersTheReader)
{
    PRESPsServiceReaderRW *rw = listenedReader(0x104);
    ASSERT_NE(nullptr, rw);
    ASSERT_NE(nullptr, makeWriter(1));
    RemoteWriterRO ref;
    ASSERT_NE(nullptr, makeMatch(rw, 0, &ref));
    Reentry reentry{this, rw, {}, 0};
    g_reentry = &reentry;
    listener.onDataAvailable = [](PRESPsReaderListener *, PRESPsReader *reader, REDAWorker *w) {
        ++g_calls->dataAvailable;
        g_reentry->taken = g_reentry->test->takeFrom(g_reentry->reader);
        PRESSampleLostStatus lost;
        g_reentry->statusOk = PRESPsReader_getSampleLostStatus(reader, &lost, 1, w) ? 1 : 0;
    };
    EXPECT_EQ(1, newData(ref, 1, 7));
    g_reentry = nullptr;
    EXPECT_EQ(1, calls.dataAvailable);
    EXPECT_EQ(std::vector<int32_t>({7}), reentry.taken);
    EXPECT_EQ(1, reentry.statusOk);
    EXPECT_TRUE(take(rw).empty());
}

/* While the queues and the listeners run, the receive thread's worker
 * holds the areas of the match and of its reader, and the listener can
 * re-enter the reader; once the call returns neither area is held and
 * nothing was logged. Rows: the match in its reader's area, as linking
 * makes it, and the match in an area of its own (entered first, so of a
 * lower level). */
struct AreasSeen {
    ReaderSampleListenerTest *test;
    PRESPsServiceReaderRW *reader;
    REDAExclusiveArea *areas[2];
    REDAWorker *worker;
    int bothHeld;
    std::vector<int32_t> taken;
};
AreasSeen *g_areas = nullptr;

TEST_F(ReaderSampleListenerTest, MatchAndReaderAreasHeldWhileListenersRunLeftAfter)
{
    REDAExclusiveArea *ownArea = REDADatabase_createExclusiveArea(
        database, PRES_PS_SERVICE_SUBSCRIBER_EA_LEVEL - 1, worker);
    ASSERT_NE(nullptr, ownArea);
    areasToDestroy.push_back(ownArea);
    const struct {
        const char *name;
        uint32_t readerOid;
        bool matchInOwnArea;
    } rows[] = {{"the match in its reader's area", 0x104, false},
                {"the match in an area of its own", 0x204, true}};
    listener.onDataAvailable = [](PRESPsReaderListener *, PRESPsReader *, REDAWorker *w) {
        ++g_calls->dataAvailable;
        AreasSeen &s = *g_areas;
        s.bothHeld = REDAExclusiveArea_getOwner(s.areas[0]) == w &&
                     REDAExclusiveArea_getOwner(s.areas[1]) == w;
        s.taken = s.test->takeFrom(s.reader);
    };
    int32_t value = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        PRESPsServiceReaderRW *rw = listenedReader(row.readerOid);
        ASSERT_NE(nullptr, rw);
        MIGRtpsGuid writer = kWriter;
        writer.objectId += row.readerOid << 16;
        ASSERT_NE(nullptr, makeWriter(1, writer));
        RemoteWriterRO ref;
        REDAExclusiveArea *const readerArea = subscriberEA;
        if (row.matchInOwnArea) subscriberEA = ownArea; /* the area newRecord gives */
        PRESPsServiceMatchingRW *m = makeMatch(rw, 0, &ref, true, writer);
        subscriberEA = readerArea;
        ASSERT_NE(nullptr, m);
        AreasSeen seen{this, rw, {row.matchInOwnArea ? ownArea : readerArea, readerArea},
                       worker, 0, {}};
        g_areas = &seen;
        const int before = calls.dataAvailable;
        LogCapture log;
        EXPECT_EQ(1, newData(ref, 1, ++value));
        g_areas = nullptr;
        EXPECT_EQ(before + 1, calls.dataAvailable);
        EXPECT_EQ(1, seen.bothHeld);
        EXPECT_EQ(std::vector<int32_t>({value}), seen.taken);
        EXPECT_EQ(nullptr, REDAExclusiveArea_getOwner(ownArea));
        EXPECT_EQ(nullptr, REDAExclusiveArea_getOwner(readerArea));
        EXPECT_TRUE(log.lines().empty()) << log.text();
    }
}

/* A queue that refuses a sample (its samples limit) counts one lost sample
 * for a best-effort reader and none for a reliable one; the call answers 0
 * so the reliable service asks again. */
TEST_F(ReaderSampleListenerTest, RefusedByQueueCountsLostOnlyForBestEffort)
{
    for (int reliable : {0, 1}) {
        SCOPED_TRACE(reliable);
        const uint32_t oid = reliable ? 0x304 : 0x204;
        PRESPsServiceReaderRW *rw = makeReader(group, oid);
        ASSERT_NE(nullptr, rw);
        rw->qos.history = {1, 0, 100}; /* keep all */
        rw->qos.resourceLimits.maxSamples = 1;
        setProperties(rw, {{"dds.data_reader.state.filter_redundant_samples", "0"}});
        ASSERT_EQ(PRES_RETCODE_OK,
                  PRESStatusCondition_initialize(&rw->reader.statusCondition, subscriberEA, worker));
        rw->queue = createQueue(rw, group);
        ASSERT_NE(nullptr, rw->queue);
        queues.pop_back();
        owned.push_back(rw);
        rw->reader.state = PRES_PS_ENTITY_STATE_ENABLED;
        rw->qos.reliable = reliable;
        if (writerWR.manager == nullptr) {
            ASSERT_NE(nullptr, makeWriter(1));
        }
        RemoteWriterRO ref;
        ASSERT_NE(nullptr, makeMatch(rw, 0, &ref));
        EXPECT_EQ(1, newData(ref, 1, 1));
        EXPECT_EQ(0, newData(ref, 2, 2));
        EXPECT_EQ(reliable ? 0 : 1, rw->statuses.sampleLost.totalCount);
        EXPECT_EQ(reliable ? 0 : 1, rw->statuses.sampleLost.totalCountChange)
            << "no listener: the change stays pending";
    }
}

/* Lost data adds the writer's count once to the reader's, reason 1 (the
 * writer reported them), however many queues the match feeds: the samples
 * are lost to the one reader; a count that did not fit (-1) counts as
 * 0x7fffffff and the status saturates there. A pair that is not matched
 * changes nothing. */
TEST_F(ReaderSampleListenerTest, LostDataOncePerMatchAndSaturating)
{
    PRESPsServiceReaderRW *rw = listenedReader(0x104);
    ASSERT_NE(nullptr, rw);
    PRESPsReaderTopicQueryQueue *tq = addTopicQuery(rw, 0x1C1);
    ASSERT_NE(nullptr, makeWriter(1));
    RemoteWriterRO ref;
    PRESPsServiceMatchingRW *m = makeMatch(rw, 0, &ref);
    ASSERT_NE(nullptr, m);
    linkQueue(m, tq->queue, remoteWriterQueue(tq->queue, kWriter), false);
    const COMMENDReaderSampleListener &l = service->commendListeners.readerSampleListener;
    const JIXNtpTime now = {300, 0};
    COMMENDBitmap bitmap;
    std::memset(&bitmap, 0, sizeof bitmap);
    bitmap.lead = {0, 1};
    l.onLostData(&l, &bitmap, -1, &now, 5, &ref, worker);
    EXPECT_EQ(1, calls.lost) << "one report for the match's two queues";
    EXPECT_EQ(5, calls.lastLost.totalCount);
    EXPECT_EQ(5, calls.lastLost.totalCountChange);
    EXPECT_EQ(PRES_LOST_BY_WRITER, calls.lastLost.lastReason);
    EXPECT_EQ(5, rw->statuses.sampleLost.totalCount);
    m->state |= PRES_PS_SERVICE_MATCH_STATE_UNMATCHED;
    l.onLostData(&l, &bitmap, -1, &now, 5, &ref, worker);
    EXPECT_EQ(1, calls.lost);
    m->state &= ~PRES_PS_SERVICE_MATCH_STATE_UNMATCHED;
    l.onLostData(&l, &bitmap, -1, &now, -1, &ref, worker);
    l.onLostData(&l, &bitmap, -1, &now, -1, &ref, worker);
    EXPECT_EQ(0x7fffffff, rw->statuses.sampleLost.totalCount);
    EXPECT_EQ(0x7fffffff, calls.lastLost.totalCountChange);
}

/* The free count is the smallest room of the match's queues, 0x7fffffff
 * without one, and 0 when the pair is not matched. */
TEST_F(ReaderSampleListenerTest, FreeCountIsTheMinimum)
{
    PRESPsServiceReaderRW *a = makeReader(group, 0x104);
    PRESPsServiceReaderRW *b = makeReader(group, 0x204);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    for (auto [rw, max] : {std::pair<PRESPsServiceReaderRW *, int32_t>{a, 3}, {b, 10}}) {
        rw->qos.history = {1, 0, 100};
        rw->qos.resourceLimits.maxSamples = max;
        rw->queue = createQueue(rw, group);
        ASSERT_NE(nullptr, rw->queue);
        queues.pop_back();
        owned.push_back(rw);
        rw->reader.state = PRES_PS_ENTITY_STATE_ENABLED;
    }
    ASSERT_NE(nullptr, makeWriter(1));
    RemoteWriterRO ref;
    PRESPsServiceMatchingRW *m = makeMatch(a, 0, &ref, false);
    ASSERT_NE(nullptr, m);
    const COMMENDReaderSampleListener &l = service->commendListeners.readerSampleListener;
    EXPECT_EQ(0x7fffffffu, l.onGetFreeCount(&l, &ref, worker));
    linkQueue(m, b->queue, remoteWriterQueue(b->queue, kWriter), false);
    linkQueue(m, a->queue, remoteWriterQueue(a->queue, kWriter), true);
    EXPECT_EQ(3u, l.onGetFreeCount(&l, &ref, worker));
    m->state |= PRES_PS_SERVICE_MATCH_STATE_UNMATCHED;
    EXPECT_EQ(0u, l.onGetFreeCount(&l, &ref, worker));
}

/* An exclusive-ownership reader of two writers: the strength each sample
 * is judged by is its writer's strength at the sample's number, the
 * previous strength up to and including the strength-change number and
 * the current one after it. A (3, then 7 after number 4) and B (5): B
 * takes the ownership from A's early samples, A's later ones take it
 * back, and the queue keeps only the owner's. */
TEST_F(ReaderSampleListenerTest, OwnershipStrengthFollowsTheStrengthChangeNumber)
{
    PRESPsServiceReaderRW *rw =
        enabledReader(0x104, 256, [](PRESPsServiceReaderRW *r) { r->qos.ownershipKind = 1; });
    ASSERT_NE(nullptr, rw);
    const MIGRtpsGuid writerB = {0x0B0B0B0B, 2, 2, 0x1002};
    PRESPsServiceRemoteWriterRW *a = makeWriter(1);
    ASSERT_NE(nullptr, a);
    a->previousStrength = 3;
    a->strength = 7;
    a->strengthChangeSn[0] = REDASequenceNumber_fromInt64(4);
    RemoteWriterRO refA, refB;
    ASSERT_NE(nullptr, makeMatch(rw, 0, &refA));
    PRESPsServiceRemoteWriterRW *b = makeWriter(1, writerB);
    ASSERT_NE(nullptr, b);
    b->previousStrength = b->strength = 5;
    ASSERT_NE(nullptr, makeMatch(rw, 0, &refB, true, writerB));
    struct Step {
        const RemoteWriterRO *ref;
        int64_t sn;
        int32_t value;
        int32_t ownerStrength; /* after the sample */
        bool ownerIsA;
    } steps[] = {
        {&refA, 1, 11, 3, true},  /* A at its previous strength */
        {&refB, 1, 21, 5, false}, /* B is stronger */
        {&refA, 4, 14, 5, false}, /* the change's own number: still 3, dropped */
        {&refA, 5, 15, 7, true},  /* after it: 7, A owns again */
        {&refB, 2, 22, 7, true},  /* B weaker now, dropped */
    };
    for (const Step &st : steps) {
        SCOPED_TRACE(st.value);
        newData(*st.ref, st.sn, st.value);
        int32_t strength = 0;
        const MIGRtpsGuid *owner = PRESPsReaderQueue_getOwner(keyless(rw->queue), &strength);
        ASSERT_NE(nullptr, owner);
        EXPECT_EQ(st.ownerStrength, strength);
        EXPECT_EQ(0, MIGRtpsGuid_compare(owner, st.ownerIsA ? &kWriter : &writerB));
    }
    EXPECT_EQ(std::vector<int32_t>({11, 21, 15}), take(rw));
}

/* A stand-in for the participant's payload decoder: it inverts every
 * octet back and remembers the crypto handles it was given. */
struct InvertingSuite {
    PRESReaderQueueSecurityOperations ops{};
    int calls = 0;
    void *readerHandle = nullptr;
    void *writerHandle = nullptr;
    bool undecodable = false; /* refuses every payload while set */
    static int transform(void *participant, REDABuffer *out, int32_t capacity, const char *in,
                         int32_t length, void *reader, void *writer)
    {
        auto *me = static_cast<InvertingSuite *>(participant);
        ++me->calls;
        me->readerHandle = reader;
        me->writerHandle = writer;
        if (me->undecodable || length > capacity) return 0;
        for (int32_t i = 0; i < length; ++i) out->pointer[i] = static_cast<char>(~in[i]);
        out->length = length;
        return 1;
    }
};
InvertingSuite *g_suite = nullptr;
int g_readerCryptoHandle = 0;

/* A reader whose payloads are protected, under the decoding stand-in. A
 * match whose key material has not arrived drops the DATA with the fixed
 * line before the decoder is asked; once ready the queue decodes with the
 * reader's and the match's handles and stores the clear sample. The
 * secure volatile reader is never given a handle: its payload is stored
 * as it came. */
TEST_F(ReaderSampleListenerTest, CryptoNotReadyUnderADecodingSuite)
{
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> remoteStatus{0xFFFF, 0xB};
    InvertingSuite suite;
    suite.ops.transformIncomingSerializedData = InvertingSuite::transform;
    suite.ops.participant = &suite;
    g_suite = &suite;
    auto protect = [](PRESPsServiceReaderRW *r) {
        r->endpointSecurityMask = PRES_PS_READER_SECURITY_PAYLOAD_PROTECTED;
        r->securityOperations = &g_suite->ops;
        r->cryptoHandle = &g_readerCryptoHandle;
    };
    PRESPsServiceReaderRW *rw = enabledReader(0x104, 256, protect);
    ASSERT_NE(nullptr, rw);
    ASSERT_NE(nullptr, makeWriter(1));
    RemoteWriterRO ref;
    PRESPsServiceMatchingRW *m = makeMatch(rw, 0, &ref);
    ASSERT_NE(nullptr, m);
    int writerCryptoHandle = 0;
    m->remoteCryptoHandle = &writerCryptoHandle;
    auto protectedData = [&](const RemoteWriterRO &to, int64_t sn, int32_t a, bool invert) {
        std::vector<char> data = psrq::payload(true, a, a);
        if (invert) {
            for (char &c : data) c = static_cast<char>(~c);
        }
        MIGGeneratorSample sample = psrq::received(true, sn, data);
        const JIXNtpTime now = {200, static_cast<uint32_t>(sn)};
        return service->commendListeners.readerSampleListener.onNewData(
            &service->commendListeners.readerSampleListener, nullptr, nullptr, &sample, -1, &now,
            &to, worker);
    };
    {
        LogCapture log;
        EXPECT_EQ(0, protectedData(ref, 1, 5, true));
        EXPECT_TRUE(log.contains("key material not yet received. Dropping data...")) << log.text();
    }
    EXPECT_EQ(0, suite.calls);
    EXPECT_TRUE(take(rw).empty());
    m->cryptoReady = 1;
    EXPECT_EQ(1, protectedData(ref, 2, 6, true));
    EXPECT_EQ(1, suite.calls);
    EXPECT_EQ(&g_readerCryptoHandle, suite.readerHandle);
    EXPECT_EQ(&writerCryptoHandle, suite.writerHandle);
    EXPECT_EQ(std::vector<int32_t>({6}), take(rw));

    PRESPsServiceReaderRW *secure = enabledReader(PRES_PS_SERVICE_SECURE_VOLATILE_READER_OID, 256,
                                                  protect);
    ASSERT_NE(nullptr, secure);
    RemoteWriterRO secureRef;
    PRESPsServiceMatchingRW *sm = makeMatch(secure, 0, &secureRef);
    ASSERT_NE(nullptr, sm);
    sm->remoteCryptoHandle = &writerCryptoHandle;
    sm->cryptoReady = 1;
    EXPECT_EQ(1, protectedData(secureRef, 1, 8, false));
    EXPECT_EQ(1, suite.calls) << "no handle, nothing decoded";
    EXPECT_EQ(std::vector<int32_t>({8}), take(secure));
    g_suite = nullptr;
}

/* A reliable reader's protected DATA: held back (refused, to be asked for
 * again) while the match waits for the writer's key material; once it is
 * in, a payload that does not decode never will, so it is dropped (the
 * DATA handled, nothing stored) and the writer's next sample delivered. */
TEST_F(ReaderSampleListenerTest, AnUndecodablePayloadIsDroppedOnceTheKeyIsIn)
{
    InvertingSuite suite;
    suite.ops.transformIncomingSerializedData = InvertingSuite::transform;
    suite.ops.participant = &suite;
    g_suite = &suite;
    PRESPsServiceReaderRW *rw = enabledReader(0x104, 256, [](PRESPsServiceReaderRW *r) {
        r->endpointSecurityMask = PRES_PS_READER_SECURITY_PAYLOAD_PROTECTED;
        r->securityOperations = &g_suite->ops;
        r->cryptoHandle = &g_readerCryptoHandle;
        r->qos.reliable = 1;
    });
    ASSERT_NE(nullptr, rw);
    ASSERT_NE(nullptr, makeWriter(1));
    RemoteWriterRO ref;
    PRESPsServiceMatchingRW *m = makeMatch(rw, 0, &ref);
    ASSERT_NE(nullptr, m);
    int writerCryptoHandle = 0;
    m->remoteCryptoHandle = &writerCryptoHandle;
    auto protectedData = [&](int64_t sn, int32_t a) {
        std::vector<char> data = psrq::payload(true, a, a);
        for (char &c : data) c = static_cast<char>(~c);
        MIGGeneratorSample sample = psrq::received(true, sn, data);
        const JIXNtpTime now = {200, static_cast<uint32_t>(sn)};
        COMMENDBitmap window;
        std::memset(&window, 0, sizeof window);
        window.lead = REDASequenceNumber_fromInt64(sn);
        const REDASequenceNumber missing = REDASequenceNumber_fromInt64(sn + 1);
        return service->commendListeners.readerSampleListener.onNewData(
            &service->commendListeners.readerSampleListener, &window, &missing, &sample, -1, &now,
            &ref, worker);
    };
    EXPECT_EQ(0, protectedData(1, 5)) << "no key material yet: asked for again";
    EXPECT_EQ(0, suite.calls);
    m->cryptoReady = 1;
    suite.undecodable = true;
    {
        LogCapture log;
        EXPECT_EQ(1, protectedData(1, 5)) << "refused, so asked for again: " << log.text();
        EXPECT_TRUE(log.contains("transform_incoming_serialized_data")) << log.text();
    }
    EXPECT_EQ(1, suite.calls);
    EXPECT_TRUE(take(rw).empty());
    suite.undecodable = false;
    EXPECT_EQ(1, protectedData(2, 6));
    EXPECT_EQ(std::vector<int32_t>({6}), take(rw));
    g_suite = nullptr;
}

/* A subscriber listening for data on readers takes the notice: the
 * reader's listener is not called, the reader stays pending and the
 * subscriber does not. Without any listener both stay pending. */
TEST_F(ReaderSampleListenerTest, DataOnReadersFirst)
{
    PRESPsServiceReaderRW *rw = listenedReader(0x104);
    ASSERT_NE(nullptr, rw);
    ASSERT_NE(nullptr, makeWriter(1));
    RemoteWriterRO ref;
    ASSERT_NE(nullptr, makeMatch(rw, 0, &ref));
    PRESPsReaderGroupListener g = {};
    g.onDataOnReaders = onDataOnReaders;
    rw->groupListener = &g;
    rw->groupListenerMask = PRES_STATUS_DATA_ON_READERS;
    EXPECT_EQ(1, newData(ref, 1, 1));
    EXPECT_EQ(1, calls.dataOnReaders);
    EXPECT_EQ(0, calls.dataAvailable);
    EXPECT_EQ(1, rw->reader.dataAvailablePending);
    EXPECT_EQ(0, rw->reader.group->dataOnReadersPending);
    rw->groupListener = nullptr;
    rw->groupListenerMask = 0;
    rw->listener = nullptr;
    rw->listenerMask = 0;
    EXPECT_EQ(1, newData(ref, 2, 2));
    EXPECT_EQ(1, calls.dataOnReaders);
    EXPECT_EQ(1, rw->reader.dataAvailablePending);
    EXPECT_EQ(1, rw->reader.group->dataOnReadersPending);
    EXPECT_EQ(std::vector<int32_t>({1, 2}), take(rw));
}

/* The triggers after a delivery: when a listener took the notice (the
 * reader's, or the subscriber's for data on readers) the reader's
 * data-available and the subscriber's data-on-readers conditions are only
 * pulsed, nothing left set for a later wait; when none was called both
 * are left set. */
TEST_F(ReaderSampleListenerTest, DataAvailableIsPulsedWhenTakenElseSet)
{
    PRESPsReaderGroupListener g = {};
    g.onDataOnReaders = onDataOnReaders;
    struct Case {
        const char *name;
        bool readerListens;
        bool subscriberListens;
        PRESStatusMask readerLeft;
        PRESStatusMask subscriberLeft;
    } cases[] = {
        {"the reader's listener", true, false, 0, 0},
        {"the subscriber's listener", true, true, 0, 0}, /* the reader stays pending */
        {"no listener", false, false, PRES_STATUS_DATA_AVAILABLE, PRES_STATUS_DATA_ON_READERS},
    };
    ASSERT_NE(nullptr, makeWriter(1));
    uint32_t oid = 0x104;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsServiceReaderRW *rw = listenedReader(oid);
        oid += 0x100;
        ASSERT_NE(nullptr, rw);
        RemoteWriterRO ref;
        ASSERT_NE(nullptr, makeMatch(rw, 0, &ref));
        if (!c.readerListens) rw->listenerMask = 0;
        rw->groupListener = c.subscriberListens ? &g : nullptr;
        rw->groupListenerMask = c.subscriberListens ? PRES_STATUS_DATA_ON_READERS : 0;
        PRESStatusCondition_reset_trigger(&rw->reader.statusCondition, ~0u, worker);
        PRESStatusCondition_reset_trigger(&rw->reader.group->statusCondition, ~0u, worker);
        EXPECT_EQ(1, newData(ref, 1, 1));
        EXPECT_EQ(c.readerLeft,
                  rw->reader.statusCondition.changedStatuses & PRES_STATUS_DATA_AVAILABLE);
        EXPECT_EQ(c.subscriberLeft,
                  rw->reader.group->statusCondition.changedStatuses & PRES_STATUS_DATA_ON_READERS);
        EXPECT_EQ(std::vector<int32_t>({1}), take(rw));
        rw->reader.dataAvailablePending = 0;
        rw->reader.group->dataOnReadersPending = 0;
    }
}

/* A delivery raises the reader's read and query conditions whose states
 * the samples now meet, and taking the samples clears both again. */
TEST_F(ReaderSampleListenerTest, NewDataRaisesReadAndQueryConditions)
{
    PRESPsServiceReaderRW *rw = enabledReader(0x104);
    ASSERT_NE(nullptr, rw);
    ASSERT_NE(nullptr, makeWriter(1));
    RemoteWriterRO ref;
    ASSERT_NE(nullptr, makeMatch(rw, 0, &ref));
    PRESReadCondition *read = PRESPsReader_createReadCondition(
        &rw->reader, PRES_SAMPLE_STATE_NOT_READ, -1, -1, -1, worker);
    PRESQueryCondition *query = PRESPsReader_createQueryCondition(
        &rw->reader, PRES_SAMPLE_STATE_NOT_READ, -1, -1, -1, "x", psread::parametersOf({""}), 1,
        "PRESSpecialTestFilter", worker);
    ASSERT_TRUE(read != nullptr && query != nullptr);
    EXPECT_EQ(0, PRESCondition_get_trigger_value(&read->base, worker));
    EXPECT_EQ(0, PRESCondition_get_trigger_value(&query->read.base, worker));
    EXPECT_EQ(1, newData(ref, 1, 1));
    EXPECT_EQ(1, PRESCondition_get_trigger_value(&read->base, worker)) << "read condition";
    EXPECT_EQ(1, PRESCondition_get_trigger_value(&query->read.base, worker)) << "query condition";
    EXPECT_EQ(std::vector<int32_t>({1}), take(rw));
    EXPECT_EQ(0, PRESCondition_get_trigger_value(&read->base, worker));
    EXPECT_EQ(0, PRESCondition_get_trigger_value(&query->read.base, worker));
    int32_t reason = 0;
    EXPECT_EQ(1, PRESPsReader_destroyAllConditions(&rw->reader, &reason, worker));
}

/* New data offers its notice to the first level whose mask asks, whichever
 * of the three masks that is and whichever of the two bits it has, with a
 * listener ready at every level: only that level hears it, and the
 * pending flags and conditions follow who took it. A mask with neither
 * bit counts as none; with none asking nobody hears it, both stay pending
 * and both conditions stay set. */
TEST_F(ReaderSampleListenerTest, NewDataHeardByTheLevelWhoseMaskAsks)
{
    enum Heard { NOBODY = -1, READER_DA, SUBSCRIBER_DA, PARTICIPANT_DA, SUBSCRIBER_DOR,
                 PARTICIPANT_DOR, HEARD_KINDS };
    static int heard[HEARD_KINDS];
    std::fill(std::begin(heard), std::end(heard), 0);
    PRESPsReaderListener readerLevel = {};
    readerLevel.onDataAvailable = [](PRESPsReaderListener *, PRESPsReader *, REDAWorker *) {
        ++heard[READER_DA];
    };
    PRESPsReaderGroupListener subscriberLevel = {};
    subscriberLevel.readerListener.onDataAvailable = [](PRESPsReaderListener *, PRESPsReader *,
                                                        REDAWorker *) { ++heard[SUBSCRIBER_DA]; };
    subscriberLevel.onDataOnReaders = [](PRESPsReaderGroupListener *, PRESPsReaderGroup *,
                                         REDAWorker *) { ++heard[SUBSCRIBER_DOR]; };
    PRESPsReaderGroupListener &participantLevel = service->serviceListener.readerSection;
    participantLevel.readerListener.onDataAvailable =
        [](PRESPsReaderListener *, PRESPsReader *, REDAWorker *) { ++heard[PARTICIPANT_DA]; };
    participantLevel.onDataOnReaders = [](PRESPsReaderGroupListener *, PRESPsReaderGroup *,
                                          REDAWorker *) { ++heard[PARTICIPANT_DOR]; };
    const PRESStatusMask DA = PRES_STATUS_DATA_AVAILABLE;
    const PRESStatusMask DOR = PRES_STATUS_DATA_ON_READERS;
    struct Case {
        const char *name;
        PRESStatusMask readerMask, subscriberMask, participantMask;
        int heardAt;
        int readerPending, subscriberPending;
    } cases[] = {
        {"reader, data available", DA, 0, 0, READER_DA, 0, 0},
        {"subscriber, data available", 0, DA, 0, SUBSCRIBER_DA, 0, 0},
        {"participant, data available", 0, 0, DA, PARTICIPANT_DA, 0, 0},
        {"subscriber, data on readers", 0, DOR, 0, SUBSCRIBER_DOR, 1, 0},
        {"participant, data on readers", 0, 0, DOR, PARTICIPANT_DOR, 1, 0},
        {"participant's data on readers before the reader", DA, 0, DOR, PARTICIPANT_DOR, 1, 0},
        {"other statuses only", PRES_STATUS_SAMPLE_LOST, PRES_STATUS_SAMPLE_LOST,
         PRES_STATUS_SAMPLE_LOST, NOBODY, 1, 1},
        {"no mask", 0, 0, 0, NOBODY, 1, 1},
    };
    ASSERT_NE(nullptr, makeWriter(1));
    uint32_t oid = 0x104;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsServiceReaderRW *rw = enabledReader(oid);
        oid += 0x100;
        ASSERT_NE(nullptr, rw);
        RemoteWriterRO ref;
        ASSERT_NE(nullptr, makeMatch(rw, 0, &ref));
        rw->listener = &readerLevel;
        rw->listenerMask = c.readerMask;
        rw->groupListener = &subscriberLevel;
        rw->groupListenerMask = c.subscriberMask;
        service->serviceListenerMask = c.participantMask;
        PRESStatusCondition_reset_trigger(&rw->reader.statusCondition, ~0u, worker);
        PRESStatusCondition_reset_trigger(&rw->reader.group->statusCondition, ~0u, worker);
        rw->reader.dataAvailablePending = 0;
        rw->reader.group->dataOnReadersPending = 0;
        int before[HEARD_KINDS];
        std::copy(std::begin(heard), std::end(heard), before);
        EXPECT_EQ(1, newData(ref, 1, 1));
        for (int i = 0; i < HEARD_KINDS; ++i) {
            EXPECT_EQ(i == c.heardAt ? 1 : 0, heard[i] - before[i]) << "listener " << i;
        }
        EXPECT_EQ(c.readerPending, rw->reader.dataAvailablePending);
        EXPECT_EQ(c.subscriberPending, rw->reader.group->dataOnReadersPending);
        const bool taken = c.heardAt != NOBODY;
        EXPECT_EQ(taken ? 0u : DA, rw->reader.statusCondition.changedStatuses & DA);
        EXPECT_EQ(taken ? 0u : DOR, rw->reader.group->statusCondition.changedStatuses & DOR);
        EXPECT_EQ(taken ? 0 : 1, PRESCondition_get_trigger_value(
                                     &rw->reader.statusCondition.base, worker));
        EXPECT_EQ(std::vector<int32_t>({1}), take(rw));
        rw->listener = nullptr;
        rw->groupListener = nullptr;
        rw->listenerMask = rw->groupListenerMask = 0;
    }
    service->serviceListenerMask = 0;
    participantLevel.readerListener.onDataAvailable = nullptr;
    participantLevel.onDataOnReaders = nullptr;
}

/* A commit that moves the commit position past the historical-data end of
 * the reader's last awaited channel gives its semaphore once. */
TEST_F(ReaderSampleListenerTest, HistoricalDataSemaphoreGivenOnce)
{
    PRESPsServiceReaderRW *rw = nullptr;
    RemoteWriterRO ref;
    ASSERT_NO_FATAL_FAILURE(awaitedMatchWithThreeSamples(&rw, nullptr, &ref));
    const HistoricalCommits c = commitPastTheHistoricalEnd(rw, ref);
    EXPECT_EQ(std::vector<int32_t>({1, 0, 0}), c.pending);
    EXPECT_EQ(1, c.given);
    EXPECT_EQ(std::vector<int32_t>({1, 2, 3}), take(rw));
}

/* A commit that reactivates an inactive channel still awaiting its
 * historical data counts it awaited again (its inactivation had stopped
 * the wait for it), so the commit past its historical end gives the
 * semaphore, and the count comes back to 0, not below. */
TEST_F(ReaderSampleListenerTest, CommitReactivatingAnAwaitedChannelAwaitsItAgain)
{
    PRESPsServiceReaderRW *rw = nullptr;
    PRESPsServiceMatchingRW *m = nullptr;
    RemoteWriterRO ref;
    ASSERT_NO_FATAL_FAILURE(awaitedMatchWithThreeSamples(&rw, &m, &ref));
    /* as the liveliness check leaves a channel that went inactive */
    m->state = PRES_PS_SERVICE_MATCH_STATE_INACTIVE;
    m->activePairChannelCount = 0;
    rw->pendingHistoricalDataCount = 0;
    const HistoricalCommits c = commitPastTheHistoricalEnd(rw, ref);
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m->state);
    EXPECT_EQ(std::vector<int32_t>({1, 0, 0}), c.pending);
    EXPECT_EQ(1, c.given);
    EXPECT_EQ(std::vector<int32_t>({1, 2, 3}), take(rw));
}

/* How an inactive channel still awaiting its historical data comes back,
 * and whether its match also feeds a topic query's queue. */
struct Reactivation {
    const char *name;
    enum By { NEW_DATA, COMMIT, VIRTUAL_HEARTBEAT } by;
    bool topicQuery;
};

class ReaderReactivationTest : public ReaderSampleListenerTest,
                               public ::testing::WithParamInterface<Reactivation> {};

/* A channel that turns active again while awaited counts once in the
 * reader's pending count, however many queues its match feeds and
 * whichever callback brought it back (new data, a commit, a virtual
 * heartbeat); the commit past its historical end then takes the count
 * back to 0 and gives the semaphore once. */
TEST_P(ReaderReactivationTest, AnAwaitedChannelComingBackCountsOnce)
{
    const Reactivation &c = GetParam();
    PRESPsServiceReaderRW *rw = nullptr;
    PRESPsServiceMatchingRW *m = nullptr;
    RemoteWriterRO ref;
    ASSERT_NO_FATAL_FAILURE(awaitedMatchWithThreeSamples(&rw, &m, &ref));
    if (c.topicQuery) {
        PRESPsReaderTopicQueryQueue *tq = addTopicQuery(rw, 0x1C1);
        ASSERT_NE(nullptr, tq);
        linkQueue(m, tq->queue, remoteWriterQueue(tq->queue, rsl::kWriter), false);
    }
    /* as the liveliness check leaves a channel that went inactive */
    m->state = PRES_PS_SERVICE_MATCH_STATE_INACTIVE;
    m->activePairChannelCount = 0;
    rw->pendingHistoricalDataCount = 0;
    const JIXNtpTime now = {300, 0};
    if (c.by == Reactivation::NEW_DATA) {
        EXPECT_EQ(1, newData(ref, 4, 4));
    } else if (c.by == Reactivation::VIRTUAL_HEARTBEAT) {
        virtualHeartbeat(ref, now);
    }
    if (c.by != Reactivation::COMMIT) {
        EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m->state);
        EXPECT_EQ(1, rw->pendingHistoricalDataCount) << "awaited again, once";
    }
    const HistoricalCommits commits = commitPastTheHistoricalEnd(rw, ref);
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m->state);
    EXPECT_EQ(std::vector<int32_t>({1, 0, 0}), commits.pending);
    EXPECT_EQ(1, commits.given);
}

INSTANTIATE_TEST_SUITE_P(
    Callbacks, ReaderReactivationTest,
    ::testing::Values(Reactivation{"NewDataTwoQueues", Reactivation::NEW_DATA, true},
                      Reactivation{"CommitTwoQueues", Reactivation::COMMIT, true},
                      Reactivation{"VirtualHeartbeat", Reactivation::VIRTUAL_HEARTBEAT, false}),
    [](const ::testing::TestParamInfo<Reactivation> &i) { return std::string(i.param.name); });

/* A virtual heartbeat leaves the historical-data bookkeeping alone: with
 * the queue's commit position moved past the writer's historical end
 * behind the listener's back, the heartbeat's writer information lowers
 * nothing; the next commit through the listener does, once. */
TEST_F(ReaderSampleListenerTest, VirtualHeartbeatSkipsTheHistoricalBookkeeping)
{
    PRESPsServiceReaderRW *rw = nullptr;
    PRESPsServiceMatchingRW *m = nullptr;
    RemoteWriterRO ref;
    ASSERT_NO_FATAL_FAILURE(awaitedMatchWithThreeSamples(&rw, &m, &ref));
    ASSERT_EQ(1, rw->pendingHistoricalDataCount);
    const JIXNtpTime now = {300, 0};
    {
        const REDASequenceNumber lead = REDASequenceNumber_fromInt64(4);
        int32_t lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
        PRESReadConditionStateMask readState = 0;
        PRESReaderQueueQueryConditionState queryState;
        std::memset(&queryState, 0, sizeof queryState);
        PRESPsReaderQueue_commitData(keyless(rw->queue), &lost, &lostReason, &rejected,
                                     &rejectedReason, m->keylessMainQueue, &lead, -1, &now, &now,
                                     &readState, &queryState);
    }
    const COMMENDReaderSampleListener &l = service->commendListeners.readerSampleListener;
    virtualHeartbeat(ref, now);
    EXPECT_EQ(1, rw->pendingHistoricalDataCount);
    COMMENDBitmap window;
    std::memset(&window, 0, sizeof window);
    window.lead = REDASequenceNumber_fromInt64(4);
    l.onCommitData(&l, &window, -1, &now, &ref, worker);
    EXPECT_EQ(0, rw->pendingHistoricalDataCount);
    EXPECT_EQ(std::vector<int32_t>({1, 2, 3}), take(rw));
}

/* A rejection reported with a key length above 16: the status keeps the
 * length but copies 16 octets only, and its kind stays the reader's (1, no
 * MD5 key hashes). A lost count on the same info follows it. */
TEST_F(ReaderSampleListenerTest, RejectedInstanceCopiesAtMost16Octets)
{
    PRESPsServiceReaderRW *rw = listenedReader(0x104);
    ASSERT_NE(nullptr, rw);
    PRESReaderQueueComittalInfo *info = PRESPsReaderQueue_getCommittalInfo(keyless(rw->queue));
    REDAInlineList *list = PRESPsReaderQueue_getCommittalInfoList(keyless(rw->queue));
    PRESReaderQueueComittalInfo_initialize(info);
    info->rejectedCount = 3;
    info->lastRejectedReason = PRES_REJECTED_BY_SAMPLES_LIMIT;
    for (int i = 0; i < 16; ++i) info->rejectedKeyHash[i] = static_cast<uint8_t>(i + 1);
    info->rejectedKeyHashLength = 40;
    info->lostCount = 2;
    info->lastLostReason = 6;
    REDAInlineList_addNodeToBackEA(list, &info->node);
    const JIXNtpTime now = {1, 0};
    EXPECT_EQ(1, PRESPsService_readerNotifyOfReaderQueueChanges(service, list, 0, nullptr, &now,
                                                                &now, 1, 0, worker));
    EXPECT_EQ(0, REDAInlineList_getSize(list));
    const PRESSampleRejectedStatus &r = rw->statuses.sampleRejected;
    EXPECT_EQ(3, r.totalCount);
    EXPECT_EQ(3, r.totalCountChange) << "no listener for it: still pending";
    EXPECT_EQ(PRES_REJECTED_BY_SAMPLES_LIMIT, r.lastReason);
    EXPECT_EQ(40, r.lastInstanceHandle.length);
    EXPECT_EQ(1, r.lastInstanceHandle.isValid);
    EXPECT_EQ(16, r.lastInstanceHandle.keyHash[15]);
    EXPECT_EQ(PRES_STATUS_SAMPLE_REJECTED,
              rw->reader.statusCondition.changedStatuses & PRES_STATUS_SAMPLE_REJECTED);
    EXPECT_EQ(1, calls.lost);
    EXPECT_EQ(2, calls.lastLost.totalCountChange);
    EXPECT_EQ(6, calls.lastLost.lastReason);
    EXPECT_EQ(0, rw->statuses.sampleLost.totalCountChange) << "taken by the listener";
    EXPECT_EQ(0, calls.dataAvailable) << "nothing became available";
}

/* Rejections are reported only when the caller asks (the count left on
 * the info otherwise), lost samples always; the rejected instance is of
 * kind 2 only when the reader's attributes are known and say MD5 key
 * hashes. */
TEST_F(ReaderSampleListenerTest, RejectionsFollowTheReportFlagLostAlways)
{
    PRESPsServiceReaderRW *rw = listenedReader(0x104);
    ASSERT_NE(nullptr, rw);
    PRESReaderQueueComittalInfo *info = PRESPsReaderQueue_getCommittalInfo(keyless(rw->queue));
    REDAInlineList *list = PRESPsReaderQueue_getCommittalInfoList(keyless(rw->queue));
    struct Case {
        int report;
        uint32_t attributes;
        int32_t rejectedAdded; /* to the status */
        int32_t rejectedLeft;  /* on the info */
        int32_t kind;          /* the rejected instance's, when reported */
    } cases[] = {
        {0, 0x10, 0, 4, 0},
        {1, 0, 4, 0, 1},
        {1, 0x10, 4, 0, 2},
        {1, 0x80000010u, 4, 0, 1}, /* attributes not available */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.report << " " << std::hex << c.attributes);
        rw->qos.securityAttributeMask = c.attributes;
        PRESReaderQueueComittalInfo_initialize(info);
        info->rejectedCount = 4;
        info->lastRejectedReason = PRES_REJECTED_BY_SAMPLES_LIMIT;
        info->rejectedKeyHashLength = 16;
        info->lostCount = 1;
        info->lastLostReason = 6;
        REDAInlineList_addNodeToBackEA(list, &info->node);
        const int32_t rejectedBefore = rw->statuses.sampleRejected.totalCount;
        const int lostCallsBefore = calls.lost;
        rw->statuses.sampleRejected.lastInstanceHandle.isValid = 0;
        const JIXNtpTime now = {1, 0};
        EXPECT_EQ(1, PRESPsService_readerNotifyOfReaderQueueChanges(service, list, 0, nullptr, &now,
                                                                    &now, c.report, 1, worker));
        EXPECT_EQ(0, REDAInlineList_getSize(list));
        EXPECT_EQ(c.rejectedAdded, rw->statuses.sampleRejected.totalCount - rejectedBefore);
        EXPECT_EQ(c.rejectedLeft, info->rejectedCount);
        EXPECT_EQ(c.kind, rw->statuses.sampleRejected.lastInstanceHandle.isValid);
        EXPECT_EQ(lostCallsBefore + 1, calls.lost) << "lost reported whatever the flag";
        EXPECT_EQ(0, info->lostCount);
    }
}

/* A list shared by both kinds of queue (a subscriber's virtual writer
 * list under group scope) holds a keyless and a keyed reader's infos:
 * each is handled as the kind of queue it is part of, whatever the list's
 * owner, so each reader gets its own lost count and data available. */
TEST_F(ReaderSampleListenerTest, AListHoldingInfosOfBothKindsReachesEachReader)
{
    PRESPsServiceReaderRW *keylessReader = listenedReader(0x104);
    PRESPsServiceReaderRW *keyedReader = listenedReader(0x207);
    ASSERT_TRUE(keylessReader != nullptr && keyedReader != nullptr);
    PRESReaderQueueComittalInfo *infos[2] = {
        PRESPsReaderQueue_getCommittalInfo(keyless(keylessReader->queue)),
        PRESCstReaderCollator_getCommittalInfo(keyed(keyedReader->queue))};
    EXPECT_EQ(PRES_READER_QUEUE_KIND_KEYLESS, infos[0]->queueKind);
    EXPECT_EQ(PRES_READER_QUEUE_KIND_KEYED, infos[1]->queueKind);
    for (int owner = 0; owner < 2; ++owner) {
        SCOPED_TRACE(owner ? "the keyed queue's list" : "the keyless queue's list");
        REDAInlineList *list =
            owner ? &keyed(keyedReader->queue)->committalInfoList
                  : PRESPsReaderQueue_getCommittalInfoList(keyless(keylessReader->queue));
        calls = Calls{};
        for (int i = 0; i < 2; ++i) {
            PRESReaderQueueComittalInfo_initialize(infos[i]);
            infos[i]->lostCount = i + 1;
            infos[i]->lastLostReason = 6;
            infos[i]->dataAvailable = 1;
            REDAInlineList_addNodeToBackEA(list, &infos[i]->node);
        }
        EXPECT_EQ(PRES_READER_QUEUE_KIND_KEYED, infos[1]->queueKind) << "initialize keeps the kind";
        const int32_t lostBefore[2] = {keylessReader->statuses.sampleLost.totalCount,
                                       keyedReader->statuses.sampleLost.totalCount};
        const JIXNtpTime now = {1, 0};
        EXPECT_EQ(1, PRESPsService_readerNotifyOfReaderQueueChanges(service, list, owner, nullptr,
                                                                    &now, &now, 1, 0, worker));
        EXPECT_EQ(0, REDAInlineList_getSize(list));
        EXPECT_EQ(2, calls.dataAvailable);
        EXPECT_EQ(2, calls.lost);
        EXPECT_EQ(1, keylessReader->statuses.sampleLost.totalCount - lostBefore[0]);
        EXPECT_EQ(2, keyedReader->statuses.sampleLost.totalCount - lostBefore[1]);
    }
}

/* The notify-readers event's body: a pending reader with a listener is
 * told and cleared; one whose mask has the bit without a listener stays
 * pending; both have their data-available trigger reset. A reader without
 * pending data is left alone, and a subscriber gone is logged and passed. */
TEST_F(ReaderSampleListenerTest, NotifyPsReadersDeliversPending)
{
    PRESPsServiceReaderRW *told = listenedReader(0x104);
    PRESPsServiceReaderRW *masked = enabledReader(0x204);
    PRESPsServiceReaderRW *quiet = listenedReader(0x304);
    ASSERT_NE(nullptr, told);
    ASSERT_NE(nullptr, masked);
    ASSERT_NE(nullptr, quiet);
    masked->listenerMask = PRES_STATUS_DATA_AVAILABLE;
    for (PRESPsServiceReaderRW *r : {told, masked, quiet}) {
        PRESStatusCondition_trigger(&r->reader.statusCondition, PRES_STATUS_DATA_AVAILABLE, 0,
                                    worker);
    }
    told->reader.dataAvailablePending = 1;
    masked->reader.dataAvailablePending = 1;
    group->group.dataOnReadersPending = 1;
    EXPECT_EQ(1, PRESPsService_notifyPsReaders(service, &group->group.selfWR, worker));
    EXPECT_EQ(1, calls.dataAvailable);
    EXPECT_EQ(0, told->reader.dataAvailablePending);
    EXPECT_EQ(1, masked->reader.dataAvailablePending);
    EXPECT_EQ(0, group->group.dataOnReadersPending);
    EXPECT_EQ(0u, told->reader.statusCondition.changedStatuses & PRES_STATUS_DATA_AVAILABLE);
    EXPECT_EQ(0u, masked->reader.statusCondition.changedStatuses & PRES_STATUS_DATA_AVAILABLE);
    EXPECT_EQ(PRES_STATUS_DATA_AVAILABLE,
              quiet->reader.statusCondition.changedStatuses & PRES_STATUS_DATA_AVAILABLE);
    REDAWeakReference gone = group->group.selfWR;
    gone.epoch += 1000;
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> local{0xFFFF, 0x7};
    LogCapture log;
    EXPECT_EQ(1, PRESPsService_notifyPsReaders(service, &gone, worker));
    EXPECT_TRUE(log.contains("!goto WR pres psReaderGroup")) << log.text();
}

/* Which level hears a pending notice: the first whose mask has data
 * available decides, even with no listener there (the notice then stays
 * pending); the participant's level is not asked for builtin-topic
 * readers. The data-available trigger is reset whoever heard it. */
TEST_F(ReaderSampleListenerTest, NotifyPsReadersFirstAskingLevelDecides)
{
    enum Level { READER = 1, SUBSCRIBER = 2, PARTICIPANT = 4 };
    static int heard[3];
    heard[0] = heard[1] = heard[2] = 0;
    PRESPsReaderListener readerLevel = {};
    readerLevel.onDataAvailable = [](PRESPsReaderListener *, PRESPsReader *, REDAWorker *) {
        ++heard[0];
    };
    PRESPsReaderGroupListener subscriberLevel = {};
    subscriberLevel.readerListener.onDataAvailable = [](PRESPsReaderListener *, PRESPsReader *,
                                                        REDAWorker *) { ++heard[1]; };
    service->serviceListener.readerSection.readerListener.onDataAvailable =
        [](PRESPsReaderListener *, PRESPsReader *, REDAWorker *) { ++heard[2]; };
    struct Case {
        const char *name;
        uint32_t oid;
        int masks;     /* levels whose mask has data available */
        int listeners; /* levels with a listener */
        int heardAt;   /* index into heard, -1: nobody */
    } cases[] = {
        {"reader first", 0x104, READER | SUBSCRIBER | PARTICIPANT, READER | SUBSCRIBER, 0},
        {"reader's mask without its listener", 0x204, READER | SUBSCRIBER, SUBSCRIBER, -1},
        {"subscriber", 0x304, SUBSCRIBER | PARTICIPANT, READER | SUBSCRIBER, 1},
        {"participant", 0x404, PARTICIPANT, READER | SUBSCRIBER, 2},
        {"builtin-topic reader skips the participant", 0x53C, PARTICIPANT, READER | SUBSCRIBER,
         -1},
        {"builtin-topic reader, subscriber", 0x63C, SUBSCRIBER | PARTICIPANT, SUBSCRIBER, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsServiceReaderRW *rw = enabledReader(c.oid);
        ASSERT_NE(nullptr, rw);
        rw->listener = (c.listeners & READER) ? &readerLevel : nullptr;
        rw->listenerMask = (c.masks & READER) ? PRES_STATUS_DATA_AVAILABLE : 0;
        rw->groupListener = (c.listeners & SUBSCRIBER) ? &subscriberLevel : nullptr;
        rw->groupListenerMask = (c.masks & SUBSCRIBER) ? PRES_STATUS_DATA_AVAILABLE : 0;
        service->serviceListenerMask = (c.masks & PARTICIPANT) ? PRES_STATUS_DATA_AVAILABLE : 0;
        PRESStatusCondition_trigger(&rw->reader.statusCondition, PRES_STATUS_DATA_AVAILABLE, 0,
                                    worker);
        rw->reader.dataAvailablePending = 1;
        const int before[3] = {heard[0], heard[1], heard[2]};
        EXPECT_EQ(1, PRESPsService_notifyPsReaders(service, &group->group.selfWR, worker));
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(i == c.heardAt ? 1 : 0, heard[i] - before[i]) << "level " << i;
        }
        EXPECT_EQ(c.heardAt < 0 ? 1 : 0, rw->reader.dataAvailablePending);
        EXPECT_EQ(0u, rw->reader.statusCondition.changedStatuses & PRES_STATUS_DATA_AVAILABLE);
        rw->reader.dataAvailablePending = 0; /* later cases walk this reader too */
        rw->listenerMask = rw->groupListenerMask = 0;
    }
    service->serviceListenerMask = 0;
    service->serviceListener.readerSection.readerListener.onDataAvailable = nullptr;
}

/* ------------------------------------------------------------------------
 * The inline-QoS reader, over a service with a partition table */

class InlineQosTest : public psread::ReaderReadFixture {
protected:
    void adjustServiceProperty(PRESPsServiceProperty *p) override
    {
        p->maxPartitionCumulativeCharacters = 256;
    }

    int run(const std::vector<char> &qos, bool little, uint32_t *flags, PRESPsServiceInlineQos *out)
    {
        std::vector<char> buffer = qos; /* exactly its size */
        std::vector<char> data;
        MIGGeneratorSample s = psrq::received(little, 1, data, &buffer);
        *flags = 0;
        return PRESPsService_readerDeserializeInlineQos(service, flags, &s, out, worker);
    }

    static std::vector<char> strings(bool little, const std::vector<std::string> &names)
    {
        Bytes b(little);
        b.u32(static_cast<uint32_t>(names.size()));
        for (const std::string &n : names) {
            b.u32(static_cast<uint32_t>(n.size() + 1));
            for (char c : n) b.u8(static_cast<uint8_t>(c));
            b.u8(0).pad(4);
        }
        return b.v;
    }

};

/* The five policies read in both byte orders, the partition names joined
 * and registered; the nine discovery policies skipped silently and an
 * unknown id with a warning, the rest still read. */
TEST_F(InlineQosTest, ReadsTheFivePoliciesInBothOrders)
{
    for (bool little : {true, false}) {
        SCOPED_TRACE(little);
        Bytes q(little);
        q.param(0x0006, Bytes(little).u32(12).v);
        q.param(0x0023, Bytes(little).u32(5).u32(0x80000000u).v);
        q.param(0x0027, Bytes(little).u32(0).u32(0x40000000u).v);
        q.param(0x001a, Bytes(little).u32(2).u32(0).u32(0).v);
        q.param(0x8001, Bytes(little).u32(1).v);
        q.param(0x002b, Bytes(little).u32(60).u32(0).v);
        q.param(0x0029, strings(little, {"sports", "news"}));
        q.sentinel();
        uint32_t flags = 0;
        PRESPsServiceInlineQos out;
        std::memset(&out, 0, sizeof out);
        LogCapture log;
        ASSERT_EQ(1, run(q.v, little, &flags, &out)) << log.text();
        EXPECT_EQ(PRES_INLINE_QOS_FLAG_OWNERSHIP_STRENGTH | PRES_INLINE_QOS_FLAG_DEADLINE |
                      PRES_INLINE_QOS_FLAG_LATENCY_BUDGET | PRES_INLINE_QOS_FLAG_LIFESPAN |
                      PRES_INLINE_QOS_FLAG_PARTITION,
                  flags);
        EXPECT_EQ(12, out.ownershipStrength);
        EXPECT_EQ(5, out.deadline.sec);
        EXPECT_EQ(0x80000000u, out.deadline.frac);
        EXPECT_EQ(0x40000000u, out.latencyBudget.frac);
        EXPECT_EQ(60, out.lifespan.sec);
        char joined[] = "sports,news";
        PRESPartitionQosPolicy policy = {sizeof joined, sizeof joined - 1, joined};
        REDAWeakReference found = REDA_WEAK_REFERENCE_INVALID;
        EXPECT_EQ(1, PRESPsQosTable_lookupPartition(service, &found, &policy, worker));
        EXPECT_EQ(0, REDAWeakReference_compare(&found, &out.partition));
        EXPECT_EQ(1u, log.lines().size()) << log.text();
        EXPECT_TRUE(log.contains("ignoring unknown parameter encountered during deserialization"));
        EXPECT_EQ(1, PRESPsQosTable_removePartition(service, &out.partition, worker));
    }
}

/* One empty name clears the reference; names past 256 octets leave it. */
TEST_F(InlineQosTest, PartitionClearAndTooLong)
{
    Bytes q(true);
    q.param(0x0029, strings(true, {""})).sentinel();
    uint32_t flags = 0;
    PRESPsServiceInlineQos out;
    std::memset(&out, 0, sizeof out);
    out.partition.epoch = 7;
    ASSERT_EQ(1, run(q.v, true, &flags, &out));
    EXPECT_EQ(nullptr, out.partition.manager);
    EXPECT_EQ(-1, out.partition.index);
    EXPECT_EQ(0u, out.partition.epoch);
    Bytes big(true);
    big.param(0x0029, strings(true, {std::string(200, 'a'), std::string(100, 'b')})).sentinel();
    out.partition.epoch = 7;
    ASSERT_EQ(1, run(big.v, true, &flags, &out));
    EXPECT_EQ(0u, flags);
    EXPECT_EQ(7u, out.partition.epoch) << "unchanged";
}

/* A peer's list with more than one PARTITION: the last one stands as it
 * would alone, and the record an earlier one registered is given back; a
 * list that fails after one keeps no partition. Registered names are
 * counted users of their record, so a name still registered after the
 * caller gives back what it holds shows a leaked user. */
TEST_F(InlineQosTest, ALaterPartitionReplacesAnEarlierOneAndAFailedListKeepsNone)
{
    const auto registered = [this](const char *name) {
        std::string copy = name;
        PRESPartitionQosPolicy policy = {static_cast<uint32_t>(copy.size() + 1),
                                         static_cast<uint32_t>(copy.size()), &copy[0]};
        REDAWeakReference found = REDA_WEAK_REFERENCE_INVALID;
        return PRESPsQosTable_lookupPartition(service, &found, &policy, worker) == 1;
    };
    struct Case {
        const char *name;
        std::vector<std::vector<std::string>> partitions;
        bool malformedAfter;
        int result;
        const char *kept; /* the name out holds, or NULL */
    };
    const Case cases[] = {
        {"two names", {{"a"}, {"b"}}, false, 1, "b"},
        {"the same name twice", {{"a"}, {"a"}}, false, 1, "a"},
        {"a name, then the empty one", {{"a"}, {""}}, false, 1, nullptr},
        {"a name, then a malformed parameter", {{"a"}}, true, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes q(true);
        for (const auto &names : c.partitions) q.param(0x0029, strings(true, names));
        if (c.malformedAfter) q.param(0x0006, Bytes(true).u8(1).u8(0).v); /* short strength */
        q.sentinel();
        uint32_t flags = 0;
        PRESPsServiceInlineQos out;
        std::memset(&out, 0, sizeof out);
        out.partition = REDA_WEAK_REFERENCE_INVALID;
        LogCapture log;
        EXPECT_EQ(c.result, run(q.v, true, &flags, &out));
        EXPECT_FALSE(registered("a") && (c.kept == nullptr || std::string(c.kept) != "a"))
            << "the earlier name's record is still held";
        if (c.kept == nullptr) {
            EXPECT_EQ(0u, flags & PRES_INLINE_QOS_FLAG_PARTITION);
            EXPECT_EQ(-1, out.partition.index);
            continue;
        }
        EXPECT_EQ(PRES_INLINE_QOS_FLAG_PARTITION, flags & PRES_INLINE_QOS_FLAG_PARTITION);
        EXPECT_TRUE(registered(c.kept));
        EXPECT_EQ(1, PRESPsQosTable_removePartition(service, &out.partition, worker));
        EXPECT_FALSE(registered(c.kept)) << "one user left after the caller's";
    }
}

/* The malformed lists: each fails with its warning and reads nothing past
 * its fault. A length near 0xFFFF cannot wrap the walk back to the start;
 * a value shorter than its type, a string not ending inside its value and
 * a list without a sentinel fail. */
TEST_F(InlineQosTest, MalformedListsFail)
{
    struct Case {
        const char *name;
        std::vector<char> octets;
        const char *line;
    };
    auto withHeader = [](uint16_t id, uint16_t length, const std::vector<char> &tail) {
        Bytes b(true);
        b.u16(id).u16(length).raw(tail);
        return b.v;
    };
    std::vector<char> wraps = withHeader(0x0070, 0xFFFC, std::vector<char>(0xFFFC, 0));
    Bytes sent(true);
    sent.sentinel();
    wraps.insert(wraps.end(), sent.v.begin(), sent.v.end());
    Bytes badString(true);
    badString.u32(1).u32(3).u8('a').u8('b').u8('c').u8(0);
    std::vector<char> unterminated = withHeader(0x0029, 12, badString.v);
    unterminated.insert(unterminated.end(), sent.v.begin(), sent.v.end());
    std::vector<char> countPast = withHeader(0x0029, 4, Bytes(true).u32(1000).v);
    countPast.insert(countPast.end(), sent.v.begin(), sent.v.end());
    std::vector<char> shortStrength = withHeader(0x0006, 2, {1, 0});
    shortStrength.insert(shortStrength.end(), 2, 0);
    shortStrength.insert(shortStrength.end(), sent.v.begin(), sent.v.end());
    const Case cases[] = {
        {"no sentinel", withHeader(0x0006, 4, Bytes(true).u32(1).v),
         "sentinel not found when deserializing inline params"},
        {"parameter past the end", withHeader(0x0023, 16, Bytes(true).u32(1).u32(2).v),
         "sentinel not found when deserializing inline params"},
        {"length near 0xFFFF", withHeader(0x0006, 0xFFFF, Bytes(true).u32(1).v),
         "sentinel not found when deserializing inline params"},
        {"strength shorter than its type", shortStrength, "inline qos"},
        {"string not ending inside", unterminated, "inline qos"},
        {"count past the value", countPast, "inline qos"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t flags = 0;
        PRESPsServiceInlineQos out;
        std::memset(&out, 0, sizeof out);
        LogCapture log;
        EXPECT_EQ(0, run(c.octets, true, &flags, &out));
        EXPECT_TRUE(log.contains(c.line)) << log.text();
    }
    /* the 0xFFFC step that used to wrap a 16-bit offset reads to the
     * sentinel after it */
    uint32_t flags = 0;
    PRESPsServiceInlineQos out;
    std::memset(&out, 0, sizeof out);
    EXPECT_EQ(1, run(wraps, true, &flags, &out));
    EXPECT_EQ(0u, flags);
}

/* ------------------------------------------------------------------------
 * Application acknowledgment on the reader side */

void applicationAck(PRESPsServiceReaderRW *rw) { rw->qos.acknowledgmentKind = 1; }


/* An inactive match and one left alone give an empty acknowledgment
 * without reaching the reader (here disabled, which would be refused); an
 * active one reaches it. */
TEST_F(ReaderSampleListenerTest, GetAppAckOfAnInactiveWriterIsEmpty)
{
    PRESPsServiceReaderRW *rw = nullptr;
    PRESPsServiceMatchingRW *m = nullptr;
    RemoteWriterRO ref;
    ASSERT_NO_FATAL_FAILURE(appAckMatch(&rw, &m, &ref));
    COMMENDReaderSampleListener &l = service->commendListeners.readerSampleListener;
    rw->reader.state = PRES_PS_ENTITY_STATE_DESTROYING;
    for (int32_t state : {PRES_PS_SERVICE_MATCH_STATE_INACTIVE, PRES_PS_SERVICE_MATCH_STATE_UNMATCHED}) {
        SCOPED_TRACE(state);
        m->state = state;
        MIGRtpsAppAck out;
        std::memset(&out, 0xAB, sizeof out);
        LogCapture log;
        EXPECT_EQ(1, l.onGetAppAck(&l, &ref, &out, worker));
        EXPECT_EQ(0u, out.virtualWriterCount);
        EXPECT_EQ(nullptr, out.list);
        EXPECT_EQ(nullptr, MIGRtpsAppAck_getFirstVirtualWriter(&out));
        EXPECT_EQ("", log.text());
    }
    m->state = PRES_PS_SERVICE_MATCH_STATE_ACTIVE;
    {
        MIGRtpsAppAck out;
        std::memset(&out, 0, sizeof out);
        LogCapture log;
        EXPECT_EQ(0, l.onGetAppAck(&l, &ref, &out, worker));
        EXPECT_TRUE(log.contains("already destroyed")) << log.text();
    }
    rw->reader.state = PRES_PS_ENTITY_STATE_ENABLED;
    MIGRtpsAppAck out;
    std::memset(&out, 0, sizeof out);
    EXPECT_EQ(1, l.onGetAppAck(&l, &ref, &out, worker)); /* nothing acknowledged yet */
    EXPECT_EQ(nullptr, MIGRtpsAppAck_getFirstVirtualWriter(&out));
}

/* A confirmation reaches the queue of an inactive match too; a match left
 * alone ignores it. */
TEST_F(ReaderSampleListenerTest, AppAckConfAppliesToAnInactiveWriter)
{
    PRESPsServiceReaderRW *rw = nullptr;
    PRESPsServiceMatchingRW *m = nullptr;
    RemoteWriterRO ref;
    ASSERT_NO_FATAL_FAILURE(appAckMatch(&rw, &m, &ref));
    COMMENDReaderSampleListener &l = service->commendListeners.readerSampleListener;
    REDAInlineList none;
    REDAInlineList_init(&none);
    MIGRtpsAppAck conf;
    std::memset(&conf, 0, sizeof conf);
    MIGRtpsAppAck_setFromList(&conf, &none);
    const JIXNtpTime now = {300, 0};
    /* the disabled reader shows whether the queue was reached */
    rw->reader.state = PRES_PS_ENTITY_STATE_DESTROYING;
    m->state = PRES_PS_SERVICE_MATCH_STATE_UNMATCHED;
    {
        LogCapture log;
        EXPECT_EQ(1, l.onAppAckConf(&l, &ref, &conf, &now, worker));
        EXPECT_EQ("", log.text());
    }
    m->state = PRES_PS_SERVICE_MATCH_STATE_INACTIVE;
    {
        LogCapture log;
        EXPECT_EQ(0, l.onAppAckConf(&l, &ref, &conf, &now, worker));
        EXPECT_TRUE(log.contains("already destroyed")) << log.text();
    }
    rw->reader.state = PRES_PS_ENTITY_STATE_ENABLED;
    EXPECT_EQ(1, l.onAppAckConf(&l, &ref, &conf, &now, worker));
}

/* While it lives, the service is enabled and its reliable reader service
 * is a recorder with the given sendAppAck; fire() runs the reader's
 * acknowledgment send event. */
struct SendEventHarness {
    PRESPsService *service;
    REDAWorker *worker;
    COMMENDReaderService recorder;
    COMMENDReaderService *saved;
    int32_t wasEnabled;
    uint8_t storage[JIX_EVENT_STORAGE_SIZE] = {};
    SendEventHarness(PRESPsService *s, const PRESPsServiceReaderRW *rw,
                     COMMENDReaderService_sendAppAckFunction send, REDAWorker *w)
            : service(s), worker(w), saved(s->srReaderService), wasEnabled(s->enabled)
    {
        std::memset(&recorder, 0, sizeof recorder);
        recorder.sendAppAck = send;
        service->srReaderService = &recorder;
        service->enabled = 1;
        std::memcpy(storage, &rw->reader.selfWR, sizeof rw->reader.selfWR);
    }
    ~SendEventHarness()
    {
        service->srReaderService = saved;
        service->enabled = wasEnabled;
    }
    SendEventHarness(const SendEventHarness &) = delete;
    SendEventHarness &operator=(const SendEventHarness &) = delete;
    int fire()
    {
        const JIXEventGeneratorListener *l = &service->eventListeners.readerAppAckSend.listener;
        JIXNtpTime newTime = {0, 0}, newSnooze = {0, 0};
        const JIXNtpTime now = {300, 0};
        return l->onEvent(l, &newTime, &newSnooze, &now, &now, &now, storage, worker);
    }
};

/* The send event: one sendAppAck per queued remote writer, each taken
 * off the list whether its send worked or not; a protocol reader sends
 * nothing. The reliable reader service is a recorder that fails its
 * first send. */
struct RecordedSends {
    std::vector<MIGRtpsGuid> writers;
    int failFirst = 1;
};
RecordedSends *g_sends = nullptr;

int recordSend(COMMENDReaderService *, int *, const REDAWeakReference *, const MIGRtpsGuid *writer,
               MIGRtpsAppAck *, REDAWorker *)
{
    g_sends->writers.push_back(*writer);
    return g_sends->writers.size() > static_cast<size_t>(g_sends->failFirst) ? 1 : 0;
}

TEST_F(ReaderSampleListenerTest, AppAckSendEventSendsEachQueuedWriterOnce)
{
    PRESPsServiceReaderRW *rw = enabledReader(0x104, 256, applicationAck);
    ASSERT_NE(nullptr, rw);
    auto *queue = keyless(rw->queue);
    const MIGRtpsGuid a = {0x0B0B0B0B, 3, 3, 0x1002};
    const MIGRtpsGuid b = {0x0C0C0C0C, 4, 4, 0x1002};
    for (const MIGRtpsGuid &g : {a, b}) {
        auto *w = static_cast<PRESPsReaderQueueRemoteWriterQueue *>(remoteWriterQueue(rw->queue, g));
        ASSERT_NE(nullptr, w);
        REDAInlineList_addNodeToBackEA(&queue->ackedRemoteWriterList, &w->ackedNode);
    }
    RecordedSends sends;
    g_sends = &sends;
    SendEventHarness harness(service, rw, recordSend, worker);
    auto fire = [&] { return harness.fire(); };
    {
        LogCapture log;
        EXPECT_EQ(0, fire());
        const std::vector<std::string> lines = log.lines();
        EXPECT_EQ(1, std::count_if(lines.begin(), lines.end(), [](const std::string &s) {
                      return s.find("send acknowledgment") != std::string::npos;
                  })) << log.text();
    }
    ASSERT_EQ(2u, sends.writers.size());
    EXPECT_EQ(0, std::memcmp(&a, &sends.writers[0], sizeof a));
    EXPECT_EQ(0, std::memcmp(&b, &sends.writers[1], sizeof b));
    EXPECT_EQ(0, REDAInlineList_getSize(&queue->ackedRemoteWriterList));
    /* nothing queued: nothing sent; a protocol reader: an error, nothing sent */
    EXPECT_EQ(0, fire());
    EXPECT_EQ(2u, sends.writers.size());
    auto *w = static_cast<PRESPsReaderQueueRemoteWriterQueue *>(remoteWriterQueue(rw->queue, a));
    REDAInlineList_addNodeToBackEA(&queue->ackedRemoteWriterList, &w->ackedNode);
    rw->qos.acknowledgmentKind = 0;
    {
        LogCapture log;
        EXPECT_EQ(0, fire());
        EXPECT_TRUE(log.contains("acknowledgment mode is protocol")) << log.text();
    }
    EXPECT_EQ(2u, sends.writers.size());
    REDAInlineList_removeNodeEA(&queue->ackedRemoteWriterList, &w->ackedNode);
    g_sends = nullptr;
}

/* What one APP_ACK record carries: per virtual writer "epoch E
 * [first,last]...". */
std::string describeAck(MIGRtpsAppAck *record)
{
    std::string text;
    for (MIGRtpsAppAckPerVirtualWriter *e = MIGRtpsAppAck_getFirstVirtualWriter(record);
         e != nullptr; e = MIGRtpsAppAck_getNextVirtualWriter(record)) {
        text += "epoch " + std::to_string(e->ackCycle);
        for (REDASequenceNumberInterval *i = MIGRtpsAppAckPerVirtualWriter_getFirstInterval(e);
             i != nullptr; i = MIGRtpsAppAckPerVirtualWriter_getNextInterval(e)) {
            text += " [" + std::to_string(i->first.low) + "," + std::to_string(i->last.low) + "]";
        }
    }
    return text;
}

/* The reliable reader service's sendAppAck, recording each APP_ACK. */
std::vector<std::pair<MIGRtpsGuid, std::string>> *g_appAcks = nullptr;
int recordAppAck(COMMENDReaderService *, int *, const REDAWeakReference *,
                 const MIGRtpsGuid *writer, MIGRtpsAppAck *ack, REDAWorker *)
{
    g_appAcks->emplace_back(*writer, describeAck(ack));
    return 1;
}

/* A keyed reliable reader of explicit acknowledgment, matched to a
 * reliable writer: three keyed DATA arrive through the reliable service's
 * onNewData and are read; acknowledging up through 2 queues the writer
 * and the send event sends one APP_ACK of [1,2]; the reliable service's
 * request (onGetAppAck) hands the same state out, after which sample 3,
 * acknowledged by itself, waits for the writer's APP_ACK_CONF
 * (onAppAckConf), which promotes it and queues the writer again: the next
 * send carries [1,3] in the new epoch. Acknowledging all that was read
 * then changes nothing. */
TEST_F(ReaderSampleListenerTest, KeyedReliableReaderAcknowledgesEndToEnd)
{
    PRESPsServiceReaderRW *rw = enabledReader(0x107, 256, [](PRESPsServiceReaderRW *r) {
        r->qos.acknowledgmentKind = 3;
        r->qos.reliable = 1;
    });
    ASSERT_NE(nullptr, rw);
    PRESCstReaderCollator *queue = keyed(rw->queue);
    ASSERT_NE(nullptr, makeWriter(1));
    RemoteWriterRO ref;
    PRESPsServiceMatchingRW *m = makeMatch(rw, 0, &ref, false);
    ASSERT_NE(nullptr, m);
    PRESCstReaderCollatorRemoteWriterQueue *w = linkKeyedQueue(m, queue);
    ASSERT_NE(nullptr, w);
    ASSERT_EQ(0, w->directCommittal);

    COMMENDReaderSampleListener &l = service->commendListeners.readerSampleListener;
    for (uint32_t sn = 1; sn <= 3; ++sn) {
        jixtest::Datagram d = jixtest::dataOf(false, static_cast<int32_t>(sn), sn);
        const JIXNtpTime now = {200, sn};
        COMMENDBitmap window;
        std::memset(&window, 0, sizeof window);
        window.lead = {0, sn};
        const REDASequenceNumber missing = {0, sn + 1};
        EXPECT_EQ(1, l.onNewData(&l, &window, &missing, const_cast<MIGGeneratorSample *>(d.get()),
                                 -1, &now, &ref, worker))
            << sn;
    }
    psread::Lent lent = read(rw, 0, -1, -1);
    EXPECT_EQ((std::vector<int32_t>{1, 2, 3}), keys(lent));
    finish(rw, lent);

    std::vector<std::pair<MIGRtpsGuid, std::string>> sent;
    g_appAcks = &sent;
    SendEventHarness harness(service, rw, recordAppAck, worker);
    auto fire = [&] { return harness.fire(); };

    LogCapture log;
    int32_t failReason = 0;
    const REDASequenceNumber two = {0, 2}, three = {0, 3};
    ASSERT_EQ(1, PRESPsReader_acknowledgeUpThroughSample(&rw->reader, &failReason, &kWriter, &two,
                                                         nullptr, worker));
    EXPECT_EQ(1, REDAInlineList_getSize(PRESCstReaderCollator_getAckedRemoteWriterList(queue)));
    EXPECT_EQ(0, fire());
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(0, std::memcmp(&kWriter, &sent[0].first, sizeof kWriter));
    EXPECT_EQ("epoch 1 [1,2]", sent[0].second);
    EXPECT_EQ(0, REDAInlineList_getSize(PRESCstReaderCollator_getAckedRemoteWriterList(queue)));

    MIGRtpsAppAck out;
    std::memset(&out, 0, sizeof out);
    ASSERT_EQ(1, l.onGetAppAck(&l, &ref, &out, worker));
    EXPECT_EQ("epoch 1 [1,2]", describeAck(&out));
    ASSERT_EQ(1, PRESPsReader_acknowledgeSample(&rw->reader, &failReason, &kWriter, &three, nullptr,
                                                worker));
    EXPECT_EQ(0, REDAInlineList_getSize(PRESCstReaderCollator_getAckedRemoteWriterList(queue)))
        << "waiting for the confirmation";

    REDAInlineList entries;
    REDAInlineList_init(&entries);
    MIGRtpsAppAck conf;
    std::memset(&conf, 0, sizeof conf);
    MIGRtpsAppAck_setFromList(&conf, &entries);
    MIGRtpsAppAckPerVirtualWriter entry;
    MIGRtpsAppAckPerVirtualWriter_initialize(&entry, &kWriter, nullptr, nullptr, 1);
    MIGRtpsAppAck_assertVirtualWriter(&conf, &entry);
    const JIXNtpTime now = {300, 0};
    ASSERT_EQ(1, l.onAppAckConf(&l, &ref, &conf, &now, worker));
    EXPECT_EQ(0, fire());
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ("epoch 2 [1,3]", sent[1].second);

    ASSERT_EQ(1, PRESPsReader_acknowledgeAll(&rw->reader, &failReason, nullptr, worker));
    EXPECT_EQ(0, REDAInlineList_getSize(PRESCstReaderCollator_getAckedRemoteWriterList(queue)));
    EXPECT_EQ(0, fire());
    EXPECT_EQ(2u, sent.size());
    EXPECT_EQ("", log.text());
    g_appAcks = nullptr;
}

}  // namespace
