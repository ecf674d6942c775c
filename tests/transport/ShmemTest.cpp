/* Tests of the shared-memory transport over real System V segments and
 * semaphores, with writers and receivers in forked processes. Every fixture
 * uses its own block of keys (from the process id), removed on teardown. */
#include "transport/Shmem.h"
#include "transport/ShmemTestSupport.h"
#include "transport/TransportLog.h"

#include "platform/HeapTestSupport.h"
#include "platform/Host.h"

#include "support/LogCapture.h"
#include "support/NetNamespaceSupport.h"
#include "support/ScopedLogMasks.h"
#include "support/TestTiming.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/ipc.h>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kKeysPerBlock = 64;

/* Keys base .. base + 63: segments at +0, semaphores at +16, mutexes at
 * +32, for ports 1 to 15. */
class ShmemKeys {
public:
    ShmemKeys()
    {
        static std::atomic<int> nextBlock{0};
        base_ = 0x50000000 | ((getpid() & 0x3FFFF) << 10) |
                ((nextBlock++ & 0xF) << 6);
    }
    ~ShmemKeys()
    {
        for (int i = 0; i < kKeysPerBlock; ++i) {
            const int shm = shmget(base_ + i, 0, 0);
            if (shm >= 0) shmctl(shm, IPC_RMID, nullptr);
            const int sem = semget(base_ + i, 0, 0);
            if (sem >= 0) semctl(sem, 0, IPC_RMID);
        }
    }
    int base() const { return base_; }

private:
    int base_;
};

struct ShmemFixture : ::testing::Test {
    ShmemKeys keys;
    VEXA_Transport_Shmem_Property property = VEXA_TRANSPORT_SHMEM_PROPERTY_DEFAULT;
    std::vector<VEXA_Transport_Plugin *> plugins;

    void SetUp() override
    {
        property.parent.message_size_max = 1024;
        property.received_message_count_max = 64;
        property.receive_buffer_size = 64 * 1024;
        property.segmentKeyOffset = keys.base();
        property.semaphoreKeyOffset = keys.base() + 16;
        property.mutexKeyOffset = keys.base() + 32;
    }
    void TearDown() override
    {
        VEXA_Transport_ShmemTestSupport_setReservedHook(nullptr, nullptr);
        for (VEXA_Transport_Plugin *p : plugins) p->delete_cEA(p, nullptr);
    }

    VEXA_Transport_Plugin *make(const VEXA_Transport_Shmem_Property &p)
    {
        VEXA_Transport_Plugin *plugin = VEXA_Transport_Shmem_newI(&p, nullptr);
        if (plugin != nullptr) plugins.push_back(plugin);
        return plugin;
    }

    /* A receive resource in one plug-in and a send resource to it in
     * another. */
    struct Link {
        VEXA_Transport_Plugin *reader = nullptr;
        VEXA_Transport_Plugin *writer = nullptr;
        VEXA_Transport_RecvResource_t r = {};
        VEXA_Transport_SendResource_t s = {};
        int32_t port = 0;
    };
    /* Makes link's plug-ins and resources at port; a fatal failure when
     * one cannot be made (ASSERT_NO_FATAL_FAILURE). */
    void connect(Link &link, int32_t port)
    {
        link.reader = make();
        link.writer = make();
        ASSERT_TRUE(link.reader && link.writer);
        link.port = port;
        ASSERT_EQ(
            link.reader->create_recvresource_rrEA(link.reader, &link.r, &link.port, nullptr, 0), 1);
        ASSERT_EQ(link.writer->create_sendresource_srEA(link.writer, &link.s, nullptr, port, 0), 1);
    }
    void disconnect(Link &link)
    {
        link.writer->destroy_sendresource_srEA(link.writer, &link.s);
        link.reader->destroy_recvresource_rrEA(link.reader, &link.r);
    }
    VEXA_Transport_Plugin *make() { return make(property); }

    /* The property with 128 slots whose queue, for less data room, needs
     * the same segment size as property's. */
    VEXA_Transport_Shmem_Property moreSlotsInTheSameSegment() const
    {
        VEXA_Transport_Shmem_Property larger = property;
        larger.received_message_count_max = 128;
        larger.receive_buffer_size -=
            REDAConcurrentQueue_getOverhead(larger.parent.message_size_max, 128) -
            REDAConcurrentQueue_getOverhead(property.parent.message_size_max,
                                            property.received_message_count_max);
        return larger;
    }
    /* Leaves the segment of a receiver of prop at port as a process killed
     * while it owned the port leaves it (ASSERT_NO_FATAL_FAILURE). */
    static void leaveDeadReceiver(const VEXA_Transport_Shmem_Property &prop, int32_t port);
    void expectUnflushableSegmentReplaced(int32_t port, bool readInProgress);

    static int sendBytes(VEXA_Transport_Plugin *p, VEXA_Transport_SendResource_t *s,
                         const std::string &bytes)
    {
        VEXA_Transport_Buffer b = {static_cast<int32_t>(bytes.size()),
                                   const_cast<char *>(bytes.data())};
        return p->send(p, s, nullptr, 0, 0, &b, 1, nullptr);
    }
    /* Receives one message and returns its bytes ("" for none). */
    static std::string receive(VEXA_Transport_Plugin *p, VEXA_Transport_RecvResource_t *r,
                               int *result = nullptr)
    {
        VEXA_Transport_Message m;
        const int rc = p->receive_rEA(p, &m, nullptr, r, nullptr);
        if (result != nullptr) *result = rc;
        std::string bytes;
        if (m.loaned_buffer_param != VEXA_TRANSPORT_LOANED_BUFFER_PARAM_NONE) {
            bytes.assign(m.buffer.pointer, static_cast<size_t>(m.buffer.length));
            p->return_loaned_buffer_rEA(p, r, &m, nullptr);
        }
        return bytes;
    }
};

/* Forks a child running body; the child exits with body's result. */
template <class F>
pid_t spawn(F body)
{
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    return pid;
}

int waitExit(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

/* A one-byte pipe from a child to its parent. */
struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe(fd), 0); }
    ~Pipe()
    {
        close(fd[0]);
        close(fd[1]);
    }
    void post() { (void)!write(fd[1], "x", 1); }
    bool wait()
    {
        char c;
        return read(fd[0], &c, 1) == 1;
    }
};

void ShmemFixture::leaveDeadReceiver(const VEXA_Transport_Shmem_Property &prop, int32_t port)
{
    Pipe ready;
    const pid_t owner = spawn([&prop, &ready, port] {
        VEXA_Transport_Plugin *q = VEXA_Transport_Shmem_newI(&prop, nullptr);
        VEXA_Transport_RecvResource_t rr = {};
        int32_t at = port;
        if (!q->create_recvresource_rrEA(q, &rr, &at, nullptr, 0)) return 1;
        ready.post();
        pause();
        return 0;
    });
    ASSERT_TRUE(ready.wait());
    kill(owner, SIGKILL);
    ASSERT_EQ(waitExit(owner), 128 + SIGKILL);
}

TEST_F(ShmemFixture, PropertyChecksAndFixedAnswers)
{
    struct Case {
        const char *name;
        void (*edit)(VEXA_Transport_Shmem_Property *);
        const char *message;
    } cases[] = {
        {"classid", [](VEXA_Transport_Shmem_Property *p) { p->parent.classid = 5; },
         "classid is incorrect"},
        {"bits", [](VEXA_Transport_Shmem_Property *p) { p->parent.address_bit_count = 1; },
         "address_bit_count is incorrect"},
        {"count", [](VEXA_Transport_Shmem_Property *p) { p->received_message_count_max = 0; },
         "received_message_count_max < 1"},
        {"buffer", [](VEXA_Transport_Shmem_Property *p) { p->receive_buffer_size = 100; },
         "receive_buffer_size < message_size_max"},
    };
    for (const Case &c : cases) {
        VEXA_Transport_Shmem_Property p = property;
        c.edit(&p);
        LogCapture log;
        EXPECT_EQ(make(p), nullptr) << c.name;
        EXPECT_TRUE(log.contains(c.message)) << c.name << log.text();
        EXPECT_TRUE(log.contains("Invalid transport properties.")) << c.name;
    }
    VEXA_Transport_Shmem_Property old = property;
    old.parent.classid = VEXA_TRANSPORT_CLASSID_SHMEM_510;
    EXPECT_NE(make(old), nullptr) << "the older class id is accepted";

    VEXA_Transport_Plugin *p = VEXA_Transport_Shmem_newI(nullptr, nullptr);
    ASSERT_NE(p, nullptr);
    plugins.push_back(p);
    const auto *defaults = reinterpret_cast<const VEXA_Transport_Shmem_Property *>(p->property);
    EXPECT_EQ(defaults->parent.classid, 0x01000000);
    EXPECT_EQ(defaults->parent.properties_bitmap, 2);
    EXPECT_EQ(defaults->parent.message_size_max, 65536);
    EXPECT_EQ(defaults->receive_buffer_size, 1048576);
    EXPECT_EQ(defaults->mutexKeyOffset, 0xB00000);
    EXPECT_STREQ(p->get_class_name_cEA(p), "shmem");
    VEXA_Transport_Address a;
    EXPECT_EQ(p->string_to_address_cEA(p, &a, "1.2.3.4"), 0);
    int32_t more = -1, count = -1;
    VEXA_Transport_Interface ifs[2] = {};
    EXPECT_EQ(p->get_receive_interfaces_cEA(p, &more, &count, ifs, 2), 1);
    EXPECT_EQ(more, 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(ifs[0].transport_classid, 0x01000000);
    EXPECT_EQ(p->get_receive_interfaces_cEA(p, &more, &count, ifs, 0), 1);
    EXPECT_EQ(more, 1);
    EXPECT_EQ(count, 1) << "count untouched";
    VEXA_Transport_Address multicast = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 239, 1, 1, 1}};
    VEXA_Transport_SendResource_t s = {};
    EXPECT_EQ(p->create_sendresource_srEA(p, &s, &multicast, 1, 0), 0);
    VEXA_Transport_RecvResource_t r = {};
    int32_t port = 1;
    EXPECT_EQ(p->create_recvresource_rrEA(p, &r, &port, &multicast, 0), 0);
}

TEST_F(ShmemFixture, SendBeforeReceiverThenDeliversGatheredMessage)
{
    VEXA_Transport_Plugin *reader = make();
    VEXA_Transport_Plugin *writer = make();
    ASSERT_TRUE(reader && writer);
    VEXA_Transport_SendResource_t s = {};
    ASSERT_EQ(writer->create_sendresource_srEA(writer, &s, nullptr, 3, 0), 1);
    {
        LogCapture log;
        EXPECT_EQ(sendBytes(writer, &s, "early"), 0);
        EXPECT_EQ(log.text(), "") << "no receiver is not an error";
    }
    VEXA_Transport_RecvResource_t r = {};
    int32_t port = 3;
    ASSERT_EQ(reader->create_recvresource_rrEA(reader, &r, &port, nullptr, 0), 1);
    char head[] = "ab", tail[] = "cde";
    VEXA_Transport_Buffer parts[] = {{2, head}, {0, nullptr}, {3, tail}};
    EXPECT_EQ(writer->send(writer, &s, nullptr, 3, 0, parts, 3, nullptr), 1);
    EXPECT_EQ(receive(reader, &r), "abcde");
    EXPECT_EQ(reader->share_recvresource_rrEA(reader, &r, 3, nullptr, 0), 1);
    EXPECT_EQ(reader->share_recvresource_rrEA(reader, &r, 4, nullptr, 0), 0);
    EXPECT_EQ(writer->share_sendresource_srEA(writer, &s, nullptr, 3, 0), 1);
    writer->destroy_sendresource_srEA(writer, &s);
    reader->destroy_recvresource_rrEA(reader, &r);
}

TEST_F(ShmemFixture, FullQueueReportedAtLocalStatus)
{
    VEXA_Transport_Plugin *p = make();
    ASSERT_NE(p, nullptr);
    VEXA_Transport_RecvResource_t r = {};
    int32_t port = 0;
    ASSERT_EQ(p->create_recvresource_rrEA(p, &r, &port, nullptr, 0), 1);
    EXPECT_EQ(port, 1) << "the first automatic port";
    VEXA_Transport_SendResource_t s = {};
    ASSERT_EQ(p->create_sendresource_srEA(p, &s, nullptr, port, 0), 1);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(sendBytes(p, &s, "m"), 1) << i;
    int sub = 0, inst = 0;
    VEXA_Transport_Log_getBitmaps(&sub, &inst);
    VEXA_Transport_Log_setBitmaps(sub, inst | JIX_LOG_BIT_LOCAL);
    LogCapture log;
    EXPECT_EQ(sendBytes(p, &s, "m"), 0);
    VEXA_Transport_Log_setBitmaps(sub, inst);
    EXPECT_TRUE(log.contains("shmem queue for port 0x1 is full "
                             "(received_message_count_max=64, receive_buffer_size="))
        << log.text();
    EXPECT_EQ(receive(p, &r), "m");
    EXPECT_EQ(sendBytes(p, &s, "n"), 1) << "room again after one read";
    p->destroy_sendresource_srEA(p, &s);
    p->destroy_recvresource_rrEA(p, &r);
}

TEST_F(ShmemFixture, SecondReceiverInAnotherProcessIsInUse)
{
    /* Whatever the queue limits of the second one: the port is in use, and
     * the second plug-in stays usable for other ports. */
    VEXA_Transport_Plugin *p = make();
    ASSERT_NE(p, nullptr);
    VEXA_Transport_RecvResource_t r = {};
    int32_t port = 2;
    ASSERT_EQ(p->create_recvresource_rrEA(p, &r, &port, nullptr, 0), 1);
    for (const int32_t bufferSize : {property.receive_buffer_size, 32 * 1024}) {
        VEXA_Transport_Shmem_Property prop = property;
        prop.receive_buffer_size = bufferSize;
        const pid_t child = spawn([&prop] {
            VEXA_Transport_Plugin *q = VEXA_Transport_Shmem_newI(&prop, nullptr);
            int sub = 0, inst = 0;
            VEXA_Transport_Log_getBitmaps(&sub, &inst);
            VEXA_Transport_Log_setBitmaps(sub, inst | JIX_LOG_BIT_LOCAL);
            LogCapture log;
            VEXA_Transport_RecvResource_t other = {};
            int32_t samePort = 2;
            const int rc = q->create_recvresource_rrEA(q, &other, &samePort, nullptr, 0);
            const bool inUse = log.contains("0X2 in use");
            const int valid = VEXA_Transport_Shmem_is_valid(q);
            q->delete_cEA(q, nullptr);
            return rc == 0 && inUse && valid == 1 ? 0 : 1;
        });
        EXPECT_EQ(waitExit(child), 0) << bufferSize;
    }
    p->destroy_recvresource_rrEA(p, &r);
}

/* Overwrites the generation in the transport header of the segment of
 * key, as another process may have left it. Returns: whether it could. */
bool setSegmentGeneration(int key, int32_t generation)
{
    const int id = shmget(key, 0, 0);
    if (id < 0) return false;
    void *at = shmat(id, nullptr, 0);
    if (at == reinterpret_cast<void *>(-1)) return false;
    auto *header =
        reinterpret_cast<VEXA_Transport_Shmem_SegmentHeader *>(static_cast<char *>(at) + 16);
    header->generation = generation;
    return shmdt(at) == 0;
}

TEST_F(ShmemFixture, CrashedReceiverSegmentReusedOrRecreated)
{
    /* A receiver dies with messages queued; the next one reuses the segment
     * but starts empty. A receiver of the other protocol major version, or
     * of another segment size, makes the next one delete and create the
     * segment again, whatever generation the dead one's header holds. */
    constexpr int32_t v1 = static_cast<int32_t>(0x80000000u | 7399u);
    const int32_t size = property.receive_buffer_size;
    struct Case {
        const char *name;
        int32_t deadSnifferPort;
        int32_t deadBufferSize;
        const char *replacedBecause; /* logged; NULL: reused */
        int32_t deadGeneration;      /* 0: as the dead receiver left it */
    } cases[] = {
        {"same version", 7399, size, nullptr, 0},
        {"major version 1", v1, size, "incompatible shared memory protocol detected.", 0},
        {"major version 1 at the last generation", v1, size,
         "incompatible shared memory protocol detected.", INT32_MAX},
        {"another size", 7399, 32 * 1024, "has size", 0},
    };
    for (const Case &c : cases) {
        VEXA_Transport_Shmem_Property dead = property;
        dead.snifferPort = c.deadSnifferPort;
        dead.receive_buffer_size = c.deadBufferSize;
        Pipe ready;
        const pid_t child = spawn([&dead, &ready] {
            VEXA_Transport_Plugin *q = VEXA_Transport_Shmem_newI(&dead, nullptr);
            VEXA_Transport_RecvResource_t rr = {};
            VEXA_Transport_SendResource_t ss = {};
            int32_t port = 5;
            if (!q->create_recvresource_rrEA(q, &rr, &port, nullptr, 0)) return 1;
            q->create_sendresource_srEA(q, &ss, nullptr, 5, 0);
            for (int i = 0; i < 3; ++i) sendBytes(q, &ss, "stale");
            ready.post();
            pause();
            return 0;
        });
        ASSERT_TRUE(ready.wait()) << c.name;
        kill(child, SIGKILL);
        EXPECT_EQ(waitExit(child), 128 + SIGKILL);
        if (c.deadGeneration != 0) {
            ASSERT_TRUE(setSegmentGeneration(keys.base() + 5, c.deadGeneration)) << c.name;
        }
        const int shmBefore = shmget(keys.base() + 5, 0, 0);

        VEXA_Transport_Shmem_Property polled = property;
        polled.parent.properties_bitmap |= VEXA_TRANSPORT_PROPERTY_BIT_POLLED;
        VEXA_Transport_Plugin *p = make(polled);
        ASSERT_NE(p, nullptr);
        VEXA_Transport_RecvResource_t r = {};
        int32_t port = 5;
        LogCapture log;
        ASSERT_EQ(p->create_recvresource_rrEA(p, &r, &port, nullptr, 0), 1) << c.name;
        EXPECT_EQ(VEXA_Transport_Shmem_is_valid(p), 1) << c.name;
        const bool reused = c.replacedBecause == nullptr;
        EXPECT_EQ(shmget(keys.base() + 5, 0, 0) == shmBefore, reused) << c.name;
        EXPECT_TRUE(reused ? !log.contains("incompatible") : log.contains(c.replacedBecause))
            << c.name << log.text();
        int rc = 0;
        EXPECT_EQ(receive(p, &r, &rc), "") << c.name << ": queued messages discarded";
        EXPECT_EQ(rc, 1);
        VEXA_Transport_SendResource_t s = {};
        ASSERT_EQ(p->create_sendresource_srEA(p, &s, nullptr, 5, 0), 1);
        EXPECT_EQ(sendBytes(p, &s, "fresh"), 1) << c.name;
        EXPECT_EQ(receive(p, &r), "fresh") << c.name;
        p->destroy_sendresource_srEA(p, &s);
        p->destroy_recvresource_rrEA(p, &r);
    }
}

TEST_F(ShmemFixture, RecreatedReceiverMakesSenderReattach)
{
    Link l;
    ASSERT_NO_FATAL_FAILURE(connect(l, 6));
    EXPECT_EQ(sendBytes(l.writer, &l.s, "one"), 1);
    EXPECT_EQ(receive(l.reader, &l.r), "one");
    l.reader->destroy_recvresource_rrEA(l.reader, &l.r);
    EXPECT_EQ(sendBytes(l.writer, &l.s, "lost"), 0) << "no receiver: quiet 0";
    ASSERT_EQ(l.reader->create_recvresource_rrEA(l.reader, &l.r, &l.port, nullptr, 0), 1);
    EXPECT_EQ(sendBytes(l.writer, &l.s, "two"), 1);
    EXPECT_EQ(receive(l.reader, &l.r), "two");
    disconnect(l);
}

/* Not under ThreadSanitizer: its runtime keeps what it knew of a detached
 * System V segment, so the new segment, mapped at the address the old one
 * had, looks raced by the thread that destroyed the old one. */
#if !defined(__SANITIZE_THREAD__)
TEST_F(ShmemFixture, ReceiverTakingThePortWhileItsLastOwnerGoesKeepsItsObjects)
{
    /* One plug-in destroys its receiver of a port while another keeps
     * trying to make one there until it may; the new receiver's mutex and
     * semaphore must outlive the old one's destruction, so a writer
     * reaches it. Repeated, since the two meet at a different step each
     * time. */
    VEXA_Transport_Shmem_Property polled = property;
    polled.parent.properties_bitmap |= VEXA_TRANSPORT_PROPERTY_BIT_POLLED;
    VEXA_Transport_Plugin *old = make();
    VEXA_Transport_Plugin *next = make(polled);
    VEXA_Transport_Plugin *writer = make();
    ASSERT_TRUE(old && next && writer);
    int lost = 0;
    for (int i = 0; i < 2000; ++i) {
        VEXA_Transport_RecvResource_t gone = {}, r = {};
        int32_t port = 3;
        ASSERT_EQ(old->create_recvresource_rrEA(old, &gone, &port, nullptr, 0), 1);
        std::atomic<bool> go{false};
        std::thread destroyer([&] {
            while (!go) std::this_thread::yield();
            old->destroy_recvresource_rrEA(old, &gone);
        });
        int made = 0;
        {
            LogCapture inUse;
            go = true;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (made != 1 && std::chrono::steady_clock::now() < deadline) {
                made = next->create_recvresource_rrEA(next, &r, &port, nullptr, 0);
            }
        }
        destroyer.join();
        ASSERT_EQ(made, 1) << "the port never became free, at round " << i;
        VEXA_Transport_SendResource_t s = {};
        ASSERT_EQ(writer->create_sendresource_srEA(writer, &s, nullptr, port, 0), 1);
        LogCapture quiet;
        if (sendBytes(writer, &s, "to the new one") != 1 || receive(next, &r) != "to the new one") {
            ++lost;
        }
        writer->destroy_sendresource_srEA(writer, &s);
        next->destroy_recvresource_rrEA(next, &r);
    }
    EXPECT_EQ(lost, 0) << "of 2000 new receivers, unreachable";
}
#endif

/* Holds the first send that reserves a slot until released. */
struct HeldSend {
    std::atomic<int> state{0}; /* 0 armed, 1 holding, 2 released */
    std::atomic<int> slot{-1}; /* the held send's slot */
    static void hook(void *param, int slot, int)
    {
        HeldSend *me = static_cast<HeldSend *>(param);
        int armed = 0;
        if (!me->state.compare_exchange_strong(armed, 1)) return;
        me->slot = slot;
        while (me->state.load() != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

TEST_F(ShmemFixture, ReattachWhileAnotherSendCopiesLeavesItsSegmentMapped)
{
    /* One thread of a writer has reserved a slot and is about to copy when
     * the receiver is recreated; another thread's send then attaches to the
     * new segment. The first copy still has its segment to copy into. */
    Link l;
    ASSERT_NO_FATAL_FAILURE(connect(l, 15));
    HeldSend held;
    VEXA_Transport_ShmemTestSupport_setReservedHook(HeldSend::hook, &held);
    std::thread first([&] { sendBytes(l.writer, &l.s, std::string(200, 'F')); });
    while (held.state.load() != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    l.reader->destroy_recvresource_rrEA(l.reader, &l.r);
    ASSERT_EQ(l.reader->create_recvresource_rrEA(l.reader, &l.r, &l.port, nullptr, 0), 1);
    std::atomic<int> second{-1};
    std::thread other([&] { second = sendBytes(l.writer, &l.s, "second"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    held.state = 2;
    first.join();
    other.join();
    EXPECT_EQ(second.load(), 1);
    VEXA_Transport_ShmemTestSupport_setReservedHook(nullptr, nullptr);
    EXPECT_EQ(receive(l.reader, &l.r), "second");
    EXPECT_EQ(sendBytes(l.writer, &l.s, "third"), 1);
    EXPECT_EQ(receive(l.reader, &l.r), "third");
    disconnect(l);
}

TEST_F(ShmemFixture, UnblockIsStickyAndPolledReturnsAtOnce)
{
    VEXA_Transport_Plugin *p = make();
    ASSERT_NE(p, nullptr);
    VEXA_Transport_RecvResource_t r = {};
    int32_t port = 7;
    ASSERT_EQ(p->create_recvresource_rrEA(p, &r, &port, nullptr, 0), 1);
    std::atomic<int> result{-1};
    std::thread blocked([&] {
        int rc = 0;
        const std::string got = receive(p, &r, &rc);
        result = got.empty() ? rc : -2;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(result.load(), -1) << "still blocked";
    EXPECT_EQ(p->unblock_receive_rrEA(p, &r, nullptr), 1);
    blocked.join();
    EXPECT_EQ(result.load(), 1);
    int rc = 0;
    EXPECT_EQ(receive(p, &r, &rc), "") << "later receives return at once";
    EXPECT_EQ(rc, 1);
    p->destroy_recvresource_rrEA(p, &r);

    VEXA_Transport_Shmem_Property polled = property;
    polled.parent.properties_bitmap |= VEXA_TRANSPORT_PROPERTY_BIT_POLLED;
    VEXA_Transport_Plugin *q = make(polled);
    port = 8;
    ASSERT_EQ(q->create_recvresource_rrEA(q, &r, &port, nullptr, 0), 1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(receive(q, &r, &rc), "");
    EXPECT_EQ(rc, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    q->destroy_recvresource_rrEA(q, &r);
}

TEST_F(ShmemFixture, DisabledPropertyMarksPluginInvalid)
{
    VEXA_Transport_Shmem_Property off = property;
    off.CORE_6518_unit_test_disable_shmem = 1;
    VEXA_Transport_Plugin *p = make(off);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(VEXA_Transport_Shmem_is_valid(p), 1);
    VEXA_Transport_RecvResource_t r = {};
    int32_t port = 9;
    EXPECT_EQ(p->create_recvresource_rrEA(p, &r, &port, nullptr, 0), 0);
    EXPECT_EQ(VEXA_Transport_Shmem_is_valid(p), 0);
    EXPECT_LT(shmget(keys.base() + 9, 0, 0), 0) << "segment removed again";
}

TEST_F(ShmemFixture, QueueTooLargeForASegmentIsRefused)
{
    /* Slot counts and buffer sizes whose segment, the queue and the
     * transport header, does not fit the 32-bit size of a segment. */
    const int overhead = REDAConcurrentQueue_getOverhead(property.parent.message_size_max,
                                                         property.received_message_count_max);
    struct Case {
        int32_t slots;
        int32_t size;
    } cases[] = {{64, 0x7FFFFFFF},
                 {64, 0x7FFFFFFF - overhead - 8},
                 {0x7FFFFFFF, 64 * 1024},
                 {0x7FFFFFFF / 15, 64 * 1024}};
    for (const Case &c : cases) {
        VEXA_Transport_Shmem_Property huge = property;
        huge.received_message_count_max = c.slots;
        huge.receive_buffer_size = c.size;
        VEXA_Transport_Plugin *p = make(huge);
        ASSERT_NE(p, nullptr);
        VEXA_Transport_RecvResource_t r = {};
        int32_t port = 12;
        LogCapture log;
        EXPECT_EQ(p->create_recvresource_rrEA(p, &r, &port, nullptr, 0), 0) << c.size;
        EXPECT_TRUE(log.contains("failed to initialize shared memory resource segment"))
            << c.slots << " " << c.size << log.text();
        EXPECT_EQ(VEXA_Transport_Shmem_is_valid(p), 0) << c.slots << " " << c.size;
        EXPECT_LT(shmget(keys.base() + 12, 0, 0), 0) << c.slots << " " << c.size;
        EXPECT_LT(semget(keys.base() + 32 + 12, 0, 0), 0) << c.slots << " " << c.size;
    }
}

/* Sends from a child that stops or dies inside its send, between reserving
 * and copying; the parent keeps traffic going on the same port. */
struct StuckWriterFixture : ShmemFixture {
    static void stopHook(void *, int, int) { raise(SIGSTOP); }
    static void parkHook(void *param, int, int)
    {
        static_cast<Pipe *>(param)->post();
        pause();
    }

    /* Leaves at the write position of port's queue a slot reserved by a
     * writer that was killed before it copied (ASSERT_NO_FATAL_FAILURE). */
    void leaveDeadWriterSlot(int32_t port)
    {
        Pipe parked;
        const VEXA_Transport_Shmem_Property prop = property;
        const pid_t child = spawn([&prop, &parked, port] {
            VEXA_Transport_ShmemTestSupport_setReservedHook(parkHook, &parked);
            VEXA_Transport_Plugin *q = VEXA_Transport_Shmem_newI(&prop, nullptr);
            VEXA_Transport_SendResource_t ss = {};
            q->create_sendresource_srEA(q, &ss, nullptr, port, 0);
            sendBytes(q, &ss, "never");
            return 0;
        });
        ASSERT_TRUE(parked.wait());
        kill(child, SIGKILL);
        ASSERT_EQ(waitExit(child), 128 + SIGKILL);
    }

    /* Message i: 4 octets of i, then its pattern byte. */
    static std::string message(int i, int size)
    {
        std::string m(static_cast<size_t>(size), static_cast<char>(1 + i % 50));
        std::memcpy(&m[0], &i, sizeof i);
        return m;
    }
};

TEST(ShmemSegmentCheck, AttachRefusesLayoutsOutsideTheSegment)
{
    /* A segment laid out as a receiver does, then one field corrupted. */
    constexpr int kCount = 4, kSizeMax = 64, kData = 256;
    const int queueSize = REDAConcurrentQueue_getSizeRequired(kSizeMax, kCount, kData);
    const int userSize = queueSize + 24;
    struct Case {
        const char *name;
        int offset;      /* octet offset into the user area; -1: none */
        int32_t value;
        int sizeGiven;   /* the real user size handed to the check */
        int expected;
    } cases[] = {
        {"intact", -1, 0, userSize, 1},
        {"cookie", 0, 0x12345678, userSize, 0},
        {"queue offset", 8, 28, userSize, 0},
        {"segment shorter than the queue", -1, 0, userSize - 8, 0},
        {"data area size", 24 + 8, 0x7FFFFF00, userSize, 0},
        {"data offset", 24 + 24, 0x100000, userSize, 0},
        {"slot count", 24 + 40, 1000, userSize, 0},
        {"message size", 24 + 36, 0x7FFFFFF0, userSize, 0},
        {"read index", 24 + 56 + 4 * REDA_CQ_READ_INDEX, kCount + 1, userSize, 0},
        {"write offset", 24 + 56 + 4 * REDA_CQ_WRITE_DATA_OFFSET, -8, userSize, 0},
        {"slot size", 24 + 168, kSizeMax + 1, userSize, 0},
    };
    for (const Case &c : cases) {
        std::vector<int32_t> memory(static_cast<size_t>(userSize) / 4 + 1, 0);
        auto *header = reinterpret_cast<VEXA_Transport_Shmem_SegmentHeader *>(memory.data());
        header->cookie = VEXA_TRANSPORT_SHMEM_COOKIE;
        header->majorVersion = 2;
        header->queueOffset = 24;
        header->segmentSize = userSize;
        REDAConcurrentQueue q = {};
        ASSERT_EQ(REDAConcurrentQueue_create(&q, kCount, kSizeMax,
                                             reinterpret_cast<char *>(header) + 24,
                                             queueSize), 1);
        if (c.offset >= 0) {
            std::memcpy(reinterpret_cast<char *>(header) + c.offset, &c.value, 4);
        }
        REDAConcurrentQueue attached = {};
        LogCapture log;
        EXPECT_EQ(VEXA_Transport_Shmem_attachQueueChecked(&attached, header, c.sizeGiven, 2),
                  c.expected) << c.name;
        EXPECT_EQ(VEXA_Transport_Shmem_attachQueueChecked(&attached, header, c.sizeGiven, 1),
                  0) << c.name << ": another major version";
    }
}

TEST_F(StuckWriterFixture, DeadWriterSkippedAfterWakeUps)
{
    VEXA_Transport_Plugin *reader = make();
    VEXA_Transport_Plugin *writer = make();
    ASSERT_TRUE(reader && writer);
    VEXA_Transport_RecvResource_t r = {};
    int32_t port = 10;
    ASSERT_EQ(reader->create_recvresource_rrEA(reader, &r, &port, nullptr, 0), 1);
    ASSERT_NO_FATAL_FAILURE(leaveDeadWriterSlot(port));

    VEXA_Transport_SendResource_t s = {};
    ASSERT_EQ(writer->create_sendresource_srEA(writer, &s, nullptr, 10, 0), 1);
    std::atomic<bool> done{false};
    std::thread waker([&] {
        /* Each send is a wake-up; the first message is what must arrive. */
        for (int i = 0; i < 200 && !done; ++i) {
            sendBytes(writer, &s, i == 0 ? "after" : "more");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    EXPECT_EQ(receive(reader, &r), "after");
    done = true;
    waker.join();
    writer->destroy_sendresource_srEA(writer, &s);
    reader->destroy_recvresource_rrEA(reader, &r);
}

TEST_F(StuckWriterFixture, PolledReaderPassesADeadWritersSlot)
{
    /* A polled receive never waits for wake-ups: the slot of a writer that
     * died before committing must not hold back what follows it for good. */
    VEXA_Transport_Shmem_Property polled = property;
    polled.parent.properties_bitmap |= VEXA_TRANSPORT_PROPERTY_BIT_POLLED;
    VEXA_Transport_Plugin *reader = make(polled);
    VEXA_Transport_Plugin *writer = make();
    ASSERT_TRUE(reader && writer);
    VEXA_Transport_RecvResource_t r = {};
    int32_t port = 9;
    ASSERT_EQ(reader->create_recvresource_rrEA(reader, &r, &port, nullptr, 0), 1);
    ASSERT_NO_FATAL_FAILURE(leaveDeadWriterSlot(port));
    VEXA_Transport_SendResource_t s = {};
    ASSERT_EQ(writer->create_sendresource_srEA(writer, &s, nullptr, port, 0), 1);
    ASSERT_EQ(sendBytes(writer, &s, "after"), 1);
    int polls = 0;
    std::string got;
    while (got.empty() && ++polls <= 100) got = receive(reader, &r);
    EXPECT_EQ(got, "after") << "within " << polls - 1 << " polls";
    int rc = 0;
    EXPECT_EQ(receive(reader, &r, &rc), "") << "an empty queue polls empty";
    EXPECT_EQ(rc, 1);
    writer->destroy_sendresource_srEA(writer, &s);
    reader->destroy_recvresource_rrEA(reader, &r);
}

TEST_F(StuckWriterFixture, StoppedWriterSkippedAndItsLateCopyCorruptsNothing)
{
    /* A small ring (about 15 messages) so traffic wraps it many times. */
    property.receive_buffer_size = 8 * 1024;
    property.maxAllowedWriterDurationMillisec = 300;
    constexpr int kSize = 512;
    constexpr int kTotal = 120;
    VEXA_Transport_Plugin *reader = make();
    VEXA_Transport_Plugin *writer = make();
    ASSERT_TRUE(reader && writer);
    VEXA_Transport_RecvResource_t r = {};
    int32_t port = 11;
    ASSERT_EQ(reader->create_recvresource_rrEA(reader, &r, &port, nullptr, 0), 1);

    const VEXA_Transport_Shmem_Property prop = property;
    const pid_t child = spawn([&prop] {
        VEXA_Transport_ShmemTestSupport_setReservedHook(stopHook, nullptr);
        VEXA_Transport_Plugin *q = VEXA_Transport_Shmem_newI(&prop, nullptr);
        VEXA_Transport_SendResource_t ss = {};
        q->create_sendresource_srEA(q, &ss, nullptr, 11, 0);
        VEXA_Transport_ShmemTestSupport_setReservedHook(stopHook, nullptr);
        /* The late copy: 'L' over the whole slot it reserved long ago. */
        sendBytes(q, &ss, std::string(kSize, 'L'));
        return 0;
    });
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status));

    std::vector<std::string> got;
    std::atomic<int> received{0};
    std::thread receiving([&] {
        while (static_cast<int>(got.size()) < kTotal) {
            int rc = 0;
            std::string m = receive(reader, &r, &rc);
            if (rc != 1) break;
            if (m.empty()) break; /* unblocked */
            got.push_back(m);
            received = static_cast<int>(got.size());
        }
    });
    VEXA_Transport_SendResource_t s = {};
    ASSERT_EQ(writer->create_sendresource_srEA(writer, &s, nullptr, 11, 0), 1);
    /* The writer resumes once the reader skipped its slot and the ring has
     * filled behind it (or, were the space handed back, wrapped over it);
     * a full send still wakes the reader. */
    bool resumed = false;
    bool sawFull = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; i < kTotal && std::chrono::steady_clock::now() < deadline;) {
        if (sendBytes(writer, &s, message(i, kSize)) == 1) {
            ++i;
        } else {
            sawFull = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!resumed && received.load() > 0 && (sawFull || i >= 40)) {
            kill(child, SIGCONT);
            resumed = true;
        }
    }
    if (!resumed) kill(child, SIGCONT);
    EXPECT_TRUE(resumed);
    EXPECT_EQ(waitExit(child), 0);
    for (int i = 0; i < 400 && received.load() < kTotal; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    reader->unblock_receive_rrEA(reader, &r, nullptr);
    receiving.join();
    ASSERT_EQ(static_cast<int>(got.size()), kTotal);
    for (int i = 0; i < kTotal; ++i) {
        EXPECT_EQ(got[static_cast<size_t>(i)], message(i, kSize)) << "message " << i;
    }
    writer->destroy_sendresource_srEA(writer, &s);
    reader->destroy_recvresource_rrEA(reader, &r);
}

TEST_F(StuckWriterFixture, LateCopyOfAWriterSkippedByADeadReaderCorruptsNothing)
{
    /* A reader skips the slot of a stopped writer and dies; the next reader
     * takes over the port while that writer still lives, the ring fills
     * over where its slot was, and then the writer resumes and copies. */
    property.receive_buffer_size = 8 * 1024;
    property.maxAllowedWriterDurationMillisec = 0;
    constexpr int kPort = 14;
    constexpr int kSize = 512;
    VEXA_Transport_Plugin *writer = make();
    ASSERT_NE(writer, nullptr);
    const VEXA_Transport_Shmem_Property prop = property;

    Pipe readerReady, skipped;
    const pid_t reader = spawn([&prop, &readerReady, &skipped] {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        VEXA_Transport_Plugin *q = VEXA_Transport_Shmem_newI(&prop, nullptr);
        VEXA_Transport_RecvResource_t rr = {};
        int32_t port = kPort;
        if (!q->create_recvresource_rrEA(q, &rr, &port, nullptr, 0)) return 1;
        readerReady.post();
        /* What follows the stopped writer's slot, read once that is skipped. */
        for (int i = 0; i < 100 && receive(q, &rr) != "wake up"; ++i) {
        }
        skipped.post();
        pause();
        return 0;
    });
    ASSERT_TRUE(readerReady.wait());
    VEXA_Transport_SendResource_t s = {};
    ASSERT_EQ(writer->create_sendresource_srEA(writer, &s, nullptr, kPort, 0), 1);
    /* Half the ring read before: the stopped writer's slot lies mid-ring. */
    for (int i = 0; i < 8; ++i) ASSERT_EQ(sendBytes(writer, &s, message(i, kSize)), 1);
    const pid_t stopped = spawn([&prop] {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        VEXA_Transport_ShmemTestSupport_setReservedHook(stopHook, nullptr);
        VEXA_Transport_Plugin *q = VEXA_Transport_Shmem_newI(&prop, nullptr);
        VEXA_Transport_SendResource_t ss = {};
        q->create_sendresource_srEA(q, &ss, nullptr, kPort, 0);
        sendBytes(q, &ss, std::string(kSize, 'L'));
        return 0;
    });
    int status = 0;
    ASSERT_EQ(waitpid(stopped, &status, WUNTRACED), stopped);
    ASSERT_TRUE(WIFSTOPPED(status));

    std::atomic<bool> done{false};
    std::thread waker([&] {
        for (int i = 0; i < 2000 && !done; ++i) {
            sendBytes(writer, &s, "wake up");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_TRUE(skipped.wait());
    done = true;
    waker.join();
    kill(reader, SIGKILL);
    EXPECT_EQ(waitExit(reader), 128 + SIGKILL);

    VEXA_Transport_Plugin *next = make();
    ASSERT_NE(next, nullptr);
    VEXA_Transport_RecvResource_t r = {};
    int32_t port = kPort;
    ASSERT_EQ(next->create_recvresource_rrEA(next, &r, &port, nullptr, 0), 1);
    /* The ring full, then a few read and as many sent again, wrapping it
     * round over the whole ring: every octet holds an unread message. */
    int sent = 0;
    while (sent < 100 && sendBytes(writer, &s, message(sent, kSize)) == 1) ++sent;
    EXPECT_GT(sent, 8) << "the ring holds several messages";
    int read = 0;
    for (; read < 4; ++read) EXPECT_EQ(receive(next, &r), message(read, kSize)) << read;
    for (int i = 0; i < 4; ++i, ++sent) EXPECT_EQ(sendBytes(writer, &s, message(sent, kSize)), 1);
    kill(stopped, SIGCONT);
    EXPECT_EQ(waitExit(stopped), 0);
    for (; read < sent; ++read) {
        EXPECT_EQ(receive(next, &r), message(read, kSize)) << "message " << read;
    }
    writer->destroy_sendresource_srEA(writer, &s);
    next->destroy_recvresource_rrEA(next, &r);
}

TEST_F(StuckWriterFixture, ReusedLargerQueueSkipsMoreLiveWritersThanOwnSlots)
{
    /* A receiver of 128 slots in a segment of the same size (less data
     * room) dies; one of 64 reuses the segment, whose queue keeps the 128.
     * More live writers than 64 then stall in their slots at once, and the
     * reader skips every one of them to reach what follows. */
    constexpr int kPort = 13;
    constexpr int kStalled = 70;
    property.maxAllowedWriterDurationMillisec = 0;
    const VEXA_Transport_Shmem_Property larger = moreSlotsInTheSameSegment();
    ASSERT_EQ(REDAConcurrentQueue_getSizeRequired(larger.parent.message_size_max, 128,
                                                  larger.receive_buffer_size),
              REDAConcurrentQueue_getSizeRequired(property.parent.message_size_max, 64,
                                                  property.receive_buffer_size));
    ASSERT_NO_FATAL_FAILURE(leaveDeadReceiver(larger, kPort));
    const int shmBefore = shmget(keys.base() + kPort, 0, 0);

    VEXA_Transport_Plugin *reader = make();
    VEXA_Transport_Plugin *writer = make();
    ASSERT_TRUE(reader && writer);
    VEXA_Transport_RecvResource_t r = {};
    int32_t port = kPort;
    ASSERT_EQ(reader->create_recvresource_rrEA(reader, &r, &port, nullptr, 0), 1);
    EXPECT_EQ(shmget(keys.base() + kPort, 0, 0), shmBefore) << "the segment is reused";

    Pipe parked;
    const VEXA_Transport_Shmem_Property prop = property;
    const pid_t stalled = spawn([&prop, &parked] {
        prctl(PR_SET_PDEATHSIG, SIGKILL); /* gone with the test, however it ends */
        VEXA_Transport_ShmemTestSupport_setReservedHook(parkHook, &parked);
        VEXA_Transport_Plugin *q = VEXA_Transport_Shmem_newI(&prop, nullptr);
        VEXA_Transport_SendResource_t ss = {};
        q->create_sendresource_srEA(q, &ss, nullptr, kPort, 0);
        std::vector<std::thread> threads;
        for (int i = 0; i < kStalled; ++i) {
            threads.emplace_back([q, &ss] { sendBytes(q, &ss, "stalled"); });
        }
        for (std::thread &t : threads) t.join();
        return 0;
    });
    int parkedCount = 0;
    while (parkedCount < kStalled && parked.wait()) ++parkedCount;
    EXPECT_EQ(parkedCount, kStalled);

    VEXA_Transport_SendResource_t s = {};
    ASSERT_EQ(writer->create_sendresource_srEA(writer, &s, nullptr, kPort, 0), 1);
    std::atomic<bool> done{false};
    std::thread waker([&] {
        /* Each send is a wake-up, a full queue's too. */
        const auto deadline =
            std::chrono::steady_clock::now() + jixtest::scaled(std::chrono::seconds(10));
        for (int i = 0; !done && std::chrono::steady_clock::now() < deadline; ++i) {
            sendBytes(writer, &s, i == 0 ? "after" : "more");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!done) reader->unblock_receive_rrEA(reader, &r, nullptr);
    });
    EXPECT_EQ(receive(reader, &r), "after");
    done = true;
    waker.join();
    kill(stalled, SIGKILL);
    EXPECT_EQ(waitExit(stalled), 128 + SIGKILL);
    writer->destroy_sendresource_srEA(writer, &s);
    reader->destroy_recvresource_rrEA(reader, &r);
}

/* The queue in the segment of key, mapped into this process as another
 * process maps it; its words addressed by octet offset from the queue. */
class SegmentQueueView {
public:
    explicit SegmentQueueView(int key)
    {
        const int id = shmget(key, 0, 0);
        if (id >= 0) at_ = shmat(id, nullptr, 0);
    }
    ~SegmentQueueView()
    {
        if (mapped()) shmdt(at_);
    }
    SegmentQueueView(const SegmentQueueView &) = delete;
    SegmentQueueView &operator=(const SegmentQueueView &) = delete;
    bool mapped() const { return at_ != reinterpret_cast<void *>(-1); }
    int32_t *word(int offset) const
    {
        return reinterpret_cast<int32_t *>(static_cast<char *>(at_) + 16 +
                                           VEXA_TRANSPORT_SHMEM_QUEUE_OFFSET + offset);
    }
    static int state(int field) { return REDA_CONCURRENT_QUEUE_STATE_OFFSET + 4 * field; }
    static int slotSize(int slot) { return REDA_CONCURRENT_QUEUE_SLOTS_OFFSET + 8 * slot; }
    static int slotUser(int slot) { return slotSize(slot) + 4; }

private:
    void *at_ = reinterpret_cast<void *>(-1);
};

TEST_F(StuckWriterFixture, SkippedSlotReleasedOnlyAfterTheStateCheck)
{
    /* A live writer's slot is skipped, then committed; before the receive
     * that releases it, another process leaves the release index outside
     * the ring. That receive refuses the state instead of walking the
     * slots from there. */
    constexpr int kPort = 4;
    property.maxAllowedWriterDurationMillisec = 0;
    VEXA_Transport_Plugin *reader = make();
    VEXA_Transport_Plugin *writer = make();
    ASSERT_TRUE(reader && writer);
    VEXA_Transport_RecvResource_t r = {};
    int32_t port = kPort;
    ASSERT_EQ(reader->create_recvresource_rrEA(reader, &r, &port, nullptr, 0), 1);
    VEXA_Transport_SendResource_t s = {};
    ASSERT_EQ(writer->create_sendresource_srEA(writer, &s, nullptr, kPort, 0), 1);

    HeldSend held;
    VEXA_Transport_ShmemTestSupport_setReservedHook(HeldSend::hook, &held);
    std::atomic<int> lateResult{-1};
    std::thread late([&] { lateResult = sendBytes(writer, &s, "late"); });
    while (held.state.load() != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::atomic<bool> done{false};
    std::thread waker([&] {
        const auto deadline =
            std::chrono::steady_clock::now() + jixtest::scaled(std::chrono::seconds(10));
        for (int i = 0; !done && std::chrono::steady_clock::now() < deadline; ++i) {
            sendBytes(writer, &s, i == 0 ? "after" : "more");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!done) reader->unblock_receive_rrEA(reader, &r, nullptr);
    });
    EXPECT_EQ(receive(reader, &r), "after") << "the held slot is skipped";
    done = true;
    waker.join();
    held.state = 2;
    late.join();
    EXPECT_EQ(lateResult.load(), 0) << "the skipped message is not delivered";

    /* An index of the held slot's residue class far below the ring, which
     * the release's range test lets through. */
    const int ring = property.received_message_count_max + 1;
    const SegmentQueueView queue(keys.base() + kPort);
    ASSERT_TRUE(queue.mapped());
    __atomic_store_n(queue.word(SegmentQueueView::state(REDA_CQ_RELEASE_INDEX)),
                     held.slot.load() - ring * 0x1000000, __ATOMIC_RELEASE);
    const pid_t child = spawn([&] {
        LogCapture log;
        int rc = -1;
        receive(reader, &r, &rc);
        return rc == 0 && log.contains("shared memory queue state outside the segment") ? 0 : 1;
    });
    EXPECT_EQ(waitExit(child), 0) << "the receive did not refuse the state, or crashed";
    writer->destroy_sendresource_srEA(writer, &s);
    reader->destroy_recvresource_rrEA(reader, &r);
}

TEST_F(ShmemFixture, LoanReturnedOnlyAfterTheStateCheck)
{
    /* While a message is on loan, another process leaves the release index
     * outside the ring; the loan's return refuses the state instead of
     * walking the slots from there. */
    Link l;
    ASSERT_NO_FATAL_FAILURE(connect(l, 3));
    ASSERT_EQ(sendBytes(l.writer, &l.s, "lent"), 1);
    VEXA_Transport_Message m;
    ASSERT_EQ(l.reader->receive_rEA(l.reader, &m, nullptr, &l.r, nullptr), 1);
    ASSERT_NE(m.loaned_buffer_param, VEXA_TRANSPORT_LOANED_BUFFER_PARAM_NONE);
    const int ring = property.received_message_count_max + 1;
    const SegmentQueueView queue(keys.base() + 3);
    ASSERT_TRUE(queue.mapped());
    const int32_t released = __atomic_load_n(
        queue.word(SegmentQueueView::state(REDA_CQ_RELEASE_INDEX)), __ATOMIC_ACQUIRE);
    /* Of the lent slot's residue class, far below the ring. */
    __atomic_store_n(queue.word(SegmentQueueView::state(REDA_CQ_RELEASE_INDEX)),
                     static_cast<int32_t>(m.loaned_buffer_param) - ring * 0x1000000,
                     __ATOMIC_RELEASE);
    const pid_t child = spawn([&] {
        LogCapture log;
        l.reader->return_loaned_buffer_rEA(l.reader, &l.r, &m, nullptr);
        return log.contains("shared memory queue state outside the segment") ? 0 : 1;
    });
    EXPECT_EQ(waitExit(child), 0) << "the return did not refuse the state, or crashed";
    __atomic_store_n(queue.word(SegmentQueueView::state(REDA_CQ_RELEASE_INDEX)), released,
                     __ATOMIC_RELEASE);
    l.reader->return_loaned_buffer_rEA(l.reader, &l.r, &m, nullptr);
    EXPECT_EQ(sendBytes(l.writer, &l.s, "next"), 1);
    EXPECT_EQ(receive(l.reader, &l.r), "next") << "the ring goes on once its state is whole";
    disconnect(l);
}

TEST_F(StuckWriterFixture, AReservedSlotOfNoSizeLeavesTheReceiveReturning)
{
    /* Another process leaves the slot at the read position reserved with
     * size 0 and no writer: marking it complete cannot make it readable.
     * A polled receive still returns; a blocking one, woken by sends behind
     * that slot, still waits and is unblocked. */
    VEXA_Transport_Plugin *writer = make();
    ASSERT_NE(writer, nullptr);
    for (const bool isPolled : {true, false}) {
        VEXA_Transport_Shmem_Property p = property;
        if (isPolled) p.parent.properties_bitmap |= VEXA_TRANSPORT_PROPERTY_BIT_POLLED;
        VEXA_Transport_Plugin *reader = make(p);
        ASSERT_NE(reader, nullptr);
        VEXA_Transport_RecvResource_t r = {};
        int32_t port = 7;
        ASSERT_EQ(reader->create_recvresource_rrEA(reader, &r, &port, nullptr, 0), 1);
        VEXA_Transport_SendResource_t s = {};
        ASSERT_EQ(writer->create_sendresource_srEA(writer, &s, nullptr, 7, 0), 1);
        {
            const SegmentQueueView queue(keys.base() + 7);
            ASSERT_TRUE(queue.mapped());
            /* Slot 0 is still all zero. */
            __atomic_store_n(queue.word(SegmentQueueView::state(REDA_CQ_WRITE_INDEX)), 1,
                             __ATOMIC_RELEASE);
        }
        const auto limit = std::chrono::duration_cast<std::chrono::seconds>(
            jixtest::scaled(std::chrono::seconds(5)));
        const pid_t child = spawn([&] {
            alarm(static_cast<unsigned>(limit.count()));
            std::atomic<int> rc{-1};
            std::thread receiving([&] {
                int result = -1;
                const std::string got = receive(reader, &r, &result);
                rc = got.empty() ? result : -2;
            });
            if (!isPolled) {
                for (int i = 0; i < 10; ++i) {
                    sendBytes(writer, &s, "behind");
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                reader->unblock_receive_rrEA(reader, &r, nullptr);
            }
            receiving.join();
            return rc.load() == 1 ? 0 : 1;
        });
        EXPECT_EQ(waitExit(child), 0)
            << (isPolled ? "polled" : "blocking") << " (128 + " << SIGALRM << ": it spun)";
        writer->destroy_sendresource_srEA(writer, &s);
        reader->destroy_recvresource_rrEA(reader, &r);
    }
}

/* A dead receiver's segment at port whose slot 0, still all zero, is
 * written (a slot reserved with size 0 and no writer) and, with
 * readInProgress, being read: no flush can pass it, so the next receiver
 * replaces the segment, within a time limit, rather than hang in the
 * flush or reuse a ring whose space never returns (ASSERT_NO_FATAL_FAILURE). */
void ShmemFixture::expectUnflushableSegmentReplaced(int32_t port, bool readInProgress)
{
    ASSERT_NO_FATAL_FAILURE(leaveDeadReceiver(property, port));
    const int key = keys.base() + port;
    const int shmBefore = shmget(key, 0, 0);
    {
        const SegmentQueueView queue(key);
        ASSERT_TRUE(queue.mapped());
        __atomic_store_n(queue.word(SegmentQueueView::state(REDA_CQ_WRITE_INDEX)), 1,
                         __ATOMIC_RELEASE);
        if (readInProgress) {
            __atomic_store_n(queue.word(SegmentQueueView::state(REDA_CQ_READ_INDEX)), 1,
                             __ATOMIC_RELEASE);
        }
    }
    const auto limit =
        std::chrono::duration_cast<std::chrono::seconds>(jixtest::scaled(std::chrono::seconds(5)));
    const VEXA_Transport_Shmem_Property prop = property;
    const pid_t child = spawn([&prop, &limit, port, key, shmBefore] {
        const int quiet = open("/dev/null", O_WRONLY); /* a refused finish logs */
        dup2(quiet, 1);
        dup2(quiet, 2);
        alarm(static_cast<unsigned>(limit.count()));
        VEXA_Transport_Plugin *q = VEXA_Transport_Shmem_newI(&prop, nullptr);
        VEXA_Transport_RecvResource_t rr = {};
        VEXA_Transport_SendResource_t ss = {};
        int32_t created = port;
        if (!q->create_recvresource_rrEA(q, &rr, &created, nullptr, 0)) return 1;
        if (!q->create_sendresource_srEA(q, &ss, nullptr, port, 0)) return 2;
        if (sendBytes(q, &ss, "fresh") != 1 || receive(q, &rr) != "fresh") return 3;
        if (shmget(key, 0, 0) == shmBefore) return 4; /* reused */
        q->destroy_sendresource_srEA(q, &ss);
        q->destroy_recvresource_rrEA(q, &rr);
        return 0;
    });
    EXPECT_EQ(waitExit(child), 0) << "128 + " << SIGALRM << ": the creation never ended; 4: "
                                  << "the segment was reused";
}

TEST_F(ShmemFixture, DeadReceiversSegmentWithASlotOfNoSizeIsReplaced)
{
    expectUnflushableSegmentReplaced(8, false);
}

TEST_F(ShmemFixture, DeadReceiversSegmentWithAReadThatCannotBeFinishedIsReplaced)
{
    expectUnflushableSegmentReplaced(9, true);
}

/* A clock that moves step seconds on at every reading. */
struct SteppingClock {
    JIXClock base = {getTime, nullptr, nullptr, nullptr}; /* first */
    int32_t sec = 0;
    int32_t step = 1;
    static int getTime(JIXClock *clock, JIXNtpTime *now)
    {
        SteppingClock *me = reinterpret_cast<SteppingClock *>(clock);
        me->sec += me->step;
        now->sec = me->sec;
        now->frac = 0;
        return 1;
    }
};

TEST_F(StuckWriterFixture, ASlotSkippedOverAndOverStaysWithinTheSkippedSlots)
{
    /* Another process moves the read position back onto the slot the
     * reader skipped and marks it reserved by a live writer again, more
     * often than the ring has slots; every polled receive finds a stuck
     * live writer there whose time is up. */
    constexpr int kPort = 6;
    VEXA_Transport_Shmem_Property polled = property;
    polled.parent.properties_bitmap |= VEXA_TRANSPORT_PROPERTY_BIT_POLLED;
    polled.maxAllowedWriterDurationMillisec = 500; /* up at the second reading */
    SteppingClock clock;
    VEXA_Transport_Plugin *reader = VEXA_Transport_Shmem_newI(&polled, &clock.base);
    ASSERT_NE(reader, nullptr);
    plugins.push_back(reader);
    VEXA_Transport_RecvResource_t r = {};
    int32_t port = kPort;
    ASSERT_EQ(reader->create_recvresource_rrEA(reader, &r, &port, nullptr, 0), 1);
    const SegmentQueueView queue(keys.base() + kPort);
    ASSERT_TRUE(queue.mapped());

    using View = SegmentQueueView;
    const struct {
        int offset;
        int32_t value;
    } reserved[] = {
        {View::slotUser(0), static_cast<int32_t>(getpid())},
        {View::slotSize(0), -4},
        {View::state(REDA_CQ_READ_DATA_OFFSET), 0},
        {View::state(REDA_CQ_READ_INDEX), 0},
        {View::state(REDA_CQ_WRITE_INDEX), 1},
    };
    const int rounds = 2 * (property.received_message_count_max + 1);
    int skips = 0;
    for (int round = 0; round < rounds; ++round) {
        for (const auto &w : reserved) {
            __atomic_store_n(queue.word(w.offset), w.value, __ATOMIC_RELEASE);
        }
        LogCapture log;
        int rc = -1;
        EXPECT_EQ(receive(reader, &r, &rc), "") << round;
        EXPECT_EQ(rc, 1) << round;
        if (__atomic_load_n(queue.word(View::state(REDA_CQ_READ_INDEX)), __ATOMIC_ACQUIRE) == 1) {
            ++skips;
        } else {
            EXPECT_TRUE(log.contains("shared memory queue state outside the segment"))
                << round << log.text();
        }
    }
    EXPECT_GE(skips, property.received_message_count_max) << "skipped while there was room";
    EXPECT_LT(skips, rounds) << "a skip with every entry taken";
    reader->destroy_recvresource_rrEA(reader, &r);
}

TEST_F(StuckWriterFixture, ALiveWritersSlotHeldForWeeksIsSkipped)
{
    /* The slot at the read position stays reserved by a live writer while
     * the clock moves on by 30 days between the two readings of a receive;
     * its time is up like after any other span beyond the limit. */
    constexpr int kPort = 5;
    VEXA_Transport_Shmem_Property polled = property;
    polled.parent.properties_bitmap |= VEXA_TRANSPORT_PROPERTY_BIT_POLLED;
    SteppingClock clock;
    clock.step = 30 * 86400;
    VEXA_Transport_Plugin *reader = VEXA_Transport_Shmem_newI(&polled, &clock.base);
    ASSERT_NE(reader, nullptr);
    plugins.push_back(reader);
    VEXA_Transport_RecvResource_t r = {};
    int32_t port = kPort;
    ASSERT_EQ(reader->create_recvresource_rrEA(reader, &r, &port, nullptr, 0), 1);
    const SegmentQueueView queue(keys.base() + kPort);
    ASSERT_TRUE(queue.mapped());
    using View = SegmentQueueView;
    __atomic_store_n(queue.word(View::slotUser(0)), static_cast<int32_t>(getpid()),
                     __ATOMIC_RELEASE);
    __atomic_store_n(queue.word(View::slotSize(0)), -4, __ATOMIC_RELEASE);
    __atomic_store_n(queue.word(View::state(REDA_CQ_WRITE_INDEX)), 1, __ATOMIC_RELEASE);
    /* In a child: the span's conversion may stop a process that checks it. */
    const pid_t child = spawn([&] {
        int rc = -1;
        receive(reader, &r, &rc);
        const int32_t readIndex =
            __atomic_load_n(queue.word(View::state(REDA_CQ_READ_INDEX)), __ATOMIC_ACQUIRE);
        return rc == 1 && readIndex == 1 ? 0 : 1;
    });
    EXPECT_EQ(waitExit(child), 0) << "the slot was not skipped";
    reader->destroy_recvresource_rrEA(reader, &r);
}

TEST_F(StuckWriterFixture, ASlotBeingCommittedIsNotTakenForADeadWriters)
{
    /* A writer has copied "late" into slot 0 and cleared its process id,
     * the first half of its commit, when the reader looks: the slot is
     * still reserved and names no process. Committed after, it is
     * delivered; never committed (the writer died between the two
     * stores), it is passed once its time is up, so what follows arrives. */
    struct Case {
        const char *name;
        bool commits;
    } cases[] = {{"committed after the look", true}, {"never committed", false}};
    int32_t port = 1;
    for (const Case &c : cases) {
        VEXA_Transport_Shmem_Property polled = property;
        polled.parent.properties_bitmap |= VEXA_TRANSPORT_PROPERTY_BIT_POLLED;
        polled.maxAllowedWriterDurationMillisec = 500;
        SteppingClock clock;
        clock.step = c.commits ? 0 : 1;
        VEXA_Transport_Plugin *reader = VEXA_Transport_Shmem_newI(&polled, &clock.base);
        ASSERT_NE(reader, nullptr);
        plugins.push_back(reader);
        VEXA_Transport_Plugin *writer = make();
        ASSERT_NE(writer, nullptr);
        VEXA_Transport_RecvResource_t r = {};
        ASSERT_EQ(reader->create_recvresource_rrEA(reader, &r, &port, nullptr, 0), 1) << c.name;
        const SegmentQueueView queue(keys.base() + port);
        ASSERT_TRUE(queue.mapped());
        using View = SegmentQueueView;
        const int dataStart =
            REDA_CONCURRENT_QUEUE_HEADER_SIZE + 8 * property.received_message_count_max;
        std::memcpy(queue.word(dataStart), "late", 4);
        const struct {
            int offset;
            int32_t value;
        } reserved[] = {
            {View::slotUser(0), 0},
            {View::slotSize(0), -4},
            {View::state(REDA_CQ_BYTES_WRITTEN), 4},
            {View::state(REDA_CQ_WRITE_DATA_OFFSET), 8},
            {View::state(REDA_CQ_WRITE_INDEX), 1},
        };
        for (const auto &w : reserved) {
            __atomic_store_n(queue.word(w.offset), w.value, __ATOMIC_RELEASE);
        }
        int rc = -1;
        EXPECT_EQ(receive(reader, &r, &rc), "") << c.name;
        EXPECT_EQ(rc, 1) << c.name;
        VEXA_Transport_SendResource_t s = {};
        ASSERT_EQ(writer->create_sendresource_srEA(writer, &s, nullptr, port, 0), 1);
        if (c.commits) {
            __atomic_store_n(queue.word(View::slotSize(0)), 4, __ATOMIC_RELEASE);
            EXPECT_EQ(receive(reader, &r), "late") << c.name;
        }
        EXPECT_EQ(sendBytes(writer, &s, "next"), 1) << c.name;
        EXPECT_EQ(receive(reader, &r), "next") << c.name;
        writer->destroy_sendresource_srEA(writer, &s);
        reader->destroy_recvresource_rrEA(reader, &r);
        ++port;
    }
}

TEST_F(ShmemFixture, ReceiverCreationFailingAfterReuseMakesWritersAttachAgain)
{
    /* A writer attached to a dead receiver's segment; the next receiver
     * reuses that segment and then fails (an allocation at each step in
     * turn). A receiver made after it must be the one the writer reaches. */
    constexpr int kPort = 10;
    VEXA_Transport_Shmem_Property polled = property;
    polled.parent.properties_bitmap |= VEXA_TRANSPORT_PROPERTY_BIT_POLLED;
    VEXA_Transport_Plugin *reader = make(polled);
    VEXA_Transport_Plugin *writer = make();
    ASSERT_TRUE(reader && writer);
    bool created = false;
    for (int n = 1; n < 20 && !created; ++n) {
        ASSERT_NO_FATAL_FAILURE(leaveDeadReceiver(moreSlotsInTheSameSegment(), kPort));
        VEXA_Transport_SendResource_t s = {};
        ASSERT_EQ(writer->create_sendresource_srEA(writer, &s, nullptr, kPort, 0), 1);
        VEXA_Transport_RecvResource_t r = {};
        int32_t port = kPort;
        {
            LogCapture quiet;
            JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(n);
            created = reader->create_recvresource_rrEA(reader, &r, &port, nullptr, 0) == 1;
            JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(0);
        }
        if (!created) {
            ASSERT_EQ(reader->create_recvresource_rrEA(reader, &r, &port, nullptr, 0), 1) << n;
        }
        EXPECT_EQ(sendBytes(writer, &s, "after"), 1) << n;
        EXPECT_EQ(receive(reader, &r), "after") << "failed at allocation " << n;
        writer->destroy_sendresource_srEA(writer, &s);
        reader->destroy_recvresource_rrEA(reader, &r);
    }
    EXPECT_TRUE(created);
}

/* ------------------------------------------------------------------------
 * The traffic mirror, inside a network namespace the test makes: a veth
 * link that allows multicast, and a socket that joined the mirror's group. */

using ScopedTransportMasks = ScopedLogMasks<VEXA_Transport_Log_getBitmaps,
                                            VEXA_Transport_Log_setBitmaps>;

int openDescriptorCount()
{
    int n = 0;
    for (int fd = 0; fd < 4096; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) ++n;
    }
    return n;
}

/* A socket on port 7399 that joined 239.255.1.2 on the interface of
 * local, reporting the TTL of what it receives. */
int mirrorCapture(const char *local)
{
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(s, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
    sockaddr_in at;
    std::memset(&at, 0, sizeof at);
    at.sin_family = AF_INET;
    at.sin_port = htons(7399);
    at.sin_addr.s_addr = htonl(INADDR_ANY);
    EXPECT_EQ(0, bind(s, reinterpret_cast<sockaddr *>(&at), sizeof at)) << std::strerror(errno);
    ip_mreq group;
    inet_pton(AF_INET, "239.255.1.2", &group.imr_multiaddr);
    inet_pton(AF_INET, local, &group.imr_interface);
    EXPECT_EQ(0, setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group))
        << std::strerror(errno);
    return s;
}

/* Receives one datagram within milliseconds. Returns: its bytes ("" none)
 * and *ttl the TTL it came with. */
std::string captured(int s, int milliseconds, int *ttl = nullptr)
{
    timeval timeout = {milliseconds / 1000, (milliseconds % 1000) * 1000};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char data[2048];
    char control[256];
    iovec io = {data, sizeof data};
    msghdr m;
    std::memset(&m, 0, sizeof m);
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(s, &m, 0);
    if (n <= 0) return "";
    for (cmsghdr *c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
        if (ttl != nullptr && c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) {
            std::memcpy(ttl, CMSG_DATA(c), sizeof *ttl);
        }
    }
    return std::string(data, static_cast<size_t>(n));
}

TEST_F(ShmemFixture, TrafficMirrorCopiesSendsWhileBothBitsAreOn)
{
    JIX_IN_NET_NAMESPACE([&] {
        ASSERT_TRUE(netns::addRunningVeth("m0", "10.9.0.1/24",
                                          jixtest::scaled(std::chrono::milliseconds(5000))));
        const int capture = mirrorCapture("10.9.0.1");
        const int quietMs = 300;
        const int waitMs = static_cast<int>(
            jixtest::scaled(std::chrono::milliseconds(3000)).count());

        VEXA_Transport_Plugin *reader = make();
        ASSERT_NE(nullptr, reader);
        VEXA_Transport_RecvResource_t r = {};
        int32_t port = 5;
        ASSERT_EQ(1, reader->create_recvresource_rrEA(reader, &r, &port, nullptr, 0));

        const int descriptorsBefore = openDescriptorCount();
        const int on = VEXA_TRANSPORT_LOG_BIT_MIRROR | JIX_LOG_BIT_EXCEPTION;
        {
            ScopedTransportMasks masks(0xFFFF, on);
            VEXA_Transport_Plugin *writer = VEXA_Transport_Shmem_newI(&property, nullptr);
            ASSERT_NE(nullptr, writer);
            VEXA_Transport_SendResource_t s = {};
            ASSERT_EQ(1, writer->create_sendresource_srEA(writer, &s, nullptr, 5, 0));

            EXPECT_EQ(1, sendBytes(writer, &s, "mirrored"));
            EXPECT_EQ("mirrored", receive(reader, &r));
            int ttl = -1;
            EXPECT_EQ("mirrored", captured(capture, waitMs, &ttl));
            EXPECT_EQ(1, ttl);

            /* Either bit off: delivered, not mirrored; on again: mirrored. */
            for (const auto &masksOff : {std::make_pair(0xFFFF, int(JIX_LOG_BIT_EXCEPTION)),
                                         std::make_pair(0xFFBF, on)}) {
                VEXA_Transport_Log_setBitmaps(masksOff.first, masksOff.second);
                EXPECT_EQ(1, sendBytes(writer, &s, "quiet"));
                EXPECT_EQ("quiet", receive(reader, &r));
                EXPECT_EQ("", captured(capture, quietMs));
                VEXA_Transport_Log_setBitmaps(0xFFFF, on);
                EXPECT_EQ(1, sendBytes(writer, &s, "again"));
                EXPECT_EQ("again", receive(reader, &r));
                EXPECT_EQ("again", captured(capture, waitMs));
            }
            writer->destroy_sendresource_srEA(writer, &s);
            writer->delete_cEA(writer, nullptr);
        }
        /* The mirror's plug-in and its send resource are gone with it. */
        EXPECT_EQ(descriptorsBefore, openDescriptorCount());

        /* A plug-in made while the bits were off has no mirror, even when
         * they are turned on later. */
        VEXA_Transport_Plugin *plain = make();
        ASSERT_NE(nullptr, plain);
        ScopedTransportMasks masks(0xFFFF, on);
        VEXA_Transport_SendResource_t s = {};
        ASSERT_EQ(1, plain->create_sendresource_srEA(plain, &s, nullptr, 5, 0));
        EXPECT_EQ(1, sendBytes(plain, &s, "unmirrored"));
        EXPECT_EQ("unmirrored", receive(reader, &r));
        EXPECT_EQ("", captured(capture, quietMs));
        plain->destroy_sendresource_srEA(plain, &s);
        reader->destroy_recvresource_rrEA(reader, &r);
        close(capture);
    });
}

}  // namespace

TEST_F(StuckWriterFixture, PolledReaderSkipsALiveWriterStalledPastItsTime)
{
    /* A polled receive returns after each look at the queue: the time a
     * live writer has held the slot at the read position must run on
     * across receives, or a polled reader never passes a stalled writer. */
    constexpr int kPort = 6;
    property.maxAllowedWriterDurationMillisec = 50;
    VEXA_Transport_Shmem_Property polled = property;
    polled.parent.properties_bitmap |= VEXA_TRANSPORT_PROPERTY_BIT_POLLED;
    VEXA_Transport_Plugin *reader = make(polled);
    VEXA_Transport_Plugin *writer = make();
    ASSERT_TRUE(reader && writer);
    VEXA_Transport_RecvResource_t r = {};
    int32_t port = kPort;
    ASSERT_EQ(reader->create_recvresource_rrEA(reader, &r, &port, nullptr, 0), 1);
    const VEXA_Transport_Shmem_Property prop = property;
    const pid_t child = spawn([&prop] {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        VEXA_Transport_ShmemTestSupport_setReservedHook(stopHook, nullptr);
        VEXA_Transport_Plugin *q = VEXA_Transport_Shmem_newI(&prop, nullptr);
        VEXA_Transport_SendResource_t ss = {};
        q->create_sendresource_srEA(q, &ss, nullptr, kPort, 0);
        return sendBytes(q, &ss, "late") == 0 ? 0 : 1;
    });
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status));
    VEXA_Transport_SendResource_t s = {};
    ASSERT_EQ(writer->create_sendresource_srEA(writer, &s, nullptr, kPort, 0), 1);
    ASSERT_EQ(sendBytes(writer, &s, "after"), 1);
    std::string got;
    const auto deadline =
        std::chrono::steady_clock::now() + jixtest::scaled(std::chrono::seconds(3));
    while (got.empty() && std::chrono::steady_clock::now() < deadline) {
        int rc = 0;
        got = receive(reader, &r, &rc);
        EXPECT_EQ(rc, 1);
        if (got.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(got, "after") << "the stalled writer's slot was never skipped";
    kill(child, SIGCONT);
    EXPECT_EQ(waitExit(child), 0) << "the late writer's message was skipped";
    EXPECT_EQ(receive(reader, &r), "") << "nothing of the skipped slot arrives";
    writer->destroy_sendresource_srEA(writer, &s);
    reader->destroy_recvresource_rrEA(reader, &r);
}
