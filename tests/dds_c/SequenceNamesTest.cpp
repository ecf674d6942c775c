/* Every instance's 31 operations resolve by their names with C linkage
 * from the program's exported symbols (the test program exports what the
 * library marks for export, as the shared library does). */
#include "dds_c/infrastructure/DdsSequenceExtras.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <vector>

namespace {

struct Named {
    std::string name;
    void *address;
};

#define NAMED_OPERATION(SEQ, OP) {#SEQ "_" #OP, reinterpret_cast<void *>(&SEQ##_##OP)},
#define NAMED_INSTANCE(SEQ, T) DDS_SEQUENCE_OPERATIONS(NAMED_OPERATION, SEQ)

const std::vector<Named> &table()
{
    static const std::vector<Named> rows = {
        DDS_SEQUENCE_PRIMITIVE_INSTANCES(NAMED_INSTANCE)
        DDS_SEQUENCE_PLAIN_VALUE_INSTANCES(NAMED_INSTANCE)
        DDS_SEQUENCE_RECORD_INSTANCES(NAMED_INSTANCE)};
    return rows;
}

TEST(SequenceNamesTest, EveryOperationResolvesByItsName)
{
    ASSERT_EQ(table().size(), 25u * 31u);
    for (const Named &row : table()) {
        EXPECT_EQ(dlsym(RTLD_DEFAULT, row.name.c_str()), row.address) << row.name;
    }
}

TEST(SequenceNamesTest, TheElementOperationsAndHelpersResolveToo)
{
    const Named rows[] = {
        {"DDS_String_dup", reinterpret_cast<void *>(&DDS_String_dup)},
        {"DDS_String_free", reinterpret_cast<void *>(&DDS_String_free)},
        {"DDS_String_replace", reinterpret_cast<void *>(&DDS_String_replace)},
        {"DDS_TYPE_ALLOCATION_PARAMS_DEFAULT",
         const_cast<void *>(static_cast<const void *>(&DDS_TYPE_ALLOCATION_PARAMS_DEFAULT))},
        {"DDS_TYPE_DEALLOCATION_PARAMS_DEFAULT",
         const_cast<void *>(static_cast<const void *>(&DDS_TYPE_DEALLOCATION_PARAMS_DEFAULT))},
        {"DDS_Locator_t_copy", reinterpret_cast<void *>(&DDS_Locator_t_copy)},
        {"DDS_Cookie_initialize_ex", reinterpret_cast<void *>(&DDS_Cookie_initialize_ex)},
        {"DDS_OctetSeq_equals", reinterpret_cast<void *>(&DDS_OctetSeq_equals)},
        {"DDS_LocatorSeq_equals", reinterpret_cast<void *>(&DDS_LocatorSeq_equals)},
        {"DDS_LocatorFilterSeq_equals", reinterpret_cast<void *>(&DDS_LocatorFilterSeq_equals)},
        {"DDS_EndpointGroupSeq_equals", reinterpret_cast<void *>(&DDS_EndpointGroupSeq_equals)},
        {"DDS_OctetSeq_print", reinterpret_cast<void *>(&DDS_OctetSeq_print)},
        {"DDS_BinaryProperty_t_initialize_w_params",
         reinterpret_cast<void *>(&DDS_BinaryProperty_t_initialize_w_params)},
    };
    for (const Named &row : rows) {
        EXPECT_EQ(dlsym(RTLD_DEFAULT, row.name.c_str()), row.address) << row.name;
    }
    /* default visibility is hidden: an unmarked global stays internal */
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "DDSLog_g_submoduleMask"), nullptr);
}

}  // namespace
