/* REDAInlineList: intrusive doubly linked list of records the user already
 * owns. The element embeds a REDAInlineListNode as its first member, so
 * linking never allocates and removal is O(1) given the element. A list (and
 * a node) is valid when all its bytes are zero: zero-filling initializes it.
 * Layer: datastruct. Threads: none inside; the owner's exclusive area (or
 * single-thread use) protects a list and every node linked in it. */
#ifndef DATASTRUCT_INLINELIST_H
#define DATASTRUCT_INLINELIST_H

#include <cstdint>
#include <cstring>

struct REDAInlineList;

/* A link. Owned by the element that embeds it; not owned by the list. */
struct REDAInlineListNode {
    REDAInlineList *inlineList; /* the list it is linked in; NULL unlinked */
    REDAInlineListNode *next;   /* next node; NULL at the end */
    REDAInlineListNode *prev;   /* previous node; the sentinel for the first */
};

/* The list. Invariants: size equals the nodes reachable from sentinel.next;
 * last is NULL exactly when the list is empty; every linked node's inlineList
 * points to this list. */
struct REDAInlineList {
    REDAInlineListNode sentinel; /* next is the first node; never linked */
    REDAInlineListNode *last;    /* last node; NULL when empty */
    int32_t size;                /* number of linked nodes */
    void *reserved;              /* NULL; no list operation uses it */
};

/* Initializes list as empty (zero-fills it). */
inline void REDAInlineList_init(REDAInlineList *list)
{
    std::memset(list, 0, sizeof *list);
}

/* Links node as the first node of list.
 * Requires: node unlinked; the list's protecting area held. */
inline void REDAInlineList_addNodeToFrontEA(REDAInlineList *list,
                                            REDAInlineListNode *node)
{
    REDAInlineListNode *first = list->sentinel.next;
    node->inlineList = list;
    node->next = first;
    node->prev = &list->sentinel;
    if (first != nullptr) {
        first->prev = node;
    } else {
        list->last = node;
    }
    list->sentinel.next = node;
    ++list->size;
}

/* Links node as the last node of list.
 * Requires: node unlinked; the list's protecting area held. */
inline void REDAInlineList_addNodeToBackEA(REDAInlineList *list,
                                           REDAInlineListNode *node)
{
    if (list->last == nullptr) {
        REDAInlineList_addNodeToFrontEA(list, node);
        return;
    }
    node->inlineList = list;
    list->last->next = node;
    node->prev = list->last;
    node->next = nullptr;
    list->last = node;
    ++list->size;
}

/* Unlinks node from the list it is in and clears its three links.
 * Requires: node linked in list; the list's protecting area held. */
inline void REDAInlineList_removeNodeEA(REDAInlineList *list,
                                        REDAInlineListNode *node)
{
    if (node == list->last) {
        list->last = node->prev;
        if (list->last == &list->sentinel) list->last = nullptr;
    }
    if (node->prev != nullptr) node->prev->next = node->next;
    if (node->next != nullptr) node->next->prev = node->prev;
    if (node->inlineList != nullptr) --node->inlineList->size;
    node->next = nullptr;
    node->prev = nullptr;
    node->inlineList = nullptr;
}

/* Returns: the first node of list, or NULL when it is empty. */
inline REDAInlineListNode *REDAInlineList_getFirst(const REDAInlineList *list)
{
    return list->sentinel.next;
}

/* Unlinks node, which must be the first node of list: what
 * REDAInlineList_removeNodeEA does for the head, in fewer steps.
 * Returns: the new first node, or NULL when list is now empty. */
inline REDAInlineListNode *REDAInlineList_removeFirstNodeEA(REDAInlineList *list,
                                                            REDAInlineListNode *node)
{
    REDAInlineListNode *const next = node->next;
    list->sentinel.next = next;
    if (next != nullptr) {
        next->prev = &list->sentinel;
    } else {
        list->last = nullptr;
    }
    --list->size;
    node->inlineList = nullptr;
    node->next = nullptr;
    node->prev = nullptr;
    return next;
}

/* Returns: the last node of list, or NULL when it is empty. */
inline REDAInlineListNode *REDAInlineList_getLast(const REDAInlineList *list)
{
    return list->last;
}

/* Returns: the number of nodes linked in list. */
inline int32_t REDAInlineList_getSize(const REDAInlineList *list)
{
    return list->size;
}

/* Returns: the node after node, or NULL at the end. */
inline REDAInlineListNode *REDAInlineListNode_getNext(
    const REDAInlineListNode *node)
{
    return node->next;
}

/* Returns: the node before node; for the first node the list's sentinel
 * (callers walking backwards stop when they reach &list->sentinel). */
inline REDAInlineListNode *REDAInlineListNode_getPrev(
    const REDAInlineListNode *node)
{
    return node->prev;
}

#endif
