/* Tests of the TypeObject support operations: create, destroy and copy on
 * the heap, and the print tree. */
#include "cdr/TypeObjectPluginSupport.h"

#include "platform/HeapTestSupport.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

/* Everything printed through the debug hook while fn runs. */
template <typename Fn>
std::string printed(Fn fn)
{
    LogCapture capture;
    fn();
    std::string text;
    for (const auto &fragment : capture.debugLines()) text += fragment;
    return text;
}

TEST(TypeObjectPluginSupport, CreateAndDestroyEveryRecord)
{
    /* LeakSanitizer checks that destroy releases what create built */
#define CREATE_DESTROY(R)                                        \
    {                                                            \
        R *sample = R##PluginSupport_create_data();              \
        EXPECT_NE(sample, nullptr) << #R;                        \
        R *copy = R##PluginSupport_create_data_ex(JIX_CDR_TRUE); \
        EXPECT_EQ(R##PluginSupport_copy_data(copy, sample),      \
                  R##Plugin_copy_sample(nullptr, copy, sample))  \
            << #R;                                               \
        R##PluginSupport_destroy_data(copy);                     \
        R##PluginSupport_destroy_data_ex(sample, JIX_CDR_TRUE);  \
    }
    JIX_CDR_TYPE_OBJECT_SUPPORTED_RECORDS(CREATE_DESTROY)
#undef CREATE_DESTROY
    JIXCdrTypeObjectPluginSupport_destroy_data(nullptr);

    JIXCdrTypeObject *bare = JIXCdrTypeObjectPluginSupport_create_data_ex(JIX_CDR_FALSE);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->library, nullptr);
    EXPECT_EQ(bare->the_type._d, 14);
    JIXCdrTypeObjectPluginSupport_destroy_data(bare);
}

TEST(TypeObjectPluginSupport, FailedCreationReturnsNothingAndLeaksNothing)
{
    LogCapture quiet;
    int n = 1;
    for (; n < 1000; ++n) {
        JIXOsapiHeapTestSupport_failNthAllocation(n);
        JIXCdrTypeObjectModule *module = JIXCdrTypeObjectModulePluginSupport_create_data();
        const bool pending = JIXOsapiHeapTestSupport_failurePending() != 0;
        JIXOsapiHeapTestSupport_failNthAllocation(0);
        if (n <= 4) {
            EXPECT_EQ(module, nullptr) << "allocation " << n;
        }
        JIXCdrTypeObjectModulePluginSupport_destroy_data(module);
        if (pending) break;
    }
    EXPECT_LT(n, 1000);
}

TEST(TypeObjectPluginSupport, CopyFollowsTheRecordsCopy)
{
    JIXCdrTypeObjectBit *source = JIXCdrTypeObjectBitPluginSupport_create_data();
    JIXCdrTypeObjectBit *destination = JIXCdrTypeObjectBitPluginSupport_create_data();
    strcpy(source->name, "ready");
    source->index = 7;
    int endpointData = 0;
    EXPECT_TRUE(JIXCdrTypeObjectBitPlugin_copy_sample(&endpointData, destination, source));
    EXPECT_STREQ(destination->name, "ready");
    EXPECT_EQ(destination->index, 7);
    EXPECT_FALSE(JIXCdrTypeObjectBitPluginSupport_copy_data(destination, nullptr));
    EXPECT_FALSE(JIXCdrTypeObjectBitPlugin_copy_sample(nullptr, destination, nullptr));
    JIXCdrTypeObjectBitPluginSupport_destroy_data(source);
    JIXCdrTypeObjectBitPluginSupport_destroy_data(destination);
}

TEST(TypeObjectPrint, DerivedStructureTree)
{
    JIXCdrTypeObjectStructureType *point = JIXCdrTypeObjectStructureTypePluginSupport_create_data();
    ASSERT_NE(point, nullptr);
    point->property.type_id._d = JIX_CDR_TYPE_OBJECT_STRUCTURE_TYPE;
    point->property.type_id._u.constructed_type_id = 123;
    strcpy(point->property.name, "Point");
    ASSERT_TRUE(JIXCdrTypeObjectMemberSeq_set_length(&point->member, 1));
    JIXCdrTypeObjectMember *x = JIXCdrTypeObjectMemberSeq_get_reference(&point->member, 0);
    x->property.type_id._d = JIX_CDR_TYPE_OBJECT_INT_32_TYPE;
    x->property.type_id._u.primitive_type_id = 0;
    strcpy(x->property.name, "x");

    const std::string expected =
        "Point:\n"
        ":\n"
        "   property:\n"
        "      flag:\n"
        "         JIXCdrTypeObjectTypeFlag: 1\n"
        "      type_id:\n"
        "         _d:\n"
        "            : 22\n"
        "         _u.constructed_type_id: 123\n"
        "      name:\n"
        "         : \"Point\"\n"
        "   annotation:\n"
        "   base_type:\n"
        "      _d:\n"
        "         : 14\n"
        "      _u.constructed_type_id: 0\n"
        "   member:\n"
        "      member[0]:\n"
        "         property:\n"
        "            flag:\n"
        "               JIXCdrTypeObjectMemberFlag: 1\n"
        "            member_id:\n"
        "               : 0\n"
        "            type_id:\n"
        "               _d:\n"
        "                  : 5\n"
        "               _u.primitive_type_id:\n"
        "                  : 0\n"
        "            name:\n"
        "               : \"x\"\n"
        "         annotation:\n";
    EXPECT_EQ(
        printed([&] { JIXCdrTypeObjectStructureTypePluginSupport_print_data(point, "Point", 0); }),
        expected);
    JIXCdrTypeObjectStructureTypePluginSupport_destroy_data(point);
}

TEST(TypeObjectPrint, ShapesAndAbsentParts)
{
    const struct {
        const char *what;
        std::string text;
        std::string expected;
    } cases[] = {
        {"absent record",
         printed([] { JIXCdrTypeObjectBitPluginSupport_print_data(nullptr, "bit", 1); }),
         "   bit:\nNULL\n"},
        {"absent flag, one level deeper",
         printed([] { JIXCdrTypeObjectTypeFlagPluginSupport_print_data(nullptr, "flag", 1); }),
         "   flag:\n      NULL\n"},
        {"flag without label: only its value line", printed([] {
             const JIXCdrTypeObjectMemberFlag flag = 0x9;
             JIXCdrTypeObjectMemberFlagPluginSupport_print_data(&flag, nullptr, 0);
         }),
         "   JIXCdrTypeObjectMemberFlag: 9\n"},
        {"library element kind: low 16 bits, signed", printed([] {
             const JIXCdrTypeObjectTypeLibraryElementKind kind = 0x1FFFF;
             JIXCdrTypeObjectTypeLibraryElementKindPluginSupport_print_data(&kind, "k", 0);
         }),
         "k:\n   JIXCdrTypeObjectTypeLibraryElementKind: -1\n"},
        {"record without label: an empty line first", printed([] {
             const JIXCdrTypeObjectLong label = -3;
             JIXCdrTypeObjectLongPluginSupport_print_data(&label, nullptr, 0);
         }),
         "\n   : -3\n"},
        {"type kind printed signed", printed([] {
             const JIXCdrTypeObjectTypeKind kind = -2;
             JIXCdrTypeObjectTypeKindPluginSupport_print_data(&kind, "k", 0);
         }),
         "k:\n   : -2\n"},
        {"type id of kind 13: the primitive arm", printed([] {
             JIXCdrTypeObjectTypeId id{};
             id._d = 13;
             id._u.primitive_type_id = 13;
             JIXCdrTypeObjectTypeIdPluginSupport_print_data(&id, "id", 0);
         }),
         "id:\n   _d:\n      : 13\n   _u.primitive_type_id:\n      : 13\n"},
        {"annotation value of kind 16: only _d", printed([] {
             JIXCdrTypeObjectAnnotationMemberValue value{};
             value._d = 16;
             JIXCdrTypeObjectAnnotationMemberValuePluginSupport_print_data(&value, "v", 0);
         }),
         "v:\n   _d:\n      : 16\n"},
        {"annotation value of kind 19: the wide text", printed([] {
             JIXCdrTypeObjectWchar text[] = {0x41, 0x263A, 0};
             JIXCdrTypeObjectAnnotationMemberValue value{};
             value._d = 19;
             value._u.string_value = text;
             JIXCdrTypeObjectAnnotationMemberValuePluginSupport_print_data(&value, "v", 0);
         }),
         "v:\n   _d:\n      : 19\n   _u.string_value: <000000410000263a>\n"},
        {"library element of kind 25: only _d", printed([] {
             JIXCdrTypeObjectTypeLibraryElement element{};
             element._d = 25;
             JIXCdrTypeObjectTypeLibraryElementPluginSupport_print_data(&element, "e", 0);
         }),
         "e:\n   _d:\n      JIXCdrTypeObjectTypeLibraryElementKind: 25\n"},
        {"sequence without storage, library by reference absent", printed([] {
             JIXCdrTypeObjectModule module{};
             JIXCdrTypeObjectModulePluginSupport_print_data(&module, "m", 0);
         }),
         "m:\n   name:\n      : NULL\n   library:\nNULL\n"},
        {"type library with an empty zero-filled sequence", printed([] {
             JIXCdrTypeObjectTypeLibrary library{};
             JIXCdrTypeObjectTypeLibraryPluginSupport_print_data(&library, "lib", 0);
         }),
         "lib:\n   element:\n      NULL\n"},
        {"union member labels through the Long print", printed([] {
             JIXCdrTypeObjectLong labels[2] = {4, -1};
             JIXCdrTypeObjectUnionMember member{};
             JIXCdrTypeObjectLongSeq_loan_contiguous(&member.label, labels, 2, 2);
             JIXCdrTypeObjectUnionMemberPluginSupport_print_data(&member, "u", 0);
         }),
         "u:\n:\n   property:\n      flag:\n         JIXCdrTypeObjectMemberFlag: 0\n"
         "      member_id:\n         : 0\n      type_id:\n         _d:\n            : 0\n"
         "         _u.primitive_type_id:\n            : 0\n      name:\n         : NULL\n"
         "   annotation:\n      NULL\n   label:\n      label[0]:\n         : 4\n"
         "      label[1]:\n         : -1\n"},
    };
    for (const auto &c : cases) EXPECT_EQ(c.text, c.expected) << c.what;
}

}  // namespace
