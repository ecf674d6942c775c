/* JIXNetioReceiver: the receive side of a participant's network layer.
 * Maps entry ports (local locators to receive on) onto receive resources of
 * the installed transports, shared between entry ports whenever a
 * transport agrees, and hands received messages to receive threads, each
 * of which claims the least recently serviced free resource per call.
 *
 * Two tables, guarded by one exclusive area: "NetioReceiver_ReceiveResource"
 * {id; plug-in, handle; serviced stamp, claiming worker, reference count,
 * outstanding loan} and "NetioReceiver_Entryport", where an entry port is
 * its head record (null resource reference, priority 0, add count) followed
 * by one record per receive resource that serves it.
 *
 * State: 1 enabled, 2 woken for shutdown (receiveFast answers -1), 4
 * shutting down, 8 finalized; stored with release, read with acquire.
 *
 * Layer: netio. Threads: addEntryport, removeEntryport, checkEntryports,
 * the wake-up and shutdown lock both tables; returnLoan and disownResource
 * lock the receive-resource table; receiveFast claims a resource through
 * its record's read-write area and receives with no lock held. A resource
 * is destroyed by whichever of remove, disown and returnLoan sees its
 * count at 0 with no claim and no loan; unblocking runs on the remover's
 * thread. */
#ifndef NETIO_RECEIVER_H
#define NETIO_RECEIVER_H

#include "netio/Configurator.h"
#include "netio/Locator.h"

#include "transport/Transport.h"

#include "datastruct/Cursor.h"
#include "datastruct/Database.h"

#include "platform/Clock.h"

#include <cstdint>

extern const char *const JIX_NETIO_RECEIVER_RECEIVE_RESOURCE_TABLE_NAME;
extern const char *const JIX_NETIO_RECEIVER_ENTRYPORT_TABLE_NAME;

constexpr int32_t JIX_NETIO_RECEIVER_STATE_ENABLED = 1;
constexpr int32_t JIX_NETIO_RECEIVER_STATE_WOKEN = 2;
constexpr int32_t JIX_NETIO_RECEIVER_STATE_SHUTTING_DOWN = 4;
constexpr int32_t JIX_NETIO_RECEIVER_STATE_FINALIZED = 8;

/* flags bit 0: the receive resources are polled. */
constexpr int32_t JIX_NETIO_RECEIVER_FLAG_POLLED = 0x1;

/* Failure reasons of removeEntryport (those of the database layer). */
constexpr int JIX_NETIO_RECEIVER_REASON_OK = 0x0204B000;
constexpr int JIX_NETIO_RECEIVER_REASON_MISSING_ARGUMENT = 0x0204B001;

/* Defaults in brackets. */
struct JIXNetioReceiverProperty {
    int32_t flags;                                             /* [2] */
    REDAFastBufferPoolGrowthProperty receiveResourceTableGrowth; /* [16, -1, -1] */
    REDAFastBufferPoolGrowthProperty entryportTableGrowth;     /* [8, -1, -1] */
};
#define JIX_NETIO_RECEIVER_PROPERTY_DEFAULT {2, {16, -1, -1}, {8, -1, -1}}

struct JIXNetioReceiver;

/* Called once both tables are finalized. */
struct JIXNetioReceiverTableFinalizedListener {
    void (*onFinalized)(JIXNetioReceiver *receiver, void *param, REDAWorker *worker);
    void *param;
};

/* Read-only area of a receive resource. */
struct JIXNetioReceiverReceiveResourceRO {
    VEXA_Transport_Plugin *plugin;          /* not owned */
    VEXA_Transport_RecvResource_t resource; /* the transport's handle */
};

/* Read-write area of a receive resource (changed under the record area,
 * stored as atomic words for optimistic readers). */
struct JIXNetioReceiverReceiveResourceRW {
    int32_t serviced;            /* stamp of the last claim; 0 never */
    REDAWorker *worker;          /* claiming receive thread, or NULL */
    int32_t refCount;            /* entry ports using the resource */
    VEXA_Transport_Message loan; /* the claim's outstanding loan; zero none */
};

/* What receiveFast fills. */
struct JIXNetioReceivedMessage {
    VEXA_Transport_Message message;
    JIXNtpTime receptionTime;
};

/* The receiver. Owned by the facade; its tables by the database. */
struct JIXNetioReceiver {
    JIXNetioConfigurator *configurator;  /* not owned */
    int32_t state;                       /* atomic: release / acquire */
    int32_t liveTableCount;              /* atomic word */
    JIXClock *clock;                     /* not owned; may be NULL */
    int32_t serviceStamp;                /* relaxed atomic; starts at 1 */
    uint32_t nextReceiveResourceId;
    REDADatabase *database;              /* not owned */
    REDAExclusiveArea *ea;               /* not owned; both tables */
    JIXNetioReceiverTableFinalizedListener listener; /* copy */
    REDACursorPerWorker *receiveResourceCursorPerWorker; /* owned */
    REDACursorPerWorker *entryportCursorPerWorker;       /* owned */
    JIXNetioReceiverProperty property;
    REDAExclusiveArea *recordEA;         /* owned via the database */
    REDAWeakReference tables[2];         /* receive resources, entry ports */
};

/* Creates the receiver (state 1). Requires: ea, database and worker.
 * Returns: it, or NULL (logged). */
JIXNetioReceiver *JIXNetioReceiver_new(JIXClock *clock, REDAExclusiveArea *ea,
                                       REDADatabase *database,
                                       const JIXNetioReceiverTableFinalizedListener *listener,
                                       JIXNetioConfigurator *configurator,
                                       const JIXNetioReceiverProperty *property,
                                       REDAWorker *worker);
/* Adds (or counts once more) the entry port of info (priority ignored),
 * sharing or creating a receive resource per matching route; an entry port
 * without route is added without resource. Returns: 1 with *entryportOut,
 * or 0 after undoing the whole add. */
int JIXNetioReceiver_addEntryport(JIXNetioReceiver *receiver,
                                  REDAWeakReference *entryportOut,
                                  const JIXNetioLocatorInfo *info, REDAWorker *worker);
/* Counts the entry port down; at 0 releases its resources, unblocking each
 * that loses its last entry port. Returns: 0x0204B000, or the reason of
 * the failing cursor operation. */
int JIXNetioReceiver_removeEntryport(JIXNetioReceiver *receiver,
                                     const REDAWeakReference *entryport,
                                     REDAWorker *worker);
int JIXNetioReceiver_checkEntryports(JIXNetioReceiver *receiver, int32_t *found,
                                     const REDAWeakReference *installedPlugin,
                                     REDAWorker *worker);
/* Returns: the number of receive resources, or -1. */
int32_t JIXNetioReceiver_getRequiredThreadCount(JIXNetioReceiver *receiver,
                                                REDAWorker *worker);
/* Claims the least recently serviced free resource and receives on it.
 * Returns: 1 with a message (*resourceOut the claimed resource, to give
 * back with returnLoan and disownResource), 0 nothing, below 0 as the
 * transport answered; -1 outside state 1. */
int32_t JIXNetioReceiver_receiveFast(JIXNetioReceiver *receiver,
                                     JIXNetioReceivedMessage *messageOut,
                                     REDAWeakReference *resourceOut,
                                     const VEXA_Transport_Buffer *receiveBuffer,
                                     REDAWorker *worker);
/* The part of returnLoan for a message that holds a loaned buffer. */
void JIXNetioReceiver_returnLoanedBuffer(JIXNetioReceiver *receiver,
                                         const REDAWeakReference *resource,
                                         VEXA_Transport_Message *message, REDAWorker *worker);
/* Gives a loaned buffer of message back to the transport and forgets the
 * loan in the resource's record; a message without loan (the usual case)
 * is left at once, without a call. */
inline void JIXNetioReceiver_returnLoan(JIXNetioReceiver *receiver,
                                        const REDAWeakReference *resource,
                                        VEXA_Transport_Message *message, REDAWorker *worker)
{
    if (message->loaned_buffer_param == VEXA_TRANSPORT_LOANED_BUFFER_PARAM_NONE) return;
    JIXNetioReceiver_returnLoanedBuffer(receiver, resource, message, worker);
}
void JIXNetioReceiver_disownResource(JIXNetioReceiver *receiver,
                                     const REDAWeakReference *resource, REDAWorker *worker);
/* State 2, then removes every entry port left. Returns: 1, or 0. */
int JIXNetioReceiver_preShutdownWakeup(JIXNetioReceiver *receiver, REDAWorker *worker);
/* After the wake-up: removes both tables (state 4). Returns: 1, or 0. */
int JIXNetioReceiver_shutdown(JIXNetioReceiver *receiver, REDAWorker *worker);
/* Frees the receiver unless in state 1, 2 or 4 (then logs and keeps it). */
void JIXNetioReceiver_delete(JIXNetioReceiver *receiver, REDAWorker *worker);
void JIXNetioReceiver_onFinalized(void *receiver, void *recordParam, void *tableUserData,
                                  REDAWorker *worker);

#endif
