/* VEXA_Transport_UDPv4 and VEXA_Transport_UDPv6: the family entry points,
 * the socket factory of each family and its interface listener. */
#include "transport/UdpImpl.h"

#include "transport/TransportLog.h"

#include "platform/Socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#ifndef SO_NO_CHECK
// Used only where the system headers lack the option, so that v4CreateSend still compiles.
#define SO_NO_CHECK 11
#endif

namespace {

// The letters ending each record name give the arguments a call must pass, in order: s for text, X
// for hexadecimal, d for decimal. Ports and errno values logged through X therefore appear in
// hexadecimal: port 7400 reads 0X1CE8.
const JIXLogMessageRecord LOG_FAILURE_s = {0x2088301, "!%s\n"};
const JIXLogMessageRecord LOG_SETSOCKOPT_sX = {0x2088302, "setsockopt(%s) error %#X\n"};
const JIXLogMessageRecord LOG_GETSOCKOPT_sX = {0x2088303, "getsockopt(%s) error %#X\n"};
const JIXLogMessageRecord LOG_SEND_SIZE_dd = {
    0x2088304,
    "The specified send_socket_buffer_size, %d, was not set. The actual send socket buffer size is %d\n"};
const JIXLogMessageRecord LOG_RECV_SIZE_dd = {
    0x2088305,
    "The specified recv_socket_buffer_size, %d, was not set. The actual receive socket buffer size is %d\n"};
const JIXLogMessageRecord LOG_INVALID_PORT_d = {0x2088306, "invalid port %d\n"};
const JIXLogMessageRecord LOG_BOUND_X = {0x2088307, "bound to %#X\n"};
const JIXLogMessageRecord LOG_IN_USE_X = {0x2088308, "%#X in use\n"};

constexpr uint32_t FLAG_UP = JIX_OSAPI_SOCKET_INTERFACE_FLAG_UP;
constexpr uint32_t FLAG_MULTICAST = JIX_OSAPI_SOCKET_INTERFACE_FLAG_MULTICAST;
constexpr int SUB4 = VEXA_TRANSPORT_SUBMODULE_MASK_UDP;
constexpr int SUB6 = VEXA_TRANSPORT_SUBMODULE_MASK_UDPV6;

// Family 1 opens an IPv4 socket and every other value an IPv6 one. Close-on-exec is set in the
// same call, so no other thread can start a program between the creation and the flag. A failure
// is logged here, and callers just return -1 with nothing to close.
int openSocket(int family, int sub)
{
    const int s = ::socket(family == 1 ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        VEXA_TransportLog_exception(sub, &JIX_LOG_OS_FAILURE_sXs, "socket", errno,
                                    std::strerror(errno));
    }
    return s;
}

/* Sets and reads back a buffer size; only warnings. */
void setBufferSize(int s, int sub, int option, int32_t size, const char *name,
                   const JIXLogMessageRecord *mismatch)
{
    // A size of -1 leaves the system's own default in place, with no readback.
    if (size == -1) return;
    const int level = SOL_SOCKET;
    // A refused size does not return early: the readback below then also reports the size really
    // in force.
    if (setsockopt(s, level, option, &size, sizeof size) != 0) {
        VEXA_TransportLog_warn(sub, &LOG_SETSOCKOPT_sX, name, errno);
    }
    int actual = 0;
    socklen_t length = sizeof actual;
    if (getsockopt(s, level, option, &actual, &length) != 0) {
        VEXA_TransportLog_warn(sub, &LOG_GETSOCKOPT_sX, name, errno);
        // Without this return, actual would still be 0 and be logged as a mismatch that was never
        // measured.
        return;
    }
    /* The system may report twice the size asked; in 64 bits, since twice
     * a size above 2^30 does not fit an int. */
    if (actual != size && actual != 2 * static_cast<int64_t>(size)) {
        // For example, 65536 asked and 131072 read back is accepted as the doubled value, while
        // 1000000 asked and 425984 read back matches neither form and is logged. The socket is
        // kept in both cases.
        VEXA_TransportLog_local(sub, mismatch, size, actual);
    }
}

// Turns the outcome of a bind into the port, or 0 for failure, which works because 0 is never a
// bound port. With port 0 whatever port the system chose is accepted; otherwise the bound port
// must equal the one asked, so 70000 coming back as 4464 counts as a failure.
int bindCommon(int port, int bound, int error, int sub, const char *context)
{
    if (bound != 0 && (port == 0 || bound == port)) {
        VEXA_TransportLog_logContext(JIX_LOG_BIT_LOCAL, sub, context, &LOG_BOUND_X, bound);
        return bound;
    }
    // A fixed port that is taken gets only a warning, and the caller sees 0. With port 0 the same
    // error goes on to the exception below, since no particular port was asked for.
    if (port != 0 && error == EADDRINUSE) {
        VEXA_TransportLog_logContext(JIX_LOG_BIT_WARN, sub, context, &LOG_IN_USE_X, port);
        return 0;
    }
    VEXA_TransportLog_logContext(JIX_LOG_BIT_EXCEPTION, sub, context, &JIX_LOG_OS_FAILURE_sXs,
                                 "bind", error, std::strerror(error));
    if (port > 65535) {
        VEXA_TransportLog_logContext(JIX_LOG_BIT_EXCEPTION, sub, context, &LOG_INVALID_PORT_d, port);
    }
    return 0;
}

// Makes the socket non-blocking when the condition holds. It never closes the socket itself: with
// closeOnFailure it clears *ok and the caller must close, as v4CreateSend does. Without it a
// failure is logged and the socket stays in use in blocking mode, as in v6CreateSend.
void setNonBlockingWhen(bool when, int s, int sub, int *ok, bool closeOnFailure)
{
    if (!when) return;
    if (JIXOsapiSocket_setBlocking(s, 0) != 0) {
        VEXA_TransportLog_exception(sub, &LOG_SETSOCKOPT_sX,
                                    closeOnFailure ? "setsockopt(BLOCK)" : "BLOCK", errno);
        if (closeOnFailure) *ok = 0;
    }
}

// Joins the group on each multicast interface the plug-in currently lists. Returns 1 when at least
// one holds the membership, 0 when none was eligible, and -1 at the first real error. Joins made
// before a -1 are not undone here; the caller closes the socket, which drops them.
int joinGroupEverywhere(VEXA_Transport_UDP_Plugin *me, int s, const VEXA_Transport_Address *group,
                        int sub, bool needUp)
{
    int joined = 0;
    for (int32_t i = 0; i < me->interfaceCount; ++i) {
        const VEXA_Transport_IP_Interface *iface = &me->interfaces[i];
        if ((iface->flags & FLAG_MULTICAST) == 0) continue;
        // Only the IPv4 caller asks for the up flag; the IPv6 caller passes false and tries every
        // multicast interface.
        if (needUp && (iface->flags & FLAG_UP) == 0) continue;
        int error = 0;
        if (VEXA_Transport_UDP_setMulticastGroupOption(me, s, 1, iface, group, &error)) {
            joined = 1;
            continue;
        }
        // An address in use means the socket already has this membership, which can happen when
        // one interface is listed once per address. The first entry joins, the second gets
        // EADDRINUSE, and both count as joined.
        const bool inUse = error == EADDRINUSE;
        if (inUse) {
            VEXA_TransportLog_warn(sub, &JIX_LOG_ANY_s,
                                   "Multicast address may have already been added to interface.");
        } else {
            VEXA_TransportLog_exception(sub, &LOG_SETSOCKOPT_sX, "ADD_MEMBERSHIP", error);
        }
        if (VEXA_Transport_Log_enabled(inUse ? JIX_LOG_BIT_WARN : JIX_LOG_BIT_EXCEPTION, sub)) {
            VEXA_Transport_Address_print(group, "multicast_address_in", 1);
            VEXA_Transport_Address_print(&iface->address, "interface", 1);
        }
        if (!inUse) return -1;
        joined = 1;
    }
    // Having no interface is not an error: the socket stays open, and the interface update can
    // join the group later when an interface appears.
    if (!joined) {
        VEXA_TransportLog_warn(sub, &JIX_LOG_ANY_s, "No interface found enabled for multicast.");
    }
    return joined;
}

/* ---------------------------------------------------------------- IPv4 */

int v4CreateSend(const VEXA_Transport_UDP_SocketFactory *, int32_t *portOut,
                 VEXA_Transport_UDP_Plugin *me, const VEXA_Transport_Address *iface,
                 const int32_t *)
{
    const VEXA_Transport_UDP_Property *p = &me->property;
    if (portOut != nullptr) *portOut = 0;
    const int s = openSocket(1, SUB4);
    if (s < 0) return -1;
    int ok = 1;
    // A send_blocking of 0 makes every socket non-blocking, 2 only those made for a multicast
    // interface (iface given), and other values leave the socket blocking.
    setNonBlockingWhen(p->send_blocking == 0 || (p->send_blocking == 2 && iface != nullptr), s,
                       SUB4, &ok, true);
    if (!ok) {
        close(s);
        return -1;
    }
    if (p->use_checksum == 0) {
        const int one = 1;
        if (setsockopt(s, SOL_SOCKET, SO_NO_CHECK, &one, sizeof one) != 0) {
            VEXA_TransportLog_warn(SUB4, &LOG_SETSOCKOPT_sX, "UDP_NOCHECKSUM", errno);
        }
    }
    setBufferSize(s, SUB4, SO_SNDBUF, p->send_socket_buffer_size, "SENDBUF", &LOG_SEND_SIZE_dd);
    // Port 0 lets the system choose; the choice is handed back through portOut. The IPv6
    // counterpart does not bind here and leaves portOut at 0.
    const int bound = VEXA_Transport_UDPv4_Socket_bind(s, 0);
    if (bound == 0) {
        close(s);
        return -1;
    }
    if (portOut != nullptr) *portOut = bound;
    // Without an interface this is a unicast socket, and the multicast options below do not apply.
    if (iface == nullptr) return s;
    struct in_addr a;
    std::memcpy(&a.s_addr, iface->network_ordered_value + 12, 4);
    // This failure is fatal, unlike those of the options below, because the socket stands for one
    // interface and would otherwise send through whichever one the system picks.
    if (setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof a) != 0) {
        VEXA_TransportLog_exception(SUB4, &LOG_SETSOCKOPT_sX, "MULTICAST_IF", errno);
        close(s);
        return -1;
    }
    const unsigned char ttl = static_cast<unsigned char>(p->multicast_ttl);
    if (setsockopt(s, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, 1) != 0) {
        VEXA_TransportLog_warn(SUB4, &LOG_SETSOCKOPT_sX, "MULTICAST_TTL", errno);
    }
    if (p->multicast_loopback_disabled) {
        const unsigned char off = 0;
        if (setsockopt(s, IPPROTO_IP, IP_MULTICAST_LOOP, &off, 1) != 0) {
            VEXA_TransportLog_warn(SUB4, &LOG_SETSOCKOPT_sX, "MULTICAST_LOOPBACK off", errno);
        }
    }
    return s;
}

// On entry *port is the port wanted, 0 for any; it is overwritten with the bound port only on
// success, so a failed call leaves the caller's value alone. Each failure after the open closes
// the socket.
int v4CreateReceive(const VEXA_Transport_UDP_SocketFactory *, int32_t *port,
                    VEXA_Transport_UDP_Plugin *me, const VEXA_Transport_Address *group)
{
    const VEXA_Transport_UDP_Property *p = &me->property;
    const int s = openSocket(1, SUB4);
    if (s < 0) return -1;
    uint32_t bindIp = 0;
    if (group != nullptr) {
        const int one = 1;
        // Must precede the bind: it lets several sockets share one multicast port.
        if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
            VEXA_TransportLog_exception(SUB4, &LOG_SETSOCKOPT_sX, "REUSEPORT", errno);
            close(s);
            return -1;
        }
        // Binding to the group address keeps out datagrams sent to other groups on the same port.
        // A reused resource may join further groups on this socket, so it stays bound to any
        // address and can receive them all.
        if (!p->reuse_multicast_receive_resource) {
            bindIp = VEXA_Transport_Address_to_ipv4_host_byte(group);
        }
    }
    const int bound = VEXA_Transport_UDPv4_Socket_bind_with_ip(s, *port, bindIp);
    if (bound == 0) {
        VEXA_TransportLog_warn(SUB4, &LOG_INVALID_PORT_d, *port);
        close(s);
        return -1;
    }
    setBufferSize(s, SUB4, SO_RCVBUF, p->recv_socket_buffer_size, "RECVBUF", &LOG_RECV_SIZE_dd);
    // A polled transport must get control back when no data waits, so failing to set this mode
    // closes the socket.
    if (p->parent.properties_bitmap & VEXA_TRANSPORT_PROPERTY_BIT_POLLED) {
        if (JIXOsapiSocket_setBlocking(s, 0) != 0) {
            VEXA_TransportLog_exception(SUB4, &JIX_LOG_ANY_s, "setsockopt(NO_BLOCK)");
            close(s);
            return -1;
        }
    }
    // Only a negative result is fatal; 0, no eligible interface, keeps the socket.
    if (group != nullptr && joinGroupEverywhere(me, s, group, SUB4, true) < 0) {
        close(s);
        return -1;
    }
    *port = bound;
    return s;
}

// Serves both families. A value of -1 means there is no socket and counts as success, so callers
// need not test for it.
int destroySocket(const VEXA_Transport_UDP_SocketFactory *, int s)
{
    if (s == -1) return 1;
    if (close(s) != 0) {
        VEXA_TransportLog_exception(SUB4, &JIX_LOG_OS_FAILURE_sXs, "close", errno,
                                    std::strerror(errno));
        return 0;
    }
    return 1;
}

/* ---------------------------------------------------------------- IPv6 */

void setV6Only(int s, const VEXA_Transport_UDP_Property *p)
{
    if (p->enable_v4mapped) return;
    const int one = 1;
    if (setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0) {
        VEXA_TransportLog_warn(SUB6, &LOG_SETSOCKOPT_sX, "V6ONLY", errno);
    }
}

int v6CreateSend(const VEXA_Transport_UDP_SocketFactory *, int32_t *portOut,
                 VEXA_Transport_UDP_Plugin *me, const VEXA_Transport_Address *iface,
                 const int32_t *index)
{
    const VEXA_Transport_UDP_Property *p = &me->property;
    if (portOut != nullptr) *portOut = 0;
    const int s = openSocket(2, SUB6);
    if (s < 0) return -1;
    int ok = 1;
    setNonBlockingWhen(p->send_blocking == 0 || (p->send_blocking == 2 && iface != nullptr), s,
                       SUB6, &ok, false);
    setBufferSize(s, SUB6, SO_SNDBUF, p->send_socket_buffer_size, "SENDBUF", &LOG_SEND_SIZE_dd);
    setV6Only(s, p);
    if (iface == nullptr) return s;
    // IPv6 selects the interface by index, not by address. Without an index, 0 leaves the choice
    // to the system.
    const unsigned ifIndex = index != nullptr ? static_cast<unsigned>(*index) : 0u;
    if (setsockopt(s, IPPROTO_IPV6, IPV6_MULTICAST_IF, &ifIndex, sizeof ifIndex) != 0) {
        VEXA_TransportLog_exception(SUB6, &LOG_SETSOCKOPT_sX, "MULTICAST_IF", errno);
        close(s);
        return -1;
    }
    const int hops = p->multicast_ttl;
    if (setsockopt(s, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops) != 0) {
        VEXA_TransportLog_warn(SUB6, &LOG_SETSOCKOPT_sX, "MULTICAST_TTL", errno);
    }
    if (p->multicast_loopback_disabled) {
        const unsigned char off = 0;
        if (setsockopt(s, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &off, 1) != 0) {
            VEXA_TransportLog_warn(SUB6, &LOG_SETSOCKOPT_sX, "MULTICAST_LOOPBACK off", errno);
        }
    }
    return s;
}

int v6CreateReceive(const VEXA_Transport_UDP_SocketFactory *, int32_t *port,
                    VEXA_Transport_UDP_Plugin *me, const VEXA_Transport_Address *group)
{
    const VEXA_Transport_UDP_Property *p = &me->property;
    const int s = openSocket(2, SUB6);
    if (s < 0) return -1;
    if (group != nullptr) {
        const int one = 1;
        if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
            VEXA_TransportLog_exception(SUB6, &LOG_SETSOCKOPT_sX, "REUSEPORT", errno);
            close(s);
            return -1;
        }
    }
    setV6Only(s, p);
    // Unlike IPv4, the bind takes no group address, whatever reuse_multicast_receive_resource
    // says.
    const int bound = VEXA_Transport_UDPv6_Socket_bind(s, *port);
    if (bound == 0) {
        VEXA_TransportLog_warn(SUB6, &LOG_INVALID_PORT_d, *port);
        close(s);
        return -1;
    }
    setBufferSize(s, SUB6, SO_RCVBUF, p->recv_socket_buffer_size, "RECVBUF", &LOG_RECV_SIZE_dd);
    if (p->parent.properties_bitmap & VEXA_TRANSPORT_PROPERTY_BIT_POLLED) {
        if (JIXOsapiSocket_setBlocking(s, 0) != 0) {
            VEXA_TransportLog_exception(SUB6, &LOG_SETSOCKOPT_sX, "NO_BLOCK", errno);
            close(s);
            return -1;
        }
    }
    if (group != nullptr && joinGroupEverywhere(me, s, group, SUB6, false) < 0) {
        close(s);
        return -1;
    }
    *port = bound;
    return s;
}

int v4OnInterface(const VEXA_Transport_UDP_InterfaceListener *, VEXA_Transport_UDP_Plugin *me,
                  int *multicastAllowed, const VEXA_Transport_IP_Interface *iface, const char *name)
{
    return VEXA_Transport_IP_isAddressAllowed(multicastAllowed, iface, name,
                                              &me->property.parent, 1);
}

int v6OnInterface(const VEXA_Transport_UDP_InterfaceListener *, VEXA_Transport_UDP_Plugin *me,
                  int *multicastAllowed, const VEXA_Transport_IP_Interface *iface, const char *name)
{
    return VEXA_Transport_IP_isAddressAllowed(multicastAllowed, iface, name,
                                              &me->property.parent, 2);
}

// Shared constructor of both families. A null property or factory is replaced by the family's own,
// while a null listener is passed on unchanged.
VEXA_Transport_Plugin *newFamily(const VEXA_Transport_UDP_Property *property,
                                 const VEXA_Transport_UDP_Property *defaults,
                                 const VEXA_Transport_UDP_SocketFactory *factory,
                                 const VEXA_Transport_UDP_SocketFactory *familyFactory,
                                 const VEXA_Transport_UDP_InterfaceListener *listener,
                                 JIXClock *clock, bool v6)
{
    const VEXA_Transport_UDP_Property *p = property != nullptr ? property : defaults;
    const int32_t c = p->parent.classid;
    // IPv4 accepts class id 1 only; IPv6 accepts 2 and 5. The check comes before anything is
    // created, so a refusal leaves nothing to free.
    if (v6 ? (c != 2 && c != 5) : c != 1) {
        VEXA_TransportLog_exception(v6 ? SUB6 : SUB4, &LOG_FAILURE_s, "class id not supported");
        return nullptr;
    }
    VEXA_Transport_UDP_Plugin *me = VEXA_Transport_UDP_newI(
        p, factory != nullptr ? factory : familyFactory, listener, clock);
    return me != nullptr ? &me->parent : nullptr;
}

}  // namespace

// The entries are matched to the factory's fields by position, so their order must follow the
// struct.
const VEXA_Transport_UDP_SocketFactory VEXA_Transport_UDPv4_g_socketFactory = {
    v4CreateSend, v4CreateReceive, destroySocket};
const VEXA_Transport_UDP_SocketFactory VEXA_Transport_UDPv6_g_socketFactory = {
    v6CreateSend, v6CreateReceive, destroySocket};
const VEXA_Transport_UDP_InterfaceListener VEXA_Transport_UDPv4_g_interfaceListener = {v4OnInterface};
const VEXA_Transport_UDP_InterfaceListener VEXA_Transport_UDPv6_g_interfaceListener = {v6OnInterface};

VEXA_Transport_Plugin *VEXA_Transport_UDPv4_newI(const VEXA_Transport_UDP_Property *property,
                                                 const VEXA_Transport_UDP_SocketFactory *factory,
                                                 const VEXA_Transport_UDP_InterfaceListener *listener,
                                                 JIXClock *clock)
{
    return newFamily(property, &VEXA_TRANSPORT_UDPV4_PROPERTY_DEFAULT, factory,
                     &VEXA_Transport_UDPv4_g_socketFactory, listener, clock, false);
}

VEXA_Transport_Plugin *VEXA_Transport_UDPv6_newI(const VEXA_Transport_UDP_Property *property,
                                                 const VEXA_Transport_UDP_SocketFactory *factory,
                                                 const VEXA_Transport_UDP_InterfaceListener *listener,
                                                 JIXClock *clock)
{
    return newFamily(property, &VEXA_TRANSPORT_UDPV6_PROPERTY_DEFAULT, factory,
                     &VEXA_Transport_UDPv6_g_socketFactory, listener, clock, true);
}

int VEXA_Transport_UDPv4_Socket_bind_with_ip(int s, int port, uint32_t ip)
{
    struct sockaddr_in bound;
    // Cleared so that a bind failing without setting errno is not judged by an older error; a
    // stale EADDRINUSE would turn it into a mere warning in bindCommon.
    errno = 0;
    const int result = JIXOsapiSocket_bindWithIP(s, &bound, ip, port);
    return bindCommon(port, result, errno, SUB4, "VEXA_Transport_UDPv4_Socket_bindWithIp");
}

int VEXA_Transport_UDPv4_Socket_bind(int s, int port)
{
    return VEXA_Transport_UDPv4_Socket_bind_with_ip(s, port, 0);
}

int VEXA_Transport_UDPv6_Socket_bind_with_ip(int s, int port, const struct in6_addr *ip)
{
    struct sockaddr_in6 bound;
    errno = 0;
    const int result = JIXOsapiSocket6_bindWithIP(s, &bound, ip, port);
    return bindCommon(port, result, errno, SUB6, __func__);
}

int VEXA_Transport_UDPv6_Socket_bind(int s, int port)
{
    return VEXA_Transport_UDPv6_Socket_bind_with_ip(s, port, nullptr);
}

int VEXA_Transport_UDPv4_Address_to_string(const VEXA_Transport_Address *a, char *text, int size)
{
    return VEXA_Transport_Address_to_string_with_protocol_family_format(a, text, size, 1);
}

int VEXA_Transport_UDPv6_Address_to_string(const VEXA_Transport_Address *a, char *text, int size)
{
    return VEXA_Transport_Address_to_string_with_protocol_family_format(a, text, size, 2);
}
