/* The keyless reader queue's durable reader state on SQLite with a virtual
 * writer list: what each reader of a shared list processed, across a queue
 * deleted and created again, with and without application
 * acknowledgment. */
#include "PsReaderQueueVirtualWriterFixture.h"

namespace {

using jixtest::SqliteState;

/* The name of the reader's durable table of kind ("RS" or "RI"). */
std::string stateTable(const char *kind)
{
    char base32[28];
    MIGRtpsGuid_toBase32(&psrq::READER, base32);
    return kind + std::string(base32, sizeof base32);
}

/* WRITER_A's samples 1 to 3 delivered into queue. */
void deliverFirstThree(psrq::Queue &queue, const char *name)
{
    ASSERT_NE(queue.q, nullptr) << name;
    PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A);
    ASSERT_NE(w, nullptr) << name;
    for (int64_t sn = 1; sn <= 3; ++sn) {
        EXPECT_TRUE(queue.deliverData(w, sn, static_cast<int32_t>(sn), T0)) << name;
    }
}

/* A queue made again on connection restores restoredAckedSn for WRITER_A
 * and, given WRITER_A's 1 to 4, holds readable. */
void expectRestored(PRESPsReaderQueueProperty *p, PRESOdbcDatabaseConnection *connection,
                    int64_t restoredAckedSn, const std::vector<int32_t> &readable,
                    const char *name)
{
    psrq::Queue again(p, nullptr, connection);
    ASSERT_NE(again.q, nullptr) << name;
    PRESReaderQueueVirtualWriter *vw = PRESReaderQueueVirtualWriterList_findVirtualWriter(
        PRESPsReaderQueue_getVirtualWriterList(again.q), &WRITER_A);
    ASSERT_NE(vw, nullptr) << name;
    EXPECT_EQ(restoredAckedSn, REDASequenceNumber_toInt64(&vw->durable.restoredAckedSn)) << name;
    PRESPsReaderQueueRemoteWriterQueue *w = again.writer(WRITER_A);
    ASSERT_NE(w, nullptr) << name;
    for (int64_t sn = 1; sn <= 4; ++sn) {
        again.deliverData(w, sn, static_cast<int32_t>(sn), T0);
    }
    EXPECT_EQ(again.readable(), readable) << name;
}

/* Takes up to n samples one call at a time. Returns: their a fields. */
std::vector<int32_t> takeOneByOne(PRESPsReaderQueue *q, int n)
{
    std::vector<int32_t> out;
    for (int i = 0; i < n; ++i) {
        int found = 0;
        psrq::Data copy{};
        PRESLoanedSampleInfo info{};
        EXPECT_EQ(1, PRESPsReaderQueue_readOrTakeNextSample(q, &found, &copy, &info, 1, nullptr,
                                                            nullptr, nullptr));
        if (!found) break;
        out.push_back(copy.a);
    }
    return out;
}

/* Two readers of a subscriber sharing its virtual writer list (GROUP
 * access scope), each with its durable state: the first takes WRITER_A's
 * 1 to 3, the second (matched with WRITER_A with it, or after the first
 * took them) takes some; each row holds what its reader processed, and a reader made again
 * drops that and keeps what is new. */
TEST(PsReaderQueueDurableState, EachReaderOfASharedListWritesWhatItProcessed)
{
    struct Case {
        const char *name;
        bool secondLater;     /* made once the first took its samples */
        int secondTakes;      /* samples the second reader takes */
        int64_t secondStored; /* its row's last_sequence_number */
        std::vector<int32_t> secondReadableAgain;
    };
    const Case cases[] = {
        {"both take all", false, 3, 3, {4}},
        {"the second takes one", false, 1, 1, {2, 3, 4}},
        {"the second takes none", false, 0, 0, {1, 2, 3, 4}},
        {"matched later, the second takes one", true, 1, 1, {2, 3, 4}},
        {"matched later, the second takes none", true, 0, 0, {1, 2, 3, 4}},
    };
    MIGRtpsGuid readers[2] = {psrq::READER, psrq::READER};
    readers[1].objectId = 0x207;
    const auto table = [](const MIGRtpsGuid &reader) {
        char base32[28];
        MIGRtpsGuid_toBase32(&reader, base32);
        return "RS" + std::string(base32, sizeof base32);
    };
    for (const Case &c : cases) {
        SqliteState db;
        PRESOdbcDatabaseConnection *connection = db.connection();
        ASSERT_NE(connection, nullptr) << c.name;
        PRESPsReaderQueueProperty p[2] = {listProperty(), listProperty()};
        for (int i = 0; i < 2; ++i) {
            p[i].accessScope = 2;
            p[i].readerGuid = readers[i];
        }
        {
            PRESReaderQueueVirtualWriterListProperty lp;
            PRESReaderQueueVirtualWriterListProperty_setDefault(&lp);
            lp.accessScope = 2;
            PRESReaderQueueVirtualWriterList *shared =
                PRESReaderQueueVirtualWriterList_new(&lp, nullptr, nullptr);
            ASSERT_NE(shared, nullptr) << c.name;
            {
                psrq::Queue queues[2] = {
                    psrq::Queue(&p[0], nullptr, connection, nullptr, nullptr, shared),
                    psrq::Queue(&p[1], nullptr, connection, nullptr, nullptr, shared)};
                ASSERT_TRUE(queues[0].q != nullptr && queues[1].q != nullptr) << c.name;
                /* the reader's reference to WRITER_A is made with its
                 * writer queue */
                const auto match = [&](int i) {
                    PRESReaderQueueRemoteWriterReliability r = {2, {0, 0}};
                    int32_t reason = 0;
                    REDASequenceNumber firstSn = {0, 0};
                    PRESPsReaderQueueRemoteWriterQueue *w = PRESPsReaderQueue_getRemoteWriterQueue(
                        queues[i].q, &reason, &firstSn, &WRITER_A, nullptr, nullptr,
                        &psrq::INFINITE, 0, 0, "role", &r, 0, 0);
                    ASSERT_NE(w, nullptr) << c.name;
                    /* what the reliability layer takes for received: what
                     * this reader processed, nothing yet */
                    EXPECT_EQ(0, REDASequenceNumber_toInt64(&firstSn)) << c.name << ", " << i;
                    for (int64_t sn = 1; sn <= 3; ++sn) {
                        queues[i].deliverData(w, sn, static_cast<int32_t>(sn), T0);
                    }
                };
                match(0);
                ASSERT_FALSE(HasFatalFailure());
                if (!c.secondLater) match(1);
                ASSERT_FALSE(HasFatalFailure());
                EXPECT_EQ((std::vector<int32_t>{1, 2, 3}), takeOneByOne(queues[0].q, 3)) << c.name;
                if (c.secondLater) match(1);
                ASSERT_FALSE(HasFatalFailure());
                std::vector<int32_t> taken;
                for (int i = 1; i <= c.secondTakes; ++i) taken.push_back(i);
                EXPECT_EQ(taken, takeOneByOne(queues[1].q, c.secondTakes)) << c.name;
            }
            PRESReaderQueueVirtualWriterList_delete(shared);
        }
        EXPECT_EQ(3, db.number("SELECT last_sequence_number FROM " + table(readers[0]))) << c.name;
        EXPECT_EQ(c.secondStored,
                  db.number("SELECT last_sequence_number FROM " + table(readers[1])))
            << c.name;
        /* made again, each with a list of its own */
        for (int i = 0; i < 2; ++i) {
            psrq::Queue again(&p[i], nullptr, connection);
            ASSERT_NE(again.q, nullptr) << c.name;
            PRESPsReaderQueueRemoteWriterQueue *w = again.writer(WRITER_A);
            ASSERT_NE(w, nullptr) << c.name;
            for (int64_t sn = 1; sn <= 4; ++sn) {
                again.deliverData(w, sn, static_cast<int32_t>(sn), T0);
            }
            EXPECT_EQ(i == 0 ? std::vector<int32_t>{4} : c.secondReadableAgain, again.readable())
                << c.name << ", reader " << i;
        }
    }
}

TEST(PsReaderQueueDurableState, ARecreatedQueueDropsWhatWasProcessedAndKeepsNewSamples)
{
    /* A first queue receives 1..3 from WRITER_A and the application takes
     * `taken` of them one by one; the queue is deleted, one of the same
     * virtual GUID is created again and receives 1..4 once more. */
    struct Case {
        const char *name;
        int32_t checkpointFrequency;
        int32_t restoreAgain; /* the second queue's restore setting */
        int taken;
        int64_t storedAfterFirst; /* the row's last_sequence_number */
        std::vector<int32_t> readableAgain;
    };
    const Case cases[] = {
        {"every return is written", 1, 1, 2, 2, {3, 4}},
        {"all taken", 1, 1, 3, 3, {4}},
        {"nothing taken: the inserted row holds 0", 1, 1, 0, 0, {1, 2, 3, 4}},
        {"every second counted return is written", 2, 1, 3, 2, {3, 4}},
        {"restore 0 forgets the previous run", 1, 0, 3, 3, {1, 2, 3, 4}},
    };
    const std::string table = stateTable("RS");
    for (const Case &c : cases) {
        SqliteState db;
        PRESOdbcDatabaseConnection *connection = db.connection();
        ASSERT_NE(connection, nullptr) << c.name;
        PRESPsReaderQueueProperty p = listProperty(); /* restores by default */
        p.checkpointFrequency = c.checkpointFrequency;
        {
            psrq::Queue queue(&p, nullptr, connection);
            ASSERT_NE(queue.q, nullptr) << c.name;
            EXPECT_EQ(1, PRESReaderQueueVirtualReader_supportStatePersistence(
                             PRESPsReaderQueue_getVirtualReader(queue.q)));
            PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A);
            ASSERT_NE(w, nullptr) << c.name;
            for (int64_t sn = 1; sn <= 3; ++sn) {
                EXPECT_TRUE(queue.deliverData(w, sn, static_cast<int32_t>(sn), T0)) << c.name;
            }
            std::vector<int32_t> expected;
            for (int i = 1; i <= c.taken; ++i) expected.push_back(i);
            EXPECT_EQ(takeOneByOne(queue.q, c.taken), expected) << c.name;
        }
        EXPECT_EQ(db.number("SELECT last_sequence_number FROM " + table), c.storedAfterFirst)
            << c.name;
        p.restoreDurableState = c.restoreAgain;
        psrq::Queue again(&p, nullptr, connection);
        ASSERT_NE(again.q, nullptr) << c.name;
        PRESPsReaderQueueRemoteWriterQueue *w = again.writer(WRITER_A);
        ASSERT_NE(w, nullptr) << c.name;
        for (int64_t sn = 1; sn <= 4; ++sn) {
            again.deliverData(w, sn, static_cast<int32_t>(sn), T0);
        }
        EXPECT_EQ(again.readable(), c.readableAgain) << c.name;
    }
}

TEST(PsReaderQueueDurableState, AcknowledgedSamplesAreNotDeliveredAgain)
{
    /* A first queue receives 1..3 from WRITER_A, the application takes
     * `taken` of them and acknowledges `acknowledged` explicitly; a queue of
     * the same virtual GUID created again receives 1..4 once more and drops
     * what the restored acknowledgments name. */
    struct Case {
        const char *name;
        int32_t kind;
        int taken;
        std::vector<int64_t> acknowledged;
        std::vector<int32_t> readableAgain;
        int64_t restoredAckedSn;
        int64_t stored; /* the row's SN: the highest acknowledged from 1 on */
    };
    const Case cases[] = {
        {"automatic: what was given back", PRES_ACKNOWLEDGMENT_KIND_APPLICATION_AUTO, 2, {}, {3, 4}, 2, 2},
        {"explicit: 1 and 3 (3 while waiting)", PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT, 3,
         {1, 3}, {2, 4}, 3, 1},
        {"explicit: nothing acknowledged", PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT, 3, {},
         {1, 2, 3, 4}, 0, 0},
        /* The row stores [2, 2] as acknowledged; the ordered list it is
         * restored into makes that everything up to 2. */
        {"ordered: up to 2", PRES_ACKNOWLEDGMENT_KIND_APPLICATION_ORDERED, 3, {2}, {3, 4}, 2, 0},
    };
    const std::string table = stateTable("RS");
    for (const Case &c : cases) {
        SqliteState db;
        PRESOdbcDatabaseConnection *connection = db.connection();
        ASSERT_NE(connection, nullptr) << c.name;
        PRESPsReaderQueueProperty p = listProperty();
        p.acknowledgmentKind = c.kind;
        {
            psrq::Queue queue(&p, nullptr, connection);
            ASSERT_NO_FATAL_FAILURE(deliverFirstThree(queue, c.name));
            EXPECT_EQ(static_cast<size_t>(c.taken), takeOneByOne(queue.q, c.taken).size()) << c.name;
            for (int64_t sn : c.acknowledged) {
                const REDASequenceNumber v = REDASequenceNumber_fromInt64(sn);
                EXPECT_EQ(1, PRESPsReaderQueue_acknowledgeVirtualSample(queue.q, nullptr, nullptr,
                                                                        &WRITER_A, &v, nullptr, 1))
                    << c.name;
            }
        }
        EXPECT_EQ(c.stored, db.number("SELECT last_sequence_number FROM " + table)) << c.name;
        expectRestored(&p, connection, c.restoredAckedSn, c.readableAgain, c.name);
    }
}

/* An entry freed with its samples still in it acknowledges what it held
 * unread under automatic acknowledgment and writes each acknowledged
 * virtual writer's row once: a queue made again restores the
 * acknowledgment and drops those samples. Freed with nothing unread (or
 * read first), nothing is written. */
TEST(PsReaderQueueDurableState, AnEntryFreedWithUnreadSamplesWritesTheirAcknowledgment)
{
    struct Case {
        const char *name;
        int readFirst;        /* the first entry's sample is read before */
        int64_t restoredAckedSn;
        std::vector<int32_t> readableAgain;
    };
    const Case cases[] = {
        {"unread: acknowledged and written", 0, 1, {2, 3, 4}},
        {"read first: nothing to write", 1, 0, {1, 2, 3, 4}},
    };
    for (const Case &c : cases) {
        SqliteState db;
        PRESOdbcDatabaseConnection *connection = db.connection();
        ASSERT_NE(connection, nullptr) << c.name;
        PRESPsReaderQueueProperty p = listProperty();
        p.acknowledgmentKind = PRES_ACKNOWLEDGMENT_KIND_APPLICATION_AUTO;
        {
            psrq::Queue queue(&p, nullptr, connection);
            ASSERT_NO_FATAL_FAILURE(deliverFirstThree(queue, c.name));
            PRESPsReaderQueueEntry *e = PRESPsReaderQueue_getFirstEntry(queue.q);
            ASSERT_NE(e, nullptr) << c.name;
            ASSERT_EQ(e->sampleCount, 1) << c.name;
            if (c.readFirst) e->firstSample.sampleState = PRES_SAMPLE_STATE_READ;
            PRESPsReaderQueue_unlinkReadableEntry(queue.q, e);
            PRESPsReaderQueue_returnQueueEntry(queue.q, e);
            EXPECT_EQ(PRESPsReaderQueue_getSamplesInUse(queue.q), 2) << c.name;
        }
        expectRestored(&p, connection, c.restoredAckedSn, c.readableAgain, c.name);
    }
}

/* The durable rows of the virtual writers a relayed sample came through:
 * RELAY relays WRITER_A's 1..3 as its own 1..3, so each sample taken is
 * processed for both; RELAY2's copies repeat WRITER_A's 1 (already given
 * back: RELAY2's 1 is processed at once) and 3 (still readable: RELAY2's 2
 * is processed when sample 3 comes back). */
TEST(PsReaderQueueDurableState, ARelayedSampleIsProcessedForEveryWriterItCameThrough)
{
    const MIGRtpsGuid RELAY2 = {0x04040404, 2, 3, 0x102};
    SqliteState db;
    PRESOdbcDatabaseConnection *connection = db.connection();
    ASSERT_NE(connection, nullptr);
    const std::string table = stateTable("RS");
    const auto row = [&](const char *hexGuid) {
        return db.number("SELECT last_sequence_number FROM " + table + " WHERE hex(virtual_guid) = '" +
                         hexGuid + "'");
    };
    constexpr const char *WRITER_A_HEX = "01010101000000020000000300000102";
    constexpr const char *RELAY_HEX = "03030303000000020000000300000102";
    constexpr const char *RELAY2_HEX = "04040404000000020000000300000102";
    PRESPsReaderQueueProperty p = listProperty();
    psrq::Queue queue(&p, nullptr, connection);
    ASSERT_NE(queue.q, nullptr);
    PRESPsReaderQueueRemoteWriterQueue *relay = queue.writer(RELAY);
    PRESPsReaderQueueRemoteWriterQueue *relay2 = queue.writer(RELAY2);
    ASSERT_TRUE(relay != nullptr && relay2 != nullptr);
    for (int64_t sn = 1; sn <= 3; ++sn) {
        const std::vector<char> qos = originalWriter(WRITER_A, sn);
        ASSERT_TRUE(queue.deliverData(relay, sn, static_cast<int32_t>(sn), T0, 0, nullptr, &qos));
    }
    EXPECT_EQ((std::vector<int32_t>{1, 2}), takeOneByOne(queue.q, 2));
    EXPECT_EQ(2, row(WRITER_A_HEX));
    EXPECT_EQ(2, row(RELAY_HEX)) << "the relay's own number came back with the sample";
    const std::vector<char> copyOf1 = originalWriter(WRITER_A, 1);
    const std::vector<char> copyOf3 = originalWriter(WRITER_A, 3);
    queue.deliverData(relay2, 1, 91, T0, 0, nullptr, &copyOf1);
    queue.deliverData(relay2, 2, 93, T0, 0, nullptr, &copyOf3);
    EXPECT_EQ((std::vector<int32_t>{3}), queue.readable()) << "copies are dropped";
    EXPECT_EQ(1, row(RELAY2_HEX)) << "a copy of a sample given back is processed at once";
    EXPECT_EQ((std::vector<int32_t>{3}), takeOneByOne(queue.q, 1));
    EXPECT_EQ(3, row(WRITER_A_HEX));
    EXPECT_EQ(3, row(RELAY_HEX));
    EXPECT_EQ(2, row(RELAY2_HEX)) << "the readable copy's number came back with it";
}

TEST(PsReaderQueueDurableState, BySourceTimestampTheImplicitInstanceKeepsItsLastTimestamp)
{
    /* The first queue writes a row for its implicit instance at creation
     * (timestamp 0) and updates it with each accepted sample; the next
     * queue starts from it, so older samples are refused (without the restore
 * all three would be readable). */
    SqliteState db;
    PRESOdbcDatabaseConnection *connection = db.connection();
    ASSERT_NE(connection, nullptr);
    PRESPsReaderQueueProperty p = listProperty();
    p.destinationOrderKind = 1;
    const std::string table = stateTable("RI");
    const JIXNtpTime late = {90, 0}; /* all before the reception time T0 */
    const JIXNtpTime early = {80, 0};
    {
        psrq::Queue queue(&p, nullptr, connection);
        ASSERT_NE(queue.q, nullptr);
        EXPECT_EQ(db.number("SELECT last_source_timestamp FROM " + table), 0);
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(queue.deliverData(w, 1, 1, T0, 0, &late));
    }
    EXPECT_EQ(db.number("SELECT last_source_timestamp FROM " + table),
              static_cast<int64_t>(90) << 32);
    psrq::Queue again(&p, nullptr, connection);
    ASSERT_NE(again.q, nullptr);
    PRESPsReaderQueueRemoteWriterQueue *w = again.writer(WRITER_B);
    ASSERT_NE(w, nullptr);
    again.deliverData(w, 1, 10, T0, 0, &early);
    const JIXNtpTime stillEarlier = {85, 0};
    again.deliverData(w, 2, 11, T0, 0, &stillEarlier);
    const JIXNtpTime later = {95, 0};
    again.deliverData(w, 3, 12, T0, 0, &later);
    EXPECT_EQ(again.readable(), std::vector<int32_t>({12}));
}

}  // namespace

/* A sample freed unread while an earlier APP_ACK of its writer waits for
 * confirmation is acknowledged into the pending intervals: its row takes
 * it all the same, and a queue made again does not deliver it. */
TEST(PsReaderQueueDurableState, AnUnreadSampleFreedWhileAnAppAckWaitsIsWritten)
{
    SqliteState db;
    PRESOdbcDatabaseConnection *connection = db.connection();
    ASSERT_NE(connection, nullptr);
    PRESPsReaderQueueProperty p = listProperty();
    p.acknowledgmentKind = PRES_ACKNOWLEDGMENT_KIND_APPLICATION_AUTO;
    {
        psrq::Queue queue(&p, nullptr, connection);
        ASSERT_NO_FATAL_FAILURE(deliverFirstThree(queue, "first run"));
        PRESReaderQueueVirtualWriter *vw = PRESReaderQueueVirtualWriterList_findVirtualWriter(
            PRESPsReaderQueue_getVirtualWriterList(queue.q), &WRITER_A);
        ASSERT_NE(vw, nullptr);
        /* 3 acknowledged: its APP_ACK is due and waits for confirmation */
        const REDASequenceNumber three = {0, 3};
        ASSERT_EQ(1, PRESPsReaderQueue_acknowledgeVirtualSample(queue.q, nullptr, vw, nullptr,
                                                                &three, nullptr, 1));
        ASSERT_EQ(1, vw->waitingForAppAckConf);
        PRESPsReaderQueueEntry *e = PRESPsReaderQueue_getFirstEntry(queue.q);
        ASSERT_NE(e, nullptr);
        PRESPsReaderQueue_unlinkReadableEntry(queue.q, e);
        PRESPsReaderQueue_returnQueueEntry(queue.q, e);
        EXPECT_EQ(1, db.number("SELECT COUNT(*) FROM " + stateTable("RS") +
                               " WHERE last_sequence_number = 1"))
            << "1 is acknowledged, confirmed or not";
    }
    expectRestored(&p, connection, 3, {2, 4}, "made again");
}
