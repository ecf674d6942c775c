/* PsReaderReadFixture: enabled readers whose queues the service made, with
 * topic-query queues, fed by injected samples, and the read, loan and
 * handle helpers of the read and condition tests. Threads: the test's. */
#ifndef TESTS_PRESENTATION_PSREADERREADFIXTURE_H
#define TESTS_PRESENTATION_PSREADERREADFIXTURE_H

#include "presentation/PsReaderWriter.h"

#include "CstReaderCollatorOctets.h"
#include "PsServiceReaderQueueFixture.h"
#include "support/ScopedLogMasks.h"
#include "platform/Heap.h"

#include <cstdio>
#include <string>
#include <vector>

namespace psread {

using jixtest::KeyedTestSample;

/* Supplies enabled readers with real queues and the helpers to fill, read and inspect them.
   enabledReader() and addTopicQuery() take each new queue off the base fixture's list, and
   shutdownLayers() deletes it later. The add helpers write straight into whichever queue they are
   given, the reader's or a topic query's, without going through the reader. read() goes through
   the reader and lends samples, which stay on loan until finish() returns them; anyLoans() tells
   whether something is still out. Queues travel as void pointers, so the caller must pick the
   keyless or keyed helper that fits the reader's objectId. */
inline const MIGRtpsGuid kWriters[2] = {{0x0F0F0F0F, 1, 1, 0x102}, {0x0F0F0F0F, 1, 1, 0x102}};


/* A parameter array as the C interface passes it: one aligned heap buffer
 * holding the pointers and then the strings. */
inline char **parametersOf(const std::vector<std::string> &values)
{
    /* Pointers first, then each string with its terminator. With 8-byte pointers, {"a", "bcd"}
       needs 16 + 2 + 4 = 22 bytes, and the strings start at offsets 16 and 18. */
    size_t size = values.size() * sizeof(char *);
    for (const std::string &v : values) size += v.size() + 1;
    char **array = nullptr;
    /* An empty list still asks for one byte, so that null means a failed allocation and not an
       empty array. The caller owns the buffer, and one free releases the pointers and strings
       together. */
    if (JIXOsapiHeap_allocateBufferAligned(&array, size > 0 ? size : 1, 8) == nullptr) {
        return nullptr;
    }
    char *text = reinterpret_cast<char *>(array + values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        array[i] = text;
        std::memcpy(text, values[i].c_str(), values[i].size() + 1);
        text += values[i].size() + 1;
    }
    return array;
}

/* One read's loan, given back by finish(). */
struct Lent {
    void **samples = nullptr;
    PRESLoanedSampleInfo **infos = nullptr;
    /* Starts at -1 so that a read which set nothing differs from one that found nothing, which
       gives 0. finish() ignores both. */
    int32_t sampleCount = -1;
    int32_t infoCount = -1;
};

class ReaderReadFixture : public ReaderQueueFixture {
protected:
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0x3};

    void SetUp() override
    {
        ReaderQueueFixture::SetUp();
        group = makeSubscriber(0x1, PRES_ACCESS_SCOPE_TOPIC);
        /* Fatal, because the next statement dereferences the group and enabledReader() hands it to
           each reader. */
        ASSERT_NE(nullptr, group);
        ASSERT_EQ(PRES_RETCODE_OK,
                  PRESStatusCondition_initialize(&group->group.statusCondition, subscriberEA,
                                                 worker));
    }

    /* A reader of oid whose queue the service made, enabled; adjust
     * (optional) changes its QoS before the queue is made; history keeps
     * all by default. */
    PRESPsServiceReaderRW *enabledReader(uint32_t oid, int32_t maxSamplesPerRead = 256,
                                         void (*adjust)(PRESPsServiceReaderRW *) = nullptr,
                                         const PRESPsHistoryQos &history = {1, 0, 100})
    {
        PRESPsServiceReaderRW *rw = makeReader(group, oid);
        if (rw == nullptr) return nullptr;
        /* Runs before the queue is made, so the queue sees its changes. The two assignments after
           it win over it: a read limit or history set in adjust is lost and must be passed as an
           argument. */
        if (adjust != nullptr) adjust(rw);
        rw->qos.readerResourceLimits.maxSamplesPerRead = maxSamplesPerRead;
        rw->qos.history = history;
        /* injected samples carry no virtual sequence number, which a
         * duplicate-filtering keyless queue would drop */
        setProperties(rw, {{"dds.data_reader.state.filter_redundant_samples", "0"}});
        /* The EXPECT form is needed because a fatal assertion cannot be used in a function that
           returns a value. */
        EXPECT_EQ(PRES_RETCODE_OK,
                  PRESStatusCondition_initialize(&rw->reader.statusCondition, subscriberEA, worker));
        rw->queue = createQueue(rw, group);
        EXPECT_NE(nullptr, rw->queue);
        /* Drops the last queue of the base fixture's list, so it must come before another queue is
           created. Without it the queue would be deleted twice at shutdown. */
        queues.pop_back(); /* the reader's record owns it now */
        owned.push_back(rw);
        /* Must happen before addTopicQuery() appends to the list and before anyLoans() or
           shutdownLayers() walks it. */
        REDAInlineList_init(&rw->topicQueryQueues);
        /* Set last, once the queue and the list are in place. */
        rw->reader.state = PRES_PS_ENTITY_STATE_ENABLED;
        return rw;
    }

    /* A topic query of rw with a queue of its own (GUID objectId tq). */
    PRESPsReaderTopicQueryQueue *addTopicQuery(PRESPsServiceReaderRW *rw, uint32_t tq)
    {
        /* The reader's list links to nodes inside these records. A deque keeps its elements in
           place when it grows at the end; a vector could move them and break the links. */
        nodes.emplace_back();
        PRESPsReaderTopicQueryQueue *t = &nodes.back();
        std::memset(t, 0, sizeof *t);
        /* Filled in before the queue is created, since createQueue gets its address. */
        t->topicQueryGuid = {9, 9, 9, tq};
        t->queue = createQueue(rw, nullptr, nullptr, &t->topicQueryGuid);
        EXPECT_NE(nullptr, t->queue);
        queues.pop_back();
        REDAInlineList_addNodeToBackEA(&rw->topicQueryQueues, &t->node);
        return t;
    }

    void shutdownLayers() override
    {
        for (PRESPsServiceReaderRW *rw : owned) {
            /* The objectId decides the queue type for the reader's own queue and its topic query
               queues alike, so one test serves both deletions. */
            const bool keyless = PRESPsService_isKeylessQueueKind(rw->reader.guid.objectId) != 0;
            for (REDAInlineListNode *n = REDAInlineList_getFirst(&rw->topicQueryQueues);
                 n != nullptr; n = REDAInlineListNode_getNext(n)) {
                /* Holds only while node is the first member of the record, because the node's
                   address is taken as the record's. */
                auto *t = reinterpret_cast<PRESPsReaderTopicQueryQueue *>(n);
                /* Deletes the queue alone. The record stays in nodes, so the loop can still follow
                   its link. */
                if (t->queue != nullptr) deleteQueue(t->queue, keyless);
            }
            deleteQueue(rw->queue, keyless);
        }
        owned.clear();
        /* Comes last, after the queues that were made through the base fixture are gone. */
        ReaderQueueFixture::shutdownLayers();
    }

    /* Injects a sample; mustStore 0 accepts a refusal (a full queue). */
    void addKeyless(void *queue, int32_t a, bool mustStore = true)
    {
        const psrq::Data d = {a, a};
        /* The source time rises with the value, so a = 3 is stamped 13 s, while the reception time
           stays at 100 s. */
        const JIXNtpTime ts = {10 + a, 0}, now = {100, 0};
        int dataAvailable = 0;
        int32_t rejected = 0, reason = 0;
        const int stored = PRESPsReaderQueue_addSample(keyless(queue), &dataAvailable, &rejected,
                                                       &reason, jixtest::copyPlainSampleIn<psrq::Data>, &d, nullptr, kWriters,
                                                       &ts, 0, &now, &now, nullptr, nullptr,
                                                       nullptr);
        if (mustStore) {
            /* A fatal failure leaves just this helper; the calling test carries on. */
            ASSERT_EQ(1, stored);
        }
    }

    void addKeyed(void *queue, int32_t key, int32_t n = 1, bool mustStore = true)
    {
        for (int32_t i = 0; i < n; ++i) {
            KeyedTestSample s = jixtest::keyedTestSample(key);
            /* Tells the samples of one instance apart: key 3 with n = 2 stores "3.0" and "3.1",
               received at 100 s and 101 s. */
            std::snprintf(s.text, sizeof s.text, "%d.%d", key, i);
            const PRESCstReaderCollatorKeyHash k = jixtest::expectedHash(key);
            const JIXNtpTime now = {100 + i, 0};
            int32_t available = 0, lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
            PRESCstReaderCollatorKeyHash rejectedKey;
            const int stored = PRESCstReaderCollator_addSample(
                keyed(queue), &available, &lost, &lostReason, &rejected, &rejectedReason,
                &rejectedKey, jixtest::copyPlainSampleIn<KeyedTestSample>, &s, nullptr, kWriters, &k, nullptr,
                PRES_CST_READER_COLLATOR_ADD_DATA, &now, &now, nullptr, nullptr, nullptr);
            if (mustStore) {
                ASSERT_EQ(1, stored);
            }
        }
    }

    /* Builds the handle from the same expected hash that addKeyed() injects with, so it can be
       compared with the handle reported for that key. */
    static PRESInstanceHandle handleOf(int32_t key)
    {
        const PRESCstReaderCollatorKeyHash k = jixtest::expectedHash(key);
        PRESInstanceHandle h;
        std::memcpy(h.keyHash, k.value, sizeof h.keyHash);
        h.length = k.length;
        h.isValid = 1;
        return h;
    }
    static PRESInstanceHandle nilHandle()
    {
        PRESInstanceHandle h;
        std::memset(&h, 0, sizeof h);
        /* The length is that of a full hash although isValid stays 0, so validity must be read
           from isValid and not from the length. */
        h.length = 16;
        return h;
    }

    /* With take 0 the samples stay in the queue, with 1 they are removed. A read that matches
       nothing still has to return 1, with a count of 0. Each -1 passed for a state or stream
       leaves that choice unrestricted. */
    Lent read(PRESPsServiceReaderRW *rw, int take, int32_t max, int32_t streams,
              int32_t sampleStates = -1)
    {
        Lent l;
        int32_t reason = 0;
        EXPECT_EQ(1, PRESPsReader_readOrTakeI(&rw->reader, &reason, &l.samples, &l.sampleCount,
                                              &l.infos, &l.infoCount, take, max, sampleStates, -1,
                                              -1, streams, -1, nullptr, worker));
        EXPECT_EQ(l.sampleCount, l.infoCount);
        return l;
    }
    void finish(PRESPsServiceReaderRW *rw, Lent &l, int retryAllowed = 1)
    {
        /* An empty or failed read lent nothing, so there is nothing to return. The pointers in l
           are not cleared afterwards, so call this once for each read. */
        if (l.sampleCount <= 0) return;
        PRESPsReader_finish(&rw->reader, l.samples, l.sampleCount, l.infos, l.infoCount,
                            retryAllowed, worker);
    }
    /* The keyless values of a loan, in order. */
    static std::vector<int32_t> values(const Lent &l)
    {
        std::vector<int32_t> v;
        for (int32_t i = 0; i < l.sampleCount; ++i) {
            /* The cast is unchecked: use this for keyless readers and before finish(), while the
               samples are still on loan. */
            v.push_back(static_cast<psrq::Data *>(l.samples[i])->a);
        }
        return v;
    }
    /* The counterpart for keyed readers, whose samples have another type; the same rule about
       finish() applies. */
    static std::vector<int32_t> keys(const Lent &l)
    {
        std::vector<int32_t> v;
        for (int32_t i = 0; i < l.sampleCount; ++i) {
            v.push_back(static_cast<KeyedTestSample *>(l.samples[i])->key);
        }
        return v;
    }
    /* Looks at the reader's own queue and at those of its topic queries, since a read may lend
       from either. */
    bool anyLoans(PRESPsServiceReaderRW *rw)
    {
        const bool keylessReader = PRESPsService_isKeylessQueueKind(rw->reader.guid.objectId);
        auto loans = [&](void *q) {
            return keylessReader ? PRESPsReaderQueue_hasOutstandingLoans(keyless(q)) != 0
                                 : PRESCstReaderCollator_hasOutstandingLoans(keyed(q)) != 0;
        };
        bool any = loans(rw->queue);
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&rw->topicQueryQueues); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            auto *t = reinterpret_cast<PRESPsReaderTopicQueryQueue *>(n);
            if (t->queue != nullptr) any = any || loans(t->queue);
        }
        return any;
    }

    PRESPsServiceReaderGroupRW *group = nullptr;
    /* Readers whose queues shutdownLayers() has to delete; the reader records themselves are not
       freed here. */
    std::vector<PRESPsServiceReaderRW *> owned;
    std::deque<PRESPsReaderTopicQueryQueue> nodes;
};

} /* namespace psread */

#endif
