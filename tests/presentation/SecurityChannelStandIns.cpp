/* Recording doubles of the security channel's sample and write calls, on
 * the remote participant double (PresentationStandIns.h): messages are
 * counted tokens, returns are checked against what was handed out, and
 * writes and metadata stamps are recorded. Linked into the presentation
 * tests other than the channel's own, which runs the real channel.
 * Threads: any (the double's mutex). */
#include "PresentationStandIns.h"

#include "presentation/SecurityChannel.h"

#include <string>

int PRESSecurityChannel_write(PRESSecurityChannel *, int32_t serviceId, const MIGRtpsGuid *remoteGuid,
                              void *message, REDAWorker *worker)
{
    g_remoteParticipants.recordSecurity("write " + std::to_string(serviceId) + " " +
                                        std::to_string(remoteGuid->hostId));
    std::lock_guard<std::mutex> lock(g_remoteParticipants.callsMutex);
    g_remoteParticipants.writtenMessages.push_back(message);
    g_remoteParticipants.writeLevels.push_back(worker != nullptr ? worker->level : -1);
    return g_remoteParticipants.writeResult;
}

void *PRESSecurityChannel_getSample(PRESSecurityChannel *, int32_t serviceId, const void *source)
{
    RemoteParticipantDouble &d = g_remoteParticipants;
    std::lock_guard<std::mutex> lock(d.callsMutex);
    if (!d.getSampleResult) return nullptr;
    void *sample = &d.samplePool[d.nextSample++ % sizeof d.samplePool];
    d.liveSamples[sample] = serviceId;
    if (source != nullptr) {
        d.copiedFrom[sample] = source;
    } else {
        d.copiedFrom.erase(sample);
    }
    return sample;
}

int PRESSecurityChannel_returnSample(PRESSecurityChannel *, void *message, int32_t serviceId)
{
    RemoteParticipantDouble &d = g_remoteParticipants;
    d.recordSecurity("return " + std::to_string(serviceId));
    std::lock_guard<std::mutex> lock(d.callsMutex);
    auto it = d.liveSamples.find(message);
    if (it == d.liveSamples.end() || it->second != serviceId) {
        ++d.badReturns;
    } else {
        d.liveSamples.erase(it);
    }
    return 1;
}

int PRESSecurityChannel_generateSampleMetaData(PRESSecurityChannel *, int32_t serviceId,
                                               void *message,
                                               const PRESParticipantGenericMessage *related)
{
    RemoteParticipantDouble &d = g_remoteParticipants;
    std::lock_guard<std::mutex> lock(d.callsMutex);
    ++d.metadataStamps[message];
    d.lastRelated[message] = related == nullptr ? 0u : related->messageIdentity.sequenceNumber.low;
    (void)serviceId;
    return d.metadataResult;
}
