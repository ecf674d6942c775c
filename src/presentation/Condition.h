/* Condition: the presentation layer's conditions. A PRESCondition is a
 * trigger value guarded by its owner's exclusive area, with the list of the
 * wait sets (Waitset.h) it is attached to; every change goes through
 * PRESCondition_set_trigger_valueI, which tells each attached wait set,
 * newest attachment first. A PRESGuardCondition is a bare condition the
 * application sets and clears; a PRESStatusCondition adds the enabled and
 * changed status masks of an entity (participant, topic, group, endpoint)
 * and is embedded in the entity's record.
 * Layer: presentation. Threads: the trigger value and the wait-set list
 * change inside the condition's area; the status masks change with that
 * area already held by the caller (it is the owner's record area). The
 * trigger value is an atomic word, so the plain readers need no lock.
 * Lock order: the condition's area, then each attached wait set's area.
 * Ownership: a condition never owns its area or its user object; its
 * wait-set nodes are its own (heap, freed when the attachment ends). */
#ifndef PRESENTATION_CONDITION_H
#define PRESENTATION_CONDITION_H

#include "datastruct/InlineList.h"
#include "datastruct/Worker.h"

#include <cstdint>

struct PRESWaitSet;

/* Submodule bit of the messages of conditions and wait sets. */
constexpr int PRES_SUBMODULE_MASK_CONDITION = 0x0080;

/* Status bits shared by status conditions and listeners. */
typedef uint32_t PRESStatusMask;
constexpr PRESStatusMask PRES_STATUS_INCONSISTENT_TOPIC = 0x1;
constexpr PRESStatusMask PRES_STATUS_SAMPLE_LOST = 0x2;
constexpr PRESStatusMask PRES_STATUS_DATA_ON_READERS = 0x4;
constexpr PRESStatusMask PRES_STATUS_SAMPLE_REJECTED = 0x8;
constexpr PRESStatusMask PRES_STATUS_LIVELINESS_CHANGED = 0x10;
constexpr PRESStatusMask PRES_STATUS_REQUESTED_DEADLINE_MISSED = 0x20;
constexpr PRESStatusMask PRES_STATUS_REQUESTED_INCOMPATIBLE_QOS = 0x40;
constexpr PRESStatusMask PRES_STATUS_DATA_AVAILABLE = 0x80;
constexpr PRESStatusMask PRES_STATUS_LIVELINESS_LOST = 0x100;
constexpr PRESStatusMask PRES_STATUS_OFFERED_DEADLINE_MISSED = 0x200;
constexpr PRESStatusMask PRES_STATUS_OFFERED_INCOMPATIBLE_QOS = 0x400;
constexpr PRESStatusMask PRES_STATUS_RELIABLE_READER_ACTIVITY_CHANGED = 0x800;
constexpr PRESStatusMask PRES_STATUS_PUBLICATION_MATCHED = 0x2000;
constexpr PRESStatusMask PRES_STATUS_SUBSCRIPTION_MATCHED = 0x4000;
constexpr PRESStatusMask PRES_STATUS_RELIABLE_WRITER_CACHE_CHANGED = 0x8000;
constexpr PRESStatusMask PRES_STATUS_DESTINATION_UNREACHABLE = 0x10000;
constexpr PRESStatusMask PRES_STATUS_SAMPLE_REMOVED = 0x20000;
constexpr PRESStatusMask PRES_STATUS_INSTANCE_REPLACED = 0x40000;
constexpr PRESStatusMask PRES_STATUS_APPLICATION_ACKNOWLEDGMENT = 0x80000;
constexpr PRESStatusMask PRES_STATUS_SERVICE_REQUEST_ACCEPTED = 0x100000;
/* Every defined status but destination unreachable. */
constexpr PRESStatusMask PRES_STATUS_MASK_DEFAULT_ENABLED = 0x1EEFFF;

/* Trigger commands of PRESCondition_set_trigger_valueI. */
constexpr int PRES_CONDITION_TRIGGER_CLEAR = 0;
constexpr int PRES_CONDITION_TRIGGER_SET = 1;
constexpr int PRES_CONDITION_TRIGGER_PULSE = 2; /* wakes, value unchanged */

/* A condition, laid out by its owner. Guarded by exclusiveArea. */
struct PRESCondition {
    int32_t triggerValue;             /* 0 or 1; atomic, written in the area */
    int32_t isIndexCondition;         /* 1 for a reader index's condition */
    REDAInlineList waitSetList;       /* PRESConditionWaitSetNode, newest first */
    REDAExclusiveArea *exclusiveArea; /* the owner's area, not owned */
    void *userObject;                 /* not owned */
};

/* One attachment of a condition to a wait set, in the condition's list. */
struct PRESConditionWaitSetNode {
    REDAInlineListNode node; /* first: the link in waitSetList */
    PRESWaitSet *waitSet;    /* not owned */
};

/* A guard condition is a bare condition on the heap. */
typedef PRESCondition PRESGuardCondition;

struct PRESStatusCondition {
    PRESCondition base;
    PRESStatusMask enabledStatuses; /* statuses that may raise the trigger */
    PRESStatusMask changedStatuses; /* raised since last reset */
};

/* ---- Conditions --------------------------------------------------------- */

/* Sets the five fields (trigger false, no wait set). Cannot fail. */
void PRESCondition_initialize(PRESCondition *condition, void *userObject, int indexConditionFlag,
                              REDAExclusiveArea *exclusiveArea);
/* Plain reads and writes, no lock (the trigger value is read atomically). */
int PRESCondition_get_trigger_value(const PRESCondition *condition, REDAWorker *worker);
int PRESCondition_is_index_condition(const PRESCondition *condition);
int PRESCondition_get_waitlist_size(const PRESCondition *condition);
void *PRESCondition_get_user_object(const PRESCondition *condition, REDAWorker *worker);
void PRESCondition_setUserObject(PRESCondition *condition, void *userObject);

/* Applies command (clear, set, pulse) inside the condition's area and tells
 * every attached wait set, newest attachment first, whether the value
 * changed or not.
 * Returns: 1, or 0 (logged) when the area cannot be entered or left. */
int PRESCondition_set_trigger_valueI(PRESCondition *condition, int command, REDAWorker *worker);

/* Enter (start_) and leave (end_) the condition's area around
 * PRESCondition_add_waitset and PRESCondition_remove_waitset.
 * Returns: PRES_RETCODE_OK, or PRES_RETCODE_ERROR (logged). */
int PRESCondition_start_add_waitset(PRESCondition *condition, PRESWaitSet *waitSet,
                                    REDAWorker *worker);
int PRESCondition_end_add_waitset(PRESCondition *condition, PRESWaitSet *waitSet,
                                  REDAWorker *worker);
int PRESCondition_start_remove_waitset(PRESCondition *condition, PRESWaitSet *waitSet,
                                       REDAWorker *worker);
int PRESCondition_end_remove_waitset(PRESCondition *condition, PRESWaitSet *waitSet,
                                     REDAWorker *worker);
/* Links a new node naming waitSet at the front of the condition's list; a
 * second attachment to the same wait set makes a second node.
 * Requires: the condition's area held.
 * Returns: PRES_RETCODE_OK, or PRES_RETCODE_OUT_OF_RESOURCES (logged). */
int PRESCondition_add_waitset(PRESCondition *condition, PRESWaitSet *waitSet, REDAWorker *worker);
/* Unlinks and frees the first node naming waitSet.
 * Requires: the condition's area held.
 * Returns: PRES_RETCODE_OK, or PRES_RETCODE_NOT_ATTACHED (warning "waitset
 * no condition") when no node names it. */
int PRESCondition_remove_waitset(PRESCondition *condition, PRESWaitSet *waitSet,
                                 REDAWorker *worker);
/* Detaches the condition from every wait set it is attached to; afterwards
 * no wait set refers to it. Every owner calls it before the condition's
 * memory goes. Returns: 1, or 0 (logged) on an area failure. */
int PRESCondition_detach(PRESCondition *condition, REDAWorker *worker);

/* ---- Guard conditions --------------------------------------------------- */

/* Allocates a guard condition (false) in exclusiveArea (not owned).
 * Returns: it, or NULL (logged) when memory runs out.
 * Ownership: the caller's; free with PRESGuardCondition_delete. */
PRESGuardCondition *PRESGuardCondition_new(void *userObject, REDAExclusiveArea *exclusiveArea,
                                           REDAWorker *worker);
/* Sets (value non-zero) or clears the trigger. Returns: 1, or 0. */
int PRESGuardCondition_set_trigger_value(PRESGuardCondition *condition, int value,
                                         REDAWorker *worker);
/* Detaches and frees the condition. Returns: 1, or 0 when the detach
 * failed (nothing freed). */
int PRESGuardCondition_delete(PRESGuardCondition *condition, REDAWorker *worker);

/* ---- Status conditions -------------------------------------------------- */

/* Prepares an entity's status condition in exclusiveArea with the default
 * enabled statuses. Returns: PRES_RETCODE_OK, or PRES_RETCODE_ERROR. */
int PRESStatusCondition_initialize(PRESStatusCondition *condition,
                                   REDAExclusiveArea *exclusiveArea, REDAWorker *worker);
/* Detaches the condition when its entity goes. Returns: 1, or 0. */
int PRESStatusCondition_finalize(PRESStatusCondition *condition, REDAWorker *worker);
void PRESStatusCondition_setUserObject(PRESStatusCondition *condition, void *userObject);
/* Sets the enabled statuses; of currentChanges (the owner's statuses whose
 * change flag is up) those that become disabled are reset, those that
 * become enabled are raised.
 * Returns: PRES_RETCODE_OK, or PRES_RETCODE_ERROR (logged) on an area failure. */
int PRESStatusCondition_set_enabled_statuses(PRESStatusCondition *condition,
                                             PRESStatusMask enabledMask,
                                             PRESStatusMask currentChanges, REDAWorker *worker);
PRESStatusMask PRESStatusCondition_get_enabled_statuses(const PRESStatusCondition *condition,
                                                        REDAWorker *worker);
/* Raises statusBits (ignored unless one is enabled): pulse 0 sets the
 * trigger and records all the bits as changed, pulse 1 only wakes wait sets.
 * Requires: the condition's area held. */
void PRESStatusCondition_trigger(PRESStatusCondition *condition, PRESStatusMask statusBits,
                                 int pulse, REDAWorker *worker);
/* Clears statusBits; the trigger is cleared whenever none remains.
 * Requires: the condition's area held. */
void PRESStatusCondition_reset_trigger(PRESStatusCondition *condition, PRESStatusMask statusBits,
                                       REDAWorker *worker);

#endif
