/*
 * Exercises a queue kept in one block of caller-supplied memory, where a writer reserves a slot
 * and commits it, and a reader takes a message and releases its slot. The tests drive these steps
 * through two small helpers, one to write and one to read, or by direct calls where a step must
 * stay half done, and then compare the raw header, state, journal and slot words with expected
 * numbers. One group of tests runs for both layout versions, which are chosen by the sign of the
 * message count. The last group puts the queue in a shared mapping, kills a forked child at a
 * numbered step of an operation, and lets the parent go on from whatever state the child left
 * behind.
 */
#include "datastruct/ConcurrentQueue.h"
#include "datastruct/ConcurrentQueueTestSupport.h"

#include "support/LogCapture.h"
#include "support/TestTiming.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

/* A queue in ordinary memory, 8-byte aligned, pre-filled with 0xAB so a test
 * can see which bytes create touched. */
struct Area {
    // The byte count is rounded up to whole 8-byte words, so the block can be slightly longer than
    // asked: 412 bytes take 52 words, which is 416 bytes. Code that needs the requested length has
    // to use size, not the length of the vector.
    explicit Area(int bytes) : words((bytes + 7) / 8, 0xABABABABABABABABull),
                               size(bytes) {}
    // The pointer stays good only while words is neither resized nor destroyed. Handles created on
    // this memory point into it, so the Area has to outlive them.
    unsigned char *bytes() { return reinterpret_cast<unsigned char *>(words.data()); }
    std::vector<uint64_t> words;
    int size;
};

// Copies the four bytes out instead of casting the pointer, so the read breaks no alignment or
// aliasing rule. The result is in the byte order of this machine and is not swapped, which is why
// the foreign byte order test compares against swapped constants.
int32_t word(const unsigned char *area, int offset)
{
    int32_t v;
    std::memcpy(&v, area + offset, 4);
    return v;
}

// The field is an index in 32-bit words, not a byte offset. With the state at byte 56, field 3
// would be read from byte 68.
int32_t stateWord(const unsigned char *area, int field)
{
    return word(area, REDA_CONCURRENT_QUEUE_STATE_OFFSET + 4 * field);
}

// The journal is indexed with the same field constants as the state, so the saved copy of a field
// can be compared directly with its current value. It also holds the saved slot's index, size and
// user.
int32_t journalWord(const unsigned char *area, int field)
{
    return word(area, REDA_CONCURRENT_QUEUE_JOURNAL_OFFSET + 4 * field);
}

// A slot is two words: which 0 is the size and which 1 is the user. The size is positive once
// committed and negative while the slot is reserved or after its read is finished, so the sign has
// to be read together with the slot's place in the ring.
int32_t slotWord(const unsigned char *area, int slot, int which)
{
    return word(area, REDA_CONCURRENT_QUEUE_SLOTS_OFFSET + 8 * slot + 4 * which);
}

/* Writes and commits one message whose bytes are all fill. */
int put(REDAConcurrentQueue *q, int size, unsigned char fill, int writer = 7,
        int *slotOut = nullptr, int *offsetOut = nullptr)
{
    // A return of 0 from the reservation means no slot was taken, so the helper leaves at once
    // without touching data or committing. The output arguments then keep the values the caller
    // gave them.
    int slot = -1;
    void *data = nullptr;
    if (!REDAConcurrentQueue_startWriteEA(q, &slot, &data, size, writer)) return 0;
    std::memset(data, fill, static_cast<size_t>(size));
    // The offset is measured from the start of the data area, not from the start of the queue
    // memory, so the first message of a new queue is at 0 although it lies at byte 208 of the
    // block.
    if (offsetOut != nullptr) {
        *offsetOut = int(static_cast<unsigned char *>(data) - q->_data);
    }
    // The slot is passed out before the commit, so a caller gets its number even if the commit
    // then returns 0.
    if (slotOut != nullptr) *slotOut = slot;
    return REDAConcurrentQueue_commitWriteEA(q, slot);
}

/* Reads and releases one message; returns its size, 0 when none. */
int take(REDAConcurrentQueue *q, std::vector<unsigned char> *bytes = nullptr)
{
    // Both outputs are left uninitialized on purpose of use: they are read only after startRead
    // has returned a non-zero size. A size of 0 also covers a ring whose next slot is reserved but
    // not yet committed.
    int slot;
    void *data;
    int size = REDAConcurrentQueue_startReadEA(q, &slot, &data, 9);
    if (size == 0) return 0;
    if (bytes != nullptr) {
        const unsigned char *p = static_cast<const unsigned char *>(data);
        // The bytes are copied before the slot is finished. Once it is released the writer may
        // reuse that space, and data would then point at another message.
        bytes->assign(p, p + size);
    }
    REDAConcurrentQueue_finishReadEA(q, slot);
    return size;
}

// These limits give the numbers used throughout: 312 bytes of overhead, 568 bytes in total, five
// slots from byte 168 and a data area of 360 bytes from byte 208. The data area is larger than
// kMaxBytes because it also has room for rounding and for a message at the wrap.
constexpr int kSizeMax = 64;
constexpr int kCount = 4;
constexpr int kMaxBytes = 256;

TEST(ConcurrentQueueTest, SizesFollowTheFormula)
{
    // The overhead in these cases is sizeMax + 15 * count + 190, rounded down to a multiple of 8,
    // and the required size adds maxBytes. For 1024 and 10 that is 1024 + 150 + 190 = 1364,
    // rounded to 1360, and 1360 + 4096 = 5456.
    struct Case { int sizeMax, count, maxBytes, overhead, required; };
    const Case cases[] = {
        {64, 4, 256, 312, 568},    /* 64 + 60 + 190 = 314 -> 312 */
        {1, 1, 8, 200, 208},       /* 206 -> 200 */
        {1024, 10, 4096, 1360, 5456},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(REDAConcurrentQueue_getOverhead(c.sizeMax, c.count), c.overhead)
            << c.sizeMax << "/" << c.count;
        EXPECT_EQ(REDAConcurrentQueue_getSizeRequired(c.sizeMax, c.count,
                                                      c.maxBytes),
                  c.required)
            << c.sizeMax << "/" << c.count;
    }
}

TEST(ConcurrentQueueTest, LayoutIsByteExact)
{
    const int total = REDAConcurrentQueue_getSizeRequired(kSizeMax, kCount, kMaxBytes);
    for (int version : {2, 1}) {
        Area area(total);
        REDAConcurrentQueue q;
        // A negative count asks for version 1. The header still stores the count as a positive 4,
        // so only the version byte differs between the two passes.
        ASSERT_EQ(REDAConcurrentQueue_create(&q, version == 1 ? -kCount : kCount,
                                             kSizeMax, area.bytes(), total), 1);
        // The first 168 bytes are the header (0 to 55), the state (56 to 111) and the journal (112
        // to 167). State and journal start as zeros, so the expected image needs only the
        // signature, the version and ten header words filled in.
        std::vector<unsigned char> expected(168, 0);
        // In order: the byte order indicator, the size of the data area, the offsets of state,
        // journal, slots and data, the integer size, and the three limits. They start at byte 4,
        // so the integer size is at byte 28 and the count at byte 40.
        const int32_t header[] = {0, total - 208, 56, 112, 168, 208, 4,
                                  kMaxBytes, kSizeMax, kCount};
        expected[0] = 'C';
        expected[1] = 'Q';
        expected[2] = static_cast<unsigned char>(version);
        std::memcpy(&expected[4], header, sizeof header);
        EXPECT_EQ(std::vector<unsigned char>(area.bytes(), area.bytes() + 168),
                  expected)
            << "version " << version;
        // From byte 168 on, the fill pattern must survive. Slot words therefore hold leftovers
        // until a writer first uses them, and a reader may not judge a slot by its content before
        // checking the indexes.
        for (int i = 168; i < total; ++i) {
            ASSERT_EQ(area.bytes()[i], 0xAB) << "slots and data untouched, byte " << i;
        }
        EXPECT_EQ(q._desc._maxBytesForData, kMaxBytes);
        EXPECT_EQ(q._dataSize, total - 208);
        EXPECT_EQ(q._data, area.bytes() + 208);
    }
}

TEST(ConcurrentQueueTest, StateJournalAndSlotWordsAfterEachStep)
{
    const int total = REDAConcurrentQueue_getSizeRequired(kSizeMax, kCount, kMaxBytes);
    Area area(total);
    unsigned char *a = area.bytes();
    REDAConcurrentQueue q;
    ASSERT_EQ(REDAConcurrentQueue_create(&q, kCount, kSizeMax, a, total), 1);

    int slot;
    void *data;
    ASSERT_EQ(REDAConcurrentQueue_startWriteEA(&q, &slot, &data, 10, 0x55), 1);
    EXPECT_EQ(slot, 0);
    EXPECT_EQ(data, a + 208);
    // A reservation stores the size negated, which keeps the reader away until the commit turns it
    // positive. The writer's identity stays in the second word for just as long.
    EXPECT_EQ(slotWord(a, 0, 0), -10);
    EXPECT_EQ(slotWord(a, 0, 1), 0x55);
    // Bytes are counted at reservation and without rounding, while the data offset moves by the
    // size rounded up to 8: a message of 10 bytes adds 10 to the count and 16 to the offset.
    EXPECT_EQ(stateWord(a, REDA_CQ_BYTES_WRITTEN), 10);
    EXPECT_EQ(stateWord(a, REDA_CQ_WRITE_DATA_OFFSET), 16);
    EXPECT_EQ(stateWord(a, REDA_CQ_WRITE_INDEX), 1);
    EXPECT_EQ(stateWord(a, REDA_CQ_WRITER_UPDATING), 0);
    // The journal keeps the write index from before the update, which is what a later writer needs
    // to undo a reservation that was cut short.
    EXPECT_EQ(journalWord(a, REDA_CQ_WRITE_INDEX), 0);
    ASSERT_EQ(REDAConcurrentQueue_commitWriteEA(&q, slot), 1);
    EXPECT_EQ(slotWord(a, 0, 0), 10);
    EXPECT_EQ(slotWord(a, 0, 1), 0);

    ASSERT_EQ(REDAConcurrentQueue_startReadEA(&q, &slot, &data, 0x66), 10);
    EXPECT_EQ(slotWord(a, 0, 1), 0x66);
    // Starting a read moves only the read index and read offset. The release index stays at 0, so
    // the writer cannot reuse the slot while the reader still looks at the data.
    EXPECT_EQ(stateWord(a, REDA_CQ_READ_INDEX), 1);
    EXPECT_EQ(stateWord(a, REDA_CQ_READ_DATA_OFFSET), 16);
    EXPECT_EQ(stateWord(a, REDA_CQ_RELEASE_INDEX), 0);
    REDAConcurrentQueue_finishReadEA(&q, slot);
    // Finishing negates the size again. Here it means finished, and the release scan uses it to
    // give back 10 bytes and move the release offset to 16.
    EXPECT_EQ(slotWord(a, 0, 0), -10);
    EXPECT_EQ(slotWord(a, 0, 1), 0);
    EXPECT_EQ(stateWord(a, REDA_CQ_BYTES_READ), 10);
    EXPECT_EQ(stateWord(a, REDA_CQ_RELEASE_DATA_OFFSET), 16);
    EXPECT_EQ(stateWord(a, REDA_CQ_RELEASE_INDEX), 1);
    EXPECT_EQ(stateWord(a, REDA_CQ_READER_UPDATING), 0);
    /* The journal holds what the release changed. */
    EXPECT_EQ(journalWord(a, REDA_CQ_SAVED_SLOT_INDEX), 0);
    EXPECT_EQ(journalWord(a, REDA_CQ_SAVED_SLOT_SIZE), 10);
    EXPECT_EQ(journalWord(a, REDA_CQ_SAVED_SLOT_USER), 0x66);
    EXPECT_EQ(journalWord(a, REDA_CQ_RELEASE_INDEX), 0);
    EXPECT_EQ(journalWord(a, REDA_CQ_BYTES_READ), 0);
}

TEST(ConcurrentQueueTest, CreateAndAttachPreconditions)
{
    const int total = REDAConcurrentQueue_getSizeRequired(kSizeMax, kCount, kMaxBytes);
    // The extra 8 bytes keep the misaligned case inside the allocation, since it starts 2 bytes in
    // and still claims the full size.
    Area area(total + 8);
    REDAConcurrentQueue q;
    const std::string align =
        "!((((JIX_UINT64)(memAddress)) % (sizeof(struct "
        "REDAConcurrentQueueStructToDetermineAlignment))) == 0)";
    struct Case {
        const char *text;
        REDAConcurrentQueue *queue;
        int count, sizeMax;
        void *memory;
        int bytes;
    };
    const Case cases[] = {
        {"q == ((void *)0)", nullptr, kCount, kSizeMax, area.bytes(), total},
        {"memAddress == ((void *)0)", &q, kCount, kSizeMax, nullptr, total},
        {"messageSizeMax <= 0", &q, kCount, 0, area.bytes(), total},
        {"messageCountMax <= 0", &q, 0, kSizeMax, area.bytes(), total},
        {"memAddressNumBytes <= concurrentQueueOverhead", &q, kCount, kSizeMax,
         area.bytes(), 312},
        {align.c_str(), &q, kCount, kSizeMax, area.bytes() + 2, total},
    };
    // One argument is wrong per case, so the log must hold exactly one line naming that condition.
    // The fill byte at the start shows that the check comes before the first write to the memory.
    for (const Case &c : cases) {
        LogCapture capture;
        EXPECT_EQ(REDAConcurrentQueue_create(c.queue, c.count, c.sizeMax,
                                             c.memory, c.bytes), 0) << c.text;
        EXPECT_EQ(capture.lines(),
                  std::vector<std::string>{std::string("REDAConcurrentQueue_create:"
                                                       "!precondition: ") +
                                           c.text + "\n"});
        EXPECT_EQ(area.bytes()[0], 0xAB) << c.text << ": memory untouched";
    }
    // The overhead for these limits is 312 bytes. The table above has 312 refused, and 313 is
    // accepted here, which fixes the boundary on both sides.
    ASSERT_EQ(REDAConcurrentQueue_create(&q, kCount, kSizeMax, area.bytes(), 313), 1)
        << "one byte over the overhead is enough";
    LogCapture capture;
    EXPECT_EQ(REDAConcurrentQueue_attach(nullptr, area.bytes()), 0);
    EXPECT_EQ(REDAConcurrentQueue_attach(&q, area.bytes() + 1), 0);
    EXPECT_EQ(REDAConcurrentQueue_attach(&q, nullptr), 0);
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{
                  "REDAConcurrentQueue_attach:!precondition: q == ((void *)0)\n",
                  "REDAConcurrentQueue_attach:!precondition: " + align + "\n",
                  "REDAConcurrentQueue_attach:!precondition: memAddress == ((void *)0)\n"}));
}

/* The slot size the reader's journal saved goes back into a slot when a
 * dead reader's update is undone, and the release scan negates it: the
 * attach check bounds it by the message size like every slot size. */
TEST(ConcurrentQueueTest, AttachCheckBoundsTheJournalsSavedSlotSize)
{
    const int total = REDAConcurrentQueue_getSizeRequired(kSizeMax, kCount, kMaxBytes);
    // Both signs are legal up to the message size, because a slot size is negative in some states.
    // INT32_MIN matters on its own: its negation does not fit in 32 bits, so it must be refused
    // before the release scan can negate it.
    const struct {
        int32_t saved;
        int accepted;
    } cases[] = {
        {INT32_MIN, 0}, {-kSizeMax - 1, 0}, {kSizeMax + 1, 0}, {INT32_MAX, 0},
        {-kSizeMax, 1}, {kSizeMax, 1}, {0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.saved);
        Area area(total);
        // The usual fill would read as a slot size of 0xABABABAB, a negative number far beyond
        // -64. Zeroing the block leaves the saved size as the only value that can be out of
        // bounds.
        std::memset(area.bytes(), 0, static_cast<size_t>(total)); /* slots unused so far */
        REDAConcurrentQueue q;
        ASSERT_EQ(REDAConcurrentQueue_create(&q, kCount, kSizeMax, area.bytes(), total), 1);
        ASSERT_EQ(put(&q, 10, 0x11), 1);
        /* A reader that died inside its update, with a hostile saved size. */
        std::memcpy(area.bytes() + REDA_CONCURRENT_QUEUE_JOURNAL_OFFSET +
                        4 * REDA_CQ_SAVED_SLOT_SIZE,
                    &c.saved, 4);
        // With this flag set the queue looks as if a reader stopped halfway, so the next read goes
        // through recovery and uses the journal.
        const int32_t updating = 1;
        std::memcpy(area.bytes() + REDA_CONCURRENT_QUEUE_STATE_OFFSET +
                        4 * REDA_CQ_READER_UPDATING,
                    &updating, 4);
        EXPECT_EQ(REDAConcurrentQueue_isStateInBounds(&q), c.accepted);
        LogCapture capture;
        REDAConcurrentQueue attached;
        EXPECT_EQ(REDAConcurrentQueue_attachChecked(&attached, area.bytes(), total), c.accepted);
        if (c.accepted) {
            /* Recovery puts the saved size back into the slot; whatever it
             * makes of it stays inside the message size. */
            EXPECT_LE(take(&attached), kSizeMax);
        } else {
            EXPECT_TRUE(capture.contains("Queue layout exceeds its memory")) << capture.text();
        }
    }
}

TEST(ConcurrentQueueTest, SignatureVersionAndUnlink)
{
    const int total = REDAConcurrentQueue_getSizeRequired(kSizeMax, kCount, kMaxBytes);
    Area area(total);
    unsigned char *a = area.bytes();
    REDAConcurrentQueue creator, other;
    ASSERT_EQ(REDAConcurrentQueue_create(&creator, kCount, kSizeMax, a, total), 1);
    // Attaching builds a second handle on the same memory. The limits are read back from the
    // header and the state pointer is equal to the creator's, since both handles share one block.
    ASSERT_EQ(REDAConcurrentQueue_attach(&other, a), 1);
    EXPECT_EQ(other._desc._messageCountMax, kCount);
    EXPECT_EQ(other._state, creator._state);
    ASSERT_EQ(REDAConcurrentQueue_detach(&other), 1);
    EXPECT_EQ(other._shared, nullptr);

    struct Case { unsigned char b0, b1, version; const char *line; };
    const Case cases[] = {
        {'C', 'Q', 3, "REDAConcurrentQueue_attach:!attach. Incompatible major "
                      "version. Expected 2 or 1, found 3.\n\n"},
        {'C', 'R', 2, "REDAConcurrentQueue_attach:!attach. Invalid signature "
                      "detected.\n\n"},
        {'D', 'Q', 2, "REDAConcurrentQueue_attach:!attach. Queue has been "
                      "unlinked.\n\n"},
        {'C', 'Q', 1, nullptr},
    };
    // Only the three leading bytes are changed per case. A 'D' in the first byte is reported as
    // unlinked, while a wrong second byte is an invalid signature. Version 1 is accepted, so that
    // case expects no log line.
    for (const Case &c : cases) {
        a[0] = c.b0;
        a[1] = c.b1;
        a[2] = c.version;
        LogCapture capture;
        int ok = REDAConcurrentQueue_attach(&other, a);
        EXPECT_EQ(ok, c.line == nullptr ? 1 : 0) << int(c.version);
        EXPECT_EQ(capture.lines(), c.line == nullptr
                                       ? std::vector<std::string>{}
                                       : std::vector<std::string>{c.line});
    }
    // The last case left 'C' and 'Q' in place but version 1, so the version byte is all that has
    // to be put back before the creator's handle is used again.
    a[2] = 2;

    /* Unlink marks the memory; every later call on it fails. */
    ASSERT_EQ(REDAConcurrentQueue_unlink(&creator), 1);
    EXPECT_EQ(a[0], 'D');
    LogCapture capture;
    // The mark lives in the shared memory and not in the handle, so it also stops the handle that
    // set it. The three refusals share one message and differ only in the name of the call.
    EXPECT_EQ(REDAConcurrentQueue_unlink(&creator), 0);
    EXPECT_EQ(REDAConcurrentQueue_detach(&creator), 0);
    EXPECT_EQ(REDAConcurrentQueue_attach(&other, a), 0);
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{
                  "REDAConcurrentQueue_unlink:!attach. Queue has been unlinked.\n\n",
                  "REDAConcurrentQueue_detach:!attach. Queue has been unlinked.\n\n",
                  "REDAConcurrentQueue_attach:!attach. Queue has been unlinked.\n\n"}));
}

TEST(ConcurrentQueueTest, ForeignByteOrderIsCheckedAndSwapped)
{
    const int total = REDAConcurrentQueue_getSizeRequired(kSizeMax, kCount, kMaxBytes);
    Area area(total);
    unsigned char *a = area.bytes();
    REDAConcurrentQueue q;
    ASSERT_EQ(REDAConcurrentQueue_create(&q, kCount, kSizeMax, a, total), 1);
    /* A non-zero indicator with the integer size in our order: it reads as
     * 0x04000000 once swapped. */
    a[4] = 1;
    {
        LogCapture capture;
        EXPECT_EQ(REDAConcurrentQueue_attach(&q, a), 0);
        EXPECT_EQ(capture.lines(),
                  std::vector<std::string>{
                      "REDAConcurrentQueue_attach:!attach. Incompatible integer "
                      "representation. Queue uses 67108864 bytes attaching "
                      "program uses 4 bytes\n\n"});
    }
    /* Rewrite the header words as a creator of the other byte order would;
     * the queue then works with every shared integer swapped. */
    for (int offset = 8; offset < 44; offset += 4) {
        int32_t v = word(a, offset);
        v = static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(v)));
        std::memcpy(a + offset, &v, 4);
    }
    ASSERT_EQ(REDAConcurrentQueue_attach(&q, a), 1);
    EXPECT_EQ(q._swap, 1);
    // The handle holds limits in this machine's order, while the shared words stay swapped. The
    // checks below therefore swap the raw words but compare the size returned by a read directly.
    EXPECT_EQ(q._desc._maxBytesForData, kMaxBytes);
    ASSERT_EQ(put(&q, 12, 0x11), 1);
    EXPECT_EQ(slotWord(a, 0, 0), static_cast<int32_t>(__builtin_bswap32(12)));
    EXPECT_EQ(stateWord(a, REDA_CQ_WRITE_INDEX),
              static_cast<int32_t>(__builtin_bswap32(1)));
    std::vector<unsigned char> got;
    EXPECT_EQ(take(&q, &got), 12);
    EXPECT_EQ(got, std::vector<unsigned char>(12, 0x11));
}

// Runs its tests once per layout version; the parameter is the version number, 2 or 1. What the
// versions share is written as plain expectations, and a test picks different numbers only where
// the space rules differ.
class QueueFixture : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        total_ = REDAConcurrentQueue_getSizeRequired(kSizeMax, kCount, kMaxBytes);
        // The old block is freed here, so when a test calls SetUp again, earlier pointers into the
        // memory are dead and must be fetched anew.
        area_.reset(new Area(total_));
        int count = GetParam() == 1 ? -kCount : kCount;
        ASSERT_EQ(REDAConcurrentQueue_create(&q_, count, kSizeMax, area_->bytes(),
                                             total_), 1);
    }
    int total_ = 0;
    std::unique_ptr<Area> area_;
    REDAConcurrentQueue q_;
};

TEST_P(QueueFixture, BoundedBySlotsAndBytes)
{
    // The ring has one slot more than the message limit, five for four messages. Four small
    // messages use 32 of 256 bytes, so the refusal of the fifth can only come from the slots.
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(put(&q_, 8, 1), 1) << i;
    EXPECT_EQ(put(&q_, 8, 1), 0) << "fifth message: no slot although bytes remain";
    EXPECT_EQ(take(&q_), 8);
    EXPECT_EQ(put(&q_, 8, 1), 1);
    while (take(&q_) != 0) {}
    /* Bytes: a queue for 100 bytes of messages. */
    int bytes = REDAConcurrentQueue_getSizeRequired(kSizeMax, kCount, 100);
    Area small(bytes);
    REDAConcurrentQueue q;
    ASSERT_EQ(REDAConcurrentQueue_create(&q, GetParam() == 1 ? -kCount : kCount,
                                         kSizeMax, small.bytes(), bytes), 1);
    ASSERT_EQ(put(&q, 64, 1), 1);
    /* Version 1 keeps 7 bytes free per live message for its rounding. */
    const int left = GetParam() == 1 ? 36 - 7 : 36;
    EXPECT_EQ(put(&q, left + 1, 1), 0) << left << " bytes left, slots free";
    EXPECT_EQ(put(&q, left, 1), 1) << "exactly the last bytes";
    EXPECT_EQ(take(&q), 64);
    // The sum fits exactly again: 36 + 64 = 100 in version 2, and 29 + 64 + 7 = 100 in version 1.
    EXPECT_EQ(put(&q, 64, 1), 1) << "bytes come back on release";
}

TEST_P(QueueFixture, BadSizesAreRefused)
{
    int slot = -1;
    void *data = nullptr;
    struct Case { int size; const char *text; };
    const Case cases[] = {
        {kSizeMax + 1, "msgSize > q->_desc._messageSizeMax"},
        {0, "msgSize < 1"},
        {-5, "msgSize < 1"},
    };
    for (const Case &c : cases) {
        LogCapture capture;
        EXPECT_EQ(REDAConcurrentQueue_startWriteEA(&q_, &slot, &data, c.size, 1), 0);
        EXPECT_EQ(capture.lines(),
                  std::vector<std::string>{
                      std::string("REDAConcurrentQueue_startWriteEA:!precondition: ") +
                      c.text + "\n"}) << c.size;
    }
    // A refused request must leave both the caller's slot and the shared write index alone.
    // Otherwise a bad size would leave a reserved slot that blocks the reader.
    EXPECT_EQ(slot, -1);
    EXPECT_EQ(stateWord(area_->bytes(), REDA_CQ_WRITE_INDEX), 0) << "nothing reserved";
    /* Regression: a zero-sized message used to pass the readiness test and
     * then read as "none" forever; the ring keeps flowing now. */
    ASSERT_EQ(put(&q_, 1, 0x42), 1);
    std::vector<unsigned char> got;
    EXPECT_EQ(take(&q_, &got), 1);
    EXPECT_EQ(got, std::vector<unsigned char>{0x42});
}

TEST_P(QueueFixture, WrapPlacesMessagesByVersionRule)
{
    /* Version 2 wraps when the rounded end passes the data area (360 bytes);
     * version 1 when offset + size reaches maxBytesForData + messageSizeMax
     * (320). */
    const std::vector<int> sizes = {64, 64, 64, 64, 64, 64, 50, 60};
    const std::vector<int> v2 = {0, 64, 128, 192, 256, 0, 64, 120};
    const std::vector<int> v1 = {0, 64, 128, 192, 0, 64, 128, 184};
    const std::vector<int> &expected = GetParam() == 1 ? v1 : v2;
    for (size_t i = 0; i < sizes.size(); ++i) {
        int offset = -1;
        ASSERT_EQ(put(&q_, sizes[i], static_cast<unsigned char>(i), 7, nullptr,
                      &offset), 1) << i;
        EXPECT_EQ(offset, expected[i]) << "message " << i;
        std::vector<unsigned char> got;
        // Each message is read before the next is written, so neither the slot limit nor the byte
        // limit is reached and the placement depends on the wrap rule alone.
        ASSERT_EQ(take(&q_, &got), sizes[i]);
        EXPECT_EQ(got, std::vector<unsigned char>(size_t(sizes[i]),
                                                  static_cast<unsigned char>(i)));
    }
}

TEST_P(QueueFixture, ReservedSlotBlocksReaderAndIsSeenStuck)
{
    int slot;
    void *data;
    REDAConcurrentQueueStateInfo before, after;
    ASSERT_EQ(REDAConcurrentQueue_startWriteEA(&q_, &slot, &data, 20, 0x1234), 1);
    std::memset(data, 0x77, 20);
    int rslot;
    void *rdata;
    // The slot is reserved and already filled, but not committed. A read must return 0 here, since
    // the reader cannot know whether the data is complete.
    EXPECT_EQ(REDAConcurrentQueue_startReadEA(&q_, &rslot, &rdata, 5), 0);
    ASSERT_EQ(REDAConcurrentQueue_getQueueStateInfoReadEA(&q_, &before), 1);
    EXPECT_EQ(before.writerBlocking, 1);
    EXPECT_EQ(before.messageAvailable, 0);
    // The snapshot reports the size as a positive 20 although the slot word is negative. The
    // separate writerBlocking field tells that the slot is only reserved. An index of -1 stands
    // for none, as in releaseIndex while no read is in progress.
    EXPECT_EQ(before.readSlotSize, 20);
    EXPECT_EQ(before.readIndex, 0);
    EXPECT_EQ(before.readSlotUser, 0x1234);
    EXPECT_EQ(before.readInProgress, 0);
    EXPECT_EQ(before.releaseIndex, -1);
    EXPECT_EQ(before.bytesWritten, 20u);
    ASSERT_EQ(REDAConcurrentQueue_getQueueStateInfoReadEA(&q_, &after), 1);
    // Stuck is judged by comparing two snapshots: nothing moved between them while a reservation
    // was blocking. It is only a hint, as a slow writer looks the same.
    EXPECT_EQ(REDAConcurrentQueue_isWriterPotentiallyStuck(&q_, &before, &after), 1);

    ASSERT_EQ(REDAConcurrentQueue_commitWriteEA(&q_, slot), 1);
    {
        LogCapture capture;
        EXPECT_EQ(REDAConcurrentQueue_commitWriteEA(&q_, slot), 0) << "twice";
        EXPECT_EQ(capture.lines().size(), 1u);
    }
    ASSERT_EQ(REDAConcurrentQueue_getQueueStateInfoReadEA(&q_, &after), 1);
    EXPECT_EQ(after.messageAvailable, 1);
    EXPECT_EQ(after.writerBlocking, 0);
    EXPECT_EQ(after.readSlotUser, 0);
    EXPECT_EQ(REDAConcurrentQueue_isWriterPotentiallyStuck(&q_, &before, &after), 0);

    ASSERT_EQ(REDAConcurrentQueue_startReadEA(&q_, &rslot, &rdata, 5), 20);
    EXPECT_EQ(rdata, data);
    ASSERT_EQ(REDAConcurrentQueue_getQueueStateInfoReadEA(&q_, &before), 1);
    EXPECT_EQ(before.readIndex, -1) << "ring empty";
    EXPECT_EQ(before.readInProgress, 1);
    EXPECT_EQ(before.releaseIndex, 0);
    EXPECT_EQ(before.releaseSlotSize, 20);
    EXPECT_EQ(before.releaseSlotUser, 5);
    // Passing one snapshot twice stands for two samples with no progress in between. After the
    // read is finished, the later snapshot differs and the answer becomes 0.
    EXPECT_EQ(REDAConcurrentQueue_isReaderPotentiallyStuck(&q_, &before, &before), 1);
    REDAConcurrentQueue_finishReadEA(&q_, rslot);
    ASSERT_EQ(REDAConcurrentQueue_getQueueStateInfoReadEA(&q_, &after), 1);
    EXPECT_EQ(REDAConcurrentQueue_isReaderPotentiallyStuck(&q_, &before, &after), 0);
    EXPECT_EQ(after.bytesRead, 20u);
}

TEST_P(QueueFixture, OutOfOrderFinishReleasesInOrder)
{
    ASSERT_EQ(put(&q_, 10, 1), 1);
    ASSERT_EQ(put(&q_, 30, 2), 1);
    ASSERT_EQ(put(&q_, 5, 3), 1);
    int s1, s2;
    void *d;
    ASSERT_EQ(REDAConcurrentQueue_startReadEA(&q_, &s1, &d, 1), 10);
    ASSERT_EQ(REDAConcurrentQueue_startReadEA(&q_, &s2, &d, 1), 30);
    REDAConcurrentQueue_finishReadEA(&q_, s2);
    const unsigned char *a = area_->bytes();
    // The second message is finished but the first is still being read. Release goes strictly in
    // ring order, so index and byte count stay at 0 until the first is finished too.
    EXPECT_EQ(stateWord(a, REDA_CQ_RELEASE_INDEX), 0);
    EXPECT_EQ(stateWord(a, REDA_CQ_BYTES_READ), 0);
    {
        LogCapture capture;
        REDAConcurrentQueue_finishReadEA(&q_, s2);
        // Slot 2 holds a committed message that no reader has started. Finishing it is refused in
        // the same way as finishing a slot twice, and neither call may change the state.
        REDAConcurrentQueue_finishReadEA(&q_, 2);
        EXPECT_EQ(capture.lines(),
                  std::vector<std::string>(2, "REDAConcurrentQueue_finishReadEA:"
                                              "!precondition: slot not being read\n"))
            << "finished twice; never read";
    }
    REDAConcurrentQueue_finishReadEA(&q_, s1);
    // Finishing the first slot lets the scan pass both: 10 + 30 = 40 bytes and two slots. The
    // offset moves by the rounded sizes, 16 + 32 = 48.
    EXPECT_EQ(stateWord(a, REDA_CQ_RELEASE_INDEX), 2);
    EXPECT_EQ(stateWord(a, REDA_CQ_BYTES_READ), 40);
    EXPECT_EQ(stateWord(a, REDA_CQ_RELEASE_DATA_OFFSET), 48);

    /* Flush: finishes a read in progress, drains committed messages and
     * stops at a reserved one. */
    ASSERT_EQ(REDAConcurrentQueue_startReadEA(&q_, &s1, &d, 1), 5);
    ASSERT_EQ(put(&q_, 7, 4), 1);
    int reserved;
    ASSERT_EQ(REDAConcurrentQueue_startWriteEA(&q_, &reserved, &d, 9, 1), 1);
    REDAConcurrentQueue_flushReadEA(&q_, 3);
    // The flush adds the 5-byte message in progress and the committed 7 bytes to the 40 already
    // released, giving 52. The reserved 9 bytes are left until their commit, after which a second
    // flush reaches 61, the same as the bytes written.
    EXPECT_EQ(stateWord(a, REDA_CQ_BYTES_READ), 52);
    EXPECT_EQ(stateWord(a, REDA_CQ_RELEASE_INDEX), reserved);
    EXPECT_EQ(stateWord(a, REDA_CQ_READ_INDEX), reserved);
    ASSERT_EQ(REDAConcurrentQueue_commitWriteEA(&q_, reserved), 1);
    REDAConcurrentQueue_flushReadEA(&q_, 3);
    EXPECT_EQ(stateWord(a, REDA_CQ_BYTES_READ), 61);
    EXPECT_EQ(stateWord(a, REDA_CQ_BYTES_WRITTEN), 61);
}

/* A read in progress whose slot at the release index holds no size to
 * release (another process's memory, corrupted) cannot be finished, so
 * nothing passes it. The flush
 * stops there, logging the refusal, instead of retrying it for good; it
 * runs first in a child under an alarm. */
TEST_P(QueueFixture, FlushStopsAtAReadInProgressThatCannotBeFinished)
{
    const struct {
        const char *name;
        int32_t size;
    } cases[] = {{"size 0", 0}, {"finished, not released", -10}};
    const auto limit =
        std::chrono::duration_cast<std::chrono::seconds>(jixtest::scaled(std::chrono::seconds(2)));
    for (const auto &c : cases) {
        // The previous case left a damaged slot and an unfinished read, so a new queue is built
        // for every case.
        SetUp();
        ASSERT_EQ(put(&q_, 10, 1), 1);
        ASSERT_EQ(put(&q_, 30, 2), 1);
        ASSERT_EQ(put(&q_, 5, 3), 1);
        int s0, s1;
        void *d;
        ASSERT_EQ(REDAConcurrentQueue_startReadEA(&q_, &s0, &d, 1), 10);
        ASSERT_EQ(REDAConcurrentQueue_startReadEA(&q_, &s1, &d, 1), 30);
        unsigned char *a = area_->bytes();
        // Overwrites only the size of the slot at the release index, after both reads have
        // started. The read index is already past it, so the slot can be neither read again nor
        // finished.
        std::memcpy(a + REDA_CONCURRENT_QUEUE_SLOTS_OFFSET + 8 * s0, &c.size, 4);

        // The queue is in private memory here, so the child works on its own copy and the parent's
        // state is unchanged. The parent calls the flush itself only after the child has shown
        // that it returns.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            /* Quiet: every retry would log its refusal. */
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, 1);
            dup2(quiet, 2);
            // SIGALRM ends the process by default, so an endless flush shows up as a child killed
            // by a signal and does not hang the test run.
            alarm(static_cast<unsigned>(limit.count()));
            REDAConcurrentQueue_flushReadEA(&q_, 3);
            // Leaves without running exit handlers or flushing buffers inherited from the parent,
            // so the child adds nothing to the test output.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << c.name << ": the flush never ended (signal "
            << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << ", " << SIGALRM << " the alarm)";

        LogCapture capture;
        REDAConcurrentQueue_flushReadEA(&q_, 3);
        // Exactly one refusal is expected. More lines would mean the flush tried the same slot
        // again, and none would mean it gave up without a trace.
        EXPECT_EQ(capture.lines(), std::vector<std::string>{"REDAConcurrentQueue_finishReadEA:"
                                                            "!precondition: slot not being read\n"})
            << c.name;
        EXPECT_EQ(stateWord(a, REDA_CQ_RELEASE_INDEX), s0) << c.name;
        EXPECT_EQ(stateWord(a, REDA_CQ_BYTES_READ), 0) << c.name;
        EXPECT_EQ(stateWord(a, REDA_CQ_READER_UPDATING), 0) << c.name;
        REDAConcurrentQueueStateInfo info;
        ASSERT_EQ(REDAConcurrentQueue_getQueueStateInfoReadEA(&q_, &info), 1);
        EXPECT_EQ(info.readInProgress, 1) << c.name << ": left for the caller to see";
        EXPECT_EQ(info.releaseIndex, s0) << c.name;
    }
}

/* Fills the ring to refusal with random sizes, then drains a random part,
 * many times, checking every message against what was written: a message
 * that overlapped another still live would show here. */
TEST_P(QueueFixture, LiveMessagesNeverOverlap)
{
    /* Many slots and small messages: up to 7 bytes of rounding each. */
    const int count = 64, bytes = 1024;
    int total = REDAConcurrentQueue_getSizeRequired(kSizeMax, count, bytes);
    Area area(total);
    REDAConcurrentQueue q;
    ASSERT_EQ(REDAConcurrentQueue_create(&q, GetParam() == 1 ? -count : count,
                                         kSizeMax, area.bytes(), total), 1);
    std::mt19937 random(12345u + unsigned(GetParam()));
    std::deque<std::vector<unsigned char>> live;
    int written = 0;
    for (int round = 0; round < 3000; ++round) {
        for (;;) {
            // Half the sizes are 1 to 9 and the rest 57 to 64. Tiny messages waste the most on
            // rounding, 7 bytes for a size of 1, and large ones force early wraps, so together
            // they press on the space accounting.
            int size = random() % 2 ? 1 + int(random() % 9) : kSizeMax - int(random() % 8);
            int slot;
            void *data;
            // The refusal ends the filling, so no slot is left reserved when the draining begins.
            if (!REDAConcurrentQueue_startWriteEA(&q, &slot, &data, size, 1)) break;
            std::vector<unsigned char> message(size_t(size), 0);
            for (auto &b : message) b = static_cast<unsigned char>(random());
            std::memcpy(data, message.data(), message.size());
            ASSERT_EQ(REDAConcurrentQueue_commitWriteEA(&q, slot), 1);
            live.push_back(message);
            ++written;
        }
        // The next line takes a remainder by the number of live messages, which must not be zero.
        // It holds even after a complete drain, since an empty queue has to accept at least one
        // message.
        ASSERT_FALSE(live.empty());
        size_t drain = 1 + random() % live.size();
        for (size_t i = 0; i < drain; ++i) {
            std::vector<unsigned char> got;
            ASSERT_EQ(take(&q, &got), int(live.front().size()));
            ASSERT_EQ(got, live.front()) << "round " << round;
            live.pop_front();
        }
    }
    // Makes sure the rounds did real work: 3000 rounds must average more than ten messages each.
    EXPECT_GT(written, 30000);
}

TEST_P(QueueFixture, PrintShowsEverySlot)
{
    ASSERT_EQ(put(&q_, 10, 'a'), 1);
    ASSERT_EQ(put(&q_, 20, 'b'), 1);
    int slot, reserved;
    void *d;
    ASSERT_EQ(REDAConcurrentQueue_startReadEA(&q_, &slot, &d, 1), 10);
    ASSERT_EQ(REDAConcurrentQueue_startWriteEA(&q_, &reserved, &d, 6, 1), 1);
    // The last three bytes are not printable and come out as dots, followed by the three dots that
    // end the preview, which gives xyz and six dots.
    std::memcpy(d, "xyz\001\002\003", 6);
    char *text = nullptr;
    size_t length = 0;
    FILE *file = open_memstream(&text, &length);
    ASSERT_NE(file, nullptr);
    REDAConcurrentQueue_print(&q_, file);
    // Closing the stream brings text and length up to date, so both are read only after it. The
    // buffer belongs to the caller and is released with free below.
    std::fclose(file);
    // Written is 10 + 20 + 6 = 36 because the reservation counts at once, and 256 - 36 = 220 are
    // available. The offsets 0, 16 and 40 follow from rounding 10 to 16 and 20 to 24. The negative
    // size marks the slot that is not committed.
    EXPECT_EQ(std::string(text, length),
              "REDAConcurrentQueue: messageCountMax=4, messageSizeMax=64, "
              "maxBytesForData=256 (220 avail) Total written/read=36/0\n"
              "R    0:       10 Bytes@        0= aaaaaa...\n"
              "W    1:       20 Bytes@       16= bbbbbb...\n"
              "W    2:       -6 Bytes@       40= xyz......\n"
              "E    3:\n"
              "E    4:\n");
    std::free(text);
}

INSTANTIATE_TEST_SUITE_P(Versions, QueueFixture, ::testing::Values(2, 1),
                         [](const ::testing::TestParamInfo<int> &info) {
                             // The suffix makes the version readable in the test name, for example
                             // Version2, and uses only letters and digits as test names require.
                             return "Version" + std::to_string(info.param);
                         });

/* ------------------------------------------------------------------------
 * Recovery after a side dies in the middle of an update. The queue lives in
 * a shared anonymous mapping; a forked child runs one operation and exits at
 * a chosen step, as a killed process would; the parent then carries on as
 * the same side and checks that every message arrives once, in order. */

struct Crash {
    // Names the operation and the step, counted from 1, at which the child must end. Both have to
    // match what the hook is called with, or the child runs to completion.
    const char *operation;
    int step;
};

// Called by the queue at its numbered steps. The exit code 42 sets a death at the chosen step
// apart from a normal end with 0, and _exit runs no cleanup that could tidy up the shared state.
void exitAtStep(void *param, const char *operation, int step)
{
    const Crash *crash = static_cast<const Crash *>(param);
    if (std::strcmp(operation, crash->operation) == 0 && step == crash->step) {
        _exit(42);
    }
}

class RecoveryTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { unmap(); }

    /* Starts again with a new, empty queue. */
    void reset()
    {
        // The old mapping goes first, because its address and length are overwritten below. On the
        // first call there is none, and unmap then does nothing.
        unmap();
        total_ = REDAConcurrentQueue_getSizeRequired(kSizeMax, kCount, kMaxBytes);
        // MAP_SHARED lets the parent see what the child wrote before it died. The handle q_ is
        // ordinary memory, so changes a child makes to its copy are lost, and recovery has to work
        // from the shared block alone.
        memory_ = mmap(nullptr, size_t(total_), PROT_READ | PROT_WRITE,
                       MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(memory_, MAP_FAILED);
        ASSERT_EQ(REDAConcurrentQueue_create(&q_, kCount, kSizeMax, memory_, total_), 1);
    }
    void unmap()
    {
        if (memory_ != nullptr && memory_ != MAP_FAILED) munmap(memory_, size_t(total_));
        // Clearing the pointer keeps a second call, such as TearDown after a reset, from unmapping
        // the same range again.
        memory_ = nullptr;
    }

    /* Runs op in a child that dies at crash; returns 1 when it died there,
     * 0 when the operation finished before reaching that step. */
    template <typename Op>
    int dieDuring(const Crash &crash, Op op)
    {
        pid_t child = fork();
        if (child == 0) {
            // The hook is set in the child only, so the parent's later calls run through the same
            // steps undisturbed. The const cast is needed because the hook takes a plain void
            // pointer; exitAtStep only reads it.
            REDAConcurrentQueueTestSupport_setStepHook(exitAtStep,
                                                       const_cast<Crash *>(&crash));
            op();
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        // Any end other than an exit with 42 counts as not having died at the step. The loops in
        // the tests rely on this to find the last step without knowing how many there are.
        return WIFEXITED(status) && WEXITSTATUS(status) == 42 ? 1 : 0;
    }

    int32_t field(int f) { return stateWord(static_cast<unsigned char *>(memory_), f); }

    /* Writes message number seq (its size and bytes derive from seq). */
    int putSeq(int seq) { return put(&q_, 8 + seq % 40, static_cast<unsigned char>(seq)); }

    /* Finishes every read in progress, then reads everything committed,
     * appending the message numbers seen. A slot reserved and never
     * committed is discarded, as the shared-memory transport does for a dead
     * writer: every writer of these tests has finished or died by then. */
    void drain(std::vector<int> *seen)
    {
        REDAConcurrentQueueStateInfo info;
        for (;;) {
            /* startRead first: it repairs the reader's state. */
            std::vector<unsigned char> got;
            int size = take(&q_, &got);
            if (size == 0) {
                ASSERT_EQ(REDAConcurrentQueue_getQueueStateInfoReadEA(&q_, &info), 1);
                // A return of 0 has three causes, told apart in this order: a read left in
                // progress, which is finished; a reserved slot at the read index, which is
                // discarded; or an empty ring, which ends the loop.
                if (!info.readInProgress) {
                    if (REDAConcurrentQueueTestSupport_discardReservedSlotReadEA(&q_)) {
                        continue;
                    }
                    return;
                }
                // The message of an interrupted read is released without being added to seen. A
                // test that expects it in the list therefore relies on recovery having made it
                // readable again.
                REDAConcurrentQueue_finishReadEA(&q_, info.releaseIndex);
                continue;
            }
            // The expected size is computed from the first byte, so a message with mixed content
            // or a wrong length fails here and is not recorded under a false number.
            ASSERT_EQ(size, 8 + got[0] % 40);
            ASSERT_EQ(got, std::vector<unsigned char>(size_t(size), got[0]));
            seen->push_back(got[0]);
        }
    }

    /* Pushes enough messages through to wrap the ring several times and
     * checks the state ends balanced. */
    void checkStillFlows(int firstSeq)
    {
        std::vector<int> seen;
        // Forty messages go through five slots, which is eight laps of the ring. A refused write
        // is answered by draining and trying again, so both the full and the empty state occur.
        for (int seq = firstSeq; seq < firstSeq + 40; ++seq) {
            while (!putSeq(seq)) drain(&seen);
        }
        drain(&seen);
        std::vector<int> expected;
        for (int seq = firstSeq; seq < firstSeq + 40; ++seq) expected.push_back(seq);
        EXPECT_EQ(seen, expected);
        // With everything read, the three pairs must meet. A recovery that counted a message twice
        // or skipped one would leave a lasting difference here even if the messages themselves
        // looked right.
        EXPECT_EQ(field(REDA_CQ_BYTES_WRITTEN), field(REDA_CQ_BYTES_READ));
        EXPECT_EQ(field(REDA_CQ_RELEASE_INDEX), field(REDA_CQ_WRITE_INDEX));
        EXPECT_EQ(field(REDA_CQ_RELEASE_DATA_OFFSET), field(REDA_CQ_WRITE_DATA_OFFSET));
        EXPECT_EQ(field(REDA_CQ_WRITER_UPDATING), 0);
        EXPECT_EQ(field(REDA_CQ_READER_UPDATING), 0);
    }

    int total_ = 0;
    void *memory_ = nullptr;
    REDAConcurrentQueue q_;
};

TEST_F(RecoveryTest, WriterDyingAtAnyStepLosesOnlyItsMessage)
{
    // The step count is not written down anywhere: the loop goes on until the child finishes the
    // operation without meeting the step. The limit of 20 at the end turns an endless loop into a
    // failure.
    for (int step = 1;; ++step) {
        SCOPED_TRACE("startWrite step " + std::to_string(step));
        reset();
        ASSERT_EQ(putSeq(1), 1);
        ASSERT_EQ(putSeq(2), 1);
        int died = dieDuring({"startWrite", step}, [&] { putSeq(3); });
        if (!died) break;
        // Death at any step must leave the flag set, since it is the only sign by which the next
        // writer knows that there is something to repair.
        ASSERT_EQ(field(REDA_CQ_WRITER_UPDATING), 1);
        ASSERT_EQ(putSeq(4), 1) << "the next writer repairs the state";
        std::vector<int> seen;
        drain(&seen);
        // Message 3 had not been committed, so it may vanish, but 1 and 2 before it and 4 after it
        // must arrive in order and without a gap that blocks the reader.
        EXPECT_EQ(seen, (std::vector<int>{1, 2, 4}));
        checkStillFlows(10);
        ASSERT_LT(step, 20);
    }
}

/* Regression: a writer that died after publishing writeIndex left its
 * reserved slot in the ring; the reader discarded it, and the next writer's
 * repair then put writeIndex, the data offset and bytesWritten back behind
 * the reader, so the next message was lost and the byte count went wrong. */
TEST_F(RecoveryTest, WriterRepairKeepsPublishedSlotTheReaderDiscarded)
{
    int published = 0;
    for (int step = 1;; ++step) {
        SCOPED_TRACE("startWrite step " + std::to_string(step));
        reset();
        ASSERT_EQ(putSeq(1), 1);
        ASSERT_EQ(putSeq(2), 1);
        if (!dieDuring({"startWrite", step}, [&] { putSeq(3); })) break;
        // Equal indexes mean the child died before its reservation became visible to the reader.
        // Those steps are covered by the test above and are skipped here.
        if (field(REDA_CQ_WRITE_INDEX) == journalWord(
                static_cast<unsigned char *>(memory_), REDA_CQ_WRITE_INDEX)) {
            continue;
        }
        ++published;
        std::vector<int> seen;
        drain(&seen); /* reads 1 and 2, discards the dead writer's slot */
        EXPECT_EQ(seen, (std::vector<int>{1, 2}));
        // Messages 1 and 2 used slots 0 and 1 and the dead writer slot 2. Discarding that slot
        // moves the reader to 3, and the repair must not set the writer back to 2.
        EXPECT_EQ(field(REDA_CQ_READ_INDEX), 3);
        ASSERT_EQ(putSeq(4), 1);
        ASSERT_EQ(putSeq(5), 1);
        // Slots 3 and 4 are the last of the five, so the index returns to 0. A repair that had
        // gone back to slot 2 would end at 4 instead.
        EXPECT_EQ(field(REDA_CQ_WRITE_INDEX), 0) << "slots 3 and 4 taken";
        seen.clear();
        drain(&seen);
        EXPECT_EQ(seen, (std::vector<int>{4, 5}));
        checkStillFlows(10);
        ASSERT_LT(step, 20);
    }
    EXPECT_EQ(published, 1) << "one step lies between writeIndex and the flag";
}

TEST_F(RecoveryTest, ReaderDyingInStartReadLeavesTheMessageToRead)
{
    for (int step = 1;; ++step) {
        SCOPED_TRACE("startRead step " + std::to_string(step));
        reset();
        ASSERT_EQ(putSeq(1), 1);
        ASSERT_EQ(putSeq(2), 1);
        int died = dieDuring({"startRead", step}, [&] {
            int slot;
            void *data;
            REDAConcurrentQueue_startReadEA(&q_, &slot, &data, 3);
        });
        if (!died) break;
        std::vector<int> seen;
        drain(&seen);
        // The child never handed message 1 to anyone, so it must be read again and not be treated
        // as a read in progress, which drain would release without recording.
        EXPECT_EQ(seen, (std::vector<int>{1, 2}));
        checkStillFlows(10);
        ASSERT_LT(step, 20);
    }
}

TEST_F(RecoveryTest, ReaderDyingInFinishReadNeverReleasesTwice)
{
    for (int step = 1;; ++step) {
        SCOPED_TRACE("finishRead step " + std::to_string(step));
        reset();
        for (int seq = 1; seq <= 3; ++seq) ASSERT_EQ(putSeq(seq), 1);
        int slot;
        void *data;
        ASSERT_EQ(REDAConcurrentQueue_startReadEA(&q_, &slot, &data, 3), 9);
        int died = dieDuring({"finishRead", step},
                             [&] { REDAConcurrentQueue_finishReadEA(&q_, slot); });
        if (!died) break;
        std::vector<int> seen;
        drain(&seen);
        // Message 1 was already delivered when the child died while releasing it, so it must not
        // appear again. The flow check then shows whether its 9 bytes were counted exactly once.
        EXPECT_EQ(seen, (std::vector<int>{2, 3}));
        checkStillFlows(10);
        ASSERT_LT(step, 20);
    }
}

/* Regression: a reader that died after publishing bytesRead and
 * releaseIndex used to have both put back from its journal by the next
 * reader, after the writer had already reused the space they freed. */
TEST_F(RecoveryTest, ReaderRepairKeepsPublishedRelease)
{
    for (int step : {4, 5}) { /* after bytesRead; after releaseIndex */
        SCOPED_TRACE("finishRead step " + std::to_string(step));
        reset();
        for (int seq = 1; seq <= 3; ++seq) ASSERT_EQ(putSeq(seq), 1);
        int s1, s2;
        void *data;
        ASSERT_EQ(REDAConcurrentQueue_startReadEA(&q_, &s1, &data, 3), 9);
        ASSERT_EQ(REDAConcurrentQueue_startReadEA(&q_, &s2, &data, 3), 10);
        // The second read is finished first, so its slot waits behind the first. The child's
        // single call then has to release both slots, which makes the update longer than one slot.
        REDAConcurrentQueue_finishReadEA(&q_, s2);
        /* Releasing the first frees both messages (19 bytes, two slots). */
        ASSERT_EQ(dieDuring({"finishRead", step},
                            [&] { REDAConcurrentQueue_finishReadEA(&q_, s1); }), 1);
        // The sizes are 9 and 10 bytes, and the total is visible at both steps. The release index
        // is published one step later, which is the difference between the two cases.
        EXPECT_EQ(field(REDA_CQ_BYTES_READ), 19);
        /* The writer uses what was published: with bytesRead alone only the
         * free slot; with releaseIndex too, the two released slots. */
        ASSERT_EQ(putSeq(4), 1);
        if (step == 5) {
            ASSERT_EQ(putSeq(5), 1);
            ASSERT_EQ(putSeq(6), 1);
            // Messages 4, 5 and 6 go to slots 3, 4 and 0, with message 3 still live in slot 2. If
            // the repair put the release index back to 0, the reader's side would cover slots the
            // writer has filled again.
            EXPECT_EQ(field(REDA_CQ_WRITE_INDEX), 1) << "slot 0 written again";
        } else {
            // Message 4 took slot 3, and slot 4 has to stay empty while the release index is still
            // 0, so the slots refuse the write although 19 bytes are already free.
            EXPECT_EQ(putSeq(5), 0) << "releaseIndex not published yet";
        }
        std::vector<int> seen;
        drain(&seen);
        EXPECT_EQ(field(REDA_CQ_BYTES_READ), field(REDA_CQ_BYTES_WRITTEN));
        EXPECT_EQ(seen, (step == 5 ? std::vector<int>{3, 4, 5, 6}
                                   : std::vector<int>{3, 4}));
        checkStillFlows(20);
    }
}

}  // namespace
