/* Instance reads and takes with a read or query condition on a keyed
 * reader whose queue the service made: the instance forms select by the
 * condition's masks and its filter, the next-instance forms pass over
 * instances whose samples the filter refuses and walk the instances in
 * handle order, an unknown instance and another reader's condition are
 * reported, and the condition's trigger follows what is left. */
#include "presentation/ContentFilterType.h"
#include "presentation/PsQueryCondition.h"
#include "presentation/PsReadCondition.h"

#include "PsReaderReadFixture.h"
#include "platform/Heap.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using jixtest::KeyedTestSample;
using psread::Lent;
using psread::parametersOf;

/* The fixture's keyed samples carry the text "key.n", n counting from 0
 * per instance; "NumberAtLeast" passes the samples whose n is at least
 * parameter 0. */
int numberOf(const KeyedTestSample &s)
{
    const char *dot = std::strchr(s.text, '.');
    return dot != nullptr ? std::atoi(dot + 1) : -1;
}
void *compileAtLeast(int32_t, void *, const char *, const char **parameters, int32_t count, void *,
                     const char *, void *, int32_t *errorCode)
{
    int32_t *least = nullptr;
    if (count < 1 || JIXOsapiHeap_allocateStructure(&least, int32_t) == nullptr) {
        *errorCode = 7;
        return nullptr;
    }
    *least = std::atoi(parameters[0]);
    *errorCode = 0;
    return least;
}
int evaluateAtLeast(int32_t, void *, void *compiled, const void *sample, const void *)
{
    return numberOf(*static_cast<const KeyedTestSample *>(sample)) >=
           *static_cast<int32_t *>(compiled);
}
void finalizeAtLeast(int32_t, void *, void *compiled)
{
    JIXOsapiHeap_freeStructure(static_cast<int32_t *>(compiled));
}

/* A reader's texts of a loan, in order. */
std::vector<std::string> textsOf(const Lent &l)
{
    std::vector<std::string> v;
    for (int32_t i = 0; i < l.sampleCount; ++i) {
        v.emplace_back(static_cast<KeyedTestSample *>(l.samples[i])->text);
    }
    return v;
}

bool handleBefore(const PRESInstanceHandle &a, const PRESInstanceHandle &b)
{
    return std::memcmp(a.keyHash, b.keyHash, sizeof a.keyHash) < 0;
}

class InstanceConditionTest : public psread::ReaderReadFixture {
protected:
    void SetUp() override
    {
        psread::ReaderReadFixture::SetUp();
        PRESContentFilterTypeFunctions f;
        std::memset(&f, 0, sizeof f);
        f.compile = compileAtLeast;
        f.evaluate = evaluateAtLeast;
        f.finalize = finalizeAtLeast;
        int reason = 0;
        ASSERT_TRUE(PRESParticipant_registerContentFilterType(participant, &reason,
                                                              "NumberAtLeast", &f, 0, worker));
        rw = enabledReader(0x107, 256, [](PRESPsServiceReaderRW *r) {
            r->qos.readerResourceLimits.maxQueryConditionFilters = 4;
            r->qos.resourceLimits.maxSamples = 100;
            r->qos.resourceLimits.maxSamplesPerInstance = 100;
        });
        ASSERT_NE(nullptr, rw);
        /* instance 1: 1.0 to 1.3; instance 2: 2.0 only; instance 3: 3.0 to 3.2 */
        addKeyed(rw->queue, 1, 4);
        addKeyed(rw->queue, 2, 1);
        addKeyed(rw->queue, 3, 3);
        Lent none = read(rw, 0, -1, -1, PRES_SAMPLE_STATE_READ); /* the reader sees them */
        ASSERT_EQ(0, none.sampleCount);
    }

    void shutdownLayers() override
    {
        for (PRESPsServiceReaderRW *r : owned) {
            EXPECT_EQ(1, PRESPsReader_destroyAllConditions(&r->reader, nullptr, worker));
        }
        psread::ReaderReadFixture::shutdownLayers();
    }

    PRESQueryCondition *atLeast(int32_t least, int32_t sampleStates = -1)
    {
        return PRESPsReader_createQueryCondition(&rw->reader, sampleStates, -1, -1, -1, "n >= %0",
                                                 parametersOf({std::to_string(least)}), 1,
                                                 "NumberAtLeast", worker);
    }

    using InstanceCall = int (*)(PRESPsReader *, int32_t *, int32_t *, void ***, int32_t *,
                                 PRESLoanedSampleInfo ***, int32_t *, int32_t,
                                 const PRESInstanceHandle *, PRESQueryCondition *, REDAWorker *);
    using NextCall = int (*)(PRESPsReader *, int32_t *, void ***, int32_t *,
                             PRESLoanedSampleInfo ***, int32_t *, int32_t,
                             const PRESInstanceHandle *, PRESQueryCondition *, REDAWorker *);

    /* One instance call; the loan goes back at once. */
    std::vector<std::string> instance(InstanceCall call, int32_t key, PRESQueryCondition *c,
                                      int32_t max = -1, int32_t *retcode = nullptr)
    {
        const PRESInstanceHandle h = handleOf(key);
        Lent l;
        int32_t reason = 0, own = 0;
        EXPECT_EQ(1, call(&rw->reader, &reason, retcode != nullptr ? retcode : &own, &l.samples,
                          &l.sampleCount, &l.infos, &l.infoCount, max, &h, c, worker));
        const std::vector<std::string> got = textsOf(l);
        finish(rw, l);
        return got;
    }
    /* The next instance after previous with what c selects. */
    std::vector<std::string> next(NextCall call, const PRESInstanceHandle &previous,
                                  PRESQueryCondition *c, PRESInstanceHandle *foundOut)
    {
        Lent l;
        int32_t reason = 0;
        EXPECT_EQ(1, call(&rw->reader, &reason, &l.samples, &l.sampleCount, &l.infos,
                          &l.infoCount, -1, &previous, c, worker));
        if (l.infoCount > 0) {
            std::memcpy(foundOut->keyHash, l.infos[0]->instanceHandle.value,
                        sizeof foundOut->keyHash);
            foundOut->length = l.infos[0]->instanceHandle.length;
            foundOut->isValid = 1;
        }
        const std::vector<std::string> got = textsOf(l);
        finish(rw, l);
        return got;
    }
    int value(PRESQueryCondition *c)
    {
        return PRESCondition_get_trigger_value(&c->read.base, worker);
    }

    PRESPsServiceReaderRW *rw = nullptr;
};

/* The instance forms select by the filter and the masks: reading leaves
 * the samples READ (a NOT_READ condition then finds nothing), taking
 * removes what passes and leaves the rest; an instance without passing
 * samples gives none, an unknown one BAD_PARAMETER. */
TEST_F(InstanceConditionTest, InstanceFormsSelectByTheFilterAndTheMasks)
{
    PRESQueryCondition *fromOne = atLeast(1);
    PRESQueryCondition *unreadFromTwo = atLeast(2, PRES_SAMPLE_STATE_NOT_READ);
    ASSERT_TRUE(fromOne && unreadFromTwo);
    EXPECT_EQ(1, value(fromOne));
    EXPECT_EQ(1, value(unreadFromTwo));

    EXPECT_EQ((std::vector<std::string>{"1.2", "1.3"}),
              instance(PRESPsReader_readInstanceWQueryCondition, 1, unreadFromTwo));
    EXPECT_EQ((std::vector<std::string>{}),
              instance(PRESPsReader_readInstanceWQueryCondition, 1, unreadFromTwo))
        << "read now";
    EXPECT_EQ((std::vector<std::string>{"1.1"}),
              instance(PRESPsReader_readInstanceWQueryCondition, 1, fromOne, 1))
        << "max 1";
    EXPECT_EQ((std::vector<std::string>{"3.2"}),
              instance(PRESPsReader_readInstanceWQueryCondition, 3, unreadFromTwo));
    EXPECT_EQ(0, value(unreadFromTwo)) << "no unread sample passes n >= 2 any more";
    EXPECT_EQ((std::vector<std::string>{}),
              instance(PRESPsReader_readInstanceWQueryCondition, 2, fromOne))
        << "instance 2's only sample does not pass";

    EXPECT_EQ((std::vector<std::string>{"1.1", "1.2", "1.3"}),
              instance(PRESPsReader_takeInstanceWQueryCondition, 1, fromOne));
    EXPECT_EQ((std::vector<std::string>{}),
              instance(PRESPsReader_takeInstanceWQueryCondition, 1, fromOne));
    EXPECT_EQ(1, value(fromOne)) << "3.1 and 3.2 still pass";
    EXPECT_EQ((std::vector<std::string>{"3.1", "3.2"}),
              instance(PRESPsReader_takeInstanceWQueryCondition, 3, fromOne));
    EXPECT_EQ(0, value(fromOne));
    /* what the filter refused is still there */
    Lent rest = read(rw, 0, -1, -1);
    EXPECT_EQ((std::vector<int32_t>{1, 2, 3}),
              [&] {
                  std::vector<int32_t> k = keys(rest);
                  std::sort(k.begin(), k.end());
                  return k;
              }());
    for (const std::string &t : textsOf(rest)) EXPECT_EQ('0', t.back()) << t;
    finish(rw, rest);

    LogCapture log;
    int32_t retcode = 0;
    const PRESInstanceHandle unknown = handleOf(9);
    Lent l;
    int32_t reason = 0;
    EXPECT_EQ(0, PRESPsReader_readInstanceWQueryCondition(&rw->reader, &reason, &retcode,
                                                          &l.samples, &l.sampleCount, &l.infos,
                                                          &l.infoCount, -1, &unknown, fromOne,
                                                          worker));
    EXPECT_EQ(PRES_RETCODE_BAD_PARAMETER, retcode);
    EXPECT_TRUE(log.contains("collator no such instance")) << log.text();
    EXPECT_EQ(nullptr, l.samples);
    EXPECT_FALSE(anyLoans(rw));
}

/* From the nil handle the next-instance forms give the instances in handle
 * order, each with only what passes the filter, and pass over the
 * instance whose samples all fail; after the last: no samples. A take
 * walk leaves the refused samples behind. */
TEST_F(InstanceConditionTest, NextInstanceFormsPassOverWhatTheFilterRefuses)
{
    PRESQueryCondition *fromOne = atLeast(1);
    ASSERT_NE(nullptr, fromOne);
    std::vector<int32_t> order = {1, 3};
    std::sort(order.begin(), order.end(), [](int32_t a, int32_t b) {
        return handleBefore(handleOf(a), handleOf(b));
    });
    const std::vector<std::string> passing[4] = {{}, {"1.1", "1.2", "1.3"}, {}, {"3.1", "3.2"}};
    for (NextCall call : {PRESPsReader_readNextInstanceWQueryCondition,
                          PRESPsReader_takeNextInstanceWQueryCondition}) {
        const bool take = call == PRESPsReader_takeNextInstanceWQueryCondition;
        SCOPED_TRACE(take ? "take" : "read");
        PRESInstanceHandle at = nilHandle();
        for (int32_t key : order) {
            PRESInstanceHandle found = nilHandle();
            EXPECT_EQ(passing[key], next(call, at, fromOne, &found)) << key;
            EXPECT_EQ(0, std::memcmp(handleOf(key).keyHash, found.keyHash, 16)) << key;
            at = found;
        }
        PRESInstanceHandle none = nilHandle();
        EXPECT_EQ((std::vector<std::string>{}), next(call, at, fromOne, &none)) << "past the last";
        EXPECT_EQ(take ? 0 : 1, value(fromOne));
    }
    /* a read condition's next instance walks every instance */
    PRESReadCondition *any = PRESPsReader_createReadCondition(&rw->reader, -1, -1, -1, -1, worker);
    ASSERT_NE(nullptr, any);
    Lent l;
    int32_t reason = 0;
    const PRESInstanceHandle nil = nilHandle();
    std::vector<int32_t> visited;
    PRESInstanceHandle at = nil;
    for (int guard = 0; guard < 5; ++guard) {
        ASSERT_EQ(1, PRESPsReader_takeNextInstanceWCondition(&rw->reader, &reason, &l.samples,
                                                             &l.sampleCount, &l.infos,
                                                             &l.infoCount, -1, &at, any, worker));
        if (l.sampleCount == 0) break;
        const std::vector<std::string> texts = textsOf(l);
        EXPECT_EQ(1u, texts.size()) << "only the refused n = 0 sample is left";
        visited.push_back(static_cast<KeyedTestSample *>(l.samples[0])->key);
        std::memcpy(at.keyHash, l.infos[0]->instanceHandle.value, sizeof at.keyHash);
        at.isValid = 1;
        finish(rw, l);
    }
    std::sort(visited.begin(), visited.end());
    EXPECT_EQ((std::vector<int32_t>{1, 2, 3}), visited);
    EXPECT_FALSE(anyLoans(rw));
}

/* With a topic query's queue beside the reader's own (it holds instance 4
 * alone, 4.0 to 4.2): a query condition's next-instance walk covers both
 * queues in handle order, each instance with what passes; an instance only
 * the topic query's queue knows, read through a condition whose stream is
 * live only, is known but gives nothing, and one only the reader's own
 * queue knows, through a topic-query condition, the same. */
TEST_F(InstanceConditionTest, TopicQueryQueuesTakePartInInstanceReads)
{
    PRESPsReaderTopicQueryQueue *t = addTopicQuery(rw, 0x4C7);
    ASSERT_NE(nullptr, t);
    addKeyed(t->queue, 4, 3);
    PRESQueryCondition *fromOne = atLeast(1);
    PRESQueryCondition *liveOnly = PRESPsReader_createQueryCondition(
        &rw->reader, -1, -1, -1, PRES_STREAM_KIND_LIVE, "n >= %0", parametersOf({"0"}), 1,
        "NumberAtLeast", worker);
    PRESQueryCondition *answersOnly = PRESPsReader_createQueryCondition(
        &rw->reader, -1, -1, -1, PRES_STREAM_KIND_TOPIC_QUERY, "n >= %0", parametersOf({"0"}), 1,
        "NumberAtLeast", worker);
    ASSERT_TRUE(fromOne && liveOnly && answersOnly);
    EXPECT_EQ(liveOnly->slot, answersOnly->slot) << "same filter, one slot";

    std::vector<int32_t> order = {1, 3, 4};
    std::sort(order.begin(), order.end(), [](int32_t a, int32_t b) {
        return handleBefore(handleOf(a), handleOf(b));
    });
    const std::vector<std::string> passing[5] = {
        {}, {"1.1", "1.2", "1.3"}, {}, {"3.1", "3.2"}, {"4.1", "4.2"}};
    PRESInstanceHandle at = nilHandle();
    for (int32_t key : order) {
        PRESInstanceHandle found = nilHandle();
        EXPECT_EQ(passing[key],
                  next(PRESPsReader_readNextInstanceWQueryCondition, at, fromOne, &found))
            << key;
        EXPECT_EQ(0, std::memcmp(handleOf(key).keyHash, found.keyHash, 16)) << key;
        at = found;
    }
    PRESInstanceHandle none = nilHandle();
    EXPECT_EQ((std::vector<std::string>{}),
              next(PRESPsReader_readNextInstanceWQueryCondition, at, fromOne, &none));

    LogCapture log;
    int32_t retcode = 0;
    EXPECT_EQ((std::vector<std::string>{}),
              instance(PRESPsReader_takeInstanceWQueryCondition, 4, liveOnly, -1, &retcode))
        << "instance 4 is known to the topic query's queue only";
    EXPECT_EQ((std::vector<std::string>{}),
              instance(PRESPsReader_takeInstanceWQueryCondition, 1, answersOnly, -1, &retcode))
        << "instance 1 is the reader's own";
    EXPECT_EQ((std::vector<std::string>{"4.0", "4.1", "4.2"}),
              instance(PRESPsReader_takeInstanceWQueryCondition, 4, answersOnly, -1, &retcode));
    EXPECT_FALSE(log.contains("collator no such instance")) << log.text();
    EXPECT_FALSE(anyLoans(rw));
}

/* The read condition's instance forms and another reader's conditions: a
 * NOT_READ read condition reads an instance's unread samples once; a
 * condition of another reader is refused with INCONSISTENT_STATE through
 * failReason and retcode, nothing lent. */
TEST_F(InstanceConditionTest, ReadConditionFormsAndAnotherReadersCondition)
{
    PRESReadCondition *unread =
        PRESPsReader_createReadCondition(&rw->reader, PRES_SAMPLE_STATE_NOT_READ, -1, -1, -1,
                                         worker);
    ASSERT_NE(nullptr, unread);
    const PRESInstanceHandle three = handleOf(3);
    for (const size_t expected : {3u, 0u}) {
        Lent l;
        int32_t reason = 0, retcode = 0;
        ASSERT_EQ(1, PRESPsReader_readInstanceWCondition(&rw->reader, &reason, &retcode,
                                                         &l.samples, &l.sampleCount, &l.infos,
                                                         &l.infoCount, -1, &three, unread,
                                                         worker));
        EXPECT_EQ(expected, textsOf(l).size());
        finish(rw, l);
    }
    EXPECT_EQ(1, PRESCondition_get_trigger_value(&unread->base, worker)) << "1 and 2 unread";
    Lent l;
    int32_t reason = 0, retcode = 0;
    ASSERT_EQ(1, PRESPsReader_takeInstanceWCondition(&rw->reader, &reason, &retcode, &l.samples,
                                                     &l.sampleCount, &l.infos, &l.infoCount, -1,
                                                     &three, unread, worker));
    EXPECT_EQ(0, l.sampleCount) << "3's samples are read: the NOT_READ condition takes none";
    finish(rw, l);

    PRESPsServiceReaderRW *other = enabledReader(0x207);
    ASSERT_NE(nullptr, other);
    PRESReadCondition *foreign =
        PRESPsReader_createReadCondition(&other->reader, -1, -1, -1, -1, worker);
    PRESQueryCondition *foreignQuery = PRESPsReader_createQueryCondition(
        &other->reader, -1, -1, -1, -1, "all", parametersOf({"0"}), 1, "NumberAtLeast", worker);
    ASSERT_TRUE(foreign && foreignQuery);
    LogCapture log;
    const PRESInstanceHandle one = handleOf(1);
    const int results[] = {
        PRESPsReader_readInstanceWCondition(&rw->reader, &reason, &retcode, &l.samples,
                                            &l.sampleCount, &l.infos, &l.infoCount, -1, &one,
                                            foreign, worker),
        PRESPsReader_takeInstanceWQueryCondition(&rw->reader, &reason, &retcode, &l.samples,
                                                 &l.sampleCount, &l.infos, &l.infoCount, -1, &one,
                                                 foreignQuery, worker),
        PRESPsReader_readNextInstanceWQueryCondition(&rw->reader, &reason, &l.samples,
                                                     &l.sampleCount, &l.infos, &l.infoCount, -1,
                                                     &one, foreignQuery, worker),
    };
    for (int r : results) EXPECT_EQ(0, r);
    EXPECT_EQ(PRES_RETCODE_INCONSISTENT_STATE, reason);
    EXPECT_EQ(PRES_RETCODE_INCONSISTENT_STATE, retcode);
    EXPECT_TRUE(log.contains("reader not owner")) << log.text();
    EXPECT_FALSE(anyLoans(rw));
}

}  // namespace
