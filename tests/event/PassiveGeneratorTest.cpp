#include "event/PassiveGenerator.h"

#include "event/EventLog.h"

#include "EventTestSupport.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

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

}  // namespace
