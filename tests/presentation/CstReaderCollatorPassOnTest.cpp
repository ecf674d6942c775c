/* The keyed reader queue's one judgement of what the committal passes on
 * to the application: a full keep-last reader evicts committed samples
 * only for the members of a DATA it will keep, and gives no instance a
 * turn at eviction for a member it drops; the drop of samples held past a
 * gap the writer then gave up counts lost only those it would have kept,
 * whichever step of the committal leaves the others out. */
#include "CstReaderCollatorPassOnSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace cstpass;
using jixtest::expectedHash;

class CstReaderCollatorPassOnTest : public VerdictFixture {
protected:
    /* newData of d at sn from w at now seconds; an ordered writer's lead
     * is sn, sn + 1 relevant next, or with held both sn - 1 (sn waits
     * for the missing one before it). */
    Outcome receive(PRESCstReaderCollatorRemoteWriterQueue *w, Datagram d, uint32_t sn,
                    int32_t now, bool held = false)
    {
        return receiveAt(w->strength, w, d, sn, now, held);
    }
    /* receive, the DATA carrying strength */
    Outcome receiveAt(int32_t strength, PRESCstReaderCollatorRemoteWriterQueue *w, Datagram d,
                      uint32_t sn, int32_t now, bool held = false)
    {
        Outcome o;
        const JIXNtpTime at = {now, 0};
        const REDASequenceNumber f = {0, held ? sn - 1 : sn};
        const REDASequenceNumber nf = {0, held ? sn - 1 : sn + 1};
        o.result = PRESCstReaderCollator_newData(
            queue, &o.available, &o.lost, &o.lostReason, &o.rejected, &o.rejectedReason, &o.key,
            nullptr, w, reliable_ ? &f : nullptr, reliable_ ? &nf : nullptr, 1, d.get(), nullptr,
            nullptr, strength, -1, &at, &at, nullptr, nullptr, nullptr);
        return o;
    }
    /* The writer sequence number of the newest entry of key (0: none). */
    uint32_t newestSn(int32_t key)
    {
        const PRESCstReaderCollatorKeyHash k = expectedHash(key);
        PRESCstReaderCollatorKeyedEntry *e = PRESCstReaderCollator_findInstance(queue, &k);
        if (e == nullptr || e->registeredInstance == nullptr) return 0;
        const auto *newest = reinterpret_cast<const PRESCstReaderCollatorEntry *>(
            REDAInlineList_getLast(&e->registeredInstance->entries));
        return newest == nullptr ? 0 : newest->writerSn.low;
    }
    /* Samples with data the instance of key holds (0 without one). */
    int32_t dataSamples(int32_t key)
    {
        const PRESCstReaderCollatorKeyHash k = expectedHash(key);
        PRESCstReaderCollatorKeyedEntry *e = PRESCstReaderCollator_findInstance(queue, &k);
        return e == nullptr || e->registeredInstance == nullptr
                   ? 0
                   : e->registeredInstance->historyDepthCount;
    }
};

/* ------------------------------------------------------------------------
 * Room at max samples */

/* A full keep-last reader holding key 2 stamped 10 and 20 and key 4
 * stamped 30 (received at 10, 20 and 30 s; key 4 by W2, stronger, under
 * exclusive ownership) evicts only for the members of a DATA its
 * committal keeps, and only the instances of those members take turns:
 * the old-sample filter and destination order drop a member stamped
 * before its instance's last, the time-based filter all but an entry's
 * first member and every member of an instance within the separation,
 * and exclusive ownership the members of an instance another writer owns;
 * plain and batched, ordered and not. */
TEST_F(CstReaderCollatorPassOnTest, FullKeepLastEvictsOnlyForTheMembersItKeeps)
{
    struct Row {
        const char *name;
        Step step;
        bool reliable;
        std::vector<Member> members; /* W1's DATA */
        int32_t now;
        int32_t key2, key4; /* their samples after */
        bool key4Kept = false; /* the DATA's member of key 4 is kept */
    };
    const Row rows[] = {
        {"nothing on", Step::NONE, false, {{2, 32}, {4, 32}}, 40, 2, 1, true},
        {"old samples, old then new", Step::OLD_SAMPLES, false, {{2, 5}, {2, 32}}, 40, 2, 1},
        {"old samples, old then new, ordered", Step::OLD_SAMPLES, true, {{2, 5}, {2, 32}}, 40,
         2, 1},
        {"old samples, an old member of another key", Step::OLD_SAMPLES, false,
         {{2, 32}, {4, 5}}, 40, 2, 1},
        {"old samples, plain", Step::OLD_SAMPLES, false, {{2, 5}}, 40, 2, 1},
        {"destination order, old then new", Step::DESTINATION_ORDER, false, {{2, 5}, {2, 32}},
         40, 2, 1},
        {"destination order, an old member of another key", Step::DESTINATION_ORDER, true,
         {{2, 32}, {4, 5}}, 40, 2, 1},
        {"time filter, two members of a key", Step::TIME_FILTER, false, {{2, 32}, {2, 33}}, 40,
         2, 1},
        {"time filter, a key within the separation", Step::TIME_FILTER, false,
         {{2, 32}, {4, 32}}, 35, 2, 1},
        {"time filter, a key within the separation, ordered", Step::TIME_FILTER, true,
         {{2, 32}, {4, 32}}, 35, 2, 1},
        {"ownership, a key another writer owns", Step::OWNERSHIP, false, {{2, 32}, {4, 32}},
         40, 2, 1},
        {"ownership, a key another writer owns, ordered", Step::OWNERSHIP, true,
         {{2, 32}, {4, 32}}, 40, 2, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        createFor(row.step, KEEP_LAST, 3, row.reliable);
        PRESCstReaderCollatorRemoteWriterQueue *w1 = writer(W1);
        PRESCstReaderCollatorRemoteWriterQueue *w2 = writer(W2, 5);
        ASSERT_NE(nullptr, w1);
        ASSERT_NE(nullptr, w2);
        ASSERT_EQ(1, receive(w1, stamped({{2, 10}}, 1), 1, 10).available);
        ASSERT_EQ(1, receive(w1, stamped({{2, 20}}, 2), 2, 20).available);
        const bool owned = row.step == Step::OWNERSHIP;
        ASSERT_EQ(1, receive(owned ? w2 : w1, stamped({{4, 30}}, owned ? 1 : 3), owned ? 1 : 3,
                             30)
                         .available);
        const uint32_t sn = owned ? 3 : 4;
        const Outcome o = receive(w1, stamped(row.members, sn), sn, row.now);
        EXPECT_EQ(1, o.result);
        EXPECT_EQ(0, o.lost);
        EXPECT_EQ(0, o.rejected);
        EXPECT_EQ(row.key2, dataSamples(2));
        EXPECT_EQ(row.key4, dataSamples(4));
        /* Key 4's newest sample: the DATA's member where it is kept, else
         * the one it held. */
        EXPECT_EQ(row.key4Kept ? sn : (owned ? 1u : 3u), newestSn(4));
        jixtest::expectRecount(queue);
        destroy();
    }
}

/* A full keep-last reader keeping one sample an instance and at most
 * three, holding one of each of keys 1, 2 and 3, takes a DATA of three
 * samples of key 2: the committal keeps only its last (the history depth),
 * which key 2's own sample gives way for, so keys 1 and 3 keep theirs and
 * nothing is refused; plain, a batch, ordered and not. */
TEST_F(CstReaderCollatorPassOnTest, FullKeepLastMakesRoomForTheSamplesItsHistoryDepthKeeps)
{
    struct Row {
        const char *name;
        bool reliable;
        std::vector<Member> members;
    };
    const Row rows[] = {
        {"plain", false, {{2, 32}}},
        {"batch of three", false, {{2, 32}, {2, 33}, {2, 34}}},
        {"batch of three, ordered", true, {{2, 32}, {2, 33}, {2, 34}}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        createFor(Step::NONE, KEEP_LAST, 3, row.reliable, 1);
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        ASSERT_NE(nullptr, w);
        for (uint32_t key = 1; key <= 3; ++key) {
            const int32_t sec = static_cast<int32_t>(10 * key);
            ASSERT_EQ(1, receive(w, stamped({{static_cast<int32_t>(key), sec}}, key), key, sec)
                             .available);
        }
        const Outcome o = receive(w, stamped(row.members, 4), 4, 40);
        EXPECT_EQ(1, o.result);
        EXPECT_EQ(0, o.lost);
        EXPECT_EQ(0, o.rejected);
        EXPECT_EQ(1, dataSamples(1));
        EXPECT_EQ(1, dataSamples(2));
        EXPECT_EQ(1, dataSamples(3));
        EXPECT_EQ(4u, newestSn(2));
        jixtest::expectRecount(queue);
        destroy();
    }
}

/* ------------------------------------------------------------------------
 * A coherent set's room in its instances */

/* A DATA of key at sn, stamped sec, in the coherent set starting at set. */
Datagram inSet(int32_t key, uint32_t sn, int32_t sec, uint32_t set)
{
    Datagram d = stamped({{key, sec}}, sn);
    Octets qos(false);
    qos.u16(0x0056).u16(8).u32(0).u32(set).sentinel();
    d.qos = qos.v;
    d.r.flags |= PRES_CST_READER_COLLATOR_DATA_FLAG_INLINE_QOS;
    return d;
}

/* The test type's even keys, on objects and on the serialized form (the
 * stream past its header). */
int passEvenKeys(int32_t, void *, void *, const void *sample, const void *)
{
    return static_cast<const jixtest::KeyedTestSample *>(sample)->key % 2 == 0;
}
int passEvenKeysSerialized(int32_t, void *, void *, const void *stream, const void *)
{
    int32_t key = 0;
    auto *st = static_cast<JIXCdrStream *>(const_cast<void *>(stream));
    return JIXCdrStream_deserializeLong(st, &key) && key % 2 == 0 ? 1 : 0;
}

/* A complete coherent set fits max_samples_per_instance by the samples
 * its committal keeps: with one sample an instance, a set of two samples
 * of one key, stamped 5 and 40 after that key's last stamped 30, keeps
 * one of them under the old-sample filter, and two of an odd key keep
 * none under a filter passing even keys (on the serialized form or on
 * objects): each such set is committed, nothing lost; a set of two new
 * samples of one key never fits and is given up, counted lost. */
TEST_F(CstReaderCollatorPassOnTest, ACoherentSetFitsByTheSamplesItsCommittalKeeps)
{
    enum class Filter { NONE, SERIALIZED, OBJECTS };
    struct Row {
        const char *name;
        Step step;
        Filter filter;
        int32_t key;       /* of the set's two samples */
        int32_t secondSec; /* of its first sample; its second at 40 */
        int32_t lost;
        std::vector<uint32_t> polled;
    };
    const Row rows[] = {
        {"old samples, one old", Step::OLD_SAMPLES, Filter::NONE, 2, 5, 0, {3}},
        {"old samples, both new", Step::OLD_SAMPLES, Filter::NONE, 2, 35, 2, {}},
        {"filtered on the serialized form", Step::NONE, Filter::SERIALIZED, 3, 35, 0, {}},
        {"filtered on objects", Step::NONE, Filter::OBJECTS, 3, 35, 0, {}},
        {"filter passes both", Step::NONE, Filter::SERIALIZED, 2, 35, 2, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        PRESCstReaderCollatorProperty_setDefault(&property);
        property.reliabilityKind = 2;
        property.historyKind = KEEP_ALL;
        property.coherentAccess = 1;
        property.maxSamplesPerInstance = 1;
        property.filterOldSamples = row.step == Step::OLD_SAMPLES ? 1 : 0;
        property.filterOnSerializedOnly = row.filter == Filter::SERIALIZED ? 1 : 0;
        reliable_ = true;
        create();
        PRESContentFilterPolicy policy;
        std::memset(&policy, 0, sizeof policy);
        policy.doFilter = 1;
        policy.evaluate = passEvenKeys;
        policy.evaluateOnSerialized =
            row.filter == Filter::SERIALIZED ? passEvenKeysSerialized : nullptr;
        if (row.filter != Filter::NONE) {
            PRESCstReaderCollator_setContentFilterPolicy(queue, &policy);
        }
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        ASSERT_NE(nullptr, w);
        /* Set 1: key 2 at 30, committed once set 2 starts, then taken. */
        ASSERT_EQ(1, receive(w, inSet(2, 1, 30, 1), 1, 100).result);
        ASSERT_EQ(1, receive(w, inSet(row.key, 2, row.secondSec, 2), 2, 100).result);
        ASSERT_EQ(1, jixtest::takeInstanceSamples(queue, expectedHash(2)));
        ASSERT_EQ(1, receive(w, inSet(row.key, 3, 40, 2), 3, 100).result);
        /* Set 4 starts: set 2 is complete. */
        const Outcome o = receive(w, inSet(4, 4, 50, 4), 4, 100);
        EXPECT_EQ(1, o.result);
        EXPECT_EQ(row.lost, o.lost);
        std::vector<uint32_t> polled;
        for (PRESCstReaderCollatorEntry *e = queue->polledHead; e != nullptr; e = e->polledNext) {
            polled.push_back(e->writerSn.low);
        }
        EXPECT_EQ(row.polled, polled);
        /* (4 stays parked: set 4 is not complete) */
        jixtest::expectInstanceEntryCountsHold(queue);
        destroy();
    }
}

/* ------------------------------------------------------------------------
 * Lost past a given-up gap */

/* Samples held past a gap the writer then gives up count lost only where
 * the committal would have kept them: not one the old-sample filter or
 * destination order finds stamped before its instance's last, nor one of
 * an instance another writer owns, nor one the time-based filter refuses
 * (that one, and an entry's members after the first, count as time
 * filtered, as the committal counts them), nor one beyond a keep-last
 * history depth. */
TEST_F(CstReaderCollatorPassOnTest, AGivenUpGapCountsLostOnlyWhatTheCommittalKeeps)
{
    struct Row {
        const char *name;
        Step step;
        std::vector<Member> held; /* at 3, of key 2; the first sample's stamp is 10 */
        int32_t givenUpAt;        /* the first sample is received at 100 s */
        int32_t lost;
        uint64_t timeFiltered;
        bool keepLastOne = false; /* keep-last, one sample an instance; else keep-all */
    };
    const Row rows[] = {
        {"nothing on", Step::NONE, {{2, 20}}, 101, 1, 0},
        {"nothing on, batch", Step::NONE, {{2, 20}, {2, 21}}, 101, 2, 0},
        {"old samples, older", Step::OLD_SAMPLES, {{2, 5}}, 101, 0, 0},
        {"old samples, newer", Step::OLD_SAMPLES, {{2, 20}}, 101, 1, 0},
        {"old samples, batch, older then newer", Step::OLD_SAMPLES, {{2, 5}, {2, 20}}, 101, 1, 0},
        {"destination order, older", Step::DESTINATION_ORDER, {{2, 5}}, 101, 0, 0},
        {"destination order, newer", Step::DESTINATION_ORDER, {{2, 20}}, 101, 1, 0},
        {"time filter, within the separation", Step::TIME_FILTER, {{2, 20}}, 101, 0, 1},
        {"time filter, past it", Step::TIME_FILTER, {{2, 20}}, 120, 1, 0},
        {"time filter, batch past it", Step::TIME_FILTER, {{2, 20}, {2, 21}}, 120, 1, 1},
        {"ownership, another writer owns", Step::OWNERSHIP, {{2, 20}}, 101, 0, 0},
        {"keep-last one, batch", Step::NONE, {{2, 20}, {2, 21}}, 101, 1, 0, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        createFor(row.step, row.keepLastOne ? KEEP_LAST : KEEP_ALL, -1, true,
                  row.keepLastOne ? 1 : 5);
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        ASSERT_NE(nullptr, w);
        if (row.step == Step::OWNERSHIP) {
            /* W2, stronger, owns key 2; W1's samples of it are left out. */
            PRESCstReaderCollatorRemoteWriterQueue *owner = writer(W2, 5);
            ASSERT_NE(nullptr, owner);
            ASSERT_EQ(1, receive(owner, stamped({{2, 10}}, 1), 1, 100).available);
        } else {
            ASSERT_EQ(1, receive(w, stamped({{2, 10}}, 1), 1, 100).available);
        }
        /* 3 is held: 2 is missing. */
        ASSERT_EQ(1, receive(w, stamped(row.held, 3), 3, 100, true).result);
        ASSERT_EQ(1, queue->polledCount);
        const Outcome o = giveUp(w, 4, row.givenUpAt);
        EXPECT_EQ(row.lost, o.lost);
        EXPECT_EQ(0, o.rejected);
        EXPECT_EQ(1, queue->polledCount);
        EXPECT_EQ(row.timeFiltered, queue->statistics->counter[7]);
        jixtest::expectRecount(queue);
        destroy();
    }
}

/* Entries the committal drops before it screens them count nothing lost
 * past a given-up gap: a dispose directed at another reader, and anything
 * a transient reader without direct communication takes from a writer
 * other than the persistence service. Their counterparts, the committal
 * passes on, still count. */
TEST_F(CstReaderCollatorPassOnTest, AGivenUpGapCountsNothingLostTheCommittalDropsUnscreened)
{
    const MIGRtpsGuid self = {0x0A0A0A0A, 2, 3, 0x107};
    const MIGRtpsGuid other = {0x0B0B0B0B, 2, 3, 0x107};
    struct Row {
        const char *name;
        int32_t kind;                 /* of the held DATA: 0 data, 2 dispose */
        const MIGRtpsGuid *directedTo; /* NULL: to every reader */
        int32_t durability;           /* 0 volatile, 2 transient */
        int32_t directCommunication;
        int32_t serviceKind; /* of the writer: 1 the persistence service */
        int32_t lost;
    };
    const Row rows[] = {
        {"a dispose directed at another reader", 2, &other, 0, 1, 0, 0},
        {"a dispose directed at this reader", 2, &self, 0, 1, 0, 1},
        {"data directed at another reader", 0, &other, 0, 1, 0, 0},
        {"transient without direct communication", 0, nullptr, 2, 0, 0, 0},
        {"transient without direct communication, a dispose", 2, nullptr, 2, 0, 0, 0},
        {"transient without direct communication, the persistence service", 0, nullptr, 2, 0, 1,
         1},
        {"transient with direct communication", 0, nullptr, 2, 1, 0, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        PRESCstReaderCollatorProperty_setDefault(&property);
        property.reliabilityKind = 2;
        property.historyKind = KEEP_ALL;
        property.readerGuid = self;
        property.durabilityKind = row.durability;
        property.durabilityDirectCommunication = row.directCommunication;
        reliable_ = true;
        create();
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        ASSERT_NE(nullptr, w);
        w->serviceKind = row.serviceKind;
        receive(w, stamped({{2, 10}}, 1), 1, 100);
        const JIXNtpTime at = {20, 0};
        Datagram d = dataOf(false, 2, 3, row.kind, &at);
        if (row.directedTo != nullptr) {
            jixtest::Octets qos(false);
            if (row.kind != 0) qos.u16(0x0071).u16(4).u8(0).u8(0).u8(0).u8(1);
            qos.u16(MIG_RTPS_PID_DIRECTED_WRITE).u16(16);
            for (uint32_t word : {row.directedTo->hostId, row.directedTo->appId,
                                  row.directedTo->instanceId, row.directedTo->objectId}) {
                qos.u32(word);
            }
            qos.sentinel();
            d.qos = qos.v;
            d.r.flags =
                static_cast<uint8_t>(d.r.flags | PRES_CST_READER_COLLATOR_DATA_FLAG_INLINE_QOS);
        }
        /* 3 is held: 2 is missing. */
        ASSERT_EQ(1, receive(w, d, 3, 100, true).result);
        const int32_t polled = queue->polledCount;
        const Outcome o = giveUp(w, 4, 101);
        EXPECT_EQ(row.lost, o.lost);
        EXPECT_EQ(0, o.rejected);
        EXPECT_EQ(polled, queue->polledCount);
        jixtest::expectRecount(queue);
        destroy();
    }
}

/* With a deadline, the owner's DATA carrying a lower strength has the
 * committal weigh the instance's ownership again: where another active
 * writer is then stronger, it takes the instance and the DATA is dropped.
 * Such a DATA evicts nothing in a full keep-last reader (key 2 holding one
 * sample of W2, at 3, and two of W1, at 5), and past a gap W1 then gives
 * up it counts nothing lost. W1 still stronger, or no deadline, both go on
 * as before. */
TEST_F(CstReaderCollatorPassOnTest, AnOwnerWeakerUnderADeadlineCountsNothingItLoses)
{
    struct Row {
        const char *name;
        int32_t strength; /* of W1's last DATA */
        bool deadline;
        uint32_t newestAfter; /* of key 2, with room at max samples */
        int32_t lostPastGap;
    };
    const Row rows[] = {
        {"weaker than W2", 1, true, 2, 0},
        {"still stronger than W2", 4, true, 3, 1},
        {"weaker than W2, no deadline", 1, false, 3, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        for (const bool full : {true, false}) {
            SCOPED_TRACE(full ? "room at max samples" : "lost past a given-up gap");
            ownershipProperty(row.deadline);
            property.historyKind = full ? KEEP_LAST : KEEP_ALL;
            property.historyDepth = 5;
            property.maxSamples = full ? 3 : -1;
            create();
            PRESCstReaderCollatorRemoteWriterQueue *w1 = writer(W1, 5);
            PRESCstReaderCollatorRemoteWriterQueue *w2 = writer(W2, 3);
            ASSERT_NE(nullptr, w1);
            ASSERT_NE(nullptr, w2);
            ASSERT_EQ(1, receive(w2, stamped({{2, 10}}, 1), 1, 100).available);
            ASSERT_EQ(1, receive(w1, stamped({{2, 20}}, 1), 1, 101).available);
            ASSERT_EQ(1, receive(w1, stamped({{2, 30}}, 2), 2, 102).available);
            ASSERT_EQ(3, dataSamples(2));
            if (full) {
                const Outcome o = receiveAt(row.strength, w1, stamped({{2, 40}}, 3), 3, 103);
                EXPECT_EQ(1, o.result);
                EXPECT_EQ(0, o.lost);
                EXPECT_EQ(3, dataSamples(2));
                EXPECT_EQ(row.newestAfter, newestSn(2));
            } else {
                /* 4 is held: 3 is missing, then given up. */
                ASSERT_EQ(1,
                          receiveAt(row.strength, w1, stamped({{2, 40}}, 4), 4, 103, true).result);
                const Outcome o = giveUp(w1, 5, 104);
                EXPECT_EQ(row.lostPastGap, o.lost);
                EXPECT_EQ(0, o.rejected);
                EXPECT_EQ(3, dataSamples(2));
            }
            jixtest::expectRecount(queue);
            destroy();
        }
    }
}

/* A DATA_BATCH comes as one entry a run of members of one key, and the
 * committal takes the entries in turn: past the time-based filter's first
 * entry of an instance, a later one of the same instance, received at the
 * same time, is within the separation. A full keep-last reader holding
 * one sample of each of keys 2, 4 and 6 evicts for a batch {2, 4, 2} only
 * as many as it keeps, two. */
TEST_F(CstReaderCollatorPassOnTest, LaterEntriesOfADataAreJudgedAfterTheEarlierOnes)
{
    createFor(Step::TIME_FILTER, KEEP_LAST, 3, false);
    PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
    ASSERT_NE(nullptr, w);
    ASSERT_EQ(1, receive(w, stamped({{2, 10}}, 1), 1, 100).available);
    ASSERT_EQ(1, receive(w, stamped({{4, 20}}, 2), 2, 110).available);
    ASSERT_EQ(1, receive(w, stamped({{6, 30}}, 3), 3, 120).available);
    const Outcome o = receive(w, stamped({{2, 40}, {4, 40}, {2, 41}}, 4), 4, 140);
    EXPECT_EQ(1, o.result);
    EXPECT_EQ(0, o.lost);
    EXPECT_EQ(3, queue->polledCount);
    EXPECT_EQ(4u, newestSn(2));
    EXPECT_EQ(4u, newestSn(4));
    jixtest::expectRecount(queue);
    destroy();
}

}  // namespace

namespace {

/* A reliable keep-all reader of max samples 2 weighs a batch by the
 * members its committal keeps too: a batch of three members of one key of
 * which the time-based filter keeps the first fits it, whether the
 * reliability layer reserves every member or gives no reservation; it is
 * stored, not given up as larger than the collator, and refused (not
 * given up) while committed samples fill the collator, then stored once
 * they are taken. */
TEST_F(CstReaderCollatorPassOnTest, FullKeepAllWeighsABatchByTheMembersItKeeps)
{
    struct Row {
        const char *name;
        uint32_t held;    /* DATA of key 6, sequence numbers 1.., first */
        int32_t reserved; /* the reliability layer's reservation, or -1 */
    };
    const Row rows[] = {
        {"into an empty collator", 0, -1},
        {"into an empty collator, every member reserved", 0, 3},
        {"into a collator full until taken", 2, -1},
        {"into a collator full until taken, every member reserved", 2, 3},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        createFor(Step::TIME_FILTER, KEEP_ALL, 2, true);
        PRESCstReaderCollatorRemoteWriterQueue *w = writer(W1);
        ASSERT_NE(nullptr, w);
        for (uint32_t sn = 1; sn <= row.held; ++sn) {
            ASSERT_EQ(1, receive(w, stamped({{6, static_cast<int32_t>(10 * sn)}}, sn), sn,
                                 static_cast<int32_t>(10 * sn))
                             .available);
        }
        const uint32_t sn = row.held + 1;
        const auto send = [&]() {
            Outcome o;
            const JIXNtpTime at = {40, 0};
            const REDASequenceNumber lead = {0, sn}, next = {0, sn + 1};
            Datagram d = stamped({{2, 32}, {2, 33}, {2, 34}}, sn);
            o.result = PRESCstReaderCollator_newData(
                queue, &o.available, &o.lost, &o.lostReason, &o.rejected, &o.rejectedReason, &o.key,
                nullptr, w, &lead, &next, 1, d.get(), nullptr, nullptr, w->strength, row.reserved,
                &at, &at, nullptr, nullptr, nullptr);
            return o;
        };
        Outcome o = send();
        EXPECT_EQ(0, o.lost) << "not given up";
        if (row.held > 0) {
            EXPECT_EQ(0, o.result) << "refused while the collator is full";
            EXPECT_EQ(PRES_REJECTED_BY_SAMPLES_LIMIT, o.rejectedReason);
            EXPECT_EQ(static_cast<int32_t>(row.held),
                      jixtest::takeInstanceSamples(queue, expectedHash(6)));
            o = send();
        }
        EXPECT_EQ(1, o.result);
        EXPECT_EQ(0, o.lost);
        EXPECT_EQ(0, o.rejected);
        EXPECT_EQ(1, dataSamples(2)) << "the first member";
        jixtest::expectRecount(queue);
        destroy();
    }
}

}  // namespace
