/* Tests of the conversions type code -> TypeObject -> type code: elements,
 * placement in modules, names, member flags and ids, type ids against an
 * MD5 computed here, round trips over every supported kind, refusals, and
 * the cycle and depth limits. */
#include "cdr/TypeCodeFromTypeObject.h"
#include "cdr/CdrLog.h"
#include "cdr/TypeObjectFromTypeCode.h"
#include "cdr/TypeObjectName.h"
#include "cdr/TypeObjectPlugin.h"

#include "datastruct/String.h"
#include "platform/md5.h"

#include "support/LogCapture.h"
#include "TypeObjectBuilder.h"
#include "TypeObjectTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds type codes by hand, converts them to TypeObjects and back, and compares the results by
// field and by type id. Rows of member data go through aggregate or collection to give heap type
// codes, which small holder structs release at scope end along with the TypeObjects made from
// them. Nested type codes are linked by pointer, so a tree belongs to its top record, and a link
// between two separately held records is cut before the holders run. Refusals are recognised by a
// null or zero result together with captured log text.
struct M {
    const char *name;
    const JIXCdrTypeCode *type;
    uint32_t id;
    uint8_t flags;
    bool pointer;
    std::vector<int32_t> labels;
};

// Returns a heap record that the caller must destroy. Names are duplicated, so temporaries may be
// passed, but the type pointers are stored as given and become part of the new tree. With no
// members the array is left as JIXCdrTypeCode_new made it.
JIXCdrTypeCode *aggregate(uint32_t kind, const char *name, const std::vector<M> &members)
{
    JIXCdrTypeCode *tc = JIXCdrTypeCode_new(kind);
    if (name != nullptr) tc->name = REDAString_duplicate(name);
    if (!members.empty()) {
        JIXOsapiHeap_allocateArray(&tc->members, members.size(), JIXCdrTypeCodeMember);
        tc->memberCount = static_cast<uint32_t>(members.size());
        for (size_t i = 0; i < members.size(); ++i) {
            JIXCdrTypeCodeMember *m = &tc->members[i];
            JIXCdrTypeCodeMember_initialize(m);
            m->name = REDAString_duplicate(members[i].name);
            m->representation.typeCode = members[i].type;
            m->representation.id = members[i].id;
            m->representation.isPointer = members[i].pointer;
            m->flags = members[i].flags;
            // The id doubles as the ordinal, which is how an enumerator gets its value: the row
            // for BLUE with id 4 becomes ordinal 4.
            m->ordinal = static_cast<int32_t>(members[i].id);
            // The rows are const, so a local copy supplies the writable pointer passed below.
            std::vector<int32_t> labels = members[i].labels;
            if (!labels.empty()) {
                JIXCdrTypeCodeMember_set_labels(m, labels.data(),
                                                static_cast<uint32_t>(labels.size()), true);
            }
            // Written for unlabelled members too, so a default union member goes into the
            // conversion with a count of 0.
            m->labelCount = static_cast<uint32_t>(labels.size());
        }
    }
    return tc;
}

// The meaning of bounds depends on the kind. An array with one bound keeps it in length, so {5}
// gives length 5 and one dimension; {2, 3, 4} gives three entries in the dimensions array and
// leaves length alone. For strings and sequences the first bound is the maximum length, and an
// empty list gives 0.
JIXCdrTypeCode *collection(uint32_t kind, const JIXCdrTypeCode *content,
                           std::vector<uint32_t> bounds)
{
    JIXCdrTypeCode *tc = JIXCdrTypeCode_new(kind);
    tc->contentType = content;
    if (kind == JIX_CDR_TK_ARRAY) {
        tc->dimensionCount = static_cast<uint32_t>(bounds.size());
        if (bounds.size() == 1) {
            tc->length = bounds[0];
        } else {
            JIXOsapiHeap_allocateArray(&tc->dimensions, bounds.size(), uint32_t);
            for (size_t i = 0; i < bounds.size(); ++i) tc->dimensions[i] = bounds[i];
        }
    } else {
        tc->length = bounds.empty() ? 0 : bounds[0];
    }
    return tc;
}

// Ties a type-code tree to a scope. It must not be copied, since both copies would destroy the
// same tree, and two holders must not reach the same record through contentType or a member.
struct Owned {
    JIXCdrTypeCode *tc;
    ~Owned() { JIXCdrTypeCode_destroyTypeCode(tc); }
};

// Runs the conversion in its constructor and keeps the result, which is null when the type code is
// refused. Tests therefore check to before they follow it.
struct Converted {
    JIXCdrTypeObject *to;
    explicit Converted(const JIXCdrTypeCode *tc)
            : to(JIXCdrTypeObject_createFromTypeCode(nullptr, tc))
    {
    }
    ~Converted()
    {
        if (to != nullptr) {
            // The contents go first, because finalize still needs the record that the next call
            // frees.
            JIXCdrTypeObject_finalize(to);
            JIXOsapiHeap_freeStructure(to);
        }
    }
};

// Computes the expected type id independently of the converter. Digest bytes 8 to 15 are folded in
// with byte 8 as the most significant, so a second half of six zero bytes followed by 01 02 would
// give 0x0102.
uint64_t md5Id(const std::vector<uint8_t> &bytes)
{
    JIXOsapiMD5Context context;
    JIXOsapiMD5_init(&context);
    JIXOsapiMD5_append(&context, bytes.data(), static_cast<int>(bytes.size()));
    uint8_t digest[16];
    JIXOsapiMD5_finish(&context, digest);
    uint64_t id = 0;
    for (int i = 8; i < 16; ++i) id = id << 8 | digest[i];
    return id;
}

TEST(TypeObjectFromTypeCode, PrimitiveTopLevelType)
{
    Converted c(&JIXCdr_g_tc_long);
    ASSERT_NE(c.to, nullptr);
    // A primitive needs no library element: its id in the_type says everything. That is also why
    // the way back fails below, where the conversion looks for an element to start from.
    EXPECT_EQ(c.to->library->element._length, 0);
    EXPECT_EQ(c.to->the_type._d, JIX_CDR_TYPE_OBJECT_INT_32_TYPE);
    EXPECT_EQ(c.to->the_type._u.primitive_type_id, 5);
    LogCapture log;
    // Starts as a non-null dummy, so the null check after the call proves that the failing
    // conversion wrote the output itself.
    JIXCdrTypeCode *back = reinterpret_cast<JIXCdrTypeCode *>(1);
    EXPECT_EQ(JIXCdrTypeObject_convertToTypeCode(c.to, &back), 0);
    EXPECT_EQ(back, nullptr);
    EXPECT_TRUE(log.contains("found TypeObject")) << log.text();
}

TEST(TypeObjectFromTypeCode, StructureInModuleWithIdFromMd5)
{
    // The ids 7 and 9 differ from the positions 0 and 1, so an id taken from the member index
    // would show. Member y is both a pointer and optional, which must give two flags at once.
    Owned point{
        aggregate(JIX_CDR_TK_STRUCT | JIX_CDR_TK_FLAG_MUTABLE, "geo::Point",
                  {{"x", &JIXCdr_g_tc_long, 7, JIX_CDR_TYPECODE_MEMBER_KEY, false, {}},
                   {"y", &JIXCdr_g_tc_long, 9, JIX_CDR_TYPECODE_MEMBER_OPTIONAL, true, {}}})};
    Converted c(point.tc);
    ASSERT_NE(c.to, nullptr);
    auto *root = c.to->library;
    // The root library holds the module alone; the structure sits one library deeper, under its
    // short name.
    ASSERT_EQ(root->element._length, 1);
    auto *mod = &root->element._contiguous_buffer[0];
    ASSERT_EQ(mod->_d, JIX_CDR_TYPE_OBJECT_MODULE_ELEMENT);
    EXPECT_STREQ(mod->_u.mod.name, "geo");
    ASSERT_EQ(mod->_u.mod.library->element._length, 1);
    auto *el = &mod->_u.mod.library->element._contiguous_buffer[0];
    ASSERT_EQ(el->_d, JIX_CDR_TYPE_OBJECT_STRUCTURE_ELEMENT);
    auto *st = &el->_u.structure_type;
    EXPECT_STREQ(st->property.name, "Point");
    EXPECT_EQ(st->property.flag, JIX_CDR_TYPE_OBJECT_IS_MUTABLE);
    ASSERT_EQ(st->member._length, 2);
    EXPECT_EQ(st->member._contiguous_buffer[0].property.member_id, 7u);
    EXPECT_EQ(st->member._contiguous_buffer[0].property.flag, JIX_CDR_TYPE_OBJECT_IS_KEY);
    EXPECT_EQ(st->member._contiguous_buffer[1].property.flag,
              JIX_CDR_TYPE_OBJECT_IS_SHAREABLE | JIX_CDR_TYPE_OBJECT_IS_OPTIONAL);
    EXPECT_EQ(st->member._contiguous_buffer[1].property.type_id._d, 5);
    // The root type id must name the structure itself and not the module around it.
    EXPECT_TRUE(JIXCdrTypeObjectTypeId_equals(&c.to->the_type, &st->property.type_id));

    /* the id: MD5 of the big-endian encoding under the full name and a
     * zero id, bytes 8 to 15 */
    JIXCdrTypeObjectTypeId saved = st->property.type_id;
    char *shortName = st->property.name;
    // The full name is lent from the stack just for the encoding. The converted name has to be put
    // back before c goes out of scope, because finalizing the TypeObject releases the name it
    // finds there.
    char full[] = "geo::Point";
    st->property.name = full;
    // The id field is part of the encoded structure, so it has to hold a fixed value while the id
    // is being computed; otherwise the hash would depend on its own result.
    st->property.type_id = JIXCdrTypeObjectTypeId{};
    TestStream out(4096, true);
    ASSERT_EQ(JIXCdrTypeObjectStructureTypePlugin_serialize(nullptr, st, &out.s, 0, 0, 1, nullptr),
              1);
    st->property.name = shortName;
    st->property.type_id = saved;
    EXPECT_EQ(saved._d, JIX_CDR_TYPE_OBJECT_STRUCTURE_TYPE);
    EXPECT_EQ(saved._u.constructed_type_id, md5Id(out.out()));

    /* the same type code gives the same ids again */
    Converted again(point.tc);
    EXPECT_TRUE(JIXCdrTypeObjectTypeId_equals(&again.to->the_type, &c.to->the_type));
    char name[256] = "";
    EXPECT_TRUE(JIXCdrTypeObject_getFullyQualifiedName(c.to, name, 255));
    EXPECT_STREQ(name, "geo::Point");
}

TEST(TypeObjectFromTypeCode, SharedAnonymousTypesAndNames)
{
    // Two separate records with equal content. Sharing must therefore follow from what the types
    // are and not from their addresses.
    JIXCdrTypeCode *seq1 = collection(JIX_CDR_TK_SEQUENCE, &JIXCdr_g_tc_long, {10});
    JIXCdrTypeCode *seq2 = collection(JIX_CDR_TK_SEQUENCE, &JIXCdr_g_tc_long, {10});
    // A single colon also ends the prefix of a name, but makes no module: the structure appears as
    // b directly in the root library.
    Owned s{aggregate(JIX_CDR_TK_STRUCT, "a:b",
                      {{"p", seq1, 0, 2, false, {}}, {"q", seq2, 1, 2, false, {}}})};
    Converted c(s.tc);
    ASSERT_NE(c.to, nullptr);
    auto *lib = c.to->library;
    ASSERT_EQ(lib->element._length, 2); /* b, then one sequence element */
    EXPECT_STREQ(lib->element._contiguous_buffer[0]._u.structure_type.property.name, "b");
    EXPECT_STREQ(lib->element._contiguous_buffer[1]._u.sequence_type.property.name,
                 "sequence_10_Int32");

    char buffer[JIX_CDR_TYPE_OBJECT_NAME_BUFFER_SIZE];
    Owned point{aggregate(JIX_CDR_TK_STRUCT, "geo::Point", {})};
    // The element type contributes its full name, colons included, after the kind and both bounds.
    Owned arr{collection(JIX_CDR_TK_ARRAY, point.tc, {3, 4})};
    ASSERT_TRUE(JIXCdrTypeObject_getNameFromTypeCode(buffer, arr.tc, 0));
    EXPECT_STREQ(buffer, "array_3_4_geo::Point");
    // Cuts the link to point, which has a holder of its own; otherwise destroying arr would reach
    // the same record a second time.
    arr.tc->contentType = nullptr;
    // Strings carry no content type, so the last part of the name comes from the kind: character
    // for a string and widecharacter for a wide one.
    Owned str{collection(JIX_CDR_TK_STRING, nullptr, {64})};
    ASSERT_TRUE(JIXCdrTypeObject_getNameFromTypeCode(buffer, str.tc, 0));
    EXPECT_STREQ(buffer, "string_64_character");
    Owned wstr{collection(JIX_CDR_TK_WSTRING, nullptr, {3})};
    ASSERT_TRUE(JIXCdrTypeObject_getNameFromTypeCode(buffer, wstr.tc, 0));
    EXPECT_STREQ(buffer, "string_3_widecharacter");
    /* composite names: 256 characters pass, 257 fail */
    for (size_t length : {size_t{256 - 12}, size_t{257 - 12}}) {
        // The name has 244 or 245 characters, so with the 12 of the prefix the composite has 256
        // or 257. The temporary string may die after this statement because aggregate duplicates
        // it.
        Owned named{aggregate(JIX_CDR_TK_STRUCT, std::string(length, 'n').c_str(), {})};
        Owned sq{collection(JIX_CDR_TK_SEQUENCE, named.tc, {10})}; /* "sequence_10_" is 12 */
        LogCapture log;
        EXPECT_EQ(JIXCdrTypeObject_getNameFromTypeCode(buffer, sq.tc, 0), length == 244 ? 1 : 0);
        // Needed on both passes, whether the name fitted or not, since named and sq are destroyed
        // separately.
        sq.tc->contentType = nullptr;
    }
}

TEST(TypeObjectFromTypeCode, RoundTripsOverEveryKind)
{
    // These parts are created without holders because derived links to them all, and destroying
    // derived releases them with it.
    JIXCdrTypeCode *color =
        aggregate(JIX_CDR_TK_ENUM | JIX_CDR_TK_FLAG_FINAL, "Color",
                  {{"RED", nullptr, 0, 0, false, {}}, {"BLUE", nullptr, 4, 0, false, {}}});
    // Covers the three label cases: several labels, none for the default member, and exactly one.
    // The last member is also a pointer, which has to survive the trip.
    JIXCdrTypeCode *choice = aggregate(JIX_CDR_TK_UNION, "m::Choice",
                                       {{"a", &JIXCdr_g_tc_short, 1, 0, false, {1, 2}},
                                        {"b", &JIXCdr_g_tc_double, 2, 0, false, {}},
                                        {"c", &JIXCdr_g_tc_octet, 3, 0, true, {7}}});
    choice->contentType = &JIXCdr_g_tc_long;
    // Index 1 selects b, the member without labels.
    choice->defaultIndex = 1;
    JIXCdrTypeCode *length = aggregate(JIX_CDR_TK_ALIAS, "Length", {});
    length->contentType = &JIXCdr_g_tc_ulong;
    JIXCdrTypeCode *base =
        aggregate(JIX_CDR_TK_STRUCT | JIX_CDR_TK_FLAG_FINAL, "m::Base",
                  {{"id", &JIXCdr_g_tc_longlong, 0, JIX_CDR_TYPECODE_MEMBER_KEY, false, {}}});
    JIXCdrTypeCode *derived = aggregate(
        JIX_CDR_TK_VALUE | JIX_CDR_TK_FLAG_MUTABLE, "m::n::Derived",
        {{"color", color, 1, 2, false, {}},
         {"choice", choice, 2, 0, false, {}},
         {"len", length, 3, 2, false, {}},
         {"grid", collection(JIX_CDR_TK_ARRAY, &JIXCdr_g_tc_float, {2, 3, 4}), 4, 2, false, {}},
         {"row", collection(JIX_CDR_TK_ARRAY, &JIXCdr_g_tc_char, {5}), 5, 2, false, {}},
         {"text", collection(JIX_CDR_TK_STRING, nullptr, {64}), 6, 2, false, {}},
         {"wide", collection(JIX_CDR_TK_WSTRING, nullptr, {8}), 7, 2, false, {}},
         {"list", collection(JIX_CDR_TK_SEQUENCE, &JIXCdr_g_tc_wchar, {10}), 8, 2, false, {}}});
    // For a value type contentType holds the base type, whereas for the union above it holds the
    // discriminator type and for the alias the aliased type.
    derived->contentType = base;
    // Set by hand because aggregate leaves visibility alone, while the members read back below are
    // expected to have 1.
    for (uint32_t i = 0; i < derived->memberCount; ++i) derived->members[i].visibility = 1;
    Owned top{derived};
    Converted c(top.tc);
    ASSERT_NE(c.to, nullptr);
    JIXCdrTypeCode *back = nullptr;
    ASSERT_EQ(JIXCdrTypeObject_convertToTypeCode(c.to, &back), 1);
    // The tree read back is separate from the input tree, so it needs its own holder.
    Owned backOwned{back};
    EXPECT_EQ(back->kind, JIX_CDR_TK_VALUE | JIX_CDR_TK_FLAG_MUTABLE);
    EXPECT_STREQ(back->name, "m::n::Derived");
    ASSERT_NE(back->contentType, nullptr);
    EXPECT_STREQ(back->contentType->name, "m::Base");
    EXPECT_EQ(back->contentType->kind, JIX_CDR_TK_STRUCT | JIX_CDR_TK_FLAG_FINAL);
    EXPECT_EQ(back->contentType->members[0].flags, JIX_CDR_TYPECODE_MEMBER_KEY);
    ASSERT_EQ(back->memberCount, derived->memberCount);
    for (uint32_t i = 0; i < back->memberCount; ++i) {
        EXPECT_STREQ(back->members[i].name, derived->members[i].name);
        // Compared through the index, so this also checks that the member order is kept.
        EXPECT_EQ(back->members[i].representation.id, derived->members[i].representation.id);
        EXPECT_EQ(back->members[i].flags, derived->members[i].flags) << i;
        EXPECT_EQ(back->members[i].visibility, 1);
    }
    const JIXCdrTypeCode *u = back->members[1].representation.typeCode;
    EXPECT_EQ(u->kind, JIX_CDR_TK_UNION);
    EXPECT_STREQ(u->name, "m::Choice");
    // Compared by address: primitive types come back as the shared global records and not as
    // copies.
    EXPECT_EQ(u->contentType, &JIXCdr_g_tc_long);
    EXPECT_EQ(u->defaultIndex, 1);
    EXPECT_EQ(u->members[0].labelCount, 2u);
    ASSERT_NE(u->members[0].labels, nullptr);
    // With two labels the values are kept in the array. A single label is stored in the label
    // field and the array stays null, as member c shows below.
    EXPECT_EQ(u->members[0].labels[1], 2);
    EXPECT_EQ(u->members[1].labelCount, 1u);
    // The default member went in with no label and comes back with one, a reserved value that
    // marks the default.
    EXPECT_EQ(u->members[1].label, 0x40000001);
    EXPECT_EQ(u->members[2].label, 7);
    EXPECT_EQ(u->members[2].labels, nullptr);
    EXPECT_TRUE(u->members[2].representation.isPointer);
    const JIXCdrTypeCode *grid = back->members[3].representation.typeCode;
    EXPECT_EQ(grid->dimensionCount, 3u);
    // With several dimensions length stays 0 and the bounds are in the array. The one-dimensional
    // row below is the reverse, the same split that collection makes.
    EXPECT_EQ(grid->length, 0u);
    EXPECT_EQ(grid->dimensions[2], 4u);
    const JIXCdrTypeCode *row = back->members[4].representation.typeCode;
    EXPECT_EQ(row->dimensionCount, 1u);
    EXPECT_EQ(row->length, 5u);
    EXPECT_EQ(row->dimensions, nullptr);
    // Both names begin with string_, so the two kinds can be told apart only if the element type
    // is carried along too.
    EXPECT_EQ(back->members[5].representation.typeCode->kind, JIX_CDR_TK_STRING);
    EXPECT_EQ(back->members[6].representation.typeCode->kind, JIX_CDR_TK_WSTRING);
    EXPECT_EQ(back->members[7].representation.typeCode->contentType, &JIXCdr_g_tc_wchar);
    EXPECT_EQ(back->members[2].representation.typeCode->contentType, &JIXCdr_g_tc_ulong);
    EXPECT_EQ(back->members[0].representation.typeCode->members[1].ordinal, 4);

    /* and once more: the second conversion gives the same TypeObject */
    Converted again(back);
    ASSERT_NE(again.to, nullptr);
    EXPECT_TRUE(JIXCdrTypeObjectTypeId_equals(&again.to->the_type, &c.to->the_type));
}

TEST(TypeObjectFromTypeCode, RefusalsAndCycles)
{
    const int savedMask = JIXCdrLog_g_instrumentationMask;
    // Adds the warning bit to the mask in force, so that the reasons for a refusal reach the
    // capture; the old value is restored at the end of the test.
    JIXCdrLog_g_instrumentationMask |= JIX_LOG_BIT_WARN;
    LogCapture log;
    Owned bits{aggregate(JIX_CDR_TK_STRUCT, "Bits", {{"b", &JIXCdr_g_tc_long, 0, 2, false, {}}})};
    bits.tc->members[0].representation.bitfieldBits = 3;
    // The temporary lives until the end of the whole statement, so its pointer can still be
    // compared here.
    EXPECT_EQ(Converted(bits.tc).to, nullptr);
    EXPECT_TRUE(log.contains("TypeCode bitfield members not supported in TypeObject"))
        << log.text();
    EXPECT_TRUE(log.contains("JIXCdrTypeObject_createFromTypeCode:!create TypeObject"));

    Owned sparse{JIXCdrTypeCode_new(JIX_CDR_TK_SPARSE)};
    // Clearing before each case keeps an earlier message from satisfying a later check.
    log.clear();
    EXPECT_EQ(Converted(sparse.tc).to, nullptr);
    EXPECT_TRUE(log.contains("TypeCode construct not supported in TypeObject"));

    /* a structure holding a sequence of itself */
    JIXCdrTypeCode *self =
        aggregate(JIX_CDR_TK_STRUCT, "Self", {{"next", nullptr, 0, 2, false, {}}});
    // The loop has to be closed in two steps, because the structure and the sequence each need the
    // other's address. The member was created with a null type and is filled in on the next
    // statement.
    JIXCdrTypeCode *seq = collection(JIX_CDR_TK_SEQUENCE, self, {4});
    self->members[0].representation.typeCode = seq;
    log.clear();
    EXPECT_EQ(Converted(self).to, nullptr);
    EXPECT_TRUE(log.contains("TypeCode refers to itself")) << log.text();
    // Opens the loop before destruction, which would otherwise come back to self through the
    // sequence. The sequence itself is still reached through the member and goes with it.
    seq->contentType = nullptr;
    JIXCdrTypeCode_destroyTypeCode(self);

    /* ids that refer to each other in a received TypeObject */
    TestTypeObject to;
    auto *a = &testAddElement(to.root.library, 22)->_u.structure_type;
    testSetName(a->property.name, "A");
    a->property.type_id = testConstructedId(22, 1);
    a->base_type = testPrimitiveId(0);
    JIXCdrTypeObjectMemberSeq_ensure_length(&a->member, 1, 1);
    testSetName(a->member._contiguous_buffer[0].property.name, "b");
    // This id matches the alias added below, whose base is the id of A. Following ids thus leads
    // from A through b to B and back to A, although no pointer in the library forms a loop.
    a->member._contiguous_buffer[0].property.type_id = testConstructedId(16, 2);
    auto *b = &testAddElement(to.root.library, 16)->_u.alias_type;
    testSetName(b->property.name, "B");
    b->property.type_id = testConstructedId(16, 2);
    b->base_type = a->property.type_id;
    to.root.the_type = a->property.type_id;
    log.clear();
    JIXCdrTypeCode *out = nullptr;
    EXPECT_EQ(JIXCdrTypeObject_convertToTypeCode(&to.root, &out), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(log.contains("TypeObject refers to itself")) << log.text();

    /* a map element is not a type code */
    auto *map = &testAddElement(to.root.library, 20)->_u.map_type;
    map->property.type_id = testConstructedId(20, 3);
    // The earlier elements stay in the library; moving the root id is enough to make the map the
    // type that gets converted.
    to.root.the_type = map->property.type_id;
    log.clear();
    EXPECT_EQ(JIXCdrTypeObject_convertToTypeCode(&to.root, &out), 0);
    EXPECT_TRUE(log.contains("TypeObject construct not supported in TypeCode"));
    JIXCdrLog_g_instrumentationMask = savedMask;
}

/* The records of the type-code tree at tc: tc itself and every record its
 * members and content type reach (the shared primitive ones not counted). */
int64_t recordsOf(const JIXCdrTypeCode *tc)
{
    // Shared primitive records count as 0, so a structure with one long member counts as 1. A
    // record reached by two paths counts twice, and a cyclic tree would not end.
    if (tc == nullptr || JIXCdrTypeCode_isTypePrimitive(tc)) return 0;
    int64_t n = 1 + recordsOf(tc->contentType);
    for (uint32_t i = 0; i < tc->memberCount; ++i)
        n += recordsOf(tc->members[i].representation.typeCode);
    return n;
}

/* A TypeObject of levels + 1 structures, each level's structure holding two
 * members of the one below it (a type a peer describes in a few hundred
 * octets), expands into one record per path, 2^(levels + 1) - 1 of them: up
 * to the record bound it converts with every path present; a level more,
 * whose tree would pass the bound, is refused with nothing made, and the
 * next conversion on the thread starts its count afresh. */
TEST(TypeObjectFromTypeCode, ReusedStructuresExpandOnlyUpToTheRecordBound)
{
    const JIXCdrTypeObjectTypeId kLong = tobPrimitive(JIX_CDR_TYPE_OBJECT_INT_32_TYPE);
    // Builds from the innermost structure outwards, as each level needs the id of the one below.
    // One level gives S1 with two members of type S0, which expands to 3 records.
    auto diamond = [&](TypeObjectBuilder &b, int levels) {
        JIXCdrTypeObjectTypeId inner = b.addStruct("S0", 0, {{"x", 1, kLong}});
        for (int level = 1; level <= levels; ++level) {
            inner = b.addStruct("S" + std::to_string(level), 0, {{"a", 1, inner}, {"b", 2, inner}});
        }
        b.setRoot(inner);
    };
    // The depths below are chosen for this bound. Sixteen structures expand to 2^16 - 1 = 65535
    // records, just under it, and one more level would need 131071.
    static_assert(JIX_CDR_TYPE_CODE_FROM_TYPE_OBJECT_MAX_RECORDS == 65536, "levels below");
    const int fitting = 15; /* 65535 records */
    TypeObjectBuilder small(1000, fitting + 2), large(5000, fitting + 3);
    diamond(small, fitting);
    diamond(large, fitting + 1);
    ASSERT_TRUE(small.ok() && large.ok());

    JIXCdrTypeCode *out = nullptr;
    ASSERT_EQ(JIXCdrTypeObject_convertToTypeCode(small.get(), &out), 1);
    EXPECT_EQ(recordsOf(out), (int64_t{1} << (fitting + 1)) - 1);
    const JIXCdrTypeCode *leaf = out;
    for (int level = fitting; level > 0; --level) {
        ASSERT_EQ(leaf->memberCount, 2u) << level;
        // Both members name the same type id in the TypeObject, yet each must get its own record,
        // since a shared one would be destroyed twice.
        EXPECT_NE(leaf->members[0].representation.typeCode,
                  leaf->members[1].representation.typeCode);
        leaf = leaf->members[1].representation.typeCode;
    }
    ASSERT_EQ(leaf->memberCount, 1u);
    EXPECT_EQ(leaf->members[0].representation.typeCode, &JIXCdr_g_tc_long);
    JIXCdrTypeCode_destroyTypeCode(out);

    const int savedMask = JIXCdrLog_g_instrumentationMask;
    const int savedSubmodules = JIXCdrLog_g_submoduleMask;
    // Exception messages alone are wanted here, so the masks are replaced and not extended. Both
    // are put back once the capture has ended.
    JIXCdrLog_g_instrumentationMask = JIX_LOG_BIT_EXCEPTION;
    JIXCdrLog_g_submoduleMask = JIX_CDR_SUBMODULE_MASK_TYPEOBJECT;
    {
        LogCapture log;
        // Any non-null address will do; the check for null then shows that the refused conversion
        // cleared the output.
        out = reinterpret_cast<JIXCdrTypeCode *>(&out);
        EXPECT_EQ(JIXCdrTypeObject_convertToTypeCode(large.get(), &out), 0);
        EXPECT_EQ(out, nullptr);
        EXPECT_TRUE(log.contains("TypeCode would have too many records")) << log.text();
        EXPECT_TRUE(log.contains("convert TypeObject library element to TypeCode")) << log.text();
    }
    JIXCdrLog_g_instrumentationMask = savedMask;
    JIXCdrLog_g_submoduleMask = savedSubmodules;

    // Two records left over from the refused conversion would be enough to push these 65535 past
    // 65536, so success here shows that the count was reset.
    ASSERT_EQ(JIXCdrTypeObject_convertToTypeCode(small.get(), &out), 1);
    EXPECT_EQ(recordsOf(out), (int64_t{1} << (fitting + 1)) - 1);
    JIXCdrTypeCode_destroyTypeCode(out);
}

}  // namespace
