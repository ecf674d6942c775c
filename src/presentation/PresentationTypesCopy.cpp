/* PresentationTypes: the copies, compares and finalizers of the lists and
 * policies.
 *
 * Design notes
 * 1. A copy never writes past the destination's capacity and never reads
 *    past the source's counts: a source whose length exceeds the
 *    destination's maximum, whose strings do not fit the destination's
 *    string space, or whose own counts are out of range fails the copy.
 * 2. Comparisons order a longer list after a shorter one, then compare the
 *    entries in order; the first difference decides. */
#include "presentation/PresentationTypes.h"

#include "presentation/PresentationLog.h"

#include "platform/Heap.h"

#include <cstring>

namespace {

constexpr int SUBMODULE = PRES_SUBMODULE_MASK_COMMON;

// Returns just the sign, so callers can chain results. Comparing instead of subtracting keeps it
// right for unsigned values and for int32 extremes: 1u - 2u would wrap to a large positive number,
// where this gives -1.
template <typename T>
int orderOf(T a, T b)
{
    return a > b ? 1 : (a < b ? -1 : 0);
}

/* Copies text with its terminator into the string space of a list.
 * Returns: the copy, or NULL when capacity - used cannot hold it. */
char *placeString(char *space, uint32_t capacity, uint32_t *used, const char *text)
{
    // The test of *used against capacity comes first because capacity - *used is unsigned: with
    // used above capacity it would wrap and let any text through.
    if (space == nullptr || text == nullptr || *used > capacity) return nullptr;
    const size_t length = std::strlen(text) + 1;
    // The terminator is part of length. With capacity 16 and 10 octets used, "abcde" needs 6 and
    // fits exactly, while "abcdef" needs 7 and is refused with *used unchanged.
    if (length > capacity - *used) return nullptr;
    char *to = space + *used;
    // The copied string is addressed inside space, so the returned pointer is good only while that
    // storage stays in place and its octets are not reused.
    std::memcpy(to, text, length);
    *used += static_cast<uint32_t>(length);
    return to;
}

// NULL sorts before any string, and two NULLs are equal. Otherwise the value is strcmp's, so
// callers may rely on its sign but not on its size.
int compareStrings(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr) return orderOf(a != nullptr, b != nullptr);
    return std::strcmp(a, b);
}

bool validCount(int32_t count) { return count >= 0 && count <= PRES_LOCATOR_LIST_MAX; }

/* Duplicates text (VXQB). Returns: 1 (also for NULL text), or 0. */
int duplicate(char **to, const char *text)
{
    *to = nullptr;
    if (text == nullptr) return 1;
    const size_t length = std::strlen(text);
    // The allocator gets the length without the terminator while the copy below writes length + 1
    // octets, so this relies on the allocator reserving the extra octet itself.
    if (JIXOsapiHeap_allocateString(to, length) == nullptr) return 0;
    std::memcpy(*to, text, length + 1);
    return 1;
}

// A NULL string counts as 0 octets, an empty one as 1. PRESContentFilterProperty_copy needs this
// difference to find how much of the total belongs to the parameters.
size_t sizeWithTerminator(const char *text) { return text == nullptr ? 0 : std::strlen(text) + 1; }

}  // namespace

/* ========================================================================
 * Packed strings */

void PRESSequenceString_initialize(PRESSequenceString *list)
{
    list->totalLength = 0;
    list->bufferSize = 0;
    list->buffer = nullptr;
}

// Goes back to the initialized state after freeing, so the list can be the destination of another
// copy and holds no pointer to the released buffer.
void PRESSequenceString_finalize(PRESSequenceString *list)
{
    JIXOsapiHeap_freeArray(list->buffer);
    PRESSequenceString_initialize(list);
}

// dst must be initialized or hold an earlier copy, since its bufferSize and buffer decide whether
// the present allocation is reused or freed. A source that claims a size but has no buffer fails
// before dst is touched.
int PRESSequenceString_copy(PRESSequenceString *dst, const PRESSequenceString *src)
{
    if (src->bufferSize > 0 && src->buffer == nullptr) return 0;
    dst->totalLength = src->totalLength;
    // An allocation at least as large as the source's is kept; a new one is made only when the
    // recorded size is too small or there is no buffer.
    if (dst->bufferSize < src->bufferSize || (dst->buffer == nullptr && src->bufferSize > 0)) {
        JIXOsapiHeap_freeArray(dst->buffer);
        // Pointer and size are cleared before the allocation so that a failure leaves an empty
        // list and not one naming freed memory.
        dst->buffer = nullptr;
        dst->bufferSize = 0;
        if (JIXOsapiHeap_allocateArray(&dst->buffer, src->bufferSize, char) == nullptr) {
            PRESLog_log(JIX_LOG_BIT_EXCEPTION, SUBMODULE,
                        &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd,
                        static_cast<int>(src->bufferSize), 1);
            dst->totalLength = 0;
            return 0;
        }
    }
    // The recorded size follows the source even when a larger block was reused. After a 16-octet
    // copy into a 64-octet buffer the list says 16, so a later 32-octet source allocates anew.
    dst->bufferSize = src->bufferSize;
    // The whole buffer is copied, not just totalLength octets, and totalLength is taken over
    // unchecked; PRESSequenceString_getStringCount is where the two are tested against each other.
    if (src->bufferSize > 0) std::memcpy(dst->buffer, src->buffer, src->bufferSize);
    return 1;
}

int PRESSequenceString_getStringCount(const PRESSequenceString *list)
{
    // With no buffer space the answer is 0 whatever totalLength says.
    if (list->bufferSize == 0) return 0;
    // The sign is tested before the cast, because a negative length cast to uint32_t would become
    // a huge one. Past this point every search stays inside the buffer.
    if (list->totalLength < 0 || static_cast<uint32_t>(list->totalLength) > list->bufferSize ||
        list->buffer == nullptr) {
        return -1;
    }
    int count = 0;
    size_t at = 0;
    const size_t total = static_cast<size_t>(list->totalLength);
    // Each round finds one terminator and continues just after it. For the six octets of "ab", ""
    // and "c" the terminators lie at 2, 3 and 5, at moves to 3, 4 and 6, and the count is 3: empty
    // strings count too.
    while (at < total) {
        const void *end = std::memchr(list->buffer + at, '\0', total - at);
        if (end == nullptr) return -1; /* unterminated */
        at = static_cast<size_t>(static_cast<const char *>(end) - list->buffer) + 1;
        ++count;
    }
    return count;
}

/* ========================================================================
 * Octets and transport information */

int PRESSequenceOctet_copy(PRESSequenceOctet *dst, const PRESSequenceOctet *src)
{
    // The pointers matter only when there are octets to move, so an empty source succeeds even if
    // both are NULL. On failure dst keeps its old length and contents.
    if (src->length > dst->maximum || (src->length > 0 && (dst->octets == nullptr ||
                                                          src->octets == nullptr))) {
        return 0;
    }
    dst->length = src->length;
    // memmove allows source and destination octets to overlap, as when both lists view the same
    // storage.
    if (src->length > 0) std::memmove(dst->octets, src->octets, src->length);
    return 1;
}

// Repeats the condition of PRESSequenceOctet_copy without writing, so a caller can test first and
// change nothing on refusal. The two conditions must be changed together.
int PRESSequenceOctet_copyFits(const PRESSequenceOctet *dst, const PRESSequenceOctet *src)
{
    return src->length <= dst->maximum &&
           (src->length == 0 || (dst->octets != nullptr && src->octets != nullptr));
}

int PRESSequenceOctet_compare(const PRESSequenceOctet *a, const PRESSequenceOctet *b)
{
    if (a->length != b->length) return orderOf(a->length, b->length);
    // Lists that share storage are equal without reading it, and memcmp is not reached for empty
    // lists, whose pointers may be NULL.
    if (a->length == 0 || a->octets == b->octets) return 0;
    return std::memcmp(a->octets, b->octets, a->length);
}

int PRESTransportInfoSeq_copy(PRESTransportInfoSeq *dst, const PRESTransportInfoSeq *src)
{
    if (src->length > dst->maximum || (src->length > 0 && dst->elements == nullptr)) return 0;
    for (uint32_t i = 0; i < src->length; ++i) dst->elements[i] = src->elements[i];
    dst->length = src->length;
    return 1;
}

int PRESTransportInfoSeq_compare(const PRESTransportInfoSeq *a, const PRESTransportInfoSeq *b)
{
    if (a->length != b->length) return orderOf(a->length, b->length);
    if (a->length == 0) return 0;
    // The elements are two int32_t each, so a result of 0 means equal values. The order of unequal
    // ones follows the octets in memory: on a little-endian machine a classId of 256 sorts before
    // 1.
    return std::memcmp(a->elements, b->elements, a->length * sizeof(PRESTransportInfo));
}

/* ========================================================================
 * Properties and endpoint groups */

int PRESPropertyQosPolicy_copyAtMostMaximum(PRESPropertyQosPolicy *dst,
                                            const PRESPropertyQosPolicy *src)
{
    // The list is emptied before src is read, so src must be a different list. Strings are packed
    // from the start of the string space again, which invalidates the names and values dst held
    // before.
    dst->length = 0;
    dst->stringUsed = 0;
    // Entries beyond dst's maximum are dropped silently and the call still returns 1; a caller
    // that must notice this has to compare the lengths.
    const uint32_t n = src->length < dst->maximum ? src->length : dst->maximum;
    if (n > 0 && (dst->entries == nullptr || src->entries == nullptr)) return 0;
    for (uint32_t i = 0; i < n; ++i) {
        // Remembered so that a name whose value does not fit gives its room back. With capacity
        // 10, "abc"/"de" takes 4 + 3 = 7; then "x" takes 2, "yz" needs 3 with 1 left, and
        // stringUsed returns to 7.
        const uint32_t before = dst->stringUsed;
        PRESProperty &to = dst->entries[i];
        const PRESProperty &from = src->entries[i];
        to.name = placeString(dst->stringSpace, dst->stringCapacity, &dst->stringUsed, from.name);
        // The value is tried only after the name was placed, so the single NULL test below covers
        // a failure of either. A NULL name or value in the source also fails here.
        to.value = to.name == nullptr ? nullptr
                                      : placeString(dst->stringSpace, dst->stringCapacity,
                                                    &dst->stringUsed, from.value);
        if (to.value == nullptr) {
            dst->stringUsed = before;
            return 0;
        }
        to.propagate = from.propagate;
        // Raised only once the entry is complete, so after a failure the length covers whole
        // entries and none with a missing value.
        dst->length = i + 1;
    }
    return 1;
}

int PRESPropertyQosPolicy_copy(PRESPropertyQosPolicy *dst, const PRESPropertyQosPolicy *src)
{
    // Turns the partial result into all or nothing for strings that do not fit. A source with more
    // entries than dst's maximum is still cut short and counts as success.
    if (!PRESPropertyQosPolicy_copyAtMostMaximum(dst, src)) {
        dst->length = 0;
        return 0;
    }
    return 1;
}

// Predicts the copy from an empty string space, because the copy resets stringUsed before placing
// anything; the octets dst uses at the moment therefore do not count against it.
int PRESPropertyQosPolicy_copyFits(const PRESPropertyQosPolicy *dst,
                                   const PRESPropertyQosPolicy *src)
{
    const uint32_t n = src->length < dst->maximum ? src->length : dst->maximum;
    if (n == 0) return 1;
    if (dst->entries == nullptr || src->entries == nullptr || dst->stringSpace == nullptr) {
        return 0;
    }
    // A 64-bit sum keeps many long strings from wrapping around and seeming to fit the 32-bit
    // capacity.
    uint64_t used = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const PRESProperty &e = src->entries[i];
        if (e.name == nullptr || e.value == nullptr) return 0;
        // The 2 stands for the two terminators: "abc" and "de" add 3 + 2 + 2 = 7, the same as
        // placeString takes for them.
        used += std::strlen(e.name) + std::strlen(e.value) + 2;
    }
    return used <= dst->stringCapacity;
}

int PRESPropertyQosPolicy_compare(const PRESPropertyQosPolicy *a, const PRESPropertyQosPolicy *b)
{
    if (a->length != b->length) return orderOf(a->length, b->length);
    for (uint32_t i = 0; i < a->length; ++i) {
        const PRESProperty &l = a->entries[i];
        const PRESProperty &r = b->entries[i];
        // The value is compared only when the names match, so the name is the leading key. Entries
        // are matched by position: the same properties in another order compare as different.
        int c = compareStrings(l.name, r.name);
        if (c == 0) c = compareStrings(l.value, r.value);
        if (c != 0) return c;
        if (l.propagate != r.propagate) return -1;
    }
    return 0;
}

int PRESSequenceEndpointGroup_copy(PRESSequenceEndpointGroup *dst,
                                   const PRESSequenceEndpointGroup *src)
{
    dst->length = 0;
    dst->stringUsed = 0;
    // Unlike the property copy, this one does not cut the list short: too many groups is a
    // failure. dst has already been emptied, so its earlier groups are gone in that case.
    if (src->length > dst->maximum) return 0;
    if (src->length > 0 && (dst->entries == nullptr || src->entries == nullptr)) return 0;
    for (uint32_t i = 0; i < src->length; ++i) {
        PRESEndpointGroup &to = dst->entries[i];
        to.roleName = placeString(dst->stringSpace, dst->stringCapacity, &dst->stringUsed,
                                  src->entries[i].roleName);
        if (to.roleName == nullptr) {
            // No partial list is kept. The groups already written stay in the entries, but with
            // both counts at 0 they are no longer part of the list and their string room is free
            // again.
            dst->length = 0;
            dst->stringUsed = 0;
            return 0;
        }
        to.quorumCount = src->entries[i].quorumCount;
    }
    // The length is set once, after the last entry, which is why the failure paths above leave an
    // empty list.
    dst->length = src->length;
    return 1;
}

int PRESSequenceEndpointGroup_compare(const PRESSequenceEndpointGroup *a,
                                      const PRESSequenceEndpointGroup *b)
{
    if (a->length != b->length) return orderOf(a->length, b->length);
    for (uint32_t i = 0; i < a->length; ++i) {
        const int c = compareStrings(a->entries[i].roleName, b->entries[i].roleName);
        if (c != 0) return c;
        const int q = orderOf(a->entries[i].quorumCount, b->entries[i].quorumCount);
        if (q != 0) return q;
    }
    return 0;
}

// The flag and both waiting times are written before the groups are tried. After a return of 0 dst
// thus holds the new scalar values with an empty group list, not its former policy.
int PRESAvailabilityQosPolicy_copy(PRESAvailabilityQosPolicy *dst,
                                   const PRESAvailabilityQosPolicy *src)
{
    dst->enableRequiredSubscriptions = src->enableRequiredSubscriptions;
    dst->maxDataAvailabilityWaitingTime = src->maxDataAvailabilityWaitingTime;
    dst->maxEndpointAvailabilityWaitingTime = src->maxEndpointAvailabilityWaitingTime;
    return PRESSequenceEndpointGroup_copy(&dst->requiredMatchedEndpointGroups,
                                          &src->requiredMatchedEndpointGroups);
}

int PRESAvailabilityQosPolicy_compare(const PRESAvailabilityQosPolicy *a,
                                      const PRESAvailabilityQosPolicy *b)
{
    // Each step runs only while the earlier ones were equal, so the first difference decides:
    // flag, data waiting time, endpoint waiting time, then groups. Seconds are compared before
    // fractions, which orders each time by its size.
    int c = orderOf(a->enableRequiredSubscriptions, b->enableRequiredSubscriptions);
    if (c == 0) c = orderOf(a->maxDataAvailabilityWaitingTime.sec, b->maxDataAvailabilityWaitingTime.sec);
    if (c == 0) c = orderOf(a->maxDataAvailabilityWaitingTime.frac, b->maxDataAvailabilityWaitingTime.frac);
    if (c == 0) c = orderOf(a->maxEndpointAvailabilityWaitingTime.sec, b->maxEndpointAvailabilityWaitingTime.sec);
    if (c == 0) c = orderOf(a->maxEndpointAvailabilityWaitingTime.frac, b->maxEndpointAvailabilityWaitingTime.frac);
    if (c == 0) {
        c = PRESSequenceEndpointGroup_compare(&a->requiredMatchedEndpointGroups,
                                              &b->requiredMatchedEndpointGroups);
    }
    return c;
}

/* ========================================================================
 * Locators and locator filters */

int PRESLocatorQosPolicy_copy(PRESLocatorQosPolicy *dst, const PRESLocatorQosPolicy *src)
{
    // Checked before anything is written, as the count bounds both fixed arrays; a refused source
    // leaves dst unchanged.
    if (!validCount(src->count)) return 0;
    dst->count = src->count;
    // Slots past count keep whatever dst held before, so readers must go by count and must not
    // compare or hash the whole structure.
    for (int32_t i = 0; i < src->count; ++i) dst->locators[i] = src->locators[i];
    return 1;
}

int PRESLocatorQosPolicy_compare(const PRESLocatorQosPolicy *a, const PRESLocatorQosPolicy *b)
{
    if (a->count != b->count) return a->count > b->count ? 1 : -1;
    // Compare has no way to report a bad count, so it limits the loop to the array: two lists that
    // both say 20 are compared over 16 locators. A negative count runs no round.
    const int32_t n = a->count > PRES_LOCATOR_LIST_MAX ? PRES_LOCATOR_LIST_MAX : a->count;
    for (int32_t i = 0; i < n; ++i) {
        const int c = JIXNetioLocator_compare(&a->locators[i], &b->locators[i]);
        if (c != 0) return c;
    }
    return 0;
}

int PRESSequenceLocatorFilterPolicy_copy(PRESSequenceLocatorFilterPolicy *dst,
                                         const PRESSequenceLocatorFilterPolicy *src)
{
    // Room is tested ahead of the first assignment, so a failed copy leaves the whole destination
    // policy as it was.
    if (src->length > dst->maximum || (src->length > 0 && dst->elements == nullptr)) return 0;
    dst->flag = src->flag;
    for (int i = 0; i < 5; ++i) dst->operations[i] = src->operations[i];
    dst->value = src->value;
    // The pointer itself is copied, so both policies then refer to the same plug-in data; the same
    // goes for the operations. Neither copy takes ownership here.
    dst->pluginData = src->pluginData;
    for (uint32_t i = 0; i < src->length; ++i) dst->elements[i] = src->elements[i];
    dst->length = src->length;
    return 1;
}

int PRESSequenceLocatorFilterPolicy_compare(const PRESSequenceLocatorFilterPolicy *a,
                                            const PRESSequenceLocatorFilterPolicy *b)
{
    // The flag is ordered as unsigned, so -1 sorts after every non-negative value.
    int c = orderOf(static_cast<uint32_t>(a->flag), static_cast<uint32_t>(b->flag));
    for (int i = 0; c == 0 && i < 5; ++i) {
        // Function pointers have no portable ordering with < and >, hence the integers. The order
        // reflects addresses and means nothing outside the running process.
        c = orderOf(reinterpret_cast<uintptr_t>(a->operations[i]),
                    reinterpret_cast<uintptr_t>(b->operations[i]));
    }
    if (c == 0) {
        c = orderOf(reinterpret_cast<uintptr_t>(a->pluginData),
                    reinterpret_cast<uintptr_t>(b->pluginData));
    }
    if (c == 0) c = orderOf(a->length, b->length);
    if (c == 0) c = orderOf(a->value, b->value);
    // Reached with equal lengths whenever c is still 0, so both lists have an element at each
    // index.
    for (uint32_t i = 0; c == 0 && i < a->length; ++i) {
        c = std::memcmp(&a->elements[i], &b->elements[i], sizeof(PRESCompiledChannelFilter));
    }
    return c;
}

int PRESLocatorFilterQosProperty_copy(PRESLocatorFilterQosProperty *dst,
                                      const PRESLocatorFilterQosProperty *src)
{
    // Cleared first because expressions are packed from the start of the expression space. src
    // must therefore be another record, and expression pointers taken from dst earlier no longer
    // hold.
    dst->length = 0;
    dst->expressionUsed = 0;
    // An empty source ends here, before the filter name is copied; dst keeps its previous name.
    if (src->length == 0) return 1;
    if (src->length > dst->maximum || dst->channels == nullptr || src->channels == nullptr) {
        return 0;
    }
    std::strncpy(dst->filterName, src->filterName, PRES_LOCATOR_FILTER_NAME_MAX);
    // strncpy writes no terminator when the source name fills all 256 characters, so the last
    // octet is set explicitly.
    dst->filterName[PRES_LOCATOR_FILTER_NAME_MAX] = '\0';
    for (uint32_t i = 0; i < src->length; ++i) {
        PRESLocatorFilterChannel &to = dst->channels[i];
        const PRESLocatorFilterChannel &from = src->channels[i];
        // A failure in this loop returns at once and keeps the channels finished so far: length
        // counts just those.
        if (!PRESLocatorQosPolicy_copy(&to.locators, &from.locators)) return 0;
        /* Room after the octets used, one octet kept back; never negative. */
        if (dst->expressionSpace == nullptr || dst->expressionUsed >= dst->expressionCapacity) {
            return 0;
        }
        // Even an empty expression gets a pointer into the space, and the test above demands a
        // free octet for it.
        to.filterExpression.octets =
            reinterpret_cast<uint8_t *>(dst->expressionSpace) + dst->expressionUsed;
        // Set temporarily to the room left, so that PRESSequenceOctet_copy does the bounds check.
        // With capacity 32 and 10 used it is 32 - 1 - 10 = 21. The test above guarantees used <
        // capacity, which keeps the unsigned subtraction from wrapping.
        to.filterExpression.maximum = dst->expressionCapacity - 1 - dst->expressionUsed;
        if (!PRESSequenceOctet_copy(&to.filterExpression, &from.filterExpression)) return 0;
        dst->expressionUsed += from.filterExpression.length;
        // Narrowed to the expression's own length afterwards, so a later longer copy into this
        // channel is refused and cannot run over the next channel's octets.
        to.filterExpression.maximum = from.filterExpression.length;
        to.priority = from.priority;
        dst->length = i + 1;
    }
    return 1;
}

int PRESLocatorFilterQosProperty_compare(const PRESLocatorFilterQosProperty *a,
                                         const PRESLocatorFilterQosProperty *b)
{
    if (a->length != b->length) return orderOf(a->length, b->length);
    for (uint32_t i = 0; i < a->length; ++i) {
        const PRESLocatorFilterChannel &l = a->channels[i];
        const PRESLocatorFilterChannel &r = b->channels[i];
        // The locator lists lead, then the expression octets, then the priority.
        int c = PRESLocatorQosPolicy_compare(&l.locators, &r.locators);
        if (c == 0) c = PRESSequenceOctet_compare(&l.filterExpression, &r.filterExpression);
        if (c == 0) c = orderOf(l.priority, r.priority);
        if (c != 0) return c;
    }
    return 0;
}

/* ========================================================================
 * Content filter properties */

void PRESContentFilterProperty_finalize(PRESContentFilterProperty *property)
{
    // A set buffer marks the packed form, where the strings lie inside a pool buffer and must not
    // be freed one by one. The pointer to that buffer is left set, so the record still counts as
    // packed afterwards.
    if (property->buffer == nullptr) {
        JIXOsapiHeap_freeString(property->contentFilterTopicName);
        JIXOsapiHeap_freeString(property->relatedTopicName);
        JIXOsapiHeap_freeString(property->filterClassName);
        JIXOsapiHeap_freeString(property->filterExpression);
        JIXOsapiHeap_freeBufferAligned(property->parameters);
    }
    property->contentFilterTopicName = nullptr;
    property->relatedTopicName = nullptr;
    property->filterClassName = nullptr;
    property->filterExpression = nullptr;
    property->parameters = nullptr;
    property->parameterCount = 0;
}

int PRESContentFilterProperty_copy(PRESContentFilterProperty *dst,
                                   const PRESContentFilterProperty *src)
{
    if (dst->buffer != nullptr) return 0; /* a packed destination is not ours to free */
    // Frees dst's strings before src is read, so src must be another record that shares no heap
    // strings with dst. It also sets all pointers to NULL, which lets the failure paths below
    // finalize again after only some fields were filled.
    PRESContentFilterProperty_finalize(dst);
    const size_t strings = sizeWithTerminator(src->contentFilterTopicName) +
                           sizeWithTerminator(src->relatedTopicName) +
                           sizeWithTerminator(src->filterClassName) +
                           sizeWithTerminator(src->filterExpression);
    size_t parameterLength = 0;
    if (src->parameters != nullptr) {
        /* The parameters are what the total leaves after the four strings;
         * they must end with a terminator inside that length. */
        if (strings > src->totalLength) return 0;
        // The parameters have no length of their own. With strings of 2, 2, 2 and 4 octets and a
        // total of 16, they take 16 - 10 = 6, which is room for "10" and "20" with their
        // terminators. The check above prevents the subtraction from wrapping.
        parameterLength = src->totalLength - strings;
        /* In a packed source they must also end inside its buffer. */
        if (parameterLength > 0 && src->buffer != nullptr &&
            (src->parameters < src->buffer || parameterLength > src->maximum ||
             static_cast<size_t>(src->parameters - src->buffer) > src->maximum - parameterLength)) {
            return 0;
        }
        // Looks at the last octet only: with a terminator there, no string that starts within the
        // parameters can run past their end. parameterCount is not checked against the number of
        // strings.
        if (parameterLength > 0 && src->parameters[parameterLength - 1] != '\0') return 0;
    }
    // A NULL source string stays NULL and counts as success. The first failed duplicate stops the
    // chain, and finalize releases the ones already made.
    if (!duplicate(&dst->contentFilterTopicName, src->contentFilterTopicName) ||
        !duplicate(&dst->relatedTopicName, src->relatedTopicName) ||
        !duplicate(&dst->filterClassName, src->filterClassName) ||
        !duplicate(&dst->filterExpression, src->filterExpression)) {
        PRESContentFilterProperty_finalize(dst);
        return 0;
    }
    if (parameterLength > 0) {
        if (JIXOsapiHeap_allocateBufferAligned(&dst->parameters, parameterLength, 8) == nullptr) {
            PRESContentFilterProperty_finalize(dst);
            return 0;
        }
        std::memcpy(dst->parameters, src->parameters, parameterLength);
    }
    // The counts are written last, after every allocation has succeeded. dst->buffer stays NULL,
    // so the result is in heap form even when src was packed; maximum then describes no buffer of
    // dst.
    dst->maximum = src->maximum;
    dst->totalLength = src->totalLength;
    dst->parameterCount = src->parameterCount;
    return 1;
}

/* ========================================================================
 * Transport encapsulation, writer information, security, filters */

void PRESTransportEncapsulationQosPolicy_reset_property(PRESTransportEncapsulationProperty *entry)
{
    entry->allTransports = 0;
    entry->transport = REDA_WEAK_REFERENCE_INVALID;
    std::memset(entry->address, 0, sizeof entry->address);
    entry->idCount = 0;
    std::memset(entry->ids, 0, sizeof entry->ids);
}

int PRESTransportEncapsulationQosPolicy_assert_property(
    PRESTransportEncapsulationQosPolicy *policy, const PRESTransportEncapsulationProperty *key,
    int32_t idCount, const uint16_t *ids, int search, int *overflow)
{
    if (overflow != nullptr) *overflow = 0;
    PRESTransportEncapsulationProperty *entry = nullptr;
    // With search 0 the loop does not run and a new entry is always appended, even when one with
    // the same key exists. Otherwise the first entry equal in flag, transport and address is
    // taken.
    for (uint32_t i = 0; search && i < policy->length; ++i) {
        PRESTransportEncapsulationProperty &e = policy->entries[i];
        if (e.allTransports == key->allTransports &&
            std::memcmp(&e.transport, &key->transport, sizeof e.transport) == 0 &&
            std::memcmp(e.address, key->address, sizeof e.address) == 0) {
            entry = &e;
            break;
        }
    }
    if (entry == nullptr) {
        if (policy->length >= policy->maximum || policy->entries == nullptr) return 0;
        // The whole key is copied, including its ids, and the ids passed in are added after them.
        // The count is then brought into range, since it bounds the accesses to ids below.
        entry = &policy->entries[policy->length++];
        *entry = *key;
        if (entry->idCount < 0 || entry->idCount > PRES_TRANSPORT_ENCAPSULATION_ID_COUNT_MAX) {
            entry->idCount = 0;
        }
    }
    for (int32_t i = 0; i < idCount; ++i) {
        bool present = false;
        // An id the entry already has is skipped, whether it came from the key, an earlier call or
        // earlier in this same list, so repeats take no slot and cause no overflow.
        for (int32_t j = 0; j < entry->idCount && !present; ++j) present = entry->ids[j] == ids[i];
        if (present) continue;
        // A full entry drops the id but the call goes on and still returns 1; only *overflow
        // tells. With 7 ids present and two new ones, the first fills slot 8 and the second is
        // dropped.
        if (entry->idCount < PRES_TRANSPORT_ENCAPSULATION_ID_COUNT_MAX) {
            entry->ids[entry->idCount++] = ids[i];
        } else if (overflow != nullptr) {
            *overflow = 1;
        }
    }
    return 1;
}

int PRESOriginalWriterInfo_isUnknown(const PRESOriginalWriterInfo *info)
{
    // Unknown needs both parts: an all-zero GUID and a sequence number with every bit set in both
    // words. A zero GUID with any other number counts as known.
    return info->writerGuid.hostId == 0 && info->writerGuid.appId == 0 &&
           info->writerGuid.instanceId == 0 && info->writerGuid.objectId == 0 &&
           info->sequenceNumber.high == -1 && info->sequenceNumber.low == 0xffffffffu;
}

int PRESOriginalWriterInfo_equals(const PRESOriginalWriterInfo *a, const PRESOriginalWriterInfo *b)
{
    return a->writerGuid.hostId == b->writerGuid.hostId &&
           a->writerGuid.appId == b->writerGuid.appId &&
           a->writerGuid.instanceId == b->writerGuid.instanceId &&
           a->writerGuid.objectId == b->writerGuid.objectId &&
           a->sequenceNumber.high == b->sequenceNumber.high &&
           a->sequenceNumber.low == b->sequenceNumber.low;
}

int PRESEndpointSecurity_isDefault(const PRESEndpointSecurity *security)
{
    return security->protectionFlags == 0 && security->pluginAttributes == nullptr;
}

// Stores the three GUIDs in octet form, so they can be compared octet by octet whatever the
// machine's byte order, while the sequence number is copied as it is.
void PRESFilterSampleInfo_initialize(PRESFilterSampleInfo *info, const MIGRtpsGuid *writerGuid,
                                     const REDASequenceNumber *sequenceNumber,
                                     const MIGRtpsGuid *sourceGuid, const MIGRtpsGuid *readerGuid,
                                     int32_t priority)
{
    PRESOctetGuid_from_mig_guid(&info->relatedSampleWriterGuid, writerGuid);
    info->relatedSampleSequenceNumber = *sequenceNumber;
    PRESOctetGuid_from_mig_guid(&info->relatedSourceGuid, sourceGuid);
    PRESOctetGuid_from_mig_guid(&info->relatedReaderGuid, readerGuid);
    info->priority = priority;
}

int PRESProperty_copy(void *, const void *) { return 0; }
