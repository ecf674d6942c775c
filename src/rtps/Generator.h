/* MIGGenerator: builds RTPS messages submessage by submessage in a
 * per-worker context and sends them through the netio sender when the next
 * submessage would not fit, continuing in a new message to the same
 * destinations. Payloads are never copied: a message is a gather list whose
 * element 0 is a 20-octet header template, followed by stretches of the
 * worker's encoding buffer and the callers' serialized data and inline QoS.
 * Layer: rtps.
 * Threads: every worker builds in its own MIGGeneratorContext, so building
 * and sending take no lock. The generator record is read-only after
 * creation except the corruption window, kept in atomics.
 *
 * Reasons written by the encoders: 2 does not fit (the entry point flushes
 * and retries once), 3 a flush the submessage forced failed, 4 the
 * submessage cannot fit even an empty message. */
#ifndef RTPS_GENERATOR_H
#define RTPS_GENERATOR_H

#include "datastruct/Worker.h"
#include "netio/Sender.h"
#include "platform/Clock.h"
#include "rtps/RtpsBitmap.h"
#include "rtps/RtpsContent.h"
#include "rtps/RtpsWire.h"
#include "transport/Transport.h"

#include <atomic>
#include <cstdint>

constexpr int MIG_GENERATOR_REASON_NO_SPACE = 2;
constexpr int MIG_GENERATOR_REASON_FLUSH_FAILED = 3;
constexpr int MIG_GENERATOR_REASON_TOO_LARGE = 4;

/* Octets of the transform buffers. */
constexpr int MIG_GENERATOR_TRANSFORM_BUFFER_SIZE = 66047;

struct MIGGeneratorEncodeHook;
/* Transforms a submessage (entity id != 0) or a whole message (entity id
 * 0) given as a gather list into out (out->pointer set by the caller;
 * out->length 0 means not transformed). Returns: 1/0. */
typedef int (*MIGGeneratorEncodeFunction)(
    MIGGeneratorEncodeHook *hook, REDABuffer *out,
    const VEXA_Transport_Buffer *list, int count, uint32_t entityId,
    intptr_t encodeParam, const MIGRtpsGuid *receiverGuid, REDAWorker *worker);
/* The security layer's encode operation with its parameter. */
struct MIGGeneratorEncodeHook {
    MIGGeneratorEncodeFunction encode;
    void *param;
};

/* Properties; MIG_GENERATOR_PROPERTY_DEFAULT when none is given. */
struct MIGGeneratorProperty {
    int32_t maxGatherBufferCount; /* gather buffers per message */
    int32_t minBufferSize;        /* floor of the encoding buffer */
    int32_t computeCrc;           /* a CRC submessage in every message */
    int32_t corruptionDuration;   /* seconds of wrong CRCs (test hook) */
    int32_t submessageTransform;  /* contexts own submessage transforms */
    int32_t messageTransform;     /* contexts own a message transform */
    MIGGeneratorEncodeHook *encodeHook; /* not owned; NULL: none */
};
#define MIG_GENERATOR_PROPERTY_DEFAULT {128, 8192, 0, 0, 0, 0, nullptr}

/* Per-message protection, kept by the service. NULL means all zero. */
struct MIGGeneratorProtection {
    int32_t submessageProtected;
    int32_t messageProtected;
    int32_t corruptPayload;  /* test hook: invert one payload octet */
    intptr_t encodeParam;    /* handed to the encode hook */
};

/* One serialized-data entry of a sample. */
struct MIGGeneratorSerializedData {
    uint16_t encapsulationId; /* the writer services' */
    int32_t length;           /* octets */
    char *pointer;            /* not owned */
};

/* The descriptor of one sample handed to the data entry points. All
 * buffers are the caller's and must stay unchanged until the message is
 * flushed. */
struct MIGGeneratorSample {
    REDASequenceNumber sn;          /* writerSN (batch / session SN) */
    REDASequenceNumber virtualSn;   /* {-1, 0xFFFFFFFF} when unknown */
    REDASequenceNumber furtherSn;   /* not read by the generator */
    MIGRtpsKeyHash keyHash;         /* zero, length 16 by default */
    JIXNtpTime timestamp;           /* valid with presence bit 0 */
    MIGRtpsGuid directedReader;     /* zero when none */
    int32_t reserved1;
    int32_t reserved2;
    uint8_t flags;                  /* E 0x1, Q 0x2, D 0x4, K 0x8 */
    int32_t reserved3;
    MIGGeneratorSerializedData *serializedData; /* array, by index */
    int32_t reserved4;
    REDABuffer receivedPayload;     /* set only by MIGGeneratorSample_set */
    VEXA_Transport_Buffer inlineQos; /* {0, NULL} when none */
    void *reserved5;
    const VEXA_Transport_Buffer *inlineQosPartB; /* or NULL */
    const VEXA_Transport_Buffer *inlineQosPartA; /* or NULL */
    int32_t partAEnabled;           /* part A is used only when set */
    int32_t reserved6;              /* -1 */
    int32_t presence;               /* bit 0: timestamp given */
    uint16_t extraFlags;
    int32_t inlineQosLengthCopy;
    JIXNtpTime timestampCopy;
    uint32_t batchSampleCount;      /* DATA_BATCH */
    uint32_t batchSnOffset;         /* DATA_BATCH: last SN - first SN */
    VEXA_Transport_Buffer sampleInfo; /* DATA_BATCH */
    VEXA_Transport_Buffer *sampleInfos; /* array by index; -> sampleInfo */
    int32_t signatureOffset;        /* offset of the content-filter signature
                                       in inlineQos; not above 0: none (not
                                       read by the generator) */
};

struct MIGGenerator;
struct MIGGeneratorContext;

/* Creates a generator. Returns: it, or NULL (logged).
 * Requires: sender and factory. Ownership: free with MIGGenerator_delete. */
MIGGenerator *MIGGenerator_new(uint32_t hostId, uint32_t appId,
                               uint32_t instanceId, JIXNetioSender *sender,
                               const MIGGeneratorProperty *property,
                               JIXClock *clock, REDAWorkerFactory *factory);
/* Destroys every worker's context and the generator (NULL ignored). */
void MIGGenerator_delete(MIGGenerator *generator, REDAWorker *worker);
void MIGGenerator_getProperty(const MIGGenerator *generator,
                              MIGGeneratorProperty *out);
void MIGGenerator_setProperty(MIGGenerator *generator,
                              const MIGGeneratorProperty *property);
/* The per-worker constructor and destructor. */
void *MIGGenerator_createContext(void *generator, REDAWorker *worker);
void MIGGenerator_destroyContext(void *context, void *param,
                                 REDAWorker *worker);

/* Begins a message for a destination group, or for the first
 * destinationCount references of destinations; discards unsent content.
 * endianness -1 is little-endian, 0 big-endian.
 * Returns: 1, or 0 (no context, the sender's query failed, or protected
 * submessages asked of a context without transform buffers or of a
 * generator without encode hook: logged, and nothing of the message is
 * sent). */
int MIGGenerator_beginMessage(MIGGenerator *generator, int endianness,
                              JIXNetioDestinationGroup *group,
                              const REDAWeakReference *destinations,
                              int destinationCount, int transportPriority,
                              const MIGGeneratorProtection *protection,
                              REDAWorker *worker);
/* Sends what is pending with the "RTPS" header. Returns: 1/0. */
int MIGGenerator_finishMessage(MIGGenerator *generator, REDAWorker *worker);
/* The same with the "RTPX" header. */
int MIGGenerator_finishExtMessage(MIGGenerator *generator, REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Entry points (between begin and finish). Each adds the INFO_TS and
 * INFO_DST the submessage needs, and on reason 2 flushes and retries once.
 * Data entry points report the submessage size through size (may be
 * NULL). Returns: 1/0 (see each). */

/* DATA to readerGuid (its entity id is the readerId). A DATA that fits no
 * message is dropped: result 0, the worker's last reason 4
 * (MIGGenerator_getLastReason), logged and counted
 * (MIGGenerator_getDroppedCount). */
int MIGGenerator_addData(MIGGenerator *generator, int *size,
                         const MIGRtpsGuid *readerGuid, uint32_t writerId,
                         const MIGGeneratorSample *sample, int index,
                         REDAWorker *worker);
int MIGGenerator_addDataSession(MIGGenerator *generator, int *size,
                                const MIGRtpsGuid *readerGuid,
                                uint32_t writerId,
                                const MIGGeneratorSample *sample, int index,
                                REDAWorker *worker);
int MIGGenerator_addDataBatch(MIGGenerator *generator, int *size,
                              const MIGRtpsGuid *readerGuid, uint32_t writerId,
                              const MIGGeneratorSample *sample, int index,
                              REDAWorker *worker);
/* As many whole fragments as fit from firstFragment (counted from 1), at
 * most maxFragments; *fragmentsOut gets the count. Returns: 0 when not even
 * one fragment fits an empty message. */
int MIGGenerator_addDataFrag(MIGGenerator *generator, int *size,
                             const MIGRtpsGuid *readerGuid, uint32_t writerId,
                             const MIGGeneratorSample *sample, int maxFragments,
                             int firstFragment, int fragmentSize,
                             int *fragmentsOut, int fragmentFormFlags,
                             int index, REDAWorker *worker);
/* kind 1 HEARTBEAT, 2 HEARTBEAT_BATCH, 3 HEARTBEAT_SESSION; any other
 * writes nothing and returns 0. */
int MIGGenerator_addHeartbeat(MIGGenerator *generator, uint8_t flags,
                              const MIGRtpsGuid *readerGuid, uint32_t writerId,
                              const REDASequenceNumber *firstSn,
                              const REDASequenceNumber *lastSn,
                              const REDASequenceNumber *firstVirtualSn,
                              const REDASequenceNumber *lastVirtualSn,
                              int count, int kind, REDAWorker *worker);
int MIGGenerator_addHeartbeatFrag(MIGGenerator *generator, uint8_t flags,
                                  const MIGRtpsGuid *readerGuid,
                                  uint32_t writerId,
                                  const REDASequenceNumber *writerSn,
                                  uint32_t lastFragmentNum, int count,
                                  REDAWorker *worker);
int MIGGenerator_addHeartbeatVirtual(MIGGenerator *generator, uint8_t flags,
                                     const MIGRtpsGuid *readerGuid,
                                     uint32_t writerId,
                                     MIGRtpsWriterInfoList *list,
                                     uint32_t count, REDAWorker *worker);
int MIGGenerator_addGap(MIGGenerator *generator, int *size, uint8_t flags,
                        const MIGRtpsGuid *readerGuid, uint32_t writerId,
                        const REDASequenceNumber *gapStart,
                        const MIGRtpsBitmap *gapList, REDAWorker *worker);
/* kind 1 ACKNACK, 2 ACK_BATCH, 3 ACK_SESSION. */
int MIGGenerator_addAck(MIGGenerator *generator, int *size, uint8_t flags,
                        uint32_t readerId, const MIGRtpsGuid *writerGuid,
                        const MIGRtpsBitmap *set, int count, int kind,
                        REDAWorker *worker);
int MIGGenerator_addNackFrag(MIGGenerator *generator, uint8_t flags,
                             uint32_t readerId, const MIGRtpsGuid *writerGuid,
                             const REDASequenceNumber *writerSn,
                             const MIGRtpsFragmentBitmap *set, int count,
                             REDAWorker *worker);
/* An APP_ACK larger than the encoding buffer holds, given as a view of a
 * body in the message's byte order, is sent from the view's buffer: that
 * buffer must stay unchanged until the message is flushed. */
int MIGGenerator_addAppAck(MIGGenerator *generator, uint8_t flags,
                           uint32_t readerId, const MIGRtpsGuid *writerGuid,
                           MIGRtpsAppAck *ack, REDAWorker *worker);
int MIGGenerator_addAppAckConf(MIGGenerator *generator, uint8_t flags,
                               const MIGRtpsGuid *readerGuid,
                               uint32_t writerId, MIGRtpsAppAck *ack,
                               REDAWorker *worker);
int MIGGenerator_addInfoDestination(MIGGenerator *generator, uint8_t flags,
                                    const MIGRtpsGuid *destination,
                                    REDAWorker *worker);

/* Returns: the reason of this worker's last failed entry point (0 none). */
int MIGGenerator_getLastReason(MIGGenerator *generator, REDAWorker *worker);
/* Returns: the data submessages this worker dropped because they fit no
 * message (a counter of the worker's own, under the per-worker statistics
 * rule of datastruct/WorkerStat.h: the worker's thread calls this). */
int64_t MIGGenerator_getDroppedCount(MIGGenerator *generator,
                                     REDAWorker *worker);

/* Per-worker message timing, kept while the MIG instrumentation mask has
 * 0x100 and the generator submodule bit. */
struct MIGGeneratorWorkerStat {
    JIXNtpTime begin;  /* the last message begun */
    JIXNtpTime finish; /* the last message finished */
};
/* The registration, NULL until MIGGeneratorWorkerStat_init; kept under the
 * per-worker statistics rule (datastruct/WorkerStat.h). */
extern REDAObjectPerWorker *MIG_GENERATOR_STAT_PER_WORKER;
int MIGGeneratorWorkerStat_init(REDAWorkerFactory *factory);
void MIGGeneratorWorkerStat_finalize(REDAWorkerFactory *factory,
                                     REDAWorker *worker);
void *MIGGeneratorWorkerStat_new(void *param, REDAWorker *worker);
void MIGGeneratorWorkerStat_delete(void *stat, void *param,
                                   REDAWorker *worker);
/* Writes "{%08x,%08X}->{%08x,%08X}\n" (begin, finish). Returns: the text,
 * or NULL (logged) for a buffer of 45 characters or fewer. */
char *MIGGeneratorWorkerStat_toString(const MIGGeneratorWorkerStat *stat,
                                      REDABuffer *buffer);

/* Fills a sample descriptor. Returns: 1, or 0 (logged) when a received
 * payload is given without a pointer. */
int MIGGeneratorSample_set(MIGGeneratorSample *sample,
                           const REDASequenceNumber *sn,
                           const REDASequenceNumber *furtherSn,
                           const REDASequenceNumber *virtualSn,
                           uint32_t batchSnOffset, const MIGRtpsKeyHash *key,
                           const JIXNtpTime *timestamp,
                           const MIGRtpsGuid *directedReader, uint8_t flags,
                           uint16_t extraFlags, int ignored,
                           const REDABuffer *receivedPayload,
                           const VEXA_Transport_Buffer *inlineQos,
                           const VEXA_Transport_Buffer *partB,
                           const VEXA_Transport_Buffer *partA,
                           const VEXA_Transport_Buffer *sampleInfo,
                           MIGGeneratorSerializedData *serializedData);

#endif
