/* The reliable reader service's destinations for a remote writer
 * (SrReaderServiceFixture.h): reasserted and repeated locators, the session
 * entry ports, and the locators left out beside shared memory. */
#include "SrReaderServiceFixture.h"

#include <gtest/gtest.h>

namespace {

TEST_F(SrReaderServiceTest, ReassertingWithOtherLocatorsKeepsTheUnchangedDestinations)
{
    ASSERT_EQ(1, createReader());
    writerProperty.locatorCount = 2;
    writerProperty.locators[1] = writerProperty.locators[0];
    writerProperty.locators[1].port = writerPort + 1;
    ASSERT_EQ(1, assertWriter());
    const REDAWeakReference kept = writerState().destinations[0];
    writerProperty.locators[1].port = writerPort + 2;
    COMMENDLog_setBitmaps(0xFFFF, 0x7);
    LogCapture log;
    ASSERT_EQ(1, assertWriter());
    COMMENDLog_setBitmaps(0xFFFF, 1);
    int deleted = 0, added = 0;
    for (const std::string &line : log.lines()) {
        deleted += line.find("deleted for writer") != std::string::npos;
        added += line.find("added for writer") != std::string::npos;
    }
    EXPECT_EQ(1, deleted) << log.text();
    EXPECT_EQ(1, added) << log.text();
    const COMMENDSrReaderServiceRemoteWriterRW rw = writerState();
    EXPECT_EQ(2, rw.destinationCount);
    EXPECT_EQ(0, REDAWeakReference_compare(&kept, &rw.destinations[0]))
        << "the unchanged locator keeps its destination";
}

/* A writer that announces one locator twice is one destination of the
 * reader, after the first assertion and after updates that announce it
 * once or twice: its preemptive ACKNACK reaches the locator once, and the
 * locator keeps its destination throughout. */
TEST_F(SrReaderServiceTest, ALocatorAnnouncedTwiceIsOneDestination)
{
    ASSERT_EQ(1, createReader());
    writerProperty.locatorCount = 3;
    writerProperty.locators[1] = writerProperty.locators[0];
    writerProperty.locators[2] = writerProperty.locators[0];
    writerProperty.locators[2].encapsulationCount = 1; /* equal but for the encapsulations */
    writerProperty.locators[2].encapsulations[0] = 1;
    ASSERT_EQ(1, assertWriter());
    EXPECT_EQ(1, writerState().destinationCount);
    EXPECT_EQ(1u, acks().size()) << "the preemptive ACKNACK went out once";
    const REDAWeakReference kept = writerState().destinations[0];
    /* Asserted again with the locator once and then twice more. */
    writerProperty.locatorCount = 1;
    ASSERT_EQ(1, assertWriter());
    writerProperty.locatorCount = 2;
    ASSERT_EQ(1, assertWriter());
    const COMMENDSrReaderServiceRemoteWriterRW rw = writerState();
    EXPECT_EQ(1, rw.destinationCount);
    EXPECT_EQ(0, REDAWeakReference_compare(&kept, &rw.destinations[0]));
    ASSERT_EQ(1, service->head.destroyReader(&service->head, kReaderOid, worker));
}

/* A writer asserted again with the same session locator keeps its session
 * entry port open throughout: the port's receive resource stays the one
 * made by the first assertion, and a datagram waiting on it is received
 * after the second, before one sent later. */
TEST_F(SrReaderServiceTest, ReassertingKeepsTheSessionEntryPortsOpen)
{
    ASSERT_EQ(1, createReader());
    const uint32_t sessionPort = jixtest::allocateUdpPort();
    writerProperty.sessionLocatorCount = 1;
    writerProperty.sessionLocators[0] = writerProperty.locators[0];
    writerProperty.sessionLocators[0].port = sessionPort;
    ASSERT_EQ(1, assertWriter());
    ASSERT_EQ(1, writerState().sessionEntryPortCount);
    JIXNetioReceiver *receiver = facade->head.receiver;
    const uint32_t resourcesMade = receiver->nextReceiveResourceId;

    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in to;
    std::memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(sessionPort));
    auto sendMarked = [&](char mark) {
        char body[100];
        std::memset(body, mark, sizeof body);
        return ::sendto(s, body, sizeof body, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    };
    /* One datagram waits on the session port while the writer is asserted
     * again, one follows (the receive below then never waits for good). */
    ASSERT_EQ(100, sendMarked('s'));
    ASSERT_EQ(1, assertWriter());
    EXPECT_EQ(1, writerState().sessionEntryPortCount);
    EXPECT_EQ(resourcesMade, receiver->nextReceiveResourceId)
        << "the session port's resource was made again";
    ASSERT_EQ(100, sendMarked('t'));
    close(s);
    char first = 0;
    char own[2048];
    VEXA_Transport_Buffer mine = {int32_t(sizeof own), own};
    for (int i = 0; i < 50 && first == 0; ++i) {
        JIXNetioReceivedMessage m;
        REDAWeakReference resource;
        if (JIXNetioReceiver_receiveFast(receiver, &m, &resource, &mine, worker) == 1 &&
            m.message.buffer.length == 100) {
            first = m.message.buffer.pointer[0];
        }
        if (resource.manager != nullptr && resource.index != -1) {
            JIXNetioReceiver_returnLoan(receiver, &resource, &m.message, worker);
            JIXNetioReceiver_disownResource(receiver, &resource, worker);
        }
    }
    EXPECT_EQ('s', first) << "the datagram waiting on the session port was lost";
    ASSERT_EQ(1, service->head.destroyReader(&service->head, kReaderOid, worker));
}

TEST_F(SrReaderServiceTest, RedundantLoopbackLocatorsAreLeftOutBesideSharedMemory)
{
    COMMENDSrReaderServiceReaderRO ro;
    std::memset(&ro, 0, sizeof ro);
    ro.common.ignoreLoopbackDestinations = 1;
    COMMENDSrReaderServiceRemoteWriterProperty p = writerProperty;
    p.locatorCount = 2;
    p.locators[1] = p.locators[0];
    p.locators[0].kind = VEXA_TRANSPORT_CLASSID_SHMEM;
    /* The UDPv4 locator carries an address of this host's interfaces. */
    VEXA_Transport_Interface interfaces[32];
    int32_t more = 0, count = 0;
    ASSERT_TRUE(udp->get_receive_interfaces_cEA(udp, &more, &count, interfaces, 32));
    ASSERT_GT(count, 0);
    std::memcpy(p.locators[1].address, interfaces[0].address.network_ordered_value, 16);
    const struct {
        const char *aliases;
        int ignore;
        int incompatible;
        int expected;
    } cases[] = {
        {"", 1, 0, 1}, {"shmem,udpv4", 1, 0, 1}, {"udpv4", 1, 0, 2}, {"", 0, 0, 2}, {"", 1, 1, 2}};
    for (const auto &c : cases) {
        std::strncpy(ro.aliasList, c.aliases, sizeof ro.aliasList - 1);
        ro.common.ignoreLoopbackDestinations = c.ignore;
        p.sharedMemoryIncompatible = c.incompatible;
        JIXNetioLocator out[COMMEND_ENTRYPORT_COUNT_MAX];
        int n = -1;
        ASSERT_EQ(1, COMMENDSrReaderService_getRemoteWriterCandidateLocatorsFromProperty(
                         service, &n, out, &ro, &p, worker));
        EXPECT_EQ(c.expected, n) << "aliases \"" << c.aliases << "\" ignore " << c.ignore
                                 << " incompatible " << c.incompatible;
    }
}

/* A same-host writer reached through shared memory keeps no UDP locator of
 * this host, be it the loopback address (which the plug-in's receive
 * interfaces leave out beside another interface) or an interface address,
 * and shared memory is known by the configurator's kind, also under the
 * 5.1 kinds (shared memory 2); otherwise every ACKNACK went out twice. */
TEST_F(SrReaderServiceTest, SharedMemoryWritersLoseEveryLocalUdpLocatorWhateverTheKinds)
{
    VEXA_Transport_Interface interfaces[32];
    int32_t more = 0, interfaceCount = 0;
    ASSERT_TRUE(udp->get_receive_interfaces_cEA(udp, &more, &interfaceCount, interfaces, 32));
    ASSERT_GT(interfaceCount, 0);
    const uint8_t *own = interfaces[0].address.network_ordered_value;
    uint8_t loopback[16] = {};
    loopback[12] = 127;
    loopback[15] = 1;
    uint8_t remote[16] = {};
    remote[12] = 198;
    remote[13] = 51;
    remote[14] = 100;
    remote[15] = 7;
    const struct {
        int kinds510;
        int32_t shmemKind;
        const uint8_t *udpAddress;
        int expected;
    } cases[] = {
        {0, VEXA_TRANSPORT_CLASSID_SHMEM, loopback, 1},
        {0, VEXA_TRANSPORT_CLASSID_SHMEM, own, 1},
        {0, VEXA_TRANSPORT_CLASSID_SHMEM, remote, 2},
        {1, VEXA_TRANSPORT_CLASSID_SHMEM_510, loopback, 1},
        {1, VEXA_TRANSPORT_CLASSID_SHMEM_510, own, 1},
        /* Under the 5.1 kinds the newer shared-memory kind is no shared
         * memory: nothing is left out. */
        {1, VEXA_TRANSPORT_CLASSID_SHMEM, loopback, 2},
    };
    JIXNetioConfiguratorProperty saved;
    JIXNetioConfigurator_getProperty(configurator, &saved, worker);
    COMMENDSrReaderServiceReaderRO ro;
    std::memset(&ro, 0, sizeof ro);
    ro.common.ignoreLoopbackDestinations = 1;
    for (const auto &c : cases) {
        JIXNetioConfiguratorProperty property = saved;
        property.use510CompatibleLocatorKinds = c.kinds510;
        ASSERT_EQ(1, JIXNetioConfigurator_setProperty(configurator, &property, worker));
        COMMENDSrReaderServiceRemoteWriterProperty p = writerProperty;
        p.locatorCount = 2;
        p.locators[1] = p.locators[0];
        p.locators[0].kind = c.shmemKind;
        std::memcpy(p.locators[1].address, c.udpAddress, 16);
        JIXNetioLocator out[COMMEND_ENTRYPORT_COUNT_MAX];
        int n = -1;
        ASSERT_EQ(1, COMMENDSrReaderService_getRemoteWriterCandidateLocatorsFromProperty(
                         service, &n, out, &ro, &p, worker));
        EXPECT_EQ(c.expected, n) << "5.1 kinds " << c.kinds510 << " shared memory kind "
                                 << c.shmemKind << " UDP address " << int(c.udpAddress[12]) << "."
                                 << int(c.udpAddress[15]);
        if (n >= 1) {
            EXPECT_EQ(c.shmemKind, out[0].kind);
        }
    }
    ASSERT_EQ(1, JIXNetioConfigurator_setProperty(configurator, &saved, worker));
}

}  // namespace
