/* The announcements made of local writers' and readers' properties: the
 * QoS a peer matches against is the endpoint's own, not the record's
 * defaults. */
#include "discovery/PluginManagerLocalEndpoint.h"
#include "presentation/PsServiceProperty.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The two GUIDs agree in their first three words, the prefix that ties an endpoint to its
// participant, and differ in the last word, the entity id. 0x1c1 is the participant's entity id in
// RTPS. The reader tests pass the same endpoint GUID as the writer tests.
const MIGRtpsGuid kParticipant = {0x7f000001u, 1u, 2u, 0x1c1u};
const MIGRtpsGuid kEndpoint = {0x7f000001u, 1u, 2u, 0x80000003u};
// The names have static storage, so the pointers put into a property stay valid however long an
// announcement made from it is read.
char gTopic[] = "A";
char gType[] = "T";

// The property starts as a copy of the writer defaults and only the fields under test are changed.
// A value found in the announcement below can therefore be traced to one assignment here.
TEST(PluginManagerLocalEndpoint, AWritersDeadlineAndReliabilityAreAnnounced)
{
    PRESPsServiceWriterProperty property = *PRESPsServiceWriterProperty_getDefault();
    property.topicName = gTopic;
    property.typeName = gType;
    // The fraction counts in units of 2^-32 s, so 0x80000000 is half a second and the deadline is
    // 3.5 s. With both words non-zero, an announcement that carried only the seconds would fail
    // the check on frac.
    property.deadline = {3, 0x80000000u};
    property.reliability.kind = 2;
    property.ownershipStrength = 7;
    DISCBuiltinTopicPublicationData data;
    // The test leaves data and the room unfilled: data.parameter is read further down, but only
    // the call can have set it. Both objects stay in scope until the last of those reads.
    DISCPluginManagerLocalPublicationRoom dataRoom;
    // This is an ASSERT because the checks after it go through data.parameter, which has no usable
    // value when the call did not succeed.
    ASSERT_EQ(1, DISCPluginManager_makeLocalPublication(&data, &dataRoom, &kParticipant, &kEndpoint,
                                                        &property));
    EXPECT_EQ(3, data.parameter->deadlineQosPolicy.period.sec);
    EXPECT_EQ(0x80000000u, data.parameter->deadlineQosPolicy.period.frac);
    EXPECT_EQ(2, data.parameter->reliabilityQosPolicy.kind);
    EXPECT_EQ(7, data.parameter->strength);
    EXPECT_STREQ("A", data.parameter->topic);
}

/* A writer answering topic queries announces the one answer session its
 * history keeps beyond the live channel, so a reader counts (and links)
 * that channel; a writer without the dispatch announces neither. */
TEST(PluginManagerLocalEndpoint, ATopicQueryWritersAnswerSessionIsAnnounced)
{
    // Each row pairs the setting with the two values expected in the announcement. With dispatch 0
    // both stay 0; with dispatch 1 the announcement is enabled with a session depth of 1.
    const struct {
        int32_t dispatch;
        int32_t enable;
        int32_t sessionDepth;
    } cases[] = {{0, 0, 0}, {1, 1, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dispatch);
        // The property is copied from the defaults in each round, so the dispatch setting of one
        // case cannot carry over into the next.
        PRESPsServiceWriterProperty property = *PRESPsServiceWriterProperty_getDefault();
        property.topicName = gTopic;
        property.typeName = gType;
        // The enable flag is the only topic query field the test sets. The depth of 1 expected in
        // the second case is not a number the test passes in.
        property.topicQueryDispatch.enable = c.dispatch;
        DISCBuiltinTopicPublicationData data;
        DISCPluginManagerLocalPublicationRoom dataRoom;
        ASSERT_EQ(1, DISCPluginManager_makeLocalPublication(&data, &dataRoom, &kParticipant,
                                                            &kEndpoint, &property));
        EXPECT_EQ(c.enable, data.parameter->topicQueryPublicationProperty.enable);
        EXPECT_EQ(c.sessionDepth, data.parameter->topicQueryPublicationProperty.sessionDepth);
    }
}

/* A writer with channels announces its locator filters (what the
 * publication plug-in writes as parameter 0x8006); one without channels,
 * or with an empty setting, announces none. */
TEST(PluginManagerLocalEndpoint, AMultiChannelWritersLocatorFiltersAreAnnounced)
{
    // The buffer's length and maximum are both sizeof expression, which counts the terminating
    // zero: six characters and the zero make 7.
    char expression[] = "x < 10";
    PRESLocatorFilterChannel channel = {};
    channel.locators.count = 1;
    channel.locators.locators[0].kind = 1;
    channel.locators.locators[0].port = 7400;
    channel.filterExpression = {sizeof expression, sizeof expression,
                                reinterpret_cast<uint8_t *>(expression)};
    // The setting points at a single channel, so its length and maximum must both be 1.
    PRESLocatorFilterQosProperty one = {};
    one.maximum = one.length = 1;
    one.channels = &channel;
    std::strcpy(one.filterName, "SQL");
    // The empty setting keeps the channel pointer and the filter name of the full one and differs
    // only in its length. This shows that the length decides whether filters are announced, not
    // the presence of a pointer.
    PRESLocatorFilterQosProperty empty = one;
    empty.length = 0;
    const struct {
        const char *what;
        const PRESLocatorFilterQosProperty *setting;
        uint32_t announced; /* channels in the announcement */
    } cases[] = {{"one channel", &one, 1}, {"no setting", nullptr, 0}, {"no channel", &empty, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        PRESPsServiceWriterProperty property = *PRESPsServiceWriterProperty_getDefault();
        property.topicName = gTopic;
        property.typeName = gType;
        // The property holds a pointer to the setting, not a copy. That is why the settings and
        // the channel are declared outside the loop, where they outlive each announcement.
        property.locatorFilter = c.setting;
        DISCBuiltinTopicPublicationData data;
        DISCPluginManagerLocalPublicationRoom dataRoom;
        ASSERT_EQ(1, DISCPluginManager_makeLocalPublication(&data, &dataRoom, &kParticipant,
                                                            &kEndpoint, &property));
        const PRESLocatorFilterQosProperty &f = data.parameter->locatorFilterQosProperty;
        EXPECT_EQ(c.announced, f.length);
        // In the two cases without a filter the length of 0 is all that is expected; the channel
        // pointer and the name are not looked at.
        if (c.announced > 0) {
            // The comparison is of addresses: the announcement refers to the caller's own channel
            // array. Whoever owns that array has to keep it alive and unchanged while the
            // announcement is in use.
            EXPECT_EQ(&channel, f.channels);
            EXPECT_STREQ("SQL", f.filterName);
        }
    }
}

/* Both announcements carry the protocol version, vendor id and product
 * version the endpoint's property holds (its record's, that is its
 * participant's). */
TEST(PluginManagerLocalEndpoint, BothAnnouncementsCarryTheEndpointsVendorAndVersion)
{
    PRESPsServiceWriterProperty w = *PRESPsServiceWriterProperty_getDefault();
    PRESPsServiceReaderProperty r = *PRESPsServiceReaderProperty_getDefault();
    // Writer and reader get the same values, so both announcements can be held against the same
    // constants.
    w.topicName = r.topicName = gTopic;
    w.typeName = r.typeName = gType;
    w.vendorId = r.vendorId = MIG_RTPS_VENDOR_ID;
    w.protocolVersion = r.protocolVersion = 0x0201;
    DISCBuiltinTopicPublicationData publication;
    DISCPluginManagerLocalPublicationRoom publicationRoom;
    ASSERT_EQ(1, DISCPluginManager_makeLocalPublication(&publication, &publicationRoom,
                                                        &kParticipant, &kEndpoint, &w));
    EXPECT_EQ(MIG_RTPS_VENDOR_ID, publication.parameter->vendorId);
    EXPECT_EQ(0x0201, publication.parameter->protocolVersion);
    // The product version is left as the defaults have it and is compared as raw bytes over its
    // whole size, which covers its parts without naming them.
    EXPECT_EQ(0, std::memcmp(&w.productVersion, &publication.parameter->productVersion,
                             sizeof w.productVersion));
    DISCBuiltinTopicSubscriptionData subscription;
    DISCPluginManagerLocalSubscriptionRoom subscriptionRoom;
    ASSERT_EQ(1, DISCPluginManager_makeLocalSubscription(&subscription, &subscriptionRoom,
                                                         &kParticipant, &kEndpoint, &r));
    EXPECT_EQ(MIG_RTPS_VENDOR_ID, subscription.parameter->vendorId);
    EXPECT_EQ(0x0201, subscription.parameter->protocolVersion);
}

TEST(PluginManagerLocalEndpoint, AReadersDeadlineAndSeparationAreAnnounced)
{
    PRESPsServiceReaderProperty property = *PRESPsServiceReaderProperty_getDefault();
    property.topicName = gTopic;
    property.typeName = gType;
    // The two durations differ, 5 s for the deadline and 1 s for the separation, so an
    // announcement that swapped them would fail.
    property.deadline = {5, 0};
    property.minimumSeparation = {1, 0};
    DISCBuiltinTopicSubscriptionData data;
    DISCPluginManagerLocalSubscriptionRoom dataRoom;
    ASSERT_EQ(1, DISCPluginManager_makeLocalSubscription(&data, &dataRoom, &kParticipant,
                                                         &kEndpoint, &property));
    EXPECT_EQ(5, data.parameter->deadlineQosPolicy.period.sec);
    EXPECT_EQ(0u, data.parameter->deadlineQosPolicy.period.frac);
    EXPECT_EQ(1, data.parameter->minimumSeparation.sec);
}

/* What a writer's and a reader's property lists and a writer's durability
 * service hold reaches their announcements: the list whole (the list's
 * writer sends only the entries to propagate), the durability service
 * with its cleanup delay, history and limits. An endpoint without
 * properties announces an empty list. */
TEST(PluginManagerLocalEndpoint, PropertyListsAndTheDurabilityServiceAreAnnounced)
{
    char name0[] = "app.shared", value0[] = "yes", name1[] = "app.local", value1[] = "no";
    // One entry is marked to propagate and the other is not. Both are expected in the
    // announcement, each with its own flag, so a list filtered at this stage would be noticed.
    PRESProperty entries[2] = {{name0, value0, 1}, {name1, value1, 0}};
    PRESPropertyQosPolicy list = {};
    list.maximum = list.length = 2;
    list.entries = entries;
    const struct {
        const char *what;
        uint32_t length;
    } cases[] = {{"two properties", 2}, {"none", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Only the length changes between the rounds. In the second one the list still has a
        // maximum of 2 and points at both entries, yet nothing may be announced.
        list.length = c.length;
        PRESPsServiceWriterProperty w = *PRESPsServiceWriterProperty_getDefault();
        PRESPsServiceReaderProperty r = *PRESPsServiceReaderProperty_getDefault();
        w.topicName = r.topicName = gTopic;
        w.typeName = r.typeName = gType;
        // Both properties receive a copy of the list structure, but the copies point at the same
        // entries array.
        w.propertyList = r.propertyList = list;
        // The cleanup delay is 4.25 s, as 0x40000000 is a quarter of 2^32. The limits checked
        // below are 20, 30 and 5 among fields set to 1, so a value copied into the wrong field
        // shows up.
        w.durabilityService.cleanupDelay = {4, 0x40000000u};
        w.durabilityService.history = {1, 0, 9};
        w.durabilityService.resourceLimits = {1, 20, 1, 1, 30, 1, 5, 1};
        DISCBuiltinTopicPublicationData publication;
        DISCPluginManagerLocalPublicationRoom publicationRoom;
        ASSERT_EQ(1, DISCPluginManager_makeLocalPublication(&publication, &publicationRoom,
                                                            &kParticipant, &kEndpoint, &w));
        DISCBuiltinTopicSubscriptionData subscription;
        DISCPluginManagerLocalSubscriptionRoom subscriptionRoom;
        ASSERT_EQ(1, DISCPluginManager_makeLocalSubscription(&subscription, &subscriptionRoom,
                                                             &kParticipant, &kEndpoint, &r));
        const PRESPropertyQosPolicy *announced[] = {&publication.parameter->propertyQosPolicy,
                                                    &subscription.parameter->propertyQosPolicy};
        for (const PRESPropertyQosPolicy *a : announced) {
            EXPECT_EQ(c.length, a->length);
            // A wrong length is reported above without ending the test, so the loop is bounded by
            // both lengths. Otherwise an announced list shorter than expected would be read past
            // its end.
            for (uint32_t i = 0; i < c.length && i < a->length; ++i) {
                EXPECT_STREQ(entries[i].name, a->entries[i].name);
                EXPECT_STREQ(entries[i].value, a->entries[i].value);
                EXPECT_EQ(entries[i].propagate, a->entries[i].propagate);
            }
        }
        // The durability service is checked in both rounds, and its expected values do not depend
        // on how many properties the list has.
        const PRESDurabilityServiceQosPolicy &d = publication.parameter->durabilityServiceQosPolicy;
        EXPECT_EQ(4, d.serviceCleanupDelay.sec);
        EXPECT_EQ(0x40000000u, d.serviceCleanupDelay.frac);
        EXPECT_EQ(1, d.history.kind);
        EXPECT_EQ(9, d.history.depth);
        EXPECT_EQ(20, d.resourceLimits.maxSamples);
        EXPECT_EQ(30, d.resourceLimits.maxInstances);
        EXPECT_EQ(5, d.resourceLimits.maxSamplesPerInstance);
    }
}

} // namespace
