/* ReaderQueueInlineQos: the inline-QoS parameter walk and the DATA_BATCH
 * sample-information reader that both reader queues (keyless and keyed)
 * run over what a peer sent. Each queue keeps its own records; these
 * functions read into neutral records that the queue copies from.
 *
 * Layer: presentation. Threads: none of its own; runs on the caller's
 * thread with the subscriber's exclusive area held, over the queue's
 * scratch stream. Ownership: reads only; a sample-signature buffer taken
 * by the walk belongs to the caller's entry.
 *
 * Every octet read here is outside input: each parameter is read only
 * within its own length and the walk always resumes at start + 4 + length;
 * each batch record is checked against what remains of the record list. */
#ifndef PRESENTATION_READERQUEUEINLINEQOS_H
#define PRESENTATION_READERQUEUEINLINEQOS_H

#include "presentation/PsReaderQueue.h"
#include "presentation/SampleSignature.h"

#include "cdr/CdrStream.h"
#include "datastruct/fastBuffer.h"

#include <cstdint>

/* The keyed queue's kind bits of a STATUS_INFO word: bit 0 (disposed)
 * kept as 2, bit 1 (unregistered) kept as 1. */
constexpr int32_t PRES_READER_QUEUE_STATUS_KIND_UNREGISTER = 1;
constexpr int32_t PRES_READER_QUEUE_STATUS_KIND_DISPOSE = 2;

/* Returns: the keyed kind bits (PRES_READER_QUEUE_STATUS_KIND_*) of a
 * STATUS_INFO word. */
int32_t PRESReaderQueueStatusInfo_toKind(uint32_t statusInfo);

/* One walk over a received inline-QoS list. The caller fills the inputs and
 * qos (its defaults); the walk writes what it finds. */
struct PRESReaderQueueInlineQosWalk {
    /* Inputs. */
    int32_t keyed;                      /* 1: the keyed queue's twin rules */
    int32_t logSubmodule;               /* PRES_SUBMODULE_MASK_* */
    const char *logContext;
    const uint8_t *filterSignature;     /* the active content filter's 16
                                           octets, or NULL: info not read */
    const MIGRtpsGuid *topicQueryGuid;  /* the queue's */
    REDAFastBufferPool *signaturePool;  /* NULL: signatures skipped */
    /* In and out. */
    PRESReaderQueueInlineQosInfo *qos;  /* not owned */
    PRESSampleSignature **signature;    /* taken from signaturePool when
                                           NULL and a signature is read */
    /* Outputs (set by PRESReaderQueueInlineQosWalk_run before walking). */
    REDASequenceNumber coherentSetStart; /* unknown when absent */
    MIGRtpsGuid directedWriteGuid;      /* zero when absent */
    int32_t lifespanGiven;              /* 1: qos->lifespan was read */
    int32_t outOfResources;             /* 1: failed for want of a signature
                                           buffer, not for what it read */
    /* Keyed outputs. */
    int32_t strength;
    JIXNtpTime deadline;
    JIXNtpTime latencyBudget;
    int32_t keyHashGiven;
    uint8_t keyHash[16];
    int32_t statusKind;                 /* PRES_READER_QUEUE_STATUS_KIND_* */
};

/* Walks length octets of inline QoS at buffer (the peer's byte order given
 * by littleEndian) with stream as scratch.
 * Returns: 1; 0 (logged under the walk's context) when the sample is to be
 * dropped: an unknown must-understand parameter, a handled value shorter
 * than its type, an unreadable GUID or signature, a malformed
 * CONTENT_FILTER_INFO, or no sentinel (the same list fails again), or no
 * signature buffer (outOfResources). */
int PRESReaderQueueInlineQosWalk_run(PRESReaderQueueInlineQosWalk *walk, JIXCdrStream *stream,
                                     const char *buffer, int32_t length, int littleEndian);

/* Returns: whether the directed-write GUID read is absent or readerGuid. */
int PRESReaderQueueInlineQosWalk_isDirectedTo(const PRESReaderQueueInlineQosWalk *walk,
                                              const MIGRtpsGuid &readerGuid);

/* One DATA_BATCH sample-information record. The caller fills the defaults
 * of the identity fields; the reader overwrites what the record carries. */
struct PRESReaderQueueBatchSampleInfo {
    uint8_t flags;                      /* PRES_READER_QUEUE_BATCH_FLAG_* */
    uint32_t dataLength;                /* as sent: check before use */
    int32_t snOffset;                   /* 1 when absent */
    int32_t hasTimestamp;
    JIXNtpTime sourceTimestamp;
    MIGRtpsGuid virtualWriterGuid;
    REDASequenceNumber virtualSn;
    MIGRtpsGuid relatedWriterGuid;
    REDASequenceNumber relatedSn;
    MIGRtpsGuid relatedReaderGuid;
    MIGRtpsGuid sourceGuid;
    MIGRtpsGuid relatedSourceGuid;
    uint32_t statusInfo;                /* upper 16 bits of STATUS_INFO or'ed */
    /* Keyed only (read when keyed). */
    int32_t statusKind;                 /* PRES_READER_QUEUE_STATUS_KIND_* */
    int32_t keyHashGiven;
    uint8_t keyHash[16];
};

/* Numbers the next member of a batch: *sn, the previous member's number,
 * advances by the record's offset. The batch announced its members
 * between first and first + offsetToLast; the numbers come from the peer.
 * Returns: 1, or 0 (*sn unchanged) when the offset is not positive or the
 * member would pass the batch's last number. */
int PRESReaderQueueBatchSampleInfo_nextSn(REDASequenceNumber *sn, int32_t snOffset,
                                          const REDASequenceNumber &first, uint32_t offsetToLast);

constexpr uint8_t PRES_READER_QUEUE_BATCH_FLAG_TIMESTAMP = 0x01;
constexpr uint8_t PRES_READER_QUEUE_BATCH_FLAG_INLINE_QOS = 0x02;
constexpr uint8_t PRES_READER_QUEUE_BATCH_FLAG_SN_OFFSET = 0x04;
constexpr uint8_t PRES_READER_QUEUE_BATCH_FLAG_DATA = 0x08;
constexpr uint8_t PRES_READER_QUEUE_BATCH_FLAG_DISCARD = 0x10;

/* Reads the record at batch's position (over the record list) into info,
 * with keyed the key hash and the status kind bits too; leaves the stream
 * after the record.
 * Returns: 1, or 0 when the record does not fit (an unreadable identity is
 * logged under logContext). */
int PRESReaderQueueBatchSampleInfo_read(PRESReaderQueueBatchSampleInfo *info, JIXCdrStream *batch,
                                        int keyed, int32_t logSubmodule, const char *logContext);

/* Counts, in one walk over a batch's record list (length octets at
 * buffer, in the given byte order), the records framed whole up to the
 * first that does not fit. Returns: those samples, never more than
 * announced (the batch's sample count): the peer's count alone would have
 * the queues judge and count samples the batch never carried. OUT
 * storable: of all the records framed (past announced too), those a
 * reader would store, not marked for discarding (a writer's batch keeps
 * the members its history replaced, so marked, beside its count of the
 * rest); more of them than announced make the batch unstorable. Reads
 * nothing but the framing; allocates nothing. */
int32_t PRESReaderQueueBatchSampleInfo_countRecords(const char *buffer, int32_t length,
                                                    int littleEndian, uint32_t announced,
                                                    int32_t *storable);

/* Of the samples a queue judges a received batch by (n, as
 * PRESReaderQueueBatchSampleInfo_countRecords returns them), those that
 * take room once stored: no more than its storable records. A writer
 * announces the members its history replaced, marked for discarding,
 * among the rest; the store leaves them out, and a limit weighing them
 * refused, for good, a batch that fits. */
inline int32_t PRESReaderQueueBatchSampleInfo_roomSamples(int32_t n, int32_t storable)
{
    return storable < n ? storable : n;
}

/* Of a received DATA's samples as first judged (n; a batch's storable
 * records: storable), the batch's members marked for discarding, which
 * neither a limit nor a reservation weighs; 0 for a DATA not a batch. */
inline int32_t PRESReaderQueueBatchSampleInfo_discardedMembers(int batch, int32_t n,
                                                               int32_t storable)
{
    return batch ? n - PRESReaderQueueBatchSampleInfo_roomSamples(n, storable) : 0;
}

/* Attaches length octets at buffer to stream in the given byte order. */
void PRESReaderQueueStream_attach(JIXCdrStream *stream, const char *buffer, int32_t length,
                                  int littleEndian);

#endif /* PRESENTATION_READERQUEUEINLINEQOS_H */
