/* REDASkiplist: lists, searches, the level distribution and the default
 * node allocators.
 *
 * Design notes.
 *  1. One writer at a time (the EA operations); readers walk forward without
 *     a lock. Every link another thread may follow (forward links, backward,
 *     last) is stored with release; readers load it with acquire.
 *  2. Insertion first fills the new node's own links (unpublished, so plain
 *     stores), then publishes it level by level from 0 upwards: a reader
 *     that reaches the node at level i finds its links 0..i in place.
 *  3. Removal only rewrites the predecessors' links; the removed node keeps
 *     its own, so a reader standing on it still reaches its old successor.
 *  4. A level function's result is held to 0..maximumLevel: the head (and
 *     the update array) has exactly maximumLevel + 1 links.
 *  5. topLevel is raised only after the node was allocated, so a failed
 *     insertion leaves the list as it was.
 *  6. Lock-free searches (REDASkiplist_searchLockFree) start at topLevel,
 *     loaded with acquire; the writer stores it with release once the node
 *     that raises it is linked at every level, and lowers it after an
 *     unlink. A stale value only starts a search lower (level 0 still holds
 *     every node) or higher (the head's links there are NULL): either way
 *     the search is correct.
 *  7. keyWord is written before the node is published (the release of its
 *     first link) and never changes. The built-in compares order by the
 *     first word first, so a keyWord that differs from the key's first word
 *     decides the compare without loading the user data, and for one-word
 *     keys it always does; an equal one leaves the words after the first.
 *  8. Removal tries the first node before searching: lists used as queues
 *     remove their oldest node, whose predecessor at every level it has is
 *     the head, so one compare replaces a search from the top level (whose
 *     compares each load another node's user data).
 *  9. Moving a node to the end (a record re-keyed past every other) finds
 *     its predecessors through the backward links, not by its key, which
 *     the caller may already have changed: the nearest earlier node of at
 *     least level i precedes it at level i. It rewrites the node's own
 *     links, so unlike removal it needs the list free of lock-free readers.
 * The search is a template over the compare, so the eight built-in compares
 * run inlined when fastCompare is set. */
#include "datastruct/Skiplist.h"

#include "datastruct/OrderedDataType.h"
#include "datastruct/RedaLog.h"
#include "datastruct/fastBuffer.h"

#include "platform/BranchHint.h"
#include "platform/Heap.h"
#include "platform/Semaphore.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr int SUBMODULE = REDA_SUBMODULE_MASK_SKIPLIST;
constexpr int LEVELS = REDA_SKIPLIST_MAXIMUM_LEVEL + 1;

/* The built-in compares the search inlines. */
enum FastCompareKind {
    FAST_NONE = 0,
    FAST_UINT,
    FAST_DOUBLE_UINT,
    FAST_TRIPLE_UINT,
    FAST_QUAD_UINT,
    FAST_FIVE_UINT,
    FAST_SIX_UINT,
    FAST_POINTER,
    FAST_QUAD_POINTER
};

FastCompareKind fastCompareKindOf(REDASkiplist_compareFunction compare)
{
    if (compare == REDAOrderedDataType_compareUInt) return FAST_UINT;
    if (compare == REDAOrderedDataType_compareDoubleUInt) return FAST_DOUBLE_UINT;
    if (compare == REDAOrderedDataType_compareTripleUInt) return FAST_TRIPLE_UINT;
    if (compare == REDAOrderedDataType_compareQuadUInt) return FAST_QUAD_UINT;
    if (compare == REDAOrderedDataType_compareFiveUInt) return FAST_FIVE_UINT;
    if (compare == REDAOrderedDataType_compareSixUInt) return FAST_SIX_UINT;
    if (compare == REDAOrderedDataType_comparePointer) return FAST_POINTER;
    if (compare == REDAOrderedDataType_compareQuadPointer) return FAST_QUAD_POINTER;
    return FAST_NONE;
}

/* Holds a level to 0..maximumLevel (and to 0..31). */
int clampLevel(int level, int maximumLevel)
{
    if (maximumLevel > REDA_SKIPLIST_MAXIMUM_LEVEL)
        maximumLevel = REDA_SKIPLIST_MAXIMUM_LEVEL;
    if (level > maximumLevel) level = maximumLevel;
    return level < 0 ? 0 : level;
}

inline void storeLink(REDASkiplistNode **link, REDASkiplistNode *value)
{
    __atomic_store_n(link, value, __ATOMIC_RELEASE);
}

/* The writer's own read of a link (only the writer stores links). */
inline REDASkiplistNode *linkAt(const REDASkiplistNode *node, int level)
{
    return __atomic_load_n(&node->forward[level], __ATOMIC_RELAXED);
}

/* Compare adaptors: each returns the compare of a node's user data and the
 * key. */
struct CompareWithParam {
    const REDASkiplist *list;
    int operator()(const void *data, const void *key) const
    {
        return list->compareWithParam(data, key, list->compareParam);
    }
};
struct CompareCall {
    REDASkiplist_compareFunction compare;
    int operator()(const void *data, const void *key) const
    {
        return compare(data, key);
    }
};
template <typename Word, int WORDS>
struct CompareInline {
    int operator()(const void *data, const void *key) const
    {
        return REDAOrderedDataType_compareWordsInline<Word, WORDS>(data, key);
    }
};

/* Node compares of the lock-free search: each returns the compare of a
 * node's user data and the key. */
template <typename Word, int WORDS>
struct NodeCompareKeyWord {
    uintptr_t keyFirst; /* the key's first word, widened like keyWord */
    int operator()(const REDASkiplistNode *node, const void *key) const
    {
        if (node->keyWord != keyFirst) return node->keyWord < keyFirst ? -1 : 1;
        if (WORDS == 1) return 0;
        /* Equal key words: the first words are equal, the rest decides. */
        return REDAOrderedDataType_compareWordsInline<Word, WORDS, 1>(node->userData, key);
    }
};
template <typename Compare>
struct NodeCompareUserData {
    Compare compare;
    int operator()(const REDASkiplistNode *node, const void *key) const
    {
        return compare(node->userData, key);
    }
};

/* Returns: the first word of key (a built-in compare's), widened to
 * uintptr_t; 0 for other compares. */
uintptr_t firstWordOf(int32_t fastCompareKind, const void *key)
{
    switch (fastCompareKind) {
    case FAST_UINT:
    case FAST_DOUBLE_UINT:
    case FAST_TRIPLE_UINT:
    case FAST_QUAD_UINT:
    case FAST_FIVE_UINT:
    case FAST_SIX_UINT: {
        uint32_t word;
        std::memcpy(&word, key, sizeof word);
        return word;
    }
    case FAST_POINTER:
    case FAST_QUAD_POINTER: {
        uintptr_t word;
        std::memcpy(&word, key, sizeof word);
        return word;
    }
    default:
        return 0;
    }
}

/* The lock-free search (design notes 6, 7): from the published top level
 * down; a node found greater at one level is not compared again below.
 * One function per compare, out of line: REDASkiplist_searchLockFree only
 * dispatches, and a search with an inlined compare calls nothing, so it
 * saves no registers. */
template <typename NodeCompare>
JIX_HOT __attribute__((noinline)) REDASkiplistNode *searchLockFreeWith(const REDASkiplist *list,
                                                               const void *key,
                                                               NodeCompare compare,
                                                               REDASkiplistNode **before,
                                                               int *equal)
{
    REDASkiplistNode *current = list->head;
    REDASkiplistNode *next = nullptr;
    REDASkiplistNode *greater = nullptr;
    for (int level = __atomic_load_n(&list->topLevel, __ATOMIC_ACQUIRE);
         level >= 0; --level) {
        while ((next = REDASkiplistNode_getForward(current, level)) != nullptr) {
            if (next == greater) break;
            const int result = compare(next, key);
            if (result == 0) {
                *before = current;
                *equal = 1;
                return next;
            }
            if (result > 0) {
                greater = next;
                break;
            }
            current = next;
        }
    }
    *before = current;
    *equal = 0;
    /* The node the last step stopped at, as compared: a fresh load of
     * current's successor could return a node inserted since, before key. */
    return next;
}

/* Searches list for key, filling update[0..topLevel] with the last node
 * before key at each level. Returns: the node equal to key, or NULL. */
template <typename Compare>
REDASkiplistNode *searchWith(const REDASkiplist *list, const void *key,
                             REDASkiplistNode **update, Compare compare)
{
    REDASkiplistNode *current = list->head;
    int result = -1;
    for (int level = list->topLevel; level >= 0; --level) {
        REDASkiplistNode *next;
        result = -1;
        while ((next = linkAt(current, level)) != nullptr) {
            result = compare(next->userData, key);
            if (result >= 0) break;
            current = next;
        }
        update[level] = current;
    }
    return result == 0 ? linkAt(update[0], 0) : nullptr;
}

/* Calls run with the list's compare adaptor: the built-in compares as
 * inlined ones, else a call of the list's function. The one dispatch of
 * both searches. Returns: what run returns. */
template <typename Run>
REDASkiplistNode *withCompare(const REDASkiplist *list, Run run)
{
    if (list->compareWithParam != nullptr) return run(CompareWithParam{list});
    if (list->fastCompare) {
        switch (list->fastCompareKind) {
        case FAST_UINT:
            return run(CompareInline<uint32_t, 1>{});
        case FAST_DOUBLE_UINT:
            return run(CompareInline<uint32_t, 2>{});
        case FAST_TRIPLE_UINT:
            return run(CompareInline<uint32_t, 3>{});
        case FAST_QUAD_UINT:
            return run(CompareInline<uint32_t, 4>{});
        case FAST_FIVE_UINT:
            return run(CompareInline<uint32_t, 5>{});
        case FAST_SIX_UINT:
            return run(CompareInline<uint32_t, 6>{});
        case FAST_POINTER:
            return run(CompareInline<uintptr_t, 1>{});
        case FAST_QUAD_POINTER:
            return run(CompareInline<uintptr_t, 4>{});
        default:
            break;
        }
    }
    return run(CompareCall{list->compare});
}

REDASkiplistNode *search(const REDASkiplist *list, const void *key,
                         REDASkiplistNode **update)
{
    return withCompare(list, [&](auto compare) {
        return searchWith(list, key, update, compare);
    });
}

/* Returns: the first node when its user data equals key, with update[0 ..
 * its level] set to the head (design note 8); else NULL. */
REDASkiplistNode *firstNodeEqualTo(const REDASkiplist *list, const void *key,
                                   REDASkiplistNode **update)
{
    REDASkiplistNode *first = linkAt(list->head, 0);
    if (first == nullptr) return nullptr;
    REDASkiplistNode *found = withCompare(list, [&](auto compare) {
        return compare(first->userData, key) == 0 ? first : nullptr;
    });
    if (found == nullptr) return nullptr;
    for (int i = 0; i <= found->level; ++i) update[i] = list->head;
    return found;
}

/* The lock-free search's node compare for a compare adaptor: the key word
 * first for the built-in compares (design note 7), else the user data. */
template <typename Compare>
NodeCompareUserData<Compare> nodeCompareFor(const REDASkiplist *, const void *,
                                            Compare compare)
{
    return NodeCompareUserData<Compare>{compare};
}
template <typename Word, int WORDS>
NodeCompareKeyWord<Word, WORDS> nodeCompareFor(const REDASkiplist *list,
                                               const void *key,
                                               CompareInline<Word, WORDS>)
{
    /* The compare's own first word, as firstWordOf gives it for this
     * compare's kind: the kind was dispatched on already. */
    (void)list;
    Word first;
    std::memcpy(&first, key, sizeof first);
    return NodeCompareKeyWord<Word, WORDS>{static_cast<uintptr_t>(first)};
}

/* Chooses the level of the next node of list (design note 4). */
int chooseLevel(const REDASkiplist *list)
{
    const REDASkiplistDescription *d = list->description;
    const int level =
        d->chooseLevel != nullptr
            ? d->chooseLevel(d->levelParam, d->maximumLevel, list->nodeCount)
            : REDASkiplist_binaryDistribution(nullptr, d->maximumLevel,
                                              list->nodeCount);
    return clampLevel(level, d->maximumLevel);
}

/* Allocates a node of level and fills its fields (links NULL).
 * Returns: the node, or NULL. */
REDASkiplistNode *createNode(const REDASkiplistDescription *d, int level,
                             void *userData, int bucketIndex, int8_t tag)
{
    void *memory = d->createNode(static_cast<int8_t>(level), d->createParam);
    if (memory == nullptr) return nullptr;
    REDASkiplistNode *node = static_cast<REDASkiplistNode *>(memory);
    node->userData = userData;
    node->level = static_cast<int8_t>(level);
    node->tag = tag;
    node->bucketIndex = bucketIndex;
    node->backward = nullptr;
    node->keyWord = 0;
    for (int i = 0; i <= level; ++i) node->forward[i] = nullptr;
    return node;
}

/* Allocates a node and links it after update[0..level] (design notes 2, 5).
 * Returns: the node, or NULL (logged) with the list unchanged. */
REDASkiplistNode *insertEA(REDASkiplist *list, REDASkiplistNode **update,
                           void *userData, int bucketIndex, int8_t tag,
                           const char *function)
{
    const int level = chooseLevel(list);
    REDASkiplistNode *node =
        createNode(list->description, level, userData, bucketIndex, tag);
    if (node == nullptr) {
        JIXLog_logWithContext(REDALog_g_instrumentationMask,
                              REDALog_g_submoduleMask, JIX_LOG_BIT_EXCEPTION,
                              SUBMODULE, function, &JIX_LOG_CREATION_FAILURE_s,
                              "node");
        return nullptr;
    }
    node->keyWord = firstWordOf(list->fastCompare ? list->fastCompareKind
                                                  : FAST_NONE,
                                userData);
    for (int i = list->topLevel + 1; i <= level; ++i) update[i] = list->head;
    for (int i = 0; i <= level; ++i) {
        REDASkiplistNode *successor = linkAt(update[i], i);
        node->forward[i] = successor;
        if (successor != nullptr && successor->backward == update[i])
            storeLink(&successor->backward, node);
    }
    node->backward = update[0];
    for (int i = 0; i <= level; ++i) storeLink(&update[i]->forward[i], node);
    if (level > list->topLevel) {
        __atomic_store_n(&list->topLevel, static_cast<int8_t>(level),
                         __ATOMIC_RELEASE);
    }
    if (list->last == nullptr || list->last == update[0])
        storeLink(&list->last, node);
    ++list->nodeCount;
    return node;
}

/* Per-thread generator (xorshift64*), seeded from a process-wide sequence,
 * the thread and the clock, so no lock is taken. */
uint32_t randomWord()
{
    static std::atomic<uint64_t> sequence{0x9E3779B97F4A7C15ull};
    thread_local uint64_t state = 0;
    if (state == 0) {
        uint64_t seed = sequence.fetch_add(0x9E3779B97F4A7C15ull,
                                           std::memory_order_relaxed);
        seed ^= std::hash<std::thread::id>()(std::this_thread::get_id());
        seed ^= static_cast<uint64_t>(
            std::chrono::steady_clock::now().time_since_epoch().count());
        /* splitmix64 finalizer spreads the seed's bits. */
        seed = (seed ^ (seed >> 30)) * 0xBF58476D1CE4E5B9ull;
        seed = (seed ^ (seed >> 27)) * 0x94D049BB133111EBull;
        seed ^= seed >> 31;
        state = seed != 0 ? seed : 1;
    }
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return static_cast<uint32_t>((state * 0x2545F4914F6CDD1Dull) >> 32);
}

/* The Safe allocator's record. */
struct SafeAllocator {
    JIXOsapiSemaphore *mutex;     /* owned; guards pools */
    REDAFastBufferPool **pools;   /* owned; one per level */
    int poolCount;                /* maximumLevel + 1 */
};

/* Deletes poolCount pools and the array. */
void deletePools(REDAFastBufferPool **pools, int poolCount)
{
    if (pools == nullptr) return;
    for (int i = 0; i < poolCount; ++i) REDAFastBufferPool_delete(pools[i]);
    JIXOsapiHeap_freeArray(pools);
}

/* Creates the per-level pools of a default allocator.
 * Returns: the array, or NULL (logged, nothing left allocated). */
REDAFastBufferPool **createPools(int maximumLevel, int expectedNodeCount,
                                 const char *function)
{
    REDAFastBufferPool **pools = nullptr;
    if (JIXOsapiHeap_allocateArray(&pools, maximumLevel + 1,
                                   REDAFastBufferPool *) == nullptr) {
        JIXLog_logWithContext(REDALog_g_instrumentationMask,
                              REDALog_g_submoduleMask, JIX_LOG_BIT_EXCEPTION,
                              SUBMODULE, function, &JIX_LOG_CREATION_FAILURE_s,
                              "poolArray");
        return nullptr;
    }
    for (int i = 0; i <= maximumLevel; ++i) {
        REDAFastBufferPoolProperty p = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
        const int64_t initial = static_cast<int64_t>(expectedNodeCount) >> i;
        p.growth.initial = initial < 1 ? 1 : static_cast<int32_t>(initial);
        pools[i] = REDAFastBufferPool_new(
            static_cast<int>(REDASkiplistNode_getSize(i)), 8, &p);
        if (pools[i] == nullptr) {
            JIXLog_logWithContext(REDALog_g_instrumentationMask,
                                  REDALog_g_submoduleMask,
                                  JIX_LOG_BIT_EXCEPTION, SUBMODULE, function,
                                  &JIX_LOG_CREATION_FAILURE_s,
                                  "fast buffer pool");
            deletePools(pools, i);
            return nullptr;
        }
    }
    return pools;
}

}  // namespace

/* ------------------------------------------------------------------------
 * Descriptions and allocators */

void REDASkiplistDescription_init(REDASkiplistDescription *description,
                                  int8_t maximumLevel,
                                  REDASkiplist_createNodeFunction createNode,
                                  void *createParam,
                                  REDASkiplist_destroyNodeFunction destroyNode,
                                  void *destroyParam,
                                  REDASkiplist_chooseLevelFunction chooseLevel,
                                  void *levelParam)
{
    description->createNode = createNode;
    description->createParam = createParam;
    description->destroyNode = destroyNode;
    description->destroyParam = destroyParam;
    description->chooseLevel = chooseLevel;
    description->levelParam = levelParam;
    description->maximumLevel = static_cast<int8_t>(
        clampLevel(maximumLevel, REDA_SKIPLIST_MAXIMUM_LEVEL));
}

int8_t REDASkiplistDescription_getMaximumLevel(
    const REDASkiplistDescription *description)
{
    return description->maximumLevel;
}

int REDASkiplist_getOptimumMaximumLevel(int expectedNodeCount)
{
    if (expectedNodeCount <= 0) return REDA_SKIPLIST_MAXIMUM_LEVEL;
    if (expectedNodeCount == 1) return 1;
    int doublings = 0;
    for (uint64_t reach = 1; reach < static_cast<uint64_t>(expectedNodeCount);
         reach <<= 1)
        ++doublings;
    return doublings <= REDA_SKIPLIST_MAXIMUM_LEVEL
               ? doublings
               : REDA_SKIPLIST_MAXIMUM_LEVEL;
}

int REDASkiplist_newDefaultAllocator(REDASkiplistDescription *description,
                                     int8_t maximumLevel,
                                     int expectedNodeCount)
{
    const int top = clampLevel(maximumLevel, REDA_SKIPLIST_MAXIMUM_LEVEL);
    REDAFastBufferPool **pools = createPools(top, expectedNodeCount, __func__);
    if (pools == nullptr) return 0;
    REDASkiplistDescription_init(
        description, static_cast<int8_t>(top),
        REDASkiplistDefaultAllocator_createSkiplistNode, pools,
        REDASkiplistDefaultAllocator_destroySkiplistNode, pools, nullptr,
        nullptr);
    return 1;
}

void REDASkiplist_deleteDefaultAllocator(REDASkiplistDescription *description)
{
    if (description->createNode !=
        REDASkiplistDefaultAllocator_createSkiplistNode)
        return;
    deletePools(static_cast<REDAFastBufferPool **>(description->createParam),
                description->maximumLevel + 1);
    description->createNode = nullptr;
    description->createParam = nullptr;
    description->destroyParam = nullptr;
}

int REDASkiplist_newDefaultAllocatorSafe(REDASkiplistDescription *description,
                                         int8_t maximumLevel,
                                         int expectedNodeCount)
{
    const int top = clampLevel(maximumLevel, REDA_SKIPLIST_MAXIMUM_LEVEL);
    SafeAllocator *allocator = nullptr;
    if (JIXOsapiHeap_allocateStructure(&allocator, SafeAllocator) == nullptr) {
        REDALog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s,
                          "allocatorParameter");
        return 0;
    }
    allocator->mutex =
        JIXOsapiSemaphore_new(JIX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
    if (allocator->mutex == nullptr) {
        REDALog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s, "mutex");
        JIXOsapiHeap_freeStructure(allocator);
        return 0;
    }
    allocator->pools = createPools(top, expectedNodeCount, __func__);
    if (allocator->pools == nullptr) {
        JIXOsapiSemaphore_delete(allocator->mutex);
        JIXOsapiHeap_freeStructure(allocator);
        return 0;
    }
    allocator->poolCount = top + 1;
    REDASkiplistDescription_init(
        description, static_cast<int8_t>(top),
        REDASkiplistDefaultAllocator_createSkiplistNodeSafe, allocator,
        REDASkiplistDefaultAllocator_destroySkiplistNodeSafe, allocator,
        nullptr, nullptr);
    return 1;
}

void REDASkiplist_deleteDefaultAllocatorSafe(
    REDASkiplistDescription *description)
{
    if (description->createNode !=
        REDASkiplistDefaultAllocator_createSkiplistNodeSafe)
        return;
    SafeAllocator *allocator =
        static_cast<SafeAllocator *>(description->createParam);
    JIXOsapiSemaphore_delete(allocator->mutex);
    deletePools(allocator->pools, allocator->poolCount);
    JIXOsapiHeap_freeStructure(allocator);
    description->createNode = nullptr;
    description->createParam = nullptr;
    description->destroyParam = nullptr;
}

void *REDASkiplistDefaultAllocator_createSkiplistNode(int8_t level,
                                                      void *createParam)
{
    return REDAFastBufferPool_getBuffer(
        static_cast<REDAFastBufferPool **>(createParam)[level]);
}

void REDASkiplistDefaultAllocator_destroySkiplistNode(void *destroyParam,
                                                      REDASkiplistNode *node)
{
    REDAFastBufferPool_returnBuffer(
        static_cast<REDAFastBufferPool **>(destroyParam)[node->level], node);
}

void *REDASkiplistDefaultAllocator_createSkiplistNodeSafe(int8_t level,
                                                          void *createParam)
{
    SafeAllocator *allocator = static_cast<SafeAllocator *>(createParam);
    if (JIXOsapiSemaphore_take(allocator->mutex, nullptr) !=
        JIX_OSAPI_SEMAPHORE_STATUS_OK) {
        REDALog_exception(SUBMODULE, &JIX_LOG_MUTEX_TAKE_FAILURE);
        return nullptr;
    }
    void *node = REDAFastBufferPool_getBuffer(allocator->pools[level]);
    if (JIXOsapiSemaphore_give(allocator->mutex) !=
        JIX_OSAPI_SEMAPHORE_STATUS_OK)
        REDALog_exception(SUBMODULE, &JIX_LOG_MUTEX_GIVE_FAILURE);
    return node;
}

void REDASkiplistDefaultAllocator_destroySkiplistNodeSafe(
    void *destroyParam, REDASkiplistNode *node)
{
    SafeAllocator *allocator = static_cast<SafeAllocator *>(destroyParam);
    if (JIXOsapiSemaphore_take(allocator->mutex, nullptr) !=
        JIX_OSAPI_SEMAPHORE_STATUS_OK) {
        REDALog_exception(SUBMODULE, &JIX_LOG_MUTEX_TAKE_FAILURE);
        return;
    }
    REDAFastBufferPool_returnBuffer(allocator->pools[node->level], node);
    if (JIXOsapiSemaphore_give(allocator->mutex) !=
        JIX_OSAPI_SEMAPHORE_STATUS_OK)
        REDALog_exception(SUBMODULE, &JIX_LOG_MUTEX_GIVE_FAILURE);
}

int8_t REDASkiplist_binaryDistribution(void *, int8_t maximumLevel,
                                       int nodeCount)
{
    const int top = clampLevel(maximumLevel, REDA_SKIPLIST_MAXIMUM_LEVEL);
    uint32_t bits =
        randomWord() & static_cast<uint32_t>((uint64_t{1} << top) - 1);
    int level = 0;
    int remaining = nodeCount >> 1;
    while ((bits & 1u) != 0 && remaining > 0) {
        ++level;
        bits >>= 1;
        remaining >>= 1;
    }
    return static_cast<int8_t>(level);
}

/* ------------------------------------------------------------------------
 * Lists: init, new, finalize, delete */

namespace {

/* Fills everything but the compare fields and makes the head.
 * Returns: 1, or 0 (logged) with list zero-filled. */
int initCommon(REDASkiplist *list, const REDASkiplistDescription *description,
               void *headUserData, int headBucketIndex, int8_t headTag,
               const char *function)
{
    list->description = description;
    list->head = createNode(description, description->maximumLevel,
                            headUserData, headBucketIndex, headTag);
    if (list->head == nullptr) {
        JIXLog_logWithContext(REDALog_g_instrumentationMask,
                              REDALog_g_submoduleMask, JIX_LOG_BIT_EXCEPTION,
                              SUBMODULE, function, &JIX_LOG_CREATION_FAILURE_s,
                              "head");
        std::memset(list, 0, sizeof *list);
        return 0;
    }
    list->magic = REDA_SKIPLIST_MAGIC;
    return 1;
}

}  // namespace

int REDASkiplist_init(REDASkiplist *list,
                      const REDASkiplistDescription *description,
                      REDASkiplist_compareFunction compare, void *headUserData,
                      int headBucketIndex, int8_t headTag)
{
    std::memset(list, 0, sizeof *list);
    list->compare = compare;
    list->fastCompareKind = fastCompareKindOf(compare);
    list->fastCompare = list->fastCompareKind != FAST_NONE ? 1 : 0;
    return initCommon(list, description, headUserData, headBucketIndex,
                      headTag, __func__);
}

int REDASkiplist_init_ex(REDASkiplist *list,
                         const REDASkiplistDescription *description,
                         REDASkiplist_compareWithParamFunction compareWithParam,
                         void *compareParam, void *headUserData,
                         int headBucketIndex, int8_t headTag)
{
    std::memset(list, 0, sizeof *list);
    list->compareWithParam = compareWithParam;
    list->compareParam = compareParam;
    return initCommon(list, description, headUserData, headBucketIndex,
                      headTag, __func__);
}

namespace {

/* Allocates a list record and runs init on it. */
template <typename Init>
REDASkiplist *newList(Init init, const char *function)
{
    REDASkiplist *list = nullptr;
    if (JIXOsapiHeap_allocateStructure(&list, REDASkiplist) == nullptr ||
        !init(list)) {
        JIXLog_logWithContext(REDALog_g_instrumentationMask,
                              REDALog_g_submoduleMask, JIX_LOG_BIT_EXCEPTION,
                              SUBMODULE, function, &JIX_LOG_INIT_FAILURE_s,
                              "list");
        JIXOsapiHeap_freeStructure(list);
        return nullptr;
    }
    return list;
}

}  // namespace

REDASkiplist *REDASkiplist_new(const REDASkiplistDescription *description,
                               REDASkiplist_compareFunction compare,
                               void *headUserData, int headBucketIndex,
                               int8_t headTag)
{
    return newList(
        [&](REDASkiplist *list) {
            return REDASkiplist_init(list, description, compare, headUserData,
                                     headBucketIndex, headTag);
        },
        __func__);
}

REDASkiplist *REDASkiplist_new_ex(
    const REDASkiplistDescription *description,
    REDASkiplist_compareWithParamFunction compareWithParam, void *compareParam,
    void *headUserData, int headBucketIndex, int8_t headTag)
{
    return newList(
        [&](REDASkiplist *list) {
            return REDASkiplist_init_ex(list, description, compareWithParam,
                                        compareParam, headUserData,
                                        headBucketIndex, headTag);
        },
        __func__);
}

void REDASkiplist_finalize(REDASkiplist *list)
{
    if (list == nullptr || list->magic != REDA_SKIPLIST_MAGIC) return;
    REDASkiplist_clearEA(list);
    REDASkiplist_deleteNode(list, list->head);
    std::memset(list, 0, sizeof *list);
}

void REDASkiplist_delete(REDASkiplist *list)
{
    if (list == nullptr) return;
    REDASkiplist_finalize(list);
    JIXOsapiHeap_freeStructure(list);
}

/* ------------------------------------------------------------------------
 * Lists: operations */

REDASkiplistNode *REDASkiplist_assertNodeEA(REDASkiplist *list, int *existed,
                                            void *userData, int bucketIndex,
                                            int8_t tag)
{
    REDASkiplistNode *update[LEVELS];
    REDASkiplistNode *node = search(list, userData, update);
    if (node != nullptr) {
        if (existed != nullptr) *existed = 1;
        return node;
    }
    node = insertEA(list, update, userData, bucketIndex, tag, __func__);
    if (node != nullptr && existed != nullptr) *existed = 0;
    return node;
}

REDASkiplistNode *REDASkiplist_addNonExistingNodeAtEndEA(REDASkiplist *list,
                                                         void *userData,
                                                         int bucketIndex,
                                                         int8_t tag)
{
    REDASkiplistNode *update[LEVELS];
    REDASkiplistNode *current = list->head;
    /* The last node ends every level it has: only the levels above it are
     * walked. */
    REDASkiplistNode *last = list->last;
    const int lastLevel = last == nullptr ? -1 : last->level;
    int level = list->topLevel;
    for (; level > lastLevel; --level) {
        REDASkiplistNode *next;
        while ((next = linkAt(current, level)) != nullptr) current = next;
        update[level] = current;
    }
    for (; level >= 0; --level) update[level] = last;
    return insertEA(list, update, userData, bucketIndex, tag, __func__);
}

/* The lock-free search (nothing can change the list under its area): it
 * stops at the first level where the key is met, compares no node twice
 * and, with a built-in compare, compares key words before user data. */
REDASkiplistNode *REDASkiplist_findNodeEA(const REDASkiplist *list,
                                          const void *key)
{
    REDASkiplistNode *before = nullptr;
    int equal = 0;
    REDASkiplistNode *node = REDASkiplist_searchLockFree(list, key, &before, &equal);
    return equal ? node : nullptr;
}

REDASkiplistNode *REDASkiplist_insertNodeAtEA(REDASkiplist *list,
                                              REDASkiplistNode **update,
                                              void *userData, int bucketIndex,
                                              int8_t tag)
{
    return insertEA(list, update, userData, bucketIndex, tag, __func__);
}

JIX_HOT REDASkiplistNode *REDASkiplist_searchLockFree(const REDASkiplist *list,
                                              const void *key,
                                              REDASkiplistNode **before,
                                              int *equal)
{
    return withCompare(list, [&](auto compare) {
        return searchLockFreeWith(list, key, nodeCompareFor(list, key, compare),
                                  before, equal);
    });
}

REDASkiplistNode *REDASkiplist_removeNodeEA(REDASkiplist *list,
                                            const void *key)
{
    REDASkiplistNode *update[LEVELS];
    REDASkiplistNode *node = firstNodeEqualTo(list, key, update);
    if (node == nullptr) node = search(list, key, update);
    if (node == nullptr) return nullptr;
    for (int i = 0; i <= list->topLevel && i <= node->level &&
                    linkAt(update[i], i) == node;
         ++i) {
        REDASkiplistNode *successor = linkAt(node, i);
        storeLink(&update[i]->forward[i], successor);
        if (successor != nullptr && successor->backward == node)
            storeLink(&successor->backward, update[i]);
    }
    if (list->last == node)
        storeLink(&list->last, update[0] == list->head ? nullptr : update[0]);
    --list->nodeCount;
    int8_t top = list->topLevel;
    while (top > 0 && linkAt(list->head, top) == nullptr) --top;
    if (top != list->topLevel) __atomic_store_n(&list->topLevel, top, __ATOMIC_RELEASE);
    return node;
}

void REDASkiplist_moveNodeToEndEA(REDASkiplist *list, REDASkiplistNode *node,
                                  void *userData)
{
    node->userData = userData;
    node->keyWord = firstWordOf(list->fastCompare ? list->fastCompareKind : FAST_NONE,
                                userData);
    REDASkiplistNode *last = list->last;
    if (node == last) return;
    REDASkiplistNode *head = list->head;
    const int level = node->level;
    REDASkiplistNode *update[LEVELS];
    /* The predecessor at level i is the nearest node before this one (at
     * level 0) of at least level i: one walk back serves every level. */
    REDASkiplistNode *before = __atomic_load_n(&node->backward, __ATOMIC_RELAXED);
    update[0] = before;
    for (int i = 1; i <= level; ++i) {
        while (before != head && before->level < i)
            before = __atomic_load_n(&before->backward, __ATOMIC_RELAXED);
        update[i] = before;
    }
    for (int i = 0; i <= level; ++i) storeLink(&update[i]->forward[i], linkAt(node, i));
    /* Not the last: a successor at level 0 exists. */
    storeLink(&linkAt(node, 0)->backward, update[0]);
    /* The tail at each of the node's levels: the last node where it has
     * the level, else the end of that level, walked from the top level down
     * as the append walks it (starting lower would walk a whole level).
     * topLevel and nodeCount stay: every level keeps the same nodes. */
    REDASkiplistNode *current = head;
    int i = list->topLevel;
    for (; i > last->level; --i) {
        REDASkiplistNode *next;
        while ((next = linkAt(current, i)) != nullptr) current = next;
        if (i <= level) update[i] = current;
    }
    for (i = i < level ? i : level; i >= 0; --i) update[i] = last;
    for (i = 0; i <= level; ++i) storeLink(&node->forward[i], nullptr);
    storeLink(&node->backward, update[0]);
    for (i = 0; i <= level; ++i) storeLink(&update[i]->forward[i], node);
    storeLink(&list->last, node);
}

void REDASkiplist_deleteNode(REDASkiplist *list, REDASkiplistNode *node)
{
    if (node == nullptr) return;
    list->description->destroyNode(list->description->destroyParam, node);
}

void REDASkiplist_clearEA(REDASkiplist *list)
{
    if (list == nullptr) return;
    REDASkiplistNode *node = linkAt(list->head, 0);
    while (node != nullptr) {
        REDASkiplistNode *next = linkAt(node, 0);
        REDASkiplist_deleteNode(list, node);
        node = next;
    }
    for (int i = 0; i <= list->head->level; ++i)
        storeLink(&list->head->forward[i], nullptr);
    __atomic_store_n(&list->topLevel, static_cast<int8_t>(0), __ATOMIC_RELEASE);
    list->nodeCount = 0;
    storeLink(&list->last, nullptr);
}

/* ------------------------------------------------------------------------
 * Info */

void REDASkiplistInfo_get(const REDASkiplist *list, REDASkiplistInfo *info)
{
    std::memset(info, 0, sizeof *info);
    info->list = list;
    info->nodeCount = list->nodeCount;
    info->topLevel = list->topLevel;
    info->maximumLevel = list->description->maximumLevel;
    size_t memory = sizeof(REDASkiplist) + REDASkiplistNode_getSize(list->head->level);
    for (REDASkiplistNode *n = linkAt(list->head, 0); n != nullptr;
         n = linkAt(n, 0)) {
        ++info->nodesAtLevel[n->level];
        memory += REDASkiplistNode_getSize(n->level);
    }
    info->memory = memory > INT32_MAX ? INT32_MAX : static_cast<int32_t>(memory);
}

REDASkiplistInfo *REDASkiplistInfo_new(const REDASkiplist *list)
{
    REDASkiplistInfo *info = nullptr;
    if (JIXOsapiHeap_allocateStructure(&info, REDASkiplistInfo) == nullptr) {
        REDALog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s, "info");
        return nullptr;
    }
    REDASkiplistInfo_get(list, info);
    return info;
}

void REDASkiplistInfo_printLine(int indent, const char *format, ...)
{
    char text[1023];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    JIXLog_debug("%*s%s", indent > 0 ? indent : 0, "", text);
}

void REDASkiplistInfo_print(const REDASkiplistInfo *info, int indent)
{
    REDASkiplistInfo_printLine(indent, "SKIPLISTINFO FOR LIST 0x%p\n",
                               static_cast<const void *>(info->list));
    REDASkiplistInfo_printLine(indent, "  number of nodes        : %d\n",
                               info->nodeCount);
    std::string levels;
    char text[32];
    for (int level = 0; level <= info->topLevel; ++level) {
        std::snprintf(text, sizeof text, " %d@%d", info->nodesAtLevel[level],
                      level);
        levels += text;
    }
    if (info->topLevel < info->maximumLevel) {
        std::snprintf(text, sizeof text, " ... 0@%d", info->maximumLevel);
        levels += text;
    }
    REDASkiplistInfo_printLine(indent, "    (nodes@level :%s)\n",
                               levels.c_str());
    REDASkiplistInfo_printLine(indent,
                               "  memory consumption     : %d bytes (list "
                               "overhead and current nodes)\n",
                               info->memory);
}

void REDASkiplistInfo_delete(REDASkiplistInfo *info)
{
    JIXOsapiHeap_freeStructure(info);
}
