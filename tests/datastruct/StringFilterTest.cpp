/*
 * Checks how SQL-like filter text is parsed into a list of alternatives, each a list of terms, and
 * how two filters are tested for overlap. Most cases sit in tables: a row is parsed with a blank
 * as separator, the tree is flattened to text or counted by the helpers, and then it is freed. A
 * failed parse has to return 0 and leave the head pointer null, which is why failure paths free
 * nothing or free an empty tree. The overlap tests expect 0 where the filters contradict each
 * other and 1 where that can't be shown. Log verbosity is process-wide state, so tests that expect
 * warnings raise it through a scoped object.
 */
#include "datastruct/String.h"

#include "datastruct/RedaLog.h"
#include "platform/HeapTestSupport.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Indexed by a term's opcode, so the order has to follow the parser's numbering. The numeric table
// further down uses the same numbers: 0 is "=", 3 is "<", 6 is BETWEEN.
const char *const kOperators[] = {"=", "<>", ">", "<", ">=", "<=", "BETWEEN", "MATCH"};

/* "f op v[..v2]" terms joined by " & ", alternatives by " | ". */
std::string render(const REDAStringSQLExpressionTree &tree)
{
    // Walks the two nested lists in order, so the expected strings also fix the order of
    // alternatives and terms. "x > 5 or y < 3" comes out as "x>5 | y<3". Only a term with a second
    // value gets the ".." part.
    std::string out;
    for (const REDAStringSQLAlternative *a = tree.alternatives; a != nullptr; a = a->next) {
        if (!out.empty()) out += " | ";
        for (const REDAStringSQLTerm *t = a->terms; t != nullptr; t = t->next) {
            if (t != a->terms) out += " & ";
            out += std::string(t->fieldName) + kOperators[t->opcode] + t->value;
            if (t->value2 != nullptr) out += std::string("..") + t->value2;
        }
    }
    return out;
}

/* Number of terms that own their strings. */
int owners(const REDAStringSQLExpressionTree &tree)
{
    // Distribution repeats terms, and the repeats borrow the strings of one owning term. "(a = 1
    // OR b = 2) AND c = 3" yields four terms but three owners, because c=3 appears twice. Borrowed
    // strings live only as long as their owner, so a tree has to be released as a whole.
    int count = 0;
    for (const REDAStringSQLAlternative *a = tree.alternatives; a != nullptr; a = a->next) {
        for (const REDAStringSQLTerm *t = a->terms; t != nullptr; t = t->next) {
            if (!t->borrowed) ++count;
        }
    }
    return count;
}

/* Warnings of the strings submodule on while it lives. */
class Warnings {
public:
    // The old masks must be read before they are overwritten, since the destructor puts them back.
    // Being scoped, the restore also happens when a fatal assertion leaves the test early.
    Warnings() { REDALog_getBitmaps(&sub_, &instr_); REDALog_setBitmaps(0xFFFF, 0x3); }
    ~Warnings() { REDALog_setBitmaps(sub_, instr_); }

private:
    int sub_ = 0, instr_ = 0;
};

// Parameters are packed end to end, each closed by a NUL; the literal's own terminator closes the
// last one. %0 is 10, %1 is 'text' with its quotes, %2 is -3.5. A parameter starting with an octal
// digit could not directly follow "\0" here, because the digit would become part of the escape.
const char kParameters[] = "10\0'text'\0-3.5";
// The count has to match the strings packed above; it makes %2 the last valid index.
const REDAStringSQLParameterList kList = {kParameters, 3};

TEST(StringFilterTest, ParsesIntoDisjunctiveForm)
{
    // An owner count of -1 marks a row whose parse must fail. Elsewhere it shows sharing: two
    // groups of two ORs joined by AND give 4 alternatives with 8 terms, yet only 4 of them own
    // strings. The rows also fix that keywords are accepted in lower case and that extra blanks
    // are skipped.
    const struct { const char *expression; const char *expected; int owners; } cases[] = {
        {"x > 5", "x>5", 1},
        {"x > 5 AND y <= 3", "x>5 & y<=3", 2},
        {"x > 5 or y < 3", "x>5 | y<3", 2},
        {"a = 1 AND b = 2 OR c = 3 AND d = 4", "a=1 & b=2 | c=3 & d=4", 4},
        {"x BETWEEN 1 and 4", "xBETWEEN1..4", 1},
        {"name match 'a*,b'", "nameMATCH'a*,b'", 1},
        {"(a = 1 OR b = 2) AND c = 3", "a=1 & c=3 | b=2 & c=3", 3},
        {"c = 3 AND (a = 1 OR b = 2)", "c=3 & a=1 | c=3 & b=2", 3},
        {"( a = 1 OR b = 2 ) AND c = 3", "", -1}, /* ")" is a value of its own here */
        {"(a = 1 OR b = 2) AND (c = 3 OR d = 4)", "a=1 & c=3 | a=1 & d=4 | b=2 & c=3 | b=2 & d=4", 4},
        {"z = 0 OR (a = 1 AND b BETWEEN 2 AND 3)", "z=0 | a=1 & bBETWEEN2..3", 3},
        {"x = %0 AND y = %1 AND z BETWEEN %2 AND %0", "x=10 & y='text' & zBETWEEN-3.5..10", 3},
        {"x   >   5  ", "x>5", 1},
        {"", "", 0},
        {"   ", "", 0},
    };
    for (const auto &c : cases) {
        LogCapture capture;
        REDAStringSQLExpressionTree tree{nullptr};
        const int ok = REDAString_parseSQLExpression(&tree, c.expression, ' ', &kList);
        if (c.owners < 0) {
            EXPECT_EQ(ok, 0) << c.expression;
            EXPECT_EQ(tree.alternatives, nullptr) << c.expression;
            continue;
        }
        // Fatal, because the checks below are meaningless without a parsed tree; the captured log
        // is added to show why the parse was refused.
        ASSERT_EQ(ok, 1) << c.expression << ": " << capture.text();
        EXPECT_EQ(render(tree), c.expected) << c.expression;
        EXPECT_EQ(owners(tree), c.owners) << c.expression;
        REDAString_freeSQLExpressionTree(&tree);
        // Freeing has to null the head as well, which lets a tree variable be parsed into again.
        EXPECT_EQ(tree.alternatives, nullptr);
    }
}

TEST(StringFilterTest, SyntaxErrorsAreLoggedAndLeaveAnEmptyTree)
{
    Warnings warnings;
    // The separator matters: "x>5" is a single token and so only a partial term. With three
    // parameters, %3 is the first index out of range, and the twenty-digit index must be refused
    // too instead of wrapping round to a valid one.
    const struct { const char *expression; const char *message; bool withParameters; } cases[] = {
        {"x", "syntax error partial term", true},
        {"x>5", "syntax error partial term", true},
        {"x >", "syntax error missing operand", true},
        {"x ~ 5", "syntax error no match for opcode", true},
        {"x == 5", "syntax error no match for opcode", true},
        {"x > 5 AND", "syntax error following expression", true},
        {"x BETWEEN 1 OR 4", "syntax error missing AND from BETWEEN range", true},
        {"x BETWEEN 1", "syntax error missing AND from BETWEEN range", true},
        {"x BETWEEN 1 AND", "syntax error following BETWEEN expression", true},
        {"(a = 1 AND (b = 2))", "parenthesis complexity exceeded for match", true},
        {"((a = 1))", "parenthesis complexity exceeded for match", true},
        {"a = 1)", "unmatched parenthesis", true},
        {"(a = 1 OR b = 2", "unmatched parenthesis", true},
        {"x = %0", "publisher filter does not support parameters", false},
        {"x BETWEEN 1 AND %0", "publisher filter does not support parameters", false},
        {"x = %3", "parameter index exceeds number of parameters", true},
        {"x = %99999999999999999999", "parameter index exceeds number of parameters", true},
        {"x = 1 NOT y = 2", "NOT connector unsupported", true},
        {"x = 1 XOR y = 2", "no match for connector verb", true},
    };
    for (const auto &c : cases) {
        LogCapture capture;
        REDAStringSQLExpressionTree tree{nullptr};
        EXPECT_EQ(REDAString_parseSQLExpression(&tree, c.expression, ' ',
                                                c.withParameters ? &kList : nullptr), 0)
            << c.expression;
        EXPECT_EQ(tree.alternatives, nullptr) << c.expression;
        // The whole captured text is compared, so a failure must log exactly one line; a second
        // message from an outer parsing step would break the row.
        EXPECT_EQ(capture.text(),
                  std::string("REDAString_parseSQLExpression:!") + c.message + "\n")
            << c.expression;
    }
    /* Warnings stay quiet at the default (errors only) level. */
    REDALog_setBitmaps(0xFFFF, 0x1);
    // The scoped object saved the masks before this narrower setting, so its destructor still
    // restores the original ones.
    LogCapture capture;
    REDAStringSQLExpressionTree tree{nullptr};
    EXPECT_EQ(REDAString_parseSQLExpression(&tree, "x = 1 XOR y", ' ', nullptr), 0);
    EXPECT_EQ(REDAString_parseSQLExpression(&tree, "x BETWEEN 1 AND %0", ' ', nullptr), 0);
    EXPECT_EQ(capture.text(), "");
    // The same refusal is logged at two levels: as the operand of a plain comparison it shows at
    // the errors-only setting, while as the upper bound of BETWEEN it stays quiet there.
    EXPECT_EQ(REDAString_parseSQLExpression(&tree, "x = %0", ' ', nullptr), 0);
    // The capture spans all three calls, so one line also proves that the first two added nothing.
    EXPECT_EQ(capture.lines().size(), 1u);
}

TEST(StringFilterTest, ParseSurvivesEveryAllocationFailure)
{
    // Mixes groups, a parameter, BETWEEN and MATCH so that failures can strike in many parsing
    // stages. It expands to 4 alternatives of 3 terms, 12 in all, of which 5 own their strings.
    const char *expression = "(a = 1 OR b = %1) AND (c BETWEEN 1 AND 2 OR d = 4) AND e MATCH 'x*'";
    LogCapture capture;
    for (jixtest::AllocationFailureSweep sweep("SQL expression", 500); sweep.next();) {
        REDAStringSQLExpressionTree tree{nullptr};
        // Arming right before the parse and disarming right after keeps the injected failure away
        // from allocations made by the test itself.
        sweep.arm();
        const int ok = REDAString_parseSQLExpression(&tree, expression, ' ', &kList);
        // The true branch is the run that completed, so the tree must be whole and needs freeing.
        // In the other runs the parser itself has to release whatever it had built, as the caller
        // is handed an empty tree.
        if (sweep.disarm()) {
            ASSERT_EQ(ok, 1);
            EXPECT_EQ(owners(tree), 5);
            REDAString_freeSQLExpressionTree(&tree);
            continue;
        }
        EXPECT_EQ(ok, 0) << sweep.step();
        EXPECT_EQ(tree.alternatives, nullptr) << sweep.step();
    }
}

TEST(StringFilterTest, FiltersIntersect)
{
    // One compatible pair of alternatives is enough for 1, while a single contradicting term rules
    // a pair out. "x > 5 AND y = 1" against "x > 6 AND y = 2" fails on y and gives 0; with OR in
    // the second filter, the alternative x > 6 stands alone and gives 1. Field names match
    // regardless of case, otherwise "x = 3" and "X = 4" would be unrelated and compatible.
    const struct { const char *a; const char *b; int expected; } cases[] = {
        {"x > 5", "x < 3", 0},
        {"x > 5", "y < 3", 1},
        {"x BETWEEN 1 AND 4", "x >= 4", 1},
        {"x BETWEEN 1 AND 4", "x > 4", 0},
        {"x = 'abc'", "x = 'def'", 1}, /* text values are not compared */
        {"x = 3", "X = 3", 1},
        {"x = 3", "X = 4", 0},
        {"x = 3", "x <> 3", 0},
        {"x = 3", "x <> 4", 1},
        {"x <> 3", "x <> 3", 1},
        {"x > 5 OR x < 0", "x < -1", 1},
        {"x > 5 AND y = 1", "x > 6 AND y = 2", 0},
        {"x > 5 AND y = 1", "x > 6 OR y = 2", 1},
        {"x > 1.5", "x < 1.6", 1},
        {"x > 1.5", "x < 1.5", 0},
        {"x >= 1.5", "x <= 1.5", 1},
        {"x > 0x10", "x < 17", 1}, /* hexadecimal is not numeric here: compatible */
        {"x >= 1e3", "x < 999", 0},
        /* Integers are decimal, leading zeros and all. */
        {"x = 10", "x = 010", 1},
        {"x BETWEEN 1 AND 9", "x = 09", 1},
        {"x > 7", "x = 010", 1},
        {"x = 8", "x = 010", 0},
        /* Integers past the 64-bit signed range cannot be told apart. */
        {"x = 18000000000000000000", "x > 9300000000000000000", 1},
        {"name MATCH 'a*'", "name MATCH '*b'", 1},
        {"name MATCH 'a/x'", "name MATCH 'b/x'", 0},
        {"name MATCH 'a*,c'", "name MATCH 'b,c'", 1},
        {"name MATCH 'sensor/temp'", "name MATCH 'sensor*/temp'", 1},
        {"name MATCH 'sensor/temp'", "name MATCH 'sensor*x/temp'", 0},
        {"name MATCH 'a'", "name > 3", 1},
        {"x > 5", "x < %0", 1},
        {"x > 50", "x < %0", 0},
        {"x = 1 XOR", "x = 2", 1}, /* does not parse: assume they intersect */
        {"x = 1", "x = %0", 0},
        {"x = 10", "x = %0", 1},
        {"", "x = 1", 1},
    };
    for (const auto &c : cases) {
        LogCapture capture;
        EXPECT_EQ(REDAString_hasIntersectingFilter(c.a, c.b, ' ', &kList), c.expected)
            << c.a << " / " << c.b;
    }
    /* A parameter in A is refused: A is parsed without parameters. */
    LogCapture capture;
    // With %0 taken as 10 the two ranges would be disjoint and the answer 0, so the 1 shows that
    // the fallback for an unparsable filter was used.
    EXPECT_EQ(REDAString_hasIntersectingFilter("x > %0", "x < 3", ' ', &kList), 1);
    EXPECT_TRUE(capture.contains("publisher filter does not support parameters"));
}

/* k parenthesised groups of three ORs joined by AND. */
std::string productOf(int k, const char *tail = "")
{
    std::string text;
    for (int i = 0; i < k; ++i) {
        if (i > 0) text += " AND ";
        // Each group gets its own field name, so k groups expand to 3^k alternatives of k terms.
        // The tail is appended as it stands and must bring its own leading " AND ".
        const std::string f = "f" + std::to_string(i);
        text += "(" + f + " = 1 OR " + f + " = 2 OR " + f + " = 3)";
    }
    return text + tail;
}

size_t alternativesOf(const REDAStringSQLExpressionTree &tree)
{
    size_t n = 0;
    for (const REDAStringSQLAlternative *a = tree.alternatives; a != nullptr; a = a->next) ++n;
    return n;
}

/* Distributing AND over ORs multiplies the alternatives: a filter of a few
 * hundred octets from a remote reader must not make the parser build 3^k of
 * them. Past the expansion limit the parse fails with a warning (and the
 * intersection test answers "may intersect"); products below it and long
 * filters without one parse as before. */
TEST(StringFilterTest, ExpansionOfRemoteFiltersIsBounded)
{
    Warnings warnings;
    // The limit counts terms, not alternatives. In the last row five groups and twelve more
    // conditions make 243 x 17 = 4131 terms, while one condition fewer would give 3888 and still
    // fit, so the check has to run on plain ANDs after a product too.
    const struct { int groups; const char *tail; bool ok; size_t alternatives; } cases[] = {
        {3, "", true, 27},            /* 27 x 3 terms */
        {5, " AND g = 1", true, 243}, /* 243 x 6 terms */
        {6, "", false, 0},            /* 729 x 6 = 4374 terms: over 4096 */
        {20, "", false, 0},           /* 3^20 alternatives unless refused */
        /* 243 x 17 terms: the AND after the product passes the limit. */
        {5, " AND g = 1 AND h = 2 AND i = 3 AND j = 4 AND k = 5 AND l = 6 AND m = 7"
            " AND n = 8 AND o = 9 AND p = 10 AND q = 11 AND r = 12", false, 0},
    };
    for (const auto &c : cases) {
        const std::string text = productOf(c.groups, c.tail);
        LogCapture capture;
        REDAStringSQLExpressionTree tree{nullptr};
        const int parsed = REDAString_parseSQLExpression(&tree, text.c_str(), ' ', nullptr);
        EXPECT_EQ(parsed, c.ok ? 1 : 0) << text;
        EXPECT_EQ(alternativesOf(tree), c.alternatives) << text;
        if (!c.ok) {
            EXPECT_EQ(capture.text(),
                      "REDAString_parseSQLExpression:!filter expansion too large\n")
                << text;
            // f0 can only be 1, 2 or 3 in the product, so a real comparison with 9 would give 0.
            // Getting 1 proves that the refused filter is treated as possibly intersecting.
            EXPECT_EQ(REDAString_hasIntersectingFilter(text.c_str(), "f0 = 9", ' ', nullptr), 1)
                << text;
        }
        REDAString_freeSQLExpressionTree(&tree);
    }
    /* Long filters without a product are not limited. */
    std::string flat = "x = 0";
    // Odd steps open a new alternative and even steps extend it. The 2500 odd values up to 4999
    // plus the initial term give 2501 alternatives, and the 5000 terms exceed 4096 without being
    // refused.
    for (int i = 1; i < 5000; ++i) flat += (i % 2 ? " OR x = " : " AND y = ") + std::to_string(i);
    REDAStringSQLExpressionTree tree{nullptr};
    EXPECT_EQ(REDAString_parseSQLExpression(&tree, flat.c_str(), ' ', nullptr), 1);
    EXPECT_EQ(alternativesOf(tree), 2501u);
    REDAString_freeSQLExpressionTree(&tree);
    std::string group = "(x = 0";
    // One group with nothing to multiply it: 5000 single-term alternatives also pass the limit's
    // number unhindered.
    for (int i = 1; i < 5000; ++i) group += " OR x = " + std::to_string(i);
    group += ")";
    EXPECT_EQ(REDAString_parseSQLExpression(&tree, group.c_str(), ' ', nullptr), 1);
    EXPECT_EQ(alternativesOf(tree), 5000u);
    REDAString_freeSQLExpressionTree(&tree);
}

TEST(StringFilterTest, NumericRelations)
{
    struct Case { int opA; const char *a; const char *a2; int opB; const char *b; const char *b2; int expected; };
    // BETWEEN includes both ends: 1..4 and 4..9 share the 4, and 1..4 meets "<= 1" but not "< 1".
    // In the row with "08" and "09", reading them as octal would cut the lower bound to 0 and
    // wrongly accept the value 0.
    const Case cases[] = {
        {0, "5", nullptr, 0, "5", nullptr, 1}, {0, "5", nullptr, 0, "6", nullptr, 0},
        {2, "5", nullptr, 2, "9", nullptr, 1}, {3, "5", nullptr, 5, "1", nullptr, 1},
        {2, "5", nullptr, 3, "5", nullptr, 0}, {4, "5", nullptr, 5, "5", nullptr, 1},
        {4, "5", nullptr, 3, "5", nullptr, 0}, {6, "1", "4", 6, "4", "9", 1},
        {6, "1", "4", 6, "5", "9", 0},         {6, "1", "4", 3, "1", nullptr, 0},
        {6, "1", "4", 5, "1", nullptr, 1},     {0, "2", nullptr, 6, "1", "4", 1},
        {0, "0", nullptr, 6, "1", "4", 0},     {1, "2", nullptr, 2, "9", nullptr, 1},
        {0, "abc", nullptr, 0, "1", nullptr, 1}, {0, "", nullptr, 0, "0", nullptr, 1},
        {2, "2.5", nullptr, 3, "3", nullptr, 1}, {2, "-1", nullptr, 3, "-2", nullptr, 0},
        /* Integers past the 64-bit signed range (an unsigned field holds
         * them) cannot be told apart by the conversion: compatible. */
        {0, "18000000000000000000", nullptr, 2, "9300000000000000000", nullptr, 1},
        {6, "1", "18446744073709551615", 2, "9223372036854775807", nullptr, 1},
        {3, "-9300000000000000000", nullptr, 0, "-9400000000000000000", nullptr, 1},
        /* Decimal with leading zeros: neither octal nor cut short at an 8 or 9. */
        {0, "010", nullptr, 0, "10", nullptr, 1},
        {0, "010", nullptr, 0, "8", nullptr, 0},
        {0, "-09", nullptr, 0, "-9", nullptr, 1},
        {6, "08", "09", 0, "0", nullptr, 0},
        {2, "0099", nullptr, 3, "100", nullptr, 1},
    };
    for (const Case &c : cases) {
        // The terms live on the stack and point at literals, hence the casts. They are never
        // linked into a tree, so the freeing code never sees these strings.
        REDAStringSQLTerm a{const_cast<char *>("x"), c.opA, const_cast<char *>(c.a),
                            const_cast<char *>(c.a2), 0, nullptr};
        REDAStringSQLTerm b{const_cast<char *>("x"), c.opB, const_cast<char *>(c.b),
                            const_cast<char *>(c.b2), 0, nullptr};
        EXPECT_EQ(REDAString_isSQLNumericRelationshipIntersect(&a, &b), c.expected)
            << c.opA << " " << c.a << " / " << c.opB << " " << c.b;
        // The relation must be symmetric, so each row is run both ways round; this covers the
        // mirrored operator pairs without listing them.
        EXPECT_EQ(REDAString_isSQLNumericRelationshipIntersect(&b, &a), c.expected)
            << "swapped " << c.opA << " " << c.a << " / " << c.opB << " " << c.b;
    }
    LogCapture capture;
    // Opcode 9 lies beyond the last operator, 7, and "1.0" brings in the floating-point
    // comparison. An unknown operator has to be logged and answered with 1, the cautious result.
    REDAStringSQLTerm bad{const_cast<char *>("x"), 9, const_cast<char *>("1"), nullptr, 0, nullptr};
    REDAStringSQLTerm good{const_cast<char *>("x"), 0, const_cast<char *>("1.0"), nullptr, 0, nullptr};
    EXPECT_EQ(REDAString_isSQLNumericRelationshipIntersect(&bad, &good), 1);
    EXPECT_EQ(capture.text(),
              "REDAString_hasPatternsOnly:!FloatingPoint Comparison Intersection Logic Error\n");

    const struct { const char *text; int numeric; int floating; } numbers[] = {
        {"12", 1, 0}, {"-12", 1, 0}, {"1.5", 1, 1}, {"1e5", 1, 1}, {"", 1, 0},
        {"1.2.3", 0, 0}, {"+-1", 0, 0}, {"1e5e", 0, 0}, {"0x10", 0, 0}, {"'1'", 0, 0}};
    for (const auto &c : numbers) {
        // Starts at a value that is neither 0 nor 1, so a numeric text for which the flag is never
        // written fails the check below.
        int floating = -1;
        EXPECT_EQ(REDAString_isNumeric(c.text, &floating), c.numeric) << c.text;
        // For text that is not numeric the flag is left unchecked, so nothing here promises its
        // value in that case.
        if (c.numeric) {
            EXPECT_EQ(floating, c.floating) << c.text;
        }
    }
}

}  // namespace
