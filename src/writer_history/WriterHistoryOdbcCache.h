/* WriterHistoryOdbcCache: the in-memory side of the database history: the
 * bounded caches of recently used samples and instances (a skip list each,
 * evicting one record per insertion when full), the cached sample and
 * instance records, the small cache of disposed-instance key hashes with its
 * iterator, and the conversions between the records and the bound row
 * buffers of the prepared statements (the staging sample and instance of the
 * history record and its BIGINT fields).
 *
 * BIGINT forms: a sequence number is stored as high x 2^32 + low (high
 * signed, low unsigned), a time as sec x 2^32 + frac. Key hashes and GUIDs
 * are in network order in the rows and in host order in the records; an
 * all-zero GUID (but the virtual one) and an empty buffer are stored as NULL.
 *
 * Layer: writer_history. Threads: everything runs inside the writer's
 * exclusive area; the caches have no lock of their own.
 * Ownership: a cache owns its skip-list nodes, not the records; a record
 * enters with addNode and leaves through the cache's on-remove function,
 * which frees it. Records come from the history's pools, data buffers from
 * the driver's allocator (listener getBuffer/returnBuffer). */
#ifndef WRITER_HISTORY_WRITERHISTORYODBCCACHE_H
#define WRITER_HISTORY_WRITERHISTORYODBCCACHE_H

#include "writer_history/WriterHistory.h"
#include "writer_history/WriterHistorySessionManager.h"

#include "datastruct/InlineList.h"
#include "datastruct/Skiplist.h"
#include "datastruct/buffer.h"
#include "platform/DlDriverOdbc.h"
#include "reliability/FilterStatus.h"

#include <cstdint>

struct WriterHistoryOdbc;
struct WriterHistoryOdbcInstance;

/* ------------------------------------------------------------------------
 * Records */

/* Sample kinds the database history stores. */
constexpr int32_t WRITERHISTORY_ODBC_KIND_WRITE = 0;
constexpr int32_t WRITERHISTORY_ODBC_KIND_UNREGISTER = 1;
constexpr int32_t WRITERHISTORY_ODBC_KIND_DISPOSE = 2;
constexpr int32_t WRITERHISTORY_ODBC_KIND_DISPOSE_UNREGISTER = 3;
constexpr int32_t WRITERHISTORY_ODBC_KIND_COHERENT_SET_END = 4;

/* Sample states of the sample_state column (1 to 4), and of a record that was never
 * written to the database (5). */
/* markerHold of the last set's marker (lastCoherentSetEnd, never evicted), and of a marker
 * of an earlier set kept past the next set's end for a reader that owed its acknowledgment
 * (counted in the history's heldMarkers; evicted once its row says it is acknowledged). */
constexpr int32_t WRITERHISTORY_ODBC_MARKER_LAST = 1;
constexpr int32_t WRITERHISTORY_ODBC_MARKER_HELD = 2;
constexpr uint8_t WRITERHISTORY_ODBC_SAMPLE_STATE_KEEP = 1;
constexpr uint8_t WRITERHISTORY_ODBC_SAMPLE_STATE_ELAPSED = 2;
constexpr uint8_t WRITERHISTORY_ODBC_SAMPLE_STATE_NOT_ELAPSED = 3;
constexpr uint8_t WRITERHISTORY_ODBC_SAMPLE_STATE_KEEP_IF_POSSIBLE = 4;
constexpr uint8_t WRITERHISTORY_ODBC_SAMPLE_STATE_UNSTORED = 5;

/* Length of a key hash in a row: 16 octets, then the length (network). */
constexpr int WRITERHISTORY_ODBC_KEY_HASH_ROW_SIZE = 20;

/* One serialized-data element of a sample, the shape the in-memory history
 * lends too: the encapsulation id of its column and a buffer of the
 * driver's allocator (owned by the record), or none (pointer NULL, length
 * 0). */
using WriterHistoryOdbcDataElement = WriterHistorySerializedData;

/* The updatable fields of a sample as last written to its row. */
struct WriterHistoryOdbcSampleSnapshot {
    COMMENDFilterStatus filterStatus; /* status and state words */
    uint8_t flags;
    uint8_t *protocolParameters;      /* owned; a protocol-parameter pool buffer */
    int32_t protocolParametersLength; /* octets copied, 0 when none */
    int32_t signatureOffset;
    int32_t signatureBitmap;
};

/* A cached sample; a buffer of the history's sample pool (zero-filled).
 * This is the sample record the history hands to its caller. It begins
 * with the session sample the driver, the write road and the writer
 * services read of every history's samples (lent): filled from the fields
 * below when the record is made and when it is handed out with no loan
 * on it (WriterHistoryOdbcPlugin_fillLentSample). Its SN leads the
 * record, as the cache's order reads it. The sample's filter status
 * (status and state words only) is lent.filterStatus, which the holders
 * of a loan settle and the row stores; the rest of the row state stays in
 * the fields below. */
struct WriterHistoryOdbcSample {
    WriterHistorySessionSample lent;
    REDASequenceNumber sn;
    REDASequenceNumber setFirstSn;  /* {-1, 0xFFFFFFFF}: in no coherent set */
    MIGRtpsKeyHash instanceKeyHash; /* host order */
    JIXNtpTime sourceTimestamp;
    MIGRtpsGuid writerIdentity; /* writerIdentity of the add; zero when none */
    JIXNtpTime deadline;
    int32_t priority; /* sampleValue of the add */
    uint8_t flags;
    WriterHistoryOdbcDataElement *serializedData; /* owned; one per data column */
    uint8_t *protocolParameters;                  /* owned (pool buffer) or NULL */
    int32_t protocolParametersLength;
    int32_t signatureOffset;
    int32_t signatureBitmap;
    int32_t kind;                     /* WRITERHISTORY_ODBC_KIND_* */
    MIGRtpsGuid virtualGuid;          /* the virtual writer it belongs to */
    REDASequenceNumber virtualSn;     /* its number there */
    int32_t loanCount;
    WriterHistoryOdbcInstance *instance; /* not owned; NULL until the add sets it */
    uint8_t sampleState;                 /* 1 keep .. 4 keep-if-possible, 5 unstored */
    uint8_t isAppack;
    uint8_t isDurack;
    JIXNtpTime writerTimestamp;
    int32_t stored;                      /* 1: the row exists */
    WriterHistoryOdbcSampleSnapshot old; /* as last written */
    int32_t notCached;                   /* 1: made for a caller, not in the cache */
    int32_t statusInfoFlags;             /* sampleParameter of the add */
    MIGRtpsGuid sourceGuid;              /* from writeParameters, zero when none */
    MIGRtpsGuid relatedSourceGuid;
    MIGRtpsGuid relatedReaderGuid;
    int32_t markerHold; /* an end-of-coherent-set sample's hold on the cache: 0 none (one read
                           back from its row goes as a sample does), or one of the
                           WRITERHISTORY_ODBC_MARKER_* below */
};

/* An entry of the in-memory sample-information list (in-memory state only):
 * the sample's SN, its instance and the references the acknowledgment
 * operations keep. A buffer of the history's sample-information pool. */
struct WriterHistoryOdbcSampleInfo {
    REDAInlineListNode historyNode;  /* in the history's list, by SN */
    REDAInlineListNode instanceNode; /* in its instance's list */
    REDASequenceNumber sn;
    WriterHistoryOdbcInstance *instance; /* not owned */
    void *virtualSample;                 /* not owned; own virtual writer's sample */
    void *originalVirtualSample;         /* not owned; original writer's sample */
};

/* A cached instance; a buffer of the history's instance pool (zero-filled).
 * For a keyless writer the single instance. */
struct WriterHistoryOdbcInstance {
    MIGRtpsKeyHash keyHash;     /* host order */
    REDABuffer *keyData;        /* one per data column: embeddedKeyData, or owned
                                      (key-array pool) */
    REDABuffer embeddedKeyData; /* used with exactly one data column */
    int32_t registered;         /* 1 while alive */
    int32_t nonReclaimableSampleCount;
    int32_t disposed;
    int32_t loanCount;
    int32_t sampleCount; /* rows plus unstored samples */
    int32_t samplesInCache;
    int32_t unstoredSamples;
    int32_t samplesOnLoan;
    int32_t stored; /* 1: the row exists */
    JIXNtpTime nextDeadline;
    REDAInlineList sampleInfoList; /* WriterHistoryOdbcSampleInfo.instanceNode; not owned */
    REDAInlineListNode stateNode;  /* alive, unregistered or disposed list */
    REDAInlineListNode emptyNode;  /* lists of instances without samples */
    JIXNtpTime disposeTime;
    JIXNtpTime aliveTime;
};

/* ------------------------------------------------------------------------
 * Cache */

/* Non-zero when record may be evicted now. */
typedef int (*WriterHistoryOdbcCache_CanRemoveFunction)(const void *record);
/* Releases record. Returns: non-zero on success. */
typedef int (*WriterHistoryOdbcCache_OnRemoveFunction)(void *record, void *userData);

/* A bounded cache of records. Embedded in the history record. */
struct WriterHistoryOdbcCache {
    REDASkiplistDescription description; /* node allocator (31 levels, 10 expected) */
    int32_t descriptionCreated;          /* 1: description made */
    REDASkiplist *list;                  /* owned; the cached records in order */
    REDASkiplistNode *position;          /* iteration position; the head after a reset */
    WriterHistoryOdbcCache_CanRemoveFunction canRemove;
    WriterHistoryOdbcCache_OnRemoveFunction onRemove;
    void *userData;  /* passed to onRemove (the history) */
    int32_t count;   /* records in the cache */
    int32_t maximum; /* bound; -1 unbounded */
};

/* Fills cache in place, count 0.
 * Returns: 1, or 0 after "create cache skiplist" (nothing left to free). */
int WriterHistoryOdbcCache_new(WriterHistoryOdbcCache *cache, REDASkiplist_compareFunction compare,
                               WriterHistoryOdbcCache_CanRemoveFunction canRemove,
                               WriterHistoryOdbcCache_OnRemoveFunction onRemove, void *userData,
                               int32_t maximum);
/* Deletes the skip list and its allocator; cached records are not released.
 * Returns: 1. A cache that was never made is accepted. */
int WriterHistoryOdbcCache_delete(WriterHistoryOdbcCache *cache);
/* Inserts record; at the maximum first evicts the first evictable record in
 * order (one at most). Returns: 1, or 0 ("node already in cache", "cache
 * full") with the record left outside and the count unchanged. */
int WriterHistoryOdbcCache_addNode(WriterHistoryOdbcCache *cache, void *record);
/* Returns: 1 when an add would find room (below the maximum, or some record may be
 * evicted), or 0 when every cached record is one that may not go (lent, or a marker held). */
int WriterHistoryOdbcCache_hasRoom(const WriterHistoryOdbcCache *cache);
/* Unlinks the record equal to record and releases it through on-remove.
 * Returns: 1, or 0 (no such node; or on-remove failed: the node stays
 * unlinked and uncounted). */
int WriterHistoryOdbcCache_removeNode(WriterHistoryOdbcCache *cache, void *record);
/* Returns: 1 with *record the cached record equal to key, or 0 with NULL. */
int WriterHistoryOdbcCache_findNode(void **record, WriterHistoryOdbcCache *cache, const void *key);
/* Puts the iteration position on the head. Returns: 1. */
int WriterHistoryOdbcCache_resetIteration(WriterHistoryOdbcCache *cache);
/* Moves to the next record. Returns: 1 with *record, 0 with NULL at the end. */
int WriterHistoryOdbcCache_getNextNode(void **record, WriterHistoryOdbcCache *cache);

/* The compare and eviction functions of the two caches. */
int WriterHistoryOdbcPlugin_compareInstance(const void *left, const void *right);
int WriterHistoryOdbcPlugin_compareSample(const void *left, const void *right);
int WriterHistoryOdbcPlugin_instanceCanRemoveFromCache(const void *instance);
int WriterHistoryOdbcPlugin_sampleCanRemoveFromCache(const void *sample);
int WriterHistoryOdbcPlugin_instanceCacheOnRemove(void *instance, void *history);
int WriterHistoryOdbcPlugin_sampleCacheOnRemove(void *sample, void *history);
/* sample becomes the last coherent set's end, which stays cached until the next end: a
 * sample cache bounded at one record grows to two (for good, with a warning), so that the
 * end leaves room for the sample being written or read back. */
void WriterHistoryOdbcPlugin_holdLastMarker(WriterHistoryOdbc *history,
                                            WriterHistoryOdbcSample *sample);

/* ------------------------------------------------------------------------
 * Records */

/* Takes a sample record with its data array and protocol-parameter buffers.
 * withData: data buffers are wanted (sized by kind); data: the caller's
 * data for the allocator, or NULL. Returns: 1 with *out, or 0 (logged)
 * with *out NULL and nothing taken. */
int WriterHistoryOdbcPlugin_allocateSample(WriterHistoryOdbcSample **out,
                                           WriterHistoryOdbc *history, int withData,
                                           const void *data, int32_t kind,
                                           int withProtocolParameters);
/* Fills sample->lent from the record (its filter status stays): SN, kind,
 * sample value, writer SN, coherent-set start, key hash, source and add
 * timestamps, directed reader, the serialized data, the inline QoS (the
 * protocol parameters) with the pool they come from, session 0. */
void WriterHistoryOdbcPlugin_fillLentSample(WriterHistoryOdbc *history,
                                            WriterHistoryOdbcSample *sample);
/* Returns every buffer of sample and the record. Returns: 1. */
int WriterHistoryOdbcPlugin_freeSample(WriterHistoryOdbc *history, WriterHistoryOdbcSample *sample);
/* Takes an instance record with its key buffers.
 * Returns: 1 with *out, or 0 (logged) with *out NULL. */
int WriterHistoryOdbcPlugin_allocateInstance(WriterHistoryOdbcInstance **out,
                                             WriterHistoryOdbc *history);
/* Returns the key buffers, a pooled key array and the record. Returns: 1. */
int WriterHistoryOdbcPlugin_freeInstance(WriterHistoryOdbc *history,
                                         WriterHistoryOdbcInstance *instance);

/* Makes a sample record (isNew: from the arguments, else from the staging
 * sample row) and, unless notCached, caches it.
 * Returns: a writer-history result code; on success *out is the record. */
int WriterHistoryOdbcPlugin_sampleCacheAdd(
    WriterHistoryOdbcSample **out, WriterHistoryOdbc *history, int isNew, int32_t sampleFlags,
    const void *sampleData, WriterHistoryOdbcInstance *instance, int32_t kind,
    const REDASequenceNumber *sn, const JIXNtpTime *sourceTimestamp,
    const JIXNtpTime *writerTimestamp, const MIGRtpsGuid *writerIdentity,
    const VEXA_WriterHistory_SampleIdentity *originalWriterIdentity,
    const VEXA_WriterHistory_SampleIdentity *relatedSampleIdentity, int notCached,
    int32_t sampleValue, int32_t sampleParameter, void *writeParameters);
/* Makes an instance record (isNew: with keyHash, else from the staging
 * instance row, its samples counted first when countSamples) and caches it.
 * Returns: a writer-history result code; on success *out is the record. */
int WriterHistoryOdbcPlugin_instanceCacheAdd(WriterHistoryOdbcInstance **out,
                                             WriterHistoryOdbc *history, int isNew,
                                             const void *initParameter,
                                             const MIGRtpsKeyHash *keyHash, int countSamples);
/* Looks keyHash up in the cache, then in the instance table (cached when
 * out is given). Returns: OK, WRITERHISTORY_RETCODE_NO_INSTANCE or _ERROR. */
int WriterHistoryOdbcPlugin_instancePresent(WriterHistoryOdbcInstance **out,
                                            WriterHistoryOdbc *history,
                                            const MIGRtpsKeyHash *keyHash);

/* ------------------------------------------------------------------------
 * Disposed-instance cache and its iterator */

/* Key hashes of disposed instances (network order, 20 octets each); valid
 * (holds every disposed instance) exactly when count equals expected.
 * Embedded in the history. */
struct WriterHistoryOdbcDisposedInstanceCache {
    uint8_t (*keyHashes)[WRITERHISTORY_ODBC_KEY_HASH_ROW_SIZE]; /* owned heap array, or NULL */
    int32_t capacity;
    int32_t count;
    int32_t expected; /* -1: unknown */
};

/* Returns: 1; 0 when the array (capacity above 0) cannot be allocated. */
int WriterHistoryOdbcDisposedInstanceCache_initialize(WriterHistoryOdbcDisposedInstanceCache *cache,
                                                      int32_t capacity);
void WriterHistoryOdbcDisposedInstanceCache_finalize(WriterHistoryOdbcDisposedInstanceCache *cache);
int WriterHistoryOdbcDisposedInstanceCache_isInitialized(
    const WriterHistoryOdbcDisposedInstanceCache *cache);
int WriterHistoryOdbcDisposedInstanceCache_isValid(
    const WriterHistoryOdbcDisposedInstanceCache *cache);
void WriterHistoryOdbcDisposedInstanceCache_invalidate(
    WriterHistoryOdbcDisposedInstanceCache *cache);
void WriterHistoryOdbcDisposedInstanceCache_clear(WriterHistoryOdbcDisposedInstanceCache *cache,
                                                  int32_t expected);
/* Appends when there is room; counts it in expected when known. Returns: 1. */
int WriterHistoryOdbcDisposedInstanceCache_addKeyHash(WriterHistoryOdbcDisposedInstanceCache *cache,
                                                      const uint8_t *networkKeyHash);
/* Removes the first equal entry (the last moves into its place); lowers a
 * known expected whether or not one was found. Returns: 1. */
int WriterHistoryOdbcDisposedInstanceCache_removeKeyHash(
    WriterHistoryOdbcDisposedInstanceCache *cache, const uint8_t *networkKeyHash);

/* Returns: the history's disposed-instance cache. */
WriterHistoryOdbcDisposedInstanceCache *WriterHistoryOdbcPlugin_getDisposedInstanceCache(
    WriterHistoryOdbc *history);

/* Purges the instance of a key hash (host order) for the iterator.
 * Returns: 1, or 0 on failure. */
typedef int (*WriterHistoryOdbcPurgeInstanceFunction)(WriterHistoryOdbc *history,
                                                      const MIGRtpsKeyHash *keyHash);

/* An iteration over the disposed instances, on the caller's stack. */
struct WriterHistoryOdbcDisposeInstanceIterator {
    WriterHistoryOdbc *history;
    int32_t position; /* -1: rows of findDisposedInstancesStmt; else the next entry */
    uint8_t current[WRITERHISTORY_ODBC_KEY_HASH_ROW_SIZE]; /* last key hash yielded */
};

/* Starts on the array when the cache is valid, else on the query.
 * Returns: 1, or 0 ("find disposed instances"). */
int WriterHistoryOdbcPlugin_beginDisposedInstanceIteration(
    WriterHistoryOdbc *history, WriterHistoryOdbcDisposeInstanceIterator *iterator);
/* Yields the next key hash (network order) with *hasNext 1, or *hasNext 0.
 * Returns: 1, or 0 on a failed fetch (cursor closed). */
int WriterHistoryOdbcDisposeInstanceIterator_advance(
    WriterHistoryOdbcDisposeInstanceIterator *iterator, uint8_t *networkKeyHash, int *hasNext);
/* Copies the current key hash (network order). Returns: 1. */
int WriterHistoryOdbcDisposeInstanceIterator_getKeyHash(
    const WriterHistoryOdbcDisposeInstanceIterator *iterator, uint8_t *networkKeyHash);
/* Purges the current instance through the history's purge function (the
 * instance operations install it); over the array, steps back one so the
 * entry moved into the purged place is visited. Returns: 1, or 0
 * ("purge instance"; also when no purge function is installed). */
int WriterHistoryOdbcDisposeInstanceIterator_purgeInstance(
    WriterHistoryOdbcDisposeInstanceIterator *iterator);
/* Closes the cursor of a database iteration. Returns: 1, or 0. */
int WriterHistoryOdbcDisposeInstanceIterator_endIteration(
    WriterHistoryOdbcDisposeInstanceIterator *iterator);

/* ------------------------------------------------------------------------
 * Row conversion (record <-> staging rows of the history) */

/* Sample -> row for the insert. Returns: 1, or 0 for a data column longer
 * than its column ("... Increase database_sample_buffer_max_size value"). */
int WriterHistoryOdbcPlugin_copyToODBCSample(WriterHistoryOdbc *history,
                                             const WriterHistoryOdbcSample *sample);
/* Sample -> what the update sets. Returns: 1, or 0 (oversize protocol
 * parameters). */
int WriterHistoryOdbcPlugin_copyToODBCSampleForUpdate(WriterHistoryOdbc *history,
                                                      const WriterHistoryOdbcSample *sample);
/* Row -> sample (the BIGINT columns converted first). Every fetched length
 * is checked against its buffer. Returns: 1, or 0 (a length above its
 * buffer or not a valid indicator; a buffer the allocator refused). */
int WriterHistoryOdbcPlugin_copyFromODBCSample(WriterHistoryOdbc *history,
                                               WriterHistoryOdbcSample *sample);
/* Saves the updatable fields into the snapshot. Returns: 1. */
int WriterHistoryOdbcPlugin_storeChangeableSampleFields(WriterHistoryOdbc *history,
                                                        WriterHistoryOdbcSample *sample);
/* Instance -> row (with key data) for the insert and the update.
 * Returns: 1, or 0 for key data longer than its column. */
int WriterHistoryOdbcPlugin_copyToODBCInstance(WriterHistoryOdbc *history,
                                               const WriterHistoryOdbcInstance *instance);
int WriterHistoryOdbcPlugin_copyToODBCInstanceForUpdate(WriterHistoryOdbc *history,
                                                        const WriterHistoryOdbcInstance *instance);
/* Row -> instance. Returns: 1, or 0 for a length above its buffer. */
int WriterHistoryOdbcPlugin_copyFromODBCInstance(WriterHistoryOdbc *history,
                                                 WriterHistoryOdbcInstance *instance);

/* The 64-bit forms. */
int64_t WriterHistoryOdbc_snToBigint(const REDASequenceNumber &sn);
REDASequenceNumber WriterHistoryOdbc_bigintToSn(int64_t value);
int64_t WriterHistoryOdbc_timeToBigint(const JIXNtpTime &time);
JIXNtpTime WriterHistoryOdbc_bigintToTime(int64_t value);
int WriterHistoryOdbcPlugin_copySampleToBigints(WriterHistoryOdbc *history,
                                                const WriterHistoryOdbcSample *sample);
int WriterHistoryOdbcPlugin_copyBigintsToSample(WriterHistoryOdbc *history,
                                                WriterHistoryOdbcSample *sample);
int WriterHistoryOdbcPlugin_copyInstanceToBigints(WriterHistoryOdbc *history,
                                                  const WriterHistoryOdbcInstance *instance);
int WriterHistoryOdbcPlugin_copyBigintsToInstance(WriterHistoryOdbc *history,
                                                  WriterHistoryOdbcInstance *instance);
/* Sets the last available SN and last source timestamp from the WH row. */
int WriterHistoryOdbcPlugin_copyBigintsToWh(WriterHistoryOdbc *history);

/* Fetches the next row of statement. Returns: 1 with *found (0: no more
 * rows), or 0 after logging operation (the cursor is then closed). */
int WriterHistoryOdbcPlugin_fetch(WriterHistoryOdbc *history, SQLHSTMT statement, int *found,
                                  const char *context, const char *operation);
/* Closes the cursor of statement. Returns: 1, or 0 after logging operation. */
int WriterHistoryOdbcPlugin_closeCursor(WriterHistoryOdbc *history, SQLHSTMT statement,
                                        const char *context, const char *operation);

#endif
