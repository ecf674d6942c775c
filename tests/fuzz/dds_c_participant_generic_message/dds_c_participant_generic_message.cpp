/* Fuzz entry: a generic message read from outside octets (header first,
 * either byte order). A read that succeeds is written again in its own
 * byte order, must take exactly the octets the size query gives, and must
 * read back into the same bytes; a read never makes more data holders than
 * one per 12 octets of input. */
#include "dds_c/infrastructure/DdsParticipantGenericMessage.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

std::vector<char> write(const DDS_ParticipantGenericMessage &message, uint16_t id)
{
    const uint32_t size =
        DDS_ParticipantGenericMessagePlugin_get_serialized_sample_size(nullptr, 1, id, 0, &message);
    std::vector<char> buffer(size, 0);
    JIXCdrStream stream;
    JIXCdrStream_init(&stream);
    JIXCdrStream_attachBuffer(&stream, buffer.data(), static_cast<int>(buffer.size()));
    if (!DDS_ParticipantGenericMessagePlugin_serialize(nullptr, &message, &stream, 1, id, 1,
                                                       nullptr) ||
        JIXCdrStream_getCurrentPositionOffset(&stream) != static_cast<int32_t>(size)) {
        std::abort();
    }
    return buffer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20)) return 0;
    DDS_ParticipantGenericMessage read = {};
    if (!DDS_ParticipantGenericMessage_initialize(&read)) return 0;
    const DDS_Boolean ok = DDS_ParticipantGenericMessagePlugin_deserialize_from_cdr_buffer(
        &read, reinterpret_cast<const char *>(data), static_cast<DDS_UnsignedLong>(size));
    if (static_cast<size_t>(DDS_DataHolderSeq_get_maximum(&read.message_data)) > size / 12 + 1) {
        std::abort();
    }
    if (ok && size >= 2) {
        const uint16_t id = data[1] & 1u; /* CDR_BE or CDR_LE, as the input's header */
        const std::vector<char> first = write(read, id);
        DDS_ParticipantGenericMessage again = {};
        if (!DDS_ParticipantGenericMessage_initialize(&again) ||
            !DDS_ParticipantGenericMessagePlugin_deserialize_from_cdr_buffer(
                &again, first.data(), static_cast<DDS_UnsignedLong>(first.size())) ||
            write(again, id) != first) {
            std::abort();
        }
        DDS_ParticipantGenericMessage_finalize(&again);
    }
    DDS_ParticipantGenericMessage_finalize(&read);
    return 0;
}
