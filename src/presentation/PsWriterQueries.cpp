/* PsWriterQueries: the writer's small queries and its liveliness
 * assertion (PsWriterQueries.h).
 *
 * Design notes.
 * 1. One opener serves every operation that reaches the record: the
 *    handle's weak reference through the first writer cursor, modified
 *    (the publisher's area entered), and the state the operation accepts;
 *    the cursor is finished on every exit by the opener's destructor.
 * 2. The durable subscription information is accepted on a created writer
 *    too (a subscription may be configured before the writer is enabled),
 *    but a writer whose enabling never made its history has nothing to
 *    hand it to: that is refused and logged rather than read through a
 *    missing driver.
 * 3. A MANUAL_BY_TOPIC assertion tells the services in a fixed order (the
 *    reliable registrations first, session by session, then the
 *    best-effort ones) so a reader of both kinds of the same writer sees
 *    the reliable assertion first; a refusal stops there, leaving what
 *    was told told. */
#include "presentation/PsWriterQueries.h"

#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantLiveliness.h"
#include "presentation/PsServiceActivity.h"
#include "presentation/PsReaderWriterImpl.h"
#include "presentation/PsServiceImpl.h"
#include "presentation/WriterHistoryDriver.h"

#include "datastruct/fastBuffer.h"
#include "platform/Log.h"
#include "reliability/WriterService.h"
#include "writer_history/WriterHistory.h"

#include <cstring>

namespace {

constexpr const char *SESSION_COUNT = "PRESWriter_getSessionSampleCount";
constexpr const char *APP_ACK = "PRESWriter_isSampleAppAck";
constexpr const char *UNACKED = "PRESPsWriter_getUnackedData";
constexpr const char *LOCATOR_LIST = "PRESPsWriter_getLocatorList";
constexpr const char *SET_DURABLE = "PRESPsWriter_setDurableSubscriptionInfo";
constexpr const char *GET_DURABLE = "PRESPsWriter_getDurableSubscriptionInfo";
constexpr const char *ASSERT = "PRESPsWriter_assertLiveliness";

/* The record, open while the object lives (design notes 1, 2); the
 * durable subscription information accepts a created writer too. */
struct OpenWriter : PRESPsWriterRecord {
    PRESPsService *service;
    OpenWriter(PRESPsWriter *writer, bool acceptCreated, const char *context, REDAWorker *worker)
        : PRESPsWriterRecord(writer, 0, context, worker, acceptCreated),
          service(writer != nullptr ? writer->service : nullptr)
    {
    }
};
constexpr bool ENABLED = false;
constexpr bool NOT_DESTROYED = true;

void setReason(int32_t *failReason, int32_t code)
{
    if (failReason != nullptr) *failReason = code;
}

/* The history of a writer that may not have one yet (design note 2). */
PRESWriterHistoryDriver *historyOf(const OpenWriter &open, const char *context)
{
    if (open.rw->historyDriver == nullptr) {
        PRESPsService_logError(context, &JIX_LOG_GET_FAILURE_s, "writer history");
    }
    return open.rw->historyDriver;
}

/* Tells one writer service of the assertion through registration. */
bool tell(COMMENDWriterService *service, const REDAWeakReference &registration,
          const char *what, REDAWorker *worker)
{
    if (service != nullptr && service->assertLiveliness != nullptr &&
        service->assertLiveliness(service, &registration, worker)) {
        return true;
    }
    PRESPsService_logError(ASSERT, &JIX_LOG_ANY_FAILURE_s, what);
    return false;
}

}  // namespace

int PRESWriter_getSessionSampleCount(PRESPsWriter *writer, uint32_t *count, int32_t session,
                                     REDAWorker *worker)
{
    OpenWriter open(writer, ENABLED, SESSION_COUNT, worker);
    if (open.rw == nullptr || historyOf(open, SESSION_COUNT) == nullptr) return PRES_RETCODE_ERROR;
    /* the history indexes its sessions by the number as it is */
    if (session < 0 || session >= PRESWriterHistoryDriver_getSessionCount(open.rw->historyDriver)) {
        PRESPsService_logError(SESSION_COUNT, &JIX_LOG_PRECONDITION_FAILURE_s, "session");
        return PRES_RETCODE_ERROR;
    }
    int32_t n = 0;
    if (!PRESWriterHistoryDriver_getSessionSampleCount(open.rw->historyDriver, nullptr, &n,
                                                       session)) {
        PRESPsService_logError(SESSION_COUNT, &JIX_LOG_ANY_FAILURE_s, "getSessionSampleCount");
        return PRES_RETCODE_ERROR;
    }
    *count = static_cast<uint32_t>(n);
    return PRES_RETCODE_OK;
}

int PRESWriter_isSampleAppAck(PRESPsWriter *writer, int *acknowledged,
                              const PRESOriginalWriterInfo *identity, REDAWorker *worker)
{
    OpenWriter open(writer, ENABLED, APP_ACK, worker);
    if (open.rw == nullptr || historyOf(open, APP_ACK) == nullptr) return PRES_RETCODE_ERROR;
    VEXA_WriterHistory_SampleIdentity id;
    id.guid = identity->writerGuid;
    id.sn = identity->sequenceNumber;
    int answer = 0;
    if (!PRESWriterHistoryDriver_isSampleAppAck(open.rw->historyDriver, nullptr, &answer, &id)) {
        PRESPsService_logError(APP_ACK, &JIX_LOG_ANY_FAILURE_s, "isSampleAppAck");
        return PRES_RETCODE_ERROR;
    }
    *acknowledged = answer;
    return PRES_RETCODE_OK;
}

int PRESPsWriter_getUnackedCount(PRESPsWriter *writer, int32_t *failReason, int32_t *count,
                                 REDAWorker *worker)
{
    setReason(failReason, PRES_RETCODE_ERROR);
    OpenWriter open(writer, ENABLED, UNACKED, worker);
    if (open.rw == nullptr || historyOf(open, UNACKED) == nullptr) return 0;
    int32_t session = -1; /* the whole history */
    int32_t n = 0;
    /* the driver logs its own failure */
    if (!PRESWriterHistoryDriver_getNonReclaimableCount(open.rw->historyDriver, &n, 1, &session)) {
        return 0;
    }
    *count = n;
    return 1;
}

PRESPsWriterLocatorList *PRESPsWriter_getLocatorList(PRESPsWriter *writer,
                                                     const JIXNetioLocator *locators,
                                                     int32_t count, REDAWorker *worker)
{
    if (writer == nullptr || writer->service == nullptr || (count > 0 && locators == nullptr)) {
        PRESPsService_logError(LOCATOR_LIST, &JIX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    PRESPsService *service = writer->service;
    auto *list = static_cast<PRESPsWriterLocatorList *>(
        REDAFastBufferPool_getBuffer(service->locatorListPool));
    if (list == nullptr) {
        PRESPsService_logError(LOCATOR_LIST, &JIX_LOG_GET_FAILURE_s, "locator list");
        return nullptr;
    }
    REDAInlineList_init(&list->list);
    for (int32_t i = 0; i < count; ++i) {
        auto *node = static_cast<PRESPsWriterLocatorNode *>(
            REDAFastBufferPool_getBuffer(service->locatorPool));
        if (node == nullptr) {
            PRESPsService_logError(LOCATOR_LIST, &JIX_LOG_GET_FAILURE_s, "locator node");
            PRESPsWriter_returnLocatorList(writer, list, worker);
            return nullptr;
        }
        std::memset(&node->node, 0, sizeof node->node);
        node->locator = locators[i];
        REDAInlineList_addNodeToBackEA(&list->list, &node->node);
    }
    return list;
}

void PRESPsWriter_returnLocatorList(PRESPsWriter *writer, PRESPsWriterLocatorList *list,
                                    REDAWorker *)
{
    if (writer == nullptr || writer->service == nullptr || list == nullptr) return;
    PRESPsService *service = writer->service;
    while (REDAInlineListNode *n = REDAInlineList_getFirst(&list->list)) {
        REDAInlineList_removeNodeEA(&list->list, n);
        REDAFastBufferPool_returnBuffer(service->locatorPool, n);
    }
    REDAFastBufferPool_returnBuffer(service->locatorListPool, list);
}

int PRESPsWriter_setDurableSubscriptionInfo(PRESPsWriter *writer, const void *info,
                                            REDAWorker *worker)
{
    OpenWriter open(writer, NOT_DESTROYED, SET_DURABLE, worker);
    if (open.rw == nullptr || historyOf(open, SET_DURABLE) == nullptr) return 0;
    if (!PRESWriterHistoryDriver_setDurableSubscriptionInfo(open.rw->historyDriver, info)) {
        PRESPsService_logError(SET_DURABLE, &JIX_LOG_ANY_FAILURE_s,
                               "set durable subscription info");
        return 0;
    }
    return 1;
}

int PRESPsWriter_getDurableSubscriptionInfo(PRESPsWriter *writer, void **infoOut,
                                            const char *subscriptionName, REDAWorker *worker)
{
    OpenWriter open(writer, NOT_DESTROYED, GET_DURABLE, worker);
    if (open.rw == nullptr || historyOf(open, GET_DURABLE) == nullptr) return 0;
    if (!PRESWriterHistoryDriver_getDurableSubscriptionInfo(open.rw->historyDriver, infoOut,
                                                            subscriptionName)) {
        PRESPsService_logError(GET_DURABLE, &JIX_LOG_GET_FAILURE_s, "durable subscription info");
        return 0;
    }
    return 1;
}

int PRESPsWriter_assertLiveliness(PRESPsWriter *writer, int32_t *failReason, REDAWorker *worker)
{
    setReason(failReason, PRES_RETCODE_ERROR);
    OpenWriter open(writer, ENABLED, ASSERT, worker);
    if (open.rw == nullptr) return 0;
    PRESPsServiceWriterRW *rw = open.rw;
    PRESPsService *service = open.service;
    JIXNtpTime now = {0, 0};
    if (service->clock == nullptr || !service->clock->getTime(service->clock, &now)) {
        PRESPsService_logError(ASSERT, &JIX_LOG_GET_FAILURE_s, "time");
        return 0;
    }
    rw->enabled.lastLivelinessAssertion = now;
    if ((rw->writer.guid.objectId & 0x80u) == 0 && service->participant != nullptr &&
        !PRESParticipant_updateLivelinessI(service->participant, &now)) {
        PRESPsService_logError(ASSERT, &JIX_LOG_ANY_FAILURE_s, "updateLiveliness");
        return 0;
    }
    if (rw->qos.liveliness.kind != PRES_LIVELINESS_KIND_MANUAL_BY_TOPIC) return 1;
    /* design note 3 */
    const PRESPsServiceWriterSessions &sessions = rw->sessions;
    if ((rw->qos.flags & PRES_PS_ENDPOINT_FLAG_STATELESS) != 0) {
        return tell(service->anonWriterService, sessions.anonymousRegistration,
                    "anonw->assertLiveliness", worker)
                   ? 1
                   : 0;
    }
    if (rw->qos.reliable) {
        for (int32_t i = 0; i < sessions.count; ++i) {
            if (!tell(service->srWriterService, sessions.registration[i].reliable,
                      "srw->assertLiveliness", worker)) {
                return 0;
            }
        }
    }
    for (int32_t i = 0; i < sessions.count; ++i) {
        if (!tell(service->beWriterService, sessions.registration[i].bestEffort,
                  "bew->assertLiveliness", worker)) {
            return 0;
        }
    }
    return 1;
}
