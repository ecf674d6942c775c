/* TimedSocket: a UDP socket a test binds on 127.0.0.1 (on a port of the
 * loopback allocator) and reads the datagrams of a time span from, each
 * with its arrival time, so a test sees a sender's schedule.
 * Threads: one reader per socket. Ownership: owns its descriptor. */
#ifndef TESTS_SUPPORT_TIMEDSOCKET_H
#define TESTS_SUPPORT_TIMEDSOCKET_H

#include "support/LoopbackDatagrams.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace jixtest {

using SteadyClock = std::chrono::steady_clock;

struct TimedSocket {
    int fd = -1;
    uint32_t port = 0;

    TimedSocket()
    {
        port = allocateUdpPort();
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(fd);
            fd = -1;
        }
        timeval timeout = {0, 20000};
        if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~TimedSocket()
    {
        if (fd >= 0) close(fd);
    }
    TimedSocket(const TimedSocket &) = delete;
    TimedSocket &operator=(const TimedSocket &) = delete;

    struct Datagram {
        std::string octets;
        SteadyClock::time_point at;
    };
    /* The datagrams received until span has passed from now. */
    std::vector<Datagram> collect(std::chrono::milliseconds span)
    {
        std::vector<Datagram> got;
        const SteadyClock::time_point end = SteadyClock::now() + span;
        std::vector<char> buffer(65536);
        while (SteadyClock::now() < end) {
            const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
            if (n > 0) {
                got.push_back({std::string(buffer.data(), static_cast<size_t>(n)), SteadyClock::now()});
            }
        }
        return got;
    }
};

inline double msBetween(SteadyClock::time_point a, SteadyClock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

}  // namespace jixtest

#endif
