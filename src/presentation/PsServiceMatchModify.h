/* PsServiceMatchModify: judging the matches of a changed local endpoint
 * again. When a local writer's or reader's QoS, its group's partition or
 * its content filter change after it was linked, its existing match
 * records are checked again with the current data of both sides
 * (partitions, direct communication, QoS, the channel filters; not
 * topics, types or security) and each pair whose compatibility flipped
 * is withdrawn from or registered again with the endpoint's reliability
 * services, the statuses following the pair.
 *
 * - PsServiceMatchModifyLocalWriter.cpp: a changed local writer against
 *   its remote readers ("pres writer matching remote reader").
 * - PsServiceMatchModifyLocalReader.cpp: a changed local reader against
 *   its remote writers ("pres reader matching remote writer"), channel by
 *   channel.
 *
 * Layer: presentation. Threads: the participant's event thread (the
 * handler of the modify-local event, PsServiceEvent.cpp); the match table
 * is locked for the whole operation and the endpoint's record (its
 * group's area) held from the start to the end. Ownership: the records
 * are the tables'; nothing is returned to the caller. */
#ifndef PRESENTATION_PSSERVICEMATCHMODIFY_H
#define PRESENTATION_PSSERVICEMATCHMODIFY_H

#include "presentation/PsServiceImpl.h"
#include "presentation/PsServiceMatching.h"

#include "datastruct/Cursor.h"
#include "datastruct/Worker.h"
#include "platform/Heap.h"
#include "platform/NtpTime.h"

#include <cstddef>

/* A record's read-write area open on a cursor, finished once: by close()
 * or at the end of the scope. */
struct PRESPsServiceOpenArea {
    REDACursor *cursor;
    bool open;
    void close()
    {
        if (open) REDACursor_finishReadWriteArea(cursor);
        open = false;
    }
    ~PRESPsServiceOpenArea() { close(); }
};

/* A locator filter match status taken out of a match or filled for a
 * pair, given back to the service's pool at the end of the scope. */
struct PRESPsServiceHeldFilterStatus {
    REDAFastBufferPool *pool;
    PRESPsServiceLocatorFilterMatchStatus status = {};
    explicit PRESPsServiceHeldFilterStatus(REDAFastBufferPool *p) : pool(p) {}
    ~PRESPsServiceHeldFilterStatus()
    {
        if (status.entries != nullptr && pool != nullptr) {
            REDAFastBufferPool_returnBuffer(pool, status.entries);
        }
    }
    PRESPsServiceHeldFilterStatus(const PRESPsServiceHeldFilterStatus &) = delete;
    PRESPsServiceHeldFilterStatus &operator=(const PRESPsServiceHeldFilterStatus &) = delete;
    /* Whether channel j has a result and it is "no match". */
    bool excludes(int32_t j) const
    {
        return status.entries != nullptr && j < status.length && status.entries[j].matches == 0;
    }
};

/* The partition reference of the group whose handle (the group record's
 * member group) is handle: none (the default partition) without a
 * group. */
template <typename GroupRW, typename Handle>
const REDAWeakReference *PRESPsService_partitionOfGroup(const Handle *handle)
{
    static const REDAWeakReference none = REDA_WEAK_REFERENCE_INVALID;
    if (handle == nullptr) return &none;
    const char *at = reinterpret_cast<const char *>(handle);
    return &reinterpret_cast<const GroupRW *>(at - offsetof(GroupRW, group))->common.partition;
}

/* Judges again every match of the local writer of event (its record
 * reference and object id). A writer whose record is gone ("!goto WR"
 * at local-status level) or that is no longer enabled ("pres psWriter
 * already destroyed") is a success with nothing done. A changed deadline
 * re-arms the writer's deadline first. Per remote reader (records being
 * removed, vanished or not ready readers skipped): the acknowledgment
 * kind and virtual GUID are refreshed and the channel results stored;
 * only a flip of the pair's compatibility acts. A pair that starts
 * matching is linked again (PRESPsService_relinkLocalWriterPair) and
 * reported NEW_ACTIVE; one that stops matching leaves the writer services
 * and the writer history, keeps its filter policy, index and record, and
 * is reported ACTIVE_DELETED (INACTIVE_DROPPED when it was inactive) with
 * onDeletedMatchingPair, after OFFERED_INCOMPATIBLE_QOS when the QoS check
 * refused it (not for partitions, direct communication or filters). Its
 * match reported flag stays. Structural failures (cursors, areas, the
 * deadline, the filter-policy pool, a writer service or the writer
 * history) end the walk with 0, the pairs done so far staying. Every
 * message has the context "PRESPsService_modifyLocalWriterInWrrTable".
 * Returns: 1, or 0. */
int PRESPsService_modifyLocalWriterInWrrTable(PRESPsService *service,
                                              const PRESPsServiceEndpointEventStorage *event,
                                              REDAWorker *worker);

/* Judges again every channel of every match of the local reader of event
 * (its record reference and object id); now is the event's time (the
 * external clock's is read when it is another clock). A reader whose
 * record is gone or that is no longer enabled is a success with nothing
 * done; a changed deadline re-arms the reader's deadline first. Per
 * remote writer, from the record of its first channel (records being
 * removed, vanished or not ready writers skipped), with its other
 * channels reached by their keys: the pair's compatibility (partitions,
 * direct communication, the writer's incompatibility mark, requested
 * QoS) and, when the writer has locator filters, the reader's content
 * filter per channel decide each channel. A channel that stops matching
 * leaves the reader services, gives its remote writer queues back
 * (instances may lose their last writer only when no channel of this
 * pair stays) and releases a waiter for historical data it still owed;
 * one that starts matching gets its queues and registrations again; the
 * reader's conditions move at once. The pair is reported as one remote
 * writer: NEW ACTIVE with onNewMatchingPair when none of its channels was
 * registered and one now is; ACTIVE_DELETED (INACTIVE_DROPPED when it was
 * inactive) with onDeletedMatchingPair when its last registered channel
 * went, after REQUESTED_INCOMPATIBLE_QOS when the QoS check refused it;
 * channels moving while the pair stays matched report nothing. Failures
 * (cursors, areas, the deadline, a semaphore, the queues, the
 * shared-memory question, a reader service) end the walk with 0, the
 * channels done so far staying. Every message has the context
 * "PRESPsService_modifyLocalReaderInRrwTable". Returns: 1, or 0. */
int PRESPsService_modifyLocalReaderInRrwTable(PRESPsService *service,
                                              const PRESPsServiceEndpointEventStorage *event,
                                              const JIXNtpTime *now, REDAWorker *worker);

#endif
