/* VEXA_Transport_SocketUtil: socket helpers of the UDP transports. Every
 * function reports failure by its result and logs once where it fails. */
#include "transport/SocketUtil.h"

#include "transport/TransportLog.h"

#include "platform/Host.h"
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr int SUBMODULE = VEXA_TRANSPORT_SUBMODULE_MASK_SOCKET;

const JIXLogMessageRecord LOG_BIND_ERROR = {0x2087001, "error binding socket\n"};
const JIXLogMessageRecord LOG_SETSOCKOPT_sX = {0x2087002, "setsockopt(%s) error %#X\n"};
const JIXLogMessageRecord LOG_PORT_IN_USE_d = {0x2087003, "%d port in use\n"};
const JIXLogMessageRecord LOG_RECEIVE_ERROR = {0x2087004, "error receiving socket message\n"};
const JIXLogMessageRecord LOG_NOT_RESOLVED_s = {
    0x2087005, "Warning: Could not resolve hostname \"%s\" to IPv6 address\n"};
const JIXLogMessageRecord LOG_CONTEXT_TEXT_ss = {0x2087006, "%s:  %s\n"};
const JIXLogMessageRecord LOG_FAILURE_s = {0x2087007, "!%s\n"};

void logOs(const char *context, const char *call, int error)
{
    VEXA_TransportLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                                 &JIX_LOG_OS_FAILURE_sXs, call, error,
                                 std::strerror(error));
}

}  // namespace

int VEXA_Transport_SocketUtil_bind(int socket, uint32_t ip, int port)
{
    struct sockaddr_in bound;
    std::memset(&bound, 0, sizeof bound);
    errno = 0;
    const int result = ip != 0 ? JIXOsapiSocket_bindWithIP(socket, &bound, ip, port)
                               : JIXOsapiSocket_bind(socket, &bound, port);
    const int error = errno;
    if (port != 0) {
        if (result == port) return port;
        if (error == EADDRINUSE) {
            VEXA_TransportLog_warn(SUBMODULE, &LOG_PORT_IN_USE_d, port);
        } else {
            logOs(__func__, "bind", error);
        }
        return 0;
    }
    if (result == 0) logOs(__func__, "bind", error);
    return result;
}

int VEXA_Transport_SocketUtil_create(uint32_t ip, int port,
                                     int sendBufferSize, int recvBufferSize)
{
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) {
        logOs(__func__, "socket", errno);
        return -1;
    }
    const int flags = fcntl(s, F_GETFD);
    if (flags < 0 || fcntl(s, F_SETFD, flags | FD_CLOEXEC) < 0) {
        /* The socket works without the mark; only a child could inherit it. */
        VEXA_TransportLog_logContext(JIX_LOG_BIT_WARN, SUBMODULE, __func__,
                                     &JIX_LOG_OS_FAILURE_sXs, "FD_CLOEXEC",
                                     errno, std::strerror(errno));
    }
    if (VEXA_Transport_SocketUtil_bind(s, ip, port) == 0) {
        VEXA_TransportLog_exception(SUBMODULE, &LOG_BIND_ERROR);
        close(s);
        return -1;
    }
    if (recvBufferSize != -1 &&
        JIXOsapiSocket_setOption(s, JIX_OSAPI_SOCKET_OPTION_RECVBUF,
                                 &recvBufferSize, sizeof recvBufferSize) != 0) {
        VEXA_TransportLog_exception(SUBMODULE, &LOG_SETSOCKOPT_sX, "RECVBUF", errno);
        close(s);
        return -1;
    }
    if (sendBufferSize != -1 &&
        JIXOsapiSocket_setOption(s, JIX_OSAPI_SOCKET_OPTION_SENDBUF,
                                 &sendBufferSize, sizeof sendBufferSize) != 0) {
        VEXA_TransportLog_exception(SUBMODULE, &LOG_SETSOCKOPT_sX, "SENDBUF", errno);
    }
    return s;
}

int VEXA_Transport_SocketUtil_destroy(int socket)
{
    if (socket == -1) return 1;
    if (close(socket) != 0) {
        logOs(__func__, "close", errno);
        return 0;
    }
    return 1;
}

int VEXA_Transport_SocketUtil_send_message(int socket,
                                           const VEXA_Transport_Buffer *buffer,
                                           const struct sockaddr_in *destination)
{
    const ssize_t sent =
        sendto(socket, buffer->pointer, static_cast<size_t>(buffer->length), 0,
               reinterpret_cast<const struct sockaddr *>(destination),
               sizeof(struct sockaddr_in));
    if (sent != buffer->length) {
        logOs(__func__, "sendto", sent < 0 ? errno : 0);
        return 0;
    }
    return 1;
}

int VEXA_Transport_SocketUtil_receive_message(int socket,
                                              VEXA_Transport_Buffer *buffer,
                                              struct sockaddr_in *source)
{
    socklen_t length = sizeof(struct sockaddr_in);
    const ssize_t got =
        recvfrom(socket, buffer->pointer, static_cast<size_t>(buffer->length), 0,
                 reinterpret_cast<struct sockaddr *>(source), &length);
    if (got < 0) {
        const int error = errno;
        buffer->length = -1;
        VEXA_TransportLog_exception(SUBMODULE, &LOG_RECEIVE_ERROR);
        logOs(__func__, "recvfrom", error);
        return 0;
    }
    buffer->length = static_cast<int32_t>(got);
    return 1;
}

void VEXA_Transport_SocketUtil_V4Address_to_transportAddress(
    const struct in_addr *address, VEXA_Transport_Address *out)
{
    std::memset(out->network_ordered_value, 0, 12);
    std::memcpy(out->network_ordered_value + 12, &address->s_addr, 4);
}

void VEXA_Transport_SocketUtil_V6Address_to_transportAddress(
    const struct in6_addr *address, VEXA_Transport_Address *out)
{
    std::memcpy(out->network_ordered_value, address->s6_addr, 16);
}

int VEXA_Transport_SocketUtil_Address_to_transportAddress(
    const struct sockaddr *address, VEXA_Transport_Address *out, int family)
{
    if (family == VEXA_TRANSPORT_SOCKETUTIL_FAMILY_V4) {
        VEXA_Transport_SocketUtil_V4Address_to_transportAddress(
            &reinterpret_cast<const struct sockaddr_in *>(address)->sin_addr, out);
        return 1;
    }
    if (family == VEXA_TRANSPORT_SOCKETUTIL_FAMILY_V6) {
        VEXA_Transport_SocketUtil_V6Address_to_transportAddress(
            &reinterpret_cast<const struct sockaddr_in6 *>(address)->sin6_addr, out);
        return 1;
    }
    VEXA_TransportLog_exception(SUBMODULE, &JIX_LOG_ANY_s,
                                "family parameter not valid");
    return 0;
}

namespace {

/* The eight-group text of a widened address. */
void wideToString(const VEXA_Transport_Address *wide, char *text)
{
    text[0] = '\0';
    VEXA_Transport_Address_to_string(wide, text, VEXA_TRANSPORT_ADDRESS_V6_STRING_SIZE);
}

/* "[address,port]" of a widened address and a network-order port. */
void bracketed(const VEXA_Transport_Address *wide, uint16_t networkPort, char *text)
{
    char part[VEXA_TRANSPORT_ADDRESS_V6_STRING_SIZE];
    wideToString(wide, part);
    std::snprintf(text, VEXA_TRANSPORT_SOCKETUTIL_SOCKADDR_STRING_SIZE, "[%s,%d]", part,
                  static_cast<int>(ntohs(networkPort)));
}

}  // namespace

void VEXA_Transport_SocketUtil_V4Address_to_string(const struct in_addr *address, char *text)
{
    VEXA_Transport_Address wide;
    VEXA_Transport_SocketUtil_V4Address_to_transportAddress(address, &wide);
    wideToString(&wide, text);
}

void VEXA_Transport_SocketUtil_V6Address_to_string(const struct in6_addr *address, char *text)
{
    VEXA_Transport_Address wide;
    VEXA_Transport_SocketUtil_V6Address_to_transportAddress(address, &wide);
    wideToString(&wide, text);
}

void VEXA_Transport_SocketUtil_sockaddrV4_to_string(const struct sockaddr_in *address,
                                                    char *text)
{
    VEXA_Transport_Address wide;
    VEXA_Transport_SocketUtil_V4Address_to_transportAddress(&address->sin_addr, &wide);
    bracketed(&wide, address->sin_port, text);
}

void VEXA_Transport_SocketUtil_sockaddrV6_to_string(const struct sockaddr_in6 *address,
                                                    char *text)
{
    VEXA_Transport_Address wide;
    VEXA_Transport_SocketUtil_V6Address_to_transportAddress(&address->sin6_addr, &wide);
    bracketed(&wide, address->sin6_port, text);
}

int VEXA_Transport_SocketUtil_V4StringAddress_to_transportAddress(
    VEXA_Transport_Address *out, const char *text)
{
    std::memset(out, 0, sizeof *out);
    if (text != nullptr && VEXA_Transport_Address_from_string(out, text)) return 1;
    uint8_t octets[4];
    if (JIXOsapiSocket_getHostByName(octets, text) != 0) {
        VEXA_TransportLog_exception(SUBMODULE, &LOG_FAILURE_s,
                                    "JIXOsapiSocket_getHostByName");
        return 0;
    }
    std::memcpy(out->network_ordered_value + 12, octets, 4);
    return 1;
}

int VEXA_Transport_SocketUtil_V6StringAddress_to_transportAddress(
    VEXA_Transport_Address *out, const char *text)
{
    char hostName[64];
    const char *name = text;
    if (name == nullptr) {
        if (gethostname(hostName, sizeof hostName - 1) != 0) {
            logOs(__func__, "gethostname", errno);
            return 0;
        }
        hostName[sizeof hostName - 1] = '\0';
        name = hostName;
    }
    if (VEXA_Transport_Address_from_string(out, name)) return 1;

    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_DGRAM;
    struct addrinfo *result = nullptr;
    const int code = getaddrinfo(name, nullptr, &hints, &result);
    int ok = 0;
    if (code != 0) {
        VEXA_TransportLog_exception(SUBMODULE, &JIX_LOG_OS_FAILURE_sXs,
                                    "getaddrinfo", code, gai_strerror(code));
        VEXA_TransportLog_warn(SUBMODULE, &LOG_CONTEXT_TEXT_ss, __func__,
                               gai_strerror(code));
    } else if (result != nullptr && result->ai_family == AF_INET6 &&
               result->ai_addrlen == sizeof(struct sockaddr_in6)) {
        VEXA_Transport_SocketUtil_V6Address_to_transportAddress(
            &reinterpret_cast<const struct sockaddr_in6 *>(result->ai_addr)->sin6_addr,
            out);
        ok = 1;
    }
    if (result != nullptr) freeaddrinfo(result);
    if (!ok) VEXA_TransportLog_exception(SUBMODULE, &LOG_NOT_RESOLVED_s, name);
    return ok;
}

int VEXA_Transport_SocketUtil_StringAddress_to_transportAddress(
    VEXA_Transport_Address *out, const char *text, int family)
{
    if (family == VEXA_TRANSPORT_SOCKETUTIL_FAMILY_V4) {
        return VEXA_Transport_SocketUtil_V4StringAddress_to_transportAddress(out, text);
    }
    if (family == VEXA_TRANSPORT_SOCKETUTIL_FAMILY_V6) {
        return VEXA_Transport_SocketUtil_V6StringAddress_to_transportAddress(out, text);
    }
    VEXA_TransportLog_exception(SUBMODULE, &JIX_LOG_ANY_s,
                                "family parameter not valid");
    return 0;
}
