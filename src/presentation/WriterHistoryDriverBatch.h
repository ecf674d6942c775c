/* PRESWriterHistoryDriver, batches: the bytes of a batch's sample
 * information (its entries, their flags, the limits that close a batch and
 * the key of a batch group), and the batched write, its groups, the flush
 * and the plug-in's batch callbacks. Part of the driver's interface
 * (WriterHistoryDriver.h includes it).
 * Layer: presentation. Threads: as the driver: every operation runs under
 * the publisher group's exclusive area.
 * Ownership: as each declaration says; the driver's batch state owns the
 * groups and key buffers it hands out until they are given back. */
#ifndef PRESENTATION_WRITERHISTORYDRIVERBATCH_H
#define PRESENTATION_WRITERHISTORYDRIVERBATCH_H

#include "presentation/WriterHistoryDriver.h"

/* ------------------------------------------------------------------------
 * Batches: the bytes of a batch's sample information */

/* Parameter value writers shared by the single-sample and the batch lists,
 * in the parameter writer's shape: an identity (GUID, SN), a key hash, a
 * status info, a GUID. */
int PRESWriterHistoryDriver_writeIdentityValue(void *, const void *value, JIXCdrStream *stream,
                                               int, uint16_t, int, void *);
int PRESWriterHistoryDriver_writeKeyHashValue(void *, const void *value, JIXCdrStream *stream,
                                              int, uint16_t, int, void *);
int PRESWriterHistoryDriver_writeStatusValue(void *, const void *value, JIXCdrStream *stream,
                                             int, uint16_t, int, void *);
int PRESWriterHistoryDriver_writeGuidValue(void *, const void *value, JIXCdrStream *stream, int,
                                           uint16_t, int, void *);
/* Appends PID_TOPIC_QUERY_GUID with guid to the inline QoS of an
 * in-memory session sample (its own buffer, taken from its pool when it
 * has none), before the list's sentinel, and ends the list again.
 * Returns: 0, or 2 (logged) with the list unchanged. */
int PRESWriterHistoryDriver_appendTopicQueryGuid(PRESWriterHistoryDriver *driver, void *sample,
                                                 const MIGRtpsGuid *guid);

/* Flags of a batch sample-information entry (its second octet). */
constexpr uint8_t PRES_WRITERHISTORYDRIVER_BATCH_FLAG_TIMESTAMP = 0x01;
constexpr uint8_t PRES_WRITERHISTORYDRIVER_BATCH_FLAG_INLINE_QOS = 0x02;
constexpr uint8_t PRES_WRITERHISTORYDRIVER_BATCH_FLAG_SN_OFFSET = 0x04;
constexpr uint8_t PRES_WRITERHISTORYDRIVER_BATCH_FLAG_DATA = 0x08;
constexpr uint8_t PRES_WRITERHISTORYDRIVER_BATCH_FLAG_INVALIDATED = 0x10;
constexpr uint8_t PRES_WRITERHISTORYDRIVER_BATCH_FLAG_KEY_PAYLOAD = 0x20;

/* What one batched sample's entry says. The pointers are borrowed for the
 * call; NULL leaves the field or parameter out. */
struct PRESWriterHistoryDriverBatchEntry {
    uint8_t groupFlags;          /* the group's: 2 inline QoS, 8 data, 0x20 key as payload */
    const JIXNtpTime *timestamp; /* source timestamp, or NULL */
    REDASequenceNumber previousSn; /* the batch's previous sample (its own for the first) */
    REDASequenceNumber sampleSn;   /* this sample's virtual SN */
    const MIGRtpsKeyHash *keyHash;                               /* 0x0070 */
    const VEXA_WriterHistory_SampleIdentity *originalWriterInfo; /* 0x0061 */
    const VEXA_WriterHistory_SampleIdentity *relatedOriginalWriterInfo; /* 0x800F */
    MIGRtpsStatusInfo statusInfo;            /* 0x0071 when not 0 */
    const MIGRtpsGuid *relatedReaderGuid;    /* 0x8010 */
    const MIGRtpsGuid *sourceGuid;           /* 0x8011 */
    const MIGRtpsGuid *relatedSourceGuid;    /* 0x8012 */
};

/* Writes entry's sample information at stream's position in the stream's
 * byte order (the flags octet as it is): flags, octets to the inline QoS,
 * dataLength, the timestamp, the SN offset (only when the low words of the
 * two SNs differ by more than 1), and with the inline-QoS flag the
 * parameters and the sentinel. Before the fixed part 8 octets must remain,
 * before the timestamp 8, before the offset and the sentinel 4.
 * Returns: 0 with *entryLength the octets written; 12 when the list has no
 * room (also a parameter that does not fit), the stream back where it was. */
int PRESWriterHistoryDriver_writeBatchSampleInfo(JIXCdrStream *stream,
                                                 const PRESWriterHistoryDriverBatchEntry *entry,
                                                 uint32_t dataLength, int32_t *entryLength);

/* Copies the entryLength octets of encapsulation 0's entry to destination
 * (the same offset of another encapsulation's list) and puts dataLength
 * into its data-length field (octets 4-7) in the given byte order.
 * Requires: entryLength >= 8 and room at destination (the lists have one
 * capacity). */
void PRESWriterHistoryDriver_copyBatchSampleInfo(char *destination, const char *entry,
                                                 int32_t entryLength, uint32_t dataLength,
                                                 int littleEndian);

/* Closes a batch's lists: *span gets the low word of lastSn - firstSn and
 * the first 4 octets of each of the listCount lists get listLength - 4
 * (listLength: encapsulation 0's octets including that word), in the given
 * byte order.
 * Returns: 0; 2 with "batch sn offset too big" logged (nothing written)
 * when lastSn - firstSn is negative or does not fit 32 bits. */
int PRESWriterHistoryDriver_closeBatchSampleInfo(char *const *lists, int32_t listCount,
                                                 int32_t listLength, int littleEndian,
                                                 const REDASequenceNumber *firstSn,
                                                 const REDASequenceNumber *lastSn, uint32_t *span);

/* Marks samples first .. first + count - 1 of a stored batch invalidated
 * (0x10): walks the entries from sampleInfo (inside lists[0], the first
 * encapsulation's entries after the length word) and sets the flag in each
 * of the listCount lists at the entry's offset, only where every list's
 * listLengths[i] reaches; *validCount drops by one per entry newly
 * invalidated in any list. With first 0, sampleInfo moves past the walked
 * entries. A stored list may come from outside: every step is bounded by
 * sampleInfo->length in 64-bit arithmetic.
 * Returns: 0; 1 with "error deserializing batch sample info" logged when an
 * entry cannot be walked (the flags set before stay, sampleInfo as given). */
int PRESWriterHistoryDriver_finalizeBatchSampleInfo(REDABuffer *sampleInfo, char *const *lists,
                                                    const int32_t *listLengths, int32_t listCount,
                                                    int littleEndian, int32_t first, int32_t count,
                                                    int32_t *validCount);

/* The limits that close a batch; -1 is none for the last three. */
struct PRESWriterHistoryDriverBatchLimits {
    int32_t maxSamples;       /* the largest sample count of a batch */
    int32_t maxDataBytes;     /* max data bytes, or turbo mode's current limit */
    int32_t maxMetaDataBytes; /* sample-information octets of a batch */
    int32_t historySamples;   /* keyless: max samples; keyed: max samples per instance */
};

/* The limits of driver's batches: its batch settings, turbo mode's current
 * limit when turbo mode is on, and the history's sample limit of its key
 * kind (historyProperty as given to the plug-in). */
void PRESWriterHistoryDriver_getBatchLimits(const PRESWriterHistoryDriver *driver,
                                            const VEXA_WriterHistory_Property *historyProperty,
                                            int32_t largestSampleCount,
                                            PRESWriterHistoryDriverBatchLimits *limits);

/* Returns: 1 when a session's batch after a write has reached a limit:
 * sampleCount >= maxSamples or historySamples, the largest of the
 * encapsulationCount dataLengths (each with its 4-octet encapsulation
 * header, which is not counted) >= maxDataBytes, or the largest infoLengths
 * (sample-information octets after the length word) >= maxMetaDataBytes;
 * else 0. */
int PRESWriterHistoryDriver_isBatchLimitReached(const PRESWriterHistoryDriverBatchLimits *limits,
                                                int32_t sampleCount, const int32_t *dataLengths,
                                                const int32_t *infoLengths,
                                                int32_t encapsulationCount);

/* What decides whether a write joins the current batch sample group. */
struct PRESWriterHistoryDriverBatchGroupKey {
    MIGRtpsKeyHash instance;  /* the instance handle's key hash */
    int32_t kind;             /* as given to the batch write */
    int32_t sessionCount;     /* sessions of the write */
    const int32_t *sessionIds; /* borrowed */
    uint8_t presence;         /* bits: original writer info, related original writer info,
                                 source, related source, related reader GUID */
    uint16_t extraStatusBits;
};

/* Returns: 1 when a write of key may join the group of current: the same
 * instance (length and octets), kind, session list in order, presence bits
 * and extra status bits; else 0. */
int PRESWriterHistoryDriver_isSameBatchGroup(const PRESWriterHistoryDriverBatchGroupKey *current,
                                             const PRESWriterHistoryDriverBatchGroupKey *key);

/* ------------------------------------------------------------------------
 * Batches: the batched write, groups and flush */

/* Whether a change of kind carries the inline key hash (the key-hash rule
 * of single samples and batch groups alike). */
int PRESWriterHistoryDriver_isKeyHashDue(const PRESWriterHistoryDriver *driver, int32_t kind);

/* The timestamp-order check of a writer whose destination order is by
 * source timestamp: a timestamp earlier than the last batched one by more
 * than the tolerance is refused ("timestamp order" warned under context);
 * one within the tolerance gives *used the last batched timestamp.
 * Without that order, or without a timestamp, it always passes.
 * Returns: 1 with *used set, or 0. */
int PRESWriterHistoryDriver_checkBatchTimestampOrder(const PRESWriterHistoryDriver *driver,
                                                     const JIXNtpTime *given, JIXNtpTime *used,
                                                     const char *context);

/* A group of consecutive batched writes that share an instance, kind,
 * session list, presence flags and extra status bits. From the driver's
 * "batchSampleGroupPool" (zero-filled); lives from its first write to the
 * flush. pluginGroup is what the plug-in's addBatchSampleGroup reads; its
 * location words per session are {offset of the group's first entry from
 * the list's start (length word included), octets of its entries}. */
struct PRESWriterHistoryDriverBatchSampleGroup {
    REDAInlineListNode node;                  /* first: the completed list */
    VEXA_WriterHistory_BatchSampleGroup pluginGroup;
    int32_t kindGiven;                        /* as given to the batch write */
    uint8_t flags;                            /* 2 inline QoS, 8 data, 0x20 key payload */
    MIGRtpsStatusInfo statusInfo;             /* 1 disposed, 2 unregistered | extra << 16 */
    int32_t keyHashFlag;                      /* 1: entries carry the key hash */
    uint8_t presence;                         /* PRES_WRITERHISTORYDRIVER_BATCH_HAS_* */
    uint16_t extraStatusBits;
    REDABuffer inlineKey;                     /* the key of a single encapsulation */
    REDABuffer *keys;                         /* per encapsulation; &inlineKey or an array */
    int32_t inlineSessionId;
    int32_t *sessionIds;                      /* &inlineSessionId or "_batchSessionIdPool" */
    uint32_t inlineLocation[2];
    uint32_t (*locations)[2];                 /* &inlineLocation or "_batchGroupSampleInfoPool" */
};

/* Presence bits of a group (PRESWriterHistoryDriverBatchGroupKey.presence). */
constexpr uint8_t PRES_WRITERHISTORYDRIVER_BATCH_HAS_ORIGINAL_WRITER = 0x01;
constexpr uint8_t PRES_WRITERHISTORYDRIVER_BATCH_HAS_RELATED_ORIGINAL_WRITER = 0x02;
constexpr uint8_t PRES_WRITERHISTORYDRIVER_BATCH_HAS_SOURCE_GUID = 0x04;
constexpr uint8_t PRES_WRITERHISTORYDRIVER_BATCH_HAS_RELATED_SOURCE_GUID = 0x08;
constexpr uint8_t PRES_WRITERHISTORYDRIVER_BATCH_HAS_RELATED_READER_GUID = 0x10;

/* Takes a group for a write (key buffers, session arrays, the slices of
 * the lifespan and identity arrays at their fill counts, flags by kind;
 * the key of a user-keyed type serialized from userData when given).
 * Uses the driver's current session list of the write.
 * Returns: the group, or NULL ("!get %s" logged, nothing held). */
PRESWriterHistoryDriverBatchSampleGroup *PRESWriterHistoryDriver_getBatchSampleGroup(
    PRESWriterHistoryDriver *driver, const MIGRtpsKeyHash *instance, const void *userData,
    uint8_t presence, int32_t kind, uint16_t extraStatusBits);
/* Gives back a group's key buffers, arrays and the group. */
void PRESWriterHistoryDriver_returnBatchSampleGroup(PRESWriterHistoryDriver *driver,
                                                    PRESWriterHistoryDriverBatchSampleGroup *group);
/* Gives a key buffer back the way its origin word says: 1 to the
 * encapsulation's "batchSerializedKeyPool", 0 to the heap. keyBuffer
 * points at the key, after the word. */
void PRESWriterHistoryDriver_returnKeyBuffer(PRESWriterHistoryDriver *driver, char *keyBuffer,
                                             int32_t encapsulationIndex);

/* A batched change. kind: 0 write, 1 unregister, 2 dispose, 3 dispose and
 * unregister, 4 the end of a coherent set. readerGuid may be NULL;
 * originalWriterInfo (may be NULL) is resolved and order-checked, its
 * identity copied to originalWriterInfoOut (may be NULL; the writer's own
 * without one); relatedGuids (may be NULL) gives the related reader,
 * source and related source GUIDs; sourceTimestamp NULL reads the
 * timestamp clock. *flushNeeded is set when a limit was reached (the write
 * succeeded) or with reasons 9 and 10 (the caller flushes and calls once
 * more). A failed write leaves the batches, groups, counts and remembered
 * timestamps as they were.
 * Returns: 1, or 0 with *failReason: 9 flush first, 10 batch full, 7
 * timestamp order, 6 key hash, 2 no group, else the mapped plug-in
 * reason. A keyless writer's kinds other than 0 and 4 warn ("!add
 * dispose") and succeed; a change no session takes warns and succeeds. */
int PRESWriterHistoryDriver_serializeSampleInBatch(
    PRESWriterHistoryDriver *driver, int32_t *failReason,
    PRESOriginalWriterInfo *originalWriterInfoOut, int *flushNeeded, int32_t kind,
    int32_t sessionHint, const MIGRtpsGuid *readerGuid, PRESOriginalWriterInfo *originalWriterInfo,
    const PRESOriginalWriterInfo *relatedOriginalWriterInfo, const void *userData,
    const PRESWriterHistoryDriverInstanceHandle *instanceHandle, const JIXNtpTime *sourceTimestamp,
    int32_t priority, uint16_t extraStatusBits,
    const PRESWriterHistoryDriverWriteParameters *relatedGuids, void *worker);

/* Hands the completed groups to the plug-in (addValue to each) and has it
 * flush: *flushedCount batch samples were closed, batches[i] each with
 * its session batchSessions[i] and, when the arrays are given, the
 * session's first available SN firstSns[i] and secondSns[i] as the
 * plug-in reports them. Unless skipSendWindowCheck a full send window
 * fails first (15). No batch in progress: 1 with *flushedCount 0.
 * Returns: 1 with the batches cleared and the flush flag down, or 0 with
 * *failReason (mapped). */
int PRESWriterHistoryDriver_flush(PRESWriterHistoryDriver *driver, int32_t *failReason,
                                  REDASequenceNumber *firstSns, REDASequenceNumber *secondSns,
                                  void **batches, uint32_t *flushedCount, int32_t *batchSessions,
                                  void *addValue, int skipSendWindowCheck, void *worker);
/* The flush flag: 1 when the batches in progress must be flushed. */
int PRESWriterHistoryDriver_getFlushBatch(const PRESWriterHistoryDriver *driver);
/* The send priority of a flushed batch sample: the highest priority of
 * its samples (a batch takes later samples of its priority or higher
 * only), as closing the batch recorded it. */
int32_t PRESWriterHistoryDriver_getBatchPriority(const void *batchSample);
/* The first session's batch sample in progress (NULL when none); the flush
 * flag into *flushFlag (may be NULL). */
void *PRESWriterHistoryDriver_getBatchInProgress(const PRESWriterHistoryDriver *driver,
                                                 int *flushFlag);

/* The plug-in's batch callbacks. closeBatch sets the batch's SN span and
 * writes each list's length (0, or 2 with "batch sn offset too big").
 * finalizeSampleInBatch marks count samples from position on of the group
 * at locationWords invalidated in every list and lowers the batch's valid
 * count once per newly invalidated sample; with position 0 the words move
 * past the walked entries (they are the history's or the group's own,
 * writable). Returns: 0, or 1 when the list cannot be walked. */
int PRESWriterHistoryDriver_closeBatch(VEXA_WriterHistory_Listener *listener, void *batchSample);
int PRESWriterHistoryDriver_finalizeSampleInBatch(VEXA_WriterHistory_Listener *listener,
                                                  void *batchSample, const uint32_t *locationWords,
                                                  int32_t count, int32_t position);

/* Batch state made and released with the driver (creation only).
 * Returns: 1, or 0 (logged; the caller deletes). */
int PRESWriterHistoryDriver_createBatchState(PRESWriterHistoryDriver *driver);
void PRESWriterHistoryDriver_deleteBatchState(PRESWriterHistoryDriver *driver);
/* Initializes a batch sample the plug-in made (kind 5): each data buffer
 * gets its encapsulation header in the batch's byte order.
 * Returns: 0, or 2 when a buffer is missing. */
int PRESWriterHistoryDriver_initializeBatchSample(PRESWriterHistoryDriver *driver, void *sample);

#endif
