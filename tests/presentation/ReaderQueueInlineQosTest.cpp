/* The reader queues' shared inline-QoS walk: what a peer's content-filter
 * information tells the reader of its own filter's result; and the one
 * walk over a batch's records that gives both of its counts. */
#include "CstReaderCollatorOctets.h"

#include "presentation/ReaderQueueInlineQos.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using jixtest::Octets;

// Every octet here has its top bit set, while the filler signatures in contentFilterInfo repeat
// one octet of at most 0x7F. A filler can therefore never match by accident, whatever
// signatureCount is.
const uint8_t MINE[16] = {0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8,
                          0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF, 0xD0};

/* Writes a CONTENT_FILTER_INFO of the given result words and signatureCount
 * signatures, this reader's at index mine (none when negative), the
 * parameter length cut by cut octets. */
void contentFilterInfo(Octets &o, const std::vector<uint32_t> &words, uint32_t resultCount,
                       uint32_t signatureCount, int mine, int cut)
{
    // The value is built in a buffer of its own, in the byte order of the target, because the
    // parameter header in front of it carries the length, which is known only once the value is
    // complete.
    Octets value(o.little);
    value.u32(resultCount);
    for (uint32_t w : words) value.u32(w);
    value.u32(signatureCount);
    for (uint32_t i = 0; i < signatureCount; ++i) {
        uint8_t other[16];
        std::memset(other, static_cast<int>(i & 0x7F), sizeof other);
        value.raw(static_cast<int>(i) == mine ? MINE : other, 16);
    }
    // Cutting before the header is written keeps the announced length equal to the octets present:
    // the parameter stays well framed and only its content ends early. cut must not exceed the
    // value's size, since the unsigned subtraction would wrap.
    value.v.resize(value.v.size() - static_cast<size_t>(cut));
    o.u16(MIG_RTPS_PID_CONTENT_FILTER_INFO).u16(static_cast<uint16_t>(value.v.size()));
    o.v.insert(o.v.end(), value.v.begin(), value.v.end());
}

TEST(ReaderQueueInlineQosTest, ContentFilterInfoGivesTheBitOfTheReadersSignature)
{
    struct Row {
        const char *name;
        std::vector<uint32_t> words;
        // Kept apart from words.size() so that a row can announce more result words than it
        // carries.
        uint32_t resultCount; /* as sent */
        uint32_t signatureCount;
        int mine;
        int cut;    /* octets missing from the value */
        int walked; /* the walk's result */
        int32_t verdict;
    };
    constexpr int32_t PASS = PRES_FILTER_RESULT_PASS;
    constexpr int32_t FAIL = PRES_FILTER_RESULT_FAIL;
    constexpr int32_t NONE = PRES_FILTER_RESULT_NOT_EVALUATED;
    // Signature i is judged by word i / 32, counting bits from the most significant one. Index 70
    // gives word 2 and position 6, which is the mask 0x02000000. In the row with 34 signatures and
    // one word, index 33 has no bit, so the walk succeeds without a verdict. The row cut by 8
    // keeps 12 of its 20 octets: the count and two of the three announced words.
    const Row rows[] = {
        {"one word, first signature passes", {0x80000000u}, 1, 2, 0, 0, 1, PASS},
        {"one word, fourth signature passes", {0x10000000u}, 1, 4, 3, 0, 1, PASS},
        {"one word, fourth signature fails", {0x20000000u}, 1, 4, 3, 0, 1, FAIL},
        {"one word, not listed", {0xFFFFFFFFu}, 1, 3, -1, 0, 1, NONE},
        {"two words, first signature passes", {0x80000000u, 0}, 2, 40, 0, 0, 1, PASS},
        {"two words, first signature fails", {0x7FFFFFFFu, 0xFFFFFFFFu}, 2, 40, 0, 0, 1, FAIL},
        {"two words, signature 33 passes", {0, 0x40000000u}, 2, 40, 33, 0, 1, PASS},
        {"two words, signature 33 fails", {0xFFFFFFFFu, 0xBFFFFFFFu}, 2, 40, 33, 0, 1, FAIL},
        {"three words, signature 70 passes", {0, 0, 0x02000000u}, 3, 71, 70, 0, 1, PASS},
        {"three words, signature 70 fails", {~0u, ~0u, 0xFDFFFFFFu}, 3, 71, 70, 0, 1, FAIL},
        {"signature past the words' bits is not read", {0xFFFFFFFFu}, 1, 34, 33, 0, 1, NONE},
        {"no result words", {}, 0, 1, 0, 0, 0, NONE},
        {"result words cut short", {0, 0, 0xFFFFFFFFu}, 3, 0, -1, 8, 0, NONE},
        {"result count past the value", {0xFFFFFFFFu}, 0xFFFFFFFFu, 1, 0, 0, 0, NONE},
        {"signature count missing", {0xFFFFFFFFu, 0xFFFFFFFFu}, 2, 0, -1, 4, 0, NONE},
    };
    // Each row runs in both byte orders, as the counts and result words are 32-bit values while
    // the signatures are plain octets.
    for (bool little : {false, true}) {
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(row.name) + (little ? " LE" : " BE"));
            Octets qos(little);
            contentFilterInfo(qos, row.words, row.resultCount, row.signatureCount, row.mine,
                              row.cut);
            qos.sentinel();
            const MIGRtpsGuid topicQuery = {0, 0, 0, 0};
            PRESReaderQueueInlineQosInfo info;
            std::memset(&info, 0, sizeof info);
            PRESReaderQueueInlineQosWalk walk;
            std::memset(&walk, 0, sizeof walk);
            walk.logContext = "test";
            walk.filterSignature = MINE;
            walk.topicQueryGuid = &topicQuery;
            walk.qos = &info;
            JIXCdrStream scratch;
            EXPECT_EQ(row.walked,
                      PRESReaderQueueInlineQosWalk_run(&walk, &scratch, qos.v.data(),
                                                       static_cast<int32_t>(qos.v.size()), little));
            EXPECT_EQ(row.verdict, info.contentFilterResult);
            // Expected in the rows whose walk fails as well: the flag tells that the parameter was
            // met, not that its content could be read.
            EXPECT_NE(0u, info.flags & PRES_INLINE_QOS_FLAG_CONTENT_FILTER_INFO);
        }
    }
}

/* Appends one batch sample-info record: its flags, the extras they
 * announce (timestamp, sequence-number offset, a parameter list ended by
 * the sentinel unless unterminated) and an 8-octet data length. */
void batchRecord(Octets &o, uint8_t flags, bool unterminated = false)
{
    // Counts the octets between this field and the parameter list. The 4 is the data length that
    // is always there; with a timestamp and an offset it comes to 4 + 8 + 4 = 16. It has to agree
    // with what is written below, or the list would be looked for in the wrong place.
    uint16_t toQos = 4;
    if (flags & PRES_READER_QUEUE_BATCH_FLAG_TIMESTAMP) toQos += 8;
    if (flags & PRES_READER_QUEUE_BATCH_FLAG_SN_OFFSET) toQos += 4;
    o.u8(0).u8(flags).u16(toQos).u32(8);
    if (flags & PRES_READER_QUEUE_BATCH_FLAG_TIMESTAMP) o.u32(7).u32(0);
    if (flags & PRES_READER_QUEUE_BATCH_FLAG_SN_OFFSET) o.u32(1);
    if (flags & PRES_READER_QUEUE_BATCH_FLAG_INLINE_QOS) {
        o.otherParameter();
        if (unterminated) {
            // A parameter header announcing 64 octets with none behind it. Only a batch's last
            // record may be written this way, as the octets of a following record would otherwise
            // stand where the value is expected.
            o.u16(0x0005).u16(64); /* runs past the list */
        } else {
            o.sentinel();
        }
    }
}

// The two counts differ in what bounds them. The record count stops at the announced number and
// includes discarded records; the storable count goes over all framed records and leaves the
// discarded ones out. With DATA, DISCARD, DATA, DATA and 2 announced they are 2 and 3.
TEST(ReaderQueueInlineQosTest, OneWalkCountsABatchsRecordsCappedAndItsStorableOnes)
{
    constexpr uint8_t DATA = PRES_READER_QUEUE_BATCH_FLAG_DATA;
    // Carries DATA too, so the discard bit alone sets such a record apart from a storable one.
    constexpr uint8_t DISCARD = PRES_READER_QUEUE_BATCH_FLAG_DISCARD | DATA;
    constexpr uint8_t EXTRAS = DATA | PRES_READER_QUEUE_BATCH_FLAG_TIMESTAMP |
                               PRES_READER_QUEUE_BATCH_FLAG_SN_OFFSET |
                               PRES_READER_QUEUE_BATCH_FLAG_INLINE_QOS;
    struct Case {
        const char *name;
        std::vector<uint8_t> flags; /* one record each */
        uint32_t announced;
        // A plain record takes 8 octets, so cutting 3 leaves the last one with 5: it is no longer
        // framed and drops out of both counts.
        int cut;           /* octets taken off the list's end */
        bool unterminated; /* the last record's parameter list */
        int32_t records;   /* framed, at most announced */
        int32_t storable;  /* framed, not marked for discarding */
    };
    // The last row announces a number that would be -1 as a signed 32-bit value; the cap must not
    // turn negative and hide the one record that is there.
    const Case cases[] = {
        {"plain", {DATA, DATA, DATA}, 3, 0, false, 3, 3},
        {"replaced members beside the count",
         {DISCARD, DATA, DISCARD, DATA, DATA},
         3,
         0,
         false,
         3,
         3},
        {"over-announced", {DATA, DATA, DATA, DATA}, 2, 0, false, 2, 4},
        {"over-announced, members replaced", {DATA, DISCARD, DATA, DATA}, 2, 0, false, 2, 3},
        {"under-announced", {DATA, DATA}, 5, 0, false, 2, 2},
        {"timestamp, offset and inline QoS", {EXTRAS, DATA, EXTRAS}, 3, 0, false, 3, 3},
        {"last record cut", {DATA, DATA, DATA}, 3, 3, false, 2, 2},
        {"last parameter list unterminated", {DATA, EXTRAS}, 2, 0, true, 1, 1},
        {"none", {}, 4, 0, false, 0, 0},
        {"announced beyond INT32_MAX", {DATA}, 0xFFFFFFFFu, 0, false, 1, 1},
    };
    for (const bool little : {true, false}) {
        for (const Case &c : cases) {
            Octets o(little);
            for (size_t i = 0; i < c.flags.size(); ++i) {
                batchRecord(o, c.flags[i], c.unterminated && i + 1 == c.flags.size());
            }
            o.v.resize(o.v.size() - static_cast<size_t>(c.cut));
            // Starts at a value that no case expects, so a call that leaves it unwritten shows up,
            // even where 0 is the right answer.
            int32_t storable = -1;
            // An empty list is passed as a null pointer with length 0, made explicit because
            // data() of an empty vector may or may not be null.
            const int32_t records = PRESReaderQueueBatchSampleInfo_countRecords(
                o.v.empty() ? nullptr : o.v.data(), static_cast<int32_t>(o.v.size()), little,
                c.announced, &storable);
            EXPECT_EQ(c.records, records) << c.name << (little ? " (little)" : " (big)");
            EXPECT_EQ(c.storable, storable) << c.name << (little ? " (little)" : " (big)");
        }
    }
}

}  // namespace
