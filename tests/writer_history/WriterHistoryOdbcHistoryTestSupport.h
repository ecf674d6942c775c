/* Test support of the database history's creation and caches: a writer's
 * settings (keyed or keyless, one or two encapsulations) over a recording
 * allocator, creation through the plug-in slot, and an independent reader
 * of a SQLite database file through the sqlite3 C library (loaded at run
 * time, so the same test runs on both architectures).
 * Threads: the test's thread. */
#ifndef TESTS_WRITER_HISTORY_WRITERHISTORYODBCHISTORYTESTSUPPORT_H
#define TESTS_WRITER_HISTORY_WRITERHISTORYODBCHISTORYTESTSUPPORT_H

#include "writer_history/WriterHistoryOdbcHistory.h"
#include "writer_history/WriterHistoryOdbcTestSupport.h"
#include "writer_history/WriterHistoryTestSupport.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace whodbc {

/* The settings of one writer; addresses stay valid while it lives. */
struct Writer {
    // Both array slots are always filled, whatever encapsulationCount says, so a test can pass 1
    // or 2. A larger count would announce entries that the arrays don't have.
    explicit Writer(bool keyed = true, int encapsulationCount = 1)
    {
        listener.context = &allocator;
        listener.newAllocator = whtest::newAllocator;
        listener.deleteAllocator = whtest::deleteAllocator;
        listener.getBuffer = whtest::getBuffer;
        listener.returnBuffer = whtest::returnBuffer;
        // For a keyed writer, slot 0 becomes 1 with samples of {256, 8} and keys of {24, 4}, and
        // slot 1 becomes 7 with {128, 8} and {12, 4}. The slots differ so that a mix-up between
        // them shows. A keyless writer gets key size 0 in both.
        for (int i = 0; i < 2; ++i) {
            encapsulations[i] = {static_cast<uint32_t>(i == 0 ? 1 : 7), 0, 0, 0};
            sampleSizes[i] = {static_cast<uint32_t>(i == 0 ? 256 : 128), 8};
            keySizes[i] = {keyed ? static_cast<uint32_t>(i == 0 ? 24 : 12) : 0u, 4};
        }
        // Fields not assigned below keep the zero that property{} gave them, among them
        // maxSamplesPerInstance and trackEmptyInstances. Tests that depend on those set them
        // before the creation.
        property.isKeyless = keyed ? 0 : 1;
        property.initialSamples = 4;
        property.maxSamples = -1;
        property.initialInstances = 4;
        property.maxInstances = -1;
        // This is the pair that the instance tests name infinite. The lifespan and both autopurge
        // delays start with it too, so nothing expires or is purged by time unless a test asks for
        // it.
        property.deadlinePeriod = {0x7FFFFFFF, 0xFFFFFFFFu};
        property.lifespan = {0x7FFFFFFF, 0xFFFFFFFFu};
        property.historyKind = VEXA_WRITERHISTORY_KEEP_ALL;
        property.historyDepth = 1;
        property.keepAcknowledgedSamples = 1;
        property.inlineQosSize = 64;
        property.inlineQosAlignment = 4;
        property.sessionCount = 1;
        property.encapsulationCount = encapsulationCount;
        // The property borrows the three arrays of this object, so the Writer has to outlive any
        // use of the property.
        property.encapsulations = encapsulations;
        property.sampleSizes = sampleSizes;
        property.keySizes = keySizes;
        property.maxInlineKeySize = -1;
        // Both halves have all bits set, which is -1 as one 64-bit number. With this start the
        // insert test finds its first sample stored under sn 1.
        property.initialSn = {-1, 0xFFFFFFFFu};
        property.autopurgeUnregisteredInstancesDelay = {0x7FFFFFFF, 0xFFFFFFFFu};
        property.autopurgeDisposedInstancesDelay = {0x7FFFFFFF, 0xFFFFFFFFu};
        property.filterStatusSize = -1;
    }
    // A copy's listener and property would still point at the allocator and arrays of the object
    // it was copied from, and would dangle once that one is gone.
    Writer(const Writer &) = delete;

    whtest::RecordingAllocator allocator;
    VEXA_WriterHistory_Listener listener{};
    WriterHistorySessionManagerEncapsulation encapsulations[2];
    VEXA_WriterHistory_SizeAlignment sampleSizes[2];
    VEXA_WriterHistory_SizeAlignment keySizes[2];
    VEXA_WriterHistory_Property property{};
    // The instance tests overwrite objectId when several histories share one server database,
    // which gives each history tables of its own.
    MIGRtpsGuid guid = {0x01020304, 0x05060708, 0x090A0B0C, 0x00000102};
};

/* A 16-byte key hash whose first byte is tag (what keeps one suite's
 * keys apart from another's) and whose last byte is n. */
inline MIGRtpsKeyHash taggedKey(uint8_t tag, uint8_t n)
{
    // Octets 1 to 14 stay zero: taggedKey(0xA0, 3) is A0, fourteen zero octets, then 03. Two keys
    // are therefore equal only if both tag and n are equal.
    MIGRtpsKeyHash key{};
    key.value[0] = tag;
    key.value[15] = n;
    key.length = 16;
    return key;
}

/* Creates a history of writer through the plug-in slot.
 * Returns: the result code; *out the handle (NULL on failure). */
inline int createHistory(Harness &harness, Writer &writer, const Pairs &pairs,
                         WriterHistoryOdbc **out, REDAExclusiveArea *area = nullptr)
{
    Attributes attributes(pairs);
    // The start value is neither null nor a real handle, so the check after the call can tell an
    // untouched handle from one that the creation wrote.
    void *handle = reinterpret_cast<void *>(0x1);
    const int rc = harness.base->createHistory(
        harness.base, &handle, &writer.property, &writer.listener, &writer.guid, &writer.guid,
        attributes.get(), harness.clock, area != nullptr ? area : harness.area);
    *out = rc == WRITERHISTORY_RETCODE_OK ? static_cast<WriterHistoryOdbc *>(handle) : nullptr;
    // After a failure the handle may still be 0x1 or must be null; anything else would be a
    // pointer to a history that was not made. UNSUPPORTED is exempt from the check. EXPECT lets
    // the function go on, so the caller still gets the code.
    if (rc != WRITERHISTORY_RETCODE_OK && rc != WRITERHISTORY_RETCODE_UNSUPPORTED &&
        handle != reinterpret_cast<void *>(0x1)) {
        EXPECT_EQ(handle, nullptr) << "a failed creation stores a null handle";
    }
    return rc;
}

/* Destroys a history through the plug-in slot. */
inline int destroyHistory(Harness &harness, WriterHistoryOdbc *h)
{
    // The handle is dead after a successful return. A caller that keeps the pointer should clear
    // it, as History::reopen does before it creates the history again.
    return harness.base->destroyHistory(harness.base, h);
}

/* An INSERT of a minimal sample row (every NOT NULL column) into table. */
inline std::string sampleRowSql(const std::string &table, int64_t sn, int state, int durack,
                                bool keyed)
{
    const std::string n = std::to_string(sn);
    // Columns and values pair up by position, and the two keyed parts have to stay in step. For sn
    // 5, state 4 and durack 1 the values start 5,-1,5, and then 4,0,1 fill sample_state, is_appack
    // and is_durack. The key hash literal has 20 octets: 16 zero octets of key, then the length 16
    // as 00000010.
    return "INSERT INTO " + table +
           " (sn,set_first_sn,virtual_sn,source_timestamp,writer_timestamp,deadline,flags,"
           "signature_offset,bitmap,kind,sample_state,is_appack,is_durack,priority,status_info_"
           "flags,"
           "filter_status_status,filter_status_state,virtual_guid" +
           (keyed ? ",instance_key_hash" : "") + ") VALUES (" + n + ",-1," + n + ",0,0,0,0,0,0,0," +
           std::to_string(state) + ",0," + std::to_string(durack) +
           ",0,0,0,0,X'00000000000000000000000000000000'" +
           (keyed ? ",X'0000000000000000000000000000000000000010'" : "") + ")";
}

/* One value read by SqliteFile: NULL, an integer or octets. */
struct SqlValue {
    // Look at type before the other members: a NULL and an empty blob both leave bytes empty, and
    // a NULL integer leaves integer at 0.
    int type = 0; /* 0 NULL, 1 integer, 2 blob or text */
    int64_t integer = 0;
    std::string bytes;
};
using SqlRow = std::vector<SqlValue>;

/* With the server switch: the database of a data source read through a
 * connection of its own (autocommit), values typed as SqliteFile types
 * them (integer columns as integers, others as octets). */
class ServerReader {
public:
    /* path: the SQLite file the data source would have had. */
    explicit ServerReader(const std::string &path) : path_(path) {}
    // Handles go in the reverse order of their making, and the libraries last, because the calls
    // above them run code inside those libraries. The null checks cover a reader that never
    // connected or got only part of the way.
    ~ServerReader()
    {
        if (dbc_ != nullptr) {
            odbc_.SQLDisconnect(dbc_);
            odbc_.SQLFreeConnect(dbc_);
        }
        if (env_ != nullptr) odbc_.SQLFreeEnv(env_);
        if (odbc_.library != nullptr) DLDRIVEROdbc_unload(&odbc_);
        if (library_ != nullptr) dlclose(library_);
    }
    ServerReader(const ServerReader &) = delete;
    std::string error() const { return error_; }
    // Connects on first use and collects the whole result in memory. If a fetch fails midway, the
    // rows read so far are still returned with *okOut false, so callers must look at the flag.
    // okOut must not be null here.
    std::vector<SqlRow> query(const std::string &text, bool *okOut)
    {
        const std::string sql = jixtest::odbcTestServerSql(text);
        std::vector<SqlRow> rows;
        *okOut = false;
        if (!connect()) return rows;
        SQLHSTMT s = nullptr;
        if (!SQL_SUCCEEDED(odbc_.SQLAllocStmt(dbc_, &s))) return rows;
        // Stays 0 when the execution fails, and is 0 for a statement without a result set such as
        // an INSERT. Both loops below are then skipped; fetching without a result set would be an
        // error.
        SQLSMALLINT columns = 0;
        bool good = SQL_SUCCEEDED(odbc_.SQLExecDirect(s, (SQLCHAR *)sql.c_str(), SQL_NTS)) &&
                    SQL_SUCCEEDED(numResultCols_(s, &columns));
        if (!good) diagnose(s);
        std::vector<SQLSMALLINT> types(static_cast<size_t>(columns));
        // ODBC numbers columns from 1, hence c + 1. Only the type is used later; a name too long
        // for the buffer is merely cut and still counts as success.
        for (SQLSMALLINT c = 0; good && c < columns; ++c) {
            SQLCHAR name[128];
            SQLSMALLINT nameLength = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            good =
                SQL_SUCCEEDED(describeCol_(s, static_cast<SQLUSMALLINT>(c + 1), name, sizeof name,
                                           &nameLength, &types[c], &size, &digits, &nullable));
        }
        while (good && columns > 0) {
            const SQLRETURN rc = odbc_.SQLFetch(s);
            // SQL_NO_DATA is the normal end of the rows but does not pass SQL_SUCCEEDED, so it has
            // to be tested first or every complete read would be reported as failed.
            if (rc == SQL_NO_DATA) break;
            if (!SQL_SUCCEEDED(rc)) {
                diagnose(s);
                good = false;
                break;
            }
            SqlRow row;
            for (SQLSMALLINT c = 0; good && c < columns; ++c) {
                SqlValue v;
                SQLLEN indicator = 0;
                const SQLSMALLINT t = types[c];
                // NUMERIC and DECIMAL are read as 64-bit integers too, because a server may use
                // them for whole numbers where SQLite has integers.
                if (t == SQL_INTEGER || t == SQL_SMALLINT || t == SQL_BIGINT || t == SQL_TINYINT ||
                    t == SQL_NUMERIC || t == SQL_DECIMAL || t == SQL_BIT) {
                    SQLBIGINT value = 0;
                    good = SQL_SUCCEEDED(getData_(s, static_cast<SQLUSMALLINT>(c + 1),
                                                  SQL_C_SBIGINT, &value, sizeof value, &indicator));
                    // The indicator is what tells a NULL from a stored 0, since value is 0 in both
                    // cases.
                    v.type = indicator == SQL_NULL_DATA ? 0 : 1;
                    v.integer = value;
                } else {
                    std::vector<char> buffer(65536);
                    const bool binary =
                        t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY;
                    good = SQL_SUCCEEDED(getData_(s, static_cast<SQLUSMALLINT>(c + 1),
                                                  binary ? SQL_C_BINARY : SQL_C_CHAR, buffer.data(),
                                                  static_cast<SQLLEN>(buffer.size()), &indicator));
                    if (good && indicator != SQL_NULL_DATA) {
                        v.type = 2;
                        // The indicator gives the full length even if the value did not fit, so it
                        // is capped: a value of 70000 octets yields 65535. The one octet held back
                        // is where SQLGetData puts the terminator of a full text buffer.
                        v.bytes.assign(buffer.data(),
                                       static_cast<size_t>(std::min<SQLLEN>(
                                           indicator, static_cast<SQLLEN>(buffer.size()) - 1)));
                    }
                }
                row.push_back(v);
            }
            if (good) rows.push_back(row);
        }
        // SQL_DROP releases the handle itself, not just its cursor. It has to come after diagnose,
        // which reads the error from this handle.
        odbc_.SQLFreeStmt(s, SQL_DROP);
        *okOut = good;
        return rows;
    }
    bool hasTable(const std::string &table)
    {
        // The schema test keeps out tables of the same name elsewhere on the server. Both names
        // are lowered because PostgreSQL folds unquoted names, so WH is found as wh. A failed
        // query gives no rows and therefore also answers false.
        const bool postgres = jixtest::odbcTestServer() == jixtest::OdbcTestServer::POSTGRESQL;
        bool good = false;
        return !query(std::string("SELECT table_name FROM information_schema.tables WHERE ") +
                          "table_schema = " + (postgres ? "current_schema()" : "DATABASE()") +
                          " AND lower(table_name) = lower('" + table + "')",
                      &good)
                    .empty();
    }

private:
    // A non-null dbc_ is the sole mark of an open connection, and later queries reuse it.
    bool connect()
    {
        if (dbc_ != nullptr) return true;
        /* The data source may be added after this reader is made. */
        dsn_ = jixtest::odbcTestServerDsnOfPath(path_);
        if (dsn_.empty()) {
            error_ = "no data source for " + path_;
            return false;
        }
        if (odbc_.library == nullptr && DLDRIVEROdbc_load(&odbc_, "libodbc.so") != 1) {
            error_ = "cannot load the ODBC driver manager";
            return false;
        }
        // dlopen counts references, so this handle needs its own dlclose in the destructor, apart
        // from the unload of odbc_. It serves the three functions that the reader calls through
        // its own pointers.
        if (library_ == nullptr) library_ = dlopen("libodbc.so.2", RTLD_NOW | RTLD_LOCAL);
        if (library_ == nullptr) return false;
        numResultCols_ = reinterpret_cast<NumResultColsFn>(dlsym(library_, "SQLNumResultCols"));
        describeCol_ = reinterpret_cast<DescribeColFn>(dlsym(library_, "SQLDescribeCol"));
        getData_ = reinterpret_cast<GetDataFn>(dlsym(library_, "SQLGetData"));
        if (numResultCols_ == nullptr || describeCol_ == nullptr || getData_ == nullptr)
            return false;
        if (!SQL_SUCCEEDED(odbc_.SQLAllocEnv(&env_)) ||
            !SQL_SUCCEEDED(odbc_.SQLAllocConnect(env_, &dbc_)))
            return false;
        // No user or password is passed, so the data source has to supply whatever the server asks
        // for.
        if (!SQL_SUCCEEDED(
                odbc_.SQLConnect(dbc_, (SQLCHAR *)dsn_.c_str(), SQL_NTS, nullptr, 0, nullptr, 0))) {
            error_ = "cannot connect to " + dsn_;
            // Clearing dbc_ keeps the destructor from disconnecting a handle that never connected,
            // and lets the next query try again.
            odbc_.SQLFreeConnect(dbc_);
            dbc_ = nullptr;
            return false;
        }
        return true;
    }
    // Keeps the first error record of the statement as its five-character SQLSTATE, a space and
    // the message, for example "42S02 ..." for a table that does not exist. If there is no record,
    // error_ is left as it was.
    void diagnose(SQLHSTMT s)
    {
        SQLCHAR state[6] = "", message[512] = "";
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        if (SQL_SUCCEEDED(odbc_.SQLError(SQL_NULL_HENV, SQL_NULL_HDBC, s, state, &native, message,
                                         sizeof message, &length)))
            error_ = std::string(reinterpret_cast<char *>(state)) + " " +
                     reinterpret_cast<char *>(message);
    }
    // dlsym returns untyped addresses, so the compiler cannot check these signatures. They must
    // match the ODBC prototypes exactly, or the calls would pass wrong arguments.
    typedef SQLRETURN (*NumResultColsFn)(SQLHSTMT, SQLSMALLINT *);
    typedef SQLRETURN (*DescribeColFn)(SQLHSTMT, SQLUSMALLINT, SQLCHAR *, SQLSMALLINT,
                                       SQLSMALLINT *, SQLSMALLINT *, SQLULEN *, SQLSMALLINT *,
                                       SQLSMALLINT *);
    typedef SQLRETURN (*GetDataFn)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN,
                                   SQLLEN *);
    std::string path_, dsn_, error_;
    DLDRIVEROdbc odbc_{};
    void *library_ = nullptr;
    SQLHENV env_ = nullptr;
    SQLHDBC dbc_ = nullptr;
    NumResultColsFn numResultCols_ = nullptr;
    DescribeColFn describeCol_ = nullptr;
    GetDataFn getData_ = nullptr;
};

/* A SQLite database file read through the sqlite3 library itself. With the
 * server switch, the database on the server that addSqlite made in place
 * of the file is read through a ServerReader instead. */
class SqliteFile {
public:
    // A failure to load or open does not throw; it leaves db_ null, and ok() reports it. With a
    // server no SQLite library is loaded, and the methods turn to server_ before they touch any
    // pointer below.
    explicit SqliteFile(const std::string &path)
    {
        if (jixtest::odbcTestServerMode()) {
            server_.reset(new ServerReader(path));
            return;
        }
        library_ = dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_LOCAL);
        if (library_ == nullptr) return;
        // Looking up through the handle finds the library's own functions, so statements compiled
        // here do not pass through a sqlite3_prepare_v2 that the test program exports.
        open_ = reinterpret_cast<OpenFn>(dlsym(library_, "sqlite3_open_v2"));
        close_ = reinterpret_cast<CloseFn>(dlsym(library_, "sqlite3_close"));
        prepare_ = reinterpret_cast<PrepareFn>(dlsym(library_, "sqlite3_prepare_v2"));
        step_ = reinterpret_cast<StepFn>(dlsym(library_, "sqlite3_step"));
        finalize_ = reinterpret_cast<CloseFn>(dlsym(library_, "sqlite3_finalize"));
        count_ = reinterpret_cast<CountFn>(dlsym(library_, "sqlite3_column_count"));
        type_ = reinterpret_cast<ColumnIntFn>(dlsym(library_, "sqlite3_column_type"));
        int64_ = reinterpret_cast<ColumnInt64Fn>(dlsym(library_, "sqlite3_column_int64"));
        blob_ = reinterpret_cast<ColumnBlobFn>(dlsym(library_, "sqlite3_column_blob"));
        bytes_ = reinterpret_cast<ColumnIntFn>(dlsym(library_, "sqlite3_column_bytes"));
        errmsg_ = reinterpret_cast<ErrmsgFn>(dlsym(library_, "sqlite3_errmsg"));
        // The create flag means that a missing file is no error: ok() being true does not prove
        // that a history had already written the database.
        if (open_ == nullptr ||
            open_(path.c_str(), &db_, 0x00000006 /* read-write, create */, nullptr) != 0)
            db_ = nullptr;
    }
    ~SqliteFile()
    {
        // sqlite3_close refuses while a statement is still open; query finalizes each one it
        // prepares, so none is left here. The library can go only afterwards, since close_ points
        // into it.
        if (db_ != nullptr) close_(db_);
        if (library_ != nullptr) dlclose(library_);
    }
    bool ok() const { return server_ != nullptr || db_ != nullptr; }
    /* Returns: the library's text of the last failure. */
    std::string error() const
    {
        if (server_ != nullptr) return server_->error();
        // SQLite's text belongs to the connection and may change with the next call on it, so ask
        // for it before running another query.
        return db_ != nullptr && errmsg_ != nullptr ? errmsg_(db_) : "no database";
    }
    /* Runs sql. Returns: its rows; *okOut false when it failed. */
    std::vector<SqlRow> query(const std::string &sql, bool *okOut = nullptr)
    {
        if (server_ != nullptr) {
            // The caller may pass a null okOut, but ServerReader::query always writes through its
            // pointer, hence the local flag.
            bool good = false;
            std::vector<SqlRow> rows = server_->query(sql, &good);
            if (okOut != nullptr) *okOut = good;
            return rows;
        }
        std::vector<SqlRow> rows;
        void *statement = nullptr;
        // The length -1 reads up to the terminator. The null last argument drops whatever follows
        // the first statement, so "A; B" runs A alone.
        bool good = db_ != nullptr && prepare_(db_, sql.c_str(), -1, &statement, nullptr) == 0;
        while (good) {
            const int rc = step_(statement);
            if (rc == 101 /* done */) break;
            // Any other code ends the query as failed, including 5 for a busy database, which is
            // not retried. Rows read before it are still returned.
            if (rc != 100 /* row */) {
                good = false;
                break;
            }
            SqlRow row;
            for (int c = 0; c < count_(statement); ++c) {
                SqlValue v;
                // The type is read before blob_, which may convert the value in place. Of SQLite's
                // codes, 1 is an integer and 5 is NULL; floats, text and blobs all become octets,
                // so 2.5 arrives as the text "2.5".
                const int t = type_(statement, c);
                if (t == 1) {
                    v.type = 1;
                    v.integer = int64_(statement, c);
                } else if (t != 5) {
                    v.type = 2;
                    const void *p = blob_(statement, c);
                    // The octets are copied at once because SQLite's pointer is valid only until
                    // the next step or the finalize.
                    v.bytes.assign(static_cast<const char *>(p),
                                   static_cast<size_t>(bytes_(statement, c)));
                }
                row.push_back(v);
            }
            rows.push_back(row);
        }
        if (statement != nullptr) finalize_(statement);
        if (okOut != nullptr) *okOut = good;
        return rows;
    }
    /* Runs a statement without rows. Returns: true when it succeeded. */
    bool exec(const std::string &sql)
    {
        bool good = false;
        // Rows are dropped, so a SELECT that runs to its end also counts as success.
        query(sql, &good);
        return good;
    }
    /* Returns: whether table exists. */
    bool hasTable(const std::string &table)
    {
        if (server_ != nullptr) return server_->hasTable(table);
        // SQLite compares the name with case here, unlike the server form, so it must be spelled
        // as it was created. A query that fails also answers false.
        return !query("SELECT name FROM sqlite_master WHERE type='table' AND name='" + table + "'")
                    .empty();
    }

private:
    // SQLite's handles are opaque pointers and travel as void *, which spares the test the sqlite3
    // header. As with the ODBC pointers, nothing checks these signatures against the library.
    typedef int (*OpenFn)(const char *, void **, int, const char *);
    typedef int (*CloseFn)(void *);
    typedef int (*PrepareFn)(void *, const char *, int, void **, const char **);
    typedef int (*StepFn)(void *);
    typedef int (*CountFn)(void *);
    typedef int (*ColumnIntFn)(void *, int);
    typedef long long (*ColumnInt64Fn)(void *, int);
    typedef const void *(*ColumnBlobFn)(void *, int);
    typedef const char *(*ErrmsgFn)(void *);
    // Set only in server mode, and then the handles and function pointers below stay null. It thus
    // doubles as the switch between the two ways of reading.
    std::unique_ptr<ServerReader> server_;
    ErrmsgFn errmsg_ = nullptr;
    void *library_ = nullptr;
    void *db_ = nullptr;
    OpenFn open_ = nullptr;
    CloseFn close_ = nullptr;
    PrepareFn prepare_ = nullptr;
    StepFn step_ = nullptr;
    CloseFn finalize_ = nullptr;
    CountFn count_ = nullptr;
    ColumnIntFn type_ = nullptr;
    ColumnInt64Fn int64_ = nullptr;
    ColumnBlobFn blob_ = nullptr;
    ColumnIntFn bytes_ = nullptr;
};

}  // namespace whodbc

#endif
