/* SecurityChannelLocalEndpoints: the participant's stateless and
 * volatile-secure message endpoints and their reception
 * (SecurityChannelLocalEndpoints.h). */
#include "presentation/SecurityChannelLocalEndpoints.h"

#include "presentation/ParticipantBuiltinChannel.h"
#include "presentation/ParticipantEndpoint.h"
#include "presentation/ParticipantEvent.h"
#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantSecurity.h"
#include "presentation/ParticipantType.h"
#include "presentation/PresentationLog.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceProperty.h"
#include "presentation/PsServiceTopicQuery.h"
#include "presentation/SecurityChannel.h"
#include "presentation/SecurityChannelEndpoints.h"
#include "presentation/TypePluginDefault.h"

#include "platform/Heap.h"
#include "reliability/Facade.h"
#include "platform/Log.h"

#include <cstring>

namespace {

// Builds, runs and tears down the participant's own readers and writers for two message channels,
// one unprotected and best effort, the other protected and reliable. Creation goes from type to
// topics to groups to endpoints, enabling is a separate later step, and shutdown takes the chain
// apart from the endpoints back to the type. A received message changes threads: the reader's
// callback only posts an event with the channel index, and that event takes the samples and
// dispatches them. The open flag in the shared record decides whether an event may still use the
// readers. Shutdown must precede delete, which only frees memory.
const JIXLogMessageRecord LOG_CREATE_s = {0x2175090, "Could not create %s\n"};
const JIXLogMessageRecord LOG_ENABLE_s = {0x2175091, "Could not enable %s\n"};
const JIXLogMessageRecord LOG_DESTROY_s = {0x2175092, "Could not destroy %s\n"};
const JIXLogMessageRecord LOG_DISPATCH_s = {0x2175093, "Failed to dispatch %s\n"};
const JIXLogMessageRecord LOG_BANG_s = {0x2175094, "!%s\n"};
const JIXLogMessageRecord LOG_STATELESS_TOKENS_s = {
    0x2175095, "dropped %s message received on the stateless channel\n"};

constexpr int32_t WRITER_GROUP_KIND = 0xC8;
constexpr int32_t READER_GROUP_KIND = 0xC9;
// Goes with the readers' listener at creation. The writers are created with no listener and a mask
// of 0.
constexpr uint32_t DATA_AVAILABLE_MASK = 0x80;
constexpr uint32_t TOPIC_LISTENER_MASK = 0x1EEFFF;
constexpr int32_t DURABILITY_VOLATILE = 0;
/* The peers' endpoints are described with TOPIC access scope
 * (SecurityChannelEndpoints.cpp): the own ones offer and ask the same. */
const PRESPsPresentationQos TOPIC_SCOPE = {PRES_ACCESS_SCOPE_TOPIC, 0, 0};
/* Messages kept per writer until sent (and acknowledged, reliable): a
 * burst of tokens to several peers must not push one out. */
constexpr int32_t HISTORY_DEPTH = 16;
/* Room for the kept messages: the history replaces the oldest once the
 * depth is reached, and never waits for room below it. */
constexpr int32_t MAX_SAMPLES = 2 * HISTORY_DEPTH;
/* Serialized messages up to this many octets come from the writers'
 * buffer pools, longer ones (a handshake with certificates) from the heap:
 * the message type has no bound, so the pools cannot be sized by it. */
constexpr const char *POOL_BUFFER_MAX_SIZE = "4096";
constexpr JIXNtpTime INFINITE_TIME = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};

// These four arrays are indexed by channel, so their order must follow
// PRES_SECURITY_CHANNEL_STATELESS (0) and PRES_SECURITY_CHANNEL_VOLATILE_SECURE (1). Index 1, for
// example, pairs the volatile-secure topic with its own writer and reader ids and with reliable
// delivery. Swapping entries in one array alone would give a channel the other's identity or
// reliability.
const char *const TOPIC_NAMES[2] = {PRES_STATELESS_MESSAGE_TOPIC_NAME,
                                    PRES_VOLATILE_SECURE_MESSAGE_TOPIC_NAME};
const uint32_t WRITER_OIDS[2] = {PRES_STATELESS_MESSAGE_WRITER_OID,
                                 PRES_VOLATILE_SECURE_MESSAGE_WRITER_OID};
const uint32_t READER_OIDS[2] = {PRES_STATELESS_MESSAGE_READER_OID,
                                 PRES_VOLATILE_SECURE_MESSAGE_READER_OID};
const int32_t RELIABILITY[2] = {PRES_RELIABILITY_BEST_EFFORT, PRES_RELIABILITY_RELIABLE};

// Fixes the level and submodule for errors, so callers pass the context, a message record and that
// record's arguments. The dropped token warning calls the logger directly because its level
// differs.
#define LOG_ERROR(CONTEXT, ...)                                                              \
    PRESLog_logContext(JIX_LOG_BIT_EXCEPTION, PRES_SUBMODULE_MASK_PARTICIPANT, (CONTEXT), \
                       __VA_ARGS__)

// Does nothing on purpose: it gives g_topicListener a function to point to where the zeroed record
// would hold a null pointer.
void onInconsistentTopic(PRESTopicListener *, PRESTopic *, const PRESInconsistentTopicStatus *,
                         REDAWorker *)
{
}

// One listener shared by both topics. It has static storage, so it outlives any topic created with
// it, and it holds no state for one participant to disturb in another. Callbacks other than
// onInconsistentTopic stay null.
PRESTopicListener g_topicListener = [] {
    PRESTopicListener l;
    std::memset(&l, 0, sizeof l);
    l.onInconsistentTopic = onInconsistentTopic;
    return l;
}();

/* One property of an endpoint (the writers' pool buffer size, the
 * readers' sample hash), in storage of its own (the service copies it at
 * creation). */
struct OneProperty {
    // The entry points into strings of the same object, so a OneProperty must not be copied or
    // moved once attached: the copy's pointers would still lead to the first object.
    PRESProperty entry;
    char strings[128];
    // Points the list at this object, replacing whatever list the starting settings had rather
    // than adding to it. The object must therefore live until the endpoint has been created.
    void attachTo(PRESPropertyQosPolicy *list, const char *name, const char *value)
    {
        const size_t nameLength = std::strlen(name);
        const size_t valueLength = std::strlen(value);
        // The 2 counts both terminating zeros. A pair that does not fit leaves the list as it was.
        if (nameLength + valueLength + 2 > sizeof strings) return; /* (not for these names) */
        // Name and value lie back to back, each with its zero. For
        // "dds.data_reader.compute_sample_hash" (35 characters) and "1", the value starts at
        // offset 36 and stringUsed becomes 35 + 1 + 2 = 38 of the 128 octets.
        std::memcpy(strings, name, nameLength + 1);
        std::memcpy(strings + nameLength + 1, value, valueLength + 1);
        entry.name = strings;
        entry.value = strings + nameLength + 1;
        entry.propagate = 0;
        list->maximum = 1;
        list->length = 1;
        list->entries = &entry;
        list->stringCapacity = sizeof strings;
        list->stringUsed = static_cast<uint32_t>(nameLength + valueLength + 2);
        list->stringSpace = strings;
    }
};
// Checks at compile time that the writers' property fits, so the early return in attachTo is not
// taken for it. The 8 octets cover "4096" and its zero, which need 5; a longer size text has to
// stay within them.
static_assert(sizeof PRES_TYPEPLUGIN_PROPERTY_WRITER_POOL_BUFFER_MAX_SIZE + 8 <= 128,
              "room for the name and the value");

/* True for the kinds that carry crypto tokens. The stateless channel is
 * not protected, so anyone may write there in a peer's name: tokens are
 * only taken from the volatile-secure one, where the peer's keys vouch for
 * the sender. */
bool isTokensKind(int32_t kind)
{
    return kind == PRES_SECURITY_SERVICE_PARTICIPANT_CRYPTO ||
           kind == PRES_SECURITY_SERVICE_WRITER_CRYPTO ||
           kind == PRES_SECURITY_SERVICE_READER_CRYPTO;
}

/* The readers compute each message's hash: the handshake recognises a
 * message sent again by it (a resend carries the same octets). */
constexpr const char *READER_SAMPLE_HASH_PROPERTY = "dds.data_reader.compute_sample_hash";

// Starts from the creator's writer settings and overrides what the channel depends on. The result
// is returned by value but its property list points into pool, so the caller keeps pool alive
// until the writer is created.
PRESPsServiceWriterProperty writerProperty(const PRESSecurityChannelLocalEndpoints *e, int channel,
                                           OneProperty *pool)
{
    PRESPsServiceWriterProperty p = e->property.writerProperty;
    // Both limits are 2 * 16 = 32, above the history depth of 16. DDS requires the depth not to
    // exceed the samples allowed per instance, so raising HISTORY_DEPTH alone stays consistent
    // only because MAX_SAMPLES is derived from it.
    p.resourceLimits.maxSamples = MAX_SAMPLES;
    p.resourceLimits.maxSamplesPerInstance = MAX_SAMPLES;
    p.reliability.kind = RELIABILITY[channel];
    p.durability.kind = DURABILITY_VOLATILE;
    p.history.depth = HISTORY_DEPTH;
    p.topicQueryDispatch.enable = 0;
    pool->attachTo(&p.propertyList, PRES_TYPEPLUGIN_PROPERTY_WRITER_POOL_BUFFER_MAX_SIZE,
                   POOL_BUFFER_MAX_SIZE);
    /* the stateless writer sends through the anonymous service, to the
     * peers' stateless readers whether matched or not yet */
    if (channel == PRES_SECURITY_CHANNEL_STATELESS) {
        // The stateless bits are set and the stateful bit is cleared in one step, since the
        // starting settings may carry the stateful one. Other flags pass through unchanged, and
        // the volatile-secure writer keeps all its starting flags.
        p.flags = (p.flags | PRES_PS_ENDPOINT_FLAG_STATELESS | PRES_PS_ENDPOINT_FLAG_STATELESS_BIT2) &
                  ~PRES_PS_ENDPOINT_FLAG_STATEFUL;
        p.protocol.stateless.pairedObjectId = PRES_STATELESS_MESSAGE_READER_OID;
    }
    /* no virtual heartbeats: these writers keep no durable history */
    p.protocol.reliable.virtualHeartbeatPeriod = INFINITE_TIME;
    p.protocol.reliable.samplesPerVirtualHeartbeat = -1;
    return p;
}

// The reader's counterpart of writerProperty, with the same limits, depth, reliability and
// durability for a given channel, so that both sides of a channel stay compatible. Its property
// list points into hash, which must outlive the creation call.
PRESPsServiceReaderProperty readerProperty(const PRESSecurityChannelLocalEndpoints *e, int channel,
                                           OneProperty *hash)
{
    PRESPsServiceReaderProperty p = e->property.readerProperty;
    hash->attachTo(&p.propertyList, READER_SAMPLE_HASH_PROPERTY, "1");
    p.resourceLimits.maxSamples = MAX_SAMPLES;
    p.resourceLimits.maxSamplesPerInstance = MAX_SAMPLES;
    p.reliability.kind = RELIABILITY[channel];
    p.durability.kind = DURABILITY_VOLATILE;
    p.history.depth = HISTORY_DEPTH;
    p.presentation = TOPIC_SCOPE;
    /* the group has no listener: the readers' data available is their own */
    p.groupNotNotified = 1;
    /* the message type has no bound: a reassembly buffer is sized by the
     * sample it takes, never made in advance at the largest size */
    p.readerResourceLimits.dynamicallyAllocateFragmentedSamples = 1;
    /* the stateless reader takes the stateless writer's messages of every
     * participant, before any of the peer's writers is known (the peer is
     * not yet authenticated) */
    if (channel == PRES_SECURITY_CHANNEL_STATELESS) {
        p.flags = (p.flags | PRES_PS_ENDPOINT_FLAG_STATELESS) & ~PRES_PS_ENDPOINT_FLAG_STATEFUL;
        // Mirrors the writer's pairedObjectId: the reader names the stateless writer's id and the
        // writer names the stateless reader's. The two must change together.
        p.pairedObjectId = PRES_STATELESS_MESSAGE_WRITER_OID;
    }
    return p;
}

// Destroys one reader or writer and clears the caller's pointer only on success. An endpoint that
// is already null counts as success, which lets shutdown run on a partly built record and be
// repeated after a failure.
bool destroyEndpoint(PRESSecurityChannelLocalEndpoints *e, PRESGroup *group, void **endpoint,
                     bool reader, const char *context, REDAWorker *worker)
{
    if (*endpoint == nullptr) return true;
    // The listener is detached before the reader is destroyed, as its callback uses the record
    // that holds it. If detaching fails, the reader is left in place and its pointer kept, so a
    // later shutdown can try again.
    if (reader && !PRESParticipant_setBuiltinEndpointListener(
                      e->participant, e->property.serviceId, *endpoint, nullptr, 0, worker)) {
        LOG_ERROR(context, &LOG_DESTROY_s, "reader listener");
        return false;
    }
    if (!PRESParticipant_destroyBuiltinEndpoint(e->participant, e->property.serviceId, group,
                                                *endpoint, worker)) {
        LOG_ERROR(context, &LOG_DESTROY_s, reader ? "local reader" : "local writer");
        return false;
    }
    *endpoint = nullptr;
    return true;
}

// Follows destroyEndpoint's rule: null is success, and the pointer is cleared only once the group
// is gone. The caller must have destroyed the group's endpoints first.
bool destroyGroup(PRESParticipant *participant, PRESGroup **group, const char *context,
                  REDAWorker *worker)
{
    if (*group == nullptr) return true;
    int reason = PRES_RETCODE_ERROR;
    if (!PRESParticipant_destroyGroup(participant, &reason, *group, worker)) {
        LOG_ERROR(context, &LOG_DESTROY_s, "local group");
        return false;
    }
    *group = nullptr;
    return true;
}

// Enables the group first and then its two endpoints, stopping at the first failure. What was
// enabled before the failure stays enabled; undoing it is left to shutdown.
bool enableGroupAndEndpoints(PRESSecurityChannelLocalEndpoints *e, PRESGroup *group,
                             void *const endpoints[2], const char *what, const char *context,
                             REDAWorker *worker)
{
    if (!PRESParticipant_enableBuiltinGroup(e->participant, e->property.serviceId, group,
                                            worker)) {
        LOG_ERROR(context, &LOG_ENABLE_s, "local group");
        return false;
    }
    for (int channel = 0; channel < 2; ++channel) {
        if (!PRESParticipant_enableBuiltinEndpoint(e->participant, e->property.serviceId,
                                                   endpoints[channel], worker)) {
            LOG_ERROR(context, &LOG_ENABLE_s, what);
            return false;
        }
    }
    return true;
}

/* A builtin group of kind (0xC8 writers, 0xC9 readers) with TOPIC access
 * scope: a writer's offered scope is its publisher's. */
PRESGroup *createGroup(PRESParticipant *participant, int32_t serviceId, int32_t kind,
                       REDAExclusiveArea *groupEA, REDAWorker *worker)
{
    // Works on a copy, because the default property is shared and must not be changed.
    PRESPsServiceGroupProperty p = *PRESPsServiceGroupProperty_getDefault();
    p.serviceId = serviceId;
    p.presentation = TOPIC_SCOPE;
    // With automatic enabling off, endpoints stay disabled after creation, so no message arrives
    // while the record is half built. enableGroupAndEndpoints has to enable each one explicitly
    // for the same reason.
    p.autoenableCreatedEntities = 0;
    p.vendorSpecificEntity = 1;
    int reason = PRES_RETCODE_ERROR;
    return PRESParticipant_createGroup(participant, &reason, nullptr, serviceId, kind, &p, nullptr,
                                       TOPIC_LISTENER_MASK, groupEA, worker);
}

// Common way out for failed creation steps. Shutdown goes first because it reads the record to
// find what was made; it skips null members, so it suits any stage of construction.
void release(PRESSecurityChannelLocalEndpoints *e, REDAWorker *worker)
{
    PRESSecurityChannelLocalEndpoints_shutdown(e, worker);
    PRESSecurityChannelLocalEndpoints_delete(e);
}

}  // namespace

PRESSecurityChannelLocalEndpoints *PRESSecurityChannelLocalEndpoints_new(
    PRESParticipant *participant, REDAExclusiveArea *readerGroupEA,
    REDAExclusiveArea *writerGroupEA, const PRESSecurityChannelLocalEndpointsProperty *property,
    REDAWorker *worker)
{
    static const char *const context = "PRESSecurityChannelLocalEndpoints_new";
    // The checks for authentication, plug-in and kind function come before the allocation, so
    // these exits have nothing to undo.
    if (!PRESParticipant_isAuthenticationEnabled(participant)) {
        LOG_ERROR(context, &LOG_BANG_s, "authentication enabled");
        return nullptr;
    }
    if (property->typePlugin == nullptr || property->kindOf == nullptr) {
        LOG_ERROR(context, &LOG_BANG_s, "message type plugin and kind function");
        return nullptr;
    }
    PRESSecurityChannelLocalEndpoints *e = nullptr;
    JIXOsapiHeap_allocateStructure(&e, PRESSecurityChannelLocalEndpoints);
    if (e == nullptr) {
        LOG_ERROR(context, &JIX_LOG_MALLOC_FAILURE_d,
                  static_cast<unsigned long>(sizeof(PRESSecurityChannelLocalEndpoints)));
        return nullptr;
    }
    // Zeroing makes every pointer null, and typeRegistered and open 0. Shutdown relies on this to
    // tell what exists when a later step fails.
    std::memset(e, 0, sizeof *e);
    e->listener.onDataAvailable = PRESSecurityChannelLocalEndpoints_onDataAvailable;
    e->receiveEvent.listener.onEvent = PRESSecurityChannelLocalEndpoints_onReceiveEvent;
    // The event callback receives only the address of receiveEvent.listener, so this back pointer
    // is its way to the record.
    e->receiveEvent.endpoints = e;
    // The participant must be stored before the first step that can call release, since shutdown
    // uses it for each destroy call.
    e->participant = participant;
    e->property = *property;
    // Received messages go through this pointer rather than a direct call, so a replacement put in
    // the record takes effect for the next message.
    e->dispatch = PRESParticipant_dispatchBuiltinChannelSample;

    int reason = PRES_RETCODE_ERROR;
    if (!PRESParticipant_registerType(participant, &reason, property->typePlugin,
                                      PRES_PARTICIPANT_GENERIC_MESSAGE_TYPE_NAME, nullptr,
                                      worker)) {
        LOG_ERROR(context, &LOG_CREATE_s, "message type");
        release(e, worker);
        return nullptr;
    }
    // Set only after registration succeeded, so shutdown does not unregister a type that this
    // record never registered.
    e->typeRegistered = 1;
    const PRESTopicProperty topicProperty = PRESTopicProperty_default();
    for (int channel = 0; channel < 2; ++channel) {
        e->topics[channel] = PRESParticipant_createTopic(
            participant, &reason, nullptr, TOPIC_NAMES[channel],
            PRES_PARTICIPANT_GENERIC_MESSAGE_TYPE_NAME, PRES_TOPIC_KIND_INTERNAL, &topicProperty,
            &g_topicListener, TOPIC_LISTENER_MASK, worker);
        if (e->topics[channel] == nullptr) {
            LOG_ERROR(context, &LOG_CREATE_s, TOPIC_NAMES[channel]);
            release(e, worker);
            return nullptr;
        }
    }
    e->readerGroup =
        createGroup(participant, property->serviceId, READER_GROUP_KIND, readerGroupEA, worker);
    e->writerGroup =
        createGroup(participant, property->serviceId, WRITER_GROUP_KIND, writerGroupEA, worker);
    // Both groups are attempted before the check. If only one was created, its pointer is in the
    // record and release destroys it.
    if (e->readerGroup == nullptr || e->writerGroup == nullptr) {
        LOG_ERROR(context, &LOG_CREATE_s, "local group");
        release(e, worker);
        return nullptr;
    }
    for (int channel = 0; channel < 2; ++channel) {
        // hash and pool live for one pass of the loop, which covers the creation calls that read
        // the property lists pointing into them.
        OneProperty hash;
        const PRESPsServiceReaderProperty r = readerProperty(e, channel, &hash);
        e->readers[channel] = reinterpret_cast<PRESPsReader *>(PRESParticipant_createLocalEndpoint(
            participant, &reason, nullptr, e->readerGroup, e->topics[channel], READER_OIDS[channel],
            &r, &e->listener, DATA_AVAILABLE_MASK, worker));
        OneProperty pool;
        const PRESPsServiceWriterProperty w = writerProperty(e, channel, &pool);
        e->writers[channel] = reinterpret_cast<PRESPsWriter *>(PRESParticipant_createLocalEndpoint(
            participant, &reason, nullptr, e->writerGroup, e->topics[channel], WRITER_OIDS[channel],
            &w, nullptr, 0, worker));
        // Checked after both attempts, as with the groups. If channel 1 fails, release also
        // destroys the pair already made for channel 0.
        if (e->readers[channel] == nullptr || e->writers[channel] == nullptr) {
            LOG_ERROR(context, &LOG_CREATE_s, "local endpoint");
            release(e, worker);
            return nullptr;
        }
    }
    return e;
}

// Runs in the order topics, readers, writers, so the own readers are enabled before the own
// writers can send. A failure returns 0 without rolling back; the caller is expected to shut down.
int PRESSecurityChannelLocalEndpoints_enable(PRESSecurityChannelLocalEndpoints *e,
                                             REDAWorker *worker)
{
    static const char *const context = "PRESSecurityChannelLocalEndpoints_enable";
    for (int channel = 0; channel < 2; ++channel) {
        int reason = PRES_RETCODE_ERROR;
        if (!PRESTopic_enable(e->topics[channel], &reason, worker)) {
            LOG_ERROR(context, &LOG_ENABLE_s, TOPIC_NAMES[channel]);
            return 0;
        }
    }
    // The pointers are copied because an array of typed pointers does not convert to the array of
    // void pointers that enableGroupAndEndpoints takes.
    void *const readers[2] = {e->readers[0], e->readers[1]};
    void *const writers[2] = {e->writers[0], e->writers[1]};
    // Opened before the readers are enabled, because a reader may report data at once. Were it
    // opened afterwards, an early event would find open at 0 and return, and its message would
    // wait in the reader until another one arrived.
    __atomic_store_n(&e->open, 1, __ATOMIC_RELEASE);
    return enableGroupAndEndpoints(e, e->readerGroup, readers, "local reader", context, worker) &&
                   enableGroupAndEndpoints(e, e->writerGroup, writers, "local writer", context,
                                           worker)
               ? 1
               : 0;
}

// Carries on after a failure and destroys as much as it can, reporting the failure in the result.
// Pointers of destroyed objects are null by then, so a second call retries only what is left.
int PRESSecurityChannelLocalEndpoints_shutdown(PRESSecurityChannelLocalEndpoints *e,
                                               REDAWorker *worker)
{
    static const char *const context = "PRESSecurityChannelLocalEndpoints_shutdown";
    // Closed first, so that an event starting from here on leaves the readers alone while they are
    // destroyed. The release store pairs with the acquire load in the receive event.
    __atomic_store_n(&e->open, 0, __ATOMIC_RELEASE);
    bool ok = true;
    bool readersGone = true;
    bool writersGone = true;
    for (int channel = 0; channel < 2; ++channel) {
        // The call stands before the && so that it runs for both channels. With readersGone on the
        // left, a failure on channel 0 would skip the reader of channel 1.
        readersGone = destroyEndpoint(e, e->readerGroup,
                                      reinterpret_cast<void **>(&e->readers[channel]), true,
                                      context, worker) &&
                      readersGone;
        writersGone = destroyEndpoint(e, e->writerGroup,
                                      reinterpret_cast<void **>(&e->writers[channel]), false,
                                      context, worker) &&
                      writersGone;
    }
    /* a group with endpoints left cannot go */
    ok = readersGone && destroyGroup(e->participant, &e->readerGroup, context, worker);
    // The earlier result is joined last, so a failure on the reader side does not keep the writer
    // group from being destroyed.
    ok = writersGone && destroyGroup(e->participant, &e->writerGroup, context, worker) && ok;
    for (int channel = 0; channel < 2; ++channel) {
        if (e->topics[channel] == nullptr) continue;
        int reason = PRES_RETCODE_ERROR;
        if (!PRESParticipant_destroyTopic(e->participant, &reason, e->topics[channel], worker)) {
            LOG_ERROR(context, &LOG_DESTROY_s, TOPIC_NAMES[channel]);
            ok = false;
        } else {
            e->topics[channel] = nullptr;
        }
    }
    // The topics were created with this type, so it is unregistered only when both are gone. If
    // topic 1 could not be destroyed, typeRegistered stays 1 and a later shutdown can finish the
    // job.
    if (e->typeRegistered && e->topics[0] == nullptr && e->topics[1] == nullptr) {
        int reason = PRES_RETCODE_ERROR;
        if (PRESParticipant_unregisterType(e->participant, &reason,
                                           PRES_PARTICIPANT_GENERIC_MESSAGE_TYPE_NAME, worker)) {
            e->typeRegistered = 0;
        } else {
            LOG_ERROR(context, &LOG_DESTROY_s, "message type");
            ok = false;
        }
    }
    return ok ? 1 : 0;
}

void PRESSecurityChannelLocalEndpoints_delete(PRESSecurityChannelLocalEndpoints *e)
{
    if (e != nullptr) JIXOsapiHeap_freeStructure(e);
}

// Takes no samples itself: it turns the notification into an event due now, whose storage holds
// only the channel index.
void PRESSecurityChannelLocalEndpoints_onDataAvailable(PRESPsReaderListener *listener,
                                                       PRESPsReader *reader, REDAWorker *)
{
    static const char *const context = "PRESSecurityChannelLocalEndpoints_onDataAvailable";
    // Valid only because listener is the record's first member, so both share one address. Putting
    // a field before it would break this cast.
    auto *e = reinterpret_cast<PRESSecurityChannelLocalEndpoints *>(listener);
    // A reader other than the volatile-secure one counts as stateless. That choice is the stricter
    // one, since token messages are dropped there.
    const int32_t index = reader == e->readers[PRES_SECURITY_CHANNEL_VOLATILE_SECURE]
                              ? PRES_SECURITY_CHANNEL_VOLATILE_SECURE
                              : PRES_SECURITY_CHANNEL_STATELESS;
    COMMENDFacade *facade = PRESParticipant_getFacade(e->participant);
    JIXEventGenerator *generator = facade != nullptr ? facade->eventGenerator : nullptr;
    JIXNtpTime now = {0, 0};
    bool posted = false;
    // Without a facade, a generator, a clock or a readable time, posted stays false and the log
    // line below is reached; the samples are not taken here.
    if (generator != nullptr && facade->clock != nullptr &&
        facade->clock->getTime(facade->clock, &now)) {
        const JIXNtpTime snooze = {0, 0};
        unsigned char storage[JIX_EVENT_STORAGE_SIZE];
        std::memset(storage, 0, sizeof storage);
        // The index travels by value, as 4 octets at the start of the zeroed storage: data on the
        // volatile-secure reader stores 1, and onReceiveEvent copies the 1 back out to pick that
        // reader.
        std::memcpy(storage, &index, sizeof index);
        posted = generator->postEvent(generator, &now, &snooze, &e->receiveEvent.listener, storage,
                                      static_cast<int>(sizeof index)) != 0;
    }
    if (!posted) LOG_ERROR(context, &JIX_LOG_ADD_FAILURE_s, "event");
}

// Runs on the event thread and takes the messages the readers announced. It returns 0 on each
// path, so the event is not repeated, and it leaves the new time arguments unset.
int PRESSecurityChannelLocalEndpoints_onReceiveEvent(const JIXEventGeneratorListener *listener,
                                                     JIXNtpTime *, JIXNtpTime *,
                                                     const JIXNtpTime *, const JIXNtpTime *,
                                                     const JIXNtpTime *, const void *storage,
                                                     REDAWorker *worker)
{
    static const char *const context = "PRESSecurityChannelLocalEndpoints_onReceiveEvent";
    PRESSecurityChannelLocalEndpoints *e =
        reinterpret_cast<const PRESSecurityChannelReceiveEvent *>(listener)->endpoints;
    // An event posted before shutdown may run after it. The flag is tested before the reader
    // pointers are read, so such an event ends here.
    if (!__atomic_load_n(&e->open, __ATOMIC_ACQUIRE)) return 0;
    int32_t index = 0;
    std::memcpy(&index, storage, sizeof index);
    // Uses the same fallback as the callback: an index other than volatile-secure selects the
    // stateless reader and its token check together.
    const bool stateless = index != PRES_SECURITY_CHANNEL_VOLATILE_SECURE;
    PRESPsReader *reader = e->readers[stateless ? PRES_SECURITY_CHANNEL_STATELESS
                                                : PRES_SECURITY_CHANNEL_VOLATILE_SECURE];
    if (reader == nullptr) return 0;
    // The function captures locals by reference, including stateless and e, so it is valid only
    // for the duration of this take.
    const int taken = PRESParticipant_takeBuiltinSamplesWithInfo(
        reader, worker, [&](const void *sample, const PRESLoanedSampleInfo *info) {
            const int32_t kind = e->property.kindOf(sample);
            // Tested before the dispatch, so a token message from the unprotected channel never
            // reaches the participant's handlers. The same kind on the volatile-secure channel
            // passes, because stateless is false there.
            if (stateless && isTokensKind(kind)) {
                PRESLog_logContext(JIX_LOG_BIT_WARN, PRES_SUBMODULE_MASK_PARTICIPANT, context,
                                   &LOG_STATELESS_TOKENS_s,
                                   PRESSecurityChannel_serviceClassName(kind));
                // Leaves only the function for this sample, not the event, so the samples after it
                // are still handled.
                return;
            }
            int reason = PRES_RETCODE_ERROR;
            // A refused message is logged and not tried again, as it has already been taken from
            // the reader.
            if (!e->dispatch(e->participant, &reason,
                             PRES_PARTICIPANT_GENERIC_MESSAGE_CHANNEL_TOPIC_NAME, kind, 0, sample,
                             info, worker)) {
                LOG_ERROR(context, &LOG_DISPATCH_s,
                          PRES_PARTICIPANT_GENERIC_MESSAGE_CHANNEL_TOPIC_NAME);
            }
        });
    if (!taken) LOG_ERROR(context, &LOG_BANG_s, "take participant generic messages");
    return 0;
}
