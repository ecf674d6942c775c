/* The batch sample information the writer history driver writes, read back
 * by the keyless reader queue: the same samples come out (SNs from the
 * offsets, the timestamp, the original writer, the data) and an entry the
 * driver finalized is discarded. */
#include "presentation/WriterHistoryDriver.h"
#include "presentation/PsReaderQueueImpl.h"

#include "PsReaderQueueTestFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using psrq::Queue;
using psrq::T0;
using psrq::WRITER_A;
using psrq::WRITER_B;

// Writes four batch entries through the driver's functions, then gives the resulting bytes to a
// reader queue and compares the samples it stores. The entries go into one buffer and the matching
// CDR data into another, in the same byte order. The steps build on one another: the entries are
// written first, closing then fills the length word and yields the SN span, finalizing marks the
// last entry, and only then does the queue parse the list. The helper zeroes an entry, so what a
// test does not set stays null or zero.
PRESWriterHistoryDriverBatchEntry entry(uint32_t previous, uint32_t sample)
{
    PRESWriterHistoryDriverBatchEntry e;
    std::memset(&e, 0, sizeof e);
    e.groupFlags = PRES_WRITERHISTORYDRIVER_BATCH_FLAG_DATA;
    e.previousSn.low = previous;
    e.sampleSn.low = sample;
    return e;
}

TEST(WriterHistoryDriverBatchReadBack, KeylessReaderParsesTheSameSamples)
{
    for (bool little : {true, false}) {
        SCOPED_TRACE(little ? "little" : "big");
        const JIXNtpTime stamp = {200, 0};
        VEXA_WriterHistory_SampleIdentity original = {WRITER_B, {0, 77}};
        /* Virtual SNs 10, 11, 14 (12 and 13 went to other sessions), 15. */
        PRESWriterHistoryDriverBatchEntry entries[4] = {entry(10, 10), entry(10, 11), entry(11, 14),
                                                        entry(14, 15)};
        // Only the first entry carries a timestamp. The later ones are expected to come out with
        // the same 200 seconds, so the reader has to carry it forward.
        entries[0].timestamp = &stamp;
        // Entries 1 and 2 name the original writer, entry 3 does not. The inline QoS flag is set
        // along with the pointer.
        for (int i = 1; i < 3; ++i) {
            entries[i].groupFlags |= PRES_WRITERHISTORYDRIVER_BATCH_FLAG_INLINE_QOS;
            entries[i].originalWriterInfo = &original;
        }
        /* The batch's lists: the length word, then the entries. */
        std::vector<char> info(512, 0);
        JIXCdrStream s;
        JIXCdrStream_init(&s);
        // The stream starts 4 octets in, which leaves the length word free for closing to fill
        // once the list's size is known.
        JIXCdrStream_attachBuffer(&s, info.data() + 4, static_cast<int32_t>(info.size()) - 4);
        s.endian = little ? JIX_CDR_LITTLE_ENDIAN : JIX_CDR_BIG_ENDIAN;
        // The byte order is changed by hand after the init, so the swap flag has to be brought in
        // line with it. The data streams below copy both values.
        s.swapBytes = s.endian != s.hostEndian;
        /* The data: the encapsulation header, then per sample a (32 bits,
         * padded) and b (64 bits) in the batch's byte order. */
        std::vector<char> data = {0, static_cast<char>(little ? 1 : 0), 0, 0};
        for (int i = 0; i < 4; ++i) {
            const psrq::Data value = {i + 1, (i + 1) * 10};
            char item[16] = {};
            JIXCdrStream d;
            JIXCdrStream_init(&d);
            JIXCdrStream_attachBuffer(&d, item, sizeof item);
            d.endian = s.endian;
            d.swapBytes = s.swapBytes;
            // With the padding word, b starts at octet 8 of its 16-octet item, and the item size
            // is the data length given to the entry.
            const uint32_t a = static_cast<uint32_t>(value.a), pad = 0;
            const uint64_t b = static_cast<uint64_t>(value.b);
            ASSERT_TRUE(JIXCdrStream_serializeUnsignedLong(&d, &a) &&
                        JIXCdrStream_serializeUnsignedLong(&d, &pad) &&
                        JIXCdrStream_serializeUnsignedLongLong(&d, &b));
            data.insert(data.end(), item, item + sizeof item);
            int32_t length = 0;
            ASSERT_EQ(
                PRESWriterHistoryDriver_writeBatchSampleInfo(&s, &entries[i], sizeof item, &length),
                0);
        }
        // Stream positions count from after the length word, so its 4 octets are added back here
        // and taken off again wherever only the entries are meant.
        const int32_t listLength = 4 + JIXCdrStream_getCurrentPositionOffset(&s);
        char *lists[1] = {info.data()};
        const REDASequenceNumber first = {0, 10}, last = {0, 15};
        uint32_t span = 0;
        ASSERT_EQ(PRESWriterHistoryDriver_closeBatchSampleInfo(lists, 1, listLength, little, &first,
                                                               &last, &span),
                  0);
        // The span is 15 - 10 = 5 although the batch has four samples, because SNs 12 and 13 lie
        // inside it.
        EXPECT_EQ(span, 5u);
        /* The last sample leaves the stored batch. */
        char *entriesStart[1] = {info.data() + 4};
        const int32_t entriesLength[1] = {listLength - 4};
        REDABuffer cursor = {listLength - 4, info.data() + 4};
        int32_t valid = 4;
        ASSERT_EQ(PRESWriterHistoryDriver_finalizeBatchSampleInfo(
                      &cursor, entriesStart, entriesLength, 1, little, 3, 1, &valid),
                  0);
        EXPECT_EQ(valid, 3);

        Queue queue;
        PRESPsReaderQueueRemoteWriterQueue *w = queue.writer(WRITER_A, 0);
        MIGGeneratorSample received = psrq::received(little, 10, data);
        // The reader gets the whole list, including the finalized entry, so it has to recognize
        // the mark itself.
        received.sampleInfo = {listLength - 4, info.data() + 4};
        received.sampleInfos = &received.sampleInfo;
        // The count still includes the finalized sample: four are announced and three are stored.
        received.batchSampleCount = 4;
        received.batchSnOffset = span;
        REDAInlineList list;
        REDAInlineList_init(&list);
        int32_t reason = 0, count = 0;
        ASSERT_TRUE(PRESPsReaderQueue_storeSampleToEntry(
            queue.q, &reason, &count, &list, w, &received, nullptr, nullptr, 0, 1, 1, 1, 1));
        EXPECT_EQ(count, 3);
        std::vector<int64_t> sns, virtualSns, bs;
        std::vector<int32_t> secs;
        // Samples hang below queue entries, hence the two loops. The casts from a list node hold
        // only while the node is the first member of its structure.
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&list); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            const auto *e = reinterpret_cast<const PRESPsReaderQueueEntry *>(n);
            for (REDAInlineListNode *m = REDAInlineList_getFirst(&e->samples); m != nullptr;
                 m = REDAInlineListNode_getNext(m)) {
                const auto *sample = reinterpret_cast<const PRESPsReaderQueueSample *>(m);
                sns.push_back(REDASequenceNumber_toInt64(&sample->sn));
                virtualSns.push_back(REDASequenceNumber_toInt64(&sample->virtualSn));
                secs.push_back(sample->sourceTimestamp.sec);
                bs.push_back(static_cast<const psrq::Data *>(sample->data)->b);
            }
        }
        // SN 15 is missing since its entry was finalized, and SN 14 comes from adding the offset 3
        // to 11.
        EXPECT_EQ(sns, (std::vector<int64_t>{10, 11, 14}));
        // The first sample has no original writer and keeps 10 as its virtual SN. The other two
        // report 77 from the original identity.
        EXPECT_EQ(virtualSns, (std::vector<int64_t>{10, 77, 77}));
        EXPECT_EQ(secs, (std::vector<int32_t>{200, 200, 200}));
        EXPECT_EQ(bs, (std::vector<int64_t>{10, 20, 30}));
        psrq::commitAll(queue.q, w, &list, T0);
    }
}

}  // namespace
