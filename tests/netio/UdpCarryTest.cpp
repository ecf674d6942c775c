/* The netio sender and receiver carry a message over the UDP transport on
 * 127.0.0.1: real sockets, a real database and the configurator's default
 * routes. */
#include "netio/Receiver.h"
#include "netio/Sender.h"
#include "NetioTestSupport.h"

#include "transport/Udp.h"

#include "support/LoopbackDatagrams.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace {

bool haveIpv6Loopback()
{
    const int s = ::socket(AF_INET6, SOCK_DGRAM, 0);
    if (s < 0) return false;
    sockaddr_in6 a;
    std::memset(&a, 0, sizeof a);
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const bool ok = bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

/* Parameter: the class id, 1 UDPv4 on 127.0.0.1 or 2 UDPv6 on ::1. */
class UdpCarryTest : public NetioFixture, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        NetioFixture::SetUp();
        if (HasFatalFailure()) return;
        kind = GetParam();
        if (kind == 2 && !haveIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback here";
    }
    void TearDown() override
    {
        if (reader.joinable()) stopReceiving();
        NetioFixture::TearDown();
        if (udp != nullptr) udp->delete_cEA(udp, nullptr);
    }

    /* Makes the family's UDP plug-in (its sockets from socketFactory when
     * given, with pluginBits added to its properties) and installs it with
     * the default routes. */
    void openPlugin(const VEXA_Transport_UDP_SocketFactory *socketFactory = nullptr,
                    uint32_t pluginBits = 0)
    {
        VEXA_Transport_UDP_Property p = kind == 1 ? VEXA_TRANSPORT_UDPV4_PROPERTY_DEFAULT
                                                  : VEXA_TRANSPORT_UDPV6_PROPERTY_DEFAULT;
        p.disable_interface_tracking = 1;
        p.parent.properties_bitmap |= pluginBits;
        udp = kind == 1 ? VEXA_Transport_UDPv4_newI(&p, socketFactory, nullptr, nullptr)
                        : VEXA_Transport_UDPv6_newI(&p, socketFactory, nullptr, nullptr);
        ASSERT_NE(nullptr, udp);
        JIXNetioAliasList aliases = {};
        std::strncpy(aliases, kind == 1 ? "builtin.udpv4" : "builtin.udpv6",
                     JIX_NETIO_ALIAS_LIST_LENGTH_MAX);
        const uint8_t zero[16] = {};
        ASSERT_TRUE(JIXNetioConfigurator_installTransportPlugin(configurator, nullptr, udp, aliases,
                                                                zero, worker));
        ASSERT_TRUE(JIXNetioConfigurator_addDefaultRoutes(configurator, worker));
    }
    /* A receiver with property (NULL: the defaults) in an area of its own. */
    void openReceiver(const JIXNetioReceiverProperty *property = nullptr)
    {
        receiverArea = REDADatabase_createExclusiveArea(database, 10, worker);
        receiver = JIXNetioReceiver_new(nullptr, receiverArea, database, nullptr, configurator,
                                        property, worker);
        ASSERT_NE(nullptr, receiver);
    }
    void openSender()
    {
        senderArea = REDADatabase_createExclusiveArea(database, 10, worker);
        sender = JIXNetioSender_new(nullptr, senderArea, database, nullptr, configurator, nullptr,
                                    worker);
        ASSERT_NE(nullptr, sender);
    }
    /* 127.0.0.1, or ::1 (fifteen zero octets and a 1), at port. */
    JIXNetioLocatorInfo loopbackAt(uint32_t at) const
    {
        return kind == 1 ? locatorInfo(1, 127, 0, 0, 1, at) : locatorInfo(2, 0, 0, 0, 1, at);
    }
    /* The plug-in, a receiver with an entry port on a fresh port, and a
     * sender with a destination to it on the loopback address. */
    void openCarry(const VEXA_Transport_UDP_SocketFactory *socketFactory = nullptr)
    {
        ASSERT_NO_FATAL_FAILURE(openPlugin(socketFactory));
        ASSERT_NO_FATAL_FAILURE(openReceiver());
        port = jixtest::allocateUdpPort();
        entry = locatorInfo(kind, 0, 0, 0, 0, port);
        ASSERT_TRUE(JIXNetioReceiver_addEntryport(receiver, &ep, &entry, worker));
        ASSERT_NO_FATAL_FAILURE(openSender());
        const JIXNetioLocatorInfo destination = loopbackAt(port);
        ASSERT_TRUE(JIXNetioSender_addDestination(sender, nullptr, nullptr, nullptr, 0, &d, nullptr,
                                                  &destination, worker));
    }
    /* Shuts the sender and the receiver down and deletes them. */
    void closeEnds()
    {
        ASSERT_TRUE(JIXNetioSender_shutdown(sender, worker));
        REDADatabase_cleanup(database, nullptr, worker);
        JIXNetioSender_delete(sender, worker);
        REDADatabase_destroyExclusiveArea(database, senderArea, worker);
        EXPECT_TRUE(JIXNetioReceiver_preShutdownWakeup(receiver, worker));
        ASSERT_TRUE(JIXNetioReceiver_shutdown(receiver, worker));
        REDADatabase_cleanup(database, nullptr, worker);
        JIXNetioReceiver_delete(receiver, worker);
        REDADatabase_destroyExclusiveArea(database, receiverArea, worker);
    }
    /* Removes openCarry's destination, then closeEnds. */
    void closeCarry()
    {
        JIXNetioSender_removeDestination(sender, nullptr, &d, worker);
        ASSERT_NO_FATAL_FAILURE(closeEnds());
    }

    /* Sends one 100-octet datagram of fill to the destination. */
    int sendOne(char fill)
    {
        std::memset(body, fill, sizeof body);
        VEXA_Transport_Buffer one = {int32_t(sizeof body), body};
        return JIXNetioSender_send(sender, nullptr, &d, 1, &one, 1, 0, worker);
    }
    /* An 'a' datagram is received and its resource held; meanwhile (after
     * a datagram of sentWhileHeld, when given) the resource's last entry
     * port goes and is asked back (in again); then the resource is given
     * back. */
    void holdRemoveAndAddAgain(char sentWhileHeld = 0)
    {
        ASSERT_EQ(1, sendOne('a'));
        JIXNetioReceivedMessage m;
        REDAWeakReference resource;
        char own[2048];
        VEXA_Transport_Buffer mine = {int32_t(sizeof own), own};
        ASSERT_EQ(1, JIXNetioReceiver_receiveFast(receiver, &m, &resource, &mine, worker));
        if (sentWhileHeld != 0) {
            ASSERT_EQ(1, sendOne(sentWhileHeld));
        }
        EXPECT_EQ(JIX_NETIO_RECEIVER_REASON_OK,
                  JIXNetioReceiver_removeEntryport(receiver, &ep, worker));
        ASSERT_TRUE(JIXNetioReceiver_addEntryport(receiver, &again, &entry, worker));
        JIXNetioReceiver_returnLoan(receiver, &resource, &m.message, worker);
        JIXNetioReceiver_disownResource(receiver, &resource, worker);
    }

    /* Starts a thread that receives on a worker of its own until stop is
     * set or take, handed each message received, says it has had enough;
     * the processor time it used meanwhile ends up in busyNs. */
    void startReceiving(std::function<bool(const JIXNetioReceivedMessage &)> take)
    {
        reader = std::thread([this, take] {
            REDAWorker *w = REDAWorkerFactory_createWorker(factory, "receive");
            char buffer[2048];
            VEXA_Transport_Buffer b = {int32_t(sizeof buffer), buffer};
            timespec start, end;
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
            bool enough = false;
            while (!stop && !enough) {
                JIXNetioReceivedMessage r;
                REDAWeakReference held;
                if (JIXNetioReceiver_receiveFast(receiver, &r, &held, &b, w) == 1) {
                    enough = take(r);
                    JIXNetioReceiver_returnLoan(receiver, &held, &r.message, w);
                    JIXNetioReceiver_disownResource(receiver, &held, w);
                }
            }
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
            busyNs =
                (int64_t(end.tv_sec) - start.tv_sec) * 1000000000 + (end.tv_nsec - start.tv_nsec);
            REDAWorkerFactory_destroyWorker(factory, w);
        });
    }
    /* A receive thread that waits for a 100-octet 'b' datagram (got). */
    void startWaitingForB()
    {
        startReceiving([this](const JIXNetioReceivedMessage &r) {
            if (r.message.buffer.length == 100 && r.message.buffer.pointer[0] == 'b') got = 1;
            return got != 0;
        });
    }
    /* Sends 'b' datagrams, 10 ms apart, until one arrived (at most 500). */
    void sendBUntilGot()
    {
        for (int i = 0; i < 500 && got == 0; ++i) {
            ASSERT_EQ(1, sendOne('b'));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    /* Stops the receive thread: the removal of the entry port added again
     * wakes a receive still waiting. */
    void stopReceiving()
    {
        stop = true;
        EXPECT_EQ(JIX_NETIO_RECEIVER_REASON_OK,
                  JIXNetioReceiver_removeEntryport(receiver, &again, worker));
        reader.join();
    }

    int kind = 0;
    VEXA_Transport_Plugin *udp = nullptr;
    REDAExclusiveArea *receiverArea = nullptr;
    JIXNetioReceiver *receiver = nullptr;
    REDAExclusiveArea *senderArea = nullptr;
    JIXNetioSender *sender = nullptr;
    uint32_t port = 0;
    JIXNetioLocatorInfo entry = {};
    REDAWeakReference ep = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference again = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference d = REDA_WEAK_REFERENCE_INVALID;
    char body[100] = {};
    std::thread reader;
    std::atomic<bool> stop{false};
    std::atomic<int> got{0};
    std::atomic<int64_t> busyNs{0};
};

TEST_P(UdpCarryTest, SenderAndReceiverCarryAMessageOverUdp)
{
    ASSERT_NO_FATAL_FAILURE(openCarry());
    char head[20];
    std::memset(head, 'h', sizeof head);
    std::memset(body, 'b', sizeof body);
    VEXA_Transport_Buffer gather[2] = {{20, head}, {100, body}};
    ASSERT_EQ(1, JIXNetioSender_send(sender, nullptr, &d, 1, gather, 2, 0, worker));

    JIXNetioReceivedMessage m;
    REDAWeakReference resource;
    char own[2048];
    VEXA_Transport_Buffer mine = {int32_t(sizeof own), own};
    ASSERT_EQ(1, JIXNetioReceiver_receiveFast(receiver, &m, &resource, &mine, worker));
    ASSERT_EQ(120, m.message.buffer.length);
    EXPECT_EQ('h', m.message.buffer.pointer[19]);
    EXPECT_EQ('b', m.message.buffer.pointer[20]);
    EXPECT_EQ('b', m.message.buffer.pointer[119]);
    JIXNetioReceiver_returnLoan(receiver, &resource, &m.message, worker);
    JIXNetioReceiver_disownResource(receiver, &resource, worker);

    ASSERT_NO_FATAL_FAILURE(closeCarry());
}

/* An entry port removed while a receive thread holds its resource, and
 * added again before that thread gives the resource back, takes that
 * resource up again, whose socket the removal's unblock shut down: a
 * receive on it waits for the next datagram as on any port (it does not
 * spin on empty reads while the port is idle), receives it, and the
 * port's removal still wakes a receive waiting on it. */
TEST_P(UdpCarryTest, EntryPortAddedAgainWhileItsWokenResourceIsHeldReceives)
{
    ASSERT_NO_FATAL_FAILURE(openCarry());
    /* The resource is held: its last entry port goes, and is asked back. */
    ASSERT_NO_FATAL_FAILURE(holdRemoveAndAddAgain());
    EXPECT_EQ(1, JIXNetioReceiver_getRequiredThreadCount(receiver, worker));

    /* The port stays idle a while, then a datagram comes: the receive
     * waits for it (no processor time), as on any port. */
    startWaitingForB();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_NO_FATAL_FAILURE(sendBUntilGot());
    EXPECT_EQ(1, got.load()) << "the datagram sent after the add never arrived";
    stopReceiving();
    EXPECT_LT(busyNs.load(), 100000000) << "the receive spun while the port was idle";
    EXPECT_EQ(0, JIXNetioReceiver_getRequiredThreadCount(receiver, worker));

    ASSERT_NO_FATAL_FAILURE(closeCarry());
}

/* The same removal and add while the resource is held, with a datagram
 * that came while it was held and one sent once after the add: both are
 * received, in order (the unblock no receive answered does not cost the
 * next receive its datagram). */
TEST_P(UdpCarryTest, EntryPortAddedAgainWhileItsResourceIsHeldLosesNoDatagram)
{
    ASSERT_NO_FATAL_FAILURE(openCarry());
    /* While the resource is held: a datagram comes, the last entry port
     * goes (its unblock finds no receive waiting) and is asked back. */
    ASSERT_NO_FATAL_FAILURE(holdRemoveAndAddAgain('c'));
    ASSERT_EQ(1, sendOne('d'));

    std::string received;
    std::atomic<size_t> count{0};
    startReceiving([&](const JIXNetioReceivedMessage &r) {
        if (r.message.buffer.length == 100) {
            received += r.message.buffer.pointer[0];
            ++count;
        }
        return count >= 2;
    });
    for (int i = 0; i < 300 && count < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stopReceiving();
    EXPECT_EQ("cd", received);

    ASSERT_NO_FATAL_FAILURE(closeCarry());
}

/* The family's socket factory, with one more trick: once asked, the next
 * receive socket it creates for a given port finds the port taken by a
 * socket of the test's own (bound to the loopback address with
 * SO_REUSEADDR), as another process binding it in the moment it was free
 * would. */
struct PortTakingFactory {
    VEXA_Transport_UDP_SocketFactory base;
    const VEXA_Transport_UDP_SocketFactory *real;
    bool v6;
    std::atomic<bool> takeNext{false};
    std::atomic<int> taken{-1};

    explicit PortTakingFactory(int kind)
            : base{sendSocket, receiveSocket, destroySocket},
              real(kind == 1 ? &VEXA_Transport_UDPv4_g_socketFactory
                             : &VEXA_Transport_UDPv6_g_socketFactory),
              v6(kind == 2)
    {
    }
    static const PortTakingFactory *of(const VEXA_Transport_UDP_SocketFactory *f)
    {
        return reinterpret_cast<const PortTakingFactory *>(f);
    }
    static int sendSocket(const VEXA_Transport_UDP_SocketFactory *f, int32_t *port,
                          VEXA_Transport_UDP_Plugin *plugin, const VEXA_Transport_Address *iface,
                          const int32_t *index)
    {
        return of(f)->real->create_send_socket(of(f)->real, port, plugin, iface, index);
    }
    static int receiveSocket(const VEXA_Transport_UDP_SocketFactory *f, int32_t *port,
                             VEXA_Transport_UDP_Plugin *plugin, const VEXA_Transport_Address *group)
    {
        auto *me = const_cast<PortTakingFactory *>(of(f));
        if (*port != 0 && me->takeNext.exchange(false)) me->taken = me->take(*port);
        return me->real->create_receive_socket(me->real, port, plugin, group);
    }
    static int destroySocket(const VEXA_Transport_UDP_SocketFactory *f, int socket)
    {
        return of(f)->real->destroy_socket(of(f)->real, socket);
    }
    int take(int32_t port) const
    {
        const int s = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
        const int one = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_storage a;
        std::memset(&a, 0, sizeof a);
        socklen_t length = 0;
        if (v6) {
            auto *a6 = reinterpret_cast<sockaddr_in6 *>(&a);
            a6->sin6_family = AF_INET6;
            a6->sin6_addr = in6addr_loopback;
            a6->sin6_port = htons(static_cast<uint16_t>(port));
            length = sizeof *a6;
        } else {
            auto *a4 = reinterpret_cast<sockaddr_in *>(&a);
            a4->sin_family = AF_INET;
            a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a4->sin_port = htons(static_cast<uint16_t>(port));
            length = sizeof *a4;
        }
        if (bind(s, reinterpret_cast<sockaddr *>(&a), length) != 0) {
            close(s);
            return -1;
        }
        return s;
    }
};

/* As above, a resource taken up again after its unblock, but another socket
 * takes the port in the moment between the shut-down socket's close and
 * the new socket's bind, and holds it a while: the receive neither spins
 * nor goes deaf for good; once the port is free again the resource binds
 * it and the next datagram arrives, and the port's removal still wakes
 * the receive. */
TEST_P(UdpCarryTest, ResourceTakenUpAgainWhileItsPortIsTakenReceivesOnceThePortIsFree)
{
    PortTakingFactory factoryOfTest(kind);
    ASSERT_NO_FATAL_FAILURE(openCarry(&factoryOfTest.base));
    ASSERT_NO_FATAL_FAILURE(holdRemoveAndAddAgain());
    factoryOfTest.takeNext = true;

    startWaitingForB();
    for (int i = 0; i < 500 && factoryOfTest.taken < 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(factoryOfTest.taken.load(), 0) << "the port was never taken meanwhile";
    /* The port stays taken a while, then it is free again. */
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (factoryOfTest.taken >= 0) close(factoryOfTest.taken);
    ASSERT_NO_FATAL_FAILURE(sendBUntilGot());
    EXPECT_EQ(1, got.load()) << "the resource stayed deaf once its port was free again";
    stopReceiving();
    EXPECT_LT(busyNs.load(), 100000000) << "the receive spun while the port was taken";
    EXPECT_EQ(0, JIXNetioReceiver_getRequiredThreadCount(receiver, worker));

    ASSERT_NO_FATAL_FAILURE(closeCarry());
    /* The plug-in goes before the factory its sockets come from. */
    udp->delete_cEA(udp, nullptr);
    udp = nullptr;
}

/* A polled receiver read by one caller alone serves each of its receive
 * resources in turn: a datagram waiting on the second UDP port arrives as
 * well as one on the first, where claiming the first free resource on
 * every poll would read the first port only. */
TEST_P(UdpCarryTest, PolledReceiverReadByOneCallerServesEveryPort)
{
    ASSERT_NO_FATAL_FAILURE(openPlugin(nullptr, VEXA_TRANSPORT_PROPERTY_BIT_POLLED));
    JIXNetioReceiverProperty property = JIX_NETIO_RECEIVER_PROPERTY_DEFAULT;
    property.flags |= JIX_NETIO_RECEIVER_FLAG_POLLED;
    ASSERT_NO_FATAL_FAILURE(openReceiver(&property));
    ASSERT_NO_FATAL_FAILURE(openSender());

    constexpr int PORTS = 3;
    REDAWeakReference entryPorts[PORTS];
    REDAWeakReference destinations[PORTS];
    for (int i = 0; i < PORTS; ++i) {
        const uint32_t port = jixtest::allocateUdpPort();
        const JIXNetioLocatorInfo entry = locatorInfo(kind, 0, 0, 0, 0, port);
        ASSERT_TRUE(JIXNetioReceiver_addEntryport(receiver, &entryPorts[i], &entry, worker));
        const JIXNetioLocatorInfo destination = loopbackAt(port);
        ASSERT_TRUE(JIXNetioSender_addDestination(sender, nullptr, nullptr, nullptr, 0,
                                                  &destinations[i], nullptr, &destination, worker));
    }
    EXPECT_EQ(PORTS, JIXNetioReceiver_getRequiredThreadCount(receiver, worker));
    /* One datagram to each port, marked with its port's number. */
    for (int i = 0; i < PORTS; ++i) {
        char body[40];
        std::memset(body, '0' + i, sizeof body);
        VEXA_Transport_Buffer one = {int32_t(sizeof body), body};
        ASSERT_EQ(1, JIXNetioSender_send(sender, nullptr, &destinations[i], 1, &one, 1, 0, worker));
    }
    bool arrived[PORTS] = {};
    int count = 0;
    char own[2048];
    VEXA_Transport_Buffer mine = {int32_t(sizeof own), own};
    for (int poll = 0; poll < 200 && count < PORTS; ++poll) {
        JIXNetioReceivedMessage m;
        REDAWeakReference resource;
        if (JIXNetioReceiver_receiveFast(receiver, &m, &resource, &mine, worker) == 1 &&
            m.message.buffer.length == 40) {
            const int i = m.message.buffer.pointer[0] - '0';
            ASSERT_TRUE(i >= 0 && i < PORTS);
            EXPECT_FALSE(arrived[i]) << "port " << i << " twice";
            arrived[i] = true;
            ++count;
        }
        if (resource.manager != nullptr && resource.index != -1) {
            JIXNetioReceiver_returnLoan(receiver, &resource, &m.message, worker);
            JIXNetioReceiver_disownResource(receiver, &resource, worker);
        }
        if (count < PORTS && poll % PORTS == PORTS - 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    for (int i = 0; i < PORTS; ++i) EXPECT_TRUE(arrived[i]) << "port " << i << " never read";

    for (int i = 0; i < PORTS; ++i) {
        JIXNetioSender_removeDestination(sender, nullptr, &destinations[i], worker);
        EXPECT_EQ(JIX_NETIO_RECEIVER_REASON_OK,
                  JIXNetioReceiver_removeEntryport(receiver, &entryPorts[i], worker));
    }
    EXPECT_EQ(0, JIXNetioReceiver_getRequiredThreadCount(receiver, worker));
    ASSERT_NO_FATAL_FAILURE(closeEnds());
}

INSTANTIATE_TEST_SUITE_P(Families, UdpCarryTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int> &i) {
                             return std::string(i.param == 1 ? "UDPv4" : "UDPv6");
                         });

}  // namespace
