/* PsWriterGroupAckWait: the publisher wait over all its writers and the
 * callback its registrations use (PsWriterAckWait.h).
 *
 * Design notes.
 * 1. The waiting thread's node counts the writers whose registration has
 *    not fired; each writer's callback reaches the publisher through the
 *    weak reference in its registration record and lowers the node's
 *    count, and the last one gives the semaphore. Node and count live
 *    under the publisher's area, which the callbacks hold already (their
 *    writer's) and enter again through their own group cursor.
 * 2. As for a writer wait, a give is believed only when the node's count
 *    is 0 (the semaphore is shared with blocking writes); otherwise the
 *    thread waits again for the time left.
 * 3. Every exit after the node was taken walks the writers again and
 *    removes this thread's registration from each enabled writer, unlinks
 *    the node and gives it back. */
#include "presentation/PsWriterAckWait.h"

#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceImpl.h"

#include "platform/Log.h"

#include <cstring>

namespace {

constexpr int WAIT_GROUP_SLOT = 0;
constexpr int WAIT_WRITER_SLOT = 0;
/* The callback's publisher cursor: apart from the slots the operations
 * that may fire it hold on the same worker. */
constexpr int CALLBACK_GROUP_SLOT = PRES_PS_SERVICE_GROUP_CURSOR_COUNT - 1;
constexpr const char *WAIT_CONTEXT = "PRESPsWriterGroup_waitFor";
constexpr const char *UNBLOCK_CONTEXT = "PRESPsWriterGroup_waitForUnblock";

static_assert(sizeof(PRESPsWriterGroupAckWaitNode) <= 64, "a node fits the service pool's buffers");
static_assert(sizeof(REDAWeakReference) <= 16, "the publisher reference fits the record's head");

PRESPsWriterGroupAckWaitNode *findNode(PRESPsServiceWriterGroupRW *group,
                                       const JIXOsapiSemaphore *semaphore)
{
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&group->ackWaitNodes); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        auto *node = reinterpret_cast<PRESPsWriterGroupAckWaitNode *>(n);
        if (node->semaphore == semaphore) return node;
    }
    return nullptr;
}

/* Calls visit(rw) for every writer of the publisher whose object id is
 * groupOid, each record open for modification. visit returns false to
 * stop. Returns: false when the walk could not be made or a record not
 * opened (logged), or visit stopped it. */
template <typename Visit>
bool walkWriters(PRESPsService *service, uint32_t groupOid, Visit visit, REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, WAIT_CONTEXT, worker);
    REDACursor *c =
        frame.start(service->writerCursor[WAIT_WRITER_SLOT], PRES_PS_SERVICE_TABLE_NAME_WRITER);
    if (c == nullptr) return false;
    const PRESPsServiceEndpointKey start = {groupOid, 0};
    bool positioned = REDACursor_gotoKeyLargerOrEqual(c, nullptr, &start) != 0;
    bool ok = true;
    while (positioned) {
        const auto *key = static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKeyFnc(c));
        if (key == nullptr || key->groupOid != groupOid) break;
        auto *rw = static_cast<PRESPsServiceWriterRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
        if (rw == nullptr) {
            PRESPsService_logError(WAIT_CONTEXT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                                   PRES_PS_SERVICE_TABLE_NAME_WRITER);
            ok = false;
            break;
        }
        const bool more = visit(rw);
        REDACursor_finishReadWriteArea(c);
        if (!more) {
            ok = false;
            break;
        }
        positioned = REDACursor_gotoNextFnc(c) != 0;
    }
    frame.finish();
    return ok;
}

}  // namespace

int PRESPsWriterGroup_waitForUnblock(PRESPsWriterAckWaiter *w, PRESPsWriterAckWaitCallback *callback,
                                     PRESPsWriterAckWaitRecord *record, int, REDAWorker *worker)
{
    if (--w->pending != 0) return 1;
    PRESPsService *service = callback->service;
    REDAWeakReference groupWR;
    std::memcpy(&groupWR, record->octets, sizeof groupWR);
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, UNBLOCK_CONTEXT, worker);
    REDACursor *cursor = nullptr;
    auto *group = static_cast<PRESPsServiceWriterGroupRW *>(PRESPsService_openRecordOnFrame(
        frame, service->writerGroupCursor[CALLBACK_GROUP_SLOT], &groupWR,
        PRES_PS_SERVICE_TABLE_NAME_WRITER_GROUP, &cursor));
    if (group == nullptr) return 1;
    if (group->group.state != PRES_PS_ENTITY_STATE_ENABLED) {
        PRESPsService_logDestroyed(PRES_PS_SERVICE_TABLE_NAME_WRITER_GROUP, UNBLOCK_CONTEXT);
    } else {
        JIXOsapiSemaphore *semaphore = PRESPsWriterAckWaitRecord_getSemaphore(record);
        PRESPsWriterGroupAckWaitNode *node = findNode(group, semaphore);
        if (node != nullptr && --node->pending == 0 &&
            JIXOsapiSemaphore_give(semaphore) != JIX_OSAPI_SEMAPHORE_STATUS_OK) {
            PRESPsService_logError(UNBLOCK_CONTEXT, &JIX_LOG_SEMAPHORE_GIVE_FAILURE);
        }
    }
    frame.finish();
    return 1;
}

int PRESPsWriterGroup_waitFor(PRESPsWriterGroup *handle, int32_t kind, const JIXNtpTime *timeout,
                              REDAWorker *worker)
{
    if (handle == nullptr || handle->service == nullptr) {
        PRESPsService_logError(WAIT_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return PRES_RETCODE_ERROR;
    }
    PRESPsService *service = handle->service;
    const char *table = PRES_PS_SERVICE_TABLE_NAME_WRITER_GROUP;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, WAIT_CONTEXT, worker);
    REDACursor *cursor = frame.start(service->writerGroupCursor[WAIT_GROUP_SLOT], table);
    if (cursor == nullptr) return PRES_RETCODE_ERROR;
    if (!REDACursor_gotoWeakReference(cursor, nullptr, &handle->selfWR)) {
        PRESPsService_logError(WAIT_CONTEXT, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, table);
        return PRES_RETCODE_ERROR;
    }
    const uint32_t groupOid = *static_cast<const uint32_t *>(REDACursor_getKeyFnc(cursor));
    auto *group = static_cast<PRESPsServiceWriterGroupRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
    if (group == nullptr) {
        PRESPsService_logError(WAIT_CONTEXT, &JIX_LOG_GET_FAILURE_s, table);
        return PRES_RETCODE_ERROR;
    }
    if (group->group.state != PRES_PS_ENTITY_STATE_ENABLED) {
        PRESPsService_logDestroyed(table, WAIT_CONTEXT);
        return PRES_RETCODE_ERROR;
    }
    auto *node = static_cast<PRESPsWriterGroupAckWaitNode *>(
        REDAFastBufferPool_getBuffer(service->writerGroupWaitForPool));
    if (node == nullptr) {
        PRESPsService_logError(WAIT_CONTEXT, &JIX_LOG_GET_FAILURE_s, "writerGroupWaitForNode");
        return PRES_RETCODE_OUT_OF_RESOURCES;
    }
    std::memset(node, 0, sizeof *node);
    node->semaphore = static_cast<JIXOsapiSemaphore *>(
        REDAWorker_assertObject(worker, service->blocking.semaphorePerWorker));
    if (node->semaphore == nullptr) {
        PRESPsService_logError(WAIT_CONTEXT, &REDA_LOG_WORKER_GET_OBJECT_FAILURE);
        REDAFastBufferPool_returnBuffer(service->writerGroupWaitForPool, node);
        return PRES_RETCODE_ERROR;
    }
    JIXOsapiSemaphore *semaphore = node->semaphore;
    PRESPsWriterAckWaitRecord record;
    std::memset(&record, 0, sizeof record);
    std::memcpy(record.octets, &handle->selfWR, sizeof handle->selfWR);
    PRESPsWriterAckWaitRecord_setSemaphore(&record, semaphore);
    const PRESPsWriterAckWaitCallback callback = {PRESPsWriterGroup_waitForUnblock, service};

    bool registeredAny = false;
    int result = PRES_RETCODE_OK;
    int32_t delay = 0;
    const bool walked = walkWriters(
        service, groupOid,
        [&](PRESPsServiceWriterRW *rw) {
            const bool concerned = kind == PRES_PS_WRITER_WAIT_FOR_ACKNOWLEDGMENTS
                                       ? rw->qos.reliable != 0
                                       : rw->qos.flowController != nullptr;
            if (concerned && rw->writer.state == PRES_PS_ENTITY_STATE_ENABLED) {
                int32_t pending = 0;
                const int rc = PRESPsWriter_registerWaitForAckCallback(rw, service, &callback, &record,
                                                                       nullptr, &pending);
                if (rc == PRES_RETCODE_OK) {
                    ++node->pending;
                    registeredAny = true;
                } else if (pending != 0) {
                    result = rc; /* something pending that cannot be waited for */
                    return false;
                }
            }
            int value = 0;
            if (PRESSequenceProperty_getInt(&rw->qos.propertyList, &value,
                                            PRES_PS_WRITER_PROPERTY_WAIT_FOR_ACK_TIMEOUT_DELAY)) {
                delay = value;
            }
            return true;
        },
        worker);
    if (!walked && result == PRES_RETCODE_OK) result = PRES_RETCODE_ERROR;
    const bool listed = result == PRES_RETCODE_OK && node->pending > 0;
    if (listed) REDAInlineList_addNodeToBackEA(&group->ackWaitNodes, &node->node);
    REDACursor_finishReadWriteArea(cursor);

    bool lost = false;
    if (listed) {
        PRESPsWriterAckWaitTimer timer;
        PRESPsWriterAckWaitTimer_start(&timer, service, timeout);
        for (;;) {
            const int taken = PRESPsWriterAckWaitTimer_take(&timer, semaphore, delay);
            group = static_cast<PRESPsServiceWriterGroupRW *>(
                REDACursor_modifyReadWriteArea(cursor, nullptr));
            if (group == nullptr) {
                PRESPsService_logError(WAIT_CONTEXT, &JIX_LOG_GET_FAILURE_s, table);
                /* the node may still be linked where no area guards it
                 * now: it stays out of the pool (reclaimed with it) */
                lost = true;
                result = PRES_RETCODE_ERROR;
                break;
            }
            if (taken == JIX_OSAPI_SEMAPHORE_STATUS_OK) {
                /* design note 2 */
                if (node->pending > 0 && PRESPsWriterAckWaitTimer_again(&timer, service)) {
                    REDACursor_finishReadWriteArea(cursor);
                    continue;
                }
                if (node->pending > 0) {
                    result = PRES_RETCODE_TIMEOUT;
                } else if (group->group.state == PRES_PS_ENTITY_STATE_ENABLED) {
                    result = PRES_RETCODE_OK;
                } else {
                    PRESPsService_logDestroyed(table, WAIT_CONTEXT);
                    result = PRES_RETCODE_ERROR;
                }
            } else if (taken == JIX_OSAPI_SEMAPHORE_STATUS_TIMEOUT) {
                result = PRES_RETCODE_TIMEOUT;
                if (node->pending <= 0) {
                    const JIXNtpTime zero = {0, 0};
                    JIXOsapiSemaphore_take(semaphore, &zero);
                }
            } else {
                result = PRES_RETCODE_ERROR;
            }
            break;
        }
    } else {
        group = static_cast<PRESPsServiceWriterGroupRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
        if (group == nullptr) {
            PRESPsService_logError(WAIT_CONTEXT, &JIX_LOG_GET_FAILURE_s, table);
            if (result == PRES_RETCODE_OK) result = PRES_RETCODE_ERROR;
        }
    }

    /* Design note 3, with the publisher's record open again (or gone). */
    if (registeredAny) {
        walkWriters(
            service, groupOid,
            [&](PRESPsServiceWriterRW *rw) {
                if (rw->writer.state == PRES_PS_ENTITY_STATE_ENABLED) {
                    PRESPsWriter_unregisterWaitForAckCallback(nullptr, rw, &record);
                }
                return true;
            },
            worker);
    }
    if (group != nullptr && listed && node->node.inlineList == &group->ackWaitNodes) {
        REDAInlineList_removeNodeEA(&group->ackWaitNodes, &node->node);
    }
    if (!lost) REDAFastBufferPool_returnBuffer(service->writerGroupWaitForPool, node);
    return result;
}

int PRESPsWriterGroup_waitForAcknowledgments(PRESPsWriterGroup *group, const JIXNtpTime *timeout,
                                             REDAWorker *worker)
{
    return PRESPsWriterGroup_waitFor(group, PRES_PS_WRITER_WAIT_FOR_ACKNOWLEDGMENTS, timeout, worker);
}

int PRESPsWriterGroup_waitForAsynchPub(PRESPsWriterGroup *group, const JIXNtpTime *timeout,
                                       REDAWorker *worker)
{
    return PRESPsWriterGroup_waitFor(group, PRES_PS_WRITER_WAIT_FOR_ASYNCHRONOUS_PUBLICATION, timeout,
                                     worker);
}
