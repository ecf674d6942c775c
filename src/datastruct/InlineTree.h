/* REDAInlineTree: a tree built from inline lists. Each tree node is a list
 * node in its parent's list of children and owns the list of its own
 * children; nothing allocates and nothing checks for cycles.
 * Layer: datastruct. Threads: none inside; the owner's exclusive area (or
 * single-thread use) protects the whole tree. */
#ifndef DATASTRUCT_INLINETREE_H
#define DATASTRUCT_INLINETREE_H

#include "datastruct/InlineList.h"

/* A tree node, embedded or allocated by its user (who owns it). */
struct REDAInlineTreeNode {
    REDAInlineListNode node;     /* place in the parent's children */
    REDAInlineList children;     /* this node's children, in order */
};

/* Initializes node as a top node without children (zero-fills it). */
void REDAInlineTree_init(REDAInlineTreeNode *node);

/* Adds child at the end of parent's children.
 * Requires: child is a top node; the tree's protecting area held. */
void REDAInlineTree_addChildEA(REDAInlineTreeNode *parent,
                               REDAInlineTreeNode *child);

/* Removes child from parent's children; child keeps its own children.
 * Requires: child is a child of parent; the tree's protecting area held. */
void REDAInlineTree_removeChildEA(REDAInlineTreeNode *parent,
                                  REDAInlineTreeNode *child);

/* Returns: the first child of node, or NULL for a leaf. */
REDAInlineTreeNode *REDAInlineTree_getFirstChild(const REDAInlineTreeNode *node);

/* Returns: the sibling after node, or NULL for the last child or a top node. */
REDAInlineTreeNode *REDAInlineTree_getNextSibling(
    const REDAInlineTreeNode *node);

/* Returns: the parent of node, or NULL for a top node. */
REDAInlineTreeNode *REDAInlineTree_getParent(const REDAInlineTreeNode *node);

/* Returns: 1 when node has no parent, else 0. */
int REDAInlineTree_isTop(const REDAInlineTreeNode *node);

/* Returns: 1 when node has no child, else 0. */
int REDAInlineTree_isLeaf(const REDAInlineTreeNode *node);

/* Returns: the number of children of node. */
int REDAInlineTree_getChildCount(const REDAInlineTreeNode *node);

#endif
