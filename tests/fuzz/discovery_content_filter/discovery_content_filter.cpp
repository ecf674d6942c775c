/* Fuzz entry: the content filter reader. An accepted property has its
 * three names non-empty and every string inside its pool buffer; a refused
 * one has given its buffer back. */
#include "discovery/DiscBuiltin.h"

#include "../DiscFuzzInput.h"

#include <cstdint>
#include <cstring>

namespace {

void inside(const char *s, const char *begin, const char *end)
{
    if (s == nullptr) return;
    if (s < begin || s >= end || std::memchr(s, 0, static_cast<size_t>(end - s)) == nullptr) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    DiscFuzzInput in;
    if (!in.parse(data, size)) return 0;
    REDAFastBufferPool *pool = in.newPool();
    PRESContentFilterProperty value;
    const int ok = DISCBuiltin_deserializeContentFilterProperty(pool, &value, &in.stream);
    in.checkPosition();
    if (ok) {
        const char *begin = value.contentFilterTopicName;
        const char *end = begin + value.totalLength;
        if (value.totalLength > value.maximum || begin[0] == 0 ||
            value.relatedTopicName[0] == 0 || value.filterClassName[0] == 0) {
            __builtin_trap();
        }
        for (const char *s : {value.contentFilterTopicName, value.relatedTopicName,
                              value.filterClassName, value.filterExpression}) {
            inside(s, begin, end);
        }
        const char *p = value.parameters;
        for (int32_t i = 0; i < value.parameterCount; ++i) {
            inside(p, begin, end);
            p += std::strlen(p) + 1;
        }
        if (DISCBuiltin_compareContentFilterProperty(&value, &value) != 0) __builtin_trap();
        REDAFastBufferPool_returnBuffer(pool, value.contentFilterTopicName);
    } else if (value.contentFilterTopicName != nullptr) {
        __builtin_trap();
    }
    DiscFuzzInput::checkAllReturned(pool);
    REDAFastBufferPool_delete(pool);
    return 0;
}
