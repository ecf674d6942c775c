/* What the keyed reader queue tests share: a fixture with the keyed test
 * type, a default creation property and the queue it makes, capturing
 * errors and warnings of every presentation submodule.
 * Threads: test thread only. */
#ifndef TESTS_PRESENTATION_CSTREADERCOLLATORTESTSUPPORT_H
#define TESTS_PRESENTATION_CSTREADERCOLLATORTESTSUPPORT_H

#include "presentation/CstReaderCollatorImpl.h"

#include "KeyedTestTypePlugin.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace jixtest {

/* A queue of property over plugin without listener, filter, security or
 * reader area. */
inline PRESCstReaderCollator *newCstReaderCollator(const PRESCstReaderCollatorProperty *property,
                                                   PRESTypePlugin *plugin)
{
    return PRESCstReaderCollator_new(property, nullptr, nullptr, plugin, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

/* The polled, counted and stored counts and every registered instance's
 * entryCount equal a recount of what queue holds, and instancesWithSamples
 * lists exactly the instances holding entries. */
/* Every registered instance's entryCount equals a recount of its
 * entries, and instancesWithSamples lists exactly the instances holding
 * entries. */
inline void expectInstanceEntryCountsHold(const PRESCstReaderCollator *queue)
{
    int32_t instancesWithEntries = 0;
    for (auto *r = queue->registeredInstancesHead; r != nullptr; r = r->next) {
        int32_t held = 0;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&r->entries); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            held += reinterpret_cast<PRESCstReaderCollatorEntry *>(n)->sampleCount;
        }
        EXPECT_EQ(held, r->entryCount);
        if (held > 0) ++instancesWithEntries;
    }
    EXPECT_EQ(instancesWithEntries, REDAInlineList_getSize(&queue->instancesWithSamples));
}

inline void expectHeldCountsHold(const PRESCstReaderCollator *queue)
{
    int32_t polled = 0, counted = 0;
    for (PRESCstReaderCollatorEntry *e = queue->polledHead; e != nullptr; e = e->polledNext) {
        polled += e->sampleCount;
        if (e->counted) counted += e->sampleCount;
    }
    EXPECT_EQ(polled, queue->polledCount);
    EXPECT_EQ(counted, queue->countedSampleCount);
    EXPECT_EQ(counted, queue->storedSampleCount);
    expectInstanceEntryCountsHold(queue);
}

class CstReaderCollatorFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        KeyedTestType::reset();
        plugin = KeyedTestType::plugin();
        PRESCstReaderCollatorProperty_setDefault(&property);
    }
    void TearDown() override
    {
        PRESCstReaderCollator_delete(queue);
        queue = nullptr;
        KeyedTestType::reset();
    }
    /* Makes queue from property (the test type's settings as they are). */
    void create()
    {
        queue = newCstReaderCollator(&property, &plugin);
        ASSERT_NE(queue, nullptr);
    }
    void destroy()
    {
        PRESCstReaderCollator_delete(queue);
        queue = nullptr;
    }
    /* Registers the instance of the test type's key as a sample with data
     * does. Returns: its registered instance, or NULL. */
    PRESCstReaderCollatorRegisteredInstanceEntry *registerKey(int32_t key,
                                                              const JIXNtpTime &now = {1, 0})
    {
        KeyedTestSample s = keyedTestSample(key);
        PRESCstReaderCollatorEntry e;
        std::memset(&e, 0, sizeof e);
        MIGRtpsKeyHash h;
        KeyedTestType::instanceToKeyHash(nullptr, &h, &s);
        std::memcpy(e.keyHash.value, h.value, 16);
        e.keyHash.length = 16;
        e.hasData = 1;
        e.firstSample.userData = &s;
        PRESCstReaderCollatorKeyedEntry *keyed = PRESCstReaderCollator_assertInstance(
            queue, nullptr, nullptr, &e, nullptr, now, nullptr, 1);
        return keyed == nullptr ? nullptr : keyed->registeredInstance;
    }

    /* The registered instance of the test type's key, or NULL. */
    PRESCstReaderCollatorRegisteredInstanceEntry *registeredOrNull(int32_t key)
    {
        KeyedTestSample s = keyedTestSample(key);
        MIGRtpsKeyHash h;
        KeyedTestType::instanceToKeyHash(nullptr, &h, &s);
        PRESCstReaderCollatorKeyHash k;
        std::memcpy(k.value, h.value, 16);
        k.length = 16;
        PRESCstReaderCollatorKeyedEntry *keyed = PRESCstReaderCollator_findInstance(queue, &k);
        return keyed == nullptr ? nullptr : keyed->registeredInstance;
    }

    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0x3};
    PRESTypePlugin plugin;
    PRESCstReaderCollatorProperty property;
    PRESCstReaderCollator *queue = nullptr;
};

/* Every count queue keeps equals a recount from its entries: polled,
 * counted and stored samples (with the writers' reservations), the user
 * data out of the plug-in, and per instance its entry, sample and history
 * counts and one not-alive sample exactly when it is disposed or has no
 * writers (with notAliveTaken, where the application took not-alive
 * samples, at most when). */
inline void expectRecount(PRESCstReaderCollator *queue, bool notAliveTaken = false)
{
    int32_t polledSamples = 0, counted = 0, own = 0;
    for (PRESCstReaderCollatorEntry *e = queue->polledHead; e != nullptr; e = e->polledNext) {
        polledSamples += e->sampleCount;
        if (e->counted) counted += e->sampleCount;
        EXPECT_NE(nullptr, e->instance);
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            if (reinterpret_cast<PRESCstReaderCollatorSample *>(n)->ownUserData) ++own;
        }
    }
    EXPECT_EQ(polledSamples, queue->polledCount);
    EXPECT_EQ(counted, queue->countedSampleCount);
    int32_t reserved = 0;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&queue->remoteWriterQueues);
         n != nullptr; n = REDAInlineListNode_getNext(n)) {
        reserved += reinterpret_cast<PRESCstReaderCollatorRemoteWriterQueue *>(
                        reinterpret_cast<char *>(n) -
                        offsetof(PRESCstReaderCollatorRemoteWriterQueue, queueLink))
                        ->reservedSampleCount;
    }
    EXPECT_EQ(counted + reserved, queue->storedSampleCount);
    EXPECT_EQ(own, KeyedTestType::loanedSamples());
    for (auto *r = queue->registeredInstancesHead; r != nullptr; r = r->next) {
        int32_t all = 0, countedHere = 0, notAlive = 0;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&r->entries); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            auto *e = reinterpret_cast<PRESCstReaderCollatorEntry *>(n);
            all += e->sampleCount;
            if (e->counted) countedHere += e->sampleCount;
            if (!e->hasData) {
                ++notAlive;
                EXPECT_EQ(r->notAliveEntry, e);
            }
        }
        EXPECT_EQ(all, r->entryCount);
        EXPECT_EQ(countedHere, r->samplesPerInstanceCount);
        EXPECT_EQ(countedHere, r->historyDepthCount);
        EXPECT_LE(notAlive, 1);
        const bool notAliveState = r->instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED ||
                                   r->instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS;
        if (notAliveTaken) {
            EXPECT_TRUE(notAlive == 0 || notAliveState);
        } else {
            EXPECT_EQ(notAlive == 1, notAliveState);
        }
    }
}

/* "N" or "R" per polled sample of queue, in reception order. */
inline std::string polledStates(const PRESCstReaderCollator *queue)
{
    std::string s;
    for (PRESCstReaderCollatorEntry *e = queue->polledHead; e != nullptr; e = e->polledNext) {
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            s += reinterpret_cast<PRESCstReaderCollatorSample *>(n)->state == PRES_SAMPLE_STATE_READ
                     ? "R"
                     : "N";
        }
    }
    return s;
}

/* The intervals of list as "first-last", in order. */
inline std::vector<std::string> intervalsOf(REDASequenceNumberIntervalList *list)
{
    std::vector<std::string> v;
    for (REDASequenceNumberInterval *i = REDASequenceNumberIntervalList_getFirstInterval(list);
         i != nullptr; i = REDASequenceNumberIntervalList_getNextInterval(list)) {
        v.push_back(std::to_string(REDASequenceNumber_toInt64(&i->first)) + "-" +
                    std::to_string(REDASequenceNumber_toInt64(&i->last)));
    }
    return v;
}

/* What one newData call reported (-1: not written). */
struct NewDataOutcome {
    int result = -1;
    int available = -1;
    int32_t lost = -1, lostReason = 0, rejected = -1, rejectedReason = 0;
    PRESCstReaderCollatorKeyHash key{};
};

/* The queue of writer guid on queue, its reliability kind as given.
 * Returns: it, or NULL. */
inline PRESCstReaderCollatorRemoteWriterQueue *remoteWriterOf(PRESCstReaderCollator *queue,
                                                             const MIGRtpsGuid &guid,
                                                             int32_t reliabilityKind = 1)
{
    const PRESReaderQueueRemoteWriterReliability reliability = {reliabilityKind, {1, 0}};
    int32_t reason = 0;
    return PRESCstReaderCollator_getRemoteWriterQueue(queue, &reason, nullptr, &guid, nullptr,
                                                      nullptr, nullptr, 0, 0, nullptr, &reliability,
                                                      0, 0);
}

/* received from w into queue at time 10 s, with the limits checked. */
inline NewDataOutcome receiveAt10(PRESCstReaderCollator *queue,
                                  PRESCstReaderCollatorRemoteWriterQueue *w,
                                  const MIGGeneratorSample *received)
{
    NewDataOutcome o;
    const JIXNtpTime now = {10, 0};
    o.result = PRESCstReaderCollator_newData(
        queue, &o.available, &o.lost, &o.lostReason, &o.rejected, &o.rejectedReason, &o.key,
        nullptr, w, nullptr, nullptr, 1, received, nullptr, nullptr, 0, -1, &now, &now, nullptr,
        nullptr, nullptr);
    return o;
}

/* Reads (take 0) or takes the samples of the instance of key in
 * sampleStates and gives the loans back. Returns: the samples read or
 * taken. */
inline int32_t accessInstanceSamples(PRESCstReaderCollator *queue,
                                     const PRESCstReaderCollatorKeyHash &key, int take,
                                     int32_t sampleStates)
{
    PRESInstanceHandle h;
    std::memcpy(h.keyHash, key.value, 16);
    h.length = 16;
    h.isValid = 1;
    void **data = nullptr;
    PRESLoanedSampleInfo **infos = nullptr;
    EXPECT_EQ(1, PRESCstReaderCollator_getSampleArrays(queue, &infos, &data));
    int32_t count = 0, fail = 0, instanceFail = 0;
    const auto access =
        take ? PRESCstReaderCollator_takeInstance : PRESCstReaderCollator_readInstance;
    EXPECT_EQ(1, access(queue, &fail, &instanceFail, &data, &count, &infos, &count, -1, &h,
                        sampleStates, -1, -1, -1, nullptr, nullptr, nullptr));
    PRESCstReaderCollator_finish(queue, data, count, infos, count, nullptr, nullptr, nullptr);
    PRESCstReaderCollator_returnSampleArrays(queue, &infos, &data);
    return count;
}

/* Takes every sample of the instance of key and gives the loans back.
 * Returns: the samples taken. */
inline int32_t takeInstanceSamples(PRESCstReaderCollator *queue,
                                   const PRESCstReaderCollatorKeyHash &key)
{
    return accessInstanceSamples(queue, key, 1, -1);
}

}  // namespace jixtest

#endif
