/* Fuzz entry: the entity name, role name and user, group and topic data
 * readers (selector modulo 5): a name read is NUL-terminated within 256
 * octets of its buffer, octets within the buffer's size; every buffer goes
 * back afterwards. */
#include "discovery/DiscBuiltin.h"

#include "../DiscFuzzInput.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    DiscFuzzInput in;
    if (!in.parse(data, size)) return 0;
    REDAFastBufferPool *pool = in.newPool();
    const int which = in.selector % 5;
    if (which < 2) {
        PRESEntityNameQosPolicy value = {};
        const int ok = which == 0
                           ? DISCBuiltin_deserializeEntityNameQosPolicyName(pool, &value, &in.stream)
                           : DISCBuiltin_deserializeEntityNameQosPolicyRole(pool, &value, &in.stream);
        in.checkPosition();
        char *buffer = which == 0 ? value.name : value.roleName;
        if (ok && std::memchr(buffer, 0, 256) == nullptr) __builtin_trap();
        if (buffer != nullptr) REDAFastBufferPool_returnBuffer(pool, buffer);
    } else {
        PRESSequenceOctet value = {};
        int (*read[3])(REDAFastBufferPool *, PRESSequenceOctet *, JIXCdrStream *, int, int) = {
            DISCBuiltin_deserializeUserDataQosPolicy, DISCBuiltin_deserializeGroupDataQosPolicy,
            DISCBuiltin_deserializeTopicDataQosPolicy};
        const int ok = read[which - 2](pool, &value, &in.stream, 0, 1);
        in.checkPosition();
        if (ok && value.length > value.maximum) __builtin_trap();
        if (value.octets != nullptr) REDAFastBufferPool_returnBuffer(pool, value.octets);
    }
    DiscFuzzInput::checkAllReturned(pool);
    REDAFastBufferPool_delete(pool);
    return 0;
}
