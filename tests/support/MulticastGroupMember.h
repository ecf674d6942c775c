/* MulticastGroupMember: a UDP socket that joined an IPv4 multicast group on
 * one link's address, for tests that run real multicast inside a private
 * network namespace (NetNamespaceSupport.h): what a writer sends to the
 * group's address arrives here. Tests only. */
#ifndef TESTS_SUPPORT_MULTICASTGROUPMEMBER_H
#define TESTS_SUPPORT_MULTICASTGROUPMEMBER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace netns {

class GroupMember {
public:
    /* groupAddress and linkAddress are host-order IPv4 addresses. */
    GroupMember(uint32_t groupAddress, uint32_t linkAddress)
        : groupAddress_(groupAddress), linkAddress_(linkAddress)
    {
    }
    GroupMember(const GroupMember &) = delete;
    GroupMember &operator=(const GroupMember &) = delete;
    ~GroupMember()
    {
        if (fd_ >= 0) close(fd_);
    }
    /* Returns: whether the socket is bound to port and joined the group. */
    bool open(uint32_t port)
    {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        if (fd_ < 0) return false;
        const int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        if (bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return false;
        ip_mreq join = {};
        join.imr_multiaddr.s_addr = htonl(groupAddress_);
        join.imr_interface.s_addr = htonl(linkAddress_);
        return setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) == 0;
    }
    /* The RTPS messages received until none came for waitMs. */
    std::vector<std::string> messages(int waitMs)
    {
        std::vector<std::string> out;
        char buffer[65536];
        pollfd p = {fd_, POLLIN, 0};
        while (poll(&p, 1, waitMs) > 0) {
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            if (n > 20 && std::string(buffer, 4) == "RTPS") {
                out.emplace_back(buffer, static_cast<size_t>(n));
            }
        }
        return out;
    }

private:
    uint32_t groupAddress_;
    uint32_t linkAddress_;
    int fd_ = -1;
};

}  // namespace netns

#endif
