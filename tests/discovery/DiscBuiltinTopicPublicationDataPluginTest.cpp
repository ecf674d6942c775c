/* The publication announcement plug-in: the golden minimal list in both
 * byte orders, the full list's parameter order (every optional id once,
 * TypeObject and type code included) and its round trip through pooled
 * samples, the extended header of large user data, the size bound at
 * every alignment, type information left out whole with its message, a
 * table of foreign lists (refused encapsulations, must-understand ids,
 * short values, locator limits, the vendor rule wherever the vendor id
 * stands, the type code's product version), copies and the change test. */
#include "discovery/DiscBuiltinTopicPublicationDataPlugin.h"

#include "discovery/DiscBuiltinTopic.h"
#include "discovery/DiscLog.h"

#include "DiscAnnouncementTestSupport.h"
#include "DiscTestSupport.h"

#include "cdr/TypeCode.h"
#include "datastruct/String.h"
#include "platform/Heap.h"
#include "platform/HeapTestSupport.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using Endpoint = AnnouncementEndpoint<DISCBuiltinTopicPublicationPluginData>;

// Endpoint limits by property name. The three parameters are those some tests vary; the rest are
// kept small so a test can step just over them, as 65 octets do against the 64 of group data. The
// default of 70000 octets of user data leaves room on both sides of the point where a value
// outgrows a 16-bit length.
std::vector<std::pair<const char *, int32_t>> limits(int32_t userData = 70000,
                                                     int32_t typeObjectMax = 4096,
                                                     int32_t typeCodeMax = 1024)
{
    return {{DISC_BUILTIN_USER_DATA_MAX_LENGTH, userData},
            {DISC_BUILTIN_GROUP_DATA_MAX_LENGTH, 64},
            {DISC_BUILTIN_TOPIC_DATA_MAX_LENGTH, 64},
            {DISC_BUILTIN_PARTITION_MAX_LENGTH, 64},
            {DISC_BUILTIN_MAX_PARTITIONS, 4},
            {DISC_BUILTIN_TYPE_CODE_MAX_LENGTH, typeCodeMax},
            {DISC_BUILTIN_TYPE_OBJECT_MAX_SERIALIZED_LENGTH, typeObjectMax},
            {DISC_BUILTIN_SERIALIZED_TYPE_OBJECT_ALLOC_THRESHOLD, 4096},
            {DISC_BUILTIN_TYPE_OBJECT_MAX_DESERIALIZED_LENGTH, 65536},
            {DISC_BUILTIN_DESERIALIZED_TYPE_OBJECT_ALLOC_THRESHOLD, 32768},
            {DISC_BUILTIN_PROPERTY_LIST_MAX_LENGTH, 4},
            {DISC_BUILTIN_PROPERTY_STRING_MAX_LENGTH, 128},
            {DISC_BUILTIN_LOCATOR_FILTER_SEQ_MAX_LENGTH, 2},
            {DISC_BUILTIN_LOCATOR_FILTER_EXP_MAX_LENGTH, 64}};
}

/* Writes sample through the endpoint's plug-in (encapsulation included)
 * from the given alignment; returns the octets written. */
std::vector<uint8_t> serialize(Endpoint &e, const DISCBuiltinTopicPublicationData *sample, int le,
                               int alignment = 0, int size = 140000)
{
    // The default buffer of 140000 octets holds the largest user data limits() allows together
    // with all the other parameters, so a short buffer is not what decides a test's result.
    return writeAnnouncement(e.plugin, e.pair, sample, le, alignment, size);
}

// Gives the address of the plug-in pointer, not the plug-in itself. Repeated calls return the same
// address, and Endpoint attaches through it.
PRESTypePlugin **slot()
{
    return DISCBuiltinTopicPublicationDataPlugin_assert();
}

// Sums the buffers on loan over the pools of the endpoint, which needs a pair that has pools.
// Tests expect 0 once their samples are back. A pool added to the plug-in has to be added here
// too, or a buffer lost from it goes unnoticed.
int buffersOut(const Endpoint &e)
{
    const DISCBuiltinTopicPublicationPools *p = e.pair->pools;
    return buffersOutOf({p->parameterPool, p->topicNamePool, p->typeNamePool, p->userDataPool,
                         p->groupDataPool, p->topicDataPool, p->partitionPool, p->typeCodePool,
                         p->propertyPool, p->locatorFilterPool, p->publicationNamePool});
}

/* A sample on the heap with every optional member set. */
struct FullSample {
    // The body of this head points into the members below, so they have to live as long as it
    // does.
    DISCBuiltinTopicPublicationData head = {};
    std::vector<uint8_t> userData;
    uint8_t groupData[2] = {0x11, 0x22};
    uint8_t topicData[1] = {0x33};
    // Eight octets of room but a length of 4: the partition text is counted without its
    // terminator, unlike the filter expression, whose length of 4 includes it.
    char partition[8] = "A,BC";
    PRESProperty properties[1];
    char propertyName[4] = "p.a";
    char propertyValue[2] = "v";
    PRESLocatorFilterChannel channels[1];
    char expression[4] = "x>1";
    char name[4] = "pub";
    char role[5] = "role";
    // The body gets copies of this member's two pointers. A sample built with withType 0 counts as
    // one without a TypeObject in the change test.
    AnnouncedType type;

    explicit FullSample(size_t userDataLength = 3, int withType = 1)
        : userData(userDataLength, 0xAB), type(withType != 0)
    {
        EXPECT_EQ(DISCBuiltinTopicPublicationDataPluginSupport_initializeData_ex(&head, 1), 1);
        DISCBuiltinTopicPublicationParameter &b = *head.parameter;
        // The same GUID as endpointGuid() writes out. The object id 0x00000102 ends in 0x02, which
        // the key test looks for in the last octet of the hash.
        head.guid = {0x01020304, 0x05060708, 0x090A0B0C, 0x00000102};
        // Clearing isDefault goes together with filling the list. The two locators give two 0x002F
        // parameters, while a sample left at its defaults writes none.
        b.unicastLocator.isDefault = 0;
        b.unicastLocator.policy.count = 2;
        for (int i = 0; i < 2; ++i) {
            JIXNetioLocator &l = b.unicastLocator.policy.locators[i];
            l.kind = 1;
            std::memset(l.address, 0, 16);
            // Octets 12 to 15 become 127, 0, 0, 1, an IPv4 address in the tail of the 16-octet
            // field. The ports 7411 and 7412 keep the two entries apart, so a swap would be seen.
            l.address[12] = 127;
            l.address[15] = 1;
            l.port = 7411 + i;
        }
        std::strcpy(b.topic, "Square");
        std::strcpy(b.typeName, "ShapeType");
        b.groupOid = 0x00000103;
        // Many values stand away from what a minimal list carries, so one lost on the way shows
        // up. Acknowledgments are expected by default, hence 0 here; the send queue size is 7
        // instead of 1, and the strength 9 instead of 0.
        b.reliabilityQosPolicy = {2, {1, 0x40000000u}, 1};
        b.expectsAck = 0;
        b.sendQueueSize = 7;
        b.maxSampleSerializedSize = 300;
        b.strength = 9;
        b.persistence = {2, 0};
        b.livelinessQosPolicy = {1, {5, 0}, 3};
        b.durabilityQosPolicy = {1, 1};
        b.durabilityServiceQosPolicy.serviceCleanupDelay = {3, 0};
        b.durabilityServiceQosPolicy.history = {1, 1, 4};
        b.durabilityServiceQosPolicy.resourceLimits = {2, 10, -1, 2, 20, -1, 5, 1};
        b.ownershipQosPolicy.kind = 1;
        b.presentationQosPolicy = {2, 1, 1};
        b.destinationOrderQosPolicy.kind = 1;
        b.deadlineQosPolicy.period = {10, 0};
        b.latencyBudgetQosPolicy.duration = {0, 100};
        b.lifespanQosPolicy.duration = {60, 0};
        // Maximum, length and octets, in this order. Maximum equals length, as the vector has no
        // spare room promised beyond its size.
        b.userDataQosPolicy = {static_cast<uint32_t>(userData.size()),
                               static_cast<uint32_t>(userData.size()), userData.data()};
        b.groupDataQosPolicy = {2, 2, groupData};
        b.topicDataQosPolicy = {1, 1, topicData};
        b.partitionQosPolicy = {sizeof partition, 4, partition};
        properties[0] = {propertyName, propertyValue, 1};
        // The entries point at the name and value members, so no string space is given here. A
        // copy's destination does supply it, as Target in the copy test shows.
        b.propertyQosPolicy.maximum = 1;
        b.propertyQosPolicy.length = 1;
        b.propertyQosPolicy.entries = properties;
        std::memset(channels, 0, sizeof channels);
        channels[0].locators.count = 1;
        channels[0].locators.locators[0].kind = 1;
        channels[0].locators.locators[0].port = 7500;
        // "x>1" and its terminator make the 4 octets.
        channels[0].filterExpression = {4, 4, reinterpret_cast<uint8_t *>(expression)};
        b.locatorFilterQosProperty.maximum = 1;
        b.locatorFilterQosProperty.length = 1;
        b.locatorFilterQosProperty.channels = channels;
        std::strcpy(b.locatorFilterQosProperty.filterName, "F");
        b.virtualGuid = {1, 2, 3, 4};
        b.groupVirtualGuid = {5, 6, 7, 8};
        b.serviceQosPolicy.kind = 2;
        b.productVersion = {6, 1, 'a', 0};
        b.disableAcks = 1;
        b.publicationName = {name, role};
        b.topicQueryPublicationProperty = {1, 8};
        // The top bit is part of the default 0x80000000; the low bits 3 are what a round trip has
        // to bring back.
        b.securityAttributes = 0x80000003u;
        b.typeCode = type.typeCode;
        b.typeObject = type.typeObject;
    }
    ~FullSample() { DISCBuiltinTopicPublicationDataPluginSupport_finalizeData_ex(&head, 1); }
    // A copied struct would have a body pointing into the members of the first one, and both
    // destructors would finalize the same body.
    FullSample(const FullSample &) = delete;
    FullSample &operator=(const FullSample &) = delete;
};

// Only the GUID, the topic and the type name are set, so the rest of its list is the defaults as
// they are serialized. The expected octets in expectedMinimal() therefore change whenever a
// default does.
struct MinimalSample {
    DISCBuiltinTopicPublicationData head = {};
    MinimalSample()
    {
        EXPECT_EQ(DISCBuiltinTopicPublicationDataPluginSupport_initializeData_ex(&head, 1), 1);
        head.guid = {0x01020304, 0x05060708, 0x090A0B0C, 0x00000102};
        std::strcpy(head.parameter->topic, "T");
        std::strcpy(head.parameter->typeName, "Y");
    }
    ~MinimalSample() { DISCBuiltinTopicPublicationDataPluginSupport_finalizeData_ex(&head, 1); }
};

// Takes no byte order, because the GUID's octets are the same in big and little endian lists.
Bytes endpointGuid()
{
    Bytes b;
    b.guid(0x01020304, 0x05060708, 0x090A0B0C, 0x00000102);
    return b;
}

// Spells the list out with literal ids instead of the plug-in's own constants, so a constant
// changed by mistake does not change the expectation along with it. Words follow the byte order
// given; values put together from single octets look the same in both.
Bytes expectedMinimal(int le)
{
    Bytes b = header(le);
    pid(b, 0x005A, endpointGuid());
    pid(b, 0x0005, cdrString(le, "T"));
    pid(b, 0x0007, cdrString(le, "Y"));
    // Reliability takes up two parameters: kind and blocking time under 0x001A, the acknowledgment
    // kind under 0x800B. The second id has the vendor-specific bit 0x8000, so a reader drops it
    // from another vendor's list and still takes the first.
    pid(b, 0x001A, Bytes(le).u32(2).u32(0).u32(0));
    pid(b, 0x800B, word(le, 0));
    pid(b, 0x0010, Bytes(le).u8(1));
    pid(b, 0x0013, word(le, 1));
    pid(b, 0x0006, word(le, 0));
    pid(b, 0x0003, Bytes(le).u32(0).u32(0));
    // Seconds 0x7FFFFFFF with fraction 0xFFFFFFFF is the infinite duration on the wire. Deadline
    // (0x0023) and lifespan (0x002B) have it by default too, whereas the latency budget (0x0027)
    // is zero.
    pid(b, 0x001B, Bytes(le).u32(0).u32(0x7FFFFFFF).u32(0xFFFFFFFFu));
    pid(b, 0x001D, word(le, 0));
    // A cleanup delay of 0, then history kind 0 with depth 1, then three resource limits of -1,
    // which is 0xFFFFFFFF as an unsigned word and means unlimited.
    pid(b, 0x001E, Bytes(le).u32(0).u32(0).u32(0).u32(1).u32(0xFFFFFFFFu).u32(0xFFFFFFFFu)
                       .u32(0xFFFFFFFFu));
    pid(b, 0x001F, word(le, 0));
    pid(b, 0x0021, Bytes(le).u32(0).u8(0).u8(0));
    pid(b, 0x0025, word(le, 0));
    pid(b, 0x0023, Bytes(le).u32(0x7FFFFFFF).u32(0xFFFFFFFFu));
    pid(b, 0x0027, Bytes(le).u32(0).u32(0));
    pid(b, 0x002B, Bytes(le).u32(0x7FFFFFFF).u32(0xFFFFFFFFu));
    pid(b, 0x0053, Bytes(le).be32(0));
    pid(b, 0x0060, word(le, 0));
    pid(b, 0x8002, Bytes(le).zeros(16));
    pid(b, 0x8003, word(le, 0));
    pid(b, 0x0015, Bytes(le).u8(2).u8(1));
    // The vendor id goes out as two octets, the high one first, in both byte orders. A plain
    // 16-bit write would swap them in a little endian list.
    pid(b, 0x0016, Bytes(le).u8(MIG_RTPS_VENDOR_ID >> 8).u8(MIG_RTPS_VENDOR_ID & 0xFF));
    // Major, minor, revision as a character, and one more octet; hence '0' (0x30) and not 0 in
    // third place.
    pid(b, 0x8000, Bytes(le).u8(0).u8(0).u8('0').u8(0));
    pid(b, 0x8005, Bytes(le).u8(0));
    pid(b, 0x8014, Bytes(le).u8(0).zeros(3).u32(0));
    pid(b, 0x8018, word(le, 0x80000000u));
    // The sentinel that closes the list: id 1 with length 0. idsOf() reports it as the last id.
    b.u16(1).u16(0);
    return b;
}

TEST(DiscBuiltinTopicPublicationDataPlugin, RecordSlots)
{
    PRESTypePlugin *plugin = *slot();
    EXPECT_STREQ(plugin->endpointTypeName, "DISCBuiltinTopicPublication");
    EXPECT_EQ(plugin->getKeyKindFnc(), PRES_TYPEPLUGIN_GUID_KEY);
    // Others hold on to the address, so asserting the plug-in again must not make a second record.
    EXPECT_EQ(slot(), slot());
    // The largest key is 28 octets: 4 of encapsulation, a parameter header of 4, the GUID of 16
    // and the sentinel of 4. It does not depend on an endpoint, which is why null will do.
    // KeyOfSample writes exactly this many.
    EXPECT_EQ(plugin->getSerializedKeyMaxSizeFnc(nullptr, 1, 0, 0), 28u);
}

TEST(DiscBuiltinTopicPublicationDataPlugin, GoldenMinimalBothOrders)
{
    Endpoint e(slot(), limits());
    MinimalSample m;
    // The two runs differ in the encapsulation and in the octet order of the words, so a value
    // written without regard to the order fails in one of them.
    for (int le = 0; le <= 1; ++le) {
        EXPECT_EQ(serialize(e, &m.head, le), expectedMinimal(le).v) << "le " << le;
    }
}

TEST(DiscBuiltinTopicPublicationDataPlugin, FullListOrderAndRoundTrip)
{
    Endpoint e(slot(), limits());
    ASSERT_NE(e.pair, nullptr);
    FullSample full;
    // The two locators explain the repeated 0x002F. The order carries rules: the product version
    // 0x8000 stands ahead of the type code 0x8004, whose reading depends on it. Several
    // vendor-specific ids, such as 0x800B and 0x8006, stand ahead of the vendor id 0x0016, so a
    // reader cannot rely on having met the vendor id before them.
    const std::vector<uint32_t> order = {
        0x005A, 0x002F, 0x002F, 0x0005, 0x0007, 0x001A, 0x800B, 0x0010, 0x0013, 0x0006,
        0x0003, 0x001B, 0x001D, 0x001E, 0x001F, 0x0021, 0x0025, 0x0023, 0x0027, 0x002B,
        0x002C, 0x002D, 0x002E, 0x0029, 0x0053, 0x0059, 0x8006, 0x0060, 0x8002, 0x800D,
        0x8003, 0x0015, 0x0016, 0x8000, 0x8005, 0x0062, 0x800A, 0x8014, 0x0072, 0x8004,
        0x8018, 0x0001};
    for (int le = 0; le <= 1; ++le) {
        const std::vector<uint8_t> bytes = serialize(e, &full.head, le);
        const std::vector<uint32_t> ids = idsOf(bytes, le);
        EXPECT_EQ(::testing::PrintToString(ids), ::testing::PrintToString(order)) << "le " << le;
        ASSERT_EQ(readIntoLentSample<DISCBuiltinTopicPublicationData>(
                      e, bytes, le,
                      [&](DISCBuiltinTopicPublicationData *s) {
                          // The list has no parameter for the participant's GUID, so the reader
                          // cannot fill it in. It is set by hand, or the comparison would stop at
                          // this field.
                          s->participantGuid = full.head.participantGuid;
                          EXPECT_EQ(DISCBuiltinTopicPublicationDataPluginSupport_compare(
                                        &full.head, s, 1),
                                    0);
                          EXPECT_NE(s->parameter->typeObject, nullptr);
                          EXPECT_NE(s->parameter->typeCode, nullptr);
                          // Receiving a locator clears the flag. It is checked on its own because
                          // the change test does not look at it.
                          EXPECT_EQ(s->parameter->unicastLocator.isDefault, 0);
                          EXPECT_EQ(s->parameter->isIncompatible, 0);
                          // Writing the read sample again also covers fields the change test
                          // passes over, such as directCommunication or the assertions per lease.
                          EXPECT_EQ(serialize(e, s, le), bytes) << "re-serialized, le " << le;
                      }),
                  1);
        EXPECT_EQ(buffersOut(e), 0);
    }
}

TEST(DiscBuiltinTopicPublicationDataPlugin, UserDataExtendedHeaderThreshold)
{
    Endpoint e(slot(), limits());
    // The value is the octets plus a 4-octet length, padded to a multiple of four. 65528 + 4 gives
    // 65532, the largest such size a 16-bit length can hold. 65529 + 4 gives 65533, padded to
    // 65536, which no longer fits and needs the extended header.
    for (size_t length : {size_t(65528), size_t(65529)}) {
        FullSample full(length, 0);
        const std::vector<uint8_t> bytes = serialize(e, &full.head, 1);
        /* Find the user data parameter: the extended header or 0x002C. */
        const std::vector<uint32_t> ids = idsOf(bytes, 1);
        // The id is found in both cases, since idsOf() looks through an extended header to the id
        // inside it. Telling the two forms apart takes a search in the raw octets.
        EXPECT_NE(std::find(ids.begin(), ids.end(), 0x002Cu), ids.end());
        // Id 0x3F01 and length 8 in little endian; the 8 octets that follow hold a 32-bit id and a
        // 32-bit length. The user data is all 0xAB, so it cannot contain this pattern by chance.
        const uint8_t extendedHeader[4] = {0x01, 0x3F, 8, 0};
        const bool extended = std::search(bytes.begin(), bytes.end(), extendedHeader,
                                          extendedHeader + 4) != bytes.end();
        EXPECT_EQ(extended, length == 65529) << length;
        EXPECT_LE(bytes.size(), e.plugin->getSerializedSampleMaxSizeFnc(e.pair, 1, 0, 0));
        EXPECT_EQ(readIntoLentSample<DISCBuiltinTopicPublicationData>(
                      e, bytes, 1,
                      [&](DISCBuiltinTopicPublicationData *s) {
                          EXPECT_EQ(s->parameter->userDataQosPolicy.length, length);
                      }),
                  1);
    }
}

TEST(DiscBuiltinTopicPublicationDataPlugin, MaxSizeBoundsEveryAlignment)
{
    // The limit and the sample's user data are both 256 octets, so the largest part of the list is
    // at its maximum and the bound is not kept only thanks to unused room there.
    Endpoint e(slot(), limits(256));
    FullSample full(256);
    for (int le = 0; le <= 1; ++le) {
        for (uint32_t a = 0; a < 4; ++a) {
            // Starting 1 to 3 octets off a word boundary changes the padding at the front. The
            // bound is asked for with the same alignment and has to take it in.
            const std::vector<uint8_t> bytes = serialize(e, &full.head, le, static_cast<int>(a));
            EXPECT_LE(bytes.size(), e.plugin->getSerializedSampleMaxSizeFnc(e.pair, 1, 0, a))
                << "alignment " << a;
        }
    }
}

TEST(DiscBuiltinTopicPublicationDataPlugin, TypeInformationLeftOutWhole)
{
    struct Case {
        int32_t typeObjectMax, typeCodeMax;
        int level;
        const char *text;
    };
    // A limit of 0 switches the information off and is reported as not sent. A limit of 16 or 8
    // lets the writer try, the value does not fit, and the problem is reported. Either way the
    // sample is still announced.
    const Case cases[] = {
        {0, 1024, JIX_LOG_BIT_LOCAL, "Not sending the type object information associated with the topic Square"},
        {16, 1024, JIX_LOG_BIT_WARN, "Problems sending the type object information associated with the topic Square"},
        {4096, 0, JIX_LOG_BIT_LOCAL, "Not sending the type code information associated with the topic Square"},
        {4096, 8, JIX_LOG_BIT_WARN, "Problems sending the type code information associated with the topic Square"},
    };
    // The mask is global to the process, so it is put back at the end. Without the warning and
    // local bits the messages looked for would not be logged.
    const int savedMask = DISCLog_g_instrumentationMask;
    DISCLog_g_instrumentationMask = JIX_LOG_BIT_EXCEPTION | JIX_LOG_BIT_WARN | JIX_LOG_BIT_LOCAL;
    for (const Case &c : cases) {
        Endpoint e(slot(), limits(256, c.typeObjectMax, c.typeCodeMax));
        FullSample full;
        LogCapture log;
        const std::vector<uint8_t> bytes = serialize(e, &full.head, 1);
        const std::vector<uint32_t> ids = idsOf(bytes, 1);
        // Tells the two kinds of rows apart: a TypeObject limit below the usual 4096 means 0x0072
        // must be missing and 0x8004 present, and otherwise the reverse. If one is left out, the
        // other must still appear exactly once.
        const bool typeObjectOut = c.typeObjectMax < 4096;
        EXPECT_EQ(std::count(ids.begin(), ids.end(), 0x0072u), typeObjectOut ? 0 : 1);
        EXPECT_EQ(std::count(ids.begin(), ids.end(), 0x8004u), typeObjectOut ? 1 : 0);
        /* Writing goes on after it: security attributes, then the sentinel. */
        ASSERT_GE(ids.size(), 2u);
        EXPECT_EQ(ids[ids.size() - 2], 0x8018u);
        EXPECT_TRUE(log.contains(c.text)) << log.text();
    }
    DISCLog_g_instrumentationMask = savedMask;
}

TEST(DiscBuiltinTopicPublicationDataPlugin, NoPoolsAtZeroSamples)
{
    // The pair comes into being even for 0 samples, as writing needs only the limits.
    Endpoint e(slot(), limits(), 0);
    ASSERT_NE(e.pair, nullptr);
    void *handle = nullptr;
    // Lent samples come from pools sized by the sample count, so here there is nothing to lend and
    // the caller gets null.
    EXPECT_EQ(e.plugin->getSampleFnc(e.pair, &handle), nullptr);
    /* Sizes and writing still serve. */
    MinimalSample m;
    EXPECT_EQ(serialize(e, &m.head, 0), expectedMinimal(0).v);
    EXPECT_GT(e.plugin->getSerializedSampleMaxSizeFnc(e.pair, 1, 0, 0), 0u);
}

TEST(DiscBuiltinTopicPublicationDataPlugin, ForeignLists)
{
    // All lists but the first are little endian, and the endpoint reads each with the byte order
    // given here.
    const int le = 1;
    const Bytes own = Bytes(le).u8(MIG_RTPS_VENDOR_ID >> 8).u8(MIG_RTPS_VENDOR_ID & 0xFF);
    // Another vendor's id. The first octet is the high one, so the record shows it as 0x0110.
    const Bytes other = Bytes(le).u8(0x01).u8(0x10);
    const Bytes strength = word(le, 9);
    std::vector<std::pair<uint16_t, Bytes>> seventeen;
    // One locator more than the record can hold, with ports 7400 to 7416 so the kept ones can be
    // recognized.
    for (int i = 0; i < 17; ++i) seventeen.push_back({0x002F, locator(le, 1, 7400 + i)});
    // A real type code is serialized for the rows on the product version. Since the same octets
    // are read at 4.2d, the skip at 4.2c must come from the version and not from a damaged value.
    JIXCdrTypeCode *tc = newTypeCode();
    TestStream tcStream(512, le);
    uint32_t tcMax = 1024;
    ASSERT_EQ(JIXCdrTypeCode_serialize(nullptr, tc, &tcStream.s, 0, 0, 1, &tcMax), 1);
    JIXCdrTypeCode_destroyTypeCode(tc);
    Bytes typeCode(le);
    typeCode.v = tcStream.written();
    using Check = std::function<void(const DISCBuiltinTopicPublicationParameter *)>;
    // ok is the result expected from deserializing. check looks at the body and runs only when ok
    // is 1.
    struct Case {
        const char *name;
        Bytes list;
        int ok;
        Check check;
    };
    // The encapsulation ids 0 and 1 are plain CDR and must be refused although the list inside is
    // well formed; the parameter list kinds are 2 and 3. Bit 0x4000 of a parameter id is
    // must-understand, so 0x405A is the GUID and 0x4FFF an unknown id that marks the sample
    // incompatible. The 65 octets under 0x002D are one more than the 64 limits() allows for group
    // data.
    const std::vector<Case> cases = {
        {"plain CDR BE refused", foreign(0, {{0x005A, endpointGuid()}}, 0), 0, nullptr},
        {"plain CDR LE refused", foreign(le, {{0x005A, endpointGuid()}}, 1), 0, nullptr},
        {"GUID with must-understand", foreign(le, {{0x405A, endpointGuid()}}), 1, nullptr},
        {"no topic name: DefaultTopic; no vendor id: read as own",
         foreign(le, {{0x8018, word(le, 5)}}), 1,
         [](const DISCBuiltinTopicPublicationParameter *b) {
             // What is missing keeps its default. With no vendor id at all, a vendor-specific id
             // counts as our own, so the 5 is taken and not the default.
             EXPECT_STREQ(b->topic, "DefaultTopic");
             EXPECT_EQ(b->securityAttributes, 5u);
             EXPECT_EQ(b->unicastLocator.isDefault, 1);
         }},
        {"no ownership strength: 0", foreign(le, {{0x8018, word(le, 5)}}), 1,
         [](const DISCBuiltinTopicPublicationParameter *b) { EXPECT_EQ(b->strength, 0); }},
        {"unknown must-understand: incompatible, accepted",
         foreign(le, {{0x4FFF, word(le, 1)}}), 1,
         [](const DISCBuiltinTopicPublicationParameter *b) { EXPECT_EQ(b->isIncompatible, 1); }},
        {"unknown without the bit ignored", foreign(le, {{0x0FFF, word(le, 1)}}), 1,
         [](const DISCBuiltinTopicPublicationParameter *b) { EXPECT_EQ(b->isIncompatible, 0); }},
        {"known id with the bit read as without it", foreign(le, {{0x4005, cdrString(le, "Q")}}), 1,
         [](const DISCBuiltinTopicPublicationParameter *b) { EXPECT_STREQ(b->topic, "Q"); }},
        {"value read short, next at start + length",
         foreign(le, {{0x0006, Bytes(le).u32(5).u32(0xDEAD)}, {0x0013, word(le, 3)}}), 1,
         [](const DISCBuiltinTopicPublicationParameter *b) {
             // The strength is declared 8 octets long and uses 4. The reader takes the 5 and goes
             // on at the value's start plus 8, past 0xDEAD. Going on where it stopped reading
             // would take 0xDEAD for a parameter header and miss the send queue size.
             EXPECT_EQ(b->strength, 5);
             EXPECT_EQ(b->sendQueueSize, 3);
         }},
        {"a value past its declared length fails",
         Bytes(le).u8(0).u8(3).u8(0).u8(0).u16(0x0006).u16(2).u16(5).u16(1).u16(0), 0, nullptr},
        {"17 unicast locators keep 16", foreign(le, seventeen), 1,
         [](const DISCBuiltinTopicPublicationParameter *b) {
             // The 17th is dropped and the list still accepted: ports 7400 to 7415 stay, and index
             // 15 has 7415.
             EXPECT_EQ(b->unicastLocator.policy.count, 16);
             EXPECT_EQ(b->unicastLocator.policy.locators[15].port, 7415u);
             EXPECT_EQ(b->unicastLocator.isDefault, 0);
         }},
        {"a 256-character topic name fails",
         foreign(le, {{0x0005, cdrString(le, std::string(256, 'n'))}}), 0, nullptr},
        {"a 255-character topic name is read",
         foreign(le, {{0x0005, cdrString(le, std::string(255, 'n'))}}), 1,
         [](const DISCBuiltinTopicPublicationParameter *b) { EXPECT_EQ(std::strlen(b->topic), 255u); }},
        {"another vendor's ids before and after its vendor id skipped",
         foreign(le, {{0x8018, word(le, 5)}, {0x800B, word(le, 1)}, {0x0016, other},
                      {0x8005, Bytes(le).u8(1)}, {0x0006, strength}}),
         1,
         [](const DISCBuiltinTopicPublicationParameter *b) {
             // The 5 stood ahead of the vendor id and is still not taken, so the vendor is settled
             // before vendor-specific values count. The strength has a standard id and is read
             // from any vendor.
             EXPECT_EQ(b->securityAttributes, 0x80000000u);
             EXPECT_EQ(b->reliabilityQosPolicy.acknowledgmentKind, 0);
             EXPECT_EQ(b->disableAcks, 0);
             EXPECT_EQ(b->strength, 9);
         }},
        {"another vendor's extended 0x8016 with our vendor id's octets is not its vendor id",
         Bytes(header(le))
             .u16(0x3F01).u16(8).u32(0x80000016).u32(4).append(own).u16(0)
             .u16(0x8005).u16(4).u8(1).zeros(3)
             .u16(0x0016).u16(4).append(other).u16(0)
             .u16(1).u16(0),
         1,
         [](const DISCBuiltinTopicPublicationParameter *b) {
             // Cut to 16 bits, the extended id 0x80000016 would be 0x0016, and its value names our
             // vendor. A reader falling for it would then accept 0x8005 and set disableAcks to 1.
             EXPECT_EQ(b->disableAcks, 0);
             EXPECT_EQ(b->vendorId, 0x0110);
         }},
        {"own ids before the own vendor id read",
         foreign(le, {{0x8018, word(le, 5)}, {0x0016, own}}), 1,
         [](const DISCBuiltinTopicPublicationParameter *b) { EXPECT_EQ(b->securityAttributes, 5u); }},
        {"type code at 4.2c skipped",
         foreign(le, {{0x8000, Bytes(le).u8(4).u8(2).u8('c').u8(0)}, {0x8004, typeCode}}), 1,
         [](const DISCBuiltinTopicPublicationParameter *b) { EXPECT_EQ(b->typeCode, nullptr); }},
        {"type code at 4.2d read",
         foreign(le, {{0x8000, Bytes(le).u8(4).u8(2).u8('d').u8(0)}, {0x8004, typeCode}}), 1,
         [](const DISCBuiltinTopicPublicationParameter *b) { EXPECT_NE(b->typeCode, nullptr); }},
        {"type code without a product version skipped", foreign(le, {{0x8004, typeCode}}), 1,
         [](const DISCBuiltinTopicPublicationParameter *b) { EXPECT_EQ(b->typeCode, nullptr); }},
        {"an unreadable TypeObject warns, kept", foreign(le, {{0x0072, word(le, 0xFFFFFFFFu)}}), 1,
         [](const DISCBuiltinTopicPublicationParameter *b) { EXPECT_EQ(b->typeObject, nullptr); }},
        {"PID_PAD, 0x000F, 0x0073, 0x0075 ignored",
         foreign(le, {{0x0000, word(le, 0)}, {0x000F, word(le, 0)}, {0x0073, word(le, 0)},
                      {0x0075, word(le, 0)}, {0x0006, strength}}),
         1, [](const DISCBuiltinTopicPublicationParameter *b) { EXPECT_EQ(b->strength, 9); }},
        {"user data above the pool's buffers fails",
         foreign(le, {{0x002D, Bytes(le).u32(65).zeros(68)}}), 0, nullptr},
        {"duplicated names keep one buffer",
         foreign(le, {{0x0062, cdrString(le, "a")}, {0x0062, cdrString(le, "b")}}), 1,
         [](const DISCBuiltinTopicPublicationParameter *b) {
             // The second name overwrites the first in the same pool buffer. A fresh buffer for
             // each would leave the first without an owner, and the count after the read would not
             // be 0.
             EXPECT_STREQ(b->publicationName.name, "b");
         }},
    };
    // One endpoint serves all rows, so a buffer lost by one row, including the rows that fail,
    // stays on loan and is reported.
    Endpoint e(slot(), limits());
    for (const Case &c : cases) {
        const int read = readIntoLentSample<DISCBuiltinTopicPublicationData>(
            e, c.list.v, le, [&](DISCBuiltinTopicPublicationData *s) {
                if (c.ok && c.check) c.check(s->parameter);
            });
        ASSERT_NE(-1, read) << c.name;
        EXPECT_EQ(read, c.ok) << c.name;
        EXPECT_EQ(buffersOut(e), 0) << c.name;
    }
}

TEST(DiscBuiltinTopicPublicationDataPlugin, PooledValuesWithoutPoolsFail)
{
    Endpoint e(slot(), limits(), 0);
    MinimalSample m;
    // The ids are user data, partition and publication name. Their octets need a pool buffer; with
    // 0 samples there is none, and the read has to fail rather than store through a null pointer.
    // The sample is made outside the endpoint because it has none to lend.
    for (uint16_t id : {0x002C, 0x0029, 0x0062}) {
        const Bytes list = foreign(1, {{id, cdrString(1, "a")}});
        TestStream r(list, 1);
        void *ref = &m.head;
        EXPECT_EQ(e.plugin->deserializeFnc(e.pair, &ref, nullptr, &r.s, 1, 1, nullptr), 0) << id;
    }
}

/* A negative property list or property string limit of the local
 * configuration is refused where the endpoint takes it, for readers and
 * writers with and without pools: the pool and the serialized bound made
 * from it would wrap, and a peer's property list be read past its buffer. */
TEST(DiscBuiltinTopicPublicationDataPlugin, NegativePropertyLimitsAreRefused)
{
    // Each limit is negative alone and then both together, so a check of only one of them, or of
    // their product, is not enough: -5 times -5 is positive.
    struct Case {
        int32_t list, string;
    } const cases[] = {{-1, 128}, {4, -100}, {4, -1}, {-5, -5}};
    for (const Case &k : cases) {
        // With 0 samples no pool is made, but the size bound still comes from the limits, so the
        // refusal cannot be left to the pool's creation.
        for (int32_t samples : {4, 0}) {
            for (int32_t kind :
                 {PRES_TYPEPLUGIN_ENDPOINT_KIND_READER, PRES_TYPEPLUGIN_ENDPOINT_KIND_WRITER}) {
                SCOPED_TRACE(std::to_string(k.list) + " " + std::to_string(k.string) + " samples " +
                             std::to_string(samples) + " kind " + std::to_string(kind));
                std::vector<std::pair<const char *, int32_t>> l = limits();
                for (auto &entry : l) {
                    if (entry.first == DISC_BUILTIN_PROPERTY_LIST_MAX_LENGTH) entry.second = k.list;
                    if (entry.first == DISC_BUILTIN_PROPERTY_STRING_MAX_LENGTH)
                        entry.second = k.string;
                }
                LogCapture log;
                Endpoint e(slot(), l, samples, kind);
                EXPECT_EQ(e.pair, nullptr);
                EXPECT_TRUE(log.contains("negative property list limit")) << log.text();
                // A refused endpoint has no pair, so this runs only after the expectation above
                // has failed. It then sends a list with one property through the reader.
                if (e.pair != nullptr && samples != 0 &&
                    kind == PRES_TYPEPLUGIN_ENDPOINT_KIND_READER) {
                    /* what a peer's announcement then meets */
                    FullSample full;
                    const std::vector<uint8_t> bytes = serialize(e, &full.head, 1);
                    readIntoLentSample<DISCBuiltinTopicPublicationData>(
                        e, bytes, 1, [](DISCBuiltinTopicPublicationData *) {});
                }
            }
        }
    }
}

TEST(DiscBuiltinTopicPublicationDataPlugin, PoolExhaustionFailsCleanly)
{
    Endpoint e(slot(), limits(), 2);
    // The third loan must give null instead of waiting or growing the pool. Every sample goes back
    // with the handle it was lent with.
    void *h[3] = {};
    void *a = e.plugin->getSampleFnc(e.pair, &h[0]);
    void *b = e.plugin->getSampleFnc(e.pair, &h[1]);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(e.plugin->getSampleFnc(e.pair, &h[2]), nullptr);
    e.plugin->returnSampleFnc(e.pair, a, h[0]);
    e.plugin->returnSampleFnc(e.pair, b, h[1]);
    EXPECT_EQ(buffersOut(e), 0);
}

/* The simple values the list reader takes through its value view read as
 * the stream readers do (the per-parameter callback on the function-pointer
 * walk): the same result and the same record, a value cut short and its
 * partial read included, at every declared length, from every lead-in, in
 * both byte orders; a whole value changes the record from its defaults. */
TEST(DiscBuiltinTopicPublicationDataPlugin, SimpleValuesReadAsTheStreamReaders)
{
    Endpoint e(slot(), limits());
    ASSERT_NE(e.pair, nullptr);
    std::vector<SimpleValue> values = commonSimpleValues();
    // Values only a publication has, added to the common ones. The acknowledgment octet is 2
    // because only 1 counts as true: it reads as 0 and so differs from the default of 1. A reader
    // taking any non-zero octet as true would leave the default standing and be caught.
    const std::vector<SimpleValue> own = {
        {"persistence", MIG_RTPS_PID_PERSISTENCE, timeOctets()},
        {"ownership strength", MIG_RTPS_PID_OWNERSHIP_STRENGTH, wordOctets()},
        {"expects acknowledgments, only the octet 1", MIG_RTPS_PID_EXPECTS_ACK, {0x02}},
        {"send queue size", MIG_RTPS_PID_SEND_QUEUE_SIZE, wordOctets()},
        {"lifespan", MIG_RTPS_PID_LIFESPAN, timeOctets()},
        {"type's maximal serialized size", MIG_RTPS_PID_TYPE_MAX_SIZE_SERIALIZED, wordOctets()},
        {"group virtual GUID", MIG_RTPS_PID_GROUP_VIRTUAL_GUID, sixteenOctets()},
    };
    values.insert(values.end(), own.begin(), own.end());
    expectSimpleValuesReadAsTheStreamReaders<DISCBuiltinTopicPublicationData>(
        e.plugin, e.pair, values,
        [](DISCBuiltinTopicPublicationData *s) {
            DISCBuiltinTopicPublicationDataPluginSupport_setDefaultParameterValues(s);
        },
        DISCBuiltinTopicPublicationDataPlugin_deserializeParameterValue,
        endpointOctets<DISCBuiltinTopicPublicationData>);
    EXPECT_EQ(buffersOut(e), 0);
}

/* A lent sample does not depend on what its pool buffer held before:
 * every octet as lent from a fresh buffer, the unicast list as the
 * defaults store it (the lending does not zero it first). */
TEST(DiscBuiltinTopicPublicationDataPlugin, LentSampleWhateverItsBufferHeld)
{
    Endpoint e(slot(), limits());
    ASSERT_NE(e.pair, nullptr);
    // The size passed is that of the unicast list, the part the lending does not zero beforehand.
    expectLentBodyWhateverItsBufferHeld<DISCBuiltinTopicPublicationData,
                                        DISCBuiltinTopicPublicationParameter>(
        e, sizeof(DISCBuiltinTopicUnicastLocator),
        DISCBuiltinTopicPublicationDataPluginSupport_initializeData_ex,
        DISCBuiltinTopicPublicationDataPluginSupport_finalizeData_ex);
    EXPECT_EQ(buffersOut(e), 0);
}

TEST(DiscBuiltinTopicPublicationDataPlugin, AttachFailsCleanlyAtEveryAllocation)
{
    /* The record is made before the sweep. */
    PRESTypePlugin **record = slot();
    ASSERT_NE(record, nullptr);
    // Fails the first allocation, then the second, and so on, until an attachment gets through
    // with the failure still pending. If attaching took 20 allocations, runs 1 to 20 would fail,
    // and run 21 would succeed and end the loop.
    for (int n = 1;; ++n) {
        JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(n);
        bool attached = false;
        {
            // The inner scope ends the endpoint before the pending flag is read, so taking down a
            // half-made endpoint is part of each run.
            Endpoint e(record, limits(), 4, PRES_TYPEPLUGIN_ENDPOINT_KIND_WRITER);
            attached = e.pair != nullptr;
        }
        // Read before the next call, which switches the failure off.
        const int pending = JIXOsapiHeapTestSupport_failurePending();
        JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(0);
        if (pending) {
            EXPECT_TRUE(attached);
            // Guards the sweep itself: if the pools were made later, attaching would take few
            // allocations and the loop would end early without having tried them.
            EXPECT_GT(n, 12) << "the pools are made at attachment";
            break;
        }
        /* The failure happened: no pair, nothing left behind (ASan). */
        EXPECT_FALSE(attached) << "allocation " << n;
        // Ends the loop if the failure is used up in every run and never stays pending.
        ASSERT_LT(n, 500);
    }
}

TEST(DiscBuiltinTopicPublicationDataPlugin, NoHeapAllocationPerAnnouncementAfterWarmUp)
{
    Endpoint e(slot(), limits(256));
    FullSample full(3, 0);
    Bytes golden(1);
    golden.v = serialize(e, &full.head, 1);
    std::vector<TestStream *> streams;
    // Reading uses up a stream, so each read has its own. All nine are made before allocations are
    // set to fail, since making them takes memory.
    for (int i = 0; i < 9; ++i) streams.push_back(new TestStream(golden, 1));
    // One announcement as a reader handles it: borrow a sample, fill it, return it. The sample
    // goes back whether or not the read succeeded.
    auto readOnce = [&](TestStream *r) {
        void *handle = nullptr;
        void *s = e.plugin->getSampleFnc(e.pair, &handle);
        if (s == nullptr) return 0;
        void *ref = s;
        const int ok = e.plugin->deserializeFnc(e.pair, &ref, nullptr, &r->s, 1, 1, nullptr);
        e.plugin->returnSampleFnc(e.pair, s, handle);
        return ok;
    };
    // The first read is the warm-up and may allocate; only the eight after it are held to the
    // rule.
    ASSERT_EQ(readOnce(streams[0]), 1);
    // The very next allocation would fail. A failure still pending after eight reads means none
    // was asked for.
    JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(1);
    int read = 0;
    for (int i = 1; i < 9; ++i) read += readOnce(streams[i]);
    const int pending = JIXOsapiHeapTestSupport_failurePending();
    JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(0);
    EXPECT_EQ(read, 8);
    EXPECT_EQ(pending, 1) << "an announcement allocated from the heap";
    for (TestStream *r : streams) delete r;
    EXPECT_EQ(buffersOut(e), 0);
}

TEST(DiscBuiltinTopicPublicationDataPlugin, KeyOfSample)
{
    Endpoint e(slot(), limits());
    MinimalSample m;
    const std::vector<uint8_t> bytes = serialize(e, &m.head, 0);
    Bytes in(0);
    in.v = bytes;
    TestStream r(in, 0);
    MIGRtpsKeyHash fromList = {};
    // The hash taken from a received list and the one taken from the sample must agree, or the
    // same endpoint would be looked up under two keys.
    ASSERT_EQ(e.plugin->serializedSampleToKeyHashFnc(e.pair, &r.s, &fromList, 1, nullptr), 1);
    MIGRtpsKeyHash fromSample = {};
    ASSERT_EQ(e.plugin->instanceToKeyHashFnc(e.pair, &fromSample, &m.head), 1);
    EXPECT_EQ(std::memcmp(fromList.value, fromSample.value, 16), 0);
    // The last octet of the object id 0x00000102, so the hash is the GUID itself with its high
    // octets first.
    EXPECT_EQ(fromSample.value[15], 0x02);
    TestStream k(64, 1);
    ASSERT_EQ(e.plugin->serializeKeyFnc(e.pair, &m.head, &k.s, 1, 0, 1, nullptr), 1);
    EXPECT_EQ(k.offset(), 28);
}

TEST(DiscBuiltinTopicPublicationDataPlugin, CopyTable)
{
    FullSample source(3, 0);
    source.head.parameter->isIncompatible = 1;
    // A destination with storage of its own for each member of variable length. The copy fills
    // this storage and fails where it is missing or too small, so the capacities set here are the
    // limits the rows run against.
    struct Target {
        DISCBuiltinTopicPublicationData head = {};
        uint8_t octets[3][8] = {};
        char partition[8] = {};
        char name[256] = {};
        char role[256] = {};
        PRESProperty entries[2];
        char strings[64];
        PRESLocatorFilterChannel channels[2];
        char expressions[600];
        Target()
        {
            DISCBuiltinTopicPublicationDataPluginSupport_initializeData_ex(&head, 1);
            DISCBuiltinTopicPublicationParameter &b = *head.parameter;
            // Capacity 8 and length 0: the source's 3 octets fit, while the row with length 9 is
            // one octet over.
            b.userDataQosPolicy = {8, 0, octets[0]};
            b.groupDataQosPolicy = {8, 0, octets[1]};
            b.topicDataQosPolicy = {8, 0, octets[2]};
            b.partitionQosPolicy = {8, 0, partition};
            b.publicationName = {name, role};
            b.propertyQosPolicy.maximum = 2;
            b.propertyQosPolicy.entries = entries;
            // Names and values of the copied properties go into this space, and the entries point
            // into it.
            b.propertyQosPolicy.stringCapacity = sizeof strings;
            b.propertyQosPolicy.stringSpace = strings;
            b.locatorFilterQosProperty.maximum = 2;
            b.locatorFilterQosProperty.channels = channels;
            b.locatorFilterQosProperty.expressionCapacity = sizeof expressions;
            b.locatorFilterQosProperty.expressionSpace = expressions;
        }
        ~Target() { DISCBuiltinTopicPublicationDataPluginSupport_finalizeData_ex(&head, 1); }
    };
    {
        Target t;
        ASSERT_EQ(DISCBuiltinTopicPublicationDataPlugin_copy(nullptr, &t.head, &source.head), 1);
        // The source has a session depth of 8, so a 0 here shows that the copy left the value out.
        // It is then filled in by hand, so the comparison can vouch for everything else it covers.
        EXPECT_EQ(t.head.parameter->topicQueryPublicationProperty.sessionDepth, 0)
            << "the topic query publication value is not copied";
        t.head.parameter->topicQueryPublicationProperty =
            source.head.parameter->topicQueryPublicationProperty;
        EXPECT_EQ(DISCBuiltinTopicPublicationDataPluginSupport_compare(&source.head, &t.head, 1), 0);
        EXPECT_EQ(t.head.parameter->isIncompatible, 0) << "the flag is not copied";
    }
    using Mutate = std::function<void(DISCBuiltinTopicPublicationParameter *, Target *)>;
    // mutate spoils the source, the destination or neither beyond its limit; expected is what the
    // copy returns.
    struct Row {
        const char *name;
        int expected;
        Mutate mutate;
    };
    const Row rows[] = {
        {"255-character topic name copies", 1,
         [](DISCBuiltinTopicPublicationParameter *s, Target *) {
             // 255 characters and the terminator fill the 256 octets of the name exactly, the
             // longest name a list may bring as well.
             std::memset(s->topic, 't', 255);
             s->topic[255] = 0;
         }},
        {"17 locators", 0, [](DISCBuiltinTopicPublicationParameter *s, Target *) {
             // A reader cuts a longer list down to 16 locators, but the copy refuses it: a count
             // of 17 in a record means the record itself is wrong, and following it would read
             // past the array.
             s->unicastLocator.policy.count = 17;
         }},
        {"user data above the destination's capacity", 0,
         [](DISCBuiltinTopicPublicationParameter *s, Target *) { s->userDataQosPolicy.length = 9; }},
        {"no destination user data buffer", 0,
         [](DISCBuiltinTopicPublicationParameter *, Target *t) {
             // The source still has its 3 octets, so the missing buffer matters and must be
             // noticed before they are copied.
             t->head.parameter->userDataQosPolicy.octets = nullptr;
         }},
        {"no destination name storage", 0,
         [](DISCBuiltinTopicPublicationParameter *, Target *t) {
             t->head.parameter->publicationName.name = nullptr;
         }},
    };
    // Source and destination are made anew for each row, as mutate leaves them damaged.
    for (const Row &row : rows) {
        FullSample s(3, 0);
        Target t;
        row.mutate(s.head.parameter, &t);
        EXPECT_EQ(DISCBuiltinTopicPublicationDataPlugin_copy(nullptr, &t.head, &s.head),
                  row.expected)
            << row.name;
    }
}

TEST(DiscBuiltinTopicPublicationDataPlugin, CompareEachFieldAlone)
{
    using Mutate = std::function<void(DISCBuiltinTopicPublicationData *)>;
    struct Case {
        const char *field; /* logged; NULL: not compared */
        Mutate raise;      /* makes the right side greater */
    };
    auto body = [](DISCBuiltinTopicPublicationData *s) { return s->parameter; };
    const std::vector<Case> cases = {
        {"guid", [](DISCBuiltinTopicPublicationData *s) { s->guid.objectId += 1; }},
        {"participantGuid", [](DISCBuiltinTopicPublicationData *s) { s->participantGuid.hostId = 9; }},
        {"unicastLocator.policy.count",
         [=](DISCBuiltinTopicPublicationData *s) {
             // The added third locator is a copy of the first, so the count is the only difference
             // that means anything.
             body(s)->unicastLocator.policy.count = 3;
             body(s)->unicastLocator.policy.locators[2] = body(s)->unicastLocator.policy.locators[0];
         }},
        {"unicastLocator.policy.locatorList[1]",
         [=](DISCBuiltinTopicPublicationData *s) { body(s)->unicastLocator.policy.locators[1].port += 1; }},
        {"topic", [=](DISCBuiltinTopicPublicationData *s) { body(s)->topic[0] = 'T'; }},
        {"typeName", [=](DISCBuiltinTopicPublicationData *s) { body(s)->typeName[0] = 'T'; }},
        {"reliabilityQosPolicy.maxBlockingTime",
         [=](DISCBuiltinTopicPublicationData *s) { body(s)->reliabilityQosPolicy.maxBlockingTime.frac += 1; }},
        {"reliabilityQosPolicy.acknowledgmentKind",
         [=](DISCBuiltinTopicPublicationData *s) { body(s)->reliabilityQosPolicy.acknowledgmentKind += 1; }},
        {"strength", [=](DISCBuiltinTopicPublicationData *s) { body(s)->strength += 1; }},
        {"durabilityServiceQosPolicy.resourceLimits.maxSamplesPerInstance",
         [=](DISCBuiltinTopicPublicationData *s) {
             body(s)->durabilityServiceQosPolicy.resourceLimits.maxSamplesPerInstance += 1;
         }},
        {"lifespanQosPolicy.duration",
         [=](DISCBuiltinTopicPublicationData *s) { body(s)->lifespanQosPolicy.duration.sec += 1; }},
        {"groupDataQosPolicy", [=](DISCBuiltinTopicPublicationData *s) { body(s)->groupDataQosPolicy.octets[1] = 0x23; }},
        {"groupOid", [=](DISCBuiltinTopicPublicationData *s) { body(s)->groupOid += 1; }},
        {"groupVirtualGuid",
         [=](DISCBuiltinTopicPublicationData *s) { body(s)->groupVirtualGuid.objectId += 1; }},
        {"publicationName", [=](DISCBuiltinTopicPublicationData *s) { body(s)->publicationName.roleName[0] = 's'; }},
        {"securityAttributes", [=](DISCBuiltinTopicPublicationData *s) { body(s)->securityAttributes += 1; }},
        {nullptr, [=](DISCBuiltinTopicPublicationData *s) { body(s)->unicastLocator.isDefault = 1; }},
        {nullptr, [=](DISCBuiltinTopicPublicationData *s) { body(s)->isIncompatible = 1; }},
        {nullptr, [=](DISCBuiltinTopicPublicationData *s) { body(s)->durabilityQosPolicy.directCommunication = 0; }},
        {nullptr, [=](DISCBuiltinTopicPublicationData *s) { body(s)->livelinessQosPolicy.assertionsPerLeaseDuration = 9; }},
        {nullptr, [=](DISCBuiltinTopicPublicationData *s) { body(s)->typeCode = nullptr; }},
    };
    const int savedMask = DISCLog_g_instrumentationMask;
    // The comparison logs the differing field at exception level, so this bit has to be on.
    DISCLog_g_instrumentationMask |= JIX_LOG_BIT_EXCEPTION;
    for (const Case &c : cases) {
        // Left and right are built alike, so the one field raised decides the result.
        FullSample left(3, 0);
        FullSample right(3, 0);
        c.raise(&right.head);
        LogCapture log;
        const int r = DISCBuiltinTopicPublicationDataPluginSupport_compare(&left.head, &right.head, 1);
        // For fields outside the comparison, the result must be 0 with nothing logged, so a change
        // in them alone does not count as a change of the announcement.
        if (c.field == nullptr) {
            EXPECT_EQ(r, 0);
            EXPECT_TRUE(log.text().empty()) << log.text();
            continue;
        }
        EXPECT_LT(r, 0) << c.field;
        // The reversed order must give the opposite sign. The last argument is 0, which keeps this
        // call silent; the check for exactly one logged line depends on that.
        EXPECT_GT(DISCBuiltinTopicPublicationDataPluginSupport_compare(&right.head, &left.head, 0), 0)
            << c.field;
        ASSERT_EQ(log.lines().size(), 1u) << c.field << log.text();
        EXPECT_EQ(log.lines()[0],
                  std::string("DISCBuiltinTopicPublicationDataPluginSupport_compare:!") + c.field +
                      "\n");
    }
    /* A TypeObject on one side only: -1 on either side. */
    FullSample withType;
    FullSample without(3, 0);
    // Both orders give -1, so the result is no ordering once TypeObjects are involved. It tells
    // that the samples differ and must not be used to sort them.
    EXPECT_EQ(DISCBuiltinTopicPublicationDataPluginSupport_compare(&withType.head, &without.head, 0), -1);
    EXPECT_EQ(DISCBuiltinTopicPublicationDataPluginSupport_compare(&without.head, &withType.head, 0), -1);
    DISCLog_g_instrumentationMask = savedMask;
}

}  // namespace
