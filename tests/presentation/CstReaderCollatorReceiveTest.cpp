/* The keyed reader queue's receive path and committal: DATA and DATA_BATCH
 * octets in both byte orders through newData, the limits that refuse a
 * DATA, the committal's ownership, filters, history and state changes, and
 * a seeded model of instances, writers and counts. Every case ends with a
 * recount of the queue's counts from its entries. What a full queue makes
 * room for is in CstReaderCollatorRoomTest.cpp, DATA the queue cannot read
 * in CstReaderCollatorUnreadableTest.cpp. */
#include "CstReaderCollatorReceiveFixture.h"

namespace {

// Runs the rows in both byte orders, a queue to each run, and reads the entries from the polled
// head, so the expected vectors are oldest first. Neighbouring members of one instance share an
// entry: A, A, B, A gives entries of keys 1, 2 and 1 with 2, 1 and 1 samples, the last A standing
// apart because B came between.
TEST_F(CstReaderCollatorReceiveTest, GoldenOctetsBecomeCommittedEntries)
{
    // The three fields are the key, whether the member is a dispose, and whether it is marked for
    // discarding. The third stays false here; markedBatchMembers below sets it.
    const BatchMember A = {1, false, false}, B = {2, false, false}, dA = {1, true, false};
    struct Row {
        const char *name;
        std::vector<BatchMember> members; /* empty: a plain DATA of key 1 */
        std::vector<int32_t> keys;        /* per committed entry, oldest first */
        std::vector<int32_t> samples;
        // An entry's index comes from its place among the entries the DATA made, so a gap shows
        // one that was removed. For A, dA, A, dA the entries were 0 to 3; the second A revived the
        // instance and took entry 1, the first dispose, away, leaving 0, 2 and 3.
        std::vector<int32_t> indexes;
        uint32_t stateOfA;
        // The queue's countedSampleCount, in which a dispose has no part: the alternating row
        // keeps three entries of one sample but counts 2, its two data members.
        int32_t counted;
    };
    const Row rows[] = {
        {"A, A, B, A", {A, A, B, A}, {1, 2, 1}, {2, 1, 1}, {0, 1, 2}, PRES_INSTANCE_STATE_ALIVE, 4},
        /* Each dispose is A's not-alive sample until the next data. */
        {"data and dispose alternate", {A, dA, A, dA}, {1, 1, 1}, {1, 1, 1}, {0, 2, 3},
         PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED, 2},
        {"a plain DATA", {}, {1}, {1}, {0}, PRES_INSTANCE_STATE_ALIVE, 1},
    };
    for (bool little : {false, true}) {
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(row.name) + (little ? " LE" : " BE"));
            create();
            PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
            // An empty member list stands for the plain DATA, the one case where row.members
            // cannot say what to send. Both forms carry number 100.
            Datagram d = row.members.empty() ? dataOf(little, 1, 100) : batchOf(little, row.members, 100);
            const Outcome o = receive(w, d);
            // The expected value is 1 even for the row that commits four samples: here available
            // tells that something became readable, not how much.
            expectAccepted(o, 1);
            const std::vector<PRESCstReaderCollatorEntry *> v = polled();
            // Asserted rather than expected, because the loop below indexes the row's vectors by
            // the size of v and would run past their ends if the queue held more entries than the
            // row lists.
            ASSERT_EQ(row.keys.size(), v.size());
            for (size_t i = 0; i < v.size(); ++i) {
                EXPECT_TRUE(same(expectedHash(row.keys[i]), v[i]->keyHash)) << i;
                EXPECT_EQ(row.samples[i], v[i]->sampleCount) << i;
                EXPECT_EQ(row.indexes[i], v[i]->index) << i;
                // The entries cut from one batch share the batch's sequence number, 100; what
                // tells them apart is their index.
                EXPECT_EQ(100u, v[i]->writerSn.low) << i;
            }
            ASSERT_NE(nullptr, instanceOf(1));
            EXPECT_EQ(row.stateOfA, instanceOf(1)->instanceState);
            EXPECT_EQ(PRES_VIEW_STATE_NEW, instanceOf(1)->viewState);
            EXPECT_EQ(row.counted, queue->countedSampleCount);
            // The largest batch counts members, disposes included, so it is 4 for the alternating
            // row although only 2 samples are counted. A plain DATA leaves it at 0.
            EXPECT_EQ(row.members.empty() ? 0 : static_cast<int32_t>(row.members.size()),
                      queue->largestBatch);
            expectRecount();
            destroy();
        }
    }
}

// Delivers local objects instead of received octets. Such a sample brings no sequence number, so
// newData takes the one after the writer's injectedSn and stores it back there for the next.
TEST_F(CstReaderCollatorReceiveTest, InjectedSamplesTakeTheNextSequenceNumbers)
{
    // Set before create, as the property is in the other tests. The injected data is an object
    // with no octets to deserialize, so this test supplies a function that copies one object into
    // another.
    plugin.copySampleFnc = jixtest::copyPlainSample<KeyedTestSample>;
    create();
    PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
    // Starting at 41 makes the two deliveries take 42 and 43. Both the stored entry and the
    // advanced injectedSn are checked, since a number handed out but not stored back would be
    // given out twice.
    w->injectedSn = {0, 41};
    for (uint32_t expected : {42u, 43u}) {
        // The key is the expected sequence number, so the two samples land in different instances
        // and each instance is expected to hold exactly one.
        KeyedTestSample data = jixtest::keyedTestSample(static_cast<int32_t>(expected));
        jixtest::InjectedSample injected(&data);
        int available = 0;
        int32_t lost = -1, rejected = -1;
        const JIXNtpTime now = {5, 0};
        // The received sample is null and the local one follows it in the argument list. The
        // reason and key outputs are null too, as this caller has no use for them.
        ASSERT_EQ(1, PRESCstReaderCollator_newData(queue, &available, &lost, nullptr, &rejected,
                                                   nullptr, nullptr, nullptr, w, nullptr, nullptr,
                                                   1, nullptr, &injected.local, nullptr, 0, -1, &now, &now,
                                                   nullptr, nullptr, nullptr));
        EXPECT_EQ(1, available);
        EXPECT_EQ(expected, queue->polledTail->writerSn.low);
        EXPECT_EQ(expected, w->injectedSn.low);
        EXPECT_EQ(1, dataSamples(static_cast<int32_t>(expected)));
    }
    expectRecount();
}

/* A DATA_BATCH that announces fewer samples than it carries. */
Datagram understatedBatch()
{
    const BatchMember A = {1, false, false};
    Datagram d = batchOf(true, {A, A, A}, 10);
    // Changes the announced count alone: the batch still carries three records of key 1 while
    // claiming one.
    d.r.batchSampleCount = 1;
    return d;
}

/* A batch of keys 1 and 2 announcing more samples than its two records. */
Datagram overstatedBatch(uint32_t announced)
{
    // The keys differ so that a test can see from the instances that both records were stored. One
    // caller announces 100, the other 0xFFFFFFFF, which would read as -1 in a signed 32-bit count.
    Datagram d = batchOf(true, {{1, false, false}, {2, false, false}}, 10);
    d.r.batchSampleCount = announced;
    return d;
}

// A row sets its limits, fills the queue with the keys of before, delivers one more DATA and
// compares every output of the call, then looks at what the queue kept. The recount at the end
// shows that a refusal left no count behind, whichever step refused.
TEST_F(CstReaderCollatorReceiveTest, LimitsRefuseAndCountExactly)
{
    const BatchMember A = {1, false, false};
    struct Row {
        const char *name;
        // Runs between resetProperty and create, so a row states just where it departs from a
        // reliable keep-all queue of depth 1 with no sample limit.
        std::function<void(PRESCstReaderCollatorProperty &)> configure;
        // These take the numbers 1, 2 and so on from the same writer. The rows' own DATA is
        // numbered 10, which keeps it newer than all of them.
        std::vector<int32_t> before;      /* keys received first, one DATA each */
        Datagram data;                    /* then this one */
        // Passed on to newData as the samples the reliability layer has reserved for this writer;
        // -1 where a row has no reservation.
        int32_t held;                     /* reliabilityHeldCount */
        int checkLimits;
        int result;
        // The two reasons are compared just when their count is not 0, so a 0 beside a count of 0
        // is filler and not an expected value.
        int32_t lost, lostReason, rejected, rejectedReason;
        // Separate from the rejected count: a batch of 6 over the writer's limit is rejected with
        // 6 samples and leaves the hash untouched, while a DATA refused by the instance limit
        // names its key.
        int32_t rejectedKey;              /* 0: the key hash output untouched */
        const char *logged;               /* or NULL */
        std::function<void(CstReaderCollatorReceiveTest &)> check;
    };
    auto nothingMore = [](CstReaderCollatorReceiveTest &) {};
    // Read result together with lost. Result 1 with samples lost is a DATA dealt with for good,
    // which the writer need not repeat; result 0 with lost 0 is one refused for now, which may be
    // delivered again. Changing one without the other would either repeat a DATA without end or
    // drop it uncounted.
    const Row rows[] = {
        {"a batch of 6 over 4 per writer",
         [](PRESCstReaderCollatorProperty &p) { p.maxSamplesPerRemoteWriter = 4; },
         {},
         batchOf(false, {A, A, A, A, A, A}, 10),
         -1,
         1,
         1,
         6,
         6,
         6,
         6,
         0,
         "Batch rejected. The number of samples in the batch, 6, exceeds the DataReader's "
         "max_samples_per_remote_writer resource limit, 4",
         [](CstReaderCollatorReceiveTest &t) { EXPECT_EQ(0, t.queue->polledCount); }},
        {"limits not checked",
         [](PRESCstReaderCollatorProperty &) {},
         {},
         dataOf(true, 1, 10),
         -1,
         0,
         1,
         1,
         6,
         1,
         6,
         0,
         nullptr,
         [](CstReaderCollatorReceiveTest &t) { EXPECT_EQ(0, t.queue->polledCount); }},
        {"keep-all full: nothing evicted",
         [](PRESCstReaderCollatorProperty &p) { p.maxSamples = 2; },
         {1, 2},
         dataOf(false, 3, 10),
         -1,
         1,
         0,
         0,
         0,
         1,
         2,
         3,
         nullptr,
         [](CstReaderCollatorReceiveTest &t) {
             // Keep-all may not trade a stored sample for a new one, so with both places of max
             // samples 2 taken the DATA of key 3 is refused and the two samples stay.
             EXPECT_EQ(1, t.dataSamples(1));
             EXPECT_EQ(1, t.dataSamples(2));
             // The key output names key 3, yet the refusal must come before an instance is made
             // for it.
             EXPECT_EQ(nullptr, t.instanceOf(3));
         }},
        {"keep-all batch larger than max samples",
         [](PRESCstReaderCollatorProperty &p) { p.maxSamples = 2; },
         {},
         batchOf(true, {A, A, A}, 10),
         -1,
         1,
         0,
         0,
         0,
         3,
         2,
         1,
         "Batch rejected. The number of samples in the batch, 3, exceeds the DataReader's "
         "max_samples resource limit, 2",
         nothingMore},
        {"keep-last evicts its own instance first",
         [](PRESCstReaderCollatorProperty &p) {
             // The depth of 5 is above max samples 3, so it is the queue's limit and not the
             // history depth that forces something out.
             p.maxSamples = 3;
             p.historyKind = KEEP_LAST;
             p.historyDepth = 5;
         },
         {1, 2, 2},
         dataOf(false, 2, 10),
         -1,
         1,
         1,
         0,
         0,
         0,
         0,
         0,
         nullptr,
         [](CstReaderCollatorReceiveTest &t) {
             // The numbers held are 1 for key 1, and 2 and 3 for key 2. Number 1 is the oldest in
             // the queue, but it stays: the DATA of key 2 pushes out number 2, leaving 3 and 10
             // for its instance.
             EXPECT_EQ(1, t.dataSamples(1));
             EXPECT_EQ(2, t.dataSamples(2));
             EXPECT_EQ(10u, t.queue->polledTail->writerSn.low);
         }},
        {"keep-last batch evicts with its entries' instances",
         [](PRESCstReaderCollatorProperty &p) {
             p.maxSamples = 2;
             p.historyKind = KEEP_LAST;
             p.historyDepth = 5;
         },
         {1, 2},
         batchOf(false, {{2, false, false}}, 10),
         -1,
         1,
         1,
         0,
         0,
         0,
         0,
         0,
         nullptr,
         [](CstReaderCollatorReceiveTest &t) {
             // Key 1 holds the older sample here too. That it survives shows that a batch, like a
             // plain DATA, looks for room in the instance its record belongs to before it turns to
             // others.
             EXPECT_EQ(1, t.dataSamples(1));
             EXPECT_EQ(1, t.dataSamples(2));
         }},
        {"instance limit",
         [](PRESCstReaderCollatorProperty &p) { p.maxInstances = 1; },
         {1},
         dataOf(true, 2, 10),
         -1,
         1,
         1,
         1,
         2,
         1,
         1,
         2,
         "!assert instance",
         [](CstReaderCollatorReceiveTest &t) { EXPECT_EQ(nullptr, t.instanceOf(2)); }},
        /* At max_instances with every instance ALIVE, a DATA or batch of a
         * new instance is refused by its committal: keep-last evicts no
         * committed sample for it first. */
        {"keep-last at the instance limit keeps what a new instance cannot use",
         [](PRESCstReaderCollatorProperty &p) {
             // Both limits are reached at once by keys 1 and 2, so making room for a sample would
             // still leave no place for a third instance.
             p.maxSamples = 2;
             p.maxInstances = 2;
             p.historyKind = KEEP_LAST;
             p.historyDepth = 5;
         },
         {1, 2},
         dataOf(false, 3, 10),
         -1,
         1,
         1,
         1,
         2,
         1,
         1,
         3,
         "!assert instance",
         [](CstReaderCollatorReceiveTest &t) {
             // The order of the two checks is what matters: had the eviction run first, one of
             // these samples would be gone and key 3 refused all the same.
             EXPECT_EQ(1, t.dataSamples(1));
             EXPECT_EQ(1, t.dataSamples(2));
             EXPECT_EQ(nullptr, t.instanceOf(3));
         }},
        {"keep-last at the instance limit keeps what a new instance cannot use, reserved",
         [](PRESCstReaderCollatorProperty &p) {
             // The same limits as the row before, but the DATA comes with one reserved sample, so
             // the queue reaches its decision with a reservation counted in.
             p.maxSamples = 2;
             p.maxInstances = 2;
             p.historyKind = KEEP_LAST;
             p.historyDepth = 5;
         },
         {1, 2},
         dataOf(false, 3, 10),
         1,
         1,
         1,
         1,
         2,
         1,
         1,
         3,
         "!assert instance",
         [](CstReaderCollatorReceiveTest &t) {
             EXPECT_EQ(1, t.dataSamples(1));
             EXPECT_EQ(1, t.dataSamples(2));
         }},
        {"keep-last batch at the instance limit keeps what a new instance cannot use",
         [](PRESCstReaderCollatorProperty &p) {
             p.maxSamples = 2;
             p.maxInstances = 2;
             p.historyKind = KEEP_LAST;
             p.historyDepth = 5;
         },
         {1, 2},
         batchOf(false, {{3, false, false}}, 10),
         -1,
         1,
         1,
         1,
         2,
         1,
         1,
         3,
         "!assert instance",
         [](CstReaderCollatorReceiveTest &t) {
             // The batch form finds its instances from its records, so it needs the same foresight
             // as a plain DATA: the outcome and the two kept samples match the rows above.
             EXPECT_EQ(1, t.dataSamples(1));
             EXPECT_EQ(1, t.dataSamples(2));
             EXPECT_EQ(nullptr, t.instanceOf(3));
         }},
        {"per-instance limit",
         [](PRESCstReaderCollatorProperty &p) { p.maxSamplesPerInstance = 1; },
         {1},
         dataOf(false, 1, 10),
         -1,
         1,
         0,
         0,
         0,
         1,
         3,
         1,
         "!add to polled",
         [](CstReaderCollatorReceiveTest &t) {
             // This limit is met when the sample is added to its instance, later than the checks
             // on queue and writer. The refusal is expected to leave a retry mark on the queue and
             // one on the writer's queue, so that the committal is tried again once the instance
             // has room.
             EXPECT_EQ(1, t.queue->retryCommitForRejectedSamples);
             PRESCstReaderCollatorRemoteWriterQueue *w =
                 PRESCstReaderCollator_findRemoteWriterQueue(t.queue, &W1);
             // The check gets just the fixture, so it finds the writer's queue again by its GUID.
             EXPECT_EQ(1, w->retryCommittal);
             EXPECT_EQ(1, t.dataSamples(1));
         }},
        {"the writer's reservation over its limit",
         [](PRESCstReaderCollatorProperty &p) { p.maxSamplesPerRemoteWriter = 4; },
         {},
         dataOf(true, 5, 10),
         5,
         1,
         0,
         0,
         0,
         1,
         6,
         5,
         nullptr,
         [](CstReaderCollatorReceiveTest &t) {
             // A reservation of 5 exceeds the limit of 4 by itself, so the DATA is refused. The
             // reservation must go with it; left in place it would keep counting against the
             // writer.
             EXPECT_EQ(0, PRESCstReaderCollator_findRemoteWriterQueue(t.queue, &W1)
                              ->reservedSampleCount);
         }},
        /* Never storable, whatever the limits: given up (its three
         * samples lost) and handled, not refused for the writer to send
         * again for ever. */
        {"a batch carrying more than it announces",
         [](PRESCstReaderCollatorProperty &p) { p.maxSamplesPerRemoteWriter = 2; },
         {},
         understatedBatch(),
         -1,
         1,
         1,
         3,
         PRES_LOST_BY_WRITER,
         0,
         0,
         0,
         "!batch sample count",
         [](CstReaderCollatorReceiveTest &t) { EXPECT_EQ(nullptr, t.instanceOf(1)); }},
        /* Counted by its records: the announced count refused it whole,
         * counted samples it never carried, and its largest batch left the
         * writer no room for the next DATA. */
        {"a batch announcing more than it carries, per writer",
         [](PRESCstReaderCollatorProperty &p) { p.maxSamplesPerRemoteWriter = 4; },
         {},
         overstatedBatch(100),
         -1,
         1,
         1,
         0,
         0,
         0,
         0,
         0,
         nullptr,
         [](CstReaderCollatorReceiveTest &t) {
             // Two records under a limit of 4 are stored whole, and the writer's largest batch
             // becomes 2 and not the announced 100, which is what leaves a free count above 0 for
             // the next DATA.
             EXPECT_EQ(2, t.queue->polledCount);
             EXPECT_EQ(2, PRESCstReaderCollator_findRemoteWriterQueue(t.queue, &W1)->largestBatch);
             EXPECT_EQ(2, PRESCstReaderCollator_getFreeCount(
                              t.queue, PRESCstReaderCollator_findRemoteWriterQueue(t.queue, &W1)));
         }},
        {"a batch announcing more than it carries, max samples",
         [](PRESCstReaderCollatorProperty &p) { p.maxSamples = 3; },
         {},
         overstatedBatch(0xFFFFFFFFu),
         -1,
         1,
         1,
         0,
         0,
         0,
         0,
         0,
         nullptr,
         [](CstReaderCollatorReceiveTest &t) {
             // Counted by its two records, the batch fits max samples 3 whatever number it
             // announces, and the queue's largest batch follows the records as well.
             EXPECT_EQ(1, t.dataSamples(1));
             EXPECT_EQ(1, t.dataSamples(2));
             EXPECT_EQ(2, t.queue->largestBatch);
         }},
        {"a reservation within the limits stays",
         [](PRESCstReaderCollatorProperty &p) { p.maxSamplesPerRemoteWriter = 4; },
         {},
         dataOf(true, 5, 10),
         2,
         1,
         1,
         0,
         0,
         0,
         0,
         0,
         nullptr,
         [](CstReaderCollatorReceiveTest &t) {
             // Two reserved samples stay within the limit of 4, so they outlive the delivery.
             EXPECT_EQ(2, PRESCstReaderCollator_findRemoteWriterQueue(t.queue, &W1)
                              ->reservedSampleCount);
             // Reserved places count as stored: one sample of key 5 plus the 2 reserved make 3.
             EXPECT_EQ(3, t.queue->storedSampleCount);
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The property belongs to the fixture and outlives destroy, so without this a row would
        // inherit the limits of the one before it.
        resetProperty(KEEP_ALL);
        row.configure(property);
        create();
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        uint32_t sn = 1;
        for (int32_t key : row.before) ASSERT_EQ(1, receive(w, dataOf(false, key, sn++)).result);
        // Opened after the filling deliveries, so a message found in it comes from the DATA under
        // test.
        LogCapture log;
        Outcome o = receive(w, row.data, row.held, {10, 0}, row.checkLimits);
        EXPECT_EQ(row.result, o.result);
        EXPECT_EQ(row.lost, o.lost);
        if (row.lost != 0) {
            EXPECT_EQ(row.lostReason, o.lostReason);
        }
        EXPECT_EQ(row.rejected, o.rejected);
        if (row.rejected != 0) {
            EXPECT_EQ(row.rejectedReason, o.rejectedReason);
        }
        const PRESCstReaderCollatorKeyHash untouched{};
        // Compared in every row, also where nothing was rejected: a hash written without need
        // would show up against the value-initialised one.
        EXPECT_TRUE(same(row.rejectedKey != 0 ? expectedHash(row.rejectedKey) : untouched, o.key));
        if (row.logged != nullptr) {
            EXPECT_TRUE(log.contains(row.logged)) << row.logged;
        }
        // Has to come before destroy, because the checks read the entries and writer queues of the
        // live collator.
        row.check(*this);
        expectRecount();
        destroy();
    }
}

/* A batch whose samples outnumber a reliable collator's max samples can
 * never be stored (keep-all: no take makes room; keep-last: no eviction
 * does): it is given up, counted rejected and lost, and handled, so that
 * the writer's next DATA is committed. One ahead of order keeps the
 * refusal (it is judged in its turn); an unreliable queue's refusals are
 * in LimitsRefuseAndCountExactly. */
TEST_F(CstReaderCollatorReceiveTest, BatchLargerThanAReliableCollatorIsGivenUp)
{
    const BatchMember A = {1, false, false}, B = {2, false, false}, C = {3, false, false};
    struct Row {
        const char *name;
        int32_t historyKind;
        std::vector<BatchMember> members;
        uint32_t sn;            /* the batch's */
        uint32_t firstRelevant; /* before it */
        int result;
        int32_t lost;
    };
    // In the middle row the batch is number 3 while the writer's first number is 1. It is rejected
    // with its three samples but not lost, and result 0 leaves it to be delivered again when its
    // turn comes.
    const Row rows[] = {
        {"keep-all", KEEP_ALL, {A, A, A}, 1, 1, 1, 3},
        {"keep-all, ahead of order", KEEP_ALL, {A, A, A}, 3, 1, 0, 0},
        {"keep-last, an instance each", KEEP_LAST, {A, B, C}, 1, 1, 1, 3},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Depth 4 and max samples 2: the batch of three is within the depth, so max samples alone
        // makes it too large. Its keep-last row spreads the three over different instances, so the
        // batch cannot shrink by replacing its own samples.
        resetProperty(row.historyKind, 4, 2);
        // Kind 2 is the ordered kind of the tests below, unlike the 1 that resetProperty sets; it
        // is the one for which a place ahead of order means something.
        property.reliabilityKind = 2;
        create();
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        const JIXNtpTime now = {10, 0};
        Outcome o;
        Datagram d = batchOf(true, row.members, row.sn);
        const REDASequenceNumber first = {0, row.firstRelevant};
        const REDASequenceNumber after = {0, row.firstRelevant + 1};
        // Called directly because the fixture's receive passes null for the two sequence numbers.
        // The batch in order gets 1 and 2, the second being its following number; the batch ahead
        // of order gets 1 twice, so that its own number 3 lies beyond both.
        o.result = PRESCstReaderCollator_newData(
            queue, &o.available, &o.lost, &o.lostReason, &o.rejected, &o.rejectedReason, &o.key,
            nullptr, w, &first, row.sn == row.firstRelevant ? &after : &first, 1, d.get(), nullptr,
            nullptr, w->strength, -1, &now, &now, nullptr, nullptr, nullptr);
        EXPECT_EQ(row.result, o.result);
        // Holds for the refused row as for the given-up ones: the rejected count tells of the
        // limit, the lost count of whether the batch is finished with.
        EXPECT_EQ(3, o.rejected) << "counted rejected for the samples limit";
        EXPECT_EQ(PRES_REJECTED_BY_SAMPLES_LIMIT, o.rejectedReason);
        EXPECT_EQ(row.lost, o.lost);
        if (row.lost != 0) {
            EXPECT_EQ(PRES_LOST_BY_WRITER, o.lostReason);
        }
        EXPECT_EQ(0, queue->polledCount) << "nothing of the batch stored";
        expectRecount();
        if (row.result == 1) {
            /* the writer's next DATA is committed */
            const REDASequenceNumber next = {0, row.sn + 1}, past = {0, row.sn + 2};
            // Key 4 is in none of the batches, so its single sample can come from this DATA alone.
            // Were the batch still waiting at its number, this one, the next in order, would not
            // be committed.
            Datagram n = dataOf(true, 4, row.sn + 1);
            ASSERT_EQ(1, PRESCstReaderCollator_newData(queue, &o.available, &o.lost, &o.lostReason,
                                                       &o.rejected, &o.rejectedReason, &o.key,
                                                       nullptr, w, &next, &past, 1, n.get(),
                                                       nullptr, nullptr, w->strength, -1, &now,
                                                       &now, nullptr, nullptr, nullptr));
            EXPECT_EQ(1, dataSamples(4));
            expectRecount();
        }
        destroy();
    }
}

/* A batch of five whose second and fourth members are marked for
 * discarding, as the marked-member cases below send it. */
const std::vector<BatchMember> &markedBatchMembers()
{
    // Five different keys let a test tell by instance which members were stored: 1, 3 and 5 must
    // hold a sample, 2 and 4 none. Counting members gives 5 and counting samples gives 3; the
    // limits in the tests that store the batch are 4, between the two.
    static const std::vector<BatchMember> members = {{1, false, false},
                                                     {2, false, true},
                                                     {3, false, false},
                                                     {4, false, true},
                                                     {5, false, false}};
    return members;
}

/* Delivers the marked batch from sequence number 1 of w, with next as the
 * writer's following number. */
Outcome deliverMarkedBatch(PRESCstReaderCollator *queue, PRESCstReaderCollatorRemoteWriterQueue *w,
                           const REDASequenceNumber &next)
{
    // The batch carries number 1 and lead is 1 as well, so it is the next in order for a new
    // writer; next is left to the caller.
    const JIXNtpTime now = {10, 0};
    Datagram d = batchOf(true, markedBatchMembers(), 1);
    const REDASequenceNumber lead = {0, 1};
    Outcome o;
    o.result = PRESCstReaderCollator_newData(
        queue, &o.available, &o.lost, &o.lostReason, &o.rejected, &o.rejectedReason, &o.key,
        nullptr, w, &lead, &next, 1, d.get(), nullptr, nullptr, w->strength, -1, &now, &now,
        nullptr, nullptr, nullptr);
    return o;
}

/* A batch's members marked for discarding take no room: our writer
 * announces every member of its batch, those its history replaced
 * included, and the reliability layer reserves each member's number. A
 * batch of five with two marked fits a reliable keep-all collator of max
 * samples 4 when empty, and once the application takes what holds the
 * room; it is neither refused for good nor given up as larger than the
 * collator (nor warned of as larger than it). */
TEST_F(CstReaderCollatorReceiveTest, BatchMembersMarkedForDiscardingTakeNoRoom)
{
    const std::vector<BatchMember> &members = markedBatchMembers();
    struct Row {
        const char *name;
        uint32_t held;    /* DATA of key 6, sequence numbers 1.., stored first */
        int32_t reserved; /* the reliability layer's reservation, or -1 */
        int result;       /* of the first copy */
    };
    // With three samples held one place of the four is free and the batch needs three, so its
    // first copy is refused. With none held it fits at once, also when the reservation of 5, by
    // itself above the limit, is passed along.
    const Row rows[] = {
        {"into an empty collator", 0, -1, 1},
        {"into an empty collator, every member reserved", 0, 5, 1},
        {"into a collator full until taken", 3, -1, 0},
        {"into a collator full until taken, every member reserved", 3, 5, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        resetProperty(KEEP_ALL, 1, 4);
        property.reliabilityKind = 2;
        create();
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        const JIXNtpTime now = {10, 0};
        // Passes the DATA's own number as the lead and the one after as next, so each delivery is
        // in order for this ordered queue.
        const auto deliver = [&](Datagram d, uint32_t sn, int32_t reserved = -1) {
            Outcome o;
            const REDASequenceNumber lead = {0, sn}, next = {0, sn + 1};
            o.result = PRESCstReaderCollator_newData(
                queue, &o.available, &o.lost, &o.lostReason, &o.rejected, &o.rejectedReason, &o.key,
                nullptr, w, &lead, &next, 1, d.get(), nullptr, nullptr, w->strength, reserved, &now,
                &now, nullptr, nullptr, nullptr);
            return o;
        };
        // Key 6 is outside the batch's keys, so taking these samples later frees room without
        // touching an instance the batch is judged by.
        for (uint32_t sn = 1; sn <= row.held; ++sn) {
            ASSERT_EQ(1, deliver(dataOf(true, 6, sn), sn).result);
        }
        // The batch follows the held DATA directly: number 4 after three of them, number 1 when
        // there are none. A gap would have it refused for its order and not for its size.
        const uint32_t sn = row.held + 1;
        LogCapture log;
        const Outcome first = deliver(batchOf(true, members, sn), sn, row.reserved);
        EXPECT_EQ(row.result, first.result);
        EXPECT_EQ(0, first.lost) << "nothing of the batch given up";
        if (row.result == 0) {
            EXPECT_EQ(PRES_REJECTED_BY_SAMPLES_LIMIT, first.rejectedReason);
            // Both refusals carry the same reason, so the log is what separates a queue full for
            // the moment from a batch that could not fit an empty one.
            EXPECT_FALSE(log.contains("Batch rejected"))
                << "refused while the collator is full, not as larger than it: " << log.text();
        }
        expectRecount();
        if (row.result == 0) {
            EXPECT_EQ(static_cast<int32_t>(row.held), dataSamples(6));
            // Taking the three samples of key 6 empties the collator; the return value confirms
            // that the room really came from them.
            EXPECT_EQ(static_cast<int32_t>(row.held),
                      jixtest::takeInstanceSamples(queue, expectedHash(6)));
            // Sends the same number as the refused copy. It is accepted just because the refusal
            // neither moved the writer past that number nor left part of the batch or a stale
            // reservation behind.
            const Outcome again = deliver(batchOf(true, members, sn), sn, row.reserved);
            EXPECT_EQ(1, again.result) << "the copy sent again fits";
            EXPECT_EQ(0, again.lost);
            EXPECT_EQ(0, again.rejected);
        }
        for (const int32_t key : {1, 3, 5}) EXPECT_EQ(1, dataSamples(key)) << key;
        // dataSamples gives -1 without an instance and 0 for an instance without data. Either is
        // right for a marked member, hence the test for less than 1 and not for 0.
        for (const int32_t key : {2, 4}) EXPECT_GT(1, dataSamples(key)) << key;
        EXPECT_EQ(3, queue->polledCount);
        expectRecount();
        destroy();
    }
}

/* Nor do they count against a writer's own limit: a batch of five with
 * two marked stores three samples, within max samples per remote writer
 * 4, ordered or not (a refusal there counts the batch lost), also where
 * copies waiting in virtual samples count too (availability waiting; a
 * refusal there stored none of it). */
TEST_F(CstReaderCollatorReceiveTest, BatchMembersMarkedForDiscardingPassTheWriterLimit)
{
    struct Row {
        const char *name;
        bool virtualQueue;
    };
    const Row rows[] = {{"", false}, {"copies waiting in virtual samples counted", true}};
    for (const Row &row : rows) {
        // Kind 1 and kind 2 both run, since the two kinds must agree on how many samples the batch
        // holds before comparing that with the writer's limit.
        for (const int32_t reliability : {1, 2}) {
            SCOPED_TRACE(row.name);
            SCOPED_TRACE(reliability == 2 ? "ordered" : "unordered");
            // Max samples is -1, no limit, so a refusal could come from nothing but the writer's
            // limit of 4.
            resetProperty(KEEP_ALL, 1, -1);
            property.reliabilityKind = reliability;
            property.maxSamplesPerRemoteWriter = 4;
            if (row.virtualQueue) {
                property.virtualWriterMode = 2;
            }
            create();
            const REDASequenceNumber none = {0, 0};
            const Outcome o = deliverMarkedBatch(queue, writer(W1), none);
            EXPECT_EQ(1, o.result);
            EXPECT_EQ(0, o.lost);
            EXPECT_EQ(0, o.rejected);
            for (const int32_t key : {1, 3, 5}) EXPECT_EQ(1, dataSamples(key)) << key;
            EXPECT_EQ(3, queue->polledCount);
            expectRecount();
            destroy();
        }
    }
}

/* Nor are they counted lost or rejected where the batch is given up or
 * refused whole: they were never samples of the reader's stream (the
 * writer's history replaced them, and a collator that stores the batch
 * counts nothing for them), so a batch of five with two marked counts
 * three, as the counting pass's count would. */
TEST_F(CstReaderCollatorReceiveTest, BatchMembersMarkedForDiscardingAreNotCountedLost)
{
    struct Row {
        const char *name;
        int32_t maxSamples, perWriter, reliability;
        int32_t lostReason, rejectedReason;
    };
    // These limits are 2, below the three samples the batch carries, so it is given up even when
    // counted rightly and the counts can be compared. In the last row the reasons differ: rejected
    // for the samples limit, but lost by the writer, as the whole batch can never fit.
    const Row rows[] = {
        {"over the writer limit, unordered", -1, 2, 1, PRES_LOST_BY_SAMPLES_PER_REMOTE_WRITER_LIMIT,
         PRES_REJECTED_BY_SAMPLES_PER_REMOTE_WRITER_LIMIT},
        {"over the writer limit, ordered", -1, 2, 2, PRES_LOST_BY_SAMPLES_PER_REMOTE_WRITER_LIMIT,
         PRES_REJECTED_BY_SAMPLES_PER_REMOTE_WRITER_LIMIT},
        {"larger than a reliable keep-all collator", 2, -1, 2, PRES_LOST_BY_WRITER,
         PRES_REJECTED_BY_SAMPLES_LIMIT},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // One of the two limits is -1 in each row, which leaves a single check able to fire and so
        // fixes the expected reasons.
        resetProperty(KEEP_ALL, 1, row.maxSamples);
        property.reliabilityKind = row.reliability;
        property.maxSamplesPerRemoteWriter = row.perWriter;
        create();
        const REDASequenceNumber next = {0, 2};
        const Outcome o = deliverMarkedBatch(queue, writer(W1), next);
        // Result 1 although nothing is stored: the batch is finished with, so its three samples
        // are reported lost here and not asked for again.
        EXPECT_EQ(1, o.result) << "given up, handled";
        EXPECT_EQ(3, o.lost) << "the three samples the batch carries";
        EXPECT_EQ(row.lostReason, o.lostReason);
        EXPECT_EQ(3, o.rejected);
        EXPECT_EQ(row.rejectedReason, o.rejectedReason);
        EXPECT_EQ(0, queue->polledCount);
        expectRecount();
        destroy();
    }
}

/* Nor where the committal of an unordered collator refuses the batch at
 * its first member (the instance holds its one sample): the rest of the
 * batch goes with it, counted rejected by the three samples it carries,
 * not by its five members. */
TEST_F(CstReaderCollatorReceiveTest,
       BatchMembersMarkedForDiscardingAreNotCountedRejectedAtCommittal)
{
    resetProperty(KEEP_ALL);
    // The limit of one sample per instance is filled for key 1 by another writer. The batch passes
    // the checks made on its size and meets the limit when its first member, also of key 1, is
    // committed.
    property.maxSamplesPerInstance = 1;
    create();
    PRESCstReaderCollatorRemoteWriterQueue *other = writer(W2);
    ASSERT_EQ(1, receive(other, dataOf(true, 1, 10)).available);
    LogCapture quiet;
    const REDASequenceNumber next = {0, 2};
    const Outcome o = deliverMarkedBatch(queue, writer(W1), next);
    // Keys 3 and 5 have empty instances and would fit, but the batch is refused from its first
    // member on, so they are counted along with it: 3 for keys 1, 3 and 5, not 5.
    EXPECT_EQ(3, o.rejected) << "the batch's three samples";
    EXPECT_EQ(PRES_CST_READER_COLLATOR_REJECTED_BY_SAMPLES_PER_INSTANCE_LIMIT, o.rejectedReason);
    EXPECT_EQ(0, o.available);
    EXPECT_EQ(1, queue->polledCount) << "the other writer's sample only";
    expectRecount();
}

/* Nor in the room the collator reports to the reliability layer, which
 * asks for no more missing DATA than that: its largest batch is the
 * samples a batch took, so an emptied collator of 4 (in all, or of the
 * writer's) that stored a batch of five with two marked still has room
 * for one more such batch, not none. */
TEST_F(CstReaderCollatorReceiveTest, BatchMembersMarkedForDiscardingLeaveTheReportedRoom)
{
    struct Row {
        const char *name;
        int32_t maxSamples, perWriter;
    };
    const Row rows[] = {{"max samples 4", 4, -1}, {"max samples per remote writer 4", -1, 4}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        resetProperty(KEEP_ALL, 1, row.maxSamples);
        property.reliabilityKind = 2;
        property.maxSamplesPerRemoteWriter = row.perWriter;
        create();
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        const REDASequenceNumber next = {0, 2};
        const Outcome o = deliverMarkedBatch(queue, w, next);
        EXPECT_EQ(1, o.result);
        EXPECT_EQ(0, o.lost);
        EXPECT_EQ(0, o.rejected);
        // Takes the three stored samples, so that what the free count reports afterwards depends
        // on the limit and the remembered largest batch and no longer on held samples.
        for (const int32_t key : {1, 3, 5}) {
            EXPECT_EQ(1, jixtest::takeInstanceSamples(queue, expectedHash(key))) << key;
        }
        EXPECT_EQ(0, queue->polledCount);
        // The largest batch is 3 and fits once into 4. Remembered as 5 members it would not fit at
        // all, the count would be 0, and an empty collator would look full to the reliability
        // layer.
        EXPECT_EQ(1, PRESCstReaderCollator_getFreeCount(queue, w));
        expectRecount();
        destroy();
    }
}

TEST_F(CstReaderCollatorReceiveTest, CommittalDecidesWhatIsKept)
{
    // Static so that the rows' lambdas, which capture nothing, can use it.
    static const BatchMember A = {1, false, false};
    struct Row {
        const char *name;
        // A row creates the queue itself, because most set properties first and those must be in
        // place before create. The loop does the rest: reset before, recount and destroy after.
        std::function<void(CstReaderCollatorReceiveTest &)> run;
    };
    const Row rows[] = {
        {"exclusive ownership: the weaker writer is not kept, nothing counted",
         [](CstReaderCollatorReceiveTest &t) {
             t.property.ownershipKind = 1;
             t.create();
             auto *a = t.writer(W1, nullptr, 10);
             auto *b = t.writer(W2, nullptr, 5);
             EXPECT_EQ(1, t.receive(a, dataOf(false, 1, 1)).result);
             // The weaker writer's DATA is accepted with nothing available, lost or rejected. It
             // has been handled; ownership just keeps it from the reader, which is no refusal the
             // writer should answer by sending again.
             const Outcome o = t.receive(b, dataOf(false, 1, 1));
             expectAccepted(o, 0);
             EXPECT_EQ(1, t.dataSamples(1));
             EXPECT_EQ(10, t.instanceOf(1)->ownerStrength);
         }},
        {"exclusive ownership: a relay of the owner is kept with virtual ownership",
         [](CstReaderCollatorReceiveTest &t) {
             t.property.ownershipKind = 1;
             t.property.virtualOwnership = 1;
             t.create();
             auto *a = t.writer(W1, nullptr, 10);
             // The second writer has its own GUID but W1 as its virtual one, and W1 owns the
             // instance. So its sample is kept in spite of strength 5 against 10.
             auto *b = t.writer(W2, &W1, 5);
             EXPECT_EQ(1, t.receive(a, dataOf(false, 1, 1)).result);
             EXPECT_EQ(1, t.receive(b, dataOf(false, 1, 1)).available);
             EXPECT_EQ(2, t.dataSamples(1));
         }},
        {"exclusive ownership: a stronger writer takes over",
         [](CstReaderCollatorReceiveTest &t) {
             t.property.ownershipKind = 1;
             t.create();
             auto *a = t.writer(W1, nullptr, 5);
             auto *b = t.writer(W2, nullptr, 10);
             t.receive(a, dataOf(false, 1, 1));
             EXPECT_EQ(1, t.receive(b, dataOf(false, 1, 1)).available);
             // Ownership moved with the stronger writer's sample, so the former owner's next one
             // is not kept. The count of 2 is one sample of each writer: taking over does not
             // remove what the weaker one stored before.
             EXPECT_EQ(0, t.receive(a, dataOf(false, 1, 2)).available);
             EXPECT_EQ(2, t.dataSamples(1));
             EXPECT_EQ(0, PRESCstReaderCollatorGuid_compare(W2, t.instanceOf(1)->ownerGuid));
         }},
        {"minimum separation: one sample per entry, a later entry filtered whole",
         [](CstReaderCollatorReceiveTest &t) {
             t.create();
             // One second. The deliveries come at 10 s, 10.5 s and 11 s: the first keeps one
             // sample of three and filters two, the second is half a second early and filtered,
             // and the third, exactly one second on, is kept. The limit itself therefore counts as
             // far enough apart.
             const JIXNtpTime separation = {1, 0};
             PRESCstReaderCollator_setMinimumSeparation(t.queue, &separation);
             auto *a = t.writer(W1);
             EXPECT_EQ(1, t.receive(a, batchOf(false, {A, A, A}, 1), -1, {10, 0}).available);
             EXPECT_EQ(1, t.dataSamples(1));
             EXPECT_EQ(2u, t.queue->statistics->counter[7]);
             EXPECT_EQ(16u, t.queue->statistics->counter[9]);
             // 0x80000000 in the fraction is half a second, as the NTP fraction counts in units of
             // 2 to the power of -32.
             EXPECT_EQ(0, t.receive(a, dataOf(false, 1, 4), -1, {10, 0x80000000u}).available);
             EXPECT_EQ(3u, t.queue->statistics->counter[7]);
             EXPECT_EQ(1, t.dataSamples(1));
             EXPECT_EQ(1, t.receive(a, dataOf(false, 1, 5), -1, {11, 0}).available);
             EXPECT_EQ(2, t.dataSamples(1));
         }},
        {"keep-last depth 2: the oldest gives way, a lent sample only leaves",
         [](CstReaderCollatorReceiveTest &t) {
             t.property.historyKind = KEEP_LAST;
             t.property.historyDepth = 2;
             t.create();
             auto *a = t.writer(W1);
             t.receive(a, dataOf(false, 1, 1));
             t.receive(a, dataOf(false, 1, 2));
             PRESCstReaderCollatorEntry *lent = t.queue->polledHead;
             // Stands in for a read that has not been finished. The loan is recorded on the entry
             // and on its sample, so both are set here and both are cleared below.
             lent->loanCount = 1;
             lent->firstSample.loanCount = 1;
             // At depth 2 the third sample pushes out the oldest, which is the lent one. It leaves
             // the instance and the polled list at once, but its memory must stay until the loan
             // ends.
             EXPECT_EQ(1, t.receive(a, dataOf(false, 1, 3)).available);
             EXPECT_EQ(2, t.dataSamples(1));
             EXPECT_EQ(2, t.queue->polledCount);
             EXPECT_NE(t.queue->polledHead, lent);
             /* Still the application's: its user data is out. */
             EXPECT_EQ(3, KeyedTestType::loanedSamples());
             /* The loan ends as finishing a read does it: the sample and its
              * entry go back and the counts that waited for it follow. */
             lent->loanCount = 0;
             lent->firstSample.loanCount = 0;
             PRESCstReaderCollatorRegisteredInstanceEntry *r = t.instanceOf(1);
             // The sample goes back before its entry because it is stored inside the entry, as
             // firstSample; returned the other way round, it would be reached through an entry
             // already given up.
             PRESCstReaderCollator_returnCollatorSample(t.queue, lent, &lent->firstSample);
             // While lent, the sample still counted in the instance and in the queue's totals.
             // These four steps take it out of them; skipping one would fail the recount after the
             // row.
             --r->entryCount;
             --r->samplesPerInstanceCount;
             PRESCstReaderCollator_countSamples(t.queue, -1);
             --t.queue->storedSampleCount;
             PRESCstReaderCollator_returnCollatorEntry(t.queue, lent);
         }},
        {"destination order by source timestamp, instance scope",
         [](CstReaderCollatorReceiveTest &t) {
             t.property.destinationOrderKind = 1;
             t.property.destinationOrderScope = 0;
             t.create();
             auto *a = t.writer(W1);
             auto *b = t.writer(W2);
             const JIXNtpTime t5 = {5, 0}, t4 = {4, 0}, far = {41, 0};
             // W2 comes first at 5 s. W1 has the lower GUID and so passes at the same time, after
             // which the last writer is W1 and W2 is too high for the tie: the same two writers
             // and time give different answers in another order.
             EXPECT_EQ(1, t.receive(b, dataOf(false, 1, 1, 0, &t5)).available);
             /* Equal time: only a writer GUID not greater than the last's. */
             EXPECT_EQ(1, t.receive(a, dataOf(false, 1, 1, 0, &t5)).available);
             EXPECT_EQ(0, t.receive(b, dataOf(false, 1, 2, 0, &t5)).available);
             EXPECT_EQ(0, t.receive(a, dataOf(false, 1, 2, 0, &t4)).available);
             /* reception 10 s + tolerance 30 s: 41 s is too far ahead. */
             EXPECT_EQ(0, t.receive(a, dataOf(false, 1, 3, 0, &far)).available);
             // Sent without a source timestamp, so there is nothing to order it by, and it is not
             // kept. The count of 2 below is the two samples stamped 5 s.
             EXPECT_EQ(0, t.receive(a, dataOf(false, 1, 4)).available);
             EXPECT_EQ(2, t.dataSamples(1));
         }},
        {"a dispose of a disposed instance changes nothing",
         [](CstReaderCollatorReceiveTest &t) {
             t.create();
             auto *a = t.writer(W1);
             t.receive(a, dataOf(false, 1, 1));
             // The fourth argument of dataOf picks the change: 0 is data, 2 a dispose and 1, in
             // the next case, an unregister.
             EXPECT_EQ(1, t.receive(a, dataOf(false, 1, 2, 2)).available);
             PRESCstReaderCollatorRegisteredInstanceEntry *r = t.instanceOf(1);
             EXPECT_EQ(PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED, r->instanceState);
             // Remembered to see that the second dispose neither replaces nor removes this entry:
             // the pointer must be the same afterwards. The generation count stays 0 because it
             // moves when an instance revives, not when it is disposed.
             PRESCstReaderCollatorEntry *notAlive = r->notAliveEntry;
             EXPECT_EQ(0, t.receive(a, dataOf(false, 1, 3, 2)).available);
             EXPECT_EQ(notAlive, r->notAliveEntry);
             EXPECT_EQ(0, r->disposedGenerationCount);
         }},
        {"a propagated dispose of a no-writers instance: alive, then disposed",
         [](CstReaderCollatorReceiveTest &t) {
             t.property.propagateDisposeOfUnregisteredInstances = 1;
             t.create();
             auto *a = t.writer(W1);
             auto *b = t.writer(W2);
             t.receive(a, dataOf(false, 1, 1));
             EXPECT_EQ(1, t.receive(a, dataOf(false, 1, 2, 1)).available);
             PRESCstReaderCollatorRegisteredInstanceEntry *r = t.instanceOf(1);
             EXPECT_EQ(PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS, r->instanceState);
             // The writer had left the instance, so it has to pass through alive before it can be
             // disposed. That short passage shows in noWritersGenerationCount, which becomes 1.
             EXPECT_EQ(1, t.receive(b, dataOf(false, 1, 1, 2)).available);
             EXPECT_EQ(PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED, r->instanceState);
             EXPECT_EQ(1, r->noWritersGenerationCount);
             EXPECT_EQ(PRES_VIEW_STATE_NEW, r->viewState);
         }},
        {"a propagated dispose of an instance never alive: new and disposed, readable",
         [](CstReaderCollatorReceiveTest &t) {
             t.property.propagateDisposeOfUnregisteredInstances = 1;
             t.create();
             auto *a = t.writer(W1);
             LogCapture log;
             // No data came before, so this dispose has to create the instance as well as dispose
             // it. Creating it must not pass through a transition the queue calls illegal, which
             // is why the log is checked at the end.
             EXPECT_EQ(1, t.receive(a, dataOf(false, 1, 1, 2)).available);
             PRESCstReaderCollatorRegisteredInstanceEntry *r = t.instanceOf(1);
             ASSERT_NE(nullptr, r);
             EXPECT_EQ(PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED, r->instanceState);
             EXPECT_EQ(PRES_VIEW_STATE_NEW, r->viewState);
             EXPECT_EQ(1, r->notReadEntryCount);
             EXPECT_NE(0u, t.queue->readConditionState) << "the dispose counts for its conditions";
             EXPECT_FALSE(log.contains("Illegal state change")) << log.text();
         }},
        {"new data revives a disposed instance",
         [](CstReaderCollatorReceiveTest &t) {
             t.create();
             auto *a = t.writer(W1);
             t.receive(a, dataOf(false, 1, 1));
             t.receive(a, dataOf(false, 1, 2, 2));
             EXPECT_EQ(1, t.receive(a, dataOf(false, 1, 3)).available);
             PRESCstReaderCollatorRegisteredInstanceEntry *r = t.instanceOf(1);
             EXPECT_EQ(PRES_INSTANCE_STATE_ALIVE, r->instanceState);
             // Counts the step from disposed back to alive. The dispose's entry is gone with it,
             // since an instance that is alive has no not-alive sample.
             EXPECT_EQ(1, r->disposedGenerationCount);
             EXPECT_EQ(nullptr, r->notAliveEntry);
         }},
        {"content filter: a failing sample is dropped and counted",
         [](CstReaderCollatorReceiveTest &t) { t.expectOddKeysFiltered(false); }},
        {"content filter on the serialized form: a failing sample is dropped and counted",
         [](CstReaderCollatorReceiveTest &t) { t.expectOddKeysFiltered(true); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        resetProperty(KEEP_ALL);
        row.run(*this);
        expectRecount();
        destroy();
    }
}

/* The counting pass with a virtual writer list: a keep-last queue at
 * max_samples makes room for a writer's next sample as without a list. */
/* A batch's consecutive disposes of one instance share one entry, which
 * becomes the instance's not-alive sample; data that makes the instance
 * alive again removes that entry with every one of its samples: none is
 * left in the instance's sample count or in its read or unread entry
 * count, whether the disposes were read first or not. */
TEST_F(CstReaderCollatorReceiveTest, DataAfterABatchOfDisposesRemovesTheirWholeEntry)
{
    for (int readFirst = 0; readFirst < 2; ++readFirst) {
        SCOPED_TRACE(readFirst ? "the disposes read first" : "the disposes unread");
        property.historyKind = KEEP_LAST;
        property.historyDepth = 2;
        create();
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        ASSERT_EQ(1, receive(w, batchOf(true, {{2, false, false}}, 1)).result);
        // Two disposes in one batch are neighbours of one instance, so they form a single entry
        // with two samples, the case in which removing one sample is not enough.
        ASSERT_EQ(1, receive(w, batchOf(true, {{2, true, false}, {2, true, false}}, 2)).result);
        PRESCstReaderCollatorRegisteredInstanceEntry *r = instanceOf(2);
        ASSERT_NE(nullptr, r);
        ASSERT_NE(nullptr, r->notAliveEntry);
        EXPECT_EQ(2, r->notAliveEntry->sampleCount);
        // entryCount counts samples: one of data and two of dispose make 3, though they lie in two
        // entries.
        EXPECT_EQ(3, r->entryCount);
        if (readFirst) {
            void **data = nullptr;
            PRESLoanedSampleInfo **infos = nullptr;
            // The arrays are fetched before the read, which lends samples into them, and given
            // back after finish has ended the loans; both of the later calls need the arrays still
            // in hand.
            ASSERT_EQ(1, PRESCstReaderCollator_getSampleArrays(queue, &infos, &data));
            int32_t count = 0, fail = 0;
            ASSERT_EQ(1, PRESCstReaderCollator_read(queue, &fail, &data, &count, &infos, &count, -1,
                                                    -1, -1, -1, -1, nullptr, nullptr, nullptr,
                                                    nullptr));
            EXPECT_EQ(3, count);
            PRESCstReaderCollator_finish(queue, data, count, infos, count, nullptr, nullptr,
                                         nullptr);
            PRESCstReaderCollator_returnSampleArrays(queue, &infos, &data);
            // Counted by entry, unlike entryCount above: the data entry and the shared dispose
            // entry make 2, where the read itself returned 3 samples.
            EXPECT_EQ(2, r->readEntryCount);
        }
        // The new data revives the instance, and the dispose entry goes. What is left is the first
        // data sample and this one, which just fills the depth of 2, so nothing else is pushed out
        // to blur the counts.
        ASSERT_EQ(1, receive(w, batchOf(true, {{2, false, false}}, 4)).result);
        EXPECT_EQ(PRES_INSTANCE_STATE_ALIVE, r->instanceState);
        EXPECT_EQ(nullptr, r->notAliveEntry);
        EXPECT_EQ(2, r->entryCount) << "the two data samples";
        // After a read the old data sample is the one read entry and the new one is unread, 1 and
        // 1; without a read both are unread, 0 and 2. A dispose entry subtracted from the wrong
        // side would show here.
        EXPECT_EQ(readFirst ? 1 : 0, r->readEntryCount);
        EXPECT_EQ(readFirst ? 1 : 2, r->notReadEntryCount);
        expectRecount();
        destroy();
    }
}

TEST_F(CstReaderCollatorReceiveTest, CountingPassWithAVirtualWriterList)
{
    property.reliabilityKind = 1;
    property.virtualWriterMode = 1;
    property.historyKind = KEEP_LAST;
    // Room for a single sample makes the second DATA evict the first: the polled count stays 1 and
    // the sample left has number 2. The log is checked too, because a failed precondition need not
    // show in the outcome.
    property.maxSamples = 1;
    create();
    PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
    ASSERT_EQ(1, receive(w, dataOf(false, 1, 1)).result);
    LogCapture log;
    const Outcome o = receive(w, dataOf(false, 1, 2));
    EXPECT_EQ(1, o.result);
    EXPECT_EQ(1, o.available);
    EXPECT_FALSE(log.contains("precondition")) << log.text();
    ASSERT_EQ(1, queue->polledCount);
    EXPECT_EQ(2u, queue->polledHead->firstSample.sn.low);
    expectRecount();
}

/* Every allocation of the receive path failed in turn (pools grow from one
 * record): each run leaves the counts equal to a recount, and nothing
 * leaks. */
TEST_F(CstReaderCollatorReceiveTest, AllocationFailuresLeaveCountsExact)
{
    const BatchMember A = {1, false, false}, B = {2, false, false}, dB = {2, true, false};
    // Each turn lets one later allocation fail, until a turn runs through without reaching its
    // failure; disarm reports that one as complete.
    for (jixtest::AllocationFailureSweep sweep("newData"); sweep.next();) {
        resetProperty(KEEP_LAST, 2);
        property.initialSamples = 1;
        property.initialInstances = 1;
        property.initialTotalInstances = 1;
        property.initialRemoteWritersPerInstance = 1;
        property.maxQueryConditionFilters = 1;
        create();
        /* A query slot every sample matches. */
        ASSERT_EQ(1, PRESCstReaderCollator_addQueryConditionFilter(
                         queue, 0, nullptr, nullptr,
                         [](void *, void *, void *, const void *, const PRESFilterSampleInfo *) {
                             // Passing each sample makes the committal also allocate what the slot
                             // needs, so those allocations are swept along with the queue's own.
                             return 1;
                         },
                         nullptr, nullptr, 0, 0, nullptr));
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        // Uses up the single record the pools start with before the sweep is armed, so the
        // deliveries that follow have to grow them.
        ASSERT_EQ(1, receive(w, dataOf(false, 3, 1)).result);
        // Armed around the two deliveries alone. The queue, the filter and the writer must exist
        // in every turn, and the checks after disarm may allocate freely.
        sweep.arm();
        const Outcome batch = receive(w, batchOf(true, {A, B, A, dB, A}, 2));
        const Outcome single = receive(w, dataOf(false, 3, 7));
        const bool complete = sweep.disarm();
        // The outcome is known just for the turn without a failure. Key 1 gets three samples and
        // keeps 2 by its depth, key 2 ends with its dispose, and key 3 holds numbers 1 and 7; the
        // instances with samples are then 3. The other turns are judged by the recount alone.
        if (complete) {
            EXPECT_EQ(1, batch.result);
            EXPECT_EQ(1, single.result);
            EXPECT_EQ(2, dataSamples(1));
            EXPECT_EQ(PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED, instanceOf(2)->instanceState);
            EXPECT_EQ(2, dataSamples(3));
            PRESReaderQueueQueryConditionState slots;
            PRESCstReaderCollator_getQueryConditionState(queue, &slots);
            EXPECT_EQ(1u, slots.changedMask);
            EXPECT_EQ(3, REDAInlineList_getSize(&queue->instancesWithSamples));
        }
        expectRecount();
        destroy();
    }
}

/* Every allocation of a DATA's committal into a query slot every sample
 * passes failing in turn (the slot's nodes grow by one), over both slot
 * queue kinds: each held sample is a member of the slot exactly when it is
 * counted in it, and a read through the slot lends exactly those samples,
 * whatever failed. */
TEST_F(CstReaderCollatorReceiveTest, QuerySlotsHoldWhatTheyCountUnderAllocationFailures)
{
    for (int32_t ordered : {0, 1}) {
        SCOPED_TRACE(ordered ? "ordered slot queue" : "per-instance slot queue");
        for (jixtest::AllocationFailureSweep sweep("committal into a slot"); sweep.next();) {
            resetProperty(KEEP_ALL);
            property.orderedAccess = ordered;
            property.maxQueryConditionFilters = 1;
            property.initialSamples = 1;
            property.initialInstances = 1;
            property.initialTotalInstances = 1;
            // Growing by one record at a time makes more of the deliveries' steps allocate, which
            // gives the sweep more places to fail.
            property.sampleGrowthIncrement = 1;
            property.instanceGrowthIncrement = 1;
            create();
            ASSERT_EQ(1, PRESCstReaderCollator_addQueryConditionFilter(
                             queue, 0, nullptr, nullptr,
                             [](void *, void *, void *, const void *,
                                const PRESFilterSampleInfo *) { return 1; },
                             nullptr, nullptr, 0, 0, nullptr));
            PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
            ASSERT_EQ(1, receive(w, dataOf(false, 1, 1)).available);
            {
                LogCapture log;
                sweep.arm();
                // One DATA for the instance already there and one for a new one, as the two need
                // different records. Their outcomes are ignored, since either may be refused in a
                // given turn; what counts is that the slot and the samples agree afterwards.
                receive(w, dataOf(false, 1, 2));
                receive(w, dataOf(false, 2, 3));
                (void)sweep.disarm();
            }
            SCOPED_TRACE("step " + std::to_string(sweep.step()));
            int32_t members = 0;
            for (PRESCstReaderCollatorEntry *e : polled()) {
                for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr;
                     n = REDAInlineListNode_getNext(n)) {
                    // The list links nodes, and the cast is right as long as the node is the first
                    // member of the sample; moving it would break this walk.
                    auto *sample = reinterpret_cast<PRESCstReaderCollatorSample *>(n);
                    // Either 1 or 0, to compare directly with the length of the membership list:
                    // with a single slot a sample has one membership when its bit is set and none
                    // otherwise. A bit without a membership would be a sample counted but out of a
                    // read's reach.
                    const int32_t counted =
                        (sample->queryFilterBits & queue->queryConditionMask) != 0;
                    EXPECT_EQ(counted, REDAInlineList_getSize(&sample->filterMemberships))
                        << e->writerSn.low;
                    members += counted;
                }
            }
            void **data = nullptr;
            PRESLoanedSampleInfo **infos = nullptr;
            int32_t count = 0, fail = 0;
            {
                LogCapture log;
                // The 0 after the four -1 values reads through slot 0, where the read in the test
                // of the batched disposes passes -1 for no slot. It must succeed even if the
                // failures left the slot empty.
                EXPECT_EQ(1, PRESCstReaderCollator_read(queue, &fail, &data, &count, &infos, &count,
                                                        -1, -1, -1, -1, 0, nullptr, nullptr,
                                                        nullptr, nullptr))
                    << log.text();
            }
            EXPECT_EQ(members, count);
            // With nothing lent there is no loan to finish, but the arrays are returned either
            // way.
            if (count > 0) {
                PRESCstReaderCollator_finish(queue, data, count, infos, count, nullptr, nullptr,
                                             nullptr);
            }
            PRESCstReaderCollator_returnSampleArrays(queue, &infos, &data);
            expectRecount();
            destroy();
        }
    }
}

/* Random DATA, disposes, unregisters, writer removals and prunes over 50
 * instances and 3 writers under keep-last depth 3, against a model of
 * each instance's state, writers and samples. */
TEST_F(CstReaderCollatorReceiveTest, SeededModelKeepsInstancesAndCounts)
{
    constexpr int KEYS = 50, DEPTH = 3, STEPS = 3000;
    struct Model {
        // State 0 marks a key that the model has met but that no accepted DATA has reached; the
        // comparison leaves it out.
        uint32_t state = 0;
        std::set<int> writers;
        int samples = 0;
    };
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        resetProperty(KEEP_LAST, DEPTH);
        create();
        // Kept beside the writer queues so that a removed writer can be made again under the same
        // GUID.
        const MIGRtpsGuid guids[3] = {W1, W2, W3};
        PRESCstReaderCollatorRemoteWriterQueue *w[3] = {writer(W1), writer(W2), writer(W3)};
        std::map<int, Model> model;
        // The standard fixes the numbers mt19937 gives for a seed, and the plain remainders below
        // keep them free of library-specific distributions, so a failing seed and step can be
        // repeated anywhere.
        std::mt19937 random(seed);
        uint32_t sn = 1;
        for (int step = 0; step < STEPS; ++step) {
            const int key = static_cast<int>(random() % KEYS) + 1;
            const int wi = static_cast<int>(random() % 3);
            const int op = static_cast<int>(random() % 20);
            // Time moves on one second a step, so a later DATA is not received before an earlier
            // one.
            const JIXNtpTime now = {10 + step, 0};
            // Looking a key up adds a blank model when it is new, even if the operation drawn then
            // does nothing.
            Model &m = model[key];
            if (op < 12) {
                // The writers share one counter: each sees its numbers rise, with gaps that this
                // unordered reliability kind accepts.
                ASSERT_EQ(1, receive(w[wi], dataOf(step % 2 == 0, key, sn++), -1, now).result);
                m.state = PRES_INSTANCE_STATE_ALIVE;
                m.writers.insert(wi);
                // At the depth of 3 a new sample replaces the oldest, so the count stops there.
                // Disposes and unregisters leave it alone, as it stands for samples with data.
                m.samples = m.samples < DEPTH ? m.samples + 1 : DEPTH;
            } else if (op < 15 && m.state == PRES_INSTANCE_STATE_ALIVE) {
                // Reached for an alive instance only. For another one a draw of 12 to 14 falls
                // through to the unregister below, or to nothing if this writer is not in the
                // instance.
                ASSERT_EQ(1, receive(w[wi], dataOf(false, key, sn++, 2), -1, now).result);
                m.state = PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED;
                // A dispose also joins its writer to the instance: it ends the instance's life,
                // not the writer's part in it.
                m.writers.insert(wi);
            } else if (op < 18 && m.writers.count(wi) != 0) {
                ASSERT_EQ(1, receive(w[wi], dataOf(true, key, sn++, 1), -1, now).result);
                m.writers.erase(wi);
                // Losing the last writer changes an alive instance alone; a disposed one stays
                // disposed.
                if (m.writers.empty() && m.state == PRES_INSTANCE_STATE_ALIVE) {
                    m.state = PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS;
                }
            } else if (op == 18) {
                PRESCstReaderCollator_returnRemoteWriterQueue(queue, w[wi], nullptr, nullptr, &now,
                                                              &now, 1);
                for (auto &entry : model) {
                    Model &x = entry.second;
                    // The erase comes first in the condition on purpose: it removes the writer
                    // from each instance, and the state is touched just where it was the last one.
                    // The test of the count keeps instances it never joined as they were.
                    if (x.writers.erase(wi) != 0 && x.writers.empty() &&
                        x.state == PRES_INSTANCE_STATE_ALIVE) {
                        x.state = PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS;
                    }
                }
                // The old pointer is dead once its queue is returned, so a new one takes its place
                // before a later step can use it.
                w[wi] = writer(guids[wi]);
            } else if (op == 19) {
                /* Nothing expires (no lifespan, infinite autopurge delays). */
                PRESCstReaderCollator_pruneAndUpdate(queue, &now, 0, 0, nullptr, 0, nullptr, 1,
                                                     nullptr, nullptr);
            }
            // The whole model is compared after every hundredth step, 30 times in the 3000 of a
            // seed, because a pass looks up each key and recounts the queue.
            if (step % 100 != 99) continue;
            for (const auto &entry : model) {
                const Model &x = entry.second;
                PRESCstReaderCollatorRegisteredInstanceEntry *r = instanceOf(entry.first);
                if (x.state == 0) continue;
                ASSERT_NE(nullptr, r) << entry.first;
                EXPECT_EQ(x.state, r->instanceState) << entry.first;
                EXPECT_EQ(x.samples, r->historyDepthCount) << entry.first;
                EXPECT_EQ(static_cast<int32_t>(x.writers.size()), r->aliveRemoteWriterCount)
                    << entry.first;
            }
            expectRecount();
            // Stops at the first difference; from there the model and the queue have parted, and
            // later steps would report the same fault again and again.
            if (HasFailure()) return;
        }
        destroy();
        // With the queue destroyed, each user sample taken from the type must have gone back to
        // it, those of replaced samples and removed writers included.
        EXPECT_EQ(0, KeyedTestType::loanedSamples());
    }
}

}  // namespace
