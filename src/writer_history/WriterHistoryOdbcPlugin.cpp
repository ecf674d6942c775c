/* The database history plug-in: its record, its lifecycle (create,
 * initialize, cleanup, destroy) and its small slots. The shared
 * connections and the checkpoint commit event are in
 * WriterHistoryOdbcConnection.cpp. */
#include "writer_history/WriterHistoryOdbc.h"
#include "writer_history/WriterHistoryOdbcOperations.h"

#include "writer_history/WriterHistoryOdbcError.h"
#include "writer_history/WriterHistoryOdbcHistory.h"

#include "platform/Heap.h"
#include "platform/Utility.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>


namespace {

WriterHistoryOdbcPlugin *asOdbc(VEXA_WriterHistory_Plugin *plugin)
{
    return reinterpret_cast<WriterHistoryOdbcPlugin *>(plugin);
}

}  // namespace

/* ------------------------------------------------------------------------
 * Plug-in lifecycle */

int VEXA_WriterHistory_OdbcPlugin_create(VEXA_WriterHistory_Plugin **pluginOut)
{
    static const char *const context = "VEXA_WriterHistory_OdbcPlugin_create";
    if (pluginOut == nullptr) return WRITERHISTORY_RETCODE_ERROR;
    *pluginOut = nullptr;
    WriterHistoryOdbcPlugin *p = nullptr;
    if (JIXOsapiHeap_allocateStructure(&p, WriterHistoryOdbcPlugin) == nullptr) {
        WriterHistoryOdbcLog_error(context, &JIX_LOG_MALLOC_FAILURE_d,
                                   static_cast<unsigned long>(sizeof(WriterHistoryOdbcPlugin)));
        return WRITERHISTORY_RETCODE_ERROR;
    }
    std::memset(p, 0, sizeof *p);
    p->base.classId = VEXA_WRITERHISTORY_CLASS_ID_DATABASE;
    p->base.createHistory = WriterHistoryOdbcPlugin_createHistory;
    p->base.destroyHistory = WriterHistoryOdbcPlugin_destroyHistory;
    p->base.initialize = WriterHistoryOdbcPlugin_initialize;
    p->base.destroy = WriterHistoryOdbcPlugin_destroy;
    p->base.getStatistics = WriterHistoryOdbcPlugin_getStatistics;
    p->base.setStatistics = WriterHistoryOdbcPlugin_setStatistics;
    p->base.getSerializationBuffer = WriterHistoryOdbcPlugin_getSerializationBuffer;
    p->base.returnSerializationBuffer = WriterHistoryOdbcPlugin_returnSerializationBuffer;
    p->base.getSessionSampleCount = WriterHistoryOdbcPlugin_getSessionSampleCount;
    p->base.getCryptoTokens = WriterHistoryOdbcPlugin_getCryptoTokens;
    p->base.returnCryptoTokens = WriterHistoryOdbcPlugin_returnCryptoTokens;
    p->base.addSample = WriterHistoryOdbcPlugin_addSample;
    p->base.addBatchSampleGroup = WriterHistoryOdbcPlugin_addBatchSampleGroup;
    p->base.addHistoricalSample = WriterHistoryOdbcPlugin_addHistoricalSample;
    p->base.returnSampleLoan = WriterHistoryOdbcPlugin_returnSampleLoan;
    p->base.findSample = WriterHistoryOdbcPlugin_findSample;
    p->base.getFirstAvailableSn = WriterHistoryOdbcPlugin_getFirstAvailableSn;
    p->base.getLastAvailableSn = WriterHistoryOdbcPlugin_getLastAvailableSn;
    p->base.getFirstNonReclaimableSn = WriterHistoryOdbcPlugin_getFirstNonReclaimableSn;
    p->base.checkSampleKeepDuration = WriterHistoryOdbcPlugin_checkSampleKeepDuration;
    p->base.changeFirstNonReclaimableSn = WriterHistoryOdbcPlugin_changeFirstNonReclaimableSn;
    p->base.makeSampleReclaimable = WriterHistoryOdbcPlugin_makeSampleReclaimable;
    p->base.getNonReclaimableSamplesCount = WriterHistoryOdbcPlugin_getNonReclaimableSamplesCount;
    p->base.getAppAckNonReclaimableSamplesCount = WriterHistoryOdbcPlugin_getAppAckNonReclaimableSamplesCount;
    p->base.setLifespan = WriterHistoryOdbcPlugin_setLifespan;
    p->base.pruneLifespanExpiredSamples = WriterHistoryOdbcPlugin_pruneLifespanExpiredSamples;
    p->base.beginCoherentChanges = WriterHistoryOdbcPlugin_beginCoherentChanges;
    p->base.beginSampleIteration = WriterHistoryOdbcPlugin_beginSampleIteration;
    p->base.nextSample = WriterHistoryOdbcPlugin_nextSample;
    p->base.endSampleIteration = WriterHistoryOdbcPlugin_endSampleIteration;
    p->base.registerInstance = WriterHistoryOdbcPlugin_registerInstance;
    p->base.unregisterInstance = WriterHistoryOdbcPlugin_unregisterInstance;
    p->base.findInstance = WriterHistoryOdbcPlugin_findInstance;
    p->base.returnInstanceLoan = WriterHistoryOdbcPlugin_returnInstanceLoan;
    p->base.setDeadline = WriterHistoryOdbcPlugin_setDeadline;
    p->base.setSampleKeepDuration = WriterHistoryOdbcPlugin_setSampleKeepDuration;
    p->base.scaleSampleKeepDuration = WriterHistoryOdbcPlugin_scaleSampleKeepDuration;
    p->base.checkDeadline = WriterHistoryOdbcPlugin_checkDeadline;
    p->base.beginInstanceIteration = WriterHistoryOdbcPlugin_beginInstanceIteration;
    p->base.nextInstance = WriterHistoryOdbcPlugin_nextInstance;
    p->base.endInstanceIteration = WriterHistoryOdbcPlugin_endInstanceIteration;
    p->base.flushBatch = WriterHistoryOdbcPlugin_flushBatch;
    p->base.getBatchInProgress = WriterHistoryOdbcPlugin_getBatchInProgress;
    p->base.getNextSn = WriterHistoryOdbcPlugin_getNextSn;
    p->base.getLastAvailableVirtualSn = WriterHistoryOdbcPlugin_getLastAvailableVirtualSn;
    p->base.setSampleKeepDurationMode = WriterHistoryOdbcPlugin_setSampleKeepDurationMode;
    p->base.purgeInstance = WriterHistoryOdbcPlugin_purgeInstance;
    p->base.assertRemoteReader = WriterHistoryOdbcPlugin_assertRemoteReader;
    p->base.removeRemoteReader = WriterHistoryOdbcPlugin_removeRemoteReader;
    p->base.assertAppAck = WriterHistoryOdbcPlugin_assertAppAck;
    p->base.setDurableSubscriptions = WriterHistoryOdbcPlugin_setDurableSubscriptions;
    p->base.getDurableSubscriptionInfo = WriterHistoryOdbcPlugin_getDurableSubscriptionInfo;
    p->base.setDurableSubscriptionInfo = WriterHistoryOdbcPlugin_setDurableSubscriptionInfo;
    p->base.getWriterInfo = WriterHistoryOdbcPlugin_getWriterInfo;
    p->base.setAutopurgeInstanceOnUnregisterDelay = WriterHistoryOdbcPlugin_setAutopurgeInstanceOnUnregisterDelay;
    p->base.setAutopurgeInstanceOnDisposeDelay = WriterHistoryOdbcPlugin_setAutopurgeInstanceOnDisposeDelay;
    p->base.isSampleAppAck = WriterHistoryOdbcPlugin_isSampleAppAck;
    p->mutexTimeout = {WRITERHISTORY_ODBC_DEFAULT_TIMEOUT_SEC, 0};
    p->commitListener.onEvent = HistoryOdbcPlugin_onCommitTransactionEvent;
    p->ackListener.onEvent = HistoryOdbcPlugin_onAckEvent;

    REDAFastBufferPoolProperty pool = {{2, -1, -1}, 0, 1, 0};
    /* The event thread returns tokens without any area held: the pool has
     * its own mutex. Its maximal keeps it off the per-thread caches, whose
     * release at the end of the event thread would race with the deletion
     * of the pool in cleanup (the thread is not joined); it is never
     * reached in practice. */
    REDAFastBufferPoolProperty tokenPool = {{2, 0x7FFFFFFF, -1}, 1, 1, 0};
    p->mutex = JIXOsapiSemaphore_new(JIX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
    if (p->mutex == nullptr) {
        WriterHistoryOdbcLog_error(context, &JIX_LOG_CREATION_FAILURE_s, "connection mutex");
        goto fail;
    }
    p->eventTokenPool = REDAFastBufferPool_new(1, 1, &tokenPool);
    if (p->eventTokenPool == nullptr) {
        WriterHistoryOdbcLog_fatal(context, &JIX_LOG_CREATION_FAILURE_s, "event token pool");
        goto fail;
    }
    p->historyPool = REDAFastBufferPool_new(sizeof(WriterHistoryOdbc), 8, &pool);
    if (p->historyPool == nullptr) {
        WriterHistoryOdbcLog_fatal(context, &JIX_LOG_ANY_FAILURE_s,
                                   "allocate writer history handle buffer pool");
        goto fail;
    }
    p->connectionPool = REDAFastBufferPool_new(sizeof(WriterHistoryOdbcConnection), 8, &pool);
    if (p->connectionPool == nullptr) {
        WriterHistoryOdbcLog_fatal(context, &JIX_LOG_ANY_FAILURE_s,
                                   "allocate database connection buffer pool");
        goto fail;
    }
    if (!REDASkiplist_newDefaultAllocator(&p->connectionListDescription, 31, 10)) {
        WriterHistoryOdbcLog_fatal(context, &JIX_LOG_ANY_FAILURE_s,
                                   "create database connection skiplist");
        goto fail;
    }
    p->connectionListDescriptionCreated = 1;
    p->connectionList =
        REDASkiplist_new(&p->connectionListDescription,
                         WriterHistoryOdbcPlugin_compareDatabaseConnection, nullptr, 0, 0);
    if (p->connectionList == nullptr) {
        WriterHistoryOdbcLog_fatal(context, &JIX_LOG_ANY_FAILURE_s,
                                   "create database connection skiplist");
        goto fail;
    }
    *pluginOut = &p->base;
    return WRITERHISTORY_RETCODE_OK;
fail:
    WriterHistoryOdbcPlugin_cleanup(p, nullptr, 1);
    return WRITERHISTORY_RETCODE_ERROR;
}

int WriterHistoryOdbcPlugin_initialize(VEXA_WriterHistory_Plugin *plugin,
                                       const VEXA_WriterHistory_AttributeSeq *attributes,
                                       const VEXA_WriterHistory_ThreadSettings *threads)
{
    static const char *const context = "WriterHistoryOdbcPlugin_initialize";
    WriterHistoryOdbcPlugin *p = asOdbc(plugin);
    const char *timeout =
        attributes != nullptr
            ? VEXA_WriterHistory_AttributeSeq_get_attribute_value(attributes, "timeout")
            : nullptr;
    long seconds = WRITERHISTORY_ODBC_DEFAULT_TIMEOUT_SEC;
    if (timeout != nullptr) {
        if (!WriterHistoryOdbcPlugin_parseDecimal(timeout, &seconds)) {
            WriterHistoryOdbcLog_error(context, &JIX_LOG_ANY_FAILURE_s,
                                       "timeout is not a decimal integer");
            return WRITERHISTORY_RETCODE_ERROR;
        }
        if (seconds < 0) {
            WriterHistoryOdbcLog_error(context, &JIX_LOG_ANY_FAILURE_s,
                                       "timeout should be nonnegative");
            return WRITERHISTORY_RETCODE_ERROR;
        }
    }
    p->mutexTimeout = {static_cast<int32_t>(seconds), 0};
    if (threads == nullptr) return WRITERHISTORY_RETCODE_OK;

    p->workerFactory = static_cast<REDAWorkerFactory *>(threads->workerFactory);
    p->clock = threads->clock;
    p->timer = JIXEventSmartTimer_new();
    if (p->timer == nullptr) {
        WriterHistoryOdbcLog_error(context, &JIX_LOG_CREATION_FAILURE_s, "timer");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    p->eventSemaphore = JIXOsapiSemaphore_new(JIX_OSAPI_SEMAPHORE_KIND_BINARY, nullptr);
    if (p->eventSemaphore == nullptr) {
        WriterHistoryOdbcLog_error(context, &JIX_LOG_CREATION_FAILURE_s, "event semaphore");
        JIXEventSmartTimer_delete(p->timer);
        p->timer = nullptr;
        return WRITERHISTORY_RETCODE_ERROR;
    }
    p->threadListener = {HistoryOdbcPlugin_onStoppedEventThread, p, nullptr, nullptr};
    p->eventGenerator = JIXEventActiveGenerator_new(nullptr, p->workerFactory, p->clock, p->timer,
                                                    &p->threadListener, nullptr, nullptr, nullptr);
    if (p->eventGenerator == nullptr) {
        WriterHistoryOdbcLog_error(context, &JIX_LOG_CREATION_FAILURE_s, "event thread");
        JIXOsapiSemaphore_delete(p->eventSemaphore);
        JIXEventSmartTimer_delete(p->timer);
        p->eventSemaphore = nullptr;
        p->timer = nullptr;
        return WRITERHISTORY_RETCODE_ERROR;
    }
    p->commitListener.onEvent = HistoryOdbcPlugin_onCommitTransactionEvent;
    p->ackListener.onEvent = HistoryOdbcPlugin_onAckEvent;
    return WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryOdbcPlugin_destroy(VEXA_WriterHistory_Plugin *plugin)
{
    if (WriterHistoryOdbcPlugin_cleanup(asOdbc(plugin), nullptr, 0))
        return WRITERHISTORY_RETCODE_OK;
    WriterHistoryOdbcLog_error("WriterHistoryOdbcPlugin_destroy", &JIX_LOG_ANY_FAILURE_s,
                               "cleanup writer history");
    return WRITERHISTORY_RETCODE_ERROR;
}

int WriterHistoryOdbcPlugin_cleanup(WriterHistoryOdbcPlugin *p, void *unused, int silent)
{
    static const char *const context = "WriterHistoryOdbcPlugin_cleanup";
    (void)unused;
    if (p == nullptr) return 1;
    int ok = 1;
    REDAFastBufferPool_delete(p->historyPool);
    p->historyPool = nullptr;
    if (p->connectionList != nullptr) {
        REDASkiplistNode *node = REDASkiplist_getFirstNode(p->connectionList);
        while (node != nullptr) {
            REDASkiplistNode *next = REDASkiplistNode_getNext(node);
            auto *c = static_cast<WriterHistoryOdbcConnection *>(node->userData);
            /* Drop every reference still held: the histories are gone. */
            c->referenceCount = 1;
            if (!WriterHistoryOdbcPlugin_cleanupDatabaseConnection(p, c, silent, 0)) {
                if (!silent)
                    WriterHistoryOdbcLog_fatal(context, &JIX_LOG_ANY_FAILURE_s,
                                               "cleanup database connection");
                ok = 0;
            }
            node = next;
        }
        REDASkiplist_delete(p->connectionList);
        p->connectionList = nullptr;
    }
    /* The event thread stops before the token pool goes: a handler still
     * running would return its token to it. */
    if (p->eventGenerator != nullptr) {
        if (!JIXEventActiveGenerator_shutdown(p->eventGenerator, nullptr)) {
            WriterHistoryOdbcLog_error(context, &JIX_LOG_DESTRUCTION_FAILURE_s,
                                       "event thread (active generator shutdown error)");
            return 0;
        }
        const JIXNtpTime wait = {10, 0};
        const int status = JIXOsapiSemaphore_take(p->eventSemaphore, &wait);
        if (status != JIX_OSAPI_SEMAPHORE_STATUS_OK) {
            WriterHistoryOdbcLog_error(context, &JIX_LOG_DESTRUCTION_FAILURE_s,
                                       status == JIX_OSAPI_SEMAPHORE_STATUS_TIMEOUT
                                           ? "event thread (timeout)"
                                           : "event thread");
            return 0;
        }
        JIXEventActiveGenerator_delete(p->eventGenerator, nullptr);
        p->eventGenerator = nullptr;
    }
    REDAFastBufferPool_delete(p->connectionPool);
    REDAFastBufferPool_delete(p->eventTokenPool);
    if (p->connectionListDescriptionCreated)
        REDASkiplist_deleteDefaultAllocator(&p->connectionListDescription);
    JIXOsapiSemaphore_delete(p->mutex);
    JIXOsapiSemaphore_delete(p->eventSemaphore);
    JIXEventSmartTimer_delete(p->timer);
    JIXOsapiHeap_freeStructure(p);
    return ok;
}

/* ------------------------------------------------------------------------
 * Small slots */

int WriterHistoryOdbcPlugin_getStatistics(VEXA_WriterHistory_Plugin *plugin,
                                          VEXA_WriterHistory_Statistics *statistics, void *history)
{
    (void)plugin;
    *statistics = static_cast<WriterHistoryOdbc *>(history)->statistics;
    return WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryOdbcPlugin_setStatistics(VEXA_WriterHistory_Plugin *plugin,
                                          const VEXA_WriterHistory_Statistics *statistics,
                                          void *history)
{
    (void)plugin;
    static_cast<WriterHistoryOdbc *>(history)->statistics = *statistics;
    return WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryOdbcPlugin_getSerializationBuffer(VEXA_WriterHistory_Plugin *, REDABuffer *,
                                                   void *, uint16_t, void *)
{
    return WRITERHISTORY_RETCODE_ERROR;
}

int WriterHistoryOdbcPlugin_returnSerializationBuffer(VEXA_WriterHistory_Plugin *, REDABuffer *,
                                                      void *, uint16_t)
{
    return WRITERHISTORY_RETCODE_ERROR;
}

int WriterHistoryOdbcPlugin_getSessionSampleCount(VEXA_WriterHistory_Plugin *, int32_t *, void *,
                                                  int32_t)
{
    return WRITERHISTORY_RETCODE_UNSUPPORTED;
}

int WriterHistoryOdbcPlugin_getCryptoTokens(VEXA_WriterHistory_Plugin *plugin,
                                            VEXA_WriterHistory_CryptoTokens *tokens, void *history)
{
    (void)plugin;
    auto *h = static_cast<WriterHistoryOdbc *>(history);
    if (!WriterHistoryOdbc_checkAllowed(h)) {
        tokens->length = 0;
        tokens->value = nullptr;
        return WRITERHISTORY_RETCODE_ERROR;
    }
    tokens->length = h->cryptoTokensLength;
    tokens->value = h->cryptoTokens;
    ++h->cryptoTokenLoans;
    return WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryOdbcPlugin_returnCryptoTokens(VEXA_WriterHistory_Plugin *plugin, void *history,
                                               const VEXA_WriterHistory_CryptoTokens *tokens)
{
    (void)plugin;
    (void)tokens;
    auto *h = static_cast<WriterHistoryOdbc *>(history);
    if (!WriterHistoryOdbc_checkAllowed(h)) return WRITERHISTORY_RETCODE_ERROR;
    if (h->cryptoTokenLoans <= 1) {
        if (h->cryptoTokens != nullptr) JIXOsapiHeap_freeBufferNotAligned(h->cryptoTokens);
        h->cryptoTokens = nullptr;
        h->cryptoTokensLength = 0;
        h->cryptoTokenLoans = 0;
    } else {
        --h->cryptoTokenLoans;
    }
    return WRITERHISTORY_RETCODE_OK;
}

/* ------------------------------------------------------------------------
 * Coherent sets, sequence numbers, refused slots */

int WriterHistoryOdbcPlugin_beginCoherentChanges(VEXA_WriterHistory_Plugin *, void *history)
{
    auto *h = static_cast<WriterHistoryOdbc *>(history);
    if (!WriterHistoryOdbc_checkAllowed(h)) return WRITERHISTORY_RETCODE_ERROR;
    h->coherentSetOpen = 1;
    h->coherentSetFirstSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
    return WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryOdbcPlugin_getNextSn(VEXA_WriterHistory_Plugin *, REDASequenceNumber *sns,
                                      void *history, int32_t count, const int32_t *)
{
    auto *h = static_cast<WriterHistoryOdbc *>(history);
    if (!WriterHistoryOdbc_checkAllowed(h)) return WRITERHISTORY_RETCODE_ERROR;
    for (int32_t i = 0; i < count; ++i) sns[i] = h->nextSn;
    return WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryOdbcPlugin_addHistoricalSample(VEXA_WriterHistory_Plugin *, void **, int32_t *,
                                                REDASequenceNumber *, REDASequenceNumber *, void *,
                                                void *, const JIXNtpTime *, int32_t,
                                                const uint8_t *, const JIXNtpTime *, int32_t,
                                                void *)
{
    return WRITERHISTORY_RETCODE_UNSUPPORTED;
}

int WriterHistoryOdbcPlugin_addBatchSampleGroup(VEXA_WriterHistory_Plugin *,
                                                VEXA_WriterHistory_BatchSampleGroup *, void *,
                                                const JIXNtpTime *, const JIXNtpTime *, void *)
{
    WriterHistoryOdbcLog_error("WriterHistoryOdbcPlugin_addBatchSampleGroup",
                               &JIX_LOG_ANY_FAILURE_s, "batching is not supported");
    return WRITERHISTORY_RETCODE_UNSUPPORTED;
}

int WriterHistoryOdbcPlugin_flushBatch(VEXA_WriterHistory_Plugin *, uint32_t *, void **, int32_t *,
                                       REDASequenceNumber *, REDASequenceNumber *, void *, int32_t,
                                       const int32_t *)
{
    WriterHistoryOdbcLog_error("WriterHistoryOdbcPlugin_flushBatch", &JIX_LOG_ANY_FAILURE_s,
                               "batching is not supported");
    return WRITERHISTORY_RETCODE_UNSUPPORTED;
}

int WriterHistoryOdbcPlugin_getBatchInProgress(VEXA_WriterHistory_Plugin *, void **, void *,
                                               int32_t, const int32_t *, void *, const void *, int,
                                               void *, const JIXNtpTime *)
{
    WriterHistoryOdbcLog_error("WriterHistoryOdbcPlugin_getBatchInProgress", &JIX_LOG_ANY_FAILURE_s,
                               "batching is not supported");
    return WRITERHISTORY_RETCODE_UNSUPPORTED;
}
