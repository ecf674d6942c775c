/* CstReaderCollatorImpl: the keyed reader queue's record and the helpers its
 * files share. Included only by CstReaderCollator*.cpp and its tests.
 * Layer: presentation. Threads: as CstReaderCollator.h. */
#ifndef PRESENTATION_CSTREADERCOLLATORIMPL_H
#define PRESENTATION_CSTREADERCOLLATORIMPL_H

#include "presentation/CstReaderCollator.h"
#include "presentation/PresentationLog.h"
#include "cdr/CdrStream.h"

/* The counts of one query-condition slot. */
struct PRESCstReaderCollatorQueryConditionSlot {
    int32_t counts[24];                     /* per state combination */
    PRESReadConditionStateMask state;       /* combinations above 0 */
};

/* The queue: the members built so far. */
struct PRESCstReaderCollator {
    PRESCstReaderCollatorProperty property; /* copy */
    int32_t expiryCheckEnabled;
    PRESTypePlugin *typePlugin;             /* not owned */
    PRESTypePluginEndpointData typePluginEndpointData; /* not owned */
    int32_t keyKind;                        /* PRES_TYPEPLUGIN_*_KEY */
    REDASkiplistDescription instanceVirtualWriterListDescription; /* owned allocator */
    int32_t instanceVirtualWriterListDescriptionMade;
    REDASkiplistDescription keyedListDescription; /* owned allocator */
    int32_t keyedListDescriptionMade;
    REDAHashedSkiplist *keyedList;          /* owned */
    REDAFastBufferPool *keyedEntryPool;     /* owned */
    int32_t maxSerializedKeySize;
    REDAFastBufferPool *serializedKeyPool;  /* owned, or NULL */
    int32_t serializedKeyBufferSize;        /* octets of a pool buffer, origin included */
    int32_t keyPoolCappedByBufferMaxSize;
    REDAFastBufferPool *registeredInstancePool; /* owned */
    REDAFastBufferPool *remoteWriterPerInstancePool; /* owned */
    REDAFastBufferPool *virtualWriterPerInstancePool; /* owned */
    REDAFastBufferPool *filteredSampleCountPerInstancePool; /* owned, or NULL */
    int32_t registeredInstanceCount;
    PRESCstReaderCollatorRegisteredInstanceEntry *registeredInstancesHead;
    PRESCstReaderCollatorRegisteredInstanceEntry *registeredInstancesTail;
    REDAInlineList unregisteredKeyedEntries;
    REDAInlineList disposedInstances;
    REDAInlineList instancesWithSamples;
    REDASkiplistNode *instanceIterationCursor;
    int32_t hasVirtualWriterList;           /* the property asks for a list */
    int32_t queueKind;                      /* 1 own queue, 2 topic query */
    int32_t readConditionCounts[24];        /* entries per state combination */
    PRESReadConditionStateMask readConditionState;
    uint32_t queryConditionMask;            /* active query-condition slots */
    PRESCstReaderCollatorQueryConditionSlot *queryConditionFilters; /* owned, or NULL */
    JIXNtpTime lastTopicSourceTimestamp;
    MIGRtpsGuid lastTopicWriterGuid;
    JIXCdrStream keyStream;                 /* scratch: serializing keys */
    void *keyScratchSample;                 /* owned (through the plug-in) */
};

/* Logs a line of the keyed queue under CONTEXT. */
#define PRESCstReaderCollator_log(LEVEL, CONTEXT, ...) \
    PRESLog_logContext((LEVEL), PRES_SUBMODULE_MASK_CST_READER_QUEUE, (CONTEXT), __VA_ARGS__)

/* Messages of the keyed queue. */
extern const JIXLogMessageRecord PRES_CST_READER_COLLATOR_LOG_EXCEED_MAX_s; /* "exceeded max %s\n" */
extern const JIXLogMessageRecord PRES_CST_READER_COLLATOR_LOG_UNEXPECTED_ERROR; /* "unexpected error\n" */

/* Orders two GUIDs word by word (host, application, instance, object) as
 * unsigned numbers. Returns: -1, 0 or 1. */
inline int PRESCstReaderCollatorGuid_compare(const MIGRtpsGuid &a, const MIGRtpsGuid &b)
{
    const uint32_t l[4] = {a.hostId, a.appId, a.instanceId, a.objectId};
    const uint32_t r[4] = {b.hostId, b.appId, b.instanceId, b.objectId};
    for (int i = 0; i < 4; ++i) {
        if (l[i] != r[i]) return l[i] < r[i] ? -1 : 1;
    }
    return 0;
}

/* Returns the registered instance's key buffer, filter counts and remote
 * writer nodes, unlinks it from registeredInstances and takes its keyed
 * entry off disposedInstances; the record itself goes back to its pool and
 * the keyed entry's link is cleared. */
void PRESCstReaderCollator_releaseRegisteredInstance(PRESCstReaderCollator *queue,
                                                     PRESCstReaderCollatorKeyedEntry *keyedEntry);

/* Returns every virtual writer record of keyedEntry to its pool and
 * finalizes the skiplist. */
void PRESCstReaderCollator_finalizeKeyedEntryVirtualWriters(
    PRESCstReaderCollator *queue, PRESCstReaderCollatorKeyedEntry *keyedEntry);

#endif
