/* LossyTransport: a test transport plug-in that wraps a UDPv4 plug-in (or
 * a UDPv6 one, for a UDPv6 property) under its class id (it presents that
 * plug-in's property and name, so it installs in its place) and, under a
 * seed, drops, duplicates, reorders and delays the datagrams it sends.
 * Every datagram it puts on the wire can be written to a pcap file (raw
 * IPv4/UDP; a UDPv6 destination is written as its last four octets).
 *
 * What happens to one datagram, drawn in this order from the seeded
 * generator (one draw per decision, so a seed replays exactly with one
 * sending thread):
 *  1. dropped (dropPercent): never sent;
 *  2. delayed (delayPercent): sent by the transport's own timer thread
 *     after up to delayMax;
 *  3. held (reorderPercent): sent right after the next datagram that goes
 *     out directly, or by the timer thread after holdMax when none does;
 *  4. else sent at once, followed by every held datagram;
 *  and, for a datagram not dropped, duplicated (duplicatePercent): its copy
 *  goes out right after it.
 * The UDPv4 plug-in's own ping (send_ping) bypasses all this and is not
 * captured. Held and delayed datagrams of a send resource go out before the resource
 * is destroyed; the rest are dropped (and counted) when the plug-in is
 * deleted.
 * Threads: send from any thread; decisions, wire sends, counts and the
 * capture are under one mutex. Tests only. */
#ifndef TESTS_SUPPORT_LOSSYTRANSPORT_H
#define TESTS_SUPPORT_LOSSYTRANSPORT_H

#include "transport/Transport.h"
#include "transport/Udp.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace jixtest {

struct LossySettings {
    uint64_t seed = 1;
    int dropPercent = 0;
    int duplicatePercent = 0;
    int reorderPercent = 0;
    int delayPercent = 0;
    std::chrono::microseconds delayMax{5000}; /* longest delay */
    std::chrono::microseconds holdMax{20000}; /* longest hold without a later datagram */
    std::string pcapPath;                     /* "": no capture */
};

/* What the transport did, by datagram. */
struct LossyCounts {
    uint64_t sends = 0;        /* send calls */
    uint64_t dropped = 0;      /* by the loss rate */
    uint64_t duplicated = 0;   /* copies made */
    uint64_t reordered = 0;    /* held behind a later datagram */
    uint64_t delayed = 0;      /* sent by the timer thread */
    uint64_t onWire = 0;       /* handed to UDP, copies included */
    uint64_t wireFailures = 0; /* UDP refused */
    uint64_t discarded = 0;    /* still pending when the plug-in was deleted */
};

/* Creates the transport over a new UDP plug-in of udpProperty (NULL:
 * the UDPv4 default property without interface tracking; a UDPv6 class id
 * makes a UDPv6 plug-in) and starts its timer
 * thread; opens the capture file when settings.pcapPath is set.
 * Returns: the plug-in, or NULL when UDP or the capture file fails.
 * Ownership: the caller; its delete_cEA slot stops the thread and frees
 * everything, the UDP plug-in included. */
VEXA_Transport_Plugin *LossyTransport_new(const LossySettings &settings,
                                          const VEXA_Transport_UDP_Property *udpProperty = nullptr);

/* Returns: the counts so far (zeros for a plug-in of another kind). */
LossyCounts LossyTransport_counts(VEXA_Transport_Plugin *plugin);

/* Changes the loss rate of the datagrams sent from now on (the seeded
 * draws go on as before); a test that silences one side for a while sets
 * 100, then the rate it had. */
void LossyTransport_setDropPercent(VEXA_Transport_Plugin *plugin, int percent);

/* Has every datagram sent from now on go through rewrite first (before
 * any loss decision and the capture), as a peer that sends other octets
 * would; an empty function stops it. rewrite runs under the transport's
 * mutex, on the sending thread. */
void LossyTransport_setRewrite(VEXA_Transport_Plugin *plugin,
                               std::function<void(std::string *octets)> rewrite);

/* Sends every held datagram, then every delayed one, now, each queue in
 * the order it was taken. */
void LossyTransport_flush(VEXA_Transport_Plugin *plugin);

/* Returns: "seed S, drop D%, duplicate U%, reorder R%, delay L%" for
 * failure messages, so a failing run can be replayed. */
std::string LossyTransport_describe(VEXA_Transport_Plugin *plugin);

/* Returns: the wrapped UDPv4 plug-in (not owned by the caller). */
VEXA_Transport_Plugin *LossyTransport_base(VEXA_Transport_Plugin *plugin);

}  // namespace jixtest

#endif
