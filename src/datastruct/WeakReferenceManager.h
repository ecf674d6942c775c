/* REDAWeakReference: a name for one record of a table that stays safe to
 * hold after the record is removed: following a stale reference fails
 * cleanly. REDAWeakReferenceManager (one per database) hands references out
 * as indices into up to 16 blocks of slots (index = block << 28 | slot);
 * each slot's epoch changes whenever the slot is taken or released, and a
 * reference is live only while its epoch matches.
 * Layer: datastruct. Threads: issuing and releasing run inside the
 * manager's exclusive area (the database's); following and looking up read
 * the slots without a lock: blocks are never moved or freed while the
 * manager lives, a slot's node is published with release and read with
 * acquire before its epoch. */
#ifndef DATASTRUCT_WEAKREFERENCEMANAGER_H
#define DATASTRUCT_WEAKREFERENCEMANAGER_H

#include "datastruct/Skiplist.h"
#include "datastruct/Worker.h"

#include "platform/BranchHint.h"
#include "platform/Invariant.h"

#include <cstdint>

/* Logged when a reference is asked for and every slot is taken at the
 * manager's maximum. */
extern const JIXLogMessageRecord REDA_LOG_WEAK_REFERENCE_MANAGER_OUT_OF_REFERENCES;

struct REDATable;
struct REDAWeakReferenceManager;

/* A reference: a small value, copied freely. */
struct REDAWeakReference {
    REDAWeakReferenceManager *manager; /* issuer; NULL for no reference */
    int32_t index;                     /* block << 28 | slot; -1 for none */
    int32_t epoch;                     /* the slot's epoch when issued */
};

/* The empty reference. */
#define REDA_WEAK_REFERENCE_INVALID {nullptr, -1, 0}

/* The smallest reference in REDAWeakReference_compare's order (blocks 8 to
 * 15 have negative indices, below the empty reference): the start of a
 * search over every reference in a key. */
#define REDA_WEAK_REFERENCE_LOWEST {nullptr, INT32_MIN, 0}

/* One slot. node, epoch and table are atomic words (read without lock). */
struct REDAWeakReferenceSlot {
    REDASkiplistNode *node; /* the record's node; NULL while free */
    int32_t epoch;          /* changes at every take and release */
    REDATable *table;       /* the record's table; NULL while free */
    int32_t nextFree;       /* next free slot; -1 none or in use */
};

constexpr int REDA_WEAK_REFERENCE_BLOCK_COUNT = 16;
constexpr int32_t REDA_WEAK_REFERENCE_MAX_COUNT = 0x0FFFFFFF;
constexpr int32_t REDA_WEAK_REFERENCE_SLOT_MASK = 0x0FFFFFFF; /* index bits of the slot */

/* The manager. Guarded by exclusiveArea; blocks, blockSizes and blockCount
 * are also read without it (atomic, never shrinking). Owns the blocks. */
struct REDAWeakReferenceManager {
    REDAExclusiveArea *exclusiveArea; /* the database's area (not owned) */
    int32_t maxCount;                 /* most references at once */
    int32_t firstBlockCount;          /* size step of the blocks */
    REDAWeakReferenceSlot *blocks[REDA_WEAK_REFERENCE_BLOCK_COUNT]; /* owned */
    int32_t blockCount;               /* blocks allocated */
    int32_t blockSizes[REDA_WEAK_REFERENCE_BLOCK_COUNT]; /* slots per block */
    int32_t freeHead;                 /* first free slot */
    int32_t freeTail;                 /* last free slot, never handed out */
    int32_t inUseCount;               /* references issued */
    int32_t highestInUseCount;        /* largest inUseCount seen */
    int32_t allocatedCount;           /* references the blocks may serve */
};

/* A snapshot. Owned by the caller. */
struct REDAWeakReferenceManagerInfo {
    const REDAWeakReferenceManager *manager; /* described (not owned) */
    int32_t maxCount;
    int32_t inUseCount;
    int32_t highestInUseCount;
    int32_t allocatedCount;
};

/* Creates a manager guarded by area: maxCount taken unsigned and capped at
 * 0x0FFFFFFF, firstBlockCount the larger of initialCount and maxCount /
 * 131071 rounded up, the first block grown.
 * Returns: it, or NULL (logged, nothing left).
 * Ownership: free with REDAWeakReferenceManager_delete. */
REDAWeakReferenceManager *REDAWeakReferenceManager_new(int initialCount,
                                                       int maxCount,
                                                       REDAExclusiveArea *area);

/* Frees every block and the manager (NULL is ignored). */
void REDAWeakReferenceManager_delete(REDAWeakReferenceManager *manager);

/* Returns: firstBlockCount, respectively maxCount. */
int REDAWeakReferenceManager_getWeakRefCountInit(
    const REDAWeakReferenceManager *manager);
int REDAWeakReferenceManager_getWeakRefCountMax(
    const REDAWeakReferenceManager *manager);

/* Issues (or returns the existing) reference of the record at node of
 * table into *out.
 * Requires: the table's area held.
 * Returns: 1, or 0 with *out empty ("out of references", or an area
 * failure logged with "fatal exception"). */
int REDAWeakReferenceManager_createWeakReferenceTableEA(
    REDAWeakReferenceManager *manager, int *failReason,
    REDAWeakReference *out, REDASkiplistNode *node, REDATable *table,
    REDAWorker *worker);

/* Reads the reference of a record that already has one, without a lock.
 * Returns: 1, or 0 with *out empty when the record has none. */
int REDAWeakReferenceManager_lookupWeakReference(
    REDAWeakReferenceManager *manager, int *failReason,
    REDAWeakReference *out, REDASkiplistNode *node, REDATable *table,
    REDAWorker *worker);

/* Releases slot index at the removal of its record: the record's index
 * becomes -1, the epoch changes (every reference goes stale) and the slot
 * goes to the tail of the free list.
 * Returns: 1, or 0 (logged) on an area failure. */
int REDAWeakReferenceManager_removeWeakReferent(
    REDAWeakReferenceManager *manager, int index, REDAWorker *worker);

/* Returns: the slot of index, or NULL when index is -1 or names no slot of
 * a block allocated so far. Every other index is decoded unsigned: blocks 8
 * to 15 have the top bit set. No lock: a block's size is published
 * (release) after the block and before the block count, and loaded with
 * acquire before the block. A block not allocated yet has size 0, so its
 * size alone refuses its slots and the block count needs no load: the top 4
 * bits always name one of the 16 blocks. A size above the slot was
 * published after the block, so the block loaded after it is never NULL. */
static_assert(0xFFFFFFFFu >> 28 < REDA_WEAK_REFERENCE_BLOCK_COUNT,
              "every index names a block of the manager");
inline REDAWeakReferenceSlot *REDAWeakReferenceManager_findSlot(
    const REDAWeakReferenceManager *manager, int32_t index)
{
    if (JIX_UNLIKELY(index == -1)) return nullptr;
    const int block = static_cast<int>(static_cast<uint32_t>(index) >> 28);
    const int32_t slot = index & REDA_WEAK_REFERENCE_SLOT_MASK;
    if (JIX_UNLIKELY(slot >= __atomic_load_n(&manager->blockSizes[block], __ATOMIC_ACQUIRE)))
        return nullptr;
    REDAWeakReferenceSlot *array =
        __atomic_load_n(&manager->blocks[block], __ATOMIC_ACQUIRE);
    JIX_INVARIANT(array != nullptr);
    return &array[slot];
}

/* The lookup of REDAWeakReferenceManager_lookupWeakReference over the
 * record's reference index word (its admin area's weakReferenceIndex),
 * inline for REDACursor_lookupWeakReference. No lock: the index is loaded
 * with acquire before the slot's epoch and again after it, so a slot
 * released meanwhile (index -1) is not reported.
 * Returns: 1 with *out the reference, or 0 with *out empty. */
inline int REDAWeakReferenceManager_lookupByRecordIndex(REDAWeakReferenceManager *manager,
                                                        REDAWeakReference *out,
                                                        const int32_t *recordIndex)
{
    const int32_t index = __atomic_load_n(recordIndex, __ATOMIC_ACQUIRE);
    if (JIX_LIKELY(index != -1)) {
        const REDAWeakReferenceSlot *slot = REDAWeakReferenceManager_findSlot(manager, index);
        if (JIX_LIKELY(slot != nullptr)) {
            out->manager = manager;
            out->index = index;
            out->epoch = __atomic_load_n(&slot->epoch, __ATOMIC_ACQUIRE);
            if (JIX_LIKELY(__atomic_load_n(recordIndex, __ATOMIC_ACQUIRE) == index)) {
                return 1;
            }
        }
    }
    out->manager = nullptr;
    out->index = -1;
    out->epoch = 0;
    return 0;
}

/* The loads of a follow: the slot's node (acquire) before its epoch
 * (acquire), then its table into *table. Returns: the node when reference
 * is of manager and its slot still holds reference's epoch, else NULL
 * (*table then unset). */
inline REDASkiplistNode *REDAWeakReferenceManager_loadSlot(
    const REDAWeakReferenceManager *manager, const REDAWeakReference *reference,
    REDATable **table)
{
    if (JIX_UNLIKELY(reference->manager != manager || manager == nullptr)) return nullptr;
    const REDAWeakReferenceSlot *slot =
        REDAWeakReferenceManager_findSlot(manager, reference->index);
    if (JIX_UNLIKELY(slot == nullptr)) return nullptr;
    REDASkiplistNode *node = __atomic_load_n(&slot->node, __ATOMIC_ACQUIRE);
    const int32_t epoch = __atomic_load_n(&slot->epoch, __ATOMIC_ACQUIRE);
    *table = __atomic_load_n(&slot->table, __ATOMIC_RELAXED);
    return JIX_LIKELY(epoch == reference->epoch) ? node : nullptr;
}

/* Follows reference without a lock (inline: every message follows a few).
 * Returns: the record's node when the slot still holds the same epoch and
 * a record (*tableOut, when given, its table), else NULL. */
inline REDASkiplistNode *REDAWeakReferenceManager_follow(
    const REDAWeakReferenceManager *manager, const REDAWeakReference *reference,
    REDATable **tableOut)
{
    REDATable *table = nullptr;
    REDASkiplistNode *node = REDAWeakReferenceManager_loadSlot(manager, reference, &table);
    if (JIX_UNLIKELY(node == nullptr || table == nullptr)) return nullptr;
    if (tableOut != nullptr) *tableOut = table;
    return node;
}

/* Orders by index (signed), then epoch (unsigned), then manager address.
 * Returns: -1, 0 or 1. */
int REDAWeakReference_compare(const REDAWeakReference *left,
                              const REDAWeakReference *right);

/* Prints "(manager,index,epoch)" after indent and "name: " (when given). */
void REDAWeakReference_print(const REDAWeakReference *reference,
                             const char *name, int indent);

/* Fills info. Returns: 1. */
int REDAWeakReferenceManagerInfo_get(const REDAWeakReferenceManager *manager,
                                     REDAWeakReferenceManagerInfo *info);
/* Returns: a new snapshot, or NULL (logged). Free with _delete. */
REDAWeakReferenceManagerInfo *REDAWeakReferenceManagerInfo_new(
    const REDAWeakReferenceManager *manager);
void REDAWeakReferenceManagerInfo_delete(REDAWeakReferenceManagerInfo *info);
void REDAWeakReferenceManagerInfo_print(
    const REDAWeakReferenceManagerInfo *info, int indent);

#endif
