/* The waits of a writer whose history is the database history (SQLite
 * through unixODBC) whose sample cache holds four records, end to end
 * over UDPv4 on 127.0.0.1: a write that finds every cached record on loan
 * waits for a loan to come back, and succeeds when one comes back within
 * its max_blocking_time or times out when none does; the end of a
 * KEEP_ALL coherent set that must keep a marker its reader still owes,
 * beside more kept markers than half the cache, waits for the reader's
 * acknowledgment, and ends when it comes within max_blocking_time or
 * times out when it does not; so does the end of a set whose marker finds
 * every cached record on loan; a repair that cannot read a sample back
 * while the loans are out is answered once they are back. Afterwards the
 * reader takes every value.
 * Threads: the test's, one of its own (giving the loans back, or letting
 * the reader's acknowledgments pass), the facades'. */
#include "TwoParticipantFixture.h"

#include "presentation/FlowController.h"
#include "presentation/PsReaderWriter.h"
#include "presentation/WriterHistoryDriver.h"

#include "support/LogCapture.h"
#include "support/OdbcTestSupport.h"
#include "support/ScopedLogMasks.h"

#include "writer_history/WriterHistoryLog.h"

#include "writer_history/WriterHistoryOdbc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace twoparticipants;

constexpr int32_t kTransientLocal = 1;
constexpr PRESPsPresentationQos kTopicCoherent = {PRES_ACCESS_SCOPE_TOPIC, 1, 0};

/* How a wait ends: the room comes within max_blocking_time (after
 * delayMs) or never while the writer waits. */
struct Wait {
    const char *what;
    bool roomComes;
    int32_t blockingMs;
    int32_t delayMs;
};
void PrintTo(const Wait &w, std::ostream *os) { *os << w.what; }

class DatabaseHistoryWriter : public TwoParticipantFixture {
protected:
    void adjustSides() override
    {
        pub->writerEnds.presentation = kTopicCoherent;
        sub->readerEnds.presentation = kTopicCoherent;
    }
    void SetUp() override
    {
        /* a data source name of each test's own: a name connected to once
         * fails to connect again in the same process on another file */
        static int made = 0;
        dsn = sources.addSqlite("wait" + std::to_string(++made));
        TwoParticipantFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        keepHistoryInDatabase(pub, properties, dsn);
        given[0] = properties[0];
        given[1] = properties[1];
        given[2] = {
            const_cast<char *>(PRES_WRITERHISTORY_ODBC_PLUGIN_NAME ".sample_cache_max_size"),
            &cacheSize[0], 0};
        giveWritersProperties(pub, given, 3);
        const int32_t blockingMs = blockingMs_;
        pub->writerDurability = kTransientLocal;
        pub->moreWriterProperty = [blockingMs](PRESPsServiceWriterProperty *p) {
            p->reliability.maxBlockingTime = {
                blockingMs / 1000,
                JIXNtpTime_fracFromNanosec(static_cast<uint32_t>(blockingMs % 1000) * 1000000u)};
        };
    }

    /* Makes kWriter on the database history with a cache of four. */
    void makeWriter(const LogCapture &log)
    {
        writer = pub->makeWriter(kWriter, true, 0);
        int32_t id = -1, cacheMax = -1;
        pub->withWriter(writer, [&](PRESPsServiceWriterRW *rw) {
            if (rw->historyDriver == nullptr) return;
            id = rw->historyDriver->plugin->classId;
            cacheMax = static_cast<WriterHistoryOdbc *>(rw->historyDriver->history)->sampleCacheMax;
        });
        ASSERT_EQ(VEXA_WRITERHISTORY_CLASS_ID_DATABASE, id) << log.text();
        ASSERT_EQ(4, cacheMax) << log.text();
    }

    /* A reliable TRANSIENT_LOCAL coherent reader of topic "A", matched. */
    void linkReader()
    {
        SubscribingSide::LocalReader d;
        d.oid = kReader;
        d.durability = kTransientLocal;
        d.coherentAccess = 1;
        d.accessScope = kTopicCoherent.accessScope;
        d.port = jixtest::allocateUdpPort();
        reader = sub->makeReader(d);
        WriterAnnouncement w("A", "U", true, pub->writerPort);
        w.p.durabilityQosPolicy.kind = kTransientLocal;
        w.p.presentationQosPolicy = kTopicCoherent;
        ASSERT_EQ(1, announceWriter(kWriter, w));
        ReaderAnnouncement a("A", "T", true, d.port);
        a.p.durabilityQosPolicy.kind = kTransientLocal;
        a.p.presentationQosPolicy = kTopicCoherent;
        ASSERT_EQ(1, announceReader(kReader, a));
        awaitMatches(1);
    }

    int tryWrite(uint32_t value, int32_t *reason)
    {
        return PRESPsWriter_writeInternal(writerHandle(writer), reason, -1, nullptr, nullptr,
                                          &value, nullptr, pub->worker);
    }

    /* Lends the history's sample sn, as the reliable writer's send agent
     * does while it gathers a grant. */
    void *lend(uint32_t sn, const LogCapture &log)
    {
        void *sample = nullptr;
        int found = 0;
        const REDASequenceNumber number = {0, sn};
        pub->withWriter(writer, [&](PRESPsServiceWriterRW *rw) {
            EXPECT_EQ(1, PRESWriterHistoryDriver_requestData(
                             rw->historyDriver, &sample, &found, nullptr, nullptr, nullptr, nullptr,
                             0, PRES_WRITERHISTORYDRIVER_NO_FILTER_INDEX, nullptr, nullptr, &number,
                             nullptr, pub->worker))
                << log.text();
        });
        EXPECT_EQ(1, found) << "sample " << sn << "\n" << log.text();
        return sample;
    }

    /* Lends the history's samples first..last, in order. */
    std::vector<void *> lendEach(uint32_t first, uint32_t last, const LogCapture &log)
    {
        std::vector<void *> loans;
        for (uint32_t sn = first; sn <= last; ++sn) loans.push_back(lend(sn, log));
        return loans;
    }

    /* Writes the values 1..last while every send of the writer is lost. */
    void writeLost(uint32_t last, const LogCapture &log)
    {
        jixtest::LossyTransport_setDropPercent(pub->transport(), 100);
        int32_t reason = 0;
        for (uint32_t v = 1; v <= last; ++v) ASSERT_EQ(1, tryWrite(v, &reason)) << v << log.text();
    }

    /* Returns: the number of lines logged that hold needle. */
    static int countLines(const LogCapture &log, const std::string &needle)
    {
        int n = 0;
        for (const std::string &line : log.lines()) n += line.find(needle) != std::string::npos;
        return n;
    }

    /* Gives the loans back from a thread of its own (worker w), as the
     * send agent does once it has sent them. */
    void giveBack(const std::vector<void *> &loans, REDAWorker *w)
    {
        REDACursor *c = nullptr;
        auto *rw = static_cast<PRESPsServiceWriterRW *>(
            PRESTest_openRecord(pub->service->writerCursor[0], &writer, "pres psWriter", &c, w));
        if (rw == nullptr) {
            ADD_FAILURE() << "writer record";
            return;
        }
        for (void *s : loans) EXPECT_EQ(1, PRESWriterHistoryDriver_finish(rw->historyDriver, s, w));
        REDACursor_finish(c);
    }

    /* The reader takes until it has want; it is then exactly want. */
    void expectTaken(const std::vector<uint32_t> &want, const LogCapture &log)
    {
        std::vector<uint32_t> taken;
        EXPECT_TRUE(eventually(
            [&] {
                takeEachArrived(reader, [&](const psrq::Data &d, const PRESLoanedSampleInfo &) {
                    taken.push_back(static_cast<uint32_t>(d.a));
                });
                return taken.size() >= want.size();
            },
            std::chrono::milliseconds(20000)))
            << wireCounts() << log.text();
        EXPECT_EQ(want, taken);
    }

    PRESPsWriterGroup *publisher() { return &pub->group()->group; }

    jixtest::OdbcDataSources sources;
    std::string dsn;
    int32_t blockingMs_ = 1000; /* the writer's max_blocking_time */
    std::string cacheSize = "4";
    PRESProperty properties[2] = {};
    PRESProperty given[3] = {};
    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference reader = REDA_WEAK_REFERENCE_INVALID;
};

class TwoParticipantDatabaseHistoryWait : public DatabaseHistoryWriter,
                                          public ::testing::WithParamInterface<Wait> {
protected:
    void SetUp() override
    {
        blockingMs_ = GetParam().blockingMs;
        DatabaseHistoryWriter::SetUp();
    }
};

class TwoParticipantDatabaseHistoryRepair : public DatabaseHistoryWriter {};

/* Four samples written and all four lent (the cache holds nothing else):
 * the fifth write waits. A loan given back within max_blocking_time wakes
 * it and it is stored; else it ends with a timeout after its blocking
 * time and stores nothing, and once the loans are back the same write
 * succeeds. The late joiner then takes 1..5 once and in order. */
TEST_P(TwoParticipantDatabaseHistoryWait, AWriteBesideACacheOfLentSamplesWaitsForALoanToComeBack)
{
    const Wait c = GetParam();
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(makeWriter(log));
    int32_t reason = 0;
    for (uint32_t v = 1; v <= 4; ++v) ASSERT_EQ(1, tryWrite(v, &reason)) << v << log.text();
    const std::vector<void *> loans = lendEach(1, 4, log);
    ASSERT_FALSE(HasFailure());

    std::thread returner;
    if (c.roomComes) {
        returner = std::thread([&] {
            REDAWorker *w = pub->newWorker("returner");
            std::this_thread::sleep_for(std::chrono::milliseconds(c.delayMs));
            giveBack(loans, w);
            pub->destroyWorker(w);
        });
    }
    const auto before = std::chrono::steady_clock::now();
    reason = 0;
    const int wrote = tryWrite(5, &reason);
    const auto waited = std::chrono::steady_clock::now() - before;
    if (returner.joinable()) returner.join();
    if (c.roomComes) {
        EXPECT_EQ(1, wrote) << "reason " << reason << "\n" << log.text();
        EXPECT_GE(waited, std::chrono::milliseconds(c.delayMs - 50));
        EXPECT_LT(waited, std::chrono::milliseconds(c.blockingMs)) << "slept out its blocking time";
    } else {
        EXPECT_EQ(0, wrote) << log.text();
        EXPECT_EQ(PRES_RETCODE_TIMEOUT, reason) << log.text();
        EXPECT_GE(waited, std::chrono::milliseconds(c.blockingMs - 50));
        giveBack(loans, pub->worker);
        reason = 0;
        EXPECT_EQ(1, tryWrite(5, &reason)) << "reason " << reason << "\n" << log.text();
    }
    EXPECT_FALSE(log.contains("collator out of resources")) << log.text();
    ASSERT_NO_FATAL_FAILURE(linkReader());
    expectTaken({1, 2, 3, 4, 5}, log);
}

/* KEEP_ALL sets of one write each; the reader's ACKNACKs are lost, so
 * every marker is owed. After three sets the markers 2 and 4 are kept
 * (half the cache) beside the last, 6; the fourth set's end must keep 6
 * too and waits. The reader's acknowledgments passing again within
 * max_blocking_time wake it and it ends; else it ends with a timeout
 * (which ends the publisher's set all the same, leaving the history's
 * open), and once they pass the next set's end ends it with the fourth
 * write in it. The reader takes every value once and in order. */
TEST_P(TwoParticipantDatabaseHistoryWait, AKeepAllEndThatMustKeepAnOwedMarkerWaitsForItsReader)
{
    const Wait c = GetParam();
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(makeWriter(log));
    ASSERT_NO_FATAL_FAILURE(linkReader());
    pub->settleEvents();
    sub->settleEvents();
    jixtest::LossyTransport_setDropPercent(sub->transport(), 100);
    int reason = 0;
    int32_t writeReason = 0;
    for (uint32_t set = 1; set <= 3; ++set) {
        ASSERT_EQ(1, PRESPsWriterGroup_beginCoherentChanges(publisher(), &reason, pub->worker));
        ASSERT_EQ(1, tryWrite(set, &writeReason)) << set << log.text();
        ASSERT_EQ(1, PRESPsWriterGroup_endCoherentChanges(publisher(), &reason, pub->worker))
            << set << " " << std::hex << reason << log.text();
    }
    ASSERT_EQ(1, PRESPsWriterGroup_beginCoherentChanges(publisher(), &reason, pub->worker));
    ASSERT_EQ(1, tryWrite(4, &writeReason)) << log.text();

    std::thread letter;
    if (c.roomComes) {
        letter = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(c.delayMs));
            jixtest::LossyTransport_setDropPercent(sub->transport(), 0);
        });
    }
    const auto before = std::chrono::steady_clock::now();
    reason = 0;
    const int ended = PRESPsWriterGroup_endCoherentChanges(publisher(), &reason, pub->worker);
    const auto waited = std::chrono::steady_clock::now() - before;
    if (letter.joinable()) letter.join();
    EXPECT_GE(waited, std::chrono::milliseconds((c.roomComes ? c.delayMs : c.blockingMs) - 50))
        << "the end did not wait";
    if (c.roomComes) {
        EXPECT_EQ(1, ended) << std::hex << reason << "\n" << log.text();
        EXPECT_LT(waited, std::chrono::milliseconds(c.blockingMs)) << "slept out its blocking time";
    } else {
        EXPECT_EQ(0, ended) << log.text();
        EXPECT_EQ(PRES_RETCODE_TIMEOUT, reason) << std::hex << reason << "\n" << log.text();
        /* the failed end still ended the publisher's set: the next one,
         * once the acknowledgments pass, ends the history's with it */
        jixtest::LossyTransport_setDropPercent(sub->transport(), 0);
        ASSERT_EQ(1, PRESPsWriterGroup_beginCoherentChanges(publisher(), &reason, pub->worker));
        ASSERT_EQ(1, tryWrite(5, &writeReason)) << log.text();
        bool done = false;
        for (int attempt = 0; attempt < 40 && !done; ++attempt) {
            reason = 0;
            done = PRESPsWriterGroup_endCoherentChanges(publisher(), &reason, pub->worker) == 1;
            if (!done) {
                EXPECT_EQ(PRES_RETCODE_TIMEOUT, reason) << std::hex << reason;
                ASSERT_EQ(
                    1, PRESPsWriterGroup_beginCoherentChanges(publisher(), &reason, pub->worker));
            }
        }
        EXPECT_TRUE(done) << wireCounts() << log.text();
    }
    EXPECT_FALSE(log.contains("collator endCoherentChanges")) << log.text();
    if (c.roomComes) {
        expectTaken({1, 2, 3, 4}, log);
    } else {
        expectTaken({1, 2, 3, 4, 5}, log);
    }
}

/* A coherent set of four writes fills the cache of four, and all four
 * are lent (a send agent's grant holds them): the set's end finds no
 * record that may leave for its marker and waits for a loan to come back.
 * A loan given back within max_blocking_time wakes it and it ends; else
 * it ends with a timeout after its blocking time, as a write waiting on
 * the same loans does, rather than waiting for ever; once the loans are
 * back the next set's end ends the history's with it. The late joiner
 * takes every value once and in order. */
TEST_P(TwoParticipantDatabaseHistoryWait, AnEndBesideACacheOfLentSamplesWaitsForALoanToComeBack)
{
    const Wait c = GetParam();
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(makeWriter(log));
    int reason = 0;
    int32_t writeReason = 0;
    ASSERT_EQ(1, PRESPsWriterGroup_beginCoherentChanges(publisher(), &reason, pub->worker));
    for (uint32_t v = 1; v <= 4; ++v) ASSERT_EQ(1, tryWrite(v, &writeReason)) << v << log.text();
    const std::vector<void *> loans = lendEach(1, 4, log);
    ASSERT_FALSE(HasFailure());

    /* the end runs on a thread of its own, so an end that never returns
     * fails the test instead of hanging it: the loans then go back late */
    std::promise<std::pair<int, int>> result;
    std::future<std::pair<int, int>> ending = result.get_future();
    const auto before = std::chrono::steady_clock::now();
    std::thread ender([&] {
        int r = 0;
        const int ended = PRESPsWriterGroup_endCoherentChanges(publisher(), &r, pub->worker);
        result.set_value({ended, r});
    });
    bool givenBack = false;
    if (c.roomComes) {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.delayMs));
        REDAWorker *w = pub->newWorker("returner");
        giveBack(loans, w);
        pub->destroyWorker(w);
        givenBack = true;
    }
    const bool returned = ending.wait_for(std::chrono::milliseconds(c.blockingMs + 3000)) ==
                          std::future_status::ready;
    const auto waited = std::chrono::steady_clock::now() - before;
    if (!returned) {
        REDAWorker *w = pub->newWorker("late returner");
        giveBack(loans, w);
        pub->destroyWorker(w);
        givenBack = true;
    }
    ender.join();
    const std::pair<int, int> end = ending.get();
    ASSERT_TRUE(returned) << "the end still waited " << c.blockingMs + 3000
                          << " ms on, past its max_blocking_time\n"
                          << log.text();
    if (c.roomComes) {
        EXPECT_EQ(1, end.first) << std::hex << end.second << "\n" << log.text();
        EXPECT_GE(waited, std::chrono::milliseconds(c.delayMs - 50)) << "the end did not wait";
        EXPECT_LT(waited, std::chrono::milliseconds(c.blockingMs)) << "slept out its blocking time";
    } else {
        EXPECT_EQ(0, end.first) << log.text();
        EXPECT_EQ(PRES_RETCODE_TIMEOUT, end.second) << std::hex << end.second << "\n" << log.text();
        EXPECT_GE(waited, std::chrono::milliseconds(c.blockingMs - 50)) << "the end did not wait";
        if (!givenBack) giveBack(loans, pub->worker);
        /* the failed end ended the publisher's set: the next one ends the
         * history's with it */
        ASSERT_EQ(1, PRESPsWriterGroup_beginCoherentChanges(publisher(), &reason, pub->worker));
        ASSERT_EQ(1, tryWrite(5, &writeReason)) << log.text();
        reason = 0;
        EXPECT_EQ(1, PRESPsWriterGroup_endCoherentChanges(publisher(), &reason, pub->worker))
            << std::hex << reason << "\n"
            << log.text();
    }
    EXPECT_FALSE(log.contains("collator endCoherentChanges")) << log.text();
    ASSERT_NO_FATAL_FAILURE(linkReader());
    if (c.roomComes) {
        expectTaken({1, 2, 3, 4}, log);
    } else {
        expectTaken({1, 2, 3, 4, 5}, log);
    }
}

/* A repair that must read a sample back while every cached record is
 * lent (a send agent's grant holds them) is refused by the history: the
 * reliable writer then ends that repair with nothing sent, not even the
 * cached samples after it; the sample is not given up (no
 * GAP): the reader asks again at the next heartbeat, and once the loans
 * are back the repairs bring it every value once and in order. Every
 * first send of values 1..8 is lost; 5..8 (the cache) stay lent for a
 * while, so 1..4 can be repaired only once they come back. */
TEST_F(TwoParticipantDatabaseHistoryRepair,
       ARepairThatCannotReadASampleBackIsAnsweredOnceTheLoansAreBack)
{
    /* the history's warnings too: its refusal to read a sample back */
    ScopedLogMasks<VEXA_WriterHistory_Log_get_bitmaps, VEXA_WriterHistory_Log_set_bitmaps> masks(
        0xFFFF, 0x3);
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(makeWriter(log));
    ASSERT_NO_FATAL_FAILURE(linkReader());
    pub->settleEvents();
    sub->settleEvents();
    ASSERT_NO_FATAL_FAILURE(writeLost(8, log));
    const std::vector<void *> loans = lendEach(5, 8, log);
    ASSERT_FALSE(HasFailure());
    jixtest::LossyTransport_setDropPercent(pub->transport(), 0);
    /* several heartbeats and the reader's requests: no repair can start */
    std::vector<uint32_t> taken;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < until) {
        takeEachArrived(reader, [&](const psrq::Data &d, const PRESLoanedSampleInfo &) {
            taken.push_back(static_cast<uint32_t>(d.a));
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(taken.empty()) << taken.size() << " taken";
    EXPECT_TRUE(log.contains("sample not read back now"))
        << "no repair met the lent cache: the case was not made\n"
        << wireCounts() << log.text();
    giveBack(loans, pub->worker);
    expectTaken({1, 2, 3, 4, 5, 6, 7, 8}, log);
}

/* The same repair asked for again and again while the loans are out: the
 * history's "not now" is no failure of the writer, so none of the
 * reader's requests logs the repair as failed; the history says once per
 * request that it could not read the sample back. Once the loans are back
 * the reader takes every value. */
TEST_F(TwoParticipantDatabaseHistoryRepair, ARepairRefusedForNowIsNotLoggedAsFailedOnEveryRequest)
{
    ScopedLogMasks<VEXA_WriterHistory_Log_get_bitmaps, VEXA_WriterHistory_Log_set_bitmaps> masks(
        0xFFFF, 0x3);
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(makeWriter(log));
    ASSERT_NO_FATAL_FAILURE(linkReader());
    pub->settleEvents();
    sub->settleEvents();
    ASSERT_NO_FATAL_FAILURE(writeLost(8, log));
    const std::vector<void *> loans = lendEach(5, 8, log);
    ASSERT_FALSE(HasFailure());
    log.clear();
    jixtest::LossyTransport_setDropPercent(pub->transport(), 0);
    const auto count = [&](const std::string &needle) { return countLines(log, needle); };
    /* several requests met the lent samples (bounded by progress: a
     * loaded machine asks less often) */
    eventually([&] { return count("sample not read back now") >= 3; },
               std::chrono::milliseconds(20000));
    const int refusals = count("sample not read back now");
    ASSERT_GE(refusals, 3) << "the reader did not ask several times: the case was not made\n"
                           << wireCounts() << log.text();
    EXPECT_EQ(0, count("!onDataRequest")) << log.text();
    EXPECT_EQ(0, count("!send repair")) << log.text();
    EXPECT_EQ(0, count("!find_sample")) << log.text();
    EXPECT_EQ(0, count("out of resources")) << log.text();
    giveBack(loans, pub->worker);
    expectTaken({1, 2, 3, 4, 5, 6, 7, 8}, log);
}

/* The same requests met by an asynchronous reliable writer, whose send
 * agent answers them: the history's "not now" ends the agent's call before
 * that sample, its job kept, and is not logged as a failed request; once
 * the loans are back the reader takes every value. */
class TwoParticipantDatabaseHistoryAsynchronousRepair : public DatabaseHistoryWriter {
protected:
    void SetUp() override
    {
        DatabaseHistoryWriter::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        PRESFlowControllerProperty fp = PRES_FLOW_CONTROLLER_PROPERTY_DEFAULT;
        fp.schedPolicy = PRES_FLOW_CONTROLLER_SCHED_POLICY_ROUND_ROBIN;
        /* one token of 64 KiB every 50 ms */
        fp.tokenBucket = {0, 65536, 1, 1, 0, {0, JIXNtpTime_fracFromNanosec(50000000)}};
        int reason = 0;
        PRESFlowController *controller = PRESParticipant_createFlowController(
            pub->participant, &reason, "grants", 0, &fp, pub->worker);
        ASSERT_NE(nullptr, controller) << reason;
        auto blocking = pub->moreWriterProperty;
        pub->moreWriterProperty = [blocking, controller](PRESPsServiceWriterProperty *p) {
            if (blocking) blocking(p);
            p->flowController = controller;
        };
    }
};

TEST_F(TwoParticipantDatabaseHistoryAsynchronousRepair,
       ARepairRefusedForNowIsNotLoggedAsAFailedRequest)
{
    ScopedLogMasks<VEXA_WriterHistory_Log_get_bitmaps, VEXA_WriterHistory_Log_set_bitmaps> masks(
        0xFFFF, 0x3);
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(makeWriter(log));
    int32_t asynchronous = 0;
    pub->withWriter(writer, [&](PRESPsServiceWriterRW *rw) {
        asynchronous = rw->historyDriver->property.asynchronousPublishing;
    });
    ASSERT_EQ(1, asynchronous);
    ASSERT_NO_FATAL_FAILURE(linkReader());
    pub->settleEvents();
    sub->settleEvents();
    ASSERT_NO_FATAL_FAILURE(writeLost(8, log));
    /* the agent's first sends (lost) are done and their loans back */
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const std::vector<void *> loans = lendEach(5, 8, log);
    ASSERT_FALSE(HasFailure());
    log.clear();
    jixtest::LossyTransport_setDropPercent(pub->transport(), 0);
    const auto count = [&](const std::string &needle) { return countLines(log, needle); };
    /* several requests met the lent samples (bounded by progress: a
     * loaded machine asks less often) */
    eventually([&] { return count("sample not read back now") >= 3; },
               std::chrono::milliseconds(20000));
    const int refusals = count("sample not read back now");
    ASSERT_GE(refusals, 3) << "the agent did not ask several times: the case was not made\n"
                           << wireCounts() << log.text();
    EXPECT_EQ(0, count("!request data")) << log.text();
    EXPECT_EQ(0, count("!find_sample")) << log.text();
    EXPECT_EQ(0, count("out of resources")) << log.text();
    giveBack(loans, pub->worker);
    expectTaken({1, 2, 3, 4, 5, 6, 7, 8}, log);
}

INSTANTIATE_TEST_SUITE_P(, TwoParticipantDatabaseHistoryWait,
                         ::testing::Values(Wait{"RoomWithinTheBlockingTime", true, 5000, 400},
                                           Wait{"NoRoomWithinTheBlockingTime", false, 400, 0}),
                         [](const ::testing::TestParamInfo<Wait> &i) {
                             return std::string(i.param.what);
                         });

}  // namespace
