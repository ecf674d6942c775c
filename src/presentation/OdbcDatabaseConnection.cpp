/* The shared ODBC connections of a reader group.
 *
 * A record is in the pool (zero-filled), opening, or open and listed. A
 * failed open is closed and returned at once. `connected` is set right
 * after SQLConnect succeeds, so that a later failure (SQLGetInfo) still
 * disconnects. The password is kept only until SQLConnect has used it. */
#include "presentation/OdbcDatabaseConnection.h"

#include "presentation/PresentationLog.h"

#include "platform/Heap.h"

#include <cctype>
#include <cstring>

namespace {

const char *const OPEN_CONTEXT = "PRESOdbcDatabaseConnection_open";
const char *const ASSERT_CONTEXT = "PRESOdbcDatabaseConnectionGroup_assertDatabaseConnection";

#define PRES_ODBC_ERROR(CONTEXT, ...) \
    PRESLog_errorContext(PRES_SUBMODULE_MASK_ODBC, (CONTEXT), __VA_ARGS__)

void wipe(char *secret, size_t size)
{
    volatile char *p = secret;
    for (size_t i = 0; i < size; ++i) p[i] = 0;
}

/* Logs the diagnostic of a failed call ("ODBC error: %s"). */
void logDiagnostic(const PRESOdbcDatabaseConnection *c, SQLHENV env, SQLHDBC dbc,
                   const char *context)
{
    SQLCHAR state[6] = "";
    SQLINTEGER native = 0;
    char message[1024] = "";
    SQLSMALLINT length = 0;
    if (c->driver.SQLError != nullptr)
        c->driver.SQLError(env, dbc, SQL_NULL_HSTMT, state, &native,
                           reinterpret_cast<SQLCHAR *>(message), sizeof message, &length);
    message[sizeof message - 1] = '\0';
    PRES_ODBC_ERROR(context, &PRES_LOG_ODBC_ERROR_s, message);
}

int copy(char *out, size_t size, const char *text, const char *tooLong)
{
    if (std::strlen(text) >= size) {
        PRES_ODBC_ERROR(OPEN_CONTEXT, &JIX_LOG_ANY_FAILURE_s, tooLong);
        return 0;
    }
    std::strcpy(out, text);
    return 1;
}

int equalIgnoringCase(const char *a, const char *b)
{
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) !=
            std::tolower(static_cast<unsigned char>(*b)))
            return 0;
    return *a == *b;
}

int open(PRESOdbcDatabaseConnection *c, const char *dsn, const char *username, const char *password,
         const DLDRIVEROdbc *driverTable, const char *driverName)
{
    if (!copy(c->dsn, sizeof c->dsn, dsn, "DSN too long")) return 0;
    if (username != nullptr) {
        if (!copy(c->username, sizeof c->username, username, "username too long")) return 0;
        c->usernamePtr = c->username;
    }
    if (password != nullptr) {
        if (!copy(c->password, sizeof c->password, password, "password too long")) return 0;
        c->passwordPtr = c->password;
    }
    if (driverTable != nullptr) {
        c->driver = *driverTable;
    } else {
        if (!DLDRIVEROdbc_load(&c->driver, driverName)) {
            PRES_ODBC_ERROR(OPEN_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "error loading ODBC driver");
            return 0;
        }
        c->driverLoaded = 1;
    }
    const DLDRIVEROdbc &o = c->driver;
    if (!SQL_SUCCEEDED(o.SQLAllocEnv(&c->henv))) {
        c->henv = SQL_NULL_HENV;
        PRES_ODBC_ERROR(OPEN_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "error creating ODBC env");
        return 0;
    }
    if (!SQL_SUCCEEDED(o.SQLAllocConnect(c->henv, &c->hdbc))) {
        c->hdbc = SQL_NULL_HDBC;
        logDiagnostic(c, c->henv, SQL_NULL_HDBC, OPEN_CONTEXT);
        return 0;
    }
    const SQLRETURN rc = o.SQLConnect(
        c->hdbc, reinterpret_cast<SQLCHAR *>(c->dsn), SQL_NTS,
        reinterpret_cast<SQLCHAR *>(c->usernamePtr), c->usernamePtr != nullptr ? SQL_NTS : 0,
        reinterpret_cast<SQLCHAR *>(c->passwordPtr), c->passwordPtr != nullptr ? SQL_NTS : 0);
    /* The password has served its only purpose. */
    wipe(c->password, sizeof c->password);
    if (!SQL_SUCCEEDED(rc)) {
        logDiagnostic(c, c->henv, c->hdbc, OPEN_CONTEXT);
        return 0;
    }
    c->connected = 1;
    char name[256] = "";
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(o.SQLGetInfo(c->hdbc, SQL_DBMS_NAME, name, sizeof name, &length))) {
        logDiagnostic(c, c->henv, c->hdbc, OPEN_CONTEXT);
        return 0;
    }
    name[sizeof name - 1] = '\0';
    if (equalIgnoringCase(name, "MySQL"))
        c->dialect = PRES_ODBC_DIALECT_MYSQL;
    else if (equalIgnoringCase(name, "TimesTen"))
        c->dialect = PRES_ODBC_DIALECT_TIMESTEN;
    else if (equalIgnoringCase(name, "PostgreSQL"))
        c->dialect = PRES_ODBC_DIALECT_POSTGRESQL;
    else
        c->dialect = PRES_ODBC_DIALECT_OTHER;
    return 1;
}

/* Closes c and gives it back to the pool, wiped. */
void discard(PRESOdbcDatabaseConnectionGroup *group, PRESOdbcDatabaseConnection *c)
{
    PRESOdbcDatabaseConnection_close(c);
    wipe(c->password, sizeof c->password);
    REDAFastBufferPool_returnBuffer(group->pool, c);
}

}  // namespace

int PRESOdbcDatabaseConnection_compare(const void *left, const void *right)
{
    return std::strcmp(static_cast<const PRESOdbcDatabaseConnection *>(left)->dsn,
                       static_cast<const PRESOdbcDatabaseConnection *>(right)->dsn);
}

PRESOdbcDatabaseConnectionGroup *PRESOdbcDatabaseConnectionGroup_new()
{
    static const char *const context = "PRESOdbcDatabaseConnectionGroup_new";
    PRESOdbcDatabaseConnectionGroup *g = nullptr;
    if (JIXOsapiHeap_allocateStructure(&g, PRESOdbcDatabaseConnectionGroup) == nullptr) {
        PRES_ODBC_ERROR(context, &PRES_LOG_ODBC_OUT_OF_HEAP_STRUCT_d,
                        static_cast<int>(sizeof(PRESOdbcDatabaseConnectionGroup)));
        return nullptr;
    }
    std::memset(g, 0, sizeof *g);
    const REDAFastBufferPoolProperty property = {{2, -1, -1}, 0, 1, 0};
    if (!REDASkiplist_newDefaultAllocator(&g->listDescription, 31, 2)) {
        PRES_ODBC_ERROR(context, &JIX_LOG_CREATION_FAILURE_s, "odbc connection list");
        goto fail;
    }
    g->allocatorCreated = 1;
    if (!REDASkiplist_init(&g->list, &g->listDescription, PRESOdbcDatabaseConnection_compare,
                           nullptr, 0, 0)) {
        PRES_ODBC_ERROR(context, &JIX_LOG_INIT_FAILURE_s, "odbc connection list");
        goto fail;
    }
    g->listInitialized = 1;
    g->pool = REDAFastBufferPool_new(sizeof(PRESOdbcDatabaseConnection), 8, &property);
    if (g->pool == nullptr) {
        PRES_ODBC_ERROR(context, &JIX_LOG_CREATION_FAILURE_s, "connection pool");
        goto fail;
    }
    return g;
fail:
    PRESOdbcDatabaseConnectionGroup_delete(g);
    return nullptr;
}

void PRESOdbcDatabaseConnectionGroup_delete(PRESOdbcDatabaseConnectionGroup *g)
{
    static const char *const context = "PRESOdbcDatabaseConnectionGroup_delete";
    if (g == nullptr) return;
    if (g->listInitialized) {
        for (REDASkiplistNode *node = REDASkiplist_getFirstNode(&g->list); node != nullptr;
             node = REDASkiplistNode_getNext(node)) {
            auto *c = static_cast<PRESOdbcDatabaseConnection *>(node->userData);
            if (!PRESOdbcDatabaseConnection_close(c))
                PRES_ODBC_ERROR(context, &JIX_LOG_ANY_FAILURE_s,
                                "error closing database connection");
            wipe(c->password, sizeof c->password);
            REDAFastBufferPool_returnBuffer(g->pool, c);
        }
        REDASkiplist_finalize(&g->list);
        g->listInitialized = 0;
    }
    if (g->allocatorCreated) {
        REDASkiplist_deleteDefaultAllocator(&g->listDescription);
        g->allocatorCreated = 0;
    }
    REDAFastBufferPool_delete(g->pool);
    JIXOsapiHeap_freeStructure(g);
}

PRESOdbcDatabaseConnection *PRESOdbcDatabaseConnectionGroup_assertDatabaseConnection(
    PRESOdbcDatabaseConnectionGroup *g, const char *dsn, const char *username, const char *password,
    const DLDRIVEROdbc *driverTable, const char *driverName)
{
    if (driverName == nullptr) driverName = "libodbc.so";
    if (dsn == nullptr) {
        PRES_ODBC_ERROR(ASSERT_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE_s, "dsn");
        return nullptr;
    }
    /* Only the key of the search record is read. */
    static_assert(offsetof(PRESOdbcDatabaseConnection, dsn) == 0, "dsn leads the record");
    char key[PRES_ODBC_DSN_SIZE];
    if (std::strlen(dsn) >= sizeof key) {
        PRES_ODBC_ERROR(ASSERT_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "DSN too long");
        return nullptr;
    }
    std::strcpy(key, dsn);
    REDASkiplistNode *node = REDASkiplist_findNodeEA(&g->list, key);
    if (node != nullptr) return static_cast<PRESOdbcDatabaseConnection *>(node->userData);

    auto *c = static_cast<PRESOdbcDatabaseConnection *>(REDAFastBufferPool_getBuffer(g->pool));
    if (c == nullptr) {
        PRES_ODBC_ERROR(ASSERT_CONTEXT, &JIX_LOG_GET_FAILURE_s, "connection");
        return nullptr;
    }
    if (!open(c, dsn, username, password, driverTable, driverName)) {
        discard(g, c);
        PRES_ODBC_ERROR(ASSERT_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                        "error opening database connection");
        return nullptr;
    }
    if (REDASkiplist_assertNodeEA(&g->list, nullptr, c, 0, 0) == nullptr) {
        PRES_ODBC_ERROR(ASSERT_CONTEXT, &JIX_LOG_ADD_FAILURE_s, "connection");
        discard(g, c);
        return nullptr;
    }
    return c;
}

int PRESOdbcDatabaseConnection_close(PRESOdbcDatabaseConnection *c)
{
    static const char *const context = "PRESOdbcDatabaseConnection_close";
    if (c == nullptr) return 1;
    const DLDRIVEROdbc &o = c->driver;
    if (c->hdbc != SQL_NULL_HDBC) {
        if (c->connected) {
            if (!SQL_SUCCEEDED(o.SQLDisconnect(c->hdbc))) {
                logDiagnostic(c, c->henv, c->hdbc, context);
                return 0;
            }
            c->connected = 0;
        }
        if (!SQL_SUCCEEDED(o.SQLFreeConnect(c->hdbc))) {
            logDiagnostic(c, c->henv, SQL_NULL_HDBC, context);
            return 0;
        }
        c->hdbc = SQL_NULL_HDBC;
    }
    if (c->henv != SQL_NULL_HENV) {
        if (!SQL_SUCCEEDED(o.SQLFreeEnv(c->henv))) {
            logDiagnostic(c, c->henv, SQL_NULL_HDBC, context);
            return 0;
        }
        c->henv = SQL_NULL_HENV;
    }
    if (c->driverLoaded) {
        DLDRIVEROdbc_unload(&c->driver);
        c->driverLoaded = 0;
    }
    return 1;
}
