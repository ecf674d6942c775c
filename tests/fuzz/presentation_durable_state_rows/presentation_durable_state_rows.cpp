/* Fuzz target: the rows a durable reader state restores, as a database
 * could hand them over. A scripted driver table answers every call with
 * success and, for each fetch of the restore, fills the bound columns from
 * the input: a length indicator per column (NULL, no-total, negative, the
 * exact size, above the buffer, anything below) and the octets the buffer
 * holds, copied at most to the buffer's size as a driver does. A restore
 * must fail whenever a row is not of the stored form (GUID not 16 octets,
 * NULL sequence number, intervals longer than the reader's maximum), and
 * AddressSanitizer checks that nothing reads past what was fetched.
 * Input: octet 0 the set-up (bit 0 acknowledgment, bit 1 by source
 * timestamp, bits 2-3 the dialect), octet 1 the intervals maximum, then per
 * row: three indicator octets, then the column octets. */
#include "presentation/ReaderQueueDurableState.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

#define CHECK(condition)                \
    do {                                \
        if (!(condition)) std::abort(); \
    } while (0)

struct Column {
    SQLSMALLINT type = 0;
    SQLPOINTER target = nullptr;
    SQLLEN bufferLength = 0;
    SQLLEN *indicator = nullptr;
};

/* The script: the input and the restore's bound columns. */
struct Script {
    const uint8_t *data = nullptr;
    size_t size = 0;
    size_t at = 0;
    int handles = 0;
    Column columns[4];
    bool badRow = false;      /* a fetched row not of the stored form */
    int32_t intervalsMax = 0; /* the reader's maximum */
    bool withAck = false;
} g;

uint8_t next()
{
    return g.at < g.size ? g.data[g.at++] : 0;
}

SQLLEN indicator(uint8_t octet, SQLLEN size)
{
    switch (octet % 8) {
    case 0: return SQL_NULL_DATA;
    case 1: return -4; /* SQL_NO_TOTAL */
    case 2: return -static_cast<SQLLEN>(octet);
    case 3: return size + 1 + octet;
    case 4: return size;
    default: return static_cast<SQLLEN>(octet % (size + 1));
    }
}

SQLRETURN allocStmt(SQLHDBC, SQLHSTMT *stmt)
{
    *stmt = reinterpret_cast<SQLHSTMT>(static_cast<uintptr_t>(0x1000 + ++g.handles));
    return SQL_SUCCESS;
}
SQLRETURN bindCol(SQLHSTMT, SQLUSMALLINT column, SQLSMALLINT type, SQLPOINTER target,
                  SQLLEN bufferLength, SQLLEN *indicatorOut)
{
    if (column >= 1 && column <= 3) g.columns[column] = {type, target, bufferLength, indicatorOut};
    return SQL_SUCCESS;
}
SQLRETURN bindParameter(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN,
                        SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN *)
{
    return SQL_SUCCESS;
}
SQLRETURN error(SQLHENV, SQLHDBC, SQLHSTMT, SQLCHAR *state, SQLINTEGER *native, SQLCHAR *message,
                SQLSMALLINT size, SQLSMALLINT *length)
{
    std::strcpy(reinterpret_cast<char *>(state), "HY000");
    *native = 0;
    if (size > 0) std::snprintf(reinterpret_cast<char *>(message), size, "scripted");
    *length = 8;
    return SQL_SUCCESS;
}
SQLRETURN text(SQLHSTMT, SQLCHAR *, SQLINTEGER)
{
    return SQL_SUCCESS;
}
SQLRETURN execute(SQLHSTMT)
{
    return SQL_SUCCESS;
}
SQLRETURN freeStmt(SQLHSTMT, SQLUSMALLINT option)
{
    if (option == SQL_DROP) --g.handles;
    return SQL_SUCCESS;
}

/* One row into the restore's columns (1 GUID, 2 number, 3 intervals). */
SQLRETURN fetch(SQLHSTMT)
{
    if (g.at + 3 > g.size) return SQL_NO_DATA;
    const int columns = g.withAck ? 3 : 2;
    SQLLEN indicators[4] = {};
    for (int c = 1; c <= 3; ++c) indicators[c] = indicator(next(), c == 2 ? 8 : g.columns[c].bufferLength);
    bool truncated = false;
    for (int c = 1; c <= columns; ++c) {
        Column &col = g.columns[c];
        CHECK(col.target != nullptr && col.indicator != nullptr);
        const SQLLEN length = col.type == SQL_C_SBIGINT ? 8 : indicators[c];
        const SQLLEN copied = length < 0 ? 0 : (length < col.bufferLength || col.type == SQL_C_SBIGINT
                                                     ? length
                                                     : col.bufferLength);
        for (SQLLEN i = 0; i < copied; ++i) static_cast<uint8_t *>(col.target)[i] = next();
        *col.indicator = col.type == SQL_C_SBIGINT && indicators[c] != SQL_NULL_DATA ? 8 : indicators[c];
        if (length > col.bufferLength && col.type != SQL_C_SBIGINT) truncated = true;
    }
    if (indicators[1] != 16 || indicators[2] == SQL_NULL_DATA) g.badRow = true;
    if (g.withAck && indicators[3] != SQL_NULL_DATA &&
        (indicators[3] < 0 || indicators[3] > g.intervalsMax))
        g.badRow = true;
    return truncated ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

/* The virtual writers the restore asserts. */
struct Writer {
    PRESReaderQueueDurableWriterState state{};
    REDASequenceNumberIntervalList appAck{};
    REDASequenceNumberIntervalList persisted{};
};
struct Writers {
    std::vector<std::unique_ptr<Writer>> all;
    REDASkiplistDescription description{};
    REDAFastBufferPool *intervals = nullptr;
    bool withAck = false;
};

PRESReaderQueueDurableWriterState *assertWriter(void *param, PRESReaderQueueVirtualReader *vr,
                                                int *failReason, const MIGRtpsGuid *guid, int)
{
    Writers &ws = *static_cast<Writers *>(param);
    Writer *found = nullptr;
    for (auto &w : ws.all)
        if (MIGRtpsGuid_compare(&w->state.virtualGuid, guid) == 0) found = w.get();
    if (found == nullptr) {
        if (ws.all.size() >= 8) {
            *failReason = 3;
            return nullptr;
        }
        ws.all.push_back(std::make_unique<Writer>());
        found = ws.all.back().get();
        found->state.virtualGuid = *guid;
        found->state.instanceKeyHash.length = 16;
        if (ws.withAck) {
            CHECK(REDASequenceNumberIntervalList_initialize(&found->appAck, &ws.description,
                                                            ws.intervals, nullptr, 0));
            CHECK(REDASequenceNumberIntervalList_initialize(&found->persisted, &ws.description,
                                                            ws.intervals, nullptr, 0));
            found->state.appAckIntervals = &found->appAck;
            found->state.persistedAckIntervals = &found->persisted;
        }
    }
    if (PRESReaderQueueVirtualReader_addVirtualWriterRef(vr, &found->state, nullptr, failReason) ==
        nullptr)
        return nullptr;
    return &found->state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) return 0;
    g = Script();
    g.data = data;
    g.size = size;
    g.at = 2;
    const bool withAck = data[0] & 1;
    const int32_t dialects[] = {PRES_ODBC_DIALECT_MYSQL, PRES_ODBC_DIALECT_TIMESTEN,
                                PRES_ODBC_DIALECT_POSTGRESQL, PRES_ODBC_DIALECT_OTHER};

    static PRESOdbcDatabaseConnection connection;
    std::memset(&connection, 0, sizeof connection);
    connection.dialect = dialects[(data[0] >> 2) & 3];
    connection.hdbc = reinterpret_cast<SQLHDBC>(static_cast<uintptr_t>(0x10));
    connection.driver.SQLAllocStmt = allocStmt;
    connection.driver.SQLBindCol = bindCol;
    connection.driver.SQLBindParameter = bindParameter;
    connection.driver.SQLError = error;
    connection.driver.SQLExecDirect = text;
    connection.driver.SQLPrepare = text;
    connection.driver.SQLExecute = execute;
    connection.driver.SQLFetch = fetch;
    connection.driver.SQLFreeStmt = freeStmt;

    Writers writers;
    writers.withAck = withAck;
    const REDAFastBufferPoolProperty property = {{4, -1, -1}, 0, 1, 0};
    CHECK(REDASkiplist_newDefaultAllocator(&writers.description, 8, 16));
    writers.intervals = REDAFastBufferPool_new(sizeof(REDASequenceNumberInterval), 8, &property);
    CHECK(writers.intervals != nullptr);

    PRESReaderQueueDurableStateHost host;
    const REDAFastBufferPoolGrowthProperty growth = {2, -1, -1};
    CHECK(PRESReaderQueueDurableStateHost_initialize(&host, withAck ? 1 : 0, &growth, &growth,
                                                     assertWriter, &writers));
    PRESReaderQueueDurableStateProperty p;
    PRESReaderQueueDurableStateProperty_setDefault(&p);
    p.destinationOrderKind = (data[0] & 2) ? PRES_DURABLE_STATE_BY_SOURCE_TIMESTAMP : 0;
    p.intervalsMaxLength = 16 + data[1];
    g.intervalsMax = withAck ? p.intervalsMaxLength : 16;
    g.withAck = withAck;
    const MIGRtpsGuid reader = {1, 2, 3, 4};
    PRESReaderQueueVirtualReader *vr =
        PRESReaderQueueVirtualReader_new(&host, &reader, &p, &connection);
    if (g.badRow) CHECK(vr == nullptr);
    if (vr != nullptr) {
        for (auto &w : writers.all) {
            CHECK(PRESReaderQueueVirtualReader_findVirtualWriterRef(vr, &w->state.virtualGuid) !=
                  nullptr);
            if (withAck) {
                const REDASequenceNumberInterval *last =
                    REDASequenceNumberIntervalList_getLastInterval(&w->persisted);
                if (last != nullptr)
                    CHECK(REDASequenceNumber_isEqual(last->last, w->state.restoredAckedSn));
            }
        }
    }
    PRESReaderQueueDurableStateHost_finalize(&host);
    CHECK(g.handles == 0);
    for (auto &w : writers.all) {
        REDASequenceNumberIntervalList_finalize(&w->appAck);
        REDASequenceNumberIntervalList_finalize(&w->persisted);
    }
    writers.all.clear();
    REDAFastBufferPool_delete(writers.intervals);
    REDASkiplist_deleteDefaultAllocator(&writers.description);
    return 0;
}
