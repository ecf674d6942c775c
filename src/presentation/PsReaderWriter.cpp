/* PsReaderWriter: handles, areas, lock and unlock, and the walks over a
 * group's endpoints and an endpoint's matches.
 *
 * Design notes.
 * 1. Every road to a record is PRESPsService_openRecordOnFrame: start the
 *    worker's cursor on the caller's frame, go to the weak reference, open
 *    the read-write area (entering the group's area); each exit finishes
 *    the frame, which leaves it.
 * 2. Cursor slots: the single-record roads take slot 0 of their table, a
 *    group walk slot 1 of the endpoint table, so a caller may read an
 *    endpoint's statuses (slot 0) while it walks the endpoints (slot 1).
 *    The match walks take slot 0 of their match table; nothing else here
 *    uses those tables.
 * 3. The endpoint tables hash on the group's object id: a group walk starts
 *    at (group, 0) in the group's bucket and ends at the first record of
 *    another group, or at the bucket's end (the next bucket's first record
 *    belongs to another group). At its end, and on failure, the cursor goes
 *    back before the first record, so a further next starts over.
 * 4. A match walk goes through the whole table from where it stands,
 *    passing over the matches of other local endpoints.
 * 5. An ordered subscriber walk hands out the worker's group sample
 *    iterator itself instead of a cursor; next and end tell the two apart
 *    by identity (the iterator is the worker's object of the group's
 *    registration), never by the group's flags alone, so a cursor is never
 *    read as an iterator. Begin remembers the iterator's position in the
 *    group handle, which only the area holder touches; end restores it. */
#include "presentation/PsReaderWriter.h"

#include "presentation/PresentationTypes.h"
#include "presentation/PsReaderQueueGroupSampleList.h"
#include "presentation/PsServiceImpl.h"

#include "datastruct/RedaLog.h"
#include "platform/Log.h"

#include <cstddef>
#include <cstring>

/* The walks hand out the handle that heads each endpoint's area. */
static_assert(offsetof(PRESPsServiceWriterRW, writer) == 0, "writer handle first");
static_assert(offsetof(PRESPsServiceReaderRW, reader) == 0, "reader handle first");

namespace {

constexpr int ROAD_SLOT = 0;
constexpr int WALK_SLOT = 1;

void setReason(int *failReason, int value)
{
    if (failReason != nullptr) *failReason = value;
}

/* How a handle kind reaches its table: the cursor slot and the name. */
struct Road {
    REDACursorPerWorker *perWorker;
    const char *table;
};

Road roadOf(const PRESPsWriter *w, int slot = ROAD_SLOT)
{
    return {w->service->writerCursor[slot], PRES_PS_SERVICE_TABLE_NAME_WRITER};
}
Road roadOf(const PRESPsReader *r, int slot = ROAD_SLOT)
{
    return {r->service->readerCursor[slot], PRES_PS_SERVICE_TABLE_NAME_READER};
}
Road roadOf(const PRESPsWriterGroup *g, int slot = ROAD_SLOT)
{
    return {g->service->writerGroupCursor[slot], PRES_PS_SERVICE_TABLE_NAME_WRITER_GROUP};
}
Road roadOf(const PRESPsReaderGroup *g, int slot = ROAD_SLOT)
{
    return {g->service->readerGroupCursor[slot], PRES_PS_SERVICE_TABLE_NAME_READER_GROUP};
}

template <typename Handle>
void *openHandle(REDACursorFrame &frame, const Handle *h, REDACursor **cursorOut)
{
    const Road road = roadOf(h);
    return PRESPsService_openRecordOnFrame(frame, road.perWorker, &h->selfWR, road.table,
                                           cursorOut);
}

/* The endpoint data of an enabled endpoint (EndpointRW: its area, the
 * handle first), else NULL. */
template <typename EndpointRW, typename Handle>
void *endpointData(Handle *h, const char *context, REDAWorker *worker)
{
    REDACursor *cursor = nullptr;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    auto *rw = static_cast<EndpointRW *>(openHandle(frame, h, &cursor));
    if (rw == nullptr) return nullptr;
    void *data = nullptr;
    if (h->state == PRES_PS_ENTITY_STATE_ENABLED) {
        data = rw->endpointData;
    } else {
        PRESPsService_logDestroyed(roadOf(h).table, context);
    }
    frame.finish();
    return data;
}

/* The state tests of the areas: a group is refused when destroyed, an
 * endpoint unless enabled. */
bool acceptsArea(const PRESPsWriterGroup *g) { return !PRESPsService_isDestroyedState(g->state); }
bool acceptsArea(const PRESPsReaderGroup *g) { return !PRESPsService_isDestroyedState(g->state); }
bool acceptsArea(const PRESPsWriter *w) { return w->state == PRES_PS_ENTITY_STATE_ENABLED; }
bool acceptsArea(const PRESPsReader *r) { return r->state == PRES_PS_ENTITY_STATE_ENABLED; }

template <typename Handle>
REDAExclusiveArea *getEA(Handle *h, const char *context, REDAWorker *worker)
{
    REDACursor *cursor = nullptr;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    if (openHandle(frame, h, &cursor) == nullptr) return nullptr;
    REDAExclusiveArea *area = nullptr;
    if (acceptsArea(h)) {
        area = REDACursor_getRecordEAFnc(cursor);
    } else {
        PRESPsService_logDestroyed(roadOf(h).table, context);
    }
    REDACursor_finishReadWriteArea(cursor);
    frame.finish();
    return area;
}

template <typename Handle>
int lock(Handle *h, const char *context, const char *getEAContext, REDAWorker *worker)
{
    REDAExclusiveArea *area = getEA(h, getEAContext, worker);
    if (area == nullptr || !REDAWorker_enterExclusiveArea(worker, nullptr, area)) {
        PRESPsService_logError(context, &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
        return 0;
    }
    return 1;
}

template <typename Handle>
int unlock(Handle *h, const char *context, const char *getEAContext, REDAWorker *worker)
{
    REDAExclusiveArea *area = getEA(h, getEAContext, worker);
    if (area == nullptr) return 1; /* gone meanwhile: nothing to leave */
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, area)) {
        PRESPsService_logError(context, &JIX_LOG_SEMAPHORE_GIVE_FAILURE);
        return 0;
    }
    return 1;
}

/* ------------------------------------------------------------------------
 * Group walks (design note 3) */

/* Opens the walk: the group's endpoint count when asked, then the worker's
 * walk cursor on the endpoint table, before the first record. */
template <typename Group>
REDACursor *openGroupWalk(Group *g, const Road &endpoints, int32_t *count, const char *context,
                          REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    if (count != nullptr) {
        const uint32_t *endpointCount =
            static_cast<const uint32_t *>(openHandle(frame, g, nullptr));
        if (endpointCount == nullptr) return nullptr;
        *count = static_cast<int32_t>(*endpointCount);
        frame.finish(); /* the group's cursor */
    }
    REDACursor *cursor = frame.start(endpoints.perWorker, endpoints.table);
    if (cursor == nullptr) return nullptr;
    REDACursor_gotoTopFnc(cursor);
    return frame.release(); /* the walk's caller finishes it */
}

/* The next endpoint of the group's bucket. Returns: its handle (the first
 * field of its read-write area), or NULL at the end (*failReason OK) or on
 * failure (ERROR), the cursor rewound either way. */
template <typename Handle>
Handle *nextOfGroup(REDACursor *cursor, uint32_t groupOid, const char *table, const char *context,
                    int *failReason)
{
    setReason(failReason, PRES_RETCODE_ERROR);
    for (;;) {
        int positioned;
        if (!(cursor->flags & REDA_CURSOR_FLAG_POSITIONED)) {
            const PRESPsServiceEndpointKey first = {groupOid, 0};
            positioned = REDACursor_gotoKeyLargerOrEqual(cursor, nullptr, &first);
        } else {
            positioned = REDACursor_gotoNextFnc(cursor);
        }
        const PRESPsServiceEndpointKey *key =
            positioned ? static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKeyFnc(cursor))
                       : nullptr;
        if (key == nullptr || key->groupOid != groupOid) {
            REDACursor_gotoTopFnc(cursor);
            setReason(failReason, PRES_RETCODE_OK);
            return nullptr;
        }
        /* The group's area is the caller's already: this re-enters it. */
        void *area = REDACursor_modifyReadWriteArea(cursor, nullptr);
        if (area == nullptr) {
            PRESPsService_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, table);
            REDACursor_gotoTopFnc(cursor);
            return nullptr;
        }
        /* A record whose handle was never filled has no service. */
        Handle *handle = static_cast<Handle *>(area);
        const bool hasHandle = handle->service != nullptr;
        REDACursor_finishReadWriteArea(cursor);
        if (hasHandle) {
            setReason(failReason, PRES_RETCODE_OK);
            return handle;
        }
    }
}

/* ------------------------------------------------------------------------
 * Match walks (design note 4) */

REDACursor *openMatchWalk(REDACursorPerWorker *perWorker, const char *table, int32_t *count,
                          const char *context, REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(perWorker, table);
    if (cursor == nullptr) return nullptr;
    REDACursor_gotoTopFnc(cursor);
    if (count != nullptr) *count = REDACursor_getTableRecordCountFnc(cursor);
    return frame.release(); /* the walk's caller finishes it */
}

/* Which matches a walk reports, and the GUID it reports for one. */
typedef const MIGRtpsGuid *(*MatchFilter)(const PRESPsServiceMatchKey *key,
                                          const PRESPsServiceMatchRO *ro,
                                          const PRESPsServiceMatchRW *rw);

const MIGRtpsGuid *reportedRemoteReader(const PRESPsServiceMatchKey *key,
                                        const PRESPsServiceMatchRO *,
                                        const PRESPsServiceMatchRW *rw)
{
    if (rw->state != PRES_PS_SERVICE_MATCH_STATE_ESTABLISHED || !rw->compatible) return nullptr;
    return &key->remoteGuid;
}

const MIGRtpsGuid *reportedRemoteWriter(const PRESPsServiceMatchKey *,
                                        const PRESPsServiceMatchRO *ro,
                                        const PRESPsServiceMatchRW *rw)
{
    if (ro->extraChannel != 0 || rw->state != PRES_PS_SERVICE_MATCH_STATE_ESTABLISHED ||
        !rw->compatible || !rw->firstChannel) {
        return nullptr;
    }
    return &rw->remoteWriterGuid;
}

int nextMatch(REDACursor *cursor, uint32_t localOid, MatchFilter filter, const char *table,
              const char *context, PRESInstanceHandle *handleOut, int *failReason)
{
    setReason(failReason, PRES_RETCODE_ERROR);
    while (REDACursor_gotoNextFnc(cursor)) {
        const auto *key = static_cast<const PRESPsServiceMatchKey *>(REDACursor_getKeyFnc(cursor));
        if (key->localOid != localOid) continue;
        const auto *ro =
            static_cast<const PRESPsServiceMatchRO *>(REDACursor_getReadOnlyAreaFnc(cursor));
        const auto *rw = static_cast<const PRESPsServiceMatchRW *>(
            REDACursor_modifyReadWriteArea(cursor, nullptr));
        if (rw == nullptr) {
            PRESPsService_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, table);
            return 0;
        }
        const MIGRtpsGuid *reported = filter(key, ro, rw);
        if (reported != nullptr) PRESInstanceHandle_fromGuid(handleOut, reported);
        REDACursor_finishReadWriteArea(cursor);
        if (reported != nullptr) return 1;
    }
    return 0; /* the end: the cursor stands on no record, the reason ERROR */
}

/* ------------------------------------------------------------------------
 * Begin and end of every walk: lock, open (unlocking again when the open
 * fails), and finish then unlock. The names are the logged operations. */

struct WalkNames {
    const char *begin;  /* context of begin's failures */
    const char *end;    /* context of end's failure */
    const char *lock;   /* "!get %s" when the lock fails */
    const char *open;   /* "!get %s" when the iterator cannot be opened */
    const char *unlock; /* "!get %s" when end's unlock fails */
};

template <typename Handle>
int lockWalk(Handle *h, const WalkNames &names, int (*lockFn)(Handle *, REDAWorker *),
             REDAWorker *worker)
{
    if (!lockFn(h, worker)) {
        PRESPsService_logError(names.begin, &JIX_LOG_GET_FAILURE_s, names.lock);
        return 0;
    }
    return 1;
}

/* The rest of begin once the lock is held. */
template <typename Handle, typename Iterator>
int openWalk(Handle *h, Iterator **iteratorOut, int32_t *count, const WalkNames &names,
             int (*unlockFn)(Handle *, REDAWorker *),
             Iterator *(*openFn)(Handle *, int32_t *, REDAWorker *), REDAWorker *worker)
{
    *iteratorOut = openFn(h, count, worker);
    if (*iteratorOut == nullptr) {
        PRESPsService_logError(names.begin, &JIX_LOG_GET_FAILURE_s, names.open);
        unlockFn(h, worker);
        return 0;
    }
    return 1;
}

template <typename Handle>
int beginWalk(Handle *h, REDACursor **iteratorOut, int32_t *count, const WalkNames &names,
              int (*lockFn)(Handle *, REDAWorker *), int (*unlockFn)(Handle *, REDAWorker *),
              REDACursor *(*openFn)(Handle *, int32_t *, REDAWorker *), REDAWorker *worker)
{
    if (!lockWalk(h, names, lockFn, worker)) return 0;
    return openWalk(h, iteratorOut, count, names, unlockFn, openFn, worker);
}

/* End once the iterator is put away: the unlock. */
template <typename Handle>
int unlockWalk(Handle *h, const WalkNames &names, int (*unlockFn)(Handle *, REDAWorker *),
               REDAWorker *worker)
{
    if (!unlockFn(h, worker)) {
        PRESPsService_logError(names.end, &JIX_LOG_GET_FAILURE_s, names.unlock);
        return 0;
    }
    return 1;
}

template <typename Handle>
int endWalk(Handle *h, REDACursor *iterator, const WalkNames &names,
            int (*unlockFn)(Handle *, REDAWorker *), REDAWorker *worker)
{
    if (iterator != nullptr) REDACursor_finish(iterator);
    return unlockWalk(h, names, unlockFn, worker);
}

const WalkNames WRITERS = {"PRESPsWriterGroup_beginGetPsWriters",
                           "PRESPsWriterGroup_endGetPsWriters", "PRESPsWriterGroup_lock",
                           "PRESPsWriterGroup_getPsWriterIterator", "PRESPsWriterGroup_unLock"};
const WalkNames READERS = {"PRESPsReaderGroup_beginGetPsReaders",
                           "PRESPsReaderGroup_endGetPsReaders", "PRESPsReaderGroup_lock",
                           "PRESPsReaderGroup_getPsReaderIterator", "PRESPsReaderGroup_unLock"};
const WalkNames MATCHED_READERS = {
    "PRESPsWriter_beginGetMatchingPsReaders", "PRESPsWriter_endGetMatchingPsReaders",
    "PRESPsWriter_lock", "PRESPsWriter_getMatchingPsReaderIterator", "PRESPsWriter_unlock"};
const WalkNames MATCHED_WRITERS = {
    "PRESPsReader_beginGetMatchingPsWriters", "PRESPsReader_endGetMatchingPsWriters",
    "PRESPsReader_lock", "PRESPsReader_getMatchingPsWriterIterator", "PRESPsReader_unlock"};

/* ------------------------------------------------------------------------
 * Ordered subscriber walks (design note 5) */

/* True when g is walked in sample order whenever its iterator is in use. */
bool keepsSampleOrder(const PRESPsReaderGroup *g)
{
    return g->accessScope > PRES_ACCESS_SCOPE_TOPIC && g->orderedAccess &&
           g->groupSampleIteratorPerWorker != nullptr;
}

PRESPsReaderQueueGroupSampleList *sampleListOf(const PRESPsReaderGroup *g)
{
    return static_cast<PRESPsReaderQueueGroupSampleList *>(g->groupSampleList);
}

/* iterator as the worker's group sample iterator of g, or NULL when it is
 * a cursor. The object exists already when begin handed it out, so this
 * never constructs one then. */
PRESPsReaderQueueGroupSampleIterator *orderedIteratorOf(const PRESPsReaderGroup *g,
                                                        PRESPsReaderIterator *iterator,
                                                        REDAWorker *worker)
{
    if (iterator == nullptr || !keepsSampleOrder(g)) return nullptr;
    if (worker->objectSlots[g->groupSampleIteratorPerWorker->index] != iterator) return nullptr;
    return static_cast<PRESPsReaderQueueGroupSampleIterator *>(iterator);
}

PRESPsReader *nextInSampleOrder(const PRESPsReaderGroup *g,
                                PRESPsReaderQueueGroupSampleIterator *it, int *failReason,
                                uint32_t sampleStates, uint32_t viewStates,
                                uint32_t instanceStates)
{
    setReason(failReason, PRES_RETCODE_OK);
    if (sampleListOf(g) == nullptr) return nullptr;
    const int32_t sampleMask = static_cast<int32_t>(sampleStates);
    const int32_t viewMask = static_cast<int32_t>(viewStates);
    const int32_t instanceMask = static_cast<int32_t>(instanceStates);
    if (it->list != nullptr) {
        PRESPsReaderQueueGroupSampleIterator_reposition(it, sampleMask, viewMask, instanceMask);
    }
    const PRESPsReaderQueueGroupSampleNode *current = it->current;
    if (current == nullptr) return nullptr;
    const void *reader = current->reader;
    const PRESPsReaderQueueGroupSampleNode *n;
    do {
        n = PRESPsReaderQueueGroupSampleIterator_nextSampleWithState(it, sampleMask, viewMask,
                                                                     instanceMask);
    } while (n != nullptr && n->reader == reader);
    return static_cast<PRESPsReader *>(const_cast<void *>(reader));
}

}  // namespace

/* ========================================================================
 * Instance handles */

void PRESInstanceHandle_fromGuid(PRESInstanceHandle *handleOut, const MIGRtpsGuid *guid)
{
    const uint32_t words[4] = {guid->hostId, guid->appId, guid->instanceId, guid->objectId};
    for (int i = 0; i < 4; ++i) {
        handleOut->keyHash[4 * i] = static_cast<uint8_t>(words[i] >> 24);
        handleOut->keyHash[4 * i + 1] = static_cast<uint8_t>(words[i] >> 16);
        handleOut->keyHash[4 * i + 2] = static_cast<uint8_t>(words[i] >> 8);
        handleOut->keyHash[4 * i + 3] = static_cast<uint8_t>(words[i]);
    }
    handleOut->length = 16;
    handleOut->isValid = PRES_INSTANCE_HANDLE_VALID;
}

void PRESPsWriter_getInstanceHandle(const PRESPsWriter *w, PRESInstanceHandle *handleOut)
{
    PRESInstanceHandle_fromGuid(handleOut, &w->guid);
}
void PRESPsReader_getInstanceHandle(const PRESPsReader *r, PRESInstanceHandle *handleOut)
{
    PRESInstanceHandle_fromGuid(handleOut, &r->guid);
}
void PRESPsWriterGroup_getInstanceHandle(const PRESPsWriterGroup *g, PRESInstanceHandle *handleOut)
{
    PRESInstanceHandle_fromGuid(handleOut, &g->guid);
}
void PRESPsReaderGroup_getInstanceHandle(const PRESPsReaderGroup *g, PRESInstanceHandle *handleOut)
{
    PRESInstanceHandle_fromGuid(handleOut, &g->guid);
}

/* ========================================================================
 * Endpoint data and history driver */

void *PRESPsWriter_getEndpointData(PRESPsWriter *w, REDAWorker *worker)
{
    return endpointData<PRESPsServiceWriterRW>(w, "PRESPsWriter_getEndpointData", worker);
}

void *PRESPsReader_getEndpointData(PRESPsReader *r, REDAWorker *worker)
{
    return endpointData<PRESPsServiceReaderRW>(r, "PRESPsReader_getEndpointData", worker);
}

PRESWriterHistoryDriver *PRESPsWriter_getWriterHistory(PRESPsWriter *w, int *failReason,
                                                       REDAWorker *worker)
{
    setReason(failReason, PRES_RETCODE_ERROR);
    REDACursor *cursor = nullptr;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, "PRESPsWriter_getWriterHistory",
                               worker);
    auto *rw = static_cast<PRESPsServiceWriterRW *>(openHandle(frame, w, &cursor));
    if (rw == nullptr) return nullptr;
    PRESWriterHistoryDriver *driver = rw->historyDriver;
    frame.finish();
    setReason(failReason, PRES_RETCODE_OK);
    return driver;
}

/* ========================================================================
 * Areas, lock and unlock */

REDAExclusiveArea *PRESPsWriterGroup_getEA(PRESPsWriterGroup *g, REDAWorker *worker)
{
    return getEA(g, "PRESPsWriterGroup_getEA", worker);
}
REDAExclusiveArea *PRESPsReaderGroup_getEA(PRESPsReaderGroup *g, REDAWorker *worker)
{
    return getEA(g, "PRESPsReaderGroup_getEA", worker);
}
REDAExclusiveArea *PRESPsWriter_getEA(PRESPsWriter *w, REDAWorker *worker)
{
    return getEA(w, "PRESPsWriter_getEA", worker);
}
REDAExclusiveArea *PRESPsReader_getEA(PRESPsReader *r, REDAWorker *worker)
{
    return getEA(r, "PRESPsReader_getEA", worker);
}

int PRESPsWriterGroup_lock(PRESPsWriterGroup *g, REDAWorker *worker)
{
    return lock(g, "PRESPsWriterGroup_lock", "PRESPsWriterGroup_getEA", worker);
}
int PRESPsReaderGroup_lock(PRESPsReaderGroup *g, REDAWorker *worker)
{
    return lock(g, "PRESPsReaderGroup_lock", "PRESPsReaderGroup_getEA", worker);
}
int PRESPsWriter_lock(PRESPsWriter *w, REDAWorker *worker)
{
    return lock(w, "PRESPsWriter_lock", "PRESPsWriter_getEA", worker);
}
int PRESPsReader_lock(PRESPsReader *r, REDAWorker *worker)
{
    return lock(r, "PRESPsReader_lock", "PRESPsReader_getEA", worker);
}

int PRESPsWriterGroup_unlock(PRESPsWriterGroup *g, REDAWorker *worker)
{
    return unlock(g, "PRESPsWriterGroup_unlock", "PRESPsWriterGroup_getEA", worker);
}
int PRESPsReaderGroup_unlock(PRESPsReaderGroup *g, REDAWorker *worker)
{
    return unlock(g, "PRESPsReaderGroup_unlock", "PRESPsReaderGroup_getEA", worker);
}
int PRESPsWriter_unlock(PRESPsWriter *w, REDAWorker *worker)
{
    return unlock(w, "PRESPsWriter_unlock", "PRESPsWriter_getEA", worker);
}
int PRESPsReader_unlock(PRESPsReader *r, REDAWorker *worker)
{
    return unlock(r, "PRESPsReader_unlock", "PRESPsReader_getEA", worker);
}

/* ========================================================================
 * Walks over a group's endpoints */

PRESPsWriterIterator *PRESPsWriterGroup_getPsWriterIterator(PRESPsWriterGroup *g, int32_t *count,
                                                            REDAWorker *worker)
{
    return openGroupWalk(
        g, Road{g->service->writerCursor[WALK_SLOT], PRES_PS_SERVICE_TABLE_NAME_WRITER}, count,
        "PRESPsWriterGroup_getPsWriters", worker);
}

void PRESPsWriterGroup_returnPsWriterIterator(PRESPsWriterIterator *iterator)
{
    if (iterator != nullptr) REDACursor_finish(iterator);
}

int PRESPsWriterGroup_beginGetPsWriters(PRESPsWriterGroup *g, PRESPsWriterIterator **iteratorOut,
                                        int32_t *count, REDAWorker *worker)
{
    return beginWalk(g, iteratorOut, count, WRITERS, PRESPsWriterGroup_lock,
                     PRESPsWriterGroup_unlock, PRESPsWriterGroup_getPsWriterIterator, worker);
}

PRESPsWriter *PRESPsWriterGroup_getNextPsWriter(PRESPsWriterGroup *g, int *failReason,
                                                PRESPsWriterIterator *iterator, REDAWorker *)
{
    return nextOfGroup<PRESPsWriter>(iterator, g->guid.objectId, PRES_PS_SERVICE_TABLE_NAME_WRITER,
                                     "PRESPsWriterGroup_getNextPsWriter", failReason);
}

int PRESPsWriterGroup_endGetPsWriters(PRESPsWriterGroup *g, PRESPsWriterIterator *iterator,
                                      REDAWorker *worker)
{
    return endWalk(g, iterator, WRITERS, PRESPsWriterGroup_unlock, worker);
}

PRESPsReaderIterator *PRESPsReaderGroup_getPsReaderIterator(PRESPsReaderGroup *g, int32_t *count,
                                                            REDAWorker *worker)
{
    return openGroupWalk(
        g, Road{g->service->readerCursor[WALK_SLOT], PRES_PS_SERVICE_TABLE_NAME_READER}, count,
        "PRESPsReaderGroup_getPsReaders", worker);
}

void PRESPsReaderGroup_returnPsReaderIterator(PRESPsReaderIterator *iterator)
{
    if (iterator != nullptr) REDACursor_finish(static_cast<REDACursor *>(iterator));
}

int PRESPsReaderGroup_beginGetPsReaders(PRESPsReaderGroup *g, PRESPsReaderIterator **iteratorOut,
                                        int32_t *count, REDAWorker *worker)
{
    if (!lockWalk(g, READERS, PRESPsReaderGroup_lock, worker)) return 0;
    if (keepsSampleOrder(g)) {
        auto *it = static_cast<PRESPsReaderQueueGroupSampleIterator *>(
            REDAWorker_assertObject(worker, g->groupSampleIteratorPerWorker));
        if (it == nullptr) {
            PRESPsService_logError(READERS.begin, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
            PRESPsReaderGroup_unlock(g, worker);
            return 0;
        }
        if (it->inUseCount > 0) {
            PRESPsReaderQueueGroupSampleList *list = sampleListOf(g);
            const bool attached = list != nullptr && it->list == list;
            g->orderedWalkStart = attached ? it->current : nullptr;
            if (count != nullptr) {
                *count = attached ? PRESPsReaderQueueGroupSampleList_getReaderRunCount(list) : 0;
            }
            *iteratorOut = it;
            return 1;
        }
    }
    return openWalk(g, iteratorOut, count, READERS, PRESPsReaderGroup_unlock,
                    PRESPsReaderGroup_getPsReaderIterator, worker);
}

PRESPsReader *PRESPsReaderGroup_getNextPsReader(PRESPsReaderGroup *g, int *failReason,
                                                PRESPsReaderIterator *iterator, int filterFlag,
                                                uint32_t sampleStates, uint32_t viewStates,
                                                uint32_t instanceStates, REDAWorker *worker)
{
    static const char *const context = "PRESPsReaderGroup_getNextPsReader";
    if (PRESPsReaderQueueGroupSampleIterator *it = orderedIteratorOf(g, iterator, worker)) {
        return nextInSampleOrder(g, it, failReason, sampleStates, viewStates, instanceStates);
    }
    auto *cursor = static_cast<REDACursor *>(iterator);
    while (filterFlag) {
        /* Only enabled readers holding live samples in the asked states;
         * the handle is the first member of the reader's area. */
        PRESPsReader *r = nextOfGroup<PRESPsReader>(cursor, g->guid.objectId,
                                                    PRES_PS_SERVICE_TABLE_NAME_READER, context,
                                                    failReason);
        if (r == nullptr ||
            PRESPsReader_matchesStateFilterEA(reinterpret_cast<PRESPsServiceReaderRW *>(r),
                                              sampleStates, viewStates, instanceStates,
                                              worker)) {
            return r;
        }
    }
    return nextOfGroup<PRESPsReader>(cursor, g->guid.objectId, PRES_PS_SERVICE_TABLE_NAME_READER,
                                     context, failReason);
}

int PRESPsReaderGroup_endGetPsReaders(PRESPsReaderGroup *g, PRESPsReaderIterator *iterator,
                                      REDAWorker *worker)
{
    if (PRESPsReaderQueueGroupSampleIterator *it = orderedIteratorOf(g, iterator, worker)) {
        /* Not finished: the reads after the walk start where it started. */
        PRESPsReaderQueueGroupSampleList *list = sampleListOf(g);
        if (list != nullptr && it->list == list) it->current = g->orderedWalkStart;
        g->orderedWalkStart = nullptr;
        return unlockWalk(g, READERS, PRESPsReaderGroup_unlock, worker);
    }
    return endWalk(g, static_cast<REDACursor *>(iterator), READERS, PRESPsReaderGroup_unlock,
                   worker);
}

/* ========================================================================
 * Walks over an endpoint's matches */

PRESPsMatchIterator *PRESPsWriter_getMatchingPsReaderIterator(PRESPsWriter *w, int32_t *count,
                                                              REDAWorker *worker)
{
    return openMatchWalk(w->service->writerReaderMatchCursor[0], PRES_PS_SERVICE_TABLE_NAME_WRR,
                         count, "PRESPsWriter_getMatchingPsReaderIterator", worker);
}

void PRESPsWriter_returnMatchingPsReaderIterator(PRESPsMatchIterator *iterator)
{
    if (iterator != nullptr) REDACursor_finish(iterator);
}

int PRESPsWriter_beginGetMatchingPsReaders(PRESPsWriter *w, PRESPsMatchIterator **iteratorOut,
                                           int32_t *count, REDAWorker *worker)
{
    return beginWalk(w, iteratorOut, count, MATCHED_READERS, PRESPsWriter_lock, PRESPsWriter_unlock,
                     PRESPsWriter_getMatchingPsReaderIterator, worker);
}

int PRESPsWriter_getNextMatchingPsReader(PRESPsWriter *w, int *failReason,
                                         PRESPsMatchIterator *iterator,
                                         PRESInstanceHandle *handleOut, REDAWorker *)
{
    return nextMatch(iterator, w->guid.objectId, reportedRemoteReader,
                     PRES_PS_SERVICE_TABLE_NAME_WRR, "PRESPsWriter_getNextMatchingPsReader",
                     handleOut, failReason);
}

int PRESPsWriter_endGetMatchingPsReaders(PRESPsWriter *w, PRESPsMatchIterator *iterator,
                                         REDAWorker *worker)
{
    return endWalk(w, iterator, MATCHED_READERS, PRESPsWriter_unlock, worker);
}

PRESPsMatchIterator *PRESPsReader_getMatchingPsWriterIterator(PRESPsReader *r, int32_t *count,
                                                              REDAWorker *worker)
{
    return openMatchWalk(r->service->readerWriterMatchCursor[0], PRES_PS_SERVICE_TABLE_NAME_RRW,
                         count, "PRESPsReader_getMatchingPsWriterIterator", worker);
}

void PRESPsReader_returnMatchingPsWriterIterator(PRESPsMatchIterator *iterator)
{
    if (iterator != nullptr) REDACursor_finish(iterator);
}

int PRESPsReader_beginGetMatchingPsWriters(PRESPsReader *r, PRESPsMatchIterator **iteratorOut,
                                           int32_t *count, REDAWorker *worker)
{
    return beginWalk(r, iteratorOut, count, MATCHED_WRITERS, PRESPsReader_lock, PRESPsReader_unlock,
                     PRESPsReader_getMatchingPsWriterIterator, worker);
}

int PRESPsReader_getNextMatchingPsWriter(PRESPsReader *r, int *failReason,
                                         PRESPsMatchIterator *iterator,
                                         PRESInstanceHandle *handleOut, REDAWorker *)
{
    return nextMatch(iterator, r->guid.objectId, reportedRemoteWriter,
                     PRES_PS_SERVICE_TABLE_NAME_RRW, "PRESPsReader_getNextMatchingPsWriter",
                     handleOut, failReason);
}

int PRESPsReader_endGetMatchingPsWriters(PRESPsReader *r, PRESPsMatchIterator *iterator,
                                         REDAWorker *worker)
{
    return endWalk(r, iterator, MATCHED_WRITERS, PRESPsReader_unlock, worker);
}
