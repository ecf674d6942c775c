/* Tests of the reliable writer's NACK processing and repair scheduling:
 * keep-duration growth, NACK statistics, suppression, truncation, the
 * request sets of readers and multicast repair groups with their
 * thresholds, when the repair is scheduled (response delay, flow
 * controller), the pure NACK's pool copy, and the heartbeat re-arm. */
#include "reliability/SrWriterAckTestSupport.h"

#include "support/LogCapture.h"

namespace {

constexpr uint32_t kWriter = 0x502;


constexpr uint8_t kNotFinal = COMMEND_SR_WRITER_ACK_FLAG_ENDIANNESS;
constexpr uint8_t kPureNack =
    COMMEND_SR_WRITER_ACK_FLAG_ENDIANNESS | COMMEND_SR_WRITER_ACK_FLAG_PURE_NACK;

/* An event generator whose posts all fail. */
int refusePost(JIXEventGenerator *, const JIXNtpTime *, const JIXNtpTime *,
               const JIXEventGeneratorListener *, const void *, int)
{
    return 0;
}

class SrWriterNackTest : public SrWriterAckFixture {
protected:
    SrWriterNackTest() { oid = kWriter; }

    void SetUp() override
    {
        SrWriterAckFixture::SetUp();
        delay = true;
    }

    /* A NACK of the listed numbers in a set based at base. */
    std::vector<char> nack(uint32_t base, int32_t bits, const std::vector<uint32_t> &missing)
    {
        return ackBody(sn(base), bits, bitWords(base, bits, missing), ++count);
    }
    /* A repair group of the writer on a multicast destination; the
     * readers listed belong to it. */
    REDAWeakReference addGroup(const REDAWeakReference &writer,
                               const std::vector<REDAWeakReference> &members)
    {
        const FixtureLocator l = addLocator(writer, oid, sink.port(), true);
        const REDAWeakReference out =
            insertRepairGroup(database, recordArea, oid, l.destination, worker);
        for (const REDAWeakReference &m : members) {
            onReader(m, [&](COMMENDSrWriterServiceRemoteReaderRW &r) {
                r.groups[r.groupCount++] = out;
            });
        }
        return out;
    }
    COMMENDSrWriterServiceGroupRW groupRW(const REDAWeakReference &g)
    {
        COMMENDSrWriterServiceGroupRW out;
        std::memset(&out, 0, sizeof out);
        onRecord<COMMENDSrWriterServiceGroupRW>(
            COMMEND_SR_WRITER_TABLE_NAME_GROUP, g,
            [&](COMMENDSrWriterServiceGroupRW &a) { out = a; });
        return out;
    }
    std::vector<COMMENDSrWriterServiceSendDataEventStorage> sendDataEvents()
    {
        std::vector<COMMENDSrWriterServiceSendDataEventStorage> out;
        for (const JIXEventGeneratorEvent &e : pendingOf(service->sendDataListener)) {
            COMMENDSrWriterServiceSendDataEventStorage s;
            std::memcpy(&s, e.storage, sizeof s);
            out.push_back(s);
        }
        return out;
    }
    /* Gives the events' pool copies back (the send-data event is not
     * built here to do it). */
    void returnCopies(const REDAWeakReference &wr)
    {
        COMMENDSrWriterServiceWriterRO ro;
        ASSERT_TRUE(readWriter(wr, &ro, nullptr));
        for (const COMMENDSrWriterServiceSendDataEventStorage &s : sendDataEvents()) {
            if (s.nackCopy != nullptr) REDAFastBufferPool_returnBuffer(ro.nackBitmapPool, s.nackCopy);
        }
    }
    int inUse(const REDAWeakReference &wr)
    {
        COMMENDSrWriterServiceWriterRO ro;
        EXPECT_TRUE(readWriter(wr, &ro, nullptr));
        REDAFastBufferPoolInfo info;
        REDAFastBufferPool_getInfo(ro.nackBitmapPool, &info);
        return info.inUseCount;
    }

    UdpSink sink;
    int32_t count = 0;
};

TEST(SrWriterKeepDuration, GrowsByTheFactorWithinItsCap)
{
    const JIXNtpTime infinite = {0x7FFFFFFF, 0xFFFFFFFFu};
    const struct {
        JIXNtpTime current;
        int32_t factor;
        JIXNtpTime max;
        JIXNtpTime expected;
    } cases[] = {
        /* 1 s x 150 % with 655/65536 for 1/100: 1.499176025390625 s. */
        {{1, 0}, 150, {10, 0}, {1, 0x7FCA0000u}},
        {{2, 0x80000000u}, 200, infinite, {4, 0xFF4C0000u}},
        {{5, 0}, 150, {6, 0}, {6, 0}},
        {{0, 1}, 100, {1, 0}, {0, 0}},
        /* Past the seconds' sign bit the cap still holds. */
        {{0x40000000, 0x12345678u}, 300, infinite, infinite},
    };
    for (const auto &c : cases) {
        const JIXNtpTime got = COMMENDSrWriterService_growKeepDuration(c.current, c.factor, c.max);
        EXPECT_EQ(c.expected.sec, got.sec) << c.current.sec;
        EXPECT_EQ(c.expected.frac, got.frac) << c.current.sec;
    }
}

TEST(SrWriterRequestSet, UnionKeepsTheLowerBase)
{
    auto set = [](uint32_t base, int32_t bits, const std::vector<uint32_t> &on) {
        MIGRtpsBitmap b;
        std::memset(&b, 0, sizeof b);
        b.base = sn(base);
        b.numBits = bits;
        for (uint32_t s : on) {
            const REDASequenceNumber n = sn(s);
            MIGRtpsBitmap_setBit(&b, &n, 1);
        }
        return b;
    };
    auto bitsOf = [](const MIGRtpsBitmap &b) {
        std::vector<uint32_t> out;
        for (int i = 0; i < b.numBits; ++i) {
            uint32_t v = 0;
            const REDASequenceNumber n = sn(b.base.low + static_cast<uint32_t>(i));
            MIGRtpsBitmap_getBit(&b, &v, &n);
            if (v) out.push_back(n.low);
        }
        return out;
    };
    /* The incoming set starts lower: it becomes the base. */
    MIGRtpsBitmap dst = set(10, 256, {12, 20});
    MIGRtpsBitmap src = set(5, 8, {6, 11});
    COMMENDSrWriterService_uniteRequest(&dst, &src, 0);
    EXPECT_TRUE(isSn(dst.base, 5));
    EXPECT_EQ(256, dst.numBits);
    EXPECT_EQ((std::vector<uint32_t>{6, 11, 12, 20}), bitsOf(dst));
    /* Higher: merged in place. */
    dst = set(5, 256, {6});
    src = set(9, 4, {9, 12});
    COMMENDSrWriterService_uniteRequest(&dst, &src, 1);
    EXPECT_EQ((std::vector<uint32_t>{6, 9, 12}), bitsOf(dst));
    /* Beyond the reader's window: the reader's set starts over. */
    dst = set(5, 16, {6});
    src = set(40, 4, {41});
    COMMENDSrWriterService_uniteRequest(&dst, &src, 1);
    EXPECT_TRUE(isSn(dst.base, 40));
    EXPECT_EQ((std::vector<uint32_t>{41}), bitsOf(dst));
}

TEST_F(SrWriterNackTest, KeepDurationGrowsOncePerHoldOffUpToItsMaximum)
{
    const REDAWeakReference wr = writerWith(20, 1, [](COMMENDSrWriterServiceWriterProperty &p) {
        p.adaptiveKeepDuration = 1;
        p.minKeepDuration = JIXNtpTime{1, 0};
        p.maxKeepDuration = JIXNtpTime{2, 0};
        p.keepDurationIncreaseFactor = 150;
    });
    onWriter(wr, [](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &w) {
        w.currentKeepDuration = JIXNtpTime{1, 0};
        w.keepDurationHoldOff = JIXNtpTime{0, 0x40000000u}; /* 250 ms */
        w.nextKeepDurationIncreaseTime = JIXNtpTime{0, 0};
    });
    readerAt(wr, 0x207, 1, [](ReaderSetup &s) { s.positiveAcks = false; });
    const REDAWeakReference r = readerAt(wr, 0x107, 3);
    primeCounts(wr);
    const struct {
        int32_t sec;
        uint32_t frac;
        JIXNtpTime expected;
        int changes;
    } steps[] = {
        {100, 0, {1, 0x7FCA0000u}, 1},
        {100, 0x20000000u, {1, 0x7FCA0000u}, 1}, /* within the hold-off */
        {100, 0x40000000u, {1, 0x7FCA0000u}, 1}, /* at its end: not later */
        {100, 0x40000001u, {2, 0}, 2},           /* 2.2475... capped at 2 s */
        {101, 0, {2, 0}, 2},                     /* at the maximum */
    };
    for (const auto &s : steps) {
        clock.set(s.sec, s.frac);
        deliver(r, nack(3, 4, {3, 4}), kNotFinal);
        const COMMENDSrWriterServiceWriterRW w = writerRW(wr);
        EXPECT_EQ(0, JIXNtpTime_compare(s.expected, w.currentKeepDuration)) << s.frac;
        EXPECT_EQ(s.changes, standIn.count(jixtest::StandInSlot::onKeepDurationChange));
    }
    const COMMENDSrWriterServiceWriterRW w = writerRW(wr);
    const JIXNtpTime ackTime = {102, 0};
    EXPECT_EQ(0, JIXNtpTime_compare(ackTime, w.keepDurationAckTime));
    const JIXNtpTime next = {101, 0x40000000u};
    EXPECT_EQ(0, JIXNtpTime_compare(next, w.nextKeepDurationIncreaseTime));
}

TEST_F(SrWriterNackTest, NacksAreCountedWithTheirHeaderOctets)
{
    const REDAWeakReference wr = writerWith(20, 1);
    const REDAWeakReference r = readerAt(wr, 0x107, 3);
    primeCounts(wr);
    deliver(r, nack(3, 40, {3, 40}), kNotFinal); /* 12 + 8 + 4 octets of body */
    deliver(r, ackBody(sn(3), 0, {}, ++count), kNotFinal); /* not final: a NACK too */
    const COMMENDSrWriterServiceRemoteReaderRW rr = readerRW(r);
    EXPECT_EQ(2u, rr.statistics.received_nack_count);
    EXPECT_EQ(2u, rr.statistics.received_nack_count_change);
    EXPECT_EQ(36u + 28u, rr.statistics.received_nack_bytes);
    EXPECT_EQ(0u, rr.statistics.received_ack_count);
    EXPECT_EQ(36u + 28u, writerRW(wr).statistics.received_nack_bytes);
}

TEST_F(SrWriterNackTest, RepeatedRequestIsSuppressedUntilExactlyTheDuration)
{
    const REDAWeakReference wr = writerWith(20, 1, [](COMMENDSrWriterServiceWriterProperty &p) {
        p.nackSuppressionDuration = JIXNtpTime{0, 0x80000000u};
    });
    const REDAWeakReference r = readerAt(wr, 0x107, 3);
    primeCounts(wr);
    deliver(r, nack(3, 8, {5, 6}), kNotFinal);
    ASSERT_EQ(1u, sendDataEvents().size());
    EXPECT_TRUE(isSn(readerRW(r).lastNackFirstSn, 5));
    /* The repair that answered it went out at 100 s. */
    onReader(r, [](COMMENDSrWriterServiceRemoteReaderRW &rr) {
        rr.lastNackTime = JIXNtpTime{100, 0};
    });
    const struct {
        int32_t sec;
        uint32_t frac;
        uint32_t first;
        size_t events;
    } steps[] = {
        {100, 0x7FFFFFFFu, 5, 1}, /* same first, within the duration */
        {100, 0x7FFFFFFFu, 4, 1}, /* a lower first as well */
        {100, 0x7FFFFFFFu, 7, 2}, /* a higher first is taken at once */
        {100, 0x80000000u, 7, 3}, /* the duration has passed exactly */
    };
    for (const auto &s : steps) {
        clock.set(s.sec, s.frac);
        deliver(r, nack(3, 8, {s.first, 9}), kNotFinal);
        EXPECT_EQ(s.events, sendDataEvents().size()) << s.first << " at " << s.frac;
    }
    /* Suppressed NACKs are counted as received too. */
    EXPECT_EQ(5u, readerRW(r).statistics.received_nack_count);
}

TEST_F(SrWriterNackTest, PureNackTravelsWithItsOwnTruncatedCopy)
{
    const REDAWeakReference wr = writerWith(10, 1);
    const REDAWeakReference r = readerAt(wr, 0x107, 3);
    primeCounts(wr);
    deliver(r, nack(8, 16, {8, 10, 12}), kPureNack);
    const std::vector<COMMENDSrWriterServiceSendDataEventStorage> events = sendDataEvents();
    ASSERT_EQ(1u, events.size());
    ASSERT_NE(nullptr, events[0].nackCopy);
    EXPECT_EQ(0, REDAWeakReference_compare(&events[0].remoteReader, &r));
    EXPECT_TRUE(isSn(events[0].nackCopy->base, 8));
    EXPECT_EQ(3, events[0].nackCopy->numBits); /* cut at lastAvailableSn 10 */
    EXPECT_EQ(0xA0000000u, events[0].nackCopy->bits[0]);
    /* The event runs at the response time with the snooze given. */
    const JIXEventGeneratorEvent e = pendingOf(service->sendDataListener)[0];
    const JIXNtpTime at = {100, 0x80000000u};
    EXPECT_EQ(0, JIXNtpTime_compare(at, e.time));
    EXPECT_EQ(0, JIXNtpTime_compare(snoozeOf, e.snooze));
    /* The reader's own set is left alone by a pure NACK. */
    const COMMENDSrWriterServiceRemoteReaderRW rr = readerRW(r);
    uint32_t bit = 1;
    const REDASequenceNumber eight = sn(8);
    MIGRtpsBitmap_getBit(&rr.nackBitmap, &bit, &eight);
    EXPECT_EQ(0u, bit);
    EXPECT_EQ(1, inUse(wr));
    returnCopies(wr);
}

/* A response window that reaches infinity (an infinite maximum NACK
 * response delay, or one whose end passes the largest time) bounds
 * nothing: the event thread sleeps until the smallest latest fire time of
 * its events, so a send-data event whose latest fire time is infinite
 * would be repaired only when some other event woke the thread. The event
 * wakes it at its response time instead; a finite window is kept. */
TEST_F(SrWriterNackTest, AResponseWindowReachingInfinityStillWakesTheEventThread)
{
    const JIXNtpTime infinite = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    const struct {
        const char *name;
        JIXNtpTime window;
        bool wakesAtTheResponseTime;
    } cases[] = {
        {"infinite window", infinite, true},
        {"window past the largest time", {0x7FFFFFF0, 0}, true},
        {"finite window", {2, 0x40000000u}, false},
    };
    const REDAWeakReference wr = writerWith(10, 1);
    uint32_t readerId = 0x107;
    size_t posted = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        snoozeOf = c.window;
        const REDAWeakReference r = readerAt(wr, readerId++, 3);
        primeCounts(wr);
        deliver(r, nack(3, 8, {5, 6}), kNotFinal);
        /* newest first: this reader's event */
        const std::vector<JIXEventGeneratorEvent> events = pendingOf(service->sendDataListener);
        ASSERT_EQ(++posted, events.size());
        const JIXEventGeneratorEvent &e = events[0];
        ASSERT_FALSE(JIXNtpTime_isInfinite(e.time));
        const JIXNtpTime expected =
            c.wakesAtTheResponseTime ? e.time : JIXNtpTime_addSaturating(e.time, c.window);
        EXPECT_EQ(0, JIXNtpTime_compare(expected, e.latestFireTime))
            << e.latestFireTime.sec << "." << e.latestFireTime.frac << " for a time of "
            << e.time.sec << "." << e.time.frac;
    }
}

TEST_F(SrWriterNackTest, PoolCopyIsGivenBackWhenPostingFailsAndExhaustionDrops)
{
    const REDAWeakReference wr = writerWith(10, 1);
    const REDAWeakReference r = readerAt(wr, 0x107, 3);
    primeCounts(wr);
    LogCapture log;
    ScopedCommendMasks masks(0xFFFF, 0x3);
    /* Posting fails: the copy is back in the pool at once. */
    JIXEventGenerator refusing = {refusePost};
    JIXEventGenerator *real = facade->head.eventGenerator;
    facade->head.eventGenerator = &refusing;
    deliver(r, nack(4, 4, {4}), kPureNack);
    facade->head.eventGenerator = real;
    EXPECT_TRUE(log.contains("!add event")) << log.text();
    EXPECT_EQ(0, inUse(wr));
    /* A pool of one copy, held by a pending event: the next is dropped. */
    REDAFastBufferPoolProperty one = {{1, 1, 0}, 0, 0, 0};
    REDAFastBufferPool *small = REDAFastBufferPool_new(sizeof(MIGRtpsBitmap), 4, &one);
    ASSERT_NE(nullptr, small);
    REDAFastBufferPool *own = nullptr;
    {
        REDACursor *c = open(COMMEND_SR_WRITER_TABLE_NAME_WRITER);
        ASSERT_TRUE(REDACursor_gotoWeakReference(c, nullptr, &wr));
        auto *ro = static_cast<COMMENDSrWriterServiceWriterRO *>(REDACursor_getReadOnlyAreaFnc(c));
        own = ro->nackBitmapPool;
        ro->nackBitmapPool = small;
        release(c);
    }
    log.clear();
    deliver(r, nack(5, 4, {5}), kPureNack);
    deliver(r, nack(6, 4, {6}), kPureNack);
    EXPECT_EQ(1u, sendDataEvents().size());
    EXPECT_TRUE(log.contains("!get nack bitmap")) << log.text();
    returnCopies(wr);
    {
        REDACursor *c = open(COMMEND_SR_WRITER_TABLE_NAME_WRITER);
        ASSERT_TRUE(REDACursor_gotoWeakReference(c, nullptr, &wr));
        static_cast<COMMENDSrWriterServiceWriterRO *>(REDACursor_getReadOnlyAreaFnc(c))
            ->nackBitmapPool = own;
        release(c);
    }
    REDAFastBufferPool_delete(small);
}

TEST_F(SrWriterNackTest, RequestsOfAReaderInNoGroupAreUnitedUntilAnswered)
{
    const REDAWeakReference wr = writerWith(30, 1);
    const REDAWeakReference r = readerAt(wr, 0x107, 3);
    primeCounts(wr);
    deliver(r, nack(3, 8, {4, 6}), kNotFinal);
    deliver(r, nack(5, 8, {9}), kNotFinal);
    const COMMENDSrWriterServiceRemoteReaderRW rr = readerRW(r);
    EXPECT_NE(0u, rr.flags & COMMEND_SR_WRITER_READER_FLAG_RESPONSE_PENDING);
    /* The second ACKNACK moved ackedSn to 5 and reset the set there. */
    EXPECT_TRUE(isSn(rr.nackBitmap.base, 5));
    std::vector<uint32_t> set;
    for (uint32_t s = 5; s < 20; ++s) {
        uint32_t v = 0;
        const REDASequenceNumber n = sn(s);
        MIGRtpsBitmap_getBit(&rr.nackBitmap, &v, &n);
        if (v) set.push_back(s);
    }
    EXPECT_EQ(std::vector<uint32_t>{9}, set);
    /* Each request is an event of its own that names only the reader. */
    const std::vector<COMMENDSrWriterServiceSendDataEventStorage> events = sendDataEvents();
    ASSERT_EQ(2u, events.size());
    for (const auto &e : events) EXPECT_EQ(nullptr, e.nackCopy);
}

TEST_F(SrWriterNackTest, GroupsGoToMulticastOnceEnoughDistinctReadersAsked)
{
    /* For each threshold, which NACKs (by reader index) switch the group to
     * multicast: resendByMulticast after each step. */
    const struct {
        int32_t threshold;
        std::vector<int> askers;
        std::vector<bool> multicast;
    } cases[] = {
        {1, {0}, {true}},
        {2, {0, 0, 1}, {false, false, true}},
        {3, {0, 1, 1, 0, 2}, {false, false, false, false, true}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.threshold);
        const REDAWeakReference wr = writerWith(30, 1, [&](COMMENDSrWriterServiceWriterProperty &p) {
            p.multicastRepairThreshold = c.threshold;
        });
        std::vector<REDAWeakReference> readers;
        for (uint32_t i = 0; i < 3; ++i) readers.push_back(readerAt(wr, 0x107 + 0x100 * i, 3));
        const REDAWeakReference g = addGroup(wr, readers);
        primeCounts(wr);
        for (size_t i = 0; i < c.askers.size(); ++i) {
            const uint32_t missing = 10 + static_cast<uint32_t>(i);
            deliver(readers[static_cast<size_t>(c.askers[i])], nack(3, 16, {missing}), kNotFinal);
            const COMMENDSrWriterServiceGroupRW gr = groupRW(g);
            EXPECT_EQ(c.multicast[i],
                      (gr.flags & COMMEND_SR_WRITER_GROUP_FLAG_RESEND_BY_MULTICAST) != 0)
                << "step " << i;
            EXPECT_NE(0, gr.flags & COMMEND_SR_WRITER_GROUP_FLAG_RESPONSE_PENDING);
            EXPECT_EQ(0, REDAWeakReference_compare(&gr.firstReader, &readers[c.askers[0]]));
            /* The group's set is the union of every request so far. */
            for (uint32_t s = 10; s <= missing; ++s) {
                uint32_t v = 0;
                const REDASequenceNumber n = sn(s);
                ASSERT_EQ(1, MIGRtpsBitmap_getBit(&gr.nackBitmap, &v, &n));
                EXPECT_EQ(1u, v) << s;
            }
        }
        /* The readers' own sets are not used while they are in groups. */
        EXPECT_EQ(0u, readerRW(readers[0]).flags & COMMEND_SR_WRITER_READER_FLAG_RESPONSE_PENDING);
        ++oid;
    }
}

TEST_F(SrWriterNackTest, AsynchronousWriterSchedulesTheRepairNow)
{
    delay = false;
    const REDAWeakReference wr = writerWith(20, 1);
    const REDAWeakReference r = readerAt(wr, 0x107, 3);
    primeCounts(wr);
    /* Any token bucket makes the writer asynchronous; it is not used here. */
    int bucket = 0;
    {
        REDACursor *c = open(COMMEND_SR_WRITER_TABLE_NAME_WRITER);
        ASSERT_TRUE(REDACursor_gotoWeakReference(c, nullptr, &wr));
        static_cast<COMMENDSrWriterServiceWriterRO *>(REDACursor_getReadOnlyAreaFnc(c))
            ->tokenBucket = reinterpret_cast<JIXEventJobDispatcherTokenBucket *>(&bucket);
        release(c);
    }
    clock.set(123, 0x1000);
    deliver(r, nack(3, 8, {4}), kNotFinal);
    const std::vector<JIXEventGeneratorEvent> events = pendingOf(service->sendDataListener);
    ASSERT_EQ(1u, events.size());
    const JIXNtpTime at = {123, 0x1000};
    EXPECT_EQ(0, JIXNtpTime_compare(at, events[0].time));
    EXPECT_EQ(0, events[0].snooze.sec);
    EXPECT_EQ(0u, events[0].snooze.frac);
    EXPECT_EQ(1, stateRequests);
    {
        REDACursor *c = open(COMMEND_SR_WRITER_TABLE_NAME_WRITER);
        ASSERT_TRUE(REDACursor_gotoWeakReference(c, nullptr, &wr));
        static_cast<COMMENDSrWriterServiceWriterRO *>(REDACursor_getReadOnlyAreaFnc(c))
            ->tokenBucket = nullptr;
        release(c);
    }
}

TEST_F(SrWriterNackTest, ChangedHeartbeatPeriodReArmsTheHeartbeatEvent)
{
    const REDAWeakReference wr = writerWith(20, 1, [](COMMENDSrWriterServiceWriterProperty &p) {
        p.heartbeatPeriod = JIXNtpTime{3, 0};
        p.fastHeartbeatPeriod = JIXNtpTime{0, 0x40000000u};
        p.lateJoinerHeartbeatPeriod = JIXNtpTime{1, 0};
    });
    const REDAWeakReference r = readerAt(wr, 0x107, 3);
    primeCounts(wr);
    onWriter(wr, [](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &w) {
        w.currentHeartbeatPeriod = JIXNtpTime{3, 0};
    });
    const size_t before = pendingOf(service->sendHeartbeatListener).size();
    /* The period in force is unchanged: nothing is posted. */
    deliver(r, nack(3, 8, {4}), kNotFinal);
    EXPECT_EQ(before, pendingOf(service->sendHeartbeatListener).size());
    onWriter(wr, [](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &w) {
        w.useFastHeartbeat = 1;
    });
    clock.set(104, 0);
    deliver(r, nack(3, 8, {5}), kNotFinal);
    const std::vector<JIXEventGeneratorEvent> events = pendingOf(service->sendHeartbeatListener);
    /* A pending one of the writer is moved, not doubled. */
    ASSERT_EQ(std::max<size_t>(before, 1), events.size());
    const JIXNtpTime at = {104, 0};
    EXPECT_EQ(0, JIXNtpTime_compare(at, events[0].time));
    COMMENDSrWriterServiceHeartbeatEventStorage storage;
    std::memcpy(&storage, events[0].storage, sizeof storage);
    EXPECT_EQ(0, REDAWeakReference_compare(&storage.writerWR, &wr));
    const COMMENDSrWriterServiceWriterRW w = writerRW(wr);
    EXPECT_EQ(storage.epoch, w.heartbeatEventEpoch);
    EXPECT_EQ(0, JIXNtpTime_compare(w.fastHeartbeatPeriod, w.currentHeartbeatPeriod));
    EXPECT_EQ(0, JIXNtpTime_compare(w.fastHeartbeatPeriod, w.lateJoinerHeartbeatPeriod));
}

}  // namespace
