/* An endpoint announcement speaks only for the participant of the
 * announcer that wrote it. The simple endpoint discovery plug-in on a real
 * participant and publication service (the discovery assembly) knows two
 * remote participants, the sender and the named one; the detectors are fed
 * announcements, disposals and unregistrations of the named participant's
 * endpoints, each with the sample information a detector lends (its
 * publication handle the GUID of the remote announcer that wrote it). What
 * the sender writes of the named participant's endpoints must change
 * nothing, in the manager's tables nor in the service; what the named
 * participant writes itself goes through. */
#include "DiscoveryAssembly.h"

#include "discovery/DiscBuiltinTopicPublicationDataPlugin.h"
#include "discovery/DiscBuiltinTopicSubscriptionDataPlugin.h"
#include "discovery/DiscLog.h"

#include "presentation/PsServiceImpl.h"
#include "presentation/RemoteParticipantAssert.h"
#include "presentation/RemoteParticipantTestSupport.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

/* The sender and the participant whose endpoints it names. */
constexpr MIGRtpsGuid kSender = {0x0a000002, 0x22, 0x33, 0x1c1};
constexpr MIGRtpsGuid kNamed = {0x0a000003, 0x44, 0x55, 0x1c1};

MIGRtpsGuid endpointOf(const MIGRtpsGuid &participant, uint32_t oid)
{
    return {participant.hostId, participant.appId, participant.instanceId, oid};
}

/* The information a detector lends with a sample the announcer oid of
 * participant wrote. */
PRESLoanedSampleInfo infoFrom(const MIGRtpsGuid &participant, uint32_t announcerOid,
                              int32_t instanceState)
{
    PRESLoanedSampleInfo info;
    std::memset(&info, 0, sizeof info);
    info.instanceState = instanceState;
    info.sourceTimestampSec = 5;
    const uint32_t words[4] = {participant.hostId, participant.appId, participant.instanceId,
                               announcerOid};
    for (int i = 0; i < 16; ++i) {
        info.publicationHandle.value[i] = static_cast<uint8_t>(words[i / 4] >> (24 - 8 * (i % 4)));
    }
    info.publicationHandle.length = 16;
    info.publicationHandle.isValid = 1;
    return info;
}

/* A publication or subscription announcement of guid (body from the
 * plug-in's heap). */
struct Announced {
    DISCBuiltinTopicPublicationData publication = {};
    DISCBuiltinTopicSubscriptionData subscription = {};
    explicit Announced(const MIGRtpsGuid &guid)
    {
        EXPECT_EQ(1,
                  DISCBuiltinTopicPublicationDataPluginSupport_initializeData_ex(&publication, 1));
        EXPECT_EQ(
            1, DISCBuiltinTopicSubscriptionDataPluginSupport_initializeData_ex(&subscription, 1));
        publication.guid = guid;
        subscription.guid = guid;
        std::strcpy(publication.parameter->topic, "A");
        std::strcpy(publication.parameter->typeName, "T");
        std::strcpy(subscription.parameter->topic, "A");
        std::strcpy(subscription.parameter->typeName, "T");
    }
    ~Announced()
    {
        DISCBuiltinTopicPublicationDataPluginSupport_finalizeData_ex(&publication, 1);
        DISCBuiltinTopicSubscriptionDataPluginSupport_finalizeData_ex(&subscription, 1);
    }
    void *of(uint32_t kind)
    {
        return kind == DISC_BUILTIN_TOPIC_KIND_PUBLICATION ? static_cast<void *>(&publication)
                                                           : static_cast<void *>(&subscription);
    }
};

}  // namespace

class ForeignEndpointAnnouncementTest : public DiscoveryAssembly {
protected:
    void SetUp() override
    {
        DiscoveryAssembly::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NE(nullptr, createSedp(sedpProperty()));
        for (const MIGRtpsGuid &prefix : {kSender, kNamed}) {
            Announcement a;
            int reason = 0;
            ASSERT_EQ(1, PRESParticipant_assertRemoteParticipant(participant, &reason, &a.property,
                                                                 &prefix, &a.property, worker));
        }
    }

    /* Hands the detector of kind one sample of endpoint, written by the
     * announcer of writerParticipant. */
    int feed(uint32_t kind, const MIGRtpsGuid &endpoint, const MIGRtpsGuid &writerParticipant,
             int32_t instanceState)
    {
        const uint32_t announcer = kind == DISC_BUILTIN_TOPIC_KIND_PUBLICATION
                                       ? DISC_SEDP_PUBLICATION_ANNOUNCER_OID
                                       : DISC_SEDP_SUBSCRIPTION_ANNOUNCER_OID;
        const PRESLoanedSampleInfo info = infoFrom(writerParticipant, announcer, instanceState);
        const JIXNtpTime now = {7, 0};
        Announced sample(endpoint);
        return DISCSimpleEndpointDiscoveryPlugin_handleDetectorSample(
            sedp, kind, &endpoint,
            instanceState == PRES_INSTANCE_STATE_ALIVE ? sample.of(kind) : nullptr, &info, now,
            worker);
    }

    /* Whether the service holds guid as a remote endpoint. */
    bool inService(const MIGRtpsGuid &guid)
    {
        const std::vector<MIGRtpsGuid> all = remoteEndpoints();
        return std::any_of(all.begin(), all.end(), [&](const MIGRtpsGuid &g) {
            return std::memcmp(&g, &guid, sizeof g) == 0;
        });
    }
};

/* A sender's announcement, disposal or unregistration of an endpoint of
 * another known participant is dropped with a warning: it neither
 * asserts the endpoint nor takes away the one its own participant
 * announced. The named participant's own announcements still assert,
 * dispose and unregister. */
TEST_F(ForeignEndpointAnnouncementTest, AnnouncementsOfAnotherParticipantsEndpointsChangeNothing)
{
    struct Case {
        const char *name;
        uint32_t kind;
        uint32_t oid;
    };
    const Case cases[] = {
        {"publication", DISC_BUILTIN_TOPIC_KIND_PUBLICATION, 0x102},
        {"subscription", DISC_BUILTIN_TOPIC_KIND_SUBSCRIPTION, 0x107},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const MIGRtpsGuid named = endpointOf(kNamed, c.oid);
        const MIGRtpsGuid other = endpointOf(kNamed, c.oid + 0x100);
        {
            SCOPED_TRACE("the sender announces an endpoint of the named participant");
            ScopedLogMasks<DISCLog_getBitmaps, DISCLog_setBitmaps> masks{0xFFFF, 0x3};
            LogCapture log;
            EXPECT_EQ(1, feed(c.kind, other, kSender, PRES_INSTANCE_STATE_ALIVE));
            EXPECT_TRUE(log.contains(std::string(c.name) +
                                     " of another participant's endpoint (ignored): "))
                << log.text();
            EXPECT_FALSE(inManager(c.kind, other)) << log.text();
            EXPECT_FALSE(inService(other)) << log.text();
        }
        ASSERT_EQ(1, feed(c.kind, named, kNamed, PRES_INSTANCE_STATE_ALIVE));
        ASSERT_TRUE(inManager(c.kind, named)) << "the participant's own announcement";
        ASSERT_TRUE(inService(named));
        for (int32_t state :
             {PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED, PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS}) {
            SCOPED_TRACE(state == PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED
                             ? "the sender disposes it"
                             : "the sender unregisters it");
            LogCapture log;
            EXPECT_EQ(1, feed(c.kind, named, kSender, state));
            EXPECT_TRUE(inManager(c.kind, named)) << log.text();
            EXPECT_TRUE(inService(named)) << log.text();
        }
        {
            SCOPED_TRACE("the named participant disposes it itself");
            EXPECT_EQ(1, feed(c.kind, named, kNamed, PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED));
            EXPECT_FALSE(inManager(c.kind, named));
        }
    }
    waitForEvents();
}
