/* The send-window and acknowledgment-delay events of the reliable writer:
 * the window arithmetic (64-bit, clamped), the NACK and ratio modes, the
 * keep-duration shrink and the moving of the first unacknowledged number
 * for readers without positive acknowledgments. */
#include "reliability/SrWriterTableFixture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

namespace {

// The test cases on the fixture each create one writer under this object id, so records of
// separate writers cannot be mixed up within a case.
constexpr uint32_t kOid = 0x3c2;
constexpr JIXNtpTime kZero = {0, 0};
// The time that stands for no run or no expiry. An event given it stays posted but is not due,
// which differs from a handler returning 0 and ending the event.
constexpr JIXNtpTime kInfinite = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};

// The high half is always zero here, which is why the checks further down can compare the low half
// alone.
REDASequenceNumber sn(uint32_t low) { return REDASequenceNumber{0, low}; }

// Both functions take a percentage factor, divide with truncation and then clamp. Growth also adds
// at least one, because 1 x 105 / 100 truncates to 1 and a small window would never leave its
// size. The large rows pin the 64-bit product: 2000000000 x 105 does not fit in 32 bits although
// the result, 2100000000, does.
TEST(SrWriterSendWindowArithmeticTest, GrowAndShrinkTable)
{
    struct Case {
        const char *name;
        bool grow;
        // Growing uses only max, while shrinking uses both bounds. The min of a growing row is
        // there to fill the column and has no effect on the result.
        int32_t size, factor, min, max;
        int32_t expected;
    };
    const Case cases[] = {
        {"1 grows to 2 at 105 (at least one more)", true, 1, 105, 1, 256, 2},
        {"100 grows to 105", true, 100, 105, 1, 256, 105},
        {"growth capped at max", true, 250, 105, 1, 256, 256},
        {"at max: unchanged", true, 256, 105, 1, 256, 256},
        {"2e9 grows by 5% without overflow", true, 2000000000, 105, 1, INT32_MAX, 2100000000},
        {"near INT32_MAX grows to the max without overflow", true, 2100000000, 105, 1, INT32_MAX,
         INT32_MAX},
        {"large window, large max", true, 1500000000, 120, 1, 2100000000, 1800000000},
        {"10 shrinks to 8 at 50 with min 8", false, 10, 50, 8, 256, 8},
        {"256 shrinks to 128", false, 256, 50, 8, 256, 128},
        {"at min: unchanged", false, 8, 50, 8, 256, 8},
        {"near INT32_MAX shrinks without overflow", false, 2000000000, 50, 1, INT32_MAX,
         1000000000},
        {"a decrease factor above 100 is held at max", false, 200, 150, 1, 256, 256},
    };
    for (const Case &c : cases) {
        // Shrinking needs max as well as min because its factor may exceed 100: 200 x 150 / 100 is
        // 300, which is then held at 256. With a normal factor the lower bound decides, as 10 x 50
        // / 100 is 5 and is raised to 8.
        const int32_t got =
            c.grow ? COMMENDSrWriterService_growSendWindow(c.size, c.factor, c.max)
                   : COMMENDSrWriterService_shrinkSendWindow(c.size, c.factor, c.min, c.max);
        EXPECT_EQ(c.expected, got) << c.name;
    }
}

// The expected values fix the rounding bit for bit. They fit a percentage taken as factor x 655 /
// 65536, so 95 gives 62225 / 65536, or 0xF311 / 0x10000. One second therefore becomes 0xF3110000
// and not the 0xF3333333 of a true 0.95. Changing the arithmetic to a plain division by 100 would
// fail these rows.
TEST(SrWriterSendWindowArithmeticTest, KeepDurationScalesExactly)
{
    struct Case {
        const char *name;
        JIXNtpTime in;
        int32_t factor;
        JIXNtpTime out;
    };
    // The product is truncated: 0x00418937 x 62225 / 65536 is 4077977.6 and gives 0x003E3999. The
    // last row needs about 79 bits before the division, so a plain 64-bit product would overflow.
    // In the 150 row the fraction carries into the seconds, as 149917.6 s shows.
    const Case cases[] = {
        {"1 s at 95", {1, 0}, 95, {0, 0xF3110000u}},
        {"1 ms at 95", {0, 0x00418937u}, 95, {0, 0x003E3999u}},
        {"0.5 s at 95", {0, 0x80000000u}, 95, {0, 0x79888000u}},
        {"100000 s at 150", {100000, 0}, 150, {0x2499D, 0x9A400000u}},
        {"the largest value at 95 (a wide product)",
         {0x7FFFFFFF, 0xFFFFFFFFu},
         95,
         {0x79887FFF, 0xFFFFFFFFu}},
    };
    for (const Case &c : cases) {
        const JIXNtpTime got = COMMENDSrWriterService_scaleKeepDuration(c.in, c.factor);
        EXPECT_EQ(c.out.sec, got.sec) << c.name;
        EXPECT_EQ(c.out.frac, got.frac) << c.name;
    }
}

/* A sample listener that answers onFirstNonElapsedSnUpdate from the test
 * and passes everything else to the stand-in. */
struct AckDelayListener {
    // Must stay the first member: the callback receives a pointer to this field and casts it back
    // to the whole object. The writer is given this address, so the object has to outlive the
    // handler runs of its test.
    COMMENDWriterSampleListener listener;
    // The defaults answer that no sample is still waiting and no expiry is known. A test sets both
    // fields before a run to choose what the handler is told.
    REDASequenceNumber nextSn = COMMEND_SR_WRITER_SN_NONE;
    JIXNtpTime nextTime = kInfinite;
    int fail = 0;
    int calls = 0;
    // Records whether the latest call was handed a keep duration. The handler passes one when it
    // has just shrunk it and null otherwise, so this tells the two kinds of run apart.
    bool gotKeepDuration = false;
    JIXNtpTime keepDuration = kZero;

    explicit AckDelayListener(const COMMENDWriterSampleListener &base) : listener(base)
    {
        // Replaces this one slot in the copied listener. The lambda captures nothing, as it must
        // to convert to a plain function pointer, and so finds its state through the listener
        // argument.
        listener.onFirstNonElapsedSnUpdate =
            [](const COMMENDWriterSampleListener *l, const COMMENDWriterHandle *,
               REDASequenceNumber *ackDelaySn, JIXNtpTime *ackDelayTime, JIXNtpTime *keep,
               const JIXNtpTime *, REDAWorker *) -> int {
            AckDelayListener *me =
                reinterpret_cast<AckDelayListener *>(const_cast<COMMENDWriterSampleListener *>(l));
            ++me->calls;
            me->gotKeepDuration = keep != nullptr;
            if (keep != nullptr) me->keepDuration = *keep;
            // A failing call is still counted, and its keep duration recorded, but both outputs
            // stay unwritten. The handler then has to work from the values already in the writer's
            // record.
            if (me->fail) return 0;
            *ackDelaySn = me->nextSn;
            *ackDelayTime = me->nextTime;
            return 1;
        };
    }
};

// The tests drive the two handlers in two ways. Calling run directly shows the return value and
// the next time a handler asks for, at whatever time the test picks. Firing the generator with
// fireAt also shows what becomes of the posted event. In both cases the state is prepared through
// onWriter and read back through writerRW.
class SrWriterSendWindowTest : public SrWriterTableFixture {
protected:
    void SetUp() override
    {
        SrWriterTableFixture::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the
        // service pointer without checking it.
        ASSERT_NE(nullptr, service);
    }

    /* A writer with a dynamic window [8, 256] updated every second. */
    REDAWeakReference windowWriter(int32_t mode)
    {
        const REDAWeakReference w = makeWriter(kOid, [](COMMENDSrWriterServiceWriterProperty &p) {
            p.minSendWindowSize = 8;
            p.maxSendWindowSize = 256;
            p.sendWindowUpdatePeriod = {1, 0};
            p.sendWindowIncreaseFactor = 105;
            p.sendWindowDecreaseFactor = 50;
            p.samplesPerHeartbeat = 5;
        });
        // The mode and the reader count are written straight into the record after creation. No
        // reader is matched here, and a count of zero would take the separate path without readers
        // instead of the adaptation under test.
        onWriter(w, [&](COMMENDSrWriterServiceWriterRO &ro, COMMENDSrWriterServiceWriterRW &rw) {
            ro.sendWindowMode = mode;
            rw.activeReaderCount = 1;
        });
        return w;
    }

    /* Runs an event handler directly with storage {writer}. */
    int run(JIXEventGeneratorListener_onEventFunction handler, const JIXEventGeneratorListener *l,
            const REDAWeakReference &writer, const JIXNtpTime &now, JIXNtpTime *newTime)
    {
        // The handler finds its writer through the weak reference at the start of the event
        // storage, so this copy is the only link between the call and the record.
        alignas(8) unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
        std::memcpy(storage, &writer, sizeof writer);
        // Both outputs start with values no run should leave behind. A handler that returns
        // nonzero without setting the snooze time to zero fails the check below, and a next time
        // left unset shows up as -1.
        JIXNtpTime snooze = {9, 9};
        *newTime = {-1, 0};
        const int r = handler(l, newTime, &snooze, &now, &now, &kZero, storage, worker);
        // A return of 0 ends the event, so its output times no longer matter and are not checked.
        if (r) {
            EXPECT_EQ(0, snooze.sec);
            EXPECT_EQ(0u, snooze.frac);
        }
        return r;
    }
    int window(const REDAWeakReference &w, const JIXNtpTime &now, JIXNtpTime *newTime)
    {
        return run(COMMENDSrWriterService_onSendWindowEvent, &service->sendWindowListener.listener,
                   w, now, newTime);
    }
    int ackDelay(const REDAWeakReference &w, const JIXNtpTime &now, JIXNtpTime *newTime)
    {
        return run(COMMENDSrWriterService_onAckDelayUpdateEvent,
                   &service->ackDelayUpdateListener.listener, w, now, newTime);
    }
    // Stands in for the writes and repairs of one period. The handler zeroes both counts on each
    // run, so they have to be set again before the next one.
    void setPeriodCounts(const REDAWeakReference &w, int32_t writes, int32_t repairs)
    {
        onWriter(w, [&](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &rw) {
            rw.pushedSampleCount = writes;
            rw.resentSampleCount = repairs;
        });
    }
};

// The ratio is writes over repairs within one period, measured against a threshold of 2. One low
// period is not enough: the shrink waits for the third in a row, and after it the window may not
// grow until a run later than the hold-off time.
TEST_F(SrWriterSendWindowTest, RatioModeShrinksOnTheThirdLowPeriodThenWaitsTwoPeriods)
{
    const REDAWeakReference w = windowWriter(COMMEND_SR_WRITER_SEND_WINDOW_MODE_RATIO);
    ASSERT_EQ(256, writerRW(w).sendWindowSize);
    /* The event creation posted is due one period after creation. */
    ASSERT_EQ(1u, pendingOf(service->sendWindowListener).size());
    EXPECT_EQ(101, pendingOf(service->sendWindowListener)[0].time.sec);

    struct Step {
        int32_t sec;
        int32_t writes, repairs;
        int32_t expectedWindow;
    };
    // The window goes 256 x 50 / 100 = 128 at 103, then 128 x 105 / 100 = 134 at 106 and 134 x 105
    // / 100 = 140 at 107, truncated each time. The periods at 104 and 105 have no repairs at all
    // and would otherwise grow it.
    const Step steps[] = {
        {101, 1, 1, 256}, /* ratio 1 < 2: first low period */
        {102, 3, 2, 256}, /* second */
        {103, 0, 5, 128}, /* third: shrink, hold off until 105 */
        {104, 9, 0, 128}, /* held off: no growth */
        {105, 9, 0, 128}, /* not later than the hold-off time yet */
        {106, 9, 0, 134}, /* grows again: 128 x 105 / 100 */
        {107, 4, 2, 140}, /* ratio 2 at the threshold: grows */
    };
    for (const Step &s : steps) {
        setPeriodCounts(w, s.writes, s.repairs);
        // Fired through the generator, so each step depends on the previous run having rescheduled
        // the event exactly one second on. The steps must stay in order and one second apart.
        fireAt(s.sec);
        const COMMENDSrWriterServiceWriterRW rw = writerRW(w);
        EXPECT_EQ(s.expectedWindow, rw.sendWindowSize) << "at " << s.sec;
        EXPECT_EQ(s.expectedWindow, rw.statistics.send_window_size) << "at " << s.sec;
        EXPECT_EQ(0, rw.pushedSampleCount) << "at " << s.sec;
        EXPECT_EQ(0, rw.resentSampleCount) << "at " << s.sec;
        const std::vector<JIXEventGeneratorEvent> pending = pendingOf(service->sendWindowListener);
        ASSERT_EQ(1u, pending.size()) << "at " << s.sec;
        EXPECT_EQ(s.sec + 1, pending[0].time.sec) << "at " << s.sec;
    }
    const COMMENDSrWriterServiceWriterRW rw = writerRW(w);
    // The value equals samplesPerHeartbeat as set in windowWriter. It was set by the shrink at 103
    // and the later growth leaves it alone.
    EXPECT_EQ(5, rw.samplesSinceHeartbeat) << "the shrink forces the next piggyback heartbeat";
    EXPECT_EQ(140, standIn.sendWindow());
    // The size before the last change, which was the growth from 134 to 140.
    EXPECT_EQ(134, rw.previousSendWindowSize);
}

// In this mode the handler compares the total of received NACKs with the mark kept from the last
// run. A higher total shrinks the window and moves the mark; an equal one grows it.
TEST_F(SrWriterSendWindowTest, NackModeShrinksOnNewNacksElseGrowsAndLogs)
{
    const REDAWeakReference w = windowWriter(COMMEND_SR_WRITER_SEND_WINDOW_MODE_NACKS);
    onWriter(w, [](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &rw) {
        rw.sendWindowSize = 10;
        rw.minSendWindowSize = 8;
    });
    LogCapture log;
    ScopedCommendMasks masks(0xFFFF, 0x7);
    JIXNtpTime next;
    // The total rises to 3 above the mark, so the first run shrinks. The second run finds total
    // and mark both at 3 and therefore grows, without the test changing anything in between.
    onWriter(w, [](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &rw) {
        rw.statistics.received_nack_count = 3;
    });
    ASSERT_EQ(1, window(w, {200, 0}, &next));
    EXPECT_EQ(201, next.sec);
    EXPECT_EQ(8, writerRW(w).sendWindowSize) << "10 x 50 / 100 raised to the minimum";
    EXPECT_EQ(3, writerRW(w).sendWindowMark);
    EXPECT_TRUE(log.contains("send window size decreased, new value 8")) << log.text();
    ASSERT_EQ(1, window(w, {201, 0}, &next));
    EXPECT_EQ(9, writerRW(w).sendWindowSize) << "no new NACK: 8 x 105 / 100 is 8, so 9";
    EXPECT_TRUE(log.contains("send window size increased, new value 9")) << log.text();

    /* Without matched readers mode 1 leaves the window alone. */
    onWriter(w, [](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &rw) {
        rw.activeReaderCount = 0;
    });
    // Unlike the ratio mode, which jumps to the maximum when no reader is matched, this run keeps
    // 9 and still asks to be run again.
    ASSERT_EQ(1, window(w, {202, 0}, &next));
    EXPECT_EQ(9, writerRW(w).sendWindowSize);
}

// With no reader there is nothing to adapt to, so the window goes from 8 straight to 256 without
// passing through the growth factor. The sample listener hears of it only when the size really
// changes.
TEST_F(SrWriterSendWindowTest, NoReaderGoesToMaxAndAnInfinitePeriodNeverRunsAgain)
{
    const REDAWeakReference w = windowWriter(COMMEND_SR_WRITER_SEND_WINDOW_MODE_RATIO);
    onWriter(w, [](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &rw) {
        rw.activeReaderCount = 0;
        rw.sendWindowSize = 8;
        rw.sendWindowUpdatePeriod = kInfinite;
    });
    // Drops the calls recorded while the writer was created, so the counts below cover the two
    // handler runs alone.
    standIn.clearCalls();
    JIXNtpTime next;
    ASSERT_EQ(1, window(w, {300, 0}, &next));
    EXPECT_EQ(256, writerRW(w).sendWindowSize);
    EXPECT_EQ(256, writerRW(w).statistics.send_window_size);
    EXPECT_EQ(1, standIn.count(jixtest::StandInSlot::onSendWindowChange));
    EXPECT_EQ(JIX_NTP_TIME_SEC_INFINITE, next.sec) << "rescheduled at the infinite time";
    /* Already at the maximum: no second report. */
    ASSERT_EQ(1, window(w, {301, 0}, &next));
    EXPECT_EQ(1, standIn.count(jixtest::StandInSlot::onSendWindowChange));
}

// Each handler ends on a different listener being null: the window event on the activity listener,
// the delay event on the sample listener. Each also clears its own posted flag, so the record does
// not claim an event that no longer exists.
TEST_F(SrWriterSendWindowTest, EventsOfAWriterBeingDestroyedOrGoneEnd)
{
    const REDAWeakReference w = windowWriter(COMMEND_SR_WRITER_SEND_WINDOW_MODE_RATIO);
    onWriter(w, [](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &rw) {
        rw.activityListener = nullptr;
        rw.sendWindowEventPosted = 1;
        // Kept above zero on purpose: the delay event also ends when no such reader is left, and
        // that would hide what the null sample listener does.
        rw.nonAckingReaderCount = 1;
        rw.ackStateEventPosted = 1;
    });
    JIXNtpTime next;
    EXPECT_EQ(0, window(w, {300, 0}, &next));
    EXPECT_EQ(0, writerRW(w).sendWindowEventPosted);
    onWriter(w, [](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &rw) {
        rw.sampleListener = nullptr;
    });
    EXPECT_EQ(0, ackDelay(w, {300, 0}, &next));
    EXPECT_EQ(0, writerRW(w).ackStateEventPosted);

    /* A record that is gone ends both silently. */
    LogCapture log;
    // A reference that names no record of the table. Unlike a record that is merely held by
    // another cursor, which is logged and tried again, this one ends the event.
    const REDAWeakReference gone = {w.manager, 0x0FFFFFF, 5};
    EXPECT_EQ(0, window(gone, {300, 0}, &next));
    EXPECT_EQ(0, ackDelay(gone, {300, 0}, &next));
    EXPECT_EQ("", log.text());
}

/* An acknowledgment-delay run that cannot enter the writer (another
 * cursor has it open) keeps its event one second on: it could not clear
 * ackStateEventPosted, so no write would post the event again, and the
 * samples of readers without positive acknowledgments would never count
 * as acknowledged. */
TEST_F(SrWriterSendWindowTest, AckDelayRunThatCannotEnterTheWriterIsTriedAgain)
{
    AckDelayListener listener(standIn.sampleListener);
    const REDAWeakReference w = makeWriter(kOid, nullptr, &listener.listener);
    // The one active reader is also the one that does not acknowledge, so the run that succeeds
    // may move the first unacknowledged number from 3 on.
    onWriter(w, [&](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &rw) {
        rw.nonAckingReaderCount = 1;
        rw.activeReaderCount = 1;
        rw.adaptiveKeepDuration = 0;
        rw.lastAvailableSn = sn(20);
        rw.firstUnackedSn = sn(3);
        rw.ackDelaySn = sn(3);
        rw.ackStateEventPosted = 1;
    });
    JIXNtpTime next;
    {
        LogCapture log;
        REDACursor *c = open(COMMEND_SR_WRITER_TABLE_NAME_WRITER);
        ASSERT_TRUE(REDACursor_gotoWeakReference(c, nullptr, &w));
        // From here until the read-write area is finished, the handler's own cursor is refused the
        // record. The area has to be finished and the cursor released before writerRW and the
        // second run use the writer.
        ASSERT_NE(nullptr, REDACursor_modifyReadWriteArea(c, nullptr));
        const int result = ackDelay(w, {300, 77}, &next);
        REDACursor_finishReadWriteArea(c);
        release(c);
        EXPECT_TRUE(log.contains("!modify srw writer")) << log.text();
        ASSERT_EQ(1, result) << "the event stays";
        // The retry is exactly one second after the given time, fraction included: 300 s and 77
        // becomes 301 s and 77.
        EXPECT_EQ(301, next.sec);
        EXPECT_EQ(77u, next.frac);
    }
    // The refused run stopped before asking the listener, and the flag is still set, matching the
    // event that stays posted.
    EXPECT_EQ(0, listener.calls);
    EXPECT_EQ(1, writerRW(w).ackStateEventPosted);

    /* The run one second on does what the refused one could not. */
    listener.nextSn = sn(9);
    listener.nextTime = {305, 0};
    ASSERT_EQ(1, ackDelay(w, {301, 77}, &next));
    EXPECT_EQ(1, listener.calls);
    EXPECT_EQ(9u, writerRW(w).firstUnackedSn.low);
    EXPECT_EQ(305, next.sec);
}

/* A send-window run that cannot enter the writer (another cursor has it
 * open) keeps its event one second on: the event is posted only when the
 * writer is created, so dropping it would leave the window where it is for
 * the writer's whole life. */
TEST_F(SrWriterSendWindowTest, WindowRunThatCannotEnterTheWriterIsTriedAgain)
{
    const REDAWeakReference w = windowWriter(COMMEND_SR_WRITER_SEND_WINDOW_MODE_NACKS);
    onWriter(w, [](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &rw) {
        rw.statistics.received_nack_count = 4;
    });
    ASSERT_EQ(1u, pendingOf(service->sendWindowListener).size());
    {
        LogCapture log;
        REDACursor *c = open(COMMEND_SR_WRITER_TABLE_NAME_WRITER);
        ASSERT_TRUE(REDACursor_gotoWeakReference(c, nullptr, &w));
        ASSERT_NE(nullptr, REDACursor_modifyReadWriteArea(c, nullptr));
        // Fired through the generator and not called directly, because the point is whether the
        // posted event survives the refusal.
        fireAt(101);
        REDACursor_finishReadWriteArea(c);
        release(c);
        EXPECT_TRUE(log.contains("!modify srw writer")) << log.text();
    }
    EXPECT_EQ(256, writerRW(w).sendWindowSize) << "nothing done while refused";
    std::vector<JIXEventGeneratorEvent> pending = pendingOf(service->sendWindowListener);
    ASSERT_EQ(1u, pending.size()) << "the event stays";
    EXPECT_EQ(102, pending[0].time.sec);

    /* The run one second on adapts the window, and the event goes on one
     * update period later. */
    fireAt(102);
    // The four NACKs were not used up by the refused run: the mark had not moved, so this run
    // still sees them as new and takes 256 to 128.
    EXPECT_EQ(128, writerRW(w).sendWindowSize) << "new NACKs shrink the window";
    pending = pendingOf(service->sendWindowListener);
    ASSERT_EQ(1u, pending.size());
    EXPECT_EQ(103, pending[0].time.sec);
}

// The run shrinks the duration by the factor, tells the listener the new value and starts a short
// hold-off. Only a run past the hold-off shrinks again, and the result is never less than
// minKeepDuration.
TEST_F(SrWriterSendWindowTest, AckDelayShrinksTheKeepDurationWithHoldOff)
{
    AckDelayListener listener(standIn.sampleListener);
    const REDAWeakReference w = makeWriter(kOid, nullptr, &listener.listener);
    const JIXNtpTime min = {0, 0x00418937u}; /* 1 ms */
    onWriter(w, [&](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &rw) {
        rw.nonAckingReaderCount = 1;
        // The first unacknowledged number moves only when the count of non-acknowledging readers
        // equals that of active ones. Here it is 1 against 2, so the listener's answer of 6 leaves
        // it at 3.
        rw.activeReaderCount = 2; /* one reader acknowledges: no move */
        rw.adaptiveKeepDuration = 1;
        rw.keepDurationDecreaseFactor = 95;
        rw.minKeepDuration = min;
        rw.currentKeepDuration = {1, 0};
        rw.nextKeepDurationIncreaseTime = kZero;
        rw.keepDurationAckTime = kZero;
        rw.lastAvailableSn = sn(20);
        rw.firstUnackedSn = sn(3);
        rw.ackDelaySn = sn(3);
        rw.ackStateEventTime = {400, 0};
    });
    listener.nextSn = sn(6);
    listener.nextTime = kInfinite;
    JIXNtpTime next;
    ASSERT_EQ(1, ackDelay(w, {400, 0}, &next));
    COMMENDSrWriterServiceWriterRW rw = writerRW(w);
    EXPECT_EQ(0, rw.currentKeepDuration.sec);
    EXPECT_EQ(0xF3110000u, rw.currentKeepDuration.frac);
    EXPECT_TRUE(listener.gotKeepDuration);
    EXPECT_EQ(0xF3110000u, listener.keepDuration.frac);
    /* Hold-off: 750 us; the next check after one minimum keep duration. */
    EXPECT_EQ(400, rw.nextKeepDurationIncreaseTime.sec);
    EXPECT_EQ(COMMEND_SR_WRITER_KEEP_DURATION_HOLD_OFF.frac, rw.nextKeepDurationIncreaseTime.frac);
    EXPECT_EQ(min.frac, rw.keepDurationAckTime.frac);
    /* No expiry known: the next run is one minimum keep duration later. */
    EXPECT_EQ(400, next.sec);
    EXPECT_EQ(min.frac, next.frac);
    EXPECT_EQ(0, REDASequenceNumber_compare(
                     &rw.ackDelaySn,
                     &rw.statistics.first_unelapsed_keep_duration_sample_sequence_number));
    EXPECT_EQ(3u, rw.firstUnackedSn.low) << "an acknowledging reader keeps it";

    /* Within the hold-off: no shrink, the listener gets no duration. */
    ASSERT_EQ(1, ackDelay(w, {400, 0x00100000u}, &next));
    EXPECT_EQ(0xF3110000u, writerRW(w).currentKeepDuration.frac);
    EXPECT_FALSE(listener.gotKeepDuration);

    /* Much later: shrinks again, never below the minimum. */
    onWriter(w, [&](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &r) {
        // Just above the minimum, so one more shrink would go below it: 0x00420000 x 62225 / 65536
        // is 0x003EAA62, less than 0x00418937, and the minimum is taken instead.
        r.currentKeepDuration = {0, 0x00420000u};
    });
    ASSERT_EQ(1, ackDelay(w, {401, 0}, &next));
    EXPECT_EQ(min.frac, writerRW(w).currentKeepDuration.frac);
}

// With both active readers not acknowledging, an elapsed keep duration counts as the
// acknowledgment. The first unacknowledged number follows the listener's answer forward, and the
// statistics follow it.
TEST_F(SrWriterSendWindowTest, AllNonAcknowledgingReadersMoveTheFirstUnackedToTheFirstNonElapsed)
{
    AckDelayListener listener(standIn.sampleListener);
    const REDAWeakReference w = makeWriter(kOid, nullptr, &listener.listener);
    onWriter(w, [&](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &rw) {
        rw.nonAckingReaderCount = 2;
        rw.activeReaderCount = 2;
        rw.adaptiveKeepDuration = 0;
        rw.minKeepDuration = {0, 0x00418937u};
        rw.lastAvailableSn = sn(20);
        rw.firstUnackedSn = sn(3);
        rw.ackDelaySn = sn(3);
        rw.ackStateEventPosted = 1;
        // Marks the stored handle so that the check after the loop can tell it was cleared once
        // the number moved without any particular reader behind it.
        rw.statistics.first_unacknowledged_sample_subscription_handle[3] = 0x77;
    });
    struct Step {
        REDASequenceNumber answer;
        JIXNtpTime expiry;
        int expectedResult;
        uint32_t expectedFirstUnacked;
    };
    // The steps build on one another, as the second needs the 9 left by the first. In the last one
    // no sample is waiting, so the number goes one past the last available, 20 + 1 = 21, and the
    // event ends with its flag cleared.
    const Step steps[] = {
        {sn(9), {500, 7}, 1, 9},                       /* 3..8 elapsed */
        {sn(7), {501, 0}, 1, 9},                       /* never moves back */
        {COMMEND_SR_WRITER_SN_NONE, kInfinite, 0, 21}, /* all elapsed: ends */
    };
    for (const Step &s : steps) {
        listener.nextSn = s.answer;
        listener.nextTime = s.expiry;
        JIXNtpTime next;
        EXPECT_EQ(s.expectedResult, ackDelay(w, {499, 0}, &next));
        const COMMENDSrWriterServiceWriterRW rw = writerRW(w);
        EXPECT_EQ(s.expectedFirstUnacked, rw.firstUnackedSn.low);
        EXPECT_EQ(s.expectedFirstUnacked,
                  rw.statistics.first_unacknowledged_sample_sequence_number.low);
        if (s.expectedResult) {
            EXPECT_EQ(s.expiry.sec, next.sec) << "the next run at the reported expiry";
            EXPECT_EQ(s.expiry.frac, next.frac);
            EXPECT_EQ(s.expiry.sec, rw.ackStateEventTime.sec);
        } else {
            EXPECT_EQ(0, rw.ackStateEventPosted);
        }
    }
    EXPECT_EQ(0u, writerRW(w).statistics.first_unacknowledged_sample_subscription_handle[3]);

    /* A failing listener is logged; the event goes on. */
    onWriter(w, [&](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &rw) {
        rw.ackDelaySn = sn(10);
        // With no expiry known, the retry falls one minimum keep duration after 600 s, about 1 ms,
        // so the seconds stay at 600.
        rw.ackDelayTime = kInfinite;
        rw.ackStateEventTime = {600, 0};
    });
    listener.fail = 1;
    LogCapture log;
    JIXNtpTime next;
    EXPECT_EQ(1, ackDelay(w, {600, 0}, &next));
    EXPECT_TRUE(log.contains("!onFirstNonElapsedSnUpdate")) << log.text();
    EXPECT_EQ(600, next.sec);

    /* A failure after an expiry already past retries one minimum keep
     * duration later, not at once at that past expiry. */
    onWriter(w, [&](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &rw) {
        rw.ackDelayTime = {500, 7};
        rw.ackStateEventTime = {500, 7};
    });
    for (int run = 0; run < 2; ++run) {
        // The second run is placed 1 ms after the first, where the retry of the first one falls.
        // It fails in the same way and must again ask for a strictly later time, or the event
        // would fire over and over at the same moment.
        const JIXNtpTime now = {605, static_cast<uint32_t>(run) * 0x00418937u};
        ASSERT_EQ(1, ackDelay(w, now, &next));
        EXPECT_GT(JIXNtpTime_compare(next, now), 0) << "run " << run << " at " << next.sec;
        EXPECT_EQ(605, next.sec);
    }

    /* No reader without positive acknowledgments left: the event ends. */
    onWriter(w, [&](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &rw) {
        // The flag is set by hand because an earlier step cleared it. The check then shows this
        // run clearing it, which lets a later write post the event again.
        rw.nonAckingReaderCount = 0;
        rw.ackStateEventPosted = 1;
    });
    EXPECT_EQ(0, ackDelay(w, {601, 0}, &next));
    EXPECT_EQ(0, writerRW(w).ackStateEventPosted);
}

}  // namespace
