/* DiscoveryAssembly: discovery put together on a real presentation
 * participant as the participant's own services will: the participant
 * and its publication service (UDPv4 on 127.0.0.1), the plug-in manager
 * on the participant's table area, then the simple endpoint discovery
 * with that same area for both builtin groups (a group area of a higher
 * level would invert the lock order of the detectors' callbacks), then
 * the participant's enable slot of the plug-ins.
 * Deletion goes in reverse: the remote endpoints removed (the detectors'
 * listeners hear of it while plug-in and manager exist), the service's
 * records, the topics and types, then the facade's threads stopped, the
 * manager shut down and deleted, the service, the participant, and last
 * the plug-in. The service cannot destroy its groups and endpoints yet,
 * so their records go back through the fixture's release functions.
 * Threads: the test's, beside the facade's threads, which may reach the
 * manager and the plug-ins until they are stopped. */
#ifndef TESTS_DISCOVERY_DISCOVERYASSEMBLY_H
#define TESTS_DISCOVERY_DISCOVERYASSEMBLY_H

#include "discovery/PluginManager.h"
#include "discovery/SimpleEndpointDiscovery.h"

#include "presentation/PsServiceEndpointFixture.h"

#include <vector>

class DiscoveryAssembly : public PsServiceEndpointFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    /* The plug-in's property as the participant fills it: its prefix and
     * service, the service property's limits. */
    DISCSimpleEndpointDiscoveryPluginProperty sedpProperty() const;
    /* Creates the plug-in (kept in sedp). Returns: it, or NULL. */
    DISCSimpleEndpointDiscoveryPlugin *createSedp(const DISCSimpleEndpointDiscoveryPluginProperty &p);

    /* Gives the topic's type the value type's operations (one 32-bit
     * value after the encapsulation, keyless), so a user writer's history
     * serializes and a user reader's queue takes and deserializes. */
    static void useValueType(PRESTypePlugin *type);

    /* The GUIDs of the service's records of the table of slot, in key
     * order (a cursor that cannot start fails the test, PRESTest_guidsOf). */
    std::vector<MIGRtpsGuid> guidsOf(REDACursorPerWorker *slot);
    /* The service's remote writer and reader GUIDs of kind (the low six
     * bits of the object id decide), in key order. */
    std::vector<MIGRtpsGuid> remoteEndpoints();

    /* A writer's last available sequence number (its first session), or
     * -1 when the writer has no history. */
    int64_t lastSn(PRESPsWriter *writer);

    /* Destroys every topic (their endpoints' records released before) and
     * unregisters every type, so the type plug-ins detach. */
    void releaseTopicsAndTypes();
    /* Gives back what enabling put in every writer and reader record. */
    void finalizeEnabledEndpoints();

    /* Enables the fixture's topic, then its publisher and subscriber
     * through the service's enableGroup slot (fatal failures). */
    void enableTopicAndGroups();
    /* The service's enableLocalEndpoint slot on endpoint. Returns: its
     * result. */
    int enableEndpoint(PRESLocalEndpoint *endpoint);
    /* Whether the manager's table of kind (a builtin topic kind:
     * publication, else subscription) holds guid. */
    bool inManager(uint32_t kind, const MIGRtpsGuid &guid);

    DISCPluginManager *manager = nullptr;
    DISCSimpleEndpointDiscoveryPlugin *sedp = nullptr;
};

#endif
