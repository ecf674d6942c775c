/* PsReaderQueueVirtualWriterFixture: what the keyless reader queue's
 * virtual writer list tests share: the list's queue property, two readers
 * of a group over one shared list, deliveries through the receive entry
 * point, and a queue whose copies wait in virtual writer queues with a
 * listener recording the timers asked for. Used by the virtual writer
 * list, waiting copy and durable reader state tests.
 * Threads: test thread only. */
#ifndef TESTS_PRESENTATION_PSREADERQUEUEVIRTUALWRITERFIXTURE_H
#define TESTS_PRESENTATION_PSREADERQUEUEVIRTUALWRITERFIXTURE_H

#include "presentation/PsReaderQueueImpl.h"

#include "CstReaderCollatorOctets.h"
#include "CstReaderCollatorTestSupport.h"
#include "PsReaderQueueTestNames.h"

#include "presentation/CstReaderCollatorImpl.h"

#include "netio/CapturingSenderFixture.h"
#include "rtps/Generator.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "ReaderQueueSqliteState.h"
#include "support/OdbcTestSupport.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using psrq::Batch;
using psrq::WriterInfos;
using psrq::originalWriter;

const MIGRtpsGuid RELAY = {0x03030303, 2, 3, 0x102};
const MIGRtpsGuid RELAY_2 = {0x04040404, 2, 3, 0x102};

inline PRESPsReaderQueueProperty listProperty(int32_t remoteVirtualWritersMax = -1)
{
    PRESPsReaderQueueProperty p;
    PRESPsReaderQueueProperty_setDefault(&p);
    p.readerGuid = psrq::READER;
    p.reliabilityKind = 2;
    p.historyKind = 1; /* keep all: every delivered sample stays readable */
    p.virtualWriterListKind = 1;
    p.remoteVirtualWriters = {2, remoteVirtualWritersMax, -1};
    return p;
}

/* Two readers of a group over one shared list of the given kind. */
struct GroupReaders {
    PRESTypePlugin plugin = psrq::makePlugin();
    PRESReaderQueueVirtualWriterList *shared;
    PRESPsReaderQueue *first = nullptr, *second = nullptr;

    /* sharedProperty: the shared list's (NULL: the defaults). */
    explicit GroupReaders(int32_t listKind,
                          const PRESReaderQueueVirtualWriterListProperty *sharedProperty = nullptr)
            : shared(PRESReaderQueueVirtualWriterList_new(sharedProperty, nullptr, nullptr))
    {
        if (shared == nullptr) return;
        PRESPsReaderQueueProperty p = listProperty();
        p.virtualWriterListKind = listKind;
        p.accessScope = 2;
        first = PRESPsReaderQueue_new(&p, nullptr, nullptr, &plugin, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, shared, nullptr, nullptr);
        p.readerGuid.objectId = 0x207;
        second = PRESPsReaderQueue_new(&p, nullptr, nullptr, &plugin, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, shared, nullptr, nullptr);
    }
    ~GroupReaders()
    {
        PRESPsReaderQueue_delete(first);
        PRESPsReaderQueue_delete(second);
        PRESReaderQueueVirtualWriterList_delete(shared);
    }
    bool made() const { return first != nullptr && second != nullptr; }
    static PRESPsReaderQueueRemoteWriterQueue *add(PRESPsReaderQueue *q, const MIGRtpsGuid &guid,
                                                   const MIGRtpsGuid *virtualGuid = nullptr,
                                                   int autopurge = 0)
    {
        int32_t reason = 0;
        PRESReaderQueueRemoteWriterReliability r = {2, {0, 0}};
        return PRESPsReaderQueue_getRemoteWriterQueue(q, &reason, nullptr, &guid, virtualGuid,
                                                      nullptr, &psrq::INFINITE, 0, 0, nullptr, &r,
                                                      autopurge, 0);
    }
};

/* Hands sample sn of w (data a; inline QoS qos, or none) to q through the
 * receive entry point, the reliability layer's lead being w's next
 * committal and still missing (w does not advance). OUT counts (may be NULL): lost, its reason, rejected, its
 * reason. Returns: whether data became available. */
inline int deliverThrough(PRESPsReaderQueue *q, PRESPsReaderQueueRemoteWriterQueue *w, int64_t sn,
                          int32_t a, const std::vector<char> *qos, int32_t *counts = nullptr)
{
    const std::vector<char> data = psrq::payload(true, a, sn);
    MIGGeneratorSample s = psrq::received(true, sn, data, qos);
    const REDASequenceNumber lead = w->nextCommittalSn;
    int dataAvailable = 0;
    int32_t unused[4] = {0, 0, 0, 0};
    int32_t *c = counts != nullptr ? counts : unused;
    c[0] = c[2] = 0;
    PRESReadConditionStateMask rcs = 0;
    PRESPsReaderQueue_newData(q, &dataAvailable, &c[0], &c[1], &c[2], &c[3], nullptr, w, &lead,
                              &lead, 1, &s, nullptr, nullptr, 0, -1, &T0, &T0, &rcs, nullptr,
                              nullptr);
    return dataAvailable;
}

/* Hands q sample sn (its a field a, the inline QoS qos when given) from
 * w, the lead sn, as its only sample; returns what the queue returned. */
inline int deliverFrom(PRESPsReaderQueue *q, PRESPsReaderQueueRemoteWriterQueue *w, int64_t sn,
                       int32_t a, const std::vector<char> *qos)
{
    const std::vector<char> data = psrq::payload(true, a, sn);
    const MIGGeneratorSample s = psrq::received(true, sn, data, qos);
    const REDASequenceNumber lead = REDASequenceNumber_fromInt64(sn);
    const REDASequenceNumber next = REDASequenceNumber_fromInt64(sn + 1);
    int available = 0;
    int32_t lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
    return PRESPsReaderQueue_newData(q, &available, &lost, &lostReason, &rejected,
                                     &rejectedReason, nullptr, w, &lead, &next, 1, &s, nullptr,
                                     nullptr, 0, -1, &T0, &T0, nullptr, nullptr, nullptr);
}

/* The a fields of q's readable entries (their first samples), in order. */
inline std::vector<int32_t> readableOf(PRESPsReaderQueue *q)
{
    std::vector<int32_t> out;
    for (PRESPsReaderQueueEntry *e = PRESPsReaderQueue_getFirstEntry(q); e != nullptr;
         e = PRESPsReaderQueue_getNextEntry(e)) {
        out.push_back(static_cast<const psrq::Data *>(e->firstSample.data)->a);
    }
    return out;
}

/* The service's listener, as a recorder of the timers asked for. */
struct Timers {
    std::vector<std::string> asked;
};
inline int onLost(const PRESReaderQueueListener *, void *const context[5],
                  PRESReaderQueueVirtualWriter *)
{
    static_cast<Timers *>(context[0])->asked.push_back("endpoint");
    return 1;
}
inline int onDiscovered(const PRESReaderQueueListener *, void *const context[5],
                        PRESReaderQueueVirtualWriter *)
{
    static_cast<Timers *>(context[0])->asked.push_back("initial data");
    return 1;
}
inline int onNewSample(const PRESReaderQueueListener *, void *const context[5],
                       PRESReaderQueueVirtualWriter *, PRESReaderQueueVirtualSample *s)
{
    static_cast<Timers *>(context[0])->asked.push_back(
        "sample " + std::to_string(REDASequenceNumber_toInt64(&s->virtualSn)));
    return 1;
}
inline int onSendAppAck(const PRESReaderQueueListener *, void *const[5]) { return 1; }

/* A queue whose copies wait in virtual writer queues (list kind 2), with
 * the recording listener and a finite data availability wait. */
struct WaitingQueue {
    Timers timers;
    void *context[5] = {&timers, nullptr, nullptr, nullptr, nullptr};
    PRESReaderQueueListener listener = {onLost, onDiscovered, onNewSample, onSendAppAck};
    PRESTypePlugin plugin = psrq::makePlugin();
    PRESPsReaderQueue *q = nullptr;
    PRESPsReaderQueueRemoteWriterQueue *writer = nullptr, *relay = nullptr, *relay2 = nullptr;
    int32_t lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;

    MIGRtpsGuid writerGuid;
    explicit WaitingQueue(int32_t maxRemoteWritersPerSample = 5,
                          const MIGRtpsGuid &writerGuid_ = WRITER_A,
                          int32_t maxSamplesPerRemoteWriter = -1)
            : writerGuid(writerGuid_)
    {
        PRESPsReaderQueueProperty p = listProperty();
        p.virtualWriterListKind = 2;
        p.maxRemoteWritersPerSample = maxRemoteWritersPerSample;
        p.maxSamplesPerRemoteWriter = maxSamplesPerRemoteWriter;
        p.availability.maxDataAvailabilityWaitingTime = {5, 0};
        q = PRESPsReaderQueue_new(&p, &listener, context, &plugin, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr);
        if (q == nullptr) return;
        writer = add(writerGuid);
        relay = add(RELAY);
        relay2 = add(WRITER_B);
    }
    ~WaitingQueue()
    {
        PRESPsReaderQueue_delete(q);
        EXPECT_EQ(0, psrq::outstandingSamples()) << "data samples leaked";
    }
    PRESPsReaderQueueRemoteWriterQueue *add(const MIGRtpsGuid &guid, int autopurge = 0)
    {
        PRESReaderQueueRemoteWriterReliability r = {2, {0, 0}};
        int32_t reason = 0;
        return PRESPsReaderQueue_getRemoteWriterQueue(q, &reason, nullptr, &guid, nullptr, nullptr,
                                                      &psrq::INFINITE, 0, 0, "role", &r, autopurge, 0);
    }
    /* A sample through w: a relay's names WRITER_A's virtualSn. */
    int deliver(PRESPsReaderQueueRemoteWriterQueue *w, int64_t sn, int64_t virtualSn, int32_t a)
    {
        const std::vector<char> qos = originalWriter(writerGuid, virtualSn);
        int32_t counts[4] = {lost, lostReason, rejected, rejectedReason};
        const int dataAvailable = deliverThrough(q, w, sn, a, w == writer ? nullptr : &qos, counts);
        lost = counts[0];
        lostReason = counts[1];
        rejected = counts[2];
        rejectedReason = counts[3];
        return dataAvailable;
    }
    std::vector<int32_t> readable() const { return readableOf(q); }
    bool heldBalances() const
    {
        return PRESPsReaderQueue_getPolledCount(q) + writer->heldCount + relay->heldCount +
                   relay2->heldCount ==
               PRESPsReaderQueue_getSamplesHeld(q);
    }
};

}  // namespace

#endif
