/* Fuzz entry: DDS_DataHolderSeq_deserialize_from_cdr_buffer over outside
 * octets. A read that succeeds is written again and read back, and must
 * give the same holders; a read never grows past one element per four
 * octets of input (the allocation cap the reader keeps). */
#include "dds_c/infrastructure/DdsDataHolderCdr.h"
#include "dds_c/infrastructure/DdsSequenceExtras.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

bool sameText(const char *a, const char *b)
{
    const char *x = a != nullptr ? a : "";
    const char *y = b != nullptr ? b : "";
    return std::strcmp(x, y) == 0;
}

bool sameHolders(DDS_DataHolderSeq *a, DDS_DataHolderSeq *b)
{
    if (DDS_DataHolderSeq_get_length(a) != DDS_DataHolderSeq_get_length(b)) return false;
    for (DDS_Long i = 0; i < DDS_DataHolderSeq_get_length(a); ++i) {
        DDS_DataHolder *x = DDS_DataHolderSeq_get_reference(a, i);
        DDS_DataHolder *y = DDS_DataHolderSeq_get_reference(b, i);
        if (!sameText(x->class_id, y->class_id)) return false;
        const DDS_Long n = DDS_PropertySeq_get_length(&x->properties);
        if (n != DDS_PropertySeq_get_length(&y->properties)) return false;
        for (DDS_Long p = 0; p < n; ++p) {
            DDS_Property_t *u = DDS_PropertySeq_get_reference(&x->properties, p);
            DDS_Property_t *v = DDS_PropertySeq_get_reference(&y->properties, p);
            if (!sameText(u->name, v->name) || !sameText(u->value, v->value)) return false;
        }
        const DDS_Long m = DDS_BinaryPropertySeq_get_length(&x->binary_properties);
        if (m != DDS_BinaryPropertySeq_get_length(&y->binary_properties)) return false;
        for (DDS_Long p = 0; p < m; ++p) {
            DDS_BinaryProperty_t *u = DDS_BinaryPropertySeq_get_reference(&x->binary_properties, p);
            DDS_BinaryProperty_t *v = DDS_BinaryPropertySeq_get_reference(&y->binary_properties, p);
            if (!sameText(u->name, v->name) || !DDS_OctetSeq_equals(&u->value, &v->value)) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20)) return 0;
    DDS_DataHolderSeq read = {};
    const DDS_Boolean ok = DDS_DataHolderSeq_deserialize_from_cdr_buffer(
        &read, reinterpret_cast<const char *>(data), static_cast<DDS_UnsignedLong>(size));
    if (static_cast<size_t>(DDS_DataHolderSeq_get_maximum(&read)) > size / 4 + 1) std::abort();
    if (ok) {
        DDS_UnsignedLong length = 0;
        if (!DDS_DataHolderSeq_serialize_to_cdr_buffer(nullptr, &length, &read)) std::abort();
        std::vector<char> buffer(length);
        DDS_UnsignedLong written = length;
        if (!DDS_DataHolderSeq_serialize_to_cdr_buffer(buffer.data(), &written, &read) ||
            written != length) {
            std::abort();
        }
        DDS_DataHolderSeq again = {};
        if (!DDS_DataHolderSeq_deserialize_from_cdr_buffer(&again, buffer.data(), written) ||
            !sameHolders(&read, &again)) {
            std::abort();
        }
        DDS_DataHolderSeq_finalize(&again);
    }
    DDS_DataHolderSeq_finalize(&read);
    return 0;
}
