/* The keyed reader queue's inline-QoS step: what a received DATA's
 * parameters put into an entry beyond the keyless queue's reads, the key
 * hash read or computed, the drops, and a local sample's identities. */
#include "CstReaderCollatorOctets.h"
#include "CstReaderCollatorTestSupport.h"
#include "TypePluginTestSupport.h"

#include "presentation/ReaderQueueInlineQos.h"

#include "support/LogCapture.h"

#include <functional>
#include <string>

namespace {

using jixtest::KeyedTestType;
using jixtest::Octets;
using jixtest::expectedHash;
using jixtest::hashOf;
using jixtest::receivedOf;
using jixtest::same;

constexpr uint8_t Q = PRES_CST_READER_COLLATOR_DATA_FLAG_INLINE_QOS;
constexpr uint8_t D = PRES_CST_READER_COLLATOR_DATA_FLAG_DATA;
constexpr uint8_t K = PRES_CST_READER_COLLATOR_DATA_FLAG_KEY;

const MIGRtpsGuid WRITER = {0x11, 0x22, 0x33, 0x44};
const MIGRtpsGuid READER = {0xA1, 0xA2, 0xA3, 0xA4};

class CstReaderCollatorStoreTest : public jixtest::CstReaderCollatorFixture {
protected:
    void SetUp() override
    {
        CstReaderCollatorFixture::SetUp();
        property.readerGuid = READER;
    }
    PRESCstReaderCollatorRemoteWriterQueue *writer()
    {
        const PRESReaderQueueRemoteWriterReliability reliability = {2, {1, 0}};
        int32_t reason = 0;
        return PRESCstReaderCollator_getRemoteWriterQueue(queue, &reason, nullptr, &WRITER, nullptr,
                                                          nullptr, nullptr, 0, 0, nullptr,
                                                          &reliability, 0, 0);
    }
    /* Makes a best-effort queue filtering in serialized form with slots
     * query slots, on which the instance of key 3 is known before its first
     * sample. Returns: the queue of WRITER, or NULL. */
    PRESCstReaderCollatorRemoteWriterQueue *serializedQueryQueue(int32_t slots)
    {
        property.filterOnSerializedOnly = 1;
        property.maxQueryConditionFilters = slots;
        property.reliabilityKind = 1;
        queue = jixtest::newCstReaderCollator(&property, &plugin);
        if (queue == nullptr || registerKey(3) == nullptr) return nullptr;
        return jixtest::remoteWriterOf(queue, WRITER);
    }
    /* Receives the DATA of kind (0 data, 2 dispose) of key 3 at sn from w.
     * Returns: the instance of key 3 afterwards, or NULL. */
    const PRESCstReaderCollatorRegisteredInstanceEntry *receiveKey3(
        PRESCstReaderCollatorRemoteWriterQueue *w, uint32_t sn, int32_t kind)
    {
        jixtest::Datagram d = jixtest::dataOf(false, 3, sn, kind);
        if (jixtest::receiveAt10(queue, w, d.get()).result != 1) return nullptr;
        return registeredOrNull(3);
    }
    PRESCstReaderCollatorEntry *entry()
    {
        int32_t reason = 0;
        return PRESCstReaderCollator_getCollatorEntry(queue, &reason, 1, 1, 0, 0, 0);
    }
};

Octets &guidValue(Octets &o, const MIGRtpsGuid &g)
{
    /* GUIDs are octets on the wire: big-endian words whatever the order. */
    for (uint32_t w : {g.hostId, g.appId, g.instanceId, g.objectId}) {
        o.u8(w >> 24).u8((w >> 16) & 0xFF).u8((w >> 8) & 0xFF).u8(w & 0xFF);
    }
    return o;
}

TEST_F(CstReaderCollatorStoreTest, KeyedParametersReachTheEntry)
{
    const PRESCstReaderCollatorKeyHash inlineHash = hashOf(0x30);
    const MIGRtpsGuid other = {1, 2, 3, 4};
    const MIGRtpsGuid source = {5, 6, 7, 8};
    using Check = std::function<void(const PRESCstReaderCollatorEntry &, int32_t given,
                                     const PRESCstReaderCollatorRemoteWriterQueue &)>;
    struct Row {
        const char *name;
        std::function<void(Octets &)> parameters;
        Check check;
    };
    const Row rows[] = {
        {"strength", [](Octets &o) { o.u16(0x0006).u16(4).u32(0xFFFFFFF9); },
         [](const PRESCstReaderCollatorEntry &e, int32_t, const auto &) {
             EXPECT_EQ(-7, e.strength);
             EXPECT_TRUE(e.inlineQosFlags & PRES_INLINE_QOS_FLAG_OWNERSHIP_STRENGTH);
         }},
        {"deadline and latency budget",
         [](Octets &o) { o.u16(0x0023).u16(8).u32(3).u32(5).u16(0x0027).u16(8).u32(9).u32(11); },
         [](const PRESCstReaderCollatorEntry &e, int32_t, const auto &) {
             EXPECT_EQ(3, e.deadline.sec);
             EXPECT_EQ(5u, e.deadline.frac);
             EXPECT_EQ(9, e.latencyBudget.sec);
             EXPECT_EQ(11u, e.latencyBudget.frac);
             EXPECT_EQ(PRES_INLINE_QOS_FLAG_DEADLINE | PRES_INLINE_QOS_FLAG_LATENCY_BUDGET,
                       e.inlineQosFlags);
         }},
        {"inline key hash counts as given",
         [&](Octets &o) { o.keyHashParameter(inlineHash.value); },
         [&](const PRESCstReaderCollatorEntry &e, int32_t given, const auto &) {
             EXPECT_EQ(1, given);
             EXPECT_TRUE(same(inlineHash, e.keyHash));
             EXPECT_EQ(0, KeyedTestType::sampleToKeyHashCalls());
         }},
        {"no key hash: computed from the data", [](Octets &) {},
         [](const PRESCstReaderCollatorEntry &e, int32_t given, const auto &) {
             EXPECT_EQ(0, given);
             EXPECT_TRUE(same(expectedHash(7), e.keyHash));
             EXPECT_EQ(1, KeyedTestType::sampleToKeyHashCalls());
         }},
        {"disposed", [](Octets &o) { o.u16(0x0071).u16(4).u8(0).u8(0).u8(0).u8(1); },
         [](const PRESCstReaderCollatorEntry &e, int32_t, const auto &) {
             EXPECT_EQ(2, e.kind);
             EXPECT_EQ(0u, e.statusInfo);
         }},
        {"unregistered", [](Octets &o) { o.u16(0x0071).u16(4).u8(0).u8(0).u8(0).u8(2); },
         [](const PRESCstReaderCollatorEntry &e, int32_t, const auto &) { EXPECT_EQ(1, e.kind); }},
        {"disposed, unregistered, upper bits kept",
         [](Octets &o) { o.u16(0x0071).u16(4).u8(0).u8(1).u8(0).u8(3); },
         [](const PRESCstReaderCollatorEntry &e, int32_t, const auto &) {
             EXPECT_EQ(3, e.kind);
             EXPECT_EQ(1u, e.statusInfo);
         }},
        {"coherent set: the word that does not fit stops the read",
         [](Octets &o) { o.u16(0x0056).u16(4).u32(6); },
         [](const PRESCstReaderCollatorEntry &e, int32_t, const auto &) {
             EXPECT_EQ(6, e.coherentSetSn.high);
             EXPECT_EQ(0xFFFFFFFFu, e.coherentSetSn.low);
         }},
        {"coherent set, both words", [](Octets &o) { o.u16(0x0056).u16(8).u32(0).u32(12); },
         [](const PRESCstReaderCollatorEntry &e, int32_t, const auto &) {
             EXPECT_EQ(0, e.coherentSetSn.high);
             EXPECT_EQ(12u, e.coherentSetSn.low);
         }},
        {"directed to this reader", [](Octets &o) {
             o.u16(0x0057).u16(16);
             for (uint32_t w : {READER.hostId, READER.appId, READER.instanceId, READER.objectId}) {
                 o.u32(w);
             }
         },
         [](const PRESCstReaderCollatorEntry &e, int32_t, const auto &) {
             EXPECT_EQ(1, e.directedToThisReader);
         }},
        {"directed elsewhere", [](Octets &o) { o.u16(0x0057).u16(16).u32(1).u32(2).u32(3).u32(4); },
         [](const PRESCstReaderCollatorEntry &e, int32_t, const auto &) {
             EXPECT_EQ(0, e.directedToThisReader);
         }},
        {"directed write cut short: the words read, not a match",
         [](Octets &o) { o.u16(0x0057).u16(8).u32(READER.hostId).u32(READER.appId); },
         [](const PRESCstReaderCollatorEntry &e, int32_t, const auto &) {
             EXPECT_EQ(0, e.directedToThisReader);
         }},
        {"no source GUID: the writer's; no virtual writer default", [](Octets &) {},
         [](const PRESCstReaderCollatorEntry &e, int32_t, const auto &w) {
             EXPECT_EQ(0, PRESCstReaderCollatorGuid_compare(w.virtualGuid, e.firstSample.sourceGuid));
             const MIGRtpsGuid zero = {0, 0, 0, 0};
             EXPECT_EQ(0, PRESCstReaderCollatorGuid_compare(zero, e.originalVirtualWriterGuid));
             EXPECT_EQ(1, e.directedToThisReader);
             EXPECT_EQ(-1, e.coherentSetSn.high);
         }},
        {"source GUID and original writer kept",
         [&](Octets &o) {
             guidValue(o.u16(0x8011).u16(16), source);
             guidValue(o.u16(0x0061).u16(24), other).u32(0).u32(77);
         },
         [&](const PRESCstReaderCollatorEntry &e, int32_t, const auto &) {
             EXPECT_EQ(0, PRESCstReaderCollatorGuid_compare(source, e.firstSample.sourceGuid));
             EXPECT_EQ(0, PRESCstReaderCollatorGuid_compare(other, e.originalVirtualWriterGuid));
             EXPECT_EQ(77u, e.originalWriterSn.low);
         }},
        {"lifespan: the writer's and the purge flag",
         [](Octets &o) { o.u16(0x002b).u16(8).u32(2).u32(0); },
         [](const PRESCstReaderCollatorEntry &e, int32_t, const auto &w) {
             EXPECT_EQ(2, e.lifespan.sec);
             EXPECT_EQ(2, w.lifespan.sec);
             EXPECT_EQ(1, e.owner->purgeNeeded);
         }},
        {"foreign topic query", [&](Octets &o) { guidValue(o.u16(0x8013).u16(16), other); },
         [](const PRESCstReaderCollatorEntry &e, int32_t, const auto &) {
             EXPECT_EQ(1, e.foreignTopicQuery);
         }},
    };
    for (bool little : {false, true}) {
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(row.name) + (little ? " LE" : " BE"));
            KeyedTestType::reset();
            create();
            PRESCstReaderCollatorRemoteWriterQueue *w = writer();
            ASSERT_NE(nullptr, w);
            Octets qos(little);
            row.parameters(qos);
            qos.sentinel();
            Octets payload(little);
            payload.encapsulation().sampleBody(7);
            MIGGeneratorSample r = receivedOf(little, Q | D, &qos.v, &payload.v);
            PRESCstReaderCollatorEntry *e = entry();
            ASSERT_NE(nullptr, e);
            int32_t given = -1;
            ASSERT_EQ(1, PRESCstReaderCollator_storeInlineQos(queue, e, &r, nullptr, w, nullptr, 0,
                                                              &given));
            row.check(*e, given, *w);
            PRESCstReaderCollator_releaseDecodedSample(queue);
            PRESCstReaderCollator_returnCollatorEntry(queue, e);
            destroy();
        }
    }
}

TEST_F(CstReaderCollatorStoreTest, MalformedInlineQosDropsTheSample)
{
    struct Row {
        const char *name;
        std::function<void(Octets &)> parameters;
        bool sentinel;
        const char *logged;
    };
    const Row rows[] = {
        {"unknown must-understand parameter", [](Octets &o) { o.u16(0x4abc).u16(4).u32(0); }, true,
         "incompatible inline QoS"},
        {"strength shorter than its word", [](Octets &o) { o.u16(0x0006).u16(2).u16(0); }, true,
         "inline qos"},
        {"deadline shorter than a duration", [](Octets &o) { o.u16(0x0023).u16(4).u32(1); }, true,
         "inline qos"},
        {"key hash shorter than 16 octets", [](Octets &o) { o.u16(0x0070).u16(8).u32(1).u32(2); },
         true, "inline qos"},
        {"source GUID cut short", [](Octets &o) { o.u16(0x8011).u16(8).u32(1).u32(2); }, true,
         "source GUID"},
        {"no sentinel", [](Octets &o) { o.u16(0x0006).u16(4).u32(1); }, false,
         "sentinel not found when deserializing inline params"},
        {"length past the end", [](Octets &o) { o.u16(0x0006).u16(40).u32(1); }, false,
         "sentinel not found when deserializing inline params"},
    };
    for (bool little : {false, true}) {
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(row.name) + (little ? " LE" : " BE"));
            create();
            Octets qos(little);
            row.parameters(qos);
            if (row.sentinel) qos.sentinel();
            Octets payload(little);
            payload.encapsulation().sampleBody(7);
            MIGGeneratorSample r = receivedOf(little, Q | D, &qos.v, &payload.v);
            PRESCstReaderCollatorEntry *e = entry();
            ASSERT_NE(nullptr, e);
            LogCapture log;
            /* Discarded, not refused: the writer's resend fails alike. */
            EXPECT_EQ(1, PRESCstReaderCollator_storeInlineQos(queue, e, &r, nullptr, nullptr,
                                                              nullptr, 0, nullptr));
            EXPECT_EQ(1, e->firstSample.discarded);
            EXPECT_TRUE(log.contains(row.logged));
            PRESCstReaderCollator_returnCollatorEntry(queue, e);
            destroy();
        }
    }
}

TEST_F(CstReaderCollatorStoreTest, KeyHashOfPayloadsAndBatches)
{
    struct Row {
        const char *name;
        uint8_t flags;
        bool keyPayload, isBatch;
        bool expectComputed;
    };
    const Row rows[] = {
        {"data", D, false, false, true},
        {"key only", K, true, false, true},
        {"neither data nor key: left alone", 0, false, false, false},
        {"a batch's members carry their own", D, false, true, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        KeyedTestType::reset();
        create();
        Octets payload(false);
        payload.encapsulation();
        if (row.keyPayload) payload.keyBody(9);
        else payload.sampleBody(9);
        MIGGeneratorSample r = receivedOf(false, row.flags, nullptr, &payload.v);
        PRESCstReaderCollatorEntry *e = entry();
        ASSERT_NE(nullptr, e);
        int32_t given = -1;
        ASSERT_EQ(1, PRESCstReaderCollator_storeInlineQos(queue, e, &r, nullptr, nullptr, nullptr,
                                                          row.isBatch, &given));
        EXPECT_EQ(0, given);
        if (row.expectComputed) {
            EXPECT_TRUE(same(expectedHash(9), e->keyHash));
        } else {
            EXPECT_EQ(0, e->keyHash.length);
        }
        PRESCstReaderCollator_returnCollatorEntry(queue, e);
        destroy();
    }
}

TEST_F(CstReaderCollatorStoreTest, LocalSampleIdentitiesKeyHashAndKind)
{
    const PRESCstReaderCollatorKeyHash carried = hashOf(0x60);
    const MIGRtpsGuid original = {9, 9, 9, 1};
    const MIGRtpsGuid source = {9, 9, 9, 2};
    struct Row {
        const char *name;
        bool withData, carriesKeyHash;
        uint32_t statusFlags;
        int32_t expectKind;
        int32_t expectGiven;
    };
    const Row rows[] = {
        {"data: its key hash", true, false, 0, 0, 0},
        {"carried key hash wins over data", true, true, 0, 0, 1},
        {"dispose (bit 0) is kind 2", false, true, 1, 2, 1},
        {"unregister (bit 1) is kind 1", false, true, 2, 1, 1},
        {"both", false, true, 3, 3, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        create();
        jixtest::KeyedTestSample data = jixtest::keyedTestSample(5);
        PRESLocalSampleInfo info;
        std::memset(&info, 0, sizeof info);
        info.data = row.withData ? &data : nullptr;
        info.sn = PRES_SEQUENCE_NUMBER_UNKNOWN;
        info.originalWriterGuid = original;
        info.originalVirtualSn = {0, 31};
        info.relatedSn = PRES_SEQUENCE_NUMBER_UNKNOWN;
        info.sourceGuid = source;
        info.statusFlags = row.statusFlags;
        PRESCstReaderCollatorLocalSample local;
        local.info = &info;
        local.keyHash = carried;
        if (!row.carriesKeyHash) local.keyHash.length = 0;
        PRESCstReaderCollatorEntry *e = entry();
        ASSERT_NE(nullptr, e);
        int32_t given = -1;
        ASSERT_EQ(1, PRESCstReaderCollator_storeInlineQos(queue, e, nullptr, &local, nullptr,
                                                          nullptr, 0, &given));
        EXPECT_EQ(row.expectGiven, given);
        EXPECT_TRUE(same(row.carriesKeyHash ? carried : expectedHash(5), e->keyHash));
        EXPECT_EQ(row.expectKind, e->kind);
        EXPECT_EQ(0, PRESCstReaderCollatorGuid_compare(original, e->originalVirtualWriterGuid));
        EXPECT_EQ(31u, e->originalWriterSn.low);
        EXPECT_EQ(0, PRESCstReaderCollatorGuid_compare(source, e->firstSample.sourceGuid));
        EXPECT_EQ(1, e->directedToThisReader);
        PRESCstReaderCollator_returnCollatorEntry(queue, e);
        destroy();
    }
}

/* Stores payload's octets (the queue's stream over them) into a fresh
 * entry's first sample. */
struct StoredSample {
    PRESCstReaderCollatorEntry *entry = nullptr;
    int result = -1;
    JIXCdrStream after{};
};

StoredSample storePayload(PRESCstReaderCollator *q, const Octets &payload, bool data, bool key,
                          int32_t length, int32_t entryVerdict = 0,
                          const PRESCstReaderCollatorKeyHash *keyHash = nullptr)
{
    StoredSample out;
    int32_t reason = 0;
    out.entry = PRESCstReaderCollator_getCollatorEntry(q, &reason, 1, data, key, 1, 0);
    if (out.entry == nullptr) return out;
    out.entry->filterVerdict = entryVerdict;
    if (keyHash != nullptr) out.entry->keyHash = *keyHash;
    PRESReaderQueueStream_attach(q->stream, payload.v.data(),
                                 static_cast<int32_t>(payload.v.size()), payload.little);
    out.result = PRESCstReaderCollator_storeSampleData(q, out.entry, &out.entry->firstSample,
                                                       nullptr, nullptr, length, 0);
    out.after = *q->stream;
    return out;
}

TEST_F(CstReaderCollatorStoreTest, ReceivedSampleData)
{
    struct Row {
        const char *name;
        bool data, key;
        int32_t key32;
        bool truncate;
        int32_t extraLength; /* added to the payload's length */
        int expectResult;
        bool expectDiscarded;
        const char *logged;
    };
    const Row rows[] = {
        {"data", true, false, 7, false, 0, 1, false, nullptr},
        {"key only: deserialize-key", false, true, 8, false, 0, 1, false, nullptr},
        {"key only, the plug-in drops it", false, true, -1, false, 0, 1, true, nullptr},
        {"data cut short: discarded", true, false, 7, true, 0, 1, true, "deserialize"},
        {"key cut short: discarded", false, true, 7, true, 0, 1, true, "deserialize key"},
        {"length past what remains: refused", true, false, 7, false, 1, 0, false, "deserialize"},
        /* A DATA whose D or K flag promises octets it does not carry has
         * nothing to deserialize: no sample of stale or empty fields. */
        {"data flag, no octets: discarded", true, false, 7, false, -12, 1, true, "deserialize"},
        {"key flag, no octets: discarded", false, true, 8, false, -8, 1, true, "deserialize key"},
    };
    for (bool little : {false, true}) {
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(row.name) + (little ? " LE" : " BE"));
            create();
            Octets payload(little);
            payload.encapsulation();
            if (row.truncate) {
                payload.u16(1);
            } else if (row.data) {
                payload.sampleBody(row.key32);
            } else {
                payload.keyBody(row.key32);
            }
            const int32_t length = static_cast<int32_t>(payload.v.size()) + row.extraLength;
            LogCapture log;
            StoredSample s = storePayload(queue, payload, row.data, row.key, length);
            ASSERT_NE(nullptr, s.entry);
            EXPECT_EQ(row.expectResult, s.result);
            if (row.logged != nullptr) {
                EXPECT_TRUE(log.contains(row.logged));
            }
            if (row.expectResult == 1) {
                EXPECT_EQ(row.expectDiscarded ? 1 : 0, s.entry->firstSample.discarded);
                EXPECT_EQ(length, s.entry->firstSample.size);
                EXPECT_EQ(payload.v.data() + length, s.after.position);
                if (!row.expectDiscarded) {
                    const auto *data =
                        static_cast<const jixtest::KeyedTestSample *>(s.entry->firstSample.userData);
                    EXPECT_EQ(row.key32, data->key);
                }
            }
            PRESCstReaderCollator_returnCollatorEntry(queue, s.entry);
            EXPECT_EQ(0, KeyedTestType::loanedSamples());
            destroy();
        }
    }
}

/* A DATA that names its instance by an inline key hash and sets D (or K)
 * but carries no octets: nothing is delivered and no instance is made of
 * it, in either byte order; the next DATA of that key is stored. */
TEST_F(CstReaderCollatorStoreTest, FlaggedDataWithoutOctetsIsNotDelivered)
{
    for (bool little : {false, true}) {
        for (uint8_t flag : {D, K}) {
            SCOPED_TRACE(std::string(flag == D ? "D" : "K") + (little ? " LE" : " BE"));
            property.reliabilityKind = 1;
            create();
            PRESCstReaderCollatorRemoteWriterQueue *w = jixtest::remoteWriterOf(queue, WRITER);
            ASSERT_NE(nullptr, w);
            const PRESCstReaderCollatorKeyHash hash = expectedHash(5);
            jixtest::Datagram d;
            Octets qos(little);
            qos.keyHashParameter(hash.value).sentinel();
            d.qos = qos.v;
            d.r = receivedOf(little, static_cast<uint8_t>(flag | Q), nullptr, nullptr);
            d.r.sn = {0, 1};
            d.r.virtualSn = {0, 1};
            const jixtest::NewDataOutcome o = jixtest::receiveAt10(queue, w, d.get());
            EXPECT_EQ(1, o.result);
            EXPECT_EQ(nullptr, registeredOrNull(5));
            EXPECT_EQ(0, queue->storedSampleCount);
            EXPECT_EQ(0, o.available);
            jixtest::Datagram next = jixtest::dataOf(little, 5, 2);
            EXPECT_EQ(1, jixtest::receiveAt10(queue, w, next.get()).result);
            EXPECT_NE(nullptr, registeredOrNull(5));
            destroy();
        }
    }
}

/* A content filter over serialized data counting its evaluations; it
 * passes keys below 10. */
int &filterCalls()
{
    static int n = 0;
    return n;
}

int evaluateSerialized(int32_t, void *, void *, const void *sample, const void *)
{
    ++filterCalls();
    auto *st = static_cast<JIXCdrStream *>(const_cast<void *>(sample));
    int32_t key = 0;
    return JIXCdrStream_deserializeLong(st, &key) && key < 10 ? 1 : 0;
}

TEST_F(CstReaderCollatorStoreTest, SerializedFilterVerdictsCachedPerInstanceForKeyOnlyFilters)
{
    struct Row {
        const char *name;
        bool keyOnly;
        int32_t key;
        int expectCalls; /* over three samples of one instance */
        int32_t expectVerdict;
    };
    const Row rows[] = {
        {"key-only filter: one evaluation, then the instance's", true, 3, 1, PRES_FILTER_RESULT_PASS},
        {"key-only filter, failing key", true, 12, 1, PRES_FILTER_RESULT_FAIL},
        {"filter on other fields: every sample", false, 3, 3, PRES_FILTER_RESULT_PASS},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        property.filterOnSerializedOnly = 1;
        create();
        ASSERT_NE(nullptr, registerKey(row.key));
        PRESContentFilterPolicy policy;
        std::memset(&policy, 0, sizeof policy);
        policy.doFilter = 1;
        policy.evaluateOnSerialized = evaluateSerialized;
        static bool keyOnly = false;
        keyOnly = row.keyOnly;
        policy.query = [](int32_t, void *, void *, void *) { return keyOnly ? 1 : 0; };
        PRESCstReaderCollator_setContentFilterPolicy(queue, &policy);
        filterCalls() = 0;
        const PRESCstReaderCollatorKeyHash hash = expectedHash(row.key);
        for (int i = 0; i < 3; ++i) {
            Octets payload(false);
            payload.encapsulation().sampleBody(row.key);
            StoredSample s = storePayload(queue, payload, true, false,
                                          static_cast<int32_t>(payload.v.size()), 0, &hash);
            ASSERT_EQ(1, s.result);
            EXPECT_EQ(row.expectVerdict, s.entry->firstSample.filterVerdict);
            PRESCstReaderCollator_returnCollatorEntry(queue, s.entry);
        }
        EXPECT_EQ(row.expectCalls, filterCalls());
        /* A new filter is a new epoch: the cached verdict no longer holds. */
        PRESCstReaderCollator_setContentFilterPolicy(queue, &policy);
        Octets payload(false);
        payload.encapsulation().sampleBody(row.key);
        StoredSample s = storePayload(queue, payload, true, false,
                                      static_cast<int32_t>(payload.v.size()), 0, &hash);
        ASSERT_EQ(1, s.result);
        EXPECT_EQ(row.expectCalls + 1, filterCalls());
        PRESCstReaderCollator_returnCollatorEntry(queue, s.entry);
        PRESCstReaderCollator_setContentFilterPolicy(queue, nullptr);
        destroy();
    }
}

TEST_F(CstReaderCollatorStoreTest, WriterFailedSampleIsNotDeserializedAndBadHeaderIsDiscarded)
{
    property.filterOnSerializedOnly = 1;
    create();
    Octets payload(true);
    payload.encapsulation().sampleBody(4);
    StoredSample s = storePayload(queue, payload, true, false,
                                  static_cast<int32_t>(payload.v.size()), PRES_FILTER_RESULT_FAIL);
    ASSERT_EQ(1, s.result);
    EXPECT_EQ(0, s.entry->firstSample.discarded);
    EXPECT_NE(4, static_cast<const jixtest::KeyedTestSample *>(s.entry->firstSample.userData)->key);
    PRESCstReaderCollator_returnCollatorEntry(queue, s.entry);

    /* Filtering in serialized form reads the header first: an unknown one
     * discards the sample, as a payload the plug-in cannot read is (a
     * refused DATA would be asked for again, forever), and the stream is
     * past it. */
    PRESContentFilterPolicy policy;
    std::memset(&policy, 0, sizeof policy);
    policy.doFilter = 1;
    policy.evaluateOnSerialized = evaluateSerialized;
    PRESCstReaderCollator_setContentFilterPolicy(queue, &policy);
    Octets bad(false);
    bad.u8(0x7F).u8(0x7F).u16(0).sampleBody(4);
    LogCapture log;
    s = storePayload(queue, bad, true, false, static_cast<int32_t>(bad.v.size()));
    EXPECT_EQ(1, s.result);
    EXPECT_EQ(1, s.entry->firstSample.discarded);
    EXPECT_NE(4, static_cast<const jixtest::KeyedTestSample *>(s.entry->firstSample.userData)->key);
    EXPECT_EQ(static_cast<int32_t>(bad.v.size()), JIXCdrStream_getCurrentPositionOffset(&s.after));
    EXPECT_TRUE(log.contains("deserialize cdr encapsulation"));
    PRESCstReaderCollator_returnCollatorEntry(queue, s.entry);
    PRESCstReaderCollator_setContentFilterPolicy(queue, nullptr);
}

/* The samples of instance r that query slot counts, read or not. */
int32_t slotSamples(const PRESCstReaderCollatorRegisteredInstanceEntry *r, int slot)
{
    return r->filterCounts[slot].readCount + r->filterCounts[slot].notReadCount;
}

/* Key-only query slots of a queue filtering in serialized form: slot 0
 * reads the serialized key, slot 1 the deserialized sample. Each slot's
 * verdict on the instance holds for its data and for its dispose, whichever
 * form the other slot reads. */
TEST_F(CstReaderCollatorStoreTest, KeyOnlyQuerySlotsOfBothFormsKeepTheirVerdicts)
{
    struct Row {
        const char *name;
        bool serializedMatches, deserializedMatches;
    };
    const Row rows[] = {
        {"both match", true, true},
        {"only the deserialized slot matches", false, true},
        {"only the serialized slot matches", true, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        /* The instance is known before its first sample: its cached verdicts
         * are none yet. */
        PRESCstReaderCollatorRemoteWriterQueue *w = serializedQueryQueue(2);
        ASSERT_NE(nullptr, w);
        static bool serializedMatches = false, deserializedMatches = false;
        serializedMatches = row.serializedMatches;
        deserializedMatches = row.deserializedMatches;
        PRESReaderQueueQueryConditionState changes;
        std::memset(&changes, 0, sizeof changes);
        ASSERT_EQ(1, PRESCstReaderCollator_addQueryConditionFilter(
                         queue, 0, nullptr, nullptr, nullptr,
                         [](void *, void *, void *, JIXCdrStream *, const PRESFilterSampleInfo *) {
                             return serializedMatches ? 1 : 0;
                         },
                         nullptr, 1, 1, &changes));
        ASSERT_EQ(1, PRESCstReaderCollator_addQueryConditionFilter(
                         queue, 1, nullptr, nullptr,
                         [](void *, void *, void *, const void *, const PRESFilterSampleInfo *) {
                             return deserializedMatches ? 1 : 0;
                         },
                         nullptr, nullptr, 1, 0, &changes));
        uint32_t sn = 1;
        for (int32_t kind : {0, 0, 2}) {
            SCOPED_TRACE(kind == 0 ? "data" : "dispose");
            const PRESCstReaderCollatorRegisteredInstanceEntry *r = receiveKey3(w, sn++, kind);
            ASSERT_NE(nullptr, r);
            EXPECT_EQ(row.serializedMatches ? r->entryCount : 0, slotSamples(r, 0));
            EXPECT_EQ(row.deserializedMatches ? r->entryCount : 0, slotSamples(r, 1));
        }
        destroy();
    }
}

/* A dispose carrying only its key gives a key-only query slot in serialized
 * form nothing to read as a sample: the slot, reading the whole sample
 * (key, then the padding length) and matching keys divisible by 3, keeps
 * its verdict for the instance's data that follows. */
TEST_F(CstReaderCollatorStoreTest, KeyOnlySampleLeavesTheSerializedQueryVerdictToData)
{
    PRESCstReaderCollatorRemoteWriterQueue *w = serializedQueryQueue(1);
    ASSERT_NE(nullptr, w);
    PRESReaderQueueQueryConditionState changes;
    std::memset(&changes, 0, sizeof changes);
    ASSERT_EQ(1, PRESCstReaderCollator_addQueryConditionFilter(
                     queue, 0, nullptr, nullptr, nullptr,
                     [](void *, void *, void *, JIXCdrStream *st, const PRESFilterSampleInfo *) {
                         int32_t key = 0, padding = 0;
                         const bool read = JIXCdrStream_deserializeEncapsulationHeader(st) &&
                                           JIXCdrStream_deserializeLong(st, &key) &&
                                           JIXCdrStream_deserializeLong(st, &padding);
                         return read && key % 3 == 0 ? 1 : 0;
                     },
                     nullptr, 1, 1, &changes));
    uint32_t sn = 1;
    for (int32_t kind : {2, 0, 0}) {
        SCOPED_TRACE(kind == 0 ? "data" : "dispose");
        const PRESCstReaderCollatorRegisteredInstanceEntry *r = receiveKey3(w, sn++, kind);
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(r->entryCount, slotSamples(r, 0));
    }
}

TEST_F(CstReaderCollatorStoreTest, LocalSampleDataIsCopiedOrGivenBack)
{
    plugin.copySampleFnc = jixtest::copyPlainSample<jixtest::KeyedTestSample>;
    create();
    for (bool withData : {true, false}) {
        SCOPED_TRACE(withData ? "data" : "no data");
        jixtest::KeyedTestSample data = jixtest::keyedTestSample(21);
        PRESLocalSampleInfo info;
        std::memset(&info, 0, sizeof info);
        info.data = withData ? &data : nullptr;
        PRESCstReaderCollatorLocalSample local;
        local.info = &info;
        local.keyHash = hashOf(1);
        int32_t reason = 0;
        PRESCstReaderCollatorEntry *e =
            PRESCstReaderCollator_getCollatorEntry(queue, &reason, 1, 1, 0, 1, 0);
        ASSERT_NE(nullptr, e);
        ASSERT_EQ(1, PRESCstReaderCollator_storeSampleData(queue, e, &e->firstSample, &local,
                                                           nullptr, 0, 0));
        if (withData) {
            ASSERT_NE(nullptr, e->firstSample.userData);
            EXPECT_EQ(21, static_cast<const jixtest::KeyedTestSample *>(e->firstSample.userData)->key);
            EXPECT_EQ(1, KeyedTestType::loanedSamples());
        } else {
            EXPECT_EQ(nullptr, e->firstSample.userData);
            EXPECT_EQ(0, KeyedTestType::loanedSamples());
        }
        PRESCstReaderCollator_returnCollatorEntry(queue, e);
        EXPECT_EQ(0, KeyedTestType::loanedSamples());
    }
}

}  // namespace
