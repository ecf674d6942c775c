/* REDAOrderedDataType: descriptors, the built-in word compares, prints and
 * texts, and the binary search.
 *
 * The compares read the values with memcpy, one 32-bit word (or pointer) at
 * a time, and stop at the first differing word: they are on the path of
 * every table lookup and skiplist step. */
#include "datastruct/OrderedDataType.h"

#include "datastruct/RedaLog.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int SUBMODULE = REDA_SUBMODULE_MASK_ORDERED_DATA_TYPE;

/* Word i of a value (unaligned values are allowed). */
template <typename Word>
inline Word wordAt(const void *value, int i)
{
    Word w;
    std::memcpy(&w, static_cast<const char *>(value) + i * sizeof(Word),
                sizeof w);
    return w;
}

/* The lexicographic compare of WORDS words of type Word. */
template <typename Word, int WORDS>
inline int compareWords(const void *left, const void *right)
{
    return REDAOrderedDataType_compareWordsInline<Word, WORDS>(left, right);
}

/* Prints one line through the debug printer: the indentation (three blanks
 * a step), "description: " when there is one, WORDS words (the first with
 * firstFormat, each other one with otherFormat, which carries its own
 * separator) and "\n". */
template <int WORDS>
void printWords(const void *value, const char *description, int indent,
                const char *firstFormat, const char *otherFormat)
{
    char line[1024];
    size_t at = 0;
    auto append = [&](int n) {
        if (n > 0) at += static_cast<size_t>(n);
        if (at >= sizeof line) at = sizeof line - 1;
    };
    for (int i = 0; i < indent && at + 3 < sizeof line; ++i)
        append(std::snprintf(line + at, sizeof line - at, "   "));
    if (description != nullptr)
        append(std::snprintf(line + at, sizeof line - at, "%s: ", description));
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    for (int i = 0; i < WORDS; ++i)
        append(std::snprintf(line + at, sizeof line - at,
                             i == 0 ? firstFormat : otherFormat,
                             wordAt<uint32_t>(value, i)));
#pragma GCC diagnostic pop
    append(std::snprintf(line + at, sizeof line - at, "\n"));
    JIXLog_debug("%s", line);
}

/* Formats WORDS words with "%#X" (or "0x%08X" when padded) separated by
 * commas, when the buffer has room for the longest text. */
template <int WORDS>
char *toStringWords(const void *value, REDABuffer *buffer, int room,
                    bool padded)
{
    if (buffer->length < room) return nullptr;
    int at = 0;
    for (int i = 0; i < WORDS; ++i) {
        at += std::snprintf(buffer->pointer + at,
                            static_cast<size_t>(room - at),
                            padded ? (i == 0 ? "0x%08X" : ",0x%08X")
                                   : (i == 0 ? "%#X" : ",%#X"),
                            wordAt<uint32_t>(value, i));
    }
    buffer->length = room;
    return buffer->pointer;
}

}  // namespace

/* ------------------------------------------------------------------------
 * Descriptors */

int REDAOrderedDataType_define(REDAOrderedDataType *dataType, int size,
                               int alignment,
                               REDAOrderedDataType_compareFunction compare,
                               REDAOrderedDataType_printFunction print)
{
    if (dataType == nullptr) {
        REDALog_exception(SUBMODULE, &JIX_LOG_PRECONDITION_FAILURE_s,
                          "dataType == ((void *)0)");
        JIXLog_onAssert();
        return 0;
    }
    if (size < 0) {
        REDALog_exception(SUBMODULE, &JIX_LOG_PRECONDITION_FAILURE_s,
                          "size < 0");
        JIXLog_onAssert();
        return 0;
    }
    dataType->size = size;
    dataType->alignment = alignment;
    dataType->compare = compare;
    dataType->print = print;
    return 1;
}

REDAOrderedDataType_compareFunction REDAOrderedDataType_defineCompareFromSize(
    int size)
{
    switch (size) {
    case 4: return REDAOrderedDataType_compareUInt;
    case 8: return REDAOrderedDataType_compareDoubleUInt;
    case 12: return REDAOrderedDataType_compareTripleUInt;
    case 16: return REDAOrderedDataType_compareQuadUInt;
    case 20: return REDAOrderedDataType_compareFiveUInt;
    case 24: return REDAOrderedDataType_compareSixUInt;
    default:
        REDALog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s,
                          "unsupported size");
        return REDAOrderedDataType_compareUnsupported;
    }
}

int REDAOrderedDataType_compareUnsupported(const void *, const void *)
{
    REDALog_exception(SUBMODULE, &JIX_LOG_ANY_s,
                      "NULL REDAOrderedDataType_compare - unsupported size");
    return 0;
}

/* ------------------------------------------------------------------------
 * Compares */

int REDAOrderedDataType_compareUInt(const void *l, const void *r)
{
    return compareWords<uint32_t, 1>(l, r);
}
int REDAOrderedDataType_compareDoubleUInt(const void *l, const void *r)
{
    return compareWords<uint32_t, 2>(l, r);
}
int REDAOrderedDataType_compareTripleUInt(const void *l, const void *r)
{
    return compareWords<uint32_t, 3>(l, r);
}
int REDAOrderedDataType_compareQuadUInt(const void *l, const void *r)
{
    return compareWords<uint32_t, 4>(l, r);
}
int REDAOrderedDataType_compareFiveUInt(const void *l, const void *r)
{
    return compareWords<uint32_t, 5>(l, r);
}
int REDAOrderedDataType_compareSixUInt(const void *l, const void *r)
{
    return compareWords<uint32_t, 6>(l, r);
}
int REDAOrderedDataType_compareNineUInt(const void *l, const void *r)
{
    return compareWords<uint32_t, 9>(l, r);
}
int REDAOrderedDataType_compareInt(const void *l, const void *r)
{
    return compareWords<int32_t, 1>(l, r);
}
int REDAOrderedDataType_compareDoubleInt(const void *l, const void *r)
{
    return compareWords<int32_t, 2>(l, r);
}
int REDAOrderedDataType_compareTripleInt(const void *l, const void *r)
{
    return compareWords<int32_t, 3>(l, r);
}
int REDAOrderedDataType_compareQuadInt(const void *l, const void *r)
{
    return compareWords<int32_t, 4>(l, r);
}
int REDAOrderedDataType_compareFiveInt(const void *l, const void *r)
{
    return compareWords<int32_t, 5>(l, r);
}
int REDAOrderedDataType_comparePointer(const void *l, const void *r)
{
    return compareWords<uintptr_t, 1>(l, r);
}
int REDAOrderedDataType_compareQuadPointer(const void *l, const void *r)
{
    return compareWords<uintptr_t, 4>(l, r);
}

/* ------------------------------------------------------------------------
 * Prints */

void REDAOrderedDataType_printInt(const void *value, const char *description,
                                  int indent)
{
    printWords<1>(value, description, indent, "%#X", "");
}

void REDAOrderedDataType_printDoubleInt(const void *value,
                                        const char *description, int indent)
{
    printWords<2>(value, description, indent, "%#X", ",%#X");
}

void REDAOrderedDataType_printPointer(const void *value,
                                      const char *description, int indent)
{
    unsigned char bytes[8] = {};
    std::memcpy(bytes, value, sizeof(void *));
    printWords<2>(bytes, description, indent, "%#X", ",%#X");
}

void REDAOrderedDataType_printTripleInt(const void *value,
                                        const char *description, int indent)
{
    printWords<3>(value, description, indent, "%#x", ", %#X");
}

void REDAOrderedDataType_printQuadInt(const void *value,
                                      const char *description, int indent)
{
    printWords<4>(value, description, indent, "%#x", ", %#X");
}

void REDAOrderedDataType_printFiveInt(const void *value,
                                      const char *description, int indent)
{
    printWords<5>(value, description, indent, "%#x", ", %#X");
}

void REDAOrderedDataType_printNineInt(const void *value,
                                      const char *description, int indent)
{
    printWords<9>(value, description, indent, "%#x", ", %#X");
}

/* ------------------------------------------------------------------------
 * Texts */

char *REDAOrderedDataType_toStringInt(const void *value, REDABuffer *buffer)
{
    return toStringWords<1>(value, buffer, 11, false);
}

char *REDAOrderedDataType_toStringDoubleInt(const void *value,
                                            REDABuffer *buffer)
{
    return toStringWords<2>(value, buffer, 22, false);
}

char *REDAOrderedDataType_toStringTripleInt(const void *value,
                                            REDABuffer *buffer)
{
    return toStringWords<3>(value, buffer, 33, true);
}

char *REDAOrderedDataType_toStringQuadInt(const void *value,
                                          REDABuffer *buffer)
{
    return toStringWords<4>(value, buffer, 44, false);
}

char *REDAOrderedDataType_toStringFiveInt(const void *value,
                                          REDABuffer *buffer)
{
    return toStringWords<5>(value, buffer, 55, false);
}

char *REDAOrderedDataType_toStringNineInt(const void *value,
                                          REDABuffer *buffer)
{
    return toStringWords<9>(value, buffer, 99, false);
}

/* ------------------------------------------------------------------------
 * Search */

void *REDAOrderedDataType_binarySearch(
    const void *key, const void *array, int count, size_t elementSize,
    REDAOrderedDataType_compareFunction compare)
{
    if (key == nullptr || array == nullptr || count <= 0) return nullptr;
    int lo = 0;
    int hi = count - 1;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        const char *element =
            static_cast<const char *>(array) + static_cast<size_t>(mid) * elementSize;
        const int r = compare(element, key);
        if (r < 0) {
            lo = mid + 1;
        } else if (r > 0) {
            hi = mid - 1;
        } else {
            return const_cast<char *>(element);
        }
    }
    return nullptr;
}
