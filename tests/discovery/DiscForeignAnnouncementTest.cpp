/* Announcements of an independent implementation: in a network namespace
 * of the test, two processes of its performance tool, limited to
 * 127.0.0.1 with multicast off and each other as peers, discover each
 * other while dumpcap records the discovery ports of lo. Every DATA(p),
 * DATA(w) and DATA(r) of the capture is decoded through our plug-ins into
 * pooled samples: accepted, compatible, and with the GUIDs, locators,
 * lease, topic and type names that tshark reads from the same capture.
 * The tool is run as a black box; the test skips when it, dumpcap, tshark
 * or network namespaces are not available. */
#include "discovery/DiscBuiltinTopic.h"
#include "discovery/DiscBuiltinTopicParticipantDataPlugin.h"
#include "discovery/DiscBuiltinTopicSubscriptionDataPlugin.h"

#include "DiscAnnouncementTestSupport.h"

#include "support/NetNamespaceSupport.h"
#include "support/PcapWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <signal.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

// These three values also stand as literals in the tshark filters of the test below, so both
// places have to change together.
constexpr uint32_t SPDP_WRITER = 0x000100c2;
constexpr uint32_t PUBLICATIONS_WRITER = 0x000003c2;
constexpr uint32_t SUBSCRIPTIONS_WRITER = 0x000004c2;

// The shell looks the name up on PATH and its exit status is the answer. The name goes into the
// command line as it is, so it has to be a plain program name.
bool programAvailable(const char *name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

/* One DATA submessage of the capture: its writer's entity id and its
 * serialized payload (encapsulation header first). */
struct Announcement {
    // Read with be32, so it compares directly with the writer constants above, whatever the byte
    // order of the submessage.
    uint32_t writerId;
    // A copy that stays valid without the capture. It may be shorter than an encapsulation header,
    // so readers check its size first.
    std::vector<uint8_t> payload;
};

// Entity ids are byte arrays on the wire and do not follow the endianness flag: 00 01 00 c2 is
// 0x000100c2 in both orders. The first byte is cast before the shift because as an int a value
// from 0x80 up would be shifted into the sign bit.
uint32_t be32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// With le nonzero the bytes 10 00 give 16, with le zero they give 4096.
uint16_t u16(const uint8_t *p, int le)
{
    return static_cast<uint16_t>(le ? (p[0] | p[1] << 8) : (p[0] << 8 | p[1]));
}

/* The DATA submessages of the RTPS messages in a classic pcap of an
 * Ethernet-framed capture; whatever does not parse is skipped, never read
 * past. */
std::vector<Announcement> announcementsOf(const std::vector<uint8_t> &pcap)
{
    std::vector<Announcement> out;
    // A classic pcap starts with a 24-byte file header; each record then has a 16-byte header of
    // its own.
    size_t at = 24;
    while (at + 16 <= pcap.size()) {
        // Bytes 8 to 11 of the record header are the number of captured bytes, read here as
        // little-endian.
        const uint32_t length = pcap[at + 8] | pcap[at + 9] << 8 | pcap[at + 10] << 16 |
                                static_cast<uint32_t>(pcap[at + 11]) << 24;
        at += 16;
        // The loop condition keeps at within the file, so the subtraction cannot wrap. A last
        // record that was cut short ends the walk.
        if (length > pcap.size() - at) break;
        const uint8_t *frame = pcap.data() + at;
        // Moved on before the frame is examined, so that each continue below goes to the next
        // record.
        at += length;
        // The smallest frame of interest is 14 bytes of Ethernet, 20 of IPv4, 8 of UDP and 20 of
        // RTPS header, 62 in all. The length is tested first because the type bytes, 0x0800 for
        // IPv4, may only be read once they are known to exist.
        if (length < 14 + 20 + 8 + 20 || frame[12] != 0x08 || frame[13] != 0x00) continue;
        // The low half of this byte counts 32-bit words: 5 means 20 bytes, and 15, with options,
        // means 60.
        const size_t ipHeader = (frame[14] & 0x0F) * 4u;
        // Protocol 17 is UDP. The length is tested again because IP options can push the RTPS
        // header further back than the first test assumed.
        if (frame[14 + 9] != 17 || 14 + ipHeader + 8 + 20 > length) continue;
        const uint8_t *m = frame + 14 + ipHeader + 8;
        const size_t size = length - (14 + ipHeader + 8);
        if (std::memcmp(m, "RTPS", 4) != 0) continue;
        // Submessages begin after the 20-byte RTPS header, which the length test above has shown
        // to be present.
        size_t s = 20;
        while (s + 4 <= size) {
            const uint8_t id = m[s];
            const uint8_t flags = m[s + 1];
            // The byte order is a flag of each submessage and may change within one message.
            const int le = flags & 1;
            size_t body = u16(m + s + 2, le);
            const size_t start = s + 4;
            // A length of 0 is taken as reaching to the end of the message, and one that is too
            // long is cut to what is left. With size 100, start 60 and length 0, body becomes 40
            // and s ends at 100. So start + body never passes size, and s grows by at least 4 each
            // turn.
            if (body == 0 || body > size - start) body = size - start;
            // 0x15 is DATA and flag 0x04 says that it carries serialized data, so a disposal that
            // carries only a key is passed over. The 20 bytes are the fixed part: flags, offset,
            // reader id, writer id and sequence number.
            if (id == 0x15 && (flags & 0x04) != 0 && body >= 20) {
                const uint8_t *d = m + start;
                const uint16_t toInlineQos = u16(d + 2, le);
                // The offset counts from just behind its own field, which ends at byte 4. The
                // usual value 16 therefore gives 20, the end of the fixed part.
                size_t payload = 4 + static_cast<size_t>(toInlineQos);
                bool ok = payload <= body;
                if (ok && (flags & 0x02) != 0) {
                    /* Inline QoS: a parameter list up to its sentinel. */
                    ok = false;
                    // Only the sentinel, parameter id 1, makes the submessage acceptable again; a
                    // list that runs out without one drops it. A parameter of length 16 moves
                    // payload on by 20, header included.
                    while (payload + 4 <= body) {
                        const uint16_t pid = u16(d + payload, le);
                        const uint16_t plen = u16(d + payload + 2, le);
                        payload += 4;
                        if (pid == 1) {
                            ok = true;
                            break;
                        }
                        // After the step over the parameter header payload is at most body, so
                        // this subtraction cannot wrap either.
                        if (plen > body - payload) break;
                        payload += plen;
                    }
                }
                // The writer id follows the 4 bytes of flags and offset and the 4-byte reader id.
                if (ok) out.push_back({be32(d + 8), std::vector<uint8_t>(d + payload, d + body)});
            }
            s = start + body;
        }
    }
    return out;
}

// Gives 32 hex digits without separators, the form in which the test expects tshark to print a
// GUID, so that both sides compare as text.
std::string guidText(const MIGRtpsGuid &g)
{
    char text[40];
    std::snprintf(text, sizeof text, "%08x%08x%08x%08x", g.hostId, g.appId, g.instanceId,
                  g.objectId);
    return text;
}

void addLocators(std::vector<std::string> *out, const PRESLocatorQosPolicy &list)
{
    for (int32_t i = 0; i < list.count; ++i) {
        const JIXNetioLocator &l = list.locators[i];
        char text[40];
        std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", l.address[12], l.address[13],
                      l.address[14], l.address[15], l.port);
        out->push_back(text);
    }
}

// Empty parts in the middle are kept, but getline yields none after a final separator: "a||b"
// gives three parts, "a|b|" only two, and an empty text none. Callers therefore check the number
// of parts before they index.
std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, separator)) parts.push_back(part);
    return parts;
}

/* What tshark reads of the frames that hold a DATA of the writers named
 * in filter, one line per frame, fields separated by '|'. */
std::vector<std::string> tsharkLines(const std::string &path, const std::string &filter,
                                     const std::string &fields)
{
    int status = -1;
    // The filter stands in single quotes on a shell line and must not contain one itself. When a
    // frame holds a field several times, tshark joins the values with commas, which is why the
    // callers split each column once more.
    return split(tsharkRun(path, "-Y '" + filter + "' -T fields -E separator='|' " + fields,
                           &status),
                 '\n');
}

/* Runs the two tool processes for a few seconds while dumpcap records the
 * even (discovery) ports of lo into path. Returns: true when both ran. */
bool captureDiscovery(const std::string &dir, const std::string &path)
{
    // Both processes share one address and have no multicast, so each takes its own participant
    // index, and with it its own ports, and finds the other through the peer entry.
    const std::string config = dir + "/cyclone.xml";
    // The stream is a temporary, destroyed at the end of this statement, so the file is complete
    // and closed before a tool opens it.
    std::ofstream(config)
        << "<CycloneDDS><Domain id=\"any\"><General><Interfaces>"
           "<NetworkInterface address=\"127.0.0.1\"/></Interfaces>"
           "<AllowMulticast>false</AllowMulticast></General><Discovery>"
           "<ParticipantIndex>auto</ParticipantIndex><Peers><Peer address=\"127.0.0.1\"/>"
           "</Peers></Discovery></Domain></CycloneDDS>\n";
    const std::string pidFile = dir + "/dumpcap.pid";
    // -P selects the classic pcap format that announcementsOf parses. udp[2:2] is the destination
    // port: under the standard RTPS port mapping discovery uses even ports such as 7410, and user
    // traffic odd ones such as 7411. The shell returns at once, so the process id is left in a
    // file for the stop below.
    const std::string start = "dumpcap -q -P -i lo -f 'udp and udp[2:2] & 1 = 0' -w '" + path +
                              "' >/dev/null 2>&1 & echo $! > '" + pidFile + "'";
    if (std::system(start.c_str()) != 0) return false;
    /* dumpcap needs a moment before it records. */
    std::system("sleep 1");
    // The variable is set for the inner shell, so both processes inherit it. Each ends by itself
    // after 3 seconds; the timeout of 20 is only there for one that hangs, and wait keeps the call
    // from returning early.
    const std::string run = "CYCLONEDDS_URI='file://" + config +
                            "' sh -c 'timeout 20 ddsperf -D 3 pub 20Hz >/dev/null 2>&1 & "
                            "timeout 20 ddsperf -D 3 sub >/dev/null 2>&1 & wait'";
    const int ran = std::system(run.c_str());
    std::system("sleep 0.5");
    std::ifstream pidIn(pidFile);
    // Stays 0 when no id can be read. The test for a positive value matters, because kill with 0
    // would signal the whole process group, this test included.
    pid_t dumpcap = 0;
    pidIn >> dumpcap;
    if (dumpcap > 0) kill(dumpcap, SIGTERM);
    // The recorder is not a child of this process and cannot be waited for, so it gets a moment to
    // finish its file before the caller reads it.
    std::system("sleep 0.5");
    return ran == 0;
}

TEST(DiscForeignAnnouncement, IndependentImplementationDecodes)
{
    for (const char *program : {"ddsperf", "dumpcap", "tshark"}) {
        if (!programAvailable(program)) GTEST_SKIP() << program << " is not installed";
    }
    // The process id keeps runs that share a temporary directory apart.
    const std::string dir = ::testing::TempDir() + "disc_foreign_" + std::to_string(getpid());
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
    const std::string path = dir + "/discovery.pcap";
    // Starts as false and is set only by the lambda, so the assertion also stops the test when the
    // lambda did not get to run.
    bool captured = false;
    JIX_IN_NET_NAMESPACE([&] { captured = captureDiscovery(dir, path); });
    ASSERT_TRUE(captured);
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<uint8_t> pcap((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    const std::vector<Announcement> all = announcementsOf(pcap);

    AnnouncementEndpoint<DISCBuiltinTopicParticipantPluginData> participants(
        DISCBuiltinTopicParticipantDataPlugin_assert(),
        {{DISC_BUILTIN_USER_DATA_MAX_LENGTH, 256},
         {DISC_BUILTIN_PROPERTY_LIST_MAX_LENGTH, 32},
         {DISC_BUILTIN_PROPERTY_STRING_MAX_LENGTH, 2048},
         {DISC_TRANSPORT_INFO_LIST_MAX_LENGTH, 8}});
    const std::vector<std::pair<const char *, int32_t>> endpointLimits = {
        {DISC_BUILTIN_USER_DATA_MAX_LENGTH, 256},  {DISC_BUILTIN_GROUP_DATA_MAX_LENGTH, 256},
        {DISC_BUILTIN_TOPIC_DATA_MAX_LENGTH, 256}, {DISC_BUILTIN_PARTITION_MAX_LENGTH, 256},
        {DISC_BUILTIN_MAX_PARTITIONS, 16},         {DISC_BUILTIN_CFT_PROPERTY_MAX_LENGTH, 256},
        {DISC_BUILTIN_TYPE_CODE_MAX_LENGTH, 2048}, {DISC_BUILTIN_PROPERTY_LIST_MAX_LENGTH, 32},
        {DISC_BUILTIN_PROPERTY_STRING_MAX_LENGTH, 2048}};
    AnnouncementEndpoint<DISCBuiltinTopicPublicationPluginData> publications(
        DISCBuiltinTopicPublicationDataPlugin_assert(), endpointLimits);
    AnnouncementEndpoint<DISCBuiltinTopicSubscriptionPluginData> subscriptions(
        DISCBuiltinTopicSubscriptionDataPlugin_assert(), endpointLimits);
    ASSERT_TRUE(participants.pair && publications.pair && subscriptions.pair);

    // Participant lines stay in capture order and are compared that way. Writer and reader lines
    // share one list, which is sorted before it is compared.
    std::vector<std::string> oursP, oursE;
    // Counts of DATA(p), DATA(w) and DATA(r). Without them a capture with no announcements would
    // pass, since two empty lists are equal.
    int counts[3] = {0, 0, 0};
    for (const Announcement &a : all) {
        if (a.payload.size() < 4) continue;
        // The second byte of the encapsulation id gives the order of the parameter list: 0x0003 is
        // little-endian, 0x0002 big-endian. The size test before it makes this read valid.
        const int le = a.payload[1] == 3;
        if (a.writerId == SPDP_WRITER) {
            void *handle = nullptr;
            auto *s = static_cast<DISCBuiltinTopicParticipantData *>(
                participants.plugin->getSampleFnc(participants.pair, &handle));
            ASSERT_NE(s, nullptr);
            // An expectation rather than an assertion, so that a failure does not leave the
            // function before the sample is given back.
            EXPECT_EQ(readAnnouncement(participants.plugin, participants.pair, s, a.payload, le), 1);
            const DISCBuiltinTopicParticipantParameter *b = s->parameter;
            std::vector<std::string> locators;
            // All four lists go into one, because tshark's locator columns do not tell which
            // parameter a locator came from.
            for (const PRESLocatorQosPolicy *l :
                 {&b->defaultUnicastLocator, &b->defaultMulticastLocator,
                  &b->metatrafficUnicastLocator, &b->metatrafficMulticastLocator}) {
                addLocators(&locators, *l);
            }
            // Sorted as text, as is done with tshark's locators, so the order of the parameters in
            // the announcement does not matter.
            std::sort(locators.begin(), locators.end());
            std::string line = guidText(s->guid) + "|" + std::to_string(b->leaseDuration.sec);
            for (const std::string &l : locators) line += "|" + l;
            oursP.push_back(line);
            // Comes after the line is built, because b points into the sample.
            participants.plugin->returnSampleFnc(participants.pair, s, handle);
            ++counts[0];
        } else if (a.writerId == PUBLICATIONS_WRITER) {
            void *handle = nullptr;
            auto *s = static_cast<DISCBuiltinTopicPublicationData *>(
                publications.plugin->getSampleFnc(publications.pair, &handle));
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(readAnnouncement(publications.plugin, publications.pair, s, a.payload, le), 1);
            EXPECT_EQ(s->parameter->isIncompatible, 0);
            // The GUID, topic and type have to be joined exactly as in the entries made from
            // tshark's columns below.
            oursE.push_back(guidText(s->guid) + "|" + s->parameter->topic + "|" +
                            s->parameter->typeName);
            publications.plugin->returnSampleFnc(publications.pair, s, handle);
            ++counts[1];
        } else if (a.writerId == SUBSCRIPTIONS_WRITER) {
            void *handle = nullptr;
            auto *s = static_cast<DISCBuiltinTopicSubscriptionData *>(
                subscriptions.plugin->getSampleFnc(subscriptions.pair, &handle));
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(readAnnouncement(subscriptions.plugin, subscriptions.pair, s, a.payload, le),
                      1);
            EXPECT_EQ(s->parameter->isIncompatible, 0);
            oursE.push_back(guidText(s->guid) + "|" + s->parameter->topic + "|" +
                            s->parameter->typeName);
            subscriptions.plugin->returnSampleFnc(subscriptions.pair, s, handle);
            ++counts[2];
        }
    }
    EXPECT_GT(counts[0], 0) << "no DATA(p) captured";
    EXPECT_GT(counts[1], 0) << "no DATA(w) captured";
    EXPECT_GT(counts[2], 0) << "no DATA(r) captured";

    /* tshark's reading of the same announcements, in capture order. */
    std::vector<std::string> theirsP;
    for (const std::string &line :
         tsharkLines(path, "rtps.sm.wrEntityId == 0x000100c2",
                     "-e rtps.param.participant_guid -e rtps.param.ntpTime.sec "
                     "-e rtps.locator.ipv4 -e rtps.locator.port")) {
        // The columns follow the order of the -e options: GUID, lease seconds, addresses, ports.
        const std::vector<std::string> f = split(line, '|');
        /* Disposals carry no announcement. */
        if (f.size() < 4 || f[0].empty()) continue;
        const std::vector<std::string> ips = split(f[2], ',');
        const std::vector<std::string> ports = split(f[3], ',');
        std::vector<std::string> locators;
        for (size_t i = 0; i < ips.size() && i < ports.size(); ++i) {
            locators.push_back(ips[i] + ":" + ports[i]);
        }
        std::sort(locators.begin(), locators.end());
        std::string entry = f[0] + "|" + f[1];
        for (const std::string &l : locators) entry += "|" + l;
        theirsP.push_back(entry);
    }
    // Not sorted, so the number and the order of the announcements have to agree as well as their
    // contents.
    EXPECT_EQ(oursP, theirsP);
    std::vector<std::string> theirsE;
    for (const std::string &line :
         tsharkLines(path, "rtps.sm.wrEntityId == 0x000003c2 || rtps.sm.wrEntityId == 0x000004c2",
                     "-e rtps.param.endpoint_guid -e rtps.param.topicName "
                     "-e rtps.param.typeName")) {
        const std::vector<std::string> f = split(line, '|');
        if (f.size() < 3 || f[0].empty()) continue;
        const std::vector<std::string> guids = split(f[0], ',');
        const std::vector<std::string> topics = split(f[1], ',');
        const std::vector<std::string> types = split(f[2], ',');
        // One frame can hold several DATA, whose values share a position in each column:
        // "g1,g2|t1,t2|y1,y2" becomes "g1|t1|y1" and "g2|t2|y2".
        for (size_t i = 0; i < guids.size() && i < topics.size() && i < types.size(); ++i) {
            theirsE.push_back(guids[i] + "|" + topics[i] + "|" + types[i]);
        }
    }
    // Sorting makes the order irrelevant but keeps duplicates, so an announcement that was sent
    // twice has to appear twice on both sides.
    std::sort(oursE.begin(), oursE.end());
    std::sort(theirsE.begin(), theirsE.end());
    EXPECT_EQ(oursE, theirsE);
    // Failed expectations still reach this line, whereas a failed assertion returns earlier and
    // leaves the capture in place.
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
