/* JIXCdrPrimitive, strings: char and wide strings, their arrays and
 * sequences.
 *
 * Design notes:
 * 1. A char string is a 4-aligned uint32 length counting the NUL, then the
 *    octets; a wide string is a sequence of kind 1 (count of 32-bit
 *    characters including the terminator).
 * 2. The allocating forms look at the received length first and refuse it
 *    when it passes the capacity or the octets that remain, so one packet
 *    cannot make us allocate 4 GiB; the old string is kept on that failure.
 * 3. Unbounded string-sequence skips refuse a length above what remains / 4:
 *    every string takes at least its 4-octet length. */
#include "cdr/CdrPrimitive.h"
#include "cdr/CdrPrimitiveImpl.h"
#include "cdr/CdrPrimitiveString.h"

#include "platform/Heap.h"

#include <cstring>

using namespace jix_cdr_detail;

namespace {

/* Tells whether the string ahead (characters of charSize octets) is empty:
 * length 0, or length 1 holding only the terminator. Leaves the position and
 * the buffer: a look must not zero-fill the padding it passes. */
int isEmptyStringAhead(JIXCdrStream *stream, unsigned charSize)
{
    // The position is put back only after the look's scope has ended, so the caller's stream
    // stands where it was whichever way the test went. A length that cannot be read leaves zero at
    // 0, so a truncated buffer counts as not empty.
    char *const start = stream->position;
    int zero = 0;
    {
        const LookWithoutZeroPadding look(stream);
        uint32_t n = 0;
        if (readLength(stream, &n)) {
            // The order matters: the terminator is examined only once checkSize has found room for
            // it. For a wide string, length 1 followed by four zero octets is empty; length 1 at
            // the very end of the buffer is not.
            zero = n == 0 || (n == 1 && JIXCdrStream_checkSize(stream, charSize) &&
                              JIXOsapiMemory_isZero(stream->position, charSize));
        }
    }
    stream->position = start;
    return zero;
}

}  // namespace

/* ========================================================================
 * Char strings */

int JIXCdrStream_serializeString(JIXCdrStream *stream, const char *text,
                                 uint32_t maximum)
{
    // NULL goes out as length 0 with no octets, while "" goes out as length 1 and a NUL.
    // JIXCdrStream_readStringInto turns both into "".
    if (text == nullptr) return writeLength(stream, 0);
    // The NUL is counted in n and so also in maximum: "abc" gives n = 4 and is refused with a
    // maximum of 3. The comparison is made in size_t, before the cast to 32 bits, so a huge length
    // cannot be cut down to one that fits.
    const size_t n = std::strlen(text) + 1;
    if (n > maximum) return 0;
    if (!writeLength(stream, static_cast<uint32_t>(n))) return 0;
    // When the text does not fit, the length word is already written and is not taken back, so the
    // stream holds half a string after this failure.
    if (!JIXCdrStream_checkSize(stream, static_cast<int64_t>(n))) return 0;
    std::memcpy(stream->position, text, n);
    stream->position += n;
    return 1;
}

int JIXCdrStream_deserializeString(JIXCdrStream *stream, char *destination,
                                   uint32_t capacity)
{
    // The destination needs room for one octet even when the received length is 0, because the
    // reader stores the terminator before it compares with capacity. A refusal that comes after
    // the length was read leaves the position past that word.
    return JIXCdrStream_readStringInto(stream, destination, capacity);
}

// With allocate set, *string is freed and replaced, so it must be initialised before the call, and
// the new string belongs to the caller. With allocate 0, *string must already point to capacity
// octets.
int JIXCdrStream_deserializeStringEx(JIXCdrStream *stream, char **string,
                                     uint32_t capacity, int allocate)
{
    if (string == nullptr) return 0;
    if (allocate) {
        uint32_t n = 0;
        // The length is only peeked at, since the reader at the end of this function reads the
        // same word again. Both refusals must come before the free, or a bad length would cost the
        // caller the old string.
        if (!peekLength(stream, &n, 1)) return 0;
        if (n > capacity) return 0;
        // The pointer is cleared straight after the free, so a failed allocation does not leave
        // the caller holding released memory. For "hello" n is 6 and 5 is requested; lengths 0 and
        // 1 both request 0, which still leaves the octet for the NUL.
        JIXOsapiHeap_freeString(*string);
        *string = nullptr;
        /* The heap's string operation adds the octet for the NUL. */
        if (JIXOsapiHeap_allocateString(string, n > 1 ? n - 1 : 0) ==
            nullptr) {
            return 0;
        }
    }
    return JIXCdrStream_deserializeString(stream, *string, capacity);
}

// *length counts the NUL and is set only on success. Length 0 is accepted here and moves past the
// length word alone.
int JIXCdrStream_skipStringAndGetLength(JIXCdrStream *stream,
                                        uint32_t maximum, uint32_t *length)
{
    uint32_t n = 0;
    if (!readLength(stream, &n)) return 0;
    // Both tests come before the position moves over the octets. On refusal the position stays
    // just after the length word, not at the start of the string.
    if (n > maximum || !JIXCdrStream_checkSize(stream, n)) return 0;
    stream->position += n;
    if (length != nullptr) *length = n;
    return 1;
}

int JIXCdrStream_skipString(JIXCdrStream *stream, uint32_t maximum)
{
    // The length is looked at first, then read again by the reporting skip. A length of 0 is
    // refused here, unlike in JIXCdrStream_skipStringAndGetLength.
    uint32_t n = 0;
    if (!JIXCdrStream_lookUnsignedLong(stream, &n) || n == 0) return 0;
    return JIXCdrStream_skipStringAndGetLength(stream, maximum, nullptr);
}

int JIXCdrStream_equalZeroString(JIXCdrStream *stream)
{
    return isEmptyStringAhead(stream, 1);
}

int JIXCdrStream_serializeStringFromStream(JIXCdrStream *destination,
                                           JIXCdrStream *source,
                                           uint32_t maximum)
{
    // A char string has the same layout as a sequence of chars whose last element is the NUL, so
    // the sequence copy serves unchanged, and the NUL counts as an element against maximum.
    return JIXCdrStream_serializePrimitiveSequenceFromStream(
        destination, source, nullptr, maximum, JIX_CDR_PRIMITIVE_CHAR);
}

int JIXCdrStream_equalStringFromStream(JIXCdrStream *a, JIXCdrStream *b,
                                       uint32_t maximum)
{
    return JIXCdrStream_equalPrimitiveSequenceFromStream(
        a, b, nullptr, maximum, JIX_CDR_PRIMITIVE_CHAR);
}

/* ========================================================================
 * Wide strings */

uint32_t JIXCdrType_getWstringLength(const uint32_t *text)
{
    // Counts 32-bit characters, not octets, and leaves the terminator out, so the writer adds 1.
    // The text must not be NULL and must end in a zero character, as nothing else stops the loop.
    uint32_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

int JIXCdrStream_serializeWstring(JIXCdrStream *stream, const uint32_t *text,
                                  uint32_t maximum)
{
    // NULL is refused here, whereas the char form writes it as length 0.
    if (text == nullptr) return 0;
    // The terminator is sent as an ordinary element: a text of two characters is a sequence of 3,
    // with 12 octets after the length word, and needs a maximum of at least 3.
    return JIXCdrStream_serializePrimitiveSequence(
        stream, text, JIXCdrType_getWstringLength(text) + 1, maximum,
        JIX_CDR_PRIMITIVE_WCHAR);
}

int JIXCdrStream_deserializeWstring(JIXCdrStream *stream,
                                    uint32_t *destination, uint32_t maximum)
{
    if (destination == nullptr) return 0;
    uint32_t n = 0;
    if (!JIXCdrStream_deserializePrimitiveSequence(stream, destination, &n,
                                                   maximum,
                                                   JIX_CDR_PRIMITIVE_WCHAR)) {
        return 0;
    }
    // The last received character is overwritten, so the result is terminated whatever was sent.
    // If 'a', 'b', 'c' arrive with length 3 and no terminator, the caller gets "ab".
    if (n > 0) {
        destination[n - 1] = 0;
    } else if (maximum > 0) {
        // A length of 0 stores no element, so the empty string has to be made here, and only if
        // the destination has room for one character.
        destination[0] = 0;
    }
    return 1;
}

int JIXCdrStream_deserializeWstringEx(JIXCdrStream *stream, uint32_t **text,
                                      uint32_t maximum, int allocate)
{
    if (text == nullptr) return 0;
    if (allocate) {
        // As in the char form, the length is peeked at and checked while the old text is still
        // intact; here each element takes 4 octets.
        uint32_t n = 0;
        if (!peekLength(stream, &n, 4)) return 0;
        if (n > maximum) return 0;
        JIXOsapiHeap_freeArray(*text);
        *text = nullptr;
        // The count is in characters and n already includes the terminator, so nothing is
        // subtracted as it is for char strings. At least one is allocated, which gives the empty
        // string a place for its terminator.
        if (JIXOsapiHeap_allocateArray(text, n > 1 ? n : 1, uint32_t) ==
            nullptr) {
            return 0;
        }
    }
    return JIXCdrStream_deserializeWstring(stream, *text, maximum);
}

// The size given in *bytes is in octets, not characters, and is set only on success. The maximum
// parameter is unnamed and plays no part in the result.
int JIXCdrStream_skipWstringAndGetLength(JIXCdrStream *stream, uint32_t,
                                         int32_t *bytes)
{
    uint32_t octets = 0;
    if (!JIXCdrStream_skipPrimitiveSequenceAndGetLength(
            stream, nullptr, JIX_CDR_PRIMITIVE_WCHAR, &octets)) {
        return 0;
    }
    if (bytes != nullptr) *bytes = static_cast<int32_t>(octets);
    return 1;
}

int JIXCdrStream_skipWstring(JIXCdrStream *stream, uint32_t maximum)
{
    return JIXCdrStream_skipWstringAndGetLength(stream, maximum, nullptr);
}

int JIXCdrStream_equalZeroWstring(JIXCdrStream *stream)
{
    return isEmptyStringAhead(stream, 4);
}

int JIXCdrStream_serializeWstringFromStream(JIXCdrStream *destination,
                                            JIXCdrStream *source,
                                            uint32_t maximum)
{
    return JIXCdrStream_serializePrimitiveSequenceFromStream(
        destination, source, nullptr, maximum, JIX_CDR_PRIMITIVE_WCHAR);
}

int JIXCdrStream_equalWstringFromStream(JIXCdrStream *a, JIXCdrStream *b,
                                        uint32_t maximum)
{
    return JIXCdrStream_equalPrimitiveSequenceFromStream(
        a, b, nullptr, maximum, JIX_CDR_PRIMITIVE_WCHAR);
}

/* ========================================================================
 * String arrays and sequences */

namespace {

// Only the value 1 selects wide strings; any other value, 2 or -1 included, means char strings.
bool isWide(int wide) { return wide == 1; }

/* Writes one entry (a char * or a uint32_t *). */
int serializeEntry(JIXCdrStream *stream, const void *entry, uint32_t maximum,
                   int wide)
{
    // The kind also decides what a NULL entry does: a wide one fails the whole array, a char one
    // is written as length 0.
    if (isWide(wide)) {
        return JIXCdrStream_serializeWstring(
            stream, static_cast<const uint32_t *>(entry), maximum);
    }
    return JIXCdrStream_serializeString(stream,
                                        static_cast<const char *>(entry),
                                        maximum);
}

/* Reads one entry into *slot (a char ** or uint32_t **, as void *). */
int deserializeEntry(JIXCdrStream *stream, void *slot, uint32_t maximum,
                     int wide, int allocate)
{
    // The casts rely on wide matching the real type of the caller's pointers; nothing here can
    // check it, since the slot arrives as void *.
    if (isWide(wide)) {
        return JIXCdrStream_deserializeWstringEx(
            stream, static_cast<uint32_t **>(slot), maximum, allocate);
    }
    return JIXCdrStream_deserializeStringEx(stream, static_cast<char **>(slot),
                                            maximum, allocate);
}

/* Skips one entry; with total, uses the reporting skips and adds octets. */
int skipEntry(JIXCdrStream *stream, uint32_t maximum, int wide,
              int32_t *total)
{
    if (isWide(wide)) {
        int32_t bytes = 0;
        if (!JIXCdrStream_skipWstringAndGetLength(stream, maximum, &bytes)) {
            return 0;
        }
        if (total != nullptr) *total += bytes;
        return 1;
    }
    // Without a total, char entries go through the skip that refuses length 0; with one, such an
    // entry is accepted and adds 0. The amount added is the octets with the NUL but without the
    // length word or padding, so "abc" adds 4.
    if (total == nullptr) return JIXCdrStream_skipString(stream, maximum);
    uint32_t n = 0;
    if (!JIXCdrStream_skipStringAndGetLength(stream, maximum, &n)) return 0;
    *total += static_cast<int32_t>(n);
    return 1;
}

int skipEntries(JIXCdrStream *stream, uint32_t count, uint32_t maximum,
                int wide, int32_t *total)
{
    // The sum starts from zero here and grows entry by entry, so after a failure it holds the
    // octets of the entries skipped before the bad one.
    if (total != nullptr) *total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (!skipEntry(stream, maximum, wide, total)) return 0;
    }
    return 1;
}

/* Reads a string-sequence length with no maximum, bounded by what remains. */
int readUnboundedStringCount(JIXCdrStream *stream, uint32_t *length,
                             uint32_t *n)
{
    if (!readLength(stream, n)) return 0;
    // The count is handed out before it is checked, so the caller sees it even when it is refused.
    if (length != nullptr) *length = *n;
    // The product is taken in 64 bits: a count of 0x40000000 times 4 would wrap to 0 in 32 bits
    // and pass. With 40 octets left after the length word, 10 strings are the most accepted.
    return static_cast<int64_t>(*n) * 4 <= JIXCdrStream_getRemainder(stream);
}

}  // namespace

int JIXCdrStream_serializeStringArray(JIXCdrStream *stream,
                                      const void *strings, uint32_t count,
                                      uint32_t maximum, int wide)
{
    // The array holds string pointers of either kind, read as const void * and given their type in
    // serializeEntry. With count 0 it is not touched, which lets an empty sequence pass NULL.
    const void *const *entries = static_cast<const void *const *>(strings);
    for (uint32_t i = 0; i < count; ++i) {
        if (!serializeEntry(stream, entries[i], maximum, wide)) return 0;
    }
    return 1;
}

int JIXCdrStream_serializeStringPointerArray(JIXCdrStream *stream,
                                             const void *pointers,
                                             uint32_t count, uint32_t maximum,
                                             int wide)
{
    // There is one more level than in the plain array: each slot points to a variable that holds
    // the string pointer. A NULL slot is refused, while a NULL string behind a valid slot follows
    // the rules of serializeEntry.
    const void *const *const *slots =
        static_cast<const void *const *const *>(pointers);
    for (uint32_t i = 0; i < count; ++i) {
        if (slots[i] == nullptr ||
            !serializeEntry(stream, *slots[i], maximum, wide)) {
            return 0;
        }
    }
    return 1;
}

int JIXCdrStream_serializeStringSequence(JIXCdrStream *stream,
                                         const void *strings, uint32_t length,
                                         uint32_t maximumLength,
                                         uint32_t maximum, int wide)
{
    // maximumLength limits the number of strings, maximum the size of each. This test and the NULL
    // test precede writeLength, so neither refusal writes anything; an entry that fails later
    // leaves the count and the earlier entries in the stream.
    if (length > maximumLength) {
        logExceed("JIXCdrStream_serializeStringSequence", length,
                  maximumLength);
        return 0;
    }
    if (length > 0 && strings == nullptr) return 0;
    if (!writeLength(stream, length)) return 0;
    return JIXCdrStream_serializeStringArray(stream, strings, length, maximum,
                                             wide);
}

int JIXCdrStream_serializeStringPointerSequence(JIXCdrStream *stream,
                                                const void *pointers,
                                                uint32_t length,
                                                uint32_t maximumLength,
                                                uint32_t maximum, int wide)
{
    if (length > maximumLength) {
        logExceed("JIXCdrStream_serializeStringPointerSequence", length,
                  maximumLength);
        return 0;
    }
    if (length > 0 && pointers == nullptr) return 0;
    if (!writeLength(stream, length)) return 0;
    return JIXCdrStream_serializeStringPointerArray(stream, pointers, length,
                                                    maximum, wide);
}

int JIXCdrStream_deserializeStringArrayEx(JIXCdrStream *stream, void *strings,
                                          uint32_t count, uint32_t maximum,
                                          int wide, int allocate)
{
    void **slots = static_cast<void **>(strings);
    // Reading stops at the first bad entry and undoes nothing. Entries before it keep their new
    // contents and, with allocate set, memory that the caller still has to free.
    for (uint32_t i = 0; i < count; ++i) {
        if (!deserializeEntry(stream, &slots[i], maximum, wide, allocate)) {
            return 0;
        }
    }
    return 1;
}

int JIXCdrStream_deserializeStringPointerArrayEx(JIXCdrStream *stream,
                                                 void *pointers,
                                                 uint32_t count,
                                                 uint32_t maximum, int wide,
                                                 int allocate)
{
    void *const *slots = static_cast<void *const *>(pointers);
    for (uint32_t i = 0; i < count; ++i) {
        // The slot is passed as it is, not by its address as in the plain array, because it
        // already points to the variable holding the string pointer.
        if (slots[i] == nullptr ||
            !deserializeEntry(stream, slots[i], maximum, wide, allocate)) {
            return 0;
        }
    }
    return 1;
}

int JIXCdrStream_deserializeStringArray(JIXCdrStream *stream, void *strings,
                                        uint32_t count, uint32_t maximum,
                                        int wide)
{
    // With allocate 0, every entry must already point to a buffer of maximum characters, the
    // terminator included.
    return JIXCdrStream_deserializeStringArrayEx(stream, strings, count,
                                                 maximum, wide, 0);
}

int JIXCdrStream_deserializeStringPointerArray(JIXCdrStream *stream,
                                               void *pointers, uint32_t count,
                                               uint32_t maximum, int wide)
{
    return JIXCdrStream_deserializeStringPointerArrayEx(stream, pointers,
                                                        count, maximum, wide,
                                                        0);
}

int JIXCdrStream_deserializeStringSequenceEx(JIXCdrStream *stream,
                                             void *strings, uint32_t *length,
                                             uint32_t maximumLength,
                                             uint32_t maximum, int wide,
                                             int allocate)
{
    uint32_t n = 0;
    if (!readLength(stream, &n)) return 0;
    // The received count is stored before it is compared with maximumLength, so after a refusal
    // the caller can tell how many strings were announced. No entry has been read at that point.
    if (length != nullptr) *length = n;
    if (n > maximumLength) return 0;
    if (n > 0 && strings == nullptr) return 0;
    return JIXCdrStream_deserializeStringArrayEx(stream, strings, n, maximum,
                                                 wide, allocate);
}

int JIXCdrStream_deserializeStringPointerSequenceEx(
    JIXCdrStream *stream, void *pointers, uint32_t *length,
    uint32_t maximumLength, uint32_t maximum, int wide, int allocate)
{
    uint32_t n = 0;
    if (!readLength(stream, &n)) return 0;
    // Here too *length may exceed maximumLength after a failure, so it must not be used as a count
    // of filled entries unless the call returned 1.
    if (length != nullptr) *length = n;
    if (n > maximumLength) return 0;
    if (n > 0 && pointers == nullptr) return 0;
    return JIXCdrStream_deserializeStringPointerArrayEx(stream, pointers, n,
                                                        maximum, wide,
                                                        allocate);
}

int JIXCdrStream_deserializeStringSequence(JIXCdrStream *stream,
                                           void *strings, uint32_t *length,
                                           uint32_t maximumLength,
                                           uint32_t maximum, int wide)
{
    return JIXCdrStream_deserializeStringSequenceEx(
        stream, strings, length, maximumLength, maximum, wide, 0);
}

int JIXCdrStream_deserializeStringPointerSequence(JIXCdrStream *stream,
                                                  void *pointers,
                                                  uint32_t *length,
                                                  uint32_t maximumLength,
                                                  uint32_t maximum, int wide)
{
    return JIXCdrStream_deserializeStringPointerSequenceEx(
        stream, pointers, length, maximumLength, maximum, wide, 0);
}

int JIXCdrStream_skipStringArray(JIXCdrStream *stream, uint32_t count,
                                 uint32_t maximum, int wide)
{
    return skipEntries(stream, count, maximum, wide, nullptr);
}

int JIXCdrStream_skipStringSequence(JIXCdrStream *stream, uint32_t *length,
                                    uint32_t maximum, int wide)
{
    uint32_t n = 0;
    // No limit on the count is passed in, so the octets that remain are the only bound; maximum
    // applies to the single strings.
    if (!readUnboundedStringCount(stream, length, &n)) return 0;
    return skipEntries(stream, n, maximum, wide, nullptr);
}

int JIXCdrStream_skipStringArrayAndGetLength(JIXCdrStream *stream,
                                             uint32_t count, uint32_t maximum,
                                             int wide, int32_t *total)
{
    // A local sum is always passed, even if the caller wants no total, so char entries take the
    // reporting skip and a length of 0 is accepted, unlike in JIXCdrStream_skipStringArray.
    int32_t sum = 0;
    const int ok = skipEntries(stream, count, maximum, wide, &sum);
    // The total is stored on failure as well and then covers only the entries skipped so far.
    if (total != nullptr) *total = sum;
    return ok;
}

int JIXCdrStream_skipStringSequenceAndGetLength(JIXCdrStream *stream,
                                                uint32_t *length,
                                                uint32_t maximum, int wide,
                                                int32_t *total)
{
    uint32_t n = 0;
    // Cleared first because a refused count returns before the array skip could set it. The
    // sequence's own length word is not part of the total: "ab" and "" give 3 + 1 = 4.
    if (total != nullptr) *total = 0;
    if (!readUnboundedStringCount(stream, length, &n)) return 0;
    return JIXCdrStream_skipStringArrayAndGetLength(stream, n, maximum, wide,
                                                    total);
}
