/* Builders of record-form type codes and a serializing helper, shared by the
 * type-code tests (tests only). Records are built through the heap so that
 * JIXCdrTypeCode_destroyTypeCode frees them. */
#ifndef TESTS_CDR_TYPECODETESTSUPPORT_H
#define TESTS_CDR_TYPECODETESTSUPPORT_H

#include "cdr/CdrStream.h"
#include "cdr/TypeCode.h"
#include "platform/Heap.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

/* Returns: a heap copy of text. */
inline char *tcTestString(const char *text)
{
    char *copy = nullptr;
    JIXOsapiHeap_allocateString(&copy, std::strlen(text));
    std::strcpy(copy, text);
    return copy;
}

/* Returns: a new record of kind word kind, named when name is not NULL. */
inline JIXCdrTypeCode *tcTestNew(uint32_t kind, const char *name = nullptr,
                                 const JIXCdrTypeCode *content = nullptr)
{
    JIXCdrTypeCode *tc = JIXCdrTypeCode_new(kind);
    if (name != nullptr) tc->name = tcTestString(name);
    tc->contentType = content;
    return tc;
}

/* Appends a new member (new-member state, then name, type and id). */
inline JIXCdrTypeCodeMember *tcTestAddMember(JIXCdrTypeCode *tc,
                                             const char *name,
                                             const JIXCdrTypeCode *type,
                                             uint32_t id)
{
    JIXOsapiHeap_reallocateArray(&tc->members, tc->memberCount + 1,
                                 JIXCdrTypeCodeMember);
    JIXCdrTypeCodeMember *m = &tc->members[tc->memberCount++];
    JIXCdrTypeCodeMember_initialize(m);
    m->name = tcTestString(name);
    m->representation.typeCode = type;
    m->representation.id = id;
    return m;
}

/* Returns: a bounded string, wide string or sequence type code. */
inline JIXCdrTypeCode *tcTestBounded(uint32_t kind, uint32_t bound,
                                     const JIXCdrTypeCode *element = nullptr)
{
    JIXCdrTypeCode *tc = JIXCdrTypeCode_new(kind);
    tc->length = bound;
    tc->contentType = element;
    return tc;
}

/* Returns: an array of element with the given dimensions. */
inline JIXCdrTypeCode *tcTestArray(const JIXCdrTypeCode *element,
                                   std::vector<uint32_t> dims)
{
    JIXCdrTypeCode *tc = tcTestNew(JIX_CDR_TK_ARRAY, nullptr, element);
    tc->dimensionCount = static_cast<uint32_t>(dims.size());
    if (dims.size() == 1) {
        tc->length = dims[0];
    } else if (dims.size() > 1) {
        JIXOsapiHeap_allocateArray(&tc->dimensions, dims.size(), uint32_t);
        std::memcpy(tc->dimensions, dims.data(), dims.size() * 4);
    }
    return tc;
}

/* Frees a record on scope exit. */
struct TcTestDeleter {
    void operator()(JIXCdrTypeCode *tc) const
    {
        JIXCdrTypeCode_destroyTypeCode(tc);
    }
};
typedef std::unique_ptr<JIXCdrTypeCode, TcTestDeleter> TcTestPtr;

/* Serializes tc at the start of a fresh stream in the given order.
 * Returns: the octets written, empty when serialization failed. */
inline std::vector<char> tcTestSerialize(const JIXCdrTypeCode *tc,
                                         bool bigEndian = false,
                                         uint32_t maxSize = 0xffffffffu,
                                         int capacity = 1 << 18)
{
    std::vector<char> buffer(static_cast<size_t>(capacity));
    JIXCdrStream s;
    JIXCdrStream_init(&s);
    JIXCdrStream_attachBuffer(&s, buffer.data(), capacity);
    s.zeroPadding = 1;
    if (bigEndian) {
        s.swapBytes = 1;
        s.endian = JIX_CDR_BIG_ENDIAN;
    }
    if (!JIXCdrTypeCode_serialize(nullptr, tc, &s, 0, 0, 1, &maxSize)) {
        return {};
    }
    buffer.resize(static_cast<size_t>(s.position - s.buffer));
    return buffer;
}

/* Returns: the serialized bytes viewed as a type code. */
inline const JIXCdrTypeCode *tcTestView(const std::vector<char> &bytes)
{
    return reinterpret_cast<const JIXCdrTypeCode *>(bytes.data());
}

#endif
