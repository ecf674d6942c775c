/* The sample insert as it repeats: every row keeps its own sequence number and payload
 * (lengths varying from add to add) whether each add commits at once, every few adds or
 * once at the end; and on SQLite the driver compiles the insert once for many adds, not
 * once per add (counted by an interposer of sqlite3_prepare_v2 this program exports).
 * The rows are read back with the octets themselves, not a text form of them, so the
 * same test holds on the private database servers. */
#include "writer_history/WriterHistoryOdbcOperations.h"

#include "writer_history/SqlitePrepareCounter.h"
#include "writer_history/WriterHistoryOdbcHistoryTestSupport.h"

#include "support/OdbcTestSupport.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using whodbc::Harness;
using whodbc::Pairs;
using whodbc::Writer;

namespace {

using AllMasks = ScopedLogMasks<WriterHistoryLog_getBitmaps, WriterHistoryLog_setBitmaps>;

/* One payload: the writer's allocator copies it as the serialized sample. */
struct Payload {
    uint8_t octets[256];
    int32_t length;
};

int payloadGetBuffer(void *allocator, REDABuffer *buffer, uint16_t id, void *data)
{
    const int32_t wanted = buffer->length;
    if (!whtest::getBuffer(allocator, buffer, id, data)) return 0;
    if (data != nullptr) {
        const auto *p = static_cast<const Payload *>(data);
        std::memcpy(buffer->pointer, p->octets, static_cast<size_t>(p->length));
        buffer->length = p->length;
    } else if (wanted > 0) {
        buffer->length = wanted;
    }
    return 1;
}

/* A keyless writer whose samples are Payloads. */
struct KeylessWriter : Writer {
    KeylessWriter() : Writer(false)
    {
        listener.getBuffer = payloadGetBuffer;
        property.maxSamplesPerInstance = -1;
    }
};

int addOne(Harness &harness, WriterHistoryOdbc *h, const Payload &payload, JIXNtpTime &now)
{
    now.sec += 1;
    uint32_t count = 0;
    void *sample = nullptr;
    const int rc = harness.base->addSample(
        harness.base, &count, &sample, nullptr, nullptr, nullptr, h, WRITERHISTORY_ODBC_KIND_WRITE,
        nullptr, &now, 0, const_cast<Payload *>(&payload), nullptr, nullptr, nullptr, nullptr,
        nullptr, &now, 0, 1, 0, nullptr);
    if (rc == WRITERHISTORY_RETCODE_OK && count == 1) {
        int changed = 0;
        harness.base->returnSampleLoan(harness.base, &changed, h, sample, &now);
    }
    return rc;
}

struct Row {
    int64_t sn;
    std::vector<uint8_t> data;
};

/* Every (sn, user_data_0) of the sample table in sn order, read as octets on the history's
 * autocommit connection (which sees what the history has not committed yet when it is the
 * regular one). */
std::vector<Row> storedRows(WriterHistoryOdbc *h)
{
    const DLDRIVEROdbc &o = h->connection->driver;
    std::vector<Row> rows;
    SQLHSTMT s = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(o.SQLAllocStmt(h->connection->autocommitConnection, &s))) return rows;
    const std::string sql = jixtest::odbcTestServerSql(
        "SELECT sn, user_data_0 FROM WS" + std::string(h->tableSuffix) + " ORDER BY sn");
    int64_t sn = 0;
    uint8_t octets[512];
    SQLLEN snLength = 0, length = 0;
    if (SQL_SUCCEEDED(o.SQLExecDirect(s, (SQLCHAR *)sql.c_str(), SQL_NTS)) &&
        SQL_SUCCEEDED(o.SQLBindCol(s, 1, SQL_C_SBIGINT, &sn, 0, &snLength)) &&
        SQL_SUCCEEDED(o.SQLBindCol(s, 2, SQL_C_BINARY, octets, sizeof octets, &length))) {
        while (SQL_SUCCEEDED(o.SQLFetch(s))) {
            Row row;
            row.sn = sn;
            if (length > 0) row.data.assign(octets, octets + length);
            rows.push_back(row);
        }
    }
    o.SQLFreeStmt(s, SQL_DROP);
    return rows;
}

TEST(WriterHistoryOdbcInsertTest, EveryRowKeepsItsOwnSnAndPayloadWhateverTheCommitRhythm)
{
    struct Case {
        const char *name;
        Pairs more;
    };
    const Case cases[] = {{"each add committed", {}},
                          {"committed every 7 adds", {{"checkpoint_volume", "7"}}},
                          {"one transaction", {{"checkpoint_volume", "1000"}}}};
    constexpr int ADDS = 40;
    AllMasks masks;
    jixtest::OdbcDataSources sources;
    int made = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Pairs pairs = {{"dsn", sources.addSqlite("rhythm" + std::to_string(++made))}};
        pairs.insert(pairs.end(), k.more.begin(), k.more.end());
        Harness harness;
        KeylessWriter writer;
        WriterHistoryOdbc *h = nullptr;
        ASSERT_EQ(whodbc::createHistory(harness, writer, pairs, &h), WRITERHISTORY_RETCODE_OK);
        std::mt19937 rng(11);
        std::vector<Payload> added(ADDS);
        JIXNtpTime now = {100, 0};
        for (int i = 0; i < ADDS; ++i) {
            Payload &p = added[static_cast<size_t>(i)];
            /* Lengths up and down (1 to 250 octets), the first octet the add's number. */
            p.length = 1 + static_cast<int32_t>(rng() % 250);
            for (int32_t j = 0; j < p.length; ++j) p.octets[j] = static_cast<uint8_t>(rng());
            p.octets[0] = static_cast<uint8_t>(i);
            ASSERT_EQ(addOne(harness, h, p, now), WRITERHISTORY_RETCODE_OK) << "add " << i;
        }
        const std::vector<Row> rows = storedRows(h);
        ASSERT_EQ(rows.size(), static_cast<size_t>(ADDS));
        for (int i = 0; i < ADDS; ++i) {
            const Payload &p = added[static_cast<size_t>(i)];
            const Row &row = rows[static_cast<size_t>(i)];
            EXPECT_EQ(row.sn, i + 1);
            EXPECT_EQ(row.data, std::vector<uint8_t>(p.octets, p.octets + p.length)) << "sn " << row.sn;
        }
        EXPECT_EQ(whodbc::destroyHistory(harness, h), WRITERHISTORY_RETCODE_OK);
    }
}

TEST(WriterHistoryOdbcInsertTest, SqliteCompilesTheInsertOnceForManyAdds)
{
    if (jixtest::odbcTestServerMode()) GTEST_SKIP() << "the count is of the SQLite library";
    AllMasks masks;
    jixtest::OdbcDataSources sources;
    const long atStart = sqliteprepare::count.load();
    Harness harness;
    KeylessWriter writer;
    WriterHistoryOdbc *h = nullptr;
    ASSERT_EQ(whodbc::createHistory(harness, writer,
                                    {{"dsn", sources.addSqlite("once")},
                                     {"checkpoint_volume", "1000"}},
                                    &h),
              WRITERHISTORY_RETCODE_OK);
    /* The creation compiles the schema's statements: the interposer is the one the driver
     * calls (without it this test would show nothing). */
    ASSERT_GT(sqliteprepare::count.load(), atStart) << "sqlite3_prepare_v2 is not interposed";
    constexpr int ADDS = 50;
    Payload p{};
    p.length = 64;
    JIXNtpTime now = {100, 0};
    const long beforeAdds = sqliteprepare::count.load();
    for (int i = 0; i < ADDS; ++i) {
        p.octets[0] = static_cast<uint8_t>(i);
        p.length = 32 + i;
        ASSERT_EQ(addOne(harness, h, p, now), WRITERHISTORY_RETCODE_OK) << "add " << i;
    }
    /* The insert once and the transaction's begin, with room for the driver's own; a prepare
     * per add would be 50 or more. */
    EXPECT_LE(sqliteprepare::count.load() - beforeAdds, 5) << "prepares for " << ADDS << " adds";
    EXPECT_EQ(storedRows(h).size(), static_cast<size_t>(ADDS));
    EXPECT_EQ(whodbc::destroyHistory(harness, h), WRITERHISTORY_RETCODE_OK);
}

}  // namespace
