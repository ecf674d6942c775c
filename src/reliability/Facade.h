/* COMMENDFacade: the common head of the participant's facades (active and
 * passive), the only part of a facade the protocol services use: the four
 * operation slots for entry ports and destinations and the shared parts
 * (worker factory, area, database, clocks, event generator, job dispatcher,
 * sender, receiver, configurator, interpreter, generator). Layer:
 * reliability. Threads: the slots run on the calling service's thread; the
 * facade kinds say what each locks. */
#ifndef RELIABILITY_FACADE_H
#define RELIABILITY_FACADE_H

#include "datastruct/WeakReferenceManager.h"
#include "netio/Locator.h"

#include <cstdint>

struct COMMENDFacade;
struct REDAWorker;
struct REDAWorkerFactory;
struct REDAExclusiveArea;
struct REDADatabase;
struct JIXClock;
struct JIXEventGenerator;
struct JIXEventJobDispatcher;
struct JIXNetioSender;
struct JIXNetioReceiver;
struct JIXNetioConfigurator;
struct MIGInterpreter;
struct MIGGenerator;
struct JIXNetioDestinationGroup;

/* Opens the entry port of descriptor into *handleOut. Returns: 1 or 0. */
typedef int (*COMMENDFacade_addEntryportFunction)(
    COMMENDFacade *facade, REDAWeakReference *handleOut,
    const JIXNetioLocatorInfo *descriptor, REDAWorker *worker);
/* Drops one user of the entry port. The result is not used. */
typedef int (*COMMENDFacade_removeEntryportFunction)(
    COMMENDFacade *facade, const REDAWeakReference *handle,
    REDAWorker *worker);
/* Tells in *found whether a receive resource exists of the installed
 * transport installedPlugin names (of any transport for NULL), as the
 * receiver answers it. Returns: 1 when the check could be made. */
typedef int (*COMMENDFacade_checkEntryportsFunction)(
    COMMENDFacade *facade, int32_t *found,
    const REDAWeakReference *installedPlugin, REDAWorker *worker);
/* Drops one user of a destination (and its membership of group, or NULL).
 * The result is not used. */
typedef int (*COMMENDFacade_removeDestinationFunction)(
    COMMENDFacade *facade, JIXNetioDestinationGroup *group,
    const REDAWeakReference *destination, REDAWorker *worker);

/* The head, in this order; facade kinds continue it. Not owned by the
 * services, which keep a pointer. */
struct COMMENDFacade {
    COMMENDFacade_addEntryportFunction addEntryport;
    COMMENDFacade_removeEntryportFunction removeEntryport;
    COMMENDFacade_checkEntryportsFunction checkEntryports;
    COMMENDFacade_removeDestinationFunction removeDestination;
    REDAWorkerFactory *workerFactory;      /* the participant's */
    REDAExclusiveArea *exclusiveArea;      /* the facade's area */
    REDADatabase *database;                /* the participant's */
    JIXClock *clock;                       /* internal (monotonic) clock */
    JIXClock *externalClock;               /* time of day, for the services */
    JIXEventGenerator *eventGenerator;     /* timed events */
    JIXEventJobDispatcher *jobDispatcher;  /* asynchronous send jobs */
    JIXNetioSender *sender;                /* outgoing messages */
    JIXNetioReceiver *receiver;            /* entry ports */
    JIXNetioConfigurator *configurator;    /* installed transports */
    MIGInterpreter *interpreter;           /* received messages */
    MIGGenerator *generator;               /* outgoing messages */
};

/* A message longer than an RTPS header (20 octets) is parsed; a shorter or
 * equal one is received and dropped. */
constexpr int32_t COMMEND_FACADE_RTPS_HEADER_SIZE = 20;

/* Most entry ports of one set (unicast or multicast) of an endpoint. */
constexpr int COMMEND_ENTRYPORT_COUNT_MAX = 16;

/* Replaces the entry ports handles[0..*count) by those of locators: opens
 * the new set first (a locator that fails is logged and skipped; at most 16
 * are opened, the rest logged), then closes the old set, so a port in both
 * lists stays open throughout. *count becomes the number opened.
 * Returns: 1. */
int COMMENDFacade_updateEntryPorts(COMMENDFacade *facade,
                                   REDAWeakReference *handles, int32_t *count,
                                   const JIXNetioLocator *locators,
                                   int32_t locatorCount, const char *aliasList,
                                   REDAWorker *worker);

#endif
