/* VEXA_Transport_UDP: the UDP transport, one plug-in for both IP families
 * (class id 1 IPv4; 2 and 5 IPv6). The family supplies a socket factory and
 * an interface listener (UdpFlavour.cpp); the plug-in selects the host's
 * interfaces (UdpInterface.cpp), owns a default unicast socket and one
 * multicast send socket per selected interface, creates receive and send
 * resources, sends gathered datagrams and receives one datagram at a time
 * (UdpResource.cpp), and follows interface changes reported by its tracker
 * (UdpChange.cpp).
 *
 * Layer: transport. Threads: send runs from any number of threads without
 * the plug-in mutex, on immutable socket snapshots it holds by a counted
 * reference; receive runs on the thread that owns the receive resource;
 * resource creation and destruction, interface updates, the transport
 * listener and the fake interface go through the plug-in mutex. */
#ifndef TRANSPORT_UDP_H
#define TRANSPORT_UDP_H

#include "transport/Transport.h"

#include "platform/Clock.h"

#include <netinet/in.h>

#include <cstdint>

/* The RTPS vendor id of this implementation: carried by the ping. */
constexpr uint8_t VEXA_TRANSPORT_UDP_VENDOR_ID[2] = {0x01, 0x77};

/* Size of the ping and of the unblock token. */
constexpr int VEXA_TRANSPORT_UDP_CONTROL_MESSAGE_SIZE = 16;

/* Most parts of one gathered send. */
constexpr int VEXA_TRANSPORT_UDP_GATHER_MAX = 128;

/* Name of the fake interface. */
constexpr const char *VEXA_TRANSPORT_UDP_FAKE_INTERFACE_NAME = "fake0";

/* Class id 5: the older UDPv6 class id, accepted as IPv6. */
constexpr VEXA_Transport_ClassId_t VEXA_TRANSPORT_CLASSID_UDPv6_OLD = 5;

/* The UDP property: the common property, then the UDP fields in order.
 * public_address is not owned: copies share the source's text. */
struct VEXA_Transport_UDP_Property {
    VEXA_Transport_Property parent;
    int32_t send_socket_buffer_size;     /* every send socket; -1 keep */
    int32_t recv_socket_buffer_size;     /* every receive socket; -1 keep */
    int32_t unicast_enabled;             /* 0/1 */
    int32_t multicast_enabled;           /* 0/1 */
    int32_t multicast_ttl;               /* multicast send sockets */
    int32_t multicast_loopback_disabled; /* 0/1 */
    int32_t ignore_loopback_interface;   /* -1, 0 or 1 */
    int32_t ignore_nonup_interfaces;     /* deprecated; 1 */
    int32_t ignore_nonrunning_interfaces; /* deprecated; 0 */
    int32_t no_zero_copy;                /* 0/1, verified only */
    int32_t send_blocking;               /* 0 never, 1 always, 2 unicast only */
    int32_t enable_v4mapped;             /* IPv6 only */
    int32_t use_checksum;                /* 0: IPv4 send sockets skip it */
    uint32_t transport_priority_mask;    /* 0: no priorities */
    int32_t transport_priority_mapping_low;
    int32_t transport_priority_mapping_high;
    int32_t send_ping;                   /* 0/1 */
    uint32_t interface_poll_period;      /* milliseconds */
    int32_t reuse_multicast_receive_resource; /* 0/1 */
    int32_t protocol_overhead_max;       /* IP and UDP header octets */
    int32_t disable_interface_tracking;  /* 0/1 */
    const char *public_address;          /* not owned; NULL none */
};

/* The defaults of each family. */
extern const VEXA_Transport_UDP_Property VEXA_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
extern const VEXA_Transport_UDP_Property VEXA_TRANSPORT_UDPV6_PROPERTY_DEFAULT;

/* One selected interface. The first three fields are those of
 * VEXA_Transport_Interface, so an entry can be handed out as one. */
struct VEXA_Transport_IP_Interface {
    VEXA_Transport_ClassId_t classid;
    VEXA_Transport_Address address;
    int32_t status;  /* 1 UP and RUNNING (events: 1 when selected) */
    uint32_t flags;  /* JIX_OSAPI_SOCKET_INTERFACE_FLAG_* */
    char name[16];   /* at most 15 characters, terminated */
    int32_t index;   /* the system's interface index */
};
static_assert(sizeof(VEXA_Transport_IP_Interface) == 48,
              "interface entry: 48 octets");

/* Eight counters: odd-port octets sent, received, messages sent, received;
 * then the same four for even ports. */
struct VEXA_Transport_UDP_Statistics {
    uint64_t odd_port_octets_sent;
    uint64_t odd_port_octets_received;
    uint64_t odd_port_messages_sent;
    uint64_t odd_port_messages_received;
    uint64_t even_port_octets_sent;
    uint64_t even_port_octets_received;
    uint64_t even_port_messages_sent;
    uint64_t even_port_messages_received;
};

struct VEXA_Transport_UDP_Plugin;  /* opaque: UdpImpl.h */

/* The socket factory of a family: three operations, each taking the
 * factory first. */
struct VEXA_Transport_UDP_SocketFactory {
    /* Creates a send socket: unicast without interface, else multicast on
     * that interface. *portOut (when given) gets the bound port.
     * Returns: the socket, or -1. */
    int (*create_send_socket)(const VEXA_Transport_UDP_SocketFactory *factory,
                              int32_t *portOut, VEXA_Transport_UDP_Plugin *plugin,
                              const VEXA_Transport_Address *interfaceAddress,
                              const int32_t *interfaceIndex);
    /* Creates a receive socket bound to *portInOut (0 any; the bound port
     * is written back), joined to group when one is given. */
    int (*create_receive_socket)(const VEXA_Transport_UDP_SocketFactory *factory,
                                 int32_t *portInOut, VEXA_Transport_UDP_Plugin *plugin,
                                 const VEXA_Transport_Address *group);
    /* Closes socket; -1 is ignored. Returns: 1, or 0. */
    int (*destroy_socket)(const VEXA_Transport_UDP_SocketFactory *factory,
                          int socket);
};

/* The interface filter of a family. */
struct VEXA_Transport_UDP_InterfaceListener {
    /* Returns: 1 to use the interface; *multicastAllowed set to 0 or 1. */
    int (*onInterface)(const VEXA_Transport_UDP_InterfaceListener *listener,
                       VEXA_Transport_UDP_Plugin *plugin, int *multicastAllowed,
                       const VEXA_Transport_IP_Interface *iface,
                       const char *name);
};

/* The filter record handed to the selection: its first member is the
 * operation, called with the record itself. */
struct VEXA_Transport_IP_InterfaceFilter {
    int (*filter)(const VEXA_Transport_IP_InterfaceFilter *filter,
                  VEXA_Transport_UDP_Plugin *plugin,
                  const VEXA_Transport_IP_Interface *iface, int *multicastAllowed);
};

/* The process-wide default transport listener (both words NULL). */
extern VEXA_Transport_Listener VEXA_Transport_UDP_g_networkListener;

extern const VEXA_Transport_UDP_SocketFactory VEXA_Transport_UDPv4_g_socketFactory;
extern const VEXA_Transport_UDP_SocketFactory VEXA_Transport_UDPv6_g_socketFactory;
extern const VEXA_Transport_UDP_InterfaceListener VEXA_Transport_UDPv4_g_interfaceListener;
extern const VEXA_Transport_UDP_InterfaceListener VEXA_Transport_UDPv6_g_interfaceListener;

/* ------------------------------------------------------------------------
 * Property */

/* Checks the common part, then every UDP field, logging each failure.
 * Returns: 1 when all pass. */
int VEXA_Transport_UDP_Property_verify(const VEXA_Transport_UDP_Property *property);
/* Copies every field, then deep-copies the common part (public_address is
 * shared). Returns: 1, or 0. */
int VEXA_Transport_UDP_Property_copy(VEXA_Transport_UDP_Property *destination,
                                     const VEXA_Transport_UDP_Property *source);
/* Finalizes the common part only. */
void VEXA_Transport_UDP_Property_finalize(VEXA_Transport_UDP_Property *property);

/* ------------------------------------------------------------------------
 * Plug-in lifecycle */

/* Creates a plug-in of the family the class id selects, with factory and
 * listener (NULL: the family's) and clock (NULL: no per-worker times).
 * Returns: the plug-in, or NULL (logged). Ownership: the caller deletes it
 * through its delete_cEA. */
VEXA_Transport_UDP_Plugin *VEXA_Transport_UDP_newI(
    const VEXA_Transport_UDP_Property *property,
    const VEXA_Transport_UDP_SocketFactory *factory,
    const VEXA_Transport_UDP_InterfaceListener *listener, JIXClock *clock);
/* The family entry points: NULL property takes the family's defaults; a
 * class id of the other family is refused with "class id not supported". */
VEXA_Transport_Plugin *VEXA_Transport_UDPv4_newI(
    const VEXA_Transport_UDP_Property *property,
    const VEXA_Transport_UDP_SocketFactory *factory,
    const VEXA_Transport_UDP_InterfaceListener *listener, JIXClock *clock);
VEXA_Transport_Plugin *VEXA_Transport_UDPv6_newI(
    const VEXA_Transport_UDP_Property *property,
    const VEXA_Transport_UDP_SocketFactory *factory,
    const VEXA_Transport_UDP_InterfaceListener *listener, JIXClock *clock);
/* Deletes the plug-in (NULL does nothing); accepts a half-built one. */
void VEXA_Transport_UDP_delete_cEA(VEXA_Transport_Plugin *self, REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Small operations */

const char *VEXA_Transport_UDP_get_class_name_cEA(VEXA_Transport_Plugin *self);
int VEXA_Transport_UDP_string_to_address_cEA(VEXA_Transport_Plugin *self,
                                             VEXA_Transport_Address *address,
                                             const char *text);
int VEXA_Transport_UDP_get_receive_interfaces_cEA(
    VEXA_Transport_Plugin *self, int32_t *foundMore, int32_t *count,
    VEXA_Transport_Interface *array, int32_t size);
int VEXA_Transport_UDP_register_listener_cEA(VEXA_Transport_Plugin *self,
                                             const VEXA_Transport_Listener *listener);
void VEXA_Transport_UDP_Address_print(const VEXA_Transport_Address *address,
                                      const char *label, int indent);
void VEXA_Transport_UDP_get_statistics(VEXA_Transport_Plugin *self,
                                       VEXA_Transport_UDP_Statistics *out);
/* Copies the address of selected interface index. Returns: 1, or 0 when
 * the index is not below the interface count. */
int VEXA_Transport_UDP_get_ip_address_by_idx(VEXA_Transport_Plugin *self, int index,
                                             VEXA_Transport_Address *out);
int VEXA_Transport_UDP_get_ignore_loopback_interface_status(VEXA_Transport_Plugin *self);
int VEXA_Transport_UDP_assert_fake_ip_address(VEXA_Transport_Plugin *self,
                                              const VEXA_Transport_Address *address);
int VEXA_Transport_UDP_remove_fake_ip_address(VEXA_Transport_Plugin *self);
/* Returns: 1, 2, or 0 for a plug-in of another class (or NULL). */
int VEXA_Transport_IP_get_family(const VEXA_Transport_Plugin *self);
/* Maps a transport priority into the type-of-service range. */
int32_t VEXA_Transport_UDP_map_transport_priority(
    const VEXA_Transport_UDP_Property *property, int32_t priority);
int VEXA_Transport_UDP_setTransportPriority(VEXA_Transport_UDP_Plugin *me, int socket,
                                            int32_t value);
void VEXA_Transport_UDP_set_priority_range(VEXA_Transport_UDP_Plugin *me, int32_t value);
void VEXA_Transport_UDP_get_priority_range(VEXA_Transport_UDP_Plugin *me,
                                           int32_t *low, int32_t *high);

/* ------------------------------------------------------------------------
 * Interface selection */

/* Fills *array (grown as needed; *count, *capacity in/out) from the
 * tracker's loan, or the platform's listing without a tracker.
 * Returns: 1, or 0 (logged). */
int VEXA_Transport_IP_query_interfaces(VEXA_Transport_UDP_Plugin *me,
                                       struct JIXOsapiInterfaceTracker *tracker,
                                       VEXA_Transport_IP_Interface **array,
                                       int32_t *count, int32_t *capacity,
                                       uint32_t requiredFlags, int report);
/* Compacts array in place (state, filter, loopback rules). *loopbackOut
 * points at the kept loopback entry or NULL. Returns: 1. */
int VEXA_Transport_IP_selectValidInterfaces(
    VEXA_Transport_UDP_Plugin *me, VEXA_Transport_IP_Interface *array,
    VEXA_Transport_IP_Interface **loopbackOut, int32_t *count, int ignoreLoopback,
    const VEXA_Transport_IP_InterfaceFilter *filter);
int VEXA_Transport_UDP_onIPInterface(const VEXA_Transport_IP_InterfaceFilter *filter,
                                     VEXA_Transport_UDP_Plugin *plugin,
                                     const VEXA_Transport_IP_Interface *iface,
                                     int *multicastAllowed);
/* The allow and deny decision for an interface of family 1 or 2. */
int VEXA_Transport_IP_isAddressAllowed(int *multicastAllowed,
                                       const VEXA_Transport_IP_Interface *iface,
                                       const char *name,
                                       const VEXA_Transport_Property *property,
                                       int family);
/* Returns: 1 when some pattern of list matches text. */
int VEXA_Transport_IP_isAddressContainedInList(const char *text, char **list,
                                               int32_t length, int family);
/* Expands an IPv6 text (or pattern, patternMode 1) into eight four-character
 * groups in out (40 octets). Returns: 1, or 0 with out empty when the text
 * has more than eight groups or a group longer than four characters. */
int VEXA_Transport_IP_expandIPv6Address(char *out, const char *text, int patternMode);
/* IPv4: equal addresses; IPv6: equal interface indices. */
int VEXA_Transport_IP_interfacesAreEqual(const VEXA_Transport_IP_Interface *a,
                                         const VEXA_Transport_IP_Interface *b,
                                         int family);

/* ------------------------------------------------------------------------
 * Resources, send and receive: the plug-in slots (see Transport.h). */
int VEXA_Transport_UDP_send(VEXA_Transport_Plugin *self,
                            const VEXA_Transport_SendResource_t *resource,
                            const VEXA_Transport_Address *destination,
                            VEXA_Transport_Port_t port, int32_t priority,
                            const VEXA_Transport_Buffer *buffers, int32_t count,
                            REDAWorker *worker);
int VEXA_Transport_UDP_receive_rEA(VEXA_Transport_Plugin *self,
                                   VEXA_Transport_Message *message,
                                   const VEXA_Transport_Buffer *buffer,
                                   const VEXA_Transport_RecvResource_t *resource,
                                   REDAWorker *worker);
int VEXA_Transport_UDP_unblock_receive_rrEA(VEXA_Transport_Plugin *self,
                                            const VEXA_Transport_RecvResource_t *resource,
                                            REDAWorker *worker);
int VEXA_Transport_UDP_create_recvresource_rrEA(VEXA_Transport_Plugin *self,
                                                VEXA_Transport_RecvResource_t *out,
                                                VEXA_Transport_Port_t *port,
                                                const VEXA_Transport_Address *group,
                                                int32_t priority);
void VEXA_Transport_UDP_destroy_recvresource_rrEA(
    VEXA_Transport_Plugin *self, const VEXA_Transport_RecvResource_t *resource);
int VEXA_Transport_UDP_share_recvresource_rrEA(VEXA_Transport_Plugin *self,
                                               const VEXA_Transport_RecvResource_t *resource,
                                               VEXA_Transport_Port_t port,
                                               const VEXA_Transport_Address *group,
                                               int32_t priority);
int VEXA_Transport_UDP_unshare_recvresource_rrEA(VEXA_Transport_Plugin *self,
                                                 const VEXA_Transport_RecvResource_t *resource,
                                                 VEXA_Transport_Port_t port,
                                                 const VEXA_Transport_Address *group,
                                                 int32_t priority);
int VEXA_Transport_UDP_create_sendresource_srEA(VEXA_Transport_Plugin *self,
                                                VEXA_Transport_SendResource_t *out,
                                                const VEXA_Transport_Address *destination,
                                                VEXA_Transport_Port_t port,
                                                int32_t priority);
void VEXA_Transport_UDP_destroy_sendresource_srEA(
    VEXA_Transport_Plugin *self, const VEXA_Transport_SendResource_t *resource);
int VEXA_Transport_UDP_share_sendresource_srEA(VEXA_Transport_Plugin *self,
                                               const VEXA_Transport_SendResource_t *resource,
                                               const VEXA_Transport_Address *destination,
                                               VEXA_Transport_Port_t port,
                                               int32_t priority);
int VEXA_Transport_UDP_unshare_sendresource_srEA(VEXA_Transport_Plugin *self,
                                                 const VEXA_Transport_SendResource_t *resource,
                                                 const VEXA_Transport_Address *destination,
                                                 VEXA_Transport_Port_t port,
                                                 int32_t priority);
/* Returns: 1 when address is this host's (loopback, public or selected). */
int VEXA_Transport_UDP_is_local_address(VEXA_Transport_UDP_Plugin *me,
                                        const VEXA_Transport_Address *address);

/* ------------------------------------------------------------------------
 * Family helpers */

/* Bind with the any-address or ip (host order); see the socket helpers.
 * Returns: the bound port, or 0 (logged; "%#X in use" for a taken port). */
int VEXA_Transport_UDPv4_Socket_bind_with_ip(int socket, int port, uint32_t ip);
int VEXA_Transport_UDPv4_Socket_bind(int socket, int port);
int VEXA_Transport_UDPv6_Socket_bind_with_ip(int socket, int port, const struct in6_addr *ip);
int VEXA_Transport_UDPv6_Socket_bind(int socket, int port);
/* The address text of family 1 / 2. Returns: 1, or 0. */
int VEXA_Transport_UDPv4_Address_to_string(const VEXA_Transport_Address *address, char *text,
                                           int size);
int VEXA_Transport_UDPv6_Address_to_string(const VEXA_Transport_Address *address, char *text,
                                           int size);

/* The ping datagram: "RTPS", 2.1, the vendor id, "VEXAPING". */
extern const uint8_t VEXA_TRANSPORT_UDP_PING[VEXA_TRANSPORT_UDP_CONTROL_MESSAGE_SIZE];

/* Test support: the 16-octet unblock token of a plug-in. */
void VEXA_Transport_UDP_get_unblock_token(VEXA_Transport_Plugin *self, uint8_t *out);

#endif
