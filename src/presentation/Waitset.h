/* Waitset: lets one thread at a time block until a condition attached to
 * the wait set (Condition.h) triggers, or a timeout passes, and then list
 * the conditions that fired. The wait set counts trigger events and can
 * hold its waiter back until a number of events has come (the maximum event
 * count) or a delay has passed since the first (the maximum event delay).
 * Layer: presentation. Threads: any thread attaches, detaches and triggers;
 * one thread at a time waits (a second gets PRES_RETCODE_ALREADY_WAITING).
 * Every field is guarded by the wait set's area; the waiting flag, the fired
 * count and the maximum event count are atomic words as well, for the reads
 * made outside it.
 * Lock order: a condition's area before the wait set's area, in attach,
 * detach, deletion and every trigger; wait, the iterators, masking and the
 * wake-up options enter only the wait set's area. Between a successful
 * PRESWaitSet_wait and PRESWaitSet_end_wait the waiter holds that area.
 * Ownership: the wait set owns its semaphore, clock and nodes; not its area
 * nor the conditions.
 *
 * Typical wait:
 *     if (PRESWaitSet_wait(ws, &timeout, worker) == PRES_RETCODE_OK) {
 *         PRESWaitSet_start_conditions_iterator(ws, 1, worker);
 *         while ((object = PRESWaitSet_get_next_condition(ws, 1, worker)) != NULL) ...
 *         PRESWaitSet_end_conditions_iterator(ws, worker);
 *         PRESWaitSet_end_wait(ws, worker);
 *     } */
#ifndef PRESENTATION_WAITSET_H
#define PRESENTATION_WAITSET_H

#include "presentation/Condition.h"

#include "datastruct/InlineList.h"
#include "datastruct/Worker.h"
#include "platform/Clock.h"
#include "platform/NtpTime.h"
#include "platform/Semaphore.h"

#include <cstdint>

/* One attachment of a condition, in the wait set's list. */
struct PRESWaitSetConditionNode {
    REDAInlineListNode node;  /* first: the link in conditionList */
    PRESCondition *condition; /* not owned */
    int32_t trueFlag;         /* the trigger value as last learned */
    int32_t firedFlag;        /* triggered (or true at the start) in this wait */
    int32_t enabledFlag;      /* 0 while masked */
};

/* Laid out here for the tests; callers use the functions. Guarded by
 * exclusiveArea unless a field says otherwise. */
struct PRESWaitSet {
    JIXOsapiSemaphore *semaphore;     /* binary; the waiter blocks on it (owned) */
    REDAInlineList conditionList;     /* PRESWaitSetConditionNode, newest first */
    int32_t trueCount;                /* nodes whose trueFlag is set */
    int32_t firedCount;               /* fired marks of this wait; atomic */
    int32_t waiting;                  /* 1 during a wait; taken by compare-and-swap */
    int32_t usable;                   /* 1 until deletion starts */
    int32_t waiterBlocked;            /* 1 while the waiter blocks, not yet given */
    REDAExclusiveArea *exclusiveArea; /* "WaitSet EA", not owned */
    REDAInlineListNode *cursor;       /* next node the iterator returns */
    int32_t maxEventCount;            /* atomic; read at every trigger event */
    JIXNtpTime maxEventDelay;         /* read when a wait starts */
    int32_t eventCount;               /* events counted in this wait */
    JIXNtpTime waitEventDelay;        /* this wait's delay (zero: wake at once) */
    JIXClock *clock;                  /* monotonic, for the sliced wait (owned) */
    int32_t pendingGives;             /* atomic: wake-ups decided, not yet given */
};

/* Creates a wait set in exclusiveArea (not owned; level above every
 * condition area). maxEventDelay is copied only when maxEventCount > 0
 * (else the delay is zero); NULL stands for zero.
 * Returns: the wait set, or NULL (logged).
 * Ownership: the caller's; free with PRESWaitSet_delete. */
PRESWaitSet *PRESWaitSet_new_ex(int maxEventCount, const JIXNtpTime *maxEventDelay,
                                REDAExclusiveArea *exclusiveArea, REDAWorker *worker);
/* PRESWaitSet_new_ex(0, NULL, exclusiveArea, worker). */
PRESWaitSet *PRESWaitSet_new(REDAExclusiveArea *exclusiveArea, REDAWorker *worker);
/* Detaches every condition and frees the wait set. Refused during a wait
 * and once deletion has started.
 * Requires: every attached condition stays in memory until this returns.
 * Returns: 1, or 0 (the wait set stays, or on an area failure, is partly
 * detached and unusable). */
int PRESWaitSet_delete(PRESWaitSet *waitSet, REDAWorker *worker);

/* Attaches condition (both sides); a condition that is true wakes a wait in
 * progress. Attaching twice makes two attachments.
 * Returns: PRES_RETCODE_OK; PRES_RETCODE_NOT_ENABLED when the wait set is
 * being deleted; PRES_RETCODE_OUT_OF_RESOURCES (nothing attached);
 * PRES_RETCODE_ERROR on an area failure. */
int PRESWaitSet_attach_condition(PRESWaitSet *waitSet, PRESCondition *condition,
                                 REDAWorker *worker);
/* Detaches one attachment of condition (both sides).
 * Returns: PRES_RETCODE_OK; PRES_RETCODE_NOT_ENABLED; PRES_RETCODE_NOT_ATTACHED
 * (warned); PRES_RETCODE_ERROR. */
int PRESWaitSet_detach_condition(PRESWaitSet *waitSet, PRESCondition *condition,
                                 REDAWorker *worker);
/* The wait set's halves of attach and detach.
 * Requires: the condition's area held.
 * Returns: as attach and detach. */
int PRESWaitSet_add_condition(PRESWaitSet *waitSet, PRESCondition *condition, REDAWorker *worker);
int PRESWaitSet_remove_condition(PRESWaitSet *waitSet, PRESCondition *condition,
                                 REDAWorker *worker);
/* Counts a trigger event of condition (command: clear, set, pulse; changed:
 * whether its value changed) and wakes the waiter once the event count
 * reaches the maximum event count (or at the first event when this wait's
 * delay is zero); a clear is no event.
 * Requires: the condition's area held. */
void PRESWaitSet_trigger_actionI(PRESWaitSet *waitSet, PRESCondition *condition, int command,
                                 int changed, REDAWorker *worker);
/* PRESWaitSet_trigger_actionI, except that a wake-up it decides is left to
 * the caller, who gives it with PRESWaitSet_give_deferredI once it has left
 * the condition's area (so the woken waiter finds neither area held).
 * Requires: the condition's area held.
 * Returns: 1 when the caller must call PRESWaitSet_give_deferredI. */
int PRESWaitSet_trigger_action_deferI(PRESWaitSet *waitSet, PRESCondition *condition,
                                      int command, int changed, REDAWorker *worker);
/* Gives a wake-up PRESWaitSet_trigger_action_deferI decided. The wait set
 * stays in memory until it is given: deletion waits for it. */
void PRESWaitSet_give_deferredI(PRESWaitSet *waitSet);

/* Waits until an attached, enabled condition is true or fires, or timeout
 * (NULL or seconds 0x7FFFFFFF: infinite) passes. With a maximum event count
 * above 1 and a non-zero delay it wakes in slices of the delay, on the
 * monotonic clock, and returns at the end of the slice in which the first
 * event came unless enough events come sooner.
 * Returns: PRES_RETCODE_OK with the wait set's area held and the wait still
 * in progress (list the fired conditions, then PRESWaitSet_end_wait);
 * PRES_RETCODE_TIMEOUT; PRES_RETCODE_ALREADY_WAITING (another thread waits;
 * its wait goes on); PRES_RETCODE_NOT_ENABLED; PRES_RETCODE_ERROR. */
int PRESWaitSet_wait(PRESWaitSet *waitSet, const JIXNtpTime *timeout, REDAWorker *worker);
/* Ends a successful wait: clears the waiting flag and leaves the area. */
void PRESWaitSet_end_wait(PRESWaitSet *waitSet, REDAWorker *worker);

/* Enters the area (re-entrant after a successful wait) and starts listing
 * conditions: only the fired and enabled ones of this wait (onlyFired 1) or
 * every attached one.
 * Returns: the fired count (which may exceed what is listed when fired
 * conditions are masked) or the number of attachments; 0 (logged) when the
 * area cannot be entered. */
int PRESWaitSet_start_conditions_iterator(PRESWaitSet *waitSet, int onlyFired,
                                          REDAWorker *worker);
/* Returns: the user object of the next condition, or NULL at the end.
 * Requires: inside start_/end_conditions_iterator. */
void *PRESWaitSet_get_next_condition(PRESWaitSet *waitSet, int onlyFired, REDAWorker *worker);
/* Ends the listing and leaves the area; NULL does nothing. */
void PRESWaitSet_end_conditions_iterator(PRESWaitSet *waitSet, REDAWorker *worker);

/* Masks (enabled 0) or unmasks the first attachment of condition; unmasking
 * a true condition counts as setting it (it fires and may wake the waiter).
 * Returns: PRES_RETCODE_OK, or PRES_RETCODE_ERROR (logged). */
int PRESWaitSet_mask_condition(PRESWaitSet *waitSet, PRESCondition *condition, int enabled,
                               REDAWorker *worker);

/* Reads or writes the wake-up options, unchecked. A new maximum event
 * count applies at the next trigger event, a new delay at the next wait.
 * Returns: PRES_RETCODE_OK, or PRES_RETCODE_ERROR (logged). */
int PRESWaitSet_getWakeupOptions(PRESWaitSet *waitSet, int *maxEventCount,
                                 JIXNtpTime *maxEventDelay, REDAWorker *worker);
int PRESWaitSet_setWakeupOptions(PRESWaitSet *waitSet, int maxEventCount,
                                 const JIXNtpTime *maxEventDelay, REDAWorker *worker);

/* Takes the semaphore for at most timeout.
 * Returns: PRES_RETCODE_OK, PRES_RETCODE_TIMEOUT or PRES_RETCODE_ERROR. */
int PRESWaitSet_binary_sem_take(PRESWaitSet *waitSet, const JIXNtpTime *timeout);
/* Gives the semaphore. Returns: PRES_RETCODE_OK or PRES_RETCODE_ERROR. */
int PRESWaitSet_binary_sem_give(PRESWaitSet *waitSet);

#endif
