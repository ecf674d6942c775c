/* VEXA_Transport_UDP internals shared by the Udp*.cpp files only: the
 * plug-in record, the resource records and the socket snapshots.
 *
 * Socket snapshots: the per-interface multicast send sockets of the plug-in
 * and of each send resource, with the interface addresses a send needs, are
 * published as an immutable VEXA_Transport_UDP_SocketSet. The interface
 * update builds a new set and swaps the published pointer under the plug-in
 * mutex; a send takes a counted reference (acquire) through the snapshot
 * guard and drops it when done; the sockets a set owns close when its last
 * reference drops. So no send uses a freed array or a closed descriptor.
 * Layer: transport. Threads: see Udp.h. */
#ifndef TRANSPORT_UDPIMPL_H
#define TRANSPORT_UDPIMPL_H

#include "transport/Udp.h"

#include "datastruct/InlineList.h"

#include "platform/InterfaceTracker.h"
#include "platform/Semaphore.h"

#include <atomic>
#include <cstdint>

/* An immutable set of per-interface sockets. Owns its sockets and arrays;
 * freed (sockets closed) when references reaches 0. */
struct VEXA_Transport_UDP_SocketSet {
    std::atomic<int32_t> references;  /* holders, the publisher included */
    int32_t count;                    /* entries in sockets */
    int32_t *sockets;                 /* owned; -1 entries hold none */
    int32_t ownsSockets;              /* 1: close them when freed */
    const VEXA_Transport_UDP_SocketFactory *factory; /* not owned */
};

/* A published snapshot pointer and the guard that makes taking a reference
 * atomic with reading the pointer (held for two instructions). */
struct VEXA_Transport_UDP_SocketSlot {
    std::atomic<VEXA_Transport_UDP_SocketSet *> current; /* owned reference */
    std::atomic<int32_t> guard;                          /* 1 while taken */
};

/* The interface data sends read, published like the sockets. Owned. */
struct VEXA_Transport_UDP_AddressSet {
    std::atomic<int32_t> references;
    int32_t count;                     /* selected interfaces */
    VEXA_Transport_Address *addresses; /* owned */
    VEXA_Transport_Address loopback;   /* kept loopback address or zero */
    int32_t hasLoopback;
};

/* The address a send to this host goes to, published with the address set:
 * the kept loopback interface's address, or zero for the family's own
 * loopback. Four words under a sequence count that is odd while they are
 * written, so a send reads them without the address guard. Written only
 * under addressGuard. */
struct VEXA_Transport_UDP_LoopbackTarget {
    std::atomic<uint32_t> sequence;
    std::atomic<uint32_t> words[4]; /* network-ordered octets */
};

struct VEXA_Transport_UDP_RecvResource {
    REDAInlineListNode node;   /* in the multicast receive list (plug-in mutex) */
    int32_t socket;            /* owned */
    int32_t port;              /* host order */
    int32_t multicast;         /* 1: group is valid */
    VEXA_Transport_Address group;
    VEXA_Transport_Address *sharedGroups; /* owned; other groups shares joined (mutex) */
    int32_t sharedGroupCount;             /* entries of sharedGroups, each group once (mutex) */
    uint8_t sender[28];        /* the last sender's socket address */
    std::atomic<int32_t> unblock; /* release on unblock, acquire on receive */
};

struct VEXA_Transport_UDP_SendResource {
    REDAInlineListNode node;   /* in the send-resource list (plug-in mutex) */
    int32_t socket;            /* owned; -1: the default unicast socket serves */
    int32_t port;              /* the port socket is bound to */
    VEXA_Transport_UDP_SocketSlot multicast; /* per-interface sockets or none */
    int32_t priority;
};

struct VEXA_Transport_UDP_Plugin {
    VEXA_Transport_Plugin parent;          /* property -> property.parent */
    int32_t family;                        /* 1 IPv4, 2 IPv6 */
    VEXA_Transport_UDP_Property property;  /* owned copy */
    const VEXA_Transport_UDP_SocketFactory *factory; /* not owned */
    JIXOsapiInterfaceTracker *tracker;     /* owned or NULL */
    JIXClock *clock;                       /* not owned or NULL */
    int32_t unicastSocket;                 /* owned; -1 none */
    int32_t unicastPort;
    VEXA_Transport_UDP_SocketSlot multicast; /* per-interface send sockets */
    int32_t interfaceCount;                /* mutex */
    VEXA_Transport_IP_Interface *interfaces; /* owned; mutex */
    int32_t interfaceCapacity;
    VEXA_Transport_IP_Interface *loopback; /* into interfaces or NULL; mutex */
    VEXA_Transport_IP_Interface fake;      /* mutex */
    int32_t fakeAsserted;                  /* mutex */
    const VEXA_Transport_UDP_InterfaceListener *interfaceListener; /* not owned */
    VEXA_Transport_Listener listener;      /* copy; mutex */
    uint8_t token[VEXA_TRANSPORT_UDP_CONTROL_MESSAGE_SIZE];
    REDAInlineList multicastRecvResources; /* mutex */
    REDAInlineList sendResources;          /* owning arrays; mutex */
    JIXOsapiSemaphore *mutex;              /* owned */
    VEXA_Transport_Address publicAddress;  /* zero when none */
    std::atomic<uint64_t> statistics[8];   /* relaxed counters */
    std::atomic<int32_t> priorityLow;      /* -1 until the first */
    std::atomic<int32_t> priorityHigh;
    int32_t ignoreLoopback;                /* 1: ignore_loopback_interface 1 */
    VEXA_Transport_IP_Interface *spare;    /* owned; the update's array */
    int32_t spareCapacity;
    std::atomic<VEXA_Transport_UDP_AddressSet *> addresses; /* guarded by addressGuard */
    std::atomic<int32_t> addressGuard;
    VEXA_Transport_UDP_LoopbackTarget loopbackTarget; /* follows addresses */
    VEXA_Transport_IP_InterfaceFilter filter; /* VEXA_Transport_UDP_onIPInterface */
};

/* Whether an entry before index in array is the same interface with the
 * same flags (UdpInterface.cpp): an IPv6 interface is listed once per
 * address, and the per-interface send socket of its first entry serves
 * them all, so a multicast datagram goes out once per link. */
int VEXA_Transport_IP_hasEarlierEqualInterface(const VEXA_Transport_IP_Interface *array,
                                               int32_t index, int family);

/* Submodule of the plug-in's messages. */
inline int VEXA_Transport_UDP_submodule(const VEXA_Transport_UDP_Plugin *me)
{
    return me != nullptr && me->family == 2 ? 0x100 : 0x10;
}

inline VEXA_Transport_UDP_Plugin *VEXA_Transport_UDP_of(VEXA_Transport_Plugin *self)
{
    return reinterpret_cast<VEXA_Transport_UDP_Plugin *>(self);
}

/* Snapshots (UdpResource.cpp). */
VEXA_Transport_UDP_SocketSet *VEXA_Transport_UDP_SocketSet_new(
    const VEXA_Transport_UDP_SocketFactory *factory, int32_t count);
void VEXA_Transport_UDP_SocketSet_release(VEXA_Transport_UDP_SocketSet *set);
VEXA_Transport_UDP_SocketSet *VEXA_Transport_UDP_SocketSlot_acquire(
    VEXA_Transport_UDP_SocketSlot *slot);
/* Publishes set (may be NULL) and drops the slot's reference to the old. */
void VEXA_Transport_UDP_SocketSlot_publish(VEXA_Transport_UDP_SocketSlot *slot,
                                           VEXA_Transport_UDP_SocketSet *set);
/* Publishes the interface addresses of the current array. Returns: 1/0. */
int VEXA_Transport_UDP_publishAddresses(VEXA_Transport_UDP_Plugin *me);
void VEXA_Transport_UDP_AddressSet_release(VEXA_Transport_UDP_AddressSet *set);

/* Joins (1) or leaves (0) group on the interface. Returns: 1/0; *error
 * gets errno on failure. */
int VEXA_Transport_UDP_setMulticastGroupOption(VEXA_Transport_UDP_Plugin *me, int socket,
                                               int join,
                                               const VEXA_Transport_IP_Interface *iface,
                                               const VEXA_Transport_Address *group,
                                               int *error);
/* Sends the token from the default unicast socket to group then loopback. */
void VEXA_Transport_UDP_send_unblock_message(VEXA_Transport_UDP_Plugin *me,
                                             const VEXA_Transport_UDP_RecvResource *resource);
/* Creates a per-interface send socket for resource priority (0: the
 * plug-in's own), setting its type of service. Returns: socket or -1. */
int VEXA_Transport_UDP_createMulticastSocket(VEXA_Transport_UDP_Plugin *me,
                                             const VEXA_Transport_IP_Interface *iface,
                                             int32_t priority);
int VEXA_Transport_UDP_take(VEXA_Transport_UDP_Plugin *me);
void VEXA_Transport_UDP_give(VEXA_Transport_UDP_Plugin *me);

/* The tracker's callback (UdpChange.cpp). */
int VEXA_Transport_UDP_OnInterfaceChangeCallback(void *plugin,
                                                 JIXOsapiInterfaceTracker *tracker,
                                                 const JIXOsapiInterfaceTrackerEvent *event);

#endif
