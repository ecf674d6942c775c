/* PsReaderQueueReceiveFixture: what the keyless reader queue's receive
 * tests share: the limits property, one newData call with everything it
 * reports, and the invariants of the held counts every call keeps. Used
 * by the receive and the room-making tests. Threads: test thread only. */
#ifndef TESTS_PRESENTATION_PSREADERQUEUERECEIVEFIXTURE_H
#define TESTS_PRESENTATION_PSREADERQUEUERECEIVEFIXTURE_H

#include "presentation/PsReaderQueueImpl.h"

#include "PsReaderQueueTestNames.h"

#include "presentation/PsServiceReaderQueue.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using psrq::Batch;

/* A queue property; a best-effort queue commits every writer's samples as
 * they come, a reliable one orders them. */
inline PRESPsReaderQueueProperty limits(int32_t historyKind, int32_t maxSamples, int32_t perWriter,
                                        bool reliable = true, int32_t depth = 100)
{
    PRESPsReaderQueueProperty p;
    PRESPsReaderQueueProperty_setDefault(&p);
    p.readerGuid = psrq::READER;
    p.reliabilityKind = reliable ? 2 : 1;
    p.historyKind = historyKind;
    p.historyDepth = depth;
    p.samples.maximal = maxSamples;
    p.maxSamplesPerRemoteWriter = perWriter;
    return p;
}

/* One newData call with everything it reports. */
struct Call {
    int result = 0;
    int dataAvailable = 0;
    int32_t lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
    uint32_t flags = 0;
};

/* nextRelevant -1 passes the lead: the lead is still missing, the writer
 * does not advance (0 passes "none missing"). */
inline Call newData(Queue &queue, PRESPsReaderQueueRemoteWriterQueue *w,
                    const MIGGeneratorSample &s, int64_t lead, int64_t nextRelevant = -1,
                    int32_t reserved = -1, int accept = 1)
{
    Call c;
    const REDASequenceNumber l = REDASequenceNumber_fromInt64(lead);
    const REDASequenceNumber nr =
        REDASequenceNumber_fromInt64(nextRelevant < 0 ? lead : nextRelevant);
    PRESReadConditionStateMask rcs = 0xFFFFFFFFu;
    c.result = PRESPsReaderQueue_newData(queue.q, &c.dataAvailable, &c.lost, &c.lostReason,
                                         &c.rejected, &c.rejectedReason, &c.flags, w, &l, &nr,
                                         accept, &s, nullptr, nullptr, 0, reserved, &T0, &T0, &rcs,
                                         nullptr, nullptr);
    EXPECT_EQ(rcs, PRESPsReaderQueue_getReadConditionState(queue.q)) << "always written";
    return c;
}

inline Call plain(Queue &queue, PRESPsReaderQueueRemoteWriterQueue *w, int64_t sn, int64_t lead,
                  int64_t nextRelevant = -1, int32_t reserved = -1)
{
    const std::vector<char> data = psrq::payload(true, static_cast<int32_t>(sn), sn);
    return newData(queue, w, psrq::received(true, sn, data), lead, nextRelevant, reserved);
}

/* One newData call for sample s of sequence number sn alone (the lead,
 * sn + 1 relevant next), of writer strength strength, the reliability
 * layer's count reserved (-1: none), received and stamped at at. */
inline Call deliverAlone(Queue &queue, PRESPsReaderQueueRemoteWriterQueue *w,
                         const MIGGeneratorSample &s, int64_t sn, int32_t strength = 0,
                         int32_t reserved = -1, const JIXNtpTime &at = T0)
{
    Call call;
    const REDASequenceNumber lead = REDASequenceNumber_fromInt64(sn);
    const REDASequenceNumber next = REDASequenceNumber_fromInt64(sn + 1);
    call.result = PRESPsReaderQueue_newData(
        queue.q, &call.dataAvailable, &call.lost, &call.lostReason, &call.rejected,
        &call.rejectedReason, &call.flags, w, &lead, &next, 1, &s, nullptr, nullptr, strength,
        reserved, &at, &at, nullptr, nullptr, nullptr);
    return call;
}

/* The invariants every call keeps: queue samples in use are the readable
 * and pending ones; the samples held add the writers' reservations. */
inline void expectBalanced(Queue &queue,
                           const std::vector<PRESPsReaderQueueRemoteWriterQueue *> &writers)
{
    int32_t pending = 0, held = 0;
    for (auto *w : writers) {
        pending += w->pendingCount;
        held += w->heldCount;
    }
    const int32_t polled = PRESPsReaderQueue_getPolledCount(queue.q);
    EXPECT_EQ(PRESPsReaderQueue_getSamplesInUse(queue.q), polled + pending);
    EXPECT_EQ(PRESPsReaderQueue_getSamplesHeld(queue.q), polled + held);
}

/* A call that neither lost nor refused a sample: it succeeded, the queue
 * reads readable and keeps its invariants. */
inline void expectKeptOrDroppedQuietly(
    Queue &queue, const Call &call, const std::vector<int32_t> &readable,
    const std::vector<PRESPsReaderQueueRemoteWriterQueue *> &writers)
{
    EXPECT_EQ(1, call.result);
    EXPECT_EQ(0, call.lost);
    EXPECT_EQ(0, call.rejected);
    EXPECT_EQ(readable, queue.readable());
    expectBalanced(queue, writers);
}

}  // namespace

#endif
