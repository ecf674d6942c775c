/* JIXOsapiSocket: a thin layer over BSD sockets for the UDP transports, the
 * locator parsing and the host identity. Address families hide behind small
 * kinds, socket options behind portable option ids, and the bind operations
 * report the port actually bound. Sockets are plain descriptors owned by the
 * caller. Layer: platform. Threads: every operation is re-entrant; the only
 * state is the module's once-flag, set without a lock (idempotent). */
#ifndef PLATFORM_SOCKET_H
#define PLATFORM_SOCKET_H

#include "platform/Log.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

/* Address family kinds. */
constexpr int JIX_OSAPI_SOCKET_AF_INET = 1;  /* IPv4 (AF_INET) */
constexpr int JIX_OSAPI_SOCKET_AF_INET6 = 2; /* IPv6 (AF_INET6) */

/* Socket kinds of JIXOsapiSocket_create; every other kind is refused. */
constexpr int JIX_OSAPI_SOCKET_KIND_UDP = 0;      /* IPv4 datagram */
constexpr int JIX_OSAPI_SOCKET_KIND_TCP = 1;      /* IPv4 stream */
constexpr int JIX_OSAPI_SOCKET_KIND_UDPV4 = 2;    /* IPv4 datagram */
constexpr int JIX_OSAPI_SOCKET_KIND_TCPV4 = 3;    /* IPv4 stream */
constexpr int JIX_OSAPI_SOCKET_KIND_UDPV6 = 16;   /* IPv6 datagram */
constexpr int JIX_OSAPI_SOCKET_KIND_TCPV6 = 17;   /* IPv6 stream */

/* Portable option ids, one bit each. */
constexpr int JIX_OSAPI_SOCKET_OPTION_REUSEADDR = 0x0001;
constexpr int JIX_OSAPI_SOCKET_OPTION_SENDBUF = 0x0002;
constexpr int JIX_OSAPI_SOCKET_OPTION_RECVBUF = 0x0004;
constexpr int JIX_OSAPI_SOCKET_OPTION_DROP_MEMBERSHIP = 0x0008;
constexpr int JIX_OSAPI_SOCKET_OPTION_ADD_MEMBERSHIP = 0x0010;
constexpr int JIX_OSAPI_SOCKET_OPTION_MULTICAST_TTL = 0x0020;
constexpr int JIX_OSAPI_SOCKET_OPTION_MULTICAST_IF = 0x0040;
constexpr int JIX_OSAPI_SOCKET_OPTION_MULTICAST_LOOP = 0x0080;
constexpr int JIX_OSAPI_SOCKET_OPTION_BLOCK = 0x0100;       /* blocking mode */
constexpr int JIX_OSAPI_SOCKET_OPTION_NODELAY = 0x0200;
constexpr int JIX_OSAPI_SOCKET_OPTION_BROADCAST = 0x0400;
constexpr int JIX_OSAPI_SOCKET_OPTION_LINGER = 0x0800;
constexpr int JIX_OSAPI_SOCKET_OPTION_TOS = 0x1000;
constexpr int JIX_OSAPI_SOCKET_OPTION_V6ONLY = 0x2000;      /* IPv6 only */
constexpr int JIX_OSAPI_SOCKET_OPTION_NO_CHECK = 0x4000;
constexpr int JIX_OSAPI_SOCKET_OPTION_EXCLUSIVE_ADDRESS = 0x8000; /* refused */

/* What the option mapping returns for exclusive address use. */
constexpr int JIX_OSAPI_SOCKET_OPTION_UNSUPPORTED = -1004;

/* Most buffers one gathered send takes. */
constexpr unsigned JIX_OSAPI_SOCKET_GATHER_BUFFER_MAX = 16;

/* One piece of a gathered send. The bytes are borrowed from the caller. */
struct JIXOsapiSocketGatherBuffer {
    int32_t length; /* number of bytes at pointer */
    char *pointer;  /* the bytes (not owned) */
};

/* Messages of the socket submodule (module 0x02, submodule 4). */
extern const JIXLogMessageRecord JIX_OSAPI_SOCKET_LOG_INTERFACE_INFO_ssX;
extern const JIXLogMessageRecord JIX_OSAPI_SOCKET_LOG_IOCTL_FAILURE_sX;
extern const JIXLogMessageRecord JIX_OSAPI_SOCKET_LOG_GETSOCKOPT_FAILURE_sX;
extern const JIXLogMessageRecord JIX_OSAPI_SOCKET_LOG_SETSOCKOPT_FAILURE_sX;
extern const JIXLogMessageRecord JIX_OSAPI_SOCKET_LOG_RESOLVER_FAILURE_sXs;
extern const JIXLogMessageRecord JIX_OSAPI_SOCKET_LOG_RESOLVER_FAILURE_sXss;
extern const JIXLogMessageRecord JIX_OSAPI_SOCKET_LOG_INTERFACE_FLAG_XX;
extern const JIXLogMessageRecord JIX_OSAPI_SOCKET_LOG_REG_FAILURE_sd;
extern const JIXLogMessageRecord JIX_OSAPI_SOCKET_LOG_REPORT_INT_sd;

/* Sets the gather buffer's length to 0. Returns: 1. */
int JIXOsapiSocketGatherBuffer_init(JIXOsapiSocketGatherBuffer *buffer);
/* Does nothing: a gather buffer owns nothing. */
void JIXOsapiSocketGatherBuffer_finalize(JIXOsapiSocketGatherBuffer *buffer);

/* Initialises the module (sets its once-flag). Returns: 1. */
int JIXOsapiSocketModule_init();
/* Does nothing on this platform. */
void JIXOsapiSocketModule_finalize();

/* Creates a socket of a kind (table above), close-on-exec.
 * Returns: the descriptor, or -1 (a refused kind is logged; a failed socket
 * call leaves errno set and logs nothing). Ownership: the caller closes it. */
int JIXOsapiSocket_create(int kind);

/* Returns: AF_INET for kind 1, AF_INET6 for kind 2; otherwise 0 (logged). */
int JIXOsapiSocket_addressFamilyFromKind(int family);

/* Maps an option id to the system option of a family kind (1 or 2).
 * Returns: the system option number with *level set and *notMapped 0; for
 * exclusive address use -1004 (warning logged), for any other unknown id -1,
 * both with *notMapped 1 and *level untouched. */
int JIXOsapiSocket_mapOptionId(int optionId, int family, int *level,
                               int *notMapped);

/* Sets an option by id with the IPv4 mapping (JIXOsapiSocket46_setOption with
 * family 1). Returns: 0, or -1. */
int JIXOsapiSocket_setOption(int socket, int optionId, const void *value,
                             int length);
/* The same with the IPv6 mapping (family 2). */
int JIXOsapiSocket6_setOption(int socket, int optionId, const void *value,
                              int length);
/* Sets an option by id for family kind 1 or 2; "BLOCK" reads *value as an
 * int (length must cover one) and sets the blocking mode. Returns: 0, or -1 (errno from setsockopt;
 * an unmapped id or bad family is logged as a precondition failure). */
int JIXOsapiSocket46_setOption(int socket, int optionId, const void *value,
                               int length, int family);

/* Reads an option by id with the IPv4 mapping into value (*length in/out).
 * Returns: getsockopt's result, or -1 (logged) for an unmapped id. */
int JIXOsapiSocket_getOption(int socket, int optionId, void *value,
                             socklen_t *length);
/* The same with the IPv6 mapping. */
int JIXOsapiSocket6_getOption(int socket, int optionId, void *value,
                              socklen_t *length);

/* Makes the socket blocking (1) or non-blocking (0), keeping its other status
 * flags. Returns: 0, or -1 when blocking is neither 0 nor 1 (precondition
 * logged) or when an fcntl call fails (logged). */
int JIXOsapiSocket_setBlocking(int socket, int blocking);

/* Binds to ip (host order) and port (0: the system chooses), filling *address
 * with the address actually bound.
 * Returns: the bound port in host order, or 0: silently for a NULL address,
 * a port outside 0..65535 or an address in use; logged for other failures. */
int JIXOsapiSocket_bindWithIP(int socket, struct sockaddr_in *address,
                              uint32_t ip, int port);
/* Binds to the any-address; see JIXOsapiSocket_bindWithIP. */
int JIXOsapiSocket_bind(int socket, struct sockaddr_in *address, int port);
/* The IPv6 form of JIXOsapiSocket_bindWithIP (ip NULL: the any-address). */
int JIXOsapiSocket6_bindWithIP(int socket, struct sockaddr_in6 *address,
                               const struct in6_addr *ip, int port);
/* Binds an IPv6 socket to the any-address; see JIXOsapiSocket_bindWithIP. */
int JIXOsapiSocket6_bind(int socket, struct sockaddr_in6 *address, int port);

/* Joins the IPv6 multicast group on the interface of that index (0: the
 * system's choice). Returns: 0, or -1 (a group not AF_INET6 is logged). */
int JIXOsapiSocket_multicastAdd(int socket, const struct sockaddr_in6 *group,
                                unsigned interfaceIndex);
/* Leaves the IPv6 multicast group; see JIXOsapiSocket_multicastAdd. */
int JIXOsapiSocket_multicastDrop(int socket, const struct sockaddr_in6 *group,
                                 unsigned interfaceIndex);

/* Sends one message, the concatenation of the buffers, to destination
 * through each socket in order (entries of -1 are skipped), copying nothing.
 * A failed send is logged as a warning and the loop goes on.
 * Returns: the result of the last sendmsg made, 0 when none was made, or -1
 * (precondition logged) for more than 16 buffers or NULL arrays with a
 * non-zero count. Requires: socketCount sockets and bufferCount buffers. */
int JIXOsapiSocket_sendMessageN(const int *sockets, unsigned socketCount,
                                void *unused,
                                const JIXOsapiSocketGatherBuffer *buffers,
                                unsigned bufferCount, const void *destination,
                                int destinationLength);

/* Sends length bytes to destination. Returns: sendto's result (a short or
 * failed send is logged as a warning). */
int JIXOsapiSocket_sendTo(int socket, const void *data, size_t length,
                          const struct sockaddr *destination,
                          int destinationLength);

/* Receives one datagram of at most size bytes; *sourceLength in/out.
 * Returns: recvfrom's count, or -1 (not logged). */
int JIXOsapiSocket_recvFrom(int socket, void *buffer, size_t size,
                            struct sockaddr *source, socklen_t *sourceLength);

/* Returns: ioctl(descriptor, request, argument). */
int JIXOsapiSocket_ioctl(int descriptor, unsigned long request,
                         void *argument);

/* Resolves name (NULL: this host's name) to its first IPv4 address, stored in
 * network order in the 4 octets at address. Thread-safe.
 * Returns: 0, or -1 (logged). */
int JIXOsapiSocket_getHostByName(void *address, const char *name);

/* Does nothing on this platform. Returns: 0. */
int JIXOsapiSocket_ignore_port_unreachable_on_receive();

#endif
