/* The listings of the remote endpoint tables and the locator reachability
 * of a remote participant's endpoints, on the linking fixtures (a real
 * participant and service over UDPv4 on 127.0.0.1; the remote endpoints
 * are records the test puts in the remote tables as their assertion
 * does, their locators UDP sockets of the test). A reachability report
 * posts modify-remote events that the facade's event thread runs. */
#include "PsServiceLinkReaderFixture.h"
#include "PsServiceLinkWriterFixture.h"

#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceMatchModifyRemote.h"

#include "PsServiceMatchModifyRemoteTestSupport.h"
#include "RecordCopierSupport.h"

#include "ReachableLocators.h"
#include "netio/Locator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

/* Waits up to 5 s for log to contain what. */
bool waitFor(const LogCapture &log, const std::string &what)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
        if (log.contains(what)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return log.contains(what);
}

using modifyremote::countOf;
/* ------------------------------------------------------------------------
 * Loss probabilities */

TEST(PsServiceLossProbability, ReachableLocatorsGetZeroOthersOneAndChangesAreReported)
{
    const JIXNetioLocator a = linkwriter::socketLocator(7400), b = linkwriter::socketLocator(7401);
    const JIXNetioLocator locators[2] = {a, b};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char *what;
        std::vector<JIXNetioLocator> reachable;
        float before[2];
        float after[2];
        int32_t changed;
    } cases[] = {
        {"all reachable", {a, b}, {1.0f, 1.0f}, {0.0f, 0.0f}, 1},
        {"none reachable", {}, {0.0f, 0.0f}, {1.0f, 1.0f}, 1},
        {"one of two", {b}, {0.0f, 0.0f}, {1.0f, 0.0f}, 1},
        {"unchanged", {a}, {0.0f, 1.0f}, {0.0f, 1.0f}, 0},
        {"a NaN changes", {a, b}, {0.0f, nan}, {0.0f, 0.0f}, 1},
    };
    for (const Case &c : cases) {
        jixtest::ReachableLocators r(c.reachable);
        float loss[2] = {c.before[0], c.before[1]};
        int32_t changed = -1;
        EXPECT_TRUE(PRESPsService_updateLossProbability(locators, loss, 2, &changed, &r.list))
            << c.what;
        EXPECT_EQ(c.after[0], loss[0]) << c.what;
        EXPECT_EQ(c.after[1], loss[1]) << c.what;
        EXPECT_EQ(c.changed, changed) << c.what;
    }
    float one = 0.0f;
    EXPECT_TRUE(PRESPsService_updateLossProbability(locators, &one, 1, nullptr, nullptr));
    EXPECT_EQ(1.0f, one);
}

/* ------------------------------------------------------------------------
 * Listings of remote writers */

using linkreader::PsServiceLinkReaderFixture;

class PsServiceRemoteEndpointListTest : public PsServiceLinkReaderFixture {
protected:
    /* A remote writer of another participant (prefix 0x0a000002, 7, 8). */
    void addForeignWriter(uint32_t oid, int32_t asserted)
    {
        PRESPsServiceRemoteWriterRO ro;
        std::memset(&ro, 0, sizeof ro);
        ro.topicType = topicTypeOf(0);
        ro.securityAttributeMask = 0x80000000u;
        PRESPsServiceRemoteWriterRW rw;
        std::memset(&rw, 0, sizeof rw);
        rw.partitionRef = REDA_WEAK_REFERENCE_INVALID;
        rw.typeObjectRef = REDA_WEAK_REFERENCE_INVALID;
        rw.asserted = asserted;
        const MIGRtpsGuid key = {0x0a000002, 7, 8, oid};
        linkwriter::addRemoteRecord(service->remoteWriterCursor[0], key, ro, rw, remoteEndpointEA,
                                    worker);
    }

    /* Every handle one walk lists (the fail reason of its last step). */
    std::vector<DDS_InstanceHandle_t> list(int32_t includeOwn, int *lastReason)
    {
        std::vector<DDS_InstanceHandle_t> out;
        PRESPsServiceIterator *it = nullptr;
        EXPECT_EQ(1, PRESPsService_beginGetRemoteWriters(service, &it, nullptr, worker));
        if (it == nullptr) return out;
        DDS_InstanceHandle_t h;
        while (PRESPsService_getNextRemoteWriter(service, lastReason, includeOwn, it, &h, worker)) {
            out.push_back(h);
            if (out.size() > 16) break;
        }
        EXPECT_EQ(1, PRESPsService_endGetRemoteWriters(service, it, worker));
        return out;
    }
};

TEST_F(PsServiceRemoteEndpointListTest, OnlyAliveUserWritersAreListedAndOwnOnesOnRequest)
{
    int reason = -1;
    EXPECT_TRUE(list(1, &reason).empty()); /* an empty table */
    EXPECT_EQ(PRES_RETCODE_OK, reason);

    RemoteWriter own; /* the local participant's prefix */
    addRemoteWriter(own);
    reason = -1;
    EXPECT_TRUE(list(0, &reason).empty());
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    EXPECT_EQ(1u, list(1, &reason).size());

    addForeignWriter(0x80000003, 1);
    addForeignWriter(0x80000103, 0); /* removed */
    addForeignWriter(0x000003c2, 1); /* builtin */
    std::vector<DDS_InstanceHandle_t> h = list(0, &reason);
    ASSERT_EQ(1u, h.size());
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    const uint8_t expected[16] = {0x0a, 0, 0, 2, 0, 0, 0, 7, 0, 0, 0, 8, 0x80, 0, 0, 3};
    EXPECT_EQ(0, std::memcmp(expected, h[0].keyHash, 16));
    EXPECT_EQ(16, h[0].length);
    EXPECT_EQ(1, h[0].isValid);
    EXPECT_EQ(2u, list(1, &reason).size());
}

/* ------------------------------------------------------------------------
 * Reachability of remote readers, seen by a reliable writer */

/* For its lifetime, the facade's event generator refuses the posts of
 * the service's modify-remote listener (counted); the others pass. */
struct RefusedModifyPost {
    static JIXEventGenerator_postEventFunction real;
    static const JIXEventGeneratorListener *refused;
    static std::atomic<int> count;
    JIXEventGenerator *generator;
    std::atomic<int> &refusals = count;
    explicit RefusedModifyPost(PRESPsService *s) : generator(s->facade->eventGenerator)
    {
        real = generator->postEvent;
        refused = &s->eventListeners.modifyRemoteEndpointInMatchingTable.listener;
        count = 0;
        generator->postEvent = post;
    }
    ~RefusedModifyPost() { generator->postEvent = real; }
    static int post(JIXEventGenerator *g, const JIXNtpTime *time, const JIXNtpTime *snooze,
                    const JIXEventGeneratorListener *listener, const void *storage,
                    int compareLength)
    {
        if (listener == refused) {
            ++count;
            return 0;
        }
        return real(g, time, snooze, listener, storage, compareLength);
    }
};
JIXEventGenerator_postEventFunction RefusedModifyPost::real = nullptr;
const JIXEventGeneratorListener *RefusedModifyPost::refused = nullptr;
std::atomic<int> RefusedModifyPost::count{0};

using linkwriter::PsServiceLinkWriterFixture;
using linkwriter::ReaderSocket;

class PsServiceReachabilityTest : public PsServiceLinkWriterFixture {
protected:
    template <typename Look>
    void withRemoteReader(const REDAWeakReference &wr, Look look)
    {
        modifyremote::changeRecord<PRESPsServiceRemoteReaderRW>(service->remoteReaderCursor[1], wr,
                                                                look, worker);
    }

    /* Hands the service the report of the participant of prefix (the
     * peer's by default) that only reachable's locators of its endpoints
     * can be reached. Returns: the dispatch's result. */
    int report(const jixtest::ReachableLocators &reachable,
               const MIGRtpsGuid &prefix = linkwriter::kPrefix)
    {
        return PRESPsService_dispatchLocatorReachability(service, nullptr, &prefix,
                                                         &reachable.list, worker);
    }

    /* The remote reader 0x80000004 of two unicast locators: near's, then
     * far's. */
    REDAWeakReference readerAtBoth(const ReaderSocket &near, const ReaderSocket &far)
    {
        RemoteReader d;
        d.oid = 0x80000004;
        d.port = near.port();
        const REDAWeakReference reader = addRemoteReader(d);
        withRemoteReader(reader, [&](PRESPsServiceRemoteReaderRW *rw) {
            rw->unicastLocator.locators.count = 2;
            rw->unicastLocator.locators.locators[1] = linkwriter::socketLocator(far.port());
        });
        return reader;
    }

    /* Writer's next sample, once far is drained, is announced to the
     * reader 0x80000004 at near and not at far. */
    void expectASampleAnnouncedAtNearOnly(const REDAWeakReference &writer, ReaderSocket &near,
                                          ReaderSocket &far)
    {
        while (far.waitForSubmessage(0x07, 0x80000004, 0x80000003, 0)) {
        }
        PRESPsWriter *h = nullptr;
        withWriter(writer, [&](PRESPsServiceWriterRW *w) { h = &w->writer; });
        uint32_t value = 7;
        int32_t reason = 0;
        ASSERT_EQ(1, PRESPsWriter_writeInternal(h, &reason, -1, nullptr, nullptr, &value, nullptr,
                                                worker));
        EXPECT_TRUE(heardFrom(near, 0x07, 0x80000004, 0x80000003, 5));
        EXPECT_FALSE(heardFrom(far, 0x07, 0x80000004, 0x80000003, 1))
            << "the writer still sends to the unreachable locator";
    }

    /* The remote writer 0x80000002 of the peer, asserted, of the two
     * unicast locators near and far. Returns: its record's reference. */
    REDAWeakReference writerAtBoth(const JIXNetioLocator &near, const JIXNetioLocator &far)
    {
        PRESPsServiceRemoteWriterRO ro;
        std::memset(&ro, 0, sizeof ro);
        ro.securityAttributeMask = 0x80000000u;
        PRESPsServiceRemoteWriterRW rw;
        std::memset(&rw, 0, sizeof rw);
        rw.partitionRef = REDA_WEAK_REFERENCE_INVALID;
        rw.typeObjectRef = REDA_WEAK_REFERENCE_INVALID;
        rw.asserted = 1;
        rw.unicastLocator.locators.count = 2;
        rw.unicastLocator.locators.locators[0] = near;
        rw.unicastLocator.locators.locators[1] = far;
        MIGRtpsGuid key = linkwriter::kPrefix;
        key.objectId = 0x80000002;
        return linkwriter::addRemoteRecord(service->remoteWriterCursor[0], key, ro, rw,
                                           remoteEndpointEA, worker);
    }

    /* Reads for about seconds; true when a submessage id from writerOid
     * arrived. */
    static bool heardFrom(ReaderSocket &socket, uint8_t id, uint32_t readerOid, uint32_t writerOid,
                          int seconds)
    {
        return socket.waitForSubmessage(id, readerOid, writerOid, seconds);
    }
};

TEST_F(PsServiceReachabilityTest, AnUnreachableLocatorIsDroppedByTheWriterAndOneEventPerChange)
{
    ReaderSocket near, far;
    ASSERT_TRUE(near.bound() && far.bound());
    const REDAWeakReference writer = makeWriter(0x80000003, true);
    const REDAWeakReference reader = readerAtBoth(near, far);
    RemoteReader request; /* the plain service-request reader keeps its values */
    request.oid = 0x00020087;
    request.port = far.port();
    const REDAWeakReference requestReader = addRemoteReader(request);
    RemoteReader secure; /* the secure one does not */
    secure.oid = 0xff020087;
    secure.port = far.port();
    const REDAWeakReference secureReader = addRemoteReader(secure);
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker));
    ASSERT_TRUE(heardFrom(far, 0x07, 0x80000004, 0x80000003, 5));

    jixtest::ReachableLocators reachable({linkwriter::socketLocator(near.port())});
    linkreader::PresMasks masks{0xFFFF, 0xFF};
    LogCapture log;
    ASSERT_TRUE(report(reachable))
        << log.text();
    EXPECT_TRUE(log.contains("Dispatching locator reachability change for participant")) << log.text();
    EXPECT_EQ(2u, countOf(log.text(), "Detected locator reachability change for remote reader"))
        << log.text();
    withRemoteReader(reader, [](PRESPsServiceRemoteReaderRW *rw) {
        EXPECT_EQ(0.0f, rw->unicastLossProbability[0]);
        EXPECT_EQ(1.0f, rw->unicastLossProbability[1]);
    });
    withRemoteReader(requestReader, [](PRESPsServiceRemoteReaderRW *rw) {
        EXPECT_EQ(0.0f, rw->unicastLossProbability[0]); /* as created */
    });
    withRemoteReader(secureReader, [](PRESPsServiceRemoteReaderRW *rw) {
        EXPECT_EQ(1.0f, rw->unicastLossProbability[0]);
    });
    /* the event thread asserts the reader again with its reachable locator */
    ASSERT_TRUE(waitFor(log, "local 0x80000003 in reliable writer service")) << log.text();

    /* the same report again changes nothing and posts nothing */
    log.clear();
    ASSERT_TRUE(report(reachable));
    EXPECT_FALSE(log.contains("Detected locator reachability change")) << log.text();

    /* a sample: announced at the reachable locator only */
    ASSERT_NO_FATAL_FAILURE(expectASampleAnnouncedAtNearOnly(writer, near, far));
    EXPECT_EQ(1, publicationMatched(writer).currentCount);
}

/* The modify-remote event of a reader whose locator became unreachable
 * cannot be posted: the report fails and the writer keeps sending to that
 * locator. The peer's next report, the same again, has the reader
 * follow: the writer is told and sends to the reachable locator only. */
TEST_F(PsServiceReachabilityTest, AReaderWhoseEventCouldNotBePostedFollowsTheSameReportAgain)
{
    ReaderSocket near, far;
    ASSERT_TRUE(near.bound() && far.bound());
    const REDAWeakReference writer = makeWriter(0x80000003, true);
    const REDAWeakReference reader = readerAtBoth(near, far);
    ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker));
    ASSERT_TRUE(heardFrom(far, 0x07, 0x80000004, 0x80000003, 5));

    jixtest::ReachableLocators reachable({linkwriter::socketLocator(near.port())});
    linkreader::PresMasks masks{0xFFFF, 0xFF};
    {
        RefusedModifyPost refused(service);
        LogCapture log;
        EXPECT_FALSE(report(reachable));
        EXPECT_TRUE(log.contains("!add event")) << log.text();
        EXPECT_EQ(1, refused.refusals);
    }

    LogCapture log;
    ASSERT_TRUE(report(reachable))
        << log.text();
    EXPECT_EQ(1u, countOf(log.text(), "Detected locator reachability change for remote reader"))
        << log.text();
    ASSERT_TRUE(waitFor(log, "local 0x80000003 in reliable writer service")) << log.text();

    ASSERT_NO_FATAL_FAILURE(expectASampleAnnouncedAtNearOnly(writer, near, far));

    /* followed: the same report once more posts nothing */
    log.clear();
    ASSERT_TRUE(report(reachable));
    EXPECT_FALSE(log.contains("Detected locator reachability change")) << log.text();
}

/* The same for a remote writer (its participant has no remote readers,
 * so the writers' walk is the one whose post is refused): the report
 * fails, and the same report again finds the writer changed and posts
 * its event; once followed, it changes nothing. */
TEST_F(PsServiceReachabilityTest, AWriterWhoseEventCouldNotBePostedFollowsTheSameReportAgain)
{
    const JIXNetioLocator near = linkwriter::socketLocator(7430);
    const JIXNetioLocator far = linkwriter::socketLocator(7431);
    writerAtBoth(near, far);
    jixtest::ReachableLocators reachable({near});
    linkreader::PresMasks masks{0xFFFF, 0xFF};
    {
        RefusedModifyPost refused(service);
        LogCapture log;
        EXPECT_FALSE(report(reachable));
        EXPECT_TRUE(log.contains("update writers locator reachability")) << log.text();
        EXPECT_EQ(1, refused.refusals);
    }
    LogCapture log;
    ASSERT_TRUE(report(reachable))
        << log.text();
    EXPECT_EQ(1u, countOf(log.text(), "Detected locator reachability change for remote writer"))
        << log.text();
    log.clear();
    ASSERT_TRUE(report(reachable));
    EXPECT_FALSE(log.contains("Detected locator reachability change")) << log.text();
}

/* Reports that move a remote reader's and a remote writer's locators
 * between reachable and unreachable, round after round, while other
 * workers copy the two records as the linking, the activity check and the
 * modify do (without their areas, checked by the modification epoch): the
 * loss probabilities stored with a record open are atomic words (run
 * under ThreadSanitizer, which checks the copies against the stores). A
 * round makes one of the two unicast locators reachable, so a whole copy
 * holds values of 0 or 1, never both 1. */
TEST_F(PsServiceReachabilityTest, CopiedRecordsSeeEachReachabilityChangeWhole)
{
    makeWriter(0x80000003, true);
    const JIXNetioLocator near = linkwriter::socketLocator(7420);
    const JIXNetioLocator far = linkwriter::socketLocator(7421);
    RemoteReader d;
    d.oid = 0x80000004;
    d.port = 7420;
    const REDAWeakReference reader = addRemoteReader(d);
    withRemoteReader(reader, [&](PRESPsServiceRemoteReaderRW *rw) {
        rw->unicastLocator.locators.count = 2;
        rw->unicastLocator.locators.locators[1] = far;
        rw->multicastLocator.count = 1;
        rw->multicastLocator.locators[0] = far;
    });
    const REDAWeakReference writer = writerAtBoth(near, far);
    auto whole = [](const float *loss) {
        for (int i = 0; i < 2; ++i) {
            if (loss[i] != 0.0f && loss[i] != 1.0f) return false;
        }
        return !(loss[0] == 1.0f && loss[1] == 1.0f);
    };
    jixtest::RecordCopier<PRESPsServiceRemoteReaderRW> readerCopies(
        factory, service->remoteReaderCursor[0], {reader},
        [&](const PRESPsServiceRemoteReaderRW &rw) { return whole(rw.unicastLossProbability); });
    jixtest::RecordCopier<PRESPsServiceRemoteWriterRW> writerCopies(
        factory, service->remoteWriterCursor[0], {writer},
        [&](const PRESPsServiceRemoteWriterRW &rw) { return whole(rw.unicastLossProbability); });
    /* the walks are copying before the reports begin */
    ASSERT_TRUE(readerCopies.start());
    ASSERT_TRUE(writerCopies.start());
    LogCapture log;
    int applied = 0;
    for (int round = 0; round < 20; ++round) {
        const bool nearOne = round % 2 == 0;
        jixtest::ReachableLocators reachable({nearOne ? near : far});
        if (!report(reachable)) break;
        const float expected[2] = {nearOne ? 0.0f : 1.0f, nearOne ? 1.0f : 0.0f};
        bool seen = true;
        withRemoteReader(reader, [&](PRESPsServiceRemoteReaderRW *rw) {
            seen = seen && rw->unicastLossProbability[0] == expected[0] &&
                   rw->unicastLossProbability[1] == expected[1] &&
                   rw->multicastLossProbability[0] == expected[1];
        });
        modifyremote::changeRecord<PRESPsServiceRemoteWriterRW>(
            service->remoteWriterCursor[1], writer,
            [&](PRESPsServiceRemoteWriterRW *rw) {
                seen = seen && rw->unicastLossProbability[0] == expected[0] &&
                       rw->unicastLossProbability[1] == expected[1];
            },
            worker);
        if (seen) ++applied;
    }
    readerCopies.stop();
    writerCopies.stop();
    EXPECT_EQ(20, applied) << log.text();
    EXPECT_GT(readerCopies.copies(), 0);
    EXPECT_GT(writerCopies.copies(), 0);
    EXPECT_EQ(0, readerCopies.torn());
    EXPECT_EQ(0, writerCopies.torn());
}

/* A report for a participant without endpoints. */
TEST_F(PsServiceReachabilityTest, AReportForAnUnknownParticipantDoesNothing)
{
    const MIGRtpsGuid prefix = {0x0b000001, 1, 2, 0};
    jixtest::ReachableLocators reachable({});
    LogCapture log;
    EXPECT_TRUE(report(reachable, prefix));
    EXPECT_FALSE(log.contains("Detected")) << log.text();
}

}  // namespace
