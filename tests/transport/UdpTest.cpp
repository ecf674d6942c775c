/* Tests of the UDP plug-in's property checks, creation, priority mapping,
 * receive interfaces and interface selection. Plug-ins are real ones on the
 * host's interfaces, without a tracker. */
#include "transport/Udp.h"
#include "transport/TransportLog.h"

#include "platform/Interfaces.h"

#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using AllTransportLogs =
    ScopedLogMasks<VEXA_Transport_Log_getBitmaps, VEXA_Transport_Log_setBitmaps>;

// Short names let the case tables below combine flag bits in one expression, such as UP | RUNNING
// | MULTICAST.
constexpr uint32_t UP = JIX_OSAPI_SOCKET_INTERFACE_FLAG_UP;
constexpr uint32_t RUNNING = JIX_OSAPI_SOCKET_INTERFACE_FLAG_RUNNING;
constexpr uint32_t MULTICAST = JIX_OSAPI_SOCKET_INTERFACE_FLAG_MULTICAST;
constexpr uint32_t LOOPBACK = JIX_OSAPI_SOCKET_INTERFACE_FLAG_LOOPBACK;

// Returned by value, so a test may change its copy without touching the shared default property.
VEXA_Transport_UDP_Property v4Untracked()
{
    VEXA_Transport_UDP_Property p = VEXA_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
    p.disable_interface_tracking = 1;
    return p;
}

// Builds an interface record by hand, so the selection and equality tests do not depend on the
// host's interfaces. The address text may be of either family; classid and status are 1 in both.
// The index matters only where two IPv6 entries are compared.
VEXA_Transport_IP_Interface entry(const char *name, const char *address, uint32_t flags,
                                  int index = 1)
{
    VEXA_Transport_IP_Interface e;
    std::memset(&e, 0, sizeof e);
    e.classid = 1;
    VEXA_Transport_Address_from_string(&e.address, address);
    e.flags = flags;
    e.status = 1;
    // At most size - 1 characters are copied, and the memset above left the last one zero, so even
    // a name that is cut stays terminated.
    std::strncpy(e.name, name, sizeof e.name - 1);
    e.index = index;
    return e;
}

// Owns one plug-in and deletes it at the end of the scope, also when an ASSERT returns early. A
// refused creation leaves the pointer null, so a test must check it before use; the destructor
// skips the null.
struct PluginHolder {
    VEXA_Transport_Plugin *plugin = nullptr;
    explicit PluginHolder(const VEXA_Transport_UDP_Property &p, bool v6 = false)
    {
        plugin = v6 ? VEXA_Transport_UDPv6_newI(&p, nullptr, nullptr, nullptr)
                    : VEXA_Transport_UDPv4_newI(&p, nullptr, nullptr, nullptr);
    }
    ~PluginHolder()
    {
        if (plugin != nullptr) plugin->delete_cEA(plugin, nullptr);
    }
    // The cast is valid only while the general plug-in structure lies at the very start of the UDP
    // one.
    VEXA_Transport_UDP_Plugin *udp() { return reinterpret_cast<VEXA_Transport_UDP_Plugin *>(plugin); }
};

// Each case starts from the defaults of its family, breaks one thing and lists the messages
// expected. Verification must go on after the first failed check: two bad buffer sizes give two
// messages in a single call.
TEST(UdpPropertyTest, VerificationReportsEveryFailingCheck)
{
    struct Case {
        const char *what;
        std::function<void(VEXA_Transport_UDP_Property &)> change;
        bool v6;
        std::vector<std::string> messages; /* empty: accepted */
    };
    // The class id case yields two messages because the bit count is judged by the class id. The
    // ttl cases pin the bounds: IPv4 takes 256 and refuses 257, while IPv6 takes 257 and refuses
    // -1. The refusal speaks of a boolean there too, so the expected text must match that wording.
    const std::vector<Case> cases = {
        {"defaults v4", [](VEXA_Transport_UDP_Property &) {}, false, {}},
        {"defaults v6", [](VEXA_Transport_UDP_Property &) {}, true, {}},
        {"class id 3 (and so its bit count)",
         [](VEXA_Transport_UDP_Property &p) { p.parent.classid = 3; }, false,
         {"classid is incorrect", "address_bit_count is incorrect"}},
        {"bits of v6 on v4", [](VEXA_Transport_UDP_Property &p) { p.parent.address_bit_count = 128; },
         false, {"address_bit_count is incorrect"}},
        {"gather 129", [](VEXA_Transport_UDP_Property &p) { p.parent.gather_send_buffer_count_max = 129; },
         false, {"gather_send_buffer_count_max too large"}},
        {"send buffer 1024", [](VEXA_Transport_UDP_Property &p) { p.send_socket_buffer_size = 1024; },
         false, {"send_socket_buffer_size too small"}},
        {"buffer sizes -1 are signed",
         [](VEXA_Transport_UDP_Property &p) {
             // Taken as unsigned, -1 would be a huge size and pass a lower bound; the two expected
             // messages prove a signed comparison.
             p.send_socket_buffer_size = -1;
             p.recv_socket_buffer_size = -1;
         },
         false, {"send_socket_buffer_size too small", "recv_socket_buffer_size too small"}},
        {"booleans compare unsigned",
         [](VEXA_Transport_UDP_Property &p) {
             // The reverse of the buffer sizes: a signed test for "greater than 1" would let -1
             // and -5 through, but as unsigned values they are far above 1. The 2 is the ordinary
             // value out of range.
             p.unicast_enabled = -1;
             p.send_ping = 2;
             p.no_zero_copy = -5;
         },
         false,
         {"unicast_enabled should be a boolean", "send_ping should be a boolean",
          "no_zero_copy should be a boolean"}},
        {"neither cast",
         [](VEXA_Transport_UDP_Property &p) {
             // Each 0 is a valid boolean by itself; only the pair is refused, hence a single
             // message.
             p.unicast_enabled = 0;
             p.multicast_enabled = 0;
         },
         false, {"Neither unicast or multicast enabled for plugin"}},
        {"ttl 256 v4", [](VEXA_Transport_UDP_Property &p) { p.multicast_ttl = 256; }, false, {}},
        {"ttl 257 v4", [](VEXA_Transport_UDP_Property &p) { p.multicast_ttl = 257; }, false,
         {"multicast_ttl should be a boolean"}},
        {"ttl 257 v6", [](VEXA_Transport_UDP_Property &p) { p.multicast_ttl = 257; }, true, {}},
        {"ttl -1 v6", [](VEXA_Transport_UDP_Property &p) { p.multicast_ttl = -1; }, true,
         {"multicast_ttl should be a boolean"}},
        {"ignore loopback 2", [](VEXA_Transport_UDP_Property &p) { p.ignore_loopback_interface = 2; },
         false, {"ignore_loopback_interface allowed values are -1, 0 or 1"}},
        {"send_blocking 3", [](VEXA_Transport_UDP_Property &p) { p.send_blocking = 3; }, false,
         {"send_blocking invalid"}},
        {"v4mapped on v4", [](VEXA_Transport_UDP_Property &p) { p.enable_v4mapped = 1; }, false,
         {"enable_v4mapped property applies only to UDPv6"}},
        {"v4mapped on v6", [](VEXA_Transport_UDP_Property &p) { p.enable_v4mapped = 1; }, true, {}},
        {"low above high",
         [](VEXA_Transport_UDP_Property &p) { p.transport_priority_mapping_low = 256; }, false,
         {"invalid transport_priority_mapping_low > transport_priority_mapping_high"}},
        {"poll 0", [](VEXA_Transport_UDP_Property &p) { p.interface_poll_period = 0; }, false,
         {"interface_poll_period (milliseconds) should be a positive value"}},
        {"overhead -1", [](VEXA_Transport_UDP_Property &p) { p.protocol_overhead_max = -1; }, false,
         {"protocol_overhead_max too large or negative"}},
        {"tracking 2", [](VEXA_Transport_UDP_Property &p) { p.disable_interface_tracking = 2; },
         false, {"disable_interface_tracking should be a boolean"}},
    };
    for (const Case &c : cases) {
        // A fresh copy for each case keeps one change from leaking into the next.
        VEXA_Transport_UDP_Property p =
            c.v6 ? VEXA_TRANSPORT_UDPV6_PROPERTY_DEFAULT : VEXA_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
        c.change(p);
        // A new capture for each case, so the line count below covers this verification alone.
        LogCapture log;
        EXPECT_EQ(c.messages.empty() ? 1 : 0, VEXA_Transport_UDP_Property_verify(&p)) << c.what;
        for (const std::string &m : c.messages) EXPECT_TRUE(log.contains(m)) << c.what << ": " << m;
        if (!c.messages.empty()) {
            // Finding the expected messages is not enough: an equal count also rules out a further
            // check that fails unexpectedly. Accepted cases are not held to a silent log.
            EXPECT_EQ(c.messages.size(), log.lines().size()) << c.what << "\n" << log.text();
        }
    }
}

// Creation is tried both through the family functions, which accept a null property, and through
// the general one, which needs a property and a complete socket factory. A refusal is a null
// plug-in together with a log message.
TEST(UdpPluginTest, CreationByFamilyAndRefusals)
{
    {
        PluginHolder v4(VEXA_TRANSPORT_UDPV4_PROPERTY_DEFAULT);
        ASSERT_NE(nullptr, v4.plugin);
        EXPECT_STREQ("udpv4", v4.plugin->get_class_name_cEA(v4.plugin));
        EXPECT_EQ(1, VEXA_Transport_IP_get_family(v4.plugin));
        EXPECT_EQ(nullptr, v4.plugin->return_loaned_buffer_rEA);
        // The largest IPv4 datagram is 65535 octets; less 20 for the IP header and 8 for the UDP
        // header, that leaves 65507 for the message.
        EXPECT_EQ(65507, v4.plugin->property->message_size_max);
    }
    // For the family function a null property means the defaults; the general function refuses the
    // same null further down.
    VEXA_Transport_Plugin *byDefault = VEXA_Transport_UDPv4_newI(nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, byDefault);
    EXPECT_EQ(1, byDefault->property->classid);
    // No holder owns this plug-in, so it is deleted by hand.
    byDefault->delete_cEA(byDefault, nullptr);

    // One capture collects the messages of all refusals in this scope, so each step must look for
    // a text that the earlier ones do not log.
    LogCapture log;
    EXPECT_EQ(nullptr, VEXA_Transport_UDPv4_newI(&VEXA_TRANSPORT_UDPV6_PROPERTY_DEFAULT, nullptr,
                                                 nullptr, nullptr));
    EXPECT_TRUE(log.contains("class id not supported"));
    // Through the general function an unknown class id is refused with another message than the
    // family function gives.
    VEXA_Transport_UDP_Property wrong = v4Untracked();
    wrong.parent.classid = 3;
    EXPECT_EQ(nullptr, VEXA_Transport_UDP_newI(&wrong, &VEXA_Transport_UDPv4_g_socketFactory,
                                               nullptr, nullptr));
    EXPECT_TRUE(log.contains("family parameter not valid"));
    EXPECT_EQ(nullptr, VEXA_Transport_UDP_newI(nullptr, &VEXA_Transport_UDPv4_g_socketFactory,
                                               nullptr, nullptr));
    EXPECT_TRUE(log.contains("no property provided"));
    // Starts again from the defaults; with class id 3 still set, the refusal would not show that
    // enable_v4mapped is checked.
    wrong = v4Untracked();
    wrong.enable_v4mapped = 1;
    EXPECT_EQ(nullptr, VEXA_Transport_UDPv4_newI(&wrong, nullptr, nullptr, nullptr));
    EXPECT_TRUE(log.contains("Invalid transport properties."));
    // The factory's second function is missing. A factory with a gap must be refused at creation,
    // just like no factory at all.
    const VEXA_Transport_UDP_SocketFactory partial = {
        VEXA_Transport_UDPv4_g_socketFactory.create_send_socket, nullptr,
        VEXA_Transport_UDPv4_g_socketFactory.destroy_socket};
    EXPECT_EQ(nullptr, VEXA_Transport_UDP_newI(&VEXA_TRANSPORT_UDPV4_PROPERTY_DEFAULT, &partial,
                                               nullptr, nullptr));
    EXPECT_EQ(nullptr, VEXA_Transport_UDP_newI(&VEXA_TRANSPORT_UDPV4_PROPERTY_DEFAULT, nullptr,
                                               nullptr, nullptr));
    EXPECT_TRUE(log.contains("null socket factory"));

    // Two class ids select IPv6, and both must report family 2, so the class id cannot be used as
    // the family number.
    for (int32_t classid : {2, 5}) {
        VEXA_Transport_UDP_Property p6 = VEXA_TRANSPORT_UDPV6_PROPERTY_DEFAULT;
        p6.parent.classid = classid;
        p6.disable_interface_tracking = 1;
        PluginHolder v6(p6, true);
        ASSERT_NE(nullptr, v6.plugin) << classid;
        EXPECT_STREQ("udpv6", v6.plugin->get_class_name_cEA(v6.plugin));
        EXPECT_EQ(2, VEXA_Transport_IP_get_family(v6.plugin));
    }
}

// A message size that does not fit a datagram is lowered with a log message, not refused: 65535 -
// 28 = 65507.
TEST(UdpPluginTest, MessageSizeIsCappedByProtocolOverhead)
{
    VEXA_Transport_UDP_Property p = v4Untracked();
    p.parent.message_size_max = 65535;
    // Buffers of 1048576 octets are far larger than the message, so that their size is no reason
    // to refuse the property.
    p.send_socket_buffer_size = p.recv_socket_buffer_size = 1 << 20;
    AllTransportLogs masks;
    // Masks and capture must be in place before the plug-in is made, because the message is logged
    // during its creation.
    LogCapture log;
    PluginHolder h(p);
    ASSERT_NE(nullptr, h.plugin);
    EXPECT_EQ(65507, h.plugin->property->message_size_max);
    EXPECT_TRUE(log.contains("Reducing message_size_max from 65535 to 65507, for protocol_overhead_max 28"));
}

// The mapping needs only a property, no plug-in. The results fit a linear scale from the masked
// bits onto low..high, with the bits first shifted down to the mask's lowest bit.
TEST(UdpPluginTest, PriorityMapping)
{
    // With mask 0xFFFF0000 the priority 0x80000000 counts as 0x8000: 32768 * 255 / 65535 is about
    // 127.5, and the fraction is dropped to give 127. With mask 0xF0 the priority 0xF0 is the top
    // of the range and gives high, 20; a priority of 0 gives low, 10.
    struct Case {
        uint32_t mask;
        int32_t low, high, priority, expected;
    } const cases[] = {
        {0xFF, 0, 255, 0x80, 128},
        {0xFF, 0, 255, 0xFF, 255},
        {0xFF, 0, 255, 0x1FF, 255},       /* bits outside the mask ignored */
        {0xFFFF0000u, 0, 255, int32_t(0x80000000u), 127},
        {0xF0, 10, 20, 0xF0, 20},
        {0xF0, 10, 20, 0x00, 10},
    };
    for (const Case &c : cases) {
        VEXA_Transport_UDP_Property p = VEXA_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
        p.transport_priority_mask = c.mask;
        p.transport_priority_mapping_low = c.low;
        p.transport_priority_mapping_high = c.high;
        EXPECT_EQ(c.expected, VEXA_Transport_UDP_map_transport_priority(&p, c.priority))
            << std::hex << c.mask << " " << c.priority;
    }
}

TEST(UdpPluginTest, ReceiveInterfacesCountFakeAndPublicAddress)
{
    PluginHolder h(v4Untracked());
    ASSERT_NE(nullptr, h.plugin);
    VEXA_Transport_Interface out[16];
    // Starting from -1 shows that the call writes both results.
    int32_t more = -1, count = -1;
    ASSERT_EQ(1, h.plugin->get_receive_interfaces_cEA(h.plugin, &more, &count, out, 16));
    // The number depends on the host, so the later checks are relative to it.
    const int32_t selected = count;
    ASSERT_GE(selected, 1) << "at least the loopback interface remains";
    EXPECT_EQ(0, more);
    /* An array of exactly the selected count reports found-more. */
    ASSERT_EQ(1, h.plugin->get_receive_interfaces_cEA(h.plugin, &more, &count, out, selected));
    // The flag tells that the array was filled, not that an entry was left out. With one interface
    // and room for one, count is 1 and the flag is still 1; only an array with a spare place can
    // answer 0.
    EXPECT_EQ(1, more);
    EXPECT_EQ(selected, count);

    VEXA_Transport_Address fake;
    VEXA_Transport_Address_from_string(&fake, "10.9.8.7");
    struct Seen {
        int calls = 0;
        int32_t status = -1;
    } seen;
    // The listener takes a plain function pointer, so the lambda captures nothing and reaches the
    // counter through the user pointer.
    VEXA_Transport_Listener listener = {
        [](void *user, VEXA_Transport_Plugin *, const VEXA_Transport_Interface *iface) {
            Seen *s = static_cast<Seen *>(user);
            ++s->calls;
            s->status = iface->status;
        },
        &seen};
    h.plugin->register_listener_cEA(h.plugin, &listener);
    // This call answers 0 where the interface query answers 1. The listener has already run when
    // it returns, since the count is checked without waiting.
    EXPECT_EQ(0, VEXA_Transport_UDP_assert_fake_ip_address(h.plugin, &fake));
    EXPECT_EQ(1, seen.calls);
    EXPECT_EQ(1, seen.status);
    ASSERT_EQ(1, h.plugin->get_receive_interfaces_cEA(h.plugin, &more, &count, out, 16));
    EXPECT_EQ(selected + 1, count);
    // The fake address is appended after the real interfaces, so it lies at the index equal to
    // their former count.
    EXPECT_EQ(0, std::memcmp(&fake, &out[selected].address, sizeof fake));
    EXPECT_EQ(0, VEXA_Transport_UDP_remove_fake_ip_address(h.plugin));
    EXPECT_EQ(2, seen.calls);
    // Removal is announced through the same callback, told apart by status 0 instead of 1.
    EXPECT_EQ(0, seen.status);

    VEXA_Transport_UDP_Property p = v4Untracked();
    // A public address replaces the whole list: one entry with that address, whatever interfaces
    // the host has.
    p.public_address = "192.0.2.44";
    PluginHolder pub(p);
    ASSERT_NE(nullptr, pub.plugin);
    // A value the call would never store itself, so that an untouched flag can be recognised.
    more = 7;
    ASSERT_EQ(1, pub.plugin->get_receive_interfaces_cEA(pub.plugin, &more, &count, out, 16));
    EXPECT_EQ(1, count);
    EXPECT_EQ(7, more) << "the found-more flag is not touched";
    VEXA_Transport_Address expected;
    VEXA_Transport_Address_from_string(&expected, "192.0.2.44");
    EXPECT_EQ(0, std::memcmp(&expected, &out[0].address, sizeof expected));
}

// Selection works in place: it moves the kept entries to the front of the array, lowers the count
// and hands back the loopback entry, if one is kept, through a separate pointer.
TEST(UdpSelectionTest, StateLoopbackAndListRules)
{
    struct Case {
        const char *what;
        std::vector<VEXA_Transport_IP_Interface> in;
        int ignoreLoopback;
        std::vector<const char *> allow, deny, allowMulticast;
        std::vector<std::string> keptNames;
        const char *loopbackName; /* NULL: none */
        // The flags of the first kept entry are compared under the mask only; a mask and value of
        // 0 switch the check off.
        uint32_t firstFlagsMask, firstFlags;
    };
    // Loopback is kept here only when no other interface is, and then only the first one. Its
    // LOOPBACK flag is set by the selection, since the input entries lack it. The multicast allow
    // list does not drop an interface that fails to match: it stays, with MULTICAST cleared.
    const std::vector<Case> cases = {
        {"lo without multicast and eth0",
         {entry("lo", "127.0.0.1", UP | RUNNING), entry("eth0", "192.168.1.5", UP | RUNNING | MULTICAST)},
         0, {}, {}, {}, {"eth0"}, nullptr, 0, 0},
        {"only lo with multicast",
         {entry("lo", "127.0.0.1", UP | RUNNING | MULTICAST)}, 0, {}, {}, {}, {"lo"}, "lo",
         LOOPBACK, LOOPBACK},
        {"only lo, loopback ignored",
         {entry("lo", "127.0.0.1", UP | RUNNING | MULTICAST)}, 1, {}, {}, {}, {}, nullptr, 0, 0},
        {"two qualifying loopbacks keep the first",
         {entry("lo", "127.0.0.1", UP | RUNNING | MULTICAST),
          entry("lo2", "127.0.0.2", UP | RUNNING | MULTICAST)},
         0, {}, {}, {}, {"lo"}, "lo", 0, 0},
        {"not running dropped",
         {entry("eth0", "192.168.1.5", UP | MULTICAST), entry("eth1", "10.0.0.1", UP | RUNNING)},
         0, {}, {}, {}, {"eth1"}, nullptr, 0, 0},
        {"allow by address pattern",
         {entry("eth0", "192.168.1.5", UP | RUNNING), entry("eth1", "10.0.0.1", UP | RUNNING)},
         0, {"192.168.*"}, {}, {}, {"eth0"}, nullptr, 0, 0},
        {"deny by name",
         {entry("eth0", "192.168.1.5", UP | RUNNING), entry("eth1", "10.0.0.1", UP | RUNNING)},
         0, {}, {"eth1"}, {}, {"eth0"}, nullptr, 0, 0},
        {"multicast allow list clears MULTICAST",
         {entry("eth0", "192.168.1.5", UP | RUNNING | MULTICAST)}, 0, {}, {}, {"10.*"}, {"eth0"},
         nullptr, MULTICAST, 0},
    };
    PluginHolder h(v4Untracked());
    ASSERT_NE(nullptr, h.plugin);
    for (const Case &c : cases) {
        VEXA_Transport_UDP_Property p = v4Untracked();
        // The property holds bare pointers into these vectors. They are declared before the
        // plug-in and so outlive it.
        std::vector<char *> allow, deny, allowMc;
        for (const char *s : c.allow) allow.push_back(const_cast<char *>(s));
        for (const char *s : c.deny) deny.push_back(const_cast<char *>(s));
        for (const char *s : c.allowMulticast) allowMc.push_back(const_cast<char *>(s));
        // data() of an empty vector need not be null, so "no list" is passed explicitly as null
        // with length 0.
        p.parent.allow_interfaces_list = allow.empty() ? nullptr : allow.data();
        p.parent.allow_interfaces_list_length = int32_t(allow.size());
        p.parent.deny_interfaces_list = deny.empty() ? nullptr : deny.data();
        p.parent.deny_interfaces_list_length = int32_t(deny.size());
        p.parent.allow_multicast_interfaces_list = allowMc.empty() ? nullptr : allowMc.data();
        p.parent.allow_multicast_interfaces_list_length = int32_t(allowMc.size());
        PluginHolder filtered(p);
        ASSERT_NE(nullptr, filtered.plugin) << c.what;
        // The selection changes its input, so it gets a copy of the case's entries.
        std::vector<VEXA_Transport_IP_Interface> array = c.in;
        int32_t count = int32_t(array.size());
        VEXA_Transport_IP_Interface *loopback = nullptr;
        // The plug-in's own callback is passed as the filter, so the lists of the property above
        // take part in the selection.
        const VEXA_Transport_IP_InterfaceFilter filter = {VEXA_Transport_UDP_onIPInterface};
        AllTransportLogs masks(0xFFFF, JIX_LOG_BIT_EXCEPTION | JIX_LOG_BIT_WARN);
        LogCapture log;
        // Keeping no interface is still a success: the result is 1 with a count of 0, and only the
        // log message tells of it.
        EXPECT_EQ(1, VEXA_Transport_IP_selectValidInterfaces(filtered.udp(), array.data(), &loopback,
                                                             &count, c.ignoreLoopback, &filter));
        // Must stop the test on a mismatch, because the loop below indexes keptNames up to count.
        ASSERT_EQ(c.keptNames.size(), size_t(count)) << c.what;
        for (int32_t i = 0; i < count; ++i) EXPECT_EQ(c.keptNames[i], array[i].name) << c.what;
        if (c.loopbackName == nullptr) {
            EXPECT_EQ(nullptr, loopback) << c.what;
        } else {
            ASSERT_NE(nullptr, loopback) << c.what;
            EXPECT_STREQ(c.loopbackName, loopback->name) << c.what;
        }
        if (count > 0) {
            EXPECT_EQ(c.firstFlags, array[0].flags & c.firstFlagsMask) << c.what;
        } else {
            EXPECT_TRUE(log.contains("No interfaces for transport udpv4 match")) << c.what;
        }
    }
}

TEST(UdpSelectionTest, IPv6PatternsAndExpansion)
{
    // Expansion writes eight groups of four characters. Digits are padded with zeros on the left,
    // but a star in a pattern fills the missing places of its group with stars: "fe*" becomes
    // "fe**" and "*1" becomes "***1". In "fe80::*" the double colon stands for the six groups
    // between the outer two.
    struct Expand {
        const char *text;
        int pattern;
        const char *expected; /* NULL: refused */
    } const expansions[] = {
        {"fe80::1", 0, "fe80:0000:0000:0000:0000:0000:0000:0001"},
        {"::1", 0, "0000:0000:0000:0000:0000:0000:0000:0001"},
        {"::", 0, "0000:0000:0000:0000:0000:0000:0000:0000"},
        {"fe80::", 0, "fe80:0000:0000:0000:0000:0000:0000:0000"},
        {"fe80::*", 1, "fe80:0000:0000:0000:0000:0000:0000:****"},
        {"fe*::1", 1, "fe**:0000:0000:0000:0000:0000:0000:0001"},
        {"*1::1", 1, "***1:0000:0000:0000:0000:0000:0000:0001"},
        {"1:2:3:4:5:6:7:8:9:a", 1, nullptr},   /* more than eight groups */
        {"fe80::12345", 1, nullptr},           /* a group over four characters */
        {"1:2:3:4::5:6:7:8", 0, nullptr},      /* "::" with eight groups */
        {"1::2::3", 0, nullptr},
        {"abcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcd", 1, nullptr},
    };
    for (const Expand &e : expansions) {
        // Exactly the size needed: 8 * 4 digits, 7 colons and the terminating zero make 40.
        char out[40];
        // The filler makes sure that the function itself writes the terminator, and the empty
        // string on refusal.
        std::memset(out, 'x', sizeof out);
        LogCapture log;
        const int ok = VEXA_Transport_IP_expandIPv6Address(out, e.text, e.pattern);
        if (e.expected == nullptr) {
            EXPECT_EQ(0, ok) << e.text;
            EXPECT_STREQ("", out) << e.text;
            // A refusal is logged once, not again for each later group.
            EXPECT_EQ(1u, log.lines().size()) << e.text;
        } else {
            EXPECT_EQ(1, ok) << e.text;
            EXPECT_STREQ(e.expected, out) << e.text;
        }
    }
    // Address and pattern are compared in expanded form and without regard to case, so short and
    // full spellings match each other. With family 2 an interface name still matches a name
    // pattern, a pattern that cannot be expanded matches nothing, and one list element may hold
    // several patterns separated by commas.
    struct Match {
        const char *text, *pattern;
        int family, expected;
    } const matches[] = {
        {"FE80:0000:0000:0000:0000:0000:0000:0001", "FE80::*", 2, 1},
        {"fe80::1", "FE80::*", 2, 1},
        {"fe80::1", "fe80::2", 2, 0},
        {"fe80::1", "fe80::12345", 2, 0},
        {"eth0", "eth*", 2, 1},
        {"192.168.1.5", "192.168.*", 1, 1},
        {"10.0.0.1", "192.168.*", 1, 0},
        {"10.0.0.1", "192.168.*,10.*", 1, 1},
    };
    for (const Match &m : matches) {
        char *list[] = {const_cast<char *>(m.pattern)};
        // Takes up whatever the malformed pattern logs, so it does not clutter the test output.
        LogCapture quiet;
        EXPECT_EQ(m.expected, VEXA_Transport_IP_isAddressContainedInList(m.text, list, 1, m.family))
            << m.text << " ~ " << m.pattern;
    }
}

// For IPv6 the interface index decides, for IPv4 the address; name and flags count in neither.
TEST(UdpSelectionTest, EqualityByAddressOrIndex)
{
    // a and b share index 3 but differ in address and flags, and are equal. a and c share a
    // link-local address, which may occur on several interfaces at once, and are different because
    // the index is 4.
    VEXA_Transport_IP_Interface a = entry("eth0", "fe80::1", UP, 3);
    VEXA_Transport_IP_Interface b = entry("eth0", "2001:db8::5", UP | RUNNING, 3);
    VEXA_Transport_IP_Interface c = entry("eth1", "fe80::1", UP, 4);
    EXPECT_EQ(1, VEXA_Transport_IP_interfacesAreEqual(&a, &b, 2));
    EXPECT_EQ(0, VEXA_Transport_IP_interfacesAreEqual(&a, &c, 2));
    // d and e differ in name, flags and index, yet the same IPv4 address makes them equal; d and f
    // agree in all but the address and are not.
    VEXA_Transport_IP_Interface d = entry("x", "10.0.0.1", UP, 1);
    VEXA_Transport_IP_Interface e = entry("y", "10.0.0.1", 0, 9);
    VEXA_Transport_IP_Interface f = entry("x", "10.0.0.2", UP, 1);
    EXPECT_EQ(1, VEXA_Transport_IP_interfacesAreEqual(&d, &e, 1));
    EXPECT_EQ(0, VEXA_Transport_IP_interfacesAreEqual(&d, &f, 1));
    LogCapture log;
    // An unknown family answers "not equal" and logs, even for the pair that was equal under
    // family 1.
    EXPECT_EQ(0, VEXA_Transport_IP_interfacesAreEqual(&d, &e, 7));
    EXPECT_TRUE(log.contains("family not supported"));
}

}  // namespace
