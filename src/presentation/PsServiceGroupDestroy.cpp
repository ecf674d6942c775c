/* PsServiceGroupDestroy: publisher and subscriber destruction (the
 * destroyGroup slot, PsServiceEndpoint.h) and the release of a
 * publisher's event threads.
 *
 * Design notes.
 * 1. A group that still has endpoints is refused first, with nothing
 *    changed: its status condition and its threads stay as they were, so
 *    the refused group goes on working (a writer's batches still flush).
 * 2. A group in state 3 is refused before its status condition is
 *    finalized again.
 * 3. While a thread stops, the group reads as destroyed and its record's
 *    area is left, so the thread's last events neither use the group nor
 *    wait on it; the record is opened again afterwards and the state put
 *    back. A release whose wait timed out may be called again: the
 *    thread, already asked to stop, is only waited for then.
 * 4. What the group's creation took besides its buffers (partition
 *    reference, the subscriber's ODBC connection group and sample-iterator
 *    registration, the user count) goes back before the record is removed
 *    (PRESPsService_retireWriterGroupRW, _retireReaderGroupRW); the group
 *    data and name buffers stay in the record, which older cursors may
 *    still read, until the table's finalizer gives them back
 *    (PsServiceRecordFinalize.cpp).
 * 5. A publisher whose event thread did not stop in time is not removed:
 *    the thread's record (its stopped listener and semaphore) lives in
 *    the group's record and the thread still runs, so removing it would
 *    leave the thread writing to freed memory and its generator never
 *    deleted. The destruction fails, the group stays (without endpoints,
 *    its threads asked to stop) and a later destruction, which only waits
 *    for the thread then, removes it.
 * 6. The group's cursor slot: a single group's destruction takes slot 3,
 *    apart from the group operations' slot 0 (the group has no endpoint
 *    left then, so nothing of an endpoint runs under it). The destruction
 *    of a group's endpoints takes slot 0, the slot the destruction of all
 *    groups walks them on: the endpoints' teardown wakes the
 *    acknowledgment waits of their publisher, whose callback opens the
 *    publisher's record on slot 3 on this same worker, and would restart
 *    a cursor held there, its table lock then never left. */
#include "presentation/PsServiceEndpoint.h"

#include "presentation/PsServiceIterator.h"
#include "presentation/ReaderQueueVirtualWriterList.h"

#include "datastruct/Cursor.h"
#include "platform/Log.h"

namespace {

constexpr const char *CONTEXT = "PRESPsService_destroyGroup";
constexpr const char *WITH_CURSOR_CONTEXT = "PRESPsService_destroyGroupWithCursor";
constexpr const char *RELEASE_CONTEXT = "PRESPsService_releaseWriterGroupEventThread";
/* design note 6 */
constexpr int DESTRUCTION_CURSOR = 3;
constexpr int ENDPOINTS_DESTRUCTION_CURSOR = 0;
constexpr JIXNtpTime THREAD_RELEASE_TIMEOUT = {10, 0};

}  // namespace

int PRESPsService_releaseWriterGroupEventThread(REDACursor *cursor,
                                                PRESPsServiceWriterGroupRW **groupRecord,
                                                PRESEventThread *thread, const JIXNtpTime *timeout,
                                                REDAWorker *worker)
{
    /* 1 */
    if (thread->generator == nullptr) return 1;
    /* 2: a thread asked before, whose wait timed out, is not asked again
     * (the generator refuses a second request while it stops) */
    const bool asked = __atomic_load_n(&thread->generator->state, __ATOMIC_ACQUIRE) ==
                       JIX_EVENT_ACTIVE_GENERATOR_STATE_STOPPING;
    if (!asked && !PRESEventThread_shutdown(thread, worker)) {
        PRESPsService_logError(RELEASE_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "shutdown event thread");
    }
    /* 3 (design note 3) */
    const int32_t state = (*groupRecord)->group.state;
    (*groupRecord)->group.state = PRES_PS_ENTITY_STATE_DESTROYED;
    REDACursor_finishReadWriteArea(cursor);
    const int stopped = PRESEventThread_waitForShutdown(thread, timeout);
    /* 4 */
    auto *rw = static_cast<PRESPsServiceWriterGroupRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
    if (rw == nullptr) {
        PRESPsService_logError(RELEASE_CONTEXT, &JIX_LOG_GET_FAILURE_s, "group");
        *groupRecord = nullptr;
        return 0;
    }
    *groupRecord = rw;
    rw->group.state = state;
    /* 5 */
    if (!stopped) {
        PRESPsService_logError(RELEASE_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "wait for shutdown");
        return 0;
    }
    if (!PRESEventThread_finalize(thread, worker)) {
        PRESPsService_logError(RELEASE_CONTEXT, &JIX_LOG_DESTRUCTION_FAILURE_s, "event thread");
        return 0;
    }
    return 1;
}

int PRESPsService_destroyGroupWithCursor(PRESPsService *s, int *failReason, int32_t groupKind,
                                         REDACursor *cursor, void *groupRecord, REDAWorker *worker)
{
    const bool writer = groupKind == 2;
    const char *table =
        writer ? PRES_PS_SERVICE_TABLE_NAME_WRITER_GROUP : PRES_PS_SERVICE_TABLE_NAME_READER_GROUP;
    auto *wg = static_cast<PRESPsServiceWriterGroupRW *>(groupRecord);
    auto *rg = static_cast<PRESPsServiceReaderGroupRW *>(groupRecord);
    const uint32_t endpoints = writer ? wg->endpointCount : rg->endpointCount;
    const int32_t state = writer ? wg->group.state : rg->group.state;
    /* design note 2 */
    if (state == PRES_PS_ENTITY_STATE_DESTROYED) {
        REDACursor_finishReadWriteArea(cursor);
        PRESPsService_logDestroyed(table, WITH_CURSOR_CONTEXT);
        return 0;
    }
    /* design note 1 */
    if (endpoints > 0) {
        PRESPsService_logError(WITH_CURSOR_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                               "no local endpoint in group");
        REDACursor_finishReadWriteArea(cursor);
        if (failReason != nullptr) *failReason = PRES_RETCODE_PRECONDITION_NOT_MET;
        return 0;
    }
    if (writer) {
        struct {
            PRESEventThread PRESPsServiceWriterGroupRW::*thread;
            const char *name;
        } const threads[] = {{&PRESPsServiceWriterGroupRW::batchFlushThread, "batch event thread"},
                             {&PRESPsServiceWriterGroupRW::topicQueryThread,
                              "topic-query-dispatch event thread"}};
        bool running = false;
        for (const auto &t : threads) {
            if (!PRESPsService_releaseWriterGroupEventThread(cursor, &wg, &(wg->*t.thread),
                                                             &THREAD_RELEASE_TIMEOUT, worker)) {
                PRESPsService_logError(WITH_CURSOR_CONTEXT, &JIX_LOG_DESTRUCTION_FAILURE_s, t.name);
                if (wg == nullptr) return 0; /* the record could not be opened again */
                if ((wg->*t.thread).generator != nullptr) running = true;
            }
        }
        /* design note 5 */
        if (running) {
            REDACursor_finishReadWriteArea(cursor);
            PRESPsService_logError(WITH_CURSOR_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                   "event thread still running: the group stays");
            return 0;
        }
        wg->listener = nullptr;
        wg->listenerMask = PRES_PS_SERVICE_DESTROYED_LISTENER_MASK;
        if (!PRESPsService_retireWriterGroupRW(s, wg, worker)) {
            PRESPsService_logError(WITH_CURSOR_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "removePartition");
        }
        wg->group.state = PRES_PS_ENTITY_STATE_DESTROYED;
    } else {
        rg->listener = nullptr;
        rg->listenerMask = PRES_PS_SERVICE_DESTROYED_LISTENER_MASK;
        /* the threads' iterators go first: one still inside begin access
         * stands in the shared list's iterator list and leaves it */
        if (!PRESPsService_retireReaderGroupRW(s, rg, worker)) {
            PRESPsService_logError(WITH_CURSOR_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "removePartition");
        }
        if (rg->virtualWriterList != nullptr) {
            PRESReaderQueueVirtualWriterList_delete(rg->virtualWriterList);
            rg->virtualWriterList = nullptr;
            rg->group.groupSampleList = nullptr;
        }
        rg->group.state = PRES_PS_ENTITY_STATE_DESTROYED;
    }
    REDACursor_finishReadWriteArea(cursor);
    if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
        PRESPsService_logError(WITH_CURSOR_CONTEXT, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, table);
        return 0;
    }
    return 1;
}

namespace {

/* Under the service's table area, opens the record of group (a publisher
 * or subscriber, else a precondition failure) through the group table's
 * cursor slot and runs act(cursor, record, writer), which ends the
 * record's modification. Returns: act's result, or 0 (logged). */
template <typename Act>
int withGroupRecord(PRESPsService *s, int *failReason, PRESGroup *group, int slot,
                    const char *context, REDAWorker *worker, Act act)
{
    if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
    const uint32_t oid = group != nullptr ? group->guid.objectId : 0;
    const bool writer = PRESPsService_isWriterGroupKind(oid);
    if (s == nullptr || group == nullptr || (!writer && !PRESPsService_isReaderGroupKind(oid))) {
        PRESPsService_logError(context, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    const char *table =
        writer ? PRES_PS_SERVICE_TABLE_NAME_WRITER_GROUP : PRES_PS_SERVICE_TABLE_NAME_READER_GROUP;
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, s->tableEA)) {
        PRESPsService_logError(context, &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
        return 0;
    }
    int ok = 0;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    REDACursor *cursor =
        frame.start(writer ? s->writerGroupCursor[slot] : s->readerGroupCursor[slot], table, true);
    if (cursor != nullptr) {
        const REDAWeakReference *self = writer
                                            ? &reinterpret_cast<PRESPsWriterGroup *>(group)->selfWR
                                            : &reinterpret_cast<PRESPsReaderGroup *>(group)->selfWR;
        void *rw = nullptr;
        if (!REDACursor_gotoWeakReference(cursor, nullptr, self)) {
            PRESPsService_logError(context, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, table);
        } else if ((rw = REDACursor_modifyReadWriteArea(cursor, nullptr)) == nullptr) {
            PRESPsService_logError(context, &JIX_LOG_GET_FAILURE_s, table);
        } else {
            ok = act(cursor, rw, writer);
        }
        frame.finish();
    }
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, s->tableEA)) {
        PRESPsService_logError(context, &JIX_LOG_SEMAPHORE_GIVE_FAILURE);
    }
    return ok;
}

}  // namespace

int PRESPsService_destroyGroup(PRESService *service, int *failReason, PRESGroup *group,
                               REDAWorker *worker)
{
    auto *s = reinterpret_cast<PRESPsService *>(service);
    return withGroupRecord(s, failReason, group, DESTRUCTION_CURSOR, CONTEXT, worker,
                           [&](REDACursor *cursor, void *rw, bool writer) {
                               return PRESPsService_destroyGroupWithCursor(
                                   s, failReason, writer ? 2 : 1, cursor, rw, worker);
                           });
}

int PRESPsService_destroyAllLocalEndpointsInGroup(PRESService *service, int *failReason,
                                                  PRESGroup *group, REDAWorker *worker)
{
    static const char *const context = "PRESPsService_destroyAllLocalEndpointsInGroup";
    auto *s = reinterpret_cast<PRESPsService *>(service);
    return withGroupRecord(
        s, failReason, group, ENDPOINTS_DESTRUCTION_CURSOR, context, worker,
        [&](REDACursor *cursor, void *rw, bool writer) {
            /* the endpoints' teardown changes the group's endpoint count
             * with the record closed, as a single destruction does */
            REDACursor_finishReadWriteArea(cursor);
            if (!PRESPsService_destroyAllLocalEndpointsInGroupWithCursor(s, failReason,
                                                                         writer ? 2 : 1, rw,
                                                                         worker)) {
                PRESPsService_logError(context, &JIX_LOG_ANY_FAILURE_s,
                                       "destroyAllLocalEndpointsInGroupWithCursor");
                return 0;
            }
            return 1;
        });
}
