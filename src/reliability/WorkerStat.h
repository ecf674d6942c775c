/* COMMENDWorkerStat: per-worker clock readings of the send and receive
 * paths, stored by the services when the COMMEND instrumentation mask has
 * bit 0x100. Layer: reliability.
 * Threads: each worker's record is used by that worker's thread only; the
 * registration follows the per-worker statistics rule
 * (datastruct/WorkerStat.h). */
#ifndef RELIABILITY_WORKERSTAT_H
#define RELIABILITY_WORKERSTAT_H

#include "datastruct/Worker.h"
#include "datastruct/WorkerStat.h"
#include "platform/NtpTime.h"

/* One worker's readings. Laid out by the services.
 * Ownership: made and freed through the per-worker registration. */
struct COMMENDWorkerStat {
    JIXNtpTime timeSendEntered;    /* send path entered */
    JIXNtpTime timeSent;           /* message handed to the transport */
    JIXNtpTime timeSendExited;     /* send path left */
    JIXNtpTime timeReceiveEntered; /* receive returned a message */
    JIXNtpTime timeHandedOff;      /* sample handed to the reader queue */
    JIXNtpTime timeReceivedExited; /* receive path left */
};

/* The registration of the per-worker record (COMMEND_STAT_PER_WORKER);
 * NULL until COMMENDWorkerStat_init. */
extern REDAObjectPerWorker *COMMEND_STAT_PER_WORKER;

/* Registers the per-worker record with factory.
 * Returns: 1; 0 (logged "!create worker-specific object") on failure. */
int COMMENDWorkerStat_init(REDAWorkerFactory *factory);
/* Destroys every worker's record and the registration; a NULL argument
 * logs "!precondition". */
void COMMENDWorkerStat_finalize(REDAWorkerFactory *factory, REDAWorker *worker);
/* Returns: a zero-filled record (tag VXQA), or NULL. */
COMMENDWorkerStat *COMMENDWorkerStat_new();
/* Clears and frees record (NULL is ignored). */
void COMMENDWorkerStat_delete(COMMENDWorkerStat *record);
/* Prints the six readings at debug level under name (or none). */
void COMMENDWorkerStat_print(const COMMENDWorkerStat *record, const char *name,
                             int indent);

#endif
