/* WriterHistoryOdbcAwaiting: the operations of the database history whose group is not
 * built yet. Each logs "<operation>: not built" and fails (a boolean operation returns 0,
 * the non-reclaimable tests answer 1 so nothing is reclaimed on their word, every other
 * operation returns WRITERHISTORY_RETCODE_ERROR). A group's source file takes its
 * operations out of this file as it defines them. */
#include "writer_history/WriterHistoryOdbcOperations.h"

#include "writer_history/WriterHistoryOdbcError.h"

namespace {

int notBuilt(const char *operation, int result)
{
    WriterHistoryOdbcLog_error(operation, &JIX_LOG_ANY_FAILURE_s, "not built");
    return result;
}

}  // namespace











int WriterHistoryOdbcPlugin_findInstance(VEXA_WriterHistory_Plugin *, void **, void *,
                                         const MIGRtpsKeyHash *, int)
{
    return notBuilt("WriterHistoryOdbcPlugin_findInstance", WRITERHISTORY_RETCODE_ERROR);
}

int WriterHistoryOdbcPlugin_returnInstanceLoan(VEXA_WriterHistory_Plugin *, int *, void *, void *)
{
    return notBuilt("WriterHistoryOdbcPlugin_returnInstanceLoan", WRITERHISTORY_RETCODE_ERROR);
}

int WriterHistoryOdbcPlugin_beginInstanceIteration(VEXA_WriterHistory_Plugin *, void *,
                                                   const MIGRtpsKeyHash *)
{
    return notBuilt("WriterHistoryOdbcPlugin_beginInstanceIteration", WRITERHISTORY_RETCODE_ERROR);
}

int WriterHistoryOdbcPlugin_nextInstance(VEXA_WriterHistory_Plugin *, void **, void *)
{
    return notBuilt("WriterHistoryOdbcPlugin_nextInstance", WRITERHISTORY_RETCODE_ERROR);
}

int WriterHistoryOdbcPlugin_endInstanceIteration(VEXA_WriterHistory_Plugin *, void *)
{
    return notBuilt("WriterHistoryOdbcPlugin_endInstanceIteration", WRITERHISTORY_RETCODE_ERROR);
}

int WriterHistoryOdbcPlugin_purgeInstance(VEXA_WriterHistory_Plugin *, void *,
                                          const MIGRtpsKeyHash *)
{
    return notBuilt("WriterHistoryOdbcPlugin_purgeInstance", WRITERHISTORY_RETCODE_ERROR);
}

int WriterHistoryOdbcPlugin_setAutopurgeInstanceOnUnregisterDelay(VEXA_WriterHistory_Plugin *,
                                                                  void *, const JIXNtpTime *)
{
    return notBuilt("WriterHistoryOdbcPlugin_setAutopurgeInstanceOnUnregisterDelay",
                    WRITERHISTORY_RETCODE_ERROR);
}

int WriterHistoryOdbcPlugin_setAutopurgeInstanceOnDisposeDelay(VEXA_WriterHistory_Plugin *, void *,
                                                               const JIXNtpTime *)
{
    return notBuilt("WriterHistoryOdbcPlugin_setAutopurgeInstanceOnDisposeDelay",
                    WRITERHISTORY_RETCODE_ERROR);
}

int WriterHistoryOdbcPlugin_purgeReclaimableDisposedInstances(WriterHistoryOdbc *, int32_t *)
{
    return notBuilt("WriterHistoryOdbcPlugin_purgeReclaimableDisposedInstances", 0);
}

int WriterHistoryOdbcPlugin_deleteUnusedInstances(int *, WriterHistoryOdbc *, int)
{
    return notBuilt("WriterHistoryOdbcPlugin_deleteUnusedInstances", 0);
}

int WriterHistoryOdbcPlugin_pruneLifespanWithInMemoryState(int *, int *, WriterHistoryOdbc *)
{
    return notBuilt("WriterHistoryOdbcPlugin_pruneLifespanWithInMemoryState", 0);
}

int WriterHistoryOdbcPlugin_createResources(WriterHistoryOdbc *, int, int, int, int)
{
    return notBuilt("WriterHistoryOdbcPlugin_createResources", WRITERHISTORY_RETCODE_ERROR);
}

int WriterHistoryOdbcPlugin_assertRemoteReader(VEXA_WriterHistory_Plugin *, int *, void *, void *,
                                               const MIGRtpsGuid *, const char *, int, int32_t, int)
{
    return notBuilt("WriterHistoryOdbcPlugin_assertRemoteReader", WRITERHISTORY_RETCODE_ERROR);
}

int WriterHistoryOdbcPlugin_removeRemoteReader(VEXA_WriterHistory_Plugin *, int *, void *, void *,
                                               const MIGRtpsGuid *, int, int32_t)
{
    return notBuilt("WriterHistoryOdbcPlugin_removeRemoteReader", WRITERHISTORY_RETCODE_ERROR);
}

int WriterHistoryOdbcPlugin_assertAppAck(VEXA_WriterHistory_Plugin *, int *, void *, const void *,
                                         void *, const MIGRtpsGuid *, int32_t, const JIXNtpTime *,
                                         void *)
{
    return notBuilt("WriterHistoryOdbcPlugin_assertAppAck", WRITERHISTORY_RETCODE_ERROR);
}

int WriterHistoryOdbcPlugin_setDurableSubscriptions(VEXA_WriterHistory_Plugin *, int *, void *,
                                                    const void *, int32_t)
{
    return notBuilt("WriterHistoryOdbcPlugin_setDurableSubscriptions", WRITERHISTORY_RETCODE_ERROR);
}

int WriterHistoryOdbcPlugin_getDurableSubscriptionInfo(VEXA_WriterHistory_Plugin *, void **, void *,
                                                       const char *)
{
    return notBuilt("WriterHistoryOdbcPlugin_getDurableSubscriptionInfo",
                    WRITERHISTORY_RETCODE_ERROR);
}

int WriterHistoryOdbcPlugin_setDurableSubscriptionInfo(VEXA_WriterHistory_Plugin *, void *,
                                                       const void *)
{
    return notBuilt("WriterHistoryOdbcPlugin_setDurableSubscriptionInfo",
                    WRITERHISTORY_RETCODE_ERROR);
}

int WriterHistoryOdbcPlugin_isSampleAppAck(VEXA_WriterHistory_Plugin *, int *, void *, const void *)
{
    return notBuilt("WriterHistoryOdbcPlugin_isSampleAppAck", WRITERHISTORY_RETCODE_ERROR);
}

int WriterHistoryOdbcPlugin_changeDurAckState(WriterHistoryOdbc *, int *, int, int)
{
    return notBuilt("WriterHistoryOdbcPlugin_changeDurAckState", WRITERHISTORY_RETCODE_ERROR);
}

int WriterHistoryOdbcPlugin_changeAppAckState(WriterHistoryOdbc *, int *, int)
{
    return notBuilt("WriterHistoryOdbcPlugin_changeAppAckState", WRITERHISTORY_RETCODE_ERROR);
}

int HistoryOdbcPlugin_onAckEvent(const JIXEventGeneratorListener *, JIXNtpTime *, JIXNtpTime *,
                                 const JIXNtpTime *, const JIXNtpTime *, const JIXNtpTime *,
                                 const void *, REDAWorker *)
{
    return notBuilt("HistoryOdbcPlugin_onAckEvent", 0);
}
