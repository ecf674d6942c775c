/* WriterHistoryOdbcOperations: the operations of the database history that fill the
 * plug-in's slots, and the internal operations the operation files share. Each group below
 * is defined in its own source file (WriterHistoryOdbcAdd.cpp, ...InstanceLookup.cpp,
 * ...Lookup.cpp, ...Ack.cpp, ...Expiry.cpp, ...Room.cpp, ...AppAck.cpp).
 *
 * Layer: writer_history. Threads: every operation runs inside the writer's exclusive area
 * (the history record is not locked otherwise); slots take the plug-in record first, then
 * their out-parameters, then the history, then their inputs, as the plug-in record
 * declares them. */
#ifndef WRITER_HISTORY_WRITERHISTORYODBCOPERATIONS_H
#define WRITER_HISTORY_WRITERHISTORYODBCOPERATIONS_H

#include "writer_history/WriterHistoryOdbc.h"

#include <cstdint>

/* ------------------------------------------------------------------------
 * Adding samples and instances
 *
 * Slots: a sample or instance is stored within the depth and resource limits; the batch and
 * historical slots are refused (the database history does not batch). */

/* slot 3 */
int WriterHistoryOdbcPlugin_addSample(
    VEXA_WriterHistory_Plugin *plugin, uint32_t *sessionSampleCount, void **sessionSamples,
    int32_t *sessionIdsOut, REDASequenceNumber *firstAvailableSns,
    REDASequenceNumber *firstAvailableVirtualSns, void *history, int32_t kind,
    const MIGRtpsKeyHash *instanceKeyHash, const JIXNtpTime *sourceTimestamp, int32_t sampleFlags,
    const void *sampleData, const REDABuffer *inlineQos, const void *filterStatus,
    const uint8_t *writerIdentity, const void *originalWriterIdentity,
    const void *relatedSampleIdentity, const JIXNtpTime *now, int32_t sampleValue,
    int32_t createInstance, int32_t sampleParameter, void *writeParameters);
/* slot 4 */
int WriterHistoryOdbcPlugin_addBatchSampleGroup(VEXA_WriterHistory_Plugin *plugin,
                                                VEXA_WriterHistory_BatchSampleGroup *group,
                                                void *history, const JIXNtpTime *time,
                                                const JIXNtpTime *now, void *unused);
/* slot 5 */
int WriterHistoryOdbcPlugin_addHistoricalSample(
    VEXA_WriterHistory_Plugin *plugin, void **sessionSample, int32_t *sessionId,
    REDASequenceNumber *firstAvailableSn, REDASequenceNumber *firstAvailableVirtualSn,
    void *history, void *storedSample, const JIXNtpTime *sourceTimestamp, int32_t sampleFlags,
    const uint8_t *writerIdentity, const JIXNtpTime *now, int32_t sampleParameter,
    void *writeParameters);
/* slot 18 */
int WriterHistoryOdbcPlugin_beginCoherentChanges(VEXA_WriterHistory_Plugin *plugin, void *history);
/* slot 22 */
int WriterHistoryOdbcPlugin_registerInstance(VEXA_WriterHistory_Plugin *plugin, void *history,
                                             const MIGRtpsKeyHash *key,
                                             const void *registrationData,
                                             const JIXNtpTime *timestampToCheck,
                                             const JIXNtpTime *registrationTime);
/* slot 23 */
int WriterHistoryOdbcPlugin_unregisterInstance(VEXA_WriterHistory_Plugin *plugin, void *history,
                                               const MIGRtpsKeyHash *key,
                                               const JIXNtpTime *timestampToCheck,
                                               const JIXNtpTime *unregisterTime);
/* slot 33 */
int WriterHistoryOdbcPlugin_flushBatch(VEXA_WriterHistory_Plugin *plugin,
                                       uint32_t *sessionSampleCount, void **sessionSamples,
                                       int32_t *sessionIdsOut,
                                       REDASequenceNumber *firstAvailableSns,
                                       REDASequenceNumber *firstAvailableVirtualSns, void *history,
                                       int32_t count, const int32_t *sessionIds);
/* slot 38 */
int WriterHistoryOdbcPlugin_getBatchInProgress(VEXA_WriterHistory_Plugin *plugin,
                                               void **sessionSamples, void *history, int32_t count,
                                               const int32_t *sessionIds, void *initArgument,
                                               const void *reliabilitySettings, int coherent,
                                               void *positionArgument, const JIXNtpTime *now);
/* slot 39 */
int WriterHistoryOdbcPlugin_getNextSn(VEXA_WriterHistory_Plugin *plugin, REDASequenceNumber *sns,
                                      void *history, int32_t count, const int32_t *sessionIds);

/* Creates the instance of key (also for registerInstance, unregisterInstance and the add
 * path's createInstance), making room first when the instance limit is reached.
 * Returns: a plug-in result code; OK with *instance. */
int WriterHistoryOdbcPlugin_addInstance(WriterHistoryOdbcInstance **instance,
                                        WriterHistoryOdbc *history, const MIGRtpsKeyHash *key,
                                        const void *initParameter);

/* ------------------------------------------------------------------------
 * Instance lookup, iteration and purge
 *
 * Slots: find, lend, iterate and purge instances. */

/* slot 24 */
int WriterHistoryOdbcPlugin_findInstance(VEXA_WriterHistory_Plugin *plugin, void **instance,
                                         void *history, const MIGRtpsKeyHash *key, int noLoan);
/* slot 25 */
int WriterHistoryOdbcPlugin_returnInstanceLoan(VEXA_WriterHistory_Plugin *plugin, int *purged,
                                               void *history, void *instance);
/* slot 30 */
int WriterHistoryOdbcPlugin_beginInstanceIteration(VEXA_WriterHistory_Plugin *plugin, void *history,
                                                   const MIGRtpsKeyHash *startKey);
/* slot 31 */
int WriterHistoryOdbcPlugin_nextInstance(VEXA_WriterHistory_Plugin *plugin, void **instance,
                                         void *history);
/* slot 32 */
int WriterHistoryOdbcPlugin_endInstanceIteration(VEXA_WriterHistory_Plugin *plugin, void *history);
/* slot 44 */
int WriterHistoryOdbcPlugin_purgeInstance(VEXA_WriterHistory_Plugin *plugin, void *history,
                                          const MIGRtpsKeyHash *key);
/* slot 52 */
int WriterHistoryOdbcPlugin_setAutopurgeInstanceOnUnregisterDelay(VEXA_WriterHistory_Plugin *plugin,
                                                                  void *history,
                                                                  const JIXNtpTime *delay);
/* slot 53 */
int WriterHistoryOdbcPlugin_setAutopurgeInstanceOnDisposeDelay(VEXA_WriterHistory_Plugin *plugin,
                                                               void *history,
                                                               const JIXNtpTime *delay);

/* Purges the disposed instances whose samples are all reclaimable; *keptCount (may be
 * NULL) receives the number of disposed instances kept for non-reclaimable samples.
 * Returns: 1, or 0 on failure. */
int WriterHistoryOdbcPlugin_purgeReclaimableDisposedInstances(WriterHistoryOdbc *history,
                                                              int32_t *keptCount);

/* Deletes instances without samples (replace: the room-making mode).
 * Returns: 1 with *deleted, or 0 on failure. */
int WriterHistoryOdbcPlugin_deleteUnusedInstances(int *deleted, WriterHistoryOdbc *history,
                                                  int replace);

/* ------------------------------------------------------------------------
 * Sample lookup, iteration and loans
 *
 * Slots: find and lend samples, iterate them, the first and last available numbers and the
 * writer information. */

/* slot 6 */
int WriterHistoryOdbcPlugin_returnSampleLoan(VEXA_WriterHistory_Plugin *plugin, int *changed,
                                             void *history, void *sample, const JIXNtpTime *now);
/* slot 7 */
int WriterHistoryOdbcPlugin_findSample(VEXA_WriterHistory_Plugin *plugin, void **sample,
                                       REDASequenceNumber *firstSn, REDASequenceNumber *followingSn,
                                       REDASequenceNumber *firstVirtualSn,
                                       REDASequenceNumber *followingVirtualSn, void *history,
                                       int32_t sessionId, const REDASequenceNumber *sn,
                                       const MIGRtpsGuid *remoteReader, const JIXNtpTime *now);
/* slot 8 */
int WriterHistoryOdbcPlugin_getFirstAvailableSn(VEXA_WriterHistory_Plugin *plugin,
                                                REDASequenceNumber *sns,
                                                REDASequenceNumber *virtualSns, void *history,
                                                int32_t count, const int32_t *sessionIds);
/* slot 9 */
int WriterHistoryOdbcPlugin_getLastAvailableSn(VEXA_WriterHistory_Plugin *plugin,
                                               REDASequenceNumber *sns, void *history,
                                               int32_t count, const int32_t *sessionIds);
/* slot 19 */
int WriterHistoryOdbcPlugin_beginSampleIteration(VEXA_WriterHistory_Plugin *plugin, void *history,
                                                 int32_t sessionId, const REDASequenceNumber *start,
                                                 int flag);
/* slot 20 */
int WriterHistoryOdbcPlugin_nextSample(VEXA_WriterHistory_Plugin *plugin, void **sample,
                                       void *history, int32_t sessionId);
/* slot 21 */
int WriterHistoryOdbcPlugin_endSampleIteration(VEXA_WriterHistory_Plugin *plugin, void *history,
                                               int32_t sessionId);
/* slot 40 */
int WriterHistoryOdbcPlugin_getLastAvailableVirtualSn(VEXA_WriterHistory_Plugin *plugin,
                                                      REDASequenceNumber *sn, void *history,
                                                      const MIGRtpsGuid *virtualWriter);
/* slot 51 */
int WriterHistoryOdbcPlugin_getWriterInfo(VEXA_WriterHistory_Plugin *plugin, void **list,
                                          void *history, int32_t sessionId);

/* The bodies of nextSample, endSampleIteration and returnSampleLoan, called directly by
 * the other operations. Returns: a plug-in result code. */
int WriterHistoryOdbcPlugin_nextSampleI(WriterHistoryOdbc *history,
                                        WriterHistoryOdbcSample **sample);

int WriterHistoryOdbcPlugin_endSampleIterationI(WriterHistoryOdbc *history);

int WriterHistoryOdbcPlugin_returnSampleLoanI(WriterHistoryOdbc *history, int *removed,
                                              WriterHistoryOdbcSample *sample,
                                              const JIXNtpTime *now);

/* As beginSampleIteration over the samples of one original (virtual) writer, from
 * startVirtualSn (NULL: from the first). Returns: a plug-in result code. */
int WriterHistoryOdbcPlugin_beginVirtualSampleIteration(WriterHistoryOdbc *history,
                                                        const MIGRtpsGuid *virtualWriter,
                                                        const REDASequenceNumber *startVirtualSn,
                                                        int close);

/* Returns: 1 with *sn, or 0 (logged; the failed flag is not set). */
int WriterHistoryOdbcPlugin_computeFirstAvailableSn(REDASequenceNumber *sn,
                                                    WriterHistoryOdbc *history);

/* Called whenever the sample at the first available SN leaves. Returns: 1, or 0. */
int WriterHistoryOdbc_advanceFirstAvailableSn(WriterHistoryOdbc *history);

/* Drops the sample-information entries below the first available SN. Returns: 1, or 0. */
int WriterHistoryOdbc_removeInvalidSampleInfo(WriterHistoryOdbc *history);

/* ------------------------------------------------------------------------
 * Acknowledgment and reclamation
 *
 * Slots: protocol acknowledgment moves sample states and deletes or keeps rows; the
 * non-reclaimable counts. */

/* slot 10 */
int WriterHistoryOdbcPlugin_getFirstNonReclaimableSn(VEXA_WriterHistory_Plugin *plugin,
                                                     REDASequenceNumber *sns, JIXNtpTime *deadlines,
                                                     void *history, int32_t count,
                                                     const int32_t *sessionIds);
/* slot 12 */
int WriterHistoryOdbcPlugin_changeFirstNonReclaimableSn(
    VEXA_WriterHistory_Plugin *plugin, int *changed, REDASequenceNumber *firstUnackedVirtualSn,
    void *history, int32_t sessionId, const MIGRtpsGuid *remoteReader, int readerOnly,
    const REDASequenceNumber *firstUnackedSn, const JIXNtpTime *now);
/* slot 13 */
int WriterHistoryOdbcPlugin_makeSampleReclaimable(VEXA_WriterHistory_Plugin *plugin, int *changed,
                                                  void *history, void *sample, int32_t sessionId,
                                                  const REDASequenceNumber *sn,
                                                  const JIXNtpTime *now);
/* slot 14 */
int WriterHistoryOdbcPlugin_getNonReclaimableSamplesCount(VEXA_WriterHistory_Plugin *plugin,
                                                          int32_t *counts, void *history,
                                                          int32_t count, const int32_t *sessionIds);
/* slot 15 */
int WriterHistoryOdbcPlugin_getAppAckNonReclaimableSamplesCount(VEXA_WriterHistory_Plugin *plugin,
                                                                int32_t *counts, void *history,
                                                                int32_t count,
                                                                const int32_t *sessionIds);

/* The cached record of sn, or NULL (WriterHistoryOdbcCore.cpp). */
WriterHistoryOdbcSample *WriterHistoryOdbc_cachedSample(WriterHistoryOdbc *history,
                                                        const REDASequenceNumber &sn);
/* Whether a cached record's columns keep it: a state up to "not elapsed", else (unless
 * stateOnly) a durable acknowledgment, or an application one where enabled, still pending. */
bool WriterHistoryOdbc_nonReclaimableColumns(const WriterHistoryOdbc *history, uint8_t state,
                                             uint8_t appack, uint8_t durack, int stateOnly);
/* Returns: 1 when the sample is non-reclaimable (stateOnly: judge by its state alone). */
int WriterHistoryOdbcPlugin_isNonReclaimableSample(WriterHistoryOdbc *history,
                                                   const WriterHistoryOdbcSample *sample,
                                                   int stateOnly);

/* The same for the sample of sn, cached or not. Returns: 1 when non-reclaimable. */
int WriterHistoryOdbcPlugin_isNonReclaimableSampleSn(WriterHistoryOdbc *history,
                                                     const REDASequenceNumber *sn);

/* The body of changeFirstNonReclaimableSn. Returns: a plug-in result code. */
int WriterHistoryOdbcPlugin_changeFirstNonReclaimableSnI(WriterHistoryOdbc *history, int *changed,
                                                         const REDASequenceNumber *sn,
                                                         int32_t sessionIndex,
                                                         const JIXNtpTime *now);

/* The in-memory sample-information walk (WriterHistoryOdbcCore.cpp): the entry it starts at
 * (its position, else the first entry after the last SN it passed), and the entry after e. */
WriterHistoryOdbcSampleInfo *WriterHistoryOdbc_sampleInfoWalkStart(WriterHistoryOdbc *history);
WriterHistoryOdbcSampleInfo *WriterHistoryOdbc_nextSampleInfo(WriterHistoryOdbcSampleInfo *e);

/* Reads the row of sn into the staging sample (findSampleStmt).
 * Returns: 1 with *found, or 0 (logged in context). */
int WriterHistoryOdbc_readSampleRow(WriterHistoryOdbc *history, const REDASequenceNumber &sn,
                                    int *found, const char *context);

/* The writer timestamp of the sample of sn: its record's, else its row's; infinite when
 * neither is there. Returns: 1, or 0 on a failed read. */
int WriterHistoryOdbc_writerTimestampOf(WriterHistoryOdbc *history, const REDASequenceNumber &sn,
                                        JIXNtpTime *out, const char *context);

/* Moves each in-memory threshold that stands at sn past it. */
void WriterHistoryOdbc_raiseThresholdsAt(WriterHistoryOdbc *history, const REDASequenceNumber &sn);

/* The in-memory-state form of the threshold update (WriterHistoryOdbcCore.cpp: expiry calls
 * it too). Returns: a plug-in result code. */
int WriterHistoryOdbcPlugin_adjustFirstNonReclaimableSnWithInMemoryState(
    WriterHistoryOdbc *history, int *changed, REDASequenceNumber *keepDurationSn,
    JIXNtpTime *keepDurationDeadline, const REDASequenceNumber *newProtocolThreshold,
    int32_t sessionIndex, const JIXNtpTime *now);

/* Sets the history's sample count and its statistics' (WriterHistoryOdbcCore.cpp, as the
 * three below). */
void WriterHistoryOdbc_setSampleCount(WriterHistoryOdbc *history, int32_t count);

/* Lowers an instance's sample count by one (a sample left the history); an instance left
 * with none joins its empty list. i may be NULL. */
void WriterHistoryOdbc_lowerInstanceSamples(WriterHistoryOdbc *history,
                                            WriterHistoryOdbcInstance *i);

/* Deletes the row of sn and keeps the instance row and the WH row up to date, committing
 * when the connection commits immediately. Counters are the caller's.
 * Returns: 1, or 0 after a rollback (logged). */
int WriterHistoryOdbc_deleteSampleRow(WriterHistoryOdbc *history, const REDASequenceNumber &sn,
                                      WriterHistoryOdbcInstance *i, const char *context,
                                      const char *action);

/* Removes the sample (row and cache) when nothing keeps it any more.
 * Returns: 1 with *removed and *instanceRemoved, or 0 on failure. */
int WriterHistoryOdbcPlugin_checkRemoveSample(int *removed, int *instanceRemoved,
                                              WriterHistoryOdbc *history,
                                              WriterHistoryOdbcSample *sample, int advance,
                                              int instanceFlag);

/* Removes the instance when nothing keeps it any more (replace: for a replacement).
 * Returns: 1 with *removed (may be NULL), or 0 on failure. */
int WriterHistoryOdbcPlugin_checkRemoveInstance(int *removed, WriterHistoryOdbc *history,
                                                WriterHistoryOdbcInstance *instance, int replace);

/* Deletes the row of sn chosen by the add path (instance and sampleInfo may be NULL).
 * Returns: 1, or 0 on failure. */
int WriterHistoryOdbcPlugin_deleteDatabaseSample(WriterHistoryOdbc *history,
                                                 const REDASequenceNumber *sn,
                                                 WriterHistoryOdbcInstance *instance,
                                                 WriterHistoryOdbcSampleInfo *sampleInfo);

/* The oldest sample in state 1 or 3 written after time, or the next SN.
 * Returns: a plug-in result code. */
int WriterHistoryOdbcPlugin_assertAckDelayElapsed(REDASequenceNumber *sn,
                                                  WriterHistoryOdbc *history, void *unused1,
                                                  void *unused2, const JIXNtpTime *time);

/* ------------------------------------------------------------------------
 * Keep duration, lifespan and deadlines; making room
 *
 * Slots: samples expire by lifespan, keep durations elapse in the tables, instance
 * deadlines are checked; a full history makes room. */

/* slot 11 */
int WriterHistoryOdbcPlugin_checkSampleKeepDuration(VEXA_WriterHistory_Plugin *plugin, int *changed,
                                                    REDASequenceNumber *sns, JIXNtpTime *deadlines,
                                                    void *history, int32_t count,
                                                    const int32_t *sessionIds,
                                                    const JIXNtpTime *now);
/* slot 16 */
int WriterHistoryOdbcPlugin_setLifespan(VEXA_WriterHistory_Plugin *plugin, void *history,
                                        const JIXNtpTime *lifespan, const JIXNtpTime *now);
/* slot 17 */
int WriterHistoryOdbcPlugin_pruneLifespanExpiredSamples(VEXA_WriterHistory_Plugin *plugin,
                                                        int *changed, void *history,
                                                        const JIXNtpTime *now, int onlyOne);
/* slot 26 */
int WriterHistoryOdbcPlugin_setDeadline(VEXA_WriterHistory_Plugin *plugin, void *history,
                                        const JIXNtpTime *period, const JIXNtpTime *now);
/* slot 27 */
int WriterHistoryOdbcPlugin_setSampleKeepDuration(VEXA_WriterHistory_Plugin *plugin, void *history,
                                                  const JIXNtpTime *minimum,
                                                  const JIXNtpTime *maximum);
/* slot 28 */
int WriterHistoryOdbcPlugin_scaleSampleKeepDuration(VEXA_WriterHistory_Plugin *plugin,
                                                    void *history, int32_t sessionId,
                                                    const JIXNtpTime *keepDuration);
/* slot 29 */
int WriterHistoryOdbcPlugin_checkDeadline(VEXA_WriterHistory_Plugin *plugin, int32_t *missedCount,
                                          MIGRtpsKeyHash *lastMissedKey, JIXNtpTime *nextDeadline,
                                          void *history, const JIXNtpTime *now);
/* slot 41 */
int WriterHistoryOdbcPlugin_setSampleKeepDurationMode(VEXA_WriterHistory_Plugin *plugin,
                                                      void *history, int32_t count,
                                                      const int32_t *sessionIds,
                                                      int positiveAckExpected, int mode);

/* Prune the samples past their lifespan at the time stored in the history.
 * Returns: 1 with *changed and *instanceRemoved, or 0 on failure. */
int WriterHistoryOdbcPlugin_pruneLifespan(int *changed, int *instanceRemoved,
                                          WriterHistoryOdbc *history);

int WriterHistoryOdbcPlugin_pruneLifespanWithInMemoryState(int *changed, int *instanceRemoved,
                                                           WriterHistoryOdbc *history);

/* Keep-duration updates (sn and deadline may be NULL). Returns: a plug-in result code. */
int WriterHistoryOdbcPlugin_updateSampleKeepDuration(WriterHistoryOdbc *history, int *changed,
                                                     REDASequenceNumber *sn, JIXNtpTime *deadline,
                                                     int32_t count, const int32_t *sessionIds,
                                                     const JIXNtpTime *now);

int WriterHistoryOdbcPlugin_updateSampleKeepDurationWithInMemoryState(
    WriterHistoryOdbc *history, int *changed, REDASequenceNumber *sn, JIXNtpTime *deadline,
    int32_t count, const int32_t *sessionIds, const JIXNtpTime *now);

/* Picks one of the two by the in-memory-state flag and drops the outputs.
 * Returns: a plug-in result code. */
int WriterHistoryOdbcPlugin_updateSampleKeepDurationHelper(WriterHistoryOdbc *history,
                                                           int32_t count, const int32_t *sessionIds,
                                                           const JIXNtpTime *now);

/* *out: the next deadline moved from the old period to the new one. Returns: 1. */
int WriterHistoryOdbcPlugin_recomputeNextDeadline(JIXNtpTime *out, const JIXNtpTime *nextDeadline,
                                                  const JIXNtpTime *oldPeriod,
                                                  const JIXNtpTime *newPeriod);

/* Makes room for an instance and/or a sample.
 * Returns: OK, FULL, OUT_OF_RESOURCES or ERROR. */
int WriterHistoryOdbcPlugin_createResources(WriterHistoryOdbc *history, int instanceNeeded,
                                            int sampleNeeded, int replaceInstance,
                                            int replaceUnused);

/* ------------------------------------------------------------------------
 * Application and durable acknowledgment
 *
 * Slots: remote readers, application acknowledgments and durable subscriptions mark rows,
 * at once or once per acknowledgment period. */

/* slot 45 */
int WriterHistoryOdbcPlugin_assertRemoteReader(VEXA_WriterHistory_Plugin *plugin, int *changed,
                                               void *history, void *unused,
                                               const MIGRtpsGuid *reader,
                                               const char *durableSubscriptionName, int appAck,
                                               int32_t sessionId, int assert);
/* slot 46 */
int WriterHistoryOdbcPlugin_removeRemoteReader(VEXA_WriterHistory_Plugin *plugin, int *changed,
                                               void *history, void *unused,
                                               const MIGRtpsGuid *reader, int appAck,
                                               int32_t sessionId);
/* slot 47 */
int WriterHistoryOdbcPlugin_assertAppAck(VEXA_WriterHistory_Plugin *plugin, int *changed,
                                         void *history, const void *appAckPerVirtualWriter,
                                         void *unused, const MIGRtpsGuid *reader, int32_t sessionId,
                                         const JIXNtpTime *now, void *responseContext);
/* slot 48 */
int WriterHistoryOdbcPlugin_setDurableSubscriptions(VEXA_WriterHistory_Plugin *plugin, int *changed,
                                                    void *history, const void *subscriptions,
                                                    int32_t count);
/* slot 49 */
int WriterHistoryOdbcPlugin_getDurableSubscriptionInfo(VEXA_WriterHistory_Plugin *plugin,
                                                       void **info, void *history,
                                                       const char *name);
/* slot 50 */
int WriterHistoryOdbcPlugin_setDurableSubscriptionInfo(VEXA_WriterHistory_Plugin *plugin,
                                                       void *history, const void *info);
/* slot 54 */
int WriterHistoryOdbcPlugin_isSampleAppAck(VEXA_WriterHistory_Plugin *plugin, int *acknowledged,
                                           void *history, const void *virtualWriterGuidAndSn);

/* The durable pass (walk: over the cached samples; force: even without changes).
 * Returns: a plug-in result code; neither pass sets the failed flag. */
int WriterHistoryOdbcPlugin_changeDurAckState(WriterHistoryOdbc *history, int *changed, int walk,
                                              int force);

/* The application pass (commit: commit the regular connection after it). */
int WriterHistoryOdbcPlugin_changeAppAckState(WriterHistoryOdbc *history, int *changed, int commit);

/* The acknowledgment event: storage {history, token, plug-in, exclusive area}. */
int HistoryOdbcPlugin_onAckEvent(const JIXEventGeneratorListener *listener, JIXNtpTime *newTime,
                                 JIXNtpTime *newSnooze, const JIXNtpTime *now,
                                 const JIXNtpTime *time, const JIXNtpTime *snooze,
                                 const void *storage, REDAWorker *worker);

#endif
