/* Instances of the writer history: registration, lookup, loans and release
 * through the plug-in, and the plug-in's instance callbacks, which keep the
 * serialized key of every encapsulation with the instance. */
#include "presentation/WriterHistoryDriver.h"

#include "presentation/PresentationLog.h"

#include "writer_history/WriterHistoryMemory.h"
#include "writer_history/WriterHistoryOdbcCache.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr int SUBMODULE = PRES_SUBMODULE_MASK_WRITER_HISTORY_DRIVER;

void setReason(int32_t *failReason, int32_t reason)
{
    if (failReason != nullptr) *failReason = reason;
}

int32_t validity(const PRESWriterHistoryDriver *d) { return d->property.forceMd5KeyHash ? 2 : 1; }

void nilHandle(PRESWriterHistoryDriverInstanceHandle *h)
{
    std::memset(h, 0, sizeof *h);
    h->keyHash.length = 16;
}

/* *handle, or the key hash of keySample when it is nil. */
bool resolveHandle(const PRESWriterHistoryDriver *d, PRESWriterHistoryDriverInstanceHandle *out,
                   const void *keySample, const PRESWriterHistoryDriverInstanceHandle *handle,
                   const char *context, const char *text)
{
    if (handle != nullptr && !PRESWriterHistoryDriverInstanceHandle_isNil(handle)) {
        *out = *handle;
        return true;
    }
    nilHandle(out);
    if (keySample == nullptr || d->typePlugin->instanceToKeyHashFnc == nullptr ||
        !d->typePlugin->instanceToKeyHashFnc(d->endpointData, &out->keyHash, keySample)) {
        PRESLog_errorContext(SUBMODULE, context, &JIX_LOG_ANY_FAILURE_s, text);
        return false;
    }
    out->keyHash.length = 16;
    out->isValid = validity(d);
    return true;
}

/* A GUID-keyed handle: the four words in network order. */
void guidHandle(PRESWriterHistoryDriverInstanceHandle *h, const MIGRtpsGuid *guid)
{
    nilHandle(h);
    const uint32_t words[4] = {guid->hostId, guid->appId, guid->instanceId, guid->objectId};
    for (int w = 0; w < 4; ++w) {
        for (int o = 0; o < 4; ++o) {
            h->keyHash.value[4 * w + o] = static_cast<uint8_t>(words[w] >> (24 - 8 * o));
        }
    }
    h->isValid = 1;
}

/* The per-encapsulation key buffers and the registration flag of a plug-in
 * instance record, by class. */
struct InstanceView {
    int32_t *registered = nullptr;
    REDABuffer *odbcKeys = nullptr;
    WriterHistoryMemoryKeyData *memoryKeys = nullptr;
};

InstanceView viewInstance(const PRESWriterHistoryDriver *d, void *instance)
{
    InstanceView v;
    if (d->plugin->classId == VEXA_WRITERHISTORY_CLASS_ID_DATABASE) {
        auto *i = static_cast<WriterHistoryOdbcInstance *>(instance);
        v.registered = &i->registered;
        v.odbcKeys = i->keyData;
    } else {
        auto *i = static_cast<WriterHistoryMemoryKeyedEntry *>(instance);
        v.registered = &i->registered;
        v.memoryKeys = i->keyData;
    }
    return v;
}

void lookup(PRESWriterHistoryDriver *d, PRESWriterHistoryDriverInstanceHandle *handleOut,
            const PRESWriterHistoryDriverInstanceHandle &handle, const char *context)
{
    void *instance = nullptr;
    const int rc = d->plugin->findInstance(d->plugin, &instance, d->history, &handle.keyHash, 1);
    if (rc == WRITERHISTORY_RETCODE_OK && instance != nullptr &&
        *viewInstance(d, instance).registered) {
        *handleOut = handle;
        return;
    }
    if (rc != WRITERHISTORY_RETCODE_OK && rc != WRITERHISTORY_RETCODE_NO_INSTANCE) {
        PRESLog_errorContext(SUBMODULE, context, &JIX_LOG_ANY_FAILURE_s, "find_instance");
    }
    nilHandle(handleOut);
}

}  // namespace

void PRESWriterHistoryDriver_getInstanceHandle(const PRESWriterHistoryDriver *d,
                                               PRESWriterHistoryDriverInstanceHandle *handleOut,
                                               const void *instance)
{
    static_assert(offsetof(WriterHistoryOdbcInstance, keyHash) == 0 &&
                      offsetof(WriterHistoryMemoryKeyedEntry, keyHash) == 0,
                  "both plug-ins' instance records begin with the key hash");
    nilHandle(handleOut);
    handleOut->keyHash = *static_cast<const MIGRtpsKeyHash *>(instance);
    handleOut->isValid = validity(d);
}

int PRESWriterHistoryDriver_registerInstance(PRESWriterHistoryDriver *d, int32_t *failReason,
                                             PRESWriterHistoryDriverInstanceHandle *handleOut,
                                             const void *keySample,
                                             const PRESWriterHistoryDriverInstanceHandle *handle,
                                             const JIXNtpTime *sourceTimestamp, void *)
{
    static const char *const CONTEXT = "PRESWriterHistoryDriver_registerInstance";
    /* A batching writer ordered by source timestamp checks the timestamp
     * against its last batched one, as an unregistration does: within the
     * tolerance below it the last one stands for it. */
    JIXNtpTime used = {0, 0};
    if (!PRESWriterHistoryDriver_checkBatchTimestampOrder(d, sourceTimestamp, &used, CONTEXT)) {
        setReason(failReason, PRES_WRITERHISTORYDRIVER_FAIL_REASON_TIMESTAMP_ORDER);
        return 0;
    }
    const JIXNtpTime *timestamp = sourceTimestamp != nullptr ? &used : nullptr;
    PRESWriterHistoryDriverInstanceHandle h;
    if (!resolveHandle(d, &h, keySample, handle, CONTEXT, "instanceToKeyHash")) {
        setReason(failReason, PRES_WRITERHISTORYDRIVER_FAIL_REASON_KEY_HASH_UNAVAILABLE);
        return 0;
    }
    const int rc = d->plugin->registerInstance(d->plugin, d->history, &h.keyHash, keySample,
                                               timestamp, sourceTimestamp);
    if (rc != WRITERHISTORY_RETCODE_OK) {
        setReason(failReason,
                  PRESWriterHistoryDriver_getAndLogCollatorFailReason(CONTEXT, rc, "register_instance"));
        return 0;
    }
    if (handleOut != nullptr) {
        *handleOut = h;
        handleOut->isValid = validity(d);
    }
    return 1;
}

int PRESWriterHistoryDriver_registerInstanceX(PRESWriterHistoryDriver *d, int32_t *failReason,
                                              PRESWriterHistoryDriverInstanceHandle *handleOut,
                                              const MIGRtpsGuid *guid,
                                              const JIXNtpTime *sourceTimestamp, void *)
{
    PRESWriterHistoryDriverInstanceHandle h;
    guidHandle(&h, guid);
    const void *keySample = d->property.keySerializationInDisposalsDisabled ? nullptr : guid;
    const int rc = d->plugin->registerInstance(d->plugin, d->history, &h.keyHash, keySample,
                                               sourceTimestamp, sourceTimestamp);
    if (rc != WRITERHISTORY_RETCODE_OK) {
        setReason(failReason, PRESWriterHistoryDriver_getAndLogCollatorFailReason(
                                  "PRESWriterHistoryDriver_registerInstanceX", rc,
                                  "register_instance"));
        return 0;
    }
    if (handleOut != nullptr) *handleOut = h;
    return 1;
}

void PRESWriterHistoryDriver_lookupInstance(PRESWriterHistoryDriver *d, const void *keySample,
                                            PRESWriterHistoryDriverInstanceHandle *handleOut)
{
    static const char *const CONTEXT = "PRESWriterHistoryDriver_lookupInstance";
    PRESWriterHistoryDriverInstanceHandle h;
    if (!resolveHandle(d, &h, keySample, nullptr, CONTEXT, "instanceToKeyHash")) {
        nilHandle(handleOut);
        return;
    }
    lookup(d, handleOut, h, CONTEXT);
}

void PRESWriterHistoryDriver_lookupInstanceX(PRESWriterHistoryDriver *d, const MIGRtpsGuid *guid,
                                             PRESWriterHistoryDriverInstanceHandle *handleOut)
{
    PRESWriterHistoryDriverInstanceHandle h;
    guidHandle(&h, guid);
    lookup(d, handleOut, h, "PRESWriterHistoryDriver_lookupInstanceX");
}

int PRESWriterHistoryDriver_getInstance(PRESWriterHistoryDriver *d, const void *keySample,
                                        const PRESWriterHistoryDriverInstanceHandle *handle,
                                        void **instanceOut, int noLoan)
{
    static const char *const CONTEXT = "PRESWriterHistoryDriver_getInstance";
    PRESWriterHistoryDriverInstanceHandle h;
    if (!resolveHandle(d, &h, keySample, handle, CONTEXT, "instanceToKeyHash")) return 0;
    const int rc = d->plugin->findInstance(d->plugin, instanceOut, d->history, &h.keyHash, noLoan);
    if (rc == WRITERHISTORY_RETCODE_NO_INSTANCE) return 0;
    if (rc != WRITERHISTORY_RETCODE_OK) {
        PRESLog_errorContext(SUBMODULE, CONTEXT, &JIX_LOG_ANY_FAILURE_s, "find_instance");
        return 0;
    }
    return *instanceOut != nullptr ? 1 : 0;
}

int PRESWriterHistoryDriver_returnInstanceLoan(PRESWriterHistoryDriver *d, void *instance)
{
    int purged = 0;
    const int rc = d->plugin->returnInstanceLoan(d->plugin, &purged, d->history, instance);
    if (rc != WRITERHISTORY_RETCODE_OK) {
        PRESWriterHistoryDriver_getAndLogCollatorFailReason(
            "PRESWriterHistoryDriver_returnInstanceLoan", rc, "return_instance_loan");
        return 0;
    }
    return 1;
}

int PRESWriterHistoryDriver_freeInstance(PRESWriterHistoryDriver *d, int32_t *failReason,
                                         const void *keySample,
                                         const PRESWriterHistoryDriverInstanceHandle *handle, void *)
{
    static const char *const CONTEXT = "PRESWriterHistoryDriver_freeInstance";
    PRESWriterHistoryDriverInstanceHandle h;
    if (!resolveHandle(d, &h, keySample, handle, CONTEXT, "instanceToGuid")) {
        setReason(failReason, PRES_WRITERHISTORYDRIVER_FAIL_REASON_KEY_HASH_UNAVAILABLE);
        return 0;
    }
    const int rc = d->plugin->unregisterInstance(d->plugin, d->history, &h.keyHash, nullptr, nullptr);
    if (rc != WRITERHISTORY_RETCODE_OK) {
        setReason(failReason,
                  PRESWriterHistoryDriver_getAndLogCollatorFailReason(CONTEXT, rc, "unregister_instance"));
        return 0;
    }
    return 1;
}

int PRESWriterHistoryDriver_initializeInstance(VEXA_WriterHistory_Listener *listener,
                                               void *instance, int32_t created,
                                               const void *keySample)
{
    auto *d = static_cast<PRESWriterHistoryDriver *>(listener->context);
    if (!created) return 0;
    const bool serialize = keySample != nullptr &&
                           (d->keyKind == PRES_TYPEPLUGIN_USER_KEY ||
                            (d->keyKind == PRES_TYPEPLUGIN_GUID_KEY &&
                             !d->property.keySerializationInDisposalsDisabled));
    const InstanceView v = viewInstance(d, instance);
    for (int32_t i = 0; serialize && i < d->encapsulationCount; ++i) {
        char *pointer = nullptr;
        int32_t capacity = 0;
        if (v.odbcKeys != nullptr) {
            pointer = v.odbcKeys[i].pointer;
            capacity = v.odbcKeys[i].length;
        } else if (v.memoryKeys != nullptr) {
            pointer = static_cast<char *>(v.memoryKeys[i].pointer);
            capacity = static_cast<int32_t>(v.memoryKeys[i].length);
        }
        JIXCdrStream s;
        JIXCdrStream_init(&s);
        s.zeroPadding = d->property.zeroOnAlignMode == 0;
        JIXCdrStream_attachBuffer(&s, pointer, capacity);
        if (pointer == nullptr || d->typePlugin->serializeKeyFnc == nullptr ||
            !d->typePlugin->serializeKeyFnc(d->endpointData, keySample, &s, 1,
                                            d->encapsulations[i].id, 1,
                                            d->property.endpointPluginQos)) {
            PRESLog_errorContext(SUBMODULE, "PRESWriterHistoryDriver_initializeInstance",
                                 &JIX_LOG_ANY_FAILURE_s, "serializeKey");
            return WRITERHISTORY_RETCODE_ERROR;
        }
        const int32_t length = JIXCdrStream_getCurrentPositionOffset(&s);
        if (v.odbcKeys != nullptr) {
            v.odbcKeys[i].length = length;
        } else {
            v.memoryKeys[i].length = static_cast<uint32_t>(length);
        }
    }
    /* A new instance starts with no reader filtering it out. */
    if (REDAInlineList *readers = PRESWriterHistoryDriver_getFilteredReaderList(d, instance)) {
        REDAInlineList_init(readers);
    }
    return 0;
}

int PRESWriterHistoryDriver_finalizeInstance(VEXA_WriterHistory_Listener *listener, void *instance)
{
    auto *d = static_cast<PRESWriterHistoryDriver *>(listener->context);
    PRESWriterHistoryDriver_resetFilteredReaderList(d, instance);
    return 0;
}
