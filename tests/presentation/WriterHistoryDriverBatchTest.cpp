/* The sample-information bytes of a batch: entries in both byte orders
 * against golden bytes, the room checks, the copy into a second
 * encapsulation's list, closing (length word, SN span) and finalizing
 * (the invalidated flag over every list, the valid count, bounded walks). */
#include "presentation/WriterHistoryDriver.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Calls the driver's batch functions directly on buffers and structures the tests own, without
// creating a writer. A List joins a buffer to a CDR stream and remembers the size of the entries
// it wrote; StoredBatch builds on it and uses those sizes to find an entry again once finalizing
// has changed it. The tests at the end need no stream: they fill in limits or group keys and check
// the decision that comes back. Cases build their own lists, so they do not depend on one another,
// whereas the steps within the marking test do.
REDASequenceNumber sn(int32_t high, uint32_t low)
{
    REDASequenceNumber s;
    s.high = high;
    s.low = low;
    return s;
}

// The zeroed entry has no timestamp, key hash, source GUID or status info, so it encodes to the
// bare 8 octets unless the two SNs lie more than one apart. Tests set the optional parts on top of
// it.
PRESWriterHistoryDriverBatchEntry entry(uint32_t previous, uint32_t sample)
{
    PRESWriterHistoryDriverBatchEntry e;
    std::memset(&e, 0, sizeof e);
    e.groupFlags = PRES_WRITERHISTORYDRIVER_BATCH_FLAG_DATA;
    e.previousSn = sn(0, previous);
    e.sampleSn = sn(0, sample);
    return e;
}

/* A list of capacity octets written entry after entry. */
struct List {
    // The 0xEE filling makes octets that were never written differ from zeros the driver wrote.
    // The stream points into the buffer, so a copied List would still write to the buffer of the
    // one it was copied from.
    explicit List(int32_t capacity, bool little) : buffer(static_cast<size_t>(capacity), 0xEE)
    {
        JIXCdrStream_init(&stream);
        JIXCdrStream_attachBuffer(&stream, reinterpret_cast<char *>(buffer.data()), capacity);
        stream.endian = little ? JIX_CDR_LITTLE_ENDIAN : JIX_CDR_BIG_ENDIAN;
        stream.swapBytes = stream.endian != stream.hostEndian;
    }
    // A length is recorded only on success, which keeps one element of lengths for one entry in
    // the list. StoredBatch relies on this to compute offsets.
    int write(const PRESWriterHistoryDriverBatchEntry &e, uint32_t dataLength)
    {
        int32_t length = -1;
        const int rc =
            PRESWriterHistoryDriver_writeBatchSampleInfo(&stream, &e, dataLength, &length);
        if (rc == 0) lengths.push_back(length);
        return rc;
    }
    // Cuts at the stream's position, so a failed write that had moved the position would show up
    // as a longer result.
    Bytes written() const
    {
        return Bytes(buffer.begin(),
                     buffer.begin() + JIXCdrStream_getCurrentPositionOffset(&stream));
    }
    std::vector<uint8_t> buffer;
    JIXCdrStream stream;
    std::vector<int32_t> lengths;
};

TEST(WriterHistoryDriverBatchInfo, EntriesMatchGoldenBytesInBothOrders)
{
    MIGRtpsKeyHash key;
    for (int i = 0; i < 16; ++i) key.value[i] = static_cast<uint8_t>(0xA0 + i);
    key.length = 16;
    const JIXNtpTime stamp = {0x11, 0x80000000u};
    // The GUID's octets run from 1 to 16, so a swapped word would be visible. The golden bytes
    // have them in the same sequence in both byte orders.
    const MIGRtpsGuid source = {0x01020304u, 0x05060708u, 0x090A0B0Cu, 0x0D0E0F10u};
    struct Write {
        PRESWriterHistoryDriverBatchEntry e;
        uint32_t dataLength;
    };
    struct Case {
        const char *name;
        std::vector<Write> writes;
        Bytes little, big;
    };
    /* Consecutive writes: the first sample's previous SN is its own, so
     * neither carries an offset. */
    const Write first = {entry(1, 1), 8}, second = {entry(1, 2), 12};
    /* SNs 3 to 6 went to other sessions: the gap is the offset. */
    const Write gap = {entry(2, 7), 4};
    // No flag is set for the timestamp here. The pointer alone makes the driver add 0x01 to the
    // flags, and the golden octet becomes 0x09.
    Write stamped = {entry(1, 1), 8};
    stamped.e.timestamp = &stamp;
    Write keyed = {entry(4, 9), 16};
    keyed.e.groupFlags |= PRES_WRITERHISTORYDRIVER_BATCH_FLAG_INLINE_QOS;
    keyed.e.keyHash = &key;
    keyed.e.timestamp = &stamp;
    Write disposed = {entry(1, 2), 20};
    // The flags are assigned rather than added, which drops the data flag: a disposal carries a
    // key payload, giving 0x22 in place of a value with 0x08.
    disposed.e.groupFlags = PRES_WRITERHISTORYDRIVER_BATCH_FLAG_INLINE_QOS |
                            PRES_WRITERHISTORYDRIVER_BATCH_FLAG_KEY_PAYLOAD;
    disposed.e.statusInfo = 1;
    disposed.e.sourceGuid = &source;
    const Bytes keyBytes(key.value, key.value + 16);
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes &p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    // An entry starts with a zero octet, the flags octet, a 16-bit distance and the 32-bit data
    // length. The distance counts from octet 4 to the end of the timestamp and offset: 4 for a
    // plain entry, 8 with an offset, 12 with a timestamp, 16 with both. The offset is the sample's
    // SN minus the previous one, so 7 - 2 = 5 in the gap case. Inline QoS follows as parameters
    // closed by a sentinel; the status info value and the GUID are octet strings and stay
    // unswapped.
    const Case cases[] = {
        {"consecutive",
         {first, second},
         {0, 0x08, 4, 0, 8, 0, 0, 0, 0, 0x08, 4, 0, 12, 0, 0, 0},
         {0, 0x08, 0, 4, 0, 0, 0, 8, 0, 0x08, 0, 4, 0, 0, 0, 12}},
        {"gap",
         {gap},
         {0, 0x0C, 8, 0, 4, 0, 0, 0, 5, 0, 0, 0},
         {0, 0x0C, 0, 8, 0, 0, 0, 4, 0, 0, 0, 5}},
        {"lifespan timestamp",
         {stamped},
         {0, 0x09, 12, 0, 8, 0, 0, 0, 0x11, 0, 0, 0, 0, 0, 0, 0x80},
         {0, 0x09, 0, 12, 0, 0, 0, 8, 0, 0, 0, 0x11, 0x80, 0, 0, 0}},
        {"keyed: timestamp, offset, key hash",
         {keyed},
         join({{0, 0x0F, 16, 0, 16, 0, 0, 0, 0x11, 0, 0, 0, 0, 0, 0, 0x80, 5, 0, 0, 0},
               {0x70, 0, 16, 0},
               keyBytes,
               {1, 0, 0, 0}}),
         join({{0, 0x0F, 0, 16, 0, 0, 0, 16, 0, 0, 0, 0x11, 0x80, 0, 0, 0, 0, 0, 0, 5},
               {0, 0x70, 0, 16},
               keyBytes,
               {0, 1, 0, 0}})},
        {"dispose: status info and source GUID",
         {disposed},
         {0, 0x22, 4, 0, 20, 0, 0, 0, 0x71, 0,  4,  0,  0,  0,  0,  1,  0x11, 0x80, 16, 0,
          1, 2,    3, 4, 5,  6, 7, 8, 9,    10, 11, 12, 13, 14, 15, 16, 1,    0,    0,  0},
         {0, 0x22, 0, 4, 0, 0, 0, 20, 0, 0x71, 0,  4,  0,  0,  0,  1,  0x80, 0x11, 0, 16,
          1, 2,    3, 4, 5, 6, 7, 8,  9, 10,   11, 12, 13, 14, 15, 16, 0,    1,    0, 0}},
    };
    for (const Case &c : cases) {
        for (bool little : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (little ? " little" : " big"));
            List list(256, little);
            int32_t total = 0;
            for (const Write &w : c.writes) {
                ASSERT_EQ(list.write(w.e, w.dataLength), 0);
                total += list.lengths.back();
            }
            EXPECT_EQ(list.written(), little ? c.little : c.big);
            // The reported lengths have to add up to the stream's position, since callers use them
            // to step from one entry to the next.
            EXPECT_EQ(total, static_cast<int32_t>(list.written().size()));
        }
    }
}

TEST(WriterHistoryDriverBatchInfo, ListWithoutRoomGivesBatchFullAndKeepsPosition)
{
    MIGRtpsKeyHash key{};
    key.length = 16;
    const JIXNtpTime stamp = {1, 2};
    PRESWriterHistoryDriverBatchEntry plain = entry(1, 2);
    PRESWriterHistoryDriverBatchEntry stamped = plain;
    stamped.timestamp = &stamp;
    PRESWriterHistoryDriverBatchEntry offset = entry(1, 5);
    PRESWriterHistoryDriverBatchEntry keyed = plain;
    keyed.groupFlags |= PRES_WRITERHISTORYDRIVER_BATCH_FLAG_INLINE_QOS;
    keyed.keyHash = &key;
    struct Case {
        const char *name;
        const PRESWriterHistoryDriverBatchEntry *e;
        int32_t room; /* octets left after an 8-octet entry already there */
        int expected;
    };
    // The sizes are 8 for a plain entry, 16 with a timestamp, 12 with an offset, and 8 + 20 + 4 =
    // 32 with a key hash and its sentinel. The failing rows are one octet short of a part's end,
    // and 12 is the result for a full batch. With 31 octets of room the key hash still fits and
    // only the sentinel does not.
    const Case cases[] = {
        {"fixed part needs 8", &plain, 7, 12},
        {"fixed part fits exactly", &plain, 8, 0},
        {"timestamp needs 8 more", &stamped, 15, 12},
        {"timestamp fits exactly", &stamped, 16, 0},
        {"offset needs 4 more", &offset, 11, 12},
        {"offset fits exactly", &offset, 12, 0},
        {"sentinel needs 4 more", &keyed, 8 + 20 + 3, 12},
        {"key hash does not fit", &keyed, 8 + 19, 12},
        {"key hash and sentinel fit exactly", &keyed, 8 + 24, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        List list(8 + c.room, true);
        // This plain entry takes exactly 8 octets, so c.room is what remains for the entry under
        // test.
        ASSERT_EQ(list.write(entry(1, 1), 1), 0);
        const Bytes before = list.written();
        EXPECT_EQ(list.write(*c.e, 4), c.expected);
        // A refused entry must leave neither octets nor a moved position behind, otherwise the
        // list would end in a partial entry when the batch is closed.
        if (c.expected != 0) {
            EXPECT_EQ(list.written(), before);
        } else {
            EXPECT_EQ(JIXCdrStream_getRemainder(&list.stream), 0);
        }
    }
}

TEST(WriterHistoryDriverBatchInfo, SecondEncapsulationDiffersOnlyInDataLength)
{
    MIGRtpsKeyHash key{};
    key.length = 16;
    key.value[3] = 7;
    for (bool little : {true, false}) {
        SCOPED_TRACE(little);
        List first(128, little);
        std::vector<uint8_t> second(128, 0);
        PRESWriterHistoryDriverBatchEntry e = entry(1, 3);
        e.groupFlags |= PRES_WRITERHISTORYDRIVER_BATCH_FLAG_INLINE_QOS;
        e.keyHash = &key;
        ASSERT_EQ(first.write(e, 24), 0);
        const int32_t length = first.lengths.back();
        // The destination comes before the source. The new data length has four different octets,
        // so a wrong byte order cannot pass unnoticed.
        PRESWriterHistoryDriver_copyBatchSampleInfo(reinterpret_cast<char *>(second.data()),
                                                    reinterpret_cast<char *>(first.buffer.data()),
                                                    length, 0x01020304u, little);
        const Bytes a = first.written();
        const Bytes b(second.begin(), second.begin() + length);
        for (int32_t i = 0; i < length; ++i) {
            // Octets 4 to 7 hold the data length, the one field that may differ between two
            // encapsulations of the same sample. It is checked separately below.
            if (i >= 4 && i < 8) continue;
            EXPECT_EQ(a[i], b[i]) << "octet " << i;
        }
        const Bytes lengthField(b.begin() + 4, b.begin() + 8);
        EXPECT_EQ(lengthField, little ? Bytes({4, 3, 2, 1}) : Bytes({1, 2, 3, 4}));
        // The source list must keep its own length of 24.
        EXPECT_EQ(Bytes(a.begin() + 4, a.begin() + 8),
                  little ? Bytes({24, 0, 0, 0}) : Bytes({0, 0, 0, 24}));
    }
}

TEST(WriterHistoryDriverBatchInfo, CloseWritesTheLengthWordAndBoundsTheSpan)
{
    struct Case {
        const char *name;
        REDASequenceNumber first, last;
        int expected;
        uint32_t span;
    };
    // The span is last minus first over the full 64 bits and has to fit in 32. From 0xFFFFFFFE to
    // the SN with high word 1 and low word 3 it is 5, although the high words differ. A difference
    // of exactly 2^32 is refused, and so is a last SN before the first, which would otherwise wrap
    // to a large positive span. The span column is not read for refused cases.
    const Case cases[] = {
        {"one sample", sn(0, 5), sn(0, 5), 0, 0},
        {"within a low word", sn(0, 1), sn(0, 100), 0, 99},
        {"across the low word", sn(0, 0xFFFFFFFEu), sn(1, 3), 0, 5},
        {"largest span", sn(2, 0), sn(2, 0xFFFFFFFFu), 0, 0xFFFFFFFFu},
        {"span of 2^32", sn(0, 1), sn(1, 1), 2, 0},
        {"high words apart", sn(0, 0xFFFFFFFFu), sn(2, 0), 2, 0},
        {"last before first", sn(1, 5), sn(1, 4), 2, 0},
        {"last before first across words", sn(1, 0), sn(0, 0xFFFFFFFFu), 2, 0},
    };
    for (const Case &c : cases) {
        for (bool little : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (little ? " little" : " big"));
            std::vector<char> a(32, 0x55), b(32, 0x55);
            char *lists[2] = {a.data(), b.data()};
            // A recognizable start value shows that a refused close leaves the caller's span
            // alone.
            uint32_t span = 0xDEADu;
            LogCapture log;
            // The length passed is larger than the 32-octet buffers, which works because closing
            // touches only the length word. That word leaves out its own 4 octets, so 0x0120 is
            // stored.
            EXPECT_EQ(PRESWriterHistoryDriver_closeBatchSampleInfo(lists, 2, 4 + 0x0120, little,
                                                                   &c.first, &c.last, &span),
                      c.expected);
            if (c.expected == 0) {
                EXPECT_EQ(span, c.span);
                const Bytes word(a.begin(), a.begin() + 4);
                EXPECT_EQ(word, little ? Bytes({0x20, 0x01, 0, 0}) : Bytes({0, 0, 0x01, 0x20}));
                EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), word);
            } else {
                EXPECT_TRUE(log.contains("batch sn offset too big")) << log.text();
                EXPECT_EQ(span, 0xDEADu);
                // The range is checked before anything is written, so the first list still has its
                // filling.
                EXPECT_EQ(a, std::vector<char>(32, 0x55));
            }
        }
    }
}

/* Two encapsulations' lists of three entries: a keyed one with inline QoS,
 * one with a timestamp and an offset, a plain one. */
struct StoredBatch {
    // The entries take 32, 20 and 8 octets and so start at 0, 32 and 52 in a list of 60. The two
    // lists begin identical, as finalizing expects an entry at the same offset in both. The
    // pointers refer to this object's own buffers, so it must not be copied.
    explicit StoredBatch(bool little) : first(128, little), little(little)
    {
        key.length = 16;
        std::memset(key.value, 0x01, 16);
        PRESWriterHistoryDriverBatchEntry e0 = entry(1, 1);
        e0.groupFlags |= PRES_WRITERHISTORYDRIVER_BATCH_FLAG_INLINE_QOS;
        e0.keyHash = &key;
        PRESWriterHistoryDriverBatchEntry e1 = entry(1, 4);
        e1.timestamp = &stamp;
        const PRESWriterHistoryDriverBatchEntry e2 = entry(4, 5);
        EXPECT_EQ(first.write(e0, 8), 0);
        EXPECT_EQ(first.write(e1, 8), 0);
        EXPECT_EQ(first.write(e2, 8), 0);
        second = first.written();
        // The resize may move the vector's storage, so the pointer to it is taken only afterwards.
        second.resize(first.buffer.size(), 0);
        length = static_cast<int32_t>(first.written().size());
        lists[0] = reinterpret_cast<char *>(first.buffer.data());
        lists[1] = reinterpret_cast<char *>(second.data());
        lengths[0] = lengths[1] = length;
        info.pointer = lists[0];
        info.length = length;
    }
    int32_t offsetOf(int index) const
    {
        int32_t at = 0;
        for (int i = 0; i < index; ++i) at += first.lengths[static_cast<size_t>(i)];
        return at;
    }
    // The flags are the second octet of an entry. Finalizing adds 0x10 to them and keeps the other
    // bits.
    uint8_t flags(int list, int index) const
    {
        return static_cast<uint8_t>(lists[list][offsetOf(index) + 1]);
    }
    // Both info and valid are read and updated by the driver, so successive calls on one object
    // build on each other.
    int finalize(int32_t firstIndex, int32_t count)
    {
        return PRESWriterHistoryDriver_finalizeBatchSampleInfo(&info, lists, lengths, 2, little,
                                                               firstIndex, count, &valid);
    }
    MIGRtpsKeyHash key{};
    JIXNtpTime stamp = {3, 4};
    List first;
    std::vector<uint8_t> second;
    bool little;
    int32_t length = 0;
    char *lists[2] = {};
    int32_t lengths[2] = {};
    REDABuffer info{};
    int32_t valid = 3;
};

TEST(WriterHistoryDriverBatchInfo, FinalizeMarksEveryCopyAndCountsOnce)
{
    for (bool little : {true, false}) {
        SCOPED_TRACE(little);
        StoredBatch b(little);
        /* A middle sample: the cursor stays. */
        ASSERT_EQ(b.finalize(1, 1), 0);
        EXPECT_EQ(b.valid, 2);
        // The cursor can move only over entries finalized from the front. Moving it here would
        // skip sample 0, which is still valid.
        EXPECT_EQ(b.info.pointer, b.lists[0]);
        for (int l = 0; l < 2; ++l) {
            // Entry 1 had the data, timestamp and offset flags and gains only 0x10, which turns
            // 0x0D into 0x1D.
            EXPECT_EQ(b.flags(l, 1), 0x08 | 0x01 | 0x04 | 0x10) << "list " << l;
            EXPECT_EQ(b.flags(l, 0), 0x08 | 0x02) << "list " << l;
            EXPECT_EQ(b.flags(l, 2), 0x08) << "list " << l;
        }
        /* Twice: nothing newly invalidated. */
        ASSERT_EQ(b.finalize(1, 1), 0);
        EXPECT_EQ(b.valid, 2);
        /* Marked in one copy only still counts as newly invalidated. */
        b.lists[1][b.offsetOf(2) + 1] |= 0x10;
        /* From the start: the cursor moves past the walked entries. */
        ASSERT_EQ(b.finalize(0, 3), 0);
        // Entries 0 and 2 bring the count from 2 to 0. Entry 1 was already marked in both lists
        // and is not counted again.
        EXPECT_EQ(b.valid, 0);
        // All 60 octets have been walked, so the cursor stands at the end with nothing left.
        EXPECT_EQ(b.info.pointer, b.lists[0] + b.length);
        EXPECT_EQ(b.info.length, 0);
        for (int l = 0; l < 2; ++l) {
            for (int i = 0; i < 3; ++i) EXPECT_NE(b.flags(l, i) & 0x10, 0) << l << "," << i;
        }
    }
}

TEST(WriterHistoryDriverBatchInfo, FinalizeStaysWithinTheLists)
{
    struct Case {
        const char *name;
        int32_t infoLength;   /* of the walked list */
        int32_t secondLength; /* of the other copy */
        int32_t first, count;
        int expected;
        int32_t valid;
    };
    StoredBatch probe(true);
    const int32_t full = probe.length;
    const int32_t third = probe.offsetOf(2);
    // The last entry occupies octets 52 to 59 and its flags are octet 53. A walked list of 59
    // octets cuts it and fails, while another copy of 53 octets merely ends before the flags, so
    // the call succeeds and the count stays 3. With 54 octets the flags are within reach. Asking
    // for four samples fails only after three were finalized, so the count is already 0 when the
    // error is returned.
    const Case cases[] = {
        {"list cut inside the last entry", full - 1, full, 2, 1, 1, 3},
        {"list cut inside the key hash", 10, full, 0, 1, 1, 3},
        {"more samples than entries", full, full, 0, 4, 1, 0},
        {"other copy too short: no mark there or here", full, third + 1, 2, 1, 0, 3},
        {"other copy reaches the flags octet", full, third + 2, 2, 1, 0, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StoredBatch b(true);
        // The cursor and lengths[0] describe the same list and are shortened together.
        b.info.length = c.infoLength;
        b.lengths[0] = c.infoLength;
        b.lengths[1] = c.secondLength;
        LogCapture log;
        EXPECT_EQ(b.finalize(c.first, c.count), c.expected);
        EXPECT_EQ(b.valid, c.valid);
        if (c.expected != 0) {
            EXPECT_TRUE(log.contains("error deserializing batch sample info")) << log.text();
            // After an error the cursor has not moved, even where some entries were finalized
            // before it.
            EXPECT_EQ(b.info.pointer, b.lists[0]);
        }
    }
    /* A parameter whose length runs past the list. */
    StoredBatch b(false);
    // Entry 0's key hash parameter starts at octet 8, and octet 11 is the low half of its
    // big-endian length. The length becomes 127 where only 48 octets remain after the parameter's
    // header.
    b.lists[0][8 + 3] = 0x7F;
    LogCapture log;
    EXPECT_EQ(b.finalize(0, 1), 1);
    EXPECT_EQ(b.valid, 3);
}

TEST(WriterHistoryDriverBatchLimits, EachLimitRequestsAFlush)
{
    struct Case {
        const char *name;
        PRESWriterHistoryDriverBatchLimits limits;
        int32_t count;
        int32_t data[2]; /* with the 4-octet header */
        int32_t info[2];
        int expected;
    };
    // The limits are samples, data octets, meta data octets and history samples, with -1 for no
    // limit. Reaching a limit is enough, and one encapsulation reaching it is enough. Data is
    // compared without its 4-octet header: 104 - 4 = 100 reaches 100, while 103 gives 99 and does
    // not. Meta data is compared as it stands, so 200 reaches 200.
    const Case cases[] = {
        {"below every limit", {3, 100, 200, 10}, 2, {103, 50}, {10, 199}, 0},
        {"third sample of max samples 3", {3, -1, -1, -1}, 3, {8, 8}, {8, 8}, 1},
        {"data of the second encapsulation reaches", {9, 100, -1, -1}, 1, {20, 104}, {8, 8}, 1},
        {"header not counted", {9, 100, -1, -1}, 1, {103, 103}, {8, 8}, 0},
        {"meta data reaches", {9, -1, 200, -1}, 1, {8, 8}, {10, 200}, 1},
        {"history sample limit", {9, -1, -1, 2}, 2, {8, 8}, {8, 8}, 1},
        {"no limits", {-1, -1, -1, -1}, 1000, {1 << 30, 8}, {1 << 30, 8}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            PRESWriterHistoryDriver_isBatchLimitReached(&c.limits, c.count, c.data, c.info, 2),
            c.expected);
    }
}

TEST(WriterHistoryDriverBatchLimits, LimitsComeFromSettingsTurboModeAndTheKeyKind)
{
    PRESWriterHistoryDriver d{};
    d.property.batch.maxDataBytes = 1000;
    d.property.batch.maxMetaDataBytes = 300;
    VEXA_WriterHistory_Property history{};
    history.maxSamples = 50;
    history.maxSamplesPerInstance = 5;
    PRESWriterHistoryDriverBatchLimits limits{};
    history.isKeyless = 1;
    // The third argument becomes the sample limit unchanged. For a keyless history the history
    // limit is maxSamples.
    PRESWriterHistoryDriver_getBatchLimits(&d, &history, 7, &limits);
    EXPECT_EQ(limits.maxSamples, 7);
    EXPECT_EQ(limits.maxDataBytes, 1000);
    EXPECT_EQ(limits.maxMetaDataBytes, 300);
    EXPECT_EQ(limits.historySamples, 50);
    history.isKeyless = 0;
    d.turboEnabled = 1;
    d.turboBatchSizeLimit = 64;
    // Two inputs changed since the first call, and they affect different limits: turbo mode
    // replaces the configured 1000 octets by its own 64, and the keyed history switches from
    // maxSamples to maxSamplesPerInstance.
    PRESWriterHistoryDriver_getBatchLimits(&d, &history, 7, &limits);
    EXPECT_EQ(limits.maxDataBytes, 64);
    EXPECT_EQ(limits.historySamples, 5);
}

TEST(WriterHistoryDriverBatchGroup, WritesShareAGroupOnlyWhenEverythingMatches)
{
    const int32_t sessions[2] = {0, 1}, reversed[2] = {1, 0};
    PRESWriterHistoryDriverBatchGroupKey base{};
    base.instance.length = 16;
    base.instance.value[0] = 9;
    base.sessionCount = 2;
    base.sessionIds = sessions;
    struct Case {
        const char *name;
        // The reversed session list is passed in because a lambda that captures variables would
        // not convert to this plain function pointer.
        void (*change)(PRESWriterHistoryDriverBatchGroupKey &, const int32_t *);
        int expected;
    };
    // Each row after the first changes one field of an equal key. The changed octet of the
    // instance is its last, so a comparison that stops early would miss it.
    const Case cases[] = {
        {"same", [](PRESWriterHistoryDriverBatchGroupKey &, const int32_t *) {}, 1},
        {"other instance",
         [](PRESWriterHistoryDriverBatchGroupKey &k, const int32_t *) { k.instance.value[15] = 1; },
         0},
        {"other key length",
         [](PRESWriterHistoryDriverBatchGroupKey &k, const int32_t *) { k.instance.length = 4; },
         0},
        {"other kind", [](PRESWriterHistoryDriverBatchGroupKey &k, const int32_t *) { k.kind = 2; },
         0},
        {"fewer sessions",
         [](PRESWriterHistoryDriverBatchGroupKey &k, const int32_t *) { k.sessionCount = 1; }, 0},
        {"sessions in another order",
         [](PRESWriterHistoryDriverBatchGroupKey &k, const int32_t *r) { k.sessionIds = r; }, 0},
        {"other presence",
         [](PRESWriterHistoryDriverBatchGroupKey &k, const int32_t *) { k.presence = 4; }, 0},
        {"other extra status bits",
         [](PRESWriterHistoryDriverBatchGroupKey &k, const int32_t *) { k.extraStatusBits = 1; },
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESWriterHistoryDriverBatchGroupKey key = base;
        // The session ids are equal but stored in another array, so the first case passes only if
        // they are compared by value and not by pointer.
        const int32_t copy[2] = {0, 1};
        key.sessionIds = copy;
        c.change(key, reversed);
        EXPECT_EQ(PRESWriterHistoryDriver_isSameBatchGroup(&base, &key), c.expected);
    }
}

}  // namespace
