/* DDS_DomainParticipantDatabase: the domain participant's in-memory
 * database and its cleanup thread (an active database), connected to the
 * presentation participant, whose periodic cleanup the thread runs on
 * every cycle once the participant exists, and to the participant
 * factory's thread listener, told when the thread starts and stops.
 * Deletion stops the thread and waits for it within the shutdown time-out.
 *
 * Built so far: creation from an active database property (the database
 * policy's conversion into that property is not here yet, nor are the
 * policy's get and set operations), the presentation participant's hook,
 * the stop and the deletion.
 *
 * Layer: dds_c. Threads: initialize, set_pres_participant, prefinalize and
 * finalize run on the thread that creates or deletes the participant; the
 * three listener callbacks run on the cleanup thread only. The participant
 * and the on-wakeup callback are published to the cleanup thread with
 * release stores and read with acquire loads.
 * Ownership: the record is embedded in its owner; it owns the timer, the
 * semaphore, the active database and the listener. The thread listener and
 * the presentation participant are not owned: the participant must outlive
 * the cleanup thread (prefinalize before the participant's deletion). */
#ifndef DDS_C_DOMAIN_DDSPARTICIPANTDATABASE_H
#define DDS_C_DOMAIN_DDSPARTICIPANTDATABASE_H

#include "dds_c/infrastructure/DdsReturnCode.h"

#include "event/ActiveDatabase.h"
#include "platform/Export.h"
#include "platform/Semaphore.h"

struct PRESParticipant;

/* The participant factory's thread listener: told, on each middleware
 * thread it is given to, when the thread starts and stops. Either
 * operation may be NULL. Laid out and owned by the factory. */
struct DDS_DomainParticipantFactoryThreadListener {
    void (*on_started)(void *user_data, REDAWorker *worker);
    void *on_started_data;
    void (*on_stopped)(void *user_data, REDAWorker *worker);
    void *on_stopped_data;
};

/* The active database's listener followed by what its callbacks need.
 * base.thread's parameters are the listener itself; base.onCleanup is
 * NULL until set_pres_participant installs the on-wakeup callback. */
struct DDS_DomainParticipantDatabaseListener {
    JIXEventActiveDatabaseListener base;
    PRESParticipant *pres_participant; /* atomic; not owned */
    const DDS_DomainParticipantFactoryThreadListener *thread_listener; /* not owned */
    JIXOsapiSemaphore *shutdown_semaphore; /* the record's */
};

struct DDS_DomainParticipantDatabase {
    JIXEventTimer *timer;                  /* smart timer the thread sleeps on */
    JIXOsapiSemaphore *shutdown_semaphore; /* binary; given when the thread stopped */
    JIXEventActiveDatabase *active_database;
    const DDS_DomainParticipantFactoryThreadListener *thread_listener; /* not owned */
    DDS_DomainParticipantDatabaseListener *listener; /* heap */
    JIXNtpTime shutdown_timeout; /* longest wait in prefinalize (15 s by default) */
};

extern "C" {

/* Creates the timer, the semaphore, the listener and the active database
 * from property (NULL: the active database's defaults; its three naming
 * fields are replaced by domainId, id and idGiven: "rDtb%03dp%d" with the
 * participant id when idGiven, else "rDtb%03d%x"), which starts the
 * cleanup thread. threadListener may be NULL.
 * Returns: OK, or OUT_OF_RESOURCES (logged "!create %s" with "timer",
 * "semaphore", "DDS_DomainParticipantDatabaseListener" or "active
 * database"; everything built is deleted and the record left cleared). */
JIX_EXPORT DDS_ReturnCode_t DDS_DomainParticipantDatabase_initialize(
    DDS_DomainParticipantDatabase *self, int32_t domainId, int32_t id, int idGiven,
    const JIXEventActiveDatabaseProperty *property, const JIXNtpTime *shutdownTimeout,
    REDAExclusiveArea *databaseArea, REDAWorkerFactory *workerFactory,
    const DDS_DomainParticipantFactoryThreadListener *threadListener,
    JIXOsapiThreadFactory *threadFactory, REDAWorker *worker);

/* From now on every cleanup cycle first runs participant's cleanup
 * (PRESParticipant_cleanup with the cleanup thread's worker). */
JIX_EXPORT void DDS_DomainParticipantDatabase_set_pres_participant(
    DDS_DomainParticipantDatabase *self, PRESParticipant *participant);

/* Asks the cleanup thread to stop (it stops once the database is empty)
 * and waits for it at most shutdown_timeout, which also bounds the wait for
 * a thread that has not started yet. A NULL record, or one without an
 * active database, is OK at once.
 * Returns: OK; ERROR (logged "shut down database") when the active
 * database refused; TIMEOUT (logged "database shutdown timeout"). */
JIX_EXPORT DDS_ReturnCode_t DDS_DomainParticipantDatabase_prefinalize(
    DDS_DomainParticipantDatabase *self, REDAWorker *worker);

/* Deletes the active database, then the listener, the semaphore and the
 * timer. A NULL or cleared record is OK. When the active database refuses
 * (its thread still runs) nothing is freed, since the thread still uses
 * the listener and the timer: ERROR (logged "!delete database"), and a
 * later finalize after prefinalize frees everything.
 * Returns: OK or ERROR. */
JIX_EXPORT DDS_ReturnCode_t DDS_DomainParticipantDatabase_finalize(
    DDS_DomainParticipantDatabase *self, REDAWorker *worker);

/* The cleanup thread's callbacks; param is the listener. */
JIX_EXPORT void DDS_DomainParticipantDatabase_onStarted(void *activeDatabase, void *param,
                                                        REDAWorker *worker);
JIX_EXPORT void DDS_DomainParticipantDatabase_onShutdown(void *activeDatabase, void *param,
                                                         REDAWorker *worker);
JIX_EXPORT void DDS_DomainParticipantDatabaseListener_onWakeup(
    const JIXEventActiveDatabaseListener *listener, REDAWorker *worker);

}  // extern "C"

#endif
