/* PsServiceReaderQueue: making the reader queue of a local reader, or of one
 * of its topic queries, from the reader's record: the reader's QoS, its and
 * the participant's properties, the AUTO rules, the durable reader state's
 * connection, the group's shared virtual writer list and the query filters
 * the reader already has.
 *
 * Kinds: the low six bits of the reader's object id pick the queue (3, 4
 * and 0x3C the keyless PRESPsReaderQueue, every other the keyed
 * PRESCstReaderCollator); the whole low octet decides whether durable
 * state is possible (exactly 4 or 7, and never for a topic query's queue).
 *
 * Layer: presentation. Threads: the enabling thread, with the reader's
 * record (and the subscriber's, when given) held through cursors, so the
 * subscriber's area is entered; nothing else is locked here.
 * Ownership: the queue goes to the caller, who keeps it in the reader's or
 * the topic query's record. */
#ifndef PRESENTATION_PSSERVICEREADERQUEUE_H
#define PRESENTATION_PSSERVICEREADERQUEUE_H

#include "presentation/PsServiceImpl.h"

#include "datastruct/InlineList.h"

#include <cstdint>

/* Reader kinds (low six bits of the object id) with a keyless queue. */
constexpr uint32_t PRES_PS_READER_KIND_MASK = 0x3F;
constexpr uint32_t PRES_PS_READER_KIND_BUILTIN_KEYLESS = 0x03;
constexpr uint32_t PRES_PS_READER_KIND_USER_KEYLESS = 0x04;
constexpr uint32_t PRES_PS_READER_KIND_USER_KEYED = 0x07;

/* Endpoint security mask bits that ask for payload decoding. */
constexpr uint32_t PRES_PS_READER_SECURITY_PAYLOAD_PROTECTED = 0x08;
constexpr uint32_t PRES_PS_READER_SECURITY_PAYLOAD_ENCRYPTED = 0x10;

/* A query condition's filter as the reader keeps it, so a queue made later
 * gets the filters of the conditions made before it. Laid out by the query
 * conditions; linked in the reader record's queryFilters. */
struct PRESPsServiceQueryFilter {
    REDAInlineListNode node; /* in the reader record's queryFilters; first member */
    int32_t slot;            /* the queue's filter slot */
    void *filterValue;       /* the filter's identity */
    void *compileData;       /* the compiled expression */
    PRESQueryConditionEvaluateFunction evaluate;
    PRESQueryConditionEvaluateSerializedFunction evaluateSerialized;
    void *parameter;             /* the operations' context */
    int32_t word;                /* keyless: stored word; keyed: key-only flag */
    int32_t evaluateSerializedFlag; /* boolean: evaluate on the serialized form */
};

/* One queue of a reader's topic query, linked in the reader record's
 * topicQueryQueues. Reads walk the live ones in order and stop at one
 * without a queue (its topic query not enabled yet); a retired one (its
 * topic query deleted while a loan from its queue was out) is only given
 * loans back and goes with the last of them. */
struct PRESPsReaderTopicQueryQueue {
    REDAInlineListNode node; /* first member */
    void *queue;             /* of the reader's kind; NULL until enabled; owned */
    MIGRtpsGuid topicQueryGuid;
    int32_t retired; /* boolean */
};

/* Returns: 1 when the reader of object id oid gets a keyless queue. Pure. */
int PRESPsService_isKeylessReaderKind(uint32_t oid);

/* Makes the queue of the reader in readerRecord: its own (topicQueryGuid
 * NULL or zero) or the topic query's of topicQueryGuid (then
 * readerGroupRecord is not read). readerGroupRecord (optional): the
 * subscriber's record; under group or highest-offered access scope the
 * first queue's virtual writer list becomes the group's and later queues
 * share it. unused is not read. The reader record's takeSnapshot and
 * delegateReliability are written first and stay written on failure.
 * Returns: the queue (a PRESPsReaderQueue for a keyless kind, else a
 * PRESCstReaderCollator), with *requestDepthOut (optional) its persistence
 * request depth; NULL (logged under "PRESPsService_createReaderQueue")
 * with *requestDepthOut untouched when the type's filter setting cannot be
 * read, the effective access scope property is outside 0 to 3, or the
 * constructor fails. A database connection that cannot be had is logged
 * and the queue made without durable state.
 * Requires: the reader record (and group record) held by the caller's
 * cursors. Ownership: the caller owns the queue. */
void *PRESPsService_createReaderQueue(PRESPsService *service, int32_t *requestDepthOut,
                                      const MIGRtpsGuid *topicQueryGuid,
                                      PRESPsServiceReaderGroupRW *readerGroupRecord, void *unused,
                                      PRESPsServiceReaderRW *readerRecord, REDAWorker *worker);

#endif
