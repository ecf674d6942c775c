/* COMMENDFragmentedSampleTable: partial samples in a list by sequence
 * number, each with a chain of 256-fragment bitmap nodes.
 *
 * Invariants:
 *  1. The list is ordered: head has the highest number, tail the lowest;
 *     next points to the next lower, previous to the next higher.
 *  2. sampleCount is the length of the list.
 *  3. A sample has ceil(fragmentCount / 256) nodes, the k-th of base 256 k
 *     and 256 bits; bits at or past fragmentCount are never set, because
 *     addFragments refuses any run past the sample's fragments.
 *  4. 0 < fragmentSize, 0 < sampleSize < 2^31, and a data buffer holds at
 *     least sampleSize octets (a fixed pool buffer at least as large), so
 *     every copy lies inside it; params likewise holds paramsLength.
 *  5. A set bit means every octet of that fragment (up to sampleSize) was
 *     copied in, so a sample whose bits are all set is whole; sampleSize
 *     and fragmentCount lie within the reader's limits, so a peer's
 *     announcement never makes the table allocate beyond them.
 *
 * Wire values (fragment numbers, counts, sizes) are checked here before they
 * reach a bitmap or a copy: the reader services pass them straight from the
 * DATA_FRAG submessage. */
#include "reliability/FragmentedSampleTable.h"

#include "reliability/CommendLog.h"

#include "platform/BranchHint.h"
#include "platform/Heap.h"
#include "platform/Invariant.h"

#include <cstdio>
#include <cstring>

struct COMMENDFragmentedBitmapNode {
    COMMENDFragmentedBitmapNode *next;     /* next 256 fragments, or NULL */
    COMMENDFragmentedBitmapNode *previous; /* previous node, or NULL */
    MIGRtpsBitmap bitmap;                  /* set = fragment received */
};

struct COMMENDFragmentedSampleInfo {
    COMMENDFragmentedSampleInfo *next;     /* next lower number, or NULL */
    COMMENDFragmentedSampleInfo *previous; /* next higher number, or NULL */
    REDASequenceNumber sn;                 /* the sample's number */
    int32_t fragmentSize;                  /* octets per fragment */
    int32_t fragmentCount;                 /* ceil(sampleSize / fragmentSize) */
    COMMENDFragmentedBitmapNode *bitmapNodes; /* owned (pool) chain */
    int32_t sampleSize;                    /* octets */
    char *data;                            /* owned (pool or heap) */
    int32_t paramsLength;                  /* octets in params */
    char *params;                          /* owned (pool or heap), or NULL */
    int32_t hasTimestamp;                  /* timestamp valid */
    JIXNtpTime timestamp;                  /* source time of fragment 1 */
};

namespace {

constexpr int FRAGMENTS_PER_NODE = 256;
constexpr int BUFFER_ALIGNMENT = 16;

void setReason(int *reason, int value)
{
    if (reason != nullptr) *reason = value;
}

REDASequenceNumber index(uint32_t i) { return REDASequenceNumber{0, i}; }

/* A sample whose sizes lie outside the reader's limits: counted, reason 3.
 * Returns: 0. */
JIX_COLD int refuseSample(COMMENDFragmentedSampleTableResourcePool *pool, int *reason)
{
    ++pool->refusedSampleCount;
    setReason(reason, COMMEND_FST_FAILURE_TOO_MANY);
    return 0;
}

/* Returns: count, or 2^31 - 1 when it is larger. */
int nodeCount(int64_t count) { return count > INT32_MAX ? INT32_MAX : static_cast<int>(count); }

REDAFastBufferPool *newPool(int size, int alignment, int initial, int maximal)
{
    REDAFastBufferPoolProperty property = {{initial, maximal, -1}, 0, 1, 0};
    return REDAFastBufferPool_new(size, alignment, &property);
}

/* Returns: the sample sn, or NULL (walk from head down). */
COMMENDFragmentedSampleInfo *find(const COMMENDFragmentedSampleTable *table,
                                  const REDASequenceNumber *sn)
{
    COMMENDFragmentedSampleInfo *s = table->head;
    while (s != nullptr && REDASequenceNumber_compare(&s->sn, sn) > 0) {
        s = s->next;
    }
    return s != nullptr && REDASequenceNumber_compare(&s->sn, sn) == 0 ? s
                                                                       : nullptr;
}

/* Returns: the clear bits of node k inside the sample's fragments. */
int missingInNode(const COMMENDFragmentedSampleInfo *s,
                  const COMMENDFragmentedBitmapNode *node, int k)
{
    int last = FRAGMENTS_PER_NODE - 1 + FRAGMENTS_PER_NODE * k;
    if (last > s->fragmentCount - 1) last = s->fragmentCount - 1;
    const REDASequenceNumber end = index(static_cast<uint32_t>(last));
    return MIGRtpsBitmap_getZeroCount(&node->bitmap, &end);
}

int isComplete(const COMMENDFragmentedSampleInfo *s)
{
    int k = 0;
    for (const COMMENDFragmentedBitmapNode *n = s->bitmapNodes; n != nullptr;
         n = n->next, ++k) {
        if (missingInNode(s, n, k) != 0) return 0;
    }
    return 1;
}

/* Writes the missing fragments of s's first incomplete node.
 * Returns: 1, or 0 when s is complete. */
int missingBitmap(const COMMENDFragmentedSampleInfo *s, MIGRtpsBitmap *out)
{
    int k = 0;
    for (const COMMENDFragmentedBitmapNode *n = s->bitmapNodes; n != nullptr;
         n = n->next, ++k) {
        const int zeros = missingInNode(s, n, k);
        if (zeros == 0) continue;
        MIGRtpsBitmap_copy(out, &n->bitmap, n->bitmap.numBits);
        REDASequenceNumber first;
        MIGRtpsBitmap_getFirstBit(out, &first, 0);
        MIGRtpsBitmap_shift(out, &first);
        MIGRtpsBitmap_truncateToZeroCount(out, &first, zeros);
        MIGRtpsBitmap_invert(out);
        return 1;
    }
    return 0;
}

void returnBitmapNodes(COMMENDFragmentedSampleTableResourcePool *pool,
                       COMMENDFragmentedSampleInfo *s)
{
    COMMENDFragmentedBitmapNode *n = s->bitmapNodes;
    while (n != nullptr) {
        COMMENDFragmentedBitmapNode *next = n->next;
        REDAFastBufferPool_returnBuffer(pool->bitmapNodePool, n);
        n = next;
    }
    s->bitmapNodes = nullptr;
}

void releaseParams(COMMENDFragmentedSampleTableResourcePool *pool,
                   COMMENDFragmentedSampleInfo *s)
{
    if (s->params == nullptr) return;
    if (pool->sampleParamsPool != nullptr) {
        REDAFastBufferPool_returnBuffer(pool->sampleParamsPool, s->params);
    } else {
        JIXOsapiHeap_freeBufferAligned(s->params);
    }
    s->params = nullptr;
    s->paramsLength = 0;
}

/* Gives back everything a sample record holds, and the record. */
void releaseSample(COMMENDFragmentedSampleTableResourcePool *pool,
                   COMMENDFragmentedSampleInfo *s)
{
    returnBitmapNodes(pool, s);
    if (s->data != nullptr) {
        if (pool->sampleDataPool != nullptr) {
            REDAFastBufferPool_returnBuffer(pool->sampleDataPool, s->data);
        } else {
            JIXOsapiHeap_freeBufferAligned(s->data);
        }
        s->data = nullptr;
    }
    releaseParams(pool, s);
    REDAFastBufferPool_returnBuffer(pool->sampleInfoNodePool, s);
}

void unlinkAndRelease(COMMENDFragmentedSampleTable *table,
                      COMMENDFragmentedSampleInfo *s)
{
    if (s->previous != nullptr) {
        s->previous->next = s->next;
    } else {
        table->head = s->next;
    }
    if (s->next != nullptr) {
        s->next->previous = s->previous;
    } else {
        table->tail = s->previous;
    }
    releaseSample(table->pool, s);
    --table->sampleCount;
    JIX_INVARIANT(table->sampleCount >= 0);
}

/* Takes a buffer for params and copies them in; what names the buffer in
 * the message of an empty pool.
 * Returns: 1; 0 (logged under context) with *reason. */
int copyParams(COMMENDFragmentedSampleTableResourcePool *pool,
               COMMENDFragmentedSampleInfo *s, const REDABuffer *params,
               int *reason, const char *context, const char *what)
{
    char *buffer = nullptr;
    if (pool->sampleParamsPool != nullptr) {
        if (params->length > pool->property.paramsBufferSize) {
            COMMENDLog_logContext(JIX_LOG_BIT_WARN,
                                  COMMEND_SUBMODULE_MASK_FRAGMENT_TABLE,
                                  context, &JIX_LOG_ANY_s,
                                  "inline qos longer than params buffer");
            setReason(reason, COMMEND_FST_FAILURE_TOO_MANY);
            return 0;
        }
        buffer = static_cast<char *>(
            REDAFastBufferPool_getBuffer(pool->sampleParamsPool));
        if (buffer == nullptr) {
            COMMENDLog_logContext(JIX_LOG_BIT_WARN,
                                  COMMEND_SUBMODULE_MASK_FRAGMENT_TABLE,
                                  context, &JIX_LOG_GET_FAILURE_s, what);
            setReason(reason, COMMEND_FST_FAILURE_FULL);
            return 0;
        }
    } else if (JIXOsapiHeap_allocateBufferAligned(&buffer, params->length,
                                                  BUFFER_ALIGNMENT) ==
               nullptr) {
        COMMENDLog_logContext(JIX_LOG_BIT_WARN,
                              COMMEND_SUBMODULE_MASK_FRAGMENT_TABLE, context,
                              &JIX_LOG_MALLOC_FAILURE_d,
                              static_cast<unsigned long>(params->length));
        setReason(reason, COMMEND_FST_FAILURE_NO_HEAP);
        return 0;
    }
    releaseParams(pool, s);
    /* An empty inline QoS may come without a pointer: nothing to copy. */
    if (params->length > 0) {
        std::memcpy(buffer, params->pointer, static_cast<size_t>(params->length));
    }
    s->params = buffer;
    s->paramsLength = params->length;
    return 1;
}

/* Whether a run of count fragments from firstFragment (1-based) with length
 * octets of data may be added to a sample of sampleSize octets in
 * fragmentCount fragments of fragmentSize. Fragment number 0 (an index
 * before the buffer), an empty run and a run past the sample are refused;
 * so is data that does not carry every octet of the fragments it would
 * mark (up to the sample's end), so a complete sample has every octet
 * written. A refused run is logged and counted. */
bool takesRun(COMMENDFragmentedSampleTableResourcePool *pool, int64_t sampleSize,
              int32_t fragmentSize, int64_t fragmentCount, uint32_t firstFragment, int32_t count,
              int32_t dataLength)
{
    const int64_t first = static_cast<int64_t>(firstFragment) - 1;
    const int64_t last = first + count - 1;
    const int64_t length = dataLength > 0 ? dataLength : 0;
    const int64_t end = first + (length + fragmentSize - 1) / fragmentSize;
    const int maxFragments = pool->property.maxFragmentsPerSample;
    const bool inSample = firstFragment != 0 && count > 0 && last < fragmentCount;
    int64_t covered = 0;
    if (inSample) {
        covered = (last + 1) * fragmentSize;
        if (covered > sampleSize) covered = sampleSize;
        covered -= first * fragmentSize;
    }
    if (JIX_LIKELY(inSample && length >= covered && (maxFragments == -1 || end <= maxFragments))) {
        return true;
    }
    ++pool->refusedFragmentCount;
    char text[128];
    std::snprintf(text, sizeof text,
                  "asserted invalid fragment number input, "
                  "lastFragmentNum = %lld >maxfrags = %lld\n",
                  static_cast<long long>(last), static_cast<long long>(end));
    COMMENDLog_exception(COMMEND_SUBMODULE_MASK_FRAGMENT_TABLE, &JIX_LOG_ANY_FAILURE_s, text);
    return false;
}

}  // namespace

/* ------------------------------------------------------------------------
 * Pool */

COMMENDFragmentedSampleTableResourcePool *
COMMENDFragmentedSampleTableResourcePool_new(
    const COMMENDFragmentedSampleTableResourcePoolProperty *property)
{
    COMMENDFragmentedSampleTableResourcePool *pool = nullptr;
    if (JIXOsapiHeap_allocateStructure(
            &pool, COMMENDFragmentedSampleTableResourcePool) == nullptr) {
        return nullptr; /* the heap logged the size */
    }
    pool->property = *property;
    const COMMENDFragmentedSampleTableResourcePoolProperty &p = pool->property;
    const char *failed = nullptr;
    pool->sampleInfoNodePool =
        newPool(sizeof(COMMENDFragmentedSampleInfo), 8, p.initialSamples,
                p.maxSamples);
    if (pool->sampleInfoNodePool == nullptr) failed = "sampleInfoNodePool";
    if (failed == nullptr) {
        int initial, maximal;
        if (p.maxFragmentsPerSample > 0) {
            /* Node counts past 2^31 - 1 stay there rather than wrap. */
            const int64_t n = p.maxFragmentsPerSample / FRAGMENTS_PER_NODE + 1;
            initial = nodeCount(n * p.initialSamples);
            maximal = p.maxSamples == -1 ? -1 : nodeCount(n * p.maxSamples);
        } else {
            initial = 3 * p.initialSamples;
            maximal = -1;
        }
        pool->bitmapNodePool = newPool(sizeof(COMMENDFragmentedBitmapNode), 8,
                                       initial, maximal);
        if (pool->bitmapNodePool == nullptr) failed = "bitmapNodePool";
    }
    if (failed == nullptr && p.sampleBufferSize != -1) {
        pool->sampleDataPool = newPool(p.sampleBufferSize, BUFFER_ALIGNMENT,
                                       p.initialSamples, p.maxSamples);
        if (pool->sampleDataPool == nullptr) failed = "sampleDataPool";
    }
    if (failed == nullptr && p.paramsBufferSize != -1) {
        pool->sampleParamsPool = newPool(p.paramsBufferSize, BUFFER_ALIGNMENT,
                                         p.initialSamples, p.maxSamples);
        if (pool->sampleParamsPool == nullptr) failed = "sampleParamsPool";
    }
    if (failed != nullptr) {
        COMMENDLog_exception(COMMEND_SUBMODULE_MASK_FRAGMENT_TABLE,
                             &JIX_LOG_CREATION_FAILURE_s, failed);
        COMMENDFragmentedSampleTableResourcePool_delete(pool);
        return nullptr;
    }
    return pool;
}

int COMMENDFragmentedSampleTableResourcePool_delete(
    COMMENDFragmentedSampleTableResourcePool *pool)
{
    if (pool == nullptr) return 1;
    if (pool->tableCount > 0) {
        COMMENDLog_exception(COMMEND_SUBMODULE_MASK_FRAGMENT_TABLE,
                             &JIX_LOG_DESTRUCTION_FAILURE_s,
                             "COMMENDFragmentedSampleTableResourcePool");
        return 0;
    }
    REDAFastBufferPool_delete(pool->bitmapNodePool);
    REDAFastBufferPool_delete(pool->sampleDataPool);
    REDAFastBufferPool_delete(pool->sampleParamsPool);
    REDAFastBufferPool_delete(pool->sampleInfoNodePool);
    JIXOsapiHeap_freeStructure(pool);
    return 1;
}

/* ------------------------------------------------------------------------
 * Table lifecycle */

COMMENDFragmentedSampleTable *COMMENDFragmentedSampleTable_new(
    COMMENDFragmentedSampleTableResourcePool *pool)
{
    COMMENDFragmentedSampleTable *table = nullptr;
    if (JIXOsapiHeap_allocateStructure(&table, COMMENDFragmentedSampleTable) ==
        nullptr) {
        return nullptr; /* the heap logged the size */
    }
    table->pool = pool;
    ++pool->tableCount;
    return table;
}

void COMMENDFragmentedSampleTable_delete(COMMENDFragmentedSampleTable *table)
{
    if (table == nullptr) return;
    /* Every sample, also one numbered with the highest possible number,
     * which removeSamplesBelow(MAX) would keep. */
    while (table->tail != nullptr) unlinkAndRelease(table, table->tail);
    --table->pool->tableCount;
    JIXOsapiHeap_freeStructure(table);
}

/* ------------------------------------------------------------------------
 * Operations */

int COMMENDFragmentedSampleTable_assertSample(
    COMMENDFragmentedSampleTable *table, const REDASequenceNumber *sn,
    uint32_t sampleSize, int32_t fragmentSize, const REDABuffer *params,
    int *reason)
{
    COMMENDFragmentedSampleTableResourcePool *pool = table->pool;
    const COMMENDFragmentedSampleTableResourcePoolProperty &p = pool->property;
    /* Sizes come from the wire, checked before anything is allocated for
     * them: a zero fragment size would divide by zero, a size of 2^31 or
     * more does not fit the record, and the reader's limits (its data
     * buffer, maxFragmentsPerSample, or the unlimited bounds) cap what one
     * announcement can make the table allocate. */
    const uint32_t sizeMax =
        pool->sampleDataPool != nullptr ? static_cast<uint32_t>(p.sampleBufferSize)
        : p.maxFragmentsPerSample != -1 ? 0x7FFFFFFFu
                                        : COMMEND_FST_UNLIMITED_SAMPLE_SIZE_MAX;
    if (JIX_UNLIKELY(fragmentSize <= 0 || sampleSize == 0 || sampleSize >= 0x80000000u ||
                     sampleSize > sizeMax)) {
        COMMENDLog_exception(COMMEND_SUBMODULE_MASK_FRAGMENT_TABLE,
                             &JIX_LOG_ANY_s, "invalid sample or fragment size");
        return refuseSample(pool, reason);
    }
    const int64_t fragmentCount =
        (static_cast<int64_t>(sampleSize) + fragmentSize - 1) / fragmentSize;
    const int64_t fragmentCountMax = p.maxFragmentsPerSample != -1
                                         ? p.maxFragmentsPerSample
                                         : COMMEND_FST_UNLIMITED_FRAGMENT_COUNT_MAX;
    if (JIX_UNLIKELY(fragmentCount > fragmentCountMax)) {
        COMMENDLog_exception(COMMEND_SUBMODULE_MASK_FRAGMENT_TABLE,
                             &JIX_LOG_ANY_s,
                             "max_fragments_per_sample exceeded");
        return refuseSample(pool, reason);
    }
    const int hasParams = params != nullptr && params->length > 0;
    COMMENDFragmentedSampleInfo *s = find(table, sn);
    if (s != nullptr) {
        if (s->fragmentSize != fragmentSize ||
            s->sampleSize != static_cast<int32_t>(sampleSize)) {
            COMMENDLog_warn(COMMEND_SUBMODULE_MASK_FRAGMENT_TABLE,
                            &JIX_LOG_ANY_s,
                            "fragments inconsistent with existing data");
            setReason(reason, COMMEND_FST_FAILURE_MISMATCH);
            return 0;
        }
        if (hasParams && s->params == nullptr &&
            !copyParams(pool, s, params, reason, __func__,
                        "newSampleInfoNode")) {
            return 0; /* an existing sample stays as it was */
        }
        return 1;
    }
    if (table->sampleCount >= p.maxFragmentedSamplesPerTable) {
        COMMENDLog_warn(COMMEND_SUBMODULE_MASK_FRAGMENT_TABLE, &JIX_LOG_ANY_s,
                        "maxFragmentedSamplesPerTable exceeded");
        setReason(reason, COMMEND_FST_FAILURE_FULL);
        return 0;
    }
    if (hasParams && pool->sampleParamsPool != nullptr &&
        params->length > p.paramsBufferSize) {
        COMMENDLog_warn(COMMEND_SUBMODULE_MASK_FRAGMENT_TABLE, &JIX_LOG_ANY_s,
                        "inline qos longer than params buffer");
        setReason(reason, COMMEND_FST_FAILURE_TOO_MANY);
        return 0;
    }

    s = static_cast<COMMENDFragmentedSampleInfo *>(
        REDAFastBufferPool_getBuffer(pool->sampleInfoNodePool));
    if (s == nullptr) {
        COMMENDLog_warn(COMMEND_SUBMODULE_MASK_FRAGMENT_TABLE,
                        &JIX_LOG_GET_FAILURE_s, "newSampleInfoNode");
        setReason(reason, COMMEND_FST_FAILURE_FULL);
        return 0;
    }
    std::memset(s, 0, sizeof(*s));
    s->sn = *sn;
    s->fragmentSize = fragmentSize;
    s->sampleSize = static_cast<int32_t>(sampleSize);
    if (pool->sampleDataPool != nullptr) {
        s->data = static_cast<char *>(
            REDAFastBufferPool_getBuffer(pool->sampleDataPool));
        if (s->data == nullptr) {
            COMMENDLog_warn(COMMEND_SUBMODULE_MASK_FRAGMENT_TABLE,
                            &JIX_LOG_GET_FAILURE_s, "newSampleInfoNode");
            setReason(reason, COMMEND_FST_FAILURE_FULL);
            releaseSample(pool, s);
            return 0;
        }
    } else if (JIXOsapiHeap_allocateBufferAligned(&s->data, sampleSize,
                                                  BUFFER_ALIGNMENT) == nullptr) {
        setReason(reason, COMMEND_FST_FAILURE_NO_HEAP); /* the heap logged */
        releaseSample(pool, s);
        return 0;
    }
    const int64_t nodes = (fragmentCount + FRAGMENTS_PER_NODE - 1) / FRAGMENTS_PER_NODE;
    COMMENDFragmentedBitmapNode *lastNode = nullptr;
    for (int64_t k = 0; k < nodes; ++k) {
        COMMENDFragmentedBitmapNode *node =
            static_cast<COMMENDFragmentedBitmapNode *>(
                REDAFastBufferPool_getBuffer(pool->bitmapNodePool));
        if (node == nullptr) {
            COMMENDLog_warn(COMMEND_SUBMODULE_MASK_FRAGMENT_TABLE,
                            &JIX_LOG_GET_FAILURE_s, "newBitmapNode");
            setReason(reason, COMMEND_FST_FAILURE_FULL);
            releaseSample(pool, s);
            return 0;
        }
        std::memset(node, 0, sizeof(*node));
        node->bitmap.base = index(static_cast<uint32_t>(FRAGMENTS_PER_NODE * k));
        node->bitmap.numBits = FRAGMENTS_PER_NODE;
        node->previous = lastNode;
        if (lastNode == nullptr) {
            s->bitmapNodes = node;
        } else {
            lastNode->next = node;
        }
        lastNode = node;
    }

    /* Link below every higher sample. */
    COMMENDFragmentedSampleInfo *higher = nullptr;
    COMMENDFragmentedSampleInfo *lower = table->head;
    while (lower != nullptr && REDASequenceNumber_compare(&lower->sn, sn) > 0) {
        higher = lower;
        lower = lower->next;
    }
    s->previous = higher;
    s->next = lower;
    if (higher != nullptr) higher->next = s; else table->head = s;
    if (lower != nullptr) lower->previous = s; else table->tail = s;
    ++table->sampleCount;
    s->fragmentCount = static_cast<int32_t>(fragmentCount);

    if (hasParams &&
        !copyParams(pool, s, params, reason, __func__, "newSampleInfoNode")) {
        unlinkAndRelease(table, s);
        return 0;
    }
    return 1;
}

int COMMENDFragmentedSampleTable_assertSampleParams(
    COMMENDFragmentedSampleTable *table, const REDASequenceNumber *sn,
    const REDABuffer *params, int *reason)
{
    COMMENDFragmentedSampleInfo *s = find(table, sn);
    if (s == nullptr) {
        COMMENDLog_warn(COMMEND_SUBMODULE_MASK_FRAGMENT_TABLE,
                        &JIX_LOG_ANY_FAILURE_s, "asserted sample");
        setReason(reason, COMMEND_FST_FAILURE_NO_SAMPLE);
        return 0;
    }
    if (params->length < 0 || (params->length > 0 && params->pointer == nullptr)) {
        setReason(reason, COMMEND_FST_FAILURE_TOO_MANY);
        return 0;
    }
    return copyParams(table->pool, s, params, reason, __func__, "params");
}

int COMMENDFragmentedSampleTable_checkFragments(COMMENDFragmentedSampleTable *table,
                                                uint32_t sampleSize, int32_t fragmentSize,
                                                uint32_t firstFragment, int32_t count,
                                                int32_t dataLength)
{
    /* Sizes assertSample refuses are left to it (and its count). */
    if (fragmentSize <= 0 || sampleSize == 0 || sampleSize >= 0x80000000u) return 1;
    const int64_t fragmentCount =
        (static_cast<int64_t>(sampleSize) + fragmentSize - 1) / fragmentSize;
    return takesRun(table->pool, sampleSize, fragmentSize, fragmentCount, firstFragment, count,
                    dataLength);
}

int COMMENDFragmentedSampleTable_addFragments(
    COMMENDFragmentedSampleTable *table, const REDASequenceNumber *sn,
    uint32_t firstFragment, int32_t count, const REDABuffer *data,
    const JIXNtpTime *timestamp)
{
    COMMENDFragmentedSampleInfo *s = find(table, sn);
    if (s == nullptr) {
        ++table->pool->refusedFragmentCount;
        COMMENDLog_exception(COMMEND_SUBMODULE_MASK_FRAGMENT_TABLE,
                             &JIX_LOG_ANY_FAILURE_s, "asserted");
        return 0;
    }
    if (!takesRun(table->pool, s->sampleSize, s->fragmentSize, s->fragmentCount, firstFragment,
                  count, data->length)) {
        return 0;
    }
    const int64_t first = static_cast<int64_t>(firstFragment) - 1;
    const int64_t last = first + count - 1;
    const int64_t length = data->length > 0 ? data->length : 0;
    if (firstFragment == 1 && timestamp != nullptr) {
        s->timestamp = *timestamp;
        s->hasTimestamp = 1;
    }
    const REDASequenceNumber from = index(static_cast<uint32_t>(first));
    const REDASequenceNumber to = index(static_cast<uint32_t>(last));
    for (COMMENDFragmentedBitmapNode *n = s->bitmapNodes;
         n != nullptr && n->bitmap.base.low <= static_cast<uint32_t>(last);
         n = n->next) {
        MIGRtpsBitmap_fill(&n->bitmap, &from, &to, 1);
    }
    const int64_t offset = first * s->fragmentSize;
    if (offset < s->sampleSize) {
        int64_t size = length;
        if (size > s->sampleSize - offset) size = s->sampleSize - offset;
        std::memcpy(s->data + offset, data->pointer, static_cast<size_t>(size));
    }
    return 1;
}

int COMMENDFragmentedSampleTable_getData(
    COMMENDFragmentedSampleTable *table, const REDASequenceNumber *sn,
    REDABuffer *data, int *hasParams, REDABuffer *params, int *hasTimestamp,
    JIXNtpTime *timestamp)
{
    COMMENDFragmentedSampleInfo *s = find(table, sn);
    if (s == nullptr || !isComplete(s)) return 0;
    data->length = s->sampleSize;
    data->pointer = s->data;
    if (s->params != nullptr && s->paramsLength > 0) {
        *hasParams = 1;
        params->length = s->paramsLength;
        params->pointer = s->params;
    } else {
        *hasParams = 0;
    }
    *hasTimestamp = s->hasTimestamp;
    *timestamp = s->timestamp;
    return 1;
}

int COMMENDFragmentedSampleTable_getParams(
    COMMENDFragmentedSampleTable *table, const REDASequenceNumber *sn,
    REDABuffer *params)
{
    COMMENDFragmentedSampleInfo *s = find(table, sn);
    if (s == nullptr || s->params == nullptr) return 0;
    params->length = s->paramsLength;
    params->pointer = s->params;
    return 1;
}

int COMMENDFragmentedSampleTable_getBitmap(
    COMMENDFragmentedSampleTable *table, const REDASequenceNumber *sn,
    MIGRtpsBitmap *missing)
{
    COMMENDFragmentedSampleInfo *s = table->tail;
    while (s != nullptr && REDASequenceNumber_compare(&s->sn, sn) < 0) {
        s = s->previous;
    }
    if (s == nullptr || REDASequenceNumber_compare(&s->sn, sn) != 0) return 0;
    return missingBitmap(s, missing);
}

int COMMENDFragmentedSampleTable_getFirstIncompleteSample(
    COMMENDFragmentedSampleTable *table, int *found, REDASequenceNumber *sn,
    MIGRtpsBitmap *missing)
{
    *found = 0;
    for (COMMENDFragmentedSampleInfo *s = table->tail; s != nullptr;
         s = s->previous) {
        if (missingBitmap(s, missing)) {
            *found = 1;
            *sn = s->sn;
            break;
        }
    }
    return 1;
}

int COMMENDFragmentedSampleTable_lookupLowestSn(
    COMMENDFragmentedSampleTable *table, REDASequenceNumber *sn)
{
    if (table->tail == nullptr) return 0;
    *sn = table->tail->sn;
    return 1;
}

int COMMENDFragmentedSampleTable_removeSample(
    COMMENDFragmentedSampleTable *table, const REDASequenceNumber *sn)
{
    COMMENDFragmentedSampleInfo *s = find(table, sn);
    if (s != nullptr) unlinkAndRelease(table, s);
    return 1;
}

int COMMENDFragmentedSampleTable_removeSamplesBelow(
    COMMENDFragmentedSampleTable *table, const REDASequenceNumber *sn)
{
    while (table->tail != nullptr &&
           REDASequenceNumber_compare(&table->tail->sn, sn) < 0) {
        unlinkAndRelease(table, table->tail);
    }
    return 1;
}

int COMMENDFragmentedSampleTable_removeSamplesWhere(COMMENDFragmentedSampleTable *table,
                                                    int (*isGone)(void *param,
                                                                  const REDASequenceNumber *sn),
                                                    void *param)
{
    int removed = 0;
    COMMENDFragmentedSampleInfo *s = table->tail;
    while (s != nullptr) {
        COMMENDFragmentedSampleInfo *higher = s->previous;
        if (isGone(param, &s->sn)) {
            unlinkAndRelease(table, s);
            ++removed;
        }
        s = higher;
    }
    return removed;
}
