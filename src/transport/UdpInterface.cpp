/* VEXA_Transport_UDP interface selection: the query from the tracker or
 * the platform, the state, filter and loopback rules, the allow and deny
 * lists with IPv4 shell patterns and expanded IPv6 patterns, and interface
 * equality. */
#include "transport/UdpImpl.h"

#include "transport/SocketUtil.h"
#include "transport/TransportLog.h"

#include "datastruct/String.h"

#include "platform/Heap.h"
#include "platform/Interfaces.h"

#include <cctype>
#include <cstring>

namespace {

// The letters that end each name give the arguments its format takes, in order: sdd means one
// string, then two integers. Change a format, its name and its callers together.
const JIXLogMessageRecord LOG_FAILURE_s = {0x2088101, "!%s\n"};
const JIXLogMessageRecord LOG_SKIPPED_s = {0x2088102, "skipped %s\n"};
const JIXLogMessageRecord LOG_SKIPPED_INTERFACE_ss = {0x2088103, "skipped interface %s, address: %s\n"};
const JIXLogMessageRecord LOG_INTERFACE_ssX = {0x2088104, "interface: %s, address: %s, flag: %#X\n"};
const JIXLogMessageRecord LOG_NO_INTERFACES_s = {
    0x2088105, "WARNING: No interfaces for transport %s match allowed patterns\n"};
const JIXLogMessageRecord LOG_DECISION_sdd = {0x2088106, "interface %s, enabled=%d, multicast=%d\n"};
const JIXLogMessageRecord LOG_DECISION_ssdd = {0x2088107, "interface %s (%s), enabled=%d, multicast=%d\n"};
const JIXLogMessageRecord LOG_PATTERN_REFUSED_s = {0x2088108, "IPv6 pattern refused: %s\n"};

constexpr uint32_t FLAG_UP = JIX_OSAPI_SOCKET_INTERFACE_FLAG_UP;
constexpr uint32_t FLAG_RUNNING = JIX_OSAPI_SOCKET_INTERFACE_FLAG_RUNNING;
constexpr uint32_t FLAG_LOOPBACK = JIX_OSAPI_SOCKET_INTERFACE_FLAG_LOOPBACK;
constexpr uint32_t FLAG_MULTICAST = JIX_OSAPI_SOCKET_INTERFACE_FLAG_MULTICAST;

// text must have room for VEXA_TRANSPORT_ADDRESS_STRING_BUFFER_SIZE bytes, since that size is
// passed on whatever the caller's buffer is.
void addressText(const VEXA_Transport_Address *a, int family, char *text)
{
    VEXA_Transport_Address_to_string_with_protocol_family_format(
        a, text, VEXA_TRANSPORT_ADDRESS_STRING_BUFFER_SIZE, family);
}

// An IPv4 address sits in the last four octets, so octet 12 is its first number and the whole
// 127.x.x.x range counts as loopback. For IPv6 only ::1 does.
bool isLoopbackAddress(const VEXA_Transport_Address *a, int family)
{
    if (family == 1) return a->network_ordered_value[12] == 127;
    static const uint8_t ONE[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(a->network_ordered_value, ONE, 16) == 0;
}

/* Matches text against one IPv6 pattern element: the expanded forms
 * compared without case with '*' as any character, or shell matching of
 * the texts as written. */
bool matchesV6(const char *expandedText, const char *text, const char *element)
{
    char pattern[VEXA_TRANSPORT_ADDRESS_V6_STRING_SIZE];
    // An empty expandedText means the text under test is no full IPv6 address, for example an
    // interface name. The positional comparison is then skipped and shell matching below decides.
    if (expandedText[0] != '\0' && VEXA_Transport_IP_expandIPv6Address(pattern, element, 1)) {
        const size_t n = std::strlen(pattern);
        // Only patterns that expand to the full eight groups can match by position. "fe80:*"
        // expands to "fe80:****", 9 characters against the 39 of an address, so it is left to the
        // shell match.
        if (n == std::strlen(expandedText)) {
            size_t i = 0;
            for (; i < n; ++i) {
                // Here '*' stands for exactly one character; the expansion has already widened it
                // to fill its group.
                if (pattern[i] == '*') continue;
                if (std::tolower(static_cast<unsigned char>(pattern[i])) !=
                    std::tolower(static_cast<unsigned char>(expandedText[i]))) {
                    break;
                }
            }
            if (i == n) return true;
        }
    }
    // Also reached when the element could not be expanded, such as a comma-separated list or a
    // name pattern.
    return REDAString_hasMatchingElement(text, element, ',') != 0;
}

}  // namespace

// Fills a caller-owned array that is meant to be reused: *array and *capacity persist between
// calls and are replaced only when the list outgrows them. Replacing frees the old array, so
// pointers into it, such as a loopback pointer from VEXA_Transport_IP_selectValidInterfaces, must
// be set again afterwards. Entries are unfiltered; selection is a separate step. Returns 1 on
// success, 0 on failure.
int VEXA_Transport_IP_query_interfaces(VEXA_Transport_UDP_Plugin *me,
                                       JIXOsapiInterfaceTracker *tracker,
                                       VEXA_Transport_IP_Interface **array, int32_t *count,
                                       int32_t *capacity, uint32_t requiredFlags, int report)
{
    const int sub = VEXA_Transport_UDP_submodule(me);
    if (count == nullptr || capacity == nullptr || array == nullptr) {
        VEXA_TransportLog_exception(sub, &LOG_FAILURE_s, "Invalid input parameters");
        return 0;
    }
    // With a non-zero capacity the growth step could be skipped, and the copy loop would then
    // write through the null array.
    if (*array == nullptr && *capacity != 0) {
        VEXA_TransportLog_exception(sub, &JIX_LOG_ANY_s,
                                    "Invalid input. NULL buffers but size non zero");
        return 0;
    }
    JIXOsapiInterface *list = nullptr;
    int listed = 0;
    struct ifaddrs *systemList = nullptr;
    int state = JIX_OSAPI_INTERFACES_STATE_NONE;
    // The two sources need different clean-up: a tracker's list is a loan to be returned, a
    // platform list is freed with the state and systemList that came with it. The family and
    // required flags are passed to the platform query but not to the tracker.
    if (tracker != nullptr) {
        if (!JIXOsapiInterfaceTracker_loanInterfaceArray(tracker, &list, &listed)) {
            VEXA_TransportLog_exception(sub, &JIX_LOG_ANY_s, "loan interface array failed");
            return 0;
        }
    } else if (!JIXOsapiSocket_getInterfaces(&systemList, &state, &list, &listed, me->family,
                                             requiredFlags, report, 0)) {
        VEXA_TransportLog_exception(sub, &JIX_LOG_ANY_s, "get interfaces failed");
        JIXOsapiSocket_freeInterfaces(state, systemList, listed, list);
        return 0;
    }
    // From here failures clear ok instead of returning, so that the loan or the list is given back
    // at the end on every path.
    int ok = 1;
    if (list == nullptr && listed > 0) {
        VEXA_TransportLog_exception(sub, &JIX_LOG_ANY_s, "interface array is null");
        ok = 0;
    }
    // With capacity 4 and 6 interfaces listed, a new array of 6 is made; with capacity 8 the old
    // one stays. Nothing is copied over because the loop below rewrites each entry in use. The old
    // array is freed only after the allocation succeeds, so a failure leaves the caller with a
    // valid array and a count of 0.
    if (ok && *capacity < listed) {
        VEXA_Transport_IP_Interface *grown = nullptr;
        if (JIXOsapiHeap_allocateArray(&grown, listed, VEXA_Transport_IP_Interface) == nullptr) {
            VEXA_TransportLog_exception(sub, &JIX_LOG_MALLOC_FAILURE_d,
                                        static_cast<unsigned long>(listed) * 48ul);
            *count = 0;
            ok = 0;
        } else {
            if (*array != nullptr) JIXOsapiHeap_freeArray(*array);
            *array = grown;
            *capacity = listed;
        }
    }
    if (ok) {
        for (int i = 0; i < listed; ++i) {
            const JIXOsapiInterface *from = &list[i];
            VEXA_Transport_IP_Interface *to = &(*array)[i];
            std::memset(to, 0, sizeof *to);
            if ((from->flags & requiredFlags) != requiredFlags) {
                VEXA_TransportLog_exception(sub, &LOG_FAILURE_s, "interface mask failed");
            }
            VEXA_Transport_SocketUtil_Address_to_transportAddress(from->address, &to->address,
                                                                  me->family);
            // The entry was zeroed and one byte is held back, so a long name is cut but still
            // terminated, and a null name leaves an empty string.
            if (from->name != nullptr) std::strncpy(to->name, from->name, sizeof to->name - 1);
            to->flags = from->flags;
            to->index = static_cast<int32_t>(from->index);
            to->classid = 1;
            // Both bits are required: an interface that is UP but not RUNNING gets status 0.
            to->status = (from->flags & (FLAG_UP | FLAG_RUNNING)) == (FLAG_UP | FLAG_RUNNING);
        }
        *count = listed;
    }
    if (tracker != nullptr) {
        JIXOsapiInterfaceTracker_returnInterfaceArrayLoan(tracker);
    } else {
        JIXOsapiSocket_freeInterfaces(state, systemList, listed, list);
    }
    return ok;
}

// Compacts array in place in two passes, keeping the order, and lowers *count to what remains.
// Returns 1 even when nothing is left, so callers must look at *count to detect that.
int VEXA_Transport_IP_selectValidInterfaces(VEXA_Transport_UDP_Plugin *me,
                                            VEXA_Transport_IP_Interface *array,
                                            VEXA_Transport_IP_Interface **loopbackOut,
                                            int32_t *count, int ignoreLoopback,
                                            const VEXA_Transport_IP_InterfaceFilter *filter)
{
    const int sub = VEXA_Transport_UDP_submodule(me);
    const int family = me->family;
    char text[VEXA_TRANSPORT_ADDRESS_STRING_BUFFER_SIZE];
    /* 1 and 2: state, filter, loopback marking. */
    int32_t kept = 0;
    for (int32_t i = 0; i < *count; ++i) {
        // Works on a copy: the filter and the flag changes do not touch the array until the entry
        // is kept. Since kept is at most i, the write back cannot overwrite an entry still to be
        // read.
        VEXA_Transport_IP_Interface entry = array[i];
        if ((entry.flags & (FLAG_UP | FLAG_RUNNING)) != (FLAG_UP | FLAG_RUNNING)) {
            VEXA_TransportLog_warn(sub, &LOG_SKIPPED_s, entry.name);
            VEXA_TransportLog_warn(sub, &JIX_LOG_ANY_s,
                                   "interfaces are assumed to be UP and RUNNING");
            continue;
        }
        if (filter != nullptr) {
            // Preset to 1, so a filter that leaves it alone does not take multicast away.
            int multicastAllowed = 1;
            if (!filter->filter(filter, me, &entry, &multicastAllowed)) {
                if (VEXA_Transport_Log_enabled(JIX_LOG_BIT_LOCAL, sub)) {
                    addressText(&entry.address, family, text);
                    VEXA_TransportLog_local(sub, &LOG_SKIPPED_INTERFACE_ss, entry.name, text);
                }
                continue;
            }
            // Clearing the bit here also steers the loopback rule below, which then counts the
            // interface as one without multicast.
            if (!multicastAllowed) entry.flags &= ~FLAG_MULTICAST;
        }
        // Marks loopback by address as well as by the reported flag. This runs after the filter,
        // which therefore sees the flags without this addition.
        if (isLoopbackAddress(&entry.address, family)) entry.flags |= FLAG_LOOPBACK;
        array[kept++] = entry;
    }
    /* 3: the loopback rule. */
    bool nonLoopback = false, nonLoopbackMulticast = false, loopbackMulticast = false;
    for (int32_t i = 0; i < kept; ++i) {
        const bool lo = (array[i].flags & FLAG_LOOPBACK) != 0;
        const bool mc = (array[i].flags & FLAG_MULTICAST) != 0;
        if (!lo) {
            nonLoopback = true;
            if (mc) nonLoopbackMulticast = true;
        } else if (mc) {
            loopbackMulticast = true;
        }
    }
    int32_t out = 0;
    bool loopbackKept = false;
    for (int32_t i = 0; i < kept; ++i) {
        VEXA_Transport_IP_Interface entry = array[i];
        if (entry.flags & FLAG_LOOPBACK) {
            const bool mc = (entry.flags & FLAG_MULTICAST) != 0;
            // At most one loopback stays, and only to fill a lack. One with multicast stays if no
            // other interface has multicast: beside an eth0 without multicast it is kept, beside
            // an eth0 with it, dropped. One without multicast stays only if there is no
            // non-loopback interface and no multicast loopback.
            const bool qualifies =
                !loopbackKept && !ignoreLoopback &&
                (mc ? !nonLoopbackMulticast : (!loopbackMulticast && !nonLoopback));
            if (!qualifies) {
                if (VEXA_Transport_Log_enabled(JIX_LOG_BIT_LOCAL, sub)) {
                    addressText(&entry.address, family, text);
                    VEXA_TransportLog_local(sub, &LOG_SKIPPED_INTERFACE_ss, entry.name, text);
                }
                continue;
            }
            loopbackKept = true;
        }
        array[out++] = entry;
    }
    *count = out;
    // Set only now that the entries have their final positions. It points into array, so it is
    // valid only as long as that array is neither freed nor refilled.
    if (loopbackOut != nullptr) {
        *loopbackOut = nullptr;
        for (int32_t i = 0; i < out; ++i) {
            if (array[i].flags & FLAG_LOOPBACK) {
                *loopbackOut = &array[i];
                break;
            }
        }
    }
    for (int32_t i = 0; i < out; ++i) {
        if (VEXA_Transport_Log_enabled(JIX_LOG_BIT_LOCAL, sub)) {
            addressText(&array[i].address, family, text);
            VEXA_TransportLog_local(sub, &LOG_INTERFACE_ssX, array[i].name, text,
                                    array[i].flags);
        }
    }
    if (out == 0) {
        VEXA_TransportLog_warn(sub, &LOG_NO_INTERFACES_s, family == 1 ? "udpv4" : "udpv6");
    }
    return 1;
}

// Adapts the filter interface to the plug-in's listener, whose result is returned unchanged: 0
// makes the selection drop the interface. The filter argument is unused because the listener is
// found through the plug-in, so interfaceListener must be set before this filter is used.
int VEXA_Transport_UDP_onIPInterface(const VEXA_Transport_IP_InterfaceFilter *,
                                     VEXA_Transport_UDP_Plugin *plugin,
                                     const VEXA_Transport_IP_Interface *iface,
                                     int *multicastAllowed)
{
    return plugin->interfaceListener->onInterface(plugin->interfaceListener, plugin,
                                                  multicastAllowed, iface, iface->name);
}

// Returns whether the interface may be used and sets *multicastAllowed, which stays 0 for a
// refused interface. A list of length 0 restricts nothing.
int VEXA_Transport_IP_isAddressAllowed(int *multicastAllowed,
                                       const VEXA_Transport_IP_Interface *iface,
                                       const char *name,
                                       const VEXA_Transport_Property *p, int family)
{
    char text[VEXA_TRANSPORT_ADDRESS_STRING_BUFFER_SIZE];
    addressText(&iface->address, family, text);
    const bool named = name != nullptr && name[0] != '\0';
    // An entry may name either the address or the interface; one hit is enough.
    auto matches = [&](char **list, int32_t length) {
        return VEXA_Transport_IP_isAddressContainedInList(text, list, length, family) ||
               (named && VEXA_Transport_IP_isAddressContainedInList(name, list, length, family));
    };
    int enabled = 1;
    *multicastAllowed = 0;
    if (p->allow_interfaces_list_length > 0 &&
        !matches(p->allow_interfaces_list, p->allow_interfaces_list_length)) {
        enabled = 0;
    } else if (p->deny_interfaces_list_length > 0 &&
               matches(p->deny_interfaces_list, p->deny_interfaces_list_length)) {
        enabled = 0;
    } else {
        *multicastAllowed = 1;
        // Unlike the pair above, these lists are not combined: once the multicast allow list has
        // entries, the multicast deny list is not read.
        if (p->allow_multicast_interfaces_list_length > 0) {
            if (!matches(p->allow_multicast_interfaces_list,
                         p->allow_multicast_interfaces_list_length)) {
                *multicastAllowed = 0;
            }
        } else if (p->deny_multicast_interfaces_list_length > 0 &&
                   matches(p->deny_multicast_interfaces_list,
                           p->deny_multicast_interfaces_list_length)) {
            *multicastAllowed = 0;
        }
    }
    const int sub = family == 2 ? VEXA_TRANSPORT_SUBMODULE_MASK_UDPV6
                                : VEXA_TRANSPORT_SUBMODULE_MASK_UDP;
    if (named) {
        VEXA_TransportLog_local(sub, &LOG_DECISION_ssdd, text, name, enabled, *multicastAllowed);
    } else {
        VEXA_TransportLog_local(sub, &LOG_DECISION_sdd, text, enabled, *multicastAllowed);
    }
    return enabled;
}

// Returns 1 at the first matching entry. Null entries are skipped, and a null list or text matches
// nothing.
int VEXA_Transport_IP_isAddressContainedInList(const char *text, char **list, int32_t length,
                                               int family)
{
    if (list == nullptr || text == nullptr) return 0;
    if (family == 1) {
        for (int32_t i = 0; i < length; ++i) {
            if (list[i] != nullptr && REDAString_hasMatchingElement(text, list[i], ',')) return 1;
        }
        return 0;
    }
    if (family != 2) {
        VEXA_TransportLog_exception(VEXA_TRANSPORT_SUBMODULE_MASK_UDP, &JIX_LOG_ANY_s,
                                    "family not supported");
    }
    char expanded[VEXA_TRANSPORT_ADDRESS_V6_STRING_SIZE];
    // Expanded once for the whole list. An interface name such as "eth0" forms one group instead
    // of eight, so it fails here and the empty string sends it to shell matching alone.
    if (!VEXA_Transport_IP_expandIPv6Address(expanded, text, 0)) expanded[0] = '\0';
    for (int32_t i = 0; i < length; ++i) {
        if (list[i] != nullptr && matchesV6(expanded, text, list[i])) return 1;
    }
    return 0;
}

// Writes each group with four characters and spells out "::", so that equal addresses become equal
// text: "fe80::1" gives "fe80:0000:0000:0000:0000:0000:0000:0001". out must hold 39 characters and
// the terminator. On refusal it returns 0 and leaves out empty. The characters themselves are not
// checked for being hexadecimal.
int VEXA_Transport_IP_expandIPv6Address(char *out, const char *text, int patternMode)
{
    out[0] = '\0';
    if (text == nullptr) return 0;
    /* Cut the text into groups, noting where "::" stands. */
    const char *groups[8];
    size_t lengths[8];
    // gap is the number of groups before "::", or -1 without one; for "fe80::1" it is 1.
    int count = 0, gap = -1;
    const size_t n = std::strlen(text);
    // Eight groups of four characters and seven colons make 39, the longest text accepted.
    bool bad = n > 39;
    size_t i = 0;
    // A leading "::" is taken here because the loop refuses an empty group, which is also how a
    // single leading colon and ":::" are turned away.
    if (!bad && n >= 2 && text[0] == ':' && text[1] == ':') {
        gap = 0;
        i = 2;
    }
    while (!bad && i < n) {
        const size_t start = i;
        while (i < n && text[i] != ':') ++i;
        const size_t len = i - start;
        // The count test comes before the store, so a ninth group cannot write past the two
        // arrays.
        if (len == 0 || len > 4 || count == 8) {
            bad = true;
            break;
        }
        groups[count] = text + start;
        lengths[count] = len;
        ++count;
        if (i < n) {
            ++i; /* the ':' */
            if (i < n && text[i] == ':') {
                // A second "::" would leave it open how many zero groups each one stands for.
                if (gap != -1) {
                    bad = true;
                    break;
                }
                gap = count;
                ++i;
            } else if (i == n) {
                bad = true; /* a trailing single ':' */
            }
        }
    }
    // "::" must stand for at least one group, so it cannot join eight written ones.
    if (!bad && gap != -1 && count >= 8) bad = true;
    // An address must be complete, while a pattern may have fewer groups; its expansion is then
    // shorter than 39 characters.
    if (!bad && gap == -1 && count != 8 && !patternMode) bad = true;
    if (bad) {
        VEXA_TransportLog_exception(VEXA_TRANSPORT_SUBMODULE_MASK_UDPV6, &LOG_PATTERN_REFUSED_s, text);
        return 0;
    }
    const int zeros = gap == -1 ? 0 : 8 - count;
    char *p = out;
    int written = 0;
    auto put = [&](const char *g, size_t len) {
        if (written > 0) *p++ = ':';
        const size_t pad = 4 - len;
        // The padding goes on the side of the star, so the written digits keep their place: "*1"
        // becomes "***1", "1*" becomes "1***" and "*" becomes "****". A group with no star at
        // either end gets leading zeros, so "1" becomes "0001".
        if (patternMode && len > 0 && g[0] == '*') {
            for (size_t k = 0; k < pad; ++k) *p++ = '*';
            std::memcpy(p, g, len);
            p += len;
        } else if (patternMode && len > 0 && g[len - 1] == '*') {
            std::memcpy(p, g, len);
            p += len;
            for (size_t k = 0; k < pad; ++k) *p++ = '*';
        } else {
            for (size_t k = 0; k < pad; ++k) *p++ = '0';
            std::memcpy(p, g, len);
            p += len;
        }
        ++written;
    };
    for (int g = 0; g < count; ++g) {
        if (g == gap) {
            for (int z = 0; z < zeros; ++z) put("0", 1);
        }
        put(groups[g], lengths[g]);
    }
    // A trailing "::" has no group after it, so the loop never reaches its index. For "1::" gap
    // and count are both 1 and seven zero groups follow here; a bare "::" gives all eight.
    if (gap == count) {
        for (int z = 0; z < zeros; ++z) put("0", 1);
    }
    *p = '\0';
    return 1;
}

// IPv4 compares the four address octets and ignores the index; IPv6 compares the index and ignores
// the address. Flags and names play no part.
int VEXA_Transport_IP_interfacesAreEqual(const VEXA_Transport_IP_Interface *a,
                                         const VEXA_Transport_IP_Interface *b, int family)
{
    if (family == 1) {
        return std::memcmp(a->address.network_ordered_value + 12,
                           b->address.network_ordered_value + 12, 4) == 0;
    }
    if (family == 2) return a->index == b->index;
    VEXA_TransportLog_exception(VEXA_TRANSPORT_SUBMODULE_MASK_UDP, &JIX_LOG_ANY_s,
                                "family not supported");
    return 0;
}

// Looks only at entries before index, so the first of a set of equals returns 0 and the later ones
// 1. IPv6 entries with indexes 2, 2, 3 and the same flags give 0, 1, 0.
int VEXA_Transport_IP_hasEarlierEqualInterface(const VEXA_Transport_IP_Interface *array,
                                               int32_t index, int family)
{
    for (int32_t i = 0; i < index; ++i) {
        // Flags must agree because the filter can remove multicast from one address of an
        // interface and not from another; the entry that still has it must not be hidden by an
        // earlier one without it.
        if (array[i].flags == array[index].flags &&
            VEXA_Transport_IP_interfacesAreEqual(&array[i], &array[index], family)) {
            return 1;
        }
    }
    return 0;
}
