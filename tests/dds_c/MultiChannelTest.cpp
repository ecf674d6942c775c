/* Multicast settings to locators and the multi-channel policy to the
 * presentation layer's locator filter property, through a real transport
 * configurator with the UDPv4 transport and a second transport of another
 * class (udpx) installed with their routes: default ports from the
 * well-known ports, the capacity warning, duplicates, settings that add
 * nothing, alias lists that are too long or hold no alias, refused
 * addresses, and the channel entries (locators, shared expression,
 * priority, filter name). */
#include "dds_c/infrastructure/DdsMultiChannel.h"

#include "../netio/NetioTestSupport.h"

#include "dds_c/infrastructure/DdsLog.h"

#include "transport/Udp.h"

#include "platform/Heap.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Converts multicast settings into locators, and whole channel policies into the presentation
// layer's filter property, against a configurator with two installed transports. The function here
// becomes the second transport's address parser: it takes what the library parses but refuses text
// with a colon. Settings own their heap strings, the fixture installs both transports and their
// routes before a test body runs, and a helper calls the conversion with common defaults. Results
// are checked by return code, locator contents and log text, which is why the log masks are
// widened first. One test needs no transport and checks the port tables and alias list building by
// themselves.
int parseDottedQuad(VEXA_Transport_Plugin *, VEXA_Transport_Address *out, const char *text)
{
    return VEXA_Transport_Address_from_string(out, text) && std::strchr(text, ':') == nullptr;
}

struct Setting {
    // An empty list names no transport, which admits all the enabled ones; a null entry is allowed
    // here so that a broken list can be built.
    std::vector<const char *> transports;
    const char *address;
    // Zero asks the conversion for the default port, computed from the domain and the well-known
    // ports.
    DDS_Long port;
};

/* A multicast settings sequence of the given settings (owned). */
struct Settings {
    DDS_TransportMulticastSettingsSeq seq = {};
    explicit Settings(const std::vector<Setting> &settings)
    {
        // The elements must exist before get can refer to them, so the length is set first.
        DDS_TransportMulticastSettingsSeq_set_length(&seq, static_cast<DDS_Long>(settings.size()));
        for (size_t i = 0; i < settings.size(); ++i) fill(get(i), settings[i]);
    }
    ~Settings() { DDS_TransportMulticastSettingsSeq_finalize(&seq); }
    DDS_TransportMulticastSettings_t *get(size_t i)
    {
        return DDS_TransportMulticastSettingsSeq_get_reference(&seq, static_cast<DDS_Long>(i));
    }
    // Static because it also fills settings nested in a channel. It overwrites the string pointers
    // without freeing what they held, so the target must be a freshly made element.
    static void fill(DDS_TransportMulticastSettings_t *s, const Setting &from)
    {
        s->receive_address = from.address != nullptr ? DDS_String_dup(from.address) : nullptr;
        s->receive_port = from.port;
        DDS_StringSeq_set_length(&s->transports, static_cast<DDS_Long>(from.transports.size()));
        for (size_t t = 0; t < from.transports.size(); ++t) {
            *DDS_StringSeq_get_reference(&s->transports, static_cast<DDS_Long>(t)) =
                from.transports[t] != nullptr ? DDS_String_dup(from.transports[t]) : nullptr;
        }
    }
};

/* Turns the infrastructure submodule's errors and warnings on. */
struct DdsMasks {
    // Both masks are read by the member initializers, which run before the constructor body
    // changes them, so these are the values to go back to.
    int saved = DDSLog_g_instrumentationMask;
    int savedSub = DDSLog_g_submoduleMask;
    DdsMasks()
    {
        // Bits are added and none cleared, so whatever logging was already on stays on.
        DDSLog_g_instrumentationMask |= JIX_LOG_BIT_EXCEPTION | JIX_LOG_BIT_WARN;
        DDSLog_g_submoduleMask |= DDS_SUBMODULE_MASK_INFRASTRUCTURE;
    }
    // Restoring in the destructor also covers a test that leaves early through a failed ASSERT.
    ~DdsMasks()
    {
        DDSLog_g_instrumentationMask = saved;
        DDSLog_g_submoduleMask = savedSub;
    }
};

class MultiChannelTest : public NetioFixture {
protected:
    // Owned by this fixture and deleted in TearDown.
    VEXA_Transport_Plugin *udpv4 = nullptr;

    void SetUp() override
    {
        // The base goes first: the configurator and worker used for the installs below are not set
        // up here.
        NetioFixture::SetUp();
        udpv4 = VEXA_Transport_UDPv4_newI(nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(udpv4, nullptr);
        // The 7 is the class id, which the tests meet again as the kind of this transport's
        // locators.
        TestTransport &udpx = makeTransport("udpx", 7, 32, 9216, 16);
        udpx.plugin->string_to_address_cEA = parseDottedQuad;
        installWithRoutes(udpv4, "udpv4");
        installWithRoutes(udpx.plugin, "udpx");
    }
    void TearDown() override
    {
        // The layers are shut down before the plugin is deleted, because the configurator has it
        // installed until then.
        shutdownLayers();
        // GoogleTest runs TearDown even when SetUp stopped at a failed ASSERT, so the plugin can
        // still be null here.
        if (udpv4 != nullptr) udpv4->delete_cEA(udpv4, nullptr);
        NetioFixture::TearDown();
    }
    // The install fills in the handle that both route calls then pass on, so it has to come first.
    void installWithRoutes(VEXA_Transport_Plugin *p, const char *aliases)
    {
        // Zero-filled, as strncpy writes no NUL after a text that uses up its whole count.
        JIXNetioAliasList list = {};
        std::strncpy(list, aliases, JIX_NETIO_ALIAS_LIST_LENGTH_MAX);
        const uint8_t net[16] = {};
        REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
        ASSERT_TRUE(JIXNetioConfigurator_installTransportPlugin(configurator, &handle, p, list,
                                                                net, worker));
        ASSERT_TRUE(JIXNetioConfigurator_addDestinationRoute(
            configurator, p->property->classid, nullptr, &handle, nullptr, worker));
        ASSERT_TRUE(JIXNetioConfigurator_addEntryportRoute(configurator, nullptr, &handle,
                                                           worker));
    }
    // By default there is room for 16 locators, the domain is 0 and the empty enabled list
    // excludes no transport. The literal "context" passed below is the prefix the expected log
    // messages start with.
    DDS_ReturnCode_t convert(Settings &s, PRESLocatorQosPolicy *out, DDS_Long capacity = 16,
                             DDS_Long domain = 0, const char *enabled = "")
    {
        return DDS_TransportMulticastSettingsSeq_to_locators(
            &s.seq, out, capacity, domain, &DDS_INTEROPERABLE_RTPS_WELL_KNOWN_PORTS, enabled,
            configurator, DDS_BOOLEAN_TRUE, worker, "context");
    }
};

TEST(MultiChannelRecords, WellKnownPortsAndAliasLists)
{
    // A default user multicast port is base + domain gain x domain + user multicast offset; with
    // this table domain 0 gives 7400 + 0 + 1 = 7401.
    const DDS_RtpsWellKnownPorts_t &i = DDS_INTEROPERABLE_RTPS_WELL_KNOWN_PORTS;
    EXPECT_EQ(std::vector<DDS_Long>({i.port_base, i.domain_id_gain, i.participant_id_gain,
                                     i.builtin_multicast_port_offset, i.builtin_unicast_port_offset,
                                     i.user_multicast_port_offset, i.user_unicast_port_offset}),
              std::vector<DDS_Long>({7400, 250, 2, 0, 10, 1, 11}));
    const DDS_RtpsWellKnownPorts_t &b = DDS_JIX_BACKWARDS_COMPATIBLE_RTPS_WELL_KNOWN_PORTS;
    EXPECT_EQ(std::vector<DDS_Long>({b.port_base, b.domain_id_gain, b.participant_id_gain,
                                     b.builtin_multicast_port_offset, b.builtin_unicast_port_offset,
                                     b.user_multicast_port_offset, b.user_unicast_port_offset}),
              std::vector<DDS_Long>({7400, 10, 1000, 2, 0, 1, 3}));
    // 128 characters is the longest list accepted. Skipping one leaves 127, and the comma and "b"
    // then make 129, one too many. The cases point into this string, so it must outlive them.
    const std::string fits(128, 'a');
    struct Case {
        std::vector<const char *> aliases;
        DDS_ReturnCode_t result;
        std::string text;
    } cases[] = {
        {{}, DDS_RETCODE_OK, ""},
        {{"udpv4"}, DDS_RETCODE_OK, "udpv4"},
        {{"udpv4", "shmem"}, DDS_RETCODE_OK, "udpv4,shmem"},
        {{fits.c_str()}, DDS_RETCODE_OK, fits},
        {{fits.c_str() + 1, "b"}, DDS_RETCODE_OUT_OF_RESOURCES, ""},
        {{"udpv4", nullptr}, DDS_RETCODE_BAD_PARAMETER, ""},
    };
    for (const Case &c : cases) {
        // Used merely as a quick way to get a string sequence; the address and port play no part
        // in the alias call.
        Settings s({{c.aliases, "x", 0}});
        char out[DDS_TRANSPORT_ALIAS_LIST_LENGTH_MAX + 1];
        EXPECT_EQ(DDS_TransportSelectionQosPolicy_AliasList_from_StringSeq(out, &s.get(0)->transports),
                  c.result)
            << c.text;
        // Checked on failure as well: the buffer starts uninitialized, so the empty text shows
        // that a refused list still leaves a terminated, empty output.
        EXPECT_EQ(std::string(out), c.text);
    }
}

TEST_F(MultiChannelTest, SettingsToLocators)
{
    DdsMasks masks;
    PRESLocatorQosPolicy out;
    {
        Settings none({});
        // A stale count, so that the 0 below proves the conversion resets it and doesn't merely
        // add to it.
        out.count = 5;
        EXPECT_EQ(convert(none, &out), DDS_RETCODE_OK);
        EXPECT_EQ(out.count, 0);
    }
    {
        /* Port 0 in domain 3: 7400 + 250 x 3 + 1. */
        Settings s({{{"udpv4"}, "239.255.0.1", 0}, {{"udpx"}, "239.255.0.2", 7401}});
        ASSERT_EQ(convert(s, &out, 16, 3), DDS_RETCODE_OK);
        ASSERT_EQ(out.count, 2);
        EXPECT_EQ(out.locators[0].kind, 1);
        EXPECT_EQ(out.locators[0].port, 8151u);
        // An IPv4 address sits in the last four of the 16 bytes, so 239 is at index 12 and the
        // final number at index 15.
        EXPECT_EQ(out.locators[0].address[12], 239);
        EXPECT_EQ(out.locators[1].kind, 7);
        EXPECT_EQ(out.locators[1].port, 7401u);
        EXPECT_EQ(out.locators[1].address[15], 2);
    }
    {
        /* Two transports admitted, room for one: the first, a warning, OK;
         * the refused address after it is not looked at. */
        Settings s({{{}, "239.255.0.1", 7401}, {{"udpv4"}, "", 0}});
        LogCapture log;
        // The empty address in the second setting would give an error if it were reached, as the
        // loop at the end of this test shows; OK therefore proves that the conversion stopped at
        // the full list.
        EXPECT_EQ(convert(s, &out, 1), DDS_RETCODE_OK);
        EXPECT_EQ(out.count, 1);
        EXPECT_TRUE(log.contains("context:too many (> 1) multicast transport locators, ignoring "
                                 "some; multicast address = \"239.255.0.1\", transports = \"\", "
                                 "enabled_transports = \"\"\n"))
            << log.text();
    }
    {
        /* A repeat adds nothing: an error when it names transports. */
        Settings named({{{"udpv4"}, "239.255.0.1", 7401}, {{"udpv4"}, "239.255.0.1", 7401}});
        LogCapture log;
        EXPECT_EQ(convert(named, &out), DDS_RETCODE_ERROR);
        // The error doesn't undo earlier work: the first setting's locator is still there.
        EXPECT_EQ(out.count, 1);
        EXPECT_TRUE(log.contains("context:no multicast locators for: multicast address = "
                                 "\"239.255.0.1\", transports = \"udpv4\", enabled_transports = "
                                 "\"\"\n"))
            << log.text();
        // The second setting names no transport, so it tries both: the udpv4 locator is a repeat
        // and is dropped, the udpx one is new, which makes two.
        Settings unnamed({{{"udpv4"}, "239.255.0.1", 7401}, {{}, "239.255.0.1", 7401}});
        EXPECT_EQ(convert(unnamed, &out), DDS_RETCODE_OK) << "udpx adds one";
        EXPECT_EQ(out.count, 2);
        // The first setting already adds both locators and the second adds none, yet this is no
        // error because it names no transport.
        Settings repeatAll({{{}, "239.255.0.1", 7401}, {{}, "239.255.0.1", 7401}});
        EXPECT_EQ(convert(repeatAll, &out), DDS_RETCODE_OK);
        EXPECT_EQ(out.count, 2);
    }
    {
        /* Enabled transports that exclude the named one: nothing, error. */
        Settings s({{{"udpv4"}, "239.255.0.1", 7401}});
        // The setting names udpv4 while the enabled list holds just udpx, so the two selections
        // have nothing in common.
        EXPECT_EQ(convert(s, &out, 16, 0, "udpx"), DDS_RETCODE_ERROR);
        EXPECT_EQ(out.count, 0);
    }
    {
        // One character over the 128 that an alias list may hold.
        const std::string longAlias(129, 'a');
        Settings tooLong({{{longAlias.c_str()}, "239.255.0.1", 7401}});
        LogCapture log;
        EXPECT_EQ(convert(tooLong, &out), DDS_RETCODE_OUT_OF_RESOURCES);
        EXPECT_EQ(out.count, 0);
        EXPECT_TRUE(log.contains("context:!determine enabled transport plugins\n")) << log.text();
        Settings nullAlias({{{nullptr}, "239.255.0.1", 7401}});
        EXPECT_EQ(convert(nullAlias, &out), DDS_RETCODE_BAD_PARAMETER);
    }
    // A missing address is treated like an empty one and is logged as "" too. The cast is needed
    // because the list must deduce a single element type, and a bare nullptr has a type of its
    // own.
    for (const char *address : {"", static_cast<const char *>(nullptr)}) {
        Settings s({{{"udpv4"}, address, 7401}});
        LogCapture log;
        EXPECT_EQ(convert(s, &out), DDS_RETCODE_ERROR);
        EXPECT_TRUE(log.contains("context:!determine multicast transport locators, multicast "
                                 "address = \"\", transports = \"udpv4\", enabled_transports = "
                                 "\"\"\n"))
            << log.text();
    }
}

TEST_F(MultiChannelTest, ChannelsToPresentationSequence)
{
    DdsMasks masks;
    DDS_MultiChannelQosPolicy policy = {};
    policy.filter_name = DDS_String_dup("DDSSQL");
    // A maximum above the length leaves one spare entry, which lets the test see how the result
    // treats channels past the length.
    DDS_ChannelSettingsSeq_set_maximum(&policy.channels, 3);
    DDS_ChannelSettingsSeq_set_length(&policy.channels, 2);
    DDS_ChannelSettings_t *first = DDS_ChannelSettingsSeq_get_reference(&policy.channels, 0);
    DDS_ChannelSettings_t *second = DDS_ChannelSettingsSeq_get_reference(&policy.channels, 1);
    first->filter_expression = DDS_String_dup("x > 1");
    first->priority = -1;
    // The second channel below leaves its transports empty, so the two channels differ in locator
    // count as well as in expression and port.
    DDS_TransportMulticastSettingsSeq_set_length(&first->multicast_settings, 1);
    Settings::fill(DDS_TransportMulticastSettingsSeq_get_reference(&first->multicast_settings, 0),
                   {{"udpv4"}, "239.255.0.1", 0});
    second->priority = 0;
    DDS_TransportMulticastSettingsSeq_set_length(&second->multicast_settings, 1);
    Settings::fill(DDS_TransportMulticastSettingsSeq_get_reference(&second->multicast_settings, 0),
                   {{}, "239.255.0.2", 7500});

    PRESLocatorFilterQosProperty dst;
    ASSERT_EQ(DDS_ChannelSettingsSeq_to_presentation_sequence(
                  &policy, &dst, 16, 1, &DDS_INTEROPERABLE_RTPS_WELL_KNOWN_PORTS, "", configurator,
                  worker),
              DDS_RETCODE_OK);
    EXPECT_EQ(dst.maximum, 3u);
    EXPECT_EQ(dst.length, 2u);
    EXPECT_STREQ(dst.filterName, "DDSSQL");
    const PRESLocatorFilterChannel &a = dst.channels[0];
    const PRESLocatorFilterChannel &b = dst.channels[1];
    EXPECT_EQ(a.priority, -1);
    EXPECT_EQ(b.priority, 0);
    // The same pointer, not a copy: the property borrows the policy's expression, so the policy
    // has to outlive it. The length counts the NUL, 5 + 1 = 6 for "x > 1".
    EXPECT_EQ(a.filterExpression.octets, reinterpret_cast<uint8_t *>(first->filter_expression));
    EXPECT_EQ(a.filterExpression.length, 6u);
    EXPECT_EQ(b.filterExpression.octets, nullptr);
    EXPECT_EQ(b.filterExpression.length, 0u);
    ASSERT_EQ(a.locators.count, 1);
    EXPECT_EQ(a.locators.locators[0].port, 7651u) << "7400 + 250 + 1";
    EXPECT_EQ(b.locators.count, 2) << "udpv4 and udpx";
    EXPECT_EQ(dst.channels[2].locators.count, 0) << "zero-filled past the length";
    // Frees the channel array alone, since the expressions it points to still belong to the
    // policy.
    JIXOsapiHeap_freeArray(dst.channels);

    /* A channel whose locators cannot be made fails the conversion. */
    DDS_String_replace(
        &DDS_TransportMulticastSettingsSeq_get_reference(&second->multicast_settings, 0)
             ->receive_address,
        "");
    LogCapture log;
    // The first channel still converts; the empty address in the second is enough to fail the
    // whole call, and the log names the inner function that failed.
    EXPECT_EQ(DDS_ChannelSettingsSeq_to_presentation_sequence(
                  &policy, &dst, 16, 1, &DDS_INTEROPERABLE_RTPS_WELL_KNOWN_PORTS, "", configurator,
                  worker),
              DDS_RETCODE_ERROR);
    EXPECT_TRUE(log.contains("DDS_ChannelSettingsSeq_to_presentation_sequence:!"
                             "DDS_TransportMulticastSettingsSeq_to_locators failure\n"))
        << log.text();
    // The array is released by the caller after a failed conversion too.
    JIXOsapiHeap_freeArray(dst.channels);

    /* No channels: nothing made. */
    DDS_ChannelSettingsSeq_set_length(&policy.channels, 0);
    EXPECT_EQ(DDS_ChannelSettingsSeq_to_presentation_sequence(
                  &policy, &dst, 16, 1, &DDS_INTEROPERABLE_RTPS_WELL_KNOWN_PORTS, "", configurator,
                  worker),
              DDS_RETCODE_OK);
    // The property is reused from the failed call, so the null pointer and zero length must have
    // been written by this one.
    EXPECT_EQ(dst.channels, nullptr);
    EXPECT_EQ(dst.length, 0u);
    // The policy is a plain struct with no owner object, so its channels and its filter name are
    // released by hand, after the last use of the borrowed expressions.
    DDS_ChannelSettingsSeq_finalize(&policy.channels);
    DDS_String_free(policy.filter_name);
}

}  // namespace
