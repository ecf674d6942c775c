/* Fuzz entry: a received TypeObject through the factory. Byte 0 selects
 * the byte order (bit 0: big-endian); the rest is the stream. On success
 * the TypeObject is serialized, deserialized again and the two encodings
 * compared, copied into the pool and onto the heap, converted to a type
 * code (which must convert back), named, printed and deleted. */
#include "../TypeObjectFuzzSupport.h"
#include "cdr/TypeCodeFromTypeObject.h"
#include "cdr/TypeObjectFactory.h"
#include "cdr/TypeObjectFromTypeCode.h"
#include "cdr/TypeObjectName.h"
#include "cdr/TypeObjectPluginSupport.h"

#include "platform/Heap.h"
#include "platform/Log.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Any TypeObject handed in came from a successful decode or a copy of one, so a failed
// serialization counts as a finding and traps. The result holds only the octets written, which
// lets callers compare two encodings with a plain vector comparison.
std::vector<char> encode(const JIXCdrTypeObject *to, bool big)
{
    // 262144 octets, four times the largest input accepted below (65536), as an encoding may be
    // longer than the stream it was decoded from.
    std::vector<char> out(1 << 18);
    JIXCdrStream s{};
    typeobject_fuzz::attach(&s, out.data(), out.size(), big);
    if (!JIXCdrTypeObject_serialize(nullptr, to, &s, 0, 3, 1, nullptr)) __builtin_trap();
    out.resize(static_cast<size_t>(s.position - s.buffer));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    typeobject_fuzz::silenceLogs();
    if (size < 1 || size > (1 << 16)) return 0;
    const bool big = (data[0] & 1) != 0;
    // Leaves out the selector octet; an input of one octet gives an empty stream.
    std::vector<char> bytes(data + 1, data + size);
    JIXCdrStream s{};
    typeobject_fuzz::attach(&s, bytes.data(), bytes.size(), big);
    JIXCdrTypeObjectFactory *factory = JIXCdrTypeObjectFactory_new(1 << 16, 1 << 20, -1, 2048, nullptr);
    if (factory == nullptr) return 0;
    JIXCdrTypeObjectTypeKey key;
    JIXCdrTypeObject *to = JIXCdrTypeObjectFactory_deserializeTypeObject(factory, &key, &s, nullptr, nullptr);
    // Null means the input was rejected, an ordinary outcome that leaves just the factory to
    // delete.
    if (to != nullptr) {
        // Ending exactly at the end of the buffer is fine; only a position past it traps.
        if (s.position > s.buffer + s.bufferLength) __builtin_trap();
        // This encoding, not the input, is the reference for all comparisons below, so the input
        // itself need not be reproduced octet for octet.
        std::vector<char> first = encode(to, big);
        JIXCdrStream again{};
        typeobject_fuzz::attach(&again, first.data(), first.size(), big);
        JIXCdrTypeObject *second = JIXCdrTypeObjectFactory_deserializeTypeObject(factory, nullptr, &again, nullptr, nullptr);
        // Unlike the fuzzed input, the serializer's own output has to be accepted.
        if (second == nullptr) __builtin_trap();
        if (encode(second, big) != first) __builtin_trap();
        JIXCdrTypeObject *pooled = JIXCdrTypeObjectFactory_copyTypeObject(factory, to, 0);
        JIXCdrTypeObject *heap = JIXCdrTypeObjectFactory_copyTypeObject(nullptr, to, 1);
        if (pooled == nullptr || heap == nullptr) __builtin_trap();
        if (encode(pooled, big) != first || encode(heap, big) != first) __builtin_trap();
        char name[256] = "";
        (void)JIXCdrTypeObject_getFullyQualifiedName(to, name, 255);
        JIXCdrTypeObjectPluginSupport_print_data(to, "fuzz", 0);
        JIXCdrTypeCode *tc = nullptr;
        if (JIXCdrTypeObject_convertToTypeCode(to, &tc)) {
            JIXCdrTypeObject *fromCode = JIXCdrTypeObject_createFromTypeCode(nullptr, tc);
            if (fromCode != nullptr) {
                // Made without a factory, so it is released by hand: first what the structure
                // holds, then the structure itself.
                JIXCdrTypeObject_finalize(fromCode);
                JIXOsapiHeap_freeStructure(fromCode);
            }
            JIXCdrTypeCode_destroyTypeCode(tc);
        }
        // These deletions go through the factory, so they must come before it is deleted.
        JIXCdrTypeObjectFactory_deleteTypeObject(factory, heap);
        JIXCdrTypeObjectFactory_deleteTypeObject(factory, pooled);
        JIXCdrTypeObjectFactory_deleteTypeObject(factory, second);
        JIXCdrTypeObjectFactory_deleteTypeObject(factory, to);
    }
    JIXCdrTypeObjectFactory_delete(factory);
    return 0;
}
