/* JIXNetioConfigurator locator population.
 *
 * Design notes
 * 1. The population operations only append: *count grows, entries already
 *    in the array are never changed, and a locator equal to one of them is
 *    not added again, so populating the same string twice changes nothing.
 * 2. Strings come from configuration and from peers: every length is
 *    checked before copying (alias 128, network-address text 40) and
 *    nothing is written past capacity; an overflow sets the excess flag.
 * 3. The installed-plug-in table is locked for a whole walk; route checks
 *    start their own unlocked cursors of the routing tables. */
#include "netio/ConfiguratorLocators.h"

#include "netio/ConfiguratorImpl.h"

#include "datastruct/String.h"

#include <cstring>

using namespace jix_netio_configurator;

// The arguments are a string and then an int. The int is either the per-plug-in maximum of 64 or,
// when the output of queryInterfaces is full, the caller's capacity.
const JIXLogMessageRecord JIX_NETIO_LOG_CONFIGURATOR_EXCESS_INTERFACES_sd = {
    0x02095012, "\"%s\" ignoring excess interfaces > capacity %d\n"};
const JIXLogMessageRecord JIX_NETIO_LOG_CONFIGURATOR_EXCESS_LOCATORS_sd = {
    0x02095013, "\"%s\" ignoring excess locators > capacity %d\n"};

namespace {

// Counts characters without the NUL, so the buffers sized from it have kAliasMax + 1 = 129 bytes.
constexpr int kAliasMax = JIX_NETIO_ALIAS_LIST_LENGTH_MAX; /* 128 */

// An empty list on either side is a wildcard: a plug-in installed without aliases matches whatever
// is wanted, and a NULL or empty wanted list matches whatever is installed. Otherwise one shared
// element is enough. installed is read without a NULL check, while wanted may be NULL.
bool matchesList(const char *installed, const char *wanted)
{
    return installed[0] == '\0' || wanted == nullptr || wanted[0] == '\0' ||
           REDAString_hasCommonElement(installed, wanted, ',');
}

// Both lists are compared with the plug-in's own aliases and both must match. A plug-in installed
// as "udpv4" passes the list "udpv4,shmem" with a NULL filter, but fails it with the filter
// "shmem".
bool isCandidate(const JIXNetioConfiguratorPluginTableRecordRO *ro,
                 const char *aliasList, const char *transportFilter)
{
    return matchesList(ro->aliasList, aliasList) &&
           matchesList(ro->aliasList, transportFilter);
}

// Reads octets 0 to 12, so a must point to a fully assembled address and not to a bare transport
// address.
bool isMulticast(int32_t kind, const uint8_t *a)
{
    if (a[0] == 0xFF) return true;
    // For this kind a leading 0xFF is the sole multicast mark; the dotted-quad test below must not
    // be applied to it.
    if (kind == VEXA_TRANSPORT_CLASSID_UDPv6) return false;
    for (int i = 0; i < 12; ++i) {
        if (a[i] != 0) return false;
    }
    return a[12] >= 0xE0 && a[12] <= 0xEF;
}

bool alreadyIn(const JIXNetioLocator *array, int count, const JIXNetioLocator &l)
{
    // The scan covers the entries the caller already had as well as those of the current walk, so
    // its cost grows with the array on each append.
    for (int i = 0; i < count; ++i) {
        if (JIXNetioLocator_compare(&array[i], &l) == 0) return true;
    }
    return false;
}

/* Appends locator unless already there. Returns: false when the array is
 * full (warning logged with text, excess flag set). */
bool append(int *excessOut, int *count, JIXNetioLocator *array, int capacity,
            const JIXNetioLocator &l, const char *text, const char *context)
{
    // The duplicate test comes before the capacity test, so a locator already present in a full
    // array is a success: no warning, no excess flag, and the walk goes on.
    if (alreadyIn(array, *count, l)) return true;
    if (*count >= capacity) {
        JIXNetioLog_logContext(JIX_LOG_BIT_WARN, SUBMODULE, context,
                               &JIX_NETIO_LOG_CONFIGURATOR_EXCESS_LOCATORS_sd,
                               text != nullptr ? text : "", capacity);
        // The flag is only ever raised here; clearing it is left to the callers.
        if (excessOut != nullptr) *excessOut = 1;
        return false;
    }
    array[(*count)++] = l;
    return true;
}

JIXNetioLocator makeLocator(int32_t kind, const uint8_t *address, int port)
{
    JIXNetioLocator l;
    // Zeroing first leaves no indeterminate bytes in the locator beyond the three fields assigned
    // below.
    std::memset(&l, 0, sizeof l);
    l.kind = kind;
    std::memcpy(l.address, address, 16);
    l.port = static_cast<uint32_t>(port);
    return l;
}

/* Locks the installed-plug-in table and visits every candidate with its
 * weak reference. visit returns false to stop. Returns: 0 when the table
 * could not be walked or a weak reference was missing. */
template <typename Visit>
int walkCandidates(JIXNetioConfigurator *c, const char *aliasList,
                   const char *transportFilter, const char *context,
                   REDAWorker *worker, Visit visit)
{
    // The frame stays in scope until the function returns, so the cursor it hands out is usable
    // throughout the loop, including during the visits.
    REDACursorFrameOf<1> frame(&LOGGER, context, worker);
    REDACursor *cursor = frame.start(c->installedPluginsCursorPerWorker,
                                     JIX_NETIO_CONFIGURATOR_INSTALLED_PLUGIN_TABLE_NAME, true);
    if (cursor == nullptr) return 0;
    // Starts as success, so a table without a single candidate also returns 1. An alias that
    // matches no installed plug-in therefore appends nothing and is not an error.
    int ok = 1;
    REDACursor_gotoTopFnc(cursor);
    while (REDACursor_gotoNextFnc(cursor)) {
        const auto *ro = static_cast<const JIXNetioConfiguratorPluginTableRecordRO *>(
            REDACursor_getReadOnlyAreaFnc(cursor));
        if (!isCandidate(ro, aliasList, transportFilter)) continue;
        // The table is keyed by the plug-in pointer itself: the key area holds a pointer, hence
        // the cast to a pointer to pointer and the dereference.
        VEXA_Transport_Plugin *plugin =
            *static_cast<VEXA_Transport_Plugin **>(REDACursor_getKeyFnc(cursor));
        // The visits pass this reference to the routing-table checks to say which plug-in the
        // address belongs to.
        REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
        if (!REDACursor_getWeakReference(cursor, nullptr, &handle)) {
            JIXNetioLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                                   &JIX_LOG_GET_FAILURE_s, "plugin WR");
            // Ends the walk instead of skipping the plug-in. What earlier visits appended stays in
            // the caller's array.
            ok = 0;
            break;
        }
        // Failing and stopping are separate answers. result is set to 1 before each visit, so a
        // visit that leaves it alone succeeds, while returning false merely stops the walk. A full
        // locator array uses the second alone, so the walk still returns 1. Once ok is 0 it stays
        // 0.
        int result = 1;
        const bool more = visit(plugin, ro, handle, &result);
        if (!result) ok = 0;
        if (!more) break;
    }
    return ok;
}

/* Asks plugin for up to 64 receive interfaces (zeroed first). Returns:
 * their number, or -1 when it refused; *excess when it had more. */
int receiveInterfaces(VEXA_Transport_Plugin *plugin, VEXA_Transport_Interface *out,
                      bool *excess)
{
    // Clears the full 64 entries whatever number the plug-in later reports, so out must have room
    // for that many. It also removes the previous plug-in's data, as callers reuse one buffer for
    // the whole walk.
    std::memset(out, 0,
                sizeof(VEXA_Transport_Interface) * JIX_NETIO_CONFIGURATOR_INTERFACES_PER_PLUGIN_MAX);
    int32_t more = 0, count = 0;
    // A plug-in without the function is treated like one that refuses. The callers differ in what
    // they make of -1: populateUnicastLocators moves on to the next plug-in, queryInterfaces
    // fails.
    if (plugin->get_receive_interfaces_cEA == nullptr ||
        !plugin->get_receive_interfaces_cEA(plugin, &more, &count, out,
                                            JIX_NETIO_CONFIGURATOR_INTERFACES_PER_PLUGIN_MAX)) {
        return -1;
    }
    *excess = more != 0;
    // The number comes from the plug-in, so it is forced into 0 to 64 before callers use it as a
    // loop bound over a 64-entry array.
    if (count < 0) count = 0;
    if (count > JIX_NETIO_CONFIGURATOR_INTERFACES_PER_PLUGIN_MAX) {
        count = JIX_NETIO_CONFIGURATOR_INTERFACES_PER_PLUGIN_MAX;
    }
    return count;
}

}  // namespace

/* ------------------------------------------------------------------------
 * Strings */

int JIXNetioConfigurator_splitLocatorString(const char **aliasOut,
                                            const char **addressOut,
                                            char aliasBuffer[129],
                                            const char *locatorString,
                                            const char *separator)
{
    // An empty separator has length 0, which skips the search and makes the whole string the
    // address.
    const size_t sepLength = std::strlen(separator);
    const char *found = nullptr;
    if (sepLength > 0) {
        for (const char *p = std::strchr(locatorString, separator[0]); p != nullptr;
             p = std::strchr(p + 1, separator[0])) {
            if (std::strncmp(p, separator, sepLength) == 0) {
                found = p;
                break;
            }
        }
    }
    if (found == nullptr) {
        *aliasOut = nullptr;
        *addressOut = locatorString;
        return 1;
    }
    const int position = static_cast<int>(found - locatorString);
    // Checked before the copy: 128 characters plus the NUL just fill the 129-byte buffer. On this
    // and the next failure the two output pointers are left unset.
    if (position > kAliasMax) {
        JIXNetioLog_exception(SUBMODULE, &JIX_LOG_INSUFFICIENT_SPACE_FAILURE_dd,
                              kAliasMax, position);
        return 0;
    }
    if (position == 0) {
        JIXNetioLog_exception(SUBMODULE, &JIX_LOG_BAD_STRING_FORMAT_ss, "<alias>",
                              locatorString);
        return 0;
    }
    std::memcpy(aliasBuffer, locatorString, static_cast<size_t>(position));
    aliasBuffer[position] = '\0';
    *aliasOut = aliasBuffer;
    *addressOut = found + sepLength;
    return 1;
}

// Chooses between two routes: a string with an address goes to populateLocatorsFromAddressString,
// one with only an alias goes to populateUnicastLocators. Excess is gathered in a local flag and
// *excessOut is raised but never cleared, so one flag can collect the overflow of several calls if
// the caller zeroes it first.
int JIXNetioConfigurator_populateLocatorsFromLocatorString(
    JIXNetioConfigurator *c, int *excessOut, int *count, JIXNetioLocator *array,
    int capacity, const char *locatorString, int port, const char *defaultAliasList,
    const char *transportFilter, int requireEntryportRoute,
    int requireDestinationRoute, int multicastOnly, REDAWorker *worker)
{
    if (locatorString == nullptr || locatorString[0] == '\0') {
        JIXNetioLog_exception(SUBMODULE, &JIX_LOG_BAD_STRING_FORMAT_ss, "<locator>",
                              locatorString != nullptr ? locatorString : "");
        return 0;
    }
    const char *alias = nullptr;
    const char *address = nullptr;
    char aliasBuffer[kAliasMax + 1];
    if (!JIXNetioConfigurator_splitLocatorString(&alias, &address, aliasBuffer,
                                                 locatorString,
                                                 c->property.aliasSeparator)) {
        JIXNetioLog_exception(SUBMODULE, &JIX_LOG_ANY_FAILURE_s,
                              "split locator into alias and address");
        return 0;
    }
    JIXNetioAliasList aliasList;
    // strncpy writes no NUL when it copies the full 128 characters, so termination relies on this
    // zero fill.
    std::memset(aliasList, 0, sizeof aliasList);
    // An alias in the string replaces the default list; the two are not merged. With neither, the
    // list stays empty and matches every plug-in. A default list longer than 128 characters is cut
    // without a message.
    const char *from = alias != nullptr ? alias : defaultAliasList;
    if (from != nullptr) std::strncpy(aliasList, from, kAliasMax);

    int excess = 0;
    if (address != nullptr && address[0] != '\0') {
        if (!JIXNetioConfigurator_populateLocatorsFromAddressString(
                c, &excess, count, array, capacity, address, port, aliasList,
                transportFilter, requireEntryportRoute, requireDestinationRoute,
                multicastOnly, worker)) {
            JIXNetioLog_exception(SUBMODULE, &JIX_LOG_BAD_STRING_FORMAT_ss,
                                  "<address_string>", locatorString);
            return 0;
        }
    } else if (!multicastOnly) {
        // The require flags are not passed on, because this path checks the entry-port routes
        // whatever they say. With multicastOnly set the call is skipped and the string succeeds
        // without adding anything.
        if (!JIXNetioConfigurator_populateUnicastLocators(c, &excess, count, array,
                                                          capacity, aliasList, port,
                                                          transportFilter, worker)) {
            JIXNetioLog_exception(SUBMODULE, &JIX_LOG_BAD_STRING_FORMAT_ss, "<alias>",
                                  locatorString);
            return 0;
        }
    }
    if (excess) {
        if (excessOut != nullptr) *excessOut = 1;
        JIXNetioLog_warn(SUBMODULE, &JIX_NETIO_LOG_CONFIGURATOR_EXCESS_LOCATORS_sd,
                         locatorString, capacity);
    }
    return 1;
}

// Sorts the text into three cases for populateLocators: network and transport part split by the
// separator, a complete address, or transport text that the plug-ins must convert themselves.
int JIXNetioConfigurator_populateLocatorsFromAddressString(
    JIXNetioConfigurator *c, int *excessOut, int *count, JIXNetioLocator *array,
    int capacity, const char *addressString, int port, const char *aliasList,
    const char *transportFilter, int requireEntryportRoute,
    int requireDestinationRoute, int multicastOnly, REDAWorker *worker)
{
    if (addressString == nullptr || addressString[0] == '\0') {
        JIXNetioLog_exception(SUBMODULE, &JIX_LOG_BAD_STRING_FORMAT_ss, "<address>",
                              addressString != nullptr ? addressString : "");
        return 0;
    }
    int excess = 0;
    const char *hash = std::strchr(addressString, c->property.addressSeparator);
    if (hash != nullptr) {
        const int length = static_cast<int>(hash - addressString);
        // Keeps the copy below within text, which has 41 bytes: 40 characters and the NUL.
        if (length > JIX_NETIO_CONFIGURATOR_NETWORK_ADDRESS_TEXT_MAX) {
            JIXNetioLog_exception(SUBMODULE, &JIX_LOG_INSUFFICIENT_SPACE_FAILURE_dd,
                                  JIX_NETIO_CONFIGURATOR_NETWORK_ADDRESS_TEXT_MAX, length);
            return 0;
        }
        VEXA_Transport_Address network;
        const uint8_t *networkAddress = nullptr;
        if (length > 0) {
            char text[JIX_NETIO_CONFIGURATOR_NETWORK_ADDRESS_TEXT_MAX + 1];
            std::memcpy(text, addressString, static_cast<size_t>(length));
            text[length] = '\0';
            if (!VEXA_Transport_Address_from_string(&network, text)) {
                JIXNetioLog_exception(SUBMODULE, &JIX_LOG_BAD_STRING_FORMAT_ss,
                                      "<network_address>", addressString);
                return 0;
            }
            networkAddress = network.network_ordered_value;
        }
        // A separator with nothing after it is refused, since an empty transport text would give
        // the plug-ins nothing to convert.
        if (hash[1] == '\0') {
            JIXNetioLog_exception(SUBMODULE, &JIX_LOG_BAD_STRING_FORMAT_ss,
                                  "<transport_address>", addressString);
            return 0;
        }
        // A local flag is passed because populateLocators clears the flag it is given; passing
        // excessOut directly would erase overflow recorded by earlier calls.
        if (!JIXNetioConfigurator_populateLocators(
                c, &excess, count, array, capacity, networkAddress, hash + 1, port,
                aliasList, transportFilter, requireEntryportRoute,
                requireDestinationRoute, multicastOnly, worker)) {
            return 0;
        }
    } else {
        // The complete-address reading is tried first. If it parses, the 16 octets are used
        // unchanged and no plug-in converts anything; only when it fails does the text go to the
        // plug-ins.
        VEXA_Transport_Address whole;
        if (VEXA_Transport_Address_from_string(&whole, addressString)) {
            if (!JIXNetioConfigurator_populateLocators(
                    c, &excess, count, array, capacity, whole.network_ordered_value,
                    nullptr, port, aliasList, transportFilter, requireEntryportRoute,
                    requireDestinationRoute, multicastOnly, worker)) {
                JIXNetioLog_exception(SUBMODULE, &JIX_LOG_BAD_STRING_FORMAT_ss,
                                      "<network_address>", addressString);
                return 0;
            }
        } else if (!JIXNetioConfigurator_populateLocators(
                       c, &excess, count, array, capacity, nullptr, addressString,
                       port, aliasList, transportFilter, requireEntryportRoute,
                       requireDestinationRoute, multicastOnly, worker)) {
            JIXNetioLog_exception(SUBMODULE, &JIX_LOG_BAD_STRING_FORMAT_ss,
                                  "<transport_address>", addressString);
            return 0;
        }
    }
    if (excess) {
        if (excessOut != nullptr) *excessOut = 1;
        JIXNetioLog_warn(SUBMODULE, &JIX_NETIO_LOG_CONFIGURATOR_EXCESS_LOCATORS_sd,
                         addressString, capacity);
    }
    return 1;
}

/* ------------------------------------------------------------------------
 * Walks of the installed plug-ins */

int JIXNetioConfigurator_populateLocators(
    JIXNetioConfigurator *c, int *excessOut, int *count, JIXNetioLocator *array,
    int capacity, const uint8_t *networkAddress, const char *transportAddressString,
    int port, const char *aliasList, const char *transportFilter,
    int requireEntryportRoute, int requireDestinationRoute, int multicastOnly,
    REDAWorker *worker)
{
    // Unlike the string functions above and populateUnicastLocators, this one clears the flag on
    // entry.
    if (excessOut != nullptr) *excessOut = 0;
    // At least one of the two is needed: without transport text the visit copies networkAddress,
    // which must then not be NULL.
    if (transportAddressString == nullptr && networkAddress == nullptr) {
        JIXNetioLog_exception(SUBMODULE, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    return walkCandidates(
        c, aliasList, transportFilter, __func__, worker,
        [&](VEXA_Transport_Plugin *plugin, const JIXNetioConfiguratorPluginTableRecordRO *ro,
            const REDAWeakReference &handle, int *) {
            uint8_t address[16];
            if (transportAddressString != nullptr) {
                VEXA_Transport_Address transport;
                std::memset(&transport, 0, sizeof transport);
                // A plug-in that cannot read the text is skipped with a warning and the others
                // still get their turn, so text in one transport's format works among mixed
                // transports. If none can read it, the call still returns 1 and appends nothing.
                if (plugin->string_to_address_cEA == nullptr ||
                    !plugin->string_to_address_cEA(plugin, &transport,
                                                   transportAddressString)) {
                    JIXNetioLog_warn(SUBMODULE, &JIX_LOG_BAD_STRING_FORMAT_ss,
                                     ro->aliasList, transportAddressString);
                    return true;
                }
                // A network address given by the caller takes precedence over the installed one.
                // The plug-in's address_bit_count decides how many trailing bits come from the
                // converted text.
                JIXNetioConfiguratorUtil_assembleFullyQualifiedAddress(
                    address, networkAddress != nullptr ? networkAddress : ro->networkAddress,
                    transport.network_ordered_value, plugin->property->address_bit_count);
            } else {
                // Each candidate gets the same octets here, so the locators differ only in kind,
                // and two plug-ins with the same classid yield equal locators that append stores
                // once.
                std::memcpy(address, networkAddress, 16);
            }
            const JIXNetioLocator l = makeLocator(plugin->property->classid, address, port);
            // The locator is built before these tests because isMulticast needs its kind. A
            // rejection skips this plug-in alone, and a route table is consulted only if its flag
            // is set.
            if ((requireEntryportRoute &&
                 !JIXNetioConfigurator_isAddressAllowedByRoutingTable(
                     c, JIX_NETIO_CONFIGURATOR_ENTRYPORT_ROUTING_TABLE_NAME, &handle,
                     address, worker)) ||
                (requireDestinationRoute &&
                 !JIXNetioConfigurator_isAddressAllowedByRoutingTable(
                     c, JIX_NETIO_CONFIGURATOR_DESTINATION_ROUTING_TABLE_NAME, &handle,
                     address, worker)) ||
                (multicastOnly && !isMulticast(l.kind, address))) {
                return true;
            }
            // A full array returns false and ends the walk, so later plug-ins are not asked. The
            // name is spelled out because __func__ inside the lambda would give operator().
            return append(excessOut, count, array, capacity, l, aliasList,
                          "JIXNetioConfigurator_populateLocators");
        });
}

int JIXNetioConfigurator_populateUnicastLocators(
    JIXNetioConfigurator *c, int *excessOut, int *count, JIXNetioLocator *array,
    int capacity, const char *aliasList, int port, const char *transportFilter,
    REDAWorker *worker)
{
    // One buffer serves the whole walk; receiveInterfaces clears it for each plug-in.
    VEXA_Transport_Interface interfaces[JIX_NETIO_CONFIGURATOR_INTERFACES_PER_PLUGIN_MAX];
    return walkCandidates(
        c, aliasList, transportFilter, __func__, worker,
        [&](VEXA_Transport_Plugin *plugin, const JIXNetioConfiguratorPluginTableRecordRO *ro,
            const REDAWeakReference &handle, int *) {
            bool more = false;
            const int n = receiveInterfaces(plugin, interfaces, &more);
            if (n < 0) return true;
            // Raised even if array still has room, since the interfaces beyond 64 were never seen.
            // Those that were returned are still used.
            if (more) {
                JIXNetioLog_warn(SUBMODULE, &JIX_NETIO_LOG_CONFIGURATOR_EXCESS_INTERFACES_sd,
                                 aliasList != nullptr ? aliasList : "",
                                 JIX_NETIO_CONFIGURATOR_INTERFACES_PER_PLUGIN_MAX);
                if (excessOut != nullptr) *excessOut = 1;
            }
            for (int i = 0; i < n; ++i) {
                uint8_t address[16];
                JIXNetioConfiguratorUtil_assembleFullyQualifiedAddress(
                    address, ro->networkAddress,
                    interfaces[i].address.network_ordered_value,
                    plugin->property->address_bit_count);
                // This check is unconditional here, and a refused address drops just that
                // interface.
                if (!JIXNetioConfigurator_isAddressAllowedByRoutingTable(
                        c, JIX_NETIO_CONFIGURATOR_ENTRYPORT_ROUTING_TABLE_NAME, &handle,
                        address, worker)) {
                    continue;
                }
                // Leaves both the interface loop and the walk. The result remains 1, so callers
                // learn of the overflow from the excess flag alone.
                if (!append(excessOut, count, array, capacity,
                            makeLocator(plugin->property->classid, address, port),
                            aliasList, "JIXNetioConfigurator_populateUnicastLocators")) {
                    return false;
                }
            }
            return true;
        });
}

int JIXNetioConfigurator_queryInterfaces(JIXNetioConfigurator *c, int *excessOut,
                                         VEXA_Transport_Interface *interfacesOut,
                                         int *countOut, const char *aliasList,
                                         int capacity, REDAWorker *worker)
{
    const char *const context = "JIXNetioConfigurator_queryInterface";
    *countOut = 0;
    // Both outputs are reset before the table is opened, so even a failed walk leaves a count that
    // matches what was written.
    if (excessOut != nullptr) *excessOut = 0;
    VEXA_Transport_Interface interfaces[JIX_NETIO_CONFIGURATOR_INTERFACES_PER_PLUGIN_MAX];
    return walkCandidates(
        c, aliasList, nullptr, context, worker,
        [&](VEXA_Transport_Plugin *plugin, const JIXNetioConfiguratorPluginTableRecordRO *ro,
            const REDAWeakReference &handle, int *result) {
            bool more = false;
            const int n = receiveInterfaces(plugin, interfaces, &more);
            // Stricter than populateUnicastLocators: one refusing plug-in fails the whole query,
            // though interfaces gathered before it remain in the output.
            if (n < 0) {
                JIXNetioLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                                       &JIX_LOG_GET_FAILURE_s, "interface");
                *result = 0;
                return false;
            }
            if (more) {
                JIXNetioLog_logContext(JIX_LOG_BIT_WARN, SUBMODULE, context,
                                       &JIX_NETIO_LOG_CONFIGURATOR_EXCESS_INTERFACES_sd,
                                       aliasList != nullptr ? aliasList : "",
                                       JIX_NETIO_CONFIGURATOR_INTERFACES_PER_PLUGIN_MAX);
                if (excessOut != nullptr) *excessOut = 1;
            }
            for (int i = 0; i < n; ++i) {
                // Works on a copy so that the plug-in's other fields carry over and only the
                // address is replaced by its fully qualified form.
                VEXA_Transport_Interface iface = interfaces[i];
                JIXNetioConfiguratorUtil_assembleFullyQualifiedAddress(
                    iface.address.network_ordered_value, ro->networkAddress,
                    interfaces[i].address.network_ordered_value,
                    plugin->property->address_bit_count);
                if (!JIXNetioConfigurator_isAddressAllowedByRoutingTable(
                        c, JIX_NETIO_CONFIGURATOR_ENTRYPORT_ROUTING_TABLE_NAME, &handle,
                        iface.address.network_ordered_value, worker)) {
                    continue;
                }
                // Tested only once a further allowed interface turns up, so an output filled
                // exactly to capacity still returns 1. One more makes the query fail, where the
                // locator functions would return 1. Equal entries are not filtered out here.
                if (*countOut >= capacity) {
                    JIXNetioLog_logContext(JIX_LOG_BIT_WARN, SUBMODULE, context,
                                           &JIX_NETIO_LOG_CONFIGURATOR_EXCESS_INTERFACES_sd,
                                           aliasList != nullptr ? aliasList : "", capacity);
                    if (excessOut != nullptr) *excessOut = 1;
                    *result = 0;
                    return false;
                }
                interfacesOut[(*countOut)++] = iface;
            }
            return true;
        });
}

/* ------------------------------------------------------------------------
 * Addresses */

int JIXNetioConfiguratorUtil_assembleFullyQualifiedAddress(
    uint8_t out[16], const uint8_t networkAddress[16],
    const uint8_t transportAddress[16], int addressBitCount)
{
    // Out-of-range counts are clamped to 0 to 128, which keeps b within 0 to 128 and k within 0 to
    // 16.
    int n = addressBitCount < 0 ? 0 : (addressBitCount > 128 ? 128 : addressBitCount);
    const int b = 128 - n;
    // k is the number of whole octets taken from the network address. With 32 transport bits b is
    // 96 and k is 12, so octets 0 to 11 are network and 12 to 15 transport.
    const int k = b / 8;
    uint8_t result[16];
    for (int i = 0; i < 16; ++i) {
        result[i] = i < k ? networkAddress[i] : transportAddress[i];
    }
    // With 0 transport bits k is 16: the loop has already taken the full network address, and
    // result[16] would be out of bounds.
    if (k <= 15) {
        const int r = b % 8;
        // Mixes the octet where the boundary falls. With 20 transport bits b is 108, k is 13 and r
        // is 4, so network 0xAB and transport 0xCD give 0xAD. When r is 0, 0xFF << 8 has no bits
        // in the low octet and the transport octet is taken whole.
        result[k] = static_cast<uint8_t>(
            (networkAddress[k] & (0xFF << (8 - r))) | (transportAddress[k] & (0xFF >> r)));
    }
    // Written only at the end, so out may be the same array as either input; queryInterfaces and
    // the split below can therefore work in place.
    std::memcpy(out, result, 16);
    return 1;
}

int JIXNetioConfiguratorUtil_disassembleFullyQualifiedAddress(
    uint8_t networkOut[16], uint8_t transportOut[16], const uint8_t address[16],
    int addressBitCount)
{
    // Stands in for the half that is not wanted: assembling with zeros on one side blanks those
    // bits and keeps the others.
    static const uint8_t zeros[16] = {};
    uint8_t copy[16];
    // The first call may overwrite address if networkOut is the same array, and the second still
    // needs the original octets.
    std::memcpy(copy, address, 16);
    if (networkOut != nullptr) {
        JIXNetioConfiguratorUtil_assembleFullyQualifiedAddress(networkOut, copy, zeros,
                                                               addressBitCount);
    }
    if (transportOut != nullptr) {
        JIXNetioConfiguratorUtil_assembleFullyQualifiedAddress(transportOut, zeros, copy,
                                                               addressBitCount);
    }
    return 1;
}

int JIXNetioConfiguratorUtil_generateDefaultNetworkAddress96(
    uint8_t address[16], int classId, uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    // Digit 0 is the lowest three bits, so each octet written through this holds a value from 0 to
    // 7.
    auto octal = [](uint32_t v, int digit) {
        return static_cast<uint8_t>((v >> (3 * digit)) & 7u);
    };
    // Class 10 gives the octets 1 and 2. Only two digits are kept, so class 65 produces the same
    // pair as class 1.
    address[0] = static_cast<uint8_t>(((classId / 8) % 8) & 0xFF);
    address[1] = static_cast<uint8_t>((classId % 8) & 0xFF);
    // Digits are written highest first: a = 668, octal 1234, fills octets 2 to 5 with 1, 2, 3, 4.
    // Higher bits are dropped, so addresses differ only within a below 4096, b below 512, c below
    // 8 and d below 64.
    for (int i = 0; i < 4; ++i) address[2 + i] = octal(a, 3 - i);
    for (int i = 0; i < 3; ++i) address[6 + i] = octal(b, 2 - i);
    address[9] = static_cast<uint8_t>(c % 8u);
    // The last two octets take d as two digits: 13 is octal 15 and gives 1 and 5.
    address[10] = octal(d, 1);
    address[11] = octal(d, 0);
    return 1;
}
