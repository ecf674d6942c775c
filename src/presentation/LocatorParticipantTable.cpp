/* LocatorParticipantTable: the operations on "locatorRemoteParticipant".
 *
 * Design notes
 * 1. A participant's first record is found by going to the first key not
 *    less than {prefix, locator of the smallest kind, all else 0}: no
 *    locator sorts before it, not even one of a negative kind that a
 *    peer's ping carried, and the single bucket keeps the table in key
 *    order.
 * 2. Times come from the facade's clock, the one the channel measures
 *    leases with. */
#include "presentation/LocatorParticipantTable.h"

#include "presentation/ParticipantImpl.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

// Keeps a table that ties a remote participant's GUID prefix to locators, with the time each pair
// was last confirmed and whether it is active. Each operation opens the worker's cursor on the
// table through a frame, and the lookups rest on key order: they jump to the lowest possible key
// of a prefix and go on while the prefix matches. Asserting refreshes or inserts one record, and
// clears its announced mark when the record is new or becomes active again. Walking is split over
// three calls that share an iterator: getIterator, getNextLocatorPing until it returns 0, then
// returnIterator, which must follow or the cursor stays open.
const JIXLogMessageRecord PRES_LOG_LOCATOR_PARTICIPANT_ASSERT_FAILURE = {
    0x2174110, "Failed to assert locator participant\n"};

namespace {

const char *const TABLE = "locatorRemoteParticipant";
// The largest signed seconds with the fraction all ones, so no other lease value compares longer.
// It stands in when the caller passes no lease duration for a participant that has no records yet.
constexpr JIXNtpTime kNeverExpires = {0x7FFFFFFF, 0xFFFFFFFFu};

/* The key no locator of guidPrefix sorts before. */
PRESLocatorParticipantKey firstKeyOf(const MIGRtpsGuid *guidPrefix)
{
    // Cleared as a whole before the words are set, so the locator's remaining fields start at zero
    // and the key compares as the lowest one of this prefix.
    PRESLocatorParticipantKey key;
    std::memset(&key, 0, sizeof key);
    key.hostId = guidPrefix->hostId;
    key.appId = guidPrefix->appId;
    key.instanceId = guidPrefix->instanceId;
    // The kind is signed, so zero would not be its lowest value: a record of kind -1 sorts before
    // one of kind 0 and would be stepped over by a search starting at 0.
    key.locator.kind = INT32_MIN;
    return key;
}

// Compares the three prefix words only. The GUID's objectId plays no part, so callers may pass the
// GUID of an entity of the participant as well as a bare prefix.
bool samePrefix(const PRESLocatorParticipantKey *key, const MIGRtpsGuid *guidPrefix)
{
    return key->hostId == guidPrefix->hostId && key->appId == guidPrefix->appId &&
           key->instanceId == guidPrefix->instanceId;
}

/* Goes to the first record of guidPrefix. Returns: true when there is one. */
bool gotoParticipant(REDACursor *cursor, const MIGRtpsGuid *guidPrefix)
{
    const PRESLocatorParticipantKey first = firstKeyOf(guidPrefix);
    // The search may land on a later participant when this one has no records: with records of
    // {1,1,1} and {1,1,3}, asking for {1,1,2} stops at {1,1,3}. The prefix check turns that into
    // false, and the cursor then stands on a foreign record that must not be used.
    return REDACursor_gotoKeyLargerOrEqual(cursor, nullptr, &first) &&
           samePrefix(static_cast<const PRESLocatorParticipantKey *>(REDACursor_getKeyFnc(cursor)),
                      guidPrefix);
}

}  // namespace

int PRESLocatorParticipantTable_assertLocator(PRESParticipant *p, const MIGRtpsGuid *guidPrefix,
                                              const JIXNetioLocator *locator,
                                              const JIXNtpTime *leaseDuration, int32_t secure,
                                              int32_t createIfMissing, REDAWorker *worker)
{
    static const char *const context = "PRESLocatorParticipantTable_assertLocator";
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(p->locatorRemoteParticipantCursorPerWorker, TABLE, true);
    if (cursor == nullptr) return 0;
    // These values count only for a participant without records. For a known one they are replaced
    // below, so a different lease or secure flag passed later does not change the participant.
    PRESLocatorParticipantRO ro = {leaseDuration != nullptr ? *leaseDuration : kNeverExpires,
                                   secure};
    const bool known = gotoParticipant(cursor, guidPrefix);
    if (known) {
        // Taken by value, because the cursor moves on to the exact key below while the insertion
        // still needs these contents. Copying the first record's area into each new one keeps
        // lease and secure flag equal over the participant's records, which the check of the local
        // locators relies on when it reads the flag once per peer.
        ro = *static_cast<const PRESLocatorParticipantRO *>(REDACursor_getReadOnlyAreaFnc(cursor));
    } else if (!createIfMissing) {
        // An unknown participant is no failure here. It lets a caller refresh what exists without
        // bringing a removed participant back.
        return 1;
    }
    JIXClock *clock = p->facade->clock;
    JIXNtpTime now = {0, 0};
    // The time is read before anything is changed, so a failing clock leaves the table as it was.
    if (!clock->getTime(clock, &now)) {
        PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s, "get current timestamp");
        return 0;
    }
    // Only the prefix words survive from the first key: the locator, lowest kind included, is
    // overwritten whole by the next line.
    PRESLocatorParticipantKey key = firstKeyOf(guidPrefix);
    key.locator = *locator;
    int ok = 1;
    // The exact search is tried only when the participant has records. In the other cases the
    // record cannot exist and the insertion follows directly.
    if (known && REDACursor_gotoKeyEqual(cursor, nullptr, &key)) {
        PRESLocatorParticipantRW *rw =
            static_cast<PRESLocatorParticipantRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
        if (rw == nullptr) {
            PRESParticipant_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, "locatorCursor");
            ok = 0;
        } else {
            rw->timestamp = now;
            // A record that is already active gets just the new timestamp. Its announced mark
            // stays, so steady pings do not cause a new list to be sent; only the change from
            // inactive to active clears the mark and makes the next check report it.
            if (rw->status != PRES_LOCATOR_PING_STATUS_ACTIVE) {
                rw->status = PRES_LOCATOR_PING_STATUS_ACTIVE;
                rw->announced = 0;
            }
        }
    } else {
        PRESLocatorParticipantRW rw;
        // Zeroing leaves announced at 0, so a new record is reported by the next check of the
        // channel.
        std::memset(&rw, 0, sizeof rw);
        rw.timestamp = now;
        rw.status = PRES_LOCATOR_PING_STATUS_ACTIVE;
        // The locator is held in the read-write area as well as in the key; the check copies it
        // from here into the list it sends.
        rw.locator = *locator;
        int existed = 0;
        if (!REDACursor_assertAndReplaceRecord(cursor, nullptr, &existed, nullptr, &key, &ro, &rw,
                                               p->tableEA)) {
            PRESParticipant_logError(context, &JIX_LOG_ASSERT_FAILURE_s, "locator");
            ok = 0;
        }
    }
    return ok;
}

int PRESLocatorParticipantTable_assertLocatorList(PRESParticipant *p,
                                                  const MIGRtpsGuid *guidPrefix,
                                                  const JIXNetioLocator *locators, int32_t count,
                                                  const JIXNtpTime *leaseDuration, int32_t secure,
                                                  int32_t createIfMissing, REDAWorker *worker)
{
    // Each turn opens its own cursor and reads the clock anew, so the list is not one atomic step:
    // after a failure at the third locator the first two stay asserted. A caller that needs all or
    // nothing must remove the participant's records itself, as the channel does.
    for (int32_t i = 0; i < count; ++i) {
        if (!PRESLocatorParticipantTable_assertLocator(p, guidPrefix, &locators[i], leaseDuration,
                                                       secure, createIfMissing, worker)) {
            PRESParticipant_logError("PRESLocatorParticipantTable_assertLocatorList",
                                     &PRES_LOG_LOCATOR_PARTICIPANT_ASSERT_FAILURE);
            return 0;
        }
    }
    return 1;
}

int PRESLocatorParticipantTable_removeLocatorPingRecordsByParticipant(
    PRESParticipant *p, const MIGRtpsGuid *guidPrefix, REDAWorker *worker)
{
    static const char *const context =
        "PRESLocatorParticipantTable_removeLocatorPingRecordsByParticipant";
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(p->locatorRemoteParticipantCursorPerWorker, TABLE, true);
    if (cursor == nullptr) return 0;
    int ok = 1;
    // The records of one prefix are neighbours, so removal runs from the first one until the
    // prefix changes or the table ends. Without any record the body is skipped and the result is
    // 1.
    if (gotoParticipant(cursor, guidPrefix)) {
        do {
            if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
                PRESParticipant_logError(context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                                         "locator participant");
                ok = 0;
                break;
            }
        } while (REDACursor_gotoNextFnc(cursor) &&
                 samePrefix(static_cast<const PRESLocatorParticipantKey *>(
                                REDACursor_getKeyFnc(cursor)),
                            guidPrefix));
    }
    return ok;
}

int PRESLocatorParticipantTable_getIterator(PRESParticipant *p, PRESLocatorPingIterator *iterator,
                                            REDAWorker *worker)
{
    // Cleared before anything can fail, so after a return of 0 the iterator holds a null cursor
    // and handing it to returnIterator does nothing.
    std::memset(iterator, 0, sizeof *iterator);
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER,
                               "PRESLocatorParticipantTable_getIterator", worker);
    REDACursor *cursor = frame.start(p->locatorRemoteParticipantCursorPerWorker, TABLE, true);
    if (cursor == nullptr) return 0;
    // Stands before the first record, since getNextLocatorPing moves forward before it reads.
    // Positioning on the first record here would lose that record.
    REDACursor_gotoTopFnc(cursor);
    // Takes the cursor out of the frame so that it stays open after this function returns. From
    // here the iterator holds it, and returnIterator has to finish it.
    iterator->cursor = frame.release();
    return 1;
}

int PRESLocatorParticipantTable_getNextLocatorPing(PRESParticipant *,
                                                   PRESLocatorPingIterator *iterator)
{
    static const char *const context = "PRESLocatorParticipantTable_getNextLocatorPing";
    REDACursor *cursor = iterator->cursor;
    // The modification of the current record must end before the cursor leaves it. Pointers the
    // caller kept from the previous step are no longer valid to write through after this.
    if (iterator->readWriteArea != nullptr) {
        REDACursor_finishReadWriteArea(cursor);
        iterator->readWriteArea = nullptr;
    }
    // Cleared before moving, so that at the end of the table the iterator does not still show the
    // last record.
    iterator->key = nullptr;
    iterator->readOnlyArea = nullptr;
    // The end of the table and a failure both give 0; a failure differs only by its log entry, so
    // callers cannot tell a cut walk from a complete one by the result.
    if (!REDACursor_gotoNextFnc(cursor)) return 0;
    iterator->key = static_cast<const PRESLocatorParticipantKey *>(REDACursor_getKeyFnc(cursor));
    if (iterator->key == nullptr) {
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_GET_KEY_FAILURE_s, "local locator");
        return 0;
    }
    iterator->readOnlyArea =
        static_cast<const PRESLocatorParticipantRO *>(REDACursor_getReadOnlyAreaFnc(cursor));
    if (iterator->readOnlyArea == nullptr) {
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s,
                                 "local locator");
        return 0;
    }
    iterator->readWriteArea =
        static_cast<PRESLocatorParticipantRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
    if (iterator->readWriteArea == nullptr) {
        PRESParticipant_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, "local locator");
        return 0;
    }
    return 1;
}

void PRESLocatorParticipantTable_returnIterator(PRESParticipant *,
                                                PRESLocatorPingIterator *iterator)
{
    // The null test makes a second return, or one after a failed start, harmless; the clearing
    // below is what makes the second call see null.
    if (iterator->cursor != nullptr) REDACursor_finish(iterator->cursor);
    std::memset(iterator, 0, sizeof *iterator);
}

void PRESLocatorParticipantTable_printI(PRESParticipant *p, REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, "PRESLocatorParticipantTable_printI",
                               worker);
    REDACursor *cursor = frame.start(p->locatorRemoteParticipantCursorPerWorker, TABLE, true);
    if (cursor == nullptr) return;
    JIXLog_debug("HostId | appId | instanceId | locator | timestamp | status\n");
    REDACursor_gotoTopFnc(cursor);
    while (REDACursor_gotoNextFnc(cursor)) {
        const PRESLocatorParticipantKey *key =
            static_cast<const PRESLocatorParticipantKey *>(REDACursor_getKeyFnc(cursor));
        PRESLocatorParticipantRW rw;
        // Reads a copy, so printing opens no modification. A record whose area cannot be copied is
        // left out of the output and the walk goes on.
        if (!REDACursor_copyReadWriteArea(cursor, nullptr, &rw, sizeof rw, 0, 0)) continue;
        char text[178];
        // A locator that cannot be written as text gives an empty column instead of an unset
        // buffer.
        if (!JIXNetioLocator_toString(&key->locator, nullptr, text, sizeof text)) text[0] = '\0';
        // The fraction counts in units of 1/2^32 second: sec 12 with frac 0x80000000 gives 12 +
        // 0.5 and prints as 12.500000. The id words are printed signed, so a word above 0x7FFFFFFF
        // shows as a negative number.
        JIXLog_debug("%d | %d | %d | %s | %lf | %s (%d)\n", static_cast<int>(key->hostId),
                     static_cast<int>(key->appId), static_cast<int>(key->instanceId), text,
                     rw.timestamp.sec + static_cast<double>(rw.timestamp.frac) / 4294967296.0,
                     rw.status == PRES_LOCATOR_PING_STATUS_ACTIVE ? "ACTIVE" : "INACTIVE",
                     rw.status);
    }
    std::printf("----------------------------------------------------------------\n");
    std::fflush(stdout);
}
