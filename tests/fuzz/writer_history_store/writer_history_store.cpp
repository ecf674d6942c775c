/* Fuzz target: operation scripts against the writer history's sample store
 * with two sessions on their own counters, checked after every operation
 * against a std::map model of each session (session SN -> writer SN).
 * Script: each octet pair is an operation and its argument:
 *   0 write to session (arg & 1), from the allocator when arg & 2, and as a
 *     copy sharing the previous write's payload when arg & 4
 *   1 remove and return the sample at model position arg of session arg & 1
 *   2 find the session SN arg in session 0 with all outputs
 *   3 iterate session 1 from SN arg, comparing every step
 *   4 advance the writer SN by arg */
#include "writer_history/WriterHistorySessionManager.h"

#include "../../writer_history/WriterHistoryTestSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <map>

namespace {

#define CHECK(condition) \
    do {                 \
        if (!(condition)) std::abort(); \
    } while (0)

int64_t value(const REDASequenceNumber &sn)
{
    return REDASequenceNumber_toInt64(&sn);
}

// What each session should hold, keyed by session SN. The sample pointers belong to the store.
// nextSn starts at 1, grows with each added sample and never drops on removal, so nextSn - 1 is
// the last SN given out.
struct Model {
    std::map<int64_t, WriterHistorySessionSample *> samples[2];
    int64_t nextSn[2] = {1, 1};
};

// Compares one lookup in session 0 with the model. Result 0 is expected when the SN is held and 7
// when it is not, and the neighbouring SNs are checked in both cases.
void checkFind(WriterHistorySessionManager *store, const Model &model,
               const REDASequenceNumber &writerSn, int64_t sought)
{
    const auto &m = model.samples[0];
    const REDASequenceNumber key = REDASequenceNumber_fromInt64(sought);
    WriterHistorySessionSample *found = nullptr;
    REDASequenceNumber first, following, firstV, followingV;
    const int result = WriterHistorySessionManager_findSample(
        store, &found, &first, &following, &firstV, &followingV, 0, &key,
        nullptr);
    // An empty session reports a first SN one above the following one: after three writes, all
    // removed, first is 4 and following is 3.
    if (m.empty()) {
        CHECK(result == 7 && found == nullptr);
        CHECK(value(first) == model.nextSn[0]);
        CHECK(value(following) == model.nextSn[0] - 1);
        CHECK(value(followingV) == value(writerSn) - 1);
        return;
    }
    CHECK(value(first) == m.begin()->first);
    auto at = m.lower_bound(sought);
    // Nothing is held at or above the sought SN. The answer is the last SN given out, even if that
    // sample is gone: with 1 to 3 written and 3 removed, seeking 3 gives 3.
    if (at == m.end()) {
        CHECK(result == 7 && value(following) == model.nextSn[0] - 1);
        return;
    }
    // The SN falls in a gap or before the first sample. With 1 and 4 held, seeking 2 reports 4
    // along with that sample's virtual SN.
    if (at->first != sought) {
        CHECK(result == 7 && value(following) == at->first);
        CHECK(value(followingV) == value(at->second->virtualSn));
        return;
    }
    // With 1 and 4 held, seeking 1 gives 4 as the following SN, while seeking 4, the last one,
    // gives 4 itself.
    CHECK(result == 0 && found == at->second);
    auto next = std::next(at);
    if (next != m.end()) {
        CHECK(value(following) == next->first);
    } else {
        CHECK(value(following) == sought);
        CHECK(value(followingV) == value(at->second->virtualSn));
    }
}

void checkIteration(WriterHistorySessionManager *store, const Model &model,
                    int64_t start)
{
    const auto &m = model.samples[1];
    const REDASequenceNumber key = REDASequenceNumber_fromInt64(start);
    auto expected = m.lower_bound(start);
    const int result =
        WriterHistorySessionManager_beginSampleIteration(store, 1, &key);
    // Beginning must succeed exactly when some sample lies at or after the start SN.
    CHECK((result == 0) == (expected != m.end()));
    if (result == 0) {
        WriterHistorySessionSample *sample = nullptr;
        for (;;) {
            WriterHistorySessionManager_nextSample(store, &sample, 1);
            if (sample == nullptr) break;
            // Catches a surplus or misplaced sample; the check after the loop catches an iteration
            // that stops early.
            CHECK(expected != m.end() && sample == expected->second);
            CHECK(sample->referenceCount == 1);
            ++expected;
        }
        CHECK(expected == m.end());
    }
    // Called even when beginning failed, so the store has to accept an end without a running
    // iteration.
    WriterHistorySessionManager_endSampleIteration(store, 1);
}

void checkCounts(WriterHistorySessionManager *store, const Model &model)
{
    for (int s = 0; s < 2; ++s) {
        const WriterHistorySession *session = &store->sessions[s];
        CHECK(session->sampleList.nodeCount ==
              static_cast<int32_t>(model.samples[s].size()));
        // The script has no operation that acknowledges samples, so all held samples must count as
        // non-reclaimable.
        CHECK(session->nonReclaimableSampleCount ==
              static_cast<int32_t>(model.samples[s].size()));
        REDASequenceNumber firstSn;
        WriterHistorySessionManager_getFirstAvailableSn(store, &firstSn,
                                                        nullptr, s);
        // When the session is empty this is the SN the next write will get: 6 after five writes
        // and five removals.
        CHECK(value(firstSn) == (model.samples[s].empty()
                                     ? model.nextSn[s]
                                     : model.samples[s].begin()->first));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    whtest::RecordingAllocator allocator;
    VEXA_WriterHistory_Listener listener = {};
    listener.context = &allocator;
    WriterHistorySessionManagerEncapsulation encapsulations[2] = {
        {1, 0, 0, 0}, {2, 0, 0, 1}};
    VEXA_WriterHistory_SizeAlignment keySizes[2] = {{8, 4}, {8, 4}};
    WriterHistorySessionManagerProperty property = whtest::makeProperty(
        &listener, encapsulations, 2, keySizes, 2);
    // Low enough for a script to reach, so the write operation has to handle a null sample.
    property.maxSampleCount = 64;
    REDASequenceNumber writerSn = {0, 1};
    WriterHistorySessionManager *store =
        WriterHistorySessionManager_new(&property, &writerSn, 0);
    CHECK(store != nullptr);
    Model model;
    // The latest written sample, as a payload source for copies; null once that sample has been
    // removed.
    WriterHistorySessionSample *previous = nullptr;
    const MIGRtpsKeyHash keyHash = {{1}, 16};
    const JIXNtpTime now = {1, 0};

    // A trailing single octet is ignored.
    for (size_t i = 0; i + 1 < size; i += 2) {
        const uint8_t op = data[i] % 5;
        const uint8_t arg = data[i + 1];
        const int session = arg & 1;
        switch (op) {
        case 0: {
            // Sharing needs a live previous sample that has a reference count. Either of the two
            // may be removed first later on.
            const bool copy = (arg & 4) != 0 && previous != nullptr &&
                              previous->serializedDataRefCount != nullptr;
            WriterHistorySessionSample *sample =
                WriterHistorySessionManager_getNewSample(
                    store, nullptr, session, &writerSn, 0, &keyHash, nullptr,
                    nullptr, &now, &now, nullptr, nullptr, (arg & 2) != 0,
                    copy ? previous->serializedData : nullptr,
                    copy ? previous->serializedDataRefCount : nullptr, nullptr,
                    nullptr);
            // The model stays unchanged, so a refused write must not use up a session SN; the next
            // successful write would expose it.
            if (sample == nullptr) break; /* the pool's limit */
            // The store assigns the SN when it hands out the sample, before the sample is added.
            CHECK(value(sample->sn) == model.nextSn[session]);
            CHECK(WriterHistorySessionManager_addSample(store, sample) == 1);
            model.samples[session][model.nextSn[session]++] = sample;
            previous = sample;
            break;
        }
        case 1: {
            auto &m = model.samples[session];
            if (m.empty()) break;
            auto at = m.begin();
            // The lowest bit already chose the session, so it is shifted out: arg 7 means session
            // 1 and 3 % 2 = position 1 when two samples are held.
            std::advance(at, (arg >> 1) % m.size());
            WriterHistorySessionSample *sample = at->second;
            if (sample == previous) previous = nullptr;
            CHECK(WriterHistorySessionManager_removeSample(store, sample) == 1);
            // A second removal must report 0. It is tried before the sample is returned, because
            // the pointer must not be used after that.
            CHECK(WriterHistorySessionManager_removeSample(store, sample) == 0);
            WriterHistorySessionManager_returnSample(store, sample);
            m.erase(at);
            break;
        }
        case 2:
            checkFind(store, model, writerSn, arg);
            break;
        case 3:
            checkIteration(store, model, arg);
            break;
        default:
            // Moves 0 to 7 steps, for example 2 for arg 10. Writes with no advance between them
            // carry the same writer SN, while their session SNs still increase.
            for (int k = 0; k < arg % 8; ++k) REDASequenceNumber_plusplus(&writerSn);
            break;
        }
        checkCounts(store, model);
    }
    // Samples may still be held here, so deleting the store must give back their buffers as well,
    // which the next check confirms.
    WriterHistorySessionManager_delete(store);
    CHECK(allocator.outstanding == 0);
    return 0;
}
