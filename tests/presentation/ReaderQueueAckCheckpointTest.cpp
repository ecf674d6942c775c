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

}  // namespace
