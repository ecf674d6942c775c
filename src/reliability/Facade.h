/* COMMENDFacade: the common head of both facade kinds (the passive facade
 * here; an active kind with receive threads continues the same head). The
 * protocol services reach the event generator, job dispatcher, sender,
 * receiver, interpreter and message generator only through this head and
 * its four operation slots, so they cannot tell the kinds apart.
 * Layer: reliability. Threads: the head is written once at creation and
 * only read afterwards; the slots run on the calling service's thread. */
#ifndef RELIABILITY_FACADE_H
#define RELIABILITY_FACADE_H

#include "event/EventGenerator.h"
#include "event/JobDispatcher.h"
#include "netio/Configurator.h"
#include "netio/Receiver.h"
#include "netio/Sender.h"
#include "rtps/Generator.h"
#include "rtps/Interpreter.h"

#include "datastruct/Database.h"
#include "datastruct/Worker.h"
#include "platform/Clock.h"

#include <cstdint>

struct COMMENDFacade;

/* The operation slots; each takes the facade first and the calling
 * thread's worker last. Results: 1 success, 0 failure. */
typedef int (*COMMENDFacade_addEntryportFunction)(COMMENDFacade *facade,
                                                  REDAWeakReference *entryportOut,
                                                  const JIXNetioLocatorInfo *descriptor,
                                                  REDAWorker *worker);
typedef int (*COMMENDFacade_removeEntryportFunction)(COMMENDFacade *facade,
                                                     const REDAWeakReference *entryport,
                                                     REDAWorker *worker);
typedef int (*COMMENDFacade_checkEntryportsFunction)(COMMENDFacade *facade, int32_t *found,
                                                     const REDAWeakReference *locator,
                                                     REDAWorker *worker);
typedef int (*COMMENDFacade_removeDestinationFunction)(COMMENDFacade *facade,
                                                       JIXNetioDestinationGroup *group,
                                                       const REDAWeakReference *destination,
                                                       REDAWorker *worker);

/* The head. Nothing here is owned by the head itself: the facade kind that
 * embeds it owns the event generator, dispatcher, sender, receiver,
 * interpreter and generator; the worker factory, area, database, clocks and
 * configurator belong to the participant and outlive the facade. */
struct COMMENDFacade {
    COMMENDFacade_addEntryportFunction addEntryport;
    COMMENDFacade_removeEntryportFunction removeEntryport;
    COMMENDFacade_checkEntryportsFunction checkEntryports;
    COMMENDFacade_removeDestinationFunction removeDestination;
    REDAWorkerFactory *workerFactory;
    REDAExclusiveArea *exclusiveArea;
    REDADatabase *database;
    JIXClock *clock;
    JIXClock *externalClock;
    JIXEventGenerator *eventGenerator;
    JIXEventJobDispatcher *jobDispatcher;
    JIXNetioSender *sender;
    JIXNetioReceiver *receiver;
    JIXNetioConfigurator *configurator;
    MIGInterpreter *interpreter;
    MIGGenerator *generator;
};

/* A message longer than an RTPS header (20 octets) is parsed; a shorter or
 * equal one is received and dropped. */
constexpr int32_t COMMEND_FACADE_RTPS_HEADER_SIZE = 20;

#endif
