/* Fixtures shared by the reliability tests that run the real UDPv4
 * transport on 127.0.0.1 under the network layer's test database.
 * LoopbackUdpFixture installs the transport (aliased "builtin.udpv4") and
 * owns it: TearDown deletes it after the layers below are gone.
 * PassiveFacadeUdpFixture adds the three exclusive areas a service test
 * needs (service tables, records, facade) and a passive facade on the
 * manual clock; deleteFacade frees the facade and the areas.
 * Threads: the test's. */
#ifndef TESTS_RELIABILITY_LOOPBACKUDPFIXTURE_H
#define TESTS_RELIABILITY_LOOPBACKUDPFIXTURE_H

#include "reliability/PassiveFacade.h"

#include "event/EventTestSupport.h"
#include "netio/NetioTestSupport.h"
#include "support/LossyTransport.h"
#include "transport/Udp.h"

#include <gtest/gtest.h>

#include <cstring>

class LoopbackUdpFixture : public NetioFixture {
protected:
    void TearDown() override
    {
        NetioFixture::TearDown();
        if (udp != nullptr) udp->delete_cEA(udp, nullptr);
    }

    /* Makes the UDPv4 transport without interface tracking and installs it;
     * sendPing 0 keeps every datagram a locator gets for the test. Routes
     * are the caller's (other transports may join first). */
    void installUdp(bool sendPing = true)
    {
        VEXA_Transport_UDP_Property up = VEXA_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
        up.disable_interface_tracking = 1;
        if (!sendPing) up.send_ping = 0;
        udp = VEXA_Transport_UDPv4_newI(&up, nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, udp);
        ASSERT_NO_FATAL_FAILURE(installAsUdpv4());
    }
    /* As installUdp, with the seeded lossy wrapper of the UDPv4 transport
     * (support/LossyTransport.h) in its place; LossyTransport_counts(udp)
     * and LossyTransport_describe(udp) read it. */
    void installLossyUdp(const jixtest::LossySettings &settings, bool sendPing = true)
    {
        VEXA_Transport_UDP_Property up = VEXA_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
        up.disable_interface_tracking = 1;
        if (!sendPing) up.send_ping = 0;
        udp = jixtest::LossyTransport_new(settings, &up);
        ASSERT_NE(nullptr, udp);
        ASSERT_NO_FATAL_FAILURE(installAsUdpv4());
    }
    void installAsUdpv4()
    {
        JIXNetioAliasList aliases = {};
        std::strncpy(aliases, "builtin.udpv4", JIX_NETIO_ALIAS_LIST_LENGTH_MAX);
        const uint8_t zero[16] = {};
        ASSERT_TRUE(JIXNetioConfigurator_installTransportPlugin(configurator, nullptr, udp, aliases,
                                                                zero, worker));
    }

    VEXA_Transport_Plugin *udp = nullptr;
};

class PassiveFacadeUdpFixture : public LoopbackUdpFixture {
protected:
    /* Levels: service tables 2, records 3, facade and the layers below 5. */
    void createFacade(uint32_t hostId, uint32_t appId, uint32_t instanceId)
    {
        tableArea = REDADatabase_createExclusiveArea(database, 2, worker);
        recordArea = REDADatabase_createExclusiveArea(database, 3, worker);
        facadeArea = REDADatabase_createExclusiveArea(database, 5, worker);
        COMMENDPassiveFacadeProperty p = COMMENDPassiveFacadeProperty_default();
        p.hostId = hostId;
        p.appId = appId;
        p.instanceId = instanceId;
        facade = COMMENDPassiveFacade_new(factory, database, facadeArea, &clock.clock, &clock.clock,
                                          &p, configurator, worker);
        ASSERT_NE(nullptr, facade);
    }

    /* After the service is gone: the facade, then the areas. */
    void deleteFacade()
    {
        COMMENDPassiveFacade_delete(facade, worker);
        facade = nullptr;
        for (REDAExclusiveArea *a : {facadeArea, tableArea, recordArea}) {
            if (a != nullptr) REDADatabase_destroyExclusiveArea(database, a, worker);
        }
        facadeArea = tableArea = recordArea = nullptr;
    }

    ManualClock clock;
    REDAExclusiveArea *facadeArea = nullptr;
    REDAExclusiveArea *tableArea = nullptr;
    REDAExclusiveArea *recordArea = nullptr;
    COMMENDPassiveFacade *facade = nullptr;
};

#endif
