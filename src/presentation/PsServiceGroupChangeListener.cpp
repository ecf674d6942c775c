/* Group listeners and the endpoint listener read (PsServiceGroupChange.h).
 *
 * Design notes.
 * 1. The reads take no lock: the listener pointer is copied out of the
 *    record with the cursor's optimistic copy, which retries under the
 *    record's area when a modification was under way.
 * 2. Setting a group's listener stores it in the group's record, closes
 *    the record, then stores it in each endpoint of the group (the walk in
 *    key order from {group object id, 0}, the lookup slot), each endpoint
 *    record open only while it is stored; the notify event follows with
 *    no record open, so no listener ever runs inside the operation. */
#include "presentation/PsServiceGroupChange.h"

#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceIterator.h"
#include "presentation/PsServiceMatching.h"

#include "datastruct/Cursor.h"
#include "platform/Log.h"

#include <cstddef>
#include <cstring>

namespace {

// Messages carry the name of the public operation, so a helper shared by several operations, such
// as copyListener, takes the context as a parameter; the two helpers used only for setting log
// directly under SET_GROUP_CONTEXT.
constexpr const char *GET_GROUP_CONTEXT = "PRESPsService_getGroupListener";
constexpr const char *SET_GROUP_CONTEXT = "PRESPsService_setGroupListener";
constexpr const char *GET_ENDPOINT_CONTEXT = "PRESPsService_getLocalEndpointListener";
constexpr int GROUP_SLOT = PRES_PS_SERVICE_GROUP_LOOKUP_SLOT;
constexpr int ENDPOINT_SLOT = PRES_PS_SERVICE_ENDPOINT_LOOKUP_SLOT;

/* Checks group's kind. Returns: false for neither a publisher nor a
 * subscriber (logged, the assertion hook raised). */
bool groupKind(PRESService *service, PRESGroup *group, bool *writers, const char *context)
{
    // A null argument is logged without the assertion hook and returns before *writers is written,
    // which is why callers initialise their flag.
    if (service == nullptr || group == nullptr) {
        PRESPsService_logError(context, &JIX_LOG_PRECONDITION_FAILURE);
        return false;
    }
    // By the low bits of the object id, 0x108 is a publisher and sets *writers, 0x109 is a
    // subscriber and clears it, and 0x102, a writer's id, fails both tests and is refused.
    const uint32_t oid = group->guid.objectId;
    *writers = PRESPsService_isWriterGroupKind(oid);
    if (!*writers && !PRESPsService_isReaderGroupKind(oid)) {
        PRESPsService_logError(context, &JIX_LOG_PRECONDITION_FAILURE);
        JIXLog_onAssert();
        return false;
    }
    return true;
}

// Requires writers to be the answer groupKind gave for this same group, because it decides which
// layout the pointer is read as. The result refers into the caller's group object, so that object
// must stay alive while the reference is in use.
const REDAWeakReference &groupRecord(PRESGroup *group, bool writers)
{
    return writers ? reinterpret_cast<PRESPsWriterGroup *>(group)->selfWR
                   : reinterpret_cast<PRESPsReaderGroup *>(group)->selfWR;
}

/* Design note 1: the pointer at offset of the record of wr. */
void *copyListener(REDACursorPerWorker *perWorker, const REDAWeakReference &wr, int offset,
                   const char *table, const char *context, REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    REDACursor *c = frame.start(perWorker, table);
    if (c == nullptr) return nullptr;
    // Null stands both for no listener set and for a failed read; only the log tells the two
    // apart.
    void *listener = nullptr;
    if (!REDACursor_gotoWeakReference(c, nullptr, &wr)) {
        PRESPsService_logError(context, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, table);
    } else if (!REDACursor_copyReadWriteArea(c, nullptr, &listener, sizeof listener, offset, 0)) {
        PRESPsService_logError(context, &REDA_LOG_CURSOR_COPY_FAILURE_s, table);
        // A failed copy may have left bytes in the variable, so it is cleared rather than returned
        // as a pointer.
        listener = nullptr;
    }
    frame.finish();
    return listener;
}

/* Step 2 of design note 2. Returns: false (logged). */
bool storeInEndpoints(PRESPsService *s, bool writers, uint32_t groupOid, const void *listener,
                      PRESStatusMask mask, REDAWorker *worker)
{
    const char *table =
        writers ? PRES_PS_SERVICE_TABLE_NAME_WRITER : PRES_PS_SERVICE_TABLE_NAME_READER;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, SET_GROUP_CONTEXT, worker);
    REDACursor *c = frame.start(
        writers ? s->writerCursor[ENDPOINT_SLOT] : s->readerCursor[ENDPOINT_SLOT], table);
    if (c == nullptr) return false;
    // The group's object id is the leading part of the key and 0 the lowest second part, so the
    // search lands on the group's first endpoint. With keys {5,2}, {5,9}, {6,1} and groupOid 5,
    // the walk visits {5,2} and {5,9} and stops at {6,1}.
    const PRESPsServiceEndpointKey start = {groupOid, 0};
    bool ok = true;
    // When no key is at or after the start, the body never runs and ok stays true: a group without
    // endpoints is a success.
    for (bool at = REDACursor_gotoKeyLargerOrEqual(c, nullptr, &start) != 0; at;
         at = REDACursor_gotoNextFnc(c) != 0) {
        const auto *key = static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKeyFnc(c));
        if (key == nullptr) {
            PRESPsService_logError(SET_GROUP_CONTEXT, &JIX_LOG_GET_FAILURE_s, table);
            ok = false;
            break;
        }
        // Reaching another group's key is the normal end of the walk, so ok is left as it is.
        if (key->groupOid != groupOid) break;
        void *area = REDACursor_modifyReadWriteArea(c, nullptr);
        if (area == nullptr) {
            PRESPsService_logError(SET_GROUP_CONTEXT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, table);
            ok = false;
            break;
        }
        if (writers) {
            auto *w = static_cast<PRESPsServiceWriterRW *>(area);
            // An endpoint in a destroyed state keeps its old fields, but its area was opened all
            // the same and is still closed at the bottom of the loop.
            if (!PRESPsService_isDestroyedState(w->writer.state)) {
                // This is the group's listener as kept in the endpoint's record, apart from the
                // endpoint's own listener field, which PRESPsService_getLocalEndpointListener
                // reads.
                w->groupListener =
                    static_cast<PRESPsWriterListener *>(const_cast<void *>(listener));
                w->groupListenerMask = mask;
            }
        } else {
            auto *r = static_cast<PRESPsServiceReaderRW *>(area);
            if (!PRESPsService_isDestroyedState(r->reader.state)) {
                r->groupListener =
                    static_cast<PRESPsReaderGroupListener *>(const_cast<void *>(listener));
                r->groupListenerMask = mask;
            }
        }
        // Closed before the cursor moves on, so the walk holds at most one endpoint's area at a
        // time.
        REDACursor_finishReadWriteArea(c);
    }
    frame.finish();
    return ok;
}

/* Step 3 of design note 2. Returns: false when refused (logged). */
bool postGroupNotify(PRESPsService *s, bool writers, const REDAWeakReference &wr,
                     PRESStatusMask mask)
{
    // Zero-filled so that the bytes beyond the event's own size have a defined value when the
    // storage is handed over.
    unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
    const PRESPsServiceNotifyEventStorage event = {wr, mask};
    static_assert(sizeof event <= sizeof storage, "the notify event fits");
    std::memcpy(storage, &event, sizeof event);
    const JIXNtpTime zero = {0, 0};
    const PRESPsServiceEventListener &listener =
        writers ? s->eventListeners.notifyPsWriterGroup : s->eventListeners.notifyPsReaderGroup;
    // A service without a facade has no generator; that case is reported in the same way as a
    // refused post.
    JIXEventGenerator *generator = s->facade != nullptr ? s->facade->eventGenerator : nullptr;
    if (generator == nullptr ||
        !generator->postEvent(generator, &zero, &zero, &listener.listener, storage, 0)) {
        PRESPsService_logError(SET_GROUP_CONTEXT, &JIX_LOG_ADD_FAILURE_s, "event");
        return false;
    }
    return true;
}

}  // namespace

void *PRESPsService_getGroupListener(PRESService *serviceIn, PRESGroup *group, REDAWorker *worker)
{
    bool writers = false;
    if (!groupKind(serviceIn, group, &writers, GET_GROUP_CONTEXT)) return nullptr;
    auto *s = reinterpret_cast<PRESPsService *>(serviceIn);
    // Cursor, reference, offset and table name must all come from the same branch, since the
    // listener's offset belongs to one record type only.
    return writers
               ? copyListener(s->writerGroupCursor[GROUP_SLOT], groupRecord(group, true),
                              offsetof(PRESPsServiceWriterGroupRW, listener),
                              PRES_PS_SERVICE_TABLE_NAME_WRITER_GROUP, GET_GROUP_CONTEXT, worker)
               : copyListener(s->readerGroupCursor[GROUP_SLOT], groupRecord(group, false),
                              offsetof(PRESPsServiceReaderGroupRW, listener),
                              PRES_PS_SERVICE_TABLE_NAME_READER_GROUP, GET_GROUP_CONTEXT, worker);
}

int PRESPsService_setGroupListener(PRESService *serviceIn, int *failReason, PRESGroup *group,
                                   const void *listener, PRESStatusMask mask, REDAWorker *worker)
{
    // Set to the error first, so every early return below already reports it; only the last step
    // replaces it with PRES_RETCODE_OK.
    if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
    bool writers = false;
    if (!groupKind(serviceIn, group, &writers, SET_GROUP_CONTEXT)) return 0;
    auto *s = reinterpret_cast<PRESPsService *>(serviceIn);
    const REDAWeakReference &wr = groupRecord(group, writers);
    const char *table =
        writers ? PRES_PS_SERVICE_TABLE_NAME_WRITER_GROUP : PRES_PS_SERVICE_TABLE_NAME_READER_GROUP;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, SET_GROUP_CONTEXT, worker);
    REDACursor *c = nullptr;
    void *area = PRESPsService_openRecordOnFrame(
        frame, writers ? s->writerGroupCursor[GROUP_SLOT] : s->readerGroupCursor[GROUP_SLOT], &wr,
        table, &c);
    if (area == nullptr) return 0;
    // Both are copied out while the record is open, because area must not be used after
    // frame.finish() and the later steps still need them.
    int32_t state;
    uint32_t groupOid;
    /* the listener is copied without the record's area meanwhile (the
     * reads), a subscriber's whole record too (the readers' notice) */
    if (writers) {
        auto *g = static_cast<PRESPsServiceWriterGroupRW *>(area);
        auto *l = static_cast<PRESPsWriterListener *>(const_cast<void *>(listener));
        REDACursor_storeReadWriteWords(&g->listener, &l, static_cast<int>(sizeof l));
        // A plain assignment here, unlike the subscriber's mask below: the unlocked read of a
        // publisher in PRESPsService_getGroupListener copies the listener pointer alone.
        g->listenerMask = mask;
        state = g->group.state;
        groupOid = g->group.guid.objectId;
    } else {
        auto *g = static_cast<PRESPsServiceReaderGroupRW *>(area);
        auto *l = static_cast<PRESPsReaderGroupListener *>(const_cast<void *>(listener));
        REDACursor_storeReadWriteWords(&g->listener, &l, static_cast<int>(sizeof l));
        REDACursor_storeReadWriteWords(&g->listenerMask, &mask, static_cast<int>(sizeof mask));
        state = g->group.state;
        groupOid = g->group.guid.objectId;
    }
    frame.finish();
    // On failure the group's record already holds the new listener and mask, nothing is rolled
    // back and no event is posted.
    if (!storeInEndpoints(s, writers, groupOid, listener, mask, worker)) return 0;
    // Clearing the listener, a mask of 0 or a group not yet enabled skips the post and still
    // succeeds. The state tested is the one read when the listener was stored.
    if (listener != nullptr && mask != 0 && state == PRES_PS_ENTITY_STATE_ENABLED &&
        !postGroupNotify(s, writers, wr, mask)) {
        // The listener and mask remain stored in the group and its endpoints even though the
        // caller gets 0.
        return 0;
    }
    if (failReason != nullptr) *failReason = PRES_RETCODE_OK;
    return 1;
}

void *PRESPsService_getLocalEndpointListener(PRESService *serviceIn, PRESLocalEndpoint *endpoint,
                                             REDAWorker *worker)
{
    if (serviceIn == nullptr || endpoint == nullptr) {
        PRESPsService_logError(GET_ENDPOINT_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    auto *s = reinterpret_cast<PRESPsService *>(serviceIn);
    // The kind is not known yet, so the id is read through the writer type for readers too; this
    // relies on guid lying at the same offset in PRESPsWriter and PRESPsReader.
    const uint32_t oid = reinterpret_cast<const PRESPsWriter *>(endpoint)->guid.objectId;
    // With the low six bits deciding, id 0x1c2 gives 2 and is a writer, while 0x1c7 gives 7 and
    // goes on to the reader branch.
    if (PRESPsService_isLocalWriterKind(oid)) {
        return copyListener(s->writerCursor[ENDPOINT_SLOT],
                            reinterpret_cast<PRESPsWriter *>(endpoint)->selfWR,
                            offsetof(PRESPsServiceWriterRW, listener),
                            PRES_PS_SERVICE_TABLE_NAME_WRITER, GET_ENDPOINT_CONTEXT, worker);
    }
    if (PRESPsService_isLocalReaderKind(oid)) {
        return copyListener(s->readerCursor[ENDPOINT_SLOT],
                            reinterpret_cast<PRESPsReader *>(endpoint)->selfWR,
                            offsetof(PRESPsServiceReaderRW, listener),
                            PRES_PS_SERVICE_TABLE_NAME_READER, GET_ENDPOINT_CONTEXT, worker);
    }
    // Reached by ids that are neither kind, for example a publisher's id ending in 0x08 passed as
    // an endpoint.
    PRESPsService_logError(GET_ENDPOINT_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
    JIXLog_onAssert();
    return nullptr;
}
