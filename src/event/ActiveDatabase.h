/* JIXEventActiveDatabase: a participant's in-memory database together with
 * its cleanup thread, which wakes every cleanup period and frees what no
 * older cursor can see any more; once asked to stop it keeps cleaning until
 * the database is empty.
 * Layer: event. Threads: the cleanup thread alone runs cleanup; the state
 * word is an atomic (release/acquire), set to 8 by the thread inside the
 * database area. */
#ifndef EVENT_ACTIVEDATABASE_H
#define EVENT_ACTIVEDATABASE_H

#include "event/EventThread.h"
#include "event/EventTimer.h"

#include "datastruct/Database.h"
#include "datastruct/Worker.h"
#include "platform/ThreadFactory.h"

constexpr int32_t JIX_EVENT_ACTIVE_DATABASE_STATE_CREATED = 0;
constexpr int32_t JIX_EVENT_ACTIVE_DATABASE_STATE_RUNNING = 1;
constexpr int32_t JIX_EVENT_ACTIVE_DATABASE_STATE_STOPPING = 4;
constexpr int32_t JIX_EVENT_ACTIVE_DATABASE_STATE_STOPPED = 8;

/* The listener: the thread listener's four fields (owner argument: the
 * active database), then onCleanup, called before every cleanup. Laid out
 * by the owner; not owned. Any function may be NULL. */
struct JIXEventActiveDatabaseListener {
    JIXEventThreadListener thread;
    void (*onCleanup)(const JIXEventActiveDatabaseListener *listener,
                      REDAWorker *threadWorker);
};

/* Creation property; laid out by the owner, copied. */
struct JIXEventActiveDatabaseProperty {
    REDADatabaseProperty database;   /* the database's own property */
    JIXEventThreadSettings thread;   /* {-9999999, -1, 0x12, none} */
    JIXNtpTime cleanupPeriod;        /* {30, 0} */
    int32_t domainId;                /* 0 */
    int32_t threadNameId;            /* 0 */
    int32_t nameKind;                /* 0: id printed "%x"; else "p%d" */
};

/* Returns: the default property. */
JIXEventActiveDatabaseProperty JIXEventActiveDatabaseProperty_default();

struct JIXEventActiveDatabase;

/* The cleanup thread's record. Owned by the active database. */
struct JIXEventActiveDatabaseThread {
    JIXEventActiveDatabase *database; /* not owned */
    REDAWorker *worker;               /* owned through the worker factory */
    JIXOsapiThread *thread;           /* through the thread factory, or NULL */
    int32_t finished;                 /* atomic; set as the thread's last act */
};

/* The active database. Owned by its creator. */
struct JIXEventActiveDatabase {
    REDADatabase *database;              /* owned */
    int32_t state;                       /* atomic; ..._STATE_* */
    JIXOsapiThreadFactory *threadFactory; /* owned when ownsThreadFactory */
    int32_t ownsThreadFactory;
    JIXEventActiveDatabaseThread *threadRecord; /* owned */
    JIXEventTimer *timer;                /* not owned */
    REDAWorkerFactory *workerFactory;    /* not owned */
    REDAExclusiveArea *databaseArea;     /* not owned */
    const JIXEventActiveDatabaseListener *listener; /* not owned */
    JIXEventThreadSettings threadSettings; /* copy */
    JIXNtpTime cleanupPeriod;            /* copy */
};

/* Creates the database and starts its cleanup thread (without waiting for
 * it). workerFactory, databaseArea, timer and listener are required.
 * Returns: the active database, or NULL (logged; nothing left).
 * Ownership: the caller owns it; stop it with shutdown, wait for onStopped,
 * free it with delete. */
JIXEventActiveDatabase *JIXEventActiveDatabase_new(
    REDAWorkerFactory *workerFactory, REDAExclusiveArea *databaseArea,
    JIXEventTimer *timer, const JIXEventActiveDatabaseListener *listener,
    const JIXEventActiveDatabaseProperty *property,
    JIXOsapiThreadFactory *threadFactory, REDAWorker *worker);

/* Asks the thread to clean at once and stop once the database is empty.
 * Returns: 1, or 0 (logged) unless the state is 1. */
int JIXEventActiveDatabase_shutdown(JIXEventActiveDatabase *database,
                                    REDAWorker *worker);

/* Frees a stopped active database and its database (NULL succeeds),
 * waiting for the thread's very last step.
 * Returns: 1, or 0 (logged; nothing freed) in state 0, 1 or 4, or when the
 * database cannot be deleted. Requires: not called on the cleanup thread. */
int JIXEventActiveDatabase_delete(JIXEventActiveDatabase *database,
                                  REDAWorker *worker);

/* Fills out's database part, thread settings and cleanup period; the three
 * name fields are left as they were. */
void JIXEventActiveDatabase_getProperty(const JIXEventActiveDatabase *database,
                                        JIXEventActiveDatabaseProperty *out);

/* The thread function; param is the thread record. */
void *JIXEventActiveDatabaseThread_loop(void *param);

#endif
