/* GenericMessageTestSupport: plain access to the C interface's generic
 * message (GenericMessageTestSupport.h). */
#include "GenericMessageTestSupport.h"

#include "dds_c/infrastructure/DdsParticipantGenericMessage.h"

#include <cstring>

namespace {

// The cast from void is unchecked, so a pointer handed to these functions must be to a
// DDS_ParticipantGenericMessage, such as one genericMessage_create returned.
DDS_ParticipantGenericMessage *of(void *m) { return static_cast<DDS_ParticipantGenericMessage *>(m); }
const DDS_ParticipantGenericMessage *of(const void *m)
{
    return static_cast<const DDS_ParticipantGenericMessage *>(m);
}

}  // namespace

void *genericMessage_create(const char *classId)
{
    DDS_ParticipantGenericMessage *m = DDS_ParticipantGenericMessagePluginSupport_create_data();
    // A message whose class id cannot be stored is destroyed here, so the caller gets either a
    // message with its class id set or null, and has nothing to free on failure.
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

// Overwrites all six header fields together and leaves the class id and the data holders alone. To
// change one field, read the header with genericMessage_header first, as fromPres does.
void genericMessage_setHeader(void *message, const GenericMessageHeader &h)
{
    DDS_ParticipantGenericMessage *m = of(message);
    // GUID octets are copied as they stand, with no byte swapping: a first word of 0x01020304 must
    // already lie in h.identity as 01 02 03 04, which is how wordAt reads it back.
    std::memcpy(m->message_identity.source_guid.value, h.identity, 16);
    m->message_identity.sequence_number = h.sequenceNumber;
    std::memcpy(m->related_message_identity.source_guid.value, h.relatedIdentity, 16);
    m->related_message_identity.sequence_number = h.relatedSequenceNumber;
    std::memcpy(m->destination_endpoint_key.value, h.destinationEndpoint, 16);
    std::memcpy(m->source_endpoint_key.value, h.sourceEndpoint, 16);
}

// The result is a copy, so it stays usable after the message is changed or destroyed.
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

// The pointer returned is the message's own string, not a copy, so it must not outlive the
// message.
const char *genericMessage_classId(const void *message)
{
    const char *id = of(message)->message_class_id;
    return id != nullptr ? id : "";
}

const char *genericMessage_text(const void *message)
{
    // The const is cast away only to obtain the element reference; nothing is written through it.
    auto *m = const_cast<DDS_ParticipantGenericMessage *>(of(message));
    const DDS_DataHolder *h = DDS_DataHolderSeq_get_reference(&m->message_data, 0);
    return h != nullptr && h->class_id != nullptr ? h->class_id : "";
}

bool genericMessage_setText(void *message, const char *text)
{
    DDS_ParticipantGenericMessage *m = of(message);
    // The holder must exist before its reference is taken, since a new message may have none.
    if (!DDS_DataHolderSeq_ensure_length(&m->message_data, 1, 1)) return false;
    DDS_DataHolder *h = DDS_DataHolderSeq_get_reference(&m->message_data, 0);
    return h != nullptr && DDSString_assign(&h->class_id, text);
}

bool genericMessage_copy(void *message, const void *source)
{
    return DDS_ParticipantGenericMessage_copy(of(message), of(source)) != 0;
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
