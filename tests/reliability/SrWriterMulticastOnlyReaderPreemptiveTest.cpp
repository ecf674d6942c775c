/* The preemptive HEARTBEAT the reliable writer sends a reader it is newly
 * matched with, when the reader announced only a multicast locator: it
 * goes to that locator, naming the reader, while a reader that also has a
 * unicast locator still gets it there alone. Real multicast, inside a
 * network namespace the test makes (a veth link carries the route for
 * 224.0.0.0/4; nothing leaves on the machine's interfaces); the readers
 * are asserted through the service's operation table. */
#include "reliability/SrWriterRepairTestSupport.h"
#include "reliability/SrWriterTableFixture.h"

#include "support/MulticastGroupMember.h"
#include "support/NetNamespaceSupport.h"
#include "support/TestTiming.h"

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

using repairtest::describeAll;

constexpr uint32_t kOid = 0x3c4;
constexpr uint32_t kGroupAddress = 0xEFFF0006u; /* 239.255.0.6 */
constexpr uint32_t kLinkAddress = 0x0A0B0001u;  /* 10.11.0.1 */

JIXNetioLocator udpLocator(uint32_t address, uint32_t port)
{
    JIXNetioLocator l;
    std::memset(&l, 0, sizeof l);
    l.kind = 1;
    for (int i = 0; i < 4; ++i) l.address[12 + i] = static_cast<uint8_t>(address >> (24 - 8 * i));
    l.port = port;
    return l;
}

/* The reader ids of the final HEARTBEATs of messages. */
std::vector<uint32_t> finalHeartbeatReaders(const std::vector<std::string> &messages)
{
    std::vector<uint32_t> out;
    for (const std::string &m : messages) {
        for (const betest::Submessage &s : betest::submessagesOf(m)) {
            if (s.id != betest::SM_HEARTBEAT || (s.flags & 0x2) == 0 || s.body.size() < 4) {
                continue;
            }
            uint32_t id = 0;
            for (int i = 0; i < 4; ++i) id = id << 8 | static_cast<uint8_t>(s.body[i]);
            out.push_back(id);
        }
    }
    return out;
}

class PreemptiveRig : public netns::FixtureRig<SrWriterTableFixture> {
private:
    /* Asserts reader objectId of w with the locators given. Returns: the
     * assertion's result. */
    int assertReader(const REDAWeakReference &w, uint32_t objectId,
                     const std::vector<JIXNetioLocator> &unicast,
                     const std::vector<JIXNetioLocator> &multicast)
    {
        LocatorList u(unicast), m(multicast), first({});
        COMMENDSrWriterServiceRemoteReaderProperty p;
        std::memset(&p, 0, sizeof p);
        p.unicastLocatorList = &u.list;
        p.multicastLocatorList = multicast.empty() ? nullptr : &m.list;
        p.firstChoiceLocatorList = &first.list;
        p.filterIndex = COMMEND_SR_WRITER_NO_FILTER_INDEX;
        p.lateJoinerMode = 2;
        COMMENDRemoteReaderInfo info;
        std::memset(&info, 0, sizeof info);
        const MIGRtpsGuid guid = {0x0d, 0x0e, 0x0f, objectId};
        REDAWeakReference reader = REDA_WEAK_REFERENCE_INVALID;
        int32_t existed = 0;
        return service->base.assertRemoteReader(&service->base, &reader, &existed, &w, nullptr,
                                                &guid, nullptr, 1, &info, &p, worker);
    }

    void body() override
    {
        /* UDP carries encapsulation 1, so every destination's designated
         * encapsulation is found. */
        COMMENDBeWriterServiceTransportEncapsulation transport;
        std::memset(&transport, 0, sizeof transport);
        transport.plugin = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(udp));
        transport.count = 1;
        transport.encapsulations[0] = 1;
        COMMENDWriterEncapsulationInfo encapsulation;
        std::memset(&encapsulation, 0, sizeof encapsulation);
        encapsulation.encapsulationId = 1;
        const REDAWeakReference w = makeWriter(kOid, [&](COMMENDSrWriterServiceWriterProperty &p) {
            p.transportEncapsulationCount = 1;
            p.transportEncapsulations = &transport;
            p.encapsulationCount = 1;
            p.encapsulations = &encapsulation;
        });
        setAvailable(w, 20, 10);
        const int wait = static_cast<int>(jixtest::scaled(std::chrono::milliseconds(300)).count());

        const struct {
            const char *name;
            uint32_t objectId;
            bool unicastToo;
        } cases[] = {
            {"only a multicast locator", 0x107, false},
            {"a unicast and a multicast locator", 0x207, true},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            const uint32_t groupPort = jixtest::allocateUdpPort();
            netns::GroupMember group(kGroupAddress, kLinkAddress);
            ASSERT_TRUE(group.open(groupPort));
            UdpSink sink;
            std::vector<JIXNetioLocator> unicast;
            if (c.unicastToo) unicast.push_back(udpLocator(0x7F000001u, sink.port()));
            ASSERT_EQ(1,
                      assertReader(w, c.objectId, unicast, {udpLocator(kGroupAddress, groupPort)}));
            const std::vector<std::string> atGroup = group.messages(wait);
            const std::vector<std::string> atUnicast = sink.messages(c.unicastToo ? wait : 20);
            /* One final HEARTBEAT naming the reader, at its unicast
             * locator when it has one, else at its multicast locator. */
            const std::vector<uint32_t> named = {c.objectId};
            EXPECT_EQ(named, finalHeartbeatReaders(c.unicastToo ? atUnicast : atGroup))
                << describeAll(c.unicastToo ? atUnicast : atGroup);
            EXPECT_EQ("", describeAll(c.unicastToo ? atGroup : atUnicast));
            EXPECT_EQ(1u, readerRW(reader(c.objectId)).statistics.sent_heartbeat_count);
        }
    }

    /* The record of reader objectId of the writer. */
    REDAWeakReference reader(uint32_t objectId)
    {
        COMMENDSrWriterServiceRemoteReaderKey key;
        std::memset(&key, 0, sizeof key);
        key.writerOid = kOid;
        key.remoteReaderGuid = MIGRtpsGuid{0x0d, 0x0e, 0x0f, objectId};
        REDAWeakReference out = REDA_WEAK_REFERENCE_INVALID;
        REDACursor *c = open(COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER);
        if (c != nullptr && REDACursor_gotoKeyEqual(c, nullptr, &key)) {
            REDACursor_getWeakReference(c, nullptr, &out);
        }
        release(c);
        return out;
    }
};

TEST(SrWriterMulticastOnlyReaderPreemptiveTest, HeartbeatReachesTheNewReaderWhereItListens)
{
    JIX_IN_NET_NAMESPACE([] {
        ASSERT_TRUE(netns::addRunningVeth("mp0", "10.11.0.1/24",
                                          jixtest::scaled(std::chrono::milliseconds(5000))));
        ASSERT_TRUE(netns::ip("route add 224.0.0.0/4 dev mp0"));
        PreemptiveRig rig;
        rig.run();
    });
}

}  // namespace
