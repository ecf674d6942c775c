/* A reader queue that joins a subscriber's shared virtual writer list and
 * whose durable state fails to restore, on SQLite: the queue is not made,
 * and the virtual writers the list already had keep their state. */
#include "PsReaderQueueVirtualWriterFixture.h"

namespace {

using jixtest::SqliteState;

std::string tableOf(const MIGRtpsGuid &reader)
{
    char base32[28];
    MIGRtpsGuid_toBase32(&reader, base32);
    return "RS" + std::string(base32, sizeof base32);
}

/* The second reader's table holds WRITER_A's row (50, acknowledged 1 to
 * 50) and then, read after it, a row not of our form (no sequence number)
 * or the row of a writer the full list has no room for: its restore
 * fails. WRITER_A, which the first reader of the list had already seen,
 * keeps its marks and its acknowledged intervals (before, the first row
 * had raised both marks to 50 and merged its intervals, and the first
 * reader then dropped what the writer sent next as already processed). */
TEST(ReaderQueueSharedRestore, AFailedRestoreLeavesTheWritersOfTheSharedListAsTheyWere)
{
    struct Case {
        const char *name;
        int32_t kind;
        bool noRoom; /* the second row is well formed; the list is full */
    };
    const Case cases[] = {
        {"without acknowledgment", PRES_ACKNOWLEDGMENT_KIND_PROTOCOL, false},
        {"explicit acknowledgment", PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT, false},
        {"no room, without acknowledgment", PRES_ACKNOWLEDGMENT_KIND_PROTOCOL, true},
        {"no room, explicit acknowledgment", PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT,
         true},
    };
    for (const Case &c : cases) {
        SqliteState db;
        PRESOdbcDatabaseConnection *connection = db.connection();
        ASSERT_NE(connection, nullptr) << c.name;
        PRESPsReaderQueueProperty p[2] = {listProperty(), listProperty()};
        p[1].readerGuid.objectId = 0x207;
        for (PRESPsReaderQueueProperty &each : p) {
            each.accessScope = 2;
            each.acknowledgmentKind = c.kind;
        }
        {
            psrq::Queue earlier(&p[1], nullptr, connection); /* makes its table */
            ASSERT_NE(earlier.q, nullptr) << c.name;
        }
        const std::string table = tableOf(p[1].readerGuid);
        /* [1, 50]: first 0 1, last 0 50, 32-bit words in host order */
        uint32_t words[4] = {0, 1, 0, 50};
        std::string hex;
        for (size_t i = 0; i < sizeof words; ++i) {
            char two[3];
            std::snprintf(two, sizeof two, "%02X", reinterpret_cast<const uint8_t *>(words)[i]);
            hex += two;
        }
        const std::string zeros = "X'00000000000000000000000000000000'";
        db.number("DELETE FROM " + table);
        db.number("INSERT INTO " + table + " VALUES (X'01010101000000020000000300000102', " +
                  zeros + ", 50, X'" + hex + "')");
        db.number("INSERT INTO " + table + " VALUES (X'FFFFFFFF000000020000000300000102', " +
                  zeros + (c.noRoom ? ", 50, X'" + hex + "')" : ", NULL, NULL)"));
        PRESReaderQueueVirtualWriterListProperty lp;
        PRESReaderQueueVirtualWriterListProperty_setDefault(&lp);
        lp.accessScope = 2;
        lp.acknowledgmentKind = c.kind;
        if (c.noRoom) lp.virtualWriterAllocation = {1, 1, -1}; /* WRITER_A's */
        PRESReaderQueueVirtualWriterList *shared =
            PRESReaderQueueVirtualWriterList_new(&lp, nullptr, nullptr);
        ASSERT_NE(shared, nullptr) << c.name;
        {
            psrq::Queue first(&p[0], nullptr, connection, nullptr, nullptr, shared);
            ASSERT_NE(first.q, nullptr) << c.name;
            PRESPsReaderQueueRemoteWriterQueue *w = first.writer(WRITER_A);
            ASSERT_NE(w, nullptr) << c.name;
            for (int64_t sn = 1; sn <= 3; ++sn) {
                first.deliverData(w, sn, static_cast<int32_t>(sn), T0);
            }
            PRESReaderQueueVirtualWriter *vw =
                PRESReaderQueueVirtualWriterList_findVirtualWriter(shared, &WRITER_A);
            ASSERT_NE(vw, nullptr) << c.name;
            const int64_t committed = REDASequenceNumber_toInt64(&vw->durable.lastCommittedSn);
            const int64_t processed = REDASequenceNumber_toInt64(&vw->durable.lastProcessedSn);
            const int32_t writers = PRESReaderQueueVirtualWriterList_getVirtualWriterCount(shared);
            {
                LogCapture log;
                PRESTypePlugin plugin = psrq::makePlugin();
                PRESPsReaderQueue *second = PRESPsReaderQueue_new(
                    &p[1], nullptr, nullptr, &plugin, nullptr, nullptr, nullptr, nullptr,
                    connection, shared, nullptr, nullptr);
                EXPECT_EQ(second, nullptr) << c.name;
                PRESPsReaderQueue_delete(second);
                EXPECT_TRUE(log.contains(c.noRoom ? "virtual writer" : "last_sequence_number"))
                    << c.name << ": " << log.text();
            }
            EXPECT_EQ(committed, REDASequenceNumber_toInt64(&vw->durable.lastCommittedSn))
                << c.name;
            EXPECT_EQ(processed, REDASequenceNumber_toInt64(&vw->durable.lastProcessedSn))
                << c.name;
            EXPECT_EQ(0, REDASequenceNumber_toInt64(&vw->durable.restoredAckedSn)) << c.name;
            EXPECT_EQ(writers, PRESReaderQueueVirtualWriterList_getVirtualWriterCount(shared))
                << c.name;
            if (c.kind != PRES_ACKNOWLEDGMENT_KIND_PROTOCOL) {
                EXPECT_EQ(0, REDASequenceNumberIntervalList_getIntervalCount(&vw->appAckIntervals))
                    << c.name;
                EXPECT_EQ(0, REDASequenceNumberIntervalList_getIntervalCount(
                                 &vw->persistedAckIntervals))
                    << c.name;
            }
            for (int64_t sn = 4; sn <= 5; ++sn) {
                first.deliverData(w, sn, static_cast<int32_t>(sn), T0);
            }
            EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 4, 5}), first.readable()) << c.name;
        }
        PRESReaderQueueVirtualWriterList_delete(shared);
    }
}

/* Under ordered acknowledgment the first reader of a shared list has
 * acknowledged a gap (3 to 5) past samples 1 and 2 it delivered: the gap
 * waits until the acknowledged run from 1 reaches it. The second reader's
 * restore takes the run to 2 (its row acknowledges 1 to 2): the gap then
 * follows the run, and is acknowledged with it, as when the run grows by
 * an acknowledgment; otherwise the writer would wait for 3 to 5 until some
 * later number is acknowledged, which may never come. */
TEST(ReaderQueueSharedRestore, ARestoreReachingAHeldGapAcknowledgesIt)
{
    SqliteState db;
    PRESOdbcDatabaseConnection *connection = db.connection();
    ASSERT_NE(connection, nullptr);
    PRESPsReaderQueueProperty p[2] = {listProperty(), listProperty()};
    p[1].readerGuid.objectId = 0x207;
    for (PRESPsReaderQueueProperty &each : p) {
        each.accessScope = 2;
        each.acknowledgmentKind = PRES_ACKNOWLEDGMENT_KIND_APPLICATION_ORDERED;
    }
    {
        psrq::Queue earlier(&p[1], nullptr, connection); /* makes its table */
        ASSERT_NE(earlier.q, nullptr);
    }
    const std::string table = tableOf(p[1].readerGuid);
    uint32_t words[4] = {0, 1, 0, 2}; /* [1, 2] */
    std::string hex;
    for (size_t i = 0; i < sizeof words; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", reinterpret_cast<const uint8_t *>(words)[i]);
        hex += two;
    }
    db.number("DELETE FROM " + table);
    db.number("INSERT INTO " + table +
              " VALUES (X'01010101000000020000000300000102', "
              "X'00000000000000000000000000000000', 2, X'" + hex + "')");
    PRESReaderQueueVirtualWriterListProperty lp;
    PRESReaderQueueVirtualWriterListProperty_setDefault(&lp);
    lp.accessScope = 2;
    lp.acknowledgmentKind = PRES_ACKNOWLEDGMENT_KIND_APPLICATION_ORDERED;
    PRESReaderQueueVirtualWriterList *shared =
        PRESReaderQueueVirtualWriterList_new(&lp, nullptr, nullptr);
    ASSERT_NE(shared, nullptr);
    {
        psrq::Queue first(&p[0], nullptr, connection, nullptr, nullptr, shared);
        ASSERT_NE(first.q, nullptr);
        PRESPsReaderQueueRemoteWriterQueue *w = first.writer(WRITER_A);
        ASSERT_NE(w, nullptr);
        for (int64_t sn = 1; sn <= 2; ++sn) first.deliverData(w, sn, static_cast<int32_t>(sn), T0);
        PRESReaderQueueVirtualWriter *vw =
            PRESReaderQueueVirtualWriterList_findVirtualWriter(shared, &WRITER_A);
        ASSERT_NE(vw, nullptr);
        const REDASequenceNumber gapFirst = REDASequenceNumber_fromInt64(3);
        const REDASequenceNumber gapLast = REDASequenceNumber_fromInt64(5);
        ASSERT_EQ(1, PRESReaderQueueVirtualWriter_acknowledgeVirtualSamples(
                         vw, nullptr, nullptr, &gapFirst, &gapLast, nullptr, nullptr));
        ASSERT_EQ(0, REDASequenceNumberIntervalList_getIntervalCount(&vw->appAckIntervals));
        psrq::Queue second(&p[1], nullptr, connection, nullptr, nullptr, shared);
        ASSERT_NE(second.q, nullptr);
        ASSERT_EQ(1, REDASequenceNumberIntervalList_getIntervalCount(&vw->appAckIntervals));
        const REDASequenceNumberInterval *run =
            REDASequenceNumberIntervalList_getFirstInterval(&vw->appAckIntervals);
        EXPECT_EQ(1, REDASequenceNumber_toInt64(&run->first));
        EXPECT_EQ(5, REDASequenceNumber_toInt64(&run->last));
        EXPECT_EQ(0, REDASequenceNumberIntervalList_getIntervalCount(&vw->skippedAckIntervals));
    }
    PRESReaderQueueVirtualWriterList_delete(shared);
}

}  // namespace
