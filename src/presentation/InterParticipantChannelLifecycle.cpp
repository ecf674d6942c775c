/* The inter-participant liveliness channel's life cycle: creation of its
 * type, topics, groups and endpoints, enabling, shut-down and deletion
 * (InterParticipantChannel.h). */
#include "presentation/InterParticipantChannel.h"

#include "presentation/ParticipantBuiltinChannel.h"
#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantSecurity.h"
#include "presentation/ParticipantType.h"
#include "presentation/PresentationLog.h"
#include "presentation/PsServiceEndpoint.h"

#include "platform/Heap.h"
#include "platform/Log.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

// The _s suffix on a record's name tells that its format takes one string, so a call must pass
// exactly one argument after it.
const JIXLogMessageRecord LOG_PLAIN_s = {0x2175062, "%s\n"};
const JIXLogMessageRecord LOG_CREATE_TOPIC_s = {0x2175064, "Could not create %s topic\n"};
const JIXLogMessageRecord LOG_CREATE_ENDPOINT_s = {0x2175065,
                                                   "Could not create %s local endpoint\n"};
const JIXLogMessageRecord LOG_ENABLE_TOPIC_s = {0x2175066, "Enabling builtin %s topic failed\n"};
const JIXLogMessageRecord LOG_ENABLE_ENDPOINT_s = {0x2175067,
                                                   "Could not enable %s local endpoint\n"};
const JIXLogMessageRecord LOG_SET_LISTENER_s = {0x2175068,
                                                "Could not set %s local endpoint listener\n"};
const JIXLogMessageRecord LOG_DESTROY_ENDPOINT_s = {0x2175069,
                                                    "Could not destroy %s local endpoint\n"};
const JIXLogMessageRecord LOG_DESTROY_TOPIC_s = {0x217506A, "Could not destroy %s topic\n"};
const JIXLogMessageRecord LOG_BANG_s = {0x217506B, "!%s\n"};

/* Listener mask of the topics and groups: every status but the few the
 * channel has no use for. */
constexpr uint32_t ENTITY_LISTENER_MASK = 0x1EEFFF;
// Must match the slots that PRESInterParticipantReader_initializeListener fills: data-available is
// the sole callback set, so asking for another status here would name an empty slot.
constexpr uint32_t DATA_AVAILABLE_MASK = 0x80;
constexpr int32_t WRITER_GROUP_KIND = 0xC8;
constexpr int32_t READER_GROUP_KIND = 0xC9;

// CONTEXT is the function name shown in the log. The shared helpers below take it as a parameter,
// so a failure inside them is logged under the reader or writer function that called them.
#define LOG_ERROR(CONTEXT, ...)                                                          \
    PRESLog_logContext(JIX_LOG_BIT_EXCEPTION, PRES_SUBMODULE_MASK_LIVELINESS, (CONTEXT), \
                       __VA_ARGS__)

// The index convention of this file: 0 is the plain endpoint, 1 the secure one. The loops pass
// their counter straight in.
const char *sideName(int secure) { return secure ? "secure" : "non-secure"; }

// Does nothing, but gives the topic listener a callback to call: the topics are created with a
// listener mask that covers many statuses.
void onInconsistentTopic(PRESTopicListener *, PRESTopic *, const PRESInconsistentTopicStatus *,
                         REDAWorker *)
{
}


/* Destroys *endpoint of group (clearing its listener first when asked);
 * *endpoint is cleared once it is gone. */
bool destroyEndpoint(PRESParticipant *participant, int32_t serviceId, PRESGroup *group,
                     void **endpoint, bool clearListener, int secure, const char *context,
                     REDAWorker *worker)
{
    // NULL means never created or already destroyed. Counting it as success lets shutdown run on a
    // half-built side and run again after an earlier attempt.
    if (*endpoint == nullptr) return true;
    // The listener lives inside the channel's reader record, so it is detached before the reader
    // goes; otherwise a data-available callback could still reach a record about to be zeroed. If
    // detaching fails the reader is kept, and the pointer with it, so a later shutdown can try
    // again.
    if (clearListener && !PRESParticipant_setBuiltinEndpointListener(participant, serviceId,
                                                                     *endpoint, nullptr, 0,
                                                                     worker)) {
        LOG_ERROR(context, &LOG_SET_LISTENER_s, sideName(secure));
        return false;
    }
    // On failure *endpoint keeps its value, which also tells the caller that the group is still in
    // use.
    if (!PRESParticipant_destroyBuiltinEndpoint(participant, serviceId, group, *endpoint,
                                                worker)) {
        LOG_ERROR(context, &LOG_DESTROY_ENDPOINT_s, sideName(secure));
        return false;
    }
    *endpoint = nullptr;
    return true;
}

// Same contract as destroyEndpoint: NULL is success, and the pointer is cleared once the group is
// really gone. The caller must have destroyed the group's endpoints first.
bool destroyGroup(PRESParticipant *participant, PRESGroup **group, const char *context,
                  REDAWorker *worker)
{
    if (*group == nullptr) return true;
    // Required as an output by the call; its value is not looked at, since the return value alone
    // decides.
    int reason = PRES_RETCODE_ERROR;
    if (!PRESParticipant_destroyGroup(participant, &reason, *group, worker)) {
        LOG_ERROR(context, &LOG_PLAIN_s, "Could not destroy local group");
        return false;
    }
    *group = nullptr;
    return true;
}

/* The reader property's one entry, "PRESInterParticipantDataMaxLength",
 * in storage of its own (freed by the caller). */
struct DataLengthProperty {
    PRESProperty entry;
    // Holds the name and the value one after the other, each with its terminating zero; entry
    // points into it, so the structure must not be moved or copied while in use.
    char strings[96];
};

/* What one side's endpoints are made with. */
struct SideSettings {
    // Indexed like the topics and out arrays of createEndpoints, so the three must keep the same
    // order.
    uint32_t oids[2]; /* non-secure, secure */
    // Untyped because readers and writers have different property types; createEndpoints passes it
    // on without reading it.
    const void *property;
    const void *listener;
    uint32_t listenerMask;
    // Points into the same object as property, so writing through it changes what the next
    // endpoint is created with.
    uint32_t *securityMask; /* the property's attribute word */
};

/* Creates the endpoint of each topic given (non-secure, secure) into out.
 * Returns: false at the first failure (logged). */
bool createEndpoints(PRESParticipant *participant, PRESGroup *group, PRESTopic *const topics[2],
                     const SideSettings &side, void **out[2], const char *context,
                     REDAWorker *worker)
{
    // The order matters: the plain endpoint must be made before the secure turn changes the shared
    // property, or it would carry the secure endpoint's attributes as well.
    for (int secure = 0; secure < 2; ++secure) {
        // Without authentication the secure topic is NULL, so the secure endpoint is skipped and
        // its slot in the record stays NULL, which is how the rest of the file recognizes an
        // absent endpoint.
        if (topics[secure] == nullptr) continue;
        /* Only the secure endpoint is protected, and only when the
         * participant protects liveliness: it is made after the plain one
         * from the same property. */
        if (secure && PRESParticipant_isLivelinessProtected(participant)) {
            *side.securityMask = PRES_BUILTIN_PROTECTED_SECURITY_ATTRIBUTES;
        }
        int reason = PRES_RETCODE_ERROR;
        *out[secure] = PRESParticipant_createLocalEndpoint(
            participant, &reason, nullptr, group, topics[secure], side.oids[secure],
            side.property, side.listener, side.listenerMask, worker);
        // An endpoint made in an earlier turn is left in out. The caller undoes it by running its
        // side's shutdown.
        if (*out[secure] == nullptr) {
            LOG_ERROR(context, &LOG_CREATE_ENDPOINT_s, sideName(secure));
            return false;
        }
    }
    return true;
}

}  // namespace

/* ========================================================================
 * Reader and writer sides */

int PRESInterParticipantReader_new(PRESInterParticipantReader *r, PRESParticipant *participant,
                                   REDAExclusiveArea *groupEA, PRESTopic *topic,
                                   PRESTopic *secureTopic,
                                   const PRESInterParticipantProperty *property,
                                   REDAWorker *worker)
{
    static const char *const context = "PRESInterParticipantReader_new";
    // Zeroing comes first because the failure paths call shutdown, which takes every non-NULL
    // pointer for something to destroy. It also wipes the participant pointer that
    // PRESInterParticipant_new had stored, hence the assignments that follow, and it has to
    // precede the filling of the listener.
    std::memset(r, 0, sizeof *r);
    PRESInterParticipantReader_initializeListener(r);
    r->participant = participant;
    r->groupEA = groupEA;
    r->serviceId = property->serviceId;
    r->group = PRESParticipant_createBuiltinGroup(participant, property->serviceId, READER_GROUP_KIND, groupEA, worker);
    // Nothing exists yet at this point, so there is nothing to shut down, unlike in the later
    // failure paths.
    if (r->group == nullptr) {
        LOG_ERROR(context, &LOG_PLAIN_s, "Could not create group");
        return 0;
    }
    // Taken from the heap for the time of the creation calls; p points into it, so it may be freed
    // only after createEndpoints returns.
    DataLengthProperty *storage = nullptr;
    JIXOsapiHeap_allocateStructure(&storage, DataLengthProperty);
    if (storage == nullptr) {
        LOG_ERROR(context, &JIX_LOG_CREATION_FAILURE_s, "property buffer");
        PRESInterParticipantReader_shutdown(r, worker);
        return 0;
    }
    // Lays out both strings back to back. With the 33-character name
    // "PRESInterParticipantDataMaxLength" and a dataMaxLength of 256, the name takes bytes 0 to 32
    // and its zero byte 33, and the value "256" starts at byte 34. Even the longest 32-bit number,
    // 11 characters with its sign, ends well inside the 96 bytes.
    const int nameLength = std::snprintf(storage->strings, sizeof storage->strings, "%s",
                                         PRES_INTER_PARTICIPANT_DATA_MAX_LENGTH_PROPERTY);
    char *value = storage->strings + nameLength + 1;
    const int valueLength =
        std::snprintf(value, sizeof storage->strings - static_cast<size_t>(nameLength) - 1, "%d",
                      static_cast<int>(property->dataMaxLength));
    storage->entry.name = storage->strings;
    storage->entry.value = value;
    storage->entry.propagate = 0;

    PRESPsServiceReaderProperty p;
    // Has to come before the property list and groupNotNotified are set, because it fills the
    // whole structure, starting from the defaults.
    PRESInterParticipantReader_fillProperty(&p, property);
    p.propertyList.maximum = 1;
    p.propertyList.length = 1;
    p.propertyList.entries = &storage->entry;
    p.propertyList.stringCapacity = sizeof storage->strings;
    // Counts both terminating zeros: for the 33-character name and the value "256" this is 33 + 3
    // + 2 = 38 bytes used out of a capacity of 96.
    p.propertyList.stringUsed = static_cast<uint32_t>(nameLength + valueLength + 2);
    p.propertyList.stringSpace = storage->strings;
    /* The group has no listener but asks for data on readers, which would
     * end the cascade there: the readers' data available is their own. */
    p.groupNotNotified = 1;

    // Slot 1 is NULL without authentication, and this alone decides whether a secure reader is
    // made.
    PRESTopic *const topics[2] = {topic, secureTopic};
    // Passing the addresses of the record's fields lets one helper store both readers and writers.
    // Endpoints land in the record as soon as they are made, so a failure halfway leaves shutdown
    // with an exact account.
    void **out[2] = {reinterpret_cast<void **>(&r->reader),
                     reinterpret_cast<void **>(&r->secureReader)};
    // The listener is the one inside the record, not a copy: the callback finds its record from
    // the listener's address.
    const SideSettings side = {{PRES_INTER_PARTICIPANT_READER_OID,
                            PRES_INTER_PARTICIPANT_SECURE_READER_OID},
                           &p, &r->listener, DATA_AVAILABLE_MASK, &p.securityAttributeMask};
    const bool ok = createEndpoints(participant, r->group, topics, side, out, context, worker);
    // Freed on success and failure alike, before the result is examined.
    JIXOsapiHeap_freeStructure(storage);
    // Destroys a plain reader that was made before the secure one failed, then the group.
    if (!ok) PRESInterParticipantReader_shutdown(r, worker);
    return ok ? 1 : 0;
}

int PRESInterParticipantWriter_new(PRESInterParticipantWriter *w, PRESParticipant *participant,
                                   REDAExclusiveArea *groupEA, PRESTopic *topic,
                                   PRESTopic *secureTopic,
                                   const PRESInterParticipantProperty *property,
                                   REDAWorker *worker)
{
    static const char *const context = "PRESInterParticipantWriter_new";
    // As on the reader side, zeroed first so that a shutdown after a partial creation sees NULL
    // for what was not made.
    std::memset(w, 0, sizeof *w);
    w->participant = participant;
    w->groupEA = groupEA;
    w->serviceId = property->serviceId;
    w->group = PRESParticipant_createBuiltinGroup(participant, property->serviceId, WRITER_GROUP_KIND, groupEA, worker);
    if (w->group == nullptr) {
        LOG_ERROR(context, &LOG_PLAIN_s, "Could not create group");
        return 0;
    }
    PRESPsServiceWriterProperty p;
    PRESInterParticipantWriter_fillProperty(&p, property);
    PRESTopic *const topics[2] = {topic, secureTopic};
    void **out[2] = {reinterpret_cast<void **>(&w->writer),
                     reinterpret_cast<void **>(&w->secureWriter)};
    // Writers have no listener, so the mask is 0 too; this is also why their shutdown has none to
    // clear.
    const SideSettings side = {{PRES_INTER_PARTICIPANT_WRITER_OID,
                            PRES_INTER_PARTICIPANT_SECURE_WRITER_OID},
                           &p, nullptr, 0, &p.securityAttributeMask};
    const bool ok = createEndpoints(participant, w->group, topics, side, out, context, worker);
    // Takes back the group and a plain writer that may already exist.
    if (!ok) PRESInterParticipantWriter_shutdown(w, worker);
    return ok ? 1 : 0;
}

namespace {

/* The group, then each endpoint that exists. */
bool enableSide(PRESParticipant *participant, int32_t serviceId, PRESGroup *group,
                void *const endpoints[2], const char *context, REDAWorker *worker)
{
    // A NULL group is an error here, though a NULL endpoint is not: a side without a group was
    // never created. The group is enabled before the endpoints it contains.
    if (group == nullptr ||
        !PRESParticipant_enableBuiltinGroup(participant, serviceId, group, worker)) {
        LOG_ERROR(context, &LOG_PLAIN_s, "Could not enable local group");
        return false;
    }
    for (int secure = 0; secure < 2; ++secure) {
        if (endpoints[secure] == nullptr) continue;
        if (!PRESParticipant_enableBuiltinEndpoint(participant, serviceId, endpoints[secure],
                                                   worker)) {
            // Stops at the first failure. What was already enabled stays so until the side is shut
            // down.
            LOG_ERROR(context, &LOG_ENABLE_ENDPOINT_s, sideName(secure));
            return false;
        }
    }
    return true;
}

}  // namespace

int PRESInterParticipantReader_enable(PRESInterParticipantReader *r, REDAWorker *worker)
{
    // Copies of the pointers are enough here, since enabling does not change the record; shutdown
    // passes the fields' addresses instead, because it clears them.
    void *const endpoints[2] = {r->reader, r->secureReader};
    return enableSide(r->participant, r->serviceId, r->group, endpoints, "PRESInterParticipantReader_enable", worker) ? 1 : 0;
}

int PRESInterParticipantWriter_enable(PRESInterParticipantWriter *w, REDAWorker *worker)
{
    void *const endpoints[2] = {w->writer, w->secureWriter};
    return enableSide(w->participant, w->serviceId, w->group, endpoints, "PRESInterParticipantWriter_enable", worker) ? 1 : 0;
}

namespace {

/* Each endpoint (its listener cleared first for readers), then the group
 * once both went. */
bool shutdownSide(PRESParticipant *participant, int32_t serviceId, PRESGroup **group,
                  void **endpoints[2], bool readers, const char *context, REDAWorker *worker)
{
    bool ok = true;
    for (int secure = 0; secure < 2; ++secure) {
        // The call stands to the left of && ok so that it runs even after a failure: if the plain
        // endpoint cannot be destroyed, the secure one is still tried, and the result stays false.
        ok = destroyEndpoint(participant, serviceId, *group, endpoints[secure], readers, secure,
                             context, worker) && ok;
    }
    /* A group with endpoints left cannot go. */
    return ok && destroyGroup(participant, group, context, worker);
}

}  // namespace

int PRESInterParticipantReader_shutdown(PRESInterParticipantReader *r, REDAWorker *worker)
{
    // Addresses of the fields, so that each reader that goes is cleared in the record and a
    // repeated shutdown skips it.
    void **endpoints[2] = {reinterpret_cast<void **>(&r->reader),
                           reinterpret_cast<void **>(&r->secureReader)};
    return shutdownSide(r->participant, r->serviceId, &r->group, endpoints, true,
                        "PRESInterParticipantReader_shutdown", worker) ? 1 : 0;
}

int PRESInterParticipantWriter_shutdown(PRESInterParticipantWriter *w, REDAWorker *worker)
{
    void **endpoints[2] = {reinterpret_cast<void **>(&w->writer),
                           reinterpret_cast<void **>(&w->secureWriter)};
    // The false argument skips the listener step, as the writers were created without one.
    return shutdownSide(w->participant, w->serviceId, &w->group, endpoints, false,
                        "PRESInterParticipantWriter_shutdown", worker) ? 1 : 0;
}

void PRESInterParticipantReader_delete(PRESInterParticipantReader *r)
{
    // Drops the pointers without destroying anything, so shutdown has to come first: it needs them
    // to find the endpoints and the group.
    if (r != nullptr) std::memset(r, 0, sizeof *r);
}

void PRESInterParticipantWriter_delete(PRESInterParticipantWriter *w)
{
    if (w != nullptr) std::memset(w, 0, sizeof *w);
}

/* ========================================================================
 * The channel */

namespace {

/* Everything built so far goes, as far as the service lets it. */
void releaseChannel(PRESInterParticipant *c, REDAWorker *worker)
{
    // Works at any stage of creation: shutdown skips what is still NULL, and a channel not yet
    // registered with the participant skips the unregistering. The order is fixed, as delete frees
    // the record that shutdown reads.
    PRESInterParticipant_shutdown(c, worker);
    PRESInterParticipant_delete(c);
}

}  // namespace

// Builds in dependency order: type plug-in, type, topics, then the reader and writer sides that
// use the topics. Each failure after the allocation goes through releaseChannel, so the caller
// gets either a complete channel or NULL.
PRESInterParticipant *PRESInterParticipant_new(PRESParticipant *participant,
                                               COMMENDFacade *facade,
                                               REDAExclusiveArea *readerGroupEA,
                                               REDAExclusiveArea *writerGroupEA,
                                               const PRESInterParticipantProperty *property,
                                               REDAWorker *worker)
{
    static const char *const context = "PRESInterParticipant_new";
    // Decides the number of topics, and through them the secure endpoints: with no secure topic,
    // neither side makes one.
    const bool authentication = PRESParticipant_isAuthenticationEnabled(participant) != 0;
    MIGRtpsGuid guid;
    PRESParticipant_getGuid(participant, &guid);
    PRESInterParticipant *c = nullptr;
    JIXOsapiHeap_allocateStructure(&c, PRESInterParticipant);
    if (c == nullptr) {
        LOG_ERROR(context, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                  static_cast<int>(sizeof(PRESInterParticipant)));
        return nullptr;
    }
    // The whole property is copied first, then the prefix is overwritten; in the other order the
    // caller's prefix would win.
    c->property = *property;
    c->property.guidPrefix[0] = guid.hostId;
    c->property.guidPrefix[1] = guid.appId;
    c->property.guidPrefix[2] = guid.instanceId;
    c->participant = participant;
    c->facade = facade;
    c->reader.participant = participant;
    c->writer.participant = participant;
    c->topicListener.onInconsistentTopic = onInconsistentTopic;
    // Done before the first step that can fail, because releaseChannel leads to a shutdown that
    // bumps the epochs.
    PRESInterParticipant_initializeEvents(c);

    c->typePlugin = PRESInterParticipantDataTypePlugin_new();
    if (c->typePlugin == nullptr) {
        LOG_ERROR(context, &LOG_PLAIN_s, "Could not create type plugin");
        releaseChannel(c, worker);
        return nullptr;
    }
    int reason = PRES_RETCODE_ERROR;
    // The topics below name their type by this same string, so it must be registered before they
    // are created.
    if (!PRESParticipant_registerType(participant, &reason, c->typePlugin,
                                      PRES_INTER_PARTICIPANT_TYPE_NAME, nullptr, worker)) {
        LOG_ERROR(context, &LOG_PLAIN_s, "Could not register type");
        releaseChannel(c, worker);
        return nullptr;
    }
    const PRESTopicProperty topicProperty = PRESTopicProperty_default();
    // One turn without authentication, two with it. The topic goes into the channel at once, so
    // that a failure on the second turn releases the first.
    for (int secure = 0; secure < (authentication ? 2 : 1); ++secure) {
        const char *name =
            secure ? PRES_INTER_PARTICIPANT_SECURE_TOPIC_NAME : PRES_INTER_PARTICIPANT_TOPIC_NAME;
        PRESTopic *t = PRESParticipant_createTopic(
            participant, &reason, nullptr, name, PRES_INTER_PARTICIPANT_TYPE_NAME,
            PRES_TOPIC_KIND_INTERNAL, &topicProperty, &c->topicListener, ENTITY_LISTENER_MASK,
            worker);
        if (t == nullptr) {
            LOG_ERROR(context, &LOG_CREATE_TOPIC_s, name);
            releaseChannel(c, worker);
            return nullptr;
        }
        (secure ? c->secureTopic : c->topic) = t;
    }
    // Receives the channel's own copy of the property, in which the prefix is already filled in.
    // On failure the reader side has shut itself down; the second pass through releaseChannel
    // skips what was cleared and tries again what could not be destroyed.
    if (!PRESInterParticipantReader_new(&c->reader, participant, readerGroupEA, c->topic,
                                        c->secureTopic, &c->property, worker)) {
        LOG_ERROR(context, &JIX_LOG_CREATION_FAILURE_s, "reader");
        releaseChannel(c, worker);
        return nullptr;
    }
    // If this fails, the finished reader side is taken down too by releaseChannel.
    if (!PRESInterParticipantWriter_new(&c->writer, participant, writerGroupEA, c->topic,
                                        c->secureTopic, &c->property, worker)) {
        LOG_ERROR(context, &JIX_LOG_CREATION_FAILURE_s, "writer");
        releaseChannel(c, worker);
        return nullptr;
    }
    return c;
}

int PRESInterParticipant_enable(PRESInterParticipant *c, REDAWorker *worker)
{
    static const char *const context = "PRESInterParticipant_enable";
    // Sets both rates back to infinite and both epochs to zero, so a rate given before enabling is
    // lost. No chain may be pending here: one posted with epoch 1 would count as live again once
    // the next rate change raised the epoch from 0 to 1.
    PRESInterParticipant_initializeEvents(c);
    // Topics are enabled before the endpoints that use them. A failure in any step of this
    // function returns at once and leaves the earlier steps in effect;
    // PRESInterParticipant_shutdown is what takes them down.
    for (PRESTopic *t : {c->topic, c->secureTopic}) {
        if (t == nullptr) continue;
        int reason = PRES_RETCODE_ERROR;
        if (!PRESTopic_enable(t, &reason, worker)) {
            LOG_ERROR(context, &LOG_ENABLE_TOPIC_s,
                      t == c->topic ? PRES_INTER_PARTICIPANT_TOPIC_NAME
                                    : PRES_INTER_PARTICIPANT_SECURE_TOPIC_NAME);
            return 0;
        }
    }
    if (!PRESInterParticipantReader_enable(&c->reader, worker)) {
        LOG_ERROR(context, &LOG_PLAIN_s, "Enabling builtin liveliness reader(s) failed");
        return 0;
    }
    if (!PRESInterParticipantWriter_enable(&c->writer, worker)) {
        LOG_ERROR(context, &LOG_PLAIN_s, "Enabling builtin liveliness writer(s) failed");
        return 0;
    }
    PRESParticipant *p = c->participant;
    // Built from the endpoints that exist: with the plain pair alone it is 0x400 | 0x800 = 0xC00,
    // and with the secure pair as well 0x300C00.
    const uint32_t mask = PRESInterParticipantReader_getEndpointMask(&c->reader) |
                          PRESInterParticipantWriter_getEndpointMask(&c->writer);
    // The area is left again before the channel is registered, so it is held just for the update
    // of the mask.
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, p->tableEA)) {
        LOG_ERROR(context, &LOG_BANG_s, "take semaphore");
        return 0;
    }
    // ORed in, not assigned, because the mask also carries the bits of the participant's other
    // builtin endpoints.
    p->property.builtinEndpointMask |= mask;
    REDAWorker_leaveExclusiveArea(worker, nullptr, p->tableEA);
    // Comes last, so the participant does not hold a channel whose writers are not yet enabled.
    if (!PRESParticipant_setInterParticipantChannel(p, c, worker)) {
        LOG_ERROR(context, &LOG_BANG_s, "set participant's inter participant channel");
        return 0;
    }
    return 1;
}

int PRESInterParticipant_shutdown(PRESInterParticipant *c, REDAWorker *worker)
{
    static const char *const context = "PRESInterParticipant_shutdown";
    PRESParticipant *p = c->participant;
    // The comparison skips this step for a channel that never got as far as registering, and
    // leaves another channel's registration alone. If unregistering fails, nothing is torn down,
    // since the participant still points to this channel.
    if (p->interParticipantChannel == c &&
        !PRESParticipant_setInterParticipantChannel(p, nullptr, worker)) {
        LOG_ERROR(context, &LOG_BANG_s, "unset participant's inter participant channel");
        return 0;
    }
    // Has to precede the destruction of the writers: a chain that falls due later then finds its
    // epoch outdated and drops itself instead of writing.
    PRESInterParticipant_orphanEvents(c);
    // From here on a failure is remembered, not returned, so that each remaining step is still
    // tried.
    bool ok = PRESInterParticipantReader_shutdown(&c->reader, worker) != 0;
    // The shutdown call is evaluated before ok, so the writers go even when the reader side
    // failed.
    ok = PRESInterParticipantWriter_shutdown(&c->writer, worker) != 0 && ok;
    // Topics go after both sides, because the endpoints were created on them. One that cannot be
    // destroyed keeps its pointer, and a further shutdown tries it again.
    for (PRESTopic **t : {&c->topic, &c->secureTopic}) {
        if (*t == nullptr) continue;
        int reason = PRES_RETCODE_ERROR;
        if (!PRESParticipant_destroyTopic(p, &reason, *t, worker)) {
            LOG_ERROR(context, &LOG_DESTROY_TOPIC_s,
                      t == &c->topic ? PRES_INTER_PARTICIPANT_TOPIC_NAME
                                     : PRES_INTER_PARTICIPANT_SECURE_TOPIC_NAME);
            ok = false;
        } else {
            *t = nullptr;
        }
    }
    // In a participant in another state this step is skipped and does not affect the result.
    if (p->state == PRES_PARTICIPANT_STATE_ENABLED) {
        // The remote writers go first, then the remote readers; a failure with the first id does
        // not keep the second from being tried.
        for (uint32_t oid : {PRES_INTER_PARTICIPANT_WRITER_OID, PRES_INTER_PARTICIPANT_READER_OID}) {
            if (!PRESParticipant_removeRemoteEndpointsWithOid(p, oid, worker)) {
                LOG_ERROR(context, &LOG_PLAIN_s, "Could not remove remote endpoints");
                ok = false;
            }
        }
    }
    return ok ? 1 : 0;
}

void PRESInterParticipant_delete(PRESInterParticipant *c)
{
    // The null check must stay ahead of the lines below, which take addresses inside the channel.
    if (c == nullptr) return;
    PRESInterParticipantReader_delete(&c->reader);
    PRESInterParticipantWriter_delete(&c->writer);
    // Frees the channel's own plug-in record. It may be NULL here, when creation failed at the
    // plug-in itself.
    PRESInterParticipantDataPlugin_delete(c->typePlugin);
    JIXOsapiHeap_freeStructure(c);
}

void PRESInterParticipant_finalizePlugin() {}
