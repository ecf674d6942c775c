/* ParticipantLifecycle: enable, post-enable, enable-all, the tear-downs,
 * the wake-up and the shutdown of the participant.
 *
 * Design notes
 * States (PRES_PARTICIPANT_STATE_*): 0 created (PRESParticipant_new) -> 1
 * enabled (PRESParticipant_enable) -> 2 woken for shutdown
 * (PRESParticipant_preShutdownWakeup) -> 3 shut down, tables removed
 * (PRESParticipant_shutdown) -> freed (PRESParticipant_delete). preShutdown
 * and the bulk tear-downs change no state.
 * 1. A refused shutdown changes nothing: the topics, flow controllers and
 *    services left are counted before the first change. Every local topic
 *    holds its type, so unregistering the types first would fail on a topic
 *    left, after other types were gone already; counting first keeps the
 *    refusal clean and the shutdown retryable.
 * 2. Shutdown unregisters the types before it starts its cursors: the
 *    unregistration uses the worker's own cursors on "string", "localType"
 *    and "typeObject", which shutdown then holds.
 * 3. Shutdown's cursors are started in one order and finished in reverse on
 *    every path; discovery's onAfterLocalParticipantDeleted follows on every
 *    path, also when the shutdown was refused.
 * 4. The bulk operations go on past a failing record and report the last
 *    failure's reason; only a table that cannot be started or locked ends
 *    them at once.
 * 5. Enable-all walks "localTopic" on the worker's second cursor: enabling a
 *    topic uses the first. Destroy-all walks it on the first, as the topic's
 *    destroy with a cursor expects.
 * 6. Destroy-all takes only the application's topics. Discovery and the
 *    participant channels make theirs of the internal kind with the default
 *    topic property, which carries no vendor-specific flag, and keep them
 *    until their own shutdown: destroy-all leaves a topic of that kind as
 *    it leaves a flagged one, rather than refusing on its endpoints or
 *    taking it from under its owner. */
#include "presentation/ParticipantLifecycle.h"

#include "presentation/ContentFilteredTopic.h"
#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantLiveliness.h"
#include "presentation/ParticipantSecurity.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/ParticipantType.h"

#include "reliability/ActiveFacade.h"

namespace {

const char *const TOPIC_TABLE = "localTopic";
const char *const FLOW_CONTROLLER_TABLE = "flowController";
const char *const FILTERED_TOPIC_TABLE = "contentFilteredTopic";

void setReason(int *failReason, int reason)
{
    if (failReason != nullptr) *failReason = reason;
}

bool takeTable(PRESParticipant *p, const char *context, REDAWorker *worker)
{
    if (REDAWorker_enterExclusiveArea(worker, nullptr, p->tableEA)) return true;
    PRESParticipant_logError(context, &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
    return false;
}

void giveTable(PRESParticipant *p, const char *context, REDAWorker *worker)
{
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, p->tableEA)) {
        PRESParticipant_logError(context, &JIX_LOG_SEMAPHORE_GIVE_FAILURE);
    }
}

/* Calls slot (26 or 27) of every service in list order under tableEA; a
 * failure is logged with what and its reason kept. Returns: false when one
 * failed. */
template <typename F>
bool walkServices(PRESParticipant *p, PRESServiceUntypedSlot PRESService::*slot, int *lastReason,
                  const JIXLogMessageRecord *record, const char *what, const char *context,
                  REDAWorker *worker)
{
    if (!takeTable(p, context, worker)) {
        *lastReason = PRES_RETCODE_ERROR;
        return false;
    }
    bool ok = true;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&p->serviceList); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        PRESService *service = reinterpret_cast<PRESParticipantServiceNode *>(n)->service;
        F call = reinterpret_cast<F>(service->*slot);
        if (call == nullptr) continue;
        int reason = PRES_RETCODE_ERROR;
        if (!call(service, &reason, worker)) {
            PRESParticipant_logError(context, record, what);
            *lastReason = reason;
            ok = false;
        }
    }
    giveTable(p, context, worker);
    return ok;
}

/* Tells discovery's listener through slot, when both are installed. */
void tellListener(PRESParticipant *p, PRESServiceUntypedSlot slot, REDAWorker *worker)
{
    PRESLocalParticipantConfigListener *listener = p->localParticipantConfigListener;
    if (listener == nullptr || slot == nullptr) return;
    reinterpret_cast<PRESLocalParticipantDeletedFunction>(slot)(listener, &p->guid, worker);
}

/* Returns: the records of the table of perWorker, or -1 (logged) when its
 * cursor cannot start. */
int recordCount(REDACursorPerWorker *perWorker, const char *table, const char *context,
                REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(perWorker, table);
    if (cursor == nullptr) return -1;
    const int count = REDACursor_getTableRecordCountFnc(cursor);
    return count;
}

/* The shutdown's refusal (design note 1). Returns: true when nothing is
 * left; otherwise false with *failReason set (a count that could not be
 * read leaves ERROR). */
bool nothingLeft(PRESParticipant *p, int *failReason, const char *context, REDAWorker *worker)
{
    const struct {
        REDACursorPerWorker *perWorker;
        const char *table;
        const JIXLogMessageRecord *record;
    } kinds[] = {{p->localTopicCursorPerWorker, TOPIC_TABLE, &PRES_LOG_PARTICIPANT_HAS_TOPICS_d},
                 {p->flowControllerCursorPerWorker, FLOW_CONTROLLER_TABLE,
                  &PRES_LOG_PARTICIPANT_HAS_FLOW_CONTROLLERS_d}};
    for (const auto &k : kinds) {
        const int count = recordCount(k.perWorker, k.table, context, worker);
        if (count < 0) return false;
        if (count > 0) {
            PRESParticipant_logWarning(context, k.record, count);
            setReason(failReason, PRES_RETCODE_PRECONDITION_NOT_MET);
            return false;
        }
    }
    if (p->serviceCount != 0) {
        PRESParticipant_logWarning(context, &PRES_LOG_PARTICIPANT_HAS_SERVICES_d,
                                   static_cast<int>(p->serviceCount));
        setReason(failReason, PRES_RETCODE_PRECONDITION_NOT_MET);
        return false;
    }
    return true;
}

/* Whether destroy-all leaves the topic of rw: one flagged vendor-specific,
 * or one of the internal kind (design note 6). */
bool isMiddlewaresTopic(const PRESLocalTopicRW *rw)
{
    return rw->property.vendorSpecificEntity != 0 ||
           (rw->topicRecord.guid.objectId & 0xFFu) == PRES_TOPIC_KIND_INTERNAL;
}

/* One table of the shutdown: its cursor and name. */
struct ShutdownTable {
    REDACursorPerWorker *perWorker;
    const char *name;
    REDACursor *cursor;
};

/* The facade and database part of the shutdown (active participants
 * only). Returns: false (logged) on a failure. */
bool stopThreads(PRESParticipant *p, const char *context, REDAWorker *worker)
{
    if (p->property.isPassive) return true;
    if (!COMMENDActiveFacade_shutdown(reinterpret_cast<COMMENDActiveFacade *>(p->facade),
                                      worker)) {
        PRESParticipant_logError(context, &JIX_LOG_DESTRUCTION_FAILURE_s, "facade");
        return false;
    }
    JIXEventTimer *timer = static_cast<JIXEventActiveDatabase *>(p->database)->timer;
    if (timer == nullptr || !timer->wakeup(timer)) {
        PRESParticipant_logError(context, &JIX_LOG_DESTRUCTION_FAILURE_s, "wake up db");
        return false;
    }
    return true;
}

}  // namespace

/* ========================================================================
 * Enable */

int PRESParticipant_enable(PRESParticipant *p, int32_t *autoEnable,
                           const PRESLocatorQosPolicy *defaultUnicastLocators,
                           const PRESLocatorQosPolicy *metatrafficUnicastLocators,
                           const PRESLocatorQosPolicy *metatrafficMulticastLocators,
                           const PRESTransportInfoSeq *transportInfo, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_enable";
    if (!takeTable(p, context, worker)) return 0;
    if (autoEnable != nullptr) *autoEnable = 0;
    if (__atomic_load_n(&p->state, __ATOMIC_ACQUIRE) == PRES_PARTICIPANT_STATE_ENABLED) {
        giveTable(p, context, worker);
        return 1;
    }
    PRESParticipantProperty &s = p->property;
    if (defaultUnicastLocators != nullptr) s.defaultUnicastLocators = *defaultUnicastLocators;
    if (metatrafficUnicastLocators != nullptr) {
        s.metatrafficUnicastLocators = *metatrafficUnicastLocators;
    }
    if (metatrafficMulticastLocators != nullptr) {
        s.metatrafficMulticastLocators = *metatrafficMulticastLocators;
    }
    s.discoverySettings.vendorBuiltinEndpointMask |= PRES_PARTICIPANT_ENABLE_VENDOR_BUILTIN_MASK;
    /* The event threads read the state without tableEA (a release store). */
    __atomic_store_n(&p->state, PRES_PARTICIPANT_STATE_ENABLED, __ATOMIC_RELEASE);
    /* All or nothing: a list longer than the stored maximum stores none. */
    if (transportInfo != nullptr) PRESTransportInfoSeq_copy(&s.transportInfo, transportInfo);
    if (autoEnable != nullptr) *autoEnable = s.entityFactoryAutoenable;
    JIXNtpTime now = {0, 0};
    p->clock->getTime(p->clock, &now);
    PRESParticipant_storeRefreshTime(p, now);
    if ((s.remoteParticipantPurgeKind == PRES_REMOTE_PARTICIPANT_PURGE_KIND_LIVELINESS ||
         p->participantDiscoveryStateless) &&
        !PRESRemoteParticipantPurgeListener_start(p->remoteParticipantPurgeListener, worker)) {
        PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s,
                                 "start checking remote participant liveliness");
    }
    giveTable(p, context, worker);
    return 1;
}

int PRESParticipant_postEnable(PRESParticipant *p, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_postEnable";
    if (!takeTable(p, context, worker)) return 0;
    /* Read by the event thread's link events (a release store). */
    __atomic_store_n(&p->postEnabled, 1, __ATOMIC_RELEASE);
    PRESLocalParticipantConfigListener *listener = p->localParticipantConfigListener;
    if (listener != nullptr && listener->onAfterLocalParticipantEnabled != nullptr) {
        listener->onAfterLocalParticipantEnabled(listener, &p->guid, &p->property, worker);
    }
    int ok = 1;
    if (!PRESParticipant_updateTrustedState(p, worker)) {
        PRESParticipant_logError(context, &JIX_LOG_ANY_FAILURE_s, "update trusted state");
        ok = 0;
    }
    giveTable(p, context, worker);
    return ok;
}

int PRESParticipant_enableAllEntities(PRESParticipant *p, int *failReason, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_enableAllEntities";
    setReason(failReason, PRES_RETCODE_ERROR);
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(p->localTopicSecondCursorPerWorker, TOPIC_TABLE, true);
    if (cursor == nullptr) return 0;
    int lastReason = PRES_RETCODE_OK;
    bool ok = true;
    REDACursor_gotoTopFnc(cursor);
    while (REDACursor_gotoNextFnc(cursor)) {
        PRESTopic *topic = nullptr;
        int reason = PRES_RETCODE_ERROR;
        if (!REDACursor_copyReadWriteArea(cursor, nullptr, &topic, sizeof topic,
                                          static_cast<int>(offsetof(PRESLocalTopicRW, topic)),
                                          0) ||
            topic == nullptr || !PRESTopic_enable(topic, &reason, worker)) {
            PRESParticipant_logError(context, &JIX_LOG_ENABLE_FAILURE_s, TOPIC_TABLE);
            lastReason = reason;
            ok = false;
        }
    }
    frame.finish();
    if (!walkServices<PRESServiceEnableAllEntitiesFunction>(
            p, &PRESService::enableAllEntities, &lastReason, &JIX_LOG_ENABLE_FAILURE_s, "service",
            context, worker)) {
        ok = false;
    }
    setReason(failReason, ok ? PRES_RETCODE_OK : lastReason);
    return ok ? 1 : 0;
}

/* ========================================================================
 * Tear-down */

int PRESParticipant_preShutdown(PRESParticipant *p, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_preShutdown";
    if (!takeTable(p, context, worker)) return 0;
    if (!p->participantDeletedNotified) {
        if (p->localParticipantConfigListener != nullptr) {
            tellListener(p, p->localParticipantConfigListener->onBeforeLocalParticipantDeleted,
                         worker);
        }
        p->participantDeletedNotified = 1;
    }
    giveTable(p, context, worker);
    return 1;
}

int PRESParticipant_destroyCustomFlowControllers(PRESParticipant *p, int *failReason,
                                                 REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_destroyCustomFlowControllers";
    setReason(failReason, PRES_RETCODE_ERROR);
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *cursor = frame.start(p->flowControllerCursorPerWorker, FLOW_CONTROLLER_TABLE, true);
    if (cursor == nullptr) return 0;
    int lastReason = PRES_RETCODE_OK;
    bool ok = true;
    REDACursor_gotoTopFnc(cursor);
    while (REDACursor_gotoNextFnc(cursor)) {
        PRESFlowController *controller =
            static_cast<PRESFlowController *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
        if (controller == nullptr) {
            PRESParticipant_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                                     FLOW_CONTROLLER_TABLE);
            lastReason = PRES_RETCODE_ERROR;
            ok = false;
            continue;
        }
        if (controller->isBuiltin) {
            REDACursor_finishReadWriteArea(cursor);
            continue;
        }
        int reason = PRES_RETCODE_ERROR;
        if (!PRESParticipant_destroyOneFlowControllerWithCursor(p, &reason, cursor, controller,
                                                                worker)) {
            PRESParticipant_logError(context, &JIX_LOG_DESTRUCTION_FAILURE_s, "flow controller");
            lastReason = reason;
            ok = false;
        }
        REDACursor_finishReadWriteArea(cursor);
    }
    setReason(failReason, ok ? PRES_RETCODE_OK : lastReason);
    return ok ? 1 : 0;
}

int PRESParticipant_destroyAllEntities(PRESParticipant *p, int *failReason, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_destroyAllEntities";
    setReason(failReason, PRES_RETCODE_ERROR);
    int lastReason = PRES_RETCODE_OK;
    bool ok = walkServices<PRESServiceDestroyAllEntitiesFunction>(
        p, &PRESService::destroyAllEntities, &lastReason, &JIX_LOG_DESTRUCTION_FAILURE_s,
        "service entities", context, worker);

    /* Content-filtered topics: the middleware's own stay. */
    REDACursorFrameOf<2> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    REDACursor *filtered =
        frame.start(p->contentFilteredTopicCursorPerWorker, FILTERED_TOPIC_TABLE, true);
    if (filtered == nullptr) return 0;
    REDACursor_gotoTopFnc(filtered);
    while (REDACursor_gotoNextFnc(filtered)) {
        PRESContentFilteredTopicRW *rw = static_cast<PRESContentFilteredTopicRW *>(
            REDACursor_modifyReadWriteArea(filtered, nullptr));
        if (rw == nullptr) {
            PRESParticipant_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                                     FILTERED_TOPIC_TABLE);
            lastReason = PRES_RETCODE_ERROR;
            ok = false;
            continue;
        }
        if (rw->immutable.vendorSpecificEntity) {
            REDACursor_finishReadWriteArea(filtered);
            continue;
        }
        int reason = PRES_RETCODE_ERROR;
        if (!PRESParticipant_destroyOneContentFilteredTopicWithCursor(p, &reason, filtered, rw,
                                                                      worker)) {
            PRESParticipant_logError(context, &JIX_LOG_DESTRUCTION_FAILURE_s,
                                     "content filtered topic");
            lastReason = reason;
            ok = false;
        }
        REDACursor_finishReadWriteArea(filtered);
    }

    REDACursor *topics = frame.start(p->localTopicCursorPerWorker, TOPIC_TABLE, true);
    if (topics == nullptr) return 0;
    REDACursor_gotoTopFnc(topics);
    while (REDACursor_gotoNextFnc(topics)) {
        PRESLocalTopicRW *rw =
            static_cast<PRESLocalTopicRW *>(REDACursor_modifyReadWriteArea(topics, nullptr));
        if (rw == nullptr) {
            PRESParticipant_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, TOPIC_TABLE);
            lastReason = PRES_RETCODE_ERROR;
            ok = false;
            continue;
        }
        if (isMiddlewaresTopic(rw)) {
            REDACursor_finishReadWriteArea(topics);
            continue;
        }
        int reason = PRES_RETCODE_ERROR;
        if (!PRESParticipant_destroyOneTopicWithCursor(p, &reason, topics, rw, 1, worker)) {
            PRESParticipant_logError(context, &JIX_LOG_DESTRUCTION_FAILURE_s, "topic");
            lastReason = reason;
            ok = false;
        }
        REDACursor_finishReadWriteArea(topics);
    }
    frame.finish();
    setReason(failReason, ok ? PRES_RETCODE_OK : lastReason);
    return ok ? 1 : 0;
}

/* ========================================================================
 * Wake-up and shutdown */

int PRESParticipant_preShutdownWakeup(PRESParticipant *p, int *failReason, REDAWorker *worker)
{
    setReason(failReason, PRES_RETCODE_ERROR);
    if (!p->property.isPassive &&
        !COMMENDActiveFacade_preShutdownWakeup(reinterpret_cast<COMMENDActiveFacade *>(p->facade),
                                               worker)) {
        PRESParticipant_logError("PRESParticipant_preShutdownWakeup",
                                 &JIX_LOG_DESTRUCTION_FAILURE_s, "facade");
        return 0;
    }
    __atomic_store_n(&p->state, PRES_PARTICIPANT_STATE_WOKEN, __ATOMIC_RELEASE);
    setReason(failReason, PRES_RETCODE_OK);
    return 1;
}

int PRESParticipant_shutdown(PRESParticipant *p, int *failReason, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_shutdown";
    setReason(failReason, PRES_RETCODE_ERROR);
    /* Cursor start order; removal order below. */
    ShutdownTable tables[] = {
        {p->stringCursorPerWorker, "string", nullptr},
        {p->typeObjectCursorPerWorker, "typeObject", nullptr},
        {p->localTypeCursorPerWorker, "localType", nullptr},
        {p->localTopicCursorPerWorker, TOPIC_TABLE, nullptr},
        {p->topicTypeCursorPerWorker, "topicType", nullptr},
        {p->flowControllerCursorPerWorker, FLOW_CONTROLLER_TABLE, nullptr},
        {p->remoteParticipantCursorPerWorker, "remoteParticipant", nullptr},
        {p->ignoredEntityCursorPerWorker, "ignoredEntity", nullptr},
        {p->ignoredLocatorCursorPerWorker, "ignoredLocator", nullptr},
        {p->contentFilteredTopicCursorPerWorker, FILTERED_TOPIC_TABLE, nullptr},
        {p->contentFilterTypeCursorPerWorker, "contentFilterType", nullptr},
        {p->contentFilteredGroupCursorPerWorker, "contentFilteredGroup", nullptr},
        {p->topicSemaphoreCursorPerWorker, "topicSemaphore", nullptr},
        {p->locatorRemoteParticipantCursorPerWorker, "locatorRemoteParticipant", nullptr},
    };
    constexpr int count = static_cast<int>(sizeof tables / sizeof tables[0]);
    static_assert(count == PRES_TABLE_COUNT, "every table");
    /* Indices into tables, in removal order. */
    static const int removalOrder[] = {6, 4, 1, 2, 3, 5, 0, 7, 8, 9, 10, 11, 12, 13};
    static_assert(sizeof removalOrder / sizeof removalOrder[0] == PRES_TABLE_COUNT,
                  "every table once");

    int started = 0;
    bool ok = nothingLeft(p, failReason, context, worker);
    if (ok && !PRESParticipant_unregisterAllTypes(p, nullptr, worker)) {
        PRESParticipant_logError(context, &JIX_LOG_DESTRUCTION_FAILURE_s, "unregisterAllTypes");
        ok = false;
    }
    REDACursorFrameOf<PRES_TABLE_COUNT> frame(&PRES_PARTICIPANT_FRAME_LOGGER, context, worker);
    for (; ok && started < count; ++started) {
        ShutdownTable &t = tables[started];
        t.cursor = frame.start(t.perWorker, t.name);
        if (t.cursor == nullptr) ok = false;
    }
    if (ok) ok = stopThreads(p, context, worker);
    for (int i = 0; ok && i < count; ++i) {
        ShutdownTable &t = tables[removalOrder[i]];
        if (!REDACursor_lockTable(t.cursor, nullptr) ||
            !REDACursor_removeTable(t.cursor, nullptr, nullptr)) {
            PRESParticipant_logError(context, &REDA_LOG_CURSOR_REMOVE_TABLE_FAILURE_s, t.name);
            ok = false;
        }
    }
    if (ok) __atomic_store_n(&p->state, PRES_PARTICIPANT_STATE_SHUT_DOWN, __ATOMIC_RELEASE);
    frame.finish(); /* the last table's cursor first */
    if (p->localParticipantConfigListener != nullptr) {
        tellListener(p, p->localParticipantConfigListener->onAfterLocalParticipantDeleted, worker);
    }
    return ok ? 1 : 0;
}
