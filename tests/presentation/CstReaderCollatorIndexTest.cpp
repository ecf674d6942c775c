/* The keyed reader queue's indexes: samples received through the real
 * receive path (DATA octets into newData) join an index by instance
 * handle, and leave it when history gives way, a read takes them or an
 * instance is pruned; conditions count the samples of their key in the
 * states they mask (sample state through reads, instance state through a
 * dispose); reads with a condition lend what it selects. Every allocation
 * failing in turn leaves an entry either indexed or lost for the index
 * (reason 11), with the counts exact. */
#include "CstReaderCollatorOctets.h"
#include "CstReaderCollatorTestSupport.h"

#include "presentation/CstReaderCollatorImpl.h"
#include "presentation/CstReaderCollatorIndex.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <cstring>
#include <vector>

namespace {

using jixtest::expectedHash;
using Outcome = jixtest::NewDataOutcome;

const MIGRtpsGuid W1 = {0x11, 0x22, 0x33, 0x01};
constexpr int32_t ANY = -1;

int byInstance(const PRESLoanedSampleInfo *left, const PRESLoanedSampleInfo *right)
{
    return std::memcmp(left->instanceHandle.value, right->instanceHandle.value,
                       sizeof left->instanceHandle.value);
}

PRESLoanedSampleInfo keyOf(int32_t key)
{
    PRESLoanedSampleInfo info;
    std::memset(&info, 0, sizeof info);
    const PRESCstReaderCollatorKeyHash h = expectedHash(key);
    std::memcpy(info.instanceHandle.value, h.value, sizeof info.instanceHandle.value);
    return info;
}

class CstReaderCollatorIndexTest : public jixtest::CstReaderCollatorFixture {
protected:
    void SetUp() override
    {
        CstReaderCollatorFixture::SetUp();
        property.reliabilityKind = 1;
        property.historyKind = 0;
        property.historyDepth = 2;
    }
    PRESCstReaderCollatorRemoteWriterQueue *writer() { return jixtest::remoteWriterOf(queue, W1); }
    Outcome receive(PRESCstReaderCollatorRemoteWriterQueue *w, jixtest::Datagram d)
    {
        return jixtest::receiveAt10(queue, w, d.get());
    }
    PRESReaderQueueIndexCondition *condition(int32_t key, int32_t sampleStates = ANY,
                                             int32_t instanceStates = ANY)
    {
        const PRESLoanedSampleInfo k = keyOf(key);
        return PRESCstReaderCollator_createIndexCondition(queue, &reader, "byInstance", &k,
                                                          sampleStates, ANY, instanceStates);
    }
    /* Reads or takes what c selects; the writer sequence numbers lent. */
    std::vector<uint32_t> consume(const PRESReaderQueueIndexCondition *c, int take)
    {
        void **data = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        EXPECT_EQ(1, PRESCstReaderCollator_getSampleArrays(queue, &infos, &data));
        int32_t count = 0, fail = 0;
        EXPECT_EQ(1, (take ? PRESCstReaderCollator_take : PRESCstReaderCollator_read)(
                         queue, &fail, &data, &count, &infos, &count, ANY, c->sampleStateMask,
                         c->viewStateMask, c->instanceStateMask, -1, c, nullptr, nullptr,
                         nullptr));
        std::vector<uint32_t> sns;
        for (int32_t i = 0; i < count; ++i) sns.push_back(infos[i]->publicationSn.low);
        PRESCstReaderCollator_finish(queue, data, count, infos, count, nullptr, nullptr, nullptr);
        PRESCstReaderCollator_returnSampleArrays(queue, &infos, &data);
        return sns;
    }
    /* The committed samples of key, recounted. */
    int32_t held(int32_t key, int32_t sampleStates = ANY)
    {
        int32_t n = 0;
        for (PRESCstReaderCollatorEntry *e = queue->polledHead; e != nullptr; e = e->polledNext) {
            if (!jixtest::same(expectedHash(key), e->keyHash)) continue;
            for (REDAInlineListNode *s = REDAInlineList_getFirst(&e->samples); s != nullptr;
                 s = REDAInlineListNode_getNext(s)) {
                if (reinterpret_cast<PRESCstReaderCollatorSample *>(s)->state & sampleStates) ++n;
            }
        }
        return n;
    }
    int reader = 0; /* the conditions' owner */
};

TEST_F(CstReaderCollatorIndexTest, ConditionsFollowCommitsReadsTakesAndInstanceStates)
{
    create();
    PRESCstReaderCollatorRemoteWriterQueue *w = writer();
    ASSERT_NE(nullptr, w);
    ASSERT_EQ(1, receive(w, jixtest::dataOf(false, 1, 1)).available);
    /* A sample committed before the index joins it. */
    ASSERT_EQ(1, PRESCstReaderCollator_createIndex(queue, "byInstance", byInstance, nullptr, 0, 1));
    {
        LogCapture log;
        EXPECT_EQ(0, PRESCstReaderCollator_createIndex(queue, "byInstance", byInstance, nullptr, 0, 1));
    }
    PRESReaderQueueIndexCondition *all1 = condition(1);
    PRESReaderQueueIndexCondition *unread1 = condition(1, PRES_SAMPLE_STATE_NOT_READ);
    PRESReaderQueueIndexCondition *alive1 = condition(1, ANY, PRES_INSTANCE_STATE_ALIVE);
    PRESReaderQueueIndexCondition *all2 = condition(2);
    ASSERT_NE(nullptr, all1);
    ASSERT_NE(nullptr, unread1);
    ASSERT_NE(nullptr, alive1);
    ASSERT_NE(nullptr, all2);
    EXPECT_EQ(1, queue->stateIndexConditionCount);
    EXPECT_EQ(1, all1->count);

    /* Commits; keep-last depth 2 lets sample 1 give way to sample 4. */
    for (const auto &[key, sn] : std::vector<std::pair<int32_t, uint32_t>>{{1, 2}, {2, 3}, {1, 4}}) {
        ASSERT_EQ(1, receive(w, jixtest::dataOf(false, key, sn)).available);
    }
    EXPECT_EQ(held(1), all1->count);
    EXPECT_EQ(2, all1->count);
    EXPECT_EQ(1, all2->count);
    EXPECT_EQ(2, unread1->count);

    /* A read with a condition lends its key's samples in index order and
     * makes them READ. */
    EXPECT_EQ((std::vector<uint32_t>{2, 4}), consume(unread1, 0));
    EXPECT_EQ(0, unread1->count);
    EXPECT_EQ(2, all1->count);
    EXPECT_EQ(held(1, PRES_SAMPLE_STATE_NOT_READ), unread1->count);
    EXPECT_TRUE(consume(unread1, 0).empty());

    /* A dispose: the instance is no longer ALIVE, its not-alive sample is
     * indexed too. */
    EXPECT_EQ(2, alive1->count);
    ASSERT_EQ(1, receive(w, jixtest::dataOf(false, 1, 5, 2)).available);
    EXPECT_EQ(0, alive1->count);
    EXPECT_EQ(3, all1->count);
    EXPECT_EQ(held(1), all1->count);
    jixtest::expectRecount(queue);

    /* A take with a condition empties it; the other key's stays. */
    EXPECT_EQ((std::vector<uint32_t>{2, 4, 5}), consume(all1, 1));
    EXPECT_EQ(0, all1->count);
    EXPECT_EQ(1, all2->count);
    EXPECT_EQ((std::vector<uint32_t>{3}), consume(all2, 1));
    EXPECT_EQ(0, all2->count);
    jixtest::expectHeldCountsHold(queue);

    for (PRESReaderQueueIndexCondition *c : {all1, unread1, alive1, all2}) {
        EXPECT_EQ(1, PRESCstReaderCollator_containsIndexCondition(queue, &reader, c));
        EXPECT_EQ(1, PRESCstReaderCollator_deleteIndexCondition(queue, &reader, c));
    }
    EXPECT_EQ(0, queue->stateIndexConditionCount);
    EXPECT_EQ(1, PRESCstReaderCollator_deleteIndex(queue, "byInstance"));
    EXPECT_EQ(0, queue->indexManagerInUse);
    {
        LogCapture log;
        EXPECT_EQ(0, PRESCstReaderCollator_deleteIndex(queue, "byInstance"));
    }
    /* Without an index the queue commits as before. */
    EXPECT_EQ(1, receive(w, jixtest::dataOf(false, 3, 6)).available);
}

/* A condition made after its instance changed state counts and lends what
 * the instance now is: a dispose, and a read that makes the instance NOT_NEW,
 * while no condition masked the instance or view state, still reach the
 * index. */
TEST_F(CstReaderCollatorIndexTest, AConditionMadeAfterAnInstanceChangeSeesItsStates)
{
    create();
    PRESCstReaderCollatorRemoteWriterQueue *w = writer();
    ASSERT_NE(nullptr, w);
    ASSERT_EQ(1, PRESCstReaderCollator_createIndex(queue, "byInstance", byInstance, nullptr, 0, 1));
    ASSERT_EQ(1, receive(w, jixtest::dataOf(false, 1, 1)).available);
    ASSERT_EQ(1, receive(w, jixtest::dataOf(false, 2, 2)).available);
    PRESReaderQueueIndexCondition *all2 = condition(2);
    ASSERT_NE(nullptr, all2);
    LogCapture log;
    EXPECT_EQ((std::vector<uint32_t>{2}), consume(all2, 0));             /* instance 2 is NOT_NEW */
    ASSERT_EQ(1, receive(w, jixtest::dataOf(false, 1, 3, 2)).available); /* disposes 1 */
    EXPECT_EQ(0, queue->stateIndexConditionCount);

    PRESReaderQueueIndexCondition *alive1 = condition(1, ANY, PRES_INSTANCE_STATE_ALIVE);
    PRESReaderQueueIndexCondition *disposed1 =
        condition(1, ANY, PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED);
    const PRESLoanedSampleInfo k2 = keyOf(2);
    PRESReaderQueueIndexCondition *new2 = PRESCstReaderCollator_createIndexCondition(
        queue, &reader, "byInstance", &k2, ANY, PRES_VIEW_STATE_NEW, ANY);
    PRESReaderQueueIndexCondition *notNew2 = PRESCstReaderCollator_createIndexCondition(
        queue, &reader, "byInstance", &k2, ANY, PRES_VIEW_STATE_NOT_NEW, ANY);
    ASSERT_NE(nullptr, alive1);
    ASSERT_NE(nullptr, disposed1);
    ASSERT_NE(nullptr, new2);
    ASSERT_NE(nullptr, notNew2);
    EXPECT_EQ(0, alive1->count);
    EXPECT_EQ(2, disposed1->count);
    EXPECT_EQ(0, new2->count);
    EXPECT_EQ(1, notNew2->count);
    EXPECT_TRUE(consume(alive1, 0).empty());
    EXPECT_EQ((std::vector<uint32_t>{1, 3}), consume(disposed1, 0));
    EXPECT_TRUE(consume(new2, 0).empty());
    EXPECT_EQ((std::vector<uint32_t>{2}), consume(notNew2, 0));
    EXPECT_FALSE(log.contains("failed for index")) << log.text();
    jixtest::expectRecount(queue);
}

/* A second index takes the samples the first holds; a sample leaving the
 * queue leaves both. */
TEST_F(CstReaderCollatorIndexTest, ALaterIndexHoldsTheSamplesOfTheFirst)
{
    create();
    PRESCstReaderCollatorRemoteWriterQueue *w = writer();
    ASSERT_NE(nullptr, w);
    ASSERT_EQ(1, PRESCstReaderCollator_createIndex(queue, "byInstance", byInstance, nullptr, 0, 1));
    ASSERT_EQ(1, receive(w, jixtest::dataOf(false, 1, 1)).available);
    ASSERT_EQ(1, PRESCstReaderCollator_createIndex(queue, "second", byInstance, nullptr, 0, 1));
    const PRESLoanedSampleInfo k = keyOf(1);
    PRESReaderQueueIndexCondition *second =
        PRESCstReaderCollator_createIndexCondition(queue, &reader, "second", &k, ANY, ANY, ANY);
    PRESReaderQueueIndexCondition *first = condition(1);
    ASSERT_NE(nullptr, second);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(1, second->count);
    ASSERT_EQ(1, receive(w, jixtest::dataOf(false, 1, 2)).available);
    ASSERT_EQ(1, receive(w, jixtest::dataOf(false, 1, 3)).available);
    EXPECT_EQ(2, second->count);
    EXPECT_EQ(2, first->count);
    LogCapture log;
    EXPECT_EQ((std::vector<uint32_t>{2, 3}), consume(second, 1));
    EXPECT_EQ(0, first->count);
    EXPECT_FALSE(log.contains("failed for index")) << log.text();
    /* Deleting the queue frees the indexes with their conditions. */
}

/* Every allocation of a committal failing in turn: the DATA is either
 * committed and indexed, lost for the index (reason 11) or refused, and
 * the condition always counts what the queue holds. */
TEST_F(CstReaderCollatorIndexTest, AllocationFailuresLeaveTheIndexExact)
{
    property.initialSamples = 1;
    bool lostForIndex = false;
    for (jixtest::AllocationFailureSweep sweep("indexed newData"); sweep.next();) {
        create();
        PRESCstReaderCollatorRemoteWriterQueue *w = writer();
        ASSERT_NE(nullptr, w);
        ASSERT_EQ(1, PRESCstReaderCollator_createIndex(queue, "byInstance", byInstance, nullptr, 0, 1));
        PRESReaderQueueIndexCondition *all1 = condition(1);
        ASSERT_NE(nullptr, all1);
        ASSERT_EQ(1, receive(w, jixtest::dataOf(false, 1, 1)).available);
        Outcome o;
        {
            LogCapture log;
            sweep.arm();
            o = receive(w, jixtest::batchOf(false, {{1, false, false}, {1, false, false}}, 2));
            (void)sweep.disarm();
        }
        if (o.lost > 0 && o.lostReason == PRES_CST_READER_COLLATOR_LOST_BY_INDEX_FAILURE) {
            lostForIndex = true;
            EXPECT_EQ(2, o.lost);
        }
        EXPECT_EQ(held(1), all1->count);
        jixtest::expectRecount(queue);
        destroy();
    }
    EXPECT_TRUE(lostForIndex) << "no run failed in the index";
}

/* Every allocation of an index's creation over committed samples failing
 * in turn, for the first index (the samples join it) and a second (they
 * join it from the first): a failed creation leaves no such index, the
 * index count, the in-use mark and every sample's indexed mark as they
 * were, the first index's condition counting what the queue holds; the
 * same creation then succeeds, and its condition counts the samples held
 * and those committed after. */
TEST_F(CstReaderCollatorIndexTest, IndexCreationFailuresLeaveTheIndexesAsTheyWere)
{
    for (int second : {0, 1}) {
        SCOPED_TRACE(second ? "second index" : "first index");
        bool failed = false;
        for (jixtest::AllocationFailureSweep sweep("createIndex"); sweep.next();) {
            PRESCstReaderCollatorProperty_setDefault(&property);
            property.reliabilityKind = 1;
            property.historyKind = 0;
            property.historyDepth = 2;
            property.initialSamples = 1;
            create();
            PRESCstReaderCollatorRemoteWriterQueue *w = writer();
            ASSERT_NE(nullptr, w);
            PRESReaderQueueIndexCondition *first = nullptr;
            if (second) {
                ASSERT_EQ(1, PRESCstReaderCollator_createIndex(queue, "byInstance", byInstance,
                                                               nullptr, 0, 1));
                first = condition(1);
                ASSERT_NE(nullptr, first);
            }
            for (uint32_t sn = 1; sn <= 6; ++sn) {
                ASSERT_EQ(1,
                          receive(w, jixtest::dataOf(false, static_cast<int32_t>(sn % 3) + 1, sn))
                              .available);
            }
            const char *name = second ? "second" : "byInstance";
            const int32_t countBefore = queue->indexCount;
            const int32_t inUseBefore = queue->indexManagerInUse;
            int ok = 0;
            {
                LogCapture log;
                sweep.arm();
                ok = PRESCstReaderCollator_createIndex(queue, name, byInstance, nullptr, 0, 1);
                if (!sweep.disarm()) {
                    EXPECT_EQ(0, ok) << "step " << sweep.step();
                    EXPECT_FALSE(log.lines().empty()) << "step " << sweep.step();
                } else {
                    EXPECT_EQ(1, ok);
                }
            }
            SCOPED_TRACE("step " + std::to_string(sweep.step()));
            if (!ok) {
                failed = true;
                EXPECT_EQ(countBefore, queue->indexCount);
                EXPECT_EQ(inUseBefore, queue->indexManagerInUse);
                for (PRESCstReaderCollatorEntry *e = queue->polledHead; e != nullptr;
                     e = e->polledNext) {
                    EXPECT_EQ(second, e->firstSample.indexed);
                }
                const PRESLoanedSampleInfo k = keyOf(1);
                LogCapture log;
                EXPECT_EQ(nullptr, PRESCstReaderCollator_createIndexCondition(queue, &reader, name,
                                                                              &k, ANY, ANY, ANY));
                if (first != nullptr) {
                    EXPECT_EQ(held(1), first->count);
                }
                ASSERT_EQ(
                    1, PRESCstReaderCollator_createIndex(queue, name, byInstance, nullptr, 0, 1));
            }
            EXPECT_EQ(second + 1, queue->indexCount);
            const PRESLoanedSampleInfo k = keyOf(1);
            PRESReaderQueueIndexCondition *made =
                PRESCstReaderCollator_createIndexCondition(queue, &reader, name, &k, ANY, ANY, ANY);
            ASSERT_NE(nullptr, made);
            EXPECT_EQ(held(1), made->count);
            EXPECT_EQ(2, made->count);
            ASSERT_EQ(1, receive(w, jixtest::dataOf(false, 1, 7)).available);
            EXPECT_EQ(held(1), made->count);
            if (first != nullptr) {
                EXPECT_EQ(held(1), first->count);
            }
            EXPECT_EQ((std::vector<uint32_t>{6, 7}), consume(made, 1));
            EXPECT_EQ(0, made->count);
            if (first != nullptr) {
                EXPECT_EQ(0, first->count);
            }
            jixtest::expectRecount(queue);
            destroy();
        }
        EXPECT_TRUE(failed) << "no run failed";
    }
}

/* A condition of a queue with no index, or combined with a query slot, is
 * refused by reads. */
TEST_F(CstReaderCollatorIndexTest, ReadsRefuseAConditionTheyCannotServe)
{
    create();
    PRESCstReaderCollator *other = jixtest::newCstReaderCollator(&property, &plugin);
    ASSERT_NE(nullptr, other);
    ASSERT_EQ(1, PRESCstReaderCollator_createIndex(other, "byInstance", byInstance, nullptr, 0, 1));
    const PRESLoanedSampleInfo k = keyOf(1);
    PRESReaderQueueIndexCondition *c =
        PRESCstReaderCollator_createIndexCondition(other, &reader, "byInstance", &k, ANY, ANY, ANY);
    ASSERT_NE(nullptr, c);
    void **data = nullptr;
    PRESLoanedSampleInfo **infos = nullptr;
    int32_t count = 0, fail = 0;
    LogCapture log;
    EXPECT_EQ(0, PRESCstReaderCollator_read(queue, &fail, &data, &count, &infos, &count, ANY, ANY,
                                            ANY, ANY, -1, c, nullptr, nullptr, nullptr));
    EXPECT_EQ(0, PRESCstReaderCollator_read(other, &fail, &data, &count, &infos, &count, ANY, ANY,
                                            ANY, ANY, 0, c, nullptr, nullptr, nullptr));
    EXPECT_TRUE(log.contains("precondition")) << log.text();
    EXPECT_EQ(0, count);
    PRESCstReaderCollator_delete(other);
}

JIXNtpTime g_now = {10, 0};
int manualTime(JIXClock *, JIXNtpTime *now)
{
    *now = g_now;
    return 1;
}

/* Samples whose lifespan ended are no longer held: a read or take with a
 * condition meets them and removes their entries unread, as every other
 * read does, and the condition stops counting them (it used to pass them
 * over and keep them counted, so a condition on an expired sample stayed
 * true while its reads returned nothing). A sample of a writer without a
 * lifespan stays and is lent. */
TEST_F(CstReaderCollatorIndexTest, AConditionReadRemovesExpiredSamples)
{
    for (int take : {0, 1}) {
        SCOPED_TRACE(take ? "take" : "read");
        property.historyDepth = 4;
        create();
        JIXClock clock{};
        clock.getTime = manualTime;
        g_now = {10, 0};
        queue->participantClock = &clock;
        const MIGRtpsGuid shortLived = {0x11, 0x22, 0x33, 0x02};
        const JIXNtpTime lifespan = {5, 0};
        const PRESReaderQueueRemoteWriterReliability reliability = {1, {1, 0}};
        int32_t reason = 0;
        PRESCstReaderCollatorRemoteWriterQueue *a = PRESCstReaderCollator_getRemoteWriterQueue(
            queue, &reason, nullptr, &shortLived, nullptr, nullptr, &lifespan, 0, 0, nullptr,
            &reliability, 0, 0);
        PRESCstReaderCollatorRemoteWriterQueue *w = writer();
        ASSERT_NE(nullptr, a);
        ASSERT_NE(nullptr, w);
        ASSERT_EQ(
            1, PRESCstReaderCollator_createIndex(queue, "byInstance", byInstance, nullptr, 0, 1));
        PRESReaderQueueIndexCondition *all1 = condition(1);
        PRESReaderQueueIndexCondition *all2 = condition(2);
        PRESReaderQueueIndexCondition *all3 = condition(3);
        ASSERT_NE(nullptr, all1);
        ASSERT_NE(nullptr, all2);
        ASSERT_NE(nullptr, all3);
        /* At 10 s: a's expire at 15 s, w's never. */
        ASSERT_EQ(1, receive(a, jixtest::dataOf(false, 1, 1)).available);
        ASSERT_EQ(1, receive(w, jixtest::dataOf(false, 3, 1)).available);
        ASSERT_LT(0, receive(a, jixtest::batchOf(false, {{1, false, false}, {1, false, false}}, 2))
                         .available);
        ASSERT_EQ(1, receive(a, jixtest::dataOf(false, 2, 4)).available);
        EXPECT_EQ(3, all1->count);
        EXPECT_EQ(held(1), all1->count);
        EXPECT_EQ(1, all2->count);

        g_now = {20, 0};
        EXPECT_TRUE(consume(all1, take).empty());
        EXPECT_EQ(0, all1->count);
        EXPECT_EQ(0, held(1));
        /* The other key's expired sample waits for a read that meets it. */
        EXPECT_EQ(1, all2->count);
        EXPECT_TRUE(consume(all2, take).empty());
        EXPECT_EQ(0, all2->count);
        EXPECT_EQ((std::vector<uint32_t>{1}), consume(all3, take));
        EXPECT_EQ(take ? 0 : 1, all3->count);
        jixtest::expectRecount(queue);
        destroy();
    }
}

}  // namespace
