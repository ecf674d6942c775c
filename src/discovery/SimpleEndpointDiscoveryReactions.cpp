/* SimpleEndpointDiscoveryReactions: what the simple endpoint discovery
 * plug-in does on the manager's listener slots 2 to 12 and on its
 * detectors' callbacks.
 *
 * Design notes.
 * 1. The slots find the plug-in through the handle's user data, which
 *    creation sets right after the registration.
 * 2. A remote participant's builtin endpoints are asserted as two records
 *    made from the defaults of an announcement (a subscription one for the
 *    remote detectors, a publication one for the remote announcers), so
 *    every member the presentation layer reads has the value a peer that
 *    announced nothing of it would mean.
 * 3. The detectors never stop on one bad sample: each failure is logged
 *    and the next sample goes on; the loan always goes back.
 * 4. A local endpoint is one instance of its announcer, keyed by its GUID:
 *    every enable and change registers the instance and writes the
 *    announcement the manager hands over (the endpoint data's property:
 *    a DISCBuiltinTopicPublicationData or DISCBuiltinTopicSubscriptionData),
 *    a deletion registers it and disposes it by a key-only sample.
 * 5. The builtin endpoints are the service's writers and readers, whose
 *    records do not begin with the participant's local endpoint head (the
 *    service pointer sits elsewhere), so enabling and destroying them go
 *    straight to the slots of the plug-in's own service rather than
 *    through the participant's routing by the endpoint's head.
 * 6. A detector reads its announcements and takes each once it is done
 *    with, but an announcement whose assertion failed (a heap, pool or
 *    cursor failure in the service, a full remote endpoint table) stays
 *    in the detector, read: the peer's announcer will not send it again
 *    (the detector acknowledged it), so taken it would leave the endpoint
 *    unknown, and unmatched, until the peer changes it. So does a
 *    disposal whose removal failed: taken, it would leave the endpoint,
 *    gone on its side, matched here until its participant goes, and an
 *    unregistration that failed likewise. Each pass of the
 *    detector asserts the kept announcements once more, before the new
 *    ones, walking them instance by instance so that however many keep
 *    failing, none behind them is passed over: the retry comes with the
 *    next announcement received, never
 *    spins, and a lasting failure keeps one sample per endpoint (a newer
 *    announcement or the disposal of the endpoint replaces it, the
 *    detector keeping one sample per instance).
 * 7. A remote participant whose builtin endpoints could not all be
 *    asserted is answered DISC_EDP_ANSWER_ASK_AGAIN rather than refused:
 *    the manager offers a participant again only when its announcement
 *    changes, so a refusal would leave the detectors here deaf to its
 *    announcers, and nothing of it would match, until then; asked again
 *    with its next announcement, the plug-in asserts them once resources
 *    are back. The endpoints asserted already stay and are asserted again
 *    as they are.
 * 8. An announcement speaks only for the participant of the announcer
 *    that wrote it (the sample's publication handle): one whose endpoint
 *    has another participant's prefix is dropped with a warning and
 *    taken, whatever its state, so that no peer asserts endpoints, with
 *    locators of its choosing, in another's name, nor disposes or
 *    unregisters another's endpoints. A sample without a known writer
 *    (a state change the detector made itself) is not checked. */
#include "discovery/SimpleEndpointDiscovery.h"

#include "discovery/DiscLog.h"

#include "presentation/CstReaderCollator.h"
#include "presentation/ParticipantEndpoint.h"
#include "presentation/ParticipantGroup.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/PsReaderQueue.h"
#include "presentation/PsServiceRemoteEndpoint.h"

#include "reliability/Facade.h"

#include <cstring>
#include <initializer_list>

namespace {

#define LOG_ERROR(CONTEXT, ...) DISCLog_simple(JIX_LOG_BIT_EXCEPTION, (CONTEXT), __VA_ARGS__)

constexpr int32_t DURABILITY_TRANSIENT_LOCAL = 1;
constexpr int32_t ORIGIN_KIND_ANNOUNCED_PARTICIPANT = 2;

const JIXLogMessageRecord DISC_LOG_SIMPLE_DISCOVERED_s = {0x20c2040, "discovered %s: %s\n"};
const JIXLogMessageRecord DISC_LOG_SIMPLE_DISCOVERED_DISPOSED_s = {0x20c2041,
                                                                  "discovered disposed %s: %s\n"};
const JIXLogMessageRecord DISC_LOG_SIMPLE_DISCOVERED_UNREGISTERED_s = {
    0x20c2042, "discovered unregistered %s: %s\n"};
const JIXLogMessageRecord DISC_LOG_SIMPLE_FOREIGN_s = {
    0x20c2044, "%s of another participant's endpoint (ignored): %s\n"};

typedef int (*EnableGroupSlot)(PRESService *, int *, PRESGroup *, REDAWorker *);
typedef int (*EnableLocalEndpointSlot)(PRESService *, int *, PRESLocalEndpoint *, REDAWorker *);

DISCSimpleEndpointDiscoveryPlugin *pluginOf(DISCEndpointDiscoveryPlugin *handle)
{
    return static_cast<DISCSimpleEndpointDiscoveryPlugin *>(
        DISCEndpointDiscoveryPlugin_getUserData(handle));
}

JIXNtpTime now(const DISCSimpleEndpointDiscoveryPlugin *p)
{
    JIXNtpTime t = {0, 0};
    if (p->_facade != nullptr && p->_facade->externalClock != nullptr) {
        p->_facade->externalClock->getTime(p->_facade->externalClock, &t);
    }
    return t;
}

/* A status line naming guid ("%s: %s" of what), then the time. */
void logStatus(int level, const char *context, const JIXLogMessageRecord &record,
               const char *what, const MIGRtpsGuid *guid, const JIXNtpTime &t)
{
    if (!(DISCLog_g_instrumentationMask & level)) return;
    DISCGuidText text(guid);
    DISCLog_simple(level, context, &record, what, text.text);
    DISCSimpleDiscoveryPlugin_logTime(level, context, t);
}

PRESService *serviceOf(const DISCSimpleEndpointDiscoveryPlugin *p)
{
    return PRESParticipant_getService(p->_participant,
                                      static_cast<int32_t>(p->_property.serviceId));
}

/* ------------------------------------------------------------------------
 * Slot 2 */

bool enableTopics(DISCSimpleEndpointDiscoveryPlugin *p, REDAWorker *worker)
{
    for (PRESTopic *t : {p->_publicationTopic, p->_subscriptionTopic, p->_securePublicationTopic,
                         p->_secureSubscriptionTopic}) {
        if (t == nullptr) continue;
        int reason = PRES_RETCODE_ERROR;
        if (!PRESTopic_enable(t, &reason, worker)) return false;
    }
    return true;
}

bool enableGroups(DISCSimpleEndpointDiscoveryPlugin *p, PRESService *s, REDAWorker *worker)
{
    if (s == nullptr) return false;
    auto slot = reinterpret_cast<EnableGroupSlot>(s->enableGroup);
    for (PRESGroup *g : {p->_detectorGroup, p->_announcerGroup}) {
        int reason = PRES_RETCODE_ERROR;
        if (!slot(s, &reason, g, worker)) return false;
    }
    return true;
}

bool enableEndpoints(DISCSimpleEndpointDiscoveryPlugin *p, PRESService *s, REDAWorker *worker)
{
    if (s == nullptr) return false;
    auto slot = reinterpret_cast<EnableLocalEndpointSlot>(s->enableLocalEndpoint);
    void *const endpoints[] = {p->_publicationDetector,       p->_subscriptionDetector,
                               p->_securePublicationDetector, p->_secureSubscriptionDetector,
                               p->_publicationAnnouncer,      p->_subscriptionAnnouncer,
                               p->_securePublicationAnnouncer, p->_secureSubscriptionAnnouncer};
    for (void *e : endpoints) {
        if (e == nullptr) continue;
        int reason = PRES_RETCODE_ERROR;
        if (!slot(s, &reason, static_cast<PRESLocalEndpoint *>(e), worker)) return false;
    }
    return true;
}

/* ------------------------------------------------------------------------
 * Slot 4 */

struct RemoteRecords {
    PRESPsServiceRemoteReaderProperty detector;
    PRESPsServiceRemoteWriterProperty announcer;
};

/* Design note 2. */
void prepareRemoteRecords(RemoteRecords *r, const DISCBuiltinTopicParticipantParameter &remote)
{
    DISCBuiltinTopicSubscriptionParameter subscription;
    std::memset(&subscription, 0, sizeof subscription);
    DISCBuiltinTopicSubscriptionData s = {{0, 0, 0, 0}, {0, 0, 0, 0}, &subscription};
    DISCBuiltinTopicSubscriptionDataPluginSupport_setDefaultParameterValues(&s);
    std::memset(&r->detector, 0, sizeof r->detector);
    std::memcpy(&r->detector, &subscription, sizeof subscription);
    r->detector.unicastLocator.derived = 0;
    r->detector.unicastLocator.locators = remote.metatrafficUnicastLocator;
    r->detector.multicastLocator = remote.metatrafficMulticastLocator;
    r->detector.durabilityQosPolicy.kind = DURABILITY_TRANSIENT_LOCAL;
    r->detector.reliabilityQosPolicy.kind = PRES_RELIABILITY_RELIABLE;

    DISCBuiltinTopicPublicationParameter publication;
    std::memset(&publication, 0, sizeof publication);
    DISCBuiltinTopicPublicationData w = {{0, 0, 0, 0}, {0, 0, 0, 0}, &publication};
    DISCBuiltinTopicPublicationDataPluginSupport_setDefaultParameterValues(&w);
    std::memset(&r->announcer, 0, sizeof r->announcer);
    std::memcpy(&r->announcer, &publication, sizeof publication);
    r->announcer.channelCount = 1;
    r->announcer.reliabilityQosPolicy.kind = PRES_RELIABILITY_RELIABLE;
    r->announcer.durabilityQosPolicy.kind = DURABILITY_TRANSIENT_LOCAL;
}

int32_t sendQueueSize(const PRESPsServiceReaderProperty &detector)
{
    const uint32_t max = static_cast<uint32_t>(detector.readerResourceLimits.maxSamplesPerRemoteWriter);
    return max < static_cast<uint32_t>(DISC_SEDP_MAX_SEND_QUEUE_SIZE)
               ? static_cast<int32_t>(max)
               : DISC_SEDP_MAX_SEND_QUEUE_SIZE;
}

struct BuiltinEndpoint {
    uint32_t bit;
    uint32_t objectId;
    bool reader;
    bool publication;
};

constexpr BuiltinEndpoint PLAIN_ENDPOINTS[] = {
    {DISC_SEDP_BIT_SUBSCRIPTION_DETECTOR, DISC_SEDP_SUBSCRIPTION_DETECTOR_OID, true, false},
    {DISC_SEDP_BIT_PUBLICATION_DETECTOR, DISC_SEDP_PUBLICATION_DETECTOR_OID, true, true},
    {DISC_SEDP_BIT_SUBSCRIPTION_ANNOUNCER, DISC_SEDP_SUBSCRIPTION_ANNOUNCER_OID, false, false},
    {DISC_SEDP_BIT_PUBLICATION_ANNOUNCER, DISC_SEDP_PUBLICATION_ANNOUNCER_OID, false, true},
};
constexpr BuiltinEndpoint SECURE_ENDPOINTS[] = {
    {DISC_SEDP_BIT_SECURE_SUBSCRIPTION_DETECTOR, DISC_SEDP_SECURE_SUBSCRIPTION_DETECTOR_OID, true,
     false},
    {DISC_SEDP_BIT_SECURE_PUBLICATION_DETECTOR, DISC_SEDP_SECURE_PUBLICATION_DETECTOR_OID, true,
     true},
    {DISC_SEDP_BIT_SECURE_SUBSCRIPTION_ANNOUNCER, DISC_SEDP_SECURE_SUBSCRIPTION_ANNOUNCER_OID,
     false, false},
    {DISC_SEDP_BIT_SECURE_PUBLICATION_ANNOUNCER, DISC_SEDP_SECURE_PUBLICATION_ANNOUNCER_OID, false,
     true},
};

/* Asserts the endpoints of set's bits. Returns: false at the first failure
 * (logged). */
template <size_t N>
bool assertEndpoints(DISCSimpleEndpointDiscoveryPlugin *p, const BuiltinEndpoint (&list)[N],
                     bool secure, uint32_t set, const MIGRtpsGuid &prefix, RemoteRecords *r,
                     const char *context, REDAWorker *worker)
{
    for (const BuiltinEndpoint &e : list) {
        if ((set & e.bit) == 0) continue;
        const char *topic = e.publication ? (secure ? DISC_SEDP_SECURE_PUBLICATION_TOPIC_NAME
                                                    : DISC_SEDP_PUBLICATION_TOPIC_NAME)
                                          : (secure ? DISC_SEDP_SECURE_SUBSCRIPTION_TOPIC_NAME
                                                    : DISC_SEDP_SUBSCRIPTION_TOPIC_NAME);
        const char *type =
            e.publication ? DISC_SEDP_PUBLICATION_TYPE_NAME : DISC_SEDP_SUBSCRIPTION_TYPE_NAME;
        const void *record = nullptr;
        if (e.reader) {
            r->detector.topic = topic;
            r->detector.typeName = type;
            record = &r->detector;
        } else {
            r->announcer.topic = topic;
            r->announcer.typeName = type;
            r->announcer.sendQueueSize = sendQueueSize(e.publication
                                                           ? p->_property.publicationDetector
                                                           : p->_property.subscriptionDetector);
            record = &r->announcer;
        }
        const MIGRtpsGuid guid = {prefix.hostId, prefix.appId, prefix.instanceId, e.objectId};
        int reason = PRES_RETCODE_ERROR;
        if (!PRESParticipant_assertRemoteEndpoint(p->_participant, &reason,
                                                  static_cast<int32_t>(p->_property.serviceId),
                                                  &guid, record, worker)) {
            LOG_ERROR(context, &JIX_LOG_ASSERT_FAILURE_s, "remote endpoint");
            return false;
        }
    }
    return true;
}

bool hasIdentityToken(const DDS_DataHolder &token)
{
    return token.class_id != nullptr || token.properties.length > 0 ||
           token.binary_properties.length > 0;
}

/* ------------------------------------------------------------------------
 * Slots 5 and 6 */

/* Returns: whether the removal goes on. */
bool removalGoesOn(const DISCSimpleEndpointDiscoveryPlugin *p, const DISCParticipantOrigin *o,
                   bool unregistration, int32_t fullyUnregistered)
{
    const bool announced = o != nullptr && o->kind == ORIGIN_KIND_ANNOUNCED_PARTICIPANT;
    if (p->_property.sedpRelyOnSpdpOnly) {
        return announced && o->announced != 0 && o->relayed == 0;
    }
    if (announced && o->relayed != 0) return false;
    if (unregistration && !fullyUnregistered) return false;
    return true;
}

void removeRemoteBuiltinEndpoints(DISCSimpleEndpointDiscoveryPlugin *p, const MIGRtpsGuid *prefix,
                                  const char *context, REDAWorker *worker)
{
    static constexpr uint32_t ORDER[] = {
        DISC_SEDP_SUBSCRIPTION_DETECTOR_OID,        DISC_SEDP_PUBLICATION_DETECTOR_OID,
        DISC_SEDP_SUBSCRIPTION_ANNOUNCER_OID,       DISC_SEDP_PUBLICATION_ANNOUNCER_OID,
        DISC_SEDP_SECURE_SUBSCRIPTION_DETECTOR_OID, DISC_SEDP_SECURE_PUBLICATION_DETECTOR_OID,
        DISC_SEDP_SECURE_SUBSCRIPTION_ANNOUNCER_OID, DISC_SEDP_SECURE_PUBLICATION_ANNOUNCER_OID};
    for (uint32_t oid : ORDER) {
        const MIGRtpsGuid guid = {prefix->hostId, prefix->appId, prefix->instanceId, oid};
        int reason = PRES_RETCODE_ERROR;
        if (!PRESParticipant_removeRemoteEndpoint(p->_participant, &reason,
                                                  static_cast<int32_t>(p->_property.serviceId),
                                                  &guid, worker) &&
            reason != PRES_RETCODE_NOT_FOUND) {
            LOG_ERROR(context, &JIX_LOG_REMOVE_FAILURE_s, "remote endpoint");
        }
    }
}

/* ------------------------------------------------------------------------
 * Slots 7 to 12 (design note 4) */

const JIXLogMessageRecord DISC_LOG_SIMPLE_ANNOUNCING_s = {0x20c2043, "announcing %s: %s\n"};

enum class Announcement { New, Modified, Disposed };

PRESPsWriter *announcerOf(const DISCSimpleEndpointDiscoveryPlugin *p, bool publication,
                          int32_t protectedFlag)
{
    if (publication) {
        return protectedFlag != 0 ? p->_securePublicationAnnouncer : p->_publicationAnnouncer;
    }
    return protectedFlag != 0 ? p->_secureSubscriptionAnnouncer : p->_subscriptionAnnouncer;
}

bool isNilHandle(const PRESInstanceHandle &h)
{
    static const uint8_t zeros[sizeof h.keyHash] = {};
    return h.length == static_cast<int32_t>(sizeof h.keyHash) &&
           std::memcmp(h.keyHash, zeros, sizeof zeros) == 0;
}

/* Registers the instance of the endpoint GUID guid (sample's key), then
 * writes sample, or disposes it and releases the instance. */
void announce(DISCSimpleEndpointDiscoveryPlugin *p, bool publication, Announcement what,
              const MIGRtpsGuid *guid, const void *sample, int32_t protectedFlag,
              const char *context, REDAWorker *worker)
{
    static const char *const names[2][3] = {
        {"new subscription", "modified subscription", "disposed subscription"},
        {"new publication", "modified publication", "disposed publication"}};
    logStatus(JIX_LOG_BIT_LOCAL, context, DISC_LOG_SIMPLE_ANNOUNCING_s,
              names[publication ? 1 : 0][static_cast<int>(what)], guid, now(p));
    PRESPsWriter *announcer = announcerOf(p, publication, protectedFlag);
    if (announcer == nullptr || sample == nullptr) {
        LOG_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "register instance");
        return;
    }
    PRESInstanceHandle handle;
    std::memset(&handle, 0, sizeof handle);
    /* the announcers' type keys its instances by GUID: the instance is
     * registered by the endpoint's GUID, not by the sample (whose first
     * member is the participant's GUID) */
    if (!PRESPsWriter_registerInstance(announcer, &handle, guid, nullptr, worker)) {
        LOG_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "register instance");
        return;
    }
    if (isNilHandle(handle)) {
        LOG_ERROR(context, &JIX_LOG_INVALID_s, "instance handle");
        return;
    }
    PRESWriteParams params;
    PRESWriteParams_initialize(&params);
    params.instanceHandle = &handle;
    int32_t reason = PRES_RETCODE_ERROR;
    if (what == Announcement::Disposed) {
        if (!PRESPsWriter_disposeInternal(announcer, &reason, nullptr, nullptr, sample, &params,
                                          worker)) {
            LOG_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "dispose");
            return;
        }
        /* The endpoint is gone for good: its instance is released in the
         * history (no sample is sent), so that the disposal, kept for
         * repairs and late joiners, goes once acknowledged (autopurge of
         * unregistered instances) or makes room at the instance limit,
         * instead of holding an instance for the participant's life. */
        if (!PRESPsWriter_freeInstance(announcer, &reason, sample, &handle, worker)) {
            LOG_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "free instance");
        }
    } else if (!PRESPsWriter_writeInternal(announcer, &reason, -1, nullptr, nullptr, sample,
                                           &params, worker)) {
        LOG_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "write");
    }
}

/* The announcement of a local endpoint as the manager hands it (its
 * property), keyed by its GUID. */
void announceData(DISCEndpointDiscoveryPlugin *handle, bool publication, Announcement what,
                  const DISCLocalEndpointData *data, int32_t protectedFlag, const char *context,
                  REDAWorker *worker)
{
    announce(pluginOf(handle), publication, what, &data->endpointGuid, data->property,
             protectedFlag, context, worker);
}

/* A deleted endpoint: only its key is known. */
void announceDisposal(DISCEndpointDiscoveryPlugin *handle, bool publication,
                      const MIGRtpsGuid *guid, int32_t protectedFlag, const char *context,
                      REDAWorker *worker)
{
    const MIGRtpsGuid participantKey = {guid->hostId, guid->appId, guid->instanceId,
                                        DISC_SEDP_PARTICIPANT_OID};
    if (publication) {
        const DISCBuiltinTopicPublicationData key = {participantKey, *guid, nullptr};
        announce(pluginOf(handle), true, Announcement::Disposed, guid, &key, protectedFlag,
                 context, worker);
    } else {
        const DISCBuiltinTopicSubscriptionData key = {participantKey, *guid, nullptr};
        announce(pluginOf(handle), false, Announcement::Disposed, guid, &key, protectedFlag,
                 context, worker);
    }
}

/* ------------------------------------------------------------------------
 * Detectors */

struct DetectorKind {
    uint32_t kind;
    const char *lostContext;
    const char *rejectedContext;
};

const DetectorKind PUBLICATIONS = {DISC_BUILTIN_TOPIC_KIND_PUBLICATION,
                                   "DISCSimpleEndpointDiscoveryPlugin_publicationOnSampleLost",
                                   "DISCSimpleEndpointDiscoveryPlugin_publicationOnSampleRejected"};
const DetectorKind SUBSCRIPTIONS = {DISC_BUILTIN_TOPIC_KIND_SUBSCRIPTION,
                                    "DISCSimpleEndpointDiscoveryPlugin_subscriptionOnSampleLost",
                                    "DISCSimpleEndpointDiscoveryPlugin_subscriptionOnSampleRejected"};

DISCSimpleEndpointDiscoveryPlugin *pluginOfListener(PRESPsReaderListener *l)
{
    return reinterpret_cast<DISCSimpleEndpointDiscoveryDetectorListener *>(l)->plugin;
}

PRESInstanceHandle instanceHandleOf(const PRESPsReaderQueueHandle &h)
{
    PRESInstanceHandle out;
    std::memcpy(out.keyHash, h.value, sizeof out.keyHash);
    out.length = h.length;
    out.isValid = h.isValid;
    return out;
}

uint32_t bigEndianWord(const uint8_t *o)
{
    return (static_cast<uint32_t>(o[0]) << 24) | (static_cast<uint32_t>(o[1]) << 16) |
           (static_cast<uint32_t>(o[2]) << 8) | static_cast<uint32_t>(o[3]);
}

/* Design note 6: one read lends at most this many samples, so that the
 * instances of those done with fit an array of the pass. */
constexpr int32_t DETECTOR_READ_CHUNK = 32;

/* Takes the read sample of the instance h, when it is still there (an
 * announcement received since stays for its own handling). */
void takeHandled(PRESPsReader *reader, const PRESInstanceHandle &h, const char *context,
                 REDAWorker *worker)
{
    void **samples = nullptr;
    PRESLoanedSampleInfo **infos = nullptr;
    int32_t sampleCount = 0, infoCount = 0;
    int32_t reason = PRES_RETCODE_ERROR, retcode = PRES_RETCODE_ERROR;
    if (!PRESPsReader_takeInstance(reader, &reason, &retcode, &samples, &sampleCount, &infos,
                                   &infoCount, -1, &h, PRES_SAMPLE_STATE_READ, -1, -1, worker)) {
        LOG_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "take");
        return;
    }
    if (sampleCount > 0 || infoCount > 0) {
        PRESPsReader_finish(reader, samples, sampleCount, infos, infoCount, 1, worker);
    }
}

/* Reads at most chunk samples of the states sampleStates and handles
 * each; the loan goes back, then those done with are taken, while an
 * announcement whose assertion failed stays read in the detector.
 * after: NULL for a read over all instances; else the read is of the
 * first instance after *after that holds samples of those states (the nil
 * handle: the first one), and *after becomes that instance.
 * Returns: the samples lent, or -1 when the read failed (logged). */
int32_t handleChunk(DISCSimpleEndpointDiscoveryPlugin *p, const DetectorKind &k,
                    PRESPsReader *reader, int32_t sampleStates, int32_t chunk,
                    PRESInstanceHandle *after, const char *context, REDAWorker *worker)
{
    void **samples = nullptr;
    PRESLoanedSampleInfo **infos = nullptr;
    int32_t sampleCount = 0, infoCount = 0;
    int32_t reason = PRES_RETCODE_ERROR;
    const int read =
        after == nullptr
            ? PRESPsReader_read(reader, &reason, &samples, &sampleCount, &infos, &infoCount, chunk,
                                sampleStates, -1, -1, worker)
            : PRESPsReader_readNextInstance(reader, &reason, &samples, &sampleCount, &infos,
                                            &infoCount, chunk, after, sampleStates, -1, -1, worker);
    if (!read) {
        /* the detector's take of its announcements, as it always said */
        LOG_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "take");
        return -1;
    }
    if (after != nullptr && sampleCount > 0 && infoCount > 0) {
        *after = instanceHandleOf(infos[0]->instanceHandle);
    }
    PRESInstanceHandle handled[DETECTOR_READ_CHUNK];
    int32_t handledCount = 0;
    const JIXNtpTime t = now(p);
    for (int32_t i = 0; i < sampleCount && i < infoCount; ++i) {
        const PRESInstanceHandle handle = instanceHandleOf(infos[i]->instanceHandle);
        MIGRtpsGuid key = {0, 0, 0, 0};
        int done = 1;
        if (!PRESPsReader_getKey(reader, &reason, &key, &handle, worker)) {
            LOG_ERROR(context, &JIX_LOG_GET_FAILURE_s, "key"); /* design note 3 */
        } else {
            done = DISCSimpleEndpointDiscoveryPlugin_handleDetectorSample(p, k.kind, &key, samples[i],
                                                                          infos[i], t, worker);
        }
        if (done && handledCount < DETECTOR_READ_CHUNK) handled[handledCount++] = handle;
    }
    if (sampleCount > 0 || infoCount > 0) {
        PRESPsReader_finish(reader, samples, sampleCount, infos, infoCount, 1, worker);
    }
    for (int32_t i = 0; i < handledCount; ++i) takeHandled(reader, handled[i], context, worker);
    return sampleCount;
}

void onDataAvailable(const DetectorKind &k, PRESPsReaderListener *l, PRESPsReader *reader,
                     REDAWorker *worker)
{
    DISCSimpleEndpointDiscoveryPlugin *p = pluginOfListener(l);
    const char *context = k.kind == DISC_BUILTIN_TOPIC_KIND_PUBLICATION
                              ? "DISCSimpleEndpointDiscoveryPlugin_publicationReaderListenerOnDataAvailable"
                              : "DISCSimpleEndpointDiscoveryPlugin_subscriptionReaderListenerOnDataAvailable";
    const PRESPsServiceReaderProperty &detector = k.kind == DISC_BUILTIN_TOPIC_KIND_PUBLICATION
                                                      ? p->_property.publicationDetector
                                                      : p->_property.subscriptionDetector;
    const int32_t perRead = detector.readerResourceLimits.maxSamplesPerRead;
    const int32_t chunk = perRead > 0 && perRead < DETECTOR_READ_CHUNK ? perRead
                                                                        : DETECTOR_READ_CHUNK;
    /* Design note 6: the announcements kept by an earlier pass first,
     * once each, instance by instance: a kept one that fails again stays
     * read, so a read over all instances would lend the same first chunk
     * every time and never reach the ones behind it. */
    PRESInstanceHandle after;
    std::memset(&after, 0, sizeof after);
    after.length = static_cast<int32_t>(sizeof after.keyHash);
    after.isValid = PRES_INSTANCE_HANDLE_NIL_VALIDITY;
    int32_t kept = 0;
    do {
        kept = handleChunk(p, k, reader, PRES_SAMPLE_STATE_READ, chunk, &after, context, worker);
        if (kept < 0) return;
    } while (kept > 0);
    /* A read lends at most a chunk and resets the detector's data
     * available: read again until a read lends nothing, or the
     * announcements left would wait for the next one received. What a
     * read lends is read from then on, so this ends. */
    int32_t lent = 0;
    do {
        lent = handleChunk(p, k, reader, PRES_SAMPLE_STATE_NOT_READ, chunk, nullptr, context,
                           worker);
    } while (lent > 0);
}

void onSampleLost(const DetectorKind &k, PRESPsReader *reader, const PRESSampleLostStatus *s)
{
    if (!(DISCLog_g_instrumentationMask & JIX_LOG_BIT_WARN)) return;
    JIXLog_debug("%s: %x; total %d, delta %d\n", k.lostContext, reader->guid.objectId,
                 s->totalCount, s->totalCountChange);
}

void onSampleRejected(const DetectorKind &k, PRESPsReader *reader,
                      const PRESSampleRejectedStatus *s, REDAWorker *worker)
{
    MIGRtpsGuid key = {0, 0, 0, 0};
    /* A sample refused by the instance limit has no instance to name. */
    if (s->lastReason != PRES_CST_READER_COLLATOR_REJECTED_BY_INSTANCES_LIMIT) {
        int32_t reason = PRES_RETCODE_ERROR;
        if (!PRESPsReader_getKey(reader, &reason, &key, &s->lastInstanceHandle, worker)) {
            key = {0, 0, 0, 0};
            DISCLog_simple(JIX_LOG_BIT_WARN, k.rejectedContext, &JIX_LOG_GET_FAILURE_s, "key");
        }
    }
    if (!(DISCLog_g_instrumentationMask & JIX_LOG_BIT_WARN)) return;
    JIXLog_debug("%s: %x {%X,%X,%X,%X}; reason %x, total %d, delta %d\n", k.rejectedContext,
                 reader->guid.objectId, key.hostId, key.appId, key.instanceId, key.objectId,
                 static_cast<unsigned>(s->lastReason), s->totalCount, s->totalCountChange);
}

}  // namespace

void DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalParticipantEnabled(
    const DISCEndpointDiscoveryListener *, DISCEndpointDiscoveryPlugin *handle,
    const DISCBuiltinTopicParticipantData *, void *, REDAWorker *worker)
{
    static const char *const context =
        "DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalParticipantEnabled";
    DISCSimpleEndpointDiscoveryPlugin *p = pluginOf(handle);
    if (!enableTopics(p, worker)) {
        LOG_ERROR(context, &JIX_LOG_ENABLE_FAILURE_s, "topic");
        return;
    }
    PRESService *s = serviceOf(p);
    if (!enableGroups(p, s, worker)) {
        LOG_ERROR(context, &JIX_LOG_ENABLE_FAILURE_s, "group");
        return;
    }
    if (!enableEndpoints(p, s, worker)) {
        LOG_ERROR(context, &JIX_LOG_ENABLE_FAILURE_s, "endpoint");
        return;
    }
    p->_enabled = 1;
}

void DISCSimpleEndpointDiscoveryPluginPDFListener_onBeforeLocalParticipantDeleted(
    const DISCEndpointDiscoveryListener *, DISCEndpointDiscoveryPlugin *handle, const MIGRtpsGuid *,
    void *, REDAWorker *worker)
{
    static const char *const context =
        "DISCSimpleEndpointDiscoveryPluginPDFListener_onBeforeLocalParticipantDeleted";
    DISCSimpleEndpointDiscoveryPlugin *p = pluginOf(handle);
    if (p->_enabled) {
        static constexpr uint32_t ORDER[] = {
            DISC_SEDP_PUBLICATION_DETECTOR_OID,         DISC_SEDP_SUBSCRIPTION_DETECTOR_OID,
            DISC_SEDP_SECURE_PUBLICATION_DETECTOR_OID,  DISC_SEDP_SECURE_SUBSCRIPTION_DETECTOR_OID,
            DISC_SEDP_PUBLICATION_ANNOUNCER_OID,        DISC_SEDP_SUBSCRIPTION_ANNOUNCER_OID,
            DISC_SEDP_SECURE_PUBLICATION_ANNOUNCER_OID, DISC_SEDP_SECURE_SUBSCRIPTION_ANNOUNCER_OID};
        for (uint32_t oid : ORDER) {
            if (!PRESParticipant_removeRemoteEndpointsWithOid(p->_participant, oid, worker)) {
                LOG_ERROR(context, &JIX_LOG_REMOVE_FAILURE_s, "remote endpoint");
            }
        }
    }
    struct Owned {
        PRESGroup *group;
        void *endpoint;
    };
    const Owned endpoints[] = {{p->_announcerGroup, p->_publicationAnnouncer},
                               {p->_announcerGroup, p->_subscriptionAnnouncer},
                               {p->_detectorGroup, p->_publicationDetector},
                               {p->_detectorGroup, p->_subscriptionDetector},
                               {p->_announcerGroup, p->_securePublicationAnnouncer},
                               {p->_announcerGroup, p->_secureSubscriptionAnnouncer},
                               {p->_detectorGroup, p->_securePublicationDetector},
                               {p->_detectorGroup, p->_secureSubscriptionDetector}};
    /* Design note 5. */
    PRESService *s = serviceOf(p);
    auto destroy = s != nullptr ? reinterpret_cast<PRESServiceDestroyLocalEndpointFunction>(
                                      s->destroyLocalEndpoint)
                                : nullptr;
    for (const Owned &o : endpoints) {
        if (o.endpoint == nullptr) continue;
        int reason = PRES_RETCODE_ERROR;
        if (destroy == nullptr ||
            !destroy(s, &reason, o.group, static_cast<PRESLocalEndpoint *>(o.endpoint), worker)) {
            LOG_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "destroy local endpoint");
        }
    }
    for (PRESGroup *g : {p->_detectorGroup, p->_announcerGroup}) {
        if (g == nullptr) continue;
        int reason = PRES_RETCODE_ERROR;
        if (!PRESParticipant_destroyGroup(p->_participant, &reason, g, worker)) {
            LOG_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "destroy group");
        }
    }
    for (PRESTopic *t : {p->_publicationTopic, p->_subscriptionTopic, p->_securePublicationTopic,
                         p->_secureSubscriptionTopic}) {
        if (t == nullptr) continue;
        int reason = PRES_RETCODE_ERROR;
        if (!PRESParticipant_destroyTopic(p->_participant, &reason, t, worker)) {
            LOG_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "destroy topic");
        }
    }
    p->_enabled = 0;
}

int DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterRemoteParticipantEnabled(
    const DISCEndpointDiscoveryListener *, DISCEndpointDiscoveryPlugin *handle,
    const DISCBuiltinTopicParticipantData *data, const DISCParticipantOrigin *o, void *,
    REDAWorker *worker)
{
    static const char *const context =
        "DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterRemoteParticipantEnabled";
    DISCSimpleEndpointDiscoveryPlugin *p = pluginOf(handle);
    /* Origin rules: a participant learnt from a relay is accepted without
     * endpoint discovery of its own. */
    const bool announced = o != nullptr && o->kind == ORIGIN_KIND_ANNOUNCED_PARTICIPANT;
    if (p->_property.sedpRelyOnSpdpOnly) {
        if (!announced || o->announced == 0) return 0;
        if (o->relayed != 0) return 1;
    } else if (announced && o->relayed != 0) {
        return 1;
    }
    if (data == nullptr || data->parameter == nullptr) return 0;
    const DISCBuiltinTopicParticipantParameter &remote = *data->parameter;
    RemoteRecords records;
    prepareRemoteRecords(&records, remote);
    const uint32_t set = remote.builtinEndpointMask;
    /* design note 7 */
    if (!assertEndpoints(p, PLAIN_ENDPOINTS, false, set, data->guid, &records, context, worker)) {
        return DISC_EDP_ANSWER_ASK_AGAIN;
    }
    if (!hasIdentityToken(remote.identityToken)) return 1;
    if (PRESParticipant_isDiscoveryProtected(p->_participant)) {
        records.detector.securityAttributes = DISC_SEDP_PROTECTED_SECURITY_ATTRIBUTES;
        records.announcer.securityAttributes = DISC_SEDP_PROTECTED_SECURITY_ATTRIBUTES;
    }
    return assertEndpoints(p, SECURE_ENDPOINTS, true, set, data->guid, &records, context, worker)
               ? 1
               : DISC_EDP_ANSWER_ASK_AGAIN;
}

void DISCSimpleEndpointDiscoveryPluginPDFListener_onBeforeRemoteParticipantUnregistered(
    const DISCEndpointDiscoveryListener *, DISCEndpointDiscoveryPlugin *handle,
    const MIGRtpsGuid *guid, int32_t, int32_t fullyUnregistered, const DISCParticipantOrigin *o,
    void *, REDAWorker *worker)
{
    DISCSimpleEndpointDiscoveryPlugin *p = pluginOf(handle);
    if (!removalGoesOn(p, o, true, fullyUnregistered)) return;
    removeRemoteBuiltinEndpoints(
        p, guid, "DISCSimpleEndpointDiscoveryPluginPDFListener_onBeforeRemoteParticipantUnregistered",
        worker);
}

void DISCSimpleEndpointDiscoveryPluginPDFListener_onBeforeRemoteParticipantDeleted(
    const DISCEndpointDiscoveryListener *, DISCEndpointDiscoveryPlugin *handle,
    const MIGRtpsGuid *guid, int32_t, const DISCParticipantOrigin *o, void *, REDAWorker *worker)
{
    DISCSimpleEndpointDiscoveryPlugin *p = pluginOf(handle);
    if (!removalGoesOn(p, o, false, 1)) return;
    removeRemoteBuiltinEndpoints(
        p, guid, "DISCSimpleEndpointDiscoveryPluginPDFListener_onBeforeRemoteParticipantDeleted",
        worker);
}

void DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalWriterEnabled(
    const DISCEndpointDiscoveryListener *, DISCEndpointDiscoveryPlugin *handle,
    const DISCLocalEndpointData *data, int32_t protectedFlag, void *, REDAWorker *worker)
{
    announceData(handle, true, Announcement::New, data, protectedFlag,
                 "DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalWriterEnabled", worker);
}

void DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalWriterChanged(
    const DISCEndpointDiscoveryListener *, DISCEndpointDiscoveryPlugin *handle,
    const DISCLocalEndpointData *data, int32_t protectedFlag, void *, REDAWorker *worker)
{
    announceData(handle, true, Announcement::Modified, data, protectedFlag,
                 "DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalWriterChanged", worker);
}

void DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalWriterDeleted(
    const DISCEndpointDiscoveryListener *, DISCEndpointDiscoveryPlugin *handle,
    const MIGRtpsGuid *guid, int32_t protectedFlag, void *, REDAWorker *worker)
{
    announceDisposal(handle, true, guid, protectedFlag,
                     "DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalWriterDeleted", worker);
}

void DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalReaderEnabled(
    const DISCEndpointDiscoveryListener *, DISCEndpointDiscoveryPlugin *handle,
    const DISCLocalEndpointData *data, int32_t protectedFlag, void *, REDAWorker *worker)
{
    announceData(handle, false, Announcement::New, data, protectedFlag,
                 "DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalReaderEnabled", worker);
}

void DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalReaderChanged(
    const DISCEndpointDiscoveryListener *, DISCEndpointDiscoveryPlugin *handle,
    const DISCLocalEndpointData *data, int32_t protectedFlag, void *, REDAWorker *worker)
{
    announceData(handle, false, Announcement::Modified, data, protectedFlag,
                 "DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalReaderChanged", worker);
}

void DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalReaderDeleted(
    const DISCEndpointDiscoveryListener *, DISCEndpointDiscoveryPlugin *handle,
    const MIGRtpsGuid *guid, int32_t protectedFlag, void *, REDAWorker *worker)
{
    announceDisposal(handle, false, guid, protectedFlag,
                     "DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalReaderDeleted", worker);
}

int DISCSimpleEndpointDiscoveryPlugin_handleDetectorSample(DISCSimpleEndpointDiscoveryPlugin *p,
                                                           uint32_t kind, const MIGRtpsGuid *key,
                                                           void *sample,
                                                           const PRESLoanedSampleInfo *info,
                                                           const JIXNtpTime &t, REDAWorker *worker)
{
    const bool publication = kind == DISC_BUILTIN_TOPIC_KIND_PUBLICATION;
    const char *name = publication ? "publication" : "subscription";
    const char *context = publication
                              ? "DISCSimpleEndpointDiscoveryPlugin_publicationReaderListenerOnDataAvailable"
                              : "DISCSimpleEndpointDiscoveryPlugin_subscriptionReaderListenerOnDataAvailable";
    if (key->hostId == p->_property.hostId && key->appId == p->_property.appId &&
        key->instanceId == p->_property.instanceId) {
        return 1; /* the own announcements */
    }
    /* Design note 8. */
    if (info->publicationHandle.isValid != 0 &&
        !PRESPsReaderQueueHandle_isOfParticipant(&info->publicationHandle, key)) {
        logStatus(JIX_LOG_BIT_WARN, context, DISC_LOG_SIMPLE_FOREIGN_s, name, key, t);
        return 1;
    }
    DISCSourceInfo source;
    const uint8_t *writer = info->publicationHandle.value;
    source.sourceGuid = {bigEndianWord(writer), bigEndianWord(writer + 4),
                         bigEndianWord(writer + 8), bigEndianWord(writer + 12)};
    source.timestamp.sec = info->sourceTimestampSec;
    source.timestamp.frac = DISCSimpleDiscoveryPlugin_nanosecToFrac(info->sourceTimestampNanosec);
    int failed = 0;
    switch (info->instanceState) {
    case PRES_INSTANCE_STATE_ALIVE: {
        logStatus(JIX_LOG_BIT_REMOTE, context, DISC_LOG_SIMPLE_DISCOVERED_s, name, key, t);
        const MIGRtpsGuid participantKey = {key->hostId, key->appId, key->instanceId,
                                            DISC_SEDP_PARTICIPANT_OID};
        if (publication) {
            auto *s = static_cast<DISCBuiltinTopicPublicationData *>(sample);
            s->guid = *key;
            s->participantGuid = participantKey;
            failed = !DISCEndpointDiscoveryPlugin_assertRemoteWriter(p->_handle, nullptr, s,
                                                                     &source, nullptr, worker);
        } else {
            auto *s = static_cast<DISCBuiltinTopicSubscriptionData *>(sample);
            s->guid = *key;
            s->participantGuid = participantKey;
            failed = !DISCEndpointDiscoveryPlugin_assertRemoteReader(p->_handle, nullptr, s,
                                                                     &source, nullptr, worker);
        }
        if (failed) {
            LOG_ERROR(context, &JIX_LOG_ASSERT_FAILURE_s, "remote endpoint");
            return 0; /* design note 6 */
        }
        break;
    }
    case PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED:
        if (info->sampleRank != 0) break; /* a later sample of the instance follows */
        logStatus(JIX_LOG_BIT_REMOTE, context, DISC_LOG_SIMPLE_DISCOVERED_DISPOSED_s, name, key, t);
        failed = publication ? !DISCEndpointDiscoveryPlugin_removeRemoteWriter(
                                   p->_handle, nullptr, key, &source, worker)
                             : !DISCEndpointDiscoveryPlugin_removeRemoteReader(
                                   p->_handle, nullptr, key, &source, worker);
        if (failed) {
            LOG_ERROR(context, &JIX_LOG_REMOVE_FAILURE_s, "remote endpoint");
            return 0; /* design note 6 */
        }
        break;
    case PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS:
        logStatus(JIX_LOG_BIT_REMOTE, context, DISC_LOG_SIMPLE_DISCOVERED_UNREGISTERED_s, name, key,
                  t);
        failed = publication ? !DISCEndpointDiscoveryPlugin_unregisterRemoteWriter(
                                   p->_handle, nullptr, key, &source, worker)
                             : !DISCEndpointDiscoveryPlugin_unregisterRemoteReader(
                                   p->_handle, nullptr, key, &source, worker);
        if (failed) {
            LOG_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "unregister remote endpoint");
            return 0; /* design note 6 */
        }
        break;
    default:
        break;
    }
    return 1;
}

void DISCSimpleEndpointDiscoveryPlugin_publicationReaderListenerOnDataAvailable(
    PRESPsReaderListener *l, PRESPsReader *reader, REDAWorker *worker)
{
    onDataAvailable(PUBLICATIONS, l, reader, worker);
}

void DISCSimpleEndpointDiscoveryPlugin_subscriptionReaderListenerOnDataAvailable(
    PRESPsReaderListener *l, PRESPsReader *reader, REDAWorker *worker)
{
    onDataAvailable(SUBSCRIPTIONS, l, reader, worker);
}

void DISCSimpleEndpointDiscoveryPlugin_publicationReaderListenerOnSampleLost(
    PRESPsReaderListener *, PRESPsReader *reader, const PRESSampleLostStatus *s, REDAWorker *)
{
    onSampleLost(PUBLICATIONS, reader, s);
}

void DISCSimpleEndpointDiscoveryPlugin_subscriptionReaderListenerOnSampleLost(
    PRESPsReaderListener *, PRESPsReader *reader, const PRESSampleLostStatus *s, REDAWorker *)
{
    onSampleLost(SUBSCRIPTIONS, reader, s);
}

void DISCSimpleEndpointDiscoveryPlugin_publicationReaderListenerOnSampleRejected(
    PRESPsReaderListener *, PRESPsReader *reader, const PRESSampleRejectedStatus *s,
    REDAWorker *worker)
{
    onSampleRejected(PUBLICATIONS, reader, s, worker);
}

void DISCSimpleEndpointDiscoveryPlugin_subscriptionReaderListenerOnSampleRejected(
    PRESPsReaderListener *, PRESPsReader *reader, const PRESSampleRejectedStatus *s,
    REDAWorker *worker)
{
    onSampleRejected(SUBSCRIPTIONS, reader, s, worker);
}
