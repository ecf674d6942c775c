/* The entry-port renewal on the real receiver over UDP on 127.0.0.1: an
 * unchanged locator list keeps its socket open throughout, so a datagram
 * sent while the old set is being closed still arrives; and, on a link of
 * a network namespace the test makes, the multicast list's filter at init
 * and its absence in a renewal. */
#include "reliability/LocalEndpoint.h"

#include "netio/NetioTestSupport.h"
#include "netio/Receiver.h"

#include "transport/Udp.h"

#include "support/LoopbackDatagrams.h"
#include "support/NetNamespaceSupport.h"
#include "support/TestTiming.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

/* A facade head whose entry-port slots call the real receiver. */
struct ReceiverFacade {
    COMMENDFacade head = {};
    int removals = 0;
    std::vector<uint32_t> addedPorts; /* of every addEntryport, in order */
    std::function<void()> beforeRemove;
    static int add(COMMENDFacade *f, REDAWeakReference *out, const JIXNetioLocatorInfo *info,
                   REDAWorker *worker)
    {
        reinterpret_cast<ReceiverFacade *>(f)->addedPorts.push_back(info->locator.port);
        return JIXNetioReceiver_addEntryport(f->receiver, out, info, worker);
    }
    static int remove(COMMENDFacade *f, const REDAWeakReference *h, REDAWorker *worker)
    {
        ReceiverFacade *me = reinterpret_cast<ReceiverFacade *>(f);
        if (me->beforeRemove) me->beforeRemove();
        ++me->removals;
        JIXNetioReceiver_removeEntryport(f->receiver, h, worker);
        return 1;
    }
};

class EntryPortUdpTest : public NetioFixture {
protected:
    void TearDown() override
    {
        NetioFixture::TearDown();
        if (udp != nullptr) udp->delete_cEA(udp, nullptr);
    }

    /* The UDPv4 transport (made on the calling thread, so inside a
     * namespace when called there), a real receiver and the facade head
     * over it. */
    void startReceiver()
    {
        udp = installUdpv4(configurator, worker);
        ASSERT_NE(nullptr, udp);
        area = REDADatabase_createExclusiveArea(database, 10, worker);
        receiver =
            JIXNetioReceiver_new(nullptr, area, database, nullptr, configurator, nullptr, worker);
        ASSERT_NE(nullptr, receiver);
        facade.head.addEntryport = ReceiverFacade::add;
        facade.head.removeEntryport = ReceiverFacade::remove;
        facade.head.receiver = receiver;
    }

    /* Receives one message on the test's thread. Returns: its octets. */
    std::string receiveOne()
    {
        JIXNetioReceivedMessage m;
        REDAWeakReference resource;
        char own[2048];
        VEXA_Transport_Buffer mine = {int32_t(sizeof own), own};
        if (JIXNetioReceiver_receiveFast(receiver, &m, &resource, &mine, worker) != 1) return "";
        const std::string octets(m.message.buffer.pointer,
                                 static_cast<size_t>(m.message.buffer.length));
        JIXNetioReceiver_returnLoan(receiver, &resource, &m.message, worker);
        JIXNetioReceiver_disownResource(receiver, &resource, worker);
        return octets;
    }

    /* Closes rw's ports and takes the receiver down. */
    void stopReceiver(COMMENDLocalReaderRW *rw)
    {
        COMMENDLocalReaderRW_finalize(rw, &facade.head, worker);
        EXPECT_TRUE(JIXNetioReceiver_preShutdownWakeup(receiver, worker));
        ASSERT_TRUE(JIXNetioReceiver_shutdown(receiver, worker));
        REDADatabase_cleanup(database, nullptr, worker);
        JIXNetioReceiver_delete(receiver, worker);
        REDADatabase_destroyExclusiveArea(database, area, worker);
    }

    VEXA_Transport_Plugin *udp = nullptr;
    REDAExclusiveArea *area = nullptr;
    JIXNetioReceiver *receiver = nullptr;
    ReceiverFacade facade;
};

TEST_F(EntryPortUdpTest, RenewingAnUnchangedListNeverClosesThePort)
{
    startReceiver();
    COMMENDReaderServiceReaderProperty p;
    std::memset(&p, 0, sizeof p);
    const uint32_t port = jixtest::allocateUdpPort();
    p.unicastLocators[0].kind = 1;
    p.unicastLocators[0].port = port;
    p.unicastLocatorCount = 1;
    p.multicastLocatorCount = -1;
    COMMENDLocalReaderRW rw;
    ASSERT_EQ(1, COMMENDLocalReaderRW_init(&rw, &facade.head, &p, worker));
    ASSERT_EQ(1, rw.unicastEntryPortCount);

    /* The datagram is sent while the old set is being closed: it arrives
     * only when the socket stayed open through the renewal. (The transport
     * drops datagrams too short for a message header, so it is long.) */
    const std::string text(64, 'r');
    facade.beforeRemove = [port, &text] { jixtest::sendToLoopback(port, text); };
    ASSERT_EQ(1, COMMENDLocalReaderRW_updateEntryports(&rw, &facade.head, &p, worker));
    facade.beforeRemove = nullptr;
    EXPECT_EQ(1, facade.removals);
    EXPECT_EQ(1, rw.unicastEntryPortCount);
    /* A second datagram after the renewal: had the port been closed and
     * opened again, it would be the first (and only) one received. */
    const std::string after(64, 'a');
    jixtest::sendToLoopback(port, after);
    ASSERT_EQ(text, receiveOne());
    EXPECT_EQ(after, receiveOne());
    stopReceiver(&rw);
}

/* Sends text to group:port out of the interface of local. */
void sendToGroup(const char *group, uint32_t port, const char *local, const std::string &text)
{
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    in_addr out;
    inet_pton(AF_INET, local, &out);
    setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out);
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, group, &a.sin_addr);
    sendto(s, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
    close(s);
}

/* On a link of a namespace the test makes: the multicast list's entry
 * ports are opened at init only for multicast addresses (a datagram to the
 * group arrives through the one opened), while a renewal opens the list as
 * given, unicast address included. */
TEST_F(EntryPortUdpTest, MulticastListSkipsUnicastAddressesAtInitOnly)
{
    JIX_IN_NET_NAMESPACE([&] {
        ASSERT_TRUE(netns::addRunningVeth("g0", "10.7.0.1/24",
                                          jixtest::scaled(std::chrono::milliseconds(5000))));
        startReceiver();
        COMMENDReaderServiceReaderProperty p;
        std::memset(&p, 0, sizeof p);
        p.multicastLocators[0] = locatorInfo(1, 10, 7, 0, 1, 7466).locator; /* not multicast */
        p.multicastLocators[1] = locatorInfo(1, 239, 255, 0, 5, 7467).locator;
        p.multicastLocatorCount = 2;
        p.unicastLocatorCount = 0;
        COMMENDLocalReaderRW rw;
        ASSERT_EQ(1, COMMENDLocalReaderRW_init(&rw, &facade.head, &p, worker));
        EXPECT_EQ(1, rw.multicastEntryPortCount);
        EXPECT_EQ(std::vector<uint32_t>{7467}, facade.addedPorts) << "the unicast one skipped";

        const std::string text(64, 'g');
        sendToGroup("239.255.0.5", 7467, "10.7.0.1", text);
        EXPECT_EQ(text, receiveOne());

        /* The renewal does not filter: both locators are asked for. */
        facade.addedPorts.clear();
        EXPECT_EQ(1, COMMENDLocalReaderRW_updateEntryports(&rw, &facade.head, &p, worker));
        EXPECT_EQ((std::vector<uint32_t>{7466, 7467}), facade.addedPorts);
        EXPECT_EQ(1, facade.removals) << "the old set is closed after the new is open";
        stopReceiver(&rw);
    });
}

}  // namespace
