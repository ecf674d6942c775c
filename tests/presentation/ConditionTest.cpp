/* Conditions: the default enabled statuses, triggers of enabled and
 * disabled bits, pulses, resets and changes of the enabled mask; the
 * commands reaching attached wait sets, attachments on both sides, the
 * not-attached warnings and allocation failures. */
#include "presentation/Condition.h"

#include "presentation/PresentationLog.h"
#include "presentation/PresentationTypes.h"
#include "presentation/WaitsetTestSupport.h"

#include "datastruct/WorkerAreaSupport.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Drives guard and status conditions through their commands and reads back what each one left: the
// trigger value, the recorded status bits, and the event and true counts of attached wait sets.
// The first fixture builds one worker, one area and one status condition by hand and attaches
// nothing, so only the condition's own state can answer. The second takes its workers, areas,
// guards and wait sets from WaitsetFixture and looks at both sides of an attachment. In the
// table-driven tests all rows act on the same objects, so a row's expected counts include what the
// rows above it did and rows cannot be moved or dropped alone. The last tests cover detaching
// without an attachment and allocations that fail halfway.
class ConditionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The factory makes both the worker and the area, so it comes first here and goes last in
        // TearDown.
        factory = REDAWorkerFactory_new(4);
        worker = REDAWorkerFactory_createWorker(factory, "main");
        area = REDAWorkerFactory_createExclusiveArea(factory, 10);
        // A fatal failure in SetUp makes googletest skip the test body, so no test runs on a
        // condition that was not initialized.
        ASSERT_EQ(PRES_RETCODE_OK, PRESStatusCondition_initialize(&condition, area, worker));
    }
    void TearDown() override
    {
        // The condition keeps a pointer to its area and finalize needs a worker, so it has to be
        // finalized while both still exist.
        EXPECT_TRUE(PRESStatusCondition_finalize(&condition, worker));
        REDAWorkerFactory_destroyExclusiveArea(factory, area);
        REDAWorkerFactory_destroyWorker(factory, worker);
        REDAWorkerFactory_delete(factory);
    }
    // The value is read through the embedded base condition, because the getter takes a plain
    // condition and not the status kind.
    int trigger() { return PRESCondition_get_trigger_value(&condition.base, worker); }

    REDAWorkerFactory *factory = nullptr;
    REDAWorker *worker = nullptr;
    REDAExclusiveArea *area = nullptr;
    PRESStatusCondition condition = {};
};

// The steps build on each other: each starts with the enabled mask and the changed bits that the
// step before left, which is why every group ends by bringing the trigger back to a known value.
TEST_F(ConditionTest, TriggersResetsAndEnabledMask)
{
    // This mask has bits 0 to 20 set except 0x1000 and 0x10000. The second is destination
    // unreachable, which the steps below use as their disabled status.
    EXPECT_EQ(0x1EEFFFu, PRESStatusCondition_get_enabled_statuses(&condition, worker));
    EXPECT_EQ(0, trigger());
    EXPECT_EQ(area, condition.base.exclusiveArea);

    /* Destination unreachable is not enabled by default: nothing happens. */
    PRESStatusCondition_trigger(&condition, PRES_STATUS_DESTINATION_UNREACHABLE, 0, worker);
    EXPECT_EQ(0, trigger());
    EXPECT_EQ(0u, condition.changedStatuses);

    /* A pulse wakes only: no value, no changed bit. */
    PRESStatusCondition_trigger(&condition, PRES_STATUS_INCONSISTENT_TOPIC, 1, worker);
    EXPECT_EQ(0, trigger());
    EXPECT_EQ(0u, condition.changedStatuses);

    /* Enabled bits set the trigger; every given bit is recorded. */
    PRESStatusCondition_trigger(&condition, 0x1 | 0x10000, 0, worker);
    EXPECT_EQ(1, trigger());
    // 0x1 is enabled and 0x10000 is not. One enabled bit is enough to raise the trigger, and then
    // the whole given mask is kept, while the same disabled bit given alone above left no trace.
    EXPECT_EQ(0x10001u, condition.changedStatuses);
    // The trigger falls only when no changed bit is left. Taking 0x1 from 0x10001 leaves 0x10000,
    // which holds the trigger up although that status is not enabled.
    PRESStatusCondition_reset_trigger(&condition, 0x1, worker);
    EXPECT_EQ(1, trigger()) << "a changed bit remains";
    PRESStatusCondition_reset_trigger(&condition, 0x10000, worker);
    EXPECT_EQ(0, trigger());

    /* Disabling a changed status resets it; enabling one triggers it. */
    PRESStatusCondition_trigger(&condition, 0x2, 0, worker);
    // The first mask is the new enabled set, the second the statuses that have changed. Going from
    // the default set to 0x1 disables 0x2, so its bit is reset and the trigger falls with it.
    EXPECT_EQ(PRES_RETCODE_OK,
              PRESStatusCondition_set_enabled_statuses(&condition, 0x1, 0x2, worker));
    EXPECT_EQ(0, trigger());
    // 0x4 was disabled by the call before. Naming it both as enabled and as changed raises the
    // trigger and records 0x4, although no trigger call was made.
    EXPECT_EQ(PRES_RETCODE_OK,
              PRESStatusCondition_set_enabled_statuses(&condition, 0x1 | 0x4, 0x4, worker));
    EXPECT_EQ(1, trigger());
    EXPECT_EQ(0x4u, condition.changedStatuses);
}

/* ---- Conditions and wait sets ------------------------------------------ */

using waitsettest::WaitsetFixture;

class ConditionWaitSetTest : public WaitsetFixture {
protected:
    /* The wait sets named by the condition's list, first to last. */
    static std::vector<PRESWaitSet *> listed(const PRESCondition *c)
    {
        std::vector<PRESWaitSet *> out;
        for (REDAInlineListNode *l = REDAInlineList_getFirst(&c->waitSetList); l != nullptr;
             l = l->next) {
            // The list holds the link of each attachment node, and the cast back to the node takes
            // that link to lie at the node's start.
            out.push_back(reinterpret_cast<PRESConditionWaitSetNode *>(l)->waitSet);
        }
        return out;
    }
};

// Three wait sets share one guard, so a command that stopped at the first attachment, or skipped
// wait sets when the value did not change, would show in the counts of the others.
TEST_F(ConditionWaitSetTest, EveryCommandReachesEveryWaitSetChangedOrNot)
{
    PRESGuardCondition *g = newGuard();
    PRESWaitSet *ws[3] = {newWaitSet(), newWaitSet(), newWaitSet()};
    for (PRESWaitSet *w : ws) ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_attach_condition(w, g, worker));
    EXPECT_EQ((std::vector<PRESWaitSet *>{ws[2], ws[1], ws[0]}), listed(g)) << "newest first";
    EXPECT_EQ(3, PRESCondition_get_waitlist_size(g));

    // Events count wake-ups and the true count follows the value. The second set moves events from
    // 1 to 2 but leaves the true count at 1, a pulse adds an event and changes nothing else, and a
    // clear lowers the true count without any event.
    struct Case {
        const char *what;
        int command;
        int trigger;    /* the value afterwards */
        int events;     /* each wait set's event count afterwards */
        int trueCount;  /* each wait set's true count afterwards */
    } const cases[] = {
        {"set", PRES_CONDITION_TRIGGER_SET, 1, 1, 1},
        {"set again: one more event", PRES_CONDITION_TRIGGER_SET, 1, 2, 1},
        {"pulse on true", PRES_CONDITION_TRIGGER_PULSE, 1, 3, 1},
        {"clear: no event", PRES_CONDITION_TRIGGER_CLEAR, 0, 3, 0},
        {"clear again: nothing", PRES_CONDITION_TRIGGER_CLEAR, 0, 3, 0},
        {"pulse on false", PRES_CONDITION_TRIGGER_PULSE, 0, 4, 0},
    };
    for (const Case &c : cases) {
        // The commands are given directly because the guard's own setter can express only set and
        // clear; a pulse has no value that would ask for it.
        ASSERT_TRUE(PRESCondition_set_trigger_valueI(g, c.command, worker)) << c.what;
        EXPECT_EQ(c.trigger, PRESCondition_get_trigger_value(g, worker)) << c.what;
        for (PRESWaitSet *w : ws) {
            EXPECT_EQ(c.events, eventCount(w)) << c.what;
            EXPECT_EQ(c.trueCount, trueCount(w)) << c.what;
        }
    }
    /* The guard's own setter maps any non-zero value to a set. */
    ASSERT_TRUE(PRESGuardCondition_set_trigger_value(g, 7, worker));
    EXPECT_EQ(1, PRESCondition_get_trigger_value(g, worker));

    // The guard is deleted while it is true and attached to all three wait sets, so each of them
    // has to lose both the node and the true count that came with it.
    ASSERT_TRUE(PRESGuardCondition_delete(g, worker));
    for (PRESWaitSet *w : ws) {
        EXPECT_EQ(0, REDAInlineList_getSize(&w->conditionList)) << "delete detached it";
        EXPECT_EQ(0, trueCount(w));
        EXPECT_TRUE(PRESWaitSet_delete(w, worker));
    }
}

// Follows the changed mask together with the wait set's counts, since a status condition sends a
// command on only when the enabled bits or the emptying of the mask call for one.
TEST_F(ConditionWaitSetTest, StatusConditionReachesItsWaitSetInItsGroupArea)
{
    REDAExclusiveArea *group = area(20);
    PRESStatusCondition sc = {};
    ASSERT_EQ(PRES_RETCODE_OK, PRESStatusCondition_initialize(&sc, group, worker));
    PRESStatusCondition_setUserObject(&sc, &sc);
    EXPECT_EQ(&sc, PRESCondition_get_user_object(&sc.base, worker));
    EXPECT_EQ(0, PRESCondition_is_index_condition(&sc.base));
    PRESWaitSet *ws = newWaitSet();
    ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_attach_condition(ws, &sc.base, worker));

    // The bits used are 0x80 for data available, 0x2 for sample lost and 0x100 for liveliness
    // lost. Row three records 0x82, row four takes 0x80 away and the 0x2 left keeps the trigger
    // up, and row five empties the mask and clears it. Each row's events are the running total.
    struct Case {
        const char *what;
        PRESStatusMask bits;
        int op; /* 0 trigger, 1 pulse, 2 reset */
        int trigger, events, trueCount;
        PRESStatusMask changed;
    } const cases[] = {
        {"disabled bit only: nothing", PRES_STATUS_DESTINATION_UNREACHABLE, 0, 0, 0, 0, 0},
        {"pulse: an event, mask untouched", PRES_STATUS_DATA_AVAILABLE, 1, 0, 1, 0, 0},
        {"two bits", PRES_STATUS_DATA_AVAILABLE | PRES_STATUS_SAMPLE_LOST, 0, 1, 2, 1, 0x82},
        {"reset one: stays true", PRES_STATUS_DATA_AVAILABLE, 2, 1, 2, 1, 0x2},
        {"reset the other: cleared", PRES_STATUS_SAMPLE_LOST, 2, 0, 2, 0, 0},
        {"one enabled among disabled: all recorded",
         PRES_STATUS_DESTINATION_UNREACHABLE | PRES_STATUS_LIVELINESS_LOST, 0, 1, 3, 1, 0x10100},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, group));
        if (c.op == 2) {
            PRESStatusCondition_reset_trigger(&sc, c.bits, worker);
        } else {
            // For the rows that are not resets, op is 0 or 1 and is passed on directly as the
            // pulse argument.
            PRESStatusCondition_trigger(&sc, c.bits, c.op, worker);
        }
        ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, group));
        EXPECT_EQ(c.trigger, PRESCondition_get_trigger_value(&sc.base, worker)) << c.what;
        EXPECT_EQ(c.events, eventCount(ws)) << c.what;
        EXPECT_EQ(c.trueCount, trueCount(ws)) << c.what;
        EXPECT_EQ(c.changed, sc.changedStatuses) << c.what;
    }
    /* Disabling changed statuses resets those that were enabled; the
     * recorded bit that never was (0x10000) stays, and so does the trigger. */
    EXPECT_EQ(PRES_RETCODE_OK,
              PRESStatusCondition_set_enabled_statuses(&sc, 0x1, 0x10100, worker));
    EXPECT_EQ(0x10000u, sc.changedStatuses);
    EXPECT_EQ(1, PRESCondition_get_trigger_value(&sc.base, worker));
    // Changing the enabled mask could not clear 0x10000, as that status was never enabled. An
    // explicit reset takes any recorded bit, and with the mask empty the wait set's true count
    // falls to 0.
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, group));
    PRESStatusCondition_reset_trigger(&sc, PRES_STATUS_DESTINATION_UNREACHABLE, worker);
    ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, group));
    EXPECT_EQ(0, trueCount(ws));
    /* Disabling a changed, enabled status lowers the trigger; enabling one
     * raises it at once, with one more event. */
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, group));
    PRESStatusCondition_trigger(&sc, 0x1, 0, worker);
    ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, group));
    EXPECT_EQ(1, trueCount(ws));
    EXPECT_EQ(PRES_RETCODE_OK, PRESStatusCondition_set_enabled_statuses(&sc, 0x8, 0x1, worker));
    EXPECT_EQ(0, PRESCondition_get_trigger_value(&sc.base, worker));
    EXPECT_EQ(0, trueCount(ws));
    // The table ended at 3 events and the trigger of 0x1 made it 4. Lowering the trigger by
    // disabling the status adds none, and enabling it again below brings the fifth.
    EXPECT_EQ(4, eventCount(ws));
    EXPECT_EQ(PRES_RETCODE_OK,
              PRESStatusCondition_set_enabled_statuses(&sc, 0x8 | 0x1, 0x1, worker));
    EXPECT_EQ(1, PRESCondition_get_trigger_value(&sc.base, worker));
    EXPECT_EQ(5, eventCount(ws));
    EXPECT_EQ(1, trueCount(ws));

    // The condition is finalized while it is true and still attached, so finalize has to take back
    // the node and the true count from the wait set by itself.
    EXPECT_TRUE(PRESStatusCondition_finalize(&sc, worker));
    EXPECT_EQ(0, REDAInlineList_getSize(&ws->conditionList)) << "finalize detaches";
    EXPECT_EQ(0, trueCount(ws));
    EXPECT_TRUE(PRESWaitSet_delete(ws, worker));
}

/* Triggers and resets given inside the condition's area are carried out in
 * place only while no wait set is attached (or for a clear of a false
 * trigger); a condition with a wait set still reaches it on every command
 * that acts there, also when its area is held. */
TEST_F(ConditionWaitSetTest, CommandsInsideTheAreaReachAttachedWaitSetsOnly)
{
    // The two conditions live in different areas and only the first is attached at the start, so
    // the wait set's counts show what the first one sends and must not move for the second until
    // the row that attaches it.
    PRESStatusCondition a = {}, b = {};
    ASSERT_EQ(PRES_RETCODE_OK, PRESStatusCondition_initialize(&a, area(20), worker));
    ASSERT_EQ(PRES_RETCODE_OK, PRESStatusCondition_initialize(&b, area(30), worker));
    PRESWaitSet *ws = newWaitSet();
    ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_attach_condition(ws, &a.base, worker));

    enum Op { TRIGGER, PULSE, RESET, ATTACH, DETACH };
    // Attaching the second condition while it is true takes the true count from 1 to 2 without an
    // event, and detaching the first while it is true takes it from 2 to 1, again without one.
    // From then on the first changes only its own value, and events stay at 5.
    struct Case {
        const char *what;
        PRESStatusCondition *c;
        Op op;
        bool inArea;
        int triggerA, triggerB, events, trueCount;
    } const cases[] = {
        {"set with a wait set", &a, TRIGGER, true, 1, 0, 1, 1},
        {"changed clear with a wait set", &a, RESET, true, 0, 0, 1, 0},
        {"unchanged clear with a wait set: nothing", &a, RESET, true, 0, 0, 1, 0},
        {"set without a wait set", &b, TRIGGER, true, 0, 1, 1, 0},
        {"changed clear without a wait set", &b, RESET, true, 0, 0, 1, 0},
        {"unchanged clear without a wait set", &b, RESET, true, 0, 0, 1, 0},
        {"set outside the area", &b, TRIGGER, false, 0, 1, 1, 0},
        {"pulse with a wait set: an event", &a, PULSE, true, 0, 1, 2, 0},
        {"pulse without a wait set: nothing", &b, PULSE, true, 0, 1, 2, 0},
        {"set again with a wait set", &a, TRIGGER, true, 1, 1, 3, 1},
        {"repeated set: one more event", &a, TRIGGER, true, 1, 1, 4, 1},
        {"attach the set condition: it counts true", &b, ATTACH, false, 1, 1, 4, 2},
        {"its clear now reaches the wait set", &b, RESET, true, 1, 0, 4, 1},
        {"its unchanged clear does nothing", &b, RESET, true, 1, 0, 4, 1},
        {"its set reaches the wait set", &b, TRIGGER, true, 1, 1, 5, 2},
        {"detach the first", &a, DETACH, false, 1, 1, 5, 1},
        {"the detached one's clear stays with it", &a, RESET, true, 0, 1, 5, 1},
        {"and so does its set", &a, TRIGGER, true, 1, 1, 5, 1},
    };
    for (const Case &c : cases) {
        // The area comes from the condition of the row, so each command runs inside the area of
        // the condition it acts on and not inside the other's.
        REDAExclusiveArea *held = c.c->base.exclusiveArea;
        if (c.inArea) {
            ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, held)) << c.what;
        }
        switch (c.op) {
        case TRIGGER:
            PRESStatusCondition_trigger(c.c, PRES_STATUS_DATA_AVAILABLE, 0, worker);
            break;
        case PULSE:
            PRESStatusCondition_trigger(c.c, PRES_STATUS_DATA_AVAILABLE, 1, worker);
            break;
        case RESET:
            PRESStatusCondition_reset_trigger(c.c, PRES_STATUS_DATA_AVAILABLE, worker);
            break;
        case ATTACH:
            ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_attach_condition(ws, &c.c->base, worker));
            break;
        case DETACH:
            ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_detach_condition(ws, &c.c->base, worker));
            break;
        }
        if (c.inArea) {
            ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, held)) << c.what;
        }
        EXPECT_EQ(c.triggerA, PRESCondition_get_trigger_value(&a.base, worker)) << c.what;
        EXPECT_EQ(c.triggerB, PRESCondition_get_trigger_value(&b.base, worker)) << c.what;
        EXPECT_EQ(c.events, eventCount(ws)) << c.what;
        EXPECT_EQ(c.trueCount, trueCount(ws)) << c.what;
    }
    EXPECT_TRUE(PRESStatusCondition_finalize(&a, worker));
    EXPECT_TRUE(PRESStatusCondition_finalize(&b, worker));
    EXPECT_TRUE(PRESWaitSet_delete(ws, worker));
}

/* A waiter is woken by a status condition triggered inside its area, and a
 * clear given there before it leaves the wait set with nothing true. */
TEST_F(ConditionWaitSetTest, ATriggerInsideTheAreaWakesAWaiter)
{
    PRESStatusCondition sc = {};
    REDAExclusiveArea *group = area(20);
    ASSERT_EQ(PRES_RETCODE_OK, PRESStatusCondition_initialize(&sc, group, worker));
    PRESStatusCondition_setUserObject(&sc, &sc);
    PRESWaitSet *ws = newWaitSet();
    ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_attach_condition(ws, &sc.base, worker));
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, group));
    PRESStatusCondition_reset_trigger(&sc, PRES_STATUS_DATA_AVAILABLE, worker);
    ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, group));
    EXPECT_EQ(0, trueCount(ws));

    // The waiting thread uses a worker of its own, because the main thread goes on using the first
    // one while the wait is running.
    REDAWorker *waiter = workers[1];
    // Both results are written by the waiting thread and read only after the join, so they need no
    // lock.
    int rc = -1;
    std::vector<void *> fired;
    std::thread t([&] {
        // The long timeout only bounds a failing run: if the wake-up is lost, the wait ends with
        // another return code and the check on rc fails instead of the test hanging.
        const JIXNtpTime timeout = waitsettest::millis(30000);
        rc = PRESWaitSet_wait(ws, &timeout, waiter);
        if (rc == PRES_RETCODE_OK) fired = listFiredAndEnd(ws, waiter);
    });
    /* Until the waiter blocks, a trigger would only find the value set:
     * both ways the wait returns with the condition. */
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, group));
    PRESStatusCondition_trigger(&sc, PRES_STATUS_DATA_AVAILABLE, 0, worker);
    ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, group));
    t.join();
    EXPECT_EQ(PRES_RETCODE_OK, rc);
    EXPECT_EQ(std::vector<void *>{&sc}, fired);
    EXPECT_TRUE(PRESStatusCondition_finalize(&sc, worker));
    EXPECT_TRUE(PRESWaitSet_delete(ws, worker));
}

TEST_F(ConditionWaitSetTest, AttachingTwiceMakesTwoNodesAndOneDetachRemovesOne)
{
    PRESGuardCondition *g = newGuard();
    PRESWaitSet *ws = newWaitSet();
    // The value is set before attaching, so the true count of 2 can come only from each attachment
    // reading the current value, not from a command sent afterwards.
    ASSERT_TRUE(PRESGuardCondition_set_trigger_value(g, 1, worker));
    ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_attach_condition(ws, g, worker));
    ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_attach_condition(ws, g, worker));
    EXPECT_EQ(2, PRESCondition_get_waitlist_size(g));
    EXPECT_EQ(2, REDAInlineList_getSize(&ws->conditionList));
    EXPECT_EQ(2, trueCount(ws)) << "each attachment learns the value";
    EXPECT_EQ(PRES_RETCODE_OK, PRESWaitSet_detach_condition(ws, g, worker));
    EXPECT_EQ(1, PRESCondition_get_waitlist_size(g));
    EXPECT_EQ(1, REDAInlineList_getSize(&ws->conditionList));
    EXPECT_EQ(1, trueCount(ws));
    // This detach starts from the condition and names no wait set. It removes what is attached,
    // while the call on the wait set above took away one attachment of the two.
    EXPECT_TRUE(PRESCondition_detach(g, worker));
    EXPECT_EQ(0, PRESCondition_get_waitlist_size(g));
    EXPECT_EQ(0, REDAInlineList_getSize(&ws->conditionList));
    EXPECT_TRUE(PRESCondition_detach(g, worker)) << "nothing attached: still succeeds";
    EXPECT_TRUE(PRESGuardCondition_delete(g, worker));
    EXPECT_TRUE(PRESWaitSet_delete(ws, worker));
}

/* Each attachment of a condition attached twice follows its value: a
 * clear leaves neither true (a wait then blocks), a set makes both true
 * (after one detach, the attachment left still ends a wait). */
TEST_F(ConditionWaitSetTest, BothAttachmentsOfAConditionFollowItsValue)
{
    const JIXNtpTime timeout = waitsettest::millis(20);
    PRESGuardCondition *g = newGuard();
    PRESWaitSet *ws = newWaitSet();
    ASSERT_TRUE(PRESGuardCondition_set_trigger_value(g, 1, worker));
    ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_attach_condition(ws, g, worker));
    ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_attach_condition(ws, g, worker));
    ASSERT_EQ(2, trueCount(ws));
    ASSERT_TRUE(PRESGuardCondition_set_trigger_value(g, 0, worker));
    EXPECT_EQ(0, trueCount(ws)) << "cleared: neither attachment is true";
    // The condition is false and this thread, which alone could set it, is the one waiting. The
    // timeout is therefore the expected end and is kept short.
    const int rc = PRESWaitSet_wait(ws, &timeout, worker);
    EXPECT_EQ(PRES_RETCODE_TIMEOUT, rc) << "a false condition does not end a wait";
    // A wait that returned OK is finished by listing what fired, so that even when the check above
    // fails, the second wait below does not start on top of an open one.
    if (rc == PRES_RETCODE_OK) listFiredAndEnd(ws, worker);

    /* attached twice while false, then set */
    ASSERT_TRUE(PRESCondition_detach(g, worker));
    ASSERT_TRUE(PRESGuardCondition_set_trigger_value(g, 0, worker));
    ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_attach_condition(ws, g, worker));
    ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_attach_condition(ws, g, worker));
    ASSERT_TRUE(PRESGuardCondition_set_trigger_value(g, 1, worker));
    EXPECT_EQ(2, trueCount(ws)) << "set: both are true";
    EXPECT_EQ(PRES_RETCODE_OK, PRESWaitSet_detach_condition(ws, g, worker));
    EXPECT_EQ(1, trueCount(ws)) << "the attachment left is still true";
    ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_wait(ws, &timeout, worker))
        << "a true condition ends a wait";
    EXPECT_EQ(std::vector<void *>{g}, listFiredAndEnd(ws, worker));
    EXPECT_TRUE(PRESGuardCondition_delete(g, worker));
    EXPECT_TRUE(PRESWaitSet_delete(ws, worker));
}

TEST_F(ConditionWaitSetTest, DetachingWhatIsNotAttachedWarns)
{
    // The mask is global to the process, so it is saved here and put back before the test ends.
    // The warning bit is turned on because both messages looked for are warnings.
    const int savedInstr = PRESLog_g_instrumentationMask;
    PRESLog_g_instrumentationMask = JIX_LOG_BIT_EXCEPTION | JIX_LOG_BIT_WARN;
    PRESGuardCondition *g = newGuard();
    PRESWaitSet *ws = newWaitSet();
    {
        LogCapture log;
        EXPECT_EQ(PRES_RETCODE_NOT_ATTACHED, PRESWaitSet_detach_condition(ws, g, worker));
        EXPECT_TRUE(log.contains("waitset no condition")) << log.text();
        EXPECT_FALSE(log.contains("condition not found")) << log.text();
    }
    {
        /* Only the condition's side names the wait set. */
        ASSERT_EQ(PRES_RETCODE_OK, PRESCondition_start_add_waitset(g, ws, worker));
        // These three calls are the condition's half of an attach, done without the wait set's
        // half. The detach then finds a node on one side only: it reports not attached, yet
        // removes that node, so the waitlist is empty afterwards.
        ASSERT_EQ(PRES_RETCODE_OK, PRESCondition_add_waitset(g, ws, worker));
        ASSERT_EQ(PRES_RETCODE_OK, PRESCondition_end_add_waitset(g, ws, worker));
        LogCapture log;
        EXPECT_EQ(PRES_RETCODE_NOT_ATTACHED, PRESWaitSet_detach_condition(ws, g, worker));
        EXPECT_TRUE(log.contains("condition not found")) << log.text();
        EXPECT_EQ(0, PRESCondition_get_waitlist_size(g));
    }
    PRESLog_g_instrumentationMask = savedInstr;
    EXPECT_TRUE(PRESGuardCondition_delete(g, worker));
    EXPECT_TRUE(PRESWaitSet_delete(ws, worker));
}

TEST_F(ConditionWaitSetTest, AllocationFailuresLeaveNothingHalfMade)
{
    REDAExclusiveArea *guardArea = area(40);
    REDAExclusiveArea *waitSetArea = area(70);
    int step = 0;
    jixtest::sweepAllocationFailures(
        "guard condition",
        [&] {
            // The area entries are noted before the call and compared after it, so an error path
            // that returns without leaving an area it entered is caught at the step where it
            // happens.
            jixtest::AreaEntries held(worker);
            PRESGuardCondition *made = PRESGuardCondition_new(nullptr, guardArea, worker);
            ++step;
            EXPECT_TRUE(held.unchanged()) << "guard condition step " << step << ": " << held.now();
            return made;
        },
        [&](PRESGuardCondition *g) { PRESGuardCondition_delete(g, worker); },
        jixtest::FailureLog::Required);
    step = 0;
    jixtest::sweepAllocationFailures(
        "wait set",
        [&] {
            jixtest::AreaEntries held(worker);
            PRESWaitSet *made = PRESWaitSet_new(waitSetArea, worker);
            ++step;
            EXPECT_TRUE(held.unchanged()) << "wait set step " << step << ": " << held.now();
            return made;
        },
        [&](PRESWaitSet *w) { PRESWaitSet_delete(w, worker); }, jixtest::FailureLog::Required);

    PRESGuardCondition *g = newGuard();
    // The guard is true before the sweep, so an attachment that was only half undone would show in
    // the wait set's true count as well as in the two lists.
    ASSERT_TRUE(PRESGuardCondition_set_trigger_value(g, 1, worker));
    PRESWaitSet *ws = newWaitSet();
    jixtest::AllocationFailureSweep sweep("attach");
    while (sweep.next()) {
        LogCapture log;
        jixtest::AreaEntries held(worker);
        // Only the attach lies between arm and disarm. The log capture and the area entries are
        // set up before, so their own allocations cannot be the ones that fail.
        sweep.arm();
        const int rc = PRESWaitSet_attach_condition(ws, g, worker);
        const bool complete = sweep.disarm();
        EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
        // This round ran without a failed allocation, so here the attachment must exist. In the
        // rounds before, the same wait set and guard were used again, which works only because
        // each failure left both sides empty.
        if (complete) {
            EXPECT_EQ(PRES_RETCODE_OK, rc);
            EXPECT_EQ(1, PRESCondition_get_waitlist_size(g));
            EXPECT_EQ(1, trueCount(ws));
        } else {
            EXPECT_EQ(PRES_RETCODE_OUT_OF_RESOURCES, rc) << sweep.step();
            EXPECT_TRUE(log.contains("!create")) << log.text();
            EXPECT_EQ(0, PRESCondition_get_waitlist_size(g)) << sweep.step();
            EXPECT_EQ(0, REDAInlineList_getSize(&ws->conditionList)) << sweep.step();
            EXPECT_EQ(0, trueCount(ws)) << sweep.step();
        }
    }
    // Here the wait set goes first, while the guard is attached, so the detaching is checked in
    // the other direction: the guard's list must be empty before the guard itself is deleted.
    EXPECT_TRUE(PRESWaitSet_delete(ws, worker));
    EXPECT_EQ(0, PRESCondition_get_waitlist_size(g));
    EXPECT_TRUE(PRESGuardCondition_delete(g, worker));
}

}  // namespace
