/* The ODBC result helpers and the locking-problem retry of statement
 * preparation, against the fake driver table. */
#include "writer_history/WriterHistoryOdbcError.h"
#include "writer_history/WriterHistoryOdbcStatement.h"

#include "writer_history/WriterHistoryOdbcTestSupport.h"

#include "support/LogCapture.h"
#include "support/OdbcTestSupport.h"
#include "support/ScopedLogMasks.h"
#include "support/TestTiming.h"

#include "platform/MonotonicClock.h"

#include <gtest/gtest.h>

#include <chrono>

using jixtest::OdbcFake;
using jixtest::OdbcFakeAnswer;

namespace {

using AllMasks = ScopedLogMasks<WriterHistoryLog_getBitmaps, WriterHistoryLog_setBitmaps>;

// Builds a connection that was not opened through any driver manager: apart from the copied driver
// table and the dialect, the fields stay zero. That is enough for the result helpers, which take
// the connection as an argument; the statement builders need the fuller FakeHistory below.
WriterHistoryOdbcConnection fakeConnection(int dialect)
{
    WriterHistoryOdbcConnection c;
    // The clearing has to come first, since after the two assignments it would wipe the driver
    // table and the dialect again.
    std::memset(&c, 0, sizeof c);
    c.driver = *OdbcFake::instance().table();
    c.dialect = dialect;
    return c;
}

// Each row feeds one return code to the handler with logging on and compares both the result and
// the complete log text. A warning is logged yet counts as success, while the failures carry the
// [FATAL] prefix. SQL_NO_DATA appears twice because its outcome depends on noDataIsSuccess: 1
// gives a silent success, 0 gives "no data found".
TEST(WriterHistoryOdbcErrorTest, EachReturnCodeHasItsDetailResultAndLevel)
{
    struct Case {
        const char *name;
        SQLRETURN rc;
        int noDataIsSuccess;
        int result;
        const char *line; /* "" nothing logged */
    };
    const Case cases[] = {
        {"success", SQL_SUCCESS, 0, 1, ""},
        {"info", SQL_SUCCESS_WITH_INFO, 0, 1, "ctx:!op - ODBC: warning: 01000 7 text\n"},
        {"error", SQL_ERROR, 0, 0, "[FATAL] ctx:!op - ODBC: error: 01000 7 text\n"},
        {"invalid", SQL_INVALID_HANDLE, 0, 0, "[FATAL] ctx:!op - ODBC: invalid handle\n"},
        {"still", SQL_STILL_EXECUTING, 0, 0, "[FATAL] ctx:!op - ODBC: still executing\n"},
        {"need", SQL_NEED_DATA, 0, 0, "[FATAL] ctx:!op - ODBC: need data\n"},
        {"nodata allowed", SQL_NO_DATA, 1, 1, ""},
        {"nodata", SQL_NO_DATA, 0, 0, "[FATAL] ctx:!op - ODBC: no data found\n"},
        {"unknown", 42, 0, 0, "[FATAL] ctx:!op - ODBC: unknown return code\n"},
    };
    AllMasks masks;
    WriterHistoryOdbcConnection c = fakeConnection(WRITERHISTORY_ODBC_DIALECT_SQLITE);
    for (const Case &k : cases) {
        OdbcFake::instance().reset();
        // The address serves as an identity under which the fake files diagnostics; nothing here
        // reads through it.
        void *stmt = reinterpret_cast<void *>(0x40);
        /* Diagnostics as the driver would give them for this handle. */
        OdbcFake::instance().script({"SQLPrepare", "", 0, 1, SQL_ERROR, "01000", 7, "text"});
        SQLRETURN ignored;
        // Playing the failing driver call directly leaves 01000, 7 and "text" waiting for this
        // handle. Its own return code is dropped because the handler is given k.rc instead. The
        // same diagnostics are thus present in every row, which shows that codes such as
        // SQL_NEED_DATA are described by fixed words and not by what the driver has to say.
        OdbcFake::instance().answer("SQLPrepare", "", &ignored, stmt);
        LogCapture log;
        EXPECT_EQ(
            WriterHistoryOdbcPlugin_handleODBCError(nullptr, k.rc, WRITERHISTORY_ODBC_HANDLE_STMT,
                                                    stmt, &c, k.noDataIsSuccess, 1, "ctx", "op"),
            k.result)
            << k.name;
        EXPECT_EQ(log.text(), k.line) << k.name;
    }
}

// An error counts as a locking problem when three things hold together: the dialect is TimesTen,
// the native error is 6001, 6002 or 6003, and the caller passed a flag pointer. The handler then
// returns 1, sets the flag and logs nothing, leaving the retry to the caller. With one condition
// missing, as with 6004 or a null pointer, it is an ordinary logged error with result 0.
TEST(WriterHistoryOdbcErrorTest, LockingProblemsAreTimesTenNativesForCallersThatAsk)
{
    struct Case {
        const char *name;
        int dialect;
        int native;
        bool askFlag;
        int result;
        int flag;
        bool logged;
    };
    const Case cases[] = {
        {"timesten 6002 asked", WRITERHISTORY_ODBC_DIALECT_TIMESTEN, 6002, true, 1, 1, false},
        {"timesten 6001 asked", WRITERHISTORY_ODBC_DIALECT_TIMESTEN, 6001, true, 1, 1, false},
        {"timesten 6003 asked", WRITERHISTORY_ODBC_DIALECT_TIMESTEN, 6003, true, 1, 1, false},
        {"timesten 6004", WRITERHISTORY_ODBC_DIALECT_TIMESTEN, 6004, true, 0, 0, true},
        {"timesten not asked", WRITERHISTORY_ODBC_DIALECT_TIMESTEN, 6002, false, 0, 0, true},
        {"sqlite 6002", WRITERHISTORY_ODBC_DIALECT_SQLITE, 6002, true, 0, 0, true},
        {"mysql 6002", WRITERHISTORY_ODBC_DIALECT_MYSQL, 6002, true, 0, 0, true},
    };
    AllMasks masks;
    for (const Case &k : cases) {
        WriterHistoryOdbcConnection c = fakeConnection(k.dialect);
        OdbcFake::instance().reset();
        void *dbc = reinterpret_cast<void *>(0x80);
        OdbcFake::instance().script(
            {"SQLTransact", "", 0, 1, SQL_ERROR, "S1T00", k.native, "lock"});
        SQLRETURN ignored;
        OdbcFake::instance().answer("SQLTransact", "", &ignored, dbc);
        // Starting from 7, which is neither expected value, proves that the handler writes the
        // flag in both outcomes. For 6004 it must become 0, so a caller in a retry loop cannot
        // read a stale 1 from an earlier attempt.
        int flag = 7;
        LogCapture log;
        EXPECT_EQ(WriterHistoryOdbcPlugin_handleODBCError(k.askFlag ? &flag : nullptr, SQL_ERROR,
                                                          WRITERHISTORY_ODBC_HANDLE_DBC, dbc, &c, 0,
                                                          1, "ctx", "op"),
                  k.result)
            << k.name;
        // Without a flag pointer the handler cannot reach the variable, so there is nothing to
        // compare.
        if (k.askFlag) {
            EXPECT_EQ(flag, k.flag) << k.name;
        }
        EXPECT_EQ(!log.text().empty(), k.logged) << k.name << log.text();
        if (k.logged) {
            char expected[128];
            // The native number is part of the expected text, for example "error: S1T00 6004
            // lock", so a message with diagnostics from another row would not match.
            std::snprintf(expected, sizeof expected, "error: S1T00 %d lock", k.native);
            EXPECT_TRUE(log.contains(expected)) << k.name << log.text();
        }
    }
}

TEST(WriterHistoryOdbcErrorTest, LogFlagOffDoesNotJudgeAndUnreadableDiagnosticsFail)
{
    AllMasks masks;
    WriterHistoryOdbcConnection c = fakeConnection(WRITERHISTORY_ODBC_DIALECT_OTHER);
    OdbcFake::instance().reset();
    {
        LogCapture log;
        // The 0 before "ctx" switches logging off, and with it the judgement: SQL_NEED_DATA, which
        // gives 0 in the table above, returns 1 here. A caller that passes 0 must therefore look
        // at the return code itself.
        EXPECT_EQ(WriterHistoryOdbcPlugin_handleODBCError(nullptr, SQL_NEED_DATA,
                                                          WRITERHISTORY_ODBC_HANDLE_STMT, nullptr,
                                                          &c, 0, 0, "ctx", "op"),
                  1);
        EXPECT_EQ(log.text(), "");
    }
    {
        /* SQLError itself fails. */
        OdbcFake::instance().script({"SQLError", "", 0, 1, SQL_ERROR});
        LogCapture log;
        EXPECT_EQ(WriterHistoryOdbcPlugin_handleODBCError(
                      nullptr, SQL_ERROR, WRITERHISTORY_ODBC_HANDLE_STMT,
                      reinterpret_cast<void *>(0x99), &c, 0, 1, "ctx", "op"),
                  0);
        EXPECT_EQ(log.text(),
                  "WriterHistoryOdbcPlugin_handleODBCError:!retrieve error information\n"
                  "[FATAL] ctx:!get ODBC error\n");
    }
    {
        // State and native error start with leftovers so that the checks below show them being
        // overwritten: with no handle to ask, the call still succeeds, empties the state, zeroes
        // the number and supplies a fixed message.
        char state[6] = "x";
        SQLINTEGER native = 5;
        char message[64] = "";
        EXPECT_EQ(WriterHistoryOdbcPlugin_getODBCError(state, &native, message, sizeof message,
                                                       SQL_ERROR, WRITERHISTORY_ODBC_HANDLE_NONE,
                                                       nullptr, &c, "ctx"),
                  1);
        EXPECT_STREQ(message, "no error information available");
        EXPECT_STREQ(state, "");
        EXPECT_EQ(native, 0);
        LogCapture log;
        // The value 9 is no known handle kind, so this call fails, unlike the one for
        // WRITERHISTORY_ODBC_HANDLE_NONE. The capture is created after that first call and holds
        // the complaint of this one alone.
        EXPECT_EQ(WriterHistoryOdbcPlugin_getODBCError(state, &native, message, sizeof message,
                                                       SQL_ERROR, 9, nullptr, &c, "ctx"),
                  0);
        EXPECT_EQ(log.text(), "ctx:!invalid handle in SQLError\n");
    }
}

/* A history on the fake TimesTen, for the statement builders. */
struct FakeHistory {
    explicit FakeHistory(const std::string &name = "TimesTen")
    {
        // The order matters: the reset comes before the name is set, and the name must be in place
        // before the history is created, because the dialect is chosen from it then. "TimesTen"
        // yields the dialect that retries locking problems, "Other DB" one that does not.
        OdbcFake::instance().reset();
        OdbcFake::instance().dbmsName = name;
        h = harness.history({{"dsn", "fake"}, {"driver_ptr", OdbcFake::instance().pointerText()}},
                            whodbc::suffixFor(1));
    }
    whodbc::Harness harness;
    // Stays null when the history could not be created, so each test asserts on it before use.
    WriterHistoryOdbc *h = nullptr;
};

// Builds a statement without parameters or result columns, so that preparation is the step under
// test. The text "UPDATE x" is what the scripts match on, the 1 after it says that the text fitted
// its buffer, and the last argument is the context that begins the log line. Returns 1 on success
// and 0 on failure.
int buildUpdateRow(WriterHistoryOdbc *h)
{
    return WriterHistoryOdbcStatement_build(
        h, &h->updateWriterHistoryRowStmt, WRITERHISTORY_ODBC_ON_REGULAR, "UPDATE x", 1, "too long",
        nullptr, 0, nullptr, 0, "WriterHistoryOdbcPlugin_createTestStatement");
}

TEST(WriterHistoryOdbcErrorTest, SixLockingProblemsEndThePrepareAtTheRetryLimit)
{
    AllMasks masks;
    FakeHistory f;
    ASSERT_NE(f.h, nullptr);
    ASSERT_EQ(f.h->connection->dialect, WRITERHISTORY_ODBC_DIALECT_TIMESTEN);
    OdbcFake &fake = OdbcFake::instance();
    // The count of -1 makes the answer repeat without end, so it is the builder's own limit that
    // stops the attempts: one first try and five retries.
    fake.script({"SQLPrepare", "UPDATE x", 0, -1, SQL_ERROR, "S1000", 6002, "lock"});
    // Creating the history may already have ended transactions, so rollbacks are counted from
    // here. SQLPrepare needs no such base, as its count is still zero at this point.
    const int rollbacksBefore = fake.count("SQLTransact");
    LogCapture log;
    // The steady clock is unaffected by changes of the system time. The elapsed time is checked
    // from below alone, since a busy machine can stretch the pauses but not shorten them; 110 ms
    // leaves a little room under the computed 116 ms.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(buildUpdateRow(f.h), 0);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(fake.count("SQLPrepare"), 6);
    /* Six locking rollbacks, then the builder's final rollback. */
    EXPECT_EQ(fake.count("SQLTransact") - rollbacksBefore, 7);
    /* Five pauses of 100000000 / 2^32 s: about 116 ms. */
    EXPECT_GE(elapsed, std::chrono::milliseconds(110));
    // The whole log is this one line: the six separate locking errors stay silent, and the failure
    // is reported once, when the limit is reached.
    EXPECT_EQ(log.text(),
              "WriterHistoryOdbcPlugin_createTestStatement:!maximum number of retries reached "
              "when encountering locking problem\n");
}

TEST(WriterHistoryOdbcErrorTest, TwoLockingProblemsThenSuccessIsSilentAfterThreeAttempts)
{
    AllMasks masks;
    FakeHistory f;
    ASSERT_NE(f.h, nullptr);
    OdbcFake &fake = OdbcFake::instance();
    // Here the lock is answered twice and the third attempt gets the fake's normal answer. Native
    // error 6003 also takes the upper end of the locking range through the builder.
    fake.script({"SQLPrepare", "UPDATE x", 0, 2, SQL_ERROR, "S1000", 6003, "lock"});
    const int transactsBefore = fake.count("SQLTransact");
    LogCapture log;
    EXPECT_EQ(buildUpdateRow(f.h), 1);
    EXPECT_EQ(fake.count("SQLPrepare"), 3);
    /* Two rollbacks and the commit on the regular connection. */
    EXPECT_EQ(fake.count("SQLTransact") - transactsBefore, 3);
    // A lock that was overcome leaves no trace in the log, neither an error nor a warning.
    EXPECT_EQ(log.text(), "");
}

TEST(WriterHistoryOdbcErrorTest, OtherDialectsDoNotRetryTimesTenNatives)
{
    AllMasks masks;
    FakeHistory f("Other DB");
    ASSERT_NE(f.h, nullptr);
    OdbcFake &fake = OdbcFake::instance();
    fake.script({"SQLPrepare", "UPDATE x", 0, -1, SQL_ERROR, "S1000", 6002, "lock"});
    LogCapture log;
    EXPECT_EQ(buildUpdateRow(f.h), 0);
    // The script would fail every further attempt as well, so a count of 1 shows that the builder
    // gave up at once and treated 6002 as an ordinary error.
    EXPECT_EQ(fake.count("SQLPrepare"), 1);
    EXPECT_TRUE(log.contains("prepare statement - ODBC: error: S1000 6002 lock")) << log.text();
    EXPECT_TRUE(log.contains("failed to rollback transaction") == false);
}

/* A direct execution that meets a locking problem and then a return code
 * without diagnostics: the second attempt is judged on its own result, not
 * on the native error the first one left behind. */
TEST(WriterHistoryOdbcErrorTest, ADirectExecutionAfterALockIsJudgedOnItsOwnResult)
{
    struct Case {
        const char *name;
        SQLRETURN second; /* what the second attempt returns */
        int quiet;
        int result;
    };
    const Case cases[] = {
        {"no data", SQL_NO_DATA, 0, WRITERHISTORY_ODBC_DIRECT_FAILED},
        {"invalid handle", SQL_INVALID_HANDLE, 0, WRITERHISTORY_ODBC_DIRECT_FAILED},
        {"no data, quiet", SQL_NO_DATA, 1, WRITERHISTORY_ODBC_DIRECT_OK},
    };
    AllMasks masks;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        FakeHistory f;
        ASSERT_NE(f.h, nullptr);
        ASSERT_EQ(f.h->connection->dialect, WRITERHISTORY_ODBC_DIALECT_TIMESTEN);
        OdbcFake &fake = OdbcFake::instance();
        // The two scripts for the same text are used in turn: the first answers one execution with
        // a lock, the second answers those that follow. The second has no state, number or
        // message, so anything found in the diagnostic afterwards could only be left over from the
        // first.
        fake.script({"SQLExecDirect", "DELETE z", 0, 1, SQL_ERROR, "S1000", 6002, "lock"});
        fake.script({"SQLExecDirect", "DELETE z", 0, -1, k.second});
        const int executionsBefore = fake.count("SQLExecDirect");
        const WriterHistoryOdbcDirectOptions options = {
            1, k.quiet, "rollback transaction (locking problem)", nullptr, nullptr};
        WriterHistoryOdbcDiagnostic d;
        LogCapture log;
        EXPECT_EQ(WriterHistoryOdbcStatement_executeDirect(f.h, "DELETE z", &options, "delete z",
                                                           "ctx", &d),
                  k.result);
        // One locked execution and one retry. If the old 6002 were still consulted, the second
        // result would look like another lock and the attempts would run on towards the retry
        // limit.
        EXPECT_EQ(fake.count("SQLExecDirect") - executionsBefore, 2);
        EXPECT_EQ(d.rc, k.second);
        EXPECT_EQ(d.nativeError, 0);
        EXPECT_STREQ(d.sqlState, "");
        EXPECT_FALSE(log.contains("maximum number of retries")) << log.text();
    }
}

// Pins the builder's order of work: the statement handle is stored in its slot, the text length is
// judged, and binding and preparation come after that. A filled slot is therefore no proof of a
// usable statement; the return value has to be checked.
TEST(WriterHistoryOdbcErrorTest, BuilderStoresItsHandleFirstAndRefusesLongTextsBeforeBinding)
{
    AllMasks masks;
    FakeHistory f;
    ASSERT_NE(f.h, nullptr);
    OdbcFake &fake = OdbcFake::instance();
    const WriterHistoryOdbcBinding parameter = {"sn", SQL_C_SBIGINT, SQL_BIGINT, 0, &f.h->snParam,
                                                0,    nullptr};
    LogCapture log;
    // The 0 after the text reports that it did not fit, and that alone causes the refusal, with
    // the next argument used as the log message.
    EXPECT_EQ(WriterHistoryOdbcStatement_build(
                  f.h, &f.h->setReclaimableStmt, WRITERHISTORY_ODBC_ON_REGULAR, "", 0,
                  "sql string too long", &parameter, 1, nullptr, 0, "ctx"),
              0);
    EXPECT_NE(f.h->setReclaimableStmt, nullptr);
    EXPECT_EQ(fake.count("SQLBindParameter"), 0);
    EXPECT_EQ(fake.count("SQLPrepare"), 0);
    EXPECT_EQ(log.text(), "ctx:!sql string too long\n");

    /* A warning on prepare is logged and the builder succeeds. */
    fake.script({"SQLPrepare", "UPDATE y", 0, 1, SQL_SUCCESS_WITH_INFO, "01000", 0, "note"});
    // Drops the refusal logged above, because the comparison below covers the complete text.
    log.clear();
    EXPECT_EQ(WriterHistoryOdbcStatement_build(f.h, &f.h->changeDurAckStateStmt,
                                               WRITERHISTORY_ODBC_ON_REGULAR, "UPDATE y", 1, "",
                                               &parameter, 1, nullptr, 0, "ctx"),
              1);
    EXPECT_EQ(log.text(), "ctx:!prepare statement - ODBC: warning: 01000 0 note\n");
}

// The valid characters are the digits and the capitals A to V, 32 in all. The rows sit on the
// edges: a last character V passes and W fails, lower case fails, and lengths of 27 and 29 fail
// around the required 28.
TEST(WriterHistoryOdbcErrorTest, SuffixMustBeTwentyEightBase32Characters)
{
    struct Case {
        const char *suffix;
        int valid;
    };
    const Case cases[] = {
        {"0123456789ABCDEFGHIJKLMNOPQR", 1},  {"0123456789ABCDEFGHIJKLMNOPQV", 1},
        {"0123456789ABCDEFGHIJKLMNOPQW", 0},  {"0123456789abcdefghijklmnopqr", 0},
        {"0123456789ABCDEFGHIJKLMNOPQ", 0},   {"0123456789ABCDEFGHIJKLMNOPQRS", 0},
        {"0123456789ABCDEFGHIJKLMN'; --", 0}, {"", 0},
    };
    for (const Case &k : cases)
        EXPECT_EQ(WriterHistoryOdbcStatement_isValidSuffix(k.suffix), k.valid) << k.suffix;
    EXPECT_EQ(WriterHistoryOdbcStatement_isValidSuffix(nullptr), 0);
}

}  // namespace
