/* The job dispatcher: creation and teardown, dispatcher threads, agents and
 * the running of agent functions. Token buckets are in
 * JobDispatcherTokenBucket.cpp, groups and jobs in JobDispatcherJob.cpp.
 *
 * Design notes
 * States: 1 running (new) -> 2 woken for shutdown (preShutdownWakeup) -> 4
 * shut down (shutdown) -> freed (delete). Every lifecycle call checks the
 * state it needs under the dispatcher mutex.
 * 1. Lock order: dispatcher, token bucket, thread, group mutex. A
 *    dispatcher thread takes no dispatcher or bucket mutex, but it may be
 *    waiting for its eaBeforeAgentFncs area, whose holder may call into the
 *    dispatcher before it lets the area go: removeThread waits for a
 *    thread's end with the dispatcher mutex given. Only shutdown, when
 *    nothing else runs, waits holding it.
 * 2. Thread records keep their worker, unblock semaphore and mutex across
 *    reuse (made by the pool's initialize callback).
 * 3. A dispatcher thread's last act is its finished flag. Destroying a
 *    thread clears running, gives the unblock semaphore, unlinks the record
 *    and waits without limit for that flag; only then is the handle
 *    released through the thread factory and the record returned, by the
 *    destroyer, so nothing is freed under a live thread.
 * 4. An agent's bytes are granted under its thread mutex by a distribution
 *    and spent by its agent function under the same mutex; tokens an agent
 *    function leaves over go back through the group mutex. */
#include "event/JobDispatcherImpl.h"

#include "datastruct/Logger.h"
#include "platform/Heap.h"

#include <cstdio>
#include <cstring>

namespace {

// The submodule bit under which this file's messages are filtered.
constexpr int SUB = JIX_EVENT_DSP_SUBMODULE;

// Turns a list node back into its record. The cast is valid only while node is the first member of
// the thread record; moving another field in front of it would break each walk over d->threads.
JIXEventJobDispatcherThread *threadOf(REDAInlineListNode *node)
{
    return reinterpret_cast<JIXEventJobDispatcherThread *>(node);
}

JIXEventJobDispatcherAgent *agentOf(REDAInlineListNode *node)
{
    // The same cast for agents on a ready list, with the same demand that node stays the first
    // member.
    return reinterpret_cast<JIXEventJobDispatcherAgent *>(node);
}

// Copies a fixed number of octets whatever the real key length is, so the caller's key must be
// readable for the full JIX_EVENT_JOB_DISPATCHER_KEY_SIZE.
void copyKey(unsigned char *to, const void *key)
{
    if (key != nullptr) {
        std::memcpy(to, key, JIX_EVENT_JOB_DISPATCHER_KEY_SIZE);
    } else {
        std::memset(to, 0, JIX_EVENT_JOB_DISPATCHER_KEY_SIZE);
    }
}

/* ---- pool callbacks ---------------------------------------------------- */

void threadBufferFinalize(void *buffer, void *param)
{
    // Runs both when the pool drops a record and as the rollback of threadBufferInitialize. It can
    // meet a partly built record, in which the parts not reached yet are still zero from the
    // initial memset.
    JIXEventJobDispatcher *d = static_cast<JIXEventJobDispatcher *>(param);
    JIXEventJobDispatcherThread *t =
        static_cast<JIXEventJobDispatcherThread *>(buffer);
    if (t->worker != nullptr) {
        REDAWorkerFactory_destroyWorker(d->workerFactory, t->worker);
    }
    JIXOsapiSemaphore_delete(t->unblockSemaphore);
    JIXOsapiSemaphore_delete(t->mutex);
    std::memset(t, 0, sizeof *t);
}

int threadBufferInitialize(void *buffer, void *param)
{
    JIXEventJobDispatcher *d = static_cast<JIXEventJobDispatcher *>(param);
    JIXEventJobDispatcherThread *t =
        static_cast<JIXEventJobDispatcherThread *>(buffer);
    std::memset(t, 0, sizeof *t);
    // The worker comes from the factory stored in the dispatcher, so d->workerFactory has to be
    // set before the thread pool is created.
    t->worker = REDAWorkerFactory_createWorker(d->workerFactory, "rDsp");
    if (t->worker == nullptr) {
        JIXEventLog_exception(SUB, &JIX_LOG_CREATION_FAILURE_s, "worker");
        threadBufferFinalize(buffer, param);
        return 0;
    }
    t->unblockSemaphore =
        JIXOsapiSemaphore_new(JIX_OSAPI_SEMAPHORE_KIND_BINARY, nullptr);
    if (t->unblockSemaphore == nullptr) {
        JIXEventLog_exception(SUB, &JIX_LOG_CREATION_FAILURE_s, "unblock sem");
        threadBufferFinalize(buffer, param);
        return 0;
    }
    t->mutex = JIXOsapiSemaphore_new(JIX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
    if (t->mutex == nullptr) {
        JIXEventLog_exception(SUB, &JIX_LOG_CREATION_FAILURE_s, "thread EA");
        threadBufferFinalize(buffer, param);
        return 0;
    }
    return 1;
}

void agentBufferFinalize(void *buffer, void *param)
{
    (void)param;
    JIXEventJobDispatcherAgent *a = static_cast<JIXEventJobDispatcherAgent *>(buffer);
    REDASkiplist_delete(a->scheduledJobs);
    std::memset(a, 0, sizeof *a);
}

int agentBufferInitialize(void *buffer, void *param)
{
    JIXEventJobDispatcher *d = static_cast<JIXEventJobDispatcher *>(param);
    JIXEventJobDispatcherAgent *a = static_cast<JIXEventJobDispatcherAgent *>(buffer);
    std::memset(a, 0, sizeof *a);
    // The list takes its nodes from the dispatcher's shared description, which must therefore
    // exist before the agent pool is created and outlive it. The list itself stays with the record
    // across reuse; an agent must be emptied of jobs before its record goes back.
    a->scheduledJobs =
        REDASkiplist_new(&d->scheduledJobListDescription,
                         JIXEventJobDispatcherAgent_scheduledJobsCompare,
                         nullptr, 0, 0);
    if (a->scheduledJobs == nullptr) {
        JIXEventLog_exception(SUB, &JIX_LOG_CREATION_FAILURE_s,
                              "scheduled jobs list");
        return 0;
    }
    return 1;
}

void bucketBufferFinalize(void *buffer, void *param)
{
    (void)param;
    JIXEventJobDispatcherTokenBucket *b =
        static_cast<JIXEventJobDispatcherTokenBucket *>(buffer);
    REDASkiplist_delete(b->agents);
    JIXOsapiSemaphore_delete(b->mutex);
    std::memset(b, 0, sizeof *b);
}

int bucketBufferInitialize(void *buffer, void *param)
{
    JIXEventJobDispatcher *d = static_cast<JIXEventJobDispatcher *>(param);
    JIXEventJobDispatcherTokenBucket *b =
        static_cast<JIXEventJobDispatcherTokenBucket *>(buffer);
    std::memset(b, 0, sizeof *b);
    b->agents = REDASkiplist_new(&d->agentListDescription,
                                 JIXEventJobDispatcherAgent_compare, nullptr, 0, 0);
    if (b->agents == nullptr) {
        JIXEventLog_exception(SUB, &JIX_LOG_CREATION_FAILURE_s, "agents list");
        // Nothing but the zeroed record exists yet, so there is nothing to roll back. The mutex
        // failure below has the agent list to release and goes through the finalizer.
        return 0;
    }
    b->mutex = JIXOsapiSemaphore_new(JIX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
    if (b->mutex == nullptr) {
        JIXEventLog_exception(SUB, &JIX_LOG_CREATION_FAILURE_s, "bucket EA");
        bucketBufferFinalize(buffer, param);
        return 0;
    }
    return 1;
}

int scheduledJobBufferInitialize(void *buffer, void *param)
{
    (void)param;
    JIXEventJobDispatcherScheduledJob *j =
        static_cast<JIXEventJobDispatcherScheduledJob *>(buffer);
    std::memset(j, 0, sizeof *j);
    // The pointer starts out at the record's own storage. A bytewise copy of a job would therefore
    // still point into the original.
    j->storagePointer = j->storage;
    return 1;
}

int zeroBufferInitialize(void *buffer, void *param)
{
    // The callback parameter carries the buffer size itself, converted to a pointer, and is not
    // dereferenced. The size given at pool creation must be that of the same record type.
    std::memset(buffer, 0, reinterpret_cast<uintptr_t>(param));
    return 1;
}

REDAFastBufferPool *newPool(size_t size,
                            const JIXEventJobDispatcherGrowth &growth,
                            REDAFastBufferPool_bufferInitializeFunction init,
                            void *initParam,
                            REDAFastBufferPool_bufferFinalizeFunction fini,
                            void *finiParam)
{
    REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    // The three growth counts come from the dispatcher's property; the remaining pool settings
    // keep their defaults.
    property.growth.initial = growth.initialCount;
    property.growth.maximal = growth.maximalCount;
    property.growth.increment = growth.increment;
    return REDAFastBufferPool_newWithNotification(
        static_cast<int>(size), 8, init, initParam, fini, finiParam, &property);
}

/* ---- threads ----------------------------------------------------------- */

/* Tells a thread without agents to end and unlinks it (dispatcher mutex
 * held). Returns: 1, or 0 (logged) when it still has agents. */
int stopThreadEA(JIXEventJobDispatcher *d, JIXEventJobDispatcherThread *t, const char *context)
{
    // Refused before anything is changed, so a thread that still has agents goes on running and
    // stays linked. Agents hold a pointer to their thread and would be left with a recycled
    // record.
    if (t->agentCount > 0) {
        JIXEventLog_logContext(JIX_LOG_BIT_WARN, SUB, context,
                               &JIX_LOG_ANY_FAILURE_s,
                               "thread must have no associated agents when deleting");
        return 0;
    }
    // The flag must be cleared before the give. In the other order the thread could wake, still
    // read running as 1, use up the give and block again, and the wait in endThread would not end.
    __atomic_store_n(&t->running, 0, __ATOMIC_RELEASE);
    JIXOsapiSemaphore_give(t->unblockSemaphore);
    REDAInlineList_removeNodeEA(&d->threads, &t->node);
    t->referenceCount = 0;
    return 1;
}

/* Waits, without limit, for the last step of a stopped thread's own
 * thread and destroys it. */
void endThread(JIXEventJobDispatcher *d, JIXEventJobDispatcherThread *t)
{
    // A record made with noOwnThread has no thread to set its finished flag, so waiting for it
    // would last forever.
    if (t->thread == nullptr) return;
    /* The thread takes no dispatcher mutex, so this wait ends. */
    JIXEventThread_waitFinished(&t->finished);
    JIXOsapiThreadFactory_destroyThread(d->threadFactory, t->thread);
    t->thread = nullptr;
}

/* Destroys a thread without agents (dispatcher mutex held). */
int destroyThread(JIXEventJobDispatcher *d, JIXEventJobDispatcherThread *t, const char *context)
{
    if (!stopThreadEA(d, t, context)) return 0;
    endThread(d, t);
    // The record goes back with its worker, semaphore and mutex intact, ready for the next
    // assertThread.
    REDAFastBufferPool_returnBuffer(d->threadPool, t);
    return 1;
}

/* Runs the ready agents of t on the calling thread (area already entered).
 * Returns: 1, or 0 when the thread mutex failed. */
int runReadyAgents(JIXEventJobDispatcher *d, JIXEventJobDispatcherThread *t,
                   REDAWorker *worker, const char *context)
{
    // The thread mutex is held across the whole loop, agent functions included. An agent function
    // must not take this mutex again, and others who need it wait until the ready list is empty.
    if (!JIXEventJobDispatcher_enter(t->mutex, "thread", context)) return 0;
    REDAInlineListNode *node;
    // The head is fetched anew on each pass instead of following next pointers, because the pass
    // ends by unlinking the agent it has just run.
    while ((node = REDAInlineList_getFirst(&t->readyList)) != nullptr) {
        JIXEventJobDispatcherAgent *a = agentOf(node);
        JIXEventJobDispatcherTokenBucket *b = a->bucket;
        // The agent function receives its byte budget and returns what it did not use. It reports
        // progress on jobs through their remainingSize, which findFinishedJobs reads below.
        int32_t left = a->agentFunction(b->key, t->key, a->key, a->bytesGranted,
                                        a->scheduledJobs, worker);
        // Cleared at once and outside the group mutex section, so the grant cannot be spent a
        // second time even when entering the group mutex fails.
        a->bytesGranted = 0;
        if (JIXEventJobDispatcher_enter(d->groupMutex, "group", context)) {
            /* bytesPerToken is copied under the group mutex too. */
            int32_t bytesPerToken = b->property.bytesPerToken;
            if (bytesPerToken > 0) {
                // Only whole tokens go back: with 1000 bytes per token, 2500 bytes left return 2
                // tokens and the other 500 bytes lapse. Division truncates toward zero, so an
                // overdraft of 2500 bytes counts as -2 tokens. The test above keeps a zero token
                // size out of the division.
                int32_t tokens = left / bytesPerToken;
                if (tokens != 0) {
                    b->returnedTokens = JIXEventJobDispatcher_clampCount(
                        static_cast<int64_t>(b->returnedTokens) + tokens,
                        -static_cast<int64_t>(JIX_EVENT_JOB_DISPATCHER_COUNT_MAX));
                }
            }
            // Done while the group mutex is still held, since it changes job counts and may
            // destroy defined jobs.
            JIXEventJobDispatcher_findFinishedJobs(d, a, worker);
            JIXEventJobDispatcher_leave(d->groupMutex, context);
        }
        // The agent is unlinked after its function has returned, so during the call it still
        // counts as queued through node.inlineList.
        REDAInlineList_removeNodeEA(&t->readyList, &a->node);
    }
    JIXEventJobDispatcher_leave(t->mutex, context);
    return 1;
}

/* Destroys an agent (dispatcher and bucket mutexes held). */
int destroyAgent(JIXEventJobDispatcher *d, JIXEventJobDispatcherAgent *a,
                 REDAWorker *worker)
{
    JIXEventJobDispatcherTokenBucket *b = a->bucket;
    JIXEventJobDispatcherThread *t = a->thread;
    // Comes before the lookup in b->agents. That list is sorted, and a removal finds its node by
    // comparison, so the order must agree with the compare function by then.
    JIXEventJobDispatcher_updateAgentPriorities(d, b, 0, worker);
    // The thread mutex keeps the agent from being run while it is taken apart, and the group mutex
    // guards its job list. They are entered in the documented lock order.
    if (!JIX_DSP_ENTER(t->mutex, "thread")) return 0;
    if (!JIX_DSP_ENTER(d->groupMutex, "group")) {
        JIX_DSP_LEAVE(t->mutex);
        return 0;
    }
    // Null group and null defined job select each job of the agent. They have to go before the
    // agent record does, because a scheduled job points back at its agent.
    JIXEventJobDispatcher_removeAgentJobsEA(d, a, nullptr, nullptr, 1, 1, worker);
    JIX_DSP_LEAVE(d->groupMutex);
    REDASkiplistNode *node = REDASkiplist_removeNodeEA(b->agents, a);
    if (node == nullptr) {
        JIXEventLog_exception(SUB, &JIX_LOG_ANY_FAILURE_s,
                              "could not remove job agent");
        JIX_DSP_LEAVE(t->mutex);
        return 0;
    }
    // Removal only unlinks the node; this second step releases it. Both concern the list node, not
    // the agent, which is still used below.
    REDASkiplist_deleteNode(b->agents, node);
    // The ready list belongs to the thread, so the agent must leave it before the thread mutex is
    // given. Otherwise the thread could later run a recycled record.
    JIXEventJobDispatcher_unqueueAgentEA(a);
    JIX_DSP_LEAVE(t->mutex);
    a->referenceCount = 0;
    REDAFastBufferPool_returnBuffer(d->agentPool, a);
    // This count is what stopThreadEA tests: a thread can be removed once its last agent has got
    // this far.
    --t->agentCount;
    return 1;
}

}  // namespace

/* ------------------------------------------------------------------------
 * Helpers shared by the dispatcher's files */

int JIXEventJobDispatcher_enter(JIXOsapiSemaphore *mutex, const char *what,
                                const char *context)
{
    // Callers must give the mutex back only after a result of 1; on 0 they back out and release
    // what they took earlier.
    if (JIXOsapiSemaphore_take(mutex, nullptr) == JIX_OSAPI_SEMAPHORE_STATUS_OK) {
        return 1;
    }
    char text[48];
    std::snprintf(text, sizeof text, "entering %s EA", what);
    // The context is passed in so that the message names the operation that wanted the mutex
    // rather than this helper.
    JIXEventLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, context,
                           &JIX_LOG_ANY_FAILURE_s, text);
    return 0;
}

void JIXEventJobDispatcher_leave(JIXOsapiSemaphore *mutex, const char *context)
{
    // A failed give is logged but not reported to the caller, which carries on as if the mutex had
    // been released.
    if (JIXOsapiSemaphore_give(mutex) != JIX_OSAPI_SEMAPHORE_STATUS_OK) {
        JIXEventLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, context,
                               &JIX_LOG_MUTEX_GIVE_FAILURE);
    }
}

void JIXEventJobDispatcher_unqueueAgentEA(JIXEventJobDispatcherAgent *agent)
{
    // inlineList doubles as the queued mark: it is null for an agent on no ready list, which makes
    // the call harmless then. The caller holds the mutex of the agent's thread.
    if (agent->node.inlineList != nullptr) {
        REDAInlineList_removeNodeEA(agent->node.inlineList, &agent->node);
    }
}

int JIXEventJobDispatcher_removeScheduledJobEA(
    JIXEventJobDispatcher *d, JIXEventJobDispatcherScheduledJob *job,
    const char *context)
{
    JIXEventJobDispatcherAgent *a = job->agent;
    REDASkiplistNode *first = REDASkiplist_getFirstNode(a->scheduledJobs);
    // Must be worked out before the removal, when the old head can still be seen. Losing a later
    // job leaves the head as it was, so the agent is marked for resorting only when the head goes.
    int wasFirst = first != nullptr && first->userData == job;
    REDASkiplistNode *node = REDASkiplist_removeNodeEA(a->scheduledJobs, job);
    if (node == nullptr) {
        JIXEventLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, context,
                               &JIX_LOG_ANY_FAILURE_s,
                               "could not remove scheduled job");
        return 0;
    }
    REDASkiplist_deleteNode(a->scheduledJobs, node);
    if (wasFirst) JIXEventJobDispatcherAgent_setResort(a, 1);
    // From here on the job record may be reused. Callers that still need its defined job must have
    // copied that pointer before the call.
    REDAFastBufferPool_returnBuffer(d->scheduledJobPool, job);
    return 1;
}

// Drops the agent's scheduled jobs that pass both filters, a null filter matching everything. The
// group mutex must be held, and the thread mutex too, since the agent's budget and ready-list
// place may change.
void JIXEventJobDispatcher_removeAgentJobsEA(
    JIXEventJobDispatcher *d, JIXEventJobDispatcherAgent *a,
    const JIXEventJobDispatcherGroup *group,
    const JIXEventJobDispatcherDefinedJob *definedJob, int abort,
    int destroyDone, REDAWorker *worker)
{
    REDASkiplistNode *node = REDASkiplist_getFirstNode(a->scheduledJobs);
    while (node != nullptr) {
        // Read ahead, because the removal below releases the current node.
        REDASkiplistNode *next = REDASkiplistNode_getNext(node);
        JIXEventJobDispatcherScheduledJob *job =
            static_cast<JIXEventJobDispatcherScheduledJob *>(node->userData);
        JIXEventJobDispatcherDefinedJob *dj = job->definedJob;
        if ((group != nullptr && dj->group != group) ||
            (definedJob != nullptr && dj != definedJob)) {
            node = next;
            continue;
        }
        // The mark is set on the defined job, so it is seen by other agents that have the same job
        // scheduled.
        if (abort) dj->aborted = 1;
        --dj->scheduledCount;
        // Takes the unsent part out of the agent's demand: with 5000 bytes needed and 1200
        // remaining in this job, 3800 are left. A job with nothing remaining has no share to
        // subtract. The arithmetic is done in 64 bits and clamped at zero from below.
        if (job->remainingSize > 0) {
            a->bytesNeeded = JIXEventJobDispatcher_clampCount(
                static_cast<int64_t>(a->bytesNeeded) - job->remainingSize, 0);
        }
        JIXEventJobDispatcher_removeScheduledJobEA(d, job, __func__);
        // A defined job may be scheduled on several agents. It can go when the last of these is
        // removed and it has been finalized; an unfinalized one stays even with a count of zero. A
        // failed destruction is logged and the walk goes on.
        if (destroyDone && dj->scheduledCount == 0 && dj->finalized &&
            !JIXEventJobDispatcher_destroyJob(d, dj, worker)) {
            JIXEventLog_exception(SUB, &JIX_LOG_ANY_FAILURE_s,
                                  "could not destroy defined job");
        }
        node = next;
    }
    // With jobs left, the agent keeps its grant and its place on the ready list.
    if (a->scheduledJobs->nodeCount == 0) {
        JIXEventJobDispatcher_unqueueAgentEA(a);
        /* The budget was granted for the jobs just removed. Kept, it would
         * cover the agent's next jobs, so no distribution would queue the
         * agent again; its whole tokens go back as an agent function would
         * have returned them. */
        const int32_t bytesPerToken = a->bucket->property.bytesPerToken;
        // A grant of 3500 bytes at 1000 bytes per token returns 3 tokens, and the remaining 500
        // bytes are dropped when the grant is cleared. A token size of zero returns nothing.
        if (bytesPerToken > 0 && a->bytesGranted / bytesPerToken != 0) {
            JIXEventJobDispatcherTokenBucket *b = a->bucket;
            b->returnedTokens = JIXEventJobDispatcher_clampCount(
                static_cast<int64_t>(b->returnedTokens) + a->bytesGranted / bytesPerToken,
                -static_cast<int64_t>(JIX_EVENT_JOB_DISPATCHER_COUNT_MAX));
        }
        a->bytesGranted = 0;
    }
}

// Called after an agent function has run, with the thread and group mutexes held. It sorts the
// agent's jobs into finished and unfinished and rebuilds bytesNeeded from the latter.
void JIXEventJobDispatcher_findFinishedJobs(JIXEventJobDispatcher *d,
                                            JIXEventJobDispatcherAgent *a,
                                            REDAWorker *worker)
{
    // Summed from nothing in 64 bits, so many large jobs cannot overflow the total before it is
    // clamped to the 32-bit field.
    int64_t needed = 0;
    REDASkiplistNode *node = REDASkiplist_getFirstNode(a->scheduledJobs);
    while (node != nullptr) {
        REDASkiplistNode *next = REDASkiplistNode_getNext(node);
        JIXEventJobDispatcherScheduledJob *job =
            static_cast<JIXEventJobDispatcherScheduledJob *>(node->userData);
        JIXEventJobDispatcherDefinedJob *dj = job->definedJob;
        // A job of 1000 bytes with 400 remaining has been worked on, so its defined job counts as
        // started. An untouched job leaves the flag alone.
        if (job->remainingSize != job->scheduledSize) dj->started = 1;
        // Below zero counts as finished too, so an agent function may take more than the exact
        // remainder.
        if (job->remainingSize <= 0) {
            --dj->scheduledCount;
            JIXEventJobDispatcher_removeScheduledJobEA(d, job, __func__);
            if (dj->scheduledCount == 0 && dj->finalized &&
                !JIXEventJobDispatcher_destroyJob(d, dj, worker)) {
                JIXEventLog_exception(SUB, &JIX_LOG_ANY_FAILURE_s,
                                      "could not destroy defined job");
            }
        } else {
            // Jobs with 0, 300 and 700 bytes remaining give a demand of 1000, and the first of
            // them is removed.
            needed += job->remainingSize;
        }
        node = next;
    }
    a->bytesNeeded = JIXEventJobDispatcher_clampCount(needed, 0);
}

/* ------------------------------------------------------------------------
 * Lifecycle */

JIXEventJobDispatcher *JIXEventJobDispatcher_new(
    JIXClock *clock, JIXEventGenerator *generator,
    REDAWorkerFactory *workerFactory, JIXOsapiThreadFactory *threadFactory,
    JIXEventJobDispatcher_keyCompareFunction bucketKeyCompare,
    JIXEventJobDispatcher_keyCompareFunction threadKeyCompare,
    JIXEventJobDispatcher_keyCompareFunction groupKeyCompare,
    const JIXEventJobDispatcherThreadListener *listener,
    const JIXEventJobDispatcherProperty *property, REDAWorker *worker)
{
    // The thread factory, the listener and the key compare functions may be null. Without a
    // compare function, assertThread does not look for an existing thread and makes a new one for
    // each call.
    if (clock == nullptr || generator == nullptr || workerFactory == nullptr ||
        property == nullptr) {
        JIXEventLog_exception(SUB, &JIX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    JIXEventJobDispatcher *d = nullptr;
    if (JIXOsapiHeap_allocateStructure(&d, JIXEventJobDispatcher) == nullptr) {
        JIXEventLog_exception(SUB, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                              static_cast<int>(sizeof(JIXEventJobDispatcher)));
        return nullptr;
    }
    // The property is copied, whereas the listener below is kept as a pointer and must live as
    // long as the dispatcher's threads.
    d->property = *property;
    d->tokenListener.onEvent = JIXEventJobDispatcher_onAddTokens;
    d->generator = generator;
    d->workerFactory = workerFactory;
    d->clock = clock;
    d->bucketKeyCompare = bucketKeyCompare;
    d->threadKeyCompare = threadKeyCompare;
    d->groupKeyCompare = groupKeyCompare;
    d->threadListener = listener;
    REDAInlineList_init(&d->threads);
    REDAInlineList_init(&d->tokenBuckets);
    REDAInlineList_init(&d->groups);
    /* Until every part exists, delete must accept the half-built record. */
    JIXEventJobDispatcher_setState(d, JIX_EVENT_JOB_DISPATCHER_STATE_SHUT_DOWN);
    // Stays null for a failure that has been logged already, so that the fail path does not report
    // it twice.
    const char *failed = nullptr;
    if (threadFactory != nullptr) {
        // A factory passed in is borrowed: delete leaves it alone, and it must outlive the threads
        // made with it.
        d->threadFactory = threadFactory;
    } else {
        d->threadFactory = JIXOsapiThreadFactory_newDefault();
        d->ownsThreadFactory = 1;
        if (d->threadFactory == nullptr) goto fail; /* logged by the factory */
    }
    d->mutex = JIXOsapiSemaphore_new(JIX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
    if (d->mutex == nullptr) { failed = "dispatcher EA"; goto fail; }
    d->groupMutex = JIXOsapiSemaphore_new(JIX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
    if (d->groupMutex == nullptr) { failed = "group EA"; goto fail; }
    // A limit on defined jobs is backed by a counting semaphore created with the same maximum. A
    // maximum of -1 creates none.
    if (d->property.definedJobs.maximalCount != -1) {
        JIXOsapiSemaphoreProperty sp = {0, d->property.definedJobs.maximalCount};
        d->jobsCountSemaphore =
            JIXOsapiSemaphore_new(JIX_OSAPI_SEMAPHORE_KIND_COUNTING, &sp);
        if (d->jobsCountSemaphore == nullptr) { failed = "jobs count sem"; goto fail; }
    }
    /* The agent lists of different buckets change under different bucket
     * mutexes, so their node allocator keeps its own mutex; scheduled-job
     * lists change only under the one group mutex. */
    if (!REDASkiplist_newDefaultAllocatorSafe(&d->agentListDescription,
                                              REDA_SKIPLIST_MAXIMUM_LEVEL,
                                              d->property.agents.initialCount)) {
        failed = "agents skiplist description";
        goto fail;
    }
    if (!REDASkiplist_newDefaultAllocator(&d->scheduledJobListDescription,
                                          REDA_SKIPLIST_MAXIMUM_LEVEL,
                                          d->property.scheduledJobs.initialCount)) {
        failed = "scheduled jobs skiplist description";
        goto fail;
    }
    // The pools come after the two list descriptions, because the agent and bucket callbacks build
    // their lists from them.
    d->definedJobPool = newPool(
        sizeof(JIXEventJobDispatcherDefinedJob), d->property.definedJobs,
        zeroBufferInitialize,
        reinterpret_cast<void *>(sizeof(JIXEventJobDispatcherDefinedJob)),
        nullptr, nullptr);
    if (d->definedJobPool == nullptr) { failed = "defined jobs pool"; goto fail; }
    d->scheduledJobPool = newPool(sizeof(JIXEventJobDispatcherScheduledJob),
                                  d->property.scheduledJobs,
                                  scheduledJobBufferInitialize, d, nullptr, nullptr);
    if (d->scheduledJobPool == nullptr) { failed = "scheduled jobs pool"; goto fail; }
    d->groupPool = newPool(
        sizeof(JIXEventJobDispatcherGroup), d->property.groups,
        zeroBufferInitialize,
        reinterpret_cast<void *>(sizeof(JIXEventJobDispatcherGroup)), nullptr,
        nullptr);
    if (d->groupPool == nullptr) { failed = "definedJob groups pool"; goto fail; }
    d->agentPool = newPool(sizeof(JIXEventJobDispatcherAgent), d->property.agents,
                           agentBufferInitialize, d, agentBufferFinalize, d);
    if (d->agentPool == nullptr) { failed = "agents pool"; goto fail; }
    d->threadPool = newPool(sizeof(JIXEventJobDispatcherThread),
                            d->property.threads, threadBufferInitialize, d,
                            threadBufferFinalize, d);
    if (d->threadPool == nullptr) { failed = "execution threads pool"; goto fail; }
    d->tokenBucketPool = newPool(sizeof(JIXEventJobDispatcherTokenBucket),
                                 d->property.tokenBuckets, bucketBufferInitialize,
                                 d, bucketBufferFinalize, d);
    if (d->tokenBucketPool == nullptr) { failed = "token buckets pool"; goto fail; }
    // Set last, when each part exists. From now on delete refuses the dispatcher until
    // preShutdownWakeup and shutdown have both succeeded.
    JIXEventJobDispatcher_setState(d, JIX_EVENT_JOB_DISPATCHER_STATE_RUNNING);
    (void)worker;
    return d;

fail:
    if (failed != nullptr) {
        JIXEventLog_exception(SUB, &JIX_LOG_CREATION_FAILURE_s, failed);
    }
    // The state is still shut down here, so delete goes ahead and takes down whatever was built
    // before the failure.
    JIXEventJobDispatcher_delete(d, worker);
    return nullptr;
}

int JIXEventJobDispatcher_preShutdownWakeup(JIXEventJobDispatcher *d)
{
    // First half of the shutdown: it tells the threads to end but does not wait for them. A second
    // call fails, because the state is no longer running.
    if (!JIX_DSP_ENTER(d->mutex, "dispatcher")) return 0;
    if (JIXEventJobDispatcher_getState(d) != JIX_EVENT_JOB_DISPATCHER_STATE_RUNNING) {
        JIXEventLog_exception(SUB, &JIX_LOG_ANY_FAILURE_s, "wrong state");
        JIX_DSP_LEAVE(d->mutex);
        return 0;
    }
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&d->tokenBuckets);
         n != nullptr; n = REDAInlineListNode_getNext(n)) {
        reinterpret_cast<JIXEventJobDispatcherTokenBucket *>(n)->alive = 0;
    }
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&d->threads);
         n != nullptr; n = REDAInlineListNode_getNext(n)) {
        JIXEventJobDispatcherThread *t = threadOf(n);
        // Flag first, then the give, as in stopThreadEA, so that the woken thread is certain to
        // see the cleared flag.
        __atomic_store_n(&t->running, 0, __ATOMIC_RELEASE);
        JIXOsapiSemaphore_give(t->unblockSemaphore);
    }
    JIXEventJobDispatcher_setState(d, JIX_EVENT_JOB_DISPATCHER_STATE_WOKEN);
    JIX_DSP_LEAVE(d->mutex);
    return 1;
}

int JIXEventJobDispatcher_shutdown(JIXEventJobDispatcher *d, REDAWorker *worker)
{
    if (!JIX_DSP_ENTER(d->mutex, "dispatcher")) return 0;
    const char *failed = nullptr;
    REDAInlineListNode *n;
    // Shutdown relies on the threads having been told to end, so it accepts the woken state alone
    // and also refuses a repeated call after success.
    if (JIXEventJobDispatcher_getState(d) != JIX_EVENT_JOB_DISPATCHER_STATE_WOKEN) {
        failed = "wrong state";
        goto done;
    }
    // Groups go first, then buckets, then threads. Threads have to be last because one that still
    // has agents cannot be stopped. Each loop takes the head again, so it depends on the destroy
    // call unlinking what it destroys.
    while ((n = REDAInlineList_getFirst(&d->groups)) != nullptr) {
        if (!JIXEventJobDispatcher_destroyGroup(
                d, reinterpret_cast<JIXEventJobDispatcherGroup *>(n), worker)) {
            failed = "destroy group";
            goto done;
        }
    }
    while ((n = REDAInlineList_getFirst(&d->tokenBuckets)) != nullptr) {
        if (!JIXEventJobDispatcher_destroyTokenBucket(
                d, reinterpret_cast<JIXEventJobDispatcherTokenBucket *>(n), 1,
                worker)) {
            failed = "destroy token bucket";
            goto done;
        }
    }
    while ((n = REDAInlineList_getFirst(&d->threads)) != nullptr) {
        if (!destroyThread(d, threadOf(n), __func__)) {
            failed = "destroy thread";
            goto done;
        }
    }
    // Reached only when the three lists are empty. After a failure the state stays woken, so
    // shutdown can be called again and continues with what is left.
    JIXEventJobDispatcher_setState(d, JIX_EVENT_JOB_DISPATCHER_STATE_SHUT_DOWN);
done:
    if (failed != nullptr) {
        JIXEventLog_exception(SUB, &JIX_LOG_ANY_FAILURE_s, failed);
    }
    JIX_DSP_LEAVE(d->mutex);
    return failed == nullptr;
}

int JIXEventJobDispatcher_delete(JIXEventJobDispatcher *d, REDAWorker *worker)
{
    (void)worker;
    if (d == nullptr) return 1;
    // Read without the dispatcher mutex, which is itself destroyed below. The caller must make
    // sure that nobody else still uses the dispatcher.
    if (JIXEventJobDispatcher_getState(d) != JIX_EVENT_JOB_DISPATCHER_STATE_SHUT_DOWN) {
        JIXEventLog_exception(SUB, &JIX_LOG_ANY_FAILURE_s, "wrong state");
        return 0;
    }
    // Only a factory made by new is deleted. The worker factory is borrowed and must still exist,
    // because the thread pool's finalizer destroys workers through it.
    if (d->ownsThreadFactory) JIXOsapiThreadFactory_delete(d->threadFactory);
    JIXOsapiSemaphore_delete(d->jobsCountSemaphore);
    /* The pools first: their finalize callbacks delete lists that use the
     * descriptions. */
    REDAFastBufferPool_delete(d->threadPool);
    REDAFastBufferPool_delete(d->tokenBucketPool);
    REDAFastBufferPool_delete(d->groupPool);
    REDAFastBufferPool_delete(d->agentPool);
    REDAFastBufferPool_delete(d->definedJobPool);
    REDAFastBufferPool_delete(d->scheduledJobPool);
    // A null createNode means that creation failed before this description was made, so there is
    // no allocator to delete.
    if (d->agentListDescription.createNode != nullptr) {
        REDASkiplist_deleteDefaultAllocatorSafe(&d->agentListDescription);
    }
    if (d->scheduledJobListDescription.createNode != nullptr) {
        REDASkiplist_deleteDefaultAllocator(&d->scheduledJobListDescription);
    }
    // The mutexes go after the pools and allocators they protected, just before the record itself.
    JIXOsapiSemaphore_delete(d->groupMutex);
    JIXOsapiSemaphore_delete(d->mutex);
    std::memset(d, 0, sizeof *d);
    JIXOsapiHeap_freeStructure(d);
    return 1;
}

/* ------------------------------------------------------------------------
 * Threads */

JIXEventJobDispatcherThread *JIXEventJobDispatcher_assertThread(
    JIXEventJobDispatcher *d, const void *key, REDAExclusiveArea *area,
    const JIXEventJobDispatcherThreadProperty *property, REDAWorker *worker)
{
    (void)worker;
    if (d == nullptr || property == nullptr) {
        JIXEventLog_exception(SUB, &JIX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    if (!JIX_DSP_ENTER(d->mutex, "dispatcher")) return nullptr;
    JIXEventJobDispatcherThread *t = nullptr;
    // Sharing needs both a key and a compare function. On a match the caller gets the existing
    // thread with one more reference, and its area and property arguments are ignored. Each
    // successful call must be paired with one removeThread.
    if (d->threadKeyCompare != nullptr && key != nullptr) {
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&d->threads);
             n != nullptr; n = REDAInlineListNode_getNext(n)) {
            if (d->threadKeyCompare(threadOf(n)->key, key) == 0) {
                t = threadOf(n);
                ++t->referenceCount;
                JIX_DSP_LEAVE(d->mutex);
                return t;
            }
        }
    }
    t = static_cast<JIXEventJobDispatcherThread *>(
        REDAFastBufferPool_getBuffer(d->threadPool));
    if (t == nullptr) {
        JIXEventLog_exception(SUB, &JIX_LOG_CREATION_FAILURE_s,
                              "thread get buffer from pool");
        JIX_DSP_LEAVE(d->mutex);
        return nullptr;
    }
    // Checks the three parts a pooled record carries across reuse. Without the semaphore or the
    // mutex, a thread could neither block nor run agents.
    if (t->worker == nullptr || t->unblockSemaphore == nullptr ||
        t->mutex == nullptr) {
        JIXEventLog_exception(SUB, &JIX_LOG_CREATION_FAILURE_s,
                              "thread buffer badly initialized");
        REDAFastBufferPool_returnBuffer(d->threadPool, t);
        JIX_DSP_LEAVE(d->mutex);
        return nullptr;
    }
    // Forgets the links of an earlier use, so the record enters the list as an unlinked node.
    std::memset(&t->node, 0, sizeof t->node);
    t->property = *property;
    t->referenceCount = 1;
    // Both flags must be reset before the thread is created. A reused record still holds finished
    // as 1, and with that value left in place endThread would return while the new thread was
    // running.
    __atomic_store_n(&t->running, 1, __ATOMIC_RELEASE);
    __atomic_store_n(&t->finished, 0, __ATOMIC_RELEASE);
    t->agentCount = 0;
    t->eaBeforeAgentFncs = area;
    copyKey(t->key, key);
    t->thread = nullptr;
    t->dispatcher = d;
    REDAInlineList_init(&t->readyList);
    /* A reused record may still carry a give of its last life. */
    const JIXNtpTime noWait = {0, 0};
    // Taken without waiting, and the result does not matter: a leftover give is used up, and an
    // empty semaphore is what is wanted.
    JIXOsapiSemaphore_take(t->unblockSemaphore, &noWait);
    // Without a thread of its own, the record's agents run when someone calls executeThreadAgents.
    if (!property->noOwnThread) {
        char name[JIX_EVENT_THREAD_NAME_SIZE];
        char suffix[16];
        // The number is the count of records now linked, so the first thread is "t0" and one made
        // while two exist is "t2". Records without their own thread are counted as well.
        std::snprintf(suffix, sizeof suffix, "t%d",
                      static_cast<int>(REDAInlineList_getSize(&d->threads)));
        JIXEventThread_formatName(name, "rDsp", d->property.domainId,
                                  d->property.threadNameId, d->property.nameKind,
                                  suffix);
        JIXEventLog_local(SUB, &JIXEVENT_LOG_JOB_DISPATCHER_THREAD_START_sdd, name,
                          static_cast<int>(property->settings.priority),
                          static_cast<int>(property->settings.stackSize));
        // The new thread may start before this call returns, so the fields it reads from t must be
        // filled in beforehand. The handle is stored afterwards, which is fine because the thread
        // function does not read it.
        t->thread = JIXOsapiThreadFactory_createThread(
            d->threadFactory, name, property->settings.priority,
            property->settings.options, property->settings.stackSize,
            &property->settings.cpuBitmap, JIXEventJobDispatcherThread_spawnedFnc,
            t);
        if (t->thread == nullptr) {
            JIXEventLog_exception(SUB, &JIX_LOG_CREATION_FAILURE_s, name);
            // The record is not linked yet, so no other caller can have found it and it can go
            // straight back to the pool.
            REDAFastBufferPool_returnBuffer(d->threadPool, t);
            JIX_DSP_LEAVE(d->mutex);
            return nullptr;
        }
    }
    // Linked last and under the dispatcher mutex, so a search by key finds only finished records.
    REDAInlineList_addNodeToFrontEA(&d->threads, &t->node);
    JIX_DSP_LEAVE(d->mutex);
    return t;
}

int JIXEventJobDispatcher_removeThread(JIXEventJobDispatcher *d,
                                       JIXEventJobDispatcherThread *t,
                                       REDAWorker *worker)
{
    (void)worker;
    if (!JIX_DSP_ENTER(d->mutex, "dispatcher")) return 0;
    int ok = 1;
    bool stopped = false;
    int32_t state = JIXEventJobDispatcher_getState(d);
    // In the other states the call does nothing and returns 1. After a shutdown the records are
    // already back in the pool, so t must not be touched.
    if (state == JIX_EVENT_JOB_DISPATCHER_STATE_RUNNING ||
        state == JIX_EVENT_JOB_DISPATCHER_STATE_WOKEN) {
        if (--t->referenceCount == 0) {
            ok = stopThreadEA(d, t, __func__);
            if (!ok) ++t->referenceCount; /* still there, still owned */
            stopped = ok != 0;
        }
    }
    JIX_DSP_LEAVE(d->mutex);
    // Either other references remain, which is success, or the thread still has agents, which is
    // failure.
    if (!stopped) return ok;
    /* The thread may be waiting for its area, whose holder may need the
     * dispatcher before it lets the area go: the end is waited for with
     * the dispatcher free. Unlinked, the record is nobody else's. */
    endThread(d, t);
    // The mutex is needed again because buffers are taken from and returned to the thread pool
    // under it.
    if (!JIX_DSP_ENTER(d->mutex, "dispatcher")) return 0;
    REDAFastBufferPool_returnBuffer(d->threadPool, t);
    JIX_DSP_LEAVE(d->mutex);
    return 1;
}

// Runs the thread's ready agents on the calling thread with the caller's worker. The area is
// entered before the thread mutex, in the same order as in spawnedFnc; reversing it in one of them
// could deadlock the two.
int JIXEventJobDispatcher_executeThreadAgents(JIXEventJobDispatcher *d,
                                              JIXEventJobDispatcherThread *t,
                                              REDAWorker *worker)
{
    if (t->eaBeforeAgentFncs != nullptr &&
        !REDAWorker_enterExclusiveArea(worker, nullptr, t->eaBeforeAgentFncs)) {
        JIXEventLog_exception(SUB, &JIX_LOG_ANY_FAILURE_s,
                              "entering eaBeforeAgentFncs EA");
        return 0;
    }
    int ok = runReadyAgents(d, t, worker, __func__);
    // The area is left even when running the agents failed, since it was entered above. Either
    // failure makes the result 0.
    if (t->eaBeforeAgentFncs != nullptr &&
        !REDAWorker_leaveExclusiveArea(worker, nullptr, t->eaBeforeAgentFncs)) {
        JIXEventLog_exception(SUB, &JIX_LOG_ANY_FAILURE_s,
                              "leaving eaBeforeAgentFncs EA");
        ok = 0;
    }
    return ok;
}

void *JIXEventJobDispatcherThread_spawnedFnc(void *param)
{
    JIXEventJobDispatcherThread *t = static_cast<JIXEventJobDispatcherThread *>(param);
    JIXEventJobDispatcher *d = t->dispatcher;
    REDAWorker *worker = t->worker;
    const JIXEventJobDispatcherThreadListener *listener = d->threadListener;

    RUZUZALogger_associateWorkerWithCurrentThread(worker);
    JIXOsapiThread_logCpuAffinity(REDAWorker_getName(worker));
    // onStarted runs on this thread before the first wait, and onStopped on the same thread after
    // the loop.
    if (listener != nullptr && listener->onStarted != nullptr) {
        listener->onStarted(d, listener->onStartedParam, worker);
    }
    for (;;) {
        // The semaphore is binary, so several gives may end just one wait. That loses no work,
        // because runReadyAgents empties the ready list on each round.
        if (JIXOsapiSemaphore_take(t->unblockSemaphore, nullptr) !=
            JIX_OSAPI_SEMAPHORE_STATUS_OK) {
            JIXEventLog_exception(SUB, &JIX_LOG_ANY_FAILURE_s, "taking unblock sem");
            // Leaving the loop still leads to the finished flag below, so whoever destroys this
            // thread does not wait forever.
            break;
        }
        // Checked after each wake-up and before any agent runs. Agents still on the ready list
        // when the thread is told to end are not run by it.
        if (!__atomic_load_n(&t->running, __ATOMIC_ACQUIRE)) break;
        if (t->eaBeforeAgentFncs != nullptr &&
            !REDAWorker_enterExclusiveArea(worker, nullptr, t->eaBeforeAgentFncs)) {
            JIXEventLog_exception(SUB, &JIX_LOG_ANY_FAILURE_s,
                                  "entering eaBeforeAgentFncs EA");
            // The round is skipped without touching the ready list; its agents wait for the next
            // give.
            continue;
        }
        runReadyAgents(d, t, worker, __func__);
        if (t->eaBeforeAgentFncs != nullptr &&
            !REDAWorker_leaveExclusiveArea(worker, nullptr, t->eaBeforeAgentFncs)) {
            JIXEventLog_exception(SUB, &JIX_LOG_ANY_FAILURE_s,
                                  "leaving eaBeforeAgentFncs EA");
        }
    }
    // Must come before the finished flag: the worker handed to the listener belongs to the
    // thread's record, which the owner may recycle once the flag is set.
    if (listener != nullptr && listener->onStopped != nullptr) {
        listener->onStopped(d, listener->onStoppedParam, worker);
    }
    JIXEventThread_signalFinished(&t->finished);
    return nullptr;
}

/* ------------------------------------------------------------------------
 * Agents */

JIXEventJobDispatcherAgent *JIXEventJobDispatcher_assertAgent(
    JIXEventJobDispatcher *d, JIXEventJobDispatcherTokenBucket *b,
    JIXEventJobDispatcherThread *t, JIXEventJobDispatcher_agentFunction fn,
    const void *key, const void *value, REDAWorker *worker)
{
    if (d == nullptr || b == nullptr || t == nullptr || fn == nullptr) {
        JIXEventLog_exception(SUB, &JIX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    if (!JIX_DSP_ENTER(d->mutex, "dispatcher")) return nullptr;
    // The bucket mutex guards the agent list and is taken inside the dispatcher mutex, as the lock
    // order demands.
    if (!JIX_DSP_ENTER(b->mutex, "bucket")) {
        JIX_DSP_LEAVE(d->mutex);
        return nullptr;
    }
    JIXEventJobDispatcherAgent *a = nullptr;
    if (b->agentKeyCompare != nullptr && key != nullptr) {
        // A linear walk, because the list is sorted by the agents' own order and not by key. On a
        // match only the reference count changes; the thread, function and value passed in are
        // ignored.
        for (REDASkiplistNode *n = REDASkiplist_getFirstNode(b->agents);
             n != nullptr; n = REDASkiplistNode_getNext(n)) {
            JIXEventJobDispatcherAgent *candidate =
                static_cast<JIXEventJobDispatcherAgent *>(n->userData);
            if (b->agentKeyCompare(candidate->key, key) == 0) {
                a = candidate;
                ++a->referenceCount;
                goto done;
            }
        }
    }
    // Settles the list order before a new agent is inserted, as an insertion into a sorted list
    // finds its place by comparison.
    JIXEventJobDispatcher_updateAgentPriorities(d, b, 0, worker);
    a = static_cast<JIXEventJobDispatcherAgent *>(
        REDAFastBufferPool_getBuffer(d->agentPool));
    if (a == nullptr) {
        JIXEventLog_exception(SUB, &JIX_LOG_CREATION_FAILURE_s,
                              "agent get buffer from pool");
        goto done;
    }
    if (a->scheduledJobs == nullptr) {
        JIXEventLog_exception(SUB, &JIX_LOG_CREATION_FAILURE_s,
                              "agent buffer badly initialized");
        REDAFastBufferPool_returnBuffer(d->agentPool, a);
        a = nullptr;
        goto done;
    }
    std::memset(&a->node, 0, sizeof a->node);
    if (value != nullptr) {
        // Copies the full size of the value field, so the caller's value must be readable for that
        // length.
        std::memcpy(a->value, value, sizeof a->value);
    } else {
        std::memset(a->value, 0, sizeof a->value);
    }
    a->referenceCount = 1;
    a->bucket = b;
    a->thread = t;
    // A new agent has no jobs, so it starts without a priority, demand or grant.
    a->currentPriority = nullptr;
    a->bytesNeeded = 0;
    a->bytesGranted = 0;
    JIXEventJobDispatcherAgent_setResort(a, 0);
    a->sequenceHigh = 0;
    a->sequenceLow = 0;
    a->agentFunction = fn;
    copyKey(a->key, key);
    {
        int existed = 0;
        REDASkiplistNode *node = REDASkiplist_assertNodeEA(b->agents, &existed, a, 0, 0);
        // An entry that compares equal is treated as a failure too, since the list would then hold
        // the other agent and not this one.
        if (node == nullptr || existed) {
            JIXEventLog_exception(SUB, &JIX_LOG_CREATION_FAILURE_s,
                                  "agent not added to list");
            REDAFastBufferPool_returnBuffer(d->agentPool, a);
            a = nullptr;
            goto done;
        }
    }
    // Counted only once the agent is in the list, so the failure paths above have nothing to undo.
    // From here on the thread cannot be removed.
    ++t->agentCount;
// The common exit for a found agent, a new one and a failure, where a is null. The mutexes are
// given in reverse order.
done:
    JIX_DSP_LEAVE(b->mutex);
    JIX_DSP_LEAVE(d->mutex);
    return a;
}

int JIXEventJobDispatcher_removeAgent(JIXEventJobDispatcher *d,
                                      JIXEventJobDispatcherAgent *a,
                                      REDAWorker *worker)
{
    // Read before a mutex is held, so the caller must still own a reference to the agent.
    JIXEventJobDispatcherTokenBucket *b = a->bucket;
    if (!JIX_DSP_ENTER(d->mutex, "dispatcher")) return 0;
    if (!JIX_DSP_ENTER(b->mutex, "bucket")) {
        JIX_DSP_LEAVE(d->mutex);
        return 0;
    }
    int ok = 1;
    if (--a->referenceCount == 0) {
        ok = destroyAgent(d, a, worker);
        // On failure the reference is put back, so the caller still owns the agent.
        if (!ok) ++a->referenceCount;
    }
    JIX_DSP_LEAVE(b->mutex);
    JIX_DSP_LEAVE(d->mutex);
    return ok;
}
