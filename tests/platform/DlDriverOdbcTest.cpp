/*
 * Exercises the loading of an ODBC driver manager into a table of function pointers, the reading
 * of a database version through that table, and a full session against SQLite. The earlier tests
 * need no database: they use libraries whose load must fail and a substitute SQLGetInfo. The last
 * one writes a data source, loads the default driver manager, connects, stores and reads back
 * three rows, then frees the handles from the innermost outwards before it unloads the library.
 * OdbcEnvironment cleans up the files and the environment variable of that session when the test
 * ends.
 */
#include "platform/DlDriverOdbc.h"

#include "platform/OdbcSetup.h"
#include "platform/Utility.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

/* The driver manager and the SQLite driver keep allocations they never free
 * (configuration caches and the like); they are not ours to fix. The test
 * keeps both libraries mapped to the end (see pinLibrary) and has the leak
 * checker walk whole stacks (system libraries lack frame pointers), so it
 * can name them. */
extern "C" __attribute__((visibility("default"))) const char *__lsan_default_suppressions()
{
    // The leak sanitizer's runtime finds this function by name, hence the C linkage and default
    // visibility. The patterns match substrings, so libodbc.so also covers libodbc.so.2.
    return "leak:libodbc.so\nleak:libodbcinst.so\nleak:libsqlite3odbc\n";
}
extern "C" __attribute__((visibility("default"))) const char *__asan_default_options()
{
    // Selects the unwinder that does not depend on frame pointers, at the price of slower
    // allocations.
    return "fast_unwind_on_malloc=0";
}

namespace {

const std::string kFixtureDir = JIX_TEST_FIXTURE_DIR;

bool tableIsZero(const DLDRIVEROdbc &table)
{
    // memcmp looks at the whole struct, padding included, so a table passes just when it was
    // cleared as a block.
    static const DLDRIVEROdbc zero = {};
    return std::memcmp(&table, &zero, sizeof table) == 0;
}

TEST(DlDriverOdbcTest, ADriverManagerWithoutSQLTransactIsRefused)
{
    // The name is given without prefix and suffix: the load turns the last path component into
    // libjixtestdriver.so, as it turns /nonexistent/odbc into /nonexistent/libodbc.so in the next
    // test.
    const std::string name = kFixtureDir + "/jixtestdriver";
    DLDRIVEROdbc table;
    // A non-zero fill, so that tableIsZero below proves the failed load cleared the table itself.
    std::memset(&table, 0x5A, sizeof table);
    LogCapture log;
    EXPECT_EQ(DLDRIVEROdbc_load(&table, name.c_str()), 0);
    EXPECT_EQ(log.text(),
              "JIXOsapiLibrary_getSymbolAddress:error getting symbol SQLTransact\n"
              "DLDRIVEROdbc_load:Error loading symbol SQLTransact\n");
    EXPECT_TRUE(tableIsZero(table));
    const std::string file = kFixtureDir + "/libjixtestdriver.so";
    // With RTLD_NOLOAD, dlopen yields a handle just for a library that is already in memory, so
    // null shows that the failed load gave up its reference.
    EXPECT_EQ(dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr)
        << "the refused library is closed again";
}

TEST(DlDriverOdbcTest, MissingDriverManagerAndUnloadOfAnEmptyTable)
{
    DLDRIVEROdbc table;
    std::memset(&table, 0x5A, sizeof table);
    {
        LogCapture log;
        EXPECT_EQ(DLDRIVEROdbc_load(&table, "/nonexistent/odbc"), 0);
        EXPECT_TRUE(log.contains("DLDRIVEROdbc_load:Error loading ODBC driver\n")) << log.text();
        // The message goes on with the system loader's own wording, which varies, so the text is
        // searched and not compared whole.
        EXPECT_TRUE(log.contains("error opening library /nonexistent/libodbc.so: ")) << log.text();
    }
    EXPECT_TRUE(tableIsZero(table));
    LogCapture log;
    // A table left zeroed by a failed load can still be unloaded: that counts as success and logs
    // nothing.
    EXPECT_EQ(DLDRIVEROdbc_unload(&table), 1);
    EXPECT_TRUE(tableIsZero(table));
    EXPECT_EQ(log.text(), "");
}

/* A stand-in for a driver manager's SQLGetInfo that reports g_versionText
 * (or fails with SQL_ERROR when it is NULL) for SQL_DBMS_VER. */
const char *g_versionText = nullptr;

SQLRETURN reportVersion(SQLHDBC, SQLUSMALLINT infoType, SQLPOINTER value, SQLSMALLINT size,
                        SQLSMALLINT *length)
{
    // The size check ties the stub to the 256-byte buffer the helper is expected to pass; another
    // size or another query ends in SQL_ERROR.
    if (g_versionText == nullptr || infoType != SQL_DBMS_VER || size != 256) return SQL_ERROR;
    std::strcpy(static_cast<char *>(value), g_versionText);
    *length = static_cast<SQLSMALLINT>(std::strlen(g_versionText));
    return SQL_SUCCESS;
}

TEST(DlDriverOdbcTest, VersionTextsAreSplitAtDots)
{
    struct Case {
        const char *text;
        int major;
        int minor;
    };
    // Numbers are read as decimal despite leading zeros, and parts after the second are ignored. A
    // missing part counts as 0, so "8" gives 8 and 0. Empty parts are skipped, so "..7.9" gives 7
    // and 9.
    const Case cases[] = {
        {"05.01.0044", 5, 1}, {"10.2.14", 10, 2}, {"3.40.1", 3, 40},
        {"8", 8, 0},          {"", 0, 0},         {"..7.9", 7, 9},
    };
    DLDRIVEROdbc table = {};
    table.SQLGetInfo = reportVersion;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        g_versionText = c.text;
        // Starting from -1 tells a 0 written by the helper from a value it did not touch; after
        // the failed query below, -1 must still be there.
        int version[2] = {-1, -1};
        EXPECT_EQ(DLDRIVEROdbcHelper_getDatabaseVersion(version, &table, nullptr), 1);
        EXPECT_EQ(version[0], c.major);
        EXPECT_EQ(version[1], c.minor);
    }

    g_versionText = nullptr;
    int version[2] = {-1, -1};
    EXPECT_EQ(DLDRIVEROdbcHelper_getDatabaseVersion(version, &table, nullptr), 0);
    EXPECT_EQ(version[0], -1);

    /* The query leaves a caller's own strtok sequence where it was. */
    g_versionText = "4.5";
    // An array and not a literal pointer, because strtok writes NULs into the text. Had the helper
    // used strtok itself, the next strtok(nullptr) would go on in the version text and not return
    // "beta".
    char words[] = "alpha beta gamma";
    ASSERT_STREQ(std::strtok(words, " "), "alpha");
    EXPECT_EQ(DLDRIVEROdbcHelper_getDatabaseVersion(version, &table, nullptr), 1);
    EXPECT_STREQ(std::strtok(nullptr, " "), "beta");
    EXPECT_STREQ(std::strtok(nullptr, " "), "gamma");
}

/* Removes the directories of a test environment and ODBCINI when it goes. */
class OdbcEnvironment {
public:
    // The process id keeps runs at the same time from sharing /tmp/<user>. If no temporary
    // directory can be made, tempDir_ stays empty and ready() returns false.
    OdbcEnvironment() : user_("jixodbc_" + std::to_string(getpid()))
    {
        char dir[JIX_OSAPI_UTILITY_TEMP_PATH_SIZE];
        if (JIXOsapiUtility_createTempDirectory(dir)) tempDir_ = dir;
    }
    // Runs on a failed ASSERT too, since that returns from the test. ODBCINI belongs to the whole
    // process and would otherwise still name a deleted file for later tests.
    ~OdbcEnvironment()
    {
        if (!tempDir_.empty()) JIXOsapiUtility_deleteDirectory(tempDir_.c_str());
        JIXOsapiUtility_deleteDirectory(("/tmp/" + user_).c_str());
        unsetenv("ODBCINI");
    }
    const std::string &user() const { return user_; }
    std::string iniPath() const { return tempDir_ + "/odbc.ini"; }
    bool ready() const { return !tempDir_.empty(); }

private:
    std::string user_;
    std::string tempDir_;
};

/* Takes one more reference to an already loaded library and never gives it
 * back, so the leak checker can still name it at exit. */
void pinLibrary(const char *name)
{
    (void)dlopen(name, RTLD_NOW | RTLD_NOLOAD);
}

/* Checks an ODBC result, printing the driver's diagnostics on failure. */
::testing::AssertionResult succeeded(const DLDRIVEROdbc &odbc, SQLRETURN result, SQLHENV env,
                                     SQLHDBC dbc, SQLHSTMT stmt)
{
    // SQL_NO_DATA does not count as success here, so the end of a result set has to be checked
    // without this helper.
    if (result == SQL_SUCCESS || result == SQL_SUCCESS_WITH_INFO) {
        return ::testing::AssertionSuccess();
    }
    // Five characters of SQLSTATE and a NUL. The buffers start zeroed, so they print as empty text
    // if SQLError fills in nothing.
    SQLCHAR state[6] = {};
    SQLCHAR message[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    odbc.SQLError(env, dbc, stmt, state, &native, message, sizeof message, &length);
    return ::testing::AssertionFailure() << "result " << result << " " << state << ": " << message;
}

TEST(DlDriverOdbcTest, ConnectsThroughTheWrittenDataSourceToSQLite)
{
    OdbcEnvironment environment;
    ASSERT_TRUE(environment.ready());
    ASSERT_EQ(DLDRIVEROdbcSetup_testSetup(environment.user().c_str(), environment.iniPath().c_str(),
                                          "SQLite"),
              1);

    DLDRIVEROdbc odbc;
    ASSERT_EQ(DLDRIVEROdbc_load(&odbc, DLDRIVER_ODBC_DEFAULT_DRIVER_NAME), 1);
    ASSERT_NE(odbc.library, nullptr);
    ASSERT_NE(odbc.SQLTransact, nullptr);

    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_TRUE(succeeded(odbc, odbc.SQLAllocEnv(&env), env, dbc, stmt));
    ASSERT_TRUE(succeeded(odbc, odbc.SQLAllocConnect(env, &dbc), env, dbc, stmt));
    const char *dsn = DLDRIVEROdbcSetup_getSQLiteDataSourceName();
    ASSERT_TRUE(succeeded(odbc,
                          odbc.SQLConnect(dbc, (SQLCHAR *)dsn, SQL_NTS, nullptr, 0, nullptr, 0),
                          env, dbc, stmt))
        << dsn;
    // Pinning comes after SQLConnect because the driver manager loads the SQLite driver when it
    // connects; before that, RTLD_NOLOAD would find no driver to hold.
    pinLibrary("libodbc.so.2");
    pinLibrary(sizeof(void *) == 8 ? "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so"
                                   : "/usr/lib/i386-linux-gnu/odbc/libsqlite3odbc.so");
    // With autocommit off, the statements below stay in an open transaction until SQLTransact
    // commits them.
    ASSERT_TRUE(succeeded(odbc, odbc.SQLSetConnectOption(dbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF),
                          env, dbc, stmt));

    int version[2] = {-1, -1};
    ASSERT_EQ(DLDRIVEROdbcHelper_getDatabaseVersion(version, &odbc, dbc), 1);
    EXPECT_EQ(version[0], 3) << "SQLite 3";
    EXPECT_GE(version[1], 0);

    ASSERT_TRUE(succeeded(odbc, odbc.SQLAllocStmt(dbc, &stmt), env, dbc, stmt));
    ASSERT_TRUE(succeeded(odbc,
                          odbc.SQLExecDirect(stmt, (SQLCHAR *)"CREATE TABLE sample (id INTEGER, name VARCHAR(32))",
                                             SQL_NTS),
                          env, dbc, stmt));
    ASSERT_TRUE(succeeded(odbc, odbc.SQLPrepare(stmt, (SQLCHAR *)"INSERT INTO sample VALUES (?, ?)", SQL_NTS),
                          env, dbc, stmt));
    // The parameters are bound by address and read at each SQLExecute, so the loop just changes id
    // and name. These variables must stay alive as long as the bindings do.
    SQLINTEGER id = 0;
    char name[33] = {};
    // SQL_NTS tells the driver to take the length from the terminating NUL, so it fits names of
    // different lengths.
    SQLLEN nameLength = SQL_NTS;
    ASSERT_TRUE(succeeded(odbc,
                          odbc.SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id,
                                                0, nullptr),
                          env, dbc, stmt));
    ASSERT_TRUE(succeeded(odbc,
                          odbc.SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 32, 0, name,
                                                sizeof name, &nameLength),
                          env, dbc, stmt));
    const char *names[] = {"first", "second", "third"};
    for (int i = 0; i < 3; ++i) {
        id = 10 + i;
        std::strcpy(name, names[i]);
        ASSERT_TRUE(succeeded(odbc, odbc.SQLExecute(stmt), env, dbc, stmt));
        SQLLEN rows = 0;
        ASSERT_TRUE(succeeded(odbc, odbc.SQLRowCount(stmt, &rows), env, dbc, stmt));
        EXPECT_EQ(rows, 1);
    }
    ASSERT_TRUE(succeeded(odbc, odbc.SQLTransact(env, dbc, SQL_COMMIT), env, dbc, stmt));
    // Releases the bindings to the local variables, and the next call closes the statement's
    // cursor, so that the same handle can serve the SELECT.
    ASSERT_TRUE(succeeded(odbc, odbc.SQLFreeStmt(stmt, SQL_RESET_PARAMS), env, dbc, stmt));
    ASSERT_TRUE(succeeded(odbc, odbc.SQLFreeStmt(stmt, SQL_CLOSE), env, dbc, stmt));

    ASSERT_TRUE(succeeded(odbc,
                          odbc.SQLExecDirect(stmt, (SQLCHAR *)"SELECT id, name FROM sample ORDER BY id", SQL_NTS),
                          env, dbc, stmt));
    SQLINTEGER gotId = 0;
    char gotName[33] = {};
    SQLLEN idIndicator = 0;
    SQLLEN nameIndicator = 0;
    ASSERT_TRUE(succeeded(odbc, odbc.SQLBindCol(stmt, 1, SQL_C_SLONG, &gotId, 0, &idIndicator), env, dbc, stmt));
    ASSERT_TRUE(succeeded(odbc, odbc.SQLBindCol(stmt, 2, SQL_C_CHAR, gotName, sizeof gotName, &nameIndicator),
                          env, dbc, stmt));
    // ORDER BY id returns the rows in insertion order, 10, 11, 12, which lets names[i] serve as
    // the expected text.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(succeeded(odbc, odbc.SQLFetch(stmt), env, dbc, stmt));
        EXPECT_EQ(gotId, 10 + i);
        EXPECT_STREQ(gotName, names[i]);
    }
    EXPECT_EQ(odbc.SQLFetch(stmt), SQL_NO_DATA);

    // From here on, handles already freed are passed as null handles, so a failure is looked up on
    // one that still exists.
    EXPECT_TRUE(succeeded(odbc, odbc.SQLFreeStmt(stmt, SQL_DROP), env, dbc, SQL_NULL_HSTMT));
    // With autocommit off the SELECT may have opened a transaction too, and SQLDisconnect refuses
    // to work while one is open.
    EXPECT_TRUE(succeeded(odbc, odbc.SQLTransact(env, dbc, SQL_COMMIT), env, dbc, SQL_NULL_HSTMT));
    EXPECT_TRUE(succeeded(odbc, odbc.SQLDisconnect(dbc), env, dbc, SQL_NULL_HSTMT));
    EXPECT_TRUE(succeeded(odbc, odbc.SQLFreeConnect(dbc), env, SQL_NULL_HDBC, SQL_NULL_HSTMT));
    EXPECT_TRUE(succeeded(odbc, odbc.SQLFreeEnv(env), SQL_NULL_HENV, SQL_NULL_HDBC, SQL_NULL_HSTMT));

    struct stat info;
    // This has to be checked before environment goes out of scope, because its destructor deletes
    // the directory.
    ASSERT_EQ(stat(("/tmp/" + environment.user() + "/sqlite.db").c_str(), &info), 0)
        << "the database lives in the set-up's directory";

    // Comes after the last ODBC call, since the table's function pointers lead into the library
    // being released.
    EXPECT_EQ(DLDRIVEROdbc_unload(&odbc), 1);
    EXPECT_TRUE(tableIsZero(odbc));
}

}  // namespace
