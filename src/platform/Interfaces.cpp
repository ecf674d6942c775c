/* Interface listings from getifaddrs.
 *
 * Design notes:
 * 1. A listing is (system list, state, record array, count). Records point
 *    into the system list, so the list is freed only when the next listing
 *    into the same values is made, or by JIXOsapiSocket_freeInterfaces.
 * 2. The array is sized by the number of addresses of the family before any
 *    record is skipped, and reused whenever the caller's capacity suffices,
 *    so a steady state allocates nothing but the system list.
 * 3. The two families skip differently: the IPv4 form logs every skipped
 *    entry and looks at the UP and RUNNING bits only; the IPv6 form skips
 *    other families silently and requires every bit of requiredFlags. */
#include "platform/Interfaces.h"

#include "platform/Heap.h"
#include "platform/OsapiLog.h"
#include "platform/Socket.h"
#include "platform/SocketImpl.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

namespace {

// The log calls here pass this bit, and keepIPv6Entry also tests it against the submodule mask
// before it builds an address text.
constexpr int SUBMODULE = JIX_OSAPI_SUBMODULE_MASK_SOCKET;

/* Frees a system list made by getifaddrs, warning when its state says it
 * was not made here. */
void freeSystemList(int state, struct ifaddrs *list, const char *context)
{
    // With no list there is nothing to free, whatever the state says, so a first listing passes
    // through here without a warning.
    if (list == nullptr) return;
    // The state decides on the warning alone. A list with another state still goes to freeifaddrs,
    // so the pointer must come from getifaddrs.
    if (state != JIX_OSAPI_INTERFACES_STATE_OWNED) {
        JIXOsapiLog_logContext(JIX_LOG_BIT_WARN, SUBMODULE, context,
                               &JIX_LOG_ANY_FAILURE_s, "wrong buffer size");
    }
    freeifaddrs(list);
}

/* Decides whether an entry of the family becomes a record (logging as its
 * family's form says). */
typedef bool (*KeepEntryFunction)(const struct ifaddrs *entry,
                                  unsigned requiredFlags, int reportSkipped,
                                  const char *context);

bool keepIPv4Entry(const struct ifaddrs *entry, unsigned requiredFlags,
                   int reportSkipped, const char *context)
{
    // The cast relies on listInterfaces, which calls keep only for entries whose ifa_addr is not
    // NULL and whose family equals the one asked for, here AF_INET.
    const struct sockaddr_in *address =
        reinterpret_cast<const struct sockaddr_in *>(entry->ifa_addr);
    JIXOsapiLog_logContext(JIX_LOG_BIT_LOCAL, SUBMODULE, context,
                           &JIX_OSAPI_SOCKET_LOG_INTERFACE_FLAG_XX,
                           static_cast<unsigned>(ntohl(address->sin_addr.s_addr)),
                           entry->ifa_flags);
    // The two sides use different bit sets: ifa_flags holds IFF_ bits and requiredFlags the
    // layer's bits. That is why each condition is tested by its own pair instead of masking one
    // value with the other.
    if (!(entry->ifa_flags & IFF_UP) &&
        (requiredFlags & JIX_OSAPI_SOCKET_INTERFACE_FLAG_UP)) {
        if (reportSkipped) {
            JIXOsapiLog_logContext(JIX_LOG_BIT_WARN, SUBMODULE, context,
                                   &JIX_LOG_SKIP_s, entry->ifa_name);
        }
        return false;
    }
    if (!(entry->ifa_flags & IFF_RUNNING) &&
        (requiredFlags & JIX_OSAPI_SOCKET_INTERFACE_FLAG_RUNNING)) {
        // This skip is logged whatever reportSkipped says, and it names the address instead of the
        // interface.
        char dotted[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &address->sin_addr, dotted, sizeof dotted);
        JIXOsapiLog_logContext(JIX_LOG_BIT_WARN, SUBMODULE, context,
                               &JIX_LOG_SKIP_s, dotted);
        return false;
    }
    return true;
}

bool keepIPv6Entry(const struct ifaddrs *entry, unsigned requiredFlags,
                   int reportSkipped, const char *context)
{
    // Translation comes first so that both operands of the test below are in the layer's bits.
    const uint32_t flags = JIXOsapiSocket_translateFlags(entry->ifa_flags);
    // Example: requiredFlags 0x21 (UP and RUNNING) against flags 0x11 (UP and MULTICAST) leaves
    // 0x01, which differs from 0x21, so the entry is skipped. A requiredFlags of 0 keeps every
    // entry, while a bit that translateFlags does not produce keeps none.
    if ((flags & requiredFlags) != requiredFlags) {
        if (reportSkipped) {
            JIXOsapiLog_logContext(JIX_LOG_BIT_WARN, SUBMODULE, context,
                                   &JIX_LOG_SKIP_s, entry->ifa_name);
        }
        return false;
    }
    // The address text serves the log line alone, so it is made only when both masks have the
    // matching bits set.
    if ((JIXOsapiLog_g_instrumentationMask & JIX_LOG_BIT_LOCAL) &&
        (JIXOsapiLog_g_submoduleMask & SUBMODULE)) {
        char text[INET6_ADDRSTRLEN] = "";
        // The caller chooses addressFamily, so an AF_INET entry can reach this function as well.
        // The address bytes sit at a different offset in the two sockaddr types, hence the choice
        // by sa_family.
        const void *bytes =
            entry->ifa_addr->sa_family == AF_INET6
                ? static_cast<const void *>(
                      &reinterpret_cast<const struct sockaddr_in6 *>(
                           entry->ifa_addr)->sin6_addr)
                : static_cast<const void *>(
                      &reinterpret_cast<const struct sockaddr_in *>(
                           entry->ifa_addr)->sin_addr);
        inet_ntop(entry->ifa_addr->sa_family, bytes, text, sizeof text);
        JIXOsapiLog_logContext(JIX_LOG_BIT_LOCAL, SUBMODULE, context,
                               &JIX_OSAPI_SOCKET_LOG_INTERFACE_INFO_ssX,
                               entry->ifa_name, text, flags);
    }
    return true;
}

/* The listing steps both families share; keep decides per entry. */
int listInterfaces(int addressFamily, struct ifaddrs **list, int *state,
                   JIXOsapiInterface **array, int *count,
                   unsigned requiredFlags, int reportSkipped,
                   KeepEntryFunction keep, bool logOtherFamilies,
                   const char *context)
{
    // The pointers are checked before the next test dereferences them. Nothing has been freed or
    // written yet, so the caller's values stay as they were.
    if (list == nullptr || state == nullptr || array == nullptr ||
        count == nullptr) {
        JIXOsapiLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                               &JIX_LOG_ANY_FAILURE_s,
                               "Invalid input parameters");
        return 0;
    }
    // A missing list must come with state 0 and a missing array with count 0. A positive count
    // with a NULL array would pass the capacity test below and the records would be written
    // through NULL.
    if ((*list == nullptr && *state != 0) ||
        (*array == nullptr && *count != 0)) {
        JIXOsapiLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                               &JIX_LOG_ANY_FAILURE_s,
                               "Invalid input. NULL buffers but size non zero");
        return 0;
    }
    // The previous list goes before the new one is requested. From here on, the names and
    // addresses of the old records are dead even if a later step fails. Resetting both values at
    // once means a failed call leaves no list to free twice.
    freeSystemList(*state, *list, context);
    *list = nullptr;
    *state = JIX_OSAPI_INTERFACES_STATE_NONE;

    struct ifaddrs *systemList = nullptr;
    // On failure *list is NULL and *state is NONE, so the caller can try again with the same
    // values. The array has not been touched and still belongs to the caller.
    if (getifaddrs(&systemList) != 0) {
        JIXOsapiSocket_logOsFailure(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                                    "getifaddrs", errno);
        return 0;
    }

    // First pass: counts the family's entries without asking keep, which gives an upper bound on
    // the records. An entry may have no address at all, so ifa_addr is tested before its family is
    // read.
    int needed = 0;
    for (const struct ifaddrs *entry = systemList; entry != nullptr;
         entry = entry->ifa_next) {
        if (entry->ifa_addr != nullptr &&
            entry->ifa_addr->sa_family == addressFamily) {
            ++needed;
        }
    }
    // Example: with a capacity of 2 and 5 matching entries the array is replaced by one of 5; with
    // a capacity of 8 it stays. With no matching entry nothing is allocated, and a NULL array
    // stays NULL.
    if (*count < needed) {
        // Old records are refilled from scratch, so nothing is copied over. Clearing the pointer
        // and the count first keeps them consistent if the allocation fails.
        JIXOsapiHeap_freeArray(*array);
        *array = nullptr;
        *count = 0;
        JIXOsapiInterface *grown = nullptr;
        if (JIXOsapiHeap_allocateArray(&grown, needed, JIXOsapiInterface) ==
            nullptr) {
            JIXOsapiLog_logContext(
                JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                &JIX_LOG_MALLOC_FAILURE_d,
                static_cast<unsigned long>(needed) * sizeof(JIXOsapiInterface));
            // The new list has not been handed to the caller yet, so it has to be freed here or it
            // would leak.
            freeifaddrs(systemList);
            return 0;
        }
        *array = grown;
    }

    int kept = 0;
    for (struct ifaddrs *entry = systemList; entry != nullptr;
         entry = entry->ifa_next) {
        // This must match the test of the counting pass. Both passes walk the same list, so kept
        // cannot exceed needed, and that keeps the index below within the array.
        if (entry->ifa_addr == nullptr ||
            entry->ifa_addr->sa_family != addressFamily) {
            if (logOtherFamilies) {
                JIXOsapiLog_logContext(JIX_LOG_BIT_LOCAL, SUBMODULE, context,
                                       &JIX_LOG_SKIP_s, entry->ifa_name);
            }
            continue;
        }
        if (!keep(entry, requiredFlags, reportSkipped, context)) continue;
        // kept advances only for accepted entries, so the records lie without gaps from index 0 in
        // the order of the system list.
        JIXOsapiInterface &record = (*array)[kept++];
        // The pointer is stored without a copy, like the address below, which is why the list must
        // outlive the records.
        record.name = entry->ifa_name;
        // if_nametoindex gives 0 when the name no longer exists, for example when the interface
        // went away after the list was taken. The record is kept with that index.
        record.index = if_nametoindex(entry->ifa_name);
        record.address = entry->ifa_addr;
        record.flags = JIXOsapiSocket_translateFlags(entry->ifa_flags);
    }
    *count = kept;
    *list = systemList;
    *state = JIX_OSAPI_INTERFACES_STATE_OWNED;
    // Finding no entry is a success too: count is 0, but the caller still owns a system list that
    // has to be freed.
    return 1;
}

}  // namespace

int JIXOsapiSocket_getInterfaces(struct ifaddrs **list, int *state,
                                 JIXOsapiInterface **array, int *count,
                                 int family, unsigned requiredFlags,
                                 int reportSkipped, int reserved)
{
    static const char *const CONTEXT = "JIXOsapiInterfaces_getInterfaces";
    // Accepted pairs are no list with state 0, and a list with a non-zero state such as -1. NULL
    // pointers are let through here because listInterfaces reports them.
    if (list != nullptr && state != nullptr &&
        (*list == nullptr) != (*state == 0)) {
        JIXOsapiLog_logContext(JIX_LOG_BIT_WARN, SUBMODULE, CONTEXT,
                               &JIX_LOG_ANY_FAILURE_s,
                               "inconsistent buffer size");
        return 0;
    }
    // family is the layer's own kind, not a system AF_ value; the branches translate it into
    // AF_INET or AF_INET6.
    if (family == JIX_OSAPI_SOCKET_AF_INET) {
        return JIXOsapiInterfaces_getIPv4Interfaces(
            list, state, array, count, requiredFlags, reportSkipped, reserved);
    }
    if (family == JIX_OSAPI_SOCKET_AF_INET6) {
        return JIXOsapiInterfaces_getIPv6Interfaces(
            AF_INET6, list, state, array, count, requiredFlags, reportSkipped,
            reserved);
    }
    JIXOsapiLog_logContext(JIX_LOG_BIT_WARN, SUBMODULE, CONTEXT,
                           &JIX_LOG_ANY_FAILURE_s, "family not supported");
    return 0;
}

int JIXOsapiInterfaces_getIPv4Interfaces(struct ifaddrs **list, int *state,
                                         JIXOsapiInterface **array,
                                         int *count, unsigned requiredFlags,
                                         int reportSkipped, int)
{
    // __func__ is evaluated here, so the shared steps log under this function's name.
    return listInterfaces(AF_INET, list, state, array, count, requiredFlags,
                          reportSkipped, keepIPv4Entry, true, __func__);
}

int JIXOsapiInterfaces_getIPv6Interfaces(int addressFamily,
                                         struct ifaddrs **list, int *state,
                                         JIXOsapiInterface **array,
                                         int *count, unsigned requiredFlags,
                                         int reportSkipped, int)
{
    // addressFamily is compared with sa_family, so it has to be the system's value.
    return listInterfaces(addressFamily, list, state, array, count,
                          requiredFlags, reportSkipped, keepIPv6Entry, false,
                          __func__);
}

void JIXOsapiSocket_freeInterfaces(int state, struct ifaddrs *list, int,
                                   JIXOsapiInterface *array)
{
    // Arguments come by value, so the caller's variables keep the freed pointers and must be reset
    // before they serve another listing.
    freeSystemList(state, list, __func__);
    if (array != nullptr) JIXOsapiHeap_freeArray(array);
}

uint32_t JIXOsapiSocket_translateFlags(unsigned systemFlags)
{
    struct Pair {
        unsigned system; /* IFF_ bit */
        uint32_t layer;  /* our bit */
    };
    static constexpr Pair PAIRS[] = {
        {IFF_UP, JIX_OSAPI_SOCKET_INTERFACE_FLAG_UP},
        {IFF_BROADCAST, JIX_OSAPI_SOCKET_INTERFACE_FLAG_BROADCAST},
        {IFF_LOOPBACK, JIX_OSAPI_SOCKET_INTERFACE_FLAG_LOOPBACK},
        {IFF_POINTOPOINT, JIX_OSAPI_SOCKET_INTERFACE_FLAG_POINTOPOINT},
        {IFF_MULTICAST, JIX_OSAPI_SOCKET_INTERFACE_FLAG_MULTICAST},
        {IFF_RUNNING, JIX_OSAPI_SOCKET_INTERFACE_FLAG_RUNNING},
    };
    uint32_t flags = 0;
    // The layer's values stay the same whatever numbers the system gives its bits. Example:
    // IFF_UP, IFF_LOOPBACK and IFF_RUNNING become 0x01 | 0x04 | 0x20 = 0x25. System bits without a
    // pair are dropped.
    for (const Pair &pair : PAIRS) {
        if (systemFlags & pair.system) flags |= pair.layer;
    }
    return flags;
}
