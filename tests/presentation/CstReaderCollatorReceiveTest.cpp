/* The keyed reader queue's receive path and committal: DATA and DATA_BATCH
 * octets in both byte orders through newData, the limits that refuse a
 * DATA, the committal's ownership, filters, history and state changes, and
 * a seeded model of instances, writers and counts. Every case ends with a
 * recount of the queue's counts from its entries. */
#include "CstReaderCollatorOctets.h"
#include "CstReaderCollatorTestSupport.h"
#include "TypePluginTestSupport.h"

#include "presentation/PsServiceReaderQueue.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using jixtest::BatchMember;
using jixtest::Datagram;
using jixtest::KeyedTestSample;
using jixtest::KeyedTestType;
using jixtest::batchOf;
using jixtest::dataOf;
using jixtest::expectedHash;
using jixtest::same;

const MIGRtpsGuid W1 = {0x11, 0x22, 0x33, 0x01};
const MIGRtpsGuid W2 = {0x11, 0x22, 0x33, 0x02};
const MIGRtpsGuid W3 = {0x11, 0x22, 0x33, 0x03};
constexpr int32_t KEEP_ALL = 1;
constexpr int32_t KEEP_LAST = 0;

using Outcome = jixtest::NewDataOutcome;

/* What a reliable writer's DATA or DATA_BATCH makes of a row's keyed
 * queue: the call's outcome, then whether the writer's next sample (key
 * 4) is committed after it. */
struct UnreadableRow {
    const char *name;
    bool keepLastFull; /* keep-last at max_samples 1, holding key 2 */
    std::function<Datagram(uint32_t sn)> make;
    int32_t kept;       /* the key the DATA still commits, or 0 */
    const char *logged; /* what the queue says of it */
};

class CstReaderCollatorReceiveTest : public jixtest::CstReaderCollatorFixture {
public:
    /* The table rows drive the fixture through a reference to it. */
    using CstReaderCollatorFixture::create;
    using CstReaderCollatorFixture::property;
    using CstReaderCollatorFixture::queue;

protected:
    void SetUp() override
    {
        CstReaderCollatorFixture::SetUp();
        property.reliabilityKind = 1;
        property.historyKind = KEEP_ALL;
    }
    void expectDropped(const UnreadableRow *rows, size_t count);

public:
    PRESCstReaderCollatorRemoteWriterQueue *writer(const MIGRtpsGuid &g,
                                                   const MIGRtpsGuid *virtualGuid = nullptr,
                                                   int32_t strength = 0)
    {
        const PRESReaderQueueRemoteWriterReliability reliability = {1, {1, 0}};
        int32_t reason = 0;
        PRESCstReaderCollatorRemoteWriterQueue *w = PRESCstReaderCollator_getRemoteWriterQueue(
            queue, &reason, nullptr, &g, virtualGuid, nullptr, nullptr, 0, 0, nullptr,
            &reliability, 0, 0);
        EXPECT_NE(nullptr, w);
        if (w != nullptr) w->strength = strength;
        return w;
    }
    Outcome receive(PRESCstReaderCollatorRemoteWriterQueue *w, Datagram d, int32_t held = -1,
                    JIXNtpTime now = {10, 0}, int checkLimits = 1, int32_t strength = 0)
    {
        Outcome o;
        const JIXNtpTime reception = now;
        const MIGGeneratorSample *r = d.get();
        o.result = PRESCstReaderCollator_newData(
            queue, &o.available, &o.lost, &o.lostReason, &o.rejected, &o.rejectedReason, &o.key,
            nullptr, w, nullptr, nullptr, checkLimits, r, nullptr, nullptr,
            strength != 0 ? strength : w->strength, held, &reception, &now, nullptr, nullptr,
            nullptr);
        return o;
    }
    PRESCstReaderCollatorRegisteredInstanceEntry *instanceOf(int32_t key)
    {
        const PRESCstReaderCollatorKeyHash k = expectedHash(key);
        PRESCstReaderCollatorKeyedEntry *e = PRESCstReaderCollator_findInstance(queue, &k);
        return e == nullptr ? nullptr : e->registeredInstance;
    }
    /* Samples with data the instance of key holds. */
    int32_t dataSamples(int32_t key)
    {
        PRESCstReaderCollatorRegisteredInstanceEntry *r = instanceOf(key);
        return r == nullptr ? -1 : r->historyDepthCount;
    }
    /* After one DATA of key reached a reader held full with three samples
     * of key 2: kept, a sample of key 2 gave way for it (key 2's own
     * oldest for one of key 2); else key 2 keeps its three and key holds
     * none. Three samples are polled either way. */
    void expectRoomMadeFor(int32_t key, bool kept)
    {
        EXPECT_EQ(kept ? 2 + (key == 2 ? 1 : 0) : 3, dataSamples(2));
        if (key != 2) {
            EXPECT_EQ(kept ? 1 : 0, dataSamples(key) < 0 ? 0 : dataSamples(key));
        }
        EXPECT_EQ(3, queue->polledCount);
        jixtest::expectRecount(queue);
    }
    /* Makes the queue with a content filter passing even keys, evaluated
     * on the serialized form when serialized, and receives keys 1 and 2:
     * key 1 is dropped and counted, key 2 kept. */
    void expectOddKeysFiltered(bool serialized);
    void createFilteringEvenKeys(bool serialized);
    std::vector<PRESCstReaderCollatorEntry *> polled()
    {
        std::vector<PRESCstReaderCollatorEntry *> v;
        for (PRESCstReaderCollatorEntry *e = queue->polledHead; e != nullptr; e = e->polledNext) {
            v.push_back(e);
        }
        return v;
    }
    void expectRecount() { jixtest::expectRecount(queue); }

    /* Resets the property to a reliable queue of historyKind keeping
     * depth samples of an instance and at most maxSamples (the defaults:
     * one, no limit); the caller sets the rest before create. */
    void resetProperty(int32_t historyKind, int32_t depth = 1, int32_t maxSamples = -1)
    {
        PRESCstReaderCollatorProperty_setDefault(&property);
        property.reliabilityKind = 1;
        property.historyKind = historyKind;
        property.historyDepth = depth;
        property.maxSamples = maxSamples;
    }
    /* Expects the DATA of o accepted, available samples of it made
     * available and nothing lost or rejected. */
    static void expectAccepted(const Outcome &o, int available)
    {
        EXPECT_EQ(1, o.result) << "the DATA was refused";
        EXPECT_EQ(available, o.available);
        EXPECT_EQ(0, o.lost) << "lost";
        EXPECT_EQ(0, o.rejected) << "rejected";
    }
    /* Receives from w one DATA of each of keys 1 to 3, its number its key,
     * each expected made available. */
    void holdKeys1To3(PRESCstReaderCollatorRemoteWriterQueue *w)
    {
        for (uint32_t key = 1; key <= 3; ++key) {
            ASSERT_EQ(1, receive(w, dataOf(false, static_cast<int32_t>(key), key)).available)
                << "key " << key;
        }
    }
    /* Expects the instance of key to hold one sample with data, its newest
     * of writer number sn. */
    void expectOneSampleOf(int32_t key, uint32_t sn)
    {
        PRESCstReaderCollatorRegisteredInstanceEntry *r = instanceOf(key);
        ASSERT_NE(nullptr, r) << "no instance of key " << key;
        EXPECT_EQ(1, r->historyDepthCount);
        auto *newest =
            reinterpret_cast<PRESCstReaderCollatorEntry *>(REDAInlineList_getLast(&r->entries));
        ASSERT_NE(nullptr, newest);
        EXPECT_EQ(sn, newest->writerSn.low);
    }
};

TEST_F(CstReaderCollatorReceiveTest, GoldenOctetsBecomeCommittedEntries)
{
    const BatchMember A = {1, false, false}, B = {2, false, false}, dA = {1, true, false};
    struct Row {
        const char *name;
        std::vector<BatchMember> members; /* empty: a plain DATA of key 1 */
        std::vector<int32_t> keys;        /* per committed entry, oldest first */
        std::vector<int32_t> samples;
        std::vector<int32_t> indexes;
        uint32_t stateOfA;
        int32_t counted;
    };
    const Row rows[] = {
        {"A, A, B, A", {A, A, B, A}, {1, 2, 1}, {2, 1, 1}, {0, 1, 2}, PRES_INSTANCE_STATE_ALIVE, 4},
        /* Each dispose is A's not-alive sample until the next data. */
        {"data and dispose alternate", {A, dA, A, dA}, {1, 1, 1}, {1, 1, 1}, {0, 2, 3},
         PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED, 2},
        {"a plain DATA", {}, {1}, {1}, {0}, PRES_INSTANCE_STATE_ALIVE, 1},
    };
    for (bool little : {false, true}) {
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(row.name) + (little ? " LE" : " BE"));
            create();
            PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
            Datagram d = row.members.empty() ? dataOf(little, 1, 100) : batchOf(little, row.members, 100);
            const Outcome o = receive(w, d);
            expectAccepted(o, 1);
            const std::vector<PRESCstReaderCollatorEntry *> v = polled();
            ASSERT_EQ(row.keys.size(), v.size());
            for (size_t i = 0; i < v.size(); ++i) {
                EXPECT_TRUE(same(expectedHash(row.keys[i]), v[i]->keyHash)) << i;
                EXPECT_EQ(row.samples[i], v[i]->sampleCount) << i;
                EXPECT_EQ(row.indexes[i], v[i]->index) << i;
                EXPECT_EQ(100u, v[i]->writerSn.low) << i;
            }
            ASSERT_NE(nullptr, instanceOf(1));
            EXPECT_EQ(row.stateOfA, instanceOf(1)->instanceState);
            EXPECT_EQ(PRES_VIEW_STATE_NEW, instanceOf(1)->viewState);
            EXPECT_EQ(row.counted, queue->countedSampleCount);
            EXPECT_EQ(row.members.empty() ? 0 : static_cast<int32_t>(row.members.size()),
                      queue->largestBatch);
            expectRecount();
            destroy();
        }
    }
}

TEST_F(CstReaderCollatorReceiveTest, InjectedSamplesTakeTheNextSequenceNumbers)
{
    plugin.copySampleFnc = jixtest::copyPlainSample<KeyedTestSample>;
    create();
    PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
    w->injectedSn = {0, 41};
    for (uint32_t expected : {42u, 43u}) {
        KeyedTestSample data = jixtest::keyedTestSample(static_cast<int32_t>(expected));
        jixtest::InjectedSample injected(&data);
        int available = 0;
        int32_t lost = -1, rejected = -1;
        const JIXNtpTime now = {5, 0};
        ASSERT_EQ(1, PRESCstReaderCollator_newData(queue, &available, &lost, nullptr, &rejected,
                                                   nullptr, nullptr, nullptr, w, nullptr, nullptr,
                                                   1, nullptr, &injected.local, nullptr, 0, -1, &now, &now,
                                                   nullptr, nullptr, nullptr));
        EXPECT_EQ(1, available);
        EXPECT_EQ(expected, queue->polledTail->writerSn.low);
        EXPECT_EQ(expected, w->injectedSn.low);
        EXPECT_EQ(1, dataSamples(static_cast<int32_t>(expected)));
    }
    expectRecount();
}

/* A DATA_BATCH that announces fewer samples than it carries. */
Datagram understatedBatch()
{
    const BatchMember A = {1, false, false};
    Datagram d = batchOf(true, {A, A, A}, 10);
    d.r.batchSampleCount = 1;
    return d;
}

TEST_F(CstReaderCollatorReceiveTest, LimitsRefuseAndCountExactly)
{
    const BatchMember A = {1, false, false};
    struct Row {
        const char *name;
        std::function<void(PRESCstReaderCollatorProperty &)> configure;
        std::vector<int32_t> before;      /* keys received first, one DATA each */
        Datagram data;                    /* then this one */
        int32_t held;                     /* reliabilityHeldCount */
        int checkLimits;
        int result;
        int32_t lost, lostReason, rejected, rejectedReason;
        int32_t rejectedKey;              /* 0: the key hash output untouched */
        const char *logged;               /* or NULL */
        std::function<void(CstReaderCollatorReceiveTest &)> check;
    };
    auto nothingMore = [](CstReaderCollatorReceiveTest &) {};
    const Row rows[] = {
        {"a batch of 6 over 4 per writer",
         [](PRESCstReaderCollatorProperty &p) { p.maxSamplesPerRemoteWriter = 4; },
         {}, batchOf(false, {A, A, A, A, A, A}, 10), -1, 1, 1, 6, 6, 6, 6, 0,
         "Batch rejected. The number of samples in the batch, 6, exceeds the DataReader's "
         "max_samples_per_remote_writer resource limit, 4",
         [](CstReaderCollatorReceiveTest &t) { EXPECT_EQ(0, t.queue->polledCount); }},
        {"limits not checked", [](PRESCstReaderCollatorProperty &) {}, {}, dataOf(true, 1, 10), -1,
         0, 1, 1, 6, 1, 6, 0, nullptr,
         [](CstReaderCollatorReceiveTest &t) { EXPECT_EQ(0, t.queue->polledCount); }},
        {"keep-all full: nothing evicted",
         [](PRESCstReaderCollatorProperty &p) { p.maxSamples = 2; }, {1, 2}, dataOf(false, 3, 10),
         -1, 1, 0, 0, 0, 1, 2, 3, nullptr,
         [](CstReaderCollatorReceiveTest &t) {
             EXPECT_EQ(1, t.dataSamples(1));
             EXPECT_EQ(1, t.dataSamples(2));
             EXPECT_EQ(nullptr, t.instanceOf(3));
         }},
        {"keep-all batch larger than max samples",
         [](PRESCstReaderCollatorProperty &p) { p.maxSamples = 2; }, {}, batchOf(true, {A, A, A}, 10),
         -1, 1, 0, 0, 0, 3, 2, 1,
         "Batch rejected. The number of samples in the batch, 3, exceeds the DataReader's "
         "max_samples resource limit, 2",
         nothingMore},
        {"keep-last evicts its own instance first",
         [](PRESCstReaderCollatorProperty &p) {
             p.maxSamples = 3;
             p.historyKind = KEEP_LAST;
             p.historyDepth = 5;
         },
         {1, 2, 2}, dataOf(false, 2, 10), -1, 1, 1, 0, 0, 0, 0, 0, nullptr,
         [](CstReaderCollatorReceiveTest &t) {
             EXPECT_EQ(1, t.dataSamples(1));
             EXPECT_EQ(2, t.dataSamples(2));
             EXPECT_EQ(10u, t.queue->polledTail->writerSn.low);
         }},
        {"keep-last batch evicts with its entries' instances",
         [](PRESCstReaderCollatorProperty &p) {
             p.maxSamples = 2;
             p.historyKind = KEEP_LAST;
             p.historyDepth = 5;
         },
         {1, 2}, batchOf(false, {{2, false, false}}, 10), -1, 1, 1, 0, 0, 0, 0, 0, nullptr,
         [](CstReaderCollatorReceiveTest &t) {
             EXPECT_EQ(1, t.dataSamples(1));
             EXPECT_EQ(1, t.dataSamples(2));
         }},
        {"instance limit", [](PRESCstReaderCollatorProperty &p) { p.maxInstances = 1; }, {1},
         dataOf(true, 2, 10), -1, 1, 1, 1, 2, 1, 1, 2, "!assert instance",
         [](CstReaderCollatorReceiveTest &t) { EXPECT_EQ(nullptr, t.instanceOf(2)); }},
        /* At max_instances with every instance ALIVE, a DATA or batch of a
         * new instance is refused by its committal: keep-last evicts no
         * committed sample for it first. */
        {"keep-last at the instance limit keeps what a new instance cannot use",
         [](PRESCstReaderCollatorProperty &p) {
             p.maxSamples = 2;
             p.maxInstances = 2;
             p.historyKind = KEEP_LAST;
             p.historyDepth = 5;
         },
         {1, 2}, dataOf(false, 3, 10), -1, 1, 1, 1, 2, 1, 1, 3, "!assert instance",
         [](CstReaderCollatorReceiveTest &t) {
             EXPECT_EQ(1, t.dataSamples(1));
             EXPECT_EQ(1, t.dataSamples(2));
             EXPECT_EQ(nullptr, t.instanceOf(3));
         }},
        {"keep-last at the instance limit keeps what a new instance cannot use, reserved",
         [](PRESCstReaderCollatorProperty &p) {
             p.maxSamples = 2;
             p.maxInstances = 2;
             p.historyKind = KEEP_LAST;
             p.historyDepth = 5;
         },
         {1, 2}, dataOf(false, 3, 10), 1, 1, 1, 1, 2, 1, 1, 3, "!assert instance",
         [](CstReaderCollatorReceiveTest &t) {
             EXPECT_EQ(1, t.dataSamples(1));
             EXPECT_EQ(1, t.dataSamples(2));
         }},
        {"keep-last batch at the instance limit keeps what a new instance cannot use",
         [](PRESCstReaderCollatorProperty &p) {
             p.maxSamples = 2;
             p.maxInstances = 2;
             p.historyKind = KEEP_LAST;
             p.historyDepth = 5;
         },
         {1, 2}, batchOf(false, {{3, false, false}}, 10), -1, 1, 1, 1, 2, 1, 1, 3,
         "!assert instance",
         [](CstReaderCollatorReceiveTest &t) {
             EXPECT_EQ(1, t.dataSamples(1));
             EXPECT_EQ(1, t.dataSamples(2));
             EXPECT_EQ(nullptr, t.instanceOf(3));
         }},
        {"per-instance limit", [](PRESCstReaderCollatorProperty &p) { p.maxSamplesPerInstance = 1; },
         {1}, dataOf(false, 1, 10), -1, 1, 0, 0, 0, 1, 3, 1, "!add to polled",
         [](CstReaderCollatorReceiveTest &t) {
             EXPECT_EQ(1, t.queue->retryCommitForRejectedSamples);
             PRESCstReaderCollatorRemoteWriterQueue *w =
                 PRESCstReaderCollator_findRemoteWriterQueue(t.queue, &W1);
             EXPECT_EQ(1, w->retryCommittal);
             EXPECT_EQ(1, t.dataSamples(1));
         }},
        {"the writer's reservation over its limit",
         [](PRESCstReaderCollatorProperty &p) { p.maxSamplesPerRemoteWriter = 4; }, {},
         dataOf(true, 5, 10), 5, 1, 0, 0, 0, 1, 6, 5, nullptr,
         [](CstReaderCollatorReceiveTest &t) {
             EXPECT_EQ(0, PRESCstReaderCollator_findRemoteWriterQueue(t.queue, &W1)
                              ->reservedSampleCount);
         }},
        {"a batch carrying more than it announces",
         [](PRESCstReaderCollatorProperty &p) { p.maxSamplesPerRemoteWriter = 2; }, {},
         understatedBatch(), -1, 1, 0, 0, 0, 0, 0, 0, "!batch sample count",
         [](CstReaderCollatorReceiveTest &t) { EXPECT_EQ(nullptr, t.instanceOf(1)); }},
        {"a reservation within the limits stays",
         [](PRESCstReaderCollatorProperty &p) { p.maxSamplesPerRemoteWriter = 4; }, {},
         dataOf(true, 5, 10), 2, 1, 1, 0, 0, 0, 0, 0, nullptr,
         [](CstReaderCollatorReceiveTest &t) {
             EXPECT_EQ(2, PRESCstReaderCollator_findRemoteWriterQueue(t.queue, &W1)
                              ->reservedSampleCount);
             EXPECT_EQ(3, t.queue->storedSampleCount);
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        resetProperty(KEEP_ALL);
        row.configure(property);
        create();
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        uint32_t sn = 1;
        for (int32_t key : row.before) ASSERT_EQ(1, receive(w, dataOf(false, key, sn++)).result);
        LogCapture log;
        Outcome o = receive(w, row.data, row.held, {10, 0}, row.checkLimits);
        EXPECT_EQ(row.result, o.result);
        EXPECT_EQ(row.lost, o.lost);
        if (row.lost != 0) {
            EXPECT_EQ(row.lostReason, o.lostReason);
        }
        EXPECT_EQ(row.rejected, o.rejected);
        if (row.rejected != 0) {
            EXPECT_EQ(row.rejectedReason, o.rejectedReason);
        }
        const PRESCstReaderCollatorKeyHash untouched{};
        EXPECT_TRUE(same(row.rejectedKey != 0 ? expectedHash(row.rejectedKey) : untouched, o.key));
        if (row.logged != nullptr) {
            EXPECT_TRUE(log.contains(row.logged)) << row.logged;
        }
        row.check(*this);
        expectRecount();
        destroy();
    }
}

/* Reads (take 0) or takes the samples of key's instance in sampleStates
 * and gives the loans back. Returns: the samples read or taken. */
int32_t accessInstance(PRESCstReaderCollator *queue, int32_t key, int take, int32_t sampleStates)
{
    return jixtest::accessInstanceSamples(queue, expectedHash(key), take, sampleStates);
}

/* Keep-last at max_samples and max_instances, a DATA of a new instance:
 * a sample is evicted for it only when that unregisters a not-alive
 * instance and the DATA is stored; otherwise the committal refuses it for
 * the instance limit and every committed sample stays. */
TEST_F(CstReaderCollatorReceiveTest, KeepLastEvictsForANewInstanceOnlyToStoreIt)
{
    using Run = std::function<void(CstReaderCollatorReceiveTest &,
                                   PRESCstReaderCollatorRemoteWriterQueue *)>;
    /* Instance 2 without writers, its not-alive sample taken: only its
     * samples with data hold it, while instance 1 holds two. */
    auto noWritersDataOnly = [](int32_t samples) {
        return
            [samples](CstReaderCollatorReceiveTest &t, PRESCstReaderCollatorRemoteWriterQueue *w) {
                uint32_t sn = 1;
                ASSERT_EQ(1, t.receive(w, dataOf(false, 1, sn++)).result);
                for (int32_t i = 0; i < samples; ++i) {
                    ASSERT_EQ(1, t.receive(w, dataOf(false, 2, sn++)).result);
                }
                EXPECT_EQ(samples, accessInstance(t.queue, 2, 0, -1));
                ASSERT_EQ(1, t.receive(w, dataOf(false, 2, sn++, 1)).result);
                EXPECT_EQ(1, accessInstance(t.queue, 2, 1, PRES_SAMPLE_STATE_NOT_READ));
                ASSERT_EQ(1, t.receive(w, dataOf(false, 1, sn++)).result);
                ASSERT_NE(nullptr, t.instanceOf(2));
                EXPECT_EQ(PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS, t.instanceOf(2)->instanceState);
                EXPECT_EQ(nullptr, t.instanceOf(2)->notAliveEntry);
                EXPECT_EQ(samples, t.dataSamples(2));
            };
    };
    auto thenKind = [](int32_t kind) {
        return [kind](CstReaderCollatorReceiveTest &t, PRESCstReaderCollatorRemoteWriterQueue *w) {
            ASSERT_EQ(1, t.receive(w, dataOf(false, 1, 1)).result);
            ASSERT_EQ(1, t.receive(w, dataOf(false, 2, 2)).result);
            ASSERT_EQ(1, t.receive(w, dataOf(false, 2, 3, kind)).result);
            ASSERT_EQ(1, t.receive(w, dataOf(false, 1, 4)).result);
            ASSERT_NE(nullptr, t.instanceOf(2));
            EXPECT_EQ(1, t.dataSamples(2));
            EXPECT_NE(PRES_INSTANCE_STATE_ALIVE, t.instanceOf(2)->instanceState);
        };
    };
    struct Row {
        const char *name;
        int32_t maxSamples;
        Run before;
        bool batch;
        int32_t held;                   /* reliabilityHeldCount */
        bool stored;                    /* else refused for the instance limit */
        int32_t samplesOf1, samplesOf2; /* afterwards; -1: no instance */
    };
    const Row rows[] = {
        {"instance 2 disposed", 3, thenKind(2), false, -1, false, 2, 1},
        {"instance 2 disposed, reserved", 3, thenKind(2), false, 1, false, 2, 1},
        {"instance 2 disposed, a batch", 3, thenKind(2), true, -1, false, 2, 1},
        {"instance 2 without writers", 3, thenKind(1), false, -1, false, 2, 1},
        {"instance 2 without writers, a batch", 3, thenKind(1), true, -1, false, 2, 1},
        {"instance 2 held by more samples than the room made", 4, noWritersDataOnly(2), false, -1,
         false, 2, 2},
        {"instance 2 held by one sample: replaced", 3, noWritersDataOnly(1), false, -1, true, 2,
         -1},
        {"instance 2 held by one sample: replaced, reserved", 3, noWritersDataOnly(1), false, 1,
         true, 2, -1},
        {"instance 2 held by one sample: replaced, a batch", 3, noWritersDataOnly(1), true, -1,
         true, 2, -1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        resetProperty(KEEP_LAST, 5, row.maxSamples);
        property.maxInstances = 2;
        create();
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        row.before(*this, w);
        if (HasFatalFailure()) return;
        const Outcome o =
            receive(w, row.batch ? batchOf(false, {{3, false, false}}, 10) : dataOf(false, 3, 10),
                    row.held);
        if (row.stored) {
            expectAccepted(o, 1);
            EXPECT_EQ(1, dataSamples(3));
        } else {
            EXPECT_EQ(1, o.result);
            EXPECT_EQ(1, o.lost);
            EXPECT_EQ(PRES_CST_READER_COLLATOR_LOST_BY_INSTANCES_LIMIT, o.lostReason);
            EXPECT_EQ(1, o.rejected);
            EXPECT_EQ(PRES_CST_READER_COLLATOR_REJECTED_BY_INSTANCES_LIMIT, o.rejectedReason);
            EXPECT_TRUE(same(expectedHash(3), o.key));
            EXPECT_EQ(nullptr, instanceOf(3));
        }
        EXPECT_EQ(row.samplesOf1, dataSamples(1));
        EXPECT_EQ(row.samplesOf2, dataSamples(2));
        jixtest::expectRecount(queue, true);
        destroy();
    }
}

/* Exclusive ownership on a keep-last queue at max_samples: a DATA whose
 * every entry the committal drops for another writer's ownership makes no
 * room (the owner's samples stay, nothing is counted), while one that is
 * kept (a stronger writer, an equal one of a smaller GUID, a relay of the
 * owner under virtual ownership, a new instance) evicts as before. */
TEST_F(CstReaderCollatorReceiveTest, KeepLastEvictsForAnOwnedInstanceOnlyForItsOwner)
{
    const MIGRtpsGuid W0 = {0x11, 0x22, 0x33, 0x00};
    struct Row {
        const char *name;
        const MIGRtpsGuid *guid;
        const MIGRtpsGuid *virtualGuid;
        int32_t strength;
        int32_t virtualOwnership;
        bool batch; /* two samples of key, else a plain DATA */
        int32_t key;
        int32_t held; /* reliabilityHeldCount */
        bool kept;
        int32_t samplesOf1, samplesOf2;
        uint32_t oldestOf1; /* writer number of instance 1's oldest sample */
    };
    const Row rows[] = {
        {"a weaker writer", &W2, nullptr, 5, 0, false, 1, -1, false, 3, -1, 1},
        {"a weaker writer, reserved", &W2, nullptr, 5, 0, false, 1, 1, false, 3, -1, 1},
        {"a weaker writer, a batch", &W2, nullptr, 5, 0, true, 1, -1, false, 3, -1, 1},
        {"an equal writer of a greater GUID", &W3, nullptr, 10, 0, false, 1, -1, false, 3, -1, 1},
        {"an equal writer of a smaller GUID", &W0, nullptr, 10, 0, false, 1, -1, true, 3, -1, 2},
        {"a stronger writer", &W2, nullptr, 20, 0, false, 1, -1, true, 3, -1, 2},
        {"a stronger writer, reserved", &W2, nullptr, 20, 0, false, 1, 1, true, 3, -1, 2},
        {"a weaker relay of the owner", &W2, &W1, 5, 1, false, 1, -1, true, 3, -1, 2},
        {"a weaker writer of a new instance", &W2, nullptr, 5, 0, false, 2, -1, true, 2, 1, 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        resetProperty(KEEP_LAST, 5, 3);
        property.ownershipKind = 1;
        property.virtualOwnership = row.virtualOwnership;
        create();
        PRESCstReaderCollatorRemoteWriterQueue *owner = writer(W1, nullptr, 10);
        PRESCstReaderCollatorRemoteWriterQueue *other =
            writer(*row.guid, row.virtualGuid, row.strength);
        for (uint32_t sn = 1; sn <= 3; ++sn) {
            ASSERT_EQ(1, receive(owner, dataOf(false, 1, sn)).available);
        }
        const Outcome o = receive(
            other,
            row.batch ? batchOf(false, {{row.key, false, false}, {row.key, false, false}}, 7)
                      : dataOf(false, row.key, 7),
            row.held);
        expectAccepted(o, row.kept ? 1 : 0);
        EXPECT_EQ(row.samplesOf1, dataSamples(1));
        EXPECT_EQ(row.samplesOf2, dataSamples(2));
        PRESCstReaderCollatorRegisteredInstanceEntry *r = instanceOf(1);
        ASSERT_NE(nullptr, r);
        auto *oldest =
            reinterpret_cast<PRESCstReaderCollatorEntry *>(REDAInlineList_getFirst(&r->entries));
        ASSERT_NE(nullptr, oldest);
        EXPECT_EQ(row.oldestOf1, oldest->writerSn.low);
        const MIGRtpsGuid &expectedOwner =
            row.kept && row.key == 1 && row.virtualGuid == nullptr ? *row.guid : W1;
        EXPECT_EQ(0, PRESCstReaderCollatorGuid_compare(expectedOwner, r->ownerGuid));
        jixtest::expectRecount(queue);
        destroy();
    }
}

/* Exclusive ownership on a keep-all queue at max_samples: a DATA of a
 * writer that does not own its instance would be dropped by the committal
 * anyway, so it is handled without counting a rejection (its writer need
 * not send it again), while one the committal may keep is refused for the
 * samples limit as before; with and without the reliability layer's
 * reservation. */
TEST_F(CstReaderCollatorReceiveTest, KeepAllRefusesForTheSamplesLimitOnlyADataItMayKeep)
{
    struct Row {
        const char *name;
        const MIGRtpsGuid *guid;
        int32_t strength;
        bool batch; /* two samples of key 1, else a plain DATA */
        int32_t key;
        int32_t held; /* reliabilityHeldCount */
        bool refused;
        bool ordered = false; /* reliable: each writer's DATA in order */
    };
    const Row rows[] = {
        {"a weaker writer", &W2, 5, false, 1, -1, false},
        {"a weaker writer, reserved", &W2, 5, false, 1, 1, false},
        {"a weaker writer, a batch", &W2, 5, true, 1, -1, false},
        {"a weaker writer, ordered", &W2, 5, false, 1, 1, false, true},
        {"the owner", &W1, 10, false, 1, -1, true},
        {"the owner, reserved", &W1, 10, false, 1, 4, true},
        {"the owner, ordered", &W1, 10, false, 1, 4, true, true},
        {"a stronger writer", &W2, 20, false, 1, -1, true},
        {"a weaker writer of a new instance", &W2, 5, false, 2, -1, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        resetProperty(KEEP_ALL, 1, 3);
        property.reliabilityKind = row.ordered ? 2 : 1;
        property.ownershipKind = 1;
        create();
        auto makeWriter = [&](const MIGRtpsGuid &g, int32_t strength) {
            const PRESReaderQueueRemoteWriterReliability reliability = {row.ordered ? 2 : 1,
                                                                        {1, 0}};
            int32_t reason = 0;
            PRESCstReaderCollatorRemoteWriterQueue *w = PRESCstReaderCollator_getRemoteWriterQueue(
                queue, &reason, nullptr, &g, nullptr, nullptr, nullptr, 0, 0, nullptr, &reliability,
                0, 0);
            EXPECT_NE(nullptr, w);
            if (w != nullptr) w->strength = strength;
            return w;
        };
        /* An ordered DATA comes as the reliability layer's first relevant. */
        auto deliver = [&](PRESCstReaderCollatorRemoteWriterQueue *w, Datagram d, int32_t held) {
            Outcome o;
            const JIXNtpTime now = {10, 0};
            const REDASequenceNumber first = d.r.sn;
            const REDASequenceNumber next = REDASequenceNumber_successor(first);
            o.result = PRESCstReaderCollator_newData(
                queue, &o.available, &o.lost, &o.lostReason, &o.rejected, &o.rejectedReason, &o.key,
                nullptr, w, row.ordered ? &first : nullptr, row.ordered ? &next : nullptr, 1,
                d.get(), nullptr, nullptr, w->strength, held, &now, &now, nullptr, nullptr,
                nullptr);
            return o;
        };
        PRESCstReaderCollatorRemoteWriterQueue *owner = makeWriter(W1, 10);
        ASSERT_NE(nullptr, owner);
        PRESCstReaderCollatorRemoteWriterQueue *other =
            row.guid == &W1 ? owner : makeWriter(*row.guid, row.strength);
        ASSERT_NE(nullptr, other);
        for (uint32_t sn = 1; sn <= 3; ++sn) {
            ASSERT_EQ(1, deliver(owner, dataOf(false, 1, sn), -1).available);
        }
        /* The next number of its writer when ordered. */
        const uint32_t sn = !row.ordered ? 7 : other == owner ? 4 : 1;
        const Outcome o = deliver(
            other,
            row.batch ? batchOf(false, {{row.key, false, false}, {row.key, false, false}}, sn)
                      : dataOf(false, row.key, sn),
            row.held);
        EXPECT_EQ(row.refused ? 0 : 1, o.result);
        EXPECT_EQ(0, o.available);
        EXPECT_EQ(0, o.lost);
        EXPECT_EQ(row.refused ? (row.batch ? 2 : 1) : 0, o.rejected);
        if (row.refused) {
            EXPECT_EQ(PRES_REJECTED_BY_SAMPLES_LIMIT, o.rejectedReason);
        }
        EXPECT_EQ(3, dataSamples(1));
        EXPECT_EQ(3, queue->countedSampleCount);
        EXPECT_EQ(0, other->pendingSampleCount);
        PRESCstReaderCollatorRegisteredInstanceEntry *r = instanceOf(1);
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(0, PRESCstReaderCollatorGuid_compare(W1, r->ownerGuid));
        jixtest::expectRecount(queue);
        destroy();
    }
}

/* The time-based filter on a keep-last queue at max_samples: a DATA of an
 * instance that accepted data within the minimum separation is filtered
 * whole, so it makes no room (the instance keeps its one sample), while
 * one after the separation, or of an instance never accepted, evicts as
 * before. */
TEST_F(CstReaderCollatorReceiveTest, KeepLastEvictsNothingForADataTheTimeBasedFilterDrops)
{
    struct Row {
        const char *name;
        int32_t key;
        bool batch;     /* two samples of key, else a plain DATA */
        JIXNtpTime now; /* the first three came at 10 s */
        bool kept;
        uint32_t newestOfKey; /* writer number of the key's newest sample */
    };
    const Row rows[] = {
        {"within the separation", 1, false, {10, 0x40000000u}, false, 1},
        {"within the separation, a batch", 1, true, {10, 0x40000000u}, false, 1},
        {"after the separation", 1, false, {11, 0x40000000u}, true, 7},
        {"a new instance", 4, false, {10, 0x40000000u}, true, 7},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        resetProperty(KEEP_LAST, 5, 3);
        create();
        const JIXNtpTime separation = {1, 0};
        PRESCstReaderCollator_setMinimumSeparation(queue, &separation);
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        ASSERT_NO_FATAL_FAILURE(holdKeys1To3(w));
        const Outcome o = receive(
            w,
            row.batch ? batchOf(false, {{row.key, false, false}, {row.key, false, false}}, 7)
                      : dataOf(false, row.key, 7),
            -1, row.now);
        expectAccepted(o, row.kept ? 1 : 0);
        expectOneSampleOf(row.key, row.newestOfKey);
        EXPECT_EQ(3, queue->polledCount);
        jixtest::expectRecount(queue);
        destroy();
    }
}

/* Destination order by source timestamp on a keep-last queue at
 * max_samples: a DATA that is not newer than its instance's last accepted
 * one (or carries no source timestamp) is dropped, so it makes no room
 * (the instance keeps its one sample), while a newer one evicts as
 * before. */
TEST_F(CstReaderCollatorReceiveTest, KeepLastEvictsNothingForADataDestinationOrderDrops)
{
    const JIXNtpTime older = {15, 0}, newer = {25, 0};
    struct Row {
        const char *name;
        const JIXNtpTime *stamp; /* the first three at 20 s */
        bool kept;
        uint32_t newestOf1;
    };
    const Row rows[] = {
        {"an older source timestamp", &older, false, 1},
        {"no source timestamp", nullptr, false, 1},
        {"a newer source timestamp", &newer, true, 7},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        resetProperty(KEEP_LAST, 5, 3);
        property.destinationOrderKind = 1;
        create();
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        const JIXNtpTime at = {20, 0};
        for (uint32_t key = 1; key <= 3; ++key) {
            ASSERT_EQ(1,
                      receive(w, dataOf(false, static_cast<int32_t>(key), key, 0, &at), -1, {30, 0})
                          .available);
        }
        const Outcome o = receive(w, dataOf(false, 1, 7, 0, row.stamp), -1, {30, 0});
        expectAccepted(o, row.kept ? 1 : 0);
        expectOneSampleOf(1, row.newestOf1);
        EXPECT_EQ(3, queue->polledCount);
        jixtest::expectRecount(queue);
        destroy();
    }
}

/* The old-sample filter of the durable reader state: after W1's key 1 at
 * 20 s, a sample at an equal time is another one when its writer wrote the
 * last (its history takes equal times) and is kept; another writer's at
 * that time, or any older one, is filtered; a later one is kept. Under
 * instance scope the bound is the instance's last, under topic scope the
 * topic's. */
TEST_F(CstReaderCollatorReceiveTest, OldSampleFilterKeepsTheLastWritersSampleOfAnEqualTime)
{
    const JIXNtpTime at = {20, 0}, older = {19, 0xFFFFFFFFu}, later = {20, 1};
    struct Row {
        const char *name;
        int32_t scope; /* 0 instance, 1 topic */
        const MIGRtpsGuid *from;
        int32_t key;
        const JIXNtpTime *stamp;
        bool kept;
    };
    const Row rows[] = {
        {"the same writer, an equal time", 0, &W1, 1, &at, true},
        {"the same writer, an equal time, topic scope", 1, &W1, 2, &at, true},
        {"another writer, an equal time", 0, &W2, 1, &at, false},
        {"another writer, an equal time, topic scope", 1, &W2, 2, &at, false},
        {"the same writer, an older time", 0, &W1, 1, &older, false},
        {"the same writer, an older time, topic scope", 1, &W1, 2, &older, false},
        {"another writer, a later time", 0, &W2, 1, &later, true},
        {"another key, an older time, instance scope", 0, &W2, 2, &older, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        resetProperty(KEEP_ALL);
        property.filterOldSamples = 1;
        property.destinationOrderScope = row.scope;
        create();
        PRESCstReaderCollatorRemoteWriterQueue *w1 = writer(W1);
        PRESCstReaderCollatorRemoteWriterQueue *w2 = writer(W2);
        ASSERT_EQ(1, receive(w1, dataOf(false, 1, 1, 0, &at), -1, {30, 0}).available);
        PRESCstReaderCollatorRemoteWriterQueue *w = row.from == &W1 ? w1 : w2;
        const Outcome o = receive(w, dataOf(false, row.key, 2, 0, row.stamp), -1, {30, 0});
        expectAccepted(o, row.kept ? 1 : 0);
        EXPECT_EQ(row.kept ? 2 : 1, queue->polledCount);
        expectRecount();
        destroy();
    }
}

/* The old-sample filter on a full queue: a DATA stamped before the last
 * accepted time of its scope, which the committal drops as old, evicts
 * nothing under keep-last and is no sample refused under keep-all, while
 * a later one makes room as before; instance and topic scope. */
TEST_F(CstReaderCollatorReceiveTest, FullQueueMakesNoRoomForADataTheOldSampleFilterDrops)
{
    struct Row {
        const char *name;
        int32_t historyKind;
        int32_t scope; /* 0 instance, 1 topic */
        int32_t key;   /* of the fourth DATA; the first three of key 2 */
        int32_t sec;   /* its stamp; theirs at 10, 20, 30 */
        int32_t key2;  /* key 2's samples after */
    };
    const Row rows[] = {
        {"older, instance scope", KEEP_LAST, 0, 2, 5, 3},
        {"older, topic scope", KEEP_LAST, 1, 4, 5, 3},
        {"later, instance scope", KEEP_LAST, 0, 2, 40, 3},
        {"later, topic scope", KEEP_LAST, 1, 4, 40, 2},
        {"older, keep-all, instance scope", KEEP_ALL, 0, 2, 5, 3},
        {"older, keep-all, topic scope", KEEP_ALL, 1, 4, 5, 3},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        resetProperty(row.historyKind, 5, 3);
        property.filterOldSamples = 1;
        property.destinationOrderScope = row.scope;
        create();
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        for (uint32_t sn = 1; sn <= 3; ++sn) {
            const JIXNtpTime at = {static_cast<int32_t>(10 * sn), 0};
            ASSERT_EQ(1, receive(w, dataOf(false, 2, sn, 0, &at), -1, {50, 0}).available);
        }
        const JIXNtpTime at = {row.sec, 0};
        const Outcome o = receive(w, dataOf(false, row.key, 4, 0, &at), -1, {50, 0});
        expectAccepted(o, row.sec > 30 ? 1 : 0);
        EXPECT_EQ(row.key2, dataSamples(2));
        if (row.key != 2) {
            EXPECT_EQ(row.sec > 30 ? 1 : 0, std::max(0, dataSamples(row.key)));
        }
        EXPECT_EQ(3, queue->polledCount);
        expectRecount();
        destroy();
    }
}

/* A DATA directed to another reader on a keep-last queue at max_samples:
 * the committal drops it as not for this reader, so it makes no room
 * (the instance keeps its one sample), while one directed to this reader
 * evicts as before; a plain DATA and a batch. */
TEST_F(CstReaderCollatorReceiveTest, KeepLastEvictsNothingForADataDirectedToAnotherReader)
{
    const MIGRtpsGuid self = {0x0A0A0A0A, 2, 3, 0x107};
    const MIGRtpsGuid other = {0x0B0B0B0B, 2, 3, 0x107};
    struct Row {
        const char *name;
        const MIGRtpsGuid *to;
        bool batch; /* two samples of key 1, else a plain DATA */
        bool kept;
        uint32_t newestOf1;
    };
    const Row rows[] = {
        {"directed to another reader", &other, false, false, 1},
        {"directed to another reader, a batch", &other, true, false, 1},
        {"directed to this reader", &self, false, true, 7},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        resetProperty(KEEP_LAST, 5, 3);
        property.readerGuid = self;
        create();
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        ASSERT_NO_FATAL_FAILURE(holdKeys1To3(w));
        Datagram d = row.batch ? batchOf(false, {{1, false, false}, {1, false, false}}, 7)
                               : dataOf(false, 1, 7);
        jixtest::Octets qos(false);
        /* The reader GUID travels in the DATA's own byte order. */
        qos.u16(MIG_RTPS_PID_DIRECTED_WRITE).u16(16);
        for (uint32_t word :
             {row.to->hostId, row.to->appId, row.to->instanceId, row.to->objectId}) {
            qos.u32(word);
        }
        qos.sentinel();
        d.qos = qos.v;
        d.r.flags = static_cast<uint8_t>(d.r.flags | PRES_CST_READER_COLLATOR_DATA_FLAG_INLINE_QOS);
        const Outcome o = receive(w, d);
        expectAccepted(o, row.kept ? 1 : 0);
        expectOneSampleOf(1, row.newestOf1);
        EXPECT_EQ(3, queue->polledCount);
        jixtest::expectRecount(queue);
        destroy();
    }
}

/* A full keep-last reader's own queue given a writer's answer to a topic
 * query: the committal drops it as another queue's, so it evicts nothing,
 * while a DATA of no topic query makes room as before; plain and batched. */
TEST_F(CstReaderCollatorReceiveTest, KeepLastEvictsNothingForAnotherQueuesTopicQueryAnswer)
{
    const MIGRtpsGuid query = {0x0C0C0C0C, 2, 3, 0x1C3};
    struct Row {
        const char *name;
        bool answer;
        bool batch; /* two samples of key 1, else a plain DATA */
        uint32_t newestOf1;
    };
    const Row rows[] = {
        {"a topic query's answer", true, false, 1},
        {"a topic query's answer, a batch", true, true, 1},
        {"no topic query", false, false, 7},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        PRESCstReaderCollatorProperty_setDefault(&property);
        property.reliabilityKind = 1;
        property.historyKind = KEEP_LAST;
        property.historyDepth = 5;
        property.maxSamples = 3;
        create();
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        for (uint32_t key = 1; key <= 3; ++key) {
            ASSERT_EQ(1, receive(w, dataOf(false, static_cast<int32_t>(key), key)).available);
        }
        Datagram d = row.batch ? batchOf(false, {{1, false, false}, {1, false, false}}, 7)
                               : dataOf(false, 1, 7);
        jixtest::Octets qos(false);
        if (row.answer) {
            qos.u16(0x8013).u16(16);
            for (uint32_t word : {query.hostId, query.appId, query.instanceId, query.objectId}) {
                qos.u8(word >> 24).u8((word >> 16) & 0xFF).u8((word >> 8) & 0xFF).u8(word & 0xFF);
            }
        }
        qos.sentinel();
        d.qos = qos.v;
        d.r.flags = static_cast<uint8_t>(d.r.flags | PRES_CST_READER_COLLATOR_DATA_FLAG_INLINE_QOS);
        const Outcome o = receive(w, d);
        EXPECT_EQ(1, o.result);
        EXPECT_EQ(row.answer ? 0 : 1, o.available);
        EXPECT_EQ(0, o.lost);
        EXPECT_EQ(0, o.rejected);
        PRESCstReaderCollatorRegisteredInstanceEntry *r = instanceOf(1);
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(1, r->historyDepthCount);
        auto *newest =
            reinterpret_cast<PRESCstReaderCollatorEntry *>(REDAInlineList_getLast(&r->entries));
        ASSERT_NE(nullptr, newest);
        EXPECT_EQ(row.newestOf1, newest->writerSn.low);
        EXPECT_EQ(3, queue->polledCount);
        jixtest::expectRecount(queue);
        destroy();
    }
}

/* A content filter that passes even keys. */
int passEvenKeys(int32_t, void *, void *, const void *sample, const void *)
{
    return static_cast<const KeyedTestSample *>(sample)->key % 2 == 0;
}
/* passEvenKeys on the serialized form (the stream past its header). */
int passEvenKeysSerialized(int32_t, void *, void *, const void *stream, const void *)
{
    int32_t key = 0;
    auto *st = static_cast<JIXCdrStream *>(const_cast<void *>(stream));
    return JIXCdrStream_deserializeLong(st, &key) && key % 2 == 0 ? 1 : 0;
}

/* Makes the queue of the property as set, filtering on the serialized
 * form or on objects, and gives it a content filter passing even keys. */
void CstReaderCollatorReceiveTest::createFilteringEvenKeys(bool serialized)
{
    property.filterOnSerializedOnly = serialized ? 1 : 0;
    create();
    static PRESContentFilterPolicy policy;
    std::memset(&policy, 0, sizeof policy);
    policy.doFilter = 1;
    policy.evaluate = passEvenKeys;
    policy.evaluateOnSerialized = serialized ? passEvenKeysSerialized : nullptr;
    PRESCstReaderCollator_setContentFilterPolicy(queue, &policy);
}

void CstReaderCollatorReceiveTest::expectOddKeysFiltered(bool serialized)
{
    createFilteringEvenKeys(serialized);
    auto *a = writer(W1);
    EXPECT_EQ(0, receive(a, dataOf(false, 1, 1)).available);
    EXPECT_EQ(1, receive(a, dataOf(false, 2, 2)).available);
    EXPECT_EQ(1u, queue->statistics->counter[3]);
    EXPECT_EQ(12u, queue->statistics->counter[5]); /* with its encapsulation */
    EXPECT_EQ(1, dataSamples(2));
    /* The writer joined the instance before the filter ran. */
    EXPECT_EQ(0, dataSamples(1));
}

/* A full reader filtering even keys on objects: a DATA its filter fails
 * on a verdict known without the data (the writer's, carried for this
 * reader's filter, or a key-only filter's cached one) evicts nothing under
 * keep-last and is not refused under keep-all; one the filter passes makes
 * room, or is refused for the samples limit, as before. */
TEST_F(CstReaderCollatorReceiveTest, KeepLastEvictsNothingForADataItsFilterFailsWithoutData)
{
    static const uint8_t SIGNATURE[16] = {0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8,
                                          0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF, 0xD0};
    enum Writer { NONE, FAILS, PASSES };
    struct Row {
        const char *name;
        Writer says; /* the writer's verdict for this reader's filter */
        bool keyOnly;
        int32_t key;
        bool kept;
        bool keepAll; /* else keep-last */
    };
    const Row rows[] = {
        {"the writer fails a new instance", FAILS, false, 4, false, false},
        {"the writer fails an instance the reader holds", FAILS, false, 2, false, false},
        {"the writer fails an instance the filter passed", FAILS, false, 1, false, false},
        {"the writer passes an odd key", PASSES, false, 1, true, false},
        {"a key-only filter's cached verdict fails", NONE, true, 1, false, false},
        {"a key-only filter's cached verdict passes", NONE, true, 2, true, false},
        /* Keep-all: refused for the samples limit only if it may be kept. */
        {"keep-all, the writer fails it", FAILS, false, 2, false, true},
        {"keep-all, a key-only filter's cached verdict fails", NONE, true, 1, false, true},
        {"keep-all, the writer passes it", PASSES, false, 1, false, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        resetProperty(row.keepAll ? KEEP_ALL : KEEP_LAST, 5, 3);
        create();
        static bool keyOnly;
        keyOnly = row.keyOnly;
        static PRESContentFilterPolicy policy;
        std::memset(&policy, 0, sizeof policy);
        policy.doFilter = 1;
        policy.evaluate = passEvenKeys;
        policy.query = [](int32_t, void *, void *, void *) { return keyOnly ? 1 : 0; };
        std::memcpy(policy.signature, SIGNATURE, sizeof SIGNATURE);
        PRESCstReaderCollator_setContentFilterPolicy(queue, &policy);
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        /* Key 1 is filtered (a key-only filter caches its verdict), then
         * key 2 fills the reader. */
        ASSERT_EQ(0, receive(w, dataOf(false, 1, 1)).available);
        for (uint32_t sn = 2; sn <= 4; ++sn)
            ASSERT_EQ(1, receive(w, dataOf(false, 2, sn)).available);
        Datagram d = dataOf(false, row.key, 5);
        if (row.says != NONE) {
            jixtest::Octets value(false);
            /* This reader's filter is the second signature. */
            value.u32(1).u32(row.says == PASSES ? 0x40000000u : 0xBFFFFFFFu).u32(2);
            const uint8_t other[16] = {};
            value.raw(other, sizeof other).raw(SIGNATURE, sizeof SIGNATURE);
            jixtest::Octets qos(false);
            qos.u16(MIG_RTPS_PID_CONTENT_FILTER_INFO).u16(static_cast<uint16_t>(value.v.size()));
            qos.v.insert(qos.v.end(), value.v.begin(), value.v.end());
            qos.sentinel();
            d.qos = qos.v;
            d.r.flags =
                static_cast<uint8_t>(d.r.flags | PRES_CST_READER_COLLATOR_DATA_FLAG_INLINE_QOS);
        }
        const bool refused = row.keepAll && row.says == PASSES;
        const Outcome o = receive(w, d);
        EXPECT_EQ(refused ? 0 : 1, o.result);
        EXPECT_EQ(row.kept ? 1 : 0, o.available);
        EXPECT_EQ(0, o.lost);
        EXPECT_EQ(refused ? 1 : 0, o.rejected);
        expectRoomMadeFor(row.key, row.kept);
        destroy();
    }
}

/* A full keep-last reader filtering even keys on its own: a DATA its
 * filter fails evicts nothing, one it passes makes room as before; the
 * filter evaluated on the serialized form and on the object. */
TEST_F(CstReaderCollatorReceiveTest, KeepLastEvictsNothingForADataItsOwnFilterFails)
{
    struct Row {
        const char *name;
        bool serialized;
        int32_t key;
        bool kept;
    };
    const Row rows[] = {
        {"serialized, fails a new instance", true, 1, false},
        {"serialized, fails a held instance", true, 3, false},
        {"serialized, passes a new instance", true, 4, true},
        {"serialized, passes the held instance", true, 2, true},
        {"object, fails a new instance", false, 1, false},
        {"object, passes a new instance", false, 4, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        resetProperty(KEEP_LAST, 5, 3);
        createFilteringEvenKeys(row.serialized);
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        /* Key 3 is filtered (its instance stays registered), then key 2
         * fills the reader. */
        ASSERT_EQ(0, receive(w, dataOf(false, 3, 1)).available);
        for (uint32_t sn = 2; sn <= 4; ++sn)
            ASSERT_EQ(1, receive(w, dataOf(false, 2, sn)).available);
        const Outcome o = receive(w, dataOf(false, row.key, 5));
        EXPECT_EQ(1, o.result);
        EXPECT_EQ(row.kept ? 1 : 0, o.available);
        EXPECT_EQ(0, o.lost);
        EXPECT_EQ(0, o.rejected);
        expectRoomMadeFor(row.key, row.kept);
        destroy();
    }
}

/* A keep-all reader at max_samples refuses for the samples limit only a
 * DATA it would keep: one its own filter fails (on the serialized form or
 * on the object), or a relay's copy of a sample its writer delivered
 * already, is handled without counting, so its writer need not send it
 * again, while one the filter passes, or the relay's own, is refused as
 * before. */
TEST_F(CstReaderCollatorReceiveTest, KeepAllRefusesNothingItWouldDropAnyway)
{
    enum Filter { NONE, SERIALIZED, OBJECT };
    struct Row {
        const char *name;
        Filter filter;
        bool copy; /* the relay's copy of W1's sample 3, else its own of key 1 */
        int32_t key;
        bool refused;
    };
    const Row rows[] = {
        {"its filter fails it, serialized", SERIALIZED, false, 1, false},
        {"its filter fails it, on the object", OBJECT, false, 1, false},
        {"its filter passes it, serialized", SERIALIZED, false, 4, true},
        {"its filter passes it, on the object", OBJECT, false, 4, true},
        {"a relay's copy its writer delivered", NONE, true, 2, false},
        {"a relay's own sample", NONE, false, 2, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        PRESCstReaderCollatorProperty_setDefault(&property);
        property.reliabilityKind = 1;
        property.historyKind = KEEP_ALL;
        property.maxSamples = 3;
        property.virtualWriterMode = 1;
        property.filterOnSerializedOnly = row.filter == SERIALIZED ? 1 : 0;
        create();
        static PRESContentFilterPolicy policy;
        std::memset(&policy, 0, sizeof policy);
        policy.doFilter = 1;
        policy.evaluate = passEvenKeys;
        policy.evaluateOnSerialized = row.filter == SERIALIZED ? passEvenKeysSerialized : nullptr;
        if (row.filter != NONE) PRESCstReaderCollator_setContentFilterPolicy(queue, &policy);
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        PRESCstReaderCollatorRemoteWriterQueue *relay = writer(W2);
        for (uint32_t sn = 1; sn <= 3; ++sn)
            ASSERT_EQ(1, receive(w, dataOf(false, 2, sn)).available);
        const Datagram d =
            row.copy ? jixtest::relayedOf(false, row.key, 1, W1, 3) : dataOf(false, row.key, 1);
        const Outcome o = receive(relay, d);
        EXPECT_EQ(row.refused ? 0 : 1, o.result);
        EXPECT_EQ(0, o.available);
        EXPECT_EQ(0, o.lost);
        EXPECT_EQ(row.refused ? 1 : 0, o.rejected);
        if (row.refused) {
            EXPECT_EQ(PRES_REJECTED_BY_SAMPLES_LIMIT, o.rejectedReason);
        }
        EXPECT_EQ(3, dataSamples(2));
        EXPECT_EQ(3, queue->polledCount);
        jixtest::expectRecount(queue);
        destroy();
    }
}

/* A full keep-last reader filtering even keys on its own: a DATA whose
 * samples its filter partly fails evicts only for the ones it passes;
 * plain and batched, on the serialized form and on the object, with and
 * without the reliability layer's reservation. */
TEST_F(CstReaderCollatorReceiveTest, KeepLastEvictsOnlyForTheSamplesItsOwnFilterPasses)
{
    struct Row {
        const char *name;
        bool serialized;
        int32_t held; /* the reliability layer's count, -1: none */
        std::vector<int32_t> keys; /* one: a plain DATA */
        int32_t key2; /* key 2's samples after */
        std::vector<int32_t> kept; /* the other keys' that hold one sample */
    };
    const Row rows[] = {
        {"plain, fails", true, -1, {1}, 3, {}},
        {"plain, passes", false, -1, {4}, 2, {4}},
        {"batch, first fails", true, -1, {1, 4}, 2, {4}},
        {"batch, last fails", true, -1, {4, 1}, 2, {4}},
        {"batch, first fails, on objects", false, -1, {1, 4}, 2, {4}},
        {"batch, key 2 after a failing key", false, -1, {3, 2}, 3, {}},
        {"batch, two of three fail, reserved", true, 3, {1, 4, 3}, 2, {4}},
        {"batch, first fails, reserved, on objects", false, 2, {1, 4}, 2, {4}},
        {"batch, all fail", true, -1, {1, 3}, 3, {}},
        {"batch, all pass", false, -1, {4, 6}, 1, {4, 6}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        resetProperty(KEEP_LAST, 5, 3);
        createFilteringEvenKeys(row.serialized);
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        for (uint32_t sn = 1; sn <= 3; ++sn)
            ASSERT_EQ(1, receive(w, dataOf(false, 2, sn)).available);
        Datagram d = dataOf(false, row.keys[0], 4);
        if (row.keys.size() > 1) {
            std::vector<BatchMember> members;
            for (int32_t key : row.keys) members.push_back({key, false, false});
            d = batchOf(false, members, 4);
        }
        const Outcome o = receive(w, std::move(d), row.held);
        EXPECT_EQ(1, o.result);
        EXPECT_EQ(0, o.lost);
        EXPECT_EQ(0, o.rejected);
        EXPECT_EQ(row.key2, dataSamples(2));
        for (int32_t key : {1, 3, 4, 6}) {
            const bool kept =
                std::find(row.kept.begin(), row.kept.end(), key) != row.kept.end();
            EXPECT_EQ(kept ? 1 : 0, dataSamples(key) < 0 ? 0 : dataSamples(key)) << "key " << key;
        }
        EXPECT_EQ(3, queue->polledCount);
        jixtest::expectRecount(queue);
        destroy();
    }
}

TEST_F(CstReaderCollatorReceiveTest, CommittalDecidesWhatIsKept)
{
    static const BatchMember A = {1, false, false};
    struct Row {
        const char *name;
        std::function<void(CstReaderCollatorReceiveTest &)> run;
    };
    const Row rows[] = {
        {"exclusive ownership: the weaker writer is not kept, nothing counted",
         [](CstReaderCollatorReceiveTest &t) {
             t.property.ownershipKind = 1;
             t.create();
             auto *a = t.writer(W1, nullptr, 10);
             auto *b = t.writer(W2, nullptr, 5);
             EXPECT_EQ(1, t.receive(a, dataOf(false, 1, 1)).result);
             const Outcome o = t.receive(b, dataOf(false, 1, 1));
             expectAccepted(o, 0);
             EXPECT_EQ(1, t.dataSamples(1));
             EXPECT_EQ(10, t.instanceOf(1)->ownerStrength);
         }},
        {"exclusive ownership: a relay of the owner is kept with virtual ownership",
         [](CstReaderCollatorReceiveTest &t) {
             t.property.ownershipKind = 1;
             t.property.virtualOwnership = 1;
             t.create();
             auto *a = t.writer(W1, nullptr, 10);
             auto *b = t.writer(W2, &W1, 5);
             EXPECT_EQ(1, t.receive(a, dataOf(false, 1, 1)).result);
             EXPECT_EQ(1, t.receive(b, dataOf(false, 1, 1)).available);
             EXPECT_EQ(2, t.dataSamples(1));
         }},
        {"exclusive ownership: a stronger writer takes over",
         [](CstReaderCollatorReceiveTest &t) {
             t.property.ownershipKind = 1;
             t.create();
             auto *a = t.writer(W1, nullptr, 5);
             auto *b = t.writer(W2, nullptr, 10);
             t.receive(a, dataOf(false, 1, 1));
             EXPECT_EQ(1, t.receive(b, dataOf(false, 1, 1)).available);
             EXPECT_EQ(0, t.receive(a, dataOf(false, 1, 2)).available);
             EXPECT_EQ(2, t.dataSamples(1));
             EXPECT_EQ(0, PRESCstReaderCollatorGuid_compare(W2, t.instanceOf(1)->ownerGuid));
         }},
        {"minimum separation: one sample per entry, a later entry filtered whole",
         [](CstReaderCollatorReceiveTest &t) {
             t.create();
             const JIXNtpTime separation = {1, 0};
             PRESCstReaderCollator_setMinimumSeparation(t.queue, &separation);
             auto *a = t.writer(W1);
             EXPECT_EQ(1, t.receive(a, batchOf(false, {A, A, A}, 1), -1, {10, 0}).available);
             EXPECT_EQ(1, t.dataSamples(1));
             EXPECT_EQ(2u, t.queue->statistics->counter[7]);
             EXPECT_EQ(16u, t.queue->statistics->counter[9]);
             EXPECT_EQ(0, t.receive(a, dataOf(false, 1, 4), -1, {10, 0x80000000u}).available);
             EXPECT_EQ(3u, t.queue->statistics->counter[7]);
             EXPECT_EQ(1, t.dataSamples(1));
             EXPECT_EQ(1, t.receive(a, dataOf(false, 1, 5), -1, {11, 0}).available);
             EXPECT_EQ(2, t.dataSamples(1));
         }},
        {"keep-last depth 2: the oldest gives way, a lent sample only leaves",
         [](CstReaderCollatorReceiveTest &t) {
             t.property.historyKind = KEEP_LAST;
             t.property.historyDepth = 2;
             t.create();
             auto *a = t.writer(W1);
             t.receive(a, dataOf(false, 1, 1));
             t.receive(a, dataOf(false, 1, 2));
             PRESCstReaderCollatorEntry *lent = t.queue->polledHead;
             lent->loanCount = 1;
             lent->firstSample.loanCount = 1;
             EXPECT_EQ(1, t.receive(a, dataOf(false, 1, 3)).available);
             EXPECT_EQ(2, t.dataSamples(1));
             EXPECT_EQ(2, t.queue->polledCount);
             EXPECT_NE(t.queue->polledHead, lent);
             /* Still the application's: its user data is out. */
             EXPECT_EQ(3, KeyedTestType::loanedSamples());
             /* The loan ends as finishing a read does it: the sample and its
              * entry go back and the counts that waited for it follow. */
             lent->loanCount = 0;
             lent->firstSample.loanCount = 0;
             PRESCstReaderCollatorRegisteredInstanceEntry *r = t.instanceOf(1);
             PRESCstReaderCollator_returnCollatorSample(t.queue, lent, &lent->firstSample);
             --r->entryCount;
             --r->samplesPerInstanceCount;
             PRESCstReaderCollator_countSamples(t.queue, -1);
             --t.queue->storedSampleCount;
             PRESCstReaderCollator_returnCollatorEntry(t.queue, lent);
         }},
        {"destination order by source timestamp, instance scope",
         [](CstReaderCollatorReceiveTest &t) {
             t.property.destinationOrderKind = 1;
             t.property.destinationOrderScope = 0;
             t.create();
             auto *a = t.writer(W1);
             auto *b = t.writer(W2);
             const JIXNtpTime t5 = {5, 0}, t4 = {4, 0}, far = {41, 0};
             EXPECT_EQ(1, t.receive(b, dataOf(false, 1, 1, 0, &t5)).available);
             /* Equal time: only a writer GUID not greater than the last's. */
             EXPECT_EQ(1, t.receive(a, dataOf(false, 1, 1, 0, &t5)).available);
             EXPECT_EQ(0, t.receive(b, dataOf(false, 1, 2, 0, &t5)).available);
             EXPECT_EQ(0, t.receive(a, dataOf(false, 1, 2, 0, &t4)).available);
             /* reception 10 s + tolerance 30 s: 41 s is too far ahead. */
             EXPECT_EQ(0, t.receive(a, dataOf(false, 1, 3, 0, &far)).available);
             EXPECT_EQ(0, t.receive(a, dataOf(false, 1, 4)).available);
             EXPECT_EQ(2, t.dataSamples(1));
         }},
        {"a dispose of a disposed instance changes nothing",
         [](CstReaderCollatorReceiveTest &t) {
             t.create();
             auto *a = t.writer(W1);
             t.receive(a, dataOf(false, 1, 1));
             EXPECT_EQ(1, t.receive(a, dataOf(false, 1, 2, 2)).available);
             PRESCstReaderCollatorRegisteredInstanceEntry *r = t.instanceOf(1);
             EXPECT_EQ(PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED, r->instanceState);
             PRESCstReaderCollatorEntry *notAlive = r->notAliveEntry;
             EXPECT_EQ(0, t.receive(a, dataOf(false, 1, 3, 2)).available);
             EXPECT_EQ(notAlive, r->notAliveEntry);
             EXPECT_EQ(0, r->disposedGenerationCount);
         }},
        {"a propagated dispose of a no-writers instance: alive, then disposed",
         [](CstReaderCollatorReceiveTest &t) {
             t.property.propagateDisposeOfUnregisteredInstances = 1;
             t.create();
             auto *a = t.writer(W1);
             auto *b = t.writer(W2);
             t.receive(a, dataOf(false, 1, 1));
             EXPECT_EQ(1, t.receive(a, dataOf(false, 1, 2, 1)).available);
             PRESCstReaderCollatorRegisteredInstanceEntry *r = t.instanceOf(1);
             EXPECT_EQ(PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS, r->instanceState);
             EXPECT_EQ(1, t.receive(b, dataOf(false, 1, 1, 2)).available);
             EXPECT_EQ(PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED, r->instanceState);
             EXPECT_EQ(1, r->noWritersGenerationCount);
             EXPECT_EQ(PRES_VIEW_STATE_NEW, r->viewState);
         }},
        {"a propagated dispose of an instance never alive: new and disposed, readable",
         [](CstReaderCollatorReceiveTest &t) {
             t.property.propagateDisposeOfUnregisteredInstances = 1;
             t.create();
             auto *a = t.writer(W1);
             LogCapture log;
             EXPECT_EQ(1, t.receive(a, dataOf(false, 1, 1, 2)).available);
             PRESCstReaderCollatorRegisteredInstanceEntry *r = t.instanceOf(1);
             ASSERT_NE(nullptr, r);
             EXPECT_EQ(PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED, r->instanceState);
             EXPECT_EQ(PRES_VIEW_STATE_NEW, r->viewState);
             EXPECT_EQ(1, r->notReadEntryCount);
             EXPECT_NE(0u, t.queue->readConditionState) << "the dispose counts for its conditions";
             EXPECT_FALSE(log.contains("Illegal state change")) << log.text();
         }},
        {"new data revives a disposed instance",
         [](CstReaderCollatorReceiveTest &t) {
             t.create();
             auto *a = t.writer(W1);
             t.receive(a, dataOf(false, 1, 1));
             t.receive(a, dataOf(false, 1, 2, 2));
             EXPECT_EQ(1, t.receive(a, dataOf(false, 1, 3)).available);
             PRESCstReaderCollatorRegisteredInstanceEntry *r = t.instanceOf(1);
             EXPECT_EQ(PRES_INSTANCE_STATE_ALIVE, r->instanceState);
             EXPECT_EQ(1, r->disposedGenerationCount);
             EXPECT_EQ(nullptr, r->notAliveEntry);
         }},
        {"content filter: a failing sample is dropped and counted",
         [](CstReaderCollatorReceiveTest &t) { t.expectOddKeysFiltered(false); }},
        {"content filter on the serialized form: a failing sample is dropped and counted",
         [](CstReaderCollatorReceiveTest &t) { t.expectOddKeysFiltered(true); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        resetProperty(KEEP_ALL);
        row.run(*this);
        expectRecount();
        destroy();
    }
}

/* The counting pass with a virtual writer list: a keep-last queue at
 * max_samples makes room for a writer's next sample as without a list. */
/* A batch's consecutive disposes of one instance share one entry, which
 * becomes the instance's not-alive sample; data that makes the instance
 * alive again removes that entry with every one of its samples: none is
 * left in the instance's sample count or in its read or unread entry
 * count, whether the disposes were read first or not. */
TEST_F(CstReaderCollatorReceiveTest, DataAfterABatchOfDisposesRemovesTheirWholeEntry)
{
    for (int readFirst = 0; readFirst < 2; ++readFirst) {
        SCOPED_TRACE(readFirst ? "the disposes read first" : "the disposes unread");
        property.historyKind = KEEP_LAST;
        property.historyDepth = 2;
        create();
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        ASSERT_EQ(1, receive(w, batchOf(true, {{2, false, false}}, 1)).result);
        ASSERT_EQ(1, receive(w, batchOf(true, {{2, true, false}, {2, true, false}}, 2)).result);
        PRESCstReaderCollatorRegisteredInstanceEntry *r = instanceOf(2);
        ASSERT_NE(nullptr, r);
        ASSERT_NE(nullptr, r->notAliveEntry);
        EXPECT_EQ(2, r->notAliveEntry->sampleCount);
        EXPECT_EQ(3, r->entryCount);
        if (readFirst) {
            void **data = nullptr;
            PRESLoanedSampleInfo **infos = nullptr;
            ASSERT_EQ(1, PRESCstReaderCollator_getSampleArrays(queue, &infos, &data));
            int32_t count = 0, fail = 0;
            ASSERT_EQ(1, PRESCstReaderCollator_read(queue, &fail, &data, &count, &infos, &count, -1,
                                                    -1, -1, -1, -1, nullptr, nullptr, nullptr,
                                                    nullptr));
            EXPECT_EQ(3, count);
            PRESCstReaderCollator_finish(queue, data, count, infos, count, nullptr, nullptr,
                                         nullptr);
            PRESCstReaderCollator_returnSampleArrays(queue, &infos, &data);
            EXPECT_EQ(2, r->readEntryCount);
        }
        ASSERT_EQ(1, receive(w, batchOf(true, {{2, false, false}}, 4)).result);
        EXPECT_EQ(PRES_INSTANCE_STATE_ALIVE, r->instanceState);
        EXPECT_EQ(nullptr, r->notAliveEntry);
        EXPECT_EQ(2, r->entryCount) << "the two data samples";
        EXPECT_EQ(readFirst ? 1 : 0, r->readEntryCount);
        EXPECT_EQ(readFirst ? 1 : 2, r->notReadEntryCount);
        expectRecount();
        destroy();
    }
}

TEST_F(CstReaderCollatorReceiveTest, CountingPassWithAVirtualWriterList)
{
    property.reliabilityKind = 1;
    property.virtualWriterMode = 1;
    property.historyKind = KEEP_LAST;
    property.maxSamples = 1;
    create();
    PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
    ASSERT_EQ(1, receive(w, dataOf(false, 1, 1)).result);
    LogCapture log;
    const Outcome o = receive(w, dataOf(false, 1, 2));
    EXPECT_EQ(1, o.result);
    EXPECT_EQ(1, o.available);
    EXPECT_FALSE(log.contains("precondition")) << log.text();
    ASSERT_EQ(1, queue->polledCount);
    EXPECT_EQ(2u, queue->polledHead->firstSample.sn.low);
    expectRecount();
}

/* Every allocation of the receive path failed in turn (pools grow from one
 * record): each run leaves the counts equal to a recount, and nothing
 * leaks. */
TEST_F(CstReaderCollatorReceiveTest, AllocationFailuresLeaveCountsExact)
{
    const BatchMember A = {1, false, false}, B = {2, false, false}, dB = {2, true, false};
    for (jixtest::AllocationFailureSweep sweep("newData"); sweep.next();) {
        resetProperty(KEEP_LAST, 2);
        property.initialSamples = 1;
        property.initialInstances = 1;
        property.initialTotalInstances = 1;
        property.initialRemoteWritersPerInstance = 1;
        property.maxQueryConditionFilters = 1;
        create();
        /* A query slot every sample matches. */
        ASSERT_EQ(1, PRESCstReaderCollator_addQueryConditionFilter(
                         queue, 0, nullptr, nullptr,
                         [](void *, void *, void *, const void *, const PRESFilterSampleInfo *) {
                             return 1;
                         },
                         nullptr, nullptr, 0, 0, nullptr));
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        ASSERT_EQ(1, receive(w, dataOf(false, 3, 1)).result);
        sweep.arm();
        const Outcome batch = receive(w, batchOf(true, {A, B, A, dB, A}, 2));
        const Outcome single = receive(w, dataOf(false, 3, 7));
        const bool complete = sweep.disarm();
        if (complete) {
            EXPECT_EQ(1, batch.result);
            EXPECT_EQ(1, single.result);
            EXPECT_EQ(2, dataSamples(1));
            EXPECT_EQ(PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED, instanceOf(2)->instanceState);
            EXPECT_EQ(2, dataSamples(3));
            PRESReaderQueueQueryConditionState slots;
            PRESCstReaderCollator_getQueryConditionState(queue, &slots);
            EXPECT_EQ(1u, slots.changedMask);
            EXPECT_EQ(3, REDAInlineList_getSize(&queue->instancesWithSamples));
        }
        expectRecount();
        destroy();
    }
}

/* Every allocation of a DATA's committal into a query slot every sample
 * passes failing in turn (the slot's nodes grow by one), over both slot
 * queue kinds: each held sample is a member of the slot exactly when it is
 * counted in it, and a read through the slot lends exactly those samples,
 * whatever failed. */
TEST_F(CstReaderCollatorReceiveTest, QuerySlotsHoldWhatTheyCountUnderAllocationFailures)
{
    for (int32_t ordered : {0, 1}) {
        SCOPED_TRACE(ordered ? "ordered slot queue" : "per-instance slot queue");
        for (jixtest::AllocationFailureSweep sweep("committal into a slot"); sweep.next();) {
            resetProperty(KEEP_ALL);
            property.orderedAccess = ordered;
            property.maxQueryConditionFilters = 1;
            property.initialSamples = 1;
            property.initialInstances = 1;
            property.initialTotalInstances = 1;
            property.sampleGrowthIncrement = 1;
            property.instanceGrowthIncrement = 1;
            create();
            ASSERT_EQ(1, PRESCstReaderCollator_addQueryConditionFilter(
                             queue, 0, nullptr, nullptr,
                             [](void *, void *, void *, const void *,
                                const PRESFilterSampleInfo *) { return 1; },
                             nullptr, nullptr, 0, 0, nullptr));
            PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
            ASSERT_EQ(1, receive(w, dataOf(false, 1, 1)).available);
            {
                LogCapture log;
                sweep.arm();
                receive(w, dataOf(false, 1, 2));
                receive(w, dataOf(false, 2, 3));
                (void)sweep.disarm();
            }
            SCOPED_TRACE("step " + std::to_string(sweep.step()));
            int32_t members = 0;
            for (PRESCstReaderCollatorEntry *e : polled()) {
                for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr;
                     n = REDAInlineListNode_getNext(n)) {
                    auto *sample = reinterpret_cast<PRESCstReaderCollatorSample *>(n);
                    const int32_t counted =
                        (sample->queryFilterBits & queue->queryConditionMask) != 0;
                    EXPECT_EQ(counted, REDAInlineList_getSize(&sample->filterMemberships))
                        << e->writerSn.low;
                    members += counted;
                }
            }
            void **data = nullptr;
            PRESLoanedSampleInfo **infos = nullptr;
            int32_t count = 0, fail = 0;
            {
                LogCapture log;
                EXPECT_EQ(1, PRESCstReaderCollator_read(queue, &fail, &data, &count, &infos, &count,
                                                        -1, -1, -1, -1, 0, nullptr, nullptr,
                                                        nullptr, nullptr))
                    << log.text();
            }
            EXPECT_EQ(members, count);
            if (count > 0) {
                PRESCstReaderCollator_finish(queue, data, count, infos, count, nullptr, nullptr,
                                             nullptr);
            }
            PRESCstReaderCollator_returnSampleArrays(queue, &infos, &data);
            expectRecount();
            destroy();
        }
    }
}

/* Random DATA, disposes, unregisters, writer removals and prunes over 50
 * instances and 3 writers under keep-last depth 3, against a model of
 * each instance's state, writers and samples. */
TEST_F(CstReaderCollatorReceiveTest, SeededModelKeepsInstancesAndCounts)
{
    constexpr int KEYS = 50, DEPTH = 3, STEPS = 3000;
    struct Model {
        uint32_t state = 0;
        std::set<int> writers;
        int samples = 0;
    };
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        resetProperty(KEEP_LAST, DEPTH);
        create();
        const MIGRtpsGuid guids[3] = {W1, W2, W3};
        PRESCstReaderCollatorRemoteWriterQueue *w[3] = {writer(W1), writer(W2), writer(W3)};
        std::map<int, Model> model;
        std::mt19937 random(seed);
        uint32_t sn = 1;
        for (int step = 0; step < STEPS; ++step) {
            const int key = static_cast<int>(random() % KEYS) + 1;
            const int wi = static_cast<int>(random() % 3);
            const int op = static_cast<int>(random() % 20);
            const JIXNtpTime now = {10 + step, 0};
            Model &m = model[key];
            if (op < 12) {
                ASSERT_EQ(1, receive(w[wi], dataOf(step % 2 == 0, key, sn++), -1, now).result);
                m.state = PRES_INSTANCE_STATE_ALIVE;
                m.writers.insert(wi);
                m.samples = m.samples < DEPTH ? m.samples + 1 : DEPTH;
            } else if (op < 15 && m.state == PRES_INSTANCE_STATE_ALIVE) {
                ASSERT_EQ(1, receive(w[wi], dataOf(false, key, sn++, 2), -1, now).result);
                m.state = PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED;
                m.writers.insert(wi);
            } else if (op < 18 && m.writers.count(wi) != 0) {
                ASSERT_EQ(1, receive(w[wi], dataOf(true, key, sn++, 1), -1, now).result);
                m.writers.erase(wi);
                if (m.writers.empty() && m.state == PRES_INSTANCE_STATE_ALIVE) {
                    m.state = PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS;
                }
            } else if (op == 18) {
                PRESCstReaderCollator_returnRemoteWriterQueue(queue, w[wi], nullptr, nullptr, &now,
                                                              &now, 1);
                for (auto &entry : model) {
                    Model &x = entry.second;
                    if (x.writers.erase(wi) != 0 && x.writers.empty() &&
                        x.state == PRES_INSTANCE_STATE_ALIVE) {
                        x.state = PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS;
                    }
                }
                w[wi] = writer(guids[wi]);
            } else if (op == 19) {
                /* Nothing expires (no lifespan, infinite autopurge delays). */
                PRESCstReaderCollator_pruneAndUpdate(queue, &now, 0, 0, nullptr, 0, nullptr, 1,
                                                     nullptr, nullptr);
            }
            if (step % 100 != 99) continue;
            for (const auto &entry : model) {
                const Model &x = entry.second;
                PRESCstReaderCollatorRegisteredInstanceEntry *r = instanceOf(entry.first);
                if (x.state == 0) continue;
                ASSERT_NE(nullptr, r) << entry.first;
                EXPECT_EQ(x.state, r->instanceState) << entry.first;
                EXPECT_EQ(x.samples, r->historyDepthCount) << entry.first;
                EXPECT_EQ(static_cast<int32_t>(x.writers.size()), r->aliveRemoteWriterCount)
                    << entry.first;
            }
            expectRecount();
            if (HasFailure()) return;
        }
        destroy();
        EXPECT_EQ(0, KeyedTestType::loanedSamples());
    }
}

/* Keep-last depth 1, max_samples_per_instance 1: key 1's sample is lent
 * to the application (read, its loan not given back) when key 1's next
 * sample comes. The lent sample counts against the instance's limit until
 * its loan ends, so the committal refuses the new one for that limit,
 * whether or not the queue is at max_samples: at max_samples no other
 * instance's sample is evicted for it. Without the loan the new sample
 * replaces the old one, evicting it at max_samples. */
TEST_F(CstReaderCollatorReceiveTest, KeepLastEvictsNothingForADataItsInstancesLentSamplesRefuse)
{
    for (const bool lent : {true, false}) {
        for (const int32_t maxSamples : {2, 3}) {
            SCOPED_TRACE(std::string(lent ? "lent" : "not lent") + ", max samples " +
                         std::to_string(maxSamples));
            property.historyKind = KEEP_LAST;
            property.historyDepth = 1;
            property.maxSamplesPerInstance = 1;
            property.maxSamples = maxSamples;
            create();
            auto *a = writer(W1);
            ASSERT_EQ(1, receive(a, dataOf(false, 1, 1)).available);
            ASSERT_EQ(1, receive(a, dataOf(false, 2, 2)).available);
            PRESInstanceHandle h;
            const PRESCstReaderCollatorKeyHash key1 = expectedHash(1);
            std::memcpy(h.keyHash, key1.value, 16);
            h.length = 16;
            h.isValid = 1;
            void **data = nullptr;
            PRESLoanedSampleInfo **infos = nullptr;
            int32_t count = 0;
            if (lent) {
                ASSERT_EQ(1, PRESCstReaderCollator_getSampleArrays(queue, &infos, &data));
                int32_t fail = 0, instanceFail = 0;
                ASSERT_EQ(1, PRESCstReaderCollator_readInstance(
                                 queue, &fail, &instanceFail, &data, &count, &infos, &count, -1, &h,
                                 -1, -1, -1, -1, nullptr, nullptr, nullptr));
                ASSERT_EQ(1, count);
            }
            LogCapture log; /* the refusal's warnings */
            const Outcome o = receive(a, dataOf(false, 1, 3));
            if (lent) {
                EXPECT_EQ(0, o.available);
                EXPECT_EQ(1, o.rejected);
                EXPECT_EQ(PRES_CST_READER_COLLATOR_REJECTED_BY_SAMPLES_PER_INSTANCE_LIMIT,
                          o.rejectedReason);
                EXPECT_TRUE(same(key1, o.key));
                EXPECT_EQ(0, o.lost);
            } else {
                EXPECT_EQ(1, o.result);
                EXPECT_EQ(1, o.available);
                EXPECT_EQ(0, o.rejected);
                EXPECT_EQ(1, dataSamples(1));
            }
            EXPECT_EQ(1, dataSamples(2)) << "another instance's sample stays";
            if (lent) {
                PRESCstReaderCollator_finish(queue, data, count, infos, count, nullptr, nullptr,
                                             nullptr);
                PRESCstReaderCollator_returnSampleArrays(queue, &infos, &data);
            }
            EXPECT_LE(queue->storedSampleCount, maxSamples);
            expectRecount();
            destroy();
        }
    }
}

/* A reliable writer's DATA without the key hash inline whose payload the
 * plug-in reads no key hash from (an unknown encapsulation, a payload cut
 * short, a key cut short) names no instance: the queue drops it as a
 * sample it cannot read and the call succeeds, so the reliability layer
 * does not ask for it again and again; nothing of it is kept or counted,
 * a full keep-last queue evicts nothing for it, and the writer's next
 * sample is committed. A batch member naming no instance is skipped, as
 * one the writer discarded, and the members beside it are kept. */
TEST_F(CstReaderCollatorReceiveTest, ADataNamingNoInstanceIsDroppedNotRefused)
{
    auto spoiled = [](int32_t kind, bool cutShort) {
        return [kind, cutShort](uint32_t sn) {
            Datagram d = dataOf(false, 1, sn, kind);
            if (cutShort) {
                d.payload.resize(6);
            } else {
                d.payload[0] = d.payload[1] = 0x7F;
            }
            return d;
        };
    };
    /* Key 3, then key 1 with a data length of 2 octets: no key in them. */
    auto batchWithAMemberCutShort = [](uint32_t sn) {
        Datagram d = batchOf(false, {{3, false, false}, {1, false, false}}, sn);
        d.info[12] = 0;
        d.info[13] = 0;
        d.info[14] = 0;
        d.info[15] = 2;
        return d;
    };
    const UnreadableRow rows[] = {
        {"unknown encapsulation", false, spoiled(0, false), 0, "to keyhash"},
        {"payload cut short", false, spoiled(0, true), 0, "to keyhash"},
        {"key cut short", false, spoiled(2, true), 0, "to keyhash"},
        {"unknown encapsulation, keep-last queue full", true, spoiled(0, false), 0, "to keyhash"},
        {"a batch member cut short", false, batchWithAMemberCutShort, 3, "to keyhash"},
    };
    expectDropped(rows, sizeof rows / sizeof rows[0]);
}

}  // namespace

namespace {

class CstReaderCollatorUnreadableTest : public CstReaderCollatorReceiveTest {
protected:
    using Decode = int (*)(void *participant, REDABuffer *out, int32_t outCapacity, const char *in,
                           int32_t length, void *remoteCrypto, void *localCrypto);
    /* Makes the queue of property and plugin, as create() does; with a
     * decode given, its payloads are protected and decoded by it. */
    void createDecoding(Decode decode)
    {
        std::memset(&ops, 0, sizeof ops);
        ops.transformIncomingSerializedData = decode;
        security[0] = &ops;
        queue = PRESCstReaderCollator_new(&property, nullptr, nullptr, &plugin, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr,
                                          decode != nullptr ? security : nullptr, nullptr);
        ASSERT_NE(nullptr, queue);
    }
    /* Hands d to the queue from w, as receive() does; a protected DATA
     * comes with its writer's crypto handle. */
    Outcome receiveFrom(PRESCstReaderCollatorRemoteWriterQueue *w, Datagram d,
                        bool protectedPayload)
    {
        Outcome o;
        const JIXNtpTime now = {10, 0};
        o.result = PRESCstReaderCollator_newData(
            queue, &o.available, &o.lost, &o.lostReason, &o.rejected, &o.rejectedReason, &o.key,
            nullptr, w, nullptr, nullptr, 1, d.get(), nullptr,
            protectedPayload ? &writerHandle : nullptr, 0, -1, &now, &now, nullptr, nullptr,
            nullptr);
        return o;
    }

    PRESReaderQueueSecurityOperations ops;
    void *security[5] = {};
    int writerHandle = 0;
};

}  // namespace

TEST_F(CstReaderCollatorUnreadableTest, ADataWithInlineQosItCannotReadIsDroppedNotRefused)
{
    /* A DATA of key 1 (or a batch of keys 3 and 1) whose inline QoS is
     * what qos writes. */
    auto withQos = [](bool batch, std::function<void(jixtest::Octets &)> qos) {
        return [batch, qos](uint32_t sn) {
            Datagram d = batch ? batchOf(false, {{3, false, false}, {1, false, false}}, sn)
                               : dataOf(false, 1, sn);
            jixtest::Octets o(false);
            qos(o);
            d.qos = o.v;
            d.r.flags =
                static_cast<uint8_t>(d.r.flags | PRES_CST_READER_COLLATOR_DATA_FLAG_INLINE_QOS);
            return d;
        };
    };
    auto shortLifespan = [](jixtest::Octets &o) { o.u16(0x002b).u16(4).u32(1).sentinel(); };
    auto noSentinel = [](jixtest::Octets &o) { o.u16(0x0006).u16(4).u32(1); };
    auto mustUnderstand = [](jixtest::Octets &o) { o.u16(0x4abc).u16(4).u32(0).sentinel(); };
    auto shortSourceGuid = [](jixtest::Octets &o) {
        o.u16(0x8011).u16(8).u32(1).u32(2).sentinel();
    };
    const UnreadableRow rows[] = {
        {"lifespan cut short", false, withQos(false, shortLifespan), 0, "inline qos"},
        {"no sentinel", false, withQos(false, noSentinel), 0, "sentinel not found"},
        {"unknown must-understand parameter", false, withQos(false, mustUnderstand), 0,
         "incompatible inline QoS"},
        {"source GUID cut short", false, withQos(false, shortSourceGuid), 0, "source GUID"},
        {"unknown must-understand parameter, keep-last queue full", true,
         withQos(false, mustUnderstand), 0, "incompatible inline QoS"},
        {"a batch whose inline QoS has no sentinel", false, withQos(true, noSentinel), 0,
         "sentinel not found"},
    };
    expectDropped(rows, sizeof rows / sizeof rows[0]);
}

TEST_F(CstReaderCollatorUnreadableTest, ABatchItCannotReadFurtherKeepsTheMembersBefore)
{
    /* Keys 3 and 1; the second record starts at octet 8 of the list. */
    auto spoiled = [](std::function<void(Datagram &)> spoil) {
        return [spoil](uint32_t sn) {
            Datagram d = batchOf(false, {{3, false, false}, {1, false, false}}, sn);
            spoil(d);
            return d;
        };
    };
    const UnreadableRow rows[] = {
        {"unknown encapsulation", false,
         spoiled([](Datagram &d) { d.payload[0] = d.payload[1] = 0x7F; }), 0,
         "deserialize batch encapsulation header"},
        {"unknown encapsulation, keep-last queue full", true,
         spoiled([](Datagram &d) { d.payload[0] = d.payload[1] = 0x7F; }), 0,
         "deserialize batch encapsulation header"},
        {"second record cut short", false, spoiled([](Datagram &d) { d.info.resize(12); }), 3,
         "deserialize batch sample info"},
        {"second member longer than the data", false,
         spoiled([](Datagram &d) { d.info[12] = d.info[13] = d.info[14] = d.info[15] = 0x7F; }), 3,
         "store batch sample info"},
    };
    expectDropped(rows, sizeof rows / sizeof rows[0]);
}

/* Runs each row: the DATA is accepted and what of it cannot be read is
 * dropped, so the reliability layer does not ask for it again and again;
 * nothing of it is counted, a full keep-last queue evicts nothing for it,
 * and the writer's next sample is committed. */
void CstReaderCollatorReceiveTest::expectDropped(const UnreadableRow *rows, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const UnreadableRow &row = rows[i];
        SCOPED_TRACE(row.name);
        resetProperty(row.keepLastFull ? KEEP_LAST : KEEP_ALL, 1, row.keepLastFull ? 1 : -1);
        create();
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        uint32_t sn = 1;
        if (row.keepLastFull) {
            ASSERT_EQ(1, receive(w, dataOf(false, 2, sn++)).result);
        }
        {
            LogCapture log;
            const Datagram d = row.make(sn);
            sn += d.r.batchSampleCount > 0 ? d.r.batchSampleCount : 1;
            const Outcome o = receive(w, d);
            EXPECT_EQ(1, o.result) << "refused, so asked for again: " << log.text();
            EXPECT_EQ(row.kept != 0 ? 1 : 0, o.available);
            EXPECT_EQ(0, o.lost);
            EXPECT_EQ(0, o.rejected);
            EXPECT_TRUE(log.contains(row.logged)) << log.text();
        }
        EXPECT_EQ(nullptr, instanceOf(1));
        EXPECT_EQ(row.keepLastFull || row.kept != 0 ? 1 : 0, queue->polledCount);
        if (row.keepLastFull) {
            EXPECT_EQ(1, dataSamples(2));
        }
        if (row.kept != 0) {
            EXPECT_EQ(1, dataSamples(row.kept));
        }
        const Outcome next = receive(w, dataOf(false, 4, sn++));
        EXPECT_EQ(1, next.result);
        EXPECT_EQ(1, next.available);
        EXPECT_EQ(1, dataSamples(4));
        expectRecount();
        destroy();
    }
}

namespace {

/* The participant's payload decoder: every octet inverted back, or, while
 * undecodable is set, a refusal (a payload damaged or protected under
 * other keys: the writer's resend fails alike). */
struct FailingDecoder {
    static bool &undecodable()
    {
        static bool value = false;
        return value;
    }
    static int transform(void *, REDABuffer *out, int32_t capacity, const char *in,
                         int32_t length, void *, void *)
    {
        if (undecodable() || length > capacity) return 0;
        for (int32_t i = 0; i < length; ++i) out->pointer[i] = static_cast<char>(~in[i]);
        out->length = length;
        return 1;
    }
};

void invert(std::vector<char> &v)
{
    for (char &c : v) c = static_cast<char>(~c);
}

}  // namespace

/* A protected DATA reaches the queue only once the writer's key material
 * is in (the service holds it back before, to be asked for again). A
 * payload that then does not decode never will: it is dropped, not
 * refused, whether it was decoded for its key hash or for its data, and
 * the writer's next sample is committed. */
TEST_F(CstReaderCollatorUnreadableTest, AProtectedPayloadItCannotDecodeIsDroppedNotRefused)
{
    struct Row {
        const char *name;
        std::function<Datagram(uint32_t sn)> make;
    };
    const Row rows[] = {
        {"key hash from the payload", [](uint32_t sn) { return dataOf(false, 1, sn); }},
        {"key hash inline",
         [](uint32_t sn) {
             Datagram d = dataOf(false, 1, sn);
             jixtest::Octets qos(false);
             qos.keyHashParameter(expectedHash(1).value).sentinel();
             d.qos = qos.v;
             d.r.flags = static_cast<uint8_t>(d.r.flags |
                                              PRES_CST_READER_COLLATOR_DATA_FLAG_INLINE_QOS);
             return d;
         }},
        {"batch members",
         [](uint32_t sn) { return batchOf(false, {{3, false, false}, {1, false, false}}, sn); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        resetProperty(KEEP_ALL);
        ASSERT_NO_FATAL_FAILURE(createDecoding(FailingDecoder::transform));
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        auto deliver = [&](Datagram d) { return receiveFrom(w, d, true); };
        Datagram bad = row.make(1);
        const uint32_t next = 1 + (bad.r.batchSampleCount > 0 ? bad.r.batchSampleCount : 1);
        {
            FailingDecoder::undecodable() = true;
            LogCapture log;
            const Outcome o = deliver(bad);
            FailingDecoder::undecodable() = false;
            EXPECT_EQ(1, o.result) << "refused, so asked for again: " << log.text();
            EXPECT_EQ(0, o.available);
            EXPECT_EQ(0, o.lost);
            EXPECT_EQ(0, o.rejected);
            EXPECT_TRUE(log.contains("decode")) << log.text();
        }
        EXPECT_EQ(0, queue->polledCount);
        EXPECT_EQ(0, queue->sampleDecoded);
        Datagram good = dataOf(false, 4, next);
        invert(good.payload);
        const Outcome o = deliver(good);
        EXPECT_EQ(1, o.result);
        EXPECT_EQ(1, o.available);
        EXPECT_EQ(1, dataSamples(4));
        expectRecount();
        destroy();
    }
}

namespace {

/* The test type's deserialization, refusing (or, with drop set, asking
 * to drop) the sample of key 1: a payload this reader's plug-in cannot
 * take, whose key hash still reads. */
template <bool drop>
int spoilKeyOne(PRESTypePluginEndpointData data, void **sample, int *dropSample,
                JIXCdrStream *stream, int deserializeEncapsulation, int deserializeSample,
                void *param)
{
    const int ok = KeyedTestType::deserialize(data, sample, dropSample, stream,
                                              deserializeEncapsulation, deserializeSample, param);
    if (!ok || !deserializeSample || sample == nullptr || *sample == nullptr ||
        static_cast<KeyedTestSample *>(*sample)->key != 1) {
        return ok;
    }
    if (!drop) return 0;
    *dropSample = 1;
    return 1;
}

/* A DATA of key 1 carrying its key hash inline. */
Datagram withKeyHashInline(uint32_t sn)
{
    Datagram d = dataOf(false, 1, sn);
    jixtest::Octets qos(false);
    qos.keyHashParameter(expectedHash(1).value).sentinel();
    d.qos = qos.v;
    d.r.flags = static_cast<uint8_t>(d.r.flags | PRES_CST_READER_COLLATOR_DATA_FLAG_INLINE_QOS);
    return d;
}

}  // namespace

/* A keep-last queue at max_samples 1 holding key 2 makes room for a DATA
 * of key 1 only when it keeps that sample: one the store then discards
 * (its data unreadable however often it is sent) evicts nothing, so key
 * 2's sample is not lost for nothing. The DATA is handled, nothing of it
 * counted, and the writer's next sample (key 4) takes key 2's place. The
 * causes whose discard the entries built without data already show (an
 * inline QoS that cannot be walked, a batch header that cannot be read)
 * are rows of the tests above. */
TEST_F(CstReaderCollatorUnreadableTest, AFullKeepLastQueueEvictsNothingForASampleItThenDiscards)
{
    struct Row {
        const char *name;
        std::function<Datagram(uint32_t sn)> make;
        PRESTypePluginDeserializeFunction deserialize; /* NULL: the test type's */
        bool protectedPayload; /* decoded, and the DATA's octets do not decode */
        const char *logged;
    };
    const Row rows[] = {
        {"unknown encapsulation, key hash inline",
         [](uint32_t sn) {
             Datagram d = withKeyHashInline(sn);
             d.payload[0] = d.payload[1] = 0x7F;
             return d;
         },
         nullptr, false, "deserialize"},
        {"a payload the plug-in cannot deserialize",
         [](uint32_t sn) { return dataOf(false, 1, sn); }, spoilKeyOne<false>, false,
         "deserialize"},
        {"a payload the plug-in cannot deserialize, key hash inline", withKeyHashInline,
         spoilKeyOne<false>, false, "deserialize"},
        {"a payload the plug-in drops", [](uint32_t sn) { return dataOf(false, 1, sn); },
         spoilKeyOne<true>, false, nullptr},
        {"a protected payload that does not decode, key hash inline", withKeyHashInline,
         nullptr, true, "decode"},
        {"a batch member the plug-in cannot deserialize",
         [](uint32_t sn) { return batchOf(false, {{1, false, false}}, sn); },
         spoilKeyOne<false>, false, "deserialize"},
        {"a batch member the plug-in drops",
         [](uint32_t sn) { return batchOf(false, {{1, false, false}}, sn); }, spoilKeyOne<true>,
         false, nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        resetProperty(KEEP_LAST, 1, 1);
        plugin = KeyedTestType::plugin();
        if (row.deserialize != nullptr) plugin.deserializeFnc = row.deserialize;
        ASSERT_NO_FATAL_FAILURE(
            createDecoding(row.protectedPayload ? FailingDecoder::transform : nullptr));
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        auto deliver = [&](Datagram d) {
            if (row.protectedPayload) invert(d.payload);
            return receiveFrom(w, d, row.protectedPayload);
        };
        ASSERT_EQ(1, deliver(dataOf(false, 2, 1)).result);
        ASSERT_EQ(1, dataSamples(2));
        {
            FailingDecoder::undecodable() = row.protectedPayload;
            LogCapture log;
            const Outcome o = deliver(row.make(2));
            FailingDecoder::undecodable() = false;
            EXPECT_EQ(1, o.result) << "refused, so asked for again: " << log.text();
            EXPECT_EQ(0, o.available);
            EXPECT_EQ(0, o.lost);
            EXPECT_EQ(0, o.rejected);
            if (row.logged != nullptr) {
                EXPECT_TRUE(log.contains(row.logged)) << log.text();
            }
        }
        EXPECT_EQ(nullptr, instanceOf(1));
        EXPECT_EQ(1, dataSamples(2)) << "evicted for a sample that was not kept";
        EXPECT_EQ(1, queue->polledCount);
        expectRecount();
        const Outcome next = deliver(dataOf(false, 4, 3));
        EXPECT_EQ(1, next.result);
        EXPECT_EQ(1, next.available);
        EXPECT_EQ(1, dataSamples(4));
        expectRecount();
        destroy();
    }
}

namespace {

/* The test type's data samples lent from a pool of capacity() samples, as
 * the service bounds a reader's plug-in pool when all its limits are
 * finite; capacity() below 0 lends without bound. */
struct LendingPool {
    static int32_t &capacity()
    {
        static int32_t n = -1;
        return n;
    }
    static void *getSample(PRESTypePluginEndpointData data, void **handle)
    {
        if (capacity() >= 0 &&
            __atomic_load_n(&KeyedTestType::loanedSamples(), __ATOMIC_RELAXED) >= capacity()) {
            return nullptr;
        }
        return KeyedTestType::getSample(data, handle);
    }
};

/* A decoder that inverts every octet back; the first payload it decodes
 * after shortenFirst is set comes out two octets long, too short to hold
 * a key. */
struct ShorteningDecoder {
    static bool &shortenFirst()
    {
        static bool value = false;
        return value;
    }
    static int transform(void *, REDABuffer *out, int32_t capacity, const char *in,
                         int32_t length, void *, void *)
    {
        if (length > capacity) return 0;
        for (int32_t i = 0; i < length; ++i) out->pointer[i] = static_cast<char>(~in[i]);
        out->length = length;
        if (shortenFirst()) {
            shortenFirst() = false;
            out->length = 2;
        }
        return 1;
    }
};

}  // namespace

/* A full keep-last queue whose plug-in pool is sized as the service sizes
 * it (max_samples + max_instances x (max_outstanding_reads + 1)) stores a
 * batch of more members than the pool has left beside the held samples:
 * the oldest samples are evicted and give their data samples back to the
 * members, as for a batch the pool could lend whole. The DATA is never
 * refused for want of them (a reliable writer would resend it for ever),
 * nothing is logged as failed, and every data sample out of the plug-in is
 * held by a stored sample. */
TEST_F(CstReaderCollatorReceiveTest, AFullKeepLastQueueStoresABatchLargerThanItsPoolHeadroom)
{
    const BatchMember k1 = {1, false, false}, k2 = {2, false, false};
    struct Row {
        const char *name;
        std::vector<int32_t> held; /* keys of the samples held before */
        std::vector<BatchMember> batch;
        int32_t samples1, samples2; /* what keys 1 and 2 then hold */
    };
    const Row rows[] = {
        {"a batch of 3 over two instances", {1, 1, 2, 2}, {k1, k2, k1}, 2, 2},
        {"a batch of 3 over two instances, held interleaved", {1, 2, 1, 2}, {k2, k1, k2}, 2, 2},
        {"a batch of 2 (as many as the pool has left)", {1, 1, 2, 2}, {k1, k2}, 2, 2},
    };
    struct Unbounded {
        ~Unbounded() { LendingPool::capacity() = -1; }
    } unbounded;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        resetProperty(KEEP_LAST, 4, 4);
        property.maxInstances = 2;
        /* No outstanding read beside the receive path, one topic query:
         * 2 data samples beyond the 4 held. */
        LendingPool::capacity() = PRESPsService_readerPluginMaxSamples(
            property.maxSamples, property.maxInstances, 0, 1);
        ASSERT_EQ(6, LendingPool::capacity());
        plugin.getSampleFnc = LendingPool::getSample;
        create();
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        uint32_t sn = 1;
        for (int32_t key : row.held) ASSERT_EQ(1, receive(w, dataOf(false, key, sn++)).available);
        ASSERT_EQ(4, queue->storedSampleCount);
        Outcome o;
        {
            LogCapture log;
            o = receive(w, batchOf(true, row.batch, sn));
            EXPECT_FALSE(log.contains("!get")) << log.text();
            EXPECT_FALSE(log.contains("!create")) << log.text();
        }
        EXPECT_EQ(1, o.result) << "refused, so asked for again";
        EXPECT_EQ(1, o.available);
        EXPECT_EQ(0, o.lost);
        EXPECT_EQ(0, o.rejected);
        EXPECT_EQ(row.samples1, dataSamples(1));
        EXPECT_EQ(row.samples2, dataSamples(2));
        EXPECT_EQ(4, queue->storedSampleCount);
        EXPECT_EQ(4, KeyedTestType::loanedSamples());
        /* The last member is the newest sample of its instance. */
        const std::vector<PRESCstReaderCollatorEntry *> entries = polled();
        ASSERT_FALSE(entries.empty());
        const auto *last = reinterpret_cast<const PRESCstReaderCollatorSample *>(
            REDAInlineList_getLast(&entries.back()->samples));
        ASSERT_NE(nullptr, last);
        EXPECT_EQ(sn + row.batch.size() - 1, last->sn.low);
        expectRecount();
        destroy();
    }
}

/* A protected batch whose first member decodes to octets naming no
 * instance: that member is skipped, and the next member is read from its
 * own decoded octets, not from those the skipped one left behind. */
TEST_F(CstReaderCollatorUnreadableTest, AProtectedBatchMemberNamingNoInstanceLeavesTheNextItsOwnOctets)
{
    resetProperty(KEEP_ALL);
    ASSERT_NO_FATAL_FAILURE(createDecoding(ShorteningDecoder::transform));
    PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
    Datagram d = batchOf(false, {{3, false, false}, {1, false, false}}, 1);
    /* Members are protected one by one; the encapsulation header is not. */
    for (size_t i = 4; i < d.payload.size(); ++i) d.payload[i] = static_cast<char>(~d.payload[i]);
    Outcome o;
    {
        ShorteningDecoder::shortenFirst() = true;
        LogCapture log;
        o = receiveFrom(w, d, true);
        ShorteningDecoder::shortenFirst() = false;
        EXPECT_EQ(1, o.result) << log.text();
        EXPECT_TRUE(log.contains("to keyhash")) << log.text();
    }
    EXPECT_EQ(1, o.available);
    EXPECT_EQ(0, o.lost);
    EXPECT_EQ(0, o.rejected);
    EXPECT_EQ(nullptr, instanceOf(3));
    EXPECT_EQ(1, dataSamples(1));
    EXPECT_EQ(1, queue->polledCount);
    EXPECT_EQ(0, queue->sampleDecoded);
    expectRecount();
    destroy();
}

/* A full keep-last queue taking a batch of one instance evicts as many of
 * that instance's oldest samples as the batch brings, however the held ones
 * are grouped, and keeps the batch's last depth samples: a refusal would be
 * asked for again by a reliable writer and refused again, each time for an
 * evicted sample. */
TEST_F(CstReaderCollatorReceiveTest, AFullKeepLastQueueTakesABatchOfOneInstance)
{
    struct Row {
        const char *name;
        std::vector<int32_t> held; /* keys of the single samples held before */
        size_t members;            /* batch members, all of key 1 */
        std::vector<uint32_t> kept1; /* sequence numbers key 1 then holds */
        int32_t samples2;
    };
    /* The held samples are 1 to 4, the batch's from 5. */
    const Row rows[] = {
        {"2 members over 4 single samples", {1, 1, 1, 1}, 2, {3, 4, 5, 6}, -1},
        {"3 members over 4 single samples", {1, 1, 1, 1}, 3, {4, 5, 6, 7}, -1},
        {"as many members as max_samples", {1, 1, 1, 1}, 4, {5, 6, 7, 8}, -1},
        {"3 members, another instance held too", {1, 2, 1, 1}, 3, {5, 6, 7}, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        resetProperty(KEEP_LAST, 4, 4);
        create();
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        uint32_t sn = 1;
        for (int32_t key : row.held) ASSERT_EQ(1, receive(w, dataOf(false, key, sn++)).result);
        ASSERT_EQ(4, queue->storedSampleCount);
        const Outcome o =
            receive(w, batchOf(true, std::vector<BatchMember>(row.members, {1, false, false}), sn));
        expectAccepted(o, 1);
        EXPECT_EQ(static_cast<int32_t>(row.kept1.size()), dataSamples(1));
        EXPECT_EQ(row.samples2, dataSamples(2));
        EXPECT_EQ(4, queue->storedSampleCount);
        /* Key 1 keeps its newest samples. */
        std::vector<uint32_t> kept;
        for (PRESCstReaderCollatorEntry *e : polled()) {
            for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr;
                 n = REDAInlineListNode_getNext(n)) {
                const auto *s = reinterpret_cast<const PRESCstReaderCollatorSample *>(n);
                if (same(e->keyHash, expectedHash(1))) kept.push_back(s->sn.low);
            }
        }
        EXPECT_EQ(row.kept1, kept);
        expectRecount();
        destroy();
    }
}
