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

/* The listener every queue made here gets (PsServiceReaderQueueListener.cpp),
 * its four slots below: the send slot posts the reader's immediate
 * application-acknowledgment send
 * (PRESPsService_postReaderImmediateAppAckSendEvent; "!post app ack event"
 * and 0 when it cannot); the three availability slots post the list
 * owner's data-availability (a new virtual sample), initial
 * data-availability (discovered groups) or endpoint-availability (lost
 * groups) timer at now + its timeout (compare length 16) for the entry at
 * the head of its timeout list; every entry, the head or not, gets now as
 * its timer start (the head's timer serves the others, and the timeout
 * handler reads each entry's own start). Each
 * returns 1, or 0 (logged) when it could not post. context: the queue's
 * listener context, as its creation fills it. */
struct PRESReaderQueueListener;
struct PRESReaderQueueVirtualWriter;
struct PRESReaderQueueVirtualSample;
extern const PRESReaderQueueListener PRES_PS_SERVICE_READER_QUEUE_LISTENER;
int PRESPsService_readerQueueListenerOnSendAppAck(const PRESReaderQueueListener *listener,
                                                  void *const context[5]);
int PRESPsService_readerQueueListenerOnNewVirtualSample(const PRESReaderQueueListener *listener,
                                                       void *const context[5],
                                                       PRESReaderQueueVirtualWriter *virtualWriter,
                                                       PRESReaderQueueVirtualSample *virtualSample);
int PRESPsService_readerQueueListenerOnDiscoveredRequiredMatchedEndpointGroups(
    const PRESReaderQueueListener *listener, void *const context[5],
    PRESReaderQueueVirtualWriter *virtualWriter);
int PRESPsService_readerQueueListenerOnLostRequiredMatchedEndpointGroups(
    const PRESReaderQueueListener *listener, void *const context[5],
    PRESReaderQueueVirtualWriter *virtualWriter);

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

/* ========================================================================
 * Enabling a local reader (PsServiceReaderEnable.cpp) */

/* "dds.data_reader.loss_percentage": the text "%c,%d,%d,%d," parsed field
 * by field, each number checked against what remains; a field that is
 * missing or malformed reads 0 (no loss), and so do the ones after it.
 * The three numbers are capped comparing without sign: at 100, 0xFFFF
 * and 0xFF. *setting = percentage | second << 16 | third << 8; *random =
 * 1 when the letter is 'R'. NULL text gives 0 and 0. Pure. */
void PRESPsService_parseLossPercentage(const char *text, int32_t *setting, int32_t *random);

/* The 32-bit binary fraction of nanosec: nanosec x 0x89705F41 >> 29,
 * truncated; values past 999999999 count as 999999999. Pure. */
uint32_t PRESPsService_nanosecToFraction(uint32_t nanosec);

/* The type plug-in's sample maximum of a reader:
 * (maxSamples + maxInstances x (maxOutstandingReads + 1)) x maxTopicQueries
 * in 64 bits; -1 when any of the four is negative or the product does not
 * fit a signed 32-bit value. Pure. */
int32_t PRESPsService_readerPluginMaxSamples(int32_t maxSamples, int32_t maxInstances,
                                             int32_t maxOutstandingReads,
                                             int32_t maxTopicQueries);

/* The fragment reassembly buffer of a sample of largest octets: rounded up
 * to a multiple of 4, or -1 when that does not fit a signed 32-bit value.
 * Pure. */
int32_t PRESPsService_readerReassemblySize(uint32_t largest);

/* Enables the local reader (kind 1) the endpoint cursor is positioned on;
 * its subscriber's record is under groupCursor; now is the enable time.
 * Reached from PRESPsService_enableLocalEndpointWithCursor, which checked
 * the arguments and the participant. Requires: the service's
 * table area held, the subscriber enabled. presentation: the
 * subscriber's, stored into the record. groupData and partition are what
 * the discovery announcement will carry (not read until that exists).
 * Makes the reader's queue, attaches the type plug-in, registers the
 * reader with the anonymous (stateless), reliable and best-effort reader
 * services as its kind, flags and QoS ask (builtin-topic readers, object
 * kind octet 0x3C or 0x3D, with none), enables a keyless queue and marks
 * the handle enabled, then enables the topic queries made before
 * (PsServiceTopicQuery.h; a failure is logged and leaves the reader
 * enabled). The discovery announcement, the minimum lease update, the
 * link and the configuration listener are not built: skipped with a
 * warning each after the handle is enabled.
 * Returns: 1 when enabled or already enabled (then nothing is done), or 0
 * (logged under "PRESPsService_enableLocalEndpointWithCursor") with what
 * was made kept in the record (a later enable reuses it) and the handle
 * disabled. */
int PRESPsService_enableLocalReaderWithCursor(PRESPsService *service, const void *groupData,
                                              const REDAWeakReference *partition,
                                              const PRESPsPresentationQos *presentation,
                                              const JIXNtpTime *now, REDACursor *groupCursor,
                                              REDACursor *endpointCursor, REDAWorker *worker);

/* What enabling gives the reader services of the enabled reader rw
 * (PsServiceReaderEnable.cpp): its locators, fragment pool, protocol
 * values and, for a matched (stateful) reader, the discovery-matched
 * values. Returns: 1, or 0 (logged "fillEndpointLocator (%s)"). */
int PRESPsService_fillReaderServiceProperty(COMMENDReaderServiceReaderProperty *sp,
                                            PRESPsService *service, PRESPsServiceReaderRW *rw,
                                            REDAWorker *worker);

/* Releases what enabling put in reader's record (after a success or a
 * failure, any number of times): the reader-service registrations, the
 * queue and the endpoint data. Requires: the service's table area and the
 * record's area held. */
void PRESPsService_finalizeEnabledReader(PRESPsService *service, PRESPsServiceReaderRW *reader,
                                         REDAWorker *worker);

#endif
