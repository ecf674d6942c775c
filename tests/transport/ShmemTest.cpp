/* The shared-memory transport over real System V segments and semaphores,
 * with writers and receivers in forked processes (ShmemFixture.h): the
 * property checks, delivery, full queues, receivers that crash, are
 * recreated or take a port over, dead receivers' segments replaced, and
 * the traffic mirror. ShmemStuckWriterTest holds the writers that stop or
 * die holding a slot. */
#include "ShmemFixture.h"

#include <gtest/gtest.h>

namespace {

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
