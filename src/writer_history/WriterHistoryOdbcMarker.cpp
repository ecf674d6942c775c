/* The end-of-coherent-set markers of the database history that outlive the next set's end.
 *
 * The end of a set gives the previous set's marker up only when no reader owes it an
 * acknowledgment: a reader that holds every sample of a set but not yet its marker would see
 * the first available SN pass the marker, take it for lost and drop the set whole. An owed
 * marker stays (held) as any sample stays: stored, counted, resent, and given up by
 * acknowledgment, the room-making of the limits, the writer's deletion; never by KEEP_LAST
 * replacement, which passes over markers. Once no reader owes it anything, the next set's end
 * gives it up as it gives the previous marker up. See WriterHistoryOdbcAdd.h. */
#include "writer_history/WriterHistoryOdbcAdd.h"

#include "writer_history/WriterHistoryOdbcAck.h"
#include "writer_history/WriterHistoryOdbcError.h"
#include "writer_history/WriterHistoryOdbcLookup.h"
#include "writer_history/WriterHistoryOdbcOperations.h"

#include "datastruct/SequenceNumber.h"
#include "datastruct/Skiplist.h"

int WriterHistoryOdbcAdd_isMarkerOwed(WriterHistoryOdbc *h, const WriterHistoryOdbcSample *m)
{
    return !h->property.reserved1 && m->stored &&
           WriterHistoryOdbcPlugin_isNonReclaimableSample(h, m, 1);
}

WriterHistoryOdbcSampleInfo *WriterHistoryOdbcAdd_findSampleInfo(WriterHistoryOdbc *h,
                                                                 const REDASequenceNumber &sn)
{
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&h->sampleInfoList); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        WriterHistoryOdbcSampleInfo *e = WriterHistoryOdbcAdd_sampleInfoOf(n, 0);
        if (REDASequenceNumber_isEqual(e->sn, sn)) return e;
        if (!REDASequenceNumber_isBefore(e->sn, sn)) break;
    }
    return nullptr;
}

int WriterHistoryOdbcAdd_giveUpAcknowledgedMarkers(WriterHistoryOdbc *h, const char *context)
{
    if (h->heldMarkers <= 0 || h->sampleCache.list == nullptr) return 1;
    int32_t left = h->heldMarkers;
    REDASkiplistNode *node = REDASkiplist_getFirstNode(h->sampleCache.list);
    while (node != nullptr && left > 0) {
        REDASkiplistNode *following = REDASkiplistNode_getNext(node);
        auto *s = static_cast<WriterHistoryOdbcSample *>(node->userData);
        node = following;
        if (s->markerHold != WRITERHISTORY_ODBC_MARKER_HELD) continue;
        --left;
        if (WriterHistoryOdbcAdd_isMarkerOwed(h, s)) continue;
        /* Owed nothing by the protocol; a durable or application acknowledgment it still
         * waits for leaves the counts with its row, as in any other removal. */
        const REDASequenceNumber sn = s->sn;
        const bool counted = s->stored && WriterHistoryOdbcPlugin_isNonReclaimableSample(h, s, 0);
        int removed = 0, instanceRemoved = 0;
        if (!WriterHistoryOdbcPlugin_checkRemoveSample(&removed, &instanceRemoved, h, s, 1, 0)) {
            WriterHistoryOdbcLog_error(context, &JIX_LOG_ANY_FAILURE_s, "check sample removal");
            return 0;
        }
        if (counted && h->nonReclaimableSamples > 0) --h->nonReclaimableSamples;
        if (h->inMemoryState) {
            WriterHistoryOdbcSampleInfo *e = WriterHistoryOdbcAdd_findSampleInfo(h, sn);
            if (e != nullptr) WriterHistoryOdbc_removeSampleInfo(h, e);
        }
    }
    return 1;
}
