/* VEXA_Transport_UDP resources, send and receive.
 *
 * Invariants:
 * 1. A published socket set is never written again; the update replaces it
 *    whole (publish) and the set's sockets close only when its last
 *    reference drops, so a send that acquired a set sends on open
 *    descriptors of that set whatever the update does meanwhile.
 * 2. acquire reads the slot and counts the reference under the slot's
 *    guard; publish swaps under the same guard, so a set cannot be freed
 *    between being read and being counted.
 * 3. The unblock flag is stored (release) before the socket is shut down
 *    and loaded (acquire) after the receive returns, so the woken receive
 *    always sees it. */
#include "transport/UdpImpl.h"

#include "transport/SocketUtil.h"
#include "transport/TransportLog.h"

#include "platform/BranchHint.h"
#include "platform/Heap.h"
#include "platform/Interfaces.h"
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace {

const JIXLogMessageRecord LOG_HEAP_d = {0x2088201, "no space on heap for structure of size %d bytes\n"};
const JIXLogMessageRecord LOG_CREATE_FAILURE_s = {0x2088202, "!create %s\n"};
const JIXLogMessageRecord LOG_DELETE_FAILURE_s = {0x2088203, "!delete %s\n"};
const JIXLogMessageRecord LOG_CREATED_MULTICAST_sd = {0x2088204, "Created receive resource for multicast %s:%d\n"};
const JIXLogMessageRecord LOG_CREATED_PORT_d = {0x2088205, "Created receive resource for port %d\n"};
const JIXLogMessageRecord LOG_DELETED_MULTICAST_sd = {0x2088206, "Deleted receive resource for multicast %s:%d\n"};
const JIXLogMessageRecord LOG_DELETED_PORT_d = {0x2088207, "Deleted receive resource for port %d\n"};
const JIXLogMessageRecord LOG_SETSOCKOPT_sX = {0x2088208, "setsockopt(%s) error %#X\n"};
const JIXLogMessageRecord LOG_CREATED_SEND_Xd = {0x2088209, "Created send resource for %#X:%d\n"};
const JIXLogMessageRecord LOG_DELETED_SEND = {0x208820A, "Deleted send resource\n"};
const JIXLogMessageRecord LOG_SENT_sdXd = {0x208820B, "%s sent %d bytes to %#X|%d\n"};
const JIXLogMessageRecord LOG_SENT6_sdXXXXd = {0x208820C, "%s sent %d bytes to %#X:%#X:%#X:%#X|%d\n"};
const JIXLogMessageRecord LOG_RECEIVED_sdXd = {0x208820D, "%s received %d bytes from %#X|%d\n"};
const JIXLogMessageRecord LOG_RECEIVED6_sdXXXXd = {0x208820E, "%s received %d bytes to %#X:%#X:%#X:%#X|%d\n"};
const JIXLogMessageRecord LOG_UNKNOWN_sssus = {0x208820F, "%s: %s on socket %u from host %s port %u\n"};
const JIXLogMessageRecord LOG_OPTION_sXX = {0x2088210, "%s: multicast set option x%x failed with code x%x \n"};
const JIXLogMessageRecord LOG_INVALID_PORT_d = {0x2088211, "invalid port %d\n"};
const JIXLogMessageRecord LOG_TRUNCATED_dd = {
    0x2088212, "dropped a datagram of %d octets, larger than the receive buffer of %d\n"};

constexpr uint32_t FLAG_UP = JIX_OSAPI_SOCKET_INTERFACE_FLAG_UP;
constexpr uint32_t FLAG_MULTICAST = JIX_OSAPI_SOCKET_INTERFACE_FLAG_MULTICAST;

void lockGuard(std::atomic<int32_t> *guard)
{
    while (guard->exchange(1, std::memory_order_acquire) != 0) {
        while (guard->load(std::memory_order_relaxed) != 0) {
        }
    }
}

void unlockGuard(std::atomic<int32_t> *guard) { guard->store(0, std::memory_order_release); }

VEXA_Transport_UDP_RecvResource *recvOf(const VEXA_Transport_RecvResource_t *r)
{
    return static_cast<VEXA_Transport_UDP_RecvResource *>(r->pointer);
}

VEXA_Transport_UDP_SendResource *sendOf(const VEXA_Transport_SendResource_t *r)
{
    return static_cast<VEXA_Transport_UDP_SendResource *>(r->pointer);
}

bool isMapped(const VEXA_Transport_Address *a)
{
    static const uint8_t PREFIX[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(a->network_ordered_value, PREFIX, 12) == 0;
}

bool isZero(const VEXA_Transport_Address *a)
{
    static const VEXA_Transport_Address ZERO = {};
    return std::memcmp(a, &ZERO, sizeof ZERO) == 0;
}

/* Returns: whether port fits the 16 bits of a UDP port; the socket
 * address would otherwise carry only its low 16 bits, another port. */
inline bool isUdpPort(int port) { return static_cast<unsigned>(port) <= 65535u; }

/* The destination socket address of the plug-in's family. */
socklen_t buildSocketAddress(const VEXA_Transport_UDP_Plugin *me, sockaddr_storage *out,
                             const VEXA_Transport_Address *address, int port)
{
    /* Only the octets of the family's address are cleared: the kernel
     * reads the returned length, no more. */
    if (me->family == 1) {
        sockaddr_in *a = reinterpret_cast<sockaddr_in *>(out);
        std::memset(a, 0, sizeof *a);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<uint16_t>(port));
        std::memcpy(&a->sin_addr.s_addr, address->network_ordered_value + 12, 4);
        return sizeof(sockaddr_in);
    }
    sockaddr_in6 *a = reinterpret_cast<sockaddr_in6 *>(out);
    std::memset(a, 0, sizeof *a);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<uint16_t>(port));
    std::memcpy(a->sin6_addr.s6_addr, address->network_ordered_value, 16);
    return sizeof(sockaddr_in6);
}

void countTraffic(VEXA_Transport_UDP_Plugin *me, int port, int octetsIndex, int messagesIndex,
                  int64_t octets)
{
    const int base = (port % 2 == 0) ? 4 : 0;
    me->statistics[base + octetsIndex].fetch_add(static_cast<uint64_t>(octets),
                                                 std::memory_order_relaxed);
    me->statistics[base + messagesIndex].fetch_add(1, std::memory_order_relaxed);
}

JIX_COLD __attribute__((noinline)) void stampNow(const VEXA_Transport_UDP_Plugin *me,
                                        VEXA_Transport_WorkerStat *stat,
                                        JIXNtpTime VEXA_Transport_WorkerStat::*field)
{
    if (!me->clock->getTime(me->clock, &(stat->*field))) {
        VEXA_TransportLog_warn(VEXA_Transport_UDP_submodule(me),
                               &VEXA_TRANSPORT_LOG_GET_TIME_FAILURE);
    }
}

/* Takes the time into field when the per-worker times are on; the test is
 * inline, the clock read out of line. */
inline void stamp(const VEXA_Transport_UDP_Plugin *me, VEXA_Transport_WorkerStat *stat,
                  JIXNtpTime VEXA_Transport_WorkerStat::*field)
{
    if (JIX_UNLIKELY(stat != nullptr) && me->clock != nullptr) stampNow(me, stat, field);
}

VEXA_Transport_WorkerStat *statOf(const VEXA_Transport_UDP_Plugin *me, REDAWorker *worker)
{
    if (me->clock == nullptr || worker == nullptr) return nullptr;
    int wanted = 0; /* the getter's inline test answers while nothing is registered */
    return VEXA_Transport_WorkerStat_get(worker, VEXA_Transport_UDP_submodule(me), &wanted);
}

const char *nameOf(REDAWorker *worker)
{
    return worker != nullptr ? REDAWorker_getName(worker) : "";
}

void groupText(const VEXA_Transport_UDP_Plugin *me, const VEXA_Transport_Address *a, char *text)
{
    VEXA_Transport_Address_to_string_with_protocol_family_format(
        a, text, VEXA_TRANSPORT_ADDRESS_STRING_BUFFER_SIZE, me->family);
}

/* Joins group on every selected MULTICAST interface. Requires: the mutex.
 * Returns: 1 when at least one joined (address in use counts), else 0. */
int joinOnAll(VEXA_Transport_UDP_Plugin *me, int socket, const VEXA_Transport_Address *group)
{
    const int sub = VEXA_Transport_UDP_submodule(me);
    int joined = 0;
    for (int32_t i = 0; i < me->interfaceCount; ++i) {
        const VEXA_Transport_IP_Interface *iface = &me->interfaces[i];
        if ((iface->flags & FLAG_MULTICAST) == 0) continue;
        int error = 0;
        if (VEXA_Transport_UDP_setMulticastGroupOption(me, socket, 1, iface, group, &error)) {
            joined = 1;
        } else if (error == EADDRINUSE) {
            VEXA_TransportLog_warn(sub, &JIX_LOG_ANY_s,
                                   "Multicast address may have already been added to interface.");
            if (VEXA_Transport_Log_enabled(JIX_LOG_BIT_WARN, sub)) {
                VEXA_Transport_Address_print(group, "multicast_address_in", 1);
                VEXA_Transport_Address_print(&iface->address, "interface", 1);
            }
            joined = 1;
        } else {
            VEXA_TransportLog_exception(sub, &LOG_SETSOCKOPT_sX, "ADD_MEMBERSHIP", error);
            return 0;
        }
    }
    if (!joined) {
        VEXA_TransportLog_exception(sub, &JIX_LOG_ANY_s, "No interface found enabled for multicast.");
    }
    return joined;
}

/* Sends the ping from socket to destination:port when mapping says send. */
int sendPing(VEXA_Transport_UDP_Plugin *me, int socket, const VEXA_Transport_Address *destination,
             int port, int *skipped);

/* Makes the buffers one scatter-gather message (parts: bufferCount
 * entries) addressed to to. Returns: the sum of the buffer lengths. */
inline int64_t gatherMessage(struct msghdr *message, struct iovec *parts,
                             const VEXA_Transport_Buffer *buffers, int32_t bufferCount,
                             const sockaddr_storage *to, socklen_t toLength)
{
    int64_t total = 0;
    /* Hides the size of the caller's array: from a small one the compiler
     * would unroll the loop completely, for every count up to its size. */
    __asm__("" : "+r"(parts));
    for (int32_t i = 0; i < bufferCount; ++i) {
        const int32_t length = buffers[i].length;
        parts[i].iov_base = buffers[i].pointer;
        parts[i].iov_len = static_cast<size_t>(length);
        total += length;
        /* Keeps the loop scalar: for the few buffers of a message the
         * vector form's set-up costs more than it saves. */
        __asm__("" : "+r"(total));
    }
    message->msg_name = const_cast<sockaddr_storage *>(to);
    message->msg_namelen = toLength;
    message->msg_iov = parts;
    message->msg_iovlen = static_cast<size_t>(bufferCount);
    message->msg_control = nullptr;
    message->msg_controllen = 0;
    message->msg_flags = 0;
    return total;
}

JIX_COLD __attribute__((noinline)) void warnShortSend(int sub, ssize_t sent)
{
    const int error = sent < 0 ? errno : 0;
    VEXA_TransportLog_warn(sub, &JIX_LOG_OS_FAILURE_sXs, "sendmsg", error, std::strerror(error));
}

/* Sends message once on socket; a send of other than total octets is
 * warned about. Returns: the system's result. */
inline int sendGathered(int sub, int32_t socket, const struct msghdr *message, int64_t total)
{
    const ssize_t sent = sendmsg(socket, message, 0);
    if (JIX_UNLIKELY(sent != total)) warnShortSend(sub, sent);
    return static_cast<int>(sent);
}

/* The longest message a unicast send copies into one flat buffer and sends
 * with sendto instead of gathering: the kernel takes a flat datagram
 * faster than a gathered one (on loopback about 270 ns less for a message
 * of a few hundred octets in three buffers, 135 ns at 2 KiB), and the copy
 * pays for itself up to a few KiB. The datagram, the result and the
 * warning of a short send are those of the gathered send. */
constexpr int64_t FLAT_SEND_MAX = 2048;

/* Sums the buffer lengths into *total. Returns: whether the message goes
 * flat (no negative length, at most FLAT_SEND_MAX octets). */
inline bool sumForFlatSend(const VEXA_Transport_Buffer *buffers, int32_t count, int64_t *total)
{
    int64_t sum = 0;
    int32_t sign = 0;
    for (int32_t i = 0; i < count; ++i) {
        sum += buffers[i].length;
        sign |= buffers[i].length;
    }
    *total = sum;
    return sign >= 0 && sum <= FLAT_SEND_MAX;
}

/* Sends the buffers (total octets, at most FLAT_SEND_MAX) as one flat
 * datagram on socket to to: one buffer as it is, several copied into flat
 * in order. Returns: as sendGathered. */
inline int sendFlat(int sub, int32_t socket, const VEXA_Transport_Buffer *buffers, int32_t count,
                    int64_t total, char *flat, const sockaddr_storage *to, socklen_t toLength)
{
    const void *data = buffers[0].pointer;
    if (count != 1) {
        char *out = flat;
        for (int32_t i = 0; i < count; ++i) {
            const size_t length = static_cast<size_t>(buffers[i].length);
            if (length != 0) std::memcpy(out, buffers[i].pointer, length);
            out += length;
        }
        data = flat;
    }
    const ssize_t sent = sendto(socket, data, static_cast<size_t>(total), 0,
                                reinterpret_cast<const sockaddr *>(to), toLength);
    if (JIX_UNLIKELY(sent != total)) warnShortSend(sub, sent);
    return static_cast<int>(sent);
}

int sendToMultipleSockets(VEXA_Transport_UDP_Plugin *me, const int32_t *sockets, int32_t count,
                          const VEXA_Transport_Buffer *buffers, int32_t bufferCount,
                          int64_t total, const sockaddr_storage *to, socklen_t toLength)
{
    const int sub = VEXA_Transport_UDP_submodule(me);
    if (sockets == nullptr) {
        VEXA_TransportLog_warn(sub, &JIX_LOG_ANY_s, "no sockets to send");
        return -1;
    }
    struct iovec parts[VEXA_TRANSPORT_UDP_GATHER_MAX];
    struct msghdr message;
    gatherMessage(&message, parts, buffers, bufferCount, to, toLength);
    int result = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (sockets[i] == -1) continue;
        result = sendGathered(sub, sockets[i], &message, total);
    }
    return result;
}

/* The published loopback target (see VEXA_Transport_UDP_LoopbackTarget):
 * the words are stored with release after the odd count and loaded with
 * acquire before the count is read again, so equal even counts around the
 * loads mean the four words belong together. */
inline void readLoopbackTarget(const VEXA_Transport_UDP_LoopbackTarget *t,
                               VEXA_Transport_Address *out)
{
    uint32_t w[4];
    for (;;) {
        const uint32_t before = t->sequence.load(std::memory_order_acquire);
        w[0] = t->words[0].load(std::memory_order_acquire);
        w[1] = t->words[1].load(std::memory_order_acquire);
        w[2] = t->words[2].load(std::memory_order_acquire);
        w[3] = t->words[3].load(std::memory_order_acquire);
        if ((before & 1u) == 0 && t->sequence.load(std::memory_order_relaxed) == before) break;
    }
    std::memcpy(out->network_ordered_value, w, sizeof w);
}

/* Requires: addressGuard held. */
void writeLoopbackTarget(VEXA_Transport_UDP_LoopbackTarget *t, const VEXA_Transport_Address *a)
{
    uint32_t w[4];
    std::memcpy(w, a->network_ordered_value, sizeof w);
    const uint32_t sequence = t->sequence.load(std::memory_order_relaxed);
    t->sequence.store(sequence + 1, std::memory_order_relaxed);
    for (int i = 0; i < 4; ++i) t->words[i].store(w[i], std::memory_order_release);
    t->sequence.store(sequence + 2, std::memory_order_release);
}

/* Returns: true for 127/8 on IPv4 and ::1 on IPv6. */
inline bool isLoopbackAddress(const VEXA_Transport_UDP_Plugin *me,
                              const VEXA_Transport_Address *address)
{
    if (me->family == 1) return address->network_ordered_value[12] == 127;
    if (me->family != 2) return false;
    VEXA_Transport_Address one = {};
    one.network_ordered_value[15] = 1;
    return std::memcmp(address, &one, sizeof one) == 0;
}

/* Writes the address to send to for destination; 0: skip. */
inline int mapDestinationAddress(VEXA_Transport_UDP_Plugin *me, VEXA_Transport_Address *out,
                                 const VEXA_Transport_Address *destination)
{
    if (!isLoopbackAddress(me, destination) &&
        !VEXA_Transport_UDP_is_local_address(me, destination)) {
        *out = *destination;
        return 1;
    }
    if (JIX_UNLIKELY(me->ignoreLoopback)) {
        std::memset(out, 0, sizeof *out);
        return 0;
    }
    /* The published set's kept loopback address, read without the guard. */
    readLoopbackTarget(&me->loopbackTarget, out);
    if (!isZero(out)) return 1;
    if (me->family == 1) {
        out->network_ordered_value[12] = 127; /* 127.0.0.1 */
    }
    out->network_ordered_value[15] = 1;
    return 1;
}

int sendPing(VEXA_Transport_UDP_Plugin *me, int socket, const VEXA_Transport_Address *destination,
             int port, int *skipped)
{
    VEXA_Transport_Address mapped;
    *skipped = !mapDestinationAddress(me, &mapped, destination);
    if (*skipped || !isUdpPort(port)) return 0;
    sockaddr_storage to;
    const socklen_t length = buildSocketAddress(me, &to, &mapped, port);
    const ssize_t sent = sendto(socket, VEXA_TRANSPORT_UDP_PING, sizeof VEXA_TRANSPORT_UDP_PING, 0,
                                reinterpret_cast<const sockaddr *>(&to), length);
    return sent == static_cast<ssize_t>(sizeof VEXA_TRANSPORT_UDP_PING);
}

}  // namespace

const uint8_t VEXA_TRANSPORT_UDP_PING[VEXA_TRANSPORT_UDP_CONTROL_MESSAGE_SIZE] = {
    'R', 'T', 'P', 'S', 0x02, 0x01, VEXA_TRANSPORT_VENDOR_ID >> 8, VEXA_TRANSPORT_VENDOR_ID & 0xFF,
    'V', 'E', 'X', 'A', 'P', 'I', 'N', 'G'};

/* ------------------------------------------------------------------------
 * Snapshots */

VEXA_Transport_UDP_SocketSet *VEXA_Transport_UDP_SocketSet_new(
    const VEXA_Transport_UDP_SocketFactory *factory, int32_t count)
{
    VEXA_Transport_UDP_SocketSet *set = nullptr;
    if (JIXOsapiHeap_allocateStructure(&set, VEXA_Transport_UDP_SocketSet) == nullptr) {
        return nullptr;
    }
    new (&set->references) std::atomic<int32_t>(1);
    set->count = count;
    set->factory = factory;
    set->ownsSockets = 1;
    if (count > 0) {
        if (JIXOsapiHeap_allocateArray(&set->sockets, count, int32_t) == nullptr) {
            JIXOsapiHeap_freeStructure(set);
            return nullptr;
        }
        for (int32_t i = 0; i < count; ++i) set->sockets[i] = -1;
    }
    return set;
}

void VEXA_Transport_UDP_SocketSet_release(VEXA_Transport_UDP_SocketSet *set)
{
    if (set == nullptr) return;
    if (set->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    for (int32_t i = 0; i < set->count; ++i) {
        if (set->ownsSockets && set->sockets[i] != -1 &&
            !set->factory->destroy_socket(set->factory, set->sockets[i])) {
            VEXA_TransportLog_exception(VEXA_TRANSPORT_SUBMODULE_MASK_UDP, &LOG_DELETE_FAILURE_s,
                                        "multicast socket");
        }
    }
    if (set->sockets != nullptr) JIXOsapiHeap_freeArray(set->sockets);
    JIXOsapiHeap_freeStructure(set);
}

VEXA_Transport_UDP_SocketSet *VEXA_Transport_UDP_SocketSlot_acquire(
    VEXA_Transport_UDP_SocketSlot *slot)
{
    lockGuard(&slot->guard);
    VEXA_Transport_UDP_SocketSet *set = slot->current.load(std::memory_order_relaxed);
    if (set != nullptr) set->references.fetch_add(1, std::memory_order_relaxed);
    unlockGuard(&slot->guard);
    return set;
}

void VEXA_Transport_UDP_SocketSlot_publish(VEXA_Transport_UDP_SocketSlot *slot,
                                           VEXA_Transport_UDP_SocketSet *set)
{
    lockGuard(&slot->guard);
    VEXA_Transport_UDP_SocketSet *old = slot->current.load(std::memory_order_relaxed);
    slot->current.store(set, std::memory_order_relaxed);
    unlockGuard(&slot->guard);
    VEXA_Transport_UDP_SocketSet_release(old);
}

void VEXA_Transport_UDP_AddressSet_release(VEXA_Transport_UDP_AddressSet *set)
{
    if (set == nullptr) return;
    if (set->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (set->addresses != nullptr) JIXOsapiHeap_freeArray(set->addresses);
    JIXOsapiHeap_freeStructure(set);
}

int VEXA_Transport_UDP_publishAddresses(VEXA_Transport_UDP_Plugin *me)
{
    VEXA_Transport_UDP_AddressSet *set = nullptr;
    if (JIXOsapiHeap_allocateStructure(&set, VEXA_Transport_UDP_AddressSet) == nullptr) {
        return 0;
    }
    new (&set->references) std::atomic<int32_t>(1);
    set->count = me->interfaceCount;
    if (set->count > 0 &&
        JIXOsapiHeap_allocateArray(&set->addresses, set->count, VEXA_Transport_Address) == nullptr) {
        JIXOsapiHeap_freeStructure(set);
        return 0;
    }
    for (int32_t i = 0; i < set->count; ++i) set->addresses[i] = me->interfaces[i].address;
    if (me->loopback != nullptr) {
        set->loopback = me->loopback->address;
        set->hasLoopback = 1;
    }
    VEXA_Transport_Address target = {};
    if (set->hasLoopback) target = set->loopback;
    lockGuard(&me->addressGuard);
    VEXA_Transport_UDP_AddressSet *old = me->addresses.load(std::memory_order_relaxed);
    me->addresses.store(set, std::memory_order_relaxed);
    writeLoopbackTarget(&me->loopbackTarget, &target);
    unlockGuard(&me->addressGuard);
    VEXA_Transport_UDP_AddressSet_release(old);
    return 1;
}

/* ------------------------------------------------------------------------
 * Helpers shared with the interface update */

int VEXA_Transport_UDP_setMulticastGroupOption(VEXA_Transport_UDP_Plugin *me, int socket,
                                               int join, const VEXA_Transport_IP_Interface *iface,
                                               const VEXA_Transport_Address *group, int *error)
{
    int rc;
    int option;
    if (me->family == 1) {
        struct ip_mreq request;
        std::memcpy(&request.imr_multiaddr.s_addr, group->network_ordered_value + 12, 4);
        std::memcpy(&request.imr_interface.s_addr, iface->address.network_ordered_value + 12, 4);
        option = join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP;
        rc = setsockopt(socket, IPPROTO_IP, option, &request, sizeof request);
    } else if (me->family == 2) {
        struct ipv6_mreq request;
        std::memcpy(request.ipv6mr_multiaddr.s6_addr, group->network_ordered_value, 16);
        request.ipv6mr_interface = static_cast<unsigned>(iface->index);
        option = join ? IPV6_JOIN_GROUP : IPV6_LEAVE_GROUP;
        rc = setsockopt(socket, IPPROTO_IPV6, option, &request, sizeof request);
    } else {
        VEXA_TransportLog_exception(VEXA_TRANSPORT_SUBMODULE_MASK_UDP, &JIX_LOG_ANY_s,
                                    "family not supported or not enabled");
        if (error != nullptr) *error = 0;
        return 0;
    }
    if (rc != 0) {
        if (error != nullptr) *error = errno;
        if (!(join && errno == EADDRINUSE)) {
            VEXA_TransportLog_logContext(JIX_LOG_BIT_WARN, VEXA_Transport_UDP_submodule(me),
                                         "VEXA_Transport_UDP_setOption", &LOG_OPTION_sXX,
                                         "VEXA_Transport_UDP_setOption", option, errno);
        }
        return 0;
    }
    return 1;
}

int VEXA_Transport_UDP_createMulticastSocket(VEXA_Transport_UDP_Plugin *me,
                                             const VEXA_Transport_IP_Interface *iface,
                                             int32_t priority)
{
    const int32_t index = iface->index;
    const int s = me->factory->create_send_socket(me->factory, nullptr, me, &iface->address, &index);
    if (s == -1) return -1;
    if (priority != 0 && me->property.transport_priority_mask != 0 &&
        !VEXA_Transport_UDP_setTransportPriority(
            me, s, VEXA_Transport_UDP_map_transport_priority(&me->property, priority))) {
        VEXA_TransportLog_warn(VEXA_Transport_UDP_submodule(me), &JIX_LOG_ANY_s,
                               "set priority failed");
    }
    return s;
}

void VEXA_Transport_UDP_send_unblock_message(VEXA_Transport_UDP_Plugin *me,
                                             const VEXA_Transport_UDP_RecvResource *resource)
{
    const char *context = "VEXA_Transport_UDP_send_unblock_message";
    const int sub = VEXA_Transport_UDP_submodule(me);
    if (me->family != 1 && me->family != 2) {
        VEXA_TransportLog_logContext(JIX_LOG_BIT_EXCEPTION, sub, context, &JIX_LOG_ANY_s,
                                     "family parameter not valid");
        return;
    }
    VEXA_Transport_Address loopback = {};
    if (me->family == 1) {
        VEXA_Transport_Address_from_ipv4_host_byte(&loopback, 0x7F000001u);
    } else {
        loopback.network_ordered_value[15] = 1;
    }
    const VEXA_Transport_Address *targets[2] = {&resource->group, &loopback};
    for (const VEXA_Transport_Address *target : targets) {
        sockaddr_storage to;
        const socklen_t length = buildSocketAddress(me, &to, target, resource->port);
        const ssize_t sent = sendto(me->unicastSocket, me->token, sizeof me->token, 0,
                                    reinterpret_cast<const sockaddr *>(&to), length);
        if (sent != static_cast<ssize_t>(sizeof me->token)) {
            VEXA_TransportLog_logContext(JIX_LOG_BIT_EXCEPTION, sub, context, &JIX_LOG_ANY_s,
                                         "unblock receive resource message failed");
            return;
        }
    }
}

/* ------------------------------------------------------------------------
 * Local addresses */

namespace {

/* Returns: 1 when address is the public address or one of the published
 * interface addresses. Out of line, so that the loopback answers of
 * VEXA_Transport_UDP_is_local_address (every send to this host) need no
 * frame. */
__attribute__((noinline)) int isOwnAddress(VEXA_Transport_UDP_Plugin *me,
                                           const VEXA_Transport_Address *address)
{
    const int offset = me->family == 1 ? 12 : 0;
    const size_t length = me->family == 1 ? 4 : 16;
    auto same = [&](const VEXA_Transport_Address *a) {
        return std::memcmp(a->network_ordered_value + offset,
                           address->network_ordered_value + offset, length) == 0;
    };
    if (!isZero(&me->publicAddress) && same(&me->publicAddress)) return 1;
    lockGuard(&me->addressGuard);
    VEXA_Transport_UDP_AddressSet *set = me->addresses.load(std::memory_order_relaxed);
    if (set != nullptr) set->references.fetch_add(1, std::memory_order_relaxed);
    unlockGuard(&me->addressGuard);
    int local = 0;
    for (int32_t i = 0; set != nullptr && i < set->count && !local; ++i) {
        local = same(&set->addresses[i]);
    }
    VEXA_Transport_UDP_AddressSet_release(set);
    return local;
}

}  // namespace

int VEXA_Transport_UDP_is_local_address(VEXA_Transport_UDP_Plugin *me,
                                        const VEXA_Transport_Address *address)
{
    if (me->family != 1 && me->family != 2) return 0;
    if (isLoopbackAddress(me, address)) return 1;
    return isOwnAddress(me, address);
}

/* ------------------------------------------------------------------------
 * Receive resources */

namespace {

/* Returns: whether socket is bound to the any-address of its family, so
 * that it receives the datagrams sent to the host at its port. A group's
 * socket bound to the group's address (IPv4 without reuse) receives only
 * the group's. */
bool isBoundToAnyAddress(int socket)
{
    sockaddr_storage bound;
    socklen_t length = sizeof bound;
    if (getsockname(socket, reinterpret_cast<sockaddr *>(&bound), &length) != 0) return false;
    if (bound.ss_family == AF_INET) {
        return reinterpret_cast<const sockaddr_in *>(&bound)->sin_addr.s_addr == htonl(INADDR_ANY);
    }
    if (bound.ss_family == AF_INET6) {
        return IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6 *>(&bound)->sin6_addr);
    }
    return false;
}

}  // namespace

int VEXA_Transport_UDP_create_recvresource_rrEA(VEXA_Transport_Plugin *self,
                                                VEXA_Transport_RecvResource_t *out,
                                                VEXA_Transport_Port_t *port,
                                                const VEXA_Transport_Address *group, int32_t)
{
    VEXA_Transport_UDP_Plugin *me = VEXA_Transport_UDP_of(self);
    const int sub = VEXA_Transport_UDP_submodule(me);
    const bool multicast = group != nullptr && VEXA_Transport_Address_is_multicast(group);
    if (multicast ? !me->property.multicast_enabled : !me->property.unicast_enabled) return 0;
    VEXA_Transport_UDP_RecvResource *r = nullptr;
    if (JIXOsapiHeap_allocateStructure(&r, VEXA_Transport_UDP_RecvResource) == nullptr) {
        VEXA_TransportLog_exception(sub, &LOG_HEAP_d, static_cast<int>(sizeof *r));
        return 0;
    }
    new (&r->unblock) std::atomic<int32_t>(0);
    r->multicast = multicast ? 1 : 0;
    if (multicast) r->group = *group;
    /* A multicast socket joins the group on the interfaces selected now and
     * is linked before an interface update can select others, so that the
     * update joins it on those. */
    const int held = multicast ? VEXA_Transport_UDP_take(me) : 0;
    int32_t bound = *port;
    r->socket = me->factory->create_receive_socket(me->factory, &bound, me,
                                                   multicast ? group : nullptr);
    if (r->socket == -1) {
        if (held) VEXA_Transport_UDP_give(me);
        VEXA_TransportLog_warn(sub, &LOG_CREATE_FAILURE_s, "socket");
        JIXOsapiHeap_freeStructure(r);
        return 0;
    }
    *port = bound;
    r->port = bound;
    if (multicast) {
        if (held) {
            REDAInlineList_addNodeToFrontEA(&me->multicastRecvResources, &r->node);
            VEXA_Transport_UDP_give(me);
        }
        if (VEXA_Transport_Log_enabled(JIX_LOG_BIT_LOCAL, sub)) {
            char text[VEXA_TRANSPORT_ADDRESS_STRING_BUFFER_SIZE];
            groupText(me, group, text);
            VEXA_TransportLog_local(sub, &LOG_CREATED_MULTICAST_sd, text, r->port);
        }
    } else {
        VEXA_TransportLog_local(sub, &LOG_CREATED_PORT_d, r->port);
    }
    out->pointer = r;
    return 1;
}

void VEXA_Transport_UDP_destroy_recvresource_rrEA(VEXA_Transport_Plugin *self,
                                                  const VEXA_Transport_RecvResource_t *resource)
{
    VEXA_Transport_UDP_Plugin *me = VEXA_Transport_UDP_of(self);
    const int sub = VEXA_Transport_UDP_submodule(me);
    VEXA_Transport_UDP_RecvResource *r = recvOf(resource);
    if (r->multicast) {
        /* Unlinked before the socket closes, so the update never joins on a
         * closed descriptor. */
        const int held = VEXA_Transport_UDP_take(me);
        if (r->node.inlineList != nullptr) {
            REDAInlineList_removeNodeEA(&me->multicastRecvResources, &r->node);
        }
        if (held) VEXA_Transport_UDP_give(me);
    }
    if (!me->factory->destroy_socket(me->factory, r->socket)) {
        VEXA_TransportLog_exception(sub, &LOG_DELETE_FAILURE_s, "socket");
    }
    if (r->multicast) {
        if (VEXA_Transport_Log_enabled(JIX_LOG_BIT_LOCAL, sub)) {
            char text[VEXA_TRANSPORT_ADDRESS_STRING_BUFFER_SIZE];
            groupText(me, &r->group, text);
            VEXA_TransportLog_local(sub, &LOG_DELETED_MULTICAST_sd, text, r->port);
        }
    } else {
        VEXA_TransportLog_local(sub, &LOG_DELETED_PORT_d, r->port);
    }
    if (r->sharedGroups != nullptr) JIXOsapiHeap_freeArray(r->sharedGroups);
    JIXOsapiHeap_freeStructure(r);
}

int VEXA_Transport_UDP_share_recvresource_rrEA(VEXA_Transport_Plugin *self,
                                               const VEXA_Transport_RecvResource_t *resource,
                                               VEXA_Transport_Port_t port,
                                               const VEXA_Transport_Address *group, int32_t)
{
    VEXA_Transport_UDP_Plugin *me = VEXA_Transport_UDP_of(self);
    VEXA_Transport_UDP_RecvResource *r = recvOf(resource);
    if (port != r->port) return 0;
    const bool multicast = group != nullptr && VEXA_Transport_Address_is_multicast(group);
    if (!multicast) return !r->multicast || isBoundToAnyAddress(r->socket) ? 1 : 0;
    if (!r->multicast || !me->property.reuse_multicast_receive_resource) return 0;
    if (!VEXA_Transport_UDP_take(me)) return 0;
    /* A group new to the resource is kept, so that an interface update
     * joins and leaves it as it does the resource's own group; room for it
     * is made before the join, so a kept join never lacks its entry. */
    bool known = std::memcmp(group, &r->group, sizeof *group) == 0;
    for (int32_t i = 0; i < r->sharedGroupCount && !known; ++i) {
        known = std::memcmp(group, &r->sharedGroups[i], sizeof *group) == 0;
    }
    if (!known && JIXOsapiHeap_reallocateArray(&r->sharedGroups, r->sharedGroupCount + 1,
                                               VEXA_Transport_Address) == nullptr) {
        VEXA_TransportLog_exception(VEXA_Transport_UDP_submodule(me), &LOG_HEAP_d,
                                    static_cast<int>(sizeof *group));
        VEXA_Transport_UDP_give(me);
        return 0;
    }
    const int joined = joinOnAll(me, r->socket, group);
    if (joined && !known) r->sharedGroups[r->sharedGroupCount++] = *group;
    VEXA_Transport_UDP_give(me);
    return joined;
}

int VEXA_Transport_UDP_unshare_recvresource_rrEA(VEXA_Transport_Plugin *self,
                                                 const VEXA_Transport_RecvResource_t *resource,
                                                 VEXA_Transport_Port_t port,
                                                 const VEXA_Transport_Address *group, int32_t)
{
    VEXA_Transport_UDP_Plugin *me = VEXA_Transport_UDP_of(self);
    const int sub = VEXA_Transport_UDP_submodule(me);
    VEXA_Transport_UDP_RecvResource *r = recvOf(resource);
    if (port != r->port) {
        VEXA_TransportLog_exception(sub, &JIX_LOG_ANY_s, "recv_port does not match");
        return 0;
    }
    const bool multicast = group != nullptr && VEXA_Transport_Address_is_multicast(group);
    if (multicast && !r->multicast) {
        VEXA_TransportLog_exception(sub, &JIX_LOG_ANY_s, "does not support multicast");
        return 0;
    }
    return 1;
}

/* ------------------------------------------------------------------------
 * Send resources */

namespace {

void freeSendResource(VEXA_Transport_UDP_Plugin *me, VEXA_Transport_UDP_SendResource *s)
{
    me->factory->destroy_socket(me->factory, s->socket);
    VEXA_Transport_UDP_SocketSlot_publish(&s->multicast, nullptr);
    JIXOsapiHeap_freeStructure(s);
}

}  // namespace

int VEXA_Transport_UDP_create_sendresource_srEA(VEXA_Transport_Plugin *self,
                                                VEXA_Transport_SendResource_t *out,
                                                const VEXA_Transport_Address *destination,
                                                VEXA_Transport_Port_t port, int32_t priority)
{
    VEXA_Transport_UDP_Plugin *me = VEXA_Transport_UDP_of(self);
    const int sub = VEXA_Transport_UDP_submodule(me);
    if (me->family == 2 && isMapped(destination) && !me->property.enable_v4mapped) return 0;
    const bool multicast = VEXA_Transport_Address_is_multicast(destination);
    if (multicast ? !me->property.multicast_enabled : !me->property.unicast_enabled) return 0;
    VEXA_Transport_UDP_SendResource *s = nullptr;
    if (JIXOsapiHeap_allocateStructure(&s, VEXA_Transport_UDP_SendResource) == nullptr) {
        VEXA_TransportLog_exception(sub, &LOG_HEAP_d, static_cast<int>(sizeof *s));
        return 0;
    }
    new (&s->multicast) VEXA_Transport_UDP_SocketSlot();
    s->multicast.current.store(nullptr);
    s->socket = -1;
    s->priority = priority;
    const bool masked = me->property.transport_priority_mask != 0;
    const int32_t mapped =
        priority != 0 && masked ? VEXA_Transport_UDP_map_transport_priority(&me->property, priority)
                                : 0;
    if (priority != 0 && multicast) {
        /* The interface array and the list change together under the mutex. */
        if (!VEXA_Transport_UDP_take(me)) {
            JIXOsapiHeap_freeStructure(s);
            return 0;
        }
        VEXA_Transport_UDP_SocketSet *set =
            VEXA_Transport_UDP_SocketSet_new(me->factory, me->interfaceCount);
        int ok = set != nullptr;
        if (!ok) VEXA_TransportLog_exception(sub, &JIX_LOG_ANY_s, "allocateIntArray failed");
        int created = 0;
        for (int32_t i = 0; ok && i < me->interfaceCount; ++i) {
            const VEXA_Transport_IP_Interface *iface = &me->interfaces[i];
            if ((iface->flags & FLAG_UP) == 0 || (iface->flags & FLAG_MULTICAST) == 0 ||
                VEXA_Transport_IP_hasEarlierEqualInterface(me->interfaces, i, me->family)) {
                continue;
            }
            set->sockets[i] = VEXA_Transport_UDP_createMulticastSocket(me, iface, priority);
            if (set->sockets[i] == -1) {
                VEXA_TransportLog_exception(sub, &LOG_CREATE_FAILURE_s, "multicast socket");
                if (VEXA_Transport_Log_enabled(JIX_LOG_BIT_EXCEPTION, sub)) {
                    VEXA_Transport_Address_print(&iface->address, "interface", 1);
                }
                ok = 0;
            } else {
                ++created;
            }
        }
        if (ok && created == 0) {
            VEXA_TransportLog_exception(sub, &JIX_LOG_ANY_s,
                                        "No interface found enabled for multicast.");
            ok = 0;
        }
        if (ok) {
            VEXA_Transport_UDP_SocketSlot_publish(&s->multicast, set);
            REDAInlineList_addNodeToFrontEA(&me->sendResources, &s->node);
        }
        VEXA_Transport_UDP_give(me);
        if (!ok) {
            VEXA_Transport_UDP_SocketSet_release(set);
            freeSendResource(me, s);
            return 0;
        }
        if (masked) VEXA_Transport_UDP_set_priority_range(me, mapped);
    } else if (priority != 0) {
        s->socket = me->factory->create_send_socket(me->factory, &s->port, me, nullptr, nullptr);
        if (s->socket == -1) {
            VEXA_TransportLog_exception(sub, &LOG_CREATE_FAILURE_s, "socket");
            freeSendResource(me, s);
            return 0;
        }
        if (masked) {
            if (!VEXA_Transport_UDP_setTransportPriority(me, s->socket, mapped)) {
                VEXA_TransportLog_warn(sub, &JIX_LOG_ANY_s, "set priority failed");
            }
            VEXA_Transport_UDP_set_priority_range(me, mapped);
        }
    }
    if (!multicast) {
        int skipped = 0;
        if (me->property.send_ping) {
            const int sent = sendPing(me, s->socket != -1 ? s->socket : me->unicastSocket,
                                      destination, port, &skipped);
            if (!skipped && !sent) VEXA_TransportLog_warn(sub, &JIX_LOG_ANY_s, "send ping failed");
        } else {
            VEXA_Transport_Address ignored;
            skipped = !mapDestinationAddress(me, &ignored, destination);
        }
        if (skipped && !me->ignoreLoopback) {
            freeSendResource(me, s);
            return 0;
        }
    }
    VEXA_TransportLog_local(sub, &LOG_CREATED_SEND_Xd,
                            VEXA_Transport_Address_to_ipv4_host_byte(destination), port);
    out->pointer = s;
    return 1;
}

void VEXA_Transport_UDP_destroy_sendresource_srEA(VEXA_Transport_Plugin *self,
                                                  const VEXA_Transport_SendResource_t *resource)
{
    VEXA_Transport_UDP_Plugin *me = VEXA_Transport_UDP_of(self);
    const int sub = VEXA_Transport_UDP_submodule(me);
    VEXA_Transport_UDP_SendResource *s = sendOf(resource);
    if (s->socket != -1 && !me->factory->destroy_socket(me->factory, s->socket)) {
        VEXA_TransportLog_exception(sub, &LOG_DELETE_FAILURE_s, "unicast socket");
    }
    s->socket = -1;
    if (s->node.inlineList != nullptr) {
        const int held = VEXA_Transport_UDP_take(me);
        REDAInlineList_removeNodeEA(&me->sendResources, &s->node);
        if (held) VEXA_Transport_UDP_give(me);
    }
    VEXA_Transport_UDP_SocketSlot_publish(&s->multicast, nullptr);
    VEXA_TransportLog_local(sub, &LOG_DELETED_SEND);
    JIXOsapiHeap_freeStructure(s);
}

int VEXA_Transport_UDP_share_sendresource_srEA(VEXA_Transport_Plugin *self,
                                               const VEXA_Transport_SendResource_t *resource,
                                               const VEXA_Transport_Address *destination,
                                               VEXA_Transport_Port_t port, int32_t priority)
{
    VEXA_Transport_UDP_Plugin *me = VEXA_Transport_UDP_of(self);
    VEXA_Transport_UDP_SendResource *s = sendOf(resource);
    if (priority != s->priority) return 0;
    if (me->family == 2 && isMapped(destination) && !me->property.enable_v4mapped) return 0;
    if (VEXA_Transport_Address_is_multicast(destination)) {
        if (!me->property.multicast_enabled) return 0;
        return priority == 0 || s->node.inlineList != nullptr ? 1 : 0;
    }
    if (!me->property.unicast_enabled || (priority != 0 && s->socket == -1)) return 0;
    if (me->property.send_ping) {
        int skipped = 0;
        sendPing(me, s->socket != -1 ? s->socket : me->unicastSocket, destination, port, &skipped);
    }
    return 1;
}

int VEXA_Transport_UDP_unshare_sendresource_srEA(VEXA_Transport_Plugin *,
                                                 const VEXA_Transport_SendResource_t *,
                                                 const VEXA_Transport_Address *,
                                                 VEXA_Transport_Port_t, int32_t)
{
    return 1;
}

/* ------------------------------------------------------------------------
 * Send and receive */

namespace {

/* The warning of a send that did not take the whole message. Returns: 0. */
JIX_COLD __attribute__((noinline)) int warnSentCount(int sub)
{
    static const char *const context = "finishSend";
    VEXA_TransportLog_logContext(JIX_LOG_BIT_WARN, sub, context, &JIX_LOG_ANY_s,
                                 "send message size count");
    return 0;
}

/* The local-status line of a send. */
JIX_COLD __attribute__((noinline)) void logSent(VEXA_Transport_UDP_Plugin *me, int sub,
                                                const VEXA_Transport_Address *destination,
                                                VEXA_Transport_Port_t port, int64_t total,
                                                REDAWorker *worker)
{
    static const char *const context = "finishSend";
    const uint8_t *o = destination->network_ordered_value;
    if (me->family == 1) {
        VEXA_TransportLog_logContext(0x10, sub, context, &LOG_SENT_sdXd, nameOf(worker),
                                     static_cast<int>(total),
                                     VEXA_Transport_Address_to_ipv4_host_byte(destination),
                                     port);
    } else {
        uint32_t w[4];
        for (int i = 0; i < 4; ++i) {
            w[i] = (uint32_t(o[4 * i]) << 24) | (uint32_t(o[4 * i + 1]) << 16) |
                   (uint32_t(o[4 * i + 2]) << 8) | o[4 * i + 3];
        }
        VEXA_TransportLog_logContext(0x10, sub, context, &LOG_SENT6_sdXXXXd, nameOf(worker),
                                     static_cast<int>(total), w[0], w[1], w[2], w[3], port);
    }
}

/* The send's end (steps 5 to 7): statistics of the last socket send, the
 * size check, the local-status line and the exit time. Inline in every
 * send: a call of its own cost the unicast path more than the few
 * instructions shared. */
inline __attribute__((always_inline)) int finishSend(
    VEXA_Transport_UDP_Plugin *me, VEXA_Transport_WorkerStat *stat,
    const VEXA_Transport_Address *destination, VEXA_Transport_Port_t port, int64_t total,
    int result, REDAWorker *worker)
{
    const int sub = VEXA_Transport_UDP_submodule(me);
    countTraffic(me, port, 0, 2, result > 0 ? result : 0);
    if (JIX_UNLIKELY(result != total)) return warnSentCount(sub);
    if (JIX_UNLIKELY(VEXA_Transport_Log_enabled(0x10, sub))) {
        logSent(me, sub, destination, port, total, worker);
    }
    stamp(me, stat, &VEXA_Transport_WorkerStat::timeTransportSendExited);
    return 1;
}

/* A multicast destination: the group on every interface's socket. */
JIX_COLD __attribute__((noinline)) int sendMulticast(VEXA_Transport_UDP_Plugin *me,
                                            VEXA_Transport_UDP_SendResource *s,
                                            VEXA_Transport_WorkerStat *stat,
                                            const VEXA_Transport_Address *destination,
                                            VEXA_Transport_Port_t port,
                                            const VEXA_Transport_Buffer *buffers, int32_t count,
                                            REDAWorker *worker)
{
    int64_t total = 0;
    for (int32_t i = 0; i < count; ++i) total += buffers[i].length;
    sockaddr_storage to;
    const socklen_t length = buildSocketAddress(me, &to, destination, port);
    VEXA_Transport_UDP_SocketSet *set = VEXA_Transport_UDP_SocketSlot_acquire(
        s != nullptr && s->node.inlineList != nullptr ? &s->multicast : &me->multicast);
    stamp(me, stat, &VEXA_Transport_WorkerStat::timeTransportSendSignaled);
    const int result =
        sendToMultipleSockets(me, set != nullptr ? set->sockets : nullptr,
                              set != nullptr ? set->count : 0, buffers, count, total, &to, length);
    VEXA_Transport_UDP_SocketSet_release(set);
    return finishSend(me, stat, destination, port, total, result, worker);
}

/* A unicast destination: one socket, one send (flat when short, else
 * gathered), no socket list; room for Parts gather entries (at least
 * count) in the frame. */
template <int32_t Parts>
inline __attribute__((always_inline)) int sendUnicast(
    VEXA_Transport_UDP_Plugin *me, VEXA_Transport_UDP_SendResource *s,
    VEXA_Transport_WorkerStat *stat, const VEXA_Transport_Address *destination,
    VEXA_Transport_Port_t port, const VEXA_Transport_Buffer *buffers, int32_t count,
    REDAWorker *worker)
{
    const int sub = VEXA_Transport_UDP_submodule(me);
    VEXA_Transport_Address mapped;
    if (JIX_UNLIKELY(!mapDestinationAddress(me, &mapped, destination))) return 1;
    sockaddr_storage to;
    const socklen_t length = buildSocketAddress(me, &to, &mapped, port);
    int64_t total;
    const bool flat = sumForFlatSend(buffers, count, &total) && count > 0;
    /* A resource has a socket of its own only for a transport priority. */
    const int32_t own = JIX_LIKELY(s != nullptr) ? s->socket : -1;
    const int32_t socket = JIX_UNLIKELY(own != -1) ? own : me->unicastSocket;
    stamp(me, stat, &VEXA_Transport_WorkerStat::timeTransportSendSignaled);
    int result = 0;
    if (JIX_LIKELY(socket != -1)) {
        if (JIX_LIKELY(flat)) {
            char octets[FLAT_SEND_MAX];
            result = sendFlat(sub, socket, buffers, count, total, octets, &to, length);
        } else {
            struct iovec parts[Parts];
            struct msghdr message;
            gatherMessage(&message, parts, buffers, count, &to, length);
            result = sendGathered(sub, socket, &message, total);
        }
    }
    return finishSend(me, stat, destination, port, total, result, worker);
}

/* The gather entries a unicast send keeps in its own frame: a message
 * mostly has a few buffers, so the frame of every send stays small (and
 * its stack lines near the callers'); a longer list (batches) is sent
 * from a frame of its own. */
constexpr int32_t UNICAST_SHORT_GATHER = 16;

/* The unicast send of a gather list longer than UNICAST_SHORT_GATHER. */
JIX_COLD __attribute__((noinline)) int sendUnicastLong(VEXA_Transport_UDP_Plugin *me,
                                                       VEXA_Transport_UDP_SendResource *s,
                                                       VEXA_Transport_WorkerStat *stat,
                                                       const VEXA_Transport_Address *destination,
                                                       VEXA_Transport_Port_t port,
                                                       const VEXA_Transport_Buffer *buffers,
                                                       int32_t count, REDAWorker *worker)
{
    return sendUnicast<VEXA_TRANSPORT_UDP_GATHER_MAX>(me, s, stat, destination, port, buffers,
                                                      count, worker);
}

/* Refuses a gather list longer than a send takes. Returns: 0. */
JIX_COLD __attribute__((noinline)) int refuseGatherCount(int sub)
{
    static const char *const context = "VEXA_Transport_UDP_send";
    VEXA_TransportLog_logContext(JIX_LOG_BIT_EXCEPTION, sub, context, &JIX_LOG_ANY_s,
                                 "gather_send_buffer_count_max too large");
    return 0;
}

/* Refuses a destination port outside 0 .. 65535. Returns: 0. */
JIX_COLD __attribute__((noinline)) int refusePort(int sub, VEXA_Transport_Port_t port)
{
    static const char *const context = "VEXA_Transport_UDP_send";
    VEXA_TransportLog_logContext(JIX_LOG_BIT_EXCEPTION, sub, context, &LOG_INVALID_PORT_d, port);
    return 0;
}

}  // namespace

/* The send of every message. The unicast send runs straight; multicast,
 * statistics, failures and log lines are out of line. */
JIX_HOT int VEXA_Transport_UDP_send(VEXA_Transport_Plugin *self,
                                    const VEXA_Transport_SendResource_t *resource,
                                    const VEXA_Transport_Address *destination,
                                    VEXA_Transport_Port_t port, int32_t,
                                    const VEXA_Transport_Buffer *buffers, int32_t count,
                                    REDAWorker *worker)
{
    VEXA_Transport_UDP_Plugin *me = VEXA_Transport_UDP_of(self);
    const int sub = VEXA_Transport_UDP_submodule(me);
    VEXA_Transport_WorkerStat *stat = statOf(me, worker);
    stamp(me, stat, &VEXA_Transport_WorkerStat::timeTransportSendEntered);
    if (JIX_UNLIKELY(count < 0 || count > VEXA_TRANSPORT_UDP_GATHER_MAX)) {
        return refuseGatherCount(sub);
    }
    if (JIX_UNLIKELY(!isUdpPort(port))) return refusePort(sub, port);
    /* The sender always hands the resource the destination resolved to. */
    VEXA_Transport_UDP_SendResource *s =
        JIX_LIKELY(resource != nullptr) ? sendOf(resource) : nullptr;
    if (JIX_UNLIKELY(VEXA_Transport_Address_is_multicast(destination))) {
        return sendMulticast(me, s, stat, destination, port, buffers, count, worker);
    }
    if (JIX_UNLIKELY(count > UNICAST_SHORT_GATHER)) {
        return sendUnicastLong(me, s, stat, destination, port, buffers, count, worker);
    }
    return sendUnicast<UNICAST_SHORT_GATHER>(me, s, stat, destination, port, buffers, count,
                                             worker);
}

namespace {

/* The receive's rare parts sit out of line, so the common case (a blocking
 * receive that returns one datagram, logging and statistics off) runs
 * straight through a few cache lines. The log context stays the receive's
 * own name. */
const char *const RECEIVE_CONTEXT = "VEXA_Transport_UDP_receive_rEA";

JIX_COLD __attribute__((noinline)) void logBlocking(int sub, REDAWorker *worker, int port)
{
    VEXA_TransportLog_logContext(0x10, sub, RECEIVE_CONTEXT, &VEXA_TRANSPORT_LOG_BLOCKING_ON_sX,
                                 nameOf(worker), port);
}

/* A failed recvfrom. Returns: the receive's result (1 nothing yet, 0 a
 * failure). */
JIX_COLD __attribute__((noinline)) int receiveFailed(int sub, int error)
{
    if (error == EAGAIN || error == EWOULDBLOCK) return 1;
    VEXA_TransportLog_logContext(JIX_LOG_BIT_EXCEPTION, sub, RECEIVE_CONTEXT,
                                 &JIX_LOG_OS_FAILURE_sXs, "recvfrom", error, std::strerror(error));
    return 0;
}

/* A datagram of at most the control message's size: the unblock token, a
 * ping or an unknown short datagram (logged as a warning).
 * Returns: true for the unblock token. */
JIX_COLD __attribute__((noinline)) bool controlDatagram(const VEXA_Transport_UDP_Plugin *me,
                                                        int sub,
                                                        const VEXA_Transport_UDP_RecvResource *r,
                                                        const VEXA_Transport_Buffer *buffer,
                                                        ssize_t got, REDAWorker *worker)
{
    VEXA_TransportLog_logContext(0x10, sub, RECEIVE_CONTEXT, &VEXA_TRANSPORT_LOG_WOKE_UP_s,
                                 nameOf(worker));
    if (got == VEXA_TRANSPORT_UDP_CONTROL_MESSAGE_SIZE) {
        /* Else a ping or another 16-octet control datagram. */
        return std::memcmp(buffer->pointer, me->token, sizeof me->token) == 0;
    }
    if (VEXA_Transport_Log_enabled(JIX_LOG_BIT_WARN, sub)) {
        VEXA_Transport_Address from = {};
        unsigned fromPort = 0;
        const sockaddr *sa = reinterpret_cast<const sockaddr *>(r->sender);
        if (sa->sa_family == AF_INET6) {
            VEXA_Transport_SocketUtil_Address_to_transportAddress(sa, &from, 2);
            fromPort = ntohs(reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_port);
        } else {
            VEXA_Transport_SocketUtil_Address_to_transportAddress(sa, &from, 1);
            fromPort = ntohs(reinterpret_cast<const sockaddr_in *>(sa)->sin_port);
        }
        char text[VEXA_TRANSPORT_ADDRESS_STRING_BUFFER_SIZE];
        groupText(me, &from, text);
        VEXA_TransportLog_logContext(
            JIX_LOG_BIT_WARN, sub, "VEXA_Transport_UDP_logOutUnknownMessageReceived",
            &LOG_UNKNOWN_sssus, "VEXA_Transport_UDP_logOutUnknownMessageReceived",
            "got unknown message", static_cast<unsigned>(r->socket & 0xFFFF), text, fromPort);
    }
    return false;
}

/* A datagram longer than the receive buffer, which the system cut to the
 * buffer's size: dropped with a warning, since its cut form is no message
 * the sender sent. */
JIX_COLD __attribute__((noinline)) void warnTruncated(int sub, ssize_t got, int32_t capacity)
{
    VEXA_TransportLog_logContext(JIX_LOG_BIT_WARN, sub, RECEIVE_CONTEXT, &LOG_TRUNCATED_dd,
                                 static_cast<int>(got), capacity);
}

/* The line of a received datagram (level 0x10). */
JIX_COLD __attribute__((noinline)) void logReceived(const VEXA_Transport_UDP_Plugin *me, int sub,
                                                    const VEXA_Transport_UDP_RecvResource *r,
                                                    ssize_t got, REDAWorker *worker)
{
    const sockaddr *sa = reinterpret_cast<const sockaddr *>(r->sender);
    VEXA_Transport_Address from = {};
    VEXA_Transport_SocketUtil_Address_to_transportAddress(sa, &from,
                                                          sa->sa_family == AF_INET6 ? 2 : 1);
    if (me->family == 1) {
        VEXA_TransportLog_logContext(0x10, sub, RECEIVE_CONTEXT, &LOG_RECEIVED_sdXd, nameOf(worker),
                                     static_cast<int>(got),
                                     VEXA_Transport_Address_to_ipv4_host_byte(&from), r->port);
    } else {
        uint32_t w[4];
        for (int i = 0; i < 4; ++i) {
            const uint8_t *o = from.network_ordered_value + 4 * i;
            w[i] = (uint32_t(o[0]) << 24) | (uint32_t(o[1]) << 16) | (uint32_t(o[2]) << 8) | o[3];
        }
        VEXA_TransportLog_logContext(0x10, sub, RECEIVE_CONTEXT, &LOG_RECEIVED6_sdXXXXd,
                                     nameOf(worker), static_cast<int>(got), w[0], w[1], w[2], w[3],
                                     r->port);
    }
}

/* Gives r a new socket in place of one an earlier unblock shut down for
 * good, once the receiver has taken the resource up again for an entry
 * port (its receive found an empty read naming no sender, with no unblock
 * pending). The descriptor number stays the resource's throughout: a
 * placeholder takes it over first, which closes the shut-down socket and
 * frees its port, then the new socket, bound and joined as at creation, so
 * an unblock or share meanwhile reaches this resource's socket whichever it
 * finds. Requires: the resource claimed by the caller.
 * Returns: whether the new socket is in place. */
JIX_COLD __attribute__((noinline)) bool replaceShutDownSocket(VEXA_Transport_UDP_Plugin *me,
                                                              VEXA_Transport_UDP_RecvResource *r,
                                                              bool report)
{
    const int sub = VEXA_Transport_UDP_submodule(me);
    const int held = VEXA_Transport_UDP_take(me);
    bool ok = false;
    const int placeholder =
        ::socket(me->family == 2 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (placeholder >= 0 && dup3(placeholder, r->socket, O_CLOEXEC) >= 0) {
        int32_t port = r->port;
        const int fresh = me->factory->create_receive_socket(me->factory, &port, me,
                                                             r->multicast ? &r->group : nullptr);
        if (fresh >= 0) {
            ok = port == r->port && dup3(fresh, r->socket, O_CLOEXEC) >= 0;
            close(fresh);
        }
        for (int32_t i = 0; ok && i < r->sharedGroupCount; ++i) {
            joinOnAll(me, r->socket, &r->sharedGroups[i]);
        }
    }
    if (placeholder >= 0) close(placeholder);
    if (held) VEXA_Transport_UDP_give(me);
    if (!ok && report) VEXA_TransportLog_exception(sub, &LOG_CREATE_FAILURE_s, "socket");
    return ok;
}

/* replaceShutDownSocket until the new socket is in place or an unblock
 * comes. Another socket may take the port while it is free between the
 * shut-down socket's close and the new one's bind (another process, or
 * another resource of this one): the failure is logged once and the
 * replacement tried again every 200 ms, so the resource neither stays on
 * its placeholder, where a receive would wait for good for datagrams that
 * can never reach it, nor spins. The wait looks for an unblock every 10 ms.
 * Returns: whether the new socket is in place (false: an unblock came). */
JIX_COLD __attribute__((noinline)) bool replaceUntilPlaced(VEXA_Transport_UDP_Plugin *me,
                                                           VEXA_Transport_UDP_RecvResource *r)
{
    for (bool first = true; !replaceShutDownSocket(me, r, first); first = false) {
        for (int slice = 0; slice < 20; ++slice) {
            if (r->unblock.load(std::memory_order_acquire) != 0) return false;
            poll(nullptr, 0, 10);
        }
    }
    return true;
}

}  // namespace

JIX_HOT int VEXA_Transport_UDP_receive_rEA(VEXA_Transport_Plugin *self,
                                           VEXA_Transport_Message *message,
                                           const VEXA_Transport_Buffer *buffer,
                                           const VEXA_Transport_RecvResource_t *resource,
                                           REDAWorker *worker)
{
    VEXA_Transport_UDP_Plugin *me = VEXA_Transport_UDP_of(self);
    const int sub = VEXA_Transport_UDP_submodule(me);
    VEXA_Transport_UDP_RecvResource *r = recvOf(resource);
    VEXA_Transport_WorkerStat *stat = statOf(me, worker);
    if (JIX_UNLIKELY(stat != nullptr)) {
        stamp(me, stat, &VEXA_Transport_WorkerStat::timeTransportReceiveEntered);
    }
    message->buffer.length = 0;
    message->buffer.pointer = nullptr;
    message->loaned_buffer_param = VEXA_TRANSPORT_LOANED_BUFFER_PARAM_NONE;
    const bool polled = (me->property.parent.properties_bitmap & VEXA_TRANSPORT_PROPERTY_BIT_POLLED) != 0;
    int result = 1;
    for (;;) {
        /* An unblock no receive answered yet (it came while the resource's
         * holder was not receiving) ends this receive before it reads, so
         * a datagram waiting on the socket stays for the next receive. */
        if (JIX_UNLIKELY(r->unblock.load(std::memory_order_acquire) != 0)) {
            r->unblock.store(0, std::memory_order_relaxed);
            result = -1;
            break;
        }
        if (JIX_UNLIKELY(!polled && VEXA_Transport_Log_enabled(0x10, sub))) {
            logBlocking(sub, worker, r->port);
        }
        socklen_t fromLength = sizeof r->sender;
        /* MSG_TRUNC: the result is the datagram's own length, also when
         * only the buffer's length of it was copied. */
        const ssize_t got =
            recvfrom(r->socket, buffer->pointer, static_cast<size_t>(buffer->length), MSG_TRUNC,
                     reinterpret_cast<sockaddr *>(r->sender), &fromLength);
        /* errno counts only for a failed call: read it before anything else runs. */
        const int error = got < 0 ? errno : 0;
        /* No statistics (the usual case): no call. */
        if (JIX_UNLIKELY(stat != nullptr)) {
            stamp(me, stat, &VEXA_Transport_WorkerStat::timeTransportReceiveSignaled);
        }
        /* An unblock that came during the read: a datagram read is kept
         * (and the flag too, for the check above on the next receive). */
        if (JIX_UNLIKELY(got <= 0 && r->unblock.load(std::memory_order_acquire) != 0)) {
            r->unblock.store(0, std::memory_order_relaxed);
            result = -1;
            break;
        }
        if (JIX_UNLIKELY(got < 0)) {
            result = receiveFailed(sub, error);
            break;
        }
        /* An empty read naming no sender is no datagram (one of no octets
         * names its sender): the socket was shut down by an unblock that an
         * earlier receive answered, and the resource was taken up again.
         * Read on as it is, it would answer the same at once for good. */
        if (JIX_UNLIKELY(got == 0 && fromLength == 0)) {
            /* An unblock meanwhile may have shut the placeholder down, not
             * the new socket: its flag ends the receive as it would have. */
            if (!replaceUntilPlaced(me, r) || r->unblock.load(std::memory_order_acquire) != 0) {
                r->unblock.store(0, std::memory_order_relaxed);
                result = -1;
                break;
            }
            continue;
        }
        /* Before the control test: a control datagram is compared whole. */
        if (JIX_UNLIKELY(got > buffer->length)) {
            warnTruncated(sub, got, buffer->length);
            continue;
        }
        if (JIX_UNLIKELY(got <= VEXA_TRANSPORT_UDP_CONTROL_MESSAGE_SIZE)) {
            if (controlDatagram(me, sub, r, buffer, got, worker)) {
                result = -1;
                break;
            }
            continue;
        }
        message->buffer.pointer = buffer->pointer;
        message->buffer.length = static_cast<int32_t>(got);
        countTraffic(me, r->port, 1, 3, got);
        if (JIX_UNLIKELY(VEXA_Transport_Log_enabled(0x10, sub)))
            logReceived(me, sub, r, got, worker);
        result = 1;
        break;
    }
    if (JIX_UNLIKELY(stat != nullptr)) {
        stamp(me, stat, &VEXA_Transport_WorkerStat::timeTransportReceiveExited);
    }
    return result;
}

int VEXA_Transport_UDP_unblock_receive_rrEA(VEXA_Transport_Plugin *self,
                                            const VEXA_Transport_RecvResource_t *resource,
                                            REDAWorker *)
{
    VEXA_Transport_UDP_Plugin *me = VEXA_Transport_UDP_of(self);
    VEXA_Transport_UDP_RecvResource *r = recvOf(resource);
    r->unblock.store(1, std::memory_order_release);
    if (shutdown(r->socket, SHUT_RDWR) != 0 && errno != ENOTCONN) {
        VEXA_TransportLog_logContext(JIX_LOG_BIT_EXCEPTION, VEXA_Transport_UDP_submodule(me),
                                     "VEXA_Transport_UDP_unblock_socket", &JIX_LOG_OS_FAILURE_sXs,
                                     "shutdown", errno, std::strerror(errno));
        return 0;
    }
    return 1;
}
