/* What a full keyed reader queue makes room for: the samples a keep-last
 * queue evicts and a keep-all queue refuses for a DATA at its limits, only
 * for what it then stores (ownership, the time-based filter, destination
 * order, the old-sample filter, directed DATA, topic query answers,
 * content filters, lent samples, batches larger than the pool's headroom).
 * Every case ends with a recount of the queue's counts from its entries. */
#include "CstReaderCollatorReceiveFixture.h"

namespace {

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

}  // namespace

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
