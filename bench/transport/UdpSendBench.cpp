/* Cost of a 4-buffer send to 127.0.0.1 through the UDP plug-in (snapshot
 * reference, local-address mapping, statistics) against a direct sendmsg of
 * the same iovec on a plain socket. The plug-in sends a message this short
 * flat (copied into one buffer, then sendto), which the kernel takes
 * faster than the gathered form. The receiving socket is never read: the
 * kernel drops what overflows it, which both sides pay alike. */
#include "transport/Udp.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstring>

namespace {

int sink(int *port)
{
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t l = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &l);
    *port = ntohs(a.sin_port);
    return s;
}

char g_data[4][64];

void BM_UdpPluginSend4(benchmark::State &state)
{
    int port = 0;
    const int receiver = sink(&port);
    VEXA_Transport_UDP_Property p = VEXA_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
    p.disable_interface_tracking = 1;
    p.send_ping = 0;
    VEXA_Transport_Plugin *plugin = VEXA_Transport_UDPv4_newI(&p, nullptr, nullptr, nullptr);
    VEXA_Transport_Address to;
    VEXA_Transport_Address_from_string(&to, "127.0.0.1");
    VEXA_Transport_SendResource_t resource;
    plugin->create_sendresource_srEA(plugin, &resource, &to, port, 0);
    const VEXA_Transport_Buffer buffers[4] = {
        {64, g_data[0]}, {64, g_data[1]}, {64, g_data[2]}, {64, g_data[3]}};
    for (auto _ : state) {
        benchmark::DoNotOptimize(plugin->send(plugin, &resource, &to, port, 0, buffers, 4, nullptr));
    }
    plugin->destroy_sendresource_srEA(plugin, &resource);
    plugin->delete_cEA(plugin, nullptr);
    close(receiver);
}
BENCHMARK(BM_UdpPluginSend4);

void BM_UdpPluginSend4_Baseline(benchmark::State &state)
{
    int port = 0;
    const int receiver = sink(&port);
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to;
    std::memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    iovec parts[4];
    for (int i = 0; i < 4; ++i) parts[i] = {g_data[i], 64};
    msghdr m;
    std::memset(&m, 0, sizeof m);
    m.msg_name = &to;
    m.msg_namelen = sizeof to;
    m.msg_iov = parts;
    m.msg_iovlen = 4;
    for (auto _ : state) benchmark::DoNotOptimize(sendmsg(s, &m, 0));
    close(s);
    close(receiver);
}
BENCHMARK(BM_UdpPluginSend4_Baseline);

}  // namespace
