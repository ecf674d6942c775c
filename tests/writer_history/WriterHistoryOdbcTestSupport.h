/* Test support of the database history: attribute lists, a plug-in with an
 * exclusive area and an optional event thread, and a history record wired
 * to a connection the way the history's creation wires it (table suffix,
 * hStmt on the autocommit connection). Threads: the test's thread. */
#ifndef TESTS_WRITER_HISTORY_WRITERHISTORYODBCTESTSUPPORT_H
#define TESTS_WRITER_HISTORY_WRITERHISTORYODBCTESTSUPPORT_H

#include "writer_history/WriterHistoryOdbc.h"
#include "writer_history/WriterHistoryOdbcError.h"

#include "datastruct/Worker.h"
#include "platform/Heap.h"
#include "platform/MonotonicClock.h"

#include "support/OdbcTestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace whodbc {

using Pairs = std::vector<std::pair<std::string, std::string>>;

/* An attribute sequence over owned strings. With the "mysql" server switch
 * a connection's attributes (a "dsn" without "driver" or "driver_ptr") get
 * the fake's "driver_ptr", so that the server is reported as MySQL. */
class Attributes {
public:
    explicit Attributes(const Pairs &pairs = {}) : pairs_(pairs)
    {
        const auto has = [this](const char *name) {
            return std::any_of(
                pairs_.begin(), pairs_.end(),
                [name](const std::pair<std::string, std::string> &p) { return p.first == name; });
        };
        if (has("dsn") && !has("driver") && !has("driver_ptr") &&
            jixtest::odbcTestServerWrapsDriver())
            pairs_.push_back({"driver_ptr", jixtest::OdbcFake::instance().pointerText()});
        for (auto &p : pairs_)
            records_.push_back(
                {const_cast<char *>(p.first.c_str()), const_cast<char *>(p.second.c_str())});
        seq_.capacity = seq_.length = static_cast<uint32_t>(records_.size());
        seq_.attributes = records_.empty() ? nullptr : records_.data();
    }
    Attributes(const Attributes &) = delete;
    const VEXA_WriterHistory_AttributeSeq *get() const { return &seq_; }

private:
    Pairs pairs_;
    std::vector<VEXA_WriterHistory_Attribute> records_;
    VEXA_WriterHistory_AttributeSeq seq_{};
};

/* Runs a query on the history's autocommit connection and returns the first
 * column of every row as text ("<null>" for NULL). The text goes through
 * jixtest::odbcTestServerSql, as execute's does. */
inline std::vector<std::string> query(WriterHistoryOdbc *h, const std::string &text)
{
    const std::string sql = jixtest::odbcTestServerSql(text);
    const DLDRIVEROdbc &o = h->connection->driver;
    std::vector<std::string> rows;
    SQLHSTMT s = nullptr;
    if (!SQL_SUCCEEDED(o.SQLAllocStmt(h->connection->autocommitConnection, &s))) return rows;
    char value[2048];
    SQLLEN length = 0;
    if (SQL_SUCCEEDED(o.SQLExecDirect(s, (SQLCHAR *)sql.c_str(), SQL_NTS)) &&
        SQL_SUCCEEDED(o.SQLBindCol(s, 1, SQL_C_CHAR, value, sizeof value, &length))) {
        while (SQL_SUCCEEDED(o.SQLFetch(s)))
            rows.push_back(length == SQL_NULL_DATA ? "<null>" : std::string(value));
    }
    o.SQLFreeStmt(s, SQL_DROP);
    return rows;
}

inline int execute(WriterHistoryOdbc *h, const std::string &text)
{
    const std::string sql = jixtest::odbcTestServerSql(text);
    const DLDRIVEROdbc &o = h->connection->driver;
    SQLHSTMT s = nullptr;
    if (!SQL_SUCCEEDED(o.SQLAllocStmt(h->connection->autocommitConnection, &s))) return 0;
    const int ok = SQL_SUCCEEDED(o.SQLExecDirect(s, (SQLCHAR *)sql.c_str(), SQL_NTS));
    if (h->connection->autocommitConnection == h->connection->manualCommitConnection)
        o.SQLTransact(SQL_NULL_HENV, h->connection->manualCommitConnection, SQL_COMMIT);
    o.SQLFreeStmt(s, SQL_DROP);
    return ok;
}

/* Octets as an SQL binary literal, X'..'. */
inline std::string binaryLiteral(const void *octets, size_t size)
{
    std::string text = "X'";
    for (size_t i = 0; i < size; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", static_cast<const unsigned char *>(octets)[i]);
        text += hex;
    }
    return text + "'";
}

/* The columns the two hand-made inserts below fill, in their order. */
constexpr const char *SAMPLE_ROW_COLUMNS =
    "sn,set_first_sn,virtual_sn,virtual_guid,source_timestamp,writer_timestamp,deadline,flags,"
    "signature_offset,bitmap,kind,sample_state,priority,status_info_flags,is_appack,is_durack,"
    "filter_status_status,filter_status_state";

/* Inserts one sample row of a keyless history's table by hand: the SN, the
 * virtual SN and the virtual GUID (converted to network byte order), every
 * other column the history reads without a NULL indicator 0 (SQLite reads
 * NULL there as 0, PostgreSQL refuses the fetch). Returns: 1, or 0. */
inline int insertSampleRow(WriterHistoryOdbc *h, int64_t sn, int64_t virtualSn,
                           const MIGRtpsGuid &virtualGuid)
{
    MIGRtpsGuid network;
    MIGRtpsGuid_htoncopy(&network, &virtualGuid);
    return execute(h, "INSERT INTO WS" + std::string(h->tableSuffix) + " (" + SAMPLE_ROW_COLUMNS +
                          ") VALUES (" + std::to_string(sn) + ",1," + std::to_string(virtualSn) +
                          "," + binaryLiteral(&network, sizeof network) +
                          ",0,0,0,0,0,0,0,0,0,0,0,0,0,0)");
}

/* Inserts the rows first..last of a keyless history's table in one
 * statement (a recursive select, as every server here takes it): SN and
 * virtual SN equal, set_first_sn 1, the virtual GUID (converted to network
 * byte order), sampleState, isAppack and isDurack, every other column the
 * history reads 0. Returns: 1, or 0. */
inline int insertSampleRange(WriterHistoryOdbc *h, int64_t first, int64_t last,
                             const MIGRtpsGuid &virtualGuid, int sampleState, int isAppack,
                             int isDurack)
{
    MIGRtpsGuid network;
    MIGRtpsGuid_htoncopy(&network, &virtualGuid);
    return execute(h, "INSERT INTO WS" + std::string(h->tableSuffix) + " (" + SAMPLE_ROW_COLUMNS +
                          ") WITH RECURSIVE c(x) AS (SELECT " + std::to_string(first) +
                          " UNION ALL SELECT x+1 FROM c WHERE x<" + std::to_string(last) +
                          ") SELECT x,1,x," + binaryLiteral(&network, sizeof network) +
                          ",0,0,0,0,0,0,0," + std::to_string(sampleState) + ",0,0," +
                          std::to_string(isAppack) + "," + std::to_string(isDurack) +
                          ",0,0 FROM c");
}

/* A suffix of 28 base-32 characters distinct per n. */
inline std::string suffixFor(int n)
{
    std::string text = "0123456789ABCDEFGHIJKLMN0000";
    const int v = ((n % 10000) + 10000) % 10000;
    for (int i = 0; i < 4; ++i)
        text[27 - i] = static_cast<char>('0' + (v / (i == 0   ? 1
                                                     : i == 1 ? 10
                                                     : i == 2 ? 100
                                                              : 1000)) %
                                                   10);
    return text;
}

/* A plug-in, its exclusive area and worker, and an optional event thread. */
class Harness {
public:
    explicit Harness(bool eventThread = false, const Pairs &pluginAttributes = {})
    {
        factory = REDAWorkerFactory_new(16);
        worker = REDAWorkerFactory_createWorker(factory, "test");
        area = REDAWorkerFactory_createExclusiveArea(factory, 10);
        clock = JIXMonotonicClock_new();
        EXPECT_EQ(VEXA_WriterHistory_OdbcPlugin_create(&base), WRITERHISTORY_RETCODE_OK);
        plugin = reinterpret_cast<WriterHistoryOdbcPlugin *>(base);
        Attributes attributes(pluginAttributes);
        threads.workerFactory = factory;
        threads.clock = clock;
        EXPECT_EQ(base->initialize(base, attributes.get(), eventThread ? &threads : nullptr),
                  WRITERHISTORY_RETCODE_OK);
    }
    ~Harness()
    {
        for (WriterHistoryOdbc *h : histories) closeHistory(h);
        if (base != nullptr) {
            EXPECT_EQ(base->destroy(base), WRITERHISTORY_RETCODE_OK);
        }
        REDAWorkerFactory_destroyExclusiveArea(factory, area);
        JIXMonotonicClock_delete(clock);
        REDAWorkerFactory_delete(factory);
    }

    /* Opens (or shares) a connection. */
    WriterHistoryOdbcConnection *connect(const Pairs &attributes, int shared = 0,
                                         REDAExclusiveArea *on = nullptr)
    {
        Attributes a(attributes);
        return WriterHistoryOdbcPlugin_assertDatabaseConnection(plugin, a.get(),
                                                                on != nullptr ? on : area, shared);
    }

    /* A history on a new connection, as creation leaves it before the
     * tables: suffix set, hStmt allocated. NULL when the connection fails. */
    WriterHistoryOdbc *history(const Pairs &attributes, const std::string &suffix, int keyless = 0)
    {
        WriterHistoryOdbcConnection *c = connect(attributes);
        if (c == nullptr) return nullptr;
        auto *h = new WriterHistoryOdbc;
        std::memset(h, 0, sizeof *h);
        h->plugin = plugin;
        h->connection = c;
        h->keyless = keyless;
        h->restore = 1;
        h->maxSamples = -1;
        h->maxInstances = -1;
        h->protocolParametersMaxLength = 256;
        h->durableSubscriptionMaxIntervals = 2048;
        h->userDataColumns.count = 1;
        h->userDataColumns.entries[0] = {0, 1, 1024};
        h->keyDataColumns.count = 1;
        h->keyDataColumns.entries[0] = {0, 1, 64};
        h->localDurabilityKind = 1;
        std::snprintf(h->tableSuffix, sizeof h->tableSuffix, "%s", suffix.c_str());
        EXPECT_TRUE(WriterHistoryOdbcPlugin_handleODBCError(
            nullptr, c->driver.SQLAllocStmt(c->autocommitConnection, &h->hStmt),
            WRITERHISTORY_ODBC_HANDLE_DBC, c->autocommitConnection, c, 0, 1, "test",
            "allocate statement"));
        histories.push_back(h);
        return h;
    }

    /* Frees the history's statements and releases its connection. */
    void closeHistory(WriterHistoryOdbc *h);

    /* Closes and forgets one history. */
    void drop(WriterHistoryOdbc *h)
    {
        closeHistory(h);
        histories.erase(std::find(histories.begin(), histories.end(), h));
    }

    VEXA_WriterHistory_Plugin *base = nullptr;
    WriterHistoryOdbcPlugin *plugin = nullptr;
    REDAWorkerFactory *factory = nullptr;
    REDAWorker *worker = nullptr;
    REDAExclusiveArea *area = nullptr;
    JIXClock *clock = nullptr;
    VEXA_WriterHistory_ThreadSettings threads{};
    std::vector<WriterHistoryOdbc *> histories;
};

/* A database of its own on a private server, reached through the fake
 * wrapping the real driver manager (so the texts are recorded). */
class ServerDatabase {
public:
    explicit ServerDatabase(jixtest::PrivateDatabaseServer::Kind kind)
    {
        /* With the server switch set, the durable suite itself runs on the
         * server; these cases already run in the plain suite. */
        if (jixtest::odbcTestServerMode()) {
            whyNot = std::string("runs in the plain suite, not under the ") +
                     jixtest::odbcTestServerName() + " switch";
            return;
        }
        if (!jixtest::PrivateDatabaseServer::driverPresent(kind, &whyNot)) return;
        server = jixtest::PrivateDatabaseServer::get(kind, &whyNot);
        if (server == nullptr) return;
        static int counter = 0;
        name = "jix_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
        if (server->runSql("CREATE DATABASE " + name) != 0) {
            whyNot = "cannot create database " + name;
            server = nullptr;
            return;
        }
        dsn = sources.addServer(name, *server, name);
        EXPECT_EQ(DLDRIVEROdbc_load(&real, "libodbc.so"), 1);
        jixtest::OdbcFake::instance().reset(&real);
    }
    ~ServerDatabase()
    {
        if (server == nullptr) return;
        jixtest::OdbcFake::instance().reset();
        DLDRIVEROdbc_unload(&real);
    }
    Pairs attributes(const Pairs &more = {}) const
    {
        Pairs p = {{"dsn", dsn}, {"driver_ptr", jixtest::OdbcFake::instance().pointerText()}};
        p.insert(p.end(), more.begin(), more.end());
        return p;
    }
    jixtest::OdbcDataSources sources;
    jixtest::PrivateDatabaseServer *server = nullptr;
    std::string whyNot, name, dsn;
    DLDRIVEROdbc real{};
};

}  // namespace whodbc

#include "writer_history/WriterHistoryOdbcStatement.h"

#include <algorithm>

inline void whodbc::Harness::closeHistory(WriterHistoryOdbc *h)
{
    WriterHistoryOdbcStatement_freeAll(h);
    if (h->cryptoTokens != nullptr) JIXOsapiHeap_freeBufferNotAligned(h->cryptoTokens);
    WriterHistoryOdbcPlugin_cleanupDatabaseConnection(plugin, h->connection, 0, 0);
    delete h;
}

#endif
