/* The keyed reader queue's durable reader state on SQLite: what the
 * application took is written when its loans come back (per virtual
 * writer, or per instance under instance access scope), and a queue of
 * the same reader created again over the same database drops what was
 * taken when the writer sends it once more, and keeps the rest; closing
 * the statements before deletion leaves the rows for that next run. */
#include "CstReaderCollatorOctets.h"
#include "CstReaderCollatorTestSupport.h"
#include "ReaderQueueSqliteState.h"

#include "presentation/CstReaderCollatorImpl.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

const MIGRtpsGuid READER = {0x0a, 0x0b, 0x0c, 0x107};
const MIGRtpsGuid W1 = {0x11, 0x22, 0x33, 0x01};
const MIGRtpsGuid W2 = {0x11, 0x22, 0x33, 0x02};

class CstReaderCollatorDurableTest : public jixtest::CstReaderCollatorFixture {
protected:
    PRESCstReaderCollator *over(PRESOdbcDatabaseConnection *connection)
    {
        return PRESCstReaderCollator_new(&property, nullptr, nullptr, &plugin, nullptr, nullptr,
                                         nullptr, nullptr, connection, nullptr, nullptr, nullptr);
    }
    /* Resets the property to a durable keep-all READER of accessScope
     * with a virtual writer list, restoring its state. */
    void durableProperty(int32_t accessScope)
    {
        PRESCstReaderCollatorProperty_setDefault(&property);
        property.virtualWriterMode = 1;
        property.historyKind = 1; /* keep all */
        property.accessScope = accessScope;
        property.readerGuid = READER;
        property.restoreState = 1;
    }
    /* Makes the queue of property over connection with the remote writer
     * queue of writer. Returns: that queue, or NULL (the failure
     * reported) when the queue or it cannot be made. */
    PRESCstReaderCollatorRemoteWriterQueue *openWith(PRESOdbcDatabaseConnection *connection,
                                                     const MIGRtpsGuid &writer)
    {
        queue = over(connection);
        if (queue == nullptr) {
            ADD_FAILURE() << "the queue over the database";
            return nullptr;
        }
        PRESCstReaderCollatorRemoteWriterQueue *w = jixtest::remoteWriterOf(queue, writer);
        if (w == nullptr) ADD_FAILURE() << "the writer's queue";
        return w;
    }
    /* Deletes the queue as a run of the reader ends, and forgets the
     * test type's samples. */
    void endRun()
    {
        PRESCstReaderCollator_delete(queue);
        queue = nullptr;
        jixtest::KeyedTestType::reset();
    }
    /* W1 sends SNs 1..n (keys as given) to q. */
    static void sendAll(PRESCstReaderCollator *q, PRESCstReaderCollatorRemoteWriterQueue *w,
                        const std::vector<int32_t> &keys)
    {
        uint32_t sn = 1;
        for (int32_t key : keys) {
            EXPECT_EQ(1, jixtest::receiveAt10(q, w, jixtest::dataOf(false, key, sn++).get()).result);
        }
    }
    /* Writer SNs of the committed entries, in reception order. */
    static std::vector<uint32_t> committedSns(const PRESCstReaderCollator *q)
    {
        std::vector<uint32_t> v;
        for (PRESCstReaderCollatorEntry *e = q->polledHead; e != nullptr; e = e->polledNext) {
            v.push_back(e->firstSample.sn.low);
        }
        return v;
    }
};

TEST_F(CstReaderCollatorDurableTest, TakenSamplesAreNotDeliveredAgainToTheSameReader)
{
    struct Row {
        const char *name;
        int32_t accessScope;
        int32_t restoreAgain;
        std::vector<uint32_t> again;
    };
    const Row rows[] = {
        {"topic scope: the writer's mark", 1, 1, {3, 4}},
        {"instance scope: key 1's mark only", 0, 1, {3, 4}},
        {"restore 0 forgets the previous run", 1, 0, {1, 2, 3, 4}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        jixtest::SqliteState db;
        PRESOdbcDatabaseConnection *connection = db.connection();
        ASSERT_NE(nullptr, connection);
        durableProperty(row.accessScope);
        PRESCstReaderCollatorRemoteWriterQueue *w = openWith(connection, W1);
        ASSERT_NE(nullptr, w);
        ASSERT_EQ(1, PRESReaderQueueVirtualReader_supportStatePersistence(queue->virtualReader));
        /* Key 1 at SNs 1 and 2, key 2 at 3: key 1 is taken. */
        sendAll(queue, w, {1, 1, 2});
        EXPECT_EQ(2, jixtest::takeInstanceSamples(queue, jixtest::expectedHash(1)));
        EXPECT_EQ((std::vector<uint32_t>{3}), committedSns(queue));
        /* The statements close before the queue goes, and only once. */
        PRESCstReaderCollator_preDelete(queue);
        EXPECT_EQ(nullptr, queue->virtualReader->connection);
        EXPECT_EQ(nullptr, queue->virtualReader->selectWriterStatement);
        PRESCstReaderCollator_preDelete(queue);
        PRESCstReaderCollator_preDelete(nullptr);
        endRun();

        property.restoreState = row.restoreAgain;
        w = openWith(connection, W1);
        ASSERT_NE(nullptr, w);
        sendAll(queue, w, {1, 1, 2, 2});
        EXPECT_EQ(row.again, committedSns(queue));
        jixtest::expectRecount(queue);
        endRun();
    }
}

/* Ordered by source timestamp, each instance's last source timestamp is
 * kept in its row as the samples are accepted, and a queue of the same
 * reader created again takes it back: a new writer's sample older than
 * what the instance (or, under topic scope, the topic) had accepted is
 * dropped, a newer one is kept. */
TEST_F(CstReaderCollatorDurableTest, LastSourceTimestampsComeBackAsStoredAfterARestart)
{
    const MIGRtpsGuid W2 = {0x11, 0x22, 0x33, 0x02};
    struct Row {
        const char *name;
        int32_t accessScope;
        int32_t orderScope;
        int32_t restoreAgain;
        std::vector<uint32_t> again;
    };
    const Row rows[] = {
        {"instance scope: key 1 after 5 s, key 2 after 7 s", 0, 0, 1, {2, 3}},
        {"topic scope: everything after 7 s", 1, 1, 1, {3}},
        {"topic order scope under instance access scope", 0, 1, 1, {3}},
        {"restore 0 forgets the timestamps", 0, 0, 0, {1, 2, 3}},
    };
    char g[29] = {};
    MIGRtpsGuid_toBase32(&READER, g);
    const std::string table = std::string("RI") + g;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        jixtest::SqliteState db;
        PRESOdbcDatabaseConnection *connection = db.connection();
        ASSERT_NE(nullptr, connection);
        durableProperty(row.accessScope);
        property.destinationOrderKind = 1; /* by source timestamp */
        property.destinationOrderScope = row.orderScope;
        PRESCstReaderCollatorRemoteWriterQueue *w = openWith(connection, W1);
        ASSERT_NE(nullptr, w);
        const JIXNtpTime at5 = {5, 0x80000000u};
        const JIXNtpTime at7 = {7, 0};
        EXPECT_EQ(
            1, jixtest::receiveAt10(queue, w, jixtest::dataOf(false, 1, 1, 0, &at5).get()).result);
        EXPECT_EQ(
            1, jixtest::receiveAt10(queue, w, jixtest::dataOf(false, 2, 2, 0, &at7).get()).result);
        EXPECT_EQ((std::vector<uint32_t>{1, 2}), committedSns(queue));
        EXPECT_EQ(2, db.number("SELECT COUNT(*) FROM " + table));
        EXPECT_EQ((int64_t{5} << 32) | 0x80000000,
                  db.number("SELECT MIN(last_source_timestamp) FROM " + table));
        EXPECT_EQ(int64_t{7} << 32, db.number("SELECT MAX(last_source_timestamp) FROM " + table));
        endRun();

        property.restoreState = row.restoreAgain;
        w = openWith(connection, W2);
        ASSERT_NE(nullptr, w);
        const JIXNtpTime at4 = {4, 0};
        const JIXNtpTime at6 = {6, 0};
        const JIXNtpTime at8 = {8, 0};
        jixtest::receiveAt10(queue, w, jixtest::dataOf(false, 1, 1, 0, &at4).get());
        jixtest::receiveAt10(queue, w, jixtest::dataOf(false, 1, 2, 0, &at6).get());
        jixtest::receiveAt10(queue, w, jixtest::dataOf(false, 2, 3, 0, &at8).get());
        EXPECT_EQ(row.again, committedSns(queue));
        jixtest::expectRecount(queue);
        endRun();
    }
}

/* Under application acknowledgment the acknowledged intervals come back
 * as stored: a sample acknowledged past a gap is not delivered again after
 * a restart, the gap is, and what follows goes on being delivered. */
TEST_F(CstReaderCollatorDurableTest, SamplesAcknowledgedPastAGapAreNotDeliveredAgain)
{
    jixtest::SqliteState db;
    PRESOdbcDatabaseConnection *connection = db.connection();
    ASSERT_NE(nullptr, connection);
    durableProperty(1);
    property.acknowledgmentKind = PRES_ACKNOWLEDGMENT_KIND_APPLICATION_AUTO;
    PRESCstReaderCollatorRemoteWriterQueue *w = openWith(connection, W1);
    ASSERT_NE(nullptr, w);
    /* Key 1 at SNs 1, 2, 3 and 5, key 2 at 4: taking key 1 acknowledges
     * [1, 3] and [5, 5]. */
    sendAll(queue, w, {1, 1, 1, 2, 1});
    EXPECT_EQ(4, jixtest::takeInstanceSamples(queue, jixtest::expectedHash(1)));
    EXPECT_EQ((std::vector<uint32_t>{4}), committedSns(queue));
    endRun();

    w = openWith(connection, W1);
    ASSERT_NE(nullptr, w);
    sendAll(queue, w, {1, 1, 1, 2, 1, 2, 1});
    EXPECT_EQ((std::vector<uint32_t>{4, 6, 7}), committedSns(queue));
    jixtest::expectRecount(queue);
    endRun();
}

/* A relay's copy of a sample the writer delivered first is dropped, and
 * the relay's own number of it is written to the durable reader state:
 * with the readable copy when the application takes that one, or at once
 * when the copy was taken already. A queue of the same reader created
 * again asks the relay for what follows that number. */
TEST_F(CstReaderCollatorDurableTest, ARelaysNumberOfADroppedCopyComesBackAfterARestart)
{
    struct Row {
        const char *name;
        int32_t accessScope;
        bool takenFirst;
    };
    const Row rows[] = {
        {"topic scope, relayed while readable", 1, false},
        {"topic scope, relayed after the take", 1, true},
        {"instance scope, relayed while readable", 0, false},
        {"instance scope, relayed after the take", 0, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        jixtest::SqliteState db;
        PRESOdbcDatabaseConnection *connection = db.connection();
        ASSERT_NE(nullptr, connection);
        durableProperty(row.accessScope);
        PRESCstReaderCollatorRemoteWriterQueue *w1 = openWith(connection, W1);
        ASSERT_NE(nullptr, queue);
        PRESCstReaderCollatorRemoteWriterQueue *w2 = jixtest::remoteWriterOf(queue, W2);
        ASSERT_NE(nullptr, w1);
        ASSERT_NE(nullptr, w2);
        /* W1 writes key 1 at 1; W2 relays it as its own 1. */
        EXPECT_EQ(1, jixtest::receiveAt10(queue, w1, jixtest::dataOf(false, 1, 1).get()).available);
        if (row.takenFirst) {
            EXPECT_EQ(1, jixtest::takeInstanceSamples(queue, jixtest::expectedHash(1)));
        }
        EXPECT_EQ(0, jixtest::receiveAt10(queue, w2, jixtest::relayedOf(false, 1, 1, W1, 1).get())
                         .available);
        if (!row.takenFirst) {
            EXPECT_EQ(1, jixtest::takeInstanceSamples(queue, jixtest::expectedHash(1)));
        }
        EXPECT_TRUE(committedSns(queue).empty());
        PRESCstReaderCollator_preDelete(queue);
        endRun();

        queue = over(connection);
        ASSERT_NE(nullptr, queue);
        const PRESReaderQueueRemoteWriterReliability reliability = {1, {1, 0}};
        int32_t reason = 0;
        REDASequenceNumber first = {0, 0};
        ASSERT_NE(nullptr, PRESCstReaderCollator_getRemoteWriterQueue(
                               queue, &reason, &first, &W2, nullptr, nullptr, nullptr, 0, 0,
                               nullptr, &reliability, 0, 0));
        EXPECT_EQ(1, REDASequenceNumber_toInt64(&first));
        endRun();
    }
}

/* A relay whose copy of a readable sample was kept with it as a further
 * source goes away with its virtual writer purged before the application
 * takes that sample: the take writes the original writer's mark and
 * leaves the relay's, which went with its virtual writer, alone; the next
 * run of the reader does not hand out the taken sample again. */
TEST_F(CstReaderCollatorDurableTest, ATakeAfterTheRelayOfAFurtherSourceWasPurgedRecordsTheRest)
{
    for (int32_t scope : {0, 1}) {
        SCOPED_TRACE("access scope " + std::to_string(scope));
        jixtest::SqliteState db;
        PRESOdbcDatabaseConnection *connection = db.connection();
        ASSERT_NE(nullptr, connection);
        durableProperty(scope);
        queue = over(connection);
        ASSERT_NE(nullptr, queue);
        const PRESReaderQueueRemoteWriterReliability reliability = {1, {1, 0}};
        int32_t reason = 0;
        PRESCstReaderCollatorRemoteWriterQueue *w1 = jixtest::remoteWriterOf(queue, W1);
        PRESCstReaderCollatorRemoteWriterQueue *relay = PRESCstReaderCollator_getRemoteWriterQueue(
            queue, &reason, nullptr, &W2, nullptr, nullptr, nullptr, 0, 0, nullptr, &reliability,
            1 /* its virtual writer purged with it */, 0);
        ASSERT_NE(nullptr, w1);
        ASSERT_NE(nullptr, relay);
        /* W1 writes key 1 at 1 and 2; W2 relays 1 as its own 1 while it is
         * readable, then goes. */
        sendAll(queue, w1, {1, 1});
        EXPECT_EQ(0,
                  jixtest::receiveAt10(queue, relay, jixtest::relayedOf(false, 1, 1, W1, 1).get())
                      .available);
        ASSERT_EQ(1, queue->polledHead->firstSample.sourceCount);
        const JIXNtpTime now = {11, 0};
        PRESCstReaderCollator_returnRemoteWriterQueue(queue, relay, nullptr, nullptr, &now, &now,
                                                      1);
        ASSERT_EQ(nullptr, PRESReaderQueueVirtualWriterList_findVirtualWriter(
                               queue->virtualWriterList, &W2));
        EXPECT_EQ(2, jixtest::takeInstanceSamples(queue, jixtest::expectedHash(1)));
        PRESCstReaderCollator_preDelete(queue);
        endRun();

        w1 = openWith(connection, W1);
        ASSERT_NE(nullptr, w1);
        sendAll(queue, w1, {1, 1, 1});
        EXPECT_EQ((std::vector<uint32_t>{3}), committedSns(queue));
        endRun();
    }
}

/* A relay's DATA_BATCH of three samples W1 wrote first, one key: they
 * make one entry. The application takes the first only; the relay's mark
 * written then is the relay's own number of that sample, so that a queue of
 * the same reader created again asks the relay for the two not taken. */
TEST_F(CstReaderCollatorDurableTest, ABatchRelayedInOneEntryMarksEachTakenSampleByItsOwnNumber)
{
    for (int32_t scope : {0, 1}) {
        SCOPED_TRACE("access scope " + std::to_string(scope));
        jixtest::SqliteState db;
        PRESOdbcDatabaseConnection *connection = db.connection();
        ASSERT_NE(nullptr, connection);
        durableProperty(scope);
        PRESCstReaderCollatorRemoteWriterQueue *relay = openWith(connection, W2);
        ASSERT_NE(nullptr, relay);
        std::vector<jixtest::BatchMember> members;
        for (uint32_t originSn = 1; originSn <= 3; ++originSn) {
            jixtest::BatchMember m{1, false, false};
            m.origin = &W1;
            m.originSn = originSn;
            members.push_back(m);
        }
        jixtest::Datagram batch = jixtest::batchOf(false, members, 1);
        EXPECT_EQ(1, jixtest::receiveAt10(queue, relay, batch.get()).result);
        ASSERT_NE(nullptr, queue->polledHead);
        ASSERT_EQ(3, queue->polledHead->sampleCount) << "one entry holds the batch";
        /* The first sample only is taken and given back. */
        PRESInstanceHandle h;
        std::memcpy(h.keyHash, jixtest::expectedHash(1).value, 16);
        h.length = 16;
        h.isValid = 1;
        void **data = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        ASSERT_EQ(1, PRESCstReaderCollator_getSampleArrays(queue, &infos, &data));
        int32_t count = 0, fail = 0, instanceFail = 0;
        ASSERT_EQ(1, PRESCstReaderCollator_takeInstance(queue, &fail, &instanceFail, &data, &count,
                                                        &infos, &count, 1, &h, -1, -1, -1, -1,
                                                        nullptr, nullptr, nullptr));
        ASSERT_EQ(1, count);
        PRESCstReaderCollator_finish(queue, data, count, infos, count, nullptr, nullptr, nullptr);
        PRESCstReaderCollator_returnSampleArrays(queue, &infos, &data);
        PRESCstReaderCollator_preDelete(queue);
        endRun();

        queue = over(connection);
        ASSERT_NE(nullptr, queue);
        const PRESReaderQueueRemoteWriterReliability reliability = {1, {1, 0}};
        int32_t reason = 0;
        REDASequenceNumber first = {0, 0};
        ASSERT_NE(nullptr, PRESCstReaderCollator_getRemoteWriterQueue(
                               queue, &reason, &first, &W2, nullptr, nullptr, nullptr, 0, 0,
                               nullptr, &reliability, 0, 0));
        EXPECT_EQ(1, REDASequenceNumber_toInt64(&first)) << "the relay's 2 and 3 were not taken";
        endRun();
    }
}

/* Two readers of a subscriber sharing its virtual writer list (GROUP
 * access scope), each with its durable state: both get W1's 1 to 3 (keys
 * 1, 1, 2), the first takes all, the second key 1's only; made again, each
 * drops what it took itself and keeps the rest. */
TEST_F(CstReaderCollatorDurableTest, EachReaderOfASharedListKeepsWhatItTook)
{
    jixtest::SqliteState db;
    PRESOdbcDatabaseConnection *connection = db.connection();
    ASSERT_NE(nullptr, connection);
    durableProperty(2); /* each reader's GUID its own */
    MIGRtpsGuid readers[2] = {READER, READER};
    readers[1].objectId = 0x207;
    const auto make = [&](int i, void *shared) {
        property.readerGuid = readers[i];
        return PRESCstReaderCollator_new(&property, nullptr, nullptr, &plugin, nullptr, nullptr,
                                         nullptr, nullptr, connection, shared, nullptr, nullptr);
    };
    PRESReaderQueueVirtualWriterListProperty lp;
    PRESReaderQueueVirtualWriterListProperty_setDefault(&lp);
    lp.accessScope = 2;
    PRESReaderQueueVirtualWriterList *shared =
        PRESReaderQueueVirtualWriterList_new(&lp, nullptr, nullptr);
    ASSERT_NE(nullptr, shared);
    PRESCstReaderCollator *q[2] = {make(0, shared), make(1, shared)};
    ASSERT_TRUE(q[0] != nullptr && q[1] != nullptr);
    for (PRESCstReaderCollator *one : q) {
        PRESCstReaderCollatorRemoteWriterQueue *w = jixtest::remoteWriterOf(one, W1);
        ASSERT_NE(nullptr, w);
        sendAll(one, w, {1, 1, 2});
        EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), committedSns(one));
    }
    EXPECT_EQ(2, jixtest::takeInstanceSamples(q[0], jixtest::expectedHash(1)));
    EXPECT_EQ(1, jixtest::takeInstanceSamples(q[0], jixtest::expectedHash(2)));
    EXPECT_EQ(2, jixtest::takeInstanceSamples(q[1], jixtest::expectedHash(1)));
    {
        /* A third reader matched now has processed nothing: the reliability
         * layer takes nothing of W1 for received by it. */
        MIGRtpsGuid third = READER;
        third.objectId = 0x307;
        property.readerGuid = third;
        PRESCstReaderCollator *late =
            PRESCstReaderCollator_new(&property, nullptr, nullptr, &plugin, nullptr, nullptr,
                                      nullptr, nullptr, connection, shared, nullptr, nullptr);
        ASSERT_NE(nullptr, late);
        const PRESReaderQueueRemoteWriterReliability reliability = {1, {1, 0}};
        int32_t reason = 0;
        REDASequenceNumber lastVirtualSn = {0, 0};
        EXPECT_NE(nullptr, PRESCstReaderCollator_getRemoteWriterQueue(
                               late, &reason, &lastVirtualSn, &W1, nullptr, nullptr, nullptr, 0, 0,
                               nullptr, &reliability, 0, 0));
        EXPECT_EQ(0, REDASequenceNumber_toInt64(&lastVirtualSn));
        PRESCstReaderCollator_delete(late);
    }
    for (PRESCstReaderCollator *&one : q) {
        PRESCstReaderCollator_delete(one);
        one = nullptr;
    }
    PRESReaderQueueVirtualWriterList_delete(shared);
    jixtest::KeyedTestType::reset();

    const std::vector<uint32_t> again[2] = {{4}, {3, 4}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "the first reader" : "the second reader");
        queue = make(i, nullptr);
        ASSERT_NE(nullptr, queue);
        PRESCstReaderCollatorRemoteWriterQueue *w = jixtest::remoteWriterOf(queue, W1);
        ASSERT_NE(nullptr, w);
        sendAll(queue, w, {1, 1, 2, 2});
        EXPECT_EQ(again[i], committedSns(queue));
        endRun();
    }
}

}  // namespace

/* Under automatic acknowledgment each sample is acknowledged when its loan
 * comes back; one that comes back while the writer has not yet confirmed
 * the acknowledgment before it waits for that confirmation, but is
 * acknowledged all the same: its virtual writer's row takes it at once,
 * and a queue of the same reader made again does not deliver it twice. */
TEST_F(CstReaderCollatorDurableTest, ASampleAcknowledgedWhileAnAppAckWaitsIsStored)
{
    jixtest::SqliteState db;
    PRESOdbcDatabaseConnection *connection = db.connection();
    ASSERT_NE(nullptr, connection);
    char g[29] = {};
    MIGRtpsGuid_toBase32(&READER, g);
    const std::string row =
        std::string("SELECT last_sequence_number FROM RS") + g + " WHERE last_sequence_number > 0";
    const JIXNtpTime now = {10, 0};
    const REDASequenceNumber first = {0, 1};
    /* the reliable W1 sends SNs 1..keys.size() (keys as given), each
     * committable once received */
    const auto send = [&](PRESCstReaderCollatorRemoteWriterQueue *w,
                          const std::vector<int32_t> &keys) {
        uint32_t sn = 1;
        for (int32_t key : keys) {
            jixtest::NewDataOutcome o;
            o.result = PRESCstReaderCollator_newData(
                queue, &o.available, &o.lost, &o.lostReason, &o.rejected, &o.rejectedReason, &o.key,
                nullptr, w, &first, &first, 1, jixtest::dataOf(false, key, sn).get(), nullptr,
                nullptr, 0, -1, &now, &now, nullptr, nullptr, nullptr);
            EXPECT_EQ(1, o.result) << sn;
            const REDASequenceNumber next = {0, ++sn};
            PRESCstReaderCollator_commitData(queue, &o.lost, &o.lostReason, &o.rejected,
                                             &o.rejectedReason, &o.key, w, &next, -1, &now, &now,
                                             nullptr, nullptr, nullptr);
        }
    };
    durableProperty(1);
    property.reliabilityKind = 2;
    property.acknowledgmentKind = PRES_ACKNOWLEDGMENT_KIND_APPLICATION_AUTO;
    queue = over(connection);
    ASSERT_NE(nullptr, queue);
    PRESCstReaderCollatorRemoteWriterQueue *w = jixtest::remoteWriterOf(queue, W1, 2);
    ASSERT_NE(nullptr, w);
    send(w, {1, 2});
    ASSERT_EQ((std::vector<uint32_t>{1, 2}), committedSns(queue));
    EXPECT_EQ(1, jixtest::takeInstanceSamples(queue, jixtest::expectedHash(1)));
    EXPECT_EQ(1, db.number(row));
    PRESReaderQueueVirtualWriter *vw =
        PRESReaderQueueVirtualWriterList_findVirtualWriter(queue->virtualWriterList, &W1);
    ASSERT_NE(nullptr, vw);
    ASSERT_EQ(1, vw->waitingForAppAckConf) << "the APP_ACK of 1 waits for its confirmation";
    EXPECT_EQ(1, jixtest::takeInstanceSamples(queue, jixtest::expectedHash(2)));
    EXPECT_EQ(2, db.number(row)) << "2 is acknowledged, its confirmation or not";
    endRun();

    queue = over(connection);
    ASSERT_NE(nullptr, queue);
    w = jixtest::remoteWriterOf(queue, W1, 2);
    ASSERT_NE(nullptr, w);
    send(w, {1, 2, 1});
    EXPECT_EQ((std::vector<uint32_t>{3}), committedSns(queue));
    jixtest::expectRecount(queue);
    endRun();
}
