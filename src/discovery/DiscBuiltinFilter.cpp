/* The content filter and locator filter codecs: strings packed into one
 * pool buffer per received value.
 *
 * Design notes:
 *  1. Content filter: every string read is bounded by what is left of the
 *     buffer; the buffer starts with the content-filtered topic name, so
 *     that member names the buffer to give back. A value without its
 *     topic, related topic or class name is refused and its buffer goes
 *     back at once.
 *  2. Locator filter: N channel records, a 256-octet name area, then the
 *     expressions, each bounded by an equal share of what is left. N is
 *     checked against the octets the value still holds (each filter takes
 *     at least 8) before anything is laid out, and the layout need is
 *     computed in 64 bits. Locators past 16 are skipped one by one, each
 *     skip checking its room. */
#include "discovery/DiscBuiltin.h"

#include "discovery/DiscBuiltinImpl.h"
#include "discovery/DiscLog.h"

#include "cdr/CdrPrimitive.h"
#include "cdr/CdrPrint.h"
#include "platform/Log.h"

#include <cstring>

/* ------------------------------------------------------------------------
 * Content filter */

namespace {

const char kCftSerializeContext[] = "DISCBuiltin_serializeContentFilterProperty";
const char kCftDeserializeContext[] = "DISCBuiltin_deserializeContentFilterProperty";

/* The fixed part of a content filter budget beyond the writer's maximum. */
constexpr uint32_t kCftBudgetBase = 67;

int cftSerializeFailure()
{
    DISCLog_builtin(JIX_LOG_BIT_EXCEPTION, kCftSerializeContext, &JIX_LOG_ANY_s,
                    "content filter serialization error");
    return 0;
}

/* The members that hold the four names, in wire order. */
char **names(PRESContentFilterProperty *p, int k)
{
    static constexpr char *PRESContentFilterProperty::*kMembers[4] = {
        &PRESContentFilterProperty::contentFilterTopicName,
        &PRESContentFilterProperty::relatedTopicName, &PRESContentFilterProperty::filterClassName,
        &PRESContentFilterProperty::filterExpression};
    return &(p->*kMembers[k]);
}

const char *name(const PRESContentFilterProperty *p, int k)
{
    return *names(const_cast<PRESContentFilterProperty *>(p), k);
}

}  // namespace

int DISCBuiltin_serializeContentFilterProperty(void *endpointData,
                                               const PRESContentFilterProperty *value,
                                               JIXCdrStream *stream)
{
    int32_t maxLength = 0;
    std::memcpy(&maxLength, endpointData, sizeof maxLength);
    const uint64_t budget = kCftBudgetBase + static_cast<uint64_t>(maxLength < 0 ? 0 : maxLength);
    const char *const start = stream->position;
    for (int k = 0; k < 4; ++k) {
        if (!JIXCdrStream_serializeString(stream, name(value, k), DISCBuiltin_budgetLeft(stream, start, budget))) {
            return cftSerializeFailure();
        }
    }
    const uint32_t count = value->parameterCount > 0 ? static_cast<uint32_t>(value->parameterCount) : 0;
    if (!JIXCdrStream_serializeUnsignedLong(stream, &count)) return cftSerializeFailure();
    const char *parameter = value->parameters;
    for (uint32_t i = 0; i < count; ++i) {
        if (parameter == nullptr ||
            !JIXCdrStream_serializeString(stream, parameter, DISCBuiltin_budgetLeft(stream, start, budget))) {
            return cftSerializeFailure();
        }
        parameter += std::strlen(parameter) + 1;
    }
    if (static_cast<uint64_t>(stream->position - start) > budget - 3) {
        return cftSerializeFailure();
    }
    return 1;
}

int DISCBuiltin_deserializeContentFilterProperty(REDAFastBufferPool *pool,
                                                 PRESContentFilterProperty *value,
                                                 JIXCdrStream *stream, int, int)
{
    std::memset(value, 0, sizeof *value);
    char *buffer = pool != nullptr ? static_cast<char *>(REDAFastBufferPool_getBuffer(pool))
                                   : nullptr;
    int ok = buffer != nullptr;
    const uint32_t capacity =
        ok ? static_cast<uint32_t>(REDAFastBufferPool_getBufferSize(pool)) : 0;
    uint32_t used = 0;
    /* Each string starts after the previous one's NUL (note 1). */
    for (int k = 0; ok && k < 4; ++k) {
        char *text = buffer + used;
        uint32_t length = 0;
        ok = DISCBuiltin_readPackedString(stream, text, capacity - used, &length);
        if (ok) {
            *names(value, k) = text;
            used += length + 1;
        }
    }
    uint32_t count = 0;
    ok = ok && JIXCdrStream_deserializeUnsignedLongI(stream, &count) && count <= INT32_MAX;
    char *parameters = buffer + used;
    for (uint32_t i = 0; ok && i < count; ++i) {
        uint32_t length = 0;
        ok = DISCBuiltin_readPackedString(stream, buffer + used, capacity - used, &length);
        if (ok) used += length + 1;
    }
    ok = ok && value->contentFilterTopicName[0] != 0 && value->relatedTopicName[0] != 0 &&
         value->filterClassName[0] != 0;
    if (!ok) {
        if (buffer != nullptr) REDAFastBufferPool_returnBuffer(pool, buffer);
        std::memset(value, 0, sizeof *value);
        DISCLog_builtin(JIX_LOG_BIT_EXCEPTION, kCftDeserializeContext, &JIX_LOG_ANY_s,
                        "content filter de-serialization error");
        return 0;
    }
    value->maximum = capacity;
    value->totalLength = used;
    value->parameters = count > 0 ? parameters : nullptr;
    value->parameterCount = static_cast<int32_t>(count);
    return 1;
}

unsigned DISCBuiltin_getContentFilterPropertyMaxSizeSerialized(unsigned, uint32_t largestLength)
{
    return kCftBudgetBase + largestLength;
}

namespace {

/* Returns: the octets of count packed strings at parameters. */
uint64_t parameterOctets(const PRESContentFilterProperty *p)
{
    uint64_t n = 0;
    const char *s = p->parameters;
    for (int32_t i = 0; s != nullptr && i < p->parameterCount; ++i) {
        const size_t length = std::strlen(s) + 1;
        n += length;
        s += length;
    }
    return n;
}

/* Whether the record holds a filter. A record without one has no
 * content-filtered topic name or a used length of 0 (a copy of an absent
 * filter keeps its buffer named by an empty name); the subscription writer
 * announces only records that hold one. */
bool hasFilter(const PRESContentFilterProperty *p)
{
    return p->contentFilterTopicName != nullptr && p->totalLength != 0;
}

}  // namespace

int DISCBuiltin_copyContentFilterProperty(PRESContentFilterProperty *destination,
                                          const PRESContentFilterProperty *source)
{
    if (destination == nullptr || source == nullptr) return 0;
    char *const buffer = destination->contentFilterTopicName;
    if (!hasFilter(source)) {
        /* No filter: the destination's buffer, if any, stays named by an
         * empty name with nothing used, the form compare and the writer
         * read as no filter. */
        if (buffer != nullptr && destination->maximum > 0) buffer[0] = 0;
        for (int k = 1; k < 4; ++k) *names(destination, k) = nullptr;
        destination->parameters = nullptr;
        destination->parameterCount = 0;
        destination->totalLength = 0;
        return 1;
    }
    if (buffer == nullptr) return 0;
    uint64_t need = parameterOctets(source);
    for (int k = 0; k < 4; ++k) {
        const char *s = name(source, k);
        if (s != nullptr) need += std::strlen(s) + 1;
    }
    if (need < source->totalLength) need = source->totalLength;
    if (destination->maximum < need) return 0;
    uint32_t used = 0;
    for (int k = 0; k < 4; ++k) {
        const char *s = name(source, k);
        char **member = names(destination, k);
        *member = nullptr;
        if (s == nullptr) continue;
        const size_t length = std::strlen(s) + 1;
        std::memmove(buffer + used, s, length);
        *member = buffer + used;
        used += static_cast<uint32_t>(length);
    }
    const uint64_t octets = parameterOctets(source);
    destination->parameters = source->parameterCount > 0 ? buffer + used : nullptr;
    if (octets > 0) std::memmove(buffer + used, source->parameters, octets);
    used += static_cast<uint32_t>(octets);
    destination->parameterCount = source->parameterCount;
    destination->totalLength = source->totalLength > used ? source->totalLength : used;
    return 1;
}

int DISCBuiltin_compareContentFilterProperty(const PRESContentFilterProperty *left,
                                             const PRESContentFilterProperty *right)
{
    if (left == nullptr || right == nullptr) return -1;
    /* Two records without a filter are equal whatever empty buffer one
     * keeps; one without a filter orders before one with a filter. */
    const int leftHas = hasFilter(left) ? 1 : 0;
    const int rightHas = hasFilter(right) ? 1 : 0;
    if (leftHas == 0 || rightHas == 0) return leftHas - rightHas;
    for (int k = 0; k < 4; ++k) {
        const char *l = name(left, k);
        const char *r = name(right, k);
        if (l == nullptr && r == nullptr) continue;
        if (l == nullptr || r == nullptr) return l == nullptr ? -1 : 1;
        const int d = std::strcmp(l, r);
        if (d != 0) return d;
    }
    if (left->parameterCount != right->parameterCount) {
        return left->parameterCount - right->parameterCount;
    }
    const char *l = left->parameters;
    const char *r = right->parameters;
    for (int32_t i = 0; i < left->parameterCount && l != nullptr && r != nullptr; ++i) {
        const int d = std::strcmp(l, r);
        if (d != 0) return d;
        l += std::strlen(l) + 1;
        r += std::strlen(r) + 1;
    }
    return 0;
}

void DISCBuiltin_printContentFilterProperty(const PRESContentFilterProperty *value,
                                            const char *label, int indent)
{
    if (value == nullptr) return;
    JIXCdrType_printPreamble(value, label, indent);
    JIXCdrType_printUnsignedLong(&value->totalLength, "length", indent + 1);
    JIXCdrType_printUnsignedLong(&value->maximum, "maximum", indent + 1);
    /* A record without a filter (a copy of none keeps an empty name on
     * its buffer) shows its length and capacity only. */
    if (!hasFilter(value)) return;
    const char *labels[4] = {"contentFilterName", "relatedTopicName", "filterName",
                             "filterExpression"};
    for (int k = 0; k < 4; ++k) {
        if (name(value, k) != nullptr) JIXCdrType_printString(name(value, k), labels[k], indent + 1);
    }
    const char *p = value->parameters;
    for (int32_t i = 0; p != nullptr && i < value->parameterCount; ++i) {
        JIXCdrType_printString(p, "parameter", indent + 1);
        p += std::strlen(p) + 1;
    }
}

/* ------------------------------------------------------------------------
 * Locator filter */

namespace {

const char kLfSerializeContext[] = "DISCBuiltin_serializeLocatorFilterQosProperty";
const char kLfDeserializeContext[] = "DISCBuiltin_deserializeLocatorFilterQosProperty";

/* The filter name area of a received property, NUL included. */
constexpr uint32_t kFilterNameArea = 256;

/* Octets every filter takes on the wire at least: its locator count and
 * its expression's length. */
constexpr int64_t kFilterMinWire = 8;

int lfSerializeFailure()
{
    DISCLog_builtin(JIX_LOG_BIT_EXCEPTION, kLfSerializeContext, &JIX_LOG_ANY_s,
                    "locator filter serialization error");
    return 0;
}

int writeLocator(const JIXNetioLocator *l, JIXCdrStream *stream)
{
    return JIXCdrStream_serializeLong(stream, &l->kind) &&
           JIXCdrStream_serializePrimitiveArrayFast(stream, l->address, 16,
                                                    JIX_CDR_PRIMITIVE_OCTET) &&
           JIXCdrStream_serializeUnsignedLong(stream, &l->port);
}

int readLocator(JIXNetioLocator *l, JIXCdrStream *stream)
{
    std::memset(l, 0, sizeof *l);
    return JIXCdrStream_deserializeLong(stream, &l->kind) &&
           JIXCdrStream_deserializePrimitiveArrayFast(stream, l->address, 16,
                                                      JIX_CDR_PRIMITIVE_OCTET) &&
           JIXCdrStream_deserializeUnsignedLong(stream, &l->port);
}

int skipLocator(JIXCdrStream *stream)
{
    JIXNetioLocator ignored;
    return readLocator(&ignored, stream);
}

void clearLocatorFilter(PRESLocatorFilterQosProperty *value)
{
    value->maximum = 0;
    value->length = 0;
    value->channels = nullptr;
    value->filterName[0] = 0;
    value->expressionCapacity = 0;
    value->expressionUsed = 0;
    value->expressionSpace = nullptr;
}

/* Reads one filter into channel (note 2). Returns: 1/0. */
int readChannel(PRESLocatorFilterChannel *channel, PRESLocatorFilterQosProperty *value,
                uint64_t expressionMax, JIXCdrStream *stream)
{
    std::memset(channel, 0, sizeof *channel);
    int32_t count = 0;
    if (!JIXCdrStream_deserializeLong(stream, &count) || count < 0) return 0;
    int32_t kept = count;
    if (count > PRES_LOCATOR_LIST_MAX) {
        DISCLog_builtin(JIX_LOG_BIT_WARN, kLfDeserializeContext, &DISC_LOG_TOO_MANY_LOCATORS_dsd,
                        count, "locator filter qos", PRES_LOCATOR_LIST_MAX);
        kept = PRES_LOCATOR_LIST_MAX;
    }
    channel->locators.count = kept;
    for (int32_t i = 0; i < kept; ++i) {
        if (!readLocator(&channel->locators.locators[i], stream)) return 0;
    }
    for (int32_t i = kept; i < count; ++i) {
        if (!skipLocator(stream)) return 0;
    }
    char *expression = value->expressionSpace + value->expressionUsed;
    if (!DISCBuiltin_readStringInto(stream, expression, expressionMax)) return 0;
    const uint32_t length = static_cast<uint32_t>(std::strlen(expression)) + 1;
    channel->filterExpression.maximum = length;
    channel->filterExpression.length = length;
    channel->filterExpression.octets = reinterpret_cast<uint8_t *>(expression);
    value->expressionUsed += length;
    return 1;
}

}  // namespace

int DISCBuiltin_serializeLocatorFilterQosProperty(void *,
                                                  const PRESLocatorFilterQosProperty *value,
                                                  JIXCdrStream *stream)
{
    if (!JIXCdrStream_serializeUnsignedLong(stream, &value->length)) return lfSerializeFailure();
    if (value->length == 0) return 1;
    if (!JIXCdrStream_serializeString(stream, value->filterName, kFilterNameArea)) {
        return lfSerializeFailure();
    }
    for (uint32_t i = 0; i < value->length; ++i) {
        const PRESLocatorFilterChannel &c = value->channels[i];
        if (c.locators.count < 0 || c.locators.count > PRES_LOCATOR_LIST_MAX ||
            !JIXCdrStream_serializeLong(stream, &c.locators.count)) {
            return lfSerializeFailure();
        }
        for (int32_t k = 0; k < c.locators.count; ++k) {
            if (!writeLocator(&c.locators.locators[k], stream)) return lfSerializeFailure();
        }
        if (!JIXCdrStream_serializeString(
                stream, reinterpret_cast<const char *>(c.filterExpression.octets),
                c.filterExpression.length + 1)) {
            return lfSerializeFailure();
        }
    }
    return 1;
}

int DISCBuiltin_deserializeLocatorFilterQosProperty(REDAFastBufferPool *pool,
                                                    PRESLocatorFilterQosProperty *value,
                                                    JIXCdrStream *stream, int, int)
{
    clearLocatorFilter(value);
    char *buffer = static_cast<char *>(DISCBuiltin_takeValueBuffer(pool, kLfDeserializeContext));
    if (buffer == nullptr) return 0;
    int32_t n = 0;
    int ok = JIXCdrStream_deserializeLong(stream, &n);
    if (ok && n <= 0) {
        REDAFastBufferPool_returnBuffer(pool, buffer);
        return 1;
    }
    const uint64_t capacity = static_cast<uint32_t>(REDAFastBufferPool_getBufferSize(pool));
    const uint64_t records = static_cast<uint64_t>(n) * sizeof(PRESLocatorFilterChannel);
    ok = ok && static_cast<int64_t>(n) * kFilterMinWire <= JIXCdrStream_getRemainder(stream) &&
         capacity >= static_cast<uint64_t>(n) * (sizeof(PRESLocatorFilterChannel) + 1) &&
         capacity >= records + kFilterNameArea + static_cast<uint64_t>(n);
    if (ok) {
        value->channels = reinterpret_cast<PRESLocatorFilterChannel *>(buffer);
        value->expressionSpace = buffer;
        value->expressionCapacity = static_cast<uint32_t>(capacity);
        value->expressionUsed = static_cast<uint32_t>(records + kFilterNameArea);
        value->maximum = static_cast<uint32_t>(n);
        value->length = static_cast<uint32_t>(n);
        ok = DISCBuiltin_readStringInto(stream, value->filterName, kFilterNameArea);
    }
    /* Each expression's share, its NUL included: the layout test leaves at
     * least one octet to each, and a buffer sized for n expressions of a
     * length with their NULs holds n of that length. */
    const uint64_t expressionMax =
        ok ? (capacity - (records + kFilterNameArea)) / static_cast<uint64_t>(n) : 0;
    for (int32_t i = 0; ok && i < n; ++i) {
        ok = readChannel(&value->channels[i], value, expressionMax, stream);
    }
    if (!ok) {
        REDAFastBufferPool_returnBuffer(pool, buffer);
        clearLocatorFilter(value);
    }
    return ok;
}

unsigned DISCBuiltin_getLocatorFilterQosPropertyMaxSizeSerialized(unsigned a,
                                                                  uint32_t largestFilterCount,
                                                                  uint32_t largestExpressionLength)
{
    /* The filter name (its length word and up to 256 octets) is written
     * once, before the first filter: the share of each filter covers its
     * locators, its expression and the padding, not the name. */
    const unsigned name = largestFilterCount > 0 ? 4 + kFilterNameArea : 0;
    return DISCBuiltin_pad4(a) + 4 + name + largestFilterCount * (largestExpressionLength + 488);
}

void DISCBuiltin_printLocatorFilterQosProperty(const PRESLocatorFilterQosProperty *value,
                                               const char *, int indent)
{
    JIXCdrType_printUnsignedLong(&value->length, "length", indent + 1);
    for (uint32_t i = 0; i < value->length; ++i) {
        const PRESLocatorFilterChannel &c = value->channels[i];
        JIXCdrType_printLong(&c.locators.count, "locator count", indent + 2);
        for (int32_t k = 0; k < c.locators.count && k < PRES_LOCATOR_LIST_MAX; ++k) {
            const JIXNetioLocator &l = c.locators.locators[k];
            JIXCdrType_printLong(&l.kind, "transport", indent + 3);
            JIXCdrType_printArray(l.address, 16, 1, JIXCdrType_printOctet, "address", indent + 3);
            JIXCdrType_printUnsignedLong(&l.port, "port", indent + 3);
        }
        if (c.filterExpression.octets != nullptr) {
            JIXCdrType_printString(c.filterExpression.octets, "filter expression", indent + 2);
        }
    }
}
