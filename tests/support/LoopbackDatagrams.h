/* LoopbackDatagrams: UDP helpers of the tests on 127.0.0.1: a port that is
 * free just now, and the carrying of datagrams a test captured over a real
 * socket pair, so what the middleware built also crosses the kernel's UDP
 * path before a test parses or dissects it. Threads: any; each call has its
 * own sockets. */
#ifndef TESTS_SUPPORT_LOOPBACKDATAGRAMS_H
#define TESTS_SUPPORT_LOOPBACKDATAGRAMS_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace jixtest {

/* Returns: a UDP port the system reports free just now (a socket bound to
 * port 0, then closed), host order; 0 when no socket could be made. */
inline uint32_t freeUdpPort()
{
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return 0;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    socklen_t l = sizeof a;
    uint32_t port = 0;
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &l) == 0) {
        port = ntohs(a.sin_port);
    }
    close(s);
    return port;
}

/* Sends octets in one datagram to 127.0.0.1 port (host order) from a
 * socket of its own. */
inline void sendToLoopback(uint32_t port, const std::string &octets)
{
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(s, octets.data(), octets.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
    close(s);
}

/* Sends each datagram from one UDP socket to a second one bound to
 * 127.0.0.1 port 0 (2 s receive time-out each).
 * Returns: what the second socket received, in order; fewer entries when
 * a datagram was lost, none when the sockets could not be set up. */
inline std::vector<std::string> overLoopback(const std::vector<std::string> &datagrams)
{
    std::vector<std::string> received;
    const int rx = socket(AF_INET, SOCK_DGRAM, 0);
    const int tx = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    const int big = 4 << 20;
    setsockopt(rx, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    if (rx >= 0 && tx >= 0 &&
        bind(rx, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        getsockname(rx, reinterpret_cast<sockaddr *>(&address), &length) == 0) {
        timeval timeout = {2, 0};
        setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        std::vector<char> buffer(65536);
        for (const std::string &d : datagrams) {
            sendto(tx, d.data(), d.size(), 0, reinterpret_cast<sockaddr *>(&address),
                   sizeof address);
            const ssize_t n = recv(rx, buffer.data(), buffer.size(), 0);
            if (n > 0) received.emplace_back(buffer.data(), static_cast<size_t>(n));
        }
    }
    if (rx >= 0) close(rx);
    if (tx >= 0) close(tx);
    return received;
}

}  // namespace jixtest

#endif
