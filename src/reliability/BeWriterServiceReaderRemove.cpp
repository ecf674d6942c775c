/* Remote readers of best-effort writers leaving: a reader taken out of
 * its groups (the group going with its last user, the designated
 * encapsulation counted down), a destination detached from a reader, a
 * reader's place among a group's cached readers given up, the removal of
 * a reader, the invalidation of its filter state and the smallest
 * separation of a group's readers. The asserts and their undo
 * (BeWriterServiceReader.cpp) detach readers through the same functions;
 * nothing here calls back into them. Layer: reliability. Threads and
 * ownership: as the service's public header states. */
#include "reliability/BeWriterServiceImpl.h"

#include "datastruct/OrderedDataType.h"

#include <cstring>

using namespace jix_bew;

namespace {

/* Whether the reader counts in the designatedEncapsulationCount of its
 * group at destination: its writer-reader-group record there (read with
 * wrg) lists the group's encapsulation. A reader whose record cannot be
 * read counts. */
bool countsForDesignation(REDACursor *wrg, uint32_t oid, const REDAWeakReference &readerWR,
                          const REDAWeakReference &destination, uint16_t designation)
{
    // A null cursor gives the same answer as an unreadable record, so removeGroup still lowers the
    // group's count when no pair record can be consulted.
    if (wrg == nullptr) return true;
    COMMENDWriterServiceWriterReaderGroupKey key;
    // Clearing the key first leaves no indeterminate bytes in it, such as padding that the three
    // assignments do not reach.
    std::memset(&key, 0, sizeof key);
    key.writerOid = oid;
    key.firstWR = readerWR;
    key.secondWR = destination;
    COMMENDBeWriterServiceWriterReaderGroupRW record;
    if (!REDACursor_gotoKeyEqual(wrg, nullptr, &key) ||
        !REDACursor_copyReadWriteArea(wrg, nullptr, &record, sizeof record, 0, 0)) {
        return true;
    }
    // With encapsulations 3 and 7 listed, a designation of 7 returns true on the second pass. A
    // designation of 5 runs off the end of the list and returns false, so removeGroup leaves the
    // count alone.
    for (int32_t i = 0; i < record.encapsulationCount; ++i) {
        if (record.encapsulations[i] == designation) return true;
    }
    return false;
}

/* Opens the reader record {writerOid, guid} for change through readers
 * (locked by the caller): its RW area, its weak reference and its own
 * part-A flag. The key is printed in five words (fiveWords) or four.
 * Returns: the area, or NULL (logged). */
COMMENDBeWriterServiceRemoteReaderRW *openReaderForChange(REDACursor *readers, uint32_t writerOid,
                                                          const MIGRtpsGuid *guid, bool fiveWords,
                                                          int32_t *inlineQosPartAOut,
                                                          REDAWeakReference *readerWROut,
                                                          const char *context)
{
    // Both callers depend on the cursor staying on this record afterwards: the flag, the RW area
    // and the weak reference are all read from it, and removeRemoteReader then removes the record
    // through the same cursor.
    COMMENDBeWriterServiceRemoteReaderKey key;
    key.writerOid = writerOid;
    key.guid = *guid;
    if (!REDACursor_gotoKeyEqual(readers, nullptr, &key)) {
        char text[64];
        REDABuffer b = {static_cast<int32_t>(sizeof text), text};
        BEW_ERROR(context, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s,
                  fiveWords ? REDAOrderedDataType_toStringFiveInt(&key, &b)
                            : REDAOrderedDataType_toStringQuadInt(&key, &b));
        return nullptr;
    }
    *inlineQosPartAOut = static_cast<const COMMENDBeWriterServiceRemoteReaderRO *>(
                             REDACursor_getReadOnlyAreaFnc(readers))
                             ->inlineQosPartA;
    COMMENDBeWriterServiceRemoteReaderRW *reader =
        static_cast<COMMENDBeWriterServiceRemoteReaderRW *>(
            REDACursor_modifyReadWriteArea(readers, nullptr));
    if (reader == nullptr) {
        BEW_ERROR(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, TABLE_NAMES[REMOTE_READER]);
        return nullptr;
    }
    // The reference is taken while the record is still in the table. removeRemoteReader removes
    // the record next, yet needs this reference to find the reader in the groups' caches, node
    // lists and pair records.
    if (!REDACursor_getWeakReference(readers, nullptr, readerWROut)) {
        BEW_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "failed to get remoteWR");
        return nullptr;
    }
    return reader;
}

/* Positions groups on the writer's group of destination (kind).
 * Returns: 1, or 0 (logged). */
int gotoGroupOf(COMMENDBeWriterService *me, REDACursor *groups, uint32_t writerOid,
                const REDAWeakReference &destination, int32_t kind, const char *context,
                REDAWorker *worker)
{
    // A group is identified by writer, destination and kind together, so a reader with several
    // destinations needs one call for each. On success the cursor rests on the group, ready for
    // removeGroup or for opening its RW area.
    COMMENDWriterGroupKey gk;
    if (!groupKeyOf(me, &gk, writerOid, destination, kind, context, worker)) return 0;
    if (!REDACursor_gotoKeyEqual(groups, nullptr, &gk)) {
        BEW_ERROR(context, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, TABLE_NAMES[GROUP]);
        return 0;
    }
    return 1;
}

}  // namespace

// Takes the reader's slot out of the group's cachedReaders and lowers the counters that go with a
// slot. A reader without a slot changes nothing, so a second call for the same reader cannot count
// it down twice. The group's RW area must be open for change, and reader->filterIndex must still
// hold the value it had while the reader was cached. Returns 1 in either case.
int COMMENDBeWriterService_freeFilterIndex(COMMENDBeWriterServiceGroupRW *group,
                                           const COMMENDBeWriterServiceRemoteReaderRW *reader,
                                           int32_t readerInlineQosPartA,
                                           const REDAWeakReference *readerWR)
{
    int32_t i = 0;
    while (i < group->cachedReaderCount &&
           REDAWeakReference_compare(&group->cachedReaders[i], readerWR) != 0) {
        ++i;
    }
    // No slot means no share in the counters below. This is the path taken when removeGroup runs
    // for a reader whose filter state was invalidated earlier.
    if (i >= group->cachedReaderCount) return 1;
    // The last valid entry moves into the freed slot, so the order of the cache is not kept. From
    // A, B, C, removing A gives C, B, none with a count of 2; removing C just clears the last
    // slot. Invalid entries at the tail are passed over, so an empty reference is not moved
    // forward.
    int32_t j = group->cachedReaderCount - 1;
    while (j > i && !isValid(group->cachedReaders[j])) --j;
    if (j > i) {
        group->cachedReaders[i] = group->cachedReaders[j];
        group->cachedReaders[j] = noReference();
    } else {
        group->cachedReaders[i] = noReference();
    }
    --group->cachedReaderCount;
    // The two counters fall only for a reader that contributed to them: one with its own part-A
    // flag, and one with a filter index. The tests against zero keep either from going negative.
    if (readerInlineQosPartA && group->inlineQosPartA > 0) --group->inlineQosPartA;
    if (reader->filterIndex != COMMEND_BEW_FILTER_INDEX_NONE && group->contentFilterOn > 0) {
        --group->contentFilterOn;
    }
    return 1;
}

namespace jix_bew {

/* Takes a reader out of the group at groupCursor and removes the group
 * when it was the last user; wrg (or NULL) reads the reader's pair record
 * there. A reader not yet designated (designated false) leaves the
 * designation's count as it is. Returns: 1; 0 when the group cannot be
 * read. */
int removeGroup(COMMENDBeWriterService *me, uint32_t oid, const COMMENDLocalWriterRO *ro,
                const COMMENDBeWriterServiceWriterRW *writerRW,
                const COMMENDBeWriterServiceRemoteReaderRW *reader, int32_t readerInlineQosPartA,
                const REDAWeakReference &readerWR, REDACursor *groups, REDACursor *wrg,
                REDAWorker *worker, bool designated)
{
    static const char *const CONTEXT = "COMMENDBeWriterService_removeGroup";
    const COMMENDWriterGroupKey *keyPtr =
        static_cast<const COMMENDWriterGroupKey *>(REDACursor_getKeyFnc(groups));
    if (keyPtr == nullptr) {
        BEW_ERROR(CONTEXT, &REDA_LOG_CURSOR_GET_KEY_FAILURE_s, "groupKey");
        return 0;
    }
    // The key is copied by value because its destinationWR is used long after this point,
    // including after the group's area has been finished.
    const COMMENDWriterGroupKey key = *keyPtr;
    COMMENDBeWriterServiceGroupRW *group = static_cast<COMMENDBeWriterServiceGroupRW *>(
        REDACursor_modifyReadWriteArea(groups, nullptr));
    if (group == nullptr) {
        BEW_ERROR(CONTEXT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, "rwGroup");
        return 0;
    }
    // The cache slot is given up before the refcount is looked at, so this happens both for a
    // group that stays and for one about to go.
    COMMENDBeWriterService_freeFilterIndex(group, reader, readerInlineQosPartA, &readerWR);
    // The count moves one step towards zero from either side: 3 becomes 2, and -3 becomes -2. Only
    // reaching exactly zero, from 1 or from -1, takes the removal path below.
    group->refcount += group->refcount > 0 ? -1 : 1;
    if (group->refcount == 0) {
        // The group's parts are released through the group pointer, so this has to come before its
        // RW area is finished on the next line.
        releaseGroupParts(me, ro, group, CONTEXT, worker);
        REDACursor_finishReadWriteArea(groups);
        // The locator is resolved into a local before the record is removed, because the listener
        // is told of the deletion only afterwards and needs the address by then.
        JIXNetioLocator locator;
        if (!JIXNetioSender_getLocatorFromWR(me->facade->sender, &locator, &key.destinationWR,
                                             worker)) {
            BEW_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "getLocatorFromWR");
            return 1;
        }
        if (!REDACursor_removeRecord(groups, nullptr, nullptr)) {
            BEW_ERROR(CONTEXT, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, TABLE_NAMES[GROUP]);
            return 1;
        }
        // Both the listener and its callback are optional. The callback runs once the group record
        // is gone, and the locator it receives lives on this stack frame, so the pointer is good
        // only for the duration of the call.
        const COMMENDWriterStatusListener *sl = writerRW->statusListener;
        if (sl != nullptr && sl->onDeletedWriterLocatorPair != nullptr) {
            sl->onDeletedWriterLocatorPair(sl, &ro->writerHandle, oid, &locator, worker);
        }
        return 1;
    }
    /* The reader no longer comes through this group: its node goes, so
     * the group's lazy GAPs are not sent and counted for it, and a later
     * return lists it once. */
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&group->readerList); n != nullptr;) {
        // The successor is fetched first because a matching node goes back to the pool and must
        // not be read again. The walk continues after a match, so further nodes for the same
        // reader go too. The cast relies on the list node being at the start of
        // COMMENDBeWriterServiceReaderNode.
        REDAInlineListNode *next = REDAInlineListNode_getNext(n);
        if (sameReference(reinterpret_cast<COMMENDBeWriterServiceReaderNode *>(n)->reader,
                          readerWR)) {
            REDAInlineList_removeNodeEA(&group->readerList, n);
            REDAFastBufferPool_returnBuffer(me->nodePool, n);
        }
        n = next;
    }
    // The minimum needs recomputing only if the leaving reader may have set it. With a group
    // minimum of 10 ms, a reader of 10 ms leaving triggers the scan, while one of 50 ms leaving
    // cannot have been the smallest and the value stands.
    if (compareTime(group->minimumSeparation, reader->minimumSeparation) >= 0) {
        // The local starts at the present minimum because calculateMinMsExcept succeeds without
        // writing its output when the writer has no readers. It also keeps a scan that fails
        // halfway from leaving a partial result in the group.
        JIXNtpTime minimum = group->minimumSeparation;
        // The reader is excluded by reference because it may still be in the table:
        // unregisterRemoteReaderLocator detaches one destination without removing the reader
        // record, and its separation would otherwise be counted again.
        if (!COMMENDBeWriterService_calculateMinMsExcept(me, &minimum, oid, &key.destinationWR,
                                                         &readerWR, worker)) {
            BEW_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "calculateMinMs");
            REDACursor_finishReadWriteArea(groups);
            return 1;
        }
        group->minimumSeparation = minimum;
    }
    /* A reader that could not use the designation was not counted for it. */
    if (designated && group->designatedEncapsulation != COMMEND_BEW_ENCAPSULATION_NONE &&
        group->designatedEncapsulationCount > 0 &&
        countsForDesignation(wrg, oid, readerWR, key.destinationWR,
                             group->designatedEncapsulation)) {
        // The designation outlives single readers and is dropped with the last one counted for it:
        // going from 2 to 1 keeps it, going from 1 to 0 resets it to none.
        if (--group->designatedEncapsulationCount == 0) {
            group->designatedEncapsulation = COMMEND_BEW_ENCAPSULATION_NONE;
        }
    }
    REDACursor_finishReadWriteArea(groups);
    return 1;
}

/* Detaches the reader from the group of one destination, removes their
 * writer-reader-group record and releases the destination. Returns: 1. */
int unregisterRemoteReaderLocator(
    COMMENDBeWriterService *me, const COMMENDBeWriterServiceRemoteReaderRW *reader,
    int32_t readerInlineQosPartA, uint32_t oid, const COMMENDLocalWriterRO *ro,
    const COMMENDBeWriterServiceWriterRW *writerRW, const REDAWeakReference &destination,
    int32_t kind, REDACursor *readers, REDACursor *groups, REDACursor *wrg, REDAWorker *worker)
{
    static const char *const CONTEXT = "COMMENDBeWriterService_unregisterRemoteReaderLocator";
    // The readers cursor must already be on the reader, since its weak reference is taken from the
    // current record. Failures on the way are logged and do not stop the release of the
    // destination at the end.
    COMMENDWriterGroupKey key;
    if (groupKeyOf(me, &key, oid, destination, kind, CONTEXT, worker)) {
        REDAWeakReference readerWR = noReference();
        if (!REDACursor_gotoKeyEqual(groups, nullptr, &key)) {
            BEW_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "group not found\n");
        } else if (!REDACursor_lookupWeakReference(readers, nullptr, &readerWR)) {
            BEW_ERROR(CONTEXT, &REDA_LOG_CURSOR_GET_WR_FAILURE_s, "remoteWR\n");
        } else {
            // The group is handled before the pair record is removed, because removeGroup reads
            // that record to decide whether the reader counts for the designation.
            if (!removeGroup(me, oid, ro, writerRW, reader, readerInlineQosPartA, readerWR, groups,
                             wrg, worker)) {
                BEW_ERROR(CONTEXT, &JIX_LOG_REMOVE_FAILURE_s, "group not found\n");
            }
            COMMENDWriterServiceWriterReaderGroupKey wrgKey;
            std::memset(&wrgKey, 0, sizeof wrgKey);
            wrgKey.writerOid = oid;
            wrgKey.firstWR = readerWR;
            wrgKey.secondWR = destination;
            // The cursor is positioned again here because removeGroup may not have touched it, for
            // instance when the group went with its last user.
            if (!REDACursor_gotoKeyEqual(wrg, nullptr, &wrgKey)) {
                BEW_ERROR(CONTEXT, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, "readerGroup");
            } else if (!removeReaderGroupRecord(wrg, ro, CONTEXT)) {
                BEW_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "remove readerGroup record");
            }
        }
    }
    // This runs whether or not the group was found. It comes last because removeGroup still
    // resolves the destination's locator for the listener.
    me->facade->removeDestination(me->facade, nullptr, &destination, worker);
    return 1;
}

}  // namespace jix_bew

// Removes the reader record first and then works from its still open RW area: each destination's
// group is detached, the pair records go, the destinations are released, and only then is the area
// finished. Returns 1, or 0 on a bad argument, an unknown writer or reader, or a failed step.
int COMMENDBeWriterService_removeRemoteReader(COMMENDWriterService *service, uint32_t writerOid,
                                              const MIGRtpsGuid *readerGuid, REDAWorker *worker)
{
    static const char *const CONTEXT = "COMMENDBeWriterService_removeRemoteReader";
    COMMENDBeWriterService *me = asService(service);
    if (me == nullptr || readerGuid == nullptr || worker == nullptr) {
        BEW_ERROR(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    Frame stack(&LOGGER, CONTEXT, worker);
    REDACursor *writers = stack.start(me->writerCursor[0], TABLE_NAMES[WRITER]);
    if (writers == nullptr) return 0;
    if (!REDACursor_gotoKeyEqual(writers, nullptr, &writerOid)) {
        char text[16];
        REDABuffer b = {static_cast<int32_t>(sizeof text), text};
        BEW_ERROR(CONTEXT, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s,
                  REDAOrderedDataType_toStringInt(&writerOid, &b));
        return 0;
    }
    const COMMENDLocalWriterRO *ro =
        static_cast<const COMMENDLocalWriterRO *>(REDACursor_getReadOnlyAreaFnc(writers));
    REDACursor *readers = stack.start(me->readerCursor[0], TABLE_NAMES[REMOTE_READER], true);
    if (readers == nullptr) return 0;
    int32_t inlineQosPartA = 0;
    REDAWeakReference readerWR = noReference();
    COMMENDBeWriterServiceRemoteReaderRW *reader = openReaderForChange(
        readers, writerOid, readerGuid, true, &inlineQosPartA, &readerWR, CONTEXT);
    if (reader == nullptr) return 0;
    // With the record out of the table, the scans for a new minimum separation no longer meet this
    // reader. The reader pointer stays in use until finishReadWriteArea at the end, so nothing may
    // finish that area earlier.
    if (!REDACursor_removeRecord(readers, nullptr, nullptr)) {
        BEW_ERROR(CONTEXT, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, TABLE_NAMES[REMOTE_READER]);
        return 0;
    }
    REDACursor *groups = stack.start(me->groupCursor[0], TABLE_NAMES[GROUP], true);
    if (groups == nullptr) return 0;
    const ReaderDestinations rd = destinationsOf(reader);
    // A reader without destinations, or whose first one is invalid, has no groups to leave here,
    // and the work goes straight to releasing what it holds.
    if (rd.count > 0 && isValid(rd.destinations[0])) {
        REDACursor *wrg =
            stack.start(me->writerReaderGroupCursor, TABLE_NAMES[WRITER_READER_GROUP], true);
        if (wrg == nullptr) return 0;
        /* The groups read the writer's listeners from a copy: a group that
         * goes ends the jobs queued at its agent, and their completion
         * changes the writer's area, which must not be open here then (the
         * reader's open area keeps the record area this worker's). */
        COMMENDBeWriterServiceWriterRW writerCopy;
        if (!REDACursor_copyReadWriteArea(writers, nullptr, &writerCopy, sizeof writerCopy, 0, 0)) {
            BEW_ERROR(CONTEXT, &REDA_LOG_CURSOR_COPY_FAILURE_s, TABLE_NAMES[WRITER]);
            return 0;
        }
        for (int32_t i = 0; i < rd.count; ++i) {
            if (!gotoGroupOf(me, groups, writerOid, rd.destinations[i], rd.kind, CONTEXT, worker)) {
                return 0;
            }
            const int removed = removeGroup(me, writerOid, ro, &writerCopy, reader, inlineQosPartA,
                                            readerWR, groups, wrg, worker);
            if (!removed) {
                BEW_ERROR(CONTEXT, &JIX_LOG_REMOVE_FAILURE_s, "group");
                return 0;
            }
        }
        // The pair records go in one sweep after the loop, not inside it, because removeGroup
        // looks up the reader's record for each destination as it goes.
        if (!removeReaderGroupRecords(wrg, ro, writerOid, &readerWR, CONTEXT)) {
            BEW_ERROR(CONTEXT, &JIX_LOG_REMOVE_FAILURE_s, "readerGroup record");
            return 0;
        }
    }
    // Destinations are released after the groups, whose keys and locators are derived from them,
    // and before the reader's area is finished, since they are read from it.
    releaseReaderDestinations(me, reader, worker);
    REDACursor_finishReadWriteArea(readers);
    return 1;
}

// Gives up the reader's cache slot in the group of each of its destinations, then marks the reader
// as having no filter index. The reader stays in its groups: refcounts, node lists and pair
// records are not touched.
int COMMENDBeWriterService_invalidateRemoteReaderFilter(COMMENDWriterService *service,
                                                        uint32_t writerOid,
                                                        const MIGRtpsGuid *readerGuid,
                                                        REDAWorker *worker)
{
    static const char *const CONTEXT = "COMMENDBeWriterService_invalidateRemoteReaderFilter";
    COMMENDBeWriterService *me = asService(service);
    if (me == nullptr || readerGuid == nullptr || worker == nullptr) {
        BEW_ERROR(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    Frame stack(&LOGGER, CONTEXT, worker);
    REDACursor *readers = stack.start(me->readerCursor[0], TABLE_NAMES[REMOTE_READER], true);
    if (readers == nullptr) return 0;
    int32_t inlineQosPartA = 0;
    REDAWeakReference readerWR = noReference();
    COMMENDBeWriterServiceRemoteReaderRW *reader = openReaderForChange(
        readers, writerOid, readerGuid, false, &inlineQosPartA, &readerWR, CONTEXT);
    if (reader == nullptr) return 0;
    REDACursor *groups = stack.start(me->groupCursor[0], TABLE_NAMES[GROUP], true);
    if (groups == nullptr) return 0;
    const ReaderDestinations rd = destinationsOf(reader);
    for (int32_t i = 0; i < rd.count; ++i) {
        if (!gotoGroupOf(me, groups, writerOid, rd.destinations[i], rd.kind, CONTEXT, worker)) {
            return 0;
        }
        COMMENDBeWriterServiceGroupRW *group = static_cast<COMMENDBeWriterServiceGroupRW *>(
            REDACursor_modifyReadWriteArea(groups, nullptr));
        if (group == nullptr) {
            BEW_ERROR(CONTEXT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, TABLE_NAMES[GROUP]);
            return 0;
        }
        COMMENDBeWriterService_freeFilterIndex(group, reader, inlineQosPartA, &readerWR);
        REDACursor_finishReadWriteArea(groups);
    }
    // The index is reset only after the loop. freeFilterIndex reads it for every group to decide
    // whether contentFilterOn drops, so clearing it sooner would leave those counts too high.
    reader->filterIndex = COMMEND_BEW_FILTER_INDEX_NONE;
    return 1;
}

// Takes the minimum over the destination's readers with nobody left out; the rules for the output
// are those of calculateMinMsExcept.
int COMMENDBeWriterService_calculateMinMs(COMMENDBeWriterService *service, JIXNtpTime *out,
                                          uint32_t writerOid, const REDAWeakReference *destination,
                                          REDAWorker *worker)
{
    return COMMENDBeWriterService_calculateMinMsExcept(service, out, writerOid, destination,
                                                       nullptr, worker);
}

// Scans all remote readers of the writer and keeps the smallest separation among those that use
// the destination, leaving out the reader named by except when it is not null. For separations of
// 20, 5 and 10 ms the result is 5 ms, or 10 ms with the second reader excluded. On a return of 0
// the output may hold a partial result.
int COMMENDBeWriterService_calculateMinMsExcept(COMMENDBeWriterService *service, JIXNtpTime *out,
                                                uint32_t writerOid,
                                                const REDAWeakReference *destination,
                                                const REDAWeakReference *except, REDAWorker *worker)
{
    static const char *const CONTEXT = "COMMENDBeWriterService_calculateMinMs";
    if (service == nullptr || out == nullptr || destination == nullptr || worker == nullptr) {
        BEW_ERROR(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    Frame stack(&LOGGER, CONTEXT, worker);
    /* The third reader cursor: the callers hold the first on a reader. */
    REDACursor *readers = stack.start(service->readerCursor[2], TABLE_NAMES[REMOTE_READER]);
    if (readers == nullptr) return 0;
    COMMENDBeWriterServiceRemoteReaderKey key;
    std::memset(&key, 0, sizeof key);
    key.writerOid = writerOid;
    // A writer with no readers is a success that leaves the output as the caller set it, so
    // callers must give it a value beforehand. If there are readers but none qualifies, the output
    // is infinite time instead.
    if (!gotoFirstOfWriter(readers, &key, writerOid)) return 1;
    *out = infiniteTime();
    do {
        if (except != nullptr) {
            REDAWeakReference wr = noReference();
            if (REDACursor_lookupWeakReference(readers, nullptr, &wr) &&
                sameReference(wr, *except)) {
                // In a do-while loop, continue goes to the condition, so the cursor still advances
                // to the next reader. A reader whose reference cannot be looked up is not
                // excluded.
                continue;
            }
        }
        COMMENDBeWriterServiceRemoteReaderRW reader;
        // Only the part of the record ahead of status is copied, and the rest of the local stays
        // uninitialised. The fields used below, the separation and those destinationsOf reads,
        // must therefore stay before status in the struct.
        if (!REDACursor_copyReadWriteArea(
                readers, nullptr, &reader,
                static_cast<int>(offsetof(COMMENDBeWriterServiceRemoteReaderRW, status)), 0, 0)) {
            BEW_ERROR(CONTEXT, &REDA_LOG_CURSOR_COPY_FAILURE_s, TABLE_NAMES[REMOTE_READER]);
            return 0;
        }
        const ReaderDestinations rd = destinationsOf(&reader);
        bool counts = false;
        for (int32_t i = 0; i < rd.count && !counts; ++i) {
            // Manager and index decide the match, and the loop stops at the first hit, so a reader
            // listing the destination twice is considered once.
            counts = rd.destinations[i].manager == destination->manager &&
                     rd.destinations[i].index == destination->index;
        }
        if (counts && compareTime(reader.minimumSeparation, *out) < 0) {
            *out = reader.minimumSeparation;
        }
    } while (gotoNextOfWriter(readers, writerOid));
    return 1;
}
