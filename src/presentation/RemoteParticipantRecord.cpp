/* The "remoteParticipant" record: copies between the announced property
 * and the record's areas, the table's compare, print and finalize
 * callbacks, and the reads of a known peer. */
#include "presentation/RemoteParticipantRecord.h"

#include "presentation/ParticipantSecurity.h"
#include "presentation/SecurityChannel.h"

#include "datastruct/String.h"
#include "platform/Log.h"

#include <cstring>

namespace {

// The one spelling of the table's name, used both as the argument of log messages and as the name
// under which the cursor is started.
const char *const TABLE = "remoteParticipant";

// Three-way order by comparison, not by subtraction, which could overflow or wrap: for the
// unsigned values 0 and 4294967295 this gives -1, where 0 - 4294967295 would wrap to 1.
template <typename T>
int orderOf(T a, T b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Seconds decide and the fraction breaks a tie: (4, 900) against (5, 0) gives -1, (5, 7) against
// (5, 3) gives 1.
int compareTime(const JIXNtpTime &a, const JIXNtpTime &b)
{
    const int c = orderOf(a.sec, b.sec);
    return c != 0 ? c : orderOf(a.frac, b.frac);
}

/* Gives a pooled buffer back (NULL: nothing to do). */
void giveName(REDAFastBufferPool *pool, char **name)
{
    if (*name == nullptr) return;
    // The pointer is cleared after the return, so that a second call on the same field finds NULL
    // and cannot give the buffer back twice.
    REDAFastBufferPool_returnBuffer(pool, *name);
    *name = nullptr;
}

/* Takes a name buffer when wanted and none is held, returns it when not
 * wanted. Returns: 0 when the pool had none. */
bool fitName(REDAFastBufferPool *pool, char **name, bool wanted)
{
    // A string the peer stopped announcing gives its buffer back at once, which also removes the
    // old text from the record.
    if (!wanted) {
        giveName(pool, name);
        return true;
    }
    // A held buffer is kept whatever the length of the new string; its old content stays until the
    // caller copies over it.
    if (*name != nullptr) return true;
    *name = static_cast<char *>(REDAFastBufferPool_getBuffer(pool));
    return *name != nullptr;
}

/* Deep copy of src's name strings into dst's own buffers (a missing
 * buffer is skipped). Returns: 0 when a string does not fit. */
bool copyNameInto(PRESEntityNameQosPolicy *dst, const PRESEntityNameQosPolicy &src)
{
    bool ok = true;
    // The two strings are paired by index, name at 0 and roleName at 1, so that one loop applies
    // the same rules to both.
    char *const *from[2] = {&src.name, &src.roleName};
    char **to[2] = {&dst->name, &dst->roleName};
    for (int i = 0; i < 2; ++i) {
        // The caller chooses what it gets by the buffers it brings: a NULL here means the string
        // is not wanted, which is no failure.
        if (*to[i] == nullptr) continue;
        // A string the record lacks is written as an empty one, so that the caller does not take
        // old text in its buffer for the peer's name.
        if (*from[i] == nullptr) {
            (*to[i])[0] = '\0';
            continue;
        }
        const size_t length = std::strlen(*from[i]);
        // The limit leaves out the terminator: a string of exactly PRES_ENTITY_NAME_LENGTH_MAX
        // octets passes and writes one octet more, so the caller's buffer must hold the maximum
        // plus one. A longer string leaves its buffer as it was, and the loop still goes on to the
        // other string.
        if (length > static_cast<size_t>(PRES_ENTITY_NAME_LENGTH_MAX)) {
            ok = false;
            continue;
        }
        std::memcpy(*to[i], *from[i], length + 1);
    }
    return ok;
}

}  // namespace

/* ========================================================================
 * Copies into the record */

int PRESParticipant_copyImmutableRemoteParticipantPropertyToRo(PRESParticipant *p,
                                                               PRESRemoteParticipantRO *ro,
                                                               const PRESParticipantProperty *property)
{
    static const char *const context = "PRESParticipant_copyImmutableRemoteParticipantPropertyToRo";
    ro->protocolVersion = property->protocolVersion;
    ro->vendorId = property->vendorId;
    // Brought into 0 to 4, since the count comes from the announcement and bounds the indexing of
    // the array here: -1 becomes 0, 6 becomes 4 and the keys past the fourth are dropped.
    ro->managerKeyCount = property->managerKeyCount < 0 ? 0
                          : property->managerKeyCount > 4 ? 4
                                                          : property->managerKeyCount;
    // Slots past the count are zero, not leftovers; the copy out takes the whole array whatever
    // the count is.
    std::memset(ro->managerKeys, 0, sizeof ro->managerKeys);
    for (int32_t i = 0; i < ro->managerKeyCount; ++i) ro->managerKeys[i] = property->managerKeys[i];
    // This is the lease as the record was made with it; a lease announced later goes to the
    // read-write area, whose value replaces this one when the property is filled again.
    ro->leaseDuration = property->participantLivelinessLeaseDuration;
    ro->productVersion = property->productVersion;
    ro->pluginPromiscuityKind = property->pluginPromiscuityKind;
    ro->builtinEndpointMask = property->builtinEndpointMask;
    int ok = 1;
    REDAFastBufferPool *pool = p->remoteParticipantTransportInfoSeqFastBufferPool;
    if (property->transportInfo.length > 0) {
        // A buffer already held is used again, so the pool is asked once at most. The maximum
        // length comes from the local participant's own property, not from what the peer
        // announced.
        if (ro->transportInfo.elements == nullptr &&
            !PRESParticipant_getBufferForSequenceTransportInfo(
                &ro->transportInfo, pool, p->property.transportInfoListMaxLength)) {
            PRESParticipant_logError(context, &PRES_LOG_GET_BUFFER_FAILURE_s, TABLE);
            // The failure is remembered and the rest still copied, so that the caller gets an area
            // with every other field filled.
            ok = 0;
        } else if (!PRESTransportInfoSeq_copy(&ro->transportInfo, &property->transportInfo)) {
            PRESParticipant_logError(context, &PRES_LOG_COPY_SEQUENCE_FAILURE_s, TABLE);
            // The buffer goes back, so that a list copied in part is not kept as if it were the
            // peer's.
            PRESParticipant_returnBufferFromSequenceTransportInfo(&ro->transportInfo, pool);
            ok = 0;
        }
    } else if (ro->transportInfo.elements != nullptr &&
               !PRESParticipant_returnBufferFromSequenceTransportInfo(&ro->transportInfo, pool)) {
        // Logged without clearing ok: the peer announced no transport info, so nothing of the
        // announcement was lost.
        PRESParticipant_logError(context, &PRES_LOG_RETURN_BUFFER_FAILURE_s, TABLE);
    }
    ro->vendorBuiltinEndpointMask = property->discoverySettings.vendorBuiltinEndpointMask;
    /* The identity token: the channel's copy of it, or none. */
    PRESSecurityChannel *channel = PRESParticipant_getSecurityChannel(p);
    // Both are needed, since the sample is made by the channel: a token announced to a participant
    // without a channel is dropped without a log line.
    if (property->identityToken == nullptr || channel == nullptr) {
        ro->identityTokenSample = nullptr;
    } else {
        ro->identityTokenSample = PRESSecurityChannel_getSample(
            channel, PRES_SECURITY_CHANNEL_DATA_HOLDER_KIND, property->identityToken);
        // A token that could not be copied leaves NULL in the record and does not change the
        // return value, which speaks for the transport info alone.
        if (ro->identityTokenSample == nullptr) {
            PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s,
                                     "copy identity token sample");
        }
    }
    ro->serviceKind = property->serviceKind;
    return ok;
}

int PRESParticipant_copyMutableRemoteParticipantPropertyToRW(PRESParticipant *p,
                                                             PRESRemoteParticipantRW *rw,
                                                             const PRESParticipantProperty *property)
{
    static const char *const context = "PRESParticipant_copyMutableRemoteParticipantPropertyToRW";
    // Of the failures below, some clear ok and go on, others return at once. A return at once
    // leaves the fields further down as the previous announcement set them, while the lease stored
    // next is up to date in both cases.
    int ok = 1;
    /* The lease the peer is judged by, whatever fails below; the purge and
     * the reader liveliness check copy it without the area. */
    REDACursor_storeReadWriteWords(&rw->leaseDuration,
                                   &property->participantLivelinessLeaseDuration,
                                   sizeof rw->leaseDuration);
    /* User data: a failure ends the copy here. */
    REDAFastBufferPool *userPool = p->remoteParticipantUserDataFastBufferPool;
    if (property->userData.length > 0) {
        if (rw->userData.octets == nullptr &&
            !PRESParticipant_getBufferForSequenceOctet(&rw->userData, userPool)) {
            PRESParticipant_logError(context, &PRES_LOG_GET_BUFFER_FAILURE_s, TABLE);
            // Without a buffer the copy stops: properties, names and locators keep their earlier
            // values.
            return 0;
        }
        if (!PRESSequenceOctet_copy(&rw->userData, &property->userData)) {
            PRESParticipant_logError(context, &PRES_LOG_COPY_SEQUENCE_FAILURE_s, TABLE);
            // Here the buffer exists and the content could not be copied; the call will return 0,
            // but properties, names and locators are still brought up to date.
            ok = 0;
        }
    } else if (rw->userData.octets != nullptr &&
               !PRESParticipant_returnBufferFromSequenceOctet(&rw->userData, userPool)) {
        // The peer announced no user data, so a failed return is logged and does not count as a
        // failed copy.
        PRESParticipant_logError(context, &PRES_LOG_RETURN_BUFFER_FAILURE_s, TABLE);
    }
    /* Property list: what fits is kept. */
    REDAFastBufferPool *listPool = p->remoteParticipantPropertyListFastBufferPool;
    if (property->propertyList.length > 0) {
        // Both limits, the number of entries and the room for their strings, are the local
        // participant's, so a peer may announce more than fits.
        if (rw->property.entries == nullptr &&
            !PRESParticipant_getBufferForSequenceProperty(
                &rw->property, listPool, p->property.participantPropertyListMaxLength,
                p->property.participantPropertyStringMaxLength)) {
            PRESParticipant_logError(context, &PRES_LOG_GET_BUFFER_FAILURE_s, "property");
            return 0;
        }
        // Both counters start again from zero for this announcement, and the length reached is
        // then held against the announced one: of 10 properties announced with 7 kept, the test
        // below gives the warning, and ok stays as it was.
        rw->property.length = 0;
        rw->property.stringUsed = 0;
        if (!PRESPropertyQosPolicy_copyAtMostMaximum(&rw->property, &property->propertyList) ||
            rw->property.length < property->propertyList.length) {
            PRESParticipant_logWarning(context, &JIX_LOG_ANY_FAILURE_s,
                                       "resources to store all the properties");
        }
    } else if (rw->property.entries != nullptr &&
               !PRESParticipant_returnBufferFromSequenceProperty(&rw->property, listPool)) {
        PRESParticipant_logError(context, &PRES_LOG_RETURN_BUFFER_FAILURE_s, "property");
        // Unlike the user data case, this ends the copy, so names and locators are not updated.
        return 0;
    }
    /* Names: a buffer per string present. */
    REDAFastBufferPool *namePool = p->remoteParticipantParticipantNameFastBufferPool;
    const PRESEntityNameQosPolicy &name = property->participantName;
    // The tests run in order: when no buffer is found for name, roleName is not tried. A buffer
    // taken before the failure stays in the record, where the next announcement uses it or the
    // finalizer returns it.
    if (!fitName(namePool, &rw->participantName.name, name.name != nullptr) ||
        !fitName(namePool, &rw->participantName.roleName, name.roleName != nullptr)) {
        PRESParticipant_logError(context, &PRES_LOG_GET_BUFFER_FAILURE_s, "Participant");
        return 0;
    }
    // With both strings absent the two calls above have already given the buffers back, and there
    // is nothing to copy.
    if ((name.name != nullptr || name.roleName != nullptr) &&
        !PRESEntityNameQosPolicy_copy(&rw->participantName, &name)) {
        PRESParticipant_logError(context, &PRES_LOG_COPY_SEQUENCE_FAILURE_s, "Participant");
        return 0;
    }
    // The locator lists are assigned as whole structures and need no pool. They are reached unless
    // one of the returns above was taken.
    rw->metatrafficUnicastLocators = property->metatrafficUnicastLocators;
    rw->defaultUnicastLocators = property->defaultUnicastLocators;
    rw->metatrafficMulticastLocators = property->metatrafficMulticastLocators;
    rw->defaultMulticastLocators = property->defaultMulticastLocators;
    return ok;
}

/* ========================================================================
 * Copies out of the record */

int PRESParticipant_copyRoToImmutableRemoteParticipantProperty(PRESParticipant *,
                                                               PRESParticipantProperty *property,
                                                               const PRESRemoteParticipantRO *ro,
                                                               int shallow)
{
    static const char *const context = "PRESParticipant_copyRoToImmutableRemoteParticipantProperty";
    property->protocolVersion = ro->protocolVersion;
    property->vendorId = ro->vendorId;
    property->managerKeyCount = ro->managerKeyCount;
    // The whole array is copied, not just the counted keys; the copy in has zeroed the rest.
    std::memcpy(property->managerKeys, ro->managerKeys, sizeof property->managerKeys);
    property->participantLivelinessLeaseDuration = ro->leaseDuration;
    property->productVersion = ro->productVersion;
    property->pluginPromiscuityKind = ro->pluginPromiscuityKind;
    property->builtinEndpointMask = ro->builtinEndpointMask;
    property->discoverySettings.vendorBuiltinEndpointMask = ro->vendorBuiltinEndpointMask;
    property->serviceKind = ro->serviceKind;
    // The structures are assigned with their pointers, so the property is good just as long as the
    // record's buffers are, and whatever the property pointed to before is overwritten, not
    // released.
    if (shallow) {
        property->transportInfo = ro->transportInfo;
        property->identityToken = ro->identityTokenSample;
        return 1;
    }
    // A property without a buffer for the list asks for everything but the list, so this counts as
    // success.
    if (property->transportInfo.elements == nullptr) return 1;
    if (!PRESTransportInfoSeq_copy(&property->transportInfo, &ro->transportInfo)) {
        PRESParticipant_logError(context, &PRES_LOG_COPY_SEQUENCE_FAILURE_s, TABLE);
        return 0;
    }
    return 1;
}

// Writes the mutable half of the property. It must run after the read-only half, because both set
// the lease and the later write stays.
int PRESParticipant_copyRwToMutableRemoteParticipantProperty(PRESParticipantProperty *property,
                                                             const PRESRemoteParticipantRW *rw,
                                                             int shallow)
{
    static const char *const context = "PRESParticipant_copyRwToMutableRemoteParticipantProperty";
    /* the lease last announced, over the first one of the read-only area */
    property->participantLivelinessLeaseDuration = rw->leaseDuration;
    property->metatrafficUnicastLocators = rw->metatrafficUnicastLocators;
    property->defaultUnicastLocators = rw->defaultUnicastLocators;
    property->metatrafficMulticastLocators = rw->metatrafficMulticastLocators;
    property->defaultMulticastLocators = rw->defaultMulticastLocators;
    // As in the read-only half, the pointers are lent: the next announcement may refill or return
    // these buffers, so the property must not be used beyond the time the record is held.
    if (shallow) {
        property->userData = rw->userData;
        property->propertyList = rw->property;
        property->participantName = rw->participantName;
        return 1;
    }
    // In the deep copy the three parts are independent: a failure clears ok and the next part is
    // still tried.
    int ok = 1;
    if (property->userData.octets != nullptr &&
        !PRESSequenceOctet_copy(&property->userData, &rw->userData)) {
        PRESParticipant_logError(context, &PRES_LOG_COPY_SEQUENCE_FAILURE_s, TABLE);
        ok = 0;
    }
    if (property->propertyList.entries != nullptr &&
        !PRESPropertyQosPolicy_copy(&property->propertyList, &rw->property)) {
        PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s, "copy property");
        ok = 0;
    }
    // No test for buffers is needed before this call, as copyNameInto skips a string for which the
    // property holds none.
    if (!copyNameInto(&property->participantName, rw->participantName)) {
        PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s, "copy participant name");
        ok = 0;
    }
    return ok;
}

/* The participant's security events take the record's content lent. */
int PRESParticipant_copyRoToImmutableRemoteParticipantProperty(PRESParticipantProperty *property,
                                                               const PRESRemoteParticipantRO *ro)
{
    // The longer form leaves its participant parameter unnamed and unused, which is why NULL can
    // be passed; code added there must not start to rely on it.
    return PRESParticipant_copyRoToImmutableRemoteParticipantProperty(nullptr, property, ro, 1);
}

int PRESParticipant_copyRwToMutableRemoteParticipantProperty(PRESParticipantProperty *property,
                                                             const PRESRemoteParticipantRW *rw)
{
    return PRESParticipant_copyRwToMutableRemoteParticipantProperty(property, rw, 1);
}

/* ========================================================================
 * Table callbacks */

int PRESParticipant_compareRemoteParticipantRO(const void *left, const void *right)
{
    const PRESRemoteParticipantRO *l = static_cast<const PRESRemoteParticipantRO *>(left);
    const PRESRemoteParticipantRO *r = static_cast<const PRESRemoteParticipantRO *>(right);
    // The first field that differs decides; from here on a comparison runs only while c is still
    // 0.
    int c = orderOf(l->protocolVersion, r->protocolVersion);
    if (c == 0) c = orderOf(l->vendorId, r->vendorId);
    /* Over the left area's keys: a longer right list with the same first
     * keys is equal. */
    for (int32_t i = 0; c == 0 && i < l->managerKeyCount && i < 4; ++i) {
        c = orderOf(l->managerKeys[i], r->managerKeys[i]);
    }
    // This is the lease the record was made with; the one announced last is compared with the
    // read-write area.
    if (c == 0) c = compareTime(l->leaseDuration, r->leaseDuration);
    if (c == 0) c = PRESProductVersion_compare(&l->productVersion, &r->productVersion);
    if (c == 0) c = orderOf(l->pluginPromiscuityKind, r->pluginPromiscuityKind);
    if (c == 0) c = orderOf(l->builtinEndpointMask, r->builtinEndpointMask);
    if (c == 0) c = PRESTransportInfoSeq_compare(&l->transportInfo, &r->transportInfo);
    if (c == 0) c = orderOf(l->serviceKind, r->serviceKind);
    return c;
}

// Compares the registration state, then the four stamps, then the announced content, so two areas
// with the same announcement but stamps refreshed at different times are not equal.
int PRESParticipant_compareRemoteParticipantRW(const void *left, const void *right)
{
    const PRESRemoteParticipantRW *l = static_cast<const PRESRemoteParticipantRW *>(left);
    const PRESRemoteParticipantRW *r = static_cast<const PRESRemoteParticipantRW *>(right);
    int c = orderOf(l->unregistered, r->unregistered);
    if (c == 0) c = compareTime(l->manualLivelinessTs, r->manualLivelinessTs);
    if (c == 0) c = compareTime(l->autoLivelinessTs, r->autoLivelinessTs);
    if (c == 0) c = compareTime(l->secureManualLivelinessTs, r->secureManualLivelinessTs);
    if (c == 0) c = compareTime(l->secureAutoLivelinessTs, r->secureAutoLivelinessTs);
    if (c == 0) c = PRESEntityNameQosPolicy_compare(&l->participantName, &r->participantName);
    if (c == 0) c = PRESPropertyQosPolicy_compare(&l->property, &r->property);
    if (c == 0) c = PRESSequenceOctet_compare(&l->userData, &r->userData);
    if (c == 0) c = compareTime(l->leaseDuration, r->leaseDuration);
    return c;
}

void PRESParticipant_printRemoteParticipantRW(const void *area, const char *, int indent)
{
    const PRESRemoteParticipantRW *rw = static_cast<const PRESRemoteParticipantRW *>(area);
    // Holds a reference to a stamp in the area, not a copy, so the lines are good during this call
    // only.
    struct Line {
        const char *format;
        const JIXNtpTime &time;
    };
    const Line lines[] = {
        {"manualLivelinessTs = (%#010X, %08X)\n", rw->manualLivelinessTs},
        {"autoLivelinessTs = (%#010Xx, %08X)\n", rw->autoLivelinessTs},
        {"secureManualLivelinessTs = (%#010X, %08X)\n", rw->secureManualLivelinessTs},
        {"secureAutoLivelinessTs = (%#010Xx, %08X)\n", rw->secureAutoLivelinessTs},
    };
    for (const Line &line : lines) {
        REDAString_printIndent(indent);
        // The format prints unsigned hexadecimal, hence the casts: 5 seconds appear as 0X00000005
        // and -1 second as 0XFFFFFFFF.
        JIXLog_debug(line.format, static_cast<unsigned>(line.time.sec),
                     static_cast<unsigned>(line.time.frac));
    }
}

void PRESParticipant_printRemoteParticipantKey(const void *key, const char *label, int indent)
{
    // The key is the three words in the order startAtPeer builds them; the two must be changed
    // together.
    const uint32_t *k = static_cast<const uint32_t *>(key);
    REDAString_printIndent(indent);
    if (label != nullptr) JIXLog_debug("%s: ", label);
    JIXLog_debug("hostId = %x appId = %x instanceId = %x\n", k[0], k[1], k[2]);
}

void PRESParticipant_finalizeRemoteParticipantRO(PRESParticipant *p, PRESRemoteParticipantRO *ro)
{
    // An area that never got a buffer is accepted, so a new image that failed halfway can be given
    // here too.
    if (ro->transportInfo.elements != nullptr &&
        !PRESParticipant_returnBufferFromSequenceTransportInfo(
            &ro->transportInfo, p->remoteParticipantTransportInfoSeqFastBufferPool)) {
        PRESParticipant_logError("PRESParticipant_finalizeRemoteParticipantRO",
                                 &PRES_LOG_RETURN_BUFFER_FAILURE_s, TABLE);
    }
    if (ro->identityTokenSample != nullptr) {
        /* taken from the attached channel, which stays attached until the
         * participant is gone (SecurityChannelSupport.h) */
        PRESSecurityChannel *channel = PRESParticipant_getSecurityChannel(p);
        if (channel == nullptr) {
            PRESParticipant_logError("PRESParticipant_finalizeRemoteParticipantRO",
                                     &JIX_LOG_PRECONDITION_FAILURE_s,
                                     "security channel for the identity token sample");
        } else {
            PRESSecurityChannel_returnSample(channel, ro->identityTokenSample,
                                             PRES_SECURITY_CHANNEL_DATA_HOLDER_KIND);
        }
    }
    // Cleared on every path, also when no channel was there to take the sample, so that a second
    // finalize does not return it twice.
    ro->identityTokenSample = nullptr;
}

void PRESParticipant_finalizeRemoteParticipantRecord(void *participant, void *, void *readOnly,
                                                     void *readWrite, REDAWorker *)
{
    static const char *const context = "PRESParticipant_finalizeRemoteParticipantRecord";
    PRESParticipant *p = static_cast<PRESParticipant *>(participant);
    PRESRemoteParticipantRW *rw = static_cast<PRESRemoteParticipantRW *>(readWrite);
    PRESParticipant_finalizeRemoteParticipantRO(p, static_cast<PRESRemoteParticipantRO *>(readOnly));
    // The read-only part is finished before this test, so a record without a read-write area still
    // gives back its transport info and token.
    if (rw == nullptr) return;
    if (rw->userData.octets != nullptr &&
        !PRESParticipant_returnBufferFromSequenceOctet(&rw->userData,
                                                       p->remoteParticipantUserDataFastBufferPool)) {
        PRESParticipant_logError(context, &PRES_LOG_RETURN_BUFFER_FAILURE_s, TABLE);
    }
    // The names need no test here, since giveName does nothing for a NULL pointer.
    giveName(p->remoteParticipantParticipantNameFastBufferPool, &rw->participantName.name);
    giveName(p->remoteParticipantParticipantNameFastBufferPool, &rw->participantName.roleName);
    if (rw->property.entries != nullptr &&
        !PRESParticipant_returnBufferFromSequenceProperty(
            &rw->property, p->remoteParticipantPropertyListFastBufferPool)) {
        PRESParticipant_logError(context, &PRES_LOG_RETURN_BUFFER_FAILURE_s, "property");
    }
    /* what the removal did not take out already
     * (PRESParticipant_releaseRemovedRemoteParticipantSecurity) */
    if (PRESParticipant_isAuthenticationEnabled(p)) {
        PRESParticipant_finalizeRemoteParticipantSecurity(p, &rw->primarySecurity);
        PRESParticipant_finalizeRemoteParticipantSecurity(p, &rw->secondarySecurity);
    }
    /* Each sample-hash node is the head of its pool buffer. */
    REDAInlineListNode *node = nullptr;
    while (REDAInlineList_getSize(&rw->receivedSampleHashList) > 0 &&
           (node = REDAInlineList_getFirst(&rw->receivedSampleHashList)) != nullptr) {
        // The node lies inside the buffer it names, so it must leave the list first: once the
        // buffer is back in the pool, the list would be linked through storage that another user
        // may already have.
        REDAInlineList_removeNodeEA(&rw->receivedSampleHashList, node);
        REDAFastBufferPool_returnBuffer(p->sampleHashFastBufferPool, node);
    }
}

void PRESParticipant_releaseRemovedRemoteParticipantSecurity(PRESParticipant *p, REDACursor *cursor,
                                                             const char *context)
{
    if (!PRESParticipant_isAuthenticationEnabled(p)) return;
    auto *rw =
        static_cast<PRESRemoteParticipantRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
    if (rw == nullptr) {
        /* left in the record: its finalizer releases them */
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, TABLE);
        return;
    }
    // These structure copies take over the handles. From here on the two locals are what must be
    // finalized, whatever becomes of the record.
    PRESRemoteParticipantSecurity primary = rw->primarySecurity;
    PRESRemoteParticipantSecurity secondary = rw->secondarySecurity;
    // The defaults replace the handles while the area is still open, so that the record's
    // finalizer, which finalizes the same two fields, does not release them a second time.
    rw->primarySecurity = PRESRemoteParticipantSecurity_default();
    rw->secondarySecurity = PRESRemoteParticipantSecurity_default();
    // The area is closed before the wait, which can take as long as the decodes under way, so that
    // nobody is kept from the record meanwhile.
    REDACursor_finishReadWriteArea(cursor);
    // The order matters: a decode that copied a handle earlier may still be using it, and
    // finalizing before this wait would take the handle away under it.
    PRESParticipant_awaitRemoteDecodes(p);
    PRESParticipant_finalizeRemoteParticipantSecurity(p, &primary);
    PRESParticipant_finalizeRemoteParticipantSecurity(p, &secondary);
}

/* ========================================================================
 * Reads of a known peer */

namespace {

/* Starts the table's cursor on frame at the peer of guid's prefix.
 * Returns: the cursor, or NULL with nothing of this call left started (a
 * start failure logged; an unknown key logged at warning level when
 * quietUnknown is false). */
REDACursor *startAtPeer(PRESParticipant *p, REDACursorFrame &frame, const MIGRtpsGuid *guid,
                        bool quietUnknown)
{
    // Taken before the start, so that the failure path finishes what this call started and leaves
    // cursors begun earlier on the same frame alone.
    const int depth = frame.depth();
    REDACursor *cursor = frame.start(p->remoteParticipantCursorPerWorker, TABLE);
    if (cursor == nullptr) return nullptr;
    // Only the prefix is looked up and the rest of guid is ignored, so the GUID of any entity of a
    // peer finds that peer's record.
    const uint32_t key[3] = {guid->hostId, guid->appId, guid->instanceId};
    if (!REDACursor_gotoKeyEqual(cursor, nullptr, key)) {
        if (!quietUnknown) {
            frame.fail(JIX_LOG_BIT_WARN, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, TABLE);
        }
        frame.finishTo(depth);
        return nullptr;
    }
    // The cursor is handed over started, with no area open. The callers here close the area they
    // open and leave the cursor to their frame.
    return cursor;
}

}  // namespace

int PRESParticipant_getRemoteParticipantProperty(PRESParticipant *p,
                                                 PRESParticipantProperty *property,
                                                 const MIGRtpsGuid *remoteGuid, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_getRemoteParticipantProperty";
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    // An unknown peer is logged as a warning here, unlike in the name lookup below.
    REDACursor *cursor = startAtPeer(p, frame, remoteGuid, false);
    if (cursor == nullptr) return 0;
    int ok = 0;
    const PRESRemoteParticipantRO *ro =
        static_cast<const PRESRemoteParticipantRO *>(REDACursor_getReadOnlyAreaFnc(cursor));
    const PRESRemoteParticipantRW *rw = nullptr;
    if (ro == nullptr) {
        // Either failure leaves ok at 0 with no area open, so there is nothing to finish on those
        // paths.
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s, TABLE);
    } else if ((rw = static_cast<const PRESRemoteParticipantRW *>(
                    REDACursor_modifyReadWriteArea(cursor, nullptr))) == nullptr) {
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, TABLE);
    } else {
        // Read-only area first, for the sake of the lease: a peer first announced with 100 s and
        // later with 20 s gives 100 here, and the next call puts 20 over it. Both copies are deep,
        // so that the property stays good after the area is closed.
        PRESParticipant_copyRoToImmutableRemoteParticipantProperty(p, property, ro, 0);
        PRESParticipant_copyRwToMutableRemoteParticipantProperty(property, rw, 0);
        // Closed after both copies, because the second reads strings and sequences that an
        // announcement could replace once the area is free.
        REDACursor_finishReadWriteArea(cursor);
        ok = 1;
    }
    return ok;
}

int PRESParticipant_getRemoteParticipantName(PRESParticipant *p, REDABuffer *text,
                                             const MIGRtpsGuid *remoteGuid, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_getRemoteParticipantName";
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    // Quiet about an unknown peer: the name is wanted for log messages, and a failed lookup must
    // not add one of its own.
    REDACursor *cursor = startAtPeer(p, frame, remoteGuid, true);
    if (cursor == nullptr) return 0;
    // The area is opened for modification although it is just read, so that no announcement
    // changes or returns the name's buffer during the copy.
    const PRESRemoteParticipantRW *rw =
        static_cast<const PRESRemoteParticipantRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
    if (rw == nullptr) return 0;
    // This points into the record or at an empty literal, and must not be used after the area is
    // finished.
    const char *name = rw->participantName.name != nullptr ? rw->participantName.name : "";
    // With no pointer or no room, not even a terminator is written, and the call still returns 1
    // because the peer is known.
    if (text->pointer != nullptr && text->length > 0) {
        const size_t room = static_cast<size_t>(text->length);
        const size_t length = std::strlen(name);
        // One octet is kept for the terminator. With room 4, a name of 3 octets is copied whole,
        // while one of 4 or 9 octets keeps its first 3. Room is at least 1 here, so room - 1
        // cannot wrap.
        const size_t kept = length < room ? length : room - 1;
        std::memcpy(text->pointer, name, kept);
        text->pointer[kept] = '\0';
        if (kept < length) {
            PRESLog_logContext(JIX_LOG_BIT_LOCAL, PRES_PARTICIPANT_SUBMODULE, context,
                               &JIX_LOG_ANY_s, "remote participant name truncated in log message");
        }
    }
    REDACursor_finishReadWriteArea(cursor);
    return 1;
}
