/* Fuzz target: hostile application acknowledgments and protocol
 * acknowledgments against an in-memory history with application
 * acknowledgment (keyless, KEEP_ALL, at most 32 samples, at most 4 virtual
 * writers, 3 matched readers asking for application acknowledgment),
 * checked after every operation against a model: per reader the set it
 * acknowledged (interval lists), their intersection, the protocol
 * acknowledgment bound and the set of stored SNs (std::set). The history's
 * invariant checker runs after every operation too.
 * Script: each operation is an octet (op = octet % 4) and its argument:
 *   0 write one sample
 *   1 protocol acknowledgment below the next octet (0: none at all)
 *   2 APP_ACK from reader arg % 4 (3: one never matched), built from the
 *     following octets: (arg >> 2) % 8 intervals of two octets each (first,
 *     last; each minus 4, and 0xFF meaning 2^40), for this history's writer
 *     unless arg & 0x80 names another GUID; every interval carries a
 *     response of its first octet % 4 octets
 *   3 raw APP_ACK body: the next octet is a length, that many octets follow
 *     (read as little endian when the length is odd); the model reads the
 *     message through the same iteration the history uses. */
#include "writer_history/WriterHistoryMemory.h"

#include "../../writer_history/WriterHistoryTestSupport.h"

#include "rtps/RtpsContent.h"
#include "writer_history/WriterHistoryVirtualWriterList.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

constexpr int MAX_SAMPLES = 32;
constexpr int64_t HUGE_SN = int64_t(1) << 40;

/* A set of SNs as sorted, disjoint, non-adjacent closed intervals. */
using Set = std::vector<std::pair<int64_t, int64_t>>;

Set normalized(Set s)
{
    std::sort(s.begin(), s.end());
    Set out;
    for (const auto &i : s) {
        if (!out.empty() && i.first <= out.back().second + 1) {
            out.back().second = std::max(out.back().second, i.second);
        } else {
            out.push_back(i);
        }
    }
    return out;
}

bool covers(const Set &s, const std::pair<int64_t, int64_t> &i)
{
    for (const auto &x : s) {
        if (x.first <= i.first && i.second <= x.second) return true;
    }
    return false;
}

Set intersect(const Set &a, const Set &b)
{
    Set out;
    for (const auto &x : a) {
        for (const auto &y : b) {
            const int64_t lo = std::max(x.first, y.first);
            const int64_t hi = std::min(x.second, y.second);
            if (lo <= hi) out.emplace_back(lo, hi);
        }
    }
    return normalized(out);
}

bool contains(const Set &s, int64_t sn)
{
    for (const auto &x : s) {
        if (x.first <= sn && sn <= x.second) return true;
    }
    return false;
}

struct Model {
    Set reader[3];
    Set intersection;
    std::set<int64_t> stored;
    std::set<int64_t> appAcked;      /* stored SNs acknowledged by all readers */
    std::set<int64_t> protocolAcked; /* stored SNs the protocol acknowledged */
    int64_t nextSn = 1;

    void removeAcknowledged()
    {
        for (auto it = stored.begin(); it != stored.end();) {
            if (protocolAcked.count(*it) != 0 && appAcked.count(*it) != 0) {
                appAcked.erase(*it);
                protocolAcked.erase(*it);
                it = stored.erase(it);
            } else {
                ++it;
            }
        }
    }
};

int64_t snValue(uint8_t octet) { return octet == 0xFF ? HUGE_SN : static_cast<int64_t>(octet) - 4; }

void putBe32(std::vector<char> &b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<char>((v >> s) & 0xFF));
}
void putLe32(std::vector<char> &b, uint32_t v)
{
    for (int s = 0; s < 32; s += 8) b.push_back(static_cast<char>((v >> s) & 0xFF));
}
void putLe16(std::vector<char> &b, uint16_t v)
{
    b.push_back(static_cast<char>(v & 0xFF));
    b.push_back(static_cast<char>(v >> 8));
}

std::vector<char> body(const MIGRtpsGuid &writer,
                       const std::vector<std::pair<int64_t, int64_t>> &iv)
{
    std::vector<char> part;
    for (const auto &i : iv) {
        for (int64_t v : {i.first, i.second}) {
            putLe32(part, static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
            putLe32(part, static_cast<uint32_t>(v));
        }
        const uint16_t responseLength = static_cast<uint16_t>(static_cast<uint64_t>(i.first) % 4);
        part.push_back(0);
        part.push_back(responseLength == 0 ? 1 : 0);
        putLe16(part, responseLength);
        for (uint16_t k = 0; k < responseLength; ++k) part.push_back('r');
        while (part.size() % 4 != 0) part.push_back(0);
    }
    while (part.size() < 12) part.push_back(0);
    std::vector<char> b;
    putLe32(b, 1);
    putBe32(b, writer.hostId);
    putBe32(b, writer.appId);
    putBe32(b, writer.instanceId);
    putBe32(b, writer.objectId);
    putLe16(b, static_cast<uint16_t>(iv.size()));
    putLe16(b, static_cast<uint16_t>(part.size() + 4));
    b.insert(b.end(), part.begin(), part.end());
    putLe32(b, 1);
    return b;
}

std::set<int64_t> historySns(const WriterHistoryMemory *h)
{
    std::set<int64_t> sns;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&h->entryList); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        sns.insert(REDASequenceNumber_toInt64(&WriterHistoryMemory_entryOf(n)->sn));
    }
    return sns;
}

/* Feeds every virtual writer of a message from one reader to the history
 * and the model. */
void feed(VEXA_WriterHistory_Plugin *plugin, WriterHistoryMemory *h, Model &model,
          std::vector<char> &bytes, int little, int readerIndex, const MIGRtpsGuid *readers,
          const MIGRtpsGuid &writer, const JIXNtpTime &now)
{
    MIGRtpsAppAck message;
    char *cursor = bytes.data();
    MIGRtpsAppAck_setFromBuffer(&message, &cursor, static_cast<int>(bytes.size()), little ? 1 : 0);
    int guard = 0;
    for (MIGRtpsAppAckPerVirtualWriter *e = MIGRtpsAppAck_getFirstVirtualWriter(&message);
         e != nullptr && guard < 8; e = MIGRtpsAppAck_getNextVirtualWriter(&message), ++guard) {
        /* What the history will read: the valid intervals, up to the first
         * one that cannot be read. */
        Set message;
        for (REDASequenceNumberInterval *i = MIGRtpsAppAckPerVirtualWriter_getFirstInterval(e);
             i != nullptr; i = MIGRtpsAppAckPerVirtualWriter_getNextInterval(e)) {
            const int64_t first = REDASequenceNumber_toInt64(&i->first);
            const int64_t last = REDASequenceNumber_toInt64(&i->last);
            if (first >= 1 && first <= last) message.emplace_back(first, last);
        }
        message = normalized(message);
        const MIGRtpsGuid from = readers[readerIndex];
        int changed = 0;
        CHECK(plugin->assertAppAck(plugin, &changed, h, e, nullptr, &from, 0, &now, nullptr) == 0);
        /* The writer's virtual writer exists once it wrote. */
        const bool applies = readerIndex < 3 && model.nextSn > 1 &&
                             MIGRtpsGuid_compare(&e->virtualGuid, &writer) == 0;
        if (applies) {
            Set &held = model.reader[readerIndex];
            bool grows = false;
            for (const auto &i : message) grows = grows || !covers(held, i);
            if (grows) {
                held = message;
                model.intersection =
                    intersect(intersect(model.reader[0], model.reader[1]), model.reader[2]);
                for (int64_t sn : model.stored) {
                    if (contains(model.intersection, sn)) model.appAcked.insert(sn);
                }
                model.removeAcknowledged();
            }
        }
        CHECK(historySns(h) == model.stored);
        CHECK(WriterHistoryMemory_checkInvariants(h) == nullptr);
    }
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
    WriterHistorySessionManagerEncapsulation encapsulation = {0, 0, 0, 0};
    VEXA_WriterHistory_SizeAlignment sampleSize = {32, 8};
    VEXA_WriterHistory_SizeAlignment keySize = {16, 4};
    const JIXNtpTime infinite = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    VEXA_WriterHistory_Property p = {};
    p.isKeyless = 1;
    p.initialSamples = 4;
    p.maxSamples = MAX_SAMPLES;
    p.sampleGrowthIncrement = -1;
    p.initialInstances = 1;
    p.maxInstances = 1;
    p.instanceGrowthIncrement = -1;
    p.maxSamplesPerInstance = -1;
    p.instanceHashBuckets = 1;
    p.historyKind = VEXA_WRITERHISTORY_KEEP_ALL;
    p.historyDepth = 1;
    p.lifespan = infinite;
    p.deadlinePeriod = infinite;
    p.inlineQosSize = 8;
    p.inlineQosAlignment = 4;
    p.sessionCount = 1;
    p.encapsulationCount = 1;
    p.encapsulations = &encapsulation;
    p.sampleSizes = &sampleSize;
    p.keySizes = &keySize;
    p.maxInlineKeySize = -1;
    p.initialSn = {-1, 0xFFFFFFFFu};
    p.appAckEnabled = 1;
    p.remoteReaderLimits[0] = 3;
    p.remoteReaderLimits[1] = 3;
    p.initialVirtualWriters = 1;
    p.maxVirtualWriters = 4;
    p.virtualWriterGrowthIncrement = -1;
    p.autopurgeUnregisteredInstancesDelay = infinite;
    p.filterStatusSize = -1;
    const MIGRtpsGuid writer = {1, 2, 3, 0x102};
    const MIGRtpsGuid other = {1, 2, 4, 0x102};
    const MIGRtpsGuid readers[4] = {{5, 5, 1, 7}, {5, 5, 2, 7}, {5, 5, 3, 7}, {5, 5, 4, 7}};
    void *handle = nullptr;
    CHECK(plugin->createHistory(plugin, &handle, &p, &listener, &writer, &writer, nullptr, nullptr,
                                nullptr) == 0);
    WriterHistoryMemory *h = static_cast<WriterHistoryMemory *>(handle);
    const JIXNtpTime now = {1, 0};
    for (int r = 0; r < 3; ++r) {
        int changed = 0;
        CHECK(plugin->assertRemoteReader(plugin, &changed, h, nullptr, &readers[r], nullptr, 1, 0,
                                         1) == 0);
    }
    Model model;
    size_t i = 0;
    auto next = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
    while (i < size) {
        const uint8_t op = next() % 4;
        switch (op) {
        case 0: {
            void *samples[1];
            int32_t ids[1];
            uint32_t count = 0;
            MIGRtpsKeyHash key = {};
            key.length = 16;
            int value = 1;
            const int r = plugin->addSample(plugin, &count, samples, ids, nullptr, nullptr, h, 0,
                                            &key, nullptr, 0, &value, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, &now, 0, 1, 0, nullptr);
            const bool full = static_cast<int>(model.stored.size()) >= MAX_SAMPLES;
            CHECK(full ? r != 0 : r == 0);
            if (r == 0) {
                const int64_t sn = model.nextSn++;
                model.stored.insert(sn);
                if (contains(model.intersection, sn)) model.appAcked.insert(sn);
                for (uint32_t k = 0; k < count; ++k) {
                    int changed = 0;
                    CHECK(plugin->returnSampleLoan(plugin, &changed, h, samples[k], &now) == 0);
                }
                model.removeAcknowledged();
            }
            break;
        }
        case 1: {
            const uint8_t below = next();
            const REDASequenceNumber s = REDASequenceNumber_fromInt64(below);
            int changed = 0;
            CHECK(plugin->changeFirstNonReclaimableSn(plugin, &changed, nullptr, h, 0, nullptr, 0,
                                                      &s, &now) == 0);
            /* Only samples stored now; a later one waits for its own. */
            for (int64_t sn : model.stored) {
                if (sn < below) model.protocolAcked.insert(sn);
            }
            model.removeAcknowledged();
            break;
        }
        case 2: {
            const uint8_t arg = next();
            const int count = (arg >> 2) % 8;
            std::vector<std::pair<int64_t, int64_t>> iv;
            for (int k = 0; k < count; ++k) {
                const int64_t first = snValue(next());
                iv.emplace_back(first, snValue(next()));
            }
            std::vector<char> bytes = body((arg & 0x80) ? other : writer, iv);
            feed(plugin, h, model, bytes, 1, arg % 4, readers, writer, now);
            break;
        }
        case 3: {
            const uint8_t length = next();
            std::vector<char> bytes;
            for (int k = 0; k < length && i < size; ++k) bytes.push_back(static_cast<char>(next()));
            if (bytes.empty()) bytes.push_back(0);
            feed(plugin, h, model, bytes, length & 1, length % 4, readers, writer, now);
            break;
        }
        }
        CHECK(historySns(h) == model.stored);
        CHECK(WriterHistoryMemory_checkInvariants(h) == nullptr);
        /* Peers never grow the virtual writer table past what was written. */
        CHECK(h->virtualWriterList->virtualWriterList.nodeCount <= 1);
    }
    CHECK(plugin->destroyHistory(plugin, h) == 0);
    CHECK(allocator.outstanding == 0);
    plugin->destroy(plugin);
    return 0;
}
