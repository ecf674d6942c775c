/* The reliable writer's virtual heartbeat event on the passive facade
 * with a manual clock, over the service's real tables, sending by UDP to
 * 127.0.0.1: it counts and asks for the writer-info list on every firing,
 * sends a HEARTBEAT_VIRTUAL to each reader that takes them and is due,
 * never moves the readers' times, reschedules itself, also after a
 * firing that failed, and ends for good when the writer is gone. */
#include "reliability/SrWriterTableFixture.h"
#include "reliability/SrWriterVirtualHeartbeat.h"
#include "reliability/SrWriterWireSupport.h"

#include "rtps/RtpsContent.h"

#include "support/Hex.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kOid = 0x5c2;

/* The writer-info list the test's publication side hands out. */
struct InfoSource {
    REDAInlineList writers;
    MIGRtpsWriterInfoList list;
    int requests = 0;
    bool fail = false;
};
InfoSource *g_info = nullptr;

int onWriterInfoListRequest(const COMMENDWriterSampleListener *, const COMMENDWriterHandle *,
                            void **listOut, int32_t, REDAWorker *)
{
    ++g_info->requests;
    if (g_info->fail) return 0;
    *listOut = &g_info->list;
    return 1;
}

class SrWriterVirtualHeartbeatTest : public SrWriterTableFixture {
protected:
    void SetUp() override
    {
        SrWriterTableFixture::SetUp();
        ASSERT_NE(nullptr, service);
        REDAInlineList_init(&info.writers);
        MIGRtpsWriterInfoList_initFromInlineList(&info.list, &info.writers);
        g_info = &info;
        listener = standIn.sampleListener;
        listener.onWriterInfoListRequest = onWriterInfoListRequest;
        writer = makeWriter(
            kOid,
            [](COMMENDSrWriterServiceWriterProperty &p) {
                p.virtualHeartbeatPeriod = {5, 0};
            },
            &listener);
        setAvailable(writer, 4, 1);
    }
    void TearDown() override
    {
        SrWriterTableFixture::TearDown();
        g_info = nullptr;
    }

    ReaderSetup reader(uint32_t objectId, const FixtureLocator &l)
    {
        ReaderSetup s;
        s.objectId = objectId;
        s.locators = {l};
        s.pending = false;
        return s;
    }

    /* The virtual-heartbeat events pending for the writer. */
    std::vector<JIXEventGeneratorEvent> events()
    {
        return pendingOf(service->sendHeartbeatVirtualListener);
    }

    /* The reader ids and counts of the HEARTBEAT_VIRTUALs received. */
    std::vector<std::pair<uint32_t, uint32_t>> received(int waitMs = 300)
    {
        const std::vector<std::string> m = sink.messages(waitMs);
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const jixtest::WireSubmessage &s : jixtest::wireSubmessagesOf(m, 0x1e)) {
            const std::string &msg = m[s.message];
            out.emplace_back(jixtest::wireU32(msg, s.at + 4, false),
                             jixtest::wireU32(msg, s.at + 4 + s.length - 4, true));
            last = msg.substr(s.at, 4 + s.length);
        }
        return out;
    }

    /* The reader takes virtual heartbeats and has never had one. */
    void takeVirtualHeartbeats(const REDAWeakReference &r)
    {
        onReader(r, [](COMMENDSrWriterServiceRemoteReaderRW &rr) {
            rr.callerValue = 1;
            rr.lastVirtualHeartbeatTime = {0, 0};
        });
    }

    /* The writer pushes on write, its first unacknowledged number is 4,
     * with one reader counted at it and none behind. */
    void pushingWithOneReaderAtFirstUnacked()
    {
        onWriter(writer, [](COMMENDSrWriterServiceWriterRO &ro, COMMENDSrWriterServiceWriterRW &w) {
            ro.pushOnWrite = 1;
            w.firstUnackedSn = {0, 4};
            w.readersAtFirstUnacked = 1;
            w.readersBehindFirstUnacked = 0;
        });
    }

    InfoSource info;
    COMMENDWriterSampleListener listener;
    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    UdpSink sink;
    std::string last; /* the last HEARTBEAT_VIRTUAL read */
};

TEST_F(SrWriterVirtualHeartbeatTest, WithoutReadersItStillCountsRequestsAndReschedules)
{
    ASSERT_EQ(1u, events().size());
    EXPECT_EQ(105, events()[0].time.sec);
    const int32_t count0 = writerRW(writer).virtualHeartbeatCount;
    for (int i = 1; i <= 2; ++i) {
        fireAt(100 + 5 * i);
        EXPECT_EQ(count0 + i, writerRW(writer).virtualHeartbeatCount);
        EXPECT_EQ(i, info.requests);
        ASSERT_EQ(1u, events().size());
        EXPECT_EQ(105 + 5 * i, events()[0].time.sec);
    }
    EXPECT_TRUE(received(50).empty());
}

TEST_F(SrWriterVirtualHeartbeatTest, DueReadersGetOneEachFiringOthersAreSkipped)
{
    FixtureLocator u = addLocator(writer, kOid, sink.port(), false);
    FixtureLocator m = addLocator(writer, kOid, sink.port(), true);
    struct Case {
        const char *name;
        uint32_t id;
        bool multicast;
        int32_t callerValue;
        bool inUse;
        JIXNtpTime lastVirtual;
        int firstFiring, secondFiring; /* HEARTBEAT_VIRTUALs expected */
    };
    const JIXNtpTime never = {0x7fffffff, 0xffffffffu};
    const Case cases[] = {
        {"due, never noted on a locator", 0x1c7, false, 1, true, {0, 0}, 1, 1},
        {"takes no virtual heartbeats", 0x2c7, false, 0, true, {0, 0}, 0, 0},
        {"multicast destinations only", 0x3c7, true, 1, true, {0, 0}, 0, 0},
        {"not in use", 0x4c7, false, 1, false, {0, 0}, 0, 0},
        {"one 2 s before the first firing", 0x5c7, false, 1, true, {103, 0}, 0, 1},
        {"exactly one period before", 0x6c7, false, 1, true, {100, 0}, 1, 1},
        {"never set", 0x7c7, false, 1, true, never, 0, 0},
    };
    std::vector<REDAWeakReference> readers;
    for (const Case &c : cases) {
        readers.push_back(addReader(writer, kOid, reader(c.id, c.multicast ? m : u)));
        onReader(readers.back(), [&](COMMENDSrWriterServiceRemoteReaderRW &r) {
            r.callerValue = c.callerValue;
            if (!c.inUse) r.flags &= ~COMMEND_SR_WRITER_READER_FLAG_IN_USE;
            r.lastVirtualHeartbeatTime = c.lastVirtual;
        });
    }
    sink.drain(20);
    const int32_t count0 = writerRW(writer).virtualHeartbeatCount;
    for (int firing = 1; firing <= 2; ++firing) {
        fireAt(100 + 5 * firing);
        const auto got = received();
        for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
            const Case &c = cases[i];
            int n = 0;
            for (const auto &g : got) {
                if (g.first != c.id) continue;
                ++n;
                EXPECT_EQ(static_cast<uint32_t>(count0 + firing), g.second) << c.name;
            }
            EXPECT_EQ(firing == 1 ? c.firstFiring : c.secondFiring, n)
                << c.name << ", firing " << firing;
            /* The event never writes the reader's time. */
            EXPECT_EQ(
                0, JIXNtpTime_compare(c.lastVirtual, readerRW(readers[i]).lastVirtualHeartbeatTime))
                << c.name;
        }
    }
    /* Reader and writer entity ids, an empty writer-info list (no virtual
     * writers), the count. */
    char count[9];
    std::snprintf(count, sizeof count, "%02x000000", static_cast<unsigned>(count0 + 2));
    EXPECT_EQ(std::string("1e090c00") + "000006c7" + "000005c2" + count,
              jixtest::hex(last.data(), last.size()));
}

/* A firing that takes an acknowledging reader off the unicast pending
 * list (everything sent to it acknowledged) also takes it out of the
 * writer's count of readers at the first unacknowledged number, or the
 * count would hold a reader no list walk finds, and a later
 * acknowledgment could never bring it to 0 to move firstUnackedSn on. */
TEST_F(SrWriterVirtualHeartbeatTest, AReaderLeavingThePendingListLeavesTheCountsToo)
{
    FixtureLocator u = addLocator(writer, kOid, sink.port(), false);
    onLocator(u, [](COMMENDWriterServiceLocatorRW &l) { l.highestSnSent = {0, 3}; });
    ReaderSetup s = reader(0x1c7, u);
    s.pending = true;
    s.ackedSn = {0, 4};
    const REDAWeakReference r = addReader(writer, kOid, s);
    takeVirtualHeartbeats(r);
    pushingWithOneReaderAtFirstUnacked();
    sink.drain(20);
    fireAt(105);
    EXPECT_EQ(1u, received().size());
    const bool listed = readerRW(r).pendingAckNode.inlineList != nullptr;
    const COMMENDSrWriterServiceWriterRW w = writerRW(writer);
    EXPECT_EQ(listed ? 1 : 0, w.readersAtFirstUnacked) << "listed " << listed;
    EXPECT_EQ(0, w.readersBehindFirstUnacked);
}

/* A reader without positive acknowledgments is never counted at or
 * behind the first unacknowledged number, so a firing that takes it off
 * the unicast pending list leaves the counts as they are: taking it out
 * of them dropped the acknowledging reader still at that number from the
 * count, and that reader's next acknowledgment was then refused. */
TEST_F(SrWriterVirtualHeartbeatTest, AReaderWithoutPositiveAcksLeavingTheListLeavesTheCounts)
{
    FixtureLocator u = addLocator(writer, kOid, sink.port(), false);
    onLocator(u, [](COMMENDWriterServiceLocatorRW &l) { l.highestSnSent = {0, 3}; });
    ReaderSetup acking = reader(0x1c7, u);
    acking.pending = true;
    acking.ackedSn = {0, 4};
    addReader(writer, kOid, acking); /* takes no virtual heartbeats: not visited */
    ReaderSetup quiet = reader(0x2c7, u);
    quiet.pending = true;
    quiet.positiveAcks = false;
    quiet.ackedSn = {0, 4};
    const REDAWeakReference r = addReader(writer, kOid, quiet);
    takeVirtualHeartbeats(r);
    pushingWithOneReaderAtFirstUnacked(); /* the acknowledging reader alone */
    sink.drain(20);
    fireAt(105);
    EXPECT_EQ(1u, received().size());
    EXPECT_EQ(nullptr, readerRW(r).pendingAckNode.inlineList);
    const COMMENDSrWriterServiceWriterRW w = writerRW(writer);
    EXPECT_EQ(1, w.readersAtFirstUnacked);
    EXPECT_EQ(0, w.readersBehindFirstUnacked);
}

/* The count wraps as a 32-bit wire counter: a writer whose count starts
 * at the top of the signed range (a large initial epoch) goes on to
 * 0x80000000 and then 0x80000001. */
TEST_F(SrWriterVirtualHeartbeatTest, TheCountWrapsPastTheSignedRange)
{
    FixtureLocator u = addLocator(writer, kOid, sink.port(), false);
    const REDAWeakReference r = addReader(writer, kOid, reader(0x1c7, u));
    takeVirtualHeartbeats(r);
    onWriter(writer, [](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &w) {
        w.virtualHeartbeatCount = 0x7fffffff;
    });
    sink.drain(20);
    for (uint32_t expected : {0x80000000u, 0x80000001u}) {
        fireAt(105 + static_cast<int32_t>(expected - 0x80000000u) * 5);
        const auto got = received();
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ(expected, got[0].second);
    }
}

TEST_F(SrWriterVirtualHeartbeatTest, InfinitePeriodEndsInAnInfiniteTime)
{
    onWriter(writer, [](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &w) {
        w.virtualHeartbeatPeriod = {0x7fffffff, 0xffffffffu};
    });
    fireAt(105);
    ASSERT_EQ(1u, events().size());
    EXPECT_TRUE(JIXNtpTime_isInfinite(events()[0].time));
    EXPECT_EQ(1, info.requests);
}

/* A firing that fails once it holds the writer keeps its event one
 * period on, and one that cannot enter the writer one second on: the
 * event is posted only when the writer is created, so without it the
 * writer would never send a HEARTBEAT_VIRTUAL again. The next firing,
 * with the failure gone, reaches the reader. */
TEST_F(SrWriterVirtualHeartbeatTest, FiringThatFailsIsTriedAgainOnePeriodOn)
{
    struct Case {
        const char *name;
        bool failList;   /* the publication side hands out no list */
        bool readerHeld; /* another cursor has the reader open */
        bool writerHeld; /* another cursor has the writer open */
        const char *logged;
        int32_t retryIn;             /* seconds to the next firing */
        bool noDestinations = false; /* the worker has no destination array */
    };
    const Case cases[] = {
        {"writer-info list fails", true, false, false, "onWriterInfoListRequest", 5},
        {"the reader's area cannot be modified", false, true, false, "!modify srw remote reader",
         5},
        {"the writer's area cannot be modified", false, false, true, "!modify srw writer", 1},
        {"no destination array", false, false, false, "worker-specific object", 1, true},
    };
    FixtureLocator u = addLocator(writer, kOid, sink.port(), false);
    const REDAWeakReference r = addReader(writer, kOid, reader(0x1c7, u));
    takeVirtualHeartbeats(r);
    int32_t at = 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sink.drain(20);
        info.fail = c.failList;
        const int32_t count0 = writerRW(writer).virtualHeartbeatCount;
        REDACursor *held = nullptr;
        if (c.readerHeld || c.writerHeld) {
            held = open(c.readerHeld ? COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER
                                     : COMMEND_SR_WRITER_TABLE_NAME_WRITER);
            ASSERT_NE(nullptr, held);
            ASSERT_TRUE(REDACursor_gotoWeakReference(held, nullptr, c.readerHeld ? &r : &writer));
            ASSERT_NE(nullptr, REDACursor_modifyReadWriteArea(held, nullptr));
        }
        {
            LogCapture log;
            std::optional<NoDestinationArray> noDestinations;
            if (c.noDestinations) noDestinations.emplace(worker, service->destinationArrays[0]);
            fireAt(at += 5);
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
        }
        if (held != nullptr) {
            REDACursor_finishReadWriteArea(held);
            release(held);
        }
        /* raised once the writer is held and the firing goes on */
        const int32_t counted = c.writerHeld || c.noDestinations ? 0 : 1;
        EXPECT_EQ(count0 + counted, writerRW(writer).virtualHeartbeatCount);
        EXPECT_TRUE(received(100).empty());
        ASSERT_EQ(1u, events().size()) << "the failed firing keeps its event";
        EXPECT_EQ(at + c.retryIn, events()[0].time.sec);

        info.fail = false;
        fireAt(at += c.retryIn);
        const auto got = received();
        ASSERT_EQ(1u, got.size()) << "the reader is reached again";
        EXPECT_EQ(0x1c7u, got[0].first);
        EXPECT_EQ(static_cast<uint32_t>(count0 + counted + 1), got[0].second);
        ASSERT_EQ(1u, events().size());
        EXPECT_EQ(at + 5, events()[0].time.sec);
    }
}

TEST_F(SrWriterVirtualHeartbeatTest, GoneWriterEndsTheEventForGood)
{
    struct Case {
        const char *name;
        bool failList;
        bool destroy;
        const char *logged; /* nullptr: silent */
        bool noDestinations = false; /* the worker has no destination array */
    };
    const Case cases[] = {
        {"writer destroyed", false, true, nullptr},
        {"gone, with no destination array", false, false, nullptr, true},
    };
    int32_t at = 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        at += 5;
        if (events().empty()) {
            /* Armed again the way creation arms it. */
            JIXEventGenerator *g = facade->head.eventGenerator;
            uint8_t storage[JIX_EVENT_STORAGE_SIZE] = {};
            std::memcpy(storage, &writer, sizeof writer);
            const JIXNtpTime time = {at, 0}, zero = {0, 0};
            ASSERT_TRUE(g->postEvent(g, &time, &zero,
                                     &service->sendHeartbeatVirtualListener.listener, storage,
                                     COMMEND_SR_WRITER_WRITER_STORAGE_COMPARE_LENGTH));
        }
        info.fail = c.failList;
        const int32_t count0 = c.logged == nullptr ? 0 : writerRW(writer).virtualHeartbeatCount;
        if (c.destroy) {
            ASSERT_EQ(1, service->base.destroyWriter(&service->base, kOid, worker));
            writers.clear();
        }
        LogCapture log;
        {
            std::optional<NoDestinationArray> noDestinations;
            if (c.noDestinations) noDestinations.emplace(worker, service->destinationArrays[0]);
            fireAt(at);
        }
        EXPECT_TRUE(events().empty());
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
            /* The count is taken before the request. */
            EXPECT_EQ(count0 + 1, writerRW(writer).virtualHeartbeatCount);
        } else {
            EXPECT_EQ("", log.text());
        }
    }
}

}  // namespace
