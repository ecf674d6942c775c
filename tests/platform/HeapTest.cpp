/*
 * Tests the heap helpers: typed allocation and reallocation, aligned buffers with a tag in front
 * of them, the checks that tie a free to its kind of allocation, and the memory dump. Blocks are
 * requested through the public macros, and the internal functions are called directly where a test
 * needs a mismatched kind or a bad argument. Failures come from impossible sizes, from a hook that
 * makes a chosen allocation fail, or from a lowered data limit in a child process. A failed call
 * must return null and log its text, and a failed reallocation must also leave the caller's block
 * as it was.
 */
#include "platform/Heap.h"
#include "platform/HeapTestSupport.h"
#include "platform/OsapiLog.h"

#include "support/DataLimit.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

struct Pair {
    int a;
    double b;
};

// The tag sits 16 bytes before the block, so this must be used just on blocks that have a header,
// such as aligned buffers. memcpy reads it without assuming alignment or type.
int32_t tagBefore(const void *block)
{
    int32_t tag;
    std::memcpy(&tag, static_cast<const char *>(block) - 16, sizeof tag);
    return tag;
}

TEST(HeapTest, HeaderlessBlocksAreZeroed)
{
    Pair *pair = nullptr;
    ASSERT_NE(JIXOsapiHeap_allocateStructure(&pair, Pair), nullptr);
    EXPECT_EQ(pair->a, 0);
    JIXOsapiHeap_freeStructure(pair);

    char *text = nullptr;
    ASSERT_NE(JIXOsapiHeap_allocateString(&text, 10), nullptr);
    // A string of length 10 takes 11 bytes, the NUL included, and the ten digits copied next fill
    // it completely.
    EXPECT_TRUE(JIXOsapiMemory_isZero(text, 11));
    std::strcpy(text, "0123456789");
    ASSERT_NE(JIXOsapiHeap_reallocateString(&text, 20), nullptr);
    EXPECT_STREQ(text, "0123456789");
    JIXOsapiHeap_freeString(text);

    int *numbers = nullptr;
    ASSERT_NE(JIXOsapiHeap_allocateArray(&numbers, 100, int), nullptr);
    EXPECT_TRUE(JIXOsapiMemory_isZero(numbers, 100 * sizeof(int)));
    // The last element of the old array shows that the reallocation copied the content to its end.
    numbers[99] = 7;
    ASSERT_NE(JIXOsapiHeap_reallocateArray(&numbers, 200, int), nullptr);
    EXPECT_EQ(numbers[99], 7);
    JIXOsapiHeap_freeArray(numbers);

    void *plain = JIXOsapiHeap_calloc(8, 16);
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(JIXOsapiMemory_isZero(plain, 128));
    JIXOsapiHeap_free(plain);
    JIXOsapiHeap_free(nullptr);
    JIXOsapiHeap_freeStructure(static_cast<Pair *>(nullptr));
}

TEST(HeapTest, OverflowingArrayCountFails)
{
    LogCapture capture;
    int *numbers = nullptr;
    // That many ints need more bytes than size_t can express, so the multiplication has to be
    // checked before anything is allocated.
    EXPECT_EQ(JIXOsapiHeap_allocateArray(&numbers, SIZE_MAX / 2, int), nullptr);
    EXPECT_EQ(numbers, nullptr);
}

/* A reallocation to no bytes (an array resized to 0 elements) still yields
 * a block the caller owns: the old one must neither be released behind the
 * caller's back nor reported as kept. */
TEST(HeapTest, ReallocationToNoBytesKeepsABlock)
{
    int *numbers = nullptr;
    ASSERT_NE(JIXOsapiHeap_allocateArray(&numbers, 4, int), nullptr);
    // A plain realloc to size 0 may free the block and return null. The caller would take that for
    // a failure and go on using the freed pointer.
    int *const empty = JIXOsapiHeap_reallocateArray(&numbers, 0, int);
    ASSERT_NE(empty, nullptr) << "the old block is gone while the caller still holds it";
    EXPECT_EQ(numbers, empty);
    ASSERT_NE(JIXOsapiHeap_reallocateArray(&numbers, 8, int), nullptr);
    numbers[7] = 7;
    EXPECT_EQ(numbers[7], 7);
    JIXOsapiHeap_freeArray(numbers);
}

/* A string's length plus its NUL must not wrap to a small block: a length of
 * SIZE_MAX (or a negative length) is a request no heap can serve. */
TEST(HeapTest, StringLengthThatWrapsFails)
{
    LogCapture capture;
    char *text = nullptr;
    EXPECT_EQ(JIXOsapiHeap_allocateString(&text, SIZE_MAX), nullptr);
    EXPECT_EQ(text, nullptr);
    // As a size, -1 is SIZE_MAX, and adding one byte for the NUL would wrap it to 0.
    EXPECT_EQ(JIXOsapiHeap_allocateString(&text, -1), nullptr);
    EXPECT_EQ(text, nullptr);

    ASSERT_NE(JIXOsapiHeap_allocateString(&text, 3), nullptr);
    std::strcpy(text, "abc");
    // Remembers the address, because a refused reallocation must leave both the pointer and the
    // text behind it as they were.
    char *const kept = text;
    EXPECT_EQ(JIXOsapiHeap_reallocateString(&text, SIZE_MAX), nullptr);
    ASSERT_EQ(text, kept);
    EXPECT_STREQ(text, "abc");
    JIXOsapiHeap_freeString(text);
}

TEST(HeapTest, AlignedBuffersCarryTheirTag)
{
    // multiple is the alignment actually expected: requests for 8 or 0 still come out on 16 bytes.
    // A size of 0 gives an aligned, tagged block as well.
    const struct { int size; int alignment; uintptr_t multiple; } cases[] = {
        {100, 64, 64}, {100, 8, 16}, {100, 0, 16}, {1, 16, 16},
        {1000, 256, 256}, {0, 4096, 4096}};
    for (const auto &c : cases) {
        char *buffer = nullptr;
        ASSERT_NE(JIXOsapiHeap_allocateBufferAligned(&buffer, c.size,
                                                     c.alignment), nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer) % c.multiple, 0u)
            << c.size << "/" << c.alignment;
        EXPECT_EQ(tagBefore(buffer), JIX_OSAPI_HEAP_TAG_BUFFER_ALIGNED);
        EXPECT_TRUE(JIXOsapiMemory_isZero(buffer, c.size));
        JIXOsapiHeap_freeBufferAligned(buffer);
    }
}

TEST(HeapTest, WrongKindFreeAndReallocateAreDetected)
{
    char *buffer = nullptr;
    ASSERT_NE(JIXOsapiHeap_allocateBufferAligned(&buffer, 100, 64), nullptr);
    // The 8 bytes before an aligned buffer hold the address of the raw block that contains it; the
    // log messages identify the block by that address.
    void *raw;
    std::memcpy(&raw, buffer - 8, sizeof raw);
    char id[32];
    // The cast keeps the low 32 bits: a raw address of 0x55551234ABCD is reported as 0X1234ABCD.
    std::snprintf(id, sizeof id, "%#X",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(raw)));

    LogCapture capture;
    // The buffer is released as if it were an array. The call must log the mismatch and leave the
    // block allocated, because the lines below go on using it.
    JIXOsapiHeap_freeMemoryInternal(buffer, 1, "JIXOsapiHeap_freeWrong",
                                    JIX_OSAPI_HEAP_TAG_ARRAY);
    void *block = buffer;
    EXPECT_EQ(JIXOsapiHeap_reallocateMemoryInternal(
                  &block, 200, 64, 1, 1, "JIXOsapiHeap_reallocateWrong",
                  JIX_OSAPI_HEAP_TAG_STRING),
              nullptr);
    // The refused reallocation must not change the caller's pointer.
    EXPECT_EQ(block, buffer);
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{
                  std::string("JIXOsapiHeap_freeWrong:inconsistent free/alloc: "
                              "block id ") + id +
                      " being freed with \"JIXOsapiHeap_freeWrong\" and was "
                      "allocated with \"JIXOsapiHeap_allocateBufferAligned\"\n",
                  std::string("JIXOsapiHeap_reallocateWrong:inconsistent "
                              "realloc/alloc: block id ") + id +
                      " being realloced with \"JIXOsapiHeap_reallocateWrong\" "
                      "and was allocated with "
                      "\"JIXOsapiHeap_allocateBufferAligned\"\n"}));
    // The tag is still intact after both refusals, so the matching free that follows can release
    // the block.
    EXPECT_EQ(tagBefore(buffer), JIX_OSAPI_HEAP_TAG_BUFFER_ALIGNED);
    JIXOsapiHeap_freeBufferAligned(buffer);
}

TEST(HeapTest, ReallocationKeepsDataWhenTheStartMoves)
{
    /* Large alignments make the aligned start move inside the new raw block
     * on most reallocations; each must carry the content along. */
    for (int alignment : {32, 64, 128, 512, 4096}) {
        unsigned char *buffer = nullptr;
        ASSERT_NE(JIXOsapiHeap_allocateBufferAligned(&buffer, 300, alignment),
                  nullptr);
        // The values wrap after 255, so byte 256 holds 0 again; the checks below apply the same
        // cast.
        for (int i = 0; i < 300; ++i) buffer[i] = static_cast<unsigned char>(i);
        int size = 300;
        for (int step = 0; step < 12; ++step) {
            // Alternates growing and shrinking: 300, 900, 750, 2250, 1425 and so on. The added 300
            // keeps the size from falling below the 300 bytes that are checked after each step.
            size = step % 2 == 0 ? size * 3 : size / 2 + 300;
            ASSERT_NE(JIXOsapiHeap_reallocateBufferAligned(&buffer, size,
                                                           alignment),
                      nullptr);
            ASSERT_EQ(reinterpret_cast<uintptr_t>(buffer) % alignment, 0u);
            ASSERT_EQ(tagBefore(buffer), JIX_OSAPI_HEAP_TAG_BUFFER_ALIGNED);
            for (int i = 0; i < 300; ++i) {
                ASSERT_EQ(buffer[i], static_cast<unsigned char>(i))
                    << "alignment " << alignment << " step " << step;
            }
        }
        JIXOsapiHeap_freeBufferAligned(buffer);
    }
}

/* A reallocation may ask for a smaller alignment than the block had: the
 * content still comes along from wherever the old start lay. */
TEST(HeapTest, ReallocationToASmallerAlignmentKeepsData)
{
    const struct {
        int from;
        int to;
    } cases[] = {{64, 16}, {512, 16}, {4096, 16}, {4096, 32}, {4096, 256}};
    for (const auto &c : cases) {
        // Where the aligned start lies inside the raw block depends on the address the allocator
        // returns, so several rounds give different offsets a chance to occur.
        for (int round = 0; round < 8; ++round) {
            unsigned char *buffer = nullptr;
            ASSERT_NE(JIXOsapiHeap_allocateBufferAligned(&buffer, 300, c.from), nullptr);
            for (int i = 0; i < 300; ++i) {
                // Starting at 1 makes the first byte non-zero, so content replaced by zeroed
                // memory shows at once.
                buffer[i] = static_cast<unsigned char>(i + 1);
            }
            ASSERT_NE(JIXOsapiHeap_reallocateBufferAligned(&buffer, 300, c.to), nullptr);
            ASSERT_EQ(reinterpret_cast<uintptr_t>(buffer) % c.to, 0u);
            ASSERT_EQ(tagBefore(buffer), JIX_OSAPI_HEAP_TAG_BUFFER_ALIGNED);
            for (int i = 0; i < 300; ++i) {
                ASSERT_EQ(buffer[i], static_cast<unsigned char>(i + 1))
                    << "from " << c.from << " to " << c.to << " at " << i;
            }
            JIXOsapiHeap_freeBufferAligned(buffer);
        }
    }
}

TEST(HeapTest, BadRequestsFailWithTheirText)
{
    LogCapture capture;
    void *block = nullptr;
    // Asks for an alignment of 32 without a header, which is refused because an aligned block
    // needs one to find its raw start again. The second request has no alignment and is refused
    // for its null output pointer.
    EXPECT_EQ(JIXOsapiHeap_reallocateMemoryInternal(&block, 10, 32, 0, 0, "op",
                                                    JIX_OSAPI_HEAP_TAG_BUFFER),
              nullptr);
    EXPECT_EQ(JIXOsapiHeap_reallocateMemoryInternal(nullptr, 10, -1, 0, 0, "op",
                                                    JIX_OSAPI_HEAP_TAG_BUFFER),
              nullptr);
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{
                  "op:Invalid memory request: aligned allocation also "
                  "requires a header.\n",
                  "op:NULL pointer passed as output parameter.\n"}));
}

TEST(HeapTest, KindNames)
{
    // A tag that belongs to no kind still gets a printable name, so a log message can be built
    // even from a damaged header.
    const struct { int tag; const char *name; } cases[] = {
        {JIX_OSAPI_HEAP_TAG_STRUCTURE, "JIXOsapiHeap_allocateStructure"},
        {JIX_OSAPI_HEAP_TAG_STRING, "JIXOsapiHeap_allocateString"},
        {JIX_OSAPI_HEAP_TAG_ARRAY, "JIXOsapiHeap_allocateArray"},
        {JIX_OSAPI_HEAP_TAG_BUFFER, "JIXOsapiHeap_allocateBuffer"},
        {JIX_OSAPI_HEAP_TAG_BUFFER_ALIGNED, "JIXOsapiHeap_allocateBufferAligned"},
        {JIX_OSAPI_HEAP_TAG_MALLOC, "JIXOsapiHeap_malloc"},
        {JIX_OSAPI_HEAP_TAG_FREED, "JIXOsapiHeap_freeXXX"},
        {0x12345678, "JIXOsapiHeap_unknownFunction"}};
    for (const auto &c : cases) {
        EXPECT_STREQ(JIXOsapiHeap_allocKind2FcnName(c.tag), c.name);
    }
    // The tag is four letters packed into one int with V in the top byte, 0x56585141. This pins
    // the value itself, not just the name that goes with it.
    EXPECT_EQ(JIX_OSAPI_HEAP_TAG_STRUCTURE, ('V' << 24) | ('X' << 16) | ('Q' << 8) | 'A');
}

/* In a child, so the lowered limit and the forgotten cache stay there. The
 * message goes out through a pipe with write(2): nothing may allocate after
 * the limit is lowered. */
int g_pipe = -1;
// The message method receives nothing but the text, so the pipe's descriptor has to come from
// g_pipe.
int writeToPipe(const char *text)
{
    return static_cast<int>(write(g_pipe, text, std::strlen(text)));
}

TEST(HeapTest, RequestAboveDataLimitIsRefused)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        g_pipe = fds[1];
        JIXLog_registerOnMessageMethod(writeToPipe);
        JIXOsapiLog_g_instrumentationMask |= JIX_LOG_BIT_WARN;
        jixtest::lowerDataLimit(1ul << 30);
        // One byte more than the limit of 1073741824, the smallest request that has to be refused.
        void *block = JIXOsapiHeap_malloc((1ul << 30) + 1);
        // _exit skips exit handlers and the flushing of stdio buffers copied from the parent. The
        // exit status carries the result back: 0 if the request was refused.
        _exit(block == nullptr ? 0 : 1);
    }
    // The parent must close its own write end, or read would never report the end of the pipe.
    // Reading to that end before waitpid also keeps the child from blocking on a full pipe.
    close(fds[1]);
    std::string text;
    char chunk[256];
    ssize_t got;
    while ((got = read(fds[0], chunk, sizeof chunk)) > 0) text.append(chunk, got);
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(text, "JIXOsapiHeap_malloc:!malloc size exceeds heap (" +
                        std::to_string((1ul << 30) + 1) + " > " +
                        std::to_string(1ul << 30) + ")\n");
}

TEST(HeapTest, FailNthAllocationHook)
{
    LogCapture capture;
    // The "!malloc" lines expected below are warnings, so the warning bit is switched on before
    // the hook is armed.
    JIXOsapiLog_g_instrumentationMask |= JIX_LOG_BIT_WARN;
    JIXOsapiHeapTestSupport_failNthAllocation(2);
    void *first = JIXOsapiHeap_malloc(8);
    // The hook counts from 1: the first allocation passes and the failure is still pending. The
    // second uses it up, and the third succeeds again.
    EXPECT_EQ(JIXOsapiHeapTestSupport_failurePending(), 1);
    void *second = JIXOsapiHeap_malloc(8);
    void *third = JIXOsapiHeap_malloc(8);
    EXPECT_EQ(JIXOsapiHeapTestSupport_failurePending(), 0);
    // Sets the mask to the exception bit alone, whatever it held before this test.
    JIXOsapiLog_g_instrumentationMask = JIX_LOG_BIT_EXCEPTION;
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    // Just the second allocation is logged; 12 is ENOMEM on Linux.
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{"JIXOsapiHeap_malloc:!malloc 8 bytes\n",
                                        "JIXOsapiHeap_malloc:errno = 12\n"}));
    JIXOsapiHeap_free(first);
    JIXOsapiHeap_free(third);
}

TEST(HeapTest, HexdumpRows)
{
    LogCapture capture;
    unsigned char bytes[20];
    for (int i = 0; i < 20; ++i) bytes[i] = static_cast<unsigned char>(0x41 + i);
    // A byte that cannot be printed, which must appear as a dot in the text column.
    bytes[1] = 0x01;
    JIXOsapiMemory_hexdump("lbl", bytes, 20);
    JIXOsapiMemory_hexdump(nullptr, bytes, 3);
    JIXOsapiMemory_hexdump("none", bytes, 0);
    std::vector<std::string> rows = capture.debugLines();
    // 20 bytes make two rows of at most 16 and 3 bytes make one, while a length of 0 prints
    // nothing.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0],
              "lbl:00000000:  41 01 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50 "
              "|A.CDEFGHIJKLMNOP|\n");
    // A missing byte takes three columns in the hex part and one in the text part: with 4 bytes in
    // the row, 12 are missing, which gives 36 and 12 spaces.
    EXPECT_EQ(rows[1], "lbl:00000010:  51 52 53 54" + std::string(36, ' ') +
                           " |QRST" + std::string(12, ' ') + "|\n");
    EXPECT_EQ(rows[0].size(), rows[1].size());
    // Without a label the row starts at the offset, and the colon that follows a label is left out
    // too.
    EXPECT_EQ(rows[2], "00000000:  41 01 43" + std::string(39, ' ') +
                           " |A.C" + std::string(13, ' ') + "|\n");
}

TEST(HeapTest, StatisticsAreZero)
{
    JIXOsapiHeapStat stat;
    // Filled with ones first, so zeros afterwards must have been written by JIXOsapiHeap_statGet.
    std::memset(&stat, 0xFF, sizeof stat);
    JIXOsapiHeap_statGet(&stat);
    EXPECT_TRUE(JIXOsapiMemory_isZero(&stat, sizeof stat));
    EXPECT_EQ(JIXOsapiHeap_blockInfoGet(), 0);
    // 70 is not a multiple of 8, so a check that works in larger units has a tail to cover. Byte
    // 69 is the last one: it must count for length 70 but not for 69.
    unsigned char bytes[70] = {};
    EXPECT_TRUE(JIXOsapiMemory_isZero(bytes, 0));
    EXPECT_TRUE(JIXOsapiMemory_isZero(bytes, 70));
    bytes[69] = 1;
    EXPECT_FALSE(JIXOsapiMemory_isZero(bytes, 70));
    EXPECT_TRUE(JIXOsapiMemory_isZero(bytes, 69));
}

}  // namespace
