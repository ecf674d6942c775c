/* The announcements made of local writers' and readers' properties: the
 * QoS a peer matches against is the endpoint's own, not the record's
 * defaults. */
#include "discovery/PluginManagerLocalEndpoint.h"
#include "presentation/PsServiceProperty.h"

#include <gtest/gtest.h>

namespace {

const MIGRtpsGuid kParticipant = {0x7f000001u, 1u, 2u, 0x1c1u};
const MIGRtpsGuid kEndpoint = {0x7f000001u, 1u, 2u, 0x80000003u};
char gTopic[] = "A";
char gType[] = "T";

TEST(PluginManagerLocalEndpoint, AWritersDeadlineAndReliabilityAreAnnounced)
{
    PRESPsServiceWriterProperty property = *PRESPsServiceWriterProperty_getDefault();
    property.topicName = gTopic;
    property.typeName = gType;
    property.deadline = {3, 0x80000000u};
    property.reliability.kind = 2;
    property.ownershipStrength = 7;
    DISCBuiltinTopicPublicationData data;
    ASSERT_EQ(1, DISCPluginManager_makeLocalPublication(&data, &kParticipant, &kEndpoint, &property));
    EXPECT_EQ(3, data.parameter->deadlineQosPolicy.period.sec);
    EXPECT_EQ(0x80000000u, data.parameter->deadlineQosPolicy.period.frac);
    EXPECT_EQ(2, data.parameter->reliabilityQosPolicy.kind);
    EXPECT_EQ(7, data.parameter->strength);
    EXPECT_STREQ("A", data.parameter->topic);
    DISCPluginManager_finalizeLocalPublication(&data);
}

TEST(PluginManagerLocalEndpoint, AReadersDeadlineAndSeparationAreAnnounced)
{
    PRESPsServiceReaderProperty property = *PRESPsServiceReaderProperty_getDefault();
    property.topicName = gTopic;
    property.typeName = gType;
    property.deadline = {5, 0};
    property.minimumSeparation = {1, 0};
    DISCBuiltinTopicSubscriptionData data;
    ASSERT_EQ(1, DISCPluginManager_makeLocalSubscription(&data, &kParticipant, &kEndpoint,
                                                         &property));
    EXPECT_EQ(5, data.parameter->deadlineQosPolicy.period.sec);
    EXPECT_EQ(0u, data.parameter->deadlineQosPolicy.period.frac);
    EXPECT_EQ(1, data.parameter->minimumSeparation.sec);
    DISCPluginManager_finalizeLocalSubscription(&data);
}

} // namespace
