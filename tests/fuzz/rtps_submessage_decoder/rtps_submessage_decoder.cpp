/* Fuzz entry: the submessage body decoders, called directly. The input is
 * a submessage id, its flags octet, the offset to the inline QoS (two
 * octets, little-endian, counted from the body; for INFO_REPLY non-zero
 * picks this implementation's own form) and then the body, copied
 * to a buffer of its exact length so any read past it is caught. Checked
 * for every decoder: what it consumed lies inside the body and so does
 * every stretch its output points at; a decoded body cut to what was
 * consumed decodes the same way, and cut one octet short of its fixed
 * fields fails. */
#include "../../rtps/SubmessageDecoderTestSupport.h"

#include <cstdint>
#include <vector>

namespace {

[[noreturn]] void fail() { __builtin_trap(); }

decodertest::Decoded decode(uint8_t id, uint8_t flags, int32_t octetsToInlineQos,
                            const std::vector<char> &body)
{
    const decodertest::Decoded d =
        decodertest::decodeBody(id, flags, octetsToInlineQos, body.empty() ? nullptr : body.data(),
                                static_cast<int32_t>(body.size()));
    if (!decodertest::keepsPromises(d, body.data(), static_cast<int32_t>(body.size()))) fail();
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4 || size > 70000) return 0;
    const uint8_t id = data[0];
    const uint8_t flags = data[1];
    const int32_t octetsToInlineQos = data[2] | (data[3] << 8);
    const std::vector<char> body(data + 4, data + size);
    const decodertest::Decoded whole = decode(id, flags, octetsToInlineQos, body);
    if (!whole.known || whole.consumed < 0) return 0;
    /* Whatever follows the consumed octets was never looked at. */
    const std::vector<char> exact(body.begin(), body.begin() + whole.consumed);
    const decodertest::Decoded again = decode(id, flags, octetsToInlineQos, exact);
    if (again.consumed != whole.consumed) fail();
    /* One octet short of the fixed fields (and what they announce) fails. */
    const int32_t minimum = whole.consumed - whole.tail;
    if (minimum > 0) {
        const std::vector<char> shorter(body.begin(), body.begin() + (minimum - 1));
        if (decode(id, flags, octetsToInlineQos, shorter).consumed != MIG_SUBMESSAGE_DECODE_SHORT) {
            fail();
        }
    }
    return 0;
}
