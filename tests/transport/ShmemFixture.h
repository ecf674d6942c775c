/* ShmemFixture: the shared-memory transport over real System V segments
 * and semaphores, with writers and receivers in forked processes. Every
 * fixture uses its own block of keys (from the process id), removed on
 * teardown. Used by the shared-memory transport tests.
 * Threads: the test's, plus the forked processes it spawns. */
#ifndef TESTS_TRANSPORT_SHMEMFIXTURE_H
#define TESTS_TRANSPORT_SHMEMFIXTURE_H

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

}  // namespace

#endif
