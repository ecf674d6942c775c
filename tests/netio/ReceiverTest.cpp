/* Tests of the netio receiver over intra-process transports, real receive
 * threads and a real database; the last one sends through the sender. */
#include "netio/Receiver.h"
#include "netio/Sender.h"

#include "NetioTestSupport.h"

#include "platform/HeapTestSupport.h"
#include "platform/MonotonicClock.h"

#include "reliability/WeakReferencePadding.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/TestTiming.h"
#include "support/UpperReferenceBlocks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Puts a receiver with an exclusive area of its own on top of the base fixture's database and
// configurator. The helpers below read the receiver's tables directly through cursors, so a test
// can check use counts and claims and not just results. The receiver is made over the
// configurator, so it is set up after it and taken down before it.
class ReceiverTest : public NetioFixture {
protected:
    // Runs when the receiver's tables have been finalized. The param is the fixture itself, and
    // tear-down expects a count of exactly 1, so a test that finalizes a second receiver with this
    // listener has to reset the count.
    static void onReceiverFinalized(JIXNetioReceiver *, void *param, REDAWorker *)
    {
        ++static_cast<ReceiverTest *>(param)->receiverFinalized;
    }

    void SetUp() override
    {
        NetioFixture::SetUp();
        // Level 10 lies below the configurator's 20. The group area test relies on this when it
        // enters this area first and then one of level 20, 30 or 40.
        receiverArea = REDADatabase_createExclusiveArea(database, 10, worker);
        JIXNetioReceiverTableFinalizedListener l = {onReceiverFinalized, this};
        receiver = JIXNetioReceiver_new(nullptr, receiverArea, database, &l, configurator,
                                        nullptr, worker);
        ASSERT_NE(receiver, nullptr);
    }

    // Called from the base TearDown while the transports still exist. A test that has already
    // deleted the receiver sets the pointer to null, which skips this part and leaves the base
    // layers to be shut down.
    void shutdownLayers() override
    {
        if (receiver != nullptr) {
            // Shutdown is refused while the receiver is enabled, so the wake-up has to come first.
            // A receiver that has left that state goes straight to the shutdown.
            if (receiver->state == JIX_NETIO_RECEIVER_STATE_ENABLED) {
                EXPECT_TRUE(JIXNetioReceiver_preShutdownWakeup(receiver, worker));
            }
            EXPECT_TRUE(JIXNetioReceiver_shutdown(receiver, worker));
            // The cleanup is what lets the finalize listener run. Before that, a delete logs a
            // failed precondition and keeps the receiver, so the order shutdown, cleanup, delete
            // matters.
            REDADatabase_cleanup(database, nullptr, worker);
            EXPECT_EQ(receiverFinalized, 1);
            JIXNetioReceiver_delete(receiver, worker);
            REDADatabase_destroyExclusiveArea(database, receiverArea, worker);
            receiver = nullptr;
        }
        NetioFixture::shutdownLayers();
    }

    // Installs one more intra transport of class 3, the kind that addPort uses. Call it before
    // addPort: an entry port added while no route matches it gets no resource. Two calls give two
    // transports, and one port then gets a resource from each.
    TestTransport &intra(const char *aliases = "")
    {
        TestTransport &t = makeTransport("intra", 3, 0, 9216, 1024);
        install(t, aliases);
        EXPECT_TRUE(JIXNetioConfigurator_addDefaultRoutes(configurator, worker));
        return t;
    }

    // Adds an entry port with an all-zero address, so that port and priority are what distinguish
    // two calls. A failure is recorded without ending the test, and the caller then gets the
    // invalid reference, whose manager is null.
    REDAWeakReference addPort(uint32_t port, int32_t priority = 0)
    {
        const JIXNetioLocatorInfo info = locatorInfo(3, 0, 0, 0, 0, port, "", priority);
        REDAWeakReference ep = REDA_WEAK_REFERENCE_INVALID;
        EXPECT_TRUE(JIXNetioReceiver_addEntryport(receiver, &ep, &info, worker));
        return ep;
    }

    /* {refCount, claimed} of every receive resource, in creation order. */
    std::vector<std::pair<int32_t, bool>> resources()
    {
        // The cursor belongs to the fixture's main worker, so this can run while receive threads
        // use workers of their own. The result is a snapshot: tests with running threads poll it
        // until it settles.
        REDACursor *c = nullptr;
        EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(
            receiver->receiveResourceCursorPerWorker, &c, nullptr, worker));
        std::vector<std::pair<int32_t, bool>> out;
        REDACursor_gotoTopFnc(c);
        while (REDACursor_gotoNextFnc(c)) {
            JIXNetioReceiverReceiveResourceRW rw;
            EXPECT_TRUE(REDACursor_copyReadWriteArea(c, nullptr, &rw, sizeof rw, 0, 0));
            out.emplace_back(rw.refCount, rw.worker != nullptr);
        }
        REDACursor_finish(c);
        return out;
    }

    // Reads the first 4 octets of the entry port's read-write area, which hold the number of adds
    // not yet removed. A reference that no longer leads to a record gives 0, so a removed port and
    // a count of zero look the same here.
    uint32_t headCount(const REDAWeakReference &ep)
    {
        REDACursor *c = nullptr;
        EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(
            receiver->entryportCursorPerWorker, &c, nullptr, worker));
        uint32_t n = 0;
        if (REDACursor_gotoWeakReference(c, nullptr, &ep)) {
            REDACursor_copyReadWriteArea(c, nullptr, &n, 4, 0, 0);
        }
        REDACursor_finish(c);
        return n;
    }

    // Sends length octets straight through the plug-in, past the netio sender. No port is named,
    // so the message goes to the transport's resource whichever entry ports share it. Returns the
    // plug-in's own result, nonzero when it took the message.
    int sendTo(TestTransport &t, int length)
    {
        std::vector<char> octets(static_cast<size_t>(length), 'm');
        VEXA_Transport_Buffer b = {length, octets.data()};
        VEXA_Transport_SendResource_t s = {};
        return t.plugin->send(t.plugin, &s, nullptr, 1, 0, &b, 1, worker);
    }

    /* Starts count receive threads, each with its own worker, that receive
     * and give every message back until stop; onMessage sees each one. */
    template <typename OnMessage>
    std::vector<std::thread> startReceiveThreads(int count, const std::atomic<bool> &stop,
                                                 OnMessage onMessage)
    {
        std::vector<std::thread> threads;
        for (int i = 0; i < count; ++i) {
            // The stop flag is held by reference and onMessage by copy. Whatever onMessage itself
            // refers to, such as a test's counters, must outlive the threads, so callers join them
            // before those go out of scope.
            threads.emplace_back([this, &stop, onMessage] {
                // A claim is recorded under the worker that made it, so each thread needs a worker
                // of its own and destroys it when its loop ends.
                REDAWorker *w = REDAWorkerFactory_createWorker(factory, "receive");
                char own[64];
                VEXA_Transport_Buffer mine = {64, own};
                // The flag is read only between receives. A thread blocked inside a receive sees
                // it after the call returns, so a test must remove the last entry port or run the
                // wake-up before it joins.
                while (!stop) {
                    JIXNetioReceivedMessage m;
                    REDAWeakReference resource;
                    const int32_t r =
                        JIXNetioReceiver_receiveFast(receiver, &m, &resource, &mine, w);
                    // A result of 1 leaves the caller with two duties, returning the loan and
                    // disowning the resource; without the disown nobody could claim it again. On 0
                    // nothing was free, so the thread yields. On -1 there is nothing to give back
                    // and the loop just reads the flag again.
                    if (r == 1) {
                        onMessage(m);
                        JIXNetioReceiver_returnLoan(receiver, &resource, &m.message, w);
                        JIXNetioReceiver_disownResource(receiver, &resource, w);
                    } else if (r == 0) {
                        std::this_thread::yield();
                    }
                }
                REDAWorkerFactory_destroyWorker(factory, w);
            });
        }
        return threads;
    }

    using Pairs = std::vector<std::pair<int32_t, bool>>;
    REDAExclusiveArea *receiverArea = nullptr;
    JIXNetioReceiver *receiver = nullptr;
    int receiverFinalized = 0;
};

/* At most 100000 weak references and 1 at first: blocks of 2, 2, 4, ...
 * slots, so a few hundred records reach block 8, whose indices are
 * negative. */
class ReceiverUpperBlockTest : public ReceiverTest {
protected:
    // Set in the constructor because the base SetUp passes the property to the new database, which
    // is before a test body could change it.
    ReceiverUpperBlockTest() { databaseProperty = &JIX_TEST_UPPER_BLOCK_DATABASE; }
};

TEST_F(ReceiverUpperBlockTest, EntryPortOfANegativeIndexIsRemoved)
{
    intra();
    std::vector<REDAWeakReference> ports;
    // Adds ports until the newest reference has an index below -1. The value -1 itself does not
    // count, since the invalid reference carries it. At most 1000 ports are tried, and the
    // assertion after the loop fails if none got that far.
    for (uint32_t port = 7400; port < 8400 && (ports.empty() || ports.back().index >= -1);
         ++port) {
        ports.push_back(addPort(port));
        // A failed add leaves the invalid reference with index -1, which would keep the loop
        // going, so it is caught here together with the port number.
        ASSERT_NE(ports.back().manager, nullptr) << port;
    }
    const REDAWeakReference ep = ports.back();
    ASSERT_LT(ep.index, -1);
    EXPECT_EQ(headCount(ep), 1u);
    // 0x0204B000 is what a removal answers when nothing went wrong; the test with a refused
    // unblock expects any other value.
    EXPECT_EQ(JIXNetioReceiver_removeEntryport(receiver, &ep, worker), 0x0204B000);
    EXPECT_EQ(headCount(ep), 0u) << "removed";
    ports.pop_back();
    for (const REDAWeakReference &other : ports) {
        EXPECT_EQ(JIXNetioReceiver_removeEntryport(receiver, &other, worker), 0x0204B000);
    }
}

TEST_F(ReceiverTest, PrioritiesMakeOneEntryPortAndPortsShareAResource)
{
    intra();
    const REDAWeakReference a = addPort(7410, 0);
    // The same port with another priority finds the existing record: both references compare equal
    // and the head count goes to 2. The resource counts entry ports and not adds, so it still
    // shows one use.
    const REDAWeakReference again = addPort(7410, 5);
    EXPECT_EQ(REDAWeakReference_compare(&a, &again), 0);
    EXPECT_EQ(headCount(a), 2u);
    EXPECT_EQ(resources(), (Pairs{{1, false}}));
    const REDAWeakReference b = addPort(7411);
    EXPECT_EQ(resources(), (Pairs{{2, false}})) << "the transport shares the resource";
    // Threads are counted by resource: two entry ports over one shared resource need one thread,
    // and the port without a route further down needs none.
    EXPECT_EQ(JIXNetioReceiver_getRequiredThreadCount(receiver, worker), 1);

    // The first removal takes the head count from 2 to 1, so the port stays and the resource keeps
    // both uses. The second removes the port and leaves the use of 7411 alone.
    EXPECT_EQ(JIXNetioReceiver_removeEntryport(receiver, &a, worker), 0x0204B000);
    EXPECT_EQ(resources(), (Pairs{{2, false}})) << "a still counted once";
    EXPECT_EQ(JIXNetioReceiver_removeEntryport(receiver, &a, worker), 0x0204B000);
    EXPECT_EQ(resources(), (Pairs{{1, false}})) << "unshared";
    EXPECT_EQ(JIXNetioReceiver_removeEntryport(receiver, &b, worker), 0x0204B000);
    EXPECT_TRUE(resources().empty()) << "destroyed at once: nobody held it";
    // Removing the invalid reference is accepted and answers like an ordinary removal.
    REDAWeakReference none = REDA_WEAK_REFERENCE_INVALID;
    EXPECT_EQ(JIXNetioReceiver_removeEntryport(receiver, &none, worker), 0x0204B000);

    /* No route: the entry port exists and needs no thread. */
    const JIXNetioLocatorInfo v4 = locatorInfo(1, 10, 0, 0, 1, 7400);
    // Kind 1 matches no installed transport, as the only one here has class 3. The add still
    // succeeds and fills in the reference.
    REDAWeakReference orphan;
    ASSERT_TRUE(JIXNetioReceiver_addEntryport(receiver, &orphan, &v4, worker));
    EXPECT_EQ(JIXNetioReceiver_getRequiredThreadCount(receiver, worker), 0);
    EXPECT_EQ(JIXNetioReceiver_removeEntryport(receiver, &orphan, worker), 0x0204B000);
}

/* A transport may hold a second entry-port route that covers the same
 * addresses as its default one: the entry port then meets the transport
 * twice, shares its own resource the second time, and must still hold one
 * use of it only, so that its removal destroys the resource. */
TEST_F(ReceiverTest, SecondRouteOfOneTransportTakesNoSecondUseOfTheResource)
{
    // Built by hand instead of through intra(), because the extra route needs the transport's
    // handle, which that helper does not return.
    TestTransport &t = makeTransport("intra", 3, 0, 9216, 1024);
    const REDAWeakReference handle = install(t);
    ASSERT_TRUE(JIXNetioConfigurator_addDefaultRoutes(configurator, worker));
    const uint8_t zero[16] = {};
    JIXNetioAddressFilter any;
    JIXNetioAddressFilter_from(&any, zero, 128);
    ASSERT_TRUE(JIXNetioConfigurator_addEntryportRoute(configurator, &any, &handle, worker));

    REDAWeakReference ep = addPort(7410);
    // A use counted for each route would show 2 here, and the removal below would take it to 1,
    // leaving a resource that no entry port refers to.
    EXPECT_EQ(resources(), (Pairs{{1, false}}));
    EXPECT_EQ(JIXNetioReceiver_removeEntryport(receiver, &ep, worker), 0x0204B000);
    EXPECT_TRUE(resources().empty()) << "the last use went with the entry port";
}

/* Reader services add entry ports while their caller holds the table area
 * and then its subscriber's area: the receiver's records rank above it. */
TEST_F(ReceiverTest, EntryPortsAreAddedAndRemovedUnderAGroupArea)
{
    intra();
    for (const int level : {20, 30, 40}) {
        SCOPED_TRACE(level);
        REDAExclusiveArea *group = REDADatabase_createExclusiveArea(database, level, worker);
        ASSERT_NE(group, nullptr);
        // The order is the one a reader service uses, table area first and then the group's. They
        // are left in reverse, and the group area is destroyed only after the worker is out of it.
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, receiverArea));
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, group));
        // Entering areas in a wrong order shows up as a "deadlock risk" message, so the log is
        // captured around both the add and the removal.
        LogCapture log;
        REDAWeakReference ep = addPort(7420);
        EXPECT_EQ(headCount(ep), 1u);
        EXPECT_EQ(JIXNetioReceiver_removeEntryport(receiver, &ep, worker), 0x0204B000);
        EXPECT_TRUE(resources().empty());
        EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
        EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, group));
        EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, receiverArea));
        REDADatabase_destroyExclusiveArea(database, group, worker);
    }
}

TEST_F(ReceiverTest, MessageArrivesOnLoanThroughTheClaimedResource)
{
    TestTransport &t = intra();
    addPort(7410);
    // 120 octets do not fit the 16 of the caller's buffer. The message arrives all the same, in a
    // buffer lent by the transport, which a loan parameter other than -1 shows.
    ASSERT_TRUE(sendTo(t, 120));
    JIXNetioReceivedMessage m;
    REDAWeakReference resource;
    char own[16];
    VEXA_Transport_Buffer mine = {16, own};
    ASSERT_EQ(JIXNetioReceiver_receiveFast(receiver, &m, &resource, &mine, worker), 1);
    EXPECT_EQ(m.message.buffer.length, 120);
    EXPECT_NE(m.message.loaned_buffer_param, -1);
    EXPECT_EQ(resources(), (Pairs{{1, true}}));
    JIXNetioReceivedMessage other;
    REDAWeakReference none;
    // The claim shuts out its own holder too: the same worker asks again and gets 0 instead of a
    // second message.
    EXPECT_EQ(JIXNetioReceiver_receiveFast(receiver, &other, &none, &mine, worker), 0)
        << "the only resource is claimed";
    // Returning the loan sets the parameter to -1 but leaves the claim in place; the disown after
    // it is what frees the resource.
    JIXNetioReceiver_returnLoan(receiver, &resource, &m.message, worker);
    EXPECT_EQ(m.message.loaned_buffer_param, -1);
    JIXNetioReceiver_disownResource(receiver, &resource, worker);
    EXPECT_EQ(resources(), (Pairs{{1, false}}));
}

/* Two resources with messages waiting are claimed in turn, also when the
 * receiver's stamp runs past the largest int32 and wraps to negative
 * stamps: the resource serviced last is still the later one. */
TEST_F(ReceiverTest, LeastRecentlyServicedResourceIsClaimedFirst)
{
    // One entry port matches both transports and gets a resource from each, so the receiver has
    // two to choose between.
    TestTransport &one = intra();
    TestTransport &two = intra();
    addPort(7410);
    ASSERT_EQ(resources().size(), 2u) << "one resource per matching transport";
    const struct {
        const char *name;
        int32_t firstStamp; /* the receiver's stamp before the claims */
    } cases[] = {
        {"from the first stamp", 1},
        {"across the wrap", INT32_MAX - 2},
        {"across zero", -3},
    };
    /* Each case leaves half its messages queued: the next finds them. */
    constexpr int CLAIMS = 4;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        receiver->serviceStamp = c.firstStamp;
        // Both transports get a message per claim, so whichever resource is picked has one and the
        // receive does not block. Each case sends 4 to a transport and takes 2, so the backlog
        // peaks at 4 + 4 = 8 in the third case.
        for (int i = 0; i < CLAIMS; ++i) {
            ASSERT_TRUE(sendTo(one, 8));
            ASSERT_TRUE(sendTo(two, 8));
        }
        char own[16];
        VEXA_Transport_Buffer mine = {16, own};
        std::vector<REDAWeakReference> order;
        for (int i = 0; i < CLAIMS; ++i) {
            JIXNetioReceivedMessage m;
            REDAWeakReference resource;
            ASSERT_EQ(JIXNetioReceiver_receiveFast(receiver, &m, &resource, &mine, worker), 1)
                << "claim " << i;
            order.push_back(resource);
            JIXNetioReceiver_returnLoan(receiver, &resource, &m.message, worker);
            JIXNetioReceiver_disownResource(receiver, &resource, worker);
        }
        // The first two claims must differ, and each later one must equal the claim two before it.
        // Together these allow only strict alternation, whichever resource came first.
        EXPECT_NE(REDAWeakReference_compare(&order[0], &order[1]), 0);
        for (int i = 2; i < CLAIMS; ++i) {
            EXPECT_EQ(REDAWeakReference_compare(&order[i - 2], &order[i]), 0)
                << "alternates, claim " << i;
        }
    }
}

/* With one resource: every claim gives it the receiver's next stamp, and
 * while one worker holds it another receives nothing, at once and without
 * an error; given back, it is the other's to claim. */
TEST_F(ReceiverTest, OneResourceIsClaimedWithTheNextStampAndBusyGivesNothing)
{
    TestTransport &t = intra();
    addPort(7410);
    ASSERT_EQ(resources().size(), 1u);
    // Reads the stamp of the first record in the table, which is enough because the test has just
    // asserted that there is only one.
    auto serviced = [this] {
        REDACursor *c = nullptr;
        EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(
            receiver->receiveResourceCursorPerWorker, &c, nullptr, worker));
        JIXNetioReceiverReceiveResourceRW rw = {};
        REDACursor_gotoTopFnc(c);
        EXPECT_TRUE(REDACursor_gotoNextFnc(c));
        EXPECT_TRUE(REDACursor_copyReadWriteArea(c, nullptr, &rw, sizeof rw, 0, 0));
        REDACursor_finish(c);
        return rw.serviced;
    };
    // A second worker used from the same thread is enough to play the rival, as claims are told
    // apart by worker and not by thread.
    REDAWorker *other = REDAWorkerFactory_createWorker(factory, "other");
    char own[16];
    VEXA_Transport_Buffer mine = {16, own};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Two messages for each round: one for the holder and one for the second worker once the
        // resource is free. Without the latter, the last receive of the round would block.
        ASSERT_TRUE(sendTo(t, 8));
        ASSERT_TRUE(sendTo(t, 8));
        const int32_t before = receiver->serviceStamp;
        // The two workers swap roles: the main one holds first in rounds 0 and 2, the other in
        // round 1.
        REDAWorker *holder = i % 2 == 0 ? worker : other;
        REDAWorker *second = i % 2 == 0 ? other : worker;
        JIXNetioReceivedMessage m;
        REDAWeakReference resource;
        ASSERT_EQ(JIXNetioReceiver_receiveFast(receiver, &m, &resource, &mine, holder), 1);
        EXPECT_EQ(receiver->serviceStamp, before + 1);
        EXPECT_EQ(serviced(), before + 1);
        EXPECT_EQ(resources(), (Pairs{{1, true}}));
        {
            LogCapture log;
            JIXNetioReceivedMessage none;
            REDAWeakReference noResource;
            EXPECT_EQ(JIXNetioReceiver_receiveFast(receiver, &none, &noResource, &mine, second),
                      0);
            // The reference was not initialized, so this shows that a receive without a claim
            // writes the invalid reference to it.
            EXPECT_TRUE(noResource.manager == nullptr && noResource.index == -1);
            EXPECT_TRUE(log.lines().empty()) << log.text();
        }
        EXPECT_EQ(receiver->serviceStamp, before + 1) << "a busy resource is not claimed";
        JIXNetioReceiver_returnLoan(receiver, &resource, &m.message, holder);
        JIXNetioReceiver_disownResource(receiver, &resource, holder);
        // With a stamp of s before the round, the holder claimed with s + 1, the busy attempt used
        // none, and this claim gets s + 2.
        ASSERT_EQ(JIXNetioReceiver_receiveFast(receiver, &m, &resource, &mine, second), 1);
        EXPECT_EQ(serviced(), before + 2);
        JIXNetioReceiver_returnLoan(receiver, &resource, &m.message, second);
        JIXNetioReceiver_disownResource(receiver, &resource, second);
        EXPECT_EQ(resources(), (Pairs{{1, false}}));
    }
    REDAWorkerFactory_destroyWorker(factory, other);
}

/* What the stand-in receive below answers: its result and the length of
 * the message it puts in the caller's buffer. */
int32_t standInResult = 0;
int32_t standInLength = 0;

// Takes the place of the plug-in's receive function and answers at once, without blocking. It puts
// the message in the caller's own buffer, which therefore must not be null, and marks it as not
// loaned, so the test disowns the resource without returning a loan.
int standInReceive(VEXA_Transport_Plugin *, VEXA_Transport_Message *message,
                   const VEXA_Transport_Buffer *buffer, const VEXA_Transport_RecvResource_t *,
                   REDAWorker *)
{
    message->buffer.length = standInLength;
    message->buffer.pointer = buffer->pointer;
    message->loaned_buffer_param = VEXA_TRANSPORT_LOANED_BUFFER_PARAM_NONE;
    return standInResult;
}

/* With the worker statistics on, every receive that answers other than 0
 * stamps its exit, whether it brought a message, a transport failure or
 * an empty message (both given back at once). */
TEST_F(ReceiverTest, EveryReceiveThatAnswersStampsItsExit)
{
    TestTransport &t = intra();
    addPort(7410);
    JIXClock *clock = JIXMonotonicClock_new();
    ASSERT_NE(clock, nullptr);
    // The clock is set on the finished receiver, and it has to be taken off again before it is
    // deleted, since the receiver lives on until tear-down.
    receiver->clock = clock;
    ASSERT_TRUE(JIXNetioWorkerStat_init(factory));
    const VEXA_Transport_ReceiveFunction original = t.plugin->receive_rEA;
    t.plugin->receive_rEA = standInReceive;
    const struct {
        const char *name;
        int32_t result; /* the transport's */
        int32_t length;
        bool held; /* the resource stays claimed */
    } cases[] = {
        {"a message", 1, 8, true},
        {"a transport failure", -1, 0, false},
        {"an empty message", 1, 0, false},
    };
    {
        // The masks hold for this block only and are put back before the statistics object is
        // finalized.
        ScopedNetioMasks on(JIX_NETIO_SUBMODULE_MASK_RECEIVER, 0x101);
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            standInResult = c.result;
            standInLength = c.length;
            JIXNetioWorkerStat *stat = static_cast<JIXNetioWorkerStat *>(
                REDAWorker_assertObject(worker, JIX_NETIO_STAT_PER_WORKER));
            ASSERT_NE(stat, nullptr);
            // Both times are zeroed for each case, so a value other than zero afterwards comes
            // from this receive and not from the one before.
            stat->timeReceiveEntered = {0, 0};
            stat->timeReceiveExited = {0, 0};
            char own[16];
            VEXA_Transport_Buffer mine = {16, own};
            JIXNetioReceivedMessage m;
            REDAWeakReference resource;
            // The transport's result is passed on unchanged. An empty message also answers 1,
            // although its resource has already been given back, as the held column says.
            EXPECT_EQ(JIXNetioReceiver_receiveFast(receiver, &m, &resource, &mine, worker),
                      c.result);
            EXPECT_TRUE(stat->timeReceiveEntered.sec != 0 || stat->timeReceiveEntered.frac != 0);
            EXPECT_TRUE(stat->timeReceiveExited.sec != 0 || stat->timeReceiveExited.frac != 0)
                << "the exit is stamped";
            EXPECT_EQ(resources(), (Pairs{{1, c.held}}));
            if (c.held) JIXNetioReceiver_disownResource(receiver, &resource, worker);
        }
    }
    t.plugin->receive_rEA = original;
    JIXNetioWorkerStat_finalize(factory, worker);
    receiver->clock = nullptr;
    JIXMonotonicClock_delete(clock);
}

/* What becomes of a claimed resource whose entry ports change while its
 * message is being processed: whichever of the disown and the return of
 * the loan sees the last use go destroys it, and a resource some entry
 * port uses again survives both. */
TEST_F(ReceiverTest, ClaimedResourceIsDestroyedByWhoeverSeesItsLastUseGo)
{
    TestTransport &t = intra();
    const struct {
        const char *name;
        bool remove;      /* the entry port goes while the message is held */
        bool addAgain;    /* and comes back before the resource is given back */
        bool disownFirst; /* disown before the loan is returned */
        Pairs afterFirst; /* after the first of the two give-backs */
        Pairs after;      /* after both */
    } cases[] = {
        {"kept", false, false, false, {{1, true}}, {{1, false}}},
        {"removed, loan then disown", true, false, false, {{0, true}}, {}},
        {"removed, disown then loan", true, false, true, {{0, false}}, {}},
        {"removed and added again", true, true, false, {{1, true}}, {{1, false}}},
        {"removed and added again, disown first", true, true, true, {{1, false}}, {{1, false}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        REDAWeakReference ep = addPort(7410);
        ASSERT_TRUE(sendTo(t, 40));
        JIXNetioReceivedMessage m;
        REDAWeakReference resource;
        char own[16];
        VEXA_Transport_Buffer mine = {16, own};
        ASSERT_EQ(JIXNetioReceiver_receiveFast(receiver, &m, &resource, &mine, worker), 1);
        // The cases that disown first need a real loan to be outstanding, or there would be
        // nothing left to keep the resource after the disown.
        ASSERT_NE(m.message.loaned_buffer_param, -1) << "the intra transport loans";
        if (c.remove) {
            EXPECT_EQ(JIXNetioReceiver_removeEntryport(receiver, &ep, worker), 0x0204B000);
            EXPECT_EQ(resources(), (Pairs{{0, true}})) << "claimed: kept for its holder";
        }
        /* Added again, the entry port may share the held resource or get
         * a new one: either way one resource is left in the end. */
        if (c.addAgain) ep = addPort(7410);
        if (c.disownFirst) {
            JIXNetioReceiver_disownResource(receiver, &resource, worker);
        } else {
            JIXNetioReceiver_returnLoan(receiver, &resource, &m.message, worker);
        }
        // If the new entry port got a resource of its own, there would be two records here, {0,
        // true} and {1, false} for instance, instead of one. The state in between is therefore
        // checked only when the port was not added again.
        if (!c.addAgain) {
            EXPECT_EQ(resources(), c.afterFirst);
        }
        if (c.disownFirst) {
            JIXNetioReceiver_returnLoan(receiver, &resource, &m.message, worker);
        } else {
            JIXNetioReceiver_disownResource(receiver, &resource, worker);
        }
        EXPECT_EQ(resources(), c.after);
        // A resource that survived must still work, so one more message goes through it. The
        // removal then empties the table, as the next case starts with an add of its own.
        if (!c.after.empty()) {
            /* Still serving its entry port. */
            ASSERT_TRUE(sendTo(t, 24));
            ASSERT_EQ(JIXNetioReceiver_receiveFast(receiver, &m, &resource, &mine, worker), 1);
            EXPECT_EQ(m.message.buffer.length, 24);
            JIXNetioReceiver_returnLoan(receiver, &resource, &m.message, worker);
            JIXNetioReceiver_disownResource(receiver, &resource, worker);
            EXPECT_EQ(JIXNetioReceiver_removeEntryport(receiver, &ep, worker), 0x0204B000);
        }
        EXPECT_TRUE(resources().empty());
    }
}

/* Receive threads give their resource back while the only entry port of it
 * comes and goes: every message of an entry port is received (its resource
 * was not destroyed under it) and, once it goes, its resource is destroyed
 * (by the remover or by the thread that held it). */
TEST_F(ReceiverTest, ResourcesGoExactlyWhenTheirLastEntryPortGoesUnderReceiveThreads)
{
    TestTransport &t = intra();
    constexpr int THREADS = 2, ROUNDS = 150;
    std::atomic<int> received{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads =
        startReceiveThreads(THREADS, stop, [&](const JIXNetioReceivedMessage &) { ++received; });
    // One time limit per round, shared by both waits below since they measure from the same start.
    const auto bound = jixtest::scaled(std::chrono::milliseconds(2000));
    for (int i = 0; i < ROUNDS; ++i) {
        const REDAWeakReference ep = addPort(7410);
        // No message is in flight at this point, because the previous round waited for its own.
        // The count must therefore rise by exactly one, which rules out a lost message as well as
        // one received twice.
        const int before = received.load();
        ASSERT_TRUE(sendTo(t, 8));
        const auto start = std::chrono::steady_clock::now();
        while (received.load() == before && std::chrono::steady_clock::now() - start < bound) {
            std::this_thread::yield();
        }
        ASSERT_EQ(received.load(), before + 1) << "round " << i;
        ASSERT_EQ(JIXNetioReceiver_removeEntryport(receiver, &ep, worker), 0x0204B000);
        // A thread may hold the resource when its port goes, so the removal can return with the
        // resource still there. It disappears once that thread gives it back, hence the wait.
        while (!resources().empty() && std::chrono::steady_clock::now() - start < bound) {
            std::this_thread::yield();
        }
        ASSERT_TRUE(resources().empty()) << "round " << i;
    }
    // The last round ended without any resource, so no thread is blocked in a transport and they
    // all get to read the flag.
    stop = true;
    for (std::thread &th : threads) th.join();
    EXPECT_TRUE(resources().empty());
}

TEST_F(ReceiverTest, BlockedReceiveEndsWhenItsLastEntryPortGoes)
{
    intra();
    const REDAWeakReference ep = addPort(7410);
    // 2 is none of the results a receive gives here (1, 0 or -1), so it would show that the thread
    // never stored one.
    std::atomic<int> result{2};
    std::thread receiving([&] {
        REDAWorker *w = REDAWorkerFactory_createWorker(factory, "receive");
        JIXNetioReceivedMessage m;
        REDAWeakReference resource;
        char own[16];
        VEXA_Transport_Buffer mine = {16, own};
        result = JIXNetioReceiver_receiveFast(receiver, &m, &resource, &mine, w);
        REDAWorkerFactory_destroyWorker(factory, w);
    });
    // Waits up to about a second (500 times 2 ms) for the claim. Without this the removal could
    // come first and destroy a free resource, and no receive would be there to be ended.
    for (int i = 0; i < 500 && resources() != Pairs{{1, true}}; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(resources(), (Pairs{{1, true}})) << "the thread claimed the resource";
    EXPECT_EQ(JIXNetioReceiver_removeEntryport(receiver, &ep, worker), 0x0204B000);
    receiving.join();
    // The receive reports -1 and has given the resource back itself: the thread calls no disown,
    // yet the table is empty.
    EXPECT_EQ(result.load(), -1);
    EXPECT_TRUE(resources().empty()) << "the disown destroyed it";
}

// Takes the place of the plug-in's unblock function and answers 0, which the receiver treats as a
// failure.
int refuseUnblock(VEXA_Transport_Plugin *, const VEXA_Transport_RecvResource_t *, REDAWorker *)
{
    return 0;
}

/* A transport that refuses to unblock (as the intra transport does when
 * polled, having nothing to wake): the removal of the last entry port
 * reports the failure, and the resource still goes once nobody holds it,
 * at once or when its holder gives it back. */
TEST_F(ReceiverTest, ResourceWhoseUnblockIsRefusedGoesOnceNobodyHoldsIt)
{
    TestTransport &t = intra();
    t.plugin->unblock_receive_rrEA = refuseUnblock;
    // Without a holder the removal destroys the resource at once although it reports the failure.
    // With one, {0, true} stays until the disown.
    const struct {
        const char *name;
        bool held;     /* a message of the resource is being processed */
        Pairs removed; /* after the removal of its entry port */
    } cases[] = {
        {"nobody holds it", false, {}},
        {"held", true, {{0, true}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const REDAWeakReference ep = addPort(7410);
        JIXNetioReceivedMessage m;
        REDAWeakReference resource;
        char own[16];
        VEXA_Transport_Buffer mine = {16, own};
        if (c.held) {
            ASSERT_TRUE(sendTo(t, 8));
            ASSERT_EQ(JIXNetioReceiver_receiveFast(receiver, &m, &resource, &mine, worker), 1);
        }
        LogCapture log;
        EXPECT_NE(JIXNetioReceiver_removeEntryport(receiver, &ep, worker), 0x0204B000)
            << "the refused unblock is reported";
        EXPECT_TRUE(log.contains("unblock_receive_rrEA")) << log.text();
        EXPECT_EQ(resources(), c.removed);
        if (c.held) {
            JIXNetioReceiver_returnLoan(receiver, &resource, &m.message, worker);
            JIXNetioReceiver_disownResource(receiver, &resource, worker);
        }
        EXPECT_TRUE(resources().empty());
    }
    // Puts the meta wrapper's own function back, so that tear-down runs with a working unblock.
    t.plugin->unblock_receive_rrEA = VEXA_Transport_Meta_impl_unblock_receive_rrEA;
}

TEST_F(ReceiverTest, ReceiveThreadsKeepUpWhileEntryPortsComeAndGo)
{
    // The trace sits in front of the intra transport and counts the calls that pass through the
    // wrapper. TestTransport deletes the wrapper and its base but not this mock, so the test does
    // that itself.
    VEXA_Transport_Plugin *trace = VEXA_Transport_Trace_new();
    TestTransport &t = makeTransport("intra", 3, 0, 9216, 1024, trace);
    install(t, "");
    ASSERT_TRUE(JIXNetioConfigurator_addDefaultRoutes(configurator, worker));
    // Keeps the shared resource in use throughout. A churn port raises its count from 1 to 2 and
    // its removal brings it back to 1, so the resource is not destroyed while the threads receive
    // from it.
    const REDAWeakReference stable = addPort(7410);
    constexpr int THREADS = 3, MESSAGES = 300;
    std::atomic<int> received{0}, errors{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads =
        startReceiveThreads(THREADS, stop, [&](const JIXNetioReceivedMessage &m) {
            if (m.message.buffer.length != 8) ++errors;
            ++received;
        });
    int sent = 0;
    for (int i = 0; i < MESSAGES; ++i) {
        // The ports cycle through 7500 to 7506, so the same few entry ports are made and removed
        // again and again.
        const REDAWeakReference churn = addPort(7500 + static_cast<uint32_t>(i % 7));
        if (sendTo(t, 8)) ++sent;
        EXPECT_EQ(JIXNetioReceiver_removeEntryport(receiver, &churn, worker), 0x0204B000);
        while (sent - received.load() >= 8) std::this_thread::yield(); /* queue room */
    }
    for (int i = 0; i < 5000 && received.load() < sent; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(received.load(), sent);
    EXPECT_EQ(errors.load(), 0);
    // A lower bound, because receive calls that brought no message are counted as well.
    EXPECT_GE(VEXA_Transport_Trace_get_count__receive_rEA(trace), sent)
        << "the mock saw every receive";
    // Set before the wake-up, so a thread whose receive ends with -1 leaves its loop instead of
    // calling again.
    stop = true;
    /* Wake the blocked receives: the wake-up removes the last entry port. */
    ASSERT_TRUE(JIXNetioReceiver_preShutdownWakeup(receiver, worker));
    for (std::thread &th : threads) th.join();
    EXPECT_TRUE(resources().empty());
    (void)stable;
    // The receiver goes here and not in tear-down, because its calls run through the trace that is
    // deleted below. The null pointer then makes shutdownLayers skip it.
    ASSERT_TRUE(JIXNetioReceiver_shutdown(receiver, worker));
    REDADatabase_cleanup(database, nullptr, worker);
    JIXNetioReceiver_delete(receiver, worker);
    REDADatabase_destroyExclusiveArea(database, receiverArea, worker);
    receiver = nullptr;
    trace->delete_cEA(trace, nullptr);
}

TEST_F(ReceiverTest, PolledReceiverSleepsWhenNothingIsFree)
{
    // The polled receiver is a second one beside the fixture's, with its own area, so this test
    // has to take it down itself.
    REDAExclusiveArea *area = REDADatabase_createExclusiveArea(database, 10, worker);
    JIXNetioReceiverProperty property = JIX_NETIO_RECEIVER_PROPERTY_DEFAULT;
    property.flags |= JIX_NETIO_RECEIVER_FLAG_POLLED;
    JIXNetioReceiver *polled =
        JIXNetioReceiver_new(nullptr, area, database, nullptr, configurator, &property, worker);
    ASSERT_NE(polled, nullptr);
    JIXNetioReceivedMessage m;
    REDAWeakReference resource;
    const auto before = std::chrono::steady_clock::now();
    // It has no entry port and so no resource to claim. A polled receiver then sleeps before it
    // answers 0, where an ordinary one answers at once.
    EXPECT_EQ(JIXNetioReceiver_receiveFast(polled, &m, &resource, nullptr, worker), 0);
    const auto slept = std::chrono::steady_clock::now() - before;
    // Only a lower limit is checked, a little under the nominal time, since a busy machine can
    // make the sleep longer but not much shorter.
    EXPECT_GE(slept, std::chrono::milliseconds(90)) << "93.75 ms";
    ASSERT_TRUE(JIXNetioReceiver_preShutdownWakeup(polled, worker));
    ASSERT_TRUE(JIXNetioReceiver_shutdown(polled, worker));
    REDADatabase_cleanup(database, nullptr, worker);
    JIXNetioReceiver_delete(polled, worker);
    REDADatabase_destroyExclusiveArea(database, area, worker);
}

TEST_F(ReceiverTest, FailedCreateUndoesTheWholeAdd)
{
    intra();
    /* A second class-3 transport that refuses every resource. */
    VEXA_Transport_Plugin *trace = VEXA_Transport_Trace_new();
    VEXA_Transport_Plugin *refusing = VEXA_Transport_Meta_new(trace, nullptr, nullptr);
    VEXA_Transport_Property property = *trace->property;
    // Class 3 makes the same locator match this transport too, so one add asks both for a
    // resource.
    property.classid = 3;
    refusing->property = &property;
    JIXNetioAliasList aliases = {};
    const uint8_t zero[16] = {};
    ASSERT_TRUE(JIXNetioConfigurator_installTransportPlugin(configurator, nullptr, refusing,
                                                            aliases, zero, worker));
    ASSERT_TRUE(JIXNetioConfigurator_addDefaultRoutes(configurator, worker));
    const JIXNetioLocatorInfo info = locatorInfo(3, 0, 0, 0, 0, 7410);
    REDAWeakReference ep = REDA_WEAK_REFERENCE_INVALID;
    // The add is all or nothing: one transport's refusal fails it, and the resource that the intra
    // transport had already given must go again.
    EXPECT_FALSE(JIXNetioReceiver_addEntryport(receiver, &ep, &info, worker));
    EXPECT_TRUE(resources().empty()) << "the first transport's resource was released";
    EXPECT_EQ(JIXNetioReceiver_getRequiredThreadCount(receiver, worker), 0);
    // The wrapper and its property end with this test, before the configurator is shut down in
    // tear-down, so the transport has to come out first: its routes, then the plug-in, then the
    // objects themselves.
    REDAWeakReference handle;
    ASSERT_TRUE(JIXNetioConfigurator_queryTransportPlugin(configurator, nullptr, nullptr,
                                                          &handle, refusing, worker));
    JIXNetioConfigurator_removeDestinationRoutes(configurator, &handle, worker);
    JIXNetioConfigurator_removeEntryportRoutes(configurator, &handle, worker);
    JIXNetioConfigurator_uninstallTransportPlugin(configurator, &handle, worker);
    refusing->delete_cEA(refusing, nullptr);
    trace->delete_cEA(trace, nullptr);
}

/* A receiver over a database whose weak references run out, with a
 * padding table that takes all of them but the few a test leaves. */
class ReceiverWeakReferenceTest : public ReceiverTest {
protected:
    ReceiverWeakReferenceTest() { databaseProperty = &kJixTestLimitedReferences; }
    void SetUp() override
    {
        // The padding comes after the receiver, so that making the receiver's tables does not run
        // out of references.
        ReceiverTest::SetUp();
        padding.reset(new WeakReferencePadding(database, worker));
    }
    void shutdownLayers() override
    {
        // The padding table lives in the same database, so it goes while the layers below are
        // still up.
        padding.reset();
        ReceiverTest::shutdownLayers();
    }
    std::unique_ptr<WeakReferencePadding> padding;
};

TEST_F(ReceiverWeakReferenceTest, AddRefusedForWantOfAReferenceLeavesNoResourceRecord)
{
    intra();
    const JIXNetioLocatorInfo info = locatorInfo(3, 0, 0, 0, 0, 7410);
    /* 0 left: the resource record gets none; 1 left: the entry port's
     * head record gets none. */
    for (int32_t left : {0, 1}) {
        SCOPED_TRACE(left);
        // With 1 left, the resource record takes the last reference and the head record fails, so
        // the add has to undo a resource that it had already made.
        padding->leave(left);
        REDAWeakReference ep = REDA_WEAK_REFERENCE_INVALID;
        EXPECT_FALSE(JIXNetioReceiver_addEntryport(receiver, &ep, &info, worker));
        EXPECT_EQ(resources(), Pairs{}) << "the refused add left no resource behind";
        padding->release();
        /* The port added again gets a resource of its own, one use. */
        const REDAWeakReference again = addPort(7410);
        // A use left over from the refused add would show here as a count of 2 or as a second
        // record.
        EXPECT_EQ(resources(), (Pairs{{1, false}}));
        EXPECT_EQ(JIXNetioReceiver_removeEntryport(receiver, &again, worker),
                  JIX_NETIO_RECEIVER_REASON_OK);
        EXPECT_EQ(resources(), Pairs{});
    }
}

TEST_F(ReceiverTest, WakeupRemovesWhatIsLeftAndShutdownFollowsIt)
{
    intra();
    // Three adds make two entry ports, 7410 with a head count of 2 and 7411 with 1.
    addPort(7410);
    addPort(7410);
    addPort(7411);
    EXPECT_FALSE(JIXNetioReceiver_shutdown(receiver, worker)) << "before the wake-up";
    {
        LogCapture log;
        // The refused delete leaves the receiver intact, and the rest of the test goes on using
        // it.
        JIXNetioReceiver_delete(receiver, worker);
        EXPECT_TRUE(log.contains("!precondition")) << "enabled: kept";
    }
    LogCapture log;
    ASSERT_TRUE(JIXNetioReceiver_preShutdownWakeup(receiver, worker));
    // One line for each entry port and not for each add: two ports, although three adds were never
    // removed.
    EXPECT_EQ(log.lines().size(), 2u) << log.text();
    EXPECT_TRUE(log.contains("unremoved EP"));
    EXPECT_TRUE(resources().empty());
    JIXNetioReceivedMessage m;
    REDAWeakReference resource;
    // After the wake-up a receive answers -1 and not 0, so a thread can tell that the receiver is
    // ending from a moment when nothing is free.
    EXPECT_EQ(JIXNetioReceiver_receiveFast(receiver, &m, &resource, nullptr, worker), -1);
    ASSERT_TRUE(JIXNetioReceiver_shutdown(receiver, worker));
    {
        LogCapture early;
        JIXNetioReceiver_delete(receiver, worker);
        EXPECT_TRUE(early.contains("!precondition")) << "tables not yet finalized";
    }
    REDADatabase_cleanup(database, nullptr, worker);
    EXPECT_EQ(receiverFinalized, 1);
    JIXNetioReceiver_delete(receiver, worker);
    REDADatabase_destroyExclusiveArea(database, receiverArea, worker);
    receiver = nullptr;
}

TEST_F(ReceiverTest, SenderToReceiverThroughOneIntraTransport)
{
    TestTransport &t = intra();
    addPort(7410);
    REDAExclusiveArea *senderArea = REDADatabase_createExclusiveArea(database, 10, worker);
    JIXNetioSender *sender =
        JIXNetioSender_new(nullptr, senderArea, database, nullptr, configurator, nullptr, worker);
    ASSERT_NE(sender, nullptr);
    const JIXNetioLocatorInfo destination = locatorInfo(3, 0, 0, 0, 0, 7410);
    REDAWeakReference d;
    ASSERT_TRUE(JIXNetioSender_addDestination(sender, nullptr, nullptr, nullptr, 0, &d,
                                              nullptr, &destination, worker));
    char head[20], empty[1], body[100];
    std::memset(head, 'h', sizeof head);
    std::memset(body, 'b', sizeof body);
    // The gather list has an empty buffer in the middle, which must add nothing: 20 + 0 + 100 =
    // 120 octets, with the last 'h' at index 19 and the first 'b' at index 20.
    VEXA_Transport_Buffer gather[3] = {{20, head}, {0, empty}, {100, body}};
    ASSERT_EQ(JIXNetioSender_send(sender, nullptr, &d, 1, gather, 3, 0, worker), 1);

    JIXNetioReceivedMessage m;
    REDAWeakReference resource;
    // No buffer of the caller's own is offered, so the message can only arrive on loan.
    ASSERT_EQ(JIXNetioReceiver_receiveFast(receiver, &m, &resource, nullptr, worker), 1);
    EXPECT_EQ(m.message.buffer.length, 120);
    EXPECT_EQ(m.message.buffer.pointer[19], 'h');
    EXPECT_EQ(m.message.buffer.pointer[20], 'b');
    JIXNetioReceiver_returnLoan(receiver, &resource, &m.message, worker);
    JIXNetioReceiver_disownResource(receiver, &resource, worker);

    // The destination is removed before the sender shuts down. After that the sender goes the same
    // way as a receiver: shutdown, cleanup, delete, then its area.
    JIXNetioSender_removeDestination(sender, nullptr, &d, worker);
    ASSERT_TRUE(JIXNetioSender_shutdown(sender, worker));
    REDADatabase_cleanup(database, nullptr, worker);
    JIXNetioSender_delete(sender, worker);
    REDADatabase_destroyExclusiveArea(database, senderArea, worker);
    (void)t;
}

TEST_F(ReceiverTest, FailedCreationLeavesNothingBehind)
{
    REDAExclusiveArea *area = REDADatabase_createExclusiveArea(database, 10, worker);
    JIXNetioReceiverTableFinalizedListener l = {onReceiverFinalized, this};
    // The first function makes a receiver while allocations are made to fail, and the second takes
    // down one that was made. It has to go all the way to the delete, because the area is
    // destroyed right after the sweep.
    const int allocations = jixtest::sweepAllocationFailures(
        "receiver",
        [&] { return JIXNetioReceiver_new(nullptr, area, database, &l, configurator, nullptr, worker); },
        [&](JIXNetioReceiver *r) {
            EXPECT_TRUE(JIXNetioReceiver_preShutdownWakeup(r, worker));
            EXPECT_TRUE(JIXNetioReceiver_shutdown(r, worker));
            REDADatabase_cleanup(database, nullptr, worker);
            JIXNetioReceiver_delete(r, worker);
        },
        jixtest::FailureLog::Required);
    EXPECT_GT(allocations, 0);
    EXPECT_EQ(receiverFinalized, 1) << "only the receiver that was made reported";
    // The listener shares its counter with the fixture's own receiver, for which tear-down expects
    // exactly 1, so the count starts again from 0.
    receiverFinalized = 0;
    REDADatabase_destroyExclusiveArea(database, area, worker);
}

}  // namespace
