/* Builtin topic names and the size-property lists: the names recognised,
 * each list's layout and values read back by name, the kinds refused, and
 * an allocation-failure sweep over the builders. */
#include "discovery/DiscBuiltinTopic.h"

#include "discovery/DiscLog.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(DiscBuiltinTopic, BuiltinTopicNamesMatchExactly)
{
    // The refused names are near misses of recognised ones: another letter case, one trailing
    // character too many, and "DISCPublicationSecure", which lacks the "s" of
    // "DISCPublicationsSecure" although the subscription name has none there. An empty name and a
    // null one both have to give 0.
    const struct {
        const char *name;
        int expected;
    } cases[] = {
        {"DISCParticipant", 1},        {"DISCParticipantProxy", 1},
        {"DISCParticipantState", 1},   {"DISCPublication", 1},
        {"DISCSubscription", 1},       {"DISCPublicationsSecure", 1},
        {"DISCSubscriptionSecure", 1}, {"discparticipant", 0},
        {"DISCSubscriptionSecureX", 0}, {"DISCPublicationSecure", 0},
        {"", 0},                       {nullptr, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(DISCBuiltin_isBuiltinTopicName(c.name), c.expected)
            << (c.name ? c.name : "(null)");
    }
}

/* Checks the layout of note 1: each name at the used position, its value
 * right after its NUL, the next name 32 octets later, the space full. */
void expectLayout(const PRESPropertyQosPolicy &list, uint32_t capacity)
{
    // Both blocks are sized exactly, with no spare octet or entry. A property added to a list
    // therefore raises the capacity the tests pass in by its name length plus 33.
    EXPECT_EQ(list.stringCapacity, capacity);
    EXPECT_EQ(list.stringUsed, capacity);
    EXPECT_EQ(list.maximum, list.length);
    uint32_t at = 0;
    for (uint32_t i = 0; i < list.length; ++i) {
        const PRESProperty &p = list.entries[i];
        // EXPECT_EQ on these char pointers compares addresses, not text. The participant list's
        // first name has 28 characters, so its value must start at 29 and the next name at 61.
        EXPECT_EQ(p.name, list.stringSpace + at) << i;
        at += static_cast<uint32_t>(std::strlen(p.name)) + 1;
        EXPECT_EQ(p.value, list.stringSpace + at) << i;
        at += 32;
        EXPECT_EQ(p.propagate, 0);
    }
    EXPECT_EQ(at, capacity);
}

TEST(DiscBuiltinTopic, ParticipantListHoldsSixValues)
{
    PRESPropertyQosPolicy list = {};
    ASSERT_TRUE(DISCBuiltin_createParticipantProperties(&list, 512, 32, -1, INT32_MAX, 0,
                                                        INT32_MIN));
    EXPECT_EQ(list.length, 6u);
    // 371 is 179 octets for the six names with their NULs plus 6 * 32 for the values.
    expectLayout(list, 371);
    // The extremes test the value slot and the sign: INT32_MIN gives the longest text, 11
    // characters and a NUL, which still leaves room in the 32 octets.
    const struct {
        const char *name;
        int32_t value;
        const char *text;
    } expected[] = {
        {"DiscBuiltinUserDataMaxLength", 512, "512"},
        {"DiscBuiltinPropertyListMaxLength", 32, "32"},
        {"DiscBuiltinPropertyStringMaxLength", -1, "-1"},
        {"DiscTransportInfoListMaxLength", INT32_MAX, "2147483647"},
        {"DiscIdentityTokenLength", 0, "0"},
        {"DiscPermissionsTokenLength", INT32_MIN, "-2147483648"},
    };
    for (uint32_t i = 0; i < 6; ++i) {
        EXPECT_STREQ(list.entries[i].name, expected[i].name);
        EXPECT_STREQ(list.entries[i].value, expected[i].text);
        EXPECT_EQ(DISCBuiltin_getSizePropertyValue(&list, expected[i].name), expected[i].value);
    }
    // A size read of 0 cannot tell an absent property from a stored 0, such as
    // DiscIdentityTokenLength above.
    EXPECT_EQ(DISCBuiltin_getSizePropertyValue(&list, "DiscBuiltinTopicDataMaxLength"), 0)
        << "a missing property reads 0";
    // Deleting also resets the list, so no pointer into released memory and no stale count stays
    // behind.
    DISCBuiltin_deleteProperties(&list);
    EXPECT_EQ(list.stringSpace, nullptr);
    EXPECT_EQ(list.entries, nullptr);
    EXPECT_EQ(list.maximum + list.length + list.stringCapacity + list.stringUsed, 0u);
}

// Gives the limits distinct numbers, so a list entry filled from the wrong member reads back a
// different value. The numbers follow member order from userDataMaxLength (100) on, so moving a
// member changes the values expected below. Three members are then overwritten to carry negative
// and extreme values through the text form.
DISCBuiltinEndpointPropertyLimits limits()
{
    DISCBuiltinEndpointPropertyLimits l;
    int32_t *w = &l.userDataMaxLength;
    for (int i = 0; i < 15; ++i) w[i] = 100 + i;
    l.typeCodeMaxLength = -7;
    l.typeObjectMaxDeserializedLength = INT32_MIN;
    l.deserializedTypeObjectAllocationThreshold = INT32_MAX;
    return l;
}

// Both kinds share their first seven entries and differ from index 7 on: kind 1 has
// DiscBuiltinCFTPropertyMaxLength (107) there, kind 2 has DiscBuiltinMaxPartitions (108). The
// values stand in the order of the common names followed by the tail, so a new entry needs its
// name, its value and a new capacity.
TEST(DiscBuiltinTopic, EndpointListsPartFromEntryEight)
{
    const DISCBuiltinEndpointPropertyLimits l = limits();
    const std::vector<std::string> common = {
        "DiscBuiltinUserDataMaxLength",       "DiscBuiltinTopicDataMaxLength",
        "DiscBuiltinTopicGroupDataMaxLength", "DiscBuiltinPartitionMaxLength",
        "DiscBuiltinTypeCodeMaxLength",       "DiscBuiltinPropertyListMaxLength",
        "DiscBuiltinPropertyStringMaxLength"};
    const struct {
        int kind;
        uint32_t capacity;
        std::vector<std::string> tail;
        std::vector<int32_t> values;
        const char *absent;
    } cases[] = {
        {1, 740,
         {"DiscBuiltinCFTPropertyMaxLength", "DiscBuiltinMaxPartitions", "DiscBTOMSL",
          "DiscBSTODAT", "DiscBTOMDL", "DiscBDTODAT"},
         {100, 101, 102, 103, -7, 105, 106, 107, 108, 111, 113, INT32_MIN, INT32_MAX},
         "DiscBuiltinLocatorFilterSeqMaxLength"},
        {2, 814,
         {"DiscBuiltinMaxPartitions", "DiscBuiltinLocatorFilterSeqMaxLength",
          "DiscBuiltinLocatorFilterExpMaxLength", "DiscBTOMSL", "DiscBSTODAT", "DiscBTOMDL",
          "DiscBDTODAT"},
         {100, 101, 102, 103, -7, 105, 106, 108, 109, 110, 111, 113, INT32_MIN, INT32_MAX},
         "DiscBuiltinCFTPropertyMaxLength"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        PRESPropertyQosPolicy list = {};
        ASSERT_TRUE(DISCBuiltin_createEndpointProperties(&list, c.kind, &l));
        std::vector<std::string> names = common;
        names.insert(names.end(), c.tail.begin(), c.tail.end());
        // Has to stop the test on a mismatch, because the loop below indexes entries and values by
        // the number of names.
        ASSERT_EQ(list.length, names.size());
        expectLayout(list, c.capacity);
        for (size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(list.entries[i].name, names[i]);
            EXPECT_EQ(DISCBuiltin_getSizePropertyValue(&list, names[i].c_str()), c.values[i])
                << names[i];
        }
        // Looks up the raw value, since null proves the property is absent where the size getter
        // would just read 0.
        EXPECT_EQ(PRESSequenceProperty_getValue(&list, c.absent), nullptr);
        DISCBuiltin_deleteProperties(&list);
    }
}

TEST(DiscBuiltinTopic, UnknownEndpointKindIsRefused)
{
    const DISCBuiltinEndpointPropertyLimits l = limits();
    // These lie just outside the accepted kinds 1 and 2, plus a negative one.
    for (int kind : {0, 3, -1}) {
        LogCapture log;
        PRESPropertyQosPolicy list = {};
        EXPECT_FALSE(DISCBuiltin_createEndpointProperties(&list, kind, &l));
        EXPECT_TRUE(log.contains(
            "DISCSimpleEndpointDiscoveryPlugin_createProperties:!Unknown endpoint type"))
            << log.text();
        // The refusal comes before any string space is attached to the list, so this loop has
        // nothing to delete.
        EXPECT_EQ(list.stringSpace, nullptr);
    }
}

TEST(DiscBuiltinTopic, AllocationFailuresFailCleanly)
{
    const DISCBuiltinEndpointPropertyLimits l = limits();
    const struct {
        const char *what;
        int kind; /* 0: participant */
        const char *context;
    } builders[] = {
        {"participant list", 0, "DISCSimpleParticipantDiscoveryPlugin_createProperties"},
        {"subscription list", 1, "DISCSimpleEndpointDiscoveryPlugin_createProperties"},
        {"publication list", 2, "DISCSimpleEndpointDiscoveryPlugin_createProperties"},
    };
    for (const auto &b : builders) {
        // Each round starts from an empty list and a fresh log, so neither a buffer nor a message
        // of an earlier step can satisfy the checks of this one.
        for (jixtest::AllocationFailureSweep sweep(b.what); sweep.next();) {
            LogCapture log;
            PRESPropertyQosPolicy list = {};
            sweep.arm();
            const int ok = b.kind == 0
                               ? DISCBuiltin_createParticipantProperties(&list, 1, 2, 3, 4, 5, 6)
                               : DISCBuiltin_createEndpointProperties(&list, b.kind, &l);
            // A true disarm() marks a round in which the build has to succeed; in the others the
            // builder must return 0 and log under its own context.
            if (sweep.disarm()) {
                EXPECT_TRUE(ok) << b.what;
            } else {
                EXPECT_FALSE(ok) << b.what << " step " << sweep.step();
                // Matching stops after "!create ", so the check holds whichever object the failed
                // step names.
                EXPECT_TRUE(log.contains(std::string(b.context) + ":!create ")) << log.text();
            }
            /* Whatever was allocated goes with the one delete (ASan checks). */
            DISCBuiltin_deleteProperties(&list);
        }
    }
}

}  // namespace
