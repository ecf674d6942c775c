/* Full participant, publication and subscription announcements written by
 * the plug-ins ride a DATA(p), DATA(w) and DATA(r) of the message
 * generator in both byte orders, cross UDP on 127.0.0.1 and are checked by
 * tshark: no malformed packet, no expert info, the parameter ids in the
 * order written and the standard parameters decoded by name with the
 * values written. The vendor-specific ids this implementation writes
 * (0x8000 to 0x8018) and the TypeObject, which tshark decodes only for
 * its own vendor list, are unknown to it: they are checked by id only. */
#include "discovery/DiscBuiltinTopic.h"
#include "discovery/DiscBuiltinTopicParticipantDataPlugin.h"
#include "discovery/DiscBuiltinTopicSubscriptionDataPlugin.h"

#include "DiscAnnouncementTestSupport.h"

#include "netio/CapturingSenderFixture.h"
#include "rtps/Generator.h"
#include "support/LoopbackDatagrams.h"
#include "support/PcapWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The generator and the GUIDs put into the announcements share these words, so the sender of a
// message and the participant or endpoint it announces carry one prefix.
constexpr uint32_t PREFIX[3] = {0x01020304, 0x05060708, 0x090a0b0c};
constexpr uint32_t SPDP_WRITER = 0x000100c2;
constexpr uint32_t SPDP_READER = 0x000100c7;

/* The announcement of this test's participant, in the stream order of le. */
std::vector<char> announcement(int le)
{
    static char name[] = "wire participant";
    static uint8_t userData[] = {1, 2, 3, 4, 5};
    static PRESTransportInfo transports[1] = {{1, 65507}};
    DISCBuiltinTopicParticipantData head = {};
    DISCBuiltinTopicParticipantParameter body;
    // The defaults call is given only head, so it can reach body only through this pointer. The
    // values chosen below have to come after that call, or the defaults would replace them.
    head.parameter = &body;
    DISCBuiltinTopicParticipantDataPluginSupport_setDefaultParameterValues(&head);
    head.guid = {PREFIX[0], PREFIX[1], PREFIX[2], 0x000001c1};
    body.vendorId = MIG_RTPS_VENDOR_ID;
    body.builtinEndpointMask = 0x00000c3f;
    body.leaseDuration = {100, 0};
    body.domainId = 0;
    body.ProductVersion = {1, 0, 'a', 0};
    PRESLocatorQosPolicy *lists[] = {&body.defaultUnicastLocator, &body.defaultMulticastLocator,
                                     &body.metatrafficUnicastLocator,
                                     &body.metatrafficMulticastLocator};
    // Two locators per list make the plug-in write each locator id twice. The port 7410 + 10 * l +
    // i is different for all eight: the first list has 7410 and 7411, the last (l = 3) has 7440
    // and 7441. Finding 7410 and 7441 in the decoded text thus shows both ends of the range.
    for (int l = 0; l < 4; ++l) {
        lists[l]->count = 2;
        for (int i = 0; i < 2; ++i) {
            JIXNetioLocator *loc = &lists[l]->locators[i];
            loc->kind = 1;
            std::memset(loc->address, 0, 16);
            loc->address[12] = (l & 1) ? 239 : 127;
            loc->address[15] = static_cast<uint8_t>(1 + i);
            loc->port = 7410 + 10 * l + i;
        }
    }
    body.userDataQosPolicy = {5, 5, userData};
    body.ParticipantName = {name, nullptr};
    body.TransportInfoSeq = {1, 1, transports};
    std::vector<char> bytes(2048, 0);
    JIXCdrStream s;
    JIXCdrStream_init(&s);
    JIXCdrStream_attachBuffer(&s, bytes.data(), static_cast<int>(bytes.size()));
    s.endian = le ? JIX_CDR_LITTLE_ENDIAN : JIX_CDR_BIG_ENDIAN;
    // Octets are swapped only when the wanted order is not the host's: on a little-endian host le
    // = 0 swaps and le = 1 does not. Whoever changes endian has to change this with it.
    s.swapBytes = s.endian != s.hostEndian;
    s.zeroPadding = 1;
    EXPECT_EQ(DISCBuiltinTopicParticipantDataPlugin_serialize(nullptr, &head, &s, 1, 0, 1, nullptr),
              1);
    // Cuts the 2048 zero octets down to those written. The size becomes the payload length on the
    // wire, and idsOf expects the sentinel to end the list exactly.
    bytes.resize(static_cast<size_t>(JIXCdrStream_getCurrentPositionOffset(&s)));
    return bytes;
}

/* The sender of the fixture with the generator of this test's
 * participant; the generator goes before the layers below it. */
class DiscAnnouncementWireTest : public CapturingSenderFixture {
protected:
    // To be called at most once in a test: it builds the sender anew and overwrites generator_,
    // the one pointer through which shutdownLayers deletes the generator.
    MIGGenerator *startGenerator()
    {
        buildSender(65507, 16);
        generator_ = MIGGenerator_new(PREFIX[0], PREFIX[1], PREFIX[2], sender, nullptr, clock,
                                      factory);
        return generator_;
    }
    void shutdownLayers() override
    {
        // Null when a test ended before startGenerator, for example skipped for want of tshark.
        // Clearing it afterwards keeps a repeated call from deleting the generator twice.
        if (generator_ != nullptr) MIGGenerator_delete(generator_, worker);
        generator_ = nullptr;
        CapturingSenderFixture::shutdownLayers();
    }

    /* Sends payload[le] (a PL_CDR list in order le) in one DATA from
     * writerId to readerId per order, over loopback into a pcap.
     * Returns: the pcap's path, or "" after a failure. */
    std::string sendAndCapture(uint32_t writerId, uint32_t readerId,
                               const std::vector<char> payload[2], const char *name)
    {
        MIGGenerator *generator = startGenerator();
        if (generator == nullptr) return "";
        const MIGRtpsGuid reader = {0, 0, 0, readerId};
        const REDASequenceNumber sn = {0, 1};
        // The big-endian payload[0] goes out first, then payload[1]. A message is begun and
        // finished within one pass, so the two orders do not share a message.
        for (int le = 0; le <= 1; ++le) {
            // The payload already starts with its own four-octet encapsulation header, which
            // counts in the length. The identifier given beside it has to name the same order as
            // that header.
            MIGGeneratorSerializedData data = {
                static_cast<uint16_t>(le ? JIX_CDR_ENCAPSULATION_ID_PL_CDR_LE
                                         : JIX_CDR_ENCAPSULATION_ID_PL_CDR_BE),
                static_cast<int32_t>(payload[le].size()), const_cast<char *>(payload[le].data())};
            MIGGeneratorSample sample;
            // The two values differ only in the lowest bit, set for little endian. It has to
            // follow le just as the encapsulation identifier and the order passed to beginMessage
            // do, or the message would contradict its payload.
            const uint8_t flags = static_cast<uint8_t>(le ? 0x05 : 0x04);
            // The steps build on one another, and the first one to return 0 keeps the later ones
            // from running and ends the function before any capture is written.
            if (!MIGGeneratorSample_set(&sample, &sn, nullptr, nullptr, 0, nullptr, nullptr,
                                        nullptr, flags, 0, 0, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, &data) ||
                !MIGGenerator_beginMessage(generator, le ? -1 : 0, nullptr, &destination, 1, 0,
                                           nullptr, worker) ||
                !MIGGenerator_addData(generator, nullptr, &reader, writerId, &sample, 0, worker) ||
                !MIGGenerator_finishMessage(generator, worker)) {
                return "";
            }
        }
        const std::vector<std::string> received = jixtest::overLoopback(sent());
        // One datagram per byte order is expected. A lost datagram, or a message sent in more than
        // one, is reported as a failure here instead of showing up later as a puzzling id
        // mismatch.
        if (received.size() != 2u) return "";
        // The process id keeps test processes that run at the same time from writing to the same
        // file.
        const std::string path = ::testing::TempDir() + name + std::to_string(getpid()) + ".pcap";
        return pcapWriteDatagrams(path, received) ? path : "";
    }

    /* Checks the capture: nothing malformed, no expert info, the ids of
     * payload in its order (twice, one message per order), and each of
     * names somewhere in the decoded text. */
    void expectDecoded(const std::string &path, const std::vector<char> &payload,
                       const std::vector<const char *> &names)
    {
        int status = -1;
        // The display filter prints matching packets only, so empty output is the wanted result. A
        // run that failed could print nothing as well, which is why the status is checked too.
        const std::string bad = tsharkRun(path, "-Y '_ws.malformed || _ws.expert'", &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(bad, "") << bad;
        std::string expectedIds;
        const std::vector<uint8_t> bytes(payload.begin(), payload.end());
        // The second octet of the encapsulation header is 3 for little endian and 2 for big
        // endian, and it decides how idsOf reads ids and lengths: the octets 00 50 of a big-endian
        // list give 0x0050.
        for (uint32_t id : idsOf(bytes, payload[1] == 3)) {
            // A 16-bit id needs seven of these octets, as in "0x0050" with its closing zero.
            char text[8];
            std::snprintf(text, sizeof text, "0x%04x", id);
            expectedIds += (expectedIds.empty() ? "" : ",") + std::string(text);
        }
        // tshark prints one line per packet and joins repeated fields with commas, so a list of
        // 0x0050 and 0x0058 would give "0x0050,0x0058". The line is expected twice because both
        // orders carry the same ids in the same sequence.
        expectedIds += "\n";
        const std::string ids = tsharkRun(path, "-T fields -e rtps.param.id", &status);
        EXPECT_EQ(ids, expectedIds + expectedIds) << ids;
        // The text covers both packets and the names are looked up as substrings, so a name passes
        // when either packet shows it. That both orders decode alike rests on the id comparison
        // above.
        const std::string text = tsharkRun(path, "-V", &status);
        for (const char *name : names) EXPECT_NE(text.find(name), std::string::npos) << name;
        // The checks above are EXPECTs and do not leave the function, so the capture is removed
        // after a mismatch too.
        std::remove(path.c_str());
    }

private:
    MIGGenerator *generator_ = nullptr;
};

TEST_F(DiscAnnouncementWireTest, DataPDecodesInTshark)
{
    if (!tsharkAvailable()) GTEST_SKIP() << "tshark is not installed";
    const std::vector<char> payload[2] = {announcement(0), announcement(1)};
    const std::string path = sendAndCapture(SPDP_WRITER, SPDP_READER, payload, "disc_data_p_");
    ASSERT_NE(path, "");
    /* The ids as this test's participant writes them, pinned here once. */
    std::string ids;
    // expectDecoded takes its ids from the payload itself and would follow any change in what the
    // plug-in writes; the fixed list below does not. Only the big-endian list is pinned, and the
    // second line of tshark's output ties the little-endian one to it.
    const std::vector<uint8_t> bytes(payload[0].begin(), payload[0].end());
    for (uint32_t id : idsOf(bytes, 0)) ids += std::to_string(id) + " ";
    // The ids are decimal: 49, 72, 50 and 51 come in pairs for the two locators of each list,
    // 32768 is 0x8000, the first of the vendor-specific ones, and 1 is the sentinel.
    EXPECT_EQ(ids, "80 88 21 22 32768 49 49 72 72 50 50 51 51 2 44 98 32782 32783 32784 32790 "
                   "32791 32771 1 ");
    expectDecoded(path, payload[0],
                  {"PID_PARTICIPANT_GUID", "PID_BUILTIN_ENDPOINT_SET", "PID_PROTOCOL_VERSION",
                   "PID_VENDOR_ID", "PID_DEFAULT_UNICAST_LOCATOR", "PID_DEFAULT_MULTICAST_LOCATOR",
                   "PID_METATRAFFIC_UNICAST_LOCATOR", "PID_METATRAFFIC_MULTICAST_LOCATOR",
                   "PID_PARTICIPANT_LEASE_DURATION", "PID_USER_DATA", "PID_ENTITY_NAME",
                   "PID_SENTINEL", "wire participant", "127.0.0.1", "239.0.0.2", "7410",
                   "7441"});
}

/* The limits of the endpoints whose announcements are sent. */
std::vector<std::pair<const char *, int32_t>> endpointLimits()
{
    // AnnouncementEndpoint turns these numbers into property texts. They leave room for what
    // fillEndpoint sets, such as 3 octets of user data against 256, and the four type object
    // limits repeat the numbers given to the factory in TypeInformation.
    return {{DISC_BUILTIN_USER_DATA_MAX_LENGTH, 256},
            {DISC_BUILTIN_TYPE_CODE_MAX_LENGTH, 1024},
            {DISC_BUILTIN_TYPE_OBJECT_MAX_SERIALIZED_LENGTH, 4096},
            {DISC_BUILTIN_SERIALIZED_TYPE_OBJECT_ALLOC_THRESHOLD, 4096},
            {DISC_BUILTIN_TYPE_OBJECT_MAX_DESERIALIZED_LENGTH, 65536},
            {DISC_BUILTIN_DESERIALIZED_TYPE_OBJECT_ALLOC_THRESHOLD, 32768},
            {DISC_BUILTIN_PROPERTY_LIST_MAX_LENGTH, 4},
            {DISC_BUILTIN_PROPERTY_STRING_MAX_LENGTH, 128},
            {DISC_BUILTIN_CFT_PROPERTY_MAX_LENGTH, 128}};
}

/* The type information both endpoint announcements carry. */
struct TypeInformation {
    // Members are initialized in the order declared, and the type object is made from the two
    // before it, so this order has to stay.
    JIXCdrTypeCode *typeCode = newTypeCode();
    JIXCdrTypeObjectFactory *factory =
        JIXCdrTypeObjectFactory_new(4096, 65536, 4096, 32768, nullptr);
    JIXCdrTypeObject *typeObject =
        JIXCdrTypeObjectFactory_createTypeObjectBufferFromTypeCode(factory, nullptr, typeCode);
    ~TypeInformation()
    {
        // The type object goes back to the factory that made it, so it is deleted while the
        // factory still exists.
        JIXCdrTypeObjectFactory_deleteTypeObject(factory, typeObject);
        JIXCdrTypeObjectFactory_delete(factory);
        JIXCdrTypeCode_destroyTypeCode(typeCode);
    }
};

/* Fills what a publication and a subscription body share. */
template <typename Body>
void fillEndpoint(Body *b, const TypeInformation &type, PRESSequenceOctet userData, char *partition,
                  PRESEntityNameQosPolicy *entity, char *name)
{
    b->unicastLocator.isDefault = 0;
    b->unicastLocator.policy.count = 2;
    for (int i = 0; i < 2; ++i) {
        JIXNetioLocator *l = &b->unicastLocator.policy.locators[i];
        std::memset(l, 0, sizeof *l);
        l->kind = 1;
        l->address[12] = 127;
        l->address[15] = 1;
        l->port = 7411 + i;
    }
    // The names are copied into buffers the body must already have, so the callers run
    // initializeData_ex first.
    std::strcpy(b->topic, "Square");
    std::strcpy(b->typeName, "ShapeType");
    b->reliabilityQosPolicy.kind = 2;
    b->durabilityQosPolicy.kind = 1;
    b->deadlineQosPolicy.period = {10, 0};
    // User data, partition and entity name are not copied here: the body points at the caller's
    // arrays, which have to live until the sample is written.
    b->userDataQosPolicy = userData;
    // The partition array has 8 octets, of which the 4 of "A,BC" count; its closing zero is not
    // included.
    b->partitionQosPolicy = {8, 4, partition};
    b->productVersion = {6, 1, 'a', 0};
    *entity = {name, nullptr};
    // The body only borrows these two; the TypeInformation stays their owner.
    b->typeCode = type.typeCode;
    b->typeObject = type.typeObject;
}

/* Writes the sample of a plug-in through an attached endpoint in both
 * orders. */
template <typename Pair>
void writeBoth(AnnouncementEndpoint<Pair> &e, const void *sample, std::vector<char> out[2])
{
    for (int le = 0; le <= 1; ++le) {
        // The 4096 octets bound the whole announcement, type information included; a list that
        // does not fit would fail the check inside writeAnnouncement.
        const std::vector<uint8_t> bytes = writeAnnouncement(e.plugin, e.pair, sample, le, 0, 4096);
        out[le].assign(bytes.begin(), bytes.end());
    }
}

/* The standard ids both endpoint announcements carry, as tshark names
 * them, and the values of fillEndpoint. */
const std::vector<const char *> kEndpointNames = {
    "PID_ENDPOINT_GUID", "PID_UNICAST_LOCATOR", "PID_TOPIC_NAME", "PID_TYPE_NAME",
    "PID_RELIABILITY", "PID_LIVELINESS", "PID_DURABILITY", "PID_OWNERSHIP", "PID_PRESENTATION",
    "PID_DESTINATION_ORDER", "PID_DEADLINE", "PID_LATENCY_BUDGET", "PID_USER_DATA",
    "PID_PARTITION", "PID_GROUP_ENTITY_ID", "PID_PROTOCOL_VERSION", "PID_VENDOR_ID",
    "PID_ENTITY_NAME", "PID_SENTINEL", "Square", "ShapeType", "127.0.0.1", "7411", "7412"};

TEST_F(DiscAnnouncementWireTest, DataWDecodesInTshark)
{
    if (!tsharkAvailable()) GTEST_SKIP() << "tshark is not installed";
    AnnouncementEndpoint<DISCBuiltinTopicPublicationPluginData> e(
        DISCBuiltinTopicPublicationDataPlugin_assert(), endpointLimits());
    // The constructor leaves pair null when the participant or the endpoint is refused, and
    // writeBoth needs one.
    ASSERT_NE(e.pair, nullptr);
    TypeInformation type;
    uint8_t userData[3] = {1, 2, 3};
    char partition[8] = "A,BC";
    char name[] = "wire writer";
    DISCBuiltinTopicPublicationData head = {};
    ASSERT_EQ(DISCBuiltinTopicPublicationDataPluginSupport_initializeData_ex(&head, 1), 1);
    // This GUID is the announced writer, carried as a parameter. The DATA itself is sent under the
    // separate ids passed to sendAndCapture.
    head.guid = {PREFIX[0], PREFIX[1], PREFIX[2], 0x00000102};
    fillEndpoint(head.parameter, type, {3, 3, userData}, partition, &head.parameter->publicationName,
                 name);
    head.parameter->lifespanQosPolicy.duration = {60, 0};
    head.parameter->strength = 5;
    std::vector<char> payload[2];
    writeBoth(e, &head, payload);
    // Both still belong to type, whose destructor deletes them. Clearing the pointers keeps
    // finalize from reaching them, and it has to wait until writeBoth has written the sample.
    head.parameter->typeCode = nullptr;
    head.parameter->typeObject = nullptr;
    DISCBuiltinTopicPublicationDataPluginSupport_finalizeData_ex(&head, 1);
    const std::string path = sendAndCapture(0x000003c2, 0x000003c7, payload, "disc_data_w_");
    ASSERT_NE(path, "");
    // Lifespan and strength are set for the writer only, so their names are added to a copy and
    // the shared list stays valid for the reader test.
    std::vector<const char *> names = kEndpointNames;
    names.insert(names.end(),
                 {"PID_OWNERSHIP_STRENGTH", "PID_LIFESPAN", "PID_TYPE_MAX_SIZE_SERIALIZED",
                  "wire writer"});
    expectDecoded(path, payload[0], names);
}

TEST_F(DiscAnnouncementWireTest, DataRDecodesInTshark)
{
    if (!tsharkAvailable()) GTEST_SKIP() << "tshark is not installed";
    AnnouncementEndpoint<DISCBuiltinTopicSubscriptionPluginData> e(
        DISCBuiltinTopicSubscriptionDataPlugin_assert(), endpointLimits());
    ASSERT_NE(e.pair, nullptr);
    TypeInformation type;
    uint8_t userData[3] = {1, 2, 3};
    char partition[8] = "A,BC";
    char name[] = "wire reader";
    DISCBuiltinTopicSubscriptionData head = {};
    ASSERT_EQ(DISCBuiltinTopicSubscriptionDataPluginSupport_initializeData_ex(&head, 1), 1);
    head.guid = {PREFIX[0], PREFIX[1], PREFIX[2], 0x00000107};
    fillEndpoint(head.parameter, type, {3, 3, userData}, partition,
                 &head.parameter->subscriptionName, name);
    JIXNetioLocator &multicast = head.parameter->multicastLocator.locators[0];
    head.parameter->multicastLocator.count = 1;
    std::memset(&multicast, 0, sizeof multicast);
    multicast.kind = 1;
    multicast.address[12] = 239;
    multicast.address[15] = 2;
    multicast.port = 7401;
    // Expected in the decoded text as PID_TIME_BASED_FILTER, and the type consistency kind as
    // PID_TYPE_CONSISTENCY; the writer test sets neither.
    head.parameter->minimumSeparation = {1, 0};
    head.parameter->typeConsistency.kind = 1;
    std::vector<char> payload[2];
    writeBoth(e, &head, payload);
    // As for the writer, type keeps ownership, so the borrowed pointers are cleared before
    // finalize. The payloads are copies and outlive the sample.
    head.parameter->typeCode = nullptr;
    head.parameter->typeObject = nullptr;
    DISCBuiltinTopicSubscriptionDataPluginSupport_finalizeData_ex(&head, 1);
    const std::string path = sendAndCapture(0x000004c2, 0x000004c7, payload, "disc_data_r_");
    ASSERT_NE(path, "");
    std::vector<const char *> names = kEndpointNames;
    names.insert(names.end(), {"PID_MULTICAST_LOCATOR", "PID_TIME_BASED_FILTER",
                               "PID_TYPE_CONSISTENCY", "239.0.0.2", "7401", "wire reader"});
    expectDecoded(path, payload[0], names);
}

}  // namespace
