/* The acknowledgment and sample-state transition statements, executed on
 * hand-made rows of a real SQLite sample table for every combination of
 * durability, application acknowledgment and durable subscriptions. */
#include "writer_history/WriterHistoryOdbcTransition.h"

#include "writer_history/WriterHistoryOdbcSchema.h"
#include "writer_history/WriterHistoryOdbcStatement.h"
#include "writer_history/WriterHistoryOdbcTestSupport.h"

#include "support/OdbcTestSupport.h"

#include <gtest/gtest.h>

#include <map>

using jixtest::OdbcDataSources;
using jixtest::OdbcFake;
using whodbc::Harness;

namespace {

/* One row: the columns these statements read and write. */
struct Row {
    int64_t sn;
    int64_t virtualSn;
    // Values used by the tests: 1 keep, 2 elapsed, 3 keep duration not elapsed, 4 reclaimable.
    int state;
    int appack;
    int durack;
    // Compared with the history's expirationTime by the keep-duration statements; the other tests
    // leave it 0.
    int64_t writerTimestamp;
};

// One keyless history with its own pair of tables and its prepared transition statements. The
// harness owns the history and closes it in its own destructor, so a Table must not outlive the
// harness and frees nothing itself.
class Table {
public:
    Table(Harness &harness, const std::string &dsn, int suffix, int volatileKind, int appAck,
          int durable)
    {
        h = harness.history({{"dsn", dsn}}, whodbc::suffixFor(suffix), 1);
        // The durability and both acknowledgment switches decide the statement texts, so they have
        // to be set before createStatements below; changing them later would not alter statements
        // already prepared.
        h->localDurabilityKind = volatileKind ? 0 : 1;
        h->appAckEnabled = appAck;
        h->durableSubscriptionsEnabled = durable;
        // The octets A0 to AF, the same as the virtual_guid literal in insert, so that the rows
        // belong to the virtual writer the current sample names. Change both together.
        for (int i = 0; i < 16; ++i)
            h->currentSample.virtualGuid[i] = static_cast<uint8_t>(0xA0 + i);
        // The chain stops at the first failure and leaves ok 0. The tests assert ok before they
        // touch a statement handle.
        ok = WriterHistoryOdbcPlugin_createWriterHistoryTable(h) &&
             WriterHistoryOdbcPlugin_createSampleTable(h) &&
             WriterHistoryOdbcTransition_createStatements(h);
    }

    // Writes set_first_sn equal to sn and 0 in the columns no test varies. The values are
    // positional: a column added to the list needs its value at the same place.
    void insert(const Row &r)
    {
        char text[1024];
        std::snprintf(text, sizeof text,
                      "INSERT INTO WS%s (sn,set_first_sn,virtual_sn,virtual_guid,"
                      "source_timestamp,writer_timestamp,deadline,flags,signature_offset,bitmap,"
                      "kind,sample_state,priority,status_info_flags,is_appack,is_durack) VALUES "
                      "(%lld,%lld,%lld,x'A0A1A2A3A4A5A6A7A8A9AAABACADAEAF',0,%lld,0,0,0,0,0,%d,0,"
                      "0,%d,%d)",
                      h->tableSuffix, static_cast<long long>(r.sn), static_cast<long long>(r.sn),
                      static_cast<long long>(r.virtualSn),
                      static_cast<long long>(r.writerTimestamp), r.state, r.appack, r.durack);
        run(text);
    }

    // Runs a text directly on the autocommit connection, so its effect needs no commit. It returns
    // void because ASSERT_TRUE needs that; a failed assertion leaves this function only, and the
    // calling test goes on.
    void run(const char *text)
    {
        const DLDRIVEROdbc &o = h->connection->driver;
        SQLHSTMT s = nullptr;
        ASSERT_TRUE(SQL_SUCCEEDED(o.SQLAllocStmt(h->connection->autocommitConnection, &s)));
        EXPECT_TRUE(SQL_SUCCEEDED(o.SQLExecDirect(s, (SQLCHAR *)text, SQL_NTS))) << text;
        o.SQLFreeStmt(s, SQL_DROP);
    }

    /* Executes a prepared statement and commits; returns its row count. */
    long execute(SQLHSTMT statement)
    {
        const DLDRIVEROdbc &o = h->connection->driver;
        EXPECT_NE(statement, nullptr);
        if (statement == nullptr) return -1;
        EXPECT_TRUE(SQL_SUCCEEDED(o.SQLExecute(statement)));
        // Stays -1 if the driver reports no count, which no expected count equals.
        SQLLEN count = -1;
        o.SQLRowCount(statement, &count);
        // Ends the transaction on the manual-commit connection, so that rows(), which reads
        // through the autocommit connection, sees the change.
        o.SQLTransact(SQL_NULL_HENV, h->connection->manualCommitConnection, SQL_COMMIT);
        return static_cast<long>(count);
    }

    /* sn -> "state/appack/durack" of every row left. */
    std::map<int64_t, std::string> rows()
    {
        // A deleted row is simply absent from the map. Operator [] on an absent sn would add an
        // empty string, so the tests look at count before they read a row that may be gone.
        std::map<int64_t, std::string> result;
        const DLDRIVEROdbc &o = h->connection->driver;
        SQLHSTMT s = nullptr;
        o.SQLAllocStmt(h->connection->autocommitConnection, &s);
        char text[256];
        std::snprintf(text, sizeof text,
                      "SELECT sn, sample_state, is_appack, is_durack FROM WS%s ORDER BY sn",
                      h->tableSuffix);
        SQLBIGINT sn = 0;
        SQLINTEGER state = 0, appack = 0, durack = 0;
        o.SQLExecDirect(s, (SQLCHAR *)text, SQL_NTS);
        // The columns are bound once, without NULL indicators, and each fetch overwrites the same
        // four variables; the loop copies them into the map before the next fetch. The selected
        // columns must therefore not be NULL, which insert ensures.
        o.SQLBindCol(s, 1, SQL_C_SBIGINT, &sn, 0, nullptr);
        o.SQLBindCol(s, 2, SQL_C_SLONG, &state, 0, nullptr);
        o.SQLBindCol(s, 3, SQL_C_SLONG, &appack, 0, nullptr);
        o.SQLBindCol(s, 4, SQL_C_SLONG, &durack, 0, nullptr);
        while (SQL_SUCCEEDED(o.SQLFetch(s)))
            result[sn] =
                std::to_string(state) + "/" + std::to_string(appack) + "/" + std::to_string(durack);
        o.SQLFreeStmt(s, SQL_DROP);
        return result;
    }

    WriterHistoryOdbc *h = nullptr;
    bool ok = false;
};

// One setting of the three switches, each 0 or 1. The name labels a failed expectation, for
// example "volatile+appack".
struct Combination {
    int volatileKind, appAck, durable;
    std::string name() const
    {
        return std::string(volatileKind ? "volatile" : "transient-local") +
               (appAck ? "+appack" : "") + (durable ? "+durable" : "");
    }
};

std::vector<Combination> combinations()
{
    std::vector<Combination> all;
    for (int v = 0; v < 2; ++v)
        for (int a = 0; a < 2; ++a)
            for (int d = 0; d < 2; ++d) all.push_back({v, a, d});
    return all;
}

/* Flags of a row that still waits for what the writer uses. */
int waitApp(const Combination &c) { return c.appAck ? 0 : 1; }
// A kind of acknowledgment that is not in use counts as given. With only application
// acknowledgment on, the waiting row is 0/1; with neither kind on it is 1/1, the same as a
// finished row.
int waitDur(const Combination &c) { return c.durable ? 0 : 1; }

// A sample that becomes reclaimable is deleted from a volatile history once nothing holds it, and
// is otherwise moved to state 4. Checked first for a single sn, then for a range.
TEST(WriterHistoryOdbcTransitionTest, ReclaimingOneSampleAndARange)
{
    OdbcDataSources sources;
    const std::string dsn = sources.addSqlite("reclaim");
    Harness harness;
    // All combinations share one database file and their histories stay open until the harness
    // goes, so each needs a table suffix of its own: 100 to 107 here.
    int n = 100;
    for (const Combination &c : combinations()) {
        Table t(harness, dsn, n++, c.volatileKind, c.appAck, c.durable);
        ASSERT_TRUE(t.ok) << c.name();
        const bool ackStatements = c.appAck || c.durable;
        /* 1: one sample made reclaimable. */
        t.insert({1, 1, 2, waitApp(c), waitDur(c), 0});
        // The statements were prepared in Table's constructor and take their parameters from the
        // history's fields when executed, so a field is set just before the execution that uses
        // it.
        t.h->snParam = 1;
        EXPECT_EQ(t.execute(t.h->setReclaimableStmt), 1) << c.name();
        // Durable subscriptions play no part for the single sample: in a volatile history without
        // application acknowledgment the row goes even with is_durack 0.
        const bool deletedAlone = c.volatileKind && !c.appAck;
        EXPECT_EQ(t.rows().count(1), deletedAlone ? 0u : 1u) << c.name();
        if (!deletedAlone) {
            EXPECT_EQ(t.rows()[1].substr(0, 1), "4") << c.name();
        }

        /* 2-4 acknowledged on both sides, 5 waiting, 6 above the range;
         * the range [2, 6) falls below the first non-reclaimable sn. */
        for (int64_t sn = 2; sn <= 4; ++sn) t.insert({sn, sn, 2, 1, 1, 0});
        t.insert({5, 5, 2, waitApp(c), waitDur(c), 0});
        t.insert({6, 6, 2, 1, 1, 0});
        // For the reclaim statements snParam2 is the lower end, included, and snParam the upper
        // end, excluded. The protocol acknowledgment statements in the next test use the two
        // fields the other way round.
        t.h->snParam2 = 2;
        t.h->snParam = 6;
        long ackChanged = 0;
        // The conditional statement runs first and takes the finished rows 2, 3 and 4; the plain
        // one then finds only row 5 left in the range, hence the counts 3 and 1.
        if (ackStatements) ackChanged = t.execute(t.h->changeElapsedToKeepIfPossibleIfAckStmt);
        const long plainChanged = t.execute(t.h->changeElapsedToPossibleForReclaimSnStmt);
        auto rows = t.rows();
        EXPECT_EQ(rows.count(6), 1u) << c.name();
        EXPECT_EQ(rows[6], "2/1/1") << c.name();
        if (ackStatements) {
            EXPECT_EQ(ackChanged, 3) << c.name();
            EXPECT_EQ(plainChanged, 1) << c.name();
            for (int64_t sn = 2; sn <= 4; ++sn)
                EXPECT_EQ(rows.count(sn), c.volatileKind ? 0u : 1u) << c.name() << sn;
            /* The waiting row is only promoted, never deleted here. */
            ASSERT_EQ(rows.count(5), 1u) << c.name();
            EXPECT_EQ(rows[5].substr(0, 1), "4");
        } else {
            /* Nothing to wait for: the plain statement takes all four. */
            EXPECT_EQ(plainChanged, 4) << c.name();
            // Row 5 is included here because without acknowledgments its flags are 1/1 like those
            // of the others.
            for (int64_t sn = 2; sn <= 5; ++sn)
                EXPECT_EQ(rows.count(sn), c.volatileKind ? 0u : 1u) << c.name() << sn;
        }
    }
}

// An acknowledgment sets its flag, and where it was the last thing a reclaimable row waited for, a
// volatile history deletes the row instead. Each kind has a conditional statement for such
// finished rows and a plain one for the rest.
TEST(WriterHistoryOdbcTransitionTest, AcknowledgmentsPromoteOrDeleteFinishedRows)
{
    OdbcDataSources sources;
    const std::string dsn = sources.addSqlite("acks");
    Harness harness;
    int n = 200;
    for (const Combination &c : combinations()) {
        // With neither kind in use there is no acknowledgment to apply.
        if (!c.appAck && !c.durable) continue;
        Table t(harness, dsn, n++, c.volatileKind, c.appAck, c.durable);
        ASSERT_TRUE(t.ok) << c.name();
        if (c.appAck) {
            /* 1: reclaimable, durably acked, waiting for the app ack;
             * 2: not reclaimable yet; 3: outside the interval. */
            t.insert({1, 11, 4, 0, 1, 0});
            t.insert({2, 12, 2, 0, 1, 0});
            t.insert({3, 13, 4, 0, 1, 0});
            t.h->virtualSnParam = 11;
            // Both ends are included and compared with virtual_sn, not sn: rows 1 and 2 carry 11
            // and 12, row 3 carries 13 and stays out.
            t.h->virtualSnParam2 = 12;
            // Takes row 1 only: it is in state 4 and already has is_durack 1, so the application
            // acknowledgment finishes it. Row 2 is still in state 2.
            const long ifAck = t.execute(t.h->changeAppAckStateIfAckStmt);
            EXPECT_EQ(ifAck, 1) << c.name();
            /* Fewer rows than the interval holds: the plain one follows
             * and takes the row that is not reclaimable yet. */
            const long plain = t.execute(t.h->changeAppAckStateStmt);
            EXPECT_EQ(plain, 1) << c.name();
            auto rows = t.rows();
            EXPECT_EQ(rows.count(1), c.volatileKind ? 0u : 1u) << c.name();
            if (!c.volatileKind) {
                EXPECT_EQ(rows[1], "4/1/1");
            }
            EXPECT_EQ(rows[2], "2/1/1") << c.name();
            EXPECT_EQ(rows[3], "4/0/1") << c.name();
            // Empties the table for the durable part, whose row 13 has the same virtual sn as row
            // 3 here.
            t.run(("DELETE FROM WS" + std::string(t.h->tableSuffix)).c_str());
        }
        if (c.durable) {
            /* Protocol acknowledgment of (10, 12]. */
            t.insert({10, 10, 4, 1, 0, 0});
            t.insert({11, 11, 4, waitApp(c), 0, 0});
            t.insert({12, 12, 1, 1, 0, 0});
            t.insert({13, 13, 4, 1, 0, 0});
            t.h->snParam = 10;
            // Here snParam is the lower end, excluded, and snParam2 the upper end, included, so
            // only rows 11 and 12 are in the interval.
            t.h->snParam2 = 12;
            const long ifAck = t.execute(t.h->changeDurAckStateIfAckForProtocolStmt);
            t.execute(t.h->changeDurAckStateForProtocolStmt);
            auto rows = t.rows();
            // Row 11 is the only reclaimable row in the interval. With application acknowledgment
            // on its is_appack is 0, so the conditional statement skips it and the row survives;
            // otherwise that statement takes it.
            EXPECT_EQ(ifAck, c.appAck ? 0 : 1) << c.name();
            EXPECT_EQ(rows[10], "4/1/0") << c.name();
            EXPECT_EQ(rows.count(11), (c.volatileKind && !c.appAck) ? 0u : 1u) << c.name();
            // State 1 is not reclaimable, so the row only gets its flag and is kept even in a
            // volatile history.
            EXPECT_EQ(rows[12], "1/1/1") << c.name();
            EXPECT_EQ(rows[13], "4/1/0") << c.name();
            /* Durable acknowledgment by virtual sn of a virtual writer. */
            t.h->virtualSnParam = 13;
            // An interval of one virtual sn. Row 13 is reclaimable with is_appack 1, so this
            // acknowledgment finishes it in every combination tried here.
            t.h->virtualSnParam2 = 13;
            EXPECT_EQ(t.execute(t.h->changeDurAckStateIfAckStmt), 1) << c.name();
            EXPECT_EQ(t.rows().count(13), c.volatileKind ? 0u : 1u) << c.name();
        }
    }
}

// Rows in keep and in not elapsed have separate statements, each with a conditional form for
// acknowledged rows. The conditional forms run first, and the plain ones then take what is left up
// to the expiration time.
TEST(WriterHistoryOdbcTransitionTest, KeepDurationElapsesUpToTheExpirationTime)
{
    OdbcDataSources sources;
    const std::string dsn = sources.addSqlite("keep");
    Harness harness;
    int n = 300;
    for (const Combination &c : combinations()) {
        Table t(harness, dsn, n++, c.volatileKind, c.appAck, c.durable);
        ASSERT_TRUE(t.ok) << c.name();
        const bool ackStatements = c.appAck || c.durable;
        t.insert({1, 1, 1, 1, 1, 10});                   /* keep, acked, old */
        t.insert({2, 2, 1, waitApp(c), waitDur(c), 10}); /* keep, waiting, old */
        t.insert({3, 3, 3, 1, 1, 50});                   /* not elapsed, acked, at the edge */
        t.insert({4, 4, 1, 1, 1, 90});                   /* too young */
        // The limit is included: row 3, written at 50, goes with the rows written at 10, while row
        // 4, written at 90, is untouched.
        t.h->expirationTime = 50;
        if (ackStatements) {
            t.execute(t.h->changeKeepToKeepIfPossibleForKeepDurationIfAckStmt);
            t.execute(t.h->changeNotElapsedToKeepIfPossibleForKeepDurationIfAckStmt);
        }
        t.execute(t.h->changeKeepToPossibleForKeepDurationStmt);
        t.execute(t.h->changeNotElapsedToPossibleForKeepDurationStmt);
        auto rows = t.rows();
        const bool deletesAcked = c.volatileKind != 0;
        // Row 2 can be deleted only when no acknowledgment is in use, since its flags are then
        // 1/1; in the other combinations it is moved to state 4 and stays.
        const bool deletesWaiting = c.volatileKind && !c.appAck && !c.durable;
        EXPECT_EQ(rows.count(1), deletesAcked ? 0u : 1u) << c.name();
        EXPECT_EQ(rows.count(3), deletesAcked ? 0u : 1u) << c.name();
        EXPECT_EQ(rows.count(2), deletesWaiting ? 0u : 1u) << c.name();
        if (rows.count(2)) {
            EXPECT_EQ(rows[2].substr(0, 1), "4") << c.name();
        }
        EXPECT_EQ(rows[4], "1/1/1") << c.name();
        /* With the mode's second flag: keep -> elapsed, nothing deleted. */
        t.insert({5, 5, 1, 1, 1, 20});
        t.h->expirationTime = 30;
        // Changes one row: row 5, written at 20, is within the limit of 30. Row 4 is also in keep,
        // but was written at 90.
        EXPECT_EQ(t.execute(t.h->changeKeepToElapsedForKeepDurationStmt), 1);
        EXPECT_EQ(t.rows()[5], "2/1/1");
        /* Reclaim while the mode is on: keep -> not elapsed. */
        t.h->snParam2 = 4;
        // The range [4, 5) holds row 4 alone; row 5 is at the excluded end and has already left
        // the keep state.
        t.h->snParam = 5;
        EXPECT_EQ(t.execute(t.h->changeKeepToNotElapsedForReclaimSnStmt), 1);
        EXPECT_EQ(t.rows()[4], "3/1/1");
    }
}

// Compares statement texts recorded by the fake driver, so no tables are made. In SQLite a unary
// plus keeps a column's condition from using an index without changing its value; the sn range
// carries none and can still use one.
TEST(WriterHistoryOdbcTransitionTest, TextsCarryThePlusOnSQLiteOnlyAndFollowTheDurability)
{
    struct Case {
        const char *dbms;
        int volatileKind;
        const char *expected;
    };
    // The dollar sign stands for the table suffix. Both acknowledgment switches are on, so the
    // durable statement also requires is_appack=1; volatile durability turns the UPDATE into a
    // DELETE with the same condition.
    const Case cases[] = {
        {"SQLite", 1,
         "DELETE FROM WS$ WHERE +is_appack=1 AND +is_durack=0 AND +sample_state>=4 AND (sn > ? "
         "AND sn <= ?)"},
        {"SQLite", 0,
         "UPDATE WS$ SET is_durack=1 WHERE +is_appack=1 AND +is_durack=0 AND +sample_state>=4 "
         "AND (sn > ? AND sn <= ?)"},
        {"TimesTen", 0,
         "UPDATE WS$ SET is_durack=1 WHERE is_appack=1 AND is_durack=0 AND sample_state>=4 AND "
         "(sn > ? AND sn <= ?)"},
    };
    for (const Case &k : cases) {
        // The reset gives each case a recording of its own, which the count of 17 relies on. The
        // server name is set before the history connects, as the texts depend on it.
        OdbcFake::instance().reset();
        OdbcFake::instance().dbmsName = k.dbms;
        Harness harness;
        WriterHistoryOdbc *h =
            harness.history({{"dsn", "x"}, {"driver_ptr", OdbcFake::instance().pointerText()}},
                            whodbc::suffixFor(400), 1);
        ASSERT_NE(h, nullptr);
        h->localDurabilityKind = k.volatileKind ? 0 : 1;
        h->appAckEnabled = 1;
        h->durableSubscriptionsEnabled = 1;
        ASSERT_TRUE(WriterHistoryOdbcTransition_createStatements(h));
        const auto texts = OdbcFake::instance().texts();
        /* 17 statements with both acknowledgment kinds. */
        EXPECT_EQ(texts.size(), 17u);
        std::string expected = k.expected;
        expected.replace(expected.find('$'), 1, h->tableSuffix);
        // The whole text must match, so a change in spacing or in the order of conditions fails
        // here too.
        EXPECT_NE(std::find(texts.begin(), texts.end(), expected), texts.end()) << expected;
    }
}

}  // namespace
