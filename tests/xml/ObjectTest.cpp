/*
 * Exercises the XML object tree without any parser: objects are created from hand-made attribute
 * lists, linked by hand and then queried for names, siblings, paths and bases. The fixture builds
 * a five-object tree before each test and frees it through its root afterwards, so a test hangs
 * further objects below that tree and leaves them to the same clean-up. An object that the tree
 * refused has no such owner and is deleted by the test itself. Failures are checked twice, by the
 * null or false result and by the text logged while a LogCapture is alive.
 */
#include "xml/Object.h"

#include "xml/Infrastructure.h"

#include "support/LogCapture.h"
#include "XmlTestClasses.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using xmltest::Fixture;

/* A hand-built tree: root R holds L and M, L holds P, P holds Q. */
class ObjectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // One class serves the whole tree, so all objects share the tag n and differ by name.
        // Parents come before their children because child() links to an object that must already
        // exist.
        cls = fixture.add("n");
        root = make(nullptr, "R");
        L = child(root, "L");
        M = child(root, "M");
        P = child(L, "P");
        Q = child(P, "Q");
    }
    // Freeing the root takes everything linked below it along, including what a test added.
    void TearDown() override { fixture.free(root); }

    // Creates an object without linking it: the parent is known to the new object, but does not
    // list it yet. The class receives name and value pointers in turn, ended by a null, e.g.
    // {"name", "D", "base", "L::P", nullptr}. The result is null when the name or the base is
    // refused.
    JIXXMLObject *make(JIXXMLObject *parent, const char *name,
                       const char *base = nullptr)
    {
        std::vector<const char *> attributes = {"name", name};
        if (base != nullptr) {
            attributes.push_back("base");
            attributes.push_back(base);
        }
        attributes.push_back(nullptr);
        return xmltest::newObject(cls, parent, attributes.data(), nullptr);
    }
    // Makes and links in one go, for objects that are expected to be accepted. The checks are
    // non-fatal, so they report the name and let the test go on.
    JIXXMLObject *child(JIXXMLObject *parent, const char *name,
                        const char *base = nullptr)
    {
        JIXXMLObject *object = make(parent, name, base);
        EXPECT_NE(object, nullptr) << name;
        EXPECT_TRUE(JIXXMLObject_addChild(parent, object)) << name;
        return object;
    }

    Fixture fixture;
    JIXXMLExtensionClass *cls = nullptr;
    // Borrowed pointers into the one tree that root owns; they are valid until TearDown().
    JIXXMLObject *root = nullptr, *L = nullptr, *M = nullptr, *P = nullptr,
                 *Q = nullptr;
};

TEST_F(ObjectTest, NamesAndLinks)
{
    // The root adds nothing to a fully qualified name: its own is empty, and Q, three levels down,
    // is ::L::P::Q without an R.
    EXPECT_STREQ(JIXXMLObject_getFullyQualifiedName(root), "");
    EXPECT_STREQ(JIXXMLObject_getFullyQualifiedName(L), "::L");
    EXPECT_STREQ(JIXXMLObject_getFullyQualifiedName(Q), "::L::P::Q");
    EXPECT_EQ(JIXXMLObject_getRoot(Q), root);
    EXPECT_EQ(JIXXMLObject_getRoot(root), root);
    EXPECT_EQ(JIXXMLObject_getParent(P), L);
    EXPECT_EQ(JIXXMLObject_getChildCount(root), 2);
    EXPECT_EQ(JIXXMLObject_getFirstChild(root), L);
    EXPECT_EQ(JIXXMLObject_getLastChild(root), M);
    EXPECT_EQ(JIXXMLObject_getNextSibling(L), M);
    EXPECT_EQ(JIXXMLObject_getPrevSibling(M), L);
    EXPECT_EQ(JIXXMLObject_getPrevSibling(L), nullptr);
    EXPECT_EQ(JIXXMLObject_getPrevSibling(root), nullptr);
    EXPECT_STREQ(JIXXMLObject_getTagName(L), "n");
    EXPECT_EQ(JIXXMLObject_lookUpChild(root, "M"), M);
    // Just the direct children are searched: P exists, but one level further down, in L.
    EXPECT_EQ(JIXXMLObject_lookUpChild(root, "P"), nullptr);
}

TEST_F(ObjectTest, DocumentOrderIsKeptApartFromNameOrder)
{
    // Added in an order that is not alphabetical, so a sibling chain following the names would
    // give a, k, z and not z, a, k.
    JIXXMLObject *z = child(M, "z");
    JIXXMLObject *a = child(M, "a");
    JIXXMLObject *k = child(M, "k");
    EXPECT_EQ(JIXXMLObject_getFirstChild(M), z);
    EXPECT_EQ(JIXXMLObject_getNextSibling(z), a);
    EXPECT_EQ(JIXXMLObject_getNextSibling(a), k);
    EXPECT_EQ(JIXXMLObject_getPrevSibling(k), a);
    EXPECT_EQ(JIXXMLObject_getFirstChildWithTag(M, "n"), z);
    EXPECT_EQ(JIXXMLObject_getNextSiblingWithTag(z, "n"), a);
    EXPECT_EQ(JIXXMLObject_getPrevSiblingWithTag(a, "n"), z);
    EXPECT_EQ(JIXXMLObject_getFirstChildWithTag(M, "other"), nullptr);
}

TEST_F(ObjectTest, ReferenceLookup)
{
    struct Case {
        const char *name;
        JIXXMLObject *start;
        const char *reference;
        int searchUp;
        JIXXMLObject *expected;
    };
    // A relative reference without searchUp stays with the start object and what lies below it: M
    // from Q is null with 0, but with 1 the search climbs to the root and finds its child. A
    // leading :: goes to the root whatever searchUp says. The trailing :: of "L::" leaves an empty
    // last segment, and L has no child of that name.
    const std::vector<Case> cases = {
        {"child of an enclosing object", Q, "P", 1, P},
        {"own name found as child of parent", Q, "Q", 1, Q},
        {"path headed by own name", L, "L::P", 0, P},
        {"path headed by own name, three segments", L, "L::P::Q", 0, Q},
        {"three segments from an object named x", L, "P::Q", 0, Q},
        {"absolute", Q, "::L::P", 1, P},
        {"absolute from the root", root, "::L::P::Q", 0, Q},
        {"fully qualified name", M, JIXXMLObject_getFullyQualifiedName(Q), 0, Q},
        {"root by its own name", root, "R", 0, root},
        {"relative without search up", Q, "M", 0, nullptr},
        {"relative with search up", Q, "M", 1, M},
        {"missing", Q, "L::nothing", 1, nullptr},
        {"repeated absolute prefixes", Q, "::::L", 0, L},
        {"empty tail", L, "L::", 0, nullptr},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(JIXXMLObject_lookUpRef(c.start, c.reference, c.searchUp),
                  c.expected)
            << c.name;
    }
    EXPECT_EQ(JIXXMLObject_lookUp(Q, "M"), M);
}

/* Below the object a lookup starts in, every segment names a child, even
 * one named like the object reached: a fully qualified name finds its own
 * object when an object holds one of its own name. */
TEST_F(ObjectTest, SegmentsBelowTheStartNameChildrenOfTheirOwnName)
{
    JIXXMLObject *inner = child(L, "L");     /* ::L::L */
    JIXXMLObject *deep = child(inner, "Z");  /* ::L::L::Z */
    JIXXMLObject *beside = child(L, "Z");    /* ::L::Z */
    JIXXMLObject *only = child(inner, "W");  /* ::L::L::W, no ::L::W */
    JIXXMLObject *twice = child(inner, "L"); /* ::L::L::L */
    JIXXMLObject *last = child(twice, "V");  /* ::L::L::L::V */
    // Search up is off and the names are absolute, so each of the six starts must give the same
    // object.
    for (JIXXMLObject *object : {inner, deep, beside, only, twice, last}) {
        const char *name = JIXXMLObject_getFullyQualifiedName(object);
        for (JIXXMLObject *start : {root, L, M, Q, inner, last}) {
            EXPECT_EQ(JIXXMLObject_lookUpRef(start, name, 0), object)
                << name << " from " << JIXXMLObject_getFullyQualifiedName(start);
        }
    }
    EXPECT_EQ(JIXXMLObject_lookUpRef(root, "L::L::Z", 0), deep);
    EXPECT_EQ(JIXXMLObject_lookUpRef(root, "L::Z", 0), beside);
    EXPECT_EQ(JIXXMLObject_lookUp(M, "L::L::W"), only);
    /* A path headed by the start's own name still goes on inside it. */
    EXPECT_EQ(JIXXMLObject_lookUpRef(L, "L::L::Z", 0), deep);
    // The start inner also has a child L, but that one holds no Z. The first segment therefore has
    // to count as the start's own name for the path to reach deep.
    EXPECT_EQ(JIXXMLObject_lookUpRef(inner, "L::Z", 0), deep);

    /* A base reference by fully qualified name. */
    JIXXMLObject *derived = child(M, "D", "::L::L::Z");
    EXPECT_EQ(JIXXMLObject_getBase(derived), deep);
    LogCapture log;
    JIXXMLObject *other = child(M, "E", "::L::L::W");
    EXPECT_EQ(JIXXMLObject_getBase(other), only) << log.text();
}

/* An empty segment names a child called "" of the object reached so far;
 * it never restarts the lookup at the root. A reference that kept doing so
 * also recursed once per segment, however long it was. */
TEST_F(ObjectTest, EmptySegmentsDoNotRestartAtTheRoot)
{
    const std::vector<std::string> references = {"L::::M", "L::P::::M", "R::L::::M", "::L::::M",
                                                 "L::P::::L::P"};
    for (const std::string &reference : references) {
        EXPECT_EQ(JIXXMLObject_lookUpRef(root, reference.c_str(), 0), nullptr) << reference;
    }
    // With a child really called "", the reference that failed above resolves: L, then the empty
    // name, then M.
    JIXXMLObject *unnamed = child(L, "");
    JIXXMLObject *below = child(unnamed, "M");
    EXPECT_EQ(JIXXMLObject_lookUpRef(root, "L::::M", 0), below);

    std::string chain;
    // Two repeats would already give null, as unnamed has no child L. The 200000 make a string of
    // a million characters, on which one call level per segment would exhaust the stack.
    for (int i = 0; i < 200000; ++i) chain += "L::::";
    EXPECT_EQ(JIXXMLObject_lookUp(Q, (chain + "M").c_str()), nullptr);
}

/* Segments longer than the 512-character work area are not found; they
 * must not overrun it. */
TEST_F(ObjectTest, LongSegmentsAreNotFound)
{
    const std::string longName(5000, 'x');
    for (const std::string &reference :
         {longName, longName + "::P", "L::" + longName, "::L::" + longName,
          "L::P::" + longName}) {
        EXPECT_EQ(JIXXMLObject_lookUp(Q, reference.c_str()), nullptr);
    }
    // The limit is inclusive: 512 characters are found, while 513 must not match by their first
    // 512.
    const std::string name512(512, 'n');
    JIXXMLObject *named = child(M, name512.c_str());
    EXPECT_EQ(JIXXMLObject_lookUp(M, name512.c_str()), named);
    EXPECT_EQ(JIXXMLObject_lookUp(M, (name512 + "n").c_str()), nullptr);
}

TEST_F(ObjectTest, NameLimitAndDuplicates)
{
    LogCapture log;
    EXPECT_EQ(make(M, std::string(513, 'n').c_str()), nullptr);
    EXPECT_TRUE(log.contains("JIXXMLObject_initialize:object name too long\n"))
        << log.text();

    // Creating a second L succeeds because nothing is linked yet; the clash shows up in
    // addChild(), which leaves the tree as it was.
    JIXXMLObject *second = make(root, "L");
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(JIXXMLObject_addChild(root, second));
    EXPECT_EQ(log.debugLines().back(),
              "JIXXMLObject_addChild: XML object with name '::L' already "
              "exists\n");
    EXPECT_EQ(JIXXMLObject_lookUpChild(root, "L"), L);
    EXPECT_EQ(JIXXMLObject_getChildCount(root), 2);
    // The refused object never joined the tree, so TearDown() would not reach it.
    xmltest::deleteObject(second);
}

TEST_F(ObjectTest, AnonymousNamesAreUnique)
{
    // Both ask for the same name, yet both can be added to M, since each gets its own suffix
    // behind anonymous_x_.
    JIXXMLObject *a = child(M, "anonymous_x");
    JIXXMLObject *b = child(M, "anonymous_x");
    EXPECT_STRNE(JIXXMLObject_getName(a), JIXXMLObject_getName(b));
    EXPECT_EQ(std::string(JIXXMLObject_getName(a)).rfind("anonymous_x_", 0), 0u);
}

TEST_F(ObjectTest, BaseReference)
{
    // The base is resolved during creation. L is not below M, so the search has to climb to the
    // root before it can follow L::P.
    JIXXMLObject *derived = child(M, "D", "L::P");
    EXPECT_EQ(JIXXMLObject_getBase(derived), P);
    LogCapture log;
    EXPECT_EQ(make(M, "E", "nowhere"), nullptr);
    EXPECT_TRUE(
        log.contains("JIXXMLObject_initialize:Base object 'nowhere' not found\n"))
        << log.text();

    /* A root can only reach itself, which would make it its own base. */
    for (const char *reference : {"S", "::S"}) {
        log.clear();
        JIXXMLObject *self = make(nullptr, "S", reference);
        EXPECT_EQ(self, nullptr) << reference;
        if (self != nullptr) xmltest::deleteObject(self);
        EXPECT_TRUE(log.contains("Base object '" + std::string(reference) + "' not found\n"))
            << log.text();
    }
}

}  // namespace
