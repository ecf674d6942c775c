/* The multicast repair threshold with three readers sharing a multicast
 * repair group, over real multicast inside a network namespace the test
 * makes (a veth pair carries the route for 224.0.0.0/4; nothing leaves on
 * the machine's interfaces). The writer answers NACKs after a response
 * delay; with threshold 3 the group's repair goes to the group's address
 * only once three distinct readers asked, before that by unicast to the
 * reader that asked first. The whole rig (transport, facade, service) is
 * made on the namespace's thread. */
#include "reliability/SrWriterAckTestSupport.h"
#include "reliability/SrWriterRepairTestSupport.h"

#include "support/LoopbackDatagrams.h"
#include "support/MulticastGroupMember.h"
#include "support/NetNamespaceSupport.h"
#include "support/TestTiming.h"

#include <chrono>
#include <string>
#include <vector>

namespace {

using repairtest::describeAll;
using repairtest::sn;

constexpr uint8_t kNotFinal = COMMEND_SR_WRITER_ACK_FLAG_ENDIANNESS;
constexpr uint8_t kFinal = kNotFinal | COMMEND_SR_WRITER_ACK_FLAG_FINAL;
constexpr uint32_t kGroupAddress = 0xEFFF0002u; /* 239.255.0.2 */
constexpr uint32_t kLinkAddress = 0x0A0A0001u;  /* 10.10.0.1 */

/* A response delay of one second for every request. */
int delayedAnswer(const COMMENDWriterActivityListener *, JIXNtpTime *time, JIXNtpTime *snooze,
                  const JIXNtpTime *now, const void *, REDAWorker *)
{
    *time = JIXNtpTime_addSaturating(*now, JIXNtpTime{1, 0});
    *snooze = JIXNtpTime{0, 0};
    return 1;
}

class MulticastThresholdRig : public netns::FixtureRig<SrWriterRepairFixture> {
private:
    struct Member {
        REDAWeakReference reader;
        FixtureLocator locator;
        UdpSink *sink;
        int32_t count;
    };

    void body() override
    {
        const uint32_t groupPort = jixtest::allocateUdpPort();
        netns::GroupMember group(kGroupAddress, kLinkAddress);
        ASSERT_TRUE(group.open(groupPort));
        history.listener.onFirstUnackedSnChange = repairtest::keepHistory;
        COMMENDWriterActivityListener activity = standIn.activityListener;
        activity.onStateRequest = delayedAnswer;
        makeWriterAndReader(
            [](COMMENDSrWriterServiceWriterProperty &p) { p.multicastRepairThreshold = 3; },
            &activity);
        UdpSink sinks[2];
        std::vector<Member> members = {{reader, locator, &sink, 0}};
        for (uint32_t i = 0; i < 2; ++i) {
            Member m = {REDA_WEAK_REFERENCE_INVALID, {}, &sinks[i], 0};
            m.reader = addUnicastReader(0x207 + 0x100 * i, sinks[i].port(), &m.locator);
            members.push_back(m);
        }
        /* The group's destination is the group's address on the link. */
        const JIXNetioLocatorInfo info = locatorInfo(1, 239, 255, 0, 2, groupPort);
        REDAWeakReference destination = REDA_WEAK_REFERENCE_INVALID;
        ASSERT_TRUE(JIXNetioSender_addDestination(facade->head.sender, nullptr, nullptr, nullptr, 0,
                                                  &destination, nullptr, &info, worker));
        destinations.push_back(destination);
        const REDAWeakReference groupWR =
            insertRepairGroup(database, recordArea, writerOid, destination, worker);
        for (const Member &m : members) joinMulticastGroup(groupWR, &m.reader);
        store({1, 2, 3, 4, 5, 6, 7, 8}, 100);
        for (const Member &m : members) {
            onLocator(m.locator, [](COMMENDWriterServiceLocatorRW &l) {
                l.highestSnAnnounced = sn(8);
                l.highestVirtualSnAnnounced = sn(8);
                l.highestSnSent = sn(8);
            });
        }
        onWriter(writer, [](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &w) {
            w.heartbeatCount = 1;
        });
        /* Every reader has 1 and 2: the requests below leave the
         * acknowledged number where it is. */
        clock.set(90);
        for (Member &m : members) {
            deliverAck(service, m.reader, ackBody(sn(3), 0, {}, ++m.count), kFinal,
                       COMMEND_SR_WRITER_SUBMESSAGE_ACKNACK, 0x0201, JIXNtpTime{90, 0}, worker);
            ASSERT_TRUE(isSn(readerRW(m.reader).ackedSn, 3));
        }

        /* Each case: which reader asks for which number, in order, and
         * where the answer goes after the response delay. */
        const struct {
            const char *name;
            std::vector<std::pair<int, uint32_t>> asks;
            bool byMulticast;
        } cases[] = {
            {"one reader, three times", {{0, 3}, {0, 4}, {0, 5}}, false},
            {"two distinct readers", {{1, 3}, {0, 4}, {1, 6}}, false},
            {"three distinct readers", {{2, 3}, {0, 5}, {1, 6}}, true},
        };
        int32_t second = 100;
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            for (UdpSink *s : {&sink, &sinks[0], &sinks[1]}) s->drain(0);
            group.messages(0);
            clock.set(second);
            std::string asked;
            for (const auto &ask : c.asks) {
                Member &m = members[static_cast<size_t>(ask.first)];
                const JIXNtpTime now = {second, 0};
                deliverAck(service, m.reader,
                           ackBody(sn(3), 6, bitWords(3, 6, {ask.second}), ++m.count), kNotFinal,
                           COMMEND_SR_WRITER_SUBMESSAGE_ACKNACK, 0x0201, now, worker);
            }
            for (const Member &m : members) {
                EXPECT_TRUE(m.sink->messages(20).empty()) << "nothing before the delay";
            }
            fireAt(second + 2);
            const int wait =
                static_cast<int>(jixtest::scaled(std::chrono::milliseconds(200)).count());
            const std::string multicast = describeAll(group.messages(wait));
            const std::string first =
                describeAll(members[static_cast<size_t>(c.asks[0].first)].sink->messages(wait));
            std::string others;
            for (size_t i = 0; i < members.size(); ++i) {
                if (static_cast<int>(i) == c.asks[0].first) continue;
                others += describeAll(members[i].sink->messages(20));
            }
            /* The union of the requests, once, to one destination. */
            std::string data;
            for (const auto &ask : c.asks) data += "DATA" + std::to_string(ask.second) + " ";
            const std::string &answered = c.byMulticast ? multicast : first;
            EXPECT_EQ(0u, answered.find(data)) << answered;
            EXPECT_EQ("", c.byMulticast ? first : multicast);
            EXPECT_EQ("", others);
            second += 10;
        }
    }
};

TEST(SrWriterMulticastRepairNamespaceTest, ThresholdThreeNeedsThreeDistinctReaders)
{
    JIX_IN_NET_NAMESPACE([] {
        if (!netns::addRunningVeth("mr0", "10.10.0.1/24",
                                   jixtest::scaled(std::chrono::milliseconds(5000)))) {
            return;
        }
        if (!netns::ip("route add 224.0.0.0/4 dev mr0")) return;
        MulticastThresholdRig rig;
        rig.run();
    });
}

}  // namespace
