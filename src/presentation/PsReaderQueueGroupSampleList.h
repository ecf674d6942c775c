/* PRESPsReaderQueueGroupSampleList: the order in which the readable entries
 * (and pending instance-state notices) of every reader of a subscriber
 * became readable, for ordered access under group scope; and the iterator
 * an application thread walks it with.
 * Layer: presentation. Threads: no lock; every operation runs with the
 * subscriber's exclusive area held. Each application thread walks with its
 * own iterator (a per-worker object), so iterators are never shared.
 * Ownership: the list owns nothing; nodes are embedded in the records of the
 * reader queues and iterators are owned by the worker that made them. */
#ifndef PRESENTATION_PSREADERQUEUEGROUPSAMPLELIST_H
#define PRESENTATION_PSREADERQUEUEGROUPSAMPLELIST_H

#include "datastruct/InlineList.h"
#include "datastruct/Worker.h"

#include <cstdint>

/* One readable element of one reader. Embedded in the element's record;
 * every field is written by the owning queue before the node is added. */
struct PRESPsReaderQueueGroupSampleNode {
    REDAInlineListNode mainNode;  /* in the list's main list */
    REDAInlineListNode notReadNode; /* in the NOT_READ sublist, or unlinked */
    void *queue;                  /* the owning reader queue (not owned) */
    void *entry;                  /* the entry; NULL for a notice */
    const void *reader;           /* the owning reader: equal for all nodes of
                                     one reader; what runs are counted by */
    const int32_t *sampleState;   /* the owner's live states (not owned) */
    const int32_t *viewState;
    const int32_t *instanceState;
};

/* The list. Invariants: 1. mainList holds every added node, oldest first;
 * 2. notReadList holds, in the same order, the added nodes that were
 * NOT_READ when added and have not been taken out of it since; 3.
 * readerRunCount equals the number of maximal runs of consecutive nodes of
 * mainList with the same reader; 4. every iterator in iteratorList has
 * list pointing here and stands on a node of mainList or at the end. */
struct PRESPsReaderQueueGroupSampleList {
    REDAInlineList mainList;      /* of PRESPsReaderQueueGroupSampleNode */
    REDAInlineList notReadList;
    int32_t readerRunCount;
    REDAInlineList iteratorList;  /* of PRESPsReaderQueueGroupSampleIterator */
};

/* One application thread's position in a list. */
struct PRESPsReaderQueueGroupSampleIterator {
    REDAInlineListNode node;      /* in the list's iteratorList; first member */
    PRESPsReaderQueueGroupSampleList *list; /* not owned; NULL when detached */
    int32_t inUseCount;           /* kept by the reader group: a queue uses the
                                     iterator only while it is above 0 */
    PRESPsReaderQueueGroupSampleNode *current; /* NULL at the end */
};

/* Empties list: no node, no iterator, no run. */
void PRESPsReaderQueueGroupSampleList_initialize(PRESPsReaderQueueGroupSampleList *list);

/* Appends node at the end of the main list, and of the NOT_READ sublist when
 * its sample state is NOT_READ; a node whose predecessor belongs to another
 * reader (or that is alone) starts a new run.
 * Requires: node in no list, its fields set; the subscriber's area held. */
void PRESPsReaderQueueGroupSampleList_addSample(PRESPsReaderQueueGroupSampleList *list,
                                                PRESPsReaderQueueGroupSampleNode *node);

/* Takes node out of the list: every iterator standing on it moves to its
 * successor, the run count follows (two runs merge when the node separated
 * two runs of one reader), and it leaves the sublist too. A node that is not
 * in list is ignored. */
void PRESPsReaderQueueGroupSampleList_removeSample(PRESPsReaderQueueGroupSampleList *list,
                                                   PRESPsReaderQueueGroupSampleNode *node);

/* Takes node out of the NOT_READ sublist only (it was read under ordered
 * access); it stays in the main list. A node not in the sublist is ignored. */
void PRESPsReaderQueueGroupSampleList_removeSampleFromNotReadList(
    PRESPsReaderQueueGroupSampleList *list, PRESPsReaderQueueGroupSampleNode *node);

/* Puts node back into the NOT_READ sublist at its place in main-list order
 * (a read that took it out was undone). A node not in list's main list, or
 * already in the sublist, is ignored. Walks back from node to the nearest
 * earlier node still in the sublist. */
void PRESPsReaderQueueGroupSampleList_restoreSampleToNotReadList(
    PRESPsReaderQueueGroupSampleList *list, PRESPsReaderQueueGroupSampleNode *node);

/* Returns: the number of runs of consecutive nodes of one reader. */
int32_t PRESPsReaderQueueGroupSampleList_getReaderRunCount(
    const PRESPsReaderQueueGroupSampleList *list);

/* Returns: the first node of the main list, or NULL when empty. */
PRESPsReaderQueueGroupSampleNode *PRESPsReaderQueueGroupSampleList_getFirstSample(
    const PRESPsReaderQueueGroupSampleList *list);

/* Makes a zeroed iterator: the constructor of the per-worker object (param
 * and worker are not used).
 * Returns: it, or NULL (logged) when the heap refuses.
 * Ownership: the caller; free with PRESPsReaderQueueGroupSampleIterator_delete. */
void *PRESPsReaderQueueGroupSampleIterator_new(void *param, REDAWorker *worker);

/* Detaches and frees an iterator (NULL is ignored): the destructor of the
 * per-worker object (param and worker are not used). */
void PRESPsReaderQueueGroupSampleIterator_delete(void *iterator, void *param,
                                                 REDAWorker *worker);

/* The calling worker's iterator (perWorker's object, made on first use)
 * as a reader queue's read sees it.
 * Returns: 0 when the worker could not make it (the caller logs); else 1
 * with *activeOut the iterator when it is in use over list (inside begin
 * access), else NULL. */
int PRESPsReaderQueueGroupSampleIterator_getActive(const PRESPsReaderQueueGroupSampleList *list,
                                                   REDAObjectPerWorker *perWorker,
                                                   REDAWorker *worker,
                                                   PRESPsReaderQueueGroupSampleIterator **activeOut);

/* Gives a turn back after a loan lent from node on went back unread: the
 * calling worker's iterator over list, when in use (inside begin access),
 * is put back on node when it stands after node in the main list or at
 * the end, so that node's samples are handed out again at their turn. An
 * iterator standing on or before node, one not in use (or that cannot be
 * made), and a node not in list are left as they are. Walks the main
 * list from node to the iterator's node. NULL arguments do nothing. */
void PRESPsReaderQueueGroupSampleIterator_giveBackTurn(const PRESPsReaderQueueGroupSampleList *list,
                                                       REDAObjectPerWorker *perWorker,
                                                       REDAWorker *worker,
                                                       PRESPsReaderQueueGroupSampleNode *node);

/* Links iterator into list's iterators, standing on list's first node (it
 * leaves a list it was attached to first). */
void PRESPsReaderQueueGroupSampleIterator_attach(PRESPsReaderQueueGroupSampleIterator *iterator,
                                                 PRESPsReaderQueueGroupSampleList *list);

/* Unlinks iterator from its list (none: nothing happens); it ends at the end. */
void PRESPsReaderQueueGroupSampleIterator_detach(PRESPsReaderQueueGroupSampleIterator *iterator);

/* Steps from the current node to the next node whose sample, view and
 * instance states are in the three masks. With a sample mask of exactly
 * NOT_READ a step follows the NOT_READ sublist (from a READ first node it
 * jumps to the sublist's first node). At the end nothing happens.
 * Returns: the new current node, or NULL at the end. */
PRESPsReaderQueueGroupSampleNode *PRESPsReaderQueueGroupSampleIterator_nextSampleWithState(
    PRESPsReaderQueueGroupSampleIterator *iterator, int32_t sampleStateMask,
    int32_t viewStateMask, int32_t instanceStateMask);

/* Keeps the current node when its states are in the masks, else steps as
 * nextSampleWithState does.
 * Returns: the current node, or NULL at the end. */
PRESPsReaderQueueGroupSampleNode *PRESPsReaderQueueGroupSampleIterator_reposition(
    PRESPsReaderQueueGroupSampleIterator *iterator, int32_t sampleStateMask,
    int32_t viewStateMask, int32_t instanceStateMask);

#endif
