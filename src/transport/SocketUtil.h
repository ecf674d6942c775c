/* VEXA_Transport_SocketUtil: stateless helpers the UDP transports use at the
 * border between BSD sockets and the 16-octet transport address: creating,
 * binding and closing an IPv4 datagram socket, sending and receiving one
 * whole datagram, converting socket addresses into transport addresses and
 * texts, and resolving address texts or host names.
 * Layer: transport. Threads: every operation is re-entrant and keeps no
 * state; failures are reported by the result and one log line under the
 * socket-utility submodule. */
#ifndef TRANSPORT_SOCKETUTIL_H
#define TRANSPORT_SOCKETUTIL_H

#include "transport/Transport.h"

#include <netinet/in.h>

#include <cstdint>

/* Room of the bracketed socket-address text "[address,port]". */
constexpr int VEXA_TRANSPORT_SOCKETUTIL_SOCKADDR_STRING_SIZE = 48;

/* Address families of the conversions. */
constexpr int VEXA_TRANSPORT_SOCKETUTIL_FAMILY_V4 = 1;
constexpr int VEXA_TRANSPORT_SOCKETUTIL_FAMILY_V6 = 2;

/* Opens an IPv4 datagram socket, marks it close-on-exec (a failure only
 * warns), binds it to ip (host order, 0 any) and port (0 any), then sets the
 * receive and the send buffer sizes that are not -1.
 * Returns: the socket, or -1 when opening, binding or the receive size
 * failed (the socket is then closed); a failed send size keeps the socket.
 * Ownership: the caller closes it with VEXA_Transport_SocketUtil_destroy. */
int VEXA_Transport_SocketUtil_create(uint32_t ip, int port,
                                     int sendBufferSize, int recvBufferSize);

/* Binds socket to ip (host order, 0 any) and port (0 any).
 * Returns: the bound port, or 0 (a requested port held elsewhere logs
 * "%d port in use\n"). */
int VEXA_Transport_SocketUtil_bind(int socket, uint32_t ip, int port);

/* Closes socket; -1 does nothing. Returns: 1, or 0 when close failed. */
int VEXA_Transport_SocketUtil_destroy(int socket);

/* Sends the buffer as one datagram to destination (IPv4, 16 octets).
 * Returns: 1 only when every octet went out, else 0 (logged). */
int VEXA_Transport_SocketUtil_send_message(int socket,
                                           const VEXA_Transport_Buffer *buffer,
                                           const struct sockaddr_in *destination);

/* Receives one datagram into buffer (length: capacity in, size out) and
 * fills source with the sender's address.
 * Returns: 1, or 0 with buffer->length -1 (logged). */
int VEXA_Transport_SocketUtil_receive_message(int socket,
                                              VEXA_Transport_Buffer *buffer,
                                              struct sockaddr_in *source);

/* Widens 4 network-order octets: twelve zero octets, then the four. */
void VEXA_Transport_SocketUtil_V4Address_to_transportAddress(
    const struct in_addr *address, VEXA_Transport_Address *out);
/* Copies the sixteen octets of an IPv6 address. */
void VEXA_Transport_SocketUtil_V6Address_to_transportAddress(
    const struct in6_addr *address, VEXA_Transport_Address *out);
/* Converts the address part of a socket address of family 1 (sockaddr_in)
 * or 2 (sockaddr_in6). Returns: 1, or 0 ("family parameter not valid"). */
int VEXA_Transport_SocketUtil_Address_to_transportAddress(
    const struct sockaddr *address, VEXA_Transport_Address *out, int family);

/* Writes the eight-group text of the address into text (40 octets). */
void VEXA_Transport_SocketUtil_V4Address_to_string(
    const struct in_addr *address, char *text);
void VEXA_Transport_SocketUtil_V6Address_to_string(
    const struct in6_addr *address, char *text);
/* Writes "[address,port]" (port in host order) into text (48 octets). */
void VEXA_Transport_SocketUtil_sockaddrV4_to_string(
    const struct sockaddr_in *address, char *text);
void VEXA_Transport_SocketUtil_sockaddrV6_to_string(
    const struct sockaddr_in6 *address, char *text);

/* Parses text (NULL: this host's own name) or resolves it as a host name
 * in family 1 or 2. Returns: 1, or 0 (logged; "family parameter not valid"
 * for another family). */
int VEXA_Transport_SocketUtil_StringAddress_to_transportAddress(
    VEXA_Transport_Address *out, const char *text, int family);
/* IPv4: the output is zeroed, then the text parsed as any address text or
 * resolved to its first IPv4 address (last four octets). Returns: 1/0. */
int VEXA_Transport_SocketUtil_V4StringAddress_to_transportAddress(
    VEXA_Transport_Address *out, const char *text);
/* IPv6: the text parsed, or resolved to its first IPv6 address.
 * Returns: 1/0 ("Could not resolve hostname" logged on failure). */
int VEXA_Transport_SocketUtil_V6StringAddress_to_transportAddress(
    VEXA_Transport_Address *out, const char *text);

#endif
