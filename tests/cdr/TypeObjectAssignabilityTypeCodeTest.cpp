/* Assignability and equality of TypeObjects converted from type codes, the
 * road every registered type takes: pairs of type codes for a reader
 * (destination) and a writer (source), converted, then compared. */
#include "cdr/TypeObjectAssignability.h"
#include "cdr/TypeObjectEquals.h"
#include "cdr/TypeObjectFromTypeCode.h"

#include "TypeCodeTestSupport.h"
#include "TypeObjectBuilder.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// These flags are or'ed into the kind given to tcTestNew. EXTENSIBLE is zero because it is the
// absence of the other two, so or'ing it leaves the kind unchanged.
constexpr uint32_t MUTABLE = JIX_CDR_TK_FLAG_MUTABLE;
constexpr uint32_t FINAL = JIX_CDR_TK_FLAG_FINAL;
constexpr uint32_t EXTENSIBLE = 0;

/* A structure type code with (name, type, id, key) members. */
struct TcMember {
    const char *name;
    const JIXCdrTypeCode *type;
    uint32_t id;
    // Defaults to false so that a row spells out a fourth initializer only for a key member.
    bool key = false;
};

// Members are added in list order with the ids given by the row, so a case controls position and
// id independently.
JIXCdrTypeCode *tcStruct(const char *name, uint32_t extensibility,
                         std::initializer_list<TcMember> members,
                         const JIXCdrTypeCode *base = nullptr)
{
    JIXCdrTypeCode *tc = tcTestNew(JIX_CDR_TK_STRUCT | extensibility, name, base);
    for (const TcMember &m : members) {
        JIXCdrTypeCodeMember *added = tcTestAddMember(tc, m.name, m.type, m.id);
        // Assigns the whole flag word and only for keys; a non-key member keeps what
        // tcTestAddMember gave it.
        if (m.key) added->flags = JIX_CDR_TYPECODE_MEMBER_KEY;
    }
    return tc;
}

JIXCdrTypeCode *tcEnum(const char *name, uint32_t extensibility,
                       std::initializer_list<std::pair<const char *, int32_t>> constants)
{
    JIXCdrTypeCode *tc = tcTestNew(JIX_CDR_TK_ENUM | extensibility, name);
    // A constant has neither type nor id here; its value goes into ordinal once the member exists.
    for (const auto &c : constants) tcTestAddMember(tc, c.first, nullptr, 0)->ordinal = c.second;
    return tc;
}

/* A union over a 32-bit discriminator with (name, id, label) members. */
JIXCdrTypeCode *tcUnion(const char *name, uint32_t extensibility,
                        std::initializer_list<std::pair<const char *, int32_t>> cases)
{
    // The discriminator type travels in the argument that tcStruct uses for the base type.
    JIXCdrTypeCode *tc = tcTestNew(JIX_CDR_TK_UNION | extensibility, name, &JIXCdr_g_tc_long);
    // Ids follow list position, not the label: {"a", 2}, {"b", 1} still gives a id 1 and b id 2.
    // That lets a case move labels while the member ids stay put.
    uint32_t id = 1;
    for (const auto &c : cases) {
        JIXCdrTypeCodeMember *m = tcTestAddMember(tc, c.first, &JIXCdr_g_tc_long, id++);
        int32_t label = c.second;
        JIXCdrTypeCodeMember_set_labels(m, &label, 1, true);
    }
    return tc;
}

/* A TypeObject converted from a type code, released on scope exit. */
class Converted {
public:
    // Takes ownership of tc. The const_cast is there because the destructor passes the pointer to
    // a destroy function.
    explicit Converted(const JIXCdrTypeCode *tc) : tc_(const_cast<JIXCdrTypeCode *>(tc))
    {
        // The destructor finalizes the object whether or not the conversion succeeded, so its
        // bytes must be defined before the attempt.
        std::memset(&object_, 0, sizeof object_);
        // A failure is only recorded here; the test reads it through ok() before it uses the
        // object.
        ok_ = JIXCdrTypeObject_createFromTypeCode(&object_, tc) != nullptr;
    }
    // The object is finalized first, so the type code it was converted from outlives it.
    ~Converted()
    {
        JIXCdrTypeObject_finalize(&object_);
        JIXCdrTypeCode_destroyTypeCode(tc_);
    }
    // A copy would hold the same type code pointer, and both destructors would then destroy it.
    Converted(const Converted &) = delete;
    Converted &operator=(const Converted &) = delete;
    bool ok() const { return ok_; }
    JIXCdrTypeObject *get() { return &object_; }

private:
    JIXCdrTypeCode *tc_;
    JIXCdrTypeObject object_;
    bool ok_ = false;
};

// The two sides are functions rather than ready type codes because each Converted destroys what it
// receives; every call has to build a new one. Lambdas without captures convert to these pointers.
struct TypeCodeCase {
    const char *name;
    JIXCdrTypeCode *(*destination)();
    JIXCdrTypeCode *(*source)();
    // Set by position: {1, 0} appears in the row that ignores names, {0, 1} in the row that
    // ignores sequence bounds.
    JIXCdrTypeObjectAssignabilityProperty property;
    // Assignability is directional, from source to destination, and is expected separately from
    // equality: several rows are assignable yet not equal.
    int assignable;
    int equal;
    const char *lastLine; /* the outermost summary, or "" when nothing is logged */
};

// Neighbouring rows often repeat the same types and change one thing, the extensibility or the
// property, so that a failure points at that one rule.
const TypeCodeCase kCases[] = {
    {"the same structure",
     [] {
         // Both sides are built separately, so equality has to come from content and not from a
         // shared pointer.
         return tcStruct("geo::Point", MUTABLE,
                         {{"x", &JIXCdr_g_tc_long, 1}, {"y", &JIXCdr_g_tc_long, 2}});
     },
     [] {
         return tcStruct("geo::Point", MUTABLE,
                         {{"x", &JIXCdr_g_tc_long, 1}, {"y", &JIXCdr_g_tc_long, 2}});
     },
     {0, 0},
     1,
     1,
     ""},
    {"mutable: one common member",
     [] {
         // Only y, id 2, is on both sides; x exists just for the reader and z just for the writer.
         // One common member is enough for assignability, but not for equality.
         return tcStruct("geo::Point", MUTABLE,
                         {{"x", &JIXCdr_g_tc_long, 1}, {"y", &JIXCdr_g_tc_long, 2}});
     },
     [] {
         return tcStruct("geo::Point", MUTABLE,
                         {{"y", &JIXCdr_g_tc_long, 2}, {"z", &JIXCdr_g_tc_double, 3}});
     },
     {0, 0},
     1,
     0,
     ""},
    {"mutable: no primitive widening",
     [] {
         return tcStruct("geo::Point", MUTABLE, {{"x", &JIXCdr_g_tc_long, 1}});
     },
     [] {
         // A short would fit into the reader's long by value, yet the member types must match.
         return tcStruct("geo::Point", MUTABLE, {{"x", &JIXCdr_g_tc_short, 1}});
     },
     {0, 0},
     0,
     0,
     "JIXCdrTypeObjectStructureType_is_assignable:types are not assignable: structures are not "
     "assignable: geo::Point, geo::Point\n"},
    {"mutable: different key members",
     [] {
         // The sides differ only in the key flag of id.
         return tcStruct("Keyed", MUTABLE,
                         {{"id", &JIXCdr_g_tc_long, 1, true}, {"v", &JIXCdr_g_tc_long, 2}});
     },
     [] {
         return tcStruct("Keyed", MUTABLE,
                         {{"id", &JIXCdr_g_tc_long, 1}, {"v", &JIXCdr_g_tc_long, 2}});
     },
     {0, 0},
     0,
     0,
     "JIXCdrTypeObjectStructureType_is_assignable:types are not assignable: structures are not "
     "assignable: Keyed, Keyed\n"},
    {"extensible: the reader extends the writer",
     [] {
         // The writer's a is a leading part of the reader's members, and the extra b follows it.
         return tcStruct("Ext", EXTENSIBLE,
                         {{"a", &JIXCdr_g_tc_long, 0}, {"b", &JIXCdr_g_tc_double, 1}});
     },
     [] {
         return tcStruct("Ext", EXTENSIBLE, {{"a", &JIXCdr_g_tc_long, 0}});
     },
     {0, 0},
     1,
     0,
     ""},
    {"final: the reader extends the writer",
     [] {
         // The same members as in the row above; FINAL alone turns the result from 1 to 0.
         return tcStruct("Fin", FINAL,
                         {{"a", &JIXCdr_g_tc_long, 0}, {"b", &JIXCdr_g_tc_double, 1}});
     },
     [] {
         return tcStruct("Fin", FINAL, {{"a", &JIXCdr_g_tc_long, 0}});
     },
     {0, 0},
     0,
     0,
     "JIXCdrTypeObjectStructureType_is_assignable:types are not assignable: structures are not "
     "assignable: Fin, Fin\n"},
    {"sequence bounds",
     [] {
         // The writer may send up to 100 elements where the reader has room for 10.
         return tcStruct("Bag", MUTABLE,
                         {{"s", tcTestBounded(JIX_CDR_TK_SEQUENCE, 10, &JIXCdr_g_tc_long), 1}});
     },
     [] {
         return tcStruct("Bag", MUTABLE,
                         {{"s", tcTestBounded(JIX_CDR_TK_SEQUENCE, 100, &JIXCdr_g_tc_long), 1}});
     },
     {0, 0},
     0,
     0,
     "JIXCdrTypeObjectStructureType_is_assignable:types are not assignable: structures are not "
     "assignable: Bag, Bag\n"},
    {"sequence bounds ignored",
     [] {
         return tcStruct("Bag", MUTABLE,
                         {{"s", tcTestBounded(JIX_CDR_TK_SEQUENCE, 10, &JIXCdr_g_tc_long), 1}});
     },
     [] {
         return tcStruct("Bag", MUTABLE,
                         {{"s", tcTestBounded(JIX_CDR_TK_SEQUENCE, 100, &JIXCdr_g_tc_long), 1}});
     },
     {0, 1},
     1,
     0,
     ""},
    {"narrow and wide strings",
     [] {
         // Both bounds are 10, which leaves the character kind as the only difference.
         return tcStruct("Text", MUTABLE, {{"t", tcTestBounded(JIX_CDR_TK_STRING, 10), 1}});
     },
     [] {
         return tcStruct("Text", MUTABLE, {{"t", tcTestBounded(JIX_CDR_TK_WSTRING, 10), 1}});
     },
     {0, 0},
     0,
     0,
     "JIXCdrTypeObjectStructureType_is_assignable:types are not assignable: structures are not "
     "assignable: Text, Text\n"},
    {"arrays of other dimensions",
     [] {
         // Both arrays hold 6 elements, so comparing totals would not tell them apart; each
         // dimension counts.
         return tcStruct("Grid", MUTABLE, {{"g", tcTestArray(&JIXCdr_g_tc_long, {2, 3}), 1}});
     },
     [] {
         return tcStruct("Grid", MUTABLE, {{"g", tcTestArray(&JIXCdr_g_tc_long, {3, 2}), 1}});
     },
     {0, 0},
     0,
     0,
     "JIXCdrTypeObjectStructureType_is_assignable:types are not assignable: structures are not "
     "assignable: Grid, Grid\n"},
    {"extensible enumeration extended by the reader",
     [] {
         // BLUE = 2 is known to the reader only, and the constants they share agree in name and
         // value.
         return tcEnum("Color", EXTENSIBLE, {{"RED", 0}, {"GREEN", 1}, {"BLUE", 2}});
     },
     [] {
         return tcEnum("Color", EXTENSIBLE, {{"RED", 0}, {"GREEN", 1}});
     },
     {0, 0},
     1,
     0,
     ""},
    {"enumeration constants renamed",
     [] {
         return tcEnum("Color", EXTENSIBLE, {{"RED", 0}, {"GREEN", 1}});
     },
     [] {
         // Value 0 is called RED by the reader and ROT by the writer.
         return tcEnum("Color", EXTENSIBLE, {{"ROT", 0}, {"GREEN", 1}});
     },
     {0, 0},
     0,
     0,
     "JIXCdrTypeObjectEnumerationType_is_assignable:types are not assignable: enumerations are not "
     "assignable: Color, Color\n"},
    {"enumeration constants renamed, names ignored",
     [] {
         return tcEnum("Color", EXTENSIBLE, {{"RED", 0}, {"GREEN", 1}});
     },
     [] {
         // The property relaxes assignability only; the equality check takes no property and still
         // sees the two names.
         return tcEnum("Color", EXTENSIBLE, {{"ROT", 0}, {"GREEN", 1}});
     },
     {1, 0},
     1,
     0,
     ""},
    {"union labels",
     [] {
         // Label 1 selects a on both sides, while b sits under 2 for the reader and 3 for the
         // writer. Labels that one side lacks do not prevent assignment.
         return tcUnion("Choice", MUTABLE, {{"a", 1}, {"b", 2}});
     },
     [] {
         return tcUnion("Choice", MUTABLE, {{"a", 1}, {"b", 3}});
     },
     {0, 0},
     1,
     0,
     ""},
    {"union label selecting another member",
     [] {
         // Here label 1 selects a, id 1, for the reader but b, id 2, for the writer, so one
         // discriminator value would mean different members.
         return tcUnion("Choice", MUTABLE, {{"a", 1}, {"b", 2}});
     },
     [] {
         return tcUnion("Choice", MUTABLE, {{"a", 2}, {"b", 1}});
     },
     {0, 0},
     0,
     0,
     "JIXCdrTypeObjectUnionType_is_assignable:types are not assignable: unions are not assignable: "
     "Choice, Choice\n"},
    {"base members gathered",
     [] {
         // The inherited a, id 1, and the derived b, id 2, together match the writer's flat list.
         // Equality still tells the two layouts apart.
         return tcStruct("Derived", MUTABLE, {{"b", &JIXCdr_g_tc_long, 2}},
                         tcStruct("Base", MUTABLE, {{"a", &JIXCdr_g_tc_long, 1}}));
     },
     [] {
         return tcStruct("Derived", MUTABLE,
                         {{"a", &JIXCdr_g_tc_long, 1}, {"b", &JIXCdr_g_tc_long, 2}});
     },
     {0, 0},
     1,
     0,
     ""},
    {"an alias of the reader's structure",
     [] {
         return tcStruct("P", MUTABLE, {{"x", &JIXCdr_g_tc_long, 1}});
     },
     [] {
         // The alias is looked through by both checks: unlike the flattened base above, this pair
         // is also equal, despite the name Q.
         return tcTestNew(JIX_CDR_TK_ALIAS, "Q",
                          tcStruct("P", MUTABLE, {{"x", &JIXCdr_g_tc_long, 1}}));
     },
     {0, 0},
     1,
     1,
     ""},
};

// Each row is converted, checked for assignability with its property and its last log line, then
// for equality, and finally the reader is checked against itself.
TEST(TypeObjectAssignabilityFromTypeCode, Table)
{
    WarningsOn on;
    for (const TypeCodeCase &c : kCases) {
        // Scoped to the iteration, so both objects and their type codes are released before the
        // next row.
        Converted d(c.destination()), s(c.source());
        // A failed conversion ends the whole test, since the checks below need both objects; the
        // EXPECT checks let later rows run.
        ASSERT_TRUE(d.ok() && s.ok()) << c.name;
        // Starts after the conversions, so that only the assignability check can supply the line
        // compared below.
        LogCapture log;
        EXPECT_EQ(JIXCdrTypeObject_is_assignable_w_property(d.get(), s.get(), &c.property),
                  c.assignable)
            << c.name;
        // Nested mismatches may log before the outermost summary, so only the last line is
        // compared. The empty test guards back(), which is undefined on an empty container.
        const std::string last = log.lines().empty() ? std::string() : log.lines().back();
        EXPECT_EQ(last, c.lastLine) << c.name << "\n" << log.text();
        // A second capture for the remaining checks; its content is not compared, since equality
        // has no expected message in the table.
        LogCapture quiet;
        EXPECT_EQ(JIXCdrTypeObject_equals(d.get(), s.get()), c.equal) << c.name;
        // Uses the variant without a property, so reflexivity must hold without any rule being
        // relaxed.
        EXPECT_EQ(JIXCdrTypeObject_is_assignable(d.get(), d.get()), 1) << c.name << ": reflexive";
    }
}

}  // namespace
