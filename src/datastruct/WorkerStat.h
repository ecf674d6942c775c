/* REDAWorkerStat: the registry every layer keeps its per-worker statistics
 * record in (network, transport, generator, interpreter, reliability). A
 * layer owns one slot, a REDAObjectPerWorker pointer that is NULL while
 * its statistics are not registered; these functions publish, look up and
 * withdraw the registration in that slot, and every layer follows the one
 * rule below for its records. Layer: datastruct.
 *
 * Threads, the one rule for per-worker statistics:
 *  1. A slot is read only through REDAWorkerStat_registration or
 *     REDAWorkerStat_get (acquire loads) and changed only through
 *     REDAWorkerStat_register and REDAWorkerStat_unregister (release
 *     stores): a worker testing the slot on its send or receive path while
 *     another thread registers or withdraws sees NULL or a complete
 *     registration. One thread at a time registers or withdraws a slot
 *     (the layer's set-up and shutdown).
 *  2. A worker's record is written by that worker's thread only; another
 *     thread reads it only while its worker makes no statistics (printing
 *     a stopped worker's record, tests). Records therefore hold plain
 *     fields, not atomics.
 *  3. Withdrawing destroys every worker's record: no owning thread may
 *     still use one (as REDAWorkerFactory_destroyObjectPerWorker requires).
 *
 * Ownership: a registration belongs to its slot from register to
 * unregister; the records to the registration. Nothing here logs: the
 * layer reports a failure under its own module. */
#ifndef DATASTRUCT_WORKERSTAT_H
#define DATASTRUCT_WORKERSTAT_H

#include "datastruct/Worker.h"

/* Returns: the registration in *slot, or NULL while none is published. */
inline REDAObjectPerWorker *REDAWorkerStat_registration(REDAObjectPerWorker *const *slot)
{
    return __atomic_load_n(slot, __ATOMIC_ACQUIRE);
}

/* Returns: worker's record of the registration in *slot, made on first use
 * by the registration's constructor; NULL when none is published, worker
 * is NULL or the constructor failed. Requires: the caller is the worker's
 * thread. */
inline void *REDAWorkerStat_get(REDAObjectPerWorker *const *slot, REDAWorker *worker)
{
    REDAObjectPerWorker *const registration = REDAWorkerStat_registration(slot);
    if (registration == nullptr || worker == nullptr) return nullptr;
    return REDAWorker_assertObject(worker, registration);
}

/* Registers a record kind with factory (constructor and destructor get a
 * NULL parameter) and publishes it in *slot.
 * Returns: 1, or 0 when the factory refused (the slot is left as it was). */
int REDAWorkerStat_register(REDAObjectPerWorker **slot, REDAWorkerFactory *factory,
                            const char *name,
                            REDAObjectPerWorker_constructorFunction constructor,
                            REDAObjectPerWorker_destructorFunction destructor);

/* Withdraws registration from *slot when the slot holds it (a slot holding
 * another registration keeps it), then destroys registration and every
 * worker's record of it (the destructor gets worker). NULL registration:
 * nothing happens. */
void REDAWorkerStat_unregister(REDAObjectPerWorker **slot, REDAObjectPerWorker *registration,
                               REDAWorkerFactory *factory, REDAWorker *worker);

#endif
