/*
 * Tests the XML text helpers: expansion of $(NAME) references in place, trimming, reading of
 * attribute lists, the attribute descriptor and the indentation of saved output. The expansion
 * tests set variables through Env and call expand, which hands back the buffer even after a
 * failure, so both the result and what a failure leaves behind are checked. The descriptor tests
 * follow a list from the caller's array to the inline arrays and on to the heap, watching who owns
 * each value. Expected texts are compared in full where possible, and LogCapture shows which
 * failures are reported and which are silent.
 */
#include "xml/Helper.h"

#include "platform/Utility.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

/* Sets environment variables for one test and removes them after. */
class Env {
public:
    // Runs also when an ASSERT leaves the test early. Variables are removed and not put back to an
    // earlier value, so tests should use names that nothing else needs.
    ~Env()
    {
        for (const std::string &name : names_) unsetenv(name.c_str());
    }
    void set(const std::string &name, const std::string &value)
    {
        // The last argument replaces an existing value, so a test may set the same name again. The
        // name is then listed twice, which does no harm, as unsetenv accepts a name that is
        // already gone.
        setenv(name.c_str(), value.c_str(), 1);
        names_.push_back(name);
    }

private:
    std::vector<std::string> names_;
};

/* Expands text in a buffer of the size the expansion requires. */
bool expand(const std::string &text, std::string *out)
{
    // Expansion writes into the buffer it reads, so the buffer must have room for the longest
    // result and its terminator, not just for text. The zero fill terminates the copied text. The
    // copy itself is unchecked: text must not be longer than JIXXML_TEXT_MAX_LENGTH.
    std::vector<char> buffer(JIXXML_TEXT_MAX_LENGTH + 1, '\0');
    std::copy(text.begin(), text.end(), buffer.begin());
    // Null means failure, but the buffer is still a terminated string and is passed on, so that
    // callers can check where it was cut.
    char *result = JIXXMLHelper_expandEnvironmentVariables(buffer.data());
    *out = buffer.data();
    return result != nullptr;
}

TEST(HelperTest, ExpansionCases)
{
    Env env;
    env.set("JIXT_A", "alpha");
    env.set("JIXT_EMPTY", "");
    env.set("JIXT_NESTED", "<$(JIXT_A)>");
    // Has no dollar sign of its own. In "$$(JIXT_PAREN)" the first dollar stays, the value follows
    // it and together they read "$(JIXT_A)", which must be expanded in turn to "alpha".
    env.set("JIXT_PAREN", "(JIXT_A)");
    /* The nesting cap is on depth: a value may hold any number of
     * references side by side, and a chain of values is followed down to
     * the cap and no further. */
    std::string sideBySide, hundred;
    for (int i = 0; i < 100; ++i) {
        sideBySide += "$(JIXT_A)";
        hundred += "alpha";
    }
    env.set("JIXT_MANY", sideBySide);
    // Takes 1 + 2 + 200 = 203 substitutions but nests only three deep, so a cap on the total
    // number would show up here.
    env.set("JIXT_MANY_TWICE", "<$(JIXT_MANY)|$(JIXT_MANY)>");
    const int depth = JIXXML_EXPANSION_MAX_NESTED_SUBSTITUTIONS;
    // Each variable refers to the next one and the last holds "z". With a cap of 3 the links would
    // run from 0 to 4: starting at 1 passes through three nested values (2, 3 and 4) and succeeds,
    // while starting at 0 needs four and fails.
    for (int i = 0; i <= depth; ++i) {
        env.set("JIXT_CHAIN" + std::to_string(i), "$(JIXT_CHAIN" + std::to_string(i + 1) + ")");
    }
    env.set("JIXT_CHAIN" + std::to_string(depth + 1), "z");
    struct Case {
        const char *name;
        std::string text;
        bool ok;
        // Content of the buffer afterwards, on failure too.
        std::string result;
    };
    // Failures leave different texts. An unclosed reference leaves the input as it was, whereas an
    // undefined variable or a chain that is too deep cuts the text where the reference began: "a"
    // in one case and nothing in the other, whose reference is at the start.
    const std::vector<Case> cases = {
        {"no reference", "plain text", true, "plain text"},
        {"one reference", "x$(JIXT_A)y", true, "xalphay"},
        {"two references", "$(JIXT_A)-$(JIXT_A)", true, "alpha-alpha"},
        {"empty value removes", "a$(JIXT_EMPTY)b", true, "ab"},
        {"nested value", "[$(JIXT_NESTED)]", true, "[<alpha>]"},
        {"reference formed across the boundary", "$$(JIXT_PAREN)", true, "alpha"},
        {"no closing parenthesis", "a$(JIXT_A", false, "a$(JIXT_A"},
        {"undefined", "a$(JIXT_UNDEFINED)b", false, "a"},
        {"references side by side in a value", "[$(JIXT_MANY)]", true, "[" + hundred + "]"},
        {"two levels of them", "$(JIXT_MANY_TWICE)", true, "<" + hundred + "|" + hundred + ">"},
        {"chain as deep as the cap", "$(JIXT_CHAIN1)", true, "z"},
        {"chain one deeper", "$(JIXT_CHAIN0)", false, ""},
    };
    for (const Case &c : cases) {
        LogCapture log;
        std::string out;
        EXPECT_EQ(expand(c.text, &out), c.ok) << c.name << ": " << log.text();
        EXPECT_EQ(out, c.result) << c.name;
    }
}

TEST(HelperTest, UndefinedVariableMessage)
{
    LogCapture log;
    std::string out;
    EXPECT_FALSE(expand("$(JIXT_NOT_THERE)", &out));
    EXPECT_TRUE(log.contains("Undefined environment variable JIXT_NOT_THERE\n"))
        << log.text();
    // Without this the message of the first expansion would still be there. An unclosed reference
    // fails without logging a line.
    log.clear();
    EXPECT_FALSE(expand("$(JIXT_NOT_CLOSED", &out));
    EXPECT_TRUE(log.lines().empty());
}

TEST(HelperTest, LengthLimitIsExact)
{
    Env env;
    env.set("JIXT_BIG", std::string(4095, 'v'));
    const std::string reference = "$(JIXT_BIG)";
    // Leaves exactly 4095 characters for the value, so filler and value together reach the limit
    // and one more filler character goes over it.
    const size_t fits = JIXXML_TEXT_MAX_LENGTH - 4095;
    LogCapture log;
    std::string out;
    EXPECT_TRUE(expand(std::string(fits, 'f') + reference, &out));
    EXPECT_EQ(out.size(), static_cast<size_t>(JIXXML_TEXT_MAX_LENGTH));
    EXPECT_TRUE(log.debugLines().empty());

    EXPECT_FALSE(expand(std::string(fits + 1, 'f') + reference, &out));
    EXPECT_EQ(out, std::string(fits + 1, 'f')); /* cut at the reference */
    const std::vector<std::string> debug = log.debugLines();
    // Must be an ASSERT, since the next check reads the first element.
    ASSERT_EQ(debug.size(), 1u);
    EXPECT_EQ(debug[0],
              "JIXXMLHelper_expandEnvironmentVariables: value of 'JIXT_BIG' "
              "too long\n");

    /* A value longer than the 4095 characters taken for one variable fails
     * rather than going in cut. */
    env.set("JIXT_HUGE", std::string(4096, 'v'));
    log.clear();
    // The result would be far below the total limit, so it is the limit for a single value that
    // fails here. Only the "<" before the reference remains.
    EXPECT_FALSE(expand("<$(JIXT_HUGE)>", &out)) << out.size();
    EXPECT_EQ(out.size(), 1u); /* cut at the reference */
    EXPECT_EQ(log.debugLines(), std::vector<std::string>{"JIXXMLHelper_expandEnvironmentVariables: "
                                                         "value of 'JIXT_HUGE' too long\n"});
}

/* A variable whose value is a reference to itself (or a cycle of two)
 * would be replaced without end; the nesting cap stops it with a message. */
TEST(HelperTest, SelfReferenceStopsWithMessage)
{
    Env env;
    env.set("JIXT_SELF", "$(JIXT_SELF)");
    env.set("JIXT_PING", "$(JIXT_PONG)");
    // The x makes the text grow on every round of the cycle, while JIXT_SELF keeps its length, so
    // a length check alone would not stop both.
    env.set("JIXT_PONG", "x$(JIXT_PING)");
    env.set("JIXT_A", "a");
    // The expected message ends in "JIXT_" because the reference at which a cycle is stopped
    // depends on the cap.
    for (const char *text : {"before $(JIXT_SELF) after", "$(JIXT_PING)"}) {
        LogCapture log;
        std::string out;
        EXPECT_FALSE(expand(text, &out)) << text;
        EXPECT_TRUE(log.contains(
            "!too many nested environment variable references at JIXT_"))
            << log.text();
    }
    /* Many references that are not nested are not capped. */
    std::string many;
    // The 500 references sit in the text itself, each at the first level, and must all be
    // replaced.
    for (int i = 0; i < 500; ++i) many += "$(JIXT_A)";
    std::string out;
    EXPECT_TRUE(expand(many, &out));
    EXPECT_EQ(out, std::string(500, 'a'));
}

TEST(HelperTest, TrimAndSpace)
{
    struct Case {
        std::string in, out;
    };
    // Covers an empty string and one of spaces and tabs only, where both ends of the trim meet.
    // Spaces between words stay.
    const std::vector<Case> cases = {
        {"", ""}, {" \t \t", ""}, {"word", "word"},
        {"  two words \n\r", "two words"}, {"\vx\f", "x"},
    };
    for (const Case &c : cases) {
        // The trim gets a writable copy with its own terminator, because a vector built from a
        // string's characters has none.
        std::vector<char> buffer(c.in.begin(), c.in.end());
        buffer.push_back('\0');
        EXPECT_EQ(std::string(JIXXMLHelper_strTrim(buffer.data())), c.out)
            << "'" << c.in << "'";
    }
    EXPECT_NE(JIXXMLHelper_isspace(' '), 0);
    EXPECT_NE(JIXXMLHelper_isspace('\v'), 0);
    EXPECT_EQ(JIXXMLHelper_isspace('a'), 0);
    // 1000 lies outside the range of unsigned char, for which the standard isspace is undefined;
    // the helper has to answer 0.
    EXPECT_EQ(JIXXMLHelper_isspace(1000), 0);
}

TEST(HelperTest, AttributeListReaders)
{
    // Names and values alternate up to a null, so six strings count as 3 attributes. The name that
    // occurs twice gives its first value.
    const char *list[] = {"name", "first", "kind", "k", "name", "second",
                          nullptr};
    const char *empty[] = {nullptr};
    EXPECT_EQ(JIXXMLHelper_getAttributeCount(list), 3);
    EXPECT_EQ(JIXXMLHelper_getAttributeCount(empty), 0);
    EXPECT_STREQ(JIXXMLHelper_getAttribute(list, "name"), "first");
    EXPECT_STREQ(JIXXMLHelper_getAttribute(list, "kind"), "k");
    EXPECT_EQ(JIXXMLHelper_getAttribute(list, "other"), nullptr);
    EXPECT_EQ(JIXXMLHelper_getAttribute(empty, "name"), nullptr);
}

// Copies a null-terminated list, names and values in one row, so that lists compare by content and
// not by pointer.
std::vector<std::string> pairs(const char **list)
{
    std::vector<std::string> out;
    for (int i = 0; list[i] != nullptr; ++i) out.push_back(list[i]);
    return out;
}

TEST(HelperTest, DescriptorReferencesCopiesAndGrows)
{
    Env env;
    env.set("JIXT_V", "value");
    {
        const char *plain[] = {"a", "1", "b", "2", nullptr};
        JIXXMLAttributeDescriptor d{};
        ASSERT_TRUE(JIXXMLAttributeDescriptor_initialize(&d, plain));
        EXPECT_TRUE(JIXXMLAttributeDescriptor_isReferencedAttributeList(&d));
        // With nothing to expand the descriptor returns the caller's own array. That array must
        // therefore live as long as the descriptor refers to it.
        EXPECT_EQ(JIXXMLAttributeDescriptor_getAttributeList(&d), plain);
        const char *pair[2] = {"c", "3"};
        // The caller's array has 5 slots, while three pairs and the null need 7, so the descriptor
        // has to move to storage of its own before it can add.
        ASSERT_TRUE(JIXXMLAttributeDescriptor_addAttribute(&d, pair));
        EXPECT_FALSE(JIXXMLAttributeDescriptor_isReferencedAttributeList(&d));
        EXPECT_EQ(pairs(JIXXMLAttributeDescriptor_getAttributeList(&d)),
                  (std::vector<std::string>{"a", "1", "b", "2", "c", "3"}));
        JIXXMLAttributeDescriptor_finalize(&d);
        EXPECT_EQ(d.initMarker, 0);
    }
    {
        // One reference is enough to give up the caller's array, as the expanded value needs a
        // place. Five pairs just fit inline.
        const char *five[] = {"a", "1", "b", "$(JIXT_V)!", "c", "3",
                              "d", "4", "e", "5", nullptr};
        JIXXMLAttributeDescriptor d{};
        ASSERT_TRUE(JIXXMLAttributeDescriptor_initialize(&d, five));
        EXPECT_EQ(d.inlineInUse, 1);
        EXPECT_EQ(pairs(JIXXMLAttributeDescriptor_getAttributeList(&d)),
                  (std::vector<std::string>{"a", "1", "b", "value!", "c", "3",
                                            "d", "4", "e", "5"}));
        /* A sixth attribute moves the pairs to the heap, in order. */
        const char *pair[2] = {"f", "6"};
        ASSERT_TRUE(JIXXMLAttributeDescriptor_addAttribute(&d, pair));
        EXPECT_EQ(d.inlineInUse, 0);
        EXPECT_EQ(pairs(JIXXMLAttributeDescriptor_getAttributeList(&d)),
                  (std::vector<std::string>{"a", "1", "b", "value!", "c", "3",
                                            "d", "4", "e", "5", "f", "6"}));
        JIXXMLAttributeDescriptor_finalize(&d);
    }
    {
        // Six pairs do not fit inline, so initialize goes straight to the heap. The references are
        // in the first and last pair to cover both ends of the list.
        const char *six[] = {"a", "$(JIXT_V)", "b", "2", "c", "3", "d", "4",
                             "e", "5", "f", "x$(JIXT_V)", nullptr};
        JIXXMLAttributeDescriptor d{};
        ASSERT_TRUE(JIXXMLAttributeDescriptor_initialize(&d, six));
        EXPECT_EQ(d.inlineInUse, 0);
        EXPECT_EQ(pairs(JIXXMLAttributeDescriptor_getAttributeList(&d)),
                  (std::vector<std::string>{"a", "value", "b", "2", "c", "3",
                                            "d", "4", "e", "5", "f",
                                            "xvalue"}));
        JIXXMLAttributeDescriptor_finalize(&d);
    }
    {
        LogCapture log;
        const char *bad[] = {"a", "$(JIXT_V)", "b", "$(JIXT_NOT_SET)", nullptr};
        JIXXMLAttributeDescriptor d{};
        // The first value has already been expanded when the second fails. Initialize must release
        // that copy itself: the marker is back at 0 and no finalize follows.
        EXPECT_FALSE(JIXXMLAttributeDescriptor_initialize(&d, bad));
        EXPECT_EQ(d.initMarker, 0);
        EXPECT_TRUE(log.contains(
            "JIXXMLAttributeDescriptor_initialize:!expand environment "
            "variables\n"))
            << log.text();
    }
}

/* Room made ahead moves a short list to the heap arrays; the attributes
 * added into that room stay there, with every expanded value still owned
 * (LeakSanitizer reports the arrays or a copy that is dropped). */
TEST(HelperTest, DescriptorKeepsRoomMadeAhead)
{
    Env env;
    env.set("JIXT_V", "value");
    struct Case {
        const char *name;
        std::vector<const char *> attributes; /* name, value, ... */
        int room;                             /* made before the adds */
        int adds;
        std::vector<std::string> expected;
        int ownedAt; /* pair whose value is an owned copy, or -1 */
    };
    // The first three cases end with four pairs, which would also fit inline, so they show that
    // the list does not move back. The last starts with 1 pair, asks for room 5 and adds 6, which
    // makes 7 pairs, more than the list and the room account for.
    const std::vector<Case> cases = {
        {"inline list with a copy", {"a", "$(JIXT_V)", "b", "2", "c", "3"}, 3, 1,
         {"a", "value", "b", "2", "c", "3", "x0", "y0"}, 0},
        {"inline list, two adds", {"a", "1", "b", "<$(JIXT_V)>"}, 4, 2,
         {"a", "1", "b", "<value>", "x0", "y0", "x1", "y1"}, 1},
        {"referenced list", {"a", "1", "b", "2"}, 4, 2,
         {"a", "1", "b", "2", "x0", "y0", "x1", "y1"}, -1},
        {"room beyond the inline arrays filled", {"a", "$(JIXT_V)"}, 5, 6,
         {"a", "value", "x0", "y0", "x1", "y1", "x2", "y2", "x3", "y3", "x4",
          "y4", "x5", "y5"},
         0},
    };
    const char *names[] = {"x0", "x1", "x2", "x3", "x4", "x5"};
    const char *values[] = {"y0", "y1", "y2", "y3", "y4", "y5"};
    for (const Case &c : cases) {
        // Lives for the whole round, because a list without references is used in place until room
        // is made.
        std::vector<const char *> list = c.attributes;
        list.push_back(nullptr);
        JIXXMLAttributeDescriptor d{};
        ASSERT_TRUE(JIXXMLAttributeDescriptor_initialize(&d, list.data())) << c.name;
        ASSERT_TRUE(JIXXMLAttributeDescriptor_increaseAttributeListSize(&d, c.room)) << c.name;
        EXPECT_EQ(d.inlineInUse, 0) << c.name;
        for (int i = 0; i < c.adds; ++i) {
            // The array goes out of scope after each add, so the descriptor must keep the two
            // string pointers and not the address of pair.
            const char *pair[2] = {names[i], values[i]};
            ASSERT_TRUE(JIXXMLAttributeDescriptor_addAttribute(&d, pair)) << c.name;
        }
        EXPECT_EQ(pairs(JIXXMLAttributeDescriptor_getAttributeList(&d)), c.expected) << c.name;
        const int count = static_cast<int>(c.expected.size() / 2);
        for (int i = 0; i < count; ++i) {
            // Only an expanded value is the descriptor's to free. The others point to string
            // literals, where a flag set by mistake would free memory that was not allocated, and
            // a lost flag would leak the copy.
            EXPECT_EQ(d.ownedFlags[i], i == c.ownedAt ? 1 : 0) << c.name << ", pair " << i;
        }
        JIXXMLAttributeDescriptor_finalize(&d);
    }
}

TEST(HelperTest, SaveContextThreeWayRule)
{
    JIXXMLSaveContext context;
    ASSERT_EQ(JIXXMLSaveContext_initialize(&context), 1);
    EXPECT_EQ(context.file, nullptr);
    EXPECT_EQ(context.buffer, nullptr);

    /* Counting only. */
    context.indentLevel = 3;
    // With neither file nor buffer nothing is written and only the length grows, by 4 for each
    // level: 3 levels give 12. Level 0 and negative levels add nothing.
    JIXXMLSaveContext_indent(&context);
    EXPECT_EQ(context.length, 12);
    context.indentLevel = 0;
    JIXXMLSaveContext_indent(&context);
    context.indentLevel = -2;
    JIXXMLSaveContext_indent(&context);
    EXPECT_EQ(context.length, 12);

    /* A buffer with room, then one that is cut, then one that is full. */
    char buffer[16];
    // The filler is not zero, so a terminator that was not written would show in the comparisons
    // below.
    std::memset(buffer, 'z', sizeof buffer);
    // Also sets the length back to 0; the 12 counted above would otherwise be added to the 8
    // expected next.
    JIXXMLSaveContext_initialize(&context);
    context.buffer = buffer;
    context.capacity = sizeof buffer;
    context.indentLevel = 2;
    JIXXMLSaveContext_indent(&context);
    EXPECT_EQ(context.length, 8);
    EXPECT_EQ(std::string(buffer), std::string(8, ' '));
    JIXXMLSaveContext_indent(&context); /* 8 more do not fit in 8 left */
    // The length counts what was asked for, not what was stored. Of the 16 bytes one is kept for
    // the terminator, so only 15 spaces are in the buffer.
    EXPECT_EQ(context.length, 16);
    EXPECT_EQ(std::string(buffer), std::string(15, ' '));
    JIXXMLSaveContext_indent(&context); /* full: counted only */
    // The length goes on past the capacity, so a caller can tell that the output was cut and how
    // much space it needs.
    EXPECT_EQ(context.length, 24);
    EXPECT_EQ(std::string(buffer), std::string(15, ' '));

    /* A file. */
    FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    JIXXMLSaveContext_initialize(&context);
    context.file = file;
    context.indentLevel = 1;
    JIXXMLSaveContext_indent(&context);
    EXPECT_EQ(context.length, 4);
    // A stream that was written to must be repositioned before it is read, and the read has to
    // start at the first byte.
    std::rewind(file);
    char read[8] = {};
    // Asks for 8 bytes and must get 4, which shows that nothing else was written. The zeroed array
    // leaves the text terminated.
    EXPECT_EQ(std::fread(read, 1, sizeof read, file), 4u);
    EXPECT_STREQ(read, "    ");
    // The test closes the file it opened, and finalize must still succeed afterwards.
    std::fclose(file);
    EXPECT_EQ(JIXXMLSaveContext_finalize(&context), 1);
}

}  // namespace
