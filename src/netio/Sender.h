/* JIXNetioSender: the send side of a participant's network layer. Turns
 * destination locators into send resources of the installed transports
 * (shared between destinations whenever a transport agrees) and sends one
 * gathered message to a set of destinations.
 *
 * Two tables of the participant's database, guarded by one exclusive area:
 * "NetioSender_SendResource" {id; plug-in, handle; use count} and
 * "NetioSender_Destination", where a destination is its head record (null
 * resource reference; add count) followed directly by one record per send
 * resource that serves it. Callers keep the head record's weak reference.
 *
 * Layer: netio. Threads: addDestination, removeDestination and shutdown
 * lock the tables and call the transports' _srEA operations; send,
 * queryLeastCommonCapability and getLocatorFromWR take no lock and
 * allocate nothing (table-epoch cursors), from any number of threads;
 * sendRemembered likewise, and while the caller's route memo holds it
 * reads no table at all. A destination group is serialized by its owner;
 * a route memo by the worker that owns it. */
#ifndef NETIO_SENDER_H
#define NETIO_SENDER_H

#include "netio/Configurator.h"
#include "netio/Locator.h"

#include "transport/Transport.h"

#include "datastruct/Cursor.h"
#include "datastruct/Database.h"
#include "datastruct/InlineList.h"
#include "datastruct/fastBuffer.h"

#include "platform/Clock.h"

#include <cstdint>

extern const char *const JIX_NETIO_SENDER_SEND_RESOURCE_TABLE_NAME;
extern const char *const JIX_NETIO_SENDER_DESTINATION_TABLE_NAME;

/* Growth of the two tables and the group-entry pool; defaults in brackets. */
struct JIXNetioSenderProperty {
    REDAFastBufferPoolGrowthProperty destinationTableGrowth;  /* [32, -1, -1] */
    REDAFastBufferPoolGrowthProperty sendResourceTableGrowth; /* [64, -1, -1] */
    REDAFastBufferPoolGrowthProperty groupEntryPoolGrowth;    /* [256, -1, -1] */
};
#define JIX_NETIO_SENDER_PROPERTY_DEFAULT {{32, -1, -1}, {64, -1, -1}, {256, -1, -1}}

struct JIXNetioSender;

/* Called once both tables are finalized, with the sender and param. */
struct JIXNetioSenderTableFinalizedListener {
    void (*onFinalized)(JIXNetioSender *sender, void *param, REDAWorker *worker);
    void *param;
};

/* Read-only area of a send resource (16 octets). */
struct JIXNetioSenderSendResourceRO {
    VEXA_Transport_Plugin *plugin;           /* not owned */
    VEXA_Transport_SendResource_t resource;  /* the transport's handle */
};

/* One entry of a destination group (a 48-octet pool buffer). */
struct JIXNetioDestinationGroupEntry {
    REDAInlineListNode node;
    REDAWeakReference destination;  /* head record of the destination */
    int32_t useCount;
};

/* Destinations one writer or channel sends to together. Owned by its
 * creator; entries come from the sender's pool. */
struct JIXNetioDestinationGroup {
    JIXNetioSender *sender;  /* not owned */
    REDAInlineList entries;  /* of JIXNetioDestinationGroupEntry, newest first */
    int32_t entryCount;
};

/* Returns: true when the count destination references of a and b from the
 * second on are equal one by one (manager, index, epoch). */
bool JIXNetioSender_sameDestinationsFromSecond(const REDAWeakReference *a,
                                               const REDAWeakReference *b, int32_t count);
/* Returns: true when the count destination references of a and b are
 * equal one by one. Inline up to the first: a set mostly has one. */
inline bool JIXNetioSender_sameDestinations(const REDAWeakReference *a,
                                            const REDAWeakReference *b, int32_t count)
{
    if (count <= 0) return true;
    if (a[0].manager != b[0].manager || a[0].index != b[0].index || a[0].epoch != b[0].epoch) {
        return false;
    }
    return count == 1 || JIXNetioSender_sameDestinationsFromSecond(a, b, count);
}

/* Send resources a worker's route memo holds for one destination set, at
 * most, and destination references an array set may have to be memoized:
 * 16 of each (about 3.5 KB a memo), so that a set of up to 16 unicast
 * destinations is sent to without a table walk. */
constexpr int JIX_NETIO_SENDER_ROUTE_HOPS_MAX = 16;
constexpr int JIX_NETIO_SENDER_ROUTE_DESTINATIONS_MAX = 16;

/* One send of a memoized route: the send-resource record's read-only area
 * and the locator information of the destination's resource record. */
struct JIXNetioSenderRouteHop {
    VEXA_Transport_Plugin *plugin;           /* not owned */
    VEXA_Transport_SendResource_t resource;  /* the transport's handle */
    JIXNetioLocatorInfo info;                /* copy of the record's key */
};

/* A worker's memo of the sends the last walk of one destination set made
 * (JIXNetioSender_sendRemembered). It stands for the tables while the
 * sender's capability stamp holds the value read before that walk: every
 * change of destinations, resources or groups raises the stamp when it
 * starts and again when it ends. Only a walk that found every destination
 * and every send resource is memoized. Owned by the caller; one thread
 * uses it at a time; zero-filled means empty. */
struct JIXNetioSenderRouteMemo {
    int32_t valid;                                 /* 1: the fields below hold */
    uint32_t stamp;                                /* capability stamp of the walk */
    const JIXNetioSender *sender;                  /* not owned */
    const JIXNetioDestinationGroup *group;         /* the set when no array */
    int32_t destinationCount;                      /* array sets: references */
    int32_t hopCount;                              /* sends, in walk order */
    REDAWeakReference destinations[JIX_NETIO_SENDER_ROUTE_DESTINATIONS_MAX]; /* array sets */
    JIXNetioSenderRouteHop hops[JIX_NETIO_SENDER_ROUTE_HOPS_MAX];
};

/* The sender. Owned by the facade; its tables by the database. */
struct JIXNetioSender {
    JIXNetioConfigurator *configurator;           /* not owned */
    JIXClock *clock;                              /* not owned; may be NULL */
    uint32_t nextSendResourceId;                  /* key of the next resource */
    uint32_t capabilityStamp;                     /* atomic word: raised by every
                                                     change of destinations,
                                                     resources or groups; beside
                                                     the clock, both read by
                                                     every send */
    REDADatabase *database;                       /* not owned */
    JIXNetioSenderTableFinalizedListener listener; /* copy */
    int32_t liveTableCount;                       /* atomic word */
    REDACursorPerWorker *sendResourceCursorPerWorker; /* owned */
    REDACursorPerWorker *destinationCursorPerWorker;  /* owned */
    REDAFastBufferPool *groupEntryPool;           /* owned; 48-octet buffers */
    JIXNetioSenderProperty property;
    REDAExclusiveArea *tableEA;                   /* not owned; both tables */
    REDAExclusiveArea *recordEA;                  /* owned via the database:
                                                     guards the counts */
    REDAWeakReference tables[2];                  /* send resources, destinations */
};

/* Creates the sender and its tables. Requires: database and worker.
 * Returns: it, or NULL (logged). Ownership: the caller; shutdown, wait for
 * the listener, then delete. */
JIXNetioSender *JIXNetioSender_new(JIXClock *clock, REDAExclusiveArea *ea,
                                   REDADatabase *database,
                                   const JIXNetioSenderTableFinalizedListener *listener,
                                   JIXNetioConfigurator *configurator,
                                   const JIXNetioSenderProperty *property,
                                   REDAWorker *worker);

/* Adds (or counts once more) the destination of locatorInfo, sharing or
 * creating a send resource per matching route, and enters it in group.
 * With pluginArray, count and a positive size, appends the serving
 * plug-ins from *pluginCount on (*excessPlugins 1 when some did not fit).
 * Returns: 1 with *destinationOut, or 0 (logged, except for a shared-memory
 * locator without transport); a failed add undoes what it did, *pluginCount
 * back at its value before the call. */
int JIXNetioSender_addDestination(JIXNetioSender *sender, int32_t *excessPlugins,
                                  int32_t *pluginCount,
                                  VEXA_Transport_Plugin **pluginArray,
                                  int32_t pluginArraySize,
                                  REDAWeakReference *destinationOut,
                                  JIXNetioDestinationGroup *group,
                                  const JIXNetioLocatorInfo *locatorInfo,
                                  REDAWorker *worker);
/* Counts the destination down (and its group entry); at 0 releases its
 * send resources. A null or stale reference is ignored. */
void JIXNetioSender_removeDestination(JIXNetioSender *sender,
                                      JIXNetioDestinationGroup *group,
                                      const REDAWeakReference *destination,
                                      REDAWorker *worker);
int JIXNetioSender_getLocatorFromWR(JIXNetioSender *sender, JIXNetioLocator *locatorOut,
                                    const REDAWeakReference *destination,
                                    REDAWorker *worker);
/* The smallest message size and gather count of the transports serving
 * the set (the group when no array, else the array's first length
 * references); both 0x7FFFFFFF when none. Returns: 1, or 0. */
int JIXNetioSender_queryLeastCommonCapability(JIXNetioSender *sender,
                                              int32_t *messageSizeMax,
                                              int32_t *gatherBufferCountMax,
                                              const JIXNetioDestinationGroup *group,
                                              const REDAWeakReference *destinations,
                                              int32_t length, REDAWorker *worker);
/* The capability stamp (acquire): it changes when an add or remove of a
 * destination or a shutdown starts and again when it ends, and with every
 * group made or destroyed, so the least common
 * capability of a destination set (the same group, or an array of the
 * same references) asked after reading a stamp holds while the stamp does.
 * Inline: every begin and every send reads it. */
inline uint32_t JIXNetioSender_getCapabilityStamp(const JIXNetioSender *sender)
{
    return __atomic_load_n(&sender->capabilityStamp, __ATOMIC_ACQUIRE);
}

/* Sends the gathered message through every resource of every destination
 * of the set. Returns: 1 unless a cursor could not start, or a resource
 * lookup failed and no transport accepted the message. No lock, no
 * allocation. */
int JIXNetioSender_send(JIXNetioSender *sender, const JIXNetioDestinationGroup *group,
                        const REDAWeakReference *destinations, int32_t length,
                        const VEXA_Transport_Buffer *buffers, int32_t bufferCount,
                        int32_t transportPriority, REDAWorker *worker);
/* Sends as JIXNetioSender_send does (the same transport calls in the same
 * order, the same statistics and result), through memo: while the memo
 * holds for this sender, set and stamp, the transports are called from it
 * without a table walk; otherwise the tables are walked and, when the walk
 * found everything and fits, memo is refilled. Requires: memo (owned by
 * the calling worker). */
int JIXNetioSender_sendRemembered(JIXNetioSender *sender, JIXNetioSenderRouteMemo *memo,
                                  const JIXNetioDestinationGroup *group,
                                  const REDAWeakReference *destinations, int32_t length,
                                  const VEXA_Transport_Buffer *buffers, int32_t bufferCount,
                                  int32_t transportPriority, REDAWorker *worker);
JIXNetioDestinationGroup *JIXNetioSender_createDestinationGroup(JIXNetioSender *sender);
void JIXNetioSender_destroyDestinationGroup(JIXNetioSender *sender,
                                            JIXNetioDestinationGroup *group);
/* Destroys every send resource and removes both tables. Returns: 1, or 0. */
int JIXNetioSender_shutdown(JIXNetioSender *sender, REDAWorker *worker);
void JIXNetioSender_delete(JIXNetioSender *sender, REDAWorker *worker);
/* The finalization callback of both tables. */
void JIXNetioSender_onFinalized(void *sender, void *recordParam, void *tableUserData,
                                REDAWorker *worker);

#endif
