/* The type plug-in record, the attribute-list helpers, the encapsulation-id
 * parsers and the builtin-type tests. */
#include "presentation/TypePlugin.h"

#include "cdr/TypeCode.h"
#include "presentation/TypePluginTestSupport.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using jixtest::Properties;

// The record has a set layout of 34 slots, 272 octets in all, whatever the size of a pointer.
// Inserting or moving a member changes the offsets checked here.
TEST(TypePluginRecordTest, SlotsAreEightOctetsInTheirOrderOnEveryBuild)
{
    EXPECT_EQ(sizeof(PRESTypePlugin), 34u * 8u);
    EXPECT_EQ(offsetof(PRESTypePlugin, onParticipantAttachedSlot_), 0u);
    // The factors are indexes from 0, while the comments and messages in these tests count slots
    // from 1. Index 28 is therefore slot 29, and index 31 is slot 32.
    EXPECT_EQ(offsetof(PRESTypePlugin, serializeFncSlot_), 9u * 8u);
    EXPECT_EQ(offsetof(PRESTypePlugin, typeCodeSlot_), 26u * 8u);
    EXPECT_EQ(offsetof(PRESTypePlugin, kindAndVersion), 28u * 8u);
    EXPECT_EQ(offsetof(PRESTypePlugin, getBufferFncSlot_), 29u * 8u);
    EXPECT_EQ(offsetof(PRESTypePlugin, endpointTypeNameSlot_), 31u * 8u);
    EXPECT_EQ(offsetof(PRESTypePlugin, typePluginContextSlot_), 33u * 8u);

    PRESTypePlugin p;
    // The record is filled with a pattern so that any octet the initializer leaves out is caught
    // by the loop below.
    std::memset(&p, 0xA5, sizeof p);
    PRESTypePlugin_initialize(&p, PRES_TYPEPLUGIN_KIND_CPP);
    const uint8_t *octets = reinterpret_cast<const uint8_t *>(&p);
    /* Slot 29: the kind in host order, then 2, 0, 0, 0. */
    const uint8_t slot29[8] = {0x2B, 0x2B, 0x43, 0x00, 2, 0, 0, 0};
    EXPECT_EQ(std::memcmp(octets + 28 * 8, slot29, 8), 0);
    for (size_t i = 0; i < sizeof p; ++i) {
        // Octets 224 to 231 hold the kind and version and were compared above. All others must be
        // zero, including the unused half of a slot where pointers are shorter than eight octets.
        if (i / 8 == 28) continue;
        ASSERT_EQ(octets[i], 0) << "octet " << i << " is zero-filled";
    }

    p.userData = &p;
    p.endpointTypeName = "T";
    PRESTypePlugin copy;
    PRESTypePlugin_copy(&copy, &p);
    // The whole record is compared as raw octets, so the copy must carry over everything and not
    // just the members in use.
    EXPECT_EQ(std::memcmp(&copy, &p, sizeof p), 0);
    EXPECT_EQ(PRESTypePlugin_getUserData(&copy), &p);
    // Clearing the pointer in the copy goes through the setter and leaves the other slots alone,
    // as the type name read afterwards shows.
    PRESTypePlugin_setUserData(&copy, nullptr);
    EXPECT_EQ(PRESTypePlugin_getUserData(&copy), nullptr);
    EXPECT_STREQ(PRESTypePlugin_getEndpointTypeName(&copy), "T");
}

// Only its address is used, to have a function slot that is not null.
void *createSomething(PRESTypePluginEndpointData)
{
    return nullptr;
}

// The right record starts as a copy of the left. One member at a time is changed and then put
// back, so each result can be traced to a single difference.
TEST(TypePluginRecordTest, RegistrationsCompareWithoutTypeCodeUserDataAndContext)
{
    std::unique_ptr<JIXCdrTypeCode, void (*)(JIXCdrTypeCode *)> a(
        JIXCdrTypeCode_new(JIX_CDR_TK_STRUCT), JIXCdrTypeCode_destroyTypeCode);
    std::unique_ptr<JIXCdrTypeCode, void (*)(JIXCdrTypeCode *)> b(
        JIXCdrTypeCode_new(JIX_CDR_TK_STRUCT), JIXCdrTypeCode_destroyTypeCode);
    std::unique_ptr<JIXCdrTypeCode, void (*)(JIXCdrTypeCode *)> other(
        JIXCdrTypeCode_new(JIX_CDR_TK_ENUM), JIXCdrTypeCode_destroyTypeCode);
    ASSERT_TRUE(a && b && other);
    // The three names are equal in text but separate arrays. Type codes a and b can therefore
    // match only by content, and the third differs from them by its kind alone.
    char nameA[] = "Shape", nameB[] = "Shape", nameOther[] = "Shape";
    a->name = nameA;
    b->name = nameB;
    other->name = nameOther;
    PRESTypePlugin left;
    PRESTypePlugin_initialize(&left, PRES_TYPEPLUGIN_KIND_C);
    left.createSampleFnc = createSomething;
    // The record only borrows the type code, which the unique pointer goes on owning.
    left.typeCode = a.get();
    PRESTypePlugin right;
    PRESTypePlugin_copy(&right, &left);

    // These two differences stay in place for the rest of the test. The zero expected below shows
    // that they do not count.
    right.userData = &right;
    right.typePluginContext = &right;
    right.typeCode = b.get();
    EXPECT_EQ(PRESTypePlugin_compareRegistration(&left, &right), 0)
        << "user data, context and a structurally equal type code differ only";
    right.typeCode = other.get();
    const int order = PRESTypePlugin_compareRegistration(&left, &right);
    EXPECT_NE(order, 0) << "type codes that differ";
    // Swapping the two sides must give the exact negative, so the result can be used to order
    // registrations.
    EXPECT_EQ(PRESTypePlugin_compareRegistration(&right, &left), -order);
    right.typeCode = nullptr;
    EXPECT_NE(PRESTypePlugin_compareRegistration(&left, &right), 0) << "one type code missing";

    // The first type code is put back, so that the kind is the only difference that matters in the
    // next check.
    right.typeCode = a.get();
    right.kindAndVersion.kind = PRES_TYPEPLUGIN_KIND_DYNAMIC_DATA;
    EXPECT_NE(PRESTypePlugin_compareRegistration(&left, &right), 0) << "slot 29 counts";
    right.kindAndVersion.kind = PRES_TYPEPLUGIN_KIND_C;
    // The left side still has the null name from the initializer, so this compares a missing name
    // with a given one.
    right.endpointTypeName = "X";
    EXPECT_NE(PRESTypePlugin_compareRegistration(&left, &right), 0) << "slot 32 counts";
    right.endpointTypeName = nullptr;
    right.createSampleFnc = nullptr;
    EXPECT_NE(PRESTypePlugin_compareRegistration(&left, &right), 0) << "a function slot counts";
    // The names live on the stack and must be detached before the unique pointers destroy the type
    // codes, which would otherwise still point to them.
    a->name = b->name = other->name = nullptr;
}

TEST(TypePluginAttributeListTest, LookupMatchesAPropertyNamedByAPrefixOfTheName)
{
    // Both of the first two names begin the name asked for below. The shorter one stands first and
    // wins, so the order of the properties matters.
    Properties p({{"dds.builtin_type.string", "100", 0},
                  {"dds.builtin_type.string.max_size", "200", 0},
                  {"other", "x", 1}});
    EXPECT_EQ(PRESTypePluginAttributeListHelper_getLength(&p.list), 3u);
    // The helper hands out the list's own array and not a copy.
    EXPECT_EQ(PRESTypePluginAttributeListHelper_getPropertyArray(&p.list), p.items.data());
    EXPECT_STREQ(PRESTypePluginAttributeListHelper_getPropertyValue(
                     &p.list, "dds.builtin_type.string.max_size"),
                 "100")
        << "the first property in order whose name starts the asked name";
    EXPECT_EQ(PRESTypePluginAttributeListHelper_getPropertyValue(&p.list, "dds.builtin_type"),
              nullptr)
        << "a longer property name does not answer a shorter lookup";
    EXPECT_STREQ(PRESTypePluginAttributeListHelper_getPropertyValue(&p.list, "other"), "x");
    EXPECT_EQ(PRESTypePluginAttributeListHelper_getPropertyValue(&p.list, "absent"), nullptr);
}

// The result code is 0 for a value that was read, 1 for a property whose text cannot be used, and
// -1 for a property that is not there.
TEST(TypePluginAttributeListTest, IntegerAndBooleanReadsFollowTheirResultCodes)
{
    const struct {
        const char *text;
        int result;
        int32_t out;
    } ints[] = {
        {"12abc", 0, 12},         {"abc", 1, 0},          {"-5", 0, -5},
        {"  +7", 0, 7},           {"2147483647", 0, INT32_MAX},
        {"-2147483648", 0, INT32_MIN},
        {"2147483648", 1, 0},     {"99999999999999999999", 1, 0},
        {"-2147483649", 1, 0},    {"", 1, 0},
    };
    for (const auto &c : ints) {
        Properties p({{"n", c.text, 0}});
        // The output starts at 77, a value no row expects, so it shows whether the helper wrote to
        // it.
        int32_t out = 77;
        // Leading digits are enough: "12abc" gives 12. Text without a number, or one step outside
        // the 32-bit range such as 2147483648, gives result 1 and sets the output to 0.
        EXPECT_EQ(PRESTypePluginAttributeListHelper_getPropertyValueAsInt(&out, &p.list, "n"),
                  c.result)
            << c.text;
        EXPECT_EQ(out, c.out) << c.text;
    }
    Properties none;
    int32_t untouched = 77;
    EXPECT_EQ(PRESTypePluginAttributeListHelper_getPropertyValueAsInt(&untouched, &none.list, "n"),
              -1);
    // An absent property leaves the output alone, so a caller can put its default there
    // beforehand.
    EXPECT_EQ(untouched, 77);

    const struct {
        const char *text;
        int result;
        int32_t out;
    } bools[] = {
        {"YES", 0, 1},   {"True", 0, 1}, {"1", 0, 1},  {"No", 0, 0},
        {"FALSE", 0, 0}, {"0", 0, 0},    {"enabled", 1, 77}, {"10", 1, 77},
    };
    for (const auto &c : bools) {
        Properties p({{"b", c.text, 0}});
        int32_t out = 77;
        // The whole text is compared without regard to case, so "10" is refused although it begins
        // with "1". Unlike the integer read, a refused text leaves the output at 77.
        EXPECT_EQ(PRESTypePluginAttributeListHelper_getPropertyValueAsBool(&out, &p.list, "b"),
                  c.result)
            << c.text;
        EXPECT_EQ(out, c.out) << c.text;
    }
    EXPECT_EQ(PRESTypePluginAttributeListHelper_getPropertyValueAsBool(&untouched, &none.list, "b"),
              -1);
}

// The token parser takes names in any case, with or without the DDS prefix, and plain numbers up
// to 65535. The native name is expected to give 1, the same as the little-endian one.
TEST(TypePluginEncapsulationTest, TokensAndNumbers)
{
    const struct {
        const char *token;
        int ok;
        uint16_t id;
    } tokens[] = {
        {"DDS_ENCAPSULATION_ID_CDR_NATIVE", 1, 1}, {"encapsulation_id_cdr_native", 1, 1},
        {"DDS_ENCAPSULATION_ID_CDR_BE", 1, 0},     {"encapsulation_id_cdr_be", 1, 0},
        {"dds_encapsulation_id_cdr_le", 1, 1},     {"ENCAPSULATION_ID_CDR_LE", 1, 1},
        {"65535", 1, 65535},                       {"3", 1, 3},
        {"65536", 0, 0},                           {"-1", 0, 0},
        {"CDR_BE", 0, 0},                          {"", 0, 0},
    };
    for (const auto &c : tokens) {
        LogCapture log;
        uint16_t id = 0xBEEF;
        EXPECT_EQ(PRESTypePlugin_tokenToEncapsulationId(&id, c.token), c.ok) << c.token;
        // On failure the identifier must keep the value it had before the call.
        EXPECT_EQ(id, c.ok ? c.id : 0xBEEF) << c.token;
        // The message has to appear for the refused tokens and be missing for the accepted ones,
        // so both directions are checked.
        EXPECT_EQ(log.contains("!create invalid encapsulation id"), !c.ok) << c.token;
    }

    const struct {
        const char *text;
        int ok;
        uint16_t id;
    } numbers[] = {
        {"0", 1, 0},       {"65535", 1, 65535}, {"12xyz", 1, 12}, {"65536", 0, 0},
        {"-1", 0, 0},      {"abc", 0, 0},       {"4294967297", 0, 0},
    };
    for (const auto &c : numbers) {
        LogCapture log;
        uint16_t id = 0xBEEF;
        // This parser takes the text first and the output second, the reverse of the token parser.
        // It accepts trailing text, as in "12xyz". 4294967297 is 2 to the power 32 plus 1 and must
        // be refused, not cut down to 1.
        EXPECT_EQ(PRESTypePlugin_strToEncapsulationId(c.text, &id), c.ok) << c.text;
        EXPECT_EQ(id, c.ok ? c.id : 0xBEEF) << c.text;
        EXPECT_TRUE(log.lines().empty()) << "no log: " << c.text;
    }
}

TEST(TypePluginBuiltinTest, TableRowsAndNames)
{
    // The row is reached through its constant here and by number in the loop below, which ties the
    // constant to the order of the table.
    const PRESTypePluginBuiltinTypeInfo &keyedString =
        PRES_TYPE_PLUGIN_BUILTIN_TYPE_INFO[PRES_TYPEPLUGIN_BUILTIN_KEYED_STRING];
    EXPECT_STREQ(keyedString.typeName, "DDS::KeyedString");
    EXPECT_STREQ(keyedString.maxKeySizeProperty, "dds.builtin_type.keyed_string.max_key_size");
    const struct {
        const char *name;
        const char *prefix;
        int32_t max;
    } rows[] = {{"DDS::String", "dds.builtin_type.string.", 1024},
                {"DDS::Octets", "dds.builtin_type.octets.", 2048},
                {"DDS::KeyedString", "dds.builtin_type.keyed_string.", 1024},
                {"DDS::KeyedOctets", "dds.builtin_type.keyed_octets.", 2048}};
    for (int r = 0; r < 4; ++r) {
        const PRESTypePluginBuiltinTypeInfo &row = PRES_TYPE_PLUGIN_BUILTIN_TYPE_INFO[r];
        EXPECT_STREQ(row.typeName, rows[r].name);
        // The property names are put together from prefix and ending, so a row with another type's
        // prefix is caught.
        EXPECT_EQ(std::string(row.maxSizeProperty), std::string(rows[r].prefix) + "max_size");
        EXPECT_EQ(std::string(row.allocSizeProperty), std::string(rows[r].prefix) + "alloc_size");
        EXPECT_EQ(std::string(row.allocKeySizeProperty),
                  std::string(rows[r].prefix) + "alloc_key_size");
        EXPECT_EQ(row.defaultMaxSize, rows[r].max);
        // The rows without a key carry a default key size as well, so this number does not tell
        // whether a type has a key.
        EXPECT_EQ(row.defaultMaxKeySize, 1024);
    }

    PRESTypePlugin p;
    PRESTypePlugin_initialize(&p, PRES_TYPEPLUGIN_KIND_C);
    const struct {
        const char *name;
        int builtin;
    } plugins[] = {{"dds::keyedstring", 1}, {"DDS::Octets", 1}, {nullptr, 0},
                   {"DDS::Octets2", 0},     {"Foo", 0}};
    for (const auto &c : plugins) {
        p.endpointTypeName = c.name;
        // The whole name must match, without regard to case. "DDS::Octets2" is therefore not
        // builtin, and neither is a record whose name is null.
        EXPECT_EQ(PRESTypePlugin_isBuiltinTypeTypePlugin(&p), c.builtin)
            << (c.name != nullptr ? c.name : "NULL");
    }
}

TEST(TypePluginBuiltinTest, TypeCodesByKindAndName)
{
    const struct {
        uint32_t kind;
        const char *name;
        int builtin;
    } cases[] = {
        {JIX_CDR_TK_STRUCT, "DDS::Octets", 1},
        {JIX_CDR_TK_STRUCT | JIX_CDR_TK_FLAG_FINAL, "dds::string", 1},
        {JIX_CDR_TK_ALIAS, "DDS::KeyedOctets", 1},
        {JIX_CDR_TK_ENUM, "DDS::Octets", 0},
        {JIX_CDR_TK_STRUCT, "MyType", 0},
    };
    for (const auto &c : cases) {
        std::unique_ptr<JIXCdrTypeCode, void (*)(JIXCdrTypeCode *)> tc(
            JIXCdrTypeCode_new(c.kind), JIXCdrTypeCode_destroyTypeCode);
        ASSERT_TRUE(tc);
        tc->name = static_cast<char *>(std::malloc(std::strlen(c.name) + 1));
        std::strcpy(tc->name, c.name);
        // Both kind and name count. An added flag bit does not hide the structure kind, and an
        // alias is accepted, but an enum is refused even under a builtin name.
        EXPECT_EQ(PRESTypePlugin_isBuiltinTypeTypeCode(tc.get()), c.builtin) << c.name;
        // The test allocated the name, so it frees it and clears the pointer before the type code
        // is destroyed.
        std::free(tc->name);
        tc->name = nullptr;
    }
    EXPECT_EQ(PRESTypePlugin_isBuiltinTypeTypeCode(nullptr), 0);

    /* The serialized form goes through the kind accessor. */
    std::unique_ptr<JIXCdrTypeCode, void (*)(JIXCdrTypeCode *)> tc(
        JIXCdrTypeCode_new(JIX_CDR_TK_STRUCT), JIXCdrTypeCode_destroyTypeCode);
    char name[] = "DDS::KeyedString";
    tc->name = name;
    // The buffer is read back below as a type code, which needs the alignment.
    alignas(8) char buffer[256] = {};
    JIXCdrStream s;
    JIXCdrStream_init(&s);
    JIXCdrStream_attachBuffer(&s, buffer, sizeof buffer);
    uint32_t max = sizeof buffer;
    ASSERT_TRUE(JIXCdrTypeCode_serialize(nullptr, tc.get(), &s, 0, 0, 1, &max));
    // The name is a local array and must not be left for the destruction. Clearing it now also
    // means that the name found below can only come from the serialized octets.
    tc->name = nullptr;
    auto *serialized = reinterpret_cast<const JIXCdrTypeCode *>(buffer);
    // This has to hold first, since the next check is meant to read the serialized form and not a
    // type code in memory.
    ASSERT_TRUE(JIXCdrTypeCode_isSerialized(serialized));
    EXPECT_EQ(PRESTypePlugin_isBuiltinTypeTypeCode(serialized), 1);
}

}  // namespace
