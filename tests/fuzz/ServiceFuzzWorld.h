/* ServiceFuzzWorld: one publication and subscription service over its own
 * database, worker and areas (tableEA 10, remote endpoints and blocking
 * 40) for the fuzz entries that drive a live service, made once per
 * process with logging off (refusals are expected) and kept to the end;
 * each input ends with ServiceFuzzWorld_cleanup.
 * Threads: the fuzz entry's. */
#ifndef TESTS_FUZZ_SERVICEFUZZWORLD_H
#define TESTS_FUZZ_SERVICEFUZZWORLD_H

#include "presentation/PsServiceImpl.h"

#include "datastruct/Database.h"
#include "platform/MonotonicClock.h"

#include <cstdlib>

struct ServiceFuzzWorld {
    REDAWorkerFactory *factory;
    REDAWorker *worker;
    REDADatabase *database;
    JIXClock *clock;
    PRESPsService *service;
};

/* Makes the world's service from the default property as adjust (may be
 * NULL) leaves it; aborts when any of it cannot be made. */
inline ServiceFuzzWorld ServiceFuzzWorld_make(void (*adjust)(PRESPsServiceProperty *))
{
    ServiceFuzzWorld v{};
    PRESLog_setBitmaps(0, 0);
    v.factory = REDAWorkerFactory_new(128);
    v.worker = REDAWorkerFactory_createWorker(v.factory, "fuzz");
    REDAExclusiveArea *area = REDAWorkerFactory_createExclusiveArea(v.factory, 100);
    v.database = REDADatabase_new(v.factory, area, nullptr, v.worker);
    v.clock = JIXMonotonicClock_new();
    PRESPsServiceProperty p;
    PRESPsServiceProperty_setDefault(&p);
    p.workerFactory = v.factory;
    p.database = v.database;
    p.clock = v.clock;
    p.tableEA = REDADatabase_createExclusiveArea(v.database, 10, v.worker);
    p.remoteEndpointEA = REDADatabase_createExclusiveArea(v.database, 40, v.worker);
    p.blockingEA = REDADatabase_createExclusiveArea(v.database, 40, v.worker);
    if (adjust != nullptr) adjust(&p);
    v.service = PRESPsService_new(&p, v.worker);
    if (v.service == nullptr) std::abort();
    return v;
}

/* Frees the records the last input removed, as the participant's periodic
 * database cleanup does (removed records stay allocated until it runs).
 * Call after each input. */
inline void ServiceFuzzWorld_cleanup(ServiceFuzzWorld &w)
{
    REDADatabase_cleanup(w.database, nullptr, w.worker);
}

#endif
