/* The interface tracker.
 *
 * Design notes:
 * 1. Three listings rotate: after a change the current listing becomes the
 *    previous one (its records carry the removed flags the notification
 *    reads), the new one becomes current, and the old previous listing
 *    becomes scratch storage for the next listing. Without a change the new
 *    listing stays in the scratch slot.
 * 2. Every status array has at least as many entries as its listing has
 *    records (statusCapacity), whatever failed before.
 * 3. The loan mutex guards the listings; only the tracker's thread (and the
 *    first update in initialisation) writes them, so the notification reads
 *    them after the update without the mutex and the listener may loan.
 * 4. The netlink thread polls with a 100 ms time-out so a stop is seen
 *    within 100 ms; a failed poll or receive backs off 100 ms instead of
 *    spinning; a message whose sender is not the kernel (port id != 0) is
 *    ignored, since only the kernel speaks of interface changes.
 * 5. Initialisation fails when its thread cannot be started: a tracker that
 *    never updates would silently report a frozen network. */
#include "platform/InterfaceTracker.h"

#include "platform/Heap.h"
#include "platform/NtpTime.h"
#include "platform/OsapiLog.h"
#include "platform/Semaphore.h"
#include "platform/Socket.h"
#include "platform/SocketImpl.h"
#include "platform/Thread.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

const char *const JIX_OSAPI_INTERFACE_TRACKER_NOTIFICATION_THREAD_NAME =
    "JIXOsapiInterfaceTracker_notification";
const char *const JIX_OSAPI_INTERFACE_TRACKER_POLLING_THREAD_NAME =
    "JIXOsapiInterfaceTracker_pollinThread";

namespace {

constexpr int SUBMODULE = JIX_OSAPI_SUBMODULE_MASK_SOCKET;

/* Context of the update's own messages. */
const char *const UPDATE_CONTEXT =
    "JIXOsapiInterfaceTracker_updateInterfacesUnsafe";

/* Netlink groups: links, IPv4 and IPv6 addresses. */
constexpr uint32_t NETLINK_GROUPS =
    RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;

/* Milliseconds of one netlink poll, and of the back-off after a failure. */
constexpr int NETLINK_POLL_MS = 100;

/* Thread settings: default priority, standard I/O and priority enforcement,
 * default stack, no CPU set. */
constexpr int THREAD_PRIORITY = -9999999;
constexpr int THREAD_OPTIONS = 0x12;

/* 4,294,912: a millisecond in 2^-32 s units, slightly rounded down. */
constexpr uint32_t FRACTION_PER_MILLISECOND = 4294912u;

int32_t loadStop(const JIXOsapiInterfaceTracker *tracker)
{
    return __atomic_load_n(&tracker->stopFlag, __ATOMIC_ACQUIRE);
}

void freeListing(JIXOsapiInterfaceTrackerListing *listing)
{
    JIXOsapiSocket_freeInterfaces(listing->state, listing->list, listing->count,
                                  listing->array);
    if (listing->status != nullptr) JIXOsapiHeap_freeArray(listing->status);
    std::memset(listing, 0, sizeof *listing);
}

/* Returns: true when both records hold the same address (another family
 * than IPv4 and IPv6 always counts as the same). */
bool sameAddress(const JIXOsapiInterface &a, const JIXOsapiInterface &b)
{
    if (a.address->sa_family != b.address->sa_family) return false;
    if (a.address->sa_family == AF_INET) {
        return std::memcmp(
                   &reinterpret_cast<const sockaddr_in *>(a.address)->sin_addr,
                   &reinterpret_cast<const sockaddr_in *>(b.address)->sin_addr,
                   4) == 0;
    }
    if (a.address->sa_family == AF_INET6) {
        return std::memcmp(
                   &reinterpret_cast<const sockaddr_in6 *>(a.address)->sin6_addr,
                   &reinterpret_cast<const sockaddr_in6 *>(b.address)->sin6_addr,
                   16) == 0;
    }
    return true;
}

/* Returns: true when a record of a holds the address of more than one record
 * of b. */
bool matchesSeveral(const JIXOsapiInterfaceTrackerListing &a,
                    const JIXOsapiInterfaceTrackerListing &b)
{
    for (int i = 0; i < a.count; ++i) {
        int matches = 0;
        for (int j = 0; j < b.count; ++j) {
            if (sameAddress(a.array[i], b.array[j]) && ++matches > 1) return true;
        }
    }
    return false;
}

/* Steps 1 to 8 of the update; the loan mutex is held. */
int updateUnsafe(JIXOsapiInterfaceTracker *tracker)
{
    JIXOsapiInterfaceTrackerListing &fresh = tracker->scratch;
    JIXOsapiInterfaceTrackerListing &current = tracker->current;
    int count = fresh.count;
    if (!JIXOsapiSocket_getInterfaces(&fresh.list, &fresh.state, &fresh.array,
                                      &count, tracker->family,
                                      static_cast<unsigned>(tracker->requiredFlags),
                                      0, 0)) {
        fresh.count = count;
        JIXOsapiLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, UPDATE_CONTEXT,
                               &JIX_LOG_ANY_FAILURE_s, "get interfaces failed");
        return 0;
    }
    fresh.count = count;
    if (fresh.count > fresh.statusCapacity) {
        JIXOsapiHeap_freeArray(fresh.status);
        fresh.status = nullptr;
        fresh.statusCapacity = 0;
        if (JIXOsapiHeap_allocateArray(&fresh.status, fresh.count,
                                       JIXOsapiInterfaceTrackerStatus) ==
            nullptr) {
            JIXOsapiLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE,
                                   UPDATE_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                   "allocate array failed");
            return 0;
        }
        fresh.statusCapacity = fresh.count;
    }
    for (int i = 0; i < fresh.count; ++i) fresh.status[i] = {0, 1, 0};

    for (int j = 0; j < current.count; ++j) current.status[j].removed = 1;
    int changed = fresh.count != current.count;
    if (matchesSeveral(fresh, current) || matchesSeveral(current, fresh)) {
        JIXOsapiLog_logContext(JIX_LOG_BIT_WARN, SUBMODULE, UPDATE_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                               "Iinterface found multiple times");
    }
    /* A record is an address on an interface. A new record pairs first with
     * the current record of its address and index; one that finds none then
     * pairs, as a change, with a current record of its address that no other
     * new record took. Each current record pairs once, so an address on two
     * interfaces is told per interface. */
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < fresh.count; ++i) {
            if (!fresh.status[i].added) continue;
            for (int j = 0; j < current.count; ++j) {
                if (!current.status[j].removed || !sameAddress(fresh.array[i], current.array[j])) {
                    continue;
                }
                const bool sameInterface = fresh.array[i].index == current.array[j].index;
                if (pass == 0 && !sameInterface) continue;
                fresh.status[i].added = 0;
                current.status[j].removed = 0;
                if (!sameInterface || fresh.array[i].flags != current.array[j].flags) {
                    fresh.status[i].changed = 1;
                    changed = 1;
                }
                break;
            }
        }
    }
    for (int j = 0; j < current.count; ++j) {
        if (current.status[j].removed) changed = 1;
    }
    if (changed) {
        const JIXOsapiInterfaceTrackerListing oldPrevious = tracker->previous;
        tracker->previous = current;
        tracker->current = fresh;
        tracker->scratch = oldPrevious;
        JIXOsapiLog_logContext(JIX_LOG_BIT_LOCAL, SUBMODULE, UPDATE_CONTEXT,
                               &JIX_LOG_ANY_FAILURE_s,
                               "interface change detected");
    }
    return changed;
}

void *pollingThreadMain(void *parameter)
{
    JIXOsapiInterfaceTracker *tracker =
        static_cast<JIXOsapiInterfaceTracker *>(parameter);
    const int32_t period = tracker->pollingPeriod;
    JIXNtpTime timeout;
    timeout.sec = period / 1000;
    timeout.frac = static_cast<uint32_t>(period % 1000) * FRACTION_PER_MILLISECOND;
    for (;;) {
        JIXOsapiInterfaceTracker_updateInterfacesAndNofify(tracker);
        if (JIXOsapiSemaphore_take(tracker->waitSemaphore, &timeout) ==
            JIX_OSAPI_SEMAPHORE_STATUS_OK) {
            break;
        }
    }
    return nullptr;
}

/* Waits the back-off time unless a stop comes first. */
void backOff(const JIXOsapiInterfaceTracker *tracker)
{
    if (loadStop(tracker)) return;
    const JIXNtpTime pause = {0, NETLINK_POLL_MS * FRACTION_PER_MILLISECOND};
    JIXOsapiThread_sleep(&pause);
}

/* Receives one netlink message. Returns: true when it came from the kernel
 * and the interfaces should be listed again. */
bool receiveNotification(JIXOsapiInterfaceTracker *tracker)
{
    static const char *const CONTEXT =
        "JIXOsapiInterfaceTracker_notificationThread";
    std::memset(tracker->netlinkBuffer, 0, sizeof tracker->netlinkBuffer);
    struct sockaddr_nl source;
    std::memset(&source, 0, sizeof source);
    struct iovec vector = {tracker->netlinkBuffer,
                           sizeof tracker->netlinkBuffer};
    struct msghdr message;
    std::memset(&message, 0, sizeof message);
    message.msg_name = &source;
    message.msg_namelen = sizeof source;
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    const ssize_t received = recvmsg(tracker->netlinkSocket, &message, 0);
    if (received < 0) {
        JIXOsapiLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, CONTEXT,
                               &JIX_LOG_ANY_FAILURE_s,
                               "recvmsg on asynchronous interface change "
                               "detection returned error");
        backOff(tracker);
    } else if (received == 0) {
        JIXOsapiLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, CONTEXT,
                               &JIX_LOG_ANY_FAILURE_s,
                               "recvmsg on asynchronous interface change "
                               "detection returned EOF");
        backOff(tracker);
    } else if (source.nl_pid != 0) {
        JIXOsapiLog_logContext(JIX_LOG_BIT_LOCAL, SUBMODULE, CONTEXT,
                               &JIX_LOG_ANY_s,
                               "interface change event ignored: not sent by "
                               "the kernel");
        return false;
    }
    return true;
}

void *notificationThreadMain(void *parameter)
{
    static const char *const CONTEXT =
        "JIXOsapiInterfaceTracker_notificationThread";
    JIXOsapiInterfaceTracker *tracker =
        static_cast<JIXOsapiInterfaceTracker *>(parameter);
    while (!loadStop(tracker)) {
        struct pollfd descriptor = {tracker->netlinkSocket, POLLIN, 0};
        const int ready = poll(&descriptor, 1, NETLINK_POLL_MS);
        if (ready == 0) continue;
        if (ready < 0) {
            if (errno == EINTR) continue;
            JIXOsapiLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, CONTEXT,
                                   &JIX_LOG_ANY_FAILURE_s,
                                   "recvmsg on asynchronous interface change "
                                   "detection returned error");
            backOff(tracker);
            continue;
        }
        if (loadStop(tracker)) break;
        JIXOsapiLog_logContext(JIX_LOG_BIT_LOCAL, SUBMODULE, CONTEXT,
                               &JIX_LOG_ANY_s,
                               "interface change event received");
        if (receiveNotification(tracker)) {
            JIXOsapiInterfaceTracker_updateInterfacesAndNofify(tracker);
        }
    }
    return nullptr;
}

/* Starts one of the tracker's threads. Returns: the thread, or NULL. */
JIXOsapiJoinableThread *startThread(const char *name, void *(*main)(void *),
                                    JIXOsapiInterfaceTracker *tracker)
{
    return JIXOsapiJoinableThread_new(name, THREAD_PRIORITY, THREAD_OPTIONS, 0,
                                      nullptr, main, tracker);
}

/* Opens and binds the netlink socket. Returns: 1, or 0 (logged). */
int openNetlink(JIXOsapiInterfaceTracker *tracker)
{
    static const char *const CONTEXT = "JIXOsapiInterfaceTracker_initialize";
    tracker->netlinkSocket =
        socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (tracker->netlinkSocket < 0) {
        tracker->netlinkSocket = -1;
        JIXOsapiLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, CONTEXT,
                               &JIX_LOG_ANY_FAILURE_s,
                               "Socket creation error!");
        return 0;
    }
    struct sockaddr_nl local;
    std::memset(&local, 0, sizeof local);
    local.nl_family = AF_NETLINK;
    local.nl_pid = 0;
    local.nl_groups = NETLINK_GROUPS;
    if (bind(tracker->netlinkSocket, reinterpret_cast<struct sockaddr *>(&local),
             sizeof local) != 0) {
        JIXOsapiLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, CONTEXT,
                               &JIX_LOG_ANY_FAILURE_s, "Socket bind failed!");
        return 0;
    }
    return 1;
}

}  // namespace

/* ------------------------------------------------------------------------
 * Creation and deletion */

JIXOsapiInterfaceTracker *JIXOsapiInterfaceTracker_new(
    const JIXOsapiInterfaceTrackerListener *listener,
    const JIXOsapiInterfaceTrackerProperty *property)
{
    JIXOsapiInterfaceTracker *tracker = nullptr;
    if (JIXOsapiHeap_allocateStructure(&tracker, JIXOsapiInterfaceTracker) ==
        nullptr) {
        JIXOsapiLog_exception(SUBMODULE, &JIX_LOG_MALLOC_FAILURE_d,
                              static_cast<unsigned long>(
                                  sizeof(JIXOsapiInterfaceTracker)));
        return nullptr;
    }
    if (!JIXOsapiInterfaceTracker_initialize(tracker, listener, property)) {
        JIXOsapiLog_exception(SUBMODULE, &JIX_LOG_ANY_FAILURE_s, "init failure");
        JIXOsapiHeap_freeStructure(tracker);
        return nullptr;
    }
    return tracker;
}

void JIXOsapiInterfaceTracker_delete(JIXOsapiInterfaceTracker *tracker)
{
    if (tracker == nullptr) return;
    JIXOsapiInterfaceTracker_finalize(tracker);
    JIXOsapiHeap_freeStructure(tracker);
}

int JIXOsapiInterfaceTracker_initialize(
    JIXOsapiInterfaceTracker *tracker,
    const JIXOsapiInterfaceTrackerListener *listener,
    const JIXOsapiInterfaceTrackerProperty *property)
{
    if (tracker == nullptr) {
        JIXOsapiLog_exception(SUBMODULE, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    /* Cleared first, so that finalization accepts the tracker after any
     * failure, a refusal included. */
    std::memset(tracker, 0, sizeof *tracker);
    tracker->netlinkSocket = -1;
    if (property == nullptr) {
        JIXOsapiLog_exception(SUBMODULE, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    tracker->loanMutex =
        JIXOsapiSemaphore_new(JIX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
    if (tracker->loanMutex == nullptr) {
        JIXOsapiLog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s,
                              "interfaceDataLoanMutex mutex");
        return 0;
    }
    tracker->family = property->family;
    tracker->requiredFlags = property->requiredFlags;
    JIXOsapiInterfaceTracker_updateInterfaces(tracker);

    /* The listener is in place before a thread can read it; the first
     * snapshot above was taken without it and is never notified. */
    if (listener != nullptr) tracker->listener = *listener;

    if (property->mode == JIX_OSAPI_INTERFACE_TRACKER_MODE_POLLING) {
        tracker->waitSemaphore =
            JIXOsapiSemaphore_new(JIX_OSAPI_SEMAPHORE_KIND_BINARY, nullptr);
        if (tracker->waitSemaphore == nullptr) {
            JIXOsapiLog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s,
                                  "wait semaphore");
            JIXOsapiInterfaceTracker_finalize(tracker);
            return 0;
        }
        tracker->pollingPeriod = property->pollingPeriod;
        tracker->pollingThread =
            startThread(JIX_OSAPI_INTERFACE_TRACKER_POLLING_THREAD_NAME,
                        pollingThreadMain, tracker);
        if (tracker->pollingThread == nullptr) {
            JIXOsapiLog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s,
                                  JIX_OSAPI_INTERFACE_TRACKER_POLLING_THREAD_NAME);
            JIXOsapiInterfaceTracker_finalize(tracker);
            return 0;
        }
    } else if (property->mode == JIX_OSAPI_INTERFACE_TRACKER_MODE_NOTIFICATION ||
               property->mode == JIX_OSAPI_INTERFACE_TRACKER_MODE_NOTIFICATION2) {
        if (!openNetlink(tracker)) {
            JIXOsapiInterfaceTracker_finalize(tracker);
            return 0;
        }
        tracker->notificationThread =
            startThread(JIX_OSAPI_INTERFACE_TRACKER_NOTIFICATION_THREAD_NAME,
                        notificationThreadMain, tracker);
        if (tracker->notificationThread == nullptr) {
            JIXOsapiLog_exception(
                SUBMODULE, &JIX_LOG_CREATION_FAILURE_s,
                JIX_OSAPI_INTERFACE_TRACKER_NOTIFICATION_THREAD_NAME);
            JIXOsapiInterfaceTracker_finalize(tracker);
            return 0;
        }
    }
    return 1;
}

void JIXOsapiInterfaceTracker_finalize(JIXOsapiInterfaceTracker *tracker)
{
    if (tracker == nullptr) return;
    if (tracker->waitSemaphore != nullptr) {
        if (tracker->pollingThread != nullptr &&
            JIXOsapiSemaphore_give(tracker->waitSemaphore) !=
                JIX_OSAPI_SEMAPHORE_STATUS_OK) {
            JIXOsapiLog_exception(SUBMODULE, &JIX_LOG_MUTEX_GIVE_FAILURE);
        }
    }
    if (tracker->pollingThread != nullptr) {
        JIXOsapiJoinableThread_delete(tracker->pollingThread);
        tracker->pollingThread = nullptr;
    }
    if (tracker->waitSemaphore != nullptr) {
        JIXOsapiSemaphore_delete(tracker->waitSemaphore);
        tracker->waitSemaphore = nullptr;
    }
    __atomic_store_n(&tracker->stopFlag, 1, __ATOMIC_RELEASE);
    if (tracker->notificationThread != nullptr) {
        JIXOsapiJoinableThread_delete(tracker->notificationThread);
        tracker->notificationThread = nullptr;
    }
    if (tracker->netlinkSocket >= 0) {
        close(tracker->netlinkSocket);
        tracker->netlinkSocket = -1;
    }
    if (tracker->loanMutex == nullptr) return;
    if (JIXOsapiSemaphore_take(tracker->loanMutex, nullptr) !=
        JIX_OSAPI_SEMAPHORE_STATUS_OK) {
        JIXOsapiLog_exception(SUBMODULE, &JIX_LOG_MUTEX_TAKE_FAILURE);
    }
    freeListing(&tracker->scratch);
    freeListing(&tracker->previous);
    freeListing(&tracker->current);
    if (JIXOsapiSemaphore_give(tracker->loanMutex) !=
        JIX_OSAPI_SEMAPHORE_STATUS_OK) {
        JIXOsapiLog_exception(SUBMODULE, &JIX_LOG_MUTEX_GIVE_FAILURE);
    }
    JIXOsapiSemaphore_delete(tracker->loanMutex);
    tracker->loanMutex = nullptr;
}

/* ------------------------------------------------------------------------
 * Loans */

int JIXOsapiInterfaceTracker_loanInterfaceArray(
    JIXOsapiInterfaceTracker *tracker, JIXOsapiInterface **array, int *count)
{
    static const char *const CONTEXT = "JIXOsapiInterfaceTracker_takeInterfaces";
    if (tracker == nullptr || array == nullptr || count == nullptr) {
        JIXOsapiLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, CONTEXT,
                               &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    if (JIXOsapiSemaphore_take(tracker->loanMutex, nullptr) !=
        JIX_OSAPI_SEMAPHORE_STATUS_OK) {
        JIXOsapiLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, CONTEXT,
                               &JIX_LOG_MUTEX_TAKE_FAILURE);
        return 0;
    }
    *array = tracker->current.array;
    *count = tracker->current.count;
    return 1;
}

int JIXOsapiInterfaceTracker_returnInterfaceArrayLoan(
    JIXOsapiInterfaceTracker *tracker)
{
    static const char *const CONTEXT =
        "JIXOsapiInterfaceTracker_returnInterfaces";
    if (tracker == nullptr) {
        JIXOsapiLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, CONTEXT,
                               &JIX_LOG_ANY_FAILURE_s, "Interface Tracker null");
        return 0;
    }
    if (JIXOsapiSemaphore_give(tracker->loanMutex) !=
        JIX_OSAPI_SEMAPHORE_STATUS_OK) {
        JIXOsapiLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, CONTEXT,
                               &JIX_LOG_MUTEX_GIVE_FAILURE);
        return 0;
    }
    return 1;
}

/* ------------------------------------------------------------------------
 * Updates and notification */

int JIXOsapiInterfaceTracker_updateInterfaces(JIXOsapiInterfaceTracker *tracker)
{
    if (JIXOsapiSemaphore_take(tracker->loanMutex, nullptr) !=
        JIX_OSAPI_SEMAPHORE_STATUS_OK) {
        JIXOsapiLog_exception(SUBMODULE, &JIX_LOG_MUTEX_TAKE_FAILURE);
        return 0;
    }
    const int changed = updateUnsafe(tracker);
    if (JIXOsapiSemaphore_give(tracker->loanMutex) !=
        JIX_OSAPI_SEMAPHORE_STATUS_OK) {
        JIXOsapiLog_exception(SUBMODULE, &JIX_LOG_MUTEX_GIVE_FAILURE);
    }
    return changed;
}

int JIXOsapiInterfaceTracker_updateInterfacesAndNofify(
    JIXOsapiInterfaceTracker *tracker)
{
    const int changed = JIXOsapiInterfaceTracker_updateInterfaces(tracker);
    const JIXOsapiInterfaceTrackerOnInterfaceChangeFunction callback =
        tracker->listener.onInterfaceChange;
    if (!changed || callback == nullptr) return changed;
    const JIXOsapiInterfaceTrackerListing &previous = tracker->previous;
    for (int i = 0; i < previous.count; ++i) {
        if (!previous.status[i].removed) continue;
        const JIXOsapiInterfaceTrackerEvent event = {
            JIX_OSAPI_INTERFACE_TRACKER_EVENT_REMOVED, &previous.array[i]};
        callback(tracker->listener.userData, tracker, &event);
    }
    const JIXOsapiInterfaceTrackerListing &current = tracker->current;
    for (int i = 0; i < current.count; ++i) {
        if (current.status[i].added) {
            const JIXOsapiInterfaceTrackerEvent event = {
                JIX_OSAPI_INTERFACE_TRACKER_EVENT_ADDED, &current.array[i]};
            callback(tracker->listener.userData, tracker, &event);
        }
        if (current.status[i].changed) {
            const JIXOsapiInterfaceTrackerEvent event = {
                JIX_OSAPI_INTERFACE_TRACKER_EVENT_CHANGED, &current.array[i]};
            callback(tracker->listener.userData, tracker, &event);
        }
    }
    return changed;
}
