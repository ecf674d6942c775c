/* Two links of the road between announcements and their peers, each
 * found missing by the interoperation test with an independent peer: the
 * local participant data the manager hands the participant plug-ins
 * carries the participant's four locator lists (a peer knows no address
 * for its endpoint discovery otherwise), and the endpoint discovery
 * detectors hear of their samples through the service's data-available
 * dispatch (their group asks for data on readers without a listener). */
#include "DiscoveryAssembly.h"
#include "PluginManagerTestSupport.h"

#include "discovery/SimpleEndpointDiscovery.h"

#include "presentation/CursorTestSupport.h"
#include "presentation/PsServiceMatching.h"

#include "netio/NetioTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

/* What the capturing participant plug-in's slot 2 received. */
DISCBuiltinTopicParticipantParameter g_announced;
int g_enabledCalls = 0;

void captureEnabled(const DISCParticipantDiscoveryListener *, DISCParticipantDiscoveryPlugin *,
                    const DISCBuiltinTopicParticipantData *data, void *, REDAWorker *)
{
    ++g_enabledCalls;
    if (data != nullptr && data->parameter != nullptr) g_announced = *data->parameter;
}

bool sameLocators(const PRESLocatorQosPolicy &a, const PRESLocatorQosPolicy &b)
{
    if (a.count != b.count) return false;
    for (int32_t i = 0; i < a.count; ++i) {
        if (a.locators[i].kind != b.locators[i].kind || a.locators[i].port != b.locators[i].port ||
            std::memcmp(a.locators[i].address, b.locators[i].address, 16) != 0) {
            return false;
        }
    }
    return true;
}

PRESLocatorQosPolicy listOf(std::initializer_list<JIXNetioLocator> locators)
{
    PRESLocatorQosPolicy l = {};
    for (const JIXNetioLocator &x : locators) l.locators[l.count++] = x;
    return l;
}

}  // namespace

class LocalParticipantDataTest : public PluginManagerFixture {};

/* Each of the four lists of the participant's property reaches the
 * participant plug-in as given (two locators, one, none, two). */
TEST_F(LocalParticipantDataTest, TheAnnouncementCarriesTheParticipantsLocators)
{
    createParticipant();
    ASSERT_NE(nullptr, participant);
    PRESParticipantProperty &q = participant->property;
    q.metatrafficUnicastLocators = listOf({locatorInfo(1, 127, 0, 0, 1, 7410).locator,
                                           locatorInfo(1, 127, 0, 0, 2, 7412).locator});
    q.defaultUnicastLocators = listOf({locatorInfo(1, 127, 0, 0, 1, 7411).locator});
    q.metatrafficMulticastLocators = listOf({});
    q.defaultMulticastLocators = listOf({locatorInfo(1, 239, 255, 0, 1, 7401).locator,
                                         locatorInfo(1, 239, 255, 0, 2, 7401).locator});
    ASSERT_NE(nullptr, createManager(ownProperty()));
    static DISCParticipantDiscoveryListener capturing = *RecordingPlugin_pdpListener();
    capturing.onAfterLocalParticipantEnabled = captureEnabled;
    properties.push_back(RecordingPlugin_property("c"));
    ASSERT_NE(nullptr, DISCPluginManager_registerParticipantDiscoveryPlugin(
                           manager, &capturing, &properties.back(), worker));
    g_enabledCalls = 0;
    std::memset(&g_announced, 0, sizeof g_announced);

    DISCPluginManager_onAfterLocalParticipantEnabled(&manager->_localParticipantConfigListener, &guid,
                                                     &q, worker);
    ASSERT_EQ(1, g_enabledCalls);
    EXPECT_TRUE(sameLocators(q.metatrafficUnicastLocators, g_announced.metatrafficUnicastLocator));
    EXPECT_TRUE(sameLocators(q.defaultUnicastLocators, g_announced.defaultUnicastLocator));
    EXPECT_TRUE(sameLocators(q.metatrafficMulticastLocators,
                             g_announced.metatrafficMulticastLocator));
    EXPECT_TRUE(sameLocators(q.defaultMulticastLocators, g_announced.defaultMulticastLocator));
    EXPECT_EQ(2u, g_announced.metatrafficUnicastLocator.count);
}

namespace {

std::atomic<int> g_detectorCalls{0};

void countDataAvailable(PRESPsReaderListener *, PRESPsReader *, REDAWorker *) { ++g_detectorCalls; }

}  // namespace

class EndpointDetectorNotificationTest : public DiscoveryAssembly {};

/* A sample's data available on either detector reaches the detector's own
 * listener (taken, so nothing stays pending), not the group's data on
 * readers that no listener serves. */
TEST_F(EndpointDetectorNotificationTest, EachDetectorHearsOfItsData)
{
    ASSERT_NE(nullptr, createSedp(sedpProperty()));
    for (DISCSimpleEndpointDiscoveryDetectorListener *l :
         {&sedp->_publicationDetectorListener, &sedp->_subscriptionDetectorListener}) {
        l->base.onDataAvailable = countDataAvailable;
    }
    for (uint32_t oid : {0x000003c7u, 0x000004c7u}) {
        SCOPED_TRACE(oid);
        g_detectorCalls = 0;
        bool found = false;
        REDACursor *c = PRESTest_startCursor(service->readerCursor[0], "t", worker);
        ASSERT_NE(nullptr, c);
        REDACursor_gotoTopFnc(c);
        while (!found && REDACursor_gotoNextFnc(c)) {
            const auto *key = static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKeyFnc(c));
            if (key->endpointOid != oid) continue;
            auto *rw = static_cast<PRESPsServiceReaderRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
            ASSERT_NE(nullptr, rw);
            EXPECT_EQ(1, rw->groupNotNotified);
            PRESPsService_deliverDataAvailable(service, rw, worker);
            EXPECT_EQ(0, rw->reader.dataAvailablePending) << "taken by the detector's listener";
            REDACursor_finishReadWriteArea(c);
            found = true;
        }
        REDACursor_finish(c);
        EXPECT_TRUE(found);
        EXPECT_EQ(1, g_detectorCalls.load());
    }
}
