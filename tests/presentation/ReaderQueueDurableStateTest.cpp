/* The durable reader state on real databases: SQLite through its ODBC
 * driver (WAL), and, run again with the server switch, the private
 * PostgreSQL and MariaDB servers. Every connection goes through the
 * recording fake wrapping the real driver manager, so a test can read the
 * texts the module sent and make one call fail. The virtual writer list
 * that hosts virtual readers is played by WriterList below: it keeps its
 * virtual writers with their interval lists and asserts them the way the
 * list does (a reference per virtual reader, a row when persisting). */
#include "presentation/ReaderQueueDurableState.h"

#include "presentation/PresentationLog.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/OdbcTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

using jixtest::OdbcDataSources;
using jixtest::OdbcFake;
using jixtest::OdbcFakeAnswer;

namespace {

// All virtual readers opened here carry READER, so opening one again on the same database meets
// the tables of the one before. WRITER_A and WRITER_B differ only in the object id (0x102 and
// 0x202), so a key or comparison that left out that word would mix them up.
const MIGRtpsGuid READER = {0x01020304, 0x0A0B0C0D, 0x7FFFFFFF, 0x000001C7};
const MIGRtpsGuid WRITER_A = {0x11111111, 0x22222222, 0x33333333, 0x00000102};
const MIGRtpsGuid WRITER_B = {0x11111111, 0x22222222, 0x33333333, 0x00000202};
// The host id 0x0000000F is below the 0x11111111 of the other two, so this writer comes first in
// GUID order although its object id, 0x302, is the largest. The reference walk relies on that to
// tell GUID order from the order of insertion.
const MIGRtpsGuid WRITER_C = {0x0000000F, 0x22222222, 0x33333333, 0x00000302};

std::string base32(const MIGRtpsGuid &g)
{
    // The 28 characters are copied out by count, so the string does not depend on a terminator
    // being written after them.
    char text[28];
    MIGRtpsGuid_toBase32(&g, text);
    return std::string(text, sizeof text);
}

// Both names hang on READER, which is defined above them in the same file and so is initialized
// first. The tests use them to reach the module's tables directly; a change to how the module
// builds its names shows up as failing queries here.
const std::string WRITER_TABLE = "RS" + base32(READER);
const std::string INSTANCE_TABLE = "RI" + base32(READER);

/* One virtual writer of the stand-in list. */
struct Writer {
    // This is the part handed to the module. WriterList::writer() points its virtualWriter back at
    // the enclosing Writer and, with acknowledgment, its interval pointers at the two lists below,
    // so a Writer must keep its address for life. That is why the map holds it through a
    // unique_ptr.
    PRESReaderQueueDurableWriterState state{};
    REDASequenceNumberIntervalList appAck{};
    REDASequenceNumberIntervalList persisted{};
};

/* The stand-in for the virtual writer list: the host and its writers. */
class WriterList {
public:
    // The second number of a growth property is the pool's maximum, and the defaults set none that
    // these tests reach. Two tests pass their own: {2, 2, 0} stops at two references, and {1, 7,
    // -1} stops the shared interval pool at seven intervals.
    explicit WriterList(int ackKind, REDAFastBufferPoolGrowthProperty refs = {2, -1, -1},
                        REDAFastBufferPoolGrowthProperty intervals = {8, -1, -1})
            : ackKind_(ackKind)
    {
        const REDAFastBufferPoolGrowthProperty readers = {2, -1, -1};
        // The list passes its own address as the callback parameter, and assertWriter casts it
        // back. The list therefore has to stay where it was constructed as long as the host can
        // call it; copying or moving one would leave the host calling the old object.
        EXPECT_EQ(PRESReaderQueueDurableStateHost_initialize(&host, ackKind, &refs, &readers,
                                                             &WriterList::assertWriter, this),
                  1);
        const REDAFastBufferPoolProperty property = {intervals, 0, 1, 0};
        // One allocator description and one interval pool serve the lists of all writers. The
        // pool's maximum therefore bounds the sum of the intervals over all writers and over both
        // lists of each, not the intervals of one list.
        EXPECT_EQ(REDASkiplist_newDefaultAllocator(&description_, 8, 16), 1);
        intervals_ = REDAFastBufferPool_new(sizeof(REDASequenceNumberInterval), 8, &property);
    }
    ~WriterList()
    {
        // The order matters. The host goes first because virtual readers still open refer to the
        // writers' states. The interval lists are finalized next, while the pool and the allocator
        // their nodes came from still exist, and those two are deleted last.
        PRESReaderQueueDurableStateHost_finalize(&host);
        for (auto &w : writers_) {
            REDASequenceNumberIntervalList_finalize(&w.second->appAck);
            REDASequenceNumberIntervalList_finalize(&w.second->persisted);
        }
        writers_.clear();
        REDAFastBufferPool_delete(intervals_);
        REDASkiplist_deleteDefaultAllocator(&description_);
    }

    /* The writer of guid, made when missing (as the list does). */
    Writer &writer(const MIGRtpsGuid &guid)
    {
        // The four words of the GUID form a tuple, which gives the map its ordering without
        // needing a comparison operator on MIGRtpsGuid.
        const auto k = std::make_tuple(guid.hostId, guid.appId, guid.instanceId, guid.objectId);
        auto it = writers_.find(k);
        if (it != writers_.end()) return *it->second;
        auto w = std::make_unique<Writer>();
        w->state.virtualGuid = guid;
        // The hash keeps its zeroed value but has the full length of 16, so the key column of a
        // row written for this writer holds sixteen zero octets rather than an empty value.
        w->state.instanceKeyHash.length = 16;
        w->state.virtualWriter = w.get();
        // With ackKind 0 the lists are neither initialized nor attached to the state. What such a
        // writer stores then comes from lastProcessedSn alone, while with acknowledgment it comes
        // from the persisted intervals.
        if (ackKind_ != 0) {
            EXPECT_EQ(REDASequenceNumberIntervalList_initialize(&w->appAck, &description_,
                                                                intervals_, nullptr, 0),
                      1);
            EXPECT_EQ(REDASequenceNumberIntervalList_initialize(&w->persisted, &description_,
                                                                intervals_, nullptr, 0),
                      1);
            w->state.appAckIntervals = &w->appAck;
            w->state.persistedAckIntervals = &w->persisted;
        }
        // The reference is taken before the move, because w is null afterwards. The Writer itself
        // does not move, only its ownership does, so the reference and the pointers set above stay
        // valid.
        Writer &ref = *w;
        writers_[k] = std::move(w);
        return ref;
    }
    /* Asserts guid for vr as the list does; persist writes a new row. */
    PRESReaderQueueDurableWriterState *assertFor(PRESReaderQueueVirtualReader *vr,
                                                 const MIGRtpsGuid &guid, int persist,
                                                 int *failReason = nullptr)
    {
        // Calls are counted before anything can fail, so a count of 0 proves that a restore never
        // asked for a writer, and a count of 2 for one row shows its two passes.
        ++asserted;
        if (refuseAsserts) {
            if (failReason != nullptr) *failReason = 3;
            return nullptr;
        }
        Writer &w = writer(guid);
        int added = 0;
        if (PRESReaderQueueVirtualReader_addVirtualWriterRef(vr, &w.state, &added, failReason) ==
            nullptr)
            return nullptr;
        // The final 0 asks for an insert, which happens only for a reference that was just added.
        // Asserting the same writer twice thus writes one row at most, and a reader without a
        // database skips the write and still gets its writer.
        if (added && persist && PRESReaderQueueVirtualReader_supportStatePersistence(vr) &&
            !PRESReaderQueueVirtualReader_persistVirtualWriter(vr, &w.state, 0))
            return nullptr;
        return &w.state;
    }
    static std::vector<std::pair<int64_t, int64_t>> intervalsOf(REDASequenceNumberIntervalList *l)
    {
        std::vector<std::pair<int64_t, int64_t>> out;
        // The next-interval call takes only the list, so the position of the walk lives in the
        // list itself. A second walk over the same list, started inside this loop, would disturb
        // it.
        for (REDASequenceNumberInterval *i = REDASequenceNumberIntervalList_getFirstInterval(l);
             i != nullptr; i = REDASequenceNumberIntervalList_getNextInterval(l))
            out.push_back({REDASequenceNumber_toInt64(&i->first),
                           REDASequenceNumber_toInt64(&i->last)});
        return out;
    }
    // Adjoining intervals merge on the way in: adding 1 to 5 and then 6 to 7 leaves the single
    // interval 1 to 7. The ASSERT inside returns from this helper only, so a failure is recorded
    // but the calling test runs on.
    void addPersisted(Writer &w, int64_t first, int64_t last)
    {
        const REDASequenceNumber f = REDASequenceNumber_fromInt64(first);
        const REDASequenceNumber l = REDASequenceNumber_fromInt64(last);
        ASSERT_EQ(REDASequenceNumberIntervalList_assertInterval(&w.persisted, nullptr, &f, &l,
                                                                nullptr, nullptr),
                  1);
    }

    PRESReaderQueueDurableStateHost host{};
    int asserted = 0;
    bool refuseAsserts = false;

private:
    // Being static, it fits the host's plain function pointer. The restore enters the list here,
    // so its asserts pass through assertFor and are counted together with the tests' direct ones.
    static PRESReaderQueueDurableWriterState *assertWriter(void *param,
                                                           PRESReaderQueueVirtualReader *vr,
                                                           int *failReason,
                                                           const MIGRtpsGuid *guid, int persist)
    {
        return static_cast<WriterList *>(param)->assertFor(vr, *guid, persist, failReason);
    }
    int ackKind_;
    REDASkiplistDescription description_{};
    REDAFastBufferPool *intervals_ = nullptr;
    std::map<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>, std::unique_ptr<Writer>> writers_;
};

/* One value of a hand-made row: NULL, a number or octets. */
struct Value {
    // kind tells which of the other two members counts. A NULL and an empty octet string are
    // different values: both have no octets, and only the kind keeps them apart when insertRow
    // sets the indicator.
    enum Kind { NULL_VALUE, NUMBER, OCTETS } kind;
    int64_t number;
    std::vector<uint8_t> octets;
};
Value nullValue() { return {Value::NULL_VALUE, 0, {}}; }
Value number(int64_t n) { return {Value::NUMBER, n, {}}; }
Value octets(std::vector<uint8_t> o) { return {Value::OCTETS, 0, std::move(o)}; }

std::vector<uint8_t> guidOctets(const MIGRtpsGuid &g)
{
    // The conversion puts each word in network order before its memory is read as octets, so the
    // result is the same on any host. WRITER_A, for example, ends in the octets 00 00 01 02, from
    // its object id 0x00000102.
    MIGRtpsGuid network;
    MIGRtpsGuid_htoncopy(&network, &g);
    const auto *p = reinterpret_cast<const uint8_t *>(&network);
    return std::vector<uint8_t>(p, p + 16);
}

/* Intervals in the stored form (words in host order). */
std::vector<uint8_t> intervalOctets(const std::vector<std::pair<int64_t, int64_t>> &intervals)
{
    std::vector<uint8_t> out;
    for (const auto &i : intervals) {
        const REDASequenceNumber f = REDASequenceNumber_fromInt64(i.first);
        const REDASequenceNumber l = REDASequenceNumber_fromInt64(i.second);
        // Each interval takes four 32-bit words, 16 octets: first high, first low, last high, last
        // low. The interval from 1 to 2^32 + 5 gives the words 0, 1, 1, 5. Unlike the GUID they
        // are not byte-swapped, so the expected octets follow the machine the test runs on.
        const uint32_t words[4] = {static_cast<uint32_t>(f.high), f.low,
                                   static_cast<uint32_t>(l.high), l.low};
        const auto *p = reinterpret_cast<const uint8_t *>(words);
        out.insert(out.end(), p, p + sizeof words);
    }
    return out;
}

// Each test gets a data source name of its own and a connection whose calls run through the fake
// to the real driver. The helpers open their own statements on the same connection as the reader,
// so they see what the reader wrote, and they are subject to whatever failure is scripted at that
// moment.
class DurableStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(DLDRIVEROdbc_load(&real_, "libodbc.so"), 1);
        OdbcFake::instance().reset(&real_);
        // The counter is static because the fixture is constructed anew for each test. It yields
        // state1, state2 and so on, so no test in the process starts on the rows another one left.
        static int counter = 0;
        dsn_ = sources_.addSqlite("state" + std::to_string(++counter));
        group_ = PRESOdbcDatabaseConnectionGroup_new();
        ASSERT_NE(group_, nullptr);
        connection_ = PRESOdbcDatabaseConnectionGroup_assertDatabaseConnection(
            group_, dsn_.c_str(), nullptr, nullptr, OdbcFake::instance().table(), nullptr);
        ASSERT_NE(connection_, nullptr);
    }
    void TearDown() override
    {
        // The group goes first because its connection still works through the fake and the real
        // driver's functions. Unloading the library earlier would leave those function pointers
        // aimed at code that is no longer mapped.
        PRESOdbcDatabaseConnectionGroup_delete(group_);
        OdbcFake::instance().reset();
        DLDRIVEROdbc_unload(&real_);
    }

    // bySourceTimestamp does more than choose an ordering: it is what makes the reader keep the
    // instance table. With 0 the reader creates only the writer table and drops an instance table
    // left from an earlier run.
    static PRESReaderQueueDurableStateProperty property(int restore, int bySourceTimestamp,
                                                        int checkpoint = 1)
    {
        PRESReaderQueueDurableStateProperty p;
        PRESReaderQueueDurableStateProperty_setDefault(&p);
        p.restoreState = restore;
        p.destinationOrderKind = bySourceTimestamp ? PRES_DURABLE_STATE_BY_SOURCE_TIMESTAMP : 0;
        p.checkpointFrequency = checkpoint;
        return p;
    }
    PRESReaderQueueVirtualReader *open(WriterList &list, const PRESReaderQueueDurableStateProperty &p)
    {
        return PRESReaderQueueVirtualReader_new(&list.host, &READER, &p, connection_);
    }

    /* Runs text on a statement of its own. Returns: 1 when it succeeded. */
    int execute(const std::string &text)
    {
        const DLDRIVEROdbc &o = connection_->driver;
        SQLHSTMT s = nullptr;
        if (!SQL_SUCCEEDED(o.SQLAllocStmt(connection_->hdbc, &s))) return 0;
        // SQL_SUCCEEDED accepts SQL_SUCCESS and SQL_SUCCESS_WITH_INFO only. A DELETE that matches
        // no row may be answered with SQL_NO_DATA and would count as a failure here, so the tests
        // assert a DELETE only where rows are present.
        const int ok = SQL_SUCCEEDED(o.SQLExecDirect(s, (SQLCHAR *)text.c_str(), SQL_NTS));
        o.SQLFreeStmt(s, SQL_DROP);
        return ok;
    }
    /* Inserts a row of the virtual writer table with bound values.
     * Returns: 1 when the database took it. */
    int insertRow(const Value &guid, const Value &keyHash, const Value &sn, const Value &intervals)
    {
        const DLDRIVEROdbc &o = connection_->driver;
        SQLHSTMT s = nullptr;
        if (!SQL_SUCCEEDED(o.SQLAllocStmt(connection_->hdbc, &s))) return 0;
        const std::string text = "INSERT INTO " + WRITER_TABLE + " VALUES (?,?,?,?)";
        const Value *values[] = {&guid, &keyHash, &sn, &intervals};
        // SQLBindParameter records addresses, and the values are read only when SQLExecute runs.
        // Both arrays are therefore declared outside the loop; variables local to one pass would
        // be gone by the time the row is sent.
        int64_t numbers[4];
        SQLLEN indicators[4];
        int ok = SQL_SUCCEEDED(o.SQLPrepare(s, (SQLCHAR *)text.c_str(), SQL_NTS));
        for (int i = 0; ok && i < 4; ++i) {
            const Value &v = *values[i];
            // The column's position decides the binding, not the value's kind: the third column is
            // bound as a 64-bit number and the others as binary. A NULL keeps the type of its
            // column and is marked by the indicator alone.
            const bool isNumber = i == 2;
            numbers[i] = v.number;
            indicators[i] = v.kind == Value::NULL_VALUE ? SQL_NULL_DATA
                            : isNumber                  ? 0
                                                        : static_cast<SQLLEN>(v.octets.size());
            // An empty vector may return a null data pointer. This one octet gives the binding a
            // real address while the indicator, 0 or SQL_NULL_DATA, says that nothing is to be
            // read from it.
            static uint8_t none[1];
            void *data = isNumber ? static_cast<void *>(&numbers[i])
                         : v.octets.empty() ? static_cast<void *>(none)
                                            : const_cast<uint8_t *>(v.octets.data());
            ok = SQL_SUCCEEDED(o.SQLBindParameter(
                s, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT,
                isNumber ? SQL_C_SBIGINT : SQL_C_BINARY, isNumber ? SQL_BIGINT : SQL_VARBINARY,
                isNumber ? 0 : 32767, 0, data, isNumber ? 0 : static_cast<SQLLEN>(v.octets.size()),
                &indicators[i]));
        }
        if (ok) ok = SQL_SUCCEEDED(o.SQLExecute(s));
        o.SQLFreeStmt(s, SQL_DROP);
        return ok;
    }
    /* A stored row as read back. */
    struct Row {
        std::vector<uint8_t> guid, keyHash, intervals;
        // NULL and zero-length intervals both come back as an empty vector, so this flag is what
        // tells them apart.
        bool intervalsNull = false;
        int64_t sn = -1;
    };
    /* Returns: the virtual writer rows, ordered by GUID and key. */
    std::vector<Row> rows()
    {
        const DLDRIVEROdbc &o = connection_->driver;
        std::vector<Row> out;
        SQLHSTMT s = nullptr;
        if (!SQL_SUCCEEDED(o.SQLAllocStmt(connection_->hdbc, &s))) return out;
        const std::string text = "SELECT virtual_guid, instance_key_hash, last_sequence_number, "
                                 "sequence_number_intervals FROM " +
                                 WRITER_TABLE + " ORDER BY virtual_guid, instance_key_hash";
        // The binary buffers are larger than the values expected in them, so an overlong key would
        // show up as a longer vector instead of being cut to 16. The interval buffer holds 256
        // intervals of 16 octets.
        uint8_t guid[64], key[64], intervals[4096];
        int64_t sn = 0;
        SQLLEN gl = 0, kl = 0, sl = 0, il = 0;
        if (SQL_SUCCEEDED(o.SQLExecDirect(s, (SQLCHAR *)text.c_str(), SQL_NTS)) &&
            SQL_SUCCEEDED(o.SQLBindCol(s, 1, SQL_C_BINARY, guid, sizeof guid, &gl)) &&
            SQL_SUCCEEDED(o.SQLBindCol(s, 2, SQL_C_BINARY, key, sizeof key, &kl)) &&
            SQL_SUCCEEDED(o.SQLBindCol(s, 3, SQL_C_SBIGINT, &sn, 0, &sl)) &&
            SQL_SUCCEEDED(o.SQLBindCol(s, 4, SQL_C_BINARY, intervals, sizeof intervals, &il))) {
            // The bound buffers are overwritten by each fetch, so the values are copied into a Row
            // before the next one. The loop ends on any answer that is not a success, be it the
            // end of the rows or an error.
            while (SQL_SUCCEEDED(o.SQLFetch(s))) {
                Row r;
                // For a NULL the indicator is SQL_NULL_DATA, which is negative. Without the test
                // for a positive length it would be added to the pointer and give an end before
                // the beginning.
                r.guid.assign(guid, guid + (gl > 0 ? gl : 0));
                r.keyHash.assign(key, key + (kl > 0 ? kl : 0));
                r.sn = sn;
                r.intervalsNull = il == SQL_NULL_DATA;
                r.intervals.assign(intervals, intervals + (il > 0 ? il : 0));
                out.push_back(r);
            }
        }
        o.SQLFreeStmt(s, SQL_DROP);
        return out;
    }

    DLDRIVEROdbc real_{};
    OdbcDataSources sources_;
    std::string dsn_;
    PRESOdbcDatabaseConnectionGroup *group_ = nullptr;
    PRESOdbcDatabaseConnection *connection_ = nullptr;
};

/* ------------------------------------------------------------------------
 * Tables and statements */

TEST_F(DurableStateTest, SqliteKeepsTheExactCreateTextsAndThePreparedStatementsFollowInOrder)
{
    JIX_SKIP_ON_ODBC_SERVER("sqlite_master is SQLite's");
    // Acknowledgment is on here because it decides two of the expected texts: the interval column
    // is 32767 octets wide rather than 16, and the restore reads plain rows rather than grouping
    // them.
    WriterList list(1);
    PRESReaderQueueVirtualReader *vr = open(list, property(1, 1));
    ASSERT_NE(vr, nullptr);
    const DLDRIVEROdbc &o = connection_->driver;
    SQLHSTMT s = nullptr;
    ASSERT_TRUE(SQL_SUCCEEDED(o.SQLAllocStmt(connection_->hdbc, &s)));
    const std::string q = "SELECT name, sql FROM sqlite_master ORDER BY name";
    ASSERT_TRUE(SQL_SUCCEEDED(o.SQLExecDirect(s, (SQLCHAR *)q.c_str(), SQL_NTS)));
    std::map<std::string, std::string> schema;
    char name[256], sql[2048];
    SQLLEN nl = 0, sl = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(o.SQLBindCol(s, 1, SQL_C_CHAR, name, sizeof name, &nl)));
    // The sl indicator is needed because SQLite lists the automatic index behind a PRIMARY KEY
    // with a NULL sql column. Such an entry is stored as an empty text instead of repeating the
    // text of the row fetched before it.
    ASSERT_TRUE(SQL_SUCCEEDED(o.SQLBindCol(s, 2, SQL_C_CHAR, sql, sizeof sql, &sl)));
    while (SQL_SUCCEEDED(o.SQLFetch(s))) schema[name] = sl == SQL_NULL_DATA ? "" : sql;
    o.SQLFreeStmt(s, SQL_DROP);

    // SQLite stores the column part of a CREATE statement as it was sent, so the runs of spaces in
    // these strings are part of the comparison. Reformatting the module's text breaks the test
    // even where the schema stays the same.
    EXPECT_EQ(schema[WRITER_TABLE],
              "CREATE TABLE " + WRITER_TABLE +
                  " (     virtual_guid BINARY(16),    instance_key_hash BINARY(16),    "
                  "last_sequence_number BIGINT,    sequence_number_intervals VARBINARY(32767),    "
                  "PRIMARY KEY(virtual_guid, instance_key_hash))");
    EXPECT_EQ(schema[INSTANCE_TABLE],
              "CREATE TABLE " + INSTANCE_TABLE +
                  " (     instance_key_hash BINARY(16),    last_source_timestamp BIGINT,    "
                  "PRIMARY KEY(instance_key_hash))");
    EXPECT_EQ(schema["I1" + INSTANCE_TABLE],
              "CREATE INDEX I1" + INSTANCE_TABLE + " ON " + INSTANCE_TABLE +
                  " (last_source_timestamp) ");

    // The fake recorded everything sent over the connection, including this test's own query. The
    // filter drops that query and the CREATE and DROP texts, leaving the prepared statements
    // followed by the selects the restore executes.
    std::vector<std::string> prepared;
    for (const std::string &t : OdbcFake::instance().texts())
        if (t.rfind("UPDATE", 0) == 0 || t.rfind("INSERT", 0) == 0 ||
            (t.rfind("SELECT", 0) == 0 && t.find("sqlite_master") == std::string::npos))
            prepared.push_back(t);
    const std::vector<std::string> expected = {
        "UPDATE " + WRITER_TABLE +
            " SET last_sequence_number=?, sequence_number_intervals=? WHERE virtual_guid=? and "
            "instance_key_hash=?",
        "INSERT INTO " + WRITER_TABLE + " VALUES (?,?,?,?)",
        "SELECT last_sequence_number FROM " + WRITER_TABLE +
            " WHERE virtual_guid=? and instance_key_hash=?",
        "UPDATE " + INSTANCE_TABLE + " SET last_source_timestamp=? WHERE instance_key_hash=?",
        "INSERT INTO " + INSTANCE_TABLE + " VALUES (?,?)",
        "SELECT last_source_timestamp FROM " + INSTANCE_TABLE + " WHERE instance_key_hash=?",
        "SELECT MAX(last_source_timestamp) FROM " + INSTANCE_TABLE,
        /* the restore reads the table three times: every row checked, its
         * writer asserted, then applied */
        "SELECT virtual_guid, last_sequence_number, sequence_number_intervals FROM " +
            WRITER_TABLE,
        "SELECT virtual_guid, last_sequence_number, sequence_number_intervals FROM " +
            WRITER_TABLE,
        "SELECT virtual_guid, last_sequence_number, sequence_number_intervals FROM " +
            WRITER_TABLE};
    EXPECT_EQ(prepared, expected);
    PRESReaderQueueVirtualReader_delete(vr);
}

/* The dialect comes from the DBMS name the connection reported; the fake
 * answers alone here, so no server is needed for any of them. */
TEST(DurableStateDialectTest, EachDbmsGetsItsFormsAndRestoreStateDecidesTheDrops)
{
    struct Case {
        const char *dbms;
        int ackKind, restore, bySourceTimestamp;
        std::vector<std::string> texts; /* the direct executions, in order */
    };
    const std::string w = WRITER_TABLE, i = INSTANCE_TABLE;
    /* Without acknowledgment the intervals hold one interval: 16 octets. */
    const std::string defaultWriter =
        "CREATE TABLE " + w +
        " (     virtual_guid BINARY(16),    instance_key_hash BINARY(16),    last_sequence_number "
        "BIGINT,    sequence_number_intervals VARBINARY(16),    PRIMARY KEY(virtual_guid, "
        "instance_key_hash))";
    const std::string index = "CREATE INDEX I1" + i + " ON " + i + " (last_source_timestamp) ";
    // The four cases cover both flags. The writer table is dropped when restore is 0. The instance
    // index and table are dropped when restore is 0 or the order is not by source timestamp, so
    // TimesTen and SQLite drop both tables, MySQL only the instance table and PostgreSQL neither.
    // An index is dropped before its table.
    const std::vector<Case> cases = {
        {"TimesTen", 1, 0, 1,
         {"DROP TABLE " + w, "DROP INDEX I1" + i, "DROP TABLE " + i,
          "CREATE TABLE " + w +
              " (     virtual_guid BINARY(16),    instance_key_hash BINARY(16),    "
              "last_sequence_number TT_BIGINT,    sequence_number_intervals VARBINARY(32767),    "
              "PRIMARY KEY(virtual_guid, instance_key_hash))",
          "CREATE TABLE " + i +
              " (     instance_key_hash BINARY(16),    last_source_timestamp TT_BIGINT,    "
              "PRIMARY KEY(instance_key_hash))",
          index}},
        {"PostgreSQL", 0, 1, 1,
         {"CREATE TABLE " + w +
              " (     virtual_guid BYTEA,    instance_key_hash BYTEA,    last_sequence_number "
              "BIGINT,    sequence_number_intervals BYTEA,    PRIMARY KEY(virtual_guid, "
              "instance_key_hash))",
          "CREATE TABLE " + i +
              " (     instance_key_hash BYTEA,    last_source_timestamp BIGINT,    PRIMARY "
              "KEY(instance_key_hash))",
          index}},
        {"MySQL", 0, 1, 0, {"DROP INDEX I1" + i, "DROP TABLE " + i, defaultWriter}},
        {"SQLite", 0, 0, 0,
         {"DROP TABLE " + w, "DROP INDEX I1" + i, "DROP TABLE " + i, defaultWriter}},
    };
    for (const Case &c : cases) {
        OdbcFake &fake = OdbcFake::instance();
        fake.reset();
        // The name has to be set after the reset and before the connection is made, since the
        // connection takes it over and the reader picks its column types from there.
        fake.dbmsName = c.dbms;
        PRESOdbcDatabaseConnectionGroup *group = PRESOdbcDatabaseConnectionGroup_new();
        PRESOdbcDatabaseConnection *connection =
            PRESOdbcDatabaseConnectionGroup_assertDatabaseConnection(group, "fake", nullptr,
                                                                     nullptr, fake.table(), nullptr);
        ASSERT_NE(connection, nullptr) << c.dbms;
        // The count is taken with the connection already open, so the differences below are the
        // reader's statements alone. Ordering by source timestamp adds four: the update, insert,
        // select and largest-timestamp select of the instance table.
        const int handles = fake.liveHandles();
        WriterList list(c.ackKind);
        PRESReaderQueueDurableStateProperty p;
        PRESReaderQueueDurableStateProperty_setDefault(&p);
        p.restoreState = c.restore;
        p.destinationOrderKind = c.bySourceTimestamp ? PRES_DURABLE_STATE_BY_SOURCE_TIMESTAMP : 0;
        PRESReaderQueueVirtualReader *vr =
            PRESReaderQueueVirtualReader_new(&list.host, &READER, &p, connection);
        ASSERT_NE(vr, nullptr) << c.dbms;
        std::vector<std::string> direct;
        for (const std::string &t : fake.texts())
            if (t.rfind("DROP", 0) == 0 || t.rfind("CREATE", 0) == 0) direct.push_back(t);
        EXPECT_EQ(direct, c.texts) << c.dbms;
        EXPECT_EQ(fake.liveHandles(), handles + (c.bySourceTimestamp ? 8 : 4)) << c.dbms;
        PRESReaderQueueVirtualReader_delete(vr);
        EXPECT_EQ(fake.liveHandles(), handles) << c.dbms << ": every statement freed";
        PRESOdbcDatabaseConnectionGroup_delete(group);
    }
    OdbcFake::instance().reset();
}

/* ------------------------------------------------------------------------
 * Rows */

TEST_F(DurableStateTest, RowsHoldBigEndianGuidsAndHostOrderIntervalsOctetForOctet)
{
    struct Case {
        const char *name;
        int ackKind;
        REDASequenceNumber lastProcessed;
        std::vector<std::pair<int64_t, int64_t>> persisted; /* with acknowledgment */
        int64_t storedSn;
        std::vector<std::pair<int64_t, int64_t>> storedIntervals;
    };
    // Without acknowledgment the row stores the processed number and one interval from 1 up to it;
    // 0 and the unknown number both give 0 and no interval. With acknowledgment the number is the
    // end of the interval that starts at 1. The runs 1-5, 6-7 and 9-12 become 1-7 and 9-12, so 7
    // is stored, while 3-4 alone leaves a gap at 1 and stores 0.
    const std::vector<Case> cases = {
        {"nothing processed", 0, {0, 0}, {}, 0, {}},
        {"unknown number", 0, {-1, 0xFFFFFFFFu}, {}, 0, {}},
        {"42 processed", 0, {0, 42}, {}, 42, {{1, 42}}},
        {"across the high word", 0, {1, 5}, {}, (int64_t(1) << 32) + 5, {{1, (int64_t(1) << 32) + 5}}},
        {"acknowledged runs", 1, {0, 0}, {{1, 5}, {6, 7}, {9, 12}}, 7, {{1, 7}, {9, 12}}},
        {"acknowledged, not from 1", 3, {0, 0}, {{3, 4}}, 0, {{3, 4}}},
    };
    for (const Case &c : cases) {
        WriterList list(c.ackKind);
        // Opening with restoreState 0 drops and recreates the table, so each case starts without
        // the row of the previous one, although all use the same reader and writer GUIDs.
        PRESReaderQueueVirtualReader *vr = open(list, property(0, 0));
        ASSERT_NE(vr, nullptr) << c.name;
        Writer &w = list.writer(WRITER_A);
        w.state.lastProcessedSn = c.lastProcessed;
        // The state must be complete before assertFor below, because it is that call's insert that
        // writes the row being compared.
        for (const auto &i : c.persisted) list.addPersisted(w, i.first, i.second);
        ASSERT_NE(list.assertFor(vr, WRITER_A, 1), nullptr) << c.name;
        const std::vector<Row> stored = rows();
        ASSERT_EQ(stored.size(), 1u) << c.name;
        EXPECT_EQ(stored[0].guid, guidOctets(WRITER_A)) << c.name;
        EXPECT_EQ(stored[0].keyHash, std::vector<uint8_t>(16, 0)) << c.name;
        EXPECT_EQ(stored[0].sn, c.storedSn) << c.name;
        EXPECT_EQ(stored[0].intervals, intervalOctets(c.storedIntervals)) << c.name;
        PRESReaderQueueVirtualReader_delete(vr);
    }
}

TEST_F(DurableStateTest, CheckpointFrequencyThinsUpdatesAndAnInsertAlwaysWritesAndResets)
{
    WriterList list(0);
    PRESReaderQueueVirtualReader *vr = open(list, property(0, 0, 3));
    ASSERT_NE(vr, nullptr);
    Writer &w = list.writer(WRITER_A);
    ASSERT_NE(list.assertFor(vr, WRITER_A, 1), nullptr); /* the insert: row 0 */
    /* Update n sets lastProcessedSn n; the row shows what was written. */
    const int64_t expected[] = {0, 0, 3, 3, 3, 6, 6};
    // With a frequency of 3, updates 1 and 2 are only counted, yet they return 1. Update 3 writes
    // 3, update 6 writes 6, and update 7 is left counted but unwritten, which the insert test
    // below builds on.
    for (int n = 1; n <= 7; ++n) {
        w.state.lastProcessedSn = REDASequenceNumber_fromInt64(n);
        ASSERT_EQ(PRESReaderQueueVirtualReader_persistVirtualWriter(vr, &w.state, 1), 1);
        const std::vector<Row> r = rows();
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].sn, expected[n - 1]) << "after update " << n;
        /* The intervals follow: empty, then [1, n] (their length changes). */
        EXPECT_EQ(r[0].intervals, expected[n - 1] == 0
                                      ? std::vector<uint8_t>()
                                      : intervalOctets({{1, expected[n - 1]}}))
            << "after update " << n;
    }
    /* One counted update is pending; an insert writes at once and starts
     * the count again (the row is removed first so the insert can land). */
    ASSERT_TRUE(execute("DELETE FROM " + WRITER_TABLE));
    // The count stands at one from update 7. If the insert did not reset it, update 22 would be
    // the third and be written, and the row would show 22 at the end. With the reset, 21 and 22
    // are counted and 23 is written.
    w.state.lastProcessedSn = REDASequenceNumber_fromInt64(20);
    ASSERT_EQ(PRESReaderQueueVirtualReader_persistVirtualWriter(vr, &w.state, 0), 1);
    EXPECT_EQ(rows().at(0).sn, 20);
    for (int n = 21; n <= 23; ++n) {
        w.state.lastProcessedSn = REDASequenceNumber_fromInt64(n);
        ASSERT_EQ(PRESReaderQueueVirtualReader_persistVirtualWriter(vr, &w.state, 1), 1);
    }
    EXPECT_EQ(rows().at(0).sn, 23) << "the third update after the insert writes";

    /* A writer this reader does not reference is a precondition failure. */
    Writer &other = list.writer(WRITER_B);
    LogCapture log;
    EXPECT_EQ(PRESReaderQueueVirtualReader_persistVirtualWriter(vr, &other.state, 0), 0);
    EXPECT_TRUE(log.contains("!precondition")) << log.text();
    PRESReaderQueueVirtualReader_delete(vr);
}

/* A virtual writer the list deleted (its reference gone, its row kept) and
 * then made again is new to the reader: its insert finds the old row of
 * its key, which then takes the new writer's state. */
TEST_F(DurableStateTest, AWriterMadeAgainAfterItsDeletionWritesOverItsOldRow)
{
    for (int ackKind : {0, 1}) {
        WriterList list(ackKind);
        PRESReaderQueueVirtualReader *vr = open(list, property(0, 0));
        ASSERT_NE(vr, nullptr) << ackKind;
        Writer &w = list.writer(WRITER_A);
        // Both sources of the stored number are set to 9: lastProcessedSn is what a reader without
        // acknowledgment writes, and the persisted interval 1 to 9 is what one with acknowledgment
        // writes.
        w.state.lastProcessedSn = REDASequenceNumber_fromInt64(9);
        if (ackKind != 0) list.addPersisted(w, 1, 9);
        ASSERT_NE(list.assertFor(vr, WRITER_A, 1), nullptr) << ackKind;
        ASSERT_EQ(rows().at(0).sn, 9) << ackKind;

        /* deleted, then made again by a later sample; the second time its
         * state is the one its row already holds */
        for (int64_t last : {2, 2}) {
            // Removing the reference leaves the row in place. The next assertFor then reports the
            // writer as added and sends an insert whose key is already in the table, which is the
            // collision under test.
            PRESReaderQueueVirtualReader_removeVirtualWriterRef(vr, &WRITER_A);
            w.state.lastProcessedSn = REDASequenceNumber_fromInt64(last);
            if (ackKind != 0) {
                REDASequenceNumberIntervalList_clear(&w.persisted);
                list.addPersisted(w, 1, last);
            }
            LogCapture log;
            // On the second pass the row already holds 2 and the interval 1 to 2. A database may
            // count only rows whose values changed, so writing over the row must not be judged a
            // failure merely because nothing differed.
            EXPECT_NE(list.assertFor(vr, WRITER_A, 1), nullptr) << ackKind << ": " << log.text();
            const std::vector<Row> r = rows();
            ASSERT_EQ(r.size(), 1u) << ackKind;
            // The number goes down from 9 to 2. The row takes the new writer's state as it is and
            // does not keep the larger of the two.
            EXPECT_EQ(r[0].sn, last) << ackKind;
            EXPECT_EQ(r[0].intervals, intervalOctets({{1, last}})) << ackKind;
            EXPECT_NE(PRESReaderQueueVirtualReader_findVirtualWriterRef(vr, &WRITER_A), nullptr);
        }

        /* an insert failing for a key without a row still fails */
        ASSERT_TRUE(execute("DELETE FROM " + WRITER_TABLE));
        // The last two numbers of a scripted answer are how many matching calls pass first and how
        // many then fail, so here the very next SQLExecute fails. As the row was just deleted,
        // writing over an old row cannot turn that failure into a success. rows() below uses
        // SQLExecDirect and is not affected.
        OdbcFake::instance().script({"SQLExecute", "", 0, 1});
        EXPECT_EQ(PRESReaderQueueVirtualReader_persistVirtualWriter(vr, &w.state, 0), 0) << ackKind;
        EXPECT_TRUE(rows().empty()) << ackKind;
        OdbcFake::instance().reset(&real_);
        PRESReaderQueueVirtualReader_delete(vr);
    }
}

TEST_F(DurableStateTest, OneStatementWritesIntervalsOfChangingLengths)
{
    WriterList list(1);
    PRESReaderQueueVirtualReader *vr = open(list, property(0, 0));
    ASSERT_NE(vr, nullptr);
    Writer &w = list.writer(WRITER_A);
    ASSERT_NE(list.assertFor(vr, WRITER_A, 1), nullptr); /* no intervals */
    // The octet lengths run 0, 16, 48 and 16, so the one prepared statement has to grow and also
    // shrink. A length kept from the previous execution would leave stale intervals at the end of
    // the last row.
    const std::vector<std::vector<std::pair<int64_t, int64_t>>> steps = {
        {}, {{1, 4}}, {{1, 4}, {6, 6}, {9, 10}}, {{1, 10}}};
    for (const auto &step : steps) {
        REDASequenceNumberIntervalList_clear(&w.persisted);
        for (const auto &i : step) list.addPersisted(w, i.first, i.second);
        ASSERT_EQ(PRESReaderQueueVirtualReader_persistVirtualWriter(vr, &w.state, 1), 1);
        const std::vector<Row> r = rows();
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].intervals, intervalOctets(step)) << step.size() << " intervals";
        // The end of the first interval is the expected number only because each non-empty step
        // starts at 1. A step with a gap at the front would store 0.
        EXPECT_EQ(r[0].sn, step.empty() ? 0 : step.front().second);
    }
    PRESReaderQueueVirtualReader_delete(vr);
}

/* ------------------------------------------------------------------------
 * Restoring */

TEST_F(DurableStateTest, RestoreTakesTheSmallestWithoutAndTheUnionWithAcknowledgment)
{
    struct Case {
        const char *name;
        int ackKind;
        /* rows: key octet 0, sequence number, intervals */
        std::vector<std::tuple<uint8_t, int64_t, std::vector<std::pair<int64_t, int64_t>>>> rows;
        int64_t processed;
        std::vector<std::pair<int64_t, int64_t>> appAck;
        int64_t restoredAcked;
    };
    // Without acknowledgment the numbers 7 and 4 restore as 4. With it, 1-5 joined with 1-3 and
    // 7-9 gives 1-5 and 7-9; the processed number is 5, the larger of the column values, and the
    // highest acknowledged number is 9. In the last case the number 3 still counts although its
    // row has no intervals.
    const std::vector<Case> cases = {
        {"without acknowledgment", 0, {{1, 7, {{1, 7}}}, {2, 4, {{1, 4}}}}, 4, {}, 0},
        {"with acknowledgment", 1, {{1, 5, {{1, 5}}}, {2, 3, {{1, 3}, {7, 9}}}}, 5, {{1, 5}, {7, 9}}, 9},
        {"intervals NULL are empty", 2, {{1, 3, {}}}, 3, {}, 0},
    };
    for (const Case &c : cases) {
        {
            /* A first run makes the table; the rows are then written by hand. */
            WriterList first(c.ackKind);
            PRESReaderQueueVirtualReader *vr = open(first, property(0, 0));
            ASSERT_NE(vr, nullptr) << c.name;
            for (const auto &r : c.rows) {
                std::vector<uint8_t> keyHash(16, 0);
                keyHash[0] = std::get<0>(r);
                const auto &ivs = std::get<2>(r);
                ASSERT_EQ(insertRow(octets(guidOctets(WRITER_A)), octets(keyHash),
                                    number(std::get<1>(r)),
                                    ivs.empty() ? nullValue() : octets(intervalOctets(ivs))),
                          1)
                    << c.name;
            }
            PRESReaderQueueVirtualReader_delete(vr);
        }
        // A fresh list stands for a new process: its writers know nothing, so whatever state they
        // show after the open came from the rows.
        WriterList second(c.ackKind);
        PRESReaderQueueVirtualReader *vr = open(second, property(1, 0));
        ASSERT_NE(vr, nullptr) << c.name;
        /* each row's writer is asserted twice: before any row is applied,
         * and as it is applied */
        EXPECT_EQ(second.asserted, 2 * (c.ackKind != 0 ? static_cast<int>(c.rows.size()) : 1))
            << c.name;
        Writer &w = second.writer(WRITER_A);
        EXPECT_EQ(REDASequenceNumber_toInt64(&w.state.lastProcessedSn), c.processed) << c.name;
        EXPECT_EQ(REDASequenceNumber_toInt64(&w.state.lastCommittedSn), c.processed) << c.name;
        if (c.ackKind != 0) {
            EXPECT_EQ(WriterList::intervalsOf(&w.appAck), c.appAck) << c.name;
            EXPECT_EQ(REDASequenceNumber_toInt64(&w.state.restoredAckedSn), c.restoredAcked)
                << c.name;
        }
        /* The reader references what it restored, and wrote nothing back. */
        EXPECT_EQ(PRESReaderQueueVirtualReader_getFirstVirtualWriter(vr), &w.state) << c.name;
        // An unchanged row count shows that restoring did not add a row under the writer's own
        // zero key next to the rows inserted by hand.
        EXPECT_EQ(rows().size(), c.rows.size()) << c.name;
        PRESReaderQueueVirtualReader_delete(vr);
    }
}

/* The acknowledged intervals of the rows take buffers of the interval pool
 * the virtual writers share. A pool at its maximum refuses the restore before
 * any row is applied: the writers, which other readers may hold, keep their
 * marks and intervals. A pool with just the room restores every row. */
TEST_F(DurableStateTest, AnIntervalPoolWithoutRoomRefusesTheRestoreBeforeAnyRowIsApplied)
{
    struct Case {
        const char *name;
        int32_t poolMaximum; /* the rows need 8 intervals at most */
        bool restored;
    };
    // Each of the two writers has two intervals, and each interval is held twice, in the
    // acknowledged and in the persisted list: 2 x 2 x 2 = 8 buffers. A maximum of 7 would let most
    // of the work through, so it shows that the room is settled before the first row is applied.
    const std::vector<Case> cases = {
        {"two rows' worth short", 6, false},
        {"one short", 7, false},
        {"just the room", 8, true},
    };
    const std::vector<std::pair<int64_t, int64_t>> aIntervals = {{1, 2}, {4, 5}};
    const std::vector<std::pair<int64_t, int64_t>> bIntervals = {{1, 1}, {3, 6}};
    for (const Case &c : cases) {
        {
            WriterList setup(1);
            PRESReaderQueueVirtualReader *vr = open(setup, property(0, 0));
            ASSERT_NE(vr, nullptr) << c.name;
            PRESReaderQueueVirtualReader_delete(vr);
        }
        const std::vector<uint8_t> keyHash(16, 0);
        ASSERT_EQ(insertRow(octets(guidOctets(WRITER_A)), octets(keyHash), number(5),
                            octets(intervalOctets(aIntervals))),
                  1)
            << c.name;
        ASSERT_EQ(insertRow(octets(guidOctets(WRITER_B)), octets(keyHash), number(6),
                            octets(intervalOctets(bIntervals))),
                  1)
            << c.name;
        WriterList list(1, {2, -1, -1}, {1, c.poolMaximum, -1});
        LogCapture log;
        PRESReaderQueueVirtualReader *vr = open(list, property(1, 0));
        EXPECT_EQ(vr != nullptr, c.restored) << c.name << ": " << log.text();
        for (const auto &w :
             {std::make_pair(&WRITER_A, &aIntervals), std::make_pair(&WRITER_B, &bIntervals)}) {
            // writer() makes a writer that is missing, so this loop also works if the refused
            // restore never reached one. Either way it must show empty lists and the number 0.
            Writer &writer = list.writer(*w.first);
            const std::vector<std::pair<int64_t, int64_t>> none;
            EXPECT_EQ(WriterList::intervalsOf(&writer.appAck), c.restored ? *w.second : none)
                << c.name;
            EXPECT_EQ(WriterList::intervalsOf(&writer.persisted), c.restored ? *w.second : none)
                << c.name;
            EXPECT_EQ(REDASequenceNumber_toInt64(&writer.state.lastProcessedSn),
                      c.restored ? (w.first == &WRITER_A ? 5 : 6) : 0)
                << c.name;
        }
        if (!c.restored) {
            EXPECT_TRUE(log.contains("!restore virtual writer list")) << c.name << log.text();
        }
        PRESReaderQueueVirtualReader_delete(vr);
        ASSERT_TRUE(execute("DELETE FROM " + WRITER_TABLE)) << c.name;
    }
}

TEST_F(DurableStateTest, ARestartWithTheSameGuidRestoresWhatWasProcessedAndRestoreStateZeroForgets)
{
    {
        WriterList run(0);
        PRESReaderQueueVirtualReader *vr = open(run, property(1, 1));
        ASSERT_NE(vr, nullptr);
        Writer &w = run.writer(WRITER_B);
        ASSERT_NE(run.assertFor(vr, WRITER_B, 1), nullptr);
        w.state.lastProcessedSn = REDASequenceNumber_fromInt64(10);
        ASSERT_EQ(PRESReaderQueueVirtualReader_persistVirtualWriter(vr, &w.state, 1), 1);
        PRESReaderQueueDurableInstance implicit{};
        implicit.keyHash.length = 16;
        implicit.lastSourceTimestamp = {77, 5};
        ASSERT_EQ(PRESReaderQueueVirtualReader_persistInstanceEntry(vr, &implicit, 0), 1);
        // Only the reader is deleted; the connection and the database stay. The restart in the
        // following blocks is a new WriterList with a reader of the same GUID.
        PRESReaderQueueVirtualReader_delete(vr);
    }
    {
        /* Same GUID, restoreState 1, still by source timestamp. */
        WriterList run(0);
        PRESReaderQueueVirtualReader *vr = open(run, property(1, 1));
        ASSERT_NE(vr, nullptr);
        // If the restore had not asserted this writer, the call would make an empty one and the
        // number below would be 0 instead of 10.
        Writer &w = run.writer(WRITER_B);
        EXPECT_EQ(REDASequenceNumber_toInt64(&w.state.lastCommittedSn), 10);
        PRESReaderQueueDurableInstance implicit{};
        implicit.keyHash.length = 16;
        int found = 0;
        ASSERT_EQ(PRESReaderQueueVirtualReader_restoreInstanceEntry(vr, &implicit, &found), 1);
        EXPECT_EQ(found, 1);
        EXPECT_EQ(implicit.lastSourceTimestamp.sec, 77);
        EXPECT_EQ(implicit.lastSourceTimestamp.frac, 5u);
        PRESReaderQueueVirtualReader_delete(vr);
    }
    {
        /* restoreState 1 without the instance state drops the instance
         * table only. */
        WriterList run(0);
        PRESReaderQueueVirtualReader *vr = open(run, property(1, 0));
        ASSERT_NE(vr, nullptr);
        EXPECT_EQ(REDASequenceNumber_toInt64(&run.writer(WRITER_B).state.lastCommittedSn), 10);
        // The select is expected to fail, since the table no longer exists. An emptied table would
        // let it succeed.
        EXPECT_FALSE(execute("SELECT * FROM " + INSTANCE_TABLE)) << "instance table dropped";
        PRESReaderQueueVirtualReader_delete(vr);
    }
    {
        /* restoreState 0: the tables of this GUID are made again, empty. */
        WriterList run(0);
        PRESReaderQueueVirtualReader *vr = open(run, property(0, 1));
        ASSERT_NE(vr, nullptr);
        EXPECT_EQ(run.asserted, 0);
        EXPECT_TRUE(rows().empty());
        PRESReaderQueueDurableInstance implicit{};
        implicit.keyHash.length = 16;
        // found starts at the opposite of the expected answer, so the check passes only if the
        // call really sets it to 0.
        int found = 1;
        ASSERT_EQ(PRESReaderQueueVirtualReader_restoreInstanceEntry(vr, &implicit, &found), 1);
        EXPECT_EQ(found, 0);
        PRESReaderQueueVirtualReader_delete(vr);
    }
}

TEST_F(DurableStateTest, HostileRowsFailTheRestoreCleanly)
{
    struct Case {
        const char *name;
        int ackKind;
        Value guid, sn, intervals;
        const char *logged;
    };
    // The reader below is limited to 32 octets of intervals. Three intervals take 48 and are too
    // long, 17 octets are no multiple of 16, and 9 to 2 has its ends reversed. SQLite accepts a
    // NULL in a primary key column of this type, so the NULL GUID rows can be inserted there.
    const std::vector<Case> cases = {
        {"NULL GUID", 0, nullValue(), number(3), nullValue(), "invalid virtual_guid"},
        {"NULL GUID with acknowledgment", 1, nullValue(), number(3), nullValue(),
         "invalid virtual_guid"},
        {"17-octet GUID", 1, octets(std::vector<uint8_t>(17, 1)), number(3), nullValue(),
         "invalid virtual_guid"},
        {"NULL sequence number", 1, octets(guidOctets(WRITER_A)), nullValue(), nullValue(),
         "invalid last_sequence_number"},
        {"intervals over the maximum", 1, octets(guidOctets(WRITER_A)), number(3),
         octets(intervalOctets({{1, 1}, {3, 3}, {5, 5}})), "create acknowledge intervals from buffer"},
        {"intervals of 17 octets", 1, octets(guidOctets(WRITER_A)), number(3),
         octets(std::vector<uint8_t>(17, 0)), "create acknowledge intervals from buffer"},
        {"first above last", 1, octets(guidOctets(WRITER_A)), number(3),
         octets(intervalOctets({{9, 2}})), "create acknowledge intervals from buffer"},
    };
    for (const Case &c : cases) {
        {
            WriterList setup(c.ackKind);
            // This reader uses restoreState 0, so it clears the previous case's bad row as well as
            // making the table. It also keeps the default interval length, so with acknowledgment
            // the column is wide enough to take the 48 octets.
            PRESReaderQueueVirtualReader *vr = open(setup, property(0, 0));
            ASSERT_NE(vr, nullptr) << c.name;
            PRESReaderQueueVirtualReader_delete(vr);
        }
        if (!insertRow(c.guid, octets(std::vector<uint8_t>(16, 0)), c.sn, c.intervals)) {
            /* A typed column (BINARY(16) on MariaDB) refuses the row: it can
             * never reach a restore there. */
            std::cout << "[ note ] " << c.name << ": refused by " << jixtest::odbcTestServerName()
                      << "\n";
            continue;
        }
        WriterList list(c.ackKind);
        PRESReaderQueueDurableStateProperty p = property(1, 0);
        p.intervalsMaxLength = 32; /* two intervals */
        const int handles = OdbcFake::instance().liveHandles();
        LogCapture log;
        EXPECT_EQ(open(list, p), nullptr) << c.name;
        EXPECT_TRUE(log.contains(c.logged)) << c.name << ": " << log.text();
        EXPECT_TRUE(log.contains("!restore virtual writer list")) << c.name;
        // The row is checked before its writer is asked for, so a bad row leaves no trace in a
        // list that other readers may share.
        EXPECT_EQ(list.asserted, 0) << c.name << ": nothing touched before the row is checked";
        EXPECT_EQ(OdbcFake::instance().liveHandles(), handles) << c.name << ": statements freed";
        EXPECT_EQ(list.host.virtualReaderList.size, 0) << c.name;
    }
}

TEST_F(DurableStateTest, RestoringOneWriterAndInstancesReadTheirRows)
{
    WriterList list(0);
    PRESReaderQueueVirtualReader *vr = open(list, property(0, 1));
    ASSERT_NE(vr, nullptr);
    Writer &a = list.writer(WRITER_A);
    int found = 1;
    ASSERT_EQ(PRESReaderQueueVirtualReader_restoreVirtualWriter(vr, &a.state, &found), 1);
    EXPECT_EQ(found, 0) << "no row yet";
    ASSERT_TRUE(insertRow(octets(guidOctets(WRITER_A)), octets(std::vector<uint8_t>(16, 0)),
                          number(8), nullValue()));
    // The writer is ahead of the row, 9 against 8. The row counts as found but must not move the
    // writer backwards. Set to 2, behind the row, the writer takes 8 for both its processed and
    // its committed number.
    a.state.lastProcessedSn = REDASequenceNumber_fromInt64(9);
    ASSERT_EQ(PRESReaderQueueVirtualReader_restoreVirtualWriter(vr, &a.state, &found), 1);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(REDASequenceNumber_toInt64(&a.state.lastProcessedSn), 9) << "a smaller row is ignored";
    a.state.lastProcessedSn = REDASequenceNumber_fromInt64(2);
    ASSERT_EQ(PRESReaderQueueVirtualReader_restoreVirtualWriter(vr, &a.state, &found), 1);
    EXPECT_EQ(REDASequenceNumber_toInt64(&a.state.lastProcessedSn), 8);
    EXPECT_EQ(REDASequenceNumber_toInt64(&a.state.lastCommittedSn), 8);

    /* Instances: missing, written, updated; a zero-length key reads the
     * largest timestamp, and an empty table has none. */
    PRESReaderQueueDurableInstance none{};
    // A zero-length key selects MAX(last_source_timestamp). Over an empty table SQL answers that
    // with one row holding NULL, so the fetch succeeds and only the NULL can tell the module that
    // nothing was found.
    ASSERT_EQ(PRESReaderQueueVirtualReader_restoreInstanceEntry(vr, &none, &found), 1);
    EXPECT_EQ(found, 0) << "MAX of an empty table";
    PRESReaderQueueDurableInstance one{}, two{};
    one.keyHash.length = two.keyHash.length = 16;
    one.keyHash.value[15] = 1;
    two.keyHash.value[15] = 2;
    ASSERT_EQ(PRESReaderQueueVirtualReader_restoreInstanceEntry(vr, &one, &found), 1);
    EXPECT_EQ(found, 0);
    // The first timestamp and the later value of the second differ only in the last bit of frac.
    // MAX picks the right one only if the column keeps all 64 bits with sec above frac. The top
    // bit of frac is set, so widening it as a signed number would spoil sec.
    one.lastSourceTimestamp = {0x12345678, 0x9ABCDEF0u};
    two.lastSourceTimestamp = {3, 1};
    ASSERT_EQ(PRESReaderQueueVirtualReader_persistInstanceEntry(vr, &one, 0), 1);
    ASSERT_EQ(PRESReaderQueueVirtualReader_persistInstanceEntry(vr, &two, 0), 1);
    two.lastSourceTimestamp = {0x12345678, 0x9ABCDEF1u};
    ASSERT_EQ(PRESReaderQueueVirtualReader_persistInstanceEntry(vr, &two, 1), 1);
    PRESReaderQueueDurableInstance back = one;
    back.lastSourceTimestamp = {};
    ASSERT_EQ(PRESReaderQueueVirtualReader_restoreInstanceEntry(vr, &back, &found), 1);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(back.lastSourceTimestamp.sec, 0x12345678);
    EXPECT_EQ(back.lastSourceTimestamp.frac, 0x9ABCDEF0u);
    ASSERT_EQ(PRESReaderQueueVirtualReader_restoreInstanceEntry(vr, &none, nullptr), 1);
    EXPECT_EQ(none.lastSourceTimestamp.frac, 0x9ABCDEF1u) << "the largest, the updated one";
    PRESReaderQueueVirtualReader_delete(vr);
}

/* ------------------------------------------------------------------------
 * Failures */

TEST_F(DurableStateTest, DatabaseFailuresAreLoggedAndLeaveNoStatement)
{
    struct Case {
        const char *name;
        OdbcFakeAnswer answer;
        bool creationFails;
    };
    // The number after the text is how many matching calls pass first: 2 fails the third statement
    // allocation. Failed drops and creates have to be tolerated, because a first run has nothing
    // to drop and a reopened reader finds its tables already there. The readers here use
    // restoreState 0, yet the two restore cases still fail: the select runs over newly made tables
    // too.
    const std::vector<Case> cases = {
        {"prepare of the writer insert", {"SQLPrepare", "INSERT INTO RS"}, true},
        {"prepare of the largest timestamp", {"SQLPrepare", "MAX(last_source"}, true},
        {"statement allocation", {"SQLAllocStmt", "", 2}, true},
        {"parameter binding", {"SQLBindParameter", "", 3}, true},
        {"restore select", {"SQLExecDirect", "GROUP BY"}, true},
        {"restore fetch", {"SQLFetch", ""}, true},
        {"a failed drop is ignored", {"SQLExecDirect", "DROP TABLE"}, false},
        {"a failed create is ignored", {"SQLExecDirect", "CREATE INDEX"}, false},
    };
    for (const Case &c : cases) {
        OdbcFake &fake = OdbcFake::instance();
        const int handles = fake.liveHandles();
        WriterList list(0);
        fake.script(c.answer);
        LogCapture log;
        PRESReaderQueueVirtualReader *vr = open(list, property(0, 1));
        if (c.creationFails) {
            EXPECT_EQ(vr, nullptr) << c.name;
            EXPECT_TRUE(log.contains("ODBC error: injected")) << c.name << ": " << log.text();
            EXPECT_TRUE(log.contains("[FATAL]")) << c.name;
            EXPECT_EQ(fake.liveHandles(), handles) << c.name;
        } else {
            EXPECT_NE(vr, nullptr) << c.name << ": " << log.text();
        }
        PRESReaderQueueVirtualReader_delete(vr);
        fake.reset(&real_);
    }

    /* A failing execution of a store or a select reports 0 and closes. */
    WriterList list(0);
    PRESReaderQueueVirtualReader *vr = open(list, property(0, 1));
    ASSERT_NE(vr, nullptr);
    // This insert lands before any failure is scripted, so the writer's row exists and can be
    // found again at the end.
    ASSERT_NE(list.assertFor(vr, WRITER_A, 1), nullptr);
    Writer &a = list.writer(WRITER_A);
    PRESReaderQueueDurableInstance one{};
    one.keyHash.length = 16;
    OdbcFake &fake = OdbcFake::instance();
    LogCapture log;
    const int executions = fake.count("SQLExecute");
    // Exactly four executions fail, one for each of the four calls below. If one of them executed
    // a second time, for instance to retry, the count would differ and a later call would find the
    // failures used up.
    fake.script({"SQLExecute", "", 0, 4});
    int found = 1;
    EXPECT_EQ(PRESReaderQueueVirtualReader_persistVirtualWriter(vr, &a.state, 1), 0);
    EXPECT_EQ(PRESReaderQueueVirtualReader_restoreVirtualWriter(vr, &a.state, &found), 0);
    // found was 1 before the call, so the failing select has to clear it and not merely leave it
    // alone.
    EXPECT_EQ(found, 0);
    EXPECT_EQ(PRESReaderQueueVirtualReader_persistInstanceEntry(vr, &one, 0), 0);
    EXPECT_EQ(PRESReaderQueueVirtualReader_restoreInstanceEntry(vr, &one, &found), 0);
    EXPECT_EQ(fake.count("SQLExecute") - executions, 4);
    EXPECT_EQ(log.lines().size(), 4u) << log.text();
    /* Everything works again afterwards: no cursor was left open. */
    ASSERT_EQ(PRESReaderQueueVirtualReader_restoreVirtualWriter(vr, &a.state, &found), 1);
    EXPECT_EQ(found, 1);
    // Only the return value is checked. The insert for this instance was one of the four refused
    // executions, so there is no row for it to find.
    ASSERT_EQ(PRESReaderQueueVirtualReader_restoreInstanceEntry(vr, &one, &found), 1);
    PRESReaderQueueVirtualReader_delete(vr);
}

TEST_F(DurableStateTest, EveryFailedAllocationOfCreationFailsCleanly)
{
    for (int ackKind : {0, 1}) {
        {
            /* The tables exist and hold a row, so the restore asserts. */
            WriterList setup(ackKind);
            // restoreState 0 here remakes the tables for each ackKind, so the second round gets
            // the wide interval column and starts without the first round's row.
            PRESReaderQueueVirtualReader *vr = open(setup, property(0, 1));
            ASSERT_NE(vr, nullptr);
            ASSERT_NE(setup.assertFor(vr, WRITER_C, 1), nullptr);
            PRESReaderQueueVirtualReader_delete(vr);
        }
        WriterList list(ackKind);
        list.writer(WRITER_C); /* made before the sweep: the list's, not ours */
        const int handles = OdbcFake::instance().liveHandles();
        // The creation under the sweep uses restoreState 1, so the tables and their row survive it
        // and each creation has the same restore work to do, including the assert of WRITER_C.
        const int made = jixtest::sweepAllocationFailures(
            ackKind ? "virtual reader with acknowledgment" : "virtual reader",
            [&] { return open(list, property(1, 1)); },
            [](PRESReaderQueueVirtualReader *vr) { PRESReaderQueueVirtualReader_delete(vr); },
            jixtest::FailureLog::Required);
        EXPECT_GT(made, 0);
        EXPECT_EQ(OdbcFake::instance().liveHandles(), handles);
        EXPECT_EQ(list.host.virtualReaderList.size, 0);
    }
}

}  // namespace

/* ------------------------------------------------------------------------
 * References and settings need no database. */

TEST(DurableStateReferenceTest, ReferencesWalkInGuidOrderAndThePoolLimitIsAWarning)
{
    // Two references are the most this host can give, which makes the third writer asserted below
    // the one that is refused.
    WriterList list(0, {2, 2, 0});
    PRESReaderQueueDurableStateProperty p;
    PRESReaderQueueDurableStateProperty_setDefault(&p);
    PRESReaderQueueVirtualReader *vr = PRESReaderQueueVirtualReader_new(&list.host, &READER, &p,
                                                                        nullptr);
    ASSERT_NE(vr, nullptr);
    EXPECT_EQ(PRESReaderQueueVirtualReader_supportStatePersistence(vr), 0);
    EXPECT_EQ(PRESReaderQueueVirtualReader_getFirstVirtualWriter(vr), nullptr);
    // There is no database, so the persist argument of 1 writes nothing. B is asserted before C so
    // that the walk, which must give C first, cannot pass by following the order of insertion.
    ASSERT_NE(list.assertFor(vr, WRITER_B, 1), nullptr);
    ASSERT_NE(list.assertFor(vr, WRITER_C, 1), nullptr);
    ASSERT_NE(list.assertFor(vr, WRITER_B, 1), nullptr) << "a second assert reuses the reference";
    int failReason = 0;
    {
        LogCapture log;
        // The refusal is logged as a warning, which the usual mask leaves out. Warnings are let
        // through for this one call, and the mask goes back to exceptions only before the checks.
        PRESLog_setBitmaps(0xFFFF, JIX_LOG_BIT_EXCEPTION | JIX_LOG_BIT_WARN);
        EXPECT_EQ(list.assertFor(vr, WRITER_A, 1, &failReason), nullptr);
        PRESLog_setBitmaps(0xFFFF, JIX_LOG_BIT_EXCEPTION);
        EXPECT_EQ(failReason, 3);
        EXPECT_TRUE(log.contains("!get virtual writer ref")) << log.text();
    }
    std::vector<const PRESReaderQueueDurableWriterState *> walk;
    // As with the interval lists, the next call takes only the reader, so the reader holds the
    // position of the walk.
    for (PRESReaderQueueDurableWriterState *w = PRESReaderQueueVirtualReader_getFirstVirtualWriter(vr);
         w != nullptr; w = PRESReaderQueueVirtualReader_getNextVirtualWriter(vr))
        walk.push_back(w);
    const std::vector<const PRESReaderQueueDurableWriterState *> expected = {
        &list.writer(WRITER_C).state, &list.writer(WRITER_B).state};
    EXPECT_EQ(walk, expected) << "GUID order: C's host id is the smallest";
    // Removing C returns its reference to the full pool, and A can then have it. A sorts before B
    // through its smaller object id, so it becomes the first writer.
    PRESReaderQueueVirtualReader_removeVirtualWriterRef(vr, &WRITER_C);
    EXPECT_EQ(PRESReaderQueueVirtualReader_findVirtualWriterRef(vr, &WRITER_C), nullptr);
    EXPECT_NE(list.assertFor(vr, WRITER_A, 1), nullptr) << "a freed reference is taken again";
    EXPECT_EQ(PRESReaderQueueVirtualReader_getFirstVirtualWriter(vr), &list.writer(WRITER_A).state);
    /* The host's finalize deletes what is left. */
}

TEST(DurableStateSettingsTest, PropertiesGiveTheSettingsWithRestoreOnByDefault)
{
    struct Case {
        const char *name;
        std::vector<PRESTypePluginAttribute> properties;
        int ok;
        int restore, checkpoint;
        bool hasDsn;
        const char *driver = "libodbc.so";
        const DLDRIVEROdbc *table = nullptr;
    };
    const DLDRIVEROdbc *table = OdbcFake::instance().table();
    char pointer[32];
    // The property carries the driver table's address as text, so it is printed the way the
    // settings have to read it back. A 64-bit pointer fits easily into the 32 characters.
    std::snprintf(pointer, sizeof pointer, "%p", static_cast<const void *>(table));
    // Restore follows the data source: it is 0 when none is named and 1 when one is, unless the
    // restore property says 0. A frequency of 0 is raised to 1, while text that is not wholly a
    // value, such as 0x12zz, makes the call fail.
    const std::vector<Case> cases = {
        {"nothing", {}, 1, 0, 1, false},
        {"a data source", {{"dds.data_reader.state.odbc.dsn", "d", 0}}, 1, 1, 1, true},
        {"restore off",
         {{"dds.data_reader.state.odbc.dsn", "d", 0}, {"dds.data_reader.state.restore", "0", 0}},
         1, 0, 1, true},
        {"checkpoint 0 becomes 1",
         {{"dds.data_reader.state.odbc.dsn", "d", 0},
          {"dds.data_reader.state.checkpoint_frequency", "0", 0}},
         1, 1, 1, true},
        {"checkpoint 4",
         {{"dds.data_reader.state.odbc.dsn", "d", 0},
          {"dds.data_reader.state.checkpoint_frequency", "4", 0}},
         1, 1, 4, true},
        {"checkpoint not a number",
         {{"dds.data_reader.state.checkpoint_frequency", "often", 0}}, 0, 0, 0, false},
        {"restore not a boolean", {{"dds.data_reader.state.restore", "maybe", 0}}, 0, 0, 0, false},
        {"driver_ptr not a pointer", {{"dds.data_reader.state.odbc.driver_ptr", "0x12zz", 0}}, 0,
         0, 0, false},
        {"driver_ptr", {{"dds.data_reader.state.odbc.driver_ptr", pointer, 0}}, 1, 0, 1, false,
         "libodbc.so", table},
        /* the driver's name is not the driver table's pointer, in either
         * order */
        {"driver", {{"dds.data_reader.state.odbc.driver", "libother.so", 0}}, 1, 0, 1, false,
         "libother.so"},
        {"driver before driver_ptr",
         {{"dds.data_reader.state.odbc.driver", "libother.so", 0},
          {"dds.data_reader.state.odbc.driver_ptr", pointer, 0}},
         1, 0, 1, false, "libother.so", table},
        {"driver_ptr before driver",
         {{"dds.data_reader.state.odbc.driver_ptr", pointer, 0},
          {"dds.data_reader.state.odbc.driver", "libother.so", 0}},
         1, 0, 1, false, "libother.so", table},
    };
    for (const Case &c : cases) {
        PRESTypePluginAttributeList list = {static_cast<uint32_t>(c.properties.size()),
                                            c.properties.empty() ? nullptr : c.properties.data()};
        PRESReaderQueueDurableStateSettings s;
        LogCapture log;
        ASSERT_EQ(PRESReaderQueueDurableStateSettings_fromProperties(&s, &list), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_TRUE(log.contains("invalid dds.data_reader.state.")) << c.name << log.text();
            // After a refusal only the return value and the log count. The settings are not looked
            // at, as nothing is promised about their content.
            continue;
        }
        EXPECT_EQ(s.restoreState, c.restore) << c.name;
        EXPECT_EQ(s.checkpointFrequency, c.checkpoint) << c.name;
        EXPECT_EQ(s.dsn != nullptr, c.hasDsn) << c.name;
        EXPECT_STREQ(s.driverName, c.driver) << c.name;
        EXPECT_EQ(s.driverTable, c.table) << c.name;
    }

    /* A data source that cannot be opened: no database, no restore. */
    OdbcFake &fake = OdbcFake::instance();
    fake.reset();
    // Only the first SQLConnect fails, so the same settings and group can be tried again below and
    // then connect.
    fake.script({"SQLConnect", "", 0, 1});
    PRESOdbcDatabaseConnectionGroup *group = PRESOdbcDatabaseConnectionGroup_new();
    PRESReaderQueueDurableStateSettings s;
    // driver_ptr hands the fake's table to the connection, so neither a driver library nor the
    // named data source has to exist.
    PRESTypePluginAttribute dsn[] = {{"dds.data_reader.state.odbc.dsn", "nowhere", 0},
                                     {"dds.data_reader.state.odbc.driver_ptr", pointer, 0}};
    PRESTypePluginAttributeList list = {2, dsn};
    ASSERT_EQ(PRESReaderQueueDurableStateSettings_fromProperties(&s, &list), 1);
    // The connection call changes restore through its pointer. A copy is used so that s keeps its
    // own value and the second attempt can start from 1 again.
    int32_t restore = s.restoreState;
    EXPECT_EQ(restore, 1);
    {
        LogCapture log;
        EXPECT_EQ(PRESReaderQueueDurableStateSettings_assertConnection(&s, group, &restore), nullptr);
        EXPECT_TRUE(log.contains("!create ODBC database connection")) << log.text();
        EXPECT_EQ(restore, 0);
    }
    // Set back by hand, because the failed attempt cleared it. The second attempt connects and
    // must leave the 1 alone, which shows that only a failure turns restoring off.
    restore = 1;
    EXPECT_NE(PRESReaderQueueDurableStateSettings_assertConnection(&s, group, &restore), nullptr);
    EXPECT_EQ(restore, 1);
    // The group is deleted before the fake is reset, because its open connection is still using
    // the fake's table.
    PRESOdbcDatabaseConnectionGroup_delete(group);
    fake.reset();
}
