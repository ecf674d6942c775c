/* The basic types: the default parameter records, heap strings, and the
 * text copy rule of the value records (reuse when long enough). */
#include "dds_c/infrastructure/DdsTypes.h"

#include "platform/HeapTestSupport.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(DdsTypesTest, DefaultParametersAreTheConstants)
{
    DDS_TypeAllocationParams_t allocation = {9, 9, 9};
    DDS_TypeAllocationParams_t_initialize(&allocation);
    EXPECT_EQ(std::memcmp(&allocation, &DDS_TYPE_ALLOCATION_PARAMS_DEFAULT, sizeof(allocation)), 0);
    EXPECT_EQ(allocation.pointers, 1);
    EXPECT_EQ(allocation.optional_members, 0);
    EXPECT_EQ(allocation.memory, 1);
    DDS_TypeDeallocationParams_t deallocation = {9, 9};
    DDS_TypeDeallocationParams_t_initialize(&deallocation);
    EXPECT_EQ(deallocation.pointers, 1);
    EXPECT_EQ(deallocation.optional_members, 1);
    EXPECT_EQ(sizeof(DDS_Wchar), 4u);
    EXPECT_EQ(sizeof(DDS_LongDouble), 16u);
    EXPECT_EQ(sizeof(DDS_InstanceHandle_t), 24u);
}

TEST(DdsTypesTest, HeapStrings)
{
    EXPECT_EQ(DDS_String_dup(nullptr), nullptr);
    char *text = DDS_String_dup("abc");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "abc");
    EXPECT_EQ(DDS_String_replace(&text, "longer text"), text);
    EXPECT_STREQ(text, "longer text");
    EXPECT_EQ(DDS_String_replace(&text, nullptr), nullptr);
    EXPECT_EQ(text, nullptr);
    DDS_String_free(nullptr);

    /* A text that is the target itself, or its tail: the resize must not
     * leave it read from freed storage. */
    struct Case {
        size_t offset;
        const char *result;
    } const cases[] = {{0, "abc def"}, {4, "def"}, {7, ""}};
    for (const Case &c : cases) {
        char *own = DDS_String_dup("abc def");
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(DDS_String_replace(&own, own + c.offset), own) << c.offset;
        EXPECT_STREQ(own, c.result) << c.offset;
        DDS_String_free(own);
    }

    /* the copy rule: reuse a text at least as long, else a fresh copy */
    char *target = DDS_String_dup("long enough");
    char *before = target;
    ASSERT_TRUE(DDSString_assign(&target, "short"));
    EXPECT_EQ(target, before);
    EXPECT_STREQ(target, "short");
    ASSERT_TRUE(DDSString_assign(&target, "a much longer text"));
    EXPECT_STREQ(target, "a much longer text");
    {
        LogCapture quiet;
        JIXOsapiHeapTestSupport_failNthAllocation(1);
        EXPECT_FALSE(DDSString_assign(&target, "an even longer text than that one"));
        JIXOsapiHeapTestSupport_failNthAllocation(0);
    }
    EXPECT_EQ(target, nullptr) << "a failed copy leaves none";
    ASSERT_TRUE(DDSString_assign(&target, nullptr));
    EXPECT_EQ(target, nullptr);
}

}  // namespace
