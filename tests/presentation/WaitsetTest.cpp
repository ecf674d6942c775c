/* Wait sets on one thread: the already-true shortcut and masking, the
 * event count's top, timeouts, the iterator over all attachments, the
 * wake-up options, and deletion refused during a wait and detaching
 * everything afterwards. */
#include "presentation/Waitset.h"

#include "presentation/WaitsetTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace waitsettest;

// Drives a wait set and its guard conditions from a single worker, so nothing else can raise an
// event during a wait: each wait here ends because a condition is already true or because its
// timeout runs out. The fixture gives each wait set and guard an exclusive area of its own, and
// the tests delete the objects themselves before tear-down frees the areas. A wait that returns OK
// stays open, with the wait set's area held, until listFiredAndEnd has listed the conditions and
// ended it. The tests therefore go through attach, trigger, wait, list and end, then delete the
// wait set, then its guards.
class WaitsetTest : public WaitsetFixture {};

// Each row runs on a fresh wait set with two guards, so no count carries over. The fired count
// includes masked true conditions while the list leaves them out: with a true but masked and b
// true, the count is 2 and one condition is listed.
TEST_F(WaitsetTest, AlreadyTrueShortcutCountsEnabledNodesOnly)
{
    struct Case {
        const char *what;
        int aTrue, aMasked, bTrue;
        int result;
        int firedCount; /* the iterator's count */
        size_t listed;  /* conditions listed */
    } const cases[] = {
        {"nothing true", 0, 0, 0, PRES_RETCODE_TIMEOUT, 0, 0},
        {"one true", 1, 0, 0, PRES_RETCODE_OK, 1, 1},
        {"only true one masked: blocks", 1, 1, 0, PRES_RETCODE_TIMEOUT, 0, 0},
        {"masked true and enabled true", 1, 1, 1, PRES_RETCODE_OK, 2, 1},
        {"two true", 1, 0, 1, PRES_RETCODE_OK, 2, 2},
    };
    for (const Case &c : cases) {
        PRESWaitSet *ws = newWaitSet();
        PRESGuardCondition *a = newGuard();
        PRESGuardCondition *b = newGuard();
        ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_attach_condition(ws, a, worker));
        ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_attach_condition(ws, b, worker));
        // Triggers are set after attaching, so the wait set learns of them as changes on attached
        // conditions.
        PRESGuardCondition_set_trigger_value(a, c.aTrue, worker);
        PRESGuardCondition_set_trigger_value(b, c.bTrue, worker);
        // Masking comes after the trigger, so a is already known to be true when it is disabled.
        // If the shortcut looked only at true conditions, the third row would return OK instead of
        // timing out.
        if (c.aMasked) {
            ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_mask_condition(ws, a, 0, worker));
        }
        // Bounds the rows that block, since no other thread could wake them.
        const JIXNtpTime timeout = millis(20);
        const int rc = PRESWaitSet_wait(ws, &timeout, worker);
        EXPECT_EQ(c.result, rc) << c.what;
        // Only a successful wait leaves something to end; after a timeout the wait set can be
        // deleted straight away.
        if (rc == PRES_RETCODE_OK) {
            int count = -1;
            const std::vector<void *> listed = listFiredAndEnd(ws, worker, &count);
            EXPECT_EQ(c.firedCount, count) << c.what;
            EXPECT_EQ(c.listed, listed.size()) << c.what;
            // A masked condition is true but not listed, so a is looked for only when it is
            // enabled.
            if (c.aTrue && !c.aMasked) {
                EXPECT_NE(listed.end(), std::find(listed.begin(), listed.end(), a)) << c.what;
            }
        }
        EXPECT_EQ(0, ws->waiting) << c.what << ": the wait is over";
        EXPECT_TRUE(PRESWaitSet_delete(ws, worker)) << c.what;
        EXPECT_TRUE(PRESGuardCondition_delete(a, worker));
        EXPECT_TRUE(PRESGuardCondition_delete(b, worker));
    }
}

// Follows the event count through each step: the set while masked makes it 1, the repeated mask
// leaves it at 1, unmasking makes it 2, and the repeated unmask leaves it at 2.
TEST_F(WaitsetTest, UnmaskingATrueConditionFiresIt)
{
    PRESWaitSet *ws = newWaitSet();
    PRESGuardCondition *g = newGuard();
    ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_attach_condition(ws, g, worker));
    ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_mask_condition(ws, g, 0, worker));
    PRESGuardCondition_set_trigger_value(g, 1, worker);
    EXPECT_EQ(1, eventCount(ws));
    ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_mask_condition(ws, g, 0, worker));
    EXPECT_EQ(1, eventCount(ws)) << "masking again changes nothing";
    ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_mask_condition(ws, g, 1, worker));
    EXPECT_EQ(2, eventCount(ws)) << "unmasking a true condition is a set";
    ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_mask_condition(ws, g, 1, worker));
    EXPECT_EQ(2, eventCount(ws)) << "already enabled: no event";
    // With a zero timeout, OK can come only from the condition already being true.
    const JIXNtpTime zero = {0, 0};
    ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_wait(ws, &zero, worker));
    // Two events were counted, yet g is listed once: the list holds attachments, not events.
    EXPECT_EQ(std::vector<void *>{g}, listFiredAndEnd(ws, worker));
    EXPECT_TRUE(PRESWaitSet_delete(ws, worker));
    EXPECT_TRUE(PRESGuardCondition_delete(g, worker));
}

/* Every set and pulse counts an event, in a wait or not: a wait set whose
 * condition keeps firing between waits (a status condition pulsed by each
 * sample a listener takes) reaches the largest count and stays there; the
 * next wait starts from 0 and wakes as before. */
TEST_F(WaitsetTest, TheEventCountHoldsAtItsLargestValue)
{
    PRESWaitSet *ws = newWaitSet();
    PRESGuardCondition *g = newGuard();
    ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_attach_condition(ws, g, worker));
    /* stands for INT32_MAX - 1 events since the wait set was made */
    underArea(ws, worker, [](PRESWaitSet *s) { return s->eventCount = INT32_MAX - 1; });
    // Takes the count from INT32_MAX - 1 to its top; the three events that follow would overflow a
    // plain increment.
    ASSERT_TRUE(PRESCondition_set_trigger_valueI(g, PRES_CONDITION_TRIGGER_PULSE, worker));
    EXPECT_EQ(INT32_MAX, eventCount(ws));
    ASSERT_TRUE(PRESCondition_set_trigger_valueI(g, PRES_CONDITION_TRIGGER_PULSE, worker));
    ASSERT_TRUE(PRESGuardCondition_set_trigger_value(g, 1, worker));
    // Setting a condition that is already true is an event too, so this repeat also pushes against
    // the limit.
    ASSERT_TRUE(PRESGuardCondition_set_trigger_value(g, 1, worker));
    EXPECT_EQ(INT32_MAX, eventCount(ws)) << "held, not wrapped";
    const JIXNtpTime zero = {0, 0};
    ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_wait(ws, &zero, worker));
    // Read while the successful wait is still open, so this worker enters the area it already
    // holds. No event has come since the wait reset the count.
    EXPECT_EQ(0, eventCount(ws)) << "a wait counts from 0";
    EXPECT_EQ(std::vector<void *>{g}, listFiredAndEnd(ws, worker));
    EXPECT_TRUE(PRESWaitSet_delete(ws, worker));
    EXPECT_TRUE(PRESGuardCondition_delete(g, worker));
}

// A second argument of 0 walks every attachment, true or not, where listFiredAndEnd passes 1 for
// the fired ones. No wait is open, so only the iterator is ended, with no PRESWaitSet_end_wait.
TEST_F(WaitsetTest, IteratorOverAllAttachmentsOutsideAWait)
{
    PRESWaitSet *ws = newWaitSet();
    PRESGuardCondition *g[3] = {newGuard(), newGuard(), newGuard()};
    for (PRESGuardCondition *c : g) ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_attach_condition(ws, c, worker));
    EXPECT_EQ(3, PRESWaitSet_start_conditions_iterator(ws, 0, worker));
    // The walk stops at the first null object, which works because newGuard makes each guard its
    // own, non-null user object.
    std::vector<void *> all;
    while (void *o = PRESWaitSet_get_next_condition(ws, 0, worker)) all.push_back(o);
    PRESWaitSet_end_conditions_iterator(ws, worker);
    EXPECT_EQ((std::vector<void *>{g[2], g[1], g[0]}), all) << "newest first";
    PRESWaitSet_end_conditions_iterator(nullptr, worker); /* accepted, does nothing */
    EXPECT_TRUE(PRESWaitSet_delete(ws, worker));
    for (PRESGuardCondition *c : g) EXPECT_TRUE(PRESGuardCondition_delete(c, worker));
}

// The two ways in differ: creation takes the delay in the row with count 3 but not with 0 or -1,
// while the setter stores it even with -5.
TEST_F(WaitsetTest, WakeupOptionsAreStoredUnchecked)
{
    const JIXNtpTime delay = millis(100);
    struct Case {
        const char *what;
        int count;
        const JIXNtpTime *delay;
        int wantCount;
        JIXNtpTime wantDelay;
    } const cases[] = {
        {"plain", 0, nullptr, 0, {0, 0}},
        {"count 0: the delay is not copied", 0, &delay, 0, {0, 0}},
        {"count 3 and a delay", 3, &delay, 3, delay},
        {"negative count: a delay is not copied", -1, &delay, -1, {0, 0}},
    };
    for (const Case &c : cases) {
        PRESWaitSet *ws = newWaitSet(c.count, c.delay);
        ASSERT_NE(nullptr, ws) << c.what;
        // Starting values that no row expects, so a getter that left either output unwritten would
        // be caught, even where zeros are wanted.
        int count = 99;
        JIXNtpTime got = {9, 9};
        ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_getWakeupOptions(ws, &count, &got, worker));
        EXPECT_EQ(c.wantCount, count) << c.what;
        EXPECT_EQ(0, JIXNtpTime_compare(c.wantDelay, got)) << c.what;
        EXPECT_TRUE(PRESWaitSet_delete(ws, worker));
    }
    PRESWaitSet *ws = newWaitSet();
    ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_setWakeupOptions(ws, -5, &delay, worker));
    int count = 0;
    JIXNtpTime got = {0, 0};
    ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_getWakeupOptions(ws, &count, &got, worker));
    EXPECT_EQ(-5, count);
    EXPECT_EQ(0, JIXNtpTime_compare(delay, got));
    EXPECT_TRUE(PRESWaitSet_delete(ws, worker));
}

TEST_F(WaitsetTest, TimeoutsOfTheSingleAndTheSlicedWait)
{
    /* No event comes: every form of the wait ends at its timeout, on time,
     * with nothing fired; a zero delay with a count above 1 is no spin. */
    const JIXNtpTime delay30 = millis(30), zero = {0, 0};
    struct Case {
        const char *what;
        int count;
        JIXNtpTime delay;
        int timeoutMs;
    } const cases[] = {
        {"single take", 1, zero, 60},
        {"zero timeout", 3, delay30, 0},
        {"sliced, timeout shorter than the delay", 3, millis(100), 40},
        {"sliced over several slices", 3, delay30, 100},
        {"count above 1, zero delay", 3, zero, 60},
    };
    // The guard is attached but stays false, so the wait has a condition to watch and no event. In
    // the fourth row the 100 ms timeout spans three 30 ms delays and a 10 ms rest.
    for (const Case &c : cases) {
        PRESWaitSet *ws = newWaitSet(c.count, &c.delay);
        PRESGuardCondition *g = newGuard();
        ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_attach_condition(ws, g, worker));
        const JIXNtpTime timeout = millis(c.timeoutMs);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(PRES_RETCODE_TIMEOUT, PRESWaitSet_wait(ws, &timeout, worker)) << c.what;
        const long ms = elapsedMs(start);
        // Allows 2 ms below the timeout, as elapsedMs drops fractions, and 500 ms above it for a
        // busy machine: a 100 ms timeout passes from 98 to 599 ms.
        EXPECT_GE(ms, c.timeoutMs - 2) << c.what;
        EXPECT_LT(ms, c.timeoutMs + 500) << c.what;
        EXPECT_EQ(0, ws->waiting) << c.what;
        EXPECT_TRUE(PRESWaitSet_delete(ws, worker));
        EXPECT_TRUE(PRESGuardCondition_delete(g, worker));
    }
}

TEST_F(WaitsetTest, DeleteIsRefusedDuringAWaitAndDetachesAllAfterIt)
{
    PRESWaitSet *ws = newWaitSet();
    PRESGuardCondition *g[3] = {newGuard(), newGuard(), newGuard()};
    PRESWaitSet *other = newWaitSet();
    for (PRESGuardCondition *c : g) {
        ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_attach_condition(ws, c, worker));
        ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_attach_condition(other, c, worker));
    }
    PRESGuardCondition_set_trigger_value(g[1], 1, worker);
    // Returns at once because g[1] is already true, and leaves the wait open for the refused
    // deletion below.
    ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_wait(ws, nullptr, worker));
    EXPECT_FALSE(PRESWaitSet_delete(ws, worker)) << "a wait is in progress";
    EXPECT_EQ(std::vector<void *>{g[1]}, listFiredAndEnd(ws, worker));

    ASSERT_TRUE(PRESWaitSet_delete(ws, worker));
    for (PRESGuardCondition *c : g) {
        // Each guard had two attachments and must keep one. The assert also stops the test before
        // the first node of an empty list is read.
        ASSERT_EQ(1, PRESCondition_get_waitlist_size(c));
        EXPECT_EQ(other, reinterpret_cast<PRESConditionWaitSetNode *>(
                             REDAInlineList_getFirst(&c->waitSetList))
                             ->waitSet)
            << "only the deleted wait set is gone";
    }
    EXPECT_EQ(3, REDAInlineList_getSize(&other->conditionList));
    // g[1] is still true: neither the finished wait nor deleting ws cleared it, so the remaining
    // wait set goes on counting it.
    EXPECT_EQ(1, trueCount(other));
    EXPECT_TRUE(PRESWaitSet_delete(other, worker));
    for (PRESGuardCondition *c : g) EXPECT_TRUE(PRESGuardCondition_delete(c, worker));
}

}  // namespace
