/* Application and durable acknowledgment of the database history on SQLite:
 * creation of the three managers in their database modes, the durable pass
 * over staged rows (if-acknowledged statement first, the plain one only for
 * rows left; whole ranges without subscriptions; the own writer's protocol
 * range; volatile deletion with the WH row and the counts), the remote
 * reader slots, isSampleAppAck and the durable-subscription slots. Rows are
 * staged by SQL until samples can be added through the history.
 * Acknowledgment through the slots, the acknowledgment event's token and
 * readers' cursors across deleting acknowledgments are in
 * WriterHistoryOdbcAppAckSlotTest.cpp. */
#include "WriterHistoryOdbcAppAckFixture.h"

namespace {

/* Counts the executions of each statement handle of one connection. */
struct ExecuteCounter {
    // The driver entry is a plain function pointer with no context argument, so the counts have to
    // live in static storage. They belong to whichever connection was installed last.
    static std::map<SQLHSTMT, int> &counts()
    {
        static std::map<SQLHSTMT, int> c;
        return c;
    }
    // Returns a reference to a static function pointer, so the same call both stores the driver's
    // entry, as in original() = f, and calls it.
    static SQLRETURN (*&original())(SQLHSTMT)
    {
        static SQLRETURN (*o)(SQLHSTMT) = nullptr;
        return o;
    }
    // Counts before forwarding, so an execution that the driver answers with an error is counted
    // too. The driver's return code goes back unchanged.
    static SQLRETURN execute(SQLHSTMT statement)
    {
        ++counts()[statement];
        return original()(statement);
    }
    // Redirects SQLExecute in this connection's driver table only. Call it once per connection: a
    // second call would save execute itself as the original, and the next execution would recurse
    // without end. Counts start from zero here, so statements run earlier, such as those that
    // stage rows, do not show up.
    static void install(WriterHistoryOdbcConnection *c)
    {
        counts().clear();
        original() = c->driver.SQLExecute;
        c->driver.SQLExecute = execute;
    }
    // Looks the handle up with find, so asking about a statement that never ran gives 0 and adds
    // no entry to the map.
    static int of(SQLHSTMT statement)
    {
        auto it = counts().find(statement);
        return it == counts().end() ? 0 : it->second;
    }
};

}  // namespace

/* ------------------------------------------------------------------------
 * Creation */

TEST(WriterHistoryOdbcAppAckCreationTest, EachSettingGetsItsManagersInDatabaseMode)
{
    AllMasks masks;
    OdbcDataSources sources;
    struct Case {
        const char *name;
        int appAck, durable, info;
        const char *maxIntervals;
        bool list, readers, subscriptions, table;
    };
    // Any of the three settings creates the virtual writer list, but virtual writer information
    // alone brings no reader manager. The two durable cases differ only in the interval limit:
    // "64" gives the subscription manager a database, "0" leaves it without one.
    const Case cases[] = {
        {"app-ack", 1, 0, 0, "64", true, true, false, false},
        {"durable, DS table", 0, 1, 0, "64", true, true, true, true},
        {"durable in memory", 0, 1, 0, "0", true, true, true, false},
        {"both", 1, 1, 0, "64", true, true, true, true},
        {"virtual writer info only", 0, 0, 1, "64", true, false, false, false},
        {"none", 0, 0, 0, "64", false, false, false, false},
    };
    // Numbers the data sources create1, create2 and so on, so that no case meets tables left
    // behind by the one before.
    int n = 0;
    for (const Case &k : cases) {
        Harness harness;
        Writer writer(false);
        writer.property.appAckEnabled = k.appAck;
        writer.property.durableSubscriptionsEnabled = k.durable;
        writer.property.virtualWriterInfoEnabled = k.info;
        writer.property.remoteReaderLimits[0] = writer.property.remoteReaderLimits[1] = 4;
        writer.property.maxVirtualWriters = -1;
        const std::string dsn = sources.addSqlite("create" + std::to_string(++n));
        WriterHistoryOdbc *h = nullptr;
        // A failed creation ends the whole test, not just this case, because the checks below
        // dereference h.
        ASSERT_EQ(WRITERHISTORY_RETCODE_OK,
                  whodbc::createHistory(harness, writer,
                                        {{"dsn", dsn},
                                         {"durable_subscription_max_intervals", k.maxIntervals},
                                         {"in_memory_state", "0"}},
                                        &h))
            << k.name;
        auto *list = static_cast<WriterHistoryVirtualWriterList *>(h->virtualWriterList);
        auto *rrm = static_cast<WriterHistoryRemoteReaderManager *>(h->remoteReaderManager);
        auto *dsm =
            static_cast<WriterHistoryDurableSubscriptionManager *>(h->durableSubscriptionManager);
        EXPECT_EQ(k.list, list != nullptr) << k.name;
        EXPECT_EQ(k.readers, rrm != nullptr) << k.name;
        EXPECT_EQ(k.subscriptions, dsm != nullptr) << k.name;
        if (list != nullptr) {
            EXPECT_EQ(0, list->inMemory) << k.name;
            EXPECT_EQ(h->connection, list->connection) << k.name;
        }
        if (rrm != nullptr) {
            EXPECT_TRUE(rrm->getSnStatement != SQL_NULL_HSTMT) << k.name;
        }
        if (dsm != nullptr) {
            // The manager exists in both durable cases; only its database pointer tells whether
            // subscriptions are kept in a table or in memory.
            EXPECT_EQ(k.table, dsm->database != nullptr) << k.name;
        }
        /* Without a period no event is posted. */
        EXPECT_EQ(WRITERHISTORY_ODBC_TOKEN_IDLE, WriterHistoryOdbc_tokenState(h->eventToken));
        EXPECT_EQ(WRITERHISTORY_RETCODE_OK, whodbc::destroyHistory(harness, h)) << k.name;
        // Whatever the history created through the writer's allocator has to be deleted again by
        // destruction, in the cases with managers and in the one without.
        EXPECT_EQ(writer.allocator.created, writer.allocator.deleted) << k.name;
    }
}

TEST(WriterHistoryOdbcAppAckCreationTest, AnAckPeriodPostsTheEventAndDestructionCancelsIt)
{
    AllMasks masks;
    OdbcDataSources sources;
    // The argument gives the plug-in its event thread. The harness further down is built without
    // it, and there the same kind of attribute is refused.
    Harness harness(true);
    Writer writer(false);
    writer.property.appAckEnabled = 1;
    writer.property.remoteReaderLimits[0] = writer.property.remoteReaderLimits[1] = 4;
    writer.property.maxVirtualWriters = -1;
    WriterHistoryOdbc *h = nullptr;
    ASSERT_EQ(
        WRITERHISTORY_RETCODE_OK,
        whodbc::createHistory(harness, writer,
                              {{"dsn", sources.addSqlite("period")}, {"ack_period", "1500"}}, &h));
    EXPECT_EQ(WRITERHISTORY_ODBC_TOKEN_POSTED, WriterHistoryOdbc_tokenState(h->eventToken));
    // The period is given in milliseconds and split: 1500 becomes 1 whole second and a remainder
    // of 500, which is scaled by 4294912 to 2147456000. That product still fits an unsigned 32-bit
    // fraction.
    EXPECT_EQ(1, h->ackPeriod.sec);
    EXPECT_EQ(500u * 4294912u, h->ackPeriod.frac);
    // Saved before the destruction, since h may not be read afterwards while the token is still to
    // be checked.
    char *token = h->eventToken;
    // The destruction and the look at the token share one stay in the exclusive area, which is
    // left only after the check.
    REDAWorker_enterExclusiveArea(harness.worker, nullptr, harness.area);
    EXPECT_EQ(WRITERHISTORY_RETCODE_OK, whodbc::destroyHistory(harness, h));
    /* The token stays with the cancelled event until it runs, idle. */
    EXPECT_EQ(WRITERHISTORY_ODBC_TOKEN_IDLE, WriterHistoryOdbc_tokenState(token));
    REDAWorker_leaveExclusiveArea(harness.worker, nullptr, harness.area);
    /* Creation still refuses a period the plug-in cannot serve. */
    Harness noThread;
    LogCapture log;
    EXPECT_EQ(
        WRITERHISTORY_RETCODE_ERROR,
        whodbc::createHistory(noThread, writer,
                              {{"dsn", sources.addSqlite("nothread")}, {"ack_period", "10"}}, &h));
    // The refusal has to name its cause, because an ERROR alone could come from another step of
    // the creation.
    EXPECT_TRUE(log.contains("ack_period needs the plug-in's event thread"));
}

/* A history created on the record of one destroyed a moment before, whose acknowledgment event
 * still waits for its time, posts an event of its own: the waiting one still ends itself and
 * gives its token back, and the token pool ends where it started. */
TEST(WriterHistoryOdbcAppAckCreationTest, AReusedHistoryRecordLeavesTheWaitingEventItsToken)
{
    AllMasks masks;
    OdbcDataSources sources;
    Harness harness(true);
    Writer writer(false);
    writer.property.appAckEnabled = 1;
    writer.property.remoteReaderLimits[0] = writer.property.remoteReaderLimits[1] = 4;
    writer.property.maxVirtualWriters = -1;
    WriterHistoryOdbcPlugin *plugin = harness.plugin;
    REDAFastBufferPoolInfo before;
    // The baseline is taken before the first history exists, so both histories' tokens count as in
    // use until their events have given them back.
    REDAFastBufferPool_getInfo(plugin->eventTokenPool, &before);
    // Both histories use the same attributes. With a period of one second, the first history's
    // event is still waiting when the second history is created right after the destruction.
    const Pairs attributes = {{"dsn", sources.addSqlite("reused")}, {"ack_period", "1000"}};
    WriterHistoryOdbc *first = nullptr;
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, whodbc::createHistory(harness, writer, attributes, &first));
    REDAWorker_enterExclusiveArea(harness.worker, nullptr, harness.area);
    EXPECT_EQ(WRITERHISTORY_RETCODE_OK, whodbc::destroyHistory(harness, first));
    REDAWorker_leaveExclusiveArea(harness.worker, nullptr, harness.area);
    WriterHistoryOdbc *second = nullptr;
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK,
              whodbc::createHistory(harness, writer, attributes, &second));
    // A precondition of the scenario rather than its result: with two different records, the
    // waiting event and the new history would share nothing and the test would prove nothing.
    ASSERT_EQ(second, first) << "the history pool hands the destroyed record out again";
    EXPECT_EQ(WRITERHISTORY_ODBC_TOKEN_POSTED, WriterHistoryOdbc_tokenState(second->eventToken));
    REDAWorker_enterExclusiveArea(harness.worker, nullptr, harness.area);
    EXPECT_EQ(WRITERHISTORY_RETCODE_OK, whodbc::destroyHistory(harness, second));
    REDAWorker_leaveExclusiveArea(harness.worker, nullptr, harness.area);
    // Tokens come back only when the cancelled events reach their time, one second after posting.
    // The deadline of four seconds, scaled for slow machines, leaves room for both.
    const auto deadline =
        std::chrono::steady_clock::now() + jixtest::scaled(std::chrono::milliseconds(4000));
    REDAFastBufferPoolInfo now;
    REDAFastBufferPool_getInfo(plugin->eventTokenPool, &now);
    // Polls every 20 ms and stops as soon as the count is back at the baseline. Running into the
    // deadline is not an error here; the comparison after the loop reports it.
    while (now.inUseCount != before.inUseCount && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        REDAFastBufferPool_getInfo(plugin->eventTokenPool, &now);
    }
    EXPECT_EQ(before.inUseCount, now.inUseCount)
        << "a token of the two destroyed histories was never given back";
    EXPECT_EQ(writer.allocator.created, writer.allocator.deleted);
}

/* ------------------------------------------------------------------------
 * The durable pass over staged rows */

TEST_F(WriterHistoryOdbcAppAckTest,
       TheDurablePassMarksAnIntervalWithThePlainStatementOnlyForRowsLeft)
{
    // The three flags stand for application acknowledgment, durable subscriptions and a durable
    // history, in that order. Here the first is off and the history is durable, so marked rows
    // stay in the table.
    open(false, true, true);
    subscribe({"A"});
    /* Row 3 is not protocol-acknowledged: only the plain statement marks it. */
    stage(OTHER,
          {{1, 4, 1, 0}, {2, 4, 1, 0}, {3, 1, 1, 0}, {4, 4, 1, 0}, {5, 4, 1, 0}, {6, 4, 1, 0}});
    // None of the six rows is durably acknowledged yet, so none can be reclaimed. The pass is
    // expected to count down from this value.
    h_->nonReclaimableSamples = 6;
    ExecuteCounter::install(h_->connection);
    // The interval [1, 4] covers four rows. The if-acknowledged statement can mark only 1, 2 and
    // 4; three is less than four, so the plain statement follows and picks up row 3.
    durablyAcknowledge("A", OTHER, 1, 4);
    int changed = 0;
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, pass(&changed));
    EXPECT_EQ(1, changed);
    // Each string is the sequence number, the application flag and the durable flag. Rows 5 and 6
    // lie outside the interval and keep a durable flag of 0.
    EXPECT_EQ((std::vector<std::string>{"1:1:1", "2:1:1", "3:1:1", "4:1:1", "5:1:0", "6:1:0"}),
              rows());
    EXPECT_EQ(1, ExecuteCounter::of(h_->changeDurAckStateIfAckStmt));
    EXPECT_EQ(1, ExecuteCounter::of(h_->changeDurAckStateStmt));
    EXPECT_EQ(3, h_->nonReclaimableSamples); /* rows 3, 5 and 6 */
    EXPECT_EQ(6, h_->sampleCount);           /* rows stay in a durable history */
    // A pass takes the writer off the changed list, which is what lets the later pass without news
    // finish without a statement.
    EXPECT_TRUE(REDAInlineList_getFirst(&list()->durAckChangedList) == nullptr);

    /* Every row of [5, 6] is otherwise acknowledged: one statement. */
    durablyAcknowledge("A", OTHER, 5, 6);
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, pass(&changed));
    EXPECT_EQ(1, changed);
    // The counters add up over both passes: the first statement ran once for each interval, the
    // plain one still only for [1, 4].
    EXPECT_EQ(2, ExecuteCounter::of(h_->changeDurAckStateIfAckStmt));
    EXPECT_EQ(1, ExecuteCounter::of(h_->changeDurAckStateStmt));
    // Rows 5 and 6 became reclaimable, which takes the count from 3 to 1. Row 3 remains, as its
    // protocol acknowledgment is still missing.
    EXPECT_EQ(1, h_->nonReclaimableSamples);
    EXPECT_EQ("6:1:1", rows().back());
    EXPECT_TRUE(whodbc::historyInvariants(h_));

    /* Nothing new: no statement, no change. */
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, pass(&changed));
    EXPECT_EQ(0, changed);
    EXPECT_EQ(2, ExecuteCounter::of(h_->changeDurAckStateIfAckStmt));
}

TEST_F(WriterHistoryOdbcAppAckTest,
       AVolatileHistoryDeletesFullyAcknowledgedRowsAndWritesTheWhRowWhenEmpty)
{
    // The third flag is off, so this history is volatile and deletes a row once nothing is left to
    // wait for.
    open(false, true, false);
    subscribe({"A"});
    stage(OTHER, {{1, 4, 1, 0}, {2, 1, 1, 0}, {3, 4, 1, 0}});
    durablyAcknowledge("A", OTHER, 1, 3);
    int changed = 0;
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, pass(&changed));
    EXPECT_EQ(1, changed);
    // Rows 1 and 3 had only the durable acknowledgment outstanding and are deleted. Row 2 gets its
    // durable mark but stays, because its sample_state is still 1.
    EXPECT_EQ(std::vector<std::string>{"2:1:1"}, rows());
    EXPECT_EQ(1, h_->sampleCount);
    EXPECT_EQ(1, h_->statistics.sampleCount);
    EXPECT_EQ(1, h_->nonReclaimableSamples);
    EXPECT_EQ(-1, h_->firstAvailableSn.high);          /* unknown until recomputed */
    EXPECT_EQ(std::vector<std::string>{"0"}, whRow()); /* a row is left */

    /* The last row goes: the WH row keeps the last available SN. */
    ASSERT_EQ(1, whodbc::execute(h_, "UPDATE " + table() + " SET sample_state=4, is_durack=0"));
    // The UPDATE moved row 2 to sample_state 4 behind the history's back, so the counter of
    // protocol-unacknowledged samples has to follow by hand or the invariants checked next would
    // not hold.
    --h_->protocolUnackedSamples;
    EXPECT_TRUE(whodbc::historyInvariants(h_));
    durablyAcknowledge("A", OTHER, 2, 2);
    /* [2, 2] was acknowledged before: a new subscription member set. */
    WriterHistoryVirtualWriter *w =
        WriterHistoryVirtualWriterList_findVirtualWriter(list(), &OTHER);
    ASSERT_NE(nullptr, w);
    const REDASequenceNumber two = {0, 2};
    // Puts [2, 2] straight into the set of new acknowledgments. The subscription already holds
    // this number, so acknowledging it once more brings the pass nothing new.
    REDASequenceNumberIntervalList_assertInterval(w->newDurAckSet, nullptr, &two, &two, nullptr,
                                                  nullptr);
    // A null inlineList means the node is in no list. Adding a node that is already linked would
    // corrupt the list, so it is added only when the acknowledgment above did not queue the
    // writer.
    if (w->durAckChangedNode.node.inlineList == nullptr)
        REDAInlineList_addNodeToBackEA(&list()->durAckChangedList, &w->durAckChangedNode.node);
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, pass(&changed));
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(0, h_->sampleCount);
    // The value is 3 and not 2, although row 2 was the last to go: the highest number the history
    // held counts, and row 3 was deleted in the first pass.
    EXPECT_EQ(std::vector<std::string>{"3"}, whRow());
    EXPECT_TRUE(whodbc::historyInvariants(h_));
}

TEST_F(WriterHistoryOdbcAppAckTest, IntervalsAcrossAHighWordAreSizedInSixtyFourBits)
{
    open(false, true, true);
    subscribe({"A"});
    // 2^32 is the first number with a high word of 1. The interval runs from {0, 4294967295} over
    // {1, 0} to {1, 1}, so the low words alone would put its ends in the wrong order.
    const int64_t high = int64_t(1) << 32;
    /* The middle row still needs the plain statement. */
    stage(OTHER, {{high - 1, 4, 1, 0}, {high, 2, 1, 0}, {high + 1, 4, 1, 0}});
    ExecuteCounter::install(h_->connection);
    durablyAcknowledge("A", OTHER, high - 1, high + 1);
    int changed = 0;
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, pass(&changed));
    EXPECT_EQ(
        (std::vector<std::string>{std::to_string(high - 1) + ":1:1", std::to_string(high) + ":1:1",
                                  std::to_string(high + 1) + ":1:1"}),
        rows());
    // The interval holds three numbers and the first statement marks two rows. Only a size
    // computed from both words shows that one row is left and that the plain statement has to run
    // once.
    EXPECT_EQ(1, ExecuteCounter::of(h_->changeDurAckStateStmt));
}

TEST_F(WriterHistoryOdbcAppAckTest,
       WithoutSubscriptionsAForcedPassMarksWholeRangesAndTheOwnProtocolRange)
{
    open(false, true, true);
    subscribe({"A"});
    // The history's own virtual writer. Application acknowledgment is off here, so its rows take
    // part in the pass as well.
    const MIGRtpsGuid own = h_->virtualWriterGuid;
    stage(OTHER, {{1, 1, 1, 0}, {2, 4, 1, 0}});
    stage(own, {{3, 4, 1, 0}, {4, 1, 1, 0}});
    durablyAcknowledge("A", OTHER, 1, 1);
    durablyAcknowledge("A", own, 3, 3);
    // Goes to the manager directly instead of through setDurableSubscriptions, which would force a
    // pass of its own and leave nothing for the two calls below to tell apart.
    WriterHistoryDurableSubscriptionManager_removeDurSub(subscriptions(), "A", nullptr);
    ASSERT_EQ(0, WriterHistoryDurableSubscriptionManager_getDurSubCount(subscriptions()));
    /* The virtual writers' ranges, as the add path keeps them. */
    for (const MIGRtpsGuid &g : {OTHER, own}) {
        WriterHistoryVirtualWriter *w =
            WriterHistoryVirtualWriterList_findVirtualWriter(list(), &g);
        ASSERT_NE(nullptr, w);
        // The ranges match the staged rows: numbers up to 2 for OTHER and up to 4 for the own
        // writer. A forced pass takes its range from these fields, as no subscription is left to
        // supply intervals.
        const bool isOwn = MIGRtpsGuid_compare(&g, &own) == 0;
        w->info.rtps.lastReceivedVirtualSn = {0, isOwn ? 3u : 1u};
        w->info.rtps.lastAvailableVirtualSn = {0, isOwn ? 4u : 2u};
    }
    int changed = 0;
    /* No subscription and no force: nothing. */
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, pass(&changed));
    EXPECT_EQ(0, changed);
    EXPECT_EQ((std::vector<std::string>{"1:1:0", "2:1:0", "3:1:0", "4:1:0"}), rows());
    // The second argument forces the pass. Rows 2 and 4, which "A" never acknowledged, are now
    // marked too, because no subscription remains to wait for.
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, pass(&changed, 1));
    EXPECT_EQ(1, changed);
    EXPECT_EQ((std::vector<std::string>{"1:1:1", "2:1:1", "3:1:1", "4:1:1"}), rows());
    WriterHistoryVirtualWriter *w = WriterHistoryVirtualWriterList_findVirtualWriter(list(), &own);
    // The own writer's durable number moves up to its last available one, 4, although row 4 is not
    // acknowledged by the protocol.
    EXPECT_EQ(4u, w->durableSn.low);
    EXPECT_TRUE(REDAInlineList_getFirst(&list()->durAckChangedList) == nullptr);
}

TEST_F(WriterHistoryOdbcAppAckTest, TheOwnWriterIsLeftOutWhileTheOwnWriterFlagIsSet)
{
    // With application acknowledgment on, the own-writer flag starts at 1; the assertion below
    // makes sure that the test begins in that state.
    open(true, true, true);
    ASSERT_EQ(1, h_->ownWriter);
    subscribe({"A"});
    const MIGRtpsGuid own = h_->virtualWriterGuid;
    ExecuteCounter::install(h_->connection);
    durablyAcknowledge("A", own, 1, 1);
    int changed = 0;
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, pass(&changed));
    EXPECT_EQ(0, changed);
    EXPECT_EQ(0, ExecuteCounter::of(h_->changeDurAckStateIfAckStmt));
    EXPECT_EQ(0, ExecuteCounter::of(h_->changeDurAckStateIfAckForProtocolStmt));
    // The own writer is dropped from the changed list even though no statement ran, so a skipped
    // acknowledgment is not kept for a later pass.
    EXPECT_TRUE(REDAInlineList_getFirst(&list()->durAckChangedList) == nullptr);

    /* A reader without application acknowledgment clears the flag for
     * good; the next computation marks the own writer like any other. */
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK,
              h_->plugin->base.assertRemoteReader(&h_->plugin->base, &changed, h_, nullptr, &READER,
                                                  nullptr, 0, 0, 1));
    EXPECT_EQ(0, h_->ownWriter);
    stage(own, {{2, 4, 1, 0}});
    // The interval begins at 1, which was acknowledged while the flag was set. Only row 2 is
    // staged, so it is the only row the pass can mark.
    durablyAcknowledge("A", own, 1, 2);
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, pass(&changed));
    EXPECT_EQ(1, changed);
    EXPECT_EQ(std::vector<std::string>{"2:1:1"}, rows());
}

/* ------------------------------------------------------------------------
 * Remote readers */

TEST_F(WriterHistoryOdbcAppAckTest, AReaderWithoutAppAckOrSubscriptionOnlySetsTheTwoFlags)
{
    open(true, true, true);
    VEXA_WriterHistory_Plugin *p = &h_->plugin->base;
    h_->failed = 1; /* not even looked at */
    // Starts at a value the call would not produce, so the 0 below shows that the output is
    // written even on this short path.
    int changed = 7;
    EXPECT_EQ(WRITERHISTORY_RETCODE_OK,
              p->assertRemoteReader(p, &changed, h_, nullptr, &READER, nullptr, 0, 0, 1));
    EXPECT_EQ(0, changed);
    EXPECT_EQ(1, h_->nonAppAckReaderKnown);
    EXPECT_EQ(0, h_->ownWriter);
    EXPECT_EQ(0, WriterHistoryRemoteReaderManager_getRemoteReaderCount(readers()));
    /* Any other reader meets the failed history. */
    LogCapture log;
    // The only difference from the first call is the application acknowledgment argument, now 1.
    // That reader needs a slot and a statement, so the failed flag is checked and no slot is
    // taken.
    EXPECT_EQ(WRITERHISTORY_RETCODE_ERROR,
              p->assertRemoteReader(p, &changed, h_, nullptr, &READER, nullptr, 1, 0, 1));
    EXPECT_TRUE(log.contains("not allowed")) << log.text();
    EXPECT_EQ(0, WriterHistoryRemoteReaderManager_getRemoteReaderCount(readers()));
}

TEST_F(WriterHistoryOdbcAppAckTest,
       AReaderGetsItsFindStatementOnceAndASubscriptionMemberStaysOnRemoval)
{
    open(true, true, true);
    VEXA_WriterHistory_Plugin *p = &h_->plugin->base;
    int changed = 0;
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK,
              p->assertRemoteReader(p, &changed, h_, nullptr, &READER, nullptr, 1, 0, 1));
    WriterHistoryRemoteReader *r =
        WriterHistoryRemoteReaderManager_findRemoteReader(readers(), &READER, 0);
    ASSERT_NE(nullptr, r);
    // Kept to compare with the handle after the second assertion. The statement is ready at this
    // point, but no cursor is open on it yet.
    const SQLHSTMT first = r->sampleStatement;
    EXPECT_TRUE(first != SQL_NULL_HSTMT);
    EXPECT_EQ(0, r->sampleCursorOpen);
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK,
              p->assertRemoteReader(p, &changed, h_, nullptr, &READER, nullptr, 1, 0, 1));
    // Asserting a known reader again keeps its slot and its statement. A new handle would drop the
    // only reference to the old one.
    EXPECT_EQ(first, r->sampleStatement);
    EXPECT_EQ(1, WriterHistoryRemoteReaderManager_getRemoteReaderCount(readers()));
    EXPECT_EQ(1, WriterHistoryRemoteReaderManager_getAppAckRemoteReaderCount(readers()));

    /* A member of a subscription without application acknowledgment. */
    const MIGRtpsGuid member = {0x44444444, 0x55555555, 0x66666666, 0x00000107};
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK,
              p->assertRemoteReader(p, &changed, h_, nullptr, &member, "A", 0, 0, 1));
    WriterHistoryRemoteReader *m =
        WriterHistoryRemoteReaderManager_findRemoteReader(readers(), &member, 0);
    ASSERT_NE(nullptr, m);
    // Membership of a subscription is enough to get a slot and a statement; only a reader with
    // neither membership nor application acknowledgment goes without.
    EXPECT_TRUE(m->sampleStatement != SQL_NULL_HSTMT);
    EXPECT_EQ(WRITERHISTORY_RETCODE_OK,
              p->removeRemoteReader(p, &changed, h_, nullptr, &member, 0, 0));
    EXPECT_EQ(0, changed);
    // Removal answers OK, yet the same record is still found, unlike what a caller might expect
    // from the name of the call.
    EXPECT_EQ(m, WriterHistoryRemoteReaderManager_findRemoteReader(readers(), &member, 0));
    /* The statements of the readers go with the history (ASan checks). */
}

TEST_F(WriterHistoryOdbcAppAckTest, AnAppAckOfAnUnknownReaderIsAWarningAndChangesNothing)
{
    open(true, false, true);
    VEXA_WriterHistory_Plugin *p = &h_->plugin->base;
    REDASequenceNumberInterval interval = {};
    interval.first = {0, 1};
    interval.last = {0, 5};
    MIGRtpsAppAckPerVirtualWriter ack = {};
    // Builds an acknowledgment of [1, 5] of OTHER. Its content is valid; only the reader that
    // sends it was never asserted.
    MIGRtpsAppAckPerVirtualWriter_initialize(&ack, &OTHER, nullptr, &interval, 0);
    int changed = 7;
    LogCapture log;
    EXPECT_EQ(WRITERHISTORY_RETCODE_OK,
              p->assertAppAck(p, &changed, h_, &ack, nullptr, &READER, 0, nullptr, nullptr));
    EXPECT_EQ(0, changed);
    EXPECT_TRUE(log.contains("remote reader")) << log.text();
    // The same call now gives ERROR instead of a warning: the failed flag is looked at before the
    // reader is searched for.
    h_->failed = 1;
    EXPECT_EQ(WRITERHISTORY_RETCODE_ERROR,
              p->assertAppAck(p, &changed, h_, &ack, nullptr, &READER, 0, nullptr, nullptr));
}

TEST_F(WriterHistoryOdbcAppAckTest, IsSampleAppAckAnswersOnlyWithApplicationAcknowledgment)
{
    open(false, true, true);
    VEXA_WriterHistory_Plugin *p = &h_->plugin->base;
    VEXA_WriterHistory_SampleIdentity id = {OTHER, {0, 1}};
    int flag = 7;
    LogCapture log;
    // Application acknowledgment is off, so the question has no answer. The output keeps its 7,
    // and a caller must not read it after this return code.
    EXPECT_EQ(WRITERHISTORY_RETCODE_PRECONDITION_NOT_MET, p->isSampleAppAck(p, &flag, h_, &id));
    EXPECT_EQ(7, flag);
    // The failed flag takes precedence over the mode: the same question now gives ERROR, not
    // PRECONDITION_NOT_MET.
    h_->failed = 1;
    EXPECT_EQ(WRITERHISTORY_RETCODE_ERROR, p->isSampleAppAck(p, &flag, h_, &id));
}

TEST_F(WriterHistoryOdbcAppAckTest, IsSampleAppAckReadsTheVirtualWritersAcknowledgedSet)
{
    open(true, false, true);
    VEXA_WriterHistory_Plugin *p = &h_->plugin->base;
    VEXA_WriterHistory_SampleIdentity id = {OTHER, {0, 2}};
    int flag = 7;
    // No row is staged and OTHER is not yet known. The answer is still OK with 0, so an unknown
    // sample counts as not acknowledged.
    EXPECT_EQ(WRITERHISTORY_RETCODE_OK, p->isSampleAppAck(p, &flag, h_, &id));
    EXPECT_EQ(0, flag);
    WriterHistoryVirtualWriter *w =
        WriterHistoryVirtualWriterList_findVirtualWriter(list(), &OTHER);
    ASSERT_NE(nullptr, w); /* asserted by the question */
    const REDASequenceNumber one = {0, 1}, three = {0, 3};
    // The set now holds [1, 3], which contains the number 2 asked about. The answer turns to 1
    // without any row in the table, so it comes from this set and not from a query.
    REDASequenceNumberIntervalList_assertInterval(w->appAckSet, nullptr, &one, &three, nullptr,
                                                  nullptr);
    EXPECT_EQ(WRITERHISTORY_RETCODE_OK, p->isSampleAppAck(p, &flag, h_, &id));
    EXPECT_EQ(1, flag);
}

/* ------------------------------------------------------------------------
 * Durable subscriptions */

TEST_F(WriterHistoryOdbcAppAckTest, SubscriptionListsAreCheckedAndAnUnchangedListRunsNoPass)
{
    open(false, true, true, {{"durable_subscription_max_intervals", "64"}});
    VEXA_WriterHistory_Plugin *p = &h_->plugin->base;
    int changed = 7;
    // The first entry is valid and the second has no name. Since the count below stays 0, the list
    // is checked as a whole before any of it takes effect.
    const VEXA_WriterHistory_DurableSubscription missing[] = {{"A", 1}, {nullptr, 1}};
    const VEXA_WriterHistory_DurableSubscription noQuorum[] = {{"A", 0}};
    EXPECT_EQ(WRITERHISTORY_RETCODE_PRECONDITION_NOT_MET,
              p->setDurableSubscriptions(p, &changed, h_, missing, 2));
    EXPECT_EQ(WRITERHISTORY_RETCODE_PRECONDITION_NOT_MET,
              p->setDurableSubscriptions(p, &changed, h_, noQuorum, 1));
    EXPECT_EQ(0, WriterHistoryDurableSubscriptionManager_getDurSubCount(subscriptions()));
    // A bad argument is refused without failing the history, so the valid list below can still be
    // set.
    EXPECT_EQ(0, h_->failed);

    /* A name that does not fit a record is skipped, not cut. */
    const std::string longName(300, 'x');
    const VEXA_WriterHistory_DurableSubscription list[] = {
        {"A", 1}, {longName.c_str(), 1}, {"B", 2}};
    ExecuteCounter::install(h_->connection);
    EXPECT_EQ(WRITERHISTORY_RETCODE_OK, p->setDurableSubscriptions(p, &changed, h_, list, 3));
    EXPECT_EQ(0, changed);
    EXPECT_EQ(2, WriterHistoryDurableSubscriptionManager_getDurSubCount(subscriptions()));
    // Sets the identical list once more, including the name that was skipped. That name must not
    // make the list look changed.
    EXPECT_EQ(WRITERHISTORY_RETCODE_OK, p->setDurableSubscriptions(p, &changed, h_, list, 3));
    EXPECT_EQ(2, WriterHistoryDurableSubscriptionManager_getDurSubCount(subscriptions()));
    EXPECT_EQ(0, ExecuteCounter::of(h_->changeDurAckStateIfAckStmt));
    EXPECT_EQ(0, ExecuteCounter::of(h_->changeDurAckStateStmt));
}

TEST_F(WriterHistoryOdbcAppAckTest, SettingSubscriptionsDeletesTheRowsOfUnknownNames)
{
    open(false, true, true, {{"durable_subscription_max_intervals", "64"}});
    const std::string ds = "DS" + std::string(h_->tableSuffix);
    for (const char *name : {"A", "gone"}) {
        // Stands in for what an earlier run would have left: one row for each name and virtual
        // writer, with no acknowledged interval (NULL).
        ASSERT_EQ(
            1, whodbc::execute(h_, "INSERT INTO " + ds +
                                       " (ds_name,dw_virtual_guid,last_proto_ack_sn,"
                                       "ack_sn_interval_list) VALUES ('" +
                                       name + "'," + whodbc::binaryLiteral(&OTHER, sizeof OTHER) +
                                       ",0,NULL)"));
    }
    subscribe({"A"});
    // The row of "gone" is deleted because that name is not in the list; the row of "A" survives,
    // since the subscription takes its state from it.
    EXPECT_EQ(std::vector<std::string>{"A"},
              whodbc::query(h_, "SELECT ds_name FROM " + ds + " ORDER BY ds_name"));
    /* The subscription read its row back. */
    WriterHistoryDurableSubscription *s =
        WriterHistoryDurableSubscriptionManager_findDurSub(subscriptions(), "A");
    ASSERT_NE(nullptr, s);
    EXPECT_NE(nullptr, WriterHistoryDurableSubscriptionManager_findDurSubVirtualWriter(
                           subscriptions(), s, &OTHER));
}

/* A list of subscriptions set over rows of known and unknown names, failing at each
 * allocation (the subscriptions and their records, the synchronization's names): a failed
 * set answers ERROR; unless it failed the history, the same list set again gives what the
 * complete run gives: both subscriptions, "A" with its row read back, the unknown names'
 * rows deleted. */
TEST_F(WriterHistoryOdbcAppAckTest, AllocationFailureSweepOfSettingSubscriptions)
{
    AllMasks masks;
    const VEXA_WriterHistory_DurableSubscription list[] = {{"A", 1}, {"B", 1}};
    int failures = 0;
    // Each round lets a later allocation fail, counting only those of the calling thread, until a
    // round gets through without a failure.
    for (jixtest::AllocationFailureSweep sweep("setDurableSubscriptions", 1000,
                                               jixtest::SweptThreads::Calling);
         sweep.next();) {
        // Each round needs a new history with its own staged rows. Cleaning up here instead of at
        // the end of the body also covers the rounds left early by continue.
        if (h_ != nullptr) {
            ASSERT_EQ(WRITERHISTORY_RETCODE_OK, whodbc::destroyHistory(*harness_, h_));
            h_ = nullptr;
        }
        open(false, true, true, {{"durable_subscription_max_intervals", "64"}});
        const std::string ds = "DS" + std::string(h_->tableSuffix);
        for (const char *name : {"A", "gone", "old"}) {
            ASSERT_EQ(1, whodbc::execute(h_, "INSERT INTO " + ds +
                                                 " (ds_name,dw_virtual_guid,last_proto_ack_sn,"
                                                 "ack_sn_interval_list) VALUES ('" +
                                                 name + "'," +
                                                 whodbc::binaryLiteral(&OTHER, sizeof OTHER) +
                                                 ",0,NULL)"));
        }
        VEXA_WriterHistory_Plugin *p = &h_->plugin->base;
        int changed = 0;
        LogCapture log;
        // Armed only around the call under test, so opening the history and staging the rows
        // cannot be hit by the failure.
        sweep.arm();
        int rc = p->setDurableSubscriptions(p, &changed, h_, list, 2);
        // A false answer from disarm means that the failure did strike in this round, whatever the
        // call returned.
        if (!sweep.disarm()) {
            ++failures;
            if (rc != WRITERHISTORY_RETCODE_OK) { /* OK: got over it, checked as complete */
                EXPECT_EQ(WRITERHISTORY_RETCODE_ERROR, rc) << sweep.step();
                // A failed history refuses further calls, so there is nothing left to compare in
                // this round.
                if (h_->failed) continue;
                // The failure is disarmed by now, so the second attempt has to make up for
                // whatever the first one left half done.
                rc = p->setDurableSubscriptions(p, &changed, h_, list, 2);
            }
        }
        ASSERT_EQ(WRITERHISTORY_RETCODE_OK, rc) << sweep.step() << log.text();
        EXPECT_EQ(2, WriterHistoryDurableSubscriptionManager_getDurSubCount(subscriptions()))
            << sweep.step();
        WriterHistoryDurableSubscription *a =
            WriterHistoryDurableSubscriptionManager_findDurSub(subscriptions(), "A");
        ASSERT_NE(nullptr, a) << sweep.step();
        EXPECT_NE(nullptr, WriterHistoryDurableSubscriptionManager_findDurSubVirtualWriter(
                               subscriptions(), a, &OTHER))
            << sweep.step();
        EXPECT_EQ(std::vector<std::string>{"A"},
                  whodbc::query(h_, "SELECT ds_name FROM " + ds + " ORDER BY ds_name"))
            << sweep.step();
        EXPECT_EQ(0, h_->failed) << sweep.step();
    }
    // Guards the sweep itself: if no allocation had failed, the rounds would have passed without
    // testing anything.
    EXPECT_GT(failures, 0);
}

TEST_F(WriterHistoryOdbcAppAckTest, SubscriptionInfoOfUnknownNames)
{
    open(false, true, true);
    subscribe({"A"});
    VEXA_WriterHistory_Plugin *p = &h_->plugin->base;
    // A pointer that is not null, so the check below shows that the call clears the output for an
    // unknown name and does not merely leave it alone.
    void *info = reinterpret_cast<void *>(0x1);
    LogCapture log;
    EXPECT_EQ(WRITERHISTORY_RETCODE_OK, p->getDurableSubscriptionInfo(p, &info, h_, "nobody"));
    EXPECT_EQ(nullptr, info);
    EXPECT_TRUE(log.contains("found durable subscription"));
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, p->getDurableSubscriptionInfo(p, &info, h_, "A"));
    ASSERT_NE(nullptr, info);
    EXPECT_STREQ("A", static_cast<WriterHistoryDurableSubscription *>(info)->name);

    WriterHistoryDurableSubscription unknown = {};
    std::strcpy(unknown.name, "nobody");
    // Reading an unknown name is OK with a null result, but setting information for one is an
    // ERROR. Neither fails the history.
    EXPECT_EQ(WRITERHISTORY_RETCODE_ERROR, p->setDurableSubscriptionInfo(p, h_, &unknown));
    EXPECT_EQ(0, h_->failed);
}


TEST_F(WriterHistoryOdbcAppAckTest, RemovingTheLastSubscriptionForcesThePassOverWholeRanges)
{
    open(false, true, false, {{"durable_subscription_max_intervals", "64"}});
    subscribe({"A"});
    stage(OTHER, {{1, 4, 1, 0}, {2, 4, 1, 0}, {3, 1, 1, 0}});
    /* The virtual writer as the add path registers it. */
    int reason = 0, existed = 0;
    ASSERT_NE(nullptr, WriterHistoryVirtualWriterList_assertVirtualWriter(list(), &reason, &existed,
                                                                          &OTHER, 3, 1, 3, 1, 3));
    int changed = 0;
    // A null list with a count of 0 is the empty list and removes "A". No acknowledgment was ever
    // recorded, so only a forced pass over the writer's range can touch the three rows.
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK, h_->plugin->base.setDurableSubscriptions(
                                            &h_->plugin->base, &changed, h_, nullptr, 0));
    EXPECT_EQ(1, changed);
    EXPECT_EQ(0, WriterHistoryDurableSubscriptionManager_getDurSubCount(subscriptions()));
    /* Rows 1 and 2 were otherwise acknowledged: deleted; row 3 is marked. */
    EXPECT_EQ(std::vector<std::string>{"3:1:1"}, rows());
    EXPECT_EQ(1, h_->sampleCount);
    EXPECT_TRUE(whodbc::historyInvariants(h_));
    /* The subscription's DS rows went with the name. */
    EXPECT_EQ("0", whodbc::query(h_, "SELECT CAST(COUNT(*) AS TEXT) FROM DS" +
                                         std::string(h_->tableSuffix))[0]);
}

TEST_F(WriterHistoryOdbcAppAckTest, SubscriptionInfoSetWithoutAPeriodMarksTheRowsAtOnce)
{
    // No ack_period is given, so no event will run a pass later and setting the information has to
    // mark the rows itself.
    open(false, true, true);
    subscribe({"A"});
    stage(OTHER, {{1, 4, 1, 0}, {2, 1, 1, 0}, {3, 4, 1, 0}});
    int reason = 0, existed = 0;
    ASSERT_NE(nullptr, WriterHistoryVirtualWriterList_assertVirtualWriter(list(), &reason, &existed,
                                                                          &OTHER, 3, 1, 3, 1, 3));
    /* Another writer's record of "A": OTHER acknowledged up to 2. */
    WriterHistoryDurableSubscription info = {};
    std::strcpy(info.name, "A");
    // The list is initialised before the entry is linked into it further down; zeroed memory alone
    // is not relied on.
    REDAInlineList_init(&info.virtualWriters);
    WriterHistoryDurableSubscriptionVirtualWriter entry = {};
    entry.virtualGuid = OTHER;
    // The intervals come from the subscription manager's own pool, so they have to be finalized
    // below while the history still exists.
    ASSERT_TRUE(REDASequenceNumberIntervalList_initialize(
        &entry.acknowledged, &subscriptions()->intervalListDescription,
        subscriptions()->intervalPool, nullptr, 0));
    const REDASequenceNumber one = {0, 1}, two = {0, 2};
    REDASequenceNumberIntervalList_assertInterval(&entry.acknowledged, nullptr, &one, &two, nullptr,
                                                  nullptr);
    REDAInlineList_addNodeToBackEA(&info.virtualWriters, &entry.node);
    EXPECT_EQ(WRITERHISTORY_RETCODE_OK,
              h_->plugin->base.setDurableSubscriptionInfo(&h_->plugin->base, h_, &info));
    REDASequenceNumberIntervalList_finalize(&entry.acknowledged);
    // Rows 1 and 2 lie inside the acknowledged [1, 2] and are marked, row 2 even though the
    // protocol has not acknowledged it. Row 3 lies beyond the interval.
    EXPECT_EQ((std::vector<std::string>{"1:1:1", "2:1:1", "3:1:0"}), rows());
    EXPECT_EQ(2, h_->nonReclaimableSamples); /* row 2's protocol state, row 3 */
    EXPECT_TRUE(whodbc::historyInvariants(h_));
    /* The subscription's own record, handed back, changes nothing. */
    void *own = nullptr;
    ASSERT_EQ(WRITERHISTORY_RETCODE_OK,
              h_->plugin->base.getDurableSubscriptionInfo(&h_->plugin->base, &own, h_, "A"));
    // Source and target are the same record here, so the merge must cope with reading the very
    // lists it would write to.
    EXPECT_EQ(WRITERHISTORY_RETCODE_OK,
              h_->plugin->base.setDurableSubscriptionInfo(&h_->plugin->base, h_, own));
    EXPECT_EQ((std::vector<std::string>{"1:1:1", "2:1:1", "3:1:0"}), rows());
}

