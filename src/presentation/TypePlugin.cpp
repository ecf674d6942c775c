/* PRESTypePlugin: the record's operations, the attribute-list helpers, the
 * builtin-type table and tests, and the encapsulation-id parsers.
 *
 * Design notes:
 * 1. Every slot is eight octets (a union with a uint64_t), and records are
 *    zero-filled before they are filled, so a copy is one memcpy and the
 *    registration compare is a memcmp over the slot ranges between the
 *    slots it leaves out, on 32-bit builds too.
 * 2. Number parsing never overflows: digits accumulate in 64 bits and stop
 *    once the value leaves the 32-bit range. */
#include "presentation/TypePlugin.h"

#include "presentation/TypePluginImpl.h"

#include "datastruct/String.h"

#include <cctype>
#include <climits>
#include <cstddef>
#include <cstring>

// Supplies the type plug-in support: its log messages, the builtin-type table and the functions
// that read properties, handle records and parse encapsulation ids. Numbers in properties and
// encapsulation text go through one decimal reader, and both builtin-type tests end in the same
// name lookup over the table. The functions change nothing but what their caller passes in, and
// the table is constant.
const JIXLogMessageRecord PRES_TYPEPLUGIN_LOG_INCONSISTENT_VALUE_s = {
    0x2172000, "inconsistent value: %s\n"};
const JIXLogMessageRecord PRES_TYPEPLUGIN_LOG_INCONSISTENT_VALUES_ss = {
    0x2172001, "inconsistent values: %s and %s\n"};
const JIXLogMessageRecord PRES_TYPEPLUGIN_LOG_INVALID_PROPERTY_s = {0x2172002,
                                                                   "invalid property %s\n"};
const JIXLogMessageRecord PRES_TYPEPLUGIN_LOG_PARSE_PROPERTY_s = {
    0x2172003, "error parsing property '%s'\n"};
const JIXLogMessageRecord PRES_TYPEPLUGIN_LOG_GET_BUFFER_FAILURE_s = {0x2172004,
                                                                     "!get buffer for %s\n"};

// PREFIX must be a string literal ending in a dot, because the compiler joins it to the suffix:
// "dds.builtin_type.string." and "max_size" become "dds.builtin_type.string.max_size". The values
// follow the member order of PRESTypePluginBuiltinTypeInfo.
#define PRES_BUILTIN_ROW(NAME, PREFIX, MAX, MAXKEY)                                      \
    {                                                                                    \
        NAME, PREFIX "max_size", PREFIX "alloc_size", PREFIX "max_key_size",             \
            PREFIX "alloc_key_size", MAX, MAXKEY                                         \
    }

// The row order must match the PRES_TYPEPLUGIN_BUILTIN_* indexes. A new type needs a row, an index
// and a higher count together; a count above the rows would leave a null typeName for the name
// lookup to compare.
const PRESTypePluginBuiltinTypeInfo
    PRES_TYPE_PLUGIN_BUILTIN_TYPE_INFO[PRES_TYPEPLUGIN_BUILTIN_TYPE_COUNT] = {
        PRES_BUILTIN_ROW("DDS::String", "dds.builtin_type.string.", 1024, 1024),
        PRES_BUILTIN_ROW("DDS::Octets", "dds.builtin_type.octets.", 2048, 1024),
        PRES_BUILTIN_ROW("DDS::KeyedString", "dds.builtin_type.keyed_string.", 1024, 1024),
        PRES_BUILTIN_ROW("DDS::KeyedOctets", "dds.builtin_type.keyed_octets.", 2048, 1024),
};

namespace {

/* Reads an optionally signed decimal number at the start of text (leading
 * blanks skipped). Returns: 1 with *value when digits were read and the
 * number fits in 32 bits; 0 otherwise (*value untouched). */
int readDecimal(const char *text, int32_t *value)
{
    const char *p = text;
    while (REDAString_isspace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    int64_t magnitude = 0;
    const char *const digits = p;
    while (*p >= '0' && *p <= '9') {
        magnitude = magnitude * 10 + (*p - '0');
        // The limit is one above INT32_MAX so that the magnitude of INT32_MIN, 2147483648, gets
        // through. Leaving at once keeps magnitude small enough that the next multiplication by
        // ten cannot overflow 64 bits.
        if (magnitude > static_cast<int64_t>(INT32_MAX) + 1) return 0;
        ++p;
    }
    // Text such as "-" or "abc" has no digits and fails here, while "12abc" stops at the letter
    // and gives 12.
    if (p == digits) return 0;
    const int64_t signedValue = negative ? -magnitude : magnitude;
    // Settles the one magnitude the loop cannot judge without the sign: "-2147483648" is accepted
    // and "2147483648" is refused.
    if (signedValue > INT32_MAX || signedValue < INT32_MIN) return 0;
    *value = static_cast<int32_t>(signedValue);
    return 1;
}

/* Returns: 1 when name equals, ignoring case, a builtin type name. */
int isBuiltinTypeName(const char *name)
{
    // Reached with null for a plug-in whose endpointTypeName was never set; such a plug-in counts
    // as not builtin.
    if (name == nullptr) return 0;
    for (const PRESTypePluginBuiltinTypeInfo &row : PRES_TYPE_PLUGIN_BUILTIN_TYPE_INFO) {
        if (REDAString_iCompare(name, row.typeName) == 0) return 1;
    }
    return 0;
}

/* Returns: memcmp's sign over the octets [from, to) of both records. */
int compareOctets(const PRESTypePlugin *left, const PRESTypePlugin *right, size_t from,
                  size_t to)
{
    // memcmp promises only the sign of its result, so it is reduced to -1, 0 or 1 for
    // compareRegistration to return as it is.
    const int c = std::memcmp(reinterpret_cast<const char *>(left) + from,
                              reinterpret_cast<const char *>(right) + from, to - from);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

/* ------------------------------------------------------------------------
 * Attribute lists */

uint32_t PRESTypePluginAttributeListHelper_getLength(const PRESTypePluginAttributeList *list)
{
    // The list must not be null here or in getPropertyArray; only the value lookup below tests for
    // that.
    return list->length;
}

const PRESTypePluginAttribute *PRESTypePluginAttributeListHelper_getPropertyArray(
    const PRESTypePluginAttributeList *list)
{
    return list->properties;
}

const char *PRESTypePluginAttributeListHelper_getPropertyValue(
    const PRESTypePluginAttributeList *list, const char *name)
{
    // A null list or array counts as a list without properties, which the typed readers below
    // report as absent.
    if (list == nullptr || name == nullptr || list->properties == nullptr) return nullptr;
    for (uint32_t i = 0; i < list->length; ++i) {
        const PRESTypePluginAttribute &property = list->properties[i];
        if (property.name == nullptr) continue;
        /* The property's name is matched against the start of name. */
        if (std::strncmp(property.name, name, std::strlen(property.name)) == 0) {
            // Array order decides: a.b placed before a.b.c answers a lookup of a.b.c. The reverse
            // does not hold, since a property a.b.c differs from the name a.b at its fourth
            // character.
            return property.value;
        }
    }
    return nullptr;
}

int PRESTypePluginAttributeListHelper_getPropertyValueAsInt(
    int32_t *out, const PRESTypePluginAttributeList *list, const char *name)
{
    const char *value = PRESTypePluginAttributeListHelper_getPropertyValue(list, name);
    // A matching property whose value is null also ends up here and is reported as absent.
    if (value == nullptr) return -1;
    int32_t number = 0;
    if (!readDecimal(value, &number)) {
        *out = 0;
        return 1;
    }
    *out = number;
    return 0;
}

int PRESTypePluginAttributeListHelper_getPropertyValueAsBool(
    int32_t *out, const PRESTypePluginAttributeList *list, const char *name)
{
    const char *value = PRESTypePluginAttributeListHelper_getPropertyValue(list, name);
    if (value == nullptr) return -1;
    int flag = 0;
    // Leaves before out is written, so a default the caller stored there survives unrecognized
    // text; the integer reader above overwrites it with 0 instead.
    if (!REDAString_strToBoolean(value, &flag)) return 1;
    *out = flag ? 1 : 0;
    return 0;
}

/* ------------------------------------------------------------------------
 * The record */

void PRESTypePlugin_initialize(PRESTypePlugin *plugin, uint32_t kind)
{
    // Must come before any slot is set. On a 32-bit build, storing a pointer writes only four of
    // the slot's eight octets, and compareRegistration would see leftovers in the others as a
    // difference.
    std::memset(plugin, 0, sizeof *plugin);
    plugin->kindAndVersion.kind = kind;
    plugin->kindAndVersion.version[0] = PRES_TYPEPLUGIN_VERSION_MAJOR;
    plugin->kindAndVersion.version[1] = PRES_TYPEPLUGIN_VERSION_MINOR;
    plugin->kindAndVersion.version[2] = PRES_TYPEPLUGIN_VERSION_RELEASE;
    plugin->kindAndVersion.version[3] = PRES_TYPEPLUGIN_VERSION_REVISION;
}

void PRESTypePlugin_copy(PRESTypePlugin *destination, const PRESTypePlugin *source)
{
    // The copy is shallow: both records then point to the same type code, names and user data,
    // which must outlive both. The two records must not overlap.
    std::memcpy(destination, source, sizeof *destination);
}

void *PRESTypePlugin_getUserData(const PRESTypePlugin *plugin)
{
    return plugin->userData;
}

void PRESTypePlugin_setUserData(PRESTypePlugin *plugin, void *userData)
{
    // The user-data slot is left out of compareRegistration, so changing it never makes two
    // registrations differ.
    plugin->userData = userData;
}

const char *PRESTypePlugin_getEndpointTypeName(const PRESTypePlugin *plugin)
{
    return plugin->endpointTypeName;
}

int PRESTypePlugin_compareRegistration(const PRESTypePlugin *left, const PRESTypePlugin *right)
{
    /* Slots 27 and 28 are adjacent; slot 34 ends the record. */
    const size_t typeCodeAt = offsetof(PRESTypePlugin, typeCodeSlot_);
    const size_t kindAt = offsetof(PRESTypePlugin, kindAndVersion);
    const size_t contextAt = offsetof(PRESTypePlugin, typePluginContextSlot_);
    // With eight-octet slots the compared ranges are octets 0 to 207 (slots 1 to 26) and 224 to
    // 263 (slots 29 to 33). A slot added or moved in the record shifts what is left out.
    int c = compareOctets(left, right, 0, typeCodeAt);
    if (c == 0) c = compareOctets(left, right, kindAt, contextAt);
    if (c != 0) return c;
    const JIXCdrTypeCode *a = left->typeCode;
    const JIXCdrTypeCode *b = right->typeCode;
    // Also covers two registrations without a type code, where both pointers are null.
    if (a == b) return 0;
    bool equal = false;
    // The call's success and its answer are tested separately, so a comparison that fails counts
    // as different, as does a type code present on one side only.
    if (a != nullptr && b != nullptr && JIXCdrTypeCode_equal(a, b, &equal) && equal) return 0;
    // Address order gives opposite signs when the arguments are swapped, but it means nothing
    // beyond the lifetime of the two type code objects.
    return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b) ? -1 : 1;
}

/* ------------------------------------------------------------------------
 * Builtin data types */

int PRESTypePlugin_isBuiltinTypeTypePlugin(const PRESTypePlugin *plugin)
{
    return isBuiltinTypeName(plugin->endpointTypeName);
}

int PRESTypePlugin_isBuiltinTypeTypeCode(const JIXCdrTypeCode *typeCode)
{
    if (typeCode == nullptr) return 0;
    uint32_t kind;
    // Copies the leading word out as octets, so the kind can be examined before choosing how to
    // read the type code.
    std::memcpy(&kind, typeCode, sizeof kind);
    // These bits mark a word that cannot be used directly, so the accessor supplies the kind and
    // overwrites the local copy.
    if ((kind & JIX_CDR_TK_SERIALIZED_TEST) != 0) {
        if (!JIXCdrTypeCode_get_kindFunc(typeCode, &kind)) return 0;
    } else {
        // Drops the flag bits so that a flagged structure still matches: 0x010A becomes 0x0A,
        // which is 10.
        kind &= ~JIX_CDR_TK_FLAGS_MASK;
    }
    if (kind != JIX_CDR_TK_STRUCT && kind != JIX_CDR_TK_ALIAS) return 0;
    return isBuiltinTypeName(JIXCdrTypeCode_get_name(typeCode));
}

/* ------------------------------------------------------------------------
 * Encapsulation ids from text */

int PRESTypePlugin_tokenToEncapsulationIdI(uint16_t *out, const char *token)
{
    static const struct {
        const char *name;
        uint16_t id;
    } kNames[] = {
        {"DDS_ENCAPSULATION_ID_CDR_NATIVE", PRES_TYPEPLUGIN_ENCAPSULATION_ID_CDR_NATIVE},
        {"ENCAPSULATION_ID_CDR_NATIVE", PRES_TYPEPLUGIN_ENCAPSULATION_ID_CDR_NATIVE},
        {"DDS_ENCAPSULATION_ID_CDR_BE", JIX_CDR_ENCAPSULATION_ID_CDR_BE},
        {"ENCAPSULATION_ID_CDR_BE", JIX_CDR_ENCAPSULATION_ID_CDR_BE},
        {"DDS_ENCAPSULATION_ID_CDR_LE", JIX_CDR_ENCAPSULATION_ID_CDR_LE},
        {"ENCAPSULATION_ID_CDR_LE", JIX_CDR_ENCAPSULATION_ID_CDR_LE},
    };
    if (token == nullptr) return 0;
    // Names are tried before numbers and must match in full apart from case, unlike the prefix
    // match of property names.
    for (const auto &entry : kNames) {
        if (REDAString_iCompare(token, entry.name) == 0) {
            *out = entry.id;
            return 1;
        }
    }
    unsigned short number = 0;
    // Fails without a log and before out is written; the wrapper below adds the message.
    if (!REDAString_strToUnsignedShort(token, &number)) return 0;
    *out = number;
    return 1;
}

int PRESTypePlugin_tokenToEncapsulationId(uint16_t *out, const char *token)
{
    // A null token is logged like any unreadable one, since both come back as 0.
    if (PRESTypePlugin_tokenToEncapsulationIdI(out, token)) return 1;
    PRESTypePluginLog_error(&JIX_LOG_CREATION_FAILURE_s, "invalid encapsulation id");
    return 0;
}

int PRESTypePlugin_strToEncapsulationId(const char *text, uint16_t *out)
{
    if (text == nullptr) return 0;
    /* A negative number, taken as unsigned 32 bits, exceeds 65535. */
    int32_t number = 0;
    // Names are not understood here, and text after the digits is ignored: "1,2" gives 1.
    if (!readDecimal(text, &number)) return 0;
    // One unsigned comparison covers both ends: -1 becomes 4294967295 and is refused, 65535
    // passes. The narrowing below therefore loses nothing.
    if (static_cast<uint32_t>(number) > 0xFFFFu) return 0;
    *out = static_cast<uint16_t>(number);
    return 1;
}
