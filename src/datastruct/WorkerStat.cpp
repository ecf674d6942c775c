/* REDAWorkerStat: publishing and withdrawing a layer's per-worker
 * statistics registration (see the header for the rule). */
#include "datastruct/WorkerStat.h"

int REDAWorkerStat_register(REDAObjectPerWorker **slot, REDAWorkerFactory *factory,
                            const char *name,
                            REDAObjectPerWorker_constructorFunction constructor,
                            REDAObjectPerWorker_destructorFunction destructor)
{
    REDAObjectPerWorker *registration = REDAWorkerFactory_createObjectPerWorker(
        factory, name, constructor, nullptr, destructor, nullptr);
    if (registration == nullptr) return 0;
    __atomic_store_n(slot, registration, __ATOMIC_RELEASE);
    return 1;
}

void REDAWorkerStat_unregister(REDAObjectPerWorker **slot, REDAObjectPerWorker *registration,
                               REDAWorkerFactory *factory, REDAWorker *worker)
{
    if (registration == nullptr) return;
    REDAObjectPerWorker *expected = registration;
    /* Withdrawn before it is destroyed: a worker that still loads the slot
     * finds NULL, never a freed registration. */
    __atomic_compare_exchange_n(slot, &expected, nullptr, false, __ATOMIC_RELEASE,
                                __ATOMIC_RELAXED);
    REDAWorkerFactory_destroyObjectPerWorker(factory, registration, worker);
}
