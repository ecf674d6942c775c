/* The subscription announcement plug-in: the golden minimal list in both
 * byte orders, the full list's parameter order (every optional id once,
 * TypeObject and type code included) and its round trip through pooled
 * samples, the extended header of large user data, the size bound at
 * every alignment, a table of foreign lists (refused encapsulations,
 * must-understand ids, locator rules with and without encapsulations, the
 * content filter that cannot be read, inline QoS, the epoch, the vendor
 * rule wherever the vendor id stands, the type code's product version),
 * the vendor rule in both orders after long runs of parameters, a lent
 * sample whatever its buffer held, copies, the change test and no heap
 * use per announcement. */
#include "discovery/DiscBuiltinTopicSubscriptionDataPlugin.h"

#include "discovery/DiscBuiltinTopic.h"
#include "discovery/DiscLog.h"

#include "DiscAnnouncementTestSupport.h"
#include "DiscTestSupport.h"

#include "platform/HeapTestSupport.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using Endpoint = AnnouncementEndpoint<DISCBuiltinTopicSubscriptionPluginData>;
using Sample = DISCBuiltinTopicSubscriptionData;
using Body = DISCBuiltinTopicSubscriptionParameter;

// These names and limits are handed to the endpoint under test. The default of 70000 octets of
// user data lets a value outgrow what a 16-bit parameter length can state, which the extended
// header test needs. Tests that want a tight size bound pass 256 instead. The content filter limit
// of 128 is written a second time, as a plain number, in the test of a filter past its budget, so
// the two must change together.
std::vector<std::pair<const char *, int32_t>> limits(int32_t userData = 70000)
{
    return {{DISC_BUILTIN_USER_DATA_MAX_LENGTH, userData},
            {DISC_BUILTIN_GROUP_DATA_MAX_LENGTH, 64},
            {DISC_BUILTIN_TOPIC_DATA_MAX_LENGTH, 64},
            {DISC_BUILTIN_PARTITION_MAX_LENGTH, 64},
            {DISC_BUILTIN_MAX_PARTITIONS, 4},
            {DISC_BUILTIN_CFT_PROPERTY_MAX_LENGTH, 128},
            {DISC_BUILTIN_TYPE_CODE_MAX_LENGTH, 1024},
            {DISC_BUILTIN_TYPE_OBJECT_MAX_SERIALIZED_LENGTH, 4096},
            {DISC_BUILTIN_SERIALIZED_TYPE_OBJECT_ALLOC_THRESHOLD, 4096},
            {DISC_BUILTIN_TYPE_OBJECT_MAX_DESERIALIZED_LENGTH, 65536},
            {DISC_BUILTIN_DESERIALIZED_TYPE_OBJECT_ALLOC_THRESHOLD, 32768},
            {DISC_BUILTIN_PROPERTY_LIST_MAX_LENGTH, 4},
            {DISC_BUILTIN_PROPERTY_STRING_MAX_LENGTH, 128}};
}

// Gives the address of the slot that holds the plug-in record, not the record itself, so callers
// dereference it once. RecordSlots checks that repeated calls name the same slot.
PRESTypePlugin **slot()
{
    return DISCBuiltinTopicSubscriptionDataPlugin_assert();
}

// Sums the buffers currently lent from the eleven pools of this endpoint. Tests expect 0 after
// their samples went back, also after a refused list, so a pool left out of this list could leak
// without a test noticing.
int buffersOut(const Endpoint &e)
{
    const DISCBuiltinTopicSubscriptionPools *p = e.pair->pools;
    return buffersOutOf({p->parameterPool, p->topicNamePool, p->typeNamePool, p->userDataPool,
                         p->groupDataPool, p->topicDataPool, p->partitionPool,
                         p->contentFilterPool, p->typeCodePool, p->propertyPool,
                         p->subscriptionNamePool});
}

// Builds the locator 127.0.0.last in the final four of the sixteen address octets. The whole entry
// is zeroed first, its encapsulation count included, so a caller must set encapsulations after
// this call and not before.
void setLocator(JIXNetioLocator *l, uint8_t last, uint32_t port)
{
    std::memset(l, 0, sizeof *l);
    l->kind = 1;
    l->address[12] = 127;
    l->address[15] = last;
    l->port = port;
}

/* A sample on the heap with every optional member set. */
struct FullSample {
    // The body that head points to gets pointers into the arrays below, so this object has to
    // outlive each use of head.
    Sample head = {};
    std::vector<uint8_t> userData;
    uint8_t groupData[2] = {0x11, 0x22};
    uint8_t topicData[1] = {0x33};
    char partition[8] = "A,BC";
    char filter[64];
    PRESProperty properties[1];
    char propertyName[4] = "p.a";
    char propertyValue[2] = "v";
    char name[4] = "sub";
    char role[5] = "role";
    AnnouncedType type;

    // A withType of 0 leaves out the type code and the TypeObject. The copy tests use that form,
    // since their destination has no storage for a type.
    explicit FullSample(size_t userDataLength = 3, int withType = 1)
        : userData(userDataLength, 0xAB), type(withType != 0)
    {
        // The head starts zeroed and therefore without a body. This call has to come first because
        // the next line already dereferences head.parameter.
        EXPECT_EQ(DISCBuiltinTopicSubscriptionDataPluginSupport_initializeData_ex(&head, 1), 1);
        Body &b = *head.parameter;
        head.guid = {0x01020304, 0x05060708, 0x090A0B0C, 0x00000107};
        b.unicastLocator.isDefault = 0;
        b.unicastLocator.policy.count = 2;
        setLocator(&b.unicastLocator.policy.locators[0], 1, 7411);
        setLocator(&b.unicastLocator.policy.locators[1], 1, 7412);
        b.unicastLocator.policy.locators[1].encapsulationCount = 2;
        b.unicastLocator.policy.locators[1].encapsulations[0] = 1;
        b.unicastLocator.policy.locators[1].encapsulations[1] = 2;
        b.multicastLocator.count = 1;
        setLocator(&b.multicastLocator.locators[0], 9, 7401);
        b.multicastLocator.locators[0].address[12] = 239;
        b.multicastLocator.locators[0].encapsulationCount = 1;
        b.multicastLocator.locators[0].encapsulations[0] = 3;
        std::strcpy(b.topic, "Square");
        std::strcpy(b.typeName, "ShapeType");
        b.groupOid = 0x00000109;
        b.expectsInlineQos = 0;
        // Several values from here on differ from the defaults, so a parameter lost on the way
        // shows up as a difference. Direct communication, for example, is 0 here while an empty
        // list reads back as 1. Some also leave room for the comparison test to raise them by one
        // step.
        b.durabilityQosPolicy = {1, 0};
        b.reliabilityQosPolicy = {2, {1, 0x40000000u}, 1};
        b.recvQueueSize = 7;
        b.minimumSeparation = {0, 500};
        b.livelinessQosPolicy = {1, {5, 0}, 3};
        b.ownershipQosPolicy.kind = 1;
        b.presentationQosPolicy = {3, 1, 1};
        b.destinationOrderQosPolicy.kind = 1;
        b.deadlineQosPolicy.period = {10, 0};
        b.latencyBudgetQosPolicy.duration = {0, 100};
        b.userDataQosPolicy = {static_cast<uint32_t>(userData.size()),
                               static_cast<uint32_t>(userData.size()), userData.data()};
        b.groupDataQosPolicy = {2, 2, groupData};
        b.topicDataQosPolicy = {1, 1, topicData};
        // The maximum is the array's 8 octets, while the length of 4 counts the characters of
        // "A,BC" without the terminator.
        b.partitionQosPolicy = {sizeof partition, 4, partition};
        /* The filter packed as a received one: topic, related topic,
         * class, expression, one parameter. */
        static const char packed[] = "cft\0Square\0DDSSQL\0x > %0\0" "5";
        std::memset(filter, 0, sizeof filter);
        // Copies 27 octets, the last terminator included. The literal above is split before its
        // final 5 because the compiler would otherwise read a backslash, 0 and 5 as one octal
        // escape and lose both the terminator and the digit.
        std::memcpy(filter, packed, sizeof packed);
        PRESContentFilterProperty &f = b.contentFilterProperty;
        f.maximum = sizeof filter;
        f.totalLength = sizeof packed;
        f.contentFilterTopicName = filter;
        // The offsets follow from the packed strings with their terminators: "cft" takes 4 octets,
        // and "Square", "DDSSQL" and "x > %0" take 7 each. The next strings therefore start at 4,
        // 11, 18 and 25. Changing one string moves each offset after it.
        f.relatedTopicName = filter + 4;
        f.filterClassName = filter + 11;
        f.filterExpression = filter + 18;
        f.parameters = filter + 25;
        f.parameterCount = 1;
        properties[0] = {propertyName, propertyValue, 1};
        b.propertyQosPolicy.maximum = 1;
        b.propertyQosPolicy.length = 1;
        b.propertyQosPolicy.entries = properties;
        b.virtualGuid = {1, 2, 3, 4};
        b.serviceQosPolicy.kind = 2;
        b.productVersion = {6, 1, 'a', 0};
        b.disableAcks = 1;
        b.expectsVirtualHB = 0;
        b.subscriptionName = {name, role};
        b.typeConsistency.kind = 1;
        // The two halves differ, 5 above and 3 below, so a reader or writer that swapped the
        // 32-bit words would not pass the round trip.
        b._propertyChangeEpoch = 0x0000000500000003LL;
        b.securityAttributes = 0x80000003u;
        b.typeCode = type.typeCode;
        b.typeObject = type.typeObject;
    }
    // Finalizes with the same flag of 1 that the constructor gave to initializeData_ex.
    ~FullSample() { DISCBuiltinTopicSubscriptionDataPluginSupport_finalizeData_ex(&head, 1); }
    // A copy would share the body and its pointers into the first object's arrays, and both
    // destructors would then finalize the same body.
    FullSample(const FullSample &) = delete;
    FullSample &operator=(const FullSample &) = delete;
};

// Sets only the GUID and the one-letter names. The rest stays as initialization stored it, so the
// golden list built for this sample also pins the default values.
struct MinimalSample {
    Sample head = {};
    MinimalSample()
    {
        EXPECT_EQ(DISCBuiltinTopicSubscriptionDataPluginSupport_initializeData_ex(&head, 1), 1);
        head.guid = {0x01020304, 0x05060708, 0x090A0B0C, 0x00000107};
        std::strcpy(head.parameter->topic, "T");
        std::strcpy(head.parameter->typeName, "Y");
    }
    ~MinimalSample() { DISCBuiltinTopicSubscriptionDataPluginSupport_finalizeData_ex(&head, 1); }
};

// The same GUID as in both sample types. It is built without naming a byte order and serves the
// golden lists of both orders, because the octets of a GUID do not follow the order of the stream.
Bytes readerGuid()
{
    Bytes b;
    b.guid(0x01020304, 0x05060708, 0x090A0B0C, 0x00000107);
    return b;
}

// The exact octets a minimal reader is announced with, in writing order. A changed default, a
// moved parameter or a new one that is written unconditionally has to be entered here as well.
// Optional parameters such as partitions, user data or the content filter do not appear, since the
// minimal sample has none.
Bytes expectedMinimal(int le)
{
    Bytes b = header(le);
    pid(b, 0x005A, readerGuid());
    pid(b, 0x0005, cdrString(le, "T"));
    pid(b, 0x0007, cdrString(le, "Y"));
    pid(b, 0x001A, Bytes(le).u32(1).u32(0).u32(0));
    pid(b, 0x800B, word(le, 0));
    pid(b, 0x0018, word(le, 1));
    pid(b, 0x0004, Bytes(le).u32(0).u32(0));
    // The pair 0x7FFFFFFF and 0xFFFFFFFF is the RTPS form of an infinite duration. It is the
    // default for the liveliness lease here and for the deadline under 0x0023.
    pid(b, 0x001B, Bytes(le).u32(0).u32(0x7FFFFFFF).u32(0xFFFFFFFFu));
    pid(b, 0x001D, word(le, 0));
    pid(b, 0x8011, Bytes(le).u8(1));
    pid(b, 0x001F, word(le, 0));
    pid(b, 0x0021, Bytes(le).u32(0).u8(0).u8(0));
    pid(b, 0x0025, word(le, 0));
    pid(b, 0x0023, Bytes(le).u32(0x7FFFFFFF).u32(0xFFFFFFFFu));
    pid(b, 0x0027, Bytes(le).u32(0).u32(0));
    // Stays big-endian in the little-endian list too, like the GUIDs, because an entity id is a
    // string of octets and not a number in stream order.
    pid(b, 0x0053, Bytes(le).be32(0));
    pid(b, 0x8002, Bytes(le).zeros(16));
    pid(b, 0x8003, word(le, 0));
    pid(b, 0x0015, Bytes(le).u8(2).u8(1));
    // The vendor id is two single octets with the high one first in both byte orders. Writing it
    // as a 16-bit word would swap the octets in the little-endian list.
    pid(b, 0x0016, Bytes(le).u8(MIG_RTPS_VENDOR_ID >> 8).u8(MIG_RTPS_VENDOR_ID & 0xFF));
    pid(b, 0x8000, Bytes(le).u8(0).u8(0).u8('0').u8(0));
    pid(b, 0x8005, Bytes(le).u8(0));
    pid(b, 0x8009, Bytes(le).u8(1));
    pid(b, 0x0074, Bytes(le).u16(0));
    pid(b, 0x8015, Bytes(le).u32(0).u32(0));
    pid(b, 0x8018, word(le, 0x80000000u));
    // The sentinel, id 1 with length 0, ends the parameter list.
    b.u16(1).u16(0);
    return b;
}

TEST(DiscBuiltinTopicSubscriptionDataPlugin, RecordSlots)
{
    PRESTypePlugin *plugin = *slot();
    EXPECT_STREQ(plugin->endpointTypeName, "DISCBuiltinTopicSubscription");
    EXPECT_EQ(plugin->getKeyKindFnc(), PRES_TYPEPLUGIN_GUID_KEY);
    EXPECT_EQ(slot(), slot());
    // Compares the records behind the slots, not the slots, so the subscription and publication
    // plug-ins may not share one record.
    EXPECT_NE(*slot(), *DISCBuiltinTopicPublicationDataPlugin_assert());
    EXPECT_EQ(plugin->getSerializedKeyMaxSizeFnc(nullptr, 1, 0, 0), 28u);
}

TEST(DiscBuiltinTopicSubscriptionDataPlugin, GoldenMinimalBothOrders)
{
    Endpoint e(slot(), limits());
    MinimalSample m;
    for (int le = 0; le <= 1; ++le) {
        // Compares the whole announcement octet for octet, so padding and lengths are held as
        // firmly as the values.
        EXPECT_EQ(writeAnnouncement(e.plugin, e.pair, &m.head, le), expectedMinimal(le).v)
            << "le " << le;
    }
}

TEST(DiscBuiltinTopicSubscriptionDataPlugin, FullListOrderAndRoundTrip)
{
    Endpoint e(slot(), limits());
    ASSERT_NE(e.pair, nullptr);
    FullSample full;
    // The ids in the order they must be written, ending with the sentinel 0x0001. A locator id
    // stands once per entry, hence 0x002F twice for the two unicast locators and 0x0030 once for
    // the single multicast one.
    const std::vector<uint32_t> order = {
        0x005A, 0x002F, 0x002F, 0x0030, 0x0005, 0x0007, 0x001A, 0x800B, 0x0035, 0x0018,
        0x0004, 0x001B, 0x001D, 0x8011, 0x001F, 0x0021, 0x800C, 0x0025, 0x0023, 0x0027,
        0x002C, 0x002D, 0x002E, 0x0029, 0x0053, 0x0059, 0x8002, 0x8003, 0x0015, 0x0016,
        0x8000, 0x8005, 0x8007, 0x8008, 0x8009, 0x0062, 0x800A, 0x0074, 0x8015, 0x0072,
        0x8004, 0x8018, 0x0001};
    for (int le = 0; le <= 1; ++le) {
        const std::vector<uint8_t> bytes = writeAnnouncement(e.plugin, e.pair, &full.head, le);
        EXPECT_EQ(::testing::PrintToString(idsOf(bytes, le)), ::testing::PrintToString(order))
            << "le " << le;
        ASSERT_EQ(readIntoLentSample<Sample>(e, bytes, le, [&](Sample *s) {
                      // The participant GUID is taken over from the source before the comparison,
                      // so this round trip says nothing about that member.
                      s->participantGuid = full.head.participantGuid;
                      EXPECT_EQ(
                          DISCBuiltinTopicSubscriptionDataPluginSupport_compare(&full.head, s, 1),
                          0);
                      const Body *b = s->parameter;
                      EXPECT_NE(b->typeObject, nullptr);
                      EXPECT_NE(b->typeCode, nullptr);
                      EXPECT_EQ(b->unicastLocator.isDefault, 0);
                      /* The encapsulations came back onto the held entries. */
                      EXPECT_EQ(b->unicastLocator.policy.count, 2);
                      // The two 0x002F parameters bring the ports 7411 and 7412, and the later
                      // 0x8007 for 7412 then finds the second entry equal and fills in its
                      // encapsulations. Had it been appended instead, the count above would be 3.
                      EXPECT_EQ(b->unicastLocator.policy.locators[1].encapsulationCount, 2u);
                      EXPECT_EQ(b->multicastLocator.locators[0].encapsulations[0], 3);
                      EXPECT_EQ(b->presentationQosPolicy.accessScope, 3);
                      EXPECT_EQ(b->_propertyChangeEpoch, 0x0000000500000003LL);
                      EXPECT_STREQ(b->contentFilterProperty.filterExpression, "x > %0");
                      // Writing the read sample again also covers members that the comparison
                      // passes over, such as the partitions and the encapsulations. It has to
                      // happen inside the callback, while the sample is still lent.
                      EXPECT_EQ(writeAnnouncement(e.plugin, e.pair, s, le), bytes)
                          << "re-serialized, le " << le;
                  }),
                  1);
        EXPECT_EQ(buffersOut(e), 0);
    }
}

TEST(DiscBuiltinTopicSubscriptionDataPlugin, UserDataExtendedHeaderAndSizeBound)
{
    Endpoint e(slot(), limits());
    // The two lengths stand on either side of the limit of a 16-bit parameter length. A value is a
    // 4-octet length word plus the data, padded to a multiple of 4: 65528 + 4 gives 65532, which
    // fits, while 65529 + 4 gives 65533 and pads to 65536, which does not.
    for (size_t length : {size_t(65528), size_t(65529)}) {
        FullSample full(length, 0);
        const std::vector<uint8_t> bytes = writeAnnouncement(e.plugin, e.pair, &full.head, 1);
        // Id 0x3F01 with length 8 as it looks in a little-endian stream, so the search works only
        // on the announcement written in that order. The user data is filled with 0xAB and cannot
        // produce these octets itself.
        const uint8_t extendedHeader[4] = {0x01, 0x3F, 8, 0};
        const bool extended = std::search(bytes.begin(), bytes.end(), extendedHeader,
                                          extendedHeader + 4) != bytes.end();
        EXPECT_EQ(extended, length == 65529) << length;
        // The size bound has to count the extended header as well, so it is checked for both
        // forms.
        EXPECT_LE(bytes.size(), e.plugin->getSerializedSampleMaxSizeFnc(e.pair, 1, 0, 0));
        EXPECT_EQ(readIntoLentSample<Sample>(e, bytes, 1,
                                             [&](Sample *s) {
                                                 EXPECT_EQ(s->parameter->userDataQosPolicy.length,
                                                           length);
                                             }),
                  1);
    }
    // Here the user data fills its limit of 256 exactly and the sample carries a type, which
    // brings the announcement nearer to its bound than the first part with its limit of 70000.
    Endpoint small(slot(), limits(256));
    FullSample full(256);
    for (int le = 0; le <= 1; ++le) {
        // The stream's starting offset changes how much padding is needed, so the writer and the
        // size function get the same value, 0 to 3.
        for (int a = 0; a < 4; ++a) {
            const std::vector<uint8_t> bytes =
                writeAnnouncement(small.plugin, small.pair, &full.head, le, a);
            EXPECT_LE(bytes.size(), small.plugin->getSerializedSampleMaxSizeFnc(
                                        small.pair, 1, 0, static_cast<uint32_t>(a)))
                << "alignment " << a;
        }
    }
}

// Feeds hand-made lists, as another implementation might send them, to the reader. Each row states
// whether the list is accepted and, if so, what the sample must hold. All rows share one endpoint,
// so a buffer kept by one of them would show in the count taken after it.
TEST(DiscBuiltinTopicSubscriptionDataPlugin, ForeignLists)
{
    const int le = 1;
    const Bytes own = Bytes(le).u8(MIG_RTPS_VENDOR_ID >> 8).u8(MIG_RTPS_VENDOR_ID & 0xFF);
    const Bytes other = Bytes(le).u8(0x01).u8(0x10);
    // The value of 0x8007 and 0x8008 in these rows: a plain locator, then a count of 1, then one
    // 16-bit encapsulation id.
    auto withEncapsulations = [&](uint8_t last, uint32_t port, uint16_t encapsulation) {
        return Bytes(locator(le, last, port)).u32(1).u16(encapsulation);
    };
    std::vector<std::pair<uint16_t, Bytes>> sixteenPlusEx;
    // Ports 7400 to 7415 fill all sixteen places. The extra 0x8007 below names port 7500, which
    // equals none of them, so it could only be appended and finds no room.
    for (int i = 0; i < 16; ++i) sixteenPlusEx.push_back({0x002F, locator(le, 1, 7400 + i)});
    sixteenPlusEx.push_back({0x8007, withEncapsulations(1, 7500, 1)});
    std::vector<std::pair<uint16_t, Bytes>> seventeen;
    // Ports 7400 to 7416, one entry more than the list holds. The surplus does not fail the
    // announcement.
    for (int i = 0; i < 17; ++i) seventeen.push_back({0x002F, locator(le, 1, 7400 + i)});
    using Check = std::function<void(const Body *)>;
    struct Case {
        const char *name;
        Bytes list;
        // The expected result of the read: 1 for an accepted list, 0 for a refused one. A refused
        // row has no check, since the content of its sample is not looked at.
        int ok;
        Check check;
    };
    const std::vector<Case> cases = {
        {"plain CDR BE refused", foreign(0, {{0x005A, readerGuid()}}, 0), 0, nullptr},
        {"plain CDR LE refused", foreign(le, {{0x005A, readerGuid()}}, 1), 0, nullptr},
        {"defaults of an empty list", foreign(le, {}), 1,
         [](const Body *b) {
             // With no parameters in the list, these are the values a sample keeps for whatever a
             // sender leaves out. Changing one changes how the silence of a foreign sender is
             // understood.
             EXPECT_STREQ(b->topic, "DefaultTopic");
             EXPECT_EQ(b->unicastLocator.isDefault, 1);
             EXPECT_EQ(b->typeConsistency.kind, 0);
             EXPECT_EQ(b->durabilityQosPolicy.directCommunication, 1);
             EXPECT_EQ(b->reliabilityQosPolicy.kind, 1);
             EXPECT_EQ(b->sourceTimestampTolerance.sec, 30);
         }},
        {"unknown must-understand: incompatible, accepted", foreign(le, {{0x4FFF, word(le, 1)}}),
         1, [](const Body *b) { EXPECT_EQ(b->isIncompatible, 1); }},
        {"known id with the bit read as without it", foreign(le, {{0x4005, cdrString(le, "Q")}}), 1,
         [](const Body *b) {
             // 0x4005 is the topic name id 0x0005 with the must-understand bit 0x4000 set. The bit
             // is taken off before the id is looked up. Only an id that is still unknown then,
             // such as the 0x4FFF of the row above, marks the sample incompatible.
             EXPECT_STREQ(b->topic, "Q");
             EXPECT_EQ(b->isIncompatible, 0);
         }},
        {"multicast leaves isDefault", foreign(le, {{0x0030, locator(le, 9, 7401)}}), 1,
         [](const Body *b) {
             // The isDefault flag speaks of the unicast list alone, so a multicast locator must
             // not clear it.
             EXPECT_EQ(b->multicastLocator.count, 1);
             EXPECT_EQ(b->unicastLocator.isDefault, 1);
         }},
        {"17 unicast keep 16", foreign(le, seventeen), 1,
         [](const Body *b) { EXPECT_EQ(b->unicastLocator.policy.count, 16); }},
        {"0x8007 equal to a held entry takes its encapsulations",
         foreign(le, {{0x002F, locator(le, 1, 7400)}, {0x8007, withEncapsulations(1, 7400, 5)}}), 1,
         [](const Body *b) {
             // Address and port equal those of the held entry, so the count stays at 1 and only
             // the encapsulation 5 is added.
             EXPECT_EQ(b->unicastLocator.policy.count, 1);
             EXPECT_EQ(b->unicastLocator.policy.locators[0].encapsulationCount, 1u);
             EXPECT_EQ(b->unicastLocator.policy.locators[0].encapsulations[0], 5);
         }},
        {"0x8007 matching nothing is appended and clears isDefault",
         foreign(le, {{0x8007, withEncapsulations(2, 7400, 5)}}), 1,
         [](const Body *b) {
             EXPECT_EQ(b->unicastLocator.policy.count, 1);
             EXPECT_EQ(b->unicastLocator.isDefault, 0);
         }},
        {"0x8007 past 16 dropped", foreign(le, sixteenPlusEx), 1,
         [](const Body *b) { EXPECT_EQ(b->unicastLocator.policy.count, 16); }},
        {"0x8008 appended to multicast only",
         foreign(le, {{0x8008, withEncapsulations(9, 7401, 2)}}), 1,
         [](const Body *b) {
             EXPECT_EQ(b->multicastLocator.count, 1);
             EXPECT_EQ(b->unicastLocator.isDefault, 1);
         }},
        {"an unreadable content filter is cleared, the announcement kept",
         foreign(le, {{0x0035, cdrString(le, "")}, {0x0018, word(le, 4)}}), 1,
         [](const Body *b) {
             EXPECT_EQ(b->contentFilterProperty.contentFilterTopicName, nullptr);
             EXPECT_EQ(b->contentFilterProperty.filterExpression, nullptr);
             // The queue size comes after the unreadable filter. Reading 4 here shows that the
             // walk went on at the next parameter instead of stopping inside the broken one.
             EXPECT_EQ(b->recvQueueSize, 4);
         }},
        {"expects inline QoS read", foreign(le, {{0x0043, Bytes(le).u8(2)}}), 1,
         [](const Body *b) { EXPECT_EQ(b->expectsInlineQos, 1); }},
        {"expects inline QoS without its octet fails",
         Bytes(le).u8(0).u8(3).u8(0).u8(0).u16(0x0043).u16(0).u16(1).u16(0), 0, nullptr},
        {"epoch: 8 octets in the stream's order",
         foreign(le, {{0x8015, Bytes(le).u32(3).u32(5)}}), 1,
         [](const Body *b) { EXPECT_EQ(b->_propertyChangeEpoch, 0x0000000500000003LL); }},
        {"epoch cut short fails", foreign(le, {{0x8015, word(le, 3)}}), 0, nullptr},
        {"0x800C brings the access scope",
         foreign(le, {{0x0021, Bytes(le).u32(0).u8(1).u8(0)}, {0x800C, word(le, 3)}}), 1,
         [](const Body *b) {
             // 0x0021 brings scope 0 with coherent access 1, then 0x800C replaces the scope by 3
             // and leaves the coherent flag as it was.
             EXPECT_EQ(b->presentationQosPolicy.accessScope, 3);
             EXPECT_EQ(b->presentationQosPolicy.coherentAccess, 1);
         }},
        {"another vendor's ids before and after its vendor id skipped",
         foreign(le, {{0x8018, word(le, 5)}, {0x800B, word(le, 1)}, {0x0016, other},
                      {0x8009, Bytes(le).u8(0)}, {0x0018, word(le, 9)}}),
         1,
         [](const Body *b) {
             // The attributes stood before the other vendor's id, so the value 5 must not count
             // although no vendor was known when the walk reached it. Ids from 0x8000 up belong to
             // the vendor, while the standard 0x0018 is still read and gives 9.
             EXPECT_EQ(b->securityAttributes, 0x80000000u);
             EXPECT_EQ(b->reliabilityQosPolicy.acknowledgmentKind, 0);
             EXPECT_EQ(b->expectsVirtualHB, 1);
             EXPECT_EQ(b->recvQueueSize, 9);
         }},
        {"own ids before the own vendor id read",
         foreign(le, {{0x8018, word(le, 5)}, {0x0016, own}}), 1,
         [](const Body *b) { EXPECT_EQ(b->securityAttributes, 5u); }},
        {"a 256-character topic name fails",
         foreign(le, {{0x0005, cdrString(le, std::string(256, 'n'))}}), 0, nullptr},
        {"PID_PAD, 0x000F, 0x0073, 0x0075 ignored",
         foreign(le, {{0x0000, word(le, 0)}, {0x000F, word(le, 0)}, {0x0073, word(le, 0)},
                      {0x0075, word(le, 0)}, {0x0018, word(le, 9)}}),
         1, [](const Body *b) { EXPECT_EQ(b->recvQueueSize, 9); }},
    };
    Endpoint e(slot(), limits());
    for (const Case &c : cases) {
        const int read = readIntoLentSample<Sample>(e, c.list.v, le, [&](Sample *s) {
            // The sample is looked at only when the list was expected to be accepted, which also
            // keeps an empty check from being called.
            if (c.ok && c.check) c.check(s->parameter);
        });
        ASSERT_NE(-1, read) << c.name;
        EXPECT_EQ(read, c.ok) << c.name;
        EXPECT_EQ(buffersOut(e), 0) << c.name;
    }
}

/* The vendor rule wherever the list's vendor id stands, in both byte
 * orders: the security attributes (0x8018) and the acknowledgment kind
 * (0x800B) count only when the first vendor id is ours or there is none,
 * and only while the vendor id read so far is ours; long runs of plain
 * parameters (ids that share low bits with the sentinel or the vendor id
 * among them) before it change nothing. */
TEST(DiscBuiltinTopicSubscriptionDataPlugin, VendorRuleWhereverTheVendorIdStands)
{
    using Params = std::vector<std::pair<uint16_t, Bytes>>;
    for (int le = 0; le <= 1; ++le) {
        const Bytes own = Bytes(le).u8(MIG_RTPS_VENDOR_ID >> 8).u8(MIG_RTPS_VENDOR_ID & 0xFF);
        const Bytes other = Bytes(le).u8(0x01).u8(0x10);
        const std::pair<uint16_t, Bytes> security = {0x8018, word(le, 5)};
        const std::pair<uint16_t, Bytes> ackKind = {0x800B, word(le, 1)};
        const std::pair<uint16_t, Bytes> queue = {0x0018, word(le, 9)};
        // Thirty parameters that a coarse test for the sentinel 0x0001 could mistake for it:
        // 0x0041 equals it in the low six bits, 0x0021 in the low five and 0x8001 in all but the
        // top bit.
        Params run;
        for (int i = 0; i < 10; ++i) {
            run.push_back({0x0041, word(le, 1)});
            run.push_back({0x0021, Bytes(le).u32(0).u8(0).u8(0)});
            run.push_back({0x8001, word(le, 2)});
        }
        // Strings several runs together into one parameter list, in the given order.
        auto join = [](std::initializer_list<Params> parts) {
            Params all;
            for (const Params &p : parts) all.insert(all.end(), p.begin(), p.end());
            return all;
        };
        struct Case {
            const char *name;
            Params list;
            int security; /* the vendor-specific values read */
            int ackKind;
        };
        // Two rows show that the first vendor id and the latest one both matter. With ours and
        // then another's, the attributes count and the later acknowledgment kind does not, giving
        // 1, 0. With another's and then ours, neither counts, giving 0, 0, although our own id was
        // the last one read before the acknowledgment kind.
        const std::vector<Case> cases = {
            {"vendor id first, ours", {{0x0016, own}, security, queue, ackKind}, 1, 1},
            {"vendor id last, ours", {security, queue, ackKind, {0x0016, own}}, 1, 1},
            {"no vendor id", {security, queue, ackKind}, 1, 1},
            {"vendor id first, another's", {{0x0016, other}, security, queue, ackKind}, 0, 0},
            {"vendor id last, another's", {security, queue, ackKind, {0x0016, other}}, 0, 0},
            {"another's between vendor-specific ids",
             {security, {0x0016, other}, queue, ackKind}, 0, 0},
            {"ours, then another's", {security, {0x0016, own}, queue, {0x0016, other}, ackKind},
             1, 0},
            {"another's, then ours", {security, {0x0016, other}, queue, {0x0016, own}, ackKind},
             0, 0},
            {"another's with the must-understand bit", {security, {0x4016, other}, ackKind}, 0,
             0},
            {"another's after a long run", join({{security}, run, {{0x0016, other}}, {ackKind}}),
             0, 0},
            {"ours after a long run", join({{security}, run, {{0x0016, own}}, {ackKind}}), 1, 1},
            {"a long run and no vendor id", join({run, {security, ackKind}}), 1, 1},
        };
        Endpoint e(slot(), limits());
        for (const Case &c : cases) {
            Params list = c.list;
            // The queue size also closes each list, so the walk has a plain parameter to read
            // after whatever vendor ids came before.
            list.push_back(queue);
            const int read =
                readIntoLentSample<Sample>(e, foreign(le, list).v, le, [&](Sample *s) {
                    const Body *b = s->parameter;
                    EXPECT_EQ(b->securityAttributes, c.security ? 5u : 0x80000000u)
                        << c.name << " le " << le;
                    EXPECT_EQ(b->reliabilityQosPolicy.acknowledgmentKind, c.ackKind ? 1 : 0)
                        << c.name << " le " << le;
                    EXPECT_EQ(b->recvQueueSize, 9) << c.name << " le " << le;
                    // Vendor-specific parameters that are skipped must not mark the sample
                    // incompatible, and neither may 0x4016, whose must-understand bit stands on a
                    // known id.
                    EXPECT_EQ(b->isIncompatible, 0) << c.name << " le " << le;
                });
            ASSERT_NE(-1, read) << c.name;
            EXPECT_EQ(read, 1) << c.name << " le " << le;
        }
        EXPECT_EQ(buffersOut(e), 0);
    }
}

TEST(DiscBuiltinTopicSubscriptionDataPlugin, PoolsRefusedAndMissing)
{
    {
        // With a limit of 0 samples the endpoint still attaches, but getSampleFnc has nothing to
        // lend.
        Endpoint e(slot(), limits(), 0);
        ASSERT_NE(e.pair, nullptr);
        void *handle = nullptr;
        EXPECT_EQ(e.plugin->getSampleFnc(e.pair, &handle), nullptr);
        MinimalSample m;
        // Writing needs no lent sample, so the endpoint still produces the complete golden list.
        EXPECT_EQ(writeAnnouncement(e.plugin, e.pair, &m.head, 0), expectedMinimal(0).v);
        // These values need storage that this sample does not have. The read then fails as a
        // whole, unlike the unreadable filter in ForeignLists, which had a buffer and was merely
        // cleared.
        for (uint16_t id : {0x002C, 0x0029, 0x0035, 0x0062}) {
            EXPECT_EQ(readAnnouncement(e.plugin, e.pair, &m.head,
                                       foreign(1, {{id, cdrString(1, "a")}}).v, 1),
                      0)
                << id;
        }
    }
    Endpoint e(slot(), limits(), 2);
    void *h[3] = {};
    void *a = e.plugin->getSampleFnc(e.pair, &h[0]);
    void *b = e.plugin->getSampleFnc(e.pair, &h[1]);
    ASSERT_TRUE(a && b);
    // Two samples are out and the limit is 2, so the third request is turned down. Each sample
    // then goes back with the handle it was lent with.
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
TEST(DiscBuiltinTopicSubscriptionDataPlugin, SimpleValuesReadAsTheStreamReaders)
{
    Endpoint e(slot(), limits());
    ASSERT_NE(e.pair, nullptr);
    std::vector<SimpleValue> values = commonSimpleValues();
    // The values only a subscription reads, added to those common to the announcements. The octet
    // 2 stands twice on purpose: for inline QoS any octet but 0 means yes, for virtual heartbeats
    // only the octet 1 does.
    const std::vector<SimpleValue> own = {
        {"time-based filter", MIG_RTPS_PID_TIME_BASED_FILTER, timeOctets()},
        {"receive queue size", MIG_RTPS_PID_RECV_QUEUE_SIZE, wordOctets()},
        {"multicast locator", MIG_RTPS_PID_MULTICAST_LOCATOR, locatorOctets()},
        {"expects inline QoS, any octet but 0", MIG_RTPS_PID_EXPECTS_INLINE_QOS, {0x02}},
        {"type consistency", MIG_RTPS_PID_TYPE_CONSISTENCY, {0x03, 0x01}},
        {"expects virtual heartbeats, only the octet 1", MIG_RTPS_PID_EXPECTS_VIRTUAL_HB, {0x02}},
        {"presentation scope", MIG_RTPS_PID_PRESENTATION_EX, wordOctets()},
        {"direct communication", MIG_RTPS_PID_DIRECT_COMMUNICATION, {0x00}},
    };
    values.insert(values.end(), own.begin(), own.end());
    expectSimpleValuesReadAsTheStreamReaders<Sample>(
        e.plugin, e.pair, values,
        [](Sample *s) {
            // These two are set apart from the call that stores the other defaults, to the same
            // values an empty foreign list reads back: 0 and 1. Without a fixed start the records
            // of the two readers could differ for reasons that have nothing to do with the value
            // read.
            s->parameter->typeConsistency.kind = 0;
            s->parameter->durabilityQosPolicy.directCommunication = 1;
            DISCBuiltinTopicSubscriptionDataPluginSupport_setDefaultParameterValues(s);
        },
        DISCBuiltinTopicSubscriptionDataPlugin_deserializeParameterValue,
        endpointOctets<Sample>);
    EXPECT_EQ(buffersOut(e), 0);
}

/* A lent sample does not depend on what its pool buffer held before:
 * every octet as lent from a fresh buffer, the two locator lists as the
 * defaults store them (the lending does not zero them first). */
TEST(DiscBuiltinTopicSubscriptionDataPlugin, LentSampleWhateverItsBufferHeld)
{
    Endpoint e(slot(), limits());
    ASSERT_NE(e.pair, nullptr);
    // The boundary passed is the first octet after multicastLocator in the body. Reordering the
    // members of the body moves it, so the expression has to be looked at again after such a
    // change.
    expectLentBodyWhateverItsBufferHeld<Sample, Body>(
        e, offsetof(Body, multicastLocator) + sizeof(PRESLocatorQosPolicy),
        DISCBuiltinTopicSubscriptionDataPluginSupport_initializeData_ex,
        DISCBuiltinTopicSubscriptionDataPluginSupport_finalizeData_ex);
    EXPECT_EQ(buffersOut(e), 0);
}

TEST(DiscBuiltinTopicSubscriptionDataPlugin, AttachFailsCleanlyAtEveryAllocation)
{
    // Fetched before a failure is armed, so that nothing done to obtain the record counts as an
    // allocation of the attachment.
    PRESTypePlugin **record = slot();
    ASSERT_NE(record, nullptr);
    // Each pass lets a later allocation fail: first the 1st, then the 2nd, and so on. The loop
    // ends at the first n that attachment no longer reaches.
    for (int n = 1;; ++n) {
        JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(n);
        bool attached = false;
        {
            Endpoint e(record, limits(), 4, PRES_TYPEPLUGIN_ENDPOINT_KIND_WRITER);
            attached = e.pair != nullptr;
        }
        const int pending = JIXOsapiHeapTestSupport_failurePending();
        // Zero disarms the failure before the checks below, which may allocate themselves.
        JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(0);
        // A failure still pending means fewer than n allocations were made, so the attachment must
        // have succeeded. Ending with n above 12 shows that at least 12 allocations took place.
        if (pending) {
            EXPECT_TRUE(attached);
            EXPECT_GT(n, 12) << "the pools are made at attachment";
            break;
        }
        EXPECT_FALSE(attached) << "allocation " << n;
        ASSERT_LT(n, 500);
    }
}

TEST(DiscBuiltinTopicSubscriptionDataPlugin, NoHeapAllocationPerAnnouncementAfterWarmUp)
{
    Endpoint e(slot(), limits(256));
    // Built without a type, so what is shown here does not extend to announcements that carry a
    // type code or a TypeObject.
    FullSample full(3, 0);
    Bytes golden(1);
    golden.v = writeAnnouncement(e.plugin, e.pair, &full.head, 1);
    std::vector<TestStream *> streams;
    // A read uses its stream up, so there are nine: one for the warm-up and eight that count. They
    // are made now because creating them allocates, which would trigger the armed failure later
    // on.
    for (int i = 0; i < 9; ++i) streams.push_back(new TestStream(golden, 1));
    // One full cycle of lending a sample, reading into it and giving it back. The reader gets the
    // address of a second pointer, ref, and the return uses the untouched s with its handle.
    auto readOnce = [&](TestStream *r) {
        void *handle = nullptr;
        void *s = e.plugin->getSampleFnc(e.pair, &handle);
        if (s == nullptr) return 0;
        void *ref = s;
        const int ok = e.plugin->deserializeFnc(e.pair, &ref, nullptr, &r->s, 1, 1, nullptr);
        e.plugin->returnSampleFnc(e.pair, s, handle);
        return ok;
    };
    // The warm-up: whatever is allocated once at the first read happens here, before allocations
    // are made to fail.
    ASSERT_EQ(readOnce(streams[0]), 1);
    // From here on the very first heap allocation of this thread would fail. If that failure is
    // still pending after eight reads, none of them allocated.
    JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(1);
    int read = 0;
    for (int i = 1; i < 9; ++i) read += readOnce(streams[i]);
    const int pending = JIXOsapiHeapTestSupport_failurePending();
    // Disarmed before the expectations, since a failing one builds its message on the heap.
    JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(0);
    EXPECT_EQ(read, 8);
    EXPECT_EQ(pending, 1) << "an announcement allocated from the heap";
    for (TestStream *r : streams) delete r;
    EXPECT_EQ(buffersOut(e), 0);
}

/* A copy's destination: every member with storage of its own. */
struct Target {
    Sample head = {};
    uint8_t octets[3][8] = {};
    char partition[8] = {};
    char filter[64] = {};
    char name[256] = {};
    char role[256] = {};
    PRESProperty entries[2];
    char strings[64];
    Target()
    {
        DISCBuiltinTopicSubscriptionDataPluginSupport_initializeData_ex(&head, 1);
        Body &b = *head.parameter;
        // Each buffer has a maximum of 8 and a length of 0: room for the 3 octets of the source,
        // with nothing in it yet. The copy fills storage the destination already has, so a missing
        // buffer makes it fail, as CopyTable checks.
        b.userDataQosPolicy = {8, 0, octets[0]};
        b.groupDataQosPolicy = {8, 0, octets[1]};
        b.topicDataQosPolicy = {8, 0, octets[2]};
        b.partitionQosPolicy = {8, 0, partition};
        b.contentFilterProperty.maximum = sizeof filter;
        // Only the first name is pointed at the buffer, since the packed strings share this one
        // block. The copy has to set the other filter pointers itself.
        b.contentFilterProperty.contentFilterTopicName = filter;
        b.subscriptionName = {name, role};
        b.propertyQosPolicy.maximum = 2;
        b.propertyQosPolicy.entries = entries;
        // The entries and the text of their names and values are stored apart, so both the number
        // of entries and the string space limit what can be copied.
        b.propertyQosPolicy.stringCapacity = sizeof strings;
        b.propertyQosPolicy.stringSpace = strings;
    }
    ~Target() { DISCBuiltinTopicSubscriptionDataPluginSupport_finalizeData_ex(&head, 1); }
};

TEST(DiscBuiltinTopicSubscriptionDataPlugin, CopyTable)
{
    {
        FullSample source(3, 0);
        source.head.parameter->isIncompatible = 1;
        Target t;
        ASSERT_EQ(DISCBuiltinTopicSubscriptionDataPlugin_copy(nullptr, &t.head, &source.head), 1);
        EXPECT_EQ(t.head.parameter->isIncompatible, 0) << "the flag is not copied";
        EXPECT_EQ(t.head.parameter->typeConsistency.kind, 0) << "not copied";
        // The copy leaves the type consistency at 0 while the source has 1, and the comparison
        // does look at it. Setting it by hand leaves any other difference to be found. The
        // incompatible flag needs no such help because it is not compared.
        t.head.parameter->typeConsistency = source.head.parameter->typeConsistency;
        EXPECT_EQ(DISCBuiltinTopicSubscriptionDataPluginSupport_compare(&source.head, &t.head, 1), 0);
    }
    using Mutate = std::function<void(Body *, Target *)>;
    struct Row {
        const char *name;
        int expected;
        // Receives the source's body and the destination, so a row can spoil either side. Each row
        // starts from a fresh pair.
        Mutate mutate;
    };
    const Row rows[] = {
        {"255-character topic name copies", 1,
         [](Body *s, Target *) {
             // The longest name that fits: 255 characters and the terminator at index 255. One
             // character more is what the reader refuses in ForeignLists.
             std::memset(s->topic, 't', 255);
             s->topic[255] = 0;
         }},
        {"17 multicast locators", 0, [](Body *s, Target *) { s->multicastLocator.count = 17; }},
        {"no destination user data buffer", 0,
         [](Body *, Target *t) { t->head.parameter->userDataQosPolicy.octets = nullptr; }},
        {"a filter into a record without a filter buffer", 0,
         [](Body *, Target *t) {
             t->head.parameter->contentFilterProperty.contentFilterTopicName = nullptr;
         }},
        {"no filter into a record without a filter buffer", 1,
         [](Body *s, Target *t) {
             // Together with the row above, this shows that a missing filter buffer matters only
             // when the source has a filter to put there.
             std::memset(&s->contentFilterProperty, 0, sizeof s->contentFilterProperty);
             t->head.parameter->contentFilterProperty.contentFilterTopicName = nullptr;
         }},
    };
    for (const Row &row : rows) {
        FullSample s(3, 0);
        Target t;
        row.mutate(s.head.parameter, &t);
        EXPECT_EQ(DISCBuiltinTopicSubscriptionDataPlugin_copy(nullptr, &t.head, &s.head),
                  row.expected)
            << row.name;
    }
}

/* A reader without a filter copied over a record that held one reads back
 * as a reader without a filter: equal to its source and announced without
 * the filter parameter. And the copy copies on into a record with no
 * filter buffer. */
TEST(DiscBuiltinTopicSubscriptionDataPlugin, NoFilterCopiedOverAFilterLeavesNone)
{
    Endpoint e(slot(), limits());
    FullSample withFilter(3, 0);
    FullSample without(3, 0);
    std::memset(&without.head.parameter->contentFilterProperty, 0,
                sizeof without.head.parameter->contentFilterProperty);
    Target t;
    ASSERT_EQ(DISCBuiltinTopicSubscriptionDataPlugin_copy(nullptr, &t.head, &withFilter.head), 1);
    // The second copy is the one under test: it goes over a record that still holds the strings of
    // the first.
    ASSERT_EQ(DISCBuiltinTopicSubscriptionDataPlugin_copy(nullptr, &t.head, &without.head), 1);
    t.head.parameter->typeConsistency = without.head.parameter->typeConsistency;
    EXPECT_EQ(DISCBuiltinTopicSubscriptionDataPluginSupport_compare(&without.head, &t.head, 1), 0);
    // After this copy the first filter name is set although there is no filter, so a name that is
    // not null does not prove that a filter is present. The comparison above and the writer below
    // both have to treat such a record as one without a filter.
    EXPECT_EQ(t.head.parameter->contentFilterProperty.contentFilterTopicName, t.filter)
        << "the filter buffer stays named, to be given back";
    EXPECT_EQ(writeAnnouncement(e.plugin, e.pair, &t.head, 1),
              writeAnnouncement(e.plugin, e.pair, &without.head, 1));

    Target bare;
    bare.head.parameter->contentFilterProperty.contentFilterTopicName = nullptr;
    // Here the source is that record with a named but empty buffer. Judged by its pointer alone,
    // it would be refused for want of a buffer in the destination.
    EXPECT_EQ(DISCBuiltinTopicSubscriptionDataPlugin_copy(nullptr, &bare.head, &t.head), 1);
    EXPECT_EQ(bare.head.parameter->contentFilterProperty.contentFilterTopicName, nullptr);
}

TEST(DiscBuiltinTopicSubscriptionDataPlugin, CompareEachFieldAlone)
{
    using Mutate = std::function<void(Sample *)>;
    struct Case {
        const char *field; /* logged; NULL: not compared */
        Mutate raise;      /* makes the right side greater */
    };
    // The changes in the rows with a name go upwards, for instance "ShapeType" to "ThapeType" or
    // "x > %0" to "y > %0", so the left side is expected to be smaller. The epoch appears twice: 3
    // to 4 in the low word is noticed, 5 to 6 in the high word is not.
    const std::vector<Case> cases = {
        {"guid", [](Sample *s) { s->guid.objectId += 1; }},
        {"unicastLocator.policy", [](Sample *s) {
             s->parameter->unicastLocator.policy.locators[1].port += 1;
         }},
        {"multicastLocator", [](Sample *s) { s->parameter->multicastLocator.locators[0].port += 1; }},
        {"typeName", [](Sample *s) { s->parameter->typeName[0] = 'T'; }},
        {"recvQueueSize", [](Sample *s) { s->parameter->recvQueueSize += 1; }},
        {"minimumSeparation", [](Sample *s) { s->parameter->minimumSeparation.frac += 1; }},
        {"durabilityQosPolicy.directCommunication",
         [](Sample *s) { s->parameter->durabilityQosPolicy.directCommunication = 1; }},
        {"contentFilterProperty", [](Sample *s) { s->parameter->contentFilterProperty.filterExpression[0] = 'y'; }},
        {"expectsInlineQos", [](Sample *s) { s->parameter->expectsInlineQos = 1; }},
        {"expectsVirtualHB", [](Sample *s) { s->parameter->expectsVirtualHB = 1; }},
        {"subscriptionName", [](Sample *s) { s->parameter->subscriptionName.name[0] = 't'; }},
        {"typeConsistency", [](Sample *s) { s->parameter->typeConsistency.kind = 2; }},
        {"_propertyChangeEpoch", [](Sample *s) { s->parameter->_propertyChangeEpoch += 1; }},
        {"securityAttributes", [](Sample *s) { s->parameter->securityAttributes += 1; }},
        {nullptr, [](Sample *s) { s->parameter->partitionQosPolicy.buffer[0] = 'Z'; }},
        {nullptr, [](Sample *s) { s->parameter->unicastLocator.isDefault = 1; }},
        {nullptr, [](Sample *s) { s->parameter->isIncompatible = 1; }},
        {nullptr, [](Sample *s) { s->parameter->livelinessQosPolicy.assertionsPerLeaseDuration = 9; }},
        {nullptr, [](Sample *s) { s->parameter->destinationOrderScope = 1; }},
        {nullptr, [](Sample *s) { s->parameter->unicastLocator.policy.locators[1].encapsulations[0] = 9; }},
        {nullptr, [](Sample *s) { s->parameter->_propertyChangeEpoch += 0x100000000LL; }},
    };
    const int savedMask = DISCLog_g_instrumentationMask;
    // The name of the differing field is logged at exception level, so that bit has to be on while
    // lines are captured. The old mask is put back after the loop.
    DISCLog_g_instrumentationMask |= JIX_LOG_BIT_EXCEPTION;
    for (const Case &c : cases) {
        FullSample left(3, 0);
        FullSample right(3, 0);
        c.raise(&right.head);
        LogCapture log;
        const int r = DISCBuiltinTopicSubscriptionDataPluginSupport_compare(&left.head, &right.head, 1);
        // For a member outside the comparison, the samples must count as equal and nothing may be
        // logged.
        if (c.field == nullptr) {
            EXPECT_EQ(r, 0);
            EXPECT_TRUE(log.lines().empty()) << log.text();
            continue;
        }
        EXPECT_LT(r, 0) << c.field;
        // The reversed call passes 0 as its last argument and must log nothing. It runs before the
        // line count is checked, so a line from it would make that count 2.
        EXPECT_GT(DISCBuiltinTopicSubscriptionDataPluginSupport_compare(&right.head, &left.head, 0), 0)
            << c.field;
        ASSERT_EQ(log.lines().size(), 1u) << c.field << log.text();
        EXPECT_EQ(log.lines()[0],
                  std::string("DISCBuiltinTopicSubscriptionDataPluginSupport_compare:!") + c.field +
                      "\n");
    }
    DISCLog_g_instrumentationMask = savedMask;
    FullSample withType;
    FullSample without(3, 0);
    // A type on one side only gives -1 in both directions. That tells the samples apart but sets
    // no order between them, unlike the fields above, where swapping the sides turns the sign.
    EXPECT_EQ(DISCBuiltinTopicSubscriptionDataPluginSupport_compare(&withType.head, &without.head, 0), -1);
    EXPECT_EQ(DISCBuiltinTopicSubscriptionDataPluginSupport_compare(&without.head, &withType.head, 0), -1);
}

/* A reader's content filter that its own participant holds (its packed
 * strings within the content filter limit) but whose parameters, each with
 * its length word and padding, pass the announced budget: the reader is
 * still announced, without the filter, so that writers send it every
 * sample and its own queue filters; a filter that fits is announced. */
TEST(DiscBuiltinTopicSubscriptionDataPlugin, AFilterPastItsBudgetLeavesTheReaderAnnounced)
{
    Endpoint e(slot(), limits());
    ASSERT_NE(e.pair, nullptr);
    const int32_t limit = 128; /* limits()' content filter property length */
    struct Case {
        int parameters;
        bool announced;
    };
    // Twenty parameters "9" take 25 + 20 * 2 = 65 octets packed, well within 128. Announced, each
    // takes a 4-octet length word and 2 octets of text, padded to 8 before the next one, so the
    // parameters alone need 158 octets. A single one fits in both forms.
    for (const Case c : {Case{1, true}, Case{20, false}}) {
        // The length of 25 is given because the literal contains terminators, and a string built
        // from it without a length would end after "cft". The appended "9" passes its length of 2
        // for the same reason.
        std::string packed("cft\0Square\0DDSSQL\0x > %0\0", 25);
        const size_t parametersAt = packed.size();
        for (int i = 0; i < c.parameters; ++i) packed.append("9\0", 2);
        ASSERT_LE(packed.size(), static_cast<size_t>(limit)) << "the local side holds it";
        std::vector<char> buffer(packed.begin(), packed.end());
        // The buffer gets its final size before the filter pointers are taken from it, since
        // growing it can move the characters and leave such pointers dangling.
        buffer.resize(limit, 0);
        MinimalSample m;
        PRESContentFilterProperty &f = m.head.parameter->contentFilterProperty;
        f.maximum = static_cast<uint32_t>(limit);
        f.totalLength = static_cast<uint32_t>(packed.size());
        f.contentFilterTopicName = buffer.data();
        f.relatedTopicName = buffer.data() + 4;
        f.filterClassName = buffer.data() + 11;
        f.filterExpression = buffer.data() + 18;
        f.parameters = buffer.data() + parametersAt;
        f.parameterCount = c.parameters;
        const int savedMask = DISCLog_g_instrumentationMask;
        // Dropping the filter is reported as a warning, so the warning bit has to be on for the
        // captured log to show it.
        DISCLog_g_instrumentationMask |= JIX_LOG_BIT_WARN;
        for (int le = 0; le <= 1; ++le) {
            LogCapture log;
            const std::vector<uint8_t> bytes = writeAnnouncement(e.plugin, e.pair, &m.head, le);
            const std::vector<uint32_t> ids = idsOf(bytes, le);
            EXPECT_EQ(std::count(ids.begin(), ids.end(), 0x0035u), c.announced ? 1 : 0)
                << c.parameters << " parameters, le " << le;
            // The warning and the missing parameter go together: it is logged when the filter is
            // left out and stays away when the filter is announced.
            EXPECT_EQ(log.contains("content filter could not be serialized"), !c.announced)
                << log.text();
            ASSERT_EQ(
                readIntoLentSample<Sample>(e, bytes, le,
                                           [&](Sample *s) {
                                               const PRESContentFilterProperty &got =
                                                   s->parameter->contentFilterProperty;
                                               if (c.announced) {
                                                   EXPECT_EQ(got.parameterCount, c.parameters);
                                               } else {
                                                   // The receiving side sees a reader with no filter at
                                                   // all, not a shortened one, and the topic name still
                                                   // arrives.
                                                   EXPECT_EQ(got.contentFilterTopicName, nullptr);
                                               }
                                               EXPECT_STREQ(s->parameter->topic, "T");
                                           }),
                1);
        }
        DISCLog_g_instrumentationMask = savedMask;
        // Clears the filter before m is finalized at the end of this pass, so finalization meets
        // no pointer into the vector's storage.
        std::memset(&f, 0, sizeof f);
    }
    EXPECT_EQ(buffersOut(e), 0);
}

}  // namespace
