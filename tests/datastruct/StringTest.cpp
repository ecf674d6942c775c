/*
 * Tests the string helpers: wildcard matching first, then pattern intersection, lists of elements,
 * name lookup by edit distance, comparison, number parsing, and text replacement and printing. The
 * matcher gets the closest check: its results are compared with a hand-written table, a plain
 * recursion, the platform's fnmatch and a state-set simulation reached through the support header.
 * Random inputs come from fixed seeds, so a failing pair comes up again on the next run. Return
 * conventions differ between the helpers: the matchers and the common-pattern check give 0 for
 * success, while the list, parsing and set-intersection functions give 1. Tests that arm an
 * allocation failure disarm it before they end, because the setting lives outside the test.
 */
#include "datastruct/String.h"
#include "datastruct/StringTestSupport.h"

#include "datastruct/RedaLog.h"
#include "platform/Heap.h"
#include "platform/HeapTestSupport.h"

#include "support/LogCapture.h"
#include "support/TestTiming.h"

#include <gtest/gtest.h>

#include <fnmatch.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// One-letter aliases keep the tables readable. The sweeps further down count flags from 0 to 63,
// which reaches every combination only as long as these six constants are the six lowest bits.
constexpr int N = REDA_STRING_FNM_NOESCAPE;
constexpr int P = REDA_STRING_FNM_PATHNAME;
constexpr int D = REDA_STRING_FNM_PERIOD;
constexpr int L = REDA_STRING_FNM_LEADING_DIR;
constexpr int C = REDA_STRING_FNM_CASEFOLD;
constexpr int S = REDA_STRING_FNM_DOT_SEPARATOR;

/* The matcher's meaning written as the plain recursion (exponential, for
 * short inputs only): the automaton must agree with it everywhere. The
 * separator is chosen once, from the caller's flags. */
int referenceMatch(const char *pattern, const char *name, const char *start, int flags,
                   int topFlags)
{
    // The dot is the separator only with P and S set and D clear. So "a.*" does not match "a.b.c"
    // under P | S, but does once D is added. The choice reads topFlags because a star clears D in
    // flags, and the separator must not change halfway through a match.
    const char sep = (topFlags & (P | D | S)) == (P | S) ? '.' : '/';
    auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    // A period is leading at the very start of the name or, with P, right after a '/'. The test
    // against start comes first, so n[-1] is never read in front of the name.
    auto leading = [&](const char *n) {
        return *n == '.' && (flags & D) &&
               (n == start || ((flags & P) && n[-1] == '/'));
    };
    // Each round consumes one pattern element and the name characters it covers. Only a star
    // followed by ordinary text needs recursion; everything else continues here until a return.
    for (;;) {
        char c = *pattern++;
        switch (c) {
        case '\0':
            // With L the pattern may end early as long as the rest of the name begins at a
            // separator: "a" matches "a/b" but not "ab".
            if ((flags & L) && *name == sep) return 0;
            return *name == '\0' ? 0 : 1;
        case '?':
            // A '?' needs a real character, and it takes neither a separator under P nor a leading
            // period.
            if (*name == '\0' || ((flags & P) && *name == sep) || leading(name)) return 1;
            ++name;
            break;
        case '*': {
            while (*pattern == '*') ++pattern;
            // This is tested even though a star can stand for nothing: a star placed at a leading
            // period fails at once, whatever follows it in the pattern.
            if (leading(name)) return 1;
            if (*pattern == '\0') {
                // A star at the end takes the whole rest, unless P is set without L. Then it
                // succeeds only if no separator remains: "a*" fails on "a/b" with P and matches
                // with P | L.
                if (!(flags & P) || (flags & L)) return 0;
                return std::strchr(name, sep) == nullptr ? 0 : 1;
            }
            if (*pattern == sep && (flags & P)) {
                name = std::strchr(name, sep);
                if (name == nullptr) return 1;
                break;
            }
            // An empty rest of the name need not be tried, because the pattern left here is
            // neither empty nor a star and so needs at least one character.
            for (; *name != '\0'; ++name) {
                if (referenceMatch(pattern, name, start, flags & ~D, topFlags) == 0) return 0;
                // The test follows the recursive call, so the star may stop in front of a
                // separator but not run over it.
                if (*name == sep && (flags & P)) break;
            }
            return 1;
        }
        case '[': {
            if (*name == '\0' || ((flags & P) && *name == sep) || leading(name)) return 1;
            const char *end = nullptr;
            // The set gets topFlags, so a D cleared by an earlier star does not change how it is
            // read. A result of 1 means the character is in the set and end points past the
            // closing bracket, 0 means it is not, and any other value means the set never closes.
            int r = REDAString_rangematch(pattern, *name, topFlags, &end);
            if (r == 0) return 1;
            if (r == 1) {
                pattern = end;
                ++name;
                break;
            }
            // An unclosed '[' is an ordinary character, and the text after it is read as normal
            // pattern: "[a-c" matches the name "[a-c" and not "a".
            if (c != *name) return 1;
            ++name;
            break;
        }
        case '\\':
            // Without N the next character is taken literally. A backslash that ends the pattern
            // stands for itself; stepping back lets the next round see the terminator instead of
            // reading past it. With N the backslash reaches the default case as a plain character.
            if (!(flags & N)) {
                c = *pattern++;
                if (c == '\0') {
                    c = '\\';
                    --pattern;
                }
            }
            /* fall through */
        default:
            // At the end of the name *name is the terminator, which equals no pattern character,
            // so a name that is too short fails here too.
            if (c != *name && !((flags & C) && lower(c) == lower(*name))) return 1;
            ++name;
            break;
        }
    }
}

// Starts the recursion with the name as its own start and with the same flags for both roles.
// Results are 0 for a match and 1 for none, as for REDAString_fnmatch.
int reference(const char *pattern, const char *name, int flags)
{
    return referenceMatch(pattern, name, name, flags, flags);
}

TEST(StringTest, FnmatchTable)
{
    // An expected value of 0 means a match. The rows with N show the escape switched off: the
    // pattern \* is then a backslash followed by a star, so it matches "\*" and "\" but no longer
    // "*".
    const struct { const char *pattern; const char *name; int flags; int expected; } cases[] = {
        {"a*c", "abc", 0, 0},        {"a*c", "a/b/c", P, 1},      {"a*c", "a/b/c", 0, 0},
        {"*", ".hidden", D, 1},       {"*", ".hidden", 0, 0},      {"?x", ".x", D, 1},
        {"[.]x", ".x", D, 1},         {".*", ".x", D, 0},          {"a.*", "a.b.c", P | S, 1},
        {"a.*", "a.b", P | S, 0},     {"a.*", "a.b.c", P | S | D, 0}, /* '.' is no separator with PERIOD */
        {"a*", "a.b", P | S, 1},      {"a/*", "a/b/c", P | S, 0},  {"[!a-c]x", "dx", 0, 0},
        {"[!a-c]x", "bx", 0, 1},      {"[^a-c]x", "dx", 0, 0},     {"[a-c", "[a-c", 0, 0},
        {"[a-c", "a", 0, 1},          {"\\*", "*", 0, 0},          {"\\*", "x", 0, 1},
        {"\\*", "*", N, 1},           {"\\*", "\\*", N, 0},        {"\\*", "\\", N, 0},
        {"a\\", "a\\", 0, 0},         {"ABC", "abc", C, 0},        {"ABC", "abc", 0, 1},
        {"[A-C]x", "bX", C, 0},       {"a", "a/b", L, 0},          {"a", "a/b", 0, 1},
        {"a*", "a/b", P | L, 0},      {"a*", "a/b", P, 1},         {"*/b", "a/b", P, 0},
        {"*/b", "a/c/b", P, 1},       {"a?c", "a/c", P, 1},        {"a?c", "a/c", 0, 0},
        {"a[/]c", "a/c", P, 1},       {"a[/]c", "a/c", 0, 0},      {"a/*", "a/.x", P | D, 1},
        {"a/.*", "a/.x", P | D, 0},   {"*/*", "a/.x", P | D, 1},   {"a*b/*", "axb/.c", P | D, 0},
        {"[]]", "]", 0, 0},           {"[!]]", "a", 0, 0},         {"[!]]", "]", 0, 1},
        {"[a-]", "-", 0, 0},          {"[\\]]", "]", 0, 0},        {"*", "", 0, 0},
        {"", "", 0, 0},               {"", "a", 0, 1},             {"?", "", 0, 1},
        {"*a*a*b", "aaaab", 0, 0},    {"*.*", "a/b.c", P, 1},      {"*/*.c", "a/b.c", P, 0},
        {"partition*", "partition-east", 0, 0},
    };
    // Each row is put to the matcher and to the recursion, so the recursion is itself checked
    // against fixed answers before the random test relies on it.
    for (const auto &c : cases) {
        EXPECT_EQ(REDAString_fnmatch(c.pattern, c.name, c.flags), c.expected)
            << "'" << c.pattern << "' '" << c.name << "' flags " << c.flags;
        EXPECT_EQ(reference(c.pattern, c.name, c.flags), c.expected)
            << "reference '" << c.pattern << "' '" << c.name << "' flags " << c.flags;
    }
    // A null pattern or a null name counts as no match.
    EXPECT_EQ(REDAString_fnmatch(nullptr, "a", 0), 1);
    EXPECT_EQ(REDAString_fnmatch("a", nullptr, 0), 1);
}

// Draws a length from 0 to maxLength first, then one character at a time, so empty text is among
// the results. The number of draws depends on the length, and changing an alphabet or a limit
// changes all later texts from the same generator.
std::string randomText(std::mt19937 &rng, const char *alphabet, size_t maxLength)
{
    std::string text;
    const size_t count = std::strlen(alphabet);
    for (size_t n = rng() % (maxLength + 1); n > 0; --n) text += alphabet[rng() % count];
    return text;
}

// Runs 64 flag values with 3000 pairs each, 192000 in all. The lengths stay at 9 and 8 because the
// recursion's cost grows exponentially with the number of stars. The alphabet is mostly special
// characters, so that sets, escapes and separators meet often.
TEST(StringTest, FnmatchAgreesWithTheRecursionForEveryFlagCombination)
{
    std::mt19937 rng(20261218);
    for (int flags = 0; flags < 0x40; ++flags) {
        for (int i = 0; i < 3000; ++i) {
            std::string pattern = randomText(rng, "ab/.*?[]!^-\\A", 9);
            std::string name = randomText(rng, "ab/.A-]\\", 8);
            ASSERT_EQ(REDAString_fnmatch(pattern.c_str(), name.c_str(), flags),
                      reference(pattern.c_str(), name.c_str(), flags))
                << "'" << pattern << "' '" << name << "' flags " << flags;
        }
    }
}

/* Where fnmatch(3) means the same: not PATHNAME with PERIOD (which fnmatch
 * keeps after a star), no separator in a set or escaped under PATHNAME, no
 * trailing escape, no collating symbols. DOT_SEPARATOR is checked by
 * exchanging '.' and '/' on both sides. */
TEST(StringTest, FnmatchAgreesWithTheSystemMatcher)
{
    // Pairs each flag set with the system flags that should give the same answer. S has no system
    // counterpart, so those rows use FNM_PATHNAME on swapped text.
    const struct { int ours; int system; } combos[] = {
        {0, 0}, {N, FNM_NOESCAPE}, {P, FNM_PATHNAME}, {P | N, FNM_PATHNAME | FNM_NOESCAPE},
        {C, FNM_CASEFOLD}, {P | C, FNM_PATHNAME | FNM_CASEFOLD}, {D, FNM_PERIOD},
        {L, FNM_LEADING_DIR}, {P | L, FNM_PATHNAME | FNM_LEADING_DIR},
        {P | N | C, FNM_PATHNAME | FNM_NOESCAPE | FNM_CASEFOLD},
        {P | S, FNM_PATHNAME}, {P | S | L, FNM_PATHNAME | FNM_LEADING_DIR}};
    std::mt19937 rng(7);
    for (const auto &combo : combos) {
        const bool dot = (combo.ours & S) != 0;
        const bool pathname = (combo.ours & P) != 0;
        const char sep = dot ? '.' : '/';
        int compared = 0;
        // Counts compared pairs, not generated ones, so each row gets its full 20000 however many
        // patterns the filters below discard.
        while (compared < 20000) {
            std::string pattern = randomText(rng, "ab/.*?[]!-\\A", 8);
            std::string name = randomText(rng, "ab/.A-]\\", 8);
            size_t trailing = 0;
            // An odd run of backslashes at the end leaves the last one with nothing to escape.
            // "a\" is skipped, while "a\\" ends in an escaped backslash and is kept.
            for (size_t i = pattern.size(); i > 0 && pattern[i - 1] == '\\'; --i) ++trailing;
            if (!(combo.ours & N) && trailing % 2 == 1) continue;
            size_t bracket = pattern.find('[');
            // The search runs from the first '[' to the end of the pattern without looking for the
            // closing bracket. It also discards harmless patterns such as "[a]/b", which costs
            // only another draw.
            if (pathname && bracket != std::string::npos &&
                pattern.find(sep, bracket) != std::string::npos) {
                continue;
            }
            if (pathname && !(combo.ours & N) &&
                pattern.find(std::string("\\") + sep) != std::string::npos) {
                continue;
            }
            std::string systemPattern = pattern, systemName = name;
            if (dot) {
                for (std::string *text : {&systemPattern, &systemName}) {
                    for (char &ch : *text) ch = ch == '.' ? '/' : ch == '/' ? '.' : ch;
                }
            }
            // The system's form is examined, after the exchange, because "[." opens a collating
            // symbol there. In the dot rows this discards patterns that held "[/".
            if (systemPattern.find("[.") != std::string::npos) continue;
            // Each nonzero system result is folded to 1, the value our matcher gives for no match.
            const int expected =
                fnmatch(systemPattern.c_str(), systemName.c_str(), combo.system) == 0 ? 0 : 1;
            ASSERT_EQ(REDAString_fnmatch(pattern.c_str(), name.c_str(), combo.ours), expected)
                << "'" << pattern << "' '" << name << "' flags " << combo.ours;
            ++compared;
        }
    }
}

/* Patterns that make a backtracking matcher explode stay within a small
 * constant times (name + 1) x (pattern + 1) steps, on both ways of
 * matching; the clock only backs that up, widened for slow builds. */
TEST(StringTest, PathologicalPatternsFinishFast)
{
    const std::string run(20000, 'a');
    // None of these patterns can match a run of 'a' alone, because they end in 'b'; a backtracking
    // matcher would try every way of sharing the run among the stars before giving up. The row
    // with "b" added to the name has to succeed.
    const std::string starry = "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b";
    std::string questions;
    for (int i = 0; i < 300; ++i) questions += "*?";
    questions += "b";
    const struct {
        std::string pattern;
        std::string name;
        int flags;
        int expected;
    } cases[] = {
        {"*a*a*a*a*a*a*a*a*b", run, 0, 1},
        {starry, run, P | D, 1},
        {starry, run + "b", C, 0},
        {questions, run, 0, 1},
        {starry, run, P, 1},
        {questions, run, P, 1},
    };
    // The bound is counted in steps, so it does not depend on the machine. For the pattern of 300
    // "*?" and a "b", 601 characters, there are 20001 x 602 = 12040602 cells and about 144 million
    // steps allowed.
    constexpr uint64_t STEPS_PER_CELL = 12;
    const auto begin = std::chrono::steady_clock::now();
    for (const auto &c : cases) {
        EXPECT_EQ(REDAString_fnmatch(c.pattern.c_str(), c.name.c_str(), c.flags),
                  c.expected)
            << c.pattern << " flags " << c.flags;
        const uint64_t cells = (c.name.size() + 1) * (c.pattern.size() + 1);
        // The step count belongs to the most recent match, so no other match may come between the
        // call above and this one.
        EXPECT_LE(REDAStringTestSupport_getLastMatchSteps(), STEPS_PER_CELL * cells)
            << c.pattern << " flags " << c.flags;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_LT(seconds, 5.0 * jixtest::timeScale());
}

/* A run of bracket sets without their closing bracket, behind a star: each
 * such '[' stands for itself, and whether a set closes does not depend on
 * the name, so a match stays within name x pattern work on both ways of
 * matching (a set read to the pattern's end on every trial made it name x
 * pattern x pattern: seconds for patterns of a few thousand characters). */
TEST(StringTest, UnclosedSetsBehindAStarFinishFast)
{
    // With 1500 brackets, name x pattern is about 2.3 million steps, while name x pattern x
    // pattern is over 3 billion. The gap is wide enough for the time limit below to tell the two
    // apart.
    constexpr size_t kRun = 1500;
    const std::string open(kRun, '[');
    const struct {
        std::string pattern;
        std::string name;
        int flags;
        int expected;
    } cases[] = {
        {"*" + open + "b", open, 0, 1},
        {"*" + open + "b", open, P | D, 1},
        {"*" + open + "b", "x" + open + "b", 0, 0},
        {"*" + open + "b", "x" + open + "b", P | D, 0},
        {"*" + open + "\\]", open + "]", 0, 0}, /* an escaped ']' closes none */
        {"*" + open + "\\]", open + "]", P | D, 0},
        {"*" + open + "]", std::string(kRun, 'x') + "[", C, 0}, /* one set: it closes */
        {"*" + open + "]", std::string(kRun, 'x') + "]", C, 1},
    };
    for (const auto &c : cases) {
        // Starts at -1, which is neither of the expected results, so a callback that did not run
        // would show up as a failure.
        int result = -1;
        const double seconds = jixtest::cpuSecondsOf(
            [&] { result = REDAString_fnmatch(c.pattern.c_str(), c.name.c_str(), c.flags); });
        EXPECT_EQ(result, c.expected) << "pattern of " << c.pattern.size() << " flags " << c.flags;
        // The simulation is asked directly for its answer as well, outside the timed call, so the
        // time limit applies to the public function alone.
        EXPECT_EQ(
            REDAStringTestSupport_fnmatchBySimulation(c.pattern.c_str(), c.name.c_str(), c.flags),
            c.expected)
            << "simulation, pattern of " << c.pattern.size() << " flags " << c.flags;
        EXPECT_LT(seconds, 0.25 * jixtest::timeScale())
            << "pattern of " << c.pattern.size() << " flags " << c.flags;
    }
}

/* The greedy matcher against the state-set simulation on generated
 * patterns and names over a small alphabet rich in the characters that
 * matter (stars, sets, escapes, periods, both separators), under every
 * flag combination the greedy matcher serves. */
TEST(StringTest, GreedyMatcherAgreesWithTheSimulation)
{
    const char patternChars[] = "ab.*?[]!-\\/A";
    const char nameChars[] = "ab./\\[A-";
    std::mt19937 random(20261219);
    int served = 0;
    long compared = 0;
    for (int flags = 0; flags < 64; ++flags) {
        // Flag sets the greedy matcher does not serve are left out; for them the public function
        // would be the simulation compared with itself.
        if (!REDAStringTestSupport_isGreedyServed(flags)) continue;
        ++served;
        for (int n = 0; n < 3000; ++n) {
            std::string pattern, name;
            const int pl = static_cast<int>(random() % 9);
            const int nl = static_cast<int>(random() % 9);
            // The divisor is the array size less one, which keeps the terminator out of the text.
            for (int i = 0; i < pl; ++i)
                pattern += patternChars[random() % (sizeof patternChars - 1)];
            for (int i = 0; i < nl; ++i)
                name += nameChars[random() % (sizeof nameChars - 1)];
            const int expected = REDAStringTestSupport_fnmatchBySimulation(
                pattern.c_str(), name.c_str(), flags);
            ASSERT_EQ(REDAString_fnmatch(pattern.c_str(), name.c_str(), flags), expected)
                << "'" << pattern << "' '" << name << "' flags " << flags;
            ++compared;
        }
    }
    // Of the 64 flag sets, 16 hold both P and D, since the other four flags are free, and 48
    // remain. Without this count the loop could skip everything and still pass.
    EXPECT_EQ(served, 48) << "every flag set but PATHNAME with PERIOD";
    EXPECT_EQ(compared, 48L * 3000);
    /* The cases where the two kinds of star differ most: a leading period. */
    const struct { const char *pattern, *name; int flags, expected; } periods[] = {
        {"*", ".a", D, 1},       {".*", ".a", D, 0},     {"\\.a", ".a", D, 0},
        {"\\.a", ".a", D | N, 1}, {"?a", ".a", D, 1},   {"[.]a", ".a", D, 1},
        {"a*", "a/.b", D, 0},    {"*b", "a.b", D, 0},    {"*/b", "a/b/c", L, 0},
        {"*/b", "a/b", L, 0},    {"a", "a/b", L, 0},     {"a", "ab", L, 1},
        {"*", "a/b", P, 1},      {"*", "a/b", P | L, 0}, {"a*/?", "ab/c", P, 0},
        {"a?b", "a/b", P, 1},    {"a[!x]b", "a/b", P, 1}, {"a\\/b", "a/b", P, 0},
        {"*c", "a/bc", P, 1},    {"*.c", "a.c", P | S, 0}, {"*c", "a.c", P | S, 1},
    };
    for (const auto &c : periods) {
        EXPECT_EQ(REDAString_fnmatch(c.pattern, c.name, c.flags), c.expected)
            << "'" << c.pattern << "' '" << c.name << "' flags " << c.flags;
    }
}

TEST(StringTest, LongPatternsUseTheHeapAndFailCleanly)
{
    // The pattern has 600 literal characters and a star, and the name 700, so the star takes the
    // last 100 and the right answer is a match. An answer of 1 below can therefore come only from
    // the failed allocation.
    std::string pattern(600, 'x');
    pattern += "*";
    std::string name(700, 'x');
    /* Only the state-set simulation (PATHNAME with PERIOD keeps it) needs
     * a work area; the greedy matcher allocates nothing. */
    EXPECT_EQ(REDAString_fnmatch(pattern.c_str(), name.c_str(), P | D), 0);
    EXPECT_EQ(REDAString_fnmatch(pattern.c_str(), name.c_str(), 0), 0);
    LogCapture capture;
    JIXOsapiHeapTestSupport_failNthAllocation(1);
    // With no work area the simulation reports no match, the same value as for a real mismatch, so
    // a caller cannot tell the two apart by the result.
    EXPECT_EQ(REDAString_fnmatch(pattern.c_str(), name.c_str(), P | D), 1);
    // Armed again for the greedy path. A result of 0 shows that the match does not depend on an
    // allocation, and the reset to 0 afterwards keeps the failure from hitting later code.
    JIXOsapiHeapTestSupport_failNthAllocation(1);
    EXPECT_EQ(REDAString_fnmatch(pattern.c_str(), name.c_str(), 0), 0);
    JIXOsapiHeapTestSupport_failNthAllocation(0);
    /* With sets, the greedy matcher's record of the unclosed ones is on the
     * heap for long patterns; without it the sets are read on each visit,
     * to the same result. */
    const std::string sets = "*" + std::string(300, '[') + "[ab]";
    const std::string setName = "x" + std::string(300, '[') + "b";
    EXPECT_EQ(REDAString_fnmatch(sets.c_str(), setName.c_str(), 0), 0);
    EXPECT_EQ(REDAString_fnmatch(sets.c_str(), (setName + "c").c_str(), 0), 1);
    JIXOsapiHeapTestSupport_failNthAllocation(1);
    EXPECT_EQ(REDAString_fnmatch(sets.c_str(), setName.c_str(), 0), 0);
    JIXOsapiHeapTestSupport_failNthAllocation(1);
    EXPECT_EQ(REDAString_fnmatch(sets.c_str(), (setName + "c").c_str(), 0), 1);
    JIXOsapiHeapTestSupport_failNthAllocation(0);
}

// The set text starts after the opening bracket. Results are 1 for in the set, 0 for not, and -1
// for a set that never closes. "a/b]" gives 0 for 'a' under P although 'a' is listed, because the
// set contains the separator.
TEST(StringTest, Rangematch)
{
    const struct { const char *set; char c; int flags; int expected; size_t consumed; } cases[] = {
        {"abc]", 'b', 0, 1, 4},     {"abc]", 'd', 0, 0, 4},   {"!abc]", 'd', 0, 1, 5},
        {"a-c]x", 'b', 0, 1, 4},    {"]a]", ']', 0, 1, 3},    {"a-]", '-', 0, 1, 3},
        {"abc", 'a', 0, -1, 0},     {"a/b]", 'a', P, 0, 0},   {"a/b]", 'a', 0, 1, 4},
        {"a.b]", 'a', P | S, 0, 0}, {"A-C]", 'b', C, 1, 4},   {"\\]]", ']', 0, 1, 3},
        {"\\]]", '\\', N, 1, 2},    {"a-\\", 'b', 0, -1, 0},
    };
    for (const auto &c : cases) {
        const char *end = nullptr;
        EXPECT_EQ(REDAString_rangematch(c.set, c.c, c.flags, &end), c.expected) << c.set;
        // The end position is checked only on success. For "a-c]x" it is 4 characters in, at the
        // 'x'; in "]a]" the first ']' is a member, so 3 are consumed.
        if (c.expected == 1) {
            EXPECT_EQ(static_cast<size_t>(end - c.set), c.consumed) << c.set;
        }
    }
}

TEST(StringTest, PatternsAndMatchPattern)
{
    const struct { const char *text; int expected; } patterns[] = {
        {"abc", 0}, {"a*", 1}, {"*", 1}, {"a\\*", 0}, {"a\\\\*", 1}, {"\\*", 0},
        {"a?", 1}, {"[x]", 1}, {"!x", 1}, {"a\\?b*", 1}, {"", 0}};
    // A special character counts only if it is not escaped. In a\\* the first backslash escapes
    // the second, so the star is live and the text is a pattern; in a\* the star is escaped and it
    // is not.
    for (const auto &c : patterns) {
        EXPECT_EQ(REDAString_isPattern(c.text), c.expected) << c.text;
    }
    LogCapture capture;
    EXPECT_EQ(REDAString_isPattern(nullptr), 0);
    EXPECT_EQ(capture.text(), "REDAString_isPattern:NULL object\n");

    // Two patterns are not matched against each other: different ones do not match, and identical
    // ones do, as a later check shows. When just one side is a pattern, it may be either argument.
    EXPECT_EQ(REDAString_matchPattern("a*", "b?"), -1);
    EXPECT_EQ(REDAString_matchPattern("abc", "a?c"), 0);
    EXPECT_EQ(REDAString_matchPattern("a?c", "abc"), 0);
    EXPECT_EQ(REDAString_matchPattern("abc", "abc"), 0);
    EXPECT_NE(REDAString_matchPattern("abc", "abd"), 0);
    const int pathname = P;
    // Null flags act like no flags, so the star crosses the '/'; with P it cannot and the result
    // is 1.
    EXPECT_EQ(REDAString_matchPattern_withFlags("a/b", "a*", nullptr), 0);
    EXPECT_EQ(REDAString_matchPattern_withFlags("a/b", "a*", &pathname), 1);
    EXPECT_EQ(REDAString_matchPattern_withFlags("a*", "a*", &pathname), 0); /* a*: pattern */
    EXPECT_EQ(REDAString_matchPattern_withFlags("ab", "ab", &pathname), 0);
    EXPECT_EQ(REDAString_compare("a", "b", nullptr), std::strcmp("a", "b"));
}

TEST(StringTest, CommonPatterns)
{
    // A result of 0 means some name satisfies both patterns, and 1 that none does. "*bc" and "a*c"
    // share "abc"; "x*y" and "x*z" share nothing because their last characters differ.
    const struct { const char *a; const char *b; int flags; int expected; } cases[] = {
        {"a*", "*b", 0, 0},           {"a/x", "b/x", 0, 1},       {"a/x", "a/x", 0, 0},
        {"*", "anything", 0, 0},      {"abc", "a?c", 0, 0},       {"abc", "abd", 0, 1},
        {"a*/x", "ab/x", 0, 0},       {"a*/x", "ab/y", 0, 1},     {"*c", "ab", 0, 1},
        {"*bc", "a*c", 0, 0},         {"[ab]x", "bx", 0, 0},      {"[ab]x", "cx", 0, 1},
        {"[a-c]", "[b-d]", 0, 0},     {"[a-c]", "[d-f]", 0, 1},   {"[a-c]", "[xyb]", 0, 0},
        {"[ab]", "[cd]", 0, 1},       {"[ab]", "?", 0, 0},        {"?", "[ab]", 0, 0},
        {"ABC", "abc", C, 0},         {"ABC", "abc", 0, 1},       {"a", "", 0, 1},
        {"", "*", 0, 0},              {"a.x", "b.x", P | S, 1},   {"*.x", "b.x", P | S, 0},
        {"x*y", "x*z", 0, 1},         {"x*[ab]", "x*b", 0, 0},    {"[ab", "a", 0, 1},
        {"a/*", "a", 0, 1},           {"*a", "ba", 0, 0},         {"*ab", "b", 0, 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(REDAString_isCommonPattern(c.a, c.b, &c.flags), c.expected)
            << "'" << c.a << "' '" << c.b << "' flags " << c.flags;
    }
    EXPECT_EQ(REDAString_isCommonPattern("a", "a", nullptr), 0);
    /* A star matches an empty run: before a separator, in a run of stars
     * at the end of a pattern or of a token, and before a set the other
     * pattern has at the same place. Each pair has a common name (the
     * second one: what the first pattern matches); each way round. */
    const struct {
        const char *a;
        const char *b;
        const char *name;
    } empty[] = {
        {"b/", "b*/", "b/"},      {"a/b", "a*/b", "a/b"},    {"/x", "*/x", "/x"},
        {"b", "b**", "b"},        {"??", "b**b", "bb"},      {"b?", "**??", "ba"},
        {"x/y", "x**/y", "x/y"},  {"[ab]/", "*[ab]/", "a/"}, {"[ab]x", "*[ab]x", "ax"},
        {"[a-c]", "*[b-d]", "b"},
    };
    for (const auto &c : empty) {
        const int flags = P;
        EXPECT_EQ(REDAString_fnmatch(c.a, c.name, flags), 0) << c.a << " " << c.name;
        EXPECT_EQ(REDAString_fnmatch(c.b, c.name, flags), 0) << c.b << " " << c.name;
        EXPECT_EQ(REDAString_isCommonPattern(c.a, c.b, &flags), 0)
            << "'" << c.a << "' '" << c.b << "'";
        EXPECT_EQ(REDAString_isCommonPattern(c.b, c.a, &flags), 0)
            << "'" << c.b << "' '" << c.a << "'";
    }
    /* What the star cannot absorb still tells them apart. */
    const struct {
        const char *a;
        const char *b;
    } apart[] = {
        {"/", "*x/"}, {"b/", "b*x/"}, {"b", "b*/"}, {"[ab]/", "*[cd]/"}, {"a", "b**"},
    };
    for (const auto &c : apart) {
        const int flags = P;
        // Each pair is tried in both orders, so the answer may not depend on which side holds the
        // star. In "/" against "*x/" the star can vanish, but the 'x' still needs a character the
        // other side lacks.
        EXPECT_EQ(REDAString_isCommonPattern(c.a, c.b, &flags), 1)
            << "'" << c.a << "' '" << c.b << "'";
        EXPECT_EQ(REDAString_isCommonPattern(c.b, c.a, &flags), 1)
            << "'" << c.b << "' '" << c.a << "'";
    }
    // Leading stars are passed over together and the rest is compared with the end of the other
    // token. In "*x*bc" more than a plain suffix follows the first star, and the result is 1.
    EXPECT_EQ(REDAString_matchTokenSuffix("**bc", "bc", 0), 0);
    EXPECT_EQ(REDAString_matchTokenSuffix("*x*bc", "bc", 0), 1);

    EXPECT_EQ(REDAString_matchTokenSuffix("*bc", "xbc", 0), 0);
    EXPECT_EQ(REDAString_matchTokenSuffix("*bc", "xbd", 0), 1);
    EXPECT_EQ(REDAString_matchTokenSuffix("*[bc]", "x?", 0), 0);
    EXPECT_EQ(REDAString_matchTokenSuffix("*b[c", "xbc", 0), 1);
    EXPECT_EQ(REDAString_matchTokenSuffix("*bc/q", "bc/z", 0), 0); /* first tokens only */

    // Here 1 means the sets overlap, the reverse of the functions above. On success both pointers
    // move past their closing brackets, so the caller can go on with the rest of each pattern.
    const char *x = "[a-f]rest";
    const char *y = "[!e]tail";
    ASSERT_EQ(REDAString_rangeIntersect(&x, &y, 0), 1); /* the negation is not applied */
    EXPECT_STREQ(x, "rest");
    EXPECT_STREQ(y, "tail");
    // A set containing a '*' gives 0 here, although 'a' stands in both.
    const char *open = "[ab*]";
    const char *other = "[a]";
    EXPECT_EQ(REDAString_rangeIntersect(&open, &other, 0), 0);
    // A range that runs backwards covers no character, so even 'm' between its ends is not found.
    const char *reversed = "[z-a]";
    const char *any = "[m]";
    EXPECT_EQ(REDAString_rangeIntersect(&reversed, &any, 0), 0);
    const char *upperSet = "[A-C]";
    const char *lowerSet = "[b]";
    EXPECT_EQ(REDAString_rangeIntersect(&upperSet, &lowerSet, C), 1);
}

TEST(StringTest, ListMatching)
{
    // One matching pair is enough, and the pattern may be in either list: "a*" from the first
    // matches "abc" from the second.
    EXPECT_EQ(REDAString_hasMatchingElement("x,y,a*", "q,abc", ','), 1);
    EXPECT_EQ(REDAString_hasMatchingElement("x,y", "q,abc", ','), 0);
    EXPECT_EQ(REDAString_hasMatchingElement("'x,abc'", "abc", ','), 1);
    EXPECT_EQ(REDAString_hasMatchingElement(nullptr, "abc", ','), 0);
    EXPECT_EQ(REDAString_hasMatchingElement("a,,b", ",", ','), 1); /* empty elements */
    const int pathname = P;
    EXPECT_EQ(REDAString_hasMatchingElementX("a/b,c", "x,a*", ',', nullptr), 1);
    EXPECT_EQ(REDAString_hasMatchingElementX("a/b,c", "x,a*", ',', &pathname), 0);
    EXPECT_EQ(REDAString_hasMatchingElementX("a*", "a*", ',', &pathname), 1);
    // Elements are compared here as plain text: "a*" equals "a*" but does not stand for "ab".
    EXPECT_EQ(REDAString_hasCommonElement("a*,b", "c,a*", ','), 1);
    EXPECT_EQ(REDAString_hasCommonElement("a*,b", "c,ab", ','), 0);
    EXPECT_EQ(REDAString_hasIntersectingPattern("x/*,q", "p,x/y*", ',', &pathname), 1);
    EXPECT_EQ(REDAString_hasIntersectingPattern("x/*,q", "p,y/*", ',', &pathname), 0);
    EXPECT_EQ(REDAString_hasIntersectingPattern("a*,q", "p,*b", ',', &pathname), 1);
    EXPECT_EQ(REDAString_hasIntersectingPattern("a*", "b*", ',', nullptr), 0);
    // A null list has no element that is not a pattern, so the answer is 1.
    EXPECT_EQ(REDAString_hasPatternsOnly(nullptr, ','), 1);
    EXPECT_EQ(REDAString_hasPatternsOnly("a*,?b", ','), 1);
    EXPECT_EQ(REDAString_hasPatternsOnly("a*,b", ','), 0);

    /* Over-long elements are cut to 255 characters, never overflowing. */
    const std::string longName(1000, 'n');
    const std::string cut(255, 'n');
    EXPECT_EQ(REDAString_hasCommonElement((longName + ",z").c_str(), cut.c_str(), ','), 1);
    // The 256-character element loses its 'm' to the cut and equals the shortened run. The next
    // check uses 254 'n' and an 'm', exactly 255, so the 'm' survives and the texts differ. In the
    // last check the star lies beyond the cut, and what remains is no pattern.
    EXPECT_EQ(REDAString_hasCommonElement(longName.c_str(), (cut + "m").c_str(), ','), 1);
    EXPECT_EQ(REDAString_hasCommonElement(longName.c_str(), (cut.substr(1) + "m").c_str(), ','), 0);
    EXPECT_EQ(REDAString_hasMatchingElement(("x," + longName).c_str(), "n*", ','), 1);
    EXPECT_EQ(REDAString_hasPatternsOnly((longName + "*").c_str(), ','), 0);

    const struct { const char *text; int count; } counts[] = {
        {nullptr, 0}, {"", 0}, {"a", 1}, {"a,b,", 2}, {"a,,b", 3}, {",", 1}, {"a,b", 2}};
    // A delimiter at the end adds no element, so "a,b," has 2 and "," has 1, but an empty element
    // in the middle counts: "a,,b" has 3.
    for (const auto &c : counts) {
        EXPECT_EQ(REDAString_getTokenCount(c.text, ','), c.count) << (c.text ? c.text : "NULL");
    }
    int length = -1;
    // The return value is the start of the next token, or null when this was the last one. The
    // length is written in both cases, so a loop must use it before testing for null.
    EXPECT_EQ(REDAString_getToken(&length, "abc", ','), nullptr);
    EXPECT_EQ(length, 3);
    const char *text = "ab,cd";
    EXPECT_EQ(REDAString_getToken(&length, text, ','), text + 3);
    EXPECT_EQ(length, 2);
    EXPECT_STREQ(REDAString_getLastToken("a::b::c", ':'), "c");
    EXPECT_EQ(REDAString_getLastToken("abc", ':'), nullptr);
}

TEST(StringTest, ValidateName)
{
    // The empty string ends the list, so each list passed in needs one.
    const char *const colours[] = {"color", "flavour", ""};
    int index = -7, distance = -7;
    EXPECT_EQ(REDAString_validateName(&index, &distance, "colour", colours, 1), 0);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(distance, 1);

    const char *const names[] = {"kitten", "sitting", "Mitten", "", "mitten"};
    // With a last argument of 1 case matters, so "kitten" and "Mitten" are both one replacement
    // away. The "mitten" behind the empty string is not reached; it would have given distance 0.
    EXPECT_EQ(REDAString_validateName(&index, &distance, "mitten", names, 1), 0);
    EXPECT_EQ(index, 0); /* the first of equal distances; the list ends at "" */
    EXPECT_EQ(distance, 1);
    // With 0 case is ignored, "Mitten" is an exact hit, and the function returns 1.
    EXPECT_EQ(REDAString_validateName(&index, &distance, "mitten", names, 0), 1);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(distance, 0);
    // From empty text the distance to a name is the name's length, and the shortest here has 6
    // letters.
    EXPECT_EQ(REDAString_validateName(&index, &distance, "", names, 1), 0);
    EXPECT_EQ(distance, 6);

    LogCapture capture;
    JIXOsapiHeapTestSupport_failNthAllocation(1);
    // A failed allocation returns 0, just like a name that was not found; the logged message is
    // what tells them apart.
    EXPECT_EQ(REDAString_validateName(&index, &distance, "mitten", names, 1), 0);
    JIXOsapiHeapTestSupport_failNthAllocation(0);
    EXPECT_TRUE(capture.contains("REDAString_validateName:!error allocating memory\n"));
}

TEST(StringTest, CaseInsensitiveComparison)
{
    EXPECT_EQ(REDAString_iCompare("Hello", "hELLO"), 0);
    EXPECT_LT(REDAString_iCompare("abc", "ABD"), 0);
    // The result is the difference of the letters after case folding, 1 here, where the raw
    // characters would differ by 33.
    EXPECT_EQ(REDAString_iCompare("b", "A"), 'B' - 'A');
    EXPECT_GT(REDAString_iCompare("abc", "ab"), 0);
    EXPECT_EQ(REDAString_inCompare("abcX", "ABCy", 3), 0);
    // Unlike strncmp, a count of 0 does not make the texts equal. A count beyond both ends, as in
    // the next check, stops at the terminators.
    EXPECT_NE(REDAString_inCompare("abcX", "ABCy", 0), 0);
    EXPECT_EQ(REDAString_inCompare("ab", "AB", 10), 0);
    const char *text = "The Quick fox";
    EXPECT_EQ(REDAString_iFindSubString(text, "quick"), text + 4);
    EXPECT_EQ(REDAString_iFindSubString(text, "slow"), nullptr);
    // An empty or null search text is found at the start.
    EXPECT_EQ(REDAString_iFindSubString(text, ""), text);
    EXPECT_EQ(REDAString_iFindSubString(text, nullptr), text);
}

TEST(StringTest, Conversions)
{
    const struct { const char *text; int ok; int value; } booleans[] = {
        {"YES", 1, 1}, {"true", 1, 1}, {"1", 1, 1}, {"No", 1, 0}, {"FALSE", 1, 0},
        {"0", 1, 0}, {"2", 0, 9}, {"yess", 0, 9}, {"", 0, 9}};
    // The whole word must agree, whatever its case, so "yess" is refused. On refusal the 9 stays,
    // which shows that the output is written only on success.
    for (const auto &c : booleans) {
        int value = 9;
        EXPECT_EQ(REDAString_strToBoolean(c.text, &value), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    const struct { const char *text; int ok; int value; } longs[] = {
        {"42", 1, 42}, {"-17", 1, -17}, {"0x1F", 1, 31}, {"010", 1, 8}, {"12abc", 1, 12},
        {"abc", 0, 5}, {"", 0, 5}, {"99999999999", 0, 5}, {"2147483647", 1, 2147483647}};
    // The prefix sets the base: "0x1F" gives 31 and "010" gives 8. Text after the digits is
    // ignored, while a number outside the 32-bit range is refused and leaves the 5 in place.
    for (const auto &c : longs) {
        int value = 5;
        EXPECT_EQ(REDAString_strToLong(c.text, &value), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    int unchanged = 5;
    EXPECT_EQ(REDAString_strToLong(nullptr, &unchanged), 0);
    const struct { const char *text; int ok; unsigned short value; } shorts[] = {
        {"65535", 1, 65535}, {"65536", 0, 3}, {"-1", 0, 3}, {"x", 0, 3}, {"7", 1, 7},
        /* Values that a cut to 32 bits (or a wrapped negation) would make
         * small: refused on both word sizes. */
        {"4294967297", 0, 3}, {"4294967296", 0, 3}, {"-4294967295", 0, 3},
        {"-18446744073709551615", 0, 3}, {"99999999999999999999", 0, 3},
        {" 12", 1, 12}, {"0", 1, 0}};
    // 4294967297 is 2^32 + 1, which a cut to 32 bits would turn into 1. -18446744073709551615
    // would wrap to 1 in 64 bits, and -4294967295 in 32 bits.
    for (const auto &c : shorts) {
        unsigned short value = 3;
        EXPECT_EQ(REDAString_strToUnsignedShort(c.text, &value), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    uint32_t u = 3;
    EXPECT_EQ(REDAString_strToUnsignedLong("4294967295", &u), 1);
    EXPECT_EQ(u, 4294967295u);
    EXPECT_EQ(REDAString_strToUnsignedLong("4294967296", &u), 0);
    // Still holds the value from the successful call, since the refused one wrote nothing.
    EXPECT_EQ(u, 4294967295u);
    /* Text without a number is no success with 0; negative text does not
     * wrap to a small value. */
    const struct { const char *text; int ok; uint32_t value; } unsignedLongs[] = {
        {"abc", 0, 3}, {"", 0, 3}, {"  ", 0, 3}, {"-", 0, 3}, {"+x", 0, 3},
        {"-1", 0, 3}, {"-18446744073709551615", 0, 3}, {"-4294967295", 0, 3},
        {" +12", 1, 12}, {"0", 1, 0}, {"-0", 1, 0}, {"7abc", 1, 7}};
    // A minus sign alone is no reason to refuse: "-0" is accepted as 0, while "-1" is not.
    for (const auto &c : unsignedLongs) {
        uint32_t value = 3;
        EXPECT_EQ(REDAString_strToUnsignedLong(c.text, &value), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

TEST(StringTest, DuplicateReplaceAndTrim)
{
    char *copy = REDAString_duplicate("text");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "text");
    EXPECT_EQ(REDAString_duplicate(nullptr), nullptr);
    // The macro takes its operands by reference, so copy is read after the call has updated it.
    // The block may move when the text grows, and pointers taken before a replace must not be used
    // afterwards.
    EXPECT_EQ(REDAString_replace(&copy, "a much longer text"), copy);
    EXPECT_STREQ(copy, "a much longer text");
    EXPECT_EQ(REDAString_replace(&copy, "x"), copy);
    EXPECT_STREQ(copy, "x");
    // Null text leaves the target null, so the test has nothing left to release through copy.
    EXPECT_EQ(REDAString_replace(&copy, nullptr), nullptr);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(REDAString_replace(nullptr, "x"), nullptr);
    char *fresh = nullptr;
    EXPECT_STREQ(REDAString_replace(&fresh, "new"), "new");
    JIXOsapiHeap_freeString(fresh);

    /* The text may be the target itself or its tail. */
    char *self = REDAString_duplicate("abcdef");
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(REDAString_replace(&self, self), self);
    EXPECT_STREQ(self, "abcdef");
    // Offsets count from the current text: "abcdef" from 2 on is "cdef", and from 4 on that is the
    // terminator alone, hence the empty string. The source lies inside the target, so it must be
    // read before the old text is given up.
    EXPECT_EQ(REDAString_replace(&self, self + 2), self);
    EXPECT_STREQ(self, "cdef");
    EXPECT_EQ(REDAString_replace(&self, self + 4), self);
    EXPECT_STREQ(self, "");
    JIXOsapiHeap_freeString(self);

    // An array and not a pointer to a literal, because trimEnd shortens the text in place.
    char text[] = "value \t\n";
    REDAString_trimEnd(text);
    EXPECT_STREQ(text, "value");
    EXPECT_TRUE(REDAString_isspace('\v'));
    EXPECT_FALSE(REDAString_isspace('x'));
}

TEST(StringTest, PrintHelpersAndTokens)
{
    LogCapture capture;
    REDAString_printSpace(2);
    REDAString_printIndent(2);
    const unsigned char bytes[] = {0x0a, 0xff};
    REDAString_printBytes(bytes, 2);
    std::string printed;
    // The pieces are joined before comparing, so the test does not depend on how the output is
    // divided among the debug lines.
    for (const std::string &piece : capture.debugLines()) printed += piece;
    EXPECT_EQ(printed, std::string(8, ' ') + "0x0aff");

    char text[] = " a b";
    char *save = nullptr;
    // Only stores the starting point. strTokenNext then returns the first character that is no
    // delimiter without cutting the text, so strToken can still read it from the start.
    REDAString_strTokenSet(text, &save);
    EXPECT_EQ(save, text);
    EXPECT_EQ(REDAString_strTokenNext(nullptr, " ", &save), text + 1);
    EXPECT_STREQ(REDAString_strToken(text, " ", &save), "a");
    // A null text continues from save. After "b" nothing is left, and the next call returns null.
    EXPECT_STREQ(REDAString_strToken(nullptr, " ", &save), "b");
    EXPECT_EQ(REDAString_strToken(nullptr, " ", &save), nullptr);
}

}  // namespace
