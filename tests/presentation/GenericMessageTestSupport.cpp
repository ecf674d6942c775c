/* GenericMessageTestSupport: plain access to the C interface's generic
 * message (GenericMessageTestSupport.h). */
#include "GenericMessageTestSupport.h"

#include "dds_c/infrastructure/DdsParticipantGenericMessage.h"

#include <cstring>

namespace {

DDS_ParticipantGenericMessage *of(void *m) { return static_cast<DDS_ParticipantGenericMessage *>(m); }
const DDS_ParticipantGenericMessage *of(const void *m)
{
    return static_cast<const DDS_ParticipantGenericMessage *>(m);
}

}  // namespace

void *genericMessage_create(const char *classId)
{
    DDS_ParticipantGenericMessage *m = DDS_ParticipantGenericMessagePluginSupport_create_data();
    if (m != nullptr && !DDSString_assign(&m->message_class_id, classId)) {
        DDS_ParticipantGenericMessagePluginSupport_destroy_data(m);
        return nullptr;
    }
    return m;
}

void genericMessage_destroy(void *message)
{
    DDS_ParticipantGenericMessagePluginSupport_destroy_data(of(message));
}

void genericMessage_setHeader(void *message, const GenericMessageHeader &h)
{
    DDS_ParticipantGenericMessage *m = of(message);
    std::memcpy(m->message_identity.source_guid.value, h.identity, 16);
    m->message_identity.sequence_number = h.sequenceNumber;
    std::memcpy(m->related_message_identity.source_guid.value, h.relatedIdentity, 16);
    m->related_message_identity.sequence_number = h.relatedSequenceNumber;
    std::memcpy(m->destination_endpoint_key.value, h.destinationEndpoint, 16);
    std::memcpy(m->source_endpoint_key.value, h.sourceEndpoint, 16);
}

GenericMessageHeader genericMessage_header(const void *message)
{
    const DDS_ParticipantGenericMessage *m = of(message);
    GenericMessageHeader h;
    std::memcpy(h.identity, m->message_identity.source_guid.value, 16);
    h.sequenceNumber = m->message_identity.sequence_number;
    std::memcpy(h.relatedIdentity, m->related_message_identity.source_guid.value, 16);
    h.relatedSequenceNumber = m->related_message_identity.sequence_number;
    std::memcpy(h.destinationEndpoint, m->destination_endpoint_key.value, 16);
    std::memcpy(h.sourceEndpoint, m->source_endpoint_key.value, 16);
    return h;
}

const char *genericMessage_classId(const void *message)
{
    const char *id = of(message)->message_class_id;
    return id != nullptr ? id : "";
}

int32_t genericMessage_kindOf(const void *message)
{
    return DDS_ParticipantGenericMessage_kindOfClassId(of(message)->message_class_id);
}

PRESTypePlugin *genericMessage_newPlugin() { return DDS_ParticipantGenericMessagePlugin_new(); }

void genericMessage_deletePlugin(PRESTypePlugin *plugin)
{
    DDS_ParticipantGenericMessagePlugin_delete(plugin);
}
