/* XML helpers: attribute descriptor, attribute-list readers, expansion,
 * trimming and the save context.
 *
 * Expansion design notes:
 * 1. Every pass looks for the first "$(" of the text, so a value that holds
 *    a reference is expanded in turn. Text before the first "$(" never
 *    changes, so the search may resume one character before the place of
 *    the last replacement (a '$' there and a '(' at the start of the value
 *    form a new reference) with the same result as a search from the start.
 * 2. A cycle (X=$(X)) never grows the text, so the length limit alone would
 *    not end it. Every substitution leaves a region, its value, nested in
 *    the regions that held its reference; a reference starting inside k
 *    regions is k deep. The regions still ahead of the search are a stack of
 *    their ends, outermost first. A reference deeper than
 *    JIXXML_EXPANSION_MAX_NESTED_SUBSTITUTIONS fails; each substitution
 *    consumes the "$" it starts with from the region just above it, whose
 *    own characters never grow, so with the depth capped the loop ends. */
#include "xml/Helper.h"

#include "xml/XmlLog.h"

#include "platform/Heap.h"
#include "platform/Utility.h"

#include <cctype>
#include <cstdarg>
#include <cstring>

namespace {

constexpr int32_t kInitMarker = 0x7344;
/* Work area for one variable's value: at most kValueArea - 1 characters
 * are taken. The area has one character more, so that a longer value,
 * which the look-up cuts to fit, shows as filling it. */
constexpr int kValueArea = 4096;
/* Smallest buffer of an expanded attribute value (without its NUL). */
constexpr int kExpandedValueMinimum = 32768;

bool hasReference(const char *text) { return std::strstr(text, "$(") != nullptr; }

/* Counts len characters by the three-way rule after they were (or would
 * have been) printed with format. */
void emit(JIXXMLSaveContext *context, int len, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

void emit(JIXXMLSaveContext *context, int len, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    if (context->file != nullptr) {
        int written = std::vfprintf(context->file, format, args);
        if (written > 0) context->length += written;
    } else if (context->buffer != nullptr &&
               context->length + 1 < context->capacity) {
        int written = JIXOsapiUtility_vsnprintf(
            context->buffer + context->length,
            context->capacity - context->length, format, args);
        context->length += written < 0 ? len : written;
    } else {
        context->length += len;
    }
    va_end(args);
}

}  // namespace

/* ------------------------------------------------------------------------
 * Attribute descriptor */

int JIXXMLAttributeDescriptor_initialize(JIXXMLAttributeDescriptor *descriptor,
                                         const char **attributes)
{
    if (descriptor->initMarker == kInitMarker) return 1;
    std::memset(descriptor, 0, sizeof *descriptor);
    descriptor->initMarker = kInitMarker;

    int first = -1;
    for (int i = 0; attributes != nullptr && attributes[i] != nullptr; i += 2) {
        if (hasReference(attributes[i + 1])) {
            first = i;
            break;
        }
    }
    if (first < 0) {
        descriptor->attributeList = attributes;
        return 1;
    }

    const int count = JIXXMLHelper_getAttributeCount(attributes);
    if (!JIXXMLAttributeDescriptor_increaseAttributeListSize(descriptor,
                                                             count)) {
        JIXXMLLog_parserError(&JIX_LOG_ANY_FAILURE_s,
                              "initialize attribute list");
        JIXXMLAttributeDescriptor_finalize(descriptor);
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        const char *value = attributes[2 * i + 1];
        descriptor->attributeList[2 * i] = attributes[2 * i];
        if (!hasReference(value)) {
            descriptor->attributeList[2 * i + 1] = value;
            continue;
        }
        int length = static_cast<int>(std::strlen(value));
        char *copy = nullptr;
        if (JIXOsapiHeap_allocateString(
                &copy, length > kExpandedValueMinimum ? length
                                                      : kExpandedValueMinimum) ==
            nullptr) {
            JIXXMLAttributeDescriptor_finalize(descriptor);
            return 0;
        }
        std::memcpy(copy, value, static_cast<size_t>(length) + 1);
        descriptor->attributeList[2 * i + 1] = copy;
        descriptor->ownedFlags[i] = 1;
        if (JIXXMLHelper_expandEnvironmentVariables(copy) == nullptr) {
            JIXXMLLog_parserError(&JIX_LOG_ANY_FAILURE_s,
                                  "expand environment variables");
            JIXXMLAttributeDescriptor_finalize(descriptor);
            return 0;
        }
    }
    return 1;
}

void JIXXMLAttributeDescriptor_finalize(JIXXMLAttributeDescriptor *descriptor)
{
    if (descriptor->initMarker != kInitMarker) return;
    descriptor->initMarker = 0;
    if (descriptor->ownedFlags == nullptr) return;
    const int count = JIXXMLHelper_getAttributeCount(descriptor->attributeList);
    for (int i = 0; i < count; ++i) {
        if (descriptor->ownedFlags[i]) {
            JIXOsapiHeap_freeString(
                const_cast<char *>(descriptor->attributeList[2 * i + 1]));
        }
    }
    if (!descriptor->inlineInUse) {
        JIXOsapiHeap_freeArray(descriptor->ownedFlags);
        JIXOsapiHeap_freeArray(descriptor->attributeList);
    }
    descriptor->ownedFlags = nullptr;
    descriptor->attributeList = nullptr;
    descriptor->inlineInUse = 0;
}

const char **JIXXMLAttributeDescriptor_getAttributeList(
    const JIXXMLAttributeDescriptor *descriptor)
{
    return descriptor->attributeList;
}

int JIXXMLAttributeDescriptor_isReferencedAttributeList(
    const JIXXMLAttributeDescriptor *descriptor)
{
    return descriptor->ownedFlags == nullptr;
}

int JIXXMLAttributeDescriptor_increaseAttributeListSize(
    JIXXMLAttributeDescriptor *descriptor, int more)
{
    const int current = JIXXMLHelper_getAttributeCount(descriptor->attributeList);
    const int wanted = current + more;
    const char **source = nullptr;    /* pairs to copy over, if any */
    const int32_t *sourceFlags = nullptr;

    if (wanted > JIXXML_ATTRIBUTE_DESCRIPTOR_INLINE_COUNT) {
        const bool onHeap =
            descriptor->ownedFlags != nullptr && !descriptor->inlineInUse;
        int32_t *flags = onHeap ? descriptor->ownedFlags : nullptr;
        const char **list = onHeap ? descriptor->attributeList : nullptr;
        if (JIXOsapiHeap_reallocateArray(&flags, wanted, int32_t) == nullptr) {
            return 0;
        }
        if (onHeap) descriptor->ownedFlags = flags;
        if (JIXOsapiHeap_reallocateArray(&list, 2 * wanted + 1,
                                         const char *) == nullptr) {
            if (!onHeap) JIXOsapiHeap_freeArray(flags);
            return 0;
        }
        for (int i = current; i < wanted; ++i) {
            flags[i] = 0;
            list[2 * i] = nullptr;
            list[2 * i + 1] = nullptr;
        }
        list[2 * wanted] = nullptr;
        if (!onHeap) {
            if (descriptor->inlineInUse) {
                source = descriptor->inlineList;
                sourceFlags = descriptor->inlineFlags;
                descriptor->inlineInUse = 0;
            } else {
                source = descriptor->attributeList;
            }
        }
        descriptor->ownedFlags = flags;
        descriptor->attributeList = list;
    } else {
        /* Heap arrays, made for more than the inline count, have room
         * already (a list is short on them only after room made ahead). */
        if (descriptor->ownedFlags != nullptr) return 1;
        source = descriptor->attributeList;
        std::memset(descriptor->inlineList, 0, sizeof descriptor->inlineList);
        std::memset(descriptor->inlineFlags, 0,
                    sizeof descriptor->inlineFlags);
        descriptor->inlineInUse = 1;
        descriptor->ownedFlags = descriptor->inlineFlags;
        descriptor->attributeList = descriptor->inlineList;
    }
    if (source != nullptr) {
        for (int i = 0; i < current; ++i) {
            descriptor->attributeList[2 * i] = source[2 * i];
            descriptor->attributeList[2 * i + 1] = source[2 * i + 1];
            descriptor->ownedFlags[i] =
                sourceFlags != nullptr ? sourceFlags[i] : 0;
        }
    }
    return 1;
}

int JIXXMLAttributeDescriptor_addAttribute(
    JIXXMLAttributeDescriptor *descriptor, const char *pair[2])
{
    const int index = JIXXMLHelper_getAttributeCount(descriptor->attributeList);
    if (!JIXXMLAttributeDescriptor_increaseAttributeListSize(descriptor, 1)) {
        JIXXMLLog_parserError(&JIX_LOG_ANY_FAILURE_s, "increase attribute list");
        return 0;
    }
    descriptor->attributeList[2 * index] = pair[0];
    descriptor->attributeList[2 * index + 1] = pair[1];
    descriptor->attributeList[2 * index + 2] = nullptr;
    descriptor->ownedFlags[index] = 0;
    return 1;
}

/* ------------------------------------------------------------------------
 * Attribute lists and text */

int JIXXMLHelper_getAttributeCount(const char **list)
{
    int count = 0;
    if (list == nullptr) return 0;
    while (list[2 * count] != nullptr) ++count;
    return count;
}

const char *JIXXMLHelper_getAttribute(const char **list, const char *name)
{
    if (list == nullptr || name == nullptr) return nullptr;
    for (int i = 0; list[i] != nullptr; i += 2) {
        if (std::strcmp(list[i], name) == 0) return list[i + 1];
    }
    return nullptr;
}

char *JIXXMLHelper_expandEnvironmentVariables(char *text)
{
    char value[kValueArea + 1];
    int length = static_cast<int>(std::strlen(text));
    int searchFrom = 0; /* design note 1 */
    /* Design note 2: ends of the regions ahead of the search. */
    int regionEnds[JIXXML_EXPANSION_MAX_NESTED_SUBSTITUTIONS + 1];
    int depth = 0;

    for (;;) {
        char *start = std::strstr(text + searchFrom, "$(");
        if (start == nullptr) return text;
        char *close = std::strchr(start + 2, ')');
        if (close == nullptr) return nullptr;

        const int at = static_cast<int>(start - text);
        const int referenceLength = static_cast<int>(close - start) + 1;
        *close = '\0';  /* the name is start + 2 up to here */
        const char *name = start + 2;
        while (depth > 0 && regionEnds[depth - 1] <= at) --depth;
        if (depth > JIXXML_EXPANSION_MAX_NESTED_SUBSTITUTIONS) {
            JIXXMLLog_parserError(&JIX_LOG_ANY_FAILURE_ss,
                                  "too many nested environment variable references at ", name);
            *start = '\0';
            return nullptr;
        }
        if (JIXOsapi_envVarOrFileGet(value, kValueArea + 1, name, nullptr, ',', '#') == nullptr) {
            JIXXMLLog_parserError(&JIXXML_LOG_PARSER_ENV_VAR_NOT_DEFINED_s,
                                  name);
            *start = '\0';
            return nullptr;
        }
        const int valueLength = static_cast<int>(std::strlen(value));
        if (valueLength >= kValueArea ||
            length - referenceLength + valueLength > JIXXML_TEXT_MAX_LENGTH) {
            if (JIXXMLLog_parserErrorEnabled()) {
                JIXLog_debug("%s: value of '%s' too long\n", __func__, name);
            }
            *start = '\0';
            return nullptr;
        }
        /* Move the rest (after ")", its NUL included) into place. */
        std::memmove(start + valueLength, close + 1,
                     static_cast<size_t>(length - at - referenceLength) + 1);
        std::memcpy(start, value, static_cast<size_t>(valueLength));
        length += valueLength - referenceLength;

        /* A region that ended inside the reference now ends with the
         * value; the others beyond it move with the rest of the text. */
        for (int i = 0; i < depth; ++i) {
            regionEnds[i] = regionEnds[i] <= at + referenceLength
                                ? at + valueLength
                                : regionEnds[i] - referenceLength + valueLength;
        }
        regionEnds[depth++] = at + valueLength;
        searchFrom = at > 0 ? at - 1 : 0;
    }
}

int JIXXMLHelper_isspace(int ch)
{
    if (ch < -1 || ch > 255) return 0;
    return std::isspace(ch);
}

char *JIXXMLHelper_strTrim(char *text)
{
    char *begin = text;
    while (*begin != '\0' &&
           JIXXMLHelper_isspace(static_cast<unsigned char>(*begin))) {
        ++begin;
    }
    if (*begin == '\0') {
        text[0] = '\0';
        return text;
    }
    char *end = begin + std::strlen(begin);
    while (end > begin &&
           JIXXMLHelper_isspace(static_cast<unsigned char>(end[-1]))) {
        --end;
    }
    const size_t kept = static_cast<size_t>(end - begin);
    if (begin != text) std::memmove(text, begin, kept);
    text[kept] = '\0';
    return text;
}

/* ------------------------------------------------------------------------
 * Save context */

int JIXXMLSaveContext_initialize(JIXXMLSaveContext *context)
{
    std::memset(context, 0, sizeof *context);
    return 1;
}

int JIXXMLSaveContext_finalize(JIXXMLSaveContext *)
{
    return 1;
}

void JIXXMLSaveContext_indent(JIXXMLSaveContext *context)
{
    if (context->indentLevel <= 0) return;
    const int width = 4 * context->indentLevel;
    emit(context, width, "%*c", width, ' ');
}
