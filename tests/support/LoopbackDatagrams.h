/* LoopbackDatagrams: UDP helpers of the tests on 127.0.0.1: the allocator
 * of the ports tests bind, and the carrying of datagrams a test captured
 * over a real socket pair, so what the middleware built also crosses the
 * kernel's UDP path before a test parses or dissects it, and the sink
 * socket a test stands a remote reader's locator on. Threads: any; the
 * allocator's counter is atomic, each call has its own sockets, a sink is
 * read by one thread. */
#ifndef TESTS_SUPPORT_LOOPBACKDATAGRAMS_H
#define TESTS_SUPPORT_LOOPBACKDATAGRAMS_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace jixtest {

/* Returns: the ports the system gives to port-0 binds and outgoing
 * connections (ip_local_port_range), as [*low, *high]; the usual Linux
 * range when it cannot be read. */
inline void ephemeralPortRange(uint32_t *low, uint32_t *high)
{
    *low = 32768;
    *high = 60999;
    FILE *f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r");
    if (f == nullptr) return;
    unsigned a = 0, b = 0;
    if (std::fscanf(f, "%u %u", &a, &b) == 2 && a <= b && b <= 65535) {
        *low = a;
        *high = b;
    }
    std::fclose(f);
}

/* Reserves port (host order) for a test of this process to bind on
 * 127.0.0.1 for UDP, against allocateUdpPort and reserveUdpPort of every
 * test process of the machine: a TCP socket bound to its number on
 * 127.0.0.1 is kept (close-on-exec) until the process ends, so theirs
 * finds the number taken, while the UDP port itself stays free for the
 * test (or for a program it starts).
 * Returns: true when the number was not reserved and no UDP socket is
 * bound to the port now; false leaves nothing reserved. */
inline bool reserveUdpPort(uint32_t port)
{
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int reservation = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (reservation < 0) return false;
    if (bind(reservation, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(reservation);
        return false;
    }
    const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool unbound = probe >= 0 && bind(probe, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    if (probe >= 0) close(probe);
    if (unbound) return true; /* the reservation stays open */
    close(reservation);
    return false;
}

/* Returns: a UDP port for a test to bind on 127.0.0.1 (host order) that no
 * other call hands out while this process lives, in this process or in any
 * other test process of the machine, nor any port a test process reserved
 * (reserveUdpPort); 0 when none is left.
 *
 * The ports lie outside the ephemeral range, so no port-0 bind of any
 * process takes one. The walk starts at a point spread by the process id
 * and goes on with a per-process counter; each port is handed out once
 * reserveUdpPort holds it. */
inline uint32_t allocateUdpPort()
{
    static std::atomic<uint32_t> counter{0};
    uint32_t ephemeralLow = 0, ephemeralHigh = 0;
    ephemeralPortRange(&ephemeralLow, &ephemeralHigh);
    uint32_t first = 16000, last = ephemeralLow - 1;
    if (ephemeralLow < first + 1024) {
        first = ephemeralHigh + 1;
        last = 65535;
    }
    if (first > last) return 0;
    const uint32_t span = last - first + 1;
    const uint32_t start = static_cast<uint32_t>(getpid()) * 2654435761u % span;
    for (uint32_t tries = 0; tries < span; ++tries) {
        const uint32_t port = first + (start + counter++) % span;
        if (reserveUdpPort(port)) return port;
    }
    return 0;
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

/* A UDP socket that collects the datagrams sent to it: bound to a free
 * port of 127.0.0.1 (or ::1), or adopting a socket the test bound itself
 * (a multicast member). Owns its socket. */
class UdpSink {
public:
    explicit UdpSink(bool v6 = false)
    {
        fd_ = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
        if (fd_ < 0) return;
        sockaddr_storage a = {};
        socklen_t l = 0;
        if (v6) {
            auto *a6 = reinterpret_cast<sockaddr_in6 *>(&a);
            a6->sin6_family = AF_INET6;
            a6->sin6_addr = in6addr_loopback;
            l = sizeof *a6;
        } else {
            auto *a4 = reinterpret_cast<sockaddr_in *>(&a);
            a4->sin_family = AF_INET;
            a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            l = sizeof *a4;
        }
        if (bind(fd_, reinterpret_cast<sockaddr *>(&a), l) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &l) != 0) {
            return;
        }
        port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6 *>(&a)->sin6_port
                         : reinterpret_cast<sockaddr_in *>(&a)->sin_port);
    }
    /* Takes over fd, a bound socket (port() stays 0). */
    static UdpSink adopting(int fd) { return UdpSink(fd, 0); }
    /* A sink bound to 127.0.0.1:port (host order; from allocateUdpPort),
     * not bound when the port is taken. */
    static UdpSink boundTo(uint32_t port)
    {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool bound =
            fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        return UdpSink(fd, bound ? port : 0);
    }
    UdpSink(UdpSink &&other) noexcept : fd_(other.fd_), port_(other.port_) { other.fd_ = -1; }
    ~UdpSink()
    {
        if (fd_ >= 0) close(fd_);
    }
    UdpSink(const UdpSink &) = delete;
    UdpSink &operator=(const UdpSink &) = delete;
    UdpSink &operator=(UdpSink &&) = delete;

    /* Returns: true when the socket is bound to its port. */
    bool bound() const { return port_ != 0; }
    /* Returns: the bound port (host order), 0 when not bound. */
    uint32_t port() const { return port_; }
    /* Returns: the socket (owned by the sink), for tests that read it
     * themselves; -1 when none could be made. */
    int fd() const { return fd_; }

    /* Returns: the datagrams that arrive within waitMs of each other (the
     * first wait is waitMs too). */
    std::vector<std::string> drain(int waitMs = 50)
    {
        std::vector<std::string> out;
        if (fd_ < 0) return out;
        std::vector<char> buffer(65536);
        for (;;) {
            pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, waitMs) <= 0) break;
            const ssize_t n = recv(fd_, buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            out.emplace_back(buffer.data(), static_cast<size_t>(n));
        }
        return out;
    }

    /* The same without the transport's 16-octet UDP pings: the RTPS
     * messages only. */
    std::vector<std::string> messages(int waitMs = 50)
    {
        std::vector<std::string> out;
        for (std::string &d : drain(waitMs)) {
            if (d.size() > 20 && d.compare(0, 4, "RTPS") == 0) out.push_back(std::move(d));
        }
        return out;
    }

private:
    UdpSink(int fd, uint32_t port) : fd_(fd), port_(port) {}
    int fd_ = -1;
    uint32_t port_ = 0;
};

}  // namespace jixtest

#endif
