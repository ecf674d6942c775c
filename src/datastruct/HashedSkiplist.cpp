/* REDAHashedSkiplist: buckets of skiplists.
 *
 * The five simple hashes are recognised at creation (simpleHashWords) and
 * computed in place. Any other hash is called and its answer checked against
 * the bucket count before it indexes the bucket array. */
#include "datastruct/HashedSkiplist.h"

#include "datastruct/RedaLog.h"

#include "platform/BranchHint.h"
#include "platform/Heap.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int SUBMODULE = REDA_SUBMODULE_MASK_HASH;

/* The writer's change of the node count: a relaxed atomic add, since
 * readers load the count without the list's lock. */
inline void addToNodeCount(REDAHashedSkiplist *list, int delta)
{
    // Relaxed order is enough because the count publishes no other memory; a reader may see a node
    // before the count includes it, or the reverse.
    __atomic_add_fetch(&list->nodeCount, delta, __ATOMIC_RELAXED);
}

}  // namespace

// Settles the bucket count first, then builds the array and one skiplist per slot. A definition
// asking for 3 buckets yields 1, while one asking for 4 yields 4.
REDAHashedSkiplist *REDAHashedSkiplist_new(
    const REDASkiplistDescription *description,
    REDASkiplist_compareFunction compare,
    const REDAHashDefinition *definition)
{
    /* Several buckets need a hash: without one every lookup would call
     * through NULL. */
    if (definition != nullptr && definition->bucketCount > 3 &&
        definition->hash == nullptr) {
        // Refused before anything is allocated, so there is nothing to release.
        REDALog_exception(SUBMODULE, &JIX_LOG_PRECONDITION_FAILURE_s,
                          "definition->hash == NULL");
        return nullptr;
    }
    REDAHashedSkiplist *list = nullptr;
    if (JIXOsapiHeap_allocateStructure(&list, REDAHashedSkiplist) == nullptr) {
        REDALog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s,
                          "hashedSkiplist");
        return nullptr;
    }
    if (definition != nullptr && definition->bucketCount > 3) {
        list->bucketCount = definition->bucketCount;
        list->hash = definition->hash;
        // A recognised hash gives 1 to 5 and is then computed in place, without a call or a range
        // check. 0 sends each lookup through REDAHashedSkiplist_callHash.
        list->simpleHashWords = REDAHash_getSimpleHashWordCount(list->hash);
    } else {
        // With one bucket, REDAHashedSkiplist_getBucketIndex answers 0 before it looks at the
        // hash, so none is set.
        list->bucketCount = 1;
    }
    // Must follow the choice of bucketCount, since in-place lookups use the reduction instead. For
    // 4 buckets the multiplier is 2^62; a magnitude of 7 leaves the fraction 3 * 2^62, and times 4
    // its integer part is 3, which is 7 % 4.
    list->reduction = REDAHash_getReduction(list->bucketCount);
    if (JIXOsapiHeap_allocateArray(&list->buckets, list->bucketCount,
                                   REDASkiplist *) == nullptr) {
        REDALog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s, "hashBucket");
        JIXOsapiHeap_freeStructure(list);
        return nullptr;
    }
    for (int i = 0; i < list->bucketCount; ++i) {
        // The index i is handed to the bucket so that a walk can start from its head and still
        // know which bucket comes next.
        list->buckets[i] = REDASkiplist_new(description, compare, nullptr, i, 0);
        if (list->buckets[i] == nullptr) {
            REDALog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s,
                              "hashBucket");
            // The delete visits every slot, including this null one and those not reached yet, so
            // it relies on the array starting out zeroed and on REDASkiplist_delete accepting
            // NULL.
            REDAHashedSkiplist_delete(list);
            return nullptr;
        }
    }
    return list;
}

// Frees from the inside out, as the buckets are reached through the array and the array through
// the list.
void REDAHashedSkiplist_delete(REDAHashedSkiplist *list)
{
    if (list == nullptr) return;
    if (list->buckets != nullptr) {
        for (int i = 0; i < list->bucketCount; ++i)
            REDASkiplist_delete(list->buckets[i]);
        JIXOsapiHeap_freeArray(list->buckets);
    }
    JIXOsapiHeap_freeStructure(list);
}

// Reached only with several buckets and a hash that is not one of the simple five;
// REDAHashedSkiplist_new has made sure that hash is not NULL.
int REDAHashedSkiplist_callHash(const REDAHashedSkiplist *list,
                                const void *key)
{
    const int bucket = list->hash(key, list->bucketCount);
    // The result indexes the bucket array, so with 8 buckets both -1 and 8 are refused. Callers
    // test for a negative bucket before they index.
    if (bucket < 0 || bucket >= list->bucketCount) {
        /* Logged under the name of the operation the caller asked for. */
        JIXLog_logWithContext(REDALog_g_instrumentationMask,
                              REDALog_g_submoduleMask, JIX_LOG_BIT_EXCEPTION,
                              SUBMODULE, "REDAHashedSkiplist_getBucketIndex",
                              &JIX_LOG_ANY_FAILURE_s, "hash result out of range");
        return -1;
    }
    return bucket;
}

REDASkiplistNode *REDAHashedSkiplist_assertNodeEA(REDAHashedSkiplist *list,
                                                  int *existed,
                                                  void *userData, int8_t tag)
{
    // The key is at the start of the user data, so userData serves as the key here.
    const int bucket = REDAHashedSkiplist_getBucketIndex(list, userData);
    if (bucket < 0) return nullptr;
    int found = 0;
    REDASkiplistNode *node = REDASkiplist_assertNodeEA(
        list->buckets[bucket], &found, userData, bucket, tag);
    if (node == nullptr) return nullptr;
    // Only a new node counts; finding an existing one leaves the total alone.
    if (!found) addToNodeCount(list, 1);
    // The local flag lets callers pass NULL for existed. On the failure paths above, *existed is
    // left untouched.
    if (existed != nullptr) *existed = found;
    return node;
}

REDASkiplistNode *REDAHashedSkiplist_findNodeEA(const REDAHashedSkiplist *list,
                                                const void *key)
{
    // A hash out of range and a key that is absent both come back as NULL; only the first is
    // logged here.
    const int bucket = REDAHashedSkiplist_getBucketIndex(list, key);
    if (bucket < 0) return nullptr;
    return REDASkiplist_findNodeEA(list->buckets[bucket], key);
}

REDASkiplistNode *REDAHashedSkiplist_removeNodeEA(REDAHashedSkiplist *list,
                                                  const void *key)
{
    const int bucket = REDAHashedSkiplist_getBucketIndex(list, key);
    if (bucket < 0) return nullptr;
    REDASkiplistNode *node = REDASkiplist_removeNodeEA(list->buckets[bucket], key);
    // The count drops at the unlinking, so a removed node waiting for
    // REDAHashedSkiplist_deleteNode is no longer included.
    if (node != nullptr) addToNodeCount(list, -1);
    return node;
}

void REDAHashedSkiplist_deleteNode(REDAHashedSkiplist *list,
                                   REDASkiplistNode *node)
{
    if (node == nullptr) return;
    // The bucket comes from the node itself, so the key is not hashed again. The node count stays
    // as it is because the removal has already lowered it.
    REDASkiplist_deleteNode(list->buckets[node->bucketIndex], node);
}

void REDAHashedSkiplist_clearEA(REDAHashedSkiplist *list)
{
    if (list == nullptr) return;
    for (int i = 0; i < list->bucketCount; ++i)
        REDASkiplist_clearEA(list->buckets[i]);
    // Set after the buckets are emptied, so a reader without the lock may still see the old count
    // meanwhile.
    __atomic_store_n(&list->nodeCount, 0, __ATOMIC_RELAXED);
}

// Buckets are visited by index, so a walk over several buckets is ordered by key only within each
// of them.
JIX_HOT int REDAHashedSkiplist_gotoFirstNodeInNextBucketInternal(
    const REDAHashedSkiplist *list, REDASkiplistNode **position)
{
    // *position must not be NULL, since its bucketIndex gives the start. From bucket 2 of 8, with
    // 3 and 4 empty, the walk goes on at the first node of 5. With one bucket the loop body does
    // not run and the answer is 0.
    for (int i = (*position)->bucketIndex + 1; i < list->bucketCount; ++i) {
        REDASkiplistNode *first = REDASkiplist_getFirstNode(list->buckets[i]);
        if (first != nullptr) {
            *position = first;
            return 1;
        }
    }
    *position = nullptr;
    return 0;
}

/* ------------------------------------------------------------------------
 * Info */

REDAHashedSkiplistInfo *REDAHashedSkiplistInfo_get(
    const REDAHashedSkiplist *list, REDAHashedSkiplistInfo *info)
{
    // Overwrites whatever the record held without freeing it, so a record filled before must be
    // finalized before it is filled again.
    std::memset(info, 0, sizeof *info);
    if (JIXOsapiHeap_allocateArray(&info->bucketInfo, list->bucketCount,
                                   REDASkiplistInfo) == nullptr) {
        REDALog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s, "bucketInfo");
        return nullptr;
    }
    info->list = list;
    // Loaded apart from the per-bucket counts below, so the total and their sum are sure to agree
    // only while no writer changes the list.
    info->nodeCount = REDAHashedSkiplist_getNodeCount(list);
    info->bucketCount = list->bucketCount;
    // Summed in 64 bits so that many large buckets cannot overflow. With 8 buckets and 8-byte
    // pointers, the array adds 64 bytes to the structure's size.
    int64_t memory = static_cast<int64_t>(sizeof(REDAHashedSkiplist)) +
                     static_cast<int64_t>(list->bucketCount) *
                         static_cast<int64_t>(sizeof(REDASkiplist *));
    for (int i = 0; i < list->bucketCount; ++i) {
        REDASkiplistInfo_get(list->buckets[i], &info->bucketInfo[i]);
        memory += info->bucketInfo[i].memory;
    }
    // The field has 32 bits, so a sum of 3000000000 is reported as 2147483647 rather than as a
    // negative number.
    info->memory = memory > INT32_MAX ? INT32_MAX : static_cast<int32_t>(memory);
    return info;
}

REDAHashedSkiplistInfo *REDAHashedSkiplistInfo_new(
    const REDAHashedSkiplist *list)
{
    REDAHashedSkiplistInfo *info = nullptr;
    if (JIXOsapiHeap_allocateStructure(&info, REDAHashedSkiplistInfo) ==
        nullptr) {
        REDALog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s, "info");
        return nullptr;
    }
    if (REDAHashedSkiplistInfo_get(list, info) == nullptr) {
        // The fill failed for want of its array, so only the record itself is freed.
        JIXOsapiHeap_freeStructure(info);
        return nullptr;
    }
    return info;
}

void REDAHashedSkiplistInfo_finalize(REDAHashedSkiplistInfo *info)
{
    JIXOsapiHeap_freeArray(info->bucketInfo);
    // Cleared so that the record, which may be the caller's own, keeps no pointer to freed memory.
    info->bucketInfo = nullptr;
}

void REDAHashedSkiplistInfo_delete(REDAHashedSkiplistInfo *info)
{
    if (info == nullptr) return;
    REDAHashedSkiplistInfo_finalize(info);
    JIXOsapiHeap_freeStructure(info);
}

void REDAHashedSkiplistInfo_print(const REDAHashedSkiplistInfo *info,
                                  int indent)
{
    REDASkiplistInfo_printLine(indent, "HASHEDSKIPLISTINFO FOR LIST 0x%p\n",
                               static_cast<const void *>(info->list));
    REDASkiplistInfo_printLine(indent, "  number of nodes        : %d\n",
                               info->nodeCount);
    REDASkiplistInfo_printLine(indent, "  number of buckets      : %d\n",
                               info->bucketCount);
    std::string buckets;
    // Two 32-bit numbers with the blank, the at sign and the terminator need at most 25
    // characters.
    char text[32];
    for (int i = 0; i < info->bucketCount; ++i) {
        // Empty buckets are left out to keep the line short: counts of 0, 3, 0 and 1 print as "
        // 3@1 1@3".
        if (info->bucketInfo[i].nodeCount == 0) continue;
        std::snprintf(text, sizeof text, " %d@%d",
                      info->bucketInfo[i].nodeCount, i);
        buckets += text;
    }
    REDASkiplistInfo_printLine(indent, "    (nodes@bucket :%s)\n",
                               buckets.c_str());
    REDASkiplistInfo_printLine(indent,
                               "  memory consumption     : %d bytes (list "
                               "overhead and current nodes)\n",
                               info->memory);
}
