/* The endpoint discovery handles: remote writers and readers an EDP
 * asserts, removes and unregisters, singly, by participant and by cookie,
 * kept in step between "DISC_RemoteWriters"/"DISC_RemoteReaders" and the
 * presentation participant's services.
 *
 * Design notes.
 *  1. The kind's table is locked through the manager's cursor for the
 *     whole operation; records change inside _tableEA.
 *  2. The property handed to the presentation participant is a zero-filled
 *     remote writer or reader property whose members up to the security
 *     attributes are a copy of the announcement body: the two share that
 *     layout, which the static assertions below hold to.
 *  3. Builtin-topic samples go through the builtin-topic readers' sample
 *     insertion (DISCPluginManager_addBuiltinTopicSample, shared with the
 *     participant handles), with the source the plug-in passed; a refused
 *     sample is logged and the operation goes on. They take the internal
 *     clock as current time and the external one as reception time; log
 *     lines print the external clock.
 *  4. An EDP that unregisters an endpoint no longer asserts it: its nodes
 *     of the record leave every cookie of that EDP (but the one a walk by
 *     cookie holds open, which returns its node itself). Endpoint records
 *     name no node, so the EDP's cookies of the kind are searched; left
 *     there, a later removal by such a cookie would remove an endpoint
 *     that only other EDPs still assert.
 *  5. A builtin-topic reader shows a remote endpoint once the presentation
 *     participant has taken it and the kind's table holds its record: an
 *     assertion adds its data sample after both, so an endpoint refused or
 *     ignored, or one whose record could not be made, never appears there
 *     (an endpoint detector that retries a failed assertion would otherwise
 *     show it appearing and going with every retry), and a known endpoint
 *     refused keeps showing what was last taken.
 *  6. The last unregistration of an endpoint is undone when the
 *     presentation participant fails it: the endpoint stays asserted by
 *     the EDP, in its cookie and in the builtin topic, as it stays in the
 *     presentation participant, so that the next unregistration (an
 *     endpoint detector retrying the kept one) unregisters it there. Left
 *     unasserted, the next one would only find it not asserted, and the
 *     endpoint would stay matched until its participant goes. */
#include "discovery/PluginManager.h"

#include "discovery/DiscBuiltinTopicPublicationDataPlugin.h"
#include "discovery/DiscBuiltinTopicSubscriptionDataPlugin.h"
#include "discovery/DiscLog.h"

#include "datastruct/OrderedDataType.h"
#include "datastruct/RedaLog.h"
#include "datastruct/buffer.h"
#include "presentation/ParticipantEndpoint.h"
#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceRemoteEndpoint.h"
#include "presentation/PsServiceSelfAssertion.h"
#include "presentation/RemoteParticipant.h"
#include "reliability/Facade.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

// The records here that go through DISCPluginManager_logGuid must take exactly one %s, because
// that function passes the GUID text and nothing else; a second conversion would read an argument
// that was never given. The end of the name tells the argument a record wants: _s a string, _d an
// int.
const JIXLogMessageRecord DISC_LOG_PLUGGABLE_OWN_ENTITY_s = {
    0x20c1020, "plugin asserting participant's own entity (ignored): %s\n"};
const JIXLogMessageRecord DISC_LOG_PLUGGABLE_PARTICIPANT_OF_ENDPOINT_UNKNOWN_s = {
    0x20c1021, "remote participant of remote endpoint not previously asserted: %s\n"};
const JIXLogMessageRecord DISC_LOG_PLUGGABLE_ENDPOINT_DISCOVERED_s = {
    0x20c1022, "plugin discovered/updated remote endpoint: %s\n"};
const JIXLogMessageRecord DISC_LOG_PLUGGABLE_ASSERT_ENDPOINT_FAILURE_s = {
    0x20c1023, "!assert remote endpoint: %s\n"};
const JIXLogMessageRecord DISC_LOG_PLUGGABLE_COOKIE_ASSERT_FAILURE_s = {
    0x20c1024, "could not assert remote entity with cookie: %s\n"};
const JIXLogMessageRecord DISC_LOG_PLUGGABLE_ENDPOINT_NOT_ASSERTED_s = {
    0x20c1025, "remote endpoint not previously asserted by plugin: %s\n"};
const JIXLogMessageRecord DISC_LOG_PLUGGABLE_REMOVE_ENDPOINT_FAILURE_s = {
    0x20c1026, "!remove remote endpoint: %s\n"};
const JIXLogMessageRecord DISC_LOG_PLUGGABLE_ENDPOINT_DISPOSED_s = {
    0x20c1027, "plugin discovered disposed remote endpoint: %s\n"};
const JIXLogMessageRecord DISC_LOG_PLUGGABLE_ENDPOINT_NOT_KNOWN_s = {
    0x20c1028, "remote endpoint not known by plugin: %s\n"};
const JIXLogMessageRecord DISC_LOG_PLUGGABLE_UNREGISTER_ENDPOINT_FAILURE_s = {
    0x20c1029, "!unregister remote endpoint: %s\n"};
const JIXLogMessageRecord DISC_LOG_PLUGGABLE_ENDPOINT_UNREGISTERED_s = {
    0x20c102a, "plugin unregistered remote endpoint: %s\n"};
const JIXLogMessageRecord DISC_LOG_PLUGGABLE_ENDPOINT_FULLY_UNREGISTERED_s = {
    0x20c102b, "fully unregistered remote endpoint: %s\n"};
const JIXLogMessageRecord DISC_LOG_PLUGGABLE_ENTITY_UNREGISTERED_s = {
    0x20c102c, "remote entity unregistered: %s\n"};
// Prints the text it is given and nothing more: byCookieKind picks the whole sentence, for removal
// or for unregistration, so one record serves both.
const JIXLogMessageRecord DISC_LOG_PLUGGABLE_BY_COOKIE_FAILURE_s = {0x20c102d, "%s\n"};
const JIXLogMessageRecord DISC_LOG_PLUGGABLE_REMOVING_BY_COOKIE_d = {
    0x20c102e, "plugin removing %d remote entities by cookie\n"};
const JIXLogMessageRecord DISC_LOG_PLUGGABLE_UNREGISTERING_BY_COOKIE_d = {
    0x20c102f, "plugin unregistering %d remote entities by cookie\n"};
// Its string is a table's name or a general word for the endpoints, not a GUID, so it is logged
// directly and not through logGuid.
const JIXLogMessageRecord DISC_LOG_PLUGGABLE_REMOVE_RECORD_FAILURE_s = {0x20c1030,
                                                                        "!remove record %s\n"};

/* Design note 2. */
#define SAME_MEMBER(A, B, M)                                                          \
    static_assert(offsetof(A, M) == offsetof(B, M) && sizeof(A::M) == sizeof(B::M), \
                  "the property shares the announcement's layout: " #M)
// Offset and size of the member are compared at compile time. A member moved or resized on one
// side alone stops the build, where the memcpy in the assert functions would otherwise put its
// bytes into a neighbouring member.
#define SAME_WRITER(M) SAME_MEMBER(DISCBuiltinTopicPublicationParameter, PRESPsServiceRemoteWriterProperty, M)
#define SAME_READER(M) SAME_MEMBER(DISCBuiltinTopicSubscriptionParameter, PRESPsServiceRemoteReaderProperty, M)
// A member added to the publication body and its property needs a line in this list to be covered.
// channelCount has none because it does not come from the announcement:
// DISCEndpointDiscoveryPlugin_assertRemoteWriter computes it after the copy.
SAME_WRITER(unicastLocator); SAME_WRITER(topic); SAME_WRITER(typeName); SAME_WRITER(groupOid);
SAME_WRITER(typeCode); SAME_WRITER(typeObject); SAME_WRITER(typeId);
SAME_WRITER(reliabilityQosPolicy); SAME_WRITER(expectsAck); SAME_WRITER(sendQueueSize);
SAME_WRITER(maxSampleSerializedSize); SAME_WRITER(strength); SAME_WRITER(persistence);
SAME_WRITER(livelinessQosPolicy); SAME_WRITER(durabilityQosPolicy);
SAME_WRITER(durabilityServiceQosPolicy); SAME_WRITER(ownershipQosPolicy);
SAME_WRITER(presentationQosPolicy); SAME_WRITER(destinationOrderQosPolicy);
SAME_WRITER(destinationOrderScope); SAME_WRITER(sourceTimestampTolerance);
SAME_WRITER(deadlineQosPolicy); SAME_WRITER(latencyBudgetQosPolicy); SAME_WRITER(lifespanQosPolicy);
SAME_WRITER(userDataQosPolicy); SAME_WRITER(groupDataQosPolicy); SAME_WRITER(topicDataQosPolicy);
SAME_WRITER(partitionQosPolicy); SAME_WRITER(locatorFilterQosProperty);
SAME_WRITER(propertyQosPolicy); SAME_WRITER(virtualGuid); SAME_WRITER(groupVirtualGuid);
SAME_WRITER(serviceQosPolicy); SAME_WRITER(protocolVersion); SAME_WRITER(vendorId);
SAME_WRITER(productVersion); SAME_WRITER(isIncompatible); SAME_WRITER(disableAcks);
SAME_WRITER(publicationName); SAME_WRITER(topicQueryPublicationProperty);
SAME_WRITER(securityAttributes);
SAME_READER(unicastLocator); SAME_READER(multicastLocator); SAME_READER(topic);
SAME_READER(typeName); SAME_READER(groupOid); SAME_READER(expectsInlineQos); SAME_READER(typeCode);
SAME_READER(typeObject); SAME_READER(typeId); SAME_READER(durabilityQosPolicy);
SAME_READER(reliabilityQosPolicy); SAME_READER(recvQueueSize); SAME_READER(minimumSeparation);
SAME_READER(livelinessQosPolicy); SAME_READER(ownershipQosPolicy);
SAME_READER(presentationQosPolicy); SAME_READER(destinationOrderQosPolicy);
SAME_READER(destinationOrderScope); SAME_READER(sourceTimestampTolerance);
SAME_READER(deadlineQosPolicy); SAME_READER(latencyBudgetQosPolicy);
SAME_READER(userDataQosPolicy); SAME_READER(groupDataQosPolicy); SAME_READER(topicDataQosPolicy);
SAME_READER(partitionQosPolicy); SAME_READER(contentFilterProperty);
SAME_READER(propertyQosPolicy); SAME_READER(virtualGuid); SAME_READER(serviceQosPolicy);
SAME_READER(protocolVersion); SAME_READER(vendorId); SAME_READER(productVersion);
SAME_READER(isIncompatible); SAME_READER(disableAcks); SAME_READER(expectsVirtualHB);
SAME_READER(subscriptionName); SAME_READER(typeConsistency); SAME_READER(securityAttributes);
// The last member of the list for readers; together with the size check that follows, it pins the
// layout up to the end of the structure.
SAME_READER(_propertyChangeEpoch);
// Equal sizes mean that the copy in DISCEndpointDiscoveryPlugin_assertRemoteReader fills the
// property to its last byte. The writer side has no such assertion, since its property also holds
// the computed channelCount.
static_assert(sizeof(DISCBuiltinTopicSubscriptionParameter) ==
                  sizeof(PRESPsServiceRemoteReaderProperty),
              "the reader property is the announcement body");

// Starts the worker's cursor on a table and locks the table through it. The result is either a
// started and locked cursor, which the caller must give to REDACursor_finish on every path, or
// null with the failure already logged, in which case there is nothing to finish.
REDACursor *DISCPluginManager_startLockedCursor(REDACursorPerWorker *perWorker, const char *table,
                                                const char *context, REDAWorker *worker)
{
    REDACursor *c = nullptr;
    // A null perWorker is handled like a cursor that does not start: the short-circuit keeps it
    // from reaching the start call, and the caller gets null.
    if (perWorker == nullptr ||
        !REDACursorPerWorker_assertAndStartCursorFnc(perWorker, &c, nullptr, worker)) {
        DISCLog_manager(JIX_LOG_BIT_EXCEPTION, context, &REDA_LOG_CURSOR_START_FAILURE_s, table);
        return nullptr;
    }
    if (!REDACursor_lockTable(c, nullptr)) {
        DISCLog_manager(JIX_LOG_BIT_EXCEPTION, context, &REDA_LOG_CURSOR_LOCK_TABLE_FAILURE_s,
                        table);
        // The cursor has been started by now, so it must be finished here; the null that is
        // returned leaves the caller no way to do it.
        REDACursor_finish(c);
        return nullptr;
    }
    return c;
}

// Finds the cookie record a handle refers to and opens its read-write area. On success the caller
// holds both the area and the cursor in cursorOut, and ends them in that order, with
// REDACursor_finishReadWriteArea and then REDACursor_finish, as byCookie does. On failure the
// cursor is finished here and cursorOut is left unwritten, so it must not be used.
DISCCookieRW *DISCPluginManager_openCookieRecord(DISCPluginManager *m,
                                                 const DISCCookieHandle *handle,
                                                 REDACursor **cursorOut, const char *context,
                                                 REDAWorker *worker)
{
    const char *cookies = DISC_PLUGIN_MANAGER_TABLE_NAME_COOKIES;
    REDACursor *c = DISCPluginManager_startLockedCursor(m->_cookieCursors[0], cookies, context,
                                                       worker);
    if (c == nullptr) return nullptr;
    // The handle holds a weak reference, not a pointer, so a handle whose record can no longer be
    // reached ends here with a logged failure and null.
    if (!REDACursor_gotoWeakReference(c, nullptr, &handle->_cookieRecord)) {
        DISCLog_manager(JIX_LOG_BIT_EXCEPTION, context, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, cookies);
        REDACursor_finish(c);
        return nullptr;
    }
    auto *rw = static_cast<DISCCookieRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
    if (rw == nullptr) {
        DISCLog_manager(JIX_LOG_BIT_EXCEPTION, context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, cookies);
        REDACursor_finish(c);
        return nullptr;
    }
    *cursorOut = c;
    return rw;
}

// Takes a node out of a cookie's list and gives its buffer back to the pool. The node must be in
// the list passed, and the node after it must be read before the call, because the links are wiped
// with the rest.
void DISCPluginManager_returnCookieNode(DISCPluginManager *m, REDAInlineList *list,
                                        DISCAssertedEntity *node)
{
    // Unlinking has to come before the memset: the removal needs the node's links to join its
    // neighbours, and the memset clears them.
    REDAInlineList_removeNodeEA(list, &node->node);
    std::memset(node, 0, sizeof *node);
    REDAFastBufferPool_returnBuffer(m->_cookieAssertedEntitiesPool, node);
}

// Tells whether a cookie handle was made for another plug-in, and logs it if so. A null handle is
// not foreign, since an assertion may come without a cookie; a caller that needs a handle must
// test for null itself, as byCookieKind does.
bool DISCPluginManager_isForeignCookie(const void *plugin, const DISCCookieHandle *handle,
                                       const char *context)
{
    if (handle == nullptr || handle->_plugin == plugin) return false;
    DISCLog_manager(JIX_LOG_BIT_EXCEPTION, context, &DISC_LOG_PLUGGABLE_BAD_PARAMETER_s,
                    "cookieHandle->_plugin");
    return true;
}

// Logs one GUID under the given record and, if time is not null, a second line with the time.
void DISCPluginManager_logGuid(int level, const char *context, const JIXLogMessageRecord &record,
                               const MIGRtpsGuid *guid, const JIXNtpTime *time)
{
    // The mask is tested before the GUID is formatted, so a level that is switched off costs no
    // string conversion on the assertion and removal paths.
    if (!(DISCLog_g_instrumentationMask & level)) return;
    DISCGuidText text(guid);
    DISCLog_manager(level, context, &record, text.text);
    if (time != nullptr) DISCPluginManager_logTime(*time, level);
}

// Announces a walk by cookie with the number of entities in the list, then the time. The count is
// taken before the walk, so it also includes nodes whose endpoint record has gone in the meantime.
void DISCPluginManager_logByCookie(bool remove, int32_t count, const JIXNtpTime &time,
                                   const char *context)
{
    if (!(DISCLog_g_instrumentationMask & JIX_LOG_BIT_REMOTE)) return;
    DISCLog_manager(JIX_LOG_BIT_REMOTE, context,
                    remove ? &DISC_LOG_PLUGGABLE_REMOVING_BY_COOKIE_d
                           : &DISC_LOG_PLUGGABLE_UNREGISTERING_BY_COOKIE_d,
                    static_cast<int>(count));
    DISCPluginManager_logTime(time, JIX_LOG_BIT_REMOTE);
}

// Formats a GUID into the object's own text member, so the text lives as long as the object and
// needs no release. Keep the object alive across the log call that uses it.
DISCGuidText::DISCGuidText(const MIGRtpsGuid *guid)
{
    REDABuffer buffer = {static_cast<int32_t>(sizeof text), text};
    // When the conversion fails the text becomes an empty string, so a log line can still print it
    // with %s and does not run into uninitialised characters.
    if (REDAOrderedDataType_toStringQuadInt(guid, &buffer) == nullptr) text[0] = '\0';
}

// Gives the time shown in log lines. The external clock is preferred and the internal one is the
// fallback; with no facade or no clock at all the result is 0 seconds and 0 fraction, and not an
// error.
JIXNtpTime DISCPluginManager_getTime(const DISCPluginManager *m)
{
    JIXNtpTime t = {0, 0};
    if (m->_facade == nullptr) return t;
    JIXClock *clock =
        m->_facade->externalClock != nullptr ? m->_facade->externalClock : m->_facade->clock;
    if (clock != nullptr) clock->getTime(clock, &t);
    return t;
}

// Puts one sample into the builtin-topic reader of a kind. data may be null, as it is for dispose
// and unregister samples, where the key hash alone says which endpoint is meant. Nothing is
// returned: callers go on whether or not the sample was taken.
void DISCPluginManager_addBuiltinTopicSample(DISCPluginManager *m, uint32_t topicKind,
                                             const void *data, const MIGRtpsGuid *guid,
                                             const DISCSourceInfo *source, int32_t sampleKind,
                                             const char *context, REDAWorker *worker)
{
    PRESPsReader *reader = m->_builtinTopicReaders[topicKind];
    // A reader that does not exist or is not enabled gets no sample, and this is not logged as a
    // failure. Nothing is stored here for a later enabling.
    if (reader == nullptr || reader->state != PRES_PS_ENTITY_STATE_ENABLED) return;
    uint8_t keyHash[16];
    const uint32_t words[4] = {guid->hostId, guid->appId, guid->instanceId, guid->objectId};
    for (int i = 0; i < 4; ++i) {
        for (int b = 0; b < 4; ++b) {
            // Writes each word most significant byte first, whatever the byte order of the host.
            // For hostId 0x01020304, i is 0 and the shifts 24, 16, 8 and 0 give keyHash[0..3] = 01
            // 02 03 04; objectId fills keyHash[12..15]. A plain memcpy of the words would give
            // another key on a little-endian machine.
            keyHash[4 * i + b] = static_cast<uint8_t>(words[i] >> (24 - 8 * b));
        }
    }
    const MIGRtpsGuid none = {0, 0, 0, 0};
    // Without a source the sample carries the all-zero GUID, so the pointer given to the reader is
    // never null.
    const MIGRtpsGuid *sourceGuid = source != nullptr ? &source->sourceGuid : &none;
    // A source timestamp of 0 seconds and 0 fraction counts as not given and is passed as null,
    // the same as when there is no source. One nonzero part is enough to make it count: sec 0 with
    // frac 1 is passed on.
    const JIXNtpTime *sourceTimestamp =
        source != nullptr && (source->timestamp.sec != 0 || source->timestamp.frac != 0)
            ? &source->timestamp
            : nullptr;
    /* the current time from the internal clock, the reception time from
     * the external one (the internal one when there is no other) */
    JIXNtpTime now = {0, 0};
    JIXNtpTime reception = {0, 0};
    if (m->_facade != nullptr && m->_facade->clock != nullptr) {
        m->_facade->clock->getTime(m->_facade->clock, &now);
        // Preset from the internal clock, so that reception holds a usable time when the next test
        // finds no separate external clock.
        reception = now;
    }
    // The clock is read again only if it is a different one. When both pointers name the same
    // clock, reception and now stay exactly equal, which two readings would not ensure.
    if (m->_facade != nullptr && m->_facade->externalClock != nullptr &&
        m->_facade->externalClock != m->_facade->clock) {
        m->_facade->externalClock->getTime(m->_facade->externalClock, &reception);
    }
    if (!PRESPsReader_addSample(reader, m->_builtinTopicTransforms[topicKind], data, sourceGuid,
                                keyHash, sourceTimestamp, sampleKind, &reception, &now, worker)) {
        DISCLog_manager(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_ADD_FAILURE_s, "sample");
    }
}

void DISCPluginManager_logTime(const JIXNtpTime &t, int level)
{
    DISCLog_manager(level, "DISCPluginManager", &JIX_LOG_TIMESTAMP_xX,
                    static_cast<unsigned>(t.sec), static_cast<unsigned>(t.frac));
}

namespace {

// Stores a failure reason if the caller wants one; a null pointer is allowed and used when a whole
// participant's records are removed. The functions here store the general error on entry and
// refine it later, so the value means something only when the return value is 0. After a success
// it may still hold the error.
void setReason(int *failReason, int reason)
{
    if (failReason != nullptr) *failReason = reason;
}

// For failures whose text is not a GUID, such as table names; failure() below is the counterpart
// for GUIDs.
#define LOG_ERROR(CONTEXT, ...) DISCLog_manager(JIX_LOG_BIT_EXCEPTION, (CONTEXT), __VA_ARGS__)

// Reports normal progress at the remote level, with the time if t is not null.
void status(const char *context, const JIXLogMessageRecord &record, const MIGRtpsGuid *guid,
            const JIXNtpTime *t)
{
    DISCPluginManager_logGuid(JIX_LOG_BIT_REMOTE, context, record, guid, t);
}

// Reports an error about one GUID at the exception level, without a time. A failure is often
// logged twice, once by the inner step and once by the outer function, each under its own context.
void failure(const char *context, const JIXLogMessageRecord &record, const MIGRtpsGuid *guid)
{
    DISCPluginManager_logGuid(JIX_LOG_BIT_EXCEPTION, context, record, guid, nullptr);
}

// What the shared steps need to know about writers or readers. kind is also an index: it selects
// the list inside a cookie and the builtin-topic reader in the manager, so its value must stay in
// step with both arrays.
struct Table {
    uint32_t kind;
    const char *name;
    REDACursorPerWorker *cursor;
};

// Maps a kind to its table. Whatever is not the publication kind gets the reader table, so callers
// must pass one of the two kinds only.
Table tableOf(const DISCPluginManager *m, uint32_t kind)
{
    if (kind == DISC_BUILTIN_TOPIC_KIND_PUBLICATION) {
        return {kind, DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_WRITERS, m->_remoteWriterCursor};
    }
    return {kind, DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_READERS, m->_remoteReaderCursor};
}

REDACursor *startLocked(REDACursorPerWorker *perWorker, const char *table, const char *context,
                        REDAWorker *worker)
{
    return DISCPluginManager_startLockedCursor(perWorker, table, context, worker);
}

// Compares the three words that endpoints share with their participant and leaves out objectId.
// The endpoint {1, 2, 3, 0x102} therefore matches the prefix 1, 2, 3 of its participant.
bool samePrefix(const MIGRtpsGuid &a, uint32_t host, uint32_t app, uint32_t instance)
{
    return a.hostId == host && a.appId == app && a.instanceId == instance;
}

/* Design note 3: a sample of sampleKind for the builtin topic of
 * endpoint kind. */
void addBuiltinSample(DISCPluginManager *m, uint32_t kind, const void *data,
                      const MIGRtpsGuid *guid, const DISCSourceInfo *source, int32_t sampleKind,
                      const char *context, REDAWorker *worker)
{
    // Tests one bit of the lowest byte: an objectId ending in 0xc2 has it set and is skipped, one
    // ending in 0x02 goes on.
    if (guid->objectId & 0x80u) return; /* builtin endpoints never reach the builtin topics */
    DISCPluginManager_addBuiltinTopicSample(m, kind, data, guid, source, sampleKind, context,
                                            worker);
}

bool isForeignCookie(const DISCEndpointDiscoveryPlugin *h, const DISCCookieHandle *cookie,
                     const char *context)
{
    return DISCPluginManager_isForeignCookie(h, cookie, context);
}

// The cookie cursor used by the normal operations. releaseCookieNodesOf takes the one at index 1
// instead, because it can run while a walk by cookie still holds the cursor at index 0 open on a
// record.
constexpr int COOKIE_CURSOR = 0;

/* Takes out of the presentation participant an endpoint it was just told
 * of when the kind's table got no record of it: no unregistration or
 * removal would reach it again. Its builtin topic never showed it (design
 * note 5). */
void withdrawUnrecorded(DISCEndpointDiscoveryPlugin *h, const MIGRtpsGuid &guid,
                        const char *context, REDAWorker *worker)
{
    // Starts as a general error, so that a refusal which sets no reason is logged. An endpoint the
    // presentation participant does not know is the state wanted here, hence the silence on
    // PRES_RETCODE_NOT_FOUND.
    int reason = PRES_RETCODE_ERROR;
    if (!PRESParticipant_removeRemoteEndpoint(h->_manager->_participant, &reason,
                                              static_cast<int32_t>(h->_serviceId), &guid, worker) &&
        reason != PRES_RETCODE_NOT_FOUND) {
        failure(context, DISC_LOG_PLUGGABLE_REMOVE_ENDPOINT_FAILURE_s, &guid);
    }
}

/* The shared assertion step. cursor: the kind's, locked. */
int assertRemoteEndpoint(DISCEndpointDiscoveryPlugin *h, int *failReason, const Table &table,
                         REDACursor *cursor, const MIGRtpsGuid &participantKey,
                         const MIGRtpsGuid &guid, const void *sample, const void *property,
                         const DISCSourceInfo *source, const DISCCookieHandle *cookie,
                         REDAWorker *worker)
{
    // The numbers in the body name the steps of the assertion, and step 4 is run after step 8 on
    // purpose. A return of 1 does not prove that the endpoint was recorded: an unknown participant
    // and an ignored endpoint also give 1, with no record, sample or cookie node made. A return of
    // 0 is kept for errors, which a caller may want to retry.
    static const char *const context = "DISCEndpointDiscoveryPlugin_assertRemoteEndpoint";
    DISCPluginManager *m = h->_manager;
    setReason(failReason, DISC_FAIL_REASON_ERROR);
    const JIXNtpTime t = DISCPluginManager_getTime(m);
    /* 2 */
    if (samePrefix(participantKey, m->_property.hostId, m->_property.appId,
                   m->_property.instanceId)) {
        DISCGuidText text(&guid);
        DISCLog_manager(JIX_LOG_BIT_WARN, context, &DISC_LOG_PLUGGABLE_OWN_ENTITY_s, text.text);
        // The domain participant's own endpoints must not come back as remote ones. This is the
        // one refusal in this function that replaces the general error with a bad-parameter
        // reason.
        setReason(failReason, DISC_FAIL_REASON_BAD_PARAMETER);
        return 0;
    }
    /* 3 */
    PRESParticipantProperty remote = PRESParticipantProperty_default();
    // The property itself is not used afterwards; the call serves as the test that the participant
    // is known. Without one the endpoint is dropped with return 1, so it has to be announced again
    // after its participant has been asserted.
    if (!PRESParticipant_getRemoteParticipantProperty(m->_participant, &remote, &participantKey,
                                                      worker)) {
        status(context, DISC_LOG_PLUGGABLE_PARTICIPANT_OF_ENDPOINT_UNKNOWN_s, &participantKey,
               nullptr);
        return 1;
    }
    /* 5; the builtin-topic sample waits for step 8 (design note 5) */
    status(context, DISC_LOG_PLUGGABLE_ENDPOINT_DISCOVERED_s, &guid, &t);
    /* 6 */
    int reason = PRES_RETCODE_ERROR;
    // The presentation participant comes before the record, because it may refuse the endpoint,
    // and a refusal at this point leaves nothing to undo in the table.
    if (!PRESParticipant_assertRemoteEndpoint(m->_participant, &reason,
                                              static_cast<int32_t>(h->_serviceId), &guid,
                                              property, worker)) {
        if (reason == PRES_RETCODE_IGNORED) {
            /* ignored for its topic and type (a new one is not recorded),
             * or refused for its permissions */
            status(context, DISC_LOG_PLUGGABLE_IGNORED_s, &guid, nullptr);
            return 1;
        }
        failure(context, DISC_LOG_PLUGGABLE_ASSERT_ENDPOINT_FAILURE_s, &guid);
        return 0;
    }
    /* 7 */
    const DISCRemoteEndpointRO ro = {h->_serviceId, REDA_WEAK_REFERENCE_INVALID};
    // Set by the insertion. It separates a first assertion from an update in step 8, and tells the
    // error path below whether the record is ours to take back.
    int existed = 0;
    REDAWeakReference self = REDA_WEAK_REFERENCE_INVALID;
    // Finds the record of this GUID or makes one, and opens its read-write area in the same call.
    // ro keeps the service id with the record, from which
    // DISCPluginManager_removeRemoteEndpointRecordsOfParticipant later reads it.
    auto *rw = static_cast<DISCRemoteEndpointRW *>(REDACursor_assertAndModifyReadWriteArea(
        cursor, nullptr, &existed, nullptr, &guid, &ro, m->_tableEA));
    if (rw == nullptr) {
        LOG_ERROR(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, "remote endpoints");
        /* A record that could not be made: the endpoint goes again. */
        if (!REDACursor_gotoKeyEqual(cursor, nullptr, &guid)) {
            withdrawUnrecorded(h, guid, context, worker);
        }
        return 0;
    }
    /* The reference is taken apart from the insertion: a new record that
     * gets none goes again, or it would stay asserted by no EDP, beyond
     * the reach of every unregistration; so does its endpoint. */
    if (!REDACursor_getWeakReference(cursor, nullptr, &self)) {
        LOG_ERROR(context, &REDA_LOG_CURSOR_CREATE_WR_FAILURE_s, table.name);
        // The area has to be closed before the record can be removed, and it must also be closed
        // for a record that existed and stays.
        REDACursor_finishReadWriteArea(cursor);
        if (!existed) {
            // The endpoint is withdrawn only if its record really went. If the record stays, the
            // endpoint stays with it, so that table and presentation participant still agree.
            if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
                LOG_ERROR(context, &DISC_LOG_PLUGGABLE_REMOVE_RECORD_FAILURE_s, table.name);
            } else {
                withdrawUnrecorded(h, guid, context, worker);
            }
        }
        return 0;
    }
    /* 8 */
    const int index = h->_index;
    // Keeps assertingEdpCount equal to the number of set flags in assertedByEdp. If the EDP with
    // index 0 asserts first, the count is 1; index 1 raises it to 2; index 1 asserting again
    // changes only the serial number. Counting a repeat would leave the count above 0 after each
    // EDP had unregistered, and the endpoint would never go.
    if (existed) {
        ++rw->serialNumber;
        if (!rw->assertedByEdp[index]) {
            ++rw->assertingEdpCount;
            rw->assertedByEdp[index] = 1;
        }
    } else {
        rw->serialNumber = ++m->_serialNumber;
        // The flags of a new record are cleared before the first is set, so the count of 1 matches
        // whatever the area held before.
        std::memset(rw->assertedByEdp, 0, sizeof rw->assertedByEdp);
        rw->assertingEdpCount = 1;
        rw->assertedByEdp[index] = 1;
    }
    // The area is closed before the sample and the cookie are handled; from here on only self and
    // the arguments are used, and rw must not be touched. The table stays locked through the
    // cursor, which the caller finishes.
    REDACursor_finishReadWriteArea(cursor);
    /* 4, once the endpoint is known here and there (design note 5) */
    addBuiltinSample(m, table.kind, sample, &guid, source, PRES_PS_READER_ADD_SAMPLE_DATA, context,
                     worker);
    /* 9 */
    if (cookie != nullptr &&
        !DISCPluginManager_addToCookie(m, failReason, nullptr, COOKIE_CURSOR, h, cookie,
                                       table.kind, &self, worker)) {
        failure(context, DISC_LOG_PLUGGABLE_COOKIE_ASSERT_FAILURE_s, &guid);
        return 0;
    }
    return 1;
}

// The frame around an assertion for both kinds: checks the arguments, locks the kind's table, runs
// the step and finishes the cursor on success and failure alike. It is a template because the two
// announcements are different types that share the member names used here.
template <typename Sample, typename Property>
int assertKind(DISCEndpointDiscoveryPlugin *h, int *failReason, uint32_t kind,
               const Sample *sample, Property *property, const DISCSourceInfo *source,
               const DISCCookieHandle *cookie, const char *context, REDAWorker *worker)
{
    setReason(failReason, DISC_FAIL_REASON_ERROR);
    // Checked before anything is changed, so a handle of another plug-in leaves no half-made
    // assertion behind.
    if (isForeignCookie(h, cookie, context)) return 0;
    // The callers skip filling the property when either pointer is null, and this test is what
    // keeps such an all-zero property from being asserted.
    if (sample == nullptr || sample->parameter == nullptr) {
        LOG_ERROR(context, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    const Table table = tableOf(h->_manager, kind);
    REDACursor *cursor = startLocked(table.cursor, table.name, context, worker);
    if (cursor == nullptr) return 0;
    const int ok = assertRemoteEndpoint(h, failReason, table, cursor, sample->participantGuid,
                                        sample->guid, sample, property, source, cookie, worker);
    REDACursor_finish(cursor);
    if (!ok) failure(context, DISC_LOG_PLUGGABLE_ASSERT_ENDPOINT_FAILURE_s, &sample->guid);
    return ok;
}

/* The removal step; cursor on the record, table locked. Without
 * inPresentation the caller removes the presentation participant's
 * endpoints itself (all of a participant's at once). */
int removeRemoteEndpoint(DISCPluginManager *m, int *failReason, uint32_t serviceId,
                         const Table &table, const MIGRtpsGuid &guid, REDACursor *cursor,
                         int addDisposedSample, const DISCSourceInfo *source,
                         REDAWorker *worker, bool inPresentation = true)
{
    // Removal does not look at which EDPs assert the endpoint: it goes at once for all of them,
    // unlike in unregisterRemoteEndpoint. Cookie nodes are not searched either; those of the
    // removed record lose their target and are returned when their cookie is next walked.
    static const char *const context = "DISCEndpointDiscoveryPlugin_removeRemoteEndpoint";
    setReason(failReason, DISC_FAIL_REASON_ERROR);
    const JIXNtpTime t = DISCPluginManager_getTime(m);
    if (addDisposedSample) {
        addBuiltinSample(m, table.kind, nullptr, &guid, source, PRES_PS_READER_ADD_SAMPLE_DISPOSE,
                         context, worker);
    }
    status(context, DISC_LOG_PLUGGABLE_ENDPOINT_DISPOSED_s, &guid, &t);
    int reason = PRES_RETCODE_ERROR;
    // With inPresentation false the call is skipped by the short-circuit, and only the sample and
    // the record are dealt with. An endpoint the presentation participant does not know counts as
    // removed, so a record without a counterpart can still be taken out.
    if (inPresentation &&
        !PRESParticipant_removeRemoteEndpoint(m->_participant, &reason,
                                              static_cast<int32_t>(serviceId), &guid, worker) &&
        reason != PRES_RETCODE_NOT_FOUND) {
        failure(context, DISC_LOG_PLUGGABLE_REMOVE_ENDPOINT_FAILURE_s, &guid);
        return 0;
    }
    status(context, DISC_LOG_PLUGGABLE_ENTITY_REMOVED_s, &guid, &t);
    // The record goes last. When the presentation participant fails the removal, the function has
    // returned already, and the record is still there for another attempt.
    if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
        LOG_ERROR(context, &DISC_LOG_PLUGGABLE_REMOVE_RECORD_FAILURE_s, "remote endpoints");
        return 0;
    }
    return 1;
}

/* Design note 4: h's nodes of the record self names go back from h's
 * cookies of the kind, but from the cookie record open (none: null). */
void releaseCookieNodesOf(DISCEndpointDiscoveryPlugin *h, uint32_t kind,
                          const REDAWeakReference &self, const REDAWeakReference *open,
                          REDAWorker *worker)
{
    // Reads through every cookie record, since an endpoint record does not say which cookies name
    // it. The cost grows with the cookies and their nodes at each unregistration that finds the
    // endpoint asserted.
    DISCPluginManager *m = h->_manager;
    REDACursor *c = nullptr;
    if (m->_cookieCursors[1] == nullptr ||
        !REDACursorPerWorker_assertAndStartCursorFnc(m->_cookieCursors[1], &c, nullptr, worker)) {
        return;
    }
    REDACursor_gotoTopFnc(c);
    while (REDACursor_gotoNextFnc(c)) {
        const auto *key = static_cast<const DISCCookieKey *>(REDACursor_getKeyFnc(c));
        // Cookies of other plug-ins are left alone: their EDPs may still assert the same endpoint
        // and need their nodes to unregister it.
        if (key->plugin != h) continue;
        REDAWeakReference record = REDA_WEAK_REFERENCE_INVALID;
        // The open cookie belongs to byCookie, which has saved the next node of its list and goes
        // on from there. Returning nodes of that list here would clear the one it is about to
        // visit.
        if (open != nullptr && REDACursor_lookupWeakReference(c, nullptr, &record) &&
            REDAWeakReference_compare(&record, open) == 0) {
            continue;
        }
        auto *cookie = static_cast<DISCCookieRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
        // A cookie that cannot be opened is passed over and the search goes on with the rest; the
        // unregistration itself does not fail for it.
        if (cookie == nullptr) continue;
        REDAInlineList *list = &cookie->lists[kind];
        for (REDAInlineListNode *n = REDAInlineList_getFirst(list); n != nullptr;) {
            // Read ahead of the comparison, because returnCookieNode clears the node and its
            // links.
            REDAInlineListNode *next = REDAInlineListNode_getNext(n);
            // The cast relies on the list node being the first member of DISCAssertedEntity, so
            // nothing may be put before it.
            auto *entity = reinterpret_cast<DISCAssertedEntity *>(n);
            // The search does not stop at the first match, so a list that names the record more
            // than once loses all of those nodes.
            if (REDAWeakReference_compare(&entity->entity, &self) == 0) {
                DISCPluginManager_returnCookieNode(m, list, entity);
            }
            n = next;
        }
        REDACursor_finishReadWriteArea(c);
    }
    REDACursor_finish(c);
}

/* The unregistration step; rw being modified through cursor. openCookie:
 * the cookie record a walk by cookie holds open (design note 4). */
int unregisterRemoteEndpoint(DISCEndpointDiscoveryPlugin *h, int *failReason,
                             int32_t *fullyUnregistered, const Table &table,
                             const MIGRtpsGuid &guid, REDACursor *cursor, DISCRemoteEndpointRW *rw,
                             const DISCSourceInfo *source, REDAWorker *worker,
                             const REDAWeakReference *openCookie = nullptr)
{
    // Ends the modification of rw on every path, so a caller must neither use rw nor close the
    // area after the call. The order is: clear this EDP's flag, ask the presentation participant
    // if that was the last one, release the cookie nodes, then send the sample and remove the
    // record.
    static const char *const context = "DISCEndpointDiscoveryPlugin_unregisterRemoteEndpoint";
    DISCPluginManager *m = h->_manager;
    setReason(failReason, DISC_FAIL_REASON_ERROR);
    if (fullyUnregistered != nullptr) *fullyUnregistered = 0;
    const JIXNtpTime t = DISCPluginManager_getTime(m);
    // Unregistering an endpoint that this EDP does not assert, for instance a second time while
    // another EDP holds it, is only a warning and returns 1. Counting down here would take away
    // the other EDP's assertion.
    if (!rw->assertedByEdp[h->_index]) {
        DISCGuidText text(&guid);
        DISCLog_manager(JIX_LOG_BIT_WARN, context, &DISC_LOG_PLUGGABLE_ENDPOINT_NOT_ASSERTED_s,
                        text.text);
        REDACursor_finishReadWriteArea(cursor);
        return 1;
    }
    rw->assertedByEdp[h->_index] = 0;
    // With two asserting EDPs the first unregistration takes the count from 2 to 1, last is false,
    // and the endpoint stays in the presentation participant and in the builtin topic. The second
    // takes it from 1 to 0, last is true, and the endpoint goes everywhere.
    const bool last = --rw->assertingEdpCount <= 0;
    REDACursor_finishReadWriteArea(cursor);
    /* design note 6 */
    int reason = PRES_RETCODE_ERROR;
    // Called for the last EDP only. An endpoint the presentation participant no longer knows is
    // treated as unregistered, so its record is still cleaned up.
    if (last &&
        !PRESParticipant_unregisterRemoteEndpoint(m->_participant, &reason,
                                                  static_cast<int32_t>(h->_serviceId), &guid,
                                                  worker) &&
        reason != PRES_RETCODE_NOT_FOUND) {
        if (fullyUnregistered != nullptr) *fullyUnregistered = 1;
        failure(context, DISC_LOG_PLUGGABLE_UNREGISTER_ENDPOINT_FAILURE_s, &guid);
        // The area was closed above, so it has to be opened again to put the flag and the count
        // back; the old rw must not be reused. The cookie nodes need no repair, as they are
        // released only after this point.
        rw = static_cast<DISCRemoteEndpointRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
        if (rw == nullptr) {
            LOG_ERROR(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, table.name);
        } else {
            rw->assertedByEdp[h->_index] = 1;
            ++rw->assertingEdpCount;
            REDACursor_finishReadWriteArea(cursor);
        }
        return 0;
    }
    REDAWeakReference self = REDA_WEAK_REFERENCE_INVALID;
    // The reference must be taken while the cursor is on a live record, thus before the removal
    // below. Nodes are released even when other EDPs remain, because this EDP's own assertion has
    // ended either way.
    if (REDACursor_lookupWeakReference(cursor, nullptr, &self)) {
        releaseCookieNodesOf(h, table.kind, self, openCookie, worker);
    }
    status(context, DISC_LOG_PLUGGABLE_ENDPOINT_UNREGISTERED_s, &guid, &t);
    // Other EDPs still assert the endpoint, so the record stays and no sample is sent: to the
    // readers of the builtin topic nothing has changed.
    if (!last) return 1;
    if (fullyUnregistered != nullptr) *fullyUnregistered = 1;
    addBuiltinSample(m, table.kind, nullptr, &guid, source, PRES_PS_READER_ADD_SAMPLE_UNREGISTER,
                     context, worker);
    status(context, DISC_LOG_PLUGGABLE_ENDPOINT_FULLY_UNREGISTERED_s, &guid, &t);
    status(context, DISC_LOG_PLUGGABLE_ENTITY_UNREGISTERED_s, &guid, &t);
    if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
        LOG_ERROR(context, &DISC_LOG_PLUGGABLE_REMOVE_RECORD_FAILURE_s, table.name);
        return 0;
    }
    return 1;
}

// Removal by GUID for either kind. A GUID without a record is logged and returns 1, so removing
// the same endpoint twice is no error.
int removeKind(DISCEndpointDiscoveryPlugin *h, int *failReason, uint32_t kind,
               const MIGRtpsGuid *guid, const DISCSourceInfo *source, const char *context,
               REDAWorker *worker)
{
    setReason(failReason, DISC_FAIL_REASON_ERROR);
    const Table table = tableOf(h->_manager, kind);
    REDACursor *cursor = startLocked(table.cursor, table.name, context, worker);
    if (cursor == nullptr) return 0;
    int ok = 1;
    if (!REDACursor_gotoKeyEqual(cursor, nullptr, guid)) {
        status(context, DISC_LOG_PLUGGABLE_ENDPOINT_NOT_ASSERTED_s, guid, nullptr);
    } else if (!removeRemoteEndpoint(h->_manager, failReason, h->_serviceId, table, *guid, cursor,
                                     1, source, worker)) {
        failure(context, DISC_LOG_PLUGGABLE_REMOVE_ENDPOINT_FAILURE_s, guid);
        ok = 0;
    }
    REDACursor_finish(cursor);
    return ok;
}

// Unregistration by GUID for either kind. As with removal, an unknown GUID returns 1; a record
// that cannot be opened, or a failed step, returns 0.
int unregisterKind(DISCEndpointDiscoveryPlugin *h, int *failReason, uint32_t kind,
                   const MIGRtpsGuid *guid, const DISCSourceInfo *source, const char *context,
                   REDAWorker *worker)
{
    setReason(failReason, DISC_FAIL_REASON_ERROR);
    const Table table = tableOf(h->_manager, kind);
    REDACursor *cursor = startLocked(table.cursor, table.name, context, worker);
    if (cursor == nullptr) return 0;
    int ok = 1;
    if (!REDACursor_gotoKeyEqual(cursor, nullptr, guid)) {
        status(context, DISC_LOG_PLUGGABLE_ENDPOINT_NOT_KNOWN_s, guid, nullptr);
    } else {
        // The step takes over the opened area and closes it, which is why only the cursor is
        // finished at the end of this function.
        auto *rw = static_cast<DISCRemoteEndpointRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
        if (rw == nullptr) {
            LOG_ERROR(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, table.name);
            ok = 0;
        } else if (!unregisterRemoteEndpoint(h, failReason, nullptr, table, *guid, cursor, rw,
                                             source, worker)) {
            failure(context, DISC_LOG_PLUGGABLE_UNREGISTER_ENDPOINT_FAILURE_s, guid);
            ok = 0;
        }
    }
    REDACursor_finish(cursor);
    return ok;
}

/* The by-cookie steps; endpointCursor: the kind's, locked. */
int byCookie(DISCEndpointDiscoveryPlugin *h, int *failReason, const Table &table,
             REDACursor *endpointCursor, const DISCCookieHandle *cookie, bool remove,
             const DISCSourceInfo *source, REDAWorker *worker)
{
    // One walk serves both operations, and remove chooses the step. The kind's table is already
    // locked when the cookie record is opened; assertRemoteEndpoint takes the two in the same
    // order, and a change should keep them alike.
    static const char *const context = "DISCEndpointDiscoveryPlugin_removeRemoteEndpointsByCookie";
    DISCPluginManager *m = h->_manager;
    setReason(failReason, DISC_FAIL_REASON_ERROR);
    const JIXNtpTime t = DISCPluginManager_getTime(m);
    REDACursor *c = nullptr;
    DISCCookieRW *rw = DISCPluginManager_openCookieRecord(m, cookie, &c, context, worker);
    if (rw == nullptr) return 0;
    // Only the list of this kind is walked, so a cookie that holds both writers and readers needs
    // a call for each.
    REDAInlineList *list = &rw->lists[table.kind];
    const int32_t size = REDAInlineList_getSize(list);
    int ok = 1;
    if (size > 0) DISCPluginManager_logByCookie(remove, size, t, context);
    REDAInlineListNode *node = REDAInlineList_getFirst(list);
    while (ok && node != nullptr) {
        // Read before the step, since the node is cleared at the end of the round. It stays valid
        // because unregisterRemoteEndpoint is told which cookie is open and leaves its nodes
        // alone.
        REDAInlineListNode *next = REDAInlineListNode_getNext(node);
        auto *entity = reinterpret_cast<DISCAssertedEntity *>(node);
        // If the record behind the node has gone, there is nothing to remove or unregister, and
        // the node is just returned below. This is how nodes left behind by a removal by GUID are
        // cleaned up.
        if (REDACursor_gotoWeakReference(endpointCursor, nullptr, &entity->entity)) {
            // The GUID is copied out of the record because the step may remove that record, while
            // the GUID is still needed for the log.
            const MIGRtpsGuid guid = *static_cast<const MIGRtpsGuid *>(REDACursor_getKeyFnc(endpointCursor));
            if (remove) {
                if (!removeRemoteEndpoint(m, failReason, h->_serviceId, table, guid,
                                          endpointCursor, 1, source, worker)) {
                    failure(context, DISC_LOG_PLUGGABLE_REMOVE_ENDPOINT_FAILURE_s, &guid);
                    ok = 0;
                }
            } else {
                auto *erw = static_cast<DISCRemoteEndpointRW *>(
                    REDACursor_modifyReadWriteArea(endpointCursor, nullptr));
                if (erw == nullptr) {
                    LOG_ERROR(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, "remote endpoints");
                    ok = 0;
                } else if (!unregisterRemoteEndpoint(h, failReason, nullptr, table, guid,
                                                     endpointCursor, erw, source, worker,
                                                     &cookie->_cookieRecord)) {
                    failure(context, DISC_LOG_PLUGGABLE_UNREGISTER_ENDPOINT_FAILURE_s, &guid);
                    ok = 0;
                }
            }
        }
        // Stops before the node is returned. Of nodes A, B and C with a failure at B, A has gone
        // while B and C stay in the cookie, so a later call with the same cookie goes on from B.
        if (!ok) break;
        DISCPluginManager_returnCookieNode(m, list, entity);
        node = next;
    }
    // Reached after a success and after the break, so both the cookie's area and its cursor are
    // always given up.
    REDACursor_finishReadWriteArea(c);
    REDACursor_finish(c);
    return ok;
}

// The frame around a walk by cookie: checks the handle, locks the kind's table, runs byCookie and
// logs the outcome if it failed.
int byCookieKind(DISCEndpointDiscoveryPlugin *h, int *failReason, uint32_t kind,
                 const DISCCookieHandle *cookie, bool remove, const DISCSourceInfo *source,
                 const char *context, REDAWorker *worker)
{
    setReason(failReason, DISC_FAIL_REASON_ERROR);
    // The cookie is required here, unlike in an assertion. This test must come first, since
    // isForeignCookie lets null pass and byCookie would then read through it.
    if (cookie == nullptr) {
        LOG_ERROR(context, &DISC_LOG_PLUGGABLE_BAD_PARAMETER_s, "cookieHandle");
        return 0;
    }
    if (isForeignCookie(h, cookie, context)) return 0;
    const Table table = tableOf(h->_manager, kind);
    REDACursor *cursor = startLocked(table.cursor, table.name, context, worker);
    if (cursor == nullptr) return 0;
    const int ok = byCookie(h, failReason, table, cursor, cookie, remove, source, worker);
    REDACursor_finish(cursor);
    if (!ok) {
        LOG_ERROR(context, &DISC_LOG_PLUGGABLE_BY_COOKIE_FAILURE_s,
                  remove ? "could not remove remote entities with cookie"
                         : "could not unregister remote entities with cookie");
    }
    return ok;
}

}  // namespace

// Builds the writer property from the announcement and passes both on: the property goes to the
// presentation participant and the sample to the builtin topic. The property lives on this
// function's stack, so it is valid only during the call.
int DISCEndpointDiscoveryPlugin_assertRemoteWriter(DISCEndpointDiscoveryPlugin *h, int *failReason,
                                                   const DISCBuiltinTopicPublicationData *sample,
                                                   const DISCSourceInfo *source,
                                                   const DISCCookieHandle *cookie,
                                                   REDAWorker *worker)
{
    PRESPsServiceRemoteWriterProperty property;
    // Clears what the copy does not reach, since the property is larger than the announcement
    // body. It also gives a defined value when there is no body to copy.
    std::memset(&property, 0, sizeof property);
    if (sample != nullptr && sample->parameter != nullptr) {
        const DISCBuiltinTopicPublicationParameter &p = *sample->parameter;
        std::memcpy(&property, &p, sizeof p); /* design note 2 */
        // Must follow the memcpy, because the count is worked out from the members just copied.
        property.channelCount = PRESPsService_remoteWriterChannelCount(&property);
    }
    return assertKind(h, failReason, DISC_BUILTIN_TOPIC_KIND_PUBLICATION, sample, &property, source,
                      cookie,
                      "DISCEndpointDiscoveryPlugin_assertRemoteWriter", worker);
}

// The reader counterpart of DISCEndpointDiscoveryPlugin_assertRemoteWriter. The copy covers the
// whole property and nothing is computed afterwards, so the zero fill matters only if the sample
// or its body is null; assertKind refuses that case.
int DISCEndpointDiscoveryPlugin_assertRemoteReader(DISCEndpointDiscoveryPlugin *h, int *failReason,
                                                   const DISCBuiltinTopicSubscriptionData *sample,
                                                   const DISCSourceInfo *source,
                                                   const DISCCookieHandle *cookie,
                                                   REDAWorker *worker)
{
    PRESPsServiceRemoteReaderProperty property;
    std::memset(&property, 0, sizeof property);
    if (sample != nullptr && sample->parameter != nullptr) {
        std::memcpy(&property, sample->parameter, sizeof *sample->parameter);
    }
    return assertKind(h, failReason, DISC_BUILTIN_TOPIC_KIND_SUBSCRIPTION, sample, &property,
                      source, cookie, "DISCEndpointDiscoveryPlugin_assertRemoteReader", worker);
}

// Here and in the three functions after it, guid must not be null: it is used as the key and
// dereferenced without a test.
int DISCEndpointDiscoveryPlugin_removeRemoteWriter(DISCEndpointDiscoveryPlugin *h, int *failReason,
                                                   const MIGRtpsGuid *guid, const DISCSourceInfo *source,
                                                   REDAWorker *worker)
{
    return removeKind(h, failReason, DISC_BUILTIN_TOPIC_KIND_PUBLICATION, guid, source,
                      "DISCEndpointDiscoveryPlugin_removeRemoteWriter", worker);
}

int DISCEndpointDiscoveryPlugin_removeRemoteReader(DISCEndpointDiscoveryPlugin *h, int *failReason,
                                                   const MIGRtpsGuid *guid, const DISCSourceInfo *source,
                                                   REDAWorker *worker)
{
    return removeKind(h, failReason, DISC_BUILTIN_TOPIC_KIND_SUBSCRIPTION, guid, source,
                      "DISCEndpointDiscoveryPlugin_removeRemoteReader", worker);
}

int DISCEndpointDiscoveryPlugin_unregisterRemoteWriter(DISCEndpointDiscoveryPlugin *h,
                                                       int *failReason, const MIGRtpsGuid *guid,
                                                       const DISCSourceInfo *source, REDAWorker *worker)
{
    return unregisterKind(h, failReason, DISC_BUILTIN_TOPIC_KIND_PUBLICATION, guid, source,
                          "DISCEndpointDiscoveryPlugin_unregisterRemoteWriter", worker);
}

int DISCEndpointDiscoveryPlugin_unregisterRemoteReader(DISCEndpointDiscoveryPlugin *h,
                                                       int *failReason, const MIGRtpsGuid *guid,
                                                       const DISCSourceInfo *source, REDAWorker *worker)
{
    return unregisterKind(h, failReason, DISC_BUILTIN_TOPIC_KIND_SUBSCRIPTION, guid, source,
                          "DISCEndpointDiscoveryPlugin_unregisterRemoteReader", worker);
}

// Unregisters for this EDP the endpoints of one kind that belong to a participant, by walking the
// part of the table that carries its prefix. Endpoints asserted only by other EDPs are met too and
// pass with a warning. A caller that wants writers and readers gone must call once for each kind.
int DISCEndpointDiscoveryPlugin_unregisterParticipantRemoteEndpoints(
    DISCEndpointDiscoveryPlugin *h, int *failReason, uint32_t kind, const MIGRtpsGuid *participant,
    const DISCSourceInfo *source, REDAWorker *worker)
{
    static const char *const context =
        "DISCEndpointDiscoveryPlugin_unregisterParticipantRemoteEndpoints";
    setReason(failReason, DISC_FAIL_REASON_ERROR);
    const Table table = tableOf(h->_manager, kind);
    REDACursor *cursor = startLocked(table.cursor, table.name, context, worker);
    if (cursor == nullptr) return 0;
    // objectId 0 makes this the lowest key with the prefix. For the participant {1, 2, 3, 0x1c1}
    // the walk starts at {1, 2, 3, 0}, meets {1, 2, 3, 0x102} and {1, 2, 3, 0x202}, and ends at
    // {1, 2, 4, ...}. This depends on the table ordering its keys with objectId as the least
    // significant word.
    const MIGRtpsGuid first = {participant->hostId, participant->appId, participant->instanceId, 0};
    int ok = 1;
    // Fails when no key from first onwards exists. That is a warning and the result stays 1,
    // because a participant without endpoints is a normal case.
    if (!REDACursor_gotoKeyLargerOrEqual(cursor, nullptr, &first)) {
        DISCGuidText text(&first);
        DISCLog_manager(JIX_LOG_BIT_WARN, context, &DISC_LOG_PLUGGABLE_ENDPOINT_NOT_ASSERTED_s,
                        text.text);
    } else {
        do {
            // A copy and not a pointer into the table, since the record may be removed in this
            // round while key is still used for the log.
            const MIGRtpsGuid key = *static_cast<const MIGRtpsGuid *>(REDACursor_getKeyFnc(cursor));
            // The first key with another prefix ends the walk, as the participant's keys lie next
            // to each other. It can be the very first one, if the participant has no endpoint of
            // this kind but a later participant has.
            if (!samePrefix(key, first.hostId, first.appId, first.instanceId)) break;
            auto *rw = static_cast<DISCRemoteEndpointRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
            if (rw == nullptr) {
                LOG_ERROR(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, table.name);
                ok = 0;
            } else if (!unregisterRemoteEndpoint(h, failReason, nullptr, table, key, cursor, rw,
                                                 source, worker)) {
                failure(context, DISC_LOG_PLUGGABLE_UNREGISTER_ENDPOINT_FAILURE_s, &key);
                ok = 0;
            }
        } while (ok && REDACursor_gotoNextFnc(cursor));
    }
    REDACursor_finish(cursor);
    return ok;
}

// The four functions by cookie differ only in the kind and in the flag for remove or unregister.
// Removal takes the cookie's endpoints away for all EDPs, unregistration gives up only this
// plug-in's assertion of them.
int DISCEndpointDiscoveryPlugin_removeRemoteWritersByCookie(DISCEndpointDiscoveryPlugin *h,
                                                            int *failReason,
                                                            const DISCCookieHandle *cookie,
                                                            const DISCSourceInfo *source,
                                                            REDAWorker *worker)
{
    return byCookieKind(h, failReason, DISC_BUILTIN_TOPIC_KIND_PUBLICATION, cookie, true, source,
                        "DISCEndpointDiscoveryPlugin_removeRemoteWritersByCookie", worker);
}

int DISCEndpointDiscoveryPlugin_removeRemoteReadersByCookie(DISCEndpointDiscoveryPlugin *h,
                                                            int *failReason,
                                                            const DISCCookieHandle *cookie,
                                                            const DISCSourceInfo *source,
                                                            REDAWorker *worker)
{
    return byCookieKind(h, failReason, DISC_BUILTIN_TOPIC_KIND_SUBSCRIPTION, cookie, true, source,
                        "DISCEndpointDiscoveryPlugin_removeRemoteReadersByCookie", worker);
}

int DISCEndpointDiscoveryPlugin_unregisterRemoteWritersByCookie(DISCEndpointDiscoveryPlugin *h,
                                                                int *failReason,
                                                                const DISCCookieHandle *cookie,
                                                                const DISCSourceInfo *source,
                                                                REDAWorker *worker)
{
    return byCookieKind(h, failReason, DISC_BUILTIN_TOPIC_KIND_PUBLICATION, cookie, false, source,
                        "DISCEndpointDiscoveryPlugin_unregisterRemoteWritersByCookie", worker);
}

int DISCEndpointDiscoveryPlugin_unregisterRemoteReadersByCookie(DISCEndpointDiscoveryPlugin *h,
                                                                int *failReason,
                                                                const DISCCookieHandle *cookie,
                                                                const DISCSourceInfo *source,
                                                                REDAWorker *worker)
{
    return byCookieKind(h, failReason, DISC_BUILTIN_TOPIC_KIND_SUBSCRIPTION, cookie, false, source,
                        "DISCEndpointDiscoveryPlugin_unregisterRemoteReadersByCookie", worker);
}

// Lists the participant discovery plug-ins that assert a remote participant. An unknown
// participant is no error: the result is 1 with a count of 0. With asserters null only the count
// is given, but capacity is checked all the same. The pointers lead into the manager's own array,
// so the caller must not free them.
int DISCEndpointDiscoveryPlugin_getRemoteParticipantAsserters(
    DISCEndpointDiscoveryPlugin *h, int *failReason, DISCParticipantDiscoveryPlugin **asserters,
    int32_t *count, const MIGRtpsGuid *participant, int32_t capacity, REDAWorker *worker)
{
    static const char *const context = "DISCEndpointDiscoveryPlugin_getRemoteParticipantAsserters";
    DISCPluginManager *m = h->_manager;
    setReason(failReason, DISC_FAIL_REASON_ERROR);
    *count = 0;
    const char *table = DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_PARTICIPANTS;
    REDACursor *c = nullptr;
    if (!REDACursorPerWorker_assertAndStartCursorFnc(m->_remoteParticipantCursors[0], &c, nullptr,
                                                     worker)) {
        LOG_ERROR(context, &REDA_LOG_CURSOR_START_FAILURE_s, table);
        return 0;
    }
    int ok = 1;
    if (REDACursor_gotoKeyEqual(c, nullptr, participant)) {
        auto *rw = static_cast<DISCRemoteParticipantRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
        if (rw == nullptr) {
            LOG_ERROR(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, table);
            ok = 0;
        } else if (rw->assertingPdpCount > capacity) {
            setReason(failReason, DISC_FAIL_REASON_OUT_OF_RESOURCES);
            ok = 0;
        } else {
            // The flags are indexed by plug-in while the output is packed. With flags set at 0 and
            // 3, asserters[0] names plug-in 0 and asserters[1] plug-in 3. The loop ends once
            // assertingPdpCount entries are found, without reading the remaining flags.
            for (int i = 0; i < DISC_PLUGIN_MANAGER_MAX_PLUGINS && *count < capacity &&
                            *count < rw->assertingPdpCount;
                 ++i) {
                if (!rw->assertedByPdp[i]) continue;
                if (asserters != nullptr) asserters[*count] = &m->_pdpPlugins[i];
                ++*count;
            }
        }
        // The area is closed if it was opened, also when the capacity was too small.
        if (rw != nullptr) REDACursor_finishReadWriteArea(c);
    }
    REDACursor_finish(c);
    return ok;
}

// The cookie functions hand h over as the plug-in the cookie belongs to. Later checks depend on
// this identity: isForeignCookie compares it with the handle, and releaseCookieNodesOf with the
// key of the record.
int DISCEndpointDiscoveryPlugin_assertCookie(DISCEndpointDiscoveryPlugin *h, int *failReason,
                                             DISCCookieHandle *handle,
                                             const DISCCookieValue *value, REDAWorker *worker)
{
    return DISCPluginManager_assertCookie(h->_manager, failReason, handle, COOKIE_CURSOR, h, value,
                                          worker);
}

int DISCEndpointDiscoveryPlugin_removeCookie(DISCEndpointDiscoveryPlugin *h, int *failReason,
                                             const DISCCookieHandle *handle, REDAWorker *worker)
{
    return DISCPluginManager_removeCookie(h->_manager, failReason, COOKIE_CURSOR, h, handle,
                                          worker);
}

int DISCEndpointDiscoveryPlugin_removeCookieByValue(DISCEndpointDiscoveryPlugin *h,
                                                    int *failReason,
                                                    const DISCCookieValue *value,
                                                    REDAWorker *worker)
{
    return DISCPluginManager_removeCookieByValue(h->_manager, failReason, COOKIE_CURSOR, h, value,
                                                 worker);
}

// Gives back the pointer last stored by DISCEndpointDiscoveryPlugin_setUserData. The functions
// here do not read what it points to.
void *DISCEndpointDiscoveryPlugin_getUserData(const DISCEndpointDiscoveryPlugin *h)
{
    return h->_userData;
}

// Stores the pointer and nothing else; an earlier value is overwritten without being released, so
// its owner has to see to that.
void DISCEndpointDiscoveryPlugin_setUserData(DISCEndpointDiscoveryPlugin *h, void *userData)
{
    h->_userData = userData;
}

// Clears both tables of a participant's endpoints, whichever EDPs assert them. The endpoints
// themselves are not taken out of the presentation participant here; the caller does that for all
// of them together.
int DISCPluginManager_removeRemoteEndpointRecordsOfParticipant(DISCPluginManager *m,
                                                               const MIGRtpsGuid *participant,
                                                               int addDisposedSamples,
                                                               const DISCSourceInfo *source,
                                                               REDAWorker *worker)
{
    static const char *const context = "DISCPluginManager_removeRemoteEndpointRecordsOfParticipant";
    const MIGRtpsGuid first = {participant->hostId, participant->appId, participant->instanceId, 0};
    int ok = 1;
    for (uint32_t kind : {DISC_BUILTIN_TOPIC_KIND_PUBLICATION, DISC_BUILTIN_TOPIC_KIND_SUBSCRIPTION}) {
        const Table table = tableOf(m, kind);
        REDACursor *cursor = startLocked(table.cursor, table.name, context, worker);
        if (cursor == nullptr) {
            ok = 0;
            // If one table cannot be locked the other is still cleared, and the failure shows in
            // the result.
            continue;
        }
        if (REDACursor_gotoKeyLargerOrEqual(cursor, nullptr, &first)) {
            do {
                const MIGRtpsGuid key = *static_cast<const MIGRtpsGuid *>(REDACursor_getKeyFnc(cursor));
                if (!samePrefix(key, first.hostId, first.appId, first.instanceId)) break;
                // The service id comes from the record, where assertRemoteEndpoint put it, because
                // this function works for the manager and has no single EDP to ask.
                const auto *ro = static_cast<const DISCRemoteEndpointRO *>(REDACursor_getReadOnlyAreaFnc(cursor));
                // The null stands for the failure reason, which this function does not report. The
                // final false keeps the presentation participant out of the step.
                if (!removeRemoteEndpoint(m, nullptr, ro->serviceId, table, key, cursor,
                                          addDisposedSamples, source, worker, false)) {
                    failure(context, DISC_LOG_PLUGGABLE_REMOVE_ENDPOINT_FAILURE_s, &key);
                    ok = 0;
                }
            } while (REDACursor_gotoNextFnc(cursor));
        }
        REDACursor_finish(cursor);
    }
    return ok;
}
