/* COMMENDPassiveFacade: the facade kind without threads of its own. Its
 * owner fires events (COMMENDPassiveFacade_fireEvent) and receives and
 * parses messages (COMMENDPassiveFacade_processMessage) on its own threads;
 * every listener, event callback and job runs on the calling thread. It is
 * also the deterministic harness of the protocol-service tests.
 * Layer: reliability. Threads: several owner threads may process messages
 * at once, each with its own worker and buffer; fireEvent runs one pass at
 * a time; new and delete run alone. */
#ifndef RELIABILITY_PASSIVEFACADE_H
#define RELIABILITY_PASSIVEFACADE_H

#include "reliability/Facade.h"

#include "event/EventGenerator.h"
#include "event/JobDispatcher.h"
#include "event/PassiveGenerator.h"
#include "netio/Configurator.h"
#include "netio/Receiver.h"
#include "netio/Sender.h"
#include "rtps/Generator.h"
#include "rtps/Interpreter.h"

#include "datastruct/Database.h"
#include "datastruct/Worker.h"
#include "platform/Clock.h"

/* The settings of a passive facade, copied at creation. */
struct COMMENDPassiveFacadeProperty {
    int32_t rtpsAutoIdKind;      /* not read */
    uint32_t hostId;             /* non-zero */
    uint32_t appId;              /* non-zero */
    uint32_t instanceId;
    int32_t domainId;
    int32_t participantNumber;
    int32_t participantNumberKind;
    JIXEventPassiveGeneratorProperty passiveGeneratorProperty; /* 100, -1, -1 */
    JIXEventJobDispatcherProperty jobDispatcherProperty;
    MIGGeneratorProperty generatorProperty;
    MIGInterpreterProperty interpreterProperty;
    JIXNetioReceiverProperty receiverProperty;
    JIXNetioSenderProperty senderProperty;
};

/* The facade: the common head, then its own property copy. Owned by its
 * creator (free with COMMENDPassiveFacade_delete); it owns every part the
 * head names except the participant's objects (see COMMENDFacade). */
struct COMMENDPassiveFacade {
    COMMENDFacade head;
    COMMENDPassiveFacadeProperty property;
};

/* Returns: a property with the passive generator's defaults and the parts'
 * default settings; ids zero (the caller sets them). */
COMMENDPassiveFacadeProperty COMMENDPassiveFacadeProperty_default();

/* Creates the passive facade and its parts. property (hostId and appId
 * non-zero), database, exclusiveArea, workerFactory and worker are required.
 * Returns: the facade, or NULL (logged; whatever was built is deleted). */
COMMENDPassiveFacade *COMMENDPassiveFacade_new(REDAWorkerFactory *workerFactory,
                                               REDADatabase *database,
                                               REDAExclusiveArea *exclusiveArea,
                                               JIXClock *clock, JIXClock *externalClock,
                                               const COMMENDPassiveFacadeProperty *property,
                                               JIXNetioConfigurator *configurator,
                                               REDAWorker *worker);

/* Shuts the parts down, finalizes their removed tables with one database
 * clean-up on this thread, deletes the parts and frees the facade (NULL is
 * ignored). A failing shut-down step is logged and nothing is freed. */
void COMMENDPassiveFacade_delete(COMMENDPassiveFacade *facade, REDAWorker *worker);

/* Receives one message into receiveBuffer (the caller's) and, when longer
 * than 20 octets, parses it on this thread.
 * Returns: 1 when a message was received, 0 otherwise (logged). */
int COMMENDPassiveFacade_processMessage(COMMENDPassiveFacade *facade,
                                        const VEXA_Transport_Buffer *receiveBuffer,
                                        REDAWorker *worker);

/* Fires the due events of the passive generator on this thread.
 * Returns: the generator's result (1, or 0). */
int COMMENDPassiveFacade_fireEvent(COMMENDPassiveFacade *facade, REDAWorker *worker);

/* The slots: the receiver's (or, for removeDestination, 1 after the
 * sender's) result. None creates a thread or wakes a clean-up. */
int COMMENDPassiveFacade_addEntryport(COMMENDFacade *facade, REDAWeakReference *entryportOut,
                                      const JIXNetioLocatorInfo *descriptor,
                                      REDAWorker *worker);
int COMMENDPassiveFacade_removeEntryport(COMMENDFacade *facade,
                                         const REDAWeakReference *entryport,
                                         REDAWorker *worker);
int COMMENDPassiveFacade_checkEntryports(COMMENDFacade *facade, int32_t *found,
                                         const REDAWeakReference *locator,
                                         REDAWorker *worker);
int COMMENDPassiveFacade_removeDestination(COMMENDFacade *facade,
                                           JIXNetioDestinationGroup *group,
                                           const REDAWeakReference *destination,
                                           REDAWorker *worker);

#endif
