/* SimpleParticipantDiscovery: creation and deletion of the plug-in, its
 * schedule properties, destinations and peers, and its reactions to the
 * local participant's life (SimpleParticipantDiscovery.h).
 *
 * Design notes.
 * 1. Creation stops at the first failure and frees the record; the
 *    topic, groups and endpoints made so far live in the presentation
 *    participant and go with it.
 * 2. The announcer's destinations are the plug-in's list. The writer
 *    property has no destinations, so the list goes to the stateless
 *    writer directly (PRESPsWriter_assertStatelessDestinations): it is
 *    the locator set of one remote reader of the anonymous writer
 *    service, the unknown participant's detector, which every
 *    announcement and resend goes to. Until the plug-in is enabled a
 *    change only records the destination; once enabled, a change hands
 *    the whole list over again after leaving the writer group's area
 *    (the service's tables come first; it reads the list under that
 *    area itself).
 *    The domain broadcast destination goes the same way, beside the
 *    list (PRESPsWriter_setStatelessDomainBroadcast): the anonymous
 *    writer service repeats the announcement to it every domain
 *    announcement period, which the announcer was created with (zero:
 *    never). One given before enable is applied with the list there.
 * 3. The first of the two cookies tags participants learnt from the own
 *    detector, the second those relayed by a discovery server (through
 *    the client endpoints of SimpleParticipantDiscoveryClient.cpp).
 * 4. Nothing after the registration may fail: the manager keeps the
 *    listener table of a registered plug-in for good, and the table lives
 *    in the record a failed creation frees. The cookies must follow the
 *    registration (they are keyed by its handle); the worker's cookie
 *    cursor they are asserted through is made before it, and their
 *    records come from the 16 the cookie table starts with (two for each
 *    of at most eight participant plug-ins). */
#include "discovery/SimpleParticipantDiscovery.h"

#include "discovery/DiscBuiltinTopic.h"
#include "discovery/DiscBuiltinTopicParticipantDataPlugin.h"
#include "discovery/DiscLog.h"
#include "discovery/DiscParticipantStatePlugin.h"
#include "discovery/SimpleEndpointDiscovery.h"

#include "presentation/Condition.h"
#include "presentation/ParticipantEndpoint.h"
#include "presentation/ParticipantGroup.h"
#include "presentation/ParticipantSecurity.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/ParticipantType.h"
#include "presentation/PsReaderWriter.h"

#include "reliability/Facade.h"

#include "platform/Clock.h"
#include "platform/Heap.h"
#include "platform/Log.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

// The one argument is the GUID text of the own participant, filled in by
// DISCSimpleParticipantDiscoveryPlugin_logReannouncement.
const JIXLogMessageRecord DISC_LOG_SIMPLE_REANNOUNCING_s = {0x20c2045,
                                                            "re-announcing participant self: %s\n"};

// Takes a decimal count from 0 to INT32_MAX. Without it, fromProperties uses
// initialParticipantAnnouncements for the schedule at enable as well.
const char *const DISC_SPDP_PROPERTY_ANNOUNCEMENTS_ON_ENABLE =
    "dds.participant.discovery_config.initial_participant_announcements_on_enable";
// This switch and the next take "0" or "1" only. Words such as "true", or a number such as "2",
// make fromProperties fail; an absent entry means 0.
const char *const DISC_SPDP_PROPERTY_SEND_ON_DISCOVERY =
    "dds.participant.inter_participant_data_writer.protocol."
    "send_participant_announcement_on_discovery";
const char *const DISC_SPDP_PROPERTY_BROADCAST_ON_DISCOVERY =
    "dds.participant.inter_participant_data_writer.protocol."
    "broadcast_participant_announcement_on_discovery";

namespace {

// The context of every failure logged during creation, also by the helpers that creation calls, so
// that their messages name the creation and not the helper.
constexpr const char *NEW_CONTEXT = "DISCSimpleParticipantDiscoveryPlugin_new";
// The type is registered under this name and the topic is created with it, so both calls must use
// the same string.
constexpr const char *TYPE_NAME = "DISCParticipantParameter";
constexpr const char *TOPIC_NAME = "DISCParticipant";
constexpr uint32_t READER_GROUP_KIND = 0xc9;
constexpr uint32_t WRITER_GROUP_KIND = 0xc8;
// Completes ownGuid, which is the key the announcer registers its one instance under and later
// disposes. A different value in either place would name another instance.
constexpr uint32_t OWN_PARTICIPANT_OID = 0x000001c1;
constexpr int32_t LIVELINESS_MANUAL_BY_TOPIC = 2;
constexpr int32_t DURABILITY_TRANSIENT_LOCAL = 1;

#define SPDP_ERROR(CONTEXT, ...) DISCLog_simple(JIX_LOG_BIT_EXCEPTION, (CONTEXT), __VA_ARGS__)

JIXNtpTime seconds(int32_t s) { return {s, 0}; }

/* The value of name in list, or NULL. */
const char *lookup(const PRESPropertyQosPolicy *list, const char *name)
{
    // A null list and a list without entries both mean that nothing is configured, so the callers
    // keep their defaults.
    if (list == nullptr || list->entries == nullptr) return nullptr;
    for (uint32_t i = 0; i < list->length; ++i) {
        const PRESProperty &p = list->entries[i];
        // Entries without a name are passed over and the first match wins. A matching entry whose
        // value is null looks the same to the caller as an absent one.
        if (p.name != nullptr && std::strcmp(p.name, name) == 0) return p.value;
    }
    return nullptr;
}

/* Reads text as a decimal integer in [low, high]. Returns: false for any
 * other text. */
bool readInteger(const char *text, long low, long high, int32_t *out)
{
    // The empty text is refused here because the digit scan below would let it through. On every
    // refusal *out keeps its earlier value.
    if (text == nullptr || *text == '\0') return false;
    // strtol alone would accept leading blanks and a sign, so " 5", "+5" and "-1" are turned away
    // before it is called. Leading zeros pass: "007" reads as 7.
    for (const char *c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return false;
    }
    // strtol sets errno on overflow but does not clear it on success, so an old error would
    // otherwise be taken for a failure of this call.
    errno = 0;
    char *end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // Two checks catch large numbers. Where long has 64 bits, "3000000000" converts without error
    // and is refused by v > high when high is INT32_MAX; where long has 32 bits, the conversion
    // itself sets errno. The cast to int32_t below relies on the callers keeping low and high
    // within its range.
    if (errno != 0 || end == nullptr || *end != '\0' || v < low || v > high) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

/* The initial locators added one by one; a failure is logged and the
 * others still go in (creation step 3). */
void addInitialLocators(DISCSimpleParticipantDiscoveryPlugin *p, const JIXNetioLocator *locators,
                        int32_t count, REDAWorker *worker)
{
    // A null array is accepted whatever the count says, and a count of zero or less adds nothing.
    for (int32_t i = 0; locators != nullptr && i < count; ++i) {
        // The flag is demanded by the call but not read: the plug-in is not enabled during
        // creation, and the whole list is handed to the announcer when it is.
        int changed = 0;
        if (!JIXNetioDestinationList_assert(&p->destinations, &locators[i], 1, &changed, worker)) {
            SPDP_ERROR(NEW_CONTEXT, &JIX_LOG_ADD_FAILURE_s, "node");
        }
    }
}

/* Whether the announcements are signed and their signatures checked:
 * with authentication on while the manager verifies announcements. */
bool signsAnnouncements(const DISCSimpleParticipantDiscoveryPlugin *p,
                        const DISCPluginManager *manager)
{
    // Creation asks this once and gives the answer to both endpoint properties, so that writer and
    // reader agree. The answer is fixed into the endpoints then; a later change of the manager's
    // setting does not reach them.
    return PRESParticipant_isAuthenticationEnabled(p->participant) &&
           manager->_verifyParticipantDiscoverySampleSignature != 0;
}

/* The announcer's presentation writer property; signing: it signs its
 * announcements, serialized with zero padding. */
PRESPsServiceWriterProperty announcerProperty(const DISCSimpleParticipantDiscoveryPlugin *p,
                                              bool signing)
{
    const DISCSimpleParticipantDiscoveryPluginProperty &q = p->property;
    // Members not named below keep the service's defaults, so a new member of the property type
    // needs a look here only if its default does not suit an announcer.
    PRESPsServiceWriterProperty w = *PRESPsServiceWriterProperty_getDefault();
    w.serviceId = static_cast<uint32_t>(q.presentationServiceId);
    // Only the two kind bits are touched; the other default flags survive.
    w.flags = (w.flags & ~PRES_PS_ENDPOINT_FLAG_STATEFUL) | PRES_PS_ENDPOINT_FLAG_STATELESS;
    // Clears the default protocol settings first, so that the protocol members not filled below
    // are zero and do not carry over defaults meant for other writers.
    std::memset(&w.protocol, 0, sizeof w.protocol);
    // The announcer names the detector's object id here and the detector names the announcer's in
    // its own property. The two must stay a matching pair for the peers' endpoints to find each
    // other.
    w.protocol.stateless.pairedObjectId = DISC_SPDP_DETECTOR_OID;
    w.protocol.stateless.broadcastPeriod = q.participantLivelinessAssertPeriod;
    /* the domain announcement period (design note 2) */
    w.protocol.stateless.secondDuration = q.domainAnnouncementPeriod;
    w.reliability.kind = PRES_RELIABILITY_BEST_EFFORT;
    w.durability.kind = DURABILITY_TRANSIENT_LOCAL;
    w.liveliness.kind = LIVELINESS_MANUAL_BY_TOPIC;
    w.liveliness.leaseDuration = q.participantLivelinessLeaseDuration;
    w.liveliness.assertionsPerLeaseDuration = 3;
    w.history.kind = 0;
    w.history.depth = 1;
    // The limits leave room for one instance with one sample: the local participant's own
    // announcement. Each write, and the dispose at the end, must therefore use the instance of
    // ownGuid; a second key would not fit.
    w.resourceLimits.initialSamples = 1;
    w.resourceLimits.maxSamples = 1;
    w.resourceLimits.initialInstances = 1;
    w.resourceLimits.maxInstances = 1;
    w.resourceLimits.maxSamplesPerInstance = 1;
    w.transportPriority = q.metatrafficTransportPriority;
    // The size is that of the target, so the configured array must be at least as long as the
    // writer's.
    std::memcpy(w.transportAliases, q.enabledTransports, sizeof w.transportAliases);
    // The list must be built before this runs, which is why creation makes the participant
    // properties in step 4 and the endpoints in step 7.
    w.propertyList = p->participantProperties;
    w.typeSupport.cdrPaddingKind = q.cdrPaddingKind;
    // Has to stay after the configured padding kind is assigned, since it overrides that value.
    // Moved up, the configured padding would win and signed announcements would be serialized with
    // it.
    if (signing) {
        w.sampleSignature = 1;
        w.typeSupport.cdrPaddingKind = 0;
    }
    return w;
}

/* The detector's presentation reader property; signing: it keeps the
 * signature and the hash of each announcement for the manager's check. */
PRESPsServiceReaderProperty detectorProperty(const DISCSimpleParticipantDiscoveryPlugin *p,
                                             bool signing)
{
    // Mirrors announcerProperty where the two sides must agree: service id, best effort
    // reliability, durability and liveliness kind, transport aliases and priority.
    const DISCSimpleParticipantDiscoveryPluginProperty &q = p->property;
    PRESPsServiceReaderProperty r = *PRESPsServiceReaderProperty_getDefault();
    r.serviceId = static_cast<uint32_t>(q.presentationServiceId);
    /* both reception kinds; stateless alone when discovery is stateless */
    r.flags = PRES_PS_ENDPOINT_FLAG_STATEFUL | PRES_PS_ENDPOINT_FLAG_STATELESS;
    r.pairedObjectId = DISC_SPDP_ANNOUNCER_OID;
    /* A stateless builtin reader: its data available is its own listener's.
     * Its group has no listener but asks for data on readers, which would
     * end the cascade there and the detector would never hear of a sample. */
    r.groupNotNotified = 1;
    r.reliability.kind = PRES_RELIABILITY_BEST_EFFORT;
    r.durability.kind = DURABILITY_TRANSIENT_LOCAL;
    r.liveliness.kind = LIVELINESS_MANUAL_BY_TOPIC;
    // A reader that asks for an infinite lease is compatible with whatever lease a remote
    // announcer offers. A finite one here would shut out participants that are configured with a
    // longer lease.
    r.liveliness.leaseDuration = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    r.history.kind = 0;
    r.history.depth = 1;
    // The configured maximum may be negative, as the default of -1 is. It goes unchanged into
    // maxInstances, while the sample limit below has to be worked out from it.
    const int32_t most = q.remoteParticipantMaxCount;
    // At least one sample and one instance are set up at the start: a configured 0 or a negative
    // count becomes 1.
    r.resourceLimits.initialSamples = q.remoteParticipantInitialCount > 0
                                          ? q.remoteParticipantInitialCount
                                          : 1;
    // Twice the participant limit: 10 participants give 20 samples. A negative limit stays -1, and
    // so does one above INT32_MAX / 2 (1073741823), where doubling would overflow int32_t.
    r.resourceLimits.maxSamples = most < 0 || most > INT32_MAX / 2 ? -1 : 2 * most;
    r.resourceLimits.initialInstances = r.resourceLimits.initialSamples;
    r.resourceLimits.maxInstances = most;
    r.resourceLimits.maxSamplesPerInstance = 1;
    r.transportPriority = q.metatrafficTransportPriority;
    std::memcpy(r.transportAliases, q.enabledTransports, sizeof r.transportAliases);
    r.propertyList = p->participantProperties;
    r.typeSupport.cdrPaddingKind = q.cdrPaddingKind;
    // Unlike the announcer's property, signing leaves the padding kind as configured here.
    r.sampleSignature = signing ? 1 : 0;
    return r;
}

// Serves both DISCSimpleParticipantDiscoveryPlugin_delete and each failed step of creation, so it
// has to cope with a record that is only partly built. destinationsReady tells whether the list
// was ever initialized; finalizing it otherwise would work on a list that does not exist. The
// record itself goes last, because the peers, the list and the properties are all reached through
// it.
void releaseRecord(DISCSimpleParticipantDiscoveryPlugin *p)
{
    DISCSimpleParticipantDiscoveryPlugin_releaseCountedPeers(p);
    if (p->destinationsReady) JIXNetioDestinationList_finalize(&p->destinations);
    DISCBuiltin_deleteProperties(&p->participantProperties);
    JIXOsapiHeap_freeStructure(p);
}

/* Makes the worker's cookie cursor of manager that the handle's cookie
 * assertions use, so that they find it (design note 4). */
bool makeCookieCursor(DISCPluginManager *manager, REDAWorker *worker)
{
    REDACursor *cursor = nullptr;
    if (!REDACursorPerWorker_assertAndStartCursorFnc(manager->_cookieCursors[0], &cursor, nullptr,
                                                     worker)) {
        SPDP_ERROR(NEW_CONTEXT, &REDA_LOG_CURSOR_START_FAILURE_s,
                   DISC_PLUGIN_MANAGER_TABLE_NAME_COOKIES);
        return false;
    }
    // Only the cursor's existence for this worker is wanted. It is ended at once, so that the
    // registration that follows does not run with a started cursor on the cookie table.
    REDACursor_finish(cursor);
    return true;
}

// The listener table is a member of the plug-in record, so its address leads back to the record.
// This holds only for the table inside a record, not for a copy of it, and it turns the const
// table into a record the slots may change.
DISCSimpleParticipantDiscoveryPlugin *pluginOf(const DISCParticipantDiscoveryListener *listener)
{
    return DISCSimpleParticipantDiscoveryPlugin_ofListener(listener);
}

// Compares the whole value byte by byte and reduces the result to -1, 0 or 1. Every byte counts,
// which is why cookieValue clears the value before filling it. The order is one of bytes, not of
// numbers; it only has to be the same each time.
int compareCookies(const void *, const DISCCookieValue *left, const DISCCookieValue *right)
{
    const int c = std::memcmp(left, right, sizeof *left);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Tells which builtin endpoints the participant has. The mask follows the same flag that decides
// in slot 2 whether the client topics and endpoints are enabled, so what is reported and what is
// enabled agree.
void getPluginInformation(const DISCParticipantDiscoveryListener *listener,
                          DISCParticipantDiscoveryPlugin *, uint32_t *builtinEndpoints, void *,
                          REDAWorker *)
{
    const DISCSimpleParticipantDiscoveryPlugin *p = pluginOf(listener);
    *builtinEndpoints = p->hasZvdClientEndpoints ? DISC_SPDP_BUILTIN_ENDPOINTS_WITH_CLIENT
                                                 : DISC_SPDP_BUILTIN_ENDPOINTS;
}

// The service stores these functions under other pointer types, and slot 2 casts them back to the
// two types here. The compiler cannot check such a cast: if a function's signature changes, these
// lines must change with it.
typedef int (*EnableGroupSlot)(PRESService *, int *, PRESGroup *, REDAWorker *);
typedef int (*EnableLocalEndpointSlot)(PRESService *, int *, PRESLocalEndpoint *, REDAWorker *);

/* The GUID the announcer's destinations are kept under in the anonymous
 * writer service: the unknown participant's detector. */
MIGRtpsGuid destinationReaderGuid()
{
    // Host, application and instance stay zero and only the object id is set, so the result
    // belongs to no particular participant. It is the same on each call, so that repeated
    // hand-overs of the list name the same reader.
    MIGRtpsGuid g;
    std::memset(&g, 0, sizeof g);
    g.objectId = DISC_SPDP_DETECTOR_OID;
    return g;
}


/* Write parameters naming the own instance (when registration gave one). */
void ownInstanceParams(DISCSimpleParticipantDiscoveryPlugin *p, PRESWriteParams *params)
{
    // The parameters must be initialized before the handle is set, or the initialization would
    // wipe it. They point into the plug-in's record and do not own the handle, so they must not
    // outlive it.
    PRESWriteParams_initialize(params);
    static const uint8_t nil[sizeof p->ownInstance.keyHash] = {};
    // An all-zero key hash means that no handle was stored, because slot 2 leaves ownInstance
    // alone when registration yields a nil one. The write then goes out with the default
    // parameters.
    if (std::memcmp(p->ownInstance.keyHash, nil, sizeof nil) != 0) {
        params->instanceHandle = &p->ownInstance;
    }
}

/* The local participant's announcement, with the plug-in's lease, written
 * once under the own instance. */
bool writeAnnouncement(DISCSimpleParticipantDiscoveryPlugin *p,
                       const DISCBuiltinTopicParticipantData *data, REDAWorker *worker)
{
    // The lease is stored through the caller's parameter, so the caller sees the change even
    // though data is const. It is the same value the announcer's liveliness uses, and it must be
    // in place before the write for the peers to receive it.
    data->parameter->leaseDuration = p->property.participantLivelinessLeaseDuration;
    PRESWriteParams params;
    ownInstanceParams(p, &params);
    int32_t reason = PRES_RETCODE_ERROR;
    return PRESPsWriter_writeInternal(p->announcer, &reason, -1, nullptr, nullptr, data, &params,
                                      worker) != 0;
}

/* Slot 2, in order: the topic, the groups, the announcer (the multicast
 * count, its destinations, the own instance), the detector, then the
 * plug-in is enabled, the lease goes into the announcement, which is
 * written once and resent on the initial schedule. Stops at the first
 * failure (logged); the plug-in then stays disabled. */
void onAfterLocalParticipantEnabled(const DISCParticipantDiscoveryListener *listener,
                                    DISCParticipantDiscoveryPlugin *,
                                    const DISCBuiltinTopicParticipantData *data, void *,
                                    REDAWorker *worker)
{
    static const char *const context =
        "DISCSimpleParticipantDiscoveryPluginPDFListener_onAfterLocalParticipantEnabled";
    DISCSimpleParticipantDiscoveryPlugin *p = pluginOf(listener);
    // Both pointers are needed further down: the multicast count is read from the parameter and
    // writeAnnouncement stores the lease in it. Checking first means that nothing has been enabled
    // yet when they are absent.
    if (data == nullptr || data->parameter == nullptr) {
        SPDP_ERROR(context, &JIX_LOG_PRECONDITION_FAILURE);
        return;
    }
    int reason = 0;
    if (!PRESTopic_enable(p->participantTopic, &reason, worker) ||
        (p->hasZvdClientEndpoints &&
         !DISCSimpleParticipantDiscoveryPlugin_enableZvdClientTopics(p, worker))) {
        SPDP_ERROR(context, &JIX_LOG_ENABLE_FAILURE_s, "topic");
        return;
    }
    PRESService *service = PRESParticipant_getService(p->participant,
                                                      p->property.presentationServiceId);
    // The slots are optional members of the service, so they are tested before being called. A
    // service without them stops the sequence with the topic already enabled.
    if (service == nullptr || service->enableGroup == nullptr ||
        service->enableLocalEndpoint == nullptr) {
        SPDP_ERROR(context, &JIX_LOG_GET_FAILURE_s, "presentation service");
        return;
    }
    auto enableGroup = reinterpret_cast<EnableGroupSlot>(service->enableGroup);
    auto enableEndpoint = reinterpret_cast<EnableLocalEndpointSlot>(service->enableLocalEndpoint);
    // Both groups come before the endpoints that were created in them.
    for (PRESGroup *g : {p->readerGroup, p->writerGroup}) {
        if (!enableGroup(service, &reason, g, worker)) {
            SPDP_ERROR(context, &JIX_LOG_ENABLE_FAILURE_s, "group");
            return;
        }
    }
    // The announcer is enabled before the destinations and the instance, since both of these are
    // calls on that writer.
    if (!enableEndpoint(service, &reason, reinterpret_cast<PRESLocalEndpoint *>(p->announcer),
                        worker)) {
        SPDP_ERROR(context, &JIX_LOG_ENABLE_FAILURE_s, "announcer");
        return;
    }
    /* the kind rule of discovered participants' locators reads it */
    p->localMulticastCount = data->parameter->metatrafficMulticastLocator.count > 0
                                 ? data->parameter->metatrafficMulticastLocator.count
                                 : 0;
    // Hands over what creation and later calls have put into the list so far. Up to now
    // changeDestinations only recorded such changes, because the plug-in was not enabled.
    if (!DISCSimpleParticipantDiscoveryPlugin_applyDestinations(p, worker)) {
        SPDP_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "set destinations");
        return;
    }
    PRESInstanceHandle handle;
    std::memset(&handle, 0, sizeof handle);
    // The key is ownGuid, the same one the dispose at deletion uses.
    if (!PRESPsWriter_registerInstance(p->announcer, &handle, &p->ownGuid, nullptr, worker)) {
        SPDP_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "register instance");
        return;
    }
    static const uint8_t nil[sizeof handle.keyHash] = {};
    const bool nilHandle = std::memcmp(handle.keyHash, nil, sizeof nil) == 0;
    if (nilHandle) {
        /* logged, and the write goes on without the handle */
        SPDP_ERROR(context, &JIX_LOG_INVALID_s, "instance handle");
    } else {
        p->ownInstance = handle;
    }
    // The detector follows the steps above because, once enabled, it can deliver announcements. By
    // then localMulticastCount has to be set, since the treatment of discovered participants
    // depends on it.
    if (!enableEndpoint(service, &reason, reinterpret_cast<PRESLocalEndpoint *>(p->detector),
                        worker)) {
        SPDP_ERROR(context, &JIX_LOG_ENABLE_FAILURE_s, "detector");
        return;
    }
    if (p->hasZvdClientEndpoints &&
        !DISCSimpleParticipantDiscoveryPlugin_enableZvdClientEndpoints(p, service, worker)) {
        SPDP_ERROR(context, &JIX_LOG_ENABLE_FAILURE_s, "endpoint");
        return;
    }
    // From here on a change of destinations is applied at once and slot 4 accepts changes. The
    // flag is set before the first write, so a failure of the write or of the resend below leaves
    // the plug-in enabled, unlike the failures above.
    DISCSimpleParticipantDiscoveryPlugin_setEnabled(p, 1);
    if (!writeAnnouncement(p, data, worker)) {
        SPDP_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "write");
        return;
    }
    const DISCSimpleParticipantDiscoveryPluginProperty &q = p->property;
    // Repeats the announcement just written. With the defaults that is one write followed by 5
    // resends, with 1 second as both the shortest and the longest period. The count is the one set
    // for enable, which may differ from the one used when a peer is added later.
    if (!PRESPsWriter_resend(p->announcer, nullptr, &q.minInitialParticipantAnnouncementPeriod,
                             &q.maxInitialParticipantAnnouncementPeriod,
                             q.initialParticipantAnnouncementsOnEnable, nullptr, nullptr,
                             worker)) {
        SPDP_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "resend");
    }
}

/* Slot 4: the changed announcement, written once (no resends follow). */
void onAfterLocalParticipantChanged(const DISCParticipantDiscoveryListener *listener,
                                    DISCParticipantDiscoveryPlugin *,
                                    const DISCBuiltinTopicParticipantData *data, void *,
                                    REDAWorker *worker)
{
    static const char *const context =
        "DISCSimpleParticipantDiscoveryPluginPDFListener_onAfterLocalParticipantChanged";
    DISCSimpleParticipantDiscoveryPlugin *p = pluginOf(listener);
    // A change before enable is only worth a warning: slot 2 writes the announcement it is given
    // when the participant is enabled. This test comes before the one on data, so a disabled
    // plug-in does not report a precondition failure.
    if (!DISCSimpleParticipantDiscoveryPlugin_isEnabled(p)) {
        DISCLog_simple(JIX_LOG_BIT_WARN, context, &JIX_LOG_ANY_s, "plugin not enabled");
        return;
    }
    if (data == nullptr || data->parameter == nullptr) {
        SPDP_ERROR(context, &JIX_LOG_PRECONDITION_FAILURE);
        return;
    }
    if (!writeAnnouncement(p, data, worker)) SPDP_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "write");
}

// Does nothing; the slot is still filled so that the listener table has an entry for this event.
void onBeforeRemoteParticipantIgnored(const DISCParticipantDiscoveryListener *,
                                      DISCParticipantDiscoveryPlugin *, const MIGRtpsGuid *,
                                      void *, REDAWorker *)
{
}

// Nothing is left to do at this point: the endpoints, groups, topics and cookies are taken down in
// onBeforeLocalParticipantDeleted.
void onAfterLocalParticipantDeleted(const DISCParticipantDiscoveryListener *,
                                    DISCParticipantDiscoveryPlugin *, const MIGRtpsGuid *, void *,
                                    REDAWorker *)
{
}

/* Every step logs its failure and the next one runs. */
void onBeforeLocalParticipantDeleted(const DISCParticipantDiscoveryListener *listener,
                                     DISCParticipantDiscoveryPlugin *handle, const MIGRtpsGuid *,
                                     void *, REDAWorker *worker)
{
    static const char *const context =
        "DISCSimpleParticipantDiscoveryPluginPDFListener_onBeforeLocalParticipantDeleted";
    DISCSimpleParticipantDiscoveryPlugin *p = pluginOf(listener);
    int reason = 0;
    // The dispose and the removal of remote endpoints apply only to a plug-in that was enabled.
    // The destruction below runs in either case, because creation makes the endpoints, groups and
    // topics before any enabling.
    if (DISCSimpleParticipantDiscoveryPlugin_isEnabled(p)) {
        /* the peers see the participant leave before its endpoints go */
        PRESWriteParams params;
        ownInstanceParams(p, &params);
        int32_t disposeReason = PRES_RETCODE_ERROR;
        // Uses the same key and handle as the registration, so that the peers see the end of the
        // very instance they were told about.
        if (!PRESPsWriter_disposeInternal(p->announcer, &disposeReason, nullptr, nullptr,
                                          &p->ownGuid, &params, worker)) {
            SPDP_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "dispose");
        }
        for (uint32_t oid : {0x000100c2u, 0x000100c7u, 0x000300c2u, 0x000400c7u}) {
            if (!PRESParticipant_removeRemoteEndpointsWithOid(p->participant, oid, worker)) {
                SPDP_ERROR(context, &JIX_LOG_REMOVE_FAILURE_s, "remote endpoint");
            }
        }
    }
    // The reader side is taken down first. Once the detector is gone it brings in no new
    // participants, so the removal by cookie further down is not overtaken by fresh arrivals from
    // it.
    if (p->detector != nullptr &&
        !PRESParticipant_destroyLocalEndpoint(p->participant, &reason, p->readerGroup,
                                              reinterpret_cast<PRESLocalEndpoint *>(p->detector),
                                              worker)) {
        SPDP_ERROR(context, &JIX_LOG_DESTRUCTION_FAILURE_s, "local endpoint");
    }
    // The proxy reader, the state writer and their topics may be absent, so each is tested for
    // null before it is destroyed.
    if (p->proxyReader != nullptr &&
        !PRESParticipant_destroyLocalEndpoint(p->participant, &reason, p->readerGroup,
                                              reinterpret_cast<PRESLocalEndpoint *>(p->proxyReader),
                                              worker)) {
        SPDP_ERROR(context, &JIX_LOG_DESTRUCTION_FAILURE_s, "local endpoint");
    }
    // A group is destroyed only after the endpoints that were created in it; the writer group
    // below follows the same rule.
    if (p->readerGroup != nullptr &&
        !PRESParticipant_destroyGroup(p->participant, &reason, p->readerGroup, worker)) {
        SPDP_ERROR(context, &JIX_LOG_DESTRUCTION_FAILURE_s, "group");
    }
    // Without a handle the plug-in was never registered and has no cookies to give back.
    if (handle != nullptr) {
        for (int32_t i = 0; i < 2; ++i) {
            DISCParticipantOrigin origin = {};
            origin.kind = 2;
            origin.announced = 1;
            // Follows the order of the cookies: index 0 covers participants from the own detector,
            // index 1 those relayed by a discovery server. The numbering must stay in step with
            // cookieValue.
            origin.relayed = i;
            if (!DISCParticipantDiscoveryPlugin_removeRemoteParticipantsByCookie(
                    handle, nullptr, &p->cookies[i], nullptr, &origin, worker)) {
                SPDP_ERROR(context, &JIX_LOG_REMOVE_FAILURE_s, "remote participant");
            }
        }
        // A second loop, so that both sets of participants are gone before either cookie is given
        // up. The removal above finds its participants through the cookie and could not do so
        // afterwards.
        for (int32_t i = 0; i < 2; ++i) {
            if (!DISCParticipantDiscoveryPlugin_removeCookie(handle, nullptr, &p->cookies[i],
                                                             worker)) {
                SPDP_ERROR(context, &JIX_LOG_REMOVE_FAILURE_s, "cookie (PDF)");
            }
        }
    }
    // The announcer stays until here because the dispose at the top is sent through it.
    if (p->announcer != nullptr &&
        !PRESParticipant_destroyLocalEndpoint(p->participant, &reason, p->writerGroup,
                                              reinterpret_cast<PRESLocalEndpoint *>(p->announcer),
                                              worker)) {
        SPDP_ERROR(context, &JIX_LOG_DESTRUCTION_FAILURE_s, "local endpoint");
    }
    if (p->stateWriter != nullptr &&
        !PRESParticipant_destroyLocalEndpoint(p->participant, &reason, p->writerGroup,
                                              reinterpret_cast<PRESLocalEndpoint *>(p->stateWriter),
                                              worker)) {
        SPDP_ERROR(context, &JIX_LOG_DESTRUCTION_FAILURE_s, "local endpoint");
    }
    if (p->writerGroup != nullptr &&
        !PRESParticipant_destroyGroup(p->participant, &reason, p->writerGroup, worker)) {
        SPDP_ERROR(context, &JIX_LOG_DESTRUCTION_FAILURE_s, "group");
    }
    // Topics go last, since the endpoints were created on them.
    for (PRESTopic *t : {p->participantTopic, p->participantProxyTopic, p->participantStateTopic}) {
        if (t != nullptr && !PRESParticipant_destroyTopic(p->participant, &reason, t, worker)) {
            SPDP_ERROR(context, &JIX_LOG_DESTRUCTION_FAILURE_s, "topic");
        }
    }
    // The pointers to the destroyed objects are not reset. From here on it is this flag that keeps
    // changeDestinations and slot 4 from using the announcer.
    DISCSimpleParticipantDiscoveryPlugin_setEnabled(p, 0);
}

/* Runs change on the destination list inside the writer group's area;
 * with *changed set, applies the list (design note 2). */
template <typename Change>
int changeDestinations(DISCSimpleParticipantDiscoveryPlugin *p, const char *context,
                       bool *added, Change change, REDAWorker *worker)
{
    *added = false;
    // This area guards the destination list, the domain broadcast destination and the reading of
    // the enabled flag. If it cannot be entered, change is not called and nothing is altered.
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, p->writerGroupEA)) {
        SPDP_ERROR(context, &REDA_LOG_WORKER_ENTER_EXCLUSIVE_AREA_FAILURE_s,
                   REDAWorker_getName(worker));
        return 0;
    }
    int changed = 0;
    int ok = change(&changed) ? 1 : 0;
    // Read while the area is still held, so that the flag belongs to the same moment as the
    // change. The decision to apply is then taken from this copy after the area has been left.
    const int enabled = DISCSimpleParticipantDiscoveryPlugin_isEnabled(p);
    // Must come before the hand-over: applyDestinations starts with the service's tables and
    // afterwards enters this same area itself. Holding it across that call would reverse the
    // order.
    REDAWorker_leaveExclusiveArea(worker, nullptr, p->writerGroupEA);
    /* The service's tables come before the group's area: the list is
     * read again under its own area by the service. */
    if (ok && changed && enabled && !DISCSimpleParticipantDiscoveryPlugin_applyDestinations(p, worker)) {
        SPDP_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "set destinations");
        ok = 0;
    }
    *added = changed != 0;
    // A change that succeeds but reports that nothing was altered returns 1 with *added false, and
    // the list is not handed over again.
    return ok;
}

}  // namespace

DISCSimpleParticipantDiscoveryPluginProperty DISCSimpleParticipantDiscoveryPluginProperty_default()
{
    DISCSimpleParticipantDiscoveryPluginProperty p;
    // Whatever is not set below stays zero. That includes the domain announcement period, so by
    // default there is no repetition to a domain broadcast destination.
    std::memset(&p, 0, sizeof p);
    p.userDataMaxLength = 256;
    p.propertyListMaxLength = 32;
    p.propertyStringMaxLength = 1024;
    p.transportInfoListMaxLength = 12;
    p.acceptUnknownPeers = 1;
    p.participantLivelinessLeaseDuration = seconds(100);
    // Against the lease of 100 seconds, a period of 30 puts assertions at 30, 60 and 90 seconds
    // after the last one received. Two in a row may get lost and the third still arrives in time.
    // Whoever changes one of the two values should keep this ratio in mind.
    p.participantLivelinessAssertPeriod = seconds(30);
    // With equal bounds the period between the initial announcements is fixed at 1 second.
    p.minInitialParticipantAnnouncementPeriod = seconds(1);
    p.maxInitialParticipantAnnouncementPeriod = seconds(1);
    p.remoteParticipantInitialCount = 1;
    // The -1 runs through detectorProperty into both the instance limit and the sample limit of
    // the detector.
    p.remoteParticipantMaxCount = -1;
    p.initialParticipantAnnouncements = 5;
    p.initialParticipantAnnouncementsOnEnable = 5;
    p.participantProxyReader = *PRESPsServiceReaderProperty_getDefault();
    PRESPsServiceWriterProperty w = *PRESPsServiceWriterProperty_getDefault();
    // A reference into w, so the settings below change w itself. They have to be made before w is
    // copied into the property.
    PRESPsReliableWriterSettings &r = w.protocol.reliable;
    r.heartbeatPeriod = seconds(3);
    r.fastHeartbeatPeriod = seconds(3);
    r.lateJoinerHeartbeatPeriod = seconds(3);
    r.virtualHeartbeatPeriod = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    r.maxHeartbeatRetries = 10;
    p.participantStateWriter = w;
    // Comes after participantProxyReader and participantStateWriter are assigned. Those
    // assignments replace the structures whole, so anything set in them earlier would be lost.
    DISCSimpleParticipantDiscoveryPluginProperty_sizeClientEndpoints(&p);
    return p;
}

int DISCSimpleParticipantDiscoveryPluginProperty_fromProperties(
    DISCSimpleParticipantDiscoveryPluginProperty *property, const PRESPropertyQosPolicy *list)
{
    static const char *const context = "DISCSimpleParticipantDiscoveryPluginProperty_fromProperties";
    // The work is done on a copy that is stored back only at the end. When one entry is refused,
    // the caller's property is unchanged, even if entries before it were read successfully.
    DISCSimpleParticipantDiscoveryPluginProperty p = *property;
    // These three members are reset before the list is read, so values the caller had placed in
    // them do not survive. With initialParticipantAnnouncements at 8 and no entry in the list, the
    // count at enable becomes 8.
    p.initialParticipantAnnouncementsOnEnable = p.initialParticipantAnnouncements;
    p.sendParticipantAnnouncementOnDiscovery = 0;
    p.broadcastParticipantAnnouncementOnDiscovery = 0;
    struct Entry {
        const char *name;
        long high;
        int32_t *out;
    };
    const Entry entries[] = {
        {DISC_SPDP_PROPERTY_ANNOUNCEMENTS_ON_ENABLE, INT32_MAX,
         &p.initialParticipantAnnouncementsOnEnable},
        {DISC_SPDP_PROPERTY_SEND_ON_DISCOVERY, 1, &p.sendParticipantAnnouncementOnDiscovery},
        {DISC_SPDP_PROPERTY_BROADCAST_ON_DISCOVERY, 1,
         &p.broadcastParticipantAnnouncementOnDiscovery},
    };
    for (const Entry &e : entries) {
        const char *text = lookup(list, e.name);
        // An absent entry is no error and leaves the value assigned above. One that is present
        // must be a number from 0 to the entry's limit, or the whole call fails with the
        // property's name in the log.
        if (text != nullptr && !readInteger(text, 0, e.high, e.out)) {
            SPDP_ERROR(context, &JIX_LOG_PRECONDITION_FAILURE_s, e.name);
            return 0;
        }
    }
    *property = p;
    return 1;
}

DISCSimpleParticipantDiscoveryPlugin *DISCSimpleParticipantDiscoveryPlugin_new(
    PRESParticipant *participant, const JIXNetioLocator *initialLocators, int32_t locatorCount,
    REDAExclusiveArea *readerGroupEA, REDAExclusiveArea *writerGroupEA,
    const DISCSimpleParticipantDiscoveryPluginProperty *property, int createZvdClientEndpoints,
    DISCPluginManager *manager, REDAWorker *worker)
{
    // The initial locators are not part of this check: a null array simply adds none. The plug-in
    // keeps the participant and the two areas by pointer, so they must outlive it.
    if (participant == nullptr || property == nullptr || manager == nullptr ||
        writerGroupEA == nullptr || readerGroupEA == nullptr) {
        SPDP_ERROR(NEW_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    /* 1 */
    DISCSimpleParticipantDiscoveryPlugin *p = nullptr;
    // The steps below count on members not yet set reading as null or zero. One example is
    // detector, which is tested even when the announcer failed and the detector was never tried.
    JIXOsapiHeap_allocateStructure(&p, DISCSimpleParticipantDiscoveryPlugin);
    if (p == nullptr) {
        SPDP_ERROR(NEW_CONTEXT, &JIX_LOG_MALLOC_FAILURE_d,
                   static_cast<unsigned long>(sizeof(DISCSimpleParticipantDiscoveryPlugin)));
        return nullptr;
    }
    /* 2 */
    p->participant = participant;
    p->facade = PRESParticipant_getFacade(participant);
    // A copy, so the caller's property need not live beyond this call.
    p->property = *property;
    p->readerGroupEA = readerGroupEA;
    p->writerGroupEA = writerGroupEA;
    p->acceptUnknownPeers = property->acceptUnknownPeers;
    p->ownGuid = {property->hostId, property->appId, property->instanceId, OWN_PARTICIPANT_OID};
    /* 3 */
    if (!JIXNetioDestinationList_init(&p->destinations, writerGroupEA)) {
        SPDP_ERROR(NEW_CONTEXT, &JIX_LOG_INIT_FAILURE_s, "destinations");
        releaseRecord(p);
        return nullptr;
    }
    p->destinationsReady = 1;
    // Possible only once the list is initialized. A locator that cannot be added does not stop the
    // creation.
    addInitialLocators(p, initialLocators, locatorCount, worker);
    /* 4: the participant's tokens are empty while it has no security */
    if (!DISCBuiltin_createParticipantProperties(
            &p->participantProperties, property->userDataMaxLength,
            property->propertyListMaxLength, property->propertyStringMaxLength,
            property->transportInfoListMaxLength, 0, 0)) {
        SPDP_ERROR(NEW_CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "anonymous writer properties");
        releaseRecord(p);
        return nullptr;
    }
    p->participantPropertiesBuilt = 1;
    /* 5 */
    int reason = 0;
    PRESTypePlugin **type = DISCBuiltinTopicParticipantDataPlugin_assert();
    if (type == nullptr || *type == nullptr) {
        SPDP_ERROR(NEW_CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "type");
        releaseRecord(p);
        return nullptr;
    }
    // The type has to be known to the participant before the topic is created, because the topic
    // refers to it by name.
    if (!PRESParticipant_registerType(participant, &reason, *type, TYPE_NAME, nullptr, worker)) {
        SPDP_ERROR(NEW_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "register type");
        releaseRecord(p);
        return nullptr;
    }
    const PRESTopicProperty topicProperty = PRESTopicProperty_default();
    p->participantTopic = PRESParticipant_createTopic(participant, &reason, nullptr, TOPIC_NAME,
                                                      TYPE_NAME, PRES_TOPIC_KIND_INTERNAL,
                                                      &topicProperty, nullptr,
                                                      DISC_SPDP_LISTENER_MASK, worker);
    if (p->participantTopic == nullptr) {
        SPDP_ERROR(NEW_CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "topic");
        releaseRecord(p);
        return nullptr;
    }
    /* 6 */
    p->readerGroup = PRESParticipant_createGroup(participant, &reason, nullptr,
                                                 property->presentationServiceId, READER_GROUP_KIND,
                                                 nullptr, nullptr, DISC_SPDP_LISTENER_MASK,
                                                 readerGroupEA, worker);
    // The writer group is tried only when the reader group exists. A null writerGroup therefore
    // stands for a failure of either, and one test below covers both.
    p->writerGroup = p->readerGroup == nullptr
                         ? nullptr
                         : PRESParticipant_createGroup(participant, &reason, nullptr,
                                                       property->presentationServiceId,
                                                       WRITER_GROUP_KIND, nullptr, nullptr,
                                                       DISC_SPDP_LISTENER_MASK, writerGroupEA,
                                                       worker);
    if (p->writerGroup == nullptr) {
        SPDP_ERROR(NEW_CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "group");
        releaseRecord(p);
        return nullptr;
    }
    /* 7 */
    const bool signing = signsAnnouncements(p, manager);
    p->announcerProperty = announcerProperty(p, signing);
    // The property is kept in the record and passed by address, as the detector's property and
    // listener are.
    p->announcer = reinterpret_cast<PRESPsWriter *>(PRESParticipant_createLocalEndpoint(
        participant, &reason, nullptr, p->writerGroup, p->participantTopic,
        DISC_SPDP_ANNOUNCER_OID, &p->announcerProperty, nullptr, 0, worker));
    // The detector is tried only after the announcer has succeeded, so the single test of detector
    // below catches the failure of either.
    if (p->announcer != nullptr) {
        p->detectorProperty = detectorProperty(p, signing);
        p->detectorListener.base.onDataAvailable =
            DISCSimpleParticipantDiscoveryPluginReaderListener_onDataAvailable;
        p->detectorListener.base.onLivelinessChanged =
            DISCSimpleParticipantDiscoveryPluginReaderListener_onLivelinessChanged;
        // Gives the detector's callbacks the way back to the plug-in. It is set before the
        // endpoint is created, since the listener is handed over in that call.
        p->detectorListener.plugin = p;
        p->detector = reinterpret_cast<PRESPsReader *>(PRESParticipant_createLocalEndpoint(
            participant, &reason, nullptr, p->readerGroup, p->participantTopic,
            DISC_SPDP_DETECTOR_OID, &p->detectorProperty, &p->detectorListener,
            PRES_STATUS_DATA_AVAILABLE | PRES_STATUS_LIVELINESS_CHANGED, worker));
    }
    if (p->detector == nullptr) {
        SPDP_ERROR(NEW_CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "local endpoint");
        releaseRecord(p);
        return nullptr;
    }
    /* 8 */
    if (createZvdClientEndpoints &&
        !DISCSimpleParticipantDiscoveryPlugin_createZvdClientEndpoints(p, worker)) {
        SPDP_ERROR(NEW_CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "ZVD client endpoints");
        releaseRecord(p);
        return nullptr;
    }
    /* 9 */
    DISCParticipantDiscoveryListener &l = p->listener;
    // The whole table is filled before the registration, which passes its address and not a copy;
    // the manager may call its slots afterwards.
    l.compareCookies = compareCookies;
    l.getPluginInformation = getPluginInformation;
    l.onAfterLocalParticipantEnabled = onAfterLocalParticipantEnabled;
    l.onAfterLocalParticipantChanged = onAfterLocalParticipantChanged;
    l.onBeforeRemoteParticipantIgnored = onBeforeRemoteParticipantIgnored;
    DISCSimpleParticipantDiscoveryPlugin_installPeerSlots(&l); /* 3, 5 and 7 */
    l.onBeforeLocalParticipantDeleted = onBeforeLocalParticipantDeleted;
    l.onAfterLocalParticipantDeleted = onAfterLocalParticipantDeleted;
    // The helper logs its own failure, so none is logged here.
    if (!makeCookieCursor(manager, worker)) {
        releaseRecord(p);
        return nullptr;
    }
    const uint8_t zero[DISC_PLUGIN_PROPERTY_SIZE] = {};
    p->handle = DISCPluginManager_registerParticipantDiscoveryPlugin(manager, &p->listener, zero,
                                                                     worker);
    if (p->handle == nullptr) {
        SPDP_ERROR(NEW_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "register plugin");
        releaseRecord(p);
        return nullptr;
    }
    /* 10: nothing is allocated from here on (design note 4) */
    for (uint32_t i = 0; i < 2; ++i) {
        // The index fixes the meaning of each cookie: the removal at deletion and the count of
        // asserted entities rely on 0 being the own detector's.
        const DISCCookieValue value = DISCSimpleParticipantDiscoveryPlugin_cookieValue(p, i);
        if (!DISCParticipantDiscoveryPlugin_assertCookie(p->handle, nullptr, &p->cookies[i],
                                                         &value, worker)) {
            SPDP_ERROR(NEW_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "assert cookie (PDF)");
            releaseRecord(p);
            return nullptr;
        }
    }
    return p;
}

// Takes no worker and frees only the plug-in's own record; the endpoints, groups and topics are
// not touched. The listener table disappears with the record, so no event may be delivered to the
// plug-in after this. A null plug-in is accepted.
void DISCSimpleParticipantDiscoveryPlugin_delete(DISCSimpleParticipantDiscoveryPlugin *plugin)
{
    if (plugin != nullptr) releaseRecord(plugin);
}

// Takes no plug-in because the two type plug-ins are shared and not held by any one record. Call
// it only when no participant still uses these types.
void DISCSimpleParticipantDiscoveryPlugin_finalizePlugins()
{
    DISCBuiltinTopicParticipantDataPlugin_delete();
    PRESTypePlugin **state = DISCParticipantStateTypePlugin_assert();
    // The shared slot is cleared after the deletion, so that it does not keep a pointer to a
    // deleted type plug-in.
    if (state != nullptr && *state != nullptr) {
        DISCParticipantStateTypePlugin_delete(*state);
        *state = nullptr;
    }
}

// Nothing to do: the plug-in starts working when the listener's slot for the enabled local
// participant runs.
int DISCSimpleParticipantDiscoveryPlugin_enable(DISCSimpleParticipantDiscoveryPlugin *,
                                                REDAWorker *)
{
    return 1;
}

// Nothing to do here either; the taking down happens in the slot called before the local
// participant is deleted.
int DISCSimpleParticipantDiscoveryPlugin_shutdown(DISCSimpleParticipantDiscoveryPlugin *,
                                                  REDAWorker *)
{
    return 1;
}

// The pointer leads into the record and is valid until the plug-in is deleted. It shows the copy
// made at creation, not the caller's structure.
const DISCSimpleParticipantDiscoveryPluginProperty *DISCSimpleParticipantDiscoveryPlugin_getProperty(
    const DISCSimpleParticipantDiscoveryPlugin *plugin)
{
    return &plugin->property;
}

int32_t DISCSimpleParticipantDiscoveryPlugin_getAssertedCookieEntityCount(
    DISCSimpleParticipantDiscoveryPlugin *plugin, REDAWorker *worker)
{
    // Returns -1 when the plug-in is not registered, which keeps that case apart from a count of
    // 0. Only the first cookie is counted, so participants relayed by a discovery server are left
    // out.
    if (plugin->handle == nullptr) return -1;
    return DISCPluginManager_getAssertedCookieEntityCount(plugin->handle->_manager, nullptr,
                                                          plugin->handle, &plugin->cookies[0],
                                                          worker);
}

DISCCookieValue DISCSimpleParticipantDiscoveryPlugin_cookieValue(
    const DISCSimpleParticipantDiscoveryPlugin *plugin, uint32_t index)
{
    DISCCookieValue v;
    // Cleared first because compareCookies looks at every byte: leftovers from the stack would
    // make two equal cookies differ. The GUID sets this plug-in's cookies apart from another
    // participant's, and value[4] tells its own two apart, 0 against 1.
    std::memset(&v, 0, sizeof v);
    std::memcpy(&v.value[0], &plugin->ownGuid, sizeof plugin->ownGuid);
    v.value[4] = index;
    return v;
}

void DISCSimpleParticipantDiscoveryPlugin_logParticipant(int level, const char *context,
                                                         const char *what, const MIGRtpsGuid &guid)
{
    // Both masks must agree: the level has to be switched on and so has the submodule. The test
    // comes first, so a disabled message costs no formatting.
    if ((DISCLog_g_instrumentationMask & level) == 0 ||
        (DISCLog_g_submoduleMask & DISC_SUBMODULE_MASK_SIMPLE) == 0) {
        return;
    }
    JIXLog_debug("%s: %s: host=0x%08X, app=0x%08X, instance=0x%08X\n", context, what, guid.hostId,
                 guid.appId, guid.instanceId);
}

JIXNtpTime DISCSimpleParticipantDiscoveryPlugin_now(
    const DISCSimpleParticipantDiscoveryPlugin *plugin)
{
    JIXNtpTime t = {0, 0};
    // An external clock set in the facade takes precedence over the facade's own. With no facade,
    // or with neither clock, the result is time zero.
    JIXClock *clock = plugin->facade == nullptr                  ? nullptr
                      : plugin->facade->externalClock != nullptr ? plugin->facade->externalClock
                                                                 : plugin->facade->clock;
    if (clock != nullptr) clock->getTime(clock, &t);
    return t;
}

void DISCSimpleParticipantDiscoveryPlugin_logReannouncement(
    const DISCSimpleParticipantDiscoveryPlugin *plugin, const char *context)
{
    // Tested up front to spare the conversion of the GUID to text when remote logging is off.
    if ((DISCLog_g_instrumentationMask & JIX_LOG_BIT_REMOTE) == 0) return;
    // The text lives in this object, so it must stay in scope until the log call has returned.
    DISCGuidText self(&plugin->ownGuid);
    DISCLog_simple(JIX_LOG_BIT_REMOTE, context, &DISC_LOG_SIMPLE_REANNOUNCING_s, self.text);
    DISCSimpleDiscoveryPlugin_logTime(JIX_LOG_BIT_REMOTE, context,
                                      DISCSimpleParticipantDiscoveryPlugin_now(plugin));
}

int DISCSimpleParticipantDiscoveryPlugin_assertDestinations(
    DISCSimpleParticipantDiscoveryPlugin *plugin, const JIXNetioLocator *locators, int32_t count,
    REDAWorker *worker)
{
    static const char *const context = "DISCSimpleParticipantDiscoveryPlugin_assertDestinations";
    bool added = false;
    const int ok = changeDestinations(
        plugin, context, &added,
        [&](int *changed) {
            /* All or none: the caller is told the peer was not added,
             * and removes peers whole. */
            return JIXNetioDestinationList_assertWhole(&plugin->destinations, locators, count,
                                                       changed, worker) != 0;
        },
        worker);
    // Three cases end here. A failure returns 0. Locators that changed nothing return 1 without
    // new traffic. A plug-in that is not enabled also returns 1, because the announcements at
    // enable will cover the new destinations.
    if (!ok || !added || !DISCSimpleParticipantDiscoveryPlugin_isEnabled(plugin)) return ok;
    /* After leaving the area: the initial schedule once more. */
    DISCSimpleParticipantDiscoveryPlugin_logReannouncement(plugin, context);
    const DISCSimpleParticipantDiscoveryPluginProperty &q = plugin->property;
    // Uses initialParticipantAnnouncements, not the count for enable, so the property for enable
    // has no effect here. The resend goes to the whole list, and known peers hear the announcement
    // again too. If it fails, that is logged but the call still reports success, since the
    // destinations are in place.
    if (!PRESPsWriter_resend(plugin->announcer, nullptr, &q.minInitialParticipantAnnouncementPeriod,
                             &q.maxInitialParticipantAnnouncementPeriod,
                             q.initialParticipantAnnouncements, nullptr, nullptr, worker)) {
        SPDP_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "resend");
    }
    return 1;
}

int DISCSimpleParticipantDiscoveryPlugin_removeDestinations(
    DISCSimpleParticipantDiscoveryPlugin *plugin, const JIXNetioLocator *locators, int32_t count,
    REDAWorker *worker)
{
    bool removed = false;
    // Removal shares the path of adding, so an enabled plug-in hands the shortened list over right
    // away. No announcement is resent, as no new peer has to be reached.
    return changeDestinations(
        plugin, "DISCSimpleParticipantDiscoveryPlugin_removeDestinations", &removed,
        [&](int *changed) {
            return JIXNetioDestinationList_remove(&plugin->destinations, locators, count, 1,
                                                  changed, worker) != 0;
        },
        worker);
}

int DISCSimpleParticipantDiscoveryPlugin_assertDomainBroadcastDestination(
    DISCSimpleParticipantDiscoveryPlugin *plugin, const JIXNetioLocator *locator,
    REDAWorker *worker)
{
    bool stored = false;
    return changeDestinations(
        plugin, "DISCSimpleParticipantDiscoveryPlugin_assertDomainBroadcastDestination", &stored,
        [&](int *changed) {
            // There is one such destination, so a new one replaces the old. The locator is read
            // without a test and must not be null.
            plugin->domainBroadcastDestination = *locator;
            *changed = 1; /* applied as the destinations are (design note 2) */
            return true;
        },
        worker);
}

int DISCSimpleParticipantDiscoveryPlugin_applyDestinations(
    DISCSimpleParticipantDiscoveryPlugin *plugin, REDAWorker *worker)
{
    const MIGRtpsGuid reader = destinationReaderGuid();
    // Must be called without holding the writer group's area, as the service takes its own tables
    // first and then that area to read the list. The call passes the list as it stands, not a
    // difference, so repeating it is harmless.
    if (!PRESPsWriter_assertStatelessDestinations(plugin->announcer, &plugin->destinations,
                                                  &reader, worker)) {
        return 0;
    }
    /* the broadcast destination is stored under the group's area */
    JIXNetioLocator broadcast;
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, plugin->writerGroupEA)) {
        SPDP_ERROR("DISCSimpleParticipantDiscoveryPlugin_applyDestinations",
                   &REDA_LOG_WORKER_ENTER_EXCLUSIVE_AREA_FAILURE_s, REDAWorker_getName(worker));
        return 0;
    }
    // Copied under the area and used after leaving it, so that the service call below does not run
    // with the area held.
    broadcast = plugin->domainBroadcastDestination;
    REDAWorker_leaveExclusiveArea(worker, nullptr, plugin->writerGroupEA);
    // Kind 0 is what a cleared record holds, so it stands for a destination that was never given;
    // that counts as success.
    if (broadcast.kind == 0) return 1; /* none given */
    return PRESPsWriter_setStatelessDomainBroadcast(plugin->announcer, &broadcast, worker);
}

int DISCSimpleParticipantDiscoveryPlugin_getDestinationCount(
    DISCSimpleParticipantDiscoveryPlugin *plugin, const JIXNetioLocator *locator,
    int32_t *referenceCount, int32_t *destinationCount, REDAWorker *worker)
{
    *referenceCount = 0;
    *destinationCount = 0;
    JIXNetioLocatorInlineListNode *first = nullptr;
    // When the iteration cannot be started, the call returns 0 with both results already at zero.
    // Once it has started, the way out must pass endIteration, so the loop has no early return.
    if (!JIXNetioDestinationList_startIteration(&plugin->destinations, &first, worker)) return 0;
    for (REDAInlineListNode *n = first != nullptr ? &first->node : nullptr; n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        // The cast relies on node being the first member of JIXNetioLocatorInlineListNode.
        const auto *node = reinterpret_cast<const JIXNetioLocatorInlineListNode *>(n);
        ++*destinationCount;
        // The comparison covers all bytes of the locator, including those its kind does not use,
        // so the caller must pass it filled in just as it was added. The loop goes on after a
        // match to complete the count: with A held at a reference count of 2 and B at 1, asking
        // for A gives 2 references and 2 destinations. A null locator asks for the number of
        // destinations alone.
        if (locator != nullptr && std::memcmp(&node->locator, locator, sizeof *locator) == 0) {
            *referenceCount = node->referenceCount;
        }
    }
    JIXNetioDestinationList_endIteration(&plugin->destinations, worker);
    return 1;
}
