/* REDAHashedSkiplist: a fixed array of skiplists (the buckets) with a hash
 * that sends a key to one bucket. With one bucket it is a plain ordered
 * list; with several, lookups go by hash and order holds within a bucket.
 * The key of a node is at the start of its user data.
 * Layer: datastruct. Threads: no lock; EA operations run under the owner's
 * exclusive area (readers may walk a bucket as the skiplist allows). */
#ifndef DATASTRUCT_HASHEDSKIPLIST_H
#define DATASTRUCT_HASHEDSKIPLIST_H

#include "datastruct/Hash.h"
#include "datastruct/Skiplist.h"

#include <cstdint>

/* How keys are spread. Given at creation, owned by the caller. */
struct REDAHashDefinition {
    REDAHashFunction hash; /* a simple hash of Hash.h or the caller's own */
    int32_t bucketCount;   /* more than 3, else the list has one bucket */
};

/* The list. Owned by its creator; owns its buckets and their nodes. */
struct REDAHashedSkiplist {
    REDASkiplist **buckets; /* owned; bucket i's head has bucketIndex i */
    REDAHashFunction hash;  /* NULL with one bucket */
    int32_t bucketCount;    /* 1, or at least 4 */
    int32_t nodeCount;      /* nodes in all buckets; an atomic word, read
                               without the lock (REDAHashedSkiplist_
                               getNodeCount) */
    int32_t simpleHashWords; /* words a simple hash sums, 0 for another hash
                                (internal: computed in place) */
    REDAHashReduction reduction; /* of bucketCount (internal: the simple
                                    hashes' remainder) */
};

/* A snapshot of a hashed list. Owned by the caller. */
struct REDAHashedSkiplistInfo {
    const REDAHashedSkiplist *list; /* the list described (not owned) */
    int32_t nodeCount;              /* nodes in all buckets */
    int32_t bucketCount;            /* buckets */
    REDASkiplistInfo *bucketInfo;   /* owned; one per bucket */
    int32_t memory;                 /* bytes: overhead plus the buckets' */
};

/* Returns: the nodes in all buckets (relaxed atomic load: readers may ask
 * while the writer changes the list). */
inline int REDAHashedSkiplist_getNodeCount(const REDAHashedSkiplist *list)
{
    return __atomic_load_n(&list->nodeCount, __ATOMIC_RELAXED);
}

/* Creates a list of definition->bucketCount buckets when that is above 3,
 * else of one bucket without hash; each bucket made with
 * REDASkiplist_new(description, compare, NULL, i, 0).
 * Returns: the list, or NULL (logged, nothing left allocated), also for a
 * definition of more than 3 buckets without a hash.
 * Ownership: borrows description; free with REDAHashedSkiplist_delete. */
REDAHashedSkiplist *REDAHashedSkiplist_new(
    const REDASkiplistDescription *description,
    REDASkiplist_compareFunction compare,
    const REDAHashDefinition *definition);

/* Deletes every bucket with its nodes, the array and list (NULL ignored). */
void REDAHashedSkiplist_delete(REDAHashedSkiplist *list);

/* The bucket of key by the list's own hash function, whose result is
 * checked: called by REDAHashedSkiplist_getBucketIndex only.
 * Returns: the bucket, or -1 (logged) when out of range. */
int REDAHashedSkiplist_callHash(const REDAHashedSkiplist *list,
                                const void *key);

/* Computes the bucket of key: in place for the simple hashes (inline,
 * every search starts here), else by calling the hash, whose result is
 * checked.
 * Returns: the bucket in [0, bucketCount), or -1 (logged) when a custom
 * hash answered outside that range. */
inline int REDAHashedSkiplist_getBucketIndex(const REDAHashedSkiplist *list,
                                             const void *key)
{
    if (list->bucketCount < 2) return 0;
    if (list->simpleHashWords > 0)
        return REDAHash_bucketOfWordsReduced(key, list->simpleHashWords,
                                             list->reduction);
    return REDAHashedSkiplist_callHash(list, key);
}

/* Finds or inserts the node for userData in its key's bucket.
 * Returns: the node (*existed as REDASkiplist_assertNodeEA), or NULL (logged)
 * when no node can be had or the hash is out of range. */
REDASkiplistNode *REDAHashedSkiplist_assertNodeEA(REDAHashedSkiplist *list,
                                                  int *existed,
                                                  void *userData, int8_t tag);

/* Returns: the node whose user data equals key, or NULL. */
REDASkiplistNode *REDAHashedSkiplist_findNodeEA(const REDAHashedSkiplist *list,
                                                const void *key);

/* Unlinks the node equal to key from its bucket.
 * Returns: the node, still allocated, or NULL when there is none.
 * Ownership: give it back with REDAHashedSkiplist_deleteNode. */
REDASkiplistNode *REDAHashedSkiplist_removeNodeEA(REDAHashedSkiplist *list,
                                                  const void *key);

/* Gives node back to the bucket its bucketIndex names. */
void REDAHashedSkiplist_deleteNode(REDAHashedSkiplist *list,
                                   REDASkiplistNode *node);

/* Empties every bucket (NULL is ignored). */
void REDAHashedSkiplist_clearEA(REDAHashedSkiplist *list);

/* Moves *position (a node or a bucket's head) to the first node of the
 * next bucket that has one.
 * Returns: 1, or 0 with *position NULL when no later bucket has a node. */
int REDAHashedSkiplist_gotoFirstNodeInNextBucketInternal(
    const REDAHashedSkiplist *list, REDASkiplistNode **position);

/* Fills a caller's info record, allocating its per-bucket array.
 * Returns: info, or NULL (logged) when the array cannot be allocated.
 * Ownership: release the array with REDAHashedSkiplistInfo_finalize. */
REDAHashedSkiplistInfo *REDAHashedSkiplistInfo_get(
    const REDAHashedSkiplist *list, REDAHashedSkiplistInfo *info);

/* Allocates and fills a snapshot. Returns: it, or NULL (logged).
 * Ownership: free with REDAHashedSkiplistInfo_delete. */
REDAHashedSkiplistInfo *REDAHashedSkiplistInfo_new(
    const REDAHashedSkiplist *list);

/* Frees the per-bucket array of a record filled by _get. */
void REDAHashedSkiplistInfo_finalize(REDAHashedSkiplistInfo *info);

/* Frees a snapshot of _new (NULL is ignored). */
void REDAHashedSkiplistInfo_delete(REDAHashedSkiplistInfo *info);

/* Prints info through the debug printer, each line after indent blanks. */
void REDAHashedSkiplistInfo_print(const REDAHashedSkiplistInfo *info,
                                  int indent);

#endif
