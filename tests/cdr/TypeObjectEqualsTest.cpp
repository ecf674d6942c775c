/* TypeObject equality: each rule over pairs of TypeObjects built side by
 * side, with the exact chain of reasons logged when asked, and the bound on
 * recursive types met again through different ids. */
#include "cdr/TypeObjectEquals.h"

#include "TypeObjectBuilder.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;
using Builder = TypeObjectBuilder;

// Both sides of a case share these primitive ids; no builder has to add an element for them.
const JIXCdrTypeObjectTypeId kLong = tobPrimitive(JIX_CDR_TYPE_OBJECT_INT_32_TYPE);
const JIXCdrTypeObjectTypeId kShort = tobPrimitive(JIX_CDR_TYPE_OBJECT_INT_16_TYPE);
constexpr uint16_t FINAL = JIX_CDR_TYPE_OBJECT_IS_FINAL;
constexpr uint16_t MUTABLE = JIX_CDR_TYPE_OBJECT_IS_MUTABLE;
constexpr uint16_t OPTIONAL = JIX_CDR_TYPE_OBJECT_IS_OPTIONAL;

// Logged lines are compared in full, including the name of the function that logs them, so
// renaming such a function changes the expected chains.
const std::string kElem = "JIXCdrTypeObjectTypeLibraryElement_equals:";
const std::string kMember = "JIXCdrTypeObjectMember_equals:";

/* A struct S {x: member} on one side. */
JIXCdrTypeObjectTypeId structWith(Builder &b, JIXCdrTypeObjectTypeId member, uint16_t flags = 0)
{
    // The member is named x with id 1, which is where "x (ID=1)" and "S, S" in the expected chains
    // come from.
    JIXCdrTypeObjectTypeId id = b.addStruct("S", FINAL, {{"x", 1, member, flags}});
    b.setRoot(id);
    return id;
}

// One comparison: build fills both builders and sets their roots, then the result and the logged
// lines are checked.
struct EqualCase {
    const char *name;
    // A plain function pointer, so the lambdas in the table cannot capture; they work from the two
    // builders and the constants above.
    void (*build)(Builder &a, Builder &b);
    int expected;
    // The order counts: the innermost reason comes first, followed by the types that enclose it.
    // It stays empty for pairs that are equal.
    Lines lines; /* logged with the log flag set */
};

const EqualCase kCases[] = {
    {"nested equal ids short-circuit",
     [](Builder &a, Builder &b) {
         /* Same id 77 on both sides, different contents: not looked at. */
         JIXCdrTypeObjectTypeId ia = a.addStruct("In", FINAL, {{"i", 1, kLong}}, tobNoType(), 77);
         // The member types differ (32 and 16 bits), yet 1 is expected, because equal nested ids
         // end the comparison before the contents are read.
         JIXCdrTypeObjectTypeId ib = b.addStruct("In", FINAL, {{"i", 1, kShort}}, tobNoType(), 77);
         a.setRoot(a.addStruct("S", FINAL, {{"x", 1, ia}}));
         b.setRoot(b.addStruct("S", FINAL, {{"x", 1, ib}}));
     },
     1,
     {}},
    {"root types compared in full even with equal ids",
     [](Builder &a, Builder &b) {
         // The shortcut for equal ids does not apply to the roots: both have id 5, and the
         // differing member x is still found.
         a.setRoot(a.addStruct("S", FINAL, {{"x", 1, kLong}}, tobNoType(), 5));
         b.setRoot(b.addStruct("S", FINAL, {{"x", 1, kShort}}, tobNoType(), 5));
     },
     0,
     {kMember + "members are not equal: member types are not equal: x (ID=1)\n",
      kElem + "types are not equal: S, S\n"}},
    {"alias root equals its structure",
     [](Builder &a, Builder &b) {
         structWith(a, kLong);
         JIXCdrTypeObjectTypeId s = b.addStruct("S", FINAL, {{"x", 1, kLong}});
         // The alias is followed before kinds and names are compared, so neither the alias itself
         // nor its name A counts as a difference.
         b.setRoot(b.addAlias("A", s));
     },
     1,
     {}},
    {"different kinds",
     [](Builder &a, Builder &b) {
         structWith(a, kLong);
         // A kind mismatch gives a single line with its own wording; the "S, S" line is not added
         // after it.
         b.setRoot(b.addUnion("S", FINAL, {{"d", 0, kLong}, {"x", 1, kLong, 0, {1}}}));
     },
     0,
     {kElem + "types are not equal: types have different kind\n"}},
    {"sequence bounds",
     [](Builder &a, Builder &b) {
         // The chain climbs from the sequence (10 against 20) to its library element, then to
         // member x and to structure S. The sequence elements have empty names, hence the bare ",
         // " in the second line.
         structWith(a, a.addSequence(kLong, 10));
         structWith(b, b.addSequence(kLong, 20));
     },
     0,
     {"JIXCdrTypeObjectSequenceType_equals:types are not equal: different sequence bound\n",
      kElem + "types are not equal: , \n",
      kMember + "members are not equal: member types are not equal: x (ID=1)\n",
      kElem + "types are not equal: S, S\n"}},
    {"map bounds",
     [](Builder &a, Builder &b) {
         // Key and value types agree, which leaves the bound as the only difference.
         structWith(a, a.addMap(kLong, kLong, 10));
         structWith(b, b.addMap(kLong, kLong, 20));
     },
     0,
     {"JIXCdrTypeObjectMapType_equals:types are not equal: different map bounds\n",
      kElem + "types are not equal: , \n",
      kMember + "members are not equal: member types are not equal: x (ID=1)\n",
      kElem + "types are not equal: S, S\n"}},
    {"string bounds differ silently",
     [](Builder &a, Builder &b) {
         // Strings have no reason line of their own, so the chain starts at the library element
         // with its empty names.
         structWith(a, a.addString(10));
         structWith(b, b.addString(20));
     },
     0,
     {kElem + "types are not equal: , \n",
      kMember + "members are not equal: member types are not equal: x (ID=1)\n",
      kElem + "types are not equal: S, S\n"}},
    {"narrow and wide string",
     [](Builder &a, Builder &b) {
         // The bound is 10 on both sides; only the wide flag on the second differs, and that is
         // enough.
         structWith(a, a.addString(10));
         structWith(b, b.addString(10, true));
     },
     0,
     {kElem + "types are not equal: , \n",
      kMember + "members are not equal: member types are not equal: x (ID=1)\n",
      kElem + "types are not equal: S, S\n"}},
    {"array 2x3 against 3x2",
     [](Builder &a, Builder &b) {
         // Both arrays hold 6 elements, so the result shows that bounds are compared dimension by
         // dimension and not by their product.
         structWith(a, a.addArray(kLong, {2, 3}));
         structWith(b, b.addArray(kLong, {3, 2}));
     },
     0,
     {"JIXCdrTypeObjectArrayType_equals:types are not equal: different array bounds\n",
      kElem + "types are not equal: , \n",
      kMember + "members are not equal: member types are not equal: x (ID=1)\n",
      kElem + "types are not equal: S, S\n"}},
    {"array 6 against 2x3",
     [](Builder &a, Builder &b) {
         // Again 6 elements each, but one dimension against two. The array is the root here, so no
         // member or structure lines follow.
         a.setRoot(a.addArray(kLong, {6}));
         b.setRoot(b.addArray(kLong, {2, 3}));
     },
     0,
     {"JIXCdrTypeObjectArrayType_equals:types are not equal: different array bounds\n",
      kElem + "types are not equal: , \n"}},
    {"equal arrays of equal element types through aliases",
     [](Builder &a, Builder &b) {
         // Aliases are resolved for element types too: L stands for the same 32-bit integer as on
         // the other side.
         a.setRoot(a.addArray(a.addAlias("L", kLong), {2, 3}));
         b.setRoot(b.addArray(kLong, {2, 3}));
     },
     1,
     {}},
    {"enumeration constants in another order",
     [](Builder &a, Builder &b) {
         // The same name and value pairs appear on both sides, so constants are compared by
         // position and not as a set.
         a.setRoot(a.addEnum("E", FINAL, {{"RED", 0}, {"GREEN", 1}}));
         b.setRoot(b.addEnum("E", FINAL, {{"GREEN", 1}, {"RED", 0}}));
     },
     0,
     {kElem + "types are not equal: E, E\n"}},
    {"enumeration bit bound",
     [](Builder &a, Builder &b) {
         // The last argument is the bit bound, 32 against 16; the constants are the same.
         a.setRoot(a.addEnum("E", FINAL, {{"RED", 0}}, 32));
         b.setRoot(b.addEnum("E", FINAL, {{"RED", 0}}, 16));
     },
     0,
     {kElem + "types are not equal: E, E\n"}},
    {"bit sets with a renamed bit",
     [](Builder &a, Builder &b) {
         // The bit positions 0 and 1 agree. The name of the second bit alone makes the sets
         // unequal.
         a.setRoot(a.addBitSet("B", {{"a", 0}, {"b", 1}}));
         b.setRoot(b.addBitSet("B", {{"a", 0}, {"c", 1}}));
     },
     0,
     {kElem + "types are not equal: B, B\n"}},
    {"equal bit sets",
     [](Builder &a, Builder &b) {
         a.setRoot(a.addBitSet("B", {{"a", 0}, {"b", 1}}));
         b.setRoot(b.addBitSet("B", {{"a", 0}, {"b", 1}}));
     },
     1,
     {}},
    {"structure members differing only in optional",
     [](Builder &a, Builder &b) {
         // For structure members the optional flag is part of equality. The union case below
         // differs in the same flag and still expects 1.
         structWith(a, kLong);
         structWith(b, kLong, OPTIONAL);
     },
     0,
     {kMember + "members are not equal: members have different flags: x (ID=1)\n",
      kElem + "types are not equal: S, S\n"}},
    {"union members differing only in optional",
     [](Builder &a, Builder &b) {
         a.setRoot(a.addUnion("U", FINAL, {{"d", 0, kLong}, {"x", 1, kLong, 0, {1}}}));
         b.setRoot(b.addUnion("U", FINAL, {{"d", 0, kLong}, {"x", 1, kLong, OPTIONAL, {1}}}));
     },
     1,
     {}},
    {"union labels in another order",
     [](Builder &a, Builder &b) {
         a.setRoot(a.addUnion("U", FINAL, {{"d", 0, kLong}, {"x", 1, kLong, 0, {1, 2}}}));
         // Labels are compared in order: {1, 2} and {2, 1} select the same member but are not
         // equal.
         b.setRoot(b.addUnion("U", FINAL, {{"d", 0, kLong}, {"x", 1, kLong, 0, {2, 1}}}));
     },
     0,
     {kElem + "types are not equal: U, U\n"}},
    {"union member counts differ silently",
     [](Builder &a, Builder &b) {
         a.setRoot(a.addUnion("U", FINAL, {{"d", 0, kLong}, {"x", 1, kLong, 0, {1}}}));
         // The second union has only its discriminator. Unlike structures, unions log no line
         // about the number of members.
         b.setRoot(b.addUnion("U", FINAL, {{"d", 0, kLong}}));
     },
     0,
     {kElem + "types are not equal: U, U\n"}},
    {"one more own member",
     [](Builder &a, Builder &b) {
         a.setRoot(a.addStruct("S", FINAL, {{"x", 1, kLong}}));
         // The count is reported instead of the extra member, so y does not appear in the chain.
         b.setRoot(b.addStruct("S", FINAL, {{"x", 1, kLong}, {"y", 2, kShort}}));
     },
     0,
     {"JIXCdrTypeObjectStructureType_equals:types are not equal: different number of members\n",
      kElem + "types are not equal: S, S\n"}},
    {"member names, ids and keys",
     [](Builder &a, Builder &b) {
         // Id and type agree and only the name differs. The reason comes from the property check,
         // which words it as "not assignable" even when equality was asked for.
         a.setRoot(a.addStruct("S", FINAL, {{"x", 1, kLong}}));
         b.setRoot(b.addStruct("S", FINAL, {{"y", 1, kLong}}));
     },
     0,
     {"JIXCdrTypeObjectMember_equalProperty:types are not assignable: members have different name: "
      "x, y\n",
      kElem + "types are not equal: S, S\n"}},
    {"base types compared",
     [](Builder &a, Builder &b) {
         // The own members agree, and the difference lies in member b of the base. The chain goes
         // from b to B and straight to S, with no member line between them, because a base is not
         // a member.
         JIXCdrTypeObjectTypeId ba = a.addStruct("B", FINAL, {{"b", 1, kLong}});
         JIXCdrTypeObjectTypeId bb = b.addStruct("B", FINAL, {{"b", 1, kShort}});
         a.setRoot(a.addStruct("S", FINAL, {{"x", 2, kLong}}, ba));
         b.setRoot(b.addStruct("S", FINAL, {{"x", 2, kLong}}, bb));
     },
     0,
     {kMember + "members are not equal: member types are not equal: b (ID=1)\n",
      kElem + "types are not equal: B, B\n", kElem + "types are not equal: S, S\n"}},
};

TEST(TypeObjectEquals, RulesAndReasonChains)
{
    // The expected chains are warnings, so output for them has to stay enabled through the whole
    // loop.
    WarningsOn on;
    for (const EqualCase &c : kCases) {
        // Different starting numbers keep the ids handed out on the two sides apart. If they
        // coincided, the shortcut for equal nested ids could hide the difference a case is about.
        Builder a(1000), b(2000);
        c.build(a, b);
        // A pair that failed to build could also compare as 0, so the builders are checked first.
        ASSERT_TRUE(a.ok() && b.ok()) << c.name;
        {
            // The inner scope ends this capture before the quiet one starts, so that the two do
            // not overlap.
            LogCapture log;
            EXPECT_EQ(JIXCdrTypeObject_equals_w_params(a.get(), b.get(), 1), c.expected) << c.name;
            EXPECT_EQ(log.lines(), c.lines) << c.name;
        }
        LogCapture quiet;
        EXPECT_EQ(JIXCdrTypeObject_equals(a.get(), b.get()), c.expected) << c.name;
        EXPECT_EQ(quiet.lines(), Lines{}) << c.name << ": silent without the log flag";
    }
}

TEST(TypeObjectEquals, ExtensibilityWarningIsLoggedEvenWhenSilent)
{
    WarningsOn on;
    Builder a, b;
    a.setRoot(a.addStruct("S", FINAL, {{"x", 1, kLong}}));
    b.setRoot(b.addStruct("S", MUTABLE, {{"x", 1, kLong}}));
    LogCapture log;
    // No log flag is passed, yet the line below must appear: a difference in extensibility is
    // reported regardless of the flag.
    EXPECT_EQ(JIXCdrTypeObject_equals(a.get(), b.get()), 0);
    EXPECT_EQ(log.lines(),
              (Lines{"JIXCdrTypeObjectType_sameExtensibilityKind:types are not assignable: "
                     "types have different extensibility kind\n"}));
}

TEST(TypeObjectEquals, ErrorsForMissingRootsAndUnresolvableIds)
{
    WarningsOn on;
    Builder a, b;
    structWith(a, kLong);
    // The root refers to id 999, for which b has no element. The lookup of the root fails, and the
    // error shows as a log line and a plain 0.
    b.setRoot(tobConstructed(JIX_CDR_TYPE_OBJECT_STRUCTURE_TYPE, 999));
    {
        LogCapture log;
        EXPECT_EQ(JIXCdrTypeObject_equals(a.get(), b.get()), 0);
        EXPECT_TRUE(log.contains("JIXCdrTypeObject_equals:!find TypeObject library element"))
            << log.text();
    }
    Builder c;
    // The two dangling ids must differ. Were they equal, the shortcut for nested ids would call
    // the members equal without trying to resolve them.
    structWith(c, tobConstructed(JIX_CDR_TYPE_OBJECT_STRUCTURE_TYPE, 12345));
    Builder d;
    structWith(d, tobConstructed(JIX_CDR_TYPE_OBJECT_STRUCTURE_TYPE, 54321));
    LogCapture log;
    EXPECT_EQ(JIXCdrTypeObject_equals(c.get(), d.get()), 0);
    EXPECT_TRUE(log.contains("JIXCdrTypeObjectTypeLibraryElement_equals_by_type_id:!resolve type"))
        << log.text();
}

/* Node { children: sequence<Node> } on both sides with different ids: the
 * comparison comes back to (Node, Node) and ends instead of recursing. */
TEST(TypeObjectEquals, RecursivePairMetAgainEndsNotEqual)
{
    WarningsOn on;
    // The nodes get ids 150 and 250; with equal ids the shortcut would end the comparison as equal
    // at the first nested step.
    Builder a(100), b(200);
    a.addRecursiveNode(150, FINAL);
    b.addRecursiveNode(250, FINAL);
    ASSERT_TRUE(a.ok() && b.ok());
    LogCapture log;
    // The path is (150, 250), then the two children sequences, then their elements, which are
    // (150, 250) again. Meeting that pair a second time gives 0, although the two structures look
    // alike.
    EXPECT_EQ(JIXCdrTypeObject_equals_w_params(a.get(), b.get(), 1), 0);
    EXPECT_TRUE(log.contains(kElem + "!types refer back to a pair under comparison")) << log.text();
}

}  // namespace
