/* The instance-table statements: their exact texts and, on a real SQLite
 * instance table, rows written and read back through the bound staging
 * instance (key data in the right positions, lookups by instanceKeyHash,
 * fetched key hashes in the staging instance, orderings). */
#include "writer_history/WriterHistoryOdbcInstance.h"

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

// Prepares the sixteen statements in a fixed order, the same one the expected texts below are
// listed in, so moving a call here means moving its text there. The && chain stops at the first
// creation that returns 0, and the statements after it are then not prepared.
int prepareAll(WriterHistoryOdbc *h)
{
    return WriterHistoryOdbcPlugin_createSelectInstanceStatement(h) &&
           WriterHistoryOdbcPlugin_createSelectInstanceIterationStatement(h) &&
           WriterHistoryOdbcPlugin_createSelectUnregisteredInstanceStatement(h) &&
           WriterHistoryOdbcPlugin_createSelectAliveOrDisposedInstancesStatement(h) &&
           WriterHistoryOdbcPlugin_createFindInstanceStatement(h) &&
           WriterHistoryOdbcPlugin_createGetInstancesStatement(h) &&
           WriterHistoryOdbcPlugin_createInsertInstanceStatement(h) &&
           WriterHistoryOdbcPlugin_createUpdateInstanceStatement(h, 1) &&
           WriterHistoryOdbcPlugin_createUpdateInstanceStatement(h, 0) &&
           WriterHistoryOdbcPlugin_createDeleteInstanceStatement(h) &&
           WriterHistoryOdbcPlugin_createFindDisposedInstancesStatement(h) &&
           WriterHistoryOdbcPlugin_createFindOldestDisposedInstanceStatement(h) &&
           WriterHistoryOdbcPlugin_createFindOldestAliveInstanceStatement(h) &&
           WriterHistoryOdbcPlugin_createUpdateNextDeadlineStatement(h) &&
           WriterHistoryOdbcPlugin_createEarliestDeadlineStatement(h) &&
           WriterHistoryOdbcPlugin_createLastInstanceDeadlineExpiredStatement(h);
}

// Replaces only the first '$', which is enough because each expected text names the table once.
// With a suffix S, "DELETE FROM WI$ WHERE" becomes "DELETE FROM WIS WHERE"; a text without '$'
// comes back unchanged.
std::string withSuffix(std::string text, const char *suffix)
{
    const size_t at = text.find('$');
    if (at != std::string::npos) text.replace(at, 1, suffix);
    return text;
}

TEST(WriterHistoryOdbcInstanceTest, TextsListKeyDataWithoutGaps)
{
    struct Case {
        const char *name;
        // The position in this vector becomes the entry's index, and with it the number in the
        // column name. A size of 0 means the entry has no column.
        std::vector<uint32_t> sizes; /* key-data entries 0, 1, ... */
        const char *list;            /* the key-data list they give */
        const char *marks;
    };
    // Sizes {16, 0, 8} skip entry 1 but do not renumber entry 2, so its column stays key_data_2.
    // The list and the marks each end in a comma or are empty, which lets them be spliced between
    // fixed columns without a separator check.
    const Case cases[] = {
        {"entries 0 and 2 of non-zero size", {16, 0, 8}, "key_data_0,key_data_2,", "?,?,"},
        {"every entry of size 0", {0, 0}, "", ""},
        {"no entry", {}, "", ""},
    };
    for (const Case &k : cases) {
        // Each case starts from a reset fake, so that the texts compared below are this case's
        // alone. The harness is local to the iteration and is destroyed before the next reset.
        OdbcFake::instance().reset();
        OdbcFake::instance().dbmsName = "SQLite";
        Harness harness;
        WriterHistoryOdbc *h =
            harness.history({{"dsn", "x"}, {"driver_ptr", OdbcFake::instance().pointerText()}},
                            whodbc::suffixFor(10));
        ASSERT_NE(h, nullptr);
        // The key-data columns must be described before prepareAll, since the statement texts are
        // built from them.
        h->keyDataColumns.count = static_cast<int32_t>(k.sizes.size());
        for (size_t i = 0; i < k.sizes.size(); ++i)
            h->keyDataColumns.entries[i] = {static_cast<uint16_t>(i), 1, k.sizes[i]};
        ASSERT_TRUE(prepareAll(h)) << k.name;
        // With an empty list this gives six columns; with entries 0 and 2 it gives eight, matched
        // by 3 + 2 + 3 parameter marks in the insert.
        const std::string row =
            std::string("instance_key_hash,registered,disposed,") + k.list +
            "next_deadline,dispose,alive";
        const std::vector<std::string> expected = {
            "SELECT " + row + " FROM WI$ ORDER BY instance_key_hash",
            "SELECT " + row + " FROM WI$ WHERE instance_key_hash >= ? ORDER BY instance_key_hash",
            "SELECT instance_key_hash,registered FROM WI$ WHERE registered=0 ORDER BY "
            "instance_key_hash",
            "SELECT instance_key_hash FROM WI$ WHERE registered=1 OR disposed=1 ORDER BY "
            "instance_key_hash",
            "SELECT " + row + " FROM WI$ WHERE instance_key_hash = ? ",
            "SELECT " + row + " FROM WI$",
            "INSERT INTO WI$ (" + row + ") VALUES (?,?,?," + k.marks + "?,?,?)",
            "UPDATE WI$ SET registered = ?,disposed = ?,next_deadline = ?,dispose = ?,alive = ? "
            "WHERE instance_key_hash = ?",
            "UPDATE WI$ SET registered = ?,disposed = ?,next_deadline = ?,dispose = ?,alive = ? "
            "WHERE instance_key_hash = ?",
            "DELETE FROM WI$ WHERE instance_key_hash = ?",
            "SELECT instance_key_hash FROM WI$ WHERE disposed=1",
            "SELECT instance_key_hash, dispose FROM WI$ WHERE disposed=1 ORDER BY dispose ASC",
            "SELECT instance_key_hash, alive FROM WI$ WHERE registered=1 AND disposed=0 ORDER BY "
            "alive ASC",
            "UPDATE WI$ SET next_deadline=? WHERE registered = 1 AND disposed = 0 AND "
            "next_deadline <= ?",
            "SELECT next_deadline FROM WI$ WHERE registered = 1 AND disposed = 0 ORDER BY "
            "next_deadline ASC",
            "SELECT instance_key_hash FROM WI$ WHERE registered = 1 AND disposed = 0 AND "
            "next_deadline <= ? ORDER BY instance_key_hash DESC",
        };
        const auto texts = OdbcFake::instance().texts();
        // A fatal check, because the loop below indexes texts by the positions of expected.
        ASSERT_EQ(texts.size(), expected.size()) << k.name;
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(texts[i], withSuffix(expected[i], h->tableSuffix)) << k.name << " #" << i;
        // The two update statements have the same text, so only their handles show that they were
        // prepared separately.
        EXPECT_NE(h->updateInstanceAutoStmt, h->updateInstanceManualStmt);
        // The bound length covers the 16 hash octets and the four octets that follow them, the
        // layout keyHashOf writes.
        EXPECT_EQ(h->instanceKeyHashParamLength, 20);
        EXPECT_EQ(h->instanceKeyHashColumnLength, 20);
    }
}

TEST(WriterHistoryOdbcInstanceTest, FailedUpdatePreparationRollsBackTheRegularConnection)
{
    // 0 prepares the manual-commit update and 1 the auto-commit one; both must react to the
    // failure in the same way.
    for (int autocommit = 0; autocommit < 2; ++autocommit) {
        OdbcFake::instance().reset();
        OdbcFake::instance().dbmsName = "SQLite";
        Harness harness;
        WriterHistoryOdbc *h =
            harness.history({{"dsn", "x"}, {"driver_ptr", OdbcFake::instance().pointerText()}},
                            whodbc::suffixFor(11));
        ASSERT_NE(h, nullptr);
        jixtest::OdbcFakeAnswer a;
        a.function = "SQLPrepare";
        // The answer applies to an SQLPrepare whose text contains this fragment, which stops
        // before the table suffix and so matches whatever suffix is in use.
        a.textContains = "UPDATE WI";
        OdbcFake::instance().script(a);
        EXPECT_FALSE(WriterHistoryOdbcPlugin_createUpdateInstanceStatement(h, autocommit));
        /* The prepare failed, then a rollback followed. */
        const auto calls = OdbcFake::instance().calls();
        // The search for SQLTransact starts at the first SQLPrepare, so a transaction call made
        // earlier, while the history was set up, cannot satisfy the check.
        const auto prepare = std::find(calls.begin(), calls.end(), "SQLPrepare");
        ASSERT_NE(prepare, calls.end());
        EXPECT_NE(std::find(prepare, calls.end(), "SQLTransact"), calls.end()) << autocommit;
        /* The handle stays for the clean-up. */
        EXPECT_NE(autocommit ? h->updateInstanceAutoStmt : h->updateInstanceManualStmt, nullptr);
    }
}

/* A keyed history over a real SQLite instance table, with key-data entries
 * 0 (16 octets), 1 (size 0, no column) and 2 (8 octets). */
class InstanceTable {
public:
    // The history is given pointers to key0 and key2, which are members of this object. It must
    // therefore stay in place, uncopied and unmoved, for as long as the statements are executed.
    InstanceTable(Harness &harness, const std::string &dsn, int suffix)
    {
        h = harness.history({{"dsn", dsn}}, whodbc::suffixFor(suffix));
        h->keyDataColumns.count = 3;
        h->keyDataColumns.entries[0] = {0, 1, 16};
        h->keyDataColumns.entries[1] = {1, 2, 0};
        h->keyDataColumns.entries[2] = {2, 3, 8};
        h->currentInstance.keyData[0] = key0;
        h->currentInstance.keyData[2] = key2;
        // The table is created first because SQLite can only prepare a statement against a table
        // that exists. The outcome goes into ok, which a test has to assert before it uses the
        // statements.
        ok = WriterHistoryOdbcPlugin_createInstanceTable(h) && prepareAll(h);
    }

    // Fills 20 octets: for n = 4 they are 64 to 79, then 0, 0, 0, 16. The first octet grows with
    // n, so ordering by key hash is ordering by instance number, and dividing that octet by 16
    // gives n back. This holds for n from 0 to 15; 16 would wrap to 0.
    static void keyHashOf(int n, uint8_t *out)
    {
        for (int i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(n * 16 + i);
        out[16] = out[17] = out[18] = 0;
        out[19] = 16;
    }

    /* Inserts instance n through the insert statement. */
    void insert(int n, int registered, int disposed, int64_t deadline, int64_t dispose,
                int64_t alive)
    {
        WriterHistoryOdbcStagingInstance &i = h->currentInstance;
        keyHashOf(n, i.keyHash);
        i.registered = registered;
        i.disposed = static_cast<uint8_t>(disposed);
        // The fill value depends on n, so a fetched buffer shows which row it came from: instance
        // 4 has 0xB4 and 0xC4.
        std::memset(key0, 0xB0 + n, sizeof key0);
        std::memset(key2, 0xC0 + n, 3);
        // Even instances store all 16 octets of entry 0 and odd ones store NULL, so both outcomes
        // are read back later. Entry 2 stores 3 of its 8 octets, which tests a length shorter than
        // the column.
        h->keyDataLengths[0] = n % 2 == 0 ? 16 : SQL_NULL_DATA;
        h->keyDataLengths[2] = 3;
        // Deadlines are written from nextDeadlineParam but fetched into nextDeadlineColumn, unlike
        // dispose and alive, which use one field for both directions.
        h->nextDeadlineParam = deadline;
        h->dispose = dispose;
        h->alive = alive;
        execute(h->insertInstanceStmt);
    }

    void execute(SQLHSTMT s)
    {
        EXPECT_TRUE(SQL_SUCCEEDED(h->connection->driver.SQLExecute(s)));
    }

    /* Executes a select and collects the first octet group of each fetched
     * key hash (the instance number); hook runs after each fetch. */
    template <typename Hook>
    std::vector<int> keys(SQLHSTMT s, Hook hook)
    {
        // Collects instance numbers in fetch order. The hook sees the staging values of the
        // current row before the next fetch overwrites them. The staging key hash is cleared
        // before each fetch, so a fetch that did not write it shows up as instance 0. It is also
        // left zeroed at the end, so callers must set it again before an update.
        const DLDRIVEROdbc &o = h->connection->driver;
        std::vector<int> result;
        execute(s);
        while (true) {
            std::memset(h->currentInstance.keyHash, 0, 20);
            const SQLRETURN rc = o.SQLFetch(s);
            if (rc == SQL_NO_DATA) break;
            EXPECT_TRUE(SQL_SUCCEEDED(rc));
            // A failed fetch is reported and ends the loop, which would otherwise repeat on a
            // persistent error.
            if (!SQL_SUCCEEDED(rc)) break;
            result.push_back(h->currentInstance.keyHash[0] / 16);
            hook();
        }
        // Closing the cursor keeps the prepared statement and its bindings, so the same handle can
        // be executed again, as the find is below.
        o.SQLFreeStmt(s, SQL_CLOSE);
        return result;
    }
    std::vector<int> keys(SQLHSTMT s)
    {
        return keys(s, [] {});
    }

    WriterHistoryOdbc *h = nullptr;
    bool ok = false;
    // The sizes match those declared for entries 0 and 2; entry 1 has no column and needs no
    // buffer.
    uint8_t key0[16] = {};
    uint8_t key2[8] = {};
};

TEST(WriterHistoryOdbcInstanceTest, RowsRoundTripOnSqlite)
{
    OdbcDataSources sources;
    const std::string dsn = sources.addSqlite("instances");
    Harness harness;
    InstanceTable t(harness, dsn, 20);
    ASSERT_TRUE(t.ok);
    WriterHistoryOdbc *h = t.h;
    /* n, registered, disposed, next deadline, dispose time, alive time */
    t.insert(1, 1, 0, 500, 0, 30);
    // The five rows cover all four combinations of registered and disposed. Dispose and alive
    // times run against the key order (2 has 70, 5 has 60; 1 has 30, 3 has 10), so ordering by
    // time cannot be mistaken for ordering by key.
    t.insert(2, 0, 1, 100, 70, 20);
    t.insert(3, 1, 0, 200, 0, 10);
    t.insert(4, 0, 0, 900, 0, 40);
    t.insert(5, 1, 1, 300, 60, 50);

    /* The find looks up instanceKeyHash and fetches the whole row, key data
     * from their own positions (entry 1 has no column). */
    InstanceTable::keyHashOf(4, h->instanceKeyHash);
    // The buffers still hold instance 5 from the last insert, with a NULL length for entry 0, so
    // the values of 4 can only come from this fetch.
    std::vector<int> found = t.keys(h->findInstanceStmt, [&] {
        EXPECT_EQ(h->currentInstance.registered, 0);
        EXPECT_EQ(h->currentInstance.disposed, 0);
        EXPECT_EQ(h->nextDeadlineColumn, 900);
        EXPECT_EQ(h->dispose, 0);
        EXPECT_EQ(h->alive, 40);
        EXPECT_EQ(h->keyDataLengths[0], 16);
        EXPECT_EQ(t.key0[15], 0xB4);
        EXPECT_EQ(h->keyDataLengths[2], 3);
        EXPECT_EQ(t.key2[0], 0xC4);
        EXPECT_EQ(t.key2[2], 0xC4);
    });
    EXPECT_EQ(found, std::vector<int>({4}));
    InstanceTable::keyHashOf(5, h->instanceKeyHash);
    // Entry 0 of an odd instance is NULL, so only its length indicator is checked and not the
    // octets in key0.
    found = t.keys(h->findInstanceStmt, [&] {
        EXPECT_EQ(h->keyDataLengths[0], SQL_NULL_DATA);
        EXPECT_EQ(h->dispose, 60);
        EXPECT_EQ(h->alive, 50);
    });
    EXPECT_EQ(found, std::vector<int>({5}));

    struct Query {
        const char *name;
        SQLHSTMT statement;
        std::vector<int> expected;
    };
    // The expiry select compares deadlines with now. At 300, instance 3 (200) has expired and 1
    // (500) has not; 5 is at exactly 300 but is left out because it is disposed.
    h->now = 300;
    // The iteration takes its start from instanceKeyHash and includes that instance.
    InstanceTable::keyHashOf(3, h->instanceKeyHash);
    const Query queries[] = {
        {"all, by key hash", h->selectInstanceStmt, {1, 2, 3, 4, 5}},
        {"iteration from instance 3", h->selectInstanceIterationStmt, {3, 4, 5}},
        {"unregistered", h->selectUnregisteredInstanceStmt, {2, 4}},
        {"alive or disposed", h->selectAliveOrDisposedInstanceStmt, {1, 2, 3, 5}},
        {"disposed", h->findDisposedInstancesStmt, {2, 5}},
        {"oldest disposed first", h->findOldestDisposedInstanceStmt, {5, 2}},
        {"oldest alive first", h->findOldestAliveInstanceStmt, {3, 1}},
        {"expired deadlines, descending", h->lastInstanceDeadlineExpiredStmt, {3}},
    };
    for (const Query &q : queries) {
        EXPECT_EQ(t.keys(q.statement), q.expected) << q.name;
    }
    std::vector<int> all = t.keys(h->getInstancesStmt);
    // This select has no ORDER BY, so the result is sorted before it is compared.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, std::vector<int>({1, 2, 3, 4, 5}));

    /* The unregistered select fetches only the key hash. */
    h->currentInstance.registered = 77;
    // The SQL text also lists registered, yet the 77, a value no row holds, must survive each
    // fetch.
    t.keys(h->selectUnregisteredInstanceStmt,
           [&] { EXPECT_EQ(h->currentInstance.registered, 77); });

    /* Deadlines: live instances whose deadline passed move to the new one. */
    h->now = 500;
    // With now at 500, instances 3 (200) and 1 (500, the comparison being inclusive) move to 1000.
    // Instances 2, 4 and 5 are unregistered or disposed and keep their deadlines.
    h->nextDeadlineParam = 1000;
    t.execute(h->updateNextDeadlineStmt);
    std::vector<int64_t> deadlines;
    const DLDRIVEROdbc &o = h->connection->driver;
    t.execute(h->earliestDeadlineStmt);
    // The rows are fetched directly because keys() reads the key hash, while this statement
    // returns a deadline only.
    while (SQL_SUCCEEDED(o.SQLFetch(h->earliestDeadlineStmt)))
        deadlines.push_back(h->nextDeadlineColumn);
    o.SQLFreeStmt(h->earliestDeadlineStmt, SQL_CLOSE);
    EXPECT_EQ(deadlines, std::vector<int64_t>({1000, 1000}));
    h->now = 1000;
    EXPECT_EQ(t.keys(h->lastInstanceDeadlineExpiredStmt), std::vector<int>({3, 1}));

    /* Updates write the staging key hash's row; the manual one commits with
     * the regular connection. */
    InstanceTable::keyHashOf(4, h->currentInstance.keyHash);
    // Instance 4 becomes registered with alive time 1, which puts it ahead of 3 (10) and 1 (30) in
    // the next select.
    h->currentInstance.registered = 1;
    h->currentInstance.disposed = 0;
    h->nextDeadlineParam = 5;
    h->dispose = 0;
    h->alive = 1;
    t.execute(h->updateInstanceAutoStmt);
    EXPECT_EQ(t.keys(h->findOldestAliveInstanceStmt), std::vector<int>({4, 3, 1}));
    InstanceTable::keyHashOf(1, h->currentInstance.keyHash);
    // The select just before cleared the staging key hash, which is why it was set again.
    // Unregistering instance 1 is the change that the select after the commit looks for.
    h->currentInstance.registered = 0;
    t.execute(h->updateInstanceManualStmt);
    EXPECT_TRUE(SQL_SUCCEEDED(
        o.SQLTransact(SQL_NULL_HENV, h->connection->manualCommitConnection, SQL_COMMIT)));
    // Instance 1 has joined 2, while 4 has left the list through the earlier auto-commit update.
    EXPECT_EQ(t.keys(h->selectUnregisteredInstanceStmt), std::vector<int>({1, 2}));

    /* The delete removes the row of instanceKeyHash, not of the staging one. */
    InstanceTable::keyHashOf(2, h->instanceKeyHash);
    // Until now instanceKeyHash still named instance 3, the start of the iteration, so it has to
    // be set before the delete.
    t.execute(h->deleteInstanceStmt);
    EXPECT_EQ(t.keys(h->selectInstanceStmt), std::vector<int>({1, 3, 4, 5}));
}

}  // namespace
