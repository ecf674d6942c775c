/* Tests of type-id comparison, library lookups, alias resolution and the
 * qualified-name builders. */
#include "cdr/TypeObjectName.h"

#include "support/LogCapture.h"
#include "TypeObjectTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TypeObjectName, TypeIdEquality)
{
    struct {
        JIXCdrTypeObjectTypeId a, b;
        bool equal;
    } cases[] = {
        {testPrimitiveId(5), testPrimitiveId(5), true},
        {testConstructedId(22, 1), testConstructedId(22, 1), true},
        {testConstructedId(22, 1), testConstructedId(22, 2), false},
        {testConstructedId(22, 1), testConstructedId(21, 1), false},
        {testPrimitiveId(5), testPrimitiveId(6), false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(JIXCdrTypeObjectTypeId_equals(&c.a, &c.b) != 0, c.equal);
    }
    /* a primitive kind compares only the 16-bit primitive ids */
    JIXCdrTypeObjectTypeId a = testPrimitiveId(5), b = testPrimitiveId(5);
    a._u.constructed_type_id = 0x5;
    b._u.constructed_type_id = 0xFFFF0005;
    EXPECT_TRUE(JIXCdrTypeObjectTypeId_equals(&a, &b));
    EXPECT_TRUE(JIXCdrTypeObjectTypeId_is_primitive(13));
    EXPECT_FALSE(JIXCdrTypeObjectTypeId_is_primitive(14));
    EXPECT_FALSE(JIXCdrTypeObjectTypeId_is_primitive(-1));
}

TEST(TypeObjectName, LookupsAndMutability)
{
    LogCapture log;
    TestTypeObject empty;
    const auto point = testConstructedId(22, 0x1122334455667788ull);
    EXPECT_EQ(JIXCdrTypeObjectLibrary_find_type(empty.root.library, &point), nullptr);
    EXPECT_EQ(JIXCdrTypeObjectLibrary_find_type_by_name(empty.root.library, "Point"), nullptr);
    EXPECT_TRUE(log.lines().empty());

    TestTypeObject to;
    testBuildRich(&to.root);
    auto *found = JIXCdrTypeObjectLibrary_find_type(to.root.library, &point);
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->_u.structure_type.property.name, "Point");
    EXPECT_EQ(JIXCdrTypeObjectLibrary_find_type_by_name(to.root.library, "Point"), nullptr);
    auto *color = JIXCdrTypeObjectLibrary_find_type_by_name(to.root.library, "Color");
    ASSERT_NE(color, nullptr);
    EXPECT_EQ(color->_d, 14);
    /* an element still without a name is passed over */
    JIXCdrTypeObjectObjectName saved = color->_u.enumeration_type.property.name;
    color->_u.enumeration_type.property.name = nullptr;
    EXPECT_EQ(JIXCdrTypeObjectLibrary_find_type_by_name(to.root.library, "Color"), nullptr);
    color->_u.enumeration_type.property.name = saved;

    auto *seq = JIXCdrTypeObjectLibrary_find_type_by_name(to.root.library, "sequence_10_Int32");
    seq->_u.sequence_type.property.flag = JIX_CDR_TYPE_OBJECT_IS_FINAL;
    EXPECT_TRUE(JIXCdrTypeObjectTypeLibraryElement_isMutable(seq));
    EXPECT_FALSE(JIXCdrTypeObjectTypeLibraryElement_isMutable(
        JIXCdrTypeObjectLibrary_find_type_by_name(to.root.library, "Length")));
    EXPECT_TRUE(JIXCdrTypeObjectTypeLibraryElement_isMutable(found));
    color->_u.enumeration_type.property.flag = JIX_CDR_TYPE_OBJECT_IS_FINAL;
    EXPECT_FALSE(JIXCdrTypeObjectTypeLibraryElement_isMutable(color));
}

TEST(TypeObjectName, AliasResolution)
{
    LogCapture log;
    TestTypeObject to;
    testBuildRich(&to.root);
    auto *lib = to.root.library;
    const auto point = testConstructedId(22, 0x1122334455667788ull);
    auto *a1 = &testAddElement(lib, 16)->_u.alias_type;
    a1->property.type_id = testConstructedId(16, 501);
    a1->base_type = point;
    auto *a2 = &testAddElement(lib, 16)->_u.alias_type;
    a2->property.type_id = testConstructedId(16, 502);
    a2->base_type = a1->property.type_id;

    JIXCdrTypeObjectTypeId resolved{};
    JIXCdrTypeObjectTypeLibraryElement *element = nullptr;
    ASSERT_TRUE(JIXCdrTypeObject_find_type_resolving_alias(&to.root, &a2->property.type_id,
                                                           &resolved, &element));
    EXPECT_TRUE(JIXCdrTypeObjectTypeId_equals(&resolved, &point));
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->_d, 22);

    const auto length = testConstructedId(16, 10); /* alias of UInt32 */
    ASSERT_TRUE(JIXCdrTypeObject_find_type_resolving_alias(&to.root, &length, &resolved, &element));
    EXPECT_EQ(resolved._d, JIX_CDR_TYPE_OBJECT_UINT_32_TYPE);
    EXPECT_EQ(element, nullptr);

    const auto missing = testConstructedId(22, 4242);
    resolved = testPrimitiveId(9);
    EXPECT_FALSE(
        JIXCdrTypeObject_find_type_resolving_alias(&to.root, &missing, &resolved, &element));
    EXPECT_EQ(resolved._d, 9);
    EXPECT_TRUE(log.contains("type ID does not exist")) << log.text();

    /* a cycle received from a peer ends */
    a1->base_type = a2->property.type_id;
    log.clear();
    EXPECT_FALSE(JIXCdrTypeObject_find_type_resolving_alias(&to.root, &a2->property.type_id,
                                                            &resolved, &element));
    EXPECT_TRUE(log.contains("alias cycle")) << log.text();
}

TEST(TypeObjectName, QualifiedNameIntoBuffer)
{
    for (size_t length : {size_t{250}, size_t{254}}) {
        LogCapture log;
        TestTypeObject to;
        auto *inner = testModuleLibrary(testAddElement(to.root.library, 24), "M");
        auto *t = &testAddElement(inner, 22)->_u.structure_type;
        testSetName(t->property.name, std::string(length, 't'));
        t->property.type_id = testConstructedId(22, 3);
        std::vector<char> buffer(300, 'x');
        char *name = JIXCdrTypeObjectTypeLibrary_getFullyQualifiedTypeName(
            to.root.library, buffer.data(), 256, &t->property.type_id);
        if (length == 250) {
            ASSERT_EQ(name, buffer.data());
            EXPECT_EQ(std::string(name), "M::" + std::string(250, 't'));
            EXPECT_TRUE(log.lines().empty());
        } else {
            EXPECT_EQ(name, nullptr);
            ASSERT_EQ(log.lines().size(), 1u);
            EXPECT_TRUE(log.contains("JIXCdrTypeObjectTypeLibrary_getFullyQualifiedTypeName"));
            EXPECT_TRUE(log.contains("TypeCode name is too long"));
        }
    }
}

TEST(TypeObjectName, QualifiedNameAppended)
{
    TestTypeObject to;
    testModuleLibrary(testAddElement(to.root.library, 24), "M1");
    auto *m2 = testModuleLibrary(testAddElement(to.root.library, 24), "M2");
    auto *t = &testAddElement(m2, 22)->_u.structure_type;
    testSetName(t->property.name, "T");
    t->property.type_id = testConstructedId(22, 3);
    to.root.the_type = t->property.type_id;
    char text[256] = "";
    ASSERT_TRUE(JIXCdrTypeObject_getFullyQualifiedName(&to.root, text, 255));
    EXPECT_STREQ(text, "M2::T");

    int tooLong = 7;
    char small[8] = "";
    EXPECT_FALSE(JIXCdrTypeObject_get_type_fully_qualified_name(to.root.library, &to.root.the_type,
                                                                &tooLong, small, 4));
    EXPECT_EQ(tooLong, 1);
    EXPECT_STREQ(small, "");

    TestTypeObject flat;
    auto *e = &testAddElement(flat.root.library, 22)->_u.structure_type;
    e->property.type_id = testConstructedId(22, 1);
    char none[4] = "";
    EXPECT_TRUE(JIXCdrTypeObject_get_type_fully_qualified_name(
        flat.root.library, &e->property.type_id, nullptr, none, 0));
    EXPECT_STREQ(none, "");
}

TEST(TypeObjectName, ExtractModuleName)
{
    const char *text = "Outer::Inner::T";
    const char *cursor = text;
    char *first = JIXCdrTypeObject_extractModuleName(&cursor);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, "Outer");
    EXPECT_STREQ(cursor, "Inner::T");
    JIXOsapiHeap_freeString(first);
    const char *plain = "T";
    EXPECT_EQ(JIXCdrTypeObject_extractModuleName(&plain), nullptr);
    EXPECT_STREQ(plain, "T");
}

}  // namespace
