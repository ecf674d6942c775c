/* Waitset: attachments, trigger events, the wait and its wake-up options.
 *
 * Design notes
 * 1. One waiter: the waiting flag is taken by compare-and-swap before the
 *    area is entered and cleared when a wait fails, times out or ends with
 *    PRESWaitSet_end_wait; a second thread gets PRES_RETCODE_ALREADY_WAITING
 *    at once and never reaches the semaphore.
 * 2. One give per wait: a trigger event that wakes the waiter clears the
 *    waiter-blocked flag inside the area and gives the semaphore just after
 *    leaving it (so the woken waiter does not block on the area at once);
 *    the waiter sets the flag just before it leaves the area to block. A
 *    condition's command gives only after it has left the condition's area
 *    as well (PRESWaitSet_trigger_action_deferI); every decided give is
 *    counted in pendingGives until it is made, and deletion waits for that
 *    count to reach 0 before it frees the semaphore. When
 *    the flag was cleared but the waiter's last take gave up, the give is
 *    made or about to be: the waiter, back in the area, sees it, leaves
 *    the area again and takes the semaphore once more (it returns as soon
 *    as the giver gives; a giver whose condition is attached here twice
 *    enters this area once more before it gives), and the result is
 *    PRES_RETCODE_OK; so no give is left over for the next wait.
 * 3. Wake-up options: the maximum event count is read at every trigger
 *    event (an atomic word, written under the area), the delay is taken
 *    when a wait starts. With a zero delay the first event wakes the waiter
 *    whatever the count, as a count of 1 does. With a count above 1 and a
 *    delay the waiter sleeps in slices of the delay measured on the
 *    monotonic clock, and a slice that ends with a fired condition ends the
 *    wait.
 * 4. The fired count is an atomic word written under the area: the sliced
 *    waiter reads it between slices without the area.
 * 5. Deletion clears the usable flag, then unlinks each node under the wait
 *    set's area before it touches the node's condition, so a
 *    PRESCondition_detach running at the same time (which removes the wait
 *    set's side through PRESWaitSet_remove_condition) either finds the node
 *    still linked and frees it itself, or finds it gone: no node is read or
 *    freed twice. An attach that reaches the wait set's side after deletion
 *    started is refused there and undone on the condition's side.
 * 6. A condition attached twice has two nodes here (and two on its own
 *    side, so each command reaches this wait set twice). A command moves
 *    the flags of every node of the condition, not the first alone: a
 *    clear must leave no node true, and a set must leave the node a later
 *    detach keeps true, or the true count would end or block waits
 *    against the condition's value. Each call still counts one event. */
#include "presentation/Waitset.h"

#include "presentation/PresentationLog.h"
#include "presentation/PresentationTypes.h"

#include "platform/Heap.h"
#include "platform/MonotonicClock.h"
#include "platform/Thread.h"

namespace {

constexpr int SUBMODULE = PRES_SUBMODULE_MASK_CONDITION;
constexpr JIXNtpTime ZERO_TIME = {0, 0};
constexpr JIXNtpTime INFINITE_TIME = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};

PRESWaitSetConditionNode *asNode(REDAInlineListNode *link)
{
    return reinterpret_cast<PRESWaitSetConditionNode *>(link);
}

/* Logs a failure to enter (entering) or leave the wait set's area under
 * operation: the worker messages naming label, or the semaphore messages
 * when label is NULL. */
void logAreaFailure(const char *operation, const char *label, bool entering)
{
    if (label != nullptr) {
        PRESLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, operation,
                           entering ? &REDA_LOG_WORKER_ENTER_EXCLUSIVE_AREA_FAILURE_s
                                    : &REDA_LOG_WORKER_LEAVE_EXCLUSIVE_AREA_FAILURE_s,
                           label);
    } else {
        PRESLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, operation,
                           entering ? &JIX_LOG_SEMAPHORE_TAKE_FAILURE
                                    : &JIX_LOG_SEMAPHORE_GIVE_FAILURE);
    }
}

bool enter(PRESWaitSet *ws, REDAWorker *worker, const char *operation, const char *label)
{
    if (REDAWorker_enterExclusiveArea(worker, nullptr, ws->exclusiveArea)) return true;
    logAreaFailure(operation, label, true);
    return false;
}

bool leave(PRESWaitSet *ws, REDAWorker *worker, const char *operation, const char *label)
{
    if (REDAWorker_leaveExclusiveArea(worker, nullptr, ws->exclusiveArea)) return true;
    logAreaFailure(operation, label, false);
    return false;
}

/* Reads the usable flag inside the area for operation.
 * Returns: PRES_RETCODE_OK, PRES_RETCODE_NOT_ENABLED or PRES_RETCODE_ERROR. */
int checkUsable(PRESWaitSet *ws, REDAWorker *worker, const char *operation)
{
    if (!enter(ws, worker, operation, "WaitSet EA")) return PRES_RETCODE_ERROR;
    const int usable = ws->usable;
    if (!leave(ws, worker, operation, "WaitSet EA")) return PRES_RETCODE_ERROR;
    return usable ? PRES_RETCODE_OK : PRES_RETCODE_NOT_ENABLED;
}

bool waiting(const PRESWaitSet *ws)
{
    return __atomic_load_n(&ws->waiting, __ATOMIC_ACQUIRE) != 0;
}

void setFiredCount(PRESWaitSet *ws, int32_t count)
{
    __atomic_store_n(&ws->firedCount, count, __ATOMIC_RELEASE);
}

/* Marks node fired for this wait. Requires: the area held. */
void fire(PRESWaitSet *ws, PRESWaitSetConditionNode *node)
{
    if (node->firedFlag) return;
    node->firedFlag = 1;
    setFiredCount(ws, __atomic_load_n(&ws->firedCount, __ATOMIC_RELAXED) + 1);
}

/* Counts one event; once enough have come for a blocked waiter (note 3),
 * clears the waiter-blocked flag. Events between waits count too, so the
 * count holds at INT32_MAX rather than wrap. Requires: the area held.
 * Returns: true when the caller must give the semaphore, once it has left
 * the area (note 2). */
bool countEvent(PRESWaitSet *ws)
{
    if (ws->eventCount < INT32_MAX) ++ws->eventCount;
    if (!waiting(ws) || !ws->waiterBlocked) return false;
    const int32_t maxCount = __atomic_load_n(&ws->maxEventCount, __ATOMIC_RELAXED);
    if (ws->eventCount < maxCount && !JIXNtpTime_isZeroOrNegative(ws->waitEventDelay)) {
        return false;
    }
    ws->waiterBlocked = 0;
    __atomic_add_fetch(&ws->pendingGives, 1, __ATOMIC_ACQ_REL);
    return true;
}

PRESWaitSetConditionNode *findConditionNode(PRESWaitSet *ws, const PRESCondition *condition)
{
    for (REDAInlineListNode *link = REDAInlineList_getFirst(&ws->conditionList); link != nullptr;
         link = link->next) {
        if (asNode(link)->condition == condition) return asNode(link);
    }
    return nullptr;
}

/* Links node at the front; a true condition counts as an event of a wait
 * in progress. Requires: the area held. Returns: as countEvent. */
bool addConditionNode(PRESWaitSet *ws, PRESWaitSetConditionNode *node)
{
    REDAInlineList_addNodeToFrontEA(&ws->conditionList, &node->node);
    node->enabledFlag = 1;
    node->firedFlag = 0;
    node->trueFlag = 0;
    if (!PRESCondition_get_trigger_value(node->condition, nullptr)) return false;
    node->trueFlag = 1;
    ++ws->trueCount;
    if (!waiting(ws)) return false;
    fire(ws, node);
    return countEvent(ws);
}

/* Unlinks node; the fired count stays. Requires: the area held. */
void removeConditionNode(PRESWaitSet *ws, PRESWaitSetConditionNode *node)
{
    if (node->trueFlag) --ws->trueCount;
    REDAInlineList_removeNodeEA(&ws->conditionList, &node->node);
}

void clearFired(PRESWaitSet *ws)
{
    for (REDAInlineListNode *link = REDAInlineList_getFirst(&ws->conditionList); link != nullptr;
         link = link->next) {
        asNode(link)->firedFlag = 0;
    }
    setFiredCount(ws, 0);
}

/* The already-true shortcut: marks the true nodes fired. Returns: the
 * number of them that are enabled. Requires: the area held. */
int markTrueFired(PRESWaitSet *ws)
{
    int enabledFired = 0;
    for (REDAInlineListNode *link = REDAInlineList_getFirst(&ws->conditionList); link != nullptr;
         link = link->next) {
        PRESWaitSetConditionNode *const node = asNode(link);
        node->firedFlag = node->trueFlag;
        if (node->trueFlag && node->enabledFlag) ++enabledFired;
    }
    setFiredCount(ws, ws->trueCount);
    return enabledFired;
}

/* Blocks outside the area for at most timeout, in slices of delay while
 * the maximum event count is above 1 (note 3). OUT: *lastTake, the result
 * of the last take. Returns: the wait's result. */
int block(PRESWaitSet *ws, const JIXNtpTime &timeout, const JIXNtpTime &delay, int *lastTake)
{
    if (JIXNtpTime_isZeroOrNegative(delay)) {
        *lastTake = PRESWaitSet_binary_sem_take(ws, &timeout);
        return *lastTake;
    }
    JIXNtpTime now;
    if (!ws->clock->getTime(ws->clock, &now)) {
        *lastTake = PRES_RETCODE_ERROR;
        return PRES_RETCODE_ERROR;
    }
    const JIXNtpTime deadline = JIXNtpTime_addSaturating(now, timeout);
    for (;;) {
        JIXNtpTime remaining = INFINITE_TIME;
        if (!JIXNtpTime_isInfinite(deadline)) {
            remaining = JIXNtpTime_subtract(deadline, now);
            if (JIXNtpTime_isZeroOrNegative(remaining)) remaining = ZERO_TIME;
        }
        const int32_t maxCount = __atomic_load_n(&ws->maxEventCount, __ATOMIC_RELAXED);
        const JIXNtpTime slice =
            (maxCount > 1 && JIXNtpTime_compare(delay, remaining) <= 0) ? delay : remaining;
        *lastTake = PRESWaitSet_binary_sem_take(ws, &slice);
        if (*lastTake != PRES_RETCODE_TIMEOUT) return *lastTake;
        if (__atomic_load_n(&ws->firedCount, __ATOMIC_ACQUIRE) != 0) return PRES_RETCODE_OK;
        if (!ws->clock->getTime(ws->clock, &now)) return PRES_RETCODE_ERROR;
        if (JIXNtpTime_compare(now, deadline) >= 0) return PRES_RETCODE_TIMEOUT;
    }
}

}  // namespace

/* ---- Creation and deletion ---------------------------------------------- */

PRESWaitSet *PRESWaitSet_new_ex(int maxEventCount, const JIXNtpTime *maxEventDelay,
                                REDAExclusiveArea *exclusiveArea, REDAWorker *)
{
    PRESWaitSet *ws = nullptr;
    if (JIXOsapiHeap_allocateStructure(&ws, PRESWaitSet) == nullptr) {
        PRESLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, "PRESWaitSet_new",
                           &JIX_LOG_CREATION_FAILURE_s, "waitset");
        return nullptr;
    }
    ws->semaphore = JIXOsapiSemaphore_new(JIX_OSAPI_SEMAPHORE_KIND_BINARY, nullptr);
    ws->clock = ws->semaphore != nullptr ? JIXMonotonicClock_new() : nullptr;
    if (ws->clock == nullptr) {
        PRESLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, "PRESWaitSet_new",
                           &JIX_LOG_CREATION_FAILURE_s,
                           ws->semaphore == nullptr ? "semaphore" : "clock");
        JIXOsapiSemaphore_delete(ws->semaphore);
        JIXOsapiHeap_freeStructure(ws);
        return nullptr;
    }
    REDAInlineList_init(&ws->conditionList);
    ws->usable = 1;
    ws->exclusiveArea = exclusiveArea;
    __atomic_store_n(&ws->maxEventCount, maxEventCount, __ATOMIC_RELAXED);
    ws->maxEventDelay = ZERO_TIME;
    if (maxEventCount > 0 && maxEventDelay != nullptr) ws->maxEventDelay = *maxEventDelay;
    return ws;
}

PRESWaitSet *PRESWaitSet_new(REDAExclusiveArea *exclusiveArea, REDAWorker *worker)
{
    return PRESWaitSet_new_ex(0, nullptr, exclusiveArea, worker);
}

int PRESWaitSet_delete(PRESWaitSet *ws, REDAWorker *worker)
{
    if (!enter(ws, worker, __func__, nullptr)) return 0;
    if (waiting(ws) || !ws->usable) {
        leave(ws, worker, __func__, nullptr);
        return 0;
    }
    ws->usable = 0;
    if (!leave(ws, worker, __func__, nullptr)) return 0;
    for (;;) {
        /* Unlink first, then the condition's side (note 5). */
        if (!enter(ws, worker, __func__, nullptr)) return 0;
        REDAInlineListNode *const link = REDAInlineList_getFirst(&ws->conditionList);
        if (link != nullptr) removeConditionNode(ws, asNode(link));
        if (!leave(ws, worker, __func__, nullptr)) {
            JIXOsapiHeap_freeStructure(asNode(link));
            return 0;
        }
        if (link == nullptr) break;
        PRESWaitSetConditionNode *const node = asNode(link);
        PRESCondition *const condition = node->condition;
        JIXOsapiHeap_freeStructure(node);
        if (PRESCondition_start_remove_waitset(condition, ws, worker) != PRES_RETCODE_OK) return 0;
        PRESCondition_remove_waitset(condition, ws, worker);
        if (PRESCondition_end_remove_waitset(condition, ws, worker) != PRES_RETCODE_OK) return 0;
    }
    /* A wake-up decided before the last node went may still be on its way
     * to the semaphore (note 2); it is a few instructions from done. */
    const JIXNtpTime pause = {0, 0};
    while (__atomic_load_n(&ws->pendingGives, __ATOMIC_ACQUIRE) != 0) JIXOsapiThread_sleep(&pause);
    JIXOsapiSemaphore_delete(ws->semaphore);
    JIXMonotonicClock_delete(ws->clock);
    JIXOsapiHeap_freeStructure(ws);
    return 1;
}

/* ---- Attachments -------------------------------------------------------- */

int PRESWaitSet_attach_condition(PRESWaitSet *ws, PRESCondition *condition, REDAWorker *worker)
{
    int rc = checkUsable(ws, worker, __func__);
    if (rc != PRES_RETCODE_OK) return rc;
    rc = PRESCondition_start_add_waitset(condition, ws, worker);
    if (rc != PRES_RETCODE_OK) return rc;
    rc = PRESCondition_add_waitset(condition, ws, worker);
    if (rc == PRES_RETCODE_OK) {
        rc = PRESWaitSet_add_condition(ws, condition, worker);
        if (rc != PRES_RETCODE_OK) PRESCondition_remove_waitset(condition, ws, worker);
    }
    const int leaveRc = PRESCondition_end_add_waitset(condition, ws, worker);
    return rc != PRES_RETCODE_OK ? rc : leaveRc;
}

int PRESWaitSet_detach_condition(PRESWaitSet *ws, PRESCondition *condition, REDAWorker *worker)
{
    int rc = checkUsable(ws, worker, __func__);
    if (rc != PRES_RETCODE_OK) return rc;
    rc = PRESCondition_start_remove_waitset(condition, ws, worker);
    if (rc != PRES_RETCODE_OK) return rc;
    rc = PRESCondition_remove_waitset(condition, ws, worker);
    if (rc == PRES_RETCODE_OK) rc = PRESWaitSet_remove_condition(ws, condition, worker);
    const int leaveRc = PRESCondition_end_remove_waitset(condition, ws, worker);
    return rc != PRES_RETCODE_OK ? rc : leaveRc;
}

int PRESWaitSet_add_condition(PRESWaitSet *ws, PRESCondition *condition, REDAWorker *worker)
{
    PRESWaitSetConditionNode *node = nullptr;
    if (JIXOsapiHeap_allocateStructure(&node, PRESWaitSetConditionNode) == nullptr) {
        PRESLog_log(JIX_LOG_BIT_EXCEPTION, SUBMODULE, &JIX_LOG_CREATION_FAILURE_s,
                    "waitset condition node");
        return PRES_RETCODE_OUT_OF_RESOURCES;
    }
    node->condition = condition;
    if (!enter(ws, worker, __func__, "condition EA")) {
        JIXOsapiHeap_freeStructure(node);
        return PRES_RETCODE_ERROR;
    }
    const int usable = ws->usable;
    const bool give = usable && addConditionNode(ws, node);
    const bool left = leave(ws, worker, __func__, "condition EA");
    if (give) PRESWaitSet_give_deferredI(ws);
    if (!left) return PRES_RETCODE_ERROR;
    if (usable) return PRES_RETCODE_OK;
    JIXOsapiHeap_freeStructure(node); /* deletion started meanwhile (note 5) */
    return PRES_RETCODE_NOT_ENABLED;
}

int PRESWaitSet_remove_condition(PRESWaitSet *ws, PRESCondition *condition, REDAWorker *worker)
{
    if (!enter(ws, worker, __func__, "condition EA")) return PRES_RETCODE_ERROR;
    PRESWaitSetConditionNode *const node = findConditionNode(ws, condition);
    if (node != nullptr) removeConditionNode(ws, node);
    if (!leave(ws, worker, __func__, "condition EA")) {
        JIXOsapiHeap_freeStructure(node);
        return PRES_RETCODE_ERROR;
    }
    if (node == nullptr) {
        PRESLog_log(JIX_LOG_BIT_WARN, SUBMODULE, &JIX_LOG_ANY_FAILURE_s, "condition not found");
        return PRES_RETCODE_NOT_ATTACHED;
    }
    JIXOsapiHeap_freeStructure(node);
    return PRES_RETCODE_OK;
}

/* ---- Trigger events ----------------------------------------------------- */

void PRESWaitSet_trigger_actionI(PRESWaitSet *ws, PRESCondition *condition, int command,
                                 int changed, REDAWorker *worker)
{
    /* Outside the area, so the waiter does not wake only to block on it. */
    if (PRESWaitSet_trigger_action_deferI(ws, condition, command, changed, worker)) {
        PRESWaitSet_give_deferredI(ws);
    }
}

int PRESWaitSet_trigger_action_deferI(PRESWaitSet *ws, PRESCondition *condition, int command,
                                      int changed, REDAWorker *worker)
{
    if (!enter(ws, worker, __func__, nullptr)) return 0;
    bool attached = false;
    /* Every attachment of the condition learns the command (note 6). */
    for (REDAInlineListNode *link = REDAInlineList_getFirst(&ws->conditionList); link != nullptr;
         link = link->next) {
        PRESWaitSetConditionNode *const node = asNode(link);
        if (node->condition != condition) continue;
        attached = true;
        switch (command) {
        case PRES_CONDITION_TRIGGER_SET:
            if (changed) {
                if (!node->trueFlag) {
                    node->trueFlag = 1;
                    ++ws->trueCount;
                }
                if (waiting(ws)) fire(ws, node);
            }
            break;
        case PRES_CONDITION_TRIGGER_CLEAR:
            if (changed && node->trueFlag) {
                node->trueFlag = 0;
                --ws->trueCount;
            }
            break;
        case PRES_CONDITION_TRIGGER_PULSE:
            if (waiting(ws)) fire(ws, node);
            break;
        default:
            break;
        }
    }
    /* A set or a pulse that reaches the wait set is one event. */
    const bool give =
        attached &&
        (command == PRES_CONDITION_TRIGGER_SET || command == PRES_CONDITION_TRIGGER_PULSE) &&
        countEvent(ws);
    leave(ws, worker, __func__, nullptr);
    return give ? 1 : 0;
}

void PRESWaitSet_give_deferredI(PRESWaitSet *ws)
{
    PRESWaitSet_binary_sem_give(ws);
    __atomic_sub_fetch(&ws->pendingGives, 1, __ATOMIC_ACQ_REL);
}

/* ---- The wait ----------------------------------------------------------- */

int PRESWaitSet_wait(PRESWaitSet *ws, const JIXNtpTime *timeout, REDAWorker *worker)
{
    int32_t idle = 0;
    if (!__atomic_compare_exchange_n(&ws->waiting, &idle, 1, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE)) {
        return PRES_RETCODE_ALREADY_WAITING;
    }
    if (!enter(ws, worker, __func__, "WaitSet EA")) {
        __atomic_store_n(&ws->waiting, 0, __ATOMIC_RELEASE);
        return PRES_RETCODE_ERROR;
    }
    if (!ws->usable) {
        __atomic_store_n(&ws->waiting, 0, __ATOMIC_RELEASE);
        leave(ws, worker, __func__, "WaitSet EA");
        return PRES_RETCODE_NOT_ENABLED;
    }
    ws->waiterBlocked = 0;
    ws->eventCount = 0;
    ws->waitEventDelay = ws->maxEventDelay;
    if (ws->trueCount != 0 && markTrueFired(ws) > 0) return PRES_RETCODE_OK;
    clearFired(ws);

    ws->waiterBlocked = 1;
    if (!leave(ws, worker, __func__, nullptr)) {
        __atomic_store_n(&ws->waiting, 0, __ATOMIC_RELEASE);
        return PRES_RETCODE_ERROR;
    }
    int lastTake = PRES_RETCODE_ERROR;
    int result = block(ws, timeout != nullptr ? *timeout : INFINITE_TIME, ws->waitEventDelay,
                       &lastTake);
    if (!enter(ws, worker, __func__, "WaitSet EA")) {
        __atomic_store_n(&ws->waiting, 0, __ATOMIC_RELEASE);
        return PRES_RETCODE_ERROR;
    }
    if (ws->waiterBlocked) {
        ws->waiterBlocked = 0; /* nobody gave */
    } else if (lastTake != PRES_RETCODE_OK) {
        /* A wake-up came after the last take gave up; its give is made, or
         * about to be, outside the area (note 2): consume it, outside the
         * area as well, since the giver may still have this area to enter
         * (a second attachment of its condition) before it gives. */
        if (!leave(ws, worker, __func__, "WaitSet EA")) {
            __atomic_store_n(&ws->waiting, 0, __ATOMIC_RELEASE);
            return PRES_RETCODE_ERROR;
        }
        const int drained = PRESWaitSet_binary_sem_take(ws, &INFINITE_TIME);
        if (!enter(ws, worker, __func__, "WaitSet EA")) {
            __atomic_store_n(&ws->waiting, 0, __ATOMIC_RELEASE);
            return PRES_RETCODE_ERROR;
        }
        if (drained == PRES_RETCODE_OK && lastTake == PRES_RETCODE_TIMEOUT) {
            result = PRES_RETCODE_OK;
        }
    }
    if (result == PRES_RETCODE_OK) return PRES_RETCODE_OK;
    __atomic_store_n(&ws->waiting, 0, __ATOMIC_RELEASE);
    if (!leave(ws, worker, __func__, "WaitSet EA")) return PRES_RETCODE_ERROR;
    return result;
}

void PRESWaitSet_end_wait(PRESWaitSet *ws, REDAWorker *worker)
{
    __atomic_store_n(&ws->waiting, 0, __ATOMIC_RELEASE);
    leave(ws, worker, __func__, nullptr);
}

/* ---- Listing conditions ------------------------------------------------- */

int PRESWaitSet_start_conditions_iterator(PRESWaitSet *ws, int onlyFired, REDAWorker *worker)
{
    if (!enter(ws, worker, __func__, nullptr)) return 0;
    ws->cursor = REDAInlineList_getFirst(&ws->conditionList);
    return onlyFired ? __atomic_load_n(&ws->firedCount, __ATOMIC_RELAXED)
                     : REDAInlineList_getSize(&ws->conditionList);
}

void *PRESWaitSet_get_next_condition(PRESWaitSet *ws, int onlyFired, REDAWorker *worker)
{
    while (ws->cursor != nullptr && onlyFired &&
           !(asNode(ws->cursor)->firedFlag && asNode(ws->cursor)->enabledFlag)) {
        ws->cursor = ws->cursor->next;
    }
    if (ws->cursor == nullptr) return nullptr;
    PRESWaitSetConditionNode *const node = asNode(ws->cursor);
    ws->cursor = ws->cursor->next;
    return PRESCondition_get_user_object(node->condition, worker);
}

void PRESWaitSet_end_conditions_iterator(PRESWaitSet *ws, REDAWorker *worker)
{
    if (ws == nullptr) return;
    ws->cursor = nullptr;
    leave(ws, worker, __func__, nullptr);
}

/* ---- Masking and options ------------------------------------------------ */

int PRESWaitSet_mask_condition(PRESWaitSet *ws, PRESCondition *condition, int enabled,
                               REDAWorker *worker)
{
    if (!enter(ws, worker, __func__, "condition EA")) return PRES_RETCODE_ERROR;
    PRESWaitSetConditionNode *const node = findConditionNode(ws, condition);
    const int32_t flag = enabled != 0 ? 1 : 0;
    if (node != nullptr && node->enabledFlag != flag) {
        node->enabledFlag = flag;
        /* A condition that stayed true is seen again once unmasked. */
        if (flag && PRESCondition_get_trigger_value(condition, worker)) {
            PRESWaitSet_trigger_actionI(ws, condition, PRES_CONDITION_TRIGGER_SET, 1, worker);
        }
    }
    return leave(ws, worker, __func__, "condition EA") ? PRES_RETCODE_OK : PRES_RETCODE_ERROR;
}

int PRESWaitSet_getWakeupOptions(PRESWaitSet *ws, int *maxEventCount, JIXNtpTime *maxEventDelay,
                                 REDAWorker *worker)
{
    if (!enter(ws, worker, __func__, "WaitSet EA")) return PRES_RETCODE_ERROR;
    *maxEventCount = __atomic_load_n(&ws->maxEventCount, __ATOMIC_RELAXED);
    *maxEventDelay = ws->maxEventDelay;
    return leave(ws, worker, __func__, "WaitSet EA") ? PRES_RETCODE_OK : PRES_RETCODE_ERROR;
}

int PRESWaitSet_setWakeupOptions(PRESWaitSet *ws, int maxEventCount,
                                 const JIXNtpTime *maxEventDelay, REDAWorker *worker)
{
    if (!enter(ws, worker, __func__, "WaitSet EA")) return PRES_RETCODE_ERROR;
    __atomic_store_n(&ws->maxEventCount, maxEventCount, __ATOMIC_RELAXED);
    ws->maxEventDelay = maxEventDelay != nullptr ? *maxEventDelay : ZERO_TIME;
    return leave(ws, worker, __func__, "WaitSet EA") ? PRES_RETCODE_OK : PRES_RETCODE_ERROR;
}

/* ---- Semaphore ---------------------------------------------------------- */

int PRESWaitSet_binary_sem_take(PRESWaitSet *ws, const JIXNtpTime *timeout)
{
    switch (JIXOsapiSemaphore_take(ws->semaphore, timeout)) {
    case JIX_OSAPI_SEMAPHORE_STATUS_OK:
        return PRES_RETCODE_OK;
    case JIX_OSAPI_SEMAPHORE_STATUS_TIMEOUT:
        return PRES_RETCODE_TIMEOUT;
    default:
        return PRES_RETCODE_ERROR;
    }
}

int PRESWaitSet_binary_sem_give(PRESWaitSet *ws)
{
    return JIXOsapiSemaphore_give(ws->semaphore) == JIX_OSAPI_SEMAPHORE_STATUS_OK
               ? PRES_RETCODE_OK
               : PRES_RETCODE_ERROR;
}
