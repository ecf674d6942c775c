/* BuiltinChannelTestSupport: what the tests of the builtin channels read
 * back from a participant: the liveliness channel's settings they create
 * it with, a ping destination's reference count and the time of a locator
 * record. Threads: the caller's worker; each read enters the areas it
 * needs. */
#ifndef TESTS_PRESENTATION_BUILTINCHANNELTESTSUPPORT_H
#define TESTS_PRESENTATION_BUILTINCHANNELTESTSUPPORT_H

#include "presentation/InterParticipantChannel.h"
#include "presentation/LocatorParticipantTable.h"
#include "presentation/LocatorPingChannel.h"
#include "presentation/ParticipantImpl.h"

#include <cstring>
#include <utility>

namespace builtinchannels {

/* The liveliness channel in service 0 with the default endpoint settings,
 * heartbeats every 100 ms (as "participant_message_writer" gives them), a
 * reliable reader and a data limit of 4. */
inline PRESInterParticipantProperty livelinessChannelProperty()
{
    PRESInterParticipantProperty p;
    std::memset(&p, 0, sizeof p);
    p.readerProperty = *PRESPsServiceReaderProperty_getDefault();
    p.writerProperty = *PRESPsServiceWriterProperty_getDefault();
    PRESPsReliableWriterSettings &r = p.writerProperty.protocol.reliable;
    r.heartbeatPeriod = {0, JIXNtpTime_fracFromNanosec(100000000)};
    r.fastHeartbeatPeriod = r.heartbeatPeriod;
    r.lateJoinerHeartbeatPeriod = r.heartbeatPeriod;
    r.maxHeartbeatRetries = 10;
    r.maxNackResponseDelay = {0, JIXNtpTime_fracFromNanosec(200000000)};
    p.serviceId = 0;
    p.dataMaxLength = 4;
    p.readerReliable = 1;
    return p;
}

/* 1 when a is later than b. */
inline bool later(const JIXNtpTime &a, const JIXNtpTime &b)
{
    return a.sec > b.sec || (a.sec == b.sec && a.frac > b.frac);
}

/* The reference count of locator in c's ping destinations (0: absent) and
 * the number of destinations; {-1, -1} when the list cannot be read. */
inline std::pair<int32_t, int32_t> destinationCountOf(PRESLocatorPingChannel *c,
                                                      const JIXNetioLocator &locator,
                                                      REDAWorker *worker)
{
    int32_t references = 0;
    int32_t size = 0;
    JIXNetioLocatorInlineListNode *first = nullptr;
    if (!JIXNetioDestinationList_startIteration(&c->destinationList, &first, worker)) {
        return {-1, -1};
    }
    for (REDAInlineListNode *n = first != nullptr ? &first->node : nullptr; n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        const auto *node = reinterpret_cast<const JIXNetioLocatorInlineListNode *>(n);
        ++size;
        if (JIXNetioLocator_compare(&node->locator, &locator) == 0) references = node->referenceCount;
    }
    JIXNetioDestinationList_endIteration(&c->destinationList, worker);
    return {references, size};
}

/* The time of participant's locator record (prefix, locator), or {-1, 0}
 * when there is none. */
inline JIXNtpTime locatorStampOf(PRESParticipant *participant, const MIGRtpsGuid &prefix,
                                 const JIXNetioLocator &locator, REDAWorker *worker)
{
    JIXNtpTime out = {-1, 0};
    PRESLocatorPingIterator it;
    if (!PRESLocatorParticipantTable_getIterator(participant, &it, worker)) return out;
    while (PRESLocatorParticipantTable_getNextLocatorPing(participant, &it)) {
        const uint32_t *k = reinterpret_cast<const uint32_t *>(it.key);
        if (k[0] == prefix.hostId && k[1] == prefix.appId && k[2] == prefix.instanceId &&
            JIXNetioLocator_compare(&it.readWriteArea->locator, &locator) == 0) {
            out = it.readWriteArea->timestamp;
        }
    }
    PRESLocatorParticipantTable_returnIterator(participant, &it);
    return out;
}

}  // namespace builtinchannels

#endif
