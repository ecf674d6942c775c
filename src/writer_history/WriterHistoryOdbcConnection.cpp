/* The database history's shared connections, the checkpoint commit event
 * and the small helpers every file of the history uses (attribute and
 * decimal parsing, the allowed-state check, event entry). The lowest file
 * of the history's operations: it calls none of them.
 *
 * Invariants:
 * 1. A connection is in the connection list exactly while it is shared and
 *    referenced; the list, the pools and the reference counts change only
 *    under the plug-in mutex.
 * 2. Each connection with a checkpoint period has exactly one commit event
 *    referring to its token, posted once at opening and rescheduled by its
 *    handler. Cancelling only writes the idle token (release); the event
 *    then ends itself at its next run and returns the token, the only place
 *    a posted token goes back; an event that ends for good on a failure
 *    (entering or leaving the area) makes it idle instead, and the release
 *    returns it.
 *    Because no second event is ever posted for a token, it cannot be
 *    returned twice (a repost while the handler fires would create a second
 *    event: see the report of this module's design).
 * 3. The event thread is stopped before the token pool and the plug-in
 *    mutex are deleted, so no handler can return a token to a deleted pool.
 * 4. The password is wiped from the connection record as soon as the last
 *    connect ran and again when the record returns to its pool.
 *
 * Token states (one byte, atomic): 'i' idle -> 'o' when the commit event is
 * posted (createDatabaseConnection) -> 'i' on release
 * (cleanupDatabaseConnection) -> returned to the pool by the handler
 * (HistoryOdbcPlugin_onCommitTransactionEvent); 'o' -> 'i' by a handler that
 * cannot enter or leave the area -> returned to the pool by the release. */
#include "writer_history/WriterHistoryOdbc.h"
#include "writer_history/WriterHistoryOdbcOperations.h"

#include "writer_history/WriterHistoryOdbcError.h"
#include "writer_history/WriterHistoryOdbcHistory.h"

#include "platform/Heap.h"
#include "platform/Utility.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

const char *const OPEN_CONTEXT = "WriterHistoryOdbcPlugin_createDatabaseConnection";
const char *const RELEASE_CONTEXT = "WriterHistoryOdbcPlugin_cleanupDatabaseConnection";

/* Clears secret octets so that the compiler cannot drop the stores. */
void wipe(char *secret, size_t size)
{
    volatile char *p = secret;
    for (size_t i = 0; i < size; ++i) p[i] = 0;
}

int takeMutex(WriterHistoryOdbcPlugin *plugin, const char *context)
{
    if (JIXOsapiSemaphore_take(plugin->mutex, &plugin->mutexTimeout) ==
        JIX_OSAPI_SEMAPHORE_STATUS_OK)
        return 1;
    WriterHistoryOdbcLog_error(context, &JIX_LOG_ANY_FAILURE_s, "take plugin mutex");
    return 0;
}

int giveMutex(WriterHistoryOdbcPlugin *plugin, const char *context)
{
    if (JIXOsapiSemaphore_give(plugin->mutex) == JIX_OSAPI_SEMAPHORE_STATUS_OK) return 1;
    WriterHistoryOdbcLog_error(context, &JIX_LOG_ANY_FAILURE_s, "give plugin mutex");
    return 0;
}

/* Reads a whole decimal integer. Returns: 1 with *value, 0 when text holds
 * anything else (sign and digits only, no blanks, within int range). */
int copyText(char *out, size_t size, const char *text, const char *tooLong)
{
    if (text == nullptr) {
        out[0] = '\0';
        return 1;
    }
    if (std::strlen(text) >= size) {
        WriterHistoryOdbcLog_error(OPEN_CONTEXT, &JIX_LOG_ANY_FAILURE_s, tooLong);
        return 0;
    }
    std::strcpy(out, text);
    return 1;
}

int check(const WriterHistoryOdbcConnection *c, SQLRETURN rc, int handleType, void *handle, int log,
          const char *context, const char *operation)
{
    return WriterHistoryOdbcPlugin_handleODBCError(nullptr, rc, handleType, handle, c, 0, log,
                                                   context, operation);
}

/* Allocates, connects and sets autocommit on one connection handle. */
int connectHandle(WriterHistoryOdbcConnection *c, SQLHDBC *dbc, SQLULEN autocommit,
                  const char *allocateText, const char *connectText, const char *autocommitText)
{
    const DLDRIVEROdbc &o = c->driver;
    if (!check(c, o.SQLAllocConnect(c->environment, dbc), WRITERHISTORY_ODBC_HANDLE_ENV,
               c->environment, 1, OPEN_CONTEXT, allocateText))
        return 0;
    const SQLRETURN rc = o.SQLConnect(*dbc, reinterpret_cast<SQLCHAR *>(c->dsn), SQL_NTS,
                                      reinterpret_cast<SQLCHAR *>(c->user), SQL_NTS,
                                      reinterpret_cast<SQLCHAR *>(c->password), SQL_NTS);
    if (!check(c, rc, WRITERHISTORY_ODBC_HANDLE_DBC, *dbc, 1, OPEN_CONTEXT, connectText)) return 0;
    return check(c, o.SQLSetConnectOption(*dbc, SQL_AUTOCOMMIT, autocommit),
                 WRITERHISTORY_ODBC_HANDLE_DBC, *dbc, 1, OPEN_CONTEXT, autocommitText);
}

int postCommitEvent(WriterHistoryOdbcPlugin *plugin, WriterHistoryOdbcConnection *c)
{
    JIXNtpTime now;
    if (!plugin->clock->getTime(plugin->clock, &now)) {
        WriterHistoryOdbcLog_error(OPEN_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "get time");
        return 0;
    }
    const JIXNtpTime time = WriterHistoryOdbcPlugin_addPeriod(now, c->checkpointPeriod);
    const JIXNtpTime snooze = {0, 0};
    alignas(8) unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
    void *words[4] = {c, c->eventToken, plugin, c->exclusiveArea};
    std::memcpy(storage, words, sizeof words);
    WriterHistoryOdbc_setToken(c->eventToken, WRITERHISTORY_ODBC_TOKEN_POSTED);
    if (!plugin->eventGenerator->base.postEvent(&plugin->eventGenerator->base, &time, &snooze,
                                                &plugin->commitListener, storage,
                                                WRITERHISTORY_ODBC_EVENT_MATCH_SIZE)) {
        WriterHistoryOdbc_setToken(c->eventToken, WRITERHISTORY_ODBC_TOKEN_IDLE);
        WriterHistoryOdbcLog_error(OPEN_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "post event");
        return 0;
    }
    return 1;
}

/* The dialect of a DBMS name. */
int dialectOf(const char *name)
{
    if (std::strcmp(name, "TimesTen") == 0) return WRITERHISTORY_ODBC_DIALECT_TIMESTEN;
    if (std::strcmp(name, "MySQL") == 0) return WRITERHISTORY_ODBC_DIALECT_MYSQL;
    if (std::strcmp(name, "SQLite") == 0) return WRITERHISTORY_ODBC_DIALECT_SQLITE;
    if (std::strstr(name, "Postgre") != nullptr) return WRITERHISTORY_ODBC_DIALECT_POSTGRESQL;
    return WRITERHISTORY_ODBC_DIALECT_OTHER;
}

}  // namespace

int WriterHistoryOdbcPlugin_parseDecimal(const char *text, long *value)
{
    if (text == nullptr || *text == '\0') return 0;
    errno = 0;
    char *end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v > INT_MAX || v < INT_MIN) return 0;
    if (text[0] == ' ' || text[0] == '\t' || text[0] == '\n' || text[0] == '+') return 0;
    *value = v;
    return 1;
}

int WriterHistoryOdbcPlugin_readIntAttribute(const VEXA_WriterHistory_AttributeSeq *attributes,
                                             const char *name, long *value)
{
    const char *text = VEXA_WriterHistory_AttributeSeq_get_attribute_value(attributes, name);
    if (text == nullptr) return 0;
    return WriterHistoryOdbcPlugin_parseDecimal(text, value) ? 1 : -1;
}

/* ------------------------------------------------------------------------
 * Connections */

int WriterHistoryOdbcPlugin_compareDatabaseConnection(const void *left, const void *right)
{
    const auto *l = static_cast<const WriterHistoryOdbcConnection *>(left);
    const auto *r = static_cast<const WriterHistoryOdbcConnection *>(right);
    const int byName = std::strcmp(l->dsn, r->dsn);
    if (byName != 0) return byName < 0 ? -1 : 1;
    const uintptr_t a = reinterpret_cast<uintptr_t>(l->exclusiveArea);
    const uintptr_t b = reinterpret_cast<uintptr_t>(r->exclusiveArea);
    return a < b ? -1 : (a > b ? 1 : 0);
}

WriterHistoryOdbcConnection *WriterHistoryOdbcPlugin_createDatabaseConnection(
    WriterHistoryOdbcPlugin *plugin, const VEXA_WriterHistory_AttributeSeq *attributes,
    REDAExclusiveArea *exclusiveArea, int shared)
{
    auto *c = static_cast<WriterHistoryOdbcConnection *>(
        REDAFastBufferPool_getBuffer(plugin->connectionPool));
    if (c == nullptr) {
        WriterHistoryOdbcLog_fatal(OPEN_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                   "get buffer for database connection");
        return nullptr;
    }
    std::memset(c, 0, sizeof *c);
    c->shared = shared;
    c->exclusiveArea = exclusiveArea;
    c->referenceCount = 1;
    c->plugin = plugin;
    c->checkpointVolume = 1;
    c->eventToken = static_cast<char *>(REDAFastBufferPool_getBuffer(plugin->eventTokenPool));
    if (c->eventToken == nullptr) {
        WriterHistoryOdbcLog_error(OPEN_CONTEXT, &JIX_LOG_GET_FAILURE_s, "event token");
        goto fail;
    }
    WriterHistoryOdbc_setToken(c->eventToken, WRITERHISTORY_ODBC_TOKEN_IDLE);
    {
        const char *dsn = VEXA_WriterHistory_AttributeSeq_get_attribute_value(attributes, "dsn");
        if (dsn == nullptr) {
            WriterHistoryOdbcLog_error(OPEN_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                       "dsn attribute is required");
            goto fail;
        }
        const char *driverName =
            VEXA_WriterHistory_AttributeSeq_get_attribute_value(attributes, "driver");
        if (!copyText(c->dsn, sizeof c->dsn, dsn, "DSN too long") ||
            !copyText(c->user, sizeof c->user,
                      VEXA_WriterHistory_AttributeSeq_get_attribute_value(attributes, "username"),
                      "UID too long") ||
            !copyText(c->password, sizeof c->password,
                      VEXA_WriterHistory_AttributeSeq_get_attribute_value(attributes, "password"),
                      "authorization string too long") ||
            !copyText(c->driverName, WRITERHISTORY_ODBC_DRIVER_NAME_SIZE,
                      driverName != nullptr ? driverName : "libodbc.so",
                      "odbc library name too long"))
            goto fail;
    }
    {
        long volume = 1;
        const int volumeRead =
            WriterHistoryOdbcPlugin_readIntAttribute(attributes, "checkpoint_volume", &volume);
        if (volumeRead < 0 || (volumeRead > 0 && volume <= 0)) {
            WriterHistoryOdbcLog_error(OPEN_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                       "checkpoint_volume must be greater than 0");
            goto fail;
        }
        long period = 0;
        const int periodRead =
            WriterHistoryOdbcPlugin_readIntAttribute(attributes, "checkpoint_period", &period);
        if (periodRead < 0 || (periodRead > 0 && period < 0)) {
            WriterHistoryOdbcLog_error(OPEN_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                       "checkpoint_period must be greater or equal to 0");
            goto fail;
        }
        c->checkpointVolume = static_cast<int32_t>(volume);
        c->checkpointPeriod = {static_cast<int32_t>(period / 1000),
                               static_cast<uint32_t>(period % 1000) * 4294912u};
    }
    {
        const char *pointer =
            VEXA_WriterHistory_AttributeSeq_get_attribute_value(attributes, "driver_ptr");
        if (pointer != nullptr) {
            uint64_t address = 0;
            if (!JIXOsapiUtility_strtoptr(pointer, &address) || address == 0) {
                WriterHistoryOdbcLog_error(OPEN_CONTEXT, &JIX_LOG_GET_FAILURE_s,
                                           "ODBC driver pointer from property");
                goto fail;
            }
            std::memcpy(&c->driver, reinterpret_cast<const void *>(static_cast<uintptr_t>(address)),
                        sizeof c->driver);
        } else {
            if (!DLDRIVEROdbc_load(&c->driver, c->driverName)) {
                WriterHistoryOdbcLog_fatal(OPEN_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                           "load ODBC driver");
                goto fail;
            }
            c->driverLoaded = 1;
        }
    }
    if (!check(c, c->driver.SQLAllocEnv(&c->environment), WRITERHISTORY_ODBC_HANDLE_NONE, nullptr,
               1, OPEN_CONTEXT, "allocate environment handle"))
        goto fail;
    if (!connectHandle(c, &c->manualCommitConnection, SQL_AUTOCOMMIT_OFF,
                       "allocate regular connection handle", "connect on regular connection handle",
                       "turn autocommit off for regular connection handle"))
        goto fail;
    if (c->checkpointPeriod.sec != 0 || c->checkpointPeriod.frac != 0 || c->checkpointVolume > 1) {
        c->autocommitConnection = c->manualCommitConnection;
        c->autocommitIterationConnection = c->manualCommitConnection;
        c->immediateCommit = 0;
    } else {
        if (!connectHandle(c, &c->autocommitConnection, SQL_AUTOCOMMIT_ON,
                           "allocate autocommit connection handle",
                           "connect on autocommit connection handle",
                           "turn autocommit on for autocommit connection handle") ||
            !connectHandle(c, &c->autocommitIterationConnection, SQL_AUTOCOMMIT_ON,
                           "allocate autocommit iteration connection handle",
                           "connect on autocommit iteration connection handle",
                           "turn autocommit on for internal iteration connection handle"))
            goto fail;
        c->immediateCommit = 1;
    }
    /* Every connect has run: the password is not needed any more. */
    wipe(c->password, sizeof c->password);
    {
        char name[256] = "";
        SQLSMALLINT length = 0;
        if (!check(c,
                   c->driver.SQLGetInfo(c->autocommitConnection, SQL_DBMS_NAME, name, sizeof name,
                                        &length),
                   WRITERHISTORY_ODBC_HANDLE_DBC, c->autocommitConnection, 1, OPEN_CONTEXT,
                   "SQLGetInfo on DBMS name"))
            goto fail;
        name[sizeof name - 1] = '\0';
        c->dialect = dialectOf(name);
    }
    if (!DLDRIVEROdbcHelper_getDatabaseVersion(c->version, &c->driver, c->autocommitConnection)) {
        WriterHistoryOdbcLog_error(OPEN_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                   "DLDRIVEROdbcHelper_getDatabaseVersion");
        goto fail;
    }
    if (c->checkpointPeriod.sec != 0 || c->checkpointPeriod.frac != 0) {
        /* Without an event thread the period cannot be kept: the history
         * then commits by volume only, and says so. */
        if (plugin->eventGenerator == nullptr) {
            WriterHistoryOdbcLog_warn(OPEN_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                      "checkpoint_period needs the plug-in's event thread; "
                                      "committing by checkpoint_volume only");
        } else if (!postCommitEvent(plugin, c)) {
            goto fail;
        }
    }
    return c;
fail:
    wipe(c->password, sizeof c->password);
    c->shared = 0; /* not listed yet */
    WriterHistoryOdbcPlugin_cleanupDatabaseConnection(plugin, c, 1, 1);
    return nullptr;
}

WriterHistoryOdbcConnection *WriterHistoryOdbcPlugin_assertDatabaseConnection(
    WriterHistoryOdbcPlugin *plugin, const VEXA_WriterHistory_AttributeSeq *attributes,
    REDAExclusiveArea *exclusiveArea, int shared)
{
    static const char *const context = "WriterHistoryOdbcPlugin_createHistory";
    const char *dsn = VEXA_WriterHistory_AttributeSeq_get_attribute_value(attributes, "dsn");
    if (dsn == nullptr) {
        WriterHistoryOdbcLog_error(context, &JIX_LOG_ANY_FAILURE_s, "dsn attribute is required");
        return nullptr;
    }
    if (!takeMutex(plugin, context)) return nullptr;
    WriterHistoryOdbcConnection *c = nullptr;
    if (shared) {
        /* Only the DSN and the area of the key are read. */
        WriterHistoryOdbcConnection key;
        if (std::strlen(dsn) >= sizeof key.dsn) {
            WriterHistoryOdbcLog_error(context, &JIX_LOG_ANY_FAILURE_s, "DSN too long");
            giveMutex(plugin, context);
            return nullptr;
        }
        std::strcpy(key.dsn, dsn);
        key.exclusiveArea = exclusiveArea;
        REDASkiplistNode *node = REDASkiplist_findNodeEA(plugin->connectionList, &key);
        if (node != nullptr) {
            c = static_cast<WriterHistoryOdbcConnection *>(node->userData);
            ++c->referenceCount;
        }
    }
    if (c == nullptr) {
        c = WriterHistoryOdbcPlugin_createDatabaseConnection(plugin, attributes, exclusiveArea,
                                                             shared);
        if (c == nullptr) {
            WriterHistoryOdbcLog_error(context, &JIX_LOG_ANY_FAILURE_s,
                                       "create database connection");
        } else if (shared &&
                   REDASkiplist_assertNodeEA(plugin->connectionList, nullptr, c, 0, 0) == nullptr) {
            WriterHistoryOdbcLog_error(context, &JIX_LOG_ANY_FAILURE_s,
                                       "REDASkiplist_assertNodeEA on database connection");
            c->shared = 0;
            WriterHistoryOdbcPlugin_cleanupDatabaseConnection(plugin, c, 1, 1);
            c = nullptr;
        }
    }
    /* A failed give is logged; the connection stays usable. */
    giveMutex(plugin, context);
    return c;
}

int WriterHistoryOdbcPlugin_cleanupDatabaseConnection(WriterHistoryOdbcPlugin *plugin,
                                                      WriterHistoryOdbcConnection *c, int silent,
                                                      int mutexHeld)
{
    if (!mutexHeld && !takeMutex(plugin, RELEASE_CONTEXT)) return 0;
    int ok = 1;
    if (--c->referenceCount > 0) {
        if (!mutexHeld && !giveMutex(plugin, RELEASE_CONTEXT)) ok = 0;
        return ok;
    }
    if (c->shared) {
        REDASkiplistNode *node = REDASkiplist_removeNodeEA(plugin->connectionList, c);
        REDASkiplist_deleteNode(plugin->connectionList, node);
    }
    if (c->eventToken != nullptr) {
        if (WriterHistoryOdbc_tokenState(c->eventToken) == WRITERHISTORY_ODBC_TOKEN_POSTED) {
            /* The pending event ends itself and returns the token. */
            WriterHistoryOdbc_setToken(c->eventToken, WRITERHISTORY_ODBC_TOKEN_IDLE);
        } else {
            REDAFastBufferPool_returnBuffer(plugin->eventTokenPool, c->eventToken);
        }
        c->eventToken = nullptr;
    }
    const int log = !silent;
    const DLDRIVEROdbc &o = c->driver;
    if (o.library != nullptr || o.SQLTransact != nullptr) {
        int committed = 0;
        if (!c->immediateCommit && c->manualCommitConnection != SQL_NULL_HDBC) {
            committed =
                check(c, o.SQLTransact(SQL_NULL_HENV, c->manualCommitConnection, SQL_COMMIT),
                      WRITERHISTORY_ODBC_HANDLE_DBC, c->manualCommitConnection, log,
                      RELEASE_CONTEXT, "commit transaction");
            if (!committed) ok = 0;
        }
        /* Committing at once leaves nothing pending to keep, but a read on
         * the regular connection or a change of a failed operation still
         * holds a transaction open there, and so does a checkpoint commit
         * that failed; the driver refuses to disconnect inside one: it is
         * ended first. */
        if (!committed && c->manualCommitConnection != SQL_NULL_HDBC &&
            !check(c, o.SQLTransact(SQL_NULL_HENV, c->manualCommitConnection, SQL_ROLLBACK),
                   WRITERHISTORY_ODBC_HANDLE_DBC, c->manualCommitConnection, log, RELEASE_CONTEXT,
                   "rollback transaction"))
            ok = 0;
        struct Handle {
            SQLHDBC *dbc;
            const char *disconnect;
            const char *free;
        };
        const Handle handles[] = {
            {&c->manualCommitConnection, "disconnect (manual commit connection)",
             "free manual connection handle"},
            {&c->autocommitIterationConnection, "disconnect (autocommit iteration connection)",
             "free autocommit iteration connection handle"},
            {&c->autocommitConnection, "disconnect (autocommit connection)",
             "free autocommit connection handle"},
        };
        for (int i = 0; i < 3; ++i) {
            SQLHDBC dbc = *handles[i].dbc;
            if (dbc == SQL_NULL_HDBC) continue;
            /* A handle shared with the autocommit connection is closed
             * once, as the autocommit connection. */
            if (i < 2 && dbc == c->autocommitConnection) continue;
            if (!check(c, o.SQLDisconnect(dbc), WRITERHISTORY_ODBC_HANDLE_DBC, dbc, log,
                       RELEASE_CONTEXT, handles[i].disconnect))
                ok = 0;
            if (!check(c, o.SQLFreeConnect(dbc), WRITERHISTORY_ODBC_HANDLE_DBC, dbc, log,
                       RELEASE_CONTEXT, handles[i].free))
                ok = 0;
        }
        c->manualCommitConnection = c->autocommitConnection = c->autocommitIterationConnection =
            SQL_NULL_HDBC;
        if (c->environment != SQL_NULL_HENV &&
            !check(c, o.SQLFreeEnv(c->environment), WRITERHISTORY_ODBC_HANDLE_ENV, c->environment,
                   log, RELEASE_CONTEXT, "free environment handle"))
            ok = 0;
        c->environment = SQL_NULL_HENV;
        /* A table copied from "driver_ptr" belongs to whoever filled it. */
        if (c->driverLoaded) {
            if (!DLDRIVEROdbc_unload(&c->driver)) {
                if (log)
                    WriterHistoryOdbcLog_fatal(RELEASE_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                               "unload ODBC driver");
                ok = 0;
            }
            c->driverLoaded = 0;
        }
    }
    wipe(c->password, sizeof c->password);
    REDAFastBufferPool_returnBuffer(plugin->connectionPool, c);
    if (!mutexHeld && !giveMutex(plugin, RELEASE_CONTEXT)) ok = 0;
    return ok;
}

int WriterHistoryOdbcPlugin_commitCheckpoint(WriterHistoryOdbcConnection *c)
{
    static const char *const context = "WriterHistoryOdbcPlugin_commitCheckpoint";
    const SQLRETURN rc =
        c->driver.SQLTransact(SQL_NULL_HENV, c->manualCommitConnection, SQL_COMMIT);
    c->pendingChanges = 0;
    if (WriterHistoryOdbcPlugin_handleODBCError(nullptr, rc, WRITERHISTORY_ODBC_HANDLE_DBC,
                                                c->manualCommitConnection, c, 0, 1, context,
                                                "commit transaction"))
        return 1;
    /* Its changes are rolled back or still pending: the histories of the
     * connection cannot tell which of their samples are stored. */
    c->failed = 1;
    WriterHistoryOdbcLog_error(context, &JIX_LOG_ANY_FAILURE_s,
                               "checkpoint commit failed; the connection's histories refuse "
                               "further operations");
    return 0;
}

int WriterHistoryOdbc_checkAllowed(const WriterHistoryOdbc *history)
{
    if (!history->failed && (history->connection == nullptr || !history->connection->failed))
        return 1;
    WriterHistoryOdbcLog_error("WriterHistoryOdbc_checkAllowed",
                               &WRITERHISTORY_LOG_ODBC_NOT_ALLOWED);
    return 0;
}

/* ------------------------------------------------------------------------
 * Events */

JIXNtpTime WriterHistoryOdbcPlugin_addPeriod(const JIXNtpTime &now, const JIXNtpTime &period)
{
    return JIXNtpTime_addSaturating(now, period);
}

int HistoryOdbcPlugin_enterEvent(void **owner, REDAExclusiveArea **area, const void *storage,
                                 REDAWorker *worker, const char *context)
{
    void *words[4];
    std::memcpy(words, storage, sizeof words);
    auto *token = static_cast<char *>(words[1]);
    auto *plugin = static_cast<WriterHistoryOdbcPlugin *>(words[2]);
    *owner = words[0];
    *area = static_cast<REDAExclusiveArea *>(words[3]);
    if (WriterHistoryOdbc_tokenState(token) == WRITERHISTORY_ODBC_TOKEN_IDLE) {
        REDAFastBufferPool_returnBuffer(plugin->eventTokenPool, token);
        return 0;
    }
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, *area)) {
        WriterHistoryOdbcLog_fatal(context, &JIX_LOG_ANY_FAILURE_s, "enter EA");
        /* Ending for good: the token goes idle, and the owner's release returns it. */
        WriterHistoryOdbc_setToken(token, WRITERHISTORY_ODBC_TOKEN_IDLE);
        return 0;
    }
    if (WriterHistoryOdbc_tokenState(token) == WRITERHISTORY_ODBC_TOKEN_IDLE) {
        /* Released while this event waited for the area: the owner is gone,
         * only the storage words may be used. */
        REDAWorker_leaveExclusiveArea(worker, nullptr, *area);
        REDAFastBufferPool_returnBuffer(plugin->eventTokenPool, token);
        return 0;
    }
    return 1;
}

void HistoryOdbcPlugin_endEventForGood(const void *storage)
{
    void *words[2];
    std::memcpy(words, storage, sizeof words);
    WriterHistoryOdbc_setToken(static_cast<char *>(words[1]), WRITERHISTORY_ODBC_TOKEN_IDLE);
}

int HistoryOdbcPlugin_onCommitTransactionEvent(const JIXEventGeneratorListener *listener,
                                               JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                               const JIXNtpTime *now, const JIXNtpTime *time,
                                               const JIXNtpTime *snooze, const void *storage,
                                               REDAWorker *worker)
{
    static const char *const context = "HistoryOdbcPlugin_onCommitTransactionEvent";
    (void)listener;
    (void)time;
    (void)snooze;
    void *owner = nullptr;
    REDAExclusiveArea *area = nullptr;
    if (!HistoryOdbcPlugin_enterEvent(&owner, &area, storage, worker, context)) return 0;
    auto *c = static_cast<WriterHistoryOdbcConnection *>(owner);
    WriterHistoryOdbcPlugin_commitCheckpoint(c);
    const JIXNtpTime period = c->checkpointPeriod;
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, area)) {
        WriterHistoryOdbcLog_fatal(context, &JIX_LOG_ANY_FAILURE_s, "leave EA");
        HistoryOdbcPlugin_endEventForGood(storage);
        return 0;
    }
    *newTime = WriterHistoryOdbcPlugin_addPeriod(*now, period);
    *newSnooze = {0, 0};
    return 1;
}

void HistoryOdbcPlugin_onStoppedEventThread(void *owner, void *param, REDAWorker *worker)
{
    (void)owner;
    (void)worker;
    JIXOsapiSemaphore_give(static_cast<WriterHistoryOdbcPlugin *>(param)->eventSemaphore);
}
