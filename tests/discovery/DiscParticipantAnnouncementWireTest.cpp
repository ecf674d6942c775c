/* A full participant announcement written by the plug-in rides a DATA(p)
 * of the message generator in both byte orders, crosses UDP on 127.0.0.1
 * and is checked by tshark: no malformed packet, no expert info, the
 * standard parameters decoded by name with the values written. The
 * vendor-specific ids this implementation writes (0x8000 to 0x8017) are
 * unknown to tshark and are listed here by id only. */
#include "discovery/DiscBuiltinTopicParticipantDataPlugin.h"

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

// Used for the generator as well as for the GUID inside the announcement, so that the message and
// its payload name the same participant.
constexpr uint32_t PREFIX[3] = {0x01020304, 0x05060708, 0x090a0b0c};
constexpr uint32_t SPDP_WRITER = 0x000100c2;
constexpr uint32_t SPDP_READER = 0x000100c7;

/* The announcement of this test's participant, in the stream order of le. */
std::vector<char> announcement(int le)
{
    // The body only points at the name, the user data and the transport list, so these have to
    // stay alive until the serialize call has run.
    static char name[] = "wire participant";
    static uint8_t userData[] = {1, 2, 3, 4, 5};
    static PRESTransportInfo transports[1] = {{1, 65507}};
    DISCBuiltinTopicParticipantData head = {};
    DISCBuiltinTopicParticipantParameter body;
    // The pointer has to be set before the defaults are written through head, and the test's own
    // values follow the defaults so that they remain.
    head.parameter = &body;
    DISCBuiltinTopicParticipantDataPluginSupport_setDefaultParameterValues(&head);
    head.guid = {PREFIX[0], PREFIX[1], PREFIX[2], 0x000001c1};
    body.vendorId = MIG_RTPS_VENDOR_ID;
    body.builtinEndpointMask = 0x00000c3f;
    body.leaseDuration = {100, 0};
    body.domainId = 0;
    body.ProductVersion = {1, 0, 'a', 0};
    // Unicast lists stand at even positions and multicast lists at odd ones; the address chosen in
    // the loop depends on this order.
    PRESLocatorQosPolicy *lists[] = {&body.defaultUnicastLocator, &body.defaultMulticastLocator,
                                     &body.metatrafficUnicastLocator,
                                     &body.metatrafficMulticastLocator};
    for (int l = 0; l < 4; ++l) {
        // Two locators per list are the reason why each locator id occurs twice in the expected
        // ids of the test.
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
    // Swapping is needed only when the stream's order is not the host's. Since the test asks for
    // both orders, one run swaps and the other does not, on either kind of host.
    s.swapBytes = s.endian != s.hostEndian;
    s.zeroPadding = 1;
    // An expectation, because an assertion of gtest cannot be used in a function that returns a
    // value.
    EXPECT_EQ(DISCBuiltinTopicParticipantDataPlugin_serialize(nullptr, &head, &s, 1, 0, 1, nullptr),
              1);
    // Cut to what was written, because the size of the vector becomes the length of the payload in
    // the DATA.
    bytes.resize(static_cast<size_t>(JIXCdrStream_getCurrentPositionOffset(&s)));
    return bytes;
}

/* The sender of the fixture with the generator of this test's
 * participant; the generator goes before the layers below it. */
class DiscParticipantAnnouncementWireTest : public CapturingSenderFixture {
protected:
    // The sender has to be built first because the generator is created on top of it. The fixture
    // keeps ownership; the caller only borrows the pointer and checks it for null.
    MIGGenerator *startGenerator()
    {
        buildSender(65507, 16);
        generator_ = MIGGenerator_new(PREFIX[0], PREFIX[1], PREFIX[2], sender, nullptr, clock,
                                      factory);
        return generator_;
    }
    void shutdownLayers() override
    {
        // The pointer is still null when the test was skipped before startGenerator, and it is
        // cleared after the delete so that a second call does nothing here.
        if (generator_ != nullptr) MIGGenerator_delete(generator_, worker);
        generator_ = nullptr;
        CapturingSenderFixture::shutdownLayers();
    }

private:
    MIGGenerator *generator_ = nullptr;
};

TEST_F(DiscParticipantAnnouncementWireTest, DataPDecodesInTshark)
{
    if (!tsharkAvailable()) GTEST_SKIP() << "tshark is not installed";
    MIGGenerator *generator = startGenerator();
    ASSERT_NE(generator, nullptr);
    // A zero prefix names no particular participant, which suits an announcement meant for whoever
    // receives it.
    const MIGRtpsGuid reader = {0, 0, 0, SPDP_READER};
    const REDASequenceNumber sn = {0, 1};
    // Declared outside the loop because data refers to these bytes without owning them.
    std::vector<char> payload[2];
    for (int le = 0; le <= 1; ++le) {
        payload[le] = announcement(le);
        // The encapsulation id has to name the same byte order the payload was serialized in, or a
        // reader would decode it wrongly.
        MIGGeneratorSerializedData data = {
            static_cast<uint16_t>(le ? JIX_CDR_ENCAPSULATION_ID_PL_CDR_LE
                                     : JIX_CDR_ENCAPSULATION_ID_PL_CDR_BE),
            static_cast<int32_t>(payload[le].size()), payload[le].data()};
        MIGGeneratorSample sample;
        // 0x04 marks the serialized data as present and 0x01 the submessage as little-endian.
        const uint8_t flags = static_cast<uint8_t>(le ? 0x05 : 0x04);
        ASSERT_TRUE(MIGGeneratorSample_set(&sample, &sn, nullptr, nullptr, 0, nullptr, nullptr,
                                           nullptr, flags, 0, 0, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, &data));
        // Each turn begins, fills and finishes a message of its own, which is why two datagrams
        // are expected below, the big-endian one first.
        ASSERT_TRUE(MIGGenerator_beginMessage(generator, le ? -1 : 0, nullptr, &destination, 1, 0,
                                              nullptr, worker));
        ASSERT_TRUE(MIGGenerator_addData(generator, nullptr, &reader, SPDP_WRITER, &sample, 0,
                                         worker));
        ASSERT_TRUE(MIGGenerator_finishMessage(generator, worker));
    }
    const std::vector<std::string> received = jixtest::overLoopback(sent());
    ASSERT_EQ(received.size(), 2u);
    const std::string path = ::testing::TempDir() + "disc_data_p_" + std::to_string(getpid()) +
                             ".pcap";
    ASSERT_TRUE(pcapWriteDatagrams(path, received));
    int status = -1;
    // The filter lets only faulty packets through, so no output is the good result. The status is
    // checked too, since a tshark that failed to run could also print nothing.
    const std::string bad = tsharkRun(path, "-Y '_ws.malformed || _ws.expert'", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(bad, "") << bad;
    const std::string ids = tsharkRun(path, "-T fields -e rtps.param.id", &status);
    // The ids stand in the order in which they are written, so a parameter that is added, dropped
    // or moved changes this list. Each frame gives one line, and byte order does not affect the
    // ids, hence the same line twice.
    const std::string expectedIds =
        "0x0050,0x0058,0x0015,0x0016,0x8000,0x0031,0x0031,0x0048,0x0048,0x0032,0x0032,0x0033,"
        "0x0033,0x0002,0x002c,0x0062,0x800e,0x800f,0x8010,0x8016,0x8017,0x8003,0x0001\n";
    EXPECT_EQ(ids, expectedIds + expectedIds) << ids;
    // The full text covers both messages, so a name found below may come from either of them; the
    // comparison of ids above is what checks each message separately.
    const std::string text = tsharkRun(path, "-V", &status);
    for (const char *name :
         {"PID_PARTICIPANT_GUID", "PID_BUILTIN_ENDPOINT_SET", "PID_PROTOCOL_VERSION",
          "PID_VENDOR_ID", "PID_DEFAULT_UNICAST_LOCATOR", "PID_DEFAULT_MULTICAST_LOCATOR",
          "PID_METATRAFFIC_UNICAST_LOCATOR", "PID_METATRAFFIC_MULTICAST_LOCATOR",
          "PID_PARTICIPANT_LEASE_DURATION", "PID_USER_DATA", "PID_ENTITY_NAME", "PID_SENTINEL",
          "wire participant", "127.0.0.1", "239.0.0.2", "7410", "7441"}) {
        EXPECT_NE(text.find(name), std::string::npos) << name;
    }
    std::remove(path.c_str());
}

}  // namespace
