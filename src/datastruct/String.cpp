/* REDAString: list matching, tokens, nearest-name search, case-insensitive
 * comparison, conversions, duplication and print helpers. The matcher is in
 * fnmatch.cpp, the filter expressions in StringFilter.cpp. */
#include "datastruct/String.h"

#include "datastruct/RedaLog.h"
#include "platform/Heap.h"
#include "platform/Utility.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kSub = REDA_SUBMODULE_MASK_STRING;

/* Reads what the C library's unsigned conversions skip before the digits
 * (white space, one sign). OUT: *negative tells whether the sign was '-'.
 * Returns: true when a decimal digit follows, i.e. there is a number. */
bool leadingDecimal(const char *text, bool *negative)
{
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    *negative = *text == '-';
    // At most one sign is skipped, so "+-5" is refused: the character after the plus is not a
    // digit.
    if (*text == '-' || *text == '+') ++text;
    // A test for a digit is needed because the C conversions return 0 for text without a number,
    // which looks the same as a real "0".
    return *text >= '0' && *text <= '9';
}

/* The element test a list function applies to (element of A, element of B). */
typedef bool (*ElementTest)(const char *a, const char *b, const int *flags);

/* Walks the elements of a list, each copied (cut to 255 characters) into a
 * buffer of its own. */
class ListCursor {
public:
    // Borrows list, which must outlive the cursor; a NULL or empty list yields no elements.
    ListCursor(const char *list, char separator, bool dropQuotes)
        : next_(list), separator_(separator), dropQuotes_(dropQuotes)
    {
        // The opening quote is skipped before the test for an empty list, so a list holding a
        // single quote character and nothing else also yields no elements.
        if (next_ != nullptr && dropQuotes_ && *next_ == '\'') ++next_;
        if (next_ != nullptr && *next_ == '\0') next_ = nullptr;
    }

    /* Returns the next element, or NULL after the last. */
    const char *next()
    {
        // The returned pointer is the cursor's own buffer and is overwritten by the next call, so
        // walking two lists together takes two cursors.
        if (next_ == nullptr) return nullptr;
        int length = 0;
        const char *start = next_;
        next_ = REDAString_getToken(&length, start, separator_);
        // Without this, "A,B," would give a third, empty element. Empty elements in front or in
        // the middle are kept: ",A" gives "" and then "A".
        if (next_ != nullptr && *next_ == '\0') next_ = nullptr; /* trailing separator */
        size_t n = static_cast<size_t>(length);
        // The closing quote is looked for at the end of every element, while the opening one is
        // skipped only at the start of the list. So 'A,B' in quotes gives A and B.
        if (dropQuotes_ && n > 0 && start[n - 1] == '\'') --n;
        if (n > static_cast<size_t>(REDA_STRING_LIST_ELEMENT_MAX)) {
            n = REDA_STRING_LIST_ELEMENT_MAX; /* cut, never overflow */
        }
        std::memcpy(element_, start, n);
        element_[n] = '\0';
        return element_;
    }

private:
    // Start of the element to return next, or NULL once the list is used up.
    const char *next_;
    char separator_;
    bool dropQuotes_;
    // One byte more than the longest element, for the terminator.
    char element_[REDA_STRING_LIST_ELEMENT_MAX + 1];
};

// Tries each pair until test accepts one. The cursor over listA is made anew for every element of
// listB, since a cursor only moves forward. Returns 0 when either list is NULL or has no elements.
int anyPair(const char *listA, const char *listB, char separator,
            const int *flags, ElementTest test)
{
    if (listA == nullptr || listB == nullptr) return 0;
    ListCursor bs(listB, separator, true);
    for (const char *b = bs.next(); b != nullptr; b = bs.next()) {
        ListCursor as(listA, separator, true);
        for (const char *a = as.next(); a != nullptr; a = as.next()) {
            if (test(a, b, flags)) return 1;
        }
    }
    return 0;
}

// The matcher answers 0 for a match, so the result is turned into the true that anyPair expects.
// The element of listA is always the first argument.
bool matchTest(const char *a, const char *b, const int *)
{
    return REDAString_matchPattern(a, b) == 0;
}

bool matchWithFlagsTest(const char *a, const char *b, const int *flags)
{
    return REDAString_matchPattern_withFlags(a, b, flags) == 0;
}

bool equalTest(const char *a, const char *b, const int *)
{
    return std::strcmp(a, b) == 0;
}

// As with the matcher, 0 is the answer that counts as a hit here.
bool commonPatternTest(const char *a, const char *b, const int *flags)
{
    return REDAString_isCommonPattern(a, b, flags) == 0;
}

// Returns int, so callers can subtract two results and get a signed order.
int upper(char c)
{
    return std::toupper(static_cast<unsigned char>(c));
}

/* Edit distance of a and b with one row of lengthB + 1 cells (row). */
int editDistance(const char *a, const char *b, size_t lengthB, int *row,
                 bool caseSensitive)
{
    // Row for an empty prefix of a: reaching the first j characters of b takes j insertions.
    for (size_t j = 0; j <= lengthB; ++j) row[j] = static_cast<int>(j);
    for (size_t i = 1; a[i - 1] != '\0'; ++i) {
        // Keeps the cell up and to the left, which the single row is about to overwrite. For a
        // "ab" and b "b" the row goes from 0 1 to 1 1 to 2 1, giving distance 1.
        int diagonal = row[0];
        row[0] = static_cast<int>(i);
        for (size_t j = 1; j <= lengthB; ++j) {
            const bool same = caseSensitive ? a[i - 1] == b[j - 1]
                                            : upper(a[i - 1]) == upper(b[j - 1]);
            // The cheapest of three edits wins: keep or substitute (diagonal), drop a character of
            // a (the old row[j]), or insert one of b (row[j - 1], already updated for this row).
            int best = diagonal + (same ? 0 : 1);
            if (row[j] + 1 < best) best = row[j] + 1;
            if (row[j - 1] + 1 < best) best = row[j - 1] + 1;
            diagonal = row[j];
            row[j] = best;
        }
    }
    return row[lengthB];
}

}  // namespace

/* ------------------------------------------------------------------------
 * Lists */

int REDAString_hasMatchingElement(const char *listA, const char *listB,
                                  char separator)
{
    return anyPair(listA, listB, separator, nullptr, matchTest);
}

int REDAString_hasMatchingElementX(const char *listA, const char *listB,
                                   char separator, const int *flags)
{
    return anyPair(listA, listB, separator, flags, matchWithFlagsTest);
}

int REDAString_hasCommonElement(const char *listA, const char *listB,
                                char separator)
{
    return anyPair(listA, listB, separator, nullptr, equalTest);
}

int REDAString_hasIntersectingPattern(const char *listA, const char *listB,
                                      char separator, const int *flags)
{
    return anyPair(listA, listB, separator, flags, commonPatternTest);
}

// Quotes are not stripped here, so they reach the pattern test as part of the element. A NULL or
// empty list returns 1, as no element fails.
int REDAString_hasPatternsOnly(const char *list, char separator)
{
    ListCursor elements(list, separator, false);
    for (const char *e = elements.next(); e != nullptr; e = elements.next()) {
        if (!REDAString_isPattern(e)) return 0;
    }
    return 1;
}

// Returns the start of the following token, or NULL when this token is the last. For "ab,c" the
// length is 2 and the result points at "c"; for "ab," it points at the empty string, not NULL. The
// text is not changed, so the token is bounded by length alone.
const char *REDAString_getToken(int *length, const char *text, char separator)
{
    if (text == nullptr) {
        if (length != nullptr) *length = 0;
        return nullptr;
    }
    const char *found = std::strchr(text, separator);
    // std::strchr finds the terminator when asked for '\0', and found + 1 would then point past
    // the string. Clearing it makes the whole text one token.
    if (separator == '\0') found = nullptr;
    size_t n = found != nullptr ? static_cast<size_t>(found - text) : std::strlen(text);
    if (length != nullptr) *length = static_cast<int>(n);
    return found != nullptr ? found + 1 : nullptr;
}

int REDAString_getTokenCount(const char *text, char separator)
{
    if (text == nullptr || *text == '\0') return 0;
    int count = 1;
    const char *p = text;
    for (; *p != '\0'; ++p) {
        if (*p == separator) ++count;
    }
    // A trailing separator does not open another token: "a,b," counts 3 and is reduced to 2.
    // Reading p[-1] is valid because empty text has already returned.
    if (p[-1] == separator) --count;
    return count;
}

// Returns the text after the last c: "a.b.c" with '.' gives "c", and "a." gives an empty string.
// NULL means c does not occur.
const char *REDAString_getLastToken(const char *text, char c)
{
    if (text == nullptr) return nullptr;
    const char *last = std::strrchr(text, c);
    return last != nullptr ? last + 1 : nullptr;
}

/* ------------------------------------------------------------------------
 * Nearest name */

int REDAString_validateName(int *bestIndex, int *bestDistance,
                            const char *name, const char *const *candidates,
                            int caseSensitive)
{
    // Both outputs start at -1 and stay so on failure or when there are no candidates.
    if (bestIndex != nullptr) *bestIndex = -1;
    if (bestDistance != nullptr) *bestDistance = -1;
    if (name == nullptr || candidates == nullptr) {
        REDALog_exception(kSub, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    const size_t nameLength = std::strlen(name);
    int *row = nullptr;
    // One row sized for name serves all candidates, since editDistance fills it afresh on each
    // call.
    if (JIXOsapiHeap_allocateArray(&row, nameLength + 1, int) == nullptr) {
        REDALog_exception(kSub, &JIX_LOG_ANY_FAILURE_s, "error allocating memory");
        return 0;
    }
    int best = INT_MAX;
    int result = 0;
    // The candidate array ends at a NULL pointer or at an empty string.
    for (int i = 0; candidates[i] != nullptr && candidates[i][0] != '\0'; ++i) {
        int distance = editDistance(candidates[i], name, nameLength, row,
                                    caseSensitive == 1);
        // The strict comparison keeps the earliest of equally near candidates. The outputs are
        // filled even without an exact match, so a caller can suggest the nearest name although
        // the result is 0.
        if (distance < best) {
            best = distance;
            if (bestIndex != nullptr) *bestIndex = i;
            if (bestDistance != nullptr) *bestDistance = distance;
        }
        if (distance == 0) {
            result = 1;
            break;
        }
    }
    JIXOsapiHeap_freeArray(row);
    return result;
}

/* ------------------------------------------------------------------------
 * Case-insensitive comparison */

int REDAString_iCompare(const char *a, const char *b)
{
    return REDAString_inCompare(a, b, 0);
}

int REDAString_inCompare(const char *a, const char *b, int n)
{
    // With n of 0 or less there is no limit and only a difference or the terminator ends the loop.
    // "abc" and "ABD" are equal for n 2, but give -1 for n 0.
    for (int i = 0; n <= 0 || i < n; ++i) {
        int x = upper(a[i]), y = upper(b[i]);
        if (x != y || x == '\0') return x - y;
    }
    return 0;
}

const char *REDAString_iFindSubString(const char *text, const char *sought)
{
    if (text == nullptr || sought == nullptr || *sought == '\0') return text;
    const size_t n = std::strlen(sought);
    for (const char *p = text; *p != '\0'; ++p) {
        // n is at least 1 here, so the comparison is bounded. Near the end of text the terminator
        // differs from the sought character, which stops it before reading further.
        if (REDAString_inCompare(p, sought, static_cast<int>(n)) == 0) return p;
    }
    return nullptr;
}

/* ------------------------------------------------------------------------
 * Conversions */

int REDAString_strToBoolean(const char *text, int *value)
{
    if (text == nullptr || value == nullptr) return 0;
    static const char *const kTrue[] = {"1", "yes", "true"};
    static const char *const kFalse[] = {"0", "no", "false"};
    // The whole text must equal a word, without regard to case; blanks around it are not skipped.
    // On no match value is left unwritten.
    for (int i = 0; i < 3; ++i) {
        if (REDAString_iCompare(text, kTrue[i]) == 0) {
            *value = 1;
            return 1;
        }
        if (REDAString_iCompare(text, kFalse[i]) == 0) {
            *value = 0;
            return 1;
        }
    }
    return 0;
}

int REDAString_strToLong(const char *text, int *value)
{
    if (text == nullptr || value == nullptr) return 0;
    char *end = nullptr;
    errno = 0;
    // Base 0 lets the prefix choose the base: "0x10" gives 16 and "010" gives 8. Text after the
    // number is ignored, so "12ab" gives 12.
    long long converted = std::strtoll(text, &end, 0);
    if (end == text || errno == ERANGE || converted < INT_MIN || converted > INT_MAX) {
        return 0;
    }
    *value = static_cast<int>(converted);
    return 1;
}

int REDAString_strToUnsignedShort(const char *text, unsigned short *value)
{
    if (text == nullptr || value == nullptr) return 0;
    /* The whole converted value is checked, on 64 bits, so that text such
     * as "4294967297" is not cut to a small value that passes; negative
     * text is refused even where its negation wraps to a small value. */
    bool negative = false;
    if (!leadingDecimal(text, &negative)) return 0;
    errno = 0;
    const unsigned long long converted = std::strtoull(text, nullptr, 10);
    // "-0" passes as 0, while "-1" is refused by the range as it wraps to a huge value.
    if (errno == ERANGE || converted > 0xFFFFu ||
        (negative && converted != 0)) {
        return 0;
    }
    *value = static_cast<unsigned short>(converted);
    return 1;
}

int REDAString_strToUnsignedLong(const char *text, uint32_t *value)
{
    if (text == nullptr || value == nullptr) return 0;
    /* Text without a number would convert to 0 and pass as a success; a
     * negative one could wrap to a small value. Both are refused. */
    bool negative = false;
    if (!leadingDecimal(text, &negative)) return 0;
    uint64_t converted = 0;
    JIXOsapiUtility_strtoull(text, &converted, 10);
    if (converted > 0xFFFFFFFFull || (negative && converted != 0)) return 0;
    *value = static_cast<uint32_t>(converted);
    return 1;
}

/* ------------------------------------------------------------------------
 * Duplication and trimming */

char *REDAString_duplicate(const char *text)
{
    if (text == nullptr) return nullptr;
    const size_t length = std::strlen(text);
    char *copy = nullptr;
    // The length passed leaves out the terminator, yet the copy below writes length + 1 bytes, so
    // the allocation must include room for it.
    if (JIXOsapiHeap_allocateString(&copy, length) == nullptr) return nullptr;
    std::memcpy(copy, text, length + 1);
    return copy;
}

char *REDAString_replace(char **target, const char *text)
{
    if (target == nullptr) return nullptr;
    if (text == nullptr) {
        JIXOsapiHeap_freeString(*target);
        *target = nullptr;
        return nullptr;
    }
    /* Text inside the target (the target itself or its tail) would be
     * freed by a reallocation that moves the block: it is copied first. */
    if (*target != nullptr) {
        const uintptr_t start = reinterpret_cast<uintptr_t>(*target);
        const uintptr_t at = reinterpret_cast<uintptr_t>(text);
        // The upper bound includes the terminator, so an empty tail of the target also counts as
        // inside it.
        if (at >= start && at <= start + std::strlen(*target)) {
            char *copy = REDAString_duplicate(text);
            if (copy == nullptr) return nullptr;
            // The copy lies outside the target, so this nested call goes straight to the
            // reallocation and does not recurse again.
            char *result = REDAString_replace(target, copy);
            JIXOsapiHeap_freeString(copy);
            return result;
        }
    }
    const size_t length = std::strlen(text);
    if (JIXOsapiHeap_reallocateString(target, length) == nullptr) return nullptr;
    std::memmove(*target, text, length + 1);
    return *target;
}

// Shortens text in place. Testing length first keeps the index from going below 0, so text of
// blanks alone ends up empty.
void REDAString_trimEnd(char *text)
{
    if (text == nullptr) return;
    size_t length = std::strlen(text);
    while (length > 0 && REDAString_isspace(text[length - 1])) text[--length] = '\0';
}

int REDAString_isspace(char c)
{
    return std::isspace(static_cast<unsigned char>(c));
}

/* ------------------------------------------------------------------------
 * Printing */

void REDAString_printSpace(int n)
{
    for (int i = 0; i < n; ++i) JIXLog_debug(" ");
}

void REDAString_printIndent(int n)
{
    for (int i = 0; i < n; ++i) JIXLog_debug("   ");
}

void REDAString_printBytes(const void *bytes, int n)
{
    const unsigned char *p = static_cast<const unsigned char *>(bytes);
    JIXLog_debug("0x");
    for (int i = 0; i < n; ++i) JIXLog_debug("%.2x", p[i]);
}

/* ------------------------------------------------------------------------
 * Tokens */

char *REDAString_strToken(char *text, const char *delimiters, char **save)
{
    return JIXOsapiUtility_strToken(text, delimiters, save);
}

void REDAString_strTokenSet(char *text, char **save)
{
    *save = text;
}

// Skips the delimiters in front of the next token without changing the text or *save. With NULL
// text it starts from *save, which must have been set before. When only delimiters remain, the
// result points at the terminator, not NULL.
char *REDAString_strTokenNext(char *text, const char *delimiters, char **save)
{
    char *start = text != nullptr ? text : *save;
    if (start == nullptr) return nullptr;
    return start + std::strspn(start, delimiters);
}
