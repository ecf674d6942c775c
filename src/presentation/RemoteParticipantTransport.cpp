/* The transport check made when a remote participant's record is created:
 * the class ids and message_size_max of the peer's transports against the
 * local ones, and whether the two can talk over shared memory. */
#include "presentation/RemoteParticipantAssert.h"

#include "netio/Configurator.h"
#include "transport/Transport.h"
#include "transport/Udp.h"

#include "datastruct/String.h"

#include <cstdio>
#include <cstring>

namespace {

const char *const CONTEXT = "PRESParticipant_checkTransportInfoMatching";
// Matched letter for letter against the names in the peer's property list; the class id mismatch
// message below spells out the same name, so the two must change together.
const char *const OLD_KINDS_PROPERTY = "dds.transport.use_510_compatible_locator_kinds";
// Longest name, without its terminator, that labelOf shows as it is. The widest key text also has
// 33 characters: "key: " is 5, three values of 8 hex digits are 24, and two ", " separators are 4.
constexpr size_t LABEL_NAME_MAX = 33;

// In these records the letters after the last underscore spell the arguments the text consumes, in
// order: d for %d, s for %s. A change to a text must keep its suffix and the arguments of each
// call in step.
const JIXLogMessageRecord LOG_NO_PLUGIN_d = {0x2175040, "!get transport plug-in for classId %d\n"};
const JIXLogMessageRecord LOG_NO_ADDRESS_d = {0x2175041,
                                              "!get transport network address for classId %d\n"};
const JIXLogMessageRecord LOG_SHMEM_SIZE_dsds = {
    0x2175042,
    "Warning: the message_size_max, %d, for shared memory of the remote participant (%s), does "
    "not match the message_size_max, %d, of the local participant (%s). These two participants "
    "will not communicate over shared memory.\n"};
// The last number is the smaller of the two sizes, which the caller works out. Unlike the shared
// memory text, this one announces lost packets, not a transport that cannot be used.
const JIXLogMessageRecord LOG_SIZE_dssdsd = {
    0x2175043,
    "Warning: the message_size_max, %d, for %s, of the remote participant (%s), does not match "
    "the message_size_max, %d, of the local participant (%s). Will lose RTPS packets with size "
    "> %d\n"};
const JIXLogMessageRecord LOG_CLASS_ID_MISMATCH_ssddss = {
    0x2175044,
    "Warning: discovered remote participant '%s' using the '%s' transport with class ID %d.\n"
    "This class ID does not match the class ID %d of the same transport in the local "
    "participant '%s'.\nThese two participants will not communicate over the '%s' transport.\n"
    "Check the value of the property 'dds.transport.use_510_compatible_locator_kinds' in the "
    "local participant.\nBoth participants must use the same locator kinds for this transport; "
    "set that property alike on both sides.\n"};

const JIXLogMessageRecord LOG_LOOPBACK_s = {
    0x2175045,
    "Warning: remote participant on same host (with name '%s') has disabled shared memory and "
    "this participant ignores UDP loopback. To allow communication, set "
    "ignore_loopback_interface to 0\n"};

// A fixed id, whereas the ids of shared memory and UDPv6 are asked of the configurator at run time
// because they can differ between participants.
constexpr int32_t UDPV4_CLASS_ID = 1;

// Bounds a locator list's count to what its array can hold, so that loops over a count taken from
// a peer stay inside locators.
int32_t countOf(const PRESLocatorQosPolicy &list)
{
    if (list.count < 0) return 0;
    return list.count < PRES_LOCATOR_LIST_MAX ? list.count : PRES_LOCATOR_LIST_MAX;
}

/* 1 when plugin is this implementation's UDP plug-in of classId: the
 * class id alone names no implementation (any plug-in may install itself
 * under class 1), so its function table must be the UDP plug-in's before
 * its record is read as one. */
bool isUdpPlugin(const VEXA_Transport_Plugin *plugin, int32_t classId)
{
    // The order matters: plugin and its property are checked for null before the class id is read
    // through them. Callers rely on the false result to keep any other plug-in away from the UDP
    // functions.
    return plugin != nullptr && plugin->property != nullptr &&
           plugin->property->classid == classId &&
           plugin->get_class_name_cEA == VEXA_Transport_UDP_get_class_name_cEA;
}

// Holds its text by value, so a label outlives the name it was made from and can be passed to
// several log calls without being freed.
struct Label {
    char text[64];
};

// Picks the text that stands for a participant in the messages: its name, or its key made from the
// guid prefix when the name is null or too long. A name of 33 characters is shown whole; one of 34
// is replaced by the key, not cut. keyFormat must take exactly three hexadecimal values.
Label labelOf(const char *name, const MIGRtpsGuid &prefix, const char *keyFormat)
{
    Label label = {};
    if (name != nullptr && std::strlen(name) <= LABEL_NAME_MAX) {
        std::snprintf(label.text, sizeof label.text, "%s", name);
    } else {
        std::snprintf(label.text, sizeof label.text, keyFormat, prefix.hostId, prefix.appId,
                      prefix.instanceId);
    }
    return label;
}

/* 1 when the peer uses the class ids of releases up to 5.1. */
bool usesOlderClassIds(const PRESParticipantProperty &peer)
{
    // Version numbers and the property are given meaning only for this implementation's own vendor
    // id; a peer of another vendor is never treated as older.
    if (peer.vendorId != MIG_RTPS_VENDOR_ID) return false;
    const PRESProductVersion &v = peer.productVersion;
    // 4.9 and 5.1 are older by version alone. 5.2 is not, and goes on to the property search,
    // since a later release can be set to use the old ids.
    if (v.major <= 4 || (v.major == 5 && v.minor <= 1)) return true;
    for (uint32_t i = 0; i < peer.propertyList.length && peer.propertyList.entries != nullptr; ++i) {
        const PRESProperty &e = peer.propertyList.entries[i];
        if (e.name != nullptr && std::strcmp(e.name, OLD_KINDS_PROPERTY) == 0) {
            // The first entry with this name decides, whatever a later duplicate says. A null
            // value counts as not set.
            return e.value != nullptr &&
                   (REDAString_iCompare(e.value, "true") == 0 || std::strcmp(e.value, "1") == 0);
        }
    }
    return false;
}

// Returns a pointer into list itself, valid as long as the list is, or null when no locator has
// the kind. A negative count ends the loop at once.
const JIXNetioLocator *firstOfKind(const PRESLocatorQosPolicy &list, int32_t kind)
{
    for (int32_t i = 0; i < list.count && i < PRES_LOCATOR_LIST_MAX; ++i) {
        if (list.locators[i].kind == kind) return &list.locators[i];
    }
    return nullptr;
}

}  // namespace

// Compares each local transport with each remote one. The return value says whether the check
// could be carried out, not whether the transports match: 0 comes only from a missing local
// plug-in or a failed address query. *incompatible speaks of shared memory alone; mismatches of
// other transports are just logged. On a return of 0 it may already hold 1 from an earlier pair.
int PRESParticipant_checkTransportInfoMatching(PRESParticipant *p,
                                               const PRESParticipantProperty *peer,
                                               const MIGRtpsGuid *prefix, int32_t *incompatible,
                                               REDAWorker *worker)
{
    *incompatible = 0;
    const PRESTransportInfoSeq &local = p->property.transportInfo;
    const PRESTransportInfoSeq &remote = peer->transportInfo;
    // With no transport information on either side there is nothing to compare, so the peer passes
    // with *incompatible still 0. The same holds when there is no configurator.
    if (local.length == 0 || remote.length == 0 || local.elements == nullptr ||
        remote.elements == nullptr) {
        return 1;
    }
    JIXNetioConfigurator *configurator = p->facade != nullptr ? p->facade->configurator : nullptr;
    if (configurator == nullptr) return 1;
    const Label localLabel = labelOf(p->property.participantName.name, p->guid, "key: %x,%x,%x");
    // The two key formats differ only in the spaces after the commas: a remote name too long to
    // show gives "key: 1, 2, 3", a missing one "key: 1,2,3".
    const Label remoteLabel =
        peer->participantName.name != nullptr
            ? labelOf(peer->participantName.name, *prefix, "key: %x, %x, %x")
            : labelOf(nullptr, *prefix, "key: %x,%x,%x");
    const bool older = usesOlderClassIds(*peer);
    const int32_t shmem = JIXNetioConfigurator_getShmemTransportClassId(configurator, worker);
    const int32_t udpv6 = JIXNetioConfigurator_getUdpv6TransportClassId(configurator, worker);
    // A local transport without a plug-in ends the whole check, so the transports after it are not
    // compared.
    for (uint32_t l = 0; l < local.length; ++l) {
        const PRESTransportInfo &mine = local.elements[l];
        VEXA_Transport_Plugin *plugin =
            JIXNetioConfigurator_getTransportPluginByClass(configurator, mine.classId, worker);
        if (plugin == nullptr) {
            PRESParticipant_logError(CONTEXT, &LOG_NO_PLUGIN_d, mine.classId);
            return 0;
        }
        const char *className =
            JIXNetioConfigurator_getTransportClassName(configurator, mine.classId, worker);
        for (uint32_t r = 0; r < remote.length; ++r) {
            const PRESTransportInfo &theirs = remote.elements[r];
            if (mine.classId == shmem) {
                // The same transport under two ids. Class 2 from a peer counts as shared memory
                // only when the peer is older, because under the other numbering 2 is the UDPv6
                // id, as the test further down shows. The ids can never be equal here, so the size
                // comparison is skipped.
                if ((shmem == VEXA_TRANSPORT_CLASSID_SHMEM && theirs.classId == 2 && older) ||
                    (shmem == 2 && theirs.classId == VEXA_TRANSPORT_CLASSID_SHMEM)) {
                    PRESParticipant_logError(CONTEXT, &LOG_CLASS_ID_MISMATCH_ssddss,
                                             remoteLabel.text, className ? className : "UNKNOWN",
                                             theirs.classId, mine.classId, localLabel.text,
                                             className ? className : "UNKNOWN");
                    *incompatible = 1;
                    continue;
                }
                if (theirs.classId == shmem) {
                    char aliases[sizeof(JIXNetioAliasList)] = {};
                    uint8_t address[16] = {};
                    REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
                    // Only address is used afterwards; aliases and handle are there because the
                    // query fills them too.
                    if (!JIXNetioConfigurator_queryTransportPlugin(configurator, aliases, address,
                                                                   &handle, plugin, worker)) {
                        PRESParticipant_logError(CONTEXT, &LOG_NO_ADDRESS_d, theirs.classId);
                        return 0;
                    }
                    const JIXNetioLocator *announced =
                        firstOfKind(peer->defaultUnicastLocators, shmem);
                    // Equal class ids are not enough for shared memory: the address the peer
                    // announces must equal the local plug-in's in all 16 octets. A peer that
                    // announces no shared memory locator is not judged here. There is no continue,
                    // so the sizes are still compared below.
                    if (announced != nullptr &&
                        std::memcmp(announced->address, address, sizeof address) != 0) {
                        *incompatible = 1; /* another host */
                    }
                }
            }
            // The UDPv6 counterpart of the test above. It logs the mismatch but leaves
            // *incompatible as it was.
            if (mine.classId == udpv6 &&
                ((udpv6 == 2 && theirs.classId == 5 && older) ||
                 (udpv6 == 5 && theirs.classId == 2))) {
                PRESParticipant_logError(CONTEXT, &LOG_CLASS_ID_MISMATCH_ssddss, remoteLabel.text,
                                         className ? className : "UNKNOWN", theirs.classId,
                                         mine.classId, localLabel.text,
                                         className ? className : "UNKNOWN");
                continue;
            }
            // Most unrelated pairs end here: local class 1 against remote class 2 is no mismatch,
            // just two different transports. What passes is one class with two different sizes.
            if (theirs.classId != mine.classId || theirs.messageSizeMax == mine.messageSizeMax) {
                continue;
            }
            // For shared memory any size difference rules the transport out. For the others it is
            // a warning: with 9000 on one side and 1400 on the other, the message names 1400 as
            // the size above which packets are lost.
            if (mine.classId == shmem) {
                *incompatible = 1;
                PRESParticipant_logError(CONTEXT, &LOG_SHMEM_SIZE_dsds, theirs.messageSizeMax,
                                         remoteLabel.text, mine.messageSizeMax, localLabel.text);
            } else {
                // Stands in when the configurator gives no class name. The text takes at most 38
                // characters, a negative ten-digit id included, so 48 octets are enough.
                char unnamed[48];
                std::snprintf(unnamed, sizeof unnamed, "the transport with classId %d",
                              mine.classId);
                const int32_t smaller = theirs.messageSizeMax < mine.messageSizeMax
                                            ? theirs.messageSizeMax
                                            : mine.messageSizeMax;
                PRESParticipant_logError(CONTEXT, &LOG_SIZE_dssdsd, theirs.messageSizeMax,
                                         className != nullptr ? className : unnamed,
                                         remoteLabel.text, mine.messageSizeMax, localLabel.text,
                                         smaller);
            }
        }
    }
    return 1;
}

// Returns 1 at the first locator whose kind equals classId. Addresses play no part, and an empty
// list gives 0.
int PRESParticipant_containsTransport(const PRESLocatorQosPolicy *list, int32_t classId)
{
    for (int32_t i = 0; i < countOf(*list); ++i) {
        if (list->locators[i].kind == classId) return 1;
    }
    return 0;
}

// Looks for one UDP locator present in both lists. Kind and address must both agree, so equal
// address octets under UDPv4 and UDPv6 do not count; nothing else in the locators is compared.
int PRESParticipant_containsCommonUdpLocators(const PRESLocatorQosPolicy *a,
                                              const PRESLocatorQosPolicy *b, int32_t udpv6ClassId)
{
    for (int32_t i = 0; i < countOf(*a); ++i) {
        const JIXNetioLocator &left = a->locators[i];
        // Locators of other transports in a are passed over, which also keeps them out of b's
        // side, since the kinds must be equal.
        if (left.kind != UDPV4_CLASS_ID && left.kind != udpv6ClassId) continue;
        for (int32_t j = 0; j < countOf(*b); ++j) {
            const JIXNetioLocator &right = b->locators[j];
            if (right.kind == left.kind &&
                std::memcmp(right.address, left.address, sizeof left.address) == 0) {
                return 1;
            }
        }
    }
    return 0;
}

// Logs at most one warning and changes nothing. It goes from the cheap tests on the announced
// locators to the plug-ins, and returns silently as soon as one condition for the warning fails.
void PRESParticipant_warnOfIgnoredLoopback(PRESParticipant *p,
                                           const PRESParticipantProperty *property,
                                           REDAWorker *worker)
{
    JIXNetioConfigurator *configurator = p->facade != nullptr ? p->facade->configurator : nullptr;
    if (configurator == nullptr) return;
    const int32_t shmem = JIXNetioConfigurator_getShmemTransportClassId(configurator, worker);
    const int32_t udpv6 = JIXNetioConfigurator_getUdpv6TransportClassId(configurator, worker);
    const PRESLocatorQosPolicy &mine = p->property.defaultUnicastLocators;
    const PRESLocatorQosPolicy &theirs = property->defaultUnicastLocators;
    // When both sides announce shared memory, or neither does, there is no warning. A common UDP
    // address is needed as well: it is the sign that the two share a host.
    if (PRESParticipant_containsTransport(&mine, shmem) ==
            PRESParticipant_containsTransport(&theirs, shmem) ||
        !PRESParticipant_containsCommonUdpLocators(&mine, &theirs, udpv6)) {
        return;
    }
    bool ignoresLoopback = false;
    const int32_t udpClasses[2] = {UDPV4_CLASS_ID, udpv6};
    for (const int32_t classId : udpClasses) {
        VEXA_Transport_Plugin *plugin =
            JIXNetioConfigurator_getTransportPluginByClass(configurator, classId, worker);
        // isUdpPlugin comes first because the status call takes a UDP plug-in; it also turns away
        // a null plugin, the case of a class that is not installed. One of the two classes
        // ignoring loopback is enough for the warning.
        if (isUdpPlugin(plugin, classId) &&
            VEXA_Transport_UDP_get_ignore_loopback_interface_status(plugin) == 1) {
            ignoresLoopback = true;
        }
    }
    if (!ignoresLoopback) return;
    const char *name = property->participantName.name;
    PRESParticipant_logWarning("PRESParticipant_assertRemoteParticipant", &LOG_LOOPBACK_s,
                               name != nullptr ? name : "");
}
