/* Stored values a database history cannot take back: refused at its
 * creation, naming the table, the column and the row; a row planted while
 * the history runs fails only its own read. */
#include "WriterHistoryOdbcRestoreFixture.h"

namespace {

/* ------------------------------------------------------------------------
 * Stored values the history cannot take back: refused at the creation, naming the table,
 * the column and the row; a row planted while the history runs fails only its own read */

/* text with %WS%, %WI% and %ID% replaced by the writer's tables and writer row id. */
std::string forWriter(std::string text, const std::string &suffix)
{
    const std::pair<const char *, std::string> names[] = {
        {"%WS%", "WS" + suffix}, {"%WI%", "WI" + suffix}, {"%ID%", suffix}};
    for (const auto &n : names)
        for (size_t at = text.find(n.first); at != std::string::npos; at = text.find(n.first))
            text.replace(at, std::strlen(n.first), n.second);
    return text;
}

/* The octet length of column as the test's database computes it. */
std::string octetLength(const std::string &column)
{
    return jixtest::odbcTestServerMode() ? "LENGTH(" + column + ")"
                                         : "LENGTH(CAST(" + column + " AS BLOB))";
}

/* n zero octets as a binary literal (the test's databases all read X'..'). */
std::string zeros(int n) { return "X'" + std::string(static_cast<size_t>(2 * n), '0') + "'"; }

/* One hostile stored value, planted over the rows 4..6 of instance 1 of a keyed writer
 * (user data 256 octets, key 24, protocol parameters 64). */
struct Planted {
    const char *name;
    std::vector<std::string> sql; /* with the placeholders of forWriter */
    const char *table;            /* with a column: where the planted value must be */
    const char *column;           /* NULL: not a length case */
    int octets;                   /* its planted length */
    uint32_t sampleSize;          /* the writer's sample size at the restart */
    std::string refusal;          /* the text logged, with the placeholders */
};

TEST(WriterHistoryOdbcRestoreRefusalTest, UnfitStoredValuesRefuseTheCreationNamingTheirRow)
{
    const std::string key1 = "0100000000000000000000000000000000000010";
    const Planted cases[] = {
        {"user data over the sample size",
         {"UPDATE %WS% SET user_data_0=" + zeros(300) + " WHERE sn=5"},
         "%WS%",
         "user_data_0",
         300,
         256,
         "stored value does not fit: table %WS%, column user_data_0, sn 5: 300 octets, the "
         "history reads at most 256"},
        {"a restart with a smaller sample size",
         {"UPDATE %WS% SET user_data_0=" + zeros(200) + " WHERE sn=5"},
         "%WS%",
         "user_data_0",
         200,
         128,
         "stored value does not fit: table %WS%, column user_data_0, sn 5: 200 octets, the "
         "history reads at most 128"},
        {"protocol parameters over their limit",
         {"UPDATE %WS% SET protocol_parameters=" + zeros(65) + " WHERE sn=6"},
         "%WS%",
         "protocol_parameters",
         65,
         256,
         "stored value does not fit: table %WS%, column protocol_parameters, sn 6: 65 octets, "
         "the history reads at most 64"},
        {"a short source GUID",
         {"UPDATE %WS% SET source_guid=X'0102030405060708' WHERE sn=5"},
         "%WS%",
         "source_guid",
         8,
         256,
         "stored value does not fit: table %WS%, column source_guid, sn 5: 8 octets, not 16"},
        {"a long related source GUID",
         {"UPDATE %WS% SET related_source_guid=" + zeros(17) + " WHERE sn=4"},
         "%WS%",
         "related_source_guid",
         17,
         256,
         "stored value does not fit: table %WS%, column related_source_guid, sn 4: 17 octets, "
         "not 16"},
        {"a short related reader GUID",
         {"UPDATE %WS% SET related_reader_guid=" + zeros(15) + " WHERE sn=5"},
         "%WS%",
         "related_reader_guid",
         15,
         256,
         "stored value does not fit: table %WS%, column related_reader_guid, sn 5: 15 octets, "
         "not 16"},
        {"a short virtual GUID",
         {"UPDATE %WS% SET virtual_guid=X'01020304' WHERE sn=6"},
         "%WS%",
         "virtual_guid",
         4,
         256,
         "stored value does not fit: table %WS%, column virtual_guid, sn 6: 4 octets, not 16"},
        {"a short key hash of a sample",
         {"UPDATE %WS% SET instance_key_hash=" + zeros(19) +
          " WHERE "
          "sn=5"},
         "%WS%",
         "instance_key_hash",
         19,
         256,
         "stored value does not fit: table %WS%, column instance_key_hash, sn 5: 19 octets, not "
         "20"},
        {"key data over the key size",
         {"UPDATE %WI% SET key_data_0=" + zeros(30) + ""},
         "%WI%",
         "key_data_0",
         30,
         256,
         "stored value does not fit: table %WI%, column key_data_0, instance_key_hash " + key1 +
             ": 30 octets, the history reads at most 24"},
        {"a short key hash of an instance",
         {"INSERT INTO %WI% (instance_key_hash,registered,disposed,next_deadline,dispose,alive) "
          "VALUES (X'0A0B0C',1,0,0,0,0)"},
         "%WI%",
         "instance_key_hash",
         3,
         256,
         "stored value does not fit: table %WI%, column instance_key_hash, instance_key_hash "
         "0a0b0c: 3 octets, not 20"},
        {"a negative sequence number",
         {"UPDATE %WS% SET sn=-3, virtual_sn=-3 WHERE sn=4"},
         nullptr,
         nullptr,
         0,
         256,
         "stored sequence number refused: table %WS%, column sn, sn -3: negative"},
        {"the largest sequence number",
         {"UPDATE %WS% SET sn=9223372036854775807 WHERE sn=6"},
         nullptr,
         nullptr,
         0,
         256,
         "stored sequence number refused: table %WS%, column sn, sn 9223372036854775807: "
         "leaves no next sequence number"},
        {"the largest last available number of an empty table",
         {"DELETE FROM %WS%",
          "UPDATE WH SET last_available_sn=9223372036854775807 WHERE "
          "id='%ID%'"},
         nullptr,
         nullptr,
         0,
         256,
         "stored sequence number refused: table WH, column last_available_sn, id %ID%: "
         "9223372036854775807 leaves no next sequence number"},
        {"a negative last available number of an empty table",
         {"DELETE FROM %WS%", "UPDATE WH SET last_available_sn=-2 WHERE id='%ID%'"},
         nullptr,
         nullptr,
         0,
         256,
         "stored sequence number refused: table WH, column last_available_sn, id %ID%: -2 is "
         "negative"},
    };
    AllMasks masks;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Planted &c = cases[i];
        const char *inMemory = i % 2 ? "1" : "0";
        SCOPED_TRACE(std::string(c.name) + ", in_memory_state " + inMemory);
        OdbcDataSources sources;
        const std::string name = "unfit" + std::to_string(i);
        const std::string dsn = sources.addSqlite(name);
        Harness harness;
        SqliteFile file(sources.dir() + "/" + name + ".db");
        Writer writer;
        writer.property.maxSamplesPerInstance = -1;
        const Pairs pairs = {{"dsn", dsn}, {"in_memory_state", inMemory}};
        WriterHistoryOdbc *h = nullptr;
        ASSERT_EQ(whodbc::createHistory(harness, writer, pairs, &h), 0);
        const std::string suffix = h->tableSuffix;
        ASSERT_EQ(whodbc::destroyHistory(harness, h), 0);
        ASSERT_TRUE(
            file.exec(forWriter("INSERT INTO %WI% (instance_key_hash,registered,disposed,"
                                "next_deadline,dispose,alive) VALUES (" +
                                    keyLiteral(1) + ",1,0,0,0,0)",
                                suffix)))
            << file.error();
        for (const Row &r : {Row{4}, Row{5}, Row{6}})
            ASSERT_TRUE(file.exec(rowSql("WS" + suffix, r, true))) << file.error();
        bool planted = true;
        for (const std::string &sql : c.sql) planted = planted && file.exec(forWriter(sql, suffix));
        if (planted && c.column != nullptr) {
            const std::vector<whodbc::SqlRow> rows =
                file.query(forWriter("SELECT COUNT(*) FROM " + std::string(c.table) + " WHERE " +
                                         octetLength(c.column) + " = " + std::to_string(c.octets),
                                     suffix));
            planted = rows.size() == 1 && rows[0][0].integer == 1;
        }
        if (!planted) {
            /* MariaDB's BINARY and VARBINARY columns pad or refuse a value of another width;
             * every database keeps the sequence numbers and a value within its column */
            EXPECT_TRUE(c.column != nullptr && c.sampleSize == 256) << "not planted";
            std::printf("[ NOTE     ] %s: %s keeps no such value\n", c.name,
                        jixtest::odbcTestServerName());
            continue;
        }
        const size_t stored = file.query("SELECT sn FROM WS" + suffix).size();
        writer.sampleSizes[0].maxSize = c.sampleSize;
        {
            LogCapture log;
            EXPECT_EQ(whodbc::createHistory(harness, writer, pairs, &h),
                      WRITERHISTORY_RETCODE_ERROR);
            EXPECT_TRUE(log.contains(forWriter(c.refusal, suffix))) << log.text();
        }
        /* refused before the sample rows change: all there, none made keep-if-possible */
        EXPECT_EQ(file.query("SELECT sn FROM WS" + suffix).size(), stored);
        EXPECT_EQ(file.query("SELECT sn FROM WS" + suffix + " WHERE sample_state <> 1").size(), 0u);
    }
}

/* A row that cannot be read back, planted while the history runs: its lookup and its
 * iteration step fail, and every other sample, the iteration and the writes go on. */
TEST(WriterHistoryOdbcRestoreRefusalTest, ARowThatCannotBeReadFailsOnlyItsOwnRead)
{
    struct Case {
        const char *name;
        bool keyed;
        std::string sql;   /* on sn 5 */
        const char *check; /* the planted value, when the database may not keep it */
    };
    const Case cases[] = {
        {"user data over the sample size", false,
         "UPDATE %WS% SET user_data_0=" + zeros(300) + " WHERE sn=5", "user_data_0"},
        {"the sample of an instance not stored", true,
         "UPDATE %WS% SET instance_key_hash=X'0200000000000000000000000000000000000010' WHERE "
         "sn=5",
         nullptr},
    };
    AllMasks masks;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OdbcDataSources sources;
        /* a name of its own: the driver manager keeps what it read of a data source */
        const std::string name = c.keyed ? "unreadableKeyed" : "unreadable";
        const std::string dsn = sources.addSqlite(name);
        Harness harness;
        SqliteFile file(sources.dir() + "/" + name + ".db");
        Writer writer(c.keyed);
        writer.property.maxSamplesPerInstance = -1;
        const Pairs pairs = {{"dsn", dsn}, {"in_memory_state", "0"}};
        WriterHistoryOdbc *h = nullptr;
        ASSERT_EQ(whodbc::createHistory(harness, writer, pairs, &h), 0);
        const std::string suffix = h->tableSuffix;
        ASSERT_EQ(whodbc::destroyHistory(harness, h), 0);
        if (c.keyed) {
            ASSERT_TRUE(
                file.exec(forWriter("INSERT INTO %WI% (instance_key_hash,registered,"
                                    "disposed,next_deadline,dispose,alive) VALUES (" +
                                        keyLiteral(1) + ",1,0,0,0,0)",
                                    suffix)));
        }
        for (Row r : {Row{4}, Row{5}, Row{6}}) {
            r.durack = 1;
            ASSERT_TRUE(file.exec(rowSql("WS" + suffix, r, c.keyed))) << file.error();
        }
        ASSERT_EQ(whodbc::createHistory(harness, writer, pairs, &h), 0);
        const bool planted =
            file.exec(forWriter(c.sql, suffix)) &&
            (c.check == nullptr ||
             file.query(forWriter("SELECT sn FROM %WS% WHERE " + octetLength(c.check) + " = 300",
                                  suffix))
                     .size() == 1);
        if (!planted) {
            std::printf("[ NOTE     ] %s: %s keeps no such value\n", c.name,
                        jixtest::odbcTestServerName());
            EXPECT_EQ(whodbc::destroyHistory(harness, h), 0);
            continue;
        }
        auto find = [&](int64_t sn) {
            void *found = nullptr;
            REDASequenceNumber first, following, firstVirtual, followingVirtual;
            const REDASequenceNumber at = {0, static_cast<uint32_t>(sn)};
            const int rc =
                harness.base->findSample(harness.base, &found, &first, &following, &firstVirtual,
                                         &followingVirtual, h, 0, &at, nullptr, nullptr);
            int changed = 0;
            if (found != nullptr) {
                EXPECT_EQ(harness.base->returnSampleLoan(harness.base, &changed, h, found, nullptr),
                          0);
            }
            return rc;
        };
        {
            LogCapture log;
            EXPECT_EQ(find(5), WRITERHISTORY_RETCODE_ERROR);
        }
        EXPECT_EQ(h->failed, 0);
        EXPECT_EQ(find(4), WRITERHISTORY_RETCODE_OK);
        EXPECT_EQ(find(6), WRITERHISTORY_RETCODE_OK);
        /* the iteration fails on 5 and goes on after it */
        const REDASequenceNumber start = {0, 4};
        ASSERT_EQ(harness.base->beginSampleIteration(harness.base, h, 0, &start, 0), 0);
        std::vector<int> steps;
        for (int i = 0; i < 4; ++i) {
            void *sample = nullptr;
            LogCapture log;
            const int rc = harness.base->nextSample(harness.base, &sample, h, 0);
            steps.push_back(
                rc != WRITERHISTORY_RETCODE_OK ? -1
                : sample == nullptr
                    ? 0
                    : static_cast<int>(static_cast<WriterHistoryOdbcSample *>(sample)->sn.low));
        }
        EXPECT_EQ(steps, (std::vector<int>{4, -1, 6, 0}));
        EXPECT_EQ(harness.base->endSampleIteration(harness.base, h, 0), 0);
        if (!c.keyed) {
            JIXNtpTime now = {100, 0};
            EXPECT_EQ(addKeyless(harness, h, WRITERHISTORY_ODBC_KIND_WRITE, &now), 0);
            EXPECT_EQ(snsOf(h), (Sns{"4", "5", "6", "7"}));
        }
        EXPECT_EQ(h->failed, 0);
        EXPECT_EQ(whodbc::destroyHistory(harness, h), 0);
    }
}

}  // namespace
