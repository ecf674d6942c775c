/* The keyless reader queue's test fixture: a live queue over the test
 * plug-in with a writer helper and a delivery through the receive entry
 * point; it checks at its end that every data sample went back.
 * Threads: the test's. */
#ifndef TESTS_PRESENTATION_PSREADERQUEUETESTFIXTURE_H
#define TESTS_PRESENTATION_PSREADERQUEUETESTFIXTURE_H

#include "PsReaderQueueTestSupport.h"

#include "platform/HeapTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace psrq {

inline const MIGRtpsGuid WRITER_A = {0x01010101, 2, 3, 0x102};
inline const MIGRtpsGuid WRITER_B = {0x02020202, 2, 3, 0x102};
inline const MIGRtpsGuid READER = {0x0A0A0A0A, 2, 3, 0x107};
inline const JIXNtpTime T0 = {100, 0};
inline const JIXNtpTime INFINITE = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};

inline JIXNtpTime at(double seconds)
{
    const int32_t sec = static_cast<int32_t>(seconds);
    return {100 + sec, static_cast<uint32_t>((seconds - sec) * 4294967296.0)};
}

/* A queue with a writer helper; checks at the end that every sample and
 * data sample went back. A queue it cannot make fails the test at once;
 * its helpers then hand the queue's functions nothing. */
class Queue {
public:
    explicit Queue(const PRESPsReaderQueueProperty *property = nullptr,
                   PRESContentFilterPolicy *policy = nullptr, void *databaseConnection = nullptr,
                   const PRESReaderQueueListener *listener = nullptr,
                   void *const listenerContext[5] = nullptr, void *sharedVirtualWriterList = nullptr,
                   void *readerRecord = nullptr)
        : plugin_(makePlugin())
    {
        PRESPsReaderQueueProperty p;
        if (property != nullptr) {
            p = *property;
        } else {
            PRESPsReaderQueueProperty_setDefault(&p);
            p.readerGuid = READER;
            p.reliabilityKind = 2;
        }
        base_ = outstandingSamples();
        const bool failureArmed = JIXOsapiHeapTestSupport_failurePending() != 0;
        q = PRESPsReaderQueue_new(&p, listener, listenerContext, &plugin_, nullptr, nullptr, policy,
                                  nullptr, databaseConnection, sharedVirtualWriterList, nullptr,
                                  readerRecord);
        /* A queue not made fails the test here, not at the first call
         * handed the NULL queue; one an armed allocation failure kept
         * from being made is the arming test's to check. */
        if (q == nullptr && !failureArmed) ADD_FAILURE() << "the queue could not be made";
    }
    ~Queue()
    {
        PRESPsReaderQueue_delete(q);
        EXPECT_EQ(outstandingSamples(), base_) << "data samples leaked";
    }
    PRESPsReaderQueueRemoteWriterQueue *writer(const MIGRtpsGuid &guid, int reliable = 1,
                                               int topicQuery = 0, int32_t serviceKind = 0)
    {
        if (q == nullptr) return nullptr;
        PRESReaderQueueRemoteWriterReliability r = {reliable ? 2 : 1, {0, 0}};
        int32_t reason = 0;
        return PRESPsReaderQueue_getRemoteWriterQueue(q, &reason, nullptr, &guid, nullptr, nullptr,
                                                      &INFINITE, 0, serviceKind, "role", &r, 0,
                                                      topicQuery);
    }
    /* Admits one sample through the receive entry point, the reliability
     * layer's lead being the writer's next committal and still missing (the
     * writer does not advance). Returns: newData's result. */
    bool deliver(PRESPsReaderQueueRemoteWriterQueue *w, const MIGGeneratorSample &s,
                 const JIXNtpTime &now, int32_t strength = 0, bool batch = false)
    {
        (void)batch; /* newData reads it from the sample */
        if (q == nullptr || w == nullptr) return false;
        const REDASequenceNumber lead = w->nextCommittalSn;
        lost = rejected = 0;
        return PRESPsReaderQueue_newData(q, &dataAvailable, &lost, &lostReason, &rejected,
                                         &rejectedReason, nullptr, w, &lead, &lead, 1, &s, nullptr,
                                         nullptr, strength, -1, &now, &now, &rcs, nullptr,
                                         nullptr) != 0;
    }
    bool deliverData(PRESPsReaderQueueRemoteWriterQueue *w, int64_t sn, int32_t a,
                     const JIXNtpTime &now, int32_t strength = 0, const JIXNtpTime *ts = nullptr,
                     const std::vector<char> *qos = nullptr)
    {
        const std::vector<char> data = payload(true, a, sn);
        MIGGeneratorSample s = received(true, sn, data, qos);
        if (ts != nullptr) {
            s.timestamp = *ts;
            s.presence = 1;
        }
        return deliver(w, s, now, strength);
    }
    /* The a fields of the readable samples, in order. */
    std::vector<int32_t> readable() const
    {
        std::vector<int32_t> out;
        if (q == nullptr) return out;
        for (PRESPsReaderQueueEntry *e = PRESPsReaderQueue_getFirstEntry(q); e != nullptr;
             e = PRESPsReaderQueue_getNextEntry(e)) {
            for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr;
                 n = REDAInlineListNode_getNext(n)) {
                const auto *s = reinterpret_cast<const PRESPsReaderQueueSample *>(n);
                out.push_back(s->data != nullptr ? static_cast<const Data *>(s->data)->a : -99);
            }
        }
        return out;
    }
    /* The type plug-in the queue borrows (a test may change its kind). */
    PRESTypePlugin &plugin() { return plugin_; }
    PRESPsReaderQueue *q = nullptr;
    int32_t lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
    int dataAvailable = 0;
    PRESReadConditionStateMask rcs = 0;

private:
    PRESTypePlugin plugin_;
    int base_ = 0;
};

}  // namespace psrq

#endif
