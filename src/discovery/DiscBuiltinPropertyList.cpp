/* The property list codec: the propagating properties of a participant,
 * writer or reader, written within a budget and read into a pool buffer
 * that holds the element array followed by the string space.
 *
 * Design notes:
 *  1. The writer bounds each string by what is left of the budget, counted
 *     from the value's first octet, so a list never exceeds the size the
 *     announcement writer reserved for it.
 *  2. The reader truncates instead of refusing: too many entries, or a
 *     string that does not fit what is left of the string space, end the
 *     read with the complete entries kept and a warning. Every string read
 *     is bounded by the space left, and an empty string needs one octet of
 *     it for its NUL. */
#include "discovery/DiscBuiltin.h"

#include "discovery/DiscBuiltinImpl.h"
#include "discovery/DiscLog.h"

#include "cdr/CdrPrint.h"
#include "platform/Invariant.h"
#include "platform/Log.h"

#include <cstring>

namespace {

const char kSerializeContext[] = "DISCBuiltin_serializePropertyQosPolicy";
const char kDeserializeContext[] = "DISCBuiltin_deserializePropertyQosPolicy";

void warn(const char *context, const char *what)
{
    DISCLog_builtin(JIX_LOG_BIT_WARN, context, &JIX_LOG_ANY_FAILURE_s, what);
}

/* Logs what failed, then the list's own line. Returns: 0. */
int serializeFailure(const char *what)
{
    if (what != nullptr) warn(kSerializeContext, what);
    warn(kSerializeContext, "property list serialization error");
    return 0;
}

}  // namespace

int DISCBuiltin_serializePropertyQosPolicyWraper(void *sizeInformation,
                                                 const PRESPropertyQosPolicy *list,
                                                 JIXCdrStream *stream)
{
    uint32_t budget = 0;
    std::memcpy(&budget, sizeInformation, sizeof budget);
    return DISCBuiltin_serializePropertyQosPolicy(stream, list, budget);
}

int DISCBuiltin_serializePropertyQosPolicy(JIXCdrStream *stream,
                                           const PRESPropertyQosPolicy *list, uint32_t budget)
{
    const char *const start = stream->position;
    uint32_t count = 0;
    for (uint32_t i = 0; i < list->length; ++i) {
        if (list->entries[i].propagate) ++count;
    }
    if (!JIXCdrStream_serializeUnsignedLong(stream, &count)) {
        return serializeFailure("serialize length");
    }
    for (uint32_t i = 0; i < list->length; ++i) {
        const PRESProperty &p = list->entries[i];
        if (!p.propagate) continue;
        if (p.name == nullptr || p.value == nullptr) return serializeFailure(nullptr);
        if (!JIXCdrStream_serializeString(stream, p.name,
                                          DISCBuiltin_budgetLeft(stream, start, budget))) {
            return serializeFailure("serialize name");
        }
        if (!JIXCdrStream_serializeString(stream, p.value,
                                          DISCBuiltin_budgetLeft(stream, start, budget))) {
            return serializeFailure("serialize value");
        }
    }
    return 1;
}

int DISCBuiltin_deserializePropertyQosPolicy(JIXCdrStream *stream, PRESPropertyQosPolicy *list,
                                             REDAFastBufferPool *propertyPool,
                                             uint32_t maxCount, uint32_t stringCapacity)
{
    std::memset(list, 0, sizeof *list);
    uint32_t count = 0;
    if (!JIXCdrStream_deserializeUnsignedLongI(stream, &count)) {
        warn(kDeserializeContext, "property list de-serialization error");
        return 0;
    }
    if (count == 0) return 1;
    void *buffer = nullptr;
    if (propertyPool != nullptr) {
        buffer = REDAFastBufferPool_getBuffer(propertyPool);
        if (buffer == nullptr) warn(kDeserializeContext, "property pool resources exhausted");
    }
    if (buffer == nullptr) {
        DISCLog_builtin(JIX_LOG_BIT_LOCAL, kDeserializeContext, &JIX_LOG_ANY_FAILURE_s,
                        "resources to deserialize all the properties");
        return 1;
    }
    JIX_INVARIANT(static_cast<uint64_t>(REDAFastBufferPool_getBufferSize(propertyPool)) >=
                  static_cast<uint64_t>(maxCount) * sizeof(PRESProperty) + stringCapacity);
    if (count > maxCount) {
        warn(kDeserializeContext, "resources to deserialize all the properties");
        count = maxCount;
    }
    list->entries = static_cast<PRESProperty *>(buffer);
    list->maximum = maxCount;
    list->stringCapacity = stringCapacity;
    list->stringUsed = 0;
    list->stringSpace = static_cast<char *>(buffer) + sizeof(PRESProperty) * maxCount;
    for (uint32_t i = 0; i < count; ++i) {
        PRESProperty *p = &list->entries[i];
        p->name = nullptr;
        p->value = nullptr;
        p->propagate = 0;
        uint32_t length = 0;
        char *name = list->stringSpace + list->stringUsed;
        if (!DISCBuiltin_readPackedString(stream, name, stringCapacity - list->stringUsed,
                                          &length)) {
            warn(kDeserializeContext, "resources to deserialize all the properties");
            return 1;
        }
        p->name = name;
        list->stringUsed += length + 1;
        char *value = list->stringSpace + list->stringUsed;
        if (!DISCBuiltin_readPackedString(stream, value, stringCapacity - list->stringUsed,
                                          &length)) {
            warn(kDeserializeContext, "resources to deserialize all the properties");
            return 1;
        }
        p->value = value;
        list->stringUsed += length + 1;
        p->propagate = 1;
        ++list->length;
    }
    return 1;
}

unsigned DISCBuiltin_getPropertyQosPolicyMaxSizeSerialized(unsigned a, uint32_t maxCount,
                                                           uint32_t stringCapacity)
{
    return DISCBuiltin_pad4(a) + 4 + 16 * maxCount + stringCapacity;
}

int DISCBuiltin_copyPropertyQosPolicy(PRESPropertyQosPolicy *destination,
                                      const PRESPropertyQosPolicy *source)
{
    if (destination == nullptr || source == nullptr) return 0;
    if (source->length > 0 &&
        (source->entries == nullptr || destination->entries == nullptr ||
         destination->maximum < source->length)) {
        return 0;
    }
    if (source->stringUsed > 0 &&
        (source->stringSpace == nullptr || destination->stringSpace == nullptr ||
         destination->stringCapacity < source->stringUsed)) {
        return 0;
    }
    destination->length = 0;
    destination->stringUsed = 0;
    for (uint32_t i = 0; i < source->length; ++i) {
        const PRESProperty &from = source->entries[i];
        PRESProperty *to = &destination->entries[i];
        const char *texts[2] = {from.name, from.value};
        char *copies[2] = {nullptr, nullptr};
        for (int k = 0; k < 2; ++k) {
            if (texts[k] == nullptr) continue;
            const uint32_t n = static_cast<uint32_t>(std::strlen(texts[k])) + 1;
            /* The source's strings lie in its string space, so they fit
             * the destination's; a source that lies about its used
             * octets is cut here rather than overrun. */
            if (n > destination->stringCapacity - destination->stringUsed) return 0;
            copies[k] = destination->stringSpace + destination->stringUsed;
            std::memcpy(copies[k], texts[k], n);
            destination->stringUsed += n;
        }
        to->name = copies[0];
        to->value = copies[1];
        to->propagate = from.propagate;
        ++destination->length;
    }
    return 1;
}

int DISCBuiltin_comparePropertyQosPolicy(const PRESPropertyQosPolicy *left,
                                         const PRESPropertyQosPolicy *right)
{
    if (left == nullptr || right == nullptr) return -1;
    if (left->length != right->length) return left->length > right->length ? 1 : -1;
    for (uint32_t i = 0; i < left->length; ++i) {
        const PRESProperty &l = left->entries[i];
        const PRESProperty &r = right->entries[i];
        const char *ls[2] = {l.name, l.value};
        const char *rs[2] = {r.name, r.value};
        for (int k = 0; k < 2; ++k) {
            if (ls[k] == rs[k]) continue;
            if (ls[k] == nullptr || rs[k] == nullptr) return ls[k] == nullptr ? -1 : 1;
            const int d = std::strcmp(ls[k], rs[k]);
            if (d != 0) return d;
        }
        if ((l.propagate != 0) != (r.propagate != 0)) return -1;
    }
    return 0;
}

void DISCBuiltin_printPropertyQosPolicy(const PRESPropertyQosPolicy *list, const char *name,
                                        int indent)
{
    if (JIXCdrType_printPreamble(list, name, indent) == nullptr) return;
    JIXCdrType_printUnsignedLong(&list->length, "length", indent + 1);
    JIXCdrType_printUnsignedLong(&list->maximum, "maximum", indent + 1);
    for (uint32_t i = 0; i < list->length; ++i) {
        const PRESProperty &p = list->entries[i];
        if (p.name != nullptr) JIXCdrType_printString(p.name, "name", indent + 1);
        if (p.value != nullptr) JIXCdrType_printString(p.value, "value", indent + 1);
        DISCBuiltin_printBooleanWord(p.propagate, "propagate", indent + 1);
    }
}
