/* Read and query conditions of the keyless reader queue: the slots' counts,
 * memberships and changes reports against a recount after every step of a
 * seeded run, re-adding one slot, the inventory of a slot evaluated on
 * serialized data, index conditions made after the instance's states
 * changed, an index on the source timestamp as reads report it, and allocation-failure sweeps of receiving into slots
 * and an index, of a slot's inventory, of a read with an index condition
 * and of an index's creation. */
#include "presentation/PsReaderQueueImpl.h"

#include "PsReaderQueueTestFixture.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using psrq::Queue;
using psrq::T0;
using psrq::WRITER_A;

constexpr int32_t SLOTS = 3;

/* Slot s passes a sample whose a is divisible by s + 2. */
int evaluate(void *filterValue, void *, void *, const void *sample, const PRESFilterSampleInfo *)
{
    const int32_t divisor = static_cast<int32_t>(reinterpret_cast<intptr_t>(filterValue));
    return static_cast<const psrq::Data *>(sample)->a % divisor == 0;
}
int evaluateSerialized(void *filterValue, void *, void *, JIXCdrStream *stream,
                       const PRESFilterSampleInfo *)
{
    int32_t a = 0;
    if (!JIXCdrStream_deserializeEncapsulationHeader(stream) ||
        !JIXCdrStream_deserializeLong(stream, &a)) {
        return 0;
    }
    return a % static_cast<int32_t>(reinterpret_cast<intptr_t>(filterValue)) == 0;
}
void *divisorOf(int32_t slot) { return reinterpret_cast<void *>(static_cast<intptr_t>(slot + 2)); }

PRESPsReaderQueueProperty withSlots()
{
    PRESPsReaderQueueProperty p;
    PRESPsReaderQueueProperty_setDefault(&p);
    p.readerGuid = psrq::READER;
    p.reliabilityKind = 1;
    p.historyKind = 0;
    p.historyDepth = 12;
    p.maxQueryConditionFilters = SLOTS;
    return p;
}

/* Checks the slots and the read-condition state against a recount over the
 * entry list and the notice; checks changes flagged every slot whose state
 * moved since before. */
void expectRecount(Queue &queue, const PRESReadConditionStateMask before[SLOTS],
                   const PRESReaderQueueQueryConditionState &changes)
{
    PRESPsReaderQueue *q = queue.q;
    int32_t readEntries = 0, notReadEntries = 0;
    int32_t readIn[SLOTS] = {0}, notReadIn[SLOTS] = {0}, members[SLOTS] = {0};
    for (PRESPsReaderQueueEntry *e = PRESPsReaderQueue_getFirstEntry(q); e != nullptr;
         e = PRESPsReaderQueue_getNextEntry(e)) {
        int r = 0, n = 0;
        PRESPsReaderQueueEntry_getStates(e, &r, &n);
        readEntries += r;
        notReadEntries += n;
        for (REDAInlineListNode *node = REDAInlineList_getFirst(&e->samples); node != nullptr;
             node = REDAInlineListNode_getNext(node)) {
            const auto *s = reinterpret_cast<const PRESPsReaderQueueSample *>(node);
            for (int32_t slot = 0; slot < SLOTS; ++slot) {
                const bool inUse = (q->queryConditionSlotsInUse & (1u << slot)) != 0;
                const bool passes = inUse && static_cast<const psrq::Data *>(s->data)->a % (slot + 2) == 0;
                ASSERT_EQ((s->queryFilterMembership >> slot) & 1, passes ? 1u : 0u) << "slot " << slot;
                if (!passes) continue;
                ++members[slot];
                (s->sampleState == PRES_SAMPLE_STATE_READ ? readIn : notReadIn)[slot] += 1;
            }
        }
    }
    if (q->noticePending) {
        (q->noticeSampleState == PRES_SAMPLE_STATE_READ ? readEntries : notReadEntries) += 1;
    }
    EXPECT_EQ(q->readEntryCount, readEntries);
    EXPECT_EQ(q->notReadEntryCount, notReadEntries);
    EXPECT_EQ(PRESPsReaderQueue_getReadConditionState(q),
              PRESReadCondition_convertStatusToBits(readEntries, notReadEntries, q->viewState,
                                                    q->instanceState, q->streamKind));
    for (int32_t slot = 0; slot < SLOTS; ++slot) {
        SCOPED_TRACE(slot);
        if ((q->queryConditionSlotsInUse & (1u << slot)) == 0) continue;
        const PRESReaderQueueQueryConditionFilterInfo &f = q->queryConditionFilterInfo[slot];
        const int noticeRead = q->noticePending && q->noticeSampleState == PRES_SAMPLE_STATE_READ;
        const int noticeNotRead = q->noticePending && !noticeRead;
        EXPECT_EQ(f.readCount, readIn[slot] + noticeRead);
        EXPECT_EQ(f.notReadCount, notReadIn[slot] + noticeNotRead);
        EXPECT_EQ(REDAInlineList_getSize(&f.members), members[slot]);
        const PRESReadConditionStateMask now = PRESPsReaderQueue_getQuerySlotState(q, slot);
        /* A count leaving or reaching 0 is reported, and so is every other
         * move of the slot's state (the instance's view or instance state). */
        const bool sampleBitsMoved =
            (before[slot] & 0x555555u) != 0 ? (now & 0x555555u) == 0 : (now & 0x555555u) != 0;
        const bool notReadBitsMoved =
            (before[slot] & 0xAAAAAAu) != 0 ? (now & 0xAAAAAAu) == 0 : (now & 0xAAAAAAu) != 0;
        if (sampleBitsMoved || notReadBitsMoved || now != before[slot]) {
            EXPECT_TRUE(changes.changedMask & (1u << slot)) << "a moved state is reported";
        }
        if (changes.changedMask & (1u << slot)) {
            EXPECT_EQ(changes.state[slot], now);
        }
    }
}

TEST(PsReaderQueueConditionTest, SeededRunKeepsSlotsEqualToARecount)
{
    const uint32_t seed = 20261228u;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    PRESPsReaderQueueProperty p = withSlots();
    Queue queue(&p);
    PRESPsReaderQueue *q = queue.q;
    for (int32_t slot = 0; slot < SLOTS; ++slot) {
        ASSERT_TRUE(PRESPsReaderQueue_addQueryConditionFilter(q, slot, divisorOf(slot), nullptr,
                                                              evaluate, nullptr, nullptr, 0, 0,
                                                              nullptr));
    }
    PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, 0);
    struct Lent {
        void **data;
        PRESLoanedSampleInfo **infos;
        int32_t count;
    };
    std::deque<Lent> loans;
    int64_t sn = 0;
    for (int step = 0; step < 2000; ++step) {
        SCOPED_TRACE(step);
        PRESReadConditionStateMask before[SLOTS];
        for (int32_t slot = 0; slot < SLOTS; ++slot) {
            before[slot] = (q->queryConditionSlotsInUse & (1u << slot))
                               ? PRESPsReaderQueue_getQuerySlotState(q, slot)
                               : 0;
        }
        PRESReaderQueueQueryConditionState changes;
        std::memset(&changes, 0, sizeof changes);
        const uint32_t op = random() % 100;
        if (op < 45) {
            const int32_t a = static_cast<int32_t>(random() % 60);
            const std::vector<char> data = psrq::payload(true, a, ++sn);
            const MIGGeneratorSample s = psrq::received(true, sn, data);
            const REDASequenceNumber lead = s.sn;
            int dataAvailable = 0;
            int32_t lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
            PRESPsReaderQueue_newData(q, &dataAvailable, &lost, &lostReason, &rejected,
                                      &rejectedReason, nullptr, w, &lead, nullptr, 1, &s, nullptr,
                                      nullptr, 0, -1, &T0, &T0, nullptr, &changes, nullptr);
        } else if (op < 75) {
            Lent lent = {nullptr, nullptr, 0};
            int32_t infoCount = 0, reason = 0;
            const int32_t slot = random() % 4 == 0 ? static_cast<int32_t>(random() % SLOTS) : -1;
            const int32_t mask = random() % 2 ? PRES_SAMPLE_STATE_NOT_READ : -1;
            ASSERT_EQ(PRESPsReaderQueue_readOrTake(q, &reason, &lent.data, &lent.count, &lent.infos,
                                                   &infoCount, static_cast<int32_t>(random() % 5),
                                                   nullptr, mask, -1, -1, slot, nullptr, nullptr,
                                                   &changes, random() % 2, nullptr),
                      1);
            for (int32_t i = 0; i < lent.count; ++i) {
                if (slot >= 0 && lent.infos[i]->sample != nullptr) {
                    EXPECT_TRUE(lent.infos[i]->sample->queryFilterMembership & (1u << slot) ||
                                lent.infos[i]->sample->taken)
                        << "a slot read returns only its members";
                }
            }
            if (lent.infos != nullptr) loans.push_back(lent);
        } else if (op < 90) {
            if (!loans.empty()) {
                Lent lent = loans.front();
                loans.pop_front();
                PRESPsReaderQueue_finish(q, lent.data, lent.count, lent.infos, lent.count, nullptr,
                                         &changes, nullptr);
                PRESPsReaderQueue_returnSampleArrays(q, &lent.infos, &lent.data);
            }
        } else if (op < 95) {
            /* The writer goes and comes back: the notice, then revival. */
            PRESPsReaderQueue_returnRemoteWriterQueue(q, w, nullptr, &changes, &T0, &T0);
            w = queue.writer(WRITER_A, 0);
            ASSERT_NE(w, nullptr);
        } else if (op < 97) {
            /* A lifespan of 0 for the writer's samples: the prune removes
             * them all and reports the slots it emptied. */
            const JIXNtpTime zero = {0, 0};
            PRESPsReaderQueue_pruneAndUpdate(q, &T0, 0, 1, &WRITER_A, PRES_PRUNE_REASON_LIFESPAN,
                                             &zero, 1, nullptr, &changes);
        } else {
            /* Slot 2 re-added (a changed parameter): only it is recounted. */
            const PRESReaderQueueQueryConditionFilterInfo other = q->queryConditionFilterInfo[0];
            PRESPsReaderQueue_removeQueryConditionFilter(q, 2);
            ASSERT_TRUE(PRESPsReaderQueue_addQueryConditionFilter(
                q, 2, divisorOf(2), nullptr, evaluate, nullptr, nullptr, 0, 0, &changes));
            EXPECT_EQ(q->queryConditionFilterInfo[0].readCount, other.readCount);
            EXPECT_EQ(q->queryConditionFilterInfo[0].notReadCount, other.notReadCount);
            EXPECT_EQ(changes.changedMask & ~(1u << 2), 0u) << "only the re-added slot";
            before[2] = 0; /* a new slot starts from nothing */
        }
        expectRecount(queue, before, changes);
        if (HasFatalFailure() || HasFailure()) return;
    }
    while (!loans.empty()) {
        Lent lent = loans.front();
        loans.pop_front();
        PRESPsReaderQueue_finish(q, lent.data, lent.count, lent.infos, lent.count, nullptr, nullptr,
                                 nullptr);
        PRESPsReaderQueue_returnSampleArrays(q, &lent.infos, &lent.data);
    }
    EXPECT_FALSE(PRESPsReaderQueue_hasOutstandingLoans(q));
}

TEST(PsReaderQueueConditionTest, StateReportsOnlySlotsHoldingSamples)
{
    PRESPsReaderQueueProperty p = withSlots();
    Queue queue(&p);
    PRESReaderQueueQueryConditionState state;
    PRESPsReaderQueue_getQueryConditionState(queue.q, &state);
    EXPECT_EQ(state.changedMask, 0u) << "no query conditions";
    ASSERT_TRUE(PRESPsReaderQueue_addQueryConditionFilter(queue.q, 0, divisorOf(0), nullptr,
                                                          evaluate, nullptr, nullptr, 0, 0, nullptr));
    ASSERT_TRUE(PRESPsReaderQueue_addQueryConditionFilter(queue.q, 1, divisorOf(1), nullptr,
                                                          evaluate, nullptr, nullptr, 0, 0, nullptr));
    EXPECT_FALSE(PRESPsReaderQueue_addQueryConditionFilter(queue.q, 1, divisorOf(1), nullptr,
                                                           evaluate, nullptr, nullptr, 0, 0, nullptr))
        << "a used slot";
    EXPECT_FALSE(PRESPsReaderQueue_addQueryConditionFilter(queue.q, SLOTS, divisorOf(1), nullptr,
                                                           evaluate, nullptr, nullptr, 0, 0, nullptr))
        << "beyond max query condition filters";
    PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, 0);
    ASSERT_TRUE(queue.deliverData(w, 1, 4, T0)); /* matches slot 0 only */
    PRESPsReaderQueue_getQueryConditionState(queue.q, &state);
    EXPECT_EQ(state.changedMask, 1u);
    EXPECT_EQ(state.state[0], PRESReadCondition_convertStatusToBits(0, 1, PRES_VIEW_STATE_NEW,
                                                                    PRES_INSTANCE_STATE_ALIVE,
                                                                    PRES_STREAM_KIND_LIVE));
    EXPECT_EQ(state.state[1], 0u) << "matches nothing";
}

/* The instance's own state changes move the state of every slot holding
 * samples, also where no slot count leaves or reaches 0: a read that
 * makes the instance NOT_NEW, the loss of its writer (NOT_ALIVE_NO_WRITERS)
 * and the sample that revives it (NEW, ALIVE) report each slot whose state
 * they moved, with its new state, as the keyed queue reports them. */
TEST(PsReaderQueueConditionTest, InstanceStateChangesReportTheSlotsTheyMove)
{
    PRESPsReaderQueueProperty p = withSlots();
    Queue queue(&p);
    PRESPsReaderQueue *q = queue.q;
    for (int32_t slot = 0; slot < 2; ++slot) {
        ASSERT_TRUE(PRESPsReaderQueue_addQueryConditionFilter(
            q, slot, divisorOf(slot), nullptr, evaluate, nullptr, nullptr, 0, 0, nullptr));
    }
    PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, 0);
    int64_t sn = 0;
    const auto deliver = [&](int32_t a, PRESReaderQueueQueryConditionState *changes) {
        const std::vector<char> data = psrq::payload(true, a, ++sn);
        const MIGGeneratorSample s = psrq::received(true, sn, data);
        const REDASequenceNumber lead = s.sn;
        int dataAvailable = 0;
        int32_t lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
        PRESPsReaderQueue_newData(q, &dataAvailable, &lost, &lostReason, &rejected, &rejectedReason,
                                  nullptr, w, &lead, nullptr, 1, &s, nullptr, nullptr, 0, -1, &T0,
                                  &T0, nullptr, changes, nullptr);
    };
    const auto read = [&](int32_t maxSamples, PRESReaderQueueQueryConditionState *changes) {
        void **data = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        int32_t count = 0, infoCount = 0, reason = 0;
        ASSERT_EQ(1, PRESPsReaderQueue_readOrTake(q, &reason, &data, &count, &infos, &infoCount,
                                                  maxSamples, nullptr, -1, -1, -1, -1, nullptr,
                                                  nullptr, changes, 0, nullptr));
        ASSERT_GT(count, 0);
        PRESPsReaderQueue_finish(q, data, count, infos, count, nullptr, changes, nullptr);
        PRESPsReaderQueue_returnSampleArrays(q, &infos, &data);
    };
    /* a = 1 in no slot, 2 in slot 0, 3 in slot 1 */
    for (int32_t a : {1, 2, 3}) deliver(a, nullptr);
    struct Step {
        const char *name;
        std::function<void(PRESReaderQueueQueryConditionState *)> run;
        int32_t viewState, instanceState;
    };
    const Step steps[] = {
        {"a read of the first sample only", [&](auto *c) { read(1, c); }, PRES_VIEW_STATE_NOT_NEW,
         PRES_INSTANCE_STATE_ALIVE},
        {"the writer's liveliness lost",
         [&](auto *c) {
             EXPECT_EQ(1,
                       PRESPsReaderQueue_inactivateRemoteWriterQueue(q, w, nullptr, c, &T0, &T0));
         },
         PRES_VIEW_STATE_NOT_NEW, PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS},
        {"a read of every sample and the notice", [&](auto *c) { read(-1, c); },
         PRES_VIEW_STATE_NOT_NEW, PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS},
        {"a sample in no slot revives the instance",
         [&](auto *c) {
             PRESPsReaderQueue_activateRemoteWriterQueue(q, w);
             deliver(5, c);
         },
         PRES_VIEW_STATE_NEW, PRES_INSTANCE_STATE_ALIVE},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        PRESReadConditionStateMask before[2];
        for (int32_t slot = 0; slot < 2; ++slot) {
            before[slot] = PRESPsReaderQueue_getQuerySlotState(q, slot);
        }
        PRESReaderQueueQueryConditionState changes;
        std::memset(&changes, 0, sizeof changes);
        step.run(&changes);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(step.viewState, q->viewState);
        EXPECT_EQ(step.instanceState, q->instanceState);
        for (int32_t slot = 0; slot < 2; ++slot) {
            SCOPED_TRACE(slot);
            const PRESReadConditionStateMask now = PRESPsReaderQueue_getQuerySlotState(q, slot);
            ASSERT_NE(0u, now) << "the slot holds samples";
            EXPECT_NE(before[slot], now) << "the step moves the slot's state";
            EXPECT_TRUE(changes.changedMask & (1u << slot)) << "a moved state is reported";
            EXPECT_EQ(now, changes.state[slot]);
        }
    }
}

TEST(PsReaderQueueConditionTest, InventoryOnSerializedDataOfADynamicType)
{
    for (int poolBufferMaxSize : {-1, 1024}) {
        SCOPED_TRACE(poolBufferMaxSize);
        PRESPsReaderQueueProperty p = withSlots();
        p.poolBufferMaxSize = poolBufferMaxSize;
        Queue queue(&p);
        queue.plugin().kindAndVersion.kind = PRES_TYPEPLUGIN_KIND_DYNAMIC_DATA;
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, 0);
        for (int32_t a : {3, 4, 9, 10}) ASSERT_TRUE(queue.deliverData(w, a, a, T0));
        PRESReaderQueueQueryConditionState changes;
        std::memset(&changes, 0, sizeof changes);
        ASSERT_TRUE(PRESPsReaderQueue_addQueryConditionFilter(
            queue.q, 1, divisorOf(1), nullptr, nullptr, evaluateSerialized, nullptr, 0, 1, &changes));
        const PRESReaderQueueQueryConditionFilterInfo &f = queue.q->queryConditionFilterInfo[1];
        EXPECT_EQ(f.notReadCount, 2) << "3 and 9 serialized again and evaluated";
        EXPECT_EQ(changes.changedMask, 2u);
        /* A new sample is evaluated while it is stored. */
        ASSERT_TRUE(queue.deliverData(w, 5, 12, T0));
        EXPECT_EQ(f.notReadCount, 3);
        EXPECT_EQ(REDAInlineList_getSize(&f.members), 3);
    }
}

/* An inventory that stops at a sample it cannot judge (here one that
 * cannot be serialized) still counts the pending notice, which every slot
 * in use counts and takes back when the notice goes: the slot's counts stay
 * equal to its members and the notice, and never fall below 0. */
TEST(PsReaderQueueConditionTest, AnInventoryThatStopsStillCountsTheNotice)
{
    PRESPsReaderQueueProperty p = withSlots();
    Queue queue(&p);
    queue.plugin().kindAndVersion.kind = PRES_TYPEPLUGIN_KIND_DYNAMIC_DATA;
    PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, 0);
    ASSERT_TRUE(queue.deliverData(w, 1, 3, T0));
    PRESPsReaderQueue_returnRemoteWriterQueue(queue.q, w, nullptr, nullptr, &T0, &T0);
    ASSERT_TRUE(queue.q->noticePending);

    queue.plugin().serializeFnc = nullptr; /* 3 cannot be judged */
    PRESReaderQueueQueryConditionState changes;
    std::memset(&changes, 0, sizeof changes);
    ASSERT_TRUE(PRESPsReaderQueue_addQueryConditionFilter(
        queue.q, 1, divisorOf(1), nullptr, nullptr, evaluateSerialized, nullptr, 0, 1, &changes));
    const PRESReaderQueueQueryConditionFilterInfo &f = queue.q->queryConditionFilterInfo[1];
    EXPECT_EQ(0, REDAInlineList_getSize(&f.members));
    EXPECT_EQ(1, f.notReadCount) << "the notice";

    /* The writer comes back and the notice goes. */
    w = queue.writer(WRITER_A, 0);
    ASSERT_NE(nullptr, w);
    PRESPsReaderQueue_withdrawNotice(queue.q, &changes);
    EXPECT_EQ(0, f.notReadCount);
    EXPECT_EQ(0, f.readCount);
}

/* The a fields a read of slot hands out (all states), the loan given back. */
std::vector<int32_t> readSlot(PRESPsReaderQueue *q, int32_t slot)
{
    void **data = nullptr;
    PRESLoanedSampleInfo **infos = nullptr;
    int32_t count = 0, infoCount = 0, reason = 0;
    std::vector<int32_t> out;
    if (PRESPsReaderQueue_readOrTake(q, &reason, &data, &count, &infos, &infoCount, 10, nullptr, -1,
                                     -1, -1, slot, nullptr, nullptr, nullptr, 0, nullptr) != 1) {
        return out;
    }
    for (int32_t i = 0; i < count; ++i) out.push_back(static_cast<const psrq::Data *>(data[i])->a);
    PRESPsReaderQueue_finish(q, data, count, infos, count, nullptr, nullptr, nullptr);
    PRESPsReaderQueue_returnSampleArrays(q, &infos, &data);
    return out;
}

/* A serialized-form slot judges a sample while it is stored. A sample that
 * waits for its acceptance (behind a missing one of its writer) while the
 * slots change takes the verdicts of the slots in use when it is accepted:
 * a removed slot's verdict goes with it, a slot added again by value judges
 * it afresh, and a serialized-form slot added meanwhile judges it too. */
TEST(PsReaderQueueConditionTest, AWaitingSampleTakesTheVerdictsOfTheSlotsInUse)
{
    enum Added { NONE, BY_VALUE_OF_5, SERIALIZED_OF_3 };
    struct Case {
        const char *name;
        bool slotFirst;               /* slot 1 serialized (a divisible by 3) before 9 */
        Added added;                  /* slot 1 added while 9 waits (after a removal) */
        std::vector<int32_t> members; /* of slot 1 in the end */
    };
    const Case cases[] = {
        {"removed", true, NONE, {}},
        {"removed and added again by value", true, BY_VALUE_OF_5, {}},
        {"added while it waits", false, SERIALIZED_OF_3, {9}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsReaderQueueProperty p = withSlots();
        p.reliabilityKind = 2;
        Queue queue(&p);
        queue.plugin().kindAndVersion.kind = PRES_TYPEPLUGIN_KIND_DYNAMIC_DATA;
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, 1);
        if (c.slotFirst) {
            ASSERT_TRUE(PRESPsReaderQueue_addQueryConditionFilter(queue.q, 1, divisorOf(1), nullptr,
                                                                  nullptr, evaluateSerialized,
                                                                  nullptr, 0, 1, nullptr));
        }
        ASSERT_TRUE(queue.deliverData(w, 2, 9, T0));
        EXPECT_EQ(0, queue.dataAvailable) << "9 waits for 1";
        if (c.slotFirst) PRESPsReaderQueue_removeQueryConditionFilter(queue.q, 1);
        PRESReaderQueueQueryConditionState changes;
        std::memset(&changes, 0, sizeof changes);
        if (c.added == BY_VALUE_OF_5) {
            ASSERT_TRUE(PRESPsReaderQueue_addQueryConditionFilter(
                queue.q, 1, reinterpret_cast<void *>(static_cast<intptr_t>(5)), nullptr, evaluate,
                nullptr, nullptr, 0, 0, &changes));
        } else if (c.added == SERIALIZED_OF_3) {
            ASSERT_TRUE(PRESPsReaderQueue_addQueryConditionFilter(queue.q, 1, divisorOf(1), nullptr,
                                                                  nullptr, evaluateSerialized,
                                                                  nullptr, 0, 1, &changes));
        }
        ASSERT_TRUE(queue.deliverData(w, 1, 4, T0));
        ASSERT_EQ((std::vector<int32_t>{4, 9}), queue.readable());
        for (PRESPsReaderQueueEntry *e = PRESPsReaderQueue_getFirstEntry(queue.q); e != nullptr;
             e = PRESPsReaderQueue_getNextEntry(e)) {
            const int32_t a = static_cast<const psrq::Data *>(e->firstSample.data)->a;
            const bool member = std::find(c.members.begin(), c.members.end(), a) != c.members.end();
            EXPECT_EQ(member ? 2u : 0u, e->firstSample.queryFilterMembership) << a;
        }
        if (c.added != NONE) {
            const PRESReaderQueueQueryConditionFilterInfo &f = queue.q->queryConditionFilterInfo[1];
            EXPECT_EQ(static_cast<int32_t>(c.members.size()), f.notReadCount);
            EXPECT_EQ(static_cast<int32_t>(c.members.size()), REDAInlineList_getSize(&f.members));
            EXPECT_EQ(c.members, readSlot(queue.q, 1));
        }
    }
}

/* Index order: the source timestamp's seconds modulo 10 (the key). */
int byTensDigit(const PRESLoanedSampleInfo *a, const PRESLoanedSampleInfo *b)
{
    const int32_t ka = a->sourceTimestampSec % 10, kb = b->sourceTimestampSec % 10;
    return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

/* An index holds the samples the queue held when it was made as well as
 * those that arrive later, as the keyed queue's do: its conditions count
 * them, and reading and taking them updates and removes them without a
 * failed index operation. */
TEST(PsReaderQueueConditionTest, IndexConditionsFollowReceiveReadAndTake)
{
    PRESPsReaderQueueProperty p = withSlots();
    p.historyKind = 1;
    Queue queue(&p);
    PRESPsReaderQueue *q = queue.q;
    PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, 0);
    LogCapture log;
    const JIXNtpTime before = {13, 0};
    ASSERT_TRUE(queue.deliverData(w, 1, 100, T0, 0, &before)); /* before the index */
    ASSERT_TRUE(PRESPsReaderQueue_createIndex(q, "t", byTensDigit, nullptr, 0, 0));
    PRESLoanedSampleInfo key;
    std::memset(&key, 0, sizeof key);
    key.sourceTimestampSec = 3;
    PRESReaderQueueIndexCondition *c = PRESPsReaderQueue_createIndexCondition(
        q, nullptr, "t", &key, PRES_SAMPLE_STATE_NOT_READ, -1, -1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->count, 1) << "the sample held joins the index";
    /* Seconds 23, 24, 33: two more with key 3. */
    const int32_t seconds[] = {23, 24, 33};
    for (int i = 0; i < 3; ++i) {
        const JIXNtpTime ts = {seconds[i], 0};
        ASSERT_TRUE(queue.deliverData(w, 2 + i, 200 + i, T0, 0, &ts));
    }
    EXPECT_EQ(c->count, 3);
    /* A second index made now gets all four from the queue. */
    ASSERT_TRUE(PRESPsReaderQueue_createIndex(q, "u", byTensDigit, nullptr, 0, 0));
    PRESReaderQueueIndexCondition *u =
        PRESPsReaderQueue_createIndexCondition(q, nullptr, "u", &key, -1, -1, -1);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->count, 3);
    REDAInlineList *active = nullptr, *inactive = nullptr;
    PRESPsReaderQueue_getIndexConditionLists(q, &active, &inactive);
    EXPECT_EQ(c->node.inlineList, active);
    /* A read with the condition returns its samples in index order and
     * makes them READ: the NOT_READ condition goes inactive. */
    void **data = nullptr;
    PRESLoanedSampleInfo **infos = nullptr;
    int32_t count = 0, infoCount = 0, reason = 0;
    ASSERT_EQ(PRESPsReaderQueue_readOrTake(q, &reason, &data, &count, &infos, &infoCount, -1,
                                           nullptr, -1, -1, -1, -1, c, nullptr, nullptr, 0,
                                           nullptr),
              1);
    ASSERT_EQ(count, 3);
    std::vector<int32_t> read;
    for (int32_t i = 0; i < count; ++i) read.push_back(static_cast<const psrq::Data *>(data[i])->a);
    EXPECT_EQ((std::vector<int32_t>{100, 200, 202}), read);
    EXPECT_EQ(c->count, 0);
    EXPECT_EQ(c->node.inlineList, inactive);
    EXPECT_EQ(u->count, 3) << "a condition on any sample state keeps them";
    PRESPsReaderQueue_finish(q, data, count, infos, infoCount, nullptr, nullptr, nullptr);
    PRESPsReaderQueue_returnSampleArrays(q, &infos, &data);
    /* A take of everything leaves both indexes empty. */
    void *left[4];
    int32_t leftCount = -1;
    ASSERT_EQ(PRESPsReaderQueue_readOrTake(q, &reason, &data, &count, &infos, &infoCount, -1,
                                           nullptr, -1, -1, -1, -1, nullptr, nullptr, nullptr, 1,
                                           nullptr),
              1);
    EXPECT_EQ(count, 4);
    PRESPsReaderQueue_finish(q, data, count, infos, infoCount, nullptr, nullptr, nullptr);
    PRESPsReaderQueue_returnSampleArrays(q, &infos, &data);
    for (const char *name : {"t", "u"}) {
        ASSERT_TRUE(PRESReaderQueueIndexManager_getSamplesFromIndex(q->indexManager, left,
                                                                    &leftCount, 4, name));
        EXPECT_EQ(leftCount, 0) << name;
    }
    EXPECT_EQ(u->count, 0);
    EXPECT_FALSE(log.contains("failed for index")) << log.text();
    EXPECT_TRUE(PRESPsReaderQueue_deleteIndexCondition(q, nullptr, u));
    EXPECT_TRUE(PRESPsReaderQueue_deleteIndexCondition(q, nullptr, c));
    EXPECT_TRUE(PRESPsReaderQueue_deleteIndex(q, "u"));
    EXPECT_TRUE(PRESPsReaderQueue_deleteIndex(q, "t"));
    EXPECT_EQ(q->indexCount, 0);
    EXPECT_EQ(q->stateIndexConditionCount, 0);
}

/* Index order: the source timestamp, seconds then nanoseconds. */
int bySourceTime(const PRESLoanedSampleInfo *a, const PRESLoanedSampleInfo *b)
{
    if (a->sourceTimestampSec != b->sourceTimestampSec) {
        return a->sourceTimestampSec < b->sourceTimestampSec ? -1 : 1;
    }
    if (a->sourceTimestampNanosec != b->sourceTimestampNanosec) {
        return a->sourceTimestampNanosec < b->sourceTimestampNanosec ? -1 : 1;
    }
    return 0;
}

/* An index sees the source timestamp as a read reports it: a condition
 * keyed with the time a read lent selects that sample, a fraction that
 * rounds up to a whole second included. */
TEST(PsReaderQueueConditionTest, AnIndexComparesTheSourceTimestampAsAReadReportsIt)
{
    PRESPsReaderQueueProperty p = withSlots();
    p.historyKind = 1;
    Queue queue(&p);
    PRESPsReaderQueue *q = queue.q;
    PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, 0);
    ASSERT_TRUE(PRESPsReaderQueue_createIndex(q, "time", bySourceTime, nullptr, 0, 0));
    const JIXNtpTime stamps[] = {{5, 0x80000000u}, {5, 0xFFFFFFFFu}, {7, 0x00000001u}};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(queue.deliverData(w, 1 + i, 100 + i, T0, 0, &stamps[i]));
    }
    void **data = nullptr;
    PRESLoanedSampleInfo **infos = nullptr;
    int32_t count = 0, infoCount = 0, reason = 0;
    ASSERT_EQ(
        PRESPsReaderQueue_readOrTake(q, &reason, &data, &count, &infos, &infoCount, -1, nullptr, -1,
                                     -1, -1, -1, nullptr, nullptr, nullptr, 0, nullptr),
        1);
    ASSERT_EQ(count, 3);
    std::vector<PRESLoanedSampleInfo> keys;
    for (int32_t i = 0; i < count; ++i) {
        PRESLoanedSampleInfo key;
        std::memset(&key, 0, sizeof key);
        key.sourceTimestampSec = infos[i]->sourceTimestampSec;
        key.sourceTimestampNanosec = infos[i]->sourceTimestampNanosec;
        keys.push_back(key);
    }
    PRESPsReaderQueue_finish(q, data, count, infos, infoCount, nullptr, nullptr, nullptr);
    PRESPsReaderQueue_returnSampleArrays(q, &infos, &data);
    EXPECT_EQ(keys[1].sourceTimestampSec, 6);
    EXPECT_EQ(keys[1].sourceTimestampNanosec, 0u);
    for (int32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        PRESReaderQueueIndexCondition *c =
            PRESPsReaderQueue_createIndexCondition(q, nullptr, "time", &keys[i], -1, -1, -1);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->count, 1);
        ASSERT_EQ(
            PRESPsReaderQueue_readOrTake(q, &reason, &data, &count, &infos, &infoCount, -1, nullptr,
                                         -1, -1, -1, -1, c, nullptr, nullptr, 0, nullptr),
            1);
        ASSERT_EQ(count, 1);
        EXPECT_EQ(static_cast<const psrq::Data *>(data[0])->a, 100 + i);
        PRESPsReaderQueue_finish(q, data, count, infos, infoCount, nullptr, nullptr, nullptr);
        PRESPsReaderQueue_returnSampleArrays(q, &infos, &data);
        count = infoCount = 0;
        EXPECT_TRUE(PRESPsReaderQueue_deleteIndexCondition(q, nullptr, c));
    }
    EXPECT_TRUE(PRESPsReaderQueue_deleteIndex(q, "time"));
}

/* Every sample has the same index key. */
int oneKey(const PRESLoanedSampleInfo *, const PRESLoanedSampleInfo *) { return 0; }

JIXNtpTime g_indexNow = {0, 0};
int readIndexNow(JIXClock *, JIXNtpTime *now)
{
    *now = g_indexNow;
    return 1;
}

TEST(PsReaderQueueConditionTest, IndexReadPassesOverTheOtherSamplesOfAnExpiredEntry)
{
    PRESPsReaderQueueProperty p = withSlots();
    p.historyKind = 1;
    Queue queue(&p);
    PRESPsReaderQueue *q = queue.q;
    JIXClock clock;
    std::memset(&clock, 0, sizeof clock);
    clock.getTime = readIndexNow;
    q->clock = &clock;
    PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, 0);
    ASSERT_TRUE(PRESPsReaderQueue_createIndex(q, "t", oneKey, nullptr, 0, 0));
    PRESLoanedSampleInfo key;
    std::memset(&key, 0, sizeof key);
    PRESReaderQueueIndexCondition *c =
        PRESPsReaderQueue_createIndexCondition(q, nullptr, "t", &key, -1, -1, -1);
    ASSERT_NE(c, nullptr);
    /* One entry of three samples, then one of a single sample. */
    psrq::Batch batch(true, {{0x08, 1, nullptr, 0}, {0x08, 2, nullptr, 0}, {0x08, 3, nullptr, 0}});
    ASSERT_TRUE(queue.deliver(w, batch.sample(1), psrq::at(0), 0, true));
    ASSERT_TRUE(queue.deliverData(w, 4, 4, psrq::at(5)));
    EXPECT_EQ(c->count, 4);
    /* The writer's lifespan of 3 s ends the batch's entry at 3 s. */
    const JIXNtpTime lifespan = {3, 0};
    const JIXNtpTime now = psrq::at(1);
    PRESPsReaderQueue_setRemoteWriterLifespan(q, w, &lifespan, &now, nullptr);
    EXPECT_EQ(queue.readable(), (std::vector<int32_t>{1, 2, 3, 4}));
    /* At 4 s the read with the condition meets the expired entry first:
     * the entry leaves, its other samples in the index's selection are
     * passed over, and the later entry's sample is read. */
    g_indexNow = psrq::at(4);
    void **data = nullptr;
    PRESLoanedSampleInfo **infos = nullptr;
    int32_t count = 0, infoCount = 0, reason = 0;
    ASSERT_EQ(PRESPsReaderQueue_readOrTake(q, &reason, &data, &count, &infos, &infoCount, -1,
                                           nullptr, -1, -1, -1, -1, c, nullptr, nullptr, 0,
                                           nullptr),
              1);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(static_cast<const psrq::Data *>(data[0])->a, 4);
    EXPECT_EQ(queue.readable(), (std::vector<int32_t>{4}));
    EXPECT_EQ(PRESPsReaderQueue_getSamplesHeld(q), 1);
    PRESPsReaderQueue_finish(q, data, count, infos, infoCount, nullptr, nullptr, nullptr);
    PRESPsReaderQueue_returnSampleArrays(q, &infos, &data);
    EXPECT_EQ(c->count, 1);
    q->clock = nullptr;
    EXPECT_TRUE(PRESPsReaderQueue_deleteIndexCondition(q, nullptr, c));
    EXPECT_TRUE(PRESPsReaderQueue_deleteIndex(q, "t"));
}

/* A condition made after the instance changed state counts and lends the
 * samples by the states the instance now has: a read that makes it NOT_NEW,
 * its last writer leaving and a new writer reviving it, while no condition
 * masked the view or instance state, still reach the index. */
TEST(PsReaderQueueConditionTest, AnIndexConditionMadeAfterAStateChangeSeesTheStates)
{
    PRESPsReaderQueueProperty p = withSlots();
    p.historyKind = 1;
    Queue queue(&p);
    PRESPsReaderQueue *q = queue.q;
    ASSERT_TRUE(PRESPsReaderQueue_createIndex(q, "one", oneKey, nullptr, 0, 0));
    PRESLoanedSampleInfo key;
    std::memset(&key, 0, sizeof key);
    PRESReaderQueueIndexCondition *all =
        PRESPsReaderQueue_createIndexCondition(q, nullptr, "one", &key, -1, -1, -1);
    ASSERT_NE(all, nullptr);
    PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, 0);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(queue.deliverData(w, 1, 10, T0));
    ASSERT_TRUE(queue.deliverData(w, 2, 20, T0));
    /* Reads through c; returns the a fields lent. */
    const auto readWith = [&](PRESReaderQueueIndexCondition *c, int32_t max) {
        void **data = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        int32_t count = 0, infoCount = 0, reason = 0;
        std::vector<int32_t> out;
        EXPECT_EQ(
            PRESPsReaderQueue_readOrTake(q, &reason, &data, &count, &infos, &infoCount, max,
                                         nullptr, -1, -1, -1, -1, c, nullptr, nullptr, 0, nullptr),
            1);
        for (int32_t i = 0; i < count; ++i) {
            if (infos[i]->validData) out.push_back(static_cast<const psrq::Data *>(data[i])->a);
        }
        PRESPsReaderQueue_finish(q, data, count, infos, infoCount, nullptr, nullptr, nullptr);
        PRESPsReaderQueue_returnSampleArrays(q, &infos, &data);
        return out;
    };
    struct Step {
        const char *name;
        int32_t viewState, instanceState, otherView, otherInstance;
    };
    const Step steps[] = {
        {"read to NOT_NEW", PRES_VIEW_STATE_NOT_NEW, PRES_INSTANCE_STATE_ALIVE, PRES_VIEW_STATE_NEW,
         PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS},
        {"no writers", PRES_VIEW_STATE_NOT_NEW, PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS,
         PRES_VIEW_STATE_NEW, PRES_INSTANCE_STATE_ALIVE},
        {"revived", PRES_VIEW_STATE_NEW, PRES_INSTANCE_STATE_ALIVE, PRES_VIEW_STATE_NOT_NEW,
         PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS},
    };
    for (const Step &k : steps) {
        SCOPED_TRACE(k.name);
        if (k.viewState == PRES_VIEW_STATE_NOT_NEW &&
            k.instanceState == PRES_INSTANCE_STATE_ALIVE) {
            EXPECT_EQ(readWith(all, 1), (std::vector<int32_t>{10}));
        } else if (k.instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS) {
            PRESPsReaderQueue_inactivateRemoteWriterQueue(q, w, nullptr, nullptr, &T0, &T0);
        } else {
            w = queue.writer(psrq::WRITER_B, 0);
            ASSERT_NE(w, nullptr);
            ASSERT_TRUE(queue.deliverData(w, 1, 30, T0));
        }
        ASSERT_EQ(q->viewState, k.viewState);
        ASSERT_EQ(q->instanceState, k.instanceState);
        ASSERT_EQ(q->stateIndexConditionCount, 0);
        const std::vector<int32_t> held = queue.readable();
        const int32_t heldCount = static_cast<int32_t>(held.size());
        PRESReaderQueueIndexCondition *view =
            PRESPsReaderQueue_createIndexCondition(q, nullptr, "one", &key, -1, k.viewState, -1);
        PRESReaderQueueIndexCondition *otherView =
            PRESPsReaderQueue_createIndexCondition(q, nullptr, "one", &key, -1, k.otherView, -1);
        PRESReaderQueueIndexCondition *instance = PRESPsReaderQueue_createIndexCondition(
            q, nullptr, "one", &key, -1, -1, k.instanceState);
        PRESReaderQueueIndexCondition *otherInstance = PRESPsReaderQueue_createIndexCondition(
            q, nullptr, "one", &key, -1, -1, k.otherInstance);
        ASSERT_NE(view, nullptr);
        ASSERT_NE(otherView, nullptr);
        ASSERT_NE(instance, nullptr);
        ASSERT_NE(otherInstance, nullptr);
        EXPECT_EQ(view->count, heldCount);
        EXPECT_EQ(otherView->count, 0);
        EXPECT_EQ(instance->count, heldCount);
        EXPECT_EQ(otherInstance->count, 0);
        EXPECT_EQ(readWith(otherView, -1), std::vector<int32_t>{});
        EXPECT_EQ(readWith(otherInstance, -1), std::vector<int32_t>{});
        EXPECT_EQ(readWith(instance, -1), held);
        for (PRESReaderQueueIndexCondition *c : {view, otherView, instance, otherInstance}) {
            EXPECT_TRUE(PRESPsReaderQueue_deleteIndexCondition(q, nullptr, c));
        }
    }
    EXPECT_TRUE(PRESPsReaderQueue_deleteIndexCondition(q, nullptr, all));
    EXPECT_TRUE(PRESPsReaderQueue_deleteIndex(q, "one"));
}

/* A read with an index condition, the arrays' pool (and the infos') to
 * grow for each array the call takes: every failed run either lends
 * nothing and says why (0, or out of resources), with the samples and the
 * condition's count as they were, or lends the start of the selection
 * (out of resources); the read repeated without a failure lends all. */
TEST(PsReaderQueueConditionTest, IndexReadFailureSweepNeverReportsAShortReadAsComplete)
{
    PRESPsReaderQueueProperty p = withSlots();
    p.historyKind = 1;
    p.outstandingReads = {0, -1, 1};
    p.infos = {1, -1, 1};
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks; /* warnings too */
    for (jixtest::AllocationFailureSweep sweep("index read"); sweep.next();) {
        const std::string where = "step " + std::to_string(sweep.step());
        Queue queue(&p);
        PRESPsReaderQueue *q = queue.q;
        ASSERT_NE(q, nullptr);
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, 0);
        ASSERT_TRUE(PRESPsReaderQueue_createIndex(q, "one", oneKey, nullptr, 0, 0));
        PRESLoanedSampleInfo key;
        std::memset(&key, 0, sizeof key);
        PRESReaderQueueIndexCondition *c = PRESPsReaderQueue_createIndexCondition(
            q, nullptr, "one", &key, PRES_SAMPLE_STATE_NOT_READ, -1, -1);
        ASSERT_NE(c, nullptr);
        for (int64_t sn = 1; sn <= 3; ++sn) {
            ASSERT_TRUE(queue.deliverData(w, sn, static_cast<int32_t>(sn), T0));
        }
        ASSERT_EQ(c->count, 3);
        const auto read = [&](int32_t *reason, int32_t *count) {
            void **data = nullptr;
            PRESLoanedSampleInfo **infos = nullptr;
            int32_t infoCount = 0;
            const int ok = PRESPsReaderQueue_readOrTake(q, reason, &data, count, &infos, &infoCount,
                                                        -1, nullptr, -1, -1, -1, -1, c, nullptr,
                                                        nullptr, 0, nullptr);
            if (infos != nullptr) {
                PRESPsReaderQueue_finish(q, data, *count, infos, infoCount, nullptr, nullptr,
                                         nullptr);
            }
            PRESPsReaderQueue_returnSampleArrays(q, &infos, &data);
            return ok;
        };
        int32_t reason = PRES_RETCODE_OK, count = 0;
        int ok;
        {
            LogCapture log;
            sweep.arm();
            ok = read(&reason, &count);
            const bool complete = sweep.disarm();
            if (complete) {
                EXPECT_EQ(ok, 1) << where;
                EXPECT_EQ(reason, PRES_RETCODE_OK) << where;
                EXPECT_EQ(count, 3) << where;
            } else {
                EXPECT_FALSE(log.lines().empty()) << where << ": logged";
                EXPECT_TRUE(!ok || reason == PRES_RETCODE_OUT_OF_RESOURCES)
                    << where << ": ok " << ok << ", reason " << reason << ", count " << count;
            }
        }
        /* What was read is READ now; the rest still counts. */
        EXPECT_EQ(c->count, 3 - (ok ? count : 0)) << where;
        int32_t again = 0;
        ASSERT_EQ(read(&reason, &again), 1) << where;
        EXPECT_EQ(reason, PRES_RETCODE_OK) << where;
        EXPECT_EQ(again, 3 - (ok ? count : 0)) << where << ": the rest";
        EXPECT_EQ(c->count, 0) << where;
        EXPECT_TRUE(PRESPsReaderQueue_deleteIndexCondition(q, nullptr, c));
    }
}

/* An index and a condition on the view state made on a queue that never
 * had one (the index manager is made with the first index): every failed
 * run leaves the queue's index and state-condition counts as they were,
 * made again without a failure both work, and the condition counts the
 * samples received after. */
TEST(PsReaderQueueConditionTest, IndexCreationFailureSweepLeavesTheCountsAsTheyWere)
{
    PRESPsReaderQueueProperty p = withSlots();
    p.historyKind = 1;
    for (jixtest::AllocationFailureSweep sweep("index creation"); sweep.next();) {
        const std::string where = "step " + std::to_string(sweep.step());
        Queue queue(&p);
        PRESPsReaderQueue *q = queue.q;
        ASSERT_NE(q, nullptr);
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, 0);
        ASSERT_TRUE(queue.deliverData(w, 1, 1, T0));
        PRESLoanedSampleInfo key;
        std::memset(&key, 0, sizeof key);
        const auto make = [&]() -> PRESReaderQueueIndexCondition * {
            if (q->indexCount == 0 &&
                !PRESPsReaderQueue_createIndex(q, "one", oneKey, nullptr, 0, 0)) {
                return nullptr;
            }
            return PRESPsReaderQueue_createIndexCondition(q, nullptr, "one", &key, -1,
                                                          PRES_VIEW_STATE_NEW, -1);
        };
        PRESReaderQueueIndexCondition *c;
        {
            LogCapture log;
            sweep.arm();
            c = make();
            const bool complete = sweep.disarm();
            EXPECT_EQ(complete, c != nullptr) << where;
            if (!complete) {
                EXPECT_FALSE(log.lines().empty()) << where << ": logged";
            }
        }
        if (c == nullptr) {
            EXPECT_LE(q->indexCount, 1) << where;
            EXPECT_EQ(q->stateIndexConditionCount, 0) << where;
            c = make();
            ASSERT_NE(c, nullptr) << where << ": again";
        }
        EXPECT_EQ(q->indexCount, 1) << where;
        EXPECT_EQ(q->stateIndexConditionCount, 1) << where;
        EXPECT_EQ(c->count, 1) << where << ": the sample held joins the index";
        ASSERT_TRUE(queue.deliverData(w, 2, 2, T0)) << where;
        EXPECT_EQ(c->count, 2) << where;
        EXPECT_TRUE(PRESPsReaderQueue_deleteIndexCondition(q, nullptr, c)) << where;
        EXPECT_EQ(q->stateIndexConditionCount, 0) << where;
        EXPECT_TRUE(PRESPsReaderQueue_deleteIndex(q, "one")) << where;
        EXPECT_EQ(q->indexCount, 0) << where;
    }
}

/* Checks each slot in use counts exactly the samples whose membership
 * names it (the notice counted in every slot), and that every sample lives
 * in an entry: what a failed membership may leave is fewer slots, never a
 * count without its member. */
void expectSlotsAgreeWithMemberships(PRESPsReaderQueue *q, const std::string &where)
{
    int32_t readIn[SLOTS] = {0}, notReadIn[SLOTS] = {0}, polled = 0;
    for (PRESPsReaderQueueEntry *e = PRESPsReaderQueue_getFirstEntry(q); e != nullptr;
         e = PRESPsReaderQueue_getNextEntry(e)) {
        for (REDAInlineListNode *node = REDAInlineList_getFirst(&e->samples); node != nullptr;
             node = REDAInlineListNode_getNext(node)) {
            const auto *s = reinterpret_cast<const PRESPsReaderQueueSample *>(node);
            ++polled;
            EXPECT_EQ(REDAInlineList_getSize(&s->memberships),
                      __builtin_popcount(s->queryFilterMembership))
                << where;
            for (int32_t slot = 0; slot < SLOTS; ++slot) {
                if ((s->queryFilterMembership >> slot) & 1) {
                    (s->sampleState == PRES_SAMPLE_STATE_READ ? readIn : notReadIn)[slot] += 1;
                }
            }
        }
    }
    EXPECT_EQ(PRESPsReaderQueue_getPolledCount(q), polled) << where;
    EXPECT_EQ(PRESPsReaderQueue_getSamplesInUse(q), polled) << where;
    EXPECT_EQ(PRESPsReaderQueue_getSamplesHeld(q), polled) << where;
    for (int32_t slot = 0; slot < SLOTS; ++slot) {
        if ((q->queryConditionSlotsInUse & (1u << slot)) == 0) continue;
        const PRESReaderQueueQueryConditionFilterInfo &f = q->queryConditionFilterInfo[slot];
        const int noticeRead = q->noticePending && q->noticeSampleState == PRES_SAMPLE_STATE_READ;
        const int noticeNotRead = q->noticePending && !noticeRead;
        EXPECT_EQ(f.readCount, readIn[slot] + noticeRead) << where << " slot " << slot;
        EXPECT_EQ(f.notReadCount, notReadIn[slot] + noticeNotRead) << where << " slot " << slot;
        EXPECT_EQ(REDAInlineList_getSize(&f.members), readIn[slot] + notReadIn[slot])
            << where << " slot " << slot;
    }
}

/* Receiving a sample that every slot passes, into a queue with an index
 * and an index condition, the pools growing at the call: every failed run
 * either refuses the sample (0) or drops it reported lost or rejected, with
 * nothing of it left in a slot, the index or the counts, or keeps it
 * readable with the slots joined so far; the next sample is then received
 * whole. One case counts NOT_READ samples; in the other the sample comes
 * to an instance without writers, from a new writer, and the condition
 * counts the samples of an alive instance: the index follows the
 * instance's state whatever became of the sample. */
TEST(PsReaderQueueConditionTest, ReceiveFailureSweepKeepsSlotsAndIndexInStep)
{
    struct Case {
        const char *name;
        bool revive;
    };
    const Case cases[] = {{"alive instance", false}, {"instance without writers", true}};
    PRESPsReaderQueueProperty p = withSlots();
    p.historyKind = 1;
    p.samples = {1, -1, 1};
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks; /* warnings too */
    for (const Case &k : cases) {
        for (jixtest::AllocationFailureSweep sweep(k.name); sweep.next();) {
            const std::string where = std::string(k.name) + " step " + std::to_string(sweep.step());
            Queue queue(&p);
            PRESPsReaderQueue *q = queue.q;
            ASSERT_NE(q, nullptr);
            for (int32_t slot = 0; slot < SLOTS; ++slot) {
                ASSERT_TRUE(PRESPsReaderQueue_addQueryConditionFilter(
                    q, slot, divisorOf(slot), nullptr, evaluate, nullptr, nullptr, 0, 0, nullptr));
            }
            ASSERT_TRUE(PRESPsReaderQueue_createIndex(q, "one", oneKey, nullptr, 0, 0));
            PRESLoanedSampleInfo key;
            std::memset(&key, 0, sizeof key);
            PRESReaderQueueIndexCondition *c = PRESPsReaderQueue_createIndexCondition(
                q, nullptr, "one", &key, k.revive ? -1 : PRES_SAMPLE_STATE_NOT_READ, -1,
                k.revive ? PRES_INSTANCE_STATE_ALIVE : -1);
            ASSERT_NE(c, nullptr);
            PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, 0);
            ASSERT_NE(w, nullptr);
            ASSERT_TRUE(queue.deliverData(w, 1, 12, T0));
            if (k.revive) {
                PRESPsReaderQueue_inactivateRemoteWriterQueue(q, w, nullptr, nullptr, &T0, &T0);
                ASSERT_EQ(q->instanceState, PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS);
                w = queue.writer(psrq::WRITER_B, 0);
                ASSERT_NE(w, nullptr);
                ASSERT_EQ(c->count, 0) << where;
            }
            const auto indexed = [&] {
                void *samples[8];
                int32_t count = -1;
                EXPECT_TRUE(PRESReaderQueueIndexManager_getSamplesFromIndex(
                    q->indexManager, samples, &count, 8, "one"));
                return count;
            };
            /* What the condition counts: every sample (NOT_READ all), or
             * every sample of an alive instance. */
            const auto counted = [&](int32_t polled) {
                return !k.revive || q->instanceState == PRES_INSTANCE_STATE_ALIVE ? polled : 0;
            };
            LogCapture log;
            sweep.arm();
            const bool stored = queue.deliverData(w, 2, 24, T0);
            const bool complete = sweep.disarm();
            const int32_t lost = queue.lost, rejected = queue.rejected;
            const int32_t polled = PRESPsReaderQueue_getPolledCount(q);
            if (complete) {
                EXPECT_TRUE(stored) << where;
                EXPECT_EQ(polled, 2) << where;
            } else {
                EXPECT_FALSE(log.lines().empty()) << where << ": logged";
                EXPECT_TRUE(polled == 2 || (polled == 1 && (!stored || lost + rejected > 0)))
                    << where << ": polled " << polled << ", stored " << stored << ", lost " << lost
                    << ", rejected " << rejected;
            }
            expectSlotsAgreeWithMemberships(q, where);
            EXPECT_EQ(indexed(), polled) << where;
            EXPECT_EQ(c->count, counted(polled)) << where;
            ASSERT_TRUE(queue.deliverData(w, 3, 36, T0)) << where << ": the next";
            EXPECT_EQ(PRESPsReaderQueue_getPolledCount(q), polled + 1) << where;
            EXPECT_EQ(q->instanceState, PRES_INSTANCE_STATE_ALIVE) << where;
            expectSlotsAgreeWithMemberships(q, where + ", the next");
            EXPECT_EQ(indexed(), polled + 1) << where;
            EXPECT_EQ(c->count, polled + 1) << where << ": the next";
            PRESPsReaderQueueEntry *newest = PRESPsReaderQueue_getFirstEntry(q);
            while (PRESPsReaderQueue_getNextEntry(newest) != nullptr) {
                newest = PRESPsReaderQueue_getNextEntry(newest);
            }
            const PRESPsReaderQueueSample *last = reinterpret_cast<const PRESPsReaderQueueSample *>(
                REDAInlineList_getLast(&newest->samples));
            EXPECT_EQ(last->queryFilterMembership, (1u << SLOTS) - 1) << where << ": the next";
            EXPECT_TRUE(PRESPsReaderQueue_deleteIndexCondition(q, nullptr, c));
        }
    }
}

/* Adding a slot over samples already received, the member pool growing:
 * every failed run leaves the slot in use with its counts equal to the
 * members it made (the inventory stops there, logged); removing and adding
 * it again without a failure counts every passing sample. */
TEST(PsReaderQueueConditionTest, SlotInventoryFailureSweepCountsOnlyItsMembers)
{
    PRESPsReaderQueueProperty p = withSlots();
    p.historyKind = 1;
    p.samples = {1, -1, 1};
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks; /* warnings too */
    for (jixtest::AllocationFailureSweep sweep("slot inventory"); sweep.next();) {
        const std::string where = "step " + std::to_string(sweep.step());
        Queue queue(&p);
        PRESPsReaderQueue *q = queue.q;
        ASSERT_NE(q, nullptr);
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, 0);
        for (int32_t a = 1; a <= 4; ++a) ASSERT_TRUE(queue.deliverData(w, a, 2 * a, T0));
        PRESReaderQueueQueryConditionState changes;
        std::memset(&changes, 0, sizeof changes);
        LogCapture log;
        sweep.arm();
        const int added = PRESPsReaderQueue_addQueryConditionFilter(
            q, 0, divisorOf(0), nullptr, evaluate, nullptr, nullptr, 0, 0, &changes);
        const bool complete = sweep.disarm();
        EXPECT_TRUE(added) << where;
        expectSlotsAgreeWithMemberships(q, where);
        const int32_t members = REDAInlineList_getSize(&q->queryConditionFilterInfo[0].members);
        if (complete) {
            EXPECT_EQ(members, 4) << where;
        } else {
            EXPECT_FALSE(log.lines().empty()) << where << ": logged";
        }
        PRESPsReaderQueue_removeQueryConditionFilter(q, 0);
        expectSlotsAgreeWithMemberships(q, where + ", removed");
        ASSERT_TRUE(PRESPsReaderQueue_addQueryConditionFilter(q, 0, divisorOf(0), nullptr, evaluate,
                                                              nullptr, nullptr, 0, 0, &changes));
        EXPECT_EQ(REDAInlineList_getSize(&q->queryConditionFilterInfo[0].members), 4) << where;
        expectSlotsAgreeWithMemberships(q, where + ", again");
    }
}

}  // namespace
