/* Tests of the builtin transport set-up over a real configurator with the
 * real shared-memory and intra-process transports. */
#include "netio/ConfiguratorUtil.h"

#include "NetioTestSupport.h"

#include "platform/HeapTestSupport.h"

#include "support/LogCapture.h"
#include "support/NetNamespaceSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

class ConfiguratorUtilTest : public NetioFixture {
protected:
    std::vector<VEXA_Transport_Plugin *> made;

    void TearDown() override
    {
        shutdownLayers();
        for (VEXA_Transport_Plugin *p : made) p->delete_cEA(p, nullptr);
        NetioFixture::TearDown();
    }
    VEXA_Transport_Plugin *keep(VEXA_Transport_Plugin *p)
    {
        if (p != nullptr) made.push_back(p);
        return p;
    }
    int routes(REDACursorPerWorker *cpw, const REDAWeakReference &handle)
    {
        REDACursor *cursor = nullptr;
        EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(cpw, &cursor, nullptr, worker));
        int count = 0;
        REDACursor_gotoTopFnc(cursor);
        while (REDACursor_gotoNextFnc(cursor)) {
            const auto *ro = static_cast<const JIXNetioConfiguratorRoutingTableRecordRO *>(
                REDACursor_getReadOnlyAreaFnc(cursor));
            if (JIXNetioConfigurator_isSamePlugin(&ro->pluginWR, &handle)) ++count;
        }
        REDACursor_finish(cursor);
        return count;
    }
    int installedCount()
    {
        int n = -1;
        EXPECT_TRUE(JIXNetioConfigurator_getInstalledTransportPluginCount(configurator, &n,
                                                                          worker));
        return n;
    }
};

TEST_F(ConfiguratorUtilTest, BuiltinDefaultsAliasesRoutesAndGeneratedAddress)
{
    REDAWeakReference shmemHandle = REDA_WEAK_REFERENCE_INVALID;
    uint8_t address[16] = {};
    VEXA_Transport_Plugin *shmem = keep(JIXNetioConfiguratorUtil_setupShmemPlugin(
        &shmemHandle, address, configurator, 0x2A, nullptr, nullptr, nullptr, worker));
    ASSERT_NE(shmem, nullptr);
    const uint8_t generated[16] = {0, 0, 0, 0, 5, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(address, generated, 16), 0) << "octal digits of host id 052";

    REDAWeakReference intraHandle = REDA_WEAK_REFERENCE_INVALID;
    uint8_t given[16] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 0, 0, 0, 1};
    uint8_t copy[16];
    std::memcpy(copy, given, 16);
    VEXA_Transport_Plugin *intra = keep(JIXNetioConfiguratorUtil_setupIntraPlugin(
        &intraHandle, given, configurator, 1, 2, 3, nullptr, nullptr, nullptr, worker));
    ASSERT_NE(intra, nullptr);
    EXPECT_EQ(std::memcmp(given, copy, 16), 0) << "a non-zero address is used unchanged";
    EXPECT_EQ(intra->property->message_size_max, 9216);

    struct Case {
        VEXA_Transport_Plugin *plugin;
        REDAWeakReference handle;
        const char *aliases;
        const uint8_t *network;
    } cases[] = {{shmem, shmemHandle, "shmem,shmem", generated},
                 {intra, intraHandle, "intra,intra", copy}};
    for (const Case &c : cases) {
        JIXNetioAliasList list;
        uint8_t net[16];
        ASSERT_TRUE(JIXNetioConfigurator_queryTransportPlugin(configurator, list, net, nullptr,
                                                              c.plugin, worker));
        EXPECT_STREQ(list, c.aliases);
        EXPECT_EQ(std::memcmp(net, c.network, 16), 0) << c.aliases;
        EXPECT_EQ(routes(configurator->destinationRoutingCursorPerWorker, c.handle), 1);
        EXPECT_EQ(routes(configurator->entryportRoutingCursorPerWorker, c.handle), 1);
    }

    /* A zero address with no caller buffer is generated too (a, b, c). */
    REDAWeakReference h2 = REDA_WEAK_REFERENCE_INVALID;
    VEXA_Transport_Plugin *intra2 = keep(JIXNetioConfiguratorUtil_setupIntraPlugin(
        &h2, nullptr, configurator, 01234, 0567, 6, nullptr, "local", nullptr, worker));
    ASSERT_NE(intra2, nullptr);
    uint8_t net[16];
    ASSERT_TRUE(JIXNetioConfigurator_queryTransportPlugin(configurator, nullptr, net, nullptr,
                                                          intra2, worker));
    const uint8_t intraPrefix[12] = {0, 3, 1, 2, 3, 4, 5, 6, 7, 6, 0, 0};
    EXPECT_EQ(std::memcmp(net, intraPrefix, 12), 0);

    /* Entry ports of every transport: three locators, room for two. */
    JIXNetioLocatorInfo infos[3];
    int count = -1;
    EXPECT_EQ(JIXNetioConfiguratorUtil_populateEntryports(configurator, infos, &count, 2, "",
                                                          7410, 5, worker), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(infos[0].transport_priority, 5);
    EXPECT_EQ(infos[1].locator.port, 7410u);
    EXPECT_EQ(JIXNetioConfiguratorUtil_populateEntryports(configurator, infos, &count, 3,
                                                          "shmem", 7410, 0, worker), 1);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(infos[0].locator.kind, 0x01000000);
    EXPECT_STREQ(infos[0].aliasList, "shmem");

    /* Clean-up: by an alias nobody has, then by "intra" (both intra ones
     * match through their class name), then everything. */
    EXPECT_EQ(JIXNetioConfiguratorUtil_cleanupTransportPluginsByAlias(configurator, "udpv6",
                                                                      worker), 1);
    EXPECT_EQ(installedCount(), 3);
    EXPECT_EQ(JIXNetioConfiguratorUtil_cleanupTransportPluginsByAlias(configurator, "intra",
                                                                      worker), 1);
    EXPECT_EQ(installedCount(), 1);
    EXPECT_EQ(routes(configurator->destinationRoutingCursorPerWorker, intraHandle), 0);
    EXPECT_EQ(JIXNetioConfiguratorUtil_cleanupTransportPluginsByAlias(configurator, "",
                                                                      worker), 1);
    EXPECT_EQ(installedCount(), 0);
}

TEST_F(ConfiguratorUtilTest, UdpDefaultsAndCleanupByAlias)
{
    REDAWeakReference v4 = REDA_WEAK_REFERENCE_INVALID, v6 = REDA_WEAK_REFERENCE_INVALID;
    VEXA_Transport_Plugin *udpv4 = keep(JIXNetioConfiguratorUtil_setupUDPv4Plugin(
        &v4, configurator, nullptr, nullptr, nullptr, nullptr, worker));
    ASSERT_NE(udpv4, nullptr);
    EXPECT_EQ(JIXNetioConfiguratorUtil_cleanupTransportPluginsByAlias(configurator, "udpv6",
                                                                      worker), 1)
        << "no UDPv6 installed: nothing to do";
    EXPECT_EQ(installedCount(), 1);
    VEXA_Transport_Plugin *udpv6 = keep(JIXNetioConfiguratorUtil_setupUDPv6Plugin(
        &v6, configurator, nullptr, nullptr, nullptr, nullptr, worker));
    ASSERT_NE(udpv6, nullptr);
    struct Case {
        VEXA_Transport_Plugin *plugin;
        REDAWeakReference handle;
        const char *aliases;
    } cases[] = {{udpv4, v4, "udpv4,udpv4"}, {udpv6, v6, "udpv6,udpv6"}};
    for (const Case &c : cases) {
        JIXNetioAliasList list;
        uint8_t net[16];
        ASSERT_TRUE(JIXNetioConfigurator_queryTransportPlugin(configurator, list, net, nullptr,
                                                              c.plugin, worker));
        EXPECT_STREQ(list, c.aliases);
        EXPECT_EQ(std::memcmp(net, std::vector<uint8_t>(16, 0).data(), 16), 0) << c.aliases;
        EXPECT_EQ(routes(configurator->destinationRoutingCursorPerWorker, c.handle), 1);
        EXPECT_EQ(routes(configurator->entryportRoutingCursorPerWorker, c.handle), 1);
    }
    EXPECT_EQ(JIXNetioConfiguratorUtil_cleanupTransportPluginsByAlias(configurator, "udpv6",
                                                                      worker), 1);
    EXPECT_EQ(installedCount(), 1);
    EXPECT_EQ(routes(configurator->entryportRoutingCursorPerWorker, v6), 0);
    EXPECT_EQ(routes(configurator->entryportRoutingCursorPerWorker, v4), 1);
}

TEST_F(ConfiguratorUtilTest, EntryportsCutToCapacityInsideANamespace)
{
    const std::string why = netns::run([&] {
        /* Each link runs before the transport lists interfaces: one still
         * coming up is left out of the entry ports. */
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(netns::addRunningVeth("d" + std::to_string(i),
                                              "10.9." + std::to_string(i) + ".1/24"));
        }
        REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
        VEXA_Transport_Plugin *udpv4 = JIXNetioConfiguratorUtil_setupUDPv4Plugin(
            &handle, configurator, nullptr, nullptr, nullptr, nullptr, worker);
        ASSERT_NE(udpv4, nullptr);
        JIXNetioLocatorInfo infos[8];
        int count = -1;
        EXPECT_EQ(JIXNetioConfiguratorUtil_populateEntryports(configurator, infos, &count, 2,
                                                              "udpv4", 7410, 0, worker), 0);
        EXPECT_EQ(count, 2);
        EXPECT_EQ(JIXNetioConfiguratorUtil_populateEntryports(configurator, infos, &count, 8,
                                                              "udpv4", 7410, 0, worker), 1);
        EXPECT_EQ(count, 3);
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(infos[i].locator.address[12], 10) << i;
            EXPECT_EQ(infos[i].locator.kind, 1) << i;
        }
        EXPECT_TRUE(JIXNetioConfiguratorUtil_cleanupTransportPlugin(configurator, &handle,
                                                                    worker));
        udpv4->delete_cEA(udpv4, worker);
    });
    if (!why.empty()) GTEST_SKIP() << why;
}

/* Entry ports asked on a worker whose cursor of the installed plug-ins
 * cannot be made are a failure, not an empty list. */
TEST_F(ConfiguratorUtilTest, EntryportsOfAnUnreadTableFail)
{
    ASSERT_NE(keep(JIXNetioConfiguratorUtil_setupIntraPlugin(nullptr, nullptr, configurator, 1, 0,
                                                             0, nullptr, nullptr, nullptr, worker)),
              nullptr);
    REDAWorker *fresh = REDAWorkerFactory_createWorker(factory, "fresh");
    JIXNetioLocatorInfo infos[4];
    int count = -1;
    LogCapture log;
    JIXOsapiHeapTestSupport_failNthAllocation(1);
    const int result = JIXNetioConfiguratorUtil_populateEntryports(configurator, infos, &count, 4,
                                                                   "", 7410, 0, fresh);
    JIXOsapiHeapTestSupport_failNthAllocation(0);
    EXPECT_EQ(result, 0) << log.text();
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(log.lines().empty());
    EXPECT_EQ(JIXNetioConfiguratorUtil_populateEntryports(configurator, infos, &count, 4, "", 7410,
                                                          0, fresh),
              1);
    EXPECT_EQ(count, 1) << "the intra-process transport's entry port";
    REDAWorkerFactory_destroyWorker(factory, fresh);
}

/* One handle variable serves a run of set-ups: when a later install fails,
 * the handle still names the transport set up before, which keeps its
 * record and its routes. */
TEST_F(ConfiguratorUtilTest, FailedSetupLeavesTheTransportOfAReusedHandle)
{
    TestTransport *t[3] = {&makeTransport("udpx", 7, 32, 9216, 16),
                           &makeTransport("udpy", 8, 32, 9216, 16),
                           &makeTransport("udpz", 9, 32, 9216, 16)};
    REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
    /* Two installs fill the table's first block: the third must grow it. */
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(JIXNetioConfiguratorUtil_setupTransportPlugin(&handle, configurator, "x", nullptr,
                                                                nullptr, t[i]->plugin, worker),
                  1);
    }
    const REDAWeakReference second = handle;
    LogCapture log;
    JIXOsapiHeapTestSupport_failNthAllocation(1);
    const int result = JIXNetioConfiguratorUtil_setupTransportPlugin(
        &handle, configurator, "x", nullptr, nullptr, t[2]->plugin, worker);
    JIXOsapiHeapTestSupport_failNthAllocation(0);
    ASSERT_EQ(result, 0);
    ASSERT_TRUE(log.contains("!install transport plugin")) << log.text();
    EXPECT_EQ(installedCount(), 2);
    EXPECT_EQ(routes(configurator->destinationRoutingCursorPerWorker, second), 1);
    EXPECT_EQ(routes(configurator->entryportRoutingCursorPerWorker, second), 1);
    EXPECT_EQ(JIXNetioConfiguratorUtil_cleanupTransportPluginsByAlias(configurator, "", worker), 1);
}

TEST_F(ConfiguratorUtilTest, ShmemValidityLooksAtItsClassOnly)
{
    VEXA_Transport_Shmem_Property off = VEXA_TRANSPORT_SHMEM_PROPERTY_DEFAULT;
    off.CORE_6518_unit_test_disable_shmem = 1;
    /* Keys no other test uses: the disabled transport removes what it made. */
    off.segmentKeyOffset = 0x58000000 | ((getpid() & 0xFFFF) << 4);
    off.semaphoreKeyOffset = off.segmentKeyOffset + 0x100000;
    off.mutexKeyOffset = off.segmentKeyOffset + 0x200000;
    VEXA_Transport_Shmem_Property old = off;
    old.parent.classid = VEXA_TRANSPORT_CLASSID_SHMEM_510;
    uint8_t a1[16] = {1}, a2[16] = {2};
    VEXA_Transport_Plugin *legacy = keep(JIXNetioConfiguratorUtil_setupShmemPlugin(
        nullptr, a1, configurator, 1, nullptr, "legacy", &old, worker));
    VEXA_Transport_Plugin *current = keep(JIXNetioConfiguratorUtil_setupShmemPlugin(
        nullptr, a2, configurator, 1, nullptr, nullptr, &off, worker));
    ASSERT_TRUE(legacy && current);
    VEXA_Transport_Plugin *invalid = nullptr;
    EXPECT_EQ(JIXNetioConfiguratorUtil_isShmemPluginValid(configurator, &invalid, worker), 1);
    for (VEXA_Transport_Plugin *p : {legacy, current}) {
        VEXA_Transport_RecvResource_t r = {};
        int32_t port = 3;
        EXPECT_EQ(p->create_recvresource_rrEA(p, &r, &port, nullptr, 0), 0);
    }
    EXPECT_EQ(JIXNetioConfiguratorUtil_isShmemPluginValid(configurator, &invalid, worker), 0);
    EXPECT_EQ(invalid, current) << "the class-2 transport is not examined";
    EXPECT_EQ(JIXNetioConfiguratorUtil_cleanupTransportPluginsByAlias(configurator, "", worker),
              1);
}

/* Sweeps allocation failures over a set-up: whenever it returns a plug-in,
 * that plug-in is installed (a failed route only logs); when it returns NULL
 * nothing stays installed and AddressSanitizer sees the plug-in freed. Four
 * transports are set up first, so that the tables must grow (for UDPv4
 * the growth happens during the sweep's own install failures, so only the
 * intra-process sweep reaches the route failures). */
class SetupSweepTest : public ConfiguratorUtilTest {
protected:
    void sweep(const std::function<VEXA_Transport_Plugin *(REDAWeakReference *, int)> &setup,
               bool expectRouteFailure)
    {
        for (int i = 0; i < 4; ++i) {
            ASSERT_NE(keep(JIXNetioConfiguratorUtil_setupIntraPlugin(
                          nullptr, nullptr, configurator, i + 1, 0, 0, nullptr, nullptr,
                          nullptr, worker)),
                      nullptr);
        }
        int installFailures = 0, routeFailures = 0;
        for (int n = 1; n < 2000; ++n) {
            LogCapture log;
            REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
            JIXOsapiHeapTestSupport_failNthAllocation(n);
            VEXA_Transport_Plugin *p = setup(&handle, n);
            const bool pending = JIXOsapiHeapTestSupport_failurePending();
            JIXOsapiHeapTestSupport_failNthAllocation(0);
            const int installed = installedCount();
            if (p == nullptr) {
                EXPECT_EQ(installed, 4) << n;
                installFailures += log.contains("!install transport plugin") ? 1 : 0;
                continue;
            }
            keep(p);
            EXPECT_EQ(installed, 5) << n;
            const int routeCount =
                routes(configurator->destinationRoutingCursorPerWorker, handle) +
                routes(configurator->entryportRoutingCursorPerWorker, handle);
            if (routeCount < 2) {
                ++routeFailures;
                EXPECT_TRUE(log.contains("!add destination route") ||
                            log.contains("!add entryport route")) << n << log.text();
            }
            ASSERT_TRUE(JIXNetioConfiguratorUtil_cleanupTransportPlugin(configurator, &handle,
                                                                        worker));
            if (pending) break;
        }
        EXPECT_GT(installFailures, 0);
        if (expectRouteFailure) {
            EXPECT_GT(routeFailures, 0);
        }
    }
};

TEST_F(SetupSweepTest, IntraFailedInstallDeletesAndFailedRouteKeeps)
{
    sweep([this](REDAWeakReference *h, int n) {
        return JIXNetioConfiguratorUtil_setupIntraPlugin(h, nullptr, configurator, 100 + n, 0,
                                                         0, nullptr, nullptr, nullptr, worker);
    }, true);
}

TEST_F(SetupSweepTest, Udpv4FailedInstallDeletesAndFailedRouteKeeps)
{
    sweep([this](REDAWeakReference *h, int) {
        return JIXNetioConfiguratorUtil_setupUDPv4Plugin(h, configurator, nullptr, nullptr,
                                                         nullptr, nullptr, worker);
    }, false);
}

}  // namespace
