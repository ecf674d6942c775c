/* InterParticipantChannelService: a service (its record first) standing
 * in for the publication service where the builtin channels assert and
 * remove a peer's remote endpoints: it keeps every GUID and property it is
 * given and answers refusals[object id] where one is set.
 * Threads: the test's. */
#ifndef TESTS_PRESENTATION_INTERPARTICIPANTCHANNELSERVICE_H
#define TESTS_PRESENTATION_INTERPARTICIPANTCHANNELSERVICE_H

#include "presentation/ParticipantEndpoint.h"
#include "presentation/PsServiceRemoteEndpoint.h"

#include "PresentationStandIns.h"

#include <map>
#include <vector>

struct ChannelService {
    RecordingService rec{"ps"};
    std::vector<MIGRtpsGuid> asserted;
    std::vector<PRESPsServiceRemoteWriterProperty> writers;
    std::vector<PRESPsServiceRemoteReaderProperty> readers;
    std::vector<MIGRtpsGuid> removed;
    std::map<uint32_t, int> refusals;
    int removeResult = 1;

    ChannelService()
    {
        rec.base.assertRemoteEndpoint = reinterpret_cast<PRESServiceUntypedSlot>(assertRemote);
        rec.base.removeRemoteEndpoint = reinterpret_cast<PRESServiceUntypedSlot>(removeRemote);
    }
    static int assertRemote(PRESService *s, int *failReason, const void *data,
                            const void *property, REDAWorker *)
    {
        auto *self = reinterpret_cast<ChannelService *>(s);
        const MIGRtpsGuid guid = *static_cast<const MIGRtpsGuid *>(data);
        self->asserted.push_back(guid);
        const uint32_t kind = guid.objectId & 0x3Fu;
        if (kind == 0x02u || kind == 0x03u) {
            self->writers.push_back(*static_cast<const PRESPsServiceRemoteWriterProperty *>(property));
        } else {
            self->readers.push_back(*static_cast<const PRESPsServiceRemoteReaderProperty *>(property));
        }
        const auto refusal = self->refusals.find(guid.objectId);
        *failReason = refusal == self->refusals.end() ? PRES_RETCODE_OK : refusal->second;
        return refusal == self->refusals.end();
    }
    static int removeRemote(PRESService *s, int *failReason, const MIGRtpsGuid *guid, REDAWorker *)
    {
        auto *self = reinterpret_cast<ChannelService *>(s);
        self->removed.push_back(*guid);
        if (failReason != nullptr) {
            *failReason = self->removeResult ? PRES_RETCODE_OK : PRES_RETCODE_NOT_FOUND;
        }
        return self->removeResult;
    }
};

#endif
