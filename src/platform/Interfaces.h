/* JIXOsapiInterfaces: listings of the host's interface addresses of one
 * family, taken from the system's interface-address list (getifaddrs). A
 * listing keeps that list alive because its records point into it.
 * Layer: platform. Threads: re-entrant; a listing belongs to one caller,
 * which serialises its use. */
#ifndef PLATFORM_INTERFACES_H
#define PLATFORM_INTERFACES_H

#include "platform/Log.h"

#include <ifaddrs.h>
#include <sys/socket.h>

#include <cstdint>

/* Interface flags of this layer (JIXOsapiSocket_translateFlags). */
constexpr uint32_t JIX_OSAPI_SOCKET_INTERFACE_FLAG_UP = 0x01;
constexpr uint32_t JIX_OSAPI_SOCKET_INTERFACE_FLAG_BROADCAST = 0x02;
constexpr uint32_t JIX_OSAPI_SOCKET_INTERFACE_FLAG_LOOPBACK = 0x04;
constexpr uint32_t JIX_OSAPI_SOCKET_INTERFACE_FLAG_POINTOPOINT = 0x08;
constexpr uint32_t JIX_OSAPI_SOCKET_INTERFACE_FLAG_MULTICAST = 0x10;
constexpr uint32_t JIX_OSAPI_SOCKET_INTERFACE_FLAG_RUNNING = 0x20;

/* The state of a listing's system list. */
constexpr int JIX_OSAPI_INTERFACES_STATE_NONE = 0;    /* no list */
constexpr int JIX_OSAPI_INTERFACES_STATE_OWNED = -1;  /* made by this layer */

/* One listed address. name and address point into the listing's system list
 * and live as long as it does. */
struct JIXOsapiInterface {
    char *name;               /* interface name (not owned) */
    uint32_t index;           /* interface index (if_nametoindex) */
    struct sockaddr *address; /* sockaddr_in or sockaddr_in6 (not owned) */
    uint32_t flags;           /* the layer's flags */
};

/* Lists the interfaces of a family kind (1 IPv4, 2 IPv6) whose flags hold
 * requiredFlags. The four listing values travel together: *list and *state
 * (the system list and its state), *array and *count (the records; *count is
 * the capacity on input and the number filled on output). A previous list is
 * freed; the array is reused when large enough, else replaced. reportSkipped
 * logs skipped interfaces as warnings; reserved is ignored.
 * Returns: 1, or 0 (logged) on inconsistent arguments, an unsupported family
 * or a system failure. Ownership: the caller owns the listing and frees it
 * with JIXOsapiSocket_freeInterfaces. */
int JIXOsapiSocket_getInterfaces(struct ifaddrs **list, int *state,
                                 JIXOsapiInterface **array, int *count,
                                 int family, unsigned requiredFlags,
                                 int reportSkipped, int reserved);

/* The IPv4 listing of JIXOsapiSocket_getInterfaces: every AF_INET entry that
 * is up and running as far as requiredFlags asks (only those two bits are
 * looked at). Returns: 1, or 0 (logged). */
int JIXOsapiInterfaces_getIPv4Interfaces(struct ifaddrs **list, int *state,
                                         JIXOsapiInterface **array,
                                         int *count, unsigned requiredFlags,
                                         int reportSkipped, int reserved);

/* The listing of every entry of addressFamily (AF_INET6) whose translated
 * flags hold all of requiredFlags. Returns: 1, or 0 (logged). */
int JIXOsapiInterfaces_getIPv6Interfaces(int addressFamily,
                                         struct ifaddrs **list, int *state,
                                         JIXOsapiInterface **array,
                                         int *count, unsigned requiredFlags,
                                         int reportSkipped, int reserved);

/* Frees a listing: the system list when there is one (a warning when state
 * is not -1), then the array when there is one. count is not used. */
void JIXOsapiSocket_freeInterfaces(int state, struct ifaddrs *list, int count,
                                   JIXOsapiInterface *array);

/* Returns: the layer's flags for the system's interface flags. */
uint32_t JIXOsapiSocket_translateFlags(unsigned systemFlags);

#endif
