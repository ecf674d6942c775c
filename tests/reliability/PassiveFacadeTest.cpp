/* The passive facade over a real database, configurator and intra-process
 * transport: one facade's generator sends, another facade receives and
 * parses on the test's thread; events fire only when the owner asks. */
#include "reliability/PassiveFacade.h"

#include "reliability/CommendLog.h"

#include "event/EventTestSupport.h"
#include "netio/NetioTestSupport.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/TestTiming.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Used both to make the transport and to build the locator in connect, so the two have to agree
// for a message to find its way.
constexpr int32_t kIntraClass = 3;
// The last two words of the listener key in connect. The heartbeat names kWriterEntity as its
// writer, so a change to only one of the uses would leave the listener unheard.
constexpr uint32_t kLocalEntity = 0x4c7;
constexpr uint32_t kWriterEntity = 0x102;

// What the listener saw, for the test to read afterwards. A default thread id equals that of no
// running thread, so a check against the test's thread cannot pass before a call has come in.
struct Heard {
    int calls = 0;
    uint32_t lastSubmessage = 0;
    uint32_t lastSourceHost = 0;
    std::thread::id thread;
};

// Finds its Heard through listenerData, which connect sets. The count grows with each call while
// the other fields keep only the newest submessage. No lock is taken, because parsing happens on
// the thread that calls processMessage.
int onSubmessage(MIGInterpreterListener *listener, const MIGInterpreterContext *context,
                 const JIXNtpTime *, const uint8_t *, REDAWorker *)
{
    Heard *heard = static_cast<Heard *>(listener->listenerData);
    ++heard->calls;
    heard->lastSubmessage = context->submessageId;
    // The first prefix word is the sender's host id, 0x11 for the sending facade.
    heard->lastSourceHost = context->sourceGuidPrefix[0];
    heard->thread = std::this_thread::get_id();
    return 1;
}

class PassiveFacadeTest : public NetioFixture {
protected:
    // The transport is installed before the default routes are added, and the area exists before a
    // test makes its first facade, since make passes it on.
    void SetUp() override
    {
        NetioFixture::SetUp();
        TestTransport &t = makeTransport("intra", kIntraClass, 0, 9216, 1024);
        install(t);
        ASSERT_TRUE(JIXNetioConfigurator_addDefaultRoutes(configurator, worker));
        /* Above the service tables of the participant's level scheme. */
        area = REDADatabase_createExclusiveArea(database, 5, worker);
        ASSERT_NE(area, nullptr);
    }

    // Goes from the top down: the facades use the area, the database and the configurator, so they
    // are deleted before the area and before the base class takes down the rest. Tests that made
    // one facade or none come here with null pointers, which the delete accepts. Clearing the
    // pointers keeps a second call harmless.
    void shutdownLayers() override
    {
        COMMENDPassiveFacade_delete(receiving, worker);
        COMMENDPassiveFacade_delete(sending, worker);
        receiving = sending = nullptr;
        if (area != nullptr) REDADatabase_destroyExclusiveArea(database, area, worker);
        area = nullptr;
        NetioFixture::shutdownLayers();
    }

    // Only the host id differs between facades, which is enough to tell from a message who sent
    // it.
    COMMENDPassiveFacadeProperty property(uint32_t host)
    {
        COMMENDPassiveFacadeProperty p = COMMENDPassiveFacadeProperty_default();
        p.hostId = host;
        p.appId = 0x20;
        p.instanceId = 0x30;
        return p;
    }

    // Returns null when creation fails and asserts nothing itself, because the allocation sweep
    // calls it expecting failures.
    COMMENDPassiveFacade *make(uint32_t host)
    {
        const COMMENDPassiveFacadeProperty p = property(host);
        return COMMENDPassiveFacade_new(factory, database, area, &clock.clock, &clock.clock, &p,
                                        configurator, worker);
    }

    /* The receiving facade listens on port; the sending one reaches it. */
    void connect(uint32_t port)
    {
        receiving = make(0x10);
        sending = make(0x11);
        ASSERT_NE(receiving, nullptr);
        ASSERT_NE(sending, nullptr);
        // One locator serves both ends: the receiver opens it as an entry port and the sender adds
        // it as its destination. The weak references filled in here are what the send helpers and
        // the removal test use later.
        const JIXNetioLocatorInfo info = locatorInfo(kIntraClass, 0, 0, 0, 0, port);
        ASSERT_EQ(1, receiving->head.addEntryport(&receiving->head, &entryport, &info, worker));
        ASSERT_TRUE(JIXNetioSender_addDestination(sending->head.sender, nullptr, nullptr,
                                                  nullptr, 0, &destination, nullptr, &info,
                                                  worker));
        // Spells out the sender: host 0x11 from make above, then the app and instance ids from
        // property, then the writer and the local entity. If these drift apart from property or
        // sendHeartbeat, messages still arrive but onSubmessage is not called.
        const uint32_t key[5] = {0x11, 0x20, 0x30, kWriterEntity, kLocalEntity};
        listener.onSubmessage = onSubmessage;
        listener.listenerData = &heard;
        const uint8_t peer[64] = {};
        ASSERT_TRUE(MIGInterpreter_assertListener(receiving->head.interpreter, key, &listener,
                                                  peer, worker));
    }

    // One message with one heartbeat for the numbers 1 to 4, given as {high, low} pairs. The three
    // generator calls belong together in this order: the message must be begun before a submessage
    // is added, and finished before the receiver can get it.
    void sendHeartbeat()
    {
        MIGGenerator *g = sending->head.generator;
        const MIGRtpsGuid everyReader = {0, 0, 0, 0};
        const REDASequenceNumber first = {0, 1}, last = {0, 4};
        ASSERT_TRUE(MIGGenerator_beginMessage(g, -1, nullptr, &destination, 1, 0, nullptr,
                                              worker));
        ASSERT_TRUE(MIGGenerator_addHeartbeat(g, 0, &everyReader, kWriterEntity, &first, &last,
                                              &first, &last, 1, 1, worker));
        ASSERT_TRUE(MIGGenerator_finishMessage(g, worker));
    }

    // Goes past the generator straight to the sender, so a test can pick lengths that a generated
    // message would not have. The length must be at least 4, for the protocol name; the remaining
    // octets stay zero.
    void sendRaw(int32_t length)
    {
        std::vector<char> octets(length, 0);
        std::memcpy(octets.data(), "RTPS", 4);
        const VEXA_Transport_Buffer b = {length, octets.data()};
        ASSERT_EQ(1, JIXNetioSender_send(sending->head.sender, nullptr, &destination, 1, &b, 1,
                                         0, worker));
    }

    ManualClock clock;
    REDAExclusiveArea *area = nullptr;
    COMMENDPassiveFacade *receiving = nullptr;
    COMMENDPassiveFacade *sending = nullptr;
    // Both references are invalid until connect fills them in.
    REDAWeakReference entryport = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference destination = REDA_WEAK_REFERENCE_INVALID;
    MIGInterpreterListener listener = {};
    Heard heard;
    // The storage that each receiving test hands to processMessage. buffer points into octets, so
    // the two have to live equally long.
    char octets[9216];
    VEXA_Transport_Buffer buffer = {int32_t(sizeof octets), octets};
};

// Refused input first, then the two corrections the facade makes to its own copy of the property,
// then the wiring of the head.
TEST_F(PassiveFacadeTest, CreationChecksIdsAndAdjustsItsPropertyCopy)
{
    LogCapture log;
    // The first round clears the host id and the second the app id; each time the other ids are
    // valid, so the zero alone causes the refusal.
    for (int which = 0; which < 2; ++which) {
        COMMENDPassiveFacadeProperty p = property(0x10);
        (which == 0 ? p.hostId : p.appId) = 0;
        EXPECT_EQ(nullptr, COMMENDPassiveFacade_new(factory, database, area, &clock.clock,
                                                    &clock.clock, &p, configurator, worker));
    }
    EXPECT_EQ(nullptr, COMMENDPassiveFacade_new(factory, database, area, &clock.clock,
                                                &clock.clock, nullptr, configurator, worker));
    EXPECT_TRUE(log.contains("!precondition"));

    COMMENDPassiveFacadeProperty p = property(0x10);
    // Bit 0 is missing on purpose: 2 must become 3 in the facade's copy, which shows that the bit
    // is added and the one already set is kept.
    p.receiverProperty.flags = 2;
    p.jobDispatcherProperty.reserved = 0;
    // Kept in the fixture's member so that shutdownLayers deletes it, also when an assertion below
    // ends the test early.
    receiving = COMMENDPassiveFacade_new(factory, database, area, &clock.clock, &clock.clock,
                                         &p, configurator, worker);
    ASSERT_NE(receiving, nullptr);
    EXPECT_EQ(3, receiving->property.receiverProperty.flags);
    EXPECT_EQ(1, receiving->property.jobDispatcherProperty.reserved);
    EXPECT_EQ(2, p.receiverProperty.flags) << "the caller's record is not touched";
    const COMMENDFacade &h = receiving->head;
    EXPECT_EQ(h.addEntryport, &COMMENDPassiveFacade_addEntryport);
    EXPECT_EQ(h.removeDestination, &COMMENDPassiveFacade_removeDestination);
    EXPECT_EQ(h.database, database);
    EXPECT_EQ(h.exclusiveArea, area);
    EXPECT_EQ(h.configurator, configurator);
    // The parts have unrelated pointer types, so the casts give the list the single element type
    // that the loop needs.
    for (const void *part : {static_cast<const void *>(h.eventGenerator),
                             static_cast<const void *>(h.jobDispatcher),
                             static_cast<const void *>(h.sender),
                             static_cast<const void *>(h.receiver),
                             static_cast<const void *>(h.interpreter),
                             static_cast<const void *>(h.generator)}) {
        EXPECT_NE(part, nullptr);
    }
}

TEST_F(PassiveFacadeTest, ProcessMessageParsesOnTheCallingThread)
{
    connect(7501);
    // Sending alone parses nothing: the message waits until the receiving facade's owner calls
    // processMessage, and the listener runs inside that call.
    sendHeartbeat();
    EXPECT_EQ(1, COMMENDPassiveFacade_processMessage(receiving, &buffer, worker));
    EXPECT_EQ(1, heard.calls);
    // 7 is the RTPS submessage id of a heartbeat.
    EXPECT_EQ(7u, heard.lastSubmessage);
    EXPECT_EQ(0x11u, heard.lastSourceHost);
    EXPECT_EQ(std::this_thread::get_id(), heard.thread);

    /* The loan of each message goes back: many more messages than a
     * transport lends at once still arrive. */
    for (int i = 0; i < 64; ++i) {
        sendHeartbeat();
        ASSERT_EQ(1, COMMENDPassiveFacade_processMessage(receiving, &buffer, worker)) << i;
    }
    // The first message and the 64 of the loop.
    EXPECT_EQ(65, heard.calls);
}

TEST_F(PassiveFacadeTest, MessagesUpToTheHeaderSizeAreReceivedButNotParsed)
{
    connect(7502);
    /* A 20-octet header, and 24 octets whose tail is a zero submessage
     * header: the first is not parsed, the second parses to nothing. */
    const struct {
        int32_t length;
    } cases[] = {{20}, {12}, {24}};
    // Forty rounds for each length, 120 messages in all, so a loan kept on the path that skips
    // parsing would run the transport dry just as on the normal path.
    for (const auto &c : cases) {
        for (int i = 0; i < 40; ++i) {
            sendRaw(c.length);
            ASSERT_EQ(1, COMMENDPassiveFacade_processMessage(receiving, &buffer, worker))
                << c.length << " octets, message " << i;
        }
    }
    EXPECT_EQ(0, heard.calls);
    // Proves that the zero above means something: the listener was connected all along and hears
    // the first real submessage.
    sendHeartbeat();
    EXPECT_EQ(1, COMMENDPassiveFacade_processMessage(receiving, &buffer, worker));
    EXPECT_EQ(1, heard.calls);
}

TEST_F(PassiveFacadeTest, NothingToReceiveReturnsZeroAndLogs)
{
    // Made without connect, so this facade has no entry port to receive from.
    receiving = make(0x10);
    ASSERT_NE(receiving, nullptr);
    LogCapture log;
    EXPECT_EQ(0, COMMENDPassiveFacade_processMessage(receiving, &buffer, worker));
    EXPECT_TRUE(log.contains("!receive")) << log.text();
}

TEST_F(PassiveFacadeTest, SlotsReachTheReceiverAndSender)
{
    connect(7503);
    // Starts at -1 so that a call which leaves the result unwritten fails the check. The return
    // value only tells that the check ran; found holds the answer.
    int32_t found = -1;
    EXPECT_EQ(1, receiving->head.checkEntryports(&receiving->head, &found, nullptr, worker));
    EXPECT_EQ(1, found);
    EXPECT_EQ(1, receiving->head.removeEntryport(&receiving->head, &entryport, worker));
    // The removed entry is looked for only after the database clean-up has run, here and for the
    // destination below.
    REDADatabase_cleanup(database, nullptr, worker);
    // Set back, since the 1 from the first check or an unwritten result must not pass for an
    // answer.
    found = -1;
    EXPECT_EQ(1, receiving->head.checkEntryports(&receiving->head, &found, nullptr, worker));
    EXPECT_EQ(0, found);

    EXPECT_EQ(1, sending->head.removeDestination(&sending->head, nullptr, &destination, worker));
    REDADatabase_cleanup(database, nullptr, worker);
    JIXNetioLocator where;
    EXPECT_EQ(0, JIXNetioSender_getLocatorFromWR(sending->head.sender, &where, &destination,
                                                 worker))
        << "the destination is gone once the clean-up ran";
}

/* The listener record first, so the generator's pointer leads back. */
struct Fired {
    JIXEventGeneratorListener listener;
    int calls = 0;
    std::thread::id thread;
};

// The cast back to Fired is valid only while listener stays its first member. Returning 0 drops
// the event instead of posting it again, which the last check of the test depends on.
int onEvent(const JIXEventGeneratorListener *listener, JIXNtpTime *, JIXNtpTime *,
            const JIXNtpTime *, const JIXNtpTime *, const JIXNtpTime *, const void *,
            REDAWorker *)
{
    Fired *fired = reinterpret_cast<Fired *>(const_cast<JIXEventGeneratorListener *>(listener));
    ++fired->calls;
    fired->thread = std::this_thread::get_id();
    return 0;
}

TEST_F(PassiveFacadeTest, FireEventRunsDueEventsOnTheCallingThreadOnly)
{
    receiving = make(0x10);
    ASSERT_NE(receiving, nullptr);
    // The manual clock starts 5 s before the event is due and moves only when the test sets it, so
    // the sleeps below let real time pass without making the event due.
    clock.set(100);
    // Lives on the test's stack while the generator holds a pointer to its listener, so the event
    // has to be fired and dropped before the test returns.
    Fired fired;
    fired.listener.onEvent = onEvent;
    const JIXNtpTime due = {105, 0}, snooze = {0, 0};
    const TestStorage storage = makeStorage("due");
    JIXEventGenerator *g = receiving->head.eventGenerator;
    ASSERT_TRUE(g->postEvent(g, &due, &snooze, &fired.listener, &storage, 0));

    /* Nothing fires on its own, and nothing before its time. */
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Having nothing due is a success: the call returns 1 and leaves the count at 0.
    EXPECT_EQ(1, COMMENDPassiveFacade_fireEvent(receiving, worker));
    EXPECT_EQ(0, fired.calls);
    // Exactly the due time, so an event counts as due once the clock equals it. The sleep after it
    // gives any thread that fired events by itself the chance to show up in the count.
    clock.set(105);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(0, fired.calls);
    EXPECT_EQ(1, COMMENDPassiveFacade_fireEvent(receiving, worker));
    EXPECT_EQ(1, fired.calls);
    EXPECT_EQ(std::this_thread::get_id(), fired.thread);
    EXPECT_EQ(1, COMMENDPassiveFacade_fireEvent(receiving, worker));
    EXPECT_EQ(1, fired.calls) << "a dropped event does not fire again";
}

TEST_F(PassiveFacadeTest, DeletionFinalizesRemovedTablesAtOnce)
{
    // Sends a message through first, so that the tables being deleted have been in use.
    connect(7504);
    sendHeartbeat();
    ASSERT_EQ(1, COMMENDPassiveFacade_processMessage(receiving, &buffer, worker));
    // Opened only now, so the capture holds the messages of the deletion alone.
    LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    COMMENDPassiveFacade_delete(receiving, worker);
    COMMENDPassiveFacade_delete(sending, worker);
    // Without this shutdownLayers would delete both facades a second time.
    receiving = sending = nullptr;
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(log.contains("!delete")) << log.text();
    /* The parts' tables are gone without a clean-up by the test: deleting
     * them would otherwise have been refused and logged. */
    EXPECT_LT(took, jixtest::scaled(std::chrono::milliseconds(500)));
    // Null is accepted, which shutdownLayers relies on.
    COMMENDPassiveFacade_delete(nullptr, worker);
}

TEST_F(PassiveFacadeTest, EveryAllocationFailureOfCreationLeavesNothing)
{
    // The first callable builds a facade and the second frees one that was built. A count above
    // zero shows that the sweep did meet allocations, as with none it would prove nothing.
    const int allocations = sweepAllocationFailures(
        "passive facade", [&] { return make(0x10); },
        [&](COMMENDPassiveFacade *f) { COMMENDPassiveFacade_delete(f, worker); });
    EXPECT_GT(allocations, 0);
    /* TearDown's cleanup must still reach an empty database, and the
     * leak checker sees every failed run. */
}

/* The owner runs the agents: threads without a thread of their own, whose
 * agents share one when the first 8 octets of their keys agree. */
TEST_F(PassiveFacadeTest, DispatcherThreadsAreSharedByTheFirstEightKeyOctets)
{
    receiving = make(0x10);
    ASSERT_NE(receiving, nullptr);
    JIXEventJobDispatcher *d = receiving->head.jobDispatcher;
    JIXEventJobDispatcherThreadProperty tp = {1, JIXEventThreadSettings_default()};
    // Octets not listed are zero, so the first two keys agree in 8 octets and differ from the
    // ninth on. 0x88 and 0x81 differ from 8 and 1 only in the top bit, so a compare that lost that
    // bit would merge the threads.
    const struct {
        unsigned char key[JIX_EVENT_JOB_DISPATCHER_KEY_SIZE];
        bool sharesFirst;
    } cases[] = {
        {{1, 2, 3, 4, 5, 6, 7, 8}, true},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9}, true},  /* past the 8 octets */
        {{1, 2, 3, 4, 5, 6, 7, 0x88}, false},       /* unsigned octet */
        {{0x81, 2, 3, 4, 5, 6, 7, 8}, false},
    };
    std::vector<JIXEventJobDispatcherThread *> threads;
    for (const auto &c : cases) {
        threads.push_back(JIXEventJobDispatcher_assertThread(d, c.key, nullptr, &tp, worker));
        ASSERT_NE(nullptr, threads.back());
        // The first key is compared with itself; the later ones show whether they were given the
        // same thread.
        EXPECT_EQ(c.sharesFirst, threads.back() == threads.front())
            << "key starting " << int(c.key[0]) << ", octet 7 " << int(c.key[7]);
    }
    // The shared thread is in the list twice and is removed twice, one removal for each
    // assertThread.
    for (JIXEventJobDispatcherThread *t : threads) {
        EXPECT_EQ(1, JIXEventJobDispatcher_removeThread(d, t, worker));
    }
}

}  // namespace
