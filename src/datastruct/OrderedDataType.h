/* REDAOrderedDataType: the descriptor {size, alignment, compare, print} of
 * every table key and area and of every skiplist key, with the built-in
 * compare, print and text functions for values of 32-bit words or pointers,
 * the choice of a compare function from a size, and a binary search over
 * sorted arrays. Layer: datastruct. Threads: every function is reentrant and
 * takes no lock; a descriptor is filled once and then only read. */
#ifndef DATASTRUCT_ORDEREDDATATYPE_H
#define DATASTRUCT_ORDEREDDATATYPE_H

#include "datastruct/buffer.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

/* Three-way compare: negative when left orders before right, 0 when equal,
 * positive when after (the built-in ones return exactly -1, 0, 1). */
typedef int (*REDAOrderedDataType_compareFunction)(const void *left,
                                                   const void *right);
/* Prints value (after indent steps and "description: " when given). */
typedef void (*REDAOrderedDataType_printFunction)(const void *value,
                                                  const char *description,
                                                  int indent);

/* Descriptor of a value kind. Filled by its user (who owns it), read-only
 * afterwards. */
struct REDAOrderedDataType {
    int32_t size;      /* bytes of one value; 0 allowed, never negative */
    int32_t alignment; /* alignment the value needs inside a record */
    REDAOrderedDataType_compareFunction compare; /* NULL: never compared */
    REDAOrderedDataType_printFunction print;     /* NULL: not printable */
};

/* Compares WORDS words of type Word from the first word (from word FIRST,
 * for callers that know the words before it equal); the first differing
 * word decides. Returns: 1, -1 or 0. The inline form of the built-in
 * compares, for hot paths that recognise them (the skiplist). */
template <typename Word, int WORDS, int FIRST = 0>
inline int REDAOrderedDataType_compareWordsInline(const void *left,
                                                  const void *right)
{
    for (int i = FIRST; i < WORDS; ++i) {
        Word l, r;
        std::memcpy(&l, static_cast<const char *>(left) + i * sizeof(Word),
                    sizeof l);
        std::memcpy(&r, static_cast<const char *>(right) + i * sizeof(Word),
                    sizeof r);
        if (l > r) return 1;
        if (l < r) return -1;
    }
    return 0;
}

/* Stores the four fields in dataType.
 * Returns: 1, or 0 (logged, nothing stored) when dataType is NULL or size is
 * negative. */
int REDAOrderedDataType_define(REDAOrderedDataType *dataType, int size,
                               int alignment,
                               REDAOrderedDataType_compareFunction compare,
                               REDAOrderedDataType_printFunction print);

/* Chooses the unsigned word compare for a value of size bytes (4 to 24).
 * Returns: the compare; for any other size (logged)
 * REDAOrderedDataType_compareUnsupported. */
REDAOrderedDataType_compareFunction REDAOrderedDataType_defineCompareFromSize(
    int size);

/* Logs "NULL REDAOrderedDataType_compare - unsupported size" on every call.
 * Returns: 0 (every value compares equal). */
int REDAOrderedDataType_compareUnsupported(const void *left,
                                           const void *right);

/* Compares one to nine 32-bit words lexicographically from the first word;
 * the first differing word decides. Returns: 1, -1 or 0. UInt forms compare
 * words unsigned, Int forms signed. The arguments are not checked. */
int REDAOrderedDataType_compareUInt(const void *left, const void *right);
int REDAOrderedDataType_compareDoubleUInt(const void *left, const void *right);
int REDAOrderedDataType_compareTripleUInt(const void *left, const void *right);
int REDAOrderedDataType_compareQuadUInt(const void *left, const void *right);
int REDAOrderedDataType_compareFiveUInt(const void *left, const void *right);
int REDAOrderedDataType_compareSixUInt(const void *left, const void *right);
int REDAOrderedDataType_compareNineUInt(const void *left, const void *right);
int REDAOrderedDataType_compareInt(const void *left, const void *right);
int REDAOrderedDataType_compareDoubleInt(const void *left, const void *right);
int REDAOrderedDataType_compareTripleInt(const void *left, const void *right);
int REDAOrderedDataType_compareQuadInt(const void *left, const void *right);
int REDAOrderedDataType_compareFiveInt(const void *left, const void *right);
/* Compares one (or four) pointers by address, unsigned. Returns: 1, -1, 0. */
int REDAOrderedDataType_comparePointer(const void *left, const void *right);
int REDAOrderedDataType_compareQuadPointer(const void *left,
                                           const void *right);

/* Prints the indentation, "description: " when description is not NULL,
 * the value's words and "\n" through the debug printer. */
void REDAOrderedDataType_printInt(const void *value, const char *description,
                                  int indent);
void REDAOrderedDataType_printDoubleInt(const void *value,
                                        const char *description, int indent);
/* Prints the pointer's bytes as two 32-bit words, lower address first (on a
 * 32-bit build the second word is 0). */
void REDAOrderedDataType_printPointer(const void *value,
                                      const char *description, int indent);
void REDAOrderedDataType_printTripleInt(const void *value,
                                        const char *description, int indent);
void REDAOrderedDataType_printQuadInt(const void *value,
                                      const char *description, int indent);
void REDAOrderedDataType_printFiveInt(const void *value,
                                      const char *description, int indent);
void REDAOrderedDataType_printNineInt(const void *value,
                                      const char *description, int indent);

/* Formats value into buffer when buffer->length leaves room for the longest
 * text of that form and its NUL (11, 22, 33, 44, 55 or 99 characters).
 * Returns: buffer->pointer with buffer->length set to that room figure, or
 * NULL with nothing changed when the room is smaller. */
char *REDAOrderedDataType_toStringInt(const void *value, REDABuffer *buffer);
char *REDAOrderedDataType_toStringDoubleInt(const void *value,
                                            REDABuffer *buffer);
char *REDAOrderedDataType_toStringTripleInt(const void *value,
                                            REDABuffer *buffer);
char *REDAOrderedDataType_toStringQuadInt(const void *value,
                                          REDABuffer *buffer);
char *REDAOrderedDataType_toStringFiveInt(const void *value,
                                          REDABuffer *buffer);
char *REDAOrderedDataType_toStringNineInt(const void *value,
                                          REDABuffer *buffer);

/* Searches count elements of elementSize bytes, sorted by compare, for key
 * (compare gets the element first, the key second).
 * Returns: a matching element (any of several equal ones), or NULL when there
 * is none, key or array is NULL or count < 1. */
void *REDAOrderedDataType_binarySearch(
    const void *key, const void *array, int count, size_t elementSize,
    REDAOrderedDataType_compareFunction compare);

#endif
