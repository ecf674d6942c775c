/* Tests of the intra-process transport on real threads. */
#include "transport/Intra.h"
#include "transport/TransportLog.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Gives each test a transport instance of its own, made in SetUp and deleted in TearDown, so
// messages left in one test's queue cannot reach the next. The resources and the address start
// zeroed and are passed by address to the plugin's functions.
struct IntraFixture : ::testing::Test {
    VEXA_Transport_Plugin *intra = nullptr;
    VEXA_Transport_RecvResource_t recv = {};
    VEXA_Transport_SendResource_t sendRes = {};
    VEXA_Transport_Address destination = {};

    void SetUp() override
    {
        // With a null property pointer the instance runs on its defaults; DefaultsAndFixedAnswers
        // reads back the values it then has.
        intra = VEXA_Transport_Intra_newI(nullptr, nullptr);
        ASSERT_NE(intra, nullptr);
    }
    void TearDown() override { intra->delete_cEA(intra, nullptr); }

    int sendText(const char *text)
    {
        // The length leaves out the terminating NUL, so "hello" travels as 5 octets. The cast is
        // needed because the buffer's pointer is not const.
        VEXA_Transport_Buffer b = {static_cast<int32_t>(std::strlen(text)),
                                   const_cast<char *>(text)};
        return intra->send(intra, &sendRes, &destination, 7400, 0, &b, 1, nullptr);
    }
};

// Pins what the plugin reports with default properties, and which addresses and ports its resource
// functions accept.
TEST_F(IntraFixture, DefaultsAndFixedAnswers)
{
    const VEXA_Transport_Property *p = intra->property;
    EXPECT_EQ(p->classid, 3);
    EXPECT_EQ(p->address_bit_count, 0);
    EXPECT_EQ(p->properties_bitmap, 2);
    EXPECT_EQ(p->gather_send_buffer_count_max, 1024);
    EXPECT_EQ(p->message_size_max, 9216);
    EXPECT_STREQ(intra->get_class_name_cEA(intra), "intra");

    VEXA_Transport_Address mc = {}, uc = {};
    ASSERT_TRUE(VEXA_Transport_Address_from_string(&mc, "239.255.0.1"));
    ASSERT_TRUE(VEXA_Transport_Address_from_string(&uc, "10.0.0.1"));
    // Send resources refuse a multicast address, both on create and on share, while a unicast
    // address or none at all is accepted on create.
    EXPECT_FALSE(intra->create_sendresource_srEA(intra, &sendRes, &mc, 1, 0));
    EXPECT_TRUE(intra->create_sendresource_srEA(intra, &sendRes, &uc, 1, 0));
    EXPECT_TRUE(intra->create_sendresource_srEA(intra, &sendRes, nullptr, 1, 0));
    EXPECT_FALSE(intra->share_sendresource_srEA(intra, &sendRes, &mc, 1, 0));

    // Port 0 asks the plugin to choose, and it writes 1 back through the pointer. Receive
    // resources also refuse the multicast address on create and on share.
    VEXA_Transport_Port_t port = 0;
    EXPECT_TRUE(intra->create_recvresource_rrEA(intra, &recv, &port, nullptr, 0));
    EXPECT_EQ(port, 1);
    EXPECT_FALSE(intra->create_recvresource_rrEA(intra, &recv, &port, &mc, 0));
    EXPECT_FALSE(intra->share_recvresource_rrEA(intra, &recv, 1, &mc, 0));
    EXPECT_TRUE(intra->share_recvresource_rrEA(intra, &recv, 9, nullptr, 0));

    VEXA_Transport_Address parsed;
    EXPECT_FALSE(intra->string_to_address_cEA(intra, &parsed, "10.0.0.1"));

    VEXA_Transport_Interface ifaces[2] = {};
    // The 7s are markers that show which outputs a call writes. With room for 0 interfaces the
    // call succeeds, sets more to 1 and leaves count at 7; with room for 2 it reports the one
    // interface and clears more.
    int32_t more = 7, count = 7;
    EXPECT_TRUE(intra->get_receive_interfaces_cEA(intra, &more, &count, ifaces, 0));
    EXPECT_EQ(more, 1);
    EXPECT_EQ(count, 7);
    EXPECT_TRUE(intra->get_receive_interfaces_cEA(intra, &more, &count, ifaces, 2));
    EXPECT_EQ(more, 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(ifaces[0].transport_classid, 3);
}

TEST_F(IntraFixture, GatheredBuffersArriveAsOneLoan)
{
    char a[20], c[100];
    std::memset(a, 'a', sizeof a);
    std::memset(c, 'c', sizeof c);
    // The empty middle entry has a null pointer, so the gather must cope with a zero length
    // without needing an address. The lengths add up to 20 + 0 + 100 = 120, and the 'c' octets
    // must start right at offset 20.
    VEXA_Transport_Buffer buffers[3] = {{20, a}, {0, nullptr}, {100, c}};
    ASSERT_TRUE(intra->send(intra, &sendRes, &destination, 1, 0, buffers, 3, nullptr));

    VEXA_Transport_Message m;
    char own[16];
    // The caller offers 16 octets of its own, yet the message must come back as a loan: the
    // pointer differs from own and the loan parameter is not -1. Returning the loan sets the
    // parameter back to -1.
    VEXA_Transport_Buffer mine = {16, own};
    ASSERT_EQ(intra->receive_rEA(intra, &m, &mine, &recv, nullptr), 1);
    EXPECT_EQ(m.buffer.length, 120);
    EXPECT_NE(m.buffer.pointer, own);
    EXPECT_NE(m.loaned_buffer_param, -1);
    EXPECT_EQ(std::memcmp(m.buffer.pointer, a, 20), 0);
    EXPECT_EQ(std::memcmp(m.buffer.pointer + 20, c, 100), 0);
    intra->return_loaned_buffer_rEA(intra, &recv, &m, nullptr);
    EXPECT_EQ(m.loaned_buffer_param, -1);
}

// A default instance holds ten messages; the eleventh send must fail at once and log, not block or
// overwrite a queued message.
TEST_F(IntraFixture, FullQueueRefusesTheEleventhSendUntilALoanReturns)
{
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(sendText("message")) << i;
    {
        LogCapture log;
        EXPECT_FALSE(sendText("eleventh"));
        EXPECT_TRUE(log.contains("!start write to q")) << log.text();
    }
    // The retry comes after both the receive and the return of the loan, so the test shows that
    // the two together free a place, not which of them does.
    VEXA_Transport_Message m;
    ASSERT_EQ(intra->receive_rEA(intra, &m, nullptr, &recv, nullptr), 1);
    intra->return_loaned_buffer_rEA(intra, &recv, &m, nullptr);
    EXPECT_TRUE(sendText("eleventh"));
}

TEST_F(IntraFixture, UnblockWakesExactlyOneReceiveWithMinusOne)
{
    // 2 is neither of the results the test expects from a receive (1 or -1), so reading it later
    // means that the call has not returned.
    std::atomic<int> result{2};
    // Length 5, pointer 1 and loan 3 are junk on purpose: the later checks for length 0 and loan
    // -1 pass only if the unblocked receive writes those fields. The pointer is never followed.
    VEXA_Transport_Message m = {{5, reinterpret_cast<char *>(1)}, 3};
    std::thread receiver([&] {
        result = intra->receive_rEA(intra, &m, nullptr, &recv, nullptr);
    });
    // Gives the receiver time to enter the blocking call. A slow thread start cannot fail the next
    // check, because result stays 2 until the receive returns.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(result.load(), 2); /* still blocked */
    EXPECT_TRUE(intra->unblock_receive_rrEA(intra, &recv, nullptr));
    // Joining first makes the thread's writes to m visible here; reading m earlier would be a data
    // race.
    receiver.join();
    EXPECT_EQ(result.load(), -1);
    EXPECT_EQ(m.buffer.length, 0);
    EXPECT_EQ(m.loaned_buffer_param, -1);
}

TEST_F(IntraFixture, MSendsWakeExactlyMOfNBlockedReceives)
{
    // Six receives block and four messages are sent, so four must return 1 and two must stay
    // blocked until they are unblocked. Four also fits the ten-message queue, so the sends succeed
    // even before any receiver runs.
    constexpr int N = 6, M = 4;
    std::atomic<int> got{0}, unblocked{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < N; ++i) {
        threads.emplace_back([&] {
            VEXA_Transport_Message m;
            const int r = intra->receive_rEA(intra, &m, nullptr, &recv, nullptr);
            if (r == 1) {
                EXPECT_EQ(m.buffer.length, 5);
                ++got;
                intra->return_loaned_buffer_rEA(intra, &recv, &m, nullptr);
            } else if (r == -1) {
                ++unblocked;
            }
        });
    }
    for (int i = 0; i < M; ++i) ASSERT_TRUE(sendText("hello"));
    // Polls for up to 500 x 2 ms, about a second, and stops as soon as all four have arrived.
    for (int spin = 0; spin < 500 && got.load() < M; ++spin) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A further pause lets a surplus wake-up show itself before the counts are checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(got.load(), M);
    EXPECT_EQ(unblocked.load(), 0);
    // The remaining N - M = 2 receivers each need an unblock, or the joins below would hang.
    for (int i = 0; i < N - M; ++i) intra->unblock_receive_rrEA(intra, &recv, nullptr);
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(got.load(), M);
    EXPECT_EQ(unblocked.load(), N - M);
}

/* Senders on several threads: every send's give of the receive semaphore
 * finds a message to take, so no receive comes back empty and none of the
 * messages is left behind in the queue once the senders stop. */
TEST_F(IntraFixture, ConcurrentSendersLeaveNoMessageBehind)
{
    // 4 x 10000 = 40000 messages pass through a queue of ten, so the senders keep meeting a full
    // queue and retry until their send is taken.
    constexpr int SENDERS = 4, EACH = 10000;
    std::atomic<int> sent{0}, got{0}, empty{0};
    std::atomic<bool> stop{false};
    std::thread receiver([&] {
        while (!stop) {
            VEXA_Transport_Message m;
            if (intra->receive_rEA(intra, &m, nullptr, &recv, nullptr) == 1) {
                ++got;
                intra->return_loaned_buffer_rEA(intra, &recv, &m, nullptr);
            } else if (!stop) {
                // A receive without a message counts as empty only while the test is running; the
                // unblock that ends the receiver comes after stop is set and is left out.
                ++empty;
            }
        }
    });
    std::vector<std::thread> senders;
    for (int i = 0; i < SENDERS; ++i) {
        senders.emplace_back([&] {
            for (int k = 0; k < EACH; ++k) {
                while (!sendText("hello")) std::this_thread::yield(); /* queue full */
                ++sent;
            }
        });
    }
    for (std::thread &t : senders) t.join();
    /* The receiver drains what is left; it only has to keep going. */
    for (int last = -1, idle = 0; got.load() < sent.load() && idle < 1000;) {
        const int now = got.load();
        // idle counts polls in a row without progress. The wait gives up after 1000 of them, about
        // 5 s of standstill, however long the whole drain takes; last starts at -1 so the first
        // poll counts as progress.
        idle = now == last ? idle + 1 : 0;
        last = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(got.load(), SENDERS * EACH);
    EXPECT_EQ(empty.load(), 0) << "a receive woken without a message";
    // stop must be set before the unblock. The other way round, the receiver could wake, see stop
    // still false, count an empty receive and block again, and the join would never return.
    stop = true;
    ASSERT_TRUE(intra->unblock_receive_rrEA(intra, &recv, nullptr));
    receiver.join();
}

// Each case breaks one property and must yield a null plugin, its own message and the general one.
TEST(Intra, PropertyChecksAllRunAndRefuseCreation)
{
    // In the first case 9000 is below the default message_size_max of 9216. The others use 92160 =
    // 10 x 9216, so the buffer size is not what refuses them.
    struct Case {
        int32_t classid, bits, countMax, bufferSize;
        const char *message;
    } cases[] = {
        {3, 0, 10, 9000, "receive_buffer_size < message_size_max"},
        {4, 0, 10, 92160, "classid is incorrect"},
        {3, 32, 10, 92160, "address_bit_count is incorrect"},
        {3, 0, 0, 92160, "received_message_count_max < 1"},
    };
    for (const Case &c : cases) {
        VEXA_Transport_Intra_Property p = VEXA_TRANSPORT_INTRA_PROPERTY_DEFAULT;
        p.parent.classid = c.classid;
        p.parent.address_bit_count = c.bits;
        p.received_message_count_max = c.countMax;
        p.receive_buffer_size = c.bufferSize;
        LogCapture log;
        EXPECT_EQ(VEXA_Transport_Intra_newI(&p, nullptr), nullptr) << c.message;
        EXPECT_TRUE(log.contains(c.message)) << log.text();
        EXPECT_TRUE(log.contains("Invalid transport properties.")) << log.text();
    }
}

// With the polled bit set, a receive on an empty queue returns 1 with length 0 instead of
// blocking, so callers must look at the length. Unblocking such an instance is refused with 0.
TEST(Intra, PolledInstanceReturnsEmptyAndCannotBeUnblocked)
{
    VEXA_Transport_Intra_Property p = VEXA_TRANSPORT_INTRA_PROPERTY_DEFAULT;
    p.parent.properties_bitmap |= VEXA_TRANSPORT_PROPERTY_BIT_POLLED;
    VEXA_Transport_Plugin *intra = VEXA_Transport_Intra_newI(&p, nullptr);
    ASSERT_NE(intra, nullptr);
    VEXA_Transport_RecvResource_t r = {};
    VEXA_Transport_Message m;
    EXPECT_EQ(intra->receive_rEA(intra, &m, nullptr, &r, nullptr), 1);
    EXPECT_EQ(m.buffer.length, 0);
    EXPECT_EQ(intra->unblock_receive_rrEA(intra, &r, nullptr), 0);
    intra->delete_cEA(intra, nullptr);
    // Deleting a null plugin must be harmless. The function is called by name because there is no
    // instance to take the pointer from.
    VEXA_Transport_Intra_delete_cEA(nullptr, nullptr);
}

TEST(Intra, GatherListsWhoseCopyExceedsTheMessageAreRefused)
{
    /* A queued message lies just after the space where the next message
     * goes once the ring wraps. A gather list whose lengths do not add up
     * to a message the queue takes (a negative length, or a sum past the
     * 32-bit range) is refused and writes nothing into that message. */
    VEXA_Transport_Intra_Property p = VEXA_TRANSPORT_INTRA_PROPERTY_DEFAULT;
    p.parent.message_size_max = 256;
    p.received_message_count_max = 4;
    p.receive_buffer_size = 256;
    // 512 octets, so that even a copy of the whole 450-octet part would read inside the array. The
    // octets 'x', 'a' and 'k' tell refused, earlier and kept messages apart.
    static char source[512];
    std::memset(source, 'x', sizeof source);
    // 450 + -250 = 200 looks like a message that fits in 256, though its first part alone does
    // not. INT32_MAX + 2 wraps in 32 bits to -2147483647, which a plain "too large" test would let
    // through.
    struct Case {
        const char *name;
        VEXA_Transport_Buffer parts[2];
    } cases[] = {
        {"negative length", {{450, source}, {-250, source}}},
        {"sum past 32 bits", {{INT32_MAX, source}, {2, source}}},
    };
    for (const Case &c : cases) {
        // A new instance for each case starts the ring from the same position.
        VEXA_Transport_Plugin *intra = VEXA_Transport_Intra_newI(&p, nullptr);
        ASSERT_NE(intra, nullptr);
        VEXA_Transport_RecvResource_t r = {};
        VEXA_Transport_SendResource_t s = {};
        VEXA_Transport_Message m;
        std::string big(200, 'a'), kept(48, 'k');
        // Two 200-octet messages go through and are returned, which moves the ring's position
        // along without leaving anything queued.
        for (int i = 0; i < 2; ++i) {
            VEXA_Transport_Buffer b = {200, &big[0]};
            ASSERT_EQ(intra->send(intra, &s, nullptr, 1, 0, &b, 1, nullptr), 1);
            ASSERT_EQ(intra->receive_rEA(intra, &m, nullptr, &r, nullptr), 1);
            intra->return_loaned_buffer_rEA(intra, &r, &m, nullptr);
        }
        VEXA_Transport_Buffer b = {48, &kept[0]};
        ASSERT_EQ(intra->send(intra, &s, nullptr, 1, 0, &b, 1, nullptr), 1);
        {
            LogCapture log;
            EXPECT_EQ(intra->send(intra, &s, nullptr, 1, 0, c.parts, 2, nullptr), 0) << c.name;
            EXPECT_TRUE(log.contains("!start write to q")) << c.name << log.text();
        }
        // The next message out must be the 48 'k' octets unchanged, which proves both that nothing
        // was queued by the refused send and that nothing was written over the kept one.
        ASSERT_EQ(intra->receive_rEA(intra, &m, nullptr, &r, nullptr), 1) << c.name;
        EXPECT_EQ(std::string(m.buffer.pointer, static_cast<size_t>(m.buffer.length)), kept)
            << c.name;
        intra->return_loaned_buffer_rEA(intra, &r, &m, nullptr);
        intra->delete_cEA(intra, nullptr);
    }
}

}  // namespace
