/* PRESTypePluginDefault, writer side: the per-encapsulation serialization
 * buffer pools, the per-encapsulation integer properties, the CDR pool
 * threshold and the key-hash stream.
 *
 * Design notes:
 * 1. Every buffer getBuffer hands out follows a 4-octet int32 header in its
 *    own block: -1 for a pool buffer, else the heap block's size (usable
 *    length + 4), so returnBuffer knows where the buffer goes and what it
 *    gives back to the dynamic-memory count.
 * 2. Thresholds are stored with the 4-octet encapsulation header added, so
 *    the serialized size of a sample (which counts that header) compares
 *    with them directly.
 * 3. Sizes are computed in 64 bits: a batch, buffer or heap block above
 *    2^31 - 1 octets fails the creation or the get, and is never cut to an
 *    undersized buffer. */
#include "presentation/TypePluginDefault.h"

#include "presentation/TypePluginImpl.h"

#include "cdr/md5.h"
#include "datastruct/String.h"
#include "platform/Heap.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

/* Octets of the header before each buffer of getBuffer. */
constexpr int32_t kBufferHeaderSize = 4;
/* The header of a pool buffer. */
constexpr int32_t kPoolBufferHeader = -1;
/* The largest encoded serialized size kept. */
constexpr uint32_t kEncodedSizeMax = 0x7FFFFBFF;
/* The encapsulation header counted in thresholds. */
constexpr int64_t kEncapsulationHeaderSize = 4;

const char *const kUnlimitedWords[] = {"LENGTH_UNLIMITED", "DDS_LENGTH_UNLIMITED"};

/* Returns: 1 when text is an unlimited word (any case). */
int isUnlimited(const char *text)
{
    for (const char *word : kUnlimitedWords) {
        if (REDAString_iCompare(text, word) == 0) return 1;
    }
    return 0;
}

/* Reads a number (decimal, 0x hex, 0 octal) at the start of text.
 * Returns: 1 with *value when digits were read; 0 when none were. A value
 * outside 32 bits reads as INT32_MAX or INT32_MIN. */
int readNumber(const char *text, int64_t *value)
{
    char *end = nullptr;
    errno = 0;
    const long long n = std::strtoll(text, &end, 0);
    if (end == text) return 0;
    if (n > INT32_MAX) {
        *value = INT32_MAX;
    } else if (n < INT32_MIN) {
        *value = INT32_MIN;
    } else {
        *value = n;
    }
    return 1;
}

/* Reads a pair list into values. Returns: the failure's message, or NULL. */
const char *readPairs(char *text, int32_t *values, int32_t count, const uint16_t *ids)
{
    static const char kSeparators[] = " (),";
    char *save = nullptr;
    for (char *token = REDAString_strToken(text, kSeparators, &save); token != nullptr;
         token = REDAString_strToken(nullptr, kSeparators, &save)) {
        uint16_t id = 0;
        if (!PRESTypePlugin_tokenToEncapsulationIdI(&id, token)) return "invalid encapsulation id";
        const char *valueText = REDAString_strToken(nullptr, kSeparators, &save);
        int64_t value = -1;
        if (valueText == nullptr ||
            (!isUnlimited(valueText) && (!readNumber(valueText, &value) || value < -1))) {
            return "invalid encapsulation property value";
        }
        for (int32_t i = 0; i < count; ++i) {
            if (ids[i] == id) values[i] = static_cast<int32_t>(value);
        }
    }
    return nullptr;
}

/* The encapsulations of info: its list, or id 1 alone. */
int32_t encapsulationCountOf(const PRESTypePluginEndpointInfo *info)
{
    return info->encapsulationCount > 0 ? info->encapsulationCount : 1;
}

uint16_t encapsulationIdOf(const PRESTypePluginEndpointInfo *info, int32_t i)
{
    return info->encapsulationCount > 0 ? info->encapsulations[i].id
                                        : JIX_CDR_ENCAPSULATION_ID_CDR_LE;
}

/* Raises size to what the participant's security transformation makes of
 * it, when the participant data has the function. */
uint32_t encodedSize(const PRESTypePluginDefaultParticipantData *participantData, uint32_t size)
{
    if (participantData == nullptr || participantData->getEncodedSerializedSampleSizeFnc == nullptr) {
        return size;
    }
    const uint32_t rounded = size > 0xFFFFFFFCu ? 0xFFFFFFFCu : ((size + 3u) & ~3u);
    const uint32_t encoded =
        participantData->getEncodedSerializedSampleSizeFnc(participantData->participant, rounded);
    const uint32_t larger = encoded > size ? encoded : size;
    return larger > kEncodedSizeMax ? kEncodedSizeMax : larger;
}

/* Returns: the index of id among the writer's encapsulations, or -1. */
int32_t findEncapsulation(const PRESTypePluginDefaultEndpointDataPools *pools, uint16_t id)
{
    for (int32_t i = 0; i < pools->encapsulationCount; ++i) {
        if (pools->encapsulationIds[i] == id) return i;
    }
    return -1;
}

/* Reads a per-encapsulation property of the writer, logging a malformed
 * value under the property's name. */
int readWriterProperty(int32_t *values, const char *name, const PRESTypePluginEndpointInfo *info,
                       const PRESTypePluginDefaultEndpointDataPools *pools)
{
    if (PRESTypePlugin_getEncapsulationPropertyValueAsInt(values, nullptr, name, &info->properties,
                                                          pools->encapsulationCount,
                                                          pools->encapsulationIds)) {
        return 1;
    }
    PRESTypePluginLog_error(&PRES_TYPEPLUGIN_LOG_PARSE_PROPERTY_s, name);
    return 0;
}

/* Allocates count entries of one per-encapsulation array. */
template <typename T>
int allocateArray(T **array, int32_t count)
{
    if (JIXOsapiHeap_allocateArray(array, count, T) != nullptr) return 1;
    PRESTypePluginLog_outOfHeapArray(count, T);
    return 0;
}

/* Allocates count entries of each per-encapsulation array. */
int allocateArrays(PRESTypePluginDefaultEndpointDataPools *pools, int32_t count)
{
    if (JIXOsapiHeap_allocateArray(&pools->encapsulationIds, count, uint16_t) == nullptr) {
        PRESTypePluginLog_error(&JIX_LOG_ANY_FAILURE_s, "allocate encapsulations array");
        return 0;
    }
    pools->encapsulationCount = count;
    return allocateArray(&pools->writerPools, count) &&
           allocateArray(&pools->poolThresholds, count) &&
           allocateArray(&pools->dynamicMemoryMaxBytes, count) &&
           allocateArray(&pools->dynamicMemoryInUse, count) &&
           allocateArray(&pools->batchBufferSizes, count);
}

/* The pool counts of a writer (step by step as documented at
 * createWriterPool). Returns: 1, or 0 (logged) on an inconsistent count. */
int poolCounts(int32_t *initialOut, int32_t *maximalOut, const PRESTypePluginEndpointInfo *info,
               const PRESTypePluginDefaultParticipantData *participantData, int odbc)
{
    int32_t initial;
    int32_t maximal;
    if (info->batchEnabled) {
        /* One batch more than the counts, which stay at 2^31 - 1 at most. */
        auto oneMore = [](int32_t count) {
            return count > 0 && count < INT32_MAX ? count + 1 : count;
        };
        initial = oneMore(info->initialBatches);
        maximal = oneMore(info->maxBatches);
    } else {
        initial = info->initialSamples;
        maximal = info->maxSamples == 0 ? -1 : info->maxSamples;
    }
    if (odbc) {
        int32_t cache = participantData->odbcSampleCacheInitSize;
        if (PRESTypePluginAttributeListHelper_getPropertyValueAsInt(
                &cache, &info->properties, PRES_TYPEPLUGIN_PROPERTY_ODBC_SAMPLE_CACHE_INIT_SIZE) !=
                -1 &&
            cache < 0) {
            cache = 0;
        }
        initial = cache < INT32_MAX ? cache + 1 : cache;
        maximal = -1;
    }
    PRESTypePluginAttributeListHelper_getPropertyValueAsInt(
        &initial, &info->properties, PRES_TYPEPLUGIN_PROPERTY_POOL_INITIAL_BUFFERS);
    const int maxGiven = PRESTypePluginAttributeListHelper_getPropertyValueAsInt(
                             &maximal, &info->properties,
                             PRES_TYPEPLUGIN_PROPERTY_POOL_MAX_BUFFERS) != -1;
    if (initial <= 0) {
        PRESTypePluginLog_error(&PRES_TYPEPLUGIN_LOG_INCONSISTENT_VALUE_s,
                                PRES_TYPEPLUGIN_PROPERTY_POOL_INITIAL_BUFFERS);
        return 0;
    }
    if (maxGiven && maximal < initial) {
        PRESTypePluginLog_error(&JIX_LOG_INVALID_s,
                                "inconsistent writer fast buffer memory limit (cannot be smaller "
                                "than initial_sample)");
        return 0;
    }
    if (maximal <= 0 && maximal != -1) {
        PRESTypePluginLog_error(&PRES_TYPEPLUGIN_LOG_INCONSISTENT_VALUE_s,
                                PRES_TYPEPLUGIN_PROPERTY_POOL_MAX_BUFFERS);
        return 0;
    }
    if (maximal < initial && maximal != -1) {
        PRESTypePluginLog_error(&PRES_TYPEPLUGIN_LOG_INCONSISTENT_VALUES_ss,
                                PRES_TYPEPLUGIN_PROPERTY_POOL_INITIAL_BUFFERS,
                                PRES_TYPEPLUGIN_PROPERTY_POOL_MAX_BUFFERS);
        return 0;
    }
    *initialOut = initial;
    *maximalOut = maximal;
    return 1;
}

/* Logs a size above 2^31 - 1. */
void logOversize(const char *what)
{
    PRESTypePluginLog_error(&JIX_LOG_CREATION_FAILURE_s, what);
}

}  // namespace

/* ------------------------------------------------------------------------
 * Properties and sizes */

int PRESTypePlugin_getEncapsulationPropertyValueAsInt(int32_t *values, int32_t *found,
                                                      const char *name,
                                                      const PRESTypePluginAttributeList *list,
                                                      int32_t count, const uint16_t *ids)
{
    for (int32_t i = 0; i < count; ++i) values[i] = -1;
    const char *value = PRESTypePluginAttributeListHelper_getPropertyValue(list, name);
    if (found != nullptr) *found = value != nullptr;
    if (value == nullptr) return 1;
    if (isUnlimited(value)) return 1;
    int64_t number = 0;
    if (readNumber(value, &number)) {
        if (number < -1) {
            PRESTypePluginLog_error(&JIX_LOG_ANY_s, "invalid encapsulation property value");
            return 0;
        }
        for (int32_t i = 0; i < count; ++i) values[i] = static_cast<int32_t>(number);
        return 1;
    }
    /* The pairs are split in place, in a copy of the text. */
    char *text = REDAString_duplicate(value);
    if (text == nullptr) {
        PRESTypePluginLog_outOfHeapString(std::strlen(value));
        return 0;
    }
    const char *failure = readPairs(text, values, count, ids);
    JIXOsapiHeap_freeString(text);
    if (failure != nullptr) {
        PRESTypePluginLog_error(&JIX_LOG_ANY_s, failure);
        return 0;
    }
    return 1;
}

int PRESTypePlugin_configurePreallocatedBufferSizes(
    int32_t *largestBufferSize, int32_t *bufferSizes, int32_t *batchBufferSizes,
    int32_t *maxSerializedSizes, int32_t *thresholds,
    const PRESTypePluginDefaultParticipantData *participantData,
    const PRESTypePluginEndpointInfo *info,
    PRESTypePluginGetSerializedSampleMaxSizeFunction getSerializedSampleMaxSizeFnc,
    PRESTypePluginEndpointData endpointData, int useEncodedSize)
{
    const int32_t count = encapsulationCountOf(info);
    for (int32_t i = 0; i < count; ++i) {
        const uint16_t id = encapsulationIdOf(info, i);
        uint32_t maxSerialized = getSerializedSampleMaxSizeFnc(endpointData, 1, id, 0);
        if (useEncodedSize) maxSerialized = encodedSize(participantData, maxSerialized);
        const int64_t maxSize = maxSerialized;
        int64_t threshold = thresholds[i];
        if (threshold > 0) threshold += kEncapsulationHeaderSize;
        if (threshold > INT32_MAX) {
            logOversize("writer buffer pool (threshold above 2^31 - 1)");
            return 0;
        }
        thresholds[i] = static_cast<int32_t>(threshold);

        int64_t batch = 0;
        if (info->batchEnabled) {
            /* The writer's history fills a batch up to the limit it takes
             * from the largest sample rounded to 4 octets, whatever the
             * threshold: the batch buffer holds that much. */
            const int64_t effective = (maxSize + 3) & ~static_cast<int64_t>(3);
            if (info->maxDataBytesPerBatch == -1) {
                batch = ((effective - 1) & ~static_cast<int64_t>(3)) * info->maxSamplesPerBatch;
            } else if (info->maxDataBytesPerBatch == 0) {
                batch = 0;
            } else {
                batch = info->maxDataBytesPerBatch;
                if (!info->enforceMaxDataBytes && batch < effective) batch = effective - 4;
            }
            if (batch <= 0) {
                PRESTypePluginLog_error(
                    &JIX_LOG_CREATION_FAILURE_s,
                    "writer buffer pool (inconsistent batch dimension values)");
                return 0;
            }
        }

        int64_t size;
        if (threshold == 0) {
            size = 0;
        } else if (info->batchEnabled) {
            size = batch + 8;
        } else {
            size = (threshold > 0 && threshold < maxSize ? threshold : maxSize) +
                   kBufferHeaderSize;
        }
        if (size > INT32_MAX) {
            logOversize("writer buffer pool (buffer size above 2^31 - 1)");
            return 0;
        }
        if (batchBufferSizes != nullptr) batchBufferSizes[i] = static_cast<int32_t>(batch);
        if (maxSerializedSizes != nullptr) {
            maxSerializedSizes[i] = maxSize > INT32_MAX ? INT32_MAX : static_cast<int32_t>(maxSize);
        }
        if (bufferSizes != nullptr) bufferSizes[i] = static_cast<int32_t>(size);
        if (largestBufferSize != nullptr && *largestBufferSize < size) {
            *largestBufferSize = static_cast<int32_t>(size);
        }
    }
    return 1;
}

int32_t PRESTypePlugin_getCdrPoolThresholdFromProperty(const PRESTypePluginAttributeList *list,
                                                       int32_t endpointKind)
{
    const char *name = endpointKind == PRES_TYPEPLUGIN_ENDPOINT_KIND_WRITER
                           ? PRES_TYPEPLUGIN_PROPERTY_WRITER_POOL_BUFFER_MAX_SIZE
                           : PRES_TYPEPLUGIN_PROPERTY_READER_POOL_BUFFER_MAX_SIZE;
    static const uint16_t kIds[2] = {JIX_CDR_ENCAPSULATION_ID_CDR_BE,
                                     JIX_CDR_ENCAPSULATION_ID_CDR_LE};
    int32_t values[2];
    if (!PRESTypePlugin_getEncapsulationPropertyValueAsInt(values, nullptr, name, list, 2, kIds)) {
        PRESTypePluginLog_error(&PRES_TYPEPLUGIN_LOG_PARSE_PROPERTY_s, name);
        return -1;
    }
    const int32_t t = (values[0] != -1 && values[0] < values[1]) ? values[0] : values[1];
    if (t < 1) return t;
    return t > INT32_MAX - 4 ? INT32_MAX : t + 4;
}

/* ------------------------------------------------------------------------
 * Writer pools */

int PRESTypePluginDefaultEndpointData_createWriterPool(
    PRESTypePluginDefaultEndpointData *data, const PRESTypePluginEndpointInfo *info,
    PRESTypePluginGetSerializedSampleMaxSizeFunction getSerializedSampleMaxSizeFnc,
    PRESTypePluginEndpointData getSerializedSampleMaxSizeEndpointData,
    PRESTypePluginGetSerializedSampleSizeFunction getSerializedSampleSizeFnc,
    PRESTypePluginEndpointData getSerializedSampleSizeEndpointData)
{
    PRESTypePluginDefaultEndpointDataPools *pools = data->pools;
    const PRESTypePluginDefaultParticipantData *participantData = data->participantData;

    /* The ODBC history keeps its own sample cache. */
    int odbc = 0;
    if (participantData != nullptr) {
        const char *history = PRESTypePluginAttributeListHelper_getPropertyValue(
            &info->properties, PRES_TYPEPLUGIN_PROPERTY_HISTORY_PLUGIN_NAME);
        odbc = history != nullptr
                   ? std::strcmp(history, PRES_TYPEPLUGIN_ODBC_HISTORY_PLUGIN_NAME) == 0
                   : participantData->isOdbcWriterHistory;
    }

    /* The encapsulations and their arrays. */
    const int32_t count = encapsulationCountOf(info);
    if (count > PRES_TYPEPLUGIN_ENCAPSULATION_MAX || pools->encapsulationIds != nullptr) {
        PRESTypePluginLog_error(&JIX_LOG_CREATION_FAILURE_s,
                                "writer buffer pool (more than 8 encapsulations)");
        return 0;
    }
    if (!allocateArrays(pools, count)) return 0;
    for (int32_t i = 0; i < count; ++i) {
        pools->encapsulationIds[i] = encapsulationIdOf(info, i);
        pools->poolThresholds[i] = -1;
        pools->dynamicMemoryMaxBytes[i] = -2;
        pools->dynamicMemoryInUse[i] = 0;
    }

    /* Thresholds, which need the size function unless all unlimited. */
    if (!readWriterProperty(pools->poolThresholds,
                            PRES_TYPEPLUGIN_PROPERTY_WRITER_POOL_BUFFER_MAX_SIZE, info, pools)) {
        return 0;
    }
    if (getSerializedSampleSizeFnc == nullptr) {
        for (int32_t i = 0; i < count; ++i) {
            if (pools->poolThresholds[i] != -1) {
                PRESTypePluginLog_error(&JIX_LOG_CREATION_FAILURE_s,
                                        "writer buffer pool (getSerializedSampleSizeFnc not "
                                        "provided but bufferPoolThreshold != UNLIMITED)");
                return 0;
            }
        }
    }
    pools->getSerializedSampleSizeFnc = getSerializedSampleSizeFnc;
    pools->getSerializedSampleSizeEndpointData =
        getSerializedSampleSizeEndpointData != nullptr || getSerializedSampleSizeFnc == nullptr
            ? getSerializedSampleSizeEndpointData
            : data;

    /* Sizes and counts. */
    int32_t bufferSizes[PRES_TYPEPLUGIN_ENCAPSULATION_MAX];
    int32_t maxSerialized[PRES_TYPEPLUGIN_ENCAPSULATION_MAX];
    const int useEncoded =
        participantData != nullptr && participantData->getEncodedSerializedSampleSizeFnc != nullptr;
    if (!PRESTypePlugin_configurePreallocatedBufferSizes(
            nullptr, bufferSizes, pools->batchBufferSizes, maxSerialized, pools->poolThresholds,
            participantData, info, getSerializedSampleMaxSizeFnc,
            getSerializedSampleMaxSizeEndpointData, useEncoded)) {
        return 0;
    }
    int32_t initial = 0;
    int32_t maximal = 0;
    if (!poolCounts(&initial, &maximal, info, participantData, odbc)) return 0;

    /* The dynamic-memory limits must hold the largest sample. */
    if (!readWriterProperty(pools->dynamicMemoryMaxBytes,
                            PRES_TYPEPLUGIN_PROPERTY_DYNAMIC_MEMORY_MAX_BYTES, info, pools)) {
        return 0;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (pools->dynamicMemoryMaxBytes[i] != -1 &&
            pools->dynamicMemoryMaxBytes[i] < maxSerialized[i]) {
            PRESTypePluginLog_error(&JIX_LOG_INVALID_s,
                                    "inconsistent writer dynamic buffer memory limit (cannot be "
                                    "smaller than serializesSampleMaxSize)");
            return 0;
        }
    }

    /* The pools: none where every sample gets a heap buffer. */
    REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    property.growth.initial = initial;
    property.growth.maximal = maximal;
    property.growth.increment = -1;
    for (int32_t i = 0; i < count; ++i) {
        if (pools->poolThresholds[i] == 0) continue;
        pools->writerPools[i] = REDAFastBufferPool_new(bufferSizes[i], 8, &property);
        if (pools->writerPools[i] == nullptr) {
            PRESTypePluginLog_error(&JIX_LOG_CREATION_FAILURE_s, "writer buffer pool");
            return 0;
        }
    }
    return 1;
}

int32_t PRESTypePluginDefaultEndpointData_getEncapsulationPoolThreshold(
    const PRESTypePluginDefaultEndpointData *data, uint16_t encapsulationId)
{
    const int32_t i = findEncapsulation(data->pools, encapsulationId);
    return i < 0 ? -1 : data->pools->poolThresholds[i];
}

int PRESTypePluginDefaultEndpointData_getBuffer(PRESTypePluginEndpointData endpointData,
                                                REDABuffer *buffer, uint16_t encapsulationId,
                                                const void *sample)
{
    auto *data = static_cast<PRESTypePluginDefaultEndpointData *>(endpointData);
    PRESTypePluginDefaultEndpointDataPools *pools = data->pools;
    const int32_t i = findEncapsulation(pools, encapsulationId);
    if (i < 0) return 0;
    const int32_t threshold = pools->poolThresholds[i];
    const int32_t batch = pools->batchBufferSizes[i];

    int64_t size = 0;
    if (threshold >= 0 && batch == 0) {
        if (sample != nullptr) {
            size = encodedSize(data->participantData,
                               pools->getSerializedSampleSizeFnc(
                                   pools->getSerializedSampleSizeEndpointData, 1,
                                   encapsulationId, 0, sample));
        } else {
            if (buffer->length < 0) return 0;
            size = buffer->length;
        }
    }

    /* A size up to the threshold is pooled only when it fits the pool's
     * buffers, which a threshold above the largest sample leaves at that
     * sample's size. */
    REDAFastBufferPool *pool = pools->writerPools[i];
    if (pool != nullptr && (threshold == -1 || batch != 0 ||
                            (size <= threshold &&
                             size <= static_cast<int64_t>(REDAFastBufferPool_getBufferSize(pool)) -
                                         kBufferHeaderSize))) {
        char *block = static_cast<char *>(REDAFastBufferPool_getBuffer(pool));
        if (block == nullptr) {
            buffer->length = 0;
            buffer->pointer = nullptr;
            return 1;
        }
        std::memcpy(block, &kPoolBufferHeader, sizeof kPoolBufferHeader);
        buffer->pointer = block + kBufferHeaderSize;
        buffer->length = REDAFastBufferPool_getBufferSize(pool) - kBufferHeaderSize;
        return 1;
    }

    const int64_t length = batch != 0 ? static_cast<int64_t>(batch) + 4 : (size + 7) & ~7;
    const int64_t blockSize = length + kBufferHeaderSize;
    if (blockSize > INT32_MAX) {
        logOversize("writer buffer (size above 2^31 - 1)");
        return 0;
    }
    const int32_t limit = pools->dynamicMemoryMaxBytes[i];
    if (limit > 0) {
        if (static_cast<int64_t>(pools->dynamicMemoryInUse[i]) + blockSize > limit) {
            buffer->length = 0;
            buffer->pointer = nullptr;
            return 1;
        }
    }
    char *block = nullptr;
    if (JIXOsapiHeap_allocateBufferAligned(&block, blockSize, 8) == nullptr) {
        PRESTypePluginLog_error(&JIX_LOG_CREATION_FAILURE_s,
                                "Out of dynamic memory (malloc failure)");
        return 0;
    }
    if (limit > 0) pools->dynamicMemoryInUse[i] += static_cast<int32_t>(blockSize);
    const int32_t header = static_cast<int32_t>(blockSize);
    std::memcpy(block, &header, sizeof header);
    buffer->pointer = block + kBufferHeaderSize;
    buffer->length = static_cast<int32_t>(length);
    return 1;
}

void PRESTypePluginDefaultEndpointData_returnBuffer(PRESTypePluginEndpointData endpointData,
                                                    REDABuffer *buffer,
                                                    uint16_t encapsulationId)
{
    auto *data = static_cast<PRESTypePluginDefaultEndpointData *>(endpointData);
    PRESTypePluginDefaultEndpointDataPools *pools = data->pools;
    const int32_t i = findEncapsulation(pools, encapsulationId);
    if (i < 0 || buffer->pointer == nullptr) return;
    char *block = buffer->pointer - kBufferHeaderSize;
    int32_t header;
    std::memcpy(&header, block, sizeof header);
    if (header == kPoolBufferHeader) {
        REDAFastBufferPool_returnBuffer(pools->writerPools[i], block);
        return;
    }
    if (pools->dynamicMemoryMaxBytes[i] > 0) pools->dynamicMemoryInUse[i] -= header;
    JIXOsapiHeap_freeBufferAligned(block);
}

int PRESTypePluginDefaultEndpointData_getPoolBuffer(PRESTypePluginDefaultEndpointData *data,
                                                    REDABuffer *buffer,
                                                    uint16_t encapsulationId)
{
    const int32_t i = findEncapsulation(data->pools, encapsulationId);
    if (i < 0 || data->pools->writerPools[i] == nullptr) return 0;
    REDAFastBufferPool *pool = data->pools->writerPools[i];
    char *block = static_cast<char *>(REDAFastBufferPool_getBuffer(pool));
    if (block == nullptr) return 0;
    buffer->pointer = block;
    buffer->length = REDAFastBufferPool_getBufferSize(pool);
    return 1;
}

void PRESTypePluginDefaultEndpointData_returnPoolBuffer(PRESTypePluginDefaultEndpointData *data,
                                                        REDABuffer *buffer,
                                                        uint16_t encapsulationId)
{
    const int32_t i = findEncapsulation(data->pools, encapsulationId);
    if (i < 0 || data->pools->writerPools[i] == nullptr || buffer->pointer == nullptr) return;
    REDAFastBufferPool_returnBuffer(data->pools->writerPools[i], buffer->pointer);
}

/* ------------------------------------------------------------------------
 * Key-hash stream */

int PRESTypePluginDefaultEndpointData_createMD5StreamWithInfo(
    PRESTypePluginDefaultEndpointData *data, const PRESTypePluginEndpointInfo *info,
    uint32_t serializedKeyMaxSize)
{
    if (serializedKeyMaxSize > INT32_MAX) {
        logOversize("key hash stream (size above 2^31 - 1)");
        return 0;
    }
    data->serializedKeyMaxSize = static_cast<int32_t>(serializedKeyMaxSize);
    if (serializedKeyMaxSize == 0) return 1;
    int32_t size = static_cast<int32_t>(serializedKeyMaxSize);
    if (info != nullptr) {
        const int32_t threshold =
            PRESTypePlugin_getCdrPoolThresholdFromProperty(&info->properties, info->endpointKind);
        if (threshold == 0) {
            size = 1;
        } else if (threshold != -1) {
            size = threshold;
        }
    }
    if (data->md5Stream.buffer != nullptr) {
        JIXOsapiHeap_freeBufferAligned(data->md5Stream.buffer);
        JIXCdrStream_attachBuffer(&data->md5Stream, nullptr, 0);
    }
    char *buffer = nullptr;
    if (JIXOsapiHeap_allocateBufferAligned(&buffer, size, 8) == nullptr) {
        PRESTypePluginLog_outOfHeapBuffer(size, 8);
        return 0;
    }
    JIXCdrStream_initKeyHashStream(&data->md5Stream, buffer, size);
    if (data->keyHashSample == nullptr) {
        data->keyHashSample = PRESTypePluginDefaultEndpointData_createSample(data);
        if (data->keyHashSample == nullptr) {
            PRESTypePluginLog_error(&JIX_LOG_CREATION_FAILURE_s, "sample");
            return 0;
        }
    }
    return 1;
}

int PRESTypePluginDefaultEndpointData_createMD5Stream(PRESTypePluginDefaultEndpointData *data,
                                                      uint32_t serializedKeyMaxSize)
{
    return PRESTypePluginDefaultEndpointData_createMD5StreamWithInfo(data, nullptr,
                                                                     serializedKeyMaxSize);
}
