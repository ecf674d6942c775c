/* Indexes and index conditions of readers whose queues the service made:
 * a keyless reader indexes its samples by the parity of their source
 * timestamp; conditions on it follow injections, reads, takes and loan
 * returns, at once and in two phases; a keyed reader indexes its samples
 * by instance. */
#include "presentation/PsReadCondition.h"

#include "PsReaderReadFixture.h"
#include "presentation/Waitset.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using psread::Lent;

/* The fixture's keyless samples carry source timestamp 10 + value. */
int byParity(const PRESLoanedSampleInfo *left, const PRESLoanedSampleInfo *right)
{
    return (left->sourceTimestampSec & 1) - (right->sourceTimestampSec & 1);
}

/* A key of the parity of value. */
PRESLoanedSampleInfo keyOf(int32_t value)
{
    PRESLoanedSampleInfo info;
    std::memset(&info, 0, sizeof info);
    info.sourceTimestampSec = 10 + value;
    return info;
}

/* A reader with the fixture's feeding, and the condition helpers. */
class IndexConditionTest : public psread::ReaderReadFixture {
protected:
    PRESReaderQueueIndexCondition *condition(int32_t value, int32_t sampleStates = -1)
    {
        const PRESLoanedSampleInfo key = keyOf(value);
        return PRESPsReader_createIndexCondition(&rw->reader, "parity", &key, sampleStates, -1, -1,
                                                 worker);
    }
    int value(PRESReaderQueueIndexCondition *c)
    {
        return PRESCondition_get_trigger_value(&c->base, worker);
    }
    /* Reads or takes what c selects, and gives the loan back. */
    std::vector<int32_t> consume(PRESReaderQueueIndexCondition *c, int take)
    {
        Lent l;
        int32_t reason = 0;
        EXPECT_EQ(1, (take ? PRESPsReader_takeWIndexCondition : PRESPsReader_readWIndexCondition)(
                         &rw->reader, &reason, &l.samples, &l.sampleCount, &l.infos,
                         &l.infoCount, -1, c, worker));
        const std::vector<int32_t> got = values(l);
        finish(rw, l);
        return got;
    }
    /* A condition on the samples of the keyed test type's instance of key
     * in sampleStates and instanceStates. */
    PRESReaderQueueIndexCondition *instanceCondition(int32_t key, int32_t sampleStates = -1,
                                                     int32_t instanceStates = -1)
    {
        PRESLoanedSampleInfo info;
        std::memset(&info, 0, sizeof info);
        const PRESInstanceHandle h = handleOf(key);
        std::memcpy(info.instanceHandle.value, h.keyHash, sizeof info.instanceHandle.value);
        return PRESPsReader_createIndexCondition(&rw->reader, "instance", &info, sampleStates, -1,
                                                 instanceStates, worker);
    }
    /* Takes what c selects into l (lent until finish). Returns: the take's
     * result. */
    int takeThrough(PRESReaderQueueIndexCondition *c, Lent *l)
    {
        int32_t reason = 0;
        return PRESPsReader_takeWIndexCondition(&rw->reader, &reason, &l->samples,
                                                &l->sampleCount, &l->infos, &l->infoCount, -1, c,
                                                worker);
    }
    PRESPsServiceReaderRW *rw = nullptr;
};

/* The first condition of an enabled reader waits for the next update; the
 * second is evaluated at once (and the walk sets the first too). Takes and
 * reads through a condition select its key and states and clear exactly
 * the conditions that lost their last sample; deletion counts down. */
TEST_F(IndexConditionTest, EvaluationAtCreationAndAfterReads)
{
    rw = enabledReader(0x104);
    ASSERT_NE(nullptr, rw);
    ASSERT_EQ(1, PRESPsReader_createIndex(&rw->reader, "parity", byParity, worker));
    {
        LogCapture log;
        EXPECT_EQ(0, PRESPsReader_createIndex(&rw->reader, "parity", byParity, worker));
    }
    addKeyless(rw->queue, 1);
    addKeyless(rw->queue, 2);
    addKeyless(rw->queue, 3);

    PRESReaderQueueIndexCondition *odd = condition(1);
    ASSERT_NE(nullptr, odd);
    EXPECT_EQ(1, PRESCondition_is_index_condition(&odd->base));
    EXPECT_EQ(0, value(odd)) << "the reader's first index condition is not evaluated";
    EXPECT_EQ(1, rw->indexConditionCount);

    PRESReaderQueueIndexCondition *unreadEven = condition(2, PRES_SAMPLE_STATE_NOT_READ);
    ASSERT_NE(nullptr, unreadEven);
    EXPECT_EQ(1, value(unreadEven)) << "a later one is evaluated at once";
    EXPECT_EQ(1, value(odd)) << "the walk sets every active condition";
    EXPECT_EQ(PRES_SAMPLE_STATE_NOT_READ, PRESPsIndexCondition_getSampleStateMask(unreadEven));
    EXPECT_EQ(-1, PRESPsIndexCondition_getViewStateMask(unreadEven));
    EXPECT_EQ(-1, PRESPsIndexCondition_getInstanceStateMask(unreadEven));

    {
        LogCapture log;
        const PRESLoanedSampleInfo key = keyOf(1);
        EXPECT_EQ(nullptr, PRESPsReader_createIndexCondition(&rw->reader, "missing", &key, -1,
                                                             -1, -1, worker));
        EXPECT_EQ(2, rw->indexConditionCount) << "a failed creation is not counted";
    }

    /* reading the even sample leaves it held but read */
    EXPECT_EQ((std::vector<int32_t>{2}), consume(unreadEven, 0));
    EXPECT_EQ(0, value(unreadEven));
    EXPECT_EQ(1, value(odd));
    /* taking the odd ones clears that condition only */
    EXPECT_EQ((std::vector<int32_t>{1, 3}), consume(odd, 1));
    EXPECT_EQ(0, value(odd));
    addKeyless(rw->queue, 4);
    Lent nothing = read(rw, 0, -1, -1, PRES_SAMPLE_STATE_READ);
    finish(rw, nothing);
    EXPECT_EQ(1, value(unreadEven)) << "a new unread even sample, seen at the next update";
    EXPECT_EQ(0, value(odd));
    EXPECT_FALSE(anyLoans(rw));

    {
        /* another reader cannot delete or read with this reader's condition */
        PRESPsServiceReaderRW *other = enabledReader(0x204);
        ASSERT_NE(nullptr, other);
        LogCapture log;
        EXPECT_EQ(PRES_RETCODE_INCONSISTENT_STATE,
                  PRESPsReader_deleteIndexCondition(&other->reader, odd, worker));
        Lent l;
        int32_t reason = 0;
        EXPECT_EQ(0, PRESPsReader_readWIndexCondition(&other->reader, &reason, &l.samples,
                                                      &l.sampleCount, &l.infos, &l.infoCount, -1,
                                                      odd, worker));
        EXPECT_EQ(PRES_RETCODE_INCONSISTENT_STATE, reason);
        EXPECT_TRUE(log.contains("reader not owner"));
        EXPECT_EQ(2, rw->indexConditionCount);
    }
    EXPECT_EQ(PRES_RETCODE_OK, PRESPsReader_deleteIndexCondition(&rw->reader, odd, worker));
    EXPECT_EQ(1, rw->indexConditionCount);
    EXPECT_EQ(PRES_RETCODE_OK,
              PRESPsReader_deleteIndexCondition(&rw->reader, unreadEven, worker));
    EXPECT_EQ(0, rw->indexConditionCount);
    EXPECT_EQ(1, PRESPsReader_deleteIndex(&rw->reader, "parity", worker));
    {
        LogCapture log;
        EXPECT_EQ(0, PRESPsReader_deleteIndex(&rw->reader, "parity", worker));
    }
}

/* Every immediate update sets each condition of the active list again, one
 * more event in its wait sets each time; a clear is no event. Deleting the
 * index detaches its conditions. */
TEST_F(IndexConditionTest, EachImmediateUpdateIsOneMoreEvent)
{
    rw = enabledReader(0x104);
    ASSERT_NE(nullptr, rw);
    ASSERT_EQ(1, PRESPsReader_createIndex(&rw->reader, "parity", byParity, worker));
    addKeyless(rw->queue, 1);
    PRESReaderQueueIndexCondition *odd = condition(1);
    ASSERT_NE(nullptr, odd);
    REDAExclusiveArea *wsArea = REDADatabase_createExclusiveArea(database, 70, worker);
    ASSERT_NE(nullptr, wsArea);
    PRESWaitSet *ws = PRESWaitSet_new(wsArea, worker);
    ASSERT_NE(nullptr, ws);
    ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_attach_condition(ws, &odd->base, worker));
    const int32_t before = ws->eventCount;
    PRESPsReader_updateIndexConditionChangesFnc(rw, worker);
    EXPECT_EQ(1, value(odd));
    PRESPsReader_updateIndexConditionChangesFnc(rw, worker);
    EXPECT_EQ(before + 2, ws->eventCount) << "set again although already true";
    EXPECT_EQ((std::vector<int32_t>{1}), consume(odd, 1));
    EXPECT_EQ(0, value(odd));
    EXPECT_EQ(before + 2, ws->eventCount);
    /* deleting the index takes its conditions out of their wait sets and
     * the reader's count before the manager frees them */
    PRESReaderQueueIndexCondition *other = condition(2);
    ASSERT_NE(nullptr, other);
    ASSERT_EQ(PRES_RETCODE_OK, PRESWaitSet_attach_condition(ws, &other->base, worker));
    EXPECT_EQ(2, rw->indexConditionCount);
    auto attachments = [&] {
        const int n = PRESWaitSet_start_conditions_iterator(ws, 0, worker);
        PRESWaitSet_end_conditions_iterator(ws, worker);
        return n;
    };
    EXPECT_EQ(2, attachments());
    EXPECT_EQ(1, PRESPsReader_deleteIndex(&rw->reader, "parity", worker));
    EXPECT_EQ(0, rw->indexConditionCount);
    EXPECT_EQ(0, attachments());
    EXPECT_EQ(1, PRESWaitSet_delete(ws, worker));
    REDADatabase_destroyExclusiveArea(database, wsArea, worker);
}

/* Two phases: the delayed update tags the active conditions (no value
 * yet), the wake-up sets the tagged ones; a condition activated between
 * the two carries no tag and waits for the next update. */
TEST_F(IndexConditionTest, DelayedUpdateTagsThenWakesTheTagged)
{
    rw = enabledReader(0x104);
    ASSERT_NE(nullptr, rw);
    ASSERT_EQ(1, PRESPsReader_createIndex(&rw->reader, "parity", byParity, worker));
    PRESReaderQueueIndexCondition *odd = condition(1);
    PRESReaderQueueIndexCondition *even = condition(2);
    ASSERT_TRUE(odd && even);
    EXPECT_EQ(0, PRESPsReader_updateIndexConditionChangesDelayedFnc(rw, worker))
        << "nothing active";
    addKeyless(rw->queue, 1);
    EXPECT_EQ(1, PRESPsReader_updateIndexConditionChangesDelayedFnc(rw, worker));
    EXPECT_EQ(1, odd->tagged);
    EXPECT_EQ(0, value(odd));
    addKeyless(rw->queue, 2); /* after the delayed update */
    EXPECT_EQ(1, PRESIndexCondition_wakeupTagged(rw, worker));
    EXPECT_EQ(1, value(odd));
    EXPECT_EQ(0, odd->tagged);
    EXPECT_EQ(0, value(even)) << "untagged: waits for the next update";
    EXPECT_EQ(0, PRESIndexCondition_wakeupTagged(rw, worker)) << "nothing tagged any more";
    PRESPsReader_updateIndexConditionChangesDelayedFnc(rw, worker);
    EXPECT_EQ(1, PRESIndexCondition_wakeupTagged(rw, worker));
    EXPECT_EQ(1, value(even));
    /* the last odd sample goes: the delayed update clears at once */
    EXPECT_EQ((std::vector<int32_t>{1}), consume(odd, 1));
    EXPECT_EQ(0, value(odd));
    EXPECT_EQ((std::vector<int32_t>{2}), consume(even, 1));
    EXPECT_EQ(0, value(even));
    EXPECT_EQ(0, PRESPsReader_updateIndexConditionChangesDelayedFnc(rw, worker));
    EXPECT_EQ(0, value(even));

    /* the list steps refuse what is missing or empty */
    REDAInlineList empty;
    REDAInlineList_init(&empty);
    EXPECT_EQ(0, PRESPsReaderCondition_setMatchingIndexConditionTriggerI(nullptr, worker));
    EXPECT_EQ(0, PRESPsReaderCondition_unsetMatchingIndexConditionTriggerI(&empty, worker));
    EXPECT_EQ(0, PRESPsReaderCondition_tagForWakeupIndexConditionI(&empty, nullptr));
    EXPECT_EQ(0, PRESPsReaderCondition_wakeupTaggedIndexConditionI(&empty, worker));
    EXPECT_FALSE(anyLoans(rw));
    EXPECT_EQ(PRES_RETCODE_OK, PRESPsReader_deleteIndexCondition(&rw->reader, odd, worker));
    EXPECT_EQ(PRES_RETCODE_OK, PRESPsReader_deleteIndexCondition(&rw->reader, even, worker));
}

/* The keyed test type's samples of key k carry instance handle k. */
int byInstance(const PRESLoanedSampleInfo *left, const PRESLoanedSampleInfo *right)
{
    return std::memcmp(left->instanceHandle.value, right->instanceHandle.value,
                       sizeof left->instanceHandle.value);
}

/* A keyed reader indexes its samples by instance: a condition selects one
 * instance's samples through the reader's reads and takes, and its
 * trigger follows them. */
TEST_F(IndexConditionTest, KeyedReaderIndexesByInstance)
{
    rw = enabledReader(0x207);
    ASSERT_NE(nullptr, rw);
    ASSERT_EQ(1, PRESPsReader_createIndex(&rw->reader, "instance", byInstance, worker));
    /* The first sample of key 1 makes its instance. */
    addKeyed(rw->queue, 1, 2);
    addKeyed(rw->queue, 2, 1);
    PRESReaderQueueIndexCondition *one = instanceCondition(1);
    ASSERT_NE(nullptr, one);
    EXPECT_EQ(1, rw->indexConditionCount);
    EXPECT_EQ(2, one->count);
    PRESPsReader_updateIndexConditionChangesFnc(rw, worker);
    EXPECT_EQ(1, value(one));
    Lent l;
    ASSERT_EQ(1, takeThrough(one, &l));
    EXPECT_EQ((std::vector<int32_t>{1, 1}), keys(l));
    finish(rw, l);
    PRESPsReader_updateIndexConditionChangesFnc(rw, worker);
    EXPECT_EQ(0, value(one));
    Lent rest = read(rw, 1, -1, -1);
    EXPECT_EQ((std::vector<int32_t>{2}), keys(rest));
    finish(rw, rest);
    EXPECT_FALSE(anyLoans(rw));
    EXPECT_EQ(PRES_RETCODE_OK, PRESPsReader_deleteIndexCondition(&rw->reader, one, worker));
    EXPECT_EQ(0, rw->indexConditionCount);
    EXPECT_EQ(1, PRESPsReader_deleteIndex(&rw->reader, "instance", worker));
}

/* An index condition selects from the reader's own queue, whose index it
 * belongs to: a reader with a topic query reads and takes through it what
 * its own queue holds, the answers are not lent again or in its place,
 * and every loan comes back. */
TEST_F(IndexConditionTest, ReaderWithATopicQueryReadsItsOwnIndex)
{
    rw = enabledReader(0x104);
    ASSERT_NE(nullptr, rw);
    ASSERT_EQ(1, PRESPsReader_createIndex(&rw->reader, "parity", byParity, worker));
    PRESPsReaderTopicQueryQueue *tq = addTopicQuery(rw, 0x1C1);
    for (int32_t a : {1, 2, 3}) addKeyless(rw->queue, a);
    for (int32_t a : {11, 13}) addKeyless(tq->queue, a);
    PRESReaderQueueIndexCondition *odd = condition(1);
    ASSERT_NE(nullptr, odd);
    EXPECT_EQ((std::vector<int32_t>{1, 3}), consume(odd, 0));
    EXPECT_FALSE(anyLoans(rw));
    EXPECT_EQ((std::vector<int32_t>{1, 3}), consume(odd, 1));
    EXPECT_FALSE(anyLoans(rw));
    Lent rest = read(rw, 1, -1, -1);
    EXPECT_EQ((std::vector<int32_t>{2, 11, 13}), values(rest));
    finish(rw, rest);
    EXPECT_FALSE(anyLoans(rw));

    rw = enabledReader(0x207);
    ASSERT_NE(nullptr, rw);
    ASSERT_EQ(1, PRESPsReader_createIndex(&rw->reader, "instance", byInstance, worker));
    PRESPsReaderTopicQueryQueue *keyedTq = addTopicQuery(rw, 0x2C1);
    addKeyed(rw->queue, 1, 2);
    addKeyed(rw->queue, 2, 1);
    addKeyed(keyedTq->queue, 1, 1);
    PRESReaderQueueIndexCondition *one = instanceCondition(1);
    ASSERT_NE(nullptr, one);
    Lent l;
    EXPECT_EQ(1, takeThrough(one, &l));
    EXPECT_EQ((std::vector<int32_t>{1, 1}), keys(l));
    finish(rw, l);
    EXPECT_FALSE(anyLoans(rw)) << "no sample of the own queue left lent";
    Lent left = read(rw, 1, -1, -1);
    EXPECT_EQ((std::vector<int32_t>{2, 1}), keys(left));
    finish(rw, left);
    EXPECT_FALSE(anyLoans(rw));
}

/* Samples a KEEP_LAST history replaces leave the index with the queue:
 * the keyless reader of depth 2 given 1, 2, 3 and 5 keeps 3 and 5, the
 * keyed one of depth 1 keeps the last sample of each instance; a
 * condition counts and selects only the samples held, and a take through
 * it leaves nothing behind in the index. */
TEST_F(IndexConditionTest, ReplacedSamplesLeaveTheIndex)
{
    rw = enabledReader(0x104, 256, nullptr, {0, 0, 2});
    ASSERT_NE(nullptr, rw);
    ASSERT_EQ(1, PRESPsReader_createIndex(&rw->reader, "parity", byParity, worker));
    for (int32_t a : {1, 2, 3, 5}) addKeyless(rw->queue, a);
    PRESReaderQueueIndexCondition *odd = condition(1);
    ASSERT_NE(nullptr, odd);
    EXPECT_EQ(2, odd->count) << "1 was replaced";
    PRESReaderQueueIndexCondition *even = condition(2);
    ASSERT_NE(nullptr, even);
    EXPECT_EQ(0, even->count) << "2 was replaced";
    EXPECT_EQ(0, value(even));
    EXPECT_EQ((std::vector<int32_t>{3, 5}), consume(odd, 0));
    EXPECT_EQ((std::vector<int32_t>{3, 5}), consume(odd, 1));
    EXPECT_EQ(0, odd->count);
    addKeyless(rw->queue, 7);
    EXPECT_EQ(1, odd->count);
    EXPECT_EQ((std::vector<int32_t>{7}), consume(odd, 1));
    EXPECT_FALSE(anyLoans(rw));

    rw = enabledReader(0x207, 256, nullptr, {0, 0, 1});
    ASSERT_NE(nullptr, rw);
    ASSERT_EQ(1, PRESPsReader_createIndex(&rw->reader, "instance", byInstance, worker));
    addKeyed(rw->queue, 1, 3);
    addKeyed(rw->queue, 2, 1);
    PRESReaderQueueIndexCondition *one = instanceCondition(1);
    ASSERT_NE(nullptr, one);
    EXPECT_EQ(1, one->count) << "depth 1 keeps one sample of instance 1";
    Lent l;
    ASSERT_EQ(1, takeThrough(one, &l));
    EXPECT_EQ((std::vector<int32_t>{1}), keys(l));
    finish(rw, l);
    EXPECT_EQ(0, one->count);
    EXPECT_FALSE(anyLoans(rw));
}

/* A dispose of a keyed instance moves its samples' instance state in the
 * index: a condition on ALIVE samples of the instance loses them, one on
 * disposed samples gains them (and the dispose's own entry), and taking
 * through the latter empties both. */
TEST_F(IndexConditionTest, ADisposeMovesTheInstancesSamplesBetweenConditions)
{
    rw = enabledReader(0x207);
    ASSERT_NE(nullptr, rw);
    ASSERT_EQ(1, PRESPsReader_createIndex(&rw->reader, "instance", byInstance, worker));
    addKeyed(rw->queue, 1, 2);
    PRESReaderQueueIndexCondition *alive = instanceCondition(1, -1, PRES_INSTANCE_STATE_ALIVE);
    PRESReaderQueueIndexCondition *disposed =
        instanceCondition(1, -1, PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED);
    ASSERT_NE(nullptr, alive);
    ASSERT_NE(nullptr, disposed);
    EXPECT_EQ(2, alive->count);
    EXPECT_EQ(0, disposed->count);

    jixtest::KeyedTestSample s = jixtest::keyedTestSample(1);
    const PRESCstReaderCollatorKeyHash k = jixtest::expectedHash(1);
    const JIXNtpTime now = {200, 0};
    int32_t available = 0, lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
    PRESCstReaderCollatorKeyHash rejectedKey;
    ASSERT_EQ(1, PRESCstReaderCollator_addSample(
                     keyed(rw->queue), &available, &lost, &lostReason, &rejected, &rejectedReason,
                     &rejectedKey, jixtest::copyPlainSampleIn<jixtest::KeyedTestSample>, &s, nullptr, psread::kWriters, &k, nullptr,
                     PRES_CST_READER_COLLATOR_ADD_DISPOSE, &now, &now, nullptr, nullptr, nullptr));
    EXPECT_EQ(0, alive->count) << "the instance is disposed";
    EXPECT_EQ(3, disposed->count) << "both samples, now of a disposed instance, and the dispose";

    Lent l;
    ASSERT_EQ(1, takeThrough(disposed, &l));
    EXPECT_EQ(3, l.sampleCount);
    finish(rw, l);
    EXPECT_EQ(0, disposed->count);
    EXPECT_EQ(0, alive->count);
    EXPECT_FALSE(anyLoans(rw));
}

/* Reads and takes that name no condition keep the index in step too: a
 * plain read moves the samples out of a condition on NOT_READ samples, a
 * plain take (with a loan held, then returned) out of every condition;
 * keyless and keyed. */
TEST_F(IndexConditionTest, PlainReadsAndTakesKeepTheIndexInStep)
{
    rw = enabledReader(0x104);
    ASSERT_NE(nullptr, rw);
    ASSERT_EQ(1, PRESPsReader_createIndex(&rw->reader, "parity", byParity, worker));
    for (int32_t a : {1, 2, 3}) addKeyless(rw->queue, a);
    PRESReaderQueueIndexCondition *odd = condition(1);
    PRESReaderQueueIndexCondition *unreadOdd = condition(1, PRES_SAMPLE_STATE_NOT_READ);
    ASSERT_NE(nullptr, odd);
    ASSERT_NE(nullptr, unreadOdd);
    EXPECT_EQ(2, odd->count);
    EXPECT_EQ(2, unreadOdd->count);
    Lent r = read(rw, 0, 1, -1);
    EXPECT_EQ((std::vector<int32_t>{1}), values(r));
    finish(rw, r);
    EXPECT_EQ(2, odd->count);
    EXPECT_EQ(1, unreadOdd->count) << "1 is read now";
    Lent t = read(rw, 1, -1, -1);
    EXPECT_EQ((std::vector<int32_t>{1, 2, 3}), values(t));
    EXPECT_EQ(0, odd->count) << "taken samples leave the index while still lent";
    EXPECT_EQ(0, unreadOdd->count);
    finish(rw, t);
    EXPECT_EQ(0, odd->count);
    EXPECT_EQ((std::vector<int32_t>{}), consume(odd, 0));
    addKeyless(rw->queue, 5);
    EXPECT_EQ(1, odd->count);
    EXPECT_EQ(1, unreadOdd->count);
    EXPECT_FALSE(anyLoans(rw));

    rw = enabledReader(0x207);
    ASSERT_NE(nullptr, rw);
    ASSERT_EQ(1, PRESPsReader_createIndex(&rw->reader, "instance", byInstance, worker));
    addKeyed(rw->queue, 1, 2);
    addKeyed(rw->queue, 2, 1);
    PRESReaderQueueIndexCondition *one = instanceCondition(1, PRES_SAMPLE_STATE_NOT_READ);
    ASSERT_NE(nullptr, one);
    EXPECT_EQ(2, one->count);
    Lent kr = read(rw, 0, -1, -1);
    EXPECT_EQ(3, kr.sampleCount);
    finish(rw, kr);
    EXPECT_EQ(0, one->count) << "both samples of instance 1 are read";
    addKeyed(rw->queue, 1, 1);
    EXPECT_EQ(1, one->count);
    Lent kt = read(rw, 1, -1, -1);
    EXPECT_EQ(4, kt.sampleCount);
    finish(rw, kt);
    EXPECT_EQ(0, one->count);
    addKeyed(rw->queue, 1, 1);
    EXPECT_EQ(1, one->count) << "a new sample after the take";
    EXPECT_FALSE(anyLoans(rw));
}

} /* namespace */
