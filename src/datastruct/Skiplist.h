/* REDASkiplist: the ordered map of the core, a probabilistic skip list of
 * nodes that point to caller-owned records ("user data") ordered by a
 * three-way compare. Nodes come from the allocator of a
 * REDASkiplistDescription, which many lists may share; the default allocators
 * keep one fast buffer pool per node level.
 * Layer: datastruct. Threads: no lock inside. EA operations run under
 * whatever exclusive area or mutex protects the list (one writer at a time).
 * Readers may walk forward without that lock while the writer changes the
 * list: links are stored with release and read with acquire (use the
 * accessors below), a new node is fully linked before it is reachable, and a
 * removed node keeps its links, so a reader standing on it still reaches its
 * old successor; REDASkiplist_searchLockFree is the search for such readers.
 * The writer must keep a removed node allocated until no reader can stand
 * on it. The Safe allocator's mutex is a leaf lock. */
#ifndef DATASTRUCT_SKIPLIST_H
#define DATASTRUCT_SKIPLIST_H

#include "platform/Log.h"

#include <cstddef>
#include <cstdint>

/* The highest level any node can have. */
constexpr int REDA_SKIPLIST_MAXIMUM_LEVEL = 31;

/* A node. Owned by the list's allocator; userData is not owned. */
struct REDASkiplistNode {
    void *userData;             /* the caller's record; what is compared */
    int8_t level;               /* top level 0..31; level + 1 forward links */
    int8_t tag;                 /* stored at insertion for the owner */
    int32_t bucketIndex;        /* stored at insertion (hashed skiplist) */
    REDASkiplistNode *backward; /* previous node at level 0; the head for the
                                   first node */
    uintptr_t keyWord;          /* first word of the key (lists with a
                                   built-in compare; else 0), written before
                                   the node is published: the lock-free
                                   search compares it without loading
                                   userData */
    REDASkiplistNode *forward[]; /* next node per level; NULL at the end */
};

/* Returns: the bytes of a node of level (0..31). */
constexpr size_t REDASkiplistNode_getSize(int level)
{
    return offsetof(REDASkiplistNode, forward) +
           static_cast<size_t>(level + 1) * sizeof(REDASkiplistNode *);
}

/* Returns: the successor of node at level (acquire), NULL at the end.
 * Requires: level <= node->level. */
inline REDASkiplistNode *REDASkiplistNode_getForward(
    const REDASkiplistNode *node, int level)
{
    return __atomic_load_n(&node->forward[level], __ATOMIC_ACQUIRE);
}

/* Returns: the successor of node at level 0 (acquire), NULL at the end. */
inline REDASkiplistNode *REDASkiplistNode_getNext(const REDASkiplistNode *node)
{
    return REDASkiplistNode_getForward(node, 0);
}

/* Returns: the predecessor of node at level 0 (the head for the first). */
inline REDASkiplistNode *REDASkiplistNode_getBackward(
    const REDASkiplistNode *node)
{
    return __atomic_load_n(&node->backward, __ATOMIC_ACQUIRE);
}

/* Allocates memory for a node of level. Returns: it, or NULL. */
typedef void *(*REDASkiplist_createNodeFunction)(int8_t level,
                                                 void *createParam);
/* Gives back the memory of node (of node->level). */
typedef void (*REDASkiplist_destroyNodeFunction)(void *destroyParam,
                                                 REDASkiplistNode *node);
/* Chooses the level of a new node. Returns: a level; one above
 * maximumLevel is clamped to it, a negative one to 0. */
typedef int8_t (*REDASkiplist_chooseLevelFunction)(void *levelParam,
                                                   int8_t maximumLevel,
                                                   int nodeCount);
/* Compares a node's user data with a key: negative when the node orders
 * before the key, 0 when equal, positive when after. */
typedef int (*REDASkiplist_compareFunction)(const void *nodeUserData,
                                            const void *key);
/* The same with a parameter. */
typedef int (*REDASkiplist_compareWithParamFunction)(const void *nodeUserData,
                                                     const void *key,
                                                     void *param);

/* The node allocator and level policy. Owned by its creator; lists borrow
 * it and must be finalized before it goes. */
struct REDASkiplistDescription {
    REDASkiplist_createNodeFunction createNode;   /* node memory */
    void *createParam;                            /* its parameter */
    REDASkiplist_destroyNodeFunction destroyNode; /* gives node memory back */
    void *destroyParam;                           /* its parameter */
    REDASkiplist_chooseLevelFunction chooseLevel; /* NULL: binary distribution */
    void *levelParam;                             /* its parameter */
    int8_t maximumLevel; /* highest level of any node; the head's level */
};

/* The list. Guarded by its owner's area (EA operations). Invariants: at every
 * level the nodes are in strictly increasing order; a node of level L is
 * linked at levels 0..L; nodeCount equals the nodes reachable at level 0;
 * topLevel is the highest level at which the head has a successor, or 0. */
struct REDASkiplist {
    int32_t magic;              /* 0x7344 initialized, 0 after finalize */
    int32_t nodeCount;          /* nodes, head excluded */
    REDASkiplistNode *head;     /* owned; of maximumLevel, never compared */
    REDASkiplistNode *last;     /* last node; NULL when empty */
    const REDASkiplistDescription *description; /* not owned */
    REDASkiplist_compareFunction compare;       /* NULL with compareWithParam */
    int8_t topLevel;            /* highest level in use; 0 when empty; an
                                   atomic word: the writer publishes it with
                                   release after linking a node that raises
                                   it, lock-free searches start there */
    REDASkiplist_compareWithParamFunction compareWithParam; /* or NULL */
    void *compareParam;         /* parameter of compareWithParam */
    int32_t fastCompare;        /* 1: compare is a built-in one, inlined */
    int32_t fastCompareKind;    /* which built-in compare (internal) */
};

constexpr int32_t REDA_SKIPLIST_MAGIC = 0x7344;

/* A snapshot of a list's shape. Owned by the caller. */
struct REDASkiplistInfo {
    const REDASkiplist *list;   /* the list described (not owned) */
    int32_t nodeCount;          /* nodes, head excluded */
    int32_t nodesAtLevel[REDA_SKIPLIST_MAXIMUM_LEVEL + 1]; /* per level */
    int8_t topLevel;            /* the list's topLevel */
    int8_t maximumLevel;        /* the description's maximumLevel */
    int32_t memory;             /* bytes: list record, head and nodes */
};

/* ------------------------------------------------------------------------
 * Descriptions and allocators */

/* Stores the fields of description; maximumLevel is held to 0..31. */
void REDASkiplistDescription_init(REDASkiplistDescription *description,
                                  int8_t maximumLevel,
                                  REDASkiplist_createNodeFunction createNode,
                                  void *createParam,
                                  REDASkiplist_destroyNodeFunction destroyNode,
                                  void *destroyParam,
                                  REDASkiplist_chooseLevelFunction chooseLevel,
                                  void *levelParam);

/* Returns: the description's maximumLevel. */
int8_t REDASkiplistDescription_getMaximumLevel(
    const REDASkiplistDescription *description);

/* Returns: the maximum level that suits expectedNodeCount nodes: 1 for 1,
 * log2 rounded up for more (at most 31), 31 for 0 and negative counts. */
int REDASkiplist_getOptimumMaximumLevel(int expectedNodeCount);

/* Fills description with pools of nodes of levels 0..maximumLevel, pool i
 * made with expectedNodeCount / 2^i (at least 1) nodes, no mutex.
 * Returns: 1, or 0 (logged, nothing left allocated).
 * Ownership: free with REDASkiplist_deleteDefaultAllocator. */
int REDASkiplist_newDefaultAllocator(REDASkiplistDescription *description,
                                     int8_t maximumLevel,
                                     int expectedNodeCount);

/* Deletes the pools of a default allocator and clears createNode; any other
 * description is left untouched. */
void REDASkiplist_deleteDefaultAllocator(REDASkiplistDescription *description);

/* The same pools plus a mutex held around taking and returning a node, for a
 * description shared by lists that different locks protect.
 * Returns: 1, or 0 (logged, nothing left allocated).
 * Ownership: free with REDASkiplist_deleteDefaultAllocatorSafe. */
int REDASkiplist_newDefaultAllocatorSafe(REDASkiplistDescription *description,
                                         int8_t maximumLevel,
                                         int expectedNodeCount);

/* Deletes the mutex, the pools, the array and the allocator record of a Safe
 * default allocator; any other description is left untouched. */
void REDASkiplist_deleteDefaultAllocatorSafe(
    REDASkiplistDescription *description);

/* The default allocators' node functions (the description's parameter is
 * the pool array, or the Safe allocator's record). */
void *REDASkiplistDefaultAllocator_createSkiplistNode(int8_t level,
                                                      void *createParam);
void REDASkiplistDefaultAllocator_destroySkiplistNode(void *destroyParam,
                                                      REDASkiplistNode *node);
void *REDASkiplistDefaultAllocator_createSkiplistNodeSafe(int8_t level,
                                                          void *createParam);
void REDASkiplistDefaultAllocator_destroySkiplistNodeSafe(
    void *destroyParam, REDASkiplistNode *node);

/* Chooses a level with each level half as likely as the one below, never
 * above maximumLevel nor floor(log2(nodeCount)). Uses a generator of the
 * calling thread: no lock. Returns: the level. */
int8_t REDASkiplist_binaryDistribution(void *levelParam, int8_t maximumLevel,
                                       int nodeCount);

/* ------------------------------------------------------------------------
 * Lists */

/* Initializes list empty, with a head of the description's maximumLevel
 * carrying headUserData, headBucketIndex and headTag.
 * Returns: 1, or 0 (logged) when the head cannot be made; the list is then
 * not initialized (finalize does nothing).
 * Ownership: borrows description until finalize. */
int REDASkiplist_init(REDASkiplist *list,
                      const REDASkiplistDescription *description,
                      REDASkiplist_compareFunction compare, void *headUserData,
                      int headBucketIndex, int8_t headTag);

/* The same with a compare function that takes compareParam. */
int REDASkiplist_init_ex(REDASkiplist *list,
                         const REDASkiplistDescription *description,
                         REDASkiplist_compareWithParamFunction compareWithParam,
                         void *compareParam, void *headUserData,
                         int headBucketIndex, int8_t headTag);

/* Allocates and initializes a list. Returns: it, or NULL (logged).
 * Ownership: the caller owns it; free with REDASkiplist_delete. */
REDASkiplist *REDASkiplist_new(const REDASkiplistDescription *description,
                               REDASkiplist_compareFunction compare,
                               void *headUserData, int headBucketIndex,
                               int8_t headTag);
REDASkiplist *REDASkiplist_new_ex(
    const REDASkiplistDescription *description,
    REDASkiplist_compareWithParamFunction compareWithParam, void *compareParam,
    void *headUserData, int headBucketIndex, int8_t headTag);

/* Returns every node, the head included, and zero-fills list; does nothing
 * on NULL or a list that is not initialized. */
void REDASkiplist_finalize(REDASkiplist *list);

/* Finalizes and frees a list of REDASkiplist_new (NULL is ignored). */
void REDASkiplist_delete(REDASkiplist *list);

/* Finds the node whose user data equals userData, or inserts one for it.
 * Returns: the node (*existed, when given, 1 when it was there, 0 when
 * inserted), or NULL (logged, *existed not written) when no node can be
 * allocated. */
REDASkiplistNode *REDASkiplist_assertNodeEA(REDASkiplist *list, int *existed,
                                            void *userData, int bucketIndex,
                                            int8_t tag);

/* Appends a node for userData without comparing.
 * Requires: userData orders after every node of the list.
 * Returns: the node, or NULL (logged). */
REDASkiplistNode *REDASkiplist_addNonExistingNodeAtEndEA(REDASkiplist *list,
                                                         void *userData,
                                                         int bucketIndex,
                                                         int8_t tag);

/* Returns: the node whose user data equals key, or NULL. */
REDASkiplistNode *REDASkiplist_findNodeEA(const REDASkiplist *list,
                                          const void *key);

/* Links a node for userData after the predecessors a search of the
 * caller's found, without searching again.
 * Returns: the node, or NULL (logged) with the list unchanged.
 * Requires: update[0 .. topLevel] holds, at each level, the last node that
 * orders before userData (the head when none), no node equals userData, and
 * the list is unchanged since that search. */
REDASkiplistNode *REDASkiplist_insertNodeAtEA(REDASkiplist *list,
                                              REDASkiplistNode **update,
                                              void *userData, int bucketIndex,
                                              int8_t tag);

/* Searches list for key without its lock while one writer may change it
 * (see the threading rule above), from the published top level down, with
 * the list's compare (inlined for the built-in ones, which compare the
 * nodes' keyWord first). Stops at the first level where a node compares
 * equal.
 * Returns: that node with *equal 1, or with *equal 0 the first node after
 * key that the search compared (NULL at the end); *before is the last node
 * before key (the head when none).
 * Requires: a node's key does not change while it is linked. */
REDASkiplistNode *REDASkiplist_searchLockFree(const REDASkiplist *list,
                                              const void *key,
                                              REDASkiplistNode **before,
                                              int *equal);

/* Unlinks the node whose user data equals key. Its own links stay as they
 * were, so a reader standing on it still reaches its old successor.
 * Returns: the node, still allocated, or NULL when there is none.
 * Ownership: the caller gives it back with REDASkiplist_deleteNode once no
 * reader can see it. */
REDASkiplistNode *REDASkiplist_removeNodeEA(REDASkiplist *list,
                                            const void *key);

/* Moves node, linked in list, to the end of the list under userData (which
 * may be its own record, its key changed in place): the list is then as
 * removing the node and appending one of the same level for userData would
 * leave it, but the node stays allocated; its level, tag and bucket index
 * are kept. The node is found by its links, never searched: its old key
 * plays no part, so the record may already hold the new key.
 * Requires: node is in list; userData orders after every other node of the
 * list; no iteration stands on the list and no reader walks it without the
 * list's area (the node's links are rewritten, so a reader standing on it
 * could skip its old successors). */
void REDASkiplist_moveNodeToEndEA(REDASkiplist *list, REDASkiplistNode *node,
                                  void *userData);

/* Gives node (NULL is ignored) back to the description's allocator. */
void REDASkiplist_deleteNode(REDASkiplist *list, REDASkiplistNode *node);

/* Returns every node but the head and empties list (NULL is ignored).
 * Requires: no reader walks the list. */
void REDASkiplist_clearEA(REDASkiplist *list);

/* Returns: the first node (acquire), or NULL when list is empty. */
inline REDASkiplistNode *REDASkiplist_getFirstNode(const REDASkiplist *list)
{
    return REDASkiplistNode_getNext(list->head);
}

/* Returns: the last node, or NULL when list is empty. */
inline REDASkiplistNode *REDASkiplist_getLastNode(const REDASkiplist *list)
{
    return __atomic_load_n(&list->last, __ATOMIC_ACQUIRE);
}

/* Fills info with a snapshot of list. Requires: the list's area held. */
void REDASkiplistInfo_get(const REDASkiplist *list, REDASkiplistInfo *info);

/* Allocates a snapshot of list. Returns: it, or NULL (logged).
 * Ownership: free with REDASkiplistInfo_delete. */
REDASkiplistInfo *REDASkiplistInfo_new(const REDASkiplist *list);

/* Prints info through the debug printer, each line after indent blanks. */
void REDASkiplistInfo_print(const REDASkiplistInfo *info, int indent);

/* Prints one line of an info print through the debug printer: indent
 * blanks, then the formatted text (cut to 1022 characters). */
void REDASkiplistInfo_printLine(int indent, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

/* Frees a snapshot of REDASkiplistInfo_new (NULL is ignored). */
void REDASkiplistInfo_delete(REDASkiplistInfo *info);

#endif
