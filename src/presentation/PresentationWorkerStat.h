/* PRESWorkerStat: per-worker timing counters of the write and the receive
 * paths, kept when PRESLog's instrumentation mask has bit 0x100, its
 * submodule mask bit 0x8 (publication and subscription) and the
 * registration exists.
 * Layer: presentation. Threads: each worker's record is touched only by
 * that worker's thread; the registration is made and destroyed while no
 * writer runs, under the per-worker statistics rule (datastruct/WorkerStat.h). */
#ifndef PRESENTATION_PRESENTATIONWORKERSTAT_H
#define PRESENTATION_PRESENTATIONWORKERSTAT_H

#include "datastruct/Worker.h"
#include "datastruct/WorkerStat.h"
#include "platform/NtpTime.h"

/* One worker's readings, zero-filled when made.
 * Ownership: made and freed through the per-worker registration. */
struct PRESWorkerStat {
    JIXNtpTime timeWriteEntered;     /* write call entered */
    JIXNtpTime timeSerialized;       /* sample serialized */
    JIXNtpTime timeAddedToHistory;   /* sample added to the writer history */
    JIXNtpTime timeHandedToProtocol; /* sample handed to the reliability service */
    JIXNtpTime timeWriteExited;      /* write call left */
    JIXNtpTime timeListenerStarted;  /* a received sample's data-available
                                        listeners started */
    JIXNtpTime timeListenerEnded;    /* ... and ended */
    JIXNtpTime timeSampleDone;       /* the last received sample was done */
};

/* The registration of the per-worker record; NULL until PRESWorkerStat_init. */
extern REDAObjectPerWorker *PRES_STAT_PER_WORKER;

/* Registers the per-worker record with factory (constructor
 * PRESWorkerStat_new, destructor PRESWorkerStat_delete).
 * Returns: 1, or 0 (logged "!create worker-specific object"). */
int PRESWorkerStat_init(REDAWorkerFactory *factory);
/* Destroys every worker's record and the registration; NULL arguments log
 * "!precondition". */
void PRESWorkerStat_finalize(REDAWorkerFactory *factory, REDAWorker *worker);
/* Returns: a zero-filled record (VXQA), or NULL. */
PRESWorkerStat *PRESWorkerStat_new();
/* Clears and frees record (NULL is ignored). */
void PRESWorkerStat_delete(PRESWorkerStat *record);
/* Returns: 1 when statistics are on (both mask bits and the
 * registration), else 0. */
int PRESWorkerStat_isOn();
/* Returns: worker's record when statistics are on (made on first use),
 * else NULL; NULL too when it cannot be made (no memory). */
PRESWorkerStat *PRESWorkerStat_get(REDAWorker *worker);

#endif
