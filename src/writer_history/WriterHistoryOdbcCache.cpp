/* The caches, records and row conversions of the database history.
 *
 * Invariants:
 * 1. A cache's count equals the records linked in its skip list; a record
 *    leaves the list only through WriterHistoryOdbcCache_removeNode, which
 *    releases it through on-remove.
 * 2. One insertion evicts at most one record: the first in cache order that
 *    can-remove accepts (never a record on loan, a sample of an instance on
 *    loan, or the end-of-coherent-set marker).
 * 3. The iteration position is always a linked node or the head: removing
 *    the node under the position moves it back to the predecessor, so a
 *    walk that removes the record it stands on still reaches the next one.
 * 4. Every length read back from a row is checked against the buffer it
 *    would be copied into before any copy: a fetched indicator above its
 *    buffer (a truncated fetch, or a stored value longer than the column,
 *    which some databases accept) fails the conversion.
 * 5. The disposed-instance cache is valid exactly when count == expected;
 *    an addition beyond capacity still counts in expected, so it turns the
 *    cache invalid and iterations go to the database. */
#include "writer_history/WriterHistoryOdbcCache.h"
#include "writer_history/WriterHistoryOdbcExpiry.h"
#include "writer_history/WriterHistoryOdbcStatement.h"

#include "writer_history/WriterHistoryOdbc.h"
#include "writer_history/WriterHistoryOdbcError.h"
#include "writer_history/WriterHistoryOdbcSample.h"

#include "platform/Heap.h"

#include <cstring>

namespace {

#define FAIL_LOG(CONTEXT, TEXT) \
    WriterHistoryOdbcLog_error((CONTEXT), &JIX_LOG_ANY_FAILURE_s, (TEXT))

int isZeroGuid(const MIGRtpsGuid &g)
{
    return g.hostId == 0 && g.appId == 0 && g.instanceId == 0 && g.objectId == 0;
}

void guidToRow(uint8_t *row, const MIGRtpsGuid &guid)
{
    MIGRtpsGuid network;
    MIGRtpsGuid_htoncopy(&network, &guid);
    std::memcpy(row, &network, 16);
}

void guidFromRow(MIGRtpsGuid *guid, const uint8_t *row)
{
    MIGRtpsGuid network;
    std::memcpy(&network, row, 16);
    MIGRtpsGuid_ntohcopy(guid, &network);
}

/* A GUID parameter: its octets and 16, or NULL when all zero. */
void optionalGuidToRow(uint8_t *row, SQLLEN *indicator, const MIGRtpsGuid &guid)
{
    if (isZeroGuid(guid)) {
        std::memset(row, 0, 16);
        *indicator = SQL_NULL_DATA;
        return;
    }
    guidToRow(row, guid);
    *indicator = 16;
}

/* A fetched GUID column: NULL gives *nullValue. Returns: 0 for an
 * indicator that is neither NULL nor 16. */
int optionalGuidFromRow(MIGRtpsGuid *guid, const uint8_t *row, SQLLEN indicator,
                        const MIGRtpsGuid &nullValue)
{
    if (indicator == SQL_NULL_DATA) {
        *guid = nullValue;
        return 1;
    }
    if (indicator != 16) return 0;
    guidFromRow(guid, row);
    return 1;
}

void keyHashToRow(uint8_t *row, const MIGRtpsKeyHash &key)
{
    MIGRtpsKeyHash network;
    MIGRtpsKeyHash_htoncopy(&network, &key);
    std::memcpy(row, network.value, 16);
    std::memcpy(row + 16, &network.length, 4);
}

void keyHashFromRow(MIGRtpsKeyHash *key, const uint8_t *row)
{
    MIGRtpsKeyHash network;
    std::memcpy(network.value, row, 16);
    std::memcpy(&network.length, row + 16, 4);
    MIGRtpsKeyHash_ntohcopy(key, &network);
}

/* A fetched variable-length column: NULL, or 0..limit octets. */
int fetchedLengthFits(SQLLEN indicator, uint32_t limit)
{
    if (indicator == SQL_NULL_DATA) return 1;
    return indicator >= 0 && static_cast<uint64_t>(indicator) <= limit;
}

const SQLLEN NULL_INDICATOR = SQL_NULL_DATA;

int execute(WriterHistoryOdbc *h, SQLHSTMT statement, const char *context, const char *operation)
{
    return WriterHistoryOdbcStatement_execute(h, statement, 1, context, operation);
}

}  // namespace

/* ------------------------------------------------------------------------
 * Cache */

int WriterHistoryOdbcCache_new(WriterHistoryOdbcCache *cache, REDASkiplist_compareFunction compare,
                               WriterHistoryOdbcCache_CanRemoveFunction canRemove,
                               WriterHistoryOdbcCache_OnRemoveFunction onRemove, void *userData,
                               int32_t maximum)
{
    std::memset(cache, 0, sizeof *cache);
    if (!REDASkiplist_newDefaultAllocator(&cache->description, 31, 10)) {
        FAIL_LOG(__func__, "create cache skiplist");
        return 0;
    }
    cache->descriptionCreated = 1;
    cache->list = REDASkiplist_new(&cache->description, compare, nullptr, 0, 0);
    if (cache->list == nullptr) {
        REDASkiplist_deleteDefaultAllocator(&cache->description);
        cache->descriptionCreated = 0;
        FAIL_LOG(__func__, "create cache skiplist");
        return 0;
    }
    cache->position = cache->list->head;
    cache->canRemove = canRemove;
    cache->onRemove = onRemove;
    cache->userData = userData;
    cache->maximum = maximum;
    return 1;
}

int WriterHistoryOdbcCache_delete(WriterHistoryOdbcCache *cache)
{
    if (cache->list != nullptr) REDASkiplist_delete(cache->list);
    if (cache->descriptionCreated) REDASkiplist_deleteDefaultAllocator(&cache->description);
    std::memset(cache, 0, sizeof *cache);
    return 1;
}

int WriterHistoryOdbcCache_addNode(WriterHistoryOdbcCache *cache, void *record)
{
    static const char *const context = "WriterHistoryOdbcCache_addNode";
    /* A duplicate is refused before anything is evicted for it. */
    if (REDASkiplist_findNodeEA(cache->list, record) != nullptr) {
        FAIL_LOG(context, "node already in cache");
        return 0;
    }
    if (cache->count == cache->maximum) {
        REDASkiplistNode *node = REDASkiplist_getFirstNode(cache->list);
        while (node != nullptr && !cache->canRemove(node->userData))
            node = REDASkiplistNode_getNext(node);
        if (node == nullptr) {
            FAIL_LOG(context, "cache full");
            return 0;
        }
        if (!WriterHistoryOdbcCache_removeNode(cache, node->userData)) {
            FAIL_LOG(context, "remove node from cache");
            FAIL_LOG(context, "cache full");
            return 0;
        }
    }
    int existed = 0;
    if (REDASkiplist_assertNodeEA(cache->list, &existed, record, 0, 0) == nullptr) {
        FAIL_LOG(context, "REDASkiplist_assertNodeEA");
        return 0;
    }
    ++cache->count;
    return 1;
}

int WriterHistoryOdbcCache_hasRoom(const WriterHistoryOdbcCache *cache)
{
    if (cache->count != cache->maximum) return 1;
    for (REDASkiplistNode *node = REDASkiplist_getFirstNode(cache->list); node != nullptr;
         node = REDASkiplistNode_getNext(node))
        if (cache->canRemove(node->userData)) return 1;
    return 0;
}

int WriterHistoryOdbcCache_removeNode(WriterHistoryOdbcCache *cache, void *record)
{
    static const char *const context = "WriterHistoryOdbcCache_removeNode";
    REDASkiplistNode *node = REDASkiplist_removeNodeEA(cache->list, record);
    if (node == nullptr) {
        FAIL_LOG(context, "REDASkiplist_removeNodeEA");
        return 0;
    }
    if (cache->position == node)
        cache->position = node->backward != nullptr ? node->backward : cache->list->head;
    void *userData = node->userData;
    REDASkiplist_deleteNode(cache->list, node);
    /* The record is out of the list either way: the count follows the list
     * (a failed release is the caller's to report). */
    --cache->count;
    if (!cache->onRemove(userData, cache->userData)) {
        FAIL_LOG(context, "on remove callback function");
        return 0;
    }
    return 1;
}

int WriterHistoryOdbcCache_findNode(void **record, WriterHistoryOdbcCache *cache, const void *key)
{
    REDASkiplistNode *node = REDASkiplist_findNodeEA(cache->list, key);
    *record = node != nullptr ? node->userData : nullptr;
    return node != nullptr;
}

int WriterHistoryOdbcCache_resetIteration(WriterHistoryOdbcCache *cache)
{
    cache->position = cache->list->head;
    return 1;
}

int WriterHistoryOdbcCache_getNextNode(void **record, WriterHistoryOdbcCache *cache)
{
    REDASkiplistNode *next = REDASkiplistNode_getNext(cache->position);
    if (next == nullptr) {
        *record = nullptr;
        return 0;
    }
    cache->position = next;
    *record = next->userData;
    return 1;
}

/* ------------------------------------------------------------------------
 * Order and eviction */

int WriterHistoryOdbcPlugin_compareInstance(const void *left, const void *right)
{
    const auto *l = static_cast<const MIGRtpsKeyHash *>(left);
    const auto *r = static_cast<const MIGRtpsKeyHash *>(right);
    if (l->length != r->length) return l->length < r->length ? -1 : 1;
    const uint32_t n = l->length < 16 ? l->length : 16;
    const int c = std::memcmp(l->value, r->value, n);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int WriterHistoryOdbcPlugin_compareSample(const void *left, const void *right)
{
    return REDASequenceNumber_compare(static_cast<const REDASequenceNumber *>(left),
                                      static_cast<const REDASequenceNumber *>(right));
}

int WriterHistoryOdbcPlugin_instanceCanRemoveFromCache(const void *record)
{
    const auto *i = static_cast<const WriterHistoryOdbcInstance *>(record);
    return i->loanCount == 0 && i->samplesOnLoan == 0;
}

int WriterHistoryOdbcPlugin_sampleCanRemoveFromCache(const void *record)
{
    const auto *s = static_cast<const WriterHistoryOdbcSample *>(record);
    if (s->loanCount != 0) return 0;
    /* The last set's marker stays at hand for the next end; one kept past that end goes as
     * a sample does once its row says it is acknowledged (the row stays), and any other (read
     * back from its row) as a sample does. */
    if (s->kind != WRITERHISTORY_ODBC_KIND_COHERENT_SET_END) return 1;
    if (s->markerHold == WRITERHISTORY_ODBC_MARKER_LAST) return 0;
    return s->markerHold != WRITERHISTORY_ODBC_MARKER_HELD ||
           s->sampleState >= WRITERHISTORY_ODBC_SAMPLE_STATE_KEEP_IF_POSSIBLE;
}

int WriterHistoryOdbcPlugin_sampleCacheOnRemove(void *record, void *history)
{
    auto *s = static_cast<WriterHistoryOdbcSample *>(record);
    auto *h = static_cast<WriterHistoryOdbc *>(history);
    if (h->listener.finalizeSample != nullptr && h->listener.finalizeSample(&h->listener, s) != 0) {
        FAIL_LOG("WriterHistoryOdbcPlugin_sampleCacheOnRemove", "finalize sample");
        return 0;
    }
    WriterHistoryOdbcInstance *instance = s->instance;
    if (s->markerHold == WRITERHISTORY_ODBC_MARKER_HELD && h->heldMarkers > 0) --h->heldMarkers;
    WriterHistoryOdbcPlugin_freeSample(h, s);
    if (instance != nullptr && instance->samplesInCache > 0) --instance->samplesInCache;
    return 1;
}

void WriterHistoryOdbcPlugin_holdLastMarker(WriterHistoryOdbc *h, WriterHistoryOdbcSample *s)
{
    s->markerHold = WRITERHISTORY_ODBC_MARKER_LAST;
    /* One record held for good would leave no place for anything else: every add and every
     * read-back would find the cache full. */
    if (h->sampleCache.maximum == 1) {
        h->sampleCache.maximum = 2;
        WriterHistoryOdbcLog_warn("WriterHistoryOdbcPlugin_holdLastMarker", &JIX_LOG_ANY_s,
                                  "sample cache of 1 raised to 2 for the end of a coherent set");
    }
}

int WriterHistoryOdbcPlugin_instanceCacheOnRemove(void *record, void *history)
{
    static const char *const context = "WriterHistoryOdbcPlugin_instanceCacheOnRemove";
    auto *instance = static_cast<WriterHistoryOdbcInstance *>(record);
    auto *h = static_cast<WriterHistoryOdbc *>(history);
    if (instance->samplesInCache > 0) {
        if (!WriterHistoryOdbcCache_resetIteration(&h->sampleCache)) {
            FAIL_LOG(context, "reset sample cache iteration");
            return 0;
        }
        void *sample = nullptr;
        while (instance->samplesInCache > 0 &&
               WriterHistoryOdbcCache_getNextNode(&sample, &h->sampleCache)) {
            if (static_cast<WriterHistoryOdbcSample *>(sample)->instance != instance) continue;
            if (!WriterHistoryOdbcCache_removeNode(&h->sampleCache, sample)) {
                FAIL_LOG(context, "remove instance from cache");
                return 0;
            }
        }
        if (instance->samplesInCache > 0) {
            FAIL_LOG(context, "remove samples from cache");
            return 0;
        }
    }
    /* A failed write-back is reported, but the record, already out of the
     * cache, is still released: nothing could reach it again. */
    int written = 1;
    if (h->property.deadlinePeriod.sec == 0x7FFFFFFF && h->property.keepAcknowledgedSamples &&
        instance->sampleCount > 0 && h->updateInstanceAutoStmt != nullptr) {
        if (!WriterHistoryOdbcPlugin_copyToODBCInstance(h, instance)) {
            FAIL_LOG(context, "copy instance");
            written = 0;
        } else if (!execute(h, h->updateInstanceAutoStmt, context, "update instance")) {
            written = 0;
        }
    }
    while (REDAInlineListNode *node = REDAInlineList_getFirst(&instance->sampleInfoList))
        REDAInlineList_removeNodeEA(&instance->sampleInfoList, node);
    if (h->listener.finalizeInstance != nullptr &&
        h->listener.finalizeInstance(&h->listener, instance) != 0) {
        FAIL_LOG(context, "finalize instance");
        return 0;
    }
    if (instance->stateNode.inlineList != nullptr)
        REDAInlineList_removeNodeEA(instance->stateNode.inlineList, &instance->stateNode);
    if (instance->emptyNode.inlineList != nullptr)
        REDAInlineList_removeNodeEA(instance->emptyNode.inlineList, &instance->emptyNode);
    if (!WriterHistoryOdbcPlugin_freeInstance(h, instance)) {
        FAIL_LOG(context, "free instance");
        return 0;
    }
    return written;
}

/* ------------------------------------------------------------------------
 * Records */

int WriterHistoryOdbcPlugin_allocateSample(WriterHistoryOdbcSample **out, WriterHistoryOdbc *h,
                                           int withData, const void *data, int32_t kind,
                                           int withProtocolParameters)
{
    static const char *const context = "WriterHistoryOdbcPlugin_allocateSample";
    *out = nullptr;
    auto *s = static_cast<WriterHistoryOdbcSample *>(REDAFastBufferPool_getBuffer(h->samplePool));
    if (s == nullptr) {
        FAIL_LOG(context, "get sample buffer");
        return 0;
    }
    std::memset(s, 0, sizeof *s);
    s->instanceKeyHash.length = 16;
    s->serializedData = static_cast<WriterHistoryOdbcDataElement *>(
        REDAFastBufferPool_getBuffer(h->serializedDataPool));
    if (s->serializedData == nullptr) {
        FAIL_LOG(context, "get sample serializedData buffer");
        goto fail;
    }
    std::memset(
        s->serializedData, 0,
        sizeof(WriterHistoryOdbcDataElement) *
            static_cast<size_t>(h->userDataColumns.count > 0 ? h->userDataColumns.count : 1));
    for (int i = 0; i < h->userDataColumns.count; ++i) {
        WriterHistoryOdbcDataElement &e = s->serializedData[i];
        e.encapsulationId = h->userDataColumns.entries[i].encapsulationId;
        if (!withData) continue;
        uint32_t length = 0;
        if (kind == WRITERHISTORY_ODBC_KIND_WRITE)
            length = h->serializedMaxSizes[i];
        else if (kind == WRITERHISTORY_ODBC_KIND_DISPOSE ||
                 kind == WRITERHISTORY_ODBC_KIND_DISPOSE_UNREGISTER)
            length = h->keyMaxSizes[i];
        if (length == 0 && data == nullptr) continue;
        e.buffer.length = static_cast<int32_t>(length);
        e.buffer.pointer = nullptr;
        if (!h->listener.getBuffer(h->allocator, &e.buffer, e.encapsulationId,
                                   const_cast<void *>(data))) {
            e.buffer.pointer = nullptr;
            e.buffer.length = 0;
            WriterHistoryOdbcLog_error(context, &JIX_LOG_GET_FAILURE_s, "allocator.getBuffer");
            goto fail;
        }
        if (e.buffer.pointer == nullptr) {
            e.buffer.length = 0;
            FAIL_LOG(context, "get sample serializedData serializedData buffer");
            goto fail;
        }
    }
    if (withProtocolParameters) {
        s->protocolParameters =
            static_cast<uint8_t *>(REDAFastBufferPool_getBuffer(h->protocolParameterPool));
        if (s->protocolParameters == nullptr) {
            FAIL_LOG(context, "get sample protocolParameters buffer");
            goto fail;
        }
        s->protocolParametersLength = static_cast<int32_t>(h->protocolParametersMaxLength);
    }
    s->old.protocolParameters =
        static_cast<uint8_t *>(REDAFastBufferPool_getBuffer(h->protocolParameterPool));
    if (s->old.protocolParameters == nullptr) {
        FAIL_LOG(context, "get sample oldProtocolParameters buffer");
        goto fail;
    }
    *out = s;
    return 1;
fail:
    WriterHistoryOdbcPlugin_freeSample(h, s);
    return 0;
}

void WriterHistoryOdbcPlugin_fillLentSample(WriterHistoryOdbc *h, WriterHistoryOdbcSample *s)
{
    WriterHistorySessionSample &l = s->lent;
    l.sn = s->sn;
    l.sessionIndex = 0;
    l.sessionIndexCopy = 0;
    l.kind = s->kind;
    l.sampleValue = s->priority;
    l.virtualSn = s->virtualSn;
    l.coherentSetStartSn = s->setFirstSn;
    l.keyHash = s->instanceKeyHash;
    l.sourceTimestamp = s->sourceTimestamp;
    l.keepStartTime = s->writerTimestamp;
    l.directedReaderGuid = s->writerIdentity;
    l.serializedData = s->serializedData;
    l.inlineQos.pointer = reinterpret_cast<char *>(s->protocolParameters);
    l.inlineQos.length = s->protocolParameters != nullptr ? s->protocolParametersLength : 0;
    l.inlineQosPool = h->protocolParameterPool;
}

int WriterHistoryOdbcPlugin_freeSample(WriterHistoryOdbc *h, WriterHistoryOdbcSample *s)
{
    if (s->serializedData != nullptr) {
        for (int i = 0; i < h->userDataColumns.count; ++i) {
            WriterHistoryOdbcDataElement &e = s->serializedData[i];
            if (e.buffer.pointer != nullptr)
                h->listener.returnBuffer(h->allocator, &e.buffer, e.encapsulationId);
            e.buffer.pointer = nullptr;
            e.buffer.length = 0;
        }
        REDAFastBufferPool_returnBuffer(h->serializedDataPool, s->serializedData);
    }
    if (s->protocolParameters != nullptr)
        REDAFastBufferPool_returnBuffer(h->protocolParameterPool, s->protocolParameters);
    if (s->old.protocolParameters != nullptr)
        REDAFastBufferPool_returnBuffer(h->protocolParameterPool, s->old.protocolParameters);
    std::memset(s, 0, sizeof *s);
    REDAFastBufferPool_returnBuffer(h->samplePool, s);
    return 1;
}

int WriterHistoryOdbcPlugin_allocateInstance(WriterHistoryOdbcInstance **out, WriterHistoryOdbc *h)
{
    static const char *const context = "WriterHistoryOdbcPlugin_allocateInstance";
    *out = nullptr;
    auto *instance =
        static_cast<WriterHistoryOdbcInstance *>(REDAFastBufferPool_getBuffer(h->instancePool));
    if (instance == nullptr) {
        FAIL_LOG(context, "get buffer for instance");
        return 0;
    }
    std::memset(instance, 0, sizeof *instance);
    instance->keyHash.length = 16;
    const int columns = h->keyDataColumns.count;
    if (columns <= 1) {
        instance->keyData = &instance->embeddedKeyData;
    } else {
        instance->keyData =
            static_cast<REDABuffer *>(REDAFastBufferPool_getBuffer(h->keyDataArrayPool));
        if (instance->keyData == nullptr) {
            FAIL_LOG(context, "get buffer for key data");
            goto fail;
        }
        std::memset(instance->keyData, 0, sizeof(REDABuffer) * static_cast<size_t>(columns));
    }
    for (int i = 0; i < columns; ++i) {
        REDAFastBufferPool *pool = h->keyDataPools != nullptr ? h->keyDataPools[i] : nullptr;
        if (pool == nullptr) continue;
        instance->keyData[i].pointer = static_cast<char *>(REDAFastBufferPool_getBuffer(pool));
        if (instance->keyData[i].pointer == nullptr) {
            FAIL_LOG(context, "get buffer for key data");
            goto fail;
        }
        instance->keyData[i].length = static_cast<int32_t>(h->keyMaxSizes[i]);
    }
    *out = instance;
    return 1;
fail:
    WriterHistoryOdbcPlugin_freeInstance(h, instance);
    return 0;
}

int WriterHistoryOdbcPlugin_freeInstance(WriterHistoryOdbc *h, WriterHistoryOdbcInstance *instance)
{
    if (instance->keyData != nullptr) {
        for (int i = 0; i < h->keyDataColumns.count; ++i) {
            REDABuffer &b = instance->keyData[i];
            if (b.pointer != nullptr && h->keyDataPools != nullptr && h->keyDataPools[i] != nullptr)
                REDAFastBufferPool_returnBuffer(h->keyDataPools[i], b.pointer);
            b.pointer = nullptr;
            b.length = 0;
        }
        if (instance->keyData != &instance->embeddedKeyData)
            REDAFastBufferPool_returnBuffer(h->keyDataArrayPool, instance->keyData);
    }
    std::memset(instance, 0, sizeof *instance);
    REDAFastBufferPool_returnBuffer(h->instancePool, instance);
    return 1;
}

int WriterHistoryOdbcPlugin_sampleCacheAdd(
    WriterHistoryOdbcSample **out, WriterHistoryOdbc *h, int isNew, int32_t sampleFlags,
    const void *sampleData, WriterHistoryOdbcInstance *instance, int32_t kind,
    const REDASequenceNumber *sn, const JIXNtpTime *sourceTimestamp,
    const JIXNtpTime *writerTimestamp, const MIGRtpsGuid *writerIdentity,
    const VEXA_WriterHistory_SampleIdentity *originalWriterIdentity,
    const VEXA_WriterHistory_SampleIdentity *relatedSampleIdentity, int notCached,
    int32_t sampleValue, int32_t sampleParameter, void *writeParameters)
{
    static const char *const context = "WriterHistoryOdbcPlugin_sampleCacheAdd";
    *out = nullptr;
    const int wantData =
        isNew && (sampleData != nullptr || kind == WRITERHISTORY_ODBC_KIND_DISPOSE ||
                  kind == WRITERHISTORY_ODBC_KIND_DISPOSE_UNREGISTER);
    const int wantProtocol = !isNew && h->protocolParametersLength != SQL_NULL_DATA;
    WriterHistoryOdbcSample *s = nullptr;
    if (!WriterHistoryOdbcPlugin_allocateSample(&s, h, wantData, sampleData, kind, wantProtocol)) {
        FAIL_LOG(context, "allocate sample");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    int result = WRITERHISTORY_RETCODE_ERROR;
    if (isNew) {
        s->kind = kind;
        s->sn = *sn;
        s->priority = sampleValue;
        s->statusInfoFlags = sampleParameter;
        if (writerIdentity != nullptr) s->writerIdentity = *writerIdentity;
        if (instance != nullptr) s->instanceKeyHash = instance->keyHash;
        s->writerTimestamp = *writerTimestamp;
        s->sourceTimestamp = *sourceTimestamp;
        if (kind == WRITERHISTORY_ODBC_KIND_COHERENT_SET_END || !h->coherentSetOpen)
            s->setFirstSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
        else if (REDASequenceNumber_isUnknown(h->coherentSetFirstSn))
            s->setFirstSn = *sn;
        else
            s->setFirstSn = h->coherentSetFirstSn;
        if (originalWriterIdentity != nullptr) {
            s->virtualGuid = originalWriterIdentity->guid;
            s->virtualSn = originalWriterIdentity->sn;
        } else {
            s->virtualGuid = h->writerGuid;
            s->virtualSn = *sn;
        }
        if (writeParameters != nullptr) {
            const auto *octets = static_cast<const uint8_t *>(writeParameters);
            std::memcpy(&s->relatedReaderGuid, octets, 16);
            std::memcpy(&s->sourceGuid, octets + 16, 16);
            std::memcpy(&s->relatedSourceGuid, octets + 32, 16);
        }
    } else {
        if (!WriterHistoryOdbcPlugin_copyFromODBCSample(h, s)) {
            FAIL_LOG(context, "copy sample");
            goto fail;
        }
        s->stored = 1;
    }
    s->notCached = notCached;
    for (int i = 0; i < h->userDataColumns.count; ++i)
        s->serializedData[i].encapsulationId = h->userDataColumns.entries[i].encapsulationId;
    if (s->kind != WRITERHISTORY_ODBC_KIND_DISPOSE &&
        s->kind != WRITERHISTORY_ODBC_KIND_DISPOSE_UNREGISTER) {
        if (h->listener.initializeSample != nullptr) {
            MIGRtpsGuid related[3] = {s->relatedReaderGuid, s->sourceGuid, s->relatedSourceGuid};
            const int rc = h->listener.initializeSample(
                &h->listener, s, nullptr, isNew, sampleFlags, originalWriterIdentity,
                relatedSampleIdentity, s->statusInfoFlags, related, sampleData);
            if (rc != 0) {
                result = rc;
                goto fail;
            }
        }
        WriterHistoryOdbcPlugin_storeChangeableSampleFields(h, s);
    }
    /* the cache orders by the lent SN, which leads the record */
    WriterHistoryOdbcPlugin_fillLentSample(h, s);
    if (!notCached && !WriterHistoryOdbcCache_addNode(&h->sampleCache, s)) {
        FAIL_LOG(context, "add node to cache");
        goto fail;
    }
    *out = s;
    return WRITERHISTORY_RETCODE_OK;
fail:
    WriterHistoryOdbcPlugin_freeSample(h, s);
    return result;
}

/* ------------------------------------------------------------------------
 * Disposed-instance cache */

int WriterHistoryOdbcDisposedInstanceCache_initialize(WriterHistoryOdbcDisposedInstanceCache *cache,
                                                      int32_t capacity)
{
    std::memset(cache, 0, sizeof *cache);
    cache->expected = -1;
    cache->capacity = capacity > 0 ? capacity : 0;
    if (cache->capacity == 0) return 1;
    if (JIXOsapiHeap_allocateArray(&cache->keyHashes, cache->capacity,
                                   uint8_t[WRITERHISTORY_ODBC_KEY_HASH_ROW_SIZE]) == nullptr) {
        cache->capacity = 0;
        return 0;
    }
    return 1;
}

void WriterHistoryOdbcDisposedInstanceCache_finalize(WriterHistoryOdbcDisposedInstanceCache *cache)
{
    if (cache->keyHashes != nullptr) JIXOsapiHeap_freeArray(cache->keyHashes);
    std::memset(cache, 0, sizeof *cache);
    cache->expected = -1;
}

int WriterHistoryOdbcDisposedInstanceCache_isInitialized(
    const WriterHistoryOdbcDisposedInstanceCache *cache)
{
    return cache->keyHashes != nullptr;
}

int WriterHistoryOdbcDisposedInstanceCache_isValid(
    const WriterHistoryOdbcDisposedInstanceCache *cache)
{
    return cache->count == cache->expected;
}

void WriterHistoryOdbcDisposedInstanceCache_invalidate(
    WriterHistoryOdbcDisposedInstanceCache *cache)
{
    cache->expected = -1;
}

void WriterHistoryOdbcDisposedInstanceCache_clear(WriterHistoryOdbcDisposedInstanceCache *cache,
                                                  int32_t expected)
{
    cache->count = 0;
    cache->expected = expected;
}

int WriterHistoryOdbcDisposedInstanceCache_addKeyHash(WriterHistoryOdbcDisposedInstanceCache *cache,
                                                      const uint8_t *networkKeyHash)
{
    if (cache->count < cache->capacity) {
        std::memcpy(cache->keyHashes[cache->count], networkKeyHash,
                    WRITERHISTORY_ODBC_KEY_HASH_ROW_SIZE);
        ++cache->count;
    }
    if (cache->expected != -1) ++cache->expected;
    return 1;
}

int WriterHistoryOdbcDisposedInstanceCache_removeKeyHash(
    WriterHistoryOdbcDisposedInstanceCache *cache, const uint8_t *networkKeyHash)
{
    for (int32_t i = 0; i < cache->count; ++i) {
        if (std::memcmp(cache->keyHashes[i], networkKeyHash,
                        WRITERHISTORY_ODBC_KEY_HASH_ROW_SIZE) != 0)
            continue;
        --cache->count;
        if (i != cache->count)
            std::memcpy(cache->keyHashes[i], cache->keyHashes[cache->count],
                        WRITERHISTORY_ODBC_KEY_HASH_ROW_SIZE);
        break;
    }
    if (cache->expected != -1) --cache->expected;
    return 1;
}

WriterHistoryOdbcDisposedInstanceCache *WriterHistoryOdbcPlugin_getDisposedInstanceCache(
    WriterHistoryOdbc *history)
{
    return &history->disposedInstanceCache;
}

int WriterHistoryOdbcPlugin_beginDisposedInstanceIteration(
    WriterHistoryOdbc *h, WriterHistoryOdbcDisposeInstanceIterator *iterator)
{
    std::memset(iterator, 0, sizeof *iterator);
    iterator->history = h;
    if (WriterHistoryOdbcDisposedInstanceCache_isValid(&h->disposedInstanceCache)) {
        iterator->position = 0;
        return 1;
    }
    iterator->position = -1;
    if (!execute(h, h->findDisposedInstancesStmt,
                 "WriterHistoryOdbcPlugin_beginDisposedInstanceIteration",
                 "find disposed instances"))
        return 0;
    return 1;
}

int WriterHistoryOdbcDisposeInstanceIterator_advance(
    WriterHistoryOdbcDisposeInstanceIterator *iterator, uint8_t *networkKeyHash, int *hasNext)
{
    static const char *const context = "WriterHistoryOdbcDisposeInstanceIterator_advance";
    WriterHistoryOdbc *h = iterator->history;
    *hasNext = 0;
    if (iterator->position == -1) {
        int found = 0;
        if (!WriterHistoryOdbcPlugin_fetch(h, h->findDisposedInstancesStmt, &found, context,
                                           "fetch next disposed instance"))
            return 0;
        if (!found) return 1;
        if (h->instanceKeyHashColumnLength != WRITERHISTORY_ODBC_KEY_HASH_ROW_SIZE) {
            FAIL_LOG(context, "fetch next disposed instance");
            WriterHistoryOdbcPlugin_closeCursor(h, h->findDisposedInstancesStmt, context,
                                                "close cursor");
            return 0;
        }
        std::memcpy(iterator->current, h->currentInstance.keyHash,
                    WRITERHISTORY_ODBC_KEY_HASH_ROW_SIZE);
    } else {
        const WriterHistoryOdbcDisposedInstanceCache &cache = h->disposedInstanceCache;
        if (iterator->position >= cache.count) return 1;
        ++iterator->position;
        std::memcpy(iterator->current, cache.keyHashes[iterator->position - 1],
                    WRITERHISTORY_ODBC_KEY_HASH_ROW_SIZE);
    }
    *hasNext = 1;
    if (networkKeyHash != nullptr)
        std::memcpy(networkKeyHash, iterator->current, WRITERHISTORY_ODBC_KEY_HASH_ROW_SIZE);
    return 1;
}

int WriterHistoryOdbcDisposeInstanceIterator_getKeyHash(
    const WriterHistoryOdbcDisposeInstanceIterator *iterator, uint8_t *networkKeyHash)
{
    std::memcpy(networkKeyHash, iterator->current, WRITERHISTORY_ODBC_KEY_HASH_ROW_SIZE);
    return 1;
}

int WriterHistoryOdbcDisposeInstanceIterator_purgeInstance(
    WriterHistoryOdbcDisposeInstanceIterator *iterator)
{
    WriterHistoryOdbc *h = iterator->history;
    MIGRtpsKeyHash key;
    keyHashFromRow(&key, iterator->current);
    if (h->purgeInstance == nullptr || !h->purgeInstance(h, &key)) {
        FAIL_LOG("WriterHistoryOdbcDisposeInstanceIterator_purgeInstance", "purge instance");
        return 0;
    }
    /* The purge took the entry out of the array; the former last entry now
     * sits where it was and is visited next. */
    if (iterator->position > 0) --iterator->position;
    return 1;
}

int WriterHistoryOdbcDisposeInstanceIterator_endIteration(
    WriterHistoryOdbcDisposeInstanceIterator *iterator)
{
    if (iterator->position != -1) return 1;
    WriterHistoryOdbc *h = iterator->history;
    return WriterHistoryOdbcPlugin_closeCursor(
        h, h->findDisposedInstancesStmt, "WriterHistoryOdbcDisposeInstanceIterator_endIteration",
        "close disposed-instance cursor");
}

/* ------------------------------------------------------------------------
 * Statements */

int WriterHistoryOdbcPlugin_fetch(WriterHistoryOdbc *h, SQLHSTMT statement, int *found,
                                  const char *context, const char *operation)
{
    *found = 0;
    const SQLRETURN rc = h->connection->driver.SQLFetch(statement);
    if (!WriterHistoryOdbcPlugin_handleODBCError(nullptr, rc, WRITERHISTORY_ODBC_HANDLE_STMT,
                                                 statement, h->connection, 1, 1, context,
                                                 operation)) {
        h->connection->driver.SQLFreeStmt(statement, SQL_CLOSE);
        return 0;
    }
    *found = rc != SQL_NO_DATA;
    return 1;
}

int WriterHistoryOdbcPlugin_closeCursor(WriterHistoryOdbc *h, SQLHSTMT statement,
                                        const char *context, const char *operation)
{
    return WriterHistoryOdbcPlugin_handleODBCError(
        nullptr, h->connection->driver.SQLFreeStmt(statement, SQL_CLOSE),
        WRITERHISTORY_ODBC_HANDLE_STMT, statement, h->connection, 0, 1, context, operation);
}

/* ------------------------------------------------------------------------
 * 64-bit forms */

int64_t WriterHistoryOdbc_snToBigint(const REDASequenceNumber &sn)
{
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<int64_t>(sn.high)) << 32) |
                                sn.low);
}

REDASequenceNumber WriterHistoryOdbc_bigintToSn(int64_t value)
{
    const uint64_t bits = static_cast<uint64_t>(value);
    return {static_cast<int32_t>(static_cast<uint32_t>(bits >> 32)),
            static_cast<uint32_t>(bits & 0xFFFFFFFFu)};
}

int64_t WriterHistoryOdbc_timeToBigint(const JIXNtpTime &time)
{
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<int64_t>(time.sec)) << 32) |
                                time.frac);
}

JIXNtpTime WriterHistoryOdbc_bigintToTime(int64_t value)
{
    const uint64_t bits = static_cast<uint64_t>(value);
    JIXNtpTime time;
    time.sec = static_cast<int32_t>(static_cast<uint32_t>(bits >> 32));
    time.frac = static_cast<uint32_t>(bits & 0xFFFFFFFFu);
    return time;
}

int WriterHistoryOdbcPlugin_copySampleToBigints(WriterHistoryOdbc *h,
                                                const WriterHistoryOdbcSample *s)
{
    h->snParam = WriterHistoryOdbc_snToBigint(s->sn);
    h->setFirstSnParam = WriterHistoryOdbc_snToBigint(s->setFirstSn);
    h->virtualSnParam = WriterHistoryOdbc_snToBigint(s->virtualSn);
    h->sourceTimestampParam = WriterHistoryOdbc_timeToBigint(s->sourceTimestamp);
    h->writerTimestampParam = WriterHistoryOdbc_timeToBigint(s->writerTimestamp);
    h->deadlineParam = WriterHistoryOdbc_timeToBigint(s->deadline);
    return 1;
}

int WriterHistoryOdbcPlugin_copyBigintsToSample(WriterHistoryOdbc *h, WriterHistoryOdbcSample *s)
{
    s->sn = WriterHistoryOdbc_bigintToSn(h->snColumn);
    s->setFirstSn = WriterHistoryOdbc_bigintToSn(h->setFirstSnColumn);
    s->virtualSn = WriterHistoryOdbc_bigintToSn(h->virtualSnColumn);
    s->sourceTimestamp = WriterHistoryOdbc_bigintToTime(h->sourceTimestampColumn);
    s->writerTimestamp = WriterHistoryOdbc_bigintToTime(h->writerTimestampColumn);
    s->deadline = WriterHistoryOdbc_bigintToTime(h->deadlineColumn);
    return 1;
}

int WriterHistoryOdbcPlugin_copyInstanceToBigints(WriterHistoryOdbc *h,
                                                  const WriterHistoryOdbcInstance *instance)
{
    h->nextDeadlineParam = WriterHistoryOdbc_timeToBigint(instance->nextDeadline);
    h->dispose = WriterHistoryOdbc_timeToBigint(instance->disposeTime);
    h->alive = WriterHistoryOdbc_timeToBigint(instance->aliveTime);
    return 1;
}

int WriterHistoryOdbcPlugin_copyBigintsToInstance(WriterHistoryOdbc *h,
                                                  WriterHistoryOdbcInstance *instance)
{
    instance->nextDeadline = WriterHistoryOdbc_bigintToTime(h->nextDeadlineColumn);
    instance->disposeTime = WriterHistoryOdbc_bigintToTime(h->dispose);
    instance->aliveTime = WriterHistoryOdbc_bigintToTime(h->alive);
    return 1;
}

int WriterHistoryOdbcPlugin_copyBigintsToWh(WriterHistoryOdbc *h)
{
    h->lastAvailableSn = WriterHistoryOdbc_bigintToSn(h->lastAvailableSnParam);
    h->lastSourceTimestamp = WriterHistoryOdbc_bigintToTime(h->lastSourceTimestampParam);
    return 1;
}

/* ------------------------------------------------------------------------
 * Row conversion of a sample */

namespace {

/* The protocol parameters into the staging row. Returns: 0 when too long. */
int protocolParametersToRow(WriterHistoryOdbc *h, const WriterHistoryOdbcSample *s,
                            const char *context)
{
    WriterHistoryOdbcStagingSample &row = h->currentSample;
    if (s->protocolParameters == nullptr || s->protocolParametersLength <= 0) {
        h->protocolParametersLength = NULL_INDICATOR;
        return 1;
    }
    if (static_cast<uint32_t>(s->protocolParametersLength) > h->protocolParametersMaxLength ||
        row.protocolParameters == nullptr) {
        FAIL_LOG(context, "protocol parameters longer than their column");
        return 0;
    }
    std::memcpy(row.protocolParameters, s->protocolParameters,
                static_cast<size_t>(s->protocolParametersLength));
    h->protocolParametersLength = s->protocolParametersLength;
    return 1;
}

void stateFieldsToRow(WriterHistoryOdbc *h, const WriterHistoryOdbcSample *s)
{
    WriterHistoryOdbcStagingSample &row = h->currentSample;
    row.flags = static_cast<int8_t>(s->flags);
    row.signatureOffset = s->signatureOffset;
    row.bitmap = s->signatureBitmap;
    row.filterStatusStatus = static_cast<int32_t>(s->lent.filterStatus.status);
    row.filterStatusState = static_cast<int32_t>(s->lent.filterStatus.state);
    row.sampleState = s->sampleState;
    row.isAppack = s->isAppack;
    row.isDurack = s->isDurack;
}

}  // namespace

int WriterHistoryOdbcPlugin_copyToODBCSample(WriterHistoryOdbc *h, const WriterHistoryOdbcSample *s)
{
    static const char *const context = "WriterHistoryOdbcPlugin_copyToODBCSample";
    WriterHistoryOdbcStagingSample &row = h->currentSample;
    keyHashToRow(row.keyHash, s->instanceKeyHash);
    h->instanceKeyHashParamLength = WRITERHISTORY_ODBC_KEY_HASH_ROW_SIZE;
    row.priority = s->priority;
    row.statusInfoFlags = s->statusInfoFlags;
    guidToRow(row.virtualGuid, s->virtualGuid);
    h->virtualGuidParamLength = 16;
    optionalGuidToRow(row.sourceGuid, &h->sourceGuidParamLength, s->sourceGuid);
    optionalGuidToRow(row.relatedSourceGuid, &h->relatedSourceGuidParamLength,
                      s->relatedSourceGuid);
    optionalGuidToRow(row.relatedReaderGuid, &h->relatedReaderGuidParamLength,
                      s->relatedReaderGuid);
    for (int i = 0; i < h->userDataColumns.count; ++i) {
        const uint32_t size = h->userDataColumns.entries[i].maxSize;
        if (size == 0) continue;
        const WriterHistoryOdbcDataElement &e = s->serializedData[i];
        if (e.buffer.pointer == nullptr || e.buffer.length <= 0) {
            h->userDataLengths[i] = NULL_INDICATOR;
            continue;
        }
        if (static_cast<uint32_t>(e.buffer.length) > size || row.userData[i] == nullptr) {
            WriterHistoryOdbcLog_error(context, &JIX_LOG_ANY_s,
                                       "sample cannot be stored in database. Increase "
                                       "database_sample_buffer_max_size value");
            return 0;
        }
        std::memcpy(row.userData[i], e.buffer.pointer, static_cast<size_t>(e.buffer.length));
        h->userDataLengths[i] = e.buffer.length;
    }
    if (!protocolParametersToRow(h, s, context)) return 0;
    row.kind = s->kind;
    stateFieldsToRow(h, s);
    WriterHistoryOdbcPlugin_copySampleToBigints(h, s);
    return WriterHistoryOdbcPlugin_rebindInsertSampleStatement(h);
}

int WriterHistoryOdbcPlugin_copyToODBCSampleForUpdate(WriterHistoryOdbc *h,
                                                      const WriterHistoryOdbcSample *s)
{
    if (!protocolParametersToRow(h, s, "WriterHistoryOdbcPlugin_copyToODBCSampleForUpdate"))
        return 0;
    stateFieldsToRow(h, s);
    WriterHistoryOdbcPlugin_copySampleToBigints(h, s);
    return WriterHistoryOdbcPlugin_rebindUpdateSampleStatement(h);
}

int WriterHistoryOdbcPlugin_copyFromODBCSample(WriterHistoryOdbc *h, WriterHistoryOdbcSample *s)
{
    static const char *const context = "WriterHistoryOdbcPlugin_copyFromODBCSample";
    const WriterHistoryOdbcStagingSample &row = h->currentSample;
    /* Every length first: nothing is copied from a row that does not fit. */
    if (!h->keyless && h->instanceKeyHashColumnLength != WRITERHISTORY_ODBC_KEY_HASH_ROW_SIZE) {
        FAIL_LOG(context, "fetched instance_key_hash length");
        return 0;
    }
    if (!fetchedLengthFits(h->protocolParametersLength, h->protocolParametersMaxLength) ||
        (h->protocolParametersLength > 0 && s->protocolParameters == nullptr)) {
        FAIL_LOG(context, "fetched protocol_parameters length");
        return 0;
    }
    for (int i = 0; i < h->userDataColumns.count; ++i) {
        const uint32_t size = h->userDataColumns.entries[i].maxSize;
        if (size != 0 && !fetchedLengthFits(h->userDataLengths[i], size)) {
            FAIL_LOG(context, "fetched user_data length");
            return 0;
        }
    }
    WriterHistoryOdbcPlugin_copyBigintsToSample(h, s);
    if (h->keyless) {
        std::memset(&s->instanceKeyHash, 0, sizeof s->instanceKeyHash);
        s->instanceKeyHash.length = 16;
    } else {
        keyHashFromRow(&s->instanceKeyHash, row.keyHash);
    }
    s->flags = static_cast<uint8_t>(row.flags);
    s->priority = row.priority;
    s->statusInfoFlags = row.statusInfoFlags;
    const MIGRtpsGuid zero = {0, 0, 0, 0};
    if (!optionalGuidFromRow(&s->virtualGuid, row.virtualGuid, h->virtualGuidColumnLength,
                             h->writerGuid) ||
        !optionalGuidFromRow(&s->sourceGuid, row.sourceGuid, h->sourceGuidColumnLength, zero) ||
        !optionalGuidFromRow(&s->relatedSourceGuid, row.relatedSourceGuid,
                             h->relatedSourceGuidColumnLength, zero) ||
        !optionalGuidFromRow(&s->relatedReaderGuid, row.relatedReaderGuid,
                             h->relatedReaderGuidColumnLength, zero)) {
        FAIL_LOG(context, "fetched GUID length");
        return 0;
    }
    for (int i = 0; i < h->userDataColumns.count; ++i) {
        WriterHistoryOdbcDataElement &e = s->serializedData[i];
        e.encapsulationId = h->userDataColumns.entries[i].encapsulationId;
        if (e.buffer.pointer != nullptr)
            h->listener.returnBuffer(h->allocator, &e.buffer, e.encapsulationId);
        e.buffer.pointer = nullptr;
        e.buffer.length = 0;
        if (h->userDataColumns.entries[i].maxSize == 0) continue;
        const SQLLEN length = h->userDataLengths[i];
        if (length == SQL_NULL_DATA) continue;
        e.buffer.length = static_cast<int32_t>(length);
        if (!h->listener.getBuffer(h->allocator, &e.buffer, e.encapsulationId, nullptr) ||
            e.buffer.pointer == nullptr || e.buffer.length < static_cast<int32_t>(length)) {
            if (e.buffer.pointer != nullptr)
                h->listener.returnBuffer(h->allocator, &e.buffer, e.encapsulationId);
            e.buffer.pointer = nullptr;
            e.buffer.length = 0;
            WriterHistoryOdbcLog_error(context, &JIX_LOG_GET_FAILURE_s, "allocator.getBuffer");
            return 0;
        }
        std::memcpy(e.buffer.pointer, row.userData[i], static_cast<size_t>(length));
        e.buffer.length = static_cast<int32_t>(length);
    }
    if (h->protocolParametersLength == SQL_NULL_DATA) {
        s->protocolParametersLength = 0;
    } else {
        if (h->protocolParametersLength > 0)
            std::memcpy(s->protocolParameters, row.protocolParameters,
                        static_cast<size_t>(h->protocolParametersLength));
        s->protocolParametersLength = static_cast<int32_t>(h->protocolParametersLength);
    }
    s->signatureOffset = row.signatureOffset;
    s->signatureBitmap = row.bitmap;
    s->kind = row.kind;
    s->lent.filterStatus.status = static_cast<uint32_t>(row.filterStatusStatus);
    s->lent.filterStatus.state = static_cast<uint32_t>(row.filterStatusState);
    s->sampleState = row.sampleState;
    s->isAppack = row.isAppack;
    s->isDurack = row.isDurack;
    return 1;
}

int WriterHistoryOdbcPlugin_storeChangeableSampleFields(WriterHistoryOdbc *h,
                                                        WriterHistoryOdbcSample *s)
{
    s->old.filterStatus.status = s->lent.filterStatus.status;
    s->old.filterStatus.state = s->lent.filterStatus.state;
    s->old.flags = s->flags;
    s->old.signatureOffset = s->signatureOffset;
    s->old.signatureBitmap = s->signatureBitmap;
    s->old.protocolParametersLength = 0;
    if (s->protocolParameters != nullptr && s->protocolParametersLength > 0 &&
        s->old.protocolParameters != nullptr &&
        static_cast<uint32_t>(s->protocolParametersLength) <= h->protocolParametersMaxLength) {
        std::memcpy(s->old.protocolParameters, s->protocolParameters,
                    static_cast<size_t>(s->protocolParametersLength));
        s->old.protocolParametersLength = s->protocolParametersLength;
    }
    return 1;
}

/* ------------------------------------------------------------------------
 * Row conversion of an instance */

int WriterHistoryOdbcPlugin_copyToODBCInstanceForUpdate(WriterHistoryOdbc *h,
                                                        const WriterHistoryOdbcInstance *instance)
{
    WriterHistoryOdbcStagingInstance &row = h->currentInstance;
    row.registered = instance->registered;
    row.disposed = static_cast<uint8_t>(instance->disposed != 0);
    keyHashToRow(row.keyHash, instance->keyHash);
    h->instanceKeyHashParamLength = WRITERHISTORY_ODBC_KEY_HASH_ROW_SIZE;
    return WriterHistoryOdbcPlugin_copyInstanceToBigints(h, instance);
}

int WriterHistoryOdbcPlugin_copyToODBCInstance(WriterHistoryOdbc *h,
                                               const WriterHistoryOdbcInstance *instance)
{
    WriterHistoryOdbcPlugin_copyToODBCInstanceForUpdate(h, instance);
    WriterHistoryOdbcStagingInstance &row = h->currentInstance;
    for (int i = 0; i < h->keyDataColumns.count; ++i) {
        const uint32_t size = h->keyDataColumns.entries[i].maxSize;
        if (size == 0) continue;
        const REDABuffer &b = instance->keyData[i];
        if (b.pointer == nullptr || b.length <= 0) {
            h->keyDataLengths[i] = NULL_INDICATOR;
            continue;
        }
        if (static_cast<uint32_t>(b.length) > size || row.keyData[i] == nullptr) {
            FAIL_LOG("WriterHistoryOdbcPlugin_copyToODBCInstance",
                     "key data longer than its column");
            return 0;
        }
        std::memcpy(row.keyData[i], b.pointer, static_cast<size_t>(b.length));
        h->keyDataLengths[i] = b.length;
    }
    return WriterHistoryOdbcPlugin_rebindInsertInstanceStatement(h);
}

int WriterHistoryOdbcPlugin_copyFromODBCInstance(WriterHistoryOdbc *h,
                                                 WriterHistoryOdbcInstance *instance)
{
    static const char *const context = "WriterHistoryOdbcPlugin_copyFromODBCInstance";
    const WriterHistoryOdbcStagingInstance &row = h->currentInstance;
    if (h->instanceKeyHashColumnLength != WRITERHISTORY_ODBC_KEY_HASH_ROW_SIZE) {
        FAIL_LOG(context, "fetched instance_key_hash length");
        return 0;
    }
    for (int i = 0; i < h->keyDataColumns.count; ++i) {
        const uint32_t size = h->keyDataColumns.entries[i].maxSize;
        if (size == 0) continue;
        const uint32_t room = h->keyMaxSizes[i] < size ? h->keyMaxSizes[i] : size;
        if (!fetchedLengthFits(h->keyDataLengths[i], room)) {
            FAIL_LOG(context, "fetched key_data length");
            return 0;
        }
    }
    WriterHistoryOdbcPlugin_copyBigintsToInstance(h, instance);
    instance->registered = row.registered;
    instance->disposed = row.disposed;
    instance->sampleCount = static_cast<int32_t>(row.sampleCount);
    instance->stored = 1;
    keyHashFromRow(&instance->keyHash, row.keyHash);
    for (int i = 0; i < h->keyDataColumns.count; ++i) {
        if (h->keyDataColumns.entries[i].maxSize == 0) continue;
        REDABuffer &b = instance->keyData[i];
        REDAFastBufferPool *pool = h->keyDataPools != nullptr ? h->keyDataPools[i] : nullptr;
        const SQLLEN length = h->keyDataLengths[i];
        if (length == SQL_NULL_DATA || length == 0) {
            if (b.pointer != nullptr && pool != nullptr)
                REDAFastBufferPool_returnBuffer(pool, b.pointer);
            b.pointer = nullptr;
            b.length = 0;
            continue;
        }
        if (b.pointer == nullptr) {
            if (pool != nullptr)
                b.pointer = static_cast<char *>(REDAFastBufferPool_getBuffer(pool));
            if (b.pointer == nullptr) {
                FAIL_LOG(context, "get buffer for key data");
                return 0;
            }
        }
        std::memcpy(b.pointer, row.keyData[i], static_cast<size_t>(length));
        b.length = static_cast<int32_t>(length);
    }
    return 1;
}
