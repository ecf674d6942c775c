/* COMMENDActiveFacade: the facade a participant creates in ordinary use.
 * Beyond the common head it owns the participant's event thread (an active
 * event generator), the job dispatcher's threads and one receive thread per
 * receive resource of the receiver. Every received RTPS message enters the
 * system in the receive loop here: a receive thread blocks in the receiver,
 * has the interpreter parse the message (which calls the submessage
 * listeners on that thread) and gives the buffer back.
 *
 * The table "RCV" holds one record per receive thread: key the thread's
 * worker (by pointer), read-only area {buffer size, buffer}, read-write area
 * the thread. Its area is the facade's exclusiveArea.
 *
 * Two counters tell the shut-down when it may go on: threadCount (receive
 * threads from creation to the end of their loop, the event and dispatcher
 * threads between their start and end reports) and activeObjectCount (the
 * table "RCV", the event generator, sender, receiver and interpreter, each
 * until it reported its finalization). Both change only inside the
 * facade's area (or during creation, before anyone else can reach it).
 *
 * Taken down in three phases, in order: preShutdownWakeup (threads end),
 * shutdown (parts finalize), delete (memory).
 *
 * Layer: reliability. Threads: the slots run on the services' threads;
 * addEntryport holds the facade's area for the whole call. `state` is read
 * without a lock by the receive threads and addEntryport: an atomic word
 * stored with release and loaded with acquire. */
#ifndef RELIABILITY_ACTIVEFACADE_H
#define RELIABILITY_ACTIVEFACADE_H

#include "reliability/Facade.h"
#include "reliability/PassiveFacade.h"

#include "event/ActiveDatabase.h"
#include "event/ActiveGenerator.h"
#include "event/EventTimer.h"
#include "event/JobDispatcher.h"
#include "netio/Configurator.h"
#include "netio/Receiver.h"
#include "netio/Sender.h"
#include "rtps/Generator.h"
#include "rtps/Interpreter.h"

#include "datastruct/Cursor.h"
#include "datastruct/Database.h"
#include "datastruct/Worker.h"
#include "platform/Clock.h"
#include "platform/ThreadFactory.h"

#include <cstddef>
#include <cstdint>

/* Values of COMMENDActiveFacade::state. Bit 0 is the running flag. */
constexpr int32_t COMMEND_ACTIVE_FACADE_STATE_BUILDING = 0;
constexpr int32_t COMMEND_ACTIVE_FACADE_STATE_RUNNING = 1;
constexpr int32_t COMMEND_ACTIVE_FACADE_STATE_WOKEN = 2;
constexpr int32_t COMMEND_ACTIVE_FACADE_STATE_SHUTTING_DOWN = 4;
constexpr int32_t COMMEND_ACTIVE_FACADE_STATE_SHUT_DOWN = 8;

/* A receive buffer size of this value is resolved, once per facade, to the
 * largest maximum message size of the installed transports. */
constexpr int32_t COMMEND_ACTIVE_FACADE_RECEIVE_BUFFER_SIZE_AUTO = -2;

/* Name of the receive-thread table. */
extern const char *const COMMEND_ACTIVE_FACADE_RECEIVE_THREAD_TABLE_NAME; /* "RCV" */

/* The settings of a facade, filled by the participant; copied at creation.
 * The head, up to senderProperty, is laid out as the passive facade's
 * property. Defaults in brackets (COMMENDActiveFacadeProperty_default). */
struct COMMENDActiveFacadeProperty {
    int32_t rtpsAutoIdKind;      /* not read */
    uint32_t hostId;             /* non-zero */
    uint32_t appId;              /* non-zero */
    uint32_t instanceId;
    int32_t domainId;            /* in thread names */
    int32_t participantNumber;   /* participant id, or appId << 8 | instanceId */
    int32_t participantNumberKind; /* 1: names use "p%d", else "%x" */
    JIXEventPassiveGeneratorProperty passiveGeneratorProperty; /* [100, -1, -1]; unused */
    JIXEventJobDispatcherProperty jobDispatcherProperty;
    MIGGeneratorProperty generatorProperty;
    MIGInterpreterProperty interpreterProperty;
    JIXNetioReceiverProperty receiverProperty;   /* [bit 0 clear] */
    JIXNetioSenderProperty senderProperty;
    JIXEventActiveGeneratorProperty eventGeneratorProperty; /* [256, -1, -1;
                                                   -9999999, -1, mask 3] */
    /* Receive threads: priority, stack size, options, CPU bitmap (its
     * rotationIndex advances by one per thread). [-9999999, -1, 3, none] */
    JIXEventThreadSettings receiveThreadSettings;
    int32_t receiveBufferSize;      /* octets; [-2] resolved once */
    int32_t receiveBufferAlignment; /* [16] */
    REDAFastBufferPoolGrowthProperty receiveThreadPool; /* "RCV" records [4, -1, -1] */
    JIXNtpTime shutdownCleanupPeriod; /* pause between shut-down checks [1 s] */
};

#define COMMEND_FACADE_SAME_OFFSET(FIELD)                                         \
    static_assert(offsetof(COMMENDActiveFacadeProperty, FIELD) ==                 \
                      offsetof(COMMENDPassiveFacadeProperty, FIELD),              \
                  "the passive property is the active one cut after senderProperty")
COMMEND_FACADE_SAME_OFFSET(hostId);
COMMEND_FACADE_SAME_OFFSET(passiveGeneratorProperty);
COMMEND_FACADE_SAME_OFFSET(jobDispatcherProperty);
COMMEND_FACADE_SAME_OFFSET(generatorProperty);
COMMEND_FACADE_SAME_OFFSET(interpreterProperty);
COMMEND_FACADE_SAME_OFFSET(receiverProperty);
COMMEND_FACADE_SAME_OFFSET(senderProperty);
#undef COMMEND_FACADE_SAME_OFFSET

/* Returns: the defaults above, ids zero (the caller sets them). */
COMMENDActiveFacadeProperty COMMENDActiveFacadeProperty_default();

struct COMMENDActiveFacade;

/* The participant factory's thread listener: every middleware thread of
 * the facade reports its start and its end, on that thread, with the
 * facade, the function's data and the thread's worker. Laid out by the
 * owner, not owned; either function may be NULL. */
struct COMMENDActiveFacadeThreadListener {
    void (*onStarted)(COMMENDActiveFacade *facade, void *data, REDAWorker *threadWorker);
    void *onStartedData;
    void (*onStopped)(COMMENDActiveFacade *facade, void *data, REDAWorker *threadWorker);
    void *onStoppedData;
};

/* What the sender, receiver and interpreter call once their tables are
 * finalized: {COMMENDActiveFacade_onStopped, the facade}. */
struct COMMENDActiveFacadeFinalizeListener {
    void (*onStopped)(void *source, void *facade, REDAWorker *worker);
    void *facade;
};

/* Read-only area of an "RCV" record: the thread's receive buffer. */
struct COMMENDActiveFacadeReceiveThreadRO {
    int32_t bufferSize;
    char *buffer; /* aligned buffer (VXQE), freed by the record finalizer */
};

/* Read-write area of an "RCV" record: the running thread, NULL until it
 * was created (and for ever when it failed to start). */
struct COMMENDActiveFacadeReceiveThreadRW {
    JIXOsapiThread *thread; /* destroyed by the record finalizer */
};

/* The argument of one receive thread; zero-filled, owned (and freed) by
 * that thread. */
struct COMMENDActiveFacadeReceiver {
    COMMENDActiveFacade *facade; /* not owned */
    REDAWeakReference record;    /* the thread's record in "RCV" */
    REDAWorker *worker;          /* the thread's worker, named after it */
};

/* The facade. Owned by the participant (COMMENDActiveFacade_new, then the
 * three phases). It owns the parts the head names except the participant's
 * worker factory, area, database, clocks and configurator, and owns the
 * receive threads' workers (kept in receiveWorkers until deletion). */
struct COMMENDActiveFacade {
    COMMENDFacade head;
    int32_t state;                              /* atomic; COMMEND_ACTIVE_FACADE_STATE_* */
    int32_t wakeupComplete;                     /* 1 once preShutdownWakeup saw every thread end */
    JIXEventActiveDatabase *activeDatabase;     /* not owned; head.database is its */
    REDACursorPerWorker *receiveThreadCursor;   /* owned; operations and shut-down */
    REDACursorPerWorker *receiveThreadCursor2;  /* owned; the receive loop only */
    int32_t activeObjectCount;                  /* facade's area */
    int32_t threadCount;                        /* facade's area */
    JIXEventTimer *timer;                       /* owned smart timer of the event thread */
    JIXEventThreadListener eventThreadListener; /* given to the event generator */
    JIXEventJobDispatcherThreadListener dispatcherThreadListener;
    COMMENDActiveFacadeFinalizeListener finalizeListener;
    COMMENDActiveFacadeProperty property;       /* copy; buffer size resolved */
    const COMMENDActiveFacadeThreadListener *threadListener; /* not owned; or NULL */
    JIXOsapiThreadFactory *threadFactory;       /* receive threads */
    int32_t ownsThreadFactory;                  /* 1: created here, deleted here */
    REDAWeakReference receiveThreadTable;       /* "RCV" */
    int32_t receiveThreadTableCreated;          /* 1 once "RCV" exists */
    REDAWorker **receiveWorkers;                /* owned array (VXQC); facade's area */
    int32_t receiveWorkerCount;
    int32_t receiveWorkerCapacity;
};

/* Creates the running facade: the table "RCV", the event generator (its
 * thread starts here), the job dispatcher, sender, receiver, interpreter
 * and generator, then the receive threads the receiver needs. property
 * (hostId, appId non-zero) and configurator are required; the property is
 * copied, everything else is held by reference and must outlive the facade.
 * A NULL thread factory means the default one.
 * Returns: the facade, or NULL (logged; whatever was built is taken down). */
COMMENDActiveFacade *COMMENDActiveFacade_new(
    REDAWorkerFactory *workerFactory, JIXEventActiveDatabase *activeDatabase,
    REDAExclusiveArea *exclusiveArea, JIXClock *clock, JIXClock *externalClock,
    const COMMENDActiveFacadeThreadListener *threadListener,
    const COMMENDActiveFacadeProperty *property, JIXNetioConfigurator *configurator,
    JIXOsapiThreadFactory *receiveThreadFactory, JIXOsapiThreadFactory *eventThreadFactory,
    JIXOsapiThreadFactory *dispatcherThreadFactory, REDAWorker *worker);

/* Copies the property (receive buffer size as resolved).
 * Returns: 1, or 0 when either pointer is NULL. */
int COMMENDActiveFacade_getProperty(const COMMENDActiveFacade *facade,
                                    COMMENDActiveFacadeProperty *property);

/* Returns: the number of receive threads ("RCV" records), or -1 (logged)
 * when the worker's cursor cannot be started. */
int32_t COMMENDActiveFacade_getReceiverThreadCount(COMMENDActiveFacade *facade,
                                                   REDAWorker *worker);

/* Creates receive threads until requiredCount exist. Requires: the caller
 * holds the facade's area (or is the creation).
 * Returns: the number of receive threads when it stopped. */
int32_t COMMENDActiveFacade_addReceiverThreadEA(COMMENDActiveFacade *facade,
                                                int32_t requiredCount, REDAWorker *worker);

/* The body of every receive thread; param is its COMMENDActiveFacadeReceiver. */
void *COMMENDActiveFacadeReceiver_loop(void *param);

/* The finalizers of "RCV" (record: destroys the thread object through the
 * facade's thread factory and frees the buffer; table: counts the table's
 * active object as stopped). */
void COMMENDActiveFacadeReceiver_onFinalized(void *facade, void *key, void *readOnly,
                                             void *readWrite, REDAWorker *worker);
void COMMENDActiveFacade_onThreadTableFinalized(void *facade, void *recordParam,
                                                void *tableUserData, REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Slots of the head */

/* Adds the entry port, then receive threads up to what the receiver needs.
 * Refused ("!precondition") unless running.
 * Returns: 1 when the port was added and enough receive threads exist;
 * else 0, the port not added (or, when giving it back failed, logged, still
 * added and named by *entryportOut). */
int COMMENDActiveFacade_addEntryport(COMMENDFacade *facade, REDAWeakReference *entryportOut,
                                     const JIXNetioLocatorInfo *descriptor,
                                     REDAWorker *worker);
/* Removes the entry port and wakes the database clean-up. Returns: 1. */
int COMMENDActiveFacade_removeEntryport(COMMENDFacade *facade,
                                        const REDAWeakReference *entryport,
                                        REDAWorker *worker);
/* The receiver's answer, after waking the database clean-up. */
int COMMENDActiveFacade_checkEntryports(COMMENDFacade *facade, int32_t *found,
                                        const REDAWeakReference *installedPlugin,
                                        REDAWorker *worker);
/* Removes the destination and wakes the database clean-up. Returns: 1. */
int COMMENDActiveFacade_removeDestination(COMMENDFacade *facade,
                                          JIXNetioDestinationGroup *group,
                                          const REDAWeakReference *destination,
                                          REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Accounting */

/* Add one without taking a lock: during creation or with the area held. */
void COMMENDActiveFacade_incrementActiveObjectCount(COMMENDActiveFacade *facade,
                                                    const char *context, REDAWorker *worker);
void COMMENDActiveFacade_incrementThreadCount(COMMENDActiveFacade *facade,
                                              const char *context, REDAWorker *worker);
/* Inside the facade's area. */
void COMMENDActiveFacade_onStopped(void *source, void *facade, REDAWorker *worker);
void COMMENDActiveFacade_threadStarted(COMMENDActiveFacade *facade, REDAWorker *worker);
void COMMENDActiveFacade_threadStopped(COMMENDActiveFacade *facade, REDAWorker *worker);
/* The event thread's and dispatcher threads' listeners. */
void COMMENDActiveFacade_onStartedWithThreadListener(void *source, void *facade,
                                                     REDAWorker *worker);
void COMMENDActiveFacade_onStoppedWithThreadListener(void *source, void *facade,
                                                     REDAWorker *worker);
void COMMENDActiveFacade_onDispatcherStartedWithThreadListener(JIXEventJobDispatcher *source,
                                                               void *facade,
                                                               REDAWorker *worker);
void COMMENDActiveFacade_onDispatcherStoppedWithThreadListener(JIXEventJobDispatcher *source,
                                                               void *facade,
                                                               REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Shut-down */

/* States 0 to 2: clears the running state, unblocks every thread and waits
 * (one full shutdownCleanupPeriod before each check) until none runs; a
 * call after one that returned 1 returns 1 at once, a call after one that
 * failed takes the steps left again. Returns: 1, or 0 (logged). */
int COMMENDActiveFacade_preShutdownWakeup(COMMENDActiveFacade *facade, REDAWorker *worker);
/* State 2 only: shuts the parts down and waits until every active object
 * reported its finalization (state 8). Returns: 1, or 0 (logged). */
int COMMENDActiveFacade_shutdown(COMMENDActiveFacade *facade, REDAWorker *worker);
/* State 8 without active object: deletes the parts and frees the facade.
 * NULL is ignored; otherwise refused ("!precondition"), nothing freed. */
void COMMENDActiveFacade_delete(COMMENDActiveFacade *facade, REDAWorker *worker);

#endif
