/* Taking from a keyed reader queue against the standard alternative: 1000
 * instances, four 64-octet samples each added through
 * PRESCstReaderCollator_addSample (untimed), then taken in reads of 256 and
 * given back with finish, in instance order (orderedAccess 0) and in
 * reception order (topic scope); beside it the same samples in a
 * std::unordered_map of std::deque, popped instance by instance (instance
 * order) or in arrival order through a std::deque of keys (reception
 * order), each value copied out as a take hands it on. The like-for-like
 * row does with standard containers and plain code what the take and
 * finish must do and the baseline skips: the queue's instance order (the
 * order instances got their first sample) and arrival order, a loaned
 * sample info filled per sample, the read-condition counts, the ranks and
 * view states, and finish giving each sample back to the type plug-in.
 * Time and the allocations counter are per iteration of 4000 samples.
 * Goal: at most 2x, and no heap allocation per sample after warm-up. */
#include "presentation/CstReaderCollatorImpl.h"
#include "presentation/ZeroInPieces.h"

#include "CstReaderCollatorBenchKeys.h"

#include "datastruct/fastBuffer.h"

#include "BenchAllocations.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <vector>

namespace {

constexpr int INSTANCES = 1000;
constexpr int PER_INSTANCE = 4;
constexpr int SAMPLES = INSTANCES * PER_INSTANCE;
constexpr int PER_READ = 256;

struct Value {
    uint8_t octets[64];
};

REDAFastBufferPool *g_samplePool = nullptr;

int32_t guidKeyKind() { return PRES_TYPEPLUGIN_GUID_KEY; }
void *getSample(PRESTypePluginEndpointData, void **handle)
{
    *handle = nullptr;
    return REDAFastBufferPool_getBuffer(g_samplePool);
}
void returnSample(PRESTypePluginEndpointData, void *sample, void *)
{
    REDAFastBufferPool_returnBuffer(g_samplePool, sample);
}
void *createSample(PRESTypePluginEndpointData ed)
{
    void *handle = nullptr;
    return getSample(ed, &handle);
}
void destroySample(PRESTypePluginEndpointData ed, void *sample) { returnSample(ed, sample, nullptr); }
int copyValue(void *destination, const void *sample, void *)
{
    std::memcpy(destination, sample, sizeof(Value));
    return 1;
}

using jix_bench::keyHashOf;

/* The arrival order: round after round over the instances. */
uint32_t keyOfArrival(int i) { return static_cast<uint32_t>(i % INSTANCES); }

/* One warm-up round (every pool at its working size), then per iteration
 * an untimed fill and a timed drain of every sample. */
template <typename Fill, typename Drain>
void runFillAndDrain(benchmark::State &state, Fill fill, Drain drain)
{
    fill();
    if (drain() != SAMPLES) state.SkipWithError("not every sample taken");
    const size_t before = jix_bench::g_allocations;
    for (auto _ : state) {
        state.PauseTiming();
        fill();
        state.ResumeTiming();
        if (drain() != SAMPLES) state.SkipWithError("not every sample taken");
    }
    jix_bench::reportAllocations(state, before);
    state.SetItemsProcessed(state.iterations() * SAMPLES);
}

void BM_CstReaderCollatorTakeFinish(benchmark::State &state)
{
    const int receptionOrder = static_cast<int>(state.range(0));
    REDAFastBufferPoolProperty poolProperty = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    g_samplePool = REDAFastBufferPool_new(sizeof(Value), 8, &poolProperty);
    PRESTypePlugin plugin;
    PRESTypePlugin_initialize(&plugin, PRES_TYPEPLUGIN_KIND_CPP);
    plugin.getKeyKindFnc = guidKeyKind;
    plugin.createSampleFnc = createSample;
    plugin.destroySampleFnc = destroySample;
    plugin.getSampleFnc = getSample;
    plugin.returnSampleFnc = returnSample;
    PRESCstReaderCollatorProperty p;
    PRESCstReaderCollatorProperty_setDefault(&p);
    p.historyKind = 1;
    p.orderedAccess = receptionOrder;
    p.accessScope = 1;
    p.instanceHashBuckets = 1024;
    p.initialSamples = SAMPLES;
    p.initialInstances = INSTANCES;
    p.initialTotalInstances = INSTANCES;
    p.initialInfos = PER_READ;
    p.maxSamplesPerRead = PER_READ;
    PRESCstReaderCollator *q = PRESCstReaderCollator_new(&p, nullptr, nullptr, &plugin, nullptr,
                                                         nullptr, nullptr, nullptr, nullptr,
                                                         nullptr, nullptr, nullptr);
    void **data = nullptr;
    PRESLoanedSampleInfo **infos = nullptr;
    if (q == nullptr || !PRESCstReaderCollator_getSampleArrays(q, &infos, &data)) {
        state.SkipWithError("no queue");
        PRESCstReaderCollator_delete(q);
        REDAFastBufferPool_delete(g_samplePool);
        return;
    }
    std::vector<PRESCstReaderCollatorKeyHash> keys;
    for (uint32_t i = 0; i < INSTANCES; ++i) keys.push_back(keyHashOf(i));
    const MIGRtpsGuid writer = {1, 2, 3, 0x102};
    Value value;
    std::memset(&value, 0x5A, sizeof value);
    int32_t t = 1;
    uint32_t sum = 0;
    const auto fill = [&]() {
        for (int i = 0; i < SAMPLES; ++i) {
            const JIXNtpTime now = {t, static_cast<uint32_t>(i)};
            int32_t available = 0, lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
            PRESCstReaderCollatorKeyHash rejectedKey;
            std::memcpy(value.octets, &i, sizeof i);
            PRESCstReaderCollator_addSample(q, &available, &lost, &lostReason, &rejected,
                                            &rejectedReason, &rejectedKey, copyValue, &value,
                                            nullptr, &writer, &keys[keyOfArrival(i)], nullptr,
                                            PRES_CST_READER_COLLATOR_ADD_DATA, &now, &now, nullptr,
                                            nullptr, nullptr);
        }
        ++t;
    };
    const auto drain = [&]() {
        int taken = 0;
        for (;;) {
            int32_t count = 0, fail = 0;
            PRESCstReaderCollator_take(q, &fail, &data, &count, &infos, &count, -1, -1, -1, -1, -1,
                                       nullptr, nullptr, nullptr, nullptr);
            if (count == 0) break;
            for (int32_t i = 0; i < count; ++i) sum += static_cast<Value *>(data[i])->octets[0];
            taken += count;
            PRESCstReaderCollator_finish(q, data, count, infos, count, nullptr, nullptr, nullptr);
        }
        return taken;
    };
    runFillAndDrain(state, fill, drain);
    benchmark::DoNotOptimize(sum);
    PRESCstReaderCollator_returnSampleArrays(q, &infos, &data);
    PRESCstReaderCollator_delete(q);
    REDAFastBufferPool_delete(g_samplePool);
}
BENCHMARK(BM_CstReaderCollatorTakeFinish)->ArgName("receptionOrder")->Arg(0)->Arg(1);

struct Key16 {
    uint8_t value[16];
    bool operator==(const Key16 &o) const { return std::memcmp(value, o.value, 16) == 0; }
};
struct Key16Hash {
    size_t operator()(const Key16 &k) const
    {
        uint64_t a, b;
        std::memcpy(&a, k.value, 8);
        std::memcpy(&b, k.value + 8, 8);
        return static_cast<size_t>(a ^ (b * 0x9E3779B97F4A7C15ull));
    }
};

/* The standard alternative: a std::unordered_map of std::deque. */
void BM_CstReaderCollatorTakeFinish_Baseline(benchmark::State &state)
{
    const int receptionOrder = static_cast<int>(state.range(0));
    std::unordered_map<Key16, std::deque<Value>, Key16Hash> map;
    std::deque<Key16> arrivals;
    std::vector<Key16> keys;
    for (uint32_t i = 0; i < INSTANCES; ++i) {
        Key16 k;
        std::memcpy(k.value, keyHashOf(i).value, 16);
        keys.push_back(k);
    }
    std::vector<Value> out(PER_READ);
    Value value;
    std::memset(&value, 0x5A, sizeof value);
    uint32_t sum = 0;
    const auto fill = [&]() {
        for (int i = 0; i < SAMPLES; ++i) {
            std::memcpy(value.octets, &i, sizeof i);
            const Key16 &k = keys[keyOfArrival(i)];
            map[k].push_back(value);
            if (receptionOrder) arrivals.push_back(k);
        }
    };
    const auto drain = [&]() {
        int taken = 0, index = 0;
        const auto hand = [&](const Value &v) {
            out[index++] = v;
            if (index == PER_READ) {
                for (const Value &o : out) sum += o.octets[0];
                taken += index;
                index = 0;
            }
        };
        if (receptionOrder) {
            while (!arrivals.empty()) {
                std::deque<Value> &d = map.find(arrivals.front())->second;
                hand(d.front());
                d.pop_front();
                arrivals.pop_front();
            }
        } else {
            for (auto &entry : map) {
                while (!entry.second.empty()) {
                    hand(entry.second.front());
                    entry.second.pop_front();
                }
            }
        }
        for (int i = 0; i < index; ++i) sum += out[i].octets[0];
        return taken + index;
    };
    runFillAndDrain(state, fill, drain);
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_CstReaderCollatorTakeFinish_Baseline)->ArgName("receptionOrder")->Arg(0)->Arg(1);

/* The like-for-like row: the standard parts doing what a take and its
 * finish must do for the caller, and the baseline skips. Each item is
 * required by the take's or the finish's contract:
 *   - the walk orders: instance order visits the instances in the order
 *     they got their first sample since they last held none (the queue's
 *     list of instances with samples; key-hash order only under the
 *     by-key-hash instance order, not set here), each instance's samples in
 *     arrival order; reception order visits all samples in arrival order
 *     across instances. Hence a list of instances with samples and, per
 *     sample, links in its instance's list and in the arrival list (both
 *     doubly linked: a take in one order unlinks from the middle of the
 *     other);
 *   - at most maxSamplesPerRead samples per call, into the caller's data
 *     and info arrays, the counts, the fail reason and the read-condition
 *     state written back;
 *   - each sample selected by the sample, view and instance state masks;
 *   - the info budget tested per lend and given back per return (a read
 *     out of infos is a partial read with OUT_OF_RESOURCES);
 *   - one info per sample lent (a sample read twice before its return is
 *     lent twice), from a free list, cleared up to its extension area (the
 *     extension belongs to the sample-info extension), with the states
 *     before the take, both timestamps converted from NTP fractions, the
 *     instance handle (key hash, length, validity), the publication handle
 *     (the writer GUID's words most significant octet first), the
 *     generation counts, valid data, the publication and reception
 *     numbers, the virtual and original virtual GUIDs and numbers, the
 *     inline-QoS identities when the sample has them, the lending queue;
 *   - the sample's loan count (it lives until its last loan returns);
 *   - the read-condition counts: per instance its READ and NOT_READ
 *     samples, per state combination the instances holding a sample in it,
 *     the state word's bit at 0 <-> 1; a taken NOT_READ sample leaves the
 *     NOT_READ count directly;
 *   - the take: the sample marked removed and unlinked from both lists, an
 *     instance left without samples off the list of instances with samples;
 *   - the ranks: per instance the samples lent in this call, the sample,
 *     generation and absolute generation rank of each info, the view state
 *     NOT_NEW after a sample of the current generation (moving the
 *     instance's counts to the NOT_NEW combinations);
 *   - the queue's count of loans outstanding (the reader's deletion and
 *     loan checks read it);
 *   - finish, for the infos of this queue only (the reader hands one array
 *     to its own and its topic-query queues): the loan count lowered; a
 *     taken sample without loans gives its user data back through the type
 *     plug-in's return-sample operation, its record back to the free list,
 *     the instance's and the queue's held counts lowered (the resource
 *     limits count lent samples) and the instance removal test run (not
 *     alive and nothing held); the budget, the info back to its free list,
 *     both array slots cleared; the read-condition state returned;
 *   - no lock: the caller holds the subscriber's exclusive area, in the
 *     queue's row as here.
 * The untimed fill keeps per sample what the receive side has (the times
 * as NTP times, the numbers and writer GUIDs, the instance found by key
 * hash, both lists and the counts); the take builds each info from it.
 * Left out, as our queue's own design or unused by this take:
 *   - entry records (one per DATA, holding a batch) and the entry, sample
 *     and info fast-buffer pools: one record per sample and free lists;
 *   - the hashed skiplist of keyed entries: instances are looked up on
 *     receive (untimed fill) and by the next-instance forms, not here;
 *   - the unread cursors (firstUnreadEntry, each instance's
 *     firstReadableEntry), the polled count and per-entry read counts:
 *     they speed up NOT_READ-only reads and pick a walk, no result of a
 *     take depends on them;
 *   - the clock and the expiration test per entry: every lifespan is
 *     infinite here;
 *   - the query-condition slots and filter queues, the index manager, the
 *     group order's iterator, read records of virtual writers, the
 *     acknowledgment and durable state in finish: none is configured;
 *   - the history depth count (keep all), the statistics counters, the
 *     logging, the sample-info listener's callbacks (none). */
struct LflInstance;

/* Identities a sample's inline QoS may carry; absent in this run. */
struct LflExtras {
    MIGRtpsGuid relatedOriginalWriter;
    REDASequenceNumber relatedOriginalSn;
    MIGRtpsGuid source, relatedSource, relatedSubscription;
};

struct LflSample {
    void *data;   /* the type plug-in's sample */
    void *handle; /* its handle from the plug-in */
    LflInstance *instance;
    LflSample *previousOfInstance; /* the instance's samples, arrival order */
    LflSample *nextOfInstance;
    LflSample *previousReceived; /* the queue's arrival order */
    LflSample *nextReceived;
    const LflExtras *extras; /* NULL without them */
    JIXNtpTime sourceTimestamp;
    JIXNtpTime receptionTimestamp;
    REDASequenceNumber writerSn;
    REDASequenceNumber virtualSn;
    uint64_t receptionSn;
    MIGRtpsGuid writer;
    MIGRtpsGuid virtualWriter;
    MIGRtpsGuid originalVirtualWriter;
    int32_t state; /* READ or NOT_READ */
    int32_t disposedGenerationCount;
    int32_t noWritersGenerationCount;
    int32_t loanCount;
    int32_t removed; /* taken: off both lists */
    int32_t hasData;
    int32_t sourceTimestampPresent;
    uint32_t flags;
};

struct LflInstance {
    Key16 keyHash;
    int32_t viewState;
    int32_t instanceState;
    int32_t disposedGenerationCount;
    int32_t noWritersGenerationCount;
    int32_t readCount;    /* its samples READ */
    int32_t notReadCount; /* its samples NOT_READ */
    int32_t heldCount;    /* stored, lent ones included */
    LflSample *first;     /* its samples not taken */
    LflSample *last;
    LflInstance *previousWithSamples;
    LflInstance *nextWithSamples;
    int32_t collectionCount; /* lent by the current call, not ranked */
    int32_t collectionDisposedGenerationCount;
    int32_t collectionNoWritersGenerationCount;
};

struct LflLoan {
    PRESLoanedSampleInfo info; /* first: the caller's pointer */
    LflSample *sample;
};

/* The keyed queue of the like-for-like row. */
struct LflQueue {
    PRESTypePlugin *plugin;
    std::unordered_map<Key16, LflInstance *, Key16Hash> instances;
    std::deque<LflInstance> instanceStore;
    std::deque<LflSample> sampleStore;
    std::vector<LflSample *> freeSamples;
    std::deque<LflLoan> loanStore;
    std::vector<LflLoan *> freeLoans;
    LflInstance *withSamplesHead = nullptr;
    LflInstance *withSamplesTail = nullptr;
    LflSample *receivedHead = nullptr;
    LflSample *receivedTail = nullptr;
    int32_t readConditionCounts[24] = {};
    PRESReadConditionStateMask readConditionState = 0;
    int32_t infoBudget = -1; /* unlimited, as maxInfos -1 */
    int32_t storedCount = 0;
    int32_t loanCount = 0;
    uint64_t receptionSequence = 0;
    int instanceOrder = 1;
};

int lflCombination(int32_t sampleState, const LflInstance *inst)
{
    return (sampleState - 1) + 2 * (inst->viewState - 1) + 2 * (inst->instanceState & 6);
}

void lflRaise(LflQueue *q, int c)
{
    if (q->readConditionCounts[c]++ == 0) q->readConditionState |= 1u << c;
}

void lflLower(LflQueue *q, int c)
{
    if (--q->readConditionCounts[c] == 0) q->readConditionState &= ~(1u << c);
}

/* The receive side (untimed): a sample of instance key stored NOT_READ. */
bool lflAdd(LflQueue *q, const Key16 &key, const Value &value, const MIGRtpsGuid &writer,
            const JIXNtpTime &now, int64_t sn)
{
    LflInstance *&slot = q->instances[key];
    if (slot == nullptr) {
        q->instanceStore.emplace_back();
        slot = &q->instanceStore.back();
        std::memset(slot, 0, sizeof *slot);
        slot->keyHash = key;
        slot->viewState = PRES_VIEW_STATE_NEW;
        slot->instanceState = PRES_INSTANCE_STATE_ALIVE;
    }
    LflInstance *inst = slot;
    if (q->freeSamples.empty()) {
        q->sampleStore.emplace_back();
        q->freeSamples.push_back(&q->sampleStore.back());
    }
    LflSample *s = q->freeSamples.back();
    std::memset(s, 0, sizeof *s);
    s->data = q->plugin->getSampleFnc(nullptr, &s->handle);
    if (s->data == nullptr || !copyValue(s->data, &value, nullptr)) return false;
    q->freeSamples.pop_back();
    s->instance = inst;
    s->sourceTimestamp = s->receptionTimestamp = now;
    s->sourceTimestampPresent = 1;
    s->writerSn = s->virtualSn = REDASequenceNumber_fromInt64(sn);
    s->receptionSn = ++q->receptionSequence;
    s->writer = s->virtualWriter = s->originalVirtualWriter = writer;
    s->state = PRES_SAMPLE_STATE_NOT_READ;
    s->disposedGenerationCount = inst->disposedGenerationCount;
    s->noWritersGenerationCount = inst->noWritersGenerationCount;
    s->hasData = 1;
    s->previousOfInstance = inst->last;
    if (inst->last != nullptr) {
        inst->last->nextOfInstance = s;
    } else {
        inst->first = s;
        inst->previousWithSamples = q->withSamplesTail;
        inst->nextWithSamples = nullptr;
        if (q->withSamplesTail != nullptr)
            q->withSamplesTail->nextWithSamples = inst;
        else
            q->withSamplesHead = inst;
        q->withSamplesTail = inst;
    }
    inst->last = s;
    s->previousReceived = q->receivedTail;
    if (q->receivedTail != nullptr)
        q->receivedTail->nextReceived = s;
    else
        q->receivedHead = s;
    q->receivedTail = s;
    if (inst->notReadCount++ == 0) lflRaise(q, lflCombination(PRES_SAMPLE_STATE_NOT_READ, inst));
    ++inst->heldCount;
    ++q->storedCount;
    return true;
}

/* The writer GUID as handle octets: each word most significant octet
 * first. */
void lflOctetsOf(PRESPsReaderQueueHandle *h, const MIGRtpsGuid &g)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const uint32_t words[4] = {__builtin_bswap32(g.hostId), __builtin_bswap32(g.appId),
                               __builtin_bswap32(g.instanceId), __builtin_bswap32(g.objectId)};
#else
    const uint32_t words[4] = {g.hostId, g.appId, g.instanceId, g.objectId};
#endif
    std::memcpy(h->value, words, sizeof words);
    h->length = 16;
    h->isValid = 1;
}

void lflFillInfo(const LflQueue *q, PRESLoanedSampleInfo *info, const LflSample *s)
{
    const LflInstance *inst = s->instance;
    PRESZero_inPieces<offsetof(PRESLoanedSampleInfo, extension)>(info);
    info->sampleState = s->state;
    info->viewState = inst->viewState;
    info->instanceState = inst->instanceState;
    if (s->sourceTimestampPresent) {
        info->sourceTimestampSec = s->sourceTimestamp.sec;
        info->sourceTimestampNanosec = PRESPsReaderQueueTime_nanosecFromFrac(
            s->sourceTimestamp.frac, &info->sourceTimestampSec);
    } else {
        info->sourceTimestampSec = -1;
    }
    std::memcpy(info->instanceHandle.value, inst->keyHash.value, 16);
    info->instanceHandle.length = 16;
    info->instanceHandle.isValid = PRES_INSTANCE_HANDLE_VALID;
    lflOctetsOf(&info->publicationHandle, s->writer);
    info->disposedGenerationCount = s->disposedGenerationCount;
    info->noWritersGenerationCount = s->noWritersGenerationCount;
    info->validData = s->hasData;
    info->receptionTimestampSec = s->receptionTimestamp.sec;
    info->receptionTimestampNanosec = PRESPsReaderQueueTime_nanosecFromFrac(
        s->receptionTimestamp.frac, &info->receptionTimestampSec);
    info->publicationSn = s->writerSn;
    info->receptionSn = s->receptionSn;
    info->publicationVirtualGuid = s->virtualWriter;
    info->publicationVirtualSn = s->writerSn;
    info->originalPublicationVirtualGuid = s->originalVirtualWriter;
    info->originalPublicationVirtualSn = s->virtualSn;
    if (s->extras != nullptr) {
        info->relatedOriginalPublicationVirtualGuid = s->extras->relatedOriginalWriter;
        info->relatedOriginalPublicationVirtualSn = s->extras->relatedOriginalSn;
        info->sourceGuid = s->extras->source;
        info->relatedSourceGuid = s->extras->relatedSource;
        info->relatedSubscriptionGuid = s->extras->relatedSubscription;
    }
    info->flags = s->flags;
    info->queue = reinterpret_cast<PRESPsReaderQueue *>(const_cast<LflQueue *>(q));
}

/* One take call of the like-for-like row. */
struct LflTake {
    LflQueue *q;
    void **data;
    PRESLoanedSampleInfo **infos;
    int32_t index;
    int32_t end;
    int32_t sampleStateMask, viewStateMask, instanceStateMask;
    int outOfInfos;

    bool selects(const LflSample *s) const
    {
        const LflInstance *inst = s->instance;
        return (s->state & sampleStateMask) != 0 && (inst->viewState & viewStateMask) != 0 &&
               (inst->instanceState & instanceStateMask) != 0;
    }

    /* Lends and takes s. Returns: false when infos ran out. */
    bool lendAndTake(LflSample *s)
    {
        if (q->infoBudget == 0) {
            outOfInfos = 1;
            return false;
        }
        if (q->freeLoans.empty()) {
            q->loanStore.emplace_back();
            q->freeLoans.push_back(&q->loanStore.back());
        }
        LflLoan *loan = q->freeLoans.back();
        q->freeLoans.pop_back();
        if (q->infoBudget > 0) --q->infoBudget;
        lflFillInfo(q, &loan->info, s);
        loan->sample = s;
        data[index] = s->data;
        infos[index] = &loan->info;
        ++index;
        ++s->loanCount;
        LflInstance *inst = s->instance;
        if (s->state == PRES_SAMPLE_STATE_NOT_READ) {
            if (--inst->notReadCount == 0) {
                lflLower(q, lflCombination(PRES_SAMPLE_STATE_NOT_READ, inst));
            }
        } else if (--inst->readCount == 0) {
            lflLower(q, lflCombination(PRES_SAMPLE_STATE_READ, inst));
        }
        s->removed = 1;
        if (s->previousOfInstance != nullptr)
            s->previousOfInstance->nextOfInstance = s->nextOfInstance;
        else
            inst->first = s->nextOfInstance;
        if (s->nextOfInstance != nullptr)
            s->nextOfInstance->previousOfInstance = s->previousOfInstance;
        else
            inst->last = s->previousOfInstance;
        if (s->previousReceived != nullptr)
            s->previousReceived->nextReceived = s->nextReceived;
        else
            q->receivedHead = s->nextReceived;
        if (s->nextReceived != nullptr)
            s->nextReceived->previousReceived = s->previousReceived;
        else
            q->receivedTail = s->previousReceived;
        if (inst->first == nullptr) {
            if (inst->previousWithSamples != nullptr) {
                inst->previousWithSamples->nextWithSamples = inst->nextWithSamples;
            } else {
                q->withSamplesHead = inst->nextWithSamples;
            }
            if (inst->nextWithSamples != nullptr) {
                inst->nextWithSamples->previousWithSamples = inst->previousWithSamples;
            } else {
                q->withSamplesTail = inst->previousWithSamples;
            }
        }
        ++inst->collectionCount;
        inst->collectionDisposedGenerationCount = s->disposedGenerationCount;
        inst->collectionNoWritersGenerationCount = s->noWritersGenerationCount;
        return true;
    }

    /* The ranks of the infos from `from`, and NOT_NEW for instances of
     * which a sample of the current generation was lent. */
    void rank(int32_t from)
    {
        for (int32_t i = from; i < index; ++i) {
            PRESLoanedSampleInfo *info = infos[i];
            LflInstance *inst = reinterpret_cast<LflLoan *>(info)->sample->instance;
            const int32_t generations =
                info->disposedGenerationCount + info->noWritersGenerationCount;
            info->sampleRank = --inst->collectionCount;
            info->generationRank = inst->collectionDisposedGenerationCount +
                                   inst->collectionNoWritersGenerationCount - generations;
            info->absoluteGenerationRank =
                inst->disposedGenerationCount + inst->noWritersGenerationCount - generations;
            if (info->absoluteGenerationRank == 0 && inst->viewState != PRES_VIEW_STATE_NOT_NEW) {
                const int oldRead = lflCombination(PRES_SAMPLE_STATE_READ, inst);
                const int oldNotRead = lflCombination(PRES_SAMPLE_STATE_NOT_READ, inst);
                inst->viewState = PRES_VIEW_STATE_NOT_NEW;
                if (inst->readCount != 0) {
                    lflLower(q, oldRead);
                    lflRaise(q, lflCombination(PRES_SAMPLE_STATE_READ, inst));
                }
                if (inst->notReadCount != 0) {
                    lflLower(q, oldNotRead);
                    lflRaise(q, lflCombination(PRES_SAMPLE_STATE_NOT_READ, inst));
                }
            }
        }
    }
};

/* Takes up to maxSamplesPerRead samples selected by the masks into data and
 * infos. Returns: the count. */
int32_t lflTake(LflQueue *q, int32_t *failReason, void **data, PRESLoanedSampleInfo **infos,
                int32_t maxSamples, int32_t sampleStateMask, int32_t viewStateMask,
                int32_t instanceStateMask, PRESReadConditionStateMask *rcs)
{
    *failReason = PRES_RETCODE_OK;
    LflTake t{q,
              data,
              infos,
              0,
              maxSamples >= 0 && maxSamples < PER_READ ? maxSamples : PER_READ,
              sampleStateMask,
              viewStateMask,
              instanceStateMask,
              0};
    if (q->instanceOrder) {
        /* Each instance's infos are ranked once the walk leaves it. */
        LflInstance *inst = q->withSamplesHead;
        while (inst != nullptr && t.index < t.end && !t.outOfInfos) {
            LflInstance *nextInstance = inst->nextWithSamples;
            const int32_t from = t.index;
            LflSample *s = inst->first;
            while (s != nullptr && t.index < t.end) {
                LflSample *next = s->nextOfInstance;
                if (t.selects(s) && !t.lendAndTake(s)) break;
                s = next;
            }
            t.rank(from);
            inst = nextInstance;
        }
    } else {
        LflSample *s = q->receivedHead;
        while (s != nullptr && t.index < t.end) {
            LflSample *next = s->nextReceived;
            if (t.selects(s) && !t.lendAndTake(s)) break;
            s = next;
        }
        t.rank(0);
    }
    if (t.outOfInfos) *failReason = PRES_RETCODE_OUT_OF_RESOURCES;
    q->loanCount += t.index;
    *rcs = q->readConditionState;
    return t.index;
}

/* Gives back the loans of this queue among infos[0, count). Returns: the
 * read-condition state. */
PRESReadConditionStateMask lflFinish(LflQueue *q, void **data, PRESLoanedSampleInfo **infos,
                                     int32_t count)
{
    const PRESPsReaderQueue *tag = reinterpret_cast<PRESPsReaderQueue *>(q);
    int32_t returned = 0;
    for (int32_t i = 0; i < count; ++i) {
        PRESLoanedSampleInfo *info = infos[i];
        if (info == nullptr || info->queue != tag) continue;
        LflLoan *loan = reinterpret_cast<LflLoan *>(info);
        LflSample *s = loan->sample;
        if (--s->loanCount == 0 && s->removed) {
            LflInstance *inst = s->instance;
            --inst->heldCount;
            --q->storedCount;
            q->plugin->returnSampleFnc(nullptr, s->data, s->handle);
            q->freeSamples.push_back(s);
            if (inst->instanceState != PRES_INSTANCE_STATE_ALIVE && inst->heldCount == 0) {
                q->instances.erase(inst->keyHash); /* its record stays in the store */
            }
        }
        if (q->infoBudget >= 0) ++q->infoBudget;
        q->freeLoans.push_back(loan);
        infos[i] = nullptr;
        data[i] = nullptr;
        ++returned;
    }
    q->loanCount -= returned;
    return q->readConditionState;
}

void BM_CstReaderCollatorTakeFinish_LikeForLike(benchmark::State &state)
{
    const int receptionOrder = static_cast<int>(state.range(0));
    REDAFastBufferPoolProperty poolProperty = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    g_samplePool = REDAFastBufferPool_new(sizeof(Value), 8, &poolProperty);
    PRESTypePlugin plugin;
    PRESTypePlugin_initialize(&plugin, PRES_TYPEPLUGIN_KIND_CPP);
    plugin.getSampleFnc = getSample;
    plugin.returnSampleFnc = returnSample;
    if (g_samplePool == nullptr) {
        state.SkipWithError("no sample pool");
        return;
    }
    LflQueue q;
    q.plugin = &plugin;
    q.instanceOrder = !receptionOrder;
    q.freeSamples.reserve(SAMPLES);
    q.freeLoans.reserve(PER_READ);
    q.instances.reserve(INSTANCES);
    std::vector<Key16> keys;
    for (uint32_t i = 0; i < INSTANCES; ++i) {
        Key16 k;
        std::memcpy(k.value, keyHashOf(i).value, 16);
        keys.push_back(k);
    }
    const MIGRtpsGuid writer = {1, 2, 3, 0x102};
    std::vector<void *> data(PER_READ + 1, nullptr);
    std::vector<PRESLoanedSampleInfo *> infos(PER_READ + 1, nullptr);
    Value value;
    std::memset(&value, 0x5A, sizeof value);
    int32_t t = 1;
    int64_t sn = 0;
    uint32_t sum = 0;
    PRESReadConditionStateMask rcs = 0;
    bool stored = true;
    const auto fill = [&]() {
        for (int i = 0; i < SAMPLES; ++i) {
            const JIXNtpTime now = {t, static_cast<uint32_t>(i)};
            std::memcpy(value.octets, &i, sizeof i);
            stored = lflAdd(&q, keys[keyOfArrival(i)], value, writer, now, ++sn) && stored;
        }
        ++t;
    };
    /* The order and the ranks, checked once: instance order gives instance
     * k's arrivals k, k + 1000, ... ranked 3 to 0; reception order the
     * arrivals in turn, each alone of its instance in its read. */
    int checked = 0, wrong = 0;
    const auto check = [&](int32_t count) {
        for (int32_t i = 0; i < count; ++i, ++checked) {
            int arrival;
            std::memcpy(&arrival, static_cast<Value *>(data[i])->octets, sizeof arrival);
            const int expected =
                receptionOrder ? checked
                               : (checked / PER_INSTANCE) + INSTANCES * (checked % PER_INSTANCE);
            const int32_t rank = receptionOrder ? 0 : PER_INSTANCE - 1 - checked % PER_INSTANCE;
            if (arrival != expected || infos[i]->sampleRank != rank ||
                std::memcmp(infos[i]->instanceHandle.value, keys[keyOfArrival(arrival)].value,
                            16) != 0) {
                ++wrong;
            }
        }
    };
    bool checking = false;
    const auto drain = [&]() {
        int taken = 0;
        for (;;) {
            int32_t fail = 0;
            const int32_t count =
                lflTake(&q, &fail, data.data(), infos.data(), -1, -1, -1, -1, &rcs);
            if (count == 0) break;
            if (checking) check(count);
            for (int32_t i = 0; i < count; ++i) sum += static_cast<Value *>(data[i])->octets[0];
            taken += count;
            rcs = lflFinish(&q, data.data(), infos.data(), count);
        }
        return taken;
    };
    fill();
    checking = true;
    const int first = drain();
    checking = false;
    if (first != SAMPLES || wrong != 0 || !stored) {
        state.SkipWithError("first take out of order or incomplete");
    } else {
        runFillAndDrain(state, fill, drain);
    }
    if (!stored || q.storedCount != 0 || q.loanCount != 0 || rcs != 0) {
        state.SkipWithError("samples left held or lent");
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(rcs);
    REDAFastBufferPool_delete(g_samplePool);
}
BENCHMARK(BM_CstReaderCollatorTakeFinish_LikeForLike)->ArgName("receptionOrder")->Arg(0)->Arg(1);

}  // namespace
