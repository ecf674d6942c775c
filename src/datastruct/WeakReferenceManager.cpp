/* Weak references and their manager.
 *
 * Design notes.
 * Invariants:
 *  1. The free slots form a list from freeHead to freeTail through
 *     nextFree, of length allocatedCount - inUseCount + 1: the slot at
 *     freeTail is never handed out; new blocks and released slots are
 *     linked after it, so a slot is reused as late as possible.
 *  2. A slot in use has node and table set and its record's admin area holds
 *     its index; its epoch changes at every take and release.
 *  3. Blocks are never moved or freed while the manager lives.
 * Memory model (following is lock-free):
 *  - Taking a slot stores epoch + 1 and table, then node with release.
 *  - Releasing stores epoch + 1 with release, then clears node and table.
 *  - A follower loads the block pointer with acquire, the node with acquire,
 *    then the epoch: seeing a new node implies seeing its epoch, so a stale
 *    reference never reaches a record issued later in the same slot. A
 *    follower that still sees the old node and epoch stands on a removed
 *    record that its cursor, started before the removal, keeps allocated
 *    (the table publishes the removal epoch only after the slot release).
 *  - Block sizes are computed in 64 bits: firstBlockCount << n overflows 32. */
#include "datastruct/WeakReferenceManager.h"

#include "datastruct/Cursor.h"
#include "datastruct/RedaLog.h"
#include "datastruct/String.h"
#include "datastruct/Table.h"

#include "platform/Heap.h"

#include <algorithm>

const JIXLogMessageRecord REDA_LOG_WEAK_REFERENCE_MANAGER_OUT_OF_REFERENCES = {
    0x0204B00E, "out of references\n"};

namespace {

constexpr int SUBMODULE = REDA_SUBMODULE_MASK_TABLE;
constexpr int32_t SLOT_MASK = REDA_WEAK_REFERENCE_SLOT_MASK;

template <typename T>
T loadRelaxed(const T *p)
{
    return __atomic_load_n(p, __ATOMIC_RELAXED);
}
template <typename T>
void storeRelaxed(T *p, T v)
{
    __atomic_store_n(p, v, __ATOMIC_RELAXED);
}

REDAWeakReferenceSlot *slotAt(const REDAWeakReferenceManager *manager,
                              int32_t index)
{
    return REDAWeakReferenceManager_findSlot(manager, index);
}

/* The slot of an index known valid (issued by this manager). Requires: the
 * manager's area held, or the index read from a live record. */
REDAWeakReferenceSlot *slotOf(const REDAWeakReferenceManager *manager,
                              int32_t index)
{
    return &manager->blocks[static_cast<uint32_t>(index) >> 28][index & SLOT_MASK];
}

int32_t *indexOfRecord(REDATable *table, REDASkiplistNode *node)
{
    return &REDATable_getAdminArea(table, node->userData)->weakReferenceIndex;
}

int32_t nextEpoch(int32_t epoch)
{
    return static_cast<int32_t>(static_cast<uint32_t>(epoch) + 1u);
}

void setEmpty(REDAWeakReference *out)
{
    out->manager = nullptr;
    out->index = -1;
    out->epoch = 0;
}

/* Grows a block when no slot is free. Requires: the manager's area held.
 * Returns: 1, or 0 at the limits or when memory fails. */
int growIfNeeded(REDAWeakReferenceManager *manager)
{
    if (manager->allocatedCount > manager->inUseCount) return 1;
    const int n = manager->blockCount;
    if (n == REDA_WEAK_REFERENCE_BLOCK_COUNT ||
        manager->inUseCount == manager->maxCount) {
        return 0;
    }
    int64_t size;
    if (n == 0) {
        size = static_cast<int64_t>(manager->firstBlockCount) + 1;
    } else {
        size = std::min(static_cast<int64_t>(manager->firstBlockCount) << n,
                        static_cast<int64_t>(manager->maxCount) -
                            manager->inUseCount);
    }
    if (size < 1 || size > SLOT_MASK + 1LL) return 0;
    REDAWeakReferenceSlot *block = nullptr;
    if (JIXOsapiHeap_allocateArray(&block, size, REDAWeakReferenceSlot) ==
        nullptr) {
        return 0;
    }
    const int32_t base = static_cast<int32_t>(static_cast<uint32_t>(n) << 28);
    for (int64_t i = 0; i < size; ++i) {
        block[i].nextFree =
            i + 1 < size ? base + static_cast<int32_t>(i) + 1 : -1;
    }
    const int32_t count = static_cast<int32_t>(size);
    if (n == 0) {
        manager->allocatedCount = manager->firstBlockCount;
        manager->freeHead = base;
    } else {
        manager->allocatedCount += count;
        slotOf(manager, manager->freeTail)->nextFree = base;
    }
    __atomic_store_n(&manager->blocks[n], block, __ATOMIC_RELEASE);
    __atomic_store_n(&manager->blockSizes[n], count, __ATOMIC_RELEASE);
    manager->freeTail = base + count - 1;
    __atomic_store_n(&manager->blockCount, n + 1, __ATOMIC_RELEASE);
    return 1;
}

int enterManager(REDAWeakReferenceManager *manager, REDAWorker *worker)
{
    if (!REDAWorker_enterExclusiveArea(worker, nullptr,
                                       manager->exclusiveArea)) {
        REDALog_exception(SUBMODULE, &JIX_LOG_MUTEX_TAKE_FAILURE);
        REDALog_exception(SUBMODULE, &JIX_LOG_FATAL_EXCEPTION);
        return 0;
    }
    return 1;
}

int leaveManager(REDAWeakReferenceManager *manager, REDAWorker *worker)
{
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr,
                                       manager->exclusiveArea)) {
        REDALog_exception(SUBMODULE, &JIX_LOG_MUTEX_GIVE_FAILURE);
        REDALog_exception(SUBMODULE, &JIX_LOG_FATAL_EXCEPTION);
        return 0;
    }
    return 1;
}

}  // namespace

REDAWeakReferenceManager *REDAWeakReferenceManager_new(int initialCount,
                                                       int maxCount,
                                                       REDAExclusiveArea *area)
{
    REDAWeakReferenceManager *manager = nullptr;
    if (JIXOsapiHeap_allocateStructure(&manager, REDAWeakReferenceManager) ==
        nullptr) {
        return nullptr;
    }
    manager->exclusiveArea = area;
    const uint32_t cap = static_cast<uint32_t>(maxCount);
    manager->maxCount = static_cast<int32_t>(
        std::min<uint32_t>(cap, static_cast<uint32_t>(REDA_WEAK_REFERENCE_MAX_COUNT)));
    const int32_t step = (manager->maxCount + 0x1FFFE) / 0x1FFFF;
    manager->firstBlockCount = std::max(initialCount, step);
    manager->freeHead = -1;
    manager->freeTail = -1;
    if (!growIfNeeded(manager)) {
        REDALog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s,
                          "weak reference block");
        REDAWeakReferenceManager_delete(manager);
        return nullptr;
    }
    return manager;
}

void REDAWeakReferenceManager_delete(REDAWeakReferenceManager *manager)
{
    if (manager == nullptr) return;
    for (int i = 0; i < REDA_WEAK_REFERENCE_BLOCK_COUNT; ++i) {
        if (manager->blocks[i] != nullptr) {
            JIXOsapiHeap_freeArray(manager->blocks[i]);
        }
    }
    JIXOsapiHeap_freeStructure(manager);
}

int REDAWeakReferenceManager_getWeakRefCountInit(
    const REDAWeakReferenceManager *manager)
{
    return manager->firstBlockCount;
}

int REDAWeakReferenceManager_getWeakRefCountMax(
    const REDAWeakReferenceManager *manager)
{
    return manager->maxCount;
}

int REDAWeakReferenceManager_createWeakReferenceTableEA(
    REDAWeakReferenceManager *manager, int *failReason,
    REDAWeakReference *out, REDASkiplistNode *node, REDATable *table,
    REDAWorker *worker)
{
    (void)failReason;
    int32_t *recordIndex = indexOfRecord(table, node);
    const int32_t existing = loadRelaxed(recordIndex);
    if (existing != -1) {
        out->manager = manager;
        out->index = existing;
        out->epoch = loadRelaxed(&slotOf(manager, existing)->epoch);
        return 1;
    }
    if (!enterManager(manager, worker)) {
        setEmpty(out);
        return 0;
    }
    int ok = growIfNeeded(manager);
    if (!ok) {
        REDALog_warn(SUBMODULE,
                     &REDA_LOG_WEAK_REFERENCE_MANAGER_OUT_OF_REFERENCES);
        setEmpty(out);
    } else {
        const int32_t index = manager->freeHead;
        REDAWeakReferenceSlot *slot = slotOf(manager, index);
        const int32_t epoch = nextEpoch(loadRelaxed(&slot->epoch));
        storeRelaxed(&slot->epoch, epoch);
        storeRelaxed(&slot->table, table);
        __atomic_store_n(&slot->node, node, __ATOMIC_RELEASE);
        storeRelaxed(recordIndex, index);
        out->manager = manager;
        out->index = index;
        out->epoch = epoch;
        manager->freeHead = slot->nextFree;
        slot->nextFree = -1;
        if (++manager->inUseCount > manager->highestInUseCount) {
            manager->highestInUseCount = manager->inUseCount;
        }
    }
    if (!leaveManager(manager, worker)) return 0;
    return ok;
}

int REDAWeakReferenceManager_lookupWeakReference(
    REDAWeakReferenceManager *manager, int *failReason,
    REDAWeakReference *out, REDASkiplistNode *node, REDATable *table,
    REDAWorker *worker)
{
    (void)failReason;
    (void)worker;
    return REDAWeakReferenceManager_lookupByRecordIndex(manager, out,
                                                        indexOfRecord(table, node));
}

int REDAWeakReferenceManager_removeWeakReferent(
    REDAWeakReferenceManager *manager, int index, REDAWorker *worker)
{
    if (!enterManager(manager, worker)) return 0;
    REDAWeakReferenceSlot *slot = slotAt(manager, index);
    if (slot != nullptr && slot->node != nullptr) {
        REDASkiplistNode *node = slot->node;
        REDATable *table = slot->table;
        storeRelaxed(indexOfRecord(table, node), -1);
        __atomic_store_n(&slot->epoch, nextEpoch(slot->epoch), __ATOMIC_RELEASE);
        __atomic_store_n(&slot->node, static_cast<REDASkiplistNode *>(nullptr),
                         __ATOMIC_RELEASE);
        storeRelaxed(&slot->table, static_cast<REDATable *>(nullptr));
        slotOf(manager, manager->freeTail)->nextFree = index;
        manager->freeTail = index;
        --manager->inUseCount;
    }
    return leaveManager(manager, worker);
}

JIX_HOT int REDAWeakReference_compare(const REDAWeakReference *left,
                              const REDAWeakReference *right)
{
    if (left->index != right->index) return left->index < right->index ? -1 : 1;
    const uint32_t le = static_cast<uint32_t>(left->epoch);
    const uint32_t re = static_cast<uint32_t>(right->epoch);
    if (le != re) return le < re ? -1 : 1;
    const uintptr_t lm = reinterpret_cast<uintptr_t>(left->manager);
    const uintptr_t rm = reinterpret_cast<uintptr_t>(right->manager);
    if (lm != rm) return lm < rm ? -1 : 1;
    return 0;
}

void REDAWeakReference_print(const REDAWeakReference *reference,
                             const char *name, int indent)
{
    REDAString_printIndent(indent);
    if (name != nullptr) JIXLog_debug("%s: ", name);
    JIXLog_debug("(%p,%X,%X)\n", static_cast<void *>(reference->manager),
                 static_cast<unsigned>(reference->index),
                 static_cast<unsigned>(reference->epoch));
}

int REDAWeakReferenceManagerInfo_get(const REDAWeakReferenceManager *manager,
                                     REDAWeakReferenceManagerInfo *info)
{
    info->manager = manager;
    info->maxCount = manager->maxCount;
    info->inUseCount = manager->inUseCount;
    info->highestInUseCount = manager->highestInUseCount;
    info->allocatedCount = manager->allocatedCount;
    return 1;
}

REDAWeakReferenceManagerInfo *REDAWeakReferenceManagerInfo_new(
    const REDAWeakReferenceManager *manager)
{
    REDAWeakReferenceManagerInfo *info = nullptr;
    if (JIXOsapiHeap_allocateStructure(&info, REDAWeakReferenceManagerInfo) ==
        nullptr) {
        return nullptr;
    }
    REDAWeakReferenceManagerInfo_get(manager, info);
    return info;
}

void REDAWeakReferenceManagerInfo_delete(REDAWeakReferenceManagerInfo *info)
{
    if (info != nullptr) JIXOsapiHeap_freeStructure(info);
}

void REDAWeakReferenceManagerInfo_print(
    const REDAWeakReferenceManagerInfo *info, int indent)
{
    REDASkiplistInfo_printLine(
        indent, "WEAKREFERENCEMANAGERINFO FOR WEAKREFERENCEMANAGER 0x%p\n",
        static_cast<const void *>(info->manager));
    REDASkiplistInfo_printLine(indent, "  weak references in use: %d\n",
                               info->inUseCount);
    REDASkiplistInfo_printLine(indent, "  higuest use of weak references: %d\n",
                               info->highestInUseCount);
    REDASkiplistInfo_printLine(indent,
                               "  currently allocated weak references: %d\n",
                               info->allocatedCount);
    REDASkiplistInfo_printLine(
        indent, "  maximum number of weak references permitted: %d\n",
        info->maxCount);
}
