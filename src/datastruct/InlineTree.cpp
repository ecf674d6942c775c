/* REDAInlineTree: the tree operations over inline lists. A child's list node
 * is the first member of its tree node, and the parent is found from the
 * children list the child is linked in. */
#include "datastruct/InlineTree.h"

#include <cstddef>
#include <cstring>

namespace {

/* The tree node whose children list is list. */
REDAInlineTreeNode *nodeOfChildren(REDAInlineList *list)
{
    char *base = reinterpret_cast<char *>(list) -
                 offsetof(REDAInlineTreeNode, children);
    return reinterpret_cast<REDAInlineTreeNode *>(base);
}

/* The tree node that embeds node (its first member). */
REDAInlineTreeNode *treeNodeOf(REDAInlineListNode *node)
{
    return reinterpret_cast<REDAInlineTreeNode *>(node);
}

}  // namespace

void REDAInlineTree_init(REDAInlineTreeNode *node)
{
    std::memset(node, 0, sizeof *node);
}

void REDAInlineTree_addChildEA(REDAInlineTreeNode *parent,
                               REDAInlineTreeNode *child)
{
    REDAInlineList_addNodeToBackEA(&parent->children, &child->node);
}

void REDAInlineTree_removeChildEA(REDAInlineTreeNode *parent,
                                  REDAInlineTreeNode *child)
{
    REDAInlineList_removeNodeEA(&parent->children, &child->node);
}

REDAInlineTreeNode *REDAInlineTree_getFirstChild(const REDAInlineTreeNode *node)
{
    return treeNodeOf(REDAInlineList_getFirst(&node->children));
}

REDAInlineTreeNode *REDAInlineTree_getNextSibling(
    const REDAInlineTreeNode *node)
{
    return treeNodeOf(node->node.next);
}

REDAInlineTreeNode *REDAInlineTree_getParent(const REDAInlineTreeNode *node)
{
    if (node->node.inlineList == nullptr) return nullptr;
    return nodeOfChildren(node->node.inlineList);
}

int REDAInlineTree_isTop(const REDAInlineTreeNode *node)
{
    return node->node.inlineList == nullptr ? 1 : 0;
}

int REDAInlineTree_isLeaf(const REDAInlineTreeNode *node)
{
    return REDAInlineList_getFirst(&node->children) == nullptr ? 1 : 0;
}

int REDAInlineTree_getChildCount(const REDAInlineTreeNode *node)
{
    return REDAInlineList_getSize(&node->children);
}
