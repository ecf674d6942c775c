/* PsServiceOrderedAccess: the group operations the C interface's
 * subscriber and publisher call (PsServiceEndpoint.h): begin and end of
 * ordered access, the readers' notification, suspension of publications
 * and the subscriber's status changes.
 *
 * Design notes.
 * 1. Ordered access is per thread: each worker has its own group sample
 *    iterator per subscriber (a per-worker object), whose in-use count is
 *    the thread's access depth. Depth 0 -> 1 registers the iterator with
 *    the group's sample list, standing on its first sample
 *    (PRESPsReaderGroup_beginAccess); depth 1 -> 0 unregisters it and
 *    clears its position (PRESPsReaderGroup_endAccess); other levels only
 *    count. While registered the reader queues move it as the thread reads
 *    and takes, and the subscriber's reader walk follows it. A thread that
 *    ends what another began finds its own depth 0 and is refused, the
 *    other's iterator staying registered.
 * 2. Only GROUP and HIGHEST_OFFERED access scope with ordered access keep
 *    a group order; under the other scopes begin and end succeed in any
 *    number and order and change nothing.
 * 3. The notification runs later, on the facade's event thread; posting it
 *    opens no record and enters no area, so a data-on-readers listener may
 *    call it while it holds the subscriber's area. Each call posts its own
 *    event (compare length 0).
 * 4. The suspension count only counts: nothing else reads it. */
#include "presentation/PsServiceEndpoint.h"

#include "presentation/PsReaderQueueGroupSampleList.h"
#include "presentation/PsServiceMatching.h"
#include "presentation/PsServiceReaderDelivery.h"

#include <cstring>

namespace {

const char *const BEGIN_CONTEXT = "PRESPsReaderGroup_beginAccess";
const char *const END_CONTEXT = "PRESPsReaderGroup_endAccess";
const char *const NOTIFY_CONTEXT = "PRESPsReaderGroup_notifyPsReaders";
const char *const SUSPEND_CONTEXT = "PRESPsWriterGroup_suspendPublications";
const char *const RESUME_CONTEXT = "PRESPsWriterGroup_resumePublications";
const char *const STATUS_CONTEXT = "PRESPsReaderGroup_getStatusChange";

/* The group-record cursor slot of the application threads. */
constexpr int GROUP_SLOT = 0;

void setReason(int *failReason, int value)
{
    if (failReason != nullptr) *failReason = value;
}

/* An open group record: its cursor on a frame whose lines go under
 * context, finished when the record goes. */
template <typename Record>
struct OpenGroup {
    /* Ownership: borrows context and worker while open. */
    OpenGroup(const char *context, REDAWorker *worker)
            : frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker)
    {
    }
    REDACursorFrameOf<1> frame;
    Record *record = nullptr;
};

/* Opens g's record in table through the worker's cursor of cursors.
 * requireEnabled: a state other than 1 is refused ("%s already
 * destroyed"). Returns: true with out->record, or false (logged). */
template <typename Record, typename Group>
bool openGroup(Group *g, REDACursorPerWorker *const *cursors, const char *table,
               const char *context, bool requireEnabled, OpenGroup<Record> *out,
               REDAWorker *worker)
{
    if (g == nullptr || worker == nullptr) {
        PRESPsService_logError(context, &JIX_LOG_PRECONDITION_FAILURE);
        return false;
    }
    out->record = static_cast<Record *>(
        PRESPsService_openRecordOnFrame(out->frame, cursors[GROUP_SLOT], &g->selfWR, table));
    if (out->record == nullptr) return false;
    if (requireEnabled && out->record->group.state != PRES_PS_ENTITY_STATE_ENABLED) {
        PRESPsService_logDestroyed(table, context);
        return false;
    }
    return true;
}

bool openSubscriber(PRESPsReaderGroup *g, const char *context, bool requireEnabled,
                    OpenGroup<PRESPsServiceReaderGroupRW> *out, REDAWorker *worker)
{
    REDACursorPerWorker *const *cursors = g != nullptr ? g->service->readerGroupCursor : nullptr;
    return openGroup(g, cursors, PRES_PS_SERVICE_TABLE_NAME_READER_GROUP, context, requireEnabled,
                     out, worker);
}

bool openPublisher(PRESPsWriterGroup *g, const char *context,
                   OpenGroup<PRESPsServiceWriterGroupRW> *out, REDAWorker *worker)
{
    REDACursorPerWorker *const *cursors = g != nullptr ? g->service->writerGroupCursor : nullptr;
    return openGroup(g, cursors, PRES_PS_SERVICE_TABLE_NAME_WRITER_GROUP, context, true, out,
                     worker);
}

/* True when the subscriber keeps a group order (design note 2). */
bool keepsGroupOrder(const PRESPsReaderGroup &g)
{
    return (g.accessScope == PRES_ACCESS_SCOPE_GROUP ||
            g.accessScope == PRES_ACCESS_SCOPE_HIGHEST_OFFERED) &&
           g.orderedAccess != 0;
}

/* The worker's iterator of g, made on first use. Returns: it, or NULL
 * (logged under context). */
PRESPsReaderQueueGroupSampleIterator *iteratorOf(const PRESPsReaderGroup &g, const char *context,
                                                 REDAWorker *worker)
{
    auto *it = g.groupSampleIteratorPerWorker == nullptr
                   ? nullptr
                   : static_cast<PRESPsReaderQueueGroupSampleIterator *>(
                         REDAWorker_assertObject(worker, g.groupSampleIteratorPerWorker));
    if (it == nullptr) PRESPsService_logError(context, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
    return it;
}

}  // namespace

/* ========================================================================
 * Ordered access (design notes 1 and 2) */

int PRESPsReaderGroup_beginAccess(PRESPsReaderGroup *group, int *failReason, REDAWorker *worker)
{
    setReason(failReason, PRES_RETCODE_ERROR);
    OpenGroup<PRESPsServiceReaderGroupRW> o(BEGIN_CONTEXT, worker);
    if (!openSubscriber(group, BEGIN_CONTEXT, true, &o, worker)) return 0;
    const PRESPsReaderGroup &g = o.record->group;
    if (!keepsGroupOrder(g)) return 1;
    PRESPsReaderQueueGroupSampleIterator *it = iteratorOf(g, BEGIN_CONTEXT, worker);
    if (it == nullptr) return 0;
    ++it->inUseCount;
    auto *list = static_cast<PRESPsReaderQueueGroupSampleList *>(g.groupSampleList);
    if (it->inUseCount == 1 && list != nullptr) {
        PRESPsReaderQueueGroupSampleIterator_attach(it, list);
    }
    return 1;
}

int PRESPsReaderGroup_endAccess(PRESPsReaderGroup *group, int *failReason, REDAWorker *worker)
{
    setReason(failReason, PRES_RETCODE_ERROR);
    OpenGroup<PRESPsServiceReaderGroupRW> o(END_CONTEXT, worker);
    if (!openSubscriber(group, END_CONTEXT, true, &o, worker)) return 0;
    const PRESPsReaderGroup &g = o.record->group;
    if (!keepsGroupOrder(g)) return 1;
    PRESPsReaderQueueGroupSampleIterator *it = iteratorOf(g, END_CONTEXT, worker);
    if (it == nullptr) return 0;
    if (it->inUseCount <= 0) {
        setReason(failReason, PRES_RETCODE_NO_ACCESS);
        return 0;
    }
    if (--it->inUseCount == 0 && g.groupSampleList != nullptr) {
        PRESPsReaderQueueGroupSampleIterator_detach(it);
        it->list = nullptr;
        it->current = nullptr;
    }
    return 1;
}

/* ========================================================================
 * The readers' notification (design note 3) */

int PRESPsReaderGroup_notifyPsReaders(PRESPsReaderGroup *group, REDAWorker *)
{
    if (group == nullptr) {
        PRESPsService_logError(NOTIFY_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    PRESPsService *service = group->service;
    unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
    const PRESPsServiceNotifyReadersEventStorage event = {group->selfWR};
    static_assert(sizeof event <= sizeof storage, "the notify-readers event fits");
    std::memcpy(storage, &event, sizeof event);
    const JIXNtpTime zero = {0, 0};
    JIXEventGenerator *generator =
        service->facade != nullptr ? service->facade->eventGenerator : nullptr;
    if (generator == nullptr ||
        !generator->postEvent(generator, &zero, &zero,
                              &service->eventListeners.notifyPsReaders.listener, storage, 0)) {
        PRESPsService_logError(NOTIFY_CONTEXT, &JIX_LOG_ADD_FAILURE_s, "event");
        return 0;
    }
    return 1;
}

/* ========================================================================
 * Suspension (design note 4) and the subscriber's status */

int PRESPsWriterGroup_suspendPublications(PRESPsWriterGroup *group, int *failReason,
                                          REDAWorker *worker)
{
    setReason(failReason, PRES_RETCODE_ERROR);
    OpenGroup<PRESPsServiceWriterGroupRW> o(SUSPEND_CONTEXT, worker);
    if (!openPublisher(group, SUSPEND_CONTEXT, &o, worker)) return 0;
    o.record->suspensionCount = PRESPsService_saturatingAdd(o.record->suspensionCount, 1);
    return 1;
}

int PRESPsWriterGroup_resumePublications(PRESPsWriterGroup *group, int *failReason,
                                         REDAWorker *worker)
{
    setReason(failReason, PRES_RETCODE_ERROR);
    OpenGroup<PRESPsServiceWriterGroupRW> o(RESUME_CONTEXT, worker);
    if (!openPublisher(group, RESUME_CONTEXT, &o, worker)) return 0;
    if (o.record->suspensionCount <= 0) {
        setReason(failReason, PRES_RETCODE_NOT_SUSPENDED);
        return 0;
    }
    --o.record->suspensionCount;
    return 1;
}

PRESStatusMask PRESPsReaderGroup_getStatusChange(PRESPsReaderGroup *group, REDAWorker *worker)
{
    OpenGroup<PRESPsServiceReaderGroupRW> o(STATUS_CONTEXT, worker);
    if (!openSubscriber(group, STATUS_CONTEXT, false, &o, worker)) return 0;
    const PRESPsReaderGroup &g = o.record->group;
    return g.state == PRES_PS_ENTITY_STATE_ENABLED && g.dataOnReadersPending != 0
               ? PRES_STATUS_DATA_ON_READERS
               : 0;
}
