/* The row a persisting reader queue writes when its application
 * acknowledges, on SQLite: a write the database refused is owed, so the
 * acknowledgment tried again writes it, and acknowledged intervals that
 * outgrow the column do not stop later acknowledgments. */
#include "PsReaderQueueVirtualWriterFixture.h"

namespace {

using jixtest::SqliteState;

std::string writerTable()
{
    char base32[28];
    MIGRtpsGuid_toBase32(&psrq::READER, base32);
    return "RS" + std::string(base32, sizeof base32);
}

/* An explicitly acknowledging queue on connection that received and took
 * WRITER_A's 1 to 3. */
struct TakenThree {
    PRESPsReaderQueueProperty p = listProperty();
    std::unique_ptr<psrq::Queue> queue;

    TakenThree(PRESOdbcDatabaseConnection *connection, int32_t kind)
    {
        p.acknowledgmentKind = kind;
        queue = std::make_unique<psrq::Queue>(&p, nullptr, connection);
        if (queue->q == nullptr) return;
        PRESPsReaderQueueRemoteWriterQueue *w = queue->writer(WRITER_A);
        if (w == nullptr) return;
        for (int64_t sn = 1; sn <= 3; ++sn) {
            EXPECT_TRUE(queue->deliverData(w, sn, static_cast<int32_t>(sn), T0));
        }
        for (int i = 0; i < 3; ++i) {
            int found = 0;
            psrq::Data copy{};
            PRESLoanedSampleInfo info{};
            EXPECT_EQ(1, PRESPsReaderQueue_readOrTakeNextSample(queue->q, &found, &copy, &info, 1,
                                                                nullptr, nullptr, nullptr));
        }
    }
    bool made() const { return queue != nullptr && queue->q != nullptr; }
};

/* Each acknowledge operation, its row write refused by the database once:
 * the call fails, and the same call made again once the database takes
 * writes succeeds with the row holding the acknowledged numbers (before,
 * the numbers were already in the persisted intervals, so the retry found
 * nothing new, wrote nothing and reported success). */
TEST(ReaderQueueAckCheckpoint, AnAcknowledgmentWhoseRowWasRefusedWritesItWhenTriedAgain)
{
    struct Case {
        const char *name;
        int (*acknowledge)(PRESPsReaderQueue *q);
        int64_t stored; /* the row's last_sequence_number afterwards */
    };
    const Case cases[] = {
        {"up through a sample",
         [](PRESPsReaderQueue *q) {
             const REDASequenceNumber first = {0, 1}, last = {0, 2};
             return PRESPsReaderQueue_acknowledgeVirtualSamples(q, nullptr, &WRITER_A, &first,
                                                                &last, nullptr);
         },
         2},
        {"one sample",
         [](PRESPsReaderQueue *q) {
             const REDASequenceNumber sn = {0, 1};
             return PRESPsReaderQueue_acknowledgeVirtualSample(q, nullptr, nullptr, &WRITER_A,
                                                               &sn, nullptr, 1);
         },
         1},
        {"everything read",
         [](PRESPsReaderQueue *q) { return PRESPsReaderQueue_acknowledgeAllReadSamples(q, nullptr); },
         3},
    };
    const std::string table = writerTable();
    for (const Case &c : cases) {
        SqliteState db;
        PRESOdbcDatabaseConnection *connection = db.connection();
        ASSERT_NE(connection, nullptr) << c.name;
        TakenThree reader(connection, PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT);
        ASSERT_TRUE(reader.made()) << c.name;
        ASSERT_EQ(0, db.number("SELECT last_sequence_number FROM " + table)) << c.name;
        db.number("CREATE TRIGGER refuse BEFORE UPDATE ON " + table +
                  " BEGIN SELECT RAISE(ABORT, 'refused'); END");
        {
            LogCapture log;
            EXPECT_EQ(0, c.acknowledge(reader.queue->q)) << c.name;
            EXPECT_TRUE(log.contains("refused")) << c.name << ": " << log.text();
        }
        EXPECT_EQ(0, db.number("SELECT last_sequence_number FROM " + table)) << c.name;
        db.number("DROP TRIGGER refuse");
        EXPECT_EQ(1, c.acknowledge(reader.queue->q)) << c.name;
        EXPECT_EQ(c.stored, db.number("SELECT last_sequence_number FROM " + table)) << c.name;
    }
}

/* Acknowledged intervals that no longer fit the intervals column (2048
 * disjoint ones, 16 octets each, in 32767): the row keeps the lowest that
 * fit, with a warning, and the acknowledgments go on succeeding; before,
 * the row could not be written any more and every later acknowledgment
 * failed. A queue made again restores what the row kept. */
TEST(ReaderQueueAckCheckpoint, IntervalsBeyondTheColumnKeepTheLowestAndAcknowledgmentsGoOn)
{
    AllMasks masks; /* the warning is seen */
    SqliteState db;
    PRESOdbcDatabaseConnection *connection = db.connection();
    ASSERT_NE(connection, nullptr);
    const std::string table = writerTable();
    const int fitting = PRES_DURABLE_STATE_INTERVALS_MAX_LENGTH / PRES_DURABLE_STATE_INTERVAL_SIZE;
    ASSERT_EQ(2047, fitting);
    TakenThree reader(connection, PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT);
    ASSERT_TRUE(reader.made());
    PRESReaderQueueVirtualWriter *vw = PRESReaderQueueVirtualWriterList_findVirtualWriter(
        PRESPsReaderQueue_getVirtualWriterList(reader.queue->q), &WRITER_A);
    ASSERT_NE(vw, nullptr);
    /* acknowledged out of order earlier: 5, 7, ..., one interval each */
    for (int k = 0; k < fitting - 1; ++k) {
        const REDASequenceNumber sn = REDASequenceNumber_fromInt64(5 + 2 * k);
        ASSERT_NE(nullptr, REDASequenceNumberIntervalList_assertExplicitSequenceNumberWithUserData(
                               &vw->persistedAckIntervals, nullptr, &sn, nullptr, nullptr));
    }
    const int64_t highestKept = 5 + 2 * (fitting - 2);
    /* 1 makes the fitting-th interval: it still fits */
    const REDASequenceNumber one = {0, 1};
    ASSERT_EQ(1, PRESPsReaderQueue_acknowledgeVirtualSample(reader.queue->q, nullptr, nullptr,
                                                            &WRITER_A, &one, nullptr, 1));
    EXPECT_EQ(fitting * PRES_DURABLE_STATE_INTERVAL_SIZE,
              db.number("SELECT length(sequence_number_intervals) FROM " + table));
    /* 3 and then 4097 make two more than fit; 2 joins 1 and 3, one more
     * than fit is left: the newest, 4097, stays out of the row */
    struct Step {
        int64_t sn;
        int64_t stored; /* last_sequence_number */
        bool warned;
    };
    const Step steps[] = {{3, 1, true}, {highestKept + 2, 1, true}, {2, 3, true}};
    for (const Step &step : steps) {
        LogCapture log;
        const REDASequenceNumber sn = REDASequenceNumber_fromInt64(step.sn);
        EXPECT_EQ(1, PRESPsReaderQueue_acknowledgeVirtualSample(reader.queue->q, nullptr, nullptr,
                                                                &WRITER_A, &sn, nullptr, 1))
            << step.sn << ": " << log.text();
        EXPECT_EQ(step.warned, log.contains("intervals beyond the column")) << step.sn << ": "
                                                                          << log.text();
        EXPECT_EQ(step.stored, db.number("SELECT last_sequence_number FROM " + table)) << step.sn;
        EXPECT_EQ(fitting * PRES_DURABLE_STATE_INTERVAL_SIZE,
                  db.number("SELECT length(sequence_number_intervals) FROM " + table))
            << step.sn;
    }
    reader.queue.reset();
    /* What the row kept is restored: 1 to 3 processed, 5 acknowledged, up
     * to highestKept. */
    psrq::Queue again(&reader.p, nullptr, connection);
    ASSERT_NE(again.q, nullptr);
    PRESReaderQueueVirtualWriter *restored = PRESReaderQueueVirtualWriterList_findVirtualWriter(
        PRESPsReaderQueue_getVirtualWriterList(again.q), &WRITER_A);
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(highestKept, REDASequenceNumber_toInt64(&restored->durable.restoredAckedSn));
    PRESPsReaderQueueRemoteWriterQueue *w = again.writer(WRITER_A);
    ASSERT_NE(w, nullptr);
    for (int64_t sn = 1; sn <= 6; ++sn) again.deliverData(w, sn, static_cast<int32_t>(sn), T0);
    const std::vector<int32_t> readable = {4, 6};
    EXPECT_EQ(readable, again.readable());
}

}  // namespace
