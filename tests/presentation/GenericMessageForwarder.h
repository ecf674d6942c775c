/* GenericMessageForwarder: the builtin channel forwarder's generic
 * message operations in their least form, for presentation tests that
 * carry the C interface's messages over the real security channel
 * endpoints: the channel's stamp written into a message and a received
 * message's header read back, with the wire GUIDs and sequence numbers
 * converted, and the endpoints' creation property for the message. The
 * sample and loan operations stay each test's own.
 * Threads: none kept; each call works on its arguments only. Ownership:
 * nothing is kept; the messages stay their callers'. */
#ifndef TESTS_PRESENTATION_GENERICMESSAGEFORWARDER_H
#define TESTS_PRESENTATION_GENERICMESSAGEFORWARDER_H

#include "presentation/SecurityChannel.h"
#include "presentation/SecurityChannelLocalEndpoints.h"

#include "BuiltinChannelTestSupport.h"
#include "GenericMessageTestSupport.h"

#include <cstdint>
#include <cstring>

namespace genericmsg {

inline uint32_t wordAt(const uint8_t *octets)
{
    return static_cast<uint32_t>(octets[0]) << 24 | static_cast<uint32_t>(octets[1]) << 16 |
           static_cast<uint32_t>(octets[2]) << 8 | octets[3];
}

/* The GUID of 16 wire octets. */
inline MIGRtpsGuid guidOf(const uint8_t *g)
{
    return {wordAt(g), wordAt(g + 4), wordAt(g + 8), wordAt(g + 12)};
}

inline int64_t numberOf(const REDASequenceNumber &sn)
{
    return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(sn.high)) << 32 |
                                sn.low);
}

inline REDASequenceNumber snOf(int64_t n)
{
    return {static_cast<int32_t>(static_cast<uint64_t>(n) >> 32),
            static_cast<uint32_t>(static_cast<uint64_t>(n))};
}

/* transformSampleFromPres: the channel's stamp (presSample, a
 * PRESParticipantGenericMessage) written into the message *sampleOut;
 * the sending endpoint is the writer the identity names unless the
 * message already names one (endpoint tokens name the user endpoint). */
inline int fromPres(void *, void **sampleOut, const void *presSample)
{
    const auto *p = static_cast<const PRESParticipantGenericMessage *>(presSample);
    GenericMessageHeader h = genericMessage_header(*sampleOut);
    PRESSecurityChannel_guidToNetworkOrder(h.identity, &p->messageIdentity.sourceGuid);
    h.sequenceNumber = numberOf(p->messageIdentity.sequenceNumber);
    PRESSecurityChannel_guidToNetworkOrder(h.relatedIdentity,
                                           &p->relatedMessageIdentity.sourceGuid);
    h.relatedSequenceNumber = numberOf(p->relatedMessageIdentity.sequenceNumber);
    const uint8_t zero[16] = {};
    if (std::memcmp(h.sourceEndpoint, zero, sizeof zero) == 0) {
        std::memcpy(h.sourceEndpoint, h.identity, 16);
    }
    genericMessage_setHeader(*sampleOut, h);
    return 1;
}

/* transformSampleToPres: the received message's header into the
 * dispatch's storage *presSampleOut. */
inline int toPres(void *, void **presSampleOut, const void *sample)
{
    const GenericMessageHeader h = genericMessage_header(sample);
    auto *p = static_cast<PRESParticipantGenericMessage *>(*presSampleOut);
    p->messageIdentity.sourceGuid = guidOf(h.identity);
    p->messageIdentity.sequenceNumber = snOf(h.sequenceNumber);
    p->relatedMessageIdentity.sourceGuid = guidOf(h.relatedIdentity);
    p->relatedMessageIdentity.sequenceNumber = snOf(h.relatedSequenceNumber);
    p->sourceEndpointGuid = guidOf(h.sourceEndpoint);
    p->destinationEndpointGuid = guidOf(h.destinationEndpoint);
    return 1;
}

inline void returnLoan(void *, void *) {}

/* The security endpoints of service 0 for the C interface's message
 * (plugin, borrowed), with the builtin settings the liveliness channel's
 * tests use. */
inline PRESSecurityChannelLocalEndpointsProperty localEndpointsProperty(PRESTypePlugin *plugin)
{
    const PRESInterParticipantProperty settings = builtinchannels::livelinessChannelProperty();
    PRESSecurityChannelLocalEndpointsProperty p;
    p.serviceId = 0;
    p.typePlugin = plugin;
    p.kindOf = genericMessage_kindOf;
    p.writerProperty = settings.writerProperty;
    p.readerProperty = settings.readerProperty;
    return p;
}

}  // namespace genericmsg

#endif
