/* Writers of the shared-memory transport that stop, stall or die holding a
 * slot of a receiver's queue, in forked processes (ShmemFixture.h): the
 * receiver skips their slots, releases them only after the state check,
 * and their late copies corrupt nothing. */
#include "ShmemFixture.h"

#include <gtest/gtest.h>

namespace {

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
