/* Sample serialization: the payload and inline QoS the plug-in stores with
 * each sample, on-demand serialization, the serialized size of a sample,
 * and key retrieval. The plug-in's sample records differ per class; one
 * adapter per class reads and fills them, the rest is shared. */
#include "presentation/WriterHistoryDriver.h"

#include "presentation/ParameterList.h"
#include "presentation/PresentationLog.h"

#include "cdr/CdrPrimitive.h"
#include "writer_history/WriterHistoryMemory.h"
#include "writer_history/WriterHistoryOdbc.h"
#include "writer_history/WriterHistoryOdbcCache.h"
#include "writer_history/WriterHistorySessionManager.h"
#include "rtps/RtpsParameterId.h"

#include <cstring>

namespace {

constexpr int SUBMODULE = PRES_SUBMODULE_MASK_WRITER_HISTORY_DRIVER;
const char *const kInitContext = "PRESWriterHistoryDriver_initializeSample";

// Short names for the driver's sample flags. initializeSample builds one flag octet from them, and
// the WRITE and KEY_PAYLOAD bits also steer which payload is made, so they matter even for a
// history whose record keeps no flags.
constexpr uint8_t FLAG_LITTLE_ENDIAN = PRES_WRITERHISTORYDRIVER_SAMPLE_FLAG_LITTLE_ENDIAN;
constexpr uint8_t FLAG_INLINE_QOS = PRES_WRITERHISTORYDRIVER_SAMPLE_FLAG_INLINE_QOS;
constexpr uint8_t FLAG_WRITE = PRES_WRITERHISTORYDRIVER_SAMPLE_FLAG_WRITE;
constexpr uint8_t FLAG_KEY_PAYLOAD = PRES_WRITERHISTORYDRIVER_SAMPLE_FLAG_KEY_PAYLOAD;

// Stands for "in no coherent set". Both list writers compare the sample's set number with this
// value and leave the coherent-set parameter out when they match, so a view that never gets a set
// number must keep this default.
const REDASequenceNumber SN_UNKNOWN = {-1, 0xFFFFFFFFu};

// An all-zero GUID means "not given" throughout the list code: such a GUID is never written as a
// parameter, and a zero reader GUID in a sample lets the write parameters supply one.
bool isZeroGuid(const MIGRtpsGuid &g)
{
    return g.hostId == 0 && g.appId == 0 && g.instanceId == 0 && g.objectId == 0;
}

bool sameGuid(const MIGRtpsGuid &a, const MIGRtpsGuid &b)
{
    return MIGRtpsGuid_compare(&a, &b) == 0;
}

/* What initialization reads and fills of a plug-in's sample, whatever its
 * class. Pointers point into the plug-in's record. */
struct SampleView {
    // The defaults describe a sample with nothing optional. An adapter fills in just what its
    // record has, and the shared code takes each pointer left NULL as a feature that history
    // lacks.
    int32_t kind = 0;
    const MIGRtpsKeyHash *keyHash = nullptr;
    REDASequenceNumber coherentSetSn = SN_UNKNOWN;
    MIGRtpsGuid readerGuid{};
    /* Reader, source, related source, topic query; read only with
     * anyRelated (some of them not zero), so a write without any leaves
     * them unset. */
    MIGRtpsGuid related[4];
    bool anyRelated = false;
    // NULL when the sample has no serialized-data entries; initializeSample then skips the payload
    // altogether. On entry each buffer's length is its capacity, and after serialization it is the
    // octets used.
    REDABuffer *data = nullptr;          /* first entry's buffer */
    size_t dataStride = 0;               /* octets from one entry's buffer to the next */
    const char *const *keyPointers = nullptr; /* the instance's keys: see keyAt */
    // Holds at most four keys, since the adapters cap keyCount at 4. With 2 encapsulations, key[0]
    // and key[1] are set and the other two stay unset, so an index must be checked against
    // keyCount before it is used.
    REDABuffer key[4];                   /* per encapsulation: the first keyCount */
    int32_t keyCount = 0;
    bool dataShared = false;             /* payload and list made by a first copy */
    /* The inline-QoS buffer: taken from pool when *qosPointer is NULL. */
    char **qosPointer = nullptr;
    // Belongs to the sample's record, not to the view: writing through it changes the stored list
    // length. It is set to 0 before a new list is begun, so a sample without parameters ends with
    // an empty list.
    int32_t *qosLength = nullptr;
    int32_t qosCapacity = 0;             /* -1: qosPool's buffer size (see qosCapacityOf) */
    REDAFastBufferPool *qosPool = nullptr;
    uint8_t *flagsOut = nullptr;         /* NULL: the record keeps none */
    /* End of a trailing 16-octet parameter the history recorded; -1 (or 0,
     * a record that never had one) when none. NULL: the record keeps none. */
    int32_t *qosEnd = nullptr;
};

/* Octets of the inline-QoS buffer: asked of the pool only when a list is
 * written. */
int32_t qosCapacityOf(const SampleView &v)
{
    // A negative capacity sends the question to the pool, and without a pool the answer is 0
    // octets, which leaves no room for any list. A capacity of 0 or more is taken as it stands,
    // without a look at the pool.
    if (v.qosCapacity >= 0) return v.qosCapacity;
    return v.qosPool != nullptr ? REDAFastBufferPool_getBufferSize(v.qosPool) : 0;
}

/* Sets anyRelated from the four related GUIDs. */
void noteRelated(SampleView &v)
{
    // Reads all four GUIDs, so the caller must have set every one of them first. The flag is only
    // ever raised here: one GUID that is not zero is enough, and it starts as false in a new view.
    for (const MIGRtpsGuid &g : v.related) v.anyRelated = v.anyRelated || !isZeroGuid(g);
}

REDABuffer *dataAt(const SampleView &v, int32_t i)
{
    // The buffers sit inside larger elements whose size differs per history class, so plain
    // pointer arithmetic on REDABuffer would land in the wrong place. With a stride of 24 octets,
    // entry 2 lies 48 octets behind entry 0. The view's data must not be NULL, and i must be below
    // the encapsulation count.
    return reinterpret_cast<REDABuffer *>(reinterpret_cast<char *>(v.data) +
                                          v.dataStride * static_cast<size_t>(i));
}

/* The in-memory history's session sample, instance and write parameters. */
void viewMemorySample(SampleView &v, void *sample, void *instance, const void *writeParameters,
                      int32_t encapsulationCount)
{
    // This adapter leaves flagsOut and qosEnd NULL. For an in-memory sample, therefore, no flags
    // are recorded and reterminateInlineQos returns at once.
    auto *s = static_cast<WriterHistorySessionSample *>(sample);
    v.kind = s->kind;
    v.keyHash = &s->keyHash;
    v.coherentSetSn = s->coherentSetStartSn;
    v.readerGuid = s->directedReaderGuid;
    if (writeParameters != nullptr) {
        const auto *p = static_cast<const PRESWriterHistoryDriverWriteParameters *>(writeParameters);
        // The reader GUID already in the sample wins; the one in the write parameters is used only
        // when the sample's is zero. Without write parameters the related GUIDs stay unset and
        // anyRelated stays false, which keeps later code from reading them.
        if (isZeroGuid(v.readerGuid)) v.readerGuid = p->directedReaderGuid;
        v.related[0] = p->relatedReaderGuid;
        v.related[1] = p->sourceGuid;
        v.related[2] = p->relatedSourceGuid;
        v.related[3] = p->history.topicQueryGuid;
        noteRelated(v);
    }
    if (s->serializedData != nullptr) {
        v.data = &s->serializedData[0].buffer;
        v.dataStride = sizeof(WriterHistorySerializedData);
    }
    // A count above 1 says that another session copy refers to the same data. With a count of 1,
    // or with no counter, this copy has to serialize the payload and list itself.
    v.dataShared = s->serializedDataRefCount != nullptr && *s->serializedDataRefCount > 1;
    auto *keyed = static_cast<WriterHistoryMemoryKeyedEntry *>(instance);
    if (keyed != nullptr && keyed->keyData != nullptr) {
        // Each encapsulation has its own serialized form of the key, at the same index as its
        // payload buffer. The cap keeps the copy inside the view's array of four.
        v.keyCount = encapsulationCount < 4 ? encapsulationCount : 4;
        for (int32_t i = 0; i < v.keyCount; ++i) {
            v.key[i].length = static_cast<int32_t>(keyed->keyData[i].length);
            v.key[i].pointer = static_cast<char *>(keyed->keyData[i].pointer);
        }
    }
    v.qosPointer = &s->inlineQos.pointer;
    v.qosLength = &s->inlineQos.length;
    v.qosPool = s->inlineQosPool;
    // Defers the size question to qosCapacityOf, so the pool is not asked for samples that end up
    // without a list.
    v.qosCapacity = -1;
}

/* The database history's cached sample; relatedGuids: three GUIDs. A new
 * sample has no protocol-parameter buffer yet: it comes from the history's
 * pool, to which the history gives it back with the sample. */
void viewOdbcSample(SampleView &v, void *history, void *sample, void *instance,
                    const void *relatedGuids, int32_t encapsulationCount)
{
    auto *s = static_cast<WriterHistoryOdbcSample *>(sample);
    v.kind = s->kind;
    /* A new write's key hash is set only after initialization: the one the
     * driver's add handed over stands for it. */
    v.keyHash = &s->instanceKeyHash;
    v.coherentSetSn = s->setFirstSn;
    v.readerGuid = s->writerIdentity;
    if (relatedGuids != nullptr) {
        const auto *g = static_cast<const MIGRtpsGuid *>(relatedGuids);
        for (int i = 0; i < 3; ++i) v.related[i] = g[i];
        // The caller hands over three GUIDs, but noteRelated and the parameter table look at four.
        // Clearing the topic-query GUID gives them a defined value and keeps that parameter out of
        // the list.
        v.related[3] = MIGRtpsGuid{};
        noteRelated(v);
    }
    if (s->serializedData != nullptr) {
        v.data = &s->serializedData[0].buffer;
        v.dataStride = sizeof(WriterHistoryOdbcDataElement);
    }
    auto *keyed = static_cast<WriterHistoryOdbcInstance *>(instance);
    if (keyed != nullptr && keyed->keyData != nullptr) {
        v.keyCount = encapsulationCount < 4 ? encapsulationCount : 4;
        for (int32_t i = 0; i < v.keyCount; ++i) v.key[i] = keyed->keyData[i];
    }
    auto *h = static_cast<WriterHistoryOdbc *>(history);
    v.qosPointer = reinterpret_cast<char **>(&s->protocolParameters);
    v.qosLength = &s->protocolParametersLength;
    v.qosPool = h->protocolParameterPool;
    v.qosCapacity = static_cast<int32_t>(h->protocolParametersMaxLength);
    // From here on the record itself receives the flag octet: initializeSample stores it whole and
    // openInlineQos adds the inline-QoS bit to it. reterminateInlineQos later relies on that
    // stored octet to learn whether a list exists and in which byte order.
    v.flagsOut = &s->flags;
    /* The row's signature offset is where this history keeps the end of a
     * trailing parameter; a restored row brings it back. */
    v.qosEnd = &s->signatureOffset;
}

bool keyHashDue(const PRESWriterHistoryDriver *d, int32_t kind)
{
    return PRESWriterHistoryDriver_isKeyHashDue(d, kind) != 0;
}

}  // namespace

// Tells whether a sample of this kind carries its key hash in the inline QoS. Unkeyed types never
// do. Writes and disposals each have their own switch in the properties, while an unregister on a
// keyed type carries it whatever the switches say. Kinds not named here answer false.
int PRESWriterHistoryDriver_isKeyHashDue(const PRESWriterHistoryDriver *d, int32_t kind)
{
    if (d->keyKind == PRES_TYPEPLUGIN_NO_KEY) return false;
    switch (kind) {
    case WRITERHISTORY_SAMPLE_KIND_WRITE:
        return !d->property.inlineKeyHashDisabled;
    case WRITERHISTORY_SAMPLE_KIND_DISPOSE:
    case WRITERHISTORY_SAMPLE_KIND_DISPOSE_UNREGISTER:
        return !d->property.inlineKeyHashDisabledInDisposals;
    case WRITERHISTORY_SAMPLE_KIND_UNREGISTER:
        return true;
    default:
        return false;
    }
}

/* Parameter value writers, in the parameter writer's shape (the batch
 * entries write the same values). */
int PRESWriterHistoryDriver_writeIdentityValue(void *, const void *value, JIXCdrStream *stream,
                                               int, uint16_t, int, void *)
{
    // The GUID goes first, then the sequence number; the second call is skipped when the first
    // fails. Like the other value writers, this one writes the value alone and ignores its spare
    // arguments, which are there to fit the parameter writer's function type.
    const auto *id = static_cast<const VEXA_WriterHistory_SampleIdentity *>(value);
    return MIGRtpsGuid_serialize(nullptr, &id->guid, stream) &&
           MIGRtps_serializeSequenceNumber(nullptr, &id->sn, stream);
}
int PRESWriterHistoryDriver_writeKeyHashValue(void *, const void *value, JIXCdrStream *stream,
                                              int, uint16_t, int, void *)
{
    return MIGRtpsKeyHash_serialize(nullptr, static_cast<const MIGRtpsKeyHash *>(value), stream);
}
int PRESWriterHistoryDriver_writeStatusValue(void *, const void *value, JIXCdrStream *stream,
                                             int, uint16_t, int, void *)
{
    return MIGRtpsStatusInfo_serialize(nullptr, static_cast<const MIGRtpsStatusInfo *>(value),
                                       stream);
}
int PRESWriterHistoryDriver_writeGuidValue(void *, const void *value, JIXCdrStream *stream, int,
                                           uint16_t, int, void *)
{
    return MIGRtpsGuid_serialize(nullptr, static_cast<const MIGRtpsGuid *>(value), stream);
}

namespace {

int serializeSn(void *, const void *value, JIXCdrStream *stream, int, uint16_t, int, void *)
{
    return MIGRtps_serializeSequenceNumber(nullptr, static_cast<const REDASequenceNumber *>(value),
                                           stream);
}
// Used for the directed-write parameter only. The other GUID parameters go through
// PRESWriterHistoryDriver_writeGuidValue, so the two writers must not be exchanged for one
// another.
int serializeGuidNative(void *, const void *value, JIXCdrStream *stream, int, uint16_t, int, void *)
{
    return MIGRtpsGuid_serializeNativeEndianness(nullptr, static_cast<const MIGRtpsGuid *>(value),
                                                 stream);
}
int serializeSignature(void *, const void *value, JIXCdrStream *stream, int, uint16_t, int, void *)
{
    return PRESSampleSignature_serialize(nullptr, static_cast<const PRESSampleSignature *>(value),
                                         stream);
}

// Sets three fields that have to agree: the target order, whether octets must be swapped, and the
// encapsulation id. Swapping is needed just when target and host differ: on a little-endian host,
// little gives no swap and big gives a swap. Call it before anything is written to the stream, as
// it does not alter octets already there.
void setByteOrder(JIXCdrStream *s, bool little)
{
    s->endian = little ? JIX_CDR_LITTLE_ENDIAN : JIX_CDR_BIG_ENDIAN;
    s->swapBytes = s->endian != s->hostEndian;
    s->encapsulationId = little ? JIX_CDR_ENCAPSULATION_ID_CDR_LE : JIX_CDR_ENCAPSULATION_ID_CDR_BE;
}

// Logs the failed step and hands back the error code, so that callers can log and return in one
// statement.
int initFailed(const char *step)
{
    PRESLog_errorContext(SUBMODULE, kInitContext, &JIX_LOG_ANY_FAILURE_s, step);
    return WRITERHISTORY_RETCODE_ERROR;
}

/* With signatures on and one encapsulation, the digest of its plain data. */
void digestOf(PRESWriterHistoryDriver *d, JIXOsapiHash *digest, const char *plain, int32_t length)
{
    // When any of these conditions fails, the digest is left as the caller set it;
    // initializeSample clears it beforehand, so the signature then works from zeros. With two
    // encapsulations there would be two plain forms and no single digest for the sample.
    if (digest == nullptr || !d->property.computeSampleSignature || d->encapsulationCount != 1) {
        return;
    }
    const REDABuffer data = {length, const_cast<char *>(plain)};
    PRESWriterHistoryDriver_getSampleHash(d, digest, &data);
}

/* Serializes userData into entry b: straight into its buffer, or, with a
 * crypto handle, into a scratch buffer of the entry's capacity that is then
 * encoded into it. Returns: 0 or 2 (logged). */
int serializeData(PRESWriterHistoryDriver *d, REDABuffer *b, uint16_t encapsulationId,
                  const void *userData, JIXOsapiHash *digest)
{
    // This stream belongs to the driver and is shared by every payload it serializes. Two
    // serializations on one driver must not overlap, and each use has to attach its own buffer
    // first.
    JIXCdrStream *s = &d->stream;
    void *cryptoHandle = d->securityContext.cryptoHandle;
    char *plain = b->pointer;
    if (cryptoHandle != nullptr) {
        // The entry's length is still its capacity here, so the scratch buffer is as large as the
        // place the result goes to.
        plain = PRESWriterHistoryDriver_getSampleBufferWithSize(d, b->length, 0);
        if (plain == nullptr) {
            PRESLog_errorContext(SUBMODULE, kInitContext, &JIX_LOG_CREATION_FAILURE_s,
                                 "decodedSerializedSample");
            return WRITERHISTORY_RETCODE_ERROR;
        }
    }
    // From this point failures are kept in rc instead of being returned at once, because the
    // scratch buffer has to go back at the end on every path.
    int rc = WRITERHISTORY_RETCODE_OK;
    JIXCdrStream_attachBuffer(s, plain, b->length);
    if (!d->typePlugin->serializeFnc(d->endpointData, userData, s, 1, encapsulationId, 1,
                                     d->property.endpointPluginQos)) {
        rc = initFailed("serialize");
    } else if (!JIXCdrStream_align(s, 4)) {
        rc = initFailed("align");
    } else {
        // The length is taken after the alignment, so padding is part of the payload that is
        // digested and encoded: 13 octets of data count as 16. The digest is made from the plain
        // form, before encoding.
        const int32_t plainLength = JIXCdrStream_getCurrentPositionOffset(s);
        digestOf(d, digest, plain, plainLength);
        if (cryptoHandle != nullptr) {
            // The output length goes in as the entry's capacity and is read afterwards as the
            // encoded size. Encoding reads the scratch buffer and writes the entry's buffer.
            REDABuffer out = {b->length, b->pointer};
            const REDABuffer in = {plainLength, plain};
            if (PRESWriterHistoryDriverSecurity_encode(&d->securityContext, &out, &in,
                                                       cryptoHandle) != WRITERHISTORY_RETCODE_OK) {
                rc = initFailed("encode_serialized_data");
            } else {
                JIXCdrStream_attachBuffer(s, b->pointer, b->length);
                // The stream was on the scratch buffer, so it is attached to the entry's buffer
                // and moved behind the encoded octets before aligning. An encoded size of 45 gives
                // a stored length of 48. If the padding does not fit, the sample fails.
                if (!JIXCdrStream_setCurrentPositionOffset(s, out.length) || !JIXCdrStream_align(s, 4)) {
                    rc = initFailed("align");
                }
            }
        }
    }
    if (cryptoHandle != nullptr) PRESWriterHistoryDriver_returnSampleBuffer(d, plain);
    // Here the length changes its meaning from capacity to octets used. On failure it keeps the
    // capacity. Whoever serializes into the same entry again has to restore the capacity first.
    if (rc == WRITERHISTORY_RETCODE_OK) b->length = JIXCdrStream_getCurrentPositionOffset(s);
    return rc;
}

/* The payload of every encapsulation. Returns: 0 or 2 (logged). */
int serializePayload(PRESWriterHistoryDriver *d, const SampleView &v, uint8_t flags,
                     const void *userData, JIXOsapiHash *digest)
{
    JIXCdrStream *s = &d->stream;
    // One byte order is set for the whole sample, ahead of the loop, and every encapsulation is
    // written with it.
    setByteOrder(s, (flags & FLAG_LITTLE_ENDIAN) != 0);
    for (int32_t i = 0; i < d->encapsulationCount; ++i) {
        REDABuffer *b = dataAt(v, i);
        /* a form made on demand has no buffer until it is sent */
        if (PRESWriterHistoryDriver_isEncapsulationOnDemand(d, i)) {
            b->length = 0;
            continue;
        }
        if (b->pointer == nullptr) return initFailed("serialize");
        // Without the key flag the payload is the user's data. With it, the payload is the
        // instance's key, which is already serialized and is copied as octets below.
        if (!(flags & FLAG_KEY_PAYLOAD)) {
            const int rc = serializeData(d, b, d->encapsulations[i].id, userData, digest);
            if (rc != WRITERHISTORY_RETCODE_OK) return rc;
            continue;
        }
        JIXCdrStream_attachBuffer(s, b->pointer, b->length);
        // An encapsulation without a stored key fails the sample. The copy writes single octets,
        // so the stream's byte order has no effect on the key.
        if (i >= v.keyCount || v.key[i].pointer == nullptr ||
            !JIXCdrStream_serializePrimitiveArray(s, v.key[i].pointer,
                                                  static_cast<uint32_t>(v.key[i].length),
                                                  JIX_CDR_PRIMITIVE_OCTET)) {
            return initFailed("serialize key");
        }
        if (!JIXCdrStream_align(s, 4)) return initFailed("align");
        // As in serializeData, the length becomes the padded size in use: a 6-octet key is stored
        // as 8 octets.
        b->length = JIXCdrStream_getCurrentPositionOffset(s);
        digestOf(d, digest, b->pointer, b->length);
    }
    return WRITERHISTORY_RETCODE_OK;
}

/* The list's stream at the start of the sample's inline-QoS buffer
 * (taken from the pool when the sample has none), in the given byte
 * order, the sample flagged as carrying a list. Returns: the stream, or
 * NULL when no buffer can be had. */
JIXCdrStream *openInlineQos(PRESWriterHistoryDriver *d, const SampleView &v, bool little)
{
    // A buffer taken here is stored in the sample's record at once and is not given back if a
    // later parameter fails; from then on it belongs to the sample.
    if (*v.qosPointer == nullptr && v.qosPool != nullptr) {
        *v.qosPointer = static_cast<char *>(REDAFastBufferPool_getBuffer(v.qosPool));
    }
    if (*v.qosPointer == nullptr) return nullptr;
    JIXCdrStream *s = &d->parameterStream;
    JIXCdrStream_attachBuffer(s, *v.qosPointer, qosCapacityOf(v));
    setByteOrder(s, little);
    // Sets the bit in the record's flags without touching the others. The caller must have stored
    // the base flags before this, since storing them afterwards would wipe the bit out.
    if (v.flagsOut != nullptr) *v.flagsOut |= FLAG_INLINE_QOS;
    return s;
}

/* Ends the list on s with its sentinel and sets its length: a list
 * without its end is no list, so one that does not fit fails the sample.
 * Returns: 0 or 2 (logged). */
int closeInlineQos(const SampleView &v, JIXCdrStream *s)
{
    // Written as two 16-bit numbers so that the stream's byte order applies: 01 00 00 00 in a
    // little-endian list, 00 01 00 00 in a big-endian one. appendTopicQueryGuid recognizes the
    // list's order by exactly these octets.
    const uint16_t sentinel[2] = {1, 0};
    if (!JIXCdrStream_align(s, 2) ||
        !JIXCdrStream_serializePrimitiveArray(s, sentinel, 2, JIX_CDR_PRIMITIVE_UNSIGNED_SHORT)) {
        return initFailed("serialize sentinel");
    }
    *v.qosLength = JIXCdrStream_getCurrentPositionOffset(s);
    return WRITERHISTORY_RETCODE_OK;
}

/* The inline-QoS list. Returns: 0 or 2 (logged). */
int serializeInlineQos(PRESWriterHistoryDriver *d, const SampleView &v, bool little,
                       const VEXA_WriterHistory_SampleIdentity *original,
                       const VEXA_WriterHistory_SampleIdentity *related, MIGRtpsStatusInfo status,
                       const JIXOsapiHash *digest)
{
    const bool signing = d->property.computeSampleSignature != 0;
    // An original identity that bears the driver's own virtual GUID is not written. It still
    // counts in the test for an empty list below, so when it is all the sample has, the list
    // consists of the sentinel alone and is 4 octets long.
    const bool ownGuid = original != nullptr && sameGuid(original->guid, d->virtualGuid);
    const bool keyHash = keyHashDue(d, v.kind) && v.keyHash != nullptr;
    const bool coherent = REDASequenceNumber_compare(&v.coherentSetSn, &SN_UNKNOWN) != 0;
    const bool anyRelated = v.anyRelated;
    *v.qosLength = 0;
    if (!(original != nullptr || related != nullptr || keyHash || coherent || status != 0 ||
          !isZeroGuid(v.readerGuid) || anyRelated || signing)) {
        return WRITERHISTORY_RETCODE_OK;
    }
    // A different stream from the one the payload uses, so opening the list does not disturb the
    // payload stream's state.
    JIXCdrStream *s = openInlineQos(d, v, little);
    if (s == nullptr) return initFailed("get inline qos buffer");

    // One row per possible parameter: whether this sample needs it, its id, the value with its
    // writer, and the step name to log on failure.
    struct Parameter {
        bool due;
        uint16_t id;
        const void *value;
        JIXCdrStreamSerializeFunction write;
        const char *failure;
    };
    // The rows are written in the order given here. Their value pointers refer to the view, the
    // arguments and the local status, so the table must not outlive this call. The rows for
    // related GUIDs test anyRelated first, because the GUIDs behind it may be unset.
    const Parameter parameters[] = {
        {original != nullptr && !ownGuid, MIG_RTPS_PID_ORIGINAL_WRITER_INFO, original,
         PRESWriterHistoryDriver_writeIdentityValue, "serialize original writer info"},
        {related != nullptr, MIG_RTPS_PID_RELATED_SAMPLE_IDENTITY, related,
         PRESWriterHistoryDriver_writeIdentityValue, "serialize related original writer info"},
        {coherent, MIG_RTPS_PID_COHERENT_SET, &v.coherentSetSn, serializeSn,
         "serialize coherent set"},
        {keyHash, MIG_RTPS_PID_KEY_HASH, v.keyHash, PRESWriterHistoryDriver_writeKeyHashValue,
         "serialize key hash"},
        {status != 0, MIG_RTPS_PID_STATUS_INFO, &status, PRESWriterHistoryDriver_writeStatusValue,
         "serialize status info"},
        {!isZeroGuid(v.readerGuid), MIG_RTPS_PID_DIRECTED_WRITE, &v.readerGuid, serializeGuidNative,
         "serialize reader GUID"},
        {anyRelated && !isZeroGuid(v.related[0]), MIG_RTPS_PID_RELATED_READER_GUID, &v.related[0],
         PRESWriterHistoryDriver_writeGuidValue, "serialize related reader GUID"},
        {anyRelated && !isZeroGuid(v.related[1]), MIG_RTPS_PID_SOURCE_GUID, &v.related[1],
         PRESWriterHistoryDriver_writeGuidValue, "serialize source GUID"},
        {anyRelated && !isZeroGuid(v.related[2]), MIG_RTPS_PID_RELATED_SOURCE_GUID, &v.related[2],
         PRESWriterHistoryDriver_writeGuidValue, "serialize related source GUID"},
        {anyRelated && !isZeroGuid(v.related[3]), MIG_RTPS_PID_TOPIC_QUERY_GUID, &v.related[3],
         PRESWriterHistoryDriver_writeGuidValue, "serialize TopicQuery GUID"},
    };
    // The length is advanced after each parameter, and the first failure ends the whole list,
    // which then has no sentinel.
    for (const Parameter &p : parameters) {
        if (!p.due) continue;
        if (!PRESTypePlugin_serializeNonPrimitiveParameter(s, p.value, p.write, p.id, 0, 0, 1,
                                                           d->endpointData,
                                                           d->property.endpointPluginQos)) {
            return initFailed(p.failure);
        }
        *v.qosLength = JIXCdrStream_getCurrentPositionOffset(s);
    }
    // The signature is made last among the parameters, from the status and the payload's digest,
    // so the payload must have been serialized before this function is called. The driver property
    // alone decides on it, which is why signing opens a list even for a sample with no other
    // parameter.
    if (signing) {
        PRESSampleSignature signature;
        if (!PRESWriterHistoryDriver_generateSampleSignature(d, &signature, status, digest)) {
            return initFailed("generate Sample Signature");
        }
        if (!PRESTypePlugin_serializeNonPrimitiveParameter(
                s, &signature, serializeSignature, MIG_RTPS_PID_SAMPLE_SIGNATURE, 0, 0, 1,
                d->endpointData, d->property.endpointPluginQos)) {
            return initFailed("serialize Sample Signature");
        }
        *v.qosLength = JIXCdrStream_getCurrentPositionOffset(s);
    }
    return closeInlineQos(v, s);
}

/* A batch's own list, made when the plug-in starts the batch: the
 * coherent set its samples belong to (a batch holds the samples of one
 * set, or of none: a write of the other kind flushes it first), which the
 * readers hold the set back by. A batch outside a set has no list.
 * Returns: 0 or 2 (logged). */
int serializeBatchInlineQos(PRESWriterHistoryDriver *d, const SampleView &v, bool little)
{
    *v.qosLength = 0;
    // The length was just set to 0, so a batch outside any set returns with an empty list and
    // without taking a buffer from the pool.
    if (REDASequenceNumber_compare(&v.coherentSetSn, &SN_UNKNOWN) == 0) {
        return WRITERHISTORY_RETCODE_OK;
    }
    JIXCdrStream *s = openInlineQos(d, v, little);
    if (s == nullptr) return initFailed("get inline qos buffer");
    if (!PRESTypePlugin_serializeNonPrimitiveParameter(s, &v.coherentSetSn, serializeSn,
                                                       MIG_RTPS_PID_COHERENT_SET, 0, 0, 1,
                                                       d->endpointData,
                                                       d->property.endpointPluginQos)) {
        *v.qosLength = 0;
        return initFailed("serialize coherent set");
    }
    const int rc = closeInlineQos(v, s);
    // If the sentinel does not fit, the length goes back to 0, so no unterminated list is left in
    // the record.
    if (rc != WRITERHISTORY_RETCODE_OK) *v.qosLength = 0;
    return rc;
}

/* Re-initialization of a stored sample: a list whose history recorded the
 * end of a trailing 16-octet parameter is cut back before that parameter
 * and terminated again. The end can come from a restored row, so it must
 * leave room for the parameter and lie inside the buffer.
 * Returns: 0 or 2 (logged). */
int reterminateInlineQos(PRESWriterHistoryDriver *d, const SampleView &v)
{
    if (v.qosEnd == nullptr || v.flagsOut == nullptr || (*v.flagsOut & FLAG_INLINE_QOS) == 0) {
        return WRITERHISTORY_RETCODE_OK;
    }
    // Both -1 and 0 mean that no trailing parameter was recorded, so the list is left exactly as
    // it is.
    const int32_t end = *v.qosEnd;
    if (end == -1 || end == 0) return WRITERHISTORY_RETCODE_OK;
    const int32_t capacity = qosCapacityOf(v);
    // An end below 16 would put the cut before the start of the buffer. An end of exactly 16 is
    // allowed: the list then becomes the sentinel alone.
    if (end < 16 || end > capacity || *v.qosPointer == nullptr) {
        return initFailed("inline qos end");
    }
    JIXCdrStream *s = &d->parameterStream;
    JIXCdrStream_attachBuffer(s, *v.qosPointer, capacity);
    // The sentinel must match the rest of the stored list, so the byte order comes from the
    // record's flags and not from the arguments of the present call.
    setByteOrder(s, (*v.flagsOut & FLAG_LITTLE_ENDIAN) != 0);
    const uint16_t sentinel[2] = {1, 0};
    // The sentinel overwrites the start of the parameter being removed. With an end of 52 it is
    // written at 36 and takes 4 octets, so the list's new length is 40, which is end - 12. Marking
    // the end as -1 afterwards keeps a second pass from cutting again.
    if (!JIXCdrStream_setCurrentPositionOffset(s, end - 16) ||
        !JIXCdrStream_serializePrimitiveArray(s, sentinel, 2, JIX_CDR_PRIMITIVE_UNSIGNED_SHORT)) {
        return initFailed("serialize sentinel");
    }
    *v.qosLength = end - 12;
    *v.qosEnd = -1;
    return WRITERHISTORY_RETCODE_OK;
}

}  // namespace

// Prepares a sample the history is storing. It views the record through the adapter for its class,
// derives status and flags from the kind, then writes the payload and after it the inline QoS,
// whose signature needs the payload's digest. A batch sample leaves early on its own path, a
// stored one gets only its list cut back, and a shared copy keeps what is already there. Returns a
// plug-in result code. It works on the driver's shared streams, so calls on one driver must not
// overlap.
int PRESWriterHistoryDriver_initializeSample(
    VEXA_WriterHistory_Listener *listener, void *sample, void *instance, int32_t firstTime,
    int32_t endianness, const VEXA_WriterHistory_SampleIdentity *originalWriterInfo,
    const VEXA_WriterHistory_SampleIdentity *relatedOriginalWriterInfo, int32_t extraStatusBits,
    void *relatedGuids, const void *userData)
{
    auto *d = static_cast<PRESWriterHistoryDriver *>(listener->context);
    SampleView v;
    // The class decides how the untyped sample, instance and relatedGuids are read: for the
    // database history relatedGuids is an array of GUIDs, otherwise it is the driver's write
    // parameters.
    if (d->plugin->classId == VEXA_WRITERHISTORY_CLASS_ID_DATABASE) {
        viewOdbcSample(v, d->history, sample, instance, relatedGuids, d->encapsulationCount);
        if (d->addKeyHash != nullptr) v.keyHash = d->addKeyHash;
    } else {
        viewMemorySample(v, sample, instance, relatedGuids, d->encapsulationCount);
    }
    /* A batch sample the plug-in starts: its data buffers get their
     * headers; the batched write fills it. */
    if (v.kind == WRITERHISTORY_SAMPLE_KIND_BATCH && d->batch != nullptr &&
        d->plugin->classId != VEXA_WRITERHISTORY_CLASS_ID_DATABASE) {
        const int rc = PRESWriterHistoryDriver_initializeBatchSample(d, sample);
        // On a repeated initialization only the batch headers are set up again; the list is made
        // just the first time.
        if (rc != WRITERHISTORY_RETCODE_OK || !firstTime) return rc;
        /* the byte order the batch state takes from the same setting */
        return serializeBatchInlineQos(d, v, d->property.historyEndianness != 0);
    }
    // Kinds from BATCH upwards have no payload rule here. A batch sample also ends up here when
    // the driver has no batch state or the history is the database one.
    if (v.kind < 0 || v.kind >= WRITERHISTORY_SAMPLE_KIND_BATCH) {
        PRESLog_errorContext(SUBMODULE, kInitContext, &JIX_LOG_PRECONDITION_FAILURE);
        return WRITERHISTORY_RETCODE_PRECONDITION_NOT_MET;
    }
    // Bit 0 of the status marks a disposal and bit 1 an unregistration, so doing both gives 3. A
    // plain write leaves it at 0, and then the status parameter is left out.
    MIGRtpsStatusInfo status = 0;
    uint8_t flags = 0;
    switch (v.kind) {
    case WRITERHISTORY_SAMPLE_KIND_UNREGISTER:
        status = 2;
        break;
    case WRITERHISTORY_SAMPLE_KIND_DISPOSE:
        status = 1;
        break;
    case WRITERHISTORY_SAMPLE_KIND_DISPOSE_UNREGISTER:
        status = 3;
        break;
    case WRITERHISTORY_SAMPLE_KIND_WRITE:
        flags |= FLAG_WRITE;
        break;
    default:
        break;
    }
    // An unregister alone never carries the key as payload. A disposal does, unless the properties
    // turn that off, in which case its payload is empty.
    if ((v.kind == WRITERHISTORY_SAMPLE_KIND_DISPOSE ||
         v.kind == WRITERHISTORY_SAMPLE_KIND_DISPOSE_UNREGISTER) &&
        !d->property.keySerializationInDisposalsDisabled) {
        flags |= FLAG_KEY_PAYLOAD;
    }
    // The extra bits go in the upper half, clear of the kind's bits: a disposal with extra bits 1
    // gives 0x00010001. A write with extra bits has a status other than zero, so its list then
    // includes the status parameter.
    status |= static_cast<MIGRtpsStatusInfo>(extraStatusBits) << 16;
    /* A stored sample keeps its payload and list; only a recorded trailing
     * parameter is cut off. */
    if (!firstTime) return reterminateInlineQos(d, v);
    // A new sample has no trailing parameter yet. Without this reset, a value left in the record
    // would make a later re-initialization cut the list at a wrong place.
    if (v.qosEnd != nullptr) *v.qosEnd = -1;

    // Both 1 and -1 select little-endian; any other value, such as 0, selects big-endian.
    const bool little = endianness == -1 || endianness == 1;
    if (little) flags |= FLAG_LITTLE_ENDIAN;
    // This must come after the return for stored samples, which need their old flags, and before
    // the list is opened, which adds a bit to these.
    if (v.flagsOut != nullptr) *v.flagsOut = flags;
    /* Later session copies share what the first copy made. */
    if (v.dataShared) return WRITERHISTORY_RETCODE_OK;
    JIXOsapiHash digest;
    // The digest stays all zero when no payload is serialized below, so the signature never
    // depends on leftover stack contents.
    std::memset(&digest, 0, sizeof digest);
    if (v.data != nullptr) {
        // A write without user data whose first entry already has a buffer and a length is taken
        // as serialized by the caller: its payload is kept and only the list is made. In this one
        // case the length on entry means content and not capacity.
        const bool preSerialized = userData == nullptr && (flags & FLAG_WRITE) &&
                                   v.data->length > 0 && v.data->pointer != nullptr;
        if (!preSerialized) {
            if (((flags & FLAG_WRITE) && userData != nullptr) || (flags & FLAG_KEY_PAYLOAD)) {
                const int rc = serializePayload(d, v, flags, userData, &digest);
                if (rc != WRITERHISTORY_RETCODE_OK) return rc;
            } else {
                // An unregister, a disposal without its key, or a write with no data has an empty
                // payload. The lengths still hold capacities at this point, so they must be
                // cleared, or the whole buffer would count as content.
                for (int32_t i = 0; i < d->encapsulationCount; ++i) dataAt(v, i)->length = 0;
            }
        }
    }
    return serializeInlineQos(d, v, little, originalWriterInfo, relatedOriginalWriterInfo, status,
                              &digest);
}

// Adds a topic-query GUID to a sample whose list already exists, or starts a list for one that has
// none. The new parameter overwrites the old sentinel and a new sentinel follows it. The sample's
// pointer and length are set only after every step has worked, so on failure the sample still
// refers to its former list.
int PRESWriterHistoryDriver_appendTopicQueryGuid(PRESWriterHistoryDriver *d, void *sample,
                                                 const MIGRtpsGuid *guid)
{
    const auto failedTo = [](const char *step) {
        PRESLog_errorContext(SUBMODULE, "PRESWriterHistoryDriver_appendTopicQueryGuid",
                             &JIX_LOG_ANY_FAILURE_s, step);
        return WRITERHISTORY_RETCODE_ERROR;
    };
    auto *s = static_cast<WriterHistorySessionSample *>(sample);
    REDAFastBufferPool *pool = s->inlineQosPool;
    // The room test below needs 24 octets from the write position. A list of 28 octets loses its
    // 4-octet sentinel, so writing starts at 24, the new list is 48 octets long, and a capacity
    // under 48 fails. Without a pool the capacity is 0, so the call fails before any buffer is
    // requested.
    const int32_t capacity = pool != nullptr ? REDAFastBufferPool_getBufferSize(pool) : 0;
    char *buffer = s->inlineQos.pointer;
    int32_t at = buffer != nullptr ? s->inlineQos.length : 0;
    /* the list's sentinel, in the list's byte order, goes behind the new
     * parameter */
    static const char SENTINEL_LE[4] = {1, 0, 0, 0};
    static const char SENTINEL_BE[4] = {0, 1, 0, 0};
    // The sample keeps no record of its list's byte order, so it is read off the last four octets.
    // If neither sentinel is found there, writing starts at the current end in little-endian
    // order.
    bool little = true;
    const char *end = SENTINEL_LE;
    if (at >= 4 && std::memcmp(buffer + at - 4, SENTINEL_LE, 4) == 0) {
        at -= 4;
    } else if (at >= 4 && std::memcmp(buffer + at - 4, SENTINEL_BE, 4) == 0) {
        at -= 4;
        little = false;
        end = SENTINEL_BE;
    }
    /* the parameter (4 + 16 octets) and the sentinel */
    if (at < 0 || at % 4 != 0 || capacity - at < 24) return failedTo("inline qos room");
    // Remembers whether the buffer came from the pool in this call. Only such a buffer is returned
    // on failure; one the sample already had stays with it.
    const bool taken = buffer == nullptr;
    if (taken) buffer = static_cast<char *>(REDAFastBufferPool_getBuffer(pool));
    if (buffer == nullptr) return failedTo("get inline qos buffer");
    JIXCdrStream *st = &d->parameterStream;
    JIXCdrStream_attachBuffer(st, buffer, capacity);
    setByteOrder(st, little);
    const uint16_t sentinel[2] = {1, 0};
    if (!JIXCdrStream_setCurrentPositionOffset(st, at) ||
        !PRESTypePlugin_serializeNonPrimitiveParameter(
            st, guid, PRESWriterHistoryDriver_writeGuidValue, MIG_RTPS_PID_TOPIC_QUERY_GUID, 0, 0,
            1, d->endpointData, d->property.endpointPluginQos) ||
        !JIXCdrStream_align(st, 2) ||
        !JIXCdrStream_serializePrimitiveArray(st, sentinel, 2, JIX_CDR_PRIMITIVE_UNSIGNED_SHORT)) {
        if (taken) {
            REDAFastBufferPool_returnBuffer(pool, buffer);
        } else {
            /* the old end is written back */
            std::memcpy(buffer + at, end, 4);
        }
        return failedTo("serialize TopicQuery GUID");
    }
    s->inlineQos.pointer = buffer;
    s->inlineQos.length = JIXCdrStream_getCurrentPositionOffset(st);
    return WRITERHISTORY_RETCODE_OK;
}

// Reports the largest size among all encapsulations, so that one buffer of that size can hold any
// of the forms. Sizes of 40 and 48 give 48; without encapsulations the result is 0.
int PRESWriterHistoryDriver_getSampleSerializedSize(VEXA_WriterHistory_Listener *listener,
                                                    uint32_t *size, const void *userData)
{
    const auto *d = static_cast<const PRESWriterHistoryDriver *>(listener->context);
    uint32_t largest = 0;
    for (int32_t i = 0; i < d->encapsulationCount; ++i) {
        const uint32_t one = d->typePlugin->getSerializedSampleSizeFnc(
            d->endpointData, 1, d->encapsulations[i].id, 0, userData);
        if (one > largest) largest = one;
    }
    *size = largest;
    return 0;
}

// Tells whether this encapsulation's payload is made when it is sent and not when it is stored. An
// index out of range, or a driver without an encapsulation table, answers 0.
int PRESWriterHistoryDriver_isEncapsulationOnDemand(const PRESWriterHistoryDriver *d, int32_t i)
{
    if (i < 0 || i >= d->encapsulationCount || d->encapsulations == nullptr) return 0;
    /* the writer's entry: the 16-bit id, then the 32-bit lazy-get flag */
    int32_t lazy = 0;
    // The flag begins 2 octets into the reserved area and may not be aligned for a 32-bit read, so
    // it is copied out instead of being read through a cast pointer.
    std::memcpy(&lazy, d->encapsulations[i].reserved + 2, sizeof lazy);
    return lazy != 0;
}

// Names the payload an on-demand form of this sample needs: the user's data, the key, or 0 for
// none. The choice by kind has to match the one in initializeSample, or the on-demand form would
// carry a different payload from the stored ones.
uint8_t PRESWriterHistoryDriver_getOnDemandPayloadFlag(const PRESWriterHistoryDriver *d,
                                                       const void *sample)
{
    if (!d->hasOnDemandEncapsulation || sample == nullptr ||
        d->plugin->classId == VEXA_WRITERHISTORY_CLASS_ID_DATABASE) {
        return 0;
    }
    switch (static_cast<const WriterHistorySessionSample *>(sample)->kind) {
    case WRITERHISTORY_SAMPLE_KIND_WRITE: return FLAG_WRITE;
    case WRITERHISTORY_SAMPLE_KIND_DISPOSE:
    case WRITERHISTORY_SAMPLE_KIND_DISPOSE_UNREGISTER:
        return d->property.keySerializationInDisposalsDisabled ? 0 : FLAG_KEY_PAYLOAD;
    default: return 0;
    }
}

// Returns the user data the driver currently holds, but only for the very write it belongs to: the
// sample must be of the write kind and its virtual sequence number must equal the held one.
// Otherwise the answer is NULL, so data from one write is not used for another.
const void *PRESWriterHistoryDriver_getHeldData(const PRESWriterHistoryDriver *d,
                                                const void *sample)
{
    if (d->heldData == nullptr || sample == nullptr ||
        d->plugin->classId == VEXA_WRITERHISTORY_CLASS_ID_DATABASE) {
        return nullptr;
    }
    const auto *s = static_cast<const WriterHistorySessionSample *>(sample);
    if (s->kind != WRITERHISTORY_SAMPLE_KIND_WRITE ||
        REDASequenceNumber_compare(&s->virtualSn, &d->heldDataSn) != 0) {
        return nullptr;
    }
    return d->heldData;
}

// Finds the serialized key of the sample's instance for one encapsulation, by way of the sample's
// first entry. On success the result points into the history's memory and is not a copy, so the
// caller must neither free it nor keep it beyond the instance. Returns 0, with key untouched, if
// any link on the way is absent.
int PRESWriterHistoryDriver_getSampleKey(const PRESWriterHistoryDriver *d, const void *sample,
                                         int32_t index, REDABuffer *key)
{
    if (sample == nullptr || index < 0 || index >= d->encapsulationCount ||
        d->plugin->classId == VEXA_WRITERHISTORY_CLASS_ID_DATABASE) {
        return 0;
    }
    const auto *s = static_cast<const WriterHistorySessionSample *>(sample);
    if (s->entries == nullptr || s->entryCount < 1 || s->entries[0] == nullptr) return 0;
    const auto *entry = static_cast<const WriterHistoryMemoryEntry *>(s->entries[0]);
    const WriterHistoryMemoryKeyedEntry *instance = entry->instance;
    if (instance == nullptr || instance->keyData == nullptr ||
        instance->keyData[index].pointer == nullptr) {
        return 0;
    }
    key->length = static_cast<int32_t>(instance->keyData[index].length);
    key->pointer = static_cast<char *>(instance->keyData[index].pointer);
    return 1;
}

// Makes one encapsulated form on demand, in a buffer obtained from the plug-in: from userData when
// given, otherwise from the key. Returns 1 with the buffer filled, which the caller later gives
// back through returnSerializationBuffer, or 0 with nothing to give back.
int PRESWriterHistoryDriver_serializeSample(PRESWriterHistoryDriver *d, void *, REDABuffer *buffer,
                                            const void *userData, const REDABuffer *key,
                                            uint16_t encapsulationId, void *)
{
    static const char *const CONTEXT = "PRESWriterHistoryDriver_serializeSample";
    /* a key alone asks for its own length; a sample is sized from itself */
    if (userData == nullptr && key != nullptr && key->pointer != nullptr) {
        buffer->length = key->length;
    }
    const int rc = d->plugin->getSerializationBuffer(d->plugin, buffer, d->history, encapsulationId,
                                                     const_cast<void *>(userData));
    if (rc != WRITERHISTORY_RETCODE_OK) {
        PRESWriterHistoryDriver_getAndLogCollatorFailReason(CONTEXT, rc, "get_serialization_buffer");
        return 0;
    }
    if (buffer->pointer == nullptr) { /* an exhausted pool */
        PRESLog_errorContext(SUBMODULE, CONTEXT, &JIX_LOG_ANY_FAILURE_s, "get_serialization_buffer");
        return 0;
    }
    JIXCdrStream *s = &d->stream;
    // After the plug-in call the buffer's length serves as the stream's capacity; at the end of
    // the function it is replaced by the padded octets in use.
    JIXCdrStream_attachBuffer(s, buffer->pointer, buffer->length);
    setByteOrder(s, (encapsulationId & 1u) != 0); /* the odd identifiers are little-endian */
    const char *failed = nullptr;
    // With neither data nor key there is nothing to serialize, and this counts as a failure. It is
    // noted in failed and not returned here, because the buffer must first go back to the plug-in.
    if (userData == nullptr) {
        if (key == nullptr || key->pointer == nullptr ||
            !JIXCdrStream_serializePrimitiveArray(s, key->pointer,
                                                  static_cast<uint32_t>(key->length),
                                                  JIX_CDR_PRIMITIVE_OCTET)) {
            failed = "serialize key";
        }
    } else if (!d->typePlugin->serializeFnc(d->endpointData, userData, s, 1, encapsulationId, 1,
                                            d->property.endpointPluginQos)) {
        failed = "serialize sample";
    }
    if (failed == nullptr && !JIXCdrStream_align(s, 4)) failed = "align";
    if (failed != nullptr) {
        /* the buffer goes back: the caller sees none to return */
        PRESLog_errorContext(SUBMODULE, CONTEXT, &JIX_LOG_ANY_FAILURE_s, failed);
        (void)d->plugin->returnSerializationBuffer(d->plugin, buffer, d->history, encapsulationId);
        buffer->pointer = nullptr;
        buffer->length = 0;
        return 0;
    }
    buffer->length = JIXCdrStream_getCurrentPositionOffset(s);
    return 1;
}

// Counterpart of serializeSample, for a buffer it delivered with result 1. The same encapsulation
// id should be passed as when it was obtained, since the plug-in is given it in both calls.
// Returns 1, or 0 after logging.
int PRESWriterHistoryDriver_returnSerializationBuffer(PRESWriterHistoryDriver *d, void *,
                                                      REDABuffer *buffer, uint16_t encapsulationId,
                                                      void *)
{
    const int rc = d->plugin->returnSerializationBuffer(d->plugin, buffer, d->history, encapsulationId);
    if (rc != WRITERHISTORY_RETCODE_OK) {
        PRESWriterHistoryDriver_getAndLogCollatorFailReason(
            "PRESWriterHistoryDriver_returnSerializationBuffer", rc, "return_serialization_buffer");
        return 0;
    }
    return 1;
}

namespace {

/* The registered instance of key, through findInstance; its key hash and
 * first serialized key by class. Returns: the plug-in result; *registered
 * and the outputs are set on success. */
int findInstance(PRESWriterHistoryDriver *d, const MIGRtpsKeyHash *key, int *registered,
                 MIGRtpsKeyHash *keyHash, REDABuffer *firstKey)
{
    void *instance = nullptr;
    const int rc = d->plugin->findInstance(d->plugin, &instance, d->history, key, 1);
    if (rc != WRITERHISTORY_RETCODE_OK) return rc;
    // The plug-in can report success and still deliver no instance; this turns that into the
    // no-instance code, so callers need to check the result alone.
    if (instance == nullptr) return WRITERHISTORY_RETCODE_NO_INSTANCE;
    firstKey->length = 0;
    firstKey->pointer = nullptr;
    if (d->plugin->classId == VEXA_WRITERHISTORY_CLASS_ID_DATABASE) {
        const auto *i = static_cast<const WriterHistoryOdbcInstance *>(instance);
        *registered = i->registered;
        *keyHash = i->keyHash;
        // The key is handed out as a pointer into the instance's record, whereas the hash is
        // copied. An instance without key data leaves it empty, which getKey treats as a failure.
        if (i->keyData != nullptr) *firstKey = i->keyData[0];
    } else {
        const auto *i = static_cast<const WriterHistoryMemoryKeyedEntry *>(instance);
        *registered = i->registered;
        *keyHash = i->keyHash;
        if (i->keyData != nullptr) {
            firstKey->length = static_cast<int32_t>(i->keyData[0].length);
            firstKey->pointer = static_cast<char *>(i->keyData[0].pointer);
        }
    }
    return WRITERHISTORY_RETCODE_OK;
}

}  // namespace

// The instance must not be NULL and must come from this driver's own history, because the
// plug-in's class alone decides which record type it is read as. The same holds for
// getInstanceKeyHash.
int PRESWriterHistoryDriver_isInstanceRegistered(const PRESWriterHistoryDriver *d,
                                                 const void *instance)
{
    if (d->plugin->classId == VEXA_WRITERHISTORY_CLASS_ID_DATABASE) {
        return static_cast<const WriterHistoryOdbcInstance *>(instance)->registered != 0;
    }
    return static_cast<const WriterHistoryMemoryKeyedEntry *>(instance)->registered != 0;
}

void PRESWriterHistoryDriver_getInstanceKeyHash(const PRESWriterHistoryDriver *d,
                                                const void *instance, MIGRtpsKeyHash *keyHash)
{
    if (d->plugin->classId == VEXA_WRITERHISTORY_CLASS_ID_DATABASE) {
        *keyHash = static_cast<const WriterHistoryOdbcInstance *>(instance)->keyHash;
        return;
    }
    *keyHash = static_cast<const WriterHistoryMemoryKeyedEntry *>(instance)->keyHash;
}

// Looks up a registered instance and writes its key hash, rearranged, to handle. An instance that
// exists but is no longer registered counts as not found. On failure handle is left alone, and
// failReason is set if the caller passed one.
int PRESWriterHistoryDriver_getKeyX(PRESWriterHistoryDriver *d, int32_t *failReason,
                                    MIGRtpsKeyHash *handle, const MIGRtpsKeyHash *instanceHandle,
                                    void *)
{
    static const char *const CONTEXT = "PRESWriterHistoryDriver_getKeyX";
    int registered = 0;
    MIGRtpsKeyHash keyHash;
    REDABuffer firstKey = {0, nullptr};
    const int rc = findInstance(d, instanceHandle, &registered, &keyHash, &firstKey);
    int32_t reason = PRES_WRITERHISTORYDRIVER_FAIL_REASON_NONE;
    if (rc != WRITERHISTORY_RETCODE_OK) {
        reason = PRESWriterHistoryDriver_getAndLogCollatorFailReason(CONTEXT, rc, "find_instance");
    } else if (!registered) {
        PRESLog_logContext(JIX_LOG_BIT_WARN, SUBMODULE, CONTEXT, &JIX_LOG_ANY_s, "instance not found");
        reason = PRES_WRITERHISTORYDRIVER_FAIL_REASON_INSTANCE_NOT_FOUND;
    }
    if (reason != PRES_WRITERHISTORYDRIVER_FAIL_REASON_NONE) {
        if (failReason != nullptr) *failReason = reason;
        return 0;
    }
    // Reverses the octets within each 4-octet word and keeps the words in their places: 0A 0B 0C
    // 0D becomes 0D 0C 0B 0A. It reads from the local copy of the hash, so handle may be the same
    // object as instanceHandle.
    for (int w = 0; w < 4; ++w) {
        for (int o = 0; o < 4; ++o) handle->value[4 * w + o] = keyHash.value[4 * w + 3 - o];
    }
    handle->length = 16;
    return 1;
}

// Fills keyHolder from the serialized key stored with a registered instance. The lookup, the
// registration test and the deserialization each set a reason on failure, and the shared exit
// passes it on. The holder's contents should not be used when 0 is returned.
int PRESWriterHistoryDriver_getKey(PRESWriterHistoryDriver *d, int32_t *failReason, void *keyHolder,
                                   const MIGRtpsKeyHash *instanceHandle, void *)
{
    static const char *const CONTEXT = "PRESWriterHistoryDriver_getKey";
    int registered = 0;
    MIGRtpsKeyHash keyHash;
    REDABuffer firstKey = {0, nullptr};
    const int rc = findInstance(d, instanceHandle, &registered, &keyHash, &firstKey);
    int32_t reason = PRES_WRITERHISTORYDRIVER_FAIL_REASON_NONE;
    // A missing instance is logged like other lookup failures, but the caller gets the same reason
    // as for an unregistered one, so the two cases look alike from outside.
    if (rc == WRITERHISTORY_RETCODE_NO_INSTANCE) {
        PRESWriterHistoryDriver_getAndLogCollatorFailReason(CONTEXT, rc, "find_instance");
        reason = 12;
    } else if (rc != WRITERHISTORY_RETCODE_OK) {
        reason = PRESWriterHistoryDriver_getAndLogCollatorFailReason(CONTEXT, rc, "find_instance");
    } else if (!registered) {
        PRESLog_logContext(JIX_LOG_BIT_WARN, SUBMODULE, CONTEXT, &JIX_LOG_ANY_s, "instance not found");
        reason = 12;
    }
    if (reason == PRES_WRITERHISTORYDRIVER_FAIL_REASON_NONE) {
        // A local stream is used here, so reading a key leaves the driver's payload and parameter
        // streams as they were.
        JIXCdrStream s;
        JIXCdrStream_init(&s);
        JIXCdrStream_attachBuffer(&s, firstKey.pointer, firstKey.length);
        setByteOrder(&s, true);
        s.encapsulationOptions = 0;
        // Stays 0 when the instance has no stored key or the type plug-in offers neither function,
        // so both cases end in the same failure as a key that cannot be read.
        int ok = 0;
        if (firstKey.pointer != nullptr) {
            // The type plug-in's function for taking a key from a serialized sample is preferred,
            // and the plain key deserializer is used only when that one is absent.
            if (d->typePlugin->serializedSampleToKeyFnc != nullptr) {
                ok = d->typePlugin->serializedSampleToKeyFnc(d->endpointData, keyHolder, &s, 1, 1,
                                                             d->property.endpointPluginQos);
            } else if (d->typePlugin->deserializeKeyFnc != nullptr) {
                // The deserializer takes the address of a holder pointer, so it gets a local copy;
                // a change to that pointer would not reach the caller.
                void *holder = keyHolder;
                ok = d->typePlugin->deserializeKeyFnc(d->endpointData, &holder, nullptr, &s, 1, 1,
                                                      d->property.endpointPluginQos);
            }
        }
        if (!ok) {
            PRESLog_errorContext(SUBMODULE, CONTEXT, &JIX_LOG_ANY_FAILURE_s, "deserializeKey");
            reason = 11;
        }
    }
    if (reason != PRES_WRITERHISTORYDRIVER_FAIL_REASON_NONE) {
        if (failReason != nullptr) *failReason = reason;
        return 0;
    }
    return 1;
}
