/* The keyless reader queue storing DATA and DATA_BATCH octets: one entry
 * per run of a virtual writer, the batch records checked against what
 * remains, the counting and storing passes, entries taken again, and
 * protected payloads decoded before deserialization. */
#include "presentation/PsReaderQueueImpl.h"

#include "PsReaderQueueTestNames.h"

#include "presentation/SampleSignature.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace {

/* ------------------------------------------------------------------------
 * Batches */

using psrq::Batch;
using psrq::BatchSample;

// Gives the number of entries in the list, not of samples: an entry holding a run of two samples
// counts once.
int32_t entryCount(REDAInlineList *list) { return REDAInlineList_getSize(list); }

// Stores one batch straight into a local list, without delivering it, so that the entries can be
// examined before commitAll hands them to the queue. The list is walked through its nodes, and the
// casts from node to entry or sample hold only while the node is the first member of each.
TEST(PsReaderQueueTest, BatchBecomesOneEntryPerRunOfOneVirtualWriter)
{
    for (bool little : {true, false}) {
        SCOPED_TRACE(little ? "LE" : "BE");
        Queue queue;
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, 0);
        const MIGRtpsGuid b = WRITER_B;
        // Only the second and third records carry 0x02 and with it the guid b. The runs are
        // therefore record 1, records 2 and 3, and record 4: three entries for four samples. The
        // last record goes back to the first one's virtual writer but still gets an entry of its
        // own, since the run was broken in between.
        Batch batch(little, {{0x08 | 0x01, 1, nullptr, 0},
                             {0x08 | 0x02, 2, &b, 0},
                             {0x08 | 0x02 | 0x04, 3, &b, 3},
                             {0x08, 4, nullptr, 0}});
        MIGGeneratorSample s = batch.sample(10);
        REDAInlineList list;
        REDAInlineList_init(&list);
        int32_t reason = 0, count = 0;
        // The last two arguments switch on the counting and the storing pass; with both at 1 a
        // single call does both. Of the three before them, the middle one is 1 for a batch and 0
        // for a plain sample.
        ASSERT_TRUE(PRESPsReaderQueue_storeSampleToEntry(queue.q, &reason, &count, &list, w, &s,
                                                         nullptr, nullptr, 0, 1, 1, 1, 1));
        EXPECT_EQ(count, 4);
        // Has to be an assertion that ends the test: the casts below follow the first and second
        // nodes and would dereference NULL in a shorter list.
        ASSERT_EQ(entryCount(&list), 3);
        const auto *e1 = reinterpret_cast<const PRESPsReaderQueueEntry *>(REDAInlineList_getFirst(&list));
        const auto *e2 = reinterpret_cast<const PRESPsReaderQueueEntry *>(REDAInlineListNode_getNext(&e1->node));
        EXPECT_EQ(e1->sampleCount, 1);
        EXPECT_EQ(e2->sampleCount, 2);
        EXPECT_EQ(MIGRtpsGuid_compare(&e2->virtualWriterGuid, &WRITER_B), 0);
        const auto *s3 = reinterpret_cast<const PRESPsReaderQueueSample *>(REDAInlineList_getLast(&e2->samples));
        EXPECT_EQ(REDASequenceNumber_toInt64(&s3->sn), 14) << "10, 11, then + offset 3";
        EXPECT_EQ(REDASequenceNumber_toInt64(&s3->virtualSn), 77);
        EXPECT_EQ(s3->sourceTimestamp.sec, 200) << "inherited from the first record";
        // The helper batch gives each sample a b of ten times its a, so 30 shows that the octets
        // of the third record were read and not those of a neighbour.
        EXPECT_EQ(static_cast<const psrq::Data *>(s3->data)->b, 30);
        const JIXNtpTime now = T0;
        psrq::commitAll(queue.q, w, &list, now);
        PRESPsReaderQueueProperty p = queue.q->property;
        (void)p;
    }
}

/* A batch the queue cannot read past some point is accepted: what it read
 * before is kept and the rest dropped, since the writer resends it as it
 * is (refused, it would be asked for again and again); the writer's next
 * sample is taken. */
TEST(PsReaderQueueTest, ABatchItCannotReadFurtherKeepsTheSamplesBefore)
{
    // spoil changes the octets of a well-formed batch of three before it is delivered, kept lists
    // the values of a that must still be readable, and log is a part of the message that tells at
    // which step reading stopped.
    struct Case {
        const char *name;
        std::function<void(Batch &)> spoil; /* the second record starts at octet 8 */
        std::vector<int32_t> kept;
        const char *log;
    };
    // A plain record takes 8 octets, with its data length in the last four. Cutting the list to 12
    // leaves the first record whole and half of the second. Setting octets 12 to 15 to 0x7F makes
    // the second record's length far larger than the data area. In both cases sample 1 was already
    // read and stays. A bad encapsulation header comes before any record, so nothing is kept.
    const std::vector<Case> cases = {
        {"unknown encapsulation", [](Batch &b) { b.data.v[0] = b.data.v[1] = 0x7F; }, {},
         "deserialize batch encapsulation header"},
        {"second record cut short", [](Batch &b) { b.info.v.resize(12); }, {1},
         "deserialize batch sample info"},
        {"second sample longer than the data",
         [](Batch &b) { b.info.v[12] = b.info.v[13] = b.info.v[14] = b.info.v[15] = 0x7F; }, {1},
         "store batch sample info"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsReaderQueueProperty p;
        PRESPsReaderQueueProperty_setDefault(&p);
        // History kind 1 is keep-all. Under keep-last a later sample could push out an earlier
        // one, and readable() would no longer show what the batch itself left behind.
        p.historyKind = 1;
        Queue queue(&p);
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, 0);
        Batch batch(true, {{0x08, 1, nullptr, 0}, {0x08, 2, nullptr, 0}, {0x08, 3, nullptr, 0}});
        c.spoil(batch);
        const MIGGeneratorSample s = batch.sample(1);
        {
            // The capture lives in a block of its own, so it covers the delivery of the spoilt
            // batch but not that of the good sample below.
            LogCapture log;
            EXPECT_TRUE(queue.deliver(w, s, T0)) << "refused, so asked for again: " << log.text();
            EXPECT_TRUE(log.contains(c.log)) << log.text();
        }
        // The samples dropped from the batch are reported neither as lost nor as rejected,
        // although the writer announced them.
        EXPECT_EQ(queue.lost, 0);
        EXPECT_EQ(queue.rejected, 0);
        EXPECT_EQ(queue.readable(), c.kept);
        // The batch announced 1 to 3, so 4 is the writer's next number. It becomes readable at
        // once only if the numbers of the dropped samples count as dealt with; were 2 and 3 still
        // awaited, this sample would be held back behind them.
        EXPECT_TRUE(queue.deliverData(w, 4, 9, T0));
        std::vector<int32_t> after = c.kept;
        after.push_back(9);
        EXPECT_EQ(queue.readable(), after);
    }
}

// A record with 0x10 is left out of the entry but still uses up its sequence number, while a
// record without 0x08 is stored as a sample that has no data of its own. Neither breaks the run of
// one virtual writer.
TEST(PsReaderQueueTest, BatchDiscardsFlag0x10AndSharesTheEmptySampleWithout0x08)
{
    PRESPsReaderQueueProperty p;
    PRESPsReaderQueueProperty_setDefault(&p);
    p.historyKind = 1;
    Queue queue(&p);
    PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, 0);
    Batch batch(true, {{0x08, 1, nullptr, 0}, {0x08 | 0x10, 2, nullptr, 0}, {0x00, 0, nullptr, 0},
                       {0x08, 4, nullptr, 0}});
    MIGGeneratorSample s = batch.sample(1);
    REDAInlineList list;
    REDAInlineList_init(&list);
    int32_t reason = 0, count = 0;
    ASSERT_TRUE(PRESPsReaderQueue_storeSampleToEntry(queue.q, &reason, &count, &list, w, &s, nullptr,
                                                     nullptr, 0, 1, 1, 1, 1));
    // Four records less the discarded one. The record without data is counted like any other.
    EXPECT_EQ(count, 3);
    const auto *e = reinterpret_cast<const PRESPsReaderQueueEntry *>(REDAInlineList_getFirst(&list));
    ASSERT_EQ(e->sampleCount, 3);
    const auto *second = reinterpret_cast<const PRESPsReaderQueueSample *>(
        REDAInlineListNode_getNext(REDAInlineList_getFirst(&e->samples)));
    // The queue has one empty sample that such records point to. ownsData must be 0 for them, or
    // returning the sample would give back data that the queue and other samples still use.
    EXPECT_EQ(second->data, queue.q->emptyDataSample);
    EXPECT_EQ(second->ownsData, 0);
    // Records 1 to 4 are numbered 1 to 4 and number 2 was discarded, so the second sample stored
    // is number 3. Numbering only the kept records would give 2 here.
    EXPECT_EQ(REDASequenceNumber_toInt64(&second->sn), 3);
    // The entries were never committed, so they have to be given back by hand. The samples in use
    // then fall to 0, which also shows that the discarded record took none for good.
    PRESPsReaderQueue_returnCurrentEntries(queue.q, &list, nullptr, nullptr);
    EXPECT_EQ(PRESPsReaderQueue_getSamplesInUse(queue.q), 0);
}

// The eight-octet b is what the alignment decides. Counted from the sample's start, b at 4 is not
// on a multiple of 8, so the reader would move on to 8 and need 16 octets where there are 12.
// Counted from 4 octets earlier, a is at 4 and b at 8, and all 12 octets are used.
TEST(PsReaderQueueTest, Alignment42eTreatsBatchSamplesAsAfterAHeader)
{
    for (int use42e : {0, 1}) {
        PRESPsReaderQueueProperty p;
        PRESPsReaderQueueProperty_setDefault(&p);
        p.use42eAlignment = use42e;
        Queue queue(&p);
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, 0);
        /* 12 octets: a at 0, b at 4: aligned only when the origin is 4
         * octets before the sample. */
        Batch batch(true, {{0x08, 3, nullptr, 0}}, true);
        MIGGeneratorSample s = batch.sample(1);
        // Delivery succeeds for both settings, even when the sample cannot be deserialized: such a
        // sample is dropped and not refused. Only readable() tells the two cases apart.
        ASSERT_TRUE(queue.deliver(w, s, T0, 0, true));
        if (use42e) {
            EXPECT_EQ(queue.readable(), std::vector<int32_t>{3});
        } else {
            EXPECT_TRUE(queue.readable().empty()) << "misaligned b: deserialization fails";
        }
    }
}

// Delivers one plain sample and a batch of two, then compares the digest stored with each sample
// to one computed here over the octets as received. Both byte orders are tried because the hash
// covers the raw octets, not the deserialized values.
TEST(PsReaderQueueTest, SampleHashIsTheMd5OfTheDataAfterTheHeader)
{
    for (int compute : {0, 1}) {
        for (bool little : {true, false}) {
            SCOPED_TRACE(std::string(compute ? "hash " : "no hash ") + (little ? "LE" : "BE"));
            PRESPsReaderQueueProperty p;
            PRESPsReaderQueueProperty_setDefault(&p);
            p.historyKind = 1;
            p.computeSampleHash = compute;
            Queue queue(&p);
            PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, 0);
            const std::vector<char> data = psrq::payload(little, 5, 6);
            ASSERT_TRUE(queue.deliver(w, psrq::received(little, 1, data), T0));
            Batch batch(little, {{0x08, 7, nullptr, 0}, {0x08, 8, nullptr, 0}});
            ASSERT_TRUE(queue.deliver(w, batch.sample(2), T0));
            std::vector<const PRESPsReaderQueueSample *> samples;
            // Two loops are needed because the samples of a batch can share an entry. The order of
            // collection is that of delivery, the plain sample and then the batch's two, and the
            // expected pointers and lengths below are indexed in that order.
            for (PRESPsReaderQueueEntry *e = PRESPsReaderQueue_getFirstEntry(queue.q); e != nullptr;
                 e = PRESPsReaderQueue_getNextEntry(e)) {
                for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr;
                     n = REDAInlineListNode_getNext(n)) {
                    samples.push_back(reinterpret_cast<const PRESPsReaderQueueSample *>(n));
                }
            }
            // The arrays below have exactly three elements, so a longer list must stop the test
            // before the loop indexes past them.
            ASSERT_EQ(samples.size(), 3u);
            /* Plain: after the 4-octet header; batch members: their own 16
             * octets after the batch's header. */
            const char *const expected[] = {data.data() + 4, batch.data.v.data() + 4,
                                            batch.data.v.data() + 20};
            const int lengths[] = {static_cast<int>(data.size()) - 4, 16, 16};
            for (size_t i = 0; i < samples.size(); ++i) {
                SCOPED_TRACE(i);
                if (!compute) {
                    // With hashing off only the length is defined to be 0; the value octets are
                    // not looked at.
                    EXPECT_EQ(samples[i]->hash.length, 0);
                    continue;
                }
                unsigned char digest[16];
                JIXOsapiMD5_computeMD5(digest, expected[i], lengths[i]);
                EXPECT_EQ(samples[i]->hash.length, 16);
                EXPECT_EQ(std::memcmp(samples[i]->hash.value, digest, 16), 0);
            }
        }
    }
}

// Each damage hits a different field of the single 8-octet record. The batch is little-endian, so
// writing the low octet is enough: 100 in octet 4 makes the data length 100 where the sample has
// 16 octets, and 60 in octet 2 sends the reader past the end of the record list. Six octets end
// the record in the middle of its length.
TEST(PsReaderQueueTest, BatchRecordsAreCheckedAgainstWhatRemains)
{
    struct Case {
        const char *name;
        std::function<void(Batch &)> damage;
    } cases[] = {
        {"data length past the data area", [](Batch &b) { b.info.v[4] = 100; }},
        {"octets to inline QoS past the list", [](Batch &b) { b.info.v[2] = 60; }},
        {"record cut short", [](Batch &b) { b.info.v.resize(6); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Queue queue;
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, 0);
        Batch batch(true, {{0x08, 1, nullptr, 0}});
        c.damage(batch);
        MIGGeneratorSample s = batch.sample(1);
        /* Nothing past the damage is read; the batch is accepted, not
         * refused (a resend is damaged alike). */
        EXPECT_TRUE(queue.deliver(w, s, T0, 0, true));
        EXPECT_TRUE(queue.readable().empty());
        // A sample taken from the pool before the damage was noticed must have gone back, or
        // repeated damaged batches would use the pool up.
        EXPECT_EQ(PRESPsReaderQueue_getSamplesInUse(queue.q), 0);
    }
}

// The first call only counts and builds the entries, the second fills those same entries from the
// same octets. Both therefore have to get the same list and the same batch, in this order.
TEST(PsReaderQueueTest, CountingPassThenStoringPassFillTheSameEntries)
{
    PRESPsReaderQueueProperty p;
    PRESPsReaderQueueProperty_setDefault(&p);
    p.historyKind = 1;
    Queue queue(&p);
    PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, 0);
    const MIGRtpsGuid b = WRITER_B;
    Batch batch(false, {{0x08, 1, nullptr, 0}, {0x08 | 0x02, 2, &b, 0}, {0x08, -1, nullptr, 0},
                        {0x08, 4, nullptr, 0}});
    MIGGeneratorSample s = batch.sample(1);
    REDAInlineList list;
    REDAInlineList_init(&list);
    int32_t reason = 0, counted = 0, stored = 0;
    ASSERT_TRUE(PRESPsReaderQueue_storeSampleToEntry(queue.q, &reason, &counted, &list, w, &s, nullptr,
                                                     nullptr, 0, 1, 1, 1, 0));
    // Counting does not deserialize, so the sample with a of -1 is still included. The count is an
    // upper bound on what the storing pass keeps: 4 counted, 3 stored.
    EXPECT_EQ(counted, 4);
    // The second record alone names b, so the runs are record 1, record 2, and records 3 and 4.
    EXPECT_EQ(entryCount(&list), 3);
    ASSERT_TRUE(PRESPsReaderQueue_storeSampleToEntry(queue.q, &reason, &stored, &list, w, &s, nullptr,
                                                     nullptr, 0, 1, 1, 0, 1));
    EXPECT_EQ(stored, 3) << "the plug-in drops the sample with a == -1";
    psrq::commitAll(queue.q, w, &list, T0);
    EXPECT_EQ(queue.readable(), (std::vector<int32_t>{1, 2, 4}));
    // The sample that was counted but then dropped must not stay in use. A figure of 4 here would
    // mean that its place was never released.
    EXPECT_EQ(PRESPsReaderQueue_getSamplesInUse(queue.q), 3);
    EXPECT_EQ(PRESPsReaderQueue_getSamplesHeld(queue.q), 3);
}

/* An entry taken again from the pool starts as a fresh one whatever its
 * last user left in it: every octet equals those of the first take, but
 * for the ones the reset leaves to their writers (the embedded sample's
 * source records, below its count of 0, the whole embedded sample of an
 * entry taken without it, and the group node's owner fields and links,
 * written when the entry joins the group order). Each way of taking an
 * entry is tried. */
TEST(PsReaderQueueTest, AReusedEntryStartsAsAFreshOne)
{
    // The two flags are those handed to PRESPsReaderQueue_getQueueEntry: whether the entry comes
    // with its embedded sample, and whether that sample comes with data.
    struct Way {
        int withFirstSample, withData;
    };
    const Way ways[] = {{0, 0}, {1, 0}, {1, 1}};
    using Entry = PRESPsReaderQueueEntry;
    using Sample = PRESPsReaderQueueSample;
    // Offset of the source records from the start of the entry, not of the sample, so that it can
    // be compared with the octet index used below.
    const size_t sources = offsetof(Entry, firstSample) + offsetof(Sample, sources);
    const size_t group = offsetof(Entry, groupNode);
    const size_t embedded = offsetof(Entry, firstSample);
    int withFirstSample = 0;
    // Returns true for an octet that may differ from a fresh entry. It captures withFirstSample by
    // reference, so the variable must be set for each way before the octets are compared; a copy
    // would keep the initial 0 and skip the embedded sample every time.
    const auto leftToWriters = [&](size_t i) {
        if (!withFirstSample && i >= embedded && i < embedded + sizeof(Sample)) return true;
        if (i >= sources && i < sources + sizeof(Sample::sources)) return true;
        if (i < group || i >= group + sizeof(PRESPsReaderQueueGroupSampleNode)) return false;
        // Inside the group node only the inlineList pointer of each of its two list nodes is
        // compared. Those have to be reset because a NULL there says that the entry is in no list;
        // the remaining octets are excused.
        const size_t in = i - group;
        const size_t mainList = offsetof(PRESPsReaderQueueGroupSampleNode, mainNode) +
                                offsetof(REDAInlineListNode, inlineList);
        const size_t notReadList = offsetof(PRESPsReaderQueueGroupSampleNode, notReadNode) +
                                   offsetof(REDAInlineListNode, inlineList);
        return !(in >= mainList && in < mainList + sizeof(void *)) &&
               !(in >= notReadList && in < notReadList + sizeof(void *));
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(testing::Message() << "first sample " << way.withFirstSample << ", data "
                                        << way.withData);
        withFirstSample = way.withFirstSample;
        Queue queue;
        ASSERT_NE(queue.q, nullptr);
        int32_t reason = 0;
        Entry *e = PRESPsReaderQueue_getQueueEntry(queue.q, &reason, way.withFirstSample,
                                                   way.withData, 0, 0);
        ASSERT_NE(e, nullptr);
        // The snapshot is taken before anything else touches the entry and covers the whole
        // structure, padding included, since the comparison below goes octet by octet.
        std::vector<unsigned char> fresh(sizeof *e);
        std::memcpy(fresh.data(), e, sizeof *e);
        /* What a last user could leave: every octet written, but for the
         * empty sample list and signature its return reads (the pool
         * guards a returned buffer). */
        if (way.withFirstSample) PRESPsReaderQueue_returnQueueSample(queue.q, e, &e->firstSample);
        // This also overwrites the embedded sample's pointers, so the sample has to be returned
        // before it. Afterwards nothing could tell which data to give back.
        std::memset(static_cast<void *>(e), 0x5C, sizeof *e);
        // Puts back the few fields that returning an entry looks at. With 0x5C left in them the
        // return would follow wild pointers through the sample list, the signature or the group
        // list.
        REDAInlineList_init(&e->samples);
        e->sampleCount = 0;
        e->signature = nullptr;
        e->groupNode.mainNode.inlineList = nullptr;
        PRESPsReaderQueue_returnQueueEntry(queue.q, e);
        Entry *again = PRESPsReaderQueue_getQueueEntry(queue.q, &reason, way.withFirstSample,
                                                       way.withData, 0, 0);
        // The whole test rests on getting the same buffer: another one would never have held the
        // 0x5C pattern, and the comparison would prove nothing about reuse.
        ASSERT_EQ(again, e) << "the pool gives back the buffer it was given last";
        const auto *octets = reinterpret_cast<const unsigned char *>(again);
        int differing = 0;
        for (size_t i = 0; i < sizeof *again; ++i) {
            if (leftToWriters(i) || octets[i] == fresh[i]) continue;
            ADD_FAILURE() << "octet " << i << " is " << int(octets[i]) << ", fresh "
                          << int(fresh[i]);
            // Eight differences are enough to see which field was missed; a reset that did nothing
            // would otherwise report almost every octet of the entry.
            if (++differing == 8) break;
        }
        if (way.withFirstSample) {
            // The source records themselves are excused from the comparison, and this count of 0
            // is what makes that harmless: no reader looks at records beyond it.
            EXPECT_EQ(again->firstSample.sourceCount, 0);
        }
        EXPECT_EQ(again->groupNode.mainNode.inlineList, nullptr);
        EXPECT_EQ(again->groupNode.notReadNode.inlineList, nullptr);
        PRESPsReaderQueue_returnQueueEntry(queue.q, again);
    }
}

// Repeats the same store with an allocation failing at a later point each time, until one run gets
// through. The queue is shared by all steps, so a step that left anything behind would also show
// in those after it.
TEST(PsReaderQueueTest, StoringFailureSweepGivesEverythingBack)
{
    PRESPsReaderQueueProperty p;
    PRESPsReaderQueueProperty_setDefault(&p);
    // Small pool figures make the four samples need new allocations. Were the pool large enough
    // from the start, there would be nothing to fail and the check on failures at the end would
    // not hold.
    p.samples = {1, -1, 1};
    p.historyKind = 1;
    Queue queue(&p);
    PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, 0);
    const MIGRtpsGuid b = WRITER_B;
    Batch batch(true, {{0x08, 1, nullptr, 0}, {0x08 | 0x02, 2, &b, 0}, {0x08, 3, nullptr, 0},
                       {0x08, 4, nullptr, 0}});
    MIGGeneratorSample s = batch.sample(1);
    int failures = 0;
    for (jixtest::AllocationFailureSweep sweep("storeSampleToEntry"); sweep.next();) {
        const int base = psrq::outstandingSamples();
        REDAInlineList list;
        REDAInlineList_init(&list);
        int32_t reason = 0, count = 0;
        // Armed only around the call under test, so that neither the set-up nor the clean-up and
        // checks of a step meet a failing allocation.
        sweep.arm();
        const int ok = PRESPsReaderQueue_storeSampleToEntry(queue.q, &reason, &count, &list, w, &s,
                                                            nullptr, nullptr, 0, 1, 1, 1, 1);
        const bool complete = sweep.disarm();
        // A failed call has to undo its own work: the list is empty and no sample is in use even
        // before the entries are returned below. A failure is accepted only in a run where the
        // sweep really interfered.
        if (!ok) {
            ++failures;
            EXPECT_FALSE(complete) << "step " << sweep.step();
            EXPECT_EQ(REDAInlineList_getSize(&list), 0) << "step " << sweep.step();
            EXPECT_EQ(PRESPsReaderQueue_getSamplesInUse(queue.q), 0) << "step " << sweep.step();
        } else {
            EXPECT_EQ(count, 4) << "step " << sweep.step();
        }
        // Runs on both paths. After a failure the list is already empty; after a success this
        // gives back the four samples, so that each step ends with as many outstanding as it began
        // with.
        PRESPsReaderQueue_returnCurrentEntries(queue.q, &list, nullptr, nullptr);
        EXPECT_EQ(psrq::outstandingSamples(), base) << "step " << sweep.step();
    }
    EXPECT_GT(failures, 0) << "pool growth was swept";
}

/* The decode double: XOR 0x5A with the reader's and writer's handles
 * checked; a first octet 0xEE after decoding fails, 0xDD grows past the
 * buffer. */
int xorDecode(void *participant, REDABuffer *out, int32_t capacity, const char *in, int32_t length,
              void *reader, void *writer)
{
    // The output length must be 0 on entry, so the queue has to reset its scratch buffer before
    // each decode. The handles are plain markers that are compared and never dereferenced: 0x11
    // comes from the queue's context, 0x22 from the call that stores the sample.
    if (participant == nullptr || reader != reinterpret_cast<void *>(0x11) ||
        writer != reinterpret_cast<void *>(0x22) || out->length != 0 || length > capacity) {
        return 0;
    }
    // XOR with the same octet undoes itself, so the tests protect a payload with the very
    // operation used here: 0xEE is sent as 0xB4 and comes out as 0xEE again.
    for (int32_t i = 0; i < length; ++i) out->pointer[i] = static_cast<char>(in[i] ^ 0x5A);
    out->length = length;
    if (length > 0 && static_cast<uint8_t>(out->pointer[0]) == 0xEE) return 0;
    // Reports success with a length of 100000 although only the received octets were written. The
    // queue has to compare the length with its buffer itself and cannot rely on the return value.
    if (length > 0 && static_cast<uint8_t>(out->pointer[0]) == 0xDD) out->length = 100000;
    return 1;
}

/* A keep-all queue whose payloads the decode double protects. The record
 * stays where it is made: the queue keeps pointers into it. */
struct ProtectedQueue {
    // The order of these members matters: ops takes the address of plugin, and context that of
    // ops. A copy would go on pointing into the record it was made from, which is why copying is
    // deleted. The record must also outlive every queue it makes.
    PRESTypePlugin plugin = psrq::makePlugin();
    PRESReaderQueueSecurityOperations ops = {xorDecode, &plugin, {1, 2, 3}};
    void *context[5] = {&ops, reinterpret_cast<void *>(0x11), nullptr, nullptr, nullptr};
    ProtectedQueue() = default;
    ProtectedQueue(const ProtectedQueue &) = delete;
    ProtectedQueue &operator=(const ProtectedQueue &) = delete;
    /* Returns: a new queue (the caller deletes it), or NULL; keep-last at
     * maxSamples, as deep, when that is not negative. */
    PRESPsReaderQueue *make(int32_t maxSamples = -1)
    {
        PRESPsReaderQueueProperty p;
        PRESPsReaderQueueProperty_setDefault(&p);
        // A negative maxSamples gives keep-all. Otherwise the limit and the depth are set to the
        // same figure, so with 3 the fourth sample can be stored only by giving up the oldest.
        p.historyKind = maxSamples < 0 ? 1 : 0;
        if (maxSamples >= 0) {
            p.samples.maximal = maxSamples;
            p.historyDepth = maxSamples;
        }
        return PRESPsReaderQueue_new(&p, nullptr, nullptr, &plugin, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, context, nullptr);
    }
    /* Returns: the remote writer queue of WRITER_A in q (of reliability
     * kind 1, no lifespan), or NULL. */
    static PRESPsReaderQueueRemoteWriterQueue *writerA(PRESPsReaderQueue *q)
    {
        PRESReaderQueueRemoteWriterReliability r = {1, {0, 0}};
        return PRESPsReaderQueue_getRemoteWriterQueue(q, nullptr, nullptr, &WRITER_A, nullptr,
                                                      nullptr, &INFINITE, 0, 0, "", &r, 0, 0);
    }
};

TEST(PsReaderQueueTest, ProtectedPayloadsAreDecodedBeforeDeserialization)
{
    ProtectedQueue protectedQueue;
    // Taken before the queue exists and compared after it is deleted, so samples the queue creates
    // for itself have to be gone as well.
    const int base = psrq::outstandingSamples();
    PRESPsReaderQueue *q = protectedQueue.make();
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->serializedSampleBufferSize, 64) << "the maximum serialized size";
    PRESPsReaderQueueRemoteWriterQueue *w = ProtectedQueue::writerA(q);
    struct Case {
        const char *name;
        uint8_t firstOctet; /* 0: the real header */
        bool stored;
        const char *log;
    } cases[] = {
        {"decodes", 0, true, nullptr},
        {"transform fails", 0xEE, false, "!security function transform_incoming_serialized_data"},
        {"decoded too large", 0xDD, false, "decoded serialized data size exceeds max. buffer size"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        std::vector<char> data = psrq::payload(true, 21, 22);
        // The marker is set before the XOR below, because the decode double looks at the first
        // octet after decoding. Set afterwards, it would be decoded into some other value and the
        // payload would not fail as intended.
        if (c.firstOctet != 0) data[0] = static_cast<char>(c.firstOctet);
        for (char &o : data) o = static_cast<char>(o ^ 0x5A);
        // Every case may use number 1 again, since the entries are returned at the end of each
        // round and never committed.
        MIGGeneratorSample s = psrq::received(true, 1, data);
        REDAInlineList list;
        REDAInlineList_init(&list);
        int32_t reason = 0, count = 0;
        const int ok = PRESPsReaderQueue_storeSampleToEntry(q, &reason, &count, &list, w, &s, nullptr,
                                                            reinterpret_cast<void *>(0x22), 0, 0, 1,
                                                            1, 1);
        /* A payload that does not decode is dropped, not refused: the
         * writer would resend the same octets under the same keys. */
        EXPECT_EQ(ok, 1);
        if (c.log != nullptr) {
            EXPECT_TRUE(log.contains(c.log)) << log.text();
        }
        EXPECT_EQ(count, c.stored ? 1 : 0);
        EXPECT_EQ(REDAInlineList_getSize(&list), c.stored ? 1 : 0);
        // Only here may the list be read: for the dropped payloads it is empty and has no first
        // entry.
        if (c.stored) {
            const auto *e = reinterpret_cast<const PRESPsReaderQueueEntry *>(REDAInlineList_getFirst(&list));
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(static_cast<const psrq::Data *>(e->firstSample.data)->a, 21);
            EXPECT_EQ(static_cast<const psrq::Data *>(e->firstSample.data)->b, 22);
        }
        PRESPsReaderQueue_returnCurrentEntries(q, &list, nullptr, nullptr);
        EXPECT_EQ(PRESPsReaderQueue_getSamplesInUse(q), 0);
    }
    PRESPsReaderQueue_delete(q);
    EXPECT_EQ(psrq::outstandingSamples(), base);
}

/* Each sample of a protected batch is decoded on its own into the scratch
 * buffer: the next one must be read from the received octets again, in the
 * batch's byte order. */
TEST(PsReaderQueueTest, ProtectedBatchSamplesAreEachDecodedFromTheReceivedOctets)
{
    for (bool little : {true, false}) {
        SCOPED_TRACE(little ? "LE" : "BE");
        ProtectedQueue protectedQueue;
        const int base = psrq::outstandingSamples();
        PRESPsReaderQueue *q = protectedQueue.make();
        ASSERT_NE(q, nullptr);
        PRESPsReaderQueueRemoteWriterQueue *w = ProtectedQueue::writerA(q);
        ASSERT_NE(w, nullptr);
        Batch batch(little, {{0x08, 5, nullptr, 0}, {0x08, 6, nullptr, 0}, {0x08, 7, nullptr, 0}});
        /* the items are protected, the batch's own header is not */
        for (size_t i = 4; i < batch.data.v.size(); ++i) {
            // Starts at octet 4 because the batch's header is read before any item is decoded.
            // With the header changed too, the batch would already fail at its encapsulation.
            batch.data.v[i] = static_cast<char>(batch.data.v[i] ^ 0x5A);
        }
        MIGGeneratorSample s = batch.sample(10);
        REDAInlineList list;
        REDAInlineList_init(&list);
        int32_t reason = 0, count = 0;
        ASSERT_TRUE(PRESPsReaderQueue_storeSampleToEntry(q, &reason, &count, &list, w, &s, nullptr,
                                                         reinterpret_cast<void *>(0x22), 0, 1, 1, 1,
                                                         1));
        EXPECT_EQ(count, 3);
        std::vector<std::pair<int32_t, int64_t>> got;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&list); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            const auto *e = reinterpret_cast<const PRESPsReaderQueueEntry *>(n);
            for (const REDAInlineListNode *m = REDAInlineList_getFirst(&e->samples); m != nullptr;
                 m = m->next) {
                const auto *smp = reinterpret_cast<const PRESPsReaderQueueSample *>(m);
                // Checked before the data is read, since a sample marked as discarded need not
                // have data that can be looked at.
                ASSERT_FALSE(smp->discarded);
                const auto *d = static_cast<const psrq::Data *>(smp->data);
                got.emplace_back(d->a, d->b);
            }
        }
        const std::vector<std::pair<int32_t, int64_t>> want = {{5, 50}, {6, 60}, {7, 70}};
        // Had the second sample been read from the scratch buffer, which by then holds the decoded
        // first one, the pairs would repeat or come out garbled instead of following each sample's
        // own octets.
        EXPECT_EQ(got, want);
        PRESPsReaderQueue_returnCurrentEntries(q, &list, nullptr, nullptr);
        PRESPsReaderQueue_delete(q);
        EXPECT_EQ(psrq::outstandingSamples(), base);
    }
}

/* A full keep-last queue gives up its oldest sample only for a protected
 * sample it keeps: one that does not decode (plain, or a batch's sample)
 * gives up nothing and is handled without counting. */
TEST(PsReaderQueueTest, AFullKeepLastQueueGivesUpNothingForAPayloadThatDoesNotDecode)
{
    for (bool batched : {false, true}) {
        SCOPED_TRACE(batched ? "a batch's sample" : "a plain sample");
        ProtectedQueue protectedQueue;
        PRESPsReaderQueue *q = protectedQueue.make(3);
        ASSERT_NE(q, nullptr);
        PRESPsReaderQueueRemoteWriterQueue *w = ProtectedQueue::writerA(q);
        ASSERT_NE(w, nullptr);
        int32_t lost = 0, rejected = 0;
        auto deliver = [&](const MIGGeneratorSample &s) {
            int available = 0;
            // Read afresh for each delivery, as every committed sample moves it on. The local copy
            // keeps the value passed by address the same throughout the call, even when newData
            // advances the writer's own field.
            const REDASequenceNumber lead = w->nextCommittalSn;
            return PRESPsReaderQueue_newData(q, &available, &lost, nullptr, &rejected, nullptr,
                                             nullptr, w, &lead, &lead, 1, &s, nullptr,
                                             reinterpret_cast<void *>(0x22), 0, -1, &T0, &T0,
                                             nullptr, nullptr, nullptr);
        };
        /* Decoded, a plain payload's first octet 0xEE fails (its header),
         * as does a batch sample's whose a is 0xEE. */
        auto plain = [](int64_t sn, int32_t a, bool undecodable) {
            std::vector<char> data = psrq::payload(true, a, sn);
            if (undecodable) data[0] = static_cast<char>(0xEE);
            for (char &o : data) o = static_cast<char>(o ^ 0x5A);
            return data;
        };
        // Keeps the octets of all three payloads alive until the end of the round, longer than the
        // samples made from them.
        std::vector<std::vector<char>> kept;
        for (int32_t sn = 1; sn <= 3; ++sn) {
            kept.push_back(plain(sn, sn, false));
            ASSERT_TRUE(deliver(psrq::received(true, sn, kept.back())));
        }
        // Declared outside the branch that fills it, so that the octets are still there when bad
        // is delivered.
        std::vector<char> data;
        // The batch is little-endian, so the low octet of a comes first in the item: with a at
        // 0xEE the decoded item begins with 0xEE and the decode double fails it, without any
        // change to the batch's header.
        Batch batch(true, {{0x08, 0xEE, nullptr, 0}});
        MIGGeneratorSample bad;
        if (batched) {
            for (size_t i = 4; i < batch.data.v.size(); ++i) {
                batch.data.v[i] = static_cast<char>(batch.data.v[i] ^ 0x5A);
            }
            bad = batch.sample(4);
        } else {
            data = plain(4, 4, true);
            bad = psrq::received(true, 4, data);
        }
        {
            LogCapture log;
            EXPECT_TRUE(deliver(bad)) << "refused, so asked for again: " << log.text();
            EXPECT_TRUE(log.contains("decode")) << log.text();
        }
        EXPECT_EQ(lost, 0);
        EXPECT_EQ(rejected, 0);
        std::vector<int32_t> readable;
        // Each of the three was delivered as a plain sample and has an entry to itself, so the
        // embedded first sample is all there is to read.
        for (PRESPsReaderQueueEntry *e = PRESPsReaderQueue_getFirstEntry(q); e != nullptr;
             e = PRESPsReaderQueue_getNextEntry(e)) {
            readable.push_back(static_cast<const psrq::Data *>(e->firstSample.data)->a);
        }
        // Had room been made before decoding, sample 1 would be gone and only 2 and 3 would
        // remain.
        EXPECT_EQ(readable, std::vector<int32_t>({1, 2, 3})) << "given up for nothing";
        // In use and held agree at 3: the place taken while trying to decode the fourth sample was
        // given back.
        EXPECT_EQ(PRESPsReaderQueue_getSamplesInUse(q), 3);
        EXPECT_EQ(PRESPsReaderQueue_getSamplesHeld(q), 3);
        PRESPsReaderQueue_delete(q);
    }
}

}  // namespace

namespace {

/* A peer's record without data still has its octets in the data area, of
 * the length the record gives: the next sample's data starts past them. */
TEST(PsReaderQueueTest, ARecordWithoutDataKeepsItsOctetsOutOfTheNextSample)
{
    for (bool little : {true, false}) {
        SCOPED_TRACE(little ? "LE" : "BE");
        Queue queue;
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, 0);
        Batch batch(little, {{0x08, 1, nullptr, 0}, {0x08, 2, nullptr, 0}, {0x08, 3, nullptr, 0}});
        batch.info.v[8 + 1] = 0; /* the second record: no data, its length kept */
        MIGGeneratorSample s = batch.sample(10);
        REDAInlineList list;
        REDAInlineList_init(&list);
        int32_t reason = 0, count = 0;
        ASSERT_TRUE(PRESPsReaderQueue_storeSampleToEntry(queue.q, &reason, &count, &list, w, &s,
                                                         nullptr, nullptr, 0, 1, 1, 1, 1));
        EXPECT_EQ(count, 3);
        // The sample without data stays in the run, so all three share one entry and the checks
        // below can follow its sample list.
        ASSERT_EQ(entryCount(&list), 1);
        const auto *e =
            reinterpret_cast<const PRESPsReaderQueueEntry *>(REDAInlineList_getFirst(&list));
        ASSERT_EQ(e->sampleCount, 3);
        const auto *s1 =
            reinterpret_cast<const PRESPsReaderQueueSample *>(REDAInlineList_getFirst(&e->samples));
        const auto *s2 = reinterpret_cast<const PRESPsReaderQueueSample *>(
            REDAInlineListNode_getNext(&s1->node));
        const auto *s3 =
            reinterpret_cast<const PRESPsReaderQueueSample *>(REDAInlineList_getLast(&e->samples));
        EXPECT_EQ(static_cast<const psrq::Data *>(s1->data)->b, 10);
        EXPECT_EQ(s2->data, queue.q->emptyDataSample);
        EXPECT_EQ(s2->serializedDataLength, 0);
        // With the 4-octet header and 16 octets for each sample, the third one's data starts at
        // octet 36. If the length of the second record were ignored for lack of data, reading
        // would go on at octet 20, in the second sample's octets, and b would be 20.
        EXPECT_EQ(static_cast<const psrq::Data *>(s3->data)->b, 30);
        psrq::commitAll(queue.q, w, &list, T0);
    }
}

}  // namespace
