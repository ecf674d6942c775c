/* The entry-port renewal on the real receiver over UDP on 127.0.0.1: an
 * unchanged locator list keeps its socket open throughout, so a datagram
 * sent while the old set is being closed still arrives. */
#include "LoopbackUdpFixture.h"

#include "reliability/LocalEndpoint.h"

#include "netio/NetioTestSupport.h"
#include "netio/Receiver.h"

#include "transport/Udp.h"

#include "support/LoopbackDatagrams.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

void sendDatagram(uint32_t port, const char *text)
{
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(s, text, std::strlen(text), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
    close(s);
}

/* A facade head whose entry-port slots call the real receiver. */
struct ReceiverFacade {
    COMMENDFacade head = {};
    int removals = 0;
    std::function<void()> beforeRemove;
    static int add(COMMENDFacade *f, REDAWeakReference *out, const JIXNetioLocatorInfo *info,
                   REDAWorker *worker)
    {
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

using EntryPortUdpTest = LoopbackUdpFixture;

TEST_F(EntryPortUdpTest, RenewingAnUnchangedListNeverClosesThePort)
{
    ASSERT_NO_FATAL_FAILURE(installUdp());
    ASSERT_TRUE(JIXNetioConfigurator_addDefaultRoutes(configurator, worker));
    REDAExclusiveArea *area = REDADatabase_createExclusiveArea(database, 10, worker);
    JIXNetioReceiver *receiver =
        JIXNetioReceiver_new(nullptr, area, database, nullptr, configurator, nullptr, worker);
    ASSERT_NE(nullptr, receiver);
    ReceiverFacade facade;
    facade.head.addEntryport = ReceiverFacade::add;
    facade.head.removeEntryport = ReceiverFacade::remove;
    facade.head.receiver = receiver;

    COMMENDReaderServiceReaderProperty p;
    std::memset(&p, 0, sizeof p);
    const uint32_t port = jixtest::freeUdpPort();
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
    facade.beforeRemove = [port, &text] { sendDatagram(port, text.c_str()); };
    ASSERT_EQ(1, COMMENDLocalReaderRW_updateEntryports(&rw, &facade.head, &p, worker));
    facade.beforeRemove = nullptr;
    EXPECT_EQ(1, facade.removals);
    EXPECT_EQ(1, rw.unicastEntryPortCount);
    /* A second datagram after the renewal: had the port been closed and
     * opened again, it would be the first (and only) one received. */
    const std::string after(64, 'a');
    sendDatagram(port, after.c_str());

    JIXNetioReceivedMessage m;
    REDAWeakReference resource;
    char own[2048];
    VEXA_Transport_Buffer mine = {int32_t(sizeof own), own};
    ASSERT_EQ(1, JIXNetioReceiver_receiveFast(receiver, &m, &resource, &mine, worker));
    ASSERT_EQ(text, std::string(m.message.buffer.pointer,
                                static_cast<size_t>(m.message.buffer.length)));
    JIXNetioReceiver_returnLoan(receiver, &resource, &m.message, worker);
    JIXNetioReceiver_disownResource(receiver, &resource, worker);
    ASSERT_EQ(1, JIXNetioReceiver_receiveFast(receiver, &m, &resource, &mine, worker));
    EXPECT_EQ(after, std::string(m.message.buffer.pointer,
                                 static_cast<size_t>(m.message.buffer.length)));
    JIXNetioReceiver_returnLoan(receiver, &resource, &m.message, worker);
    JIXNetioReceiver_disownResource(receiver, &resource, worker);

    COMMENDLocalReaderRW_finalize(&rw, &facade.head, worker);
    EXPECT_TRUE(JIXNetioReceiver_preShutdownWakeup(receiver, worker));
    ASSERT_TRUE(JIXNetioReceiver_shutdown(receiver, worker));
    REDADatabase_cleanup(database, nullptr, worker);
    JIXNetioReceiver_delete(receiver, worker);
    REDADatabase_destroyExclusiveArea(database, area, worker);
}

}  // namespace
