/* Local writers of the reliable writer service on a passive facade with
 * UDPv4 on 127.0.0.1 and a manual clock: the record creation builds from
 * the writer property (exact fixed-point values, fragment size), the
 * events it posts, the refusals and failures that must leave nothing
 * behind, property changes, destruction of the writer and of the records
 * of its bucket, the history range and liveliness. */
#include "reliability/SrWriterServiceFixture.h"

#include "reliability/CommendLog.h"
#include "reliability/WeakReferencePadding.h"

#include "datastruct/WorkerAreaSupport.h"
#include "support/FailureSweep.h"
#include "support/Hex.h"
#include "support/PcapWriter.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

// Both fields carry the infinite value, so comparing with this constant asks for exactly that
// pair. The tables below also pass it as a period to mean that the event concerned is not wanted.
const JIXNtpTime kInfinite = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
// One millisecond in 32.32 fixed point: 2^32 / 1000 = 4294967.296, cut to 4294967 = 0x00418937.
// The dropped fraction matters, because the expected values below are compared to the last bit.
const JIXNtpTime kOneMs = {0, 0x00418937u};

// Exact comparison without tolerance: two times that differ by a single 2^-32 s unit count as
// different. That is what lets the tests pin the rounding of the fixed-point arithmetic.
bool sameTime(const JIXNtpTime &a, const JIXNtpTime &b)
{
    return a.sec == b.sec && a.frac == b.frac;
}

// Takes address and port in host byte order and converts both, so callers pass INADDR_LOOPBACK or
// a locator's port as they are. A port of 0 leaves the choice to the kernel at bind. The memset
// clears the padding field of the structure.
sockaddr_in ipv4(uint32_t address, uint32_t port)
{
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(address);
    return a;
}

// Compares field by field rather than with memcmp, so padding bytes could not make two equal
// references differ.
bool sameWr(const REDAWeakReference &a, const REDAWeakReference &b)
{
    return a.manager == b.manager && a.index == b.index && a.epoch == b.epoch;
}

::testing::AssertionResult timeIs(const JIXNtpTime &actual, int32_t sec, uint32_t frac)
{
    // Returning an AssertionResult instead of a bool lets a failed EXPECT_TRUE print the actual
    // and the expected pair. Tests use this form for literal values and sameTime where both sides
    // are variables.
    if (actual.sec == sec && actual.frac == frac) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "{" << actual.sec << ", " << actual.frac
                                         << "}, expected {" << sec << ", " << frac << "}";
}

// Base of the tests here. GoogleTest builds a new fixture object for each test, so property starts
// from the defaults and wr from the invalid reference every time. Tests usually adjust property,
// call create, then look at the record through readWriter and at the events through pendingOf.
class SrLocalWriterTest : public SrWriterServiceFixture {
protected:
    /* The storage of a heartbeat event as posted. */
    static COMMENDSrWriterServiceHeartbeatEventStorage heartbeatStorage(
        const JIXEventGeneratorEvent &e)
    {
        // The event's storage is raw memory, so it is copied into a typed local instead of being
        // cast. This makes no demand on the alignment of e.storage, and the result stays valid
        // after the event vector is gone.
        COMMENDSrWriterServiceHeartbeatEventStorage s;
        std::memcpy(&s, e.storage, sizeof s);
        return s;
    }
    static REDAWeakReference writerStorage(const JIXEventGeneratorEvent &e)
    {
        // Virtual-heartbeat and send-window events are read as a bare writer reference, without
        // the epoch that a heartbeat event carries. Use heartbeatStorage for events of
        // sendHeartbeatListener.
        REDAWeakReference wr;
        std::memcpy(&wr, e.storage, sizeof wr);
        return wr;
    }

    // Counts the groups of the whole dispatcher, not those of one writer, so a test has to take a
    // count before creation and compare against it.
    int groupCount() { return REDAInlineList_getSize(&facade->head.jobDispatcher->groups); }

    /* Opens the writer's read-write area through a cursor of the test's
     * own, for changes the operations of later parts would make. */
    template <typename Change>
    void changeWriter(const REDAWeakReference &wr, Change change)
    {
        // The record is changed in place: the pointer passed to change belongs to the cursor and
        // must not be kept beyond the call, since release finishes and unbinds the cursor right
        // after it. An ASSERT that fails in here leaves only this helper, and the calling test
        // goes on.
        REDACursor *c = open(COMMEND_SR_WRITER_TABLE_NAME_WRITER);
        ASSERT_NE(nullptr, c);
        ASSERT_TRUE(REDACursor_gotoWeakReference(c, nullptr, &wr));
        auto *rw = static_cast<COMMENDSrWriterServiceWriterRW *>(
            REDACursor_modifyReadWriteArea(c, nullptr));
        ASSERT_NE(nullptr, rw);
        change(rw);
        release(c);
    }

    // Input for create, changed by a test before the call. Several tests take a copy for
    // setWriterProperty so that creation values and changed values stay apart.
    COMMENDSrWriterServiceWriterProperty property = defaults();
    REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
};

TEST_F(SrLocalWriterTest, NoPropertyBuildsTheDefaultWriterAndItsHeartbeatEvent)
{
    // A null property makes the service use its own defaults, so every value checked below comes
    // from the service and not from the fixture's property member.
    ASSERT_EQ(1, create(0x102, nullptr, &wr));
    COMMENDSrWriterServiceWriterRO ro;
    COMMENDSrWriterServiceWriterRW rw;
    ASSERT_TRUE(readWriter(wr, &ro, &rw));

    const COMMENDWriterHandle h = jixtest::PublicationStandIn::handle(0x102);
    // The handle passed to createWriter was a local variable of the create helper and is gone by
    // now, so equality shows that the record holds its own copy.
    EXPECT_EQ(0, std::memcmp(&h, &ro.writerHandle, sizeof h));
    EXPECT_NE(nullptr, ro.destinationGroup);
    EXPECT_EQ(1, ro.pushOnWrite);
    EXPECT_EQ(512, ro.rtpsOverhead);
    EXPECT_EQ(0, ro.fragmentationEnabled);
    // The size stays 0 while fragmentation is disabled; it is not computed in advance for a later
    // switch.
    EXPECT_EQ(0, ro.fragmentSize);
    EXPECT_EQ(-1, ro.asyncFragmentSizeLimit);
    // Without a token bucket the writer is synchronous. Tests that want the asynchronous form,
    // with its job groups, set a non-null pointer.
    EXPECT_EQ(nullptr, ro.tokenBucket);
    EXPECT_EQ(nullptr, ro.requestReadersPool) << "threshold 2 keeps no request readers";
    EXPECT_NE(nullptr, ro.nackBitmapPool);
    EXPECT_NE(nullptr, ro.transportPluginPool);
    EXPECT_EQ(recordArea, ro.recordArea);

    EXPECT_EQ(&standIn.sampleListener, rw.sampleListener);
    EXPECT_EQ(&standIn.activityListener, rw.activityListener);
    EXPECT_EQ(&standIn.statusListener, rw.statusListener);
    EXPECT_TRUE(sameWr(wr, rw.selfWR));
    EXPECT_EQ(0, rw.eventEpoch);
    // This epoch is also written into the posted heartbeat event. The check of the event's storage
    // further down expects the same 1, so record and event agree from the start.
    EXPECT_EQ(1, rw.heartbeatEventEpoch);
    EXPECT_EQ(0, rw.heartbeatCount);
    EXPECT_EQ(0, rw.suppressAppAck) << "2 leaves the writer's setting, which starts off";
    // No fast heartbeat is in force, so the normal period of 30 s is the current one. With the
    // clock at 100 s it also gives the due time of 130 s checked at the end.
    EXPECT_TRUE(timeIs(rw.currentHeartbeatPeriod, 30, 0));
    EXPECT_TRUE(timeIs(rw.lateJoinerHeartbeatPeriod, 30, 0));
    EXPECT_TRUE(sameTime(kInfinite, rw.virtualHeartbeatPeriod));
    EXPECT_TRUE(sameTime(kInfinite, rw.livelinessLeaseDuration));
    EXPECT_EQ(10, rw.maxHeartbeatRetries);
    EXPECT_EQ(5000, rw.maxBytesPerNackResponse);
    EXPECT_EQ(1, rw.samplesPerHeartbeat);
    EXPECT_EQ(-1, rw.samplesPerVirtualHeartbeat);
    EXPECT_EQ(1, rw.propertyPair[0]);
    EXPECT_EQ(0, rw.propertyPair[1]);
    // The default window is fixed at 256, so the current size, the previous size and the
    // statistics agree, and neither the adapting flag nor the event flag is set.
    EXPECT_EQ(256, rw.sendWindowSize);
    EXPECT_EQ(256, rw.previousSendWindowSize);
    EXPECT_EQ(256, rw.statistics.send_window_size);
    EXPECT_EQ(0, rw.dynamicSendWindow);
    EXPECT_EQ(0, rw.sendWindowEventPosted);
    /* 1 ms + 50 x 655 / 65536 of the 999 ms to 1 s, on 32.32 values. */
    EXPECT_TRUE(timeIs(rw.currentKeepDuration, 0, 2148452663u));
    // 0x003126E9 is 3221225 units of 2^-32 s, or 0.75 ms: three quarters of the 1 ms minimum keep
    // duration, rounded down.
    EXPECT_TRUE(timeIs(rw.keepDurationHoldOff, 0, 0x003126E9u));
    // 0x00068DB8 is 429496 units of 2^-32 s, or 0.1 ms rounded down. It is the floor that the
    // separation takes when no sample limit gives a larger value.
    EXPECT_TRUE(timeIs(rw.minSampleSeparation, 0, 0x00068DB8u));
    // Sequence numbers are {high, low} pairs. A new writer has an empty history, expressed as
    // first = 1 and last = 0, so first is one past last. The unacknowledged and unelapsed
    // positions start at 1 as well, the first number yet to be written.
    const struct {
        const char *name;
        REDASequenceNumber actual, expected;
    } sns[] = {
        {"firstAvailableSn", rw.firstAvailableSn, {0, 1}},
        {"lastAvailableSn", rw.lastAvailableSn, {0, 0}},
        {"firstAvailableVirtualSn", rw.firstAvailableVirtualSn, {0, 1}},
        {"lastAvailableVirtualSn", rw.lastAvailableVirtualSn, {0, 0}},
        {"firstUnackedSn", rw.firstUnackedSn, {0, 1}},
        {"firstUnackedVirtualSn", rw.firstUnackedVirtualSn, {0, 1}},
        {"ackDelaySn", rw.ackDelaySn, {0, 1}},
        {"statistics first unacked",
         rw.statistics.first_unacknowledged_sample_sequence_number,
         {0, 1}},
        {"statistics first unelapsed",
         rw.statistics.first_unelapsed_keep_duration_sample_sequence_number,
         {0, 1}},
    };
    // Each row streams its name, so a failure tells which of the nine numbers is wrong.
    for (const auto &c : sns) {
        EXPECT_EQ(c.expected.high, c.actual.high) << c.name;
        EXPECT_EQ(c.expected.low, c.actual.low) << c.name;
    }

    /* One event: the heartbeat, due exactly at now + 30 s, {WR, 1}. */
    const std::vector<JIXEventGeneratorEvent> events = pendingEvents();
    // Exactly one event: the virtual period is infinite and the window is fixed, so neither of
    // those two events may be posted. This is an ASSERT because events[0] is read next.
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(&service->sendHeartbeatListener.listener, events[0].listener);
    EXPECT_TRUE(timeIs(events[0].time, 130, 0));
    EXPECT_TRUE(timeIs(events[0].snooze, 0, 0));
    const COMMENDSrWriterServiceHeartbeatEventStorage storage = heartbeatStorage(events[0]);
    EXPECT_TRUE(sameWr(wr, storage.writerWR));
    EXPECT_EQ(1, storage.epoch);
    EXPECT_EQ(0, standIn.calls().size()) << "creation calls no listener";
}

TEST_F(SrLocalWriterTest, KeepDurationAndSampleSeparationAreExactFixedPointValues)
{
    // Expected results of the two calculations. The separation is the minimum keep duration
    // divided by maxSamples, but not below 0.1 ms: 1 ms / 100 = 10 us is raised to the floor.
    // Sample limits of -1 and 0 give the floor too. For the infinite minimum, 0xFFFFFFFF / 10 =
    // 0x19999999 in 16.16, which splits into 0x1999 seconds and the fraction 0x99990000.
    struct Case {
        const char *name;
        JIXNtpTime min, max;
        int32_t adaptive, maxSamples;
        JIXNtpTime keep, separation;
    } cases[] = {
        {"defaults", kOneMs, {1, 0}, 1, -1, {0, 2148452663u}, {0, 0x00068DB8u}},
        {"100 samples reach the floor", kOneMs, {1, 0}, 1, 100, {0, 2148452663u}, {0, 0x00068DB8u}},
        {"not adaptive keeps the minimum", kOneMs, {1, 0}, 0, 0, kOneMs, {0, 0x00068DB8u}},
        /* The separation takes the 16.16 form of the value as it is. */
        {"infinite minimum", kInfinite, kInfinite, 1, 10, kInfinite, {0x1999, 0x99990000u}},
        /* 1 s in 16.16 is 0x10000; a quarter is 0x4000: 0.25 s. */
        {"quarter second", {1, 0}, {1, 0}, 1, 4, {1, 0}, {0, 0x40000000u}},
        /* 2 s to 4 s: 2 s x 32750 / 65536, just under one second. */
        {"two to four seconds", {2, 0}, {4, 0}, 1, 1, {2, 4292608000u}, {2, 0}},
    };
    // The two functions are called directly, without a writer, so a wrong result points to the
    // arithmetic and not to the way creation stores it.
    for (const Case &c : cases) {
        EXPECT_TRUE(
            sameTime(c.keep, COMMENDSrWriterService_initialKeepDuration(c.min, c.max, c.adaptive)))
            << c.name;
        EXPECT_TRUE(
            sameTime(c.separation, COMMENDSrWriterService_minSampleSeparation(c.min, c.maxSamples)))
            << c.name;
    }
    /* Through creation too. */
    property.maxSamples = 100;
    // The default minimum of 1 ms divided by 100 samples is again 10 us, so the record must hold
    // the 0.1 ms floor, the same value as the second row of the table.
    ASSERT_EQ(1, create(0x202, &property, &wr));
    COMMENDSrWriterServiceWriterRW rw;
    ASSERT_TRUE(readWriter(wr, nullptr, &rw));
    EXPECT_TRUE(timeIs(rw.minSampleSeparation, 0, 0x00068DB8u));
    EXPECT_EQ(100, rw.maxSamples);
}

TEST_F(SrLocalWriterTest, VirtualHeartbeatAndSendWindowEventsOnlyWhenAsked)
{
    // A window adapts when its minimum is below a limited maximum. It then starts at the maximum,
    // or at the minimum when startWithMin is set. A maximum of -1 means unlimited: the window is
    // -1 and posts no event although 32 and -1 differ. windowEvents serves as the expected event
    // count and as the value of both flags in the record.
    struct Case {
        const char *name;
        JIXNtpTime virtualPeriod;
        int32_t minWindow, maxWindow, startWithMin;
        int virtualEvents, windowEvents;
        int32_t window;
    } cases[] = {
        {"neither", kInfinite, 256, 256, 0, 0, 0, 256},
        {"virtual heartbeat", {2, 0}, 256, 256, 0, 1, 0, 256},
        {"window adapts from its maximum", kInfinite, 32, 256, 0, 0, 1, 256},
        {"window adapts from its minimum", kInfinite, 32, 256, 1, 0, 1, 32},
        {"unlimited window", kInfinite, 32, -1, 0, 0, 0, -1},
        {"zero window", kInfinite, 0, 0, 0, 0, 0, 0},
        {"both", {0, 0x80000000u}, 8, 64, 0, 1, 1, 64},
    };
    uint32_t oid = 0x300;
    for (const Case &c : cases) {
        COMMENDSrWriterServiceWriterProperty p = defaults();
        p.virtualHeartbeatPeriod = c.virtualPeriod;
        p.minSendWindowSize = c.minWindow;
        p.maxSendWindowSize = c.maxWindow;
        p.startWithMinSendWindow = c.startWithMin;
        p.sendWindowUpdatePeriod = {5, 0};
        // Writers of earlier rows are not destroyed, so each row needs an object id of its own.
        ++oid;
        ASSERT_EQ(1, create(oid, &p, &wr)) << c.name;
        int virtualEvents = 0, windowEvents = 0;
        for (const JIXEventGeneratorEvent &e : pendingOf(service->sendHeartbeatVirtualListener)) {
            // The generator still holds the events of the writers from earlier rows; only those
            // that carry this row's reference count.
            if (!sameWr(wr, writerStorage(e))) continue;
            ++virtualEvents;
            // The clock stands at 100 s, so a period of {0, 0x80000000}, half a second, must give
            // a due time of {100, 0x80000000}.
            EXPECT_TRUE(sameTime(JIXNtpTime_addSaturating({100, 0}, c.virtualPeriod), e.time))
                << c.name;
        }
        for (const JIXEventGeneratorEvent &e : pendingOf(service->sendWindowListener)) {
            if (!sameWr(wr, writerStorage(e))) continue;
            ++windowEvents;
            // 100 s on the clock plus the 5 s update period set above.
            EXPECT_TRUE(timeIs(e.time, 105, 0)) << c.name;
        }
        EXPECT_EQ(c.virtualEvents, virtualEvents) << c.name;
        EXPECT_EQ(c.windowEvents, windowEvents) << c.name;
        COMMENDSrWriterServiceWriterRW rw;
        ASSERT_TRUE(readWriter(wr, nullptr, &rw));
        EXPECT_EQ(c.windowEvents, rw.dynamicSendWindow) << c.name;
        EXPECT_EQ(c.windowEvents, rw.sendWindowEventPosted) << c.name;
        EXPECT_EQ(c.window, rw.sendWindowSize) << c.name;
        EXPECT_EQ(c.window, rw.statistics.send_window_size) << c.name;
    }
}

TEST_F(SrLocalWriterTest, RefusedWritersLeaveNothingBehind)
{
    // A writer that exists throughout, with an open entry port. It provides the object id that the
    // first row collides with, and it is compared byte by byte at the end.
    COMMENDSrWriterServiceWriterProperty kept = defaults();
    kept.unicastLocatorCount = 1;
    kept.unicastLocators[0] = loopback(jixtest::allocateUdpPort());
    ASSERT_EQ(1, create(0x400, &kept, &wr));
    COMMENDSrWriterServiceWriterRW before;
    ASSERT_TRUE(readWriter(wr, nullptr, &before));

    // Each change function puts one fault into a property that would otherwise be accepted, so the
    // refusal can be put down to that fault. The lambdas capture nothing and therefore convert to
    // plain function pointers. The first row changes nothing, as its fault is the object id alone.
    struct Case {
        const char *name;
        uint32_t oid;
        void (*change)(COMMENDSrWriterServiceWriterProperty *);
        const char *message;
    } cases[] = {
        {"object id in use", 0x400, [](COMMENDSrWriterServiceWriterProperty *) {},
         "!precondition: object-id already in use\n"},
        {"17 locators", 0x401,
         [](COMMENDSrWriterServiceWriterProperty *p) { p->unicastLocatorCount = 17; },
         "!precondition\n"},
        {"zero heartbeat period", 0x402,
         [](COMMENDSrWriterServiceWriterProperty *p) {
             p->heartbeatPeriod = {0, 0};
         },
         "!precondition\n"},
        {"zero fast period in force", 0x403,
         [](COMMENDSrWriterServiceWriterProperty *p) {
             p->useFastHeartbeat = 1;
             p->fastHeartbeatPeriod = {0, 0};
         },
         "!precondition\n"},
        {"zero virtual heartbeat period", 0x404,
         [](COMMENDSrWriterServiceWriterProperty *p) {
             p->virtualHeartbeatPeriod = {0, 0};
         },
         "!precondition\n"},
    };
    // Baselines taken after the kept writer was created, so its own port and heartbeat event are
    // part of them and every refusal has to leave the counts exactly here.
    const int resources = receiveResources();
    const size_t events = pendingEvents().size();
    for (const Case &c : cases) {
        COMMENDSrWriterServiceWriterProperty p = defaults();
        p.unicastLocatorCount = 2;
        // Sixteen slots are filled although the count is 2. The row that raises the count to 17 is
        // then refused for the count itself and not for an empty locator.
        for (int i = 0; i < 16; ++i) p.unicastLocators[i] = loopback(jixtest::allocateUdpPort());
        c.change(&p);
        LogCapture log;
        REDAWeakReference out = REDA_WEAK_REFERENCE_INVALID;
        EXPECT_EQ(0, create(c.oid, &p, &out)) << c.name;
        EXPECT_TRUE(log.contains(c.message)) << c.name << ": " << log.text();
        EXPECT_TRUE(log.contains("COMMENDSrWriterService_createWriter")) << c.name;
        // One line in all: the message and the method name checked above have to stand in the same
        // line, and no follow-up messages may appear.
        EXPECT_EQ(1u, log.lines().size()) << c.name << ": " << log.text();
        EXPECT_EQ(1, recordCount(COMMEND_SR_WRITER_TABLE_NAME_WRITER)) << c.name;
        EXPECT_EQ(resources, receiveResources()) << c.name;
        EXPECT_EQ(events, pendingEvents().size()) << c.name;
    }
    COMMENDSrWriterServiceWriterRW after;
    ASSERT_TRUE(readWriter(wr, nullptr, &after));
    // Comparing the whole area as raw bytes also catches changes in fields that no test names,
    // such as a statistics counter touched by the refused duplicate.
    EXPECT_EQ(0, std::memcmp(&before, &after, sizeof before)) << "the existing writer changed";
}

/* The repair threshold sizes the request readers' buffers: one too large
 * for any buffer refuses the writer, leaving nothing behind. */
TEST_F(SrLocalWriterTest, ARepairThresholdTooLargeForItsBuffersRefusesTheWriter)
{
    // Taken before the attempt, because the refused writer must not leave a receive resource open
    // either.
    const int resources = receiveResources();
    COMMENDSrWriterServiceWriterProperty p = defaults();
    p.multicastRepairThreshold = INT32_MAX;
    LogCapture log;
    REDAWeakReference out = REDA_WEAK_REFERENCE_INVALID;
    EXPECT_EQ(0, create(0x410, &p, &out));
    // The text shows that the refusal comes from building the pool and not from the check of the
    // property, which would log a precondition instead.
    EXPECT_TRUE(log.contains("request readers pool")) << log.text();
    EXPECT_EQ(0, recordCount(COMMEND_SR_WRITER_TABLE_NAME_WRITER));
    EXPECT_EQ(resources, receiveResources());
    // The same object id is used again, so success also shows that the refused attempt does not
    // keep the id occupied.
    p.multicastRepairThreshold = 9;
    EXPECT_EQ(1, create(0x410, &p, &out)) << "a threshold that fits still builds";
}

TEST_F(SrLocalWriterTest, FragmentSizeIsTheSmallestMessageLessTheOverhead)
{
    // Read from the installed transport instead of being written as a constant, so the UDPv4 row
    // follows whatever message size the fixture configures.
    const int32_t udpSize = udp->property->message_size_max;
    // Only the address is used: any non-null token bucket makes a writer asynchronous. This test
    // writes no samples, so an int can stand in its place.
    int dummyBucket = 0;
    // The size is the smallest message among the selected transports less the overhead: 400 - 100
    // = 300 for the small one. An asynchronous writer lowers it further to a limit above 0, so 128
    // applies while 0 and 1000 leave 300. When the overhead exceeds the message (400 - 512), the
    // writer is still created, with fragmentation enabled, size 0 and one logged message. For the
    // large transport 150000 - 100 is cut to 65532.
    struct Case {
        const char *name;
        const char *aliases;
        int32_t allowed, sessions, overhead;
        bool asynchronous;
        int32_t asyncLimit;
        int32_t enabled, size;
        bool logged;
    } cases[] = {
        {"below the overhead", "small", 1, 0, 512, false, -1, 1, 0, true},
        {"small transport", "small", 1, 0, 100, false, -1, 1, kSmallMessageSize - 100, false},
        {"sessions never fragment", "small", 1, 1, 100, false, -1, 0, 0, false},
        {"not allowed", "small", 0, 0, 100, false, -1, 0, 0, false},
        {"asynchronous limit", "small", 1, 0, 100, true, 128, 1, 128, false},
        {"asynchronous limit 0", "small", 1, 0, 100, true, 0, 1, kSmallMessageSize - 100, false},
        {"asynchronous limit above", "small", 1, 0, 100, true, 1000, 1, kSmallMessageSize - 100,
         false},
        {"limit of a synchronous writer", "small", 1, 0, 100, false, 128, 1,
         kSmallMessageSize - 100, false},
        {"UDPv4", "builtin.udpv4", 1, 0, 512, false, -1, 1, udpSize - 512, false},
        {"every transport", "", 1, 0, 100, false, -1, 1, kSmallMessageSize - 100, false},
        /* A DATA_FRAG holds a 16-bit fragment size: at most 65532 (a
         * multiple of 4) on a transport of larger messages. */
        {"transport above 64 KiB", "large", 1, 0, 100, false, -1, 1, 65532, false},
        {"asynchronous limit below 64 KiB", "large", 1, 0, 100, true, 40000, 1, 40000, false},
    };
    /* A transport whose messages exceed 64 KiB (shared memory or
     * intra-process may be set so), selected only by its alias. */
    install(makeTransport("large", 9, 0, 150000, 16), "large");
    uint32_t oid = 0x500;
    for (const Case &c : cases) {
        COMMENDSrWriterServiceWriterProperty p = defaults();
        // strncpy fills the rest of the given length with zeros, so an empty alias string clears
        // the list, which selects every transport that does not need its alias named.
        std::strncpy(p.transportAliasList, c.aliases, JIX_NETIO_ALIAS_LIST_LENGTH_MAX);
        p.fragmentationAllowed = c.allowed;
        p.sessionsEnabled = c.sessions;
        p.rtpsOverhead = c.overhead;
        p.tokenBucket = c.asynchronous ? &dummyBucket : nullptr;
        p.asyncFragmentSizeLimit = c.asyncLimit;
        LogCapture log;
        ASSERT_EQ(1, create(++oid, &p, &wr)) << c.name << ": " << log.text();
        COMMENDSrWriterServiceWriterRO ro;
        ASSERT_TRUE(readWriter(wr, &ro, nullptr));
        EXPECT_EQ(c.enabled, ro.fragmentationEnabled) << c.name;
        EXPECT_EQ(c.size, ro.fragmentSize) << c.name;
        // Rows that are not marked as logged have to create their writer silently.
        EXPECT_EQ(c.logged ? 1u : 0u, log.lines().size()) << c.name << ": " << log.text();
        if (c.logged) {
            EXPECT_TRUE(log.contains("fragment size not large enough for RTPS overhead\n"))
                << log.text();
        }
        // Each row cleans up its writer, so the transports and pools are free again before the
        // next combination.
        EXPECT_EQ(1, service->base.destroyWriter(&service->base, oid, worker)) << c.name;
    }
}

TEST_F(SrLocalWriterTest, AsynchronousWriterHasThreeJobGroupsUntilDestroyed)
{
    int dummyBucket = 0;
    property.tokenBucket = &dummyBucket;
    // This number must come back as maxJobs of all three groups, which shows that the property
    // reaches each of them.
    property.jobGroupSize = 12800;
    const int before = groupCount();
    ASSERT_EQ(1, create(0x600, &property, &wr));
    COMMENDSrWriterServiceWriterRW rw;
    ASSERT_TRUE(readWriter(wr, nullptr, &rw));
    // Three groups for one asynchronous writer: new samples, repaired samples and repaired
    // fragments.
    EXPECT_EQ(before + 3, groupCount());
    // The kind is the first value of a group's key and tells the three groups of a writer apart.
    // New and repaired samples share one comparison function, while repaired fragments are
    // compared by their own.
    const struct {
        JIXEventJobDispatcherGroup *group;
        int32_t kind;
        JIXEventJobDispatcher_jobCompareFunction compare;
    } groups[] = {
        {rw.sampleJobGroup, 0, COMMENDSrWriterServiceSampleJobStorage_compare},
        {rw.repairSampleJobGroup, 1, COMMENDSrWriterServiceSampleJobStorage_compare},
        {rw.repairFragmentJobGroup, 2, COMMENDSrWriterServiceFragmentJobStorage_compare},
    };
    for (const auto &g : groups) {
        ASSERT_NE(nullptr, g.group) << g.kind;
        EXPECT_EQ(g.compare, g.group->jobCompare) << g.kind;
        EXPECT_EQ(12800, g.group->property.maxJobs) << g.kind;
        EXPECT_EQ(1, g.group->property.pruneKind) << g.kind;
        EXPECT_EQ(0, g.group->property.notifyMask) << g.kind;
        int32_t kind = -1;
        // The key is raw memory, so its first four bytes are copied out. The start value of -1
        // matches no kind.
        std::memcpy(&kind, g.group->key, sizeof kind);
        EXPECT_EQ(g.kind, kind);
    }
    EXPECT_NE(rw.sampleJobGroup, rw.repairSampleJobGroup);
    EXPECT_EQ(1, service->base.destroyWriter(&service->base, 0x600, worker));
    // The count is back at once, without REDADatabase_cleanup: destruction gives the groups back
    // directly, unlike the table records that other tests count after a cleanup.
    EXPECT_EQ(before, groupCount());
}

TEST_F(SrLocalWriterTest, EntryPortsOpenWithTheWriterAndFollowItsChangesAndDestruction)
{
    // Receive resources that exist without the writer. All later counts are relative to this
    // number.
    const int none = receiveResources();
    property.unicastLocatorCount = 2;
    property.unicastLocators[0] = loopback(jixtest::allocateUdpPort());
    property.unicastLocators[1] = loopback(jixtest::allocateUdpPort());
    ASSERT_EQ(1, create(0x700, &property, &wr));
    COMMENDSrWriterServiceWriterRW rw;
    ASSERT_TRUE(readWriter(wr, nullptr, &rw));
    EXPECT_EQ(2, rw.entryPortCount);
    // The table holds one resource for each distinct port, so two different ports raise the count
    // by exactly two.
    EXPECT_EQ(none + 2, receiveResources());

    /* -1 keeps the entry ports; a new list renews them. */
    COMMENDSrWriterServiceWriterProperty change = property;
    change.unicastLocatorCount = -1;
    ASSERT_EQ(1, service->base.setWriterProperty(&service->base, &wr, &change, worker));
    ASSERT_TRUE(readWriter(wr, nullptr, &rw));
    EXPECT_EQ(2, rw.entryPortCount);
    EXPECT_EQ(none + 2, receiveResources());
    change.unicastLocatorCount = 1;
    change.unicastLocators[0] = loopback(jixtest::allocateUdpPort());
    // The new list replaces the old one as a whole: both earlier ports close and a single new one
    // opens, for none + 1 after the cleanup and not none + 3.
    ASSERT_EQ(1, service->base.setWriterProperty(&service->base, &wr, &change, worker));
    // Run before counting, so that the records removed by the change are gone from the table.
    REDADatabase_cleanup(database, nullptr, worker);
    ASSERT_TRUE(readWriter(wr, nullptr, &rw));
    EXPECT_EQ(1, rw.entryPortCount);
    EXPECT_EQ(none + 1, receiveResources());

    /* A datagram to the writer's port arrives through the facade. */
    {
        // A plain socket plays the remote side. Nothing else receives on the passive facade, so
        // the datagram waits at the writer's port until processMessage is called on this thread.
        const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
        const sockaddr_in a = ipv4(INADDR_LOOPBACK, change.unicastLocators[0].port);
        const std::string text(64, 'w');
        ::sendto(s, text.data(), text.size(), 0, reinterpret_cast<const sockaddr *>(&a), sizeof a);
        ::close(s);
        char octets[2048];
        const VEXA_Transport_Buffer buffer = {int32_t(sizeof octets), octets};
        // The 64 letters are no RTPS message, yet the call has to return 1: only the arrival
        // through the new port is tested, not the parsing.
        EXPECT_EQ(1, COMMENDPassiveFacade_processMessage(facade, &buffer, worker));
    }

    EXPECT_EQ(1, service->base.destroyWriter(&service->base, 0x700, worker));
    REDADatabase_cleanup(database, nullptr, worker);
    // Back to the baseline, so the port opened by the last change is closed as well and not only
    // those from creation.
    EXPECT_EQ(none, receiveResources());
    EXPECT_EQ(0, recordCount(COMMEND_SR_WRITER_TABLE_NAME_WRITER));
}

TEST_F(SrLocalWriterTest, ChangedPeriodMovesThePendingHeartbeatAndOnlyListedFieldsChange)
{
    ASSERT_EQ(1, create(0x800, &property, &wr));
    COMMENDSrWriterServiceWriterRW created;
    ASSERT_TRUE(readWriter(wr, nullptr, &created));

    /* Unchanged period: no event is posted. */
    COMMENDSrWriterServiceWriterProperty p = property;
    // Keeps the entry ports as they are, so the calls below test the other fields without opening
    // sockets.
    p.unicastLocatorCount = -1;
    ASSERT_EQ(1, service->base.setWriterProperty(&service->base, &wr, &p, worker));
    std::vector<JIXEventGeneratorEvent> beats = pendingOf(service->sendHeartbeatListener);
    // Still one event and still due at 130 s: setting an equal period must not restart or double
    // the heartbeat.
    ASSERT_EQ(1u, beats.size());
    EXPECT_TRUE(timeIs(beats[0].time, 130, 0));

    /* A changed period replaces the pending event with one due now, with
     * the same storage, instead of adding a second. */
    p.heartbeatPeriod = {10, 0};
    // Set above the heartbeat period on purpose: the record must end up with 10 s, since the
    // late-joiner period is limited to the current one.
    p.lateJoinerHeartbeatPeriod = {20, 0};
    p.maxHeartbeatRetries = 3;
    p.maxBytesPerNackResponse = 777;
    p.transportPriority = 9;
    p.suppressAppAck = 1;
    p.samplesPerHeartbeat = 8;
    p.minKeepDuration = {0, 0x10000000u};
    p.maxKeepDuration = {3, 0};
    /* Fields that keep their creation values. */
    p.minSendWindowSize = 1;
    p.maxSendWindowSize = 2;
    p.virtualHeartbeatPeriod = {1, 0};
    p.nackSuppressionDuration = {4, 0};
    p.multicastRepairThreshold = 9;
    p.fragmentationAllowed = 1;
    ASSERT_EQ(1, service->base.setWriterProperty(&service->base, &wr, &p, worker));
    beats = pendingOf(service->sendHeartbeatListener);
    ASSERT_EQ(1u, beats.size());
    // A time of zero lies before any clock value used here, which is how an event is made due at
    // the next pass. It is not the current time of 100 s.
    EXPECT_TRUE(timeIs(beats[0].time, 0, 0));
    EXPECT_TRUE(sameWr(wr, heartbeatStorage(beats[0]).writerWR));
    EXPECT_EQ(1, heartbeatStorage(beats[0]).epoch) << "a change keeps the epoch";
    // The virtual period of 1 s given above is ignored, so no virtual heartbeat may be scheduled
    // for it either.
    EXPECT_TRUE(pendingOf(service->sendHeartbeatVirtualListener).empty());

    COMMENDSrWriterServiceWriterRW rw;
    COMMENDSrWriterServiceWriterRO ro;
    ASSERT_TRUE(readWriter(wr, &ro, &rw));
    EXPECT_TRUE(timeIs(rw.currentHeartbeatPeriod, 10, 0));
    EXPECT_TRUE(timeIs(rw.heartbeatPeriod, 10, 0));
    EXPECT_TRUE(timeIs(rw.lateJoinerHeartbeatPeriod, 10, 0)) << "never above the current period";
    EXPECT_EQ(3, rw.maxHeartbeatRetries);
    EXPECT_EQ(777, rw.maxBytesPerNackResponse);
    EXPECT_EQ(9, rw.transportPriority);
    EXPECT_EQ(1, rw.suppressAppAck);
    EXPECT_EQ(8, rw.samplesPerHeartbeat);
    EXPECT_EQ(0, rw.samplesSinceHeartbeat);
    EXPECT_TRUE(timeIs(rw.minKeepDuration, 0, 0x10000000u));
    EXPECT_TRUE(timeIs(rw.maxKeepDuration, 3, 0));
    // The new minimum and maximum are stored, but the duration in use stays at its creation value
    // and is not calculated again.
    EXPECT_TRUE(sameTime(created.currentKeepDuration, rw.currentKeepDuration));
    EXPECT_EQ(created.minSendWindowSize, rw.minSendWindowSize);
    EXPECT_EQ(created.maxSendWindowSize, rw.maxSendWindowSize);
    EXPECT_EQ(created.sendWindowSize, rw.sendWindowSize);
    EXPECT_TRUE(sameTime(created.virtualHeartbeatPeriod, rw.virtualHeartbeatPeriod));
    EXPECT_TRUE(sameTime(created.nackSuppressionDuration, rw.nackSuppressionDuration));
    EXPECT_EQ(created.multicastRepairThreshold, rw.multicastRepairThreshold);
    // Fragmentation is settled in the read-only area at creation, so allowing it afterwards has no
    // effect.
    EXPECT_EQ(0, ro.fragmentationEnabled);
    EXPECT_EQ(1, rw.heartbeatEventEpoch);

    /* suppressAppAck: 2 leaves it, 0 clears it; the fast period counts
     * when in force. */
    p.suppressAppAck = 2;
    // With the fast heartbeat in force its 1 s becomes the current period, although
    // heartbeatPeriod in the same property still says 10 s.
    p.useFastHeartbeat = 1;
    p.fastHeartbeatPeriod = {1, 0};
    ASSERT_EQ(1, service->base.setWriterProperty(&service->base, &wr, &p, worker));
    ASSERT_TRUE(readWriter(wr, nullptr, &rw));
    EXPECT_EQ(1, rw.suppressAppAck);
    EXPECT_TRUE(timeIs(rw.currentHeartbeatPeriod, 1, 0));
    // This second change of period again replaces the pending event, so one remains however often
    // the period is changed.
    EXPECT_EQ(1u, pendingOf(service->sendHeartbeatListener).size());
    p.suppressAppAck = 0;
    ASSERT_EQ(1, service->base.setWriterProperty(&service->base, &wr, &p, worker));
    ASSERT_TRUE(readWriter(wr, nullptr, &rw));
    EXPECT_EQ(0, rw.suppressAppAck);
    EXPECT_EQ(0, standIn.calls().size());
}

TEST_F(SrLocalWriterTest, DestroyRemovesOnlyTheRecordsOfItsWriterWithoutCallingListeners)
{
    // Two writers with the same property, so the records of the second show whether destroying the
    // first takes too much.
    ASSERT_EQ(1, create(0x900, &property, &wr));
    REDAWeakReference other = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_EQ(1, create(0x901, &property, &other));

    /* Records of both writers in the other four tables, as the remote-
     * reader and destination operations would make them. */
    const uint32_t oids[2] = {0x900, 0x901};
    {
        // The records are inserted directly through a cursor. The table is locked first and stays
        // locked for the whole loop, until release finishes the cursor.
        REDACursor *c = open(COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER);
        ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
        for (uint32_t oid : oids) {
            for (uint32_t r = 1; r <= 2; ++r) {
                // Key of a remote reader: the writer's object id first, then the four words that
                // identify the reader. Shifting r by 8 gives each reader a different last word.
                COMMENDSrWriterServiceRemoteReaderKey key = {oid, {0x31, 0x32, 0x33, r << 8}};
                COMMENDSrWriterServiceRemoteReaderRO ro;
                std::memset(&ro, 0, sizeof ro);
                ASSERT_NE(nullptr, REDACursor_assertAndModifyReadWriteArea(
                                       c, nullptr, nullptr, nullptr, &key, &ro, recordArea));
                // Ends the change of this record before the interpreter is called and before the
                // cursor moves on to the next key.
                REDACursor_finishReadWriteArea(c);
                // The interpreter's key holds the same five words in another order, with the
                // writer's object id last. Destruction has to derive this key from the record to
                // find the listener; the check below uses the same layout.
                const uint32_t listenerKey[5] = {0x31, 0x32, 0x33, r << 8, oid};
                const uint8_t peer[64] = {};
                ASSERT_TRUE(MIGInterpreter_assertListener(facade->head.interpreter, listenerKey,
                                                          &service->submessageListener, peer,
                                                          worker));
            }
        }
        release(c);
    }
    // The three tables share one loop because their keys fit the same zeroed buffer of 64 bytes
    // and start alike. Two values of k for each of two writers give four records in every table.
    for (const char *table :
         {COMMEND_SR_WRITER_TABLE_NAME_GROUP, COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR,
          COMMEND_SR_WRITER_TABLE_NAME_WRITER_READER_LOCATOR}) {
        REDACursor *c = open(table);
        ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
        for (uint32_t oid : oids) {
            for (int32_t k = 0; k < 2; ++k) {
                /* Every key begins with the writer's object id. */
                alignas(8) unsigned char key[64];
                // Bytes that are not set explicitly have to be zero, so that keys differ only in
                // the object id and the destination index.
                std::memset(key, 0, sizeof key);
                std::memcpy(key, &oid, sizeof oid);
                COMMENDWriterGroupKey *g = reinterpret_cast<COMMENDWriterGroupKey *>(key);
                if (table == COMMEND_SR_WRITER_TABLE_NAME_GROUP) {
                    g->reserved = -1;
                    g->destinationWR.index = k;
                } else {
                    reinterpret_cast<COMMENDWriterServiceLocatorKey *>(key)->destinationWR.index =
                        k;
                }
                // Passing no initial read-only area is enough here: only the keys and the number
                // of records matter to this test.
                ASSERT_NE(nullptr, REDACursor_assertAndModifyReadWriteArea(
                                       c, nullptr, nullptr, nullptr, key, nullptr, recordArea))
                    << table;
                REDACursor_finishReadWriteArea(c);
            }
        }
        release(c);
    }

    LogCapture log;
    EXPECT_EQ(1, service->base.destroyWriter(&service->base, 0x900, worker));
    EXPECT_EQ("", log.text());
    REDADatabase_cleanup(database, nullptr, worker);
    // Each of the four filled tables began with 2 x 2 = 4 records. Destroying 0x900 must leave the
    // two of 0x901, and of the two writer records one.
    const struct {
        const char *table;
        int left;
    } left[] = {
        {COMMEND_SR_WRITER_TABLE_NAME_WRITER, 1},
        {COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER, 2},
        {COMMEND_SR_WRITER_TABLE_NAME_GROUP, 2},
        {COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR, 2},
        /* Destruction leaves the writer-reader-locator records alone. */
        {COMMEND_SR_WRITER_TABLE_NAME_WRITER_READER_LOCATOR, 4},
    };
    for (const auto &l : left) EXPECT_EQ(l.left, recordCount(l.table)) << l.table;
    EXPECT_FALSE(readWriter(wr, nullptr, nullptr));
    EXPECT_TRUE(readWriter(other, nullptr, nullptr));
    /* The readers' submessage listeners went with them. */
    for (uint32_t r = 1; r <= 2; ++r) {
        const uint32_t gone[5] = {0x31, 0x32, 0x33, r << 8, 0x900};
        LogCapture missing;
        // Removing has to fail, because destruction already took the listener away. The capture
        // around it keeps the expected message out of the output.
        EXPECT_FALSE(MIGInterpreter_removeListener(facade->head.interpreter, gone, worker)) << r;
    }
    EXPECT_EQ(0u, standIn.calls().size()) << "destruction calls no listener";

    /* Unknown object id (printed in decimal). */
    {
        LogCapture unknown;
        // Destroying the same id again returns 0 and logs the key: 0x900 is 2304 in decimal.
        EXPECT_EQ(0, service->base.destroyWriter(&service->base, 0x900, worker));
        EXPECT_TRUE(unknown.contains("!goto key 2304\n")) << unknown.text();
    }
    /* The other writer's records, listeners included, go with it. */
    LogCapture quiet;
    // The log must stay empty here too: a listener that could not be found on removal would leave
    // a message.
    EXPECT_EQ(1, service->base.destroyWriter(&service->base, 0x901, worker));
    EXPECT_EQ("", quiet.text());
    REDADatabase_cleanup(database, nullptr, worker);
    EXPECT_EQ(0, recordCount(COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER));
    EXPECT_EQ(0, recordCount(COMMEND_SR_WRITER_TABLE_NAME_GROUP));
    EXPECT_EQ(0, recordCount(COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR));
}

TEST_F(SrLocalWriterTest, FailureAfterTheInsertRemovesTheWriterWhole)
{
    /* The second locator has no transport: its entry port fails after the
     * first one opened. */
    const int none = receiveResources();
    int dummyBucket = 0;
    // Makes the writer asynchronous, so three job groups are among the things that a failed
    // creation has to give back.
    property.tokenBucket = &dummyBucket;
    property.unicastLocatorCount = 2;
    property.unicastLocators[0] = loopback(jixtest::allocateUdpPort());
    property.unicastLocators[1] = loopback(jixtest::allocateUdpPort());
    const int groups = groupCount();
    {
        /* The second port is taken by a socket of the test's own. */
        const int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
        // Bound to every local address, the socket occupies the port for the loopback address as
        // well. It stays open until create has returned, and its closing frees the port for the
        // runs further down.
        const sockaddr_in a = ipv4(INADDR_ANY, property.unicastLocators[1].port);
        ASSERT_EQ(0, ::bind(holder, reinterpret_cast<const sockaddr *>(&a), sizeof a));
        LogCapture log;
        EXPECT_EQ(0, create(0xA00, &property, &wr));
        // The first port opened without trouble, so this failure comes at a point where there is
        // already something to undo.
        EXPECT_TRUE(log.contains("!create entryport\n")) << log.text();
        ::close(holder);
    }
    REDADatabase_cleanup(database, nullptr, worker);
    EXPECT_EQ(0, recordCount(COMMEND_SR_WRITER_TABLE_NAME_WRITER));
    EXPECT_EQ(none, receiveResources());
    EXPECT_EQ(groups, groupCount());
    // No heartbeat event may remain either, since it would carry the reference of a writer that
    // was never completed.
    EXPECT_TRUE(pendingEvents().empty());

    /* Every allocation of a full creation failing in turn: each failed
     * run leaves no record, entry port or job group (and no leak). */
    property.virtualHeartbeatPeriod = {1, 0};
    property.minSendWindowSize = 8;
    property.multicastRepairThreshold = 4;
    property.encapsulationCount = 1;
    // The property holds only a pointer to this variable, so it has to live as long as the loop
    // that creates writers from it.
    const COMMENDWriterEncapsulationInfo encapsulation = {1, 0, 1, {0, 0}};
    property.encapsulations = &encapsulation;
    property.transportEncapsulationCount = 1;
    const COMMENDWriterTransportEncapsulationInfo transport = {};
    property.transportEncapsulations = &transport;
    uint32_t oid = 0xB00;
    // Every round lets a later allocation fail, until a round completes without a failure and ends
    // the sweep. The number of rounds therefore follows the code and needs no change when creation
    // allocates more or less.
    for (jixtest::AllocationFailureSweep sweep("COMMENDSrWriterService_createWriter");
         sweep.next();) {
        LogCapture quiet;
        ++oid;
        // Records the state of the worker's areas before creation. It is compared straight after
        // disarm and before the destruction, so a success and a failure alike must leave the areas
        // as they were.
        jixtest::AreaEntries held(worker);
        sweep.arm();
        const int created = create(oid, &property, &wr);
        // Disarmed directly after create, so that the allocations of the checks and the cleanup
        // cannot be the ones that fail.
        const bool complete = sweep.disarm();
        EXPECT_TRUE(held.unchanged()) << "allocation " << sweep.step() << ": " << held.now();
        if (complete) {
            EXPECT_EQ(1, created);
            EXPECT_EQ(1, service->base.destroyWriter(&service->base, oid, worker));
        } else {
            EXPECT_EQ(0, created) << "allocation " << sweep.step();
        }
        REDADatabase_cleanup(database, nullptr, worker);
        EXPECT_EQ(0, recordCount(COMMEND_SR_WRITER_TABLE_NAME_WRITER)) << sweep.step();
        // Holds after both outcomes: a completed writer has been destroyed by now, and a failed
        // one must have closed whatever ports it had opened.
        EXPECT_EQ(none, receiveResources()) << sweep.step();
        EXPECT_EQ(groups, groupCount()) << sweep.step();
    }
}

class SrLocalWriterLimitedReferencesTest : public SrLocalWriterTest {
protected:
    // Set in the constructor because SetUp runs after it and before the test body; by the time the
    // body runs the database already exists.
    SrLocalWriterLimitedReferencesTest() { databaseProperty = &kJixTestLimitedReferences; }
};

/* A creation that the database's weak references run out in, at any of
 * its steps (the new record's own reference among them), leaves nothing
 * of the writer: no record, entry port, job group or event, and what its
 * read-only area owns freed once (AddressSanitizer); the same object id is
 * created once references are there, and destroyed whole. */
TEST_F(SrLocalWriterLimitedReferencesTest, ACreationOutOfReferencesLeavesNothing)
{
    const int none = receiveResources();
    const int groups = groupCount();
    int dummyBucket = 0;
    property.tokenBucket = &dummyBucket;
    property.unicastLocatorCount = 1;
    property.unicastLocators[0] = loopback(jixtest::allocateUdpPort());
    property.multicastRepairThreshold = 4;
    const COMMENDWriterEncapsulationInfo encapsulation = {1, 0, 1, {0, 0}};
    property.encapsulationCount = 1;
    property.encapsulations = &encapsulation;
    const COMMENDWriterTransportEncapsulationInfo transport = {};
    property.transportEncapsulationCount = 1;
    property.transportEncapsulations = &transport;
    int failed = 0;
    // Starts with no reference left and allows one more each round, so creation fails at a later
    // step each time until it has enough.
    for (int32_t left = 0;; ++left) {
        // Ends the test if creation never succeeds; the loop has no other limit.
        ASSERT_LT(left, 32) << "the creation needs a few references only";
        int created = 0;
        {
            // Takes up the database's free references except for the given number. The block keeps
            // this shortage to the creation alone.
            WeakReferencePadding padding(database, worker);
            padding.leave(left);
            LogCapture log;
            created = create(0xD00, &property, &wr);
            // The references are given back before the checks, which open cursors on the same
            // database.
            padding.release();
        }
        // The first success ends the loop and keeps its writer for the checks below. All rounds
        // use the same object id, so no failed round may have kept it occupied.
        if (created) break;
        ++failed;
        REDADatabase_cleanup(database, nullptr, worker);
        EXPECT_EQ(0, recordCount(COMMEND_SR_WRITER_TABLE_NAME_WRITER)) << left;
        EXPECT_EQ(none, receiveResources()) << left;
        EXPECT_EQ(groups, groupCount()) << left;
        EXPECT_TRUE(pendingEvents().empty()) << left;
    }
    // Guards the test itself: if even the round with no reference left succeeded, nothing would
    // have been tested.
    EXPECT_GE(failed, 1);
    EXPECT_EQ(1, recordCount(COMMEND_SR_WRITER_TABLE_NAME_WRITER));
    // The surviving writer has its three groups once, with none added by the failed rounds.
    EXPECT_EQ(groups + 3, groupCount());
    EXPECT_EQ(1, service->base.destroyWriter(&service->base, 0xD00, worker));
    REDADatabase_cleanup(database, nullptr, worker);
    EXPECT_EQ(0, recordCount(COMMEND_SR_WRITER_TABLE_NAME_WRITER));
    EXPECT_EQ(none, receiveResources());
    EXPECT_EQ(groups, groupCount());
}

TEST_F(SrLocalWriterTest, StateChangedRecordsTheRangeInTheWriterAndItsStatistics)
{
    ASSERT_EQ(1, create(0xC00, &property, &wr));
    // The last numbers have a high word of 1: {1, 2} is 2^32 + 2. Their order against the first
    // numbers shows only when both words are used, as the low word 2 alone is below 5. All four
    // values differ, so a mix-up between fields would show.
    const REDASequenceNumber first = {0, 5}, last = {1, 2}, firstV = {0, 3}, lastV = {1, 9};
    ASSERT_EQ(
        1, service->base.stateChanged(&service->base, &wr, &first, &last, &firstV, &lastV, worker));
    COMMENDSrWriterServiceWriterRW rw;
    ASSERT_TRUE(readWriter(wr, nullptr, &rw));
    // Each value has to arrive twice, in the writer's own fields and in its statistics.
    const struct {
        const char *name;
        REDASequenceNumber actual, expected;
    } cases[] = {
        {"first", rw.firstAvailableSn, first},
        {"last", rw.lastAvailableSn, last},
        {"first virtual", rw.firstAvailableVirtualSn, firstV},
        {"last virtual", rw.lastAvailableVirtualSn, lastV},
        {"statistics first", rw.statistics.first_available_sample_sequence_number, first},
        {"statistics last", rw.statistics.last_available_sample_sequence_number, last},
        {"statistics first virtual", rw.statistics.first_available_sample_virtual_sequence_number,
         firstV},
        {"statistics last virtual", rw.statistics.last_available_sample_virtual_sequence_number,
         lastV},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.expected.high, c.actual.high) << c.name;
        EXPECT_EQ(c.expected.low, c.actual.low) << c.name;
    }
    EXPECT_EQ(0u, standIn.calls().size());

    /* A writer being destroyed (listeners cleared) records nothing and
     * says nothing; a gone writer is logged. */
    changeWriter(wr, [](COMMENDSrWriterServiceWriterRW *w) { w->activityListener = nullptr; });
    const REDASequenceNumber later = {2, 0};
    {
        LogCapture log;
        // A cleared activity listener alone marks the writer as going away. The call then returns
        // 0 without a message, since this is an expected state and not an error.
        EXPECT_EQ(0, service->base.stateChanged(&service->base, &wr, &later, &later, &later, &later,
                                                worker));
        EXPECT_EQ("", log.text());
    }
    ASSERT_TRUE(readWriter(wr, nullptr, &rw));
    // {2, 0} was refused as a whole, so the last number is still {1, 2}.
    EXPECT_EQ(1, rw.lastAvailableSn.high) << "kept from the first change";
    EXPECT_EQ(2u, rw.lastAvailableSn.low);
    ASSERT_EQ(1, service->base.destroyWriter(&service->base, 0xC00, worker));
    LogCapture log;
    EXPECT_EQ(
        0, service->base.stateChanged(&service->base, &wr, &later, &later, &later, &later, worker));
    // The operation reached through stateChanged logs under this longer name, so the test looks
    // for that one.
    EXPECT_TRUE(log.contains("COMMENDSrWriterService_firstLastSequenceNumberChanged"))
        << log.text();
    EXPECT_TRUE(log.contains("!goto WR srw writer\n")) << log.text();
}

TEST_F(SrLocalWriterTest, LivelinessWithoutRemoteReadersSendsNothing)
{
    // Starting value of the heartbeat numbers. Using 7 instead of 0 shows that both counters are
    // really taken from the property.
    property.initialHeartbeatEpoch = 7;
    ASSERT_EQ(1, create(0xD00, &property, &wr));
    COMMENDSrWriterServiceWriterRW rw;
    ASSERT_TRUE(readWriter(wr, nullptr, &rw));
    EXPECT_EQ(7, rw.heartbeatCount);
    EXPECT_EQ(7, rw.virtualHeartbeatCount);
    LogCapture log;
    // Returns 1 although nothing is sent: having no reader is not a failure. The counter must not
    // move, because a number without a HEARTBEAT would leave a gap.
    EXPECT_EQ(1, service->base.assertLiveliness(&service->base, &wr, worker));
    ASSERT_TRUE(readWriter(wr, nullptr, &rw));
    EXPECT_EQ(7, rw.heartbeatCount) << "no HEARTBEAT was numbered";
    EXPECT_EQ(0u, rw.statistics.sent_heartbeat_count);
    EXPECT_EQ("", log.text());

    /* Being destroyed: 0 without a message. */
    changeWriter(wr, [](COMMENDSrWriterServiceWriterRW *w) { w->sampleListener = nullptr; });
    // Clearing the sample listener is enough for this operation to treat the writer as being
    // destroyed, just as stateChanged does with the activity listener.
    EXPECT_EQ(0, service->base.assertLiveliness(&service->base, &wr, worker));
    EXPECT_EQ("", log.text());
}

}  // namespace

namespace {

// Adds control over time: the generator is passive, so an event runs only when a test moves the
// clock and fires a pass.
class SrLocalWriterEventTest : public SrLocalWriterTest {
protected:
    void fireAt(int32_t sec, uint32_t frac = 0)
    {
        // The clock is set first, because the pass decides by the current time which events are
        // due.
        clock.set(sec, frac);
        ASSERT_EQ(1, COMMENDPassiveFacade_fireEvent(facade, worker));
    }
};

TEST_F(SrLocalWriterEventTest, HeartbeatFiresAtExactlyNowPlusItsPeriodAndAfterAChangeAtOnce)
{
    ASSERT_EQ(1, create(0xE00, &property, &wr));
    LogCapture log;
    // The fraction 0xFFFFFFFF puts the clock a single 2^-32 s unit before 130 s, the latest moment
    // at which the event must not run.
    fireAt(129, 0xFFFFFFFFu);
    std::vector<JIXEventGeneratorEvent> beats = pendingOf(service->sendHeartbeatListener);
    ASSERT_EQ(1u, beats.size());
    EXPECT_TRUE(timeIs(beats[0].time, 130, 0)) << "not due before now + 30 s";
    fireAt(130);
    beats = pendingOf(service->sendHeartbeatListener);
    ASSERT_EQ(1u, beats.size());
    // The event stays in the generator and is due at 130 + 30 = 160 s.
    EXPECT_TRUE(timeIs(beats[0].time, 160, 0)) << "ran at 130 and runs again a period later";
    EXPECT_EQ(1, heartbeatStorage(beats[0]).epoch);

    /* A new period: the pending event runs at the next pass, then keeps
     * the new period. */
    COMMENDSrWriterServiceWriterProperty p = property;
    p.unicastLocatorCount = -1;
    p.heartbeatPeriod = {5, 0};
    ASSERT_EQ(1, service->base.setWriterProperty(&service->base, &wr, &p, worker));
    // The change made the event due at time zero, so it runs in this pass. Its next time counts
    // from the clock and not from that zero: 131 + 5 = 136 s.
    fireAt(131);
    beats = pendingOf(service->sendHeartbeatListener);
    ASSERT_EQ(1u, beats.size());
    EXPECT_TRUE(timeIs(beats[0].time, 136, 0));
    EXPECT_EQ("", log.text());
}

TEST_F(SrLocalWriterEventTest, PendingEventsOfADestroyedWriterEndWithoutAMessage)
{
    property.minSendWindowSize = 8; /* the window adapts: a send-window event */
    property.sendWindowUpdatePeriod = {2, 0};
    ASSERT_EQ(1, create(0xF00, &property, &wr));
    COMMENDSrWriterServiceWriterProperty p = property;
    p.unicastLocatorCount = -1;
    p.heartbeatPeriod = {1, 0}; /* and a heartbeat event due at once */
    ASSERT_EQ(1, service->base.setWriterProperty(&service->base, &wr, &p, worker));
    // One heartbeat and one send-window event. The changed period replaced the pending heartbeat,
    // so there are not three.
    EXPECT_EQ(2u, pendingEvents().size());
    ASSERT_EQ(1, service->base.destroyWriter(&service->base, 0xF00, worker));

    LogCapture log;
    // Well past both due times, the window event at 102 s and the heartbeat due at once. Both
    // outlive their writer in the generator and run in this pass, where they have to notice that
    // the reference leads nowhere and end.
    fireAt(1000);
    EXPECT_TRUE(pendingEvents().empty());
    EXPECT_EQ("", log.text());
    EXPECT_EQ(0u, standIn.calls().size()) << "no listener of the destroyed writer is called";
}

}  // namespace

namespace {

TEST_F(SrLocalWriterTest, LivelinessHeartbeatOnTheWireWithAReader)
{
    property.initialHeartbeatEpoch = 7;
    ASSERT_EQ(1, create(0x1C2, &property, &wr));
    // An available range of 1 to 3, recorded before the liveliness call so that the HEARTBEAT has
    // numbers to carry.
    const REDASequenceNumber first = {0, 1}, last = {0, 3};
    ASSERT_EQ(
        1, service->base.stateChanged(&service->base, &wr, &first, &last, &first, &last, worker));
    /* A reader behind one unicast destination of the writer's group, as
     * the remote-reader operations will add it. */
    const int rx = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Port 0 lets the kernel choose a free port, which getsockname reads back below for use as the
    // destination.
    sockaddr_in a = ipv4(INADDR_LOOPBACK, 0);
    socklen_t length = sizeof a;
    ASSERT_EQ(0, ::bind(rx, reinterpret_cast<const sockaddr *>(&a), sizeof a));
    ASSERT_EQ(0, ::getsockname(rx, reinterpret_cast<sockaddr *>(&a), &length));
    // Limits each receive to 2 s, so that a HEARTBEAT that was never sent leads to a failed check
    // and not to a test that hangs.
    timeval timeout = {2, 0};
    ::setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    COMMENDSrWriterServiceWriterRO ro;
    ASSERT_TRUE(readWriter(wr, &ro, nullptr));
    // The locator takes its port in host order, whereas the socket address holds it in network
    // order.
    const JIXNetioLocatorInfo info = locatorInfo(1, 127, 0, 0, 1, ntohs(a.sin_port));
    REDAWeakReference destination = REDA_WEAK_REFERENCE_INVALID;
    // Added straight to the writer's own destination group, which is where its HEARTBEAT is sent.
    // The returned reference is needed again to remove the destination at the end.
    ASSERT_TRUE(JIXNetioSender_addDestination(facade->head.sender, nullptr, nullptr, nullptr, 0,
                                              &destination, ro.destinationGroup, &info, worker));
    // Without a counted reader assertLiveliness sends nothing, so the destination alone would not
    // be enough.
    changeWriter(wr, [](COMMENDSrWriterServiceWriterRW *w) { w->activeReaderCount = 1; });

    ASSERT_EQ(1, service->base.assertLiveliness(&service->base, &wr, worker));
    COMMENDSrWriterServiceWriterRW rw;
    ASSERT_TRUE(readWriter(wr, nullptr, &rw));
    // The number is raised before it is sent: from the starting 7 to 8, which is the count found
    // in the message below.
    EXPECT_EQ(8, rw.heartbeatCount);
    EXPECT_EQ(0u, rw.statistics.sent_heartbeat_count) << "liveliness is not counted";
    /* The first datagram may be the transport's ping of a new
     * destination; the message is the one with a full RTPS header. */
    std::string message;
    // Reads at most four datagrams and stops at the first that fits. Those of 20 bytes or fewer,
    // or without the RTPS magic, are passed over; 20 is the length of the RTPS header.
    for (int i = 0; i < 4 && message.empty(); ++i) {
        char octets[2048];
        const ssize_t n = ::recv(rx, octets, sizeof octets, 0);
        if (n > 20 && std::memcmp(octets, "RTPS", 4) == 0) {
            message.assign(octets, static_cast<size_t>(n));
        }
    }
    ::close(rx);
    // Checked before the bytes are compared, because message.data() + 20 needs a message longer
    // than the header.
    ASSERT_FALSE(message.empty());
    /* After the header: HEARTBEAT, flags E|F|L, to every reader from
     * writer 0x1c2, numbers 1 to 3, count 8. */
    EXPECT_EQ(
        "07071c00"
        "00000000000001c2"
        "0000000001000000"
        "0000000003000000"
        "08000000",
        jixtest::hex(message.data() + 20, message.size() - 20));
    // An independent reading of the same bytes: the dissector has to find the id 7, the final and
    // liveliness flags, the writer and the count 8 without calling anything malformed.
    const TsharkDissection d =
        tsharkDissect({message}, "srw_liveliness",
                      "-T fields -e rtps.sm.id -e rtps.flag.final -e rtps.flag.liveliness "
                      "-e rtps.sm.wrEntityId -e rtps.heartbeat_count");
    ASSERT_TRUE(d.written);
    EXPECT_EQ(0, d.status) << d.fields;
    EXPECT_EQ("0x07\t1\t1\t0x000001c2\t8\n", d.fields);
    EXPECT_EQ("", d.malformed + d.errors);
    // The test added this destination itself, so it also removes it before the fixture takes the
    // layers down.
    JIXNetioSender_removeDestination(facade->head.sender, ro.destinationGroup, &destination,
                                     worker);
}

}  // namespace

namespace {

TEST_F(SrLocalWriterEventTest, WritersComeAndGoOnSeveralThreadsWhileTheirEventsFire)
{
    /* Three application threads create, change, record and destroy their
     * own writers while the owner's thread fires their heartbeats, due
     * at every pass: each thread has its own worker and cursors. */
    property.heartbeatPeriod = {0, 0x1000};
    // 0x1000 units of 2^-32 s are just under 1 us. As the clock moves on by a whole second for
    // each pass, the heartbeat events are due every time.
    property.fastHeartbeatPeriod = property.heartbeatPeriod;
    property.minSendWindowSize = 8;
    property.sendWindowUpdatePeriod = {0, 0x1000};
    constexpr int kThreads = 3;
    constexpr int kRounds = 40;
    // The threads only count their failures, and the test thread checks the total after joining
    // them. Both counters are atomic because several threads change them.
    std::atomic<int> failures{0};
    std::atomic<int> running{kThreads};
    LogCapture log;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread gets a worker of its own, created here before the thread starts. Sharing the
        // fixture's worker would mix its cursors with those of the thread that fires events.
        REDAWorker *own = REDAWorkerFactory_createWorker(factory, "application");
        ASSERT_NE(nullptr, own);
        // The thread number and the worker are copied, since they change with each turn of the
        // outer loop. The counters are taken by reference and outlive the threads, which are
        // joined further down.
        threads.emplace_back([this, t, own, &failures, &running] {
            for (int i = 0; i < kRounds; ++i) {
                // Ids never collide: thread 0 in round 5 uses 0x10005, and thread 2 in round 39
                // uses 0x30027. The 40 rounds stay far below the step of 0x10000.
                const uint32_t oid =
                    0x10000u * static_cast<uint32_t>(t + 1) + static_cast<uint32_t>(i);
                const COMMENDWriterHandle h =
                    jixtest::PublicationStandIn::handle(static_cast<int32_t>(oid));
                REDAWeakReference w = REDA_WEAK_REFERENCE_INVALID;
                COMMENDSrWriterServiceWriterProperty p = property;
                // The && chain skips the remaining steps once one has failed, so a round counts as
                // one failure at most.
                bool ok = service->base.createWriter(
                              &service->base, &w, oid, &standIn.sampleListener,
                              &standIn.activityListener, &standIn.statusListener, &h, &p, nullptr,
                              nullptr, nullptr, nullptr, nullptr, recordArea, own) == 1;
                const REDASequenceNumber sn = {0, static_cast<uint32_t>(i)};
                ok = ok &&
                     service->base.stateChanged(&service->base, &w, &sn, &sn, &sn, &sn, own) == 1;
                p.unicastLocatorCount = -1;
                // Differs from the period used at creation, so the change has to replace a pending
                // heartbeat that the other thread may be firing at the same moment.
                p.heartbeatPeriod = {0, 0x2000};
                ok = ok && service->base.setWriterProperty(&service->base, &w, &p, own) == 1;
                ok = ok && service->base.destroyWriter(&service->base, oid, own) == 1;
                if (!ok) ++failures;
            }
            // Counted down after the last round of the thread, which lets the firing loop end once
            // all three are done.
            --running;
        });
    }
    int32_t second = 200;
    // Only this thread moves the clock and fires passes, so time advances in whole seconds for as
    // long as any thread is still working.
    while (running.load() > 0) {
        clock.set(++second, 0);
        COMMENDPassiveFacade_fireEvent(facade, worker);
    }
    for (std::thread &th : threads) th.join();
    EXPECT_EQ(0, failures.load());
    // One more pass after the joins: events of writers destroyed since the last pass may still be
    // pending, and this lets them end before the generator is checked for emptiness.
    fireAt(second + 10);
    EXPECT_TRUE(pendingEvents().empty());
    REDADatabase_cleanup(database, nullptr, worker);
    EXPECT_EQ(0, recordCount(COMMEND_SR_WRITER_TABLE_NAME_WRITER));
    // Covers the whole run: an event that finds its writer gone, or caught halfway through its
    // destruction, must not log anything.
    EXPECT_EQ("", log.text());
}

}  // namespace
