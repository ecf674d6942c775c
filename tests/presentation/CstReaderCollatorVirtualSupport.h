/* What the keyed reader queue's virtual writer queue tests share: counts of
 * the copies waiting in virtual samples and the check of the held and
 * stored counts over committed, parked and waiting samples.
 * Threads: test thread only. */
#ifndef TESTS_PRESENTATION_CSTREADERCOLLATORVIRTUALSUPPORT_H
#define TESTS_PRESENTATION_CSTREADERCOLLATORVIRTUALSUPPORT_H

#include "presentation/CstReaderCollatorImpl.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace jixtest {

/* Copies held in virtual samples of every virtual writer of queue's list. */
inline int32_t waitingCopiesOf(const PRESCstReaderCollator *queue)
{
    int32_t n = 0;
    for (REDASkiplistNode *v = REDASkiplist_getFirstNode(&queue->virtualWriterList->virtualWriters);
         v != nullptr; v = REDASkiplistNode_getNext(v)) {
        auto *vw = static_cast<PRESReaderQueueVirtualWriter *>(v->userData);
        for (REDASkiplistNode *s = REDASkiplist_getFirstNode(&vw->virtualSamples); s != nullptr;
             s = REDASkiplistNode_getNext(s)) {
            n += static_cast<PRESReaderQueueVirtualSample *>(s->userData)->physicalSampleCount;
        }
    }
    return n;
}

/* Held samples count committed, parked and waiting copies; the stored
 * count is the committed ones plus every writer's reservation (which holds
 * the others). */
inline void expectVirtualStoredCountHolds(const PRESCstReaderCollator *queue)
{
    int32_t committed = 0, waiting = 0, reserved = 0;
    for (PRESCstReaderCollatorEntry *e = queue->polledHead; e != nullptr; e = e->polledNext) {
        if (e->counted) committed += e->sampleCount;
    }
    for (REDASkiplistNode *v = REDASkiplist_getFirstNode(&queue->virtualWriterList->virtualWriters);
         v != nullptr; v = REDASkiplistNode_getNext(v)) {
        auto *vw = static_cast<PRESReaderQueueVirtualWriter *>(v->userData);
        for (REDASkiplistNode *n = REDASkiplist_getFirstNode(&vw->virtualSamples); n != nullptr;
             n = REDASkiplistNode_getNext(n)) {
            auto *vs = static_cast<PRESReaderQueueVirtualSample *>(n->userData);
            for (int32_t i = 0; i < vs->physicalSampleCount; ++i) {
                auto *e = static_cast<PRESCstReaderCollatorEntry *>(vs->physicalSamples[i]);
                if (e->counted) waiting += e->sampleCount;
            }
        }
    }
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&queue->remoteWriterQueues); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        auto *w = reinterpret_cast<PRESCstReaderCollatorRemoteWriterQueue *>(
            reinterpret_cast<char *>(n) - offsetof(PRESCstReaderCollatorRemoteWriterQueue, queueLink));
        reserved += w->reservedSampleCount;
        for (REDASkiplistNode *p = REDASkiplist_getFirstNode(&w->pendingEntries); p != nullptr;
             p = REDASkiplistNode_getNext(p)) {
            auto *e = static_cast<PRESCstReaderCollatorEntry *>(p->userData);
            if (e->counted) waiting += e->sampleCount; /* parked */
        }
    }
    EXPECT_EQ(committed + waiting, queue->countedSampleCount);
    EXPECT_EQ(committed + reserved, queue->storedSampleCount);
}

}  // namespace jixtest

#endif
