/* Two participants in one process on UDPv4 127.0.0.1: one participant
 * announces itself again with other default unicast locators (another
 * port), as a peer whose transports or interfaces changed does. Its remote
 * endpoints that announced no locators of their own, and took their
 * participant's, follow it at the other side: a writer's samples reach
 * the reader at the new port, a reader's ACKNACKs reach the writer at its
 * new port; a reader's multicast locators taken from its participant
 * follow its new default multicast locators alike; an endpoint that
 * announced locators of its own keeps them; endpoints that could not
 * follow (their event could not be posted) follow at the next
 * announcement, though it names the same locators. */
#include "TwoParticipantFixture.h"

#include "SrWriterRecordCopy.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace twoparticipants;

/* The publishing facade's event post, counting (and, when asked,
 * refusing) the posts of one listener; the others pass. */
struct CountingPost {
    static JIXEventGenerator_postEventFunction real;
    static const JIXEventGeneratorListener *watched;
    static std::atomic<int> posts;
    static std::atomic<bool> refuse;
    static int post(JIXEventGenerator *generator, const JIXNtpTime *time, const JIXNtpTime *snooze,
                    const JIXEventGeneratorListener *listener, const void *storage,
                    int compareLength)
    {
        if (listener == watched) {
            ++posts;
            if (refuse.load()) return 0;
        }
        return real(generator, time, snooze, listener, storage, compareLength);
    }
};
JIXEventGenerator_postEventFunction CountingPost::real = nullptr;
const JIXEventGeneratorListener *CountingPost::watched = nullptr;
std::atomic<int> CountingPost::posts{0};
std::atomic<bool> CountingPost::refuse{false};

class TwoParticipantPeerLocators : public TwoParticipantFixture {
protected:
    /* Each participant knows its service, as the participant a service is
     * made for does: a changed peer reaches its endpoints. */
    TwoParticipantPeerLocators() { listServicesAtSetUp = true; }
    /* The services leave the participants' lists again (removeService
     * refuses while a service has groups, which the fixture destroys
     * later). */
    void TearDown() override
    {
        if (pubServiceAdded) leaveList(pub->participant, pub->worker);
        if (subServiceAdded) leaveList(sub->participant, sub->worker);
        TwoParticipantFixture::TearDown();
    }
    static void leaveList(PRESParticipant *p, REDAWorker *worker)
    {
        const bool entered = REDAWorker_enterExclusiveArea(worker, nullptr, p->tableEA);
        EXPECT_TRUE(entered);
        PRESParticipantServiceNode *node =
            entered ? PRESParticipant_getServiceNode(p, kServiceId) : nullptr;
        if (node != nullptr) {
            REDAInlineList_removeNodeEA(&p->serviceList, &node->node);
            --p->serviceCount;
            JIXOsapiHeap_freeStructure(node);
        }
        if (entered) {
            EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, p->tableEA));
        }
    }

    /* The learner hears the announcement of the participant of prefix
     * again, its default unicast locator now 127.0.0.1:port (everything
     * else as the fixture announced it). */
    static void reannounce(PRESParticipant *learner, const MIGRtpsGuid &prefix, uint32_t port,
                           REDAWorker *worker, uint32_t multicastPort = 0)
    {
        Announcement a;
        /* a default multicast locator, when asked for, is a loopback one
         * too: nothing leaves the host */
        a.property.defaultMulticastLocators.count = multicastPort != 0 ? 1 : 0;
        if (multicastPort != 0) {
            a.property.defaultMulticastLocators.locators[0] =
                linkwriter::socketLocator(multicastPort);
        }
        a.property.metatrafficMulticastLocators.count = 0;
        a.property.defaultUnicastLocators.count = 1;
        a.property.defaultUnicastLocators.locators[0] = linkwriter::socketLocator(port);
        int reason = 0;
        ASSERT_EQ(1, PRESParticipant_assertRemoteParticipant(learner, &reason, &a.property, &prefix,
                                                             &a.property, worker))
            << reason;
    }
    void reannounceSubscriber(uint32_t port, uint32_t multicastPort = 0)
    {
        reannounce(pub->participant, sub->guidOf(0x1c1), port, pub->worker, multicastPort);
        pub->settleEvents();
    }
    void reannouncePublisher(uint32_t port)
    {
        reannounce(sub->participant, pub->guidOf(0x1c1), port, sub->worker);
        sub->settleEvents();
    }

    /* The writer's sample 1 does not reach reader within 200 ms (OUT:
     * *taken, what the reader took). */
    void expectSample1Lost(const REDAWeakReference &writer, const REDAWeakReference &reader,
                           std::vector<uint32_t> *taken, const char *why = "")
    {
        writeValue(writer, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        takeArrived(reader, taken);
        EXPECT_TRUE(taken->empty()) << why;
    }
    /* The writer writes its samples from 2 on (below 40: within its
     * history of kHistorySamples) until one reaches reader, 5 s at most
     * (OUT: *taken, what the reader took). Returns: whether one arrived. */
    bool writeUntilOneArrives(const REDAWeakReference &writer, const REDAWeakReference &reader,
                              std::vector<uint32_t> *taken)
    {
        uint32_t value = 2;
        return eventually(
            [&] {
                if (value < 40) writeValue(writer, value++);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                takeArrived(reader, taken);
                return !taken->empty();
            },
            std::chrono::milliseconds(5000));
    }

    /* The unicast locators the subscribing side holds for writer oid. */
    PRESLocatorDerivableQosPolicy heldWriterLocators(uint32_t oid)
    {
        PRESPsServiceRemoteWriterProperty out;
        std::memset(&out, 0, sizeof out);
        const MIGRtpsGuid guid = pub->guidOf(oid);
        EXPECT_EQ(1, PRESPsService_getRemoteWriterLocators(sub->service, &out, &guid, sub->worker));
        return out.unicastLocator;
    }

    /* The reliable writer oid's first unacknowledged sequence number. */
    uint32_t firstUnacknowledged(uint32_t oid)
    {
        COMMENDSrWriterServiceWriterRW rw;
        if (!copySrWriterRecord(pub->service->srWriterService, oid, pub->worker, &rw)) return 0;
        return rw.firstUnackedSn.low;
    }

    /* The unicast locators the publishing side holds for reader oid. */
    PRESLocatorDerivableQosPolicy heldLocators(uint32_t oid)
    {
        PRESPsServiceRemoteReaderProperty out;
        std::memset(&out, 0, sizeof out);
        const MIGRtpsGuid guid = sub->guidOf(oid);
        EXPECT_EQ(1, PRESPsService_getRemoteReaderLocators(pub->service, &out, &guid, pub->worker));
        return out.unicastLocator;
    }

    /* The multicast locators the publishing side holds for reader oid. */
    PRESLocatorQosPolicy heldMulticastLocators(uint32_t oid)
    {
        PRESPsServiceRemoteReaderProperty out;
        std::memset(&out, 0, sizeof out);
        const MIGRtpsGuid guid = sub->guidOf(oid);
        EXPECT_EQ(1, PRESPsService_getRemoteReaderLocators(pub->service, &out, &guid, pub->worker));
        return out.multicastLocator;
    }

    static void expectHeld(const PRESLocatorDerivableQosPolicy &held, int derived, uint32_t port)
    {
        EXPECT_EQ(derived, held.derived);
        ASSERT_EQ(1, held.locators.count);
        EXPECT_EQ(port, held.locators.locators[0].port);
    }

    /* Takes what has arrived at reader. */
    void takeArrived(const REDAWeakReference &reader, std::vector<uint32_t> *taken)
    {
        takeEachArrived(reader, [&](const psrq::Data &d, const PRESLoanedSampleInfo &) {
            taken->push_back(static_cast<uint32_t>(d.a));
        });
    }
};

TEST_F(TwoParticipantPeerLocators, DerivedEndpointsFollowTheirParticipantsNewDefaultLocators)
{
    /* the subscribing participant first names a port nobody reads */
    const uint32_t oldPort = jixtest::allocateUdpPort();
    reannounceSubscriber(oldPort);
    ASSERT_FALSE(HasFatalFailure());

    const REDAWeakReference writer = pub->makeWriter(kBeWriter, false, 1);
    pub->makeWriter(kWriter, true, 0);
    SubscribingSide::LocalReader d;
    d.oid = kBeReader;
    d.reliable = false;
    d.topic = 1;
    d.port = jixtest::allocateUdpPort();
    const uint32_t newPort = d.port;
    const REDAWeakReference reader = sub->makeReader(d);
    d.oid = kReader;
    d.reliable = true;
    d.topic = 0;
    d.port = jixtest::allocateUdpPort();
    const uint32_t ownPort = d.port;
    sub->makeReader(d);
    ASSERT_EQ(1, announceWriter(kBeWriter, WriterAnnouncement("B", "U", false, pub->writerPort)));
    ASSERT_EQ(1, announceWriter(kWriter, WriterAnnouncement("A", "U", true, pub->writerPort)));
    /* the best-effort reader announces no locators: it takes its
     * participant's */
    ReaderAnnouncement derived("B", "T", false, newPort);
    derived.p.unicastLocator.locators.count = 0;
    ASSERT_EQ(1, announceReader(kBeReader, derived));
    ASSERT_EQ(1, announceReader(kReader, ReaderAnnouncement("A", "T", true, ownPort)));
    awaitMatches(2);
    ASSERT_FALSE(HasFatalFailure());
    expectHeld(heldLocators(kBeReader), 1, oldPort);
    expectHeld(heldLocators(kReader), 0, ownPort);

    /* sent to the old port, nothing arrives */
    std::vector<uint32_t> taken;
    expectSample1Lost(writer, reader, &taken);

    reannounceSubscriber(newPort);
    ASSERT_FALSE(HasFatalFailure());
    expectHeld(heldLocators(kBeReader), 1, newPort);
    expectHeld(heldLocators(kReader), 0, ownPort);

    /* the writer sends to the new port from now on */
    EXPECT_TRUE(writeUntilOneArrives(writer, reader, &taken)) << wireCounts();
    for (uint32_t v : taken) EXPECT_GE(v, 2u);
}

/* A reader that announced no multicast locators took its participant's
 * default multicast ones, and follows them when its participant announces
 * others; a reader that announced its own keeps them. */
TEST_F(TwoParticipantPeerLocators, DerivedMulticastLocatorsFollowTheirParticipantsNewDefaults)
{
    const uint32_t oldPort = jixtest::allocateUdpPort();
    const uint32_t newPort = jixtest::allocateUdpPort();
    const uint32_t ownPort = jixtest::allocateUdpPort();
    const uint32_t unicastPort = jixtest::allocateUdpPort();
    reannounceSubscriber(unicastPort, oldPort);
    ASSERT_FALSE(HasFatalFailure());

    const REDAWeakReference writer = pub->makeWriter(kBeWriter, false, 1);
    /* the reader listens at the port its participant names next */
    SubscribingSide::LocalReader d;
    d.oid = kBeReader;
    d.reliable = false;
    d.topic = 1;
    d.port = newPort;
    const REDAWeakReference reader = sub->makeReader(d);
    ASSERT_EQ(1, announceWriter(kBeWriter, WriterAnnouncement("B", "U", false, pub->writerPort)));
    ReaderAnnouncement derived("B", "T", false, unicastPort);
    derived.p.multicastLocator.count = 0;
    ASSERT_EQ(1, announceReader(kBeReader, derived));
    ReaderAnnouncement own("B", "T", false, unicastPort);
    own.p.multicastLocator.count = 1;
    own.p.multicastLocator.locators[0] = linkwriter::socketLocator(ownPort);
    ASSERT_EQ(1, announceReader(kReader, own));
    pub->settleEvents();

    const auto expectPort = [](const PRESLocatorQosPolicy &held, uint32_t port) {
        ASSERT_EQ(1, held.count);
        EXPECT_EQ(port, held.locators[0].port);
    };
    expectPort(heldMulticastLocators(kBeReader), oldPort);
    expectPort(heldMulticastLocators(kReader), ownPort);

    /* the best-effort writer sends to a reader's multicast locator alone:
     * to the old port, nothing arrives */
    std::vector<uint32_t> taken;
    expectSample1Lost(writer, reader, &taken);

    reannounceSubscriber(unicastPort, newPort);
    ASSERT_FALSE(HasFatalFailure());
    expectPort(heldMulticastLocators(kBeReader), newPort);
    expectPort(heldMulticastLocators(kReader), ownPort);
    /* its unicast locators were its own and stay */
    expectHeld(heldLocators(kBeReader), 0, unicastPort);

    EXPECT_TRUE(writeUntilOneArrives(writer, reader, &taken)) << wireCounts();
    for (uint32_t v : taken) EXPECT_GE(v, 2u);

    /* no default multicast locators any more: none derived */
    reannounceSubscriber(unicastPort);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(0, heldMulticastLocators(kBeReader).count);
    expectPort(heldMulticastLocators(kReader), ownPort);
}

/* The other way round: the reliable reader's ACKNACKs go to its writer's
 * locators, which the writer took from its participant; they reach the
 * writer once its participant names the port it listens on. */
TEST_F(TwoParticipantPeerLocators, AReaderAcknowledgesWhereItsWritersParticipantMoved)
{
    const uint32_t oldPort = jixtest::allocateUdpPort();
    reannouncePublisher(oldPort);
    ASSERT_FALSE(HasFatalFailure());

    const REDAWeakReference writer = pub->makeWriter(kWriter, true, 0);
    pub->makeWriter(kBeWriter, false, 1);
    SubscribingSide::LocalReader d;
    d.oid = kReader;
    d.port = jixtest::allocateUdpPort();
    const REDAWeakReference reader = sub->makeReader(d);
    const uint32_t readerPort = d.port;
    WriterAnnouncement derived("A", "U", true, pub->writerPort);
    derived.p.unicastLocator.locators.count = 0;
    ASSERT_EQ(1, announceWriter(kWriter, derived));
    ASSERT_EQ(1, announceWriter(kBeWriter, WriterAnnouncement("B", "U", false, pub->writerPort)));
    ASSERT_EQ(1, announceReader(kReader, ReaderAnnouncement("A", "T", true, readerPort)));
    ASSERT_TRUE(eventually([&] { return pub->matches().size() == 1u; }));
    pub->settleEvents();
    sub->settleEvents();
    expectHeld(heldWriterLocators(kWriter), 1, oldPort);

    /* the sample arrives, its acknowledgment goes to the old port */
    writeValue(writer, 1);
    std::vector<uint32_t> taken;
    ASSERT_TRUE(eventually([&] {
        takeArrived(reader, &taken);
        return !taken.empty();
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(1u, firstUnacknowledged(kWriter));

    reannouncePublisher(pub->writerPort);
    ASSERT_FALSE(HasFatalFailure());
    expectHeld(heldWriterLocators(kWriter), 1, pub->writerPort);
    expectHeld(heldWriterLocators(kBeWriter), 0, pub->writerPort);
    /* the next heartbeat's answer reaches the writer */
    EXPECT_TRUE(eventually([&] { return firstUnacknowledged(kWriter) == 2u; },
                           std::chrono::milliseconds(10000)))
        << firstUnacknowledged(kWriter) << "\n"
        << wireCounts();
}

/* The modify-remote event of a reader that took its participant's
 * locators cannot be posted when the participant names its new port: the
 * reader's record holds the new locators, the writer still sends to the
 * old ones. The participant's next announcement, the same again, has the
 * reader follow; the one after it posts nothing more. */
TEST_F(TwoParticipantPeerLocators, EndpointsThatCouldNotFollowFollowAtTheNextAnnouncement)
{
    const uint32_t oldPort = jixtest::allocateUdpPort();
    reannounceSubscriber(oldPort);
    ASSERT_FALSE(HasFatalFailure());
    const REDAWeakReference writer = pub->makeWriter(kBeWriter, false, 1);
    SubscribingSide::LocalReader d;
    d.oid = kBeReader;
    d.reliable = false;
    d.topic = 1;
    d.port = jixtest::allocateUdpPort();
    const uint32_t newPort = d.port;
    const REDAWeakReference reader = sub->makeReader(d);
    ASSERT_EQ(1, announceWriter(kBeWriter, WriterAnnouncement("B", "U", false, pub->writerPort)));
    ReaderAnnouncement derived("B", "T", false, newPort);
    derived.p.unicastLocator.locators.count = 0;
    ASSERT_EQ(1, announceReader(kBeReader, derived));
    awaitMatches(1);
    ASSERT_FALSE(HasFatalFailure());

    JIXEventGenerator *generator = pub->participant->facade->eventGenerator;
    CountingPost::real = generator->postEvent;
    CountingPost::watched =
        &pub->service->eventListeners.modifyRemoteEndpointInMatchingTable.listener;
    CountingPost::posts = 0;
    CountingPost::refuse = true;
    generator->postEvent = CountingPost::post;
    struct Restore {
        JIXEventGenerator *generator;
        ~Restore() { generator->postEvent = CountingPost::real; }
    } restore{generator};
    {
        LogCapture log;
        reannounceSubscriber(newPort);
        CountingPost::refuse = false;
        EXPECT_TRUE(log.contains("update remote endpoint locators")) << log.text();
    }
    EXPECT_EQ(1, CountingPost::posts.load());
    ASSERT_FALSE(HasFatalFailure());
    expectHeld(heldLocators(kBeReader), 1, newPort);

    std::vector<uint32_t> taken;
    expectSample1Lost(writer, reader, &taken, "the writer still sends to the old port");

    CountingPost::posts = 0;
    reannounceSubscriber(newPort);
    EXPECT_EQ(1, CountingPost::posts.load()) << "the reader follows again";
    EXPECT_TRUE(writeUntilOneArrives(writer, reader, &taken)) << wireCounts();

    CountingPost::posts = 0;
    reannounceSubscriber(newPort);
    EXPECT_EQ(0, CountingPost::posts.load()) << "followed: nothing is owed";
}

}  // namespace
