/* Reads and takes on loan over a reader's queue and its topic queries'
 * queues, made by the service from the reader's record and fed with
 * injected samples; the loan's return, copies, keys, and the subscriber
 * walk filtered by sample state. */
#include "presentation/PsReaderWriter.h"

#include "presentation/PsReadCondition.h"
#include "presentation/PsReaderQueueImpl.h"
#include "presentation/PsServiceImpl.h"

#include "CstReaderCollatorTestSupport.h"
#include "PsReaderReadFixture.h"
#include "SubscriberPendingFlagCopier.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include "reliability/Facade.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

using jixtest::KeyedTestSample;

using psread::Lent;

/* Lets the oldest entry of a keyed queue run out of its lifespan. */
void expireOldest(void *queue)
{
    PRESCstReaderCollator *q = static_cast<PRESCstReaderCollator *>(queue);
    ASSERT_NE(nullptr, q->polledHead);
    q->polledHead->expirationTime = {1, 0};
    q->expiryCheckEnabled = 1;
}

class ReaderReadTest : public psread::ReaderReadFixture {
protected:
    /* An enabled reader oid (*rw) with a topic query whose queue holds an
     * answer: 7 for a keyless reader, key 2 for a keyed one. Returns: the
     * topic query's queue, or NULL (the failure reported). */
    PRESPsReaderTopicQueryQueue *readerWithAnAnswer(uint32_t oid, PRESPsServiceReaderRW **rw)
    {
        *rw = enabledReader(oid);
        if (*rw == nullptr) {
            ADD_FAILURE() << "the reader";
            return nullptr;
        }
        PRESPsReaderTopicQueryQueue *tq = addTopicQuery(*rw, 0x1C1 + oid);
        if (PRESPsService_isKeylessQueueKind(oid)) {
            addKeyless(tq->queue, 7);
        } else {
            addKeyed(tq->queue, 2);
        }
        return tq;
    }
    /* The answer in tq's queue outlives its lifespan, and the keyed queue
     * keeps an answer refused for want of room. */
    void expireTheAnswer(PRESPsReaderTopicQueryQueue *tq, bool keylessReader)
    {
        if (keylessReader) {
            PRESPsReaderQueueEntry *e = PRESPsReaderQueue_getFirstEntry(keyless(tq->queue));
            ASSERT_NE(nullptr, e);
            e->expirationTime = {1, 0};
            keyless(tq->queue)->purgeNeeded = 1;
        } else {
            expireOldest(tq->queue);
            keyed(tq->queue)->retryCommitForRejectedSamples = 1;
        }
    }
};
using psread::kWriters;

/* A keyless reader with two topic queries: the stream masks pick the
 * queues, live samples come first, the maximum holds over the whole walk
 * and -1 means max_samples_per_read; every loan comes back. */
TEST_F(ReaderReadTest, KeylessStreamMasksAndMaximum)
{
    PRESPsServiceReaderRW *rw = enabledReader(0x104, 5);
    ASSERT_NE(nullptr, rw);
    PRESPsReaderTopicQueryQueue *tq1 = addTopicQuery(rw, 0x1C1);
    PRESPsReaderTopicQueryQueue *tq2 = addTopicQuery(rw, 0x2C1);
    for (int32_t a : {1, 2, 3}) addKeyless(rw->queue, a);
    for (int32_t a : {11, 12}) addKeyless(tq1->queue, a);
    for (int32_t a : {21, 22}) addKeyless(tq2->queue, a);
    struct Case {
        int32_t streams;
        int32_t max;
        std::vector<int32_t> expected;
    } cases[] = {
        {PRES_STREAM_MASK_LIVE, 10, {1, 2, 3}},
        {PRES_STREAM_MASK_TOPIC_QUERY, 10, {11, 12, 21, 22}},
        {-1, 4, {1, 2, 3, 11}},
        {-1, -1, {1, 2, 3, 11, 12}},
        {-1, 2, {1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.streams << " max " << c.max);
        Lent l = read(rw, 0, c.max, c.streams);
        EXPECT_EQ(c.expected, values(l));
        for (int32_t i = 0; i < l.infoCount; ++i) {
            const PRESPsReaderQueue *from = l.infos[i]->queue;
            EXPECT_TRUE(from == rw->queue || from == tq1->queue || from == tq2->queue);
        }
        finish(rw, l);
        EXPECT_FALSE(anyLoans(rw));
    }
    /* take the answers; then nothing is left to them */
    Lent t = read(rw, 1, 10, PRES_STREAM_MASK_TOPIC_QUERY);
    EXPECT_EQ((std::vector<int32_t>{11, 12, 21, 22}), values(t));
    finish(rw, t);
    Lent none = read(rw, 0, 10, PRES_STREAM_MASK_TOPIC_QUERY);
    EXPECT_EQ(0, none.sampleCount);
    EXPECT_EQ(nullptr, none.samples);
    EXPECT_EQ(nullptr, none.infos);
    EXPECT_FALSE(anyLoans(rw));
    /* the live samples were only read: NOT_READ none, READ three */
    EXPECT_EQ(0, read(rw, 0, 10, -1, PRES_SAMPLE_STATE_NOT_READ).sampleCount);
    Lent readOnes = read(rw, 0, 10, -1, PRES_SAMPLE_STATE_READ);
    EXPECT_EQ((std::vector<int32_t>{1, 2, 3}), values(readOnes));
    finish(rw, readOnes);
}

/* An empty read succeeds with nothing lent and still resets data
 * available and data on readers; with the own queue masked out and no
 * topic query the read trigger keeps the queue's state. */
TEST_F(ReaderReadTest, EmptyReadsResetBothStatuses)
{
    for (uint32_t oid : {0x104u, 0x207u}) {
        SCOPED_TRACE(oid);
        PRESPsServiceReaderRW *rw = enabledReader(oid);
        ASSERT_NE(nullptr, rw);
        for (int withTopicQuery = 0; withTopicQuery < 2; ++withTopicQuery) {
            if (withTopicQuery) addTopicQuery(rw, 0x1C1 + oid);
            REDAExclusiveArea *area = subscriberEA;
            ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, area));
            PRESStatusCondition_trigger(&rw->reader.statusCondition, PRES_STATUS_DATA_AVAILABLE, 0,
                                        worker);
            PRESStatusCondition_trigger(&group->group.statusCondition, PRES_STATUS_DATA_ON_READERS,
                                        0, worker);
            REDAWorker_leaveExclusiveArea(worker, nullptr, area);
            rw->reader.dataAvailablePending = 1;
            group->group.dataOnReadersPending = 1;
            ASSERT_EQ(1, rw->reader.statusCondition.base.triggerValue);
            Lent l = read(rw, 1, -1, -1);
            EXPECT_EQ(0, l.sampleCount);
            EXPECT_EQ(nullptr, l.samples);
            EXPECT_EQ(nullptr, l.infos);
            EXPECT_EQ(0, rw->reader.dataAvailablePending);
            EXPECT_EQ(0, group->group.dataOnReadersPending);
            EXPECT_EQ(0, rw->reader.statusCondition.base.triggerValue);
            EXPECT_EQ(0, group->group.statusCondition.base.triggerValue);
        }
    }
    PRESPsServiceReaderRW *rw = enabledReader(0x304);
    ASSERT_NE(nullptr, rw);
    addKeyless(rw->queue, 1);
    Lent l = read(rw, 0, -1, PRES_STREAM_MASK_TOPIC_QUERY);
    EXPECT_EQ(0, l.sampleCount);
    EXPECT_EQ(PRESPsReaderQueue_getReadConditionState(keyless(rw->queue)) & 0xFFFFu,
              rw->readTrigger.state);
    EXPECT_NE(0u, rw->readTrigger.state) << "the live sample stays visible";
}

/* Reads round after round while another worker copies the subscriber's
 * pending flag as the readers' notice's copy of the whole record does
 * (without its area, checked by the modification epoch): the flag a read
 * resets with only the area held is an atomic word (run under
 * ThreadSanitizer, which checks the copies against the stores). A whole
 * copy holds 0 or 1. */
TEST_F(ReaderReadTest, ACopiedSubscriberSeesEachResetWhole)
{
    PRESPsServiceReaderRW *rw = enabledReader(0x104);
    ASSERT_NE(nullptr, rw);
    group->group.dataOnReadersPending = 1;
    auto copies = jixtest::subscriberPendingFlagCopier(factory, service->readerGroupCursor[0],
                                                       group->group.selfWR);
    ASSERT_TRUE(copies.start());
    int reads = 0;
    for (int round = 0; round < 20; ++round) {
        Lent l = read(rw, round % 2, -1, -1);
        if (l.sampleCount != 0 || rw->reader.dataAvailablePending != 0) break;
        ++reads;
    }
    copies.stop();
    EXPECT_EQ(20, reads);
    EXPECT_EQ(0, group->group.dataOnReadersPending);
    EXPECT_GT(copies.copies(), 0);
    EXPECT_EQ(0, copies.torn());
}

/* Next instance over a keyed reader's queue and two topic queries: the
 * smallest successor over all of them, instances without matching samples
 * passed over, true with nothing past the last. */
TEST_F(ReaderReadTest, KeyedNextInstanceAcrossQueues)
{
    PRESPsServiceReaderRW *rw = enabledReader(0x207);
    ASSERT_NE(nullptr, rw);
    PRESPsReaderTopicQueryQueue *tq1 = addTopicQuery(rw, 0x1C1);
    PRESPsReaderTopicQueryQueue *tq2 = addTopicQuery(rw, 0x2C1);
    addKeyed(rw->queue, 5, 2);
    addKeyed(rw->queue, 9);
    addKeyed(tq1->queue, 3);
    addKeyed(tq2->queue, 7, 3);
    std::vector<int32_t> order;
    PRESInstanceHandle previous = nilHandle();
    for (int step = 0; step < 6; ++step) {
        Lent l;
        int32_t reason = 0;
        ASSERT_EQ(1, PRESPsReader_readNextInstance(&rw->reader, &reason, &l.samples,
                                                   &l.sampleCount, &l.infos, &l.infoCount, -1,
                                                   &previous, -1, -1, -1, worker));
        if (l.sampleCount == 0) {
            EXPECT_EQ(nullptr, l.samples);
            break;
        }
        const std::vector<int32_t> k = keys(l);
        EXPECT_EQ(1u, std::set<int32_t>(k.begin(), k.end()).size()) << "one instance per call";
        order.push_back(k.front());
        std::memcpy(&previous, &l.infos[0]->instanceHandle, sizeof previous);
        finish(rw, l);
    }
    std::vector<int32_t> expectedOrder;
    for (int32_t key : {3, 5, 7, 9}) expectedOrder.push_back(key);
    /* the handle order is the key hash order: the keys' big-endian octets */
    EXPECT_EQ(expectedOrder, order);
    /* everything is READ now, but instance 5 gets a fresh sample: the
     * NOT_READ walk from nil passes 3 over */
    addKeyed(rw->queue, 5);
    Lent l;
    int32_t reason = 0;
    const PRESInstanceHandle nil = nilHandle();
    ASSERT_EQ(1, PRESPsReader_takeNextInstance(&rw->reader, &reason, &l.samples, &l.sampleCount,
                                               &l.infos, &l.infoCount, -1, &nil,
                                               PRES_SAMPLE_STATE_NOT_READ, -1, -1, worker));
    EXPECT_EQ((std::vector<int32_t>{5}), keys(l));
    finish(rw, l);
    EXPECT_FALSE(anyLoans(rw));
    PRESInstanceHandle next;
    const PRESInstanceHandle h7 = handleOf(7);
    PRESPsReader_getNextInstanceHandle(rw, &next, &h7);
    EXPECT_EQ(0, std::memcmp(handleOf(9).keyHash, next.keyHash, 16));
    const PRESInstanceHandle h9 = handleOf(9);
    PRESPsReader_getNextInstanceHandle(rw, &next, &h9);
    EXPECT_EQ(0, next.isValid);
}

/* With several instance hash buckets a queue walks its instances bucket by
 * bucket, not in handle order: the walk over the reader's queue and its
 * topic queries' queues still visits every instance once. */
TEST_F(ReaderReadTest, KeyedNextInstanceAcrossQueuesWithHashBuckets)
{
    for (const int32_t buckets : {1, 7, 64}) {
        SCOPED_TRACE("buckets " + std::to_string(buckets));
        static int32_t bucketCount;
        bucketCount = buckets;
        PRESPsServiceReaderRW *rw = enabledReader(
            0x207 + 0x100 * static_cast<uint32_t>(buckets), 256, [](PRESPsServiceReaderRW *r) {
                /* room for every instance */
                r->qos.resourceLimits = {32, 64, -1, 32, 64, -1, 4, bucketCount};
            });
        ASSERT_NE(nullptr, rw);
        PRESPsReaderTopicQueryQueue *tq = addTopicQuery(rw, 0x3C1 + static_cast<uint32_t>(buckets));
        std::set<int32_t> expected;
        for (int32_t key = 1; key <= 24; ++key) {
            addKeyed(key % 3 == 0 ? tq->queue : rw->queue, key);
            expected.insert(key);
        }
        std::vector<int32_t> visited;
        PRESInstanceHandle previous = nilHandle();
        for (int step = 0; step <= 24; ++step) {
            Lent l;
            int32_t reason = 0;
            ASSERT_EQ(1, PRESPsReader_readNextInstance(&rw->reader, &reason, &l.samples,
                                                       &l.sampleCount, &l.infos, &l.infoCount, -1,
                                                       &previous, -1, -1, -1, worker));
            if (l.sampleCount == 0) break;
            const std::vector<int32_t> k = keys(l);
            ASSERT_EQ(1u, std::set<int32_t>(k.begin(), k.end()).size()) << "one instance per call";
            visited.push_back(k.front());
            std::memcpy(&previous, &l.infos[0]->instanceHandle, sizeof previous);
            finish(rw, l);
        }
        EXPECT_EQ(expected.size(), visited.size());
        EXPECT_EQ(expected, std::set<int32_t>(visited.begin(), visited.end()));
        EXPECT_FALSE(anyLoans(rw));
    }
}

/* A next-instance read that finds no instance after the previous handle
 * lends nothing and leaves the read conditions as the queue stands: the
 * samples of the earlier instances keep a condition over any state true,
 * read or taken, from the last instance or from past every instance. */
TEST_F(ReaderReadTest, NextInstancePastTheLastKeepsTheConditions)
{
    PRESPsServiceReaderRW *rw = enabledReader(0x207);
    ASSERT_NE(nullptr, rw);
    PRESReadCondition *any = PRESPsReader_createReadCondition(&rw->reader, -1, -1, -1, -1, worker);
    ASSERT_NE(nullptr, any);
    addKeyed(rw->queue, 3);
    addKeyed(rw->queue, 5, 2);
    Lent first = read(rw, 0, -1, -1); /* the conditions follow the queue from here */
    EXPECT_EQ(3, first.sampleCount);
    finish(rw, first);
    ASSERT_EQ(1, PRESCondition_get_trigger_value(&any->base, worker));
    const struct {
        int take;
        int32_t previousKey;
    } cases[] = {{0, 5}, {1, 5}, {0, 9}, {1, 9}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "take " << c.take << " after " << c.previousKey);
        Lent l;
        int32_t reason = 0;
        const PRESInstanceHandle previous = handleOf(c.previousKey);
        ASSERT_EQ(1, PRESPsReader_readOrTakeNextInstanceI(
                         &rw->reader, &reason, &l.samples, &l.sampleCount, &l.infos, &l.infoCount,
                         c.take, -1, &previous, -1, -1, -1, -1, -1, worker));
        EXPECT_EQ(0, l.sampleCount);
        EXPECT_EQ(nullptr, l.samples);
        EXPECT_EQ(1, PRESCondition_get_trigger_value(&any->base, worker))
            << "instances 3 and 5 still hold their samples";
    }
    Lent all = read(rw, 0, -1, -1);
    EXPECT_EQ(3, all.sampleCount);
    finish(rw, all);
    int32_t reason = 0;
    EXPECT_EQ(1, PRESPsReader_destroyAllConditions(&rw->reader, &reason, worker));
}

/* An instance no queue knows is refused with BAD_PARAMETER; one known
 * only to a topic query's queue, read with the live stream only, is found
 * with no samples. */
TEST_F(ReaderReadTest, InstanceReadsFindTheirQueue)
{
    PRESPsServiceReaderRW *rw = enabledReader(0x207);
    ASSERT_NE(nullptr, rw);
    PRESPsReaderTopicQueryQueue *tq = addTopicQuery(rw, 0x1C1);
    addKeyed(rw->queue, 5);
    addKeyed(tq->queue, 8, 2);
    struct Case {
        int32_t key;
        int32_t streams;
        int result;
        int32_t retcode;
        int32_t count;
    } cases[] = {
        {42, -1, 0, PRES_RETCODE_BAD_PARAMETER, 0},
        {8, PRES_STREAM_MASK_LIVE, 1, PRES_RETCODE_ERROR, 0},
        {8, -1, 1, PRES_RETCODE_ERROR, 2},
        {5, -1, 1, PRES_RETCODE_ERROR, 1},
        {5, PRES_STREAM_MASK_TOPIC_QUERY, 1, PRES_RETCODE_ERROR, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.key << " " << c.streams);
        LogCapture log;
        Lent l;
        int32_t reason = 0, retcode = 0;
        const PRESInstanceHandle h = handleOf(c.key);
        EXPECT_EQ(c.result, PRESPsReader_readOrTakeInstanceI(
                                &rw->reader, &reason, &retcode, &l.samples, &l.sampleCount,
                                &l.infos, &l.infoCount, 0, -1, &h, -1, -1, -1, c.streams, -1,
                                worker));
        EXPECT_EQ(c.retcode, retcode);
        EXPECT_EQ(c.result == 0, log.contains("collator no such instance"));
        EXPECT_EQ(c.count, c.result ? l.sampleCount : 0);
        if (c.result) finish(rw, l);
        EXPECT_FALSE(anyLoans(rw));
    }
}

/* A topic query deleted while its queue lends samples: the queue stays
 * until the loan comes back, then goes with it. */
TEST_F(ReaderReadTest, RetiredQueueGoesWithItsLastLoan)
{
    PRESPsServiceReaderRW *rw = enabledReader(0x104);
    ASSERT_NE(nullptr, rw);
    PRESPsReaderTopicQueryQueue *tq = addTopicQuery(rw, 0x1C1);
    addKeyless(tq->queue, 7);
    addKeyless(rw->queue, 1);
    Lent first = read(rw, 0, -1, PRES_STREAM_MASK_TOPIC_QUERY);
    Lent second = read(rw, 1, -1, -1);
    EXPECT_EQ((std::vector<int32_t>{7}), values(first));
    EXPECT_EQ((std::vector<int32_t>{1, 7}), values(second));
    tq->retired = 1;
    /* a retired topic query is no longer read */
    Lent none = read(rw, 0, -1, -1);
    EXPECT_EQ(0, none.sampleCount);
    finish(rw, first);
    ASSERT_NE(nullptr, tq->queue) << "the second loan is still out";
    EXPECT_EQ(1, REDAInlineList_getSize(&rw->topicQueryQueues));
    finish(rw, second);
    EXPECT_EQ(nullptr, tq->queue);
    EXPECT_EQ(0, REDAInlineList_getSize(&rw->topicQueryQueues));
    EXPECT_FALSE(anyLoans(rw));
}

/* The loan's return that takes a retired topic query's queue away leaves
 * the reader's conditions as its own queue stands: a read condition over
 * the sample the own queue still holds stays true. */
TEST_F(ReaderReadTest, RetiredQueueLeavesTheOwnQueuesConditions)
{
    PRESPsServiceReaderRW *rw = enabledReader(0x104);
    ASSERT_NE(nullptr, rw);
    PRESReadCondition *any = PRESPsReader_createReadCondition(&rw->reader, -1, -1, -1, -1, worker);
    ASSERT_NE(nullptr, any);
    PRESPsReaderTopicQueryQueue *tq = addTopicQuery(rw, 0x1C1);
    addKeyless(rw->queue, 1);
    addKeyless(tq->queue, 7);
    Lent answer = read(rw, 1, -1, PRES_STREAM_MASK_TOPIC_QUERY);
    EXPECT_EQ((std::vector<int32_t>{7}), values(answer));
    EXPECT_EQ(1, PRESCondition_get_trigger_value(&any->base, worker));
    tq->retired = 1;
    finish(rw, answer);
    EXPECT_EQ(nullptr, tq->queue);
    EXPECT_EQ(1, PRESCondition_get_trigger_value(&any->base, worker))
        << "sample 1 is still in the reader's own queue";
    Lent rest = read(rw, 1, -1, -1);
    EXPECT_EQ((std::vector<int32_t>{1}), values(rest));
    finish(rw, rest);
    EXPECT_EQ(0, PRESCondition_get_trigger_value(&any->base, worker));
    int32_t reason = 0;
    EXPECT_EQ(1, PRESPsReader_destroyAllConditions(&rw->reader, &reason, worker));
}

/* An event generator that records posts and answers as told. */
struct RecordingGenerator {
    JIXEventGenerator base;
    int answer = 1;
    std::vector<std::vector<unsigned char>> storages;
    std::vector<int> compareLengths;
    static int post(JIXEventGenerator *g, const JIXNtpTime *, const JIXNtpTime *,
                    const JIXEventGeneratorListener *, const void *storage, int compareLength)
    {
        auto *self = reinterpret_cast<RecordingGenerator *>(g);
        const auto *s = static_cast<const unsigned char *>(storage);
        self->storages.emplace_back(s, s + JIX_EVENT_STORAGE_SIZE);
        self->compareLengths.push_back(compareLength);
        return self->answer;
    }
};

int onRetry(const JIXEventGeneratorListener *, JIXNtpTime *, JIXNtpTime *, const JIXNtpTime *,
            const JIXNtpTime *, const JIXNtpTime *, const void *, REDAWorker *)
{
    return 0;
}

/* A keyed queue waiting to retry a commit asks for the retry event when a
 * loan comes back (32 octets: the reader's reference, the topic query's
 * GUID); a post that fails is logged and every queue still gets its share
 * back, the conditions updated. */
TEST_F(ReaderReadTest, RetryCommitEventAndItsFailure)
{
    PRESPsServiceReaderRW *rw = enabledReader(0x207);
    ASSERT_NE(nullptr, rw);
    PRESPsReaderTopicQueryQueue *tq = addTopicQuery(rw, 0x1C1);
    addKeyed(rw->queue, 1);
    addKeyed(tq->queue, 2);
    const JIXEventGeneratorListener listener = {onRetry};
    service->readerRetryCommitListener = &listener;
    COMMENDFacade *facade = PRESParticipant_getFacade(participant);
    ASSERT_NE(nullptr, facade);
    JIXEventGenerator *real = facade->eventGenerator;
    RecordingGenerator recording;
    recording.base.postEvent = RecordingGenerator::post;
    facade->eventGenerator = &recording.base;
    for (int answer : {1, 0}) {
        SCOPED_TRACE(answer);
        recording.answer = answer;
        recording.storages.clear();
        keyed(rw->queue)->retryCommitForRejectedSamples = 1;
        keyed(tq->queue)->retryCommitForRejectedSamples = 1;
        Lent l = read(rw, 0, -1, -1);
        ASSERT_EQ(2, l.sampleCount);
        rw->readTrigger.state = 0;
        LogCapture log;
        finish(rw, l);
        EXPECT_FALSE(anyLoans(rw)) << "every queue took its share back";
        EXPECT_NE(0, rw->readTrigger.state) << "the conditions were updated";
        EXPECT_EQ(answer == 0, log.contains("reader retry commit event"));
        ASSERT_EQ(answer ? 2u : 1u, recording.storages.size());
        EXPECT_EQ(0, std::memcmp(recording.storages[0].data(), &rw->reader.selfWR,
                                 sizeof rw->reader.selfWR));
        EXPECT_EQ(32, recording.compareLengths[0]);
        if (answer) {
            const std::vector<unsigned char> &s = recording.storages[1];
            EXPECT_EQ(0x1C1u, (uint32_t{s[28]} << 24 | uint32_t{s[29]} << 16 |
                               uint32_t{s[30]} << 8 | s[31]));
        }
    }
    /* no retry when the caller does not allow it */
    recording.storages.clear();
    keyed(rw->queue)->retryCommitForRejectedSamples = 1;
    Lent l = read(rw, 0, -1, -1);
    finish(rw, l, 0);
    EXPECT_TRUE(recording.storages.empty());
    facade->eventGenerator = real;
    service->readerRetryCommitListener = nullptr;
}

/* The topic query's GUID a recorded retry event names (its last word). */
uint32_t topicQueryOidOf(const std::vector<unsigned char> &s)
{
    return uint32_t{s[28]} << 24 | uint32_t{s[29]} << 16 | uint32_t{s[30]} << 8 | s[31];
}

/* The service's retry-commit events recorded while in scope. */
struct RecordedRetries {
    RecordedRetries(PRESPsService *s, PRESParticipant *participant)
            : service(s), facade(PRESParticipant_getFacade(participant))
    {
        recording.base.postEvent = RecordingGenerator::post;
        service->readerRetryCommitListener = &listener;
        if (facade == nullptr) return;
        real = facade->eventGenerator;
        facade->eventGenerator = &recording.base;
    }
    ~RecordedRetries()
    {
        if (facade != nullptr) facade->eventGenerator = real;
        service->readerRetryCommitListener = nullptr;
    }
    PRESPsService *service;
    COMMENDFacade *facade;
    JIXEventGenerator *real = nullptr;
    const JIXEventGeneratorListener listener = {onRetry};
    RecordingGenerator recording;
};

/* A topic query's keyed queue that keeps a sample refused for want of
 * room asks for its retry when a take finds only expired samples there
 * and lends nothing: no loan comes back to ask for it, as for the
 * reader's own queue. */
TEST_F(ReaderReadTest, AnEmptyTakeThatPrunesATopicQueryQueueAsksForItsRetry)
{
    PRESPsServiceReaderRW *rw = enabledReader(0x207);
    ASSERT_NE(nullptr, rw);
    PRESPsReaderTopicQueryQueue *tq = addTopicQuery(rw, 0x1C1);
    addKeyed(tq->queue, 2);
    expireOldest(tq->queue);
    RecordedRetries retries(service, participant);
    RecordingGenerator &recording = retries.recording;
    keyed(tq->queue)->retryCommitForRejectedSamples = 1;

    Lent l = read(rw, 1, -1, -1);
    EXPECT_EQ(0, l.sampleCount);
    EXPECT_EQ(0, keyed(tq->queue)->storedSampleCount) << "the expired sample was pruned";
    ASSERT_EQ(1u, recording.storages.size());
    EXPECT_EQ(0x1C1u, topicQueryOidOf(recording.storages[0]));
    /* nothing pruned: no retry asked again */
    Lent again = read(rw, 1, -1, -1);
    EXPECT_EQ(0, again.sampleCount);
    EXPECT_EQ(1u, recording.storages.size());
}

/* The periodic clean-up prunes the expired answers of a topic query's
 * queue as it prunes the reader's own: the read conditions no longer see
 * them, and a keyed queue that keeps an answer refused for want of room
 * asks for its retry. */
TEST_F(ReaderReadTest, TheCleanUpPrunesTheTopicQueriesQueues)
{
    for (uint32_t oid : {0x104u, 0x207u}) {
        const bool keylessReader = PRESPsService_isKeylessQueueKind(oid) != 0;
        SCOPED_TRACE(keylessReader ? "keyless" : "keyed");
        PRESPsServiceReaderRW *rw = nullptr;
        PRESPsReaderTopicQueryQueue *tq = readerWithAnAnswer(oid, &rw);
        ASSERT_NE(nullptr, tq);
        /* a read that finds nothing brings the reader's states up to date */
        EXPECT_EQ(0, read(rw, 0, -1, -1, PRES_SAMPLE_STATE_READ).sampleCount);
        PRESReadCondition *any =
            PRESPsReader_createReadCondition(&rw->reader, -1, -1, -1, -1, worker);
        ASSERT_NE(nullptr, any);
        ASSERT_EQ(1, PRESCondition_get_trigger_value(&any->base, worker));
        ASSERT_NO_FATAL_FAILURE(expireTheAnswer(tq, keylessReader));
        RecordedRetries retries(service, participant);

        PRESPsService_cleanup(service, worker);
        EXPECT_EQ(0, PRESCondition_get_trigger_value(&any->base, worker)) << "nothing to read";
        if (keylessReader) {
            EXPECT_EQ(nullptr, PRESPsReaderQueue_getFirstEntry(keyless(tq->queue)));
        } else {
            EXPECT_EQ(0, keyed(tq->queue)->storedSampleCount);
            ASSERT_EQ(1u, retries.recording.storages.size());
            EXPECT_EQ(0x1C1u + oid, topicQueryOidOf(retries.recording.storages[0]));
        }
        int32_t reason = 0;
        EXPECT_EQ(1, PRESPsReader_destroyAllConditions(&rw->reader, &reason, worker));
    }
}

/* The clean-up of a reader with topic queries and no conditions yet
 * keeps the answers in the reader's state: a read condition made after it
 * starts true while an answer is there to take. */
TEST_F(ReaderReadTest, AReadConditionMadeAfterTheCleanUpSeesTheAnswers)
{
    for (uint32_t oid : {0x104u, 0x207u}) {
        const bool keylessReader = PRESPsService_isKeylessQueueKind(oid) != 0;
        SCOPED_TRACE(keylessReader ? "keyless" : "keyed");
        PRESPsServiceReaderRW *rw = nullptr;
        PRESPsReaderTopicQueryQueue *tq = readerWithAnAnswer(oid, &rw);
        ASSERT_NE(nullptr, tq);
        EXPECT_EQ(0, read(rw, 0, -1, PRES_STREAM_MASK_LIVE).sampleCount);

        PRESPsService_cleanup(service, worker);
        PRESReadCondition *any =
            PRESPsReader_createReadCondition(&rw->reader, -1, -1, -1, -1, worker);
        ASSERT_NE(nullptr, any);
        EXPECT_EQ(1, PRESCondition_get_trigger_value(&any->base, worker)) << "the answer";
        Lent answer = read(rw, 1, -1, -1);
        EXPECT_EQ(1, answer.sampleCount);
        finish(rw, answer);
        EXPECT_EQ(0, PRESCondition_get_trigger_value(&any->base, worker));
        int32_t reason = 0;
        EXPECT_EQ(1, PRESPsReader_destroyAllConditions(&rw->reader, &reason, worker));
    }
}

int failSecondCopy(PRESTypePluginEndpointData, void *dst, const void *src)
{
    static int calls = 0;
    if (dst == nullptr) {
        calls = 0;
        return 1;
    }
    if (++calls == 2) return 0;
    *static_cast<psrq::Data *>(dst) = *static_cast<const psrq::Data *>(src);
    return 1;
}

/* Copies out of a loan stop at the first failing copy; keys and lookups of
 * keyless and keyed readers. */
TEST_F(ReaderReadTest, CopiesKeysAndLookups)
{
    PRESPsServiceReaderRW *rw = enabledReader(0x104);
    ASSERT_NE(nullptr, rw);
    for (int32_t a : {4, 5, 6}) addKeyless(rw->queue, a);
    Lent l = read(rw, 0, -1, -1);
    ASSERT_EQ(3, l.sampleCount);
    psrq::Data out[3] = {};
    EXPECT_EQ(1, PRESPsReader_copyToSampleArray(&rw->reader, out, l.samples, sizeof(psrq::Data),
                                                3, worker));
    EXPECT_EQ(6, out[2].a);
    keylessPlugin.copySampleFnc = failSecondCopy;
    failSecondCopy(nullptr, nullptr, nullptr);
    psrq::Data again[3] = {};
    EXPECT_EQ(0, PRESPsReader_copyToSampleArray(&rw->reader, again, l.samples, sizeof(psrq::Data),
                                                3, worker));
    EXPECT_EQ(4, again[0].a);
    EXPECT_EQ(0, again[2].a) << "nothing after the failed copy";
    keylessPlugin.copySampleFnc = jixtest::copyPlainSample<psrq::Data>;
    finish(rw, l);

    psrq::Data holder = {77, 77};
    int32_t reason = 0;
    const PRESInstanceHandle some = handleOf(3);
    EXPECT_EQ(1, PRESPsReader_getKey(&rw->reader, &reason, &holder, &some, worker));
    EXPECT_EQ(77, holder.a);
    PRESInstanceHandle found;
    PRESPsReader_lookupInstance(&rw->reader, &holder, &found, worker);
    EXPECT_EQ(0, found.isValid);

    PRESPsServiceReaderRW *k = enabledReader(0x207);
    ASSERT_NE(nullptr, k);
    addKeyed(k->queue, 12);
    KeyedTestSample key = jixtest::keyedTestSample(12);
    PRESPsReader_lookupInstance(&k->reader, &key, &found, worker);
    EXPECT_EQ(1, found.isValid);
    EXPECT_EQ(0, std::memcmp(handleOf(12).keyHash, found.keyHash, 16));
    KeyedTestSample back = jixtest::keyedTestSample(0);
    EXPECT_EQ(1, PRESPsReader_getKey(&k->reader, &reason, &back, &found, worker));
    EXPECT_EQ(12, back.key);
    const PRESInstanceHandle unknown = handleOf(99);
    LogCapture log;
    EXPECT_EQ(0, PRESPsReader_getKey(&k->reader, &reason, &back, &unknown, worker));
    EXPECT_EQ(PRES_RETCODE_BAD_PARAMETER, reason);
    EXPECT_TRUE(log.contains("collator getKey no instance"));
}

/* Reads of a reader not enabled fail; its loan return still gives the
 * arrays back. */
TEST_F(ReaderReadTest, DestroyedReaderRefusesReads)
{
    PRESPsServiceReaderRW *rw = enabledReader(0x104);
    ASSERT_NE(nullptr, rw);
    addKeyless(rw->queue, 1);
    rw->reader.state = PRES_PS_ENTITY_STATE_DESTROYED;
    LogCapture log;
    Lent l;
    int32_t reason = 0;
    EXPECT_EQ(0, PRESPsReader_read(&rw->reader, &reason, &l.samples, &l.sampleCount, &l.infos,
                                   &l.infoCount, -1, -1, -1, -1, worker));
    EXPECT_EQ(nullptr, l.samples);
    EXPECT_TRUE(log.contains("already destroyed"));
    int32_t count = -1;
    psrq::Data d = {};
    PRESLoanedSampleInfo info;
    EXPECT_EQ(0, PRESPsReader_readNextSample(&rw->reader, &count, &d, &info, worker));
    rw->reader.state = PRES_PS_ENTITY_STATE_ENABLED;
    EXPECT_EQ(1, PRESPsReader_takeNextSample(&rw->reader, &count, &d, &info, worker));
    EXPECT_EQ(1, count);
    EXPECT_EQ(1, d.a);
    EXPECT_EQ(1, PRESPsReader_takeNextSample(&rw->reader, &count, &d, &info, worker));
    EXPECT_EQ(0, count);
}

/* The subscriber walk with the state filter yields the enabled readers
 * holding live samples in the asked states; without it every reader. */
TEST_F(ReaderReadTest, SubscriberWalkFiltersByState)
{
    PRESPsServiceReaderRW *withData = enabledReader(0x104);
    ASSERT_NE(nullptr, enabledReader(0x207));
    PRESPsServiceReaderRW *onlyAnswers = enabledReader(0x304);
    PRESPsServiceReaderRW *notEnabled = enabledReader(0x407);
    ASSERT_NE(nullptr, notEnabled);
    addKeyless(withData->queue, 1);
    addKeyless(addTopicQuery(onlyAnswers, 0x1C1)->queue, 2);
    addKeyed(notEnabled->queue, 3);
    notEnabled->reader.state = PRES_PS_ENTITY_STATE_CREATED;
    auto walk = [&](int filter, uint32_t sampleStates) {
        std::vector<uint32_t> oids;
        PRESPsReaderIterator *it = nullptr;
        EXPECT_EQ(1, PRESPsReaderGroup_beginGetPsReaders(&group->group, &it, nullptr, worker));
        int reason = 0;
        while (PRESPsReader *r = PRESPsReaderGroup_getNextPsReader(
                   &group->group, &reason, it, filter, sampleStates, ~0u, ~0u, worker)) {
            oids.push_back(r->guid.objectId);
        }
        EXPECT_EQ(PRES_RETCODE_OK, reason);
        EXPECT_EQ(1, PRESPsReaderGroup_endGetPsReaders(&group->group, it, worker));
        return oids;
    };
    EXPECT_EQ((std::vector<uint32_t>{0x104}), walk(1, ~0u));
    EXPECT_EQ((std::vector<uint32_t>{0x104}), walk(1, PRES_SAMPLE_STATE_NOT_READ));
    Lent l = read(withData, 0, -1, -1);
    finish(withData, l);
    EXPECT_TRUE(walk(1, PRES_SAMPLE_STATE_NOT_READ).empty());
    EXPECT_EQ((std::vector<uint32_t>{0x104}), walk(1, PRES_SAMPLE_STATE_READ));
    EXPECT_EQ((std::vector<uint32_t>{0x104, 0x207, 0x304, 0x407}), walk(0, ~0u));
}

/* The state-filtered walk judges a reader by its live samples only, and
 * leaves its conditions as all its queues stand: a read condition over a
 * topic query's answer stays true after the walk passed the reader over. */
TEST_F(ReaderReadTest, SubscriberWalkLeavesTheTopicQueriesConditions)
{
    PRESPsServiceReaderRW *rw = enabledReader(0x304);
    ASSERT_NE(nullptr, rw);
    PRESReadCondition *any = PRESPsReader_createReadCondition(&rw->reader, -1, -1, -1, -1, worker);
    ASSERT_NE(nullptr, any);
    addKeyless(addTopicQuery(rw, 0x1C1)->queue, 2);
    Lent none = read(rw, 0, -1, PRES_STREAM_MASK_LIVE); /* brings the conditions up to date */
    EXPECT_EQ(0, none.sampleCount);
    ASSERT_EQ(1, PRESCondition_get_trigger_value(&any->base, worker)) << "the answer";
    PRESPsReaderIterator *it = nullptr;
    ASSERT_EQ(1, PRESPsReaderGroup_beginGetPsReaders(&group->group, &it, nullptr, worker));
    int reason = 0;
    EXPECT_EQ(nullptr, PRESPsReaderGroup_getNextPsReader(&group->group, &reason, it, 1, ~0u, ~0u,
                                                         ~0u, worker))
        << "no live sample";
    EXPECT_EQ(1, PRESPsReaderGroup_endGetPsReaders(&group->group, it, worker));
    EXPECT_EQ(1, PRESCondition_get_trigger_value(&any->base, worker))
        << "the answer is still there to read";
    Lent answer = read(rw, 1, -1, -1);
    EXPECT_EQ((std::vector<int32_t>{2}), values(answer));
    finish(rw, answer);
    EXPECT_EQ(0, PRESCondition_get_trigger_value(&any->base, worker));
    EXPECT_EQ(1, PRESPsReader_destroyAllConditions(&rw->reader, &reason, worker));
}

/* The state-filtered walk brings a topic query's answers up to date as
 * the reader's own samples: an answer past its lifespan leaves the queue
 * and the read conditions, which then agree with a take that finds
 * nothing, and a keyed queue that keeps an answer refused for want of
 * room asks for its retry. */
TEST_F(ReaderReadTest, SubscriberWalkPrunesTheTopicQueriesAnswers)
{
    for (uint32_t oid : {0x104u, 0x207u}) {
        const bool keylessReader = PRESPsService_isKeylessQueueKind(oid) != 0;
        SCOPED_TRACE(keylessReader ? "keyless" : "keyed");
        PRESPsServiceReaderRW *rw = nullptr;
        PRESPsReaderTopicQueryQueue *tq = readerWithAnAnswer(oid, &rw);
        ASSERT_NE(nullptr, tq);
        PRESReadCondition *any =
            PRESPsReader_createReadCondition(&rw->reader, -1, -1, -1, -1, worker);
        ASSERT_NE(nullptr, any);
        EXPECT_EQ(0, read(rw, 0, -1, PRES_STREAM_MASK_LIVE).sampleCount);
        ASSERT_EQ(1, PRESCondition_get_trigger_value(&any->base, worker)) << "the answer";
        ASSERT_NO_FATAL_FAILURE(expireTheAnswer(tq, keylessReader));
        RecordedRetries retries(service, participant);

        PRESPsReaderIterator *it = nullptr;
        ASSERT_EQ(1, PRESPsReaderGroup_beginGetPsReaders(&group->group, &it, nullptr, worker));
        int reason = 0;
        EXPECT_EQ(nullptr, PRESPsReaderGroup_getNextPsReader(&group->group, &reason, it, 1, ~0u,
                                                             ~0u, ~0u, worker));
        EXPECT_EQ(1, PRESPsReaderGroup_endGetPsReaders(&group->group, it, worker));
        EXPECT_EQ(0, PRESCondition_get_trigger_value(&any->base, worker)) << "nothing to read";
        if (keylessReader) {
            EXPECT_EQ(nullptr, PRESPsReaderQueue_getFirstEntry(keyless(tq->queue)));
        } else {
            EXPECT_EQ(0, keyed(tq->queue)->storedSampleCount);
            ASSERT_EQ(1u, retries.recording.storages.size());
            EXPECT_EQ(0x1C1u + oid, topicQueryOidOf(retries.recording.storages[0]));
        }
        Lent none = read(rw, 1, -1, -1);
        EXPECT_EQ(0, none.sampleCount);
        finish(rw, none);
        int32_t destroyReason = 0;
        EXPECT_EQ(1, PRESPsReader_destroyAllConditions(&rw->reader, &destroyReason, worker));
    }
}

/* A pool's free buffers, taken so that its next buffer must grow it;
 * given back by release. */
struct PoolDrained {
    REDAFastBufferPool *pool;
    std::vector<void *> buffers;
    explicit PoolDrained(REDAFastBufferPool *p) : pool(p)
    {
        while (void *b = REDAFastBufferPool_getBufferNoMalloc(pool)) buffers.push_back(b);
    }
    void release()
    {
        for (void *b : buffers) REDAFastBufferPool_returnBuffer(pool, b);
        buffers.clear();
    }
    ~PoolDrained() { release(); }
};

/* Ordered application acknowledgment records the SNs a read hands out, in
 * each queue's virtual writer list. */
void orderedAcknowledgment(PRESPsServiceReaderRW *r)
{
    r->qos.acknowledgmentKind = PRES_ACKNOWLEDGMENT_KIND_APPLICATION_ORDERED;
}

/* A read of a keyed reader and its topic query, under ordered application
 * acknowledgment, swept over allocation failures: the reader's queue lends
 * 1 to 3 of writer A, then the topic query's queue records B's SNs, which
 * may fail. A failed call lends nothing and reads nothing: the loans the
 * reader's queue made go back unread, A's SNs are not recorded as read (a
 * later acknowledge-all would acknowledge what nobody received), no loan
 * stays out, and the call repeated lends all six. A take that fails there
 * hands out what the reader's queue took (out of resources) and B's wait
 * for the next take: no sample is lost. */
TEST_F(ReaderReadTest, FailedTopicQueryReadGivesBackTheLoansAlreadyMade)
{
    const MIGRtpsGuid writerA = {0x01010101, 2, 3, 0x102}, writerB = {0x02020202, 2, 3, 0x102};
    for (int take : {0, 1}) {
        int lateFailures = 0;
        for (jixtest::AllocationFailureSweep sweep(take ? "take" : "read"); sweep.next();) {
            const std::string where =
                std::string(take ? "take" : "read") + " step " + std::to_string(sweep.step());
            const uint32_t oid = (0x1000u + 0x400u * static_cast<uint32_t>(take) +
                                  static_cast<uint32_t>(sweep.step()))
                                     << 8 |
                                 0x07u;
            PRESPsServiceReaderRW *rw = enabledReader(oid, 256, orderedAcknowledgment);
            ASSERT_NE(nullptr, rw) << where;
            PRESPsReaderTopicQueryQueue *tq = addTopicQuery(rw, oid + 0x100u);
            ASSERT_NE(nullptr, tq) << where;
            PRESCstReaderCollatorRemoteWriterQueue *a =
                jixtest::remoteWriterOf(keyed(rw->queue), writerA);
            PRESCstReaderCollatorRemoteWriterQueue *b =
                jixtest::remoteWriterOf(keyed(tq->queue), writerB);
            ASSERT_TRUE(a != nullptr && b != nullptr) << where;
            for (uint32_t sn = 1; sn <= 3; ++sn) {
                jixtest::Datagram d = jixtest::dataOf(false, 1, sn);
                ASSERT_EQ(1, jixtest::receiveAt10(keyed(rw->queue), a, d.get()).result) << where;
                jixtest::Datagram e = jixtest::dataOf(false, 2, sn);
                ASSERT_EQ(1, jixtest::receiveAt10(keyed(tq->queue), b, e.get()).result) << where;
            }
            Lent l;
            int32_t reason = 0;
            int ok = 0;
            bool complete = false;
            bool late = false; /* the topic query's record failed */
            {
                LogCapture log; /* the failures log */
                /* B's first record must grow the interval pool */
                PoolDrained drained(keyed(tq->queue)->virtualWriterList->intervalPool);
                sweep.arm();
                ok = PRESPsReader_readOrTakeI(&rw->reader, &reason, &l.samples, &l.sampleCount,
                                              &l.infos, &l.infoCount, take, -1, -1, -1, -1, -1, -1,
                                              nullptr, worker);
                complete = sweep.disarm();
                drained.release();
                late = log.contains("Assert sequence number of read sample");
                if (complete) {
                    ASSERT_EQ(1, ok) << where;
                    EXPECT_EQ(6, l.sampleCount) << where;
                }
            }
            if (ok) {
                const bool partial = !complete && l.sampleCount < 6;
                if (partial) {
                    EXPECT_EQ(1, take) << where << ": a failed read lends nothing";
                    EXPECT_EQ(3, l.sampleCount) << where << ": what the reader's queue took";
                    EXPECT_EQ(PRES_RETCODE_OUT_OF_RESOURCES, reason) << where;
                    ++lateFailures;
                }
                finish(rw, l);
                EXPECT_FALSE(anyLoans(rw)) << where;
                if (partial) {
                    Lent rest = read(rw, 0, -1, -1, PRES_SAMPLE_STATE_NOT_READ);
                    EXPECT_EQ(3, rest.sampleCount) << where << ": B's wait for the next take";
                    finish(rw, rest);
                }
                continue;
            }
            EXPECT_FALSE(anyLoans(rw)) << where << ": a failed call lends nothing";
            EXPECT_EQ(nullptr, l.samples) << where;
            EXPECT_EQ(nullptr, l.infos) << where;
            /* The reader's queue may have failed first (its own loans
             * undone), or, for a read, the topic query's after it (the
             * reader's queue's loans given back unread): six NOT_READ
             * of NEW instances either way, and none of A's SNs recorded
             * as read. */
            PRESReaderQueueVirtualWriter *va = PRESReaderQueueVirtualWriterList_findVirtualWriter(
                keyed(rw->queue)->virtualWriterList, &writerA);
            ASSERT_NE(nullptr, va) << where;
            EXPECT_EQ(std::vector<std::string>{}, jixtest::intervalsOf(&va->readIntervals))
                << where;
            Lent notRead;
            ASSERT_EQ(1, PRESPsReader_readOrTakeI(
                             &rw->reader, &reason, &notRead.samples, &notRead.sampleCount,
                             &notRead.infos, &notRead.infoCount, 0, -1, PRES_SAMPLE_STATE_NOT_READ,
                             PRES_VIEW_STATE_NEW, -1, -1, -1, nullptr, worker))
                << where;
            finish(rw, notRead);
            EXPECT_EQ(6, notRead.sampleCount) << where << ": a failed read reads nothing";
            if (late) ++lateFailures;
            Lent rest = read(rw, 0, -1, -1);
            EXPECT_FALSE(late && take) << where << ": a take that took hands it out";
            EXPECT_EQ(6, rest.sampleCount) << where << ": nothing is lost";
            finish(rw, rest);
            EXPECT_FALSE(anyLoans(rw)) << where;
        }
        EXPECT_GT(lateFailures, 0) << "the topic query's queue failed after the reader's lent";
    }
}

int failEveryCopy(PRESTypePluginEndpointData, void *, const void *) { return 0; }

/* A read into the caller's own samples (a copy out of a loan) whose copy
 * fails gives the loan back unread: the samples stay NOT_READ of a NEW
 * instance, nothing is recorded as read under explicit acknowledgment, and
 * nothing is acknowledged under automatic acknowledgment; an
 * acknowledge-all then acknowledges nothing, and the next read hands the
 * samples out again. A copy that succeeds and a loan returned as usual
 * read and acknowledge as before. */
TEST_F(ReaderReadTest, AFailedCopyOutOfALoanGivesItBackUnread)
{
    const MIGRtpsGuid writerA = {0x01010101, 2, 3, 0x102};
    struct Case {
        const char *name;
        void (*adjust)(PRESPsServiceReaderRW *);
        bool automatic;
    };
    const Case cases[] = {
        {"explicit",
         [](PRESPsServiceReaderRW *r) {
             r->qos.acknowledgmentKind = PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT;
         },
         false},
        {"automatic",
         [](PRESPsServiceReaderRW *r) {
             r->qos.acknowledgmentKind = PRES_ACKNOWLEDGMENT_KIND_APPLICATION_AUTO;
         },
         true},
    };
    uint32_t oid = 0x2A007;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        oid += 0x100;
        PRESPsServiceReaderRW *rw = enabledReader(oid, 256, c.adjust);
        ASSERT_NE(nullptr, rw);
        PRESCstReaderCollatorRemoteWriterQueue *a =
            jixtest::remoteWriterOf(keyed(rw->queue), writerA);
        ASSERT_NE(nullptr, a);
        for (uint32_t sn = 1; sn <= 3; ++sn) {
            jixtest::Datagram d = jixtest::dataOf(false, 1, sn);
            ASSERT_EQ(1, jixtest::receiveAt10(keyed(rw->queue), a, d.get()).result);
        }
        PRESReaderQueueVirtualWriter *va = PRESReaderQueueVirtualWriterList_findVirtualWriter(
            keyed(rw->queue)->virtualWriterList, &writerA);
        ASSERT_NE(nullptr, va);

        Lent l = read(rw, 0, -1, -1);
        ASSERT_EQ(3, l.sampleCount);
        KeyedTestSample out[3];
        const auto copy = keyedPlugin.copySampleFnc;
        keyedPlugin.copySampleFnc = failEveryCopy;
        EXPECT_EQ(0, PRESPsReader_copyToSampleArray(&rw->reader, out, l.samples,
                                                    sizeof(KeyedTestSample), 3, worker));
        keyedPlugin.copySampleFnc = jixtest::copyPlainSample<KeyedTestSample>;
        PRESPsReader_finishUnread(&rw->reader, l.samples, l.sampleCount, l.infos, l.infoCount,
                                  worker);
        EXPECT_FALSE(anyLoans(rw));
        EXPECT_EQ(std::vector<std::string>{}, jixtest::intervalsOf(&va->readIntervals))
            << "nothing recorded as read";
        EXPECT_EQ(std::vector<std::string>{}, jixtest::intervalsOf(&va->appAckIntervals))
            << "nothing acknowledged";
        int32_t reason = 0;
        if (!c.automatic) {
            EXPECT_EQ(1, PRESPsReader_acknowledgeAll(&rw->reader, &reason, nullptr, worker));
            EXPECT_EQ(std::vector<std::string>{}, jixtest::intervalsOf(&va->appAckIntervals))
                << "an acknowledge-all acknowledges nothing";
        }

        Lent again;
        ASSERT_EQ(1, PRESPsReader_readOrTakeI(&rw->reader, &reason, &again.samples,
                                              &again.sampleCount, &again.infos, &again.infoCount, 0,
                                              -1, PRES_SAMPLE_STATE_NOT_READ, PRES_VIEW_STATE_NEW,
                                              -1, -1, -1, nullptr, worker));
        EXPECT_EQ(3, again.sampleCount) << "NOT_READ of a NEW instance";
        EXPECT_EQ(
            1, PRESPsReader_copyToSampleArray(&rw->reader, out, again.samples,
                                              sizeof(KeyedTestSample), again.sampleCount, worker));
        keyedPlugin.copySampleFnc = copy;
        EXPECT_EQ(1, out[2].key);
        finish(rw, again);
        if (!c.automatic) {
            EXPECT_EQ(std::vector<std::string>{"1-3"}, jixtest::intervalsOf(&va->readIntervals));
            EXPECT_EQ(1, PRESPsReader_acknowledgeAll(&rw->reader, &reason, nullptr, worker));
        }
        EXPECT_EQ(std::vector<std::string>{"1-3"}, jixtest::intervalsOf(&va->appAckIntervals));
    }
}

/* The keyless twin: a loan whose copy failed goes back unread, its
 * samples NOT_READ of a NEW queue, and the next read lends them all. */
TEST_F(ReaderReadTest, AFailedCopyOutOfAKeylessLoanGivesItBackUnread)
{
    PRESPsServiceReaderRW *rw = enabledReader(0x2C004);
    ASSERT_NE(nullptr, rw);
    for (int32_t a : {4, 5, 6}) addKeyless(rw->queue, a);
    Lent l = read(rw, 0, -1, -1);
    ASSERT_EQ(3, l.sampleCount);
    psrq::Data out[3] = {};
    keylessPlugin.copySampleFnc = failEveryCopy;
    EXPECT_EQ(0, PRESPsReader_copyToSampleArray(&rw->reader, out, l.samples, sizeof(psrq::Data), 3,
                                                worker));
    keylessPlugin.copySampleFnc = jixtest::copyPlainSample<psrq::Data>;
    PRESPsReader_finishUnread(&rw->reader, l.samples, l.sampleCount, l.infos, l.infoCount, worker);
    EXPECT_FALSE(anyLoans(rw));
    Lent again;
    int32_t reason = 0;
    ASSERT_EQ(1, PRESPsReader_readOrTakeI(&rw->reader, &reason, &again.samples, &again.sampleCount,
                                          &again.infos, &again.infoCount, 0, -1,
                                          PRES_SAMPLE_STATE_NOT_READ, PRES_VIEW_STATE_NEW, -1, -1,
                                          -1, nullptr, worker));
    EXPECT_EQ((std::vector<int32_t>{4, 5, 6}), values(again)) << "NOT_READ of a NEW queue";
    finish(rw, again);
    Lent none = read(rw, 0, -1, -1, PRES_SAMPLE_STATE_NOT_READ);
    EXPECT_EQ(0, none.sampleCount) << "read once returned as usual";
    finish(rw, none);
}

/* A loan given back unread after its sample was replaced meanwhile (keep
 * last 1): the replaced sample leaves with its loan, as at an ordinary
 * return, and its replacement is the one sample left, NOT_READ. */
TEST_F(ReaderReadTest, ALoanGivenBackUnreadAfterItsSampleWasReplaced)
{
    for (uint32_t oid : {0x2B004u, 0x2B107u}) {
        const bool keylessReader = PRESPsService_isKeylessQueueKind(oid) != 0;
        SCOPED_TRACE(keylessReader ? "keyless" : "keyed");
        PRESPsServiceReaderRW *rw = enabledReader(oid, 256, nullptr, {0, 0, 1});
        ASSERT_NE(nullptr, rw);
        const auto add = [&](int32_t n) {
            if (keylessReader) {
                addKeyless(rw->queue, n);
            } else {
                addKeyed(rw->queue, 1);
            }
        };
        add(1);
        Lent l = read(rw, 0, -1, -1);
        ASSERT_EQ(1, l.sampleCount);
        add(2);
        PRESPsReader_finishUnread(&rw->reader, l.samples, l.sampleCount, l.infos, l.infoCount,
                                  worker);
        EXPECT_FALSE(anyLoans(rw));
        Lent rest = read(rw, 0, -1, -1);
        ASSERT_EQ(1, rest.sampleCount);
        EXPECT_EQ(PRES_SAMPLE_STATE_NOT_READ, rest.infos[0]->sampleState);
        if (keylessReader) {
            EXPECT_EQ(std::vector<int32_t>{2}, values(rest));
        } else {
            EXPECT_EQ(1, keyed(rw->queue)->storedSampleCount);
        }
        finish(rw, rest);
    }
}

} /* namespace */
