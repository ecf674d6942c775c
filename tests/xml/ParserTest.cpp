/*
 * Drives the XML parser from input to finished tree: documents go in as lists of string fragments
 * or as files, and the tests check the returned tree, the parser's status, the logged messages and
 * the create and delete calls recorded by the test classes. The fixture registers three element
 * classes, from which most documents are built. A parse without a root argument yields a new tree
 * that the test must free, while a parse given an existing root extends that tree. Comparing the
 * numbers of creations and deletions at the end shows whether a failed or freed document left
 * objects behind. The later tests turn to external entities, very long tokens, entity expansion
 * and deep nesting.
 */
#include "xml/Infrastructure.h"

#include "support/LogCapture.h"
#include "support/TestTiming.h"
#include "XmlTestClasses.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

namespace {

using xmltest::Fixture;
using xmltest::TempFile;
using xmltest::node;
using xmltest::shape;

class ParserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The second argument lets a class re-open an existing object of the same name, the third
        // lets it manage a document's outermost element. With neither, item refuses duplicates and
        // cannot be the root.
        fixture.add("root", 0, 1);
        fixture.add("item");
        fixture.add("lib", 1);
    }
    Fixture fixture;
};

const char kDocument[] =
    "<?xml version=\"1.0\"?>\n"
    "<root name=\"r\" version=\"7.1\">\n"
    "  <lib name=\"l\">\n"
    "    <item name=\"a\">  hello  </item>\n"
    "    <item name=\"b\"><x>inner</x>tail</item>\n"
    "  </lib>\n"
    "</root>\n";

TEST_F(ParserTest, StringBuildsTree)
{
    JIXXMLObject *root = fixture.parse({kDocument});
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(fixture.status(), 0);
    EXPECT_EQ(JIXXMLParser_getRoot(fixture.parser()), root);
    EXPECT_EQ(shape(root), "r(l(a,b))");
    JIXXMLObject *a = JIXXMLObject_lookUp(root, "::l::a");
    JIXXMLObject *b = JIXXMLObject_lookUp(root, "::l::b");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(node(a)->text, "hello");
    EXPECT_EQ(node(b)->text, "tail"); /* only the text after the last child */
    EXPECT_STREQ(JIXXMLParser_getLastXmlVersion(fixture.parser()), "7.1");
    /* The classless child x went to b's class. */
    const std::vector<std::string> &events = fixture.recorder.events;
    // x has no class of its own, so its start and end are reported to the class of the enclosing
    // object b. The text "inner" travels with x's end event, which is why b's own text is just
    // "tail".
    EXPECT_NE(std::find(events.begin(), events.end(), "start x in b line 5"),
              events.end());
    EXPECT_NE(std::find(events.begin(), events.end(),
                        "end x of b text 'inner' line 5"),
              events.end());
    fixture.free(root);
    // Freeing the tree must also clear the parser's pointer to it, or getRoot() would hand out
    // freed memory.
    EXPECT_EQ(JIXXMLParser_getRoot(fixture.parser()), nullptr);
    EXPECT_EQ(fixture.recorder.newCalls, fixture.recorder.deleteCalls);
}

TEST_F(ParserTest, EverySplitParsesTheSame)
{
    const std::string document = kDocument;
    // Cuts the document in three, at i and at j. The first cut visits every position, so it falls
    // inside each tag, name, value and text; the second moves on from it in steps of seven. Where
    // i equals j the middle fragment is empty, and i at 0 or at the end gives empty outer
    // fragments.
    for (size_t i = 0; i <= document.size(); ++i) {
        for (size_t j = i; j <= document.size(); j += 7) {
            JIXXMLObject *root =
                fixture.parse({document.substr(0, i), document.substr(i, j - i),
                               document.substr(j)});
            ASSERT_NE(root, nullptr) << i << "," << j;
            EXPECT_EQ(shape(root), "r(l(a,b))") << i << "," << j;
            EXPECT_EQ(node(JIXXMLObject_lookUp(root, "::l::a"))->text, "hello");
            fixture.free(root);
        }
    }
}

TEST_F(ParserTest, FileInChunks)
{
    std::string document = "<root name=\"r\">\n";
    for (int i = 0; i < 400; ++i) {
        document += "  <item name=\"i" + std::to_string(i) + "\">text " +
                    std::to_string(i) + "</item>\n";
    }
    document += "</root>\n";
    // Guards the premise of the test: a file that fits into one chunk would never have an element
    // cut by a chunk border.
    ASSERT_GT(document.size(), 5u * JIXXML_FILE_CHUNK_SIZE);
    TempFile file(document);
    // Blanks and tabs around the path have to be stripped, since no file of the padded name
    // exists.
    const std::string padded = " \t" + file.path() + "\t ";
    JIXXMLObject *root = JIXXMLParser_parseFromFile(
        fixture.parser(), nullptr, 0, padded.c_str(), nullptr, nullptr);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(JIXXMLObject_getChildCount(root), 400);
    // The last item is the one to look at: it is right if no chunk was lost or repeated on the
    // way.
    EXPECT_EQ(node(JIXXMLObject_getLastChild(root))->text, "text 399");
    fixture.free(root);

    LogCapture log;
    EXPECT_EQ(JIXXMLParser_parseFromFile(fixture.parser(), nullptr, 0,
                                         "/nonexistent/x.xml", nullptr,
                                         nullptr),
              nullptr);
    EXPECT_TRUE(log.contains("!open XML file\n")) << log.text();
}

TEST_F(ParserTest, FileErrorsNameTheFileAndLine)
{
    TempFile file("<root name=\"r\">\n<item name=\"a\">\n</root>\n");
    LogCapture log;
    EXPECT_EQ(JIXXMLParser_parseFromFile(fixture.parser(), nullptr, 0,
                                         file.path().c_str(), nullptr, nullptr),
              nullptr);
    EXPECT_EQ(fixture.status(), 1);
    EXPECT_TRUE(log.contains("Parse error at line 3: mismatched tag\n"))
        << log.text();
    EXPECT_TRUE(log.contains("Parse error in file '" + file.path() + "'\n"));
    EXPECT_EQ(fixture.recorder.newCalls, fixture.recorder.deleteCalls);
}

TEST_F(ParserTest, RootWithoutClassOrRootFlag)
{
    {
        LogCapture log;
        // Neither tag has a class, so no object is made that could be the root. The string and the
        // file entry points each word this error in their own way, hence the two blocks.
        EXPECT_EQ(fixture.parse({"<unknown><x/></unknown>"}),
                  nullptr);
        EXPECT_TRUE(log.contains(
            "error parsing XML string: there is not extension class to manage "
            "the root object\n"))
            << log.text();
    }
    {
        TempFile file("<unknown/>");
        LogCapture log;
        EXPECT_EQ(JIXXMLParser_parseFromFile(fixture.parser(), nullptr, 0,
                                             file.path().c_str(), nullptr,
                                             nullptr),
                  nullptr);
        EXPECT_TRUE(log.contains(
            "error parsing XML file: there is no extension class to manage "
            "the root object\n"))
            << log.text();
    }
    {
        LogCapture log;
        // Here the tag does have a class, but one registered without the root flag, so it is
        // refused at its start tag with a different message.
        EXPECT_EQ(fixture.parse({"<item name=\"a\"/>"}), nullptr);
        EXPECT_TRUE(log.contains("JIXXMLParser_onStartTag:Parse error at line "
                                 "1: Unexpected root tag\n"))
            << log.text();
    }
    EXPECT_EQ(fixture.recorder.newCalls, fixture.recorder.deleteCalls);
}

TEST_F(ParserTest, GeneratedNamesDiffer)
{
    // Two items without a name under one parent would clash as duplicates if the parser did not
    // generate a name for each.
    JIXXMLObject *root =
        fixture.parse({"<root name=\"r\"><item/><item/></root>"});
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(JIXXMLObject_getChildCount(root), 2);
    const std::string first =
        JIXXMLObject_getName(JIXXMLObject_getFirstChild(root));
    const std::string second =
        JIXXMLObject_getName(JIXXMLObject_getLastChild(root));
    EXPECT_NE(first, second);
    EXPECT_EQ(first.rfind("anonymous_", 0), 0u);
    fixture.free(root);
}

/* The counter lives as long as the parser; at the top of its range it
 * wraps, and the names it makes go on differing (a name repeats only once
 * the counter has gone all the way round). */
TEST_F(ParserTest, GeneratedNamesGoOnPastTheCounterLimit)
{
    // The root has a name, so just the three items draw on the counter: it steps to INT32_MAX,
    // then INT32_MIN, then INT32_MIN + 1. That all three became children already means their names
    // differ, as a duplicate would have been refused.
    fixture.parser()->anonymousCounter = INT32_MAX - 1;
    JIXXMLObject *root = fixture.parse({"<root name=\"r\"><item/><item/><item/></root>"});
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(JIXXMLObject_getChildCount(root), 3);
    EXPECT_EQ(fixture.parser()->anonymousCounter, INT32_MIN + 1);
    const JIXXMLObject *first = JIXXMLObject_getFirstChild(root);
    const JIXXMLObject *second = JIXXMLObject_getNextSibling(first);
    const JIXXMLObject *third = JIXXMLObject_getNextSibling(second);
    EXPECT_NE(std::string(JIXXMLObject_getName(first)), JIXXMLObject_getName(third));
    EXPECT_NE(std::string(JIXXMLObject_getName(second)), JIXXMLObject_getName(third));
    fixture.free(root);
}

TEST_F(ParserTest, ReopenMergesSameNamedElements)
{
    // The second lib x creates no object; its item b goes into the one made for the first, which
    // gives x(a,b).
    JIXXMLObject *root = fixture.parse(
        {"<root name=\"r\"><lib name=\"x\"><item name=\"a\"/></lib>"
         "<lib name=\"x\"><item name=\"b\"/></lib>"
         "<item name=\"c\"/></root>"});
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(shape(root), "r(x(a,b),c)");
    int libEnds = 0, libNews = 0;
    for (const std::string &e : fixture.recorder.events) {
        // Compared by prefix because the event goes on with the text and line. The end operation
        // runs per element and not per object, so one lib object sees two ends.
        if (e.rfind("end lib of x", 0) == 0) ++libEnds;
        if (e == "new lib") ++libNews;
    }
    EXPECT_EQ(libNews, 1);
    EXPECT_EQ(libEnds, 2);

    /* A duplicate name of a class that does not reopen is refused. */
    LogCapture log;
    EXPECT_EQ(fixture.parse({"<root name=\"r2\"><item name=\"a\"/>"
                             "<item name=\"a\"/></root>"}),
              nullptr);
    EXPECT_TRUE(log.contains("Parse error at line 1: XML object could not be "
                             "added to the DOM\n"))
        << log.text();
    // The failed parse of r2 left this earlier tree alone, so it is still the test's to free, and
    // the counts can match only after that.
    fixture.free(root);
    EXPECT_EQ(fixture.recorder.newCalls, fixture.recorder.deleteCalls);
}

/* A re-opening element only merges into an object of its own class: an
 * element taking the name of an object of another class is a duplicate, and
 * the object never stays open past its element to collect later siblings. */
TEST_F(ParserTest, ReopenNeverTakesAnObjectOfAnotherClass)
{
    JIXXMLObject *root = fixture.parse({"<root name=\"r\"><item name=\"x\"/></root>"});
    ASSERT_NE(root, nullptr);
    LogCapture log;
    // x exists as an item, so lib x can neither merge into it nor be added beside it. The parse
    // stops there: z is never added and the tree passed in keeps its shape.
    EXPECT_EQ(fixture.parse({"<root><lib name=\"x\"/><item name=\"z\"/></root>"}, root), nullptr);
    EXPECT_TRUE(log.contains("XML object could not be added to the DOM\n")) << log.text();
    EXPECT_EQ(shape(root), "r(x)");
    fixture.free(root);
    EXPECT_EQ(fixture.recorder.newCalls, fixture.recorder.deleteCalls);

    // The next clash logs the same message, so without this the earlier one would satisfy the
    // check.
    log.clear();
    EXPECT_EQ(fixture.parse({"<root name=\"r\"><item name=\"x\"/><lib name=\"x\"/>"
                             "<item name=\"z\"/></root>"}),
              nullptr);
    EXPECT_TRUE(log.contains("XML object could not be added to the DOM\n")) << log.text();
    EXPECT_EQ(fixture.recorder.newCalls, fixture.recorder.deleteCalls);
}

TEST_F(ParserTest, SecondDocumentExtendsTreeAndKeepsItOnFailure)
{
    JIXXMLObject *root = fixture.parse(
        {"<root name=\"r\"><lib name=\"x\"><item name=\"a\"/></lib></root>"});
    ASSERT_NE(root, nullptr);
    // With a root passed in, the document's outermost element stands for that existing object and
    // needs no name. lib x merges into the x already there, and c is appended.
    JIXXMLObject *again = fixture.parse(
        {"<root><lib name=\"x\"><item name=\"b\"/></lib><item name=\"c\"/>"
         "</root>"},
        root);
    EXPECT_EQ(again, root);
    EXPECT_EQ(shape(root), "r(x(a,b),c)");

    LogCapture log;
    // The class refuses to create e because of its fail attribute. The tree that was passed in
    // survives the error, and d, which was complete before it, stays in the tree.
    EXPECT_EQ(fixture.parse({"<root><lib name=\"x\"><item name=\"d\"/>"
                             "<item name=\"e\" fail=\"1\"/></lib></root>"},
                            root),
              nullptr);
    EXPECT_TRUE(log.contains(
        "Parse error at line 1: Error processing tag 'item'\n"))
        << log.text();
    EXPECT_EQ(shape(root), "r(x(a,b,d),c)");
    EXPECT_EQ(JIXXMLParser_getRoot(fixture.parser()), root);
    fixture.free(root);
    // The refused creation of e was counted as a new call but gave no object to delete, so
    // deletions trail by one.
    EXPECT_EQ(fixture.recorder.newCalls - 1, fixture.recorder.deleteCalls);
}

TEST_F(ParserTest, FailedParseDeletesWhatItCreated)
{
    // Each document gets at least one object made before it fails: by a refused creation, by a
    // second outermost element, by an undefined variable, or by an end tag that does not match
    // rob.
    const std::vector<std::string> documents = {
        "<root name=\"r\"><lib name=\"l\"><item name=\"a\"/>"
        "<item fail=\"1\"/></lib></root>",
        /* junk after the root element: the finished root goes too */
        "<root name=\"r\"><item name=\"a\"/></root><root name=\"s\"/>",
        "<root name=\"r\"><item name=\"a\">$(JIXT_UNDEFINED_VARIABLE)</item>"
        "</root>",
        /* a classless root: the first lib became the root and the second
         * re-opened it before the document failed */
        "<rob><lib><item name=\"a\"/></lib><lib><item name=\"b\"/></lib>"
        "</root>",
    };
    for (const std::string &document : documents) {
        // A fixture of its own for each document, so that the counts start at zero and no root
        // from the round before is left in the parser.
        Fixture f;
        f.add("root", 0, 1);
        f.add("item");
        f.add("lib", 1);
        LogCapture log;
        EXPECT_EQ(f.parse({document}), nullptr) << document;
        EXPECT_EQ(f.status(), 1) << document;
        EXPECT_EQ(JIXXMLParser_getRoot(f.parser()), nullptr) << document;
        // Without this check a document that created nothing would pass the comparison below with
        // zero on both sides.
        EXPECT_GT(f.recorder.newCalls, 0) << document;
        // A document containing "fail" has one creation that was counted but returned no object,
        // so one deletion fewer is due.
        EXPECT_EQ(f.recorder.deleteCalls,
                  f.recorder.newCalls - (document.find("fail") !=
                                                 std::string::npos
                                             ? 1
                                             : 0))
            << document;
    }
}

TEST_F(ParserTest, TextLimit)
{
    const std::string limit(JIXXML_TEXT_MAX_LENGTH, 't');
    JIXXMLObject *root =
        fixture.parse({"<root name=\"r\"><item name=\"a\">", limit,
                       "</item></root>"});
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(node(JIXXMLObject_getFirstChild(root))->text.size(),
              limit.size());
    fixture.free(root);

    LogCapture log;
    EXPECT_EQ(fixture.parse({"<root name=\"r\">\n<item name=\"a\">", limit,
                             "t</item></root>"}),
              nullptr);
    EXPECT_TRUE(log.contains("JIXXMLParser_onCharacterData:Internal error "
                             "while parsing line 2: text too long\n"))
        << log.text();
}

TEST_F(ParserTest, LineNumberInstructions)
{
    // The fragments are parsed as one document, and expected is the line that the error message
    // must give for the failing item.
    struct Case {
        const char *name;
        std::vector<std::string> fragments;
        const char *expected;
    };
    const std::string bad = "<item name=\"z\" fail=\"1\"/>\n";
    const std::vector<Case> cases = {
        {"no instruction", {"<root name=\"r\">\n\n\n\n\n\n", bad}, "line 7:"},
        {"data 100 on line 5",
         {"<root name=\"r\">\n\n\n\n<?jix-linenumber 100?>\n\n", bad},
         "line 101:"},
        {"reset by END-OF-XML-FRAGMENT",
         {"<root name=\"r\">\n<?jix-linenumber 100?>\n"
          "<?jix-linenumber END-OF-XML-FRAGMENT?>\n\n\n\n",
          bad},
         "line 7:"},
        {"unreadable data", {"<root name=\"r\">\n<?jix-linenumber x?>\n\n\n\n\n", bad},
         "line 7:"},
        {"other target", {"<root name=\"r\">\n<?other 100?>\n\n\n\n\n", bad},
         "line 7:"},
        {"largest line clamps",
         {"<root name=\"r\">\n<?jix-linenumber 2147483647?>\n\n\n\n\n", bad},
         "line 2147483647:"},
        {"smallest line clamps",
         {"<root name=\"r\">\n\n\n\n\n<?jix-linenumber -9999999999?>\n", bad},
         "line -2147483647:"},
        {"per-fragment numbering",
         {"<root name=\"r\">\n<?jix-linenumber 1?>\n<item name=\"a\"/>\n"
          "<?jix-linenumber END-OF-XML-FRAGMENT?>",
          "\n<?jix-linenumber 1?>\n\n", bad},
         "line 2:"},
    };
    for (const Case &c : cases) {
        LogCapture log;
        EXPECT_EQ(fixture.parse(c.fragments), nullptr) << c.name;
        // The colon that ends each expected value keeps 7 from matching 70 or the like.
        EXPECT_TRUE(log.contains(std::string("Parse error at ") + c.expected +
                                 " Error processing tag 'item'\n"))
            << c.name << ": " << log.text();
        // Data that cannot be read as a number is logged but does not end the parse, which goes on
        // to the failing item with real line numbers.
        if (std::string(c.name) == "unreadable data") {
            EXPECT_TRUE(log.contains(
                "JIXXMLParser_onProcessingInstruction:!set line context\n"));
        }
    }
    /* Class operations see corrected lines too. */
    JIXXMLObject *root = fixture.parse(
        {"<root name=\"r\">\n<?jix-linenumber 40?>\n<item name=\"a\">\n</item>",
         "</root>"});
    ASSERT_NE(root, nullptr);
    const std::vector<std::string> &events = fixture.recorder.events;
    EXPECT_NE(std::find(events.begin(), events.end(),
                        "end item of a text '' line 41"),
              events.end());
    fixture.free(root);
}

TEST_F(ParserTest, UnclosedRootStringDocument)
{
    JIXXMLObject *root = fixture.parse({"<root name=\"r\"/>"});
    ASSERT_NE(root, nullptr);
    // An outermost element left open is accepted when the document extends an existing tree.
    EXPECT_EQ(fixture.parse({"<root><item name=\"a\"/>"}, root), root);
    EXPECT_EQ(shape(root), "r(a)");
    LogCapture log;
    // The same omission is an error in a document that has to produce its own root. What was made
    // for s is deleted again, as the counts at the end confirm.
    EXPECT_EQ(fixture.parse({"<root name=\"s\"><item name=\"a\"/>"}), nullptr);
    EXPECT_TRUE(log.contains("there is not extension class to manage the root "
                             "object"));
    fixture.free(root);
    EXPECT_EQ(fixture.recorder.newCalls, fixture.recorder.deleteCalls);
}

/* Elements a string document leaves open are closed with it: the next
 * document starts with no open object, even after the tree is freed. */
TEST_F(ParserTest, UnclosedElementsDoNotOutliveTheirDocument)
{
    JIXXMLObject *root = fixture.parse({"<root name=\"r\"/>"});
    ASSERT_NE(root, nullptr);
    // Leaves three elements open at once: the root, l and a.
    EXPECT_EQ(fixture.parse({"<root><lib name=\"l\"><item name=\"a\">"}, root), root);
    EXPECT_EQ(shape(root), "r(l(a))");
    // An object still in the processing list would count as open when the next document begins and
    // could take in its elements.
    EXPECT_EQ(JIXXMLParser_getLastObjectInProcessingList(fixture.parser()), nullptr);

    EXPECT_EQ(fixture.parse({"<root><item name=\"b\"/></root>"}, root), root);
    // b landed directly in r, and not in l or a, which the previous document never closed.
    EXPECT_EQ(shape(root), "r(l(a),b)");

    LogCapture log;
    EXPECT_EQ(fixture.parse({"<root name=\"s\"><item name=\"c\"/>"}), nullptr);
    EXPECT_EQ(shape(root), "r(l(a),b)");

    // The tree is freed straight after a document that left m open. A pointer kept from it would
    // refer to freed memory by the time t is parsed.
    EXPECT_EQ(fixture.parse({"<root><lib name=\"m\">"}, root), root);
    fixture.free(root);
    JIXXMLObject *next = fixture.parse({"<root name=\"t\"><item name=\"d\"/></root>"});
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(shape(next), "t(d)");
    fixture.free(next);
    EXPECT_EQ(fixture.recorder.newCalls, fixture.recorder.deleteCalls);
}

TEST_F(ParserTest, VersionComesFromTheRootOnly)
{
    JIXXMLObject *root = fixture.parse(
        {"<root name=\"r\"><item name=\"a\" version=\"9\"/></root>"});
    ASSERT_NE(root, nullptr);
    // The item's version is ignored, and as the root carries none, the result is null rather than
    // an empty string.
    EXPECT_EQ(JIXXMLParser_getLastXmlVersion(fixture.parser()), nullptr);
    fixture.free(root);
}

TEST_F(ParserTest, IncludeFlagMarksEveryObject)
{
    // Has to be set before the parse, since it is the parser's flag that marks the objects it
    // creates, the root as well as nested ones.
    fixture.parser()->includeFlag = 1;
    JIXXMLObject *root = fixture.parse(
        {"<root name=\"r\"><lib name=\"l\"><item name=\"a\"/></lib></root>"});
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->included, 1);
    EXPECT_EQ(JIXXMLObject_lookUp(root, "::l::a")->included, 1);
    fixture.free(root);
}

TEST_F(ParserTest, RegistrationAndLookup)
{
    JIXXMLParser *parser = fixture.parser();
    JIXXMLExtensionClass *item = JIXXMLParser_findExtensionClass(parser, "item");
    ASSERT_NE(item, nullptr);
    // The whole tag has to match; a mere beginning of a registered one finds nothing.
    EXPECT_EQ(JIXXMLParser_findExtensionClass(parser, "ite"), nullptr);
    int submodules = 0, levels = 0;
    JIXXMLLog_getBitmaps(&submodules, &levels);
    // The message about a duplicate class needs the warning level, so its bit is added for this
    // block. The bitmaps belong to no parser, so the old values are put back afterwards for the
    // tests that follow.
    JIXXMLLog_setBitmaps(submodules, levels | JIX_LOG_BIT_WARN);
    {
        LogCapture log;
        fixture.add("item", 1, 1); /* a second class for the same tag */
        // The first registration wins: the lookup still returns the earlier class, not the one
        // just offered.
        EXPECT_EQ(JIXXMLParser_findExtensionClass(parser, "item"), item);
        ASSERT_EQ(log.debugLines().size(), 1u);
        EXPECT_EQ(log.debugLines()[0],
                  "JIXXMLParser_registerExtensionClass: Extension class 'item' "
                  "already exists\n");
    }
    JIXXMLLog_setBitmaps(submodules, levels);
    EXPECT_EQ(JIXXMLParser_unregisterExtensionClass(parser, "item"), item);
    EXPECT_EQ(JIXXMLParser_findExtensionClass(parser, "item"), nullptr);
    // The class was handed back by the first call and is no longer registered, so a second attempt
    // yields null.
    EXPECT_EQ(JIXXMLParser_unregisterExtensionClass(parser, "item"), nullptr);
}

TEST_F(ParserTest, EnvironmentReferencesInValuesAndText)
{
    setenv("JIXT_PARSER_NAME", "named", 1);
    setenv("JIXT_PARSER_TEXT", "expanded", 1);
    // References are expanded in attribute values and in text, CDATA included. The blanks at both
    // ends of the CDATA section are trimmed like those of ordinary text, leaving "x expanded".
    JIXXMLObject *root = fixture.parse(
        {"<root name=\"r\"><item name=\"$(JIXT_PARSER_NAME)\" k=\"1\">"
         "<![CDATA[ x $(JIXT_PARSER_TEXT) ]]></item></root>"});
    ASSERT_NE(root, nullptr);
    // The object is filed under the expanded name, so that is the one to look up.
    JIXXMLObject *item = JIXXMLObject_lookUpChild(root, "named");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(node(item)->text, "x expanded");
    EXPECT_EQ(node(item)->attributes["k"], "1");
    fixture.free(root);

    /* A re-opening class merges by the expanded name. */
    root =
        fixture.parse({"<root name=\"r\"><lib name=\"named\"><item name=\"a\"/>"
                       "</lib><lib name=\"$(JIXT_PARSER_NAME)\"><item name=\"b\"/>"
                       "</lib></root>"});
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(shape(root), "r(named(a,b))");
    fixture.free(root);

    LogCapture log;
    // An undefined variable in an attribute is an error and not an empty value; two messages
    // follow, one naming the variable and one giving the line.
    EXPECT_EQ(fixture.parse({"<root name=\"r\">\n<item name=\"$(JIXT_NONE_X)\"/>"
                             "</root>"}),
              nullptr);
    EXPECT_TRUE(log.contains("Undefined environment variable JIXT_NONE_X\n"));
    EXPECT_TRUE(log.contains("Parse error at line 2: error initializing "
                             "JIXXMLAttributeDescriptor\n"))
        << log.text();
    // The environment is shared by the whole process, so tests run later would otherwise see these
    // variables.
    unsetenv("JIXT_PARSER_NAME");
    unsetenv("JIXT_PARSER_TEXT");
}

/* Regression: an external general entity in content must not be loaded
 * (it used to be handed to the DTD loader as a second DTD). */
TEST_F(ParserTest, ExternalGeneralEntityIsRefused)
{
    TempFile secret("<item name=\"leaked\"/>", ".ent");
    const std::string document =
        "<!DOCTYPE root [<!ENTITY e SYSTEM \"" + secret.path() +
        "\">]>\n<root name=\"r\">&e;</root>";
    // Runs once without a DTD and once with one given by the caller, since the refusal must not
    // depend on whether a DTD is in use.
    for (const std::vector<std::string> &dtd :
         {std::vector<std::string>{},
          std::vector<std::string>{"<!ELEMENT root ANY>"
                                   "<!ATTLIST root name CDATA #IMPLIED>"}}) {
        LogCapture log;
        EXPECT_EQ(fixture.parse({document}, nullptr, dtd), nullptr);
        EXPECT_TRUE(log.contains("external entity reference refused"))
            << log.text();
        // Nothing from inside the file may show up in the messages either.
        EXPECT_FALSE(log.contains("leaked"));
    }
    EXPECT_EQ(fixture.recorder.newCalls, fixture.recorder.deleteCalls);
}

/* Regression: an external parameter entity in the internal subset is not
 * taken for the DTD subset request. */
TEST_F(ParserTest, ExternalParameterEntityInInternalSubsetIsRefused)
{
    TempFile dtd("<!ELEMENT root ANY>", ".dtd");
    LogCapture log;
    // The caller supplies a DTD too, so this parse does have a DTD subset to load, and %p; must
    // not be answered with it or in its place.
    EXPECT_EQ(fixture.parse({"<!DOCTYPE root [<!ENTITY % p SYSTEM \"" +
                             dtd.path() + "\"> %p;]>\n<root name=\"r\"/>"},
                            nullptr, {"<!ELEMENT root ANY>"}),
              nullptr);
    EXPECT_TRUE(log.contains("external entity reference refused"))
        << log.text();
}

/* A private directory holding a planted file and a FIFO, watched for
 * every open and read of the files in it. */
class PlantedDirectory {
public:
    // A step that fails does not throw; ready() tells whether the set-up worked. The watch is
    // added last, so that writing the planted file here is not counted as an open.
    PlantedDirectory()
    {
        char pattern[] = "/tmp/jixxmlentXXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        dir_ = pattern;
        FILE *file = std::fopen(secret().c_str(), "wb");
        if (file != nullptr) {
            // Declares an element that the other DTDs of the test do not have, so finding smuggled
            // in the parser afterwards proves that this file was loaded.
            std::fputs("<!ELEMENT root (smuggled)*><!ATTLIST root name CDATA #IMPLIED>"
                       "<!ELEMENT smuggled EMPTY>",
                       file);
            std::fclose(file);
        }
        fifoMade_ = mkfifo(fifo().c_str(), 0600) == 0;
        // Non-blocking, so that events() comes to an end when the queue is empty instead of
        // waiting for the next event.
        watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watch_ >= 0) inotify_add_watch(watch_, dir_.c_str(), IN_OPEN | IN_ACCESS);
    }
    ~PlantedDirectory()
    {
        // The files have to go before the directory, because rmdir() removes only an empty one.
        if (watch_ >= 0) close(watch_);
        unlink(secret().c_str());
        unlink(fifo().c_str());
        rmdir(dir_.c_str());
    }
    // The object owns a descriptor and a directory; the destructor of a copy would close and
    // remove them a second time.
    PlantedDirectory(const PlantedDirectory &) = delete;
    PlantedDirectory &operator=(const PlantedDirectory &) = delete;

    // Must be checked before use: without a working watch, a count of zero events would prove
    // nothing.
    bool ready() const { return !dir_.empty() && fifoMade_ && watch_ >= 0; }
    std::string secret() const { return dir_ + "/secret.dtd"; }
    std::string fifo() const { return dir_ + "/fifo.dtd"; }
    std::string missing() const { return dir_ + "/missing.dtd"; }

    /* Returns: the opens (IN_OPEN) or reads (IN_ACCESS) seen since the
     * last call. */
    int events(uint32_t kind)
    {
        // The alignment is needed because the records are read in place, through a pointer into
        // this buffer.
        alignas(struct inotify_event) char buffer[4096];
        ssize_t got;
        while ((got = read(watch_, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < got;) {
                const auto *event =
                    reinterpret_cast<const struct inotify_event *>(buffer + at);
                if (event->mask & IN_OPEN) ++opens_;
                if (event->mask & IN_ACCESS) ++reads_;
                // Records vary in length: the header is followed by len bytes of file name, so the
                // next one starts behind both.
                at += static_cast<ssize_t>(sizeof *event + event->len);
            }
        }
        const int seen = kind == IN_OPEN ? opens_ : reads_;
        opens_ = reads_ = 0;
        return seen;
    }

    /* Parses document through fixture on another thread, so a parse that
     * blocks on the FIFO is seen rather than hanging the test; a blocked
     * reader is released by opening the FIFO for writing.
     * Returns: whether the parse ended by itself; *root the result. */
    bool parseWithoutBlocking(Fixture &fixture, const std::string &document,
                              const std::vector<std::string> &dtd,
                              JIXXMLObject **root)
    {
        // The async policy forces a thread of its own. With the default policy the call might be
        // put off until get(), and the wait would never see it finish.
        auto parse = std::async(std::launch::async, [&] {
            return fixture.parse({document}, nullptr, dtd);
        });
        const bool ended =
            parse.wait_for(std::chrono::duration<double>(
                5.0 * jixtest::timeScale())) == std::future_status::ready;
        if (!ended) {
            // With O_NONBLOCK the open fails at once when no reader is waiting, so this thread
            // cannot get stuck as well. If one is waiting, opening and closing the write end gives
            // it an end of file, and get() can return.
            const int writer = open(fifo().c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) close(writer);
        }
        *root = parse.get();
        return ended;
    }

private:
    std::string dir_;
    bool fifoMade_ = false;
    int watch_ = -1;
    int opens_ = 0;
    int reads_ = 0;
};

/* Regression: an external parameter entity of the internal subset, or an
 * external general entity, is refused before anything is opened: naming a
 * FIFO does not block, a planted file is not read, and the messages do not
 * tell a present file from a missing one. Only the DOCTYPE's own system id
 * is loaded. */
TEST_F(ParserTest, OnlyTheDoctypeSystemIdIsOpened)
{
    PlantedDirectory planted;
    ASSERT_TRUE(planted.ready());
    // Declares root but not smuggled, so the caller's DTD cannot be the source of that element.
    const std::vector<std::string> dtd = {
        "<!ELEMENT root ANY><!ATTLIST root name CDATA #IMPLIED>"};
    const struct {
        const char *name;
        std::string before, after; /* the document around the file name */
    } shapes[] = {
        {"parameter entity", "<!DOCTYPE root [<!ENTITY % ext SYSTEM \"",
         "\"> %ext;]>\n<root name=\"r\"/>"},
        {"parameter entity beside a DOCTYPE system id",
         "<!DOCTYPE root SYSTEM \"" + planted.missing() +
             ".doctype\" [<!ENTITY % ext SYSTEM \"",
         "\"> %ext;]>\n<root name=\"r\"/>"},
        {"general entity", "<!DOCTYPE root [<!ENTITY e SYSTEM \"",
         "\">]>\n<root name=\"r\">&e;</root>"},
    };
    for (const auto &shape : shapes) {
        std::vector<std::string> messages[3];
        // A present file, a FIFO and a missing file, in this order; the messages for the missing
        // one are what the other two are compared with.
        const std::string targets[3] = {planted.secret(), planted.fifo(),
                                        planted.missing()};
        for (int t = 0; t < 3; ++t) {
            SCOPED_TRACE(std::string(shape.name) + " naming " + targets[t]);
            LogCapture log;
            JIXXMLObject *root = nullptr;
            EXPECT_TRUE(planted.parseWithoutBlocking(
                fixture, shape.before + targets[t] + shape.after, dtd, &root));
            EXPECT_EQ(root, nullptr);
            fixture.free(root);
            // Asking also resets the counters, so each round starts from zero.
            EXPECT_EQ(planted.events(IN_OPEN), 0) << log.text();
            EXPECT_TRUE(log.contains("external entity reference refused"))
                << log.text();
            EXPECT_EQ(JIXXMLDtdParser_getElement(&fixture.parser()->dtdParser,
                                                 "smuggled"),
                      nullptr);
            messages[t] = log.lines();
        }
        // Equal messages also rule out any that quote the file name, since the three names differ.
        EXPECT_EQ(messages[0], messages[2]) << shape.name;
        EXPECT_EQ(messages[1], messages[2]) << shape.name;
    }
    EXPECT_EQ(fixture.recorder.newCalls, fixture.recorder.deleteCalls);

    /* The DOCTYPE's own DTD is opened without blocking and must be a
     * regular file: a FIFO fails like a missing file, unread. */
    for (const std::string &target : {planted.fifo(), planted.missing()}) {
        SCOPED_TRACE(target);
        LogCapture log;
        JIXXMLObject *root = nullptr;
        EXPECT_TRUE(planted.parseWithoutBlocking(
            fixture, "<!DOCTYPE root SYSTEM \"" + target + "\">\n<root name=\"r\"/>",
            dtd, &root));
        EXPECT_EQ(root, nullptr);
        fixture.free(root);
        EXPECT_TRUE(log.contains("!open DTD file\n")) << log.text();
        // Asks for reads and not opens: here the FIFO may be opened, as long as nothing is read
        // from it.
        EXPECT_EQ(planted.events(IN_ACCESS), 0);
    }
    /* The planted file as the DOCTYPE's system id is the document's DTD. */
    JIXXMLObject *root = fixture.parse(
        {"<!DOCTYPE root SYSTEM \"" + planted.secret() +
         "\">\n<root name=\"r\"><smuggled/></root>"});
    ASSERT_NE(root, nullptr);
    // The counterpart to the null results above: the same file does load when the DOCTYPE names
    // it, so it was readable all along.
    EXPECT_NE(JIXXMLDtdParser_getElement(&fixture.parser()->dtdParser,
                                         "smuggled"),
              nullptr);
    fixture.free(root);
}

/* Regression: a token split over many fragments costs about what the same
 * text in one fragment costs (each fragment used to make expat rescan the
 * unfinished token from its start: 8 MiB in 4 KiB pieces took seconds). */
TEST_F(ParserTest, LongTokenOverManyFragmentsTakesLinearWork)
{
    const std::string document = "<root name=\"r\">\n<!--" +
                                 std::string(8 << 20, 'c') +
                                 "-->\n<item fail=\"1\"/></root>";
    std::vector<std::string> pieces;
    // Gives 2049 pieces. Starting the token over with each of them would mean reading some 8.6
    // billion characters in place of 8.4 million.
    for (size_t at = 0; at < document.size(); at += 4096) {
        pieces.push_back(document.substr(at, 4096));
    }
    std::string messages[2];
    const std::vector<std::string> forms[2] = {{document}, pieces};
    double spent[2];
    for (int i = 0; i < 2; ++i) {
        LogCapture log;
        // Measures processor time, so waiting for other processes does not count against the
        // parser.
        spent[i] = jixtest::cpuSecondsOf(
            [&] { EXPECT_EQ(fixture.parse(forms[i]), nullptr) << i; });
        messages[i] = log.text();
    }
    EXPECT_NE(messages[0].find("at line 3"), std::string::npos) << messages[0];
    EXPECT_EQ(messages[1], messages[0]);
    // The half second keeps the bound usable when the first form takes next to no time: 0.02 s for
    // one fragment allows 0.7 s for the pieces at a time scale of 1.
    EXPECT_LT(spent[1], (10 * spent[0] + 0.5) * jixtest::timeScale())
        << "one fragment " << spent[0] << " s, " << pieces.size()
        << " fragments " << spent[1] << " s";
}

/* Regression: entity expansion bombs fail cleanly and quickly (the bound
 * is on this thread's work, scaled for the sanitizer build). */
TEST_F(ParserTest, BillionLaughsFails)
{
    std::string document = "<!DOCTYPE root [\n<!ENTITY l0 \"ha\">\n";
    // Each entity holds ten references to the one before, so l10 stands for ten to the tenth
    // copies of "ha", or twenty billion characters, from a document of well under a thousand.
    for (int i = 1; i <= 10; ++i) {
        document += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j) document += "&l" + std::to_string(i - 1) + ";";
        document += "\">\n";
    }
    document += "]>\n<root name=\"r\">&l10;</root>";
    LogCapture log;
    const double spent = jixtest::cpuSecondsOf(
        [&] { EXPECT_EQ(fixture.parse({document}), nullptr); });
    EXPECT_LT(spent, 20.0 * jixtest::timeScale());
    EXPECT_EQ(fixture.recorder.newCalls, fixture.recorder.deleteCalls);

    /* In an attribute value too. */
    std::string inAttribute = document.substr(0, document.find("<root"));
    inAttribute += "<root name=\"&l10;\"/>";
    EXPECT_EQ(fixture.parse({inAttribute}), nullptr);
}

/* Regression: nesting is capped without a DTD, so deleting the tree cannot
 * overflow the stack. */
TEST_F(ParserTest, DeepNestingIsCapped)
{
    // Returns a document with depth elements inside one another, the root included. The end tags
    // are collected in the order of the start tags and have to be turned round: for depth 3, root,
    // item, item becomes item, item, root.
    auto nested = [](int depth) {
        std::string open = "<root name=\"r\">", close = "</root>";
        for (int i = 1; i < depth; ++i) {
            open += "<item name=\"n\">";
            close += "</item>";
        }
        std::string reversed;
        for (size_t at = close.size(); at > 0;) {
            // Finds where the last tag before at begins, so the loop takes the end tags from back
            // to front.
            size_t begin = close.rfind('<', at - 1);
            reversed += close.substr(begin, at - begin);
            at = begin;
        }
        return open + reversed;
    };
    // The limit is inclusive and counts the root: exactly this depth parses, and one level more is
    // refused.
    JIXXMLObject *root = fixture.parse({nested(JIXXML_MAX_ELEMENT_DEPTH)});
    ASSERT_NE(root, nullptr);
    fixture.free(root);

    LogCapture log;
    EXPECT_EQ(fixture.parse({nested(JIXXML_MAX_ELEMENT_DEPTH + 1)}), nullptr);
    EXPECT_TRUE(log.contains("Parse error at line 1: too many nested elements\n"))
        << log.text();
    // Far beyond the limit. The objects made before the refusal are deleted again, which the equal
    // counts show.
    EXPECT_EQ(fixture.parse({nested(100000)}), nullptr);
    EXPECT_EQ(fixture.recorder.newCalls, fixture.recorder.deleteCalls);
}

TEST(ParserLifecycleTest, InitializeIsIdempotentAndFinalizeMarks)
{
    JIXXMLParser parser{};
    // A zeroed parser is the starting point, and initMarker then records its state: one value
    // after initialize, another after finalize. Either call may be repeated; the second initialize
    // reports success like the first.
    ASSERT_EQ(JIXXMLParser_initialize(&parser), 1);
    EXPECT_EQ(parser.initMarker, 0x7344);
    EXPECT_EQ(JIXXMLParser_initialize(&parser), 1);
    JIXXMLParser_finalize(&parser);
    EXPECT_EQ(parser.initMarker, 0x7345);
    JIXXMLParser_finalize(&parser);

    JIXXMLExtensionClass c{};
    // An extension class keeps the same kind of marker and ends at the same value as a finalized
    // parser.
    ASSERT_EQ(JIXXMLExtensionClass_initialize(&c, "t", nullptr, 0, 0, nullptr,
                                              nullptr, xmltest::newObject,
                                              xmltest::deleteObject, nullptr),
              1);
    EXPECT_STREQ(JIXXMLExtensionClass_getTagName(&c), "t");
    JIXXMLExtensionClass_finalize(&c);
    EXPECT_EQ(c.initMarker, 0x7345);
}

}  // namespace
