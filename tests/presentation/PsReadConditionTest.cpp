/* Read conditions of readers whose queues the service made: the selection
 * table, creation, listing and deletion, reads with a condition, and a
 * reference model of the trigger values through random injections, reads,
 * takes and loan returns, moved at once and in two phases. */
#include "presentation/PsReadCondition.h"

#include "PsReaderReadFixture.h"
#include "datastruct/WorkerAreaSupport.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using psread::Lent;
using ConditionTest = psread::ReaderReadFixture;

// Checks the mask conversion twice: against literal bit sets, and against the conversion the
// queues use for a single sample's status. If the two disagreed, a condition would watch bits that
// the queues never report for the samples it selects.
TEST(ReadConditionMasks, SelectionTable)
{
    // The masks s, v, i and k select among 24 bits, one for each combination of single values. The
    // s value picks even or odd bits, v the pair within a nibble, i one of three nibbles and k the
    // lower or upper 12 bits. For {1, 2, 4, 2} that gives 0 + 2 + 8 + 12 = bit 22, or 0x400000.
    // Combined masks are unions: i = 3 gives 0x00F00F | 0x0F00F0 = 0x0FF0FF. An s without 1 or 2
    // selects nothing, while the v, i and k values listed outside their ranges select everything.
    struct Case {
        int32_t s, v, i, k;
        uint32_t bits;
    } cases[] = {
        {1, -1, -1, -1, 0x555555}, {2, -1, -1, -1, 0xAAAAAA}, {3, -1, -1, -1, 0xFFFFFF},
        {-1, -1, -1, -1, 0xFFFFFF}, {4, -1, -1, -1, 0},      {0, -1, -1, -1, 0},
        {3, 1, -1, -1, 0x333333},  {3, 2, -1, -1, 0xCCCCCC}, {3, 0, -1, -1, 0xFFFFFF},
        {3, 5, -1, -1, 0xFFFFFF},  {3, -1, 1, -1, 0x00F00F}, {3, -1, 2, -1, 0x0F00F0},
        {3, -1, 3, -1, 0x0FF0FF},  {3, -1, 4, -1, 0xF00F00}, {3, -1, 5, -1, 0xF0FF0F},
        {3, -1, 6, -1, 0xFF0FF0},  {3, -1, 7, -1, 0xFFFFFF}, {3, -1, 8, -1, 0xFFFFFF},
        {3, -1, -1, 1, 0x000FFF},  {3, -1, -1, 2, 0xFFF000}, {3, -1, -1, 4, 0xFFFFFF},
        {2, 1, 1, 1, 0x000002},    {1, 2, 4, 2, 0x400000},
    };
    for (const Case &c : cases) {
        // The masks go into the trace because a failed comparison would otherwise show only two
        // bit sets and not the row they came from.
        SCOPED_TRACE(testing::Message() << c.s << " " << c.v << " " << c.i << " " << c.k);
        EXPECT_EQ(c.bits, PRESReadCondition_convertMasksToBitsI(c.s, c.v, c.i, c.k));
    }
    /* the selection and the queues' conversion agree on every combination */
    for (int32_t s : {1, 2}) {
        for (int32_t v : {1, 2}) {
            for (int32_t i : {1, 2, 4}) {
                for (int32_t k : {1, 2}) {
                    // The 2 * 2 * 3 * 2 = 24 single-valued combinations cover each bit once. The
                    // queues' side takes the sample state as two flags, read and not read, so s is
                    // split into a pair of comparisons here.
                    EXPECT_EQ(PRESReadCondition_convertStatusToBits(s == 1, s == 2, v, i, k),
                              PRESReadCondition_convertMasksToBitsI(s, v, i, k));
                }
            }
        }
    }
}

/* Creation, listing newest first, the owner checks, deletion (the union
 * recomputed), the empty mask and the service's maximum. */
TEST_F(ConditionTest, CreateListAndDelete)
{
    PRESPsServiceReaderRW *rw = enabledReader(0x104);
    PRESPsServiceReaderRW *other = enabledReader(0x204);
    ASSERT_NE(nullptr, other);
    // The limit belongs to the service and not to one reader: two conditions on rw and one on
    // other use it up, so the next creation on rw fails although rw itself holds only two.
    service->readConditionGrowth.maximal = 3;
    PRESReadCondition *notRead = PRESPsReader_createReadCondition(&rw->reader, 2, -1, -1, -1,
                                                                  worker);
    PRESReadCondition *readOnes = PRESPsReader_createReadCondition(&rw->reader, 1, -1, -1, -1,
                                                                   worker);
    PRESReadCondition *others = PRESPsReader_createReadCondition(&other->reader, -1, -1, -1, -1,
                                                                 worker);
    ASSERT_TRUE(notRead && readOnes && others);
    EXPECT_EQ(nullptr, PRESPsReader_createReadCondition(&rw->reader, 3, -1, -1, -1, worker))
        << "the service's maximum";
    {
        LogCapture log;
        // A view mask of 0 is refused at creation, even though the bit conversion alone turns v =
        // 0 into all views. The message must appear although the service is already full, so
        // reaching the maximum may not hide the mask error.
        EXPECT_EQ(nullptr, PRESPsReader_createReadCondition(&rw->reader, 3, 0, -1, -1, worker));
        EXPECT_TRUE(log.contains("empty mask"));
    }
    EXPECT_EQ(3, service->readConditionCount);
    EXPECT_EQ(2, PRESPsReader_getReadConditionCount(&rw->reader, worker));
    // The list runs from newest to oldest: readOnes was created after notRead and so comes first,
    // and the step after notRead gives null.
    EXPECT_EQ(readOnes, PRESPsReader_getFirstReadCondition(&rw->reader, worker));
    EXPECT_EQ(notRead, PRESPsReader_getNextReadCondition(&rw->reader, readOnes, worker));
    EXPECT_EQ(nullptr, PRESPsReader_getNextReadCondition(&rw->reader, notRead, worker));
    // The union covers both of rw's conditions within 16 bits: 0x5555 from readOnes and 0xAAAA
    // from notRead make 0xFFFF. The condition of the other reader adds nothing here.
    EXPECT_EQ(0xFFFF, rw->readTrigger.unionBits);
    EXPECT_EQ(2, PRESPsReadCondition_getSampleStateMask(notRead));
    EXPECT_EQ(&rw->reader, PRESPsReadCondition_getDataReader(notRead));
    {
        LogCapture log;
        // The refused deletion must leave the condition intact: it still counts in the service
        // total of 2 below, and its own reader deletes it successfully at the end.
        EXPECT_EQ(PRES_RETCODE_INCONSISTENT_STATE,
                  PRESPsReader_deleteReadCondition(&rw->reader, others, worker));
        Lent l;
        int32_t reason = 0;
        // The read reports the foreign condition through its result of 0 and through reason,
        // whereas the deletion returns the code directly.
        EXPECT_EQ(0, PRESPsReader_readWCondition(&rw->reader, &reason, &l.samples, &l.sampleCount,
                                                 &l.infos, &l.infoCount, -1, others, worker));
        EXPECT_EQ(PRES_RETCODE_INCONSISTENT_STATE, reason);
        EXPECT_TRUE(log.contains("reader not owner"));
    }
    EXPECT_EQ(PRES_RETCODE_OK, PRESPsReader_deleteReadCondition(&rw->reader, readOnes, worker));
    // Only notRead remains, so the union must shrink to its bits. Clearing the bits of the deleted
    // condition would not do in general, because another condition may share them; the union has
    // to be built again from those left.
    EXPECT_EQ(0xAAAA, rw->readTrigger.unionBits);
    EXPECT_EQ(2, service->readConditionCount);
    int32_t reason = 0;
    // This removes notRead alone. The other reader's condition stays, which is why the service
    // count reaches 0 only after the separate deletion below.
    EXPECT_EQ(1, PRESPsReader_destroyAllConditions(&rw->reader, &reason, worker));
    EXPECT_EQ(0, PRESPsReader_getReadConditionCount(&rw->reader, worker));
    EXPECT_EQ(0, rw->readTrigger.unionBits);
    EXPECT_EQ(PRES_RETCODE_OK, PRESPsReader_deleteReadCondition(&other->reader, others, worker));
    EXPECT_EQ(0, service->readConditionCount);
}

/* A condition made on a reader with matching samples starts true; reads
 * with a condition select by its masks. */
TEST_F(ConditionTest, ReadsWithAConditionUseItsMasks)
{
    PRESPsServiceReaderRW *rw = enabledReader(0x207);
    ASSERT_NE(nullptr, rw);
    addKeyed(rw->queue, 1, 2);
    addKeyed(rw->queue, 2);
    Lent first;
    int32_t reason = 0;
    const PRESInstanceHandle h1 = handleOf(1);
    int32_t retcode = 0;
    // Reading instance 1 leaves its two samples in the queue as read, while instance 2 stays
    // unread. The queue then holds something for both sample states before any condition exists.
    ASSERT_EQ(1, PRESPsReader_readInstance(&rw->reader, &reason, &retcode, &first.samples,
                                           &first.sampleCount, &first.infos, &first.infoCount, -1,
                                           &h1, -1, -1, -1, worker));
    EXPECT_EQ(2, first.sampleCount);
    finish(rw, first);
    PRESReadCondition *notRead =
        PRESPsReader_createReadCondition(&rw->reader, PRES_SAMPLE_STATE_NOT_READ, -1, -1, -1, worker);
    PRESReadCondition *read =
        PRESPsReader_createReadCondition(&rw->reader, PRES_SAMPLE_STATE_READ, -1, -1, -1, worker);
    PRESReadCondition *answers = PRESPsReader_createReadCondition(
        &rw->reader, -1, -1, -1, PRES_STREAM_KIND_TOPIC_QUERY, worker);
    ASSERT_TRUE(notRead && read && answers);
    EXPECT_EQ(1, PRESCondition_get_trigger_value(&notRead->base, worker));
    EXPECT_EQ(1, PRESCondition_get_trigger_value(&read->base, worker));
    // Neither instance came through a topic query, so a condition limited to that stream starts
    // false although the queue holds samples.
    EXPECT_EQ(0, PRESCondition_get_trigger_value(&answers->base, worker));
    Lent l;
    // The take is limited by the condition's masks, not by the whole queue: only the unread sample
    // of instance 2 goes, so notRead turns false and read stays true.
    ASSERT_EQ(1, PRESPsReader_takeWCondition(&rw->reader, &reason, &l.samples, &l.sampleCount,
                                             &l.infos, &l.infoCount, -1, notRead, worker));
    EXPECT_EQ((std::vector<int32_t>{2}), keys(l));
    finish(rw, l);
    EXPECT_EQ(0, PRESCondition_get_trigger_value(&notRead->base, worker));
    EXPECT_EQ(1, PRESCondition_get_trigger_value(&read->base, worker));
    const PRESInstanceHandle nil = nilHandle();
    // The nil handle starts the walk before the first instance. Instance 1 is the only one with
    // read samples left, and both of them come in one call.
    ASSERT_EQ(1, PRESPsReader_takeNextInstanceWCondition(&rw->reader, &reason, &l.samples,
                                                         &l.sampleCount, &l.infos, &l.infoCount,
                                                         -1, &nil, read, worker));
    EXPECT_EQ((std::vector<int32_t>{1, 1}), keys(l));
    finish(rw, l);
    EXPECT_EQ(0, PRESCondition_get_trigger_value(&read->base, worker));
    EXPECT_EQ(1, PRESPsReader_destroyAllConditions(&rw->reader, &reason, worker));
}

/* The reference: a condition is true exactly when the reader's queues hold
 * a live or alive-answer sample in a combination of its bits. Random
 * injections (moved in two phases, as the receive path does), reads, takes
 * and loan returns (moved at once) keep every condition on it. */
TEST_F(ConditionTest, ReferenceModelOfTriggerValues)
{
    // The fixed seed makes a failing step repeatable. Taking remainders of the raw generator
    // output also keeps the sequence the same across standard libraries, which the library's
    // distributions do not promise.
    std::mt19937 random(20261228u);
    SCOPED_TRACE("seed 20261228");
    for (uint32_t oid : {0x104u, 0x207u}) {
        SCOPED_TRACE(oid);
        PRESPsServiceReaderRW *rw = enabledReader(oid);
        ASSERT_NE(nullptr, rw);
        const bool keylessReader = PRESPsService_isKeylessQueueKind(oid) != 0;
        PRESPsReaderTopicQueryQueue *tq = addTopicQuery(rw, 0x1C1 + oid);
        std::vector<PRESReadCondition *> conditions;
        // This makes 3 * 3 * 3 = 27 conditions per reader, which overlap in their bits, so one
        // sample can turn several true at once. The instance state mask stays at -1 throughout.
        for (int32_t s : {1, 2, 3}) {
            for (int32_t v : {1, 2, -1}) {
                for (int32_t k : {1, 2, -1}) {
                    PRESReadCondition *c =
                        PRESPsReader_createReadCondition(&rw->reader, s, v, -1, k, worker);
                    ASSERT_NE(nullptr, c);
                    conditions.push_back(c);
                }
            }
        }
        std::vector<Lent> loans;
        // The expected value comes from the state computed from the queues, not from what the
        // conditions remember. With only bit 1 set (0x2), masks 2/1/1 give bits 0x222 and must be
        // true, while 1/1/1 give 0x111 and must be false. ASSERT_EQ inside a lambda leaves only
        // the lambda, so the steps go on after a mismatch.
        auto check = [&](const char *step, int n) {
            const uint32_t state =
                PRESReadCondition_getReadConditionState(rw) & PRES_READ_CONDITION_TRIGGER_BITS;
            for (PRESReadCondition *c : conditions) {
                const int expected = (c->bits & state) != 0;
                ASSERT_EQ(expected, PRESCondition_get_trigger_value(&c->base, worker))
                    << step << " " << n << " masks " << c->sampleStateMask << "/"
                    << c->viewStateMask << "/" << c->streamKindMask;
            }
        };
        for (int n = 0; n < 300; ++n) {
            // Operations 0 and 1 inject, 2 and 3 read, 4 takes and 5 returns a loan. With four
            // loans out, a read or take turns into a return as well, which bounds the loans; a
            // return with none out does nothing.
            const int op = static_cast<int>(random() % 6);
            // About a third of the injections go to the topic query's queue, so conditions for
            // either stream and for both are exercised.
            void *target = random() % 3 == 0 ? tq->queue : rw->queue;
            if (op <= 1) {
                const int32_t value = static_cast<int32_t>(random() % 5) + 1;
                if (keylessReader) {
                    addKeyless(target, value, false);
                } else {
                    addKeyed(target, value, 1, false);
                }
                /* what the receive path does after committing samples */
                rw->readTrigger.state = static_cast<uint16_t>(
                    PRESReadCondition_getReadConditionState(rw) & PRES_READ_CONDITION_TRIGGER_BITS);
                // Tagging comes first and waking second, and the values are compared only after
                // both: between the two, a newly matching condition is tagged but still reads 0.
                PRESReadCondition_updateTriggersDelayed(rw, worker);
                PRESReadCondition_wakeupTagged(rw, worker);
                check("inject", n);
            } else if (op <= 4 && loans.size() < 4) {
                const int take = op == 4;
                // Adding 1 to the remainder keeps both masks between 1 and 3, so neither is ever
                // empty.
                const int32_t streams = static_cast<int32_t>(random() % 3) + 1;
                const int32_t states = static_cast<int32_t>(random() % 3) + 1;
                Lent l = read(rw, take, static_cast<int32_t>(random() % 4) + 1, streams, states);
                check(take ? "take" : "read", n);
                if (l.sampleCount > 0) loans.push_back(l);
            } else if (!loans.empty()) {
                // Loans go back in random order, not in the order they were lent, so older ones
                // may outlive newer ones.
                const size_t which = random() % loans.size();
                finish(rw, loans[which]);
                loans.erase(loans.begin() + static_cast<std::ptrdiff_t>(which));
                check("finish", n);
            }
        }
        // Up to four loans may still be out after the last step; they go back before the check for
        // leftover loans.
        for (Lent &l : loans) finish(rw, l);
        EXPECT_FALSE(anyLoans(rw));
        int32_t reason = 0;
        EXPECT_EQ(1, PRESPsReader_destroyAllConditions(&rw->reader, &reason, worker));
    }
}

/* Two phases: the delayed update only tags a newly matching condition, the
 * wake-up sets it; a tagged condition no longer matching is pulsed. */
TEST_F(ConditionTest, DelayedUpdateTagsThenWakes)
{
    PRESPsServiceReaderRW *rw = enabledReader(0x104);
    ASSERT_NE(nullptr, rw);
    PRESReadCondition *c = PRESPsReader_createReadCondition(&rw->reader, -1, -1, -1, -1, worker);
    ASSERT_NE(nullptr, c);
    addKeyless(rw->queue, 1);
    // The state is set by hand from the queue, because the two phases work from this field. It
    // must be current before the delayed update.
    rw->readTrigger.state = static_cast<uint16_t>(
        PRESPsReaderQueue_getReadConditionState(keyless(rw->queue)) & 0xFFFF);
    EXPECT_EQ(1, PRESReadCondition_updateTriggersDelayed(rw, worker));
    EXPECT_EQ(1, c->tagged);
    EXPECT_EQ(0, PRESCondition_get_trigger_value(&c->base, worker));
    EXPECT_EQ(1, PRESReadCondition_wakeupTagged(rw, worker));
    EXPECT_EQ(1, PRESCondition_get_trigger_value(&c->base, worker));
    EXPECT_EQ(0, c->tagged);
    EXPECT_EQ(0, PRESReadCondition_wakeupTagged(rw, worker)) << "nothing tagged any more";
    /* tagged, then the sample goes before the wake-up: a pulse, still 0 */
    Lent l = read(rw, 1, -1, -1);
    finish(rw, l);
    EXPECT_EQ(0, PRESCondition_get_trigger_value(&c->base, worker));
    addKeyless(rw->queue, 2);
    rw->readTrigger.state = static_cast<uint16_t>(
        PRESPsReaderQueue_getReadConditionState(keyless(rw->queue)) & 0xFFFF);
    PRESReadCondition_updateTriggersDelayed(rw, worker);
    // The second sample is in fact still in the queue; only the state says that nothing matches.
    // The wake-up therefore has to judge by this field. It still returns 1, since it handled a
    // tagged condition, but the value stays 0.
    rw->readTrigger.state = 0;
    EXPECT_EQ(1, PRESReadCondition_wakeupTagged(rw, worker));
    EXPECT_EQ(0, PRESCondition_get_trigger_value(&c->base, worker));
    int32_t reason = 0;
    EXPECT_EQ(1, PRESPsReader_destroyAllConditions(&rw->reader, &reason, worker));
}

/* A creation whose pool must grow, swept: every failed run leaves the
 * reader's list, count and trigger union, the service's count and the
 * worker's areas as it found them, and a creation again succeeds; the
 * complete one is listed and starts true on the reader's samples. */
TEST_F(ConditionTest, CreationFailureSweepLeavesTheReaderAsItWas)
{
    PRESPsServiceReaderRW *rw = enabledReader(0x104);
    ASSERT_NE(nullptr, rw);
    addKeyless(rw->queue, 1);
    rw->readTrigger.state = static_cast<uint16_t>(PRESReadCondition_getReadConditionState(rw) &
                                                  PRES_READ_CONDITION_TRIGGER_BITS);
    PRESReadCondition *first = PRESPsReader_createReadCondition(&rw->reader, 1, -1, -1, -1, worker);
    ASSERT_NE(nullptr, first);
    // Only the first condition, for read samples, is in this union. Each turn adds one for unread
    // samples and deletes it again, so each turn starts from the same reader.
    const uint16_t unionBefore = rw->readTrigger.unionBits;
    for (jixtest::AllocationFailureSweep sweep("read condition"); sweep.next();) {
        /* No free condition left: the creation grows the pool. */
        std::vector<void *> drained;
        // This call hands out free buffers without allocating, so the loop ends when the pool is
        // empty. Were any left, the creation could use one and never reach the growth under test.
        while (void *b = REDAFastBufferPool_getBufferNoMalloc(service->readConditionPool)) {
            drained.push_back(b);
        }
        const int32_t serviceCount = service->readConditionCount;
        LogCapture log;
        jixtest::AreaEntries held(worker);
        sweep.arm();
        PRESReadCondition *c = PRESPsReader_createReadCondition(&rw->reader, 2, -1, -1, -1, worker);
        const bool complete = sweep.disarm();
        // The buffers go back only after the sweep is disarmed. Returned before the creation they
        // would spare it the growth; returned here they let the repeated creation below find free
        // ones.
        for (void *b : drained) REDAFastBufferPool_returnBuffer(service->readConditionPool, b);
        EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
        if (c == nullptr) {
            // A null result is acceptable only if the sweep cut the run short; a complete run must
            // yield a condition.
            EXPECT_FALSE(complete) << "step " << sweep.step();
            EXPECT_FALSE(log.lines().empty()) << "step " << sweep.step() << ": logged";
            EXPECT_EQ(serviceCount, service->readConditionCount) << "step " << sweep.step();
            EXPECT_EQ(1, PRESPsReader_getReadConditionCount(&rw->reader, worker))
                << "step " << sweep.step();
            EXPECT_EQ(first, PRESPsReader_getFirstReadCondition(&rw->reader, worker))
                << "step " << sweep.step();
            EXPECT_EQ(unionBefore, rw->readTrigger.unionBits) << "step " << sweep.step();
            // The retry runs without forced failures, so the checks after this block hold for both
            // paths: a creation that came through at once and one that needed a second attempt.
            c = PRESPsReader_createReadCondition(&rw->reader, 2, -1, -1, -1, worker);
            ASSERT_NE(nullptr, c) << "step " << sweep.step() << ": again";
        }
        EXPECT_EQ(serviceCount + 1, service->readConditionCount) << "step " << sweep.step();
        EXPECT_EQ(2, PRESPsReader_getReadConditionCount(&rw->reader, worker))
            << "step " << sweep.step();
        EXPECT_EQ(c, PRESPsReader_getFirstReadCondition(&rw->reader, worker))
            << "step " << sweep.step();
        // The sample in the queue has not been read, so a condition for unread samples starts true
        // without any update being run.
        EXPECT_EQ(1, PRESCondition_get_trigger_value(&c->base, worker)) << "step " << sweep.step();
        EXPECT_EQ(PRES_RETCODE_OK, PRESPsReader_deleteReadCondition(&rw->reader, c, worker))
            << "step " << sweep.step();
        EXPECT_EQ(unionBefore, rw->readTrigger.unionBits) << "step " << sweep.step();
    }
    int32_t reason = 0;
    EXPECT_EQ(1, PRESPsReader_destroyAllConditions(&rw->reader, &reason, worker));
    EXPECT_EQ(0, service->readConditionCount);
}

} /* namespace */
