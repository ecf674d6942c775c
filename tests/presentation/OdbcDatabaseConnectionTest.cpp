/* The shared ODBC connections of a reader group, on the fake driver and on
 * a real SQLite data source. */
#include "presentation/OdbcDatabaseConnection.h"

#include "presentation/PresentationLog.h"

#include "platform/Heap.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/OdbcTestSupport.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <string>

using jixtest::OdbcDataSources;
using jixtest::OdbcFake;

namespace {

using AllMasks = ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps>;

// Owns one connection group for the length of a scope. The destructor passes g to the delete
// function whatever it holds, so a test that deletes the group early must set g to null. A copy of
// this struct would delete the same group twice.
struct Group {
    Group() : g(PRESOdbcDatabaseConnectionGroup_new()) {}
    ~Group() { PRESOdbcDatabaseConnectionGroup_delete(g); }
    // Opens or finds the connection of a DSN, giving the group the fake's function table, so no
    // driver manager is loaded and driverLoaded stays 0. User and password default to NULL, not to
    // an empty text.
    PRESOdbcDatabaseConnection *get(const std::string &dsn, const char *user = nullptr,
                                    const char *password = nullptr)
    {
        return PRESOdbcDatabaseConnectionGroup_assertDatabaseConnection(
            g, dsn.c_str(), user, password, OdbcFake::instance().table(), nullptr);
    }
    PRESOdbcDatabaseConnectionGroup *g;
};

TEST(OdbcDatabaseConnectionTest, SharingIsByExactDsnAloneWithTheFirstCredentials)
{
    OdbcFake &fake = OdbcFake::instance();
    fake.reset();
    Group group;
    ASSERT_NE(group.g, nullptr);
    PRESOdbcDatabaseConnection *a = group.get("Readers", "alice", "pw-a");
    PRESOdbcDatabaseConnection *b = group.get("Readers", "bob", "pw-b");
    // Differs from the first DSN only in the case of one letter, which is enough for a connection
    // of its own.
    PRESOdbcDatabaseConnection *c = group.get("readers");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    const auto connects = fake.connects();
    // Three requests, two connects: bob's request is answered with the connection alice opened, so
    // his credentials never reach the driver.
    ASSERT_EQ(connects.size(), 2u);
    EXPECT_EQ(connects[0].dsn, "Readers");
    EXPECT_EQ(connects[0].user, "alice");
    EXPECT_EQ(connects[0].password, "pw-a");
    /* No user or password: NULL with length 0. */
    EXPECT_TRUE(connects[1].userNull);
    EXPECT_EQ(connects[1].userLength, 0);
    EXPECT_TRUE(connects[1].passwordNull);
    EXPECT_EQ(connects[1].passwordLength, 0);
    EXPECT_EQ(a->connected, 1);
    EXPECT_EQ(a->driverLoaded, 0);
    EXPECT_EQ(std::string(a->username), "alice");
    /* Wiped once connected. */
    EXPECT_TRUE(JIXOsapiMemory_isZero(a->password, sizeof a->password));
    // An open connection holds two handles, its environment and its connection, so two connections
    // make 4.
    EXPECT_EQ(fake.liveHandles(), 4);
}

TEST(OdbcDatabaseConnectionTest, TextLimitsAndDialectsByName)
{
    AllMasks masks;
    OdbcFake &fake = OdbcFake::instance();
    struct Limit {
        std::string dsn, user, password;
        const char *line; /* NULL: accepted */
    };
    // Rows come in pairs, one at the limit and one a character past it: 512 and 513 for the DSN,
    // 100 and 101 for the user and the password.
    const Limit limits[] = {
        {std::string(512, 'd'), "", "", nullptr},
        {std::string(513, 'd'), "", "", "DSN too long"},
        {"u100", std::string(100, 'u'), "", nullptr},
        {"u101", std::string(101, 'u'), "", "username too long"},
        {"p100", "", std::string(100, 'p'), nullptr},
        {"p101", "", std::string(101, 'p'), "password too long"},
    };
    for (const Limit &k : limits) {
        fake.reset();
        Group group;
        LogCapture log;
        PRESOdbcDatabaseConnection *c =
            group.get(k.dsn, k.user.empty() ? nullptr : k.user.c_str(),
                      k.password.empty() ? nullptr : k.password.c_str());
        // A row with no expected log line must give a connection, and a row with one must give
        // NULL.
        EXPECT_EQ(c != nullptr, k.line == nullptr) << k.dsn.substr(0, 8);
        if (k.line != nullptr) {
            EXPECT_TRUE(log.contains(k.line)) << log.text();
            // A refused text leaves neither a list node nor a handle behind.
            EXPECT_EQ(group.g->list.nodeCount, 0);
            EXPECT_EQ(fake.liveHandles(), 0);
            // Matters for the p101 row: a run of 20 'p' characters in the log could only come from
            // the password.
            EXPECT_EQ(log.text().find(std::string(20, 'p')), std::string::npos);
        }
    }
    struct Name {
        const char *dbms;
        int32_t dialect;
    };
    // The whole name is compared without regard to case: "mysql" and "MySQL" give the same
    // dialect, while "PostgreSQL 15" is not taken for PostgreSQL because of its suffix.
    const Name names[] = {
        {"mysql", PRES_ODBC_DIALECT_MYSQL},         {"MySQL", PRES_ODBC_DIALECT_MYSQL},
        {"TIMESTEN", PRES_ODBC_DIALECT_TIMESTEN},   {"POSTGRESQL", PRES_ODBC_DIALECT_POSTGRESQL},
        {"PostgreSQL 15", PRES_ODBC_DIALECT_OTHER}, {"SQLite", PRES_ODBC_DIALECT_OTHER}};
    for (const Name &n : names) {
        fake.reset();
        fake.dbmsName = n.dbms;
        // A new group for each name. In a shared one, the second request for "d" would return the
        // first connection, with the dialect already chosen for it.
        Group group;
        PRESOdbcDatabaseConnection *c = group.get("d");
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->dialect, n.dialect) << n.dbms;
    }
}

TEST(OdbcDatabaseConnectionTest, FailedOpensCloseWhatTheyOpenedAndNeverLogThePassword)
{
    AllMasks masks;
    OdbcFake &fake = OdbcFake::instance();
    struct Case {
        const char *function;
        const char *line;
    };
    // The steps of an open in their order, so each row has more to undo than the one before. The
    // last three log the scripted message; a failed SQLAllocEnv is expected to log a fixed line
    // instead.
    const Case cases[] = {
        {"SQLAllocEnv", "error creating ODBC env"},
        {"SQLAllocConnect", "ODBC error: no connection"},
        {"SQLConnect", "ODBC error: no connection"},
        {"SQLGetInfo", "ODBC error: no connection"},
    };
    for (const Case &k : cases) {
        fake.reset();
        fake.script({k.function, "", 0, 1, SQL_ERROR, "08001", 1, "no connection"});
        Group group;
        LogCapture log;
        EXPECT_EQ(group.get("d", "user", "Top-Secret-1"), nullptr) << k.function;
        EXPECT_TRUE(log.contains(k.line)) << k.function << log.text();
        EXPECT_TRUE(log.contains("error opening database connection"));
        EXPECT_EQ(log.text().find("Top-Secret-1"), std::string::npos);
        /* After a failed SQLGetInfo the connection is disconnected too. */
        EXPECT_EQ(fake.liveHandles(), 0) << k.function;
        // Only SQLGetInfo runs after a successful connect, so only its row needs a disconnect; the
        // other rows must make none.
        EXPECT_EQ(fake.count("SQLDisconnect"), std::string(k.function) == "SQLGetInfo" ? 1 : 0);
        EXPECT_EQ(group.g->list.nodeCount, 0);
    }
    /* A failed close inside delete is logged and the delete goes on. */
    fake.reset();
    {
        Group group;
        ASSERT_NE(group.get("a"), nullptr);
        ASSERT_NE(group.get("b"), nullptr);
        fake.script({"SQLDisconnect", "", 0, 1, SQL_ERROR, "HY000", 0, "busy"});
        LogCapture log;
        PRESOdbcDatabaseConnectionGroup_delete(group.g);
        // Keeps the destructor of Group from deleting the group a second time.
        group.g = nullptr;
        EXPECT_TRUE(log.contains("ODBC error: busy"));
        EXPECT_TRUE(log.contains("error closing database connection"));
        // One call for each of the two connections: the failed one is not repeated, and it does
        // not keep the other from being closed.
        EXPECT_EQ(fake.count("SQLDisconnect"), 2);
    }
    // NULL is accepted by both functions. The destructor of Group relies on this after a test has
    // set g to null, and close reports it as success.
    PRESOdbcDatabaseConnectionGroup_delete(nullptr);
    EXPECT_EQ(PRESOdbcDatabaseConnection_close(nullptr), 1);
}

TEST(OdbcDatabaseConnectionTest, EveryFailedAllocationFailsTheGroupOrTheOpenCleanly)
{
    OdbcFake &fake = OdbcFake::instance();
    fake.reset();
    const int made = jixtest::sweepAllocationFailures(
        "connection group", [] { return PRESOdbcDatabaseConnectionGroup_new(); },
        [](PRESOdbcDatabaseConnectionGroup *g) { PRESOdbcDatabaseConnectionGroup_delete(g); });
    EXPECT_GT(made, 1);
    /* Opening: the pool's growth and the list's node. */
    LogCapture quiet;
    jixtest::AllocationFailureSweep sweep("open");
    while (sweep.next()) {
        fake.reset();
        Group group;
        // Opened before the sweep is armed, so that injected failures meet a group that already
        // holds a connection, which must survive them.
        ASSERT_NE(group.get("first"), nullptr);
        sweep.arm();
        PRESOdbcDatabaseConnection *a = group.get("second");
        PRESOdbcDatabaseConnection *b = group.get("third");
        const bool complete = sweep.disarm();
        // In a pass where no allocation failed, both opens must have succeeded; otherwise either
        // may be NULL.
        if (complete) {
            EXPECT_TRUE(a && b);
        }
        // The first connection plus those that opened. If "second" fails and "third" succeeds, the
        // list has 2 nodes and the fake 4 live handles.
        EXPECT_EQ(group.g->list.nodeCount, 1 + (a != nullptr) + (b != nullptr));
        /* Whatever failed left no handle open. */
        EXPECT_EQ(fake.liveHandles(), 2 * group.g->list.nodeCount);
    }
}

TEST(OdbcDatabaseConnectionTest, RealSQLiteConnectionThroughTheLoadedDriverManager)
{
    OdbcDataSources sources;
    const std::string dsn = sources.addSqlite("readers");
    // Group is not used here because its get always passes the fake's table.
    PRESOdbcDatabaseConnectionGroup *g = PRESOdbcDatabaseConnectionGroup_new();
    ASSERT_NE(g, nullptr);
    // With no function table given, the open loads the real driver manager, which driverLoaded
    // then records.
    PRESOdbcDatabaseConnection *c = PRESOdbcDatabaseConnectionGroup_assertDatabaseConnection(
        g, dsn.c_str(), nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->driverLoaded, 1);
    EXPECT_EQ(c->dialect, PRES_ODBC_DIALECT_OTHER);
    // The DSN is already in the group, so the existing connection comes back and the new
    // credentials and the name "nonexistent" have no effect.
    EXPECT_EQ(PRESOdbcDatabaseConnectionGroup_assertDatabaseConnection(g, dsn.c_str(), "x", "y",
                                                                       nullptr, "nonexistent"),
              c);
    SQLHSTMT s = nullptr;
    // Runs a statement through the connection's own function table, which shows that the loaded
    // entry points work and not only that the open succeeded.
    ASSERT_TRUE(SQL_SUCCEEDED(c->driver.SQLAllocStmt(c->hdbc, &s)));
    EXPECT_TRUE(SQL_SUCCEEDED(c->driver.SQLExecDirect(s, (SQLCHAR *)"SELECT 1", SQL_NTS)));
    // Dropped before the group is deleted, because the statement belongs to the connection that
    // the delete closes.
    c->driver.SQLFreeStmt(s, SQL_DROP);
    PRESOdbcDatabaseConnectionGroup_delete(g);
}

}  // namespace
