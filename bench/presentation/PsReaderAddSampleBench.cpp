/* Injection into an enabled reader against the standard alternative:
 *   - a 64-octet sample given to a keyless reader through
 *     PRESPsReader_addSample (the reader's record, the queue's store and
 *     commit, statuses and conditions), then taken with
 *     PRESPsReader_readOrTakeI and given back with PRESPsReader_finish;
 *   - beside it, the same 64 octets pushed as a copy into a std::deque
 *     under a std::mutex and popped again as a copy under it;
 *   - a like-for-like baseline doing with the standard parts what the
 *     injection, the take on loan and the return must and the plain one
 *     skips: a lock of the reader's area in each of the three calls, the
 *     sample from the type plug-in's pool holding a copy of the value, the
 *     sample info the caller receives, the reader's status flags and
 *     conditions and the read-condition state, the sample given back.
 * The reader is the reader tests' rig (a real participant and service, the
 * queue the service makes, keep all), its plug-in's samples 64 octets from
 * a fast buffer pool. Goal: at most 3x. The allocations counter counts
 * heap allocations per sample after warm-up. */
#include "presentation/PsReadCondition.h"
#include "presentation/ZeroInPieces.h"

#include "BenchAllocations.h"
#include "BenchPooledSamples.h"

#include "PsReaderReadFixture.h"
#include "support/LogCapture.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace {

constexpr int kValueOctets = 64;

struct Value {
    uint8_t octets[kValueOctets];
};

int copyValue(void *sample, const void *data, void *)
{
    std::memcpy(sample, data, sizeof(Value));
    return 1;
}

/* The reader rig, outside any test. */
class AddSampleRig : public psread::ReaderReadFixture {
public:
    void TestBody() override {}

    /* An enabled keyless reader of 64-octet pooled samples. Returns: false
     * when something could not be made. */
    bool up()
    {
        if (jix_bench::newSamplePool(sizeof(Value)) == nullptr) return false;
        jix_bench::installPooledSamples(&keylessPlugin);
        SetUp();
        reader = enabledReader(0x104);
        return reader != nullptr;
    }
    /* The rig's teardown prints what the test records' finalizer says of
     * the fixture's own property buffers: not the benchmark's output. */
    void down()
    {
        {
            LogCapture quiet;
            TearDown();
        }
        jix_bench::deleteSamplePool();
    }

    /* One sample added, taken and given back; *first gets its first
     * octet. Returns: false when a step failed or the take did not give
     * exactly that sample. */
    bool once(const Value &value, const JIXNtpTime &now, uint8_t *first)
    {
        if (PRESPsReader_addSample(&reader->reader, copyValue, &value, psread::kWriters, kKey,
                                   &now, 0, &now, &now, worker) != 1) {
            return false;
        }
        void **samples = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        int32_t count = 0, infoCount = 0, reason = 0;
        if (PRESPsReader_readOrTakeI(&reader->reader, &reason, &samples, &count, &infos,
                                     &infoCount, 1, 1, -1, -1, -1, -1, -1, nullptr,
                                     worker) != 1 ||
            count != 1) {
            return false;
        }
        *first = static_cast<const Value *>(samples[0])->octets[0];
        PRESPsReader_finish(&reader->reader, samples, count, infos, infoCount, 1, worker);
        return true;
    }

private:
    static constexpr uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 0, 4};
    PRESPsServiceReaderRW *reader = nullptr;
};

void BM_PsReaderAddSampleTakeFinish(benchmark::State &state)
{
    AddSampleRig rig;
    if (!rig.up()) {
        state.SkipWithError("the reader could not be made");
        rig.down();
        return;
    }
    Value value;
    std::memset(&value, 0x5A, sizeof value);
    uint32_t sn = 0;
    uint32_t sum = 0;
    const auto step = [&]() {
        ++sn;
        value.octets[0] = static_cast<uint8_t>(sn);
        const JIXNtpTime now = {static_cast<int32_t>(100 + (sn >> 20)), sn << 12};
        uint8_t first = 0;
        if (!rig.once(value, now, &first) || first != value.octets[0]) return false;
        sum += first;
        return true;
    };
    bool ok = true;
    for (int i = 0; i < 64 && ok; ++i) ok = step(); /* warm-up: the pools grown */
    const size_t before = jix_bench::g_allocations;
    for (auto _ : state) {
        if (!ok || !(ok = step())) {
            state.SkipWithError("add, take or finish failed");
            break;
        }
    }
    jix_bench::reportAllocations(state, before);
    benchmark::DoNotOptimize(sum);
    rig.down();
}
BENCHMARK(BM_PsReaderAddSampleTakeFinish);

void BM_PsReaderAddSampleTakeFinish_Baseline(benchmark::State &state)
{
    std::mutex mutex;
    std::deque<Value> queue;
    Value value;
    std::memset(&value, 0x5A, sizeof value);
    uint32_t sn = 0;
    uint32_t sum = 0;
    const size_t before = jix_bench::g_allocations;
    for (auto _ : state) {
        value.octets[0] = static_cast<uint8_t>(++sn);
        {
            std::lock_guard<std::mutex> guard(mutex);
            queue.push_back(value);
        }
        Value out;
        {
            std::lock_guard<std::mutex> guard(mutex);
            out = queue.front();
            queue.pop_front();
        }
        sum += out.octets[0];
        benchmark::DoNotOptimize(out);
    }
    jix_bench::reportAllocations(state, before);
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_PsReaderAddSampleTakeFinish_Baseline);

/* The like-for-like row: the least that an injection into an enabled
 * keyless reader, a take of it on loan and the loan's return require of
 * any implementation, written with the standard parts. Each of the three
 * is a public call of its own and holds the reader's exclusive area (its
 * subscriber's) throughout, one lock each as the baseline's push and pop
 * hold theirs; the area is a std::recursive_mutex because the listeners an
 * injection calls may read or take from the same reader with it held.
 * What the row does, and why:
 *   add (the caller receives 1, or 0 for a reader not enabled):
 *   - the key hash read as the entity's GUID and the participant's ignored
 *     entities consulted, an ignored one dropped with success: the set is
 *     shared with the application's ignore calls, so an atomic read of its
 *     size, and a search under its own lock only when it is not empty;
 *   - the reader's state (enabled) tested, a disposal refused (keyless);
 *   - the reader's settings tested, each deciding what is stored: max
 *     samples (keep all: refused with its rejected reason and status),
 *     history depth (keep last: the oldest given up), the time-based filter
 *     and the source-timestamp destination order;
 *   - a sample from the type plug-in's pool (getSample) and the caller's
 *     value copied into it by the caller's transform: the sample the take
 *     lends; the samples held counted;
 *   - kept with it what its info needs: source and reception times, the
 *     next reception number, the virtual writer's GUID, the generation
 *     counts; the sample held NOT_READ in a std::vector ring, the NOT_READ
 *     count raised; the instance made ALIVE (its view NEW) when it was not;
 *   - the read-condition state computed into the read trigger (the read
 *     conditions are walked when any is attached: none here);
 *   - the data-available dispatch: the data-on-readers and data-available
 *     masks of the group, the participant and the reader tested, nobody
 *     takes it, so the reader's data-available and the group's
 *     data-on-readers pending flags are set and both status conditions
 *     raised (0x80 and 0x4: changed masks, trigger values, attached wait
 *     sets told, none here);
 *   take (the caller receives 1, the two arrays, both counts, failReason):
 *   - both array pointers cleared first; the reader's state; max from
 *     maxSamples and max_samples_per_read; the view and instance state
 *     masks against the instance's, the sample state mask against NOT_READ
 *     (the row's reader offers no read, so every held sample is NOT_READ);
 *   - the two arrays from a free list (several loans may be out at once,
 *     each until its finish) and an info record per sample from another;
 *   - the info the caller receives cleared and filled: sample state before
 *     the take, view and instance states, source and reception times in
 *     seconds and nanoseconds, the nil instance handle, the zero
 *     publication handle (a local writer is not known), generation counts,
 *     ranks, valid data, reception number, the virtual writer's GUID as the
 *     publication's and the original publication's, the unknown related
 *     sequence number;
 *   - the sample out of the ring, the NOT_READ count lowered, the lent
 *     infos counted, the view made NOT_NEW (absolute generation rank 0);
 *   - the read-condition state computed into the read trigger; the
 *     data-available and data-on-readers pending flags cleared and both
 *     status conditions reset (trigger values 0 with the last bit);
 *   finish:
 *   - the reader's state (one no longer enabled still takes the loan back);
 *     each lent sample given back to the type plug-in (returnSample), the
 *     samples held lowered, each info back to its free list and its slot
 *     cleared, the lent infos lowered, the read-condition state computed
 *     into the read trigger, the arrays back to their free list.
 * What it leaves out that our path does, being our design's only:
 *   - the reader table's cursor, record, weak reference and modification
 *     claim (a pointer and the lock stand for them), and the ignored-entity
 *     table's cursor (the atomic size);
 *   - the queue's entry records and the entry, sample, info and array
 *     pools with their statistics (the ring and the two free lists);
 *   - topic-query queues, ordered access's group sample list, query
 *     conditions' filter slots and index conditions: the row's reader has
 *     none and offers none, where our path tests for each;
 *   - the virtual writer list, acknowledgment and the durable reader state
 *     (protocol acknowledgment without persistence leaves them nothing),
 *     lifespan and expiry (an injected sample never expires);
 *   - entering the status conditions' area again inside the reader's (the
 *     same area, already held), and logging. */
struct StdWaitSet {
    std::mutex mutex;
    std::condition_variable wake;
    int events = 0;
};

/* A status condition: trigger value, enabled and changed statuses, the
 * wait sets it is attached to. Guarded by its owner's area. */
struct StdStatusCondition {
    int trigger = 0;
    uint32_t enabled = 0x1EEFFF; /* every status but destination unreachable */
    uint32_t changed = 0;
    std::vector<StdWaitSet *> waitSets;

    /* command 1 sets, 0 clears, 2 only wakes. */
    void setTrigger(int command)
    {
        bool moved = false;
        if (command == 1 && trigger != 1) {
            trigger = 1;
            moved = true;
        } else if (command == 0 && trigger != 0) {
            trigger = 0;
            moved = true;
        }
        for (StdWaitSet *w : waitSets) {
            std::lock_guard<std::mutex> guard(w->mutex);
            ++w->events;
            if (moved || command == 2) w->wake.notify_all();
        }
    }
    void raise(uint32_t bits, int pulse)
    {
        if ((bits & enabled) == 0) return;
        if (pulse) {
            setTrigger(2);
            return;
        }
        setTrigger(1);
        changed |= bits;
    }
    void reset(uint32_t bits)
    {
        changed &= ~bits;
        if (changed == 0) setTrigger(0);
    }
};

/* One listener level: its mask and its data-available slot (with the
 * data-on-readers slot for the group and participant levels). */
struct StdListener {
    uint32_t mask = 0;
    void (*onDataAvailable)(void *param) = nullptr;
    void (*onDataOnReaders)(void *param) = nullptr;
    void *param = nullptr;
};

/* The reader's subscriber: what the reader's calls touch of it. */
struct StdGroup {
    int dataOnReadersPending = 0;
    StdStatusCondition statusCondition;
    StdListener listener;
    uint32_t objectId = 0x109; /* a subscriber's kind */
};

/* The participant: its ignored entities and its listener. */
struct StdParticipant {
    std::atomic<size_t> ignoredCount{0};
    std::mutex ignoredMutex;
    std::vector<MIGRtpsGuid> ignored; /* participants (object id 0) and endpoints */
    StdListener listener;

    bool ignores(const MIGRtpsGuid &g)
    {
        if (ignoredCount.load(std::memory_order_acquire) == 0) return false;
        std::lock_guard<std::mutex> guard(ignoredMutex);
        for (const MIGRtpsGuid &i : ignored) {
            if (i.hostId == g.hostId && i.appId == g.appId && i.instanceId == g.instanceId &&
                (i.objectId == 0 || i.objectId == g.objectId)) {
                return true;
            }
        }
        return false;
    }
};

/* A read condition: the state combinations it waits for. */
struct StdReadCondition {
    uint32_t mask;
    int trigger;
};

/* A held sample and what its info needs. */
struct StdKept {
    void *data;
    void *handle;
    JIXNtpTime source;
    JIXNtpTime reception;
    uint64_t receptionSn;
    MIGRtpsGuid virtualWriter;
    int32_t disposedGeneration;
    int32_t noWritersGeneration;
    int hasSource;
};

/* A lent info with the sample it names (the info is what the caller
 * sees). */
struct StdLentInfo {
    PRESLoanedSampleInfo info;
    void *data;
    void *handle;
};

/* A loan's two arrays, max_samples_per_read + 1 pointers each (the data
 * array after a slot naming the loan). */
struct StdLoan {
    std::vector<void *> data;
    std::vector<PRESLoanedSampleInfo *> infos;
};

/* An NTP time as one ordered 64-bit number. */
uint64_t ntpOf(const JIXNtpTime &t)
{
    return static_cast<uint64_t>(static_cast<uint32_t>(t.sec)) << 32 | t.frac;
}

/* The reader with its keyless queue, its loans, statuses and conditions.
 * Threads: every call holds area_. */
class StdReader {
public:
    StdReader(PRESTypePlugin *type, StdParticipant *participant, StdGroup *group)
            : type_(type), participant_(participant), group_(group)
    {
        ring_.resize(8);
    }
    ~StdReader()
    {
        for (; held_ > 0; --held_, head_ = (head_ + 1) & (ring_.size() - 1)) {
            type_->returnSampleFnc(endpointData_, ring_[head_].data, ring_[head_].handle);
        }
    }

    /* The injection. Returns: 1, also when the sample was refused; 0 when
     * the reader is not enabled or the kind is refused. */
    int addSample(PRESPsReaderAddSampleTransform transform, const void *data,
                  const MIGRtpsGuid writerInfo[2], const uint8_t keyHash[16],
                  const JIXNtpTime *sourceTimestamp, int32_t kind, const JIXNtpTime *receptionTime)
    {
        uint32_t w[4];
        for (int i = 0; i < 4; ++i) {
            const uint8_t *o = keyHash + 4 * i;
            w[i] = static_cast<uint32_t>(o[0]) << 24 | static_cast<uint32_t>(o[1]) << 16 |
                   static_cast<uint32_t>(o[2]) << 8 | o[3];
        }
        if (participant_->ignores({w[0], w[1], w[2], w[3]})) return 1;
        std::lock_guard<std::recursive_mutex> guard(area_);
        if (state_ != PRES_PS_ENTITY_STATE_ENABLED) return 0;
        if (kind == PRES_PS_READER_ADD_SAMPLE_DISPOSE) return 0;
        int rejected = 0;
        bool dataAvailable = false;
        if (maxSamples_ >= 0 && samplesHeld_ >= maxSamples_ && keepAll_) {
            rejected = 1;
        } else {
            if (maxSamples_ >= 0 && samplesHeld_ >= maxSamples_) dropOldest();
            dataAvailable = store(transform, data, writerInfo, sourceTimestamp, receptionTime);
        }
        const PRESReadConditionStateMask state = readConditionState();
        readTriggerState_ = static_cast<uint16_t>(state & PRES_READ_CONDITION_TRIGGER_BITS);
        if (readTriggerUnion_ != 0) updateReadConditions();
        if (dataAvailable) dispatchDataAvailable();
        if (rejected) {
            ++rejectedTotal_;
            ++rejectedChange_;
            rejectedReason_ = PRES_REJECTED_BY_SAMPLES_LIMIT;
            /* the row's listeners have no sample-rejected slot: raised */
            statusCondition_.raise(PRES_STATUS_SAMPLE_REJECTED, 0);
        }
        return 1;
    }

    /* The take on loan of up to maxSamples (-1: max_samples_per_read).
     * Returns: 1, or 0 when the reader is not enabled. */
    int take(int32_t *failReason, void ***sampleArray, int32_t *sampleCount,
             PRESLoanedSampleInfo ***infoArray, int32_t *infoCount, int32_t maxSamples,
             int32_t sampleStateMask, int32_t viewStateMask, int32_t instanceStateMask)
    {
        *sampleArray = nullptr;
        *infoArray = nullptr;
        std::lock_guard<std::recursive_mutex> guard(area_);
        if (state_ != PRES_PS_ENTITY_STATE_ENABLED) return 0;
        *sampleCount = *infoCount = 0;
        int32_t max =
            maxSamples == -1 || maxSamples > maxSamplesPerRead_ ? maxSamplesPerRead_ : maxSamples;
        if (failReason != nullptr) *failReason = PRES_RETCODE_OK;
        if (max > 0 && held_ > 0 && (viewStateMask & viewState_) &&
            (instanceStateMask & instanceState_) &&
            (sampleStateMask & PRES_SAMPLE_STATE_NOT_READ)) {
            lend(sampleArray, infoArray, static_cast<size_t>(max), sampleCount);
            *infoCount = *sampleCount;
        }
        const PRESReadConditionStateMask state = readConditionState();
        readTriggerState_ = static_cast<uint16_t>(state & PRES_READ_CONDITION_TRIGGER_BITS);
        if (readTriggerUnion_ != 0) updateReadConditions();
        dataAvailablePending_ = 0;
        group_->dataOnReadersPending = 0;
        statusCondition_.reset(PRES_STATUS_DATA_AVAILABLE);
        group_->statusCondition.reset(PRES_STATUS_DATA_ON_READERS);
        return 1;
    }

    /* Gives a loan back. */
    void finish(void **sampleArray, int32_t sampleCount, PRESLoanedSampleInfo **infoArray,
                int32_t infoCount)
    {
        std::lock_guard<std::recursive_mutex> guard(area_);
        const bool enabled = state_ == PRES_PS_ENTITY_STATE_ENABLED;
        for (int32_t i = 0; i < infoCount; ++i) {
            StdLentInfo *lent = reinterpret_cast<StdLentInfo *>(infoArray[i]);
            type_->returnSampleFnc(endpointData_, lent->data, lent->handle);
            --samplesHeld_;
            freeInfos_.push_back(lent);
            infoArray[i] = nullptr;
            sampleArray[i] = nullptr;
        }
        loans_ -= infoCount;
        (void)sampleCount;
        if (enabled) {
            const PRESReadConditionStateMask state = readConditionState();
            readTriggerState_ = static_cast<uint16_t>(state & PRES_READ_CONDITION_TRIGGER_BITS);
            if (readTriggerUnion_ != 0) updateReadConditions();
        }
        freeLoans_.push_back(static_cast<StdLoan *>(sampleArray[-1]));
    }

    int32_t samplesHeld() const { return samplesHeld_; }
    uint16_t readTriggerState() const { return readTriggerState_; }

private:
    bool store(PRESPsReaderAddSampleTransform transform, const void *data,
               const MIGRtpsGuid writerInfo[2], const JIXNtpTime *sourceTimestamp,
               const JIXNtpTime *receptionTime)
    {
        StdKept k;
        k.data = type_->getSampleFnc(endpointData_, &k.handle);
        if (k.data == nullptr) return false;
        ++samplesHeld_;
        if (!transform(k.data, data, endpointData_)) {
            type_->returnSampleFnc(endpointData_, k.data, k.handle);
            --samplesHeld_;
            return false;
        }
        k.hasSource = sourceTimestamp != nullptr;
        if (k.hasSource) k.source = *sourceTimestamp;
        k.reception = *receptionTime;
        const uint64_t reception = ntpOf(k.reception);
        if ((minimumSeparation_ != 0 && reception - lastAccepted_ < minimumSeparation_) ||
            (bySourceTimestamp_ && k.hasSource && ntpOf(k.source) < lastSource_)) {
            type_->returnSampleFnc(endpointData_, k.data, k.handle);
            --samplesHeld_;
            return false;
        }
        lastAccepted_ = reception;
        if (k.hasSource) lastSource_ = ntpOf(k.source);
        if (!keepAll_ && static_cast<int32_t>(held_) == depth_) dropOldest();
        if (instanceState_ != PRES_INSTANCE_STATE_ALIVE) {
            if (instanceState_ == PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED) ++disposedGeneration_;
            if (instanceState_ == PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS) ++noWritersGeneration_;
            instanceState_ = PRES_INSTANCE_STATE_ALIVE;
            viewState_ = PRES_VIEW_STATE_NEW;
        }
        k.receptionSn = nextReceptionSn_++;
        k.virtualWriter = writerInfo[1];
        k.disposedGeneration = disposedGeneration_;
        k.noWritersGeneration = noWritersGeneration_;
        if (held_ == ring_.size()) grow();
        ring_[(head_ + held_++) & (ring_.size() - 1)] = k;
        ++notReadCount_;
        return true;
    }

    void dropOldest()
    {
        if (held_ == 0) return;
        const StdKept &k = ring_[head_];
        type_->returnSampleFnc(endpointData_, k.data, k.handle);
        head_ = (head_ + 1) & (ring_.size() - 1);
        --held_;
        --notReadCount_;
        --samplesHeld_;
    }

    void grow()
    {
        std::vector<StdKept> bigger(ring_.size() * 2);
        for (size_t i = 0; i < held_; ++i) bigger[i] = ring_[(head_ + i) & (ring_.size() - 1)];
        ring_.swap(bigger);
        head_ = 0;
    }

    PRESReadConditionStateMask readConditionState() const
    {
        return PRESReadCondition_convertStatusToBits(readCount_, notReadCount_, viewState_,
                                                     instanceState_, PRES_STREAM_KIND_LIVE);
    }

    void updateReadConditions()
    {
        for (StdReadCondition &c : readConditions_) c.trigger = (readTriggerState_ & c.mask) != 0;
    }

    /* Data on readers first, then data available; not taken here. */
    void dispatchDataAvailable()
    {
        const bool participantGroup = (group_->objectId & 0xFF) != 62;
        const bool participantReader = (objectId_ & 0xFF) != 60 && (objectId_ & 0xFF) != 61;
        int taken = 0; /* 1 data on readers, 2 data available */
        const StdListener *onReaders = nullptr;
        if (!groupNotNotified_) {
            if (group_->listener.mask & PRES_STATUS_DATA_ON_READERS) {
                onReaders = &group_->listener;
            } else if (participantGroup &&
                       (participant_->listener.mask & PRES_STATUS_DATA_ON_READERS)) {
                onReaders = &participant_->listener;
            }
        }
        if (onReaders != nullptr) {
            if (onReaders->onDataOnReaders != nullptr) {
                onReaders->onDataOnReaders(onReaders->param);
                taken = 1;
            }
        } else {
            const StdListener *levels[] = {&listener_, &group_->listener,
                                           participantReader ? &participant_->listener : nullptr};
            for (const StdListener *l : levels) {
                if (l == nullptr || !(l->mask & PRES_STATUS_DATA_AVAILABLE)) continue;
                if (l->onDataAvailable != nullptr) {
                    l->onDataAvailable(l->param);
                    taken = 2;
                }
                break;
            }
        }
        dataAvailablePending_ = taken != 2;
        group_->dataOnReadersPending = taken == 0;
        statusCondition_.raise(PRES_STATUS_DATA_AVAILABLE, taken != 0);
        group_->statusCondition.raise(PRES_STATUS_DATA_ON_READERS, taken != 0);
    }

    StdLoan *takeLoan()
    {
        if (freeLoans_.empty()) {
            loanStore_.emplace_back();
            StdLoan &l = loanStore_.back();
            /* the data array's first slot names its loan; the caller
             * gets the slots after it */
            l.data.assign(static_cast<size_t>(maxSamplesPerRead_) + 2, nullptr);
            l.data[0] = &l;
            l.infos.assign(static_cast<size_t>(maxSamplesPerRead_) + 1, nullptr);
            freeLoans_.push_back(&l);
        }
        StdLoan *l = freeLoans_.back();
        freeLoans_.pop_back();
        return l;
    }
    StdLentInfo *takeInfo()
    {
        if (freeInfos_.empty()) {
            infoStore_.emplace_back();
            freeInfos_.push_back(&infoStore_.back());
        }
        StdLentInfo *i = freeInfos_.back();
        freeInfos_.pop_back();
        return i;
    }

    /* The take proper: from the oldest, up to max. */
    void lend(void ***sampleArray, PRESLoanedSampleInfo ***infoArray, size_t max, int32_t *count)
    {
        StdLoan *loan = takeLoan();
        size_t n = 0;
        for (; n < max && held_ > 0; ++n) {
            const StdKept &k = ring_[head_];
            StdLentInfo *lent = takeInfo();
            PRESLoanedSampleInfo &info = lent->info;
            PRESZero_inPieces<sizeof info>(&info);
            info.sampleState = PRES_SAMPLE_STATE_NOT_READ;
            info.viewState = viewState_;
            info.instanceState = instanceState_;
            if (k.hasSource) {
                info.sourceTimestampSec = k.source.sec;
                info.sourceTimestampNanosec =
                    PRESPsReaderQueueTime_nanosecFromFrac(k.source.frac, &info.sourceTimestampSec);
            } else {
                info.sourceTimestampSec = -1;
            }
            info.instanceHandle.length = 16;
            info.publicationHandle.length = 16;
            info.disposedGenerationCount = k.disposedGeneration;
            info.noWritersGenerationCount = k.noWritersGeneration;
            info.validData = 1;
            info.receptionTimestampSec = k.reception.sec;
            info.receptionTimestampNanosec = PRESPsReaderQueueTime_nanosecFromFrac(
                k.reception.frac, &info.receptionTimestampSec);
            info.receptionSn = k.receptionSn;
            info.publicationVirtualGuid = k.virtualWriter;
            info.originalPublicationVirtualGuid = k.virtualWriter;
            info.relatedOriginalPublicationVirtualSn = PRES_SEQUENCE_NUMBER_UNKNOWN;
            lent->data = k.data;
            lent->handle = k.handle;
            loan->data[n + 1] = k.data;
            loan->infos[n] = &info;
            head_ = (head_ + 1) & (ring_.size() - 1);
            --held_;
            --notReadCount_;
        }
        /* ranks: the later infos of this take, the generations since */
        const PRESLoanedSampleInfo *last = loan->infos[n - 1];
        const int32_t lastGenerations =
            last->disposedGenerationCount + last->noWritersGenerationCount;
        const int32_t generations = disposedGeneration_ + noWritersGeneration_;
        for (size_t i = 0; i < n; ++i) {
            PRESLoanedSampleInfo *info = loan->infos[i];
            const int32_t own = info->disposedGenerationCount + info->noWritersGenerationCount;
            info->sampleRank = static_cast<int32_t>(n - 1 - i);
            info->generationRank = lastGenerations - own;
            info->absoluteGenerationRank = generations - own;
            if (info->absoluteGenerationRank == 0) viewState_ = PRES_VIEW_STATE_NOT_NEW;
        }
        loans_ += static_cast<int32_t>(n);
        *sampleArray = loan->data.data() + 1;
        *infoArray = loan->infos.data();
        *count = static_cast<int32_t>(n);
    }

    std::recursive_mutex area_; /* the subscriber's exclusive area */
    PRESTypePlugin *type_;      /* not owned */
    void *endpointData_ = nullptr;
    StdParticipant *participant_; /* not owned */
    StdGroup *group_;             /* not owned */
    int32_t state_ = PRES_PS_ENTITY_STATE_ENABLED;
    uint32_t objectId_ = 0x104;
    /* settings: keep all, no limit, no time-based filter, reception order */
    int keepAll_ = 1;
    int32_t depth_ = 1;
    int32_t maxSamples_ = -1;
    int32_t maxSamplesPerRead_ = 256;
    uint64_t minimumSeparation_ = 0;
    int bySourceTimestamp_ = 0;
    int groupNotNotified_ = 0;
    /* the queue */
    std::vector<StdKept> ring_;
    size_t head_ = 0;
    size_t held_ = 0;
    int32_t readCount_ = 0;
    int32_t notReadCount_ = 0;
    int32_t samplesHeld_ = 0;
    int32_t loans_ = 0;
    uint64_t nextReceptionSn_ = 1;
    uint64_t lastAccepted_ = 0;
    uint64_t lastSource_ = 0;
    int32_t viewState_ = PRES_VIEW_STATE_NEW;
    int32_t instanceState_ = 0;
    int32_t disposedGeneration_ = 0;
    int32_t noWritersGeneration_ = 0;
    /* loans */
    std::deque<StdLoan> loanStore_;
    std::vector<StdLoan *> freeLoans_;
    std::deque<StdLentInfo> infoStore_;
    std::vector<StdLentInfo *> freeInfos_;
    /* statuses and conditions */
    int dataAvailablePending_ = 0;
    StdStatusCondition statusCondition_;
    StdListener listener_;
    int32_t rejectedTotal_ = 0;
    int32_t rejectedChange_ = 0;
    int32_t rejectedReason_ = 0;
    uint16_t readTriggerState_ = 0;
    uint32_t readTriggerUnion_ = 0; /* the masks of the read conditions */
    std::vector<StdReadCondition> readConditions_;
};

void BM_PsReaderAddSampleTakeFinish_LikeForLike(benchmark::State &state)
{
    if (jix_bench::newSamplePool(sizeof(Value)) == nullptr) {
        state.SkipWithError("no sample pool");
        return;
    }
    PRESTypePlugin type;
    PRESTypePlugin_initialize(&type, PRES_TYPEPLUGIN_KIND_C);
    jix_bench::installPooledSamples(&type);
    static constexpr uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 0, 4};
    uint32_t sum = 0;
    bool ok = true;
    size_t before = 0;
    {
        StdParticipant participant;
        StdGroup group;
        StdReader reader(&type, &participant, &group);
        Value value;
        std::memset(&value, 0x5A, sizeof value);
        uint32_t sn = 0;
        const auto step = [&]() {
            ++sn;
            value.octets[0] = static_cast<uint8_t>(sn);
            const JIXNtpTime now = {static_cast<int32_t>(100 + (sn >> 20)), sn << 12};
            if (reader.addSample(copyValue, &value, psread::kWriters, kKey, &now, 0, &now) != 1) {
                return false;
            }
            void **samples = nullptr;
            PRESLoanedSampleInfo **infos = nullptr;
            int32_t count = 0, infoCount = 0, reason = 0;
            if (reader.take(&reason, &samples, &count, &infos, &infoCount, 1, -1, -1, -1) != 1 ||
                count != 1 || infos[0]->receptionSn != sn) {
                return false;
            }
            const uint8_t first = static_cast<const Value *>(samples[0])->octets[0];
            benchmark::DoNotOptimize(*infos[0]);
            reader.finish(samples, count, infos, infoCount);
            if (first != value.octets[0]) return false;
            sum += first;
            return true;
        };
        for (int i = 0; i < 64 && ok; ++i) ok = step(); /* warm-up: the pools grown */
        before = jix_bench::g_allocations;
        for (auto _ : state) {
            if (!ok || !(ok = step())) {
                state.SkipWithError("add, take or finish failed");
                break;
            }
        }
        jix_bench::reportAllocations(state, before);
        if (ok && reader.samplesHeld() != 0) state.SkipWithError("the reader holds samples");
        benchmark::DoNotOptimize(reader.readTriggerState());
    }
    benchmark::DoNotOptimize(sum);
    jix_bench::deleteSamplePool();
}
BENCHMARK(BM_PsReaderAddSampleTakeFinish_LikeForLike);

}  // namespace
