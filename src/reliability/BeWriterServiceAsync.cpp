/* Asynchronous publishing of best-effort writers: the agent function that
 * a dispatcher thread runs for a group within its token bucket's budget,
 * the job group's notify function that reports completed samples to the
 * publication layer, and the event that reports completions the notify
 * could not report at once.
 *
 * Design notes.
 * 1. A job's scheduled storage is {int32 fragmented, int32 carried bytes,
 *    int32 next fragment (a DATA_FRAG numbers its fragments in 32 bits)};
 *    the defined job's storage begins with the SN.
 * 2. A fragmented job goes out in whole fragments per call; what a call's
 *    budget leaves below one fragment is carried in the job's storage to
 *    its next call, as the job's remaining size is lowered by the whole
 *    budget: the fragments sent never run ahead of the octets granted, and
 *    the call that covers the rest sends no more than its budget and the
 *    carried octets (a budget below one fragment sends it once enough is
 *    carried). An unfragmented job goes only in a call whose budget covers
 *    what remains of it.
 * 3. The notify function runs with the group mutex held, on the thread
 *    that ends the job: the writer's thread inside write (finalizeJob),
 *    the destroying thread (job-group removal) or a dispatcher thread.
 *    It uses the third writer cursor of the worker, never the first that
 *    write and destroyWriter hold, and reports nothing when the writer's
 *    area is held by its own worker (write reports through unsentSnOut).
 * 4. Loans are given back whatever ends a call, failures included, with
 *    the forms made for them when their writer serializes on demand. A
 *    request the history refuses while the call holds loans (it may have
 *    no room to lend one more beside them) sends the message, gives them
 *    back and is made once more; only a refusal with none held ends the
 *    call, logged unless the history says it keeps the sample and only
 *    cannot lend it now.
 * 5. A completion reports only what lies below the group's oldest pending
 *    job (the ending job itself aside): the samples of queued jobs stay in
 *    the history until they are sent. */
#include "reliability/BeWriterServiceImpl.h"

#include "reliability/FilterStatus.h"

#include "event/JobDispatcher.h"
#include "platform/Invariant.h"

#include "datastruct/Skiplist.h"

#include <cstdio>
#include <cstring>

using namespace jix_bew;

namespace {

const char *const AGENT = "COMMENDBeWriterService_agentFunction";
const char *const NOTIFY = "COMMENDBeWriterService_asynchPubComplete";
const char *const EVENT = "COMMENDBeWriterService_onAsynchPubCompleteEvent";
const MIGRtpsGuid UNKNOWN_READER = {0, 0, 0, 0};

/* Most samples held on loan before the message goes and they are returned. */
constexpr int LOANS_MAX = 63;

struct JobStorage {
    int32_t fragmented;
    int32_t carriedBytes;
    int32_t nextFragment;
};

JobStorage readStorage(const JIXEventJobDispatcherScheduledJob *job)
{
    JobStorage s;
    std::memcpy(&s.fragmented, job->storage, 4);
    std::memcpy(&s.carriedBytes, job->storage + 4, 4);
    std::memcpy(&s.nextFragment, job->storage + 8, 4);
    return s;
}

void writeProgress(JIXEventJobDispatcherScheduledJob *job, const JobStorage &s)
{
    std::memcpy(job->storage + 4, &s.carriedBytes, 4);
    std::memcpy(job->storage + 8, &s.nextFragment, 4);
}

/* Makes the form at index of a sample its writer serializes on demand
 * (a data or key sample without a buffer there) through the listener's
 * onSerializeSample. Returns: false (warning) when that fails. */
bool serializeOnDemand(const COMMENDWriterSampleListener *listener, const COMMENDLocalWriterRO *ro,
                       MIGGeneratorSample *sample, int index, REDAWorker *worker)
{
    if (index < 0 || index >= ro->encapsulationCount) return true;
    if ((sample->flags & 0x0C) == 0 || sample->serializedData == nullptr) return true;
    if (sample->serializedData[index].pointer != nullptr) return true;
    if (listener->onSerializeSample == nullptr ||
        !listener->onSerializeSample(listener, &ro->writerHandle, sample,
                                     ro->encapsulations[index].encapsulationId, worker)) {
        BEW_WARN(AGENT, &JIX_LOG_ANY_FAILURE_s, "serialize sample");
        return false;
    }
    return true;
}

/* Gives back, through onReturnSerializationBuffer, the buffers of the
 * encapsulations the writer serializes on demand, and clears them (also
 * when the listener fails, which is logged); the others belong to the
 * history. */
/* The loans one agent call holds, each with the forms made for it. */
struct Loans {
    MIGGeneratorSample *samples[LOANS_MAX + 1];
    int count = 0;
    const COMMENDWriterSampleListener *listener[LOANS_MAX + 1];
    const COMMENDLocalWriterRO *writer[LOANS_MAX + 1];

    void returnOne(int i, REDAWorker *worker)
    {
        if (listener[i] == nullptr) return;
        if ((samples[i]->flags & 0x0C) != 0) {
            returnOnDemandForms(listener[i], writer[i], samples[i], AGENT, worker);
        }
        if (listener[i]->onDataLoanFinish != nullptr) {
            listener[i]->onDataLoanFinish(listener[i], samples[i], &writer[i]->writerHandle,
                                          worker);
        }
    }
    void returnAll(REDAWorker *worker)
    {
        for (int i = 0; i < count; ++i) returnOne(i, worker);
        count = 0;
    }
    /* The newest loan, which nothing refers to yet. */
    void returnLast(REDAWorker *worker)
    {
        if (count == 0) return;
        --count;
        returnOne(count, worker);
    }
};

void traceSend(uint32_t oid, const REDASequenceNumber &sn, int first, int last)
{
    if (!COMMENDLog_isOn(JIX_LOG_BIT_PERIODIC, SUBMODULE)) return;
    char line[160];
    if (first > 0) {
        std::snprintf(line, sizeof line,
                      "%s: writer oid 0x%x sends sn (%#010X,%08X), fragments %d-%d", AGENT, oid,
                      static_cast<unsigned>(sn.high), sn.low, first, last);
    } else {
        std::snprintf(line, sizeof line, "%s: writer oid 0x%x sends sn (%#010X,%08X)", AGENT, oid,
                      static_cast<unsigned>(sn.high), sn.low);
    }
    BEW_TRAFFIC(AGENT, &JIX_LOG_ANY_s, line);
}

/* One agent call's message. */
struct AgentCall {
    COMMENDBeWriterService *me;
    REDAWeakReference groupWR;
    /* The group's key; the begun message refers to its destination until
     * it is finished, so it lives as long as the call. */
    COMMENDWriterGroupKey key;
    MIGGenerator *generator;
    bool begun = false;
    REDAWorker *worker;
};

bool beginTo(AgentCall &call, const COMMENDWriterGroupKey &key,
             const COMMENDBeWriterServiceWriterRW *rw)
{
    if (!MIGGenerator_beginMessage(call.generator, -1, nullptr, &key.destinationWR, 1,
                                   rw->transportPriority, &rw->protection, call.worker)) {
        BEW_ERROR(AGENT, &JIX_LOG_ANY_FAILURE_s, "beginMessage");
        return false;
    }
    call.begun = true;
    return true;
}

bool finish(AgentCall &call)
{
    if (!call.begun) return true;
    call.begun = false;
    if (!MIGGenerator_finishMessage(call.generator, call.worker)) {
        BEW_ERROR(AGENT, &JIX_LOG_ANY_FAILURE_s, "finishMessage");
        return false;
    }
    return true;
}

}  // namespace

int32_t COMMENDBeWriterService_agentFunction(const void *, const void *, const void *agentKey,
                                             int32_t grantedBytes, REDASkiplist *scheduledJobs,
                                             REDAWorker *worker)
{
    AgentCall call;
    std::memcpy(&call.me, agentKey, sizeof call.me);
    std::memcpy(&call.groupWR, static_cast<const unsigned char *>(agentKey) + sizeof call.me,
                sizeof call.groupWR);
    COMMENDBeWriterService *me = call.me;
    call.generator = me->facade->generator;
    call.worker = worker;
    int32_t budget = grantedBytes;
    Frame stack(&LOGGER, AGENT, worker);
    REDACursor *writers = stack.start(me->writerCursor[0], TABLE_NAMES[WRITER]);
    REDACursor *groups =
        writers != nullptr ? stack.start(me->groupCursor[0], TABLE_NAMES[GROUP]) : nullptr;
    REDACursor *readers =
        groups != nullptr ? stack.start(me->readerCursor[1], TABLE_NAMES[REMOTE_READER]) : nullptr;
    if (readers == nullptr) return budget;

    Loans loans;
    bool stop = false;
    for (REDASkiplistNode *n = REDASkiplist_getFirstNode(scheduledJobs);
         n != nullptr && budget > 0 && !stop; n = REDASkiplistNode_getNext(n)) {
        JIXEventJobDispatcherScheduledJob *job =
            static_cast<JIXEventJobDispatcherScheduledJob *>(n->userData);
        if (job->remainingSize <= 0) continue;
        REDAWeakReference writerWR;
        std::memcpy(&writerWR, job->groupKey, sizeof writerWR);
        REDASequenceNumber sn;
        std::memcpy(&sn, job->jobStorage, sizeof sn);
        /* The writer of the job. */
        if (!REDACursor_gotoWeakReference(writers, nullptr, &writerWR)) {
            job->remainingSize = 0;
            continue;
        }
        const uint32_t oid = *static_cast<const uint32_t *>(REDACursor_getKeyFnc(writers));
        const COMMENDLocalWriterRO *ro =
            static_cast<const COMMENDLocalWriterRO *>(REDACursor_getReadOnlyAreaFnc(writers));
        COMMENDBeWriterServiceWriterRW *rw = static_cast<COMMENDBeWriterServiceWriterRW *>(
            REDACursor_modifyReadWriteArea(writers, nullptr));
        if (rw == nullptr) {
            BEW_ERROR(AGENT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, TABLE_NAMES[WRITER]);
            break;
        }
        const COMMENDWriterSampleListener *listener = rw->sampleListener;
        if (listener == nullptr) {
            job->remainingSize = 0;
            REDACursor_finishReadWriteArea(writers);
            continue;
        }
        if (!REDACursor_gotoWeakReference(groups, nullptr, &call.groupWR)) {
            BEW_ERROR(AGENT, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, TABLE_NAMES[GROUP]);
            REDACursor_finishReadWriteArea(writers);
            break;
        }
        call.key = *static_cast<const COMMENDWriterGroupKey *>(REDACursor_getKeyFnc(groups));
        const COMMENDWriterGroupKey &key = call.key;
        COMMENDBeWriterServiceGroupRW *group = static_cast<COMMENDBeWriterServiceGroupRW *>(
            REDACursor_modifyReadWriteArea(groups, nullptr));
        if (group == nullptr) {
            BEW_ERROR(AGENT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, TABLE_NAMES[GROUP]);
            REDACursor_finishReadWriteArea(writers);
            break;
        }
        const int index =
            findEncapsulationIndex(ro, &group->encapsulationIndex, group->designatedEncapsulation);
        JobStorage storage = readStorage(job);
        auto release = [&]() {
            REDACursor_finishReadWriteArea(groups);
            REDACursor_finishReadWriteArea(writers);
        };
        if (storage.fragmented && ro->fragmentSize < 1) {
            BEW_ERROR(AGENT, &JIX_LOG_ANY_s, "zero fragment size. Removing this job.");
            job->remainingSize = 0;
            release();
            budget = 0;
            break;
        }
        if (!call.begun && !beginTo(call, key, rw)) {
            release();
            break;
        }
        /* Requests the sample; false when the call must end. */
        MIGGeneratorSample *sample = nullptr;
        auto request = [&](bool *found) {
            int32_t foundFlag = 0;
            auto ask = [&]() {
                sample = nullptr;
                foundFlag = 0;
                REDASequenceNumber ignored[3];
                /* the listener writes a sequence number and a filter pair */
                REDASequenceNumber further = sn;
                COMMENDFilterStatusWord filterResult = {0, 1};
                return listener->onDataRequest(listener, &sample, &foundFlag, &ignored[0],
                                               &ignored[1], &ignored[2], &further, 0,
                                               &ro->writerHandle, &sn,
                                               COMMEND_BEW_FILTER_INDEX_NONE,
                                               reinterpret_cast<int32_t *>(&filterResult),
                                               nullptr, nullptr, worker) != 0;
            };
            /* The history may have no room to lend one more beside the
             * samples this message holds: the message goes first, its
             * loans come back, and the request is made again. */
            auto flush = [&]() {
                if (!finish(call)) return false;
                loans.returnAll(worker);
                return beginTo(call, key, rw);
            };
            const COMMENDWriterServiceRequestResult requested =
                listener->onDataRequest == nullptr
                    ? COMMENDWriterServiceRequestResult::refused
                    : COMMENDWriterService_requestBesideLoans(loans.count, ask, flush);
            if (requested == COMMENDWriterServiceRequestResult::flushFailed) return false;
            if (requested == COMMENDWriterServiceRequestResult::refused) {
                /* Kept, but not to be lent now: the call ends, its job
                 * left for the next grant, but nothing failed. */
                if (foundFlag != COMMEND_WRITER_SAMPLE_HELD) {
                    BEW_ERROR(AGENT, &JIX_LOG_ANY_FAILURE_s, "request data");
                }
                return false;
            }
            *found = foundFlag != 0 && sample != nullptr;
            if (!*found && COMMENDLog_isOn(JIX_LOG_BIT_PERIODIC, SUBMODULE)) {
                char line[128];
                std::snprintf(line, sizeof line,
                              "%s: writer oid 0x%x no longer has sn (%#010X,%08X)", AGENT, oid,
                              static_cast<unsigned>(sn.high), sn.low);
                BEW_TRAFFIC(AGENT, &JIX_LOG_ANY_s, line);
            }
            if (*found) {
                loans.samples[loans.count] = sample;
                loans.listener[loans.count] = listener;
                loans.writer[loans.count] = ro;
                ++loans.count;
            }
            return true;
        };
        /* The lazy GAP check of step 6; false when the call must end. */
        auto lazyGap = [&]() {
            if (REDASequenceNumber_isBefore(REDASequenceNumber_successor(group->lastSentSn), sn)) {
                if (!finish(call)) return false;
                if (!COMMENDBeWriterService_sendLazyGap(me, oid, ro, rw, &key, group, readers, &sn,
                                                        worker)) {
                    BEW_ERROR(AGENT, &JIX_LOG_ANY_FAILURE_s, "send GAP");
                }
                if (!beginTo(call, key, rw)) return false;
            }
            group->lastSentSn = sn;
            return true;
        };
        /* The sample on loan and the lazy GAP before it: ready to add,
         * gone from the history (the job is done), or the call ends. */
        enum class Fetch { ready, gone, stop };
        auto fetch = [&]() {
            bool found = false;
            if (!request(&found)) return Fetch::stop;
            if (!found) {
                job->remainingSize = 0;
                return Fetch::gone;
            }
            /* A lazily got form is made now, as the reliable agent does;
             * a sample whose form cannot be made is dropped. */
            if (!serializeOnDemand(listener, ro, sample, index, worker)) {
                loans.returnLast(worker);
                job->remainingSize = 0;
                return Fetch::gone;
            }
            return lazyGap() ? Fetch::ready : Fetch::stop;
        };
        if (budget < job->remainingSize) {
            if (storage.fragmented) {
                const int64_t credit = static_cast<int64_t>(budget) + storage.carriedBytes;
                const int32_t whole = static_cast<int32_t>(credit / ro->fragmentSize);
                /* what stays below a fragment goes on to the next call */
                storage.carriedBytes = static_cast<int32_t>(credit % ro->fragmentSize);
                if (whole > 0) {
                    const Fetch f = fetch();
                    if (f != Fetch::ready) {
                        release();
                        if (f == Fetch::gone) continue;
                        stop = true;
                        break;
                    }
                    if (index < 0) {
                        /* As for a job the budget covers: the job goes,
                         * or it would fail every later call and never
                         * end. */
                        BEW_ERROR(AGENT, &JIX_LOG_ANY_s,
                                  "valid designated encapsulation not found");
                        loans.returnLast(worker);
                        job->remainingSize = 0;
                        release();
                        continue;
                    }
                    const int first = storage.nextFragment;
                    /* Never past the sample's last fragment: its form may
                     * be shorter than the one the job was sized by. */
                    const int64_t left =
                        fragmentCountOf(sample->serializedData[index].length,
                                                 ro->fragmentSize) -
                        first + 1;
                    const int count = left < whole ? static_cast<int>(left < 0 ? 0 : left) : whole;
                    traceSend(oid, sn, first, first + count - 1);
                    /* A call adds what fits the message (the next one
                     * sends it and goes on in a new one): the budget's
                     * fragments go in as many calls as it takes. */
                    bool failed = false;
                    for (int sent = 0; sent < count && !failed;) {
                        int added = 0;
                        int size = 0;
                        failed = !MIGGenerator_addDataFrag(call.generator, &size, &UNKNOWN_READER,
                                                           oid, sample, count - sent, first + sent,
                                                           ro->fragmentSize, &added,
                                                           ro->useLargeDataFormat, index, worker) ||
                                 added < 1;
                        sent += added;
                        storage.nextFragment = first + sent;
                    }
                    if (failed) {
                        BEW_ERROR(AGENT, &JIX_LOG_ANY_FAILURE_s, "addDataFrag");
                        release();
                        stop = true;
                        break;
                    }
                }
            }
            job->remainingSize -= budget;
            budget = 0;
        } else {
            const Fetch f = fetch();
            if (f != Fetch::ready) {
                release();
                if (f == Fetch::gone) continue;
                break;
            }
            if (index < 0) {
                BEW_ERROR(AGENT, &JIX_LOG_ANY_s, "valid designated encapsulation not found");
                /* the sample goes nowhere: its loan goes back now, so a
                 * run of such jobs holds none */
                loans.returnLast(worker);
                job->remainingSize = 0;
                release();
                continue;
            }
            if (!storage.fragmented) {
                traceSend(oid, sn, 0, 0);
                int size = 0;
                if (!addWholeSample(call.generator, rw, &size, &UNKNOWN_READER, oid, sample, index,
                                    AGENT, worker)) {
                    /* A sample that fits no message is dropped: its job
                     * ends, or it would fail every later call and hold
                     * the group's later jobs back for good. */
                    if (MIGGenerator_getLastReason(call.generator, worker) ==
                        MIG_GENERATOR_REASON_TOO_LARGE) {
                        job->remainingSize = 0;
                    }
                    release();
                    break;
                }
                countPushed(&rw->status, static_cast<uint64_t>(size));
                countPushed(&group->status, static_cast<uint64_t>(size));
                COMMENDBeWriterService_updateRemoteReaderStatsFromGroup(
                    me, group, 0x2, static_cast<uint32_t>(size), readers, worker);
            } else {
                int first = storage.nextFragment;
                traceSend(oid, sn, first,
                          static_cast<int>(fragmentCountOf(
                              sample->serializedData[index].length, ro->fragmentSize)));
                if (!addRemainingFragments(call.generator, ro, &UNKNOWN_READER, oid, sample, index,
                                           &first, AGENT, "addDataFrag_new", worker)) {
                    release();
                    break;
                }
                storage.nextFragment = first;
            }
            budget -= job->remainingSize;
            job->remainingSize = 0;
        }
        /* Step 7. */
        writeProgress(job, storage);
        release();
        if (loans.count > LOANS_MAX) {
            if (!finish(call)) break;
            loans.returnAll(worker);
            if (!beginTo(call, key, rw)) break;
        }
    }
    /* Step 8; on a failure too, so no loan outlives the call. */
    finish(call);
    loans.returnAll(worker);
    return budget;
}

void COMMENDBeWriterService_asynchPubComplete(JIXEventJobDispatcherGroup *group,
                                              const void *groupKey, const void *jobStorage,
                                              int32_t kind, REDAWorker *worker)
{
    if (jobStorage == nullptr) return; /* the group emptied: nothing to report */
    REDAWeakReference writerWR;
    COMMENDBeWriterService *me = nullptr;
    std::memcpy(&writerWR, groupKey, sizeof writerWR);
    std::memcpy(&me, static_cast<const unsigned char *>(groupKey) + sizeof writerWR, sizeof me);
    REDASequenceNumber s;
    std::memcpy(&s, jobStorage, sizeof s);
    Frame stack(&LOGGER, NOTIFY, worker);
    REDACursor *writers = stack.start(me->writerCursor[2], TABLE_NAMES[WRITER]);
    if (writers == nullptr) return;
    if (!REDACursor_gotoWeakReference(writers, nullptr, &writerWR)) {
        BEW_WARN(NOTIFY, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, TABLE_NAMES[WRITER]);
        return;
    }
    /* Every caller holds the writer's area already (write, destroyWriter,
     * the dispatcher thread's area before its agents): entering it under
     * the group mutex cannot wait on another thread. */
    JIX_INVARIANT(REDAExclusiveArea_getOwner(me->tableArea) == worker ||
                  REDAExclusiveArea_getOwner(REDACursor_getRecordEAFnc(writers)) == worker);
    /* A writer whose area this worker holds is inside write or
     * destroyWriter: write reports through its unsentSnOut. */
    COMMENDBeWriterServiceWriterRW current;
    if (REDACursor_copyReadWriteArea(writers, nullptr, &current, sizeof current, 0, 1) == 0 &&
        REDAExclusiveArea_getOwner(REDACursor_getRecordEAFnc(writers)) == worker) {
        return;
    }
    const COMMENDLocalWriterRO *ro =
        static_cast<const COMMENDLocalWriterRO *>(REDACursor_getReadOnlyAreaFnc(writers));
    COMMENDBeWriterServiceWriterRW *rw = static_cast<COMMENDBeWriterServiceWriterRW *>(
        REDACursor_modifyReadWriteArea(writers, nullptr));
    if (rw == nullptr) {
        BEW_ERROR(NOTIFY, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, TABLE_NAMES[WRITER]);
        return;
    }
    if (rw->sampleListener == nullptr) {
        REDACursor_finishReadWriteArea(writers);
        return;
    }
    /* Only what lies below the oldest pending job is complete: the jobs
     * between it and the newest may still be queued, and their samples
     * must stay in the history until they are sent. The ending job is
     * still in the group's list. */
    int32_t found = 0;
    int32_t foundLast = 0;
    uint8_t first[64] = {};
    uint8_t last[64] = {};
    if (!JIXEventJobDispatcher_retrieveJobInfo(me->facade->jobDispatcher, &found, nullptr, first,
                                               group, 0, 1, worker) ||
        !JIXEventJobDispatcher_retrieveJobInfo(me->facade->jobDispatcher, &foundLast, nullptr,
                                               last, group, 1, 1, worker)) {
        BEW_ERROR(NOTIFY, &JIX_LOG_ANY_FAILURE_s, "retrieveJob");
        REDACursor_finishReadWriteArea(writers);
        return;
    }
    REDASequenceNumber &d = rw->deferredCompletedSn;
    REDASequenceNumber reported;
    int32_t flag = 0;
    REDASequenceNumber oldestSn = {0, 0};
    REDASequenceNumber lastSn = {0, 0};
    std::memcpy(&oldestSn, first, sizeof oldestSn);
    std::memcpy(&lastSn, last, sizeof lastSn);
    const bool endingIsOldest = found && REDASequenceNumber_compare(&oldestSn, &s) == 0;
    const bool endingIsAlone = endingIsOldest && foundLast &&
                               REDASequenceNumber_compare(&lastSn, &s) == 0;
    if (endingIsAlone || !found) {
        /* No other job is pending: the deferred SN and all before it. */
        reported = REDASequenceNumber_isAfter(d, s) ? d : s;
        d.high = 0;
        d.low = 0;
        flag = endingIsAlone ? 1 : 0;
    } else if (endingIsOldest) {
        /* Every older job is done; a later one is still pending. */
        reported = s;
        flag = 1;
        if (!REDASequenceNumber_isZero(d) && !REDASequenceNumber_isAfter(d, s)) {
            d.high = 0;
            d.low = 0;
        }
    } else {
        const REDASequenceNumber l = REDASequenceNumber_predecessor(oldestSn);
        if (REDASequenceNumber_isAfter(s, l)) {
            if (REDASequenceNumber_isAfter(s, d)) d = s;
            REDACursor_finishReadWriteArea(writers);
            return;
        }
        flag = REDASequenceNumber_isBefore(s, l) ? 1 : 0;
        if (!REDASequenceNumber_isZero(d) && !REDASequenceNumber_isAfter(d, l)) {
            d.high = 0;
            d.low = 0;
            flag = 1;
        }
        reported = l;
    }
    if (kind == JIX_EVENT_JOB_NOTIFY_COMPLETED) {
        const COMMENDWriterSampleListener *l = rw->sampleListener;
        rw->completedSnToReport.high = 0;
        rw->completedSnToReport.low = 0;
        if (l->onBeAsynchPubCompleted != nullptr) {
            l->onBeAsynchPubCompleted(l, &ro->writerHandle, &reported, flag, worker);
        }
    } else {
        rw->completedSnToReport = reported;
        const JIXNtpTime zero = {0, 0};
        uint8_t storage[JIX_EVENT_STORAGE_SIZE] = {};
        std::memcpy(storage, &writerWR, sizeof writerWR);
        JIXEventGenerator *events = me->facade->eventGenerator;
        if (!events->postEvent(events, &zero, &zero, &me->asynchPubListener.listener, storage,
                               static_cast<int>(sizeof writerWR))) {
            BEW_ERROR(NOTIFY, &JIX_LOG_ADD_FAILURE_s, "event");
        }
    }
    REDACursor_finishReadWriteArea(writers);
}

int COMMENDBeWriterService_onAsynchPubCompleteEvent(const JIXEventGeneratorListener *listener,
                                                    JIXNtpTime *, JIXNtpTime *, const JIXNtpTime *,
                                                    const JIXNtpTime *, const JIXNtpTime *,
                                                    const void *storage, REDAWorker *worker)
{
    const COMMENDBeWriterService::AsynchPubListener *holder =
        reinterpret_cast<const COMMENDBeWriterService::AsynchPubListener *>(listener);
    COMMENDBeWriterService *me = holder->service;
    REDAWeakReference writerWR;
    std::memcpy(&writerWR, storage, sizeof writerWR);
    Frame stack(&LOGGER, EVENT, worker);
    REDACursor *writers = stack.start(me->writerCursor[0], TABLE_NAMES[WRITER]);
    if (writers == nullptr) return 0;
    int reason = 0;
    if (!REDACursor_gotoWeakReference(writers, &reason, &writerWR)) {
        if (reason != 0x0204B007) {
            BEW_WARN(EVENT, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, TABLE_NAMES[WRITER]);
        }
        return 0;
    }
    const COMMENDLocalWriterRO *ro =
        static_cast<const COMMENDLocalWriterRO *>(REDACursor_getReadOnlyAreaFnc(writers));
    COMMENDBeWriterServiceWriterRW *rw = static_cast<COMMENDBeWriterServiceWriterRW *>(
        REDACursor_modifyReadWriteArea(writers, nullptr));
    if (rw == nullptr) {
        BEW_ERROR(EVENT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, TABLE_NAMES[WRITER]);
        return 0;
    }
    const COMMENDWriterSampleListener *l = rw->sampleListener;
    if (l != nullptr && !REDASequenceNumber_isZero(rw->completedSnToReport)) {
        REDASequenceNumber reported = rw->completedSnToReport;
        if (l->onBeAsynchPubCompleted != nullptr) {
            l->onBeAsynchPubCompleted(l, &ro->writerHandle, &reported, 1, worker);
        }
        rw->completedSnToReport.high = 0;
        rw->completedSnToReport.low = 0;
    }
    REDACursor_finishReadWriteArea(writers);
    return 0;
}
