/* LossyTransport: the seeded lossy wrapper of the UDPv4 plug-in (see the
 * header for what happens to a datagram).
 *
 * The plug-in is a meta transport over the UDPv4 plug-in (so every slot but
 * three forwards to UDP with UDP's property and name), whose send,
 * destroy_sendresource_srEA and delete_cEA slots are replaced here; a
 * registry maps the plug-in to its state. */
#include "support/LossyTransport.h"

#include "support/PcapWriter.h"

#include "transport/Meta.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <thread>

namespace jixtest {

namespace {

using Clock = std::chrono::steady_clock;

/* A datagram taken but not yet on the wire. */
struct Pending {
    // Held by value, with octets owning its bytes, because a held or delayed datagram goes out
    // after the send call that brought it has returned.
    VEXA_Transport_SendResource_t resource;
    VEXA_Transport_Address address;
    VEXA_Transport_Port_t port;
    int32_t priority;
    std::string octets;
    Clock::time_point due; /* the timer thread sends it then */
    bool duplicate;        /* send a copy right after it */
};

// The state behind one plug-in. udp and plugin are set before the state is registered and do not
// change afterwards, so they are read without the mutex; settings.dropPercent can change later and
// is read and written under it.
struct Lossy {
    LossySettings settings;
    VEXA_Transport_Plugin *udp = nullptr;    /* owned */
    VEXA_Transport_Plugin *plugin = nullptr; /* the meta wrapper, owned */
    std::mutex mutex;                        /* everything below */
    std::condition_variable wake;
    std::mt19937_64 random;
    std::deque<Pending> held;    /* behind the next direct datagram */
    std::deque<Pending> delayed; /* by due time of arrival order */
    LossyCounts counts;
    std::function<void(std::string *)> rewrite; /* or empty */
    PcapStream pcap;
    bool stopping = false;
    std::thread timer;
};

std::mutex &registryMutex()
{
    static std::mutex m;
    return m;
}
// Callers hold registryMutex for as long as they use the map.
std::map<VEXA_Transport_Plugin *, Lossy *> &registry()
{
    static std::map<VEXA_Transport_Plugin *, Lossy *> r;
    return r;
}
// The registry lock is released before the caller takes l->mutex, so the result is usable only
// until lossyDelete frees it: no other call on the plug-in may overlap its deletion.
Lossy *lossyOf(VEXA_Transport_Plugin *plugin)
{
    std::lock_guard<std::mutex> lock(registryMutex());
    auto it = registry().find(plugin);
    return it != registry().end() ? it->second : nullptr;
}

/* One draw: true with percent % chance. */
bool chance(Lossy *l, int percent)
{
    // The draw lies in 0 to 99, so 0 percent never hits, 100 always does, and 30 hits on 0 to 29.
    // A number is consumed even at 0 or 100, which keeps the sequence in step when a rate is
    // changed.
    const uint64_t draw = l->random() % 100;
    return static_cast<int>(draw) < percent;
}

/* Hands one datagram to UDP and the capture. Requires: l->mutex. */
void putOnWire(Lossy *l, const Pending &d)
{
    const VEXA_Transport_Buffer buffer = {static_cast<int32_t>(d.octets.size()),
                                          const_cast<char *>(d.octets.data())};
    // Each copy is counted and captured by its own result: a duplicated datagram that UDP takes
    // twice adds 2 to onWire and two packets to the capture.
    for (int copy = 0; copy < (d.duplicate ? 2 : 1); ++copy) {
        if (l->udp->send(l->udp, &d.resource, &d.address, d.port, d.priority, &buffer, 1,
                         nullptr)) {
            ++l->counts.onWire;
            // The capture shows this fixed source address and port for every datagram, whichever
            // socket sent it.
            static const uint8_t source[4] = {127, 0, 0, 1};
            l->pcap.add(source, 7410, d.address.network_ordered_value + 12,
                        static_cast<uint16_t>(d.port), d.octets.data(), d.octets.size());
        } else {
            ++l->counts.wireFailures;
        }
    }
}

/* Sends the held datagrams in the order they were taken.
 * Requires: l->mutex. */
void releaseHeld(Lossy *l)
{
    while (!l->held.empty()) {
        Pending d = std::move(l->held.front());
        l->held.pop_front();
        putOnWire(l, d);
    }
}

/* Sends what is due from both queues. Returns: the next due time, or
 * max() when nothing waits. Requires: l->mutex. */
Clock::time_point sendDue(Lossy *l, Clock::time_point now)
{
    Clock::time_point next = Clock::time_point::max();
    /* Held datagrams leave in order once the oldest is overdue. */
    if (!l->held.empty() && l->held.front().due <= now) releaseHeld(l);
    // Each hold lasts the same holdMax from a clock read under the mutex, so due times never
    // decrease along held and the front one is the earliest.
    if (!l->held.empty()) next = l->held.front().due;
    // Delays are random, so the whole queue is scanned: one taken at 0 us with a 4000 us delay is
    // due after one taken at 1000 us with a 500 us delay.
    for (auto it = l->delayed.begin(); it != l->delayed.end();) {
        if (it->due <= now) {
            Pending d = std::move(*it);
            it = l->delayed.erase(it);
            putOnWire(l, d);
        } else {
            if (it->due < next) next = it->due;
            ++it;
        }
    }
    return next;
}

// The mutex is held except while waiting, so a datagram queued or a stop requested between sendDue
// and the wait cannot be missed. Each wake-up recomputes what is due, which makes a spurious one
// harmless.
void timerLoop(Lossy *l)
{
    std::unique_lock<std::mutex> lock(l->mutex);
    while (!l->stopping) {
        const Clock::time_point next = sendDue(l, Clock::now());
        if (next == Clock::time_point::max()) {
            l->wake.wait(lock);
        } else {
            l->wake.wait_until(lock, next);
        }
    }
}

// Returns 1 for every datagram taken, even one that is dropped or that UDP refuses; a refusal
// shows only in wireFailures.
int lossySend(VEXA_Transport_Plugin *self, const VEXA_Transport_SendResource_t *resource,
              const VEXA_Transport_Address *address, VEXA_Transport_Port_t port, int32_t priority,
              const VEXA_Transport_Buffer *buffers, int32_t bufferCount, REDAWorker *)
{
    Lossy *l = lossyOf(self);
    if (l == nullptr || resource == nullptr || address == nullptr) return 0;
    Pending d;
    d.resource = *resource;
    d.address = *address;
    d.port = port;
    d.priority = priority;
    for (int32_t i = 0; i < bufferCount; ++i) {
        if (buffers[i].length > 0) d.octets.append(buffers[i].pointer, buffers[i].length);
    }
    std::lock_guard<std::mutex> lock(l->mutex);
    ++l->counts.sends;
    if (l->rewrite) l->rewrite(&d.octets);
    if (chance(l, l->settings.dropPercent)) {
        ++l->counts.dropped;
        return 1; /* the network lost it */
    }
    // Drawn before the delay and reorder decisions. Moving or skipping a draw would change what a
    // given seed replays.
    d.duplicate = chance(l, l->settings.duplicatePercent);
    if (d.duplicate) ++l->counts.duplicated;
    const auto now = Clock::now();
    if (chance(l, l->settings.delayPercent)) {
        const int64_t bound = l->settings.delayMax.count();
        // Gives 1 to bound microseconds: with 5000, remainder 0 becomes 1 and 4999 becomes 5000. A
        // bound of 0 makes no draw, which also avoids a division by zero.
        const int64_t micros = bound > 0 ? static_cast<int64_t>(l->random() % bound) + 1 : 0;
        d.due = now + std::chrono::microseconds(micros);
        l->delayed.push_back(std::move(d));
        ++l->counts.delayed;
        // The new datagram may be due before the time the timer thread is sleeping towards.
        l->wake.notify_all();
        return 1;
    }
    if (chance(l, l->settings.reorderPercent)) {
        d.due = now + l->settings.holdMax;
        l->held.push_back(std::move(d));
        ++l->counts.reordered;
        l->wake.notify_all();
        return 1;
    }
    // Sending this one before the held ones is what reorders: with A and B held and C direct, the
    // wire sees C, A, B.
    putOnWire(l, d);
    releaseHeld(l);
    return 1;
}

void lossyDestroySendResource(VEXA_Transport_Plugin *self,
                              const VEXA_Transport_SendResource_t *resource)
{
    Lossy *l = lossyOf(self);
    if (l == nullptr) return;
    {
        /* What waits for the resource goes out while it still exists. */
        std::lock_guard<std::mutex> lock(l->mutex);
        // Due times are ignored here, and datagrams of other resources keep their places.
        for (std::deque<Pending> *q : {&l->held, &l->delayed}) {
            for (auto it = q->begin(); it != q->end();) {
                if (it->resource.value == resource->value) {
                    putOnWire(l, *it);
                    it = q->erase(it);
                } else {
                    ++it;
                }
            }
        }
    }
    l->udp->destroy_sendresource_srEA(l->udp, resource);
}

void lossyDelete(VEXA_Transport_Plugin *self, REDAWorker *worker)
{
    Lossy *l = lossyOf(self);
    if (l == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(l->mutex);
        l->stopping = true;
        l->counts.discarded += l->held.size() + l->delayed.size();
        l->held.clear();
        l->delayed.clear();
    }
    l->wake.notify_all();
    // Joined without the mutex, which the timer thread must take again to leave its wait and see
    // stopping.
    if (l->timer.joinable()) l->timer.join();
    {
        std::lock_guard<std::mutex> lock(registryMutex());
        registry().erase(self);
    }
    l->pcap.close();
    // Called by name because the plug-in's own delete_cEA slot now holds lossyDelete and would
    // recurse. The wrapper goes before the UDP plug-in it forwards to.
    VEXA_Transport_Meta_impl_delete_cEA(l->plugin, worker);
    l->udp->delete_cEA(l->udp, worker);
    delete l;
}

}  // namespace

VEXA_Transport_Plugin *LossyTransport_new(const LossySettings &settings,
                                          const VEXA_Transport_UDP_Property *udpProperty)
{
    VEXA_Transport_UDP_Property up = VEXA_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
    up.disable_interface_tracking = 1;
    Lossy *l = new Lossy;
    l->settings = settings;
    l->random.seed(settings.seed);
    const VEXA_Transport_UDP_Property *given = udpProperty != nullptr ? udpProperty : &up;
    const int32_t classId = given->parent.classid;
    l->udp = classId == VEXA_TRANSPORT_CLASSID_UDPv6 || classId == VEXA_TRANSPORT_CLASSID_UDPv6_OLD
                 ? VEXA_Transport_UDPv6_newI(given, nullptr, nullptr, nullptr)
                 : VEXA_Transport_UDPv4_newI(given, nullptr, nullptr, nullptr);
    if (l->udp != nullptr) l->plugin = VEXA_Transport_Meta_new(l->udp, nullptr, nullptr);
    if (l->plugin == nullptr || (!settings.pcapPath.empty() && !l->pcap.open(settings.pcapPath))) {
        // The slots are not replaced yet, so this runs the meta transport's own delete; there is
        // no thread or registry entry to undo.
        if (l->plugin != nullptr) l->plugin->delete_cEA(l->plugin, nullptr);
        if (l->udp != nullptr) l->udp->delete_cEA(l->udp, nullptr);
        delete l;
        return nullptr;
    }
    l->plugin->send = lossySend;
    l->plugin->destroy_sendresource_srEA = lossyDestroySendResource;
    l->plugin->delete_cEA = lossyDelete;
    {
        std::lock_guard<std::mutex> lock(registryMutex());
        registry()[l->plugin] = l;
    }
    // Started last, once nothing can fail any more, so the failure path has no thread to join.
    l->timer = std::thread(timerLoop, l);
    return l->plugin;
}

// Once nothing is pending, onWire plus wireFailures equals sends minus dropped plus duplicated: 10
// sends with 2 dropped and 1 duplicated give 9.
LossyCounts LossyTransport_counts(VEXA_Transport_Plugin *plugin)
{
    Lossy *l = lossyOf(plugin);
    if (l == nullptr) return LossyCounts();
    std::lock_guard<std::mutex> lock(l->mutex);
    return l->counts;
}

void LossyTransport_flush(VEXA_Transport_Plugin *plugin)
{
    Lossy *l = lossyOf(plugin);
    if (l == nullptr) return;
    std::lock_guard<std::mutex> lock(l->mutex);
    releaseHeld(l);
    // Goes by arrival, not by due time, so a later datagram with a shorter delay does not overtake
    // here.
    while (!l->delayed.empty()) {
        Pending d = std::move(l->delayed.front());
        l->delayed.pop_front();
        putOnWire(l, d);
    }
}

// Datagrams already held or delayed are unaffected and still go out at 100 percent.
void LossyTransport_setDropPercent(VEXA_Transport_Plugin *plugin, int percent)
{
    Lossy *l = lossyOf(plugin);
    if (l == nullptr) return;
    std::lock_guard<std::mutex> lock(l->mutex);
    l->settings.dropPercent = percent;
}

// The mutex is not recursive, so rewrite must not call functions that lock it, such as
// LossyTransport_counts, on the same plug-in.
void LossyTransport_setRewrite(VEXA_Transport_Plugin *plugin,
                               std::function<void(std::string *octets)> rewrite)
{
    Lossy *l = lossyOf(plugin);
    if (l == nullptr) return;
    std::lock_guard<std::mutex> lock(l->mutex);
    l->rewrite = std::move(rewrite);
}

std::string LossyTransport_describe(VEXA_Transport_Plugin *plugin)
{
    Lossy *l = lossyOf(plugin);
    if (l == nullptr) return "not a lossy transport";
    LossySettings s;
    {
        std::lock_guard<std::mutex> lock(l->mutex);
        s = l->settings;
    }
    // The drop rate is the current one, which LossyTransport_setDropPercent may have changed;
    // delayMax and holdMax are not part of the text.
    return "seed " + std::to_string(s.seed) + ", drop " + std::to_string(s.dropPercent) +
           "%, duplicate " + std::to_string(s.duplicatePercent) + "%, reorder " +
           std::to_string(s.reorderPercent) + "%, delay " + std::to_string(s.delayPercent) + "%";
}

// Datagrams sent directly through the result skip the draws, the counts and the capture.
VEXA_Transport_Plugin *LossyTransport_base(VEXA_Transport_Plugin *plugin)
{
    Lossy *l = lossyOf(plugin);
    return l != nullptr ? l->udp : nullptr;
}

}  // namespace jixtest
