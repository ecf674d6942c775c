/*
 * Runs documents through the XML parser with DTD text supplied as fragments or by a DOCTYPE, and
 * checks which ones load, what tree results and what is logged. Strict mode rejects a document
 * that breaks its declarations. Lenient mode leaves the offending part out and loads the rest,
 * though an absent required attribute still fails. The tests share one fixture, whose parser
 * outlives each parse, so status and declarations are read from it afterwards. Trees that do load
 * must be freed before teardown compares object counts.
 */
#include "xml/Dtd.h"

#include "xml/Infrastructure.h"

#include "support/LogCapture.h"
#include "XmlTestClasses.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using xmltest::Fixture;
using xmltest::TempFile;
using xmltest::node;
using xmltest::shape;

// Default declarations in two fragments that count as one DTD: root in the first names elements
// which are declared in the second. Note and nest are declared here but get no class in SetUp, so
// they pass the check without showing up in the shape strings.
const std::vector<std::string> kDtd = {
    "<!ELEMENT root (item|bag|any|empty|nest)*>\n"
    "<!ATTLIST root name CDATA #REQUIRED>\n"
    "<!ATTLIST root version CDATA #IMPLIED>\n",
    "<!ELEMENT item (#PCDATA|note)*>\n"
    "<!ATTLIST item name CDATA #IMPLIED kind (a|b) \"a\">\n"
    "<!ELEMENT note (#PCDATA)>\n"
    "<!ELEMENT bag ((item, item?) | note)>\n"
    "<!ATTLIST bag name CDATA #IMPLIED id CDATA #FIXED \"7\"\n"
    "              key CDATA #REQUIRED>\n"
    "<!ELEMENT any ANY>\n<!ATTLIST any name CDATA #IMPLIED>\n"
    "<!ELEMENT empty EMPTY>\n<!ATTLIST empty name CDATA #IMPLIED>\n"
    "<!ELEMENT nest (nest)*>\n"};

class DtdTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fixture.add("root", 0, 1);
        fixture.add("item");
        fixture.add("bag");
        fixture.add("any");
        fixture.add("empty");
    }
    // Every object made during a test must be gone by now, including those of a parse that failed
    // halfway. A test that forgets fixture.free on a loaded tree fails here.
    void TearDown() override
    {
        EXPECT_EQ(fixture.recorder.newCalls, fixture.recorder.deleteCalls);
    }

    /* Parses body inside <root name="r"> (strict or lenient). */
    JIXXMLObject *parse(const std::string &body, int lenient = 0,
                        const std::vector<std::string> &dtd = kDtd)
    {
        return fixture.parse({"<root name=\"r\">\n" + body + "\n</root>"},
                             nullptr, dtd, lenient);
    }

    Fixture fixture;
};

TEST_F(DtdTest, ValidDocumentsPass)
{
    // The content model of bag allows at most two items, yet three load: the check asks whether an
    // element may occur in its parent, not how often or in what order.
    JIXXMLObject *root = parse(
        "<item name=\"a\" kind=\"b\">text<note>n</note></item>"
        "<bag name=\"g\" id=\"7\" key=\"k\"><item name=\"c\"/><item name=\"d\"/>"
        "<item name=\"e\"/></bag>"
        "<any name=\"y\">free text</any><empty name=\"z\"/>");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(fixture.status(), 0);
    EXPECT_EQ(shape(root), "r(a,g(c,d,e),y,z)"); /* count not checked */
    EXPECT_EQ(node(JIXXMLObject_lookUp(root, "y"))->text, "free text");
    fixture.free(root);
    /* The declarations stay after the parse; #FIXED counts as required. */
    const JIXXMLDtdElement *bag =
        JIXXMLDtdParser_getElement(&fixture.parser()->dtdParser, "bag");
    ASSERT_NE(bag, nullptr);
    EXPECT_EQ(JIXXMLDtdElement_getAttribute(bag, "id")->required, 1);
    EXPECT_STREQ(JIXXMLDtdElement_getAttribute(bag, "id")->defaultValue, "7");
    EXPECT_EQ(JIXXMLDtdElement_getAttribute(bag, "key")->required, 1);
    EXPECT_EQ(JIXXMLDtdElement_getAttribute(bag, "name")->required, 0);
    // The search goes into nested groups: note sits in the second branch of the choice. The
    // element any is declared, but it is not part of bag's model, so it gives null.
    EXPECT_NE(JIXXMLDtdElement_findDescendant(bag, "note"), nullptr);
    EXPECT_EQ(JIXXMLDtdElement_findDescendant(bag, "any"), nullptr);
    // A name must match in full; "ba" is only a prefix of "bag".
    EXPECT_EQ(JIXXMLDtdParser_getElement(&fixture.parser()->dtdParser, "ba"),
              nullptr);
}

TEST_F(DtdTest, StrictAndLenientOutcomes)
{
    struct Case {
        const char *name;
        std::string body;
        const char *strictMessage;  /* expected in strict mode */
        bool lenientPasses;
        const char *lenientShape;   /* the tree when lenient passes */
    };
    // Undeclared content is dropped as a whole: the item inside <other> goes with its parent and
    // the shape stays r(a). Text that is not allowed costs only the text, so empty and bag keep
    // their place in the tree. The absent key is the one case lenient mode cannot get past, as
    // there is nothing to leave out.
    const std::vector<Case> cases = {
        {"undeclared element", "<item name=\"a\"/><other><item name=\"x\"/></other>",
         "Parse error at line 2: Unexpected tag 'other'\n", true, "r(a)"},
        {"undeclared attribute", "<item name=\"a\" colour=\"red\"/>",
         "Parse error at line 2: Unexpected attribute 'colour'\n", true,
         "r(a)"},
        {"misplaced element", "<note>n</note><item name=\"a\"/>",
         "Parse error at line 2: Unexpected tag 'note'\n", true, "r(a)"},
        {"required attribute", "<bag name=\"g\"><note/></bag>",
         "Parse error at line 2: Attribute 'key' is required\n", false, ""},
        {"ANY holds no element", "<any name=\"y\"><item name=\"i\"/></any>",
         "Parse error at line 2: Unexpected tag 'item'\n", true, "r(y)"},
        {"EMPTY holds no text", "<empty name=\"z\">t</empty>",
         "Parse error at line 2: The element empty cannot contain text\n",
         true, "r(z)"},
        {"element content holds no text",
         "<bag name=\"g\" key=\"k\"><item name=\"c\"/>t</bag>",
         "Parse error at line 2: The element bag cannot contain text\n", true,
         "r(g(c))"},
    };
    for (const Case &c : cases) {
        {
            // The inner scope ends this capture before the lenient one starts, so messages of the
            // strict run cannot mix with those of the second.
            LogCapture log;
            JIXXMLObject *strict = parse(c.body);
            EXPECT_EQ(strict, nullptr) << c.name;
            // EXPECT_EQ does not stop the test, so a tree that loaded against expectation is still
            // released and the teardown count stays right.
            fixture.free(strict);
            EXPECT_EQ(fixture.status(), 2) << c.name;
            EXPECT_TRUE(log.contains(c.strictMessage)) << c.name << ": "
                                                       << log.text();
        }
        LogCapture log;
        JIXXMLObject *root = parse(c.body, 1);
        EXPECT_EQ(root != nullptr, c.lenientPasses) << c.name << log.text();
        if (root != nullptr) {
            EXPECT_EQ(shape(root), c.lenientShape) << c.name;
            fixture.free(root);
        } else {
            EXPECT_EQ(fixture.status(), 2) << c.name;
        }
    }
}

TEST_F(DtdTest, SkippedElementsStillExpandTheirText)
{
    LogCapture log;
    // Lenient mode drops <other>, but its text is expanded all the same. An undefined variable in
    // it therefore fails the load, with status 1 and not the 2 of a validation error. The test
    // needs this variable to be unset in the environment.
    EXPECT_EQ(parse("<other>$(JIXT_DTD_UNDEFINED)</other>", 1), nullptr);
    EXPECT_TRUE(log.contains("error expanding environment variable"))
        << log.text();
    EXPECT_EQ(fixture.status(), 1);
}

TEST_F(DtdTest, StackHolds128Elements)
{
    // Opens all tags before closing any, so count is a depth and not a number of siblings: 2 gives
    // <nest><nest></nest></nest>.
    auto nest = [&](int count) {
        std::string body;
        for (int i = 0; i < count; ++i) body += "<nest>";
        for (int i = 0; i < count; ++i) body += "</nest>";
        return body;
    };
    JIXXMLObject *root = parse(nest(127)); /* root + 127 = 128 */
    ASSERT_NE(root, nullptr);
    fixture.free(root);
    LogCapture log;
    // Root and 128 nested elements make 129, one more than the stack holds. The load must fail
    // with a message and not write past the end.
    EXPECT_EQ(parse(nest(128)), nullptr);
    EXPECT_TRUE(log.contains(
        "JIXXMLParser_validateOnStartTag:DTD element stack is full\n"))
        << log.text();
    EXPECT_EQ(fixture.status(), 2);
}

TEST_F(DtdTest, LongFragmentIsFedInPieces)
{
    // The 7 characters taken off are the comment marks, 4 to open and 3 to close, which brings the
    // fragment to exactly 5000. If its tail were lost, the comment would stay open and swallow the
    // declarations of the next fragment.
    std::string padded = kDtd[0] + "<!--" + std::string(5000 - 7 - kDtd[0].size(), 'p') + "-->";
    ASSERT_EQ(padded.size(), 5000u);
    JIXXMLObject *root = parse("<item name=\"a\"/>", 0, {padded, kDtd[1]});
    ASSERT_NE(root, nullptr);
    fixture.free(root);
    /* One piece split inside a declaration parses the same. */
    const std::string whole = kDtd[0] + kDtd[1];
    // The cuts fall inside the word "empty" of root's content model: the first piece ends in "e",
    // the second is the single character "m" and the third starts with "pty". The bag here leaves
    // out id and still loads, although its #FIXED declaration reads as required.
    root = parse("<bag key=\"k\"><note/></bag>", 0,
                 {whole.substr(0, 30), whole.substr(30, 1), whole.substr(31)});
    ASSERT_NE(root, nullptr);
    fixture.free(root);
}

TEST_F(DtdTest, DeclarationErrorsFailTheLoad)
{
    struct Case {
        const char *name;
        std::string dtd;
        const char *message;
    };
    // An element has to be declared before its attribute list, and only once. The malformed case
    // matches just the start of the message, since the rest is worded by the underlying XML
    // parser.
    const std::vector<Case> cases = {
        {"attribute list first",
         "<!ATTLIST root name CDATA #IMPLIED><!ELEMENT root ANY>",
         "JIXXMLDtdParser_onAttlistDecl:!Element not found\n"},
        {"declared twice", "<!ELEMENT root ANY><!ELEMENT root EMPTY>",
         "JIXXMLDtdParser_onElementDecl:!Element already exists: root\n"},
        {"not a DTD", "<!ELEMENT root", "Parse error at line 1: "},
        {"content model too deep",
         "<!ELEMENT root " + std::string(70, '(') + "item" +
             std::string(70, ')') + ">",
         "JIXXMLDtdParser_onElementDecl:!content model nested too deep\n"},
    };
    for (const Case &c : cases) {
        LogCapture log;
        // The body is empty because the load has to stop at the declarations. Status is 1 here,
        // while a document that breaks a good DTD gives 2.
        EXPECT_EQ(parse("", 0, {c.dtd}), nullptr) << c.name;
        EXPECT_TRUE(log.contains(c.message)) << c.name << ": " << log.text();
        EXPECT_TRUE(log.contains("JIXXMLParser_onExternalEntityRef:!parse DTD\n"))
            << c.name;
        EXPECT_EQ(fixture.status(), 1) << c.name;
    }
}

TEST_F(DtdTest, DoctypeSubsetWinsOverFragments)
{
    // This DTD contradicts kDtd on purpose: it allows other, which kDtd does not declare, and has
    // no item, which kDtd allows. The two parses below can only come out as expected if the
    // DOCTYPE file decides.
    TempFile dtd("<!ELEMENT root (other)*><!ATTLIST root name CDATA #IMPLIED>"
                 "<!ELEMENT other EMPTY>",
                 ".dtd");
    const std::string document = "<!DOCTYPE root SYSTEM \"" + dtd.path() +
                                 "\">\n<root name=\"r\"><other/></root>";
    JIXXMLObject *root = fixture.parse({document}, nullptr, kDtd);
    ASSERT_NE(root, nullptr);
    fixture.free(root);
    LogCapture log;
    EXPECT_EQ(fixture.parse({"<!DOCTYPE root SYSTEM \"" + dtd.path() +
                             "\">\n<root name=\"r\"><item/></root>"},
                            nullptr, kDtd),
              nullptr);
    EXPECT_TRUE(log.contains("Unexpected tag 'item'")) << log.text();

    log.clear();
    // A DTD file that cannot be opened fails the load; the document is not accepted unchecked.
    EXPECT_EQ(fixture.parse({"<!DOCTYPE root SYSTEM \"/nonexistent.dtd\">"
                             "<root name=\"r\"/>"}),
              nullptr);
    EXPECT_TRUE(log.contains("!open DTD file\n")) << log.text();
}

TEST_F(DtdTest, NoDtdMeansNoCheck)
{
    // The document would break kDtd twice, with no name on root and an undeclared element, but
    // with neither fragments nor a DOCTYPE it loads.
    JIXXMLObject *root = fixture.parse({"<root><other x=\"1\"/></root>"});
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(fixture.parser()->validating, 0);
    fixture.free(root);
}

/* Regression: a DTD that names an external parameter entity, or holds a
 * processing instruction, runs nothing of the document's parser (the
 * sub-parser used to inherit its handlers with the wrong user data) and
 * reads no other file. */
TEST_F(DtdTest, DtdRunsOnlyDeclarationHandlers)
{
    TempFile extra("<!ELEMENT smuggled EMPTY>", ".dtd");
    // Declares the external entity and also refers to it, as the declaration alone would not ask
    // for the file. The element "smuggled" is then the sign that the file was read.
    const std::string withEntity = "<!ENTITY % ext SYSTEM \"" + extra.path() +
                                   "\">\n%ext;\n";
    for (const std::vector<std::string> &dtd :
         {std::vector<std::string>{kDtd[0] + kDtd[1] + withEntity},
          std::vector<std::string>{withEntity + kDtd[0] + kDtd[1]},
          std::vector<std::string>{kDtd[0] + "<?jix-linenumber 500?>\n" +
                                   kDtd[1]}}) {
        LogCapture log;
        JIXXMLObject *root = fixture.parse(
            {"<root name=\"r\">\n<item fail=\"1\"/></root>"}, nullptr, dtd);
        EXPECT_EQ(root, nullptr);
        EXPECT_EQ(JIXXMLDtdParser_getElement(&fixture.parser()->dtdParser,
                                             "smuggled"),
                  nullptr);
        /* Either the item was checked and failed in its class at line 2,
         * or the load stopped; never a corrected line from the DTD. */
        EXPECT_FALSE(log.contains("line 50")) << log.text();
    }
    // The same instruction with an item that is valid must load, which shows that the instruction
    // does not stop a load by itself.
    JIXXMLObject *root = fixture.parse(
        {"<root name=\"r\">\n<item name=\"a\"/></root>"}, nullptr,
        {kDtd[0] + "<?jix-linenumber 500?>\n" + kDtd[1]});
    ASSERT_NE(root, nullptr);
    fixture.free(root);
}

TEST(DtdParserTest, ContentModelSearch)
{
    // Zeroed first, then initialized twice and finalized twice: the repeated calls must be
    // harmless, and the marker keeps its value after finalize.
    JIXXMLDtdParser dtd{};
    ASSERT_EQ(JIXXMLDtdParser_initialize(&dtd), 1);
    EXPECT_EQ(JIXXMLDtdParser_initialize(&dtd), 1);
    JIXXMLDtdAttribute *a = JIXXMLDtdAttribute_new("n", "CDATA", nullptr, 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->defaultValue, nullptr);
    EXPECT_EQ(a->required, 1);
    JIXXMLDtdAttribute_delete(a);
    JIXXMLDtdParser_finalize(&dtd);
    EXPECT_EQ(dtd.initMarker, 0x7345);
    JIXXMLDtdParser_finalize(&dtd);
}

}  // namespace
