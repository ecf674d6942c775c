/* DdsPresentationConversion: the octet, locator and locator filter
 * sequences to and from the presentation layer's records. */
#include "dds_c/infrastructure/DdsPresentationConversion.h"

#include "dds_c/infrastructure/DdsLog.h"

#include "platform/Heap.h"

#include <climits>
#include <cstring>

namespace {

// RECORD is passed by address, so it must name a log record object, not a pointer to one; CONTEXT
// is the function name the entry is reported under.
#define DDS_CONVERSION_ERROR(CONTEXT, RECORD, ARG)                                      \
    DDSLog_logContext(JIX_LOG_BIT_EXCEPTION, DDS_SUBMODULE_MASK_INFRASTRUCTURE, CONTEXT, \
                      &RECORD, ARG)

// Alignment in octets of the single block that DDS_LocatorFilterSeq_setup_presentation_qosI makes.
// The channel array starts at the beginning of that block, so the value must satisfy
// PRESLocatorFilterChannel.
constexpr DDS_Long kBlockAlignment = 8;

/* Writes one locator; the caller has checked its id count. */
void putLocator(JIXNetioLocator *to, DDS_Locator_t *from)
{
    to->kind = from->kind;
    // The size is the destination's, here and in the opposite conversion, so both address arrays
    // need the same length.
    std::memcpy(to->address, from->address, sizeof(to->address));
    to->port = from->port;
    // The count doubles as the write index below, so it must start at 0: the target may still hold
    // a count from earlier content.
    to->encapsulationCount = 0;
    const DDS_Long ids = DDS_EncapsulationIdSeq_get_length(&from->encapsulations);
    for (DDS_Long k = 0; k < ids; ++k) {
        to->encapsulations[to->encapsulationCount++] =
            DDS_EncapsulationIdSeq_get(&from->encapsulations, k);
    }
}

/* The expression of an entry as a text: NULL for no octets, false for
 * octets that do not end in a NUL. */
bool entryText(const PRESSequenceOctet &expression, const char **text)
{
    *text = nullptr;
    // No octets is a valid entry and differs from an empty text: length 0 gives true with *text
    // NULL, while a lone NUL (length 1) gives true with the text "".
    if (expression.octets == nullptr || expression.length == 0) return true;
    // The last counted octet must be the NUL, since callers hand the text to string functions that
    // stop only there. An earlier NUL is accepted: the four octets 'a', NUL, 'b', NUL read as the
    // text "a".
    if (expression.octets[expression.length - 1] != '\0') return false;
    *text = reinterpret_cast<const char *>(expression.octets);
    return true;
}

/* false, reported as a bad parameter NAME, for a NULL argument. */
bool present(const void *argument, const char *name, const char *context)
{
    if (argument != nullptr) return true;
    DDS_CONVERSION_ERROR(context, DDS_LOG_BAD_PARAMETER_s, name);
    return false;
}

/* Every field 0 or none, an empty name. */
void clearProperty(PRESLocatorFilterQosProperty *property)
{
    // Pointers are dropped, not freed. A caller whose record still owns memory has to release it
    // before coming here.
    property->maximum = 0;
    property->length = 0;
    property->channels = nullptr;
    property->filterName[0] = '\0';
    property->expressionCapacity = 0;
    property->expressionUsed = 0;
    property->expressionSpace = nullptr;
}

/* Makes locators hold exactly the entry's list: its length is set to the
 * entry's count first, since the list conversion leaves a sequence as it
 * was for a count of 0. Returns: false (logged under context) on failure. */
bool readLocators(DDS_LocatorSeq *locators, const PRESLocatorQosPolicy &from, const char *context)
{
    // A negative count is treated like 0, which matches the list conversion: it returns early for
    // any count of 0 or less.
    const DDS_Long k = from.count > 0 ? from.count : 0;
    if (!DDS_LocatorSeq_ensure_length(locators, k, k)) {
        DDS_CONVERSION_ERROR(context, JIX_LOG_ANY_FAILURE_s,
                             "not enough space to store DDS_LocatorSeq");
        return false;
    }
    if (DDS_LocatorSeq_from_presentation_qos_policy(locators, &from) != DDS_RETCODE_OK) {
        DDS_CONVERSION_ERROR(context, JIX_LOG_ANY_FAILURE_s,
                             "DDS_LocatorSeq_from_presentation_qos_policy failure");
        return false;
    }
    return true;
}

/* A source of length 0 empties self. */
template <typename Seq>
DDS_ReturnCode_t emptied(Seq *self, DDS_Boolean (*setLength)(Seq *, DDS_Long), const char *context)
{
    // The length function comes in as an argument because each sequence type has its own C
    // function, so one template serves the octets and the locator filters.
    if (!setLength(self, 0)) {
        DDS_CONVERSION_ERROR(context, DDS_LOG_SET_FAILURE_s, "length to 0");
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

}  // namespace

extern "C" {

/* ========================================================================
 * Octets */

void DDS_OctetSeq_to_presentation_sequenceI(DDS_OctetSeq *self, PRESSequenceOctet *dst)
{
    // Nothing is copied: dst points at self's own buffer. It must not be freed through dst, and it
    // is good only until self reallocates or is finalized.
    DDS_Octet *buffer = DDS_OctetSeq_get_contiguous_bufferI(self);
    dst->octets = buffer;
    // Without a contiguous buffer the record comes out empty whatever length self reports, so a
    // NULL pointer never goes with a nonzero length.
    if (buffer == nullptr) {
        dst->maximum = 0;
        dst->length = 0;
        return;
    }
    dst->maximum = static_cast<uint32_t>(DDS_OctetSeq_get_maximum(self));
    dst->length = static_cast<uint32_t>(DDS_OctetSeq_get_length(self));
}

DDS_ReturnCode_t DDS_OctetSeq_from_presentation_sequenceI(DDS_OctetSeq *self,
                                                          const PRESSequenceOctet *src)
{
    static const char *const kContext = "DDS_OctetSeq_from_presentation_sequenceI";
    // A record made by DDS_OctetSeq_to_presentation_sequenceI from this same sequence points back
    // at its buffer; with pointer, maximum and length all equal there is nothing to copy. If only
    // the length differs, the normal path runs and sets the new length.
    if (src->octets != nullptr && src->octets == DDS_OctetSeq_get_contiguous_bufferI(self) &&
        src->maximum == static_cast<uint32_t>(DDS_OctetSeq_get_maximum(self)) &&
        src->length == static_cast<uint32_t>(DDS_OctetSeq_get_length(self))) {
        return DDS_RETCODE_OK;
    }
    // Tested before the NULL check below, so an empty record with NULL octets counts as a valid
    // empty source and not as an error.
    if (src->length == 0) return emptied(self, DDS_OctetSeq_set_length, kContext);
    // The order matters: the range test comes before the cast, since 2147483648 would turn
    // negative as a DDS_Long, and set_length comes last, so a refused source leaves self as it
    // was.
    if (src->length > static_cast<uint32_t>(INT32_MAX) || src->octets == nullptr ||
        !DDS_OctetSeq_set_length(self, static_cast<DDS_Long>(src->length))) {
        DDS_CONVERSION_ERROR(kContext, DDS_LOG_SET_FAILURE_s, "length");
        return DDS_RETCODE_ERROR;
    }
    DDS_ReturnCode_t result = DDS_RETCODE_OK;
    for (uint32_t i = 0; i < src->length; ++i) {
        DDS_Octet *octet = DDS_OctetSeq_get_reference(self, static_cast<DDS_Long>(i));
        // A missing element does not stop the copy: the remaining octets are still written and the
        // error is returned at the end.
        if (octet == nullptr) {
            result = DDS_RETCODE_ERROR;
            continue;
        }
        *octet = src->octets[i];
    }
    return result;
}

DDS_Long DDS_OctetSeq_get_defaultI(DDS_OctetSeq *self)
{
    // 0 means success and 1 failure, the reverse of the DDS_Boolean that set_length returns.
    // DDS_OctetSeq_allocate_at_leastI and DDS_LocatorSeq_setup_policyI follow the same convention.
    return DDS_OctetSeq_set_length(self, 0) ? 0 : 1;
}

DDS_Long DDS_OctetSeq_allocate_at_leastI(DDS_OctetSeq *self, DDS_Long count)
{
    // Only ever grows: with a maximum of 10, a count of 4 returns 0 and keeps the 10.
    if (DDS_OctetSeq_get_maximum(self) >= count) return 0;
    return DDS_OctetSeq_set_maximum(self, count) ? 0 : 1;
}

/* ========================================================================
 * Locator lists */

DDS_ReturnCode_t DDS_LocatorSeq_to_presentation_qos_policy(DDS_LocatorSeq *self,
                                                           PRESLocatorQosPolicy *dst)
{
    static const char *const kContext = "DDS_LocatorSeq_to_presentation_qos_policy";
    // The tests are joined by ||, so when both arguments are NULL only self is reported.
    if (!present(self, "self", kContext) || !present(dst, "dst", kContext)) {
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Cleared before the bounds are checked, so a call refused for too many locators or ids leaves
    // dst as an empty list and not with its earlier count.
    dst->count = 0;
    const DDS_Long n = DDS_LocatorSeq_get_length(self);
    /* The presentation list has fixed room: check every bound first. */
    if (n > PRES_LOCATOR_LIST_MAX) {
        DDS_CONVERSION_ERROR(kContext, DDS_LOG_BAD_PARAMETER_s, "more than 16 locators");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // A pass of its own, so that no locator is written when a later one has too many ids. A NULL
    // reference is passed over here because the writing loop below reports it.
    for (DDS_Long i = 0; i < n; ++i) {
        DDS_Locator_t *locator = DDS_LocatorSeq_get_reference(self, i);
        if (locator != nullptr && DDS_EncapsulationIdSeq_get_length(&locator->encapsulations) >
                                      JIX_NETIO_LOCATOR_ENCAPSULATION_COUNT_MAX) {
            DDS_CONVERSION_ERROR(kContext, DDS_LOG_BAD_PARAMETER_s,
                                 "more than 8 encapsulation ids");
            return DDS_RETCODE_BAD_PARAMETER;
        }
    }
    for (DDS_Long i = 0; i < n; ++i) {
        DDS_Locator_t *locator = DDS_LocatorSeq_get_reference(self, i);
        if (locator == nullptr) {
            DDS_CONVERSION_ERROR(kContext, DDS_LOG_GET_FAILURE_s, "locator reference");
            return DDS_RETCODE_ERROR;
        }
        putLocator(&dst->locators[i], locator);
        // Raised only after the locator is complete, so on an error at index 2 the count is 2 and
        // covers just the locators that were written.
        ++dst->count;
    }
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_LocatorSeq_from_presentation_qos_policy(DDS_LocatorSeq *self,
                                                             const PRESLocatorQosPolicy *src)
{
    static const char *const kContext = "DDS_LocatorSeq_from_presentation_qos_policy";
    if (!present(self, "self", kContext) || !present(src, "src", kContext)) {
        return DDS_RETCODE_BAD_PARAMETER;
    }
    const DDS_Long n = src->count;
    // Success without touching self: its earlier locators stay. A caller that wants an exact copy
    // has to set the length first, as readLocators does.
    if (n <= 0) return DDS_RETCODE_OK;
    if (n > PRES_LOCATOR_LIST_MAX) {
        DDS_CONVERSION_ERROR(kContext, JIX_LOG_ANY_FAILURE_s, "locator count above 16");
        return DDS_RETCODE_ERROR;
    }
    // All id counts are checked before self is changed. The comparison is unsigned, so a huge
    // count cannot pass as a negative number, and the cast to DDS_Long further down stays in
    // range.
    for (DDS_Long i = 0; i < n; ++i) {
        if (src->locators[i].encapsulationCount >
            static_cast<uint32_t>(JIX_NETIO_LOCATOR_ENCAPSULATION_COUNT_MAX)) {
            DDS_CONVERSION_ERROR(kContext, JIX_LOG_ANY_FAILURE_s,
                                 "encapsulation id count above 8");
            return DDS_RETCODE_ERROR;
        }
    }
    if (!DDS_LocatorSeq_set_length(self, n)) {
        DDS_CONVERSION_ERROR(kContext, DDS_LOG_SET_FAILURE_s, "length");
        return DDS_RETCODE_ERROR;
    }
    // From here on a failure leaves self with its new length and only the locators before the
    // failing one fully converted.
    for (DDS_Long i = 0; i < n; ++i) {
        DDS_Locator_t *locator = DDS_LocatorSeq_get_reference(self, i);
        if (locator == nullptr) {
            DDS_CONVERSION_ERROR(kContext, DDS_LOG_GET_FAILURE_s, "locator reference");
            return DDS_RETCODE_ERROR;
        }
        const JIXNetioLocator &from = src->locators[i];
        locator->kind = from.kind;
        locator->port = from.port;
        std::memcpy(locator->address, from.address, sizeof(locator->address));
        const DDS_Long k = static_cast<DDS_Long>(from.encapsulationCount);
        /* An element reused from earlier content may hold ids: a locator
         * without any leaves it with none. */
        if (k == 0) {
            if (!DDS_EncapsulationIdSeq_set_length(&locator->encapsulations, 0)) {
                DDS_CONVERSION_ERROR(kContext, JIX_LOG_ANY_FAILURE_s,
                                     "set encapsulation sequence length");
                return DDS_RETCODE_ERROR;
            }
            continue;
        }
        // Once this succeeds the sequence has k elements, which is why the loop below uses each
        // reference without a NULL test.
        if (!DDS_EncapsulationIdSeq_ensure_length(&locator->encapsulations, k, k)) {
            DDS_CONVERSION_ERROR(kContext, JIX_LOG_ANY_FAILURE_s,
                                 "set encapsulation sequence maximum");
            return DDS_RETCODE_ERROR;
        }
        for (DDS_Long j = 0; j < k; ++j) {
            *DDS_EncapsulationIdSeq_get_reference(&locator->encapsulations, j) =
                from.encapsulations[j];
        }
    }
    return DDS_RETCODE_OK;
}

DDS_Long DDS_LocatorSeq_setup_policyI(DDS_LocatorSeq *self, DDS_Long count)
{
    // Reserves room only; the length of the list is not changed, and a count at or below the
    // present maximum does nothing.
    if (DDS_LocatorSeq_get_maximum(self) >= count) return 0;
    return DDS_LocatorSeq_set_maximum(self, count) ? 0 : 1;
}

/* ========================================================================
 * Locator filters */

DDS_ReturnCode_t DDS_LocatorFilterProperty_beginI(PRESLocatorFilterQosProperty *dst,
                                                  DDS_Long maximum, DDS_Long length,
                                                  const char *filterName, const char *context,
                                                  PRESLocatorFilterChannel **entries)
{
    // Cleared first, so each error return leaves dst empty. Memory that dst held before is not
    // freed here; the caller must have released it.
    clearProperty(dst);
    *entries = nullptr;
    // For length 0 the call succeeds with *entries NULL and an empty filter name, even if
    // filterName was given. The caller must test its length before it uses the array.
    if (length == 0) return DDS_RETCODE_OK;
    const char *name = filterName != nullptr ? filterName : "";
    // This bounds the strcpy below: the limit counts characters without the NUL, so filterName
    // needs one octet more than PRES_LOCATOR_FILTER_NAME_MAX.
    if (std::strlen(name) > static_cast<size_t>(PRES_LOCATOR_FILTER_NAME_MAX)) {
        DDS_CONVERSION_ERROR(context, JIX_LOG_ANY_FAILURE_s, "filter name too long");
        return DDS_RETCODE_ERROR;
    }
    // Sized by maximum while the caller fills length entries, so maximum must not be below length.
    // dst->channels keeps the array; *entries is only a second pointer to it.
    if (JIXOsapiHeap_allocateArray(entries, maximum, PRESLocatorFilterChannel) == nullptr) {
        DDS_CONVERSION_ERROR(context, JIX_LOG_ANY_FAILURE_s, "allocation failure");
        return DDS_RETCODE_ERROR;
    }
    dst->maximum = static_cast<uint32_t>(maximum);
    dst->length = static_cast<uint32_t>(length);
    dst->channels = *entries;
    std::strcpy(dst->filterName, name);
    return DDS_RETCODE_OK;
}

void DDS_LocatorFilterProperty_shareExpressionI(PRESLocatorFilterChannel *entry,
                                                char *expression)
{
    /* No expression: no octets and length 0, read back as none. */
    if (expression == nullptr) return;
    // The octets are the caller's own string, not a copy, so the entry is usable only while that
    // string is neither freed nor replaced.
    entry->filterExpression.octets = reinterpret_cast<uint8_t *>(expression);
    // The NUL is counted, because entryText refuses an expression whose last octet is not NUL:
    // "x>5" gives length 4.
    entry->filterExpression.length = static_cast<uint32_t>(std::strlen(expression) + 1);
    entry->filterExpression.maximum = entry->filterExpression.length;
}

DDS_ReturnCode_t DDS_LocatorFilterSeq_to_presentation_sequence(
    DDS_LocatorFilterQosPolicy *policy, PRESLocatorFilterQosProperty *dst)
{
    static const char *const kContext = "DDS_LocatorFilterSeq_to_presentation_sequence";
    DDS_LocatorFilterSeq *filters = &policy->locator_filters;
    const DDS_Long n = DDS_LocatorFilterSeq_get_length(filters);
    PRESLocatorFilterChannel *entries = nullptr;
    const DDS_ReturnCode_t begun = DDS_LocatorFilterProperty_beginI(
        dst, DDS_LocatorFilterSeq_get_maximum(filters), n, policy->filter_name, kContext, &entries);
    // Both cases leave entries NULL, so the loop must not be reached. An empty list is a success
    // and loses the policy's filter name.
    if (begun != DDS_RETCODE_OK || n == 0) return begun;
    for (DDS_Long i = 0; i < n; ++i) {
        DDS_LocatorFilter_t *filter = DDS_LocatorFilterSeq_get_reference(filters, i);
        PRESLocatorFilterChannel &entry = entries[i];
        // The || keeps a NULL filter from being dereferenced. Either failure returns with the
        // array already in dst->channels, so dst still has to be released by its holder.
        if (filter == nullptr ||
            DDS_LocatorSeq_to_presentation_qos_policy(&filter->locators, &entry.locators) !=
                DDS_RETCODE_OK) {
            DDS_CONVERSION_ERROR(kContext, JIX_LOG_ANY_FAILURE_s,
                                 "DDS_LocatorSeq_to_presentation_qos_policy failure");
            return DDS_RETCODE_ERROR;
        }
        // Locators are copied into the entry but the expression is shared, so dst depends on
        // policy keeping its strings unchanged.
        DDS_LocatorFilterProperty_shareExpressionI(&entry, filter->filter_expression);
    }
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_LocatorFilterSeq_from_presentation_sequence(
    DDS_LocatorFilterSeq *self, const PRESLocatorFilterQosProperty *src)
{
    static const char *const kContext = "DDS_LocatorFilterSeq_from_presentation_sequence";
    DDS_LocatorFilter_t *own = DDS_LocatorFilterSeq_get_contiguous_bufferI(self);
    // The record describes this very sequence when the pointer, maximum and length all match;
    // converting would then read from the elements being overwritten. The pointers are compared as
    // void because the two element types differ.
    if (own != nullptr && static_cast<const void *>(src->channels) == own &&
        src->maximum == static_cast<uint32_t>(DDS_LocatorFilterSeq_get_maximum(self)) &&
        src->length == static_cast<uint32_t>(DDS_LocatorFilterSeq_get_length(self))) {
        return DDS_RETCODE_OK;
    }
    if (src->length == 0) return emptied(self, DDS_LocatorFilterSeq_set_length, kContext);
    if (src->length > static_cast<uint32_t>(INT32_MAX) || src->channels == nullptr) {
        DDS_CONVERSION_ERROR(kContext, JIX_LOG_ANY_FAILURE_s,
                             "not enough space to store DDS_LocatorFilterSeq");
        return DDS_RETCODE_ERROR;
    }
    const DDS_Long n = static_cast<DDS_Long>(src->length);
    // The source's maximum is taken only when it exceeds the length and fits a DDS_Long. Length 3
    // with maximum 8 gives 8, and length 3 with maximum 0 gives 3.
    const DDS_Long maximum = src->maximum > src->length && src->maximum <= INT32_MAX
                                 ? static_cast<DDS_Long>(src->maximum)
                                 : n;
    // Checks every expression before self is changed. This is also why the later calls of
    // entryText ignore its result: they can no longer fail.
    for (DDS_Long i = 0; i < n; ++i) {
        const char *text = nullptr;
        if (!entryText(src->channels[i].filterExpression, &text)) {
            DDS_CONVERSION_ERROR(kContext, JIX_LOG_ANY_FAILURE_s,
                                 "filter expression without terminating NUL");
            return DDS_RETCODE_ERROR;
        }
    }

    // Owned elements keep heap strings that can be freed and replaced one by one. Loaned elements
    // cannot, since their texts lie inside the lender's buffer, so the two cases are handled
    // apart.
    if (DDS_LocatorFilterSeq_has_ownership(self)) {
        if (!DDS_LocatorFilterSeq_ensure_length(self, n, maximum)) {
            DDS_CONVERSION_ERROR(kContext, JIX_LOG_ANY_FAILURE_s,
                                 "not enough space to store DDS_LocatorFilterSeq");
            return DDS_RETCODE_ERROR;
        }
        for (DDS_Long i = 0; i < n; ++i) {
            DDS_LocatorFilter_t *filter = DDS_LocatorFilterSeq_get_reference(self, i);
            const PRESLocatorFilterChannel &entry = src->channels[i];
            const char *text = nullptr;
            entryText(entry.filterExpression, &text);
            // Reused elements may still hold a string. No source text frees it, a text with no
            // string yet is duplicated, and a text over an existing string replaces it, so each
            // element ends with its own string or NULL.
            if (text == nullptr) {
                DDS_String_free(filter->filter_expression);
                filter->filter_expression = nullptr;
            } else if (filter->filter_expression == nullptr) {
                filter->filter_expression = DDS_String_dup(text);
                if (filter->filter_expression == nullptr) {
                    DDS_CONVERSION_ERROR(kContext, JIX_LOG_ANY_FAILURE_s, "allocation failure");
                    return DDS_RETCODE_ERROR;
                }
            } else if (DDS_String_replace(&filter->filter_expression, text) == nullptr) {
                DDS_CONVERSION_ERROR(kContext, JIX_LOG_ANY_FAILURE_s, "allocation failure");
                return DDS_RETCODE_ERROR;
            }
            if (!readLocators(&filter->locators, entry.locators, kContext)) {
                return DDS_RETCODE_ERROR;
            }
        }
        return DDS_RETCODE_OK;
    }

    /* On loan: the texts go into the lender's contiguous buffer, packed
     * right after the n elements. */
    DDS_LocatorFilter_t *buffer = DDS_LocatorFilterSeq_get_contiguous_bufferI(self);
    if (buffer == nullptr) {
        DDS_CONVERSION_ERROR(kContext, JIX_LOG_ANY_FAILURE_s, "discontiguous loan");
        return DDS_RETCODE_ERROR;
    }
    // A loaned buffer cannot be enlarged here, so n has to fit the maximum it was lent with. The
    // source's own maximum plays no part on this path.
    if (n > DDS_LocatorFilterSeq_get_maximum(self)) {
        DDS_CONVERSION_ERROR(kContext, JIX_LOG_ANY_FAILURE_s, "not enough space in sequence");
        return DDS_RETCODE_ERROR;
    }
    if (!DDS_LocatorFilterSeq_set_length(self, n)) {
        DDS_CONVERSION_ERROR(kContext, JIX_LOG_ANY_FAILURE_s, "not enough space in sequence");
        return DDS_RETCODE_ERROR;
    }
    // Texts start where element n would be, so with n 2 and a maximum of 4 they lie over the
    // unused elements 2 and 3. The lender's buffer must reach past the first n elements by the sum
    // of all expression lengths.
    char *position = reinterpret_cast<char *>(buffer + n);
    for (DDS_Long i = 0; i < n; ++i) {
        DDS_LocatorFilter_t *filter = &buffer[i];
        const PRESLocatorFilterChannel &entry = src->channels[i];
        const char *text = nullptr;
        entryText(entry.filterExpression, &text);
        if (text == nullptr) {
            // Overwritten without a free, because on a loan the strings are part of the lender's
            // buffer and not heap strings of their own.
            filter->filter_expression = nullptr;
        } else {
            filter->filter_expression = position;
            // The length includes the NUL, so the texts follow each other without gaps: lengths 4
            // and 6 put the second text at offset 4 and leave position at offset 10.
            std::memcpy(position, text, entry.filterExpression.length);
            position += entry.filterExpression.length;
        }
        if (!readLocators(&filter->locators, entry.locators, kContext)) return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_LocatorFilterSeq_setup_presentation_qosI(
    DDS_LocatorFilterQosPolicy * /*policy*/, PRESLocatorFilterQosProperty *dst, DDS_Long n,
    DDS_Long m)
{
    static const char *const kContext = "DDS_LocatorFilterSeq_setup_presentation_qosI";
    clearProperty(dst);
    // A negative argument is reported in the same way as a failed allocation, and dst is already
    // cleared by then.
    if (n < 0 || m < 0) {
        DDS_CONVERSION_ERROR(kContext, JIX_LOG_ANY_FAILURE_s, "allocation failure");
        return DDS_RETCODE_ERROR;
    }
    if (n == 0) return DDS_RETCODE_OK;
    /* In 64 bits: n and m both near INT32_MAX cannot wrap. The presentation
     * copy keeps one octet of the space back, hence the + 1. */
    const int64_t entries = static_cast<int64_t>(n) * sizeof(PRESLocatorFilterChannel);
    // Each of the n channels gets m octets and one more, plus the one kept back: n 2 and m 10 give
    // 2 * 11 + 1 = 23 octets.
    const int64_t texts = static_cast<int64_t>(n) * (static_cast<int64_t>(m) + 1) + 1;
    const int64_t size = entries + texts;
    char *block = nullptr;
    // The limit is tested first, so an oversized request never reaches the allocator. It also
    // keeps the later cast of texts to 32 bits exact.
    if (size > INT32_MAX ||
        JIXOsapiHeap_allocateBufferAligned(&block, size, kBlockAlignment) == nullptr) {
        DDS_CONVERSION_ERROR(kContext, JIX_LOG_ANY_FAILURE_s, "allocation failure");
        return DDS_RETCODE_ERROR;
    }
    // The zeros make each channel a valid empty one, with no expression octets, expression length
    // 0 and a locator count of 0.
    std::memset(block, 0, static_cast<size_t>(size));
    auto *channels = reinterpret_cast<PRESLocatorFilterChannel *>(block);
    // Records how long each expression may become; the octets pointers stay NULL and dst->length
    // stays 0, since only room is prepared here.
    for (DDS_Long i = 0; i < n; ++i) channels[i].filterExpression.maximum = static_cast<uint32_t>(m);
    dst->maximum = static_cast<uint32_t>(n);
    dst->channels = channels;
    // Points into the same block, right behind the n channels, so it must never be freed on its
    // own.
    dst->expressionSpace = block + entries;
    dst->expressionCapacity = static_cast<uint32_t>(texts);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_LocatorFilterSeq_finalize_presentation_qosI(
    PRESLocatorFilterQosProperty *property)
{
    // The channels pointer is the start of the aligned block made by
    // DDS_LocatorFilterSeq_setup_presentation_qosI, so this one call frees the expression space
    // too.
    if (property->channels != nullptr) JIXOsapiHeap_freeBufferAligned(property->channels);
    // Resetting the pointers makes a second call harmless: channels is NULL then and nothing is
    // freed again.
    clearProperty(property);
    return DDS_RETCODE_OK;
}

}  // extern "C"
