/* The reader sample listener over an enabled keyless reader whose queue the
 * service made, a remote writer record and match records made directly in
 * the service's tables, fed with real DATA octets
 * (PsServiceReaderSampleListenerTestSupport.h): the refusals in order, the
 * strength a sample is judged by, protected payloads under a decoding
 * stand-in, reactivation and the per-pair liveliness report, lost data,
 * the free count and the receiving worker's statistics. */
#include "PsServiceReaderSampleListenerTestSupport.h"

#include "presentation/PresentationLog.h"
#include "presentation/PresentationWorkerStat.h"

#include "platform/HeapTestSupport.h"

#include <gtest/gtest.h>

namespace {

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

}  // namespace

namespace {

/* What the receiving worker's statistics held while its data-available
 * listener ran. */
PRESWorkerStat g_statInListener{};
int g_statListenerCalls = 0;
void onDataAvailableStat(PRESPsReaderListener *, PRESPsReader *, REDAWorker *worker)
{
    ++g_statListenerCalls;
    const PRESWorkerStat *stat = PRESWorkerStat_get(worker);
    if (stat != nullptr) g_statInListener = *stat;
}

bool isZero(const JIXNtpTime &t) { return t.sec == 0 && t.frac == 0; }

}  // namespace

/* With the presentation statistics on, the receiving worker's record keeps
 * when its data-available listeners began and ended and when its last
 * sample was done, in that order; a worker whose record cannot be made
 * refuses the sample (nothing stored, no listener) with "!get workerStat"
 * and takes the next one once it can. With the statistics off, nothing is
 * kept. */
TEST_F(ReaderSampleListenerTest, ReceivingWorkerStatisticsFollowEachSample)
{
    PRESPsServiceReaderRW *rw = listenedReader(0x104);
    ASSERT_NE(nullptr, rw);
    listener.onDataAvailable = onDataAvailableStat;
    ASSERT_NE(nullptr, makeWriter(1));
    RemoteWriterRO ref;
    ASSERT_NE(nullptr, makeMatch(rw, 0, &ref));
    ASSERT_TRUE(PRESWorkerStat_init(factory));
    g_statListenerCalls = 0;
    {
        ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> statsOn{
            0xFFFF, 0x3 | PRES_INSTRUMENTATION_MASK_WORKER_STAT};
        REDAWorker *receiver = REDAWorkerFactory_createWorker(factory, "receiver");
        ASSERT_NE(nullptr, receiver);
        {
            LogCapture log;
            JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(1);
            EXPECT_EQ(0, newData(ref, 1, 11, false, receiver));
            JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(0);
            EXPECT_TRUE(log.contains("!get workerStat")) << log.text();
        }
        EXPECT_EQ(0, g_statListenerCalls) << "a refused sample reaches no listener";
        EXPECT_TRUE(take(rw).empty());
        EXPECT_EQ(1, newData(ref, 2, 12, false, receiver));
        EXPECT_EQ(1, g_statListenerCalls);
        EXPECT_EQ(std::vector<int32_t>({12}), take(rw));
        const PRESWorkerStat *stat = PRESWorkerStat_get(receiver);
        ASSERT_NE(nullptr, stat);
        const PRESWorkerStat after = *stat;
        EXPECT_FALSE(isZero(g_statInListener.timeListenerStarted)) << "set before the listener";
        EXPECT_TRUE(isZero(g_statInListener.timeListenerEnded)) << "set after the listener";
        EXPECT_EQ(
            0, JIXNtpTime_compare(g_statInListener.timeListenerStarted, after.timeListenerStarted));
        EXPECT_LE(JIXNtpTime_compare(after.timeListenerStarted, after.timeListenerEnded), 0);
        EXPECT_LE(JIXNtpTime_compare(after.timeListenerEnded, after.timeSampleDone), 0);
        EXPECT_FALSE(isZero(after.timeSampleDone));
        EXPECT_TRUE(isZero(after.timeWriteEntered)) << "a reception is no write";
        /* the next sample moves every reader time on */
        EXPECT_EQ(1, newData(ref, 3, 13, false, receiver));
        EXPECT_LE(JIXNtpTime_compare(after.timeSampleDone, stat->timeListenerStarted), 0);
        EXPECT_LE(JIXNtpTime_compare(stat->timeListenerEnded, stat->timeSampleDone), 0);
        EXPECT_EQ(std::vector<int32_t>({13}), take(rw));
        REDAWorkerFactory_destroyWorker(factory, receiver);
    }
    /* statistics off: no record is made, and the sample is taken */
    REDAWorker *quiet = REDAWorkerFactory_createWorker(factory, "quiet");
    ASSERT_NE(nullptr, quiet);
    EXPECT_EQ(1, newData(ref, 4, 14, false, quiet));
    EXPECT_EQ(nullptr, PRESWorkerStat_get(quiet));
    EXPECT_EQ(std::vector<int32_t>({14}), take(rw));
    REDAWorkerFactory_destroyWorker(factory, quiet);
    PRESWorkerStat_finalize(factory, worker);
}
