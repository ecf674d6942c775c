/* Tests of the netio sender over intra-process transports (behind meta
 * wrappers with trace mocks) and a real database. */
#include "netio/Sender.h"

#include "NetioTestSupport.h"

#include "reliability/WeakReferencePadding.h"

#include "transport/TransportLog.h"

#include "platform/HeapTestSupport.h"
#include "platform/MonotonicClock.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/UpperReferenceBlocks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using ScopedTransportMasks =
    ScopedLogMasks<VEXA_Transport_Log_getBitmaps, VEXA_Transport_Log_setBitmaps>;

// Each test starts with a live sender on top of the database, worker and configurator of
// NetioFixture. Transports are then made and routed by the test, destinations added, and the
// results read from the sender's own tables through the cursor helpers, since the return value of
// a send does not tell how many resources it reached. A test that takes the sender down itself
// leaves the pointer null, which tells shutdownLayers to skip it.
class SenderTest : public NetioFixture {
protected:
    // The listener passes the fixture itself as param, so the callback can reach the counter
    // without any global state. shutdownLayers expects the count to be exactly 1, which also
    // catches a second report for one sender.
    static void onSenderFinalized(JIXNetioSender *, void *param, REDAWorker *)
    {
        ++static_cast<SenderTest *>(param)->senderFinalized;
    }

    // Makes a new exclusive area on each call, so an earlier sender and its area must be taken
    // down first. The result goes into the member instead of being returned, because ASSERT_NE
    // needs a function that returns void.
    void makeSender(const JIXNetioSenderProperty *property = nullptr)
    {
        senderArea = REDADatabase_createExclusiveArea(database, 10, worker);
        JIXNetioSenderTableFinalizedListener l = {onSenderFinalized, this};
        sender = JIXNetioSender_new(nullptr, senderArea, database, &l, configurator,
                                    property, worker);
        ASSERT_NE(sender, nullptr);
    }

    void SetUp() override
    {
        // The base goes first: makeSender needs the database, worker and configurator it sets up.
        NetioFixture::SetUp();
        makeSender();
    }

    /* Takes the sender down before the test's end, with its area, for a
     * test that checks what the end leaves or builds its own sender. */
    void takeDownSender()
    {
        // The order matters: the sender is shut down, the database cleans up what that released,
        // and only then are the sender and the area it was created with freed. Should the shutdown
        // fail, the assertion leaves early with the pointer still set, so shutdownLayers tries
        // again.
        ASSERT_TRUE(JIXNetioSender_shutdown(sender, worker));
        REDADatabase_cleanup(database, nullptr, worker);
        JIXNetioSender_delete(sender, worker);
        REDADatabase_destroyExclusiveArea(database, senderArea, worker);
        sender = nullptr;
    }

    /* Redoes the sender with a group-entry pool of one buffer. */
    void remakeSenderWithOneGroupEntry()
    {
        // A failed ASSERT leaves only the function it stands in, so the wrapper is needed to stop
        // here and not build a second sender over a live one.
        ASSERT_NO_FATAL_FAILURE(takeDownSender());
        // The sender just taken down has already reported. Without the reset the count would reach
        // 2 at the end, and shutdownLayers expects 1.
        senderFinalized = 0;
        JIXNetioSenderProperty property = JIX_NETIO_SENDER_PROPERTY_DEFAULT;
        property.groupEntryPoolGrowth = {1, 1, 0};
        makeSender(&property);
    }

    // The sender goes before the base layers because it was built on their database and
    // configurator. Clearing the pointer makes the call repeatable: a test may call this itself
    // and a later call then skips the sender block.
    void shutdownLayers() override
    {
        if (sender != nullptr) {
            EXPECT_TRUE(JIXNetioSender_shutdown(sender, worker));
            REDADatabase_cleanup(database, nullptr, worker);
            // Checked after the cleanup and before the delete: the report must have come by the
            // time the database has cleaned up, while the sender still exists.
            EXPECT_EQ(senderFinalized, 1);
            JIXNetioSender_delete(sender, worker);
            REDADatabase_destroyExclusiveArea(database, senderArea, worker);
            sender = nullptr;
        }
        NetioFixture::shutdownLayers();
    }

    // Installing alone does not route anything in these tests; the default routes are what let a
    // destination find the transport. The checks are EXPECT, not ASSERT, because the function
    // returns a value.
    REDAWeakReference installRouted(TestTransport &t, const char *aliases)
    {
        const REDAWeakReference handle = install(t, aliases);
        EXPECT_TRUE(JIXNetioConfigurator_addDefaultRoutes(configurator, worker));
        return handle;
    }

    /* installRouted, and a second destination route of t for 10.0.0.0/24,
     * which its default route covers as well. Returns: t's handle. */
    REDAWeakReference installTwiceRouted(TestTransport &t, const char *aliases)
    {
        const REDAWeakReference handle = installRouted(t, aliases);
        uint8_t tenNet[16] = {};
        tenNet[12] = 10;
        JIXNetioAddressFilter ten;
        JIXNetioAddressFilter_from(&ten, tenNet, 24);
        EXPECT_TRUE(JIXNetioConfigurator_addDestinationRoute(configurator, 1, &ten, &handle,
                                                             nullptr, worker));
        return handle;
    }

    /* A destination that two routes of one UDP transport cover, the
     * transport sharing its send resources or giving each destination its
     * own: it holds one resource of it and a message goes out once; a
     * second destination of a transport that does not share gets one of
     * its own; the last uses go with the destinations. */
    void checkTwiceRoutedDestination(bool shares)
    {
        // The test owns the mock and deletes it itself, so it is declared outside the block and
        // freed only after takeDownSender has ended the sender that sends through it.
        VEXA_Transport_Plugin *after = VEXA_Transport_Trace_new();
        {
            TestTransport &udp = makeTransport("udpv4", 1, 32, 65507, 16, nullptr, after);
            if (!shares) {
                // Answering 0 means that no existing resource fits, so the sender has to create
                // one. It must be replaced before the first destination is added, as the question
                // comes up during the add.
                udp.plugin->share_sendresource_srEA =
                    [](VEXA_Transport_Plugin *, const VEXA_Transport_SendResource_t *,
                       const VEXA_Transport_Address *, VEXA_Transport_Port_t,
                       int32_t) { return 0; };
            }
            installTwiceRouted(udp, "udpv4");
            std::vector<REDAWeakReference> added = {add(locatorInfo(1, 10, 0, 0, 1, 7400))};
            EXPECT_EQ(destinationRecords(), 2) << "one head, one resource record";
            // The value is the use count of the single resource. A use taken for each of the two
            // routes would read {2}, and a resource for each route would read {1, 1}.
            EXPECT_EQ(resourceCounts(), std::vector<int32_t>{1});
            EXPECT_EQ(sendText(&added[0], 1), 1);
            EXPECT_EQ(VEXA_Transport_Trace_get_count__send(after), 1) << "sent once";
            if (!shares) {
                added.push_back(add(locatorInfo(1, 10, 0, 0, 2, 7400)));
                EXPECT_EQ(resourceCounts(), (std::vector<int32_t>{1, 1}))
                    << "a resource of its own";
            }
            for (const REDAWeakReference &d : added) {
                JIXNetioSender_removeDestination(sender, nullptr, &d, worker);
            }
            // Checked before the sender is taken down, so that the empty table is the work of the
            // removals and not of the shutdown.
            EXPECT_TRUE(resourceCounts().empty()) << "the last uses went with the destinations";
            EXPECT_EQ(destinationRecords(), 0);
            ASSERT_NO_FATAL_FAILURE(takeDownSender());
        }
        after->delete_cEA(after, nullptr);
    }

    /* Use counts of the send-resource records, in creation order. */
    std::vector<int32_t> resourceCounts()
    {
        // Cursors belong to a worker and are started for each walk. Every start here is matched by
        // a finish below, also when the table is empty.
        REDACursor *c = nullptr;
        EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(
            sender->sendResourceCursorPerWorker, &c, nullptr, worker));
        std::vector<int32_t> counts;
        // The top lies before the first record, so the first gotoNext lands on it and an empty
        // table gives an empty vector.
        REDACursor_gotoTopFnc(c);
        while (REDACursor_gotoNextFnc(c)) {
            // The use count is the first four bytes of the record's read-write area, hence length
            // 4 at offset 0. A change of that record's layout has to be followed here.
            int32_t n = 0;
            EXPECT_TRUE(REDACursor_copyReadWriteArea(c, nullptr, &n, 4, 0, 0));
            counts.push_back(n);
        }
        REDACursor_finish(c);
        return counts;
    }

    /* Head count of the destination (-1 when it is gone). */
    int32_t headCount(const REDAWeakReference &destination)
    {
        REDACursor *c = nullptr;
        EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(
            sender->destinationCursorPerWorker, &c, nullptr, worker));
        // Stays -1 when the weak reference no longer leads to a record, which keeps a removed
        // destination apart from any real count. This is how the tests check that a removal, or
        // the undoing of a failed add, has really ended the head.
        int32_t n = -1;
        if (REDACursor_gotoWeakReference(c, nullptr, &destination)) {
            REDACursor_copyReadWriteArea(c, nullptr, &n, 4, 0, 0);
        }
        REDACursor_finish(c);
        return n;
    }

    // Counts everything in the destination table, which holds both the heads and one record for
    // each resource a destination uses. One destination over one transport therefore counts 2, and
    // over two transports 3.
    int destinationRecords()
    {
        REDACursor *c = nullptr;
        EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(
            sender->destinationCursorPerWorker, &c, nullptr, worker));
        int n = 0;
        REDACursor_gotoTopFnc(c);
        while (REDACursor_gotoNextFnc(c)) ++n;
        REDACursor_finish(c);
        return n;
    }

    // For adds that must succeed; a test of a failing add calls the sender directly. Adding the
    // same locator again returns the same head with a higher count, so each call needs its own
    // removal. The reference starts as invalid so that a failed add does not hand back random
    // contents.
    REDAWeakReference add(const JIXNetioLocatorInfo &info,
                          JIXNetioDestinationGroup *group = nullptr)
    {
        REDAWeakReference d = REDA_WEAK_REFERENCE_INVALID;
        EXPECT_TRUE(JIXNetioSender_addDestination(sender, nullptr, nullptr, nullptr, 0, &d,
                                                  group, &info, worker));
        return d;
    }

    int sendText(const REDAWeakReference *destinations, int count, const char *text = "abc")
    {
        // The length leaves out the closing zero, so "abc" is sent as 3 octets. The cast is needed
        // because the buffer type holds a non-const pointer.
        VEXA_Transport_Buffer b = {static_cast<int32_t>(std::strlen(text)),
                                   const_cast<char *>(text)};
        // The result tells whether the lookups went well, not whether a transport took the
        // message, so tests that care about delivery also read the mock's counter.
        return JIXNetioSender_send(sender, nullptr, destinations, count, &b, 1, 0, worker);
    }

    /* Churn threads add and remove destinations while send threads send
     * to stable ones, through the tables or through a memo of their own;
     * then shuts the sender down. */
    void churnWhileSending(bool remembered);

    // Made by makeSender at level 10 and destroyed only after the sender that uses it.
    REDAExclusiveArea *senderArea = nullptr;
    // Null means that no sender is up; shutdownLayers relies on this.
    JIXNetioSender *sender = nullptr;
    // Reports since the last reset. A test that ends a sender of its own must set it back to 0
    // before the fixture's last sender goes down.
    int senderFinalized = 0;
};

// Two counts are followed side by side. The head counts the adds of one locator, while the
// resource counts the heads that use it, so a repeated add raises the first to 2 and leaves the
// second at 1.
TEST_F(SenderTest, RepeatedLocatorSharesOneHeadAndNeedsTwoRemoves)
{
    TestTransport &udp = makeTransport("udpv4", 1, 32, 65507, 16);
    installRouted(udp, "udpv4");
    const JIXNetioLocatorInfo info = locatorInfo(1, 10, 0, 0, 1, 7400);
    const REDAWeakReference first = add(info);
    // Masks and capture start after the first add, so the "reused" line can only come from the
    // second.
    ScopedNetioMasks masks(0xFFFF, 0x7);
    LogCapture log;
    const REDAWeakReference second = add(info);
    EXPECT_TRUE(log.contains("NetioSender_Destination reused")) << log.text();
    EXPECT_EQ(REDAWeakReference_compare(&first, &second), 0);
    EXPECT_EQ(headCount(first), 2);
    EXPECT_EQ(destinationRecords(), 2) << "one head, one resource record";
    EXPECT_EQ(resourceCounts(), std::vector<int32_t>{1});

    JIXNetioLocator locator;
    ASSERT_TRUE(JIXNetioSender_getLocatorFromWR(sender, &locator, &first, worker));
    EXPECT_EQ(JIXNetioLocator_compare(&locator, &info.locator), 0);

    // Lowers the head from 2 to 1 and must leave the resource alone. The next removal brings the
    // head to 0, and then the head, its resource record and the resource itself all go.
    JIXNetioSender_removeDestination(sender, nullptr, &first, worker);
    EXPECT_EQ(headCount(first), 1);
    EXPECT_EQ(resourceCounts(), std::vector<int32_t>{1});
    JIXNetioSender_removeDestination(sender, nullptr, &first, worker);
    EXPECT_EQ(headCount(first), -1);
    EXPECT_TRUE(resourceCounts().empty());
    EXPECT_EQ(destinationRecords(), 0);
    JIXNetioSender_removeDestination(sender, nullptr, &first, worker); /* stale: ignored */
}

/* At most 100000 weak references and 1 at first: blocks of 2, 2, 4, ...
 * slots, so a few hundred records reach block 8, whose indices are
 * negative. */
class SenderUpperBlockTest : public SenderTest {
protected:
    // The property has to be chosen in the constructor: GoogleTest runs SetUp afterwards, and that
    // is where the database comes up.
    SenderUpperBlockTest() { databaseProperty = &JIX_TEST_UPPER_BLOCK_DATABASE; }
};

// Looks for an early destination whose weak reference has a negative index and then runs the whole
// life of such records: lookup, capability query, send and removal. Code that took a negative
// index for an invalid one would fail here.
TEST_F(SenderUpperBlockTest, DestinationOfANegativeIndexIsUsedAndRemoved)
{
    VEXA_Transport_Plugin *before = VEXA_Transport_Trace_new();
    TestTransport &udp = makeTransport("udpv4", 1, 32, 65507, 16, before);
    /* A resource per destination: its resource record's reference is
     * issued with the destination's. */
    udp.plugin->share_sendresource_srEA = [](VEXA_Transport_Plugin *,
                                             const VEXA_Transport_SendResource_t *,
                                             const VEXA_Transport_Address *, VEXA_Transport_Port_t,
                                             int32_t) { return 0; };
    installRouted(udp, "udpv4");
    std::vector<REDAWeakReference> destinations;
    // Each port makes a new destination, and the loop ends with the first one whose index is below
    // -1. The limit of 1000 ports keeps the test finite if no such index ever comes up.
    for (uint32_t port = 7400;
         port < 8400 && (destinations.empty() || destinations.back().index >= -1); ++port) {
        destinations.push_back(add(locatorInfo(1, 10, 0, 0, 1, port)));
        ASSERT_NE(destinations.back().manager, nullptr) << port;
    }
    const REDAWeakReference d = destinations.back();
    // Tells the two ends of the loop apart: running out of ports would leave an index of -1 or
    // more, and the rest of the test would prove nothing.
    ASSERT_LT(d.index, -1);
    EXPECT_EQ(headCount(d), 1);
    /* Its resource record, also of a negative index, is found from it. */
    const REDAWeakReference more = add(locatorInfo(1, 10, 0, 0, 2, 7400));
    // Both are overwritten by the query, which has to go from the head to its resource record to
    // learn the limits. The expected 65507 and 16 are the values given to makeTransport.
    int32_t size = 0, gather = 0;
    ASSERT_TRUE(JIXNetioSender_queryLeastCommonCapability(sender, &size, &gather, nullptr, &more,
                                                          1, worker));
    EXPECT_EQ(size, 65507);
    EXPECT_EQ(gather, 16);
    EXPECT_EQ(sendText(&more, 1), 1);
    // Adding hundreds of destinations sends nothing, so the single send to one destination is the
    // whole count.
    EXPECT_EQ(VEXA_Transport_Trace_get_count__send(before), 1);
    JIXNetioSender_removeDestination(sender, nullptr, &more, worker);
    JIXNetioSender_removeDestination(sender, nullptr, &d, worker);
    EXPECT_EQ(headCount(d), -1) << "removed";
    // This destination was removed just above, so it is taken off the list before the loop removes
    // the rest.
    destinations.pop_back();
    for (const REDAWeakReference &other : destinations) {
        JIXNetioSender_removeDestination(sender, nullptr, &other, worker);
    }
    EXPECT_EQ(destinationRecords(), 0);
    EXPECT_TRUE(resourceCounts().empty());
    ASSERT_NO_FATAL_FAILURE(takeDownSender());
    before->delete_cEA(before, nullptr);
}

/* Writer services add destinations while their caller holds the table area
 * and then a group's or endpoint's record area (up to level 40): the
 * sender's records must rank above those. */
TEST_F(SenderTest, DestinationsAreAddedAndRemovedUnderAGroupArea)
{
    TestTransport &udp = makeTransport("udpv4", 1, 32, 65507, 16);
    installRouted(udp, "udpv4");
    // All three levels lie above the sender area's 10, so entering the sender's area first and the
    // group's second follows rising order. The sender's record areas are then entered on top of
    // both.
    for (const int level : {20, 30, 40}) {
        SCOPED_TRACE(level);
        REDAExclusiveArea *group = REDADatabase_createExclusiveArea(database, level, worker);
        ASSERT_NE(group, nullptr);
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, senderArea));
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, group));
        // Started after both areas are held, so a line about ordering can only come from the add
        // or the removal.
        LogCapture log;
        const REDAWeakReference d = add(locatorInfo(1, 10, 0, 0, 1, 7400));
        EXPECT_EQ(headCount(d), 1);
        JIXNetioSender_removeDestination(sender, nullptr, &d, worker);
        EXPECT_EQ(headCount(d), -1);
        EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
        // The areas are left in the reverse order of entry, and the group area is destroyed only
        // once nobody holds it.
        EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, group));
        EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, senderArea));
        REDADatabase_destroyExclusiveArea(database, group, worker);
    }
}

// Follows one resource through two destinations: the count goes from 2 to 1 with the first removal
// and the record disappears with the second. Destroying it at the first removal would cut off the
// destination still using it.
TEST_F(SenderTest, SharedResourceIsUnsharedThenDestroyed)
{
    TestTransport &udp = makeTransport("udpv4", 1, 32, 65507, 16);
    installRouted(udp, "udpv4");
    /* Two priorities make two destinations; the transport shares one resource. */
    const REDAWeakReference a = add(locatorInfo(1, 10, 0, 0, 1, 7400, "", 0));
    const REDAWeakReference b = add(locatorInfo(1, 10, 0, 0, 1, 7400, "", 5));
    EXPECT_NE(REDAWeakReference_compare(&a, &b), 0);
    EXPECT_EQ(resourceCounts(), std::vector<int32_t>{2});
    JIXNetioSender_removeDestination(sender, nullptr, &a, worker);
    EXPECT_EQ(resourceCounts(), std::vector<int32_t>{1});
    JIXNetioSender_removeDestination(sender, nullptr, &b, worker);
    EXPECT_TRUE(resourceCounts().empty());
}

class SenderLimitedReferencesTest : public SenderTest {
protected:
    // The database must have a low limit on weak references for the padding to use them all up,
    // and the limit must be set before SetUp creates the database.
    SenderLimitedReferencesTest() { databaseProperty = &kJixTestLimitedReferences; }

    /* Adds a destination at info with the database's weak references run
     * out first. Returns: whether the add succeeded. */
    bool addWithoutReferences(const JIXNetioLocatorInfo &info)
    {
        // The padding takes references until none is free, so the first record the add inserts
        // that needs one is the one that fails. What that record is depends on what the sender
        // already holds, and the two tests below differ in just that.
        WeakReferencePadding padding(database, worker);
        padding.leave(0);
        REDAWeakReference d = REDA_WEAK_REFERENCE_INVALID;
        LogCapture log;
        // Calls the sender directly, since add() would report the expected failure as a test
        // failure.
        const bool added = JIXNetioSender_addDestination(sender, nullptr, nullptr, nullptr, 0, &d,
                                                         nullptr, &info, worker) != 0;
        // Gives the references back before returning, so the caller can add the same destination
        // again.
        padding.release();
        return added;
    }
};

/* A send-resource record inserted without a weak reference for the
 * destination (the database ran out of them) goes with the resource it
 * holds: the add fails with no record left, and the destination added
 * again once references are there makes a resource of its own, used once
 * and destroyed with it. */
TEST_F(SenderLimitedReferencesTest, AResourceRecordWithoutReferenceGoesWithItsResource)
{
    TestTransport &udp = makeTransport("udpv4", 1, 32, 65507, 16);
    installRouted(udp, "udpv4");
    const JIXNetioLocatorInfo info = locatorInfo(1, 10, 0, 0, 1, 7400);
    // The sender is empty, so the add has to make a resource and its record first, and that record
    // is the one left without a reference.
    EXPECT_FALSE(addWithoutReferences(info));
    EXPECT_TRUE(resourceCounts().empty()) << "no record of the failed add";
    EXPECT_EQ(destinationRecords(), 0);
    const REDAWeakReference d = add(info);
    // A record left over from the failed add would show here as a second element or as a count of
    // 2.
    EXPECT_EQ(resourceCounts(), std::vector<int32_t>{1});
    EXPECT_EQ(sendText(&d, 1), 1);
    JIXNetioSender_removeDestination(sender, nullptr, &d, worker);
    EXPECT_TRUE(resourceCounts().empty());
}

/* A destination head inserted without a weak reference (the database ran
 * out of them) goes with the use it took of a shared resource: the add
 * fails with nothing of it left, and the destination added again once
 * references are there holds one count, so one removal ends it and the
 * resource goes with the last destination. */
TEST_F(SenderLimitedReferencesTest, AHeadWithoutReferenceGoesWithItsResourceUse)
{
    TestTransport &udp = makeTransport("udpv4", 1, 32, 65507, 16);
    installRouted(udp, "udpv4");
    // Added while references are still free. The resource and its record exist from here on, so
    // the failing add below gets past the resource and fails at its head instead.
    const REDAWeakReference first = add(locatorInfo(1, 10, 0, 0, 1, 7400, "", 0));
    /* Another priority: a second destination sharing the first's resource. */
    const JIXNetioLocatorInfo info = locatorInfo(1, 10, 0, 0, 1, 7400, "", 5);
    EXPECT_FALSE(addWithoutReferences(info));
    EXPECT_EQ(resourceCounts(), std::vector<int32_t>{1}) << "the failed add's use given back";
    EXPECT_EQ(destinationRecords(), 2) << "the first destination's head and resource record";
    const REDAWeakReference second = add(info);
    // A head left behind by the failed add would be found and reused, giving 2, and the single
    // removal below would then not end the destination.
    EXPECT_EQ(headCount(second), 1);
    EXPECT_EQ(resourceCounts(), std::vector<int32_t>{2});
    JIXNetioSender_removeDestination(sender, nullptr, &second, worker);
    EXPECT_EQ(headCount(second), -1) << "one removal ends the destination";
    JIXNetioSender_removeDestination(sender, nullptr, &first, worker);
    EXPECT_TRUE(resourceCounts().empty());
    EXPECT_EQ(destinationRecords(), 0);
}

/* A transport may hold a second destination route that covers the same
 * addresses as its default one: the destination then meets the transport
 * twice, shares its own resource the second time, and must still hold one
 * use of it only. */
TEST_F(SenderTest, SecondRouteOfOneTransportTakesNoSecondUseOfTheResource)
{
    // With one use for each route the count would read {2}, and the destination's only removal
    // would leave a resource behind.
    checkTwiceRoutedDestination(true);
}

/* A transport may give every destination a send resource of its own (its
 * share answers no). A destination that two routes of it cover still
 * holds one resource of it, so a message goes out once, not per route. */
TEST_F(SenderTest, SecondRouteOfATransportThatDoesNotShareTakesNoSecondResource)
{
    // With one resource for each route the counts would read {1, 1} and the mock would see two
    // sends for one message.
    checkTwiceRoutedDestination(false);
}

/* The plug-ins that serve a destination are listed once each, however many
 * of their routes cover it: a transport of two routes takes one place of
 * the caller's array, leaving the next for the other transport. */
TEST_F(SenderTest, PluginArrayListsATransportOfTwoRoutesOnce)
{
    TestTransport &udp = makeTransport("udpv4", 1, 32, 65507, 16);
    TestTransport &fast = makeTransport("fast", 1, 32, 9216, 1024);
    installTwiceRouted(udp, "");
    installRouted(fast, "");
    const JIXNetioLocatorInfo info = locatorInfo(1, 10, 0, 0, 1, 7400);
    std::vector<REDAWeakReference> added;
    // The first pass creates the destination and the second finds it again. The two go different
    // ways through the add, and both must fill the array alike.
    for (const char *what : {"new destination", "reused destination"}) {
        SCOPED_TRACE(what);
        LogCapture log;
        // Two places are exactly enough for two transports. If the one with two routes were listed
        // twice, the other would be pushed out and reported as excess.
        VEXA_Transport_Plugin *plugins[2] = {nullptr, nullptr};
        int32_t count = 0, excess = 0;
        REDAWeakReference d;
        ASSERT_TRUE(JIXNetioSender_addDestination(sender, &excess, &count, plugins, 2, &d, nullptr,
                                                  &info, worker));
        added.push_back(d);
        EXPECT_EQ(count, 2);
        EXPECT_EQ(excess, 0);
        EXPECT_FALSE(log.contains("ignoring excess plugins")) << log.text();
        // Either order is accepted, so the test does not depend on the order in which routes are
        // visited.
        EXPECT_TRUE((plugins[0] == udp.plugin && plugins[1] == fast.plugin) ||
                    (plugins[0] == fast.plugin && plugins[1] == udp.plugin));
    }
    EXPECT_EQ(resourceCounts().size(), 2u) << "one resource per transport";
    // The list holds the same reference twice, once for each add, so the loop brings the head from
    // 2 to 0.
    for (const REDAWeakReference &d : added) {
        JIXNetioSender_removeDestination(sender, nullptr, &d, worker);
    }
    EXPECT_TRUE(resourceCounts().empty());
}

TEST_F(SenderTest, LeastCommonCapabilityOverTheTransportsOfTheSet)
{
    TestTransport &udp = makeTransport("udpv4", 1, 32, 65507, 16);
    TestTransport &other = makeTransport("fast", 1, 32, 9216, 1024);
    installRouted(udp, "udpv4");
    installRouted(other, "fast");
    int32_t size = 0, gather = 0;
    ASSERT_TRUE(JIXNetioSender_queryLeastCommonCapability(sender, &size, &gather, nullptr,
                                                          nullptr, 0, worker));
    // An empty set puts no limit on anything, so both values stay at the largest int32_t. That is
    // the neutral start for a minimum: the first transport's limits always replace it.
    EXPECT_EQ(size, 0x7FFFFFFF);
    EXPECT_EQ(gather, 0x7FFFFFFF);
    // The alias ties each destination to one transport, so the sets below are known to cover one
    // transport and then both.
    const REDAWeakReference d[2] = {add(locatorInfo(1, 10, 0, 0, 1, 7400, "udpv4")),
                                    add(locatorInfo(1, 10, 0, 0, 2, 7400, "fast"))};
    ASSERT_TRUE(JIXNetioSender_queryLeastCommonCapability(sender, &size, &gather, nullptr,
                                                          d, 1, worker));
    EXPECT_EQ(size, 65507);
    EXPECT_EQ(gather, 16);
    ASSERT_TRUE(JIXNetioSender_queryLeastCommonCapability(sender, &size, &gather, nullptr,
                                                          d, 2, worker));
    // The two limits are lowered independently: the size is min(65507, 9216) = 9216 and the gather
    // count min(16, 1024) = 16. The result is a pair that neither transport has by itself.
    EXPECT_EQ(size, 9216);
    EXPECT_EQ(gather, 16);
}

TEST_F(SenderTest, DestinationsWithoutTransport)
{
    TestTransport &udp = makeTransport("udpv4", 1, 32, 65507, 16);
    installRouted(udp, "udpv4");
    ScopedNetioMasks masks(0xFFFF, 0xF);
    REDAWeakReference d;
    {
        LogCapture log;
        // A locator kind that no installed transport serves is an ordinary case and fails without
        // a log line. The one further down is of a kind the transport does serve but asks for an
        // alias it lacks, and that is worth a warning.
        const JIXNetioLocatorInfo shmem = locatorInfo(0x01000000, 0, 0, 0, 0, 7410);
        EXPECT_FALSE(JIXNetioSender_addDestination(sender, nullptr, nullptr, nullptr, 0, &d,
                                                   nullptr, &shmem, worker));
        EXPECT_TRUE(log.lines().empty()) << log.text();
    }
    // The first capture has already ended with its block, so this one sees only the second add.
    LogCapture log;
    const JIXNetioLocatorInfo v4 = locatorInfo(1, 10, 0, 0, 1, 7400, "udpv6");
    EXPECT_FALSE(JIXNetioSender_addDestination(sender, nullptr, nullptr, nullptr, 0, &d,
                                               nullptr, &v4, worker));
    EXPECT_TRUE(log.contains("no transport for destination request udpv4://10.0.0.1:7400"))
        << log.text();
    EXPECT_EQ(destinationRecords(), 0);
}

/* A failed add gives back what it put in the caller's plug-in array: the
 * entry before the call stays, its own go. The adds fail for a new
 * destination whose only transport refuses to make a send resource, and
 * for a destination already added whose group finds no entry buffer (the
 * sender's pool holds one, which the first group has). */
TEST_F(SenderTest, FailedAddLeavesThePluginArrayAsItWas)
{
    ASSERT_NO_FATAL_FAILURE(remakeSenderWithOneGroupEntry());

    TestTransport &refusing = makeTransport("udpv4", 1, 32, 65507, 16);
    // Refuses every new resource, so an add over this transport fails after the transport was
    // found but before the destination has any resource.
    refusing.plugin->create_sendresource_srEA =
        [](VEXA_Transport_Plugin *, VEXA_Transport_SendResource_t *, const VEXA_Transport_Address *,
           VEXA_Transport_Port_t, int32_t) { return 0; };
    installRouted(refusing, "refusing");
    TestTransport &good = makeTransport("udpv4", 1, 32, 65507, 16);
    installRouted(good, "good");
    JIXNetioDestinationGroup *first = JIXNetioSender_createDestinationGroup(sender);
    JIXNetioDestinationGroup *second = JIXNetioSender_createDestinationGroup(sender);
    ASSERT_TRUE(first != nullptr && second != nullptr);
    const JIXNetioLocatorInfo reused = locatorInfo(1, 10, 0, 0, 2, 7400, "good");
    // Takes the pool's only entry buffer for the first group and leaves none for the second.
    const REDAWeakReference added = add(reused, first);

    // The cases fail at opposite ends of the add: one for a destination that is still new, the
    // other after an existing head was found and only the group entry is missing.
    struct Case {
        const char *name;
        JIXNetioLocatorInfo info;
        JIXNetioDestinationGroup *group;
    } cases[] = {
        {"transport refuses", locatorInfo(1, 10, 0, 0, 1, 7400, "refusing"), nullptr},
        {"no group entry", reused, second},
    };
    // Only a recognisable address for comparing, different from both real plug-ins. It does not
    // point to a plug-in, so nothing may be called through it.
    VEXA_Transport_Plugin *earlier = reinterpret_cast<VEXA_Transport_Plugin *>(&refusing);
    for (const Case &c : cases) {
        VEXA_Transport_Plugin *plugins[3] = {earlier, nullptr, nullptr};
        // The count is read as well as written: 1 says that one place is already taken, and new
        // plug-ins go in after it.
        int32_t count = 1, excess = 0;
        REDAWeakReference d = REDA_WEAK_REFERENCE_INVALID;
        LogCapture log;
        EXPECT_FALSE(JIXNetioSender_addDestination(sender, &excess, &count, plugins, 3, &d, c.group,
                                                   &c.info, worker))
            << c.name;
        EXPECT_EQ(count, 1) << c.name << ": the failed add lists no transport";
        EXPECT_EQ(plugins[0], earlier) << c.name;
        EXPECT_EQ(excess, 0) << c.name;
    }
    EXPECT_EQ(destinationRecords(), 2) << "only the reused destination's records";
    // The failed second case had found this head for reuse; its count must be back at 1, or the
    // removal below would not end the destination.
    EXPECT_EQ(headCount(added), 1);
    EXPECT_EQ(second->entryCount, 0);
    // Removing through the group gives up the group's entry as well as the head's count, which
    // leaves both groups empty before they are destroyed.
    JIXNetioSender_removeDestination(sender, first, &added, worker);
    EXPECT_TRUE(resourceCounts().empty());
    JIXNetioSender_destroyDestinationGroup(sender, first);
    JIXNetioSender_destroyDestinationGroup(sender, second);
}

TEST_F(SenderTest, PluginArrayReportsExcessPlugins)
{
    TestTransport &one = makeTransport("udpv4", 1, 32, 65507, 16);
    TestTransport &two = makeTransport("udpv4", 1, 32, 65507, 16);
    installRouted(one, "");
    installRouted(two, "");
    ScopedNetioMasks masks(0xFFFF, 0x3);
    LogCapture log;
    // There is room for one of the two transports that serve the destination. The other is counted
    // as excess, but the array only informs the caller: the destination still gets a resource on
    // both.
    VEXA_Transport_Plugin *plugins[1] = {nullptr};
    int32_t count = 0, excess = 0;
    REDAWeakReference d;
    const JIXNetioLocatorInfo info = locatorInfo(1, 10, 0, 0, 1, 7400);
    ASSERT_TRUE(JIXNetioSender_addDestination(sender, &excess, &count, plugins, 1, &d,
                                              nullptr, &info, worker));
    EXPECT_EQ(count, 1);
    EXPECT_EQ(excess, 1);
    // Which transport comes first is not fixed, so either is accepted.
    EXPECT_TRUE(plugins[0] == one.plugin || plugins[0] == two.plugin);
    EXPECT_EQ(log.lines().size(), 1u) << log.text();
    EXPECT_TRUE(log.contains("ignoring excess plugins > capacity 1"));
    EXPECT_EQ(resourceCounts().size(), 2u) << "one resource per transport";
}

// Uses the mock's counter as the running total: two destinations give 2, and a later send with one
// of them removed adds 1 more.
TEST_F(SenderTest, SendReachesEveryResourceAndSkipsRemovedDestinations)
{
    VEXA_Transport_Plugin *before = VEXA_Transport_Trace_new();
    {
        TestTransport &udp = makeTransport("udpv4", 1, 32, 65507, 16, before);
        installRouted(udp, "udpv4");
        REDAWeakReference d[2] = {add(locatorInfo(1, 10, 0, 0, 1, 7400)),
                                  add(locatorInfo(1, 10, 0, 0, 2, 7400))};
        EXPECT_EQ(sendText(d, 2), 1);
        EXPECT_EQ(VEXA_Transport_Trace_get_count__send(before), 2);
        VEXA_Transport_Message m;
        VEXA_Transport_RecvResource_t r = {};
        // The intra-process transport delivers its messages to its own receiving side, so both can
        // be read back here. Each buffer is returned after use, which frees its place in the queue
        // again.
        ASSERT_EQ(udp.base->receive_rEA(udp.base, &m, nullptr, &r, nullptr), 1);
        EXPECT_EQ(m.buffer.length, 3);
        udp.base->return_loaned_buffer_rEA(udp.base, &r, &m, nullptr);
        ASSERT_EQ(udp.base->receive_rEA(udp.base, &m, nullptr, &r, nullptr), 1);
        udp.base->return_loaned_buffer_rEA(udp.base, &r, &m, nullptr);

        // A copy, because the array must go on holding the stale reference for the next send.
        const REDAWeakReference removed = d[0];
        JIXNetioSender_removeDestination(sender, nullptr, &removed, worker);
        {
            ScopedNetioMasks masks(0xFFFF, 0x3);
            LogCapture log;
            // A destination that is gone is warned about and skipped. The other is still served,
            // and the result stays 1.
            EXPECT_EQ(sendText(d, 2), 1);
            EXPECT_TRUE(log.contains("!goto WR NetioSender_Destination")) << log.text();
        }
        EXPECT_EQ(VEXA_Transport_Trace_get_count__send(before), 3);

        /* A full queue refuses: the send still gives 1 (no lookup failed). */
        ScopedTransportMasks quiet(0xFFFF, 0);
        // Nobody receives during these sends, so the queue fills up and the transport starts to
        // refuse.
        for (int i = 0; i < 12; ++i) sendText(&d[1], 1);
        EXPECT_EQ(sendText(&d[1], 1), 1);
        JIXNetioSender_removeDestination(sender, nullptr, &d[1], worker);
        ASSERT_NO_FATAL_FAILURE(takeDownSender());
    }
    before->delete_cEA(before, nullptr);
}

// Follows the counts of the group, the head and the resource through repeated adds, a failed one
// and the removals. All three have to agree again after each step.
TEST_F(SenderTest, GroupsCountEntriesAndAFailedAddUndoesItsRecords)
{
    ASSERT_NO_FATAL_FAILURE(remakeSenderWithOneGroupEntry());

    TestTransport &udp = makeTransport("udpv4", 1, 32, 65507, 16);
    installRouted(udp, "udpv4");
    JIXNetioDestinationGroup *group = JIXNetioSender_createDestinationGroup(sender);
    ASSERT_NE(group, nullptr);
    const JIXNetioLocatorInfo a = locatorInfo(1, 10, 0, 0, 1, 7400);
    const REDAWeakReference da = add(a, group);
    add(a, group);
    // The same destination added twice is one entry with a use count of 2, so a send to the group
    // reaches it once. It also means that the second add needs no further buffer from the pool of
    // one.
    EXPECT_EQ(group->entryCount, 1);
    // The list node is the first member of an entry, so the address after the sentinel is that of
    // the entry itself.
    EXPECT_EQ(reinterpret_cast<JIXNetioDestinationGroupEntry *>(group->entries.sentinel.next)
                  ->useCount,
              2);

    const JIXNetioLocatorInfo b = locatorInfo(1, 10, 0, 0, 2, 7400);
    REDAWeakReference db;
    {
        LogCapture log;
        // The group entry comes last in the add: by then b has a head and a use of the resource
        // shared with a, and the checks below show that both are undone.
        EXPECT_FALSE(JIXNetioSender_addDestination(sender, nullptr, nullptr, nullptr, 0, &db,
                                                   group, &b, worker));
        EXPECT_TRUE(log.contains("!malloc 48 bytes")) << log.text();
    }
    EXPECT_EQ(headCount(db), -1) << "the failed add left no destination";
    EXPECT_EQ(destinationRecords(), 2) << "only a's head and resource record";
    EXPECT_EQ(resourceCounts(), std::vector<int32_t>{1}) << "b's share was given back";
    EXPECT_EQ(headCount(da), 2);

    /* Sending to the group reaches its one destination. */
    char text[] = "x";
    VEXA_Transport_Buffer buffer = {1, text};
    // A group send passes no array and a count of 0; the destinations come from the group's
    // entries.
    EXPECT_EQ(JIXNetioSender_send(sender, group, nullptr, 0, &buffer, 1, 0, worker), 1);

    // Lowers the use count of the entry from 2 to 1 and keeps it in the group. The second removal
    // frees the entry and ends the destination.
    JIXNetioSender_removeDestination(sender, group, &da, worker);
    EXPECT_EQ(group->entryCount, 1);
    JIXNetioSender_removeDestination(sender, group, &da, worker);
    EXPECT_EQ(group->entryCount, 0);
    EXPECT_TRUE(resourceCounts().empty());
    JIXNetioSender_destroyDestinationGroup(sender, group);
}

/* Ports the recording mock was asked to send to, in order. */
std::vector<uint32_t> &recordedPorts()
{
    // A send hook is a plain function and cannot carry a test's state, so the list is shared by
    // the whole program. It has no lock and keeps old entries: users clear it before each send and
    // send from one thread.
    static std::vector<uint32_t> ports;
    return ports;
}

int recordPort(VEXA_Transport_Plugin *, const VEXA_Transport_SendResource_t *,
               const VEXA_Transport_Address *, VEXA_Transport_Port_t port, int32_t,
               const VEXA_Transport_Buffer *, int32_t, REDAWorker *)
{
    // The port alone identifies a destination here, because each destination of the test using
    // this has its own.
    recordedPorts().push_back(static_cast<uint32_t>(port));
    return 1;
}

// A memo saves the table walk as long as the destination set is the same. The test alters the set
// in each way a caller can, by group, length, contents or removal, and checks that the next send
// goes to the new set and not to the remembered one.
TEST_F(SenderTest, RememberedSendsFollowEveryChangeOfTheDestinationSet)
{
    VEXA_Transport_Plugin *recorder = VEXA_Transport_Trace_new();
    recorder->send = recordPort;
    {
        TestTransport &udp = makeTransport("udpv4", 1, 32, 65507, 16, recorder);
        installRouted(udp, "udpv4");
        JIXNetioDestinationGroup *group = JIXNetioSender_createDestinationGroup(sender);
        ASSERT_NE(group, nullptr);
        REDAWeakReference a = add(locatorInfo(1, 10, 0, 0, 1, 7401), group);
        REDAWeakReference b = add(locatorInfo(1, 10, 0, 0, 2, 7402));
        JIXNetioSenderRouteMemo memo = {};
        char text[] = "abc";
        const VEXA_Transport_Buffer buffer = {3, text};
        REDAWeakReference array[2] = {a, b};
        /* Each case sends twice: the walk that fills the memo, then the
         * memo, which must give the same ports. */
        auto ports = [&](const JIXNetioDestinationGroup *g, int count, int expectedResult = 1) {
            std::vector<uint32_t> both[2];
            for (std::vector<uint32_t> &out : both) {
                // Cleared before every send, so each of the two lists holds the ports of one send
                // only.
                recordedPorts().clear();
                EXPECT_EQ(JIXNetioSender_sendRemembered(sender, &memo, g,
                                                        g != nullptr ? nullptr : array, count,
                                                        &buffer, 1, 0, worker),
                          expectedResult);
                out = recordedPorts();
            }
            EXPECT_EQ(both[0], both[1]) << "the memo sends as the walk did";
            return both[1];
        };
        using Ports = std::vector<uint32_t>;
        EXPECT_EQ(ports(group, 0), Ports{7401});
        EXPECT_EQ(memo.valid, 1);
        EXPECT_EQ(ports(nullptr, 2), (Ports{7401, 7402})) << "an array set replaces a group set";
        EXPECT_EQ(ports(nullptr, 1), Ports{7401}) << "a shorter array";
        // The address and the count stay the same and only the contents differ, so a memo that
        // compared just the pointer and the length would still send to 7401.
        array[0] = b;
        EXPECT_EQ(ports(nullptr, 1), Ports{7402}) << "the same array rewritten";
        array[0] = a;

        const REDAWeakReference c = add(locatorInfo(1, 10, 0, 0, 3, 7403), group);
        // The walk meets the newest entry first, which is why 7403 comes before 7401. The order is
        // part of the check, as the memo has to keep it.
        EXPECT_EQ(ports(group, 0), (Ports{7403, 7401})) << "the group gained a destination";
        JIXNetioSender_removeDestination(sender, group, &c, worker);
        EXPECT_EQ(ports(group, 0), Ports{7401}) << "and lost it";

        /* A destination removed behind the memo's back is skipped and
         * warned about on every send: a walk that missed one is not kept. */
        EXPECT_EQ(ports(nullptr, 2), (Ports{7401, 7402}));
        // The array still holds b, so the caller's set looks unchanged; only the sender's tables
        // show that the destination is gone.
        JIXNetioSender_removeDestination(sender, nullptr, &b, worker);
        for (int i = 0; i < 2; ++i) {
            ScopedNetioMasks masks(0xFFFF, 0x3);
            LogCapture log;
            recordedPorts().clear();
            EXPECT_EQ(JIXNetioSender_sendRemembered(sender, &memo, nullptr, array, 2, &buffer, 1,
                                                    0, worker),
                      1);
            EXPECT_EQ(recordedPorts(), Ports{7401}) << "send " << i;
            EXPECT_TRUE(log.contains("!goto WR NetioSender_Destination")) << i << log.text();
            // Keeping this walk would drop the missing destination silently from the next send on,
            // without the warning.
            EXPECT_EQ(memo.valid, 0) << i;
        }

        /* As many destinations as a memo holds are remembered, in walk
         * order; one more and every send walks. */
        REDAWeakReference many[JIX_NETIO_SENDER_ROUTE_DESTINATIONS_MAX + 1];
        // Destination i gets port 7500 + i, so the recorded ports show both that every destination
        // was reached and in which order.
        for (int i = 0; i < JIX_NETIO_SENDER_ROUTE_DESTINATIONS_MAX + 1; ++i) {
            many[i] = add(locatorInfo(1, 10, 0, 1, static_cast<uint8_t>(i), 7500 + i));
        }
        Ports full;
        for (int i = 0; i < JIX_NETIO_SENDER_ROUTE_DESTINATIONS_MAX; ++i) {
            full.push_back(7500u + static_cast<uint32_t>(i));
        }
        // The first send walks and fills the memo, the second is served from it; both must give
        // the full list.
        for (int i = 0; i < 2; ++i) {
            recordedPorts().clear();
            EXPECT_EQ(JIXNetioSender_sendRemembered(sender, &memo, nullptr, many,
                                                    JIX_NETIO_SENDER_ROUTE_DESTINATIONS_MAX,
                                                    &buffer, 1, 0, worker),
                      1);
            EXPECT_EQ(recordedPorts(), full) << "send " << i;
            EXPECT_EQ(memo.valid, 1) << "send " << i;
        }
        recordedPorts().clear();
        EXPECT_EQ(JIXNetioSender_sendRemembered(sender, &memo, nullptr, many,
                                                JIX_NETIO_SENDER_ROUTE_DESTINATIONS_MAX + 1,
                                                &buffer, 1, 0, worker),
                  1);
        // Going over the limit costs the memo but no destination: all of them are still sent to.
        EXPECT_EQ(recordedPorts().size(), JIX_NETIO_SENDER_ROUTE_DESTINATIONS_MAX + 1u);
        EXPECT_EQ(memo.valid, 0);
        for (const REDAWeakReference &d : many) {
            JIXNetioSender_removeDestination(sender, nullptr, &d, worker);
        }

        JIXNetioSender_removeDestination(sender, group, &a, worker);
        // A group without entries is a valid set: the send gives 1 and reaches nobody.
        EXPECT_EQ(ports(group, 0), Ports{}) << "an empty group";
        JIXNetioSender_destroyDestinationGroup(sender, group);
        ASSERT_NO_FATAL_FAILURE(takeDownSender());
    }
    recorder->delete_cEA(recorder, nullptr);
}

TEST_F(SenderTest, ConcurrentAddsAndRemovesNeverLoseASend)
{
    churnWhileSending(false);
}

TEST_F(SenderTest, ConcurrentAddsAndRemovesNeverLoseARememberedSend)
{
    churnWhileSending(true);
}

// Runs four pairs of threads. The churning ones keep changing the tables that the sending ones
// read, and since the stable destinations are never touched, every send must reach all three of
// them. The remembered variant also puts the memo to the test while the tables change under it.
void SenderTest::churnWhileSending(bool remembered)
{
    VEXA_Transport_Plugin *trace = VEXA_Transport_Trace_new();
    {
        // Nobody receives in this test, so the queue fills up and the refusals would flood the
        // log.
        ScopedTransportMasks quiet(0xFFFF, 0);
        TestTransport &udp = makeTransport("udpv4", 1, 32, 65507, 16, trace);
        installRouted(udp, "udpv4");
        constexpr int STABLE = 3, THREADS = 4, ROUNDS = 300;
        REDAWeakReference stable[STABLE];
        for (int i = 0; i < STABLE; ++i) stable[i] = add(locatorInfo(1, 10, 0, 1, i, 7400));

        std::atomic<bool> go{false};
        std::atomic<int> sends{0}, failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t) {
            threads.emplace_back([&, t] {
                // Each thread makes its own worker, because cursors and held areas are kept for
                // each worker.
                REDAWorker *w = REDAWorkerFactory_createWorker(factory, "churn");
                while (!go) std::this_thread::yield();
                for (int r = 0; r < ROUNDS; ++r) {
                    // Thread t uses the last octets t * 50 to t * 50 + 49, for example 150 to 199
                    // for t = 3. No two threads add the same destination, and the stable ones lie
                    // in 10.0.1.x. They still share one resource, so its use count is what the
                    // threads contend for.
                    const JIXNetioLocatorInfo info =
                        locatorInfo(1, 10, 0, 2, static_cast<uint8_t>(t * 50 + r % 50), 7400);
                    REDAWeakReference d;
                    if (!JIXNetioSender_addDestination(sender, nullptr, nullptr, nullptr, 0,
                                                       &d, nullptr, &info, w)) {
                        ++failures;
                        continue;
                    }
                    JIXNetioSender_removeDestination(sender, nullptr, &d, w);
                }
                REDAWorkerFactory_destroyWorker(factory, w);
            });
            threads.emplace_back([&] {
                REDAWorker *w = REDAWorkerFactory_createWorker(factory, "send");
                char text[] = "payload";
                VEXA_Transport_Buffer b = {7, text};
                // Belongs to this thread alone; the senders have no lock around it.
                JIXNetioSenderRouteMemo memo = {};
                while (!go) std::this_thread::yield();
                for (int r = 0; r < ROUNDS; ++r) {
                    const int ok =
                        remembered
                            ? JIXNetioSender_sendRemembered(sender, &memo, nullptr, stable,
                                                            STABLE, &b, 1, 0, w)
                            : JIXNetioSender_send(sender, nullptr, stable, STABLE, &b, 1, 0, w);
                    if (!ok) ++failures;
                    ++sends;
                }
                REDAWorkerFactory_destroyWorker(factory, w);
            });
        }
        // Releases all threads at once, so that adds and sends really overlap and the first
        // threads are not done before the last ones start.
        go = true;
        for (std::thread &t : threads) t.join();
        EXPECT_EQ(failures.load(), 0);
        // Four threads with 300 sends each make 1200, so the mock must have seen 3600. Churned
        // destinations are never sent to and add nothing.
        EXPECT_EQ(VEXA_Transport_Trace_get_count__send(trace), sends.load() * STABLE)
            << "every send reached every stable destination";
        // One record with three uses: each use taken by the churning threads was given back, and
        // the stable destinations kept theirs.
        EXPECT_EQ(resourceCounts(), std::vector<int32_t>{STABLE});
        for (const REDAWeakReference &d : stable) {
            JIXNetioSender_removeDestination(sender, nullptr, &d, worker);
        }
        ASSERT_NO_FATAL_FAILURE(takeDownSender());
    }
    trace->delete_cEA(trace, nullptr);
}

TEST_F(SenderTest, WorkerStatisticsCountOctetsAndTimes)
{
    /* A sender with a clock, and the statistics registration. */
    ASSERT_TRUE(JIXNetioSender_shutdown(sender, worker));
    // The teardown is written out instead of using takeDownSender, because the area is kept and
    // given to the next sender.
    REDADatabase_cleanup(database, nullptr, worker);
    JIXNetioSender_delete(sender, worker);
    senderFinalized = 0;
    // The sender uses the clock to stamp its sends, so the clock must outlive it.
    JIXClock *clock = JIXMonotonicClock_new();
    JIXNetioSenderTableFinalizedListener l = {onSenderFinalized, this};
    sender = JIXNetioSender_new(clock, senderArea, database, &l, configurator, nullptr, worker);
    ASSERT_NE(sender, nullptr);
    // Registers the statistics object that each worker gets, which has to be done before the first
    // send that is meant to be counted.
    ASSERT_TRUE(JIXNetioWorkerStat_init(factory));

    TestTransport &udp = makeTransport("udpv4", 1, 32, 65507, 16);
    installRouted(udp, "udpv4");
    const REDAWeakReference d = add(locatorInfo(1, 10, 0, 0, 1, 7400));
    ScopedNetioMasks masks(0xFFFF, 0x101);
    char a[20], b[100];
    VEXA_Transport_Buffer gather[2] = {{20, a}, {100, b}};
    ASSERT_EQ(JIXNetioSender_send(sender, nullptr, &d, 1, gather, 2, 0, worker), 1);
    ASSERT_EQ(JIXNetioSender_send(sender, nullptr, &d, 1, gather, 2, 0, worker), 1);
    const JIXNetioWorkerStat *stat = static_cast<const JIXNetioWorkerStat *>(
        REDAWorker_assertObject(worker, JIX_NETIO_STAT_PER_WORKER));
    ASSERT_NE(stat, nullptr);
    EXPECT_EQ(stat->sent.high, 0);
    // The gather list has 20 + 100 = 120 octets, and two sends make 240.
    EXPECT_EQ(stat->sent.low, 240u);
    EXPECT_TRUE(stat->timeSendEntered.sec != 0 || stat->timeSendEntered.frac != 0);
    // Only the seconds are compared, as both stamps may fall within the same second.
    EXPECT_GE(stat->timeSendExited.sec, stat->timeSendEntered.sec);

    /* Carry into the high word. */
    REDASequenceNumber counter = {0, 0xFFFFFFF0u};
    JIXNetioWorkerStat_addOctets(&counter, 0x20);
    EXPECT_EQ(counter.high, 1);
    EXPECT_EQ(counter.low, 0x10u);

    /* A worker whose statistics cannot be made sends nothing. */
    REDAWorker *fresh = REDAWorkerFactory_createWorker(factory, "fresh");
    VEXA_Transport_RecvResource_t r = {};
    VEXA_Transport_Message m;
    {
        ScopedNetioMasks quiet(0xFFFF, 0x100);
        // This worker has not sent yet, so its statistics object is still to be made, and the next
        // allocation is the one that fails. The 0 afterwards turns the failure off again.
        JIXOsapiHeapTestSupport_failNthAllocation(1);
        EXPECT_EQ(JIXNetioSender_send(sender, nullptr, &d, 1, gather, 2, 0, fresh), 0);
        JIXOsapiHeapTestSupport_failNthAllocation(0);
    }
    // Takes the messages of the two good sends out of the queue.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(udp.base->receive_rEA(udp.base, &m, nullptr, &r, nullptr), 1);
        udp.base->return_loaned_buffer_rEA(udp.base, &r, &m, nullptr);
    }
    EXPECT_FALSE(udp.base->property->properties_bitmap & VEXA_TRANSPORT_PROPERTY_BIT_POLLED);
    REDAWorkerFactory_destroyWorker(factory, fresh);
    JIXNetioSender_removeDestination(sender, nullptr, &d, worker);
    // Ends the registration while the workers still exist; the null index checked next shows that
    // it is gone.
    JIXNetioWorkerStat_finalize(factory, worker);
    EXPECT_EQ(JIX_NETIO_STAT_PER_WORKER, nullptr);
    // Called here and not left to the end of the test, because the sender has to be gone before
    // its clock is deleted.
    shutdownLayers();
    JIXMonotonicClock_delete(clock);
}

TEST_F(SenderTest, FailedCreationLeavesNothingBehind)
{
    // The sweep gets an area of its own, because the fixture's sender stays up meanwhile and keeps
    // using senderArea.
    REDAExclusiveArea *area = REDADatabase_createExclusiveArea(database, 10, worker);
    JIXNetioSenderTableFinalizedListener l = {onSenderFinalized, this};
    const int allocations = jixtest::sweepAllocationFailures(
        "sender",
        [&] { return JIXNetioSender_new(nullptr, area, database, &l, configurator, nullptr, worker); },
        [&](JIXNetioSender *s) {
            EXPECT_TRUE(JIXNetioSender_shutdown(s, worker));
            REDADatabase_cleanup(database, nullptr, worker);
            JIXNetioSender_delete(s, worker);
        },
        jixtest::FailureLog::Required);
    // Without a single allocation the sweep would have had nothing to fail and would prove
    // nothing.
    EXPECT_GT(allocations, 0);
    EXPECT_EQ(senderFinalized, 1) << "only the sender that was made reported";
    // The fixture's own sender has yet to report, and shutdownLayers expects it to bring the count
    // to exactly 1.
    senderFinalized = 0;
    REDADatabase_destroyExclusiveArea(database, area, worker);
}

}  // namespace
