/* The keyless reader queue's acceptance rules: ownership, the time-based
 * filter, destination order, history depth, durability, content filters,
 * lifespans and the no-writers delay, and a seeded model of its counts. */
#include "presentation/PsReaderQueueImpl.h"

#include "PsReaderQueueTestNames.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using psrq::Batch;

/* ------------------------------------------------------------------------
 * Acceptance */

TEST(PsReaderQueueTest, ExclusiveOwnership)
{
    // One sample sent in a case: the writer, the strength delivered with it, and whether the
    // reader is expected to keep it.
    struct Step {
        const MIGRtpsGuid *writer;
        int32_t strength;
        bool accepted;
    };
    struct Case {
        const char *name;
        bool deadline;
        std::vector<Step> steps;
    };
    // The first word alone must decide, compared unsigned: 0x80000000 read as signed would be
    // negative and sort below 1. The second words point the other way (0xFFFFFFFF against 0), so
    // giving them precedence would also reverse the result.
    const MIGRtpsGuid small = {0x00000001, 0xFFFFFFFF, 0, 0x102};
    const MIGRtpsGuid large = {0x80000000, 0, 0, 0x102};
    // In the fourth case B still owns when it sends 3, so that sample is kept and the owner's
    // strength drops to 3. A's 5 then beats it and B's next 3 is refused, leaving 1, 2, 4 and 5.
    // With a deadline, A's known 5 already outranks B's 3 when that arrives, so ownership moves at
    // once and 1, 2 and 4 remain.
    const std::vector<Case> cases = {
        {"stronger takes over", false,
         {{&WRITER_A, 5, true}, {&WRITER_B, 7, true}, {&WRITER_A, 5, false}}},
        {"equal: first owns, smaller GUID takes over", false,
         {{&large, 5, true}, {&small, 5, true}, {&large, 5, false}}},
        {"equal: larger GUID does not take over", false, {{&small, 5, true}, {&large, 5, false}}},
        {"owner lowers without deadline: stays until the other writes", false,
         {{&WRITER_A, 5, true}, {&WRITER_B, 7, true}, {&WRITER_A, 5, false}, {&WRITER_B, 3, true},
          {&WRITER_A, 5, true}, {&WRITER_B, 3, false}}},
        {"owner lowers with deadline: moves", true,
         {{&WRITER_A, 5, true}, {&WRITER_B, 7, true}, {&WRITER_B, 3, false}, {&WRITER_A, 5, true}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsReaderQueueProperty p;
        PRESPsReaderQueueProperty_setDefault(&p);
        p.ownershipKind = 1;
        // This history kind does not apply the depth, so samples accepted earlier stay and
        // readable() can be compared with the whole list of accepted steps.
        p.historyKind = 1;
        // Each step is delivered at T0, so the period never runs out; what changes the outcome is
        // only that it is finite.
        if (c.deadline) p.deadlinePeriod = {10, 0};
        Queue queue(&p);
        std::map<const MIGRtpsGuid *, PRESPsReaderQueueRemoteWriterQueue *> writers;
        int64_t sn = 0;
        std::vector<int32_t> expected;
        for (const Step &s : c.steps) {
            // A writer becomes known to the queue at its first step. The map is keyed by the
            // GUID's address, which works because the steps of a case point at the same objects.
            if (writers.count(s.writer) == 0) writers[s.writer] = queue.writer(*s.writer, 0);
            // One counter serves all writers and doubles as the sample's value, so readable()
            // names the steps. A writer's own numbers therefore have gaps, such as 1 and 3 for A
            // in the first case, and later samples must not wait for them.
            ++sn;
            queue.deliverData(writers[s.writer], sn, static_cast<int32_t>(sn), T0, s.strength);
            if (s.accepted) expected.push_back(static_cast<int32_t>(sn));
            EXPECT_EQ(queue.readable(), expected) << "step " << sn;
        }
        // A refused sample must not stay held either, even though it never shows up in readable().
        EXPECT_EQ(PRESPsReaderQueue_getSamplesHeld(queue.q), static_cast<int32_t>(expected.size()));
    }
}

// When the owner goes, a finite deadline makes the queue choose again among the remaining writers,
// here A with its last strength 5. Without one the ownership is left vacant, although A is still
// there.
TEST(PsReaderQueueTest, OwnerRemovalClearsOrRecalculates)
{
    for (bool deadline : {false, true}) {
        PRESPsReaderQueueProperty p;
        PRESPsReaderQueueProperty_setDefault(&p);
        p.ownershipKind = 1;
        if (deadline) p.deadlinePeriod = {10, 0};
        Queue queue(&p);
        auto *a = queue.writer(WRITER_A, 0);
        auto *b = queue.writer(WRITER_B, 0);
        queue.deliverData(a, 1, 1, T0, 5);
        queue.deliverData(b, 1, 1, T0, 7);
        int32_t strength = 0;
        EXPECT_EQ(MIGRtpsGuid_compare(PRESPsReaderQueue_getOwner(queue.q, &strength), &WRITER_B), 0);
        PRESPsReaderQueue_returnRemoteWriterQueue(queue.q, b, nullptr, nullptr, &T0, &T0);
        const MIGRtpsGuid *owner = PRESPsReaderQueue_getOwner(queue.q, &strength);
        if (deadline) {
            EXPECT_EQ(MIGRtpsGuid_compare(owner, &WRITER_A), 0);
            EXPECT_EQ(strength, 5);
        } else {
            EXPECT_TRUE(PRESPsReaderQueueGuid_isZero(*owner));
            // The smallest int32_t stands for a vacant ownership, so no strength a writer can have
            // lies below it.
            EXPECT_EQ(strength, static_cast<int32_t>(0x80000000u));
        }
    }
}

// With a separation of 1 s, the sample at 0.5 s is too close to the one at 0 and is dropped, while
// 1.2 s is far enough.
TEST(PsReaderQueueTest, TimeBasedFilterKeepsOneSamplePerSeparation)
{
    PRESPsReaderQueueProperty p;
    PRESPsReaderQueueProperty_setDefault(&p);
    p.minimumSeparation = {1, 0};
    p.historyKind = 1;
    Queue queue(&p);
    auto *w = queue.writer(WRITER_A, 0);
    queue.deliverData(w, 1, 1, at(0));
    queue.deliverData(w, 2, 2, at(0.5));
    queue.deliverData(w, 3, 3, at(1.2));
    EXPECT_EQ(queue.readable(), (std::vector<int32_t>{1, 3}));
    PRESReaderQueueStatistics st;
    PRESPsReaderQueue_getStatistics(queue.q, &st, 1, 0);
    EXPECT_EQ(st.counter[7], 1u);
    EXPECT_EQ(st.counter[8], 1u);

    // The three samples of the batch share one reception time, 3 s. The first is far enough from
    // 1.2 s and is kept; the other two have no distance from it and are dropped.
    Batch batch(true, {{0x08, 4, nullptr, 0}, {0x08, 5, nullptr, 0}, {0x08, 6, nullptr, 0}});
    queue.deliver(w, batch.sample(4), at(3), 0, true);
    EXPECT_EQ(queue.readable(), (std::vector<int32_t>{1, 3, 4}));
    PRESPsReaderQueue_getStatistics(queue.q, &st, 1, 0);
    // Reading the statistics with these arguments does not reset this counter: the earlier 1 is
    // still included.
    EXPECT_EQ(st.counter[7], 3u) << "two more of the batch";
    EXPECT_EQ(PRESPsReaderQueue_getSamplesHeld(queue.q), 3);
    EXPECT_EQ(PRESPsReaderQueue_getSamplesInUse(queue.q), 3);
}

TEST(PsReaderQueueTest, DestinationOrderBySourceTimestamp)
{
    // At equal time the greater GUID wins, whereas at equal ownership strength the smaller one
    // does. The last two cases bracket the tolerance for source times ahead of reception: 29 s
    // passes and 31 s does not.
    struct Case {
        const char *name;
        const MIGRtpsGuid *second;
        JIXNtpTime secondStamp;
        JIXNtpTime secondReception;
        bool accepted;
    } cases[] = {
        {"equal time, greater GUID", &WRITER_B, {100, 0}, {100, 0}, true},
        {"equal time, smaller GUID", &WRITER_A, {100, 0}, {100, 0}, false},
        {"earlier time", &WRITER_B, {99, 0}, {100, 0}, false},
        {"31 s in the future", &WRITER_B, {131, 0}, {100, 0}, false},
        {"29 s in the future", &WRITER_B, {129, 0}, {100, 0}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsReaderQueueProperty p;
        PRESPsReaderQueueProperty_setDefault(&p);
        p.destinationOrderKind = 1;
        p.historyKind = 1;
        Queue queue(&p);
        /* The first sample comes from the middle GUID. */
        const MIGRtpsGuid middle = {0x01800000, 2, 3, 0x102};
        auto *m = queue.writer(middle, 0);
        auto *w = queue.writer(*c.second, 0);
        const JIXNtpTime first = {100, 0};
        queue.deliverData(m, 1, 1, first, 0, &first);
        // The reception time is the fourth argument and the source timestamp the last. The order
        // is judged by the source timestamp, and reception serves as the reference for how far in
        // the future it lies.
        queue.deliverData(w, 1, 2, c.secondReception, 0, &c.secondStamp);
        EXPECT_EQ(queue.readable().size(), c.accepted ? 2u : 1u);
    }
}

TEST(PsReaderQueueTest, KeepLastDepthGivesUpTheOldest)
{
    PRESPsReaderQueueProperty p;
    PRESPsReaderQueueProperty_setDefault(&p);
    // The history kind stays at its default, under which the depth applies.
    p.historyDepth = 2;
    Queue queue(&p);
    auto *w = queue.writer(WRITER_A, 0);
    for (int sn : {1, 2, 3}) queue.deliverData(w, sn, sn, T0);
    EXPECT_EQ(queue.readable(), (std::vector<int32_t>{2, 3}));
    EXPECT_EQ(PRESPsReaderQueue_getPolledCount(queue.q), 2);
    EXPECT_EQ(PRESPsReaderQueue_getSamplesHeld(queue.q), 2);
    // Sample 1 was given up unread, so its removal must lower this count too; otherwise it would
    // stand at 3.
    EXPECT_EQ(queue.q->notReadEntryCount, 2);
}

TEST(PsReaderQueueTest, DurableReaderWithoutDirectCommunicationTakesOnlyTheService)
{
    PRESPsReaderQueueProperty p;
    PRESPsReaderQueueProperty_setDefault(&p);
    p.durabilityKind = 2;
    p.directCommunication = 0;
    p.historyKind = 1;
    Queue queue(&p);
    auto *ordinary = queue.writer(WRITER_A, 0);
    // The last argument marks this writer as the durability service's; it is the only difference
    // between the two writers that matters here.
    auto *service = queue.writer(WRITER_B, 0, 0, 1);
    queue.deliverData(ordinary, 1, 1, T0);
    queue.deliverData(service, 1, 2, T0);
    EXPECT_EQ(queue.readable(), std::vector<int32_t>{2});
}

TEST(PsReaderQueueTest, ContentFilterCountsRefusedSamples)
{
    PRESContentFilterPolicy policy;
    std::memset(&policy, 0, sizeof policy);
    policy.doFilter = 1;
    // Returning 1 keeps a sample, so even values pass. The lambda captures nothing, which lets it
    // convert to a plain function pointer.
    policy.evaluate = [](int32_t, void *, void *, const void *sample, const void *) {
        return static_cast<const psrq::Data *>(sample)->a % 2 == 0 ? 1 : 0;
    };
    PRESPsReaderQueueProperty p;
    PRESPsReaderQueueProperty_setDefault(&p);
    p.historyKind = 1;
    Queue queue(&p, &policy);
    auto *w = queue.writer(WRITER_A, 0);
    for (int sn : {1, 2, 3, 4}) queue.deliverData(w, sn, sn, T0);
    EXPECT_EQ(queue.readable(), (std::vector<int32_t>{2, 4}));
    PRESReaderQueueStatistics st;
    PRESPsReaderQueue_getStatistics(queue.q, &st, 1, 0);
    EXPECT_EQ(st.counter[3], 2u);
    // The two refused samples must give back their buffers as well as being counted.
    EXPECT_EQ(PRESPsReaderQueue_getSamplesInUse(queue.q), 2);
}

TEST(PsReaderQueueTest, VirtualOwnershipAcceptsTheOwnersRelayedSamples)
{
    const MIGRtpsGuid virtualGuid = {0x0E0E0E0E, 1, 1, 0x102};
    for (int virtualOwnership : {0, 1}) {
        PRESPsReaderQueueProperty p;
        PRESPsReaderQueueProperty_setDefault(&p);
        p.ownershipKind = 1;
        p.virtualOwnership = virtualOwnership;
        p.historyKind = 1;
        Queue queue(&p);
        PRESReaderQueueRemoteWriterReliability r = {1, {0, 0}};
        // Created directly because this writer needs a virtual GUID besides its own; the relayed
        // sample refers to that GUID.
        auto *owner = PRESPsReaderQueue_getRemoteWriterQueue(queue.q, nullptr, nullptr, &WRITER_A,
                                                             &virtualGuid, nullptr, &INFINITE, 0, 0,
                                                             "", &r, 0, 0);
        auto *relay = queue.writer(WRITER_B, 0);
        queue.deliverData(owner, 1, 1, T0, 7);
        // Inline parameters naming the owner's virtual GUID and sequence number 1 as the sample's
        // origin. With virtual ownership the sample passes as the owner's, although the relay's
        // strength 5 is below 7.
        const std::vector<char> relayed =
            Bytes(true).param(0x61, Bytes(true).guid(virtualGuid).sn(0, 1).v).sentinel().v;
        queue.deliverData(relay, 1, 2, T0, 5, nullptr, &relayed);
        // Without those parameters the sample counts as the relay's own, so it loses to strength 7
        // in both settings.
        queue.deliverData(relay, 2, 3, T0, 5);
        EXPECT_EQ(queue.readable(), virtualOwnership ? (std::vector<int32_t>{1, 2})
                                                     : (std::vector<int32_t>{1}))
            << "virtual ownership " << virtualOwnership;
    }
}

TEST(PsReaderQueueTest, LifespansExpireEntriesAndWarnWhenWritersDiffer)
{
    AllMasks masks;
    LogCapture log;
    PRESPsReaderQueueProperty p;
    PRESPsReaderQueueProperty_setDefault(&p);
    p.historyKind = 1;
    Queue queue(&p);
    auto *a = queue.writer(WRITER_A, 0);
    auto *b = queue.writer(WRITER_B, 0);
    queue.deliverData(a, 1, 1, at(0));
    queue.deliverData(b, 1, 2, at(0));
    queue.deliverData(a, 2, 3, at(5));
    EXPECT_FALSE(log.contains("inconsistent lifespan"));
    const JIXNtpTime lifespan = {3, 0};
    const JIXNtpTime now = at(4);
    // The new lifespan also applies to entries already stored. At time 4, A's entry of time 0
    // ended at 3 and goes; its entry of time 5 lasts until 8. B's entry keeps its own lifespan,
    // and that difference triggers the warning.
    PRESPsReaderQueue_setRemoteWriterLifespan(queue.q, a, &lifespan, &now, nullptr);
    EXPECT_EQ(queue.readable(), (std::vector<int32_t>{2, 3})) << "A's entry of time 0 expired";
    EXPECT_TRUE(log.contains("inconsistent lifespan between writers of the same instance"));
    EXPECT_EQ(PRESPsReaderQueue_getSamplesHeld(queue.q), 2);
    /* An entry accepted later takes the writer's lifespan. */
    queue.deliverData(a, 3, 4, at(6));
    // Entries are linked in order of acceptance here, so the newest is found by walking to the
    // end.
    const PRESPsReaderQueueEntry *last = PRESPsReaderQueue_getFirstEntry(queue.q);
    while (PRESPsReaderQueue_getNextEntry(const_cast<PRESPsReaderQueueEntry *>(last)) != nullptr) {
        last = PRESPsReaderQueue_getNextEntry(const_cast<PRESPsReaderQueueEntry *>(last));
    }
    EXPECT_EQ(last->expirationTime.sec, at(9).sec);
}

TEST(PsReaderQueueTest, NoWritersDelayPrunesOnceTheInstanceHasNoWriters)
{
    PRESPsReaderQueueProperty p;
    PRESPsReaderQueueProperty_setDefault(&p);
    p.historyKind = 1;
    Queue queue(&p);
    auto *a = queue.writer(WRITER_A, 0);
    queue.deliverData(a, 1, 1, at(0));
    queue.deliverData(a, 2, 2, at(1));
    const JIXNtpTime t2 = at(2);
    EXPECT_TRUE(PRESPsReaderQueue_inactivateRemoteWriterQueue(queue.q, a, nullptr, nullptr, &t2, &t2));
    EXPECT_EQ(queue.readable().size(), 2u) << "infinite delay keeps them";
    // Only the first delay is zero, so the pruning below can come from no other element.
    const JIXNtpTime policy[3] = {{0, 0}, INFINITE, INFINITE};
    const JIXNtpTime t3 = at(3);
    // The instance lost its writer before this call, so the new delay must take effect
    // immediately, without waiting for another sample or writer change.
    PRESPsReaderQueue_setReaderDataLifecyclePolicy(queue.q, policy, &t3, nullptr);
    EXPECT_TRUE(queue.readable().empty());
    EXPECT_EQ(PRESPsReaderQueue_getSamplesHeld(queue.q), 0);
    EXPECT_EQ(PRESPsReaderQueue_getSamplesInUse(queue.q), 0);
}

/* ------------------------------------------------------------------------
 * Model */

TEST(PsReaderQueueTest, SeededModelKeepsCountsExact)
{
    // A fixed seed makes a failure repeatable. The raw mt19937 output is defined by the standard,
    // unlike that of the library's distributions, so each platform runs the same steps.
    const unsigned seed = 20261228u;
    std::mt19937 rng(seed);
    PRESPsReaderQueueProperty p;
    PRESPsReaderQueueProperty_setDefault(&p);
    p.reliabilityKind = 2;
    p.historyKind = 1;
    Queue queue(&p);
    // The model of one writer: next is the lowest number not yet committed, and pending holds
    // numbers received beyond a gap. The GUID outlives the queue, so a returned writer comes back
    // under the same one.
    struct Writer {
        MIGRtpsGuid guid;
        PRESPsReaderQueueRemoteWriterQueue *rwq = nullptr;
        int64_t next = 1;                 /* next committal in the model */
        std::map<int64_t, int> pending;   /* sn -> a */
    };
    std::vector<Writer> writers(3);
    for (int i = 0; i < 3; ++i) writers[i].guid = {static_cast<uint32_t>(i + 1), 0, 0, 0x102};
    int64_t readable = 0;
    for (int step = 0; step < 3000; ++step) {
        Writer &w = writers[rng() % writers.size()];
        // A writer that comes back starts again at number 1, even if an earlier queue for its GUID
        // had got further.
        if (w.rwq == nullptr) {
            w.rwq = queue.writer(w.guid);
            w.next = 1;
            w.pending.clear();
            continue;
        }
        const unsigned op = rng() % 10;
        if (op < 6) {
            // The offset runs from 0 to 3: 0 fills the gap at next, anything more has to wait. A
            // number already pending may be drawn again, and the queue must drop that duplicate
            // without changing any count.
            const int64_t sn = w.next + static_cast<int64_t>(rng() % 4);
            const bool fresh = w.pending.count(sn) == 0;
            queue.deliverData(w.rwq, sn, static_cast<int32_t>(sn), T0);
            if (fresh) w.pending[sn] = 1;
        } else if (op < 8) {
            // The bound is exclusive. With next 5 and 6 and 7 pending, a bound of 7 discards 6
            // although it was received, moves next to 7 and lets 7 be committed below. A bound
            // equal to next changes nothing.
            const int64_t lostTo = w.next + static_cast<int64_t>(rng() % 3);
            const REDASequenceNumber s = REDASequenceNumber_fromInt64(lostTo);
            PRESPsReaderQueue_lostData(queue.q, nullptr, nullptr, nullptr, nullptr, w.rwq, &s, -1, &T0,
                                       &T0, nullptr, nullptr);
            for (auto it = w.pending.begin(); it != w.pending.end() && it->first < lostTo;) {
                it = w.pending.erase(it);
            }
            if (w.next < lostTo) w.next = lostTo;
        } else {
            // Returning a writer gives up its pending samples but not those already committed, so
            // readable stays as it is. The next step that reaches the checks verifies this.
            PRESPsReaderQueue_returnRemoteWriterQueue(queue.q, w.rwq, nullptr, nullptr, &T0, &T0);
            w.rwq = nullptr;
            w.pending.clear();
            continue;
        }
        /* Model committal: the contiguous run from next. */
        while (w.pending.count(w.next)) {
            // For example, with next 3 and 4 and 5 pending, the arrival of 3 commits all three and
            // leaves next at 6.
            w.pending.erase(w.next);
            ++readable;
            ++w.next;
        }
        int64_t pending = 0;
        for (const Writer &x : writers) pending += static_cast<int64_t>(x.pending.size());
        // Waiting samples are held and occupy buffers but cannot be read yet, so this count leaves
        // them out while the next two include them.
        ASSERT_EQ(PRESPsReaderQueue_getPolledCount(queue.q), readable) << "seed " << seed << " step " << step;
        ASSERT_EQ(PRESPsReaderQueue_getSamplesHeld(queue.q), readable + pending) << "seed " << seed << " step " << step;
        ASSERT_EQ(PRESPsReaderQueue_getSamplesInUse(queue.q), readable + pending) << "seed " << seed;
        PRESReaderQueueStatistics st;
        PRESPsReaderQueue_getStatistics(queue.q, &st, 1, 0);
        // This counter follows the current number of samples and must fall when pending ones are
        // discarded.
        ASSERT_EQ(st.counter[0], static_cast<uint64_t>(readable + pending)) << "seed " << seed;
        // One sample is outstanding besides those in the queue. A buffer not given back after a
        // duplicate, a loss or a returned writer would widen that difference.
        ASSERT_EQ(psrq::outstandingSamples(), 1 + readable + pending) << "seed " << seed;
    }
}

}  // namespace
