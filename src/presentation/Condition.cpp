/* Condition: trigger values and status masks.
 *
 * Design notes
 * 1. The trigger value and the wait-set list change only inside the
 *    condition's area; the status masks change with that area held by the
 *    caller (the area is re-entrant for its owner).
 * 2. A status condition's trigger is true exactly while some changed bit
 *    remains after a reset; a trigger of bits none of which is enabled does
 *    nothing at all.
 * 3. Wait sets are not attached yet by any code: the wait-set list stays
 *    empty, so a trigger tells nobody and a detach has nothing to do. */
#include "presentation/Condition.h"

#include "presentation/PresentationLog.h"
#include "presentation/PresentationTypes.h"

#include "platform/Invariant.h"

namespace {

constexpr int SUBMODULE = PRES_SUBMODULE_MASK_COMMON;

bool enter(PRESCondition *condition, REDAWorker *worker)
{
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, condition->exclusiveArea)) {
        PRESLog_log(JIX_LOG_BIT_EXCEPTION, SUBMODULE, &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
        return false;
    }
    return true;
}

bool leave(PRESCondition *condition, REDAWorker *worker)
{
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, condition->exclusiveArea)) {
        PRESLog_log(JIX_LOG_BIT_EXCEPTION, SUBMODULE, &JIX_LOG_SEMAPHORE_GIVE_FAILURE);
        return false;
    }
    return true;
}

}  // namespace

void PRESCondition_initialize(PRESCondition *condition, void *userObject, int indexConditionFlag,
                              REDAExclusiveArea *exclusiveArea)
{
    condition->triggerValue = 0;
    condition->isIndexCondition = indexConditionFlag;
    REDAInlineList_init(&condition->waitSetList);
    condition->exclusiveArea = exclusiveArea;
    condition->userObject = userObject;
}

int PRESCondition_get_trigger_value(const PRESCondition *condition, REDAWorker *)
{
    return condition->triggerValue;
}

int PRESCondition_set_trigger_valueI(PRESCondition *condition, int command, REDAWorker *worker)
{
    if (!enter(condition, worker)) return 0;
    if (command == PRES_CONDITION_TRIGGER_SET) {
        condition->triggerValue = 1;
    } else if (command == PRES_CONDITION_TRIGGER_CLEAR) {
        condition->triggerValue = 0;
    }
    /* No wait set can be attached yet (note 3). */
    JIX_INVARIANT(REDAInlineList_getSize(&condition->waitSetList) == 0);
    return leave(condition, worker) ? 1 : 0;
}

int PRESCondition_detach(PRESCondition *condition, REDAWorker *worker)
{
    if (!enter(condition, worker)) return 0;
    JIX_INVARIANT(REDAInlineList_getSize(&condition->waitSetList) == 0);
    return leave(condition, worker) ? 1 : 0;
}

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

int PRESStatusCondition_set_enabled_statuses(PRESStatusCondition *condition,
                                             PRESStatusMask enabledMask,
                                             PRESStatusMask currentChanges, REDAWorker *worker)
{
    if (!enter(&condition->base, worker)) return PRES_RETCODE_ERROR;
    const PRESStatusMask before = condition->enabledStatuses;
    condition->enabledStatuses = enabledMask;
    const PRESStatusMask disabledNow = currentChanges & before & ~enabledMask;
    const PRESStatusMask enabledNow = currentChanges & enabledMask & ~before;
    if (disabledNow != 0) PRESStatusCondition_reset_trigger(condition, disabledNow, worker);
    if (enabledNow != 0) PRESStatusCondition_trigger(condition, enabledNow, 0, worker);
    return leave(&condition->base, worker) ? PRES_RETCODE_OK : PRES_RETCODE_ERROR;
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
        PRESCondition_set_trigger_valueI(&condition->base, PRES_CONDITION_TRIGGER_PULSE, worker);
        return;
    }
    PRESCondition_set_trigger_valueI(&condition->base, PRES_CONDITION_TRIGGER_SET, worker);
    condition->changedStatuses |= statusBits;
}

void PRESStatusCondition_reset_trigger(PRESStatusCondition *condition, PRESStatusMask statusBits,
                                       REDAWorker *worker)
{
    condition->changedStatuses &= ~statusBits;
    if (condition->changedStatuses == 0) {
        PRESCondition_set_trigger_valueI(&condition->base, PRES_CONDITION_TRIGGER_CLEAR, worker);
    }
}
