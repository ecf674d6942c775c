/* Two processes discovering each other: this test program is one side (a
 * whole discovery assembly of the two-participant fixture, both simple
 * discovery plug-ins on UDPv4 127.0.0.1), the child program
 * discovery_DiscoveryChild the other, each with the other's metatraffic
 * port as its one peer, lease 2 s, assert period 0.5 s. Both find each
 * other's participant and user endpoints, a reliable writer and reader
 * per side match both ways and a sample goes each way with its value
 * intact, neither side logging "!EA" or "deadlock risk". A child that
 * deletes its participant is gone here within 1 s with its endpoints and
 * matches; one killed (SIGKILL) goes by its lease: not before it, and
 * within lease + detection period + 1 s. Captured on the wire, the
 * exchange decodes in tshark as sent and goes to 127.0.0.0/8 alone.
 * With both sides' endpoints TRANSIENT_LOCAL and KEEP_ALL: a killed
 * child's writer leaves this side's reader by its lease with every status,
 * record and route it held, and a child started again under a new GUID
 * (on the same port, and on another) is matched as a new writer whose
 * history reaches the reader from sequence number 1; a writer waiting
 * for room a killed child's reader holds is released by the lease. */
#include "DiscoveryMilestoneCapture.h"
#include "TwoParticipantDiscoveryFixture.h"

#include "interop/InteropSupport.h"
#include "netio/Sender.h"
#include "presentation/PsServiceImpl.h"
#include "reliability/SrReaderService.h"
#include "reliability/SrWriterService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using twodiscovery::Side;
using twodiscovery::within;

constexpr uint32_t kWriter = 0x80000003u;
constexpr uint32_t kReader = 0x80000004u;
constexpr auto kLong = std::chrono::milliseconds(10000);

std::string hex(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "%x", v);
    return b;
}

class TwoProcessDiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ownPort = jixtest::allocateUdpPort();
        childPort = jixtest::allocateUdpPort();
        ASSERT_NE(0u, ownPort);
        ASSERT_NE(0u, childPort);
        /* the app id spread by the process id: runs side by side differ */
        const uint32_t app = static_cast<uint32_t>(getpid()) & 0xffffffu;
        own = {0x7f0000a1, app, 0x81, 0};
        other = {0x7f0000b2, app, 0x81, 0};
        side = new Side({own.hostId, app, 0x81, 0x1c1});
        side->withEndpointDiscovery = true;
        side->up(ownPort, childPort);
        ASSERT_FALSE(HasFatalFailure());
        if (captured) {
            ASSERT_NO_FATAL_FAILURE(capture.start({ownPort, childPort}, "two-process"));
        }
        ASSERT_TRUE(startChild(child, childPort, other.hostId));
    }
    /* Starts the child program as host (instance id 0x81) on port, this
     * side its peer, durable when set. */
    bool startChild(interop::ChildProgram &program, uint32_t port, uint32_t host)
    {
        std::vector<std::string> args = {JIX_DISCOVERY_CHILD,     std::to_string(port),
                                         std::to_string(ownPort), hex(host),
                                         hex(own.hostId),         hex(own.appId)};
        if (durable) args.push_back("durable");
        return program.start(args, {});
    }
    void TearDown() override
    {
        child.stop(SIGKILL);
        if (side != nullptr) side->down();
        delete side;
        side = nullptr;
        DISCBuiltinTopicParticipantDataPlugin_delete();
    }

    bool childSays(const std::string &line, std::chrono::milliseconds within = kLong)
    {
        return !child.waitFor([&](const std::string &l) { return l == line; }, within).empty();
    }

    bool knowsChildEndpoints()
    {
        int found = 0;
        for (const MIGRtpsGuid &g : side->remoteEndpoints()) {
            if (std::memcmp(&g, &other, 12) == 0 && (g.objectId == kWriter || g.objectId == kReader)) {
                ++found;
            }
        }
        return found == 2;
    }
    bool matchedWithChild()
    {
        return side->matchedWith(kWriter, other, kReader) && side->matchedWith(kReader, other, kWriter);
    }
    /* What of the child is left here (its participant, its announcer, its
     * user endpoints, a match with them), named; "" when nothing. */
    std::string childTraces()
    {
        std::string left;
        if (side->knows(other)) left += " participant";
        if (side->discovered() != 0) left += " manager-entry";
        if (side->hasRemoteAnnouncer(other)) left += " announcer";
        for (const MIGRtpsGuid &g : side->remoteEndpoints()) {
            if (std::memcmp(&g, &other, 12) == 0) left += " endpoint-" + hex(g.objectId);
        }
        if (side->matchedWith(kWriter, other, kReader)) left += " writer-match";
        if (side->matchedWith(kReader, other, kWriter)) left += " reader-match";
        return left;
    }

    /* Both enabled with their writer and reader; each finds the other's
     * participant (the child's builtin participant sample here as it
     * announced itself) and endpoints, both pairs match both ways (and
     * this side's writer its own reader) and a sample goes each way with
     * its value, this side's also to its own reader (fatal failures). */
    void meet(LogCapture &log)
    {
        ASSERT_NO_FATAL_FAILURE(side->openBuiltinParticipantReader());
        side->enable();
        ASSERT_FALSE(HasFatalFailure());
        writer = side->makeEndpoint(kWriter);
        reader = side->makeEndpoint(kReader);
        ASSERT_NE(nullptr, writer);
        ASSERT_NE(nullptr, reader);
        ASSERT_TRUE(childSays("ready")) << child.text();
        ASSERT_TRUE(within(5000, [&] { return side->knows(other) && side->discovered() == 1; }))
            << log.text();
        ASSERT_TRUE(childSays("participant found")) << child.text();
        const MIGRtpsGuid childGuid = {other.hostId, other.appId, other.instanceId, 0x1c1};
        ASSERT_NO_FATAL_FAILURE(twodiscovery::expectBuiltinSampleOf(
            side, childGuid, twodiscovery::loopbackAt(childPort), nullptr));
        ASSERT_TRUE(within(10000, [&] { return knowsChildEndpoints(); })) << log.text();
        ASSERT_TRUE(childSays("endpoints found")) << child.text();
        ASSERT_TRUE(within(10000, [&] { return matchedWithChild(); })) << log.text();
        ASSERT_TRUE(childSays("match writer")) << child.text();
        ASSERT_TRUE(childSays("match reader")) << child.text();

        /* this side's writer and reader match each other too */
        ASSERT_TRUE(within(10000, [&] {
            return side->matchedWith(kWriter, own, kReader) &&
                   side->matchedWith(kReader, own, kWriter);
        })) << log.text();

        const uint32_t toChild = 0x5eed0a0bu, toParent = 0x5eed0b0au;
        int32_t reason = 0;
        ASSERT_TRUE(side->writeValue(writer, toChild, &reason)) << reason;
        ASSERT_TRUE(childSays("sample " + hex(toChild))) << child.text();
        /* taken here too before the child writes (the reader keeps the
         * last sample only) */
        const std::vector<uint32_t> looped = side->takeValues(reader, 10000);
        ASSERT_EQ(1u, looped.size()) << log.text();
        EXPECT_EQ(toChild, looped[0]);
        ASSERT_TRUE(child.send("write " + hex(toParent)));
        ASSERT_TRUE(childSays("wrote " + hex(toParent))) << child.text();
        const std::vector<uint32_t> taken = side->takeValues(reader, 10000);
        ASSERT_EQ(1u, taken.size()) << log.text();
        EXPECT_EQ(toParent, taken[0]);
    }

    /* Neither side logged a fault mark (the child's lines so far). */
    void expectNoFaultMarks(LogCapture &log)
    {
        EXPECT_EQ(std::string::npos, log.text().find("deadlock risk")) << log.text();
        EXPECT_EQ(std::string::npos, log.text().find("!EA")) << log.text();
        EXPECT_EQ(std::string::npos, child.text().find("log fault")) << child.text();
        EXPECT_EQ(std::string::npos, child.text().find("failed")) << child.text();
    }

    interop::ChildProgram child;
    /* Set before SetUp: the child's writer and reader TRANSIENT_LOCAL and
     * KEEP_ALL. */
    bool durable = false;
    /* Set before SetUp: both sides' ports captured from before the child
     * starts. */
    bool captured = false;
    milestone::PortCapture capture;
    uint32_t ownPort = 0, childPort = 0;
    Side *side = nullptr;
    MIGRtpsGuid own = {};
    MIGRtpsGuid other = {};
    PRESLocalEndpoint *writer = nullptr;
    PRESLocalEndpoint *reader = nullptr;
};

TEST_F(TwoProcessDiscoveryTest, ASampleGoesEachWay)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(meet(log));
    /* the child tears down on end of input and says so */
    child.closeInput();
    ASSERT_TRUE(childSays("end")) << child.text();
    const int status = child.wait(std::chrono::milliseconds(5000));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << child.text();
    expectNoFaultMarks(log);
}

/* The child deletes its participant: its deletion reaches this side,
 * which drops the participant, its announcer, its endpoints and the
 * matches within 1 s, its builtin-topic sample disposed. */
TEST_F(TwoProcessDiscoveryTest, ADeletedChildIsGoneWithinASecond)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(meet(log));
    ASSERT_TRUE(child.send("delete"));
    ASSERT_TRUE(childSays("deleted")) << child.text();
    EXPECT_TRUE(within(1000, [&] { return childTraces().empty(); })) << childTraces() << "\n"
                                                                    << log.text();
    const MIGRtpsGuid gone = {other.hostId, other.appId, other.instanceId, 0x1c1};
    EXPECT_TRUE(side->takesBuiltinStateOf(gone, PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED, 1000))
        << "its builtin-topic sample disposed";
    EXPECT_EQ(1, side->destinationReferences(side->peer)) << "the configured peer stays";
    expectNoFaultMarks(log);
}

/* The child killed: nothing announces its leaving, so it goes by its
 * lease (2 s): still known 1.4 s after the kill (its last announcement
 * may be one assert period old), gone with everything of it within
 * lease + detection period (1 s) + 1 s.
 * The detector notices the lapse of the child's announcer (its liveliness
 * becoming inactive) and unregisters the participant (its builtin-topic
 * sample then has no writers), whose purge then takes everything of it. */
TEST_F(TwoProcessDiscoveryTest, AKilledChildGoesByItsLease)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(meet(log));
    child.stop(SIGKILL);
    const auto killed = std::chrono::steady_clock::now();
    usleep(1400000);
    EXPECT_TRUE(side->knows(other)) << "gone before its lease";
    EXPECT_TRUE(within(4000 - 1400, [&] { return childTraces().empty(); })) << childTraces() << "\n"
                                                                          << log.text();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - killed);
    EXPECT_LE(took.count(), 4100) << took.count();
    const MIGRtpsGuid gone = {other.hostId, other.appId, other.instanceId, 0x1c1};
    EXPECT_TRUE(side->takesBuiltinStateOf(gone, PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS, 1000))
        << "its builtin-topic sample without writers";
    EXPECT_EQ(std::string::npos, log.text().find("deadlock risk")) << log.text();
    EXPECT_EQ(std::string::npos, log.text().find("!EA")) << log.text();
}

/* A sample a reader took: its value (valid data) or the instance state of
 * a notice, its writer's GUID and sequence number. */
struct Taken {
    uint32_t value;
    int32_t instanceState;
    bool valid;
    MIGRtpsGuid writer;
    int64_t sn;
};

/* The child durable; helpers reading this side's statuses, records and
 * routes of a child. */
class TwoProcessLeaseTest : public TwoProcessDiscoveryTest {
protected:
    void SetUp() override
    {
        durable = true;
        TwoProcessDiscoveryTest::SetUp();
    }

    /* What endpoint takes within ms (at least one, or none once ms passed). */
    std::vector<Taken> takeAll(PRESLocalEndpoint *endpoint, uint32_t ms)
    {
        std::vector<Taken> taken;
        auto *r = reinterpret_cast<PRESPsReader *>(endpoint);
        within(ms, [&] {
            void **samples = nullptr;
            PRESLoanedSampleInfo **infos = nullptr;
            int32_t n = 0, ni = 0, why = 0;
            if (!PRESPsReader_take(r, &why, &samples, &n, &infos, &ni, -1, -1, -1, -1,
                                   side->worker)) {
                return false;
            }
            for (int32_t i = 0; i < ni; ++i) {
                Taken t = {};
                t.valid = infos[i]->validData != 0;
                t.instanceState = infos[i]->instanceState;
                if (t.valid && i < n) t.value = *static_cast<const uint32_t *>(samples[i]);
                const uint8_t *h = infos[i]->publicationHandle.value;
                uint32_t w[4];
                for (int k = 0; k < 4; ++k) {
                    w[k] = uint32_t(h[4 * k]) << 24 | uint32_t(h[4 * k + 1]) << 16 |
                           uint32_t(h[4 * k + 2]) << 8 | h[4 * k + 3];
                }
                t.writer = {w[0], w[1], w[2], w[3]};
                const REDASequenceNumber &sn = infos[i]->publicationSn;
                t.sn = static_cast<int64_t>(
                    static_cast<uint64_t>(static_cast<uint32_t>(sn.high)) << 32 | sn.low);
                taken.push_back(t);
            }
            if (n > 0 || ni > 0) PRESPsReader_finish(r, samples, n, infos, ni, 1, side->worker);
            return !taken.empty();
        });
        return taken;
    }

    /* The records of slot's table keyed {local object id, GUID} whose GUID
     * is of host. */
    int recordsOfHost(REDACursorPerWorker *slot, uint32_t host)
    {
        REDACursor *c = PRESTest_startCursor(slot, "t", side->worker);
        if (c == nullptr) return -1;
        int count = 0;
        REDACursor_gotoTopFnc(c);
        while (REDACursor_gotoNextFnc(c)) {
            const auto *key = static_cast<const uint32_t *>(REDACursor_getKeyFnc(c));
            if (key != nullptr && key[1] == host) ++count;
        }
        REDACursor_finish(c);
        return count;
    }
    /* The reliable reader's remote writer records of host. */
    int remoteWritersOf(uint32_t host)
    {
        auto *srr = reinterpret_cast<COMMENDSrReaderService *>(side->service->srReaderService);
        return recordsOfHost(srr->remoteWriterCursor, host);
    }
    /* The reliable writer's remote reader records of host. */
    int remoteReadersOf(uint32_t host)
    {
        auto *srw = reinterpret_cast<COMMENDSrWriterService *>(side->service->srWriterService);
        return recordsOfHost(srw->remoteReaderCursors[0], host);
    }
    /* The reference count of the sender's destination 127.0.0.1:port (0:
     * none). */
    int32_t routesTo(uint32_t port)
    {
        COMMENDFacade *f = PRESParticipant_getFacade(side->participant);
        REDACursor *c = PRESTest_startCursor(f->sender->destinationCursorPerWorker, "destination",
                                             side->worker);
        if (c == nullptr) return -1;
        int32_t count = 0;
        REDACursor_gotoTopFnc(c);
        while (REDACursor_gotoNextFnc(c)) {
            const auto *k =
                static_cast<const JIXNetioCommonTableRecordKey *>(REDACursor_getKeyFnc(c));
            /* the head record of a destination carries its count */
            if (k == nullptr || k->resourceWR.manager != nullptr ||
                k->locatorInfo.locator.port != port) {
                continue;
            }
            const auto *rw =
                static_cast<const int32_t *>(REDACursor_modifyReadWriteArea(c, nullptr));
            if (rw != nullptr) {
                count = *rw;
                REDACursor_finishReadWriteArea(c);
            }
        }
        REDACursor_finish(c);
        return count;
    }
};

/* The child's writer, its process killed: this side's reader loses it by
 * the lease (its match, its liveliness, the instance without writers),
 * the reliable reader's record of it and the routes to the child go; a
 * child started again under a new GUID (on the same port, then another)
 * is a new match whose samples, written as soon as it is ready, reach the
 * reader numbered from 1, and goes the same way. */
TEST_F(TwoProcessLeaseTest, AKilledWriterGoesByItsLeaseAndItsRestartIsANewWriter)
{
    LogCapture log;
    side->adjustReader = [](PRESPsServiceReaderProperty *r) {
        r->durability.kind = 1;
        r->history.kind = 1;
    };
    side->enable();
    reader = side->makeEndpoint(kReader);
    ASSERT_NE(nullptr, reader);
    auto *r = reinterpret_cast<PRESPsReader *>(reader);
    PRESMatchStatus match = {};
    PRESLivelinessChangedStatus alive = {};
    ASSERT_TRUE(childSays("ready")) << child.text();
    struct Run {
        uint32_t host, port;
    };
    const uint32_t otherPort = jixtest::allocateUdpPort();
    ASSERT_NE(0u, otherPort);
    const Run runs[] = {
        {other.hostId, childPort}, {0x7f0000c3, childPort}, {0x7f0000c4, otherPort}};
    for (int i = 0; i < 3; ++i) {
        const Run &run = runs[i];
        SCOPED_TRACE(i);
        interop::ChildProgram restarted;
        interop::ChildProgram &program = i == 0 ? child : restarted;
        if (i > 0) {
            ASSERT_TRUE(startChild(restarted, run.port, run.host));
            ASSERT_FALSE(
                restarted.waitFor([](const std::string &l) { return l == "ready"; }, kLong).empty())
                << restarted.text();
        }
        /* written once the child is ready, as a rule before it is
         * matched: then they come as its history */
        const uint32_t values[2] = {0x100u * (i + 1) + 1, 0x100u * (i + 1) + 2};
        for (uint32_t v : values) ASSERT_TRUE(program.send("write " + hex(v)));
        ASSERT_FALSE(
            program.waitFor([](const std::string &l) { return l == "match writer"; }, kLong)
                .empty())
            << program.text();
        std::vector<Taken> taken = takeAll(reader, 5000);
        if (taken.size() < 2) {
            for (const Taken &t : takeAll(reader, 2000)) taken.push_back(t);
        }
        const MIGRtpsGuid writerGuid = {run.host, own.appId, 0x81, kWriter};
        ASSERT_EQ(2u, taken.size());
        for (int k = 0; k < 2; ++k) {
            EXPECT_TRUE(taken[k].valid);
            EXPECT_EQ(values[k], taken[k].value);
            EXPECT_EQ(0, std::memcmp(&writerGuid, &taken[k].writer, sizeof writerGuid));
            EXPECT_EQ(k + 1, taken[k].sn) << "numbered from 1";
        }
        ASSERT_TRUE(PRESPsReader_getSubscriptionMatchStatus(r, &match, 1, side->worker));
        EXPECT_EQ(i + 1, match.totalCount);
        EXPECT_EQ(1, match.currentCount);
        EXPECT_EQ(1, match.currentCountChange);
        ASSERT_TRUE(PRESPsReader_getLivelinessChangedStatus(r, &alive, 1, side->worker));
        EXPECT_EQ(1, alive.aliveCount);
        EXPECT_EQ(1, alive.aliveCountChange);
        EXPECT_EQ(0, alive.notAliveCount);
        EXPECT_LT(0, remoteWritersOf(run.host));
        EXPECT_LT(1, routesTo(run.port)) << "the child's and the configured peer's";

        program.stop(SIGKILL);
        const MIGRtpsGuid prefix = {run.host, own.appId, 0x81, 0};
        ASSERT_TRUE(within(4000, [&] { return !side->knows(prefix) && side->discovered() == 0; }))
            << log.text();
        /* what the removal left to the event thread */
        usleep(200000);
        for (const MIGRtpsGuid &g : side->remoteEndpoints()) {
            EXPECT_NE(run.host, g.hostId) << "endpoint " << hex(g.objectId) << " left";
        }
        EXPECT_EQ(0, remoteWritersOf(run.host));
        EXPECT_EQ(run.port == childPort ? 1 : 0, routesTo(run.port)) << "the configured peer only";
        EXPECT_EQ(1, side->destinationReferences(side->peer));
        ASSERT_TRUE(PRESPsReader_getSubscriptionMatchStatus(r, &match, 1, side->worker));
        EXPECT_EQ(i + 1, match.totalCount);
        EXPECT_EQ(0, match.currentCount);
        EXPECT_EQ(-1, match.currentCountChange);
        ASSERT_TRUE(PRESPsReader_getLivelinessChangedStatus(r, &alive, 1, side->worker));
        EXPECT_EQ(0, alive.aliveCount);
        EXPECT_EQ(-1, alive.aliveCountChange);
        EXPECT_EQ(0, alive.notAliveCount);
        EXPECT_EQ(0, alive.notAliveCountChange);
        const std::vector<Taken> notice = takeAll(reader, 1000);
        ASSERT_EQ(1u, notice.size());
        EXPECT_FALSE(notice[0].valid);
        EXPECT_EQ(PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS, notice[0].instanceState);
        EXPECT_EQ(0, std::memcmp(&writerGuid, &notice[0].writer, sizeof writerGuid));
    }
    EXPECT_EQ(std::string::npos, log.text().find('!')) << log.text();
}

/* A KEEP_ALL writer whose history the child's reader fills, the child
 * killed: the write waiting for room ends when the child's lease does,
 * not before (heartbeats never give up on the reader), with the reader's
 * match and records gone. */
TEST_F(TwoProcessLeaseTest, AWriteWaitingForAKilledReaderEndsWithItsLease)
{
    LogCapture log;
    side->adjustWriter = [](PRESPsServiceWriterProperty *w) {
        w->durability.kind = 1;
        w->history.kind = 1;
        w->resourceLimits.maxSamples = 2;
        w->resourceLimits.maxSamplesPerInstance = 2;
        w->reliability.maxBlockingTime = {10, 0};
        w->protocol.reliable.maxHeartbeatRetries = -1;
    };
    side->enable();
    writer = side->makeEndpoint(kWriter);
    ASSERT_NE(nullptr, writer);
    ASSERT_TRUE(childSays("ready")) << child.text();
    ASSERT_TRUE(childSays("match reader")) << child.text();
    int32_t reason = 0;
    ASSERT_TRUE(side->writeValue(writer, 1, &reason)) << reason;
    ASSERT_TRUE(childSays("sample 1")) << child.text();
    EXPECT_LT(0, remoteReadersOf(other.hostId));
    child.stop(SIGKILL);
    const auto killed = std::chrono::steady_clock::now();
    /* the acknowledged sample makes room for one, the history holds two */
    ASSERT_TRUE(side->writeValue(writer, 2, &reason)) << reason;
    ASSERT_TRUE(side->writeValue(writer, 3, &reason)) << reason;
    EXPECT_TRUE(side->writeValue(writer, 4, &reason)) << std::hex << reason;
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - killed);
    EXPECT_GE(took.count(), 1400) << "released before the lease";
    /* the write succeeded, so its 10 s blocking time did not end it: the
     * bound leaves a loaded machine room while staying below that time */
    EXPECT_LE(took.count(), 8000) << "not released by the lease";
    EXPECT_EQ(0, remoteReadersOf(other.hostId));
    PRESMatchStatus match = {};
    ASSERT_TRUE(PRESPsWriter_getPublicationMatchStatus(reinterpret_cast<PRESPsWriter *>(writer),
                                                       &match, 1, side->worker));
    EXPECT_EQ(1, match.totalCount);
    EXPECT_EQ(0, match.currentCount);
    EXPECT_EQ(std::string::npos, log.text().find('!')) << log.text();
}

/* The exchange captured on the wire, read by tshark: every packet decodes
 * (no malformed packet, no expert error) and goes to 127.0.0.0/8; each
 * side's participant announcement carries its lease (2 s), its builtin
 * endpoints and its metatraffic port; each side's endpoint announcements
 * name topic "A" and the endpoint; the user DATA goes each way between
 * the matched GUIDs. */
class TwoProcessDiscoveryCaptured : public TwoProcessDiscoveryTest {
protected:
    void SetUp() override
    {
        if (!milestone::PortCapture::available()) {
            GTEST_SKIP() << "dumpcap and tshark are needed to capture and read the exchange";
        }
        captured = true;
        TwoProcessDiscoveryTest::SetUp();
    }
    void TearDown() override
    {
        TwoProcessDiscoveryTest::TearDown();
        capture.removeUnlessFailed();
    }
};

TEST_F(TwoProcessDiscoveryCaptured, TheExchangeDecodesOnTheWire)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(meet(log));
    child.closeInput();
    ASSERT_TRUE(childSays("end")) << child.text();
    capture.stop();
    EXPECT_EQ("", capture.faults()) << capture.path;
    EXPECT_EQ("", capture.strayDestinations()) << capture.path;
    expectNoFaultMarks(log);
    using milestone::PortCapture;
    const std::string spdp = capture.read("rtps.sm.wrEntityId == 0x000100c2",
                                          "-e rtps.guidPrefix -e rtps.param.ntpTime.sec "
                                          "-e rtps.param.builtin_endpoint_set -e rtps.locator.port "
                                          "-e udp.dstport");
    const std::string sedp = capture.read(
        "rtps.param.topicName && (rtps.sm.wrEntityId == 0x000003c2 || "
        "rtps.sm.wrEntityId == 0x000004c2)",
        "-e rtps.guidPrefix -e rtps.sm.wrEntityId -e rtps.param.topicName -e rtps.param.typeName "
        "-e rtps.param.guid.hostId -e rtps.param.guid.entityId");
    const std::string data = capture.read("rtps.sm.id == 0x15 && rtps.sm.wrEntityId == 0x80000003",
                                          "-e rtps.guidPrefix -e rtps.issueData");
    struct Sent {
        MIGRtpsGuid from;
        uint32_t port, peerPort;
        const char *value; /* the sample's value as it goes (little endian) */
    } const sides[] = {{own, ownPort, childPort, "0b0aed5e"}, {other, childPort, ownPort, "0a0bed5e"}};
    for (const Sent &s : sides) {
        char prefix[32];
        std::snprintf(prefix, sizeof prefix, "%08x%08x%08x", s.from.hostId, s.from.appId,
                      s.from.instanceId);
        SCOPED_TRACE(prefix);
        const std::string port = std::to_string(s.port);
        /* lease 2 s, the announcer and detector bits of both discoveries,
         * where it receives (default and metatraffic), sent to the peer */
        EXPECT_TRUE(PortCapture::anyLineHolds(
            spdp, {std::string(prefix) + "\t2\t0x000f003f\t" + port + "," + port + "\t" +
                   std::to_string(s.peerPort)}))
            << spdp;
        for (const char *announcer : {"0x000003c2", "0x000004c2"}) {
            const char *entity = announcer[7] == '3' ? "0x80000003" : "0x80000004";
            /* sent by it (its prefix heads the line), to one reader (with
             * the reader's prefix after it) or to all its matched readers */
            EXPECT_TRUE(PortCapture::anyLineHolds(
                sedp, {announcer, "\tA\tT\t0x" + hex(s.from.hostId), std::string("\t") + entity},
                prefix))
                << announcer << "\n" << sedp;
        }
        EXPECT_TRUE(PortCapture::anyLineHolds(data, {prefix, std::string("\t") + s.value})) << data;
    }
}

}  // namespace
