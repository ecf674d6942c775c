/* PsServiceGroupEnable: enabling a publisher or subscriber (the
 * enableGroup slot and its with-cursor form, which enables the group's
 * writers or readers when its entity factory says so) and enabling one
 * local writer or reader (the enableLocalEndpoint slot).
 *
 * Design notes.
 * 1. Both slots hold the service's table area for their whole run. The
 *    group's record is released before its endpoints are walked, since
 *    each endpoint's enable opens the group's record again through the
 *    cursor it is given.
 * 2. A group's state goes to enabled before its endpoints are enabled and
 *    stays so when some of them fail; each failed endpoint is logged and
 *    the walk goes on.
 * 3. Cursor slots: groups are walked and opened with the group tables'
 *    slot 0 (as the service's enable of all entities walks them), the
 *    endpoints with the lookup slot of their tables (ENABLE_ENDPOINT_SLOT),
 *    so neither a caller's positioned cursor nor the announcement's write
 *    road inside an endpoint's enable reuses the cursor. */
#include "presentation/PsServiceEndpoint.h"

#include "presentation/PsServiceEndpointSettings.h"
#include "presentation/PsServiceIterator.h"

#include "datastruct/Cursor.h"
#include "platform/Log.h"

namespace {

constexpr const char *GROUP_CONTEXT = "PRESPsService_enableGroupWithCursor";
constexpr const char *ALL_CONTEXT = "PRESPsService_enableAllLocalEndpointsInGroupWithCursor";
constexpr const char *ENABLE_GROUP_CONTEXT = "PRESPsService_enableGroup";
constexpr const char *ENABLE_ENDPOINT_CONTEXT = "PRESPsService_enableLocalEndpoint";

/* The endpoint cursor of enabling stays started and locked while the
 * endpoint is announced, and the announcer's write road opens writer
 * records through slots 0 and 1 (its sample and history listeners): a
 * shared slot would restart this cursor there and its table lock would
 * never be left. The lookup slot is not on any write road. */
constexpr int ENABLE_ENDPOINT_SLOT = PRES_PS_SERVICE_ENDPOINT_LOOKUP_SLOT;

/* What an endpoint's enable takes from its group, copied out of the
 * group's record while it is open. */
struct GroupSettings {
    uint32_t objectId;
    PRESSequenceOctet groupData;
    REDAWeakReference partition;
    PRESPsPresentationQos presentation;
    PRESPsAsynchronousPublisherQos asynchronousPublisher; /* publishers; zero for subscribers */
    bool publisher;
};

/* What the endpoints' enable is handed of the group's asynchronous
 * publisher QoS: NULL for a subscriber. */
const void *asynchronousPublisherOf(const GroupSettings &g)
{
    return g.publisher ? &g.asynchronousPublisher : nullptr;
}

const PRESPsAsynchronousPublisherQos *asynchronousQosOf(const PRESPsServiceWriterGroupRW *rw)
{
    return &rw->asynchronousPublisher;
}
const PRESPsAsynchronousPublisherQos *asynchronousQosOf(const PRESPsServiceReaderGroupRW *)
{
    return nullptr;
}

/* The partition reference, or NULL when the group has none. */
const REDAWeakReference *partitionOf(const GroupSettings &g)
{
    if (g.partition.manager == nullptr || g.partition.epoch == -1) return nullptr;
    return &g.partition;
}

/* Copies what the endpoints' enable needs out of an open group record. */
template <typename RW>
GroupSettings settingsOf(const RW *rw)
{
    GroupSettings g = {rw->group.guid.objectId, rw->common.groupData, rw->common.partition,
                       rw->presentation, {}, false};
    if (const PRESPsAsynchronousPublisherQos *a = asynchronousQosOf(rw)) {
        g.asynchronousPublisher = *a;
        g.publisher = true;
    }
    return g;
}

/* The group-record half of enabling a group (steps 1 to 4 of its
 * with-cursor form), for either kind of record. */
template <typename RW>
int enableGroupRecord(PRESPsService *service, int32_t kind, REDACursor *groupCursor,
                      const char *table, REDAWorker *worker)
{
    auto *rw = static_cast<RW *>(REDACursor_modifyReadWriteArea(groupCursor, nullptr));
    if (rw == nullptr) {
        PRESPsService_logError(GROUP_CONTEXT, &JIX_LOG_GET_FAILURE_s, table);
        return 0;
    }
    if (rw->group.state == PRES_PS_ENTITY_STATE_ENABLED) {
        REDACursor_finishReadWriteArea(groupCursor);
        return 1;
    }
    /* a subscriber's record is copied without its area meanwhile (the
     * readers' notice) */
    const int32_t enabled = PRES_PS_ENTITY_STATE_ENABLED;
    REDACursor_storeReadWriteWords(&rw->group.state, &enabled, static_cast<int>(sizeof enabled));
    if (!rw->common.autoenableCreatedEntities) {
        REDACursor_finishReadWriteArea(groupCursor);
        return 1;
    }
    const GroupSettings g = settingsOf(rw);
    REDACursor_finishReadWriteArea(groupCursor);
    if (!PRESPsService_enableAllLocalEndpointsInGroupWithCursor(
            service, kind, g.objectId, &g.groupData, partitionOf(g), &g.presentation,
            asynchronousPublisherOf(g), groupCursor, worker)) {
        PRESPsService_logError(GROUP_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                               "enableAllLocalEndpointsInGroupWithCursor");
        return 0;
    }
    return 1;
}

}  // namespace

int PRESPsService_enableGroupWithCursor(PRESPsService *service, int32_t kind,
                                        REDACursor *groupCursor, REDAWorker *worker)
{
    if (kind == PRES_PS_SERVICE_GROUP_KIND_WRITER) {
        return enableGroupRecord<PRESPsServiceWriterGroupRW>(
            service, kind, groupCursor, PRES_PS_SERVICE_TABLE_NAME_WRITER_GROUP, worker);
    }
    if (kind == PRES_PS_SERVICE_GROUP_KIND_READER) {
        return enableGroupRecord<PRESPsServiceReaderGroupRW>(
            service, kind, groupCursor, PRES_PS_SERVICE_TABLE_NAME_READER_GROUP, worker);
    }
    return 1;
}

int PRESPsService_enableAllLocalEndpointsInGroupWithCursor(
    PRESPsService *service, int32_t kind, uint32_t groupObjectId, const void *groupData,
    const REDAWeakReference *partition, const PRESPsPresentationQos *presentation,
    const void *asynchronousPublisher, REDACursor *groupCursor, REDAWorker *worker)
{
    const bool writers = kind == PRES_PS_SERVICE_GROUP_KIND_WRITER;
    if (!writers && kind != PRES_PS_SERVICE_GROUP_KIND_READER) return 1;
    const char *table =
        writers ? PRES_PS_SERVICE_TABLE_NAME_WRITER : PRES_PS_SERVICE_TABLE_NAME_READER;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, ALL_CONTEXT, worker);
    REDACursor *c = frame.start(writers ? service->writerCursor[ENABLE_ENDPOINT_SLOT]
                                        : service->readerCursor[ENABLE_ENDPOINT_SLOT],
                                table, true);
    if (c == nullptr) return 0;
    const PRESPsServiceEndpointKey start = {groupObjectId, 0};
    int ok = 1;
    bool positioned = REDACursor_gotoKeyLargerOrEqual(c, nullptr, &start) != 0;
    while (positioned) {
        const auto *key = static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKeyFnc(c));
        if (key == nullptr) {
            PRESPsService_logError(ALL_CONTEXT, &JIX_LOG_GET_FAILURE_s, table);
            ok = 0;
        } else if (key->groupOid != groupObjectId) {
            break;
        } else if (!PRESPsService_enableLocalEndpointWithCursor(service, kind, groupData, partition,
                                                                presentation, asynchronousPublisher,
                                                                groupCursor, c, worker)) {
            PRESPsService_logError(ALL_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "enable endpoint");
            ok = 0;
        }
        positioned = REDACursor_gotoNextFnc(c) != 0;
    }
    frame.finish();
    return ok;
}

int PRESPsService_enableGroup(PRESPsService *service, int *failReason, PRESGroup *group,
                              REDAWorker *worker)
{
    if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
    if (service == nullptr || group == nullptr) {
        PRESPsService_logError(ENABLE_GROUP_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    const uint32_t oid = group->guid.objectId;
    const bool writers = PRESPsService_isWriterGroupKind(oid);
    if (!writers && !PRESPsService_isReaderGroupKind(oid)) {
        PRESPsService_logError(ENABLE_GROUP_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    const char *table =
        writers ? PRES_PS_SERVICE_TABLE_NAME_WRITER_GROUP : PRES_PS_SERVICE_TABLE_NAME_READER_GROUP;
    const REDAWeakReference &wr = writers ? reinterpret_cast<PRESPsWriterGroup *>(group)->selfWR
                                          : reinterpret_cast<PRESPsReaderGroup *>(group)->selfWR;
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, service->tableEA)) {
        PRESPsService_logError(ENABLE_GROUP_CONTEXT, &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
        return 0;
    }
    int ok = 0;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, ENABLE_GROUP_CONTEXT, worker);
    REDACursor *c = frame.start(
        writers ? service->writerGroupCursor[0] : service->readerGroupCursor[0], table, true);
    if (c != nullptr) {
        if (!REDACursor_gotoWeakReference(c, nullptr, &wr)) {
            PRESPsService_logError(ENABLE_GROUP_CONTEXT, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, table);
        } else if (!PRESPsService_enableGroupWithCursor(service,
                                                        writers ? PRES_PS_SERVICE_GROUP_KIND_WRITER
                                                                : PRES_PS_SERVICE_GROUP_KIND_READER,
                                                        c, worker)) {
            PRESPsService_logError(ENABLE_GROUP_CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                   "enableGroupWithCursor");
        } else {
            ok = 1;
        }
        frame.finish();
    }
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, service->tableEA)) {
        PRESPsService_logError(ENABLE_GROUP_CONTEXT, &JIX_LOG_SEMAPHORE_GIVE_FAILURE);
    }
    return ok;
}

namespace {

/* Steps 2 to 7 of enabling one endpoint, under the table area; RW is the
 * group's record type. */
template <typename RW>
int enableEndpointUnderArea(PRESPsService *service, int32_t kind, REDACursorPerWorker *endpointSlot,
                            const char *endpointTable, const REDAWeakReference &endpointWR,
                            REDACursorPerWorker *groupSlot, const char *groupTable,
                            REDAWorker *worker)
{
    const char *context = ENABLE_ENDPOINT_CONTEXT;
    REDACursorFrameOf<2> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    REDACursor *e = frame.start(endpointSlot, endpointTable, true);
    if (e == nullptr) return 0;
    REDACursor *g = frame.start(groupSlot, groupTable, true);
    if (g == nullptr) {
        frame.finish();
        return 0;
    }
    int ok = 0;
    do {
        if (!REDACursor_gotoWeakReference(e, nullptr, &endpointWR)) {
            PRESPsService_logError(context, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, endpointTable);
            break;
        }
        /* Both endpoint records begin with their handle's state word. */
        auto *state = static_cast<int32_t *>(REDACursor_modifyReadWriteArea(e, nullptr));
        if (state == nullptr) {
            PRESPsService_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, endpointTable);
            break;
        }
        if (PRESPsService_isDestroyedState(*state)) {
            REDACursor_finishReadWriteArea(e);
            PRESPsService_logDestroyed(endpointTable, context);
            break;
        }
        const REDAWeakReference *groupWR =
            kind == PRES_PS_SERVICE_GROUP_KIND_WRITER
                ? &reinterpret_cast<PRESPsServiceWriterRW *>(state)->writer.group->selfWR
                : &reinterpret_cast<PRESPsServiceReaderRW *>(state)->reader.group->selfWR;
        if (!REDACursor_gotoWeakReference(g, nullptr, groupWR)) {
            REDACursor_finishReadWriteArea(e);
            PRESPsService_logError(context, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, groupTable);
            break;
        }
        auto *grw = static_cast<RW *>(REDACursor_modifyReadWriteArea(g, nullptr));
        if (grw == nullptr) {
            REDACursor_finishReadWriteArea(e);
            PRESPsService_logError(context, &JIX_LOG_GET_FAILURE_s, groupTable);
            break;
        }
        if (grw->group.state != PRES_PS_ENTITY_STATE_ENABLED) {
            REDACursor_finishReadWriteArea(g);
            REDACursor_finishReadWriteArea(e);
            PRESPsService_logError(context, &JIX_LOG_ANY_FAILURE_s, "group enabled");
            break;
        }
        const GroupSettings s = settingsOf(grw);
        REDACursor_finishReadWriteArea(g);
        REDACursor_finishReadWriteArea(e);
        if (!PRESPsService_enableLocalEndpointWithCursor(service, kind, &s.groupData,
                                                         partitionOf(s), &s.presentation,
                                                         asynchronousPublisherOf(s), g, e,
                                                         worker)) {
            PRESPsService_logError(context, &JIX_LOG_ANY_FAILURE_s, "enable local endpoint");
            break;
        }
        ok = 1;
    } while (false);
    frame.finish(); /* g, then e */
    return ok;
}

}  // namespace

int PRESPsService_enableLocalEndpoint(PRESPsService *service, int *failReason,
                                      PRESLocalEndpoint *endpoint, REDAWorker *worker)
{
    if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
    if (service == nullptr || endpoint == nullptr) {
        PRESPsService_logError(ENABLE_ENDPOINT_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    /* The service's writer and reader handles share the state and GUID
     * with the participant's endpoint head, nothing after them. */
    const uint32_t oid = endpoint->guid.objectId;
    const bool writer = PRESPsService_isLocalWriterKind(oid);
    if (!writer && !PRESPsService_isLocalReaderKind(oid)) {
        PRESPsService_logError(ENABLE_ENDPOINT_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, service->tableEA)) {
        PRESPsService_logError(ENABLE_ENDPOINT_CONTEXT, &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
        return 0;
    }
    const int ok =
        writer
            ? enableEndpointUnderArea<PRESPsServiceWriterGroupRW>(
                  service, PRES_PS_SERVICE_GROUP_KIND_WRITER,
                  service->writerCursor[ENABLE_ENDPOINT_SLOT],
                  PRES_PS_SERVICE_TABLE_NAME_WRITER,
                  reinterpret_cast<PRESPsWriter *>(endpoint)->selfWR, service->writerGroupCursor[0],
                  PRES_PS_SERVICE_TABLE_NAME_WRITER_GROUP, worker)
            : enableEndpointUnderArea<PRESPsServiceReaderGroupRW>(
                  service, PRES_PS_SERVICE_GROUP_KIND_READER,
                  service->readerCursor[ENABLE_ENDPOINT_SLOT],
                  PRES_PS_SERVICE_TABLE_NAME_READER,
                  reinterpret_cast<PRESPsReader *>(endpoint)->selfWR, service->readerGroupCursor[0],
                  PRES_PS_SERVICE_TABLE_NAME_READER_GROUP, worker);
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, service->tableEA)) {
        PRESPsService_logError(ENABLE_ENDPOINT_CONTEXT, &JIX_LOG_SEMAPHORE_GIVE_FAILURE);
    }
    return ok;
}
