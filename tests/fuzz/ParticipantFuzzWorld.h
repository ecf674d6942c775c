/* ParticipantFuzzWorld: a passive participant over its own database,
 * configurator and areas (tableEA 10, record area 40) for the fuzz entries
 * of the participant's parsers, made once per process with logging off
 * (refusals are expected) and taken down whole, so a replay leaks nothing.
 * Threads: the fuzz entry's. */
#ifndef TESTS_FUZZ_PARTICIPANTFUZZWORLD_H
#define TESTS_FUZZ_PARTICIPANTFUZZWORLD_H

#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantTestSupport.h"

#include "netio/Configurator.h"
#include "platform/MonotonicClock.h"

#include <cstdlib>

struct ParticipantFuzzWorld {
    REDAWorkerFactory *factory;
    REDAWorker *worker;
    REDADatabase *database;
    JIXNetioConfigurator *configurator;
    JIXClock *clock;
    PRESParticipant *participant;
    REDAExclusiveArea *areas[4]; /* database, configurator, table, record */
};

/* Fills w with a new passive participant and what it stands on; aborts
 * when any of it cannot be made. */
inline void ParticipantFuzzWorld_open(ParticipantFuzzWorld *w)
{
    PRESLog_setBitmaps(0, 0);
    w->factory = REDAWorkerFactory_new(32);
    w->worker = REDAWorkerFactory_createWorker(w->factory, "fuzz");
    REDAExclusiveArea *dbArea = REDAWorkerFactory_createExclusiveArea(w->factory, 100);
    w->database = REDADatabase_new(w->factory, dbArea, nullptr, w->worker);
    REDAExclusiveArea *cfgArea = REDADatabase_createExclusiveArea(w->database, 20, w->worker);
    static JIXNetioConfiguratorListener listener = {};
    w->configurator = JIXNetioConfigurator_new(nullptr, w->database, cfgArea, &listener, w->worker);
    w->clock = JIXMonotonicClock_new();
    REDAExclusiveArea *tableEA = REDADatabase_createExclusiveArea(w->database, 10, w->worker);
    REDAExclusiveArea *recordEA = REDADatabase_createExclusiveArea(w->database, 40, w->worker);
    w->areas[0] = dbArea;
    w->areas[1] = cfgArea;
    w->areas[2] = tableEA;
    w->areas[3] = recordEA;
    PRESParticipantProperty property = PRESParticipantProperty_default();
    property.isPassive = 1;
    const MIGRtpsGuid guid = {0x01020304, 0x0a0b0c0d, 0x11, 0x1c1};
    w->participant = PRESParticipant_new(&guid, w->configurator, w->factory, w->database, w->clock,
                                         w->clock, tableEA, recordEA, nullptr, nullptr, &property,
                                         nullptr, 0, nullptr, nullptr, nullptr, nullptr, w->worker);
    if (w->participant == nullptr) std::abort();
}

/* Removes the participant's tables, deletes it and everything under it.
 * Requires: the entry destroyed what it made in the tables first. */
inline void ParticipantFuzzWorld_close(ParticipantFuzzWorld *w)
{
    REDAWorker *worker = w->worker;
    PRESParticipantTestSupport_removeTables(w->participant, worker);
    PRESParticipant_delete(w->participant, nullptr, worker);
    REDADatabase_destroyExclusiveArea(w->database, w->areas[2], worker);
    REDADatabase_destroyExclusiveArea(w->database, w->areas[3], worker);
    JIXNetioConfigurator_shutdown(w->configurator, worker);
    REDADatabase_cleanup(w->database, nullptr, worker);
    JIXNetioConfigurator_delete(w->configurator, worker);
    for (int i = 0; i < 6; ++i) REDADatabase_cleanup(w->database, nullptr, worker);
    REDADatabase_destroyExclusiveArea(w->database, w->areas[1], worker);
    REDADatabase_delete(w->database, worker);
    REDAWorkerFactory_destroyExclusiveArea(w->factory, w->areas[0]);
    REDAWorkerFactory_delete(w->factory);
    JIXMonotonicClock_delete(w->clock);
}

#endif
