/* Writer-side filtering: what a filter learns of a stored sample besides
 * its data, read out of the sample's inline QoS.
 *
 * A stored list is outside input: the database history restores it from a
 * row. The walk therefore bounds every step by what remains: a parameter's
 * end (its start + 4 + its length, in 64 bits) must lie inside the list,
 * and each value is read through a stream over that parameter alone. */
#include "presentation/WriterHistoryDriver.h"

#include "presentation/PresentationLog.h"
#include "cdr/CdrParameter.h"

#include "writer_history/WriterHistoryMemory.h"
#include "writer_history/WriterHistoryOdbcCache.h"
#include "writer_history/WriterHistorySessionManager.h"
#include "rtps/RtpsParameterId.h"

#include <cstring>

namespace {

constexpr int SUBMODULE = PRES_SUBMODULE_MASK_WRITER_HISTORY_DRIVER;
const char *const kContext = "PRESWriterHistoryDriver_initializeFilterSampleInfoFromSample";

uint16_t read16(const char *p, bool bigEndian)
{
    const auto *u = reinterpret_cast<const uint8_t *>(p);
    return bigEndian ? static_cast<uint16_t>((u[0] << 8) | u[1])
                     : static_cast<uint16_t>((u[1] << 8) | u[0]);
}

int walkFailed(const char *why)
{
    PRESLog_logContext(JIX_LOG_BIT_WARN, SUBMODULE, kContext, &JIX_LOG_ANY_s, why);
    return 0;
}

}  // namespace

void PRESWriterHistoryDriverFilterInput_initialize(PRESWriterHistoryDriverFilterInput *input)
{
    std::memset(input, 0, sizeof *input);
    input->relatedWriterSn.high = -1;
    input->relatedWriterSn.low = 0xFFFFFFFFu;
}

int PRESWriterHistoryDriver_filterOnSerializeData(const PRESWriterHistoryDriver *d)
{
    const uint32_t kind = d->typePlugin != nullptr ? d->typePlugin->kindAndVersion.kind : 0;
    if (kind == PRES_TYPEPLUGIN_KIND_DYNAMIC_DATA ||
        kind == PRES_WRITERHISTORYDRIVER_TYPEPLUGIN_KIND_JAVA) {
        return 1;
    }
    return d->filterOnSerializedData != 0;
}

int PRESWriterHistoryDriver_readFilterInput(PRESWriterHistoryDriverFilterInput *input,
                                            const char *list, int32_t length, int bigEndian)
{
    if (list == nullptr || length <= 0) return walkFailed("sentinel not found in inline params");
    bool writer = false, source = false, reader = false;
    int64_t at = 0;
    while (!(writer && source && reader)) {
        if (at + 4 > length) return walkFailed("sentinel not found in inline params");
        const uint16_t id =
            static_cast<uint16_t>(read16(list + at, bigEndian != 0) & ~JIX_CDR_PID_MUST_UNDERSTAND);
        const uint16_t valueLength = read16(list + at + 2, bigEndian != 0);
        if (id == MIG_RTPS_PID_SENTINEL) return 1;
        const int64_t valueStart = at + 4;
        const int64_t end = valueStart + valueLength;
        if (end > length) return walkFailed("inline param past the end of the inline params");
        JIXCdrStream s;
        JIXCdrStream_init(&s);
        JIXCdrStream_attachBuffer(&s, const_cast<char *>(list) + valueStart, valueLength);
        s.endian = bigEndian ? JIX_CDR_BIG_ENDIAN : JIX_CDR_LITTLE_ENDIAN;
        s.swapBytes = s.endian != s.hostEndian;
        bool read = true;
        switch (id) {
        case MIG_RTPS_PID_RELATED_SAMPLE_IDENTITY:
            read = MIGRtpsGuid_deserialize(nullptr, &input->relatedWriterGuid, &s) &&
                   MIGRtps_deserializeSequenceNumber(nullptr, &input->relatedWriterSn, &s);
            writer = true;
            break;
        case MIG_RTPS_PID_RELATED_SOURCE_GUID:
            read = MIGRtpsGuid_deserialize(nullptr, &input->relatedSourceGuid, &s);
            source = true;
            break;
        case MIG_RTPS_PID_RELATED_READER_GUID:
            read = MIGRtpsGuid_deserialize(nullptr, &input->relatedReaderGuid, &s);
            reader = true;
            break;
        default:
            break;
        }
        if (!read) return walkFailed("inline param too short for its value");
        at = end;
    }
    return 1;
}

int PRESWriterHistoryDriver_initializeFilterSampleInfoFromSample(
    PRESWriterHistoryDriver *d, const void *sample, PRESWriterHistoryDriverFilterInput *input)
{
    PRESWriterHistoryDriverFilterInput_initialize(input);
    const char *list = nullptr;
    int32_t length = 0;
    int bigEndian = 0;
    if (d->plugin->classId == VEXA_WRITERHISTORY_CLASS_ID_DATABASE) {
        const auto *s = static_cast<const WriterHistoryOdbcSample *>(sample);
        list = reinterpret_cast<const char *>(s->protocolParameters);
        length = s->protocolParametersLength;
        bigEndian = (s->flags & PRES_WRITERHISTORYDRIVER_SAMPLE_FLAG_LITTLE_ENDIAN) == 0;
    } else {
        /* The session sample keeps no byte-order flag; a list this driver
         * wrote ends with its sentinel, whose id tells the order. */
        const auto *s = static_cast<const WriterHistorySessionSample *>(sample);
        list = s->inlineQos.pointer;
        length = s->inlineQos.length;
        bigEndian = list != nullptr && length >= 4 && list[length - 4] == 0 && list[length - 3] == 1;
    }
    if (list == nullptr || length <= 0) return 1;
    return PRESWriterHistoryDriver_readFilterInput(input, list, length, bigEndian);
}

/* ------------------------------------------------------------------------
 * Filter evaluation */

namespace {

const char *const kEvaluateContext = "PRESWriterHistoryDriver_evaluateFilter";

int evaluationFailed(const char *what)
{
    PRESLog_errorContext(SUBMODULE, kEvaluateContext, &JIX_LOG_ANY_FAILURE_s, what);
    return 0;
}

/* The stored data of encapsulation index and the sample's byte order, by
 * class. The session sample keeps no flag: its payload's encapsulation
 * header tells the order (0 and 2 big endian). */
bool storedData(const PRESWriterHistoryDriver *d, const void *sample, int32_t index,
                REDABuffer *data, bool *bigEndian)
{
    if (d->plugin->classId == VEXA_WRITERHISTORY_CLASS_ID_DATABASE) {
        const auto *s = static_cast<const WriterHistoryOdbcSample *>(sample);
        if (s->serializedData == nullptr) return false;
        *data = s->serializedData[index].buffer;
        *bigEndian = (s->flags & PRES_WRITERHISTORYDRIVER_SAMPLE_FLAG_LITTLE_ENDIAN) == 0;
    } else {
        const auto *s = static_cast<const WriterHistorySessionSample *>(sample);
        if (s->serializedData == nullptr) return false;
        *data = s->serializedData[index].buffer;
        *bigEndian = data->length >= 2 && data->pointer != nullptr &&
                     (data->pointer[1] == 0 || data->pointer[1] == 2);
    }
    return data->pointer != nullptr && data->length > 0;
}

}  // namespace

int PRESWriterHistoryDriver_hasStoredSerializedData(const PRESWriterHistoryDriver *d,
                                                    const void *sample)
{
    const int32_t index = d->plainCdrEncapsulationIndex >= 0 ? d->plainCdrEncapsulationIndex : 0;
    REDABuffer data = {0, nullptr};
    bool bigEndian = false;
    return sample != nullptr && storedData(d, sample, index, &data, &bigEndian) ? 1 : 0;
}

int PRESWriterHistoryDriver_evaluateFilter(PRESWriterHistoryDriver *d, int *pass,
                                           const void *sample,
                                           const PRESWriterHistoryDriverFilter *filter)
{
    if (!d->hasPlainCdrEncapsulation && PRESWriterHistoryDriver_filterOnSerializeData(d) &&
        filter->serializedAllowed) {
        return evaluationFailed("CDR encapsulation support is required to filter on serialized data");
    }
    const int32_t index = d->plainCdrEncapsulationIndex >= 0 ? d->plainCdrEncapsulationIndex : 0;
    REDABuffer data = {0, nullptr};
    bool bigEndian = false;
    if (!storedData(d, sample, index, &data, &bigEndian)) return evaluationFailed("serialized data");
    JIXCdrStream stored;
    JIXCdrStream_init(&stored);
    JIXCdrStream_attachBuffer(&stored, data.pointer, data.length);
    stored.endian = bigEndian ? JIX_CDR_BIG_ENDIAN : JIX_CDR_LITTLE_ENDIAN;
    stored.swapBytes = stored.endian != stored.hostEndian;
    stored.encapsulationId = bigEndian ? JIX_CDR_ENCAPSULATION_ID_CDR_BE : JIX_CDR_ENCAPSULATION_ID_CDR_LE;
    PRESWriterHistoryDriverFilterInput input;
    PRESWriterHistoryDriver_initializeFilterSampleInfoFromSample(d, sample, &input);
    PRESFilterSampleInfo info;
    PRESFilterSampleInfo_initialize(&info, &input.relatedWriterGuid, &input.relatedWriterSn,
                                    &input.relatedSourceGuid, &input.relatedReaderGuid, input.value);
    JIXCdrStream scratch;
    JIXCdrStream *plain = nullptr;
    if (!PRESWriterHistoryDriver_assertDecodedStream(d, &plain, &scratch, &stored)) {
        return evaluationFailed("decode");
    }
    int ok = 0;
    int passed = 0;
    if (!PRESWriterHistoryDriver_filterOnSerializeData(d) || !filter->serializedAllowed) {
        if (d->deserializationSample == nullptr && d->typePlugin->createSampleFnc != nullptr) {
            d->deserializationSample = d->typePlugin->createSampleFnc(d->endpointData);
        }
        if (d->deserializationSample == nullptr) {
            PRESLog_errorContext(SUBMODULE, kEvaluateContext, &JIX_LOG_CREATION_FAILURE_s,
                                 "shared sample to deserialize data");
        } else if (d->typePlugin->deserializeFnc == nullptr ||
                   !d->typePlugin->deserializeFnc(d->endpointData, &d->deserializationSample,
                                                  nullptr, plain, 1, 1,
                                                  d->property.endpointPluginQos)) {
            evaluationFailed("deserialize sample");
        } else {
            passed = filter->evaluate(filter->context, filter->userData, filter->compiledFilter,
                                      d->deserializationSample, &info);
            ok = 1;
        }
    } else {
        const auto *header = reinterpret_cast<const uint8_t *>(plain->buffer);
        if (plain->bufferLength < 4 || header[0] != 0 || header[1] > 3) {
            evaluationFailed("deserialize encapsulation");
        } else {
            const bool big = header[1] == 0 || header[1] == 2;
            plain->endian = big ? JIX_CDR_BIG_ENDIAN : JIX_CDR_LITTLE_ENDIAN;
            plain->swapBytes = plain->endian != plain->hostEndian;
            plain->encapsulationId = header[1];
            JIXCdrStream_setCurrentPositionOffset(plain, 4);
            /* Alignment counts from after the header unless the old rule
             * of counting from the buffer is in use. */
            if (!d->use42eAlignment) plain->alignmentOrigin = plain->position;
            passed = filter->evaluateOnSerialized(filter->context, filter->userData,
                                                  filter->compiledFilter, plain, &info);
            ok = 1;
        }
    }
    PRESWriterHistoryDriver_returnDecodingBuffers(d);
    if (ok) *pass = passed != 0;
    return ok;
}

/* ------------------------------------------------------------------------
 * Filtered-reader lists of instances */

REDAInlineList *PRESWriterHistoryDriver_getFilteredReaderList(const PRESWriterHistoryDriver *d,
                                                              void *instance)
{
    if (instance == nullptr || d->plugin->classId == VEXA_WRITERHISTORY_CLASS_ID_DATABASE) {
        return nullptr;
    }
    return &static_cast<WriterHistoryMemoryKeyedEntry *>(instance)->filteredReaderList;
}

int PRESWriterHistoryDriver_addFilteredReaderToInstance(PRESWriterHistoryDriver *d, void *instance,
                                                        const uint8_t readerId[16])
{
    REDAInlineList *list = PRESWriterHistoryDriver_getFilteredReaderList(d, instance);
    auto *node = list != nullptr && d->filteredReaderPool != nullptr
                     ? static_cast<PRESWriterHistoryDriverFilteredReaderNode *>(
                           REDAFastBufferPool_getBuffer(d->filteredReaderPool))
                     : nullptr;
    if (node == nullptr) {
        PRESLog_errorContext(SUBMODULE, "PRESWriterHistoryDriver_addFilteredReaderToInstance",
                             &JIX_LOG_GET_FAILURE_s, "filtered reader node");
        return 0;
    }
    std::memset(&node->node, 0, sizeof node->node);
    std::memcpy(node->readerId, readerId, sizeof node->readerId);
    REDAInlineList_addNodeToBackEA(list, &node->node);
    return 1;
}

void PRESWriterHistoryDriver_removeFilteredReaderFromInstance(
    PRESWriterHistoryDriver *d, void *instance, PRESWriterHistoryDriverFilteredReaderNode *node)
{
    REDAInlineList *list = PRESWriterHistoryDriver_getFilteredReaderList(d, instance);
    if (list == nullptr || node == nullptr || node->node.inlineList != list) return;
    REDAInlineList_removeNodeEA(list, &node->node);
    REDAFastBufferPool_returnBuffer(d->filteredReaderPool, node);
}

void PRESWriterHistoryDriver_resetFilteredReaderList(PRESWriterHistoryDriver *d, void *instance)
{
    REDAInlineList *list = PRESWriterHistoryDriver_getFilteredReaderList(d, instance);
    if (list == nullptr) return;
    while (REDAInlineListNode *n = REDAInlineList_getFirst(list)) {
        REDAInlineList_removeNodeEA(list, n);
        REDAFastBufferPool_returnBuffer(d->filteredReaderPool, n);
    }
    REDAInlineList_init(list);
}

/* ------------------------------------------------------------------------
 * Channel evaluation */

namespace {

const char *const kChannelContext = "PRESWriterHistoryDriver_evaluateSample";
constexpr int CHANNEL_ERROR = 2;

int channelFailed(const JIXLogMessageRecord &message, const char *what)
{
    PRESLog_errorContext(SUBMODULE, kChannelContext, &message, what);
    return CHANNEL_ERROR;
}

/* A channel's filter on the write's serialized form (a type without a
 * sample the filter can read, such as dynamic data): sampleData is
 * serialized without encapsulation header, in the byte order of the plain
 * CDR encapsulation, into a scratch buffer of that encapsulation's
 * largest serialized sample, and the filter reads it from the start.
 * Returns: 0 with *pass set, or 2 (logged). */
int evaluateChannelOnSerialized(PRESWriterHistoryDriver *d, const PRESWriterHistoryDriverFilter &f,
                                const void *sampleData, const PRESFilterSampleInfo &info, int *pass)
{
    if (!d->hasPlainCdrEncapsulation || d->plainCdrEncapsulationIndex < 0 ||
        d->encapsulations == nullptr || d->sampleSizes == nullptr) {
        return channelFailed(JIX_LOG_ANY_s,
                             "CDR encapsulation support is required to filter on serialized data");
    }
    if (f.evaluateOnSerialized == nullptr) {
        return channelFailed(JIX_LOG_ANY_FAILURE_s, "channel filter on serialized data");
    }
    if (d->typePlugin->serializeFnc == nullptr) {
        return channelFailed(JIX_LOG_ANY_FAILURE_s, "serialize");
    }
    const int32_t index = d->plainCdrEncapsulationIndex;
    const uint16_t id = d->encapsulations[index].id;
    const uint32_t largest = d->sampleSizes[index].maxSize;
    if (largest == 0 || largest > 0x7FFFFFF0u) {
        return channelFailed(JIX_LOG_GET_FAILURE_s, "serialized buffer");
    }
    const int32_t size = static_cast<int32_t>((largest + 7u) & ~7u);
    /* A sample within the buffer size threshold (any, without one) takes
     * a pool buffer; a larger one a buffer of its own. */
    const int32_t threshold = d->property.bufferSizeThreshold;
    const bool pooled = d->serializedSamplePool != nullptr &&
                        (threshold < 0 || (d->typePlugin->getSerializedSampleSizeFnc != nullptr &&
                                           d->typePlugin->getSerializedSampleSizeFnc(
                                               d->endpointData, 0, id, 0, sampleData) <=
                                               static_cast<uint32_t>(threshold)));
    char *buffer = nullptr;
    if (pooled) {
        buffer = static_cast<char *>(REDAFastBufferPool_getBuffer(d->serializedSamplePool));
        if (buffer == nullptr) return channelFailed(JIX_LOG_GET_FAILURE_s, "serialized buffer");
    } else {
        buffer = PRESWriterHistoryDriver_getSampleBufferWithSize(d, size, 0);
        if (buffer == nullptr)
            return channelFailed(JIX_LOG_CREATION_FAILURE_s, "serialized buffer");
    }
    const bool big = id == JIX_CDR_ENCAPSULATION_ID_CDR_BE;
    JIXCdrStream stream;
    JIXCdrStream_init(&stream);
    JIXCdrStream_attachBuffer(&stream, buffer, static_cast<int32_t>(largest));
    stream.endian = big ? JIX_CDR_BIG_ENDIAN : JIX_CDR_LITTLE_ENDIAN;
    stream.swapBytes = stream.endian != stream.hostEndian;
    stream.encapsulationId = id;
    int rc = 0;
    if (!d->typePlugin->serializeFnc(d->endpointData, sampleData, &stream, 0, id, 1,
                                     d->property.endpointPluginQos)) {
        rc = channelFailed(JIX_LOG_ANY_FAILURE_s, "serialize");
    } else {
        const int32_t length = JIXCdrStream_getCurrentPositionOffset(&stream);
        JIXCdrStream_attachBuffer(&stream, buffer, length);
        JIXCdrStream_resetPosition(&stream);
        *pass = f.evaluateOnSerialized(f.context, f.userData, f.compiledFilter, &stream, &info) != 0
                    ? 1
                    : 0;
    }
    if (pooled) {
        REDAFastBufferPool_returnBuffer(d->serializedSamplePool, buffer);
    } else {
        PRESWriterHistoryDriver_returnSampleBuffer(d, buffer);
    }
    return rc;
}

}  // namespace

int PRESWriterHistoryDriver_evaluateSample(VEXA_WriterHistory_Listener *listener,
                                           const void *sampleData,
                                           const VEXA_WriterHistory_FilterSampleInfo *filterInfo,
                                           int32_t sessionIndex, int *pass, int32_t *remember)
{
    constexpr int PRECONDITION = 1;
    auto *d = static_cast<PRESWriterHistoryDriver *>(listener->context);
    const PRESWriterHistoryDriverProperty &p = d->property;
    if (sessionIndex < 0 || sessionIndex >= p.channelCount || p.channels == nullptr) {
        return PRECONDITION;
    }
    const PRESWriterHistoryDriverChannel &channel = p.channels[sessionIndex];
    if (sampleData == nullptr && (filterInfo == nullptr || !channel.evaluateWithoutSample)) {
        return PRECONDITION;
    }
    *remember = channel.keyOnly;
    if (channel.takesEverySample ||
        (channel.filter.evaluate == nullptr &&
         (channel.filter.evaluateOnSerialized == nullptr || sampleData == nullptr))) {
        *pass = 1;
        return 0;
    }
    const uint32_t kind = d->typePlugin != nullptr ? d->typePlugin->kindAndVersion.kind : 0;
    const PRESWriterHistoryDriverFilter &f = channel.filter;
    /* Plain and generated types give the filter the application's
     * sample; others (dynamic data; a "JAVA" plug-in whose filter reads
     * serialized data), and a filter that reads only serialized data,
     * the serialized form. */
    const bool onSerialized =
        sampleData != nullptr &&
        (f.evaluate == nullptr ||
         (kind != PRES_TYPEPLUGIN_KIND_C && kind != PRES_TYPEPLUGIN_KIND_CPP &&
          (kind != PRES_WRITERHISTORYDRIVER_TYPEPLUGIN_KIND_JAVA ||
           f.evaluateOnSerialized != nullptr)));
    PRESWriterHistoryDriverFilterInput input;
    PRESWriterHistoryDriverFilterInput_initialize(&input);
    if (filterInfo != nullptr) {
        input.relatedWriterGuid = filterInfo->relatedSampleIdentity.guid;
        input.relatedWriterSn = filterInfo->relatedSampleIdentity.sn;
        std::memcpy(&input.relatedSourceGuid, filterInfo->writeParameterParts[0], 16);
        std::memcpy(&input.relatedReaderGuid, filterInfo->writeParameterParts[1], 16);
        input.value = filterInfo->sampleValue;
    }
    PRESFilterSampleInfo info;
    PRESFilterSampleInfo_initialize(&info, &input.relatedWriterGuid, &input.relatedWriterSn,
                                    &input.relatedSourceGuid, &input.relatedReaderGuid, input.value);
    if (onSerialized) return evaluateChannelOnSerialized(d, f, sampleData, info, pass);
    *pass = f.evaluate(f.context, f.userData, f.compiledFilter, sampleData, &info) != 0 ? 1 : 0;
    return 0;
}
