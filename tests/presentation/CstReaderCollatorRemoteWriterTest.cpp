/* The keyed reader queue's remote writer queues (creation, limits, role
 * names, direct committal, removal and what it does to instances) and its
 * not-alive samples. */
#include "CstReaderCollatorTestSupport.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <climits>
#include <string>

namespace {

using jixtest::KeyedTestType;

constexpr uint32_t NEW = PRES_VIEW_STATE_NEW;
constexpr uint32_t ALIVE = PRES_INSTANCE_STATE_ALIVE;
constexpr uint32_t DISPOSED = PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED;
constexpr uint32_t NO_WRITERS = PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS;
const JIXNtpTime INFINITE = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};

// Each test sets property first and then calls create(), because the queue takes its limits and
// policies from property when it is built. A test that needs several configurations pairs create()
// with destroy() inside its loop.
class CstReaderCollatorRemoteWriterTest : public jixtest::CstReaderCollatorFixture {
protected:
    // Creates or finds the remote writer queue whose GUID is n in all four words, so later checks
    // can spell a writer out, such as {1, 1, 1, 1} for writer(1). No virtual GUID is passed.
    // Reliability kind 2 is reliable and 1 is best effort. The result is null on failure, with the
    // cause in reason when the caller passed one; otherwise the cause goes to a local and is
    // dropped.
    PRESCstReaderCollatorRemoteWriterQueue *writer(uint32_t n, const char *role = nullptr,
                                                   int exempt = 0, int32_t *reason = nullptr,
                                                   int32_t reliabilityKind = 2,
                                                   int32_t serviceKind = 0)
    {
        const MIGRtpsGuid guid = {n, n, n, n};
        const PRESReaderQueueRemoteWriterReliability reliability = {reliabilityKind, {1, 0}};
        int32_t ignored = 0;
        return PRESCstReaderCollator_getRemoteWriterQueue(
            queue, reason != nullptr ? reason : &ignored, nullptr, &guid, nullptr, nullptr,
            nullptr, 0, serviceKind, role, &reliability, 0, exempt);
    }
    // Registers the key and moves its instance to NEW and ALIVE through the queue's own state
    // change. Tests that need an instance without samples start from here and attach writers
    // afterwards with PRESCstReaderCollator_assertRemoteWriterInstance.
    PRESCstReaderCollatorRegisteredInstanceEntry *aliveInstance(int32_t key)
    {
        PRESCstReaderCollatorRegisteredInstanceEntry *r = registerKey(key);
        if (r != nullptr) {
            PRESCstReaderCollator_changeInstanceState(queue, r, NEW, ALIVE, nullptr, "test");
        }
        return r;
    }
    /* Slot 0's samples, per instance and per state combination, equal a
     * recount of the samples that pass it, each a member once. */
    void expectSlotRecount()
    {
        // One counter per state combination; the value of PRESCstReaderCollator_stateCombination
        // is used directly as the index, so it must stay below 24.
        int32_t counts[24] = {};
        for (auto *r = queue->registeredInstancesHead; r != nullptr; r = r->next) {
            int32_t read = 0, notRead = 0;
            for (REDAInlineListNode *n = REDAInlineList_getFirst(&r->entries); n != nullptr;
                 n = REDAInlineListNode_getNext(n)) {
                // The cast from list node to entry holds only while the node sits at the very
                // start of the entry; the same goes for the sample cast below.
                auto *e = reinterpret_cast<PRESCstReaderCollatorEntry *>(n);
                for (REDAInlineListNode *m = REDAInlineList_getFirst(&e->samples); m != nullptr;
                     m = REDAInlineListNode_getNext(m)) {
                    auto *s = reinterpret_cast<PRESCstReaderCollatorSample *>(m);
                    // Bit 0 stands for slot 0. Comparing the bit with the size of the whole
                    // membership list works only while slot 0 is the single filter in use, as in
                    // the tests here; a second filter would make the size 2 for a sample passing
                    // both.
                    const int member = (s->queryFilterBits & 1u) != 0;
                    EXPECT_EQ(member, REDAInlineList_getSize(&s->filterMemberships));
                    if (member) ++(s->state == PRES_SAMPLE_STATE_READ ? read : notRead);
                }
            }
            // A failed ASSERT leaves only this helper, not the test that called it, so the
            // caller's later checks still run.
            ASSERT_NE(nullptr, r->filterCounts);
            EXPECT_EQ(read, r->filterCounts[0].readCount);
            EXPECT_EQ(notRead, r->filterCounts[0].notReadCount);
            // An instance adds one to a combination however many of its samples are in it: three
            // read samples and one unread sample give 1 for the read combination and 1 for the
            // unread one, not 3 and 1.
            if (read > 0) {
                ++counts[PRESCstReaderCollator_stateCombination(queue, PRES_SAMPLE_STATE_READ,
                                                                r->viewState, r->instanceState)];
            }
            if (notRead > 0) {
                ++counts[PRESCstReaderCollator_stateCombination(
                    queue, PRES_SAMPLE_STATE_NOT_READ, r->viewState, r->instanceState)];
            }
        }
        for (int c = 0; c < 24; ++c) {
            EXPECT_EQ(counts[c], queue->queryConditionFilters[0].counts[c]) << "combination " << c;
        }
    }
    // Gives a writer queue back at a fixed time of 50 s, which later shows up as the arrival time
    // of the not-alive samples it creates. With notify 0 the instances keep their state. The
    // result is 1 when the going changed an instance's state and 0 when it changed none.
    int returnWriter(PRESCstReaderCollatorRemoteWriterQueue *w, int notify)
    {
        const JIXNtpTime t = {50, 0};
        // Starting from all ones makes the comparison below meaningful: it passes only if the call
        // really writes the queue's current state into the variable.
        PRESReadConditionStateMask state = 0xFFFFFFFFu;
        const int result = PRESCstReaderCollator_returnRemoteWriterQueue(queue, w, &state, nullptr,
                                                                         &t, &t, notify);
        EXPECT_EQ(queue->readConditionState, state);
        return result;
    }
};

TEST_F(CstReaderCollatorRemoteWriterTest, LimitsIdentitiesAndRoleNames)
{
    property.maxRemoteWriters = 3;
    // Starting with room for one writer and allowing three makes the second and third creation go
    // beyond the initial allocation.
    property.initialRemoteWriters = 1;
    create();
    // The two lengths sit on either side of the inline buffer's limit: 64 characters fit into
    // roleNameBuffer, while 65 need storage of their own. The pointer comparisons below tell the
    // two cases apart.
    const std::string role64(64, 'r');
    const std::string role65(65, 's');
    PRESCstReaderCollatorRemoteWriterQueue *a = writer(1, role64.c_str());
    PRESCstReaderCollatorRemoteWriterQueue *b = writer(2, role65.c_str());
    PRESCstReaderCollatorRemoteWriterQueue *c = writer(3);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(a->roleNameBuffer, a->roleName);
    EXPECT_EQ(role64, a->roleName);
    EXPECT_NE(b->roleNameBuffer, b->roleName);
    EXPECT_EQ(role65, b->roleName);
    EXPECT_EQ(nullptr, c->roleName);
    {
        LogCapture log;
        int32_t reason = 0;
        EXPECT_EQ(nullptr, writer(4, nullptr, 0, &reason));
        EXPECT_EQ(PRES_READER_QUEUE_FAIL_REASON_OUT_OF_RESOURCES, reason);
        EXPECT_TRUE(log.contains("exceeded max remoteWriters")) << log.text();
    }
    /* A topic query's answers are exempt. */
    PRESCstReaderCollatorRemoteWriterQueue *answers = writer(5, nullptr, 1);
    ASSERT_NE(nullptr, answers);
    // Three writers within the limit and the exempt one make 4; the refused writer must not be
    // counted.
    EXPECT_EQ(4u, queue->statistics->counter[2]);
    /* Identities and the values at creation. */
    EXPECT_EQ(0, PRESCstReaderCollatorGuid_compare(a->writerGuid, a->virtualGuid));
    EXPECT_EQ(0, PRESCstReaderCollatorGuid_compare(a->virtualGuid, a->additionalVirtualGuid));
    // The lowest possible value, so a writer whose strength was never set cannot outrank one that
    // has a strength.
    EXPECT_EQ(INT32_MIN, a->strength);
    EXPECT_EQ(1, a->active);
    // The first number to commit is 1, held as high 0 and low 1. The negative high word checked
    // further down cannot belong to a real sequence number, so it marks that no coherent set is
    // known yet.
    EXPECT_EQ(0, a->nextCommittalSn.high);
    EXPECT_EQ(1u, a->nextCommittalSn.low);
    EXPECT_EQ(-1, a->firstRelevantCoherentSet.high);
    EXPECT_EQ(queue, a->owner);
    const MIGRtpsGuid guid = {9, 9, 9, 9}, virtualGuid = {7, 7, 7, 7}, extra = {8, 8, 8, 8};
    // Set to zero beforehand so that the -1 expected later can only come from the call, which
    // reports that nothing was received yet from this virtual writer.
    REDASequenceNumber lastVirtualSn = {0, 0};
    int32_t reason = 0;
    const JIXNtpTime lifespan = {3, 0};
    // The last two arguments are autopurge and the limit exemption. Without the exemption this
    // creation would fail, since the queue already holds more writers than maxRemoteWriters.
    PRESCstReaderCollatorRemoteWriterQueue *d = PRESCstReaderCollator_getRemoteWriterQueue(
        queue, &reason, &lastVirtualSn, &guid, &virtualGuid, &extra, &lifespan, 42, 0, nullptr,
        nullptr, 1, 1);
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(0, PRESCstReaderCollatorGuid_compare(virtualGuid, d->virtualGuid));
    EXPECT_EQ(0, PRESCstReaderCollatorGuid_compare(extra, d->additionalVirtualGuid));
    EXPECT_EQ(-1, lastVirtualSn.high);
    EXPECT_EQ(42u, d->writerDataWord);
    EXPECT_EQ(1, d->autopurgeVirtualGuid);
    EXPECT_EQ(1, queue->expiryCheckEnabled); /* a finite lifespan */
    // Writers 1, 2 and 3 count against the limit of 3, and the exempt writers 5 and 9 bring the
    // total to 5. Exempt writers are therefore part of remoteWriterCount even though the limit
    // does not stop them.
    EXPECT_EQ(5, queue->remoteWriterCount);
    EXPECT_EQ(1, PRESCstReaderCollator_returnAllRemoteWriterQueues(queue));
    EXPECT_EQ(0, queue->remoteWriterCount);
    EXPECT_EQ(0, REDAInlineList_getSize(&queue->remoteWriterQueues));
}

TEST_F(CstReaderCollatorRemoteWriterTest, DirectCommittal)
{
    // The rows pin down when a writer's samples skip the reordering step. A best-effort reader
    // commits directly. A reliable one does so only with transient (2) or persistent (3)
    // durability, delegated reliability, and service kind 0 on both sides; changing one of these
    // conditions at a time turns the result to 0.
    struct Row {
        const char *name;
        int32_t readerReliability, durability, readerService, writerService, delegate;
        int32_t expected;
    };
    const Row rows[] = {
        {"best-effort reader", 1, 0, 0, 0, 0, 1},
        {"reliable, volatile", 2, 0, 0, 0, 1, 0},
        {"reliable, transient, delegated", 2, 2, 0, 0, 1, 1},
        {"reliable, persistent, delegated", 2, 3, 0, 0, 1, 1},
        {"reliable, transient, not delegated", 2, 2, 0, 0, 0, 0},
        {"reader of service kind 1", 2, 2, 1, 0, 1, 0},
        {"writer of service kind 1", 2, 2, 0, 1, 1, 0},
    };
    for (const Row &row : rows) {
        // The defaults are restored for each row, otherwise a field set by an earlier row would
        // leak into the next queue.
        PRESCstReaderCollatorProperty_setDefault(&property);
        property.reliabilityKind = row.readerReliability;
        property.durabilityKind = row.durability;
        property.serviceKind = row.readerService;
        property.delegateReliability = row.delegate;
        create();
        PRESCstReaderCollatorRemoteWriterQueue *w =
            writer(1, nullptr, 0, nullptr, 2, row.writerService);
        ASSERT_NE(nullptr, w) << row.name;
        EXPECT_EQ(row.expected, w->directCommittal) << row.name;
        /* A reliable writer of service kind 1 is recorded as best effort. */
        EXPECT_EQ(row.writerService == 1 ? 1 : 2, w->reliability.kind) << row.name;
        destroy();
    }
}

TEST_F(CstReaderCollatorRemoteWriterTest, CreationSurvivesAllocationFailures)
{
    property.initialRemoteWriters = 1;
    // A role name of 100 characters does not fit the inline buffer, so each writer also needs an
    // allocation for its name and the sweep can fail that one as well.
    const std::string role(100, 'x');
    for (jixtest::AllocationFailureSweep sweep("remote writer queues"); sweep.next();) {
        create();
        LogCapture log;
        // Armed only after create(), so the failures hit the creation of writers and not that of
        // the queue itself.
        sweep.arm();
        int made = 0;
        int32_t reason = 0;
        for (uint32_t n = 1; n <= 4; ++n) {
            // Stopping at the first failure leaves made as the exact number of successes. Both the
            // counter and the list must equal it, which shows that a half-built writer was taken
            // back: if the third creation fails, 2 writers remain.
            if (writer(n, role.c_str(), 0, &reason) == nullptr) break;
            ++made;
        }
        const bool complete = sweep.disarm();
        EXPECT_EQ(complete, made == 4);
        if (!complete) {
            EXPECT_TRUE(reason == PRES_READER_QUEUE_FAIL_REASON_OUT_OF_RESOURCES ||
                        reason == PRES_READER_QUEUE_FAIL_REASON_ERROR);
        }
        EXPECT_EQ(made, queue->remoteWriterCount);
        EXPECT_EQ(made, REDAInlineList_getSize(&queue->remoteWriterQueues));
        destroy();
    }
}

TEST_F(CstReaderCollatorRemoteWriterTest, RemovalMakesInstancesNoWritersWithANotAliveSample)
{
    property.ownershipKind = 1;
    property.maxQueryConditionFilters = 1;
    create();
    PRESCstReaderCollatorRemoteWriterQueue *a = writer(1);
    PRESCstReaderCollatorRemoteWriterQueue *b = writer(2);
    PRESCstReaderCollatorRegisteredInstanceEntry *onlyA = aliveInstance(10);
    PRESCstReaderCollatorRegisteredInstanceEntry *both = aliveInstance(11);
    PRESCstReaderCollatorRegisteredInstanceEntry *disposedEmpty = aliveInstance(12);
    // Writer a writes all three instances and b only the second, so removing a meets three cases:
    // an instance left without writers, one that still has a writer, and one already disposed that
    // holds no samples.
    ASSERT_EQ(1, PRESCstReaderCollator_assertRemoteWriterInstance(queue, onlyA, a));
    ASSERT_EQ(1, PRESCstReaderCollator_assertRemoteWriterInstance(queue, both, a));
    ASSERT_EQ(1, PRESCstReaderCollator_assertRemoteWriterInstance(queue, both, b));
    ASSERT_EQ(1, PRESCstReaderCollator_assertRemoteWriterInstance(queue, disposedEmpty, a));
    PRESCstReaderCollator_changeInstanceState(queue, disposedEmpty, NEW, DISPOSED, nullptr, "test");
    // Ownership is set by hand because no data is received here. The removal must clear it, which
    // the check for INT32_MIN further down confirms.
    onlyA->ownerGuid = a->writerGuid;
    onlyA->ownerStrength = 5;
    /* A waiting entry of a goes back uncommitted. */
    int32_t reason = 0;
    PRESCstReaderCollatorEntry *pending =
        PRESCstReaderCollator_getCollatorEntry(queue, &reason, 1, 1, 0, 1, 1);
    ASSERT_NE(nullptr, pending);
    pending->writerSn = {0, 7};
    /* A parked sample is charged to its writer's reservation. */
    a->pendingSampleCount = 1;
    a->reservedSampleCount = 1;
    // The parked sample was never committed, so the test raises the stored count itself to match
    // the reservation. The removal must take it off again, or the queue would stay one sample
    // short of its limit for good.
    ++queue->storedSampleCount;
    int existed = 0;
    ASSERT_NE(nullptr, REDASkiplist_assertNodeEA(&a->pendingEntries, &existed, pending, 0, 0));
    PRESReaderQueueQueryConditionState changes;
    std::memset(&changes, 0, sizeof changes);
    ASSERT_EQ(1, PRESCstReaderCollator_addQueryConditionFilter(queue, 0, nullptr, nullptr, nullptr,
                                                               nullptr, nullptr, 0, 0, &changes));

    EXPECT_EQ(1, returnWriter(a, 1));
    EXPECT_EQ(0, queue->countedSampleCount);
    // Both counts are 0 although the removal has just created a not-alive sample: such a sample
    // carries no data and is charged to neither count.
    EXPECT_EQ(0, queue->storedSampleCount);
    EXPECT_EQ(0, KeyedTestType::loanedSamples());
    /* The instance a wrote alone: NO_WRITERS, one not-alive sample, no
     * owner (infinite deadline). */
    EXPECT_EQ(NO_WRITERS, onlyA->instanceState);
    ASSERT_NE(nullptr, onlyA->notAliveEntry);
    const PRESCstReaderCollatorEntry *notAlive = onlyA->notAliveEntry;
    EXPECT_EQ(0, notAlive->hasData);
    EXPECT_EQ(0, notAlive->counted);
    // A not-alive sample borrows nothing from the type plug-in and points at the queue's shared
    // scratch sample, which is why no loaned sample is outstanding. Code that releases entries
    // must not hand this pointer back as a loan.
    EXPECT_EQ(queue->scratchSample, notAlive->firstSample.userData);
    EXPECT_EQ(0, PRESCstReaderCollatorGuid_compare(notAlive->writerGuid, {1, 1, 1, 1}));
    EXPECT_EQ(50, notAlive->arrivalTime.sec);
    EXPECT_EQ(0, notAlive->firstSample.sourceTimestampPresent);
    EXPECT_EQ(1, onlyA->entryCount);
    EXPECT_EQ(1, queue->polledCount);
    EXPECT_EQ(notAlive, queue->polledHead);
    EXPECT_EQ(50, onlyA->notAliveTime.sec);
    EXPECT_EQ(INT32_MIN, onlyA->ownerStrength);
    // The literal 2 is the not-read sample state. The combination is both an index into
    // readConditionCounts and a bit position in the filter's state mask.
    const int notRead = PRESCstReaderCollator_stateCombination(queue, 2, NEW, NO_WRITERS);
    EXPECT_EQ(1, queue->readConditionCounts[notRead]);
    EXPECT_EQ(1u << notRead, queue->queryConditionFilters[0].state); /* not-alive passes */
    EXPECT_EQ(0u, queue->instanceSequence.high);
    // The next reception number is 2 because the one not-alive sample took number 1.
    EXPECT_EQ(2u, queue->instanceSequence.low);
    /* The instance b still writes: ALIVE. The disposed empty one goes. */
    EXPECT_EQ(ALIVE, both->instanceState);
    EXPECT_EQ(1, both->remoteWriterCount);
    EXPECT_EQ(1, both->aliveRemoteWriterCount);
    // Three instances were registered; the disposed one had no samples and lost its last writer,
    // so two remain.
    EXPECT_EQ(2, queue->registeredInstanceCount);

    /* Removing the not-alive sample gives everything back. */
    PRESCstReaderCollator_removeNotAliveSample(queue, onlyA, &changes);
    EXPECT_EQ(nullptr, onlyA->notAliveEntry);
    EXPECT_EQ(0, onlyA->entryCount);
    EXPECT_EQ(0, queue->polledCount);
    EXPECT_EQ(nullptr, queue->polledHead);
    EXPECT_EQ(0, queue->readConditionCounts[notRead]);
    EXPECT_EQ(0u, queue->queryConditionFilters[0].state);
    EXPECT_EQ(0, REDAInlineList_getSize(&queue->instancesWithSamples));

    /* Delete-all notifies nobody: b's instance stays ALIVE and registered. */
    EXPECT_EQ(1, PRESCstReaderCollator_returnAllRemoteWriterQueues(queue));
    EXPECT_EQ(ALIVE, both->instanceState);
    EXPECT_EQ(0, both->remoteWriterCount);
    EXPECT_EQ(nullptr, both->notAliveEntry);
}

/* Every allocation of a writer's removal failing in turn (the not-alive
 * samples' entries and slot nodes grow from one): the writer is gone, every
 * instance it wrote alone is NO_WRITERS with its not-alive sample or gone,
 * each not-alive sample held took a reception number of its own, the
 * counts and the slot equal a recount, and the other writer's removal then
 * notifies its instance. */
TEST_F(CstReaderCollatorRemoteWriterTest, RemovalSweepLeavesNoWritersInstancesAndCountsExact)
{
    // Six instances need six not-alive entries while the pools start at one, so the removal has to
    // grow them several times. Key 100 lies outside the range 0 to 5 and cannot collide with the
    // loop's keys.
    constexpr int32_t KEYS = 6, SHARED = 100;
    /* Registered just now, without entries: no count moves. */
    auto aliveInstance = [this](int32_t key) {
        PRESCstReaderCollatorRegisteredInstanceEntry *r = registerKey(key);
        // A view state of 0 marks an instance that was only just registered. Writing the fields
        // directly is possible only at that point, because no sample has been counted under its
        // old state yet.
        if (r != nullptr && r->viewState == 0) {
            r->viewState = NEW;
            r->instanceState = ALIVE;
        }
        return r;
    };
    for (int32_t ordered : {0, 1}) {
        SCOPED_TRACE(ordered ? "ordered slot queue" : "per-instance slot queue");
        for (jixtest::AllocationFailureSweep sweep("writer removal"); sweep.next();) {
            // Each step builds a fresh queue from the defaults, so pools grown in one step do not
            // hide allocations from the next.
            PRESCstReaderCollatorProperty_setDefault(&property);
            property.orderedAccess = ordered;
            property.maxQueryConditionFilters = 1;
            property.initialSamples = 1;
            property.initialInstances = 1;
            create();
            PRESCstReaderCollatorRemoteWriterQueue *a = writer(1);
            PRESCstReaderCollatorRemoteWriterQueue *b = writer(2);
            ASSERT_NE(nullptr, a);
            ASSERT_NE(nullptr, b);
            for (int32_t k = 0; k < KEYS; ++k) {
                PRESCstReaderCollatorRegisteredInstanceEntry *r = aliveInstance(k);
                ASSERT_NE(nullptr, r);
                ASSERT_EQ(1, PRESCstReaderCollator_assertRemoteWriterInstance(queue, r, a));
            }
            PRESCstReaderCollatorRegisteredInstanceEntry *shared = aliveInstance(SHARED);
            ASSERT_EQ(1, PRESCstReaderCollator_assertRemoteWriterInstance(queue, shared, a));
            ASSERT_EQ(1, PRESCstReaderCollator_assertRemoteWriterInstance(queue, shared, b));
            PRESReaderQueueQueryConditionState changes;
            std::memset(&changes, 0, sizeof changes);
            ASSERT_EQ(1, PRESCstReaderCollator_addQueryConditionFilter(
                             queue, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, &changes));
            // Taken after the setup, so that any advance seen later comes from the removal alone.
            const REDASequenceNumber before = queue->instanceSequence;
            {
                LogCapture log;
                sweep.arm();
                const int result = returnWriter(a, 1);
                const bool complete = sweep.disarm();
                // The result stays 1 even when an allocation fails: a writer's removal cannot be
                // refused, and lack of memory may only cost not-alive samples or their instances.
                EXPECT_EQ(1, result) << "step " << sweep.step();
                if (!complete) {
                    EXPECT_FALSE(log.lines().empty()) << "step " << sweep.step();
                }
            }
            SCOPED_TRACE("step " + std::to_string(sweep.step()));
            EXPECT_EQ(1, queue->remoteWriterCount);
            const MIGRtpsGuid gone = {1, 1, 1, 1};
            EXPECT_EQ(nullptr, PRESCstReaderCollator_findRemoteWriterQueue(queue, &gone));
            int32_t notAlive = 0;
            for (int32_t k = 0; k < KEYS; ++k) {
                PRESCstReaderCollatorRegisteredInstanceEntry *r = registeredOrNull(k);
                // An instance whose not-alive sample could not be made may have been unregistered,
                // which is an accepted outcome; only those still registered are checked.
                if (r == nullptr) continue;
                EXPECT_EQ(NO_WRITERS, r->instanceState) << k;
                EXPECT_EQ(0, r->remoteWriterCount) << k;
                if (r->notAliveEntry != nullptr) ++notAlive;
            }
            EXPECT_EQ(ALIVE, shared->instanceState);
            EXPECT_EQ(1, shared->remoteWriterCount);
            /* Reception numbers: one per not-alive sample held, in order. */
            int32_t polled = 0;
            for (const PRESCstReaderCollatorEntry *e = queue->polledHead; e != nullptr;
                 e = e->polledNext) {
                REDASequenceNumber expected = before;
                // The sample at position polled must carry the starting number plus its position,
                // so the third one has before + 2. A number used up by a failed sample would leave
                // a gap and fail here.
                for (int32_t i = 0; i < polled; ++i) REDASequenceNumber_plusplus(&expected);
                EXPECT_TRUE(REDASequenceNumber_isEqual(expected, e->receptionSequence)) << polled;
                ++polled;
            }
            EXPECT_EQ(notAlive, polled);
            REDASequenceNumber next = before;
            for (int32_t i = 0; i < polled; ++i) REDASequenceNumber_plusplus(&next);
            // The queue's next number must have moved on by exactly the samples held, so a failure
            // after the last successful sample does not go unnoticed either.
            EXPECT_TRUE(REDASequenceNumber_isEqual(next, queue->instanceSequence));
            expectSlotRecount();
            jixtest::expectRecount(queue);
            /* The queue goes on: b's removal notifies its instance. */
            EXPECT_EQ(1, returnWriter(b, 1));
            EXPECT_EQ(NO_WRITERS, shared->instanceState);
            EXPECT_NE(nullptr, shared->notAliveEntry);
            expectSlotRecount();
            jixtest::expectRecount(queue);
            destroy();
        }
    }
}

TEST_F(CstReaderCollatorRemoteWriterTest, OwnershipAfterRemovalAndNotifyOff)
{
    property.ownershipKind = 1;
    create();
    const JIXNtpTime second = {1, 0};
    // The finite deadline matters: with the infinite default the owner is simply cleared when its
    // writer goes, as the earlier removal test expects.
    PRESCstReaderCollator_setDeadlinePeriod(queue, &second);
    PRESCstReaderCollatorRemoteWriterQueue *strong = writer(1);
    PRESCstReaderCollatorRemoteWriterQueue *weak = writer(2);
    strong->strength = 9;
    weak->strength = 3;
    PRESCstReaderCollatorRegisteredInstanceEntry *r = aliveInstance(20);
    ASSERT_EQ(1, PRESCstReaderCollator_assertRemoteWriterInstance(queue, r, strong));
    ASSERT_EQ(1, PRESCstReaderCollator_assertRemoteWriterInstance(queue, r, weak));
    r->ownerGuid = strong->writerGuid;
    r->ownerStrength = 9;
    /* With a deadline the owner is chosen again among those left. */
    EXPECT_EQ(0, returnWriter(strong, 1));
    EXPECT_EQ(0, PRESCstReaderCollatorGuid_compare(weak->writerGuid, r->ownerGuid));
    EXPECT_EQ(3, r->ownerStrength);
    /* notifyNoWriters 0: the last writer goes, the state stays. */
    EXPECT_EQ(0, returnWriter(weak, 0));
    EXPECT_EQ(ALIVE, r->instanceState);
    EXPECT_EQ(nullptr, r->notAliveEntry);
    // The instance stays registered with no writer and no sample, since an ALIVE instance is not
    // dropped on these grounds.
    EXPECT_EQ(1, queue->registeredInstanceCount);
}

TEST_F(CstReaderCollatorRemoteWriterTest, NotAliveSampleFromATemplateAndTheTimestampRule)
{
    // Kind 1 orders by source timestamp, which is what makes the queue keep the last timestamp of
    // the instance and of the topic checked below.
    property.destinationOrderKind = 1;
    create();
    PRESCstReaderCollatorRegisteredInstanceEntry *r = aliveInstance(30);
    PRESCstReaderCollatorEntry t;
    std::memset(&t, 0, sizeof t);
    t.writerSn = {0, 41};
    t.firstSample.sn = {0, 41};
    t.writerGuid = {4, 4, 4, 4};
    t.virtualWriterGuid = {5, 5, 5, 5};
    t.firstSample.relatedSn = {0, 3};
    const JIXNtpTime source = {20, 0}, reception = {21, 0}, now = {22, 0};
    PRESCstReaderCollator_changeInstanceState(queue, r, NEW, DISPOSED, nullptr, "test");
    // With a template the new entry takes its sequence numbers and GUIDs from it, so the writer
    // GUID argument can be null. The second addition below does the reverse: no template, only a
    // writer GUID, which then serves as the virtual GUID too.
    PRESCstReaderCollator_addNotAliveSample(queue, r, &source, &reception, &now, nullptr, nullptr,
                                            &t, nullptr);
    ASSERT_NE(nullptr, r->notAliveEntry);
    PRESCstReaderCollatorEntry *e = r->notAliveEntry;
    EXPECT_EQ(41u, e->writerSn.low);
    EXPECT_EQ(1, e->hasWriterInfo);
    EXPECT_EQ(0, PRESCstReaderCollatorGuid_compare(t.virtualWriterGuid, e->virtualWriterGuid));
    EXPECT_EQ(3u, e->firstSample.relatedSn.low);
    EXPECT_EQ(1, e->firstSample.sourceTimestampPresent);
    // The accepted source time of 20 s becomes the bound for both the instance and the topic. The
    // later sample at 10 s is below it, loses its timestamp and leaves the bound at 20.
    EXPECT_EQ(20, r->keyedEntry->lastSourceTimestamp.sec);
    EXPECT_EQ(20, queue->lastTopicSourceTimestamp.sec);
    EXPECT_EQ(e, r->firstReadableEntry);
    EXPECT_EQ(e, queue->firstUnreadEntry);
    PRESCstReaderCollator_removeNotAliveSample(queue, r, nullptr);
    // Both cursors pointed at the removed entry, so they must be cleared with it or they would
    // dangle.
    EXPECT_EQ(nullptr, r->firstReadableEntry);
    EXPECT_EQ(nullptr, queue->firstUnreadEntry);
    /* NO_WRITERS under source-timestamp order: an older timestamp is
     * stored as absent. */
    PRESCstReaderCollator_changeInstanceState(queue, r, NEW, NO_WRITERS, nullptr, "test");
    const JIXNtpTime older = {10, 0};
    const MIGRtpsGuid w = {4, 4, 4, 4};
    PRESCstReaderCollator_addNotAliveSample(queue, r, &older, &reception, &now, &w, nullptr,
                                            nullptr, nullptr);
    ASSERT_NE(nullptr, r->notAliveEntry);
    EXPECT_EQ(0, r->notAliveEntry->firstSample.sourceTimestampPresent);
    EXPECT_EQ(0, PRESCstReaderCollatorGuid_compare(w, r->notAliveEntry->virtualWriterGuid));
    EXPECT_EQ(20, r->keyedEntry->lastSourceTimestamp.sec);
    /* Detaching and releasing it unregisters the instance (not ALIVE, no
     * writers, no samples). */
    PRESCstReaderCollatorEntry *last = r->notAliveEntry;
    // The order matters: the sample leaves the read condition counts first, then the entry leaves
    // its lists, and the release comes last because it frees the entry and may unregister the
    // instance.
    PRESCstReaderCollator_removeSampleFromReadConditionCount(queue, last, &last->firstSample,
                                                             "test");
    PRESCstReaderCollator_detachEntry(queue, last);
    PRESCstReaderCollator_releaseEntry(queue, last);
    EXPECT_EQ(0, queue->registeredInstanceCount);
    EXPECT_EQ(0u, queue->readConditionState);
    EXPECT_EQ(0, queue->polledCount);
}

TEST_F(CstReaderCollatorRemoteWriterTest, LoanedEntryKeepsItsLoanedSamples)
{
    create();
    PRESCstReaderCollatorRegisteredInstanceEntry *r = aliveInstance(40);
    int32_t reason = 0;
    PRESCstReaderCollatorEntry *e = PRESCstReaderCollator_getCollatorEntry(queue, &reason, 1, 1, 0, 1, 1);
    ASSERT_NE(nullptr, e);
    PRESCstReaderCollatorSample *second = PRESCstReaderCollator_addCollatorSample(queue, &reason, e, 1, 0, 1);
    ASSERT_NE(nullptr, second);
    e->instance = r;
    ASSERT_EQ(e, PRESCstReaderCollator_addEntryToInstance(queue, &reason, r, e, 0));
    // The entry was linked without a committal, so the counts for its two samples are set by hand.
    // The release subtracts from them and would go below zero otherwise.
    r->entryCount = 2;
    r->samplesPerInstanceCount = 2;
    queue->storedSampleCount = 2;
    // The loan is recorded on the entry and on the sample. The first keeps the entry itself alive,
    // the second tells which of its samples must stay.
    e->loanCount = 1;
    e->firstSample.loanCount = 1;
    PRESCstReaderCollator_detachEntry(queue, e);
    PRESCstReaderCollator_releaseEntry(queue, e);
    /* The loaned first sample stays with the entry, the other went. */
    EXPECT_EQ(1, e->sampleCount);
    EXPECT_EQ(1, e->firstSample.removed);
    EXPECT_EQ(1, r->entryCount);
    EXPECT_EQ(1, r->samplesPerInstanceCount);
    EXPECT_EQ(1, queue->storedSampleCount);
    EXPECT_EQ(1, queue->countedSampleCount);
    EXPECT_EQ(1, KeyedTestType::loanedSamples());
    EXPECT_EQ(1, queue->registeredInstanceCount); /* kept while loaned */
    /* What finish will do once the loan comes back. */
    e->loanCount = 0;
    e->firstSample.loanCount = 0;
    // With the loan counts back at 0, a second release frees what the first one had to keep, and
    // the counts that stood at 1 reach 0.
    PRESCstReaderCollator_releaseEntry(queue, e);
    EXPECT_EQ(0, queue->countedSampleCount);
    EXPECT_EQ(0, queue->storedSampleCount);
    EXPECT_EQ(0, KeyedTestType::loanedSamples());
    EXPECT_EQ(0, r->entryCount);
}

}  // namespace

/* The queues of two channels of one writer (one pair GUID): an instance
 * written on the first alone, whose queue goes with the state held back
 * (another channel stays), stays ALIVE; then the writer's going on its
 * staying channel (given back notifying, or its liveliness lost) makes the
 * instance NOT_ALIVE_NO_WRITERS with a not-alive sample, though that
 * channel never wrote it. Neither another writer's going, nor a going that
 * holds the state back, nor the staying channel's going once another
 * writer wrote the instance, changes it. */
TEST_F(CstReaderCollatorRemoteWriterTest, AWithdrawnChannelsInstanceGoesWithItsWritersLastChannel)
{
    // The ways the writer's staying channel, or another writer, can act after the first channel
    // has gone with the state held back.
    enum class Then { RETURNED, INACTIVATED, OTHER_WRITER_RETURNED, HELD_BACK, REWRITTEN };
    struct Case {
        const char *what;
        Then then;
        uint32_t state; /* the instance's state after */
        int later;      /* the staying channel's later going: its result; -1 gone already */
    } const cases[] = {
        {"the staying channel given back", Then::RETURNED, NO_WRITERS, -1},
        {"the staying channel's liveliness lost", Then::INACTIVATED, NO_WRITERS, 0},
        {"another writer given back", Then::OTHER_WRITER_RETURNED, ALIVE, 1},
        {"the staying channel given back holding the state", Then::HELD_BACK, ALIVE, -1},
        {"written by another writer, then the staying channel given back", Then::REWRITTEN, ALIVE,
         -1},
    };
    create();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const MIGRtpsGuid pair = {1, 1, 1, 1};
        PRESCstReaderCollatorRemoteWriterQueue *channel0 = writer(1);
        // The GUID differs from that of writer(1), so this is a queue of its own; only the pair
        // GUID set below ties the two channels together as one writer.
        PRESCstReaderCollatorRemoteWriterQueue *channel1 = writer(0x101);
        PRESCstReaderCollatorRemoteWriterQueue *other = writer(2);
        ASSERT_NE(nullptr, channel0);
        ASSERT_NE(nullptr, channel1);
        ASSERT_NE(nullptr, other);
        PRESCstReaderCollatorRemoteWriterQueue_setPairGuid(channel0, &pair);
        PRESCstReaderCollatorRemoteWriterQueue_setPairGuid(channel1, &pair);
        PRESCstReaderCollatorRegisteredInstanceEntry *r = aliveInstance(10);
        ASSERT_NE(nullptr, r);
        ASSERT_EQ(1, PRESCstReaderCollator_assertRemoteWriterInstance(queue, r, channel0));

        // After this the instance is ALIVE with no alive writer, the in-between state on which the
        // cases below build.
        EXPECT_EQ(0, returnWriter(channel0, 0));
        EXPECT_EQ(ALIVE, r->instanceState);
        EXPECT_EQ(0, r->aliveRemoteWriterCount);
        const JIXNtpTime t = {60, 0};
        int changed = 0;
        switch (c.then) {
        case Then::RETURNED:
            changed = returnWriter(channel1, 1);
            channel1 = nullptr;
            break;
        case Then::INACTIVATED:
            // Losing liveliness leaves the queue in place, so channel1 stays set. Returning it
            // later gives 0, because the instance is already NO_WRITERS and must not be notified
            // twice.
            changed = PRESCstReaderCollator_inactivateRemoteWriterQueue(queue, channel1, nullptr,
                                                                        nullptr, &t, &t);
            break;
        case Then::OTHER_WRITER_RETURNED:
            changed = returnWriter(other, 1);
            other = nullptr;
            break;
        case Then::HELD_BACK:
            changed = returnWriter(channel1, 0);
            channel1 = nullptr;
            break;
        case Then::REWRITTEN:
            // Writing through another writer gives the instance an alive writer again, so it no
            // longer depends on the pair and outlives the staying channel.
            ASSERT_EQ(1, PRESCstReaderCollator_assertRemoteWriterInstance(queue, r, other));
            changed = returnWriter(channel1, 1);
            channel1 = nullptr;
            break;
        }
        EXPECT_EQ(c.state, r->instanceState);
        EXPECT_EQ(c.state == NO_WRITERS ? 1 : 0, changed);
        EXPECT_EQ(c.state == NO_WRITERS, r->notAliveEntry != nullptr);
        /* the staying channel's going then: the instance goes once */
        EXPECT_EQ(c.later >= 0, channel1 != nullptr);
        if (channel1 != nullptr) {
            EXPECT_EQ(c.later, returnWriter(channel1, 1));
        }
        if (c.later == 1) {
            EXPECT_EQ(NO_WRITERS, r->instanceState);
        }
        // In the rewritten case this removes the instance's last alive writer and creates a
        // not-alive sample, so the check for one has to come after it.
        if (other != nullptr) returnWriter(other, 1);
        if (r->notAliveEntry != nullptr) {
            PRESCstReaderCollator_removeNotAliveSample(queue, r, nullptr);
        }
        // The cases share one queue, so each must leave it empty. Where the instance is still
        // ALIVE it would not be removed as unused; disposing it first makes the removal work for
        // all outcomes.
        PRESCstReaderCollator_changeInstanceState(queue, r, NEW, DISPOSED, nullptr, "test");
        PRESCstReaderCollator_removeInstanceIfUnused(queue, r);
        EXPECT_EQ(0, queue->registeredInstanceCount);
        EXPECT_EQ(0, queue->remoteWriterCount);
    }
}
