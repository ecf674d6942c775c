/* Answers to remote topic queries on a writer with topic query dispatch,
 * enabled on a real participant and service: the historical write (a
 * full history refused at once with TIMEOUT however long the writer may
 * block; the history's failures mapped to the write's codes), the
 * answers on the wire (a best-effort reader of a second facade over UDPv4
 * on 127.0.0.1 receives exactly the samples the query's filter takes, on
 * the writer's answer channel), the publication passes' pacing (samples
 * per period shared among the active queries, max_active_topic_queries;
 * a pass that meets a failed step of the history's iteration),
 * the accepted status, VOLATILE writers, cancellation and the dispatch of
 * stored queries on a new match and on a changed reader; a batching
 * writer's answers carry every sample of its stored batches. */
#include "PsWriterBatchFixture.h"

#include "presentation/CursorTestSupport.h"
#include "presentation/ContentFilterType.h"
#include "presentation/PsServiceTopicQuery.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kQueryReaderHost = 0x10;
constexpr const char *kFilterClass = "VALUE_ABOVE";

/* "x > N": the compiled filter is N; samples are the stand-in type's
 * uint32 value. */
void *aboveCompile(int32_t, void *, const char *expression, const char **, int32_t, void *,
                   const char *, void *, int32_t *error)
{
    const char *gt = std::strchr(expression, '>');
    if (gt == nullptr) {
        *error = 1;
        return nullptr;
    }
    *error = 0;
    return reinterpret_cast<void *>(static_cast<uintptr_t>(std::strtoul(gt + 1, nullptr, 10)));
}
int aboveEvaluate(int32_t, void *, void *compiled, const void *sample, const void *)
{
    return *static_cast<const uint32_t *>(sample) > reinterpret_cast<uintptr_t>(compiled) ? 1 : 0;
}
void aboveFinalize(int32_t, void *, void *) {}

/* What the writer under test gets before enabling. */
struct TqSettings {
    int32_t durability = 1; /* TRANSIENT_LOCAL */
    int32_t samplesPerPeriod = -1;
    int32_t maxActive = -1;
    JIXNtpTime period = {3600, 0}; /* passes after the first are the test's */
    JIXNtpTime maxBlocking = {0, 0};
    int32_t historyKind = 1; /* KEEP_ALL */
    int32_t maxSamples = -1;
    int32_t sendWindow = -1; /* -1: the default */
    bool finiteLifespan = false;
    JIXNtpTime lifespan = {0, 0};
};
TqSettings g_tq;

void adjustTq(PRESPsServiceWriterRW *rw)
{
    rw->qos.topicQueryDispatch.enable = 1;
    rw->qos.topicQueryDispatch.publicationPeriod = g_tq.period;
    rw->qos.topicQueryDispatch.samplesPerPeriod = g_tq.samplesPerPeriod;
    rw->qos.writerResourceLimits.maxActiveTopicQueries = g_tq.maxActive;
    rw->qos.durability.kind = g_tq.durability;
    rw->qos.history.kind = g_tq.historyKind;
    rw->qos.resourceLimits.maxSamples = g_tq.maxSamples;
    rw->qos.maxBlockingTime = g_tq.maxBlocking;
    if (g_tq.sendWindow > 0) {
        rw->qos.reliableSettings.minSendWindowSize = g_tq.sendWindow;
        rw->qos.reliableSettings.maxSendWindowSize = g_tq.sendWindow;
    }
    if (g_tq.finiteLifespan) rw->qos.lifespan = g_tq.lifespan;
}

/* The history's historical add fails with g_historicalRc while it is not
 * 0 (the in-memory plug-in's slot, swapped for the test). */
int g_historicalRc = 0;
/* When not 0: only the add of this number (counted from 1) fails, once,
 * with WRITERHISTORY_RETCODE_FULL. */
std::atomic<int> g_failAddNumber{0};
std::atomic<int> g_addCount{0};
decltype(VEXA_WriterHistory_Plugin::addHistoricalSample) g_realHistorical = nullptr;
int failingHistorical(VEXA_WriterHistory_Plugin *p, void **out, int32_t *session,
                      REDASequenceNumber *a, REDASequenceNumber *b, void *history, void *stored,
                      const JIXNtpTime *ts, int32_t flags, const uint8_t *wi, const JIXNtpTime *now,
                      int32_t parameter, void *writeParameters)
{
    if (g_historicalRc != 0) return g_historicalRc;
    if (++g_addCount == g_failAddNumber) return WRITERHISTORY_RETCODE_FULL;
    return g_realHistorical(p, out, session, a, b, history, stored, ts, flags, wi, now, parameter,
                            writeParameters);
}

/* When not 0: the history's iteration step of this number (counted from
 * 1) fails once with WRITERHISTORY_RETCODE_ERROR (the in-memory plug-in's
 * slot, swapped for the test). */
std::atomic<int> g_failNextNumber{0};
std::atomic<int> g_nextCount{0};
/* While set, every iteration step fails. */
std::atomic<bool> g_nextFailing{false};
decltype(VEXA_WriterHistory_Plugin::nextSample) g_realNext = nullptr;
int failingNext(VEXA_WriterHistory_Plugin *p, void **sample, void *history, int32_t session)
{
    if (++g_nextCount == g_failNextNumber || g_nextFailing) return WRITERHISTORY_RETCODE_ERROR;
    return g_realNext(p, sample, history, session);
}

MIGRtpsGuid queryGuid(uint32_t n) { return {0x51, 0x52, 0x53, n}; }

}  // namespace

class PsWriterHistorical : public PsWriterWrite {
protected:
    void SetUp() override
    {
        g_tq = TqSettings();
        PsWriterWrite::SetUp();
        if (HasFatalFailure()) return;
        PRESContentFilterTypeFunctions f = {};
        f.compile = aboveCompile;
        f.evaluate = aboveEvaluate;
        f.finalize = aboveFinalize;
        ASSERT_TRUE(PRESParticipant_registerContentFilterType(participant, nullptr, kFilterClass,
                                                              &f, 0, worker));
    }

    void TearDown() override
    {
        VEXA_WriterHistory_Plugin *memory = PRESPsWriterHistoryPluginList_getPlugin(
            &service->writerHistoryPluginList, whdtest::kMemory);
        if (g_realHistorical != nullptr) {
            memory->addHistoricalSample = g_realHistorical;
            g_realHistorical = nullptr;
        }
        if (g_realNext != nullptr) {
            memory->nextSample = g_realNext;
            g_realNext = nullptr;
        }
        g_historicalRc = 0;
        g_failAddNumber = 0;
        g_addCount = 0;
        g_failNextNumber = 0;
        g_nextCount = 0;
        g_nextFailing = false;
        PsWriterWrite::TearDown();
    }

    PRESPsWriter *tqWriter(uint32_t oid, bool reliable = false)
    {
        return enabledWriter(oid, reliable, adjustTq);
    }

    /* Runs look with the writer's record open through a cursor of the
     * test's own (the area entered, as a pass or the matching code has
     * it). */
    template <typename Look>
    void underWriter(PRESPsWriter *writer, Look look)
    {
        REDACursor *c = nullptr;
        auto *rw = static_cast<PRESPsServiceWriterRW *>(PRESTest_openRecord(
            service->writerCursor[0], &writer->selfWR, "pres psWriter", &c, worker));
        ASSERT_NE(nullptr, rw);
        REDAExclusiveArea *area = REDACursor_getRecordEAFnc(c);
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, area));
        look(rw, c);
        REDAWorker_leaveExclusiveArea(worker, nullptr, area);
        REDACursor_finish(c);
    }

    /* Answers handed to the writer services so far: the highest number
     * of the answer session (the history's last). */
    int64_t answersSent(PRESPsWriter *writer)
    {
        int64_t n = -1;
        withWriter(writer->selfWR, [&](PRESPsServiceWriterRW *rw) {
            n = REDASequenceNumber_toInt64(&rw->write.highestSn[rw->sessions.count - 1]);
        });
        return n;
    }

    int32_t activeQueries(PRESPsWriter *writer)
    {
        int32_t n = -1;
        withWriter(writer->selfWR, [&](PRESPsServiceWriterRW *rw) {
            n = REDAInlineList_getSize(&rw->topicQueries.active);
        });
        return n;
    }

    PRESServiceRequestAcceptedStatus accepted(PRESPsWriter *writer)
    {
        PRESServiceRequestAcceptedStatus s = {};
        withWriter(writer->selfWR,
                   [&](PRESPsServiceWriterRW *rw) { s = rw->statuses.serviceRequestAccepted; });
        return s;
    }

    /* Starts query n ("x > threshold") from reader readerOid on writer. */
    int begin(PRESPsServiceWriterRW *rw, REDACursor *c, uint32_t n, const char *expression,
              uint32_t readerOid = kReaderOid, int *reasonOut = nullptr)
    {
        PRESTopicQuerySelection selection;
        PRESTopicQuerySelection_initialize(&selection);
        selection.filterClassName = const_cast<char *>(kFilterClass);
        selection.filterExpression = const_cast<char *>(expression);
        const MIGRtpsGuid query = queryGuid(n);
        const MIGRtpsGuid reader = {kQueryReaderHost, 0x20, 0x30, readerOid};
        PRESInstanceHandle request = {};
        request.keyHash[15] = static_cast<uint8_t>(n);
        request.length = 16;
        request.isValid = 1;
        int reason = 0;
        const int ok = PRESPsWriter_beginTopicQueryPublication(service, c, rw, &reason, &selection,
                                                               &query, &reader, &request, worker);
        if (reasonOut != nullptr) *reasonOut = reason;
        return ok;
    }

    /* Stores query n of the querying reader, as its reception would. */
    int storeQuery(uint32_t n)
    {
        const MIGRtpsGuid query = queryGuid(n);
        const MIGRtpsGuid reader = {kQueryReaderHost, 0x20, 0x30, kReaderOid};
        PRESTopicQuerySelection selection;
        PRESTopicQuerySelection_initialize(&selection);
        const PRESInstanceHandle request = {};
        int reason = 0;
        return PRESPsService_assertRemoteTopicQuery(service, &reason, nullptr, &selection, &query,
                                                    &reader, &request, 0, worker);
    }

    void writeValues(PRESPsWriter *writer, uint32_t from, uint32_t to)
    {
        for (uint32_t v = from; v <= to; ++v) ASSERT_EQ(1, write(writer, v)) << v;
    }

    /* The reader of the subscription side hears the writer's live channel
     * and its answer channel (object id + 0x100): the remote writer in the
     * best-effort reader service for both, the reader in the best-effort
     * writer service of both sessions. */
    void matchWithAnswers(PRESPsWriter *writer, Received *received)
    {
        ASSERT_NO_FATAL_FAILURE(startSubscription());
        ASSERT_NO_FATAL_FAILURE(match(writer, false, received));
        PRESPsServiceWriterRW *rw = recordOf(writer);
        MIGRtpsGuid channel = rw->writer.guid;
        channel.objectId += 0x100;
        uint8_t reference[32] = {0xAC};
        ASSERT_EQ(1, beReader->head.assertRemoteWriter(&beReader->head, kReaderOid, &channel,
                                                       reference, reference, nullptr, worker));
        settle();
    }

    void assertAnswerReader(PRESPsWriter *writer, uint16_t port)
    {
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, service->tableEA));
        const MIGRtpsGuid readerGuid = {kReaderHost, 0x20, 0x30, kReaderOid};
        EXPECT_NO_FATAL_FAILURE(assertBestEffortReader(recordOf(writer), 1, readerGuid, port));
        EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, service->tableEA));
    }

    void swapInFailingHistorical()
    {
        VEXA_WriterHistory_Plugin *memory = PRESPsWriterHistoryPluginList_getPlugin(
            &service->writerHistoryPluginList, whdtest::kMemory);
        ASSERT_NE(nullptr, memory);
        g_realHistorical = memory->addHistoricalSample;
        memory->addHistoricalSample = failingHistorical;
    }

    void swapInFailingNext()
    {
        VEXA_WriterHistory_Plugin *memory = PRESPsWriterHistoryPluginList_getPlugin(
            &service->writerHistoryPluginList, whdtest::kMemory);
        ASSERT_NE(nullptr, memory);
        g_realNext = memory->nextSample;
        memory->nextSample = failingNext;
    }

    /* The first stored sample of the writer's live session, as a query
     * iterator returns it, written as an answer; the iteration stays
     * open only for the write. */
    int writeFirstStored(PRESPsServiceWriterRW *rw, REDACursor *c, int32_t *reason)
    {
        PRESWriterHistoryQueryIterator it;
        PRESWriterHistoryDriverFilter all = {};
        EXPECT_TRUE(PRESWriterHistoryDriver_createQueryIterator(rw->historyDriver, &it, &all, 0));
        EXPECT_TRUE(PRESWriterHistoryQueryIterator_begin(&it));
        void *stored = nullptr;
        EXPECT_TRUE(PRESWriterHistoryQueryIterator_next(&it, &stored));
        EXPECT_NE(nullptr, stored);
        const MIGRtpsGuid query = queryGuid(1);
        const uint8_t destination[16] = {0, 0, 0, kQueryReaderHost, 0, 0, 0, 0x20,
                                         0, 0, 0, 0x30, 0, 0, 0x01, 0x07};
        const int ok = stored == nullptr
                           ? 0
                           : PRESPsWriter_writeHistoricalWithCursor(service, reason, rw, c, -1,
                                                                    &query, destination, 1,
                                                                    stored, worker);
        EXPECT_TRUE(PRESWriterHistoryQueryIterator_finish(&it));
        return ok;
    }

    /* Waits (bounded) until every accepted-status copy of writer w is back
     * in its pool. Returns: whether they all came back in time. */
    bool copiesBack(PRESPsWriter *w)
    {
        const auto until =
            std::chrono::steady_clock::now() + jixtest::scaled(std::chrono::seconds(5));
        for (;;) {
            REDAFastBufferPoolInfo info;
            std::memset(&info, 0, sizeof info);
            withWriter(w->selfWR, [&](PRESPsServiceWriterRW *rw) {
                REDAFastBufferPool_getInfo(rw->topicQueries.serviceRequestPool, &info);
            });
            if (info.inUseCount == 0) return true;
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

/* ------------------------------------------------------------------------
 * The historical write */

TEST_F(PsWriterHistorical, EnablingAddsTheAnswerSession)
{
    PRESPsWriter *w = tqWriter(0x4002u, true);
    ASSERT_NE(nullptr, w);
    withWriter(w->selfWR, [&](PRESPsServiceWriterRW *rw) {
        EXPECT_EQ(2, rw->sessions.count);
        EXPECT_NE(nullptr, rw->topicQueries.thread);
    });
    EXPECT_EQ(idsFrom(0x4002u, 2), writersOf(service->srWriterService, 0x4002u));
}

TEST_F(PsWriterHistorical, FullSendWindowFailsAtOnceWithTimeout)
{
    /* a reliable KEEP_ALL writer with a send window of 3 whose one reader
     * never acknowledges, allowed to block for a minute: after 3 writes
     * its window is full */
    g_tq.sendWindow = 3;
    g_tq.maxBlocking = {60, 0};
    PRESPsWriter *w = tqWriter(0x4102u, true);
    ASSERT_NE(nullptr, w);
    {
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, service->tableEA));
        auto *sr = reinterpret_cast<COMMENDSrWriterService *>(service->srWriterService);
        const MIGRtpsGuid silent = {0x77, 0x20, 0x30, 0x107};
        EXPECT_TRUE(relloop::matchRemoteReader(sr, &recordOf(w)->sessions.registration[0].reliable,
                                               silent,
                                               static_cast<uint16_t>(jixtest::allocateUdpPort()),
                                               worker));
        EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, service->tableEA));
    }
    ASSERT_NO_FATAL_FAILURE(writeValues(w, 1, 3));
    int32_t reason = 0;
    PresMasks masks{0xFFFF, 0x3};
    const auto start = std::chrono::steady_clock::now();
    LogCapture log;
    int ok = -1;
    underWriter(w, [&](PRESPsServiceWriterRW *rw, REDACursor *c) {
        ok = writeFirstStored(rw, c, &reason);
    });
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(0, ok);
    EXPECT_EQ(PRES_RETCODE_TIMEOUT, reason) << std::hex << reason;
    EXPECT_NE(std::string::npos, log.text().find("max blocking time expired")) << log.text();
    EXPECT_LT(elapsed, std::chrono::seconds(30)) << "it did not wait for the blocking time";
    EXPECT_EQ(0, answersSent(w));
}

TEST_F(PsWriterHistorical, HistoryFailuresMapToTheHistoricalCodes)
{
    PresMasks masks{0xFFFF, 0x3};
    PRESPsWriter *w = tqWriter(0x4202u);
    ASSERT_NE(nullptr, w);
    ASSERT_NO_FATAL_FAILURE(writeValues(w, 1, 2));
    ASSERT_NO_FATAL_FAILURE(swapInFailingHistorical());
    struct Case {
        int retcode;
        int ok;
        int32_t reason;
        const char *line;
    } const cases[] = {
        {WRITERHISTORY_RETCODE_FULL, 0, PRES_RETCODE_TIMEOUT, "max blocking time expired"},
        {WRITERHISTORY_RETCODE_INSTANCE_FULL, 0, PRES_RETCODE_TIMEOUT, "max blocking time expired"},
        {WRITERHISTORY_RETCODE_SEND_WINDOW_FULL, 0, PRES_RETCODE_TIMEOUT,
         "max blocking time expired"},
        {WRITERHISTORY_RETCODE_RESOURCE_CONTENTION, 0, PRES_RETCODE_TIMEOUT,
         "unexpected outstanding loans"},
        {WRITERHISTORY_RETCODE_OUT_OF_ORDER, 0, PRES_RETCODE_OUT_OF_ORDER, "timestamp order"},
        {WRITERHISTORY_RETCODE_OUT_OF_RESOURCES, 0, PRES_RETCODE_OUT_OF_RESOURCES,
         "collator out of resources"},
        {WRITERHISTORY_RETCODE_NO_INSTANCE, 0, PRES_RETCODE_BAD_PARAMETER,
         "collator write no instance"},
        {WRITERHISTORY_RETCODE_LIFESPAN_EXPIRED, 1, PRES_RETCODE_OK, nullptr},
        {WRITERHISTORY_RETCODE_ERROR, 0, PRES_RETCODE_ERROR, "collator addHistorical"},
    };
    for (const Case &k : cases) {
        g_historicalRc = k.retcode;
        int32_t reason = 0;
        int ok = -1;
        LogCapture log;
        underWriter(w, [&](PRESPsServiceWriterRW *rw, REDACursor *c) {
            ok = writeFirstStored(rw, c, &reason);
        });
        EXPECT_EQ(k.ok, ok) << k.retcode;
        EXPECT_EQ(k.reason, reason) << k.retcode << " " << std::hex << reason;
        if (k.line != nullptr) {
            EXPECT_NE(std::string::npos, log.text().find(k.line)) << k.retcode << log.text();
        }
    }
    EXPECT_EQ(0, answersSent(w)) << "no refused answer reached the services";
    g_historicalRc = 0;
    int32_t reason = 0;
    int ok = -1;
    underWriter(w, [&](PRESPsServiceWriterRW *rw, REDACursor *c) {
        ok = writeFirstStored(rw, c, &reason);
    });
    EXPECT_EQ(1, ok);
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    EXPECT_EQ(1, answersSent(w));
}

/* A writer no longer enabled refuses a historical write and says so at
 * the error level, as its other operations do. */
TEST_F(PsWriterHistorical, NotEnabledWriterIsRefused)
{
    PRESPsWriter *w = tqWriter(0x4302u);
    ASSERT_NE(nullptr, w);
    ASSERT_NO_FATAL_FAILURE(writeValues(w, 1, 1));
    int32_t reason = 0;
    int ok = -1;
    PresMasks errorsOnly{0xFFFF, 0x1};
    LogCapture log;
    underWriter(w, [&](PRESPsServiceWriterRW *rw, REDACursor *c) {
        rw->writer.state = PRES_PS_ENTITY_STATE_DESTROYED;
        ok = writeFirstStored(rw, c, &reason);
        rw->writer.state = PRES_PS_ENTITY_STATE_ENABLED;
    });
    EXPECT_EQ(0, ok);
    EXPECT_EQ(PRES_RETCODE_ERROR, reason);
    EXPECT_TRUE(
        log.contains("PRESPsWriter_writeHistoricalWithCursor:pres psWriter already destroyed"))
        << log.text();
}

/* ------------------------------------------------------------------------
 * Answers */

TEST_F(PsWriterHistorical, FilteredAnswersReachTheQueryingReaderOverUdp)
{
    g_tq.period = {0, JIXNtpTime_fracFromNanosec(50000000)};
    g_tq.samplesPerPeriod = 4;
    PRESPsWriter *w = tqWriter(0x4402u);
    ASSERT_NE(nullptr, w);
    ASSERT_NO_FATAL_FAILURE(writeValues(w, 1, 20));
    Received &got = received[0];
    ASSERT_NO_FATAL_FAILURE(matchWithAnswers(w, &got));
    ASSERT_NO_FATAL_FAILURE(assertAnswerReader(w, readerPortOf(0)));
    int ok = -1;
    underWriter(w, [&](PRESPsServiceWriterRW *rw, REDACursor *c) { ok = begin(rw, c, 1, "x > 5"); });
    ASSERT_EQ(1, ok);
    std::vector<uint32_t> want;
    for (uint32_t v = 6; v <= 20; ++v) want.push_back(v);
    EXPECT_TRUE(eventually([&] { return got.count() == want.size(); },
                           std::chrono::milliseconds(20000)));
    EXPECT_EQ(want, got.sorted());
    EXPECT_TRUE(eventually([&] { return activeQueries(w) == 0; }));
    EXPECT_EQ(15, answersSent(w));
    const PRESServiceRequestAcceptedStatus s = accepted(w);
    EXPECT_EQ(1, s.totalCount);
    EXPECT_EQ(1, s.currentCount);
    EXPECT_EQ(1, s.serviceId);
    EXPECT_EQ(1, s.lastRequestHandle.keyHash[15]);
}

/* A batching writer: its history keeps batches, and an answer copies
 * them. The live batches reach the reader sample by sample; the answer to
 * a query over the TRANSIENT_LOCAL history carries every sample its
 * batches hold too, not a batch whose count frames no sample. */
TEST_F(PsWriterHistorical, ABatchingWritersAnswerCarriesEverySampleOfItsBatches)
{
    g_tq.period = {0, JIXNtpTime_fracFromNanosec(50000000)};
    newData = onBatch;
    PRESPsWriter *batched = enabledWriter(0x4403u, false, [](PRESPsServiceWriterRW *rw) {
        adjustTq(rw);
        batching(rw);
    });
    ASSERT_NE(nullptr, batched);
    const auto writeBatched = [&](uint32_t from, uint32_t to) {
        for (uint32_t v = from; v <= to; ++v) {
            int32_t reason = 0;
            ASSERT_EQ(
                1, PRESPsWriter_writeBatchInternal(batched, &reason, PRES_PS_WRITER_BATCH_WRITE, -1,
                                                   nullptr, nullptr, &v, nullptr, nullptr, worker))
                << v << " " << std::hex << reason;
        }
    };
    /* two full batches before any reader */
    ASSERT_NO_FATAL_FAILURE(writeBatched(1, 8));
    Received &got = received[0];
    ASSERT_NO_FATAL_FAILURE(matchWithAnswers(batched, &got));
    ASSERT_NO_FATAL_FAILURE(assertAnswerReader(batched, readerPortOf(0)));
    /* a live batch arrives: the way to the reader works */
    ASSERT_NO_FATAL_FAILURE(writeBatched(21, 24));
    ASSERT_TRUE(eventually([&] { return got.count() == 4u; }, std::chrono::milliseconds(20000)))
        << got.count();
    EXPECT_EQ((std::vector<uint32_t>{21, 22, 23, 24}), got.sorted());
    int ok = -1;
    underWriter(batched,
                [&](PRESPsServiceWriterRW *rw, REDACursor *c) { ok = begin(rw, c, 1, "x > 0"); });
    ASSERT_EQ(1, ok);
    EXPECT_TRUE(eventually([&] { return activeQueries(batched) == 0; }));
    EXPECT_TRUE(eventually([&] { return got.count() == 12u; }, std::chrono::milliseconds(20000)));
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 21, 22, 23, 24}), got.sorted());
    EXPECT_EQ(3, answersSent(batched)) << "one answer per stored batch";
}

TEST_F(PsWriterHistorical, PassesShareSamplesPerPeriodAmongQueries)
{
    /* Each start posts the dispatch event to run at once: the first may
     * already run (waiting for the writer) when the others post, so the
     * publisher's thread makes one or two passes before the test's own. */
    struct Case {
        int32_t samplesPerPeriod;
        int32_t maxActive;
        int64_t perPass; /* answers one pass writes while every query has samples */
    } const cases[] = {
        {10, -1, 9}, /* three queries, 3 each per pass */
        {2, -1, 3},  /* at least one each */
        {-1, 1, 10}, /* one query at a time, all of its samples */
        {5, 0, 0},   /* none served */
    };
    uint32_t oid = 0x4502u;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.samplesPerPeriod * 10 + k.maxActive);
        g_tq.samplesPerPeriod = k.samplesPerPeriod;
        g_tq.maxActive = k.maxActive;
        PRESPsWriter *w = tqWriter(oid);
        oid += 0x10000u;
        ASSERT_NE(nullptr, w);
        ASSERT_NO_FATAL_FAILURE(writeValues(w, 1, 10));
        /* the three starts under one hold: every pass sees all three */
        underWriter(w, [&](PRESPsServiceWriterRW *rw, REDACursor *c) {
            for (uint32_t n = 1; n <= 3; ++n) EXPECT_EQ(1, begin(rw, c, n, "x > 0"));
        });
        const auto passesDone = [&](int64_t n) { return n == k.perPass || n == 2 * k.perPass; };
        EXPECT_TRUE(eventually([&] { return passesDone(answersSent(w)); }));
        std::this_thread::sleep_for(jixtest::scaled(std::chrono::milliseconds(300)));
        const int64_t automatic = answersSent(w);
        EXPECT_TRUE(passesDone(automatic)) << automatic;
        underWriter(w, [&](PRESPsServiceWriterRW *rw, REDACursor *c) {
            int reason = 0;
            int more = 0;
            EXPECT_EQ(1, PRESPsWriter_publishActiveTopicQueries(service, c, rw, &reason, &more,
                                                                 worker));
            /* one query at a time: the last query's pass leaves none waiting */
            const int expectMore =
                k.maxActive == 0 ? 0 : (k.maxActive == 1 && automatic == 2 * k.perPass ? 0 : 1);
            EXPECT_EQ(expectMore, more);
        });
        EXPECT_EQ(automatic + k.perPass, answersSent(w));
    }
}

/* A refused answer is tried again from that very sample, also when the
 * filter leaves gaps in the history's numbers. */
TEST_F(PsWriterHistorical, RefusedAnswerResumesAtItsSampleAcrossFilterGaps)
{
    PRESPsWriter *w = tqWriter(0x4a02u);
    ASSERT_NE(nullptr, w);
    /* stored numbers 1 .. 10 with values 100, 1, 100, 1, ...: "x > 50"
     * takes numbers 1, 3, 5, 7, 9 */
    for (uint32_t i = 0; i < 10; ++i) ASSERT_EQ(1, write(w, i % 2 == 0 ? 100u : 1u)) << i;
    ASSERT_NO_FATAL_FAILURE(swapInFailingHistorical());
    g_failAddNumber = 3; /* the answer of number 5, in the first pass */
    PresMasks masks{0xFFFF, 0x3};
    LogCapture log;
    underWriter(w, [&](PRESPsServiceWriterRW *rw, REDACursor *c) {
        EXPECT_EQ(1, begin(rw, c, 1, "x > 50"));
    });
    EXPECT_TRUE(eventually([&] { return g_addCount.load() >= 3; }));
    EXPECT_EQ(2, answersSent(w));
    EXPECT_EQ(1, activeQueries(w)) << "the refused answer waits for the next pass";
    underWriter(w, [&](PRESPsServiceWriterRW *rw, REDACursor *c) {
        int reason = 0;
        int more = 1;
        EXPECT_EQ(1, PRESPsWriter_publishActiveTopicQueries(service, c, rw, &reason, &more, worker));
        EXPECT_EQ(0, more);
    });
    EXPECT_EQ(5, answersSent(w)) << "numbers 5, 7 and 9 in the second pass";
    EXPECT_EQ(0, activeQueries(w));
}

/* A failed step of the history's iteration loses no answer: the sample
 * fetched before it is sent, and the next pass goes on after the last
 * sample sent (the publisher's pass meets the failure; the test's own
 * pass is the next). A pass's first step that fails, before any answer,
 * leaves the whole answer to the next pass. */
TEST_F(PsWriterHistorical, FailedIterationStepLosesNoAnswer)
{
    struct Case {
        int failingStep; /* the iteration step that fails, counted from 1 */
        const char *what;
    } const cases[] = {
        {1, "the pass's first step"},
        {2, "the step after the pass's first sample"},
        {4, "a step after answers went out in the same pass"},
    };
    ASSERT_NO_FATAL_FAILURE(swapInFailingNext());
    uint32_t oid = 0x4b02u;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        g_nextCount = 0;
        g_failNextNumber = k.failingStep;
        PRESPsWriter *w = tqWriter(oid);
        oid += 0x10000u;
        ASSERT_NE(nullptr, w);
        ASSERT_NO_FATAL_FAILURE(writeValues(w, 1, 5));
        PresMasks masks{0xFFFF, 0x3};
        LogCapture log;
        underWriter(w, [&](PRESPsServiceWriterRW *rw, REDACursor *c) {
            EXPECT_EQ(1, begin(rw, c, 1, "x > 0"));
        });
        EXPECT_TRUE(eventually([&] { return g_nextCount.load() >= k.failingStep; }));
        underWriter(w, [&](PRESPsServiceWriterRW *rw, REDACursor *c) {
            EXPECT_NE(std::string::npos, log.text().find("next sample")) << log.text();
            int reason = 0;
            int more = 1;
            EXPECT_EQ(
                1, PRESPsWriter_publishActiveTopicQueries(service, c, rw, &reason, &more, worker));
            EXPECT_EQ(0, more);
        });
        EXPECT_EQ(5, answersSent(w)) << "each of the five samples answered once";
        EXPECT_EQ(0, activeQueries(w));
    }
}

/* An answer whose iteration keeps failing at the same place is tried again
 * every period, but its failure is logged once, not once a period; once a
 * step goes through, a later failure is logged again. */
TEST_F(PsWriterHistorical, AStuckIterationStepIsLoggedOncePerStop)
{
    g_tq.samplesPerPeriod = 2;
    ASSERT_NO_FATAL_FAILURE(swapInFailingNext());
    PRESPsWriter *w = tqWriter(0x4c02u);
    ASSERT_NE(nullptr, w);
    ASSERT_NO_FATAL_FAILURE(writeValues(w, 1, 5));
    PresMasks masks{0xFFFF, 0x3};
    LogCapture log;
    const auto countLines = [&](const char *needle) {
        int64_t n = 0;
        for (const std::string &line : log.lines()) {
            if (line.find(needle) != std::string::npos) ++n;
        }
        return n;
    };
    /* one pass of the test's own; returns what the pass returned */
    const auto pass = [&](int *more) {
        int ok = -1;
        underWriter(w, [&](PRESPsServiceWriterRW *rw, REDACursor *c) {
            int reason = 0;
            ok = PRESPsWriter_publishActiveTopicQueries(service, c, rw, &reason, more, worker);
        });
        return ok;
    };
    g_nextFailing = true;
    underWriter(w, [&](PRESPsServiceWriterRW *rw, REDACursor *c) {
        EXPECT_EQ(1, begin(rw, c, 1, "x > 0"));
    });
    /* the publisher's own pass meets the failure first */
    EXPECT_TRUE(eventually([&] { return countLines("next sample") >= 1; }));
    for (int period = 0; period < 4; ++period) {
        int more = 0;
        EXPECT_EQ(1, pass(&more)) << period << ": already reported";
        EXPECT_EQ(1, more) << period << ": the answer stays";
    }
    EXPECT_EQ(1, countLines("next sample")) << log.text();
    EXPECT_EQ(1, countLines("next_sample")) << "the history's step, logged where it failed";
    EXPECT_EQ(2, countLines("publish active topic queries")) << "the first pass and its event";
    EXPECT_EQ(0, answersSent(w));
    EXPECT_EQ(1, activeQueries(w));

    /* the steps go through: two answers; then stuck again, reported again */
    g_nextFailing = false;
    int more = 0;
    EXPECT_EQ(1, pass(&more));
    EXPECT_EQ(1, more);
    EXPECT_EQ(2, answersSent(w));
    g_nextFailing = true;
    EXPECT_EQ(0, pass(&more)) << "a new stop is a failed pass";
    for (int period = 0; period < 3; ++period) EXPECT_EQ(1, pass(&more)) << period;
    EXPECT_EQ(2, countLines("next sample")) << log.text();
    EXPECT_EQ(2, countLines("next_sample"));

    /* nothing is lost: the rest goes out once the history steps again */
    g_nextFailing = false;
    for (int period = 0; period < 3 && activeQueries(w) != 0; ++period) EXPECT_EQ(1, pass(&more));
    EXPECT_EQ(5, answersSent(w));
    EXPECT_EQ(0, activeQueries(w));
}

TEST_F(PsWriterHistorical, AcceptedStatusVolatileWriterAndCancel)
{
    g_tq.durability = 0;
    PRESPsWriter *v = tqWriter(0x4602u);
    ASSERT_NE(nullptr, v);
    ASSERT_NO_FATAL_FAILURE(writeValues(v, 1, 5));
    underWriter(v, [&](PRESPsServiceWriterRW *rw, REDACursor *c) {
        EXPECT_EQ(1, begin(rw, c, 1, "x > 0"));
        EXPECT_EQ(1, begin(rw, c, 1, "x > 0")); /* the same GUID again */
    });
    PRESServiceRequestAcceptedStatus s = accepted(v);
    EXPECT_EQ(2, s.totalCount) << "every start counts";
    EXPECT_EQ(1, s.currentCount) << "the GUID entered the set once";
    EXPECT_EQ(0, activeQueries(v)) << "a VOLATILE writer publishes nothing";
    std::this_thread::sleep_for(jixtest::scaled(std::chrono::milliseconds(100)));
    EXPECT_EQ(0, answersSent(v));

    /* cancellation through the service: the record and the writer's GUID */
    const MIGRtpsGuid query = queryGuid(1);
    const MIGRtpsGuid reader = {kQueryReaderHost, 0x20, 0x30, kReaderOid};
    PRESTopicQuerySelection selection;
    PRESTopicQuerySelection_initialize(&selection);
    const PRESInstanceHandle request = {};
    REDAWeakReference record = REDA_WEAK_REFERENCE_INVALID;
    int reason = 0;
    ASSERT_EQ(1, PRESPsService_assertRemoteTopicQuery(service, &reason, &record, &selection, &query,
                                                      &reader, &request, 0, worker));
    ASSERT_EQ(1, PRESPsService_cancelTopicQuery(service, &reason, &query, worker));
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    s = accepted(v);
    EXPECT_EQ(0, s.currentCount);
    withWriter(v->selfWR, [&](PRESPsServiceWriterRW *rw) {
        EXPECT_EQ(0, REDAInlineList_getSize(&rw->topicQueries.accepted));
    });
    /* a second cancel finds nothing */
    LogCapture quiet;
    reason = 0;
    EXPECT_EQ(1, PRESPsService_cancelTopicQuery(service, &reason, &query, worker));
    EXPECT_EQ(PRES_RETCODE_ERROR, reason);
    EXPECT_EQ(0, accepted(v).currentCount);
}

/* A cancellation that finds no copy of the accepted status for a writer
 * that held the query (its pool drained, the growth failing) fails with
 * the out-of-resources reason, so its caller tells it from an ordinary
 * error; the writer's count went down and its answer ended all the same. */
TEST_F(PsWriterHistorical, ACancelWithoutAStatusCopyFailsOutOfResources)
{
    g_tq.durability = 0;
    PRESPsWriter *v = tqWriter(0x4702u);
    ASSERT_NE(nullptr, v);
    const MIGRtpsGuid query = queryGuid(1);
    bool bufferFailed = false;
    for (jixtest::AllocationFailureSweep sweep("cancel", 200, jixtest::SweptThreads::Calling);
         sweep.next();) {
        SCOPED_TRACE(sweep.step());
        ASSERT_EQ(1, storeQuery(1));
        underWriter(v, [&](PRESPsServiceWriterRW *rw, REDACursor *c) {
            EXPECT_EQ(1, begin(rw, c, 1, "x > 0"));
        });
        /* the start's own status event gives its copy back on the event
         * thread; drained before that, the copy would come back after the
         * drain and the cancel would find it */
        ASSERT_TRUE(copiesBack(v)) << "a status copy never came back to its pool";
        std::vector<void *> drained;
        withWriter(v->selfWR, [&](PRESPsServiceWriterRW *rw) {
            while (void *b =
                       REDAFastBufferPool_getBufferNoMalloc(rw->topicQueries.serviceRequestPool)) {
                drained.push_back(b);
            }
        });
        LogCapture log;
        int reason = 0;
        sweep.arm();
        const int ok = PRESPsService_cancelTopicQuery(service, &reason, &query, worker);
        const bool complete = sweep.disarm();
        withWriter(v->selfWR, [&](PRESPsServiceWriterRW *rw) {
            for (void *b : drained)
                REDAFastBufferPool_returnBuffer(rw->topicQueries.serviceRequestPool, b);
        });
        if (log.contains("instance handle buffer")) {
            bufferFailed = true;
            EXPECT_EQ(0, ok);
            EXPECT_EQ(PRES_RETCODE_OUT_OF_RESOURCES, reason);
            EXPECT_EQ(0, accepted(v).currentCount);
        } else if (complete) {
            EXPECT_EQ(1, ok);
            EXPECT_EQ(PRES_RETCODE_OK, reason);
        }
        /* a run that failed elsewhere leaves the query for the next step */
        LogCapture quiet;
        int ignored = 0;
        PRESPsService_cancelTopicQuery(service, &ignored, &query, worker);
    }
    EXPECT_TRUE(bufferFailed) << "no step reached the status copy";
}

/* The statuses the writer's own listener was given, in order. */
std::mutex g_acceptedMutex;
std::vector<PRESServiceRequestAcceptedStatus> g_acceptedCalls;
void recordAccepted(PRESPsWriterListener *, PRESPsWriter *, const PRESServiceRequestAcceptedStatus *s,
                    REDAWorker *)
{
    std::lock_guard<std::mutex> hold(g_acceptedMutex);
    g_acceptedCalls.push_back(*s);
}
std::vector<PRESServiceRequestAcceptedStatus> acceptedCalls()
{
    std::lock_guard<std::mutex> hold(g_acceptedMutex);
    return g_acceptedCalls;
}

/* Each change of the accepted status is an event of its own carrying the
 * status as it was then: two starts made while the event thread waits
 * for the writer give two deliveries (not one folded), a cancellation a
 * third. Untaken, the writer's change counts are those of the last copy
 * and the status condition holds the bit. */
TEST_F(PsWriterHistorical, EachAcceptedStatusChangeIsDeliveredWithItsCopy)
{
    g_tq.durability = 0; /* counted only: no answers in the way */
    PRESPsWriter *w = tqWriter(0x4802u);
    ASSERT_NE(nullptr, w);
    PRESPsWriterListener listener = {};
    listener.onServiceRequestAccepted = recordAccepted;
    {
        std::lock_guard<std::mutex> hold(g_acceptedMutex);
        g_acceptedCalls.clear();
    }
    withWriter(w->selfWR, [&](PRESPsServiceWriterRW *rw) {
        rw->listener = &listener;
        rw->listenerMask = PRES_STATUS_SERVICE_REQUEST_ACCEPTED;
    });
    underWriter(w, [&](PRESPsServiceWriterRW *rw, REDACursor *c) {
        EXPECT_EQ(1, begin(rw, c, 1, "x > 0"));
        EXPECT_EQ(1, begin(rw, c, 2, "x > 0"));
    });
    ASSERT_TRUE(eventually([&] { return acceptedCalls().size() == 2u; })) << acceptedCalls().size();
    const MIGRtpsGuid query = queryGuid(2);
    ASSERT_EQ(1, storeQuery(2));
    int reason = 0;
    ASSERT_EQ(1, PRESPsService_cancelTopicQuery(service, &reason, &query, worker));
    ASSERT_TRUE(eventually([&] { return acceptedCalls().size() == 3u; }));
    struct Want {
        int32_t total, totalChange, current, currentChange;
        uint8_t request;
    } const want[] = {{1, 1, 1, 1, 1}, {2, 2, 2, 2, 2}, {2, 0, 1, 1, 2}};
    const std::vector<PRESServiceRequestAcceptedStatus> got = acceptedCalls();
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(want[i].total, got[i].totalCount) << i;
        EXPECT_EQ(want[i].totalChange, got[i].totalCountChange) << i;
        EXPECT_EQ(want[i].current, got[i].currentCount) << i;
        EXPECT_EQ(want[i].currentChange, got[i].currentCountChange) << i;
        EXPECT_EQ(want[i].request, got[i].lastRequestHandle.keyHash[15]) << i;
        EXPECT_EQ(1, got[i].serviceId) << i;
    }
    withWriter(w->selfWR, [&](PRESPsServiceWriterRW *rw) {
        EXPECT_EQ(0, rw->statuses.serviceRequestAccepted.totalCountChange) << "taken";
        EXPECT_EQ(0, rw->statuses.serviceRequestAccepted.currentCountChange);
        EXPECT_EQ(0u, rw->writer.statusCondition.changedStatuses &
                          PRES_STATUS_SERVICE_REQUEST_ACCEPTED)
            << "a taken status only pulses";
        /* nobody takes the next ones */
        rw->listenerMask = 0;
    });
    underWriter(w, [&](PRESPsServiceWriterRW *rw, REDACursor *c) {
        EXPECT_EQ(1, begin(rw, c, 3, "x > 0"));
        EXPECT_EQ(1, begin(rw, c, 4, "x > 0"));
    });
    /* both events ran: the bit is set (only an untaken delivery sets it)
     * and the counts are the second copy's */
    EXPECT_TRUE(eventually([&] {
        bool done = false;
        withWriter(w->selfWR, [&](PRESPsServiceWriterRW *rw) {
            done = (rw->writer.statusCondition.changedStatuses &
                    PRES_STATUS_SERVICE_REQUEST_ACCEPTED) != 0 &&
                   rw->statuses.serviceRequestAccepted.totalCountChange == 2;
        });
        return done;
    }));
    withWriter(w->selfWR, [&](PRESPsServiceWriterRW *rw) {
        const PRESServiceRequestAcceptedStatus &s = rw->statuses.serviceRequestAccepted;
        EXPECT_EQ(4, s.totalCount);
        EXPECT_EQ(3, s.currentCount);
        EXPECT_EQ(2, s.totalCountChange) << "the last copy's, both starts since the listener took";
        EXPECT_EQ(2, s.currentCountChange);
        EXPECT_NE(0u, rw->writer.statusCondition.changedStatuses &
                          PRES_STATUS_SERVICE_REQUEST_ACCEPTED);
        rw->listener = nullptr;
    });
    EXPECT_EQ(3u, acceptedCalls().size());
    /* a reader of the status sees the counts and clears them */
    PRESServiceRequestAcceptedStatus out = {};
    ASSERT_TRUE(PRESPsWriter_getServiceRequestAcceptedStatus(w, &out, 1, worker));
    EXPECT_EQ(2, out.totalCountChange);
    EXPECT_EQ(0, accepted(w).totalCountChange);
}

/* An accepted status nobody took leaves its bit up; the listener that
 * takes the next change (both in its copy) lowers it again. */
TEST_F(PsWriterHistorical, ATakenAcceptedStatusLowersTheBitAnUntakenOneLeft)
{
    g_tq.durability = 0;
    PRESPsWriter *w = tqWriter(0x4902u);
    ASSERT_NE(nullptr, w);
    PRESPsWriterListener listener = {};
    listener.onServiceRequestAccepted = recordAccepted;
    {
        std::lock_guard<std::mutex> hold(g_acceptedMutex);
        g_acceptedCalls.clear();
    }
    constexpr PRESStatusMask BIT = PRES_STATUS_SERVICE_REQUEST_ACCEPTED;
    underWriter(w, [&](PRESPsServiceWriterRW *rw, REDACursor *c) {
        EXPECT_EQ(1, begin(rw, c, 1, "x > 0"));
    });
    ASSERT_TRUE(eventually([&] {
        bool raised = false;
        withWriter(w->selfWR, [&](PRESPsServiceWriterRW *rw) {
            raised = (rw->writer.statusCondition.changedStatuses & BIT) != 0;
        });
        return raised;
    }));
    withWriter(w->selfWR, [&](PRESPsServiceWriterRW *rw) {
        rw->listener = &listener;
        rw->listenerMask = BIT;
    });
    underWriter(w, [&](PRESPsServiceWriterRW *rw, REDACursor *c) {
        EXPECT_EQ(1, begin(rw, c, 2, "x > 0"));
    });
    ASSERT_TRUE(eventually([&] { return acceptedCalls().size() == 1u; }));
    EXPECT_EQ(2, acceptedCalls()[0].totalCountChange) << "both changes in the copy";
    withWriter(w->selfWR, [&](PRESPsServiceWriterRW *rw) {
        EXPECT_EQ(0, rw->statuses.serviceRequestAccepted.totalCountChange);
        EXPECT_EQ(0u, rw->writer.statusCondition.changedStatuses & BIT);
        EXPECT_EQ(0, rw->writer.statusCondition.base.triggerValue) << "no stale trigger";
        rw->listener = nullptr;
        rw->listenerMask = 0;
    });
}

/* What an accepted listener was given and read from inside the call. */
struct AcceptedRead {
    int result = -1;
    PRESServiceRequestAcceptedStatus given = {};
    PRESServiceRequestAcceptedStatus read = {};
};
std::vector<AcceptedRead> g_acceptedReads;
void readAccepted(PRESPsWriterListener *, PRESPsWriter *w,
                  const PRESServiceRequestAcceptedStatus *s, REDAWorker *worker)
{
    AcceptedRead r;
    r.given = *s;
    r.result = PRESPsWriter_getServiceRequestAcceptedStatus(w, &r.read, 1, worker);
    std::lock_guard<std::mutex> hold(g_acceptedMutex);
    g_acceptedReads.push_back(r);
}

/* The accepted listener runs with its writer's record closed: it reads its
 * own status from inside the call and gets it, the change already taken by
 * the call, and the read leaves no error. */
TEST_F(PsWriterHistorical, TheAcceptedListenerReadsItsOwnStatusInsideTheCall)
{
    g_tq.durability = 0;
    PRESPsWriter *w = tqWriter(0x4d02u);
    ASSERT_NE(nullptr, w);
    PRESPsWriterListener listener = {};
    listener.onServiceRequestAccepted = readAccepted;
    {
        std::lock_guard<std::mutex> hold(g_acceptedMutex);
        g_acceptedReads.clear();
    }
    withWriter(w->selfWR, [&](PRESPsServiceWriterRW *rw) {
        rw->listener = &listener;
        rw->listenerMask = PRES_STATUS_SERVICE_REQUEST_ACCEPTED;
    });
    LogCapture log;
    underWriter(w, [&](PRESPsServiceWriterRW *rw, REDACursor *c) {
        EXPECT_EQ(1, begin(rw, c, 1, "x > 0"));
    });
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> hold(g_acceptedMutex);
        return g_acceptedReads.size() == 1u;
    }));
    AcceptedRead r;
    {
        std::lock_guard<std::mutex> hold(g_acceptedMutex);
        r = g_acceptedReads[0];
    }
    EXPECT_EQ(1, r.given.totalCountChange);
    EXPECT_EQ(1, r.result) << log.text();
    EXPECT_EQ(1, r.read.totalCount);
    EXPECT_EQ(1, r.read.currentCount);
    EXPECT_EQ(0, r.read.totalCountChange) << "the call took the change";
    EXPECT_FALSE(log.contains("!modify")) << log.text();
    withWriter(w->selfWR, [&](PRESPsServiceWriterRW *rw) {
        EXPECT_EQ(
            0u, rw->writer.statusCondition.changedStatuses & PRES_STATUS_SERVICE_REQUEST_ACCEPTED);
        rw->listener = nullptr;
        rw->listenerMask = 0;
    });
}

TEST_F(PsWriterHistorical, CancelEndsAnAnswerInProgress)
{
    g_tq.samplesPerPeriod = 1;
    PRESPsWriter *w = tqWriter(0x4702u);
    ASSERT_NE(nullptr, w);
    ASSERT_NO_FATAL_FAILURE(writeValues(w, 1, 10));
    const MIGRtpsGuid query = queryGuid(7);
    ASSERT_EQ(1, storeQuery(7));
    int reason = 0;
    underWriter(w, [&](PRESPsServiceWriterRW *rw, REDACursor *c) { EXPECT_EQ(1, begin(rw, c, 7, "x > 0")); });
    EXPECT_TRUE(eventually([&] { return answersSent(w) == 1; }));
    EXPECT_EQ(1, activeQueries(w));
    ASSERT_EQ(1, PRESPsService_cancelTopicQuery(service, &reason, &query, worker));
    EXPECT_EQ(0, activeQueries(w));
    underWriter(w, [&](PRESPsServiceWriterRW *rw, REDACursor *c) {
        int more = 1;
        EXPECT_EQ(1, PRESPsWriter_publishActiveTopicQueries(service, c, rw, &reason, &more, worker));
        EXPECT_EQ(0, more);
    });
    EXPECT_EQ(1, answersSent(w));
}

/* A filter type an active query compiled with is in use until the query
 * ends: it cannot be unregistered before, so its filter object is still
 * there when the query's filter is finalized, and it can be after. */
void ownedFinalize(int32_t, void *object, void *) { EXPECT_EQ(7, *static_cast<int *>(object)); }

/* Registers kFilterClass again with a filter object of its own (7), which
 * the finalization of each of its filters reads. */
void useOwnedFilterType(PRESParticipant *participant, REDAWorker *worker)
{
    ASSERT_TRUE(PRESParticipant_unregisterContentFilterType(participant, nullptr, kFilterClass,
                                                            nullptr, worker));
    PRESContentFilterTypeFunctions f = {};
    f.compile = aboveCompile;
    f.evaluate = aboveEvaluate;
    f.finalize = ownedFinalize;
    f.filterObject = new int(7);
    ASSERT_TRUE(PRESParticipant_registerContentFilterType(participant, nullptr, kFilterClass, &f, 0,
                                                          worker));
}

TEST_F(PsWriterHistorical, AQueryHoldsItsFilterTypeUntilItEnds)
{
    ASSERT_NO_FATAL_FAILURE(useOwnedFilterType(participant, worker));
    g_tq.samplesPerPeriod = 1;
    PRESPsWriter *w = tqWriter(0x4708u);
    ASSERT_NE(nullptr, w);
    ASSERT_NO_FATAL_FAILURE(writeValues(w, 1, 10));
    const MIGRtpsGuid query = queryGuid(8);
    ASSERT_EQ(1, storeQuery(8));
    underWriter(w, [&](PRESPsServiceWriterRW *rw, REDACursor *c) {
        EXPECT_EQ(1, begin(rw, c, 8, "x > 0"));
    });
    EXPECT_EQ(1, activeQueries(w));
    int reason = 0;
    void *object = nullptr;
    const int early = PRESParticipant_unregisterContentFilterType(participant, &reason,
                                                                  kFilterClass, &object, worker);
    EXPECT_EQ(0, early);
    EXPECT_EQ(PRES_RETCODE_PRECONDITION_NOT_MET, reason);
    if (early) delete static_cast<int *>(object);
    ASSERT_EQ(1, PRESPsService_cancelTopicQuery(service, &reason, &query, worker));
    EXPECT_EQ(0, activeQueries(w));
    if (!early) {
        EXPECT_TRUE(PRESParticipant_unregisterContentFilterType(participant, nullptr, kFilterClass,
                                                                &object, worker));
        delete static_cast<int *>(object);
    }
}

/* A query's parameter list that claims more octets than it holds is not
 * well formed, so none of its strings is taken into the filter's
 * property: the property is sized by what it is given, whatever the
 * claim, and the filter compiles alike for a claim one octet past the
 * list and for one near 2^31 (a claim the property's size added up
 * from). */
TEST_F(PsWriterHistorical, AParameterListsClaimedLengthDoesNotSizeTheFilterProperty)
{
    PRESPsWriter *w = tqWriter(0x4a01u);
    ASSERT_NE(nullptr, w);
    char parameters[2] = {'5', 0};
    const struct {
        int32_t claim;
        uint32_t held; /* octets of parameters given */
    } lists[] = {{3, 2}, {0x7ffffff0, 2}, {0x7ffffff0, 0}};
    for (const auto &list : lists) {
        const int32_t claim = list.claim;
        PRESTopicQuerySelection selection;
        PRESTopicQuerySelection_initialize(&selection);
        selection.filterClassName = const_cast<char *>(kFilterClass);
        selection.filterExpression = const_cast<char *>("x > 5");
        selection.filterParameters.totalLength = claim;
        selection.filterParameters.bufferSize = list.held;
        selection.filterParameters.buffer = list.held > 0 ? parameters : nullptr;
        underWriter(w, [&](PRESPsServiceWriterRW *rw, REDACursor *) {
            LogCapture log;
            int reason = PRES_RETCODE_ERROR;
            PRESContentFilterPolicy policy;
            char *property = nullptr;
            EXPECT_EQ(1, PRESPsWriter_createContentFilterPolicyFromTopicQuery(
                             service, rw, &reason, &policy, &property, &selection, worker))
                << "claim " << claim << " of " << list.held << log.text();
            EXPECT_EQ(PRES_RETCODE_OK, reason) << "claim " << claim;
            EXPECT_EQ(1, policy.doFilter) << "claim " << claim;
            ASSERT_NE(nullptr, property) << "claim " << claim;
            PRESParticipant_finalizeContentFilteredTopicPolicy(&policy);
            JIXOsapiHeap_freeBufferNotAligned(property);
        });
    }
}

/* A writer destroyed while it answers ends every answer: each gives back
 * the use of its filter type (which can then be unregistered), and the
 * events posted for the writer (its accepted status, its passes) find it
 * gone. */
TEST_F(PsWriterHistorical, DestroyingTheWriterEndsItsAnswersInProgress)
{
    ASSERT_NO_FATAL_FAILURE(useOwnedFilterType(participant, worker));
    g_tq.samplesPerPeriod = 1;
    PRESPsWriter *w = tqWriter(0x4902u);
    ASSERT_NE(nullptr, w);
    ASSERT_NO_FATAL_FAILURE(writeValues(w, 1, 10));
    ASSERT_EQ(1, storeQuery(9));
    ASSERT_EQ(1, storeQuery(10));
    underWriter(w, [&](PRESPsServiceWriterRW *rw, REDACursor *c) {
        EXPECT_EQ(1, begin(rw, c, 9, "x > 0"));
        EXPECT_EQ(1, begin(rw, c, 9, "x > 2")); /* a second answer to one query */
        EXPECT_EQ(1, begin(rw, c, 10, "x > 4"));
    });
    EXPECT_EQ(3, activeQueries(w));
    {
        LogCapture log;
        int reason = 0;
        ASSERT_EQ(1, destroyThroughService(w, &reason)) << std::hex << reason << log.text();
        settle();
    }
    void *object = nullptr;
    EXPECT_TRUE(PRESParticipant_unregisterContentFilterType(participant, nullptr, kFilterClass,
                                                            &object, worker));
    delete static_cast<int *>(object);
}

/* ------------------------------------------------------------------------
 * Dispatch of stored queries */

TEST_F(PsWriterHistorical, StoredQueriesFollowTheStateTables)
{
    PRESPsWriter *w = tqWriter(0x4802u);
    ASSERT_NE(nullptr, w);
    ASSERT_NO_FATAL_FAILURE(writeValues(w, 1, 4));
    const MIGRtpsGuid reader = {kQueryReaderHost, 0x20, 0x30, kReaderOid};
    const MIGRtpsGuid other = {kQueryReaderHost, 0x20, 0x30, kReaderOid + 0x100};
    PRESTopicQuerySelection selection;
    PRESTopicQuerySelection_initialize(&selection);
    selection.filterClassName = const_cast<char *>(kFilterClass);
    selection.filterExpression = const_cast<char *>("x > 2");
    const PRESInstanceHandle request = {};
    int reason = 0;
    /* query 1 made after the reader's announcement 10, query 2 of another reader */
    const MIGRtpsGuid q1 = queryGuid(1);
    const MIGRtpsGuid q2 = queryGuid(2);
    ASSERT_EQ(1, PRESPsService_assertRemoteTopicQuery(service, &reason, nullptr, &selection, &q1,
                                                      &reader, &request, 10, worker));
    ASSERT_EQ(1, PRESPsService_assertRemoteTopicQuery(service, &reason, nullptr, &selection, &q2,
                                                      &other, &request, 0, worker));
    struct Step {
        bool newMatch;
        int64_t epoch;
        int32_t started; /* starts on the writer so far */
    } const steps[] = {
        {true, 5, 0},   /* off sync: the reader's announcement is older */
        {false, 10, 1}, /* the reader caught up: state 0 -> 1, dispatched */
        {false, 11, 1}, /* state 1, a reader change: not again */
        {true, 11, 2},  /* a new match answers again */
    };
    for (const Step &k : steps) {
        /* as linking calls it: its table locks hold the table area */
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, service->tableEA));
        underWriter(w, [&](PRESPsServiceWriterRW *rw, REDACursor *c) {
            const int ok = k.newMatch ? PRESPsService_dispatchTopicQueriesOnNewMatch(
                                            service, c, rw, &reader, k.epoch, worker)
                                      : PRESPsService_dispatchTopicQueriesOnRemoteReaderChange(
                                            service, c, rw, &reader, k.epoch, worker);
            EXPECT_EQ(1, ok);
        });
        EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, service->tableEA));
        EXPECT_EQ(k.started, accepted(w).totalCount) << k.epoch;
    }
    EXPECT_EQ(1, accepted(w).currentCount);
    /* two answers of query 1 (values 3 and 4 each), none of query 2 */
    EXPECT_TRUE(eventually([&] { return answersSent(w) == 4; })) << answersSent(w);
    EXPECT_TRUE(eventually([&] { return activeQueries(w) == 0; }));
}

TEST_F(PsWriterHistorical, WriterWithoutDispatchIgnoresQueries)
{
    PRESPsWriter *w = enabledWriter(0x4902u, false);
    ASSERT_NE(nullptr, w);
    int ok = -1;
    int reason = 0;
    PresMasks masks{0xFFFF, 0xF};
    LogCapture log;
    underWriter(w, [&](PRESPsServiceWriterRW *rw, REDACursor *c) {
        ok = begin(rw, c, 1, "x > 0", kReaderOid, &reason);
    });
    EXPECT_EQ(1, ok);
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    EXPECT_NE(std::string::npos, log.text().find("doesn't enable them")) << log.text();
    EXPECT_EQ(0, accepted(w).totalCount);
}

/* An answer holds no sample past the writer's lifespan, also while the
 * history has not pruned it yet: a reader would keep it for a whole
 * lifespan from its arrival. */
TEST_F(PsWriterHistorical, AnswersLeaveOutSamplesPastTheirLifespan)
{
    g_tq.finiteLifespan = true;
    g_tq.lifespan = {1, 0};
    PRESPsWriter *w = tqWriter(0x4c02u);
    ASSERT_NE(nullptr, w);
    ASSERT_NO_FATAL_FAILURE(writeValues(w, 1, 3));
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    ASSERT_NO_FATAL_FAILURE(writeValues(w, 4, 5));
    PresMasks masks{0xFFFF, 0x3};
    LogCapture log;
    underWriter(w, [&](PRESPsServiceWriterRW *rw, REDACursor *c) {
        EXPECT_EQ(1, begin(rw, c, 1, "x > 0"));
    });
    EXPECT_TRUE(eventually([&] { return activeQueries(w) == 0; }));
    EXPECT_EQ(2, answersSent(w)) << "values 4 and 5 only";
}
