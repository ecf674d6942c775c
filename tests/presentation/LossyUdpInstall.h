/* LossyUdpInstall: a participant's UDPv4 transport through the test
 * transport (support/LossyTransport.h), which loses, reorders or
 * captures what it is told to and lets a test see every datagram sent.
 * Threads: the test's, before the participant is made. */
#ifndef TESTS_PRESENTATION_LOSSYUDPINSTALL_H
#define TESTS_PRESENTATION_LOSSYUDPINSTALL_H

#include "netio/Configurator.h"
#include "support/LossyTransport.h"
#include "transport/Udp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace twoparticipants {

/* The lossy transport of one side, capturing into pcapPath. */
inline void installLossyUdp(JIXNetioConfigurator *configurator, VEXA_Transport_Plugin **udp,
                            const jixtest::LossySettings &settings, REDAWorker *worker)
{
    VEXA_Transport_UDP_Property up = VEXA_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
    up.disable_interface_tracking = 1;
    *udp = jixtest::LossyTransport_new(settings, &up);
    ASSERT_NE(nullptr, *udp);
    JIXNetioAliasList aliases = {};
    std::strncpy(aliases, "builtin.udpv4", JIX_NETIO_ALIAS_LIST_LENGTH_MAX);
    const uint8_t zero[16] = {};
    ASSERT_TRUE(JIXNetioConfigurator_installTransportPlugin(configurator, nullptr, *udp, aliases,
                                                            zero, worker));
    ASSERT_TRUE(JIXNetioConfigurator_addDefaultRoutes(configurator, worker));
}

}  // namespace twoparticipants

#endif
