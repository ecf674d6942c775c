/* The keyless reader queue's pass-on suites (PsReaderQueuePassOnTest.cpp,
 * PsReaderQueueEarlierEntriesTest.cpp): a reliable or best-effort reader
 * with one acceptance step on, one newData call with the reliability
 * layer's lead and next, and a plain DATA stamped at a given second.
 * Threads: the test's. */
#ifndef TESTS_PRESENTATION_PSREADERQUEUEPASSONSUPPORT_H
#define TESTS_PRESENTATION_PSREADERQUEUEPASSONSUPPORT_H

#include "PsReaderQueueTestFixture.h"

#include <vector>

namespace psrq {

/* Which acceptance step is on. */
enum class Step { NONE, OLD_SAMPLES, DESTINATION_ORDER, TIME_FILTER, OWNERSHIP };

inline PRESPsReaderQueueProperty propertyFor(Step step, int32_t historyKind, int32_t maxSamples,
                                             bool reliable = true)
{
    PRESPsReaderQueueProperty p;
    PRESPsReaderQueueProperty_setDefault(&p);
    p.readerGuid = READER;
    p.reliabilityKind = reliable ? 2 : 1;
    p.historyKind = historyKind;
    p.historyDepth = 100;
    p.samples.maximal = maxSamples;
    p.filterOldSamples = step == Step::OLD_SAMPLES ? 1 : 0;
    p.destinationOrderKind = step == Step::DESTINATION_ORDER ? 1 : 0;
    if (step == Step::TIME_FILTER) p.minimumSeparation = {10, 0};
    if (step == Step::OWNERSHIP) p.ownershipKind = 1;
    return p;
}

/* What one newData call answered. */
struct Call {
    int result = 0;
    int dataAvailable = 0;
    int32_t lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
};

/* One newData call of w's sample s, the reliability layer's lead and next
 * being lead and next, received at at with the writer's strength. */
inline Call newData(Queue &queue, PRESPsReaderQueueRemoteWriterQueue *w,
                    const MIGGeneratorSample &s, int64_t lead, int64_t next,
                    const JIXNtpTime &at, int32_t strength)
{
    Call c;
    const REDASequenceNumber l = REDASequenceNumber_fromInt64(lead);
    const REDASequenceNumber n = REDASequenceNumber_fromInt64(next);
    c.result = PRESPsReaderQueue_newData(queue.q, &c.dataAvailable, &c.lost, &c.lostReason,
                                         &c.rejected, &c.rejectedReason, nullptr, w, &l, &n, 1,
                                         &s, nullptr, nullptr, strength, -1, &at, &at, nullptr,
                                         nullptr, nullptr);
    return c;
}

/* A plain DATA of value a stamped at sec seconds. */
struct Plain {
    Plain(int64_t sn, int32_t a, int32_t sec) : data(payload(true, a, sn))
    {
        s = received(true, sn, data);
        s.timestamp = {sec, 0};
        s.presence = 1;
    }
    std::vector<char> data;
    MIGGeneratorSample s;
};

}  // namespace psrq

#endif
