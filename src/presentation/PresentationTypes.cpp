/* PresentationTypes: GUIDs, property lookups, the plug-in prefix mapping
 * and the sequence view. The list copies and policies are in
 * PresentationTypesCopy.cpp.
 *
 * Design notes
 * 1. Property values are texts from the application or from peers: every
 *    reader here walks NUL-terminated strings only, and the integer reader
 *    is its own (it accepts exactly the int32 range on every build).
 * 2. The prefix mapping returns a pointer into the property's own name, so
 *    attribute lists built from it copy nothing. */
#include "presentation/PresentationTypes.h"

#include "presentation/PresentationLog.h"

#include "platform/Heap.h"
#include "platform/Utility.h"

#include <cstring>
#include <strings.h>

namespace {

constexpr int SUBMODULE = PRES_SUBMODULE_MASK_COMMON;

uint32_t readBigEndian(const uint8_t *p)
{
    uint32_t word;
    std::memcpy(&word, p, sizeof word);
    return JIXOsapiUtility_ntohl(word);
}

void writeBigEndian(uint8_t *p, uint32_t word)
{
    const uint32_t network = JIXOsapiUtility_htonl(word);
    std::memcpy(p, &network, sizeof network);
}

/* 1 true, 0 false, -1 neither. */
int booleanOf(const char *value)
{
    if (value == nullptr) return -1;
    if (strcasecmp(value, "true") == 0 || strcasecmp(value, "yes") == 0 ||
        std::strcmp(value, "1") == 0) {
        return 1;
    }
    if (strcasecmp(value, "false") == 0 || strcasecmp(value, "no") == 0 ||
        std::strcmp(value, "0") == 0) {
        return 0;
    }
    return -1;
}

int digitValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

/* ========================================================================
 * GUIDs */

void PRESOctetGuid_from_mig_guid(PRESOctetGuid *octetGuid, const MIGRtpsGuid *migGuid)
{
    writeBigEndian(&octetGuid->value[0], migGuid->hostId);
    writeBigEndian(&octetGuid->value[4], migGuid->appId);
    writeBigEndian(&octetGuid->value[8], migGuid->instanceId);
    writeBigEndian(&octetGuid->value[12], migGuid->objectId);
}

void PRESOctetGuid_to_mig_guid(const PRESOctetGuid *octetGuid, MIGRtpsGuid *migGuid)
{
    migGuid->hostId = readBigEndian(&octetGuid->value[0]);
    migGuid->appId = readBigEndian(&octetGuid->value[4]);
    migGuid->instanceId = readBigEndian(&octetGuid->value[8]);
    migGuid->objectId = readBigEndian(&octetGuid->value[12]);
}

int PRESOctetGuid_compare(const PRESOctetGuid *a, const PRESOctetGuid *b)
{
    return std::memcmp(a->value, b->value, sizeof a->value);
}

void PRESOctetGuid_copy(PRESOctetGuid *dst, const PRESOctetGuid *src) { *dst = *src; }

void PRESOctetGuid_setZero(PRESOctetGuid *guid) { std::memset(guid, 0, sizeof *guid); }

int PRESOctetGuid_isZero(const PRESOctetGuid *guid)
{
    return JIXOsapiMemory_isZero(guid->value, sizeof guid->value);
}

/* ========================================================================
 * Property lookups */

const char *PRESSequenceProperty_getValue(const PRESSequenceProperty *list, const char *name)
{
    if (list == nullptr || name == nullptr || list->entries == nullptr) return nullptr;
    for (uint32_t i = 0; i < list->length; ++i) {
        const PRESProperty &p = list->entries[i];
        if (p.name != nullptr && std::strcmp(p.name, name) == 0) return p.value;
    }
    return nullptr;
}

const char *PRESSequenceProperty_getValue2(const PRESSequenceProperty *first,
                                           const PRESSequenceProperty *second, const char *name)
{
    const char *value = PRESSequenceProperty_getValue(second, name);
    return value != nullptr ? value : PRESSequenceProperty_getValue(first, name);
}

int PRESSequenceProperty_getBoolean(const PRESSequenceProperty *list, int *out, const char *name)
{
    const int b = booleanOf(PRESSequenceProperty_getValue(list, name));
    if (b < 0) return 0;
    *out = b;
    return 1;
}

int PRESSequenceProperty_getBoolean2(const PRESSequenceProperty *first,
                                     const PRESSequenceProperty *second, int *out,
                                     const char *name)
{
    const int b = booleanOf(PRESSequenceProperty_getValue2(first, second, name));
    if (b < 0) return 0;
    *out = b;
    return 1;
}

int PRESProperty_parseInt(const char *text, int *out)
{
    if (text == nullptr) return 0;
    const char *p = text;
    while (isBlank(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digitValue(p[2]) < 16) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        base = 8;
    }
    /* The magnitude stays below 2^32 + 16 while checked against the int32
     * bounds, so it never overflows. */
    const uint64_t limit = negative ? 0x80000000ull : 0x7fffffffull;
    uint64_t magnitude = 0;
    int digits = 0;
    for (; digitValue(*p) < base; ++p, ++digits) {
        magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(digitValue(*p));
        if (magnitude > limit) return 0;
    }
    if (digits == 0) return 0;
    *out = negative ? static_cast<int>(-static_cast<int64_t>(magnitude))
                    : static_cast<int>(magnitude);
    return 1;
}

int PRESSequenceProperty_getInt(const PRESSequenceProperty *list, int *out, const char *name)
{
    return PRESProperty_parseInt(PRESSequenceProperty_getValue(list, name), out);
}

int PRESSequenceProperty_getInt2(const PRESSequenceProperty *first,
                                 const PRESSequenceProperty *second, int *out, const char *name)
{
    return PRESProperty_parseInt(PRESSequenceProperty_getValue2(first, second, name), out);
}

int PRESProperty_isPropertyValueTrue(const char *value) { return booleanOf(value) == 1; }

/* ========================================================================
 * Plug-in prefixes */

const char *PRESProperty_mapPluginName(const char *prefix, const char *name)
{
    if (name == nullptr) return nullptr;
    if (prefix == nullptr || prefix[0] == '\0') return name; /* rule 1 */
    const size_t prefixLength = std::strlen(prefix);
    const size_t nameLength = std::strlen(name);
    if (std::strncmp(name, prefix, prefixLength) == 0) {
        /* Rule 2: the prefix, one separator, the attribute. A name that is
         * the prefix itself has no separator to skip. */
        return nameLength > prefixLength ? name + prefixLength + 1 : nullptr;
    }
    size_t dot = 0;
    for (size_t i = prefixLength; i > 1; --i) {
        if (prefix[i - 1] == '.') {
            dot = i - 1;
            break;
        }
    }
    if (dot == 0) return name; /* rule 3 */
    /* Rule 4: the prefix's words before its last one. */
    if (nameLength > dot && std::strncmp(name, prefix, dot) == 0) return name + dot + 1;
    return nullptr;
}

const char *PRESSequenceProperty_getPluginValue(const PRESSequenceProperty *list,
                                                const char *prefix, const char *name)
{
    if (list == nullptr || name == nullptr || list->entries == nullptr) return nullptr;
    for (uint32_t i = 0; i < list->length; ++i) {
        const PRESProperty &p = list->entries[i];
        const char *mapped = PRESProperty_mapPluginName(prefix, p.name);
        if (mapped != nullptr && std::strcmp(mapped, name) == 0) return p.value;
    }
    return nullptr;
}

int PRESSequenceProperty_to_writerHistoryAttributeSeq(VEXA_WriterHistory_AttributeSeq *attributes,
                                                      const PRESSequenceProperty *first,
                                                      const PRESSequenceProperty *second,
                                                      const char *prefix)
{
    const uint32_t firstLength = first != nullptr ? first->length : 0;
    const uint32_t secondLength = second != nullptr ? second->length : 0;
    const uint64_t total = static_cast<uint64_t>(firstLength) + secondLength;
    if (total == 0) {
        attributes->length = 0;
        return 1;
    }
    if (attributes->capacity < total) {
        JIXOsapiHeap_freeArray(attributes->attributes);
        attributes->attributes = nullptr;
        attributes->capacity = 0;
        attributes->length = 0;
        if (total > 0x7fffffffu ||
            JIXOsapiHeap_allocateArray(&attributes->attributes, total,
                                       VEXA_WriterHistory_Attribute) == nullptr) {
            PRESLog_log(JIX_LOG_BIT_EXCEPTION, SUBMODULE,
                        &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                        static_cast<int>(sizeof(VEXA_WriterHistory_Attribute)));
            return 0;
        }
        attributes->capacity = static_cast<uint32_t>(total);
    }
    attributes->length = 0;
    for (uint32_t i = 0; i < firstLength && first->entries != nullptr; ++i) {
        const PRESProperty &p = first->entries[i];
        const char *mapped = PRESProperty_mapPluginName(prefix, p.name);
        if (mapped == nullptr) continue;
        VEXA_WriterHistory_Attribute &a = attributes->attributes[attributes->length++];
        a.name = const_cast<char *>(mapped);
        a.value = p.value;
    }
    for (uint32_t i = 0; i < secondLength && second->entries != nullptr; ++i) {
        const PRESProperty &p = second->entries[i];
        const char *mapped = PRESProperty_mapPluginName(prefix, p.name);
        if (mapped == nullptr) continue;
        VEXA_WriterHistory_Attribute *existing = const_cast<VEXA_WriterHistory_Attribute *>(
            VEXA_WriterHistory_AttributeSeq_get_attribute(attributes, mapped));
        if (existing != nullptr) {
            existing->value = p.value;
            continue;
        }
        VEXA_WriterHistory_Attribute &a = attributes->attributes[attributes->length++];
        a.name = const_cast<char *>(mapped);
        a.value = p.value;
    }
    return 1;
}

/* ========================================================================
 * Sequence views */

void PRESDDSSequence_loanContiguous(PRESDDSSequence *view, void *buffer, int32_t count)
{
    view->owned = 0;
    view->contiguousBuffer = buffer;
    view->discontiguousBuffer = nullptr; /* get reads element pointers first */
    view->maximum = count;
    view->length = count;
}

void *PRESDDSSequence_get(const PRESDDSSequence *view, int32_t index, int32_t elementSize)
{
    if (index < 0 || index >= view->length) {
        PRESLog_log(JIX_LOG_BIT_EXCEPTION, SUBMODULE, &JIX_LOG_ASSERT_FAILURE_s,
                    "index out of bounds");
        return nullptr;
    }
    if (view->discontiguousBuffer != nullptr) return view->discontiguousBuffer[index];
    if (view->contiguousBuffer == nullptr) return nullptr;
    return static_cast<char *>(view->contiguousBuffer) +
           static_cast<size_t>(index) * static_cast<size_t>(elementSize);
}
