/* PsServiceMatchModifyRemoteReader: a changed remote reader judged again
 * against the local writers it has match records with
 * (PsServiceMatchModifyRemote.h).
 *
 * Design notes.
 * 1. The walk starts at the reader's GUID and stops at the first key of
 *    another GUID: one record per local writer. The reader's mutable area
 *    is copied once; its record is never opened for modification.
 * 2. A pair is judged as linking judges it: partitions, direct
 *    communication, the writer's channels against the reader's filter,
 *    then QoS. The walk only decides; the refresh, the undoing and the
 *    linking run after it, pair by pair, each with the cursors of linking
 *    or removal (which are the same per-worker cursors as the walk's).
 *    The pair lists are bounded by PAIR_BATCH; a longer walk goes on from
 *    the key after the last pair taken.
 * 3. A pair staying matched offers the writer's side of the reader's
 *    stored topic queries again (the remote-reader-change dispatch, in
 *    the refresh); a pair matched again offers them as a new match. */
#include "presentation/PsServiceMatchModifyRemote.h"

#include "presentation/PsServiceLink.h"
#include "presentation/PsServiceMatchRemove.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr const char *CONTEXT = "PRESPsService_modifyRemoteReaderInWrrTable";
constexpr int PAIR_BATCH = 32;

#define MODIFY_ERROR(RECORD, ...) PRESPsService_logError(CONTEXT, &(RECORD), __VA_ARGS__)

enum class Action { REFRESH, UNDO_AND_LINK, LINK };
struct PairWork {
    REDAWeakReference writer;
    uint32_t writerOid;
    Action action;
};

/* The publisher record of a writer: the handle is the group record's
 * second member. */
const PRESPsServiceWriterGroupRW *groupOf(const PRESPsServiceWriterRW *writer)
{
    if (writer->writer.group == nullptr) return nullptr;
    const char *handle = reinterpret_cast<const char *>(writer->writer.group);
    return reinterpret_cast<const PRESPsServiceWriterGroupRW *>(
        handle - offsetof(PRESPsServiceWriterGroupRW, group));
}

class Walk {
public:
    Walk(PRESPsService *service, REDAWorker *worker) : s_(service), worker_(worker) {}
    /* Decides the pairs from *from on into work. *more: the batch was
     * full; *done: the reader is gone or not ready. Returns: false on
     * failure (logged). */
    bool run(const REDAWeakReference &readerWR, PRESPsServiceMatchKey *from, bool *more,
             bool *done);

    MIGRtpsGuid guid = {};
    PairWork work[PAIR_BATCH];
    int workCount = 0;

private:
    bool decide(REDACursor *wc, REDACursor *mc, const PRESPsServiceMatchingRO &ro,
                const PRESPsServiceMatchingRW &match);

    PRESPsService *s_;
    REDAWorker *worker_;
    const PRESPsServiceRemoteReaderRO *ro_ = nullptr;
    PRESPsServiceRemoteReaderRW snapshot_;
};

bool Walk::decide(REDACursor *wc, REDACursor *mc, const PRESPsServiceMatchingRO &ro,
                  const PRESPsServiceMatchingRW &match)
{
    (void)mc;
    if (!REDACursor_gotoWeakReference(wc, nullptr, &ro.localEndpoint)) {
        PRESLog_logContext(JIX_LOG_BIT_LOCAL, PRES_SUBMODULE_MASK_PS_SERVICE, CONTEXT,
                           &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_WRITER);
        return true;
    }
    auto *w = static_cast<PRESPsServiceWriterRW *>(REDACursor_modifyReadWriteArea(wc, nullptr));
    if (w == nullptr) {
        MODIFY_ERROR(JIX_LOG_GET_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_WRITER);
        return false;
    }
    struct CloseWriter {
        REDACursor *c;
        ~CloseWriter() { REDACursor_finishReadWriteArea(c); }
    } closeWriter{wc};
    if (w->writer.state != PRES_PS_ENTITY_STATE_ENABLED) return true;
    /* design note 2 */
    const PRESPsServiceWriterGroupRW *group = groupOf(w);
    const REDAWeakReference none = REDA_WEAK_REFERENCE_INVALID;
    const REDAWeakReference *writerPartition = group != nullptr ? &group->common.partition : &none;
    bool compatible = PRESPsService_hasMatchingPartition(s_, &snapshot_.partitionRef,
                                                         writerPartition, worker_) &&
                      PRESPsService_allowDirectCommunicationWithWriter(w, ro_);
    if (compatible) {
        PRESPsServiceLocatorFilterMatchStatus status = {};
        compatible = PRESPsService_hasMatchingFilter(s_, w->link.locatorFilter,
                                                     &snapshot_.contentFilterProperty,
                                                     &status) != PRES_PS_SERVICE_FILTER_NO_MATCH;
        if (status.entries != nullptr && s_->locatorFilterMatchStatusPool != nullptr) {
            REDAFastBufferPool_returnBuffer(s_->locatorFilterMatchStatusPool, status.entries);
        }
    }
    if (compatible) {
        PRESIncompatibleQosStatus working = w->statuses.offeredIncompatibleQos;
        compatible = PRESPsService_isLocalWriterRemoteReaderCompatible(&working, w, &guid, ro_,
                                                                       &snapshot_);
    }
    const bool matched = match.compatible != 0 && PRESPsService_isMatchedState(match.state);
    Action action;
    if (matched) {
        action = compatible ? Action::REFRESH : Action::UNDO_AND_LINK;
    } else if (compatible) {
        action = Action::LINK;
    } else {
        return true;
    }
    work[workCount++] = {ro.localEndpoint, w->writer.guid.objectId, action};
    return true;
}

bool Walk::run(const REDAWeakReference &readerWR, PRESPsServiceMatchKey *from, bool *more,
               bool *done)
{
    *more = false;
    workCount = 0;
    const PRESPsServiceModifyWalkTables tables = {
        s_->writerCursor[0],          PRES_PS_SERVICE_TABLE_NAME_WRITER,
        s_->writerReaderMatchCursor[0], PRES_PS_SERVICE_TABLE_NAME_WRR,
        s_->remoteReaderCursor[0],    PRES_PS_SERVICE_TABLE_NAME_REMOTE_READER};
    const int walked = PRESPsService_walkChangedRemoteEndpoint(
        s_, tables, readerWR, CONTEXT, &guid, &ro_, &snapshot_, from,
        [&](REDACursor *wc, REDACursor *mc, REDACursor *, const PRESPsServiceMatchKey &,
            const PRESPsServiceMatchingRO &ro) {
            if (workCount == PAIR_BATCH) {
                *more = true;
                return PRESPsServiceModifyVisit::STOP;
            }
            PRESPsServiceMatchingRW match;
            if (!REDACursor_copyReadWriteArea(mc, nullptr, &match, sizeof match, 0, 0)) {
                MODIFY_ERROR(REDA_LOG_CURSOR_MODIFY_FAILURE_s, PRES_PS_SERVICE_TABLE_NAME_WRR);
                return PRESPsServiceModifyVisit::FAIL;
            }
            if (match.state == PRES_PS_SERVICE_MATCH_STATE_REMOVING) {
                return PRESPsServiceModifyVisit::NEXT;
            }
            return decide(wc, mc, ro, match) ? PRESPsServiceModifyVisit::NEXT
                                             : PRESPsServiceModifyVisit::FAIL;
        },
        worker_);
    *done = walked == 0;
    return walked >= 0;
}

} // namespace

int PRESPsService_modifyRemoteReaderInWrrTable(PRESPsService *service,
                                               const PRESPsServiceEndpointEventStorage *storage,
                                               REDAWorker *worker)
{
    PRESPsServiceMatchKey from = {};
    for (bool more = true; more;) {
        Walk walk(service, worker);
        bool done = false;
        if (!walk.run(storage->record, &from, &more, &done)) return 0;
        if (done) return 1;
        for (int i = 0; i < walk.workCount; ++i) {
            const PairWork &p = walk.work[i];
            if (p.action == Action::REFRESH) {
                if (!PRESPsService_refreshRemoteReaderWithLocalWriter(service, &storage->record,
                                                                      &p.writer, CONTEXT, worker)) {
                    return 0;
                }
                continue;
            }
            if (!PRESPsService_removeRemoteReaderPairInWrrTable(service, &walk.guid, p.writerOid,
                                                                CONTEXT, worker) ||
                !PRESPsService_linkRemoteReaderWithLocalWriter(service, &storage->record,
                                                               &p.writer, CONTEXT, worker)) {
                return 0;
            }
        }
    }
    return 1;
}
