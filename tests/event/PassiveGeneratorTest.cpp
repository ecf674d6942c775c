#include "event/PassiveGenerator.h"

#include "event/EventLog.h"

#include "EventTestSupport.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace {

const JIXNtpTime ZERO = {0, 0};
const JIXNtpTime INFINITE = {0x7FFFFFFF, 0xFFFFFFFFu};

class PassiveGeneratorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        generator = JIXEventPassiveGenerator_new(&clock.clock, nullptr);
        ASSERT_NE(generator, nullptr);
    }
    void TearDown() override { JIXEventPassiveGenerator_delete(generator); }

    int post(RecordingListener &l, const TestStorage &s, JIXNtpTime time,
             int compareLength, JIXNtpTime snooze = ZERO)
    {
        return generator->base.postEvent(&generator->base, &time, &snooze,
                                         &l.base, &s, compareLength);
    }
    int fire() { return JIXEventPassiveGenerator_fire(generator, nullptr); }
    int pending() const { return REDAInlineList_getSize(&generator->pending); }
    const JIXEventGeneratorEvent *firstPending() const
    {
        return reinterpret_cast<const JIXEventGeneratorEvent *>(
            REDAInlineList_getFirst(&generator->pending));
    }

    ManualClock clock;
    JIXEventPassiveGenerator *generator = nullptr;
};

/* Which posts replace: compareLength > 0 with equal leading octets only. */
TEST_F(PassiveGeneratorTest, ReplacementFollowsCompareLength)
{
    struct Case {
        const char *name;
        const char *secondTag;
        int compareLength;
        int expectedPending;
    } cases[] = {
        {"16, equal first 16 octets", "same", 16, 1},
        {"0 never replaces", "same", 0, 2},
        {"negative never replaces", "same", -1, 2},
        {"16, different tag", "other", 16, 2},
        {"64, differing value", "same", 64, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        RecordingListener l;
        TestStorage first = makeStorage("same", 1);
        first.rest[40] = 0xAA;
        TestStorage second = makeStorage(c.secondTag, 2);
        second.rest[40] = 0xBB;
        ASSERT_EQ(post(l, first, JIXNtpTime{10, 0}, c.compareLength), 1);
        ASSERT_EQ(post(l, second, JIXNtpTime{20, 5}, c.compareLength,
                       JIXNtpTime{1, 0}),
                  1);
        EXPECT_EQ(pending(), c.expectedPending);
        if (c.expectedPending == 1) {
            const JIXEventGeneratorEvent *e = firstPending();
            EXPECT_EQ(e->time.sec, 20);
            EXPECT_EQ(e->time.frac, 5u);
            EXPECT_EQ(e->snooze.sec, 1);
            EXPECT_EQ(e->latestFireTime.sec, 21);
            EXPECT_EQ(std::memcmp(e->storage, &second, sizeof second), 0)
                << "all 64 octets come from the second post";
        }
    }
}

/* A replaced event keeps its place in the stack: it still fires before
 * events pushed after its first post. */
TEST_F(PassiveGeneratorTest, ReplacementKeepsPosition)
{
    RecordingListener a, b;
    ASSERT_EQ(post(a, makeStorage("A"), JIXNtpTime{1, 0}, 16), 1);
    ASSERT_EQ(post(b, makeStorage("B"), JIXNtpTime{1, 0}, 16), 1);
    ASSERT_EQ(post(a, makeStorage("A", 7), JIXNtpTime{2, 0}, 16), 1);
    std::vector<std::string> order;
    auto log = [&](const TestStorage &s, const JIXNtpTime &, JIXNtpTime *,
                   JIXNtpTime *) {
        order.push_back(std::string(s.tag) + std::to_string(s.value));
        return 0;
    };
    a.answer = log;
    b.answer = log;
    clock.set(5);
    ASSERT_EQ(fire(), 1);
    EXPECT_EQ(order, (std::vector<std::string>{"A7", "B0"}));
}

/* Due events fire oldest push first, whatever their times; kept events go
 * back on top in firing order, so older due events precede them. */
TEST_F(PassiveGeneratorTest, PassOrderAcrossPasses)
{
    RecordingListener l;
    l.answer = [](const TestStorage &s, const JIXNtpTime &now, JIXNtpTime *t,
                  JIXNtpTime *sn) {
        if (std::string(s.tag) == "old") return 0;
        *t = JIXNtpTime{now.sec + 1, 0};
        *sn = JIXNtpTime{0, 0};
        return 1;
    };
    ASSERT_EQ(post(l, makeStorage("old"), JIXNtpTime{2, 0}, 0), 1);
    ASSERT_EQ(post(l, makeStorage("E1"), JIXNtpTime{1, 0}, 0), 1);
    ASSERT_EQ(post(l, makeStorage("E2"), JIXNtpTime{0, 0}, 0), 1); /* earliest */
    ASSERT_EQ(post(l, makeStorage("E3"), JIXNtpTime{1, 0}, 0), 1);
    clock.set(1);
    ASSERT_EQ(fire(), 1);
    EXPECT_EQ(l.tags(), (std::vector<std::string>{"E1", "E2", "E3"}));
    l.clear();
    clock.set(2);
    ASSERT_EQ(fire(), 1);
    EXPECT_EQ(l.tags(), (std::vector<std::string>{"old", "E1", "E2", "E3"}));
    EXPECT_EQ(pending(), 3) << "old dropped itself, E1-E3 kept";
}

/* A post matching an event of the running pass: the old one finishes its
 * call, is dropped although it asked to be kept, and the new post waits. */
TEST_F(PassiveGeneratorTest, PostDuringFiringDropsTheFiringEvent)
{
    RecordingListener l;
    JIXEventPassiveGenerator *g = generator;
    l.answer = [&](const TestStorage &s, const JIXNtpTime &now, JIXNtpTime *t,
                   JIXNtpTime *sn) {
        if (s.value == 0) {
            TestStorage again = makeStorage("x", 1);
            JIXNtpTime later = {now.sec + 10, 0};
            EXPECT_EQ(g->base.postEvent(&g->base, &later, &ZERO, &l.base, &again, 16),
                      1);
        }
        *t = JIXNtpTime{now.sec, 0}; /* asks to run again at once */
        *sn = ZERO;
        return 1;
    };
    ASSERT_EQ(post(l, makeStorage("x", 0), ZERO, 16), 1);
    clock.set(3);
    ASSERT_EQ(fire(), 1);
    ASSERT_EQ(l.count(), 1u);
    ASSERT_EQ(pending(), 1);
    EXPECT_EQ(firstPending()->time.sec, 13) << "the posted event, not the kept one";
    ASSERT_EQ(fire(), 1);
    EXPECT_EQ(l.count(), 1u) << "the new event is not due yet";
}

/* A listener rescheduling to a due time is not fired again in the same
 * pass but in the next; a listener returning 0 is never called again. */
TEST_F(PassiveGeneratorTest, RescheduleAndDrop)
{
    RecordingListener again, once;
    again.answer = [](const TestStorage &, const JIXNtpTime &now, JIXNtpTime *t,
                      JIXNtpTime *sn) {
        *t = now;
        *sn = ZERO;
        return 1;
    };
    ASSERT_EQ(post(again, makeStorage("again"), ZERO, 0), 1);
    ASSERT_EQ(post(once, makeStorage("once"), ZERO, 0), 1);
    for (int pass = 1; pass <= 3; ++pass) ASSERT_EQ(fire(), 1);
    EXPECT_EQ(again.count(), 3u);
    EXPECT_EQ(once.count(), 1u);
    EXPECT_EQ(pending(), 1);
}

/* {0, 0} is due at the next pass; an infinite time never, though its
 * storage may still be replaced. */
TEST_F(PassiveGeneratorTest, ZeroAndInfiniteTimes)
{
    RecordingListener zero, never;
    ASSERT_EQ(post(zero, makeStorage("zero"), ZERO, 0), 1);
    ASSERT_EQ(post(never, makeStorage("never"), INFINITE, 16), 1);
    ASSERT_EQ(post(never, makeStorage("never", 9), INFINITE, 16), 1);
    clock.set(0x7FFFFFFE, 0xFFFFFFFFu);
    ASSERT_EQ(fire(), 1);
    ASSERT_EQ(fire(), 1);
    EXPECT_EQ(zero.count(), 1u);
    EXPECT_EQ(never.count(), 0u);
    ASSERT_EQ(pending(), 1);
    TestStorage s;
    std::memcpy(&s, firstPending()->storage, sizeof s);
    EXPECT_EQ(s.value, 9);
}

/* A pass with nothing due skips the pending list by a bound on its times:
 * every way an event's time gets earlier than the bound (a first post, a
 * replacement moving it earlier, a post from a listener, a kept event's new
 * time, times below zero) must still fire it on the first pass at or after
 * its time, and nothing before. */
TEST_F(PassiveGeneratorTest, EveryEventFiresAtItsTimeWhateverMovedIt)
{
    struct Step {
        int32_t clockSec;
        uint32_t clockFrac;
        std::vector<std::string> fired; /* this pass, in order */
    };
    struct Case {
        const char *name;
        std::function<void(RecordingListener &)> setUp;
        std::vector<Step> passes;
    };
    const Case cases[] = {
        {"a first post on an empty generator",
         [this](RecordingListener &l) {
             ASSERT_EQ(post(l, makeStorage("a"), JIXNtpTime{10, 5}, 0), 1);
         },
         {{10, 4, {}}, {10, 5, {"a"}}, {11, 0, {}}}},
        {"a replacement moving the time earlier",
         [this](RecordingListener &l) {
             ASSERT_EQ(post(l, makeStorage("a", 1), JIXNtpTime{10, 0}, 16), 1);
             ASSERT_EQ(post(l, makeStorage("a", 2), JIXNtpTime{3, 0}, 16), 1);
         },
         {{2, 0, {}}, {3, 0, {"a"}}, {10, 0, {}}}},
        {"a replacement moving the time later",
         [this](RecordingListener &l) {
             ASSERT_EQ(post(l, makeStorage("a", 1), JIXNtpTime{3, 0}, 16), 1);
             ASSERT_EQ(post(l, makeStorage("a", 2), JIXNtpTime{10, 0}, 16), 1);
         },
         {{3, 0, {}}, {9, 0xFFFFFFFFu, {}}, {10, 0, {"a"}}}},
        {"an earlier event posted after a pass that found nothing due",
         [this](RecordingListener &l) {
             ASSERT_EQ(post(l, makeStorage("late"), JIXNtpTime{50, 0}, 0), 1);
             clock.set(1);
             ASSERT_EQ(fire(), 1);
             ASSERT_EQ(post(l, makeStorage("early"), JIXNtpTime{2, 0}, 0), 1);
         },
         {{1, 0, {}}, {2, 0, {"early"}}, {49, 0, {}}, {50, 0, {"late"}}}},
        {"times below zero",
         [this](RecordingListener &l) {
             ASSERT_EQ(post(l, makeStorage("b"), JIXNtpTime{-1, 0x80000000u}, 0), 1);
             ASSERT_EQ(post(l, makeStorage("a"), JIXNtpTime{-2, 0}, 0), 1);
         },
         {{-3, 0xFFFFFFFFu, {}}, {-2, 0, {"a"}}, {-1, 0x7FFFFFFFu, {}}, {0, 0, {"b"}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        clock.set(0);
        RecordingListener l;
        c.setUp(l);
        for (const Step &step : c.passes) {
            SCOPED_TRACE(step.clockSec);
            l.clear();
            clock.set(step.clockSec, step.clockFrac);
            ASSERT_EQ(fire(), 1);
            EXPECT_EQ(l.tags(), step.fired);
        }
    }

    /* A kept event's new time earlier than every other pending one, and a
     * post from inside a listener, both fire at their times. */
    TearDown();
    SetUp();
    RecordingListener kept, other, posted;
    kept.answer = [](const TestStorage &, const JIXNtpTime &now, JIXNtpTime *t,
                     JIXNtpTime *sn) {
        /* Kept once, at 4; dropped when it fires there. */
        *t = JIXNtpTime{4, 0};
        *sn = ZERO;
        return now.sec < 4 ? 1 : 0;
    };
    JIXEventPassiveGenerator *g = generator;
    other.answer = [&](const TestStorage &, const JIXNtpTime &, JIXNtpTime *, JIXNtpTime *) {
        const JIXNtpTime at = {6, 0};
        EXPECT_EQ(g->base.postEvent(&g->base, &at, &ZERO, &posted.base, nullptr, 0), 1);
        return 0;
    };
    ASSERT_EQ(post(kept, makeStorage("kept"), JIXNtpTime{1, 0}, 0), 1);
    ASSERT_EQ(post(other, makeStorage("other"), JIXNtpTime{5, 0}, 0), 1);
    ASSERT_EQ(post(posted, makeStorage("never"), INFINITE, 0), 1);
    const struct {
        int32_t sec;
        size_t kept, other, posted;
    } passes[] = {{1, 1, 0, 0}, {3, 1, 0, 0}, {4, 2, 0, 0}, {5, 2, 1, 0}, {6, 2, 1, 1}};
    for (const auto &p : passes) {
        SCOPED_TRACE(p.sec);
        clock.set(p.sec);
        ASSERT_EQ(fire(), 1);
        EXPECT_EQ(kept.count(), p.kept);
        EXPECT_EQ(other.count(), p.other);
        EXPECT_EQ(posted.count(), p.posted);
    }
}

/* Posts from other threads while the owner runs passes: every event due
 * fires exactly once, none is left pending. */
TEST_F(PassiveGeneratorTest, EventsPostedByOtherThreadsDuringPassesAllFire)
{
    constexpr int kThreads = 3;
    constexpr int kPerThread = 400;
    RecordingListener l;
    clock.set(100);
    std::atomic<int> started{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            ++started;
            for (int i = 0; i < kPerThread; ++i) {
                TestStorage s = makeStorage("p", t * kPerThread + i);
                /* Alternately due now and a little later. */
                const JIXNtpTime at = {i % 2 == 0 ? 100 : 101, 0};
                EXPECT_EQ(generator->base.postEvent(&generator->base, &at, &ZERO, &l.base,
                                                    &s, 0),
                          1);
            }
        });
    }
    while (started.load() < kThreads) std::this_thread::yield();
    std::thread joiner([&] {
        for (std::thread &p : posters) p.join();
        done = true;
    });
    int passes = 0;
    while (!done.load()) {
        ASSERT_EQ(fire(), 1);
        if (++passes == 50) clock.set(101);
    }
    joiner.join();
    clock.set(101);
    ASSERT_EQ(fire(), 1);
    EXPECT_EQ(l.count(), static_cast<size_t>(kThreads * kPerThread));
    EXPECT_EQ(pending(), 0);
    std::vector<int> seen(kThreads * kPerThread, 0);
    {
        std::lock_guard<std::mutex> lock(l.mutex);
        for (const FiredCall &call : l.calls) ++seen.at(call.value);
    }
    for (int v = 0; v < kThreads * kPerThread; ++v) EXPECT_EQ(seen[v], 1) << v;
}

TEST(EventRecordTest, LatestFireTimeSumsWithCarryOrIsInfinite)
{
    struct Case {
        JIXNtpTime time, snooze, expected;
    } cases[] = {
        {{5, 0xF0000000u}, {1, 0x20000000u}, {7, 0x10000000u}},
        {{5, 0x10000000u}, {1, 0x20000000u}, {6, 0x30000000u}},
        {{0x7FFFFFFF, 0}, {1, 0}, INFINITE},
        {{1, 0}, {0x7FFFFFFF, 0}, INFINITE},
        {{0, 0}, {0, 0}, {0, 0}},
    };
    for (const Case &c : cases) {
        JIXEventGeneratorEvent event;
        JIXEventGenerator_setEventTime(&event, &c.time, &c.snooze);
        EXPECT_EQ(event.latestFireTime.sec, c.expected.sec) << c.time.sec;
        EXPECT_EQ(event.latestFireTime.frac, c.expected.frac) << c.time.sec;
    }
}

TEST(PassiveGeneratorCreateTest, NullClockAndExhaustedPoolFail)
{
    {
        LogCapture log;
        EXPECT_EQ(JIXEventPassiveGenerator_new(nullptr, nullptr), nullptr);
        EXPECT_TRUE(log.contains("!precondition")) << log.text();
    }
    ManualClock clock;
    JIXEventPassiveGeneratorProperty one = {1, 1, 0};
    JIXEventPassiveGenerator *g = JIXEventPassiveGenerator_new(&clock.clock, &one);
    ASSERT_NE(g, nullptr);
    RecordingListener l;
    TestStorage s = makeStorage("a");
    ASSERT_EQ(g->base.postEvent(&g->base, &ZERO, &ZERO, &l.base, &s, 0), 1);
    {
        LogCapture log;
        EXPECT_EQ(g->base.postEvent(&g->base, &ZERO, &ZERO, &l.base, &s, 0), 0);
        EXPECT_TRUE(log.contains("!create event")) << log.text();
    }
    /* The failed post left the generator consistent: the first still fires. */
    ASSERT_EQ(JIXEventPassiveGenerator_fire(g, nullptr), 1);
    EXPECT_EQ(l.count(), 1u);
    JIXEventPassiveGenerator_delete(g);
}

/* A replacement of a firing event that finds no record fails and leaves
 * the firing event as it was: kept when its listener keeps it. */
TEST(PassiveGeneratorCreateTest, FailedReplacementOfAFiringEventKeepsIt)
{
    ManualClock clock;
    JIXEventPassiveGeneratorProperty one = {1, 1, 0};
    JIXEventPassiveGenerator *g = JIXEventPassiveGenerator_new(&clock.clock, &one);
    ASSERT_NE(g, nullptr);
    RecordingListener l;
    int replaced = -1;
    l.answer = [&](const TestStorage &s, const JIXNtpTime &now, JIXNtpTime *t, JIXNtpTime *sn) {
        if (s.value == 0) {
            LogCapture log;
            const TestStorage again = makeStorage("x", 1);
            replaced = g->base.postEvent(&g->base, &now, &ZERO, &l.base, &again, 16);
        }
        *t = JIXNtpTime{now.sec + 5, 0};
        *sn = ZERO;
        return 1;
    };
    const TestStorage first = makeStorage("x", 0);
    ASSERT_EQ(g->base.postEvent(&g->base, &ZERO, &ZERO, &l.base, &first, 16), 1);
    clock.set(1);
    ASSERT_EQ(JIXEventPassiveGenerator_fire(g, nullptr), 1);
    EXPECT_EQ(replaced, 0) << "the pool's only record is the firing event";
    ASSERT_EQ(REDAInlineList_getSize(&g->pending), 1) << "the kept event was dropped";
    const auto *event =
        reinterpret_cast<const JIXEventGeneratorEvent *>(REDAInlineList_getFirst(&g->pending));
    EXPECT_EQ(event->time.sec, 6);
    clock.set(6);
    ASSERT_EQ(JIXEventPassiveGenerator_fire(g, nullptr), 1);
    EXPECT_EQ(l.count(), 2u);
    JIXEventPassiveGenerator_delete(g);
}

}  // namespace
