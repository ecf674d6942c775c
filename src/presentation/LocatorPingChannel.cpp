/* The locator ping channel: life cycle, destinations, remote participants
 * and endpoints, the ping and check events and the reachability lists
 * (LocatorPingChannel.h). */
#include "presentation/LocatorPingChannel.h"

#include "presentation/LocatorParticipantTable.h"
#include "presentation/ParticipantBuiltinChannel.h"
#include "presentation/ParticipantEndpoint.h"
#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantSecurity.h"
#include "presentation/ParticipantType.h"
#include "presentation/PresentationLog.h"
#include "presentation/PsServiceAccessor.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceIterator.h"
#include "presentation/PsServicePropertyAccess.h"
#include "presentation/PsServicePropertyCheck.h"
#include "presentation/RemoteParticipantPurge.h"

#include "platform/Heap.h"
#include "platform/Log.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

// Runs a channel that pings the locators of remote peers and tells each peer which local locators
// still work for it. Two kinds of state are kept apart: a reference-counted destination list of
// the peers' locators, which the ping event writes to, and the locator table, which pairs a peer
// with this participant's own locators. The check event walks that table, turns expired records
// inactive and sends a peer its list when something changed. Life runs new, enable, shutdown,
// delete; both event chains carry an epoch number that shutdown moves on to retire them. Asserts
// of peers and endpoints either complete or give back what they took.
const char *const PRES_LOCATOR_PING_TOPIC_NAME = "PRESLocatorPingMessageTopic";

namespace {

const JIXLogMessageRecord LOG_PLAIN_s = {0x21750A0, "%s\n"};
const JIXLogMessageRecord LOG_GROUP_s = {0x21750A2, "Failed to create locator ping %s group\n"};
const JIXLogMessageRecord LOG_NO_SERVICE_d = {0x21750A3, "no service with ID %d\n"};
const JIXLogMessageRecord LOG_ITERATION_s = {0x21750A4, "Failed to %s for the destination list\n"};
const JIXLogMessageRecord LOG_LOCAL_LIST_s = {0x21750A5,
                                              "Failed to %s for the local locator list\n"};
const JIXLogMessageRecord LOG_UPDATE_LIST_s = {0x21750A6,
                                               "Failed to update destination %s locator\n"};
const JIXLogMessageRecord LOG_ASSERT_PEER_ddd = {
    0x21750A7,
    "Failed to assert remote participant destinations (HostId: %d, AppId: %d, InstanceId: %d) \n"};
const JIXLogMessageRecord LOG_REMOVE_REMOTE_s = {0x21750A8,
                                                 "Failed to remove ping locator remote %s endpoint\n"};

constexpr uint32_t ENTITY_LISTENER_MASK = 0x1EEFFF;
constexpr int32_t WRITER_GROUP_KIND = 0xC8;
constexpr int32_t READER_GROUP_KIND = 0xC9;

// Logs at the exception level under the channel's own submodule bit, so this file's messages can
// be filtered as one group.
#define LOG_ERROR(CONTEXT, ...)                                                            \
    PRESLog_logContext(JIX_LOG_BIT_EXCEPTION, PRES_SUBMODULE_MASK_LOCATOR_PING, (CONTEXT), \
                       __VA_ARGS__)

PRESLocatorPingChannel *channelOf(const JIXEventGeneratorListener *listener)
{
    // The cast works only while base is the first member of the listener record: the generator is
    // given the address of base, and the channel pointer is read from the record around it.
    return reinterpret_cast<const PRESLocatorPingEventListener *>(listener)->channel;
}


/* Posts listener at now + period with the epoch as its storage.
 * Returns: false (logged "!add event") when refused. */
bool postChain(PRESLocatorPingChannel *c, const JIXEventGeneratorListener *listener,
               const JIXNtpTime &period, int32_t epoch, const char *context)
{
    // A channel without facade, generator or clock falls through to the same error as a refused
    // post, so the caller has one failure to handle.
    JIXEventGenerator *generator = c->facade != nullptr ? c->facade->eventGenerator : nullptr;
    JIXNtpTime now = {0, 0};
    if (generator != nullptr && c->facade->clock != nullptr &&
        c->facade->clock->getTime(c->facade->clock, &now)) {
        // Saturates, so a very long period gives a time far ahead instead of wrapping round to one
        // that is already past.
        const JIXNtpTime time = JIXNtpTime_addSaturating(now, period);
        const JIXNtpTime snooze = {0, 0};
        // The epoch travels in the first four octets of the event's storage, the rest being zero.
        // The event handler reads it back with the same copy, so both places must agree on type
        // and position.
        unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
        std::memcpy(storage, &epoch, sizeof epoch);
        if (generator->postEvent(generator, &time, &snooze, listener, storage, 0)) return true;
    }
    LOG_ERROR(context, &JIX_LOG_ADD_FAILURE_s, "event");
    return false;
}


bool destroyGroup(PRESParticipant *participant, PRESGroup **group, REDAWorker *worker)
{
    // A group that was not made, or is already gone, counts as destroyed. With the pointer cleared
    // only after success, shutdown can be called again after a failure and also serves a
    // half-built channel.
    if (*group == nullptr) return true;
    int reason = PRES_RETCODE_ERROR;
    if (!PRESParticipant_destroyGroup(participant, &reason, *group, worker)) {
        LOG_ERROR("PRESLocatorPingChannel_shutdown", &LOG_PLAIN_s,
                  "Failed to destroy locator ping local group");
        return false;
    }
    *group = nullptr;
    return true;
}

/* The service's local writer of guid, or NULL (logged by the lookup when
 * a cursor failed). */
PRESPsWriter *findWriter(PRESService *service, const MIGRtpsGuid &guid, REDAWorker *worker)
{
    int reason = PRES_RETCODE_ERROR;
    return static_cast<PRESPsWriter *>(PRESPsService_lookupEntity(
        reinterpret_cast<PRESPsService *>(service), &reason, &guid, worker));
}

/* How many times locator is listed in list's first `upTo` entries (all
 * of them when upTo is negative). */
int32_t copiesOf(const PRESLocatorQosPolicy &list, const JIXNetioLocator &locator,
                 int32_t upTo = -1)
{
    // A negative upTo, or one past the end, means the whole list, while 0 means no entry at all.
    // For the list {A, B, A}, the copies of A are 2 in full, 1 with upTo 2 and 0 with upTo 0; the
    // last case is how callers recognise the first copy of a locator.
    const int32_t end = upTo < 0 || upTo > list.count ? list.count : upTo;
    int32_t copies = 0;
    for (int32_t i = 0; i < end; ++i) {
        if (JIXNetioLocator_compare(&locator, &list.locators[i]) == 0) ++copies;
    }
    return copies;
}

}  // namespace

/* ========================================================================
 * Life cycle */

PRESLocatorPingChannel *PRESLocatorPingChannel_new(PRESParticipant *participant,
                                                   COMMENDFacade *facade,
                                                   REDAExclusiveArea *readerGroupEA,
                                                   REDAExclusiveArea *writerGroupEA,
                                                   const PRESLocatorPingChannelProperty *property,
                                                   REDAWorker *worker)
{
    static const char *const context = "PRESLocatorPingChannel_new";
    PRESLocatorPingChannel *c = nullptr;
    // The teardown compares members with null or zero to learn how far creation came, so it
    // depends on the structure starting out zeroed.
    JIXOsapiHeap_allocateStructure(&c, PRESLocatorPingChannel);
    if (c == nullptr) {
        LOG_ERROR(context, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                  static_cast<int>(sizeof(PRESLocatorPingChannel)));
        return nullptr;
    }
    c->property = *property;
    c->participant = participant;
    PRESParticipant_getGuid(participant, &c->guid);
    c->facade = facade;
    // Must be set before the first use of fail below, because shutdown enters this area whatever
    // else has been made. The writer's group and the destination list share the same area.
    c->ea = writerGroupEA;
    c->readerGroupEA = readerGroupEA;
    c->pingListener.channel = c;
    c->checkListener.channel = c;
    // One way out for the failures that follow: shutdown undoes what was registered with the
    // participant, delete frees the memory. Both have to cope with a channel that stops at an
    // arbitrary step of this function.
    auto fail = [&](const char *what) {
        LOG_ERROR(context, &LOG_PLAIN_s, what);
        PRESLocatorPingChannel_shutdown(c, worker);
        PRESLocatorPingChannel_delete(c, worker);
        return nullptr;
    };
    if (!JIXNetioDestinationList_init(&c->destinationList, writerGroupEA)) {
        return fail("Failed to create locator ping destination list");
    }
    // Tells delete that the list was initialised. The list is embedded in the channel, so there is
    // no pointer to test instead.
    c->destinationListReady = 1;
    c->ownLocatorsLock = JIXOsapiSemaphore_new(JIX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
    if (c->ownLocatorsLock == nullptr) {
        return fail("Failed to create locator ping own locators lock");
    }
    // Type, topic, groups and endpoints are made in this order because each needs the one before:
    // the topic names the registered type, and the reader and writer are created from a group and
    // the topic.
    c->typePlugin = PRESLocatorPingMessagePlugin_new();
    if (c->typePlugin == nullptr) return fail("Failed to create locator ping type");
    int reason = PRES_RETCODE_ERROR;
    if (!PRESParticipant_registerType(participant, &reason, c->typePlugin,
                                      PRES_LOCATOR_PING_MESSAGE_TYPE_NAME, nullptr, worker)) {
        return fail("Failed to register locator ping type");
    }
    const PRESTopicProperty topicProperty = PRESTopicProperty_default();
    c->topic = PRESParticipant_createTopic(participant, &reason, nullptr,
                                           PRES_LOCATOR_PING_TOPIC_NAME,
                                           PRES_LOCATOR_PING_MESSAGE_TYPE_NAME,
                                           PRES_TOPIC_KIND_INTERNAL, &topicProperty, nullptr,
                                           ENTITY_LISTENER_MASK, worker);
    if (c->topic == nullptr) return fail("Failed to create locator ping topic");
    c->readerGroup =
        PRESParticipant_createBuiltinGroup(participant, property->serviceId, READER_GROUP_KIND, readerGroupEA, worker);
    if (c->readerGroup == nullptr) {
        LOG_ERROR(context, &LOG_GROUP_s, "reader");
        return fail("Failed to create locator ping reader");
    }
    // Reader and writer get separate groups, each under its own exclusive area.
    c->writerGroup =
        PRESParticipant_createBuiltinGroup(participant, property->serviceId, WRITER_GROUP_KIND, writerGroupEA, worker);
    if (c->writerGroup == nullptr) {
        LOG_ERROR(context, &LOG_GROUP_s, "writer");
        return fail("Failed to create locator ping writer");
    }
    if (!PRESLocatorPingReader_new(&c->reader, participant, c->readerGroup, c->topic, property,
                                   worker)) {
        return fail("Failed to create locator ping reader");
    }
    c->reader.channel = c;
    if (!PRESLocatorPingWriter_new(&c->writer, participant, c->writerGroup, writerGroupEA,
                                   c->topic, property, worker)) {
        return fail("Failed to create locator ping writer");
    }
    return c;
}

int PRESLocatorPingChannel_enable(PRESLocatorPingChannel *c, REDAWorker *worker)
{
    static const char *const context = "PRESLocatorPingChannel_enable";
    PRESParticipant *p = c->participant;
    // The callbacks are put in place before either chain is posted below, since an event may run
    // as soon as the generator has it.
    c->pingListener.base.onEvent = PRESLocatorPingEventGeneratorListener_onPingRemoteLocatorsEvent;
    c->checkListener.base.onEvent = PRESLocatorPingEventGeneratorListener_onCheckLocalLocatorsEvent;
    PRESService *service = PRESParticipant_getService(p, c->property.serviceId);
    if (service == nullptr) {
        LOG_ERROR(context, &LOG_NO_SERVICE_d, static_cast<int>(c->property.serviceId));
        return 0;
    }
    // The forwarder makes, fills and deletes the service request sample, so reachability lists
    // cannot be sent before this step has succeeded.
    c->forwarder = static_cast<PRESPsServiceBuiltinChannelForwarder *>(
        PRESPsService_getBuiltinChannelForwarder(reinterpret_cast<PRESPsService *>(service)));
    if (c->forwarder == nullptr) {
        LOG_ERROR(context, &JIX_LOG_GET_FAILURE_s, "builtin channel forwarder");
        return 0;
    }
    if (!PRESPsServiceBuiltinChannelForwarder_isValid(c->forwarder)) {
        LOG_ERROR(context, &JIX_LOG_GET_FAILURE_s, "builtin channel forwarder functions");
        return 0;
    }
    // The service request writer belongs to this same participant, so its GUID is the channel's
    // prefix with another object id. It must exist already: enable fails when the lookup finds
    // nothing.
    MIGRtpsGuid g = c->guid;
    g.objectId = PRES_SERVICE_REQUEST_WRITER_OID;
    int reason = PRES_RETCODE_ERROR;
    c->serviceRequestWriter = findWriter(service, g, worker);
    if (c->serviceRequestWriter == nullptr) {
        LOG_ERROR(context, &JIX_LOG_GET_FAILURE_s, "service request writer");
        return 0;
    }
    // Looked up only with authentication on. Without it the secure writer stays null, and a list
    // addressed to a peer marked secure would fail in sendLocatorList.
    if (PRESParticipant_isAuthenticationEnabled(p)) {
        g.objectId = PRES_SERVICE_REQUEST_SECURE_WRITER_OID;
        c->secureServiceRequestWriter = findWriter(service, g, worker);
        if (c->secureServiceRequestWriter == nullptr) {
            LOG_ERROR(context, &JIX_LOG_GET_FAILURE_s, "service request secure writer");
            return 0;
        }
    }
    // Made once and kept until shutdown, so calling enable again after a failure further down does
    // not create a second sample.
    if (c->serviceRequestSample == nullptr) {
        c->serviceRequestSample = c->forwarder->createSample(c->forwarder);
        if (c->serviceRequestSample == nullptr) {
            LOG_ERROR(context, &JIX_LOG_CREATION_FAILURE_s, "service request sample");
            return 0;
        }
    }
    // The topic is enabled before the groups, and the groups before their reader and writer. A
    // failure returns at once and undoes nothing here; the owner is expected to shut the channel
    // down.
    if (!PRESTopic_enable(c->topic, &reason, worker)) {
        LOG_ERROR(context, &LOG_PLAIN_s, "Failed to enable locator ping topic");
        return 0;
    }
    for (PRESGroup *group : {c->readerGroup, c->writerGroup}) {
        if (!PRESParticipant_enableBuiltinGroup(p, c->property.serviceId, group, worker)) {
            LOG_ERROR(context, &LOG_PLAIN_s, "Failed to create locator ping group");
            return 0;
        }
    }
    if (!PRESLocatorPingReader_enable(&c->reader, worker)) {
        LOG_ERROR(context, &LOG_PLAIN_s, "Failed to enable locator ping reader");
        return 0;
    }
    if (!PRESLocatorPingWriter_enable(&c->writer, worker)) {
        LOG_ERROR(context, &LOG_PLAIN_s, "Failed to enable locator ping writer");
        return 0;
    }
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, p->tableEA)) {
        LOG_ERROR(context, &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
        return 0;
    }
    // The mask is a shared property of the participant, hence the table's area around the change.
    // It is set only once reader and writer are enabled, so the bits do not appear for endpoints
    // that failed to start.
    p->property.discoverySettings.vendorBuiltinEndpointMask |= PRES_LOCATOR_PING_VENDOR_MASK;
    REDAWorker_leaveExclusiveArea(worker, nullptr, p->tableEA);
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, c->ea)) {
        LOG_ERROR(context, &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
        return 0;
    }
    // Changed inside the area but stored atomically, because removeRemoteParticipant reads the
    // flag, and the events read the epoch, without entering it.
    __atomic_store_n(&c->enabled, 1, __ATOMIC_RELEASE);
    // A fresh epoch outdates events left from an earlier run. Both chains posted below carry this
    // one number, so a single later increment stops them together.
    const int32_t epoch = __atomic_add_fetch(&c->pingEpoch, 1, __ATOMIC_ACQ_REL);
    REDAWorker_leaveExclusiveArea(worker, nullptr, c->ea);
    // An infinite period means the chain is not started at all. Pinging and checking are
    // independent: either may run without the other.
    if (c->property.pingPeriod.sec != JIX_NTP_TIME_SEC_INFINITE &&
        !postChain(c, &c->pingListener.base, c->property.pingPeriod, epoch, context)) {
        return 0;
    }
    if (c->property.checkPeriod.sec != JIX_NTP_TIME_SEC_INFINITE &&
        !postChain(c, &c->checkListener.base, c->property.checkPeriod, epoch, context)) {
        return 0;
    }
    /* Held from here until shut-down. */
    if (!PRESParticipant_setLocatorPingChannel(p, c, worker)) return 0;
    return 1;
}

int PRESLocatorPingChannel_shutdown(PRESLocatorPingChannel *c, REDAWorker *worker)
{
    static const char *const context = "PRESLocatorPingChannel_shutdown";
    PRESParticipant *p = c->participant;
    // The participant lets go of the channel before anything is taken apart. The test matters for
    // a channel that failed in creation or early in enable: it was not set there, and another
    // channel's entry must stay.
    if (p->locatorPingChannel == c) PRESParticipant_setLocatorPingChannel(p, nullptr, worker);
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, c->ea)) {
        LOG_ERROR(context, &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
        return 0;
    }
    __atomic_store_n(&c->enabled, 0, __ATOMIC_RELEASE);
    // Posted events are not cancelled; they find their epoch outdated when they run, do no work
    // and are not posted again. This has to come before the endpoints go, so that a later ping
    // event does not write through them.
    __atomic_add_fetch(&c->pingEpoch, 1, __ATOMIC_ACQ_REL);
    REDAWorker_leaveExclusiveArea(worker, nullptr, c->ea);
    // Taken apart in the reverse sense of creation: an endpoint goes before its group, and both
    // groups before the topic they use. Each failure returns 0 at once and leaves the rest
    // standing; groups, topic and sample that are already gone are skipped on a further call.
    if (!PRESLocatorPingReader_shutdown(&c->reader, worker)) return 0;
    // The group is left alone while the reader's endpoint still exists, and shutdown goes on with
    // the writer in that case.
    if (c->reader.endpoint == nullptr && !destroyGroup(p, &c->readerGroup, worker)) return 0;
    if (!PRESLocatorPingWriter_shutdown(&c->writer, worker)) return 0;
    if (!destroyGroup(p, &c->writerGroup, worker)) return 0;
    if (c->topic != nullptr) {
        int reason = PRES_RETCODE_ERROR;
        if (!PRESParticipant_destroyTopic(p, &reason, c->topic, worker)) {
            LOG_ERROR(context, &LOG_PLAIN_s, "Failed to destroy locator ping topic");
            return 0;
        }
        c->topic = nullptr;
    }
    // Remote endpoints are removed only while the participant is in the enabled state. They are
    // found by object id, so the ping writers and readers of all remote participants go, not those
    // of one peer.
    if (p->state == PRES_PARTICIPANT_STATE_ENABLED) {
        if (!PRESParticipant_removeRemoteEndpointsWithOid(p, PRES_LOCATOR_PING_WRITER_OID,
                                                          worker)) {
            LOG_ERROR(context, &LOG_REMOVE_REMOTE_s, "writer");
            return 0;
        }
        if (!PRESParticipant_removeRemoteEndpointsWithOid(p, PRES_LOCATOR_PING_READER_OID,
                                                          worker)) {
            LOG_ERROR(context, &LOG_REMOVE_REMOTE_s, "reader");
            return 0;
        }
    }
    // The sample goes back to the forwarder that made it. Clearing the pointer makes
    // sendLocatorList refuse from now on instead of using a freed sample.
    if (c->serviceRequestSample != nullptr && c->forwarder != nullptr) {
        c->forwarder->deleteSample(c->forwarder, c->serviceRequestSample);
        c->serviceRequestSample = nullptr;
    }
    return 1;
}

void PRESLocatorPingChannel_delete(PRESLocatorPingChannel *c, REDAWorker *)
{
    // Frees memory only and stops nothing, so shutdown must have run before it. Null is accepted.
    if (c == nullptr) return;
    PRESLocatorPingReader_delete(&c->reader);
    PRESLocatorPingWriter_delete(&c->writer);
    PRESLocatorPingMessagePlugin_delete(c->typePlugin);
    if (c->destinationListReady) JIXNetioDestinationList_finalize(&c->destinationList);
    if (c->ownLocators != nullptr) JIXOsapiHeap_freeArray(c->ownLocators);
    JIXOsapiSemaphore_delete(c->ownLocatorsLock);
    // Comes last, since reader, writer, destination list and listeners are parts of this one
    // block. An event still holding a listener address must not run after this.
    JIXOsapiHeap_freeStructure(c);
}

int PRESLocatorPingChannel_suspendPingI(PRESLocatorPingChannel *c)
{
    // The channel keeps no state of its own for this; whether pings are held back is known to the
    // writer alone. The event chains are not touched and keep coming.
    return PRESLocatorPingWriter_suspendPingI(&c->writer);
}

int PRESLocatorPingChannel_resumePingI(PRESLocatorPingChannel *c)
{
    return PRESLocatorPingWriter_resumePingI(&c->writer);
}

/* ========================================================================
 * Destinations */

int PRESLocatorPingChannel_addDestinations(PRESLocatorPingChannel *c,
                                           const JIXNetioLocator *locators, int32_t count,
                                           REDAWorker *worker)
{
    // An empty list is success and does not touch the destination list, so callers need not test
    // for empty policies.
    if (count <= 0) return 1;
    int changed = 0;
    /* All or none: the callers give back whole lists only. */
    if (!JIXNetioDestinationList_assertWhole(&c->destinationList, locators, count, &changed,
                                             worker)) {
        LOG_ERROR("PRESLocatorPingChannel_addDestinations", &LOG_PLAIN_s,
                  "Failed to assert destination locator");
        return 0;
    }
    return 1;
}

int PRESLocatorPingChannel_removeDestinations(PRESLocatorPingChannel *c,
                                              const JIXNetioLocator *locators, int32_t count,
                                              REDAWorker *worker)
{
    if (count <= 0) return 1;
    int changed = 0;
    // Gives back one reference for each listed locator. A destination that another peer or
    // endpoint also asserted therefore stays and goes on being pinged.
    if (!JIXNetioDestinationList_remove(&c->destinationList, locators, count, 0, &changed,
                                        worker)) {
        LOG_ERROR("PRESLocatorPingChannel_removeDestinations", &LOG_PLAIN_s,
                  "Failed to remove destination locator");
        return 0;
    }
    return 1;
}

// Moves the references from previous to next by the difference in copies. With previous {A, A, B}
// and next {A, C, C}, the first pass takes C twice (2 - 0) and skips A (1 - 2 is negative); the
// second gives back A once (2 - 1) and B once (1 - 0). Equal lists change nothing, so repeated
// announcements cost only comparisons.
int PRESLocatorPingChannel_updateDestinations(PRESLocatorPingChannel *c,
                                              const PRESLocatorQosPolicy *previous,
                                              const PRESLocatorQosPolicy *next,
                                              REDAWorker *worker)
{
    /* Each copy of a locator in a list holds one reference: a locator
     * listed twice before and once now gives one back. Each distinct
     * locator is handled at its first copy. The references gained are
     * taken first, since only taking one can fail (a new destination needs
     * memory): a failure gives back those taken so far, and the list holds
     * previous's references whole. */
    int32_t taken = 0; /* copies of next's locators, in list order, taken */
    // Walks next in the same order as the taking loop, so the count alone says where to stop. With
    // next {C, C, D}, an empty previous and a failure at D, taken is 2: C is removed twice, the
    // count reaches 0 and D is not touched.
    auto giveBackTaken = [&]() {
        for (int32_t i = 0; i < next->count && taken > 0; ++i) {
            const JIXNetioLocator &l = next->locators[i];
            // Skips a locator seen earlier in the list. Its whole difference was handled at the
            // first copy and would otherwise be given back twice.
            if (copiesOf(*next, l, i) != 0) continue;
            for (int32_t n = copiesOf(*next, l) - copiesOf(*previous, l); n > 0 && taken > 0;
                 --n, --taken) {
                PRESLocatorPingChannel_removeDestinations(c, &l, 1, worker);
            }
        }
        return 0;
    };
    for (int32_t i = 0; i < next->count; ++i) {
        const JIXNetioLocator &l = next->locators[i];
        if (copiesOf(*next, l, i) != 0) continue;
        // A zero or negative difference runs no turn: nothing is gained there, and a loss is left
        // for the second pass.
        for (int32_t n = copiesOf(*next, l) - copiesOf(*previous, l); n > 0; --n) {
            if (!PRESLocatorPingChannel_addDestinations(c, &l, 1, worker)) return giveBackTaken();
            ++taken;
        }
    }
    // Runs only after each gain has succeeded. A locator present in both lists keeps at least one
    // reference throughout, so it does not drop out of the destination list during the change.
    for (int32_t i = 0; i < previous->count; ++i) {
        const JIXNetioLocator &l = previous->locators[i];
        if (copiesOf(*previous, l, i) != 0) continue;
        for (int32_t n = copiesOf(*previous, l) - copiesOf(*next, l); n > 0; --n) {
            if (!PRESLocatorPingChannel_removeDestinations(c, &l, 1, worker)) return 0;
        }
    }
    return 1;
}

/* ========================================================================
 * Remote participants and endpoints */

namespace {

/* A participant's four lists, in the channel's order. */
struct FourLists {
    // Pointers into the property passed to listsOf, not copies: the result is valid only as long
    // as that property is.
    const PRESLocatorQosPolicy *lists[4];
    const char *names[4];
};

FourLists listsOf(const PRESParticipantProperty &p)
{
    // The order is relied on elsewhere: entry i of an old and a new property are compared with
    // each other, and names[i] labels the same list in the log.
    return {{&p.metatrafficMulticastLocators, &p.metatrafficUnicastLocators,
             &p.defaultMulticastLocators, &p.defaultUnicastLocators},
            {"metatraffic multicast", "metatraffic unicast", "default multicast",
             "default unicast"}};
}

/* The service's walks of its local readers and writers. */
struct ReaderWalk {
    using Property = PRESPsServiceReaderProperty;
    static constexpr const char *propertyText = "reader property";
    static PRESPsServiceIterator *start(PRESPsService *s, int *reason, REDAWorker *worker)
    {
        return PRESPsService_getLocalReaderIterator(s, reason, worker);
    }
    static PRESPsReader *next(PRESPsService *s, int *reason, PRESPsServiceIterator *it,
                              REDAWorker *worker)
    {
        return PRESPsService_getNextLocalReader(s, reason, nullptr, nullptr, it, worker);
    }
    static void finish(PRESPsService *s, PRESPsServiceIterator *it)
    {
        PRESPsService_returnLocalReaderIterator(s, it);
    }
    /* Peers ping a reader's multicast locators too. */
    static const PRESLocatorQosPolicy *pingedMulticast(const Property &p)
    {
        return &p.multicastLocators;
    }
};

struct WriterWalk {
    using Property = PRESPsServiceWriterProperty;
    static constexpr const char *propertyText = "writer property";
    static PRESPsServiceIterator *start(PRESPsService *s, int *reason, REDAWorker *worker)
    {
        return PRESPsService_getLocalWriterIterator(s, reason, worker);
    }
    static PRESPsWriter *next(PRESPsService *s, int *reason, PRESPsServiceIterator *it,
                              REDAWorker *worker)
    {
        return PRESPsService_getNextLocalWriter(s, reason, nullptr, nullptr, it, worker);
    }
    static void finish(PRESPsService *s, PRESPsServiceIterator *it)
    {
        PRESPsService_returnLocalWriterIterator(s, it);
    }
    // A null result tells the callback that a writer has no multicast list to offer.
    static const PRESLocatorQosPolicy *pingedMulticast(const Property &) { return nullptr; }
};

/* assertOwn(unicast locators, multicast locators peers ping or NULL) for
 * every endpoint of the walk, read through the service. Returns: false
 * when a property cannot be read (logged), assertOwn refuses or the walk
 * fails; the iterator is returned. */
template <typename Walk, typename AssertOwn>
bool eachOwnLocators(PRESPsService *ps, Walk, const char *context, const AssertOwn &assertOwn,
                     REDAWorker *worker)
{
    int reason = PRES_RETCODE_ERROR;
    PRESPsServiceIterator *it = Walk::start(ps, &reason, worker);
    // Nothing is held yet at this point, so this is the one exit that does not return an iterator.
    if (it == nullptr) return false;
    bool ok = true;
    while (ok) {
        auto *endpoint = Walk::next(ps, &reason, it, worker);
        if (endpoint == nullptr) {
            // A null endpoint means either the end of the walk or a failure; only the reason
            // separates them. Treating both as the end would let an incomplete walk pass as a full
            // set of locators.
            ok = reason == PRES_RETCODE_OK;
            break;
        }
        typename Walk::Property property;
        std::memset(&property, 0, sizeof property);
        if (!PRESPsService_getLocalEndpointProperty(ps, &property, endpoint, worker)) {
            LOG_ERROR(context, &JIX_LOG_ANY_FAILURE_s, Walk::propertyText);
            ok = false;
        } else {
            // The callback's refusal ends the loop like a failure, and control still reaches the
            // return of the iterator below.
            ok = assertOwn(property.unicastLocators, Walk::pingedMulticast(property));
        }
    }
    Walk::finish(ps, it);
    return ok;
}

void logPeer(const char *context, const MIGRtpsGuid *prefix)
{
    LOG_ERROR(context, &LOG_ASSERT_PEER_ddd, static_cast<int>(prefix->hostId),
              static_cast<int>(prefix->appId), static_cast<int>(prefix->instanceId));
}

}  // namespace

int PRESLocatorPingChannel_refreshOwnLocators(PRESLocatorPingChannel *c, REDAWorker *worker)
{
    static const char *const context = "PRESLocatorPingChannel_refreshOwnLocators";
    PRESService *service = PRESParticipant_getService(c->participant, c->property.serviceId);
    if (service == nullptr) {
        LOG_ERROR(context, &LOG_NO_SERVICE_d, static_cast<int>(c->property.serviceId));
        return 0;
    }
    // The new set is built in a local array without the mutex, so isOwnLocator can go on using the
    // old set during the walk of the service. Any failure frees the array and leaves the old set
    // in force.
    JIXNetioLocator *found = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
    auto keepList = [&](const PRESLocatorQosPolicy &list) {
        for (int32_t i = 0; i < list.count; ++i) {
            const JIXNetioLocator &l = list.locators[i];
            bool known = false;
            // Keeps each locator once, by comparing with those found so far. The cost grows with
            // the square of the number of distinct locators, which suits short lists.
            for (int32_t k = 0; !known && k < count; ++k) {
                known = JIXNetioLocator_compare(&found[k], &l) == 0;
            }
            if (known) continue;
            if (count == capacity) {
                // Room grows 8, 16, 32 and so on: the ninth distinct locator takes it from 8 to
                // 16. Capacity is updated only after the reallocation succeeded, so a failure
                // leaves array and count consistent for the cleanup.
                const int32_t grown = capacity == 0 ? 8 : 2 * capacity;
                if (JIXOsapiHeap_reallocateArray(&found, grown, JIXNetioLocator) == nullptr) {
                    LOG_ERROR(context, &JIX_LOG_MALLOC_FAILURE_d,
                              static_cast<unsigned long>(grown) * sizeof(JIXNetioLocator));
                    return false;
                }
                capacity = grown;
            }
            found[count++] = l;
        }
        return true;
    };
    auto keep = [&](const PRESLocatorDerivableQosPolicy &unicast,
                    const PRESLocatorQosPolicy *multicast) {
        // Derived unicast locators are left out because they are the participant's, which
        // isOwnLocator compares directly. A multicast list is taken whenever the walk supplies
        // one.
        return (unicast.derived || keepList(unicast.locators)) &&
               (multicast == nullptr || keepList(*multicast));
    };
    auto *ps = reinterpret_cast<PRESPsService *>(service);
    if (!eachOwnLocators(ps, ReaderWalk(), context, keep, worker) ||
        !eachOwnLocators(ps, WriterWalk(), context, keep, worker)) {
        if (found != nullptr) JIXOsapiHeap_freeArray(found);
        return 0;
    }
    if (JIXOsapiSemaphore_takeMutexI(c->ownLocatorsLock) != JIX_OSAPI_SEMAPHORE_STATUS_OK) {
        if (found != nullptr) JIXOsapiHeap_freeArray(found);
        return 0;
    }
    // Only the exchange of pointer and count happens under the mutex, and the old array is freed
    // after it is given back: a reader that holds the mutex sees a matching pair, and none can
    // still be using the old array. Without endpoint locators the set becomes null with count 0.
    JIXNetioLocator *old = c->ownLocators;
    c->ownLocators = found;
    c->ownLocatorCount = count;
    JIXOsapiSemaphore_giveMutexI(c->ownLocatorsLock);
    if (old != nullptr) JIXOsapiHeap_freeArray(old);
    return 1;
}

bool PRESLocatorPingChannel_isOwnLocator(PRESLocatorPingChannel *c, const JIXNetioLocator *locator)
{
    // The participant's own four lists are compared first and need no mutex of the channel; a
    // match there settles the question before the endpoint set is looked at.
    const FourLists participants = listsOf(c->participant->property);
    for (const PRESLocatorQosPolicy *list : participants.lists) {
        if (copiesOf(*list, *locator) != 0) return true;
    }
    if (JIXOsapiSemaphore_takeMutexI(c->ownLocatorsLock) != JIX_OSAPI_SEMAPHORE_STATUS_OK) {
        // If the mutex cannot be taken the locator counts as not own, so the answer may be false
        // for an endpoint's locator that is in the set.
        return false;
    }
    bool own = false;
    for (int32_t i = 0; !own && i < c->ownLocatorCount; ++i) {
        own = JIXNetioLocator_compare(&c->ownLocators[i], locator) == 0;
    }
    JIXOsapiSemaphore_giveMutexI(c->ownLocatorsLock);
    return own;
}

int PRESLocatorPingChannel_assertRemoteParticipant(PRESLocatorPingChannel *c,
                                                   const MIGRtpsGuid *prefix,
                                                   const PRESParticipantProperty *remote,
                                                   const PRESParticipantProperty *previous,
                                                   REDAWorker *worker)
{
    static const char *const context = "PRESLocatorPingChannel_assertRemoteParticipant";
    const FourLists now = listsOf(*remote);
    // For a peer that is already known only the destinations follow its new lists. Its records in
    // the table name this participant's locators, not the peer's, so a change on the peer's side
    // leaves them as they are.
    if (previous != nullptr) {
        const FourLists before = listsOf(*previous);
        for (int i = 0; i < 4; ++i) {
            if (PRESLocatorPingChannel_updateDestinations(c, before.lists[i], now.lists[i],
                                                          worker)) {
                continue;
            }
            LOG_ERROR(context, &LOG_UPDATE_LIST_s, now.names[i]);
            logPeer(context, prefix);
            /* A peer left holding part of its old and part of its new
             * locators would keep them so (its record holds the new ones,
             * which its next announcements no longer change): it gives
             * all of them back instead, the lists done so far with their
             * new locators, the failed one (whole again) and the rest with
             * their old ones, and is asserted as a new one again later. */
            for (int k = 0; k < 4; ++k) {
                // With a failure at i = 2, lists 0 and 1 are removed by their new contents and
                // lists 2 and 3 by their old ones, which is exactly what the peer holds references
                // for at that moment. Removing by the wrong version would take references that
                // belong to other peers.
                const PRESLocatorQosPolicy *held = k < i ? now.lists[k] : before.lists[k];
                PRESLocatorPingChannel_removeDestinations(c, held->locators, held->count, worker);
            }
            // With its records gone the peer is unknown to the table, so asserts made with
            // createIfMissing 0 do nothing for it until it is asserted anew.
            if (!PRESLocatorParticipantTable_removeLocatorPingRecordsByParticipant(
                    c->participant, prefix, worker)) {
                LOG_ERROR(context, &LOG_PLAIN_s, "Failed to remove locator ping record");
            }
            return 0;
        }
        return 1;
    }
    /* A failure gives back what the assertion made: the peer is asserted
     * as a new one again later, and would otherwise be counted twice. */
    int added = 0;
    // Relies on added counting complete lists: a list is added whole or not at all, so a failure
    // at the third list leaves added at 2 and gives back lists 0 and 1. After the loop it is 4,
    // and later failures give back all four.
    auto undo = [&]() {
        for (int i = 0; i < added; ++i) {
            PRESLocatorPingChannel_removeDestinations(c, now.lists[i]->locators,
                                                      now.lists[i]->count, worker);
        }
        if (!PRESLocatorParticipantTable_removeLocatorPingRecordsByParticipant(c->participant,
                                                                               prefix, worker)) {
            LOG_ERROR(context, &LOG_PLAIN_s, "Failed to remove locator ping record");
        }
        return 0;
    };
    for (; added < 4; ++added) {
        if (!PRESLocatorPingChannel_addDestinations(c, now.lists[added]->locators,
                                                    now.lists[added]->count, worker)) {
            logPeer(context, prefix);
            return undo();
        }
    }
    // The direction turns here. The peer's locators became destinations above; what goes into the
    // table are this participant's own locators under the peer's prefix, each starting as active
    // with the peer's lease.
    const FourLists own = listsOf(c->participant->property);
    const JIXNtpTime lease = remote->participantLivelinessLeaseDuration;
    /* A secure-capable peer's reachability goes by the secure service
     * request writer. */
    const int32_t secure = PRESParticipant_isRemoteParticipantSecureCapable(c->participant, remote);
    for (int i = 0; i < 4; ++i) {
        // createIfMissing is 1, as this is the place where a peer's records come into being. A
        // locator found in two of the lists is no conflict: the second assert merely refreshes the
        // first one's record.
        if (!PRESLocatorParticipantTable_assertLocatorList(c->participant, prefix,
                                                           own.lists[i]->locators,
                                                           own.lists[i]->count, &lease, secure, 1,
                                                           worker)) {
            LOG_ERROR(context, &LOG_PLAIN_s, "Failed to assert locator participant");
            return undo();
        }
    }
    PRESService *service = PRESParticipant_getService(c->participant, c->property.serviceId);
    if (service == nullptr) {
        LOG_ERROR(context, &LOG_NO_SERVICE_d, static_cast<int>(c->property.serviceId));
        return undo();
    }
    auto *ps = reinterpret_cast<PRESPsService *>(service);
    /* A local endpoint with unicast locators of its own is reached there:
     * the peer gets records of them too. */
    auto assertOwn = [&](const PRESLocatorDerivableQosPolicy &unicast,
                         const PRESLocatorQosPolicy *) {
        // Derived locators are the participant's and got their records in the loop above. The
        // multicast argument is unused here, so a reader's multicast locators get no record from
        // this step.
        if (unicast.derived) return true;
        if (PRESLocatorParticipantTable_assertLocatorList(
                c->participant, prefix, unicast.locators.locators, unicast.locators.count, &lease,
                secure, 1, worker)) {
            return true;
        }
        LOG_ERROR(context, &LOG_PLAIN_s, "Failed to assert locator participant");
        return false;
    };
    // Covers the readers first, then the writers. The undo below also drops records made before
    // the failure, because it removes by prefix and not by locator.
    if (!eachOwnLocators(ps, ReaderWalk(), context, assertOwn, worker) ||
        !eachOwnLocators(ps, WriterWalk(), context, assertOwn, worker)) {
        return undo();
    }
    /* The peer's pings may name those endpoints' locators from now on;
     * the records just made stand however the own set's refresh goes. */
    PRESLocatorPingChannel_refreshOwnLocators(c, worker);
    return 1;
}

int PRESLocatorPingChannel_removeRemoteParticipant(
    PRESLocatorPingChannel *c, const MIGRtpsGuid *prefix,
    const PRESLocatorQosPolicy *metatrafficMulticast,
    const PRESLocatorQosPolicy *metatrafficUnicast, const PRESLocatorQosPolicy *defaultMulticast,
    const PRESLocatorQosPolicy *defaultUnicast, REDAWorker *worker)
{
    for (const PRESLocatorQosPolicy *list :
         {metatrafficMulticast, metatrafficUnicast, defaultMulticast, defaultUnicast}) {
        // A null list is skipped. The lists passed must be those last asserted for the peer, since
        // each entry gives back one reference.
        if (list != nullptr &&
            !PRESLocatorPingChannel_removeDestinations(c, list->locators, list->count, worker)) {
            return 0;
        }
    }
    // Removes the records of this participant's locators kept for the peer. A failure is logged
    // but does not change the result, because the destinations have already been given back and
    // repeating the whole call would give them back twice.
    if (!PRESLocatorParticipantTable_removeLocatorPingRecordsByParticipant(c->participant, prefix,
                                                                           worker)) {
        LOG_ERROR("PRESLocatorPingChannel_removeRemoteParticipant", &LOG_PLAIN_s,
                  "Failed to remove locator ping record");
    }
    /* Nothing else ends the peer's instance in the reader. */
    if (__atomic_load_n(&c->enabled, __ATOMIC_ACQUIRE)) {
        PRESLocatorPingReader_removeRemoteParticipant(&c->reader, prefix, worker);
    }
    return 1;
}

int PRESLocatorPingChannel_assertRemoteEndpointDestinations(PRESLocatorPingChannel *c,
                                                            const MIGRtpsGuid *guid,
                                                            const void *property,
                                                            const void *previous,
                                                            REDAWorker *worker)
{
    static const char *const context = "PRESLocatorPingChannel_assertRemoteEndpointDestinations";
    // The low six bits of the object id tell the kind of entity, and the top two bits of that
    // octet are ignored: 0xC2 & 0x3F and 0x02 & 0x3F are both 2, a writer. Kinds other than the
    // listed writer and reader ones are refused before the untyped properties are touched.
    const uint32_t kind = guid->objectId & 0x3Fu;
    const bool isWriter = kind == 2 || kind == 3;
    if (!isWriter && !(kind == 4 || kind == 7 || kind == 0x3C || kind == 0x3D)) {
        LOG_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "unexpected RWType");
        return 0;
    }
    /* Only unicast locators of the endpoint's own count: derived ones
     * are its participant's, counted for the participant. An endpoint may
     * switch between the two from one announcement to the next. */
    PRESLocatorQosPolicy none;
    // Only the count is set. That is enough, because each loop over a list is bounded by its count
    // and the locator array is not read.
    none.count = 0;
    auto ownOf = [&](const PRESLocatorDerivableQosPolicy &u) -> const PRESLocatorQosPolicy * {
        // Replacing derived locators by the empty list makes a switch an ordinary difference: from
        // own to derived gives back the old ones, from derived to own takes the new ones.
        return u.derived ? &none : &u.locators;
    };
    /* The endpoint's lists, before (none for a new endpoint) and now. */
    const PRESLocatorQosPolicy *before[2] = {&none, &none};
    const PRESLocatorQosPolicy *after[2] = {&none, &none};
    const char *const names[2] = {isWriter ? "writer unicast" : "reader unicast",
                                  "reader multicast"};
    int lists = 1;
    if (isWriter) {
        // The property pointers are untyped and the kind from the GUID decides how they are read,
        // so the caller must pass the structure that fits the GUID. The same holds for previous,
        // which may be null for a new endpoint.
        const auto *w = static_cast<const PRESPsServiceRemoteWriterProperty *>(property);
        const auto *was = static_cast<const PRESPsServiceRemoteWriterProperty *>(previous);
        after[0] = ownOf(w->unicastLocator);
        if (was != nullptr) before[0] = ownOf(was->unicastLocator);
    } else {
        const auto *r = static_cast<const PRESPsServiceRemoteReaderProperty *>(property);
        const auto *was = static_cast<const PRESPsServiceRemoteReaderProperty *>(previous);
        after[0] = ownOf(r->unicastLocator);
        after[1] = &r->multicastLocator;
        if (was != nullptr) {
            before[0] = ownOf(was->unicastLocator);
            before[1] = &was->multicastLocator;
        }
        // Writers stay at one list. Their second entry remains the empty list and is not visited.
        lists = 2;
    }
    for (int i = 0; i < lists; ++i) {
        /* a list that fails holds its previous references whole */
        if (PRESLocatorPingChannel_updateDestinations(c, before[i], after[i], worker)) continue;
        LOG_ERROR(context, previous != nullptr ? &LOG_UPDATE_LIST_s : &LOG_PLAIN_s,
                  previous != nullptr ? names[i] : "Failed to assert destination locator");
        /* An endpoint left holding part of its old and part of its new
         * locators would keep them so: its record holds the new ones,
         * which its next announcements no longer change. It gives all of
         * them back instead (the lists done so far with their new
         * locators, the rest with their old ones), and the service asserts
         * it here again later as a new one. */
        for (int k = 0; k < lists; ++k) {
            // For a reader that fails at its multicast list, i is 1: the unicast list is given
            // back in its new form, the multicast list in its old one. A new endpoint has empty
            // old lists, so nothing extra is removed for it.
            const PRESLocatorQosPolicy *held = k < i ? after[k] : before[k];
            PRESLocatorPingChannel_removeDestinations(c, held->locators, held->count, worker);
        }
        return 0;
    }
    return 1;
}

int PRESLocatorPingChannel_removeRemoteEndpointDestinations(
    PRESLocatorPingChannel *c, const PRESLocatorDerivableQosPolicy *unicast,
    const PRESLocatorQosPolicy *multicast, REDAWorker *worker)
{
    // Mirrors the assert: derived locators took no reference for the endpoint, so removing them
    // here would take away the participant's own.
    if (!unicast->derived &&
        !PRESLocatorPingChannel_removeDestinations(c, unicast->locators.locators,
                                                   unicast->locators.count, worker)) {
        return 0;
    }
    // A null multicast list, as for a writer, is success. It is reached only when the unicast part
    // did not fail.
    return multicast == nullptr || PRESLocatorPingChannel_removeDestinations(
                                       c, multicast->locators, multicast->count, worker)
               ? 1
               : 0;
}

/* ========================================================================
 * Pinging */

int PRESLocatorPingChannel_pingRemoteLocators(PRESLocatorPingChannel *c, REDAWorker *worker)
{
    static const char *const context = "PRESLocatorPingChannel_pingRemoteLocators";
    // The destinations are copied during the iteration and written to afterwards, so the list is
    // not held while pings go through the writer. A destination removed in between may still get
    // one ping.
    JIXNetioLocator *targets = nullptr;
    int32_t count = 0;
    JIXNetioLocatorInlineListNode *first = nullptr;
    if (!JIXNetioDestinationList_startIteration(&c->destinationList, &first, worker)) {
        LOG_ERROR(context, &LOG_ITERATION_s, "start iteration");
        return 0;
    }
    int32_t size = 0;
    // A first pass counts the nodes so that the array is allocated once in the right size. Both
    // passes lie inside the same iteration, so the count still fits when the copying starts.
    for (REDAInlineListNode *n = first != nullptr ? &first->node : nullptr; n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        ++size;
    }
    // An empty list needs no memory and is not a failure: targets stays null, no ping is written
    // and the result is 1.
    bool copied = size == 0 || JIXOsapiHeap_allocateArray(&targets, size, JIXNetioLocator) != nullptr;
    for (REDAInlineListNode *n = first != nullptr ? &first->node : nullptr;
         copied && n != nullptr; n = REDAInlineListNode_getNext(n)) {
        // The cast back from the list node needs node to be the first member of the locator node.
        targets[count++] = reinterpret_cast<JIXNetioLocatorInlineListNode *>(n)->locator;
    }
    // Ended even when the allocation failed, because the iteration is open either way and must be
    // closed. The memory error is therefore logged only afterwards.
    if (!JIXNetioDestinationList_endIteration(&c->destinationList, worker)) {
        LOG_ERROR(context, &LOG_ITERATION_s, "end iteration");
        copied = false;
    } else if (!copied) {
        LOG_ERROR(context, &JIX_LOG_MALLOC_FAILURE_d,
                  static_cast<unsigned long>(size) * sizeof(JIXNetioLocator));
    }
    bool ok = copied;
    // The first failed write ends this round: the remaining destinations are not pinged until the
    // next event, which starts again from the head of the list.
    for (int32_t i = 0; ok && i < count; ++i) {
        PRESLocatorPingMessage m;
        // The ping names this participant as the sender and the locator it is aimed at, so the
        // receiver can tell which of its locators was reached.
        m.guid = c->guid;
        m.locator = targets[i];
        if (!PRESLocatorPingWriter_write(&c->writer, &m, worker)) {
            LOG_ERROR(context, &LOG_PLAIN_s, "Failed to write locator ping");
            ok = false;
        }
    }
    if (targets != nullptr) JIXOsapiHeap_freeArray(targets);
    return ok ? 1 : 0;
}

namespace {

/* The ping and check events: a stale epoch drops the event; otherwise
 * work runs and the event comes back one period later. */
int runChainEvent(const JIXEventGeneratorListener *listener, JIXNtpTime *newTime,
                  JIXNtpTime *newSnooze, const JIXNtpTime *now, const JIXNtpTime *snooze,
                  const void *storage, bool ping, REDAWorker *worker)
{
    PRESLocatorPingChannel *c = channelOf(listener);
    int32_t epoch = 0;
    // Copied out octet by octet because the storage has no promised alignment for an integer. It
    // matches the copy made when the chain was posted.
    std::memcpy(&epoch, storage, sizeof epoch);
    if (PRESParticipant_isStaleEpoch(epoch, __atomic_load_n(&c->pingEpoch, __ATOMIC_ACQUIRE))) {
        return 0;
    }
    // The result of the work is not looked at: a failed ping or check is logged by itself and the
    // chain goes on, so a passing shortage does not end it.
    if (ping) {
        PRESLocatorPingChannel_pingRemoteLocators(c, worker);
    } else {
        PRESLocatorPingChannel_checkLocalLocators(c, worker);
    }
    *newTime = JIXNtpTime_addSaturating(*now, ping ? c->property.pingPeriod
                                                   : c->property.checkPeriod);
    *newSnooze = *snooze;
    // Asks for the event to come again with the storage unchanged, so the epoch stays with the
    // chain. The next time is now plus the period: with a period of 5 seconds and now at 100 it is
    // 105.
    return 1;
}

}  // namespace

int PRESLocatorPingEventGeneratorListener_onPingRemoteLocatorsEvent(
    const JIXEventGeneratorListener *listener, JIXNtpTime *newTime, JIXNtpTime *newSnooze,
    const JIXNtpTime *now, const JIXNtpTime *, const JIXNtpTime *snooze, const void *storage,
    REDAWorker *worker)
{
    return runChainEvent(listener, newTime, newSnooze, now, snooze, storage, true, worker);
}

/* ========================================================================
 * Checking the own locators */

int PRESLocatorPingEventGeneratorListener_onCheckLocalLocatorsEvent(
    const JIXEventGeneratorListener *listener, JIXNtpTime *newTime, JIXNtpTime *newSnooze,
    const JIXNtpTime *now, const JIXNtpTime *, const JIXNtpTime *snooze, const void *storage,
    REDAWorker *worker)
{
    return runChainEvent(listener, newTime, newSnooze, now, snooze, storage, false, worker);
}

int PRESLocatorPingChannel_checkLocalLocators(PRESLocatorPingChannel *c, REDAWorker *worker)
{
    static const char *const context = "PRESLocatorPingChannel_checkLocalLocators";
    struct Group {
        // One peer's share of the walk: its prefix, which of the two writers serves it, whether
        // one of its records needs reporting, and its active locators. sent is filled in after the
        // walk and decides which records are marked again.
        MIGRtpsGuid prefix;
        int32_t secure;
        bool changed;
        bool sent;
        PRESLocatorPingLocatorList list;
    };
    /* The lists are sent after the walk: a send enters the service
     * request writer's areas, which must not nest in the table's lock. */
    Group *toSend = nullptr;
    int32_t sendCount = 0;
    int32_t sendCapacity = 0;
    bool ok = true;
    auto keep = [&](const Group &g) {
        // Stores the group by value, list included, as the walk reuses its own for the next peer.
        // Room grows 4, 8, 16; when memory runs out, ok turns false and the loop below stops.
        if (sendCount == sendCapacity) {
            const int32_t grown = sendCapacity == 0 ? 4 : 2 * sendCapacity;
            if (JIXOsapiHeap_reallocateArray(&toSend, grown, Group) == nullptr) {
                LOG_ERROR(context, &JIX_LOG_MALLOC_FAILURE_d,
                          static_cast<unsigned long>(grown) * sizeof(Group));
                ok = false;
                return;
            }
            sendCapacity = grown;
        }
        toSend[sendCount++] = g;
    };
    /* Endpoints made or gone since the last walk: pings of known peers
     * may name the new ones' locators. Before the table's lock, which
     * the walk of the service must not nest in. A failure keeps the
     * previous set (logged) and the check goes on. */
    PRESLocatorPingChannel_refreshOwnLocators(c, worker);
    PRESLocatorPingIterator it;
    if (!PRESLocatorParticipantTable_getIterator(c->participant, &it, worker)) {
        LOG_ERROR(context, &LOG_LOCAL_LIST_s, "get table iterator");
        return 0;
    }
    bool open = false;
    Group g = {};
    while (ok && PRESLocatorParticipantTable_getNextLocatorPing(c->participant, &it)) {
        // Reads the key as plain words, which requires hostId, appId and instanceId to be its
        // first three members in that order.
        const uint32_t *key = reinterpret_cast<const uint32_t *>(it.key);
        // The table keeps a peer's records next to each other, so a change of prefix closes the
        // group before it. Unordered records would split a peer into several groups with partial
        // lists.
        if (!open || key[0] != g.prefix.hostId || key[1] != g.prefix.appId ||
            key[2] != g.prefix.instanceId) {
            if (open && g.changed) keep(g);
            g = {};
            g.prefix = {key[0], key[1], key[2], 0};
            // Read from the first record only, since the records of one peer share the same
            // read-only contents.
            g.secure = it.readOnlyArea->secure;
            open = true;
        }
        PRESLocatorParticipantRW *rw = it.readWriteArea;
        if (rw->status == PRES_LOCATOR_PING_STATUS_ACTIVE) {
            // Expiry is judged per locator against the peer's lease. An expired record stays in
            // the table as inactive, so a later ping can make it active again, and clearing
            // announced makes the loss itself reportable.
            if (PRESParticipant_isLivelinessExpired(c->participant, &rw->timestamp,
                                                    &it.readOnlyArea->leaseDuration)) {
                rw->status = PRES_LOCATOR_PING_STATUS_INACTIVE;
                rw->announced = 0;
            } else if (g.list.count < PRES_LOCATOR_LIST_MAX) {
                // The list holds the peer's active locators, not just the changed ones, up to
                // PRES_LOCATOR_LIST_MAX. Example: A and B are active and reported, then A expires;
                // A marks the group as changed, and the list sent is {B}. If B expires too, an
                // empty list is sent.
                g.list.locators[g.list.count++] = rw->locator;
            }
        }
        // Marked as reported before the send has happened, because the record can be changed only
        // while the walk stands on it. The last part of this function takes the mark back when the
        // send fails.
        if (!rw->announced) {
            rw->announced = 1;
            g.changed = true;
        }
    }
    // The last peer has no following record to close its group, so it is kept here. open guards
    // against an empty table.
    if (ok && open && g.changed) keep(g);
    // Gives the table back before the first send, on a stopped walk too.
    PRESLocatorParticipantTable_returnIterator(c->participant, &it);
    /* Each peer's list goes on its own: one that cannot be sent keeps
     * none of the others back. */
    const bool walked = ok;
    // A walk that stopped early sends nothing, since its last group may be incomplete and would
    // report working locators as lost.
    for (int32_t i = 0; walked && i < sendCount; ++i) {
        toSend[i].sent = PRESLocatorPingChannel_sendLocatorList(
                             c, &toSend[i].prefix, toSend[i].secure, &toSend[i].list, worker) != 0;
        if (!toSend[i].sent) {
            LOG_ERROR(context, &LOG_LOCAL_LIST_s, "send message");
            ok = false;
        }
    }
    if (!ok) {
        /* The walk marked records reported whose lists did not go out:
         * those of each peer whose send failed, or of every peer when the
         * walk itself stopped. They are marked not yet reported again, so
         * that the next check sends those lists. */
        auto unsent = [&](const uint32_t *key) {
            // After a stopped walk each record counts as unsent, including ones that had been
            // reported earlier. The cost is one repeated list per peer; the gain is that no change
            // is lost.
            if (!walked) return true;
            for (int32_t i = 0; i < sendCount; ++i) {
                const MIGRtpsGuid &prefix = toSend[i].prefix;
                if (!toSend[i].sent && key[0] == prefix.hostId && key[1] == prefix.appId &&
                    key[2] == prefix.instanceId) {
                    return true;
                }
            }
            return false;
        };
        if (PRESLocatorParticipantTable_getIterator(c->participant, &it, worker)) {
            while (PRESLocatorParticipantTable_getNextLocatorPing(c->participant, &it)) {
                if (unsent(reinterpret_cast<const uint32_t *>(it.key))) {
                    // Touches only the announced mark, not status or timestamp, so the next check
                    // rebuilds the list from the state at that time and not from the one that
                    // failed to go out.
                    it.readWriteArea->announced = 0;
                }
            }
            PRESLocatorParticipantTable_returnIterator(c->participant, &it);
        }
    }
    if (toSend != nullptr) JIXOsapiHeap_freeArray(toSend);
    return ok ? 1 : 0;
}

int PRESLocatorPingChannel_sendLocatorList(PRESLocatorPingChannel *c, const MIGRtpsGuid *prefix,
                                           int32_t secure, const PRESLocatorPingLocatorList *list,
                                           REDAWorker *worker)
{
    static const char *const context = "PRESLocatorPingChannel_sendLocatorList";
    // Both are set in enable, and the sample is dropped at shutdown, so a call outside that span
    // ends here with an error.
    if (c->forwarder == nullptr || c->serviceRequestSample == nullptr) {
        LOG_ERROR(context, &LOG_PLAIN_s, "Failed to transform locator reachability sample");
        return 0;
    }
    const PRESLocatorReachabilityRequest request = {PRES_LOCATOR_PING_SERVICE_REQUEST_ID,
                                                    c->guid, list};
    // One sample serves all sends of the channel and is overwritten by each transformation, so two
    // calls must not overlap. The request itself only points to the caller's list, which has to
    // stay valid until this step is done.
    void *sample = c->serviceRequestSample;
    if (!c->forwarder->transformSampleFromPres(c->forwarder, &sample, &request)) {
        LOG_ERROR(context, &LOG_PLAIN_s, "Failed to transform locator reachability sample");
        return 0;
    }
    // Writer and reader id are chosen by the same flag and must stay paired: the secure writer
    // addresses the secure reader, the plain one the plain reader.
    PRESPsWriter *writer = secure ? c->secureServiceRequestWriter : c->serviceRequestWriter;
    const uint32_t readerOid =
        secure ? PRES_SERVICE_REQUEST_SECURE_READER_OID : PRES_SERVICE_REQUEST_READER_OID;
    /* The reader's GUID, each word most significant octet first. */
    const uint32_t words[4] = {prefix->hostId, prefix->appId, prefix->instanceId, readerOid};
    uint8_t target[16];
    for (int w = 0; w < 4; ++w) {
        for (int b = 0; b < 4; ++b) {
            // Shifts instead of a memory copy, so the result does not depend on the machine's byte
            // order: the word 0x01020304 is shifted by 24, 16, 8 and 0 and gives the octets 1, 2,
            // 3, 4.
            target[4 * w + b] = static_cast<uint8_t>(words[w] >> (24 - 8 * b));
        }
    }
    PRESInstanceHandle handle;
    // Starts empty and is filled by the registration below. params points to this local variable,
    // so it must live until the write has returned.
    std::memset(&handle, 0, sizeof handle);
    PRESWriteParams params;
    PRESWriteParams_initialize(&params);
    params.instanceHandle = &handle;
    // The order of the conditions matters: a null writer stops before it is used, and the write
    // runs only when the registration has supplied the handle it refers to. target directs the
    // sample to the one reader of this peer.
    const bool ok =
        writer != nullptr &&
        PRESPsWriter_registerInstance(writer, &handle, sample, nullptr, worker) &&
        PRESPsWriter_writeInternal(writer, nullptr, -1, target, nullptr, sample, &params, worker);
    if (!ok) LOG_ERROR(context, &LOG_PLAIN_s, "Failed to write locator reachability");
    return ok ? 1 : 0;
}

void PRESLocatorPingChannel_fakeSendLocatorList(void *, const PRESLocatorPingLocatorList *list)
{
    // Prints the list on standard output and sends nothing. The first argument is ignored, and an
    // empty list gives the heading alone.
    std::printf("LIST TO SEND:\n");
    for (int32_t i = 0; i < list->count; ++i) {
        const JIXNetioLocator &l = list->locators[i];
        std::printf("  kind %d port %u address", static_cast<int>(l.kind),
                    static_cast<unsigned>(l.port));
        // The address is printed octet by octet in decimal for its full length, whatever the
        // locator's kind.
        for (uint8_t octet : l.address) std::printf(" %u", static_cast<unsigned>(octet));
        std::printf("\n");
    }
}
