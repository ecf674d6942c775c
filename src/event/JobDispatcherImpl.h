/* Internal steps shared by the job dispatcher's source files
 * (JobDispatcher.cpp, JobDispatcherTokenBucket.cpp, JobDispatcherJob.cpp).
 * Layer: event. Threads: each ...EA function names the mutexes it needs. */
#ifndef EVENT_JOBDISPATCHERIMPL_H
#define EVENT_JOBDISPATCHERIMPL_H

#include "event/JobDispatcher.h"

#include "event/EventLog.h"

#include <cstdint>

constexpr int JIX_EVENT_DSP_SUBMODULE = JIX_EVENT_SUBMODULE_MASK_JOB_DISPATCHER;

/* Takes mutex; on failure logs "!%s\n" with "entering <what> EA" under
 * context. Returns: 1, or 0. */
int JIXEventJobDispatcher_enter(JIXOsapiSemaphore *mutex, const char *what,
                                const char *context);
/* Gives mutex; on failure logs "!give mutex\n" under context. */
void JIXEventJobDispatcher_leave(JIXOsapiSemaphore *mutex, const char *context);

#define JIX_DSP_ENTER(MUTEX, WHAT) JIXEventJobDispatcher_enter((MUTEX), (WHAT), __func__)
#define JIX_DSP_LEAVE(MUTEX) JIXEventJobDispatcher_leave((MUTEX), __func__)

/* Returns: v held to [low, JIX_EVENT_JOB_DISPATCHER_COUNT_MAX]. */
inline int32_t JIXEventJobDispatcher_clampCount(int64_t v, int64_t low)
{
    if (v < low) return static_cast<int32_t>(low);
    if (v > JIX_EVENT_JOB_DISPATCHER_COUNT_MAX) {
        return JIX_EVENT_JOB_DISPATCHER_COUNT_MAX;
    }
    return static_cast<int32_t>(v);
}

inline int32_t JIXEventJobDispatcher_getState(const JIXEventJobDispatcher *d)
{
    return __atomic_load_n(&d->state, __ATOMIC_ACQUIRE);
}

inline void JIXEventJobDispatcher_setState(JIXEventJobDispatcher *d,
                                           int32_t state)
{
    __atomic_store_n(&d->state, state, __ATOMIC_RELEASE);
}

inline void JIXEventJobDispatcherAgent_setResort(JIXEventJobDispatcherAgent *a,
                                                 int32_t value)
{
    __atomic_store_n(&a->resortFlag, value, __ATOMIC_RELAXED);
}

inline int32_t JIXEventJobDispatcherAgent_getResort(
    const JIXEventJobDispatcherAgent *a)
{
    return __atomic_load_n(&a->resortFlag, __ATOMIC_RELAXED);
}

/* Unlinks agent from its thread's ready list when it is queued there.
 * Requires: the thread mutex. */
void JIXEventJobDispatcher_unqueueAgentEA(JIXEventJobDispatcherAgent *agent);

/* Re-sorts the bucket's agents whose re-sort flag is set (every agent when
 * force). Requires: the bucket mutex. */
void JIXEventJobDispatcher_updateAgentPriorities(
    JIXEventJobDispatcher *dispatcher, JIXEventJobDispatcherTokenBucket *bucket,
    int force, REDAWorker *worker);
/* Hands the bucket's tokens to its agents and queues them on their threads.
 * Requires: the bucket mutex. */
void JIXEventJobDispatcher_distributeTokens(
    JIXEventJobDispatcher *dispatcher, JIXEventJobDispatcherTokenBucket *bucket,
    REDAWorker *worker);
/* Destroys a bucket without agents: a passive one (or any, when immediate)
 * is unlinked and freed at once, another freed by its next token event.
 * Returns: 1, or 0 (warning). Requires: the dispatcher mutex. */
int JIXEventJobDispatcher_destroyTokenBucket(
    JIXEventJobDispatcher *dispatcher, JIXEventJobDispatcherTokenBucket *bucket,
    int immediate, REDAWorker *worker);

/* Removes a scheduled job from its agent's list and returns it to the pool;
 * sets the agent's re-sort flag when it was the first.
 * Returns: 1, or 0 (logged) when it was not in the list.
 * Requires: the agent's thread mutex and the group mutex. */
int JIXEventJobDispatcher_removeScheduledJobEA(
    JIXEventJobDispatcher *dispatcher, JIXEventJobDispatcherScheduledJob *job,
    const char *context);
/* Removes the agent's scheduled jobs of group (or of definedJob; or all
 * when both are NULL): each lowers its defined job's scheduled count and the
 * agent's bytes needed; abort marks the defined jobs aborted; destroyDone
 * destroys a finalized defined job left with no scheduling. An agent left
 * without jobs leaves its thread's ready list and gives its granted budget
 * back (its whole tokens to the bucket's returned tokens).
 * Requires: the agent's thread mutex and the group mutex. */
void JIXEventJobDispatcher_removeAgentJobsEA(
    JIXEventJobDispatcher *dispatcher, JIXEventJobDispatcherAgent *agent,
    const JIXEventJobDispatcherGroup *group,
    const JIXEventJobDispatcherDefinedJob *definedJob, int abort,
    int destroyDone, REDAWorker *worker);
/* Recomputes the agent's bytes needed and removes its finished jobs,
 * destroying finalized defined jobs whose last scheduling ended.
 * Requires: the agent's thread mutex and the group mutex. */
void JIXEventJobDispatcher_findFinishedJobs(JIXEventJobDispatcher *dispatcher,
                                            JIXEventJobDispatcherAgent *agent,
                                            REDAWorker *worker);
/* Destroys a finalized defined job without schedulings, notifying its
 * group and giving its semaphore counts back.
 * Returns: 1, or 0 (logged) when it still runs. Requires: the group mutex. */
int JIXEventJobDispatcher_destroyJob(JIXEventJobDispatcher *dispatcher,
                                     JIXEventJobDispatcherDefinedJob *job,
                                     REDAWorker *worker);
/* Destroys a group: its schedulings abort, its jobs are destroyed.
 * Returns: 1, or 0 (logged). Requires: the dispatcher mutex. */
int JIXEventJobDispatcher_destroyGroup(JIXEventJobDispatcher *dispatcher,
                                       JIXEventJobDispatcherGroup *group,
                                       REDAWorker *worker);

#endif
