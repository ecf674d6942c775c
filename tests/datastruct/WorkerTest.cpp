/*
 * Tests workers, exclusive areas, per-worker objects and the per-thread worker lookup against a
 * real factory. The fixture gives each of its tests a new factory and one worker, and the tests
 * read the worker's level and entered list directly to see what an enter or leave changed. Objects
 * are made through callbacks that record their calls in a Counter or block on a Gate, which lets a
 * test stop one thread inside a destructor while another acts on the factory. Factory deletion
 * comes last, because it takes the remaining workers and their objects with it.
 */
#include "datastruct/Worker.h"

#include "datastruct/RedaLog.h"
#include "datastruct/WorkerAreaSupport.h"

#include "platform/Heap.h"

#include "support/FailureSweep.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Each test starts with nothing held, so worker->level is 0. Further workers that a test makes
// from the factory need no cleanup of their own; deleting the factory disposes of them.
class WorkerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The argument is the number of object slots per worker, so a fixture test can have up to
        // 4 registrations at a time.
        factory = REDAWorkerFactory_new(4);
        ASSERT_NE(factory, nullptr);
        // The name matters: the refusal message checked in LevelRuleComparesWithHighestHeldLevel
        // starts with "worker w1".
        worker = REDAWorkerFactory_createWorker(factory, "w1");
        ASSERT_NE(worker, nullptr);
    }
    void TearDown() override
    {
        // Areas go before the factory that made them. A test that deletes the factory itself must
        // empty this list and set factory to null, as ObjectPerWorkerLifetimes does.
        for (REDAExclusiveArea *area : areas) {
            REDAWorkerFactory_destroyExclusiveArea(factory, area);
        }
        REDAWorkerFactory_delete(factory);
    }
    // Makes an area of the given level and records it for TearDown, so tests neither destroy it
    // themselves nor lose it when an ASSERT returns early.
    REDAExclusiveArea *area(int level)
    {
        REDAExclusiveArea *made =
            REDAWorkerFactory_createExclusiveArea(factory, level);
        areas.push_back(made);
        return made;
    }
    REDAWorkerFactory *factory = nullptr;
    REDAWorker *worker = nullptr;
    std::vector<REDAExclusiveArea *> areas;
};

// Holds 10 and 30 and then tries 20. The refusal shows that the rule looks at the highest level
// held (30), not at the area entered last, which was 10 again.
TEST_F(WorkerTest, LevelRuleComparesWithHighestHeldLevel)
{
    REDAExclusiveArea *a10 = area(10), *a20 = area(20), *a30 = area(30);
    int reason = 0;
    ASSERT_EQ(REDAWorker_enterExclusiveArea(worker, &reason, a10), 1);
    ASSERT_EQ(REDAWorker_enterExclusiveArea(worker, &reason, a30), 1);
    /* Re-entering 10 is allowed (counted), and does not lower the level. */
    ASSERT_EQ(REDAWorker_enterExclusiveArea(worker, &reason, a10), 1);
    // Re-entry raises the area's own count to 2 and leaves the level at 30, so the level is not
    // simply that of the latest enter.
    EXPECT_EQ(a10->enteredCount, 2);
    EXPECT_EQ(worker->level, 30);
    {
        LogCapture log;
        // Cleared so that the 1 checked below can only come from the refused enter.
        reason = 0;
        EXPECT_EQ(REDAWorker_enterExclusiveArea(worker, &reason, a20), 0);
        EXPECT_EQ(reason, 1);
        char expected[160];
        // The message holds the area's address, which differs between runs, so the expected text
        // is formatted here with the same %p.
        std::snprintf(expected, sizeof expected,
                      "worker w1 deadlock risk: cannot enter %p of level 20 "
                      "from level 30\n",
                      static_cast<void *>(a20));
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_NE(log.lines()[0].find(expected), std::string::npos)
            << log.lines()[0];
    }
    // A refused enter must leave no trace: a20 has no owner and is not in the worker's list.
    EXPECT_EQ(REDAExclusiveArea_getOwner(a20), nullptr);
    // Two nodes for three successful enters: the second enter of a10 adds to its count, not to the
    // list.
    EXPECT_EQ(REDAInlineList_getSize(&worker->enteredAreas), 2);
    ASSERT_EQ(REDAWorker_leaveExclusiveArea(worker, &reason, a10), 1);
    ASSERT_EQ(REDAWorker_leaveExclusiveArea(worker, &reason, a10), 1);
    // Both entries of a10 are gone, yet the level stays at 30 until a30 itself is left.
    EXPECT_EQ(worker->level, 30);
    ASSERT_EQ(REDAWorker_leaveExclusiveArea(worker, &reason, a30), 1);
    EXPECT_EQ(worker->level, 0);
}

// Leaving a20 first keeps the level at 30. Leaving a30 then drops it to 10 and not to 20, because
// a20 is no longer held; leaving a10 gives 0.
TEST_F(WorkerTest, LevelFollowsAreasLeftOutOfOrder)
{
    REDAExclusiveArea *a10 = area(10), *a20 = area(20), *a30 = area(30);
    struct Step {
        REDAExclusiveArea *leave;
        int levelAfter;
    } steps[] = {{a20, 30}, {a30, 10}, {a10, 0}};
    // Entered in rising order, as the level rule refuses any other order for areas not yet held.
    for (REDAExclusiveArea *a : {a10, a20, a30}) {
        ASSERT_EQ(REDAWorker_enterExclusiveArea(worker, nullptr, a), 1);
    }
    for (const Step &s : steps) {
        ASSERT_EQ(REDAWorker_leaveExclusiveArea(worker, nullptr, s.leave), 1);
        EXPECT_EQ(worker->level, s.levelAfter) << "leaving " << s.leave->level;
    }
}

/* The worker's list of entered areas after each leave, in and out of the
 * reverse order of entering: most recent first, its last node, its size and
 * the links of every node (a left area's node is unlinked). */
TEST_F(WorkerTest, EnteredAreasListFollowsLeaves)
{
    REDAExclusiveArea *a10 = area(10), *a20 = area(20), *a30 = area(30), *a40 = area(40);
    const struct Case {
        const char *name;
        std::vector<REDAExclusiveArea *> leaves;
    } cases[] = {
        {"reverse order", {a40, a30, a20, a10}},
        {"oldest first", {a10, a20, a30, a40}},
        {"middle first", {a20, a40, a10, a30}},
    };
    // Each case leaves all four areas, so the next one starts from an empty list and can enter
    // them in rising order again.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The model the real list is compared with. Enters put the newest area at the head, so
        // after entering 10, 20, 30, 40 the list reads 40, 30, 20, 10.
        std::vector<REDAExclusiveArea *> held = {a40, a30, a20, a10}; /* head first */
        for (REDAExclusiveArea *a : {a10, a20, a30, a40}) {
            ASSERT_EQ(REDAWorker_enterExclusiveArea(worker, nullptr, a), 1);
        }
        for (REDAExclusiveArea *left : c.leaves) {
            ASSERT_EQ(REDAWorker_leaveExclusiveArea(worker, nullptr, left), 1);
            // Each case names every area once, so find always hits; erasing end() would be
            // undefined.
            held.erase(std::find(held.begin(), held.end(), left));
            EXPECT_EQ(left->node.inlineList, nullptr);
            EXPECT_EQ(left->node.next, nullptr);
            EXPECT_EQ(left->node.prev, nullptr);
            const REDAInlineList *list = &worker->enteredAreas;
            ASSERT_EQ(REDAInlineList_getSize(list), static_cast<int32_t>(held.size()));
            // Since enters only go upwards, the head of the list is also the highest area held.
            // Leaving from the middle or the tail keeps that order, so the level can be checked
            // against the front.
            EXPECT_EQ(worker->level, held.empty() ? 0 : held.front()->level);
            EXPECT_EQ(REDAInlineList_getLast(list), held.empty() ? nullptr : &held.back()->node);
            // The links are not symmetric: the first node's prev is the list's sentinel, while the
            // last node's next is null.
            const REDAInlineListNode *expectedPrev = &list->sentinel;
            const REDAInlineListNode *node = REDAInlineList_getFirst(list);
            for (REDAExclusiveArea *a : held) {
                ASSERT_EQ(node, &a->node);
                EXPECT_EQ(node->prev, expectedPrev);
                EXPECT_EQ(node->inlineList, list);
                expectedPrev = node;
                node = node->next;
            }
            // The walk must end exactly with the model; a node still here would be an area that
            // was left but not unlinked.
            EXPECT_EQ(node, nullptr);
        }
    }
}

/* The tests' count of held entries adds every area's own count, so an
 * entry left behind in an area held already shows as well as a new one. */
TEST_F(WorkerTest, HeldEntriesCountNestedEnters)
{
    REDAExclusiveArea *a10 = area(10), *a20 = area(20);
    ASSERT_EQ(REDAWorker_enterExclusiveArea(worker, nullptr, a10), 1);
    // Taken with one entry already held, so the baseline is 1 and unchanged() cannot pass merely
    // by finding nothing held.
    const jixtest::AreaEntries held(worker);
    EXPECT_EQ(1, held.now());
    ASSERT_EQ(REDAWorker_enterExclusiveArea(worker, nullptr, a10), 1);
    ASSERT_EQ(REDAWorker_enterExclusiveArea(worker, nullptr, a20), 1);
    // Two entries of a10 and one of a20. Counting list nodes would give 2 and miss the nested
    // enter.
    EXPECT_EQ(3, held.now());
    EXPECT_FALSE(held.unchanged());
    ASSERT_EQ(REDAWorker_leaveExclusiveArea(worker, nullptr, a20), 1);
    ASSERT_EQ(REDAWorker_leaveExclusiveArea(worker, nullptr, a10), 1);
    // Back to the baseline of 1: a10 is still held once, which unchanged() accepts because it
    // compares with the start and not with zero.
    EXPECT_TRUE(held.unchanged());
    ASSERT_EQ(REDAWorker_leaveExclusiveArea(worker, nullptr, a10), 1);
    EXPECT_EQ(0, jixtest::heldAreaEntries(worker));
}

/* Out-of-order and counted leaves mixed with enters: after each step the
 * worker's level is the highest area still held, and the rule for the
 * next enter compares with it. */
TEST_F(WorkerTest, LevelRuleAfterOutOfOrderLeaves)
{
    REDAExclusiveArea *a10 = area(10), *a15 = area(15), *a20 = area(20),
                      *a25 = area(25), *a30 = area(30);
    enum Op { ENTER, LEAVE };
    // The rows form one sequence: each starts from what the rows before it left held, so none can
    // be moved or removed alone. For example, a15 is accepted only because a20 and a30 have gone
    // and a10 is the highest left.
    const struct Step {
        Op op;
        REDAExclusiveArea *target;
        int result;     /* of the enter or leave */
        int levelAfter; /* worker->level after the step */
    } steps[] = {
        {ENTER, a10, 1, 10}, {ENTER, a20, 1, 20}, {ENTER, a30, 1, 30},
        {ENTER, a20, 1, 30},  /* re-entry of a lower area held: counted */
        {LEAVE, a20, 1, 30},  /* one of two enters of a20 */
        {LEAVE, a20, 1, 30},  /* a20 released under a30 */
        {ENTER, a25, 0, 30},  /* still refused: a30 is held */
        {LEAVE, a30, 1, 10},  /* back to the highest left: a10 */
        {ENTER, a15, 1, 15},  /* between the two released levels */
        {ENTER, a25, 1, 25},
        {LEAVE, a10, 1, 25},  /* the oldest, out of order */
        {LEAVE, a25, 1, 15},
        {ENTER, a10, 0, 15},  /* below a15, though a10 itself is free */
        {LEAVE, a15, 1, 0},
        {ENTER, a10, 1, 10},
        {LEAVE, a10, 1, 0},
    };
    // Takes the log lines of the two refused enters, which this test does not check.
    LogCapture quiet;
    int index = 0;
    for (const Step &s : steps) {
        const int got = s.op == ENTER
                            ? REDAWorker_enterExclusiveArea(worker, nullptr, s.target)
                            : REDAWorker_leaveExclusiveArea(worker, nullptr, s.target);
        // The index counts rows from 0 and is the only clue to the failing row, as the same
        // operation on the same area occurs more than once.
        EXPECT_EQ(got, s.result) << "step " << index;
        EXPECT_EQ(worker->level, s.levelAfter) << "step " << index;
        ++index;
    }
    // Every accepted enter in the table has its leave, so the list must end empty.
    EXPECT_EQ(REDAInlineList_getSize(&worker->enteredAreas), 0);
}

// The new level must be strictly greater than the current one. With nothing held the current level
// is 0, so areas of level 0 or -5 are refused and 1 is the lowest that can be entered.
TEST_F(WorkerTest, EqualOrLowerLevelRefused)
{
    LogCapture quiet;
    struct Case {
        int held;   /* 0: nothing held */
        int target;
        int entered;
    } cases[] = {{0, 0, 0}, {0, -5, 0}, {0, 1, 1},
                 {30, 30, 0}, {30, 31, 1}, {30, 29, 0}};
    for (const Case &c : cases) {
        // New areas for each case, so no owner or count carries over. A held level of 0 can stand
        // for "none" because an area of level 0 could not be entered anyway.
        REDAExclusiveArea *held = c.held != 0 ? area(c.held) : nullptr;
        REDAExclusiveArea *target = area(c.target);
        if (held != nullptr) {
            ASSERT_EQ(REDAWorker_enterExclusiveArea(worker, nullptr, held), 1);
        }
        int reason = 0;
        EXPECT_EQ(REDAWorker_enterExclusiveArea(worker, &reason, target),
                  c.entered)
            << c.held << " -> " << c.target;
        // A successful enter leaves the reason at 0; a refusal by level sets it to 1.
        EXPECT_EQ(reason, c.entered ? 0 : 1);
        // Only an entered target may be left; a leave by a worker that does not own the area is
        // refused.
        if (c.entered) REDAWorker_leaveExclusiveArea(worker, nullptr, target);
        if (held != nullptr) REDAWorker_leaveExclusiveArea(worker, nullptr, held);
        // Also the starting condition of the next case, whose expected result assumes that nothing
        // else is held.
        EXPECT_EQ(worker->level, 0);
    }
}

// The area's mutex must be released by the last leave, not the first. A second worker on its own
// thread shows when the area really becomes free.
TEST_F(WorkerTest, ReentryBlocksOtherWorkerUntilLastLeave)
{
    REDAExclusiveArea *a = area(5);
    // A separate worker is needed: the same one entering again would be counted instead of
    // blocked.
    REDAWorker *other = REDAWorkerFactory_createWorker(factory, "w2");
    ASSERT_EQ(REDAWorker_enterExclusiveArea(worker, nullptr, a), 1);
    ASSERT_EQ(REDAWorker_enterExclusiveArea(worker, nullptr, a), 1);
    std::atomic<int> entered{0};
    std::thread t([&] {
        REDAWorker_enterExclusiveArea(other, nullptr, a);
        // Set while the area is still held, so reading 1 means that the other worker got in.
        entered = 1;
        REDAWorker_leaveExclusiveArea(other, nullptr, a);
    });
    // Gives the thread time to reach the enter. If it is slow to start, the check below still
    // passes, so the wait cannot cause a false failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(entered.load(), 0);
    REDAWorker_leaveExclusiveArea(worker, nullptr, a);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(entered.load(), 0) << "one leave of two released the area";
    // Must come before the join: the thread is blocked on the area, and joining first would wait
    // forever.
    REDAWorker_leaveExclusiveArea(worker, nullptr, a);
    t.join();
    EXPECT_EQ(entered.load(), 1);
    EXPECT_EQ(REDAExclusiveArea_getOwner(a), nullptr);
}

/* Leaving an area another worker owns would unlock that thread's mutex. */
TEST_F(WorkerTest, LeavingAreaNotOwnedIsRefused)
{
    REDAExclusiveArea *a = area(5);
    REDAWorker *other = REDAWorkerFactory_createWorker(factory, "w2");
    ASSERT_EQ(REDAWorker_enterExclusiveArea(worker, nullptr, a), 1);
    {
        LogCapture log;
        int reason = 0;
        EXPECT_EQ(REDAWorker_leaveExclusiveArea(other, &reason, a), 0);
        // Reason 2 marks a leave by a worker that is not the owner, as distinct from the 1 given
        // for a level refusal.
        EXPECT_EQ(reason, 2);
        EXPECT_TRUE(log.contains("!precondition: "));
        /* And a worker that never entered a free area. */
        REDAExclusiveArea *free = area(6);
        EXPECT_EQ(REDAWorker_leaveExclusiveArea(other, &reason, free), 0);
    }
    // The refused leave must change neither the owner nor the count, or the owner's own leave
    // below would no longer match its enter.
    EXPECT_EQ(REDAExclusiveArea_getOwner(a), worker);
    EXPECT_EQ(a->enteredCount, 1);
    /* The mutex is still held: a third thread cannot get in. */
    REDAWorker *third = REDAWorkerFactory_createWorker(factory, "w3");
    std::atomic<int> entered{0};
    std::thread t([&] {
        REDAWorker_enterExclusiveArea(third, nullptr, a);
        entered = 1;
        REDAWorker_leaveExclusiveArea(third, nullptr, a);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(entered.load(), 0);
    REDAWorker_leaveExclusiveArea(worker, nullptr, a);
    t.join();
    EXPECT_EQ(entered.load(), 1);
}

/* Objects per worker: counts constructions and destructions. */
struct Counter {
    std::atomic<int> made{0};
    std::atomic<int> destroyed{0};
    REDAWorkerFactory *factory = nullptr;
    REDAExclusiveArea *area = nullptr;  /* entered by the destructor */
    // The worker handed to each destructor call, in call order, so back() is the latest.
    std::vector<REDAWorker *> destroyedWith;
    // Keeps its starting value until a destructor runs with factory set.
    int workerCountSeen = -2;
};

// Uses the parameter without a null check, so a registration created with a null parameter must
// never have an object asserted. Each object holds its creation number, starting from 1.
void *makeObject(void *param, REDAWorker *)
{
    Counter *counter = static_cast<Counter *>(param);
    ++counter->made;
    return new int(counter->made);
}

// The worker may be null when a registration is destroyed without one; the area step is then
// skipped, since entering needs a worker.
void destroyObject(void *object, void *param, REDAWorker *worker)
{
    Counter *counter = static_cast<Counter *>(param);
    ++counter->destroyed;
    counter->destroyedWith.push_back(worker);
    /* Destructors may take the factory mutex (a deadlock if they ran under
     * it) and enter areas. */
    if (counter->factory != nullptr) {
        counter->workerCountSeen = REDAWorkerFactory_getWorkerCount(counter->factory);
    }
    if (counter->area != nullptr && worker != nullptr) {
        // Proves the destructor runs with no area of level 100 or above held by this worker, as
        // the enter would be refused otherwise.
        EXPECT_EQ(REDAWorker_enterExclusiveArea(worker, nullptr, counter->area), 1);
        REDAWorker_leaveExclusiveArea(worker, nullptr, counter->area);
    }
    delete static_cast<int *>(object);
}

// Follows one slot through the three ways its objects end: with their worker, with their
// registration and with the factory. The destroyed count rises by one at each.
TEST_F(WorkerTest, ObjectPerWorkerLifetimes)
{
    Counter counter;
    counter.factory = factory;
    // Entered by the destructor, including the one run by factory deletion, so this area has to
    // outlive the factory in this test.
    counter.area = area(100);
    REDAObjectPerWorker *reg = REDAWorkerFactory_createObjectPerWorker(
        factory, "counter", makeObject, &counter, destroyObject, &counter);
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(reg->index, 0);
    REDAWorker *w2 = REDAWorkerFactory_createWorker(factory, "w2");
    REDAWorker *w3 = REDAWorkerFactory_createWorker(factory, "w3");
    EXPECT_EQ(REDAWorkerFactory_getWorkerCount(factory), 3);
    /* Made on first use, once per worker. */
    void *o1 = REDAWorker_assertObject(worker, reg);
    // The second call returns the stored object; the constructor is not run again.
    EXPECT_EQ(REDAWorker_assertObject(worker, reg), o1);
    REDAWorker_assertObject(w2, reg);
    // Three workers exist but only two have asked for their object, so w3 has none.
    EXPECT_EQ(counter.made.load(), 2);
    /* Destroying a worker destroys its object, with that worker. */
    REDAWorkerFactory_destroyWorker(factory, w2);
    EXPECT_EQ(counter.destroyed.load(), 1);
    EXPECT_EQ(counter.destroyedWith.back(), w2);
    // The destructor saw 2 of the 3 workers: w2 is already out of the count when its objects are
    // destroyed.
    EXPECT_EQ(counter.workerCountSeen, 2);
    /* Destroying the registration destroys the objects that exist (worker's,
     * not w3's), with the caller's worker. */
    REDAWorkerFactory_destroyObjectPerWorker(factory, reg, w3);
    EXPECT_EQ(counter.destroyed.load(), 2);
    EXPECT_EQ(counter.destroyedWith.back(), w3);
    // The slot must be cleared, or the next registration at index 0 would hand this worker a
    // destroyed object.
    EXPECT_EQ(worker->objectSlots[0], nullptr);
    /* The freed index goes to the next registration. */
    REDAObjectPerWorker *second = REDAWorkerFactory_createObjectPerWorker(
        factory, "second", makeObject, &counter, destroyObject, &counter);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->index, 0);
    // Gives w3 the one object that is still alive when the factory is deleted.
    REDAWorker_assertObject(w3, second);
    /* Factory deletion destroys w3's object; the registration stays ours. */
    REDAWorkerFactory_delete(factory);
    // Stops TearDown from deleting the factory a second time.
    factory = nullptr;
    EXPECT_EQ(counter.destroyed.load(), 3);
    // The factory no longer exists, so the area is destroyed without one, and the list is then
    // emptied to keep TearDown away from it.
    REDAWorkerFactory_destroyExclusiveArea(nullptr, areas.back());
    areas.clear();
    JIXOsapiHeap_freeStructure(second);
}

/* Holds the destruction of its object until the test opens it, so the test
 * can act on the factory while a worker's destruction is under way. */
struct Gate {
    std::atomic<bool> reached{false}; /* the destructor has started */
    std::atomic<bool> open{false};    /* the destructor may finish */
};

// Ignores its parameter, which is why the registrations using it pass null there and give the Gate
// only to the destructor.
void *makeGated(void *, REDAWorker *) { return new int(0); }

// Sets reached before waiting, so a test that sees it knows the destroying thread is inside this
// call. The test must open the gate before joining that thread.
void destroyGated(void *object, void *param, REDAWorker *)
{
    Gate *gate = static_cast<Gate *>(param);
    gate->reached = true;
    while (!gate->open) std::this_thread::yield();
    delete static_cast<int *>(object);
}

/* A registration destroyed while another thread destroys a worker holding
 * its object, the worker's destruction held in the destructor of an earlier
 * slot: the object is destroyed once, by its own registration's
 * destructor, and a registration made meanwhile at the freed index never
 * gets it. */
TEST(WorkerFactory, RegistrationDestroyedBesideWorkerDestruction)
{
    REDAWorkerFactory *factory = REDAWorkerFactory_new(2);
    ASSERT_NE(factory, nullptr);
    Gate gate;
    Counter held, later;
    // Registered first to get index 0. The worker's destruction then stops here before it comes to
    // the object at index 1.
    REDAObjectPerWorker *gated = REDAWorkerFactory_createObjectPerWorker(
        factory, "gated", makeGated, nullptr, destroyGated, &gate);
    REDAObjectPerWorker *doomed = REDAWorkerFactory_createObjectPerWorker(
        factory, "doomed", makeObject, &held, destroyObject, &held);
    ASSERT_NE(doomed, nullptr);
    REDAWorker *dying = REDAWorkerFactory_createWorker(factory, "dying");
    ASSERT_NE(REDAWorker_assertObject(dying, gated), nullptr);
    ASSERT_NE(REDAWorker_assertObject(dying, doomed), nullptr);
    std::thread destroyer([&] { REDAWorkerFactory_destroyWorker(factory, dying); });
    while (!gate.reached) std::this_thread::yield();
    REDAWorkerFactory_destroyObjectPerWorker(factory, doomed, nullptr);
    // Checked while the gate is still closed: the dying worker has not got past slot 0, so this
    // destruction must come from the registration's side.
    EXPECT_EQ(held.destroyed.load(), 1)
        << "the registration's destruction missed the dying worker's object";
    REDAObjectPerWorker *next = REDAWorkerFactory_createObjectPerWorker(
        factory, "next", makeObject, &later, destroyObject, &later);
    ASSERT_NE(next, nullptr);
    // Index 1 is reused while the dying worker still has that slot ahead of it, which is the
    // situation the test needs.
    EXPECT_EQ(next->index, 1);
    gate.open = true;
    destroyer.join();
    // With the gate open the worker's destruction goes on past slot 1 and must find nothing there;
    // a count of 2 would mean a double destruction.
    EXPECT_EQ(held.destroyed.load(), 1);
    EXPECT_EQ(later.destroyed.load(), 0) << "the new registration's destructor got the old object";
    EXPECT_EQ(REDAWorkerFactory_getWorkerCount(factory), 0);
    REDAWorkerFactory_destroyObjectPerWorker(factory, next, nullptr);
    REDAWorkerFactory_destroyObjectPerWorker(factory, gated, nullptr);
    REDAWorkerFactory_delete(factory);
}

/* A registration destroyed while another thread's destruction of a worker
 * runs the destructor of the worker's object of that registration: the
 * registration's destruction returns only once that destructor has
 * returned, so its caller may free the destructor's parameter. */
TEST(WorkerFactory, RegistrationDestructionWaitsForItsRunningDestructor)
{
    REDAWorkerFactory *factory = REDAWorkerFactory_new(2);
    ASSERT_NE(factory, nullptr);
    Gate gate;
    REDAObjectPerWorker *gated = REDAWorkerFactory_createObjectPerWorker(
        factory, "gated", makeGated, nullptr, destroyGated, &gate);
    ASSERT_NE(gated, nullptr);
    REDAWorker *dying = REDAWorkerFactory_createWorker(factory, "dying");
    ASSERT_NE(REDAWorker_assertObject(dying, gated), nullptr);
    std::thread destroyer([&] { REDAWorkerFactory_destroyWorker(factory, dying); });
    while (!gate.reached) std::this_thread::yield();
    std::atomic<bool> returned{false};
    // Runs on its own thread because the call is expected to block until the gate opens, and only
    // the main thread opens it.
    std::thread registrationDestroyer([&] {
        REDAWorkerFactory_destroyObjectPerWorker(factory, gated, nullptr);
        returned = true;
    });
    // Time for the call to return too early, if it were going to; a slow thread can only make the
    // check below pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(returned.load())
        << "the registration was destroyed while its destructor still ran";
    // Releases both threads: the destructor returns first, and the registration's destruction can
    // then finish.
    gate.open = true;
    destroyer.join();
    registrationDestroyer.join();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(REDAWorkerFactory_getWorkerCount(factory), 0);
    /* The index is free again. */
    REDAObjectPerWorker *next = REDAWorkerFactory_createObjectPerWorker(
        factory, "next", makeGated, nullptr, destroyGated, &gate);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->index, 0);
    REDAWorkerFactory_destroyObjectPerWorker(factory, next, nullptr);
    REDAWorkerFactory_delete(factory);
}

// A factory with no object slots still makes workers, but their slot array is null and every
// registration is refused with a logged hint. A null worker name reads back as an empty string.
TEST(WorkerFactory, NoStorageMeansNoRegistration)
{
    REDAWorkerFactory *factory = REDAWorkerFactory_new(0);
    ASSERT_NE(factory, nullptr);
    REDAWorker *worker = REDAWorkerFactory_createWorker(factory, nullptr);
    ASSERT_NE(worker, nullptr);
    EXPECT_EQ(worker->objectSlots, nullptr);
    EXPECT_STREQ(REDAWorker_getName(worker), "");
    {
        LogCapture log;
        EXPECT_EQ(REDAWorkerFactory_createObjectPerWorker(
                      factory, "x", makeObject, nullptr, destroyObject, nullptr),
                  nullptr);
        EXPECT_TRUE(log.contains(
            "!create objectPerWorker: worker factory's max. storage count "
            "reached (you may need to increase "
            "resource_limits.max_objects_per_thread value)\n"));
    }
    REDAWorkerFactory_delete(factory);
}

// With two slots, a takes 0 and b takes 1, so c is refused. Destroying a frees index 0 and c then
// gets it, while b keeps 1.
TEST(WorkerFactory, StorageFullThenFreed)
{
    REDAWorkerFactory *factory = REDAWorkerFactory_new(2);
    LogCapture quiet;
    // The callbacks get a null parameter here, which works only because no worker ever asks for an
    // object.
    REDAObjectPerWorker *a = REDAWorkerFactory_createObjectPerWorker(
        factory, "a", makeObject, nullptr, destroyObject, nullptr);
    REDAObjectPerWorker *b = REDAWorkerFactory_createObjectPerWorker(
        factory, "b", makeObject, nullptr, destroyObject, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->index, 1);
    EXPECT_EQ(REDAWorkerFactory_createObjectPerWorker(
                  factory, "c", makeObject, nullptr, destroyObject, nullptr),
              nullptr);
    REDAWorkerFactory_destroyObjectPerWorker(factory, a, nullptr);
    REDAObjectPerWorker *c = REDAWorkerFactory_createObjectPerWorker(
        factory, "c", makeObject, nullptr, destroyObject, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->index, 0);
    REDAWorkerFactory_destroyObjectPerWorker(factory, b, nullptr);
    REDAWorkerFactory_destroyObjectPerWorker(factory, c, nullptr);
    // Destroying a null registration is accepted and does nothing that the test has to undo.
    REDAWorkerFactory_destroyObjectPerWorker(factory, nullptr, nullptr);
    REDAWorkerFactory_delete(factory);
}

TEST(WorkerPerThread, OneWorkerPerThread)
{
    REDAWorkerPerThread *perThread = REDAWorkerPerThread_new(nullptr);
    ASSERT_NE(perThread, nullptr);
    // No factory was passed in, so the object made its own and must delete it.
    EXPECT_EQ(perThread->ownsFactory, 1);
    REDAWorker *mine = REDAWorkerPerThread_getWorkerWithName(perThread, "main");
    ASSERT_NE(mine, nullptr);
    EXPECT_STREQ(mine->name, "main");
    // A later lookup on the same thread finds the worker already made, whichever of the two calls
    // made it.
    EXPECT_EQ(REDAWorkerPerThread_getWorker(perThread), mine);
    std::set<REDAWorker *> seen{mine};
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread writes only its own element and nothing is
    // reallocated under them.
    std::vector<REDAWorker *> got(4);
    std::vector<std::string> names(4);
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            got[i] = REDAWorkerPerThread_getWorker(perThread);
            EXPECT_EQ(REDAWorkerPerThread_getWorker(perThread), got[i]);
            names[i] = got[i]->name;
        });
    }
    for (auto &t : threads) t.join();
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(seen.insert(got[i]).second) << i;
        // rfind from position 0 can match only at the start, so this checks for the prefix "0x"
        // that unnamed workers get.
        EXPECT_EQ(names[i].rfind("0x", 0), 0u) << names[i];
    }
    // The main thread's worker and four from the threads. Those threads have ended, but their
    // workers are still counted.
    EXPECT_EQ(REDAWorkerFactory_getWorkerCount(perThread->factory), 5);
    // Removes only the calling thread's worker, so the count goes from 5 to 4.
    REDAWorkerPerThread_deleteWorker(perThread);
    EXPECT_EQ(REDAWorkerFactory_getWorkerCount(perThread->factory), 4);
    /* A new worker (the memory may be reused) named after the thread. */
    REDAWorker *again = REDAWorkerPerThread_getWorker(perThread);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(std::string(again->name).rfind("0x", 0), 0u);
    REDAWorkerPerThread_delete(perThread); /* the owned factory takes the rest */
}

TEST(WorkerInfo, PrintsSnapshots)
{
    REDAWorkerFactory *factory = REDAWorkerFactory_new(3);
    REDAWorker *worker = REDAWorkerFactory_createWorker(factory, "info");
    REDAExclusiveArea *area = REDAWorkerFactory_createExclusiveArea(factory, 7);
    // Raised by hand so that the snapshot has a reference count of 1 to print.
    REDAExclusiveArea_increaseReferenceCount(area);
    REDAWorker_enterExclusiveArea(worker, nullptr, area);
    // Entered twice so that the output can tell the two counts apart: 1 area entered, but 2
    // entries of it.
    REDAWorker_enterExclusiveArea(worker, nullptr, area);
    LogCapture log;
    REDAExclusiveAreaInfo *info = REDAExclusiveAreaInfo_new(area);
    ASSERT_NE(info, nullptr);
    REDAExclusiveAreaInfo_print(info, 0);
    REDAExclusiveAreaInfo_delete(info);
    REDAWorkerFactoryInfo *finfo = REDAWorkerFactoryInfo_new(factory);
    REDAWorkerFactoryInfo_print(finfo, 1);
    REDAWorkerFactoryInfo_delete(finfo);
    std::string all;
    // Joined into one string so that the checks do not depend on how the output is split into log
    // calls or on the order of the lines.
    for (const std::string &s : log.debugLines()) all += s;
    char head[96];
    std::snprintf(head, sizeof head, "EXCLUSIVEAREAINFO FOR EXCLUSIVEAREA 0x%p\n",
                  static_cast<void *>(area));
    EXPECT_NE(all.find(head), std::string::npos);
    for (const char *line :
         {"  level is 7\n", "  ref count is 1\n",
          "  this worker has entered 1 exclusive areas\n",
          "  highest level of exclusive area entered is 7\n",
          "  there are 0 worker specific objects in this worker\n",
          "  worker has entered this exclusive area 2 times\n",
          "   there are 1 workers in the worker factory\n",
          "   maximum number of object per worker is 3\n",
          "   there are 0 object per worker in the worker factory\n"}) {
        EXPECT_NE(all.find(line), std::string::npos) << line;
    }
    REDAWorker_leaveExclusiveArea(worker, nullptr, area);
    REDAWorker_leaveExclusiveArea(worker, nullptr, area);
    REDAWorkerFactory_destroyExclusiveArea(factory, area);
    REDAWorkerFactory_delete(factory);
}

// Each sweep gets a function that makes an object and one that deletes it, covering the factory,
// the worker, the area and the per-thread constructors.
TEST(WorkerFailures, ConstructorsSwept)
{
    sweepAllocationFailures(
        "REDAWorkerFactory_new", [] { return REDAWorkerFactory_new(8); },
        REDAWorkerFactory_delete);
    // Made outside the sweeps and shared by the next two, so those exercise only the worker's or
    // the area's own allocations. It must outlive both, as their deleters use it.
    REDAWorkerFactory *factory = REDAWorkerFactory_new(8);
    sweepAllocationFailures(
        "createWorker",
        [&] { return REDAWorkerFactory_createWorker(factory, "swept"); },
        [&](REDAWorker *w) { REDAWorkerFactory_destroyWorker(factory, w); });
    sweepAllocationFailures(
        "createExclusiveArea",
        [&] { return REDAWorkerFactory_createExclusiveArea(factory, 1); },
        [&](REDAExclusiveArea *a) {
            REDAWorkerFactory_destroyExclusiveArea(factory, a);
        });
    sweepAllocationFailures(
        "REDAWorkerPerThread_new", [] { return REDAWorkerPerThread_new(nullptr); },
        REDAWorkerPerThread_delete);
    REDAWorkerFactory_delete(factory);
}

}  // namespace
