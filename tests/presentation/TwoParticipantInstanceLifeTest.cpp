/* A keyed writer's instance life as its matched remote reliable reader
 * sees it, end to end over UDPv4 on 127.0.0.1 between two participants
 * (the writer's road, its history, the reliable writer and reader
 * services, the keyed reader queue): a late-joining TRANSIENT_LOCAL reader
 * gets each instance's last state as the writer's history keeps it,
 * disposed instances included, under keep-all and under keep-last depth 1
 * (where a dispose alone is the only news of an instance, which the reader
 * takes only with propagateDisposeOfUnregisteredInstances).
 * Each case reads everything the reader holds once and compares the
 * sample infos (states, generation counts, ranks, writer numbers); the
 * same again with the changes written in batches. Keyed batches of
 * writes, disposals and unregistrations repaired through the seeded lossy
 * transport leave each instance in its last state.
 * A disposal whose payload is the key alone names the write's instance
 * whatever order the writer's history writes and with or without the key
 * hash inline.
 * A steady stream over four instances, taken plainly or through a read
 * condition and each take finished, makes no heap allocation once warm. */
#include "CstReaderCollatorOctets.h"
#include "KeyedTestTypePlugin.h"
#include "TwoParticipantFixture.h"
#include "WriterHistoryDriverTestSupport.h"

#include "presentation/CstReaderCollator.h"
#include "presentation/PsReadCondition.h"
#include "presentation/PsWriterBatch.h"

#include "support/LogCapture.h"

#include "platform/HeapTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace twoparticipants;

constexpr uint32_t kKeyedWriter = 0x80000402;
constexpr uint32_t kKeyedReader = 0x80000407;
constexpr int32_t kTransientLocal = 1;

constexpr int32_t ALIVE = PRES_INSTANCE_STATE_ALIVE;
constexpr int32_t DISPOSED = PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED;
constexpr int32_t NEW = PRES_VIEW_STATE_NEW;
constexpr int32_t NOT_READ = PRES_SAMPLE_STATE_NOT_READ;

/* One sample info as a read lent it: key (-1 for a not-alive sample),
 * sample, view and instance states, disposed generation count, sample
 * rank, generation rank, absolute generation rank, the writer's number. */
struct Seen {
    int32_t key, sampleState, viewState, instanceState, disposedGen, sampleRank, generationRank,
        absoluteGenerationRank;
    uint32_t sn;
    bool operator==(const Seen &o) const
    {
        return key == o.key && sampleState == o.sampleState && viewState == o.viewState &&
               instanceState == o.instanceState && disposedGen == o.disposedGen &&
               sampleRank == o.sampleRank && generationRank == o.generationRank &&
               absoluteGenerationRank == o.absoluteGenerationRank && sn == o.sn;
    }
};

void PrintTo(const Seen &s, std::ostream *os)
{
    *os << "{key " << s.key << " sample " << s.sampleState << " view " << s.viewState
        << " instance " << s.instanceState << " disposed gen " << s.disposedGen << " ranks "
        << s.sampleRank << "/" << s.generationRank << "/" << s.absoluteGenerationRank << " sn "
        << s.sn << "}";
}

class TwoParticipantInstanceLife : public TwoParticipantFixture {
protected:
    /* Makes the TRANSIENT_LOCAL keyed writer, keep-last depth 1 or keep-all. */
    void makeWriter(bool keepLast)
    {
        addKeyedTopics();
        ASSERT_FALSE(HasFatalFailure());
        pub->writerDurability = kTransientLocal;
        auto base = pub->writerEnds.adjustWriterProperty;
        pub->writerEnds.adjustWriterProperty = [base, keepLast](PRESPsServiceWriterProperty *p) {
            base(p);
            if (keepLast) {
                p->history.kind = 0;
                p->history.depth = 1;
            }
        };
        writer = pub->makeWriter(kKeyedWriter, true, 2);
        ASSERT_NE(nullptr, writerHandle(writer));
    }
    /* Makes the TRANSIENT_LOCAL keyed reader (keep-all) and matches the two. */
    void makeReader()
    {
        SubscribingSide::LocalReader d = keyedReader(kKeyedReader);
        d.durability = kTransientLocal;
        reader = sub->makeReader(d);
        WriterAnnouncement w("K", "K", true, pub->writerPort);
        w.p.durabilityQosPolicy.kind = kTransientLocal;
        ASSERT_EQ(1, announceWriter(kKeyedWriter, w));
        ReaderAnnouncement r("K", "K", true, d.port);
        r.p.durabilityQosPolicy.kind = kTransientLocal;
        ASSERT_EQ(1, announceReader(kKeyedReader, r));
        awaitMatches(1u);
        ASSERT_FALSE(HasFatalFailure());
        keyedReaderQueue(reader, &handle, &queue);
        ASSERT_NE(nullptr, handle);
        ASSERT_NE(nullptr, queue);
    }

    /* One change of instance key on the writer's road ('w' writes, 'd'
     * disposes). */
    void change(char what, int32_t key) { changeInstance(writer, what, key); }

    /* Waits, without reading, until the reader's instance key has the
     * instance state and disposed generation count given. */
    bool awaitInstance(int32_t key, uint32_t instanceState, int32_t disposedGen)
    {
        return eventually([&] {
            bool is = false;
            sub->withReader(reader, [&](PRESPsServiceReaderRW *) {
                const PRESCstReaderCollatorKeyHash k = jixtest::expectedHash(key);
                PRESCstReaderCollatorKeyedEntry *e = PRESCstReaderCollator_findInstance(queue, &k);
                const PRESCstReaderCollatorRegisteredInstanceEntry *r =
                    e == nullptr ? nullptr : e->registeredInstance;
                is = r != nullptr && r->instanceState == instanceState &&
                     r->disposedGenerationCount == disposedGen;
            });
            return is;
        });
    }

    /* Reads everything the reader holds once. */
    std::vector<Seen> readAll()
    {
        std::vector<Seen> got;
        void **samples = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        int32_t sampleCount = 0, infoCount = 0, reason = 0;
        EXPECT_EQ(
            1, PRESPsReader_readOrTakeI(handle, &reason, &samples, &sampleCount, &infos, &infoCount,
                                        0, -1, -1, -1, -1, -1, -1, nullptr, sub->worker));
        for (int32_t i = 0; i < sampleCount && i < infoCount; ++i) {
            const PRESLoanedSampleInfo *in = infos[i];
            got.push_back(
                {in->validData ? static_cast<jixtest::KeyedTestSample *>(samples[i])->key : -1,
                 in->sampleState, in->viewState, in->instanceState, in->disposedGenerationCount,
                 in->sampleRank, in->generationRank, in->absoluteGenerationRank,
                 in->publicationSn.low});
        }
        if (sampleCount > 0) {
            PRESPsReader_finish(handle, samples, sampleCount, infos, infoCount, 1, sub->worker);
        }
        return got;
    }

    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference reader = REDA_WEAK_REFERENCE_INVALID;
    PRESPsReader *handle = nullptr;
    PRESCstReaderCollator *queue = nullptr;
};

/* The writer writes 1; writes and disposes 2; writes, disposes and
 * writes 3 again; then the reader joins. A keep-last history of depth 1
 * keeps only 2's dispose: a reader that never saw 2 drops that dispose of
 * an instance not ALIVE, unless it propagates disposes of unregistered
 * instances, when it shows 2 NEW, NOT_ALIVE_DISPOSED. */
TEST_F(TwoParticipantInstanceLife, ALateJoinerGetsEachInstancesLastStateAsTheHistoryKeepsIt)
{
    struct Case {
        const char *name;
        bool keepLast;
        int32_t propagateDispose;
        std::vector<Seen> expected;
    };
    const Case cases[] = {
        {"keep-all",
         false,
         0,
         {{1, NOT_READ, NEW, ALIVE, 0, 0, 0, 0, 1},
          {2, NOT_READ, NEW, DISPOSED, 0, 1, 0, 0, 2},
          {-1, NOT_READ, NEW, DISPOSED, 0, 0, 0, 0, 3},
          {3, NOT_READ, NEW, ALIVE, 0, 1, 1, 1, 4},
          {3, NOT_READ, NEW, ALIVE, 1, 0, 0, 0, 6}}},
        {"keep-last 1",
         true,
         0,
         {{1, NOT_READ, NEW, ALIVE, 0, 0, 0, 0, 1}, {3, NOT_READ, NEW, ALIVE, 0, 0, 0, 0, 6}}},
        {"keep-last 1, disposes of unregistered instances propagated",
         true,
         1,
         {{1, NOT_READ, NEW, ALIVE, 0, 0, 0, 0, 1},
          {-1, NOT_READ, NEW, DISPOSED, 0, 0, 0, 0, 3},
          {3, NOT_READ, NEW, ALIVE, 0, 0, 0, 0, 6}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (pub == nullptr) SetUp();
        ASSERT_FALSE(HasFatalFailure());
        LogCapture log;
        ASSERT_NO_FATAL_FAILURE(makeWriter(c.keepLast));
        for (const auto &step : std::vector<std::pair<char, int32_t>>{
                 {'w', 1}, {'w', 2}, {'d', 2}, {'w', 3}, {'d', 3}, {'w', 3}}) {
            ASSERT_NO_FATAL_FAILURE(change(step.first, step.second));
        }
        const int32_t propagate = c.propagateDispose;
        sub->moreReaderProperty = [propagate](PRESPsServiceReaderProperty *p) {
            p->propagateDisposeOfUnregisteredInstances = propagate;
        };
        ASSERT_NO_FATAL_FAILURE(makeReader());
        EXPECT_TRUE(awaitInstance(3, ALIVE, c.keepLast ? 0 : 1));
        if (!c.keepLast || propagate != 0) {
            EXPECT_TRUE(awaitInstance(2, DISPOSED, 0)) << "the disposed instance never came";
        }
        EXPECT_TRUE(awaitInstance(1, ALIVE, 0));
        sub->settleEvents();
        EXPECT_EQ(c.expected, readAll()) << log.text();
        TearDown();
    }
}

/* The same changes batched, four to a batch (w1 w2 d2 w3, then d3 w3 by
 * the explicit flush): the late joiner gets each instance's last state
 * from the history's batches as from single samples; the writer's number
 * a sample shows is its batch's (1 or 2). Under keep-last depth 1 the
 * history keeps both batches
 * with the replaced members marked invalid (w2, w3's first write, d3),
 * and the reader takes only what is left valid. */
TEST_F(TwoParticipantInstanceLife, ALateJoinerGetsEachInstancesLastStateFromBatches)
{
    struct Case {
        const char *name;
        bool keepLast;
        std::vector<std::pair<char, int32_t>> steps;
        std::vector<Seen> expected;
    };
    const std::vector<std::pair<char, int32_t>> lifeOfThree = {{'w', 1}, {'w', 2}, {'d', 2},
                                                               {'w', 3}, {'d', 3}, {'w', 3}};
    const Case cases[] = {
        {"keep-all",
         false,
         lifeOfThree,
         {{1, NOT_READ, NEW, ALIVE, 0, 0, 0, 0, 1},
          {2, NOT_READ, NEW, DISPOSED, 0, 1, 0, 0, 1},
          {-1, NOT_READ, NEW, DISPOSED, 0, 0, 0, 0, 1},
          {3, NOT_READ, NEW, ALIVE, 0, 1, 1, 1, 1},
          {3, NOT_READ, NEW, ALIVE, 1, 0, 0, 0, 2}}},
        {"keep-last 1",
         true,
         lifeOfThree,
         {{1, NOT_READ, NEW, ALIVE, 0, 0, 0, 0, 1}, {3, NOT_READ, NEW, ALIVE, 0, 0, 0, 0, 2}}},
        /* the first batch's members all replaced: only the second's last */
        {"keep-last 1, a batch replaced whole",
         true,
         {{'w', 1}, {'w', 1}, {'w', 1}, {'w', 1}, {'w', 1}, {'w', 1}},
         {{1, NOT_READ, NEW, ALIVE, 0, 0, 0, 0, 2}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (pub == nullptr) SetUp();
        ASSERT_FALSE(HasFatalFailure());
        LogCapture log;
        pub->batchBySampleCount(4);
        ASSERT_NO_FATAL_FAILURE(makeWriter(c.keepLast));
        PRESPsWriter *w = writerHandle(writer);
        for (const auto &step : c.steps) {
            jixtest::KeyedTestSample sample = {};
            sample.key = step.second;
            int32_t reason = 0;
            ASSERT_EQ(1, PRESPsWriter_writeBatchInternal(
                             w, &reason,
                             step.first == 'w' ? PRES_PS_WRITER_BATCH_WRITE
                                               : PRES_PS_WRITER_BATCH_DISPOSE,
                             -1, nullptr, nullptr, &sample, nullptr, nullptr, pub->worker))
                << step.first << step.second << " " << std::hex << reason;
        }
        int32_t reason = 0;
        ASSERT_EQ(1, PRESPsWriter_flushBatchInternal(w, &reason, 1, pub->worker))
            << std::hex << reason;
        ASSERT_NO_FATAL_FAILURE(makeReader());
        if (c.steps == lifeOfThree) {
            EXPECT_TRUE(awaitInstance(3, ALIVE, c.keepLast ? 0 : 1));
            if (!c.keepLast) {
                EXPECT_TRUE(awaitInstance(2, DISPOSED, 0)) << "the disposed instance never came";
            }
        }
        EXPECT_TRUE(awaitInstance(1, ALIVE, 0));
        sub->settleEvents();
        EXPECT_EQ(c.expected, readAll()) << log.text();
        if (tsharkAvailable()) {
            /* the batches, their invalid members too, decode cleanly */
            EXPECT_TRUE(captureHas(pubPcap, "rtps.sm.id == 0x18")) << submessages(pubPcap);
            expectCleanCapture(pubPcap);
            if (c.keepLast) {
                EXPECT_TRUE(
                    captureHas(pubPcap, "rtps.sm.id == 0x18 && rtps.flag.invalid_sample == 1"))
                    << "no batch sent with a member marked invalid";
            }
        }
        TearDown();
    }
}

/* The keyed topic of addKeyedTopics whose serialized key carries its
 * encapsulation header when asked (and counts it in its size), as a
 * dispose's key-only payload does on the wire. */
void addHeaderedKeyTopic(PRESParticipant *participant, std::vector<PRESTopic *> *topics,
                         REDAWorker *worker)
{
    linkreader::addKeyedTopic(participant, topics, worker, [](PRESTypePlugin *keyed) {
        keyed->serializeKeyFnc = [](PRESTypePluginEndpointData data, const void *sample,
                                    JIXCdrStream *stream, int withEncapsulation, uint16_t id,
                                    int withKey, void *qos) -> int {
            if (withEncapsulation && !JIXCdrStream_serializeEncapsulationHeader(stream, id)) {
                return 0;
            }
            return jixtest::KeyedTestType::serializeKey(data, sample, stream, 0, id, withKey, qos);
        };
        keyed->getSerializedKeyMaxSizeFnc = [](PRESTypePluginEndpointData data,
                                               int withEncapsulation, uint16_t id,
                                               uint32_t alignment) -> uint32_t {
            return (withEncapsulation ? 4u : 0u) +
                   jixtest::KeyedTestType::getKeyMaxSize(data, 0, id, alignment);
        };
    });
}

/* A writer whose disposals carry the key as their payload writes key 5 and
 * disposes it, its history writing little or big endian, with the key hash
 * inline or not (in the disposal, or in every change): the reader names
 * one instance, the write's, and shows it disposed after the write. A
 * writer not asked to serialize the key with its disposals still does so
 * when they carry no key hash, else nothing would name their instance;
 * with the key hash inline it leaves the key out. */
TEST_F(TwoParticipantInstanceLife, AKeyOnlyDisposalNamesTheWritesInstanceInEitherOrder)
{
    struct Case {
        const char *name;
        const char *endianness;
        bool noKeyHashInDisposal, noKeyHashAtAll;
        bool keyAskedFor = true; /* serialize_key_with_dispose */
    };
    const Case cases[] = {
        {"little endian, key hash inline", "1", false, false},
        {"big endian, key hash inline", "0", false, false},
        {"little endian, no key hash in the disposal", "1", true, false},
        {"big endian, no key hash in the disposal", "0", true, false},
        {"little endian, no key hash at all", "1", true, true},
        {"big endian, no key hash at all", "0", true, true},
        {"key not asked for, key hash inline", "1", false, false, false},
        {"key not asked for, no key hash in the disposal", "1", true, false, false},
        {"key not asked for, no key hash at all", "0", true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (pub == nullptr) SetUp();
        ASSERT_FALSE(HasFatalFailure());
        LogCapture log;
        addHeaderedKeyTopic(pub->participant, &pub->writerEnds.topics, pub->worker);
        ASSERT_FALSE(HasFatalFailure());
        addHeaderedKeyTopic(sub->participant, &sub->readerEnds.topics, sub->worker);
        ASSERT_FALSE(HasFatalFailure());
        whdtest::PropertyList properties;
        properties.add("dds.data_writer.history.endianness", c.endianness);
        properties.add("dds.data_writer.protocol.disable_inline_keyhash_in_dispose",
                       c.noKeyHashInDisposal ? "1" : "0");
        const PRESSequenceProperty *list = properties.get();
        pub->writerDurability = kTransientLocal;
        auto base = pub->writerEnds.adjustWriterProperty;
        const bool noKeyHash = c.noKeyHashAtAll;
        const bool keyAskedFor = c.keyAskedFor;
        pub->writerEnds.adjustWriterProperty = [base, noKeyHash,
                                                keyAskedFor](PRESPsServiceWriterProperty *p) {
            base(p);
            p->keyHash.serializeKeyWithDispose = keyAskedFor ? 1 : 0;
            p->keyHash.disableInlineKeyHash = noKeyHash ? 1 : 0;
        };
        /* the list the enabling reads, lent to the record (whose own goes
         * back before the record does) */
        PRESSequenceProperty own = {};
        pub->writerEnds.adjustWriterRecord = [list, &own](PRESPsServiceWriterRW *rw) {
            own = rw->qos.propertyList;
            rw->qos.propertyList = *list;
        };
        writer = pub->makeWriter(kKeyedWriter, true, 2);
        ASSERT_NE(nullptr, writerHandle(writer));
        pub->writerEnds.adjustWriterRecord = nullptr;
        pub->withWriter(writer, [&](PRESPsServiceWriterRW *rw) {
            rw->qos.propertyList = own;
            const PRESWriterHistoryDriverProperty &d = rw->historyDriver->property;
            EXPECT_EQ(c.endianness[0] == '1' ? 1 : 0, d.historyEndianness);
            EXPECT_EQ(c.noKeyHashInDisposal ? 1 : 0, d.inlineKeyHashDisabledInDisposals);
            EXPECT_EQ(c.keyAskedFor || c.noKeyHashInDisposal ? 0 : 1,
                      d.keySerializationInDisposalsDisabled);
        });
        ASSERT_NO_FATAL_FAILURE(makeReader());
        ASSERT_NO_FATAL_FAILURE(change('w', 5));
        ASSERT_NO_FATAL_FAILURE(change('d', 5));
        EXPECT_TRUE(awaitInstance(5, DISPOSED, 0)) << log.text();
        sub->settleEvents();
        const std::vector<Seen> expected = {{5, NOT_READ, NEW, DISPOSED, 0, 1, 0, 0, 1},
                                            {-1, NOT_READ, NEW, DISPOSED, 0, 0, 0, 0, 2}};
        EXPECT_EQ(expected, readAll()) << log.text();
        sub->withReader(
            reader, [&](PRESPsServiceReaderRW *) { EXPECT_EQ(1, queue->registeredInstanceCount); });
        TearDown();
    }
}

class TwoParticipantLossyInstanceLife : public TwoParticipantInstanceLife {
protected:
    void SetUp() override
    {
        useLossyTransport(41);
        TwoParticipantInstanceLife::SetUp();
    }
};

/* A keyed writer's batches of four through loss, duplicates and
 * reordering, their members writes, disposals and unregistrations of
 * eight instances (two writes each, then a dispose of the even keys and
 * an unregistration of the odd multiples of three): the lost batches are
 * repaired, and the reader ends with every instance in its last state,
 * each write taken once, with its own key. */
TEST_F(TwoParticipantLossyInstanceLife, RepairedKeyedBatchesLeaveEachInstanceInItsLastState)
{
    SCOPED_TRACE(lossySeeds());
    pub->batchBySampleCount(4);
    pub->moreWriterProperty = [](PRESPsServiceWriterProperty *p) {
        p->writerDataLifecycle.autodisposeUnregisteredInstances = 0;
        p->resourceLimits.maxInstances = 16;
    };
    sub->moreReaderProperty = [](PRESPsServiceReaderProperty *p) {
        p->resourceLimits.maxInstances = 16;
    };
    ASSERT_NO_FATAL_FAILURE(makeWriter(false));
    ASSERT_NO_FATAL_FAILURE(makeReader());
    PRESPsWriter *w = writerHandle(writer);
    const auto batched = [&](int32_t kind, int32_t key) {
        jixtest::KeyedTestSample sample = {};
        sample.key = key;
        int32_t reason = 0;
        ASSERT_EQ(1, PRESPsWriter_writeBatchInternal(w, &reason, kind, -1, nullptr, nullptr,
                                                     &sample, nullptr, nullptr, pub->worker))
            << kind << " of " << key << " " << std::hex << reason;
    };
    constexpr int32_t kKeys = 8;
    for (int32_t round = 0; round < 2; ++round) {
        for (int32_t key = 1; key <= kKeys; ++key) {
            ASSERT_NO_FATAL_FAILURE(batched(PRES_PS_WRITER_BATCH_WRITE, key));
        }
    }
    for (int32_t key = 1; key <= kKeys; ++key) {
        if (key % 2 == 0) {
            ASSERT_NO_FATAL_FAILURE(batched(PRES_PS_WRITER_BATCH_DISPOSE, key));
        } else if (key % 3 == 0) {
            ASSERT_NO_FATAL_FAILURE(batched(PRES_PS_WRITER_BATCH_UNREGISTER, key));
        }
    }
    int32_t reason = 0;
    ASSERT_EQ(1, PRESPsWriter_flushBatchInternal(w, &reason, 1, pub->worker)) << std::hex << reason;
    const auto lastState = [](int32_t key) {
        return key % 2 == 0 ? DISPOSED
                            : (key % 3 == 0 ? PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS : ALIVE);
    };
    for (int32_t key = 1; key <= kKeys; ++key) {
        EXPECT_TRUE(awaitInstance(key, static_cast<uint32_t>(lastState(key)), 0))
            << "key " << key << " " << wireCounts();
    }
    sub->settleEvents();
    std::map<int32_t, int> writes;
    for (const Seen &seen : readAll()) {
        if (seen.key >= 0) ++writes[seen.key];
        EXPECT_EQ(NOT_READ, seen.sampleState);
    }
    for (int32_t key = 1; key <= kKeys; ++key) {
        EXPECT_EQ(2, writes[key]) << "key " << key;
    }
    EXPECT_EQ(static_cast<size_t>(kKeys), writes.size());
    EXPECT_GT(jixtest::LossyTransport_counts(pub->transport()).dropped, 0) << "nothing to repair";
    if (tsharkAvailable()) expectCleanCapture(pubPcap);
}

/* Rounds of 16 samples over four instances of the keyed topic, each
 * taken (all of it, the loan finished) before the next; after a warm-up
 * of 320 samples any heap allocation of any thread (the writes and takes
 * of this one, both receive and both event threads) fails and is seen
 * while 64 more go from the write to the take, plain or through a read
 * condition of every state. */
TEST_F(TwoParticipantInstanceLife, ASteadyKeyedStreamAllocatesNothingOnceWarm)
{
    ASSERT_NO_FATAL_FAILURE(makeWriter(true));
    ASSERT_NO_FATAL_FAILURE(makeReader());
    PRESReadCondition *condition =
        PRESPsReader_createReadCondition(handle, -1, -1, -1, -1, sub->worker);
    ASSERT_NE(nullptr, condition);
    for (const bool withCondition : {false, true}) {
        SCOPED_TRACE(withCondition ? "through a read condition" : "plain take");
        int32_t written = 0;
        int32_t taken = 0;
        const auto takeArrived = [&] {
            void **samples = nullptr;
            PRESLoanedSampleInfo **infos = nullptr;
            int32_t sampleCount = 0, infoCount = 0, reason = 0;
            const int ok =
                withCondition
                    ? PRESPsReader_takeWCondition(handle, &reason, &samples, &sampleCount, &infos,
                                                  &infoCount, -1, condition, sub->worker)
                    : PRESPsReader_readOrTakeI(handle, &reason, &samples, &sampleCount, &infos,
                                               &infoCount, 1, -1, -1, -1, -1, -1, -1, nullptr,
                                               sub->worker);
            if (ok == 1 && sampleCount > 0) {
                taken += sampleCount;
                PRESPsReader_finish(handle, samples, sampleCount, infos, infoCount, 1, sub->worker);
            }
        };
        const auto rounds = [&](int count) {
            for (int r = 0; r < count; ++r) {
                for (int i = 0; i < 16; ++i) change('w', written++ % 4);
                ASSERT_FALSE(HasFatalFailure());
                ASSERT_TRUE(eventually([&] {
                    takeArrived();
                    return taken >= written;
                })) << taken
                    << " of " << written;
            }
        };
        /* warm: each thread's cursors are made on its first use, also
         * those of the paths a settled stream takes (the writer's
         * acknowledgments caught up with between rounds) */
        for (int warm = 0; warm < 2; ++warm) {
            ASSERT_NO_FATAL_FAILURE(rounds(10));
            pub->settleEvents();
            sub->settleEvents();
        }
        JIXOsapiHeapTestSupport_failNthAllocation(1);
        rounds(4);
        const bool pending = JIXOsapiHeapTestSupport_failurePending() != 0;
        JIXOsapiHeapTestSupport_failNthAllocation(0);
        EXPECT_TRUE(pending) << "an allocation from the heap in the steady stream";
        EXPECT_EQ(written, taken);
    }
    EXPECT_EQ(PRES_RETCODE_OK, PRESPsReader_deleteReadCondition(handle, condition, sub->worker));
}

}  // namespace
