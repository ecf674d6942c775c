/* Fuzz target: operation scripts against an in-memory writer history
 * (keyed, KEEP_LAST depth 2, four instances, two sessions), checked after
 * every operation against a std::map model of the stored entries (SN ->
 * instance) and the history's invariant checker. Loans are held and given
 * back in script order, so removals meet loaned entries.
 * Script: each octet pair is an operation and its argument:
 *   0 write instance arg % 4, keeping the loans when arg & 4
 *   1 dispose (arg & 8: unregister) instance arg % 4, loans as for 0
 *   2 give back the oldest loan held (arg & 1: every loan)
 *   3 register instance arg % 4
 *   4 purge instance arg % 4 when none of its entries is loaned
 *   5 begin a coherent set (arg & 1) or end it with the marker
 * Nothing is ever acknowledged, so every marker stays owed: the end of a
 * set keeps the history's embedded marker of an earlier set in place and
 * takes a marker from the marker pool (as many as the depth of each of the
 * four instances). Once the markers outnumber the samples the history
 * counts (lent ones removed meanwhile among them), the end first gives up
 * the oldest marker not on loan whose set holds no sample any more (the
 * oldest entry, or one right after another marker); the embedded one so
 * given up marks the new end. With the pool spent and nothing to give up
 * the end fails as out of resources, or as resource contention when a
 * lent marker would go once given back. A lent embedded marker is passed
 * over like an owed one: the end takes a marker of the pool. */
#include "writer_history/WriterHistoryMemory.h"

#include "../../writer_history/WriterHistoryTestSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace {

#define CHECK(condition)                                                 \
    do {                                                                 \
        if (!(condition)) {                                              \
            std::fprintf(stderr, "check failed at line %d\n", __LINE__); \
            std::abort();                                                \
        }                                                                \
    } while (0)

constexpr int kEmbeddedMarker = -1; /* the history's own marker entry */
constexpr int kPooledMarker = -2;   /* a marker of the marker pool */
constexpr int kMarkerPoolSize = 8;  /* the depth, for each of four instances */

struct Model {
    std::map<int64_t, int> entries; /* SN -> instance, or a marker kind */
    std::map<int, std::deque<int64_t>> perInstance;
    std::map<int64_t, int> loans;   /* SN -> loans held of its entry */
    std::set<int64_t> lentRemoved;  /* samples removed while lent */
    int64_t nextSn = 1;
    int64_t embeddedMarkerSn = 0; /* 0 while the embedded marker is out */
    int pooledMarkers = 0;        /* pooled markers in the history */

    int loansOf(int64_t sn) const
    {
        const auto l = loans.find(sn);
        return l == loans.end() ? 0 : l->second;
    }
    /* The samples the history counts: those stored, and those removed
     * while lent until their last loan comes back. */
    int32_t entryCount() const
    {
        int32_t count = static_cast<int32_t>(lentRemoved.size());
        for (const auto &e : entries) count += e.second >= 0;
        return count;
    }
    void removeSample(int64_t sn)
    {
        entries.erase(sn);
        if (loansOf(sn) > 0) lentRemoved.insert(sn);
    }
    void giveBack(int64_t sn)
    {
        if (--loans[sn] == 0) lentRemoved.erase(sn);
    }
    /* Gives up the oldest marker not lent whose set holds no sample. */
    bool giveUpMarker()
    {
        int setGone = 1;
        for (const auto &e : entries) {
            if (e.second >= 0) {
                setGone = 0;
                continue;
            }
            if (setGone && loansOf(e.first) == 0) {
                if (e.second == kEmbeddedMarker) {
                    embeddedMarkerSn = 0;
                } else {
                    --pooledMarkers;
                }
                entries.erase(e.first);
                return true;
            }
            setGone = 1;
        }
        return false;
    }
    /* Whether a lent marker whose set holds no sample would go once given
     * back: an end at the spent pool then waits for that return. */
    bool lentMarkerMayGo() const
    {
        int setGone = 1;
        for (const auto &e : entries) {
            if (e.second >= 0) {
                setGone = 0;
                continue;
            }
            if (setGone && loansOf(e.first) > 0) return true;
            setGone = 1;
        }
        return false;
    }
};

MIGRtpsKeyHash keyOf(int k)
{
    MIGRtpsKeyHash h = {};
    h.value[0] = static_cast<uint8_t>(k + 1);
    h.length = 16;
    return h;
}

std::vector<int64_t> historySns(const WriterHistoryMemory *h)
{
    std::vector<int64_t> sns;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&h->entryList); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        sns.push_back(REDASequenceNumber_toInt64(&WriterHistoryMemory_entryOf(n)->sn));
    }
    return sns;
}

int evaluateAll(VEXA_WriterHistory_Listener *, const void *,
                const VEXA_WriterHistory_FilterSampleInfo *, int32_t, int *pass, int32_t *remember)
{
    *pass = 1;
    *remember = 1;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    VEXA_WriterHistory_Plugin *plugin = nullptr;
    CHECK(VEXA_WriterHistory_MemoryPlugin_create(&plugin) == 0);
    whtest::RecordingAllocator allocator;
    VEXA_WriterHistory_Listener listener = {};
    listener.context = &allocator;
    listener.newAllocator = whtest::newAllocator;
    listener.deleteAllocator = whtest::deleteAllocator;
    listener.getBuffer = whtest::getBuffer;
    listener.returnBuffer = whtest::returnBuffer;
    listener.evaluateSample = evaluateAll;
    WriterHistorySessionManagerEncapsulation encapsulation = {0, 0, 0, 0};
    VEXA_WriterHistory_SizeAlignment sampleSize = {32, 8};
    VEXA_WriterHistory_SizeAlignment keySize = {16, 4};
    const JIXNtpTime infinite = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    VEXA_WriterHistory_Property p = {};
    p.initialSamples = 4;
    p.maxSamples = -1;
    p.sampleGrowthIncrement = -1;
    p.initialInstances = 4;
    p.maxInstances = 4;
    p.instanceGrowthIncrement = -1;
    p.maxSamplesPerInstance = -1;
    p.instanceHashBuckets = 1;
    p.historyKind = VEXA_WRITERHISTORY_KEEP_LAST;
    p.historyDepth = 2;
    p.keepAcknowledgedSamples = 1;
    p.lifespan = infinite;
    p.inlineQosSize = 8;
    p.inlineQosAlignment = 4;
    p.sessionCount = 2;
    p.encapsulationCount = 1;
    p.encapsulations = &encapsulation;
    p.sampleSizes = &sampleSize;
    p.keySizes = &keySize;
    p.maxInlineKeySize = -1;
    p.initialSn = {-1, 0xFFFFFFFFu};
    p.initialVirtualWriters = 1;
    p.maxVirtualWriters = -1;
    p.virtualWriterGrowthIncrement = -1;
    p.autopurgeUnregisteredInstancesDelay = infinite;
    p.filterStatusSize = -1;
    p.instanceReplacementKind = WRITERHISTORY_UNREGISTERED_INSTANCE_REPLACEMENT;
    const MIGRtpsGuid writer = {1, 2, 3, 0x102};
    void *handle = nullptr;
    CHECK(plugin->createHistory(plugin, &handle, &p, &listener, &writer, &writer, nullptr, nullptr,
                                nullptr) == 0);
    WriterHistoryMemory *h = static_cast<WriterHistoryMemory *>(handle);
    Model model;
    std::deque<std::pair<WriterHistorySessionSample *, int64_t>> loans; /* with their SN */
    const JIXNtpTime now = {1, 0};
    int inCoherentSet = 0;
    int writesInSet = 0;

    for (size_t i = 0; i + 1 < size; i += 2) {
        const uint8_t op = data[i] % 6;
        const uint8_t arg = data[i + 1];
        const int k = arg % 4;
        MIGRtpsKeyHash key = keyOf(k);
        switch (op) {
        case 0:
        case 1: {
            int32_t kind = op == 0 ? WRITERHISTORY_SAMPLE_KIND_WRITE
                                   : ((arg & 8) ? WRITERHISTORY_SAMPLE_KIND_UNREGISTER
                                                : WRITERHISTORY_SAMPLE_KIND_DISPOSE);
            void *samples[2];
            int32_t ids[2];
            uint32_t count = 0;
            int value = k;
            const int exists = h->instanceCount > 0 &&
                               REDAHashedSkiplist_findNodeEA(h->instanceIndex, &key) != nullptr;
            const int r = plugin->addSample(plugin, &count, samples, ids, nullptr, nullptr, h, kind,
                                            &key, nullptr, 0, &value, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, &now, 0, 1, 0, nullptr);
            if (r != 0) {
                /* Only a full instance table may refuse a new instance. */
                CHECK(!exists && count == 0);
                CHECK(REDASequenceNumber_toInt64(&h->nextSn) == model.nextSn);
                break;
            }
            CHECK(count == 2);
            std::deque<int64_t> &mine = model.perInstance[k];
            if (mine.size() == 2) {
                model.removeSample(mine.front());
                mine.pop_front();
            }
            mine.push_back(model.nextSn);
            model.entries[model.nextSn] = k;
            if (inCoherentSet) ++writesInSet;
            for (uint32_t s = 0; s < count; ++s) {
                WriterHistorySessionSample *sample =
                    static_cast<WriterHistorySessionSample *>(samples[s]);
                if (arg & 4) {
                    loans.emplace_back(sample, model.nextSn);
                    ++model.loans[model.nextSn];
                } else {
                    int changed = 0;
                    CHECK(plugin->returnSampleLoan(plugin, &changed, h, sample, &now) == 0);
                }
            }
            ++model.nextSn;
            break;
        }
        case 2:
            while (!loans.empty()) {
                int changed = 0;
                CHECK(plugin->returnSampleLoan(plugin, &changed, h, loans.front().first, &now) ==
                      0);
                model.giveBack(loans.front().second);
                loans.pop_front();
                if (!(arg & 1)) break;
            }
            break;
        case 3: {
            int value = k;
            const int r = plugin->registerInstance(plugin, h, &key, &value, nullptr, &now);
            CHECK(r == 0 || r == WRITERHISTORY_RETCODE_OUT_OF_RESOURCES ||
                  r == WRITERHISTORY_RETCODE_FULL);
            break;
        }
        case 4: {
            WriterHistoryMemoryKeyedEntry *instance = nullptr;
            if (WriterHistoryMemoryPlugin_findInstanceEntry(plugin, &instance, h, &key) != 0) break;
            int loaned = 0;
            for (REDAInlineListNode *n = REDAInlineList_getFirst(&instance->entries); n != nullptr;
                 n = REDAInlineListNode_getNext(n)) {
                loaned |= WriterHistoryMemoryEntry_isLoaned(WriterHistoryMemory_entryOf(n));
            }
            if (loaned || instance->loanCount > 0) break;
            CHECK(plugin->purgeInstance(plugin, h, &key) == 0);
            for (int64_t sn : model.perInstance[k]) model.removeSample(sn);
            model.perInstance.erase(k);
            break;
        }
        default: {
            if (arg & 1) {
                CHECK(plugin->beginCoherentChanges(plugin, h) == 0);
                inCoherentSet = 1;
                writesInSet = 0;
                break;
            }
            if (!inCoherentSet) break;
            void *samples[2];
            int32_t ids[2];
            uint32_t count = 0;
            const int r = plugin->addSample(plugin, &count, samples, ids, nullptr, nullptr, h,
                                            WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET, &key,
                                            nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, &now, 0, 1, 0, nullptr);
            if (writesInSet == 0) {
                CHECK(r == WRITERHISTORY_RETCODE_EMPTY_COHERENT_SET);
                inCoherentSet = 0;
                break;
            }
            if (model.embeddedMarkerSn != 0 &&
                model.pooledMarkers + 1 > model.entryCount()) {
                model.giveUpMarker();
            }
            int pooled = 0;
            if (model.embeddedMarkerSn != 0 && model.pooledMarkers == kMarkerPoolSize) {
                model.giveUpMarker();
            }
            if (model.embeddedMarkerSn != 0) {
                if (model.pooledMarkers == kMarkerPoolSize) {
                    CHECK(r == (model.lentMarkerMayGo() ? WRITERHISTORY_RETCODE_RESOURCE_CONTENTION
                                                        : WRITERHISTORY_RETCODE_OUT_OF_RESOURCES));
                    CHECK(h->inCoherentSet == 1);
                    break;
                }
                pooled = 1;
            }
            CHECK(r == 0);
            if (pooled) {
                model.entries[model.nextSn] = kPooledMarker;
                ++model.pooledMarkers;
            } else {
                model.embeddedMarkerSn = model.nextSn;
                model.entries[model.nextSn] = kEmbeddedMarker;
            }
            inCoherentSet = 0;
            for (uint32_t s = 0; s < count; ++s) {
                loans.emplace_back(static_cast<WriterHistorySessionSample *>(samples[s]),
                                   model.nextSn);
                ++model.loans[model.nextSn];
            }
            ++model.nextSn;
            break;
        }
        }
        if (const char *broken = WriterHistoryMemory_checkInvariants(h)) {
            std::fprintf(stderr, "invariant: %s\n", broken);
            std::abort();
        }
        std::vector<int64_t> expected;
        for (const auto &e : model.entries) expected.push_back(e.first);
        CHECK(historySns(h) == expected);
        CHECK(h->coherentSetMarkerEntry.detached == (model.embeddedMarkerSn == 0));
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&h->entryList); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            const WriterHistoryMemoryEntry *e = WriterHistoryMemory_entryOf(n);
            if (e->kind != WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET) continue;
            CHECK(model.entries[REDASequenceNumber_toInt64(&e->sn)] ==
                  (WriterHistoryMemory_isPooledMarker(h, e) ? kPooledMarker : kEmbeddedMarker));
        }
        CHECK(REDASequenceNumber_toInt64(&h->nextSn) == model.nextSn);
        CHECK(h->entryCount == model.entryCount());
    }
    for (const auto &loan : loans) {
        int changed = 0;
        CHECK(plugin->returnSampleLoan(plugin, &changed, h, loan.first, &now) == 0);
    }
    CHECK(WriterHistoryMemory_checkInvariants(h) == nullptr);
    CHECK(plugin->destroyHistory(plugin, h) == 0);
    CHECK(allocator.outstanding == 0);
    plugin->destroy(plugin);
    return 0;
}
