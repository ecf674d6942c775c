/* JIXCdrPrint: the indented debug text of samples, type codes and internal
 * records (a preamble with the member's name, then the value in a fixed
 * format, all through JIXLog_debug; arrays element by element under labels
 * built from the name and the index), and the operations with which
 * generated code initializes, copies and frees arrays of strings.
 * Member names are always printed as data ("%s"), never used as a format.
 * Layer: cdr. Threads: any; no state. */
#ifndef CDR_CDRPRINT_H
#define CDR_CDRPRINT_H

#include <cstdint>

/* Element printer of the array operations: (value, label, indent). */
typedef int (*JIXCdrTypePrintFunction)(const void *value, const char *name,
                                       int indent);
/* Element printer of variable-sized integer arrays. */
typedef int (*JIXCdrTypePrintVariableSizedFunction)(const void *value,
                                                    const char *name,
                                                    int indent,
                                                    int elementSize);

/* ------------------------------------------------------------------------
 * Preambles. Every print operation returns nonzero when it printed the
 * value, 0 after printing "NULL". One indentation level is three spaces. */

/* Prints "   " count times. */
void JIXCdrType_printIndent(int count);
/* Prints the indentation and "name:\n", and "NULL\n" one level deeper when
 * value is NULL. Returns: value. */
const void *JIXCdrType_printPreamble(const void *value, const char *name,
                                     int indent);
/* Prints the indentation, "name: " and, when value is NULL, "NULL\n".
 * Returns: value. */
const void *JIXCdrType_printPrimitivePreamble(const void *value,
                                              const char *name, int indent);

/* ------------------------------------------------------------------------
 * Single values (after the primitive preamble; each ends the line). */
int JIXCdrType_printChar(const void *value, const char *name, int indent);
int JIXCdrType_printOctet(const void *value, const char *name, int indent);
int JIXCdrType_printBoolean(const void *value, const char *name, int indent);
int JIXCdrType_printShort(const void *value, const char *name, int indent);
int JIXCdrType_printUnsignedShort(const void *value, const char *name,
                                  int indent);
int JIXCdrType_printLong(const void *value, const char *name, int indent);
int JIXCdrType_printUnsignedLong(const void *value, const char *name,
                                 int indent);
int JIXCdrType_printEnum(const void *value, const char *name, int indent);
int JIXCdrType_printLongLong(const void *value, const char *name, int indent);
int JIXCdrType_printUnsignedLongLong(const void *value, const char *name,
                                     int indent);
int JIXCdrType_printFloat(const void *value, const char *name, int indent);
int JIXCdrType_printDouble(const void *value, const char *name, int indent);
/* value: the 16 bytes of a long double, printed in memory order. */
int JIXCdrType_printLongDouble(const void *value, const char *name,
                               int indent);
int JIXCdrType_printWchar(const void *value, const char *name, int indent);
/* kind 4: a 16-bit character; else 32-bit. */
int JIXCdrType_printCORBAWChar(const void *value, const char *name,
                               int indent, int kind);
/* value: a char string (const char *). */
int JIXCdrType_printString(const void *value, const char *name, int indent);
/* value: a 32-bit wide string (const uint32_t *). */
int JIXCdrType_printWstring(const void *value, const char *name, int indent);
/* count characters, 16-bit for kind 4, else 32-bit. */
int JIXCdrType_printCORBAWstring(const void *value, int count,
                                 const char *name, int indent, int kind);
/* size bytes, each as "%2x". */
int JIXCdrType_printVariableSizedInteger(const void *value, const char *name,
                                         int indent, int size);
/* The low bits of the int32 at value, n - 1 down to 0. */
int JIXCdrType_printBits(const void *value, const char *name, int indent,
                         int bits);
int JIXCdrType_printUnsignedBits(const void *value, const char *name,
                                 int indent, int bits);
/* value: two uint32, seconds then fraction. */
int JIXCdrType_printNtpTime(const void *value, const char *name, int indent);

/* ------------------------------------------------------------------------
 * Arrays: the preamble with the array's name, then each element one level
 * deeper under its label ("name[ 7]"); nothing more for NULL or count 0. */
int JIXCdrType_printArray(const void *array, int count, int elementSize,
                          JIXCdrTypePrintFunction printer, const char *name,
                          int indent);
int JIXCdrType_printPointerArray(const void *const *pointers, int count,
                                 JIXCdrTypePrintFunction printer,
                                 const char *name, int indent);
/* strings: char * entries, or uint32_t * entries when wide is 1. */
int JIXCdrType_printStringArray(const void *strings, int count,
                                const char *name, int indent, int wide);
/* pointers: pointers to such entries; a NULL pointer prints "NULL". */
int JIXCdrType_printStringPointerArray(const void *pointers, int count,
                                       const char *name, int indent,
                                       int wide);
int JIXCdrType_printVariableSizedIntegerArray(
    const void *data, int count, int elementSize,
    JIXCdrTypePrintVariableSizedFunction printer, const char *name,
    int indent);

/* ------------------------------------------------------------------------
 * String arrays (kind or wide 1: 32-bit wide strings, else char strings) */

/* Sets every entry to NULL, then gives each a zero-filled string of
 * maximumLength octets (wide: maximumLength 32-bit characters).
 * Returns: 0 after finalizing the whole array when an allocation fails.
 * Ownership: the entries are the caller's; free with
 * JIXCdrType_finalizeStringArray. */
int JIXCdrType_initStringArray(void **array, uint32_t count,
                               uint32_t maximumLength, int kind);
/* Frees every non-NULL entry and sets each to NULL. */
void JIXCdrType_finalizeStringArray(void **array, uint32_t count, int kind);
/* Copies source with its NUL into *destination; with allocate, *destination
 * is first reallocated to fit. Returns: 0 for a NULL source, a failed
 * reallocation, strlen + 1 > maximum or a NULL destination. */
int JIXCdrType_copyStringEx(char **destination, const char *source,
                            uint32_t maximum, int allocate);
/* The same for wide strings (with allocate, the old array is freed and a new
 * one of length + 1 characters made). */
int JIXCdrType_copyWstringEx(uint32_t **destination, const uint32_t *source,
                             uint32_t maximum, int allocate);
/* Copies each entry; the first failure fails. */
int JIXCdrType_copyStringArrayEx(void **destinations,
                                 const void *const *sources, uint32_t count,
                                 uint32_t maximum, int wide, int allocate);
int JIXCdrType_copyStringArray(void **destinations,
                               const void *const *sources, uint32_t count,
                               uint32_t maximum, int wide);
/* Copies at most n characters of source, each '%' replaced by '?', stopping
 * after the terminating NUL (none added when source is longer than n). */
void JIXCdrType_strncpyRemoveFmt(char *destination, const char *source,
                                 int n);

#endif
