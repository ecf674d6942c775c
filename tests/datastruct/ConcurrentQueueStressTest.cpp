/* One million messages of random length through the queue: between two
 * threads of this process, and from a forked child to its parent over a
 * System V shared-memory segment. Every message carries its number and a
 * checksum of its bytes; the reader checks both, and releases some pairs of
 * slots out of order. A third test kills its producer processes at random
 * steps while the reader discards the slots dead writers left. */
#include "datastruct/ConcurrentQueue.h"
#include "datastruct/ConcurrentQueueTestSupport.h"

#include "platform/sharedMemorySegment.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mman.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr int kMessages = 1000000;
constexpr int kSizeMax = 512;
constexpr int kCount = 64;
constexpr int kMaxBytes = 16384;
constexpr int kHeader = 8; /* message number, checksum */
/* A side fails only when it makes no progress for this long: the bound
 * catches a wedged queue without timing the whole run, which a sanitizer
 * build or a loaded machine stretches many times over. */
constexpr auto kStallLimit = std::chrono::seconds(60);

/* Deadline that moves forward whenever the side makes progress. */
struct StallClock {
    std::chrono::steady_clock::time_point deadline =
        std::chrono::steady_clock::now() + kStallLimit;
    void progressed() { deadline = std::chrono::steady_clock::now() + kStallLimit; }
    bool stalled() const { return std::chrono::steady_clock::now() > deadline; }
};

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

/* Writes kMessages messages. Returns: true when all were written without
 * the reader stalling. */
bool writeAll(REDAConcurrentQueue *q)
{
    uint32_t random = 0x9E3779B9u;
    StallClock clock;
    for (uint32_t seq = 0; seq < uint32_t(kMessages); ++seq) {
        int size = kHeader + int(nextRandom(&random) % (kSizeMax - kHeader + 1));
        int slot;
        void *data;
        while (!REDAConcurrentQueue_startWriteEA(q, &slot, &data, size, 1)) {
            if (clock.stalled()) return false;
            sched_yield();
        }
        clock.progressed();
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
    bool timedOut = false;   /* no message arrived within kStallLimit */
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
    StallClock clock;
    int heldSlot = -1;
    for (uint32_t seq = 0; seq < uint32_t(kMessages); ++seq) {
        int slot;
        void *data;
        int size;
        while ((size = REDAConcurrentQueue_startReadEA(q, &slot, &data, 2)) == 0) {
            if (clock.stalled()) {
                r.timedOut = true;
                return r;
            }
            sched_yield();
        }
        clock.progressed();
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

/* ------------------------------------------------------------------------
 * Producers killed at random steps. Producers are forked one at a time; each
 * takes message numbers from a counter in shared memory (taken before the
 * message is written, so a killed producer loses its message but never sends
 * one twice) and SIGKILLs itself at random steps of startWrite and in the
 * middle of copying a message. The consumer reads in the parent; when its
 * producer is dead it discards the slot the producer left reserved, as the
 * shared-memory transport does, and forks the next one. */

struct KillControl {
    uint32_t nextSeq;   /* next message number a producer takes */
    uint32_t seed;      /* of the producers' random kill steps */
};

/* Size of message seq: derived from the number so the reader can check it. */
int killSizeOf(uint32_t seq)
{
    uint32_t x = seq * 2654435761u + 12345u;
    return kHeader + int(nextRandom(&x) % (kSizeMax - kHeader + 1));
}

uint32_t g_killRandom = 1;
constexpr uint32_t kKillOneIn = 1500; /* chance per step of dying */

void killAtRandomStep(void *, const char *, int)
{
    if (nextRandom(&g_killRandom) % kKillOneIn == 0) raise(SIGKILL);
}

/* Writes message seq, of killSizeOf(seq) bytes, to bytes: bytes derived
 * from the number, then the number and their checksum. A producer (mayDie)
 * may kill itself halfway through the copy. */
void fillKillMessage(unsigned char *bytes, uint32_t seq, int size, bool mayDie)
{
    uint32_t fill = seq ^ 0xA5A5A5A5u;
    if (fill == 0) fill = 1;
    for (int i = kHeader; i < size; ++i) {
        bytes[i] = static_cast<unsigned char>(nextRandom(&fill));
        if (mayDie && i == size / 2 && nextRandom(&g_killRandom) % kKillOneIn == 0) {
            raise(SIGKILL);
        }
    }
    uint32_t sum = checksum(bytes + kHeader, size - kHeader);
    std::memcpy(bytes, &seq, 4);
    std::memcpy(bytes + 4, &sum, 4);
}

[[noreturn]] void produceUntilKilled(REDAConcurrentQueue *q, KillControl *control,
                                     uint32_t messages)
{
    g_killRandom = control->seed ^ (uint32_t(getpid()) * 2246822519u);
    if (g_killRandom == 0) g_killRandom = 1;
    REDAConcurrentQueueTestSupport_setStepHook(killAtRandomStep, nullptr);
    for (;;) {
        uint32_t seq = __atomic_load_n(&control->nextSeq, __ATOMIC_RELAXED);
        if (seq >= messages) _exit(0);
        __atomic_store_n(&control->nextSeq, seq + 1, __ATOMIC_RELAXED);
        int size = killSizeOf(seq);
        int slot;
        void *data;
        while (!REDAConcurrentQueue_startWriteEA(q, &slot, &data, size, getpid())) {
            sched_yield();
        }
        fillKillMessage(static_cast<unsigned char *>(data), seq, size, true);
        if (!REDAConcurrentQueue_commitWriteEA(q, slot)) _exit(3);
    }
}

/* One million messages when JIX_STRESS=full; by default (and in CI) a
 * bounded run of a few seconds. */
uint32_t killTestMessages()
{
    const char *mode = std::getenv("JIX_STRESS");
    return mode != nullptr && std::strcmp(mode, "full") == 0 ? 1000000u : 100000u;
}

TEST(ConcurrentQueueStressTest, ProducersKilledAtRandomStepsLoseOnlyTheirMessage)
{
    const uint32_t messages = killTestMessages();
    const uint32_t seed = uint32_t(getpid()) * 2654435761u ^
        uint32_t(std::chrono::steady_clock::now().time_since_epoch().count());
    SCOPED_TRACE("seed " + std::to_string(seed));
    int total = REDAConcurrentQueue_getSizeRequired(kSizeMax, kCount, kMaxBytes);
    size_t mapped = size_t(total) + sizeof(KillControl) + 8;
    void *memory = mmap(nullptr, mapped, PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    KillControl *control = reinterpret_cast<KillControl *>(
        static_cast<unsigned char *>(memory) + ((size_t(total) + 7) & ~size_t(7)));
    control->nextSeq = 0;
    control->seed = seed;
    REDAConcurrentQueue reader;
    ASSERT_EQ(REDAConcurrentQueue_create(&reader, kCount, kSizeMax, memory, total), 1);

    int kills = 0, publishedKills = 0, received = 0;
    int duplicates = 0, corrupt = 0, badSize = 0;
    int64_t lastSeq = -1;
    bool producersDone = false, stalled = false;
    StallClock clock;
    pid_t child = -1;
    auto startProducer = [&] {
        child = fork();
        if (child == 0) {
            REDAConcurrentQueue writer;
            if (!REDAConcurrentQueue_attach(&writer, memory)) _exit(2);
            produceUntilKilled(&writer, control, messages);
        }
    };
    /* Checks and releases one message. */
    auto accept = [&](int slot, const void *data, int size) {
        const unsigned char *bytes = static_cast<const unsigned char *>(data);
        uint32_t seq, sum;
        std::memcpy(&seq, bytes, 4);
        std::memcpy(&sum, bytes + 4, 4);
        if (int64_t(seq) <= lastSeq) ++duplicates;
        if (seq >= messages || size != killSizeOf(seq)) {
            ++badSize;
        } else if (checksum(bytes + kHeader, size - kHeader) != sum) {
            ++corrupt;
        }
        lastSeq = std::max<int64_t>(lastSeq, seq);
        ++received;
        REDAConcurrentQueue_finishReadEA(&reader, slot);
    };
    startProducer();
    ASSERT_GT(child, 0);
    for (;;) {
        int slot;
        void *data;
        int size = REDAConcurrentQueue_startReadEA(&reader, &slot, &data, 1);
        if (size > 0) {
            clock.progressed();
            accept(slot, data, size);
            continue;
        }
        if (producersDone) break; /* the last producer exited and all is read */
        int status = 0;
        pid_t reaped = waitpid(child, &status, WNOHANG);
        if (reaped == 0) {
            if (clock.stalled()) {
                stalled = true;
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
                break;
            }
            sched_yield();
            continue;
        }
        ASSERT_EQ(reaped, child);
        if (WIFEXITED(status)) {
            ASSERT_EQ(WEXITSTATUS(status), 0);
            producersDone = true; /* read what is left, then stop */
            continue;
        }
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        ++kills;
        const int32_t *state = reinterpret_cast<const int32_t *>(
            static_cast<unsigned char *>(memory) + REDA_CONCURRENT_QUEUE_STATE_OFFSET);
        const int32_t *journal = reinterpret_cast<const int32_t *>(
            static_cast<unsigned char *>(memory) + REDA_CONCURRENT_QUEUE_JOURNAL_OFFSET);
        if (state[REDA_CQ_WRITER_UPDATING] &&
            state[REDA_CQ_WRITE_INDEX] != journal[REDA_CQ_WRITE_INDEX]) {
            ++publishedKills; /* died between publishing writeIndex and the flag */
        }
        /* Read what the dead producer committed, then drop its slot. */
        while ((size = REDAConcurrentQueue_startReadEA(&reader, &slot, &data, 1)) > 0) {
            accept(slot, data, size);
        }
        REDAConcurrentQueueTestSupport_discardReservedSlotReadEA(&reader);
        clock.progressed();
        startProducer();
        ASSERT_GT(child, 0);
    }
    EXPECT_FALSE(stalled) << "no message for " << kStallLimit.count() << " s";
    EXPECT_EQ(duplicates, 0);
    EXPECT_EQ(badSize, 0);
    EXPECT_EQ(corrupt, 0);
    EXPECT_GT(kills, 10);
    EXPECT_GT(publishedKills, 0) << "the window after writeIndex was never hit";
    EXPECT_LE(int64_t(messages) - received, kills) << "lost more than the killed";
    /* A producer killed in startWrite after it raised bytesWritten but
     * before it published writeIndex leaves that reservation to the repair
     * the next writer's startWrite runs. When it held the last number its
     * successor exited without writing, so nothing has repaired it yet; a
     * writer of this process now writes one closing message, as the next
     * producer would, and the reader takes it. */
    REDAConcurrentQueue writer;
    ASSERT_EQ(REDAConcurrentQueue_attach(&writer, memory), 1);
    const int closingSize = killSizeOf(messages);
    std::vector<unsigned char> closing(static_cast<size_t>(closingSize));
    fillKillMessage(closing.data(), messages, closingSize, false);
    int slot;
    void *data;
    ASSERT_EQ(REDAConcurrentQueue_startWriteEA(&writer, &slot, &data, closingSize, getpid()), 1);
    std::memcpy(data, closing.data(), closing.size());
    ASSERT_EQ(REDAConcurrentQueue_commitWriteEA(&writer, slot), 1);
    ASSERT_EQ(REDAConcurrentQueue_startReadEA(&reader, &slot, &data, 1), closingSize);
    EXPECT_EQ(std::memcmp(data, closing.data(), closing.size()), 0);
    REDAConcurrentQueue_finishReadEA(&reader, slot);
    REDAConcurrentQueueStateInfo info;
    ASSERT_EQ(REDAConcurrentQueue_getQueueStateInfoReadEA(&reader, &info), 1);
    EXPECT_EQ(info.bytesWritten, info.bytesRead);
    EXPECT_EQ(info.readIndex, -1);
    std::printf("%u messages, %d received, %d producers killed (%d after "
                "writeIndex)\n", messages, received, kills, publishedKills);
    munmap(memory, mapped);
}

}  // namespace
