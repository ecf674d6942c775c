/* One million messages of random length through the queue: between two
 * threads of this process, and from a forked child to its parent over a
 * System V shared-memory segment. Every message carries its number and a
 * checksum of its bytes; the reader checks both, and releases some pairs of
 * slots out of order. */
#include "datastruct/ConcurrentQueue.h"

#include "platform/sharedMemorySegment.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr int kMessages = 1000000;
constexpr int kSizeMax = 512;
constexpr int kCount = 64;
constexpr int kMaxBytes = 16384;
constexpr int kHeader = 8; /* message number, checksum */
constexpr auto kTimeLimit = std::chrono::seconds(60);

uint32_t nextRandom(uint32_t *state)
{
    uint32_t x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return *state = x;
}

uint32_t checksum(const unsigned char *bytes, int length)
{
    uint32_t hash = 2166136261u;
    for (int i = 0; i < length; ++i) hash = (hash ^ bytes[i]) * 16777619u;
    return hash;
}

/* Writes kMessages messages. Returns: true when all were written in time. */
bool writeAll(REDAConcurrentQueue *q)
{
    uint32_t random = 0x9E3779B9u;
    auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
    for (uint32_t seq = 0; seq < uint32_t(kMessages); ++seq) {
        int size = kHeader + int(nextRandom(&random) % (kSizeMax - kHeader + 1));
        int slot;
        void *data;
        while (!REDAConcurrentQueue_startWriteEA(q, &slot, &data, size, 1)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            sched_yield();
        }
        unsigned char *bytes = static_cast<unsigned char *>(data);
        uint32_t fill = seq * 2654435761u + 1u;
        for (int i = kHeader; i < size; ++i) {
            bytes[i] = static_cast<unsigned char>(nextRandom(&fill));
        }
        uint32_t sum = checksum(bytes + kHeader, size - kHeader);
        std::memcpy(bytes, &seq, 4);
        std::memcpy(bytes + 4, &sum, 4);
        if (!REDAConcurrentQueue_commitWriteEA(q, slot)) return false;
    }
    return true;
}

struct ReadResult {
    int received = 0;     /* messages taken */
    int outOfOrder = 0;   /* a number other than the one expected */
    int badChecksum = 0;  /* bytes that do not match their checksum */
    int swappedReleases = 0; /* pairs released newer first */
    bool timedOut = false;
};

bool checkMessage(const void *data, int size, uint32_t expected, ReadResult *r)
{
    const unsigned char *bytes = static_cast<const unsigned char *>(data);
    uint32_t seq, sum;
    std::memcpy(&seq, bytes, 4);
    std::memcpy(&sum, bytes + 4, 4);
    if (seq != expected) ++r->outOfOrder;
    if (checksum(bytes + kHeader, size - kHeader) != sum) ++r->badChecksum;
    ++r->received;
    return seq == expected;
}

/* Reads kMessages messages, holding every seventh one until the next has
 * been read and released. */
ReadResult readAll(REDAConcurrentQueue *q)
{
    ReadResult r;
    auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
    int heldSlot = -1;
    for (uint32_t seq = 0; seq < uint32_t(kMessages); ++seq) {
        int slot;
        void *data;
        int size;
        while ((size = REDAConcurrentQueue_startReadEA(q, &slot, &data, 2)) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                r.timedOut = true;
                return r;
            }
            sched_yield();
        }
        checkMessage(data, size, seq, &r);
        if (heldSlot < 0 && seq % 7 == 0) {
            heldSlot = slot;
            continue;
        }
        REDAConcurrentQueue_finishReadEA(q, slot);
        if (heldSlot >= 0) {
            REDAConcurrentQueue_finishReadEA(q, heldSlot);
            heldSlot = -1;
            ++r.swappedReleases;
        }
    }
    if (heldSlot >= 0) REDAConcurrentQueue_finishReadEA(q, heldSlot);
    return r;
}

void expectAllGood(const ReadResult &r)
{
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.received, kMessages);
    EXPECT_EQ(r.outOfOrder, 0);
    EXPECT_EQ(r.badChecksum, 0);
    EXPECT_GT(r.swappedReleases, kMessages / 8);
}

TEST(ConcurrentQueueStressTest, MillionMessagesBetweenThreads)
{
    for (int version : {2, 1}) {
        SCOPED_TRACE("version " + std::to_string(version));
        int total = REDAConcurrentQueue_getSizeRequired(kSizeMax, kCount, kMaxBytes);
        std::vector<uint64_t> memory(size_t(total) / 8 + 1);
        REDAConcurrentQueue writer, reader;
        ASSERT_EQ(REDAConcurrentQueue_create(&writer, version == 1 ? -kCount : kCount,
                                             kSizeMax, memory.data(), total), 1);
        ASSERT_EQ(REDAConcurrentQueue_attach(&reader, memory.data()), 1);
        bool written = false;
        std::thread thread([&] { written = writeAll(&writer); });
        ReadResult r = readAll(&reader);
        thread.join();
        EXPECT_TRUE(written);
        expectAllGood(r);
        REDAConcurrentQueueStateInfo info;
        ASSERT_EQ(REDAConcurrentQueue_getQueueStateInfoReadEA(&reader, &info), 1);
        EXPECT_EQ(info.bytesWritten, info.bytesRead);
        EXPECT_EQ(info.readIndex, -1);
        EXPECT_EQ(info.readInProgress, 0);
    }
}

/* A segment keyed by this process's id, removed when the test leaves,
 * however it leaves. */
struct Segment {
    explicit Segment(int bytes)
        : key(0x20000000 | ((getpid() & 0xFFFFFF) << 4) | 1)
    {
        ok = JIXOsapiSharedMemorySegment_createOrAttach(&handle, nullptr, key,
                                                        bytes, getpid());
    }
    ~Segment()
    {
        if (ok) JIXOsapiSharedMemorySegment_delete(&handle);
    }
    int key;
    int ok = 0;
    JIXOsapiSharedMemorySegmentHandle handle =
        JIX_OSAPI_SHARED_MEMORY_SEGMENT_HANDLE_INVALID;
};

TEST(ConcurrentQueueStressTest, MillionMessagesFromForkedChildOverSegment)
{
    int total = REDAConcurrentQueue_getSizeRequired(kSizeMax, kCount, kMaxBytes);
    Segment segment(total);
    ASSERT_EQ(segment.ok, 1);
    REDAConcurrentQueue reader;
    ASSERT_EQ(REDAConcurrentQueue_create(&reader, kCount, kSizeMax,
                                         segment.handle.userArea, total), 1);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        /* The child attaches the segment again by its key, at another
         * address, as a separate process of the host would. */
        JIXOsapiSharedMemorySegmentHandle mine =
            JIX_OSAPI_SHARED_MEMORY_SEGMENT_HANDLE_INVALID;
        REDAConcurrentQueue writer;
        if (!JIXOsapiSharedMemorySegment_attach_ex(&mine, nullptr, segment.key, total) ||
            mine.userArea == segment.handle.userArea ||
            !REDAConcurrentQueue_attach(&writer, mine.userArea)) {
            _exit(2);
        }
        bool ok = writeAll(&writer);
        REDAConcurrentQueue_detach(&writer);
        JIXOsapiSharedMemorySegment_detach(&mine);
        _exit(ok ? 0 : 1);
    }
    ReadResult r = readAll(&reader);
    if (r.timedOut) kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    expectAllGood(r);
    EXPECT_EQ(REDAConcurrentQueue_unlink(&reader), 1);
}

}  // namespace
