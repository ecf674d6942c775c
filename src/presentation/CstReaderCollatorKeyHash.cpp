/* The keyed reader queue's key hashes and the application's lookups: the
 * inline key hash parameter, key hashes of serialized keys, instance handles
 * of samples and GUIDs, and the stored keys of instances. */
#include "presentation/CstReaderCollatorImpl.h"

#include "cdr/CdrPrimitive.h"
#include "rtps/RtpsParameterId.h"

#include <cstring>

namespace {

constexpr const char *GET_KEY_CONTEXT = "PRESCstReaderCollator_getKey";
constexpr const char *GET_KEY_X_CONTEXT = "PRESCstReaderCollator_getKeyX";

// Logs what under context at exception level, through the general failure message. The functions
// here log through it and then return 0 themselves, so it never changes the control flow.
void logError(const char *context, const char *what)
{
    PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_ANY_FAILURE_s, what);
}

// Makes h the nil handle: sixteen zero octets, length 16, and a validity that says nil. The length
// stays 16, so the validity has to be tested to tell nil from a handle that was found.
void setNil(PRESInstanceHandle *h)
{
    std::memset(h->keyHash, 0, sizeof h->keyHash);
    h->length = 16;
    h->isValid = PRES_INSTANCE_HANDLE_NIL_VALIDITY;
}

// Takes over only the octets and the length. The handle's isValid is dropped, so the lookups that
// use this key don't depend on whether the handle was marked as an MD5 one, and the caller has to
// look at isValid itself if it matters.
PRESCstReaderCollatorKeyHash keyHashOfHandle(const PRESInstanceHandle &h)
{
    PRESCstReaderCollatorKeyHash k;
    std::memcpy(k.value, h.keyHash, sizeof k.value);
    k.length = h.length;
    return k;
}

// Octets between the stream's current position and the end of its buffer. The bounds checks below
// compare against this value before they read or skip anything.
int32_t remaining(const JIXCdrStream *s)
{
    return s->bufferLength - JIXCdrStream_getCurrentPositionOffset(s);
}

/* Finds the registered instance of handle for getKey and getKeyX.
 * Returns: it, or NULL with the warning and fail reason written. */
PRESCstReaderCollatorRegisteredInstanceEntry *instanceOfHandle(PRESCstReaderCollator *q,
                                                               int32_t *failReasonOut,
                                                               const PRESInstanceHandle *handle,
                                                               const char *context)
{
    const PRESCstReaderCollatorKeyHash k = keyHashOfHandle(*handle);
    PRESCstReaderCollatorKeyedEntry *keyed = PRESCstReaderCollator_findInstance(q, &k);
    // A keyed entry can exist without a registered instance, so both are tested. For the caller
    // the two cases are the same: NOT_FOUND.
    if (keyed == nullptr || keyed->registeredInstance == nullptr) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_WARN, context, &JIX_LOG_ANY_s, "instance not found");
        if (failReasonOut != nullptr) *failReasonOut = PRES_CST_READER_COLLATOR_KEY_FAIL_NOT_FOUND;
        return nullptr;
    }
    // A registered instance need not have its key stored. That gets a reason of its own, NO_KEY,
    // so a caller can tell it from an unknown handle.
    if (keyed->registeredInstance->key == nullptr) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_WARN, context, &JIX_LOG_ANY_s, "instance has no key");
        if (failReasonOut != nullptr) *failReasonOut = PRES_CST_READER_COLLATOR_KEY_FAIL_NO_KEY;
        return nullptr;
    }
    return keyed->registeredInstance;
}

// Shared refusal for a call that doesn't fit the queue's key kind. It always returns 0, so callers
// can return its result directly; failReasonOut may be NULL, as isInstanceRegistered passes it.
int wrongKeyKind(int32_t *failReasonOut, const char *context)
{
    PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_PRECONDITION_FAILURE);
    JIXLog_onAssert();
    if (failReasonOut != nullptr) *failReasonOut = PRES_CST_READER_COLLATOR_KEY_FAIL_NO_KEY;
    return 0;
}

}  // namespace

namespace {

/* The parameter walk of readInlineKeyHash, logging under context; with a
 * NULL keyHashOut key hashes are only checked and skipped. */
int walkInlineParameters(JIXCdrStream *s, PRESCstReaderCollatorKeyHash *keyHashOut,
                         int32_t *foundOut, int walkToEnd, const char *context)
{
    // Cleared before the walk, so every way out, failures included, leaves a defined value. It
    // becomes 1 only once a key hash has been copied out.
    if (foundOut != nullptr) *foundOut = 0;
    // The list ends at the sentinel or, without one, at the end of the buffer; both count as
    // success. An empty list, such as one attached from a NULL pointer with length 0, therefore
    // returns 1 with nothing found.
    while (remaining(s) > 0) {
        // Each parameter starts with a two-octet id and a two-octet length. With 1 to 3 octets
        // left that header can't be complete, so the list is refused before anything is read.
        if (remaining(s) < 4) {
            logError(context, "deserialize inline parameter");
            return 0;
        }
        uint16_t id = 0, length = 0;
        JIXCdrStream_deserializeUnsignedShort(s, &id);
        JIXCdrStream_deserializeUnsignedShort(s, &length);
        // Tested before the length is checked, so the sentinel's own length is ignored. The stream
        // is left just past the sentinel, where the next member's record starts in a batch's
        // sample info.
        if (id == MIG_RTPS_PID_SENTINEL) return 1;
        // The header has been consumed by now, so length is held against what follows it. With 12
        // octets left and a length of 16 the walk fails, and next below is never formed beyond the
        // buffer.
        if (length > remaining(s)) {
            logError(context, "deserialize inline parameter");
            return 0;
        }
        // Kept before the value is read, so the walk goes on from the declared length and not from
        // what the reader consumed. A key hash parameter with length 20 has 16 octets read and its
        // last 4 skipped.
        char *next = s->position + length;
        if (id == MIG_RTPS_PID_KEY_HASH && keyHashOut != nullptr) {
            MIGRtpsKeyHash read;
            // A value shorter than 16 octets is an error, not a missing key hash. The result goes
            // to a local first, so keyHashOut keeps its earlier contents when this fails.
            if (length < 16 || !MIGRtpsKeyHash_deserialize(nullptr, &read, s)) {
                logError(context, "deserilize inline parameters: keyhash");
                return 0;
            }
            std::memcpy(keyHashOut->value, read.value, sizeof keyHashOut->value);
            keyHashOut->length = 16;
            if (foundOut != nullptr) *foundOut = 1;
            // Stopping here leaves the stream inside the list, right after the key hash. That
            // suits only a caller that doesn't read on from this stream; with walkToEnd a later
            // key hash overwrites this one.
            if (!walkToEnd) return 1;
        }
        s->position = next;
    }
    return 1;
}

// The nil key hash: sixteen zero octets with the full length of 16. It stands for "no instance
// known" in the results below.
void setNilKeyHash(PRESCstReaderCollatorKeyHash *k)
{
    std::memset(k->value, 0, sizeof k->value);
    k->length = 16;
}

// Sets up s to read length octets at buffer in the given byte order. A negative length becomes an
// empty buffer, and any nonzero littleEndian counts as true, so callers pass the masked flag bit
// as it is.
void attachStream(JIXCdrStream *s, const char *buffer, int32_t length, int littleEndian)
{
    JIXCdrStream_init(s);
    JIXCdrStream_attachBuffer(s, const_cast<char *>(buffer), length < 0 ? 0 : length);
    s->endian = littleEndian ? JIX_CDR_LITTLE_ENDIAN : JIX_CDR_BIG_ENDIAN;
    // Derived from the two byte orders, so it must follow the assignment of endian. Little endian
    // data on a little endian host gives 0, on a big endian host 1.
    s->swapBytes = s->endian != s->hostEndian ? 1 : 0;
}

/* The plug-in's key hash of an application sample. */
int sampleToKeyHash(PRESCstReaderCollator *q, PRESCstReaderCollatorKeyHash *keyHashOut,
                    const void *sample, const char *context)
{
    MIGRtpsKeyHash hash;
    // Cleared first, so octets the plug-in leaves unwritten are zero and equal keys don't get
    // different hashes from old stack contents.
    std::memset(&hash, 0, sizeof hash);
    if (q->typePlugin->instanceToKeyHashFnc == nullptr ||
        !q->typePlugin->instanceToKeyHashFnc(q->typePluginEndpointData, &hash, sample)) {
        logError(context, "instance to keyhash");
        return 0;
    }
    std::memcpy(keyHashOut->value, hash.value, sizeof keyHashOut->value);
    keyHashOut->length = 16;
    return 1;
}

}  // namespace

/* Decodes length protected octets at data into a scratch buffer kept by
 * the queue (once per sample). Returns: 1, or 0 (logged under context). */
int PRESCstReaderCollator_decodeSample(PRESCstReaderCollator *q, void *writerCryptoHandle,
                                       const char *data, int32_t length, const char *context)
{
    // The flag, not the arguments, decides whether work is done: while it is set, a call with
    // other data still returns 1 and the earlier sample's octets stay. The queue therefore has to
    // be released with releaseDecodedSample before the next sample is decoded.
    if (q->sampleDecoded) return 1;
    const auto *ops = static_cast<const PRESReaderQueueSecurityOperations *>(q->securityContext[0]);
    char *buffer = PRESCstReaderCollator_getSampleBufferWithSize(q, length);
    // Lets a caller tell a missing scratch buffer from a failed transformation, as both return 0.
    // getKeyHash clears it on entry, so it speaks of the latest attempt.
    q->decodeBufferMissing = buffer == nullptr;
    if (buffer == nullptr) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_GET_FAILURE_s,
                                  "serialized sample buffer");
        return 0;
    }
    REDABuffer out = {0, buffer};
    // The scratch buffer was requested for length octets, so a reported output length below 0 or
    // above length is treated as a failure. On each failing path the buffer goes back at once and
    // the queue's decoded fields stay untouched.
    if (ops->transformIncomingSerializedData == nullptr ||
        !ops->transformIncomingSerializedData(ops->participant, &out, length, data, length,
                                              q->securityContext[1], writerCryptoHandle) ||
        out.length < 0 || out.length > length) {
        PRESCstReaderCollator_returnSampleBuffer(q, buffer);
        logError(context, "decode");
        return 0;
    }
    // From here the queue holds the buffer, until releaseDecodedSample gives it back. The flag is
    // set last, when pointer and length are both valid.
    q->decodedSample = buffer;
    q->decodedSampleLength = out.length;
    q->sampleDecoded = 1;
    return 1;
}

int PRESCstReaderCollator_readInlineKeyHash(JIXCdrStream *s,
                                            PRESCstReaderCollatorKeyHash *keyHashOut,
                                            int32_t *foundOut, int walkToEnd)
{
    return walkInlineParameters(s, keyHashOut, foundOut, walkToEnd,
                                "PRESCstReaderCollator_getKeyHash");
}

// Gives the scratch buffer back and lets the next sample be decoded. Without a decoded sample it
// does nothing, so it can be called after a failed getKeyHash too.
void PRESCstReaderCollator_releaseDecodedSample(PRESCstReaderCollator *q)
{
    if (!q->sampleDecoded) return;
    PRESCstReaderCollator_returnSampleBuffer(q, q->decodedSample);
    q->decodedSample = nullptr;
    q->decodedSampleLength = 0;
    q->sampleDecoded = 0;
}

// Tries the sources in order: the local sample, the inline key hash, then the payload. It can
// leave a decoded sample held by the queue, on success and on failure, which the caller must
// release before the next sample. The length argument counts only in a batch; otherwise the
// payload's own length is used.
int PRESCstReaderCollator_getKeyHash(PRESCstReaderCollator *q,
                                     PRESCstReaderCollatorKeyHash *keyHashOut,
                                     const MIGGeneratorSample *received,
                                     const PRESCstReaderCollatorLocalSample *localSample,
                                     void *writerCryptoHandle, uint8_t flags, int inBatch,
                                     int32_t length)
{
    constexpr const char *CONTEXT = "PRESCstReaderCollator_getKeyHash";
    q->decodeBufferMissing = 0;
    /* 1. A local sample. */
    if (localSample != nullptr) {
        // Without data there is nothing to hash, so the key hash carried by the local sample is
        // taken as it is.
        if (localSample->info == nullptr || localSample->info->data == nullptr) {
            *keyHashOut = localSample->keyHash;
            return 1;
        }
        return sampleToKeyHash(q, keyHashOut, localSample->info->data, CONTEXT);
    }
    if (received == nullptr) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    /* 2. The inline key hash. */
    if (flags & PRES_CST_READER_COLLATOR_DATA_FLAG_INLINE_QOS) {
        int32_t found = 0;
        // A member's inline QoS is read straight from the shared sample info stream. It has to be
        // walked to its end even after a key hash was found, because the batch loop reads the next
        // record where this walk stops.
        if (inBatch) {
            if (!walkInlineParameters(q->batchSampleInfoStream, keyHashOut, &found, 1, CONTEXT)) {
                return 0;
            }
        } else {
            JIXCdrStream qos;
            attachStream(&qos, received->inlineQos.pointer,
                         received->inlineQos.pointer == nullptr ? 0 : received->inlineQos.length,
                         received->flags & PRES_CST_READER_COLLATOR_DATA_FLAG_LITTLE_ENDIAN);
            /* To the end, as the entry's own walk reads it: of a repeated
             * key hash the last counts, so a rejected sample names the
             * instance it was stored under. */
            if (!walkInlineParameters(&qos, keyHashOut, &found, 1, CONTEXT)) return 0;
        }
        // An inline key hash settles it, and the payload is neither decoded nor deserialized.
        if (found) return 1;
    }
    /* 3. Nothing to compute it from. */
    const uint8_t dataFlag =
        inBatch ? PRES_CST_READER_COLLATOR_BATCH_FLAG_DATA : PRES_CST_READER_COLLATOR_DATA_FLAG_DATA;
    const uint8_t keyFlag =
        inBatch ? PRES_CST_READER_COLLATOR_BATCH_FLAG_KEY : PRES_CST_READER_COLLATOR_DATA_FLAG_KEY;
    // Returns 1 without writing keyHashOut, so the caller must have put a meaningful default
    // there. getLastInstanceKeyHash relies on this: it presets nil for a single sample and the
    // first entry's key hash for a batch member.
    if ((flags & (dataFlag | keyFlag)) == 0) return 1;

    /* 4. From the payload, through the queue's stream. */
    const int isData = (flags & dataFlag) != 0;
    const char *what = isData ? "serialized sample to keyhash" : "serialized key to keyhash";
    JIXCdrStream *st = q->stream;
    // A copy of the whole stream state, since the queue's stream is pointed at other buffers
    // below. Once it has been re-attached, each way out must put this copy back; in a batch the
    // loop then finds its position at the start of the member.
    const JIXCdrStream saved = *st;
    if (inBatch) {
        if (length < 0 || length > remaining(st)) {
            logError(CONTEXT, what);
            return 0;
        }
        // Narrows the stream to this one member, so the plug-in can't read into the next. For a
        // member of 40 octets at offset 100 the stream now covers offsets 100 to 139 of the batch.
        JIXCdrStream_attachBuffer(st, st->position, length);
    } else {
        attachStream(st, received->receivedPayload.pointer,
                     received->receivedPayload.pointer == nullptr ? 0
                                                                  : received->receivedPayload.length,
                     received->flags & PRES_CST_READER_COLLATOR_DATA_FLAG_LITTLE_ENDIAN);
    }
    // Decoding needs both the queue's security context and the writer's handle. With either
    // missing the octets are hashed as they came.
    if (q->securityContext[0] != nullptr && writerCryptoHandle != nullptr) {
        if (!PRESCstReaderCollator_decodeSample(q, writerCryptoHandle, st->buffer,
                                                st->bufferLength, CONTEXT)) {
            *st = saved;
            return 0;
        }
        // Saved across the attach, so the decoded octets are read in the same byte order as the
        // received ones.
        const uint8_t endian = st->endian;
        JIXCdrStream_attachBuffer(st, q->decodedSample, q->decodedSampleLength);
        st->endian = endian;
        st->swapBytes = st->endian != st->hostEndian ? 1 : 0;
    }
    int ok = 0;
    if (isData) {
        MIGRtpsKeyHash hash;
        std::memset(&hash, 0, sizeof hash);
        // The encapsulation argument is 0 in a batch, because the batch has one header in front of
        // all members, which getLastInstanceKeyHash reads beforehand. A single sample carries its
        // own, hence 1.
        ok = q->typePlugin->serializedSampleToKeyHashFnc != nullptr &&
             q->typePlugin->serializedSampleToKeyHashFnc(q->typePluginEndpointData, st, &hash,
                                                         inBatch ? 0 : 1, nullptr);
        if (ok) {
            std::memcpy(keyHashOut->value, hash.value, sizeof keyHashOut->value);
            keyHashOut->length = 16;
        }
    } else {
        ok = PRESCstReaderCollator_serializedKeyToKeyHash(q, keyHashOut, st, inBatch ? 0 : 1);
    }
    *st = saved;
    if (!ok) {
        logError(CONTEXT, what);
        return 0;
    }
    return 1;
}

// Finds the key hash of the instance that the sample, or the last kept member of a batch, belongs
// to. On every failure keyHashOut is nil, and the queue's two streams are put back as they were.
// Batch members go through getKeyHash one by one, as a member's key can depend on the ones before
// it.
int PRESCstReaderCollator_getLastInstanceKeyHash(
    PRESCstReaderCollator *q, PRESCstReaderCollatorKeyHash *keyHashOut,
    const MIGGeneratorSample *received, const PRESCstReaderCollatorLocalSample *localSample,
    void *writerCryptoHandle, int isBatch)
{
    constexpr const char *CONTEXT = "PRESCstReaderCollator_getLastInstanceKeyHash";
    setNilKeyHash(keyHashOut);
    if (localSample != nullptr) {
        if (!PRESCstReaderCollator_getKeyHash(q, keyHashOut, nullptr, localSample, nullptr, 0, 0,
                                              0)) {
            logError(CONTEXT, "get key hash for local data");
            setNilKeyHash(keyHashOut);
            return 0;
        }
        return 1;
    }
    if (received == nullptr) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    if (!isBatch) {
        const int ok = PRESCstReaderCollator_getKeyHash(q, keyHashOut, received, nullptr,
                                                        writerCryptoHandle, received->flags, 0,
                                                        received->receivedPayload.length);
        // Released before the result is looked at: decoding may have succeeded and the hashing
        // after it failed, and the buffer would then stay with the queue.
        PRESCstReaderCollator_releaseDecodedSample(q);
        if (!ok) {
            logError(CONTEXT, "get key hash");
            setNilKeyHash(keyHashOut);
            return 0;
        }
        return 1;
    }

    /* A batch: every member's record, the last kept member's key hash. */
    JIXCdrStream *data = q->stream;
    JIXCdrStream *info = q->batchSampleInfoStream;
    // Both streams belong to the queue and may be in use by the caller, so they are saved here.
    // From this point errors only set failure, and all paths meet at the restore after the loop.
    const JIXCdrStream savedData = *data;
    const JIXCdrStream savedInfo = *info;
    const int little = received->flags & PRES_CST_READER_COLLATOR_DATA_FLAG_LITTLE_ENDIAN;
    attachStream(data, received->receivedPayload.pointer,
                 received->receivedPayload.pointer == nullptr ? 0 : received->receivedPayload.length,
                 little);
    attachStream(info, received->sampleInfo.pointer,
                 received->sampleInfo.pointer == nullptr ? 0 : received->sampleInfo.length, little);
    const char *failure = nullptr;
    int drop = 0;
    // Reads just the encapsulation header, with no sample to fill, and leaves data at the first
    // member.
    if (q->typePlugin->deserializeFnc == nullptr ||
        !q->typePlugin->deserializeFnc(q->typePluginEndpointData, nullptr, &drop, data, 1, 0,
                                       nullptr)) {
        failure = "deserialize encapsulation header";
    }
    PRESCstReaderCollatorKeyHash last;
    setNilKeyHash(&last);
    /* A member with neither its own key hash nor data nor a key is stored
     * under the batch's first entry's key hash: the DATA's own until a
     * member is kept, then the first kept member's. It is reported so. */
    PRESCstReaderCollatorKeyHash firstEntryKey;
    setNilKeyHash(&firstEntryKey);
    // Set once the first kept member has been taken. Example: the DATA has key hash A, and the
    // members bring B, none, C and none. The first sets firstEntryKey to B, the second reports B,
    // the third C, and the fourth B again, so the result is B and not C.
    int memberKept = 0;
    if ((received->flags & PRES_CST_READER_COLLATOR_DATA_FLAG_INLINE_QOS) &&
        received->inlineQos.pointer != nullptr) {
        JIXCdrStream qos;
        attachStream(&qos, received->inlineQos.pointer, received->inlineQos.length, little);
        int32_t found = 0;
        if (!walkInlineParameters(&qos, &firstEntryKey, &found, 1, CONTEXT)) {
            failure = "get key hash";
        }
    }
    while (failure == nullptr && remaining(info) > 0) {
        // The fixed part of a record is 8 octets: two single octets, a two-octet offset and a
        // four-octet length. With fewer left the record can't be complete.
        if (remaining(info) < 8) {
            failure = "deserialize batch sample info";
            break;
        }
        uint8_t reserved = 0, flags = 0;
        uint16_t octetsToInlineQos = 0;
        uint32_t serializedLength = 0;
        JIXCdrStream_deserializeOctet(info, &reserved);
        JIXCdrStream_deserializeOctet(info, &flags);
        JIXCdrStream_deserializeUnsignedShort(info, &octetsToInlineQos);
        // The offset counts from just after its own field. For a record at offset 0 that is 4, so
        // a value of 4 puts the inline QoS at 8, right past the length word, while 0 gives 4 and
        // is refused below. The sum is 64 bits wide and can't overflow.
        const int64_t qosAt =
            JIXCdrStream_getCurrentPositionOffset(info) + static_cast<int64_t>(octetsToInlineQos);
        JIXCdrStream_deserializeUnsignedLong(info, &serializedLength);
        /* The member's inline QoS lies past its length word, inside the list. */
        if (qosAt < JIXCdrStream_getCurrentPositionOffset(info) || qosAt > info->bufferLength) {
            failure = "deserialize batch sample info";
            break;
        }
        info->position = info->buffer + qosAt;
        // Compared as unsigned, before the cast to int32_t. A length of 4294967295 is refused
        // here, where after the cast it would be -1 and pass for small.
        if (serializedLength > static_cast<uint32_t>(remaining(data))) {
            failure = "deserialize batch sample data";
            break;
        }
        const int32_t length = static_cast<int32_t>(serializedLength);
        if ((flags & PRES_CST_READER_COLLATOR_BATCH_FLAG_DISCARD) == 0) {
            // Preset for a member that brings no key of its own, since getKeyHash then returns 1
            // without writing it.
            PRESCstReaderCollatorKeyHash member = firstEntryKey;
            const int ok = PRESCstReaderCollator_getKeyHash(q, &member, received, nullptr,
                                                            writerCryptoHandle, flags, 1, length);
            // Needed after each member: while a decoded sample is held, decodeSample returns at
            // once, and the next member would be hashed from this one's octets.
            PRESCstReaderCollator_releaseDecodedSample(q);
            if (!ok) {
                failure = "get key hash";
                break;
            }
            last = member;
            if (!memberKept) firstEntryKey = member;
            memberKept = 1;
        } else if (flags & PRES_CST_READER_COLLATOR_BATCH_FLAG_INLINE_QOS) {
            // A discarded member gives no key hash, but its parameters must still be walked so
            // that info stands at the next record.
            if (!walkInlineParameters(info, nullptr, nullptr, 1,
                                      "PRESCstReaderCollator_skipInlineParameters")) {
                failure = "skip inline parameters";
                break;
            }
        }
        // Applies to discarded members as well, as their data is in the payload too. getKeyHash
        // has put the stream back at the member's start, so its length is added exactly once.
        data->position += length;
    }
    *data = savedData;
    *info = savedInfo;
    if (failure != nullptr) {
        logError(CONTEXT, failure);
        return 0;
    }
    *keyHashOut = last;
    return 1;
}

// Hashes the key fields of sample and gives the handle of its registered instance, or the nil
// handle when there is none. If the plug-in can't hash the sample, the error is logged and
// handleOut isn't written.
void PRESCstReaderCollator_lookupInstance(PRESCstReaderCollator *q, const void *sample,
                                          PRESInstanceHandle *handleOut)
{
    MIGRtpsKeyHash hash;
    std::memset(&hash, 0, sizeof hash);
    if (q->typePlugin->instanceToKeyHashFnc == nullptr ||
        !q->typePlugin->instanceToKeyHashFnc(q->typePluginEndpointData, &hash, sample)) {
        logError("PRESCstReaderCollator_lookupInstance", "instanceToKeyHash");
        return;
    }
    std::memcpy(handleOut->keyHash, hash.value, sizeof handleOut->keyHash);
    handleOut->length = 16;
    handleOut->isValid = q->property.forceMd5KeyHash == 1 ? PRES_INSTANCE_HANDLE_VALID_MD5
                                                          : PRES_INSTANCE_HANDLE_VALID;
    const PRESCstReaderCollatorKeyHash k = keyHashOfHandle(*handleOut);
    PRESCstReaderCollatorKeyedEntry *keyed = PRESCstReaderCollator_findInstance(q, &k);
    // The handle was filled in before the search, since the search key is built from it. An
    // instance that isn't registered turns it back into nil.
    if (keyed == nullptr || keyed->registeredInstance == nullptr) setNil(handleOut);
}

// The GUID itself is the key here, so no plug-in is called. The keyed entry is returned even when
// it has no registered instance; handleOut is nil in that case, so the two results can differ.
PRESCstReaderCollatorKeyedEntry *PRESCstReaderCollator_lookupInstanceX(
    PRESCstReaderCollator *q, const MIGRtpsGuid *guid, PRESInstanceHandle *handleOut)
{
    const uint32_t words[4] = {guid->hostId, guid->appId, guid->instanceId, guid->objectId};
    for (int w = 0; w < 4; ++w) {
        for (int i = 0; i < 4; ++i) {
            // Most significant octet first, whatever the host's byte order: a hostId of 0x01020304
            // becomes the octets 01 02 03 04. getKeyX puts the words together in the same order,
            // and the two must stay in step.
            handleOut->keyHash[4 * w + i] = static_cast<uint8_t>(words[w] >> (24 - 8 * i));
        }
    }
    handleOut->length = 16;
    handleOut->isValid = PRES_INSTANCE_HANDLE_VALID;
    const PRESCstReaderCollatorKeyHash k = keyHashOfHandle(*handleOut);
    PRESCstReaderCollatorKeyedEntry *keyed = PRESCstReaderCollator_findInstance(q, &k);
    if (keyed == nullptr || keyed->registeredInstance == nullptr) setNil(handleOut);
    return keyed;
}

// infoOut[0] tells whether the instance is known. When it is 0 the other two elements aren't
// written and must not be read.
void PRESCstReaderCollator_getInstanceInfo(PRESCstReaderCollator *q, int32_t infoOut[3],
                                           const PRESCstReaderCollatorKeyHash *keyHash)
{
    PRESCstReaderCollatorKeyedEntry *keyed = PRESCstReaderCollator_findInstance(q, keyHash);
    if (keyed == nullptr) {
        infoOut[0] = 0;
        return;
    }
    infoOut[0] = 1;
    infoOut[1] = keyed->filterVerdict;
    infoOut[2] = keyed->filterVerdictEpoch;
}

// Works in two steps: the key is deserialized into the queue's scratch sample, then that sample is
// hashed like an application sample. Each call overwrites the scratch sample, so nothing may be
// kept in it between calls.
int PRESCstReaderCollator_serializedKeyToKeyHash(PRESCstReaderCollator *q,
                                                 PRESCstReaderCollatorKeyHash *keyHashOut,
                                                 JIXCdrStream *stream, int withEncapsulation)
{
    constexpr const char *CONTEXT = "PRESCstReaderCollator_serializedKeyToKeyHash";
    void *sample = q->keyScratchSample;
    int drop = 0;
    if (sample == nullptr || q->typePlugin->deserializeKeyFnc == nullptr ||
        !q->typePlugin->deserializeKeyFnc(q->typePluginEndpointData, &sample, &drop, stream,
                                          withEncapsulation, 1, nullptr)) {
        logError(CONTEXT, "deserialize key");
        return 0;
    }
    // A key the plug-in asks to drop is no error: the result is the nil key hash, with 1 returned.
    if (drop) {
        setNilKeyHash(keyHashOut);
        return 1;
    }
    return sampleToKeyHash(q, keyHashOut, sample, CONTEXT);
}

// Fills sampleOut from the serialized key stored with the instance. It works only in a queue with
// user keys; GUID keys go through getKeyX.
int PRESCstReaderCollator_getKey(PRESCstReaderCollator *q, int32_t *failReasonOut,
                                 void *sampleOut, const PRESInstanceHandle *handle)
{
    if (q->keyKind != PRES_TYPEPLUGIN_USER_KEY) return wrongKeyKind(failReasonOut, GET_KEY_CONTEXT);
    PRESCstReaderCollatorRegisteredInstanceEntry *r =
        instanceOfHandle(q, failReasonOut, handle, GET_KEY_CONTEXT);
    if (r == nullptr) return 0;
    JIXCdrStream s;
    JIXCdrStream_init(&s);
    JIXCdrStream_attachBuffer(&s, static_cast<char *>(r->key), r->keyLength);
    int ok = 0;
    // Converting straight to the key is preferred, and deserializing the key is the fallback. A
    // plug-in with neither leaves ok at 0 and ends as a failure. The 0 passed to both means that
    // the stored key has no encapsulation header.
    if (q->typePlugin->serializedSampleToKeyFnc != nullptr) {
        ok = q->typePlugin->serializedSampleToKeyFnc(q->typePluginEndpointData, sampleOut, &s, 0, 1,
                                                     nullptr);
    } else if (q->typePlugin->deserializeKeyFnc != nullptr) {
        void *sample = sampleOut;
        int drop = 0;
        ok = q->typePlugin->deserializeKeyFnc(q->typePluginEndpointData, &sample, &drop, &s, 0, 1,
                                              nullptr);
    }
    if (!ok) {
        logError(GET_KEY_CONTEXT, "deserializeKey");
        if (failReasonOut != nullptr) *failReasonOut = PRES_CST_READER_COLLATOR_KEY_FAIL_NO_KEY;
        return 0;
    }
    return 1;
}

// Counterpart of getKey for queues keyed by GUID. The GUID is rebuilt from the key hash, yet an
// instance without a stored key is still refused, because instanceOfHandle checks for one.
int PRESCstReaderCollator_getKeyX(PRESCstReaderCollator *q, int32_t *failReasonOut,
                                  MIGRtpsGuid *guidOut, const PRESInstanceHandle *handle)
{
    if (q->keyKind != PRES_TYPEPLUGIN_GUID_KEY) return wrongKeyKind(failReasonOut, GET_KEY_X_CONTEXT);
    PRESCstReaderCollatorRegisteredInstanceEntry *r =
        instanceOfHandle(q, failReasonOut, handle, GET_KEY_X_CONTEXT);
    if (r == nullptr) return 0;
    const uint8_t *o = r->keyedEntry->keyHash.value;
    uint32_t words[4];
    for (int w = 0; w < 4; ++w) {
        // Each octet is widened to 32 bits before the shift, so a first octet of 0x80 or more
        // doesn't reach a signed sign bit. The octets 01 02 03 04 give 0x01020304.
        words[w] = (uint32_t{o[4 * w]} << 24) | (uint32_t{o[4 * w + 1]} << 16) |
                   (uint32_t{o[4 * w + 2]} << 8) | uint32_t{o[4 * w + 3]};
    }
    *guidOut = {words[0], words[1], words[2], words[3]};
    return 1;
}

// Returns 0 both for an unknown handle and for a wrong key kind; only the latter is logged. A
// keyed entry alone isn't enough, it must have a registered instance.
int PRESCstReaderCollator_isInstanceRegistered(PRESCstReaderCollator *q,
                                               const PRESInstanceHandle *handle)
{
    if (q->keyKind != PRES_TYPEPLUGIN_USER_KEY) {
        return wrongKeyKind(nullptr, "PRESCstReaderCollator_isInstanceRegistered");
    }
    const PRESCstReaderCollatorKeyHash k = keyHashOfHandle(*handle);
    PRESCstReaderCollatorKeyedEntry *keyed = PRESCstReaderCollator_findInstance(q, &k);
    return keyed != nullptr && keyed->registeredInstance != nullptr ? 1 : 0;
}
