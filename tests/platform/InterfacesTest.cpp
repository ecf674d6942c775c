/*
 * Checks the interface listing against the real loopback interface and against a veth pair created
 * for one test. A Listing keeps the list, state, array and count that go by address into the
 * calls, so a later call starts from what an earlier one left, and its destructor hands all four
 * back for freeing. Return values are checked together with the captured log text, since a refused
 * call and a skipped interface are told apart mainly by their messages.
 */
#include "platform/Interfaces.h"
#include "platform/HeapTestSupport.h"
#include "platform/OsapiLog.h"

#include "support/LogCapture.h"

#include "support/NetNamespaceSupport.h"
#include "OsapiLevelsSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <string>

namespace {

/* The four values of a listing, freed at the end of the test. */
struct Listing {
    struct ifaddrs *list = nullptr;
    int state = 0;
    JIXOsapiInterface *array = nullptr;
    int count = 0;
    // Runs even when an ASSERT leaves the test early. A Listing that was never filled passes 0,
    // NULL, 0, NULL, which is accepted without a warning.
    ~Listing() { JIXOsapiSocket_freeInterfaces(state, list, count, array); }

    // The family is a selector, not an AF_ constant: 1 lists IPv4, 2 lists IPv6, and 3 is refused.
    // The required flags use the translated bits checked in TranslateFlags, not the system's IFF_
    // values.
    int get(int family, unsigned requiredFlags, int reportSkipped = 0)
    {
        return JIXOsapiSocket_getInterfaces(&list, &state, &array, &count,
                                            family, requiredFlags,
                                            reportSkipped, 0);
    }
    /* The record of an IPv4 address given in dotted form, or NULL. */
    const JIXOsapiInterface *find4(const char *dotted) const
    {
        // Every address is read as sockaddr_in without a look at its family, so this is only for
        // listings made with family 1. The result points into the array and is valid only as long
        // as the array is.
        for (int i = 0; i < count; ++i) {
            const sockaddr_in *a =
                reinterpret_cast<const sockaddr_in *>(array[i].address);
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
            if (std::string(text) == dotted) return &array[i];
        }
        return nullptr;
    }
};

TEST(InterfacesTest, TranslateFlags)
{
    EXPECT_EQ(JIXOsapiSocket_translateFlags(0), 0u);
    EXPECT_EQ(JIXOsapiSocket_translateFlags(IFF_UP), 0x01u);
    EXPECT_EQ(JIXOsapiSocket_translateFlags(IFF_BROADCAST), 0x02u);
    // The bits are mapped, not copied: on Linux IFF_LOOPBACK is 0x8 but comes out as 0x04.
    EXPECT_EQ(JIXOsapiSocket_translateFlags(IFF_LOOPBACK), 0x04u);
    EXPECT_EQ(JIXOsapiSocket_translateFlags(IFF_POINTOPOINT), 0x08u);
    EXPECT_EQ(JIXOsapiSocket_translateFlags(IFF_MULTICAST), 0x10u);
    EXPECT_EQ(JIXOsapiSocket_translateFlags(IFF_RUNNING), 0x20u);
    // IFF_NOARP and IFF_PROMISC have no translated bit and are dropped, which leaves 0x01 + 0x20 =
    // 0x21.
    EXPECT_EQ(JIXOsapiSocket_translateFlags(IFF_UP | IFF_RUNNING | IFF_NOARP |
                                            IFF_PROMISC),
              0x21u);
}

TEST(InterfacesTest, BadArgumentsAreRefused)
{
    OsapiLevels levels(OSAPI_LEVELS_WARN);
    LogCapture log;
    Listing listing;
    listing.state = -1; /* NULL list but a state */
    EXPECT_EQ(listing.get(1, 0), 0);
    // The state must be consistent again, or the call would stop at the buffer check before it
    // looks at the family.
    listing.state = 0;
    EXPECT_EQ(listing.get(3, 0), 0);
    listing.count = 2; /* NULL array but a capacity */
    EXPECT_EQ(listing.get(1, 0), 0);
    EXPECT_EQ(listing.get(2, 0), 0);
    // With the count back at 0, the next two calls are refused for their null pointers and not for
    // the size.
    listing.count = 0;
    EXPECT_EQ(JIXOsapiSocket_getInterfaces(nullptr, &listing.state,
                                           &listing.array, &listing.count, 1,
                                           0, 0, 0),
              0);
    EXPECT_EQ(JIXOsapiInterfaces_getIPv6Interfaces(
                  AF_INET6, &listing.list, nullptr, &listing.array,
                  &listing.count, 0, 0, 0),
              0);
    // Six refused calls give six lines, in call order.
    EXPECT_EQ(log.text(),
              "JIXOsapiInterfaces_getInterfaces:!inconsistent buffer size\n"
              "JIXOsapiInterfaces_getInterfaces:!family not supported\n"
              "JIXOsapiInterfaces_getIPv4Interfaces:!Invalid input. NULL "
              "buffers but size non zero\n"
              "JIXOsapiInterfaces_getIPv6Interfaces:!Invalid input. NULL "
              "buffers but size non zero\n"
              "JIXOsapiInterfaces_getIPv4Interfaces:!Invalid input "
              "parameters\n"
              "JIXOsapiInterfaces_getIPv6Interfaces:!Invalid input "
              "parameters\n");
}

TEST(InterfacesTest, LoopbackIsListedAndTheArrayIsReused)
{
    Listing listing;
    ASSERT_EQ(listing.get(1, 0x21), 1);
    // State -1 goes with a list made by a listing call; state 0 goes with no list. Freeing depends
    // on this pairing.
    EXPECT_EQ(listing.state, -1);
    ASSERT_NE(listing.list, nullptr);
    const JIXOsapiInterface *lo = listing.find4("127.0.0.1");
    ASSERT_NE(lo, nullptr);
    EXPECT_STREQ(lo->name, "lo");
    EXPECT_EQ(lo->index, if_nametoindex("lo"));
    EXPECT_EQ(lo->address->sa_family, AF_INET);
    // 0x25 is 0x01 + 0x04 + 0x20. Masking lets other flags be set without failing the test.
    EXPECT_EQ(lo->flags & 0x25u, 0x25u) << "UP, LOOPBACK, RUNNING";

    /* A second listing with room enough keeps the array and replaces the
     * list without complaint. */
    JIXOsapiInterface *const before = listing.array;
    const int count = listing.count;
    OsapiLevels levels(OSAPI_LEVELS_WARN);
    LogCapture log;
    ASSERT_EQ(listing.get(1, 0x21), 1);
    EXPECT_EQ(listing.array, before);
    EXPECT_EQ(listing.count, count);
    EXPECT_EQ(log.text(), "");
}

TEST(InterfacesTest, FailedArrayAllocationLeavesAnEmptyListing)
{
    Listing listing;
    // Makes the first allocation from here fail. The call with 0 below ends this, so the retry at
    // the end can succeed.
    JIXOsapiHeapTestSupport_failNthAllocation(1);
    LogCapture log;
    EXPECT_EQ(listing.get(1, 0), 0);
    JIXOsapiHeapTestSupport_failNthAllocation(0);
    // All four values are as they were before the call, so the same Listing can be used again and
    // freed.
    EXPECT_EQ(listing.array, nullptr);
    EXPECT_EQ(listing.count, 0);
    EXPECT_EQ(listing.list, nullptr);
    EXPECT_EQ(listing.state, 0);
    EXPECT_TRUE(log.contains("JIXOsapiInterfaces_getIPv4Interfaces:!malloc "))
        << log.text();
    EXPECT_EQ(listing.get(1, 0), 1) << "the listing recovers";
}

TEST(InterfacesTest, FreeingAListNotMadeHereWarns)
{
    OsapiLevels levels(OSAPI_LEVELS_WARN);
    struct ifaddrs *list = nullptr;
    ASSERT_EQ(getifaddrs(&list), 0);
    LogCapture log;
    // The list comes straight from getifaddrs, so it lacks the state -1 of a listing and draws the
    // warning. The second call, with nothing to free, adds no line.
    JIXOsapiSocket_freeInterfaces(0, list, 0, nullptr);
    JIXOsapiSocket_freeInterfaces(0, nullptr, 0, nullptr);
    EXPECT_EQ(log.text(), "JIXOsapiSocket_freeInterfaces:!wrong buffer size\n");
}

TEST(InterfacesTest, SkipRulesOfBothFamiliesInANamespace)
{
    // The blocks share jx0 and depend on their order: it is down for the first two, up without
    // carrier for the next two, and deleted in the last.
    JIX_IN_NET_NAMESPACE([] {
        /* jx0 has addresses but is down (no carrier either). */
        ASSERT_TRUE(netns::ip("link add jx0 type veth peer name jx1"));
        ASSERT_TRUE(netns::ip("addr add 10.77.0.1/24 dev jx0"));
        // With nodad the address skips duplicate address detection and is usable at once.
        ASSERT_TRUE(netns::ip("-6 addr add 2001:db8::77/64 dev jx0 nodad"));
        OsapiLevels levels(OSAPI_LEVELS_WARN);
        {
            Listing all;
            ASSERT_EQ(all.get(1, 0), 1);
            const JIXOsapiInterface *down = all.find4("10.77.0.1");
            ASSERT_NE(down, nullptr);
            EXPECT_STREQ(down->name, "jx0");
            EXPECT_EQ(down->flags & 0x01u, 0u) << "not UP";
            EXPECT_EQ(down->index, if_nametoindex("jx0"));
        }
        {
            LogCapture log;
            Listing upOnly;
            // 0x21 asks for UP and RUNNING, so jx0 is left out, and reportSkipped 1 logs it by
            // name. Its peer jx1 was given no address and adds no line.
            ASSERT_EQ(upOnly.get(1, 0x21, 1), 1);
            EXPECT_EQ(upOnly.find4("10.77.0.1"), nullptr);
            EXPECT_NE(upOnly.find4("127.0.0.1"), nullptr);
            EXPECT_EQ(log.text(),
                      "JIXOsapiInterfaces_getIPv4Interfaces:skipped jx0\n");
        }
        {
            /* Up without carrier: not RUNNING, skipped by its address even
             * when skips are not reported. */
            ASSERT_TRUE(netns::ip("link set jx0 up"));
            LogCapture log;
            Listing running;
            ASSERT_EQ(running.get(1, 0x21, 0), 1);
            EXPECT_EQ(running.find4("10.77.0.1"), nullptr);
            EXPECT_EQ(log.text(),
                      "JIXOsapiInterfaces_getIPv4Interfaces:skipped "
                      "10.77.0.1\n");
            Listing upIsEnough;
            // Asking for 0x01 alone accepts the same interface, which shows that the missing
            // RUNNING flag caused the skip above.
            ASSERT_EQ(upIsEnough.get(1, 0x01, 0), 1);
            EXPECT_NE(upIsEnough.find4("10.77.0.1"), nullptr);
        }
        {
            LogCapture log;
            Listing six;
            ASSERT_EQ(six.get(2, 0x21, 1), 1);
            int found = 0;
            for (int i = 0; i < six.count; ++i) {
                EXPECT_EQ(six.array[i].address->sa_family, AF_INET6);
                EXPECT_STRNE(six.array[i].name, "jx0");
                ++found;
            }
            EXPECT_GE(found, 1) << "::1 on lo";
            EXPECT_TRUE(log.contains(
                "JIXOsapiInterfaces_getIPv6Interfaces:skipped jx0\n"))
                << log.text();
        }
        {
            // Without jx0 and ::1 no IPv6 address is left. The call still returns 1, so an empty
            // listing is a success with count 0, not a failure.
            ASSERT_TRUE(netns::ip("link del jx0"));
            ASSERT_TRUE(netns::ip("-6 addr del ::1/128 dev lo"));
            Listing none;
            ASSERT_EQ(none.get(2, 0), 1);
            EXPECT_EQ(none.count, 0);
        }
    });
}

}  // namespace
