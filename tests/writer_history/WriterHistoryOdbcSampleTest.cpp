/* The sample-table statements: exact texts per dialect, and on a real
 * SQLite sample table whole rows written through the insert and read back
 * through both finds and both iterations, and the narrow queries run over
 * hand-made rows. */
#include "writer_history/WriterHistoryOdbcSample.h"

#include "writer_history/WriterHistoryOdbcSchema.h"
#include "writer_history/WriterHistoryOdbcStatement.h"
#include "writer_history/WriterHistoryOdbcTestSupport.h"

#include "support/OdbcTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using jixtest::OdbcDataSources;
using jixtest::OdbcFake;
using whodbc::Harness;

namespace {

// Creates the five whole-row statements in the order the expected texts of WholeRowTextsPerDialect
// are listed, the insert being fourth. The chain stops at the first failure and returns 0. The
// last statement goes to the caller's handle, not to a field of the history, so the caller has to
// drop it.
int prepareWholeRow(WriterHistoryOdbc *h, SQLHSTMT *range)
{
    return WriterHistoryOdbcPlugin_createSelectSampleIterationStatement(h, 0) &&
           WriterHistoryOdbcPlugin_createSelectSampleIterationStatement(h, 1) &&
           WriterHistoryOdbcPlugin_createFindSampleStatement(h, &h->findSampleStmt, 1) &&
           WriterHistoryOdbcPlugin_createInsertSampleStatement(h) &&
           WriterHistoryOdbcPlugin_createFindSampleStatement(h, range, 0);
}

// Creates the narrow statements in the order QueryTextsPerDialectAndAcknowledgment expects: 12 for
// a keyless history, 18 for a keyed one. A statement added here needs its text at the same place
// there. appAckEnabled has to be set before the call, because it changes the SQL text.
int prepareQueries(WriterHistoryOdbc *h)
{
    int ok = WriterHistoryOdbcPlugin_createFindOldestNonReclaimableSampleStatement(h) &&
             WriterHistoryOdbcPlugin_createFindOldestNonExpiredSampleStatement(h) &&
             WriterHistoryOdbcPlugin_createCountProtocolUnackedSamplesStatement(h) &&
             WriterHistoryOdbcPlugin_createCountNonReclaimableSamplesStatement(h) &&
             WriterHistoryOdbcPlugin_createDeleteSampleStatement(h) &&
             WriterHistoryOdbcPlugin_createUpdateSampleStatement(h) &&
             WriterHistoryOdbcPlugin_createSelectSamplePerInstanceStatement(h) &&
             WriterHistoryOdbcPlugin_createSelectNextRelevantStatement(h) &&
             WriterHistoryOdbcPlugin_createSelectSampleStatement(h) &&
             WriterHistoryOdbcPlugin_createPruneLifespanExpiredStatement(h) &&
             WriterHistoryOdbcPlugin_createFindOldestKeepIfPossibleSampleStatement(h) &&
             WriterHistoryOdbcPlugin_createCountInstanceSamplesStatement(h);
    // These six filter on or return instance_key_hash, a column that a keyless sample table does
    // not have.
    if (ok && !h->keyless)
        ok = WriterHistoryOdbcPlugin_createCountInstanceNonReclaimableSamplesStatement(h) &&
             WriterHistoryOdbcPlugin_createGetSampleInstanceStatement(h) &&
             WriterHistoryOdbcPlugin_createDeleteInstanceSamplesStatement(h) &&
             WriterHistoryOdbcPlugin_createPruneLifespanExpiredPerInstanceStatement(h) &&
             WriterHistoryOdbcPlugin_createFindOldestKeepIfPossibleInstanceSampleStatement(h) &&
             WriterHistoryOdbcPlugin_createFindOldestInstanceSampleStatement(h);
    return ok;
}

// Puts the table suffix in place of the first $ only, which is enough because each expected text
// names its table once. A text without $ comes back unchanged.
std::string withSuffix(std::string text, const char *suffix)
{
    const size_t at = text.find('$');
    if (at != std::string::npos) text.replace(at, 1, suffix);
    return text;
}

/* A history on the fake driver reporting dbms; user-data entries 0 (100
 * octets), 1 (size 0) and 3 (50 octets). */
WriterHistoryOdbc *fakeHistory(Harness &harness, const char *dbms, int keyless,
                               const char *version = nullptr)
{
    // The fake is one shared instance, so the reset drops the texts and settings of the previous
    // case. The DBMS name and version are set before the history is made, so that they are in
    // place when it connects.
    OdbcFake::instance().reset();
    OdbcFake::instance().dbmsName = dbms;
    if (version != nullptr) OdbcFake::instance().dbmsVersion = version;
    WriterHistoryOdbc *h =
        harness.history({{"dsn", "x"}, {"driver_ptr", OdbcFake::instance().pointerText()}},
                        whodbc::suffixFor(30), keyless);
    if (h == nullptr) return nullptr;
    h->userDataColumns.count = 3;
    h->userDataColumns.entries[0] = {0, 0, 100};
    h->userDataColumns.entries[1] = {1, 1, 0};
    h->userDataColumns.entries[2] = {3, 3, 50};
    // This batch size shows up as the 20000 in the expected range texts.
    h->readBatch = WRITERHISTORY_ODBC_DEFAULT_READ_BATCH;
    return h;
}

// The column list is split where the key hash goes: a keyed row has instance_key_hash between HEAD
// and MIDDLE, a keyless row joins them directly. The parts hold 4, 6 and 14 columns.
const char *const HEAD = "sn,set_first_sn,virtual_sn,virtual_guid,";
// user_data_1 is absent because its entry has size 0, and such an entry gets no column.
const char *const MIDDLE = "source_timestamp,writer_timestamp,deadline,flags,user_data_0,user_data_3,";
const char *const TAIL =
    "protocol_parameters,signature_offset,bitmap,kind,filter_status_status,filter_status_state,"
    "sample_state,priority,status_info_flags,source_guid,related_source_guid,related_reader_guid,"
    "is_appack,is_durack";

// Compares the five whole-row texts character by character, blanks included, for each dialect,
// keyed and keyless.
TEST(WriterHistoryOdbcSampleTest, WholeRowTextsPerDialect)
{
    /* On SQLite from 3.9 the insert opens with an unused common table expression, which the
     * driver keeps compiled between executions; before 3.9 (no such clause) it is plain. */
    struct Case {
        const char *dbms;
        int keyless;
        const char *version; /* nullptr: the fake's default */
        const char *insertHead;
    };
    const char *const kept = "WITH kept(n) AS (SELECT 1) ";
    // 3.9.0 and 3.8.2 sit on either side of the limit. 3.40.1 checks that the version parts are
    // compared as numbers: compared as text, 3.40 would come before 3.9 and lose the clause.
    const Case cases[] = {{"TimesTen", 0, nullptr, ""},   {"MySQL", 0, nullptr, ""},
                          {"SQLite", 0, nullptr, kept},   {"SQLite", 1, "3.40.1", kept},
                          {"SQLite", 1, "3.9.0", kept},   {"SQLite", 0, "3.8.2", ""},
                          {"PostgreSQL", 0, nullptr, ""}, {"MySQL", 1, nullptr, ""}};
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.dbms) + " " + (k.version != nullptr ? k.version : "default"));
        Harness harness;
        WriterHistoryOdbc *h = fakeHistory(harness, k.dbms, k.keyless, k.version);
        ASSERT_NE(h, nullptr);
        SQLHSTMT range = SQL_NULL_HSTMT;
        ASSERT_TRUE(prepareWholeRow(h, &range)) << k.dbms;
        const std::string key = k.keyless ? "" : "instance_key_hash,";
        const std::string row = HEAD + key + MIDDLE + TAIL;
        const std::string keyMark = k.keyless ? "" : "?,";
        // TimesTen limits a select with FIRST n ahead of the columns, where the other dialects put
        // LIMIT n at the end.
        const bool timesTen = std::string(k.dbms) == "TimesTen";
        /* 4 marks, the key's, 4, one per user-data column, then 14. */
        const std::string marks =
            "?,?,?,?," + keyMark + "?,?,?,?," + "?,?," + "?,?,?,?,?,?,?,?,?,?,?,?,?,?";
        // The MySQL insert names no columns, so its values have to follow the column order of the
        // table itself. The other dialects list the columns and do not depend on that order.
        const std::string insert = std::string(k.dbms) == "MySQL"
                                       ? "INSERT INTO WS$  VALUES (" + marks + ")"
                                       : k.insertHead + std::string("INSERT INTO WS$ (") +
                                             row + ") VALUES (" + marks + ")";
        // Same order as in prepareWholeRow. Of these selects only the last, the range, is limited
        // to the read batch; both iterations run to the end of the table.
        const std::vector<std::string> expected = {
            "SELECT " + row + " FROM WS$ WHERE sn>= ? ORDER BY sn ASC",
            "SELECT " + row +
                " FROM WS$ WHERE virtual_guid= ? AND virtual_sn >= ? ORDER BY virtual_sn ASC",
            "SELECT  " + row + " FROM WS$ WHERE sn = ? ",
            insert,
            timesTen ? "SELECT FIRST 20000 " + row + " FROM WS$ WHERE sn >= ? ORDER BY sn ASC"
                     : "SELECT  " + row + " FROM WS$ WHERE sn >= ? ORDER BY sn ASC LIMIT 20000",
        };
        const auto texts = OdbcFake::instance().texts();
        // Has to stop the test on a mismatch, since the loop and texts[3] below index by the
        // expected size.
        ASSERT_EQ(texts.size(), expected.size()) << k.dbms;
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(texts[i], withSuffix(expected[i], h->tableSuffix)) << k.dbms << " #" << i;
        /* The placeholders match the columns: 22 + key + 2 user-data. */
        const std::string &ins = texts[3];
        // 4 + 4 + 14 fixed columns and 2 for user data make 24, and the key hash of a keyed row
        // makes 25. A count that differs from the column list would fail only when the insert is
        // run on a real driver.
        EXPECT_EQ(std::count(ins.begin(), ins.end(), '?'), 24 + (k.keyless ? 0 : 1)) << k.dbms;
        // The history does not hold this handle, so it is dropped here while the connection still
        // exists.
        h->connection->driver.SQLFreeStmt(range, SQL_DROP);
    }
}

// Fills every user-data entry with a five-digit column number, the longest name the lists are
// expected to take. One name with its comma, as in user_data_65535, has 16 characters, so the four
// together need 64.
TEST(WriterHistoryOdbcSampleTest, FourUserDataColumnsOfTheLargestNumberFitTheLists)
{
    Harness harness;
    WriterHistoryOdbc *h = fakeHistory(harness, "SQLite", 0);
    ASSERT_NE(h, nullptr);
    /* Four entries fit 320 characters at most; a marks list of 160 always
     * holds them too. Names never overflow, so the lists succeed. */
    h->userDataColumns.count = WRITERHISTORY_ODBC_MAX_DATA_COLUMNS;
    // Size 8 matters only in being above 0, so that each entry yields a column. Repeating one
    // number works here because the fake driver is only handed the text; a real table could not
    // have four columns of the same name.
    for (int i = 0; i < WRITERHISTORY_ODBC_MAX_DATA_COLUMNS; ++i)
        h->userDataColumns.entries[i] = {65535, 1, 8};
    EXPECT_TRUE(WriterHistoryOdbcPlugin_createInsertSampleStatement(h));
    const auto texts = OdbcFake::instance().texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("user_data_65535,user_data_65535,user_data_65535,user_data_65535,"),
              std::string::npos);
}

// Compares the query texts exactly. The cases mix dialect, key and application acknowledgment,
// because each of the three changes the wording.
TEST(WriterHistoryOdbcSampleTest, QueryTextsPerDialectAndAcknowledgment)
{
    struct Case {
        const char *dbms;
        int keyless;
        int appAck;
    };
    const Case cases[] = {{"SQLite", 0, 0}, {"SQLite", 0, 1}, {"TimesTen", 0, 0},
                          {"TimesTen", 1, 1}, {"MySQL", 1, 0}, {"PostgreSQL", 0, 1}};
    for (const Case &k : cases) {
        Harness harness;
        WriterHistoryOdbc *h = fakeHistory(harness, k.dbms, k.keyless);
        ASSERT_NE(h, nullptr);
        // Set ahead of prepareQueries, which builds the acknowledgment condition into the text;
        // changing the flag later would not alter a prepared statement.
        h->appAckEnabled = k.appAck;
        ASSERT_TRUE(prepareQueries(h)) << k.dbms;
        const bool tt = std::string(k.dbms) == "TimesTen";
        // The two conditions are opposites: a sample must stay if one acknowledgment is missing or
        // its state is below 4, and may go if all are present and its state is 4. Without
        // application acknowledgment the is_appack part drops out of both.
        const std::string nonReclaim = k.appAck ? "is_appack=0 OR" : "";
        const std::string keep = k.appAck ? "is_appack=1 AND" : "";
        // The irregular blanks are part of the expected texts. On the time limits, a timestamp
        // equal to the bound counts as expired on both sides: the lifespan prune takes it with <=,
        // and the search for the oldest non-expired sample passes it by with >.
        std::vector<std::string> expected = {
            tt ? "SELECT FIRST 1 sn,writer_timestamp FROM WS$ WHERE  " + nonReclaim +
                     " is_durack=0 OR sample_state < 4  ORDER BY sn ASC"
               : "SELECT sn,writer_timestamp FROM WS$ WHERE  " + nonReclaim +
                     " is_durack=0 OR sample_state < 4  ORDER BY sn ASC LIMIT 1",
            tt ? "SELECT FIRST 1 sn,writer_timestamp  FROM WS$ WHERE  (sample_state = 3 OR  "
                 "sample_state = 1) AND writer_timestamp > ?  ORDER BY sn ASC"
               : "SELECT sn,writer_timestamp  FROM WS$ WHERE (sample_state = 3 OR  sample_state "
                 "= 1) AND writer_timestamp > ?  ORDER BY sn ASC  LIMIT 1",
            "SELECT COUNT(*) FROM WS$ WHERE sample_state < 4",
            std::string("SELECT COUNT(*) FROM WS$ WHERE ") + (k.appAck ? "is_appack = 0 OR" : "") +
                " is_durack=0 OR sample_state < 4",
            "DELETE FROM WS$ WHERE sn = ?",
            "UPDATE WS$ SET deadline=?,flags=?,protocol_parameters=?,signature_offset=?,bitmap=?,"
            "filter_status_status=?,filter_status_state=?,sample_state = ?,is_appack = ?,"
            "is_durack = ? WHERE sn = ?",
            k.keyless ? "SELECT sn FROM WS$ ORDER BY sn ASC"
                      : "SELECT sn FROM WS$ WHERE  instance_key_hash = ? ORDER BY sn ASC",
            tt ? "SELECT FIRST 1 sn FROM WS$ WHERE sn >= ? ORDER BY sn ASC"
               : "SELECT sn FROM WS$ WHERE sn >= ? ORDER BY sn ASC LIMIT 1",
            "SELECT sn FROM WS$ WHERE sn >= ? ORDER BY sn ASC",
            "DELETE FROM WS$ WHERE kind = 0 AND writer_timestamp <= ?",
            std::string("SELECT sn") + (k.keyless ? "" : ", instance_key_hash") +
                " FROM WS$ WHERE  " + keep + " is_durack=1 AND sample_state=4 ORDER BY sn ASC",
            std::string("SELECT COUNT(*) FROM WS$") +
                (k.keyless ? "" : " WHERE instance_key_hash = ? AND kind <> 4"),
        };
        if (!k.keyless) {
            // The searches, counts and deletes by instance leave out kind 4, the end-of-set row,
            // since it carries a zero key hash and would otherwise be taken for a sample of the
            // instance whose key is zero.
            const std::vector<std::string> keyed = {
                std::string("SELECT COUNT(*) FROM WS$ WHERE (") +
                    (k.appAck ? "is_appack = 0 OR " : "") +
                    " is_durack=0 OR sample_state < 4) AND instance_key_hash = ? AND kind <> 4",
                "SELECT instance_key_hash  FROM WS$ WHERE sn = ? ",
                "DELETE FROM WS$ WHERE instance_key_hash = ? AND kind <> 4",
                "DELETE FROM WS$ WHERE instance_key_hash = ? AND kind=0 AND writer_timestamp <= ?",
                "SELECT sn FROM WS$ WHERE " + keep +
                    " is_durack=1 AND sample_state=4 AND instance_key_hash=? AND kind <> 4 ORDER "
                    "BY sn ASC",
                "SELECT sn FROM WS$ WHERE instance_key_hash = ? AND kind <> 4 ORDER BY sn ASC",
            };
            expected.insert(expected.end(), keyed.begin(), keyed.end());
        }
        const auto texts = OdbcFake::instance().texts();
        // A keyless history that prepared a per-instance statement, or a keyed one that missed
        // one, shows up here as a wrong count.
        ASSERT_EQ(texts.size(), expected.size()) << k.dbms;
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(texts[i], withSuffix(expected[i], h->tableSuffix))
                << k.dbms << " appack " << k.appAck << " #" << i;
    }
    /* The three blanks between WHERE and is_durack without the prefix. */
    Harness harness;
    WriterHistoryOdbc *h = fakeHistory(harness, "SQLite", 0);
    ASSERT_TRUE(WriterHistoryOdbcPlugin_createFindOldestNonReclaimableSampleStatement(h));
    // Index 0 is right because fakeHistory has just reset the fake, so this is the only text
    // recorded.
    EXPECT_NE(OdbcFake::instance().texts()[0].find("WHERE   is_durack=0"), std::string::npos);
}

/* A history over a real SQLite sample table with user-data entries 0 (32
 * octets), 1 (size 0) and 3 (16 octets); every staging buffer owned here. */
class SampleTable {
public:
    // The sizes, buffers and read batch are set before the statements are prepared, because
    // stage() and execute() bind nothing afterwards: the statements keep the addresses and limits
    // they were created with. If a step fails, ok stays false and the tests stop on it.
    SampleTable(Harness &harness, const std::string &dsn, int suffix, int keyless)
    {
        h = harness.history({{"dsn", dsn}}, whodbc::suffixFor(suffix), keyless);
        h->userDataColumns.count = 3;
        h->userDataColumns.entries[0] = {0, 0, 32};
        h->userDataColumns.entries[1] = {1, 1, 0};
        h->userDataColumns.entries[2] = {3, 3, 16};
        h->protocolParametersMaxLength = sizeof protocol;
        // Goes into the text of the range statement as its limit, so that a range over five rows
        // visibly stops after two.
        h->readBatch = 2;
        // The staging slots follow the position in the entry list, not the column number:
        // user_data_3 is entry 2 and uses slot 2. Slot 1 gets no buffer because its entry has no
        // column.
        h->currentSample.userData[0] = data0;
        h->currentSample.userData[2] = data3;
        h->currentSample.protocolParameters = protocol;
        // The table comes first because every statement after it names it.
        ok = WriterHistoryOdbcPlugin_createSampleTable(h) && prepareWholeRow(h, &range) &&
             prepareQueries(h);
    }
    // Drops only the range handle, the one statement the history does not hold. It needs the
    // connection, so the harness has to outlive this object; both tests declare the harness first.
    ~SampleTable()
    {
        if (range != SQL_NULL_HSTMT) h->connection->driver.SQLFreeStmt(range, SQL_DROP);
    }

    /* Stages sample sn with values derived from sn, of instance sn % 2. */
    void stage(int64_t sn)
    {
        WriterHistoryOdbcStagingSample &s = h->currentSample;
        const int v = static_cast<int>(sn);
        // The high half is set to 1 so that a sequence number cut to 32 bits is noticed. For sn 3
        // the stored value is 4294967299 and the set's first is 4294967298.
        h->snParam = (int64_t{1} << 32) + sn;
        h->setFirstSnParam = h->snParam - 1;
        h->virtualSnParam = 100 + sn;
        std::memset(s.virtualGuid, 0xA0, 16);
        // Odd samples get a key of 0x10 octets, even ones an all-zero key. The four octets behind
        // it hold the number 16, high octet first, which makes the 20 octets expectRow looks for.
        std::memset(s.keyHash, 0x10 * static_cast<int>(sn % 2), 16);
        s.keyHash[16] = s.keyHash[17] = s.keyHash[18] = 0;
        s.keyHash[19] = 16;
        h->sourceTimestampParam = 1000 + sn;
        h->writerTimestampParam = 2000 + sn;
        h->deadlineParam = 3000 + sn;
        // Negative, so that a column read back as unsigned would not compare equal.
        s.flags = static_cast<int8_t>(-v);
        // The fill values limit sn to 15: from 16 on, 0xF0 + v for the protocol parameters no
        // longer fits an octet and expectRow would compare with the wrong number.
        std::memset(data0, 0xD0 + v, sizeof data0);
        std::memset(data3, 0xE0 + v, sizeof data3);
        h->userDataLengths[0] = 32;
        // Odd samples store 5 of the 16 octets and even ones NULL, so both a short value and a
        // missing one are written and read back.
        h->userDataLengths[2] = v % 2 == 0 ? SQL_NULL_DATA : 5;
        std::memset(protocol, 0xF0 + v, sizeof protocol);
        h->protocolParametersLength = 7;
        s.signatureOffset = -10 * v;
        s.bitmap = 0x0F0F0000 + v;
        s.kind = v % 3 == 0 ? 1 : 0;
        s.filterStatusStatus = 40 + v;
        s.filterStatusState = 50 + v;
        // Runs through the states 1 to 4: sn 1 gives 2, sn 2 gives 3, sn 3 gives 4 and sn 4 gives
        // 1 again.
        s.sampleState = static_cast<uint8_t>(1 + v % 4);
        s.priority = 60 + v;
        s.statusInfoFlags = v % 2;
        std::memset(s.sourceGuid, 0x50 + v, 16);
        std::memset(s.relatedSourceGuid, 0x60 + v, 16);
        std::memset(s.relatedReaderGuid, 0x70 + v, 16);
        h->sourceGuidParamLength = 16;
        h->relatedSourceGuidParamLength = v % 2 == 0 ? SQL_NULL_DATA : 16;
        h->relatedReaderGuidParamLength = SQL_NULL_DATA;
        s.isAppack = static_cast<uint8_t>(v % 2);
        s.isDurack = static_cast<uint8_t>(v >= 3);
    }

    void insert(int64_t sn)
    {
        // stage() has to come first, since the execution reads the parameters from the staging
        // fields at that moment.
        stage(sn);
        execute(h->insertSampleStmt);
        commit();
    }

    void commit()
    {
        // With no environment given, SQLTransact ends the transaction of this one connection.
        EXPECT_TRUE(SQL_SUCCEEDED(h->connection->driver.SQLTransact(
            SQL_NULL_HENV, h->connection->manualCommitConnection, SQL_COMMIT)));
    }

    void execute(SQLHSTMT s) { EXPECT_TRUE(SQL_SUCCEEDED(h->connection->driver.SQLExecute(s))); }

    /* Checks the fetched row against what stage(sn) wrote. */
    void expectRow(int64_t sn)
    {
        // Several fields, such as flags and kind, serve both as insert parameter and as fetched
        // column. A column the fetch failed to write would still hold the values staged last, and
        // so would match that one row but not the others.
        const WriterHistoryOdbcStagingSample &s = h->currentSample;
        const int v = static_cast<int>(sn);
        SCOPED_TRACE("sn " + std::to_string(sn));
        EXPECT_EQ(h->snColumn, (int64_t{1} << 32) + sn);
        EXPECT_EQ(h->setFirstSnColumn, h->snColumn - 1);
        EXPECT_EQ(h->virtualSnColumn, 100 + sn);
        EXPECT_EQ(h->virtualGuidColumnLength, 16);
        EXPECT_EQ(s.virtualGuid[15], 0xA0);
        // A keyless table has no key column, so neither the length nor the octets are written by
        // the fetch.
        if (!h->keyless) {
            EXPECT_EQ(h->instanceKeyHashColumnLength, 20);
            EXPECT_EQ(s.keyHash[0], 0x10 * (sn % 2));
            EXPECT_EQ(s.keyHash[19], 16);
        }
        EXPECT_EQ(h->sourceTimestampColumn, 1000 + sn);
        EXPECT_EQ(h->writerTimestampColumn, 2000 + sn);
        EXPECT_EQ(h->deadlineColumn, 3000 + sn);
        EXPECT_EQ(s.flags, static_cast<int8_t>(-v));
        EXPECT_EQ(h->userDataLengths[0], 32);
        // Checks the last octet, so a value cut short is noticed; the same goes for data3[4] of 5
        // and protocol[6] of 7 below.
        EXPECT_EQ(data0[31], 0xD0 + v);
        EXPECT_EQ(h->userDataLengths[2], v % 2 == 0 ? SQL_NULL_DATA : 5);
        // For NULL the driver sets only the length and leaves the buffer as it was, so there is
        // nothing to compare.
        if (v % 2 != 0) {
            EXPECT_EQ(data3[4], 0xE0 + v);
        }
        EXPECT_EQ(h->protocolParametersLength, 7);
        EXPECT_EQ(protocol[6], 0xF0 + v);
        EXPECT_EQ(s.signatureOffset, -10 * v);
        EXPECT_EQ(s.bitmap, 0x0F0F0000 + v);
        EXPECT_EQ(s.kind, v % 3 == 0 ? 1 : 0);
        EXPECT_EQ(s.filterStatusStatus, 40 + v);
        EXPECT_EQ(s.filterStatusState, 50 + v);
        EXPECT_EQ(s.sampleState, 1 + v % 4);
        EXPECT_EQ(s.priority, 60 + v);
        EXPECT_EQ(s.statusInfoFlags, v % 2);
        EXPECT_EQ(h->sourceGuidColumnLength, 16);
        EXPECT_EQ(s.sourceGuid[0], 0x50 + v);
        EXPECT_EQ(h->relatedSourceGuidColumnLength, v % 2 == 0 ? SQL_NULL_DATA : 16);
        EXPECT_EQ(h->relatedReaderGuidColumnLength, SQL_NULL_DATA);
        EXPECT_EQ(s.isAppack, v % 2);
        EXPECT_EQ(s.isDurack, v >= 3 ? 1 : 0);
    }

    /* Fetches every row of s, clearing the staging sample before each,
     * checking each against its sn; returns the low sn halves. */
    std::vector<int64_t> fetchRows(SQLHSTMT s)
    {
        const DLDRIVEROdbc &o = h->connection->driver;
        std::vector<int64_t> sns;
        execute(s);
        while (true) {
            // The key hash is also a staging field, so it is cleared to make sure the octets
            // checked come from this row.
            std::memset(&h->currentSample.keyHash, 0, sizeof h->currentSample.keyHash);
            const SQLRETURN rc = o.SQLFetch(s);
            // The end of the rows is told apart from an error, which is reported below and then
            // ends the loop, as a fetch that keeps failing would never reach the end.
            if (rc == SQL_NO_DATA) break;
            EXPECT_TRUE(SQL_SUCCEEDED(rc));
            if (!SQL_SUCCEEDED(rc)) break;
            // Removes the high half that stage() added, so the lists in the tests can use the
            // small numbers.
            const int64_t sn = h->snColumn & 0xFFFFFFFF;
            expectRow(sn);
            sns.push_back(sn);
        }
        // Closes the cursor but keeps the statement prepared and bound, so the same handle can be
        // executed again.
        o.SQLFreeStmt(s, SQL_CLOSE);
        return sns;
    }

    /* Fetches every row of a narrow select; returns snColumn low halves. */
    std::vector<int64_t> fetchSns(SQLHSTMT s)
    {
        // Unlike in fetchRows, a failed fetch ends the loop just as the end of the rows does, so
        // an error shows as a list that is too short.
        const DLDRIVEROdbc &o = h->connection->driver;
        std::vector<int64_t> sns;
        execute(s);
        while (SQL_SUCCEEDED(o.SQLFetch(s))) sns.push_back(h->snColumn & 0xFFFFFFFF);
        o.SQLFreeStmt(s, SQL_CLOSE);
        return sns;
    }

    /* Executes a one-row select and fetches it. */
    void fetchOne(SQLHSTMT s)
    {
        const DLDRIVEROdbc &o = h->connection->driver;
        execute(s);
        EXPECT_TRUE(SQL_SUCCEEDED(o.SQLFetch(s)));
        // The bound fields keep the fetched values after the close, and the callers read their
        // results from there.
        o.SQLFreeStmt(s, SQL_CLOSE);
    }

    WriterHistoryOdbc *h = nullptr;
    SQLHSTMT range = SQL_NULL_HSTMT;
    bool ok = false;
    // These are the buffers the statements are bound to. Their sizes have to match the entries set
    // in the constructor, 32 and 16, and the size of protocol is passed on as the maximum length.
    uint8_t data0[32] = {};
    uint8_t data3[16] = {};
    uint8_t protocol[24] = {};
};

// Writes the same five rows to a keyed and a keyless table and reads them through each whole-row
// select, every fetched row being checked column by column by expectRow.
TEST(WriterHistoryOdbcSampleTest, RowsRoundTripThroughFindsAndIterations)
{
    OdbcDataSources sources;
    const std::string dsn = sources.addSqlite("samples");
    Harness harness;
    for (int keyless = 0; keyless < 2; ++keyless) {
        SCOPED_TRACE(keyless ? "keyless" : "keyed");
        // Each pass has its own suffix, 40 or 41, and so its own table in the one database.
        SampleTable t(harness, dsn, 40 + keyless, keyless);
        ASSERT_TRUE(t.ok);
        WriterHistoryOdbc *h = t.h;
        /* Written out of order: the range and the iterations still come in
         * sn order. */
        for (int64_t sn : {4, 1, 5, 2, 3}) t.insert(sn);

        // targetSn is the parameter shared by the find, the range and both iterations, so it is
        // set before the first of them and stays in force until changed.
        h->targetSn = (int64_t{1} << 32) + 3;
        EXPECT_EQ(t.fetchRows(h->findSampleStmt), std::vector<int64_t>({3}));
        h->targetSn = (int64_t{1} << 32) + 2;
        EXPECT_EQ(t.fetchRows(t.range), std::vector<int64_t>({2, 3})); /* readBatch 2 */
        EXPECT_EQ(t.fetchRows(h->selectSampleIterationStmt), std::vector<int64_t>({2, 3, 4, 5}));
        // The virtual GUID to search for is read from the same staging field that fetched rows are
        // written to, so it is set again before each virtual iteration.
        std::memset(h->currentSample.virtualGuid, 0xA0, 16);
        // Virtual sequence numbers are 100 + sn without a high half, so 104 starts at sn 4.
        h->targetSn = 104;
        EXPECT_EQ(t.fetchRows(h->selectVirtualSampleIterationStmt),
                  std::vector<int64_t>({4, 5}));
        std::memset(h->currentSample.virtualGuid, 0xA1, 16);
        // From 0 every row would qualify by its number, so the empty result comes from the GUID
        // alone.
        h->targetSn = 0;
        EXPECT_TRUE(t.fetchRows(h->selectVirtualSampleIterationStmt).empty());
    }
}

// Runs each narrow query over eight rows whose states and acknowledgments are known, then changes
// and deletes rows step by step. Later expectations depend on the rows the earlier steps left.
TEST(WriterHistoryOdbcSampleTest, QueriesOverHandMadeRows)
{
    OdbcDataSources sources;
    const std::string dsn = sources.addSqlite("queries");
    for (int appAck = 0; appAck < 2; ++appAck) {
        SCOPED_TRACE(appAck ? "with app ack" : "without app ack");
        Harness perCase;
        SampleTable t(perCase, dsn, 50 + appAck, 0);
        t.h->appAckEnabled = appAck;
        // The constructor prepared the queries before the flag was set, so they are prepared again
        // to take in the acknowledgment condition.
        t.ok = t.ok && prepareQueries(t.h);
        ASSERT_TRUE(t.ok);
        WriterHistoryOdbc *h = t.h;
        /* stage(sn): state 1 + sn % 4, is_appack sn % 2, is_durack sn >= 3,
         * kind 1 when sn % 3 == 0, instance sn % 2, writer time 2000 + sn. */
        for (int64_t sn = 1; sn <= 8; ++sn) t.insert(sn);
        const int64_t base = int64_t{1} << 32;

        /* Non-reclaimable: not durably acked, or (app ack) not app acked, or
         * state below 4. Reclaimable: state 4 (sn 3, 7), durack, and with
         * app ack also appack (both odd). */
        t.fetchOne(h->findOldestNonReclaimableSampleStmt);
        EXPECT_EQ(h->snColumn, base + 1);
        EXPECT_EQ(h->writerTimestampColumn, 2001);
        t.fetchOne(h->countNonReclaimableSamplesStmt);
        // All but 3 and 7. The count is the same in both passes because these two are odd and thus
        // application acknowledged as well.
        EXPECT_EQ(h->nonReclaimableCount, 6);
        t.fetchOne(h->countProtocolUnackedSamplesStmt);
        EXPECT_EQ(h->protocolUnackedCount, 6); /* states 2, 3, 1, 2, 3, 1 */
        std::memset(h->instanceKeyHash, 0x10, 16);
        // Copied by length, as the text contains zero octets that a string copy would stop at.
        std::memcpy(h->instanceKeyHash + 16, "\0\0\0\x10", 4);
        t.fetchOne(h->countInstanceNonReclaimableSamplesStmt);
        EXPECT_EQ(h->currentInstance.nonReclaimableSampleCount, 2); /* 1, 5 of 1, 3, 5, 7 */
        t.fetchOne(h->countInstanceSamplesStmt);
        EXPECT_EQ(h->currentInstance.sampleCount, 4u);

        /* Keep-if-possible: state 4 and durably (and app) acked. */
        EXPECT_EQ(t.fetchSns(h->findOldestKeepIfPossibleSampleStmt), std::vector<int64_t>({3, 7}));
        EXPECT_EQ(t.fetchSns(h->findOldestKeepIfPossibleInstanceSampleStmt),
                  std::vector<int64_t>({3, 7}));
        EXPECT_EQ(t.fetchSns(h->findOldestInstanceSampleStmt),
                  std::vector<int64_t>({1, 3, 5, 7}));

        /* Non-expired: states 3 or 1 written strictly after the time. */
        h->expirationTime = 2004;
        t.fetchOne(h->findOldestNonExpiredSampleStmt);
        EXPECT_EQ(h->snColumn, base + 6);
        EXPECT_EQ(h->writerTimestampColumn, 2006);

        h->targetSn = base + 5;
        EXPECT_EQ(t.fetchSns(h->selectNextRelevantStmt), std::vector<int64_t>({5}));
        EXPECT_EQ(t.fetchSns(h->selectSampleStmt), std::vector<int64_t>({5, 6, 7, 8}));

        /* The sample's instance lands in instanceKeyHash, which the
         * per-instance statements read at once. */
        std::memset(h->instanceKeyHash, 0, sizeof h->instanceKeyHash);
        h->targetSn = base + 2;
        t.fetchOne(h->getSampleInstanceStmt);
        EXPECT_EQ(h->instanceKeyHash[0], 0x00);
        // Since the key of instance 0 is all zero like the cleared buffer, this octet is what
        // proves that the hash was really fetched.
        EXPECT_EQ(h->instanceKeyHash[19], 16);
        EXPECT_EQ(h->instanceKeyHashColumnLength, 20);
        EXPECT_EQ(t.fetchSns(h->findOldestInstanceSampleStmt),
                  std::vector<int64_t>({2, 4, 6, 8}));
        /* An end-of-set row carries the zero key hash of instance 0 but belongs to no
         * instance: the instance searches pass it by, reclaimable or not. */
        const std::string row2 = std::string(" WHERE sn=") + std::to_string(base + 2);
        const std::string ws = std::string("UPDATE WS") + h->tableSuffix;
        // The row is made reclaimable in every other respect, so only its kind can keep it out of
        // the searches below. Samples 4, 6 and 8 have states 1, 3 and 1, which is why the second
        // search then finds nothing.
        ASSERT_TRUE(whodbc::execute(
            h, ws + " SET kind=4, sample_state=4, is_durack=1, is_appack=1" + row2));
        EXPECT_EQ(t.fetchSns(h->findOldestInstanceSampleStmt), std::vector<int64_t>({4, 6, 8}));
        EXPECT_TRUE(t.fetchSns(h->findOldestKeepIfPossibleInstanceSampleStmt).empty());
        /* nor does the sample count of the instance */
        t.fetchOne(h->countInstanceSamplesStmt);
        EXPECT_EQ(h->currentInstance.sampleCount, 3u);
        // Puts back the values stage(2) had given the row, as the update and the deletes below
        // start from them.
        ASSERT_TRUE(whodbc::execute(
            h, ws + " SET kind=0, sample_state=3, is_durack=0, is_appack=0" + row2));

        /* The update rewrites the changing columns of snParam's row only. */
        t.stage(2);
        h->snParam = base + 2;
        h->currentSample.sampleState = 4;
        h->currentSample.isDurack = 1;
        h->currentSample.isAppack = 1;
        h->deadlineParam = 9999;
        t.execute(h->updateSampleStmt);
        h->targetSn = base + 2;
        t.execute(h->findSampleStmt);
        ASSERT_TRUE(SQL_SUCCEEDED(h->connection->driver.SQLFetch(h->findSampleStmt)));
        h->connection->driver.SQLFreeStmt(h->findSampleStmt, SQL_CLOSE);
        EXPECT_EQ(h->deadlineColumn, 9999);
        EXPECT_EQ(h->currentSample.sampleState, 4);
        EXPECT_EQ(h->writerTimestampColumn, 2002); /* kept */
        EXPECT_EQ(t.fetchSns(h->findOldestKeepIfPossibleSampleStmt),
                  std::vector<int64_t>({2, 3, 7}));

        /* Deletes: by targetSn (not snParam); lifespan only kind 0, <=. */
        h->snParam = base + 8;
        h->targetSn = base + 1;
        t.execute(h->deleteSampleStmt);
        t.commit();
        // The bound itself is included: sample 4 was written at exactly 2004.
        h->lifespanMarker = 2004; /* sn 2 and 4 go; 3 (kind 1) stays */
        t.execute(h->pruneLifespanExpiredStmt);
        t.commit();
        h->targetSn = 0;
        EXPECT_EQ(t.fetchSns(h->selectSampleStmt), std::vector<int64_t>({3, 5, 6, 7, 8}));
        // Set again because the query for the instance of sample 2 left the zero key here.
        std::memset(h->instanceKeyHash, 0x10, 16);
        std::memcpy(h->instanceKeyHash + 16, "\0\0\0\x10", 4);
        h->lifespanMarker = 2005; /* instance 1: sn 5 goes, 3 is kind 1 */
        t.execute(h->pruneLifespanExpiredPerInstanceStmt);
        t.commit();
        EXPECT_EQ(t.fetchSns(h->selectSampleStmt), std::vector<int64_t>({3, 6, 7, 8}));
        // Takes the remaining samples of instance 1, which are 3 and 7, whatever their state, and
        // leaves the even ones.
        t.execute(h->deleteInstanceSamplesStmt);
        EXPECT_EQ(t.fetchSns(h->selectSampleStmt), std::vector<int64_t>({6, 8}));
    }
}

}  // namespace
