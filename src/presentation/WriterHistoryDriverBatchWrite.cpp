/* Batches: the batched write, the sample groups, flushing and the plug-in's
 * batch callbacks. Each session keeps one batch sample in progress (the
 * plug-in's record); the driver appends each write's data and
 * sample-information entry to it and records the write in a group that
 * the flush hands to the plug-in.
 * The batch records are WriterHistoryDriverBatchImpl.h's; the batch
 * state's creation and deletion, the flush, the plug-in's batch callbacks
 * and a session's writer information while its batch is in progress are
 * in WriterHistoryDriverBatchFlush.cpp.
 *
 * Design notes:
 * 1. A write is undone exactly: every session's batch record is saved
 *    before the write and put back on failure, with the array fill
 *    counts, the remembered timestamps and the group taken for it.
 * 2. The lists of one batch differ only in their data-length fields, so
 *    one length serves every encapsulation's list.
 * 3. Batch samples are read by class id; the in-memory history's session
 *    sample is the only batching record (the database history refuses
 *    batching), and other classes are taken in its shape.
 * 4. A group keeps no pointer to the application sample past the write:
 *    a new instance of a keyed type is registered at the write, so the
 *    flush never needs the sample.
 * 5. A multi-channel writer's write goes into the batch of each channel
 *    whose filter it passes (the driver chooses, since the plug-in takes
 *    a group's sessions as given): the instance's own sessions, then each
 *    channel evaluated on every write. A new instance is registered only
 *    for a sample some channel takes, so a write no channel takes leaves
 *    neither a sample nor an instance behind.
 * 6. A GROUP-scope writer's virtual heartbeat during a batch names the
 *    batch: one virtual writer (the history's first, else the writer's
 *    own), its last virtual SN raised to what the batch took, with an
 *    unknown last RTPS SN, since the batch has none before its flush; a
 *    reader so told waits for those samples instead of counting them as
 *    received. The history's own answer does not see the batch, which it
 *    is handed only at the flush. */
#include "presentation/WriterHistoryDriver.h"
#include "presentation/WriterHistoryDriverBatchImpl.h"

#include "presentation/PresentationLog.h"

#include "cdr/CdrPrimitive.h"
#include "platform/Heap.h"
#include "rtps/RtpsContent.h"
#include "writer_history/WriterHistoryMemory.h"
#include "writer_history/WriterHistorySessionManager.h"

#include <cstring>

namespace {

const char *const kWriteContext = "PRESWriterHistoryDriver_serializeSampleInBatch";
const char *const kGroupContext = "PRESWriterHistoryDriver_getBatchSampleGroup";
const char *const kSampleContext = "PRESWriterHistoryDriver_initializeSampleInBatch";
const JIXLogMessageRecord kDiscarded = {0x2171F01, "Sample discarded (no matching sessions)\n"};
const JIXLogMessageRecord kAdd = {0x2171F02, "!add %s\n"};
const JIXLogMessageRecord kPriority = {0x2171F03, "%s batch priority:%d, sample priority:%d\n"};

bool isZeroGuid(const MIGRtpsGuid &g)
{
    return g.hostId == 0 && g.appId == 0 && g.instanceId == 0 && g.objectId == 0;
}

/* ------------------------------------------------------------------------
 * Key buffers: a 32-bit origin word, then the key. */

char *takeKeyBuffer(PRESWriterHistoryDriver *d, int32_t i, uint32_t needed, int32_t *room)
{
    State *b = d->batch;
    char *raw = nullptr;
    uint32_t origin = 1;
    if (needed <= static_cast<uint32_t>(b->keyPoolSizes[i])) {
        raw = static_cast<char *>(REDAFastBufferPool_getBuffer(b->keyPools[i]));
        *room = b->keyPoolSizes[i];
    } else {
        origin = 0;
        const uint32_t alignment = d->keySizes[i].alignment > 4 ? d->keySizes[i].alignment : 4;
        /* (the origin word must fit beside it in 32 bits) */
        if (needed > static_cast<uint32_t>(INT32_MAX) - 4) return nullptr;
        if (JIXOsapiHeap_allocateBufferAligned(&raw, static_cast<int32_t>(needed) + 4,
                                               static_cast<int32_t>(alignment)) == nullptr) {
            raw = nullptr;
        }
        *room = static_cast<int32_t>(needed);
    }
    if (raw == nullptr) return nullptr;
    std::memcpy(raw, &origin, 4);
    return raw + 4;
}

/* ------------------------------------------------------------------------
 * Group bookkeeping */

void linkGroupArrays(Group *g)
{
    g->pluginGroup.sessionIds = g->sessionIds;
    g->pluginGroup.sessionLocations = g->locations;
}

uint8_t groupFlagsOf(const PRESWriterHistoryDriver *d, int32_t kind, MIGRtpsStatusInfo *status,
                     int32_t *code)
{
    uint8_t flags = 0;
    *status = 0;
    switch (kind) {
    case WRITERHISTORY_SAMPLE_KIND_WRITE:
        *code = 0;
        flags = PRES_WRITERHISTORYDRIVER_BATCH_FLAG_DATA;
        break;
    case WRITERHISTORY_SAMPLE_KIND_UNREGISTER:
        *code = 1;
        *status = 2;
        flags = PRES_WRITERHISTORYDRIVER_BATCH_FLAG_INLINE_QOS;
        break;
    case WRITERHISTORY_SAMPLE_KIND_DISPOSE:
    case WRITERHISTORY_SAMPLE_KIND_DISPOSE_UNREGISTER:
        *code = kind;
        *status = kind == WRITERHISTORY_SAMPLE_KIND_DISPOSE ? 1 : 3;
        flags = PRES_WRITERHISTORYDRIVER_BATCH_FLAG_INLINE_QOS;
        if (!d->property.keySerializationInDisposalsDisabled) {
            flags |= PRES_WRITERHISTORYDRIVER_BATCH_FLAG_KEY_PAYLOAD;
        }
        break;
    default:
        *code = WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET;
        break;
    }
    return flags;
}

bool groupMatches(const Group *g, const MIGRtpsKeyHash &instance, int32_t kind,
                  const State *b, uint8_t presence, uint16_t extra)
{
    PRESWriterHistoryDriverBatchGroupKey current = {g->pluginGroup.instanceKeyHash, g->kindGiven,
                                                    g->pluginGroup.sessionCount, g->sessionIds,
                                                    g->presence, g->extraStatusBits};
    PRESWriterHistoryDriverBatchGroupKey key = {instance, kind, b->writeSessionCount,
                                                b->writeSessions, presence, extra};
    return PRESWriterHistoryDriver_isSameBatchGroup(&current, &key) != 0;
}

/* ------------------------------------------------------------------------
 * The batch record around a write */

void saveRecord(Record *r, int32_t encapsulations)
{
    r->savedFirstSn = r->firstSn;
    r->savedLastSn = r->lastSn;
    r->savedBatchSn = r->sample->virtualSn;
    r->savedSampleCount = r->sampleCount;
    r->savedPriority = r->priority;
    r->savedInfoLength = r->infoLength;
    r->savedLastTimestamp = r->lastTimestamp;
    std::memcpy(r->savedDataLengths, r->dataLengths, sizeof(int32_t) * static_cast<size_t>(encapsulations));
}

void restoreRecord(Record *r, int32_t encapsulations)
{
    r->firstSn = r->savedFirstSn;
    r->lastSn = r->savedLastSn;
    r->sample->virtualSn = r->savedBatchSn;
    r->sampleCount = r->savedSampleCount;
    r->priority = r->savedPriority;
    r->infoLength = r->savedInfoLength;
    r->lastTimestamp = r->savedLastTimestamp;
    std::memcpy(r->dataLengths, r->savedDataLengths, sizeof(int32_t) * static_cast<size_t>(encapsulations));
    for (int32_t i = 0; i < encapsulations; ++i) {
        r->sample->serializedData[i].buffer.length = r->dataLengths[i];
    }
}

/* Returns: whether timestamp is later than last by more than resolution
 * (never, when the resolution is infinite). */
bool laterByMoreThan(const JIXNtpTime &timestamp, const JIXNtpTime &last,
                     const JIXNtpTime &resolution)
{
    if (JIXNtpTime_compare(timestamp, last) <= 0 || JIXNtpTime_isInfinite(resolution)) {
        return false;
    }
    return JIXNtpTime_compare(JIXNtpTime_subtract(timestamp, last), resolution) > 0;
}

/* Starts every session's batch: the plug-in's batch samples, the records
 * over their buffers. Returns: the plug-in result. */
int startBatches(PRESWriterHistoryDriver *d, const JIXNtpTime &timestamp, const JIXNtpTime &now,
                 const MIGRtpsGuid *readerGuid, int32_t priority)
{
    State *b = d->batch;
    for (int32_t s = 0; s < d->sessionCount; ++s) {
        void *sample = nullptr;
        const int rc = d->plugin->getBatchInProgress(d->plugin, &sample, d->history, 1,
                                                     &d->sessionIds[s], nullptr, readerGuid,
                                                     d->coherentSetOpen,
                                                     const_cast<JIXNtpTime *>(&timestamp), &now);
        if (rc != WRITERHISTORY_RETCODE_OK) return rc;
        if (sample == nullptr) return WRITERHISTORY_RETCODE_ERROR;
        Record *r = &b->records[s];
        r->sample = static_cast<Sample *>(sample);
        r->timestamp = now;
        r->sampleCount = 0;
        r->priority = priority;
        r->infoLength = 0;
        r->infoCapacity = static_cast<int32_t>(r->sample->batchSampleInfo[0].size) - 4;
        r->sample->sourceTimestamp = timestamp;
        r->lastTimestamp = timestamp;
        for (int32_t i = 0; i < d->encapsulationCount; ++i) {
            r->dataLengths[i] = 4;
            r->sample->serializedData[i].buffer.length = 4;
        }
    }
    b->anyInProgress = 1;
    return WRITERHISTORY_RETCODE_OK;
}

/* The instance's serialized key of encapsulation i (the group's). */
const REDABuffer *keyOf(const Group *g, int32_t i)
{
    if (g->keys == nullptr || g->keys[i].pointer == nullptr || g->keys[i].length < 4) return nullptr;
    return &g->keys[i];
}

/* Serializes one encapsulation's data of the write into the batch. Returns:
 * 0 with *written, 12 (no room), 2 (logged). */
int serializeData(PRESWriterHistoryDriver *d, Record *r, int32_t i, const Group *g,
                  const void *userData, int32_t *written)
{
    State *b = d->batch;
    JIXCdrStream *s = &b->dataStream;
    char *base = r->sample->serializedData[i].buffer.pointer;
    if (base == nullptr) {
        PRESLog_errorContext(SUBMODULE, kSampleContext, &JIX_LOG_ANY_FAILURE_s, "serialize");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    const int32_t at = r->dataLengths[i];
    const int32_t room = r->dataCapacities[i] - at;
    if (room <= 0) return WRITERHISTORY_RETCODE_BATCH_FULL;
    const bool full = r->sampleCount > 0;
    if (g->flags & PRES_WRITERHISTORYDRIVER_BATCH_FLAG_KEY_PAYLOAD) {
        const REDABuffer *key = keyOf(g, i);
        if (key == nullptr) {
            PRESLog_errorContext(SUBMODULE, kSampleContext, &JIX_LOG_ANY_FAILURE_s, "serialize key");
            return WRITERHISTORY_RETCODE_ERROR;
        }
        JIXCdrStream_attachBuffer(s, base + at, room);
        setByteOrder(s, b->little != 0);
        if (!JIXCdrStream_serializePrimitiveArray(s, key->pointer + 4,
                                                  static_cast<uint32_t>(key->length - 4),
                                                  JIX_CDR_PRIMITIVE_OCTET) ||
            !JIXCdrStream_align(s, 4)) {
            return full ? WRITERHISTORY_RETCODE_BATCH_FULL : WRITERHISTORY_RETCODE_ERROR;
        }
        *written = JIXCdrStream_getCurrentPositionOffset(s);
        return WRITERHISTORY_RETCODE_OK;
    }
    const uint16_t id = batchEncapsulationId(d->encapsulations[i].id, b->little != 0);
    void *cryptoHandle = d->securityContext.cryptoHandle;
    char *plain = base + at;
    int32_t plainRoom = room;
    if (cryptoHandle != nullptr) {
        plainRoom = d->largestSample > 0 ? d->largestSample : room;
        plain = PRESWriterHistoryDriver_getSampleBufferWithSize(d, plainRoom, 1);
        if (plain == nullptr) {
            PRESLog_errorContext(SUBMODULE, kSampleContext, &JIX_LOG_CREATION_FAILURE_s,
                                 "decodedSerializedSample");
            return WRITERHISTORY_RETCODE_ERROR;
        }
    }
    /* The data stream is pointed at the sample's own start: a reader
     * counts a batched sample's alignment from its first octet. */
    JIXCdrStream_attachBuffer(s, base + at, room);
    setByteOrder(s, b->little != 0);
    s->encapsulationId = id;
    int rc = WRITERHISTORY_RETCODE_OK;
    if (cryptoHandle == nullptr) {
        if (!d->typePlugin->serializeFnc(d->endpointData, userData, s, 0, id, 1,
                                         d->property.endpointPluginQos) ||
            !JIXCdrStream_align(s, 4)) {
            /* Out of room in a batch that holds samples: flush and retry. */
            rc = WRITERHISTORY_RETCODE_BATCH_FULL;
            if (!full) {
                PRESLog_errorContext(SUBMODULE, kSampleContext, &JIX_LOG_ANY_FAILURE_s, "serialize");
                rc = WRITERHISTORY_RETCODE_ERROR;
            }
        } else {
            *written = JIXCdrStream_getCurrentPositionOffset(s);
        }
    } else {
        JIXCdrStream_attachBuffer(s, plain, plainRoom);
        if (!d->typePlugin->serializeFnc(d->endpointData, userData, s, 0, id, 1,
                                         d->property.endpointPluginQos) ||
            !JIXCdrStream_align(s, 4)) {
            PRESLog_errorContext(SUBMODULE, kSampleContext, &JIX_LOG_ANY_FAILURE_s, "serialize");
            rc = WRITERHISTORY_RETCODE_ERROR;
        } else {
            REDABuffer out = {room, base + at};
            const REDABuffer in = {JIXCdrStream_getCurrentPositionOffset(s), plain};
            const int e = PRESWriterHistoryDriverSecurity_encode(&d->securityContext, &out, &in,
                                                                 cryptoHandle);
            if (e == WRITERHISTORY_RETCODE_FULL) {
                rc = WRITERHISTORY_RETCODE_BATCH_FULL;
            } else if (e != WRITERHISTORY_RETCODE_OK) {
                PRESLog_errorContext(SUBMODULE, kSampleContext, &JIX_LOG_ANY_FAILURE_s,
                                     "encode_serialized_data");
                rc = WRITERHISTORY_RETCODE_ERROR;
            } else {
                *written = (out.length + 3) & ~3;
                if (*written > room) rc = WRITERHISTORY_RETCODE_BATCH_FULL;
                for (int32_t k = out.length; k < *written && rc == 0; ++k) base[at + k] = 0;
            }
        }
        PRESWriterHistoryDriver_returnSampleBuffer(d, plain);
    }
    return rc;
}

/* The write's entry and data in one session's batch. Returns: 0, 12, 2. */
int initializeSampleInBatch(PRESWriterHistoryDriver *d, Record *r, const Group *g,
                            const PRESWriterHistoryDriverBatchEntry &entry, const void *userData)
{
    State *b = d->batch;
    const int32_t n = d->encapsulationCount;
    const int32_t maxData = d->property.batch.maxDataBytes;
    const int32_t maxMeta = d->property.batch.maxMetaDataBytes;
    for (int32_t i = 0; i < n; ++i) {
        int32_t written = 0;
        if (g->flags & (PRES_WRITERHISTORYDRIVER_BATCH_FLAG_DATA |
                        PRES_WRITERHISTORYDRIVER_BATCH_FLAG_KEY_PAYLOAD)) {
            const int rc = serializeData(d, r, i, g, userData, &written);
            if (rc != WRITERHISTORY_RETCODE_OK) return rc;
        }
        if (maxData != -1 && r->dataLengths[i] + written - 4 > maxData && r->sampleCount > 0) {
            return WRITERHISTORY_RETCODE_BATCH_FULL;
        }
        int32_t entryLength = 0;
        char *list0 = static_cast<char *>(r->sample->batchSampleInfo[0].pointer);
        if (i == 0) {
            JIXCdrStream *s = &b->infoStream;
            JIXCdrStream_attachBuffer(s, list0 + 4, r->infoCapacity);
            setByteOrder(s, b->little != 0);
            if (!JIXCdrStream_setCurrentPositionOffset(s, r->infoLength)) {
                return WRITERHISTORY_RETCODE_BATCH_FULL;
            }
            const int rc = PRESWriterHistoryDriver_writeBatchSampleInfo(
                s, &entry, static_cast<uint32_t>(written), &entryLength);
            if (rc != WRITERHISTORY_RETCODE_OK) return rc;
            b->infoLengths[0] = entryLength; /* the entry's length for the copies */
        } else {
            entryLength = b->infoLengths[0];
            char *list = static_cast<char *>(r->sample->batchSampleInfo[i].pointer);
            PRESWriterHistoryDriver_copyBatchSampleInfo(list + 4 + r->infoLength,
                                                        list0 + 4 + r->infoLength, entryLength,
                                                        static_cast<uint32_t>(written), b->little);
        }
        if (maxMeta != -1 && r->infoLength + entryLength > maxMeta && r->sampleCount > 0) {
            return WRITERHISTORY_RETCODE_BATCH_FULL;
        }
        r->dataLengths[i] += written;
        r->sample->serializedData[i].buffer.length = r->dataLengths[i];
    }
    r->infoLength += b->infoLengths[0];
    r->lastSn = entry.sampleSn;
    return WRITERHISTORY_RETCODE_OK;
}

/* Resolves the instance of a keyed change: the key hash (computed for a
 * nil handle) and, for a new instance, its registration.
 * Returns: 1, or 0 with *failReason. */
/* Whether channel j of a multi-channel writer takes the write (design
 * note 5). Returns: 1 with *pass set, or 0 (logged, *failReason set). */
int evaluateChannel(PRESWriterHistoryDriver *d, int32_t *failReason, const void *userData,
                    const VEXA_WriterHistory_FilterSampleInfo &filter, int32_t j, int *pass)
{
    int32_t remember = 0;
    *pass = 0;
    const int rc = PRESWriterHistoryDriver_evaluateSample(&d->pluginListener, userData, &filter, j,
                                                          pass, &remember);
    if (rc == 0) return 1;
    setReason(failReason, PRESWriterHistoryDriver_getAndLogCollatorFailReason(
                              kWriteContext, WRITERHISTORY_RETCODE_ERROR, "evaluate_sample"));
    return 0;
}

/* The in-memory keyed instance of key (its own session list), or NULL. */
const WriterHistoryMemoryKeyedEntry *memoryInstanceOf(PRESWriterHistoryDriver *d,
                                                      const MIGRtpsKeyHash &key)
{
    if (d->plugin->classId == VEXA_WRITERHISTORY_CLASS_ID_DATABASE ||
        d->keyKind == PRES_TYPEPLUGIN_NO_KEY) {
        return nullptr;
    }
    void *instance = nullptr;
    MIGRtpsKeyHash k = key;
    if (d->plugin->findInstance(d->plugin, &instance, d->history, &k, 1) !=
        WRITERHISTORY_RETCODE_OK) {
        return nullptr;
    }
    return static_cast<const WriterHistoryMemoryKeyedEntry *>(instance);
}

/* Serializes the key of sample (an application sample, or one that holds
 * the key alone) into room for encapsulation i, its encapsulation header
 * first, in the batch's byte order.
 * Returns: its length, or -1 when the type plug-in fails. */
int32_t serializeKeyInBatchOrder(PRESWriterHistoryDriver *d, const void *sample, int32_t i,
                                 bool little, const REDABuffer &room)
{
    JIXCdrStream s;
    JIXCdrStream_init(&s);
    JIXCdrStream_attachBuffer(&s, room.pointer, room.length);
    setByteOrder(&s, little);
    s.zeroPadding = 1;
    if (d->typePlugin->serializeKeyFnc == nullptr ||
        !d->typePlugin->serializeKeyFnc(d->endpointData, sample, &s, 1,
                                        batchEncapsulationId(d->encapsulations[i].id, little), 1,
                                        d->property.endpointPluginQos)) {
        return -1;
    }
    return JIXCdrStream_getCurrentPositionOffset(&s);
}

/* Reads a kept serialized key (length octets at key, its encapsulation
 * header first) back into a sample of the type, with the inverse of the
 * serialization that made it, and serializes it again into room in the
 * batch's byte order.
 * Returns: its length, or 0 when the type cannot do so or it does not fit. */
int32_t reorderedKeyOf(PRESWriterHistoryDriver *d, const uint8_t *key, uint32_t length, int32_t i,
                       bool little, const REDABuffer &room)
{
    const PRESTypePlugin *type = d->typePlugin;
    if (type->createSampleFnc == nullptr || type->destroySampleFnc == nullptr ||
        (type->deserializeKeyFnc == nullptr && type->serializedSampleToKeyFnc == nullptr)) {
        return 0;
    }
    void *holder = type->createSampleFnc(d->endpointData);
    if (holder == nullptr) return 0;
    JIXCdrStream s;
    JIXCdrStream_init(&s);
    JIXCdrStream_attachBuffer(&s, reinterpret_cast<char *>(const_cast<uint8_t *>(key)),
                              static_cast<int>(length));
    setByteOrder(&s, (key[1] & 1u) != 0);
    int ok = 0;
    if (type->deserializeKeyFnc != nullptr) {
        void *into = holder;
        ok = type->deserializeKeyFnc(d->endpointData, &into, nullptr, &s, 1, 1,
                                     d->property.endpointPluginQos);
    } else {
        ok = type->serializedSampleToKeyFnc(d->endpointData, holder, &s, 1, 1,
                                            d->property.endpointPluginQos);
    }
    const int32_t written = ok ? serializeKeyInBatchOrder(d, holder, i, little, room) : -1;
    type->destroySampleFnc(d->endpointData, holder);
    return written > 0 ? written : 0;
}

/* Puts into room the serialized key of encapsulation i that the
 * in-memory instance of key keeps (its encapsulation header first), for a
 * change made by instance handle alone, in the batch's byte order: copied
 * when it is kept in that order (the odd encapsulation ids are
 * little-endian), else read back and serialized again.
 * Returns: its length, or 0 when there is no such key or it does not fit. */
int32_t storedKeyOf(PRESWriterHistoryDriver *d, const MIGRtpsKeyHash &key, int32_t i, bool little,
                    const REDABuffer &room)
{
    const WriterHistoryMemoryKeyedEntry *instance = memoryInstanceOf(d, key);
    if (instance == nullptr || instance->keyData == nullptr) return 0;
    const WriterHistoryMemoryKeyData &stored = instance->keyData[i];
    const auto *p = static_cast<const uint8_t *>(stored.pointer);
    if (p == nullptr || stored.length < 4 || room.pointer == nullptr || room.length < 0) return 0;
    if (((p[1] & 1u) != 0) != little) return reorderedKeyOf(d, p, stored.length, i, little, room);
    if (stored.length > static_cast<uint32_t>(room.length)) return 0;
    std::memcpy(room.pointer, p, stored.length);
    return static_cast<int32_t>(stored.length);
}

/* Octets of the serialized key of encapsulation i that the in-memory
 * instance of key keeps, or 0 when it keeps none. */
uint32_t keptKeyLength(PRESWriterHistoryDriver *d, const MIGRtpsKeyHash &key, int32_t i)
{
    const WriterHistoryMemoryKeyedEntry *instance = memoryInstanceOf(d, key);
    if (instance == nullptr || instance->keyData == nullptr ||
        instance->keyData[i].pointer == nullptr) {
        return 0;
    }
    return instance->keyData[i].length;
}

/* The sessions of a multi-channel writer's write into b->writeSessions
 * (design note 5): the instance's own, then every channel evaluated on
 * each write that passes (a dispose or unregister: every such channel
 * without evaluation). Returns: 1, or 0 (logged, *failReason set). */
int selectChannelSessions(PRESWriterHistoryDriver *d, State *b, int32_t *failReason, int32_t kind,
                          const void *userData, const MIGRtpsKeyHash &key,
                          const VEXA_WriterHistory_FilterSampleInfo &filter)
{
    b->writeSessionCount = 0;
    auto take = [&](int32_t s) {
        for (int32_t k = 0; k < b->writeSessionCount; ++k) {
            if (b->writeSessions[k] == s) return;
        }
        if (s >= 0 && s < d->sessionCount) b->writeSessions[b->writeSessionCount++] = s;
    };
    if (const WriterHistoryMemoryKeyedEntry *instance = memoryInstanceOf(d, key)) {
        for (uint32_t k = 0; instance->sessionIds != nullptr && k < instance->sessionIdCount; ++k) {
            take(instance->sessionIds[k]);
        }
    }
    const PRESWriterHistoryDriverProperty &p = d->property;
    for (int32_t j = 0; j < p.channelCount; ++j) {
        if (p.channelFlags[j] != 0) continue;
        int pass = 1;
        if (kind == WRITERHISTORY_SAMPLE_KIND_WRITE &&
            !evaluateChannel(d, failReason, userData, filter, j, &pass)) {
            return 0;
        }
        if (pass) take(j);
    }
    return 1;
}

/* Resolves the instance of a write: 1 found or registered, 2 a new
 * instance no channel takes (not registered: the write is discarded), 0
 * failed (logged, *failReason set). channelFilter: the write's filter
 * record when the writer has channels, else NULL. */
int resolveInstance(PRESWriterHistoryDriver *d, int32_t *failReason, int32_t kind,
                    const void *userData, const PRESWriterHistoryDriverInstanceHandle *handle,
                    const JIXNtpTime &timestamp, MIGRtpsKeyHash *key,
                    const VEXA_WriterHistory_FilterSampleInfo *channelFilter)
{
    std::memset(key, 0, sizeof *key);
    key->length = 16;
    if (d->keyKind == PRES_TYPEPLUGIN_NO_KEY || kind == WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET) {
        return 1;
    }
    if (handle == nullptr || PRESWriterHistoryDriverInstanceHandle_isNil(handle)) {
        if (userData == nullptr || d->typePlugin->instanceToKeyHashFnc == nullptr ||
            !d->typePlugin->instanceToKeyHashFnc(d->endpointData, key, userData)) {
            PRESLog_errorContext(SUBMODULE, kWriteContext, &JIX_LOG_ANY_FAILURE_s,
                                 "instanceToKeyHash");
            setReason(failReason, PRES_WRITERHISTORYDRIVER_FAIL_REASON_KEY_HASH_UNAVAILABLE);
            return 0;
        }
    } else {
        *key = handle->keyHash;
    }
    void *instance = nullptr;
    int rc = d->plugin->findInstance(d->plugin, &instance, d->history, key, 1);
    if (rc == WRITERHISTORY_RETCODE_OK && instance != nullptr) return 1;
    if (rc != WRITERHISTORY_RETCODE_OK && rc != WRITERHISTORY_RETCODE_NO_INSTANCE) {
        setReason(failReason,
                  PRESWriterHistoryDriver_getAndLogCollatorFailReason(kWriteContext, rc, "find_instance"));
        return 0;
    }
    if (kind == WRITERHISTORY_SAMPLE_KIND_DISPOSE ||
        kind == WRITERHISTORY_SAMPLE_KIND_DISPOSE_UNREGISTER ||
        kind == WRITERHISTORY_SAMPLE_KIND_UNREGISTER) {
        setReason(failReason, PRESWriterHistoryDriver_getAndLogCollatorFailReason(
                                  kWriteContext, WRITERHISTORY_RETCODE_NO_INSTANCE, "find_instance"));
        return 0;
    }
    if (channelFilter != nullptr) {
        int pass = 0;
        for (int32_t s = 0; s < d->property.channelCount && !pass; ++s) {
            if (!evaluateChannel(d, failReason, userData, *channelFilter, s, &pass)) return 0;
        }
        if (!pass) return 2;
    }
    /* A write the timestamp-order check refuses registers nothing. */
    JIXNtpTime used = timestamp;
    if (!PRESWriterHistoryDriver_checkBatchTimestampOrder(d, &timestamp, &used, kWriteContext)) {
        setReason(failReason, PRES_WRITERHISTORYDRIVER_FAIL_REASON_TIMESTAMP_ORDER);
        return 0;
    }
    const JIXNtpTime now = readClock(d->internalClock);
    rc = d->plugin->registerInstance(d->plugin, d->history, key, userData, &timestamp, &now);
    if (rc != WRITERHISTORY_RETCODE_OK) {
        setReason(failReason, PRESWriterHistoryDriver_getAndLogCollatorFailReason(
                                  kWriteContext, rc, "register_instance"));
        return 0;
    }
    return 1;
}

void debugPriority(const char *what, int32_t batchPriority, int32_t priority)
{
    PRESLog_logContext(JIX_LOG_BIT_CONTENT, SUBMODULE, kWriteContext, &kPriority, what,
                       static_cast<int>(batchPriority), static_cast<int>(priority));
}

}  // namespace

/* ------------------------------------------------------------------------
 * Groups */

void PRESWriterHistoryDriver_returnKeyBuffer(PRESWriterHistoryDriver *d, char *keyBuffer,
                                             int32_t i)
{
    if (keyBuffer == nullptr) return;
    char *raw = keyBuffer - 4;
    uint32_t origin = 0;
    std::memcpy(&origin, raw, 4);
    if (origin == 1) {
        REDAFastBufferPool_returnBuffer(d->batch->keyPools[i], raw);
    } else {
        JIXOsapiHeap_freeBufferAligned(raw);
    }
}

void PRESWriterHistoryDriver_returnBatchSampleGroup(PRESWriterHistoryDriver *d, Group *g)
{
    if (g == nullptr) return;
    State *b = d->batch;
    if (g->keys != nullptr) {
        for (int32_t i = 0; i < d->encapsulationCount; ++i) {
            PRESWriterHistoryDriver_returnKeyBuffer(d, g->keys[i].pointer, i);
        }
        if (g->keys != &g->inlineKey) REDAFastBufferPool_returnBuffer(b->keyArrayPool, g->keys);
    }
    if (g->sessionIds != nullptr && g->sessionIds != &g->inlineSessionId) {
        REDAFastBufferPool_returnBuffer(b->sessionIdPool, g->sessionIds);
    }
    if (g->locations != nullptr && g->locations != &g->inlineLocation) {
        REDAFastBufferPool_returnBuffer(b->groupInfoPool, g->locations);
    }
    REDAFastBufferPool_returnBuffer(b->groupPool, g);
}

PRESWriterHistoryDriverBatchSampleGroup *PRESWriterHistoryDriver_getBatchSampleGroup(
    PRESWriterHistoryDriver *d, const MIGRtpsKeyHash *instance, const void *userData,
    uint8_t presence, int32_t kind, uint16_t extraStatusBits)
{
    State *b = d->batch;
    auto *g = static_cast<Group *>(REDAFastBufferPool_getBuffer(b->groupPool));
    if (g == nullptr) {
        PRESLog_errorContext(SUBMODULE, kGroupContext, &JIX_LOG_GET_FAILURE_s, "sampleGroup");
        return nullptr;
    }
    std::memset(static_cast<void *>(g), 0, sizeof *g);
    g->kindGiven = kind;
    g->keyHashFlag = PRESWriterHistoryDriver_isKeyHashDue(d, kind);
    g->pluginGroup.instanceKeyHash = *instance;
    const int32_t n = d->encapsulationCount;
    bool ok = true;
    const char *failure = nullptr;
    const bool keyPayload = (kind == WRITERHISTORY_SAMPLE_KIND_DISPOSE ||
                             kind == WRITERHISTORY_SAMPLE_KIND_DISPOSE_UNREGISTER) &&
                            !d->property.keySerializationInDisposalsDisabled;
    /* Key buffers. */
    if (b->keyPools != nullptr) {
        if (n == 1) {
            g->keys = &g->inlineKey;
        } else {
            g->keys = static_cast<REDABuffer *>(REDAFastBufferPool_getBuffer(b->keyArrayPool));
            if (g->keys == nullptr) {
                ok = false;
                failure = "serializedKeyArray";
            } else {
                std::memset(g->keys, 0, sizeof(REDABuffer) * static_cast<size_t>(n));
            }
        }
        for (int32_t i = 0; ok && i < n; ++i) {
            /* Capped buffers hold the keys of the samples that fit them:
             * a user key is sized by its own sample (which holds it), so
             * only a larger sample takes a heap buffer; sized by the
             * largest key, every group of such a writer did. A GUID key,
             * copied from its instance, keeps the largest key's size. */
            uint32_t needed = static_cast<uint32_t>(b->keyPoolSizes[i]);
            if (b->keyPoolCapped && userData == nullptr && keyPayload) {
                /* a disposal by handle alone: the key its instance keeps */
                const uint32_t kept = keptKeyLength(d, *instance, i);
                if (kept > needed) needed = kept;
            } else if (b->keyPoolCapped && userData != nullptr) {
                if (d->keyKind == PRES_TYPEPLUGIN_USER_KEY &&
                    d->typePlugin->getSerializedSampleSizeFnc != nullptr) {
                    needed = d->typePlugin->getSerializedSampleSizeFnc(
                        d->endpointData, 1, d->encapsulations[i].id, 0, userData);
                } else if (d->typePlugin->getSerializedKeyMaxSizeFnc != nullptr) {
                    needed = d->typePlugin->getSerializedKeyMaxSizeFnc(d->endpointData, 1,
                                                                       d->encapsulations[i].id, 0);
                }
            }
            int32_t room = 0;
            g->keys[i].pointer = takeKeyBuffer(d, i, needed, &room);
            g->keys[i].length = room;
            if (g->keys[i].pointer == nullptr) {
                ok = false;
                failure = "serializeKey";
            }
        }
    }
    /* Sessions. */
    const int32_t sessions = b->writeSessionCount;
    if (ok && sessions <= 1) {
        g->sessionIds = &g->inlineSessionId;
        g->locations = &g->inlineLocation;
    } else if (ok) {
        g->sessionIds = static_cast<int32_t *>(REDAFastBufferPool_getBuffer(b->sessionIdPool));
        if (g->sessionIds == nullptr) {
            ok = false;
            failure = "sessionId";
        } else {
            g->locations = static_cast<uint32_t(*)[2]>(REDAFastBufferPool_getBuffer(b->groupInfoPool));
            if (g->locations == nullptr) {
                ok = false;
                failure = "groupSampleInfo";
            }
        }
    }
    if (ok) {
        g->pluginGroup.sessionCount = sessions;
        for (int32_t k = 0; k < sessions; ++k) {
            const int32_t s = b->writeSessions[k];
            g->sessionIds[k] = s;
            g->locations[k][0] = static_cast<uint32_t>(4 + b->records[s].infoLength);
            g->locations[k][1] = 0;
        }
        linkGroupArrays(g);
        g->pluginGroup.sampleTimes =
            b->lifespanTimes != nullptr ? b->lifespanTimes + b->lifespanCount : nullptr;
        g->pluginGroup.sampleIdentities = b->identities + b->identityCount;
        g->presence = presence;
        g->extraStatusBits = extraStatusBits;
    }
    /* The key of a user-keyed type, CDR in the batch's byte order: a
     * disposal's key payload goes into the batch's data as it is. */
    const bool little = b->little != 0;
    for (int32_t i = 0; ok && g->keys != nullptr && i < n; ++i) {
        if (kind == WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET || userData == nullptr ||
            d->keyKind == PRES_TYPEPLUGIN_GUID_KEY) {
            /* a disposal by handle alone, and any of a GUID-keyed type
             * (whose sample is no key sample), carries the key its
             * instance keeps */
            g->keys[i].length = keyPayload ? storedKeyOf(d, *instance, i, little, g->keys[i]) : 0;
            continue;
        }
        const int32_t length = serializeKeyInBatchOrder(d, userData, i, little, g->keys[i]);
        if (length < 0) {
            ok = false;
            failure = "serializeKey";
        } else {
            g->keys[i].length = length;
        }
    }
    if (!ok) {
        PRESLog_errorContext(SUBMODULE, kGroupContext, &JIX_LOG_GET_FAILURE_s, failure);
        PRESWriterHistoryDriver_returnBatchSampleGroup(d, g);
        return nullptr;
    }
    int32_t code = 0;
    g->flags = groupFlagsOf(d, kind, &g->statusInfo, &code);
    g->pluginGroup.kind = code;
    if (presence != 0 || g->keyHashFlag || extraStatusBits != 0) {
        g->flags |= PRES_WRITERHISTORYDRIVER_BATCH_FLAG_INLINE_QOS;
    }
    g->statusInfo |= static_cast<MIGRtpsStatusInfo>(extraStatusBits) << 16;
    return g;
}

/* ------------------------------------------------------------------------
 * The batched write */

int PRESWriterHistoryDriver_serializeSampleInBatch(
    PRESWriterHistoryDriver *d, int32_t *failReason, PRESOriginalWriterInfo *originalWriterInfoOut,
    int *flushNeeded, int32_t kind, int32_t, const MIGRtpsGuid *readerGuid,
    PRESOriginalWriterInfo *originalWriterInfo,
    const PRESOriginalWriterInfo *relatedOriginalWriterInfo, const void *userData,
    const PRESWriterHistoryDriverInstanceHandle *instanceHandle, const JIXNtpTime *sourceTimestamp,
    int32_t priority, uint16_t extraStatusBits,
    const PRESWriterHistoryDriverWriteParameters *relatedGuids, void *)
{
    State *b = d->batch;
    *flushNeeded = 0;
    if (b == nullptr) {
        PRESLog_errorContext(SUBMODULE, kWriteContext, &JIX_LOG_PRECONDITION_FAILURE);
        setReason(failReason, PRES_WRITERHISTORYDRIVER_FAIL_REASON_ERROR);
        return 0;
    }
    /* 1. */
    const bool marker = kind == WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET;
    if (d->keyKind == PRES_TYPEPLUGIN_NO_KEY && kind != WRITERHISTORY_SAMPLE_KIND_WRITE && !marker) {
        PRESLog_logContext(JIX_LOG_BIT_WARN, SUBMODULE, kWriteContext, &kAdd, "dispose");
        return 1;
    }
    /* 2. */
    PRESWriterHistoryDriverVirtualWriterInfo *entry = d->ownVirtualWriter;
    if (originalWriterInfo != nullptr) {
        entry = PRESWriterHistoryDriver_resolveAndCheckOriginalWriterInfo(d, failReason,
                                                                          originalWriterInfo, 0);
        if (entry == nullptr) return 0;
    }
    VEXA_WriterHistory_SampleIdentity identity;
    if (originalWriterInfo != nullptr) {
        /* the given number, or the entry's next when that is higher (an
         * out-of-order number let through) */
        identity.guid = entry->virtualGuid;
        identity.sn =
            REDASequenceNumber_compare(&originalWriterInfo->sequenceNumber, &entry->nextSn) > 0
                ? originalWriterInfo->sequenceNumber
                : entry->nextSn;
    } else {
        identity.guid = d->virtualGuid;
        identity.sn = d->ownVirtualWriter->nextSn;
    }
    if (originalWriterInfoOut != nullptr) {
        originalWriterInfoOut->writerGuid = identity.guid;
        originalWriterInfoOut->sequenceNumber = identity.sn;
    }
    const bool hasOriginal = originalWriterInfo != nullptr && entry != d->ownVirtualWriter &&
                             !sameGuid(identity.guid, d->virtualGuid);
    VEXA_WriterHistory_SampleIdentity related = {};
    if (relatedOriginalWriterInfo != nullptr) {
        related.guid = relatedOriginalWriterInfo->writerGuid;
        related.sn = relatedOriginalWriterInfo->sequenceNumber;
    }
    /* The timestamp of the write. */
    JIXNtpTime timestamp = sourceTimestamp != nullptr ? *sourceTimestamp
                                                      : readClock(d->timestampClock);
    /* 3. With channels, what their filters see of the write. */
    const bool channels = d->property.channelCount > 0 && d->property.channels != nullptr;
    VEXA_WriterHistory_FilterSampleInfo filter;
    std::memset(&filter, 0, sizeof filter);
    if (relatedOriginalWriterInfo != nullptr) {
        filter.relatedSampleIdentity = related;
    } else {
        filter.relatedSampleIdentity.sn = REDA_SEQUENCE_NUMBER_UNKNOWN;
    }
    if (relatedGuids != nullptr) {
        std::memcpy(filter.writeParameterParts, relatedGuids->history.filterParts,
                    sizeof filter.writeParameterParts);
    }
    MIGRtpsKeyHash key;
    const int resolved = resolveInstance(d, failReason, kind, userData, instanceHandle, timestamp,
                                         &key, channels && !marker ? &filter : nullptr);
    if (resolved == 0) return 0;
    if (resolved == 2) {
        PRESLog_logContext(JIX_LOG_BIT_WARN, SUBMODULE, kWriteContext, &kDiscarded);
        return 1;
    }
    /* 4. Sessions: every live session for the end of a coherent set (not
     * the topic-query answers' session, the last when the history has
     * one, which holds answers only); else session 0, or with channels
     * those taking the write (design note 5). */
    const int coherentBefore = d->coherentSetOpen;
    if (marker) {
        const int32_t live = d->historyProperty.lastSessionIsVolatile && d->sessionCount > 1
                                 ? d->sessionCount - 1
                                 : d->sessionCount;
        b->writeSessionCount = live;
        for (int32_t s = 0; s < live; ++s) b->writeSessions[s] = s;
        d->coherentSetOpen = 0;
    } else if (channels) {
        if (!selectChannelSessions(d, b, failReason, kind, userData, key, filter)) return 0;
        if (b->writeSessionCount == 0) {
            PRESLog_logContext(JIX_LOG_BIT_WARN, SUBMODULE, kWriteContext, &kDiscarded);
            return 1;
        }
    } else {
        b->writeSessionCount = 1;
        b->writeSessions[0] = 0;
    }
    const JIXNtpTime savedLast = d->lastBatchTimestamp;
    const JIXNtpTime savedWritten = b->lastWrittenTimestamp;
    const JIXNtpTime savedReception = b->lastWrittenReception;
    /* A write that began the batches and fails leaves none in progress
     * (and so none to flush): the plug-in keeps its empty batch samples
     * and hands them out again when the next write begins the batches
     * with its own timestamp, priority and reader. */
    bool began = false;
    auto fail = [&](int32_t reason) {
        if (began) {
            b->anyInProgress = 0;
            b->flush = 0;
            for (int32_t s = 0; s < d->sessionCount; ++s) b->records[s].sample = nullptr;
        }
        d->coherentSetOpen = coherentBefore;
        d->lastBatchTimestamp = savedLast;
        b->lastWrittenTimestamp = savedWritten;
        b->lastWrittenReception = savedReception;
        setReason(failReason, reason);
        return 0;
    };
    /* 6. */
    JIXNtpTime used = timestamp;
    if (!PRESWriterHistoryDriver_checkBatchTimestampOrder(d, &timestamp, &used, kWriteContext)) {
        return fail(PRES_WRITERHISTORYDRIVER_FAIL_REASON_TIMESTAMP_ORDER);
    }
    if (JIXNtpTime_compare(timestamp, d->lastBatchTimestamp) > 0) d->lastBatchTimestamp = timestamp;
    const bool hasReader = readerGuid != nullptr && !isZeroGuid(*readerGuid);
    if (!b->anyInProgress) {
        /* 5. */
        const JIXNtpTime now = readClock(d->internalClock);
        began = true;
        const int rc = startBatches(d, timestamp, now, readerGuid, priority);
        if (rc != WRITERHISTORY_RETCODE_OK) {
            return fail(PRESWriterHistoryDriver_getAndLogCollatorFailReason(kWriteContext, rc,
                                                                           "get_batch_in_progress"));
        }
        d->lastBatchTimestamp = timestamp;
        b->lastWrittenTimestamp = timestamp;
        b->lastWrittenReception = now;
        b->coherent = coherentBefore;
        b->hasReaderGuid = hasReader;
        if (hasReader) b->readerGuid = *readerGuid;
        b->current = nullptr;
        b->lifespanCount = 0;
        b->identityCount = 0;
    } else {
        /* 7. */
        bool flushFirst = b->coherent != coherentBefore || b->hasReaderGuid != hasReader ||
                          (hasReader && !sameGuid(b->readerGuid, *readerGuid));
        for (int32_t k = 0; !flushFirst && k < b->writeSessionCount; ++k) {
            const Record &r = b->records[b->writeSessions[k]];
            if (priority < r.priority) {
                debugPriority("flush", r.priority, priority);
                flushFirst = true;
            }
        }
        if (flushFirst) {
            b->flush = 1;
            *flushNeeded = 1;
            return fail(PRES_WRITERHISTORYDRIVER_FAIL_REASON_FLUSH_FIRST);
        }
    }
    /* Room in the per-write arrays (the batches are full once a flush is
     * overdue). */
    if (b->identityCount >= b->largestSampleCount) {
        b->flush = 1;
        *flushNeeded = 1;
        return fail(PRES_WRITERHISTORYDRIVER_FAIL_REASON_BATCH_FULL);
    }
    /* 8. */
    const JIXNtpTime &resolution = d->property.batch.sourceTimestampResolution;
    const int32_t savedLifespanCount = b->lifespanCount;
    const int32_t savedIdentityCount = b->identityCount;
    if (b->lifespanTimes != nullptr) {
        JIXNtpTime reception = b->lastWrittenReception;
        if (laterByMoreThan(timestamp, b->lastWrittenTimestamp, resolution)) {
            reception = readClock(d->internalClock);
            b->lastWrittenTimestamp = timestamp;
            b->lastWrittenReception = reception;
        }
        /* the write's slot, counted once the write has its group (which
         * takes its slices at the fill counts) */
        b->lifespanTimes[b->lifespanCount] = reception;
    }
    /* 9. */
    uint8_t presence = 0;
    if (hasOriginal) presence |= PRES_WRITERHISTORYDRIVER_BATCH_HAS_ORIGINAL_WRITER;
    if (relatedOriginalWriterInfo != nullptr) {
        presence |= PRES_WRITERHISTORYDRIVER_BATCH_HAS_RELATED_ORIGINAL_WRITER;
    }
    if (relatedGuids != nullptr) {
        if (!isZeroGuid(relatedGuids->sourceGuid)) presence |= PRES_WRITERHISTORYDRIVER_BATCH_HAS_SOURCE_GUID;
        if (!isZeroGuid(relatedGuids->relatedSourceGuid)) {
            presence |= PRES_WRITERHISTORYDRIVER_BATCH_HAS_RELATED_SOURCE_GUID;
        }
        if (!isZeroGuid(relatedGuids->relatedReaderGuid)) {
            presence |= PRES_WRITERHISTORYDRIVER_BATCH_HAS_RELATED_READER_GUID;
        }
    }
    Group *previous = b->current;
    Group *g = previous;
    bool newGroup = false;
    if (g == nullptr || !groupMatches(g, key, kind, b, presence, extraStatusBits)) {
        g = PRESWriterHistoryDriver_getBatchSampleGroup(d, &key, userData, presence, kind,
                                                        extraStatusBits);
        if (g == nullptr) {
            PRESLog_errorContext(SUBMODULE, kWriteContext, &JIX_LOG_GET_FAILURE_s,
                                 "batch sample group");
            b->lifespanCount = savedLifespanCount;
            return fail(PRES_WRITERHISTORYDRIVER_FAIL_REASON_RESOURCE_CONTENTION);
        }
        newGroup = true;
    }
    b->identities[b->identityCount++] = identity;
    if (b->lifespanTimes != nullptr) ++b->lifespanCount;
    /* 10. */
    PRESWriterHistoryDriverBatchEntry e;
    std::memset(&e, 0, sizeof e);
    e.groupFlags = g->flags;
    e.sampleSn = d->ownVirtualWriter->nextSn;
    e.keyHash = g->keyHashFlag ? &g->pluginGroup.instanceKeyHash : nullptr;
    e.originalWriterInfo = hasOriginal ? &identity : nullptr;
    e.relatedOriginalWriterInfo = relatedOriginalWriterInfo != nullptr ? &related : nullptr;
    e.statusInfo = g->statusInfo;
    if (relatedGuids != nullptr) {
        if (presence & PRES_WRITERHISTORYDRIVER_BATCH_HAS_RELATED_READER_GUID)
            e.relatedReaderGuid = &relatedGuids->relatedReaderGuid;
        if (presence & PRES_WRITERHISTORYDRIVER_BATCH_HAS_SOURCE_GUID) e.sourceGuid = &relatedGuids->sourceGuid;
        if (presence & PRES_WRITERHISTORYDRIVER_BATCH_HAS_RELATED_SOURCE_GUID)
            e.relatedSourceGuid = &relatedGuids->relatedSourceGuid;
    }
    const int32_t n = d->encapsulationCount;
    int32_t done = 0;
    int rc = WRITERHISTORY_RETCODE_OK;
    for (; done < b->writeSessionCount; ++done) {
        Record *r = &b->records[b->writeSessions[done]];
        saveRecord(r, n);
        e.previousSn = r->sampleCount > 0 ? r->lastSn : e.sampleSn;
        /* with a finite lifespan a sample carries its timestamp when it
         * is newer than the one the session's readers hold by more than
         * the resolution: the sessions' batches take different writes, so
         * each compares with its own */
        const bool stamped = b->lifespanTimes != nullptr &&
                             laterByMoreThan(timestamp, r->lastTimestamp, resolution);
        e.timestamp = stamped ? &timestamp : nullptr;
        rc = initializeSampleInBatch(d, r, g, e, userData);
        if (rc != WRITERHISTORY_RETCODE_OK) {
            restoreRecord(r, n);
            break;
        }
        if (stamped) r->lastTimestamp = timestamp;
    }
    if (rc != WRITERHISTORY_RETCODE_OK) {
        for (int32_t k = 0; k < done; ++k) restoreRecord(&b->records[b->writeSessions[k]], n);
        if (newGroup) PRESWriterHistoryDriver_returnBatchSampleGroup(d, g);
        b->lifespanCount = savedLifespanCount;
        b->identityCount = savedIdentityCount;
        const int32_t reason =
            PRESWriterHistoryDriver_getAndLogCollatorFailReason(kWriteContext, rc,
                                                                "initializeSampleInBatch");
        if (rc == WRITERHISTORY_RETCODE_BATCH_FULL) {
            b->flush = 1;
            *flushNeeded = 1;
        }
        return fail(reason);
    }
    if (newGroup) {
        if (previous != nullptr) REDAInlineList_addNodeToBackEA(&b->completed, &previous->node);
        b->current = g;
    }
    /* 11. */
    PRESWriterHistoryDriverBatchLimits limits;
    PRESWriterHistoryDriver_getBatchLimits(d, &d->historyProperty, b->largestSampleCount, &limits);
    for (int32_t k = 0; k < b->writeSessionCount; ++k) {
        Record *r = &b->records[b->writeSessions[k]];
        if (r->sampleCount == 0) {
            r->sample->virtualSn = e.sampleSn;
            r->firstSn = e.sampleSn;
        }
        ++r->sampleCount;
        r->lastSn = e.sampleSn;
        g->locations[k][1] += static_cast<uint32_t>(r->infoLength - r->savedInfoLength);
        for (int32_t i = 0; i < n; ++i) b->infoLengths[i] = r->infoLength;
        if (PRESWriterHistoryDriver_isBatchLimitReached(&limits, r->sampleCount, r->dataLengths,
                                                        b->infoLengths, n)) {
            b->flush = 1;
            *flushNeeded = 1;
        }
        if (priority > r->priority) {
            debugPriority("reprioritize", r->priority, priority);
            r->priority = priority;
        }
    }
    /* 12. */
    PRESWriterHistoryDriver_advanceVirtualSns(
        d, entry, originalWriterInfo != nullptr ? &identity.sn : nullptr);
    b->hasReaderGuid = hasReader;
    if (hasReader) b->readerGuid = *readerGuid;
    ++g->pluginGroup.sampleCount;
    /* 13. */
    if (d->turboEnabled) {
        if (d->turboSampleCount >= d->turboSamplesPerReevaluation) {
            const JIXNtpTime now = readClock(d->internalClock);
            PRESWriterHistoryDriver_reevaluateTurboMode(d, &now);
        }
        ++d->turboSampleCount;
    }
    return 1;
}

