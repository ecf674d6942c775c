/* JIXCdrPrint: value and array printers and the string-array operations.
 *
 * Design note: element labels are built as data. A member name goes through
 * JIXCdrType_strncpyRemoveFmt ('%' shown as '?') and the label is printed
 * with "%s[%*d]", so no character of a name ever reaches a printf format. */
#include "cdr/CdrPrint.h"

#include "datastruct/String.h"
#include "platform/Heap.h"
#include "platform/Log.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>

/* ========================================================================
 * Helpers */

namespace {

// Prints typed memory as indented debug lines and manages arrays of strings. A single-value
// printer runs the primitive preamble, which settles the NULL case, then prints the value and ends
// the line. An array printer calls startArray, then gives each element a label and hands both to a
// single-value printer one level deeper. The string operations are separate from printing: one
// allocates the entries, the copies fill them and the finalizer frees them, and they must agree on
// narrow or wide. Nothing is kept between calls.
constexpr int kLabelSize = 96;

/* Returns: the decimal digits of count - 1 (1 below 10). */
int indexWidth(int count)
{
    // The widest index is count - 1: 100 elements end at 99 and need two digits, 101 elements need
    // three.
    int last = count - 1;
    int w = 1;
    while (last >= 10) {
        last /= 10;
        ++w;
    }
    return w;
}

/* Builds element index's label of an array of count elements named name:
 * the name without '%', cut so the label fits 64 characters, then the
 * index in brackets, width w. */
void buildLabel(char *label, const char *name, int count, int index)
{
    const int w = indexWidth(count);
    // At least three columns are reserved for the index, so names are cut at the same length for
    // arrays of up to 1000 elements.
    const int e = w > 3 ? w : 3;
    char clean[65];
    JIXCdrType_strncpyRemoveFmt(clean, name != nullptr ? name : "", 64);
    // The copy adds no terminator when the name has 64 characters or more, so one is forced here
    // before strlen runs.
    clean[63] = 0;
    int length = static_cast<int>(std::strlen(clean));
    // The 3 covers two brackets and the NUL. For 12 elements e is 3, so a longer name is cut to 58
    // characters; with the brackets and a two-digit index the label has 62, well inside
    // kLabelSize.
    if (length + e + 3 > 64) {
        length = 61 - e;
        clean[length] = 0;
    }
    /* a label longer than the room is cut, which is what we want */
    if (std::snprintf(label, kLabelSize, "%s[%*d]", clean, w, index) < 0) {
        label[0] = 0;
    }
}

// JIXCdrType_printCORBAWChar needs a fourth argument that a JIXCdrTypePrintFunction cannot carry,
// so it is derived from the element size here. Size 2 gives kind 4, read as 16 bits; another size
// gives 6, read as 32 bits.
int printCORBAWCharAdapter(const void *value, const char *name, int indent,
                           int elementSize)
{
    return JIXCdrType_printCORBAWChar(value, name, indent,
                                      elementSize == 2 ? 4 : 6);
}

// Both pointers are cast to one neutral function type because their real types differ. The test
// must come before the call: calling a four-parameter function through a three-parameter type is
// undefined.
bool isCORBAWCharPrinter(JIXCdrTypePrintFunction printer)
{
    return reinterpret_cast<void (*)()>(printer) ==
           reinterpret_cast<void (*)()>(&JIXCdrType_printCORBAWChar);
}

void printNullLine(int indent)
{
    JIXCdrType_printIndent(indent);
    JIXLog_debug("NULL\n");
}

/* The primitive preamble; returns false after "NULL". */
bool startValue(const void *value, const char *name, int indent)
{
    return JIXCdrType_printPrimitivePreamble(value, name, indent) != nullptr;
}

// Copying the bytes allows a value at an address that is not aligned for T. value must not be
// NULL.
template <typename T>
T load(const void *value)
{
    T v;
    std::memcpy(&v, value, sizeof v);
    return v;
}

// pointer serves for the NULL test; the bits come from value, which the callers load beforehand.
// Digits run from the highest requested bit down, with a space before each group of eight counted
// from the left. For value 0xA5 and bits 12 the line is "[11-0]: 00001010 0101".
int printBitsI(uint32_t value, const char *name, int indent, int bits,
               const void *pointer)
{
    if (!startValue(pointer, name, indent)) return 0;
    // The cap keeps the shift below at 31 or less; shifting a 32-bit value by 32 or more is
    // undefined.
    if (bits > 32) bits = 32;
    JIXLog_debug("[%d-0]:", bits - 1);
    for (int k = 0, bit = bits - 1; bit >= 0; --bit, ++k) {
        if (k % 8 == 0) JIXLog_debug(" ");
        JIXLog_debug("%s", ((value >> bit) & 1U) ? "1" : "0");
    }
    JIXLog_debug("\n");
    return 1;
}

/* Prints the array preamble; returns false when nothing follows. */
bool startArray(const void *array, int count, const char *name, int indent)
{
    JIXCdrType_printPreamble(array, name, indent);
    // The name is already printed for an empty array, so the callers answer with a NULL test: 1
    // for an empty array, 0 for a NULL one.
    return array != nullptr && count > 0;
}

}  // namespace

/* ========================================================================
 * Preambles */

void JIXCdrType_printIndent(int count)
{
    REDAString_printIndent(count);
}

const void *JIXCdrType_printPreamble(const void *value, const char *name,
                                     int indent)
{
    // Without a name the heading line is left out, but a NULL value is still reported one level
    // deeper.
    if (name != nullptr) {
        JIXCdrType_printIndent(indent);
        JIXLog_debug("%s:\n", name);
    }
    if (value == nullptr) printNullLine(indent + 1);
    return value;
}

const void *JIXCdrType_printPrimitivePreamble(const void *value,
                                              const char *name, int indent)
{
    JIXCdrType_printIndent(indent);
    if (name != nullptr) JIXLog_debug("%s: ", name);
    if (value == nullptr) JIXLog_debug("NULL\n");
    return value;
}

/* ========================================================================
 * Single values */

int JIXCdrType_printChar(const void *value, const char *name, int indent)
{
    if (!startValue(value, name, indent)) return 0;
    // Loaded as unsigned char because isprint is undefined for most negative arguments, which a
    // plain char could produce. A newline is not printable and comes out as <0a>.
    const unsigned char c = load<unsigned char>(value);
    if (std::isprint(c)) {
        JIXLog_debug("'%c'\n", c);
    } else {
        JIXLog_debug("<%.2x>\n", static_cast<unsigned>(c));
    }
    return 1;
}

int JIXCdrType_printOctet(const void *value, const char *name, int indent)
{
    if (!startValue(value, name, indent)) return 0;
    JIXLog_debug("<%.2x>\n", static_cast<unsigned>(load<uint8_t>(value)));
    return 1;
}

int JIXCdrType_printBoolean(const void *value, const char *name, int indent)
{
    if (!startValue(value, name, indent)) return 0;
    JIXLog_debug("%s", load<uint8_t>(value) ? "TRUE\n" : "FALSE\n");
    return 1;
}

int JIXCdrType_printShort(const void *value, const char *name, int indent)
{
    if (!startValue(value, name, indent)) return 0;
    JIXLog_debug("%hd\n", load<int16_t>(value));
    return 1;
}

int JIXCdrType_printUnsignedShort(const void *value, const char *name,
                                  int indent)
{
    if (!startValue(value, name, indent)) return 0;
    JIXLog_debug("%hu\n", load<uint16_t>(value));
    return 1;
}

int JIXCdrType_printLong(const void *value, const char *name, int indent)
{
    if (!startValue(value, name, indent)) return 0;
    JIXLog_debug("%lld\n", static_cast<long long>(load<int32_t>(value)));
    return 1;
}

int JIXCdrType_printUnsignedLong(const void *value, const char *name,
                                 int indent)
{
    if (!startValue(value, name, indent)) return 0;
    JIXLog_debug("%llu\n",
                 static_cast<unsigned long long>(load<uint32_t>(value)));
    return 1;
}

int JIXCdrType_printEnum(const void *value, const char *name, int indent)
{
    // An enumerator appears as its unsigned 32-bit number, since no table of names is passed in.
    return JIXCdrType_printUnsignedLong(value, name, indent);
}

int JIXCdrType_printLongLong(const void *value, const char *name, int indent)
{
    if (!startValue(value, name, indent)) return 0;
    JIXLog_debug("%lld\n", static_cast<long long>(load<int64_t>(value)));
    return 1;
}

int JIXCdrType_printUnsignedLongLong(const void *value, const char *name,
                                     int indent)
{
    if (!startValue(value, name, indent)) return 0;
    JIXLog_debug("%llu\n",
                 static_cast<unsigned long long>(load<uint64_t>(value)));
    return 1;
}

int JIXCdrType_printFloat(const void *value, const char *name, int indent)
{
    if (!startValue(value, name, indent)) return 0;
    // Nine significant digits are enough to read the same binary32 value back; 0.1f prints as
    // 0.100000001.
    JIXLog_debug("%.*g\n", 9, static_cast<double>(load<float>(value)));
    return 1;
}

int JIXCdrType_printDouble(const void *value, const char *name, int indent)
{
    if (!startValue(value, name, indent)) return 0;
    // Seventeen digits do the same for binary64, so 0.1 prints as 0.10000000000000001.
    JIXLog_debug("%.*g\n", 17, load<double>(value));
    return 1;
}

int JIXCdrType_printLongDouble(const void *value, const char *name,
                               int indent)
{
    if (!startValue(value, name, indent)) return 0;
    // Handled as 16 raw octets because the size and format of a C++ long double differ between
    // platforms. All 16 must be readable even where sizeof(long double) is smaller.
    const uint8_t *bytes = static_cast<const uint8_t *>(value);
    JIXLog_debug("<");
    for (int i = 0; i < 16; ++i) {
        JIXLog_debug("%.2x", static_cast<unsigned>(bytes[i]));
    }
    JIXLog_debug(">\n");
    return 1;
}

int JIXCdrType_printWchar(const void *value, const char *name, int indent)
{
    if (!startValue(value, name, indent)) return 0;
    JIXLog_debug("<%.8x>\n", static_cast<unsigned>(load<uint32_t>(value)));
    return 1;
}

int JIXCdrType_printCORBAWChar(const void *value, const char *name,
                               int indent, int kind)
{
    if (!startValue(value, name, indent)) return 0;
    // kind decides how much is read: two bytes for 4, four bytes otherwise. It must match the
    // data, or a 16-bit character would be merged with its neighbour.
    const int c = kind == 4 ? static_cast<int>(load<uint16_t>(value))
                            : static_cast<int>(load<uint32_t>(value));
    JIXLog_debug("%d\n", c);
    return 1;
}

int JIXCdrType_printString(const void *value, const char *name, int indent)
{
    if (!startValue(value, name, indent)) return 0;
    JIXLog_debug("\"%s\"\n", static_cast<const char *>(value));
    return 1;
}

int JIXCdrType_printWstring(const void *value, const char *name, int indent)
{
    if (!startValue(value, name, indent)) return 0;
    const uint32_t *text = static_cast<const uint32_t *>(value);
    JIXLog_debug("<");
    // The zero character ends the loop and is not printed. Codes follow one another without a
    // separator: the text AB gives <0000004100000042>.
    for (; *text != 0; ++text) {
        JIXLog_debug("%.8x", static_cast<unsigned>(*text));
    }
    JIXLog_debug(">\n");
    return 1;
}

int JIXCdrType_printCORBAWstring(const void *value, int count,
                                 const char *name, int indent, int kind)
{
    if (!startValue(value, name, indent)) return 0;
    JIXLog_debug("< ");
    // count alone ends the loop, so a zero character is printed as 0 and no terminator is needed.
    // The characters 65 and 66 give "< 65 66 >".
    for (int i = 0; i < count; ++i) {
        const int c =
            kind == 4
                ? static_cast<int>(static_cast<const uint16_t *>(value)[i])
                : static_cast<int>(static_cast<const uint32_t *>(value)[i]);
        JIXLog_debug("%d ", c);
    }
    JIXLog_debug(">\n");
    return 1;
}

int JIXCdrType_printVariableSizedInteger(const void *value, const char *name,
                                         int indent, int size)
{
    if (!startValue(value, name, indent)) return 0;
    const uint8_t *bytes = static_cast<const uint8_t *>(value);
    JIXLog_debug("<");
    for (int i = 0; i < size; ++i) {
        // The width pads with a space, not a zero: the bytes 05 a0 come out as "< 5a0>". Bytes
        // appear in memory order, so a little-endian integer shows its lowest byte first.
        JIXLog_debug("%2x", static_cast<unsigned>(bytes[i]));
    }
    JIXLog_debug(">\n");
    return 1;
}

int JIXCdrType_printBits(const void *value, const char *name, int indent,
                         int bits)
{
    // A NULL must not be loaded, so 0 is passed and printBitsI prints NULL from the pointer. The
    // unsigned cast keeps the shifts there independent of the sign.
    const uint32_t v =
        value != nullptr ? static_cast<uint32_t>(load<int32_t>(value)) : 0;
    return printBitsI(v, name, indent, bits, value);
}

int JIXCdrType_printUnsignedBits(const void *value, const char *name,
                                 int indent, int bits)
{
    const uint32_t v = value != nullptr ? load<uint32_t>(value) : 0;
    return printBitsI(v, name, indent, bits, value);
}

int JIXCdrType_printNtpTime(const void *value, const char *name, int indent)
{
    if (!startValue(value, name, indent)) return 0;
    const uint32_t *t = static_cast<const uint32_t *>(value);
    JIXLog_debug("{%08x,%08X}\n", static_cast<unsigned>(t[0]),
                 static_cast<unsigned>(t[1]));
    return 1;
}

/* ========================================================================
 * Arrays */

int JIXCdrType_printArray(const void *array, int count, int elementSize,
                          JIXCdrTypePrintFunction printer, const char *name,
                          int indent)
{
    if (!startArray(array, count, name, indent)) return array != nullptr;
    // The one printer with a different signature is detected before the loop and then called
    // through the adapter.
    const bool corba = isCORBAWCharPrinter(printer);
    const char *element = static_cast<const char *>(array);
    char label[kLabelSize];
    // elementSize must be the real distance in bytes between elements. What the printer returns is
    // ignored, so the result is 1 even if an element could not be printed.
    for (int i = 0; i < count; ++i, element += elementSize) {
        buildLabel(label, name, count, i);
        if (corba) {
            printCORBAWCharAdapter(element, label, indent + 1, elementSize);
        } else {
            printer(element, label, indent + 1);
        }
    }
    return 1;
}

int JIXCdrType_printPointerArray(const void *const *pointers, int count,
                                 JIXCdrTypePrintFunction printer,
                                 const char *name, int indent)
{
    if (!startArray(pointers, count, name, indent)) return pointers != nullptr;
    char label[kLabelSize];
    for (int i = 0; i < count; ++i) {
        // A missing element gets a bare NULL line without its index; the elements after it keep
        // their own.
        if (pointers[i] == nullptr) {
            printNullLine(indent + 1);
            continue;
        }
        buildLabel(label, name, count, i);
        printer(pointers[i], label, indent + 1);
    }
    return 1;
}

int JIXCdrType_printStringArray(const void *strings, int count,
                                const char *name, int indent, int wide)
{
    if (!startArray(strings, count, name, indent)) return strings != nullptr;
    const void *const *entries = static_cast<const void *const *>(strings);
    char label[kLabelSize];
    for (int i = 0; i < count; ++i) {
        // An entry may be NULL: the string printers then write NULL after the label, so the index
        // stays visible.
        buildLabel(label, name, count, i);
        if (wide == 1) {
            JIXCdrType_printWstring(entries[i], label, indent + 1);
        } else {
            JIXCdrType_printString(entries[i], label, indent + 1);
        }
    }
    return 1;
}

int JIXCdrType_printStringPointerArray(const void *pointers, int count,
                                       const char *name, int indent, int wide)
{
    if (!startArray(pointers, count, name, indent)) return pointers != nullptr;
    const void *const *const *slots =
        static_cast<const void *const *const *>(pointers);
    char label[kLabelSize];
    for (int i = 0; i < count; ++i) {
        // Two kinds of NULL look different: a NULL slot gives a line without a label and must be
        // caught before *slots[i] is read, while a slot pointing at a NULL string prints its label
        // and then NULL.
        if (slots[i] == nullptr) {
            printNullLine(indent + 1);
            continue;
        }
        buildLabel(label, name, count, i);
        if (wide == 1) {
            JIXCdrType_printWstring(*slots[i], label, indent + 1);
        } else {
            JIXCdrType_printString(*slots[i], label, indent + 1);
        }
    }
    return 1;
}

int JIXCdrType_printVariableSizedIntegerArray(
    const void *data, int count, int elementSize,
    JIXCdrTypePrintVariableSizedFunction printer, const char *name,
    int indent)
{
    if (!startArray(data, count, name, indent)) return data != nullptr;
    char cut[49];
    /* the name cut to 48 characters */
    if (std::snprintf(cut, sizeof cut, "%s", name != nullptr ? name : "") < 0) {
        cut[0] = 0;
    }
    const int w = indexWidth(count);
    const char *element = static_cast<const char *>(data);
    char label[kLabelSize];
    for (int i = 0; i < count; ++i, element += elementSize) {
        if (std::snprintf(label, sizeof label, "%s[%*d]", cut, w, i) < 0) {
            label[0] = 0;
        }
        // elementSize serves twice: as the stride and as the number of bytes the printer has to
        // show.
        printer(element, label, indent + 1, elementSize);
    }
    return 1;
}

/* ========================================================================
 * String arrays */

int JIXCdrType_initStringArray(void **array, uint32_t count,
                               uint32_t maximumLength, int kind)
{
    // Everything is cleared before the first allocation, because a failure part-way finalizes all
    // count entries and would otherwise free whatever the unfilled ones held.
    for (uint32_t i = 0; i < count; ++i) array[i] = nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        void *made;
        if (kind == 1) {
            uint32_t *text = nullptr;
            made = JIXOsapiHeap_allocateArray(
                &text, maximumLength > 0 ? maximumLength : 1, uint32_t);
        } else {
            char *text = nullptr;
            /* The heap's string operation adds one octet for the NUL. */
            made = JIXOsapiHeap_allocateString(
                &text, maximumLength > 0 ? maximumLength - 1 : 0);
        }
        if (made == nullptr) {
            JIXCdrType_finalizeStringArray(array, count, kind);
            return 0;
        }
        array[i] = made;
    }
    return 1;
}

void JIXCdrType_finalizeStringArray(void **array, uint32_t count, int kind)
{
    for (uint32_t i = 0; i < count; ++i) {
        if (array[i] != nullptr) {
            // kind must be the one given at initialization, since the two kinds come from
            // different heap operations and need the matching one to free them.
            if (kind == 1) {
                JIXOsapiHeap_freeArray(static_cast<uint32_t *>(array[i]));
            } else {
                JIXOsapiHeap_freeString(static_cast<char *>(array[i]));
            }
        }
        // A cleared entry gives a second call nothing to free. The array of pointers itself stays
        // with the caller.
        array[i] = nullptr;
    }
}

// maximum counts the NUL, so "abcd" needs at least 5. Without allocate, *destination must already
// have room for the text. source must not lie inside the string held there: reallocation may move
// it, and memcpy does not allow overlap.
int JIXCdrType_copyStringEx(char **destination, const char *source,
                            uint32_t maximum, int allocate)
{
    if (source == nullptr || destination == nullptr) return 0;
    const size_t length = std::strlen(source);
    /* The length is refused before any reallocation: shrinking the held
     * string to the source's length would cut off its terminator. */
    if (length + 1 > maximum) return 0;
    if (allocate &&
        JIXOsapiHeap_reallocateString(destination, length) == nullptr) {
        return 0;
    }
    if (*destination == nullptr) return 0;
    std::memcpy(*destination, source, length + 1);
    return 1;
}

int JIXCdrType_copyWstringEx(uint32_t **destination, const uint32_t *source,
                             uint32_t maximum, int allocate)
{
    if (source == nullptr || destination == nullptr) return 0;
    // Counts 32-bit characters, not bytes, so the copy below multiplies by the character size.
    size_t length = 0;
    while (source[length] != 0) ++length;
    if (allocate) {
        // The pointer is cleared between freeing and allocating, so a failed allocation does not
        // leave the caller with the address of the freed array. source must not be that array,
        // since it is read afterwards.
        JIXOsapiHeap_freeArray(*destination);
        *destination = nullptr;
        if (JIXOsapiHeap_allocateArray(destination, length + 1, uint32_t) ==
            nullptr) {
            return 0;
        }
    }
    if (length + 1 > maximum || *destination == nullptr) return 0;
    std::memcpy(*destination, source, (length + 1) * sizeof(uint32_t));
    return 1;
}

int JIXCdrType_copyStringArrayEx(void **destinations,
                                 const void *const *sources, uint32_t count,
                                 uint32_t maximum, int wide, int allocate)
{
    // Entries before the failing one stay copied, so after a result of 0 the destinations can hold
    // a mix of new and old strings. A NULL source entry counts as a failure.
    for (uint32_t i = 0; i < count; ++i) {
        const int ok =
            wide == 1
                ? JIXCdrType_copyWstringEx(
                      reinterpret_cast<uint32_t **>(&destinations[i]),
                      static_cast<const uint32_t *>(sources[i]), maximum,
                      allocate)
                : JIXCdrType_copyStringEx(
                      reinterpret_cast<char **>(&destinations[i]),
                      static_cast<const char *>(sources[i]), maximum,
                      allocate);
        if (!ok) return 0;
    }
    return 1;
}

int JIXCdrType_copyStringArray(void **destinations,
                               const void *const *sources, uint32_t count,
                               uint32_t maximum, int wide)
{
    // With allocate 0 the destinations must already have their memory, as
    // JIXCdrType_initStringArray gives them when called with maximum as its length.
    return JIXCdrType_copyStringArrayEx(destinations, sources, count, maximum,
                                        wide, 0);
}

void JIXCdrType_strncpyRemoveFmt(char *destination, const char *source, int n)
{
    for (int i = 0; i < n; ++i) {
        const char c = source[i];
        destination[i] = c == '%' ? '?' : c;
        // Tested after the write, so a short source keeps its terminator and nothing beyond it is
        // read.
        if (c == 0) return;
    }
}
