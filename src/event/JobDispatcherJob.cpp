/* Groups and jobs of the job dispatcher: definition with admission (time-out
 * or pruning), scheduling on agents with priorities, finishing and
 * notification.
 *
 * Design notes
 * 1. A defined job holds one count of its group's job semaphore and one of
 *    the dispatcher's jobs count semaphore from admission until it is
 *    destroyed; a pruned job hands its record and both counts to the new
 *    job; a job-compare hit gives the new record and its counts back.
 * 2. Job records, job lists and the two job pools change only under the
 *    group mutex, the last lock of the order; scheduling holds the agent's
 *    bucket and thread mutexes around it, so it never races the agent's
 *    function or a distribution.
 * 3. An agent's jobs run by the job priority compare, else in scheduling
 *    order (64-bit sequence). Scheduling an urgent job of group G moves the
 *    later jobs of G on that agent to its priority, just ahead of it. */
#include "event/JobDispatcherImpl.h"

#include <cstring>

namespace {

constexpr int SUB = JIX_EVENT_DSP_SUBMODULE;

// The cast takes the list node's address as the record's own address, so it holds only while the
// node is the first member of the defined job. Moving that member would make every walk over a
// group's jobs read wrong fields. The two helpers below rely on the same layout for buckets and
// threads.
JIXEventJobDispatcherDefinedJob *jobOf(REDAInlineListNode *node)
{
    return reinterpret_cast<JIXEventJobDispatcherDefinedJob *>(node);
}

JIXEventJobDispatcherTokenBucket *bucketOf(REDAInlineListNode *node)
{
    return reinterpret_cast<JIXEventJobDispatcherTokenBucket *>(node);
}

JIXEventJobDispatcherThread *threadOf(REDAInlineListNode *node)
{
    return reinterpret_cast<JIXEventJobDispatcherThread *>(node);
}

// Gives the log lines a printable number from an opaque priority: its first four bytes, or -1 when
// there is no priority. A priority whose first integer is -1 therefore logs the same as none.
// memcpy is used because the attribute need not be aligned for an int32_t.
int firstInt(const void *attribute)
{
    if (attribute == nullptr) return -1;
    int32_t value;
    std::memcpy(&value, attribute, sizeof value);
    return value;
}

// Gives back the pair of counts that pruneJobTimeout takes. A NULL semaphore means that limit is
// switched off, so the same tests must guard the takes and the gives or the counts would drift.
void giveJobCounts(JIXEventJobDispatcher *d, JIXEventJobDispatcherGroup *g)
{
    if (g->jobSemaphore != nullptr) JIXOsapiSemaphore_give(g->jobSemaphore);
    if (d->jobsCountSemaphore != nullptr) {
        JIXOsapiSemaphore_give(d->jobsCountSemaphore);
    }
}

/* Admits a job within timeout (NULL: only try) on the two job semaphores.
 * Returns: a defined-job record, or NULL. */
JIXEventJobDispatcherDefinedJob *JIXEventJobDispatcher_pruneJobTimeout(JIXEventJobDispatcher *d,
                                                 JIXEventJobDispatcherGroup *g,
                                                 const JIXNtpTime *timeout)
{
    // The timeout is one budget for both semaphores, not one for each. With a timeout of 5 s and 3
    // s spent waiting for the group's count, the dispatcher's count is waited for at most start +
    // 5 - (start + 3) = 2 s.
    const JIXNtpTime zero = {0, 0};
    const JIXNtpTime wait = timeout != nullptr ? *timeout : zero;
    // A zero, negative or infinite wait needs no deadline, so the clock is read only for a finite
    // positive one. In the other cases the same wait value is passed unchanged to both takes.
    const int finite = !JIXNtpTime_isZeroOrNegative(wait) &&
                       !JIXNtpTime_isInfinite(wait);
    JIXNtpTime start = zero;
    if (finite && !d->clock->getTime(d->clock, &start)) {
        JIXEventLog_exception(SUB, &JIX_LOG_CREATION_FAILURE_s, "could not get time");
        return nullptr;
    }
    if (g->jobSemaphore != nullptr &&
        JIXOsapiSemaphore_take(g->jobSemaphore, &wait) !=
            JIX_OSAPI_SEMAPHORE_STATUS_OK) {
        return nullptr;
    }
    // From here on the group's count is held, so each failure path has to give it back before
    // returning NULL.
    JIXNtpTime left = wait;
    if (finite) {
        JIXNtpTime now;
        if (!d->clock->getTime(d->clock, &now)) {
            if (g->jobSemaphore != nullptr) JIXOsapiSemaphore_give(g->jobSemaphore);
            JIXEventLog_exception(SUB, &JIX_LOG_CREATION_FAILURE_s,
                                  "could not get time");
            return nullptr;
        }
        // An infinite clock reading cannot be subtracted from the deadline, so the second take
        // becomes a plain try.
        if (JIXNtpTime_isInfinite(now)) {
            left = zero;
        } else {
            // The saturating addition keeps a very long finite timeout from wrapping into a
            // deadline in the past. A deadline already passed is turned into zero, so the second
            // take still gets one try instead of a negative wait.
            left = JIXNtpTime_subtract(JIXNtpTime_addSaturating(start, wait), now);
            if (JIXNtpTime_isZeroOrNegative(left)) left = zero;
        }
    }
    if (d->jobsCountSemaphore != nullptr &&
        JIXOsapiSemaphore_take(d->jobsCountSemaphore, &left) !=
            JIX_OSAPI_SEMAPHORE_STATUS_OK) {
        if (g->jobSemaphore != nullptr) JIXOsapiSemaphore_give(g->jobSemaphore);
        return nullptr;
    }
    // The semaphores are waited on before the group mutex is taken. Jobs are destroyed, and their
    // counts given back, under that mutex, so waiting while holding it would block the very
    // threads that can end the wait.
    if (!JIX_DSP_ENTER(d->groupMutex, "group")) {
        giveJobCounts(d, g);
        return nullptr;
    }
    JIXEventJobDispatcherDefinedJob *job = static_cast<JIXEventJobDispatcherDefinedJob *>(
        REDAFastBufferPool_getBuffer(d->definedJobPool));
    // Both counts are held but there is no record to carry them, so they go back here. On success
    // they stay taken and belong to the returned record until destroyJob gives them.
    if (job == nullptr) {
        JIXEventLog_exception(SUB, &JIX_LOG_CREATION_FAILURE_s,
                              "defined job get buffer from pool");
        giveJobCounts(d, g);
    }
    JIX_DSP_LEAVE(d->groupMutex);
    return job;
}

/* Releases the bucket and thread mutexes taken by lockEverything, up to
 * (not including) stopBucket / stopThread. */
void releaseLists(JIXEventJobDispatcher *d, REDAInlineListNode *stopBucket,
                  REDAInlineListNode *stopThread, int threadsTaken)
{
    // When a bucket mutex could not be taken no thread mutex is held yet, and a NULL stopThread
    // would mean the whole list, so the flag is needed to skip this walk. With buckets A, B and C
    // and a failure on C, stopBucket is C and only A and B are given.
    if (threadsTaken) {
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&d->threads);
             n != stopThread; n = REDAInlineListNode_getNext(n)) {
            JIX_DSP_LEAVE(threadOf(n)->mutex);
        }
    }
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&d->tokenBuckets);
         n != stopBucket; n = REDAInlineListNode_getNext(n)) {
        JIX_DSP_LEAVE(bucketOf(n)->mutex);
    }
}

/* Admits a job by pruning the group's oldest finalized, unstarted job.
 * Returns: a defined-job record, or NULL. */
JIXEventJobDispatcherDefinedJob *JIXEventJobDispatcher_pruneJobOldestUnstarted(
    JIXEventJobDispatcher *d, JIXEventJobDispatcherGroup *g, REDAWorker *worker)
{
    // A plain try comes first, so nothing is pruned while both limits still have room. When the
    // try fails it has given back whatever it took, and the code below starts with no counts held.
    JIXEventJobDispatcherDefinedJob *job = JIXEventJobDispatcher_pruneJobTimeout(d, g, nullptr);
    if (job != nullptr) return job;
    // The job to prune may be scheduled on agents of different buckets and threads, so all their
    // mutexes are taken, in the order dispatcher, buckets, threads, group. The other functions
    // here take their subset in the same order; changing it in one place could deadlock.
    if (!JIX_DSP_ENTER(d->mutex, "dispatcher")) return nullptr;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&d->tokenBuckets);
         n != nullptr; n = REDAInlineListNode_getNext(n)) {
        if (!JIX_DSP_ENTER(bucketOf(n)->mutex, "bucket")) {
            releaseLists(d, n, nullptr, 0);
            JIX_DSP_LEAVE(d->mutex);
            return nullptr;
        }
    }
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&d->threads);
         n != nullptr; n = REDAInlineListNode_getNext(n)) {
        if (!JIX_DSP_ENTER(threadOf(n)->mutex, "thread")) {
            releaseLists(d, nullptr, n, 1);
            JIX_DSP_LEAVE(d->mutex);
            return nullptr;
        }
    }
    if (!JIX_DSP_ENTER(d->groupMutex, "group")) {
        releaseLists(d, nullptr, nullptr, 1);
        JIX_DSP_LEAVE(d->mutex);
        return nullptr;
    }
    // defineJob appends at the back, so the first match from the front is the oldest. With job 1
    // started, job 2 not yet finalized and jobs 3 and 4 finalized and unstarted, job 3 is chosen.
    // If none matches, the result stays NULL and the caller's definition fails.
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&g->definedJobs);
         n != nullptr; n = REDAInlineListNode_getNext(n)) {
        if (jobOf(n)->finalized && !jobOf(n)->started) {
            job = jobOf(n);
            break;
        }
    }
    if (job != nullptr) {
        for (REDAInlineListNode *bn = REDAInlineList_getFirst(&d->tokenBuckets);
             bn != nullptr; bn = REDAInlineListNode_getNext(bn)) {
            REDASkiplist *agents = bucketOf(bn)->agents;
            for (REDASkiplistNode *an = REDASkiplist_getFirstNode(agents);
                 an != nullptr; an = REDASkiplistNode_getNext(an)) {
                // Passing NULL for the group and this job as the filter leaves the agents' other
                // schedulings alone. destroyDone must be 0: destroying the job here would put its
                // record in the pool and give its counts back while both are about to be handed to
                // the new job.
                JIXEventJobDispatcher_removeAgentJobsEA(
                    d, static_cast<JIXEventJobDispatcherAgent *>(an->userData),
                    nullptr, job, 0, 0, worker);
            }
        }
        // The callback gets the old job's storage, so it has to run before the record is returned,
        // since defineJob then overwrites that storage. It runs with the dispatcher, bucket,
        // thread and group mutexes held.
        if (g->property.notifyMask & JIX_EVENT_JOB_NOTIFY_PRUNED) {
            g->notify(g, g->key, job->storage, JIX_EVENT_JOB_NOTIFY_PRUNED, worker);
        }
        // The record is only unlinked, neither returned to the pool nor stripped of its counts.
        // The new job takes over all three, so the number of admitted jobs stays the same.
        REDAInlineList_removeNodeEA(&g->definedJobs, &job->node);
    }
    JIX_DSP_LEAVE(d->groupMutex);
    releaseLists(d, nullptr, nullptr, 1);
    JIX_DSP_LEAVE(d->mutex);
    return job;
}

/* Moves the jobs of the new job's group after it on its agent to its
 * priority (thread and group mutexes held). */
void reprioritize(JIXEventJobDispatcher *d, JIXEventJobDispatcherScheduledJob *fresh,
                  REDASkiplistNode *freshNode, REDAWorker *worker)
{
    // Only jobs behind the new one are visited, because those ahead already run sooner. Say
    // priority 5 ranks above 3, 2 and 1, and job 9 of G arrives with 5 while job 4 of G has 3, job
    // 5 of H has 2 and job 6 of G has 1. The order 9, 4, 5, 6 becomes 4, 6, 9, 5: at equal
    // priority the lower sequence wins, so moved jobs land before job 9 and the walk does not meet
    // them again.
    JIXEventJobDispatcherAgent *a = fresh->agent;
    REDASkiplistNode *node = REDASkiplistNode_getNext(freshNode);
    while (node != nullptr) {
        // The successor is read first because the current node is deleted below.
        REDASkiplistNode *next = REDASkiplistNode_getNext(node);
        JIXEventJobDispatcherScheduledJob *job =
            static_cast<JIXEventJobDispatcherScheduledJob *>(node->userData);
        if (job->definedJob->group != fresh->definedJob->group) {
            node = next;
            continue;
        }
        // The job has to leave the list before its priority changes. The list finds and orders
        // jobs with a compare that reads the priority, so editing it in place would break the
        // sorting and a later search could miss the job.
        REDASkiplistNode *removed = REDASkiplist_removeNodeEA(a->scheduledJobs, job);
        if (removed == nullptr) {
            JIXEventLog_exception(SUB, &JIX_LOG_ANY_FAILURE_s,
                                  "could not remove re-sorting scheduled job");
            node = next;
            continue;
        }
        REDASkiplist_deleteNode(a->scheduledJobs, removed);
        // The priority bytes are copied into the job's own buffer and the pointer aimed there.
        // Pointing at the new job's buffer would leave a dangling priority once that job finishes
        // and its record returns to the pool. A new job without priority passes on that lack as
        // NULL.
        if (fresh->priority != nullptr) {
            std::memcpy(job->priorityAttribute, fresh->priority,
                        JIX_EVENT_JOB_DISPATCHER_PRIORITY_SIZE);
            job->priority = job->priorityAttribute;
        } else {
            job->priority = nullptr;
        }
        int existed = 0;
        REDASkiplistNode *again =
            REDASkiplist_assertNodeEA(a->scheduledJobs, &existed, job, 0, 0);
        if (again == nullptr || existed) {
            JIXEventLog_exception(SUB, &JIX_LOG_ANY_FAILURE_s,
                                  again == nullptr
                                      ? "re-sorted scheduled job failed assertion"
                                      : "re-sorted scheduled job already exists");
            if (again == nullptr) {
                /* Lost from the list: end it as if its agent had dropped it,
                 * so a finalized job left without schedulings is destroyed
                 * (nothing else would ever end it). */
                JIXEventJobDispatcherDefinedJob *dj = job->definedJob;
                dj->aborted = 1;
                --dj->scheduledCount;
                // The dropped job's unsent bytes leave the agent's demand. The subtraction is done
                // in 64 bits and held at 0, so the count cannot go negative.
                if (job->remainingSize > 0) {
                    a->bytesNeeded = JIXEventJobDispatcher_clampCount(
                        static_cast<int64_t>(a->bytesNeeded) - job->remainingSize, 0);
                }
                REDAFastBufferPool_returnBuffer(d->scheduledJobPool, job);
                if (dj->scheduledCount == 0 && dj->finalized &&
                    !JIXEventJobDispatcher_destroyJob(d, dj, worker)) {
                    JIXEventLog_exception(SUB, &JIX_LOG_ANY_FAILURE_s,
                                          "could not destroy defined job");
                }
            }
        }
        JIXEventLog_periodic(SUB, &JIXEVENT_LOG_JOB_DISPATCHER_REPRIORITIZE_JOB_ppd,
                             static_cast<void *>(a),
                             static_cast<void *>(fresh->definedJob),
                             firstInt(fresh->priority));
        node = next;
    }
}

/* Makes a group with its job semaphore.
 * Returns: it, unlinked, or NULL (logged). Requires: the dispatcher mutex. */
JIXEventJobDispatcherGroup *JIXEventJobDispatcher_createGroup(
    JIXEventJobDispatcher *d, JIXEventJobDispatcher_jobCompareFunction jobCompare,
    JIXEventJobDispatcher_notifyFunction notify, const void *key,
    const JIXEventJobDispatcherGroupProperty *property)
{
    JIXEventJobDispatcherGroup *g;
    g = static_cast<JIXEventJobDispatcherGroup *>(
        REDAFastBufferPool_getBuffer(d->groupPool));
    if (g == nullptr) {
        JIXEventLog_exception(SUB, &JIX_LOG_CREATION_FAILURE_s,
                              "group get buffer from pool");
        return nullptr;
    }
    // Pool buffers are reused, so the old group's contents are cleared first. This also leaves
    // jobSemaphore NULL when maxJobs is -1, which the take and give paths read as no limit for
    // this group.
    std::memset(g, 0, sizeof *g);
    g->property = *property;
    g->referenceCount = 1;
    g->jobCompare = jobCompare;
    g->notify = notify;
    // The key is copied, so the caller's buffer need not outlive the call. KEY_SIZE bytes are read
    // whatever the key's real length, so the buffer must be at least that large.
    if (key != nullptr) std::memcpy(g->key, key, JIX_EVENT_JOB_DISPATCHER_KEY_SIZE);
    if (property->maxJobs != -1) {
        JIXOsapiSemaphoreProperty sp = {0, property->maxJobs};
        g->jobSemaphore = JIXOsapiSemaphore_new(JIX_OSAPI_SEMAPHORE_KIND_COUNTING, &sp);
        if (g->jobSemaphore == nullptr) {
            JIXEventLog_exception(SUB, &JIX_LOG_CREATION_FAILURE_s,
                                  "max jobs count sem");
            REDAFastBufferPool_returnBuffer(d->groupPool, g);
            return nullptr;
        }
    }
    REDAInlineList_init(&g->definedJobs);
    return g;
}

}  // namespace

// Orders an agent's list so that the job to run first sorts lowest. The bucket's compare returns a
// positive rank when its first argument is more urgent, hence the sign is turned round. Equal
// ranks, or a bucket without a compare, fall back to scheduling order.
int JIXEventJobDispatcherAgent_scheduledJobsCompare(const void *jobA,
                                                    const void *jobB)
{
    const JIXEventJobDispatcherScheduledJob *a =
        static_cast<const JIXEventJobDispatcherScheduledJob *>(jobA);
    const JIXEventJobDispatcherScheduledJob *b =
        static_cast<const JIXEventJobDispatcherScheduledJob *>(jobB);
    if (a == b) return 0;
    // The compare is reached through the job's agent, so a job must have its agent, priority and
    // sequence set before it is inserted or searched for. Only jobA's agent is consulted, as both
    // jobs belong to the same agent's list.
    JIXEventJobDispatcher_priorityCompareFunction compare =
        a->agent->bucket->jobPriorityCompare;
    if (compare != nullptr) {
        int32_t rank = compare(a->priority, b->priority);
        if (rank > 0) return -1;
        if (rank < 0) return 1;
    }
    // The high word decides before the low one, so order survives a wrap of the low word: high 1,
    // low 0 sorts after high 0 with its low word at the maximum.
    if (a->sequenceHigh != b->sequenceHigh) {
        return a->sequenceHigh < b->sequenceHigh ? -1 : 1;
    }
    if (a->sequenceLow != b->sequenceLow) {
        return a->sequenceLow < b->sequenceLow ? -1 : 1;
    }
    return 0;
}

/* ------------------------------------------------------------------------
 * Internal steps */

int JIXEventJobDispatcher_destroyJob(JIXEventJobDispatcher *d,
                                     JIXEventJobDispatcherDefinedJob *job,
                                     REDAWorker *worker)
{
    // A job may end only when it is finalized and no agent still has it scheduled. Scheduled
    // records point into this job's storage, so freeing it earlier would leave them with dangling
    // pointers.
    if (job->scheduledCount > 0 || !job->finalized) {
        JIXEventLog_exception(SUB, &JIX_LOG_ANY_FAILURE_s, "definedJob still executing");
        return 0;
    }
    JIXEventJobDispatcherGroup *g = job->group;
    const int32_t mask = g->property.notifyMask;
    // At most one of the two notices is sent: a job with aborted set never reports completion,
    // even when the group did not ask for abort notices. The callback runs before the record is
    // returned because it is given the job's storage, and it runs under the group mutex.
    if (!job->aborted && (mask & JIX_EVENT_JOB_NOTIFY_COMPLETED)) {
        g->notify(g, g->key, job->storage, JIX_EVENT_JOB_NOTIFY_COMPLETED, worker);
    } else if (job->aborted && (mask & JIX_EVENT_JOB_NOTIFY_ABORTED)) {
        g->notify(g, g->key, job->storage, JIX_EVENT_JOB_NOTIFY_ABORTED, worker);
    }
    REDAInlineList_removeNodeEA(&g->definedJobs, &job->node);
    REDAFastBufferPool_returnBuffer(d->definedJobPool, job);
    // A thread waiting for these counts may wake at once, but it needs the group mutex to reach
    // the pool, and the caller still holds it.
    giveJobCounts(d, g);
    // Checked after the unlink, so the last job of a group sends its own notice first and then the
    // emptied one, which carries no storage.
    if (REDAInlineList_getSize(&g->definedJobs) == 0 &&
        (mask & JIX_EVENT_JOB_NOTIFY_EMPTIED)) {
        g->notify(g, g->key, nullptr, JIX_EVENT_JOB_NOTIFY_EMPTIED, worker);
    }
    return 1;
}

int JIXEventJobDispatcher_destroyGroup(JIXEventJobDispatcher *d,
                                       JIXEventJobDispatcherGroup *g,
                                       REDAWorker *worker)
{
    for (REDAInlineListNode *bn = REDAInlineList_getFirst(&d->tokenBuckets);
         bn != nullptr; bn = REDAInlineListNode_getNext(bn)) {
        JIXEventJobDispatcherTokenBucket *b = bucketOf(bn);
        // Here the mutexes are taken and given agent by agent instead of all together. The
        // dispatcher mutex, held by the caller, spans the whole walk.
        if (!JIX_DSP_ENTER(b->mutex, "bucket")) return 0;
        for (REDASkiplistNode *an = REDASkiplist_getFirstNode(b->agents);
             an != nullptr; an = REDASkiplistNode_getNext(an)) {
            JIXEventJobDispatcherAgent *a =
                static_cast<JIXEventJobDispatcherAgent *>(an->userData);
            if (!JIX_DSP_ENTER(a->thread->mutex, "thread")) {
                JIX_DSP_LEAVE(b->mutex);
                return 0;
            }
            if (!JIX_DSP_ENTER(d->groupMutex, "group")) {
                JIX_DSP_LEAVE(a->thread->mutex);
                JIX_DSP_LEAVE(b->mutex);
                return 0;
            }
            // abort is 1, so the jobs dropped here report as aborted when they are destroyed.
            // destroyDone is 0 because the loop below destroys the group's jobs itself, including
            // those that were never scheduled.
            JIXEventJobDispatcher_removeAgentJobsEA(d, a, g, nullptr, 1, 0, worker);
            JIX_DSP_LEAVE(d->groupMutex);
            JIX_DSP_LEAVE(a->thread->mutex);
        }
        JIX_DSP_LEAVE(b->mutex);
    }
    if (!JIX_DSP_ENTER(d->groupMutex, "group")) return 0;
    REDAInlineListNode *n;
    // destroyJob unlinks the job it destroys, so the loop takes the first node afresh each time.
    // finalized is forced because destroyJob refuses a job that its owner has not finalized yet.
    while ((n = REDAInlineList_getFirst(&g->definedJobs)) != nullptr) {
        jobOf(n)->finalized = 1;
        if (!JIXEventJobDispatcher_destroyJob(d, jobOf(n), worker)) {
            JIXEventLog_exception(SUB, &JIX_LOG_ANY_FAILURE_s,
                                  "could not destroy definedJob");
            break;
        }
    }
    JIX_DSP_LEAVE(d->groupMutex);
    // The semaphore goes only after the job loop, since each destroyed job gives a count back to
    // it.
    JIXOsapiSemaphore_delete(g->jobSemaphore);
    g->jobSemaphore = nullptr;
    REDAInlineList_removeNodeEA(&d->groups, &g->node);
    g->referenceCount = 0;
    REDAFastBufferPool_returnBuffer(d->groupPool, g);
    return 1;
}

/* ------------------------------------------------------------------------
 * Groups */

JIXEventJobDispatcherGroup *JIXEventJobDispatcher_assertGroup(
    JIXEventJobDispatcher *d, JIXEventJobDispatcher_jobCompareFunction jobCompare,
    JIXEventJobDispatcher_notifyFunction notify, const void *key,
    const JIXEventJobDispatcherGroupProperty *property, REDAWorker *worker)
{
    (void)worker;
    // A notify mask without a function is refused here because the places that send notices test
    // only the mask before calling notify.
    if (d == nullptr || property == nullptr ||
        (property->notifyMask != 0 && notify == nullptr)) {
        JIXEventLog_exception(SUB, &JIX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    if (!JIX_DSP_ENTER(d->mutex, "dispatcher")) return nullptr;
    JIXEventJobDispatcherGroup *g = nullptr;
    // Sharing needs both a key compare and a key; without either, each call makes a separate
    // group. On a match the caller's jobCompare, notify and property are ignored and the group
    // keeps those it was made with.
    if (d->groupKeyCompare != nullptr && key != nullptr) {
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&d->groups);
             n != nullptr; n = REDAInlineListNode_getNext(n)) {
            JIXEventJobDispatcherGroup *candidate =
                reinterpret_cast<JIXEventJobDispatcherGroup *>(n);
            if (d->groupKeyCompare(candidate->key, key) == 0) {
                g = candidate;
                // Each successful call counts as one reference, so it needs its own removeGroup.
                // Two asserts of one key followed by one remove leave the count at 1 and the group
                // alive.
                ++g->referenceCount;
                JIX_DSP_LEAVE(d->mutex);
                return g;
            }
        }
    }
    g = JIXEventJobDispatcher_createGroup(d, jobCompare, notify, key, property);
    if (g == nullptr) {
        JIX_DSP_LEAVE(d->mutex);
        return nullptr;
    }
    REDAInlineList_addNodeToFrontEA(&d->groups, &g->node);
    JIX_DSP_LEAVE(d->mutex);
    return g;
}

int JIXEventJobDispatcher_removeGroup(JIXEventJobDispatcher *d,
                                      JIXEventJobDispatcherGroup *g,
                                      REDAWorker *worker)
{
    if (!JIX_DSP_ENTER(d->mutex, "dispatcher")) return 0;
    int ok = 1;
    // Giving up a reference that is not the last one returns 1 without touching the group's jobs.
    // The count changes under the dispatcher mutex, so a concurrent assertGroup cannot pick up a
    // group that is being destroyed.
    if (--g->referenceCount == 0) ok = JIXEventJobDispatcher_destroyGroup(d, g, worker);
    JIX_DSP_LEAVE(d->mutex);
    return ok;
}

/* ------------------------------------------------------------------------
 * Jobs */

JIXEventJobDispatcherDefinedJob *JIXEventJobDispatcher_defineJob(
    JIXEventJobDispatcher *d, int32_t *result, JIXEventJobDispatcherGroup *g,
    int32_t size, const JIXNtpTime *timeout, const void *storage,
    REDAWorker *worker)
{
    *result = JIX_EVENT_JOB_RESULT_FAILED;
    JIXEventJobDispatcherDefinedJob *job = nullptr;
    // Kind 0 makes room by dropping an old job and ignores timeout; kind 1 waits up to timeout and
    // drops nothing. Any other value leaves job NULL and the definition fails.
    if (g->property.pruneKind == 0) {
        job = JIXEventJobDispatcher_pruneJobOldestUnstarted(d, g, worker);
    } else if (g->property.pruneKind == 1) {
        job = JIXEventJobDispatcher_pruneJobTimeout(d, g, timeout);
    }
    if (job == nullptr) {
        JIXEventLog_exception(SUB, &JIX_LOG_CREATION_FAILURE_s, "defined job pruning");
        return nullptr;
    }
    if (!JIX_DSP_ENTER(d->groupMutex, "group")) {
        /* The record keeps its counts; give both back with it. */
        REDAFastBufferPool_returnBuffer(d->definedJobPool, job);
        giveJobCounts(d, g);
        return nullptr;
    }
    // The search comes after admission, so a call that will match an existing job still needs free
    // counts or a job to prune. Without a compare function or storage there is nothing to match on
    // and a new job is always made.
    if (g->jobCompare != nullptr && storage != nullptr) {
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&g->definedJobs);
             n != nullptr; n = REDAInlineListNode_getNext(n)) {
            if (g->jobCompare(jobOf(n)->storage, storage) == 0) {
                JIXEventJobDispatcherDefinedJob *existing = jobOf(n);
                // Reopens the existing job, so it is not destroyed when its last scheduling ends.
                // The caller has to finalize it again, just like a new one.
                existing->finalized = 0;
                REDAFastBufferPool_returnBuffer(d->definedJobPool, job);
                // The existing job already holds its own counts. With 3 jobs defined, admission
                // raised the count to 4 and this brings it back to 3.
                giveJobCounts(d, g);
                *result = JIX_EVENT_JOB_RESULT_EXISTS;
                JIX_DSP_LEAVE(d->groupMutex);
                return existing;
            }
        }
    }
    // The record may come from the pool or straight from a pruned job, so its fields still hold
    // old values. The flags matter most: a stale finalized or aborted would let the job end too
    // early or report the wrong notice.
    std::memset(&job->node, 0, sizeof job->node);
    job->scheduledCount = 0;
    if (storage != nullptr) {
        std::memcpy(job->storage, storage, JIX_EVENT_JOB_DISPATCHER_KEY_SIZE);
    } else {
        std::memset(job->storage, 0, JIX_EVENT_JOB_DISPATCHER_KEY_SIZE);
    }
    job->group = g;
    job->size = size;
    job->started = 0;
    job->finalized = 0;
    job->aborted = 0;
    // Adding at the back keeps the list oldest first, which both pruning and retrieveJobInfo
    // depend on.
    REDAInlineList_addNodeToBackEA(&g->definedJobs, &job->node);
    *result = JIX_EVENT_JOB_RESULT_OK;
    JIX_DSP_LEAVE(d->groupMutex);
    return job;
}

// Tests for room by taking each count without waiting and giving it back. The answer is a
// snapshot, since another thread may take the last count before the caller defines its job. Room
// that pruning could make is not considered.
int JIXEventJobDispatcher_hasJobRoom(JIXEventJobDispatcher *d, JIXEventJobDispatcherGroup *g)
{
    const JIXNtpTime zero = {0, 0};
    if (g->jobSemaphore != nullptr &&
        JIXOsapiSemaphore_take(g->jobSemaphore, &zero) != JIX_OSAPI_SEMAPHORE_STATUS_OK) {
        return 0;
    }
    int room = 1;
    if (d->jobsCountSemaphore != nullptr) {
        room =
            JIXOsapiSemaphore_take(d->jobsCountSemaphore, &zero) == JIX_OSAPI_SEMAPHORE_STATUS_OK;
        if (room) JIXOsapiSemaphore_give(d->jobsCountSemaphore);
    }
    if (g->jobSemaphore != nullptr) JIXOsapiSemaphore_give(g->jobSemaphore);
    return room;
}

void JIXEventJobDispatcher_scheduleJob(
    JIXEventJobDispatcher *d, int32_t *result, JIXEventJobDispatcherAgent *a,
    JIXEventJobDispatcherDefinedJob *dj, const void *priorityAttribute,
    int32_t allowDuplicates, const int32_t *size, const void *storage,
    REDAWorker *worker)
{
    *result = JIX_EVENT_JOB_RESULT_FAILED;
    JIXEventJobDispatcherTokenBucket *b = a->bucket;
    JIXEventJobDispatcherThread *t = a->thread;
    if (!JIX_DSP_ENTER(b->mutex, "bucket")) return;
    if (!JIX_DSP_ENTER(t->mutex, "thread")) {
        JIX_DSP_LEAVE(b->mutex);
        return;
    }
    // The search covers this agent only, so the same job can still be scheduled on other agents.
    // It walks the whole list because the list is sorted by priority and sequence, not by defined
    // job.
    if (!allowDuplicates) {
        for (REDASkiplistNode *n = REDASkiplist_getFirstNode(a->scheduledJobs);
             n != nullptr; n = REDASkiplistNode_getNext(n)) {
            if (static_cast<JIXEventJobDispatcherScheduledJob *>(n->userData)
                    ->definedJob == dj) {
                *result = JIX_EVENT_JOB_RESULT_EXISTS;
                JIX_DSP_LEAVE(t->mutex);
                JIX_DSP_LEAVE(b->mutex);
                return;
            }
        }
    }
    if (!JIX_DSP_ENTER(d->groupMutex, "group")) {
        JIX_DSP_LEAVE(t->mutex);
        JIX_DSP_LEAVE(b->mutex);
        return;
    }
    int scheduled = 0;
    JIXEventJobDispatcherScheduledJob *job =
        static_cast<JIXEventJobDispatcherScheduledJob *>(
            REDAFastBufferPool_getBuffer(d->scheduledJobPool));
    if (job == nullptr) {
        JIXEventLog_exception(SUB, &JIX_LOG_CREATION_FAILURE_s,
                              "scheduled job get buffer from pool");
    } else {
        // Raised under the group mutex, this count keeps the defined job from being destroyed
        // while an agent has it. The failure branch below lowers it again.
        ++dj->scheduledCount;
        job->remainingSize = size != nullptr ? *size : dj->size;
        job->scheduledSize = job->remainingSize;
        // These two pointers refer to the group's and the defined job's own memory, not to copies.
        // They stay valid because destroyJob refuses a job whose scheduled count is above 0.
        job->groupKey = dj->group->key;
        job->jobStorage = dj->storage;
        job->storagePointer = job->storage;
        if (storage != nullptr) {
            std::memcpy(job->storage, storage, JIX_EVENT_JOB_DISPATCHER_KEY_SIZE);
        } else {
            std::memset(job->storage, 0, JIX_EVENT_JOB_DISPATCHER_KEY_SIZE);
        }
        // The agent has to be set before the insertion, because the list's compare reaches the
        // bucket through it.
        job->agent = a;
        job->definedJob = dj;
        job->sequenceHigh = a->sequenceHigh;
        job->sequenceLow = a->sequenceLow;
        // The two words form one counter: when the low word wraps to 0 the high word takes the
        // carry. Scheduling order is thus kept and two jobs of an agent do not share a sequence.
        if (++a->sequenceLow == 0) ++a->sequenceHigh;
        if (priorityAttribute != nullptr) {
            std::memcpy(job->priorityAttribute, priorityAttribute,
                        JIX_EVENT_JOB_DISPATCHER_PRIORITY_SIZE);
            job->priority = job->priorityAttribute;
        } else {
            job->priority = nullptr;
        }
        JIXEventLog_periodic(SUB, &JIXEVENT_LOG_JOB_DISPATCHER_SCHEDULE_JOB_ppd,
                             static_cast<void *>(a), static_cast<void *>(dj),
                             firstInt(job->priority));
        int existed = 0;
        REDASkiplistNode *node =
            REDASkiplist_assertNodeEA(a->scheduledJobs, &existed, job, 0, 0);
        if (node == nullptr || existed) {
            JIXEventLog_exception(SUB, &JIX_LOG_ANY_FAILURE_s,
                                  node == nullptr ? "new scheduled job failed assertion"
                                                  : "new scheduled job already exists");
            if (existed) *result = JIX_EVENT_JOB_RESULT_EXISTS;
            --dj->scheduledCount;
            REDAFastBufferPool_returnBuffer(d->scheduledJobPool, job);
        } else {
            scheduled = 1;
            // The sum is formed in 64 bits and then held to the count maximum, so a large job
            // added to a large backlog saturates instead of overflowing.
            a->bytesNeeded = JIXEventJobDispatcher_clampCount(
                static_cast<int64_t>(a->bytesNeeded) + job->remainingSize, 0);
            // A new leader can change how urgent the agent is within its bucket, so it is flagged
            // for the next priority update. A job that lands further back leaves the agent's
            // standing as it was.
            REDASkiplistNode *first = REDASkiplist_getFirstNode(a->scheduledJobs);
            if (!JIXEventJobDispatcherAgent_getResort(a) && first == node) {
                JIXEventJobDispatcherAgent_setResort(a, 1);
            }
            // Without a compare the list is in pure scheduling order and the new job is last, so
            // there is nothing to move. Only nodes behind the new one are deleted and re-added, so
            // first remains a valid node to compare with afterwards.
            if (b->jobPriorityCompare != nullptr) {
                reprioritize(d, job, node, worker);
                /* A moved job of the group may now lead the list. */
                if (REDASkiplist_getFirstNode(a->scheduledJobs) != first) {
                    JIXEventJobDispatcherAgent_setResort(a, 1);
                }
            }
        }
    }
    // Distribution requires the bucket mutex and queues agents on their threads, so the two inner
    // mutexes are given first and the bucket mutex is kept until it is done.
    JIX_DSP_LEAVE(d->groupMutex);
    JIX_DSP_LEAVE(t->mutex);
    if (scheduled) {
        // Tokens already in the bucket are handed out at once, so the new job need not wait for
        // the next token event.
        if (b->tokens != 0) JIXEventJobDispatcher_distributeTokens(d, b, worker);
        *result = JIX_EVENT_JOB_RESULT_OK;
    }
    JIX_DSP_LEAVE(b->mutex);
}

// Marks the end of scheduling for a job. Until then its scheduled count may fall to 0 and rise
// again without the job ending, so the normal order is define, schedule on each agent, finalize.
int JIXEventJobDispatcher_finalizeJob(JIXEventJobDispatcher *d,
                                      JIXEventJobDispatcherDefinedJob *job,
                                      REDAWorker *worker)
{
    if (!JIX_DSP_ENTER(d->groupMutex, "group")) return 0;
    job->finalized = 1;
    int ok = 1;
    // With no scheduling left the job is destroyed here and the caller's pointer is dead on
    // return. Otherwise it lives until its last scheduling is removed, so the pointer should not
    // be used after this call in either case.
    if (job->scheduledCount == 0) ok = JIXEventJobDispatcher_destroyJob(d, job, worker);
    JIX_DSP_LEAVE(d->groupMutex);
    return ok;
}

int JIXEventJobDispatcher_retrieveJobInfo(JIXEventJobDispatcher *d,
                                          int32_t *found, int32_t *size,
                                          void *storage,
                                          JIXEventJobDispatcherGroup *g,
                                          int32_t last, int32_t groupMutexHeld,
                                          REDAWorker *worker)
{
    (void)worker;
    // groupMutexHeld lets code that already holds the group mutex call this without taking it
    // twice. The same flag decides the release below, so the caller's hold is left in place.
    if (!groupMutexHeld && !JIX_DSP_ENTER(d->groupMutex, "group")) return 0;
    REDAInlineListNode *n = last ? REDAInlineList_getLast(&g->definedJobs)
                                 : REDAInlineList_getFirst(&g->definedJobs);
    *found = n != nullptr;
    // An empty group still returns 1, with found set to 0 and size and storage left unwritten; 0
    // means that the mutex could not be taken. Callers must check found before they read the
    // outputs.
    if (n != nullptr) {
        if (size != nullptr) *size = jobOf(n)->size;
        if (storage != nullptr) {
            std::memcpy(storage, jobOf(n)->storage, JIX_EVENT_JOB_DISPATCHER_KEY_SIZE);
        }
    }
    if (!groupMutexHeld) JIX_DSP_LEAVE(d->groupMutex);
    return 1;
}

int JIXEventJobDispatcher_getJobPriorityAttribute(JIXEventJobDispatcher *d,
                                                  JIXEventJobDispatcherAgent *a,
                                                  void *attributeOut,
                                                  const void *source)
{
    (void)d;
    JIXEventJobDispatcher_priorityAttributeFunction fn =
        a->bucket->priorityAttributeFunction;
    // With no attribute function in the bucket the result is 0 and attributeOut is not written, so
    // it may be used only after a nonzero return.
    return fn != nullptr ? fn(attributeOut, source) : 0;
}
