/* SimpleParticipantDiscoveryDetection: the data-available callbacks of
 * the detector and of the participant proxy reader
 * (SimpleParticipantDiscovery.h): every announcement taken from the
 * detector reports its participant through the plug-in's handle and
 * asserts or removes the participant's announcer (and a discovery
 * server's endpoints) in the presentation participant; every one a
 * discovery server relayed reports its participant under the second
 * cookie and tells the server when it was accepted.
 *
 * Design notes.
 * 1. A failure on one sample ends that sample only; the loan of the whole
 *    collection always goes back.
 * 2. A participant first refused (accept_unknown_peers off and no peer on
 *    its locators) and accepted later is reported as modified, so it
 *    would never get its remote announcer, and its lease would never
 *    lapse: an accepted modified report asserts the announcer when the
 *    presentation service does not hold it (as for a new participant);
 *    one it holds is left as it is, also when the participant announced
 *    another lease: the presentation participant takes that lease and
 *    judges the announcer by it, while asserting the announcer anew would
 *    end its instance here and unregister the participant. A discovery
 *    server's proxy writer and state reader are asserted the same way.
 * 3. Participants that announce a discovery server are refused by a
 *    plug-in without the client endpoints of such a server; with them, a
 *    new server gets its proxy writer and state reader asserted beside
 *    its announcer. What a server relays is never a server itself: a
 *    relayed server is not asserted.
 * 4. A silent participant is noticed when its announcer, asserted here,
 *    lapses (its liveliness counted from its assertion): the detector then
 *    takes a no-writers sample. The first announcement arrives before that
 *    announcer exists (through the unknown writer), so a participant that
 *    goes silent before a second one arrived through its announcer leaves
 *    no such sample: the announcer's lapse, heard through the
 *    liveliness-changed status, unregisters it the same way (a second
 *    handling of one lapse finds nothing left and is silent).
 * 5. The detector is stateless: no writer's loss ends the instance of a
 *    participant it refused (the own one, one whose signature fails, one
 *    not among the peers, one of another domain or ignored), which would
 *    otherwise hold a place of the remote participants' instance limit
 *    for as long as it announces, and for good once it stops, until the
 *    participants actually known were refused for want of room. The
 *    instance of a refused announcement goes once the take's loan is
 *    back; the participant's next announcement makes it anew, and counts
 *    as new. The participant proxy reader's instances have the server's
 *    proxy writer, but a relayed participant it refused would hold its
 *    place for as long as the server lives: its instance goes the same
 *    way.
 * 6. An announcement whose participant has the unknown GUID prefix (all
 *    zeros, which marks "no participant" on the wire and the zeroed
 *    source of a report here) is refused silently, as the own one is,
 *    whatever prefix its message came from, and, detected or relayed, its
 *    instance goes the same way.
 * 7. A participant speaks only for itself on the detector: an
 *    announcement, disposal or unregistration whose participant has
 *    another prefix than the announcer that wrote it (the sample's
 *    publication handle) is refused with a warning, so that no peer
 *    asserts another participant with locators of its choosing, nor
 *    removes or unregisters one that still runs; its instance goes as a
 *    refused one's does. A state change the detector made without a known
 *    writer is not checked. Relaying for others is what the participant
 *    proxy reader is for, and it is not checked. A refused disposal has
 *    still disposed the instance in the detector's queue, so the
 *    participant's own disposal is heard only after its next
 *    announcement; until then its lease still ends it. */
#include "discovery/SimpleParticipantDiscovery.h"

#include "discovery/DiscBuiltinTopicParticipantDataPlugin.h"
#include "discovery/DiscLog.h"
#include "discovery/SimpleEndpointDiscovery.h"

#include "presentation/ParticipantEndpoint.h"
#include "presentation/PsReaderQueue.h"
#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceMatchModifyRemote.h"
#include "presentation/PsServiceRemoteEndpoint.h"

#include "platform/Log.h"

#include <cstring>

namespace {

constexpr const char *CONTEXT = "DISCSimpleParticipantDiscoveryPluginReaderListener_onDataAvailable";
constexpr uint32_t ANNOUNCER_BIT = 0x1u;
constexpr const char *PROXY_CONTEXT =
    "DISCSimpleParticipantDiscoveryPlugin_participantProxyReaderListenerOnDataAvailable";
constexpr int32_t LIVELINESS_MANUAL_BY_TOPIC = 2;
constexpr int32_t DURABILITY_TRANSIENT_LOCAL = 1;

#define DETECT_ERROR(...) DISCLog_simple(JIX_LOG_BIT_EXCEPTION, CONTEXT, __VA_ARGS__)

void logParticipant(int level, const char *what, const MIGRtpsGuid &g,
                    const char *context = CONTEXT)
{
    DISCSimpleParticipantDiscoveryPlugin_logParticipant(level, context, what, g);
}

/* A status line of a participant that came or went, followed by its time. */
void logParticipant(int level, const char *what, const MIGRtpsGuid &g, const JIXNtpTime &now,
                    const char *context = CONTEXT)
{
    DISCSimpleParticipantDiscoveryPlugin_logParticipant(level, context, what, g);
    if ((DISCLog_g_instrumentationMask & level) != 0) {
        DISCSimpleDiscoveryPlugin_logTime(level, context, now);
    }
}

PRESInstanceHandle handleOf(const PRESPsReaderQueueHandle &h)
{
    PRESInstanceHandle out;
    std::memcpy(out.keyHash, h.value, sizeof out.keyHash);
    out.length = h.length;
    out.isValid = h.isValid;
    return out;
}

bool isServer(const DISCBuiltinTopicParticipantParameter &b)
{
    return (b.builtinEndpointMask & DISC_SPDP_SERVER_BITS) == DISC_SPDP_SERVER_BITS;
}

/* Removes the participant's announcer from the presentation participant,
 * and with the client endpoints a server's proxy writer and state reader;
 * a record that is not there is no failure. */
bool removeAnnouncer(DISCSimpleParticipantDiscoveryPlugin *p, const MIGRtpsGuid &key,
                     REDAWorker *worker)
{
    const uint32_t oids[] = {DISC_SPDP_ANNOUNCER_OID, DISC_SPDP_PROXY_WRITER_OID,
                             DISC_SPDP_STATE_READER_OID};
    const int count = p->hasZvdClientEndpoints ? 3 : 1;
    for (int i = 0; i < count; ++i) {
        const MIGRtpsGuid endpoint = {key.hostId, key.appId, key.instanceId, oids[i]};
        int reason = PRES_RETCODE_ERROR;
        if (!PRESParticipant_removeRemoteEndpoint(p->participant, &reason,
                                                  p->property.presentationServiceId, &endpoint,
                                                  worker) &&
            reason != PRES_RETCODE_NOT_FOUND) {
            DETECT_ERROR(&JIX_LOG_REMOVE_FAILURE_s, "remote endpoint");
            return false;
        }
    }
    return true;
}

/* Asserts the participant's announcer: best effort, transient local,
 * manual by topic with the announced lease. */
bool assertAnnouncer(DISCSimpleParticipantDiscoveryPlugin *p, const MIGRtpsGuid &key,
                     const DISCBuiltinTopicParticipantParameter &body, REDAWorker *worker)
{
    PRESPsServiceRemoteWriterProperty w;
    std::memset(&w, 0, sizeof w);
    w.topic = "DISCParticipant";
    w.typeName = "DISCParticipantParameter";
    w.unicastLocator.locators = body.metatrafficUnicastLocator;
    w.reliabilityQosPolicy.kind = PRES_RELIABILITY_BEST_EFFORT;
    w.durabilityQosPolicy.kind = DURABILITY_TRANSIENT_LOCAL;
    w.livelinessQosPolicy.kind = LIVELINESS_MANUAL_BY_TOPIC;
    w.livelinessQosPolicy.leaseDuration = body.leaseDuration;
    w.livelinessQosPolicy.assertionsPerLeaseDuration = 3;
    w.ownershipQosPolicy.kind = 0;
    /* announcements never expire and have no deadline (a zero lifespan
     * would expire each one on arrival, before the detector takes it) */
    const JIXNtpTime infinite = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    w.lifespanQosPolicy = infinite;
    w.deadlineQosPolicy = infinite;
    w.protocolVersion = body.protocolVersion;
    w.vendorId = body.vendorId;
    const MIGRtpsGuid writer = {key.hostId, key.appId, key.instanceId, DISC_SPDP_ANNOUNCER_OID};
    int reason = PRES_RETCODE_ERROR;
    if (!PRESParticipant_assertRemoteEndpoint(p->participant, &reason,
                                              p->property.presentationServiceId, &writer, &w,
                                              worker)) {
        DETECT_ERROR(&JIX_LOG_ASSERT_FAILURE_s, "remote endpoint");
        return false;
    }
    return true;
}

/* Whether the presentation service holds the participant's endpoint oid;
 * a failure to tell (logged by the service) counts as not held, so the
 * endpoint is asserted (which only refreshes one that is there). */
bool endpointAsserted(DISCSimpleParticipantDiscoveryPlugin *p, const MIGRtpsGuid &key,
                      uint32_t oid, REDAWorker *worker)
{
    PRESService *service =
        PRESParticipant_getService(p->participant, p->property.presentationServiceId);
    if (service == nullptr) return false;
    const MIGRtpsGuid endpoint = {key.hostId, key.appId, key.instanceId, oid};
    return PRESPsService_isRemoteEndpointAsserted(service, &endpoint, worker) == 1;
}

bool isOwn(const DISCSimpleParticipantDiscoveryPlugin *p, const MIGRtpsGuid &key)
{
    return key.hostId == p->ownGuid.hostId && key.appId == p->ownGuid.appId &&
           key.instanceId == p->ownGuid.instanceId;
}

/* The unknown prefix (all zeros) names no participant (design note 6). */
bool isUnknownPrefix(const MIGRtpsGuid &key)
{
    return key.hostId == 0 && key.appId == 0 && key.instanceId == 0;
}

/* The origin of a report: an announced participant, relayed by a
 * discovery server or not. */
DISCParticipantOrigin originOf(bool relayed)
{
    DISCParticipantOrigin origin;
    std::memset(&origin, 0, sizeof origin);
    origin.kind = 2;
    origin.announced = 1;
    origin.relayed = relayed ? 1 : 0;
    return origin;
}

/* The source of a report of key's participant: its endpoint sourceOid,
 * the sample's source timestamp in NTP form (none: {0, 0}). */
DISCSourceInfo sourceOf(const MIGRtpsGuid &key, uint32_t sourceOid,
                        const PRESLoanedSampleInfo *info)
{
    DISCSourceInfo source;
    source.sourceGuid = {key.hostId, key.appId, key.instanceId, sourceOid};
    source.timestamp = {0, 0};
    if (info != nullptr && info->sourceTimestampSec >= 0) {
        source.timestamp.sec = info->sourceTimestampSec;
        source.timestamp.frac = DISCSimpleDiscoveryPlugin_nanosecToFrac(info->sourceTimestampNanosec);
    }
    return source;
}

/* A disposed participant is removed, an unregistered one (no writers, or
 * its announcer lapsed) unregistered; one no longer there is no failure. */
void reportGone(DISCSimpleParticipantDiscoveryPlugin *p, const MIGRtpsGuid &key, bool disposed,
                bool relayed, const DISCSourceInfo &source, const char *context,
                REDAWorker *worker)
{
    const MIGRtpsGuid participant = {key.hostId, key.appId, key.instanceId, key.objectId};
    DISCParticipantOrigin origin = originOf(relayed);
    int reason = PRES_RETCODE_ERROR;
    if (disposed) {
        if (!DISCParticipantDiscoveryPlugin_removeRemoteParticipant(p->handle, &reason,
                                                                    &participant, &source,
                                                                    &origin, worker) &&
            reason != PRES_RETCODE_NOT_FOUND) {
            DISCLog_simple(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_REMOVE_FAILURE_s,
                           "remote participant");
        }
    } else if (!DISCParticipantDiscoveryPlugin_unregisterRemoteParticipant(
                   p->handle, &reason, &participant, &source, &origin, worker) &&
               reason != PRES_RETCODE_NOT_FOUND) {
        DISCLog_simple(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_ANY_FAILURE_s,
                       "unregister remote participant");
    }
}

/* The detector's form: the status line with now, the participant's
 * announcer (and a server's endpoints) gone first, then the report. */
void participantGone(DISCSimpleParticipantDiscoveryPlugin *p, const MIGRtpsGuid &key, bool disposed,
                     const DISCSourceInfo &source, const JIXNtpTime &now, REDAWorker *worker)
{
    logParticipant(
        JIX_LOG_BIT_REMOTE,
        disposed ? "discovered disposed participant" : "discovered unregistered participant", key,
        now);
    if (!removeAnnouncer(p, key, worker)) return;
    reportGone(p, key, disposed, false, source, CONTEXT, worker);
}

/* Returns: whether the detector's instance of key may go (design note 5):
 * an announcement that was refused. */
bool handleSample(DISCSimpleParticipantDiscoveryPlugin *p, const MIGRtpsGuid &key, void *sample,
                  const PRESLoanedSampleInfo &info, const JIXNtpTime &now, REDAWorker *worker)
{
    const bool alive = info.instanceState == PRES_INSTANCE_STATE_ALIVE;
    if (isOwn(p, key) || isUnknownPrefix(key)) return alive; /* the own announcement */
    if (info.publicationHandle.isValid != 0 &&
        !PRESPsReaderQueueHandle_isOfParticipant(&info.publicationHandle, &key)) {
        logParticipant(JIX_LOG_BIT_WARN, "announcement of another participant (ignored)", key);
        return alive; /* design note 7 */
    }
    auto *data = static_cast<DISCBuiltinTopicParticipantData *>(sample);
    if (!DISCParticipantDiscoveryPlugin_verifyRemoteParticipantDiscoverySampleSignatureI(
            p->handle, &key, &info.sampleHash, info.sampleSignature, info.instanceState, worker)) {
        return alive; /* silent */
    }
    const DISCSourceInfo source = sourceOf(key, DISC_SPDP_ANNOUNCER_OID, &info);
    DISCParticipantOrigin origin = originOf(false);
    const MIGRtpsGuid participant = {key.hostId, key.appId, key.instanceId, key.objectId};
    int reason = PRES_RETCODE_ERROR;

    if (info.instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED ||
        info.instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS) {
        if (info.sampleRank != 0) return false; /* a newer sample of it follows */
        participantGone(p, key, info.instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED,
                        source, now, worker);
        return false;
    }
    if (!alive || data == nullptr || data->parameter == nullptr) return false;
    data->guid = participant;
    /* what the check above read goes on to the participant's record */
    data->sampleHash = &info.sampleHash;
    data->sampleSignature = info.sampleSignature;
    const DISCBuiltinTopicParticipantParameter &body = *data->parameter;
    if (!p->acceptUnknownPeers &&
        !DISCSimpleParticipantDiscoveryPlugin_inDestinationList(p, &body, worker)) {
        return true;
    }
    const bool server = isServer(body);
    if (p->property.zvdOnly && !server) {
        logParticipant(JIX_LOG_BIT_WARN, "PA-only mode, ignored discovered participant", key);
        return true;
    }
    if (server && !p->hasZvdClientEndpoints) {
        logParticipant(JIX_LOG_BIT_WARN, "SPDP-only mode, ignored PA server participant", key);
        return true;
    }
    const bool isNew = info.viewState == PRES_VIEW_STATE_NEW;
    if (isNew) {
        logParticipant(JIX_LOG_BIT_REMOTE, "discovered new participant", key, now);
    } else {
        logParticipant(JIX_LOG_BIT_REMOTE, "discovered modified participant", key);
    }
    int32_t notAccepted = 0;
    if (!DISCParticipantDiscoveryPlugin_assertRemoteParticipant(p->handle, &reason, &notAccepted,
                                                                data, &source, &p->cookies[0],
                                                                &origin, worker)) {
        DETECT_ERROR(&JIX_LOG_ASSERT_FAILURE_s, "remote participant");
        return false;
    }
    if (notAccepted) {
        const int32_t domain = DISCParticipantDiscoveryPlugin_getDomainId(p->handle);
        if (isNew && (body.domainId == domain || body.domainId == -1)) {
            logParticipant(JIX_LOG_BIT_REMOTE, "ignored remote participant", key);
        }
        return true;
    }
    /* new, or modified and accepted without its announcer, or a server
     * without one of its endpoints (design note 2) */
    if ((body.builtinEndpointMask & ANNOUNCER_BIT) != 0 &&
        (isNew || !endpointAsserted(p, key, DISC_SPDP_ANNOUNCER_OID, worker)) &&
        !assertAnnouncer(p, key, body, worker)) {
        return false;
    }
    /* either may be missing: the state reader's assertion can fail after
     * the proxy writer's */
    if (server && (isNew || !endpointAsserted(p, key, DISC_SPDP_PROXY_WRITER_OID, worker) ||
                   !endpointAsserted(p, key, DISC_SPDP_STATE_READER_OID, worker))) {
        DISCSimpleParticipantDiscoveryPlugin_assertZvdServerEndpoints(p, &key, &body, worker);
    }
    return false;
}

/* One sample the participant proxy reader took: what a discovery server
 * relayed (design note 3). Returns: whether the proxy reader's instance of
 * key may go (design note 5): a relayed announcement that was refused. */
bool handleRelayedSample(DISCSimpleParticipantDiscoveryPlugin *p, const MIGRtpsGuid &key,
                         void *sample, const PRESLoanedSampleInfo &info, const JIXNtpTime &now,
                         REDAWorker *worker)
{
    const bool alive = info.instanceState == PRES_INSTANCE_STATE_ALIVE;
    if (isOwn(p, key) || isUnknownPrefix(key)) return alive;
    const DISCSourceInfo source = sourceOf(key, DISC_SPDP_PROXY_WRITER_OID, &info);
    if (info.instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED ||
        info.instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS) {
        if (info.sampleRank != 0) return false; /* a newer sample of it follows */
        const bool disposed = info.instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED;
        logParticipant(
            JIX_LOG_BIT_REMOTE,
            disposed ? "discovered disposed participant" : "discovered unregistered participant",
            key, now, PROXY_CONTEXT);
        reportGone(p, key, disposed, true, source, PROXY_CONTEXT, worker);
        return false;
    }
    auto *data = static_cast<DISCBuiltinTopicParticipantData *>(sample);
    if (!alive || data == nullptr || data->parameter == nullptr) return false;
    const bool isNew = info.viewState == PRES_VIEW_STATE_NEW;
    if (isNew) {
        logParticipant(JIX_LOG_BIT_REMOTE, "discovered new participant", key, now, PROXY_CONTEXT);
    } else {
        logParticipant(JIX_LOG_BIT_REMOTE, "discovered modified participant", key, PROXY_CONTEXT);
    }
    const MIGRtpsGuid participant = {key.hostId, key.appId, key.instanceId, key.objectId};
    data->guid = participant;
    /* a relay's copy carries no signature of the participant's own */
    data->sampleHash = nullptr;
    data->sampleSignature = nullptr;
    const DISCBuiltinTopicParticipantParameter &body = *data->parameter;
    if (!p->acceptUnknownPeers &&
        !DISCSimpleParticipantDiscoveryPlugin_inDestinationList(p, &body, worker)) {
        return true;
    }
    if (isNew && isServer(body)) return true;
    DISCParticipantOrigin origin = originOf(true);
    int32_t notAccepted = 0;
    int reason = PRES_RETCODE_ERROR;
    if (!DISCParticipantDiscoveryPlugin_assertRemoteParticipant(p->handle, &reason, &notAccepted,
                                                                data, &source, &p->cookies[1],
                                                                &origin, worker)) {
        DISCLog_simple(JIX_LOG_BIT_EXCEPTION, PROXY_CONTEXT, &JIX_LOG_ASSERT_FAILURE_s,
                       "remote participant");
        return false;
    }
    if (notAccepted) return true;
    /* logged as "!write" there */
    DISCSimpleParticipantDiscoveryPlugin_signalPAServerAccepted(p, &participant, worker);
    return false;
}

/* now: the time read once the samples were taken, which the status lines
 * print. Returns: whether the instance of key may go (design note 5). */
typedef bool (*SampleHandler)(DISCSimpleParticipantDiscoveryPlugin *p, const MIGRtpsGuid &key,
                              void *sample, const PRESLoanedSampleInfo &info, const JIXNtpTime &now,
                              REDAWorker *worker);

/* Refused announcements one take gives back the instances of; those
 * beyond go with their participant's next announcement. */
constexpr int32_t MAX_REFUSED_PER_TAKE = 16;

/* The frame both callbacks share: nothing before enable, every sample
 * taken and handed to handle with its key, the loan back at the end, then
 * the instances of the refused announcements given back (design note 5). */
void takeAll(DISCSimpleParticipantDiscoveryPlugin *p, PRESPsReader *reader, const char *context,
             SampleHandler handle, REDAWorker *worker)
{
    if (!DISCSimpleParticipantDiscoveryPlugin_isEnabled(p)) {
        DISCLog_simple(JIX_LOG_BIT_WARN, context, &JIX_LOG_ANY_s, "plugin not enabled");
        return;
    }
    void **samples = nullptr;
    PRESLoanedSampleInfo **infos = nullptr;
    int32_t sampleCount = 0, infoCount = 0;
    int32_t reason = PRES_RETCODE_ERROR;
    if (!PRESPsReader_take(reader, &reason, &samples, &sampleCount, &infos, &infoCount, -1, -1, -1,
                           -1, worker)) {
        DISCLog_simple(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_ANY_FAILURE_s, "take");
        return;
    }
    const JIXNtpTime now = DISCSimpleParticipantDiscoveryPlugin_now(p);
    MIGRtpsGuid refused[MAX_REFUSED_PER_TAKE];
    int32_t refusedCount = 0;
    for (int32_t i = 0; i < sampleCount && i < infoCount; ++i) {
        MIGRtpsGuid key = {0, 0, 0, 0};
        const PRESInstanceHandle instance = handleOf(infos[i]->instanceHandle);
        if (!PRESPsReader_getKey(reader, &reason, &key, &instance, worker)) {
            DISCLog_simple(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_GET_FAILURE_s, "key");
            continue;
        }
        if (handle(p, key, samples[i], *infos[i], now, worker) &&
            refusedCount < MAX_REFUSED_PER_TAKE) {
            refused[refusedCount++] = key;
        }
    }
    if (sampleCount > 0 || infoCount > 0) {
        PRESPsReader_finish(reader, samples, sampleCount, infos, infoCount, 1, worker);
    }
    /* Only an instance left without samples goes: one whose next
     * announcement came in meanwhile stays for the next take. */
    for (int32_t i = 0; i < refusedCount; ++i) {
        (void)PRESPsReader_removeUnusedInstance(reader, &refused[i], worker);
    }
}

}  // namespace

void DISCSimpleParticipantDiscoveryPluginReaderListener_onDataAvailable(PRESPsReaderListener *l,
                                                                        PRESPsReader *reader,
                                                                        REDAWorker *worker)
{
    DISCSimpleParticipantDiscoveryPlugin *p =
        reinterpret_cast<DISCSimpleParticipantDiscoveryDetectorListener *>(l)->plugin;
    takeAll(p, reader, CONTEXT, handleSample, worker);
}

void DISCSimpleParticipantDiscoveryPlugin_participantProxyReaderListenerOnDataAvailable(
    PRESPsReaderListener *l, PRESPsReader *reader, REDAWorker *worker)
{
    DISCSimpleParticipantDiscoveryPlugin *p =
        reinterpret_cast<DISCSimpleParticipantDiscoveryDetectorListener *>(l)->plugin;
    takeAll(p, reader, PROXY_CONTEXT, handleRelayedSample, worker);
}

void DISCSimpleParticipantDiscoveryPluginReaderListener_onLivelinessChanged(
    PRESPsReaderListener *l, PRESPsReader *, const PRESLivelinessChangedStatus *status,
    REDAWorker *worker)
{
    DISCSimpleParticipantDiscoveryPlugin *p =
        reinterpret_cast<DISCSimpleParticipantDiscoveryDetectorListener *>(l)->plugin;
    if (!DISCSimpleParticipantDiscoveryPlugin_isEnabled(p) || status == nullptr ||
        status->notAliveCountChange <= 0)
        return;
    const PRESInstanceHandle &h = status->lastPublicationHandle;
    if (h.isValid != PRES_INSTANCE_HANDLE_VALID || h.length != 16) return;
    uint32_t words[4];
    for (int i = 0; i < 4; ++i) {
        words[i] = static_cast<uint32_t>(h.keyHash[4 * i]) << 24 |
                   static_cast<uint32_t>(h.keyHash[4 * i + 1]) << 16 |
                   static_cast<uint32_t>(h.keyHash[4 * i + 2]) << 8 | h.keyHash[4 * i + 3];
    }
    if (words[3] != DISC_SPDP_ANNOUNCER_OID) return;
    const MIGRtpsGuid key = {words[0], words[1], words[2], DISC_SEDP_PARTICIPANT_OID};
    if (isOwn(p, key)) return;
    participantGone(p, key, false, sourceOf(key, DISC_SPDP_ANNOUNCER_OID, nullptr),
                    DISCSimpleParticipantDiscoveryPlugin_now(p), worker);
}
