/* Every allocation of the parser framework made to fail in turn: each
 * failure must give a clean NULL (no leak under the sanitizers, no crash)
 * and the first run without a failure must succeed. */
#include "xml/Infrastructure.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "XmlTestClasses.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

TEST(FailureSweepTest, ParserAndClassCreation)
{
    LogCapture log;
    jixtest::AllocationFailureSweep sweep("parser and class");
    // Each round fails a later allocation. The loop ends after the round in which disarm reports
    // that no allocation was failed.
    while (sweep.next()) {
        sweep.arm();
        JIXXMLParser *parser = JIXXMLParser_new();
        JIXXMLExtensionClass *c =
            parser != nullptr
                ? JIXXMLExtensionClass_new("tag", nullptr, 0, 1, nullptr,
                                           nullptr, xmltest::newObject,
                                           xmltest::deleteObject, nullptr)
                : nullptr;
        if (sweep.disarm()) {
            EXPECT_NE(parser, nullptr);
            EXPECT_NE(c, nullptr);
        } else {
            // One of the two must be null, because the failed allocation belonged to one of them.
            // The class is not attempted without a parser.
            EXPECT_TRUE(parser == nullptr || c == nullptr) << sweep.step();
        }
        // Either pointer can be null here, so both delete functions have to accept null.
        JIXXMLExtensionClass_delete(c);
        JIXXMLParser_delete(parser);
    }
    // Guards against a sweep that ends at once and so proves nothing.
    EXPECT_GT(sweep.step(), 3);
    EXPECT_TRUE(log.contains("JIXXMLParser_new:!init parser\n")) << log.text();
}

TEST(FailureSweepTest, ParseWithDtdExpansionAndMerging)
{
    setenv("JIXT_SWEEP", "swept", 1);
    const std::vector<std::string> dtd = {
        "<!ELEMENT root (lib|item)*><!ATTLIST root name CDATA #IMPLIED "
        "version CDATA #IMPLIED>",
        "<!ELEMENT lib (item)*><!ATTLIST lib name CDATA #REQUIRED>"
        "<!ELEMENT item (#PCDATA)><!ATTLIST item name CDATA #IMPLIED "
        "a CDATA #IMPLIED b CDATA #IMPLIED c CDATA #IMPLIED "
        "d CDATA #IMPLIED e CDATA #IMPLIED f CDATA #IMPLIED>"};
    // The variable expands to "swept", so both lib elements end up with the same name. The first
    // item has six attributes, one more than the descriptor holds inline, which brings its heap
    // arrays into the sweep.
    const std::vector<std::string> document = {
        "<root name=\"r\" version=\"1\"><lib name=\"$(JIXT_SWEEP)\">"
        "<item a=\"1\" b=\"2\" c=\"3\" d=\"4\" e=\"5\" f=\"$(JIXT_SWEEP)\">"
        "$(JIXT_SWEEP) text</item></lib>",
        "<lib name=\"swept\"><item name=\"x\"/></lib></root>"};
    LogCapture log;
    jixtest::AllocationFailureSweep sweep("parse");
    while (sweep.next()) {
        // A new fixture for each round, set up before arm, keeps its own allocations out of the
        // sweep and carries nothing over from the last failure.
        xmltest::Fixture fixture;
        fixture.add("root", 0, 1);
        fixture.add("lib", 1);
        fixture.add("item");
        sweep.arm();
        JIXXMLObject *root = fixture.parse(document, nullptr, dtd);
        if (sweep.disarm()) {
            EXPECT_NE(root, nullptr);
            if (root != nullptr) {
                EXPECT_EQ(xmltest::shape(root).substr(0, 9), "r(swept(a");
            }
        } else {
            EXPECT_EQ(root, nullptr) << sweep.step();
            // The parser must not keep a half-built root either.
            EXPECT_EQ(JIXXMLParser_getRoot(fixture.parser()), nullptr)
                << sweep.step();
        }
        // Only the successful round has a tree to free. In the others, parse itself must already
        // have deleted what it created.
        fixture.free(root);
        EXPECT_EQ(fixture.recorder.created, fixture.recorder.deleteCalls)
            << sweep.step();
    }
    EXPECT_GT(sweep.step(), 10);
    unsetenv("JIXT_SWEEP");
}

}  // namespace
