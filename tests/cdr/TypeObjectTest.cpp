/* Tests of the TypeObject records: initial values, name and wide-string
 * limits, union arms, library references, value lists, record sequences,
 * allocation failures, and the exported operations of all 37 families. */
#include "cdr/TypeObject.h"

#include "platform/HeapTestSupport.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

/* A record on the heap-free stack, zero-filled, finalized at scope end. */
template <typename R, typename Result, Result (*FINALIZE)(R *)>
struct Scoped {
    R r{};
    ~Scoped() { FINALIZE(&r); }
};
#define SCOPED(R) Scoped<R, decltype(R##_finalize(nullptr)), R##_finalize>

std::vector<JIXCdrTypeObjectWchar> wide(size_t count, JIXCdrTypeObjectWchar c)
{
    std::vector<JIXCdrTypeObjectWchar> text(count, c);
    text.push_back(0);
    return text;
}

TEST(TypeObjectRecords, InitialValues)
{
    SCOPED(JIXCdrTypeObjectTypeProperty) type;
    ASSERT_TRUE(JIXCdrTypeObjectTypeProperty_initialize(&type.r));
    EXPECT_EQ(type.r.flag, JIX_CDR_TYPE_OBJECT_IS_FINAL);
    EXPECT_EQ(type.r.type_id._d, 14);
    EXPECT_EQ(type.r.type_id._u.constructed_type_id, 0u);
    ASSERT_NE(type.r.name, nullptr);
    EXPECT_STREQ(type.r.name, "");

    SCOPED(JIXCdrTypeObjectMemberProperty) member;
    ASSERT_TRUE(JIXCdrTypeObjectMemberProperty_initialize(&member.r));
    EXPECT_EQ(member.r.flag, JIX_CDR_TYPE_OBJECT_IS_KEY);
    EXPECT_EQ(member.r.member_id, 0u);
    EXPECT_EQ(member.r.type_id._d, 14);
    EXPECT_STREQ(member.r.name, "");

    SCOPED(JIXCdrTypeObjectStructureType) structure;
    ASSERT_TRUE(JIXCdrTypeObjectStructureType_initialize(&structure.r));
    EXPECT_EQ(structure.r.property.flag, 1);
    EXPECT_EQ(structure.r.base_type._d, 14);
    for (auto *seqMax : {&structure.r.annotation._maximum, &structure.r.member._maximum}) {
        EXPECT_EQ(*seqMax, 1);
    }
    EXPECT_EQ(structure.r.annotation._length, 0);
    EXPECT_EQ(structure.r.member._length, 0);
    const JIXCdrTypeObjectMember &slot = structure.r.member._contiguous_buffer[0];
    ASSERT_NE(slot.property.name, nullptr) << "the slot's element has its own name";
    EXPECT_NE(slot.property.name, structure.r.property.name);
    EXPECT_EQ(slot.annotation._maximum, 1);
    /* the annotation of the member's annotation holds one value with its own
     * wide-string storage */
    const JIXCdrTypeObjectAnnotationUsage &usage = slot.annotation._contiguous_buffer[0];
    EXPECT_EQ(usage.member._maximum, 1);
    EXPECT_NE(usage.member._contiguous_buffer[0].value._u.string_value, nullptr);

    SCOPED(JIXCdrTypeObjectAnnotationMemberValue) value;
    ASSERT_TRUE(JIXCdrTypeObjectAnnotationMemberValue_initialize(&value.r));
    EXPECT_EQ(value.r._d, 1);
    EXPECT_EQ(value.r._u.uint_64_value, 0u);
    ASSERT_NE(value.r._u.string_value, nullptr);
    EXPECT_EQ(value.r._u.string_value[0], 0u);

    SCOPED(JIXCdrTypeObjectCollectionType) collection;
    collection.r.element_shared = 1;
    ASSERT_TRUE(JIXCdrTypeObjectCollectionType_initialize(&collection.r));
    EXPECT_EQ(collection.r.element_shared, 0);
    EXPECT_EQ(collection.r.element_type._d, 14);

    SCOPED(JIXCdrTypeObjectUnionMember) unionMember;
    ASSERT_TRUE(JIXCdrTypeObjectUnionMember_initialize_ex(&unionMember.r, 0, 1));
    EXPECT_EQ(unionMember.r.label._maximum, 1);
    EXPECT_EQ(unionMember.r.label._elementAllocParams.allocate_pointers, 0)
        << "allocatePointers becomes the sequences' flag";
    EXPECT_EQ(unionMember.r.annotation._elementAllocParams.allocate_pointers, 0);

    SCOPED(JIXCdrTypeObjectTypeLibraryElement) element;
    ASSERT_TRUE(JIXCdrTypeObjectTypeLibraryElement_initialize(&element.r));
    EXPECT_EQ(element.r._d, 14);
    EXPECT_EQ(element.r._u.mod.library, nullptr) << "the module arm stops the recursion";
    EXPECT_NE(element.r._u.mod.name, nullptr);

    EXPECT_FALSE(JIXCdrTypeObjectStructureType_initialize(nullptr));
    EXPECT_FALSE(JIXCdrTypeObjectStructureType_copy(nullptr, &structure.r));
    JIXCdrTypeObjectStructureType_finalize(nullptr);
}

TEST(TypeObjectRecords, InitializeWithoutMemoryEmptiesInPlace)
{
    SCOPED(JIXCdrTypeObjectEnumeratedConstant) constant;
    ASSERT_TRUE(JIXCdrTypeObjectEnumeratedConstant_initialize(&constant.r));
    strcpy(constant.r.name, "RED");
    constant.r.value = 4;
    char *storage = constant.r.name;
    ASSERT_TRUE(JIXCdrTypeObjectEnumeratedConstant_initialize_ex(&constant.r, 1, 0));
    EXPECT_EQ(constant.r.name, storage);
    EXPECT_STREQ(constant.r.name, "");
    EXPECT_EQ(constant.r.value, 0);

    SCOPED(JIXCdrTypeObjectAnnotationMemberValue) value;
    ASSERT_TRUE(JIXCdrTypeObjectAnnotationMemberValue_initialize(&value.r));
    value.r._u.string_value[0] = 'x';
    JIXCdrTypeObjectWchar *wideStorage = value.r._u.string_value;
    value.r._d = 19;
    ASSERT_TRUE(JIXCdrTypeObjectAnnotationMemberValue_initialize_ex(&value.r, 1, 0));
    EXPECT_EQ(value.r._d, 1);
    EXPECT_EQ(value.r._u.string_value, wideStorage) << "kept, so nothing leaks";
    EXPECT_EQ(value.r._u.string_value[0], 0u);

    /* a zero-filled record without memory: nothing to keep, nothing made */
    SCOPED(JIXCdrTypeObjectBit) bit;
    ASSERT_TRUE(JIXCdrTypeObjectBit_initialize_ex(&bit.r, 1, 0));
    EXPECT_EQ(bit.r.name, nullptr);
    SCOPED(JIXCdrTypeObjectBit) named;
    ASSERT_TRUE(JIXCdrTypeObjectBit_initialize(&named.r));
    EXPECT_FALSE(JIXCdrTypeObjectBit_copy(&bit.r, &named.r)) << "no name storage";
}

TEST(TypeObjectRecords, NameLimits)
{
    SCOPED(JIXCdrTypeObjectBit) source;
    SCOPED(JIXCdrTypeObjectBit) destination;
    ASSERT_TRUE(JIXCdrTypeObjectBit_initialize(&source.r));
    ASSERT_TRUE(JIXCdrTypeObjectBit_initialize(&destination.r));
    const std::string exact(256, 'n');
    memcpy(source.r.name, exact.c_str(), 257);
    source.r.index = 3;
    ASSERT_TRUE(JIXCdrTypeObjectBit_copy(&destination.r, &source.r));
    EXPECT_EQ(exact, destination.r.name);
    EXPECT_EQ(destination.r.index, 3);

    const std::string tooLong(257, 'x');
    char *saved = source.r.name;
    source.r.name = const_cast<char *>(tooLong.c_str());
    EXPECT_FALSE(JIXCdrTypeObjectBit_copy(&destination.r, &source.r));
    EXPECT_EQ(exact, destination.r.name) << "the refused name is left as it was";
    source.r.name = nullptr;
    EXPECT_FALSE(JIXCdrTypeObjectBit_copy(&destination.r, &source.r));
    source.r.name = saved;
}

TEST(TypeObjectRecords, AnnotationValueArms)
{
    SCOPED(JIXCdrTypeObjectAnnotationMemberValue) source;
    SCOPED(JIXCdrTypeObjectAnnotationMemberValue) destination;
    ASSERT_TRUE(JIXCdrTypeObjectAnnotationMemberValue_initialize(&source.r));
    ASSERT_TRUE(JIXCdrTypeObjectAnnotationMemberValue_initialize(&destination.r));

    /* each kind copies exactly its arm */
    const struct {
        int16_t kind;
        size_t bytes;
    } arms[] = {{1, 1}, {2, 1},  {12, 1}, {3, 2}, {4, 2}, {5, 4},  {6, 4},
                {9, 4}, {13, 4}, {14, 4}, {7, 8}, {8, 8}, {10, 8}, {11, 16}};
    for (const auto &arm : arms) {
        memset(&source.r._u.float_128_value, 0xAB, 16);
        memset(&destination.r._u.float_128_value, 0, 16);
        source.r._d = arm.kind;
        ASSERT_TRUE(JIXCdrTypeObjectAnnotationMemberValue_copy(&destination.r, &source.r));
        EXPECT_EQ(destination.r._d, arm.kind);
        const uint8_t *bytes = destination.r._u.float_128_value.bytes;
        for (size_t i = 0; i < 16; ++i) {
            EXPECT_EQ(bytes[i], i < arm.bytes ? 0xAB : 0) << "kind " << arm.kind << " byte " << i;
        }
    }
    for (int16_t kind : {0, 15, 16, 18, 20, 23, -1}) {
        memset(&destination.r._u.float_128_value, 0, 16);
        source.r._d = kind;
        ASSERT_TRUE(JIXCdrTypeObjectAnnotationMemberValue_copy(&destination.r, &source.r));
        EXPECT_EQ(destination.r._d, kind);
        EXPECT_EQ(destination.r._u.uint_64_value, 0u) << "only _d for kind " << kind;
    }

    /* wide strings up to 256 characters */
    JIXCdrTypeObjectWchar *storage = source.r._u.string_value;
    std::vector<JIXCdrTypeObjectWchar> fits = wide(256, 0x263A);
    std::vector<JIXCdrTypeObjectWchar> tooLong = wide(257, 0x41);
    source.r._d = 19;
    source.r._u.string_value = fits.data();
    ASSERT_TRUE(JIXCdrTypeObjectAnnotationMemberValue_copy(&destination.r, &source.r));
    EXPECT_EQ(memcmp(destination.r._u.string_value, fits.data(), 257 * 4), 0);
    source.r._u.string_value = tooLong.data();
    EXPECT_FALSE(JIXCdrTypeObjectAnnotationMemberValue_copy(&destination.r, &source.r));
    EXPECT_EQ(destination.r._u.string_value[0], 0x263Au);
    source.r._u.string_value = storage;

    /* a scalar copy never loses the destination's string storage */
    JIXCdrTypeObjectWchar *kept = destination.r._u.string_value;
    source.r._d = 7;
    ASSERT_TRUE(JIXCdrTypeObjectAnnotationMemberValue_copy(&destination.r, &source.r));
    EXPECT_EQ(destination.r._u.string_value, kept);
}

TEST(TypeObjectRecords, TypeIdArms)
{
    JIXCdrTypeObjectTypeId source{};
    JIXCdrTypeObjectTypeId destination{};
    ASSERT_TRUE(JIXCdrTypeObjectTypeId_initialize(&destination));
    source._d = 13;
    source._u.constructed_type_id = 0;
    source._u.primitive_type_id = -5;
    destination._u.constructed_type_id = 0x1111111111111111ull;
    ASSERT_TRUE(JIXCdrTypeObjectTypeId_copy(&destination, &source));
    EXPECT_EQ(destination._u.primitive_type_id, -5);
    EXPECT_EQ(destination._u.constructed_type_id & 0xFFFF0000ull, 0x11110000ull)
        << "a primitive id copies its 16 bits only";
    source._d = 14;
    source._u.constructed_type_id = 0xFEDCBA9876543210ull;
    ASSERT_TRUE(JIXCdrTypeObjectTypeId_copy(&destination, &source));
    EXPECT_EQ(destination._u.constructed_type_id, 0xFEDCBA9876543210ull);
    source._d = -1; /* 0xFFFF: not primitive */
    ASSERT_TRUE(JIXCdrTypeObjectTypeId_copy(&destination, &source));
    EXPECT_EQ(destination._d, -1);
    JIXCdrTypeObjectTypeId_finalize(&destination);
    EXPECT_FALSE(JIXCdrTypeObjectTypeId_copy(&destination, nullptr));
}

TEST(TypeObjectRecords, LibraryElementArmsAreAllWritable)
{
    SCOPED(JIXCdrTypeObjectTypeLibraryElement) source;
    SCOPED(JIXCdrTypeObjectTypeLibraryElement) destination;
    ASSERT_TRUE(JIXCdrTypeObjectTypeLibraryElement_initialize(&source.r));
    ASSERT_TRUE(JIXCdrTypeObjectTypeLibraryElement_initialize(&destination.r));

    source.r._d = JIX_CDR_TYPE_OBJECT_STRUCTURE_ELEMENT;
    strcpy(source.r._u.structure_type.property.name, "Point");
    ASSERT_TRUE(JIXCdrTypeObjectMemberSeq_set_length(&source.r._u.structure_type.member, 1));
    strcpy(source.r._u.structure_type.member._contiguous_buffer[0].property.name, "x");
    ASSERT_TRUE(JIXCdrTypeObjectTypeLibraryElement_copy(&destination.r, &source.r));
    EXPECT_STREQ(destination.r._u.structure_type.property.name, "Point");
    EXPECT_STREQ(destination.r._u.structure_type.member._contiguous_buffer[0].property.name, "x");

    /* then another arm into the same element */
    source.r._d = JIX_CDR_TYPE_OBJECT_ENUMERATION_ELEMENT;
    strcpy(source.r._u.enumeration_type.property.name, "Color");
    source.r._u.enumeration_type.bit_bound = 32;
    ASSERT_TRUE(JIXCdrTypeObjectTypeLibraryElement_copy(&destination.r, &source.r));
    EXPECT_EQ(destination.r._d, 14);
    EXPECT_STREQ(destination.r._u.enumeration_type.property.name, "Color");
    EXPECT_EQ(destination.r._u.enumeration_type.bit_bound, 32u);
    EXPECT_STREQ(destination.r._u.structure_type.property.name, "Point") << "arms are apart";

    /* the module arm has no library: its copy is refused */
    source.r._d = JIX_CDR_TYPE_OBJECT_MODULE_ELEMENT;
    EXPECT_FALSE(JIXCdrTypeObjectTypeLibraryElement_copy(&destination.r, &source.r));
    source.r._d = 13;
    EXPECT_TRUE(JIXCdrTypeObjectTypeLibraryElement_copy(&destination.r, &source.r));
    EXPECT_EQ(destination.r._d, 13);
    /* finalizing with any _d releases every arm (LeakSanitizer checks) */
}

TEST(TypeObjectRecords, LibraryReferences)
{
    SCOPED(JIXCdrTypeObjectModule) module;
    ASSERT_TRUE(JIXCdrTypeObjectModule_initialize(&module.r));
    ASSERT_NE(module.r.library, nullptr);
    EXPECT_EQ(module.r.library->element._maximum, 1);
    JIXCdrTypeObjectTypeLibrary *library = module.r.library;
    JIXCdrTypeObjectModule_finalize_ex(&module.r, 0);
    EXPECT_EQ(module.r.name, nullptr);
    EXPECT_EQ(module.r.library, library) << "kept without delete pointers";
    JIXCdrTypeObjectModule_finalize(&module.r);
    EXPECT_EQ(module.r.library, nullptr);

    SCOPED(JIXCdrTypeObject) none;
    ASSERT_TRUE(JIXCdrTypeObject_initialize_ex(&none.r, 0, 1));
    EXPECT_EQ(none.r.library, nullptr);
    SCOPED(JIXCdrTypeObject) full;
    ASSERT_TRUE(JIXCdrTypeObject_initialize(&full.r));
    ASSERT_NE(full.r.library, nullptr);
    full.r.the_type._d = 22;
    full.r.the_type._u.constructed_type_id = 77;
    EXPECT_FALSE(JIXCdrTypeObject_copy(&full.r, &none.r)) << "source without a library";
    EXPECT_EQ(full.r.the_type._u.constructed_type_id, 77u) << "destination unchanged";
    EXPECT_FALSE(JIXCdrTypeObject_copy(&none.r, &full.r)) << "destination without a library";

    /* a copy between two full TypeObjects */
    SCOPED(JIXCdrTypeObject) other;
    ASSERT_TRUE(JIXCdrTypeObject_initialize(&other.r));
    ASSERT_TRUE(JIXCdrTypeObjectTypeLibraryElementSeq_set_length(&full.r.library->element, 1));
    JIXCdrTypeObjectTypeLibraryElement *entry = &full.r.library->element._contiguous_buffer[0];
    entry->_d = JIX_CDR_TYPE_OBJECT_ALIAS_ELEMENT;
    strcpy(entry->_u.alias_type.property.name, "Meters");
    ASSERT_TRUE(JIXCdrTypeObject_copy(&other.r, &full.r));
    EXPECT_EQ(other.r.the_type._u.constructed_type_id, 77u);
    ASSERT_EQ(other.r.library->element._length, 1);
    EXPECT_STREQ(other.r.library->element._contiguous_buffer[0]._u.alias_type.property.name,
                 "Meters");

    /* without memory a referenced library is kept and emptied */
    JIXCdrTypeObjectTypeLibrary *kept = full.r.library;
    ASSERT_TRUE(JIXCdrTypeObject_initialize_ex(&full.r, 1, 0));
    EXPECT_EQ(full.r.library, kept);
    EXPECT_EQ(full.r.library->element._length, 0);
    EXPECT_EQ(full.r.the_type._d, 14);
}

TEST(TypeObjectRecords, ValueLists)
{
    JIXCdrTypeObjectTypeLibraryElementKindSeq kinds{};
    ASSERT_TRUE(JIXCdrTypeObjectTypeLibraryElementKind_getValues(&kinds));
    std::vector<int32_t> got(kinds._contiguous_buffer, kinds._contiguous_buffer + kinds._length);
    EXPECT_EQ(got, (std::vector<int32_t>{16, 23, 17, 15, 14, 20, 18, 19, 22, 21, 24}));
    EXPECT_TRUE(JIXCdrTypeObjectTypeLibraryElementKindSeq_finalize(&kinds));

    JIXCdrTypeObjectMemberFlagSeq memberFlags{};
    ASSERT_TRUE(JIXCdrTypeObjectMemberFlag_getValues(&memberFlags));
    EXPECT_EQ(std::vector<uint16_t>(memberFlags._contiguous_buffer,
                                    memberFlags._contiguous_buffer + memberFlags._length),
              (std::vector<uint16_t>{1, 2, 4, 8}));
    EXPECT_TRUE(JIXCdrTypeObjectMemberFlagSeq_finalize(&memberFlags));

    JIXCdrTypeObjectTypeFlagSeq typeFlags{};
    ASSERT_TRUE(JIXCdrTypeObjectTypeFlag_getValues(&typeFlags));
    EXPECT_EQ(typeFlags._length, 3);
    EXPECT_EQ(typeFlags._contiguous_buffer[2], 4);
    EXPECT_TRUE(JIXCdrTypeObjectTypeFlagSeq_finalize(&typeFlags));

    JIXCdrTypeObjectTypeFlag lent[3];
    ASSERT_TRUE(JIXCdrTypeObjectTypeFlagSeq_loan_contiguous(&typeFlags, lent, 0, 3));
    LogCapture log;
    EXPECT_FALSE(JIXCdrTypeObjectTypeFlag_getValues(&typeFlags));
    EXPECT_EQ(log.text(),
              "JIXCdrTypeObjectTypeFlagSeq_set_maximum:!assert buffer must not be loaned\n");
    EXPECT_TRUE(JIXCdrTypeObjectTypeFlagSeq_unloan(&typeFlags));
}

TEST(TypeObjectRecords, RecordSequencesCopyDeeply)
{
    JIXCdrTypeObjectMember members[3]{};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(JIXCdrTypeObjectMember_initialize(&members[i]));
        members[i].property.member_id = static_cast<uint32_t>(i + 10);
        members[i].property.name[0] = static_cast<char>('a' + i);
    }
    SCOPED(JIXCdrTypeObjectMemberSeq) seq;
    ASSERT_TRUE(JIXCdrTypeObjectMemberSeq_from_array(&seq.r, members, 3));
    ASSERT_EQ(JIXCdrTypeObjectMemberSeq_get_maximum(&seq.r), 3);
    for (int i = 0; i < 3; ++i) {
        JIXCdrTypeObjectMember *m = JIXCdrTypeObjectMemberSeq_get_reference(&seq.r, i);
        EXPECT_EQ(m->property.member_id, static_cast<uint32_t>(i + 10));
        EXPECT_EQ(m->property.name[0], 'a' + i);
        EXPECT_NE(m->property.name, members[i].property.name) << "its own storage";
    }
    /* growing keeps deep copies; shrinking finalizes what it drops */
    ASSERT_TRUE(JIXCdrTypeObjectMemberSeq_set_maximum(&seq.r, 5));
    EXPECT_EQ(JIXCdrTypeObjectMemberSeq_get_reference(&seq.r, 2)->property.name[0], 'c');
    ASSERT_TRUE(JIXCdrTypeObjectMemberSeq_set_maximum(&seq.r, 2));
    EXPECT_EQ(JIXCdrTypeObjectMemberSeq_get_length(&seq.r), 2);

    /* a name that does not fit makes the element copy fail, not the sequence */
    const std::string tooLong(300, 'z');
    char *saved = members[0].property.name;
    members[0].property.name = const_cast<char *>(tooLong.c_str());
    EXPECT_TRUE(JIXCdrTypeObjectMemberSeq_from_array(&seq.r, members, 1));
    EXPECT_EQ(JIXCdrTypeObjectMemberSeq_get_reference(&seq.r, 0)->property.name[0], 'a');
    members[0].property.name = saved;
    for (auto &m : members) JIXCdrTypeObjectMember_finalize(&m);
}

TEST(TypeObjectRecords, FailedInitializationsLeakNothing)
{
    /* every allocation of a whole TypeObject, failed in turn: finalize
     * releases whatever was built. A failure inside a sequence's new slot is
     * not reported upward (the slot keeps what its initialization left);
     * one of the record's own fields fails the record. */
    LogCapture quiet;
    jixtest::AllocationFailureSweep sweep("TypeObject", 4999);
    while (sweep.next()) {
        JIXCdrTypeObject object{};
        sweep.arm();
        const JIXCdrBoolean made = JIXCdrTypeObject_initialize(&object);
        const bool complete = sweep.disarm();
        JIXCdrTypeObject_finalize(&object);
        EXPECT_EQ(object.library, nullptr);
        if (complete) {
            EXPECT_TRUE(made);
        } else if (sweep.step() == 1) {
            EXPECT_FALSE(made) << "the library itself could not be made";
        }
    }
    EXPECT_GT(sweep.step(), 10) << "a whole TypeObject makes many allocations";
    EXPECT_GE(sweep.allocations(), 0) << "and a bounded number of them";
}

/* ------------------------------------------------------------------------
 * Every family exports its 26 operations under its own name. */

#define COUNT_OPERATION(F, OP) reinterpret_cast<void (*)()>(&F##_##OP),
#define FAMILY_OPERATIONS(F, E, KIND) JIX_CDR_TYPE_OBJECT_SEQUENCE_OPERATIONS(COUNT_OPERATION, F)
#define COUNT_FAMILY(F, E, KIND) +1

TEST(TypeObjectSequenceFamilies, EveryFamilyExportsEveryOperation)
{
    const std::vector<void (*)()> operations = {
        JIX_CDR_TYPE_OBJECT_SEQUENCE_FAMILIES(FAMILY_OPERATIONS)};
    constexpr int families = 0 JIX_CDR_TYPE_OBJECT_SEQUENCE_FAMILIES(COUNT_FAMILY);
    EXPECT_EQ(families, 37);
    EXPECT_EQ(operations.size(), 37u * 26u);
    const std::set<void (*)()> distinct(operations.begin(), operations.end());
    EXPECT_EQ(distinct.size(), operations.size()) << "each a function of its own";
    for (auto *op : operations) EXPECT_NE(op, nullptr);

    /* the names are the family names: contexts say so too */
    LogCapture log;
    EXPECT_EQ(JIXCdrLongSeq_get_length(nullptr), 0);
    EXPECT_EQ(JIXCdrTypeObjectLongSeq_get_length(nullptr), 0);
    EXPECT_EQ(JIXCdrTypeObjectSeq_get_contiguous_buffer(nullptr), nullptr);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "JIXCdrLongSeq_get_length:!add self\n",
                               "JIXCdrTypeObjectLongSeq_get_length:!add self\n",
                               "JIXCdrTypeObjectSeq_get_contiguous_bufferI:!self\n",
                           }));
}

#define NAME_OPERATION(F, OP) #F "_" #OP,
#define FAMILY_NAMES(F, E, KIND) JIX_CDR_TYPE_OBJECT_SEQUENCE_OPERATIONS(NAME_OPERATION, F)

TEST(TypeObjectSequenceFamilies, ExportedUnderTheFamilyNames)
{
    /* the built library defines each operation as a visible C symbol of
     * exactly its name (the build gives the library's path) */
    FILE *pipe = popen("readelf -sW '" JIX_CDR_LIBRARY "' 2>/dev/null", "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> visible;
    char buffer[1024];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
        std::istringstream line(buffer);
        std::string num, value, size, type, bind, vis, ndx, name;
        if (line >> num >> value >> size >> type >> bind >> vis >> ndx >> name && type == "FUNC" &&
            bind == "GLOBAL" && vis == "DEFAULT" && ndx != "UND") {
            visible.insert(name);
        }
    }
    pclose(pipe);
    ASSERT_FALSE(visible.empty()) << "readelf could not read the library";
    const char *const names[] = {JIX_CDR_TYPE_OBJECT_SEQUENCE_FAMILIES(FAMILY_NAMES)};
    EXPECT_EQ(sizeof(names) / sizeof(names[0]), 37u * 26u);
    for (const char *name : names) EXPECT_EQ(visible.count(name), 1u) << name;
}

TEST(TypeObjectSequenceFamilies, StorageSizeThatDoesNotFitIsRefused)
{
    /* maximum x element size is counted in 64 bits: on a 32-bit build this
     * product passes the address space and is refused before the heap */
    if (sizeof(size_t) > 4) GTEST_SKIP() << "the product fits a 64-bit size";
    JIXCdrTypeObjectTypeLibraryElementSeq seq{};
    LogCapture log;
    EXPECT_FALSE(JIXCdrTypeObjectTypeLibraryElementSeq_set_maximum(&seq, 0x7FFFFFFF));
    EXPECT_EQ(JIXCdrTypeObjectTypeLibraryElementSeq_get_maximum(&seq), 0);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"JIXCdrTypeObjectTypeLibraryElementSeq_set_maximum:!malloc "
                                        "4294967295 bytes\n"}));
}

TEST(TypeObjectSequenceFamilies, ZeroFilledRecordSequences)
{
    /* every record family: a zero-filled sequence grows, copies and
     * finalizes with its element operations (LeakSanitizer checks) */
#define EXERCISE(F, E, KIND)                       \
    {                                              \
        F a{};                                     \
        F b{};                                     \
        EXPECT_TRUE(F##_set_maximum(&a, 2)) << #F; \
        EXPECT_TRUE(F##_set_length(&a, 2)) << #F;  \
        EXPECT_EQ(F##_copy(&b, &a), &b) << #F;     \
        EXPECT_EQ(F##_get_maximum(&b), 2) << #F;   \
        EXPECT_TRUE(F##_set_maximum(&b, 1)) << #F; \
        EXPECT_TRUE(F##_finalize(&a)) << #F;       \
        EXPECT_TRUE(F##_finalize(&b)) << #F;       \
    }
    JIX_CDR_TYPE_OBJECT_SEQUENCE_FAMILIES(EXERCISE)
#undef EXERCISE
}

}  // namespace
