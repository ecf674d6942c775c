/* Tests of the transport configurator and its routes over a real database. */
#include "netio/Configurator.h"

#include "NetioTestSupport.h"
#include "reliability/WeakReferencePadding.h"

#include "datastruct/RedaLog.h"

#include "platform/HeapTestSupport.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

/* The logger of the tests' own frames, which log nothing: the starts the
 * configurator makes on them log as the configurator's. */
void ignoreLine(int, int, const char *, const JIXLogMessageRecord *, const char *) {}
const REDACursorFrameLogger QUIET = {ignoreLine, 0};

class ConfiguratorTest : public NetioFixture {
protected:
    // Looks the plug-in up by its pointer and passes null for the results it does not want. The
    // check is an EXPECT because gtest's fatal assertions cannot be used in a function that
    // returns a value.
    std::string aliasesOf(TestTransport &t)
    {
        JIXNetioAliasList list;
        EXPECT_TRUE(JIXNetioConfigurator_queryTransportPlugin(configurator, list, nullptr,
                                                              nullptr, t.plugin, worker));
        return list;
    }

    /* Routes of the named table that belong to handle (all when NULL). */
    int routeCount(REDACursorPerWorker *cpw, const REDAWeakReference *handle = nullptr)
    {
        REDACursor *cursor = nullptr;
        EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(cpw, &cursor, nullptr, worker));
        int count = 0;
        REDACursor_gotoTopFnc(cursor);
        while (REDACursor_gotoNextFnc(cursor)) {
            const auto *ro = static_cast<const JIXNetioConfiguratorRoutingTableRecordRO *>(
                REDACursor_getReadOnlyAreaFnc(cursor));
            // The handle stored in the route is compared with the one given, without going through
            // the installed plug-ins, so routes can also be counted for a plug-in that has been
            // uninstalled.
            if (handle == nullptr || JIXNetioConfigurator_isSamePlugin(&ro->pluginWR, handle)) {
                ++count;
            }
        }
        REDACursor_finish(cursor);
        return count;
    }

    /* The plug-ins matching info in the named table, in route order. */
    std::vector<VEXA_Transport_Plugin *> matches(const JIXNetioLocatorInfo &info,
                                                 const char *table)
    {
        // Room for the two cursors startMatch opens, one over the routes and one over the
        // plug-ins. The frame has to outlive the loop below, which moves both.
        REDACursorFrameOf<2> frame(&QUIET, __func__, worker);
        REDACursor *route = nullptr, *plugin = nullptr;
        std::vector<VEXA_Transport_Plugin *> found;
        EXPECT_TRUE(
            JIXNetioConfigurator_startMatch(configurator, &route, &plugin, &frame, table, worker));
        REDAWeakReference handle;
        // Each step yields the handle of a matching plug-in, which the plug-in cursor then turns
        // into a pointer. The info narrows the walk by class, address and alias list.
        while (JIXNetioConfigurator_gotoNextMatch(configurator, &handle, &info, route,
                                                  plugin, worker)) {
            found.push_back(JIXNetioConfigurator_getTransportPlugin(
                configurator, nullptr, nullptr, &handle, plugin));
        }
        return found;
    }
};

TEST_F(ConfiguratorTest, InstallPrependsTheClassNameAndWarnsOnDuplicateAddresses)
{
    TestTransport udp1("udpv4", 1, 32, 65507, 16);
    TestTransport udp2("udpv4", 1, 32, 65507, 16);
    TestTransport shmem("shmem", 0x01000000, 0, 65536, 1024);
    TestTransport local("shmem", 0x01000000, 0, 65536, 1024);
    // The repeated address is only a warning, since the install succeeds, so the mask must let
    // warnings through.
    ScopedNetioMasks masks(0xFFFF, 0x3);
    LogCapture log;
    install(udp1, "udpv4");
    EXPECT_FALSE(log.contains("previously used"));
    install(udp2, "udpv4");
    install(shmem, "");
    // Exactly one line for three installs: udp2 repeats the class and address of udp1, while shmem
    // is of another class and adds none.
    EXPECT_EQ(log.lines().size(), 1u) << log.text();
    EXPECT_TRUE(log.contains("!network address \"0000:0000:0000:0000:0000:0000:0000:0000\" "
                             "previously used for plugin installed with alias list \"udpv4,udpv4\""))
        << log.text();
    log.clear();
    install(local, "shmem,local");
    EXPECT_EQ(aliasesOf(udp1), "udpv4,udpv4");
    // The class name and a comma are put in front even of an empty alias list, which is why this
    // one ends in a comma.
    EXPECT_EQ(aliasesOf(shmem), "shmem,");
    EXPECT_EQ(aliasesOf(local), "shmem,shmem,local");

    /* Installing again keeps the record and its handle. */
    REDAWeakReference first, again;
    ASSERT_TRUE(JIXNetioConfigurator_queryTransportPlugin(configurator, nullptr, nullptr,
                                                          &first, udp1.plugin, worker));
    // The new alias list "other" is dropped: the existing record is returned as it stands.
    again = install(udp1, "other");
    EXPECT_EQ(REDAWeakReference_compare(&first, &again), 0);
    EXPECT_EQ(aliasesOf(udp1), "udpv4,udpv4");

    int count = 0;
    ASSERT_TRUE(JIXNetioConfigurator_getInstalledTransportPluginCount(configurator, &count, worker));
    // Five installs were made, but the repeated one of udp1 added no record.
    EXPECT_EQ(count, 4);
    VEXA_Transport_Plugin *plugins[4];
    // Too small an array makes this query fail, where getTransportInfo fills what fits and warns.
    // The capacity is passed by address, so it is set afresh before the second call.
    int capacity = 3;
    EXPECT_FALSE(JIXNetioConfigurator_getInstalledTransportPlugins(configurator, plugins,
                                                                   &capacity, worker));
    capacity = 4;
    EXPECT_TRUE(JIXNetioConfigurator_getInstalledTransportPlugins(configurator, plugins,
                                                                  &capacity, worker));

    for (TestTransport *t : {&udp1, &udp2, &shmem, &local}) {
        REDAWeakReference h;
        ASSERT_TRUE(JIXNetioConfigurator_queryTransportPlugin(configurator, nullptr, nullptr,
                                                              &h, t->plugin, worker));
        EXPECT_TRUE(JIXNetioConfigurator_uninstallTransportPlugin(configurator, &h, worker));
        EXPECT_TRUE(JIXNetioConfigurator_uninstallTransportPlugin(configurator, &h, worker))
            << "a handle already gone is a success";
    }
    LogCapture missing;
    EXPECT_FALSE(JIXNetioConfigurator_queryTransportPlugin(configurator, nullptr, nullptr,
                                                           nullptr, udp1.plugin, worker));
    EXPECT_TRUE(missing.contains("!get NetioConfigurator_InstalledPlugins"));
}

TEST_F(ConfiguratorTest, QueriesFilterByAliasAndClass)
{
    TestTransport udp("udpv4", 1, 32, 65507, 16);
    TestTransport shmem("shmem", 0x01000000, 0, 9216, 1024);
    // Made now but installed only further down, so the first queries for "udpv6" and for class 2
    // must find nothing.
    TestTransport v6("udpv6", 2, 128, 1400, 16);
    install(udp, "udpv4");
    install(shmem, "shmem");

    // An impossible size, so the 0 expected next must have been written by the call.
    int size = -1;
    ASSERT_TRUE(JIXNetioConfigurator_getMinMaxMessageSize(configurator, "udpv6", &size, worker));
    EXPECT_EQ(size, 0) << "no plug-in passes";
    // Without an alias list both installed plug-ins count, and the smaller of 65507 and 9216 is
    // returned. With "x,udpv4" only udp passes, as the unknown name x matches nothing.
    ASSERT_TRUE(JIXNetioConfigurator_getMinMaxMessageSize(configurator, nullptr, &size, worker));
    EXPECT_EQ(size, 9216);
    ASSERT_TRUE(JIXNetioConfigurator_getMinMaxMessageSize(configurator, "x,udpv4", &size, worker));
    EXPECT_EQ(size, 65507);
    ASSERT_TRUE(JIXNetioConfigurator_getMaxMaxMessageSize(configurator, &size, worker));
    EXPECT_EQ(size, 65507);

    EXPECT_EQ(JIXNetioConfigurator_getTransportPluginByClass(configurator, 0x01000000, worker),
              shmem.plugin);
    EXPECT_EQ(JIXNetioConfigurator_getTransportPluginByClass(configurator, 2, worker), nullptr);
    EXPECT_STREQ(JIXNetioConfigurator_getTransportClassName(configurator, 1, worker), "udpv4");
    EXPECT_EQ(JIXNetioConfigurator_getTransportClassName(configurator, 5, worker), nullptr);
    EXPECT_EQ(JIXNetioConfigurator_getTransportPluginFromAlias(configurator, nullptr, "shmem",
                                                               worker),
              shmem.plugin);
    EXPECT_EQ(JIXNetioConfigurator_getTransportPluginFromAlias(configurator, nullptr, "tcp",
                                                               worker),
              nullptr);

    install(v6, "udpv6");
    JIXNetioConfiguratorTransportInfo info[2];
    int count = 0;
    ScopedNetioMasks masks(0xFFFF, 0x3);
    LogCapture log;
    // Three plug-ins are installed and there is room for two: the call succeeds, fills two entries
    // and logs one warning.
    ASSERT_TRUE(JIXNetioConfigurator_getTransportInfo(configurator, info, &count, 2, worker));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.contains("will only send information about the first 2 transports"));

    EXPECT_FALSE(JIXNetioConfigurator_isShmemTransport(configurator, 2, worker));
    EXPECT_TRUE(JIXNetioConfigurator_isUdpv6Transport(configurator, 2, worker));
    JIXNetioConfiguratorProperty property;
    JIXNetioConfigurator_getProperty(configurator, &property, worker);
    EXPECT_EQ(property.addressSeparator, '#');
    EXPECT_STREQ(property.aliasSeparator, "://");
    // This switch changes how class ids are read: with it on, 2 means shared memory and 5 means
    // UDPv6, where 2 meant UDPv6 before.
    property.use510CompatibleLocatorKinds = 1;
    // Changed in the same call as the switch above, to show that setProperty succeeds and applies
    // the one while leaving the separator alone.
    property.addressSeparator = '@';
    ASSERT_TRUE(JIXNetioConfigurator_setProperty(configurator, &property, worker));
    EXPECT_TRUE(JIXNetioConfigurator_isShmemTransport(configurator, 2, worker));
    EXPECT_TRUE(JIXNetioConfigurator_isUdpv6Transport(configurator, 5, worker));
    JIXNetioConfigurator_getProperty(configurator, &property, worker);
    EXPECT_EQ(property.addressSeparator, '#') << "fixed at creation";
}

TEST_F(ConfiguratorTest, DefaultRoutesMatchByClassAddressAndAlias)
{
    TestTransport udp("udpv4", 1, 32, 65507, 16);
    TestTransport v6("udpv6", 2, 128, 65507, 16);
    const REDAWeakReference udpHandle = install(udp, "udpv4");
    // Installed without aliases, so the "x,udpv6" case below can match only through the class name
    // that the install puts in front.
    install(v6, "");
    ASSERT_TRUE(JIXNetioConfigurator_addDefaultRoutes(configurator, worker));
    // The second call must add nothing: one route for each of the two plug-ins remains in each
    // table. Routes added one by one are not merged like this.
    ASSERT_TRUE(JIXNetioConfigurator_addDefaultRoutes(configurator, worker));
    EXPECT_EQ(routeCount(configurator->destinationRoutingCursorPerWorker), 2);
    EXPECT_EQ(routeCount(configurator->entryportRoutingCursorPerWorker), 2);

    // The table is recognised by the address of this constant, so it must be passed on as it is
    // and not as a copy of its text.
    const char *dest = JIX_NETIO_CONFIGURATOR_DESTINATION_ROUTING_TABLE_NAME;
    // Class and alias must both fit. Kind 1 with "udpv6" fails on the alias, kind 2 with "shmem"
    // likewise, and kind 3 has no plug-in at all. A missing alias list puts no limit on the match.
    struct Case {
        JIXNetioLocatorInfo info;
        VEXA_Transport_Plugin *expected;
    } cases[] = {
        {locatorInfo(1, 10, 0, 0, 1, 7400), udp.plugin},
        {locatorInfo(1, 10, 0, 0, 1, 7400, "udpv4"), udp.plugin},
        {locatorInfo(1, 10, 0, 0, 1, 7400, "udpv6"), nullptr},
        {locatorInfo(2, 10, 0, 0, 1, 7400, "x,udpv6"), v6.plugin},
        {locatorInfo(2, 10, 0, 0, 1, 7400, "shmem"), nullptr},
        {locatorInfo(3, 10, 0, 0, 1, 7400), nullptr},
    };
    for (const Case &c : cases) {
        const auto found = matches(c.info, dest);
        if (c.expected == nullptr) {
            EXPECT_TRUE(found.empty()) << c.info.aliasList;
        } else {
            ASSERT_EQ(found.size(), 1u) << c.info.aliasList;
            EXPECT_EQ(found[0], c.expected);
        }
    }
    JIXNetioLocatorInfo high = locatorInfo(1, 10, 0, 0, 1, 7400);
    // An IPv4 address fills the last four octets, and the default route of this 32-bit transport
    // wants the twelve before them to be zero. A single non-zero octet there takes the address out
    // of its range.
    high.locator.address[0] = 1;
    EXPECT_TRUE(matches(high, dest).empty()) << "outside the IPv4 range";
    EXPECT_TRUE(JIXNetioConfigurator_isAddressAllowedByRoutingTable(
        configurator, dest, &udpHandle, cases[0].info.locator.address, worker));
    EXPECT_FALSE(JIXNetioConfigurator_isAddressAllowedByRoutingTable(
        configurator, dest, &udpHandle, high.locator.address, worker));

    LogCapture log;
    REDACursorFrameOf<2> frame(&QUIET, __func__, worker);
    REDACursor *r, *p;
    // An array of its own, so its address differs from the table constant's even though the
    // characters agree.
    char sameText[] = "NetioConfigurator_DestinationRouting";
    EXPECT_FALSE(JIXNetioConfigurator_startMatch(configurator, &r, &p, &frame, sameText, worker))
        << "compared by pointer";
    EXPECT_TRUE(log.contains("routingTableIn must be either"));
}

TEST_F(ConfiguratorTest, RemovingDefaultRoutesKeepsOtherRanges)
{
    TestTransport udp("udpv4", 1, 32, 65507, 16);
    const REDAWeakReference handle = install(udp, "udpv4");
    ASSERT_TRUE(JIXNetioConfigurator_addDefaultRoutes(configurator, worker));
    JIXNetioAddressFilter net10;
    uint8_t address[16] = {};
    address[12] = 10;
    JIXNetioAddressFilter_from(&net10, address, 24);
    ASSERT_TRUE(JIXNetioConfigurator_addDestinationRoute(configurator, 0, &net10, &handle,
                                                         nullptr, worker));
    ASSERT_TRUE(JIXNetioConfigurator_addDestinationRoute(configurator, 0, &net10, &handle,
                                                         nullptr, worker))
        << "identical routes are allowed";
    // One default route and the two identical ones added by hand.
    EXPECT_EQ(routeCount(configurator->destinationRoutingCursorPerWorker, &handle), 3);
    ASSERT_TRUE(JIXNetioConfigurator_removeDefaultRoutes(configurator, worker));
    // The default route is recognised by its range, so the two routes for net10 stay although they
    // belong to the same plug-in.
    EXPECT_EQ(routeCount(configurator->destinationRoutingCursorPerWorker, &handle), 2);
    EXPECT_EQ(routeCount(configurator->entryportRoutingCursorPerWorker, &handle), 0);
    // Removes by handle whatever the range, so both identical routes go in one call.
    ASSERT_TRUE(JIXNetioConfigurator_removeDestinationRoutes(configurator, &handle, worker));
    EXPECT_EQ(routeCount(configurator->destinationRoutingCursorPerWorker, &handle), 0);

    ASSERT_TRUE(JIXNetioConfigurator_uninstallTransportPlugin(configurator, &handle, worker));
    LogCapture log;
    EXPECT_FALSE(JIXNetioConfigurator_addEntryportRoute(configurator, nullptr, &handle, worker));
    EXPECT_TRUE(log.contains("could not retrieve an installed plugin instance")) << log.text();
    // The refused add must leave no half-made route behind.
    EXPECT_EQ(routeCount(configurator->entryportRoutingCursorPerWorker), 0);
}

/* Sweeps allocation failures over the default routes of five plug-ins
 * (more than the routing tables hold before they grow): a call that
 * reports success has given every plug-in both routes, and a removal that
 * reports success has left none. */
TEST_F(ConfiguratorTest, DefaultRoutesSucceedOnlyWhenEveryRouteIsThere)
{
    std::vector<std::unique_ptr<TestTransport>> made;
    std::vector<REDAWeakReference> handles;
    for (int i = 0; i < 5; ++i) {
        made.emplace_back(new TestTransport("udpv4", 1, 32, 65507, 16));
        handles.push_back(install(*made.back(), ""));
    }
    // Almost every round makes an allocation fail, and both the configurator and the tables would
    // log it, so both are silenced for the sweep.
    ScopedNetioMasks quiet(0xFFFF, 0);
    ScopedLogMasks<REDALog_getBitmaps, REDALog_setBitmaps> quietTables(0xFFFF, 0);
    int failedAdds = 0;
    bool pastEveryAllocation = false;
    // Each round arms the failure of allocation n, first for an add and then for a removal. The
    // bound of 500 only keeps the loop finite; the check after it makes sure that the sweep did
    // not end there.
    for (int n = 1; n < 500 && !pastEveryAllocation; ++n) {
        for (const bool adding : {true, false}) {
            JIXOsapiHeapTestSupport_failNthAllocation(n);
            const int result = adding
                                   ? JIXNetioConfigurator_addDefaultRoutes(configurator, worker)
                                   : JIXNetioConfigurator_removeDefaultRoutes(configurator, worker);
            // Still pending means that the add made fewer than n allocations and ran undisturbed:
            // one that makes 12 is first left alone at n = 13. This has to be read before the next
            // line disarms the failure.
            if (adding) pastEveryAllocation = JIXOsapiHeapTestSupport_failurePending();
            // Disarmed at once, so that the cursors used for counting and the removal at the end
            // of the round cannot meet the failure instead.
            JIXOsapiHeapTestSupport_failNthAllocation(0);
            failedAdds += adding && !result ? 1 : 0;
            // A call that reports failure may leave some of the routes behind, so the counts are
            // checked after a success only.
            if (!result) continue;
            for (const REDAWeakReference &h : handles) {
                const int expected = adding ? 1 : 0;
                EXPECT_EQ(routeCount(configurator->destinationRoutingCursorPerWorker, &h), expected)
                    << "failure " << n << (adding ? " adding" : " removing");
                EXPECT_EQ(routeCount(configurator->entryportRoutingCursorPerWorker, &h), expected)
                    << "failure " << n << (adding ? " adding" : " removing");
            }
        }
        // Runs with no failure armed and clears what a failed add or removal left, so the next
        // round starts without default routes.
        ASSERT_TRUE(JIXNetioConfigurator_removeDefaultRoutes(configurator, worker));
    }
    EXPECT_TRUE(pastEveryAllocation);
    // Guards the test itself: without a single failed add, the sweep would have exercised no
    // failure path.
    EXPECT_GT(failedAdds, 0);
    for (const REDAWeakReference &h : handles) {
        ASSERT_TRUE(JIXNetioConfigurator_uninstallTransportPlugin(configurator, &h, worker));
    }
}

/* An uninstall takes the plug-in's routes with it: left behind, they could
 * not be removed any more (a removal reads the installed record), and a
 * match that met one ended there, so the transports of the routes after
 * it were never used again. */
TEST_F(ConfiguratorTest, UninstallTakesThePluginsRoutes)
{
    TestTransport first("udpv4", 1, 32, 65507, 16);
    TestTransport second("udpv4", 1, 32, 65507, 16);
    const REDAWeakReference handles[2] = {install(first, ""), install(second, "")};
    for (const REDAWeakReference &h : handles) {
        ASSERT_TRUE(JIXNetioConfigurator_addDestinationRoute(configurator, 1, nullptr, &h, nullptr,
                                                             worker));
        ASSERT_TRUE(JIXNetioConfigurator_addEntryportRoute(configurator, nullptr, &h, worker));
    }
    ASSERT_TRUE(JIXNetioConfigurator_uninstallTransportPlugin(configurator, &handles[0], worker));
    // The handle is stale by now but still identifies the routes, since the count compares handles
    // and does not look up the plug-in.
    EXPECT_EQ(routeCount(configurator->destinationRoutingCursorPerWorker, &handles[0]), 0);
    EXPECT_EQ(routeCount(configurator->entryportRoutingCursorPerWorker, &handles[0]), 0);
    const JIXNetioLocatorInfo info = locatorInfo(1, 10, 0, 0, 1, 7400);
    for (const char *table : {JIX_NETIO_CONFIGURATOR_DESTINATION_ROUTING_TABLE_NAME,
                              JIX_NETIO_CONFIGURATOR_ENTRYPORT_ROUTING_TABLE_NAME}) {
        // Both plug-ins have the same class and routes, so only the uninstall can be why the first
        // is absent. It was installed first, so a leftover route of it could have stopped the
        // match before reaching second.
        EXPECT_EQ(matches(info, table), std::vector<VEXA_Transport_Plugin *>{second.plugin})
            << table;
    }
    EXPECT_EQ(routeCount(configurator->destinationRoutingCursorPerWorker, &handles[1]), 1)
        << "the other plug-in keeps its routes";
    ASSERT_TRUE(JIXNetioConfigurator_uninstallTransportPlugin(configurator, &handles[1], worker));
    // Counted without a handle this time, so a route of either plug-in left behind would show.
    EXPECT_EQ(routeCount(configurator->destinationRoutingCursorPerWorker), 0);
    EXPECT_EQ(routeCount(configurator->entryportRoutingCursorPerWorker), 0);
}

TEST_F(ConfiguratorTest, DeleteOnlyAfterEveryTableIsFinalized)
{
    // The steps are shutdown, database cleanup, delete. Shutdown only marks the configurator; the
    // cleanup finalizes its tables, and until then a delete is refused with a logged line and the
    // object stays usable for the checks below.
    ASSERT_TRUE(JIXNetioConfigurator_shutdown(configurator, worker));
    EXPECT_EQ(configurator->state, JIX_NETIO_CONFIGURATOR_STATE_SHUTTING_DOWN);
    {
        LogCapture log;
        JIXNetioConfigurator_delete(configurator, worker);
        EXPECT_TRUE(log.contains("!precondition")) << "kept in state 4";
    }
    // Shutdown alone has not reported anything; the report comes once, during the cleanup.
    EXPECT_EQ(shutdownCalls, 0);
    // Widened to let the "stopped" lines through, which are not errors.
    ScopedNetioMasks masks(0xFFFF, 0x7);
    LogCapture log;
    REDADatabase_cleanup(database, nullptr, worker);
    EXPECT_EQ(shutdownCalls, 1);
    EXPECT_EQ(configurator->state, JIX_NETIO_CONFIGURATOR_STATE_FINALIZED);
    EXPECT_TRUE(log.contains("stopped configurator")) << log.text();
    EXPECT_TRUE(log.contains("stopped Routing Table"));
    JIXNetioConfigurator_delete(configurator, worker);
    // The object is gone, and the fixture's teardown, which runs after this body, must not find
    // the old pointer.
    configurator = nullptr;
}

TEST_F(ConfiguratorTest, FailedCreationReleasesWhatItMade)
{
    // Moves the failing allocation one further each round until a creation succeeds. A creation
    // that makes 20 allocations fails for n = 1 to 20 and succeeds at 21.
    for (int n = 1;; ++n) {
        LogCapture log;
        JIXOsapiHeapTestSupport_failNthAllocation(n);
        JIXNetioConfigurator *c =
            JIXNetioConfigurator_new(nullptr, database, configuratorArea, &listener, worker);
        // Read before the failure is disarmed. On success it must still be pending: otherwise an
        // allocation failed and the creation reported success all the same.
        const bool pending = JIXOsapiHeapTestSupport_failurePending();
        JIXOsapiHeapTestSupport_failNthAllocation(0);
        if (c != nullptr) {
            EXPECT_TRUE(pending) << n;
            ASSERT_TRUE(JIXNetioConfigurator_shutdown(c, worker));
            REDADatabase_cleanup(database, nullptr, worker);
            JIXNetioConfigurator_delete(c, worker);
            break;
        }
        EXPECT_FALSE(log.lines().empty()) << "failure " << n << " is logged";
        // Run after a failed round as well, so that what the failed creation left to the database
        // is finished before the next attempt.
        REDADatabase_cleanup(database, nullptr, worker);
        ASSERT_LT(n, 200);
    }
    // All attempts share the fixture's listener, so a failed creation that reported a shutdown
    // would raise this count.
    EXPECT_EQ(shutdownCalls, 1) << "only the successful one reported its shutdown";
    shutdownCalls = 0; /* the fixture's configurator reports its own */
}

class ConfiguratorLimitedReferencesTest : public ConfiguratorTest {
protected:
    // Set in the constructor because gtest runs SetUp after it and before the test body; a
    // property chosen in the body would come too late for a database made in SetUp.
    ConfiguratorLimitedReferencesTest() { databaseProperty = &kJixTestLimitedReferences; }

    int installedCount()
    {
        // Starts at a value no count can have, so a call that wrote nothing is not mistaken for an
        // empty table.
        int count = -1;
        EXPECT_TRUE(
            JIXNetioConfigurator_getInstalledTransportPluginCount(configurator, &count, worker));
        return count;
    }
};

/* A plug-in whose new record gets no weak reference (the database ran out
 * of them) is not installed: the install fails with no record of it left,
 * so the caller may delete the plug-in, and a plug-in of the same class
 * installed afterwards is the only one found (the walk over the installed
 * plug-ins for duplicate addresses reads each one's class). */
TEST_F(ConfiguratorLimitedReferencesTest, AnInstallWithoutReferenceLeavesNoRecord)
{
    // Held by pointer so that it can be destroyed in the middle of the test, while the
    // configurator is still in use.
    std::unique_ptr<TestTransport> refused(new TestTransport("udpv4", 1, 32, 65507, 16));
    JIXNetioAliasList list = {};
    std::strncpy(list, "udpv4", JIX_NETIO_ALIAS_LIST_LENGTH_MAX);
    const uint8_t zero[16] = {};
    REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
    {
        WeakReferencePadding padding(database, worker);
        // Leaves no weak reference free, so the install can create its record but gets no
        // reference to it. The release further down gives them back, without which the second
        // install would fail as well.
        padding.leave(0);
        {
            LogCapture log;
            EXPECT_FALSE(JIXNetioConfigurator_installTransportPlugin(
                configurator, &handle, refused->plugin, list, zero, worker));
            EXPECT_TRUE(log.contains("!assert NetioConfigurator_InstalledPlugins")) << log.text();
        }
        padding.release();
    }
    // The caller's handle must stay invalid, so that it cannot be taken for that of an installed
    // plug-in.
    EXPECT_EQ(handle.index, -1) << "no handle of a failed install";
    EXPECT_EQ(installedCount(), 0);
    EXPECT_EQ(
        JIXNetioConfigurator_getTransportPluginFromAlias(configurator, nullptr, "udpv4", worker),
        nullptr);
    refused.reset(); /* what a caller does with a plug-in it could not install */

    // Same class and alias as the refused one, so the duplicate check of this install would read a
    // leftover record, whose plug-in has just been destroyed.
    TestTransport udp("udpv4", 1, 32, 65507, 16);
    const REDAWeakReference h = install(udp, "udpv4");
    EXPECT_EQ(installedCount(), 1);
    // The same lookup gave null after the refused install, so the pointer found now can come only
    // from the second one.
    EXPECT_EQ(
        JIXNetioConfigurator_getTransportPluginFromAlias(configurator, nullptr, "udpv4", worker),
        udp.plugin);
    EXPECT_TRUE(JIXNetioConfigurator_uninstallTransportPlugin(configurator, &h, worker));
    EXPECT_EQ(installedCount(), 0);
}

}  // namespace
