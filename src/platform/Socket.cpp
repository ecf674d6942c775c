/* Sockets over the BSD interface.
 *
 * Design notes:
 * 1. The layer keeps no state but the module's once-flag; every operation
 *    works on the caller's descriptor and buffers only.
 * 2. Sockets are created with SOCK_CLOEXEC so a descriptor never leaks into
 *    a program another thread executes between socket() and fcntl().
 * 3. The gathered send builds its vectors on the stack (16 entries) and so
 *    refuses more buffers rather than write past them. */
#include "platform/Socket.h"

#include "platform/SocketImpl.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Wraps the BSD socket calls in functions that take portable kinds and option ids, turning them
// into system constants before the call. Option calls of both families meet in one id lookup over
// a table, and multicast joins and leaves go through the IPv6 option path. Binds of either family
// share a helper that reports the port really bound. Send, receive and ioctl pass the system's
// result on, so errno matters to their callers; refused arguments return -1, or 0 from the binds.
const JIXLogMessageRecord JIX_OSAPI_SOCKET_LOG_INTERFACE_INFO_ssX = {
    0x2024000, "interface %s: addr=%s, flag %#X\n"};
// The letters after the last underscore of a record's name list the arguments its format takes, in
// order: s a string, X an unsigned shown in hexadecimal, d an int. A changed format needs the
// matching change in the arguments of every logging call that names the record.
const JIXLogMessageRecord JIX_OSAPI_SOCKET_LOG_IOCTL_FAILURE_sX = {
    0x2024001, "ioctl(%s) error %#X\n"};
const JIXLogMessageRecord JIX_OSAPI_SOCKET_LOG_GETSOCKOPT_FAILURE_sX = {
    0x2024002, "getsockopt(%s) error %#X\n"};
const JIXLogMessageRecord JIX_OSAPI_SOCKET_LOG_SETSOCKOPT_FAILURE_sX = {
    0x2024003, "setsockopt(%s) error %#X\n"};
const JIXLogMessageRecord JIX_OSAPI_SOCKET_LOG_RESOLVER_FAILURE_sXs = {
    0x2024004, "%s error %#X for host %s\n"};
const JIXLogMessageRecord JIX_OSAPI_SOCKET_LOG_RESOLVER_FAILURE_sXss = {
    0x2024005, "%s error %#X (%s) for host %s\n"};
const JIXLogMessageRecord JIX_OSAPI_SOCKET_LOG_INTERFACE_FLAG_XX = {
    0x2024006, "interface %#X, flag %#X\n"};
const JIXLogMessageRecord JIX_OSAPI_SOCKET_LOG_REG_FAILURE_sd = {
    0x2024007, "error accessing Windows registry: operation: %s error: %d\n"};
const JIXLogMessageRecord JIX_OSAPI_SOCKET_LOG_REPORT_INT_sd = {
    0x2024008, "%s: %d\n"};

namespace {

constexpr int SUBMODULE = JIX_OSAPI_SUBMODULE_MASK_SOCKET;

/* Set once the module was initialised; written without a lock (idempotent). */
int g_moduleInitialized = 0;

/* One row of the option table; a level of -1 means the family has none. */
struct OptionMapping {
    int id;        /* portable option id */
    int level4;    /* IPv4 level */
    int option4;   /* IPv4 option */
    int level6;    /* IPv6 level; -2: as IPv4 */
    int option6;   /* IPv6 option */
};

// Both markers stand in the level columns and are negative, so they can't be mistaken for a real
// level such as SOL_SOCKET or IPPROTO_IPV6.
constexpr int AS_IPV4 = -2;
constexpr int NONE = -1;

// A row with AS_IPV4 uses the same level and option for both families, because socket-level and
// TCP options don't depend on the address family; its last column is then ignored. The IP-level
// rows need a separate IPv6 pair. A new portable option needs a row here, or mapping its id fails.
constexpr OptionMapping OPTION_TABLE[] = {
    {JIX_OSAPI_SOCKET_OPTION_REUSEADDR, SOL_SOCKET, SO_REUSEADDR, AS_IPV4, 0},
    {JIX_OSAPI_SOCKET_OPTION_SENDBUF, SOL_SOCKET, SO_SNDBUF, AS_IPV4, 0},
    {JIX_OSAPI_SOCKET_OPTION_RECVBUF, SOL_SOCKET, SO_RCVBUF, AS_IPV4, 0},
    {JIX_OSAPI_SOCKET_OPTION_DROP_MEMBERSHIP, IPPROTO_IP, IP_DROP_MEMBERSHIP,
     IPPROTO_IPV6, IPV6_DROP_MEMBERSHIP},
    {JIX_OSAPI_SOCKET_OPTION_ADD_MEMBERSHIP, IPPROTO_IP, IP_ADD_MEMBERSHIP,
     IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP},
    {JIX_OSAPI_SOCKET_OPTION_MULTICAST_TTL, IPPROTO_IP, IP_MULTICAST_TTL,
     IPPROTO_IPV6, IPV6_MULTICAST_HOPS},
    {JIX_OSAPI_SOCKET_OPTION_MULTICAST_IF, IPPROTO_IP, IP_MULTICAST_IF,
     IPPROTO_IPV6, IPV6_MULTICAST_IF},
    {JIX_OSAPI_SOCKET_OPTION_MULTICAST_LOOP, IPPROTO_IP, IP_MULTICAST_LOOP,
     IPPROTO_IPV6, IPV6_MULTICAST_LOOP},
    {JIX_OSAPI_SOCKET_OPTION_NODELAY, IPPROTO_TCP, TCP_NODELAY, AS_IPV4, 0},
    {JIX_OSAPI_SOCKET_OPTION_BROADCAST, SOL_SOCKET, SO_BROADCAST, AS_IPV4, 0},
    {JIX_OSAPI_SOCKET_OPTION_LINGER, SOL_SOCKET, SO_LINGER, AS_IPV4, 0},
    {JIX_OSAPI_SOCKET_OPTION_TOS, IPPROTO_IP, IP_TOS, IPPROTO_IPV6,
     IPV6_TCLASS},
    {JIX_OSAPI_SOCKET_OPTION_V6ONLY, NONE, 0, IPPROTO_IPV6, IPV6_V6ONLY},
    {JIX_OSAPI_SOCKET_OPTION_NO_CHECK, SOL_SOCKET, SO_NO_CHECK, AS_IPV4, 0},
};

/* Fills *domain and *type for a socket kind. Returns: 1, or 0 when refused. */
bool kindToDomainAndType(int kind, int *domain, int *type)
{
    // The kinds without a version suffix mean IPv4, the same as their V4 twins. For an unknown
    // kind neither output is written, so the caller must test the result before using them.
    switch (kind) {
    case JIX_OSAPI_SOCKET_KIND_UDP:
    case JIX_OSAPI_SOCKET_KIND_UDPV4:
        *domain = AF_INET;
        *type = SOCK_DGRAM;
        return true;
    case JIX_OSAPI_SOCKET_KIND_TCP:
    case JIX_OSAPI_SOCKET_KIND_TCPV4:
        *domain = AF_INET;
        *type = SOCK_STREAM;
        return true;
    case JIX_OSAPI_SOCKET_KIND_UDPV6:
        *domain = AF_INET6;
        *type = SOCK_DGRAM;
        return true;
    case JIX_OSAPI_SOCKET_KIND_TCPV6:
        *domain = AF_INET6;
        *type = SOCK_STREAM;
        return true;
    default:
        return false;
    }
}

/* Binds to the address already in *address (of length size) and reads back
 * what was bound. Returns: the port in host order, or 0. */
template <typename Address>
int bindAndReadBack(int socket, Address *address, uint16_t *boundPort,
                    const char *context)
{
    // The length comes from the template type, since sockaddr_in and sockaddr_in6 differ in size
    // and bind needs the exact one for the family.
    if (bind(socket, reinterpret_cast<struct sockaddr *>(address),
             sizeof(Address)) != 0) {
        // errno is saved first because the logging call may change it. A port already in use is
        // not logged: the caller sees only the 0 and can try another port.
        const int error = errno;
        if (error != EADDRINUSE) {
            JIXOsapiSocket_logOsFailure(JIX_LOG_BIT_EXCEPTION, SUBMODULE,
                                        context, "bind", error);
        }
        return 0;
    }
    socklen_t length = sizeof(Address);
    // getsockname overwrites *address with what the system bound, and boundPort must point into
    // that same structure to see the update. Example: a request for port 0 lets the system choose;
    // if it picks 50000, the port field now holds 50000 in network order and ntohs returns 50000.
    // If this call fails the result is 0 although the socket is already bound.
    if (getsockname(socket, reinterpret_cast<struct sockaddr *>(address),
                    &length) != 0) {
        JIXOsapiSocket_logOsFailure(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                                    "getsockname", errno);
        return 0;
    }
    return ntohs(*boundPort);
}

/* Joins or leaves an IPv6 group through the option id. */
int changeMembership(int socket, const struct sockaddr_in6 *group,
                     unsigned interfaceIndex, int optionId,
                     const char *context)
{
    // The group is read as a sockaddr_in6 and its address copied as 16 bytes, so a structure of
    // another family has to be refused before that.
    if (group == nullptr || group->sin6_family != AF_INET6) {
        JIXOsapiLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                               &JIX_LOG_ANY_FAILURE_s, "bad address family");
        return -1;
    }
    struct ipv6_mreq request;
    std::memset(&request, 0, sizeof request);
    request.ipv6mr_multiaddr = group->sin6_addr;
    // An interface index of 0 leaves the choice of interface to the system.
    request.ipv6mr_interface = interfaceIndex;
    return JIXOsapiSocket6_setOption(socket, optionId, &request,
                                     static_cast<int>(sizeof request));
}

/* Reads an option by id with a family's mapping. */
int getOptionForFamily(int socket, int optionId, void *value,
                       socklen_t *length, int family, const char *context)
{
    int level = 0;
    int notMapped = 1;
    const int option =
        JIXOsapiSocket_mapOptionId(optionId, family, &level, &notMapped);
    // The blocking option has no row in the table, so it can be set but not read back through
    // here; asking for it ends in this branch.
    if (notMapped) {
        JIXOsapiLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                               &JIX_LOG_PRECONDITION_FAILURE);
        return -1;
    }
    // Cleared so that a non-zero errno after the call stems from this call and not from an earlier
    // one.
    errno = 0;
    return getsockopt(socket, level, option, value, length);
}

}  // namespace

/* ------------------------------------------------------------------------
 * Module and gather buffers */

int JIXOsapiSocketGatherBuffer_init(JIXOsapiSocketGatherBuffer *buffer)
{
    // Only the length is reset; the pointer keeps what it held and must be set before a non-empty
    // buffer is sent.
    buffer->length = 0;
    return 1;
}

// Nothing is freed: the bytes a gather buffer points to stay the property of whoever supplied
// them.
void JIXOsapiSocketGatherBuffer_finalize(JIXOsapiSocketGatherBuffer *) {}

// May be called any number of times and always succeeds; the host name lookup calls it on each
// use.
int JIXOsapiSocketModule_init()
{
    g_moduleInitialized = 1;
    return 1;
}

void JIXOsapiSocketModule_finalize() {}

/* ------------------------------------------------------------------------
 * Creation, kinds and options */

int JIXOsapiSocket_create(int kind)
{
    int domain = 0;
    int type = 0;
    if (!kindToDomainAndType(kind, &domain, &type)) {
        JIXOsapiLog_exception(SUBMODULE, &JIX_LOG_PRECONDITION_FAILURE);
        return -1;
    }
    // Protocol 0 selects the default for the type, UDP for datagrams and TCP for streams. A
    // failure of socket() itself is returned as -1 without a log entry, leaving errno to the
    // caller.
    return socket(domain, type | SOCK_CLOEXEC, 0);
}

// Translates the portable family constant, not a socket kind. The 0 returned for any other value
// equals AF_UNSPEC on common systems, so a caller has to check for it before passing it on.
int JIXOsapiSocket_addressFamilyFromKind(int family)
{
    if (family == JIX_OSAPI_SOCKET_AF_INET) return AF_INET;
    if (family == JIX_OSAPI_SOCKET_AF_INET6) return AF_INET6;
    JIXOsapiLog_exception(SUBMODULE, &JIX_LOG_ANY_FAILURE_s,
                          "family not supported");
    return 0;
}

// Returns the system's option number and stores its level. Success is told by *notMapped alone,
// which starts at 1 and is cleared only when a row fits; *level is written only then, so callers
// must test the flag before using either value.
int JIXOsapiSocket_mapOptionId(int optionId, int family, int *level,
                               int *notMapped)
{
    *notMapped = 1;
    if (optionId == JIX_OSAPI_SOCKET_OPTION_EXCLUSIVE_ADDRESS) {
        JIXOsapiLog_warn(SUBMODULE, &JIX_OSAPI_SOCKET_LOG_SETSOCKOPT_FAILURE_sX,
                         "Exclusive address use not supported", 0u);
        return JIX_OSAPI_SOCKET_OPTION_UNSUPPORTED;
    }
    if (family != JIX_OSAPI_SOCKET_AF_INET &&
        family != JIX_OSAPI_SOCKET_AF_INET6) {
        return -1;
    }
    for (const OptionMapping &row : OPTION_TABLE) {
        if (row.id != optionId) continue;
        int rowLevel = row.level4;
        int rowOption = row.option4;
        // Example: the TOS option for IPv6 takes IPPROTO_IPV6 with IPV6_TCLASS, while REUSEADDR
        // for IPv6 has AS_IPV4 in its row and so keeps SOL_SOCKET with SO_REUSEADDR.
        if (family == JIX_OSAPI_SOCKET_AF_INET6 && row.level6 != AS_IPV4) {
            rowLevel = row.level6;
            rowOption = row.option6;
        }
        // Reached for V6ONLY on an IPv4 socket: the row exists but has no IPv4 level, so the
        // option stays unmapped.
        if (rowLevel == NONE) return -1;
        *level = rowLevel;
        *notMapped = 0;
        return rowOption;
    }
    return -1;
}

int JIXOsapiSocket_setOption(int socket, int optionId, const void *value,
                             int length)
{
    return JIXOsapiSocket46_setOption(socket, optionId, value, length,
                                      JIX_OSAPI_SOCKET_AF_INET);
}

int JIXOsapiSocket6_setOption(int socket, int optionId, const void *value,
                              int length)
{
    return JIXOsapiSocket46_setOption(socket, optionId, value, length,
                                      JIX_OSAPI_SOCKET_AF_INET6);
}

int JIXOsapiSocket46_setOption(int socket, int optionId, const void *value,
                               int length, int family)
{
    // Blocking mode is a descriptor flag set through fcntl, not a socket option, so it must be
    // caught before the table lookup, which would reject it.
    if (optionId == JIX_OSAPI_SOCKET_OPTION_BLOCK) {
        if (value == nullptr || length < static_cast<int>(sizeof(int))) {
            JIXOsapiLog_exception(SUBMODULE, &JIX_LOG_PRECONDITION_FAILURE);
            return -1;
        }
        int blocking = 0;
        // Copied rather than read through a cast pointer, as value need not be aligned for an int.
        // Anything but 0 or 1 is then refused by JIXOsapiSocket_setBlocking.
        std::memcpy(&blocking, value, sizeof blocking);
        return JIXOsapiSocket_setBlocking(socket, blocking) == 0 ? 0 : -1;
    }
    int level = 0;
    int notMapped = 1;
    const int option =
        JIXOsapiSocket_mapOptionId(optionId, family, &level, &notMapped);
    if (notMapped) {
        JIXOsapiLog_exception(SUBMODULE, &JIX_LOG_PRECONDITION_FAILURE);
        return -1;
    }
    errno = 0;
    return setsockopt(socket, level, option, value,
                      static_cast<socklen_t>(length));
}

int JIXOsapiSocket_getOption(int socket, int optionId, void *value,
                             socklen_t *length)
{
    return getOptionForFamily(socket, optionId, value, length,
                              JIX_OSAPI_SOCKET_AF_INET, __func__);
}

int JIXOsapiSocket6_getOption(int socket, int optionId, void *value,
                              socklen_t *length)
{
    return getOptionForFamily(socket, optionId, value, length,
                              JIX_OSAPI_SOCKET_AF_INET6, __func__);
}

int JIXOsapiSocket_setBlocking(int socket, int blocking)
{
    if (blocking != 0 && blocking != 1) {
        JIXOsapiLog_exception(SUBMODULE, &JIX_LOG_PRECONDITION_FAILURE);
        return -1;
    }
    const int flags = fcntl(socket, F_GETFL);
    if (flags == -1) {
        JIXOsapiSocket_logOsFailure(JIX_LOG_BIT_EXCEPTION, SUBMODULE, __func__,
                                    "fcntl(F_GETFL)", errno);
        return -1;
    }
    // Only O_NONBLOCK is changed in the flags just read. F_SETFL replaces the whole set of status
    // flags, so writing O_NONBLOCK alone would drop others such as O_APPEND.
    const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    if (fcntl(socket, F_SETFL, wanted) == -1) {
        JIXOsapiSocket_logOsFailure(JIX_LOG_BIT_EXCEPTION, SUBMODULE, __func__,
                                    "fcntl(F_SETFL)", errno);
        return -1;
    }
    return 0;
}

/* ------------------------------------------------------------------------
 * Binding and multicast membership */

int JIXOsapiSocket_bindWithIP(int socket, struct sockaddr_in *address,
                              uint32_t ip, int port)
{
    /* A port above 65535 would be cut to 16 bits and bind some other port
     * while the caller believes it got the one it asked for. */
    if (address == nullptr || port < 0 || port > 0xFFFF) return 0;
    std::memset(address, 0, sizeof *address);
    address->sin_family = AF_INET;
    address->sin_port = htons(static_cast<uint16_t>(port));
    // ip is expected in host order: 0x7F000001 binds to 127.0.0.1. The whole of *address is an
    // output, and whatever it held before is lost.
    address->sin_addr.s_addr = htonl(ip);
    return bindAndReadBack(socket, address, &address->sin_port, __func__);
}

int JIXOsapiSocket_bind(int socket, struct sockaddr_in *address, int port)
{
    // Address 0 is INADDR_ANY, so the socket accepts traffic on all local IPv4 addresses.
    return JIXOsapiSocket_bindWithIP(socket, address, 0, port);
}

int JIXOsapiSocket6_bindWithIP(int socket, struct sockaddr_in6 *address,
                               const struct in6_addr *ip, int port)
{
    if (address == nullptr || port < 0 || port > 0xFFFF) return 0;
    // ip must not point into *address, because this clears the structure before ip is read below.
    std::memset(address, 0, sizeof *address);
    address->sin6_family = AF_INET6;
    address->sin6_port = htons(static_cast<uint16_t>(port));
    address->sin6_flowinfo = 0;
    address->sin6_scope_id = 0;
    // NULL means the wildcard address, the same as JIXOsapiSocket6_bind passes explicitly.
    address->sin6_addr = ip != nullptr ? *ip : in6addr_any;
    return bindAndReadBack(socket, address, &address->sin6_port, __func__);
}

int JIXOsapiSocket6_bind(int socket, struct sockaddr_in6 *address, int port)
{
    return JIXOsapiSocket6_bindWithIP(socket, address, &in6addr_any, port);
}

int JIXOsapiSocket_multicastAdd(int socket, const struct sockaddr_in6 *group,
                                unsigned interfaceIndex)
{
    return changeMembership(socket, group, interfaceIndex,
                            JIX_OSAPI_SOCKET_OPTION_ADD_MEMBERSHIP, __func__);
}

int JIXOsapiSocket_multicastDrop(int socket, const struct sockaddr_in6 *group,
                                 unsigned interfaceIndex)
{
    return changeMembership(socket, group, interfaceIndex,
                            JIX_OSAPI_SOCKET_OPTION_DROP_MEMBERSHIP, __func__);
}

/* ------------------------------------------------------------------------
 * Sending and receiving */

int JIXOsapiSocket_sendMessageN(const int *sockets, unsigned socketCount,
                                void *,
                                const JIXOsapiSocketGatherBuffer *buffers,
                                unsigned bufferCount, const void *destination,
                                int destinationLength)
{
    // Checked before the array is filled, as bufferCount bounds the writes to it. NULL arrays are
    // accepted when their count is 0; with no buffers an empty message is sent.
    if (bufferCount > JIX_OSAPI_SOCKET_GATHER_BUFFER_MAX ||
        (buffers == nullptr && bufferCount != 0) ||
        (sockets == nullptr && socketCount != 0)) {
        JIXOsapiLog_exception(SUBMODULE, &JIX_LOG_PRECONDITION_FAILURE);
        return -1;
    }
    struct iovec vectors[JIX_OSAPI_SOCKET_GATHER_BUFFER_MAX];
    for (unsigned i = 0; i < bufferCount; ++i) {
        vectors[i].iov_base = buffers[i].pointer;
        vectors[i].iov_len = static_cast<size_t>(buffers[i].length);
    }
    struct msghdr message;
    std::memset(&message, 0, sizeof message);
    // The cast is needed because msg_name is not const, though sendmsg only reads the address.
    message.msg_name = const_cast<void *>(destination);
    message.msg_namelen = static_cast<socklen_t>(destinationLength);
    message.msg_iov = vectors;
    message.msg_iovlen = bufferCount;

    // One message description serves all sockets, since sendmsg does not modify it. Entries of -1
    // are skipped as empty slots, and a failure on one socket does not stop the rest. The result
    // is that of the last socket tried: with {5, -1, 7} and 100 bytes it is what socket 7
    // returned, and a failure on 5 shows only in the log. With nothing to try it stays 0.
    int result = 0;
    for (unsigned i = 0; i < socketCount; ++i) {
        if (sockets[i] == -1) continue;
        result = static_cast<int>(sendmsg(sockets[i], &message, 0));
        if (result <= 0) {
            JIXOsapiSocket_logOsFailure(JIX_LOG_BIT_WARN, SUBMODULE, __func__,
                                        "sendmsg", errno);
        }
    }
    return result;
}

int JIXOsapiSocket_sendTo(int socket, const void *data, size_t length,
                          const struct sockaddr *destination,
                          int destinationLength)
{
    const ssize_t sent = sendto(socket, data, length, 0, destination,
                                static_cast<socklen_t>(destinationLength));
    // Compared as signed values, so that a result of -1 is not turned into a huge unsigned number.
    if (sent != static_cast<ssize_t>(length)) {
        JIXOsapiSocket_logOsFailure(JIX_LOG_BIT_WARN, SUBMODULE, __func__,
                                    "sendto", errno);
    }
    return static_cast<int>(sent);
}

// sourceLength works both ways: it must hold the size of source before the call and holds the
// length of the sender's address after it. Failures are not logged, so an empty non-blocking
// socket or an expired time-out is for the caller to tell from errno.
int JIXOsapiSocket_recvFrom(int socket, void *buffer, size_t size,
                            struct sockaddr *source, socklen_t *sourceLength)
{
    return static_cast<int>(
        recvfrom(socket, buffer, size, 0, source, sourceLength));
}

int JIXOsapiSocket_ioctl(int descriptor, unsigned long request,
                         void *argument)
{
    return ioctl(descriptor, request, argument);
}

/* ------------------------------------------------------------------------
 * Names */

int JIXOsapiSocket_getHostByName(void *address, const char *name)
{
    JIXOsapiSocketModule_init();
    char localName[64];
    if (name == nullptr) {
        std::memset(localName, 0, sizeof localName);
        /* The whole buffer: a name of 63 characters needs its NUL too, and
         * a longer one fails rather than being cut. */
        if (gethostname(localName, sizeof localName) != 0) {
            const int error = errno;
            char buffer[128];
            JIXOsapiLog_exception(
                SUBMODULE, &JIX_OSAPI_SOCKET_LOG_RESOLVER_FAILURE_sXss,
                "gethostname", static_cast<unsigned>(error),
                JIXOsapiUtility_getErrorString(buffer, sizeof buffer, error),
                "(null)");
            return -1;
        }
        // POSIX leaves open whether a shortened name ends in a NUL, so one is forced before the
        // buffer is used as a string.
        localName[sizeof localName - 1] = '\0';
        name = localName;
    }
    /* getaddrinfo, unlike gethostbyname, keeps no static result and may be
     * called from several threads at once. */
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    // Restricting the lookup to IPv4 is what makes the cast of ai_addr to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    struct addrinfo *found = nullptr;
    const int status = getaddrinfo(name, nullptr, &hints, &found);
    if (status != 0 || found == nullptr || found->ai_addr == nullptr) {
        // status is a resolver code, not an errno value, and so needs gai_strerror for its text.
        // The second text covers a lookup that reports success but yields no address.
        JIXOsapiLog_exception(SUBMODULE,
                              &JIX_OSAPI_SOCKET_LOG_RESOLVER_FAILURE_sXss,
                              "getaddrinfo", static_cast<unsigned>(status),
                              status != 0 ? gai_strerror(status) : "no address",
                              name);
        if (found != nullptr) freeaddrinfo(found);
        return -1;
    }
    const struct sockaddr_in *first =
        reinterpret_cast<const struct sockaddr_in *>(found->ai_addr);
    // The copy has to come before freeaddrinfo, since first points into the list being freed.
    // Further addresses of the host are ignored.
    std::memcpy(address, &first->sin_addr, sizeof first->sin_addr);
    freeaddrinfo(found);
    return 0;
}

// Takes no socket and changes no setting; the answer is the constant 0.
int JIXOsapiSocket_ignore_port_unreachable_on_receive() { return 0; }
