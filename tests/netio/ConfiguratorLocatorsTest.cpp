/* Tests of locator population over a real configurator and database, with
 * the real UDPv4 and shared-memory transports installed, and a third
 * transport with a non-zero network address (the intra-process transport
 * presented as class 7 with 32 address bits, parsing dotted quads). */
#include "netio/ConfiguratorLocators.h"

#include "NetioTestSupport.h"

#include "transport/Shmem.h"
#include "transport/Udp.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

int parseDottedQuad(VEXA_Transport_Plugin *, VEXA_Transport_Address *out, const char *text)
{
    return VEXA_Transport_Address_from_string(out, text) &&
           std::strchr(text, ':') == nullptr;
}

// Builds an expected locator. The whole struct is zeroed first, so nothing not set here is left
// undefined. Sixteen octets are copied whatever the vector's size, so address must hold at least
// that many.
JIXNetioLocator locator(int32_t kind, std::vector<uint8_t> address, uint32_t port)
{
    JIXNetioLocator l;
    std::memset(&l, 0, sizeof l);
    l.kind = kind;
    std::memcpy(l.address, address.data(), 16);
    l.port = port;
    return l;
}

// Appends the four octets to a prefix that must be twelve long, which gives the sixteen locator()
// copies. With the default prefix, v4(239, 255, 0, 1) is twelve zeros followed by 239, 255, 0, 1.
std::vector<uint8_t> v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d,
                        std::vector<uint8_t> prefix = std::vector<uint8_t>(12, 0))
{
    prefix.insert(prefix.end(), {a, b, c, d});
    return prefix;
}

class ConfiguratorLocatorsTest : public NetioFixture {
protected:
    // The shared-memory locators and interface expected below carry all sixteen of these octets,
    // the trailing 9s included: no part of them is replaced by a transport address.
    const std::vector<uint8_t> shmemNetwork = {1, 0, 0, 0, 7, 7, 2, 0, 0, 0, 0, 0, 9, 9, 9, 9};
    const std::vector<uint8_t> udpxNetwork = {0xAA, 0xBB, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x11,
                                              0, 0, 0, 0};
    VEXA_Transport_Plugin *shmem = nullptr;
    VEXA_Transport_Plugin *udpv4 = nullptr;

    // The base comes first, since the installs use its configurator and worker. If an assertion
    // fails here the test body is skipped but TearDown still runs, possibly with a plug-in pointer
    // still null.
    void SetUp() override
    {
        NetioFixture::SetUp();
        udpv4 = VEXA_Transport_UDPv4_newI(nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(udpv4, nullptr);
        TestTransport &udpx = makeTransport("udpx", 7, 32, 9216, 16);
        udpx.plugin->string_to_address_cEA = parseDottedQuad;
        shmem = VEXA_Transport_Shmem_newI(nullptr, nullptr);
        ASSERT_NE(shmem, nullptr);
        installWithRoutes(udpv4, "udpv4", std::vector<uint8_t>(16, 0).data());
        installWithRoutes(udpx.plugin, "udpx", udpxNetwork.data());
        installWithRoutes(shmem, "shmem", shmemNetwork.data());
    }
    // The configurator hands out the plug-in pointers it was given, so the layers are shut down
    // before the two plug-ins created here are deleted. The null checks cover a SetUp that stopped
    // early.
    void TearDown() override
    {
        shutdownLayers();
        if (shmem != nullptr) shmem->delete_cEA(shmem, nullptr);
        if (udpv4 != nullptr) udpv4->delete_cEA(udpv4, nullptr);
        NetioFixture::TearDown();
    }
    // The install fills handle, and both routes then name the plug-in by it, so the order is
    // fixed. The destination route is tied to the plug-in's own class id; neither route gets an
    // address filter.
    void installWithRoutes(VEXA_Transport_Plugin *p, const char *aliases, const uint8_t *net)
    {
        JIXNetioAliasList list = {};
        std::strncpy(list, aliases, JIX_NETIO_ALIAS_LIST_LENGTH_MAX);
        REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
        ASSERT_TRUE(JIXNetioConfigurator_installTransportPlugin(configurator, &handle, p, list,
                                                                net, worker));
        ASSERT_TRUE(JIXNetioConfigurator_addDestinationRoute(
            configurator, p->property->classid, nullptr, &handle, nullptr, worker));
        ASSERT_TRUE(JIXNetioConfigurator_addEntryportRoute(configurator, nullptr, &handle,
                                                           worker));
    }
};

TEST_F(ConfiguratorLocatorsTest, LocatorStrings)
{
    const std::string longAlias(129, 'a');
    struct Case {
        const char *name;
        std::string text;
        int multicastOnly;
        int requireEntryport;
        int capacity;
        int result;
        std::vector<JIXNetioLocator> expected;
        const char *message; /* a line the call must log, or NULL */
    } cases[] = {
        {"udpv4 multicast", "udpv4://239.255.0.1", 1, 1, 8, 1,
         {locator(1, v4(239, 255, 0, 1), 7400)}, nullptr},
        {"alias not installed", "udpv6://239.255.0.1", 1, 1, 8, 1, {}, nullptr},
        {"shmem interfaces", "shmem://", 0, 1, 8, 1,
         {locator(0x01000000, shmemNetwork, 7400)}, nullptr},
        {"shmem multicast only", "shmem://", 1, 1, 8, 1, {}, nullptr},
        {"empty alias", "://239.255.0.1", 0, 1, 8, 0, {}, "<alias> format is unrecognized"},
        {"alias too long", longAlias + "://1.2.3.4", 0, 1, 8, 0, {}, "available space 128 < 129"},
        {"network from the plug-in", "udpx://#1.2.3.4", 0, 1, 8, 1,
         {locator(7, v4(1, 2, 3, 4, {0xAA, 0xBB, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x11}), 7400)},
         nullptr},
        {"network given, no route asked", "udpx://170.187.0.17#1.2.3.4", 0, 0, 8, 1,
         {locator(7, v4(1, 2, 3, 4), 7400)}, nullptr},
        {"network text too long", "udpx://" + std::string(41, '1') + "#1.2.3.4", 0, 1, 8, 0,
         {}, "available space 40 < 41"},
        {"no transport part", "udpx://1.2.3.4#", 0, 1, 8, 0, {}, "<transport_address>"},
    };
    for (const Case &c : cases) {
        // Fresh for each case, because the call appends after count. Its eight entries are the
        // upper limit for a row's capacity.
        std::vector<JIXNetioLocator> array(8);
        int count = 0, excess = 0;
        LogCapture log;
        EXPECT_EQ(JIXNetioConfigurator_populateLocatorsFromLocatorString(
                      configurator, &excess, &count, array.data(), c.capacity,
                      c.text.c_str(), 7400, nullptr, nullptr, c.requireEntryport, 0,
                      c.multicastOnly, worker),
                  c.result)
            << c.name << "\n" << log.text();
        // Fatal on purpose: the loop below indexes expected with count, so a larger count would
        // read past its end.
        ASSERT_EQ(count, static_cast<int>(c.expected.size())) << c.name;
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(JIXNetioLocator_compare(&array[i], &c.expected[i]), 0) << c.name << i;
        }
        if (c.message != nullptr) {
            EXPECT_TRUE(log.contains(c.message)) << c.name << log.text();
        }
        EXPECT_EQ(excess, 0) << c.name;
    }
}

TEST_F(ConfiguratorLocatorsTest, AppendsWithoutDuplicatesAndFlagsExcess)
{
    std::vector<JIXNetioLocator> array(4);
    // Both values carry over from call to call: count says where the next locator goes, and the
    // entries before it are what a new one is compared with.
    int count = 0, excess = 0;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(JIXNetioConfigurator_populateLocatorsFromLocatorString(
                      configurator, &excess, &count, array.data(), 4, "udpv4://239.255.0.1",
                      7400, nullptr, nullptr, 0, 1, 0, worker), 1);
        EXPECT_EQ(count, 1) << "the same string twice adds nothing";
    }
    /* A bare address goes to every candidate of the default alias list. */
    EXPECT_EQ(JIXNetioConfigurator_populateLocatorsFromLocatorString(
                  configurator, &excess, &count, array.data(), 4, "10.0.0.1", 7411,
                  "udpv4,udpx", nullptr, 0, 0, 0, worker), 1);
    // One entry from the loop plus two for the bare address, which becomes a udpv4 locator and a
    // udpx locator. They differ in kind and in network octets, so neither is a duplicate, and
    // three still fit in four.
    EXPECT_EQ(count, 3);
    EXPECT_EQ(excess, 0);

    /* Every transport's interfaces, with room for one. */
    std::vector<JIXNetioLocator> small(1);
    int smallCount = 0;
    // Running out of room is reported as a warning while the call still returns 1, so warnings
    // have to be enabled for the line to reach the capture.
    ScopedNetioMasks warnings(0xFFFF, JIX_LOG_BIT_EXCEPTION | JIX_LOG_BIT_WARN);
    LogCapture log;
    EXPECT_EQ(JIXNetioConfigurator_populateUnicastLocators(configurator, &excess, &smallCount,
                                                           small.data(), 1, "", 7400,
                                                           nullptr, worker), 1);
    EXPECT_EQ(smallCount, 1);
    EXPECT_EQ(excess, 1);
    EXPECT_TRUE(log.contains("ignoring excess locators > capacity 1")) << log.text();

    VEXA_Transport_Interface ifs[2];
    int ifCount = -1;
    // The call before left this at 1.
    excess = 0;
    EXPECT_EQ(JIXNetioConfigurator_queryInterfaces(configurator, &excess, ifs, &ifCount,
                                                   "shmem", 2, worker), 1);
    ASSERT_EQ(ifCount, 1);
    EXPECT_EQ(ifs[0].transport_classid, 0x01000000);
    EXPECT_EQ(std::memcmp(ifs[0].address.network_ordered_value, shmemNetwork.data(), 16), 0);
    EXPECT_EQ(JIXNetioConfigurator_queryInterfaces(configurator, &excess, ifs, &ifCount, "",
                                                   2, worker), 0)
        << "three interfaces do not fit in two";
    // Here too little room makes the call return 0, unlike populateUnicastLocators above, yet the
    // two entries that fit are still counted.
    EXPECT_EQ(ifCount, 2);
}

TEST(ConfiguratorAddress, SplitAssembleAndDefaultNetworkAddress)
{
    const char *alias = nullptr, *address = nullptr;
    // Room for an alias of 128 characters and its terminator; the atLimit string below fills it
    // exactly.
    char buffer[129];
    // The split happens at the whole separator only: the ":/" after the first letter is an
    // incomplete one and stays part of the alias.
    EXPECT_EQ(JIXNetioConfigurator_splitLocatorString(&alias, &address, buffer,
                                                      "a:/b://c", "://"), 1);
    EXPECT_STREQ(alias, "a:/b");
    EXPECT_STREQ(address, "c");
    EXPECT_EQ(JIXNetioConfigurator_splitLocatorString(&alias, &address, buffer, "1.2.3.4",
                                                      "://"), 1);
    EXPECT_EQ(alias, nullptr);
    EXPECT_STREQ(address, "1.2.3.4");
    const std::string atLimit = std::string(128, 'x') + "://";
    EXPECT_EQ(JIXNetioConfigurator_splitLocatorString(&alias, &address, buffer,
                                                      atLimit.c_str(), "://"), 1);
    EXPECT_STREQ(address, "");

    // The two patterns have no bit in common, so each result octet shows its source: F0 is
    // network, 0F is transport, and FF is a high half from the network joined to a low half from
    // the transport.
    uint8_t net[16], tr[16], out[16];
    for (int i = 0; i < 16; ++i) {
        net[i] = 0xF0;
        tr[i] = 0x0F;
    }
    // bits counts the low-order bits taken from the transport address. With 36, octets 12 to 15
    // supply 32 of them and the low half of octet 11 the other four, which makes that octet FF.
    struct Case {
        int bits;
        uint8_t octets[16];
    } cases[] = {
        {0, {0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0,
             0xF0, 0xF0, 0xF0}},
        {128, {0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F,
               0x0F, 0x0F, 0x0F}},
        {32, {0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0x0F,
              0x0F, 0x0F, 0x0F}},
        /* 36 bits: octet 11 takes its high half from each side's bits. */
        {36, {0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xFF, 0x0F,
              0x0F, 0x0F, 0x0F}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(JIXNetioConfiguratorUtil_assembleFullyQualifiedAddress(out, net, tr, c.bits), 1);
        EXPECT_EQ(std::memcmp(out, c.octets, 16), 0) << c.bits;
        // The split parts are not compared with net and tr, whose overlapped bits are already lost
        // in out. What must hold is that joining the parts again gives out.
        uint8_t n2[16], t2[16], again[16];
        JIXNetioConfiguratorUtil_disassembleFullyQualifiedAddress(n2, t2, out, c.bits);
        JIXNetioConfiguratorUtil_assembleFullyQualifiedAddress(again, n2, t2, c.bits);
        EXPECT_EQ(std::memcmp(again, out, 16), 0) << c.bits << ": disassembly inverts";
    }

    uint8_t a[16];
    // The generator fills twelve octets only; this pattern shows that the last four are left as
    // they were.
    std::memset(a, 0xEE, sizeof a);
    JIXNetioConfiguratorUtil_generateDefaultNetworkAddress96(a, 0x01000000, 0x1FF, 0, 0, 0);
    const uint8_t shmemExpected[16] = {0, 0, 0, 7, 7, 7, 0, 0, 0, 0, 0, 0,
                                       0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(std::memcmp(a, shmemExpected, 16), 0);
    JIXNetioConfiguratorUtil_generateDefaultNetworkAddress96(a, 2, 0, 0, 0, 0);
    EXPECT_EQ(a[0], 0);
    EXPECT_EQ(a[1], 2);
    // After two octets for the class, the numbers are spread one octal digit to an octet: 01234
    // gives 1, 2, 3, 4 and 0567 gives 5, 6, 7. The 9 is octal 11 and has one octet, which keeps
    // the last digit, 1; 076 gives 7, 6. In the same way 0x1FF above is octal 0777 and gives 0, 7,
    // 7, 7.
    JIXNetioConfiguratorUtil_generateDefaultNetworkAddress96(a, 3, 01234, 0567, 9, 076);
    const uint8_t mixed[12] = {0, 3, 1, 2, 3, 4, 5, 6, 7, 1, 7, 6};
    EXPECT_EQ(std::memcmp(a, mixed, 12), 0);
}

}  // namespace
