/* JIXEventJobDispatcher: runs asynchronous sending. Dispatcher threads run
 * agents (one per asynchronous writer and destination); token buckets (one
 * per flow controller) decide how many bytes each agent may send and when,
 * and queue the agents on their threads; jobs, defined once in a group and
 * scheduled on any number of agents, are what the agent functions work
 * through.
 *
 * Locks: plain mutexes, taken in the order dispatcher, token bucket,
 * thread, group. A dispatcher thread enters its levelled eaBeforeAgentFncs
 * area (when it has one) before its thread mutex; agent functions run
 * inside both, so they must not call operations that take their thread's
 * mutex or a bucket mutex (scheduling, asserting or removing agents, adding
 * tokens). The state word, a thread's running flag and an agent's re-sort
 * flag are atomic words.
 *
 * Layer: event. Threads: every operation may be called from any thread;
 * token events run on the generator's event thread, agent functions on the
 * dispatcher threads. */
#ifndef EVENT_JOBDISPATCHER_H
#define EVENT_JOBDISPATCHER_H

#include "event/EventGenerator.h"
#include "event/EventThread.h"

#include "datastruct/InlineList.h"
#include "datastruct/Skiplist.h"
#include "datastruct/Worker.h"
#include "datastruct/fastBuffer.h"
#include "platform/Clock.h"
#include "platform/Semaphore.h"
#include "platform/ThreadFactory.h"

#include <cstdint>

/* Octets of every key and job storage, and of a priority attribute. */
constexpr int JIX_EVENT_JOB_DISPATCHER_KEY_SIZE = 64;
constexpr int JIX_EVENT_JOB_DISPATCHER_PRIORITY_SIZE = 16;

/* Dispatcher states. */
constexpr int32_t JIX_EVENT_JOB_DISPATCHER_STATE_RUNNING = 1;
constexpr int32_t JIX_EVENT_JOB_DISPATCHER_STATE_WOKEN = 2;
constexpr int32_t JIX_EVENT_JOB_DISPATCHER_STATE_SHUT_DOWN = 4;

/* defineJob and scheduleJob results. */
constexpr int32_t JIX_EVENT_JOB_RESULT_OK = 0;
constexpr int32_t JIX_EVENT_JOB_RESULT_FAILED = 1;
constexpr int32_t JIX_EVENT_JOB_RESULT_EXISTS = 2;

/* Notification kinds (and the group's notifyMask bits). */
constexpr int32_t JIX_EVENT_JOB_NOTIFY_COMPLETED = 0x1;
constexpr int32_t JIX_EVENT_JOB_NOTIFY_ABORTED = 0x2;
constexpr int32_t JIX_EVENT_JOB_NOTIFY_PRUNED = 0x4;
constexpr int32_t JIX_EVENT_JOB_NOTIFY_EMPTIED = 0x8;

/* Tokens and byte counts are held below this value, so no sum reaches
 * INT32_MAX nor wraps onto -1 ("unlimited"). */
constexpr int32_t JIX_EVENT_JOB_DISPATCHER_COUNT_MAX = INT32_MAX - 1;

struct JIXEventJobDispatcher;
struct JIXEventJobDispatcherThread;
struct JIXEventJobDispatcherTokenBucket;
struct JIXEventJobDispatcherAgent;
struct JIXEventJobDispatcherGroup;
struct JIXEventJobDispatcherDefinedJob;
struct JIXEventJobDispatcherScheduledJob;

/* ------------------------------------------------------------------------
 * Functions the owners supply */

/* Compares two 64-octet keys. Returns: 0 when equal. */
typedef int (*JIXEventJobDispatcher_keyCompareFunction)(const void *keyA,
                                                        const void *keyB);
/* Ranks two priority attributes (either may be NULL for jobs).
 * Returns: positive when A ranks first, negative when B does, 0 equal. */
typedef int32_t (*JIXEventJobDispatcher_priorityCompareFunction)(
    const void *attributeA, const void *attributeB);
/* Fills a 16-octet priority attribute from the poster's data.
 * Returns: non-zero on success. */
typedef int (*JIXEventJobDispatcher_priorityAttributeFunction)(
    void *attributeOut, const void *source);
/* Works through scheduledJobs (JIXEventJobDispatcherScheduledJob records in
 * list order) within grantedBytes, lowering each job's remainingSize by what
 * it did (0 or below: done or abandoned).
 * Returns: the bytes of the budget left over. */
typedef int32_t (*JIXEventJobDispatcher_agentFunction)(
    const void *bucketKey, const void *threadKey, const void *agentKey,
    int32_t grantedBytes, REDASkiplist *scheduledJobs, REDAWorker *threadWorker);
/* Compares a live job's storage with a new one. Returns: 0 when equal. */
typedef int32_t (*JIXEventJobDispatcher_jobCompareFunction)(
    const void *existingJobStorage, const void *newJobStorage);
/* Told of a completed, aborted, pruned job (its storage) or of an emptied
 * group (jobStorage NULL), with the group mutex held. */
typedef void (*JIXEventJobDispatcher_notifyFunction)(
    JIXEventJobDispatcherGroup *group, const void *groupKey,
    const void *jobStorage, int32_t kind, REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Properties (laid out by callers, copied) */

struct JIXEventJobDispatcherGrowth {
    int32_t initialCount;
    int32_t maximalCount; /* -1 unlimited */
    int32_t increment;    /* -1 uncapped */
};

/* 22 int32 fields. */
struct JIXEventJobDispatcherProperty {
    int32_t reserved;                          /* not read */
    JIXEventJobDispatcherGrowth definedJobs;   /* also bounds the jobs count
                                                  semaphore (none at -1) */
    JIXEventJobDispatcherGrowth scheduledJobs;
    JIXEventJobDispatcherGrowth agents;
    JIXEventJobDispatcherGrowth groups;
    JIXEventJobDispatcherGrowth threads;
    JIXEventJobDispatcherGrowth tokenBuckets;
    int32_t domainId;
    int32_t threadNameId;
    int32_t nameKind;  /* non-zero: thread-name id printed "p%d" */
};

struct JIXEventJobDispatcherThreadProperty {
    int32_t noOwnThread;             /* non-zero: the owner runs the agents
                                        with executeThreadAgents */
    JIXEventThreadSettings settings; /* of the thread started otherwise */
};

/* Seven 32-bit fields. */
struct JIXEventJobDispatcherTokenBucketProperty {
    int32_t isPassive;             /* non-zero: no token event; immutable */
    int32_t bytesPerToken;         /* > 0, or -1: a token allows all needed */
    int32_t maxTokens;             /* bound after a refill; -1 none */
    int32_t tokensAddedPerPeriod;  /* -1: each refill sets maxTokens */
    int32_t tokensLeakedPerPeriod; /* -1: all */
    JIXNtpTime period;             /* between two token events */
};

struct JIXEventJobDispatcherGroupProperty {
    int32_t maxJobs;    /* bound on defined jobs; -1 unlimited */
    int32_t pruneKind;  /* 0 prune oldest unstarted, 1 wait a time-out */
    int32_t notifyMask; /* JIX_EVENT_JOB_NOTIFY_* bits wanted */
};

static_assert(sizeof(JIXEventJobDispatcherProperty) == 22 * 4, "22 int32 fields");
static_assert(sizeof(JIXEventJobDispatcherTokenBucketProperty) == 7 * 4,
              "seven 32-bit fields");
static_assert(sizeof(JIXEventJobDispatcherGroupProperty) == 3 * 4, "three int32 fields");

/* {onStarted, param, onStopped, param}, called on the dispatcher thread;
 * laid out by the owner, not owned. Either function may be NULL. */
struct JIXEventJobDispatcherThreadListener {
    void (*onStarted)(JIXEventJobDispatcher *dispatcher, void *param,
                      REDAWorker *threadWorker);
    void *onStartedParam;
    void (*onStopped)(JIXEventJobDispatcher *dispatcher, void *param,
                      REDAWorker *threadWorker);
    void *onStoppedParam;
};

/* ------------------------------------------------------------------------
 * Records. All are owned by the dispatcher's pools; the lock named at each
 * record guards it. */

/* A dispatcher thread. List links, reference count and agent count: the
 * dispatcher mutex; readyList: the thread mutex. worker, unblockSemaphore and
 * mutex are made once by the pool and kept across reuse. */
struct JIXEventJobDispatcherThread {
    REDAInlineListNode node;                      /* dispatcher's thread list */
    JIXEventJobDispatcherThreadProperty property; /* copy */
    int32_t referenceCount;
    int32_t running;        /* atomic; cleared to make the thread end */
    int32_t agentCount;     /* agents bound to the thread */
    alignas(8) unsigned char key[JIX_EVENT_JOB_DISPATCHER_KEY_SIZE];
    REDAWorker *worker;     /* named "rDsp"; owned by the pool */
    REDAExclusiveArea *eaBeforeAgentFncs; /* not owned; may be NULL */
    JIXOsapiThread *thread; /* through the thread factory; NULL when none */
    JIXOsapiSemaphore *unblockSemaphore;  /* binary; owned by the pool */
    REDAInlineList readyList;             /* agents queued to run */
    JIXEventJobDispatcher *dispatcher;    /* not owned */
    JIXOsapiSemaphore *mutex;             /* the thread mutex; owned by pool */
    int32_t finished;       /* atomic; set as the thread's last act */
};

/* An agent. Its place in the bucket's list and currentPriority: the bucket
 * mutex (and the thread mutex to change); byte counters, sequence and
 * scheduledJobs: the thread mutex (the list also the group mutex). */
struct JIXEventJobDispatcherAgent {
    REDAInlineListNode node;               /* thread's ready list */
    alignas(8) unsigned char value[8];     /* given at creation; not read */
    int32_t referenceCount;                /* bucket mutex */
    alignas(8) unsigned char key[JIX_EVENT_JOB_DISPATCHER_KEY_SIZE];
    void *currentPriority;                 /* &priorityAttribute or NULL */
    alignas(8) unsigned char priorityAttribute[JIX_EVENT_JOB_DISPATCHER_PRIORITY_SIZE];
    JIXEventJobDispatcherThread *thread;   /* not owned */
    JIXEventJobDispatcherTokenBucket *bucket; /* not owned */
    int32_t bytesNeeded;                   /* sum of remaining sizes */
    int32_t bytesGranted;                  /* budget not used yet */
    int32_t sequenceHigh;                  /* scheduling counter, high word */
    uint32_t sequenceLow;                  /* low word */
    int32_t resortFlag;                    /* atomic; first job changed */
    REDASkiplist *scheduledJobs;           /* owned by the pool */
    JIXEventJobDispatcher_agentFunction agentFunction;
};

/* A token bucket. property, tokens and agents: the bucket mutex;
 * returnedTokens: the group mutex; links, reference count, alive: the
 * dispatcher mutex. agents and mutex are made once by the pool. */
struct JIXEventJobDispatcherTokenBucket {
    REDAInlineListNode node;                         /* dispatcher's list */
    JIXEventJobDispatcherTokenBucketProperty property; /* copy */
    int32_t referenceCount;
    int32_t alive;          /* 0 once destroyed with its token event pending */
    alignas(8) unsigned char key[JIX_EVENT_JOB_DISPATCHER_KEY_SIZE];
    JIXEventJobDispatcher_keyCompareFunction agentKeyCompare;
    JIXEventJobDispatcher_priorityCompareFunction agentPriorityCompare;
    JIXEventJobDispatcher_priorityCompareFunction jobPriorityCompare;
    JIXEventJobDispatcher_priorityAttributeFunction priorityAttributeFunction;
    int32_t tokens;         /* -1 unlimited */
    int32_t returnedTokens; /* given back by agent functions */
    REDASkiplist *agents;   /* in JIXEventJobDispatcherAgent_compare order */
    JIXOsapiSemaphore *mutex; /* the bucket mutex */
    uint32_t turn;            /* where a distribution starts its walk of a level
                               (turn mod the level's agents); advanced by each
                               distribution that hands out tokens */
};

/* A group. links, reference count: the dispatcher mutex; definedJobs: the
 * group mutex. */
struct JIXEventJobDispatcherGroup {
    REDAInlineListNode node;
    int32_t referenceCount;
    alignas(8) unsigned char key[JIX_EVENT_JOB_DISPATCHER_KEY_SIZE];
    JIXEventJobDispatcherGroupProperty property;
    JIXEventJobDispatcher_jobCompareFunction jobCompare; /* or NULL */
    REDAInlineList definedJobs;            /* in order of definition */
    JIXEventJobDispatcher_notifyFunction notify;
    JIXOsapiSemaphore *jobSemaphore;       /* counting, maxJobs; NULL at -1 */
};

/* A defined job; guarded by the group mutex. */
struct JIXEventJobDispatcherDefinedJob {
    REDAInlineListNode node;               /* group's job list */
    int32_t scheduledCount;                /* scheduled jobs not finished */
    alignas(8) unsigned char storage[JIX_EVENT_JOB_DISPATCHER_KEY_SIZE];
    JIXEventJobDispatcherGroup *group;     /* not owned */
    int32_t size;                          /* default size of schedulings */
    int32_t started;                       /* some scheduling partly done */
    int32_t finalized;                     /* the definer let it go */
    int32_t aborted;                       /* a scheduling was removed */
};

/* One scheduling of a defined job on an agent; guarded by the agent's
 * thread mutex and the group mutex. The agent function reads the first four
 * fields and lowers remainingSize. */
struct JIXEventJobDispatcherScheduledJob {
    const void *groupKey;                  /* the group's key */
    const void *jobStorage;                /* the defined job's storage */
    void *storagePointer;                  /* &storage */
    int32_t remainingSize;                 /* 0 or less: done */
    alignas(8) unsigned char storage[JIX_EVENT_JOB_DISPATCHER_KEY_SIZE];
    JIXEventJobDispatcherAgent *agent;     /* not owned */
    JIXEventJobDispatcherDefinedJob *definedJob; /* not owned */
    void *priority;                        /* &priorityAttribute or NULL */
    alignas(8) unsigned char priorityAttribute[JIX_EVENT_JOB_DISPATCHER_PRIORITY_SIZE];
    int32_t sequenceHigh;                  /* from the agent's counter */
    uint32_t sequenceLow;
    int32_t scheduledSize;                 /* remainingSize it started with */
};

/* The dispatcher. Owned by its creator. Lists and state: the dispatcher
 * mutex (state also atomic); the thread, bucket, group and agent pools: the
 * dispatcher mutex; the defined- and scheduled-job pools: the group mutex. */
struct JIXEventJobDispatcher {
    JIXEventJobDispatcherProperty property;     /* copy */
    JIXEventGeneratorListener tokenListener;    /* JIXEventJobDispatcher_onAddTokens */
    JIXEventGenerator *generator;               /* not owned */
    JIXOsapiThreadFactory *threadFactory;       /* owned when ownsThreadFactory */
    int32_t ownsThreadFactory;
    REDAWorkerFactory *workerFactory;           /* not owned */
    JIXClock *clock;                            /* not owned */
    JIXEventJobDispatcher_keyCompareFunction bucketKeyCompare; /* or NULL */
    JIXEventJobDispatcher_keyCompareFunction threadKeyCompare; /* or NULL */
    JIXEventJobDispatcher_keyCompareFunction groupKeyCompare;  /* or NULL */
    int32_t state;                              /* atomic; ..._STATE_* */
    const JIXEventJobDispatcherThreadListener *threadListener; /* or NULL */
    REDAInlineList threads;
    REDAInlineList tokenBuckets;
    REDAInlineList groups;
    REDAFastBufferPool *threadPool;
    REDAFastBufferPool *tokenBucketPool;
    REDAFastBufferPool *groupPool;
    REDAFastBufferPool *agentPool;
    REDAFastBufferPool *definedJobPool;
    REDAFastBufferPool *scheduledJobPool;
    REDASkiplistDescription agentListDescription;        /* with its own mutex */
    REDASkiplistDescription scheduledJobListDescription; /* group mutex */
    JIXOsapiSemaphore *jobsCountSemaphore;      /* counting; NULL when unbounded */
    JIXOsapiSemaphore *mutex;                   /* "dispatcher EA" */
    JIXOsapiSemaphore *groupMutex;              /* "group EA" */
};

/* ------------------------------------------------------------------------
 * Lifecycle */

/* Creates a dispatcher (state 1). clock, generator, workerFactory and
 * property are required.
 * Returns: it, or NULL (logged; nothing left).
 * Ownership: the caller owns it; end it with preShutdownWakeup, shutdown
 * (after the generator's thread stopped) and delete. */
JIXEventJobDispatcher *JIXEventJobDispatcher_new(
    JIXClock *clock, JIXEventGenerator *generator,
    REDAWorkerFactory *workerFactory, JIXOsapiThreadFactory *threadFactory,
    JIXEventJobDispatcher_keyCompareFunction bucketKeyCompare,
    JIXEventJobDispatcher_keyCompareFunction threadKeyCompare,
    JIXEventJobDispatcher_keyCompareFunction groupKeyCompare,
    const JIXEventJobDispatcherThreadListener *listener,
    const JIXEventJobDispatcherProperty *property, REDAWorker *worker);
/* State 1 -> 2: buckets no longer alive, threads told to end.
 * Returns: 1, or 0 (logged "wrong state"). */
int JIXEventJobDispatcher_preShutdownWakeup(JIXEventJobDispatcher *dispatcher);
/* State 2 -> 4: destroys every group, bucket and thread (waiting for each
 * thread's end). Returns: 1, or 0 (logged) on the first failure. */
int JIXEventJobDispatcher_shutdown(JIXEventJobDispatcher *dispatcher,
                                   REDAWorker *worker);
/* Frees a dispatcher in state 4. Returns: 1, or 0 (logged "wrong state"). */
int JIXEventJobDispatcher_delete(JIXEventJobDispatcher *dispatcher,
                                 REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Threads */

/* Returns the thread whose key compares equal (reference count raised), or
 * makes one (starting its own thread unless noOwnThread).
 * Returns: the thread, or NULL (logged). */
JIXEventJobDispatcherThread *JIXEventJobDispatcher_assertThread(
    JIXEventJobDispatcher *dispatcher, const void *key,
    REDAExclusiveArea *eaBeforeAgentFncs,
    const JIXEventJobDispatcherThreadProperty *property, REDAWorker *worker);
/* Lowers the reference count; at 0 destroys the thread: unlinks it under
 * the dispatcher mutex, then waits without limit, with the dispatcher
 * free, for its last step.
 * Returns: 1, or 0 (logged) when it still has agents.
 * Requires: not called from that thread's agent functions or listener, the
 * caller holds no area the thread enters (its eaBeforeAgentFncs), and the
 * dispatcher is not shut down before the call returns. */
int JIXEventJobDispatcher_removeThread(JIXEventJobDispatcher *dispatcher,
                                       JIXEventJobDispatcherThread *thread,
                                       REDAWorker *worker);
/* Runs the ready agents of a thread without a thread of its own, on the
 * caller's thread: the caller's worker enters the thread's eaBeforeAgentFncs
 * area and is handed to the agent functions.
 * Returns: 1, or 0 (logged). */
int JIXEventJobDispatcher_executeThreadAgents(JIXEventJobDispatcher *dispatcher,
                                              JIXEventJobDispatcherThread *thread,
                                              REDAWorker *worker);
/* The function of a dispatcher thread; param is the thread record. */
void *JIXEventJobDispatcherThread_spawnedFnc(void *param);

/* ------------------------------------------------------------------------
 * Agents */

/* Returns the bucket's agent whose key compares equal (reference count
 * raised), or makes one bound to thread. value: 8 octets kept with it.
 * Returns: the agent, or NULL (logged). */
JIXEventJobDispatcherAgent *JIXEventJobDispatcher_assertAgent(
    JIXEventJobDispatcher *dispatcher, JIXEventJobDispatcherTokenBucket *bucket,
    JIXEventJobDispatcherThread *thread,
    JIXEventJobDispatcher_agentFunction agentFunction, const void *key,
    const void *value, REDAWorker *worker);
/* Lowers the reference count; at 0 destroys the agent (its scheduled jobs
 * abort). Returns: 1, or 0 (logged). */
int JIXEventJobDispatcher_removeAgent(JIXEventJobDispatcher *dispatcher,
                                      JIXEventJobDispatcherAgent *agent,
                                      REDAWorker *worker);
/* Agent order of a bucket's list (skiplist compare of two agents). */
int JIXEventJobDispatcherAgent_compare(const void *agentA, const void *agentB);

/* ------------------------------------------------------------------------
 * Token buckets */

/* Returns the bucket whose key compares equal (reference count raised), or
 * makes one; a bucket that is not passive posts its token event at once.
 * Returns: the bucket, or NULL (logged). */
JIXEventJobDispatcherTokenBucket *JIXEventJobDispatcher_assertTokenBucket(
    JIXEventJobDispatcher *dispatcher,
    JIXEventJobDispatcher_keyCompareFunction agentKeyCompare,
    JIXEventJobDispatcher_priorityCompareFunction agentPriorityCompare,
    JIXEventJobDispatcher_priorityCompareFunction jobPriorityCompare,
    JIXEventJobDispatcher_priorityAttributeFunction priorityAttributeFunction,
    const void *key, const JIXEventJobDispatcherTokenBucketProperty *property,
    REDAWorker *worker);
/* Lowers the reference count; at 0 destroys the bucket (a passive one at
 * once, another at its next token event).
 * Returns: 1, or 0 (warning) when it still has agents. */
int JIXEventJobDispatcher_removeTokenBucket(
    JIXEventJobDispatcher *dispatcher, JIXEventJobDispatcherTokenBucket *bucket,
    REDAWorker *worker);
/* Refills, distributes and leaks once now. Returns: 1, or 0 (logged). */
int JIXEventJobDispatcher_addTokens(JIXEventJobDispatcher *dispatcher,
                                    JIXEventJobDispatcherTokenBucket *bucket,
                                    REDAWorker *worker);
/* Copies all seven fields; refuses a change of isPassive or an invalid
 * bytesPerToken. Returns: 1, or 0 (logged). */
int JIXEventJobDispatcher_setTokenBucketProperty(
    JIXEventJobDispatcher *dispatcher, JIXEventJobDispatcherTokenBucket *bucket,
    const JIXEventJobDispatcherTokenBucketProperty *property,
    REDAWorker *worker);
/* Returns: 1 and *property filled, or 0 (logged). */
int JIXEventJobDispatcher_getTokenBucketProperty(
    JIXEventJobDispatcher *dispatcher, JIXEventJobDispatcherTokenBucket *bucket,
    JIXEventJobDispatcherTokenBucketProperty *property);
/* The onEvent function of the token event; storage {dispatcher, bucket}. */
int JIXEventJobDispatcher_onAddTokens(const JIXEventGeneratorListener *listener,
                                      JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                      const JIXNtpTime *now,
                                      const JIXNtpTime *time,
                                      const JIXNtpTime *snooze,
                                      const void *storage, REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Groups and jobs */

/* Returns the group whose key compares equal (reference count raised), or
 * makes one. notify is required when notifyMask is not 0.
 * Returns: the group, or NULL (logged). */
JIXEventJobDispatcherGroup *JIXEventJobDispatcher_assertGroup(
    JIXEventJobDispatcher *dispatcher,
    JIXEventJobDispatcher_jobCompareFunction jobCompare,
    JIXEventJobDispatcher_notifyFunction notify, const void *key,
    const JIXEventJobDispatcherGroupProperty *property, REDAWorker *worker);
/* Lowers the reference count; at 0 destroys the group and its jobs.
 * Returns: 1, or 0 (logged). */
int JIXEventJobDispatcher_removeGroup(JIXEventJobDispatcher *dispatcher,
                                      JIXEventJobDispatcherGroup *group,
                                      REDAWorker *worker);
/* Defines a job of size octets (storage: 64 octets or NULL), admitted by
 * the group's pruneKind: pruning the oldest finalized unstarted job, or
 * waiting up to timeout (NULL: no wait) on the group's and the dispatcher's
 * job semaphores.
 * Returns: the job with *result 0, an equal live job (reopened) with
 * *result 2, or NULL with *result 1 (logged). */
JIXEventJobDispatcherDefinedJob *JIXEventJobDispatcher_defineJob(
    JIXEventJobDispatcher *dispatcher, int32_t *result,
    JIXEventJobDispatcherGroup *group, int32_t size, const JIXNtpTime *timeout,
    const void *storage, REDAWorker *worker);
/* Tells, without waiting or keeping anything, whether a job of group could
 * be defined now: both the group's and the dispatcher's job counts have
 * room. A caller that must wait for room waits with no area held, since
 * the jobs that give room back end on dispatcher threads inside their
 * agents' areas. Returns: 1 room, 0 none. */
int JIXEventJobDispatcher_hasJobRoom(JIXEventJobDispatcher *dispatcher,
                                     JIXEventJobDispatcherGroup *group);
/* Schedules job on agent with an optional priority attribute, size (NULL:
 * the job's size) and storage; distributes the bucket's tokens left.
 * *result: 0 scheduled, 1 failed (logged), 2 already scheduled there. */
void JIXEventJobDispatcher_scheduleJob(
    JIXEventJobDispatcher *dispatcher, int32_t *result,
    JIXEventJobDispatcherAgent *agent, JIXEventJobDispatcherDefinedJob *job,
    const void *priorityAttribute, int32_t allowDuplicates, const int32_t *size,
    const void *storage, REDAWorker *worker);
/* Lets the job go; it is destroyed now or when its last scheduling ends.
 * Returns: 1, or 0 (logged). */
int JIXEventJobDispatcher_finalizeJob(JIXEventJobDispatcher *dispatcher,
                                      JIXEventJobDispatcherDefinedJob *job,
                                      REDAWorker *worker);
/* Reports the group's first (or, with last, its last) defined job: *found,
 * its size and storage (64 octets) when asked.
 * Returns: 1, or 0 (logged) when the group mutex fails. */
int JIXEventJobDispatcher_retrieveJobInfo(JIXEventJobDispatcher *dispatcher,
                                          int32_t *found, int32_t *size,
                                          void *storage,
                                          JIXEventJobDispatcherGroup *group,
                                          int32_t last, int32_t groupMutexHeld,
                                          REDAWorker *worker);
/* Returns: the agent's bucket's priority attribute function's result with
 * (attributeOut, source), or 0 when the bucket has none. */
int JIXEventJobDispatcher_getJobPriorityAttribute(
    JIXEventJobDispatcher *dispatcher, JIXEventJobDispatcherAgent *agent,
    void *attributeOut, const void *source);
/* Job order of an agent's list (skiplist compare of two scheduled jobs). */
int JIXEventJobDispatcherAgent_scheduledJobsCompare(const void *jobA,
                                                    const void *jobB);

#endif
