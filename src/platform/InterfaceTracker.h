/* JIXOsapiInterfaceTracker: keeps the current listing of the host's interface
 * addresses of one family and tells a listener which addresses appeared,
 * disappeared or changed. Its own thread re-lists the interfaces whenever the
 * kernel reports a link or address change (netlink, the default) or on a
 * fixed period (polling). Each UDP transport owns one.
 * Layer: platform. Threads: the tracker's thread updates the listings under
 * the loan mutex; readers loan the current array under the same mutex; the
 * listener runs on the tracker's thread without the mutex (it may loan). */
#ifndef PLATFORM_INTERFACETRACKER_H
#define PLATFORM_INTERFACETRACKER_H

#include "platform/Interfaces.h"

#include <cstdint>

struct JIXOsapiSemaphore;
struct JIXOsapiJoinableThread;
struct JIXOsapiInterfaceTracker;

/* Tracking modes. */
constexpr int32_t JIX_OSAPI_INTERFACE_TRACKER_MODE_NOTIFICATION = 0; /* netlink */
constexpr int32_t JIX_OSAPI_INTERFACE_TRACKER_MODE_POLLING = 1;
constexpr int32_t JIX_OSAPI_INTERFACE_TRACKER_MODE_NOTIFICATION2 = 2; /* netlink */

/* Event kinds. */
constexpr int32_t JIX_OSAPI_INTERFACE_TRACKER_EVENT_REMOVED = 0;
constexpr int32_t JIX_OSAPI_INTERFACE_TRACKER_EVENT_ADDED = 1;
constexpr int32_t JIX_OSAPI_INTERFACE_TRACKER_EVENT_CHANGED = 2;

/* Size of the netlink receive buffer. */
constexpr int JIX_OSAPI_INTERFACE_TRACKER_BUFFER_SIZE = 4096;

/* Names of the tracker's threads. */
extern const char *const JIX_OSAPI_INTERFACE_TRACKER_NOTIFICATION_THREAD_NAME;
extern const char *const JIX_OSAPI_INTERFACE_TRACKER_POLLING_THREAD_NAME;

/* How a tracker works. Plain value record. */
struct JIXOsapiInterfaceTrackerProperty {
    int32_t family;        /* address family kind: 1 IPv4, 2 IPv6 */
    int32_t mode;          /* 0 or 2 netlink, 1 polling, other: no thread */
    int32_t requiredFlags; /* interface flags a listed address must have */
    int32_t pollingPeriod; /* milliseconds between two polls */
};

/* The property the transports start from. */
constexpr JIXOsapiInterfaceTrackerProperty
    JIX_OSAPI_INTERFACE_TRACKER_PROPERTY_DEFAULT = {1, 0, 0, 1000};

/* One change. interface points into the tracker's listings and is valid
 * only during the callback. */
struct JIXOsapiInterfaceTrackerEvent {
    int32_t kind;                     /* JIX_OSAPI_INTERFACE_TRACKER_EVENT_* */
    const JIXOsapiInterface *interface; /* the address concerned (borrowed) */
};

/* Told of every change, on the tracker's thread, without the loan mutex. */
typedef int (*JIXOsapiInterfaceTrackerOnInterfaceChangeFunction)(
    void *userData, JIXOsapiInterfaceTracker *tracker,
    const JIXOsapiInterfaceTrackerEvent *event);

struct JIXOsapiInterfaceTrackerListener {
    void *userData; /* handed back to the callback (not owned) */
    JIXOsapiInterfaceTrackerOnInterfaceChangeFunction onInterfaceChange;
    /* the callback; NULL: no notification. Its result is ignored. */
};

/* One record's part in a change: set by the update, read by notification. */
struct JIXOsapiInterfaceTrackerStatus {
    /* A new record pairs with the current record of its address on its
     * interface, else with a current record of its address that no other
     * new record took; each current record pairs once. */
    int32_t removed; /* a current record no new record paired with */
    int32_t added;   /* a new record that paired with no current record */
    int32_t changed; /* a new record whose pair has other flags or index */
};

/* One listing (see Interfaces.h) with a status entry per record. */
struct JIXOsapiInterfaceTrackerListing {
    struct ifaddrs *list;              /* system list (owned) */
    int32_t state;                     /* 0 no list, -1 owned list */
    JIXOsapiInterface *array;          /* records (owned heap array) */
    int32_t count;                     /* records filled */
    JIXOsapiInterfaceTrackerStatus *status; /* status entries (owned) */
    int32_t statusCapacity;            /* entries allocated in status */
};

/* The tracker. Fields are laid out for in-place initialisation; callers use
 * the operations only. The three listings and their status are guarded by
 * loanMutex; stopFlag is written by finalisation and read by the
 * notification thread with atomic accesses. */
struct JIXOsapiInterfaceTracker {
    JIXOsapiInterfaceTrackerListener listener; /* installed before any thread */
    JIXOsapiJoinableThread *notificationThread; /* netlink thread (owned) */
    int32_t stopFlag;                           /* 1: the thread must end */
    int32_t netlinkSocket;                      /* -1 when none (owned) */
    char netlinkBuffer[JIX_OSAPI_INTERFACE_TRACKER_BUFFER_SIZE];
    int32_t family;                             /* family kind listed */
    int32_t requiredFlags;                      /* flags a record must have */
    JIXOsapiInterfaceTrackerListing scratch;    /* newest or reusable */
    JIXOsapiInterfaceTrackerListing previous;   /* before the last change */
    JIXOsapiInterfaceTrackerListing current;    /* what loans return */
    JIXOsapiJoinableThread *pollingThread;      /* polling thread (owned) */
    JIXOsapiSemaphore *waitSemaphore;           /* polling wait (owned) */
    int32_t pollingPeriod;                      /* milliseconds */
    JIXOsapiSemaphore *loanMutex;               /* guards the listings (owned) */
};

/* Allocates and initialises a tracker.
 * Returns: the tracker, or NULL (logged). Ownership: the caller deletes it
 * with JIXOsapiInterfaceTracker_delete. */
JIXOsapiInterfaceTracker *JIXOsapiInterfaceTracker_new(
    const JIXOsapiInterfaceTrackerListener *listener,
    const JIXOsapiInterfaceTrackerProperty *property);

/* Finalises and frees a tracker; NULL does nothing. */
void JIXOsapiInterfaceTracker_delete(JIXOsapiInterfaceTracker *tracker);

/* Initialises a tracker in place: takes the first snapshot (never notified),
 * then starts the thread of the mode. listener may be NULL.
 * Returns: 1, or 0 (logged) with everything built undone. */
int JIXOsapiInterfaceTracker_initialize(
    JIXOsapiInterfaceTracker *tracker,
    const JIXOsapiInterfaceTrackerListener *listener,
    const JIXOsapiInterfaceTrackerProperty *property);

/* Stops the thread (within about 100 ms for netlink, at once for polling)
 * and frees the listings. Accepts a tracker whose initialisation failed. */
void JIXOsapiInterfaceTracker_finalize(JIXOsapiInterfaceTracker *tracker);

/* Loans the current array: takes the loan mutex (without limit).
 * Returns: 1 with *array and *count set, or 0 (logged). Requires: a
 * successful loan is followed by JIXOsapiInterfaceTracker_returnInterfaceArrayLoan
 * on the same thread. Ownership: the records stay the tracker's. */
int JIXOsapiInterfaceTracker_loanInterfaceArray(
    JIXOsapiInterfaceTracker *tracker, JIXOsapiInterface **array, int *count);

/* Ends a loan: gives the loan mutex. Returns: 1, or 0 (logged). */
int JIXOsapiInterfaceTracker_returnInterfaceArrayLoan(
    JIXOsapiInterfaceTracker *tracker);

/* Re-lists the interfaces and compares with the current listing, rotating
 * the listings when something changed. Runs on the tracker's threads.
 * Returns: 1 when the interfaces changed, else 0 (also on failure, logged). */
int JIXOsapiInterfaceTracker_updateInterfaces(JIXOsapiInterfaceTracker *tracker);

/* Updates, then tells the listener of each removed, added and changed
 * record, in that order, without the loan mutex.
 * Returns: what JIXOsapiInterfaceTracker_updateInterfaces returned. */
int JIXOsapiInterfaceTracker_updateInterfacesAndNofify(
    JIXOsapiInterfaceTracker *tracker);

#endif
