/* A remote endpoint's re-assertion in the publication service that fails
 * part way, on real participants over UDPv4 on 127.0.0.1: the locator
 * ping channel's destinations follow the locators the endpoint's record
 * holds once it is asserted again, so neither the pings nor the
 * endpoint's removal go by locators it no longer has. */
#include "LocatorPingChannelFixture.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace {

using namespace locatorping;

/* The endpoints' participant, another vendor's (no service request
 * pair), pinged at one default unicast locator. */
void assertOwner(ChannelSide *s, const MIGRtpsGuid &prefix, const JIXNetioLocator &locator)
{
    Announcement owner;
    PRESParticipantProperty &q = owner.property;
    q.discoverySettings.vendorBuiltinEndpointMask = 0x8;
    q.metatrafficUnicastLocators.count = 0;
    q.metatrafficMulticastLocators.count = 0;
    q.defaultUnicastLocators.count = 1;
    q.defaultUnicastLocators.locators[0] = locator;
    q.defaultMulticastLocators.count = 0;
    int reason = 0;
    ASSERT_EQ(1, PRESParticipant_assertRemoteParticipant(s->participant, &reason, &q, &prefix, &q,
                                                         s->worker));
}

void setList(PRESLocatorQosPolicy *list, std::initializer_list<JIXNetioLocator> locators)
{
    list->count = 0;
    for (const JIXNetioLocator &l : locators) list->locators[list->count++] = l;
}

/* Endpoints of one participant, another vendor's, pinged at its default
 * unicast locator; a second endpoint (a writer) holds one locator the
 * swept endpoints keep throughout. */
class LocatorPingEndpointFailure : public LocatorPingChannelTwoParticipants {
protected:
    static constexpr MIGRtpsGuid kOwner = {0x7f0000f1, 4, 4, 0};

    void SetUp() override
    {
        LocatorPingChannelTwoParticipants::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        channel = open(a, ms(100000), ms(100000));
        ASSERT_NE(nullptr, channel);
        assertOwner(a, kOwner, participantLocator);
        ASSERT_FALSE(HasFatalFailure());
        PRESParticipant_setBuiltinRemoteWriterDefaults(&keeper);
        keeper.topic = "PingFailureTopic";
        keeper.typeName = "PingFailureType";
        keeper.unicastLocator.derived = 0;
        setList(&keeper.unicastLocator.locators, {shared});
        int reason = 0;
        ASSERT_EQ(1, PRESPsService_assertRemoteEndpoint(&a->service->base, &reason, &keeperGuid,
                                                        &keeper, a->worker));

        PRESParticipant_setBuiltinRemoteReaderDefaults(&readerBefore);
        readerBefore.topic = keeper.topic;
        readerBefore.typeName = keeper.typeName;
        readerBefore.unicastLocator.derived = 0;
        setList(&readerBefore.unicastLocator.locators, {shared, old[0]});
        setList(&readerBefore.multicastLocator, {old[1]});
        readerAfter = readerBefore;
        setList(&readerAfter.unicastLocator.locators, {shared, moved[0], moved[1]});
        setList(&readerAfter.multicastLocator, {moved[2], moved[3]});
        writerBefore = keeper;
        setList(&writerBefore.unicastLocator.locators, {shared, old[0], old[1]});
        writerAfter = keeper;
        setList(&writerAfter.unicastLocator.locators,
                {shared, moved[0], moved[1], moved[2], moved[3]});
    }

    void TearDown() override
    {
        if (channel != nullptr) {
            int reason = 0;
            EXPECT_EQ(1, PRESPsService_removeRemoteEndpoint(&a->service->base, &reason, &keeperGuid,
                                                            a->worker));
            a->waitForEvents();
            EXPECT_EQ(0, destinationCountOf(channel, shared, a->worker).first);
        }
        LocatorPingChannelTwoParticipants::TearDown();
    }

    /* participant, shared, old..., moved... */
    std::vector<int32_t> counts()
    {
        std::vector<int32_t> n = {destinationCountOf(channel, participantLocator, a->worker).first,
                                  destinationCountOf(channel, shared, a->worker).first};
        for (const JIXNetioLocator &l : old) {
            n.push_back(destinationCountOf(channel, l, a->worker).first);
        }
        for (const JIXNetioLocator &l : moved) {
            n.push_back(destinationCountOf(channel, l, a->worker).first);
        }
        return n;
    }

    /* Asserts an endpoint of kind objectKind (the object id's low octet)
     * as before, then as after with every
     * allocation of the calling thread failing in turn; whatever step
     * fails, the endpoint's next announcement (after again) leaves the
     * channel counting its new locators once each and its old ones not at
     * all, and its removal gives back exactly those. */
    void sweep(const char *name, uint32_t objectKind, const void *before, const void *after)
    {
        const std::vector<int32_t> whole = {1, 2, 0, 0, 1, 1, 1, 1};
        const std::vector<int32_t> gone = {1, 1, 0, 0, 0, 0, 0, 0};
        int reason = 0;
        int failures = 0;
        int pingFailures = 0; /* steps that failed at the ping destinations */
        uint32_t entity = 0x80000100;
        for (jixtest::AllocationFailureSweep sweep(name, 100000, jixtest::SweptThreads::Calling);
             sweep.next(); entity += 0x100) {
            const MIGRtpsGuid g = {kOwner.hostId, kOwner.appId, kOwner.instanceId,
                                   entity | objectKind};
            ASSERT_EQ(1, PRESPsService_assertRemoteEndpoint(&a->service->base, &reason, &g, before,
                                                            a->worker))
                << name;
            {
                LogCapture quiet;
                sweep.arm();
                PRESPsService_assertRemoteEndpoint(&a->service->base, &reason, &g, after,
                                                   a->worker);
                if (!sweep.disarm()) ++failures;
                if (quiet.contains("Failed to assert remote endpoint destinations")) ++pingFailures;
            }
            LogCapture log;
            EXPECT_EQ(1, PRESPsService_assertRemoteEndpoint(&a->service->base, &reason, &g, after,
                                                            a->worker))
                << name << " step " << sweep.step() << ": " << log.text();
            EXPECT_EQ(whole, counts()) << name << " step " << sweep.step();
            ASSERT_EQ(1,
                      PRESPsService_removeRemoteEndpoint(&a->service->base, &reason, &g, a->worker))
                << name << " step " << sweep.step() << ": " << log.text();
            a->waitForEvents();
            EXPECT_EQ(gone, counts()) << name << " step " << sweep.step() << " after the removal";
            EXPECT_FALSE(log.contains("destination"))
                << name << " step " << sweep.step() << ": " << log.text();
        }
        EXPECT_GT(failures, 0) << name;
        EXPECT_GT(pingFailures, 0) << name;
    }

    PRESLocatorPingChannel *channel = nullptr;
    const JIXNetioLocator participantLocator = linkwriter::socketLocator(7721);
    const JIXNetioLocator shared = linkwriter::socketLocator(7722);
    const JIXNetioLocator old[2] = {linkwriter::socketLocator(7723),
                                    linkwriter::socketLocator(7724)};
    const JIXNetioLocator moved[4] = {
        linkwriter::socketLocator(7725), linkwriter::socketLocator(7726),
        linkwriter::socketLocator(7727), linkwriter::socketLocator(7728)};
    const MIGRtpsGuid keeperGuid = {kOwner.hostId, kOwner.appId, kOwner.instanceId, 0x800001c2};
    PRESPsServiceRemoteWriterProperty keeper;
    PRESPsServiceRemoteReaderProperty readerBefore;
    PRESPsServiceRemoteReaderProperty readerAfter;
    PRESPsServiceRemoteWriterProperty writerBefore;
    PRESPsServiceRemoteWriterProperty writerAfter;
};

/* Each sweep in a fixture of its own: the destination list's pool keeps
 * what it grew to, and a second sweep would not reach its failures. */
TEST_F(LocatorPingEndpointFailure, AKnownReadersFailedMoveIsMadeWholeByItsNextAnnouncement)
{
    sweep("known reader", 0x07, &readerBefore, &readerAfter);
}

TEST_F(LocatorPingEndpointFailure, AKnownWritersFailedMoveIsMadeWholeByItsNextAnnouncement)
{
    sweep("known writer", 0x02, &writerBefore, &writerAfter);
}

}  // namespace
