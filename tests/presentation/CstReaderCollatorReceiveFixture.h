/* CstReaderCollatorReceiveFixture: the keyed reader queue's receive tests'
 * fixture, a reliable keep-all queue with a writer helper, a delivery
 * through newData and checks of what an instance holds, and the content
 * filter passing even keys. Used by the receive, room-making and unreadable
 * DATA tests. Threads: test thread only. */
#ifndef TESTS_PRESENTATION_CSTREADERCOLLATORRECEIVEFIXTURE_H
#define TESTS_PRESENTATION_CSTREADERCOLLATORRECEIVEFIXTURE_H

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

/* A content filter that passes even keys. */
inline int passEvenKeys(int32_t, void *, void *, const void *sample, const void *)
{
    return static_cast<const KeyedTestSample *>(sample)->key % 2 == 0;
}
/* passEvenKeys on the serialized form (the stream past its header). */
inline int passEvenKeysSerialized(int32_t, void *, void *, const void *stream, const void *)
{
    int32_t key = 0;
    auto *st = static_cast<JIXCdrStream *>(const_cast<void *>(stream));
    return JIXCdrStream_deserializeLong(st, &key) && key % 2 == 0 ? 1 : 0;
}

/* Makes the queue of the property as set, filtering on the serialized
 * form or on objects, and gives it a content filter passing even keys. */
inline void CstReaderCollatorReceiveTest::createFilteringEvenKeys(bool serialized)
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

inline void CstReaderCollatorReceiveTest::expectOddKeysFiltered(bool serialized)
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

}  // namespace

#endif
