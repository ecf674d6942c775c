/* Fuzz entry: skipping and one-buffer decoding of a TypeObject must agree.
 * Byte 0 selects the byte order (bit 0: big-endian); the rest is the
 * stream. When the stream measures, a block of the measured size must
 * hold its layout with no octet past it; when both skip and decode
 * succeed they stop at the same octet. */
#include "../TypeObjectFuzzSupport.h"
#include "cdr/TypeObjectBuffer.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > (1 << 16)) return 0;
    const bool big = (data[0] & 1) != 0;
    std::vector<char> bytes(data + 1, data + size);
    JIXCdrStream skip{};
    typeobject_fuzz::attach(&skip, bytes.data(), bytes.size(), big);
    const int skipped = JIXCdrTypeObjectPlugin_skip(nullptr, &skip, 0, 1, nullptr);

    JIXCdrStream measure{};
    typeobject_fuzz::attach(&measure, bytes.data(), bytes.size(), big);
    uint32_t needed = 0;
    if (!JIXCdrTypeObjectPlugin_get_deserialized_sample_size(nullptr, &needed, 0, 1, 0, 0, &measure, nullptr)) {
        return 0;
    }
    if (needed > (1u << 26)) return 0;
    /* the block, with guard octets behind it */
    std::vector<uint64_t> block(needed / 8 + 16, 0);
    memset(block.data(), 0xA5, block.size() * 8);
    REDABufferManager bm{static_cast<int32_t>(needed), reinterpret_cast<char *>(block.data()),
                         reinterpret_cast<char *>(block.data()), 0};
    JIXCdrStream decode{};
    typeobject_fuzz::attach(&decode, bytes.data(), bytes.size(), big);
    JIXCdrTypeObject *to = nullptr;
    const int decoded = JIXCdrTypeObjectPlugin_deserialize_to_buffer(nullptr, &to, nullptr, &decode, 0, 1, &bm, nullptr);
    const uint8_t *guard = reinterpret_cast<const uint8_t *>(block.data());
    for (size_t i = needed; i < block.size() * 8; ++i) {
        if (guard[i] != 0xA5) __builtin_trap();
    }
    if (decoded && bm.errorCount != 0) __builtin_trap();
    if (decoded && skipped && decode.position != skip.position) __builtin_trap();
    return 0;
}
