/* The reliable writer's periodic and late-joiner heartbeat events over the
 * service's real tables, sending over UDP to 127.0.0.1: on the passive
 * facade with a manual clock for the exact run-by-run behaviour, and on
 * the event layer's active generator (its own thread, the real clock)
 * while a second thread acknowledges through cursors of its own. */
#include "reliability/SrWriterTableFixture.h"
#include "reliability/SrWriterWireSupport.h"

#include "event/ActiveGenerator.h"
#include "event/EventTimer.h"
#include "platform/MonotonicClock.h"

#include "support/TestTiming.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kOid = 0x4c2;

REDASequenceNumber sn(uint32_t low) { return REDASequenceNumber{0, low}; }

using jixtest::WireHeartbeat;
using jixtest::wireHeartbeats;

/* An activity listener that opens the writer's record with a cursor of
 * its own from onRemoteReaderInactive. */
struct EnteringActivityListener {
    COMMENDWriterActivityListener listener;
    std::function<bool()> enterWriter;
    int inactiveCalls = 0;
    int enteredWriter = 0;

    explicit EnteringActivityListener(const COMMENDWriterActivityListener &base) : listener(base)
    {
        listener.onRemoteReaderInactive = [](const COMMENDWriterActivityListener *l, const void *ro,
                                             REDAWorker *) -> int {
            auto *me = reinterpret_cast<EnteringActivityListener *>(
                const_cast<COMMENDWriterActivityListener *>(l));
            ++me->inactiveCalls;
            EXPECT_NE(nullptr, ro);
            if (me->enterWriter && me->enterWriter()) ++me->enteredWriter;
            return 1;
        };
    }
};

class SrWriterHeartbeatTest : public SrWriterTableFixture {
protected:
    void SetUp() override
    {
        SrWriterTableFixture::SetUp();
        ASSERT_NE(nullptr, service);
    }

    /* A writer heartbeating every 2 s (fast 1 s), samples 1..10, first
     * unacknowledged 3. */
    REDAWeakReference hbWriter(
        const std::function<void(COMMENDSrWriterServiceWriterProperty &)> &tweak = nullptr,
        const COMMENDWriterActivityListener *activity = nullptr)
    {
        const REDAWeakReference w = makeWriter(
            kOid,
            [&](COMMENDSrWriterServiceWriterProperty &p) {
                p.heartbeatPeriod = {2, 0};
                p.fastHeartbeatPeriod = {1, 0};
                p.lateJoinerHeartbeatPeriod = {1, 0};
                p.maxHeartbeatRetries = 10;
                if (tweak) tweak(p);
            },
            nullptr, activity);
        setAvailable(w, 10, 3);
        for (uint32_t i = 1; i <= 10; ++i) standIn.addSample(sn(i), "sample");
        return w;
    }

    ReaderSetup unicastReader(uint32_t objectId, const FixtureLocator &l, uint32_t acked = 3)
    {
        ReaderSetup setup;
        setup.objectId = objectId;
        setup.ackedSn = sn(acked);
        setup.locators = {l};
        return setup;
    }

    std::vector<JIXEventGeneratorEvent> heartbeatEvents()
    {
        return pendingOf(service->sendHeartbeatListener);
    }

    /* hbWriter with a late joiner (0x908, acknowledged 2) run at 102:
     * its periodic and late-joiner events are pending. */
    void writerWithBothEvents(REDAWeakReference *w)
    {
        *w = hbWriter();
        FixtureLocator u = addLocator(*w, kOid, sink.port(), false);
        ReaderSetup late = unicastReader(0x908, u, 2);
        late.catchingUp = 1;
        addReader(*w, kOid, late);
        fireAt(102);
        ASSERT_EQ(1u, heartbeatEvents().size());
        ASSERT_EQ(1u, pendingOf(service->sendLateJoinerHeartbeatListener).size());
    }

    UdpSink sink;
};

TEST_F(SrWriterHeartbeatTest, PeriodicHeartbeatsAtThePeriodAndFastPeriodFromTheNextRun)
{
    const REDAWeakReference w = hbWriter();
    FixtureLocator u = addLocator(w, kOid, sink.port(), false);
    addReader(w, kOid, unicastReader(0x901, u));
    sink.drain(20); /* the transport's ping */
    const int32_t count0 = writerRW(w).heartbeatCount;
    ASSERT_EQ(1u, heartbeatEvents().size());
    EXPECT_EQ(102, heartbeatEvents()[0].time.sec);

    fireAt(102);
    std::vector<WireHeartbeat> hb = wireHeartbeats(sink.messages(200));
    ASSERT_EQ(1u, hb.size());
    EXPECT_EQ(0x901u, hb[0].readerId);
    EXPECT_EQ(kOid, hb[0].writerId);
    EXPECT_EQ(1u, hb[0].first);
    EXPECT_EQ(10u, hb[0].last);
    EXPECT_EQ(count0 + 1, hb[0].count);
    ASSERT_EQ(1u, heartbeatEvents().size());
    EXPECT_EQ(104, heartbeatEvents()[0].time.sec);
    COMMENDSrWriterServiceWriterRW rw = writerRW(w);
    EXPECT_EQ(1u, rw.statistics.sent_heartbeat_count);
    EXPECT_EQ(32u, rw.statistics.sent_heartbeat_bytes);
    EXPECT_EQ(1u, locatorRW(u).statisticsBlock.sent_heartbeat_count);

    /* Nothing before the period. */
    fireAt(103);
    EXPECT_TRUE(wireHeartbeats(sink.messages(50)).empty());

    /* The fast period: this run still goes at the old time, the next one
     * follows it. */
    onWriter(w, [](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &r) {
        r.useFastHeartbeat = 1;
    });
    fireAt(104);
    ASSERT_EQ(1u, wireHeartbeats(sink.messages(200)).size());
    EXPECT_EQ(105, heartbeatEvents()[0].time.sec);
    fireAt(105);
    hb = wireHeartbeats(sink.messages(200));
    ASSERT_EQ(1u, hb.size());
    EXPECT_EQ(count0 + 3, hb[0].count);
    EXPECT_EQ(106, heartbeatEvents()[0].time.sec);
    EXPECT_EQ(1, writerRW(w).currentHeartbeatPeriod.sec);
}

/* The count starts at the user's epoch, so it may start just below the top
 * of its signed range: it goes on over it, and over zero, one by one. */
struct HeartbeatCountCase {
    uint32_t epoch;
    uint32_t first;  /* the count of the first periodic HEARTBEAT */
    uint32_t second; /* and of the next one */
};

class SrWriterHeartbeatCountTest : public SrWriterHeartbeatTest,
                                   public ::testing::WithParamInterface<HeartbeatCountCase> {};

TEST_P(SrWriterHeartbeatCountTest, PeriodicCountGoesOnOverTheTopOfItsRange)
{
    const HeartbeatCountCase c = GetParam();
    const REDAWeakReference w = hbWriter(
        [&](COMMENDSrWriterServiceWriterProperty &p) { p.initialHeartbeatEpoch = c.epoch; });
    FixtureLocator u = addLocator(w, kOid, sink.port(), false);
    addReader(w, kOid, unicastReader(0x901, u));
    sink.drain(20); /* the transport's ping */
    ASSERT_EQ(c.epoch, static_cast<uint32_t>(writerRW(w).heartbeatCount));

    fireAt(102);
    std::vector<WireHeartbeat> hb = wireHeartbeats(sink.messages(200));
    ASSERT_EQ(1u, hb.size());
    EXPECT_EQ(c.first, static_cast<uint32_t>(hb[0].count));
    fireAt(104);
    hb = wireHeartbeats(sink.messages(200));
    ASSERT_EQ(1u, hb.size());
    EXPECT_EQ(c.second, static_cast<uint32_t>(hb[0].count));
    EXPECT_EQ(c.second, static_cast<uint32_t>(writerRW(w).heartbeatCount));
}

INSTANTIATE_TEST_SUITE_P(
    NearTheTop, SrWriterHeartbeatCountTest,
    ::testing::Values(HeartbeatCountCase{0x7ffffffeu, 0x7fffffffu, 0x80000000u},
                      HeartbeatCountCase{0x7fffffffu, 0x80000000u, 0x80000001u},
                      HeartbeatCountCase{0xfffffffeu, 0xffffffffu, 0x00000000u}));

TEST_F(SrWriterHeartbeatTest, SilentReaderIsMadeInactiveOnceInTheEleventhRun)
{
    EnteringActivityListener activity(standIn.activityListener);
    const REDAWeakReference w = hbWriter(nullptr, &activity.listener);
    activity.enterWriter = [&]() {
        /* The listener reaches the writer through a cursor of its own. */
        REDACursor *c = open(COMMEND_SR_WRITER_TABLE_NAME_WRITER);
        bool ok = c != nullptr && REDACursor_gotoWeakReference(c, nullptr, &w);
        auto *rw = ok ? static_cast<COMMENDSrWriterServiceWriterRW *>(
                            REDACursor_modifyReadWriteArea(c, nullptr))
                      : nullptr;
        ok = rw != nullptr;
        if (ok) {
            ++rw->propertyPair[0];
            REDACursor_finishReadWriteArea(c);
        }
        if (c != nullptr) release(c);
        return ok;
    };
    FixtureLocator u = addLocator(w, kOid, sink.port(), false);
    const REDAWeakReference reader = addReader(w, kOid, unicastReader(0x902, u));
    const int32_t mark = writerRW(w).propertyPair[0];
    for (int run = 1; run <= 13; ++run) {
        fireAt(100 + 2 * run);
        const COMMENDSrWriterServiceRemoteReaderRW r = readerRW(reader);
        const bool inactive = run >= 11;
        EXPECT_EQ(inactive ? 0u : COMMEND_SR_WRITER_READER_FLAG_ACTIVE,
                  r.flags & COMMEND_SR_WRITER_READER_FLAG_ACTIVE)
            << "run " << run;
        EXPECT_EQ(run, r.heartbeatsWithoutProgress) << "run " << run;
        EXPECT_EQ(run >= 11 ? 1 : 0, activity.inactiveCalls) << "run " << run;
    }
    EXPECT_EQ(1, activity.enteredWriter) << "the writer's area was enterable from the listener";
    const COMMENDSrWriterServiceWriterRW rw = writerRW(w);
    EXPECT_EQ(mark + 1, rw.propertyPair[0]) << "the listener's change is kept";
    EXPECT_EQ(0, rw.activeReaderCount);
    EXPECT_EQ(1, rw.inactiveReaderCount);
    /* Heartbeats go on to an inactive reader. */
    EXPECT_EQ(13u, rw.statistics.sent_heartbeat_count);
}

TEST_F(SrWriterHeartbeatTest, NegativeRetryLimitNeverMakesInactive)
{
    const REDAWeakReference w =
        hbWriter([](COMMENDSrWriterServiceWriterProperty &p) { p.maxHeartbeatRetries = -1; });
    FixtureLocator u = addLocator(w, kOid, sink.port(), false);
    const REDAWeakReference reader = addReader(w, kOid, unicastReader(0x903, u));
    for (int run = 1; run <= 14; ++run) fireAt(100 + 2 * run);
    EXPECT_NE(0u, readerRW(reader).flags & COMMEND_SR_WRITER_READER_FLAG_ACTIVE);
    EXPECT_EQ(0, standIn.count(jixtest::StandInSlot::onRemoteReaderInactive));
}

TEST_F(SrWriterHeartbeatTest, RecentDataSuppressesTheHeartbeatButRetriesCount)
{
    const REDAWeakReference w = hbWriter();
    FixtureLocator u = addLocator(w, kOid, sink.port(), false);
    const REDAWeakReference reader = addReader(w, kOid, unicastReader(0x904, u));
    sink.drain(20);
    /* Data went out through the locator half a period ago. */
    onLocator(u, [](COMMENDWriterServiceLocatorRW &l) { l.lastHeartbeatTime = {101, 0}; });
    fireAt(102);
    EXPECT_TRUE(wireHeartbeats(sink.messages(100)).empty());
    EXPECT_EQ(1, readerRW(reader).heartbeatsWithoutProgress);
    fireAt(104);
    ASSERT_EQ(1u, wireHeartbeats(sink.messages(200)).size());

    /* A repair group of the reader that sent within the period holds it
     * too. */
    COMMENDWriterGroupKey key;
    std::memset(&key, 0, sizeof key);
    key.writerOid = kOid;
    key.reserved = -1;
    key.destinationWR = u.destination;
    REDAWeakReference group = REDA_WEAK_REFERENCE_INVALID;
    REDACursor *gc = open(COMMEND_SR_WRITER_TABLE_NAME_GROUP);
    ASSERT_TRUE(REDACursor_lockTable(gc, nullptr));
    auto *g = static_cast<COMMENDSrWriterServiceGroupRW *>(REDACursor_assertAndModifyReadWriteArea(
        gc, nullptr, nullptr, &group, &key, nullptr, recordArea));
    ASSERT_NE(nullptr, g);
    g->lastRepairTime = {105, 0};
    REDACursor_finishReadWriteArea(gc);
    release(gc);
    onReader(reader, [&](COMMENDSrWriterServiceRemoteReaderRW &r) {
        r.groups[0] = group;
        r.groupCount = 1;
    });
    fireAt(106);
    EXPECT_TRUE(wireHeartbeats(sink.messages(100)).empty());
    EXPECT_EQ(3, readerRW(reader).heartbeatsWithoutProgress);
    fireAt(108);
    EXPECT_EQ(1u, wireHeartbeats(sink.messages(200)).size());
}

TEST_F(SrWriterHeartbeatTest, TwoReadersBehindOneMulticastLocatorGetOneHeartbeatPerRun)
{
    const REDAWeakReference w = hbWriter(
        [](COMMENDSrWriterServiceWriterProperty &p) { p.sendMulticastPeriodicHeartbeats = 1; });
    FixtureLocator m = addLocator(w, kOid, sink.port(), true);
    ReaderSetup a;
    a.objectId = 0x905;
    a.locators = {m};
    ReaderSetup b = a;
    b.objectId = 0x906;
    addReader(w, kOid, a);
    addReader(w, kOid, b);
    sink.drain(20);
    int32_t previous = writerRW(w).heartbeatCount;
    for (int run = 1; run <= 3; ++run) {
        fireAt(100 + 2 * run);
        const std::vector<WireHeartbeat> hb = wireHeartbeats(sink.messages(200));
        ASSERT_EQ(1u, hb.size()) << "run " << run;
        EXPECT_EQ(0u, hb[0].readerId) << "to every reader behind the locator";
        EXPECT_EQ(previous + 1, hb[0].count) << "run " << run;
        previous = hb[0].count;
        EXPECT_EQ(previous, locatorRW(m).heartbeatEpochStamp);
    }
    /* Counted on both readers' statistics, once per reader. */
    EXPECT_EQ(3u, writerRW(w).statistics.sent_heartbeat_count);
}

/* A multicast locator is heartbeated once in every run whatever value the
 * count, which starts at the user's epoch, has: also once it went over the
 * top of its signed range, or started above it. */
class SrWriterMulticastHeartbeatCountTest : public SrWriterHeartbeatTest,
                                            public ::testing::WithParamInterface<uint32_t> {};

TEST_P(SrWriterMulticastHeartbeatCountTest, MulticastLocatorIsHeartbeatedInEveryRun)
{
    const uint32_t epoch = GetParam();
    const REDAWeakReference w = hbWriter([&](COMMENDSrWriterServiceWriterProperty &p) {
        p.sendMulticastPeriodicHeartbeats = 1;
        p.initialHeartbeatEpoch = epoch;
    });
    FixtureLocator m = addLocator(w, kOid, sink.port(), true);
    ReaderSetup a;
    a.objectId = 0x905;
    a.locators = {m};
    addReader(w, kOid, a);
    sink.drain(20);
    uint32_t expected = static_cast<uint32_t>(writerRW(w).heartbeatCount);
    /* A new record is stamped with the count it was made at. */
    onLocator(m, [&](COMMENDWriterServiceLocatorRW &l) {
        l.heartbeatEpochStamp = static_cast<int32_t>(expected);
    });
    for (int run = 1; run <= 3; ++run) {
        fireAt(100 + 2 * run);
        ++expected;
        const std::vector<WireHeartbeat> hb = wireHeartbeats(sink.messages(200));
        ASSERT_EQ(1u, hb.size()) << "run " << run;
        EXPECT_EQ(expected, static_cast<uint32_t>(hb[0].count)) << "run " << run;
    }
}

INSTANTIATE_TEST_SUITE_P(AnyEpoch, SrWriterMulticastHeartbeatCountTest,
                         ::testing::Values(0x7ffffffeu, 0x7fffffffu, 0x80000000u, 0xfffffffeu,
                                           0xffffffffu));

/* A reader with more multicast locators than a message takes destinations
 * fills the list; a locator left out of it is not marked as heartbeated in
 * the run, so a second reader behind it still gets its heartbeat there. */
TEST_F(SrWriterHeartbeatTest, MulticastLocatorLeftOutOfAFullListStillGetsItsHeartbeat)
{
    const REDAWeakReference w = hbWriter(
        [](COMMENDSrWriterServiceWriterProperty &p) { p.sendMulticastPeriodicHeartbeats = 1; });
    UdpSink sinks[3];
    std::vector<FixtureLocator> locators;
    for (UdpSink &s : sinks) locators.push_back(addLocator(w, kOid, s.port(), true));
    ReaderSetup a;
    a.objectId = 0x905;
    a.locators = locators;
    ReaderSetup b;
    b.objectId = 0x906;
    b.locators = {locators[2]};
    addReader(w, kOid, a);
    addReader(w, kOid, b);
    for (UdpSink &s : sinks) s.drain(20);
    const int32_t saved = service->maxDestinations;
    service->maxDestinations = 2;
    fireAt(102);
    service->maxDestinations = saved;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(1u, wireHeartbeats(sinks[i].messages(200)).size());
    }
}

/* Periodic heartbeats go to a reader's unicast locators unless the writer
 * sends them by multicast too; a reader reached only through multicast
 * locators gets them there all the same (with no reader named), or it
 * would never learn of a lost last sample, and so does such a late
 * joiner from the late-joiner event. A reader with a unicast locator
 * beside its multicast one still gets them by unicast only. */
struct HeartbeatPlaceCase {
    const char *name;
    bool withUnicast;
    bool lateJoiner;
    size_t byMulticast; /* heartbeats at the multicast locator per run */
    size_t byUnicast;
};

class SrWriterHeartbeatPlaceTest : public SrWriterHeartbeatTest,
                                   public ::testing::WithParamInterface<HeartbeatPlaceCase> {};

TEST_P(SrWriterHeartbeatPlaceTest, AReaderWithOnlyMulticastLocatorsGetsItsHeartbeatsThere)
{
    const HeartbeatPlaceCase &c = GetParam();
    const REDAWeakReference w = hbWriter();
    if (c.lateJoiner) {
        onWriter(w, [](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &rw) {
            rw.firstUnackedSn = sn(8);
            rw.lateJoinerHeartbeatPeriod = {1, 0};
        });
    }
    UdpSink unicastSink;
    ReaderSetup r;
    r.objectId = 0x920;
    r.ackedSn = sn(c.lateJoiner ? 2 : 3);
    r.locators = {addLocator(w, kOid, sink.port(), true)};
    if (c.withUnicast) r.locators.push_back(addLocator(w, kOid, unicastSink.port(), false));
    if (c.lateJoiner) {
        r.catchingUp = 1;
        r.caughtUp = 0;
        r.targetSn = sn(8);
    }
    addReader(w, kOid, r);
    sink.drain(20);
    unicastSink.drain(20);
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        fireAt(100 + 2 * run);
        /* the late-joiner event, posted by the periodic run at its time */
        if (c.lateJoiner) COMMENDPassiveFacade_fireEvent(facade, worker);
        const std::vector<WireHeartbeat> m = wireHeartbeats(sink.messages(200));
        const std::vector<WireHeartbeat> u = wireHeartbeats(unicastSink.messages(200));
        ASSERT_EQ(c.byMulticast, m.size());
        ASSERT_EQ(c.byUnicast, u.size());
        for (const WireHeartbeat &hb : m) EXPECT_EQ(0u, hb.readerId) << "no reader named";
        for (const WireHeartbeat &hb : u) EXPECT_EQ(0x920u, hb.readerId);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Readers, SrWriterHeartbeatPlaceTest,
    ::testing::Values(HeartbeatPlaceCase{"MulticastOnly", false, false, 1, 0},
                      HeartbeatPlaceCase{"MulticastOnlyLateJoiner", false, true, 1, 0},
                      HeartbeatPlaceCase{"UnicastBesideMulticast", true, false, 0, 1}),
    [](const ::testing::TestParamInfo<HeartbeatPlaceCase> &i) { return i.param.name; });

TEST_F(SrWriterHeartbeatTest, LateJoinerEventIsPostedOnceHeartbeatsUntilCaughtUpAndEnds)
{
    const REDAWeakReference w = hbWriter();
    onWriter(w, [](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &rw) {
        rw.firstUnackedSn = sn(8);
        rw.lateJoinerHeartbeatPeriod = {1, 0};
    });
    FixtureLocator u = addLocator(w, kOid, sink.port(), false);
    ReaderSetup late = unicastReader(0x907, u, 2);
    late.catchingUp = 1;
    late.caughtUp = 0;
    late.targetSn = sn(8);
    const REDAWeakReference reader = addReader(w, kOid, late);
    sink.drain(20);

    /* The periodic run hands the reader over: no periodic heartbeat for
     * it, one late-joiner event posted at the current time. */
    fireAt(102);
    EXPECT_TRUE(writerRW(w).lateJoinerHeartbeatEventPosted);
    std::vector<JIXEventGeneratorEvent> late1 = pendingOf(service->sendLateJoinerHeartbeatListener);
    ASSERT_EQ(1u, late1.size());
    EXPECT_EQ(102, late1[0].time.sec);
    EXPECT_EQ(1, late1[0].snooze.sec) << "snooze: the late-joiner period";
    EXPECT_EQ(0, readerRW(reader).heartbeatsWithoutProgress)
        << "late joiners count no periodic retry";

    /* It fires (posted at the current time) and heartbeats the reader. */
    COMMENDPassiveFacade_fireEvent(facade, worker);
    std::vector<WireHeartbeat> hb = wireHeartbeats(sink.messages(200));
    ASSERT_EQ(1u, hb.size());
    EXPECT_EQ(0x907u, hb[0].readerId);
    late1 = pendingOf(service->sendLateJoinerHeartbeatListener);
    ASSERT_EQ(1u, late1.size());
    EXPECT_EQ(103, late1[0].time.sec);
    EXPECT_EQ(1, readerRW(reader).heartbeatsWithoutProgress);

    /* The next periodic run does not post a second one. */
    fireAt(103);
    EXPECT_EQ(1u, pendingOf(service->sendLateJoinerHeartbeatListener).size());
    EXPECT_EQ(1u, wireHeartbeats(sink.messages(200)).size());

    /* The reader acknowledges past its target (9 > 8): the periodic run
     * moves the writer's first unacknowledged number to it, and the
     * late-joiner run ends the reader's phase, heartbeats no one and ends. */
    onReader(reader, [](COMMENDSrWriterServiceRemoteReaderRW &r) { r.ackedSn = sn(9); });
    fireAt(104);
    EXPECT_EQ(9u, writerRW(w).firstUnackedSn.low);
    EXPECT_TRUE(wireHeartbeats(sink.messages(100)).empty());
    EXPECT_TRUE(pendingOf(service->sendLateJoinerHeartbeatListener).empty());
    EXPECT_EQ(0, writerRW(w).lateJoinerHeartbeatEventPosted);
    const COMMENDSrWriterServiceRemoteReaderRW r = readerRW(reader);
    EXPECT_EQ(0, r.catchingUp);
    EXPECT_EQ(1, r.caughtUp);
    EXPECT_EQ(0, REDASequenceNumber_compare(&r.targetSn, &COMMEND_SR_WRITER_SN_UNSET));
}

/* The samples a destination was last announced may be gone from the
 * history (filtered out for its readers, or replaced before an
 * asynchronous writer sent them): the heartbeat's range still ends no
 * lower than just below its first number, or the reader drops it as
 * malformed and never learns what it cannot have. */
class SrWriterHeartbeatRangeTest : public SrWriterHeartbeatTest,
                                   public ::testing::WithParamInterface<bool> {};

TEST_P(SrWriterHeartbeatRangeTest, EndsNoLowerThanBelowTheFirstAvailable)
{
    const bool lateJoiner = GetParam();
    const REDAWeakReference w = hbWriter();
    FixtureLocator u = addLocator(w, kOid, sink.port(), false);
    ReaderSetup setup = unicastReader(0x940, u, 3);
    if (lateJoiner) {
        setup.catchingUp = 1;
        setup.caughtUp = 0;
        setup.targetSn = sn(10);
        onWriter(w, [](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &rw) {
            rw.firstUnackedSn = sn(8);
        });
    }
    addReader(w, kOid, setup);
    sink.drain(20);
    /* Announced up to 5; 1 to 7 are gone. */
    onLocator(u, [](COMMENDWriterServiceLocatorRW &l) {
        l.highestSnAnnounced = sn(5);
        l.highestVirtualSnAnnounced = sn(5);
        l.highestSnSent = sn(5);
    });
    standIn.removeBelow(sn(8));
    fireAt(102);
    if (lateJoiner) COMMENDPassiveFacade_fireEvent(facade, worker);
    const std::vector<WireHeartbeat> hb = wireHeartbeats(sink.messages(200));
    ASSERT_EQ(1u, hb.size());
    EXPECT_EQ(8u, hb[0].first);
    EXPECT_EQ(7u, hb[0].last);
    const REDASequenceNumber first = sn(hb[0].first), last = sn(hb[0].last);
    EXPECT_TRUE(MIGRtps_isValidHeartbeatRange(&first, &last));
}

INSTANTIATE_TEST_SUITE_P(PeriodicAndLateJoiner, SrWriterHeartbeatRangeTest,
                         ::testing::Values(false, true));

TEST_F(SrWriterHeartbeatTest, RaisedEpochStopsPendingEvents)
{
    REDAWeakReference w;
    ASSERT_NO_FATAL_FAILURE(writerWithBothEvents(&w));
    int32_t epoch = 0;
    onWriter(w, [&](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &rw) {
        epoch = ++rw.heartbeatEventEpoch;
    });
    fireAt(104);
    /* Both events of the old epoch ended after their run; a late-joiner
     * event the writer still needs is posted again under the new one. */
    EXPECT_TRUE(heartbeatEvents().empty());
    for (const JIXEventGeneratorEvent &e : pendingOf(service->sendLateJoinerHeartbeatListener)) {
        COMMENDSrWriterServiceHeartbeatEventStorage s;
        std::memcpy(&s, e.storage, sizeof s);
        EXPECT_EQ(epoch, s.epoch);
    }
    /* Once nothing posts it again, the old event drops out. */
    onWriter(w, [&](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &rw) {
        ++rw.heartbeatEventEpoch;
    });
    fireAt(105);
    fireAt(106);
    EXPECT_TRUE(pendingOf(service->sendLateJoinerHeartbeatListener).empty());
    EXPECT_EQ(0, writerRW(w).lateJoinerHeartbeatEventPosted);
}

TEST_F(SrWriterHeartbeatTest, FirstUnackedMovesWithoutActiveReadersAndWithTheCandidates)
{
    struct Case {
        const char *name;
        std::vector<uint32_t> acked; /* active acking readers */
        bool active;
        uint32_t expectedFirstUnacked;
        int32_t expectedAt;
    };
    const Case cases[] = {
        {"no active reader: last + 1", {3}, false, 11, 0},
        {"two readers above at 6: the lowest candidate", {6, 6}, true, 6, 2},
        {"candidates 6 and 7: 6, one reader at it", {7, 6}, true, 6, 1},
        {"a reader at the first unacknowledged: stays", {3, 9}, true, 3, 1},
    };
    uint32_t oid = kOid;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ++oid;
        const REDAWeakReference w = makeWriter(oid, [](COMMENDSrWriterServiceWriterProperty &p) {
            p.heartbeatPeriod = {2, 0};
        });
        onWriter(w, [](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &rw) {
            rw.lastAvailableSn = sn(10);
            rw.lastAvailableVirtualSn = sn(10);
            rw.firstUnackedSn = sn(3);
            rw.readersBehindFirstUnacked = 1; /* something to do */
        });
        FixtureLocator u = addLocator(w, oid, sink.port(), false);
        uint32_t id = 0xa00;
        for (uint32_t a : c.acked) {
            ReaderSetup setup = unicastReader(id++, u, a);
            setup.active = c.active;
            addReader(w, oid, setup);
        }
        standIn.clearCalls();
        clock.set(100, 0);
        /* Every writer's event: each case's own is due at 102. */
        fireAt(102 + 2 * static_cast<int32_t>(&c - cases));
        const COMMENDSrWriterServiceWriterRW rw = writerRW(w);
        EXPECT_EQ(c.expectedFirstUnacked, rw.firstUnackedSn.low);
        if (c.expectedFirstUnacked != 3) {
            EXPECT_EQ(c.expectedFirstUnacked,
                      rw.statistics.first_unacknowledged_sample_sequence_number.low);
        }
        if (c.active) {
            EXPECT_EQ(c.expectedAt, rw.readersAtFirstUnacked);
        }
        EXPECT_EQ(c.expectedFirstUnacked != 3 ? 1 : 0,
                  standIn.count(jixtest::StandInSlot::onFirstUnackedSnChange) > 0 ? 1 : 0);
        sink.drain(10);
    }
}

TEST_F(SrWriterHeartbeatTest, NothingToDoSendsNothingAndKeepsRunning)
{
    const REDAWeakReference w = hbWriter();
    onWriter(w, [](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &rw) {
        rw.firstUnackedSn = sn(11);
        rw.lateJoinerHeartbeatPeriod = {5, 0};
    });
    FixtureLocator u = addLocator(w, kOid, sink.port(), false);
    addReader(w, kOid, unicastReader(0x909, u, 11));
    sink.drain(20);
    fireAt(102);
    EXPECT_TRUE(wireHeartbeats(sink.messages(100)).empty());
    ASSERT_EQ(1u, heartbeatEvents().size());
    EXPECT_EQ(104, heartbeatEvents()[0].time.sec);
    EXPECT_EQ(5, writerRW(w).lateJoinerHeartbeatPeriod.sec) << "set only by a full run";

    /* A full run cuts a late-joiner period longer than the current one. */
    onWriter(w, [](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &rw) {
        rw.readersBehindFirstUnacked = 1;
    });
    fireAt(104);
    EXPECT_EQ(2, writerRW(w).lateJoinerHeartbeatPeriod.sec);
}

TEST_F(SrWriterHeartbeatTest, HeartbeatsDecodeInTshark)
{
    const REDAWeakReference w = hbWriter();
    FixtureLocator u = addLocator(w, kOid, sink.port(), false);
    addReader(w, kOid, unicastReader(0x90a, u));
    sink.drain(20);
    fireAt(102);
    fireAt(104);
    const std::vector<std::string> messages = sink.messages(200);
    ASSERT_EQ(2u, wireHeartbeats(messages).size());
    if (!decodesInTshark(messages, "0x07", "srw_hb")) {
        GTEST_SKIP() << "tshark is not installed: the decoder check is skipped";
    }
}

/* A periodic run that fails half way (a reader names a group record that
 * is gone) has started the writer's, the groups' and the locators'
 * cursors and holds the writer's area: the event ends with every one of
 * them finished and the area left, so the writer can be opened again. */
TEST_F(SrWriterHeartbeatTest, ARunThatFailsHalfWayFinishesEveryCursorItStarted)
{
    const REDAWeakReference w = hbWriter();
    FixtureLocator u = addLocator(w, kOid, sink.port(), false);
    const REDAWeakReference reader = addReader(w, kOid, unicastReader(0x909, u));
    onReader(reader, [](COMMENDSrWriterServiceRemoteReaderRW &r) {
        r.groups[0] = REDAWeakReference{r.unicastLocators[0].manager, 0x0FFFFFF, 3};
        r.groupCount = 1;
    });
    LogCapture log;
    ScopedCommendMasks masks(0xFFFF, 0x3);
    fireAt(102);
    EXPECT_TRUE(log.contains("!goto WR srw group")) << log.text();
    ASSERT_EQ(1u, heartbeatEvents().size()) << "a failed run is tried again one period on";
    EXPECT_EQ(104, heartbeatEvents()[0].time.sec);
    for (REDACursorPerWorker *p :
         {service->writerCursors[1], service->groupCursor, service->writerLocatorCursors[1]}) {
        auto *c = static_cast<REDACursor *>(REDAWorker_assertObject(worker, p->registration));
        ASSERT_NE(nullptr, c);
        EXPECT_EQ(0, c->flags & REDA_CURSOR_FLAG_STARTED);
    }
    EXPECT_EQ(0, worker->level);
    EXPECT_EQ(0, REDAInlineList_getSize(&worker->enteredAreas));
    EXPECT_EQ(10u, writerRW(w).lastAvailableSn.low);
}

/* A generator that refuses the posts of one listener, as one whose event
 * pool is full refuses every post, and hands the others to the real one. */
struct RefusingGenerator {
    JIXEventGenerator base; /* first: handed to the service */
    JIXEventGenerator *inner = nullptr;
    const JIXEventGeneratorListener *refused = nullptr;
    int refusals = 0;

    static int post(JIXEventGenerator *g, const JIXNtpTime *time, const JIXNtpTime *snooze,
                    const JIXEventGeneratorListener *listener, const void *storage,
                    int compareLength)
    {
        auto *me = reinterpret_cast<RefusingGenerator *>(g);
        if (listener == me->refused) {
            ++me->refusals;
            return 0;
        }
        return me->inner->postEvent(me->inner, time, snooze, listener, storage, compareLength);
    }
};

/* A periodic run that fails half way, here because the generator has no
 * room for the late joiner's event, keeps its event one period on: while
 * the writer's readers stay as they are nothing else posts it again, and
 * without it the writer would heartbeat nobody, nor count any reader's
 * silence, for good. */
TEST_F(SrWriterHeartbeatTest, RunThatFailsHalfWayIsTriedAgainOnePeriodOn)
{
    const REDAWeakReference w = hbWriter();
    FixtureLocator u = addLocator(w, kOid, sink.port(), false);
    addReader(w, kOid, unicastReader(0x90b, u));
    ReaderSetup late = unicastReader(0x90c, u, 2);
    late.catchingUp = 1;
    addReader(w, kOid, late);
    sink.drain(20);

    auto *real = reinterpret_cast<JIXEventPassiveGenerator *>(facade->head.eventGenerator);
    RefusingGenerator refusing;
    refusing.base.postEvent = RefusingGenerator::post;
    refusing.inner = &real->base;
    refusing.refused = &service->sendLateJoinerHeartbeatListener.listener;
    {
        LogCapture log;
        ScopedCommendMasks masks(0xFFFF, 0x3);
        facade->head.eventGenerator = &refusing.base;
        clock.set(102);
        JIXEventPassiveGenerator_fire(real, worker);
        facade->head.eventGenerator = &real->base;
        EXPECT_EQ(1, refusing.refusals);
        EXPECT_TRUE(log.contains("event late joiner heartbeat")) << log.text();
    }
    EXPECT_EQ(0, writerRW(w).lateJoinerHeartbeatEventPosted);
    ASSERT_EQ(1u, heartbeatEvents().size()) << "the failed run keeps its event";
    EXPECT_EQ(104, heartbeatEvents()[0].time.sec);

    /* With room again, the next run does what the failed one left. */
    sink.drain(100);
    fireAt(104);
    EXPECT_EQ(1, writerRW(w).lateJoinerHeartbeatEventPosted);
    EXPECT_EQ(1u, pendingOf(service->sendLateJoinerHeartbeatListener).size());
    bool heartbeated = false;
    for (const WireHeartbeat &h : wireHeartbeats(sink.messages(200))) {
        heartbeated = heartbeated || h.readerId == 0x90bu;
    }
    EXPECT_TRUE(heartbeated) << "the periodic reader is heartbeated again";
    ASSERT_EQ(1u, heartbeatEvents().size());
    EXPECT_EQ(106, heartbeatEvents()[0].time.sec);
}

/* A periodic run that cannot enter the writer (another cursor has it
 * open) keeps its event one second on, as the late-joiner event does:
 * dropping it would end the writer's heartbeats while its readers stay as
 * they are. */
TEST_F(SrWriterHeartbeatTest, RunThatCannotEnterTheWriterIsTriedAgainOneSecondOn)
{
    const REDAWeakReference w = hbWriter();
    FixtureLocator u = addLocator(w, kOid, sink.port(), false);
    addReader(w, kOid, unicastReader(0x90d, u));
    sink.drain(20);
    {
        LogCapture log;
        REDACursor *c = open(COMMEND_SR_WRITER_TABLE_NAME_WRITER);
        ASSERT_TRUE(REDACursor_gotoWeakReference(c, nullptr, &w));
        ASSERT_NE(nullptr, REDACursor_modifyReadWriteArea(c, nullptr));
        fireAt(102, 77);
        REDACursor_finishReadWriteArea(c);
        release(c);
        EXPECT_TRUE(log.contains("!modify srw writer")) << log.text();
    }
    EXPECT_TRUE(wireHeartbeats(sink.messages(100)).empty());
    ASSERT_EQ(1u, heartbeatEvents().size()) << "the event stays";
    EXPECT_EQ(103, heartbeatEvents()[0].time.sec);
    EXPECT_EQ(77u, heartbeatEvents()[0].time.frac);

    fireAt(103, 77);
    bool heartbeated = false;
    for (const WireHeartbeat &h : wireHeartbeats(sink.messages(200))) {
        heartbeated = heartbeated || h.readerId == 0x90du;
    }
    EXPECT_TRUE(heartbeated) << "the reader is heartbeated one second on";
    ASSERT_EQ(1u, heartbeatEvents().size());
    EXPECT_EQ(105, heartbeatEvents()[0].time.sec) << "then one period on";
}

/* A periodic run on a worker that has no destination array comes back
 * one second on for a writer that is still there, and ends for one that
 * is gone (or when a newer event of the writer runs in its place): such
 * an event does not live on for as long as the failure lasts. */
TEST_F(SrWriterHeartbeatTest, RunWithoutADestinationArrayIsTriedAgainOnlyForALiveWriter)
{
    const REDAWeakReference w = hbWriter();
    const COMMENDSrWriterServiceWriterRW before = writerRW(w);
    struct Case {
        const char *name;
        bool gone;  /* the writer's record is not there */
        bool stale; /* the event is of an older epoch than the writer's */
        int result;
        const char *logged;
    };
    const Case cases[] = {
        {"live writer", false, false, 1, "worker-specific object"},
        {"gone writer", true, false, 0, "worker-specific object"},
        {"event of an older epoch", false, true, 0, "worker-specific object"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        COMMENDSrWriterServiceHeartbeatEventStorage s;
        std::memset(&s, 0, sizeof s);
        s.writerWR = before.selfWR;
        if (c.gone) s.writerWR.epoch += 1000;
        s.epoch = before.heartbeatEventEpoch - (c.stale ? 1 : 0);
        alignas(8) unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
        std::memcpy(storage, &s, sizeof s);
        const JIXNtpTime now = {300, 77}, zero = {0, 0};
        JIXNtpTime next = {0, 0}, snooze = {0, 0};
        LogCapture log;
        {
            NoDestinationArray noDestinations(worker, service->destinationArrays[0]);
            EXPECT_EQ(c.result, COMMENDSrWriterService_onSendHeartbeatEvent(
                                    &service->sendHeartbeatListener.listener, &next, &snooze, &now,
                                    &now, &zero, storage, worker));
        }
        if (c.result == 1) {
            EXPECT_EQ(301, next.sec);
            EXPECT_EQ(77u, next.frac);
        }
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
    }
}

TEST_F(SrWriterHeartbeatTest, LateJoinerEventRetriesInOneSecondWhenTheWriterIsBusy)
{
    const REDAWeakReference w = hbWriter();
    const COMMENDSrWriterServiceWriterRW before = writerRW(w);
    COMMENDSrWriterServiceHeartbeatEventStorage s;
    std::memset(&s, 0, sizeof s);
    s.writerWR = before.selfWR;
    s.epoch = before.heartbeatEventEpoch;
    alignas(8) unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
    std::memcpy(storage, &s, sizeof s);
    const JIXNtpTime now = {300, 77}, zero = {0, 0};
    JIXNtpTime next = {0, 0}, snooze = {0, 0};
    LogCapture log;
    /* Another cursor has the writer open: its area cannot be modified. */
    REDACursor *c = open(COMMEND_SR_WRITER_TABLE_NAME_WRITER);
    ASSERT_TRUE(REDACursor_gotoWeakReference(c, nullptr, &w));
    ASSERT_NE(nullptr, REDACursor_modifyReadWriteArea(c, nullptr));
    EXPECT_EQ(1, COMMENDSrWriterService_onSendLateJoinerHeartbeatEvent(
                     &service->sendLateJoinerHeartbeatListener.listener, &next, &snooze, &now, &now,
                     &zero, storage, worker));
    EXPECT_EQ(301, next.sec);
    EXPECT_EQ(77u, next.frac);
    release(c);
    EXPECT_TRUE(log.contains("!modify srw writer")) << log.text();

    /* Without a late joiner to heartbeat the next run ends the event. */
    EXPECT_EQ(0, COMMENDSrWriterService_onSendLateJoinerHeartbeatEvent(
                     &service->sendLateJoinerHeartbeatListener.listener, &next, &snooze, &now, &now,
                     &zero, storage, worker));
    EXPECT_EQ(0, writerRW(w).lateJoinerHeartbeatEventPosted);

    /* A writer record that is gone ends it silently. */
    log.clear();
    s.writerWR.epoch += 1000;
    std::memcpy(storage, &s, sizeof s);
    EXPECT_EQ(0, COMMENDSrWriterService_onSendLateJoinerHeartbeatEvent(
                     &service->sendLateJoinerHeartbeatListener.listener, &next, &snooze, &now, &now,
                     &zero, storage, worker));
    EXPECT_EQ("", log.text());
}

/* The late-joiner run that makes a reader inactive cannot take the
 * writer's area back when the listener left it open: the event ends, and
 * with it the posted mark, so the next periodic run posts a new one. */
TEST_F(SrWriterHeartbeatTest, LateJoinerRunEndingOnTheWritersAreaClearsItsPostedMark)
{
    EnteringActivityListener activity(standIn.activityListener);
    const REDAWeakReference w =
        hbWriter([](COMMENDSrWriterServiceWriterProperty &p) { p.maxHeartbeatRetries = 0; },
                 &activity.listener);
    REDACursor *held = nullptr;
    activity.enterWriter = [&]() {
        /* Opens the writer and keeps it open past the listener call. */
        held = open(COMMEND_SR_WRITER_TABLE_NAME_WRITER);
        return held != nullptr && REDACursor_gotoWeakReference(held, nullptr, &w) &&
               REDACursor_modifyReadWriteArea(held, nullptr) != nullptr;
    };
    FixtureLocator u = addLocator(w, kOid, sink.port(), false);
    ReaderSetup late = unicastReader(0x90a, u, 2);
    late.catchingUp = 1;
    addReader(w, kOid, late);
    fireAt(102);
    ASSERT_EQ(1u, pendingOf(service->sendLateJoinerHeartbeatListener).size());
    LogCapture log;
    ScopedCommendMasks masks(0xFFFF, 0x3);
    COMMENDPassiveFacade_fireEvent(facade, worker);
    ASSERT_EQ(1, activity.enteredWriter);
    if (held != nullptr) {
        REDACursor_finishReadWriteArea(held);
        release(held);
    }
    EXPECT_TRUE(log.contains("!modify srw writer")) << log.text();
    EXPECT_TRUE(pendingOf(service->sendLateJoinerHeartbeatListener).empty());
    EXPECT_EQ(0, writerRW(w).lateJoinerHeartbeatEventPosted) << "no late-joiner event is pending";
    fireAt(104);
    EXPECT_EQ(1u, pendingOf(service->sendLateJoinerHeartbeatListener).size())
        << "the reader still catching up is handed to a new late-joiner event";
}

/* A participant going away shuts the service down while its event thread
 * still holds heartbeat events of live writers: when they fire, the
 * writer table is gone. Both events must end at once and say nothing; a
 * late-joiner event retried every second would log "!start srw writer"
 * for as long as the generator runs. */
TEST_F(SrWriterHeartbeatTest, EventsFiringAfterTheTablesAreGoneEndSilently)
{
    REDAWeakReference w;
    ASSERT_NO_FATAL_FAILURE(writerWithBothEvents(&w));
    const size_t sentBefore = sink.drain().size();
    EXPECT_GT(sentBefore, 0u);

    service->base.shutdown(&service->base, worker);
    writers.clear(); /* their records went with the tables */
    LogCapture log;
    fireAt(104);
    fireAt(106);
    EXPECT_TRUE(heartbeatEvents().empty());
    EXPECT_TRUE(pendingOf(service->sendLateJoinerHeartbeatListener).empty());
    EXPECT_TRUE(sink.drain().empty());
    EXPECT_EQ("", log.text());
    /* done here: a second shutdown would log "!start srw writer" itself */
    REDADatabase_cleanup(database, nullptr, worker);
    service->base.deleteService(&service->base, worker);
    service = nullptr;
}

/* ------------------------------------------------------------------------
 * On the active generator's own thread */

class SrWriterHeartbeatThreadTest : public SrWriterHeartbeatTest {
protected:
    void startGenerator()
    {
        monotonic = JIXMonotonicClock_new();
        ASSERT_NE(nullptr, monotonic);
        timer = JIXEventSmartTimer_new();
        ASSERT_NE(nullptr, timer);
        threadListener.onStopped = [](void *, void *param, REDAWorker *) {
            static_cast<SrWriterHeartbeatThreadTest *>(param)->stopped = 1;
        };
        threadListener.onStoppedParam = this;
        generator = JIXEventActiveGenerator_new("srwHb", factory, monotonic, timer, &threadListener,
                                                nullptr, nullptr, worker);
        ASSERT_NE(nullptr, generator);
        passiveGenerator = facade->head.eventGenerator;
        facade->head.eventGenerator = &generator->base;
    }
    void stopGenerator()
    {
        if (generator == nullptr) return;
        EXPECT_EQ(1, JIXEventActiveGenerator_shutdown(generator, worker));
        EXPECT_TRUE(waitUntil([&] { return stopped.load() != 0; }));
        EXPECT_EQ(1, JIXEventActiveGenerator_delete(generator, worker));
        generator = nullptr;
        facade->head.eventGenerator = passiveGenerator;
    }
    void shutdownLayers() override
    {
        stopGenerator();
        SrWriterHeartbeatTest::shutdownLayers();
    }
    void TearDown() override
    {
        SrWriterHeartbeatTest::TearDown();
        if (timer != nullptr) JIXEventSmartTimer_delete(timer);
        if (monotonic != nullptr) JIXMonotonicClock_delete(monotonic);
    }
    JIXNtpTime now()
    {
        JIXNtpTime t;
        monotonic->getTime(monotonic, &t);
        return t;
    }
    /* Posts the writer's periodic event on the active generator. */
    void postHeartbeat(const REDAWeakReference &w)
    {
        const COMMENDSrWriterServiceWriterRW rw = writerRW(w);
        alignas(8) unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
        fillHeartbeatEventStorage(rw, storage);
        const JIXNtpTime t = now(), zero = {0, 0};
        ASSERT_EQ(1, generator->base.postEvent(&generator->base, &t, &zero,
                                               &service->sendHeartbeatListener.listener, storage,
                                               COMMEND_SR_WRITER_HEARTBEAT_STORAGE_COMPARE_LENGTH));
    }

    JIXClock *monotonic = nullptr;
    JIXEventTimer *timer = nullptr;
    JIXEventThreadListener threadListener{};
    std::atomic<int> stopped{0};
    JIXEventActiveGenerator *generator = nullptr;
    JIXEventGenerator *passiveGenerator = nullptr;
};

JIXNtpTime fromSeconds(double s)
{
    JIXNtpTime t;
    t.sec = static_cast<int32_t>(s);
    t.frac = static_cast<uint32_t>((s - t.sec) * 4294967296.0);
    return t;
}

TEST_F(SrWriterHeartbeatThreadTest, HeartbeatsAtThePeriodWhileASecondThreadAcknowledges)
{
    const double period = jixtest::scaled(std::chrono::duration<double>(0.05)).count();
    const REDAWeakReference w = hbWriter([&](COMMENDSrWriterServiceWriterProperty &p) {
        p.heartbeatPeriod = fromSeconds(period);
        p.maxHeartbeatRetries = -1;
    });
    onWriter(w, [](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &rw) {
        rw.lastAvailableSn = sn(1000);
        rw.lastAvailableVirtualSn = sn(1000);
    });
    FixtureLocator u1 = addLocator(w, kOid, sink.port(), false);
    const REDAWeakReference r1 = addReader(w, kOid, unicastReader(0xb01, u1));
    const REDAWeakReference r2 = addReader(w, kOid, unicastReader(0xb02, u1));
    sink.drain(20);
    startGenerator();
    postHeartbeat(w);

    /* Heartbeats arrive about once a period. */
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> messages;
    while (wireHeartbeats(messages).size() < 8 &&
           std::chrono::steady_clock::now() - start < std::chrono::duration<double>(period * 60)) {
        for (std::string &m : sink.messages(10)) messages.push_back(std::move(m));
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const size_t seen = wireHeartbeats(messages).size();
    ASSERT_GE(seen, 8u) << "two readers, a heartbeat each per period";
    EXPECT_GE(elapsed, period * 3 * 0.8) << "8 heartbeats to two readers take 3 periods at least";

    /* A second thread acknowledges both readers step by step through its
     * own worker and cursors while the event thread runs. */
    std::atomic<int> failures{0};
    std::thread acker([&] {
        REDAWorker *own = REDAWorkerFactory_createWorker(factory, "acker");
        REDAWeakReference tables[3];
        const char *names[3] = {COMMEND_SR_WRITER_TABLE_NAME_WRITER,
                                COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER,
                                COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR};
        REDACursor cursors[3];
        std::memset(cursors, 0, sizeof cursors);
        for (int i = 0; i < 3; ++i) {
            if (!REDADatabase_findTable(database, &tables[i], names[i], own) ||
                !REDADatabase_bindCursor(database, &cursors[i], &tables[i], own)) {
                ++failures;
                return;
            }
        }
        for (uint32_t acked = 4; acked < 1001 + 9; acked += 9) {
            const uint32_t value = acked > 1001 ? 1001 : acked;
            for (const REDAWeakReference &reader : {r1, r2}) {
                for (REDACursor &c : cursors) REDACursor_startFnc(&c, nullptr);
                auto *wrw = REDACursor_gotoWeakReference(&cursors[0], nullptr, &w)
                                ? static_cast<COMMENDSrWriterServiceWriterRW *>(
                                      REDACursor_modifyReadWriteArea(&cursors[0], nullptr))
                                : nullptr;
                auto *rrw =
                    wrw != nullptr && REDACursor_gotoWeakReference(&cursors[1], nullptr, &reader)
                        ? static_cast<COMMENDSrWriterServiceRemoteReaderRW *>(
                              REDACursor_modifyReadWriteArea(&cursors[1], nullptr))
                        : nullptr;
                const REDASequenceNumber a = sn(value);
                if (rrw == nullptr || !COMMENDSrWriterService_updateLowestUnackSn(
                                          nullptr, nullptr, 0, wrw, &cursors[2],
                                          rrw->pendingAckReadOnlyArea, rrw, &a)) {
                    ++failures;
                } else {
                    rrw->heartbeatsWithoutProgress = 0;
                }
                for (REDACursor &c : cursors) REDACursor_finish(&c);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        for (REDACursor &c : cursors) REDACursor_unbind(&c, own);
    });
    acker.join();
    EXPECT_EQ(0, failures.load());

    /* Once both acknowledged everything they leave the list and the runs
     * go quiet. */
    EXPECT_TRUE(waitUntil([&] {
        const COMMENDSrWriterServiceWriterRW rw = writerRW(w);
        return rw.unicastPendingAckList.size == 0;
    }));
    std::this_thread::sleep_for(std::chrono::duration<double>(period * 3));
    sink.drain(20);
    std::this_thread::sleep_for(std::chrono::duration<double>(period * 3));
    EXPECT_TRUE(wireHeartbeats(sink.messages(20)).empty()) << "nothing left to heartbeat";
    stopGenerator();
    const COMMENDSrWriterServiceWriterRW rw = writerRW(w);
    EXPECT_EQ(1001u, rw.firstUnackedSn.low);
    EXPECT_EQ(1001u, readerRW(r1).ackedSn.low);
    EXPECT_EQ(1001u, readerRW(r2).ackedSn.low);
}

TEST_F(SrWriterHeartbeatThreadTest, SilentReaderGoesInactiveOnceAndTheFastPeriodTakesOver)
{
    const double period = jixtest::scaled(std::chrono::duration<double>(0.04)).count();
    EnteringActivityListener activity(standIn.activityListener);
    std::atomic<int> entered{0};
    const REDAWeakReference w = hbWriter(
        [&](COMMENDSrWriterServiceWriterProperty &p) {
            p.heartbeatPeriod = fromSeconds(period);
            p.fastHeartbeatPeriod = fromSeconds(period / 4);
            p.maxHeartbeatRetries = 10;
        },
        &activity.listener);
    /* On the event thread the listener opens the writer with a cursor it
     * binds for that thread's worker. */
    REDAWeakReference writerTable = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(REDADatabase_findTable(database, &writerTable, COMMEND_SR_WRITER_TABLE_NAME_WRITER,
                                       worker));
    activity.enterWriter = nullptr;
    struct Entering {
        REDADatabase *database;
        REDAWeakReference table;
        REDAWeakReference writer;
        std::atomic<int> *entered;
    };
    static Entering *current = nullptr;
    Entering e = {database, writerTable, w, &entered};
    current = &e;
    activity.listener.onRemoteReaderInactive = [](const COMMENDWriterActivityListener *l,
                                                  const void *, REDAWorker *eventWorker) -> int {
        auto *me = reinterpret_cast<EnteringActivityListener *>(
            const_cast<COMMENDWriterActivityListener *>(l));
        ++me->inactiveCalls;
        REDACursor c;
        std::memset(&c, 0, sizeof c);
        if (REDADatabase_bindCursor(current->database, &c, &current->table, eventWorker) &&
            REDACursor_startFnc(&c, nullptr)) {
            if (REDACursor_gotoWeakReference(&c, nullptr, &current->writer) &&
                REDACursor_modifyReadWriteArea(&c, nullptr) != nullptr) {
                ++*current->entered;
            }
            REDACursor_finish(&c);
            REDACursor_unbind(&c, eventWorker);
        }
        return 1;
    };
    FixtureLocator u = addLocator(w, kOid, sink.port(), false);
    const REDAWeakReference reader = addReader(w, kOid, unicastReader(0xb03, u));
    sink.drain(20);
    startGenerator();
    postHeartbeat(w);

    /* Eleven runs make it inactive; a few more change nothing. */
    EXPECT_TRUE(
        waitUntil([&] { return readerRW(reader).heartbeatsWithoutProgress >= 14; }, period * 200));
    const COMMENDSrWriterServiceRemoteReaderRW r = readerRW(reader);
    EXPECT_EQ(0u, r.flags & COMMEND_SR_WRITER_READER_FLAG_ACTIVE);
    EXPECT_EQ(1, activity.inactiveCalls) << "made inactive once";
    EXPECT_EQ(1, entered.load()) << "the writer's area was enterable from the listener";
    EXPECT_EQ(1, writerRW(w).inactiveReaderCount);

    /* Heartbeats go on at the period; switching to the fast period takes
     * effect from the next run. */
    auto count = [&](double seconds) {
        sink.drain(0);
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        size_t n = 0;
        while (std::chrono::steady_clock::now() < end) n += wireHeartbeats(sink.messages(5)).size();
        return n;
    };
    const size_t normal = count(period * 10);
    onWriter(w, [](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &rw) {
        rw.useFastHeartbeat = 1;
    });
    std::this_thread::sleep_for(std::chrono::duration<double>(period * 2));
    const size_t fast = count(period * 10);
    EXPECT_LE(normal, 12u) << "about ten at the normal period";
    EXPECT_GE(normal, 4u);
    EXPECT_GE(fast, normal * 2) << "normal " << normal << " fast " << fast;
    stopGenerator();
    current = nullptr;
}

}  // namespace
