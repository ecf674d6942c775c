/* TypeObject assignability: every rule over the three extensibility kinds,
 * keys and in-key propagation, enumerations, unions with labels and
 * defaults, bounds and both options, each with the exact chain of reasons it
 * logs; and the bounds on forged inheritance chains and recursive types. */
#include "cdr/TypeObjectAssignability.h"
#include "cdr/TypeObjectEquals.h"

#include "TypeObjectBuilder.h"
#include "platform/HeapTestSupport.h"
#include "support/LogCapture.h"
#include "support/TestTiming.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;
using Builder = TypeObjectBuilder;
using Property = JIXCdrTypeObjectAssignabilityProperty;

// Members of these primitive types differ in width (32, 16 bits and a boolean), which the cases
// use in two ways: to make one member type mismatch, and to vary the size of the member a source
// structure ends in.
const JIXCdrTypeObjectTypeId kLong = tobPrimitive(JIX_CDR_TYPE_OBJECT_INT_32_TYPE);
const JIXCdrTypeObjectTypeId kShort = tobPrimitive(JIX_CDR_TYPE_OBJECT_INT_16_TYPE);
const JIXCdrTypeObjectTypeId kBool = tobPrimitive(JIX_CDR_TYPE_OBJECT_BOOLEAN_TYPE);
constexpr uint16_t FINAL = JIX_CDR_TYPE_OBJECT_IS_FINAL;
constexpr uint16_t MUTABLE = JIX_CDR_TYPE_OBJECT_IS_MUTABLE;
// Extensible has no flag of its own: a type with neither the final nor the mutable flag counts as
// extensible. Passing 0 as the flags of a structure, union or enumeration therefore selects this
// kind.
constexpr uint16_t EXTENSIBLE = 0;
constexpr uint16_t KEY = JIX_CDR_TYPE_OBJECT_IS_KEY;
constexpr uint16_t OPTIONAL = JIX_CDR_TYPE_OBJECT_IS_OPTIONAL;
constexpr uint16_t DEFAULT = JIX_CDR_TYPE_OBJECT_IS_UNION_DEFAULT;

// The initializers are positional. The first value turns off the member-name check and the second
// the collection-bound check, as the cases using kIgnoreNames and kIgnoreBounds show. Reordering
// the fields of the property type would silently swap the two options.
const Property kNone = {0, 0};
const Property kIgnoreNames = {1, 0};
const Property kIgnoreBounds = {0, 1};

// Expected log lines are put together from a function prefix ending in a colon, a reason phrase
// and a detail ending in a newline. They are compared as whole strings, so a renamed function or a
// reworded reason in the checked code has to be followed here.
const std::string kTypeId = "JIXCdrTypeObjectTypeLibraryElement_assignable_by_type_id:";
const std::string kStrong = "JIXCdrTypeObjectTypeLibraryElement_is_strongly_assignable_by_type_id:";
const std::string kElement = "JIXCdrTypeObjectTypeLibraryElement_is_assignable:";
const std::string kMemberPlain = "JIXCdrTypeObjectMember_isAssignable:";
// The plain and the strong member prefixes tell which rule a structure applied: mutable structures
// test their common members with the plain one, final and extensible structures with the strong
// one. Mixing them up in a chain makes the case fail even if the verdict is right.
const std::string kMemberStrong = "JIXCdrTypeObjectMember_isStronglyAssignable:";
const std::string kProp = "JIXCdrTypeObjectMember_equalProperty:";
const std::string kStruct = "JIXCdrTypeObjectStructureType_is_assignable:";
const std::string kMutable = "JIXCdrTypeObjectStructureType_is_mutable_assignable:";
const std::string kFinal = "JIXCdrTypeObjectStructureType_is_final_assignable:";
const std::string kExt = "JIXCdrTypeObjectStructureType_is_extensible_assignable:";
const std::string kMatch = "JIXCdrTypeObjectStructureType_areMembersMutableAssignable:";
const std::string kDeser = "JIXCdrTypeObjectStructureType_checkPossibilityOfDeserializationIssue:";
const std::string kEnum = "JIXCdrTypeObjectEnumerationType_is_assignable:";
const std::string kUnion = "JIXCdrTypeObjectUnionType_is_assignable:";
const std::string kLabel = "JIXCdrTypeObjectUnionType_areLabelsAssignable:";
const std::string NA = "types are not assignable: ";
const std::string MNA = "members are not assignable: ";

// The summaries have the type names built in, so a case that expects one must name its root S, U
// or E on both sides. Cases with other names, such as In or Inner, spell their summary out.
const std::string kStructSummary = kStruct + NA + "structures are not assignable: S, S\n";
const std::string kUnionSummary = kUnion + NA + "unions are not assignable: U, U\n";
const std::string kEnumSummary = kEnum + NA + "enumerations are not assignable: E, E\n";
// A final structure logs this line between the reason for the difference and the summary, so
// chains for final roots end in two structure lines where extensible and mutable ones end in one.
const std::string kFinalDifferent =
    kStruct + NA + "types have final extensibility but are different\n";

/* The deserialization check refusing S: the source's last member a (ID=1),
 * the destination's first extra member e (ID=2). */
const Lines kDeserializationIssue = {
    kDeser + NA +
        "the types of the last common member and the first extended memberin the DataReader "
        "may present a data de-serialization issue\n",
    kDeser + MNA + "last common member in both types: a (ID=1)\n",
    kDeser + MNA + "first extended member in the DataReader: e (ID=2)\n", kStructSummary};

/* Root struct S of the given kind with members. */
void rootStruct(Builder &b, uint16_t kind, const std::vector<TobMember> &members,
                JIXCdrTypeObjectTypeId base = tobNoType())
{
    // The structure must be added first because its id is what becomes the root. Nested types,
    // bases, strings and collections are created by the caller while it builds the arguments, so
    // their ids exist before S refers to them.
    b.setRoot(b.addStruct("S", kind, members, base));
}

/* Root S (mutable) whose member k (ID=1) holds the structure In of inKind:
 * x and y (ID=1, 2) on the destination side, x alone on the source side;
 * kFlags are k's flags on both. */
void kOfNested(Builder &d, Builder &s, uint16_t inKind, uint16_t kFlags)
{
    // In declares no key member of its own. When k is a key, all members of In therefore count as
    // key members, which makes 2 on this side (x, y) against 1 on the source side (x). When k is
    // not a key, the extra y is harmless.
    JIXCdrTypeObjectTypeId in = d.addStruct("In", inKind, {{"x", 1, kLong}, {"y", 2, kLong}});
    rootStruct(d, MUTABLE, {{"k", 1, in, kFlags}});
    JIXCdrTypeObjectTypeId in2 = s.addStruct("In", inKind, {{"x", 1, kLong}});
    rootStruct(s, MUTABLE, {{"k", 1, in2, kFlags}});
}

/* kOfNested's types with a final In between S and the mutable Inner: In's
 * member m (ID=1) holds Inner, whose members differ as In's do there. */
void kOfFinalNesting(Builder &d, Builder &s, uint16_t kFlags)
{
    // The two In structures here have one member each, so In cannot be refused for its own counts.
    // With k a key, the refusal has to come from Inner, where x and y give 2 key members against
    // 1; this shows that the key property passes through the final level.
    JIXCdrTypeObjectTypeId inner = d.addStruct("Inner", MUTABLE, {{"x", 1, kLong}, {"y", 2, kLong}});
    JIXCdrTypeObjectTypeId in = d.addStruct("In", FINAL, {{"m", 1, inner}});
    rootStruct(d, MUTABLE, {{"k", 1, in, kFlags}});
    JIXCdrTypeObjectTypeId inner2 = s.addStruct("Inner", MUTABLE, {{"x", 1, kLong}});
    JIXCdrTypeObjectTypeId in2 = s.addStruct("In", FINAL, {{"m", 1, inner2}});
    rootStruct(s, MUTABLE, {{"k", 1, in2, kFlags}});
}

/* The chain of a key k over a nested In whose key member counts differ,
 * rule (the structure kind's check) refusing first. */
Lines nestedKeyCountChain(const std::string &rule)
{
    // The chain runs from the innermost reason outwards: the count check in In, the summary for
    // In, the member k that holds it, then the root S. The rule prefix is a parameter because
    // mutable and extensible structures make the same check in different functions.
    return {rule + NA + "types have different number of key members\n",
            kStruct + NA + "structures are not assignable: In, In\n",
            kMemberPlain + MNA + "member types are not assignable: k (ID=1)\n", kStructSummary};
}

// One row of the table: a builder for the two sides, the options, the verdict and the log it must
// leave. Rows that expect 1 list no lines, so an assignable pair must also be silent.
struct AssignCase {
    const char *name;
    // A plain function pointer, so the lambdas in the table cannot capture anything. They work on
    // the two builders passed in and on namespace-scope constants.
    void (*build)(Builder &d, Builder &s);
    Property property;
    // The return value of the comparison: 1 for assignable, 0 for not assignable. The direction
    // matters, since d is the destination that reads and s the source that writes.
    int expected;
    // The complete log in order, innermost reason first. A missing, additional or reordered line
    // fails the case.
    Lines lines;
};

/* The member-type mismatch tail of a mutable structure S with member x (ID=1). */
Lines mutableMemberTail(Lines inner)
{
    // The argument is taken by value, so the caller's list can be extended in place and returned.
    // An empty list is valid and yields just these two lines, for a refusal that logs no reason of
    // its own.
    inner.push_back(kMemberPlain + MNA + "member types are not assignable: x (ID=1)\n");
    inner.push_back(kStructSummary);
    return inner;
}

// The rows copy the prefix strings while the table is initialized. Objects at namespace scope in
// one source file are initialized in order of definition, so the strings and kDeserializationIssue
// must stay above this table; moved below, they would be read before they are constructed.
const AssignCase kCases[] = {
    /* ---- type ids, primitives and kinds */
    {"source root is an alias of the destination root",
     [](Builder &d, Builder &s) {
         // The source root is the alias A and not S itself, so the alias has to be resolved before
         // the kinds and members are compared. Without that step a structure would be held against
         // an alias.
         rootStruct(d, MUTABLE, {{"x", 1, kLong}});
         JIXCdrTypeObjectTypeId p = s.addStruct("S", MUTABLE, {{"x", 1, kLong}});
         s.setRoot(s.addAlias("A", p));
     },
     kNone, 1, {}},
    {"no primitive widening at the root",
     [](Builder &d, Builder &s) {
         // Both roots are primitives, so there is no library element to summarize and the chain is
         // a single line. A 16-bit source is refused although its values would fit in 32 bits.
         d.setRoot(kLong);
         s.setRoot(kShort);
     },
     kNone, 0, {kTypeId + NA + "types have different kinds\n"}},
    {"different element kinds",
     [](Builder &d, Builder &s) {
         // The union is named S like the structure, so the names cannot be the cause of the
         // refusal. In a union the first member is the discriminator, here d with ID 0, and the
         // braces at the end of x hold its labels.
         rootStruct(d, FINAL, {{"x", 1, kLong}});
         s.setRoot(s.addUnion("S", FINAL, {{"d", 0, kLong}, {"x", 1, kLong, 0, {1}}}));
     },
     kNone, 0, {kElement + NA + "different type kinds\n"}},
    {"different extensibility kinds",
     [](Builder &d, Builder &s) {
         // The members are identical, which leaves the extensibility flag as the one difference.
         // The kinds are compared before the rules of either kind apply, so no final or mutable
         // line appears.
         rootStruct(d, FINAL, {{"x", 1, kLong}});
         rootStruct(s, MUTABLE, {{"x", 1, kLong}});
     },
     kNone, 0,
     {"JIXCdrTypeObjectType_sameExtensibilityKind:" + NA + "types have different extensibility kind\n",
      kStructSummary}},
    /* ---- member types in the three kinds */
    {"mutable: 32-bit destination member, 16-bit source member",
     [](Builder &d, Builder &s) {
         // This pair of member types comes back below for the final and extensible kinds. The
         // verdict is the same each time, but the mutable structure reports it through the plain
         // rule as different kinds.
         rootStruct(d, MUTABLE, {{"x", 1, kLong}});
         rootStruct(s, MUTABLE, {{"x", 1, kShort}});
     },
     kNone, 0, mutableMemberTail({kTypeId + NA + "types have different kinds\n"})},
    {"final: 32-bit destination member, 16-bit source member",
     [](Builder &d, Builder &s) {
         // Same types as in the mutable case, now under the strong rule: the reason reads
         // \"different primitive types\" and the final-difference line comes before the summary.
         rootStruct(d, FINAL, {{"x", 1, kLong}});
         rootStruct(s, FINAL, {{"x", 1, kShort}});
     },
     kNone, 0,
     {kStrong + NA + "different primitive types\n",
      kMemberStrong + MNA + "member types are not strongly assignable: x (ID=1)\n", kFinalDifferent,
      kStructSummary}},
    {"extensible: 32-bit destination member, 16-bit source member",
     [](Builder &d, Builder &s) {
         rootStruct(d, EXTENSIBLE, {{"x", 1, kLong}});
         rootStruct(s, EXTENSIBLE, {{"x", 1, kShort}});
     },
     kNone, 0,
     {kStrong + NA + "different primitive types\n",
      kMemberStrong + MNA + "member types are not strongly assignable: x (ID=1)\n", kStructSummary}},
    {"strong rule: primitive against constructed",
     [](Builder &d, Builder &s) {
         // One side is primitive and the other a constructed string, so the strong rule stops at
         // the kind. Two unequal primitives give another reason, as in the cases above.
         rootStruct(d, FINAL, {{"x", 1, kLong}});
         rootStruct(s, FINAL, {{"x", 1, s.addString(5)}});
     },
     kNone, 0,
     {kStrong + NA + "types have different kinds\n",
      kMemberStrong + MNA + "member types are not strongly assignable: x (ID=1)\n", kFinalDifferent,
      kStructSummary}},
    {"final member structures must be equal, not merely assignable",
     [](Builder &d, Builder &s) {
         // Both S structures have one member, so the member count of S passes and the comparison
         // reaches In. In is final on both sides and has 1 member against 2, which is reported by
         // the equality functions with \"not equal\" instead of \"not assignable\".
         JIXCdrTypeObjectTypeId in = d.addStruct("In", FINAL, {{"a", 1, kLong}});
         rootStruct(d, FINAL, {{"x", 1, in}});
         JIXCdrTypeObjectTypeId in2 = s.addStruct("In", FINAL, {{"a", 1, kLong}, {"b", 2, kLong}});
         rootStruct(s, FINAL, {{"x", 1, in2}});
     },
     kNone, 0,
     {"JIXCdrTypeObjectStructureType_equals:types are not equal: different number of members\n",
      "JIXCdrTypeObjectTypeLibraryElement_equals:types are not equal: In, In\n",
      kMemberStrong + MNA + "member types are not strongly assignable: x (ID=1)\n", kFinalDifferent,
      kStructSummary}},
    {"mutable member structures inside a final one are assignable",
     [](Builder &d, Builder &s) {
         // The counterpart of the previous case: In differs in the same way, but it is mutable, so
         // the strong rule accepts it if it is assignable. The common member a is enough and the
         // source's additional b is ignored.
         JIXCdrTypeObjectTypeId in = d.addStruct("In", MUTABLE, {{"a", 1, kLong}});
         rootStruct(d, FINAL, {{"x", 1, in}});
         JIXCdrTypeObjectTypeId in2 = s.addStruct("In", MUTABLE, {{"a", 1, kLong}, {"b", 2, kLong}});
         rootStruct(s, FINAL, {{"x", 1, in2}});
     },
     kNone, 1, {}},
    /* ---- bounds */
    {"sequence: destination bound 100, source 10",
     [](Builder &d, Builder &s) {
         // A destination must have room for whatever the source may send, so its bound has to be
         // at least the source's: 100 holds 10. The next case swaps the two numbers and is
         // refused.
         rootStruct(d, MUTABLE, {{"x", 1, d.addSequence(kLong, 100)}});
         rootStruct(s, MUTABLE, {{"x", 1, s.addSequence(kLong, 10)}});
     },
     kNone, 1, {}},
    {"sequence: destination bound 10, source 100",
     [](Builder &d, Builder &s) {
         rootStruct(d, MUTABLE, {{"x", 1, d.addSequence(kLong, 10)}});
         rootStruct(s, MUTABLE, {{"x", 1, s.addSequence(kLong, 100)}});
     },
     kNone, 0,
     mutableMemberTail({"JIXCdrTypeObjectSequenceType_isAssignable:collection bounds are not "
                        "assignable: 10, 100\n"})},
    {"sequence: bound ignored",
     [](Builder &d, Builder &s) {
         // The same pair as in the refused case, 10 against 100. The property is the one thing
         // that changed, so the verdict can be put down to the bound option.
         rootStruct(d, MUTABLE, {{"x", 1, d.addSequence(kLong, 10)}});
         rootStruct(s, MUTABLE, {{"x", 1, s.addSequence(kLong, 100)}});
     },
     kIgnoreBounds, 1, {}},
    {"sequence: element types strongly assignable",
     [](Builder &d, Builder &s) {
         // The bounds are equal, which leaves the elements to decide. The line comes from the
         // strong rule even though S is mutable: the plain rule applies to the member x, the
         // strong one to what the sequence holds.
         rootStruct(d, MUTABLE, {{"x", 1, d.addSequence(kLong, 10)}});
         rootStruct(s, MUTABLE, {{"x", 1, s.addSequence(kShort, 10)}});
     },
     kNone, 0, mutableMemberTail({kStrong + NA + "different primitive types\n"})},
    {"string: destination bound 10, source 100",
     [](Builder &d, Builder &s) {
         rootStruct(d, MUTABLE, {{"x", 1, d.addString(10)}});
         rootStruct(s, MUTABLE, {{"x", 1, s.addString(100)}});
     },
     kNone, 0,
     mutableMemberTail({"JIXCdrTypeObjectStringType_isAssignable:collection bounds are not "
                        "assignable: 10, 100\n"})},
    {"string: bound ignored",
     [](Builder &d, Builder &s) {
         rootStruct(d, MUTABLE, {{"x", 1, d.addString(10)}});
         rootStruct(s, MUTABLE, {{"x", 1, s.addString(100)}});
     },
     kIgnoreBounds, 1, {}},
    {"string: narrow destination, wide source",
     [](Builder &d, Builder &s) {
         // Both bounds are 10, so the character width is the one difference. This refusal has no
         // line of its own, which is why the tail is built from an empty list.
         rootStruct(d, MUTABLE, {{"x", 1, d.addString(10)}});
         rootStruct(s, MUTABLE, {{"x", 1, s.addString(10, true)}});
     },
     kNone, 0, mutableMemberTail({})},
    {"map: destination bound 10, source 100",
     [](Builder &d, Builder &s) {
         rootStruct(d, MUTABLE, {{"x", 1, d.addMap(kLong, kLong, 10)}});
         rootStruct(s, MUTABLE, {{"x", 1, s.addMap(kLong, kLong, 100)}});
     },
     kNone, 0,
     mutableMemberTail({"JIXCdrTypeObjectMapType_isAssignable:collection bounds are not "
                        "assignable: 10, 100\n"})},
    {"map: bound ignored, key types differ",
     [](Builder &d, Builder &s) {
         // Ignoring bounds lifts the 10 against 100 mismatch and nothing else. The key types are
         // still compared, by the strong rule, and long against short ends the test.
         rootStruct(d, MUTABLE, {{"x", 1, d.addMap(kLong, kLong, 10)}});
         rootStruct(s, MUTABLE, {{"x", 1, s.addMap(kShort, kLong, 100)}});
     },
     kIgnoreBounds, 0, mutableMemberTail({kStrong + NA + "different primitive types\n"})},
    {"arrays of 10 and 100 elements, even with bounds ignored",
     [](Builder &d, Builder &s) {
         // An array has a fixed number of elements and not a maximum, so the dimensions must be
         // equal and the bounds option does not apply to them. The source being the larger side
         // plays no part.
         rootStruct(d, MUTABLE, {{"x", 1, d.addArray(kLong, {10})}});
         rootStruct(s, MUTABLE, {{"x", 1, s.addArray(kLong, {100})}});
     },
     kIgnoreBounds, 0,
     mutableMemberTail({"JIXCdrTypeObjectArrayType_isAssignable:" + NA + "array bounds are not equal\n"})},
    {"arrays of equal dimensions",
     [](Builder &d, Builder &s) {
         rootStruct(d, MUTABLE, {{"x", 1, d.addArray(kLong, {2, 3})}});
         rootStruct(s, MUTABLE, {{"x", 1, s.addArray(kLong, {2, 3})}});
     },
     kNone, 1, {}},
    /* ---- mutable member matching */
    {"mutable: one common member",
     [](Builder &d, Builder &s) {
         // The lists overlap in b (ID=2) alone; a exists on one side and c on the other. One
         // common member is enough for mutable structures when the members on one side only are
         // not keys.
         rootStruct(d, MUTABLE, {{"a", 1, kLong}, {"b", 2, kLong}});
         rootStruct(s, MUTABLE, {{"b", 2, kLong}, {"c", 3, kLong}});
     },
     kNone, 1, {}},
    {"mutable: same name, different id",
     [](Builder &d, Builder &s) {
         // No ID occurs on both sides here, yet the expected reason is the clash over the name a
         // (ID 1 against ID 5) and not the lack of common members. The name clash has to be found
         // first.
         rootStruct(d, MUTABLE, {{"a", 1, kLong}, {"b", 2, kLong}});
         rootStruct(s, MUTABLE, {{"a", 5, kLong}});
     },
     kNone, 0, {kMatch + MNA + "member has same name but different ID: a (ID=5)\n", kStructSummary}},
    {"mutable: same name, different id, names ignored",
     [](Builder &d, Builder &s) {
         // Ignoring names relaxes the check that members with one ID share a name. It does not
         // permit the reverse, one name under two IDs, so the verdict and the line stay as they
         // were.
         rootStruct(d, MUTABLE, {{"a", 1, kLong}, {"b", 2, kLong}});
         rootStruct(s, MUTABLE, {{"a", 5, kLong}});
     },
     kIgnoreNames, 0, {kMatch + MNA + "member has same name but different ID: a (ID=5)\n", kStructSummary}},
    {"mutable: no common members",
     [](Builder &d, Builder &s) {
         // Neither the ID 5 nor the name z occurs in the destination, so no name clash can hide
         // the missing overlap.
         rootStruct(d, MUTABLE, {{"a", 1, kLong}, {"b", 2, kLong}});
         rootStruct(s, MUTABLE, {{"z", 5, kLong}});
     },
     kNone, 0, {kMatch + NA + "types don't have any common members\n", kStructSummary}},
    {"mutable: same id, different name",
     [](Builder &d, Builder &s) {
         rootStruct(d, MUTABLE, {{"a", 1, kLong}});
         rootStruct(s, MUTABLE, {{"z", 1, kLong}});
     },
     kNone, 0, {kProp + NA + "members have different name: a, z\n", kStructSummary}},
    {"mutable: same id, different name, names ignored",
     [](Builder &d, Builder &s) {
         rootStruct(d, MUTABLE, {{"a", 1, kLong}});
         rootStruct(s, MUTABLE, {{"z", 1, kLong}});
     },
     kIgnoreNames, 1, {}},
    {"mutable: optional flags may differ",
     [](Builder &d, Builder &s) {
         // Mutable structures let the optional flag differ, while the same pair is refused in the
         // final and the extensible case further down. Each kind needs its own case for that
         // reason.
         rootStruct(d, MUTABLE, {{"a", 1, kLong}});
         rootStruct(s, MUTABLE, {{"a", 1, kLong, OPTIONAL}});
     },
     kNone, 1, {}},
    {"mutable: members of the base structures take part",
     [](Builder &d, Builder &s) {
         // The destination inherits a from B and the source declares it directly. The type of a is
         // made to differ so that the expected line proves that the inherited member was compared;
         // with equal types a skipped base would go unnoticed.
         JIXCdrTypeObjectTypeId base = d.addStruct("B", MUTABLE, {{"a", 1, kLong}});
         rootStruct(d, MUTABLE, {{"b", 2, kLong}}, base);
         rootStruct(s, MUTABLE, {{"a", 1, kShort}, {"b", 2, kLong}});
     },
     kNone, 0,
     {kTypeId + NA + "types have different kinds\n",
      kMemberPlain + MNA + "member types are not assignable: a (ID=1)\n", kStructSummary}},
    /* ---- keys */
    {"mutable: different number of key members",
     [](Builder &d, Builder &s) {
         // The destination has 1 key member and the source has 0. Counts are compared before the
         // keys are looked up one by one, so the line names no member.
         rootStruct(d, MUTABLE, {{"a", 1, kLong, KEY}, {"b", 2, kLong}});
         rootStruct(s, MUTABLE, {{"a", 1, kLong}, {"b", 2, kLong}});
     },
     kNone, 0, {kMutable + NA + "types have different number of key members\n", kStructSummary}},
    {"mutable: key member missing in the source",
     [](Builder &d, Builder &s) {
         // Both sides have exactly one key, so the count check passes and the lookup by ID runs.
         // ID 3 has no counterpart in the source.
         rootStruct(d, MUTABLE, {{"c", 3, kLong, KEY}});
         rootStruct(s, MUTABLE, {{"a", 1, kLong, KEY}});
     },
     kNone, 0,
     {kMutable + MNA + "key member in destination type does not exist in source: c (ID=3)\n", kStructSummary}},
    {"mutable: destination key is not a source key",
     [](Builder &d, Builder &s) {
         // The counts agree at 1 and a is found under its ID, so the check gets as far as the
         // flag: the source's key is b, and its a is an ordinary member.
         rootStruct(d, MUTABLE, {{"a", 1, kLong, KEY}});
         rootStruct(s, MUTABLE, {{"b", 2, kLong, KEY}, {"a", 1, kLong}});
     },
     kNone, 0,
     {kMutable + MNA + "member is part of the key in the destination type but not in the source: a (ID=1)\n",
      kStructSummary}},
    {"in-key: a keyless nested structure counts all members as keys",
     [](Builder &d, Builder &s) { kOfNested(d, s, MUTABLE, KEY); }, kNone, 0,
     nestedKeyCountChain(kMutable)},
    {"in-key: the same nested structures outside the key",
     [](Builder &d, Builder &s) { kOfNested(d, s, MUTABLE, 0); }, kNone, 1, {}},
    {"in-key: propagates through sequence elements",
     [](Builder &d, Builder &s) {
         // The key member holds a sequence and not In itself. The expected chain is the one for a
         // direct member, because the sequence adds no line between the summary for In and the
         // member k.
         JIXCdrTypeObjectTypeId in = d.addStruct("In", MUTABLE, {{"x", 1, kLong}, {"y", 2, kLong}});
         rootStruct(d, MUTABLE, {{"k", 1, d.addSequence(in, 4), KEY}});
         JIXCdrTypeObjectTypeId in2 = s.addStruct("In", MUTABLE, {{"x", 1, kLong}});
         rootStruct(s, MUTABLE, {{"k", 1, s.addSequence(in2, 4), KEY}});
     },
     kNone, 0, nestedKeyCountChain(kMutable)},
    {"in-key: nested structure with keys of its own is matched by its keys",
     [](Builder &d, Builder &s) {
         // Here x is marked as a key inside In, so x alone counts: 1 against 1. The extra y no
         // longer matters, in contrast to the keyless In, where the same members count 2 against
         // 1.
         JIXCdrTypeObjectTypeId in = d.addStruct("In", MUTABLE, {{"x", 1, kLong, KEY}, {"y", 2, kLong}});
         rootStruct(d, MUTABLE, {{"k", 1, in, KEY}});
         JIXCdrTypeObjectTypeId in2 = s.addStruct("In", MUTABLE, {{"x", 1, kLong, KEY}});
         rootStruct(s, MUTABLE, {{"k", 1, in2, KEY}});
     },
     kNone, 1, {}},
    {"in-key: propagates through a final structure to a mutable one",
     [](Builder &d, Builder &s) { kOfFinalNesting(d, s, KEY); }, kNone, 0,
     {kMutable + NA + "types have different number of key members\n",
      kStruct + NA + "structures are not assignable: Inner, Inner\n",
      kMemberStrong + MNA + "member types are not strongly assignable: m (ID=1)\n",
      kStruct + NA + "types have final extensibility but are different\n",
      kStruct + NA + "structures are not assignable: In, In\n",
      kMemberPlain + MNA + "member types are not assignable: k (ID=1)\n", kStructSummary}},
    {"in-key: the same final nesting outside the key",
     [](Builder &d, Builder &s) { kOfFinalNesting(d, s, 0); }, kNone, 1, {}},
    {"in-key: an extensible keyless structure inside a key counts all members",
     [](Builder &d, Builder &s) { kOfNested(d, s, EXTENSIBLE, KEY); }, kNone, 0,
     nestedKeyCountChain(kExt)},
    {"in-key: the same extensible structures outside the key",
     [](Builder &d, Builder &s) { kOfNested(d, s, EXTENSIBLE, 0); }, kNone, 1, {}},
    {"final: key flags must agree by position",
     [](Builder &d, Builder &s) {
         // Name, ID, type and member count agree, so the key flag alone decides. The property
         // check reports it by member; no count line appears, unlike in the mutable case.
         rootStruct(d, FINAL, {{"a", 1, kLong, KEY}});
         rootStruct(s, FINAL, {{"a", 1, kLong}});
     },
     kNone, 0,
     {kProp + MNA + "member is part of the key in one type but not in the other one: a (ID=1)\n",
      kFinalDifferent, kStructSummary}},
    /* ---- final */
    {"final: members in another order",
     [](Builder &d, Builder &s) {
         // Final structures pair members by position. At the first position a meets b, and the
         // name is checked before the ID, so the name is what gets reported.
         rootStruct(d, FINAL, {{"a", 1, kLong}, {"b", 2, kLong}});
         rootStruct(s, FINAL, {{"b", 2, kLong}, {"a", 1, kLong}});
     },
     kNone, 0, {kProp + NA + "members have different name: a, b\n", kFinalDifferent, kStructSummary}},
    {"final: members in another order, names ignored",
     [](Builder &d, Builder &s) {
         // With names ignored, the first position still pairs ID 1 with ID 2. The line names the
         // destination's member, a (ID=1).
         rootStruct(d, FINAL, {{"a", 1, kLong}, {"b", 2, kLong}});
         rootStruct(s, FINAL, {{"b", 2, kLong}, {"a", 1, kLong}});
     },
     kIgnoreNames, 0,
     {kProp + MNA + "member types have different ID: a (ID=1)\n", kFinalDifferent, kStructSummary}},
    {"final: different member counts",
     [](Builder &d, Builder &s) {
         rootStruct(d, FINAL, {{"a", 1, kLong}, {"b", 2, kLong}});
         rootStruct(s, FINAL, {{"a", 1, kLong}});
     },
     kNone, 0,
     {kFinal + NA + "final structures have different number of members\n", kFinalDifferent, kStructSummary}},
    {"final: optional flags must agree",
     [](Builder &d, Builder &s) {
         rootStruct(d, FINAL, {{"a", 1, kLong}});
         rootStruct(s, FINAL, {{"a", 1, kLong, OPTIONAL}});
     },
     kNone, 0,
     {kMemberStrong + MNA + "one member is optional but the other one isn't: a (ID=1)\n", kFinalDifferent,
      kStructSummary}},
    {"final: base members paired by position",
     [](Builder &d, Builder &s) {
         // The base's members come first in the flattened list, so the destination reads a, b just
         // like the flat source. Counting the structure's own members alone would give 1 against 2
         // and a refusal.
         JIXCdrTypeObjectTypeId base = d.addStruct("B", FINAL, {{"a", 1, kLong}});
         rootStruct(d, FINAL, {{"b", 2, kLong}}, base);
         rootStruct(s, FINAL, {{"a", 1, kLong}, {"b", 2, kLong}});
     },
     kNone, 1, {}},
    /* ---- extensible */
    {"extensible: optional flags must agree",
     [](Builder &d, Builder &s) {
         rootStruct(d, EXTENSIBLE, {{"a", 1, kLong}});
         rootStruct(s, EXTENSIBLE, {{"a", 1, kLong, OPTIONAL}});
     },
     kNone, 0,
     {kMemberStrong + MNA + "one member is optional but the other one isn't: a (ID=1)\n", kStructSummary}},
    {"extensible: source with more members",
     [](Builder &d, Builder &s) {
         // Extensible structures are compared over their common leading members. The source's
         // additional b is a boolean with no counterpart, so its type is not tested.
         rootStruct(d, EXTENSIBLE, {{"a", 1, kLong}});
         rootStruct(s, EXTENSIBLE, {{"a", 1, kLong}, {"b", 2, kBool}});
     },
     kNone, 1, {}},
    {"extensible: destination with one extra trailing member",
     [](Builder &d, Builder &s) {
         // The destination reads one member beyond the end of the source. The extra member is a
         // plain 32-bit integer; the refused cases below have a union with a small discriminator
         // at this place.
         rootStruct(d, EXTENSIBLE, {{"a", 1, kBool}, {"b", 2, kLong}});
         rootStruct(s, EXTENSIBLE, {{"a", 1, kBool}});
     },
     kNone, 1, {}},
    {"extensible: different key counts",
     [](Builder &d, Builder &s) {
         rootStruct(d, EXTENSIBLE, {{"a", 1, kLong, KEY}});
         rootStruct(s, EXTENSIBLE, {{"a", 1, kLong}, {"b", 2, kLong}});
     },
     kNone, 0, {kExt + NA + "types have different number of key members\n", kStructSummary}},
    {"extensible: possible de-serialization issue",
     [](Builder &d, Builder &s) {
         // The issue needs two things together: the common part ends in something short, here a
         // 16-bit member, and the destination goes on with a union whose discriminator is small.
         // The union sits inside W, so the check has to look into the first member of the
         // extending structure.
         JIXCdrTypeObjectTypeId u =
             d.addUnion("U", EXTENSIBLE, {{"d", 0, kBool}, {"m", 1, kLong, 0, {1}}});
         JIXCdrTypeObjectTypeId wrap = d.addStruct("W", EXTENSIBLE, {{"w", 1, u}});
         rootStruct(d, EXTENSIBLE, {{"a", 1, kShort}, {"e", 2, wrap}});
         rootStruct(s, EXTENSIBLE, {{"a", 1, kShort}});
     },
     kNone, 0, kDeserializationIssue},
    {"extensible: source ends in a string, destination extends with a union",
     [](Builder &d, Builder &s) {
         // A variation on both conditions: the common part ends in a string, and the discriminator
         // is an 8-bit character in place of a boolean. The union is the extended member itself,
         // without a wrapping structure.
         JIXCdrTypeObjectTypeId u = d.addUnion("U", EXTENSIBLE,
                                               {{"d", 0, tobPrimitive(JIX_CDR_TYPE_OBJECT_CHAR_8_TYPE)},
                                                {"m", 1, kLong, 0, {1}}});
         JIXCdrTypeObjectTypeId str = d.addString(8, false, 500);
         rootStruct(d, EXTENSIBLE, {{"a", 1, str}, {"e", 2, u}});
         JIXCdrTypeObjectTypeId str2 = s.addString(8, false, 500);
         rootStruct(s, EXTENSIBLE, {{"a", 1, str2}});
     },
     kNone, 0, kDeserializationIssue},
    {"extensible: a 32-bit discriminator is no risk",
     [](Builder &d, Builder &s) {
         // Compared with the refused pair, the discriminator alone has grown to 32 bits, which
         // removes one of the two conditions.
         JIXCdrTypeObjectTypeId u = d.addUnion("U", EXTENSIBLE, {{"d", 0, kLong}, {"m", 1, kLong, 0, {1}}});
         rootStruct(d, EXTENSIBLE, {{"a", 1, kShort}, {"e", 2, u}});
         rootStruct(s, EXTENSIBLE, {{"a", 1, kShort}});
     },
     kNone, 1, {}},
    {"extensible: a 32-bit last member is no risk",
     [](Builder &d, Builder &s) {
         // The other condition is removed here: the discriminator is still a boolean, but the last
         // common member is 32 bits wide.
         JIXCdrTypeObjectTypeId u = d.addUnion("U", EXTENSIBLE, {{"d", 0, kBool}, {"m", 1, kLong, 0, {1}}});
         rootStruct(d, EXTENSIBLE, {{"a", 1, kLong}, {"e", 2, u}});
         rootStruct(s, EXTENSIBLE, {{"a", 1, kLong}});
     },
     kNone, 1, {}},
    {"extensible: a source without members of its own ends in its base's last member",
     [](Builder &d, Builder &s) {
         // The source's S has an empty member list, so its last member has to be taken from the
         // base B. A check that looked at the own members alone would find no last member and miss
         // the issue.
         JIXCdrTypeObjectTypeId u = d.addUnion("U", EXTENSIBLE, {{"d", 0, kBool}, {"m", 1, kLong, 0, {1}}});
         rootStruct(d, EXTENSIBLE, {{"e", 2, u}}, d.addStruct("B", EXTENSIBLE, {{"a", 1, kShort}}));
         rootStruct(s, EXTENSIBLE, {}, s.addStruct("B", EXTENSIBLE, {{"a", 1, kShort}}));
     },
     kNone, 0, kDeserializationIssue},
    {"extensible: the first extended member is a structure that begins with its base's union",
     [](Builder &d, Builder &s) {
         // The first member of W in flattened order is w from its base WB, a union with a boolean
         // discriminator. W's own first member x is a 32-bit integer and would look harmless if
         // the base were skipped.
         JIXCdrTypeObjectTypeId u = d.addUnion("U", EXTENSIBLE, {{"d", 0, kBool}, {"m", 1, kLong, 0, {1}}});
         JIXCdrTypeObjectTypeId base = d.addStruct("WB", EXTENSIBLE, {{"w", 1, u}});
         JIXCdrTypeObjectTypeId wrap = d.addStruct("W", EXTENSIBLE, {{"x", 2, kLong}}, base);
         rootStruct(d, EXTENSIBLE, {{"a", 1, kShort}, {"e", 2, wrap}});
         rootStruct(s, EXTENSIBLE, {{"a", 1, kShort}});
     },
     kNone, 0, kDeserializationIssue},
    {"extensible: the first extended member begins with a structure that begins with its base's union",
     [](Builder &d, Builder &s) {
         // Two steps are combined: W begins with the structure X, and X begins with the union it
         // inherits from XB. The base has to be considered at the nested level too, not just for
         // the extended member's own type.
         JIXCdrTypeObjectTypeId u = d.addUnion("U", EXTENSIBLE, {{"d", 0, kBool}, {"m", 1, kLong, 0, {1}}});
         JIXCdrTypeObjectTypeId base = d.addStruct("XB", EXTENSIBLE, {{"w", 1, u}});
         JIXCdrTypeObjectTypeId inner = d.addStruct("X", EXTENSIBLE, {{"x", 2, kLong}}, base);
         JIXCdrTypeObjectTypeId wrap = d.addStruct("W", EXTENSIBLE, {{"y", 1, inner}});
         rootStruct(d, EXTENSIBLE, {{"a", 1, kShort}, {"e", 2, wrap}});
         rootStruct(s, EXTENSIBLE, {{"a", 1, kShort}});
     },
     kNone, 0, kDeserializationIssue},
    {"extensible: the source ends in a structure whose short last member it inherits",
     [](Builder &d, Builder &s) {
         // T is empty and inherits its short member a from TB, so the walk to the last common
         // member goes from t into T and on to the base. The expected line names a and not t,
         // though both have ID 1.
         JIXCdrTypeObjectTypeId u = d.addUnion("U", EXTENSIBLE, {{"d", 0, kBool}, {"m", 1, kLong, 0, {1}}});
         JIXCdrTypeObjectTypeId dt = d.addStruct("T", EXTENSIBLE, {}, d.addStruct("TB", EXTENSIBLE, {{"a", 1, kShort}}));
         rootStruct(d, EXTENSIBLE, {{"t", 1, dt}, {"e", 2, u}});
         JIXCdrTypeObjectTypeId st = s.addStruct("T", EXTENSIBLE, {}, s.addStruct("TB", EXTENSIBLE, {{"a", 1, kShort}}));
         rootStruct(s, EXTENSIBLE, {{"t", 1, st}});
     },
     kNone, 0, kDeserializationIssue},
    /* ---- enumerations */
    {"mutable enumeration: same name, different value",
     [](Builder &d, Builder &s) {
         // Mutable enumerations match constants by name: GREEN is 2 on one side and 3 on the
         // other. RED exists in the destination alone and causes no line.
         d.setRoot(d.addEnum("E", MUTABLE, {{"RED", 1}, {"GREEN", 2}}));
         s.setRoot(s.addEnum("E", MUTABLE, {{"GREEN", 3}}));
     },
     kNone, 0, {kEnum + NA + "constants have same name but different values: GREEN\n", kEnumSummary}},
    {"mutable enumeration: names ignored",
     [](Builder &d, Builder &s) {
         // With names ignored, the clash over GREEN is not raised, so the values 2 and 3 may stand
         // side by side. For a mutable structure, the option does not lift the comparable clash of
         // one name under two IDs.
         d.setRoot(d.addEnum("E", MUTABLE, {{"RED", 1}, {"GREEN", 2}}));
         s.setRoot(s.addEnum("E", MUTABLE, {{"GREEN", 3}}));
     },
     kIgnoreNames, 1, {}},
    {"mutable enumeration: constants on one side only",
     [](Builder &d, Builder &s) {
         d.setRoot(d.addEnum("E", MUTABLE, {{"RED", 1}, {"GREEN", 2}}));
         s.setRoot(s.addEnum("E", MUTABLE, {{"GREEN", 2}, {"BLUE", 7}}));
     },
     kNone, 1, {}},
    {"extensible enumeration: source a prefix",
     [](Builder &d, Builder &s) {
         // Extensible enumerations are compared by position over their common length. Here that is
         // two constants, and BLUE goes untested.
         d.setRoot(d.addEnum("E", EXTENSIBLE, {{"RED", 0}, {"GREEN", 1}, {"BLUE", 2}}));
         s.setRoot(s.addEnum("E", EXTENSIBLE, {{"RED", 0}, {"GREEN", 1}}));
     },
     kNone, 1, {}},
    {"extensible enumeration: another order",
     [](Builder &d, Builder &s) {
         d.setRoot(d.addEnum("E", EXTENSIBLE, {{"RED", 0}, {"GREEN", 1}, {"BLUE", 2}}));
         s.setRoot(s.addEnum("E", EXTENSIBLE, {{"GREEN", 1}, {"RED", 0}}));
     },
     kNone, 0,
     {"JIXCdrTypeObjectEnumeratedConstant_equals:" + NA + "constants have different names: RED, GREEN\n",
      kEnumSummary}},
    {"extensible enumeration: another order, names ignored, values differ",
     [](Builder &d, Builder &s) {
         // Ignoring names lets RED against GREEN pass at the first position, but the values there
         // are 0 and 1. The line still prints the names, although it was the values that differed.
         d.setRoot(d.addEnum("E", EXTENSIBLE, {{"RED", 0}, {"GREEN", 1}, {"BLUE", 2}}));
         s.setRoot(s.addEnum("E", EXTENSIBLE, {{"GREEN", 1}, {"RED", 0}}));
     },
     kIgnoreNames, 0,
     {"JIXCdrTypeObjectEnumeratedConstant_equals:" + NA + "constants have different values: RED, GREEN\n",
      kEnumSummary}},
    {"extensible enumeration: different value",
     [](Builder &d, Builder &s) {
         // The first pair agrees, and the second has equal names with the values 1 and 5. This
         // shows that the walk goes on past the first position.
         d.setRoot(d.addEnum("E", EXTENSIBLE, {{"RED", 0}, {"GREEN", 1}, {"BLUE", 2}}));
         s.setRoot(s.addEnum("E", EXTENSIBLE, {{"RED", 0}, {"GREEN", 5}}));
     },
     kNone, 0,
     {"JIXCdrTypeObjectEnumeratedConstant_equals:" + NA + "constants have different values: GREEN, GREEN\n",
      kEnumSummary}},
    {"extensible enumeration: no constants",
     [](Builder &d, Builder &s) {
         // An empty source has no common leading constants to compare. That is reported as an
         // error, marked by the exclamation mark, and not taken as a match of length zero.
         d.setRoot(d.addEnum("E", EXTENSIBLE, {{"RED", 0}}));
         s.setRoot(s.addEnum("E", EXTENSIBLE, {}));
     },
     kNone, 0,
     {"JIXCdrTypeObjectEnumerationType_areCommonConstantsEqual:!enumeration has no constants\n",
      kEnumSummary}},
    {"final enumeration: must be equal",
     [](Builder &d, Builder &s) {
         // The source is a proper prefix, which the extensible kind accepts above. A final
         // enumeration must match in full, so the missing GREEN is enough for a refusal.
         d.setRoot(d.addEnum("E", FINAL, {{"RED", 0}, {"GREEN", 1}}));
         s.setRoot(s.addEnum("E", FINAL, {{"RED", 0}}));
     },
     kNone, 0, {kEnum + NA + "types have final extensibility but are different\n", kEnumSummary}},
    {"enumerations of different extensibility",
     [](Builder &d, Builder &s) {
         d.setRoot(d.addEnum("E", FINAL, {{"RED", 0}}));
         s.setRoot(s.addEnum("E", MUTABLE, {{"RED", 0}}));
     },
     kNone, 0,
     {"JIXCdrTypeObjectType_sameExtensibilityKind:" + NA + "types have different extensibility kind\n",
      kEnumSummary}},
    {"extensible enumeration member of a final structure is assignable",
     [](Builder &d, Builder &s) {
         // The strong rule does not demand equality for everything inside a final structure: this
         // enumeration is extensible, so its own rule applies and the shorter source passes.
         rootStruct(d, FINAL, {{"x", 1, d.addEnum("E", EXTENSIBLE, {{"RED", 0}, {"GREEN", 1}})}});
         rootStruct(s, FINAL, {{"x", 1, s.addEnum("E", EXTENSIBLE, {{"RED", 0}})}});
     },
     kNone, 1, {}},
    {"bit sets must be equal",
     [](Builder &d, Builder &s) {
         // Bit sets are added without an extensibility flag and are compared by equality alone.
         // The bit position 0 agrees, and the names a and b do not.
         d.setRoot(d.addBitSet("B", {{"a", 0}}));
         s.setRoot(s.addBitSet("B", {{"b", 0}}));
     },
     kNone, 0, {"JIXCdrTypeObjectTypeLibraryElement_equals:types are not equal: B, B\n"}},
    /* ---- unions */
    {"union: assignable with a source member the destination lacks",
     [](Builder &d, Builder &s) {
         // The label 1 selects ID 10 on both sides, and the label 3 selects nothing in the
         // destination, which is allowed. The optional flag on the source's a differs as well and
         // must not matter.
         d.setRoot(d.addUnion("U", MUTABLE, {{"d", 0, kLong}, {"a", 10, kLong, 0, {1}}}));
         s.setRoot(s.addUnion("U", MUTABLE, {{"d", 0, kLong}, {"a", 10, kLong, OPTIONAL, {1}},
                                             {"b", 11, kLong, 0, {3}}}));
     },
     kNone, 1, {}},
    {"union: a label selects members of different ids",
     [](Builder &d, Builder &s) {
         // The label 2 selects m10 (ID 10) in the destination and m11 (ID 11) in the source, so
         // one discriminator value would stand for two members. The label 1 agrees, so the walk
         // must cover more than the first label.
         d.setRoot(d.addUnion("U", MUTABLE, {{"d", 0, kLong}, {"m10", 10, kLong, 0, {1, 2}}}));
         s.setRoot(s.addUnion("U", MUTABLE,
                              {{"d", 0, kLong}, {"m10", 10, kLong, 0, {1}}, {"m11", 11, kLong, 0, {2}}}));
     },
     kNone, 0,
     {kLabel + "members selected by the same label (2) have different IDs: m10, m11\n", kUnionSummary}},
    {"union: a label falls to the source's default member",
     [](Builder &d, Builder &s) {
         // The source does not list the label 2, so its default member answers for it. That is b
         // with ID 11, the same ID the destination selects for 2.
         d.setRoot(d.addUnion("U", MUTABLE, {{"d", 0, kLong}, {"a", 10, kLong, 0, {1}},
                                             {"b", 11, kLong, 0, {2}}}));
         s.setRoot(s.addUnion("U", MUTABLE, {{"d", 0, kLong}, {"a", 10, kLong, 0, {1}},
                                             {"b", 11, kLong, DEFAULT, {}}}));
     },
     kNone, 1, {}},
    {"union: labels checked from the source side too",
     [](Builder &d, Builder &s) {
         // Seen from the destination, the one explicit label, 1, agrees. The conflict is at the
         // source's label 2: a (ID 10) there, against the destination's default b (ID 11). The
         // line puts the source's member first because the labels are being walked from that side.
         d.setRoot(d.addUnion("U", MUTABLE, {{"d", 0, kLong}, {"a", 10, kLong, 0, {1}},
                                             {"b", 11, kLong, DEFAULT, {}}}));
         s.setRoot(s.addUnion("U", MUTABLE, {{"d", 0, kLong}, {"a", 10, kLong, 0, {1, 2}}}));
     },
     kNone, 0,
     {kLabel + "members selected by the same label (2) have different IDs: a, b\n", kUnionSummary}},
    {"union: default members of different ids",
     [](Builder &d, Builder &s) {
         // The explicit labels are chosen to agree: 1 leads to a on both sides (by default in the
         // destination) and 2 leads to b. The default members themselves are then the sole
         // conflict, ID 10 against ID 11.
         d.setRoot(d.addUnion("U", MUTABLE, {{"d", 0, kLong}, {"a", 10, kLong, DEFAULT, {}},
                                             {"b", 11, kLong, 0, {2}}}));
         s.setRoot(s.addUnion("U", MUTABLE, {{"d", 0, kLong}, {"a", 10, kLong, 0, {1}},
                                             {"b", 11, kLong, DEFAULT, {2}}}));
     },
     kNone, 0,
     {kLabel + NA + "members selected by default label have different ID: a, b\n", kUnionSummary}},
    {"union: destination without members",
     [](Builder &d, Builder &s) {
         // A union that consists of its discriminator counts as having no members. This is an
         // error for either side, and the next case covers the source.
         d.setRoot(d.addUnion("U", MUTABLE, {{"d", 0, kLong}}));
         s.setRoot(s.addUnion("U", MUTABLE, {{"d", 0, kLong}, {"a", 10, kLong, 0, {1}}}));
     },
     kNone, 0, {kUnion + "!destination union has no members\n", kUnionSummary}},
    {"union: source without members",
     [](Builder &d, Builder &s) {
         d.setRoot(d.addUnion("U", MUTABLE, {{"d", 0, kLong}, {"a", 10, kLong, 0, {1}}}));
         s.setRoot(s.addUnion("U", MUTABLE, {{"d", 0, kLong}}));
     },
     kNone, 0, {kUnion + "!source union has no members\n", kUnionSummary}},
    {"union: discriminators of different types",
     [](Builder &d, Builder &s) {
         // The discriminator is tested like a member, so the line names d with ID 0. It goes
         // through the plain rule, since the union is mutable.
         d.setRoot(d.addUnion("U", MUTABLE, {{"d", 0, kLong}, {"a", 10, kLong, 0, {1}}}));
         s.setRoot(s.addUnion("U", MUTABLE, {{"d", 0, kShort}, {"a", 10, kLong, 0, {1}}}));
     },
     kNone, 0,
     {kTypeId + NA + "types have different kinds\n",
      kMemberPlain + MNA + "member types are not assignable: d (ID=0)\n", kUnionSummary}},
    {"final union: different member counts",
     [](Builder &d, Builder &s) {
         // The counts differ by b alone. The expected wording says \"structures\" although these
         // are unions, and it carries the union prefix, so it must not be replaced by the
         // structure line.
         d.setRoot(d.addUnion("U", FINAL, {{"d", 0, kLong}, {"a", 10, kLong, 0, {1}}}));
         s.setRoot(s.addUnion("U", FINAL, {{"d", 0, kLong}, {"a", 10, kLong, 0, {1}},
                                           {"b", 11, kLong, 0, {2}}}));
     },
     kNone, 0, {kUnion + NA + "final structures have different number of members\n", kUnionSummary}},
    {"final union: members strongly assignable, optional ignored",
     [](Builder &d, Builder &s) {
         // Unlike a final structure, a final union lets the optional flag of a member differ.
         d.setRoot(d.addUnion("U", FINAL, {{"d", 0, kLong}, {"a", 10, kLong, 0, {1}}}));
         s.setRoot(s.addUnion("U", FINAL, {{"d", 0, kLong}, {"a", 10, kLong, OPTIONAL, {1}}}));
     },
     kNone, 1, {}},
    {"extensible union: members compared strongly",
     [](Builder &d, Builder &s) {
         // The discriminators are equal, so the test gets to a, where long against short is
         // refused by the strong rule. No final-difference line appears, since the union is
         // extensible.
         d.setRoot(d.addUnion("U", EXTENSIBLE, {{"d", 0, kLong}, {"a", 10, kLong, 0, {1}}}));
         s.setRoot(s.addUnion("U", EXTENSIBLE, {{"d", 0, kLong}, {"a", 10, kShort, 0, {1}}}));
     },
     kNone, 0,
     {kStrong + NA + "different primitive types\n",
      kMemberStrong + MNA + "member types are not strongly assignable: a (ID=10)\n", kUnionSummary}},
};

// Runs the rows one after another and names the row in each failure. The verdict and the log are
// checked separately, so a correct verdict reached for the wrong reason still fails.
TEST(TypeObjectAssignability, RulesAndReasonChains)
{
    WarningsOn on;
    for (const AssignCase &c : kCases) {
        // The starting numbers keep the type ids of the two sides apart. Types with equal ids are
        // accepted without looking at their content, so overlapping ranges could turn refusals
        // into matches.
        Builder d(1000), s(2000);
        c.build(d, s);
        // A type object that was not built completely would make the comparison meaningless, so
        // this check ends the test instead of carrying on with the next row.
        ASSERT_TRUE(d.ok() && s.ok()) << c.name;
        // Created anew for each row and after the types are built, so that lines from earlier rows
        // or from the builders cannot end up in the expected chain.
        LogCapture log;
        EXPECT_EQ(JIXCdrTypeObject_is_assignable_w_property(d.get(), s.get(), &c.property),
                  c.expected)
            << c.name;
        EXPECT_EQ(log.lines(), c.lines) << c.name;
    }
}

// The same two types, bound 10 against 100, go through all three ways of choosing options. The
// entry point without a property and a null property must both behave as if bounds were checked;
// the explicit property shows that the bound is the sole obstacle.
TEST(TypeObjectAssignability, DefaultPropertyChecksBounds)
{
    WarningsOn on;
    Builder d(1000), s(2000);
    rootStruct(d, MUTABLE, {{"x", 1, d.addSequence(kLong, 10)}});
    rootStruct(s, MUTABLE, {{"x", 1, s.addSequence(kLong, 100)}});
    EXPECT_EQ(JIXCdrTypeObject_is_assignable(d.get(), s.get()), 0);
    Property ignore = kIgnoreBounds;
    EXPECT_EQ(JIXCdrTypeObject_is_assignable_w_property(d.get(), s.get(), &ignore), 1);
    EXPECT_EQ(JIXCdrTypeObject_is_assignable_w_property(d.get(), s.get(), nullptr), 0);
}

/* A structure whose base chain loops back on itself: the walks stop at the
 * shared bound, nothing is written past the slot array, and the structures
 * are reported not assignable. */
TEST(TypeObjectAssignability, ForgedBaseCycleEndsNotAssignable)
{
    WarningsOn on;
    Builder d(1000), s(2000);
    // The ids are formed before the structures exist, since A needs B as its base and B needs A.
    // The numbers 1001 and 1002 are then passed to addStruct so that the forward references
    // resolve.
    const JIXCdrTypeObjectTypeId a = tobConstructed(JIX_CDR_TYPE_OBJECT_STRUCTURE_TYPE, 1001);
    const JIXCdrTypeObjectTypeId b = tobConstructed(JIX_CDR_TYPE_OBJECT_STRUCTURE_TYPE, 1002);
    d.addStruct("A", MUTABLE, {{"a", 1, kLong}}, b, 1001);
    d.addStruct("B", MUTABLE, {{"b", 2, kLong}}, a, 1002);
    d.setRoot(a);
    rootStruct(s, MUTABLE, {{"a", 1, kLong}});
    ASSERT_TRUE(d.ok() && s.ok());
    LogCapture log;
    EXPECT_EQ(JIXCdrTypeObject_is_assignable(d.get(), s.get()), 0);
    // The first line comes from counting the bases and the second from collecting the members, so
    // both walks must end by themselves. The failure is then passed up until the comparison
    // reports it. The summary names A and S, as the destination root is not called S here.
    EXPECT_EQ(
        log.lines(),
        (Lines{
            "JIXCdrTypeObjectStructureType_getBaseClassCount:!Struct inheritance chain is too "
            "long\n",
            "JIXCdrTypeObjectStructureType_getAllMembers:!Struct inheritance chain is too long\n",
            "JIXCdrTypeObjectStructureType_getAllMembersAlloc:!get members\n",
            kStruct + "!get destination struct members\n",
            kStruct + NA + "structures are not assignable: A, S\n"}));
}

/* Node { children: sequence<Node> } with different ids on the two sides:
 * the pair (Node, Node) comes back during the test and ends it. */
TEST(TypeObjectAssignability, RecursivePairMetAgainEndsNotAssignable)
{
    // The ids differ in all four numbers, so Node cannot be accepted by id and the comparison has
    // to descend into children, where it meets Node again.
    WarningsOn on;
    Builder d(100), s(200);
    d.addRecursiveNode(150, MUTABLE);
    s.addRecursiveNode(250, MUTABLE);
    ASSERT_TRUE(d.ok() && s.ok());
    LogCapture log;
    EXPECT_EQ(JIXCdrTypeObject_is_assignable(d.get(), s.get()), 0);
    const Lines lines = log.lines();
    // Stops the test before front() and back() are called, which is undefined on an empty vector.
    ASSERT_FALSE(lines.empty());
    // The outermost lines are enough here: the first shows what ended the descent, the last that
    // the refusal reached the root. The steps between them are left open.
    EXPECT_EQ(lines.front(), kElement + "!types refer back to a pair under comparison\n");
    EXPECT_EQ(lines.back(), kStruct + NA + "structures are not assignable: Node, Node\n");

    /* The same types with equal ids on both sides are assignable at once. */
    Builder same(100);
    // Repeats the numbers used for d, so the roots have equal ids and the recursion is not
    // entered.
    same.addRecursiveNode(150, MUTABLE);
    EXPECT_EQ(JIXCdrTypeObject_is_assignable(d.get(), same.get()), 1);
}

}  // namespace

namespace {

/* geo::Point {x} with x of the given type, inside a module, made the root. */
void buildModulePoint(TestTypeObject &to, JIXCdrTypeObjectTypeId x, uint64_t id)
{
    // The module element holds a library of its own. Point goes into that inner library and not
    // into the root's, which is what gives it the qualified name geo::Point.
    JIXCdrTypeObjectTypeLibrary *geo = testModuleLibrary(
        testAddElement(to.root.library, JIX_CDR_TYPE_OBJECT_MODULE_ELEMENT), "geo");
    JIXCdrTypeObjectStructureType *point =
        &testAddElement(geo, JIX_CDR_TYPE_OBJECT_STRUCTURE_ELEMENT)->_u.structure_type;
    testSetName(point->property.name, "Point");
    point->property.flag = MUTABLE;
    // The structure carries its own id here, and the root type below is set to the same value. If
    // the two differed, the root would refer to a type that is not in the library.
    point->property.type_id = tobConstructed(JIX_CDR_TYPE_OBJECT_STRUCTURE_TYPE, id);
    point->base_type = tobNoType();
    // The sequence must have its length before the reference to element 0 is taken, and the fields
    // of that element are then filled in place.
    JIXCdrTypeObjectMemberSeq_ensure_length(&point->member, 1, 1);
    JIXCdrTypeObjectMember *m = JIXCdrTypeObjectMemberSeq_get_reference(&point->member, 0);
    testSetName(m->property.name, "x");
    m->property.flag = 0;
    m->property.member_id = 1;
    m->property.type_id = x;
    to.root.the_type = point->property.type_id;
}

// The member type differs (long against short) just to produce a refusal with a summary. The ids 1
// and 2 differ so that the two Point types are compared by content.
TEST(TypeObjectAssignability, SummariesNameTypesByQualifiedName)
{
    WarningsOn on;
    TestTypeObject d, s;
    buildModulePoint(d, kLong, 1);
    buildModulePoint(s, kShort, 2);
    LogCapture log;
    EXPECT_EQ(JIXCdrTypeObject_is_assignable(&d.root, &s.root), 0);
    EXPECT_EQ(log.lines(),
              (Lines{kTypeId + NA + "types have different kinds\n",
                     kMemberPlain + MNA + "member types are not assignable: x (ID=1)\n",
                     kStruct + NA + "structures are not assignable: geo::Point, geo::Point\n"}));
}

}  // namespace

namespace {

/* Structures nested deeper than any legal type (each level a distinct pair):
 * the test stops at the nesting bound with an error and "not assignable". */
TEST(TypeObjectAssignability, NestingPastTheBoundEndsNotAssignable)
{
    WarningsOn on;
    constexpr int kLevels = 140;
    // The second argument is chosen above the number of structures to be added: 140 are added per
    // side and 141 is passed.
    Builder d(1000, kLevels + 1), s(5000, kLevels + 1);
    for (Builder *x : {&d, &s}) {
        JIXCdrTypeObjectTypeId inner = x->addStruct("S", MUTABLE, {{"x", 1, kLong}});
        // The leaf is already one level, so the loop adds 139 more to reach 140. All levels are
        // named S, which lets the shared summary be used, and each has its own id, so no pair is
        // met twice and the nesting bound is what ends the test.
        for (int level = 1; level < kLevels; ++level)
            inner = x->addStruct("S", MUTABLE, {{"x", 1, inner}});
        x->setRoot(inner);
    }
    ASSERT_TRUE(d.ok() && s.ok());
    LogCapture log;
    EXPECT_EQ(JIXCdrTypeObject_is_assignable(d.get(), s.get()), 0);
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines().front(), kElement + "!types nested too deeply to compare\n");
    EXPECT_EQ(log.lines().back(), kStructSummary);
}

}  // namespace

namespace {

/* S0 {x: leaf}; Sk {a: Sk-1, b: Sk-1} up to the root S<levels>: one
 * structure reused twice per level, 2^levels paths from the root. */
void buildDiamond(Builder &b, int levels, uint16_t kind, JIXCdrTypeObjectTypeId leaf)
{
    // With levels = 2 this adds three structures: the leaf, one with a and b both pointing to the
    // leaf, and a root with a and b both pointing to that one. There are then 4 paths from the
    // root to the leaf, while just 3 pairs need a decision.
    JIXCdrTypeObjectTypeId inner = b.addStruct("S", kind, {{"x", 1, leaf}});
    for (int level = 1; level <= levels; ++level)
        inner = b.addStruct("S", kind, {{"a", 1, inner}, {"b", 2, inner}});
    b.setRoot(inner);
}

/* d and s are neither equal nor assignable, and the comparisons say why. */
void expectNeitherEqualNorAssignable(Builder &d, Builder &s)
{
    // The warnings are switched on inside this helper because the callers compare without them. It
    // demands some log output and leaves the text open, since the reasons depend on the kind of
    // structure.
    WarningsOn on;
    LogCapture log;
    EXPECT_EQ(JIXCdrTypeObject_equals_w_params(d.get(), s.get(), 1), 0);
    EXPECT_EQ(JIXCdrTypeObject_is_assignable(d.get(), s.get()), 0);
    EXPECT_FALSE(log.lines().empty());
}

/* Two 30-level diamonds whose structures carry different ids on the two
 * sides: every pair reached is decided once per top-level comparison, so
 * equality and assignability finish at once instead of visiting 2^30
 * paths; answers do not outlive the comparison that found them. */
TEST(TypeObjectAssignability, SharedStructuresAreComparedOncePerTest)
{
    constexpr int kLevels = 30;
    // The three kinds take different routes through the comparison (equality, leading members,
    // matching by ID), so remembering answers has to work in each of them.
    for (uint16_t kind : {FINAL, EXTENSIBLE, MUTABLE}) {
        SCOPED_TRACE(kind);
        Builder d(1000, kLevels + 2), s(5000, kLevels + 2);
        buildDiamond(d, kLevels, kind, kLong);
        buildDiamond(s, kLevels, kind, kLong);
        ASSERT_TRUE(d.ok() && s.ok());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(JIXCdrTypeObject_equals_w_params(d.get(), s.get(), 1), 1);
        EXPECT_EQ(JIXCdrTypeObject_is_assignable(d.get(), s.get()), 1);
        // A comparison with other options, which must also finish quickly.
        EXPECT_EQ(JIXCdrTypeObject_is_assignable_w_property(d.get(), s.get(), &kIgnoreNames), 1);

        /* The leaf changes between two tests: the second must not reuse
         * the first one's answers. */
        JIXCdrTypeObjectStructureType *leaf =
            s.structure(tobConstructed(JIX_CDR_TYPE_OBJECT_STRUCTURE_TYPE, 5000));
        // The leaf is the first structure added to s, so it has the starting id 5000. It is
        // changed in place: the ids stay the same and just the content differs, so answers kept
        // under those ids would still say 1.
        JIXCdrTypeObjectMemberSeq_get_reference(&leaf->member, 0)->property.type_id = kShort;
        expectNeitherEqualNorAssignable(d, s);
        // Putting the type back checks the opposite direction: a refusal kept from the previous
        // comparison would make this one fail.
        JIXCdrTypeObjectMemberSeq_get_reference(&leaf->member, 0)->property.type_id = kLong;
        EXPECT_EQ(JIXCdrTypeObject_is_assignable(d.get(), s.get()), 1);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The limit covers all comparisons for one kind, including the refused ones. It is scaled
        // for slower test configurations.
        EXPECT_LT(seconds, 1.0 * jixtest::timeScale());
    }
}

/* A root whose first 1000 members hold distinct structure pairs, more than
 * the remembered answers have room for, and whose last member is a diamond
 * (one structure reused twice per level): the diamond's pairs are still
 * decided once each, as for the diamond alone, instead of once per path.
 * The last member points at ever deeper levels, two at a time, and the
 * ladder stops at the first depth past the bound, so a comparison that
 * doubles its time with each level fails within seconds. */
TEST(TypeObjectAssignability, SharedStructuresAreComparedOnceAfterManyOtherPairs)
{
    constexpr int kFillers = 1000;
    constexpr int kLevels = 30;
    for (uint16_t kind : {FINAL, EXTENSIBLE, MUTABLE}) {
        SCOPED_TRACE(kind);
        // The second argument leaves room for the 1000 fillers, the 31 diamond levels and the
        // root. The starting ids 1 and 100000 are far enough apart that the two ranges do not
        // meet.
        Builder d(1, kFillers + kLevels + 3), s(100000, kFillers + kLevels + 3);
        // Holds the diamond's ids by depth and side: index 0 is the leaf and index k the structure
        // with 2^k paths to it. The ladder can then change the depth without building new types.
        std::vector<JIXCdrTypeObjectTypeId> levels[2];
        JIXCdrTypeObjectMember *diamond[2] = {nullptr, nullptr};
        for (int side = 0; side < 2; ++side) {
            Builder &x = side == 0 ? d : s;
            std::vector<TobMember> members;
            for (int i = 1; i <= kFillers; ++i)
                members.push_back({"m" + std::to_string(i), uint32_t(i),
                                   x.addStruct("F" + std::to_string(i), kind, {{"x", 1, kLong}})});
            levels[side].push_back(x.addStruct("S", kind, {{"x", 1, kLong}}));
            for (int level = 1; level <= kLevels; ++level) {
                // A copy and not a reference, because the push_back that follows may move the
                // vector's storage.
                const JIXCdrTypeObjectTypeId inner = levels[side].back();
                levels[side].push_back(x.addStruct("S", kind, {{"a", 1, inner}, {"b", 2, inner}}));
            }
            // Placed after the fillers, so that their 1000 pairs have been decided before the
            // comparison gets to the diamond. It starts at the leaf and is pointed at deeper
            // levels later.
            members.push_back({"diamond", uint32_t(kFillers + 1), levels[side].front()});
            const JIXCdrTypeObjectTypeId root = x.addStruct("R", kind, members);
            ASSERT_TRUE(x.ok());
            x.setRoot(root);
            // The index kFillers is the last of the 1001 members, as indices start at 0. The
            // pointer goes into the root's own member sequence, so writing through it changes the
            // type being compared.
            diamond[side] =
                JIXCdrTypeObjectMemberSeq_get_reference(&x.structure(root)->member, kFillers);
        }
        /* Under half a second a kind with the sanitizers: room for a
         * loaded machine; a comparison doubling its time per level passes it
         * within a few levels more. */
        const double bound = 5.0 * jixtest::timeScale();
        const auto start = std::chrono::steady_clock::now();
        double seconds = 0;
        // The depths run 10, 12, up to 30. Each step multiplies the number of paths by four, from
        // 1024 at depth 10 to about a billion at depth 30, while the number of pairs grows by two.
        for (int depth = 10; depth <= kLevels && seconds < bound; depth += 2) {
            SCOPED_TRACE(depth);
            for (int side = 0; side < 2; ++side)
                diamond[side]->property.type_id = levels[side][static_cast<size_t>(depth)];
            EXPECT_EQ(JIXCdrTypeObject_equals_w_params(d.get(), s.get(), 1), 1);
            EXPECT_EQ(JIXCdrTypeObject_is_assignable(d.get(), s.get()), 1);
            // The time is counted from the start of the ladder and not per depth, so the bound
            // applies to the sum of all steps.
            seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        // An assertion and not an expectation: if the ladder ran out of time, the full-depth
        // comparisons below could take very long, so the test must end here.
        ASSERT_LT(seconds, bound);

        /* A different leaf on one side changes both answers at full depth. */
        JIXCdrTypeObjectStructureType *leaf = s.structure(levels[1].front());
        // After a complete ladder the diamond still points at level 30, so the changed leaf is 30
        // levels below it and the refusal has to come up through all of them.
        JIXCdrTypeObjectMemberSeq_get_reference(&leaf->member, 0)->property.type_id = kShort;
        expectNeitherEqualNorAssignable(d, s);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, bound);
    }
}

}  // namespace

namespace {

/* Mutable structures match members by id through a sorted index, on the
 * stack up to 64 members and on the heap beyond; when the heap refuses, the
 * lookups fall back to the scan. Every path gives the same answers and the
 * same reason lines, whatever the order of the ids (ascending, descending,
 * shuffled with a duplicate id, whose first member counts). */
TEST(TypeObjectAssignability, MutableMembersMatchByIdInAnyOrderAndSize)
{
    // One size on each side of the 64-member limit, so both places for the index are used.
    for (int count : {10, 70}) {
        for (int order : {0, 1, 2}) {
            SCOPED_TRACE(std::to_string(count) + " members, order " + std::to_string(order));
            std::vector<TobMember> dm, sm;
            for (int i = 1; i <= count; ++i)
                dm.push_back({"m" + std::to_string(i), uint32_t(i), kLong});
            for (int i = 1; i <= count; ++i) {
                // Since 11 has no common factor with 10 or 70, the third formula gives each number
                // from 1 to count exactly once. With 10 members the ids run 2, 3, up to 10, then
                // 1; with 70 they begin 12, 23, 34.
                const int n = order == 0 ? i : order == 1 ? count + 1 - i : (i * 11) % count + 1;
                // One member differs in type, number 5 of 10 or 35 of 70. A lookup that paired
                // wrong members would lose that line or report another member.
                sm.push_back(
                    {"m" + std::to_string(n), uint32_t(n), n == count / 2 ? kShort : kLong});
            }
            /* Order 2 puts a second member with the last id at the end: only
             * the first one with that id is compared. */
            if (order == 2) sm.push_back({"dup", sm.front().id, kBool});
            // 0 leaves the allocations alone; 1 and 2 make the first or the second one after
            // arming fail, so that the lookup without an index is exercised too.
            for (int failAt : {0, 1, 2}) {
                Builder d(1000, 4), s(2000, 4);
                rootStruct(d, MUTABLE, dm);
                rootStruct(s, MUTABLE, sm);
                ASSERT_TRUE(d.ok() && s.ok());
                WarningsOn on;
                LogCapture log;
                // Armed after the types and the log capture are in place, so that the count starts
                // with the comparison and not with the setup.
                if (failAt != 0) JIXOsapiHeapTestSupport_failNthAllocation(failAt);
                EXPECT_EQ(JIXCdrTypeObject_is_assignable(d.get(), s.get()), 0);
                // Disarmed directly after the comparison. A failure still pending, for instance
                // when fewer allocations took place than failAt, would otherwise hit the next
                // round's builders.
                JIXOsapiHeapTestSupport_failNthAllocation(0);
                const std::string middle =
                    "m" + std::to_string(count / 2) + " (ID=" + std::to_string(count / 2) + ")\n";
                // The line is searched for in the log and not compared with the whole of it, so
                // the check holds for runs with and without a failed allocation.
                EXPECT_TRUE(
                    log.contains(kMemberPlain + MNA + "member types are not assignable: " + middle))
                    << log.text();
                EXPECT_EQ(log.lines().back(), kStructSummary) << failAt;
            }
        }
    }
}

}  // namespace
