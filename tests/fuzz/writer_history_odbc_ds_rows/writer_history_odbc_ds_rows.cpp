/* Fuzz target: rows of the DS table read back into a durable subscription.
 * A driver table of this file answers the manager's statements: the select
 * by name hands out the fuzzed rows one by one (GUID with its indicator),
 * the select by name and GUID answers each with fuzzed interval octets, a
 * fuzzed length indicator (NULL, negative, within or above the buffer, not
 * a whole number of intervals) and optionally a truncation (01004). A
 * subscription that restores must never have accepted a row whose length
 * does not fit the buffer or is not whole intervals, or a truncated one,
 * and every interval it holds must be ordered (AddressSanitizer checks the
 * copies).
 * Input: octet 0 the buffer size (maximum intervals, in octets), octet 1
 * the row count (0 to 4), then per row 28 octets: a shape octet, an
 * indicator octet, 16 GUID octets, 8 octets of the protocol SN and the
 * offset and length of its interval octets in the rest of the input. */
#include "writer_history/WriterHistoryDurableSubscriptionManagerOdbc.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

#define CHECK(condition)                \
    do {                                \
        if (!(condition)) std::abort(); \
    } while (0)

struct Column {
    SQLPOINTER target = nullptr;
    SQLLEN size = 0;
    SQLLEN *indicator = nullptr;
};

struct Statement {
    int byName = 0; /* the select by name */
    int byGuid = 0; /* the select by name and GUID */
    Column columns[4];
    int truncated = 0; /* the last fetch reported 01004, not yet read */
};

struct Row {
    uint8_t shape;
    uint8_t indicator;
    uint8_t guid[16];
    int64_t sn;
    std::vector<uint8_t> intervals;
};

struct Script {
    std::vector<Row> rows;
    size_t nameCursor = 0; /* next row of the select by name */
    size_t guidRow = 0;    /* the row the select by GUID answers */
    int guidAnswered = 0;
    int badRowDelivered = 0; /* a row the restore had to refuse was fetched */
    int32_t bufferSize = 0;
};

Script *g_script = nullptr;

Statement *of(SQLHSTMT s) { return static_cast<Statement *>(s); }

SQLRETURN allocStmt(SQLHDBC, SQLHSTMT *out)
{
    *out = new Statement;
    return SQL_SUCCESS;
}
SQLRETURN bindCol(SQLHSTMT s, SQLUSMALLINT column, SQLSMALLINT, SQLPOINTER target, SQLLEN size,
                  SQLLEN *indicator)
{
    if (column >= 1 && column <= 3) of(s)->columns[column] = {target, size, indicator};
    return SQL_SUCCESS;
}
SQLRETURN bindParameter(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN,
                        SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN *)
{
    return SQL_SUCCESS;
}
SQLRETURN prepare(SQLHSTMT s, SQLCHAR *text, SQLINTEGER)
{
    const char *t = reinterpret_cast<const char *>(text);
    if (std::strncmp(t, "SELECT last_proto_ack_sn", 24) == 0) {
        if (std::strstr(t, "dw_virtual_guid = ?") != nullptr) {
            of(s)->byGuid = 1;
        } else {
            of(s)->byName = 1;
        }
    }
    return SQL_SUCCESS;
}
SQLRETURN execute(SQLHSTMT s)
{
    if (of(s)->byName) g_script->nameCursor = 0;
    if (of(s)->byGuid) g_script->guidAnswered = 0;
    return SQL_SUCCESS;
}

/* An indicator from one octet, spread around the buffer and the bounds. */
SQLLEN indicatorOf(uint8_t octet, SQLLEN size, size_t available)
{
    switch (octet % 8) {
    case 0: return SQL_NULL_DATA;
    case 1: return -4; /* SQL_NO_TOTAL */
    case 2: return size + 1 + octet;
    case 3: return size;
    case 4: return static_cast<SQLLEN>(available);
    case 5: return static_cast<SQLLEN>((octet / 8) * 16) % (size + 1);
    default: return static_cast<SQLLEN>(octet) % (size + 1);
    }
}

SQLRETURN fetch(SQLHSTMT s)
{
    Statement *st = of(s);
    Script &sc = *g_script;
    if (st->byName) {
        if (sc.nameCursor >= sc.rows.size()) return SQL_NO_DATA;
        sc.guidRow = sc.nameCursor;
        const Row &r = sc.rows[sc.nameCursor++];
        std::memcpy(st->columns[3].target, r.guid, 16);
        if (st->columns[3].indicator != nullptr)
            *st->columns[3].indicator = (r.shape & 0x10) ? 15 : 16;
        return SQL_SUCCESS;
    }
    if (!st->byGuid) return SQL_NO_DATA;
    if (sc.guidAnswered || sc.guidRow >= sc.rows.size() || (sc.rows[sc.guidRow].shape & 0x20))
        return SQL_NO_DATA;
    sc.guidAnswered = 1;
    const Row &r = sc.rows[sc.guidRow];
    std::memcpy(st->columns[1].target, &r.sn, sizeof r.sn);
    const SQLLEN size = st->columns[2].size;
    const size_t copied = r.intervals.size() < static_cast<size_t>(size)
                              ? r.intervals.size()
                              : static_cast<size_t>(size);
    if (copied > 0) std::memcpy(st->columns[2].target, r.intervals.data(), copied);
    const SQLLEN indicator = indicatorOf(r.indicator, size, r.intervals.size());
    *st->columns[2].indicator = indicator;
    const int truncated = (r.shape & 0x40) != 0;
    st->truncated = truncated;
    const int fits =
        indicator == SQL_NULL_DATA || (indicator >= 0 && indicator <= size && indicator % 16 == 0);
    if (!fits || truncated) sc.badRowDelivered = 1;
    return truncated ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}
SQLRETURN freeStmt(SQLHSTMT s, SQLUSMALLINT option)
{
    if (option == SQL_DROP) delete of(s);
    return SQL_SUCCESS;
}
SQLRETURN error(SQLHENV, SQLHDBC, SQLHSTMT s, SQLCHAR *state, SQLINTEGER *native, SQLCHAR *message,
                SQLSMALLINT size, SQLSMALLINT *length)
{
    if (s == SQL_NULL_HSTMT || !of(s)->truncated) return SQL_NO_DATA;
    of(s)->truncated = 0;
    std::memcpy(state, "01004", 6);
    *native = 0;
    if (size > 0) message[0] = '\0';
    if (length != nullptr) *length = 0;
    return SQL_SUCCESS;
}
SQLRETURN rowCount(SQLHSTMT, SQLLEN *count)
{
    *count = 0;
    return SQL_SUCCESS;
}
SQLRETURN transact(SQLHENV, SQLHDBC, SQLUSMALLINT) { return SQL_SUCCESS; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) return 0;
    Script script;
    script.bufferSize = 1 + data[0] % 96;
    const size_t count = data[1] % 5;
    if (size < 2 + 28 * count) return 0;
    const uint8_t *pool = data + 2 + 28 * count;
    const size_t poolSize = size - 2 - 28 * count;
    for (size_t k = 0; k < count; ++k) {
        const uint8_t *p = data + 2 + 28 * k;
        Row r;
        r.shape = p[0];
        r.indicator = p[1];
        std::memcpy(r.guid, p + 2, 16);
        std::memcpy(&r.sn, p + 18, 8);
        const size_t offset = poolSize == 0 ? 0 : p[26] % poolSize;
        const size_t length = p[27] % 128;
        const size_t have = poolSize - offset < length ? poolSize - offset : length;
        r.intervals.assign(pool + offset, pool + offset + have);
        script.rows.push_back(r);
    }
    g_script = &script;

    static const MIGRtpsGuid own = {1, 2, 3, 0x102};
    WriterHistoryVirtualWriterList *list =
        WriterHistoryVirtualWriterList_new(1, 1, &own, &own, nullptr, 64, 4, 1, -1, nullptr, 1, 1);
    CHECK(list != nullptr);
    auto *c = new WriterHistoryOdbcConnection;
    std::memset(static_cast<void *>(c), 0, sizeof *c);
    c->driver.SQLAllocStmt = allocStmt;
    c->driver.SQLBindCol = bindCol;
    c->driver.SQLBindParameter = bindParameter;
    c->driver.SQLError = error;
    c->driver.SQLExecute = execute;
    c->driver.SQLFetch = fetch;
    c->driver.SQLFreeStmt = freeStmt;
    c->driver.SQLPrepare = prepare;
    c->driver.SQLRowCount = rowCount;
    c->driver.SQLTransact = transact;
    c->dialect = WRITERHISTORY_ODBC_DIALECT_SQLITE;
    c->immediateCommit = 1;
    c->manualCommitConnection = reinterpret_cast<SQLHDBC>(c);
    c->autocommitConnection = c->manualCommitConnection;
    c->autocommitIterationConnection = c->manualCommitConnection;

    WriterHistoryDurableSubscriptionManagerProperty property = {4, 64, script.bufferSize, own};
    WriterHistoryDurableSubscriptionManager *m = WriterHistoryDurableSubscriptionManager_new(
        &property, list, "0123456789ABCDEFGHIJKLMN0000", c);
    CHECK(m != nullptr);
    WriterHistoryDurableSubscription *s =
        WriterHistoryDurableSubscriptionManager_assertDurSub(m, nullptr, "A", 1);
    if (s != nullptr) {
        /* Restored: only good rows reached the records. */
        CHECK(!script.badRowDelivered);
        for (const REDAInlineListNode *n = REDAInlineList_getFirst(&s->virtualWriters);
             n != nullptr; n = REDAInlineListNode_getNext(n)) {
            auto *r = const_cast<WriterHistoryDurableSubscriptionVirtualWriter *>(
                reinterpret_cast<const WriterHistoryDurableSubscriptionVirtualWriter *>(n));
            for (REDASequenceNumberInterval *i =
                     REDASequenceNumberIntervalList_getFirstInterval(&r->acknowledged);
                 i != nullptr; i = REDASequenceNumberIntervalList_getNextInterval(&r->acknowledged))
                CHECK(REDASequenceNumber_compare(&i->first, &i->last) <= 0);
        }
    }
    WriterHistoryDurableSubscriptionManager_delete(m);
    WriterHistoryVirtualWriterList_delete(list);
    delete c;
    g_script = nullptr;
    return 0;
}
