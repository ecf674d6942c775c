/* PRESOdbcDatabaseConnectionGroup: the ODBC connections of one reader group
 * (subscriber), shared by every reader of the group whose durable reader
 * state lives in the same data source. Keyed by the exact data source name
 * alone: a second request for a name the group holds returns the open
 * connection, whatever user, password or driver it names. Connections are
 * not counted; they stay open until the group is deleted.
 * Layer: presentation. Threads: no lock of its own; the callers serialize
 * their calls on one group. */
#ifndef PRESENTATION_ODBCDATABASECONNECTION_H
#define PRESENTATION_ODBCDATABASECONNECTION_H

#include "datastruct/Skiplist.h"
#include "datastruct/fastBuffer.h"
#include "platform/DlDriverOdbc.h"

#include <cstdint>

/* Dialects of this record (numbered apart from the writer history's). */
enum PRESOdbcDialect {
    PRES_ODBC_DIALECT_MYSQL = 0,
    PRES_ODBC_DIALECT_TIMESTEN = 1,
    PRES_ODBC_DIALECT_POSTGRESQL = 2,
    PRES_ODBC_DIALECT_OTHER = 3
};

constexpr int PRES_ODBC_DSN_SIZE = 513;      /* NUL included */
constexpr int PRES_ODBC_USERNAME_SIZE = 101; /* NUL included */
constexpr int PRES_ODBC_PASSWORD_SIZE = 101; /* NUL included */

/* One open connection. A buffer of the group's pool; in the group's list
 * while open. The password is wiped once connected and when the record
 * goes back to the pool. */
struct PRESOdbcDatabaseConnection {
    char dsn[PRES_ODBC_DSN_SIZE];           /* the list key */
    char username[PRES_ODBC_USERNAME_SIZE]; /* copy of the user name */
    char *usernamePtr;                      /* username, or NULL when none */
    char password[PRES_ODBC_PASSWORD_SIZE]; /* copy of the password; wiped */
    char *passwordPtr;                      /* password, or NULL when none */
    int32_t dialect;                        /* PRESOdbcDialect */
    SQLHENV henv;                           /* owned */
    int32_t connected;                      /* 1 from SQLConnect to disconnect */
    SQLHDBC hdbc;                           /* owned */
    int32_t driverLoaded;                   /* 1: this record loaded driver */
    DLDRIVEROdbc driver;                    /* the driver table */
};

/* The group. Owned by the reader group that created it. */
struct PRESOdbcDatabaseConnectionGroup {
    int32_t allocatorCreated;                /* 1: the node allocator exists */
    REDASkiplistDescription listDescription; /* the list's node allocator */
    int32_t listInitialized;                 /* 1: list is initialized */
    REDASkiplist list;                       /* connections by dsn */
    REDAFastBufferPool *pool;                /* owned; connection records */
};

/* Creates an empty group. Returns: it, or NULL (logged, nothing left).
 * Ownership: free with PRESOdbcDatabaseConnectionGroup_delete. */
PRESOdbcDatabaseConnectionGroup *PRESOdbcDatabaseConnectionGroup_new();

/* Closes every connection, returns them to the pool and frees the group;
 * a failed close is logged and the walk goes on. NULL is ignored. */
void PRESOdbcDatabaseConnectionGroup_delete(PRESOdbcDatabaseConnectionGroup *group);

/* Returns the connection of dsn, opening and adding it when the group has
 * none. username, password, driverTable and driverName may be NULL (a NULL
 * driver name means "libodbc.so"); a driverTable is copied and never
 * unloaded.
 * Returns: the connection (owned by the group), or NULL (logged). */
PRESOdbcDatabaseConnection *PRESOdbcDatabaseConnectionGroup_assertDatabaseConnection(
    PRESOdbcDatabaseConnectionGroup *group, const char *dsn, const char *username,
    const char *password, const DLDRIVEROdbc *driverTable, const char *driverName);

/* Disconnects and frees the handles and unloads a driver the record loaded
 * itself, stopping at the first failure. Returns: 1 (also for NULL), or 0
 * (logged) when an ODBC call failed. */
int PRESOdbcDatabaseConnection_close(PRESOdbcDatabaseConnection *connection);

/* Returns: strcmp of the two records' dsn. */
int PRESOdbcDatabaseConnection_compare(const void *left, const void *right);

#endif
