/* Condition: the presentation layer's conditions. A PRESCondition is a
 * trigger value guarded by its owner's exclusive area; a PRESStatusCondition
 * adds the enabled and changed status masks of an entity (participant,
 * topic, group, endpoint) and is embedded in the entity's record. Wait sets
 * attach through the condition's wait-set list; until they exist the list
 * stays empty and a trigger only changes the value.
 * Layer: presentation. Threads: the trigger value and the wait-set list
 * change inside the condition's area; the status masks change with that
 * area already held by the caller (it is the owner's record area). */
#ifndef PRESENTATION_CONDITION_H
#define PRESENTATION_CONDITION_H

#include "datastruct/InlineList.h"
#include "datastruct/Worker.h"

#include <cstdint>

/* Status bits shared by status conditions and listeners. */
typedef uint32_t PRESStatusMask;
constexpr PRESStatusMask PRES_STATUS_INCONSISTENT_TOPIC = 0x1;
constexpr PRESStatusMask PRES_STATUS_DESTINATION_UNREACHABLE = 0x10000;
/* Every defined status but destination unreachable. */
constexpr PRESStatusMask PRES_STATUS_MASK_DEFAULT_ENABLED = 0x1EEFFF;

/* Trigger commands of PRESCondition_set_trigger_valueI. */
constexpr int PRES_CONDITION_TRIGGER_CLEAR = 0;
constexpr int PRES_CONDITION_TRIGGER_SET = 1;
constexpr int PRES_CONDITION_TRIGGER_PULSE = 2;

/* A condition, laid out by its owner. */
struct PRESCondition {
    int32_t triggerValue;             /* 0 or 1 */
    int32_t isIndexCondition;         /* 1 for a reader index's condition */
    REDAInlineList waitSetList;       /* attachments to wait sets */
    REDAExclusiveArea *exclusiveArea; /* the owner's area, not owned */
    void *userObject;                 /* not owned */
};

struct PRESStatusCondition {
    PRESCondition base;
    PRESStatusMask enabledStatuses;
    PRESStatusMask changedStatuses;
};

/* Sets the five fields (trigger false, no wait set). Cannot fail. */
void PRESCondition_initialize(PRESCondition *condition, void *userObject, int indexConditionFlag,
                              REDAExclusiveArea *exclusiveArea);
int PRESCondition_get_trigger_value(const PRESCondition *condition, REDAWorker *worker);
/* Applies command (clear, set, pulse) inside the condition's area.
 * Returns: 1, or 0 (logged) when the area cannot be entered or left. */
int PRESCondition_set_trigger_valueI(PRESCondition *condition, int command, REDAWorker *worker);
/* Detaches the condition from every wait set. Returns: 1, or 0. */
int PRESCondition_detach(PRESCondition *condition, REDAWorker *worker);

/* Prepares an entity's status condition in exclusiveArea with the default
 * enabled statuses. Returns: PRES_RETCODE_OK. */
int PRESStatusCondition_initialize(PRESStatusCondition *condition,
                                   REDAExclusiveArea *exclusiveArea, REDAWorker *worker);
/* Releases the condition when its entity goes. Returns: 1, or 0. */
int PRESStatusCondition_finalize(PRESStatusCondition *condition, REDAWorker *worker);
/* Sets the enabled statuses; the trigger follows currentChanges & mask.
 * Returns: PRES_RETCODE_OK, or PRES_RETCODE_ERROR when the trigger failed. */
int PRESStatusCondition_set_enabled_statuses(PRESStatusCondition *condition,
                                             PRESStatusMask enabledMask,
                                             PRESStatusMask currentChanges, REDAWorker *worker);
PRESStatusMask PRESStatusCondition_get_enabled_statuses(const PRESStatusCondition *condition,
                                                        REDAWorker *worker);
/* Raises statusBits (ignored unless one is enabled): pulse 0 sets the
 * trigger and records the bits as changed, pulse 1 only wakes wait sets.
 * Requires: the condition's area held. */
void PRESStatusCondition_trigger(PRESStatusCondition *condition, PRESStatusMask statusBits,
                                 int pulse, REDAWorker *worker);
/* Clears statusBits; the trigger falls when none remains.
 * Requires: the condition's area held. */
void PRESStatusCondition_reset_trigger(PRESStatusCondition *condition, PRESStatusMask statusBits,
                                       REDAWorker *worker);

#endif
