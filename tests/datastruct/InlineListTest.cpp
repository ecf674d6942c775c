/*
 * Checks intrusive lists, whose links live inside the caller's own elements, and the inline tree
 * of parents, children and siblings. The list tests add and remove nodes and then hand the list to
 * one helper that verifies size, links and order in both directions. The tree test builds a small
 * tree, walks it depth first and detaches a subtree. Neither structure allocates its nodes here:
 * they are local objects that must stay at their address while linked.
 */
#include "datastruct/InlineList.h"
#include "datastruct/InlineTree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The node has to stay the first member: the tests cast a node pointer straight back to its
// Element, which is valid only while both share one address.
struct Element {
    REDAInlineListNode node; /* first member */
    int value;
};

/* Checks every invariant of list and that it holds exactly values in order,
 * walking forwards and backwards. */
void expectList(const REDAInlineList &list, const std::vector<int> &values)
{
    // A fatal failure leaves only this helper; the calling test goes on with its next statement.
    ASSERT_EQ(REDAInlineList_getSize(&list), static_cast<int>(values.size()));
    std::vector<int> forwards;
    // The two ends differ: the first node's prev is the list's own sentinel, while the last node's
    // next is null. A list that has nodes therefore must not be copied or moved, or prev would
    // point at the old sentinel.
    const REDAInlineListNode *prev = &list.sentinel;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&list); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        EXPECT_EQ(n->inlineList, &list);
        EXPECT_EQ(REDAInlineListNode_getPrev(n), prev);
        forwards.push_back(reinterpret_cast<Element *>(n)->value);
        prev = n;
    }
    EXPECT_EQ(forwards, values);
    if (values.empty()) {
        EXPECT_EQ(REDAInlineList_getLast(&list), nullptr);
        EXPECT_EQ(REDAInlineList_getFirst(&list), nullptr);
    } else {
        EXPECT_EQ(REDAInlineList_getLast(&list), prev);
    }
    std::vector<int> backwards;
    // Going backwards ends at the sentinel, which is no Element and must not be cast to one. The
    // null check covers the empty list.
    for (REDAInlineListNode *n = REDAInlineList_getLast(&list);
         n != nullptr && n != &list.sentinel; n = REDAInlineListNode_getPrev(n))
        backwards.insert(backwards.begin(),
                         reinterpret_cast<Element *>(n)->value);
    EXPECT_EQ(backwards, values);
}

// A removed node must have all three links cleared, including the one to its list.
void expectUnlinked(const Element &e)
{
    EXPECT_EQ(e.node.inlineList, nullptr);
    EXPECT_EQ(e.node.next, nullptr);
    EXPECT_EQ(e.node.prev, nullptr);
}

TEST(InlineListTest, ZeroFilledListIsEmptyAndAddsWork)
{
    REDAInlineList list;
    // The garbage pattern shows that init sets the fields itself and does not rely on memory that
    // happens to be zero.
    std::memset(&list, 0xA5, sizeof list);
    REDAInlineList_init(&list);
    expectList(list, {});
    EXPECT_EQ(list.reserved, nullptr);

    Element e[4] = {};
    for (int i = 0; i < 4; ++i) e[i].value = i;
    // Starting with 1 makes the next call put 0 in front of an existing node; 2 and 3 then extend
    // the back.
    REDAInlineList_addNodeToBackEA(&list, &e[1].node);
    expectList(list, {1});
    REDAInlineList_addNodeToFrontEA(&list, &e[0].node);
    REDAInlineList_addNodeToBackEA(&list, &e[2].node);
    REDAInlineList_addNodeToBackEA(&list, &e[3].node);
    expectList(list, {0, 1, 2, 3});
}

TEST(InlineListTest, BackOfEmptyEqualsFront)
{
    // No init call here: a zero-filled list must already work as an empty one.
    REDAInlineList a = {}, b = {};
    Element ea = {}, eb = {};
    REDAInlineList_addNodeToFrontEA(&a, &ea.node);
    REDAInlineList_addNodeToBackEA(&b, &eb.node);
    EXPECT_EQ(a.sentinel.next, &ea.node);
    EXPECT_EQ(b.sentinel.next, &eb.node);
    EXPECT_EQ(a.last, &ea.node);
    EXPECT_EQ(b.last, &eb.node);
    EXPECT_EQ(ea.node.prev, &a.sentinel);
    EXPECT_EQ(eb.node.prev, &b.sentinel);
    EXPECT_EQ(ea.node.next, nullptr);
    EXPECT_EQ(eb.node.next, nullptr);
    EXPECT_EQ(a.size, 1);
    EXPECT_EQ(b.size, 1);
}

TEST(InlineListTest, RemovalCases)
{
    /* Each case builds 0..count-1, removes the listed positions in order and
     * expects the remaining values. */
    const struct {
        int count;
        std::vector<int> remove;
        std::vector<int> left;
    } cases[] = {
        {1, {0}, {}},
        {3, {0}, {1, 2}},
        {3, {2}, {0, 1}},
        {3, {1}, {0, 2}},
        {3, {2, 1, 0}, {}},
        {4, {0, 3, 1}, {2}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.count);
        REDAInlineList list = {};
        // Sized once before anything is linked, because growing the vector would move the elements
        // and leave the links dangling.
        std::vector<Element> e(c.count);
        for (int i = 0; i < c.count; ++i) {
            e[i] = Element{};
            e[i].value = i;
            REDAInlineList_addNodeToBackEA(&list, &e[i].node);
        }
        for (int r : c.remove) {
            REDAInlineList_removeNodeEA(&list, &e[r].node);
            expectUnlinked(e[r]);
        }
        expectList(list, c.left);
        if (c.left.empty()) {
            EXPECT_EQ(list.sentinel.next, nullptr);
        }
    }
}

TEST(InlineListTest, WalkThatRemovesReadsNextFirst)
{
    REDAInlineList list = {};
    Element e[5] = {};
    for (int i = 0; i < 5; ++i) {
        e[i].value = i;
        REDAInlineList_addNodeToBackEA(&list, &e[i].node);
    }
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&list); n != nullptr;) {
        // Removal clears the node's next pointer, so it has to be read beforehand. Read
        // afterwards, it would be null once 0 was removed, and the walk would stop with 1, 2, 3
        // and 4 still linked.
        REDAInlineListNode *next = REDAInlineListNode_getNext(n);
        if (reinterpret_cast<Element *>(n)->value % 2 == 0)
            REDAInlineList_removeNodeEA(&list, n);
        n = next;
    }
    expectList(list, {1, 3});
}

TEST(InlineTreeTest, ParentsChildrenAndRemoval)
{
    REDAInlineTreeNode root, a, b, a1;
    for (REDAInlineTreeNode *n : {&root, &a, &b, &a1}) {
        std::memset(n, 0x5A, sizeof *n);
        REDAInlineTree_init(n);
        EXPECT_EQ(REDAInlineTree_isTop(n), 1);
        EXPECT_EQ(REDAInlineTree_isLeaf(n), 1);
        EXPECT_EQ(REDAInlineTree_getParent(n), nullptr);
    }
    // Children are appended, so a stays the first child of root and b becomes its next sibling; a1
    // sits below a.
    REDAInlineTree_addChildEA(&root, &a);
    REDAInlineTree_addChildEA(&root, &b);
    REDAInlineTree_addChildEA(&a, &a1);

    EXPECT_EQ(REDAInlineTree_getChildCount(&root), 2);
    EXPECT_EQ(REDAInlineTree_getFirstChild(&root), &a);
    EXPECT_EQ(REDAInlineTree_getNextSibling(&a), &b);
    EXPECT_EQ(REDAInlineTree_getNextSibling(&b), nullptr);
    EXPECT_EQ(REDAInlineTree_getParent(&a), &root);
    EXPECT_EQ(REDAInlineTree_getParent(&a1), &a);
    EXPECT_EQ(REDAInlineTree_isTop(&a), 0);
    EXPECT_EQ(REDAInlineTree_isLeaf(&root), 0);
    EXPECT_EQ(REDAInlineTree_isLeaf(&b), 1);

    /* Depth-first walk with first child, next sibling and parent. */
    std::vector<const REDAInlineTreeNode *> order;
    const REDAInlineTreeNode *n = &root;
    while (n != nullptr) {
        order.push_back(n);
        // A node with children is left downwards at once, so a parent is recorded before its
        // children.
        if (const REDAInlineTreeNode *c = REDAInlineTree_getFirstChild(n)) {
            n = c;
            continue;
        }
        // From a node without children, climb until an ancestor has a next sibling. From a1 this
        // reaches a, whose sibling is b; from b it reaches root, which ends the walk.
        while (n != nullptr && n != &root &&
               REDAInlineTree_getNextSibling(n) == nullptr)
            n = REDAInlineTree_getParent(n);
        n = (n == nullptr || n == &root) ? nullptr
                                         : REDAInlineTree_getNextSibling(n);
    }
    const std::vector<const REDAInlineTreeNode *> expected = {&root, &a, &a1,
                                                              &b};
    EXPECT_EQ(order, expected);

    // Only the link between root and a is cut. The subtree stays whole, so a is a top node that
    // still has a1 as its child.
    REDAInlineTree_removeChildEA(&root, &a);
    EXPECT_EQ(REDAInlineTree_isTop(&a), 1);
    EXPECT_EQ(REDAInlineTree_getParent(&a), nullptr);
    EXPECT_EQ(REDAInlineTree_getChildCount(&root), 1);
    EXPECT_EQ(REDAInlineTree_getFirstChild(&root), &b);
    EXPECT_EQ(REDAInlineTree_getFirstChild(&a), &a1);
    EXPECT_EQ(REDAInlineTree_getParent(&a1), &a);
}

}  // namespace
