/* PluginManagerTestSupport: a real active presentation participant over
 * UDPv4 on 127.0.0.1 with two recording services (ids 0 and 1, whose slot
 * 13 records the endpoint listener it is given), and recording PDPs and
 * EDPs whose listener slots append "<name>.<slot>" lines to one shared
 * order and whose EDP slot 4 answers as set.
 * Threads: the recorders lock their record; the threads test calls them
 * from several workers. */
#ifndef TESTS_DISCOVERY_PLUGINMANAGERTESTSUPPORT_H
#define TESTS_DISCOVERY_PLUGINMANAGERTESTSUPPORT_H

#include "discovery/DiscLog.h"
#include "discovery/PluginManager.h"

#include "presentation/ActiveParticipantFixture.h"
#include "presentation/ParticipantEvent.h"
#include "presentation/ParticipantLifecycle.h"

#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

/* One shared, locked order of listener calls. */
struct CallOrder {
    std::mutex mutex;
    std::vector<std::string> calls;
    void add(const std::string &line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(line);
    }
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }
};
extern CallOrder g_calls;

/* Orders cookie values by their first word. */
inline int RecordingPlugin_compareCookies(const void *, const DISCCookieValue *l,
                                          const DISCCookieValue *r)
{
    return l->value[0] < r->value[0] ? -1 : (l->value[0] > r->value[0] ? 1 : 0);
}

/* The recorder's settings live in the plug-in property (its name, the
 * builtin bits it reports and its answer to EDP slot 4). */
struct RecordingPluginProperty {
    char name[16];
    uint32_t bits;
    int32_t accept;
    uint8_t rest[DISC_PLUGIN_PROPERTY_SIZE - 24];
};
static_assert(sizeof(RecordingPluginProperty) == DISC_PLUGIN_PROPERTY_SIZE, "64 octets");

inline RecordingPluginProperty RecordingPlugin_property(const char *name, uint32_t bits = 0,
                                                        int32_t accept = 1)
{
    RecordingPluginProperty p;
    std::memset(&p, 0, sizeof p);
    std::strncpy(p.name, name, sizeof p.name - 1);
    p.bits = bits;
    p.accept = accept;
    return p;
}

inline const RecordingPluginProperty *RecordingPlugin_of(const void *property)
{
    return static_cast<const RecordingPluginProperty *>(property);
}

/* The listener tables: every slot records "<name>.<slot>" plus details. */
const DISCParticipantDiscoveryListener *RecordingPlugin_pdpListener();
const DISCEndpointDiscoveryListener *RecordingPlugin_edpListener();

/* The recording service of one id: its slot 13 keeps the listener. */
struct ListenerService {
    RecordingService service{"svc"};
    std::mutex mutex;
    std::vector<void *> installed; /* every listener given, NULL for removal */
    void *current = nullptr;
    ListenerService();
};

class PluginManagerFixture : public ActiveParticipantFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    /* Creates the participant (authentication off unless secure). */
    void createParticipant(bool secure = false);
    DISCPluginManager *createManager(const DISCPluginManagerProperty &property);
    /* The manager's default property with the participant's own GUID
     * prefix, in domain 0. */
    DISCPluginManagerProperty ownProperty() const
    {
        DISCPluginManagerProperty p = DISCPluginManagerProperty_default();
        p.hostId = guid.hostId;
        p.appId = guid.appId;
        p.instanceId = guid.instanceId;
        p.domainId = 0;
        return p;
    }
    void destroyManager();

    DISCParticipantDiscoveryPlugin *addPdp(const char *name, uint32_t bits = 0);
    DISCEndpointDiscoveryPlugin *addEdp(const char *name, uint32_t service = 0,
                                        int32_t accept = 1, uint32_t bits = 0);

    /* Puts a remote participant record of guid asserted by the PDPs at the
     * given positions, through the manager's cursor of w (NULL: the
     * fixture's worker). */
    REDAWeakReference placeParticipant(const MIGRtpsGuid &guid, std::vector<int> pdps,
                                       int endpointDiscoveryEnabled = 1, REDAWorker *w = nullptr,
                                       const DISCBuiltinTopicParticipantData *announcement = nullptr);
    /* Reads the record; false when absent. */
    bool readParticipant(const MIGRtpsGuid &guid, DISCRemoteParticipantRW *rw);
    int32_t cookieNodesInUse();

    MIGRtpsGuid guid = {0x0a000001, 0x0b000002, 0x0c000003, 0x1c1};
    PRESParticipant *participant = nullptr;
    DISCPluginManager *manager = nullptr;
    ListenerService services[2];
    std::vector<RecordingPluginProperty> properties;
};

/* A remote participant's announcement: domain, a 30 s lease, UDPv4
 * transport information and one locator in each metatraffic list and the
 * default unicast list, on 127.0.0.1. */
struct ParticipantAnnouncement {
    DISCBuiltinTopicParticipantParameter body;
    DISCBuiltinTopicParticipantData data;
    PRESTransportInfo transport[1] = {{1, 65507}};

    explicit ParticipantAnnouncement(const MIGRtpsGuid &guid, int32_t domain = 0)
    {
        std::memset(&body, 0, sizeof body);
        data = {};
        data.parameter = &body;
        DISCBuiltinTopicParticipantDataPluginSupport_setDefaultParameterValues(&data);
        data.guid = guid;
        body.domainId = domain;
        body.leaseDuration = {30, 0};
        body.TransportInfoSeq = {1, 1, transport};
        addLocator(&body.metatrafficUnicastLocator, 7410);
        addLocator(&body.metatrafficMulticastLocator, 7400);
        addLocator(&body.defaultUnicastLocator, 7411);
    }
    static void addLocator(PRESLocatorQosPolicy *list, uint32_t port)
    {
        JIXNetioLocator &l = list->locators[list->count++];
        std::memset(&l, 0, sizeof l);
        l.kind = 1;
        l.address[12] = 127;
        l.address[15] = 1;
        l.port = port;
    }
};

#endif
