/* The keyed reader queue's key hashes and the application's lookups: the
 * inline key hash parameter, key hashes of serialized keys, instance handles
 * of samples and GUIDs, and the stored keys of instances. */
#include "presentation/CstReaderCollatorImpl.h"

#include "cdr/CdrPrimitive.h"

#include <cstring>

namespace {

constexpr const char *GET_KEY_CONTEXT = "PRESCstReaderCollator_getKey";
constexpr const char *GET_KEY_X_CONTEXT = "PRESCstReaderCollator_getKeyX";

void logError(const char *context, const char *what)
{
    PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_ANY_FAILURE_s, what);
}

void setNil(PRESInstanceHandle *h)
{
    std::memset(h->keyHash, 0, sizeof h->keyHash);
    h->length = 16;
    h->isValid = PRES_INSTANCE_HANDLE_NIL_VALIDITY;
}

PRESCstReaderCollatorKeyHash keyHashOfHandle(const PRESInstanceHandle &h)
{
    PRESCstReaderCollatorKeyHash k;
    std::memcpy(k.value, h.keyHash, sizeof k.value);
    k.length = h.length;
    return k;
}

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
    if (keyed == nullptr || keyed->registeredInstance == nullptr) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_WARN, context, &JIX_LOG_ANY_s, "instance not found");
        if (failReasonOut != nullptr) *failReasonOut = PRES_CST_READER_COLLATOR_KEY_FAIL_NOT_FOUND;
        return nullptr;
    }
    if (keyed->registeredInstance->key == nullptr) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_WARN, context, &JIX_LOG_ANY_s, "instance has no key");
        if (failReasonOut != nullptr) *failReasonOut = PRES_CST_READER_COLLATOR_KEY_FAIL_NO_KEY;
        return nullptr;
    }
    return keyed->registeredInstance;
}

int wrongKeyKind(int32_t *failReasonOut, const char *context)
{
    PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_PRECONDITION_FAILURE);
    JIXLog_onAssert();
    if (failReasonOut != nullptr) *failReasonOut = PRES_CST_READER_COLLATOR_KEY_FAIL_NO_KEY;
    return 0;
}

}  // namespace

int PRESCstReaderCollator_readInlineKeyHash(JIXCdrStream *s,
                                            PRESCstReaderCollatorKeyHash *keyHashOut,
                                            int32_t *foundOut, int walkToEnd)
{
    constexpr const char *CONTEXT = "PRESCstReaderCollator_getKeyHash";
    if (foundOut != nullptr) *foundOut = 0;
    while (remaining(s) > 0) {
        if (remaining(s) < 4) {
            logError(CONTEXT, "deserialize inline parameter");
            return 0;
        }
        uint16_t id = 0, length = 0;
        JIXCdrStream_deserializeUnsignedShort(s, &id);
        JIXCdrStream_deserializeUnsignedShort(s, &length);
        if (id == MIG_RTPS_PID_SENTINEL) return 1;
        if (length > remaining(s)) {
            logError(CONTEXT, "deserialize inline parameter");
            return 0;
        }
        char *next = s->position + length;
        if (id == PRES_CST_READER_COLLATOR_PID_KEY_HASH) {
            MIGRtpsKeyHash read;
            if (length < 16 || !MIGRtpsKeyHash_deserialize(nullptr, &read, s)) {
                logError(CONTEXT, "deserilize inline parameters: keyhash");
                return 0;
            }
            std::memcpy(keyHashOut->value, read.value, sizeof keyHashOut->value);
            keyHashOut->length = 16;
            if (foundOut != nullptr) *foundOut = 1;
            if (!walkToEnd) return 1;
        }
        s->position = next;
    }
    return 1;
}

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
    if (keyed == nullptr || keyed->registeredInstance == nullptr) setNil(handleOut);
}

PRESCstReaderCollatorKeyedEntry *PRESCstReaderCollator_lookupInstanceX(
    PRESCstReaderCollator *q, const MIGRtpsGuid *guid, PRESInstanceHandle *handleOut)
{
    const uint32_t words[4] = {guid->hostId, guid->appId, guid->instanceId, guid->objectId};
    for (int w = 0; w < 4; ++w) {
        for (int i = 0; i < 4; ++i) {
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
    if (drop) {
        std::memset(keyHashOut->value, 0, sizeof keyHashOut->value);
        keyHashOut->length = 16;
        return 1;
    }
    MIGRtpsKeyHash hash;
    std::memset(&hash, 0, sizeof hash);
    if (q->typePlugin->instanceToKeyHashFnc == nullptr ||
        !q->typePlugin->instanceToKeyHashFnc(q->typePluginEndpointData, &hash, sample)) {
        logError(CONTEXT, "instance to keyhash");
        return 0;
    }
    std::memcpy(keyHashOut->value, hash.value, sizeof keyHashOut->value);
    keyHashOut->length = 16;
    return 1;
}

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
        words[w] = (uint32_t{o[4 * w]} << 24) | (uint32_t{o[4 * w + 1]} << 16) |
                   (uint32_t{o[4 * w + 2]} << 8) | uint32_t{o[4 * w + 3]};
    }
    *guidOut = {words[0], words[1], words[2], words[3]};
    return 1;
}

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
