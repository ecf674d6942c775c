/* DLDRIVEROdbc: the ODBC driver manager loaded at run time. The system does
 * not link against an ODBC driver manager; it opens the one a durable history
 * names (default libodbc.so) and looks up, by name, every ODBC function it
 * calls into a table through which all later database calls are made. Also
 * the query of the database product's version.
 * Layer: platform. Threads: a table is filled and emptied by one thread;
 * once loaded it is read-only and may be used from any thread as the driver
 * allows. The version query keeps no state. */
#ifndef PLATFORM_DLDRIVERODBC_H
#define PLATFORM_DLDRIVERODBC_H

#include "platform/DlDriverLog.h"
#include "platform/Library.h"

#include <sql.h>
#include <sqlext.h>

/* The driver table: the opened driver manager and its ODBC 2 entry points,
 * in lookup order. All zero when nothing is loaded. Owned by the caller;
 * filled by DLDRIVEROdbc_load, emptied by DLDRIVEROdbc_unload. */
struct DLDRIVEROdbc {
    JIXOsapiLibraryHandle library; /* the opened driver manager; NULL when none */
    SQLRETURN (*SQLAllocConnect)(SQLHENV env, SQLHDBC *dbc);
    SQLRETURN (*SQLAllocEnv)(SQLHENV *env);
    SQLRETURN (*SQLAllocStmt)(SQLHDBC dbc, SQLHSTMT *stmt);
    SQLRETURN (*SQLBindCol)(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT targetType,
                            SQLPOINTER target, SQLLEN bufferLength, SQLLEN *indicator);
    SQLRETURN (*SQLBindParameter)(SQLHSTMT stmt, SQLUSMALLINT parameter,
                                  SQLSMALLINT ioType, SQLSMALLINT valueType,
                                  SQLSMALLINT sqlType, SQLULEN columnSize,
                                  SQLSMALLINT digits, SQLPOINTER value,
                                  SQLLEN bufferLength, SQLLEN *indicator);
    SQLRETURN (*SQLConnect)(SQLHDBC dbc, SQLCHAR *dsn, SQLSMALLINT dsnLength,
                            SQLCHAR *user, SQLSMALLINT userLength,
                            SQLCHAR *password, SQLSMALLINT passwordLength);
    SQLRETURN (*SQLDisconnect)(SQLHDBC dbc);
    SQLRETURN (*SQLError)(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt, SQLCHAR *state,
                          SQLINTEGER *nativeError, SQLCHAR *message,
                          SQLSMALLINT messageSize, SQLSMALLINT *messageLength);
    SQLRETURN (*SQLExecDirect)(SQLHSTMT stmt, SQLCHAR *text, SQLINTEGER textLength);
    SQLRETURN (*SQLExecute)(SQLHSTMT stmt);
    SQLRETURN (*SQLFetch)(SQLHSTMT stmt);
    SQLRETURN (*SQLFreeConnect)(SQLHDBC dbc);
    SQLRETURN (*SQLFreeEnv)(SQLHENV env);
    SQLRETURN (*SQLFreeStmt)(SQLHSTMT stmt, SQLUSMALLINT option);
    SQLRETURN (*SQLGetInfo)(SQLHDBC dbc, SQLUSMALLINT infoType, SQLPOINTER value,
                            SQLSMALLINT bufferLength, SQLSMALLINT *length);
    SQLRETURN (*SQLPrepare)(SQLHSTMT stmt, SQLCHAR *text, SQLINTEGER textLength);
    SQLRETURN (*SQLRowCount)(SQLHSTMT stmt, SQLLEN *rowCount);
    SQLRETURN (*SQLSetConnectOption)(SQLHDBC dbc, SQLUSMALLINT option, SQLULEN value);
    SQLRETURN (*SQLTransact)(SQLHENV env, SQLHDBC dbc, SQLUSMALLINT completion);
};

/* The default driver manager name (decorated to libodbc.so). */
#define DLDRIVER_ODBC_DEFAULT_DRIVER_NAME "odbc"

/* Opens the driver manager driverName (decorated as JIXOsapiLibrary_open
 * does: "odbc" becomes libodbc.so, "libodbc.so" stays) and looks up the 19
 * entry points in table order.
 * Returns: 1 with the table filled; 0 (logged) for a NULL argument, when the
 * library cannot be opened or when an entry point is missing; the lookup then stops at the first
 * missing name, the library is closed again and the table is all zero.
 * Ownership: the table holds the library until DLDRIVEROdbc_unload. */
int DLDRIVEROdbc_load(DLDRIVEROdbc *table, const char *driverName);

/* Closes the driver manager of a loaded table and clears it.
 * Returns: 1 (also for an empty table, which is left alone); 0 (logged) when
 * the library could not be closed, the table then unchanged, or for a NULL
 * table. */
int DLDRIVEROdbc_unload(DLDRIVEROdbc *table);

/* Asks the database of connection for its product version (SQL_DBMS_VER)
 * and reads its first two "."-separated pieces as decimal numbers: 05.01.0044
 * gives {5, 1}. A text without a second piece gives a minor number of 0.
 * Returns: 1 with version filled, or 0 when SQLGetInfo does not succeed or
 * an argument is missing (logged) (version then unchanged). Requires: a loaded table and an open
 * connection. */
int DLDRIVEROdbcHelper_getDatabaseVersion(int version[2], const DLDRIVEROdbc *table,
                                          SQLHDBC connection);

/* Messages of the driver loader (module 0x15, submodule 1), error level. */
extern const JIXLogMessageRecord DLDRIVER_LOG_FAILURE_NOT_SUPPORTED;
extern const JIXLogMessageRecord DLDRIVER_LOG_FAILURE_LOAD_DRIVER_s;
extern const JIXLogMessageRecord DLDRIVER_LOG_FAILURE_UNLOAD_DRIVER_s;
extern const JIXLogMessageRecord DLDRIVER_LOG_FAILURE_LOAD_DRIVER_SYMBOL_s;

#endif
