/* Token buckets of the job dispatcher: creation, the token event, refill,
 * distribution to agents by priority level, and leak.
 *
 * Design notes
 * 1. Agent order (JIXEventJobDispatcherAgent_compare): with an agent
 *    priority compare, agents without a priority first, then by the
 *    compare; ties, and everything without a compare, by record address.
 * 2. Distribution walks one level (agents of equal priority) at a time in
 *    passes: the first pass shares T tokens over all n agents of the level
 *    (q = T / n, the first r = T mod n needing agents one more), later
 *    passes over the agents the previous pass left still needing (an
 *    agent run by its thread meanwhile may need again too, so no share
 *    exceeds the tokens left). Every agent reached is queued once on its
 *    thread's ready list; a thread is woken as its mutex is handed over to
 *    the next thread. The walk of a level starts at its (turn mod n)-th
 *    agent and wraps round to the ones before it, and each distribution
 *    that hands out tokens moves the turn on by one: the share left over
 *    by the integer split (and, at -1 octets per token, the tokens
 *    themselves) goes to the agents of a level in turn, so none is starved
 *    while the agents walked before it keep needing.
 * 3. Token and byte arithmetic is done in 64 bits and held below INT32_MAX,
 *    so no sum wraps or lands on -1 ("unlimited"); a finite refill of a
 *    bucket left unlimited by a property change starts from 0.
 * 4. A bucket destroyed while its token event is pending is marked not
 *    alive; its next token event unlinks and frees it. The wake-up for
 *    shutdown marks every bucket: the token event of one still held only
 *    drops itself, and the shutdown frees the bucket. */
#include "event/JobDispatcherImpl.h"

#include <cstring>

namespace {

constexpr int SUB = JIX_EVENT_DSP_SUBMODULE;

/* What the token event stores in its first 16 octets. */
struct TokenEventStorage {
    uint64_t dispatcher; /* JIXEventJobDispatcher * */
    uint64_t bucket;     /* JIXEventJobDispatcherTokenBucket * */
};

int firstInt(const void *attribute)
{
    if (attribute == nullptr) return -1;
    int32_t value;
    std::memcpy(&value, attribute, sizeof value);
    return value;
}

/* A periodic bucket's token event is due again a period after each pass:
 * a period of zero or less would keep it due at once and the event thread
 * busy with nothing else. A passive bucket has no token event. */
int validProperty(const JIXEventJobDispatcherTokenBucketProperty *p)
{
    if (!p->isPassive && JIXNtpTime_isZeroOrNegative(p->period)) return 0;
    return p->bytesPerToken > 0 || p->bytesPerToken == -1;
}

/* Returns: 1 when a and b are of one level. */
int samePriority(const JIXEventJobDispatcherTokenBucket *b,
                 const JIXEventJobDispatcherAgent *x,
                 const JIXEventJobDispatcherAgent *y)
{
    if (b->agentPriorityCompare == nullptr) return 1;
    if (x->currentPriority == nullptr || y->currentPriority == nullptr) {
        return x->currentPriority == y->currentPriority;
    }
    return b->agentPriorityCompare(x->currentPriority, y->currentPriority) == 0;
}

/* Gives agent the priority attribute (copied; NULL: none). */
void setPriority(JIXEventJobDispatcherAgent *agent, const void *priority)
{
    if (priority == nullptr) {
        agent->currentPriority = nullptr;
        return;
    }
    if (priority != agent->priorityAttribute) {
        std::memcpy(agent->priorityAttribute, priority, JIX_EVENT_JOB_DISPATCHER_PRIORITY_SIZE);
    }
    agent->currentPriority = agent->priorityAttribute;
}

/* Moves agent a in its bucket's list to the priority of its first job. Its
 * node stays linked until the node of its new place exists, so a node that
 * cannot be made leaves the list whole and the agent where it was. While
 * both nodes are linked, the one not searched for carries a stand-in record
 * of its priority: a search for the agent compares it only with the agent
 * itself, at the other priority, so the order is decided by the priorities
 * and never by the stand-in's address.
 * Returns: 1, or 0 (logged) with the agent and the list unchanged.
 * Requires: the bucket mutex and the agent's thread mutex. */
int resortAgent(JIXEventJobDispatcherTokenBucket *b, JIXEventJobDispatcherAgent *a)
{
    REDASkiplistNode *first = REDASkiplist_getFirstNode(a->scheduledJobs);
    const JIXEventJobDispatcherScheduledJob *job =
        first != nullptr ? static_cast<const JIXEventJobDispatcherScheduledJob *>(first->userData)
                         : nullptr;
    JIXEventJobDispatcherAgent before;
    JIXEventJobDispatcherAgent after;
    std::memset(&before, 0, sizeof before);
    std::memset(&after, 0, sizeof after);
    before.bucket = b;
    after.bucket = b;
    setPriority(&before, a->currentPriority);
    setPriority(&after, job != nullptr ? job->priority : nullptr);
    if (samePriority(b, &before, &after)) {
        /* Ordered as before against every other agent: it keeps its node. */
        setPriority(a, after.currentPriority);
        return 1;
    }
    REDASkiplistNode *old = REDASkiplist_findNodeEA(b->agents, a);
    if (old == nullptr) {
        JIXEventLog_exception(SUB, &JIX_LOG_ANY_FAILURE_s, "could not remove re-sorting agent");
        return 0;
    }
    old->userData = &before;
    setPriority(a, after.currentPriority);
    /* No node holds the agent now: the assertion inserts. */
    REDASkiplistNode *placed = REDASkiplist_assertNodeEA(b->agents, nullptr, a, 0, 0);
    if (placed == nullptr) {
        setPriority(a, before.currentPriority);
        old->userData = a;
        JIXEventLog_exception(SUB, &JIX_LOG_ANY_FAILURE_s, "re-sorted job agent already exists");
        return 0;
    }
    /* The old node is found by the old priority, the new one stands aside. */
    placed->userData = &after;
    setPriority(a, before.currentPriority);
    old->userData = a;
    REDASkiplistNode *removed = REDASkiplist_removeNodeEA(b->agents, a);
    REDASkiplist_deleteNode(b->agents, removed);
    setPriority(a, after.currentPriority);
    placed->userData = a;
    return 1;
}

/* Counts the agents of the level that starts at levelStart; *levelEnd gets
 * the first node after it (NULL at the end of the list). */
int64_t JIXEventJobDispatcher_agentsAtPriority(const JIXEventJobDispatcherTokenBucket *b,
                                               REDASkiplistNode *levelStart,
                                               REDASkiplistNode **levelEnd)
{
    if (b->agentPriorityCompare == nullptr &&
        levelStart == REDASkiplist_getFirstNode(b->agents)) {
        /* Without a compare every agent is of one level: the list's count
         * says how many, without a walk over every node. */
        *levelEnd = nullptr;
        return b->agents->nodeCount;
    }
    const JIXEventJobDispatcherAgent *leader =
        static_cast<const JIXEventJobDispatcherAgent *>(levelStart->userData);
    int64_t n = 0;
    REDASkiplistNode *node = levelStart;
    while (node != nullptr &&
           samePriority(b, leader,
                        static_cast<const JIXEventJobDispatcherAgent *>(node->userData))) {
        ++n;
        node = REDASkiplistNode_getNext(node);
    }
    *levelEnd = node;
    return n;
}

int64_t ceilDiv(int64_t h, int64_t b)
{
    return (h + b - 1) / b;
}

/* Hands the locked thread over: gives its mutex, then wakes it when an
 * agent was queued on it. */
void releaseThread(JIXEventJobDispatcherThread *t, int queued)
{
    if (t == nullptr) return;
    JIX_DSP_LEAVE(t->mutex);
    if (queued) JIXOsapiSemaphore_give(t->unblockSemaphore);
}

/* Refill, distribute and leak (bucket mutex held). */
void refillDistributeLeak(JIXEventJobDispatcher *d,
                          JIXEventJobDispatcherTokenBucket *b, REDAWorker *worker,
                          const char *context)
{
    const JIXEventJobDispatcherTokenBucketProperty &p = b->property;
    if (p.tokensAddedPerPeriod == -1) {
        b->tokens = p.maxTokens;
        /* The tokens given back since the last refill are spent by this
         * one; kept, those of many periods would all come with the first
         * refill after the property turns finite. */
        if (JIXEventJobDispatcher_enter(d->groupMutex, "group", context)) {
            b->returnedTokens = 0;
            JIXEventJobDispatcher_leave(d->groupMutex, context);
        }
    } else {
        int64_t tokens = b->tokens == -1 ? 0 : b->tokens;
        tokens += p.tokensAddedPerPeriod;
        if (JIXEventJobDispatcher_enter(d->groupMutex, "group", context)) {
            tokens += b->returnedTokens;
            b->returnedTokens = 0;
            JIXEventJobDispatcher_leave(d->groupMutex, context);
        }
        if (p.maxTokens != -1 && tokens > p.maxTokens) tokens = p.maxTokens;
        b->tokens = JIXEventJobDispatcher_clampCount(tokens, 0);
    }
    JIXEventJobDispatcher_distributeTokens(d, b, worker);
    if (p.tokensLeakedPerPeriod == -1) {
        b->tokens = 0;
    } else if (b->tokens != -1) {
        b->tokens = JIXEventJobDispatcher_clampCount(
            static_cast<int64_t>(b->tokens) - p.tokensLeakedPerPeriod, 0);
    }
}

/* Posts the bucket's token event: due at once, snooze period / 8.
 * Returns: 1, or 0 (logged). */
int JIXEventJobDispatcher_wakeupTokenBucket(JIXEventJobDispatcher *d, JIXEventJobDispatcherTokenBucket *b)
{
    unsigned char storage[JIX_EVENT_STORAGE_SIZE];
    std::memset(storage, 0, sizeof storage);
    TokenEventStorage s = {reinterpret_cast<uintptr_t>(d),
                           reinterpret_cast<uintptr_t>(b)};
    std::memcpy(storage, &s, sizeof s);
    const JIXNtpTime now = {0, 0};
    const JIXNtpTime &period = b->property.period;
    JIXNtpTime snooze;
    snooze.sec = period.sec >> 3;
    snooze.frac = (period.frac >> 3) | (static_cast<uint32_t>(period.sec) << 29);
    if (!d->generator->postEvent(d->generator, &now, &snooze, &d->tokenListener,
                                 storage, static_cast<int>(sizeof s))) {
        JIXEventLog_exception(SUB, &JIX_LOG_CREATION_FAILURE_s,
                              "update token event");
        return 0;
    }
    return 1;
}

/* Makes a bucket and posts its token event unless it is passive.
 * Returns: it, unlinked, or NULL (logged). Requires: the dispatcher mutex. */
JIXEventJobDispatcherTokenBucket *JIXEventJobDispatcher_createTokenBucket(
    JIXEventJobDispatcher *d,
    JIXEventJobDispatcher_keyCompareFunction agentKeyCompare,
    JIXEventJobDispatcher_priorityCompareFunction agentPriorityCompare,
    JIXEventJobDispatcher_priorityCompareFunction jobPriorityCompare,
    JIXEventJobDispatcher_priorityAttributeFunction priorityAttributeFunction,
    const void *key, const JIXEventJobDispatcherTokenBucketProperty *property)
{
    JIXEventJobDispatcherTokenBucket *b;
    b = static_cast<JIXEventJobDispatcherTokenBucket *>(
        REDAFastBufferPool_getBuffer(d->tokenBucketPool));
    if (b == nullptr) {
        JIXEventLog_exception(SUB, &JIX_LOG_CREATION_FAILURE_s,
                              "bucket get buffer from pool");
        return nullptr;
    }
    if (b->mutex == nullptr || b->agents == nullptr) {
        JIXEventLog_exception(SUB, &JIX_LOG_CREATION_FAILURE_s,
                              "bucket buffer badly initialized");
        REDAFastBufferPool_returnBuffer(d->tokenBucketPool, b);
        return nullptr;
    }
    std::memset(&b->node, 0, sizeof b->node);
    b->property = *property;
    b->referenceCount = 1;
    b->alive = 1;
    if (key != nullptr) {
        std::memcpy(b->key, key, JIX_EVENT_JOB_DISPATCHER_KEY_SIZE);
    } else {
        std::memset(b->key, 0, JIX_EVENT_JOB_DISPATCHER_KEY_SIZE);
    }
    b->agentKeyCompare = agentKeyCompare;
    b->agentPriorityCompare = agentPriorityCompare;
    b->jobPriorityCompare = jobPriorityCompare;
    b->priorityAttributeFunction = priorityAttributeFunction;
    b->tokens = 0;
    b->returnedTokens = 0;
    b->turn = 0;
    if (!b->property.isPassive && !JIXEventJobDispatcher_wakeupTokenBucket(d, b)) {
        JIXEventLog_exception(SUB, &JIX_LOG_CREATION_FAILURE_s, "post token event");
        REDAFastBufferPool_returnBuffer(d->tokenBucketPool, b);
        return nullptr;
    }
    return b;
}

}  // namespace

int JIXEventJobDispatcherAgent_compare(const void *agentA, const void *agentB)
{
    const JIXEventJobDispatcherAgent *a =
        static_cast<const JIXEventJobDispatcherAgent *>(agentA);
    const JIXEventJobDispatcherAgent *b =
        static_cast<const JIXEventJobDispatcherAgent *>(agentB);
    if (a == b) return 0;
    JIXEventJobDispatcher_priorityCompareFunction compare =
        a->bucket->agentPriorityCompare;
    if (compare != nullptr) {
        if (a->currentPriority == nullptr && b->currentPriority != nullptr) return -1;
        if (a->currentPriority != nullptr && b->currentPriority == nullptr) return 1;
        if (a->currentPriority != nullptr) {
            int32_t rank = compare(a->currentPriority, b->currentPriority);
            if (rank > 0) return -1;
            if (rank < 0) return 1;
        }
    }
    return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b) ? -1 : 1;
}

/* ------------------------------------------------------------------------
 * Internal steps */

void JIXEventJobDispatcher_updateAgentPriorities(
    JIXEventJobDispatcher *d, JIXEventJobDispatcherTokenBucket *b, int force,
    REDAWorker *worker)
{
    (void)d;
    (void)worker;
    if (b->agentPriorityCompare == nullptr) return;
    if (force) {
        for (REDASkiplistNode *n = REDASkiplist_getFirstNode(b->agents); n != nullptr;
             n = REDASkiplistNode_getNext(n)) {
            JIXEventJobDispatcherAgent_setResort(
                static_cast<JIXEventJobDispatcherAgent *>(n->userData), 1);
        }
    }
    /* A re-inserted agent may land further on and be met again, its flag
     * cleared: every agent re-sorted costs at most one visit more than the
     * walk over the list, so twice the count bounds the walk. */
    int64_t visits = 2 * static_cast<int64_t>(b->agents->nodeCount);
    REDASkiplistNode *node = REDASkiplist_getFirstNode(b->agents);
    while (node != nullptr && visits-- > 0) {
        REDASkiplistNode *next = REDASkiplistNode_getNext(node);
        JIXEventJobDispatcherAgent *a =
            static_cast<JIXEventJobDispatcherAgent *>(node->userData);
        if (!JIXEventJobDispatcherAgent_getResort(a)) {
            node = next;
            continue;
        }
        if (!JIX_DSP_ENTER(a->thread->mutex, "thread")) {
            node = next;
            continue;
        }
        if (!resortAgent(b, a)) {
            /* Still at its old place: a later pass tries again. */
            JIX_DSP_LEAVE(a->thread->mutex);
            node = next;
            continue;
        }
        JIXEventLog_periodic(SUB, &JIXEVENT_LOG_JOB_DISPATCHER_AGENT_SET_PRIORITY_pd,
                             static_cast<void *>(a), firstInt(a->currentPriority));
        JIXEventJobDispatcherAgent_setResort(a, 0);
        JIX_DSP_LEAVE(a->thread->mutex);
        node = next;
    }
}

void JIXEventJobDispatcher_distributeTokens(JIXEventJobDispatcher *d,
                                            JIXEventJobDispatcherTokenBucket *b,
                                            REDAWorker *worker)
{
    JIXEventJobDispatcher_updateAgentPriorities(d, b, 0, worker);
    if (b->tokens == 0 || b->agents->nodeCount == 0) return;
    const int64_t perToken = b->property.bytesPerToken;
    JIXEventJobDispatcherThread *locked = nullptr;
    int queued = 0;
    REDASkiplistNode *levelStart = REDASkiplist_getFirstNode(b->agents);
    while (levelStart != nullptr && b->tokens != 0) {
        const JIXEventJobDispatcherAgent *leader =
            static_cast<const JIXEventJobDispatcherAgent *>(levelStart->userData);
        REDASkiplistNode *levelEnd = nullptr;
        int64_t n = JIXEventJobDispatcher_agentsAtPriority(b, levelStart, &levelEnd);
        JIXEventLog_periodic(SUB, &JIXEVENT_LOG_JOB_DISPATCHER_AGENTS_AT_PRIORITY_dd,
                             static_cast<int>(n), firstInt(leader->currentPriority));
        /* Design note 2: this distribution's first agent of the level. */
        REDASkiplistNode *walkStart = levelStart;
        for (int64_t k = static_cast<int64_t>(b->turn % static_cast<uint64_t>(n)); k > 0; --k) {
            walkStart = REDASkiplistNode_getNext(walkStart);
        }
        auto walkNext = [&](REDASkiplistNode *node) {
            REDASkiplistNode *next = REDASkiplistNode_getNext(node);
            if (next == levelEnd) next = levelStart;
            return next == walkStart ? nullptr : next;
        };
        for (;;) {
            const int64_t total = b->tokens;
            const int64_t q = total == -1 ? 0 : total / n;
            const int64_t r = total == -1 ? 0 : total % n;
            int64_t j = 0;
            int64_t stillNeeding = 0;
            for (REDASkiplistNode *node = walkStart; node != nullptr && b->tokens != 0;
                 node = walkNext(node)) {
                JIXEventJobDispatcherAgent *a =
                    static_cast<JIXEventJobDispatcherAgent *>(node->userData);
                if (a->thread != locked) {
                    releaseThread(locked, queued);
                    locked = nullptr;
                    queued = 0;
                    if (!JIX_DSP_ENTER(a->thread->mutex, "thread")) continue;
                    locked = a->thread;
                }
                if (a->bytesNeeded <= a->bytesGranted) continue;
                const int64_t h =
                    static_cast<int64_t>(a->bytesNeeded) - a->bytesGranted;
                int64_t granted = a->bytesGranted;
                if (b->tokens == -1) {
                    granted = perToken == -1 ? a->bytesNeeded
                                             : granted + ceilDiv(h, perToken) * perToken;
                } else if (perToken == -1) {
                    granted = a->bytesNeeded;
                    b->tokens -= 1;
                } else {
                    /* An agent that ran on its own thread while its mutex was
                     * given up between two passes may need again, beyond the
                     * agents this pass is shared over: no share goes past
                     * what is left. */
                    int64_t share = j < r ? q + 1 : q;
                    if (share > b->tokens) share = b->tokens;
                    ++j;
                    if (share * perToken < h) {
                        b->tokens = static_cast<int32_t>(b->tokens - share);
                        granted += share * perToken;
                        ++stillNeeding;
                    } else {
                        const int64_t k = ceilDiv(h, perToken);
                        b->tokens = static_cast<int32_t>(b->tokens - k);
                        granted += k * perToken;
                    }
                }
                a->bytesGranted = JIXEventJobDispatcher_clampCount(granted, 0);
                if (a->node.inlineList == nullptr) {
                    REDAInlineList_addNodeToBackEA(&a->thread->readyList, &a->node);
                }
                queued = 1;
            }
            if (b->tokens == 0 || stillNeeding == 0 || total == -1) break;
            n = stillNeeding;
        }
        levelStart = levelEnd;
    }
    ++b->turn;
    releaseThread(locked, queued);
}

int JIXEventJobDispatcher_destroyTokenBucket(JIXEventJobDispatcher *d,
                                             JIXEventJobDispatcherTokenBucket *b,
                                             int immediate, REDAWorker *worker)
{
    (void)worker;
    if (!JIX_DSP_ENTER(b->mutex, "bucket")) return 0;
    if (b->agents->nodeCount > 0) {
        JIXEventLog_warn(SUB, &JIX_LOG_ANY_FAILURE_s,
                         "token bucket must contain no agents when deleting");
        JIX_DSP_LEAVE(b->mutex);
        return 0;
    }
    if (immediate) b->property.isPassive = 1;
    b->alive = 0;
    const int passive = b->property.isPassive;
    JIX_DSP_LEAVE(b->mutex);
    if (passive) {
        REDAInlineList_removeNodeEA(&d->tokenBuckets, &b->node);
        b->referenceCount = 0;
        REDAFastBufferPool_returnBuffer(d->tokenBucketPool, b);
    }
    return 1;
}

/* ------------------------------------------------------------------------
 * Operations */

JIXEventJobDispatcherTokenBucket *JIXEventJobDispatcher_assertTokenBucket(
    JIXEventJobDispatcher *d,
    JIXEventJobDispatcher_keyCompareFunction agentKeyCompare,
    JIXEventJobDispatcher_priorityCompareFunction agentPriorityCompare,
    JIXEventJobDispatcher_priorityCompareFunction jobPriorityCompare,
    JIXEventJobDispatcher_priorityAttributeFunction priorityAttributeFunction,
    const void *key, const JIXEventJobDispatcherTokenBucketProperty *property,
    REDAWorker *worker)
{
    (void)worker;
    if (d == nullptr || property == nullptr || !validProperty(property)) {
        JIXEventLog_exception(SUB, &JIX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    if (!JIX_DSP_ENTER(d->mutex, "dispatcher")) return nullptr;
    JIXEventJobDispatcherTokenBucket *b = nullptr;
    if (d->bucketKeyCompare != nullptr && key != nullptr) {
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&d->tokenBuckets);
             n != nullptr; n = REDAInlineListNode_getNext(n)) {
            JIXEventJobDispatcherTokenBucket *candidate =
                reinterpret_cast<JIXEventJobDispatcherTokenBucket *>(n);
            /* A destroyed bucket waiting for its token event is not reused. */
            if (candidate->alive && d->bucketKeyCompare(candidate->key, key) == 0) {
                b = candidate;
                ++b->referenceCount;
                JIX_DSP_LEAVE(d->mutex);
                return b;
            }
        }
    }
    b = JIXEventJobDispatcher_createTokenBucket(d, agentKeyCompare, agentPriorityCompare,
                                                jobPriorityCompare,
                                                priorityAttributeFunction, key, property);
    if (b == nullptr) {
        JIX_DSP_LEAVE(d->mutex);
        return nullptr;
    }
    REDAInlineList_addNodeToFrontEA(&d->tokenBuckets, &b->node);
    JIX_DSP_LEAVE(d->mutex);
    return b;
}

int JIXEventJobDispatcher_removeTokenBucket(JIXEventJobDispatcher *d,
                                            JIXEventJobDispatcherTokenBucket *b,
                                            REDAWorker *worker)
{
    if (!JIX_DSP_ENTER(d->mutex, "dispatcher")) return 0;
    int ok = 1;
    if (--b->referenceCount == 0) {
        ok = JIXEventJobDispatcher_destroyTokenBucket(d, b, 0, worker);
        if (!ok) ++b->referenceCount; /* refused: it stays, still owned */
    }
    JIX_DSP_LEAVE(d->mutex);
    return ok;
}

int JIXEventJobDispatcher_addTokens(JIXEventJobDispatcher *d,
                                    JIXEventJobDispatcherTokenBucket *b,
                                    REDAWorker *worker)
{
    if (!JIX_DSP_ENTER(b->mutex, "bucket")) return 0;
    refillDistributeLeak(d, b, worker, __func__);
    JIX_DSP_LEAVE(b->mutex);
    return 1;
}

int JIXEventJobDispatcher_setTokenBucketProperty(
    JIXEventJobDispatcher *d, JIXEventJobDispatcherTokenBucket *b,
    const JIXEventJobDispatcherTokenBucketProperty *property, REDAWorker *worker)
{
    (void)worker;
    if (property == nullptr || !validProperty(property)) {
        JIXEventLog_exception(SUB, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    if (!JIX_DSP_ENTER(b->mutex, "bucket")) return 0;
    int ok = 1;
    if ((property->isPassive != 0) != (b->property.isPassive != 0)) {
        JIXEventLog_exception(SUB, &JIX_LOG_ANY_FAILURE_s, "isPassive is immutable");
        ok = 0;
    } else if (JIX_DSP_ENTER(d->groupMutex, "group")) {
        /* Dispatcher threads read bytesPerToken under the group mutex. */
        b->property = *property;
        JIX_DSP_LEAVE(d->groupMutex);
    } else {
        ok = 0;
    }
    JIX_DSP_LEAVE(b->mutex);
    return ok;
}

int JIXEventJobDispatcher_getTokenBucketProperty(
    JIXEventJobDispatcher *d, JIXEventJobDispatcherTokenBucket *b,
    JIXEventJobDispatcherTokenBucketProperty *property)
{
    (void)d;
    if (!JIX_DSP_ENTER(b->mutex, "bucket")) return 0;
    *property = b->property;
    JIX_DSP_LEAVE(b->mutex);
    return 1;
}

int JIXEventJobDispatcher_onAddTokens(const JIXEventGeneratorListener *listener,
                                      JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                      const JIXNtpTime *now,
                                      const JIXNtpTime *time,
                                      const JIXNtpTime *snooze,
                                      const void *storage, REDAWorker *worker)
{
    (void)listener;
    (void)time;
    TokenEventStorage s;
    std::memcpy(&s, storage, sizeof s);
    JIXEventJobDispatcher *d =
        reinterpret_cast<JIXEventJobDispatcher *>(static_cast<uintptr_t>(s.dispatcher));
    JIXEventJobDispatcherTokenBucket *b =
        reinterpret_cast<JIXEventJobDispatcherTokenBucket *>(
            static_cast<uintptr_t>(s.bucket));
    *newSnooze = *snooze;
    if (!JIX_DSP_ENTER(d->mutex, "dispatcher")) {
        *newTime = JIXNtpTime_addSaturating(*now, JIXNtpTime{1, 0});
        return 1;
    }
    if (!b->alive) {
        /* A bucket its owner still holds was only marked by the wake-up for
         * shutdown: it loses its token event, and the shutdown frees it. */
        if (b->referenceCount == 0) {
            REDAInlineList_removeNodeEA(&d->tokenBuckets, &b->node);
            REDAFastBufferPool_returnBuffer(d->tokenBucketPool, b);
        }
        JIX_DSP_LEAVE(d->mutex);
        return 0;
    }
    if (!JIX_DSP_ENTER(b->mutex, "bucket")) {
        /* Kept one period on rather than at its old, already due time. */
        *newTime = JIXNtpTime_addSaturating(*now, b->property.period);
        JIX_DSP_LEAVE(d->mutex);
        return 1;
    }
    JIX_DSP_LEAVE(d->mutex);
    refillDistributeLeak(d, b, worker, __func__);
    *newTime = JIXNtpTime_addSaturating(*now, b->property.period);
    JIX_DSP_LEAVE(b->mutex);
    return 1;
}
