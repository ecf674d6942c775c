/* Condition: trigger values, the wait-set list and status masks.
 *
 * Design notes
 * 1. The trigger value and the wait-set list change only inside the
 *    condition's area; the status masks change with that area held by the
 *    caller (the area is re-entrant for its owner). The trigger value is
 *    stored and loaded atomically, so the plain getter and the wait set's
 *    masking read it without the area.
 * 2. Every command reaches every attached wait set, newest attachment
 *    first, changed or not, under one hold of the condition's area: a
 *    repeated set is one more event there, a pulse marks the condition fired
 *    in a wait in progress, a changed clear lowers the true count.
 * 3. A status condition's trigger is true exactly while some changed bit
 *    remains after a reset; a trigger of bits none of which is enabled does
 *    nothing at all.
 * 4. A detach removes the wait set's side of each attachment before the
 *    condition's node goes, inside the condition's area; a wait set being
 *    deleted at the same time unlinks its own nodes under its own area
 *    first, so either side finds the other's node or finds it gone, and no
 *    node is freed twice (Waitset.cpp, note 5).
 * 5. A command that wakes a waiter gives the wait set's semaphore after
 *    leaving the condition's area, so the woken thread does not block at
 *    once on an area the giver still holds (a waiter commonly clears the
 *    guard condition that woke it); the wait set counts the give as
 *    pending until it is made, which keeps it in memory (Waitset.cpp,
 *    note 2).
 * 6. A status condition's trigger and reset come from the owner of the
 *    condition's area, so neither the trigger value nor the wait-set list
 *    can change under them. With no wait set attached a command's whole
 *    effect is the new trigger value, and a clear of a false trigger has
 *    none at all (a wait set acts on a clear only when it changed the
 *    value); both are then carried out in place, without the command's
 *    walk. Any other command, or one from a worker that does not own the
 *    area, takes the walk of note 2. */
#include "presentation/Condition.h"

#include "presentation/PresentationLog.h"
#include "presentation/PresentationTypes.h"
#include "presentation/Waitset.h"

#include "platform/Heap.h"

namespace {

constexpr int SUBMODULE = PRES_SUBMODULE_MASK_CONDITION;

/* Enter and leave the condition's area, logging under the operation's name. */
bool enter(PRESCondition *condition, REDAWorker *worker, const char *operation)
{
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, condition->exclusiveArea)) {
        PRESLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, operation,
                           &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
        return false;
    }
    return true;
}

bool leave(PRESCondition *condition, REDAWorker *worker, const char *operation)
{
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, condition->exclusiveArea)) {
        PRESLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, operation,
                           &JIX_LOG_SEMAPHORE_GIVE_FAILURE);
        return false;
    }
    return true;
}

PRESConditionWaitSetNode *asNode(REDAInlineListNode *link)
{
    return reinterpret_cast<PRESConditionWaitSetNode *>(link);
}

/* Carries out command in place when note 6 allows it. Returns: true when
 * done, false when the command must take PRESCondition_set_trigger_valueI. */
bool commandInOwnedArea(PRESCondition *condition, int command, REDAWorker *worker)
{
    if (worker == nullptr || condition->exclusiveArea == nullptr ||
        REDAExclusiveArea_getOwner(condition->exclusiveArea) != worker) {
        return false;
    }
    const int32_t value = __atomic_load_n(&condition->triggerValue, __ATOMIC_RELAXED);
    if (command == PRES_CONDITION_TRIGGER_CLEAR && value == 0) return true;
    if (REDAInlineList_getSize(&condition->waitSetList) != 0) return false;
    if (command == PRES_CONDITION_TRIGGER_SET) {
        __atomic_store_n(&condition->triggerValue, 1, __ATOMIC_RELEASE);
    } else if (command == PRES_CONDITION_TRIGGER_CLEAR) {
        __atomic_store_n(&condition->triggerValue, 0, __ATOMIC_RELEASE);
    }
    return true;
}

/* A status condition's command (note 6, else note 2). */
void statusCommand(PRESStatusCondition *condition, int command, REDAWorker *worker)
{
    if (commandInOwnedArea(&condition->base, command, worker)) return;
    PRESCondition_set_trigger_valueI(&condition->base, command, worker);
}

}  // namespace

/* ---- Conditions --------------------------------------------------------- */

void PRESCondition_initialize(PRESCondition *condition, void *userObject, int indexConditionFlag,
                              REDAExclusiveArea *exclusiveArea)
{
    __atomic_store_n(&condition->triggerValue, 0, __ATOMIC_RELAXED);
    condition->isIndexCondition = indexConditionFlag;
    REDAInlineList_init(&condition->waitSetList);
    condition->exclusiveArea = exclusiveArea;
    condition->userObject = userObject;
}

int PRESCondition_get_trigger_value(const PRESCondition *condition, REDAWorker *)
{
    return __atomic_load_n(&condition->triggerValue, __ATOMIC_ACQUIRE);
}

int PRESCondition_is_index_condition(const PRESCondition *condition)
{
    return condition->isIndexCondition;
}

int PRESCondition_get_waitlist_size(const PRESCondition *condition)
{
    return REDAInlineList_getSize(&condition->waitSetList);
}

void *PRESCondition_get_user_object(const PRESCondition *condition, REDAWorker *)
{
    return condition->userObject;
}

void PRESCondition_setUserObject(PRESCondition *condition, void *userObject)
{
    condition->userObject = userObject;
}

int PRESCondition_set_trigger_valueI(PRESCondition *condition, int command, REDAWorker *worker)
{
    if (!enter(condition, worker, __func__)) return 0;
    const int32_t value = __atomic_load_n(&condition->triggerValue, __ATOMIC_RELAXED);
    int changed = 0;
    if (command == PRES_CONDITION_TRIGGER_SET && value != 1) {
        __atomic_store_n(&condition->triggerValue, 1, __ATOMIC_RELEASE);
        changed = 1;
    } else if (command == PRES_CONDITION_TRIGGER_CLEAR && value != 0) {
        __atomic_store_n(&condition->triggerValue, 0, __ATOMIC_RELEASE);
        changed = 1;
    }
    /* Wake-ups are given once the area is left (note 5); past a handful of
     * them, inside it. */
    PRESWaitSet *toGive[8];
    int gives = 0;
    for (REDAInlineListNode *link = REDAInlineList_getFirst(&condition->waitSetList);
         link != nullptr; link = link->next) {
        PRESWaitSet *const waitSet = asNode(link)->waitSet;
        if (!PRESWaitSet_trigger_action_deferI(waitSet, condition, command, changed, worker)) {
            continue;
        }
        if (gives < static_cast<int>(sizeof toGive / sizeof toGive[0])) {
            toGive[gives++] = waitSet;
        } else {
            PRESWaitSet_give_deferredI(waitSet);
        }
    }
    const bool left = leave(condition, worker, __func__);
    for (int i = 0; i < gives; ++i) PRESWaitSet_give_deferredI(toGive[i]);
    return left ? 1 : 0;
}

int PRESCondition_start_add_waitset(PRESCondition *condition, PRESWaitSet *, REDAWorker *worker)
{
    return enter(condition, worker, __func__) ? PRES_RETCODE_OK : PRES_RETCODE_ERROR;
}

int PRESCondition_end_add_waitset(PRESCondition *condition, PRESWaitSet *, REDAWorker *worker)
{
    return leave(condition, worker, __func__) ? PRES_RETCODE_OK : PRES_RETCODE_ERROR;
}

int PRESCondition_start_remove_waitset(PRESCondition *condition, PRESWaitSet *,
                                       REDAWorker *worker)
{
    return enter(condition, worker, __func__) ? PRES_RETCODE_OK : PRES_RETCODE_ERROR;
}

int PRESCondition_end_remove_waitset(PRESCondition *condition, PRESWaitSet *, REDAWorker *worker)
{
    return leave(condition, worker, __func__) ? PRES_RETCODE_OK : PRES_RETCODE_ERROR;
}

int PRESCondition_add_waitset(PRESCondition *condition, PRESWaitSet *waitSet, REDAWorker *)
{
    PRESConditionWaitSetNode *node = nullptr;
    if (JIXOsapiHeap_allocateStructure(&node, PRESConditionWaitSetNode) == nullptr) {
        PRESLog_log(JIX_LOG_BIT_EXCEPTION, SUBMODULE, &JIX_LOG_CREATION_FAILURE_s,
                    "waitset node");
        return PRES_RETCODE_OUT_OF_RESOURCES;
    }
    node->waitSet = waitSet;
    REDAInlineList_addNodeToFrontEA(&condition->waitSetList, &node->node);
    return PRES_RETCODE_OK;
}

int PRESCondition_remove_waitset(PRESCondition *condition, PRESWaitSet *waitSet, REDAWorker *)
{
    for (REDAInlineListNode *link = REDAInlineList_getFirst(&condition->waitSetList);
         link != nullptr; link = link->next) {
        if (asNode(link)->waitSet != waitSet) continue;
        REDAInlineList_removeNodeEA(&condition->waitSetList, link);
        JIXOsapiHeap_freeStructure(asNode(link));
        return PRES_RETCODE_OK;
    }
    PRESLog_log(JIX_LOG_BIT_WARN, SUBMODULE, &JIX_LOG_ANY_FAILURE_s, "waitset no condition");
    return PRES_RETCODE_NOT_ATTACHED;
}

int PRESCondition_detach(PRESCondition *condition, REDAWorker *worker)
{
    if (!enter(condition, worker, __func__)) return 0;
    REDAInlineListNode *link = REDAInlineList_getFirst(&condition->waitSetList);
    while (link != nullptr) {
        /* The wait set's side first (note 4); its result does not matter:
         * a wait set being deleted may have unlinked its node already. */
        PRESWaitSet_remove_condition(asNode(link)->waitSet, condition, worker);
        PRESConditionWaitSetNode *const node = asNode(link);
        link = REDAInlineList_removeFirstNodeEA(&condition->waitSetList, link);
        JIXOsapiHeap_freeStructure(node);
    }
    return leave(condition, worker, __func__) ? 1 : 0;
}

/* ---- Guard conditions --------------------------------------------------- */

PRESGuardCondition *PRESGuardCondition_new(void *userObject, REDAExclusiveArea *exclusiveArea,
                                           REDAWorker *)
{
    PRESGuardCondition *condition = nullptr;
    if (JIXOsapiHeap_allocateStructure(&condition, PRESGuardCondition) == nullptr) {
        PRESLog_log(JIX_LOG_BIT_EXCEPTION, SUBMODULE, &JIX_LOG_CREATION_FAILURE_s,
                    "guard condition");
        return nullptr;
    }
    PRESCondition_initialize(condition, userObject, 0, exclusiveArea);
    return condition;
}

int PRESGuardCondition_set_trigger_value(PRESGuardCondition *condition, int value,
                                         REDAWorker *worker)
{
    return PRESCondition_set_trigger_valueI(
        condition, value != 0 ? PRES_CONDITION_TRIGGER_SET : PRES_CONDITION_TRIGGER_CLEAR, worker);
}

int PRESGuardCondition_delete(PRESGuardCondition *condition, REDAWorker *worker)
{
    if (!PRESCondition_detach(condition, worker)) return 0;
    JIXOsapiHeap_freeStructure(condition);
    return 1;
}

/* ---- Status conditions -------------------------------------------------- */

int PRESStatusCondition_initialize(PRESStatusCondition *condition,
                                   REDAExclusiveArea *exclusiveArea, REDAWorker *worker)
{
    PRESCondition_initialize(&condition->base, nullptr, 0, exclusiveArea);
    condition->enabledStatuses = 0;
    condition->changedStatuses = 0;
    return PRESStatusCondition_set_enabled_statuses(condition, PRES_STATUS_MASK_DEFAULT_ENABLED, 0,
                                                    worker);
}

int PRESStatusCondition_finalize(PRESStatusCondition *condition, REDAWorker *worker)
{
    return PRESCondition_detach(&condition->base, worker);
}

void PRESStatusCondition_setUserObject(PRESStatusCondition *condition, void *userObject)
{
    PRESCondition_setUserObject(&condition->base, userObject);
}

int PRESStatusCondition_set_enabled_statuses(PRESStatusCondition *condition,
                                             PRESStatusMask enabledMask,
                                             PRESStatusMask currentChanges, REDAWorker *worker)
{
    if (!enter(&condition->base, worker, __func__)) return PRES_RETCODE_ERROR;
    const PRESStatusMask before = condition->enabledStatuses;
    condition->enabledStatuses = enabledMask;
    const PRESStatusMask disabledNow = currentChanges & before & ~enabledMask;
    const PRESStatusMask enabledNow = currentChanges & enabledMask & ~before;
    if (disabledNow != 0) PRESStatusCondition_reset_trigger(condition, disabledNow, worker);
    if (enabledNow != 0) PRESStatusCondition_trigger(condition, enabledNow, 0, worker);
    return leave(&condition->base, worker, __func__) ? PRES_RETCODE_OK : PRES_RETCODE_ERROR;
}

PRESStatusMask PRESStatusCondition_get_enabled_statuses(const PRESStatusCondition *condition,
                                                        REDAWorker *)
{
    return condition->enabledStatuses;
}

void PRESStatusCondition_trigger(PRESStatusCondition *condition, PRESStatusMask statusBits,
                                 int pulse, REDAWorker *worker)
{
    if ((statusBits & condition->enabledStatuses) == 0) return;
    if (pulse) {
        statusCommand(condition, PRES_CONDITION_TRIGGER_PULSE, worker);
        return;
    }
    statusCommand(condition, PRES_CONDITION_TRIGGER_SET, worker);
    condition->changedStatuses |= statusBits;
}

void PRESStatusCondition_reset_trigger(PRESStatusCondition *condition, PRESStatusMask statusBits,
                                       REDAWorker *worker)
{
    condition->changedStatuses &= ~statusBits;
    if (condition->changedStatuses == 0) {
        statusCommand(condition, PRES_CONDITION_TRIGGER_CLEAR, worker);
    }
}
