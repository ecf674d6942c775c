/* The durable state of a reader in a database.
 *
 * Design notes.
 * 1. A virtual reader with a connection goes through: initialized (tables
 *    dropped by restoreState, created when missing, eight statements
 *    prepared), restored (its host's virtual writers loaded), in service
 *    (rows inserted for a writer first seen, updated on counted
 *    checkpoints) and finalized (statements freed, rows kept). _new makes
 *    the first two; a failure there deletes the partial record.
 * 2. Every statement binds the addresses of its host's values once, at
 *    preparation; a call fills the values, executes and, for a select,
 *    closes the cursor before it returns on every path. The intervals
 *    parameter is bound again before each execution: the SQLite driver
 *    otherwise keeps the length it saw first.
 * 3. The two key indicators hold 16 between calls (after initialization
 *    and after every restore); the intervals indicator holds the length of
 *    the last intervals written or read.
 * 4. Rows are outside input: a restored GUID must be 16 octets, a sequence
 *    number not NULL, intervals at most intervalsMaxLength octets (a longer
 *    value reaches us truncated) and well formed; anything else fails the
 *    restore before any virtual writer is touched: every row is checked
 *    in a first reading of the table, its virtual writer found or made
 *    (and referenced) in a second, and applied in a third. The virtual
 *    writers may be shared with other readers of the host, whose marks
 *    and intervals the first rows of a table that fails later (a row not
 *    of our form, or a writer the list has no room for) would otherwise
 *    have raised and merged for good; what the second reading made goes
 *    with the refused reader.
 * 5. DROP and CREATE results are ignored: an existing table is reused, a
 *    missing one makes the first prepare fail.
 * 6. Rows outlive their virtual writers: a virtual writer the list deleted
 *    and made again later is new to the reader, and the insert of its row
 *    meets the old row of its key. An insert that fails is therefore tried
 *    as an update, which succeeds only when a row of the key is there; the
 *    old row then holds the new writer's state, as the list does.
 * 7. A row write that fails leaves its reference owing the write: the
 *    callers add what is acknowledged to the persisted intervals before
 *    they write, so when the same acknowledgment comes again it finds
 *    nothing new, and would report success with the row still without
 *    it. They write while a write is owed, and an owed counted update
 *    writes without waiting for checkpointFrequency.
 * 8. Acknowledged intervals beyond the intervals column (more disjoint
 *    ones than its octets hold) are left out of the row, the lowest kept,
 *    with a warning: refusing the row would fail every later checkpoint,
 *    and with it every acknowledgment, for as long as the holes stay. A
 *    reader made again then delivers what the left-out intervals named
 *    once more; nothing it did not acknowledge is taken for acknowledged.
 * 9. A reference whose first insert failed (and found no old row to take
 *    over) has no row: an update of it touches nothing and the driver
 *    reports success. Its writes stay inserts, with note 6's fallback,
 *    until one gets through, so the owed write of note 7 makes the row.
 * 10. Instance rows have no reference to remember a failed insert: an
 *    update that changed no row (the driver's row count) reads whether a
 *    row of the key is there, and inserts it when not. A row already
 *    holding the value (a DBMS that counts changed rows only) is left; a
 *    count the driver cannot give keeps the update's success.
 * 11. The third reading may not fail for want of interval buffers either:
 *    the second takes, from every interval pool with a bound, as many
 *    buffers as the rows' intervals could need (one per record in the
 *    persisted list and one in the acknowledged list of its writer) and
 *    gives them back just before the third, so a pool at its bound refuses
 *    the reader before any row is applied. */
#include "presentation/ReaderQueueDurableState.h"

#include "presentation/PresentationLog.h"

#include "platform/Heap.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

const char *const NEW_CONTEXT = "PRESReaderQueueVirtualWriterList_assertVirtualReader";
const char *const INIT_CONTEXT = "PRESReaderQueueVirtualReader_initializeOdbc";
const char *const FINALIZE_CONTEXT = "PRESReaderQueueVirtualReader_finalizeOdbc";
const char *const RESTORE_CONTEXT = "PRESReaderQueueVirtualReader_restore";
const char *const PERSIST_WRITER_CONTEXT = "PRESReaderQueueVirtualReader_persistVirtualWriter";
const char *const RESTORE_WRITER_CONTEXT = "PRESReaderQueueVirtualReader_restoreVirtualWriter";
const char *const PERSIST_INSTANCE_CONTEXT = "PRESReaderQueueVirtualReader_persistInstanceEntry";
const char *const RESTORE_INSTANCE_CONTEXT = "PRESReaderQueueVirtualReader_restoreInstanceEntry";
const char *const REF_CONTEXT = "PRESReaderQueueVirtualReader_addVirtualWriterRef";
const char *const SETTINGS_CONTEXT = "PRESReaderQueueDurableStateSettings_fromProperties";
const char *const CONNECT_CONTEXT = "PRESReaderQueueDurableStateSettings_assertConnection";

/* The failure reason of a pool that has nothing left. */
constexpr int OUT_OF_RESOURCES = 3;

#define DURABLE_LOG(LEVEL, CONTEXT, ...) \
    PRESLog_logContext((LEVEL), PRES_SUBMODULE_MASK_READER_QUEUE, (CONTEXT), __VA_ARGS__)
#define DURABLE_ERROR(CONTEXT, ...) DURABLE_LOG(JIX_LOG_BIT_EXCEPTION, CONTEXT, __VA_ARGS__)

/* Database failures print as fatal messages. */
void logFatal(const char *context, const JIXLogMessageRecord *message, const char *text)
{
    if ((PRESLog_g_instrumentationMask & JIX_LOG_BIT_EXCEPTION) &&
        (PRESLog_g_submoduleMask & PRES_SUBMODULE_MASK_READER_QUEUE)) {
        JIXLog_announceLevel(JIX_LOG_BIT_EXCEPTION);
        JIXLog_printContextAndFatalMsg(context, message, text);
    }
}

/* Logs "ODBC error: %s" with the driver's message for statement (or the
 * connection when statement is NULL). */
void logOdbcError(const PRESOdbcDatabaseConnection *c, SQLHSTMT statement, const char *context)
{
    SQLCHAR state[6] = "";
    SQLINTEGER native = 0;
    char message[PRES_DURABLE_STATE_SQL_SIZE] = "";
    SQLSMALLINT length = 0;
    if (c != nullptr && c->driver.SQLError != nullptr)
        c->driver.SQLError(c->henv, c->hdbc, statement != nullptr ? statement : SQL_NULL_HSTMT,
                           state, &native, reinterpret_cast<SQLCHAR *>(message),
                           sizeof message, &length);
    message[sizeof message - 1] = '\0';
    logFatal(context, &PRES_LOG_ODBC_ERROR_s, message);
}

/* One bound value. */
struct Binding {
    SQLSMALLINT cType;   /* SQL_C_SBIGINT or SQL_C_BINARY */
    SQLSMALLINT sqlType; /* parameters only */
    SQLULEN columnSize;  /* parameters only */
    void *value;
    SQLLEN bufferLength;
    SQLLEN *indicator;
};

Binding bigint(int64_t *value, SQLLEN *indicator)
{
    return {SQL_C_SBIGINT, SQL_BIGINT, 0, value, 0, indicator};
}

Binding key(uint8_t *value, SQLLEN *indicator)
{
    return {SQL_C_BINARY, SQL_BINARY, PRES_DURABLE_STATE_KEY_SIZE, value,
            PRES_DURABLE_STATE_KEY_SIZE, indicator};
}

Binding intervals(PRESReaderQueueVirtualReader *vr)
{
    return {SQL_C_BINARY, SQL_VARBINARY, static_cast<SQLULEN>(vr->intervalsMaxLength),
            vr->intervalsPointer, vr->intervalsMaxLength, &vr->intervalsIndicator};
}

/* Binds b as input parameter number of s. Returns: the driver's result. */
SQLRETURN bindInput(PRESReaderQueueVirtualReader *vr, SQLHSTMT s, int number, const Binding &b)
{
    return vr->connection->driver.SQLBindParameter(s, static_cast<SQLUSMALLINT>(number),
                                                   SQL_PARAM_INPUT, b.cType, b.sqlType,
                                                   b.columnSize, 0, b.value, b.bufferLength,
                                                   b.indicator);
}

int bindParameter(PRESReaderQueueVirtualReader *vr, SQLHSTMT s, int number, const Binding &b,
                  const char *context)
{
    if (SQL_SUCCEEDED(bindInput(vr, s, number, b))) return 1;
    logOdbcError(vr->connection, s, context);
    return 0;
}

int bindColumn(PRESReaderQueueVirtualReader *vr, SQLHSTMT s, int number, const Binding &b,
               const char *context)
{
    const SQLRETURN rc = vr->connection->driver.SQLBindCol(
        s, static_cast<SQLUSMALLINT>(number), b.cType, b.value, b.bufferLength, b.indicator);
    if (SQL_SUCCEEDED(rc)) return 1;
    logOdbcError(vr->connection, s, context);
    return 0;
}

/* Formats a statement. Returns: 1, or 0 (fatal "SQL statement too long"). */
int formatStatement(char (&text)[PRES_DURABLE_STATE_SQL_SIZE], const char *context,
                    const char *format, ...) __attribute__((format(printf, 3, 4)));
int formatStatement(char (&text)[PRES_DURABLE_STATE_SQL_SIZE], const char *context,
                    const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n >= 0 && n < static_cast<int>(sizeof text)) return 1;
    logFatal(context, &JIX_LOG_ANY_s, "SQL statement too long");
    return 0;
}

/* Allocates *statement, binds its parameters and result columns and
 * prepares text. Returns: 1, or 0 (logged). */
int prepare(PRESReaderQueueVirtualReader *vr, SQLHSTMT *statement, const char *text,
            const Binding *parameters, int parameterCount, const Binding *column)
{
    const DLDRIVEROdbc &o = vr->connection->driver;
    if (!SQL_SUCCEEDED(o.SQLAllocStmt(vr->connection->hdbc, statement))) {
        *statement = nullptr;
        logOdbcError(vr->connection, nullptr, INIT_CONTEXT);
        return 0;
    }
    for (int i = 0; i < parameterCount; ++i)
        if (!bindParameter(vr, *statement, i + 1, parameters[i], INIT_CONTEXT)) return 0;
    if (column != nullptr && !bindColumn(vr, *statement, 1, *column, INIT_CONTEXT)) return 0;
    if (!SQL_SUCCEEDED(o.SQLPrepare(*statement, reinterpret_cast<SQLCHAR *>(const_cast<char *>(text)),
                                    SQL_NTS))) {
        logOdbcError(vr->connection, *statement, INIT_CONTEXT);
        return 0;
    }
    return 1;
}

/* Executes text directly on the general statement, ignoring the result. */
void executeIgnoringResult(PRESReaderQueueVirtualReader *vr, const char *text)
{
    const DLDRIVEROdbc &o = vr->connection->driver;
    o.SQLExecDirect(vr->generalStatement, reinterpret_cast<SQLCHAR *>(const_cast<char *>(text)),
                    SQL_NTS);
    o.SQLFreeStmt(vr->generalStatement, SQL_CLOSE);
}

void closeCursor(PRESReaderQueueVirtualReader *vr, SQLHSTMT s)
{
    vr->connection->driver.SQLFreeStmt(s, SQL_CLOSE);
}

/* Executes the prepared select s and fetches its first row into the bound
 * values; the cursor is closed on every path.
 * Returns: 1 with *row 1 when a row came, 0 when none; 0 (logged) when the
 * execution or the fetch fails. */
int selectFirstRow(PRESReaderQueueVirtualReader *vr, SQLHSTMT s, int *row, const char *context)
{
    const DLDRIVEROdbc &o = vr->connection->driver;
    *row = 0;
    int ok = 1;
    if (!SQL_SUCCEEDED(o.SQLExecute(s))) {
        ok = 0;
    } else {
        const SQLRETURN rc = o.SQLFetch(s);
        if (SQL_SUCCEEDED(rc)) {
            *row = 1;
        } else if (rc != SQL_NO_DATA) {
            ok = 0;
        }
    }
    if (!ok) logOdbcError(vr->connection, s, context);
    closeCursor(vr, s);
    return ok;
}

void resetKeyIndicators(PRESReaderQueueDurableStateValues *v)
{
    v->virtualGuidIndicator = PRES_DURABLE_STATE_KEY_SIZE;
    v->instanceKeyHashIndicator = PRES_DURABLE_STATE_KEY_SIZE;
}

/* Table names are ours, but they go into statement texts: they must be
 * "R", a letter and base-32 digits only. */
int tableNameIsPlain(const char *name)
{
    for (const char *p = name; *p != '\0'; ++p)
        if (!((*p >= '0' && *p <= '9') || (*p >= 'A' && *p <= 'Z'))) return 0;
    return 1;
}

void writeTableNames(PRESReaderQueueVirtualReader *vr)
{
    PRESReaderQueueDurableStateValues &v = vr->host->values;
    char g[28];
    MIGRtpsGuid_toBase32(&vr->readerVirtualGuid, g);
    std::memcpy(v.virtualWriterTable, "RS", 2);
    std::memcpy(v.virtualWriterTable + 2, g, sizeof g);
    v.virtualWriterTable[30] = '\0';
    std::memcpy(v.instanceTable, "RI", 2);
    std::memcpy(v.instanceTable + 2, g, sizeof g);
    v.instanceTable[30] = '\0';
}

/* The row key of a virtual writer into the values: GUID words big-endian,
 * the instance key's 16 octets. */
void bindWriterKey(PRESReaderQueueDurableStateValues *v, const PRESReaderQueueDurableWriterState *w)
{
    MIGRtpsGuid network;
    MIGRtpsGuid_htoncopy(&network, &w->virtualGuid);
    std::memcpy(v->virtualGuid, &network, sizeof v->virtualGuid);
    std::memcpy(v->instanceKeyHash, w->instanceKeyHash.value, sizeof v->instanceKeyHash);
    v->instanceKeyHashLength = PRES_DURABLE_STATE_KEY_SIZE;
    resetKeyIndicators(v);
}

bool isUnknown(const REDASequenceNumber &sn)
{
    return sn.high == -1 && sn.low == 0xFFFFFFFFu;
}

/* A larger stored number becomes the processed and committed one. */
void raiseProcessed(PRESReaderQueueVirtualReader *vr, PRESReaderQueueDurableWriterState *w,
                    int64_t stored)
{
    const REDASequenceNumber sn = REDASequenceNumber_fromInt64(stored);
    /* the reader's own mark: what it processed is no longer new to it */
    PRESReaderQueueVirtualWriterRef *ref =
        PRESReaderQueueVirtualReader_findVirtualWriterRef(vr, &w->virtualGuid);
    if (ref != nullptr && REDASequenceNumber_isAfter(sn, ref->committedSn)) ref->committedSn = sn;
    if (ref != nullptr && REDASequenceNumber_isAfter(sn, ref->processedSn)) ref->processedSn = sn;
    if (isUnknown(w->lastProcessedSn) || REDASequenceNumber_isAfter(sn, w->lastProcessedSn)) {
        w->lastProcessedSn = sn;
        w->lastCommittedSn = sn;
    }
}

/* Stored intervals: whole 16-octet records, none with first after last.
 * Checked before the row's virtual writer is asserted, so that a bad row
 * changes nothing. */
int intervalsAreWellFormed(const uint8_t *octets, SQLLEN length)
{
    if (length % PRES_DURABLE_STATE_INTERVAL_SIZE != 0) return 0;
    for (SQLLEN at = 0; at < length; at += PRES_DURABLE_STATE_INTERVAL_SIZE) {
        uint32_t words[4];
        std::memcpy(words, octets + at, sizeof words);
        const REDASequenceNumber first = {static_cast<int32_t>(words[0]), words[1]};
        const REDASequenceNumber last = {static_cast<int32_t>(words[2]), words[3]};
        if (REDASequenceNumber_isAfter(first, last)) return 0;
    }
    return 1;
}

/* One restored row, before anything is changed. Returns: 1 when it is of
 * our form, else 0 (logged). */
int rowIsWellFormed(const PRESReaderQueueVirtualReader *vr, int withIntervals)
{
    const PRESReaderQueueDurableStateValues &v = vr->host->values;
    if (v.virtualGuidIndicator != PRES_DURABLE_STATE_KEY_SIZE) {
        DURABLE_ERROR(RESTORE_CONTEXT, &JIX_LOG_INVALID_s, "virtual_guid");
        return 0;
    }
    if (v.lastSequenceNumberIndicator == SQL_NULL_DATA) {
        DURABLE_ERROR(RESTORE_CONTEXT, &JIX_LOG_INVALID_s, "last_sequence_number");
        return 0;
    }
    if (withIntervals && vr->intervalsIndicator != SQL_NULL_DATA &&
        (vr->intervalsIndicator < 0 || vr->intervalsIndicator > vr->intervalsMaxLength)) {
        DURABLE_ERROR(RESTORE_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                      "create acknowledge intervals from buffer");
        return 0;
    }
    if (withIntervals && vr->intervalsIndicator > 0 &&
        !intervalsAreWellFormed(vr->intervalsPointer, vr->intervalsIndicator)) {
        DURABLE_ERROR(RESTORE_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                      "create acknowledge intervals from buffer");
        return 0;
    }
    return 1;
}

/* Returns: 1 when written, the flat form of list, ends before list does:
 * the intervals that did not fit were left out. */
int intervalsLeftOut(const REDASequenceNumberIntervalList *list, const REDABuffer &written)
{
    const REDASequenceNumberInterval *last = REDASequenceNumberIntervalList_getLastInterval(list);
    if (last == nullptr) return 0;
    if (written.length < PRES_DURABLE_STATE_INTERVAL_SIZE) return 1;
    uint32_t words[4];
    std::memcpy(words, written.pointer + written.length - PRES_DURABLE_STATE_INTERVAL_SIZE,
                sizeof words);
    const REDASequenceNumber end = {static_cast<int32_t>(words[2]), words[3]};
    return REDASequenceNumber_isEqual(end, last->last) ? 0 : 1;
}

/* Writes the bound virtual writer row with the update statement, after
 * its insert failed (design note 6). Whether a row of the key took it is
 * asked with the select of that key: a count of changed rows misses an
 * update that changed nothing. Returns: 1 when such a row is there, else 0
 * (nothing logged: the insert's failure is). */
int overwriteWriterRow(PRESReaderQueueVirtualReader *vr)
{
    const DLDRIVEROdbc &o = vr->connection->driver;
    const SQLHSTMT update = vr->updateWriterStatement;
    if (!SQL_SUCCEEDED(bindInput(vr, update, 2, intervals(vr))) ||
        !SQL_SUCCEEDED(o.SQLExecute(update))) {
        return 0;
    }
    const SQLHSTMT select = vr->selectWriterStatement;
    int found = 0;
    if (SQL_SUCCEEDED(o.SQLExecute(select))) found = SQL_SUCCEEDED(o.SQLFetch(select)) ? 1 : 0;
    closeCursor(vr, select);
    return found;
}

int64_t timestampToInt64(const JIXNtpTime &t)
{
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(t.sec)) << 32) |
                                t.frac);
}

/* The value of the property named name itself. The list's lookup answers a
 * name with the first property that names its start, and the driver's
 * property name starts the driver table's, so the table is found this way.
 * Returns: the value, or NULL when no property has that name. */
const char *exactPropertyValue(const PRESTypePluginAttributeList *list, const char *name)
{
    const PRESTypePluginAttribute *p = PRESTypePluginAttributeListHelper_getPropertyArray(list);
    const uint32_t n = PRESTypePluginAttributeListHelper_getLength(list);
    for (uint32_t i = 0; p != nullptr && i < n; ++i)
        if (p[i].name != nullptr && std::strcmp(p[i].name, name) == 0) return p[i].value;
    return nullptr;
}

int readBoolean(int32_t *out, const PRESTypePluginAttributeList *list, const char *name)
{
    if (list == nullptr) return 1;
    if (PRESTypePluginAttributeListHelper_getPropertyValueAsBool(out, list, name) == 1) {
        DURABLE_ERROR(SETTINGS_CONTEXT, &JIX_LOG_INVALID_s, name);
        return 0;
    }
    return 1;
}

/* The three readings of the rows in a restore (design note 4). */
enum RestorePass {
    CHECK_ROWS = 0,    /* each row is of our form */
    ASSERT_WRITERS = 1, /* each row's virtual writer is there, referenced */
    APPLY_ROWS = 2     /* the rows' marks and intervals are taken */
};

/* An interval buffer held back for the last reading (design note 11),
 * linked through the buffer itself. */
struct ReservedInterval {
    ReservedInterval *next;   /* the one taken before */
    REDAFastBufferPool *pool; /* not owned: where it goes back */
};
static_assert(sizeof(ReservedInterval) <= sizeof(REDASequenceNumberInterval),
              "a reserved interval lives in an interval buffer");

/* Takes count buffers of list's interval pool onto *reserved when that pool
 * has a bound (an unbounded one fails only when memory does).
 * Returns: 1, or 0 (logged) when the pool has no more; what was taken
 * stays on *reserved. */
int reserveIntervals(ReservedInterval **reserved, const REDASequenceNumberIntervalList *list,
                     int count)
{
    REDAFastBufferPool *pool = list->_intervalPool;
    const REDAFastBufferPoolProperty *p = REDAFastBufferPool_getProperty(pool);
    if (p->growBeyondMaximal || (p->growth.maximal < 0 && p->growth.increment != 0)) return 1;
    for (int i = 0; i < count; ++i) {
        void *buffer = REDAFastBufferPool_getBuffer(pool);
        if (buffer == nullptr) {
            DURABLE_LOG(JIX_LOG_BIT_WARN, RESTORE_CONTEXT, &JIX_LOG_GET_FAILURE_s,
                        "acknowledge intervals");
            return 0;
        }
        *reserved = new (buffer) ReservedInterval{*reserved, pool};
    }
    return 1;
}

/* Gives every buffer of *reserved back to its pool. */
void releaseIntervals(ReservedInterval **reserved)
{
    while (*reserved != nullptr) {
        ReservedInterval *r = *reserved;
        *reserved = r->next;
        REDAFastBufferPool *pool = r->pool;
        r->~ReservedInterval();
        REDAFastBufferPool_returnBuffer(pool, r);
    }
}

/* Reads the virtual writer rows for pass; the second reading holds interval
 * buffers back on *reserved for the third (design note 11). Returns: 1, or
 * 0 (logged). The cursor is closed on every path. */
int restoreRows(PRESReaderQueueVirtualReader *vr, RestorePass pass,
                ReservedInterval **reserved = nullptr)
{
    PRESReaderQueueDurableStateHost *host = vr->host;
    PRESReaderQueueDurableStateValues &v = host->values;
    const DLDRIVEROdbc &o = vr->connection->driver;
    const SQLHSTMT s = vr->generalStatement;
    const int withAck = host->acknowledgmentKind != 0;
    char text[PRES_DURABLE_STATE_SQL_SIZE];
    int ok = 0;
    const int fits =
        withAck ? formatStatement(text, RESTORE_CONTEXT,
                                  "SELECT virtual_guid, last_sequence_number, "
                                  "sequence_number_intervals FROM %s",
                                  v.virtualWriterTable)
                : formatStatement(text, RESTORE_CONTEXT,
                                  "SELECT virtual_guid, MIN(last_sequence_number) FROM %s GROUP "
                                  "BY virtual_guid",
                                  v.virtualWriterTable);
    if (!fits) return 0;
    if (!SQL_SUCCEEDED(o.SQLExecDirect(s, reinterpret_cast<SQLCHAR *>(text), SQL_NTS))) {
        logOdbcError(vr->connection, s, RESTORE_CONTEXT);
        goto done;
    }
    if (!bindColumn(vr, s, 1, key(v.virtualGuid, &v.virtualGuidIndicator), RESTORE_CONTEXT) ||
        !bindColumn(vr, s, 2, bigint(&v.lastSequenceNumber, &v.lastSequenceNumberIndicator),
                    RESTORE_CONTEXT) ||
        (withAck && !bindColumn(vr, s, 3, intervals(vr), RESTORE_CONTEXT)))
        goto done;
    for (;;) {
        const SQLRETURN rc = o.SQLFetch(s);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) {
            logOdbcError(vr->connection, s, RESTORE_CONTEXT);
            goto done;
        }
        if (!rowIsWellFormed(vr, withAck)) goto done;
        if (pass == CHECK_ROWS) continue;
        MIGRtpsGuid network;
        MIGRtpsGuid guid;
        std::memcpy(&network, v.virtualGuid, sizeof network);
        MIGRtpsGuid_ntohcopy(&guid, &network);
        /* The callback may bind values of its own: keep the row's. */
        const int64_t stored = v.lastSequenceNumber;
        REDABuffer buffer = {vr->intervalsIndicator == SQL_NULL_DATA
                                 ? 0
                                 : static_cast<int32_t>(vr->intervalsIndicator),
                             reinterpret_cast<char *>(vr->intervalsPointer)};
        int failReason = 0;
        PRESReaderQueueDurableWriterState *w =
            host->assertVirtualWriter(host->assertVirtualWriterParam, vr, &failReason, &guid, 0);
        if (w == nullptr) {
            DURABLE_LOG(failReason == OUT_OF_RESOURCES ? JIX_LOG_BIT_WARN : JIX_LOG_BIT_EXCEPTION,
                        RESTORE_CONTEXT, &JIX_LOG_ASSERT_FAILURE_s, "virtual writer");
            goto done;
        }
        /* the last reading finds the writer and its reference again: it
         * no longer fails for want of room */
        if (pass == ASSERT_WRITERS) {
            const int records =
                buffer.length / static_cast<int32_t>(PRES_DURABLE_STATE_INTERVAL_SIZE);
            if (withAck && reserved != nullptr && w->persistedAckIntervals != nullptr &&
                w->appAckIntervals != nullptr &&
                (!reserveIntervals(reserved, w->persistedAckIntervals, records) ||
                 !reserveIntervals(reserved, w->appAckIntervals, records)))
                goto done;
            continue;
        }
        raiseProcessed(vr, w, stored);
        if (withAck) {
            if (w->persistedAckIntervals == nullptr || w->appAckIntervals == nullptr) {
                DURABLE_ERROR(RESTORE_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE_s,
                              "acknowledge interval lists");
                goto done;
            }
            if (!REDASequenceNumberIntervalList_fromBuffer(w->persistedAckIntervals, &buffer)) {
                DURABLE_ERROR(RESTORE_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                              "create acknowledge intervals from buffer");
                goto done;
            }
            if (!REDASequenceNumberIntervalList_merge(w->appAckIntervals, nullptr,
                                                      w->persistedAckIntervals)) {
                DURABLE_ERROR(RESTORE_CONTEXT, &JIX_LOG_ADD_FAILURE_s,
                              "merge sequence number interval lists");
                goto done;
            }
            const REDASequenceNumberInterval *last =
                REDASequenceNumberIntervalList_getLastInterval(w->persistedAckIntervals);
            if (last != nullptr) w->restoredAckedSn = last->last;
        }
    }
    ok = 1;
done:
    resetKeyIndicators(&v);
    closeCursor(vr, s);
    return ok;
}

}  // namespace

/* ------------------------------------------------------------------------
 * Settings */

void PRESReaderQueueDurableStateProperty_setDefault(PRESReaderQueueDurableStateProperty *p)
{
    std::memset(p, 0, sizeof *p);
    p->restoreState = 1;
    p->checkpointFrequency = 1;
    p->sourceTimestampTolerance = {30, 0};
    p->intervalsMaxLength = PRES_DURABLE_STATE_INTERVALS_MAX_LENGTH;
}

int PRESReaderQueueDurableStateSettings_fromProperties(PRESReaderQueueDurableStateSettings *s,
                                                       const PRESTypePluginAttributeList *list)
{
    std::memset(s, 0, sizeof *s);
    s->driverName = "libodbc.so";
    s->restoreState = 1;
    s->checkpointFrequency = 1;
    if (list != nullptr) {
        s->dsn = PRESTypePluginAttributeListHelper_getPropertyValue(
            list, "dds.data_reader.state.odbc.dsn");
        s->username = PRESTypePluginAttributeListHelper_getPropertyValue(
            list, "dds.data_reader.state.odbc.username");
        s->password = PRESTypePluginAttributeListHelper_getPropertyValue(
            list, "dds.data_reader.state.odbc.password");
        const char *driver = PRESTypePluginAttributeListHelper_getPropertyValue(
            list, "dds.data_reader.state.odbc.driver");
        if (driver != nullptr) s->driverName = driver;
        const char *pointer = exactPropertyValue(list, "dds.data_reader.state.odbc.driver_ptr");
        if (pointer != nullptr) {
            void *table = nullptr;
            char rest = '\0';
            if (std::sscanf(pointer, "%p%c", &table, &rest) != 1 || table == nullptr) {
                DURABLE_ERROR(SETTINGS_CONTEXT, &JIX_LOG_INVALID_s,
                              "dds.data_reader.state.odbc.driver_ptr");
                return 0;
            }
            s->driverTable = static_cast<const DLDRIVEROdbc *>(table);
        }
    }
    if (!readBoolean(&s->restoreState, list, "dds.data_reader.state.restore")) return 0;
    if (list != nullptr) {
        const char *name = "dds.data_reader.state.checkpoint_frequency";
        if (PRESTypePluginAttributeListHelper_getPropertyValueAsInt(&s->checkpointFrequency, list,
                                                                    name) == 1) {
            DURABLE_ERROR(SETTINGS_CONTEXT, &JIX_LOG_INVALID_s, name);
            return 0;
        }
    }
    if (s->checkpointFrequency < 1) s->checkpointFrequency = 1;
    if (s->dsn == nullptr) s->restoreState = 0;
    return 1;
}

PRESOdbcDatabaseConnection *PRESReaderQueueDurableStateSettings_assertConnection(
    const PRESReaderQueueDurableStateSettings *s, PRESOdbcDatabaseConnectionGroup *group,
    int32_t *restoreState)
{
    PRESOdbcDatabaseConnection *c = nullptr;
    if (s->dsn != nullptr && group != nullptr) {
        c = PRESOdbcDatabaseConnectionGroup_assertDatabaseConnection(
            group, s->dsn, s->username, s->password, s->driverTable, s->driverName);
    }
    if (c == nullptr) {
        if (s->dsn != nullptr)
            DURABLE_ERROR(CONNECT_CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "ODBC database connection");
        if (restoreState != nullptr) *restoreState = 0;
    }
    return c;
}

/* ------------------------------------------------------------------------
 * The host */

int PRESReaderQueueDurableStateHost_initialize(
    PRESReaderQueueDurableStateHost *host, int32_t acknowledgmentKind,
    const REDAFastBufferPoolGrowthProperty *virtualWriterAllocation,
    const REDAFastBufferPoolGrowthProperty *virtualReaderAllocation,
    PRESReaderQueueDurableStateAssertWriterFunction assertVirtualWriter, void *param)
{
    std::memset(host, 0, sizeof *host);
    host->acknowledgmentKind = acknowledgmentKind;
    host->virtualWriterAllocation = *virtualWriterAllocation;
    host->assertVirtualWriter = assertVirtualWriter;
    host->assertVirtualWriterParam = param;
    REDAInlineList_init(&host->virtualReaderList);
    resetKeyIndicators(&host->values);
    const REDAFastBufferPoolProperty property = {*virtualReaderAllocation, 0, 1, 0};
    host->virtualReaderPool = REDAFastBufferPool_new(
        sizeof(PRESReaderQueueVirtualReader), alignof(PRESReaderQueueVirtualReader), &property);
    if (host->virtualReaderPool == nullptr) {
        DURABLE_ERROR(NEW_CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "virtualReader pool");
        return 0;
    }
    return 1;
}

void PRESReaderQueueDurableStateHost_finalize(PRESReaderQueueDurableStateHost *host)
{
    if (host->virtualReaderPool == nullptr) return;
    REDAInlineListNode *node;
    while ((node = REDAInlineList_getFirst(&host->virtualReaderList)) != nullptr)
        PRESReaderQueueVirtualReader_delete(reinterpret_cast<PRESReaderQueueVirtualReader *>(node));
    REDAFastBufferPool_delete(host->virtualReaderPool);
    host->virtualReaderPool = nullptr;
}

/* ------------------------------------------------------------------------
 * Creation and deletion */

int PRESReaderQueueVirtualWriterRef_compare(const void *left, const void *right)
{
    return MIGRtpsGuid_compare(&static_cast<const PRESReaderQueueVirtualWriterRef *>(left)->virtualGuid,
                               &static_cast<const PRESReaderQueueVirtualWriterRef *>(right)->virtualGuid);
}

PRESReaderQueueVirtualReader *PRESReaderQueueVirtualReader_new(
    PRESReaderQueueDurableStateHost *host, const MIGRtpsGuid *readerVirtualGuid,
    const PRESReaderQueueDurableStateProperty *property, PRESOdbcDatabaseConnection *connection)
{
    static_assert(offsetof(PRESReaderQueueVirtualReader, node) == 0, "the node leads the record");
    if (host == nullptr || host->virtualReaderPool == nullptr || readerVirtualGuid == nullptr ||
        property == nullptr ||
        (connection != nullptr && host->acknowledgmentKind != 0 &&
         property->intervalsMaxLength < PRES_DURABLE_STATE_INTERVAL_SIZE)) {
        DURABLE_ERROR(NEW_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    auto *vr = static_cast<PRESReaderQueueVirtualReader *>(
        REDAFastBufferPool_getBuffer(host->virtualReaderPool));
    if (vr == nullptr) {
        DURABLE_ERROR(NEW_CONTEXT, &JIX_LOG_GET_FAILURE_s, "virtual reader");
        return nullptr;
    }
    std::memset(vr, 0, sizeof *vr);
    vr->host = host;
    vr->readerVirtualGuid = *readerVirtualGuid;
    vr->restoreState = property->restoreState;
    vr->checkpointFrequency = property->checkpointFrequency < 1 ? 1 : property->checkpointFrequency;
    vr->persistInstanceState =
        property->destinationOrderKind == PRES_DURABLE_STATE_BY_SOURCE_TIMESTAMP ? 1 : 0;
    vr->intervalsMaxLength = property->intervalsMaxLength;

    const REDAFastBufferPoolGrowthProperty &growth = host->virtualWriterAllocation;
    if (!REDASkiplist_newDefaultAllocator(
            &vr->refDescription,
            static_cast<int8_t>(REDASkiplist_getOptimumMaximumLevel(growth.maximal)),
            growth.initial)) {
        DURABLE_ERROR(NEW_CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "virtual writer ref list");
        goto fail;
    }
    vr->refDescriptionCreated = 1;
    {
        const REDAFastBufferPoolProperty refProperty = {growth, 0, 1, 0};
        vr->refPool = REDAFastBufferPool_new(sizeof(PRESReaderQueueVirtualWriterRef),
                                             alignof(PRESReaderQueueVirtualWriterRef), &refProperty);
    }
    if (vr->refPool == nullptr) {
        DURABLE_ERROR(NEW_CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "virtualWriter pool");
        goto fail;
    }
    if (!REDASkiplist_init(&vr->virtualWriterRefs, &vr->refDescription,
                           PRESReaderQueueVirtualWriterRef_compare, nullptr, 0, 0)) {
        DURABLE_ERROR(NEW_CONTEXT, &JIX_LOG_INIT_FAILURE_s, "virtual writer list");
        goto fail;
    }
    vr->refsInitialized = 1;
    if (connection != nullptr) {
        vr->connection = connection;
        if (!PRESReaderQueueVirtualReader_initializeOdbc(vr)) {
            DURABLE_ERROR(NEW_CONTEXT, &JIX_LOG_INIT_FAILURE_s, "odbc infrastucture");
            goto fail;
        }
        if (!PRESReaderQueueVirtualReader_restore(vr)) {
            DURABLE_ERROR(NEW_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "restore virtual writer list");
            goto fail;
        }
    }
    REDAInlineList_addNodeToBackEA(&host->virtualReaderList, &vr->node);
    return vr;
fail:
    PRESReaderQueueVirtualReader_delete(vr);
    return nullptr;
}

void PRESReaderQueueVirtualReader_delete(PRESReaderQueueVirtualReader *vr)
{
    if (vr == nullptr) return;
    PRESReaderQueueVirtualReader_finalizeOdbc(vr);
    if (vr->refsInitialized) {
        for (REDASkiplistNode *n = REDASkiplist_getFirstNode(&vr->virtualWriterRefs); n != nullptr;
             n = REDASkiplistNode_getNext(n))
            REDAFastBufferPool_returnBuffer(vr->refPool, n->userData);
        REDASkiplist_finalize(&vr->virtualWriterRefs);
        vr->refsInitialized = 0;
    }
    REDAFastBufferPool_delete(vr->refPool);
    vr->refPool = nullptr;
    if (vr->refDescriptionCreated) {
        REDASkiplist_deleteDefaultAllocator(&vr->refDescription);
        vr->refDescriptionCreated = 0;
    }
    if (vr->node.inlineList != nullptr)
        REDAInlineList_removeNodeEA(&vr->host->virtualReaderList, &vr->node);
    REDAFastBufferPool_returnBuffer(vr->host->virtualReaderPool, vr);
}

int PRESReaderQueueVirtualReader_supportStatePersistence(const PRESReaderQueueVirtualReader *vr)
{
    return vr->connection != nullptr ? 1 : 0;
}

/* ------------------------------------------------------------------------
 * Tables and statements */

int PRESReaderQueueVirtualReader_initializeOdbc(PRESReaderQueueVirtualReader *vr)
{
    if (vr->connection == nullptr) {
        DURABLE_ERROR(INIT_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    PRESReaderQueueDurableStateValues &v = vr->host->values;
    const DLDRIVEROdbc &o = vr->connection->driver;
    const int32_t dialect = vr->connection->dialect;
    char text[PRES_DURABLE_STATE_SQL_SIZE];
    vr->updateInstanceStatement = nullptr;
    vr->insertInstanceStatement = nullptr;
    vr->selectInstanceStatement = nullptr;
    vr->selectLargestTimestampStatement = nullptr;

    if (vr->host->acknowledgmentKind != 0) {
        if (JIXOsapiHeap_allocateArray(&vr->intervalsPointer, vr->intervalsMaxLength, uint8_t) ==
            nullptr) {
            DURABLE_ERROR(INIT_CONTEXT, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd,
                          vr->intervalsMaxLength, 1);
            goto fail;
        }
        vr->intervalsLength = vr->intervalsMaxLength;
    } else {
        vr->intervalsPointer = v.singleInterval;
        vr->intervalsLength = PRES_DURABLE_STATE_INTERVAL_SIZE;
        vr->intervalsMaxLength = PRES_DURABLE_STATE_INTERVAL_SIZE;
    }
    vr->intervalsIndicator = 0;

    writeTableNames(vr);
    if (!tableNameIsPlain(v.virtualWriterTable) || !tableNameIsPlain(v.instanceTable)) {
        DURABLE_ERROR(INIT_CONTEXT, &JIX_LOG_INVALID_s, "table name");
        goto fail;
    }
    if (!SQL_SUCCEEDED(o.SQLAllocStmt(vr->connection->hdbc, &vr->generalStatement))) {
        vr->generalStatement = nullptr;
        logOdbcError(vr->connection, nullptr, INIT_CONTEXT);
        goto fail;
    }

    /* Drops by restoreState; their results are ignored. */
    if (vr->restoreState == 0) {
        if (!formatStatement(text, INIT_CONTEXT, "DROP TABLE %s", v.virtualWriterTable)) goto fail;
        executeIgnoringResult(vr, text);
    }
    if (vr->restoreState == 0 || vr->persistInstanceState == 0) {
        if (!formatStatement(text, INIT_CONTEXT, "DROP INDEX I1%s", v.instanceTable)) goto fail;
        executeIgnoringResult(vr, text);
        if (!formatStatement(text, INIT_CONTEXT, "DROP TABLE %s", v.instanceTable)) goto fail;
        executeIgnoringResult(vr, text);
    }

    /* Creates in the connection's dialect; an existing table stays. */
    {
        int fits;
        if (dialect == PRES_ODBC_DIALECT_TIMESTEN) {
            fits = formatStatement(
                text, INIT_CONTEXT,
                "CREATE TABLE %s (     virtual_guid BINARY(%d),    instance_key_hash BINARY(%d),"
                "    last_sequence_number TT_BIGINT,    sequence_number_intervals VARBINARY(%u),"
                "    PRIMARY KEY(virtual_guid, instance_key_hash))",
                v.virtualWriterTable, PRES_DURABLE_STATE_KEY_SIZE, PRES_DURABLE_STATE_KEY_SIZE,
                static_cast<unsigned>(vr->intervalsMaxLength));
        } else if (dialect == PRES_ODBC_DIALECT_POSTGRESQL) {
            /* PostgreSQL has no VARBINARY: the intervals are a BYTEA too. */
            fits = formatStatement(
                text, INIT_CONTEXT,
                "CREATE TABLE %s (     virtual_guid BYTEA,    instance_key_hash BYTEA,"
                "    last_sequence_number BIGINT,    sequence_number_intervals BYTEA,"
                "    PRIMARY KEY(virtual_guid, instance_key_hash))",
                v.virtualWriterTable);
        } else {
            fits = formatStatement(
                text, INIT_CONTEXT,
                "CREATE TABLE %s (     virtual_guid BINARY(%d),    instance_key_hash BINARY(%d),"
                "    last_sequence_number BIGINT,    sequence_number_intervals VARBINARY(%u),"
                "    PRIMARY KEY(virtual_guid, instance_key_hash))",
                v.virtualWriterTable, PRES_DURABLE_STATE_KEY_SIZE, PRES_DURABLE_STATE_KEY_SIZE,
                static_cast<unsigned>(vr->intervalsMaxLength));
        }
        if (!fits) goto fail;
        executeIgnoringResult(vr, text);
    }
    if (vr->persistInstanceState) {
        int fits;
        if (dialect == PRES_ODBC_DIALECT_TIMESTEN) {
            fits = formatStatement(text, INIT_CONTEXT,
                                   "CREATE TABLE %s (     instance_key_hash BINARY(%d),"
                                   "    last_source_timestamp TT_BIGINT,"
                                   "    PRIMARY KEY(instance_key_hash))",
                                   v.instanceTable, PRES_DURABLE_STATE_KEY_SIZE);
        } else if (dialect == PRES_ODBC_DIALECT_POSTGRESQL) {
            fits = formatStatement(text, INIT_CONTEXT,
                                   "CREATE TABLE %s (     instance_key_hash BYTEA,"
                                   "    last_source_timestamp BIGINT,"
                                   "    PRIMARY KEY(instance_key_hash))",
                                   v.instanceTable);
        } else {
            fits = formatStatement(text, INIT_CONTEXT,
                                   "CREATE TABLE %s (     instance_key_hash BINARY(%d),"
                                   "    last_source_timestamp BIGINT,"
                                   "    PRIMARY KEY(instance_key_hash))",
                                   v.instanceTable, PRES_DURABLE_STATE_KEY_SIZE);
        }
        if (!fits) goto fail;
        executeIgnoringResult(vr, text);
        if (!formatStatement(text, INIT_CONTEXT, "CREATE INDEX I1%s ON %s (last_source_timestamp) ",
                             v.instanceTable, v.instanceTable))
            goto fail;
        executeIgnoringResult(vr, text);
    }

    /* The prepared statements, each bound once to the host's values. */
    {
        const Binding sn = bigint(&v.lastSequenceNumber, &v.lastSequenceNumberIndicator);
        const Binding guid = key(v.virtualGuid, &v.virtualGuidIndicator);
        const Binding keyHash = key(v.instanceKeyHash, &v.instanceKeyHashIndicator);
        const Binding snParameter = bigint(&v.lastSequenceNumber, nullptr);
        const Binding ivs = intervals(vr);
        const Binding update[] = {snParameter, ivs, guid, keyHash};
        const Binding insert[] = {guid, keyHash, snParameter, ivs};
        const Binding select[] = {guid, keyHash};
        if (!formatStatement(text, INIT_CONTEXT,
                             "UPDATE %s SET last_sequence_number=?, sequence_number_intervals=? "
                             "WHERE virtual_guid=? and instance_key_hash=?",
                             v.virtualWriterTable) ||
            !prepare(vr, &vr->updateWriterStatement, text, update, 4, nullptr))
            goto fail;
        if (!formatStatement(text, INIT_CONTEXT, "INSERT INTO %s VALUES (?,?,?,?)",
                             v.virtualWriterTable) ||
            !prepare(vr, &vr->insertWriterStatement, text, insert, 4, nullptr))
            goto fail;
        if (!formatStatement(text, INIT_CONTEXT,
                             "SELECT last_sequence_number FROM %s WHERE virtual_guid=? and "
                             "instance_key_hash=?",
                             v.virtualWriterTable) ||
            !prepare(vr, &vr->selectWriterStatement, text, select, 2, &sn))
            goto fail;
    }
    if (vr->persistInstanceState) {
        const Binding ts = bigint(&v.lastSourceTimestamp, &v.lastSourceTimestampIndicator);
        const Binding tsParameter = bigint(&v.lastSourceTimestamp, nullptr);
        const Binding keyHash = key(v.instanceTableKeyHash, &v.instanceTableKeyHashIndicator);
        const Binding update[] = {tsParameter, keyHash};
        const Binding insert[] = {keyHash, tsParameter};
        if (!formatStatement(text, INIT_CONTEXT,
                             "UPDATE %s SET last_source_timestamp=? WHERE instance_key_hash=?",
                             v.instanceTable) ||
            !prepare(vr, &vr->updateInstanceStatement, text, update, 2, nullptr))
            goto fail;
        if (!formatStatement(text, INIT_CONTEXT, "INSERT INTO %s VALUES (?,?)", v.instanceTable) ||
            !prepare(vr, &vr->insertInstanceStatement, text, insert, 2, nullptr))
            goto fail;
        if (!formatStatement(text, INIT_CONTEXT,
                             "SELECT last_source_timestamp FROM %s WHERE instance_key_hash=?",
                             v.instanceTable) ||
            !prepare(vr, &vr->selectInstanceStatement, text, &keyHash, 1, &ts))
            goto fail;
        if (!formatStatement(text, INIT_CONTEXT, "SELECT MAX(last_source_timestamp) FROM %s",
                             v.instanceTable) ||
            !prepare(vr, &vr->selectLargestTimestampStatement, text, nullptr, 0, &ts))
            goto fail;
    }
    resetKeyIndicators(&v);
    return 1;
fail:
    PRESReaderQueueVirtualReader_finalizeOdbc(vr);
    return 0;
}

void PRESReaderQueueVirtualReader_finalizeOdbc(PRESReaderQueueVirtualReader *vr)
{
    if (vr->connection == nullptr) return;
    SQLHSTMT *const statements[] = {
        &vr->generalStatement,        &vr->updateWriterStatement,
        &vr->insertWriterStatement,   &vr->selectWriterStatement,
        &vr->updateInstanceStatement, &vr->insertInstanceStatement,
        &vr->selectInstanceStatement, &vr->selectLargestTimestampStatement};
    for (SQLHSTMT *s : statements) {
        if (*s == nullptr) continue;
        if (!SQL_SUCCEEDED(vr->connection->driver.SQLFreeStmt(*s, SQL_DROP)))
            logOdbcError(vr->connection, *s, FINALIZE_CONTEXT);
        *s = nullptr;
    }
    vr->connection = nullptr;
    if (vr->intervalsPointer != nullptr && vr->intervalsPointer != vr->host->values.singleInterval)
        JIXOsapiHeap_freeArray(vr->intervalsPointer);
    vr->intervalsPointer = nullptr;
    vr->intervalsLength = 0;
    vr->intervalsIndicator = 0;
}

/* ------------------------------------------------------------------------
 * Restoring and storing */

int PRESReaderQueueVirtualReader_restore(PRESReaderQueueVirtualReader *vr)
{
    if (vr->connection == nullptr || vr->generalStatement == nullptr) {
        DURABLE_ERROR(RESTORE_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    /* design note 4: every row is checked, and its writer made, before
     * any is applied */
    if (!restoreRows(vr, CHECK_ROWS)) return 0;
    ReservedInterval *reserved = nullptr;
    const int asserted = restoreRows(vr, ASSERT_WRITERS, &reserved);
    releaseIntervals(&reserved);
    return asserted && restoreRows(vr, APPLY_ROWS);
}

int PRESReaderQueueVirtualReader_persistVirtualWriter(PRESReaderQueueVirtualReader *vr,
                                                      PRESReaderQueueDurableWriterState *w,
                                                      int update)
{
    PRESReaderQueueVirtualWriterRef *ref =
        w != nullptr ? PRESReaderQueueVirtualReader_findVirtualWriterRef(vr, &w->virtualGuid)
                     : nullptr;
    if (ref == nullptr || vr->connection == nullptr) {
        DURABLE_ERROR(PERSIST_WRITER_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        JIXLog_onAssert();
        return 0;
    }
    if (update && !ref->writeOwed) {
        ++ref->checkpointCounter;
        if (ref->checkpointCounter < vr->checkpointFrequency) return 1;
    }
    ref->checkpointCounter = 0;
    /* design note 7: owed until a write gets through */
    ref->writeOwed = 1;

    PRESReaderQueueDurableStateValues &v = vr->host->values;
    bindWriterKey(&v, w);
    if (vr->host->acknowledgmentKind != 0) {
        if (w->persistedAckIntervals == nullptr) {
            DURABLE_ERROR(PERSIST_WRITER_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE_s,
                          "acknowledge interval lists");
            return 0;
        }
        REDABuffer out = {0, reinterpret_cast<char *>(vr->intervalsPointer)};
        /* design note 8 */
        if (!REDASequenceNumberIntervalList_toBuffer(w->persistedAckIntervals, &out,
                                                     vr->intervalsMaxLength, 1, 1)) {
            DURABLE_ERROR(PERSIST_WRITER_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                          "copy acknowledge intervals to buffer");
            return 0;
        }
        if (intervalsLeftOut(w->persistedAckIntervals, out)) {
            DURABLE_LOG(JIX_LOG_BIT_WARN, PERSIST_WRITER_CONTEXT, &JIX_LOG_ANY_s,
                        "acknowledged intervals beyond the column are not stored");
        }
        vr->intervalsIndicator = out.length;
        REDASequenceNumber contiguous = {0, 0};
        REDASequenceNumberIntervalList_findHighestContiguousNumber(w->persistedAckIntervals,
                                                                   &contiguous);
        v.lastSequenceNumber = REDASequenceNumber_toInt64(&contiguous);
    } else {
        /* a reader of a shared list writes what it processed itself */
        const REDASequenceNumber &processed =
            ref->ownProcessed ? ref->processedSn : w->lastProcessedSn;
        const int64_t n = isUnknown(processed) ? 0 : REDASequenceNumber_toInt64(&processed);
        v.lastSequenceNumber = n;
        if (n != 0) {
            const REDASequenceNumber last = REDASequenceNumber_fromInt64(n);
            const uint32_t words[4] = {0, 1, static_cast<uint32_t>(last.high), last.low};
            std::memcpy(v.singleInterval, words, sizeof words);
            vr->intervalsIndicator = PRES_DURABLE_STATE_INTERVAL_SIZE;
        } else {
            vr->intervalsIndicator = 0;
        }
    }
    /* design note 9: a row never made is inserted, not updated */
    const int insert = !update || ref->rowMissing;
    const SQLHSTMT s = insert ? vr->insertWriterStatement : vr->updateWriterStatement;
    /* See design note 2: the intervals' length must reach the driver. */
    if (!bindParameter(vr, s, insert ? 4 : 2, intervals(vr), PERSIST_WRITER_CONTEXT)) return 0;
    if (!SQL_SUCCEEDED(vr->connection->driver.SQLExecute(s))) {
        /* design note 6 */
        if (insert && overwriteWriterRow(vr)) {
            ref->writeOwed = 0;
            ref->rowMissing = 0;
            return 1;
        }
        if (insert) ref->rowMissing = 1;
        logOdbcError(vr->connection, s, PERSIST_WRITER_CONTEXT);
        return 0;
    }
    ref->writeOwed = 0;
    ref->rowMissing = 0;
    return 1;
}

int PRESReaderQueueVirtualReader_isVirtualWriterWriteOwed(PRESReaderQueueVirtualReader *vr,
                                                          const PRESReaderQueueDurableWriterState *w)
{
    const PRESReaderQueueVirtualWriterRef *ref =
        vr != nullptr && w != nullptr
            ? PRESReaderQueueVirtualReader_findVirtualWriterRef(vr, &w->virtualGuid)
            : nullptr;
    return ref != nullptr && ref->writeOwed ? 1 : 0;
}

int PRESReaderQueueVirtualReader_restoreVirtualWriter(PRESReaderQueueVirtualReader *vr,
                                                      PRESReaderQueueDurableWriterState *w,
                                                      int *found)
{
    if (found != nullptr) *found = 0;
    if (w == nullptr || vr->connection == nullptr || vr->selectWriterStatement == nullptr) {
        DURABLE_ERROR(RESTORE_WRITER_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    PRESReaderQueueDurableStateValues &v = vr->host->values;
    const SQLHSTMT s = vr->selectWriterStatement;
    bindWriterKey(&v, w);
    int row = 0;
    if (!selectFirstRow(vr, s, &row, RESTORE_WRITER_CONTEXT)) return 0;
    if (!row) return 1;
    if (v.lastSequenceNumberIndicator == SQL_NULL_DATA) {
        DURABLE_ERROR(RESTORE_WRITER_CONTEXT, &JIX_LOG_INVALID_s, "last_sequence_number");
        return 0;
    }
    if (found != nullptr) *found = 1;
    raiseProcessed(vr, w, v.lastSequenceNumber);
    return 1;
}

int PRESReaderQueueVirtualReader_persistInstanceEntry(PRESReaderQueueVirtualReader *vr,
                                                      const PRESReaderQueueDurableInstance *instance,
                                                      int update)
{
    const SQLHSTMT s = update ? vr->updateInstanceStatement : vr->insertInstanceStatement;
    if (instance == nullptr || vr->connection == nullptr || s == nullptr ||
        instance->keyHash.length > PRES_DURABLE_STATE_KEY_SIZE) {
        DURABLE_ERROR(PERSIST_INSTANCE_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    PRESReaderQueueDurableStateValues &v = vr->host->values;
    std::memcpy(v.instanceTableKeyHash, instance->keyHash.value, sizeof v.instanceTableKeyHash);
    v.instanceTableKeyHashLength = instance->keyHash.length;
    v.instanceTableKeyHashIndicator = static_cast<SQLLEN>(instance->keyHash.length);
    v.lastSourceTimestamp = timestampToInt64(instance->lastSourceTimestamp);
    const DLDRIVEROdbc &o = vr->connection->driver;
    if (!SQL_SUCCEEDED(o.SQLExecute(s))) {
        logOdbcError(vr->connection, s, PERSIST_INSTANCE_CONTEXT);
        return 0;
    }
    if (!update) return 1;
    /* design note 10: an update that changed no row may have no row */
    SQLLEN rows = -1;
    if (!SQL_SUCCEEDED(o.SQLRowCount(s, &rows)) || rows != 0) return 1;
    int stored = 0;
    if (!selectFirstRow(vr, vr->selectInstanceStatement, &stored, PERSIST_INSTANCE_CONTEXT))
        return 0;
    if (stored) return 1;
    /* the select read into the bound value */
    v.lastSourceTimestamp = timestampToInt64(instance->lastSourceTimestamp);
    if (!SQL_SUCCEEDED(o.SQLExecute(vr->insertInstanceStatement))) {
        logOdbcError(vr->connection, vr->insertInstanceStatement, PERSIST_INSTANCE_CONTEXT);
        return 0;
    }
    return 1;
}

int PRESReaderQueueVirtualReader_restoreInstanceEntry(PRESReaderQueueVirtualReader *vr,
                                                      PRESReaderQueueDurableInstance *instance,
                                                      int *found)
{
    if (found != nullptr) *found = 0;
    const int largest = instance != nullptr && instance->keyHash.length == 0;
    const SQLHSTMT s = largest ? vr->selectLargestTimestampStatement : vr->selectInstanceStatement;
    if (instance == nullptr || vr->connection == nullptr || s == nullptr ||
        instance->keyHash.length > PRES_DURABLE_STATE_KEY_SIZE) {
        DURABLE_ERROR(RESTORE_INSTANCE_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    PRESReaderQueueDurableStateValues &v = vr->host->values;
    if (!largest) {
        std::memcpy(v.instanceTableKeyHash, instance->keyHash.value,
                    sizeof v.instanceTableKeyHash);
        v.instanceTableKeyHashLength = instance->keyHash.length;
        v.instanceTableKeyHashIndicator = static_cast<SQLLEN>(instance->keyHash.length);
    }
    int row = 0;
    if (!selectFirstRow(vr, s, &row, RESTORE_INSTANCE_CONTEXT)) return 0;
    /* MAX over an empty table is one row holding NULL: nothing found. */
    if (!row || v.lastSourceTimestampIndicator == SQL_NULL_DATA) return 1;
    if (found != nullptr) *found = 1;
    const uint64_t value = static_cast<uint64_t>(v.lastSourceTimestamp);
    instance->lastSourceTimestamp.sec = static_cast<int32_t>(static_cast<uint32_t>(value >> 32));
    instance->lastSourceTimestamp.frac = static_cast<uint32_t>(value);
    return 1;
}

/* ------------------------------------------------------------------------
 * References */

PRESReaderQueueVirtualWriterRef *PRESReaderQueueVirtualReader_findVirtualWriterRef(
    PRESReaderQueueVirtualReader *vr, const MIGRtpsGuid *virtualGuid)
{
    if (!vr->refsInitialized) return nullptr;
    PRESReaderQueueVirtualWriterRef key = {};
    key.virtualGuid = *virtualGuid;
    REDASkiplistNode *node = REDASkiplist_findNodeEA(&vr->virtualWriterRefs, &key);
    return node != nullptr ? static_cast<PRESReaderQueueVirtualWriterRef *>(node->userData)
                           : nullptr;
}

PRESReaderQueueVirtualWriterRef *PRESReaderQueueVirtualReader_addVirtualWriterRef(
    PRESReaderQueueVirtualReader *vr, PRESReaderQueueDurableWriterState *w, int *added,
    int *failReason)
{
    if (added != nullptr) *added = 0;
    PRESReaderQueueVirtualWriterRef *ref =
        PRESReaderQueueVirtualReader_findVirtualWriterRef(vr, &w->virtualGuid);
    if (ref != nullptr) return ref;
    ref = static_cast<PRESReaderQueueVirtualWriterRef *>(REDAFastBufferPool_getBuffer(vr->refPool));
    if (ref == nullptr) {
        if (failReason != nullptr) *failReason = OUT_OF_RESOURCES;
        DURABLE_LOG(JIX_LOG_BIT_WARN, REF_CONTEXT, &JIX_LOG_GET_FAILURE_s, "virtual writer ref");
        return nullptr;
    }
    ref->virtualGuid = w->virtualGuid;
    ref->checkpointCounter = 0;
    ref->committedSn = REDASequenceNumber{0, 0};
    ref->ownProcessed = 0;
    ref->processedSn = REDASequenceNumber{0, 0};
    ref->writeOwed = 0;
    ref->rowMissing = 0;
    ref->virtualWriter = w;
    if (REDASkiplist_assertNodeEA(&vr->virtualWriterRefs, nullptr, ref, 0, 0) == nullptr) {
        DURABLE_ERROR(REF_CONTEXT, &JIX_LOG_ADD_FAILURE_s, "virtual writer");
        REDAFastBufferPool_returnBuffer(vr->refPool, ref);
        return nullptr;
    }
    if (added != nullptr) *added = 1;
    return ref;
}

REDASequenceNumber *PRESReaderQueueVirtualReader_getOwnProcessedSn(
    PRESReaderQueueVirtualReader *vr, const PRESReaderQueueDurableWriterState *w)
{
    PRESReaderQueueVirtualWriterRef *ref =
        vr != nullptr ? PRESReaderQueueVirtualReader_findVirtualWriterRef(vr, &w->virtualGuid)
                      : nullptr;
    return ref != nullptr && ref->ownProcessed ? &ref->processedSn : nullptr;
}

void PRESReaderQueueVirtualReader_removeVirtualWriterRef(PRESReaderQueueVirtualReader *vr,
                                                         const MIGRtpsGuid *virtualGuid)
{
    PRESReaderQueueVirtualWriterRef key = {};
    key.virtualGuid = *virtualGuid;
    REDASkiplistNode *node = REDASkiplist_removeNodeEA(&vr->virtualWriterRefs, &key);
    if (node == nullptr) return;
    if (vr->refCursor == node) vr->refCursor = nullptr;
    REDAFastBufferPool_returnBuffer(vr->refPool, node->userData);
    REDASkiplist_deleteNode(&vr->virtualWriterRefs, node);
}

PRESReaderQueueDurableWriterState *PRESReaderQueueVirtualReader_getFirstVirtualWriter(
    PRESReaderQueueVirtualReader *vr)
{
    vr->refCursor = REDASkiplist_getFirstNode(&vr->virtualWriterRefs);
    return vr->refCursor != nullptr
               ? static_cast<PRESReaderQueueVirtualWriterRef *>(vr->refCursor->userData)->virtualWriter
               : nullptr;
}

PRESReaderQueueDurableWriterState *PRESReaderQueueVirtualReader_getNextVirtualWriter(
    PRESReaderQueueVirtualReader *vr)
{
    if (vr->refCursor == nullptr) return nullptr;
    vr->refCursor = REDASkiplistNode_getNext(vr->refCursor);
    return vr->refCursor != nullptr
               ? static_cast<PRESReaderQueueVirtualWriterRef *>(vr->refCursor->userData)->virtualWriter
               : nullptr;
}
