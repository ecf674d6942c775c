/* VEXA_Transport_UDP interface changes: on each tracker event the plug-in
 * selects its interfaces again, drops what vanished, moves every
 * per-interface socket to its interface's new position, opens sockets and
 * joins groups on what came, and tells the transport listener.
 *
 * Design notes:
 * 1. Everything runs under the plug-in mutex except the listener call.
 * 2. Per-interface sockets live in published sets that senders hold by a
 *    counted reference (UdpImpl.h). The update never edits a published set:
 *    it builds the next set, carrying a socket over as a duplicate
 *    descriptor of the old one (close-on-exec, as every socket of the
 *    plug-in), and publishes it; the old set closes its own descriptors
 *    when its last sender lets it go. A socket of a
 *    vanished interface, one mapped beyond the new count and one displaced
 *    when several IPv6 entries map to one position are thus all closed.
 * 3. An interface counts as new when no old interface is equal to it with
 *    the same flags: an interface whose flags changed is dropped as vanished
 *    and then rebuilt as new, so it regains its sockets and memberships. */
#include "transport/UdpImpl.h"

#include "transport/SocketUtil.h"
#include "transport/TransportLog.h"

#include "platform/Heap.h"
#include "platform/Interfaces.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

const JIXLogMessageRecord LOG_EVENT_sss = {0x2088401, "detected event on interface %s (%s): %s\n"};
const JIXLogMessageRecord LOG_EVENT_ss = {0x2088402, "detected event on interface %s: %s\n"};
const JIXLogMessageRecord LOG_FAILURE_s = {0x2088403, "!%s\n"};
const JIXLogMessageRecord LOG_CREATE_FAILURE_s = {0x2088404, "!create %s\n"};
const JIXLogMessageRecord LOG_SETSOCKOPT_sX = {0x2088405, "setsockopt(%s) error %#X\n"};

constexpr uint32_t UP_RUNNING =
    JIX_OSAPI_SOCKET_INTERFACE_FLAG_UP | JIX_OSAPI_SOCKET_INTERFACE_FLAG_RUNNING;
constexpr uint32_t FLAG_MULTICAST = JIX_OSAPI_SOCKET_INTERFACE_FLAG_MULTICAST;

const char *kindName(int32_t kind)
{
    switch (kind) {
    case 0: return "DELETED";
    case 1: return "NEW";
    case 2: return "CHANGED";
    default: return "<UNKNOWN>";
    }
}

template <typename T>
T *nodeOwner(REDAInlineListNode *node)
{
    return reinterpret_cast<T *>(node); /* the node is the first member */
}

/* The next socket set of one holder: old sockets carried by map, as
 * duplicates. Returns: the set, or NULL (logged). */
VEXA_Transport_UDP_SocketSet *remap(VEXA_Transport_UDP_Plugin *me,
                                    const VEXA_Transport_UDP_SocketSet *old, const int32_t *map,
                                    int32_t oldCount, int32_t newCount)
{
    const int sub = VEXA_Transport_UDP_submodule(me);
    VEXA_Transport_UDP_SocketSet *next = VEXA_Transport_UDP_SocketSet_new(me->factory, newCount);
    if (next == nullptr) {
        VEXA_TransportLog_exception(sub, &JIX_LOG_ANY_s, "allocateIntArray failed");
        return nullptr;
    }
    const int32_t limit = old == nullptr ? 0 : (old->count < oldCount ? old->count : oldCount);
    for (int32_t i = 0; i < limit; ++i) {
        if (old->sockets[i] == -1 || map[i] == -1) continue;
        if (map[i] >= newCount) {
            VEXA_TransportLog_exception(sub, &JIX_LOG_ANY_s, "incorrect interface mapping");
            continue;
        }
        /* Close-on-exec like the original (dup alone clears it), so that no
         * program this process starts inherits the socket. */
        const int copy = fcntl(old->sockets[i], F_DUPFD_CLOEXEC, 0);
        if (copy < 0) {
            VEXA_TransportLog_exception(sub, &JIX_LOG_OS_FAILURE_sXs, "dup", errno,
                                        std::strerror(errno));
            continue;
        }
        /* Several IPv6 entries of one interface may map to one position:
         * the last one stays and the one it displaces is closed. */
        if (next->sockets[map[i]] != -1) close(next->sockets[map[i]]);
        next->sockets[map[i]] = copy;
    }
    return next;
}

/* Joins (1) or leaves (0) group on iface for the resource r.
 * Returns: whether the option was set. */
bool updateMembership(VEXA_Transport_UDP_Plugin *me, VEXA_Transport_UDP_RecvResource *r,
                      const VEXA_Transport_IP_Interface *iface, const VEXA_Transport_Address *group,
                      int join)
{
    const int sub = VEXA_Transport_UDP_submodule(me);
    int error = 0;
    if (VEXA_Transport_UDP_setMulticastGroupOption(me, r->socket, join, iface, group, &error)) {
        return true;
    }
    VEXA_TransportLog_local(sub, &LOG_SETSOCKOPT_sX, join ? "ADD_MEMBERSHIP" : "DROP_MEMBERSHIP",
                            error);
    if (join) {
        VEXA_TransportLog_local(sub, &JIX_LOG_ANY_s,
                                "Multicast address may have already been added to interface.");
    }
    return false;
}

/* Joins (1) or leaves (0) every multicast receive resource's groups, its
 * own and those its shares joined, on iface; a join wakes the resource's
 * receive thread with the token. */
void updateReceiveMemberships(VEXA_Transport_UDP_Plugin *me,
                              const VEXA_Transport_IP_Interface *iface, int join)
{
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&me->multicastRecvResources); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        VEXA_Transport_UDP_RecvResource *r = nodeOwner<VEXA_Transport_UDP_RecvResource>(n);
        bool joined = updateMembership(me, r, iface, &r->group, join);
        for (int32_t i = 0; i < r->sharedGroupCount; ++i) {
            joined = updateMembership(me, r, iface, &r->sharedGroups[i], join) || joined;
        }
        if (join && joined) VEXA_Transport_UDP_send_unblock_message(me, r);
    }
}

/* Steps 3 to 9 of one update. Requires: the mutex. Returns: 1/0. */
int updateInterfaces(VEXA_Transport_UDP_Plugin *me)
{
    const char *context = "VEXA_Transport_UDP_updateInterfaces";
    const int sub = VEXA_Transport_UDP_submodule(me);
    const int family = me->family;
    int32_t newCount = 0;
    if (!VEXA_Transport_IP_query_interfaces(me, me->tracker, &me->spare, &newCount,
                                            &me->spareCapacity, UP_RUNNING, 0)) {
        VEXA_TransportLog_logContext(JIX_LOG_BIT_EXCEPTION, sub, context, &JIX_LOG_ANY_s,
                                     "query interfaces failed");
        return 0;
    }
    VEXA_Transport_IP_Interface *newLoopback = nullptr;
    VEXA_Transport_IP_selectValidInterfaces(me, me->spare, &newLoopback, &newCount,
                                            me->ignoreLoopback, &me->filter);
    const int32_t oldCount = me->interfaceCount;
    VEXA_Transport_IP_Interface *olds = me->interfaces;
    VEXA_Transport_IP_Interface *news = me->spare;

    int32_t *map = nullptr;
    if (oldCount > 0 && JIXOsapiHeap_allocateArray(&map, oldCount, int32_t) == nullptr) {
        VEXA_TransportLog_exception(sub, &JIX_LOG_ANY_s, "allocateIntArray failed");
        return 0;
    }
    /* 5: partners and vanished interfaces. */
    for (int32_t i = 0; i < oldCount; ++i) {
        map[i] = -1;
        for (int32_t k = 0; k < newCount; ++k) {
            if (VEXA_Transport_IP_interfacesAreEqual(&olds[i], &news[k], family) &&
                olds[i].flags == news[k].flags) {
                map[i] = k;
                break;
            }
        }
        if (map[i] == -1 && (olds[i].flags & FLAG_MULTICAST)) {
            updateReceiveMemberships(me, &olds[i], 0);
        }
    }
    /* 6 and 7: the next sets. Nothing is published before all exist. */
    const int32_t holders = REDAInlineList_getSize(&me->sendResources);
    VEXA_Transport_UDP_SocketSet **nextSets = nullptr;
    int ok = 1;
    if (holders > 0 &&
        JIXOsapiHeap_allocateArray(&nextSets, holders, VEXA_Transport_UDP_SocketSet *) == nullptr) {
        VEXA_TransportLog_exception(sub, &JIX_LOG_ANY_s, "allocateIntArray failed");
        ok = 0;
    }
    int32_t h = 0;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&me->sendResources); ok && n != nullptr;
         n = REDAInlineListNode_getNext(n), ++h) {
        VEXA_Transport_UDP_SendResource *s = nodeOwner<VEXA_Transport_UDP_SendResource>(n);
        VEXA_Transport_UDP_SocketSet *old = VEXA_Transport_UDP_SocketSlot_acquire(&s->multicast);
        nextSets[h] = remap(me, old, map, oldCount, newCount);
        VEXA_Transport_UDP_SocketSet_release(old);
        if (nextSets[h] == nullptr) {
            VEXA_TransportLog_logContext(JIX_LOG_BIT_EXCEPTION, sub,
                                         "VEXA_Transport_UDP_reMapMulticastSendResources",
                                         &JIX_LOG_ANY_s, "remapMultisocketArray failed");
            VEXA_TransportLog_exception(sub, &JIX_LOG_ANY_s,
                                        "interface mapping failed for send resources ");
            ok = 0;
        }
    }
    VEXA_Transport_UDP_SocketSet *ownNext = nullptr;
    if (ok) {
        VEXA_Transport_UDP_SocketSet *old = VEXA_Transport_UDP_SocketSlot_acquire(&me->multicast);
        if (old != nullptr || newCount > 0) {
            ownNext = remap(me, old, map, oldCount, newCount);
            if (ownNext == nullptr) {
                VEXA_TransportLog_exception(sub, &JIX_LOG_ANY_s,
                                            "interface mapping failed for me->_multisocket");
                ok = 0;
            }
        }
        VEXA_Transport_UDP_SocketSet_release(old);
    }
    /* 8: new interfaces (no old one equal with the same flags). A later
     * entry of a new interface (an IPv6 link listed once per address) is
     * served by the sockets and memberships of its first, as at creation. */
    for (int32_t j = 0; ok && ownNext != nullptr && j < newCount; ++j) {
        if ((news[j].flags & FLAG_MULTICAST) == 0) continue;
        bool isNew = true;
        for (int32_t i = 0; i < oldCount && isNew; ++i) {
            isNew = !(VEXA_Transport_IP_interfacesAreEqual(&olds[i], &news[j], family) &&
                      olds[i].flags == news[j].flags);
        }
        if (!isNew || VEXA_Transport_IP_hasEarlierEqualInterface(news, j, family)) continue;
        h = 0;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&me->sendResources); n != nullptr;
             n = REDAInlineListNode_getNext(n), ++h) {
            VEXA_Transport_UDP_SendResource *s = nodeOwner<VEXA_Transport_UDP_SendResource>(n);
            /* Every listed resource has sockets of its own (made for its
             * priority, with or without a mask): each needs the new one. */
            if (s->priority == 0) continue;
            if (nextSets[h]->sockets[j] != -1) continue;
            nextSets[h]->sockets[j] = VEXA_Transport_UDP_createMulticastSocket(me, &news[j],
                                                                               s->priority);
            if (nextSets[h]->sockets[j] == -1) {
                VEXA_TransportLog_exception(sub, &LOG_CREATE_FAILURE_s, "multicast socket");
                if (VEXA_Transport_Log_enabled(JIX_LOG_BIT_EXCEPTION, sub)) {
                    VEXA_Transport_Address_print(&news[j].address, "interface address", 1);
                }
            }
        }
        updateReceiveMemberships(me, &news[j], 1);
        if (ownNext->sockets[j] == -1) {
            ownNext->sockets[j] = VEXA_Transport_UDP_createMulticastSocket(me, &news[j], 0);
            if (ownNext->sockets[j] == -1) {
                VEXA_TransportLog_exception(sub, &LOG_CREATE_FAILURE_s, "multicast socket");
                if (VEXA_Transport_Log_enabled(JIX_LOG_BIT_EXCEPTION, sub)) {
                    VEXA_Transport_Address_print(&news[j].address, "interface", 1);
                }
            }
        }
    }
    if (map != nullptr) JIXOsapiHeap_freeArray(map);
    if (!ok) {
        for (int32_t k = 0; nextSets != nullptr && k < holders; ++k) {
            VEXA_Transport_UDP_SocketSet_release(nextSets[k]);
        }
        VEXA_Transport_UDP_SocketSet_release(ownNext);
        if (nextSets != nullptr) JIXOsapiHeap_freeArray(nextSets);
        return 0;
    }
    /* 9: swap and publish. */
    me->spare = olds;
    const int32_t oldCapacity = me->interfaceCapacity;
    me->interfaceCapacity = me->spareCapacity;
    me->spareCapacity = oldCapacity;
    me->interfaces = news;
    me->interfaceCount = newCount;
    me->loopback = newLoopback;
    VEXA_Transport_UDP_publishAddresses(me);
    h = 0;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&me->sendResources); n != nullptr;
         n = REDAInlineListNode_getNext(n), ++h) {
        VEXA_Transport_UDP_SocketSlot_publish(
            &nodeOwner<VEXA_Transport_UDP_SendResource>(n)->multicast, nextSets[h]);
    }
    if (ownNext != nullptr) VEXA_Transport_UDP_SocketSlot_publish(&me->multicast, ownNext);
    if (nextSets != nullptr) JIXOsapiHeap_freeArray(nextSets);
    return 1;
}

}  // namespace

int VEXA_Transport_UDP_OnInterfaceChangeCallback(void *plugin, JIXOsapiInterfaceTracker *,
                                                 const JIXOsapiInterfaceTrackerEvent *event)
{
    VEXA_Transport_UDP_Plugin *me = static_cast<VEXA_Transport_UDP_Plugin *>(plugin);
    const int sub = VEXA_Transport_UDP_submodule(me);
    VEXA_Transport_IP_Interface record;
    std::memset(&record, 0, sizeof record);
    record.classid = me->property.parent.classid;
    const JIXOsapiInterface *changed = event != nullptr ? event->interface : nullptr;
    if (changed != nullptr) {
        if (changed->address != nullptr) {
            VEXA_Transport_SocketUtil_Address_to_transportAddress(changed->address,
                                                                  &record.address, me->family);
        }
        record.index = static_cast<int32_t>(changed->index);
    }
    if (VEXA_Transport_Log_enabled(JIX_LOG_BIT_LOCAL, sub)) {
        char text[VEXA_TRANSPORT_ADDRESS_STRING_BUFFER_SIZE];
        VEXA_Transport_Address_to_string_with_protocol_family_format(
            &record.address, text, sizeof text, me->family);
        const char *kind = kindName(event != nullptr ? event->kind : -1);
        if (changed != nullptr && changed->name != nullptr) {
            VEXA_TransportLog_local(sub, &LOG_EVENT_sss, text, changed->name, kind);
        } else {
            VEXA_TransportLog_local(sub, &LOG_EVENT_ss, text, kind);
        }
    }
    if (!VEXA_Transport_UDP_take(me)) return 0;
    if (!updateInterfaces(me)) {
        VEXA_TransportLog_exception(sub, &LOG_FAILURE_s, "interface update failed");
    }
    for (int32_t i = 0; i < me->interfaceCount && record.status == 0; ++i) {
        if (VEXA_Transport_IP_interfacesAreEqual(&record, &me->interfaces[i], me->family)) {
            record.status = 1;
        }
    }
    const VEXA_Transport_Listener listener = me->listener;
    VEXA_Transport_UDP_give(me);
    if (listener.on_interface_changed != nullptr) {
        listener.on_interface_changed(listener.user_data, &me->parent,
                                      reinterpret_cast<const VEXA_Transport_Interface *>(&record));
    }
    return 0;
}
