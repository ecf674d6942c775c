/* Application acknowledgment of the database history on SQLite through the
 * remote reader slots: what all readers acknowledged is marked, readers
 * leave, volatile histories delete, allocation failures are swept, the
 * callbacks and the acknowledgment event on the event thread with its
 * token, readers' cursors across an acknowledgment that deletes rows, and
 * the first acknowledgment after a restart. The fixture makes each
 * history's data source with addSqlite, so the program runs again on each
 * private database server as the other durable suites do. */
#include "WriterHistoryOdbcAppAckFixture.h"

/* ------------------------------------------------------------------------
 * Application acknowledgment through the slots */

namespace {

const MIGRtpsGuid READERS[3] = {
    {0x21, 0x22, 0x23, 0x00000107}, {0x31, 0x32, 0x33, 0x00000107}, {0x41, 0x42, 0x43, 0x00000107}};

struct Callback {
    MIGRtpsGuid virtualWriter;
    int64_t virtualSn;
    int64_t sn;
    void *responseContext;
};

std::vector<Callback> &callbacks()
{
    static std::vector<Callback> c;
    return c;
}

int onAppAck(void *, const MIGRtpsGuid *virtualWriter, const REDASequenceNumber *virtualSn,
             const void *identity, const void *, int32_t, void *, int32_t, void *sample,
             void *responseContext)
{
    const auto *s = static_cast<const WriterHistoryOdbcSample *>(sample);
    const auto *sn = static_cast<const REDASequenceNumber *>(identity);
    EXPECT_EQ(0, REDASequenceNumber_compare(sn, &s->sn));
    callbacks().push_back({*virtualWriter, REDASequenceNumber_toInt64(virtualSn),
                           REDASequenceNumber_toInt64(sn), responseContext});
    return 0;
}

}  // namespace

class WriterHistoryOdbcAppAckSlotTest : public WriterHistoryOdbcAppAckTest {
protected:
    /* Readers asking for application acknowledgment, and rows 1..10 of
     * OTHER protocol- and durably acknowledged, waiting for them. */
    void openWithReaders(const Pairs &more = {}, bool eventThread = false,
                         bool volatileHistory = false)
    {
        callbacks().clear();
        writer_.listener.onApplicationAcknowledgement = onAppAck;
        open(true, false, !volatileHistory, more, eventThread);
        std::vector<Row> rows;
        for (int64_t sn = 1; sn <= 10; ++sn) rows.push_back({sn, 4, 0, 1});
        stage(OTHER, rows);
        ASSERT_NO_FATAL_FAILURE(listWriter(OTHER, 10, 1, 10));
        for (const MIGRtpsGuid &r : READERS) {
            int changed = 0;
            ASSERT_EQ(WRITERHISTORY_RETCODE_OK,
                      plugin()->assertRemoteReader(plugin(), &changed, h_, nullptr, &r, nullptr, 1,
                                                   0, 1));
        }
    }
    /* Puts guid, whose count rows first..last were staged (virtual SN = SN), on the virtual
     * writer list, as the add path and the restore put the virtual writer of every row. */
    void listWriter(const MIGRtpsGuid &guid, int64_t count, int64_t first, int64_t last)
    {
        ASSERT_NE(nullptr, WriterHistoryVirtualWriterList_assertVirtualWriter(
                               list(), nullptr, nullptr, &guid, count, first, last, first, last));
    }
    VEXA_WriterHistory_Plugin *plugin() { return &h_->plugin->base; }
    /* One application acknowledgment of OTHER's [first, last] by reader. */
    int appAck(const MIGRtpsGuid &reader, int64_t first, int64_t last, int *changed,
               void *responseContext = nullptr)
    {
        return appAckOf(OTHER, reader, first, last, changed, responseContext);
    }
    /* One application acknowledgment of writer's [first, last] by reader. */
    int appAckOf(const MIGRtpsGuid &writer, const MIGRtpsGuid &reader, int64_t first, int64_t last,
                 int *changed, void *responseContext = nullptr)
    {
        REDASequenceNumberInterval interval = {};
        interval.first = REDASequenceNumber_fromInt64(first);
        interval.last = REDASequenceNumber_fromInt64(last);
        MIGRtpsAppAckPerVirtualWriter ack = {};
        MIGRtpsAppAckPerVirtualWriter_initialize(&ack, &writer, nullptr, &interval, 0);
        return plugin()->assertAppAck(plugin(), changed, h_, &ack, nullptr, &reader, 0, nullptr,
                                      responseContext);
    }
    std::vector<std::string> appAcked()
    {
        /* by the table's SN: an output column of that name is text */
        return whodbc::query(h_, "SELECT CAST(sn AS TEXT) FROM " + table() +
                                     " WHERE is_appack=1 ORDER BY " + table() + ".sn");
    }
};

TEST_F(WriterHistoryOdbcAppAckSlotTest, ThreeReadersMarkExactlyWhatAllOfThemAcknowledged)
{
    openWithReaders();
    int changed = 7;
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, appAck(READERS[0], 1, 10, &changed));
    EXPECT_EQ(0, changed);
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, appAck(READERS[1], 1, 5, &changed));
    EXPECT_EQ(0, changed);
    EXPECT_TRUE(appAcked().empty());
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, appAck(READERS[2], 3, 8, &changed));
    EXPECT_EQ(1, changed);
    EXPECT_EQ((std::vector<std::string>{"3", "4", "5"}), appAcked());
    EXPECT_EQ(7, h_->nonReclaimableSamples);
    EXPECT_TRUE(whodbc::historyInvariants(h_));
    /* The same message again acknowledges nothing new. */
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, appAck(READERS[2], 3, 8, &changed));
    EXPECT_EQ(0, changed);

    /* The reader that acknowledged least leaves: the others' intersection. */
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK,
              plugin()->removeRemoteReader(plugin(), &changed, h_, nullptr, &READERS[1], 1, 0));
    EXPECT_EQ(1, changed);
    EXPECT_EQ((std::vector<std::string>{"3", "4", "5", "6", "7", "8"}), appAcked());
    EXPECT_TRUE(whodbc::historyInvariants(h_));
}

/* A reader that stops making progress is asserted with the flag clear:
 * it leaves as a removal would (the others' intersection then marks
 * more); on a failed history the call is refused. Asserted again it is
 * tracked again. */
TEST_F(WriterHistoryOdbcAppAckSlotTest, TheAssertFlagClearTakesTheReaderOut)
{
    openWithReaders();
    int changed = 0;
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, appAck(READERS[0], 1, 10, &changed));
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, appAck(READERS[1], 1, 5, &changed));
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, appAck(READERS[2], 3, 8, &changed));
    ASSERT_EQ((std::vector<std::string>{"3", "4", "5"}), appAcked());
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK,
              plugin()->assertRemoteReader(plugin(), &changed, h_, nullptr, &READERS[1], nullptr,
                                           1, 0, 0));
    EXPECT_EQ(1, changed);
    EXPECT_EQ((std::vector<std::string>{"3", "4", "5", "6", "7", "8"}), appAcked());
    EXPECT_EQ(2, WriterHistoryRemoteReaderManager_getAppAckRemoteReaderCount(readers()));
    EXPECT_TRUE(whodbc::historyInvariants(h_));
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK,
              plugin()->assertRemoteReader(plugin(), &changed, h_, nullptr, &READERS[1], nullptr,
                                           1, 0, 1));
    EXPECT_EQ(3, WriterHistoryRemoteReaderManager_getAppAckRemoteReaderCount(readers()));
    h_->failed = 1;
    LogCapture log;
    EXPECT_EQ(WRITERHISTORY_RETCODE_ERROR,
              plugin()->assertRemoteReader(plugin(), &changed, h_, nullptr, &READERS[1], nullptr,
                                           1, 0, 0));
    EXPECT_TRUE(log.contains("not allowed")) << log.text();
    EXPECT_EQ(3, WriterHistoryRemoteReaderManager_getAppAckRemoteReaderCount(readers()));
    h_->failed = 0;
}

/* Readers that never acknowledged hold every row back, though no record
 * of theirs names the rows' writer. Once the last of them leaves for good
 * (removed, or asserted with the flag clear) the writer's whole range is
 * marked; a reader asserted twice holds the rows until its second
 * removal. */
TEST_F(WriterHistoryOdbcAppAckSlotTest, TheLastSilentReaderLeavingReleasesTheRows)
{
    const struct {
        const char *name;
        bool byAssertFlag;
        int asserts;
    } cases[] = {
        {"removed", false, 1},
        {"assert flag clear", true, 1},
        {"asserted twice", false, 2},
    };
    const std::vector<std::string> all = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (h_ != nullptr) {
            ASSERT_EQ(WRITERHISTORY_RETCODE_OK, whodbc::destroyHistory(*harness_, h_));
            h_ = nullptr;
        }
        openWithReaders();
        /* The virtual writer as the add path registers it. */
        int reason = 0, existed = 0;
        ASSERT_NE(nullptr, WriterHistoryVirtualWriterList_assertVirtualWriter(
                               list(), &reason, &existed, &OTHER, 10, 1, 10, 1, 10));
        int changed = 0;
        for (int extra = 1; extra < c.asserts; ++extra) {
            ASSERT_EQ(WRITERHISTORY_RETCODE_OK,
                      plugin()->assertRemoteReader(plugin(), &changed, h_, nullptr, &READERS[2],
                                                   nullptr, 1, 0, 1));
        }
        auto leave = [&](const MIGRtpsGuid &r) {
            changed = 0;
            return c.byAssertFlag ? plugin()->assertRemoteReader(plugin(), &changed, h_, nullptr,
                                                                 &r, nullptr, 1, 0, 0)
                                  : plugin()->removeRemoteReader(plugin(), &changed, h_, nullptr,
                                                                 &r, 1, 0);
        };
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(WRITERHISTORY_RETCODE_OK, leave(READERS[i]));
            EXPECT_EQ(0, changed);
        }
        ASSERT_TRUE(appAcked().empty());
        for (int left = c.asserts; left > 0; --left) {
            ASSERT_EQ(WRITERHISTORY_RETCODE_OK, leave(READERS[2]));
            const bool gone = left == 1;
            EXPECT_EQ(gone ? 1 : 0, changed) << "references left " << left - 1;
            EXPECT_EQ(gone ? all : std::vector<std::string>{}, appAcked());
        }
        EXPECT_EQ(0, WriterHistoryRemoteReaderManager_getAppAckRemoteReaderCount(readers()));
        EXPECT_EQ(0, h_->nonReclaimableSamples);
        EXPECT_TRUE(whodbc::historyInvariants(h_));
    }
}

/* A reader that joins between others holds back every writer's rows until
 * it acknowledges them, whichever writer is acknowledged first after it
 * came: the first acknowledgment of another writer must not leave the
 * intersections of OTHER as they were before the reader joined. */
TEST_F(WriterHistoryOdbcAppAckSlotTest,
       AJoiningReaderHoldsBackEveryWriterWhateverIsAcknowledgedFirst)
{
    const MIGRtpsGuid second = {0x0D0D0D0D, 0x0E0E0E0E, 0x0F0F0F0F, 0x00000102};
    const MIGRtpsGuid last = {0x51, 0x52, 0x53, 0x00000107};
    /* READERS[1] sorts between READERS[0] and READERS[2]. */
    const MIGRtpsGuid &a = READERS[0], &joining = READERS[1], &s = READERS[2], &t = last;
    const std::vector<std::string> firstTen = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
    for (const bool otherWriterFirst : {false, true}) {
        SCOPED_TRACE(otherWriterFirst);
        if (h_ != nullptr) {
            ASSERT_EQ(WRITERHISTORY_RETCODE_OK, whodbc::destroyHistory(*harness_, h_));
            h_ = nullptr;
        }
        open(true, false, true);
        std::vector<Row> rows;
        for (int64_t sn = 1; sn <= 20; ++sn) rows.push_back({sn, 4, 0, 1});
        stage(OTHER, rows);
        stage(second, {{21, 4, 0, 1}});
        ASSERT_NO_FATAL_FAILURE(listWriter(OTHER, 20, 1, 20));
        ASSERT_NO_FATAL_FAILURE(listWriter(second, 1, 21, 21));
        int changed = 0;
        for (const MIGRtpsGuid *r : {&a, &s, &t}) {
            ASSERT_EQ(
                WRITERHISTORY_RETCODE_OK,
                plugin()->assertRemoteReader(plugin(), &changed, h_, nullptr, r, nullptr, 1, 0, 1));
        }
        ASSERT_EQ(WRITERHISTORY_RETCODE_OK, appAck(a, 1, 20, &changed));
        ASSERT_EQ(WRITERHISTORY_RETCODE_OK, appAck(s, 1, 20, &changed));
        ASSERT_EQ(WRITERHISTORY_RETCODE_OK, appAck(t, 1, 10, &changed));
        ASSERT_EQ(firstTen, appAcked());
        ASSERT_EQ(WRITERHISTORY_RETCODE_OK,
                  plugin()->assertRemoteReader(plugin(), &changed, h_, nullptr, &joining, nullptr,
                                               1, 0, 1));
        if (otherWriterFirst) {
            ASSERT_EQ(WRITERHISTORY_RETCODE_OK, appAckOf(second, t, 21, 21, &changed));
        }
        ASSERT_EQ(WRITERHISTORY_RETCODE_OK, appAck(t, 1, 20, &changed));
        EXPECT_EQ(firstTen, appAcked()) << "rows 11 to 21 wait for the joining reader";
        EXPECT_EQ(11, h_->nonReclaimableSamples);
        EXPECT_TRUE(whodbc::historyInvariants(h_));
    }
}

TEST_F(WriterHistoryOdbcAppAckSlotTest, AVolatileHistoryDeletesTheRowsEveryReaderAcknowledged)
{
    openWithReaders({}, false, true);
    int changed = 0;
    for (const MIGRtpsGuid &r : READERS)
        ASSERT_EQ(WRITERHISTORY_RETCODE_OK, appAck(r, 1, 4, &changed));
    EXPECT_EQ(1, changed);
    EXPECT_EQ(6, h_->sampleCount);
    EXPECT_EQ("5", whodbc::query(h_, "SELECT CAST(MIN(sn) AS TEXT) FROM " + table())[0]);
    EXPECT_TRUE(whodbc::historyInvariants(h_));
}

/* The acknowledgment that completes the readers' intersection, failing at each allocation it
 * makes (the reader's and the virtual writers' interval lists, the walk's scratch), kept and
 * volatile: a failed one answers ERROR and fails the history, or gets over the failure and
 * marks (or deletes) what the complete one does; nothing leaks either way. */
TEST_F(WriterHistoryOdbcAppAckSlotTest, AllocationFailureSweepOfTheCompletingAppAck)
{
    AllMasks masks;
    for (const bool volatileHistory : {false, true}) {
        SCOPED_TRACE(volatileHistory ? "volatile" : "kept");
        int failures = 0;
        for (jixtest::AllocationFailureSweep sweep("assertAppAck", 1000,
                                                   jixtest::SweptThreads::Calling);
             sweep.next();) {
            if (h_ != nullptr) {
                ASSERT_EQ(WRITERHISTORY_RETCODE_OK, whodbc::destroyHistory(*harness_, h_));
                h_ = nullptr;
            }
            openWithReaders({}, false, volatileHistory);
            int changed = 0;
            ASSERT_EQ(WRITERHISTORY_RETCODE_OK, appAck(READERS[0], 1, 10, &changed));
            ASSERT_EQ(WRITERHISTORY_RETCODE_OK, appAck(READERS[1], 1, 5, &changed));
            LogCapture log;
            changed = 0;
            sweep.arm();
            const int rc = appAck(READERS[2], 3, 8, &changed);
            const bool complete = sweep.disarm();
            if (!complete) ++failures;
            if (complete || rc == WRITERHISTORY_RETCODE_OK) {
                ASSERT_EQ(WRITERHISTORY_RETCODE_OK, rc) << log.text();
                EXPECT_EQ(1, changed) << sweep.step();
                if (volatileHistory) {
                    EXPECT_EQ(7, h_->sampleCount) << sweep.step();
                } else {
                    EXPECT_EQ((std::vector<std::string>{"3", "4", "5"}), appAcked())
                        << sweep.step();
                }
                EXPECT_EQ(0, h_->failed) << sweep.step();
                EXPECT_TRUE(whodbc::historyInvariants(h_)) << sweep.step();
            } else {
                EXPECT_EQ(WRITERHISTORY_RETCODE_ERROR, rc) << sweep.step();
                EXPECT_EQ(1, h_->failed) << sweep.step();
            }
        }
        EXPECT_GT(failures, 0);
    }
}

/* A fourth reader asking for application acknowledgment, failing at each allocation of its
 * assert (its record and lists, its find statement's buffers, the re-judgement of every
 * virtual writer): a failed assert answers ERROR and fails the history, or OK without the
 * reader when the manager ran out of room, or gets over the failure with the reader; the
 * complete one counts four readers and changes no row. */
TEST_F(WriterHistoryOdbcAppAckSlotTest, AllocationFailureSweepOfANewAppAckReader)
{
    AllMasks masks;
    const MIGRtpsGuid fourth = {0x77777777, 0x22222222, 0x33333333, 0x00000107};
    int failures = 0;
    for (jixtest::AllocationFailureSweep sweep("assertRemoteReader", 1000,
                                               jixtest::SweptThreads::Calling);
         sweep.next();) {
        if (h_ != nullptr) {
            ASSERT_EQ(WRITERHISTORY_RETCODE_OK, whodbc::destroyHistory(*harness_, h_));
            h_ = nullptr;
        }
        openWithReaders();
        int changed = 0;
        ASSERT_EQ(WRITERHISTORY_RETCODE_OK, appAck(READERS[0], 1, 4, &changed));
        LogCapture log;
        sweep.arm();
        const int rc = plugin()->assertRemoteReader(plugin(), &changed, h_, nullptr, &fourth,
                                                    nullptr, 1, 0, 1);
        const bool complete = sweep.disarm();
        WriterHistoryRemoteReader *r =
            WriterHistoryRemoteReaderManager_findRemoteReader(readers(), &fourth, 0);
        if (complete) {
            ASSERT_EQ(WRITERHISTORY_RETCODE_OK, rc) << log.text();
            ASSERT_NE(nullptr, r);
        } else {
            ++failures;
            EXPECT_TRUE(rc == WRITERHISTORY_RETCODE_OK || rc == WRITERHISTORY_RETCODE_ERROR)
                << sweep.step();
            EXPECT_EQ(rc == WRITERHISTORY_RETCODE_ERROR ? 1 : 0, h_->failed) << sweep.step();
        }
        if (rc == WRITERHISTORY_RETCODE_OK) {
            EXPECT_EQ(r != nullptr ? 4 : 3,
                      WriterHistoryRemoteReaderManager_getAppAckRemoteReaderCount(readers()))
                << sweep.step();
            if (r != nullptr) {
                EXPECT_TRUE(r->sampleStatement != SQL_NULL_HSTMT) << sweep.step();
            }
            EXPECT_TRUE(appAcked().empty()) << sweep.step();
            EXPECT_TRUE(whodbc::historyInvariants(h_)) << sweep.step();
        }
    }
    EXPECT_GT(failures, 0);
}

TEST_F(WriterHistoryOdbcAppAckSlotTest, CallbacksRunOnlyWithAResponseContext)
{
    openWithReaders();
    int changed = 0;
    int context = 0;
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, appAck(READERS[0], 1, 3, &changed));
    EXPECT_TRUE(callbacks().empty());
    /* Every sample of the message from its first newly acknowledged SN on. */
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, appAck(READERS[1], 2, 3, &changed, &context));
    ASSERT_EQ(2u, callbacks().size());
    EXPECT_EQ(2, callbacks()[0].virtualSn);
    EXPECT_EQ(3, callbacks()[1].virtualSn);
    EXPECT_EQ(3, callbacks()[1].sn);
    EXPECT_EQ(&context, callbacks()[1].responseContext);
    EXPECT_EQ(0, MIGRtpsGuid_compare(&callbacks()[0].virtualWriter, &OTHER));
    callbacks().clear();
    /* 1 is new again: from 1 to 6, the samples acknowledged before included. */
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, appAck(READERS[1], 1, 6, &changed, &context));
    ASSERT_EQ(6u, callbacks().size());
    EXPECT_EQ(1, callbacks().front().virtualSn);
    EXPECT_EQ(6, callbacks().back().virtualSn);
    callbacks().clear();
    /* The message starts before its first new SN: the callbacks do not. */
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, appAck(READERS[1], 1, 8, &changed, &context));
    ASSERT_EQ(2u, callbacks().size());
    EXPECT_EQ(7, callbacks().front().virtualSn);
    callbacks().clear();
    /* Nothing new: no callback. */
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, appAck(READERS[1], 1, 6, &changed, &context));
    EXPECT_TRUE(callbacks().empty());
}

TEST_F(WriterHistoryOdbcAppAckSlotTest, AnAckPeriodAppliesTheAcknowledgmentsOnTheEventThread)
{
    openWithReaders({{"ack_period", "100"}}, true);
    REDAWorker *worker = harness_->worker;
    REDAExclusiveArea *area = harness_->area;
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, area));
    int changed = 0;
    for (const MIGRtpsGuid &r : READERS)
        EXPECT_EQ(WRITERHISTORY_RETCODE_OK, appAck(r, 2, 4, &changed));
    EXPECT_EQ(0, changed);
    EXPECT_TRUE(appAcked().empty()); /* the managers know; the table waits */
    REDAWorker_leaveExclusiveArea(worker, nullptr, area);
    const auto deadline =
        std::chrono::steady_clock::now() + jixtest::scaled(std::chrono::seconds(5));
    std::vector<std::string> acked;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, area));
        acked = appAcked();
        REDAWorker_leaveExclusiveArea(worker, nullptr, area);
        if (!acked.empty()) break;
    }
    EXPECT_EQ((std::vector<std::string>{"2", "3", "4"}), acked);
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, area));
    EXPECT_EQ(0, h_->failed);
    EXPECT_TRUE(whodbc::historyInvariants(h_));
    /* Destroyed inside the area, as the driver does. */
    EXPECT_EQ(WRITERHISTORY_RETCODE_OK, whodbc::destroyHistory(*harness_, h_));
    h_ = nullptr;
    REDAWorker_leaveExclusiveArea(worker, nullptr, area);
}

namespace {

/* A statement execution that first leaves the area the event entered (once), so that the
 * event's own leave then fails: the worker no longer holds the area. */
struct AreaLeavingExecute {
    static REDAWorker *worker;
    static REDAExclusiveArea *area;
    static SQLRETURN (*execute)(SQLHSTMT);
    static SQLRETURN run(SQLHSTMT statement)
    {
        if (area != nullptr) REDAWorker_leaveExclusiveArea(worker, nullptr, area);
        area = nullptr;
        return execute(statement);
    }
};
REDAWorker *AreaLeavingExecute::worker = nullptr;
REDAExclusiveArea *AreaLeavingExecute::area = nullptr;
SQLRETURN (*AreaLeavingExecute::execute)(SQLHSTMT) = nullptr;

}  // namespace

/* An acknowledgment event whose pass went well but which cannot leave the history's area ends
 * for good; its token goes back to the pool with the history's release, as the token of an
 * event whose pass failed does. */
TEST_F(WriterHistoryOdbcAppAckSlotTest, AnAckEventThatCannotLeaveTheAreaEndsWithItsTokenGivenBack)
{
    openWithReaders();
    /* As a period leaves it: the acknowledgments wait for the event, which is posted. */
    h_->ackPeriod = {1, 0};
    int changed = 0;
    for (const MIGRtpsGuid &r : READERS)
        ASSERT_EQ(WRITERHISTORY_RETCODE_OK, appAck(r, 2, 4, &changed));
    ASSERT_TRUE(appAcked().empty());
    WriterHistoryOdbcPlugin *plugin = harness_->plugin;
    REDAFastBufferPoolInfo before;
    REDAFastBufferPool_getInfo(plugin->eventTokenPool, &before);
    WriterHistoryOdbc_setToken(h_->eventToken, WRITERHISTORY_ODBC_TOKEN_POSTED);
    alignas(8) unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
    void *words[4] = {h_, h_->eventToken, plugin, h_->connection->exclusiveArea};
    std::memcpy(storage, words, sizeof words);

    WriterHistoryOdbcConnection *c = h_->connection;
    AreaLeavingExecute::worker = harness_->worker;
    AreaLeavingExecute::area = c->exclusiveArea;
    AreaLeavingExecute::execute = c->driver.SQLExecute;
    c->driver.SQLExecute = AreaLeavingExecute::run;
    JIXNtpTime newTime = {0, 0};
    JIXNtpTime newSnooze = {0, 0};
    const JIXNtpTime now = {1, 0};
    {
        LogCapture log;
        EXPECT_EQ(0, HistoryOdbcPlugin_onAckEvent(&plugin->ackListener, &newTime, &newSnooze, &now,
                                                  &now, &now, storage, harness_->worker));
        EXPECT_TRUE(log.contains("leave EA")) << log.text();
    }
    c->driver.SQLExecute = AreaLeavingExecute::execute;
    EXPECT_EQ(nullptr, AreaLeavingExecute::area) << "the pass executed no statement";
    EXPECT_EQ(nullptr, REDAExclusiveArea_getOwner(c->exclusiveArea));
    EXPECT_EQ((std::vector<std::string>{"2", "3", "4"}), appAcked()) << "the pass went well";
    EXPECT_EQ(0, h_->failed);

    EXPECT_EQ(WRITERHISTORY_RETCODE_OK, whodbc::destroyHistory(*harness_, h_));
    h_ = nullptr;
    /* Both tokens go back: the history's and its connection's (which posts no event). */
    REDAFastBufferPoolInfo after;
    REDAFastBufferPool_getInfo(plugin->eventTokenPool, &after);
    EXPECT_EQ(before.inUseCount - 2, after.inUseCount)
        << "the ended event's token was kept from the pool";
}
/* ------------------------------------------------------------------------
 * A reader's cursor across an acknowledgment that deletes rows */

/* A volatile history of rows 1..n of OTHER, protocol- and durably acknowledged, each waiting
 * for the three readers (which ask for application acknowledgment). Cursors opened before an
 * acknowledgment deletes rows must not bring those rows back into the cache. */
class WriterHistoryOdbcAppAckCursorTest : public WriterHistoryOdbcAppAckSlotTest {
protected:
    void openWaiting(int64_t n)
    {
        open(true, false, false);
        ASSERT_TRUE(whodbc::insertSampleRange(h_, 1, n, OTHER, 4, 0, 1));
        /* listed without its sample information, as the first acknowledgment used to list it */
        ASSERT_NO_FATAL_FAILURE(listWriter(OTHER, 0, 0, 0));
        const int32_t rows = static_cast<int32_t>(n);
        h_->sampleCount = h_->statistics.sampleCount = rows;
        h_->nonReclaimableSamples = h_->scratchInstance->nonReclaimableSampleCount = rows;
        h_->scratchInstance->sampleCount = rows;
        h_->lastAvailableSn = REDASequenceNumber_fromInt64(n);
        h_->nextSn = REDASequenceNumber_fromInt64(n + 1);
        for (const MIGRtpsGuid &r : READERS) {
            int changed = 0;
            ASSERT_EQ(WRITERHISTORY_RETCODE_OK,
                      plugin()->assertRemoteReader(plugin(), &changed, h_, nullptr, &r, nullptr, 1,
                                                   0, 1));
        }
        ASSERT_TRUE(whodbc::historyInvariants(h_));
    }
    /* Every reader acknowledges [1, last]. */
    void everyReaderAcknowledges(int64_t last)
    {
        int changed = 0;
        for (const MIGRtpsGuid &r : READERS)
            ASSERT_EQ(WRITERHISTORY_RETCODE_OK, appAck(r, 1, last, &changed));
    }
};

TEST_F(WriterHistoryOdbcAppAckCursorTest, AReaderCursorNeverBringsBackARowAnAcknowledgmentDeleted)
{
    /* The first lookups are far from the next SN, so they go through the first reader's
     * cursor. */
    openWaiting(1200);
    const auto find = [this](int64_t sn, const MIGRtpsGuid *reader, void **sample,
                             REDASequenceNumber *following) {
        REDASequenceNumber first, firstVirtual, followingVirtual;
        const REDASequenceNumber s = REDASequenceNumber_fromInt64(sn);
        return plugin()->findSample(plugin(), sample, &first, following, &firstVirtual,
                                    &followingVirtual, h_, 0, &s, reader, nullptr);
    };
    void *sample = nullptr;
    REDASequenceNumber following;
    /* The reader has acknowledged nothing of OTHER yet, so nothing is handed to it; the row
     * read is cached and the cursor stays open. */
    EXPECT_EQ(WRITERHISTORY_RETCODE_NO_SAMPLE, find(1, &READERS[0], &sample, &following));
    auto *reader = WriterHistoryRemoteReaderManager_findRemoteReader(readers(), &READERS[0], 0);
    ASSERT_NE(nullptr, reader);
    EXPECT_EQ(1, reader->sampleCursorOpen);
    int changed = 0;
    /* Every reader acknowledges 1..600: the rows go while the cursor is open. */
    everyReaderAcknowledges(600);
    EXPECT_EQ(600, h_->sampleCount);
    ASSERT_TRUE(whodbc::historyInvariants(h_));

    /* The next lookups through the open cursor: the rows are gone, none is cached again. */
    for (int64_t sn : {2, 3, 600}) {
        EXPECT_EQ(WRITERHISTORY_RETCODE_NO_SAMPLE, find(sn, &READERS[0], &sample, &following))
            << sn;
        EXPECT_EQ(nullptr, sample);
        EXPECT_TRUE(whodbc::historyInvariants(h_)) << sn;
    }
    /* A row still there is found and cached (the reader is not handed samples of OTHER's
     * it has not acknowledged the start of). */
    find(601, &READERS[0], &sample, &following);
    void *cached = nullptr;
    const REDASequenceNumber kept = REDASequenceNumber_fromInt64(601);
    EXPECT_TRUE(WriterHistoryOdbcCache_findNode(&cached, &h_->sampleCache, &kept));
    EXPECT_NE(nullptr, cached);
    if (sample != nullptr) {
        EXPECT_EQ(WRITERHISTORY_RETCODE_OK,
                  plugin()->returnSampleLoan(plugin(), &changed, h_, sample, nullptr));
    }
    EXPECT_TRUE(whodbc::historyInvariants(h_));
    /* The rest acknowledged: every row goes, each counted once. */
    everyReaderAcknowledges(1200);
    EXPECT_EQ(0, h_->sampleCount);
    EXPECT_EQ(0, h_->nonReclaimableSamples);
    EXPECT_EQ(0, h_->failed);
    EXPECT_TRUE(whodbc::historyInvariants(h_));
}

TEST_F(WriterHistoryOdbcAppAckCursorTest, AnIterationPassesOverRowsAnAcknowledgmentDeleted)
{
    openWaiting(20);
    VEXA_WriterHistory_Plugin *p = plugin();
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, p->beginSampleIteration(p, h_, 0, nullptr, 0));
    void *sample = nullptr;
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, p->nextSample(p, &sample, h_, 0));
    ASSERT_NE(nullptr, sample);
    EXPECT_EQ(1, REDASequenceNumber_toInt64(&static_cast<WriterHistoryOdbcSample *>(sample)->sn));
    /* 1..5 acknowledged by all while the iteration is open: the lent 1 stays without its
     * row until it is given back, 2..5 go. */
    everyReaderAcknowledges(5);
    EXPECT_EQ(16, h_->sampleCount);
    std::vector<int64_t> walked;
    for (;;) {
        ASSERT_EQ(WRITERHISTORY_RETCODE_OK, p->nextSample(p, &sample, h_, 0));
        if (sample == nullptr) break;
        walked.push_back(
            REDASequenceNumber_toInt64(&static_cast<WriterHistoryOdbcSample *>(sample)->sn));
        EXPECT_TRUE(whodbc::historyInvariants(h_)) << walked.back();
        /* Half way, the next rows go too. */
        if (walked.back() == 8) everyReaderAcknowledges(12);
    }
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, p->endSampleIteration(p, h_, 0));
    EXPECT_EQ((std::vector<int64_t>{6, 7, 8, 13, 14, 15, 16, 17, 18, 19, 20}), walked);
    everyReaderAcknowledges(20);
    EXPECT_EQ(0, h_->sampleCount);
    EXPECT_EQ(0, h_->nonReclaimableSamples);
    EXPECT_EQ(0, h_->failed);
    EXPECT_TRUE(whodbc::historyInvariants(h_));
}

/* An application acknowledgment comes from a peer: one naming a virtual writer the history
 * holds nothing of is ignored with a warning, so that peers cannot fill the virtual writer
 * list and the readers' records (the default limit is none); the known writer is still
 * acknowledged as before. */
TEST_F(WriterHistoryOdbcAppAckSlotTest, AnAppAckOfAVirtualWriterTheHistoryHoldsNothingOfIsIgnored)
{
    openWithReaders();
    std::vector<int32_t> records;
    for (const MIGRtpsGuid &r : READERS) {
        WriterHistoryRemoteReader *reader =
            WriterHistoryRemoteReaderManager_findRemoteReader(readers(), &r, 1);
        ASSERT_NE(nullptr, reader);
        records.push_back(reader->virtualWriterRecords.nodeCount);
    }
    const int32_t writers = list()->virtualWriterList.nodeCount;
    for (uint32_t i = 0; i < 20; ++i) {
        const MIGRtpsGuid unknown = {0x77000000u + i, 0x1234u, 0x99u * i, 0x00000102};
        LogCapture log;
        int changed = 7;
        EXPECT_EQ(WRITERHISTORY_RETCODE_OK, appAckOf(unknown, READERS[i % 3], 1, 5, &changed));
        EXPECT_EQ(0, changed);
        EXPECT_TRUE(log.contains("virtual writer")) << log.text();
    }
    EXPECT_EQ(writers, list()->virtualWriterList.nodeCount);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(records[i],
                  WriterHistoryRemoteReaderManager_findRemoteReader(readers(), &READERS[i], 1)
                      ->virtualWriterRecords.nodeCount)
            << i;
    }
    EXPECT_TRUE(appAcked().empty());
    EXPECT_EQ(0, h_->failed);
    int changed = 0;
    for (const MIGRtpsGuid &r : READERS)
        ASSERT_EQ(WRITERHISTORY_RETCODE_OK, appAck(r, 1, 5, &changed));
    EXPECT_EQ(1, changed);
    EXPECT_EQ((std::vector<std::string>{"1", "2", "3", "4", "5"}), appAcked());
    EXPECT_TRUE(whodbc::historyInvariants(h_));
}

/* After a restart the restore lists the virtual writer of every row it finds, in either
 * mode: the readers' first application acknowledgment of a restored writer is taken. */
TEST_F(WriterHistoryOdbcAppAckSlotTest, TheFirstAppAckAfterARestartOfARestoredWriterIsTaken)
{
    writer_.property.maxSamplesPerInstance = -1; /* the restore keeps every row */
    for (const char *inMemory : {"0", "1"}) {
        SCOPED_TRACE(std::string("in_memory_state ") + inMemory);
        if (h_ != nullptr) {
            ASSERT_EQ(WRITERHISTORY_RETCODE_OK, whodbc::destroyHistory(*harness_, h_));
            h_ = nullptr;
        }
        const Pairs more = {{"in_memory_state", inMemory}};
        open(true, false, true, more);
        const std::string ws = table();
        ASSERT_EQ(WRITERHISTORY_RETCODE_OK, whodbc::destroyHistory(*harness_, h_));
        h_ = nullptr;
        /* rows 1..6 of OTHER written and durably acknowledged before the restart */
        whodbc::SqliteFile file(sources_.dir() + "/appack" + std::to_string(counter_) + ".db");
        MIGRtpsGuid network;
        MIGRtpsGuid_htoncopy(&network, &OTHER);
        ASSERT_TRUE(file.exec("INSERT INTO " + ws +
                              " (sn,set_first_sn,virtual_sn,virtual_guid,source_timestamp,"
                              "writer_timestamp,deadline,flags,signature_offset,bitmap,kind,"
                              "sample_state,priority,status_info_flags,is_appack,is_durack,"
                              "filter_status_status,filter_status_state) WITH RECURSIVE c(x) AS "
                              "(SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x<6) SELECT x,-1,x," +
                              whodbc::binaryLiteral(&network, sizeof network) +
                              ",0,0,0,0,0,0,0,2,0,0,0,1,0,0 FROM c"))
            << file.error();
        Pairs pairs = {{"dsn", dsn_}};
        pairs.insert(pairs.end(), more.begin(), more.end());
        ASSERT_EQ(WRITERHISTORY_RETCODE_OK, whodbc::createHistory(*harness_, writer_, pairs, &h_));
        ASSERT_NE(nullptr, h_);
        ASSERT_EQ(6, h_->sampleCount);
        int changed = 0;
        for (const MIGRtpsGuid &r : READERS) {
            ASSERT_EQ(WRITERHISTORY_RETCODE_OK,
                      plugin()->assertRemoteReader(plugin(), &changed, h_, nullptr, &r, nullptr, 1,
                                                   0, 1));
        }
        EXPECT_NE(nullptr, WriterHistoryVirtualWriterList_findVirtualWriter(list(), &OTHER));
        for (const MIGRtpsGuid &r : READERS) {
            LogCapture log;
            ASSERT_EQ(WRITERHISTORY_RETCODE_OK, appAck(r, 2, 4, &changed));
            EXPECT_FALSE(log.contains("virtual writer")) << log.text();
            WriterHistoryRemoteReader *reader =
                WriterHistoryRemoteReaderManager_findRemoteReader(readers(), &r, 1);
            ASSERT_NE(nullptr, reader);
            WriterHistoryRemoteReaderVirtualWriter *record =
                WriterHistoryRemoteReaderManager_findRemoteReaderVirtualWriter(readers(), reader,
                                                                               &OTHER);
            ASSERT_NE(nullptr, record);
            const REDASequenceNumberInterval *taken =
                REDASequenceNumberIntervalList_getFirstInterval(&record->acknowledged);
            ASSERT_NE(nullptr, taken);
            EXPECT_EQ(2, REDASequenceNumber_toInt64(&taken->first));
            EXPECT_EQ(4, REDASequenceNumber_toInt64(&taken->last));
        }
        EXPECT_EQ(0, h_->failed);
        EXPECT_TRUE(whodbc::historyInvariants(h_));
    }
}
