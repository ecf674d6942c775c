/* The keyed reader queue's pass-on and verdict suites
 * (CstReaderCollatorPassOnTest.cpp, the earlier-entries, other-instance,
 * earlier-strength, earlier-dispose, relayed-owner and undirected-owner
 * suites): their two writers, the history and scope values, the committal
 * step a case turns on, a DATA or DATA_BATCH whose members carry their own
 * source timestamps, and a queue fixture made for one step, with the
 * give-up a case ends on.
 * Threads: the test's. */
#ifndef TESTS_PRESENTATION_CSTREADERCOLLATORPASSONSUPPORT_H
#define TESTS_PRESENTATION_CSTREADERCOLLATORPASSONSUPPORT_H

#include "presentation/CstReaderCollatorImpl.h"
#include "presentation/ReaderQueueInlineQos.h"

#include "CstReaderCollatorOctets.h"
#include "CstReaderCollatorTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace cstpass {

using jixtest::Datagram;
using jixtest::dataOf;
using jixtest::Octets;

const MIGRtpsGuid W1 = {0x11, 0x22, 0x33, 0x01};
const MIGRtpsGuid W2 = {0x11, 0x22, 0x33, 0x02};
constexpr int32_t KEEP_ALL = 1;
constexpr int32_t KEEP_LAST = 0;
constexpr int32_t INSTANCE_SCOPE = 0;
constexpr int32_t TOPIC_SCOPE = 1;

using Outcome = jixtest::NewDataOutcome;

/* Which committal step is on. */
enum class Step { NONE, OLD_SAMPLES, DESTINATION_ORDER, TIME_FILTER, OWNERSHIP };

/* A member of a DATA: its key, its source timestamp's seconds, and
 * whether it is a dispose (kind 2, in a DATA_BATCH only). */
struct Member {
    int32_t key;
    int32_t sec;
    bool dispose = false;
};

/* A DATA of one member, or a DATA_BATCH of several, each member stamped
 * in its own information record, first at sn: data, or a dispose carrying
 * STATUS_INFO inline. */
inline Datagram stamped(const std::vector<Member> &members, uint32_t sn)
{
    if (members.size() == 1) {
        const JIXNtpTime at = {members[0].sec, 0};
        return dataOf(false, members[0].key, sn, 0, &at);
    }
    Octets info(false), data(false);
    data.encapsulation();
    for (const Member &m : members) {
        Octets body(false);
        if (m.dispose) {
            body.keyBody(m.key);
        } else {
            body.sampleBody(m.key);
        }
        uint8_t flags = m.dispose ? PRES_CST_READER_COLLATOR_BATCH_FLAG_KEY |
                                        PRES_CST_READER_COLLATOR_BATCH_FLAG_INLINE_QOS
                                  : PRES_CST_READER_COLLATOR_BATCH_FLAG_DATA;
        flags |= PRES_READER_QUEUE_BATCH_FLAG_TIMESTAMP;
        info.u8(0).u8(flags).u16(4 + 8).u32(static_cast<uint32_t>(body.v.size()));
        info.u32(static_cast<uint32_t>(m.sec)).u32(0);
        if (m.dispose) info.u16(0x0071).u16(4).u8(0).u8(0).u8(0).u8(1).sentinel();
        data.v.insert(data.v.end(), body.v.begin(), body.v.end());
    }
    Datagram d;
    d.payload = data.v;
    d.info = info.v;
    d.r = jixtest::receivedOf(false, 0, nullptr, nullptr);
    d.r.sn = {0, sn};
    d.r.virtualSn = {0, sn};
    d.r.batchSampleCount = static_cast<uint32_t>(members.size());
    d.r.batchSnOffset = members.empty() ? 0 : static_cast<uint32_t>(members.size() - 1);
    return d;
}

/* A keyed queue made with one committal step on, its remote writers, and
 * its newData with the reliability layer's lead. */
class VerdictFixture : public jixtest::CstReaderCollatorFixture {
protected:
    /* The queue with step on: reliable (its writers ordered) or not. */
    void createFor(Step step, int32_t historyKind, int32_t maxSamples, bool reliable,
                   int32_t depth = 5, int32_t scope = INSTANCE_SCOPE)
    {
        PRESCstReaderCollatorProperty_setDefault(&property);
        property.reliabilityKind = reliable ? 2 : 1;
        property.historyKind = historyKind;
        property.historyDepth = depth;
        property.maxSamples = maxSamples;
        property.destinationOrderScope = scope;
        property.filterOldSamples = step == Step::OLD_SAMPLES ? 1 : 0;
        property.destinationOrderKind = step == Step::DESTINATION_ORDER ? 1 : 0;
        if (step == Step::TIME_FILTER) property.minimumSeparation = {10, 0};
        if (step == Step::OWNERSHIP) property.ownershipKind = 1;
        reliable_ = reliable;
        create();
    }
    /* The property of a reliable keep-all queue under exclusive ownership,
     * with a deadline of 100 s when deadline is set; the case adds what else
     * it turns on, then creates the queue. */
    void ownershipProperty(bool deadline)
    {
        PRESCstReaderCollatorProperty_setDefault(&property);
        property.reliabilityKind = 2;
        property.historyKind = KEEP_ALL;
        property.ownershipKind = 1;
        if (deadline) property.deadlinePeriod = {100, 0};
        reliable_ = true;
    }
    PRESCstReaderCollatorRemoteWriterQueue *writer(const MIGRtpsGuid &g, int32_t strength = 0)
    {
        PRESCstReaderCollatorRemoteWriterQueue *w =
            jixtest::remoteWriterOf(queue, g, reliable_ ? 2 : 1);
        EXPECT_NE(nullptr, w);
        if (w != nullptr) w->strength = strength;
        return w;
    }
    /* newData of d at sn from w, carrying strength, at now seconds; an
     * ordered writer's lead is lead (sn: d is next in order). */
    Outcome receive(int32_t strength, PRESCstReaderCollatorRemoteWriterQueue *w, Datagram d,
                    uint32_t sn, uint32_t lead, int32_t now)
    {
        Outcome o;
        const JIXNtpTime at = {now, 0};
        const REDASequenceNumber f = {0, lead};
        const REDASequenceNumber nf = {0, lead == sn ? lead + 1 : lead};
        o.result = PRESCstReaderCollator_newData(
            queue, &o.available, &o.lost, &o.lostReason, &o.rejected, &o.rejectedReason, &o.key,
            nullptr, w, reliable_ ? &f : nullptr, reliable_ ? &nf : nullptr, 1, d.get(), nullptr,
            nullptr, strength, -1, &at, &at, nullptr, nullptr, nullptr);
        return o;
    }
    /* lostData from w: w gives up every sn before firstAvailable, at now
     * seconds; available holds what it makes available. */
    Outcome giveUp(PRESCstReaderCollatorRemoteWriterQueue *w, uint32_t firstAvailable,
                   int32_t now)
    {
        Outcome o;
        const JIXNtpTime at = {now, 0};
        const REDASequenceNumber first = {0, firstAvailable};
        o.available = PRESCstReaderCollator_lostData(queue, &o.lost, &o.lostReason, &o.rejected,
                                                     &o.rejectedReason, &o.key, w, &first, -1,
                                                     &at, &at, nullptr, nullptr, nullptr);
        return o;
    }
    /* Receives from w one sample of each of keys 2, 4, ... 2 * count, key
     * 2k stamped 10k at sn k and 100 + 10k seconds, each made available
     * (callers: ASSERT_NO_FATAL_FAILURE). */
    void holdStampedKeys(PRESCstReaderCollatorRemoteWriterQueue *w, uint32_t count)
    {
        for (uint32_t sn = 1; sn <= count; ++sn) {
            const int32_t key = static_cast<int32_t>(2 * sn);
            ASSERT_EQ(1, receive(0, w, stamped({{key, 10 * key / 2}}, sn), sn, sn,
                                 100 + 10 * static_cast<int32_t>(sn))
                             .available);
        }
    }
    /* How many of the entries the queue has committed carry data. */
    int32_t polledWithData() const
    {
        int32_t withData = 0;
        for (const PRESCstReaderCollatorEntry *e = queue->polledHead; e != nullptr;
             e = e->polledNext) {
            withData += e->hasData;
        }
        return withData;
    }
    bool reliable_ = false;
};

} // namespace cstpass

#endif
