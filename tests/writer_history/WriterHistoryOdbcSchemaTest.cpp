/* The tables of the database history: exact texts as SQLite stores them,
 * indexes, keeping and re-creating existing tables and rows, the WH row
 * statements, removals, and the TimesTen variant through the fake. */
#include "writer_history/WriterHistoryOdbcSchema.h"

#include "writer_history/WriterHistoryOdbcStatement.h"
#include "writer_history/WriterHistoryOdbcTestSupport.h"

#include "support/LogCapture.h"
#include "support/OdbcTestSupport.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

using jixtest::OdbcDataSources;
using jixtest::OdbcFake;
using jixtest::PrivateDatabaseServer;
using whodbc::execute;
using whodbc::Harness;
using whodbc::query;
using whodbc::ServerDatabase;

namespace {

using AllMasks = ScopedLogMasks<WriterHistoryLog_getBitmaps, WriterHistoryLog_setBitmaps>;

// Substitutes from left to right in a copy of text, so the constants passed in stay unchanged.
std::string replaceAll(std::string text, const std::string &from, const std::string &to)
{
    // The search resumes behind the inserted text, so a replacement that contains its own pattern
    // ends. Turning BINARY(20) into VARBINARY(20), as the MySQL test does, would otherwise find
    // the same BINARY(20) again and never stop. from must not be empty.
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// WH has no suffix in its name: histories in one database share it, and the id column tells their
// rows apart.
const char *const STANDARD_WH =
    "CREATE TABLE WH (id CHAR(28),last_available_sn BIGINT NOT NULL,last_source_timestamp "
    "BIGINT NOT NULL,crypto_tokens_length INT, crypto_tokens BLOB,primary key (id))";
/* $ is the suffix, K the key column, U the user-data columns. */
const char *const STANDARD_WS =
    "CREATE TABLE WS$ (sn BIGINT NOT NULL,set_first_sn BIGINT NOT NULL,virtual_sn BIGINT NOT "
    "NULL,virtual_guid BINARY(16),Ksource_timestamp BIGINT NOT NULL,writer_timestamp BIGINT NOT "
    "NULL,deadline BIGINT NOT NULL,flags TINYINT NOT NULL,Uprotocol_parameters VARBINARY(256),"
    "signature_offset INT NOT NULL,bitmap INT NOT NULL,kind TINYINT NOT NULL,"
    "filter_status_status INT,filter_status_state INT,sample_state TINYINT NOT NULL, priority "
    "INT NOT NULL, status_info_flags INT NOT NULL,source_guid BINARY(16),related_source_guid "
    "BINARY(16),related_reader_guid BINARY(16),is_appack TINYINT NOT NULL,is_durack TINYINT NOT "
    "NULL,primary key (sn)) ";
// The closing blank is part of the text sent to the driver, because a storage clause may follow
// it. Tests that look at sent texts compare with the blank, those that read sqlite_master go
// through stored().
const char *const STANDARD_WI =
    "CREATE TABLE WI$ (instance_key_hash BINARY(20) NOT NULL,registered INT NOT NULL,disposed "
    "TINYINT NOT NULL,key_data_0 VARBINARY(64),next_deadline BIGINT NOT NULL,dispose BIGINT NOT "
    "NULL,alive BIGINT NOT NULL,primary key (instance_key_hash)) ";
// Unlike WS and WI this text takes no storage clause and ends without a blank, so it is compared
// as it stands, also against sqlite_master.
const char *const STANDARD_DS =
    "CREATE TABLE DS$ (ds_name VARCHAR(256),dw_virtual_guid BINARY(16),last_proto_ack_sn "
    "BIGINT,ack_sn_interval_list VARBINARY(2048),primary key (ds_name, dw_virtual_guid))";

// Builds the WS text for one history. userData holds complete column definitions, each ending in a
// comma, such as "user_data_0 VARBINARY(1024),"; an empty string would leave no user-data column.
std::string expectedWs(const std::string &suffix, bool keyed, const std::string &userData)
{
    std::string t = replaceAll(STANDARD_WS, "$", suffix);
    // The marker is matched together with the word behind it, since a bare K or U would also hit
    // capitals elsewhere, such as the U in NULL. A keyed history gets instance_key_hash just
    // before source_timestamp, a keyless one loses the marker and nothing else.
    t = replaceAll(t, "Ksource", keyed ? "instance_key_hash BINARY(20) NOT NULL,source" : "source");
    return replaceAll(t, "Uprotocol", userData + "protocol");
}

/* Creates every table of h in history-creation order. */
int createAll(WriterHistoryOdbc *h, bool durable = true)
{
    // The && chain stops at the first step that fails, so a 0 leaves the later tables uncreated.
    // The WH table has to come before its row. A keyless history skips the instance table, and a
    // history that is not durable removes its DS table instead, with the quiet argument 1 because
    // the table may not exist.
    return WriterHistoryOdbcPlugin_createWriterHistoryTable(h) &&
           WriterHistoryOdbcPlugin_createWriterHistoryRow(h) &&
           (h->keyless || WriterHistoryOdbcPlugin_createInstanceTable(h)) &&
           WriterHistoryOdbcPlugin_createSampleTable(h) &&
           (durable ? WriterHistoryOdbcPlugin_createDurSubTable(h)
                    : WriterHistoryOdbcPlugin_dropDurSubTable(h, 1));
}

/* A table text as SQLite keeps it: without the blank that ends the texts
 * whose storage clause is empty. */
std::string stored(std::string text)
{
    // Drops one blank at most, so a text with two closing blanks would still differ.
    if (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::string master(WriterHistoryOdbc *h, const std::string &name)
{
    const auto rows = query(h, "SELECT sql FROM sqlite_master WHERE name='" + name + "'");
    return rows.empty() ? "<none>" : rows[0];
}

TEST(WriterHistoryOdbcSchemaTest, SQLiteHoldsTheExactTextsAndIndexes)
{
    JIX_SKIP_ON_ODBC_SERVER("reads the texts SQLite keeps in sqlite_master");
    OdbcDataSources sources;
    const std::string dsn = sources.addSqlite("texts");
    Harness harness;
    const std::string keyedSuffix = whodbc::suffixFor(1);
    const std::string keylessSuffix = whodbc::suffixFor(2);
    // Both histories use the same database file with different suffixes, so they share WH while
    // WS, WI and DS are separate.
    WriterHistoryOdbc *keyed = harness.history({{"dsn", dsn}}, keyedSuffix);
    WriterHistoryOdbc *keyless = harness.history({{"dsn", dsn}}, keylessSuffix, 1);
    ASSERT_TRUE(keyed && keyless);
    /* Two user-data columns by encapsulation number, one without size. */
    keyless->userDataColumns.count = 3;
    // The first number of an entry names the column and the last is its size: {0, 1, 100} becomes
    // user_data_0 VARBINARY(100) and {3, 3, 300} becomes user_data_3 VARBINARY(300). The entry
    // with size 0 gets no column, so user_data_2 is missing from the expected text. The entries
    // must be set before createAll forms the table.
    keyless->userDataColumns.entries[0] = {0, 1, 100};
    keyless->userDataColumns.entries[1] = {2, 2, 0};
    keyless->userDataColumns.entries[2] = {3, 3, 300};
    ASSERT_TRUE(createAll(keyed));
    // The keyless history meets the WH table that the keyed one has just made, and has to accept
    // it. The false argument takes the path that removes DS.
    ASSERT_TRUE(createAll(keyless, false));

    EXPECT_EQ(master(keyed, "WH"), STANDARD_WH);
    EXPECT_EQ(master(keyed, "WS" + keyedSuffix),
              stored(expectedWs(keyedSuffix, true, "user_data_0 VARBINARY(1024),")));
    EXPECT_EQ(master(keyed, "WI" + keyedSuffix), stored(replaceAll(STANDARD_WI, "$", keyedSuffix)));
    EXPECT_EQ(master(keyed, "DS" + keyedSuffix), replaceAll(STANDARD_DS, "$", keyedSuffix));
    EXPECT_EQ(master(keyless, "WS" + keylessSuffix),
              stored(expectedWs(keylessSuffix, false,
                                "user_data_0 VARBINARY(100),user_data_3 VARBINARY(300),")));
    // A keyless history has no instances to store, hence no WI table; DS is absent because this
    // history was created as not durable.
    EXPECT_EQ(master(keyless, "WI" + keylessSuffix), "<none>");
    EXPECT_EQ(master(keyless, "DS" + keylessSuffix), "<none>");

    // These texts keep their closing blank in sqlite_master, so they are compared without
    // stored(), unlike the table texts.
    const std::vector<std::string> keyedIndexes = {
        "CREATE INDEX I1$ ON WS$ (sample_state) ", "CREATE INDEX I2$ ON WS$ (instance_key_hash) ",
        "CREATE INDEX I4$ ON WS$ (virtual_guid, virtual_sn) ",
        "CREATE INDEX I6$ ON WS$ (is_appack,is_durack,sample_state) ",
        "CREATE INDEX I3$ ON WI$ (registered) "};
    for (const std::string &index : keyedIndexes) {
        const std::string text = replaceAll(index, "$", keyedSuffix);
        // "CREATE INDEX " is 13 characters long, so the two characters from position 13 are the
        // short index name, for example I1, and the suffix completes it.
        const std::string name = text.substr(13, 2) + keyedSuffix;
        EXPECT_EQ(master(keyed, name), text) << name;
    }
    // I2 covers instance_key_hash, a column the keyless WS table does not have. I6 uses columns
    // common to both kinds.
    EXPECT_EQ(master(keyless, "I2" + keylessSuffix), "<none>");
    EXPECT_NE(master(keyless, "I6" + keylessSuffix), "<none>");
    /* No crypto tokens: length 0 and NULL. */
    EXPECT_EQ(query(keyed, "SELECT crypto_tokens_length FROM WH WHERE id='" + keyedSuffix + "'"),
              std::vector<std::string>{"0"});
    EXPECT_EQ(query(keyed, "SELECT crypto_tokens FROM WH WHERE id='" + keyedSuffix + "'"),
              std::vector<std::string>{"<null>"});
}

// Three histories open the same file with the same suffix one after the other: the first fills the
// tables, the second keeps them and the third resets them.
TEST(WriterHistoryOdbcSchemaTest, RestoreKeepsRowsAndTablesAndRestoreZeroResetsThem)
{
    JIX_SKIP_ON_ODBC_SERVER("reads the indexes SQLite keeps in sqlite_master");
    OdbcDataSources sources;
    const std::string dsn = sources.addSqlite("restore");
    Harness harness;
    const std::string suffix = whodbc::suffixFor(3);
    const std::string where = " WHERE id='" + suffix + "'";
    WriterHistoryOdbc *first = harness.history({{"dsn", dsn}}, suffix);
    ASSERT_NE(first, nullptr);
    // The tokens must be in place before createAll, because the WH row is inserted there with
    // their length and bytes. They are three raw bytes without a terminator, so the length field
    // is what delimits them.
    ASSERT_NE(JIXOsapiHeap_allocateBufferNotAligned(&first->cryptoTokens, 3), nullptr);
    std::memcpy(first->cryptoTokens, "tok", 3);
    first->cryptoTokensLength = 3;
    ASSERT_TRUE(createAll(first));
    // The row did not exist before, so there is no state to restore.
    EXPECT_EQ(first->restoreExistingState, 0);
    EXPECT_EQ(query(first, "SELECT crypto_tokens_length FROM WH" + where),
              std::vector<std::string>{"3"});
    /* The prepared row update binds its values and the id. */
    ASSERT_TRUE(WriterHistoryOdbcPlugin_createUpdateWriterHistoryRowStatement(first));
    // The statement reads these fields when it is executed, not when it is prepared, so they can
    // be filled in after the statement was created.
    first->lastAvailableSnParam = 77;
    first->lastSourceTimestampParam = 88;
    ASSERT_TRUE(
        SQL_SUCCEEDED(first->connection->driver.SQLExecute(first->updateWriterHistoryRowStmt)));
    // Without this commit the update would still be pending when the history is dropped, and the
    // next one could not count on finding 77.
    first->connection->driver.SQLTransact(SQL_NULL_HENV, first->connection->manualCommitConnection,
                                          SQL_COMMIT);
    // Names the columns declared NOT NULL in WS and leaves the nullable ones out, so the statement
    // must grow if another mandatory column is added to the table.
    ASSERT_TRUE(execute(first, "INSERT INTO WS" + suffix +
                                   " (sn,set_first_sn,virtual_sn,instance_key_hash,"
                                   "source_timestamp,writer_timestamp,deadline,flags,"
                                   "signature_offset,bitmap,kind,sample_state,priority,"
                                   "status_info_flags,is_appack,is_durack) VALUES "
                                   "(1,1,1,x'00',0,0,0,0,0,0,0,1,0,0,0,0)"));
    // The history is closed before the next one opens, so whatever is read afterwards comes from
    // the database and not from fields in memory.
    harness.drop(first);

    /* restore 1: row, values and samples stay. */
    WriterHistoryOdbc *kept = harness.history({{"dsn", dsn}}, suffix);
    ASSERT_NE(kept, nullptr);
    ASSERT_TRUE(createAll(kept));
    // The existing WH row is what turns the state to 1; the value 77 below shows that it was not
    // overwritten with zeros.
    EXPECT_EQ(kept->restoreExistingState, 1);
    EXPECT_EQ(query(kept, "SELECT last_available_sn FROM WH" + where),
              std::vector<std::string>{"77"});
    EXPECT_EQ(query(kept, "SELECT COUNT(*) FROM WS" + suffix), std::vector<std::string>{"1"});
    harness.drop(kept);

    /* restore 0: the row is reset and the tables are empty again. */
    WriterHistoryOdbc *reset = harness.history({{"dsn", dsn}}, suffix);
    ASSERT_NE(reset, nullptr);
    // restore is read while the tables and the row are created, so it has to be changed between
    // opening the history and createAll.
    reset->restore = 0;
    // Starts from the opposite value, so the 0 expected below proves that creation writes the
    // field.
    reset->restoreExistingState = 1;
    ASSERT_TRUE(createAll(reset));
    EXPECT_EQ(reset->restoreExistingState, 0);
    // Joins the three columns into one string, so one comparison covers them. The token length
    // goes back from 3 to 0 because this history has no crypto tokens.
    EXPECT_EQ(query(reset,
                    "SELECT last_available_sn || ',' || last_source_timestamp || ',' || "
                    "crypto_tokens_length FROM WH" +
                        where),
              std::vector<std::string>{"0,0,0"});
    EXPECT_EQ(query(reset, "SELECT COUNT(*) FROM WS" + suffix), std::vector<std::string>{"0"});
    // Dropping WS takes its indexes along, so finding I6 shows that they were made again with the
    // table.
    EXPECT_NE(master(reset, "I6" + suffix), "<none>");
    // The old row was reset or replaced; a second row beside it would give 2.
    EXPECT_EQ(query(reset, "SELECT COUNT(*) FROM WH"), std::vector<std::string>{"1"});
}

TEST(WriterHistoryOdbcSchemaTest, KeyedAndKeylessTablesDoNotRestoreEachOther)
{
    AllMasks masks;
    OdbcDataSources sources;
    const std::string dsn = sources.addSqlite("mismatch");
    Harness harness;
    struct Case {
        int firstKeyless, secondKeyless;
        bool ok;
    };
    // Both mismatched directions must fail and both matching pairs must succeed, so a check that
    // looks at one direction only would be caught.
    const Case cases[] = {{1, 0, false}, {0, 1, false}, {1, 1, true}, {0, 0, true}};
    // Counts up so that each case has its own suffix and does not meet the WS table of an earlier
    // case.
    int n = 10;
    for (const Case &k : cases) {
        const std::string suffix = whodbc::suffixFor(n++);
        WriterHistoryOdbc *a = harness.history({{"dsn", dsn}}, suffix, k.firstKeyless);
        // WH and WS are enough here, as the mismatch is detected when the sample table is created.
        ASSERT_TRUE(WriterHistoryOdbcPlugin_createWriterHistoryTable(a) &&
                    WriterHistoryOdbcPlugin_createSampleTable(a));
        harness.drop(a);
        WriterHistoryOdbc *b = harness.history({{"dsn", dsn}}, suffix, k.secondKeyless);
        LogCapture log;
        EXPECT_EQ(WriterHistoryOdbcPlugin_createSampleTable(b), k.ok ? 1 : 0);
        if (!k.ok) {
            // The same message is expected in both directions, also when the keyed history is the
            // second one.
            EXPECT_EQ(log.text(),
                      "WriterHistoryOdbcPlugin_createSampleTable:!attempt to restore "
                      "on a keyed topic with an unkeyed topic\n");
        } else {
            EXPECT_EQ(log.text(), "");
        }
        harness.drop(b);
    }
}

TEST(WriterHistoryOdbcSchemaTest, QuietRemovalOfWhatIsAbsentSucceedsSilently)
{
    JIX_SKIP_ON_ODBC_SERVER("checks SQLite's own message for an absent table");
    AllMasks masks;
    OdbcDataSources sources;
    const std::string dsn = sources.addSqlite("drops");
    Harness harness;
    WriterHistoryOdbc *h = harness.history({{"dsn", dsn}}, whodbc::suffixFor(20));
    ASSERT_NE(h, nullptr);
    // The three removals share one signature, so a loop can check them. The second argument is the
    // quiet flag: 1 accepts an absent table without a log entry, 0 reports it and returns 0.
    int (*const drops[])(WriterHistoryOdbc *, int) = {WriterHistoryOdbcPlugin_dropSampleTable,
                                                      WriterHistoryOdbcPlugin_dropInstanceTable,
                                                      WriterHistoryOdbcPlugin_dropDurSubTable};
    for (auto drop : drops) {
        LogCapture log;
        EXPECT_EQ(drop(h, 1), 1);
        EXPECT_EQ(log.text(), "");
        EXPECT_EQ(drop(h, 0), 0);
        EXPECT_TRUE(log.contains("no such table")) << log.text();
    }
    /* The row of a missing WH table. */
    LogCapture log;
    // Nothing has created WH in this database, so the statement fails on the missing table itself
    // and not merely on a missing row.
    EXPECT_EQ(WriterHistoryOdbcPlugin_deleteWriterHistoryRow(h, 1), 1);
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(WriterHistoryOdbcPlugin_deleteWriterHistoryRow(h, 0), 0);
    EXPECT_TRUE(log.contains("delete writer history row")) << log.text();
    /* A suffix that is not base 32 is refused before any text is formed. */
    std::strcpy(h->tableSuffix, "X; DROP TABLE WH; --AAAAAAAAA");
    log.clear();
    OdbcFake::instance().reset();
    EXPECT_EQ(WriterHistoryOdbcPlugin_createSampleTable(h), 0);
    // The quiet flag excuses an absent table but not a bad suffix: the result is 0 although 1 was
    // passed.
    EXPECT_EQ(WriterHistoryOdbcPlugin_dropSampleTable(h, 1), 0);
    EXPECT_TRUE(log.contains("invalid table suffix"));
}

/* A history on the fake TimesTen of a version. */
struct TimesTen {
    // The order matters: the reset comes first so that it cannot undo the version, and the version
    // is set before the history connects to the fake. The driver_ptr attribute carries the fake's
    // address as text, which routes the driver calls to it.
    TimesTen(const char *version)
    {
        OdbcFake::instance().reset();
        OdbcFake::instance().dbmsVersion = version;
        h = harness.history({{"dsn", "tt"}, {"driver_ptr", OdbcFake::instance().pointerText()}},
                            whodbc::suffixFor(30));
    }
    Harness harness;
    // Belongs to harness and is valid as long as this object lives. It may be null if the history
    // could not be made, so tests check it first.
    WriterHistoryOdbc *h;
};

TEST(WriterHistoryOdbcSchemaTest, TimesTenTypesFromElevenTwoAndPagesOfTheLimits)
{
    struct Pages {
        int32_t limit;
        int pages;
    };
    // The limits follow limit / 256 rounded down: 255 gives 0, 1000 gives 3 and 100095 gives 390.
    // At 100096 the quotient is 391 and a fifth of it is taken, 78; likewise 200000 gives 781 and
    // then 156. The limit -1 maps to 7812.
    const Pages pages[] = {{-1, 7812}, {1000, 3},     {200000, 156},
                           {255, 0},   {100095, 390}, {100096, 78}};
    for (const Pages &p : pages)
        EXPECT_EQ(WriterHistoryOdbcSchema_pages(p.limit), p.pages) << p.limit;

    struct Case {
        const char *version;
        bool ttTypes;
    };
    // The release after the dot counts as well as the major version: 12.02 takes the TT_ types
    // while 12.01 stays with the standard ones.
    const Case cases[] = {
        {"11.02.0001", true}, {"12.02.0000", true}, {"12.01.0000", false}, {"07.00.0000", false}};
    for (const Case &k : cases) {
        TimesTen tt(k.version);
        ASSERT_NE(tt.h, nullptr);
        // Chosen to give the two hash clauses different page counts: 1000 samples make PAGES =3 in
        // WS, and -1 for the instances makes PAGES =7812 in WI.
        tt.h->maxSamples = 1000;
        tt.h->maxInstances = -1;
        ASSERT_TRUE(createAll(tt.h));
        const std::vector<std::string> texts = OdbcFake::instance().texts();
        const std::string s = tt.h->tableSuffix;
        auto has = [&](const std::string &text) {
            return std::find(texts.begin(), texts.end(), text) != texts.end();
        };
        // Finds a table by the start of its text when the rest is still to be examined; an empty
        // result means that no such statement was sent.
        auto starting = [&](const std::string &head) {
            for (const std::string &t : texts)
                if (t.compare(0, head.size(), head) == 0) return t;
            return std::string();
        };
        const std::string ws = starting("CREATE TABLE WS" + s);
        const std::string wi = starting("CREATE TABLE WI" + s);
        ASSERT_FALSE(ws.empty());
        /* The clause follows ") " as the texts spell it. */
        EXPECT_EQ(ws.substr(ws.size() - 33), "))  UNIQUE HASH ON (sn) PAGES =3 ") << ws;
        // The tail is cut by its exact length, 51 characters here and 33 for WS. The 18 more are
        // 15 for the longer column name and 3 for the longer page count.
        EXPECT_EQ(wi.substr(wi.size() - 51), "))  UNIQUE HASH ON (instance_key_hash) PAGES =7812 ")
            << wi;
        if (k.ttTypes) {
            EXPECT_TRUE(
                has("CREATE TABLE WH (id CHAR(28),last_available_sn TT_BIGINT NOT NULL,"
                    "last_source_timestamp TT_BIGINT NOT NULL,crypto_tokens_length "
                    "TT_INT, crypto_tokens BLOB,primary key (id))"));
            // More than the type names differ from the standard text: virtual_guid is NOT NULL
            // here, while priority and status_info_flags may be NULL.
            EXPECT_NE(ws.find("virtual_guid BINARY(16) NOT NULL,instance_key_hash BINARY(20) NOT "
                              "NULL,source_timestamp TT_BIGINT NOT NULL"),
                      std::string::npos)
                << ws;
            EXPECT_NE(ws.find("sample_state TT_TINYINT NOT NULL, priority TT_INT, "
                              "status_info_flags TT_INT,"),
                      std::string::npos);
            EXPECT_TRUE(has("CREATE TABLE DS" + s +
                            " (ds_name TT_VARCHAR(256),dw_virtual_guid "
                            "BINARY(16),last_proto_ack_sn TT_BIGINT,ack_sn_interval_list "
                            "VARBINARY(2048),primary key (ds_name, dw_virtual_guid))"));
        } else {
            EXPECT_TRUE(has(STANDARD_WH)) << k.version;
            // The standard text already ends in a blank and the clause begins with one, which
            // explains the two blanks in the tail checked above.
            EXPECT_EQ(ws, expectedWs(s, true, "user_data_0 VARBINARY(1024),") +
                              " UNIQUE HASH ON (sn) PAGES =3 ");
        }
        /* Indexes are made on TimesTen too. */
        EXPECT_TRUE(
            has("CREATE INDEX I6" + s + " ON WS" + s + " (is_appack,is_durack,sample_state) "));
        // The parameters are the id, the token length and the tokens; the two zeros start
        // last_available_sn and last_source_timestamp.
        EXPECT_TRUE(has("INSERT INTO WH VALUES (?,0,0,?,?)"));
    }
}

TEST(WriterHistoryOdbcSchemaTest, ExistingStatesOfTheFakeAreReadAsKeptTablesAndRows)
{
    AllMasks masks;
    TimesTen tt("11.02.0001");
    ASSERT_NE(tt.h, nullptr);
    OdbcFake &fake = OdbcFake::instance();
    // Scripted after the TimesTen object is built, because its constructor resets the fake.
    // SQLSTATE S0001 means the table exists, S0011 that the index exists, and 23000 a violated
    // constraint, here the duplicate id in WH.
    fake.script({"SQLExecDirect", "CREATE TABLE", 0, -1, SQL_ERROR, "S0001", 2207, "exists"});
    fake.script({"SQLExecDirect", "CREATE INDEX", 0, -1, SQL_ERROR, "S0011", 2231, "exists"});
    fake.script({"SQLExecDirect", "INSERT INTO WH", 0, 1, SQL_ERROR, "23000", 907, "unique"});
    LogCapture log;
    // The driver reports errors for tables, indexes and the row, yet creation succeeds and logs
    // nothing: existing objects are a normal case when state is restored.
    ASSERT_TRUE(createAll(tt.h));
    EXPECT_EQ(tt.h->restoreExistingState, 1);
    EXPECT_EQ(log.text(), "");
    /* A locking problem on a table creation is retried after a rollback. */
    fake.script({"SQLExecDirect", "CREATE TABLE WH", 0, 2, SQL_ERROR, "S1000", 6001, "lock"});
    EXPECT_EQ(WriterHistoryOdbcPlugin_createWriterHistoryTable(tt.h), 1);
}

// Searches the statements the fake has noted, which the tests against real servers use too. The
// match is exact, including a closing blank.
bool recorded(const std::string &text)
{
    const auto texts = OdbcFake::instance().texts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

TEST(WriterHistoryOdbcSchemaTest, PostgreSQLTakesByteaTextsExistingStatesAndNoIndex)
{
    ServerDatabase db(PrivateDatabaseServer::POSTGRESQL);
    // Without a usable server the test is skipped with the reason, not failed.
    if (db.server == nullptr) GTEST_SKIP() << db.whyNot;
    Harness harness;
    const std::string suffix = whodbc::suffixFor(40);
    WriterHistoryOdbc *h = harness.history(db.attributes(), suffix);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->connection->dialect, WRITERHISTORY_ODBC_DIALECT_POSTGRESQL);
    ASSERT_TRUE(createAll(h));
    EXPECT_TRUE(
        recorded("CREATE TABLE WH (id CHAR(28),last_available_sn BIGINT NOT NULL,"
                 "last_source_timestamp BIGINT NOT NULL,crypto_tokens_length INT, "
                 "crypto_tokens BYTEA,primary key (id))"));
    // PostgreSQL has neither BINARY, VARBINARY nor TINYINT, so the binary columns become BYTEA,
    // without their lengths, and the small integers become SMALLINT. As on TimesTen with TT_
    // types, priority and status_info_flags may be NULL.
    EXPECT_TRUE(recorded(
        "CREATE TABLE WS" + suffix +
        " (sn BIGINT NOT NULL,set_first_sn BIGINT NOT NULL,virtual_sn BIGINT NOT NULL,"
        "virtual_guid BYTEA,instance_key_hash BYTEA NOT NULL,source_timestamp BIGINT NOT NULL,"
        "writer_timestamp BIGINT NOT NULL,deadline BIGINT NOT NULL,flags SMALLINT NOT NULL,"
        "user_data_0 BYTEA,protocol_parameters BYTEA,signature_offset INT NOT NULL,bitmap INT "
        "NOT NULL,kind SMALLINT NOT NULL,filter_status_status INT,filter_status_state INT,"
        "sample_state SMALLINT NOT NULL, priority INT,status_info_flags INT,source_guid BYTEA,"
        "related_source_guid BYTEA,related_reader_guid BYTEA,is_appack SMALLINT NOT NULL,"
        "is_durack SMALLINT NOT NULL,primary key (sn)) "));
    EXPECT_TRUE(recorded("CREATE TABLE WI" + suffix +
                         " (instance_key_hash BYTEA NOT NULL,registered INT NOT NULL,disposed "
                         "SMALLINT NOT NULL,key_data_0 BYTEA,next_deadline BIGINT NOT NULL,"
                         "dispose BIGINT NOT NULL,alive BIGINT NOT NULL,primary key "
                         "(instance_key_hash)) "));
    EXPECT_TRUE(recorded("CREATE TABLE DS" + suffix +
                         " (ds_name VARCHAR(256),dw_virtual_guid BYTEA,last_proto_ack_sn BIGINT,"
                         "ack_sn_interval_list BYTEA,primary key (ds_name, dw_virtual_guid))"));
    for (const std::string &text : OdbcFake::instance().texts())
        EXPECT_EQ(text.find("CREATE INDEX"), std::string::npos) << text;
    // PostgreSQL makes an index for each primary key by itself and names it with the ending _pkey.
    // Those are filtered out, so the count covers indexes made by a statement.
    EXPECT_EQ(query(h,
                    "SELECT COUNT(*) FROM pg_indexes WHERE schemaname='public' AND indexname NOT "
                    "LIKE '%pkey'"),
              std::vector<std::string>{"0"});
    harness.drop(h);

    /* Again: 42P07 for every table and 23505 for the row keep them. */
    AllMasks masks;
    LogCapture log;
    WriterHistoryOdbc *again = harness.history(db.attributes(), suffix);
    ASSERT_TRUE(createAll(again));
    // State 1 along with an empty log shows that the server's errors were taken as existing tables
    // and an existing row.
    EXPECT_EQ(again->restoreExistingState, 1);
    EXPECT_EQ(log.text(), "");
}

TEST(WriterHistoryOdbcSchemaTest, PostgreSQLCheckpointingCreatesOverKeptTables)
{
    ServerDatabase db(PrivateDatabaseServer::POSTGRESQL);
    if (db.server == nullptr) GTEST_SKIP() << db.whyNot;
    Harness harness;
    const std::string suffix = whodbc::suffixFor(41);
    // Round 0 creates the tables, round 1 finds them in place under the same suffix.
    for (int round = 0; round < 2; ++round) {
        /* One connection with autocommit off: a failed CREATE would abort
         * the transaction of every later statement unless each statement
         * ends its own. */
        WriterHistoryOdbc *h =
            harness.history(db.attributes({{"checkpoint_volume", "10"}}), suffix);
        ASSERT_NE(h, nullptr);
        // The rest of the test depends on this: with two separate connections a failed CREATE
        // would not disturb the other statements.
        ASSERT_EQ(h->connection->autocommitConnection, h->connection->manualCommitConnection);
        ASSERT_TRUE(createAll(h)) << round;
        EXPECT_EQ(h->restoreExistingState, round == 1 ? 1 : 0);
        // Also shows that the connection still accepts statements after the failed ones of round
        // 1, as PostgreSQL refuses queries in an aborted transaction.
        EXPECT_EQ(query(h, "SELECT COUNT(*) FROM WH WHERE id='" + suffix + "'"),
                  std::vector<std::string>{"1"});
        harness.drop(h);
    }
    /* With restore 0 the tables are dropped and made again, still in one
     * connection. */
    WriterHistoryOdbc *reset =
        harness.history(db.attributes({{"checkpoint_volume", "10"}}), suffix);
    // Set before createAll, which otherwise would keep the tables left by the two rounds.
    reset->restore = 0;
    ASSERT_TRUE(createAll(reset));
    EXPECT_EQ(reset->restoreExistingState, 0);
}

TEST(WriterHistoryOdbcSchemaTest, MariaDBAsItReportsItselfAndAsMySQL)
{
    ServerDatabase db(PrivateDatabaseServer::MARIADB);
    if (db.server == nullptr) GTEST_SKIP() << db.whyNot;
    Harness harness;
    /* As the driver reports it: another database, standard texts, no index. */
    const std::string plain = whodbc::suffixFor(50);
    WriterHistoryOdbc *h = harness.history(db.attributes(), plain);
    ASSERT_NE(h, nullptr);
    // The dialect follows the name the driver reports, so MariaDB under its own name is not
    // treated as MySQL.
    EXPECT_EQ(h->connection->dialect, WRITERHISTORY_ODBC_DIALECT_OTHER);
    ASSERT_TRUE(createAll(h));
    EXPECT_TRUE(recorded(STANDARD_WH));
    EXPECT_TRUE(recorded(replaceAll(STANDARD_WI, "$", plain)));
    EXPECT_FALSE(recorded("CREATE INDEX I1" + plain + " ON WS" + plain + " (sample_state) "));
    harness.drop(h);

    /* Reported as MySQL: VARBINARY key hash in WI, BINARY in WS, indexes,
     * and a second creation accepts the existing table, row and index. */
    OdbcFake::instance().nameOverride = "MySQL";
    const std::string mysql = whodbc::suffixFor(51);
    for (int round = 0; round < 2; ++round) {
        AllMasks masks;
        LogCapture log;
        WriterHistoryOdbc *m = harness.history(db.attributes(), mysql);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->connection->dialect, WRITERHISTORY_ODBC_DIALECT_MYSQL);
        ASSERT_TRUE(createAll(m)) << log.text();
        // The state equals the round number: 0 when the row is new, 1 when it was already there.
        EXPECT_EQ(m->restoreExistingState, round);
        EXPECT_EQ(log.text(), "");
        // WI is the one table whose key hash changes type for MySQL; the WS text expected next
        // still has BINARY(20).
        EXPECT_TRUE(recorded(
            replaceAll(replaceAll(STANDARD_WI, "$", mysql), "BINARY(20)", "VARBINARY(20)")));
        EXPECT_TRUE(recorded(expectedWs(mysql, true, "user_data_0 VARBINARY(1024),")));
        EXPECT_TRUE(recorded("CREATE INDEX I6" + mysql + " ON WS" + mysql +
                             " (is_appack,is_durack,sample_state) "));
        harness.drop(m);
    }
}

}  // namespace
