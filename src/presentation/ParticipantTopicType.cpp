/* ParticipantTopicType: the pairs of topic name and type name of remote
 * endpoints, their instance handles, the ignoring of a pair and the
 * listing's helpers.
 *
 * Design notes
 * 1. A pair holds one count of each of its names for its life. It stays
 *    while remote endpoints use it or it has a local topic; an ignored
 *    pair holds one permanent extra count and stays for the participant's
 *    life.
 * 2. Handles: a pair with an enabled local topic has the topic's GUID;
 *    any other pair (0, index, 0xFFFFFFFF, epoch) of its reference, which
 *    is rebuilt with the database's reference manager, so a handle of a
 *    removed pair whose slot was reused is refused by its epoch.
 * 3. Only a GUID-form handle can name a builtin or internal topic; the
 *    pair form's fourth word is an epoch, never a kind. */
#include "presentation/ParticipantTopic.h"

#include "presentation/ParticipantEndpoint.h"
#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantType.h"

#include <cstring>

namespace {

// The table names serve both as the name given to frame.start and as the argument of the log
// messages.
const char *const TABLE = "topicType";
const char *const TOPIC_TABLE = "localTopic";

// Third word of a pair-form handle. PRESParticipant_getTopicTypeHandle and
// PRESParticipant_getNextTopicType write it; PRESParticipant_getTopicTypeByHandle and
// PRESParticipant_ignoreTopicByHandle recognise the form by it together with a first word of 0, so
// all four have to agree on the layout.
constexpr uint32_t PAIR_HANDLE_MARK = 0xFFFFFFFFu;

// Callers may pass NULL when they do not want the reason. The functions that change pairs set
// ERROR on entry and OK only on success, so their early returns need not set it again.
void setReason(int *failReason, int reason)
{
    if (failReason != nullptr) *failReason = reason;
}

// Leaves the reference in the state that PRESParticipant_isTypeObjectReferenceUnset tests for.
// Here that means "no pair" in a result and "no local topic" in a pair's localTopicWR.
void unset(REDAWeakReference *reference)
{
    const REDAWeakReference none = REDA_WEAK_REFERENCE_INVALID;
    *reference = none;
}

// Writes the word most significant octet first whatever the host's byte order, so 0x12345678
// becomes 12 34 56 78. getWord reads the same order back; the two must change together.
void putWord(uint8_t *at, uint32_t word)
{
    at[0] = static_cast<uint8_t>(word >> 24);
    at[1] = static_cast<uint8_t>(word >> 16);
    at[2] = static_cast<uint8_t>(word >> 8);
    at[3] = static_cast<uint8_t>(word);
}

uint32_t getWord(const uint8_t *at)
{
    // Each octet is widened to 32 bits before the shift, as a promoted int could not hold at[0] <<
    // 24 for octets of 0x80 and above.
    return (static_cast<uint32_t>(at[0]) << 24) | (static_cast<uint32_t>(at[1]) << 16) |
           (static_cast<uint32_t>(at[2]) << 8) | at[3];
}

// Lays four words into the 16 octets of the key hash and marks the handle valid. The low octet of
// d ends up in keyHash[15], which is where the topic kind is read from when the handle is in GUID
// form.
void handleOf(DDS_InstanceHandle_t *handle, uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    putWord(handle->keyHash, a);
    putWord(handle->keyHash + 4, b);
    putWord(handle->keyHash + 8, c);
    putWord(handle->keyHash + 12, d);
    handle->length = 16;
    handle->isValid = 1;
}

/* Goes to the pair with cursor or, when the caller gives none, with the
 * worker's cursor started on frame. Returns: the positioned cursor, or
 * NULL (warned "!goto WR" under the frame's context; a cursor it started
 * is finished with the frame). */
REDACursor *gotoPair(REDACursorFrame &frame, REDACursor *cursor, REDACursorPerWorker *perWorker,
                     const REDAWeakReference *pairWR, bool *notStarted = nullptr)
{
    if (cursor == nullptr) {
        cursor = frame.start(perWorker, TABLE);
        if (cursor == nullptr) {
            // Only a failed start sets the flag. A pair that cannot be reached returns NULL too
            // but leaves the flag alone, which lets PRESParticipant_compareTopicName tell the two
            // apart.
            if (notStarted != nullptr) *notStarted = true;
            return nullptr;
        }
    }
    if (!frame.gotoReference(cursor, pairWR, TABLE, JIX_LOG_BIT_WARN)) return nullptr;
    return cursor;
}

/* Compares one name reference of two pairs (second: the type name).
 * *notStarted (or NULL) is set when the cursor did not start (logged): the
 * names were not compared. A pair gone from the table has no name equal
 * to another. */
int equalName(const REDAWeakReference *left, const REDAWeakReference *right, REDACursor *cursor,
              REDACursorPerWorker *perWorker, bool type, const char *context, REDAWorker *worker,
              bool *notStarted = nullptr)
{
    REDAWeakReference names[2];
    const REDAWeakReference *pairs[2] = {left, right};
    for (int i = 0; i < 2; ++i) {
        // The frame lives for one turn of the loop, so a cursor started for the left pair is
        // finished before the right one is looked up. A cursor given by the caller is moved
        // instead and is left on the last pair that was reached.
        REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
        REDACursor *c = gotoPair(frame, cursor, perWorker, pairs[i], notStarted);
        if (c == nullptr) return 0;
        const PRESTopicTypeKey *key = static_cast<const PRESTopicTypeKey *>(REDACursor_getKeyFnc(c));
        // The reference is copied out of the record, because the key pointer belongs to the
        // cursor's current position and the next turn moves on.
        names[i] = type ? key->typeStringWR : key->topicStringWR;
    }
    // Equality is decided on the string references and no characters are compared. This works
    // because pairs get their names through the participant's string table, where the same text is
    // found again by lookup. The epoch takes no part in the comparison.
    return names[0].manager == names[1].manager && names[0].index == names[1].index;
}

/* Starts the worker's cursor on frame with the table locked, goes to the
 * pair and opens its area. Returns: the area (*cursor the started
 * cursor), or NULL (logged under the frame's context; what was started is
 * finished with the frame). */
PRESTopicTypeRW *openPair(REDACursorFrame &frame, PRESParticipant *p, REDACursor **cursor,
                          const REDAWeakReference *pairWR)
{
    *cursor = frame.start(p->topicTypeCursorPerWorker, TABLE, true);
    REDACursorFrameRecord record;
    if (*cursor == nullptr || !frame.open(*cursor, pairWR, TABLE, &record)) return nullptr;
    // The area stays open on return, so the caller can change the pair in place until it finishes
    // the frame or the area.
    return static_cast<PRESTopicTypeRW *>(record.readWrite);
}

/* Removes the pair under cursor (area open) and, unless the table had
 * removed it already, gives back its two names; finishes frame, which
 * holds the cursor. Returns: 1, or 0 (logged). */
int removePair(PRESParticipant *p, REDACursorFrame &frame, REDACursor *cursor, const char *context,
               REDAWorker *worker)
{
    // The key is copied by value first: once the record is removed, its key can no longer be read,
    // yet both name references are needed for giving the counts back.
    const PRESTopicTypeKey key = *static_cast<const PRESTopicTypeKey *>(REDACursor_getKeyFnc(cursor));
    REDACursor_finishReadWriteArea(cursor);
    int alreadyRemoved = 0;
    const int ok = REDACursor_removeRecord(cursor, nullptr, &alreadyRemoved);
    // The frame is finished before the string calls, so the pair table's cursor is no longer held
    // while the names are given back.
    frame.finish();
    if (!ok) {
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, TABLE);
        return 0;
    }
    // If the record was already removed, whoever removed it gave the names back. Doing so again
    // would take counts that belong to other users of the same strings.
    if (!alreadyRemoved) {
        PRESParticipant_removeStringWeakReference(p, &key.topicStringWR, worker);
        PRESParticipant_removeStringWeakReference(p, &key.typeStringWR, worker);
    }
    return 1;
}

}  // namespace

/* ========================================================================
 * Local topics by GUID and their handles */

void DDS_InstanceHandle_fromGuid(DDS_InstanceHandle_t *handle, const MIGRtpsGuid *guid)
{
    // The objectId goes last, so its low octet, the entity kind in RTPS, becomes keyHash[15]. The
    // checks for builtin and internal topics depend on this position.
    handleOf(handle, guid->hostId, guid->appId, guid->instanceId, guid->objectId);
}

void PRESTopic_getInstanceHandle(const PRESTopic *topic, DDS_InstanceHandle_t *handle)
{
    DDS_InstanceHandle_fromGuid(handle, &topic->guid);
}

// Reads the GUID from a copy of the local topic's record and writes it as a handle. Returns 0 with
// *handle untouched when the reference no longer leads to a topic, and
// PRESParticipant_getTopicTypeHandle and PRESParticipant_getNextTopicType then fall back to the
// pair form.
int PRESParticipant_getInstanceHandleFromLocalTopic(PRESParticipant *p,
                                                    DDS_InstanceHandle_t *handle,
                                                    const REDAWeakReference *localTopicWR,
                                                    REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_getInstanceHandleFromLocalTopic";
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    // Uses the second localTopic cursor of the worker, as does
    // PRESParticipant_getLocalTopicByGuid.
    REDACursor *cursor = frame.start(p->localTopicSecondCursorPerWorker, TOPIC_TABLE);
    if (cursor == nullptr) return 0;
    int ok = 0;
    PRESLocalTopicRW rw;
    if (!REDACursor_gotoWeakReference(cursor, nullptr, localTopicWR)) {
        // A topic that has gone is logged as a warning only, while a failed copy of a topic that
        // was reached is an error.
        PRESParticipant_logWarning(context, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, TOPIC_TABLE);
    } else if (REDACursor_copyReadWriteArea(cursor, nullptr, &rw, sizeof rw, 0, 0)) {
        const MIGRtpsGuid &g = rw.topicRecord.guid;
        handleOf(handle, g.hostId, g.appId, g.instanceId, g.objectId);
        ok = 1;
    } else {
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_COPY_FAILURE_s, TOPIC_TABLE);
    }
    return ok;
}

// Walks the whole localTopic table and compares GUIDs, so the cost grows with the number of local
// topics. On a match *pairWR receives the topic's pair reference, which may itself be unset; a
// return of 1 only says that the topic was found.
int PRESParticipant_getLocalTopicByGuid(PRESParticipant *p, REDAWeakReference *pairWR,
                                        const MIGRtpsGuid *guid, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_getLocalTopicByGuid";
    unset(pairWR);
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(p->localTopicSecondCursorPerWorker, TOPIC_TABLE);
    if (cursor == nullptr) return 0;
    int found = 0;
    REDACursor_gotoTopFnc(cursor);
    while (!found && REDACursor_gotoNextFnc(cursor)) {
        PRESLocalTopicRW rw;
        // A record that cannot be copied is passed over and the search goes on with the next one.
        if (!REDACursor_copyReadWriteArea(cursor, nullptr, &rw, sizeof rw, 0, 0)) continue;
        const MIGRtpsGuid &g = rw.topicRecord.guid;
        if (g.hostId == guid->hostId && g.appId == guid->appId &&
            g.instanceId == guid->instanceId && g.objectId == guid->objectId) {
            *pairWR = rw.topicRecord.topicTypeWR;
            found = 1;
        }
    }
    return found;
}

/* ========================================================================
 * Topic-type pairs of local topics */

int PRESParticipant_assertTopicTypeWeakReference(PRESParticipant *p, int *failReason,
                                                 REDAWeakReference *pairWR, int32_t *count,
                                                 const REDAWeakReference *topicStringWR,
                                                 const REDAWeakReference *typeStringWR,
                                                 const REDAWeakReference *localTopicWR,
                                                 REDAWorker *worker)
{
    // Finds or inserts the pair for a local topic and ties the topic to it. A new pair takes one
    // count of each name; an existing pair, perhaps known so far from remote endpoints, is adopted
    // and takes no further counts, as it already holds them. At most one local topic can be tied
    // to a pair.
    static const char *const context = "PRESParticipant_assertTopicTypeWeakReference";
    setReason(failReason, PRES_RETCODE_ERROR);
    if (count != nullptr) *count = 0;
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(p->topicTypeCursorPerWorker, TABLE, true);
    if (cursor == nullptr) return 0;
    PRESTopicTypeKey key;
    std::memset(&key, 0, sizeof key);
    key.topicStringWR = *topicStringWR;
    key.typeStringWR = *typeStringWR;
    int existed = 0;
    PRESTopicTypeRW *rw = static_cast<PRESTopicTypeRW *>(REDACursor_assertAndModifyReadWriteArea(
        cursor, nullptr, &existed, nullptr, &key, nullptr, p->topicSemaphoreEA));
    if (rw == nullptr) {
        // The frame is finished before the error is logged, and no name count has been taken yet,
        // so there is nothing to undo.
        frame.finish();
        PRESParticipant_logError(context, &JIX_LOG_ASSERT_FAILURE_s, TABLE);
        return 0;
    }
    /* The reference is taken apart from the insertion: a new pair that
     * gets none goes again, or a later assertion would find it and take it
     * for a pair that holds the counts of its names. */
    if (!REDACursor_getWeakReference(cursor, nullptr, pairWR)) {
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_CREATE_WR_FAILURE_s, TABLE);
        REDACursor_finishReadWriteArea(cursor);
        // Only a pair inserted by this call is removed. One that existed before belongs to its
        // endpoints or its topic and has to stay.
        if (!existed && !REDACursor_removeRecord(cursor, nullptr, nullptr)) {
            PRESParticipant_logError(context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, TABLE);
        }
        frame.finish();
        unset(pairWR);
        return 0;
    }
    int ok = 1;
    if (!existed) {
        rw->localTopicWR = *localTopicWR;
        rw->ignoreTopic = 0;
        // The caller's string references are already valid, so the pair only raises their counts
        // by 1. If the second raise fails, the first is taken back, leaving both strings as they
        // were.
        if (!PRESParticipant_changeCountInStringWeakReference(p, topicStringWR, 1, worker)) {
            ok = 0;
        } else if (!PRESParticipant_changeCountInStringWeakReference(p, typeStringWR, 1, worker)) {
            PRESParticipant_changeCountInStringWeakReference(p, topicStringWR, -1, worker);
            ok = 0;
        }
        if (!ok) {
            REDACursor_finishReadWriteArea(cursor);
            // The record is removed directly and not through removePair, since removePair would
            // give back two name counts that this pair does not hold at this point.
            REDACursor_removeRecord(cursor, nullptr, nullptr);
        }
    } else if (!PRESParticipant_isTypeObjectReferenceUnset(&rw->localTopicWR)) {
        // The pair already has a local topic. Asserting the same topic again succeeds and changes
        // nothing; a different topic is refused as already created.
        if (REDAWeakReference_compare(&rw->localTopicWR, localTopicWR) != 0) {
            PRESParticipant_logError(context, &JIX_LOG_ALREADY_CREATED_s, TABLE);
            ok = 0;
        }
    } else {
        // The pair was there without a local topic, so this topic takes it over.
        // numRemoteEndpoints and ignoreTopic keep their values: a pair that was ignored stays
        // ignored.
        rw->localTopicWR = *localTopicWR;
    }
    frame.finish();
    /* the caller keeps the reference as its topic's pair: a failed call
     * hands out none (a pair removed again, or another topic's) */
    if (!ok) unset(pairWR);
    if (ok) setReason(failReason, PRES_RETCODE_OK);
    return ok;
}

// Unties the local topic from its pair. The record and its names go only when no count of remote
// endpoints is left, which is the mirror of PRESParticipant_removeRemoteTopicType, where the last
// endpoint removes the pair only if it has no local topic.
int PRESParticipant_removeTopicTypeWeakReference(PRESParticipant *p,
                                                 const REDAWeakReference *pairWR,
                                                 REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_removeTopicTypeWeakReference";
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = nullptr;
    PRESTopicTypeRW *rw = openPair(frame, p, &cursor, pairWR);
    if (rw == nullptr) return 0;
    // Ignored pairs take this way too, because their extra count keeps numRemoteEndpoints above 0.
    // From here on the pair's handle has the pair form, as there is no topic GUID to use.
    if (rw->numRemoteEndpoints > 0) {
        unset(&rw->localTopicWR);
        frame.finish();
        return 1;
    }
    return removePair(p, frame, cursor, context, worker);
}

/* ========================================================================
 * Pairs of remote endpoints */

int PRESParticipant_addRemoteTopicType(PRESParticipant *p, int *failReason,
                                       REDAWeakReference *pairWR, const char *topicName,
                                       const char *typeName, REDAWorker *worker)
{
    // Works in two stages. A pair that is already in the table is found by looking up its names
    // and just gets one more endpoint. Otherwise the names are added, which takes a count of each,
    // and the pair is inserted with them. Each success has to be matched by one
    // PRESParticipant_removeRemoteTopicType.
    static const char *const context = "PRESParticipant_addRemoteTopicType";
    setReason(failReason, PRES_RETCODE_ERROR);
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(p->topicTypeCursorPerWorker, TABLE, true);
    if (cursor == nullptr) return 0;
    PRESTopicTypeKey key;
    std::memset(&key, 0, sizeof key);
    int ok = 0;
    // The lookups take no counts, so nothing has to be given back on this path. A name missing
    // from the string table proves that no pair uses it, and the key search is then skipped by the
    // short circuit.
    if (PRESParticipant_lookupStringWeakReference(p, &key.topicStringWR, topicName, worker) &&
        PRESParticipant_lookupStringWeakReference(p, &key.typeStringWR, typeName, worker) &&
        REDACursor_gotoKeyEqual(cursor, nullptr, &key)) {
        PRESTopicTypeRW *rw = nullptr;
        if (!REDACursor_getWeakReference(cursor, nullptr, pairWR)) {
            PRESParticipant_logError(context, &REDA_LOG_CURSOR_GET_WR_FAILURE_s, TABLE);
        } else if ((rw = static_cast<PRESTopicTypeRW *>(
                        REDACursor_modifyReadWriteArea(cursor, nullptr))) == nullptr) {
            PRESParticipant_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, TABLE);
        } else {
            // Example: a pair with 2 remote endpoints goes to 3 here, while its names keep the one
            // count each that the pair holds.
            rw->numRemoteEndpoints += 1;
            ok = 1;
        }
        frame.finish();
        if (ok) setReason(failReason, PRES_RETCODE_OK);
        return ok;
    }
    // The lookups above may have filled in one of the names. The key is cleared so that it holds
    // only references whose counts this call has taken.
    std::memset(&key, 0, sizeof key);
    bool topicAdded = false, typeAdded = false, existed = false;
    // topicAdded and typeAdded record which counts were really taken. If the type name cannot be
    // added, only the topic name is given back below.
    if ((topicAdded = PRESParticipant_addStringWeakReference(p, nullptr, &key.topicStringWR,
                                                             topicName, worker) != 0) &&
        (typeAdded = PRESParticipant_addStringWeakReference(p, nullptr, &key.typeStringWR,
                                                            typeName, worker) != 0)) {
        int wasThere = 0;
        PRESTopicTypeRW *rw =
            static_cast<PRESTopicTypeRW *>(REDACursor_assertAndModifyReadWriteArea(
                cursor, nullptr, &wasThere, nullptr, &key, nullptr, p->topicSemaphoreEA));
        if (rw == nullptr) {
            PRESParticipant_logError(context, &JIX_LOG_ASSERT_FAILURE_s, TABLE);
        } else if (!REDACursor_getWeakReference(cursor, nullptr, pairWR)) {
            /* The reference is taken apart from the insertion: a new pair
             * that gets none holds the names' counts by its key, so it
             * goes again before they are given back below. */
            PRESParticipant_logError(context, &REDA_LOG_CURSOR_CREATE_WR_FAILURE_s, TABLE);
            REDACursor_finishReadWriteArea(cursor);
            if (wasThere == 0 && !REDACursor_removeRecord(cursor, nullptr, nullptr)) {
                /* the counts stay with the pair */
                PRESParticipant_logError(context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, TABLE);
                // This return skips giving the names back on purpose: the record is still in the
                // table and its key refers to both strings, so releasing them would leave the pair
                // with names it does not hold.
                frame.finish();
                unset(pairWR);
                return 0;
            }
        } else {
            existed = wasThere != 0;
            // A pair inserted for a remote endpoint starts without a local topic.
            // PRESParticipant_assertTopicTypeWeakReference tests this field to decide whether a
            // topic may take the pair over.
            if (!existed) unset(&rw->localTopicWR);
            rw->numRemoteEndpoints += 1;
            ok = 1;
        }
    }
    frame.finish();
    // The counts taken above stay only with a newly inserted pair. On failure nothing uses them,
    // and a pair that already existed holds its own, so in both cases this call's counts go back.
    if (!ok || existed) {
        if (topicAdded) PRESParticipant_removeStringWeakReference(p, &key.topicStringWR, worker);
        if (typeAdded) PRESParticipant_removeStringWeakReference(p, &key.typeStringWR, worker);
    }
    if (ok) setReason(failReason, PRES_RETCODE_OK);
    return ok;
}

// Finds the pair without changing any count, so the reference handed out does not keep the pair
// alive. A name unknown to the string table or a pair not in the table gives 0 and an unset
// reference.
int PRESParticipant_lookupRemoteTopicType(PRESParticipant *p, REDAWeakReference *pairWR,
                                          const char *topicName, const char *typeName,
                                          REDAWorker *worker)
{
    unset(pairWR);
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER,
                               "PRESParticipant_lookupRemoteTopicType", worker);
    REDACursor *cursor = frame.start(p->topicTypeCursorPerWorker, TABLE, true);
    if (cursor == nullptr) return 0;
    PRESTopicTypeKey key;
    std::memset(&key, 0, sizeof key);
    const int ok =
        PRESParticipant_lookupStringWeakReference(p, &key.topicStringWR, topicName, worker) &&
        PRESParticipant_lookupStringWeakReference(p, &key.typeStringWR, typeName, worker) &&
        REDACursor_gotoKeyEqual(cursor, nullptr, &key) &&
        REDACursor_getWeakReference(cursor, nullptr, pairWR);
    // An early failure has left *pairWR unset already; this covers a failed
    // REDACursor_getWeakReference, whose effect on the output is not relied on.
    if (!ok) unset(pairWR);
    return ok;
}

int PRESParticipant_removeRemoteTopicType(PRESParticipant *p, const REDAWeakReference *pairWR,
                                          REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_removeRemoteTopicType";
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = nullptr;
    PRESTopicTypeRW *rw = openPair(frame, p, &cursor, pairWR);
    if (rw == nullptr) return 0;
    rw->numRemoteEndpoints -= 1;
    // The pair stays while endpoints remain or a local topic is tied to it. Example: with a count
    // of 1 and no local topic the count drops to 0 and the pair is removed; with a local topic it
    // stays at 0 until PRESParticipant_removeTopicTypeWeakReference.
    if (rw->numRemoteEndpoints > 0 ||
        !PRESParticipant_isTypeObjectReferenceUnset(&rw->localTopicWR)) {
        frame.finish();
        return 1;
    }
    return removePair(p, frame, cursor, context, worker);
}

// Answers from a copy of the record. Any failure, such as a pair that has gone, reads as "not
// ignored", so 0 does not prove that the pair exists.
int PRESParticipant_isRemoteTopicTypeIgnored(PRESParticipant *p, const REDAWeakReference *pairWR,
                                             REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER,
                               "PRESParticipant_isRemoteTopicTypeIgnored", worker);
    REDACursor *cursor = frame.start(p->topicTypeCursorPerWorker, TABLE);
    if (cursor == nullptr) return 0;
    PRESTopicTypeRW rw;
    const int ignored = REDACursor_gotoWeakReference(cursor, nullptr, pairWR) &&
                        REDACursor_copyReadWriteArea(cursor, nullptr, &rw, sizeof rw, 0, 0) &&
                        rw.ignoreTopic != 0;
    return ignored;
}

/* ========================================================================
 * Handles */

void PRESParticipant_getTopicTypeHandle(PRESParticipant *p, DDS_InstanceHandle_t *handle,
                                        const REDAWeakReference *pairWR, REDAWorker *worker)
{
    // Prefers the local topic's GUID. NULL name buffers make the copy function fetch only the
    // local topic reference.
    REDAWeakReference localTopicWR = REDA_WEAK_REFERENCE_INVALID;
    if (PRESParticipant_copyStringsFromTopicType(p, nullptr, 0, nullptr, 0, &localTopicWR, pairWR,
                                                 nullptr, worker) &&
        !PRESParticipant_isTypeObjectReferenceUnset(&localTopicWR) &&
        PRESParticipant_getInstanceHandleFromLocalTopic(p, handle, &localTopicWR, worker)) {
        return;
    }
    // Reached when the pair has no local topic or its GUID could not be read. Example: index 5 and
    // epoch 3 give the words 00000000 00000005 FFFFFFFF 00000003.
    handleOf(handle, 0, static_cast<uint32_t>(pairWR->index), PAIR_HANDLE_MARK,
             static_cast<uint32_t>(pairWR->epoch));
}

// Turns either handle form back into a pair reference. On failure it returns 0; the pair form
// leaves *pairWR unset then.
int PRESParticipant_getTopicTypeByHandle(PRESParticipant *p, REDAWeakReference *pairWR,
                                         const DDS_InstanceHandle_t *handle, REDAWorker *worker)
{
    unset(pairWR);
    const uint32_t w0 = getWord(handle->keyHash), w1 = getWord(handle->keyHash + 4),
                   w2 = getWord(handle->keyHash + 8), w3 = getWord(handle->keyHash + 12);
    // The pair form is tested first, and a handle that matches it is never tried as a GUID.
    if (w0 == 0 && w2 == PAIR_HANDLE_MARK) {
        REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER,
                                   "PRESParticipant_getTopicTypeByHandle", worker);
        REDACursor *cursor = frame.start(p->topicTypeCursorPerWorker, TABLE);
        if (cursor == nullptr) return 0;
        // A handle carries no manager, so it is taken from the table itself. Going to the rebuilt
        // reference checks it: had slot 5 been reused since epoch 3, the epochs would differ and
        // the handle would be refused.
        REDAWeakReference rebuilt = {cursor->table->weakReferenceManager,
                                     static_cast<int32_t>(w1), static_cast<int32_t>(w3)};
        const int ok = REDACursor_gotoWeakReference(cursor, nullptr, &rebuilt);
        if (ok) *pairWR = rebuilt;
        return ok;
    }
    const MIGRtpsGuid guid = {w0, w1, w2, w3};
    // A local topic may be found while its pair reference is unset; that counts as a failure, so a
    // return of 1 comes with a usable pair.
    return PRESParticipant_getLocalTopicByGuid(p, pairWR, &guid, worker) &&
           !PRESParticipant_isTypeObjectReferenceUnset(pairWR);
}

// Marks the pair as ignored and then removes the remote endpoints that use it. The mark is set
// first and the frame finished before the removal starts.
int PRESParticipant_ignoreTopicByHandle(PRESParticipant *p, int *failReason,
                                        const DDS_InstanceHandle_t *handle, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_ignoreTopicByHandle";
    setReason(failReason, PRES_RETCODE_ERROR);
    const bool pairForm =
        getWord(handle->keyHash) == 0 && getWord(handle->keyHash + 8) == PAIR_HANDLE_MARK;
    // In the pair form this octet is the low octet of the epoch and could equal a kind by chance,
    // hence the pairForm test before it is compared.
    const uint32_t kind = handle->keyHash[15];
    if (!pairForm && (kind == PRES_TOPIC_KIND_BUILTIN_STANDARD || kind == PRES_TOPIC_KIND_INTERNAL)) {
        PRESParticipant_logError(context, &JIX_LOG_GET_FAILURE_s, "invalid handle");
        return 0;
    }
    REDAWeakReference pairWR;
    if (!PRESParticipant_getTopicTypeByHandle(p, &pairWR, handle, worker)) {
        PRESParticipant_logError(context, &JIX_LOG_GET_FAILURE_s, "TopicTypeByHandle");
        return 0;
    }
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = nullptr;
    PRESTopicTypeRW *rw = openPair(frame, p, &cursor, &pairWR);
    if (rw == nullptr) return 0;
    // Example: a pair with 2 endpoints goes to 3; when both are removed, 1 is left, and
    // PRESParticipant_removeRemoteTopicType keeps the record. Without the extra count the pair
    // would go, and the ignore mark with it.
    rw->numRemoteEndpoints += 1; /* never given back: the pair stays */
    rw->ignoreTopic = 1;
    frame.finish();
    if (!PRESParticipant_removeRemoteEndpointsByTopic(p, nullptr, nullptr, &pairWR, worker)) {
        PRESParticipant_logError(context, &JIX_LOG_REMOVE_FAILURE_s, "RemoteEndpointsByTopic");
        // The pair is already marked at this point, so it stays ignored even though the call
        // reports an error.
        return 0;
    }
    setReason(failReason, PRES_RETCODE_OK);
    return 1;
}

/* ========================================================================
 * Names */

int PRESParticipant_copyStringsFromTopicType(PRESParticipant *p, char *topicName,
                                             int32_t topicNameSize, char *typeName,
                                             int32_t typeNameSize,
                                             REDAWeakReference *localTopicWR,
                                             const REDAWeakReference *pairWR, REDACursor *cursor,
                                             REDAWorker *worker)
{
    // Copies whichever of the names and the local topic reference the caller asks for; a NULL
    // output is skipped. If a later copy fails, outputs written before it keep their contents
    // although 0 is returned.
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER,
                               "PRESParticipant_copyStringsFromTopicType", worker);
    REDACursor *c = gotoPair(frame, cursor, p->topicTypeCursorPerWorker, pairWR);
    if (c == nullptr) return 0;
    // The key is copied by value because the strings are read after the frame has finished.
    const PRESTopicTypeKey key = *static_cast<const PRESTopicTypeKey *>(REDACursor_getKeyFnc(c));
    int ok = 1;
    if (localTopicWR != nullptr) {
        PRESTopicTypeRW rw;
        ok = REDACursor_copyReadWriteArea(c, nullptr, &rw, sizeof rw, 0, 0);
        if (ok) *localTopicWR = rw.localTopicWR;
    }
    frame.finish(); /* a cursor the caller gave stays started */
    /* the copy writes length + 1 octets: a buffer of size octets holds at
     * most size - 1 characters */
    if (ok && topicName != nullptr) {
        // A size of 0 or less fails the call instead of passing a negative length on. Example: a
        // buffer of 256 octets passes 255, and the end mark takes the last octet.
        ok = topicNameSize > 0 && PRESParticipant_copyStringFromStringWeakReference(
                                      p, topicName, topicNameSize - 1, &key.topicStringWR, worker);
    }
    if (ok && typeName != nullptr) {
        ok = typeNameSize > 0 && PRESParticipant_copyStringFromStringWeakReference(
                                     p, typeName, typeNameSize - 1, &key.typeStringWR, worker);
    }
    return ok;
}

// Returns 1 only if both pairs were reached and refer to the same topic name. A cursor that could
// not start gives 0 as well; callers who must tell that apart use
// PRESParticipant_compareTopicName.
int PRESParticipant_equalTopicName(PRESParticipant *p, const REDAWeakReference *left,
                                   const REDAWeakReference *right, REDACursor *cursor,
                                   REDAWorker *worker)
{
    return equalName(left, right, cursor, p->topicTypeSecondCursorPerWorker, false,
                     "PRESParticipant_equalTopicName", worker);
}

int PRESParticipant_compareTopicName(PRESParticipant *p, const REDAWeakReference *left,
                                     const REDAWeakReference *right, REDACursor *cursor,
                                     REDAWorker *worker)
{
    bool notStarted = false;
    const int equal = equalName(left, right, cursor, p->topicTypeSecondCursorPerWorker, false,
                                "PRESParticipant_compareTopicName", worker, &notStarted);
    // Gives -1 when the names could not be compared for want of a cursor, 0 when they differ or a
    // pair has gone, and 1 when equal. With a cursor given by the caller nothing is started, so -1
    // cannot occur. The result is not an ordering.
    return notStarted ? -1 : equal;
}

int PRESParticipant_equalTypeName(PRESParticipant *p, const REDAWeakReference *left,
                                  const REDAWeakReference *right, REDACursor *cursor,
                                  REDAWorker *worker)
{
    return equalName(left, right, cursor, p->topicTypeCursorPerWorker, true,
                     "PRESParticipant_equalTypeName", worker);
}

// Resolves the handle to its pair, copies the names, and then reads the property from the pair's
// local topic.
int PRESParticipant_getTopicPropertyByHandle(PRESParticipant *p, int *failReason,
                                             PRESTopicProperty *property, char *topicName,
                                             int32_t topicNameSize, char *typeName,
                                             int32_t typeNameSize,
                                             const DDS_InstanceHandle_t *handle,
                                             REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_getTopicPropertyByHandle";
    REDAWeakReference pairWR;
    if (!PRESParticipant_getTopicTypeByHandle(p, &pairWR, handle, worker)) {
        PRESParticipant_logError(context, &JIX_LOG_GET_FAILURE_s, "TopicTypeByHandle");
        return 0;
    }
    REDAWeakReference localTopicWR = REDA_WEAK_REFERENCE_INVALID;
    if (!PRESParticipant_copyStringsFromTopicType(p, topicName, topicNameSize, typeName,
                                                  typeNameSize, &localTopicWR, &pairWR, nullptr,
                                                  worker)) {
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_COPY_FAILURE_s, TABLE);
        return 0;
    }
    // A pair without a local topic has no property to read, so the answer is UNSUPPORTED. The
    // names have been copied by then and remain in the caller's buffers.
    if (PRESParticipant_isTypeObjectReferenceUnset(&localTopicWR)) {
        setReason(failReason, PRES_RETCODE_UNSUPPORTED);
        return 0;
    }
    return PRESParticipant_getPropertyFromLocalTopic(p, property, &localTopicWR, worker);
}

/* ========================================================================
 * Listing */

int PRESParticipant_lockTopicType(PRESParticipant *p, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_lockTopicType";
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    // The cursor is started only to reach the table and its exclusive area, and is finished before
    // the area is entered.
    REDACursor *cursor = frame.start(p->topicTypeCursorPerWorker, TABLE);
    REDAExclusiveArea *area = cursor == nullptr ? nullptr : cursor->table->exclusiveArea;
    frame.finish();
    if (area == nullptr || !REDAWorker_enterExclusiveArea(worker, nullptr, area)) {
        PRESParticipant_logError(context, &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
        PRESParticipant_logError(context, &JIX_LOG_GET_FAILURE_s, context);
        return 0;
    }
    return 1;
}

// Leaves the area entered by PRESParticipant_lockTopicType, found again the same way through a
// short-lived cursor. It must be called by the same worker that entered it.
int PRESParticipant_unlockTopicType(PRESParticipant *p, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_unlockTopicType";
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(p->topicTypeCursorPerWorker, TABLE);
    REDAExclusiveArea *area = cursor == nullptr ? nullptr : cursor->table->exclusiveArea;
    frame.finish();
    if (area == nullptr || !REDAWorker_leaveExclusiveArea(worker, nullptr, area)) {
        PRESParticipant_logError(context, &JIX_LOG_SEMAPHORE_GIVE_FAILURE);
        PRESParticipant_logError(context, &JIX_LOG_GET_FAILURE_s, context);
        return 0;
    }
    return 1;
}

// Hands out a started cursor set before the first record. The caller owns it and gives it back
// with PRESParticipant_returnTopicTypeIterator.
REDACursor *PRESParticipant_getTopicTypeIterator(PRESParticipant *p, int32_t *count,
                                                 REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER,
                               "PRESParticipant_getTopicTypeIterator", worker);
    REDACursor *cursor = frame.start(p->topicTypeCursorPerWorker, TABLE);
    if (cursor == nullptr) return nullptr;
    // The number covers every record in the table, including pairs of builtin and internal topics
    // that PRESParticipant_getNextTopicType passes over, so fewer handles may be listed than
    // counted.
    if (count != nullptr) *count = REDACursor_getTableRecordCountFnc(cursor);
    REDACursor_gotoTopFnc(cursor);
    // Releasing takes the cursor away from the frame, which would otherwise finish it on return.
    return frame.release();
}

void PRESParticipant_returnTopicTypeIterator(REDACursor *cursor)
{
    if (cursor != nullptr) REDACursor_finish(cursor);
}

// Locks the table and opens the listing. After a return of 1 the lock is held until
// PRESParticipant_endGetTopicTypes; after 0 no lock is held and *cursor is NULL.
int PRESParticipant_beginGetTopicTypes(PRESParticipant *p, REDACursor **cursor, int32_t *count,
                                       REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_beginGetTopicTypes";
    *cursor = nullptr;
    if (!PRESParticipant_lockTopicType(p, worker)) return 0;
    *cursor = PRESParticipant_getTopicTypeIterator(p, count, worker);
    if (*cursor == nullptr) {
        // The lock was taken by this call, and the caller does not call the end function after a
        // failure, so it is released here.
        PRESParticipant_unlockTopicType(p, worker);
        PRESParticipant_logError(context, &JIX_LOG_GET_FAILURE_s,
                                 "PRESParticipant_getTopicTypeIterator");
        return 0;
    }
    return 1;
}

// Moves to the next listed pair and writes its handle. A return of 0 means either the end of the
// list or a failure; *failReason tells them apart, with OK for the end and ERROR for a failed
// copy.
int PRESParticipant_getNextTopicType(PRESParticipant *p, int *failReason, REDACursor *cursor,
                                     DDS_InstanceHandle_t *handle, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_getNextTopicType";
    // A cursor without a position goes before the first record, so that the step below reaches
    // that record.
    if ((cursor->flags & REDA_CURSOR_FLAG_POSITIONED) == 0) REDACursor_gotoTopFnc(cursor);
    while (REDACursor_gotoNextFnc(cursor)) {
        PRESTopicTypeRW rw;
        if (!REDACursor_copyReadWriteArea(cursor, nullptr, &rw, sizeof rw, 0, 0)) {
            setReason(failReason, PRES_RETCODE_ERROR);
            PRESParticipant_logError(context, &JIX_LOG_GET_FAILURE_s, "localTopicWR");
            return 0;
        }
        // Same choice as in PRESParticipant_getTopicTypeHandle: the GUID if the local topic can be
        // read, else the pair form. The kind is checked only on the GUID branch, where keyHash[15]
        // really is one.
        if (!PRESParticipant_isTypeObjectReferenceUnset(&rw.localTopicWR) &&
            PRESParticipant_getInstanceHandleFromLocalTopic(p, handle, &rw.localTopicWR, worker)) {
            const uint8_t kind = handle->keyHash[15];
            if (kind == PRES_TOPIC_KIND_BUILTIN_STANDARD || kind == PRES_TOPIC_KIND_INTERNAL ||
                kind == PRES_TOPIC_KIND_BUILTIN) {
                continue; /* builtin and internal topics are not listed */
            }
            return 1;
        }
        REDAWeakReference pairWR = REDA_WEAK_REFERENCE_INVALID;
        if (!REDACursor_getWeakReference(cursor, nullptr, &pairWR)) {
            PRESParticipant_logError(context, &REDA_LOG_CURSOR_GET_WR_FAILURE_s, TABLE);
        }
        handleOf(handle, 0, static_cast<uint32_t>(pairWR.index), PAIR_HANDLE_MARK,
                 static_cast<uint32_t>(pairWR.epoch));
        return 1;
    }
    // Back to the top at the end, so a further call with the same cursor lists from the start
    // again.
    REDACursor_gotoTopFnc(cursor);
    setReason(failReason, PRES_RETCODE_OK);
    return 0;
}

int PRESParticipant_endGetTopicTypes(PRESParticipant *p, REDACursor *cursor, REDAWorker *worker)
{
    // The cursor is finished before the table is unlocked, the reverse of the order in
    // PRESParticipant_beginGetTopicTypes. A NULL cursor is accepted, but the lock must be held.
    // The result is that of the unlock.
    PRESParticipant_returnTopicTypeIterator(cursor);
    return PRESParticipant_unlockTopicType(p, worker);
}
