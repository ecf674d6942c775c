/* Pattern matching of REDAString: the shell-pattern matcher, bracket sets,
 * the pattern test and the test whether two patterns share a name.
 *
 * Design notes
 *  1. The matcher's meaning is the classic recursive one: a '*' tries the
 *     rest of the pattern at every following position of the name (with
 *     PERIOD dropped for those trials), never across the separator under
 *     PATHNAME; a '*' followed by the separator under PATHNAME jumps to the
 *     name's next separator (keeping PERIOD). Run literally that recursion
 *     is exponential in the number of stars, and patterns arrive from remote
 *     participants.
 *  2. So the recursion is run as a nondeterministic automaton over the name,
 *     one character at a time, holding the set of live states:
 *       P(i, per)  pattern position i, PERIOD still in force (per) or not;
 *       S(i, per)  a '*' before the separator at i: skipping to the name's
 *                  next separator;
 *       T(i)       a '*' trying the rest at i from every position;
 *       E          a final '*' under PATHNAME: no separator may follow.
 *     Moves without a character (a '*' starting S, T or E; S handing over
 *     at a separator; T trying at the current position) never return to a
 *     state already passed, so walking the list while it grows closes it.
 *     Only live states are visited: a step costs O(live states) and at
 *     most O(pattern), a match O(name * pattern) time and O(pattern)
 *     memory.
 *  2a. Most patterns need no state set: the greedy matcher walks pattern
 *     and name together and, on a mismatch, lets the last '*' passed take
 *     one more character and resumes after it. Giving the earlier stars
 *     more never helps (the last star's trials cover every place the rest
 *     of the pattern can start), so the last star is the only one
 *     remembered; each of its at most name-length retries re-walks at most
 *     the pattern, so it too is O(name * pattern) and, for the usual one or
 *     two stars, close to one pass; when a plain character follows the
 *     star (no CASEFOLD), a retry jumps to its next occurrence in the name.
 *     Under PATHNAME nothing but a literal
 *     separator matches one, so the pattern's separators pair off with the
 *     name's and a star may not take a separator: a retry that would fails
 *     the match, and a separator matched forgets the star before it.
 *     Without PATHNAME, PERIOD only guards the name's first character,
 *     handled before the walk. PATHNAME with PERIOD guards a period after
 *     every separator unless a star's trial dropped the guard, which
 *     depends on the path taken, so the simulation keeps that pair.
 *  3. The separator is chosen once, from the caller's flags: dropping PERIOD
 *     for the trials of a '*' never turns DOT_SEPARATOR on halfway through a
 *     name (PATHNAME | PERIOD | DOT_SEPARATOR keeps '/' throughout).
 *  4. The common-pattern test walks both patterns once, token by token; the
 *     token suffix test compares two tokens from their ends.
 *  5. Whether a bracket set closes does not depend on the name's character,
 *     and a set that does not close is read to the pattern's end, its '['
 *     then standing for itself. Both matchers remember the sets found
 *     unclosed and read each at most once per match: read on every visit,
 *     a run of them behind a star cost name x pattern x pattern. */
#include "datastruct/String.h"
#include "datastruct/StringTestSupport.h"

#include "datastruct/RedaLog.h"
#include "platform/Heap.h"

#include <cctype>
#include <cstdint>
#include <cstring>

namespace {

constexpr int kSub = REDA_SUBMODULE_MASK_STRING;

char separatorOf(int flags)
{
    constexpr int kDotSelect = REDA_STRING_FNM_PATHNAME | REDA_STRING_FNM_PERIOD |
                               REDA_STRING_FNM_DOT_SEPARATOR;
    constexpr int kDotValue = REDA_STRING_FNM_PATHNAME | REDA_STRING_FNM_DOT_SEPARATOR;
    return (flags & kDotSelect) == kDotValue ? '.' : '/';
}

char lower(char c)
{
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

char foldIf(char c, int flags)
{
    return (flags & REDA_STRING_FNM_CASEFOLD) ? lower(c) : c;
}

/* Tests c against the set at p[i] ('['), as REDAString_rangematch does;
 * unclosed (when not NULL: one cell per pattern position, zero at the
 * start) records the sets found unclosed (design note 5). */
template <typename Cell>
int readSet(const char *p, size_t i, char c, int flags, const char **end, Cell *unclosed)
{
    if (unclosed != nullptr && unclosed[i] != 0) return -1;
    const int r = REDAString_rangematch(p + i + 1, c, flags, end);
    if (r == -1 && unclosed != nullptr) unclosed[i] = 1;
    return r;
}

/* ---- the automaton ------------------------------------------------------ */

enum StateKind { kP0, kP1, kS0, kS1, kT, kKinds };
constexpr size_t kKindSlots = 8; /* a state is (index << 3) | kind */
/* Longest pattern matched; longer ones match nothing (keeps the state
 * encoding and the work area's size within 32 bits). */
constexpr size_t kPatternMax = size_t(1) << 24;

/* Work area of one match: the live states of the current and the next
 * position as lists of (index << 3 | kind), and one mark per state
 * holding the last position (plus one) it was listed at, so a state is
 * listed once per position without clearing anything between steps. */
struct WorkArea {
    uint32_t *marks;    /* kKindSlots * width marks, zero at the start (not owned) */
    uint32_t *unclosed; /* width cells, zero at the start: readSet's (not owned) */
    uint32_t *lists;    /* two lists of kKinds * width entries (not owned) */
    size_t width;       /* pattern length + 1 */
};

/* The live states at one name position. */
struct StateList {
    uint32_t *entries; /* index << 3 | kind (not owned) */
    size_t count;      /* entries in use */
    uint32_t mark;     /* position + 1 */
    bool e;            /* the final-star state */
};

class Matcher {
public:
    Matcher(const char *pattern, size_t m, const char *name, int flags)
        : p_(pattern), m_(m), name_(name), flags_(flags),
          sep_(separatorOf(flags)),
          pathname_((flags & REDA_STRING_FNM_PATHNAME) != 0),
          leadingDir_((flags & REDA_STRING_FNM_LEADING_DIR) != 0),
          noescape_((flags & REDA_STRING_FNM_NOESCAPE) != 0)
    {
    }

    /* Runs the automaton over the whole name. */
    bool run(const WorkArea &area)
    {
        marks_ = area.marks;
        unclosed_ = area.unclosed;
        StateList current{area.lists, 0, 1, false};
        StateList next{area.lists + kKinds * area.width, 0, 2, false};
        const bool period = (flags_ & REDA_STRING_FNM_PERIOD) != 0;
        add(current, period ? kP1 : kP0, 0);
        for (size_t k = 0;; ++k) {
            if (close(current, k)) return true;
            if ((current.count == 0 && !current.e) || name_[k] == '\0') return false;
            next.count = 0;
            next.mark = current.mark + 1;
            next.e = false;
            step(current, next, k);
            StateList swap = current;
            current = next;
            next = swap;
        }
    }

private:
    void add(StateList &list, int kind, size_t index)
    {
        const uint32_t state = (static_cast<uint32_t>(index) << 3) | static_cast<uint32_t>(kind);
        if (marks_[state] == list.mark) return;
        marks_[state] = list.mark;
        list.entries[list.count++] = state;
    }

    /* A period is leading at the name's start and, under PATHNAME, after '/'. */
    bool leadingPeriod(size_t k) const
    {
        return name_[k] == '.' &&
               (k == 0 || (pathname_ && name_[k - 1] == '/'));
    }

    bool equal(char patternChar, char c) const
    {
        return foldIf(patternChar, flags_) == foldIf(c, flags_);
    }

    /* Adds the moves that take no character at position k (states listed
     * while the walk runs are walked too). Returns true on a match. */
    bool close(StateList &list, size_t k)
    {
        const char c = name_[k];
        const bool atEnd = c == '\0';
        steps_ += list.count;
        for (size_t n = 0; n < list.count; ++n) {
            const int kind = static_cast<int>(list.entries[n] & 7u);
            const size_t i = list.entries[n] >> 3;
            if (kind == kS0 || kind == kS1) {
                if (!atEnd && c == sep_) add(list, kind == kS1 ? kP1 : kP0, i);
                continue;
            }
            if (kind == kT) {
                if (!atEnd) add(list, kP0, i);
                continue;
            }
            const bool per = kind == kP1;
            if (i == m_) {
                if (atEnd || (leadingDir_ && c == sep_)) return true;
                continue;
            }
            if (p_[i] != '*' || (per && leadingPeriod(k))) continue;
            size_t q = i;
            while (q < m_ && p_[q] == '*') ++q;
            if (q == m_) {
                if (!pathname_ || leadingDir_) return true;
                list.e = true;
            } else if (pathname_ && p_[q] == sep_) {
                add(list, per ? kS1 : kS0, q);
            } else {
                add(list, kT, q);
            }
        }
        return list.e && atEnd;
    }

    /* Moves every state of current over name character k into next. */
    void step(const StateList &current, StateList &next, size_t k)
    {
        const char c = name_[k];
        const bool atSep = c == sep_;
        steps_ += current.count;
        for (size_t n = 0; n < current.count; ++n) {
            const int kind = static_cast<int>(current.entries[n] & 7u);
            const size_t i = current.entries[n] >> 3;
            if (kind == kS0 || kind == kS1) {
                if (!atSep) add(next, kind, i);
                continue;
            }
            if (kind == kT) {
                if (!(pathname_ && atSep)) add(next, kind, i);
                continue;
            }
            if (i == m_) continue;
            const bool per = kind == kP1;
            const char pc = p_[i];
            const bool guarded = (pathname_ && atSep) || (per && leadingPeriod(k));
            switch (pc) {
            case '*':
                break;
            case '?':
                if (!guarded) add(next, kind, i + 1);
                break;
            case '[': {
                if (guarded) break;
                const char *end = nullptr;
                int r = readSet(p_, i, c, flags_, &end, unclosed_);
                if (r == 1) {
                    add(next, kind, static_cast<size_t>(end - p_));
                } else if (r == -1 && equal('[', c)) {
                    add(next, kind, i + 1);
                }
                break;
            }
            case '\\':
                if (!noescape_) {
                    const bool last = p_[i + 1] == '\0';
                    if (equal(last ? '\\' : p_[i + 1], c)) add(next, kind, i + (last ? 1 : 2));
                    break;
                }
                if (equal(pc, c)) add(next, kind, i + 1);
                break;
            default:
                if (equal(pc, c)) add(next, kind, i + 1);
                break;
            }
        }
        next.e = current.e && !atSep;
    }

    const char *p_;
    size_t m_;
    const char *name_;
    int flags_;
    char sep_;
    bool pathname_;
    bool leadingDir_;
    bool noescape_;
    uint32_t *marks_ = nullptr;
    uint32_t *unclosed_ = nullptr;

public:
    uint64_t steps_ = 0; /* states visited (closing counts a state again) */
};

/* ---- the greedy matcher -------------------------------------------------- */

/* Flags the greedy matcher serves (design note 2a). */
bool greedyServes(int flags)
{
    constexpr int kBoth = REDA_STRING_FNM_PATHNAME | REDA_STRING_FNM_PERIOD;
    return (flags & kBoth) != kBoth;
}

/* Matches one element of the pattern at p[i] (not a '*') against c;
 * guarded: c is a separator under PATHNAME, which '?' and sets never match;
 * unclosed: readSet's record, or NULL.
 * Returns: true with *next the element's end, false when it does not. */
inline bool matchElement(const char *p, size_t i, char c, int flags, bool guarded,
                         uint8_t *unclosed, size_t *next)
{
    const char pc = p[i];
    if (pc == '?') {
        *next = i + 1;
        return !guarded;
    }
    if (pc == '[') {
        if (guarded) return false;
        const char *end = nullptr;
        const int r = readSet(p, i, c, flags, &end, unclosed);
        if (r == 1) {
            *next = static_cast<size_t>(end - p);
            return true;
        }
        *next = i + 1; /* an unclosed set is a plain '[' */
        return r == -1 && foldIf('[', flags) == foldIf(c, flags);
    }
    if (pc == '\\' && (flags & REDA_STRING_FNM_NOESCAPE) == 0) {
        const bool last = p[i + 1] == '\0';
        *next = i + (last ? 1 : 2);
        return foldIf(last ? '\\' : p[i + 1], flags) == foldIf(c, flags);
    }
    *next = i + 1;
    return foldIf(pc, flags) == foldIf(c, flags);
}

/* Matches name against the m-character pattern p, remembering only the
 * last star; unclosed: readSet's record (m cells), or NULL.
 * Requires: greedyServes(flags). Adds its comparisons to *steps. */
bool greedyMatch(const char *p, size_t m, const char *name, int flags, uint8_t *unclosed,
                 uint64_t *steps)
{
    const bool leadingDir = (flags & REDA_STRING_FNM_LEADING_DIR) != 0;
    const bool pathname = (flags & REDA_STRING_FNM_PATHNAME) != 0;
    const char sep = separatorOf(flags);
    size_t i = 0;
    size_t k = 0;
    if ((flags & REDA_STRING_FNM_PERIOD) != 0 && name[0] == '.') {
        /* Only a literal period takes a leading one. */
        if (p[0] == '.') {
            i = 1;
        } else if ((flags & REDA_STRING_FNM_NOESCAPE) == 0 && p[0] == '\\' &&
                   p[1] == '.') {
            i = 2;
        } else {
            return false;
        }
        k = 1;
    }
    constexpr size_t NONE = ~static_cast<size_t>(0);
    size_t starI = NONE; /* pattern position after the last star */
    size_t starK = 0;    /* name position that star's trial starts at */
    char starLit = '\0'; /* the plain character after that star, if any */
    const bool plainAllowed = (flags & REDA_STRING_FNM_CASEFOLD) == 0;
    uint64_t count = 0;
    for (;;) {
        ++count;
        if (i < m && p[i] == '*') {
            while (i < m && p[i] == '*') ++i;
            if (i == m) {
                /* A final star takes the rest, under PATHNAME (without
                 * LEADING_DIR) only when no separator follows. */
                const bool rest = !pathname || leadingDir ||
                                  std::strchr(name + k, sep) == nullptr;
                *steps += count;
                return rest;
            }
            starI = i;
            starK = k;
            /* A trial can only start where the character after the star
             * stands, so retries may jump there (strchr) instead of
             * walking the name one character at a time. */
            const char next = p[i];
            starLit = plainAllowed && next != '?' && next != '[' &&
                              (next != '\\' ||
                               (flags & REDA_STRING_FNM_NOESCAPE) != 0)
                          ? next
                          : '\0';
            continue;
        }
        const char c = name[k];
        if (i == m) {
            if (c == '\0' || (leadingDir && c == sep)) break;
        } else if (c != '\0') {
            const bool atSep = pathname && c == sep;
            size_t next;
            if (matchElement(p, i, c, flags, atSep, unclosed, &next)) {
                i = next;
                ++k;
                if (atSep) starI = NONE;
                continue;
            }
        }
        if (starI == NONE || name[starK] == '\0' ||
            (pathname && name[starK] == sep)) {
            *steps += count;
            return false;
        }
        ++starK;
        if (starLit != '\0') {
            const char *hit = std::strchr(name + starK, starLit);
            const size_t at = hit != nullptr ? static_cast<size_t>(hit - name) : 0;
            if (hit == nullptr ||
                (pathname && std::memchr(name + starK, sep, at - starK) != nullptr)) {
                *steps += count;
                return false;
            }
            starK = at;
        }
        i = starI;
        k = starK;
    }
    *steps += count;
    return true;
}

/* Runs greedyMatch with a record of the unclosed sets when the pattern
 * has a '[': on the stack for short patterns, else on the heap; without
 * memory the sets are read on every visit (the same result, only slower). */
bool greedyMatchWithSets(const char *p, size_t m, const char *name, int flags, uint64_t *steps)
{
    uint8_t local[256];
    uint8_t *unclosed = nullptr;
    uint8_t *heap = nullptr;
    if (std::memchr(p, '[', m) != nullptr) {
        if (m <= sizeof local) {
            std::memset(local, 0, m);
            unclosed = local;
        } else if (JIXOsapiHeap_allocateArray(&heap, m, uint8_t) != nullptr) {
            unclosed = heap;
        }
    }
    const bool matched = greedyMatch(p, m, name, flags, unclosed, steps);
    JIXOsapiHeap_freeArray(heap);
    return matched;
}

thread_local uint64_t t_lastSteps = 0; /* steps of this thread's last match */

/* Runs the simulation. Returns: 1 matched, 0 not, -1 out of memory. */
int simulate(const char *pattern, size_t m, const char *name, int flags,
             uint64_t *steps)
{
    const size_t width = m + 1;
    /* marks (kKindSlots * width), the unclosed sets (width), then two lists
     * of kKinds * width entries */
    const size_t markCells = kKindSlots * width;
    const size_t zeroCells = markCells + width;
    const size_t cells = zeroCells + 2 * kKinds * width;
    uint32_t local[(kKindSlots + 1 + 2 * kKinds) * 65];
    uint32_t *area = local;
    uint32_t *heap = nullptr;
    if (cells > sizeof local / sizeof local[0]) {
        if (JIXOsapiHeap_allocateArray(&heap, cells, uint32_t) == nullptr) {
            return -1;
        }
        area = heap;
    } else {
        std::memset(local, 0, zeroCells * sizeof local[0]);
    }
    const WorkArea work{area, area + markCells, area + zeroCells, width};
    Matcher matcher(pattern, m, name, flags);
    const bool matched = matcher.run(work);
    *steps += matcher.steps_;
    JIXOsapiHeap_freeArray(heap);
    return matched ? 1 : 0;
}

/* ---- common-pattern helpers -------------------------------------------- */

bool atTokenEnd(const char *p, char sep)
{
    return *p == '\0' || *p == sep;
}

const char *tokenEnd(const char *p, char sep)
{
    while (!atTokenEnd(p, sep)) ++p;
    return p;
}

/* The star at p is the last character of its token. */
bool starEndsToken(const char *p, char sep)
{
    return *p == '*' && atTokenEnd(p + 1, sep);
}

/* What is left of a pattern from p is one or more stars, which match the
 * empty rest of a name. */
bool onlyStarsLeft(const char *p)
{
    if (*p != '*') return false;
    while (*p == '*') ++p;
    return *p == '\0';
}

/* Returns the text after the ']' closing the set at p ('['), or NULL when
 * the token ends first. The first member may be ']'. */
const char *skipSet(const char *p, char sep)
{
    const char *q = p + 1;
    if (*q == '!' || *q == '^') ++q;
    for (bool first = true;; first = false, ++q) {
        if (atTokenEnd(q, sep)) return nullptr;
        if (*q == ']' && !first) return q + 1;
    }
}

/* One element of a token: a character, '?', '*' or a bracket set. */
struct Element {
    const char *start; /* its first character ('[' for a set) */
};

/* Elements of the token starting at p, in an inline area that spills to
 * the heap for long tokens. */
class TokenElements {
public:
    TokenElements() = default;
    TokenElements(const TokenElements &) = delete;
    TokenElements &operator=(const TokenElements &) = delete;
    ~TokenElements() { JIXOsapiHeap_freeArray(heap_); }

    /* Returns false for an unterminated set or no memory. */
    bool parse(const char *p, char sep)
    {
        size_t room = sizeof inline_ / sizeof inline_[0];
        size_t needed = static_cast<size_t>(tokenEnd(p, sep) - p);
        items_ = inline_;
        if (needed > room) {
            if (JIXOsapiHeap_allocateArray(&heap_, needed, Element) == nullptr) {
                return false;
            }
            items_ = heap_;
        }
        count_ = 0;
        while (!atTokenEnd(p, sep)) {
            items_[count_++].start = p;
            if (*p == '[') {
                p = skipSet(p, sep);
                if (p == nullptr) return false;
            } else {
                ++p;
            }
        }
        return true;
    }
    size_t count() const { return count_; }
    const char *at(size_t i) const { return items_[i].start; }

private:
    Element inline_[64];
    Element *heap_ = nullptr;
    Element *items_ = inline_;
    size_t count_ = 0;
};

/* Finds the members of the set at p ('['), which must close before SEP,
 * '[', '*' or '?'. Returns false when it does not. */
bool setMembers(const char *p, char sep, const char **first, const char **close)
{
    const char *q = p + 1;
    if (*q == '!' || *q == '^') ++q;
    *first = q;
    for (bool head = true;; head = false, ++q) {
        char c = *q;
        if (c == '\0' || c == sep || c == '[' || c == '*' || c == '?') return false;
        if (c == ']' && !head) {
            *close = q;
            return true;
        }
    }
}

/* One side stands at a '*' inside its token (starOnA tells which): a set on
 * the other side must be terminated, then the token suffix test decides
 * (with that set: passed over first, it would leave the other token one
 * element short, and "[ab]/" would not meet "*[ab]/"), and both move to
 * their token ends. Returns false when not common. */
bool starTokensCompatible(const char **a, const char **b, bool starOnA, char sep,
                          int flags)
{
    const char **other = starOnA ? b : a;
    if (**other == '[' && skipSet(*other, sep) == nullptr) return false;
    if (REDAString_matchTokenSuffix(*a, *b, flags) != 0) return false;
    *a = tokenEnd(*a, sep);
    *b = tokenEnd(*b, sep);
    return true;
}

}  // namespace

/* ------------------------------------------------------------------------
 * Pattern matching */

int REDAString_fnmatch(const char *pattern, const char *name, int flags)
{
    if (pattern == nullptr || name == nullptr) return REDA_STRING_FNM_NOMATCH;
    const size_t m = std::strlen(pattern);
    if (m >= kPatternMax) return REDA_STRING_FNM_NOMATCH;
    uint64_t steps = 0;
    bool matched;
    if (greedyServes(flags)) {
        matched = greedyMatchWithSets(pattern, m, name, flags, &steps);
    } else {
        matched = simulate(pattern, m, name, flags, &steps) == 1;
    }
    t_lastSteps = steps;
    return matched ? REDA_STRING_FNM_MATCH : REDA_STRING_FNM_NOMATCH;
}

int REDAString_rangematch(const char *set, char c, int flags, const char **end)
{
    const char sep = separatorOf(flags);
    const bool noescape = (flags & REDA_STRING_FNM_NOESCAPE) != 0;
    const bool pathname = (flags & REDA_STRING_FNM_PATHNAME) != 0;
    const char *p = set;
    const bool negate = *p == '!' || *p == '^';
    if (negate) ++p;
    const signed char test = static_cast<signed char>(foldIf(c, flags));
    bool found = false;
    for (bool first = true;; first = false) {
        char low = *p++;
        if (low == ']' && !first) break;
        if (low == '\\' && !noescape) low = *p++;
        if (low == '\0') return -1;
        if (pathname && low == sep) return 0;
        low = foldIf(low, flags);
        if (*p == '-' && p[1] != '\0' && p[1] != ']') {
            char high = p[1];
            p += 2;
            if (high == '\\' && !noescape) high = *p++;
            if (high == '\0') return -1;
            high = foldIf(high, flags);
            if (static_cast<signed char>(low) <= test &&
                test <= static_cast<signed char>(high)) {
                found = true;
            }
        } else if (static_cast<signed char>(low) == test) {
            found = true;
        }
    }
    if (end != nullptr) *end = p;
    return found != negate ? 1 : 0;
}

int REDAString_isPattern(const char *text)
{
    if (text == nullptr) {
        REDALog_exception(kSub, &JIX_LOG_NULL_OBJECT);
        return 0;
    }
    for (const char *p = text; (p = std::strpbrk(p, "[*?!")) != nullptr; ++p) {
        if (p == text) return 1;
        size_t backslashes = 0;
        for (const char *q = p; q > text && q[-1] == '\\'; --q) ++backslashes;
        if (backslashes % 2 == 0) return 1;
    }
    return 0;
}

int REDAString_matchPattern(const char *a, const char *b)
{
    int aPattern = REDAString_isPattern(a);
    int bPattern = REDAString_isPattern(b);
    if (a == nullptr || b == nullptr) return -1;
    if (aPattern && bPattern) return -1;
    if (aPattern) return REDAString_fnmatch(a, b, 0);
    if (bPattern) return REDAString_fnmatch(b, a, 0);
    return std::strcmp(a, b);
}

int REDAString_matchPattern_withFlags(const char *name, const char *pattern,
                                      const int *flags)
{
    if (name == nullptr || pattern == nullptr) return -1;
    if (REDAString_isPattern(pattern)) {
        return REDAString_fnmatch(pattern, name, flags != nullptr ? *flags : 0);
    }
    return std::strcmp(name, pattern);
}

int REDAString_compare(const char *a, const char *b, const void * /*ignored*/)
{
    return std::strcmp(a, b);
}

/* ------------------------------------------------------------------------
 * Common patterns */

int REDAString_rangeIntersect(const char **a, const char **b, int flags)
{
    const char sep = separatorOf(flags);
    const char *aFirst, *aClose, *bFirst, *bClose;
    if (!setMembers(*a, sep, &aFirst, &aClose) ||
        !setMembers(*b, sep, &bFirst, &bClose)) {
        return 0;
    }
    *a = aClose + 1;
    *b = bClose + 1;
    struct Members {
        const char *first, *close;
        bool range() const { return close - first == 3 && first[1] == '-'; }
        signed char low(int f) const { return static_cast<signed char>(foldIf(first[0], f)); }
        signed char high(int f) const { return static_cast<signed char>(foldIf(first[2], f)); }
        bool holds(signed char c, int f) const
        {
            if (range()) return low(f) <= c && c <= high(f);
            for (const char *q = first; q < close; ++q) {
                if (static_cast<signed char>(foldIf(*q, f)) == c) return true;
            }
            return false;
        }
    };
    const Members x{aFirst, aClose}, y{bFirst, bClose};
    if ((x.range() && x.high(flags) < x.low(flags)) ||
        (y.range() && y.high(flags) < y.low(flags))) {
        return 0;
    }
    if (x.range() && y.range()) {
        return x.high(flags) >= y.low(flags) && y.high(flags) >= x.low(flags) ? 1 : 0;
    }
    const Members &list = x.range() ? y : x;
    const Members &other = x.range() ? x : y;
    for (const char *q = list.first; q < list.close; ++q) {
        if (other.holds(static_cast<signed char>(foldIf(*q, flags)), flags)) return 1;
    }
    return 0;
}

int REDAString_matchTokenSuffix(const char *x, const char *y, int flags)
{
    const char sep = separatorOf(flags);
    TokenElements xs, ys;
    if (!xs.parse(x, sep) || !ys.parse(y, sep)) return 1;
    size_t i = xs.count(), j = ys.count();
    while (i > 0 && j > 0) {
        const char *ex = xs.at(i - 1);
        const char *ey = ys.at(j - 1);
        if (*ex == '*' || *ey == '*') return 0;
        bool compatible;
        if (*ex == '[' && *ey == '[') {
            compatible = REDAString_rangeIntersect(&ex, &ey, flags) == 1;
        } else if (*ex == '?' || *ey == '?') {
            compatible = true;
        } else if (*ex == '[' || *ey == '[') {
            const char *set = *ex == '[' ? ex : ey;
            const char c = *ex == '[' ? *ey : *ex;
            compatible = REDAString_rangematch(set + 1, c, flags, nullptr) == 1;
        } else {
            compatible = foldIf(*ex, flags) == foldIf(*ey, flags);
        }
        if (!compatible) return 1;
        --i;
        --j;
    }
    /* Stars left at the head of either token (one or several) absorb what
     * the other has; anything else left needs a character of its own. */
    auto onlyStars = [](const TokenElements &t, size_t n) {
        for (size_t k = 0; k < n; ++k) {
            if (*t.at(k) != '*') return false;
        }
        return true;
    };
    if (i > 0 && onlyStars(xs, i)) return 0;
    if (j > 0 && onlyStars(ys, j)) return 0;
    return i == 0 && j == 0 ? 0 : 1;
}

int REDAString_isCommonPattern(const char *a, const char *b, const int *flags)
{
    if (a == nullptr || b == nullptr) return 1;
    const int f = flags != nullptr ? *flags : 0;
    const char sep = separatorOf(f);
    auto lastWildcard = [](const char *p) {
        return (*p == '*' || *p == '?') && p[1] == '\0';
    };
    for (;;) {
        /* Stars that end a pattern match an empty rest. */
        if (*a == '\0') return (*b == '\0' || lastWildcard(b) || onlyStarsLeft(b)) ? 0 : 1;
        if (*b == '\0') return (lastWildcard(a) || onlyStarsLeft(a)) ? 0 : 1;
        /* A separator against a star: the star may match nothing before
         * the other's separator ("b/" against "b*" "/"). A star that ends
         * its token is passed; otherwise what follows it in its token must
         * match the empty token before the separator. */
        if (*a == sep && *b == '*') {
            if (starEndsToken(b, sep)) {
                ++b;
            } else if (!starTokensCompatible(&a, &b, false, sep, f)) {
                return 1;
            }
            continue;
        }
        if (*a == sep) {
            if (*b != sep) return 1;
            ++a;
            ++b;
            continue;
        }
        if (*a == '*' || *b == '*') {
            const bool starOnA = *a == '*';
            if (starOnA && starEndsToken(a, sep)) {
                ++a;
                b = tokenEnd(b, sep);
            } else if (starEndsToken(b, sep)) {
                ++b;
                a = tokenEnd(a, sep);
            } else if (!starTokensCompatible(&a, &b, starOnA, sep, f)) {
                return 1;
            }
            continue;
        }
        if (*a == '[') {
            if (*b == '[') {
                if (!REDAString_rangeIntersect(&a, &b, f)) return 1;
            } else if (*b == '?') {
                if ((a = skipSet(a, sep)) == nullptr) return 1;
                ++b;
            } else {
                const char *end = nullptr;
                if (REDAString_rangematch(a + 1, *b, f, &end) != 1) return 1;
                a = end;
                ++b;
            }
            continue;
        }
        if (*b == '[') {
            if (*a == '?') {
                if ((b = skipSet(b, sep)) == nullptr) return 1;
            } else {
                const char *end = nullptr;
                if (REDAString_rangematch(b + 1, *a, f, &end) != 1) return 1;
                b = end;
            }
            ++a;
            continue;
        }
        if (*a != '?' && *b != '?' && foldIf(*a, f) != foldIf(*b, f)) return 1;
        ++a;
        ++b;
    }
}

/* ------------------------------------------------------------------------
 * Test support */

uint64_t REDAStringTestSupport_getLastMatchSteps()
{
    return t_lastSteps;
}

int REDAStringTestSupport_fnmatchBySimulation(const char *pattern,
                                              const char *name, int flags)
{
    if (pattern == nullptr || name == nullptr) return REDA_STRING_FNM_NOMATCH;
    const size_t m = std::strlen(pattern);
    if (m >= kPatternMax) return REDA_STRING_FNM_NOMATCH;
    uint64_t steps = 0;
    const int matched = simulate(pattern, m, name, flags, &steps);
    t_lastSteps = steps;
    return matched == 1 ? REDA_STRING_FNM_MATCH : REDA_STRING_FNM_NOMATCH;
}

int REDAStringTestSupport_isGreedyServed(int flags)
{
    return greedyServes(flags) ? 1 : 0;
}
