/* The ordered-access group sample list and its iterators.
 *
 * Design notes.
 * 1. A run is a maximal sequence of consecutive main-list nodes of one
 *    reader. Adding at the tail starts a run unless the last node is of the
 *    same reader. Removing a node ends its run when it was the run's only
 *    node, and merges the two runs around it when both neighbours are of one
 *    reader and the node of another: the count then drops by two.
 * 2. An iterator never stands on a removed node: removal first moves every
 *    iterator on it to the node's main-list successor (never backwards, so a
 *    walk does not return a node twice).
 * 3. The NOT_READ sublist lets a walk that wants only NOT_READ nodes skip
 *    the READ ones: from a NOT_READ node the next candidate is its sublist
 *    successor; a READ node that heads the main list jumps to the head of the
 *    sublist (the nodes before it are all READ); any other READ node steps
 *    along the main list.
 * 4. The sublist keeps the main list's order, also when a node comes back
 *    into it (an undone read): it goes right after the nearest earlier
 *    main-list node still in the sublist, or first when there is none. The
 *    walk back is bounded by the nodes read since, which a NOT_READ walk
 *    skips anyway. */
#include "presentation/PsReaderQueueGroupSampleList.h"

#include "presentation/PresentationLog.h"
#include "presentation/PsReaderQueue.h"

#include "platform/Heap.h"

#include <cstddef>

namespace {

PRESPsReaderQueueGroupSampleNode *ofMainNode(REDAInlineListNode *n)
{
    return n == nullptr ? nullptr
                        : reinterpret_cast<PRESPsReaderQueueGroupSampleNode *>(
                              reinterpret_cast<char *>(n) -
                              offsetof(PRESPsReaderQueueGroupSampleNode, mainNode));
}

PRESPsReaderQueueGroupSampleNode *ofNotReadNode(REDAInlineListNode *n)
{
    return n == nullptr ? nullptr
                        : reinterpret_cast<PRESPsReaderQueueGroupSampleNode *>(
                              reinterpret_cast<char *>(n) -
                              offsetof(PRESPsReaderQueueGroupSampleNode, notReadNode));
}

/* The main-list neighbours of node (NULL when there is none). */
PRESPsReaderQueueGroupSampleNode *previousOf(const PRESPsReaderQueueGroupSampleList *list,
                                             const PRESPsReaderQueueGroupSampleNode *node)
{
    REDAInlineListNode *p = node->mainNode.prev;
    return p == &list->mainList.sentinel ? nullptr : ofMainNode(p);
}
PRESPsReaderQueueGroupSampleNode *nextOf(const PRESPsReaderQueueGroupSampleNode *node)
{
    return ofMainNode(node->mainNode.next);
}

int matches(const PRESPsReaderQueueGroupSampleNode *node, int32_t sampleStateMask,
            int32_t viewStateMask, int32_t instanceStateMask)
{
    return (*node->sampleState & sampleStateMask) != 0 &&
           (*node->viewState & viewStateMask) != 0 &&
           (*node->instanceState & instanceStateMask) != 0;
}

/* One step of a walk from node (design note 3). */
PRESPsReaderQueueGroupSampleNode *step(const PRESPsReaderQueueGroupSampleList *list,
                                       const PRESPsReaderQueueGroupSampleNode *node,
                                       int32_t sampleStateMask)
{
    if (sampleStateMask == PRES_SAMPLE_STATE_NOT_READ) {
        if (node->notReadNode.inlineList == &list->notReadList) {
            return ofNotReadNode(node->notReadNode.next);
        }
        if (*node->sampleState == PRES_SAMPLE_STATE_READ && previousOf(list, node) == nullptr) {
            return ofNotReadNode(REDAInlineList_getFirst(&list->notReadList));
        }
    }
    return nextOf(node);
}

/* Walks from node (included when includeCurrent) to the first match. */
PRESPsReaderQueueGroupSampleNode *walk(PRESPsReaderQueueGroupSampleIterator *it,
                                       int includeCurrent, int32_t sampleStateMask,
                                       int32_t viewStateMask, int32_t instanceStateMask)
{
    PRESPsReaderQueueGroupSampleNode *n = it->current;
    if (n == nullptr || it->list == nullptr) return nullptr;
    if (!includeCurrent) n = step(it->list, n, sampleStateMask);
    while (n != nullptr && !matches(n, sampleStateMask, viewStateMask, instanceStateMask)) {
        n = step(it->list, n, sampleStateMask);
    }
    it->current = n;
    return n;
}

}  // namespace

/* ------------------------------------------------------------------------
 * The list */

void PRESPsReaderQueueGroupSampleList_initialize(PRESPsReaderQueueGroupSampleList *list)
{
    REDAInlineList_init(&list->mainList);
    REDAInlineList_init(&list->notReadList);
    REDAInlineList_init(&list->iteratorList);
    list->readerRunCount = 0;
}

void PRESPsReaderQueueGroupSampleList_addSample(PRESPsReaderQueueGroupSampleList *list,
                                                PRESPsReaderQueueGroupSampleNode *node)
{
    const PRESPsReaderQueueGroupSampleNode *last =
        ofMainNode(REDAInlineList_getLast(&list->mainList));
    if (last == nullptr || last->reader != node->reader) ++list->readerRunCount;
    REDAInlineList_addNodeToBackEA(&list->mainList, &node->mainNode);
    if (*node->sampleState == PRES_SAMPLE_STATE_NOT_READ) {
        REDAInlineList_addNodeToBackEA(&list->notReadList, &node->notReadNode);
    }
}

void PRESPsReaderQueueGroupSampleList_removeSample(PRESPsReaderQueueGroupSampleList *list,
                                                   PRESPsReaderQueueGroupSampleNode *node)
{
    if (node->mainNode.inlineList != &list->mainList) return;
    PRESPsReaderQueueGroupSampleNode *const prev = previousOf(list, node);
    PRESPsReaderQueueGroupSampleNode *const next = nextOf(node);
    for (REDAInlineListNode *i = REDAInlineList_getFirst(&list->iteratorList); i != nullptr;
         i = i->next) {
        PRESPsReaderQueueGroupSampleIterator *it =
            reinterpret_cast<PRESPsReaderQueueGroupSampleIterator *>(i);
        if (it->current == node) it->current = next;
    }
    int32_t drop;
    if (prev == nullptr && next == nullptr) {
        drop = 1;
    } else if (prev == nullptr) {
        drop = next->reader == node->reader ? 0 : 1;
    } else if (next == nullptr) {
        drop = prev->reader == node->reader ? 0 : 1;
    } else if (prev->reader == next->reader) {
        drop = node->reader == prev->reader ? 0 : 2;
    } else {
        drop = (node->reader != prev->reader && node->reader != next->reader) ? 1 : 0;
    }
    list->readerRunCount -= drop;
    REDAInlineList_removeNodeEA(&list->mainList, &node->mainNode);
    PRESPsReaderQueueGroupSampleList_removeSampleFromNotReadList(list, node);
}

void PRESPsReaderQueueGroupSampleList_removeSampleFromNotReadList(
    PRESPsReaderQueueGroupSampleList *list, PRESPsReaderQueueGroupSampleNode *node)
{
    if (node->notReadNode.inlineList != &list->notReadList) return;
    REDAInlineList_removeNodeEA(&list->notReadList, &node->notReadNode);
}

void PRESPsReaderQueueGroupSampleList_restoreSampleToNotReadList(
    PRESPsReaderQueueGroupSampleList *list, PRESPsReaderQueueGroupSampleNode *node)
{
    if (node->mainNode.inlineList != &list->mainList ||
        node->notReadNode.inlineList == &list->notReadList) {
        return;
    }
    /* Design note 4: the sublist keeps main-list order. */
    PRESPsReaderQueueGroupSampleNode *before = previousOf(list, node);
    while (before != nullptr && before->notReadNode.inlineList != &list->notReadList) {
        before = previousOf(list, before);
    }
    if (before == nullptr) {
        REDAInlineList_addNodeToFrontEA(&list->notReadList, &node->notReadNode);
        return;
    }
    if (before->notReadNode.next == nullptr) {
        REDAInlineList_addNodeToBackEA(&list->notReadList, &node->notReadNode);
        return;
    }
    REDAInlineListNode *const after = before->notReadNode.next;
    node->notReadNode.inlineList = &list->notReadList;
    node->notReadNode.prev = &before->notReadNode;
    node->notReadNode.next = after;
    after->prev = &node->notReadNode;
    before->notReadNode.next = &node->notReadNode;
    ++list->notReadList.size;
}

int32_t PRESPsReaderQueueGroupSampleList_getReaderRunCount(
    const PRESPsReaderQueueGroupSampleList *list)
{
    return list->readerRunCount;
}

PRESPsReaderQueueGroupSampleNode *PRESPsReaderQueueGroupSampleList_getFirstSample(
    const PRESPsReaderQueueGroupSampleList *list)
{
    return ofMainNode(REDAInlineList_getFirst(&list->mainList));
}

/* ------------------------------------------------------------------------
 * Iterators */

void *PRESPsReaderQueueGroupSampleIterator_new(void *, REDAWorker *)
{
    PRESPsReaderQueueGroupSampleIterator *it = nullptr;
    if (JIXOsapiHeap_allocateStructure(&it, PRESPsReaderQueueGroupSampleIterator) == nullptr) {
        PRESLog_logContext(JIX_LOG_BIT_EXCEPTION, PRES_SUBMODULE_MASK_READER_QUEUE,
                           "PRESPsReaderQueueGroupSampleIterator_new",
                           &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                           static_cast<int>(sizeof *it));
        return nullptr;
    }
    *it = PRESPsReaderQueueGroupSampleIterator{};
    return it;
}

void PRESPsReaderQueueGroupSampleIterator_delete(void *iterator, void *, REDAWorker *)
{
    PRESPsReaderQueueGroupSampleIterator *it =
        static_cast<PRESPsReaderQueueGroupSampleIterator *>(iterator);
    if (it == nullptr) return;
    PRESPsReaderQueueGroupSampleIterator_detach(it);
    JIXOsapiHeap_freeStructure(it);
}

void PRESPsReaderQueueGroupSampleIterator_attach(PRESPsReaderQueueGroupSampleIterator *iterator,
                                                 PRESPsReaderQueueGroupSampleList *list)
{
    PRESPsReaderQueueGroupSampleIterator_detach(iterator);
    iterator->list = list;
    REDAInlineList_addNodeToBackEA(&list->iteratorList, &iterator->node);
    iterator->current = PRESPsReaderQueueGroupSampleList_getFirstSample(list);
}

void PRESPsReaderQueueGroupSampleIterator_detach(PRESPsReaderQueueGroupSampleIterator *iterator)
{
    if (iterator->list != nullptr && iterator->node.inlineList == &iterator->list->iteratorList) {
        REDAInlineList_removeNodeEA(&iterator->list->iteratorList, &iterator->node);
    }
    iterator->list = nullptr;
    iterator->current = nullptr;
}

PRESPsReaderQueueGroupSampleNode *PRESPsReaderQueueGroupSampleIterator_nextSampleWithState(
    PRESPsReaderQueueGroupSampleIterator *iterator, int32_t sampleStateMask,
    int32_t viewStateMask, int32_t instanceStateMask)
{
    return walk(iterator, 0, sampleStateMask, viewStateMask, instanceStateMask);
}

PRESPsReaderQueueGroupSampleNode *PRESPsReaderQueueGroupSampleIterator_reposition(
    PRESPsReaderQueueGroupSampleIterator *iterator, int32_t sampleStateMask,
    int32_t viewStateMask, int32_t instanceStateMask)
{
    return walk(iterator, 1, sampleStateMask, viewStateMask, instanceStateMask);
}

int PRESPsReaderQueueGroupSampleIterator_getActive(const PRESPsReaderQueueGroupSampleList *list,
                                                   REDAObjectPerWorker *perWorker,
                                                   REDAWorker *worker,
                                                   PRESPsReaderQueueGroupSampleIterator **activeOut)
{
    *activeOut = nullptr;
    auto *it = static_cast<PRESPsReaderQueueGroupSampleIterator *>(
        REDAWorker_assertObject(worker, perWorker));
    if (it == nullptr) return 0;
    if (it->inUseCount > 0 && it->list == list) *activeOut = it;
    return 1;
}

void PRESPsReaderQueueGroupSampleIterator_giveBackTurn(const PRESPsReaderQueueGroupSampleList *list,
                                                       REDAObjectPerWorker *perWorker,
                                                       REDAWorker *worker,
                                                       PRESPsReaderQueueGroupSampleNode *node)
{
    if (list == nullptr || perWorker == nullptr || worker == nullptr || node == nullptr ||
        node->mainNode.inlineList != &list->mainList) {
        return;
    }
    auto *it = static_cast<PRESPsReaderQueueGroupSampleIterator *>(
        REDAWorker_assertObject(worker, perWorker));
    if (it == nullptr || it->inUseCount <= 0 || it->list != list || it->current == node) return;
    for (PRESPsReaderQueueGroupSampleNode *n = nextOf(node); n != nullptr; n = nextOf(n)) {
        if (n == it->current) {
            it->current = node;
            return;
        }
    }
    /* At the end: past every node. */
    if (it->current == nullptr) it->current = node;
}
