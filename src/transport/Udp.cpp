/* VEXA_Transport_UDP: the property, the plug-in's creation and deletion and
 * its small operations.
 *
 * Creation order (each step undone by VEXA_Transport_UDP_delete_cEA, which
 * accepts a half-built plug-in):
 * 1. the zeroed object, the property copy, public address, verification,
 *    message-size cap, factory and interface listener;
 * 2. the plug-in mutex, taken before the tracker starts and given at the
 *    end, so an interface event arriving early waits for a whole plug-in;
 * 3. default unicast socket, tracker, interfaces, per-interface multicast
 *    send sockets (published as a snapshot), operations, unblock token. */
#include "transport/UdpImpl.h"

#include "transport/SocketUtil.h"
#include "transport/TransportLog.h"

#include "platform/Heap.h"
#include "platform/Host.h"
#include "platform/Interfaces.h"
#include "platform/Socket.h"

#include <netinet/in.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace {

const JIXLogMessageRecord LOG_FAILURE_s = {0x2088001, "!%s\n"};
const JIXLogMessageRecord LOG_CREATE_FAILURE_s = {0x2088002, "!create %s\n"};
const JIXLogMessageRecord LOG_PUBLIC_ADDRESS_s = {0x2088003, "error resolving public IP address '%s'\n"};
const JIXLogMessageRecord LOG_REDUCING_sddd = {
    0x2088004, "%s: Reducing message_size_max from %d to %d, for protocol_overhead_max %d\n"};
const JIXLogMessageRecord LOG_SETSOCKOPT_sX = {0x2088005, "setsockopt(%s) error %#X\n"};
const JIXLogMessageRecord LOG_DEPRECATED_s = {0x2088006, "property '%s' has been deprecated\n"};

constexpr uint32_t UP_RUNNING =
    JIX_OSAPI_SOCKET_INTERFACE_FLAG_UP | JIX_OSAPI_SOCKET_INTERFACE_FLAG_RUNNING;

#define UDP_PROPERTY_COMMON(CLASSID, BITS, SIZE)                               \
    {CLASSID, BITS, 0, 16, SIZE, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, \
     nullptr}

/* The unique part of each plug-in's token: random, so that a sender off
 * this host cannot forge an unblock. */
void fillIdentity(uint8_t *out)
{
    if (getrandom(out, 8, 0) == 8) return;
    static std::atomic<uint64_t> fallback{0x9E3779B97F4A7C15ull};
    const uint64_t v = fallback.fetch_add(0x9E3779B97F4A7C15ull, std::memory_order_relaxed) ^
                       reinterpret_cast<uintptr_t>(out);
    std::memcpy(out, &v, 8);
}

void check(int *ok, bool failed, const char *message)
{
    if (!failed) return;
    VEXA_TransportLog_logContext(JIX_LOG_BIT_EXCEPTION, VEXA_TRANSPORT_SUBMODULE_MASK_UDP,
                                 "VEXA_Transport_UDP_Property_verify", &JIX_LOG_ANY_s,
                                 message);
    *ok = 0;
}

bool notBoolean(int32_t v) { return static_cast<uint32_t>(v) > 1u; }

int setDefaultSocketMulticast(VEXA_Transport_UDP_Plugin *me)
{
    const int sub = VEXA_Transport_UDP_submodule(me);
    if (me->family == 1) {
        const unsigned char ttl = 0, loop = 1;
        if (JIXOsapiSocket_setOption(me->unicastSocket, JIX_OSAPI_SOCKET_OPTION_MULTICAST_TTL,
                                     &ttl, 1) != 0) {
            VEXA_TransportLog_warn(sub, &LOG_SETSOCKOPT_sX, "MULTICAST_TTL", errno);
        }
        if (JIXOsapiSocket_setOption(me->unicastSocket, JIX_OSAPI_SOCKET_OPTION_MULTICAST_LOOP,
                                     &loop, 1) != 0) {
            VEXA_TransportLog_warn(sub, &LOG_SETSOCKOPT_sX, "MULTICAST_LOOPBACK on", errno);
        }
    } else {
        const int ttl = 0, loop = 1;
        if (JIXOsapiSocket6_setOption(me->unicastSocket, JIX_OSAPI_SOCKET_OPTION_MULTICAST_TTL,
                                      &ttl, sizeof ttl) != 0) {
            VEXA_TransportLog_warn(sub, &LOG_SETSOCKOPT_sX, "MULTICAST_TTL", errno);
        }
        if (JIXOsapiSocket6_setOption(me->unicastSocket, JIX_OSAPI_SOCKET_OPTION_MULTICAST_LOOP,
                                      &loop, sizeof loop) != 0) {
            VEXA_TransportLog_warn(sub, &LOG_SETSOCKOPT_sX, "MULTICAST_LOOPBACK on", errno);
        }
    }
    return 1;
}

void setDefaultMulticastInterface(VEXA_Transport_UDP_Plugin *me,
                                  const VEXA_Transport_IP_Interface *iface)
{
    int rc;
    if (me->family == 1) {
        struct in_addr a;
        std::memcpy(&a.s_addr, iface->address.network_ordered_value + 12, 4);
        rc = JIXOsapiSocket_setOption(me->unicastSocket, JIX_OSAPI_SOCKET_OPTION_MULTICAST_IF,
                                      &a, sizeof a);
    } else {
        const unsigned index = static_cast<unsigned>(iface->index);
        rc = JIXOsapiSocket6_setOption(me->unicastSocket, JIX_OSAPI_SOCKET_OPTION_MULTICAST_IF,
                                       &index, sizeof index);
    }
    if (rc != 0) {
        VEXA_TransportLog_warn(VEXA_Transport_UDP_submodule(me), &LOG_SETSOCKOPT_sX,
                               "MULTICAST_IF", errno);
    }
}

int initializeInterfaces(VEXA_Transport_UDP_Plugin *me)
{
    const char *context = "VEXA_Transport_UDP_initialize_interfaces";
    const int sub = VEXA_Transport_UDP_submodule(me);
    if (me->property.disable_interface_tracking) {
        VEXA_TransportLog_logContext(JIX_LOG_BIT_WARN, sub, context, &JIX_LOG_ANY_s,
                                     "no interface tracking enabled");
    } else {
        JIXOsapiInterfaceTrackerListener listener = {
            me, VEXA_Transport_UDP_OnInterfaceChangeCallback};
        JIXOsapiInterfaceTrackerProperty tp = JIX_OSAPI_INTERFACE_TRACKER_PROPERTY_DEFAULT;
        tp.family = me->family;
        tp.requiredFlags = static_cast<int32_t>(UP_RUNNING);
        tp.pollingPeriod = static_cast<int32_t>(me->property.interface_poll_period);
        me->tracker = JIXOsapiInterfaceTracker_new(&listener, &tp);
        if (me->tracker == nullptr) {
            VEXA_TransportLog_logContext(JIX_LOG_BIT_WARN, sub, context,
                                         &LOG_CREATE_FAILURE_s, "interface tracker");
            return 0;
        }
    }
    if (!VEXA_Transport_IP_query_interfaces(me, me->tracker, &me->interfaces,
                                            &me->interfaceCount, &me->interfaceCapacity,
                                            UP_RUNNING, 1)) {
        VEXA_TransportLog_logContext(JIX_LOG_BIT_EXCEPTION, sub, context, &LOG_FAILURE_s,
                                     "query interfaces failed");
        return 0;
    }
    VEXA_Transport_IP_selectValidInterfaces(me, me->interfaces, &me->loopback,
                                            &me->interfaceCount, me->ignoreLoopback,
                                            &me->filter);
    if (!VEXA_Transport_UDP_publishAddresses(me)) return 0;
    if (!me->property.multicast_enabled || me->interfaceCount == 0) return 1;

    VEXA_Transport_UDP_SocketSet *set =
        VEXA_Transport_UDP_SocketSet_new(me->factory, me->interfaceCount);
    if (set == nullptr) {
        VEXA_TransportLog_logContext(JIX_LOG_BIT_EXCEPTION, sub, context, &JIX_LOG_ANY_s,
                                     "allocateIntArray failed");
        return 0;
    }
    int first = 1;
    for (int32_t i = 0; i < me->interfaceCount; ++i) {
        const VEXA_Transport_IP_Interface *iface = &me->interfaces[i];
        if ((iface->flags & JIX_OSAPI_SOCKET_INTERFACE_FLAG_UP) == 0 ||
            (iface->flags & JIX_OSAPI_SOCKET_INTERFACE_FLAG_MULTICAST) == 0 ||
            VEXA_Transport_IP_hasEarlierEqualInterface(me->interfaces, i, me->family)) {
            continue;
        }
        set->sockets[i] = VEXA_Transport_UDP_createMulticastSocket(me, iface, 0);
        if (set->sockets[i] == -1) {
            VEXA_TransportLog_logContext(JIX_LOG_BIT_EXCEPTION, sub, context,
                                         &LOG_CREATE_FAILURE_s, "multicast socket");
            if (VEXA_Transport_Log_enabled(JIX_LOG_BIT_EXCEPTION, sub)) {
                VEXA_Transport_Address_print(&iface->address, "interface", 1);
            }
            VEXA_Transport_UDP_SocketSet_release(set);
            return 0;
        }
        if (first) {
            setDefaultMulticastInterface(me, iface);
            first = 0;
        }
    }
    VEXA_Transport_UDP_SocketSlot_publish(&me->multicast, set);
    return 1;
}

}  // namespace

VEXA_Transport_Listener VEXA_Transport_UDP_g_networkListener = {nullptr, nullptr};

const VEXA_Transport_UDP_Property VEXA_TRANSPORT_UDPV4_PROPERTY_DEFAULT = {
    UDP_PROPERTY_COMMON(1, 32, 65507),
    131072, 131072, 1, 1, 1, 0, -1, 1, 0, 0, 1, 0, 1, 0u, 0, 255, 1, 500u, 1, 28, 0,
    nullptr};
const VEXA_Transport_UDP_Property VEXA_TRANSPORT_UDPV6_PROPERTY_DEFAULT = {
    UDP_PROPERTY_COMMON(2, 128, 65487),
    131072, 131072, 1, 1, 1, 0, -1, 1, 0, 0, 1, 0, 0, 0u, 0, 255, 1, 500u, 1, 48, 0,
    nullptr};

int VEXA_Transport_UDP_Property_verify(const VEXA_Transport_UDP_Property *p)
{
    int ok = VEXA_Transport_Property_verify(&p->parent);
    const int32_t classid = p->parent.classid;
    const bool v4 = classid == 1;
    check(&ok, classid != 1 && classid != 2 && classid != 5, "classid is incorrect");
    check(&ok, p->parent.address_bit_count != (v4 ? 32 : 128),
          "address_bit_count is incorrect");
    check(&ok, p->parent.gather_send_buffer_count_max > VEXA_TRANSPORT_UDP_GATHER_MAX,
          "gather_send_buffer_count_max too large");
    check(&ok, p->send_socket_buffer_size < p->parent.message_size_max,
          "send_socket_buffer_size too small\n");
    check(&ok, p->recv_socket_buffer_size < p->parent.message_size_max,
          "recv_socket_buffer_size too small\n");
    check(&ok, notBoolean(p->unicast_enabled), "unicast_enabled should be a boolean\n");
    check(&ok, p->unicast_enabled == 0 && p->multicast_enabled == 0,
          "Neither unicast or multicast enabled for plugin");
    check(&ok, notBoolean(p->multicast_enabled), "multicast_enabled should be a boolean\n");
    check(&ok, p->multicast_ttl < 0 || (v4 && p->multicast_ttl > 256),
          "multicast_ttl should be a boolean\n");
    check(&ok, notBoolean(p->multicast_loopback_disabled),
          "multicast_loopback_disabled should be a boolean\n");
    check(&ok, p->ignore_loopback_interface < -1 || p->ignore_loopback_interface > 1,
          "ignore_loopback_interface allowed values are -1, 0 or 1 \n");
    check(&ok, notBoolean(p->ignore_nonup_interfaces),
          "ignore_nonup_interfaces should be a boolean\n");
    check(&ok, notBoolean(p->ignore_nonrunning_interfaces),
          "ignore_nonrunning_interfaces should be a boolean\n");
    check(&ok, notBoolean(p->no_zero_copy), "no_zero_copy should be a boolean\n");
    check(&ok, p->send_blocking < 0 || p->send_blocking > 2, "send_blocking invalid\n");
    check(&ok, v4 && p->enable_v4mapped != 0,
          "enable_v4mapped property applies only to UDPv6");
    check(&ok, p->transport_priority_mapping_low > p->transport_priority_mapping_high,
          "invalid transport_priority_mapping_low > transport_priority_mapping_high");
    check(&ok, notBoolean(p->send_ping), "send_ping should be a boolean\n");
    check(&ok, p->interface_poll_period == 0,
          "interface_poll_period (milliseconds) should be a positive value\n");
    check(&ok, notBoolean(p->reuse_multicast_receive_resource),
          "reuse_multicast_receive_resource should be a boolean\n");
    check(&ok, p->protocol_overhead_max < 0 || p->protocol_overhead_max > 65535,
          "protocol_overhead_max too large or negative\n");
    check(&ok, notBoolean(p->disable_interface_tracking),
          "disable_interface_tracking should be a boolean\n");
    return ok;
}

int VEXA_Transport_UDP_Property_copy(VEXA_Transport_UDP_Property *destination,
                                     const VEXA_Transport_UDP_Property *source)
{
    *destination = *source;
    return VEXA_Transport_Property_copy(&destination->parent, &source->parent);
}

void VEXA_Transport_UDP_Property_finalize(VEXA_Transport_UDP_Property *property)
{
    VEXA_Transport_Property_finalize(&property->parent);
}

VEXA_Transport_UDP_Plugin *VEXA_Transport_UDP_newI(
    const VEXA_Transport_UDP_Property *property,
    const VEXA_Transport_UDP_SocketFactory *factory,
    const VEXA_Transport_UDP_InterfaceListener *listener, JIXClock *clock)
{
    const int sub = property != nullptr && property->parent.classid != 1
                        ? VEXA_TRANSPORT_SUBMODULE_MASK_UDPV6
                        : VEXA_TRANSPORT_SUBMODULE_MASK_UDP;
    VEXA_Transport_UDP_Plugin *me = nullptr;
    if (JIXOsapiHeap_allocateStructure(&me, VEXA_Transport_UDP_Plugin) == nullptr) {
        VEXA_TransportLog_exception(sub, &JIX_LOG_MALLOC_FAILURE_d,
                                    static_cast<unsigned long>(sizeof *me));
        return nullptr;
    }
    new (&me->multicast) VEXA_Transport_UDP_SocketSlot();
    me->multicast.current.store(nullptr);
    me->unicastSocket = -1;
    me->clock = clock;
    me->priorityLow.store(-1);
    me->priorityHigh.store(-1);
    me->addresses.store(nullptr);
    REDAInlineList_init(&me->multicastRecvResources);
    REDAInlineList_init(&me->sendResources);
    me->filter.filter = VEXA_Transport_UDP_onIPInterface;
    me->parent.property = &me->property.parent;
    int held = 0;

    if (property == nullptr) {
        VEXA_TransportLog_exception(sub, &JIX_LOG_ANY_s, "no property provided");
        goto fail;
    }
    switch (property->parent.classid) {
    case 1: me->family = 1; break;
    case 2:
    case 5: me->family = 2; break;
    default:
        VEXA_TransportLog_exception(sub, &LOG_FAILURE_s, "family parameter not valid");
        goto fail;
    }
    if (!VEXA_Transport_UDP_Property_copy(&me->property, property)) {
        VEXA_TransportLog_exception(sub, &JIX_LOG_ANY_s, "property copy failed");
        goto fail;
    }
    me->fake.classid = me->property.parent.classid;
    std::strncpy(me->fake.name, VEXA_TRANSPORT_UDP_FAKE_INTERFACE_NAME,
                 sizeof me->fake.name - 1);
    if (me->property.public_address != nullptr &&
        !VEXA_Transport_UDP_string_to_address_cEA(&me->parent, &me->publicAddress,
                                                  me->property.public_address)) {
        VEXA_TransportLog_exception(sub, &LOG_PUBLIC_ADDRESS_s, me->property.public_address);
        goto fail;
    }
    me->ignoreLoopback = me->property.ignore_loopback_interface == 1 ? 1 : 0;
    if (!VEXA_Transport_UDP_Property_verify(&me->property)) {
        VEXA_TransportLog_exception(sub, &JIX_LOG_ANY_s, "Invalid transport properties.");
        goto fail;
    }
    {
        const int32_t limit = 65535 - me->property.protocol_overhead_max;
        if (me->property.parent.message_size_max > limit) {
            VEXA_TransportLog_warn(sub, &LOG_REDUCING_sddd, "VEXA_Transport_UDP_newI",
                                   me->property.parent.message_size_max, limit,
                                   me->property.protocol_overhead_max);
            me->property.parent.message_size_max = limit;
        }
    }
    me->interfaceListener = listener != nullptr ? listener
                            : me->family == 1   ? &VEXA_Transport_UDPv4_g_interfaceListener
                                                : &VEXA_Transport_UDPv6_g_interfaceListener;
    if (factory == nullptr) {
        VEXA_TransportLog_exception(sub, &JIX_LOG_ANY_s, "null socket factory");
        goto fail;
    }
    if (factory->create_send_socket == nullptr || factory->create_receive_socket == nullptr ||
        factory->destroy_socket == nullptr) {
        VEXA_TransportLog_exception(sub, &JIX_LOG_PRECONDITION_FAILURE_s,
                                    "!VEXA_Transport_UDP_SocketFactory_is_valid(me->_socketFactory)");
        goto fail;
    }
    me->factory = factory;

    /* The mutex exists before any thread can call in, and is held until the
     * plug-in is whole: an interface event during creation waits. */
    me->mutex = JIXOsapiSemaphore_new(JIX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
    if (me->mutex == nullptr) {
        VEXA_TransportLog_exception(sub, &LOG_CREATE_FAILURE_s, "synchronization mutex");
        goto fail;
    }
    if (!VEXA_Transport_UDP_take(me)) goto fail;
    held = 1;

    me->unicastSocket = factory->create_send_socket(factory, &me->unicastPort, me, nullptr,
                                                    nullptr);
    if (me->unicastSocket == -1) {
        VEXA_TransportLog_exception(sub, &LOG_CREATE_FAILURE_s, "default unicast socket");
        goto fail;
    }
    if (me->property.multicast_enabled) setDefaultSocketMulticast(me);
    if (me->property.ignore_nonup_interfaces != 1) {
        VEXA_TransportLog_warn(sub, &LOG_DEPRECATED_s, "ignore_nonup_interfaces");
    }
    if (me->property.ignore_nonrunning_interfaces != 0) {
        VEXA_TransportLog_warn(sub, &LOG_DEPRECATED_s, "ignore_nonrunning_interfaces");
    }
    if (!initializeInterfaces(me)) goto fail;

    me->parent.send = VEXA_Transport_UDP_send;
    me->parent.receive_rEA = VEXA_Transport_UDP_receive_rEA;
    me->parent.return_loaned_buffer_rEA = nullptr;
    me->parent.unblock_receive_rrEA = VEXA_Transport_UDP_unblock_receive_rrEA;
    me->parent.create_recvresource_rrEA = VEXA_Transport_UDP_create_recvresource_rrEA;
    me->parent.destroy_recvresource_rrEA = VEXA_Transport_UDP_destroy_recvresource_rrEA;
    me->parent.share_recvresource_rrEA = VEXA_Transport_UDP_share_recvresource_rrEA;
    me->parent.unshare_recvresource_rrEA = VEXA_Transport_UDP_unshare_recvresource_rrEA;
    me->parent.create_sendresource_srEA = VEXA_Transport_UDP_create_sendresource_srEA;
    me->parent.destroy_sendresource_srEA = VEXA_Transport_UDP_destroy_sendresource_srEA;
    me->parent.share_sendresource_srEA = VEXA_Transport_UDP_share_sendresource_srEA;
    me->parent.unshare_sendresource_srEA = VEXA_Transport_UDP_unshare_sendresource_srEA;
    me->parent.get_class_name_cEA = VEXA_Transport_UDP_get_class_name_cEA;
    me->parent.string_to_address_cEA = VEXA_Transport_UDP_string_to_address_cEA;
    me->parent.get_receive_interfaces_cEA = VEXA_Transport_UDP_get_receive_interfaces_cEA;
    me->parent.register_listener_cEA = VEXA_Transport_UDP_register_listener_cEA;
    me->parent.delete_cEA = VEXA_Transport_UDP_delete_cEA;

    if (me->interfaceCount > 0) {
        std::memcpy(me->token, me->interfaces[0].address.network_ordered_value + 12, 4);
    }
    {
        const uint32_t pid = static_cast<uint32_t>(JIXOsapiProcess_getId());
        std::memcpy(me->token + 4, &pid, 4);
        fillIdentity(me->token + 8);
    }
    me->listener = VEXA_Transport_UDP_g_networkListener;
    VEXA_Transport_UDP_give(me);
    return me;

fail:
    if (held) VEXA_Transport_UDP_give(me);
    VEXA_Transport_UDP_delete_cEA(&me->parent, nullptr);
    return nullptr;
}

void VEXA_Transport_UDP_delete_cEA(VEXA_Transport_Plugin *self, REDAWorker *)
{
    VEXA_Transport_UDP_Plugin *me = VEXA_Transport_UDP_of(self);
    if (me == nullptr) return;
    /* The tracker first: no callback arrives afterwards. */
    JIXOsapiInterfaceTracker_delete(me->tracker);
    me->tracker = nullptr;
    if (me->interfaces != nullptr) JIXOsapiHeap_freeArray(me->interfaces);
    if (me->factory != nullptr) {
        me->factory->destroy_socket(me->factory, me->unicastSocket);
    }
    VEXA_Transport_UDP_SocketSlot_publish(&me->multicast, nullptr);
    VEXA_Transport_UDP_AddressSet_release(me->addresses.exchange(nullptr));
    JIXOsapiSemaphore_delete(me->mutex);
    if (me->spare != nullptr) JIXOsapiHeap_freeArray(me->spare);
    VEXA_Transport_UDP_Property_finalize(&me->property);
    std::memset(static_cast<void *>(me), 0, sizeof *me);
    JIXOsapiHeap_freeStructure(me);
}

int VEXA_Transport_UDP_take(VEXA_Transport_UDP_Plugin *me)
{
    if (JIXOsapiSemaphore_take(me->mutex, nullptr) != JIX_OSAPI_SEMAPHORE_STATUS_OK) {
        VEXA_TransportLog_exception(VEXA_Transport_UDP_submodule(me), &JIX_LOG_ANY_s,
                                    "!take mutex");
        return 0;
    }
    return 1;
}

void VEXA_Transport_UDP_give(VEXA_Transport_UDP_Plugin *me)
{
    if (JIXOsapiSemaphore_give(me->mutex) != JIX_OSAPI_SEMAPHORE_STATUS_OK) {
        VEXA_TransportLog_exception(VEXA_Transport_UDP_submodule(me), &JIX_LOG_ANY_s,
                                    "!give mutex");
    }
}

const char *VEXA_Transport_UDP_get_class_name_cEA(VEXA_Transport_Plugin *self)
{
    return VEXA_Transport_UDP_of(self)->family == 1 ? "udpv4" : "udpv6";
}

int VEXA_Transport_UDP_string_to_address_cEA(VEXA_Transport_Plugin *self,
                                             VEXA_Transport_Address *address,
                                             const char *text)
{
    return VEXA_Transport_SocketUtil_StringAddress_to_transportAddress(
        address, text, VEXA_Transport_UDP_of(self)->family);
}

int VEXA_Transport_UDP_get_receive_interfaces_cEA(VEXA_Transport_Plugin *self,
                                                  int32_t *foundMore, int32_t *count,
                                                  VEXA_Transport_Interface *array,
                                                  int32_t size)
{
    VEXA_Transport_UDP_Plugin *me = VEXA_Transport_UDP_of(self);
    static const VEXA_Transport_Address ZERO = {};
    if (std::memcmp(&me->publicAddress, &ZERO, sizeof ZERO) != 0) {
        if (size > 0) {
            array[0].transport_classid = me->property.parent.classid;
            array[0].address = me->publicAddress;
            *count = 1;
        } else {
            *count = 0;
        }
        return 1;
    }
    const int held = VEXA_Transport_UDP_take(me);
    *foundMore = me->interfaceCount >= size ? 1 : 0;
    int32_t n = me->interfaceCount < size ? me->interfaceCount : size;
    for (int32_t i = 0; i < n; ++i) {
        array[i].transport_classid = me->interfaces[i].classid;
        array[i].address = me->interfaces[i].address;
    }
    if (me->fakeAsserted && n < size) {
        array[n].transport_classid = me->fake.classid;
        array[n].address = me->fake.address;
        ++n;
    }
    if (held) VEXA_Transport_UDP_give(me);
    *count = n;
    return 1;
}

int VEXA_Transport_UDP_register_listener_cEA(VEXA_Transport_Plugin *self,
                                             const VEXA_Transport_Listener *listener)
{
    VEXA_Transport_UDP_Plugin *me = VEXA_Transport_UDP_of(self);
    const int held = VEXA_Transport_UDP_take(me);
    me->listener = *listener;
    if (held) VEXA_Transport_UDP_give(me);
    return 1;
}

void VEXA_Transport_UDP_Address_print(const VEXA_Transport_Address *address,
                                      const char *label, int indent)
{
    VEXA_Transport_Address_print(address, label, indent);
}

void VEXA_Transport_UDP_get_statistics(VEXA_Transport_Plugin *self,
                                       VEXA_Transport_UDP_Statistics *out)
{
    VEXA_Transport_UDP_Plugin *me = VEXA_Transport_UDP_of(self);
    uint64_t v[8];
    for (int i = 0; i < 8; ++i) v[i] = me->statistics[i].load(std::memory_order_relaxed);
    std::memcpy(out, v, sizeof v);
}

int VEXA_Transport_UDP_get_ip_address_by_idx(VEXA_Transport_Plugin *self, int index,
                                             VEXA_Transport_Address *out)
{
    VEXA_Transport_UDP_Plugin *me = VEXA_Transport_UDP_of(self);
    const int held = VEXA_Transport_UDP_take(me);
    const int ok = index >= 0 && index < me->interfaceCount;
    if (ok) *out = me->interfaces[index].address;
    if (held) VEXA_Transport_UDP_give(me);
    return ok;
}

int VEXA_Transport_UDP_get_ignore_loopback_interface_status(VEXA_Transport_Plugin *self)
{
    return VEXA_Transport_UDP_of(self)->property.ignore_loopback_interface;
}

namespace {

/* Sets or clears the fake interface under the mutex, then tells the
 * listener (after giving the mutex) with a copy taken under it. */
void changeFake(VEXA_Transport_UDP_Plugin *me, const VEXA_Transport_Address *address)
{
    const int held = VEXA_Transport_UDP_take(me);
    if (address != nullptr) {
        me->fake.address = *address;
        me->fake.status = 1;
        me->fake.flags = UP_RUNNING;
        me->fakeAsserted = 1;
    } else {
        me->fakeAsserted = 0;
        me->fake.flags = 0;
        me->fake.status = 0;
    }
    const VEXA_Transport_Listener listener = me->listener;
    const VEXA_Transport_IP_Interface fake = me->fake;
    if (held) VEXA_Transport_UDP_give(me);
    if (listener.on_interface_changed != nullptr) {
        listener.on_interface_changed(listener.user_data, &me->parent,
                                      reinterpret_cast<const VEXA_Transport_Interface *>(&fake));
    }
}

}  // namespace

int VEXA_Transport_UDP_assert_fake_ip_address(VEXA_Transport_Plugin *self,
                                              const VEXA_Transport_Address *address)
{
    changeFake(VEXA_Transport_UDP_of(self), address);
    return 0;
}

int VEXA_Transport_UDP_remove_fake_ip_address(VEXA_Transport_Plugin *self)
{
    changeFake(VEXA_Transport_UDP_of(self), nullptr);
    return 0;
}

int VEXA_Transport_IP_get_family(const VEXA_Transport_Plugin *self)
{
    if (self == nullptr || self->property == nullptr) return 0;
    const int32_t c = self->property->classid;
    if (c == 1) return 1;
    if (c == 2 || c == 5) return 2;
    if (c >= 6 && c <= 11) return 1;
    return 0;
}

int32_t VEXA_Transport_UDP_map_transport_priority(const VEXA_Transport_UDP_Property *p,
                                                  int32_t priority)
{
    uint32_t mask = p->transport_priority_mask;
    uint32_t value = static_cast<uint32_t>(priority) & mask;
    while ((mask & 0xFFFF0000u) != 0) {
        mask >>= 4;
        value >>= 4;
    }
    const uint32_t low = static_cast<uint32_t>(p->transport_priority_mapping_low);
    const uint32_t high = static_cast<uint32_t>(p->transport_priority_mapping_high);
    if (mask == 0) return static_cast<int32_t>(low);
    return static_cast<int32_t>(low + (high - low) * value / mask);
}

int VEXA_Transport_UDP_setTransportPriority(VEXA_Transport_UDP_Plugin *me, int socket,
                                            int32_t value)
{
    const int v = value;
    const int rc = me->family == 1
                       ? JIXOsapiSocket_setOption(socket, JIX_OSAPI_SOCKET_OPTION_TOS, &v, sizeof v)
                       : JIXOsapiSocket6_setOption(socket, JIX_OSAPI_SOCKET_OPTION_TOS, &v, sizeof v);
    if (rc != 0) {
        VEXA_TransportLog_warn(VEXA_Transport_UDP_submodule(me), &LOG_SETSOCKOPT_sX, "TOS",
                               errno);
        return 0;
    }
    return 1;
}

void VEXA_Transport_UDP_set_priority_range(VEXA_Transport_UDP_Plugin *me, int32_t value)
{
    int32_t low = me->priorityLow.load();
    while ((low == -1 || value < low) &&
           !me->priorityLow.compare_exchange_weak(low, value)) {
    }
    int32_t high = me->priorityHigh.load();
    while ((high == -1 || value > high) &&
           !me->priorityHigh.compare_exchange_weak(high, value)) {
    }
}

void VEXA_Transport_UDP_get_priority_range(VEXA_Transport_UDP_Plugin *me, int32_t *low,
                                           int32_t *high)
{
    if (low != nullptr) *low = me->priorityLow.load();
    if (high != nullptr) *high = me->priorityHigh.load();
}

void VEXA_Transport_UDP_get_unblock_token(VEXA_Transport_Plugin *self, uint8_t *out)
{
    std::memcpy(out, VEXA_Transport_UDP_of(self)->token, sizeof VEXA_Transport_UDP_of(self)->token);
}
