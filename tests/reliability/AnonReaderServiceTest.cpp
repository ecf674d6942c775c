/* The anonymous reader service: its slots and records, every DATA handed
 * over (repeated ones too) and every other submessage left alone, short
 * bodies, removal, allocation failures, and a zero-prefix record hearing
 * the writers of two participants over UDP on 127.0.0.1. */
#include "AnonReaderTestSupport.h"
#include "WeakReferencePadding.h"

#include "datastruct/WorkerAreaSupport.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using CommendMasks = ScopedLogMasks<COMMENDLog_getBitmaps, COMMENDLog_setBitmaps>;

class AnonReaderServiceTest : public AnonReaderFixture {};

TEST_F(AnonReaderServiceTest, SlotsRecordsAndRefusals)
{
    const COMMENDReaderService &h = anon->head;
    EXPECT_EQ(nullptr, h.getLocalReaderStatistics);
    EXPECT_EQ(nullptr, h.getMatchedPublicationStatistics);
    EXPECT_EQ(nullptr, h.setLocalReaderStatistics);
    EXPECT_EQ(nullptr, h.setMatchedPublicationStatistics);
    EXPECT_EQ(nullptr, h.sendAppAck);

    ASSERT_EQ(1, createAnonReader());
    {
        LogCapture log;
        EXPECT_EQ(0, createAnonReader()) << "a second record for the same object id";
        EXPECT_TRUE(log.contains("!precondition")) << log.text();
    }
    struct Refusal {
        const char *name;
        uint32_t oid;
        const void *property;
    };
    for (const Refusal &r : std::vector<Refusal>{{"no property", kReaderOid, nullptr},
                                                 {"no such reader", 0x999, &kUnusedProperty}}) {
        LogCapture log;
        EXPECT_EQ(0, assertAnonWriter(anyParticipant, r.oid, r.property)) << r.name;
        EXPECT_TRUE(log.contains("!precondition")) << r.name << ": " << log.text();
        EXPECT_FALSE(anonWriter(anyParticipant, nullptr, nullptr, r.oid)) << r.name;
    }
    ASSERT_EQ(1, assertAnonWriter(anyParticipant));
    COMMENDAnonReaderServiceRemoteWriterRW rw = {};
    REDAWeakReference first = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(anonWriter(anyParticipant, &first, &rw));
    EXPECT_EQ(&standIn.samples, rw.sampleListener);
    ASSERT_EQ(1, assertAnonWriter(anyParticipant)) << "asserting again succeeds";
    REDAWeakReference again = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(anonWriter(anyParticipant, &again));
    EXPECT_EQ(0, std::memcmp(&first, &again, sizeof first)) << "and keeps the record";

    REDASequenceNumber last = {5, 5};
    int reason = 0;
    EXPECT_EQ(1, h.getRemoteWriterStatus(&anon->head, &reason, &last, kReaderOid, &anyParticipant,
                                         worker));
    EXPECT_EQ(0, REDASequenceNumber_toInt64(&last));
    {
        LogCapture log;
        const REDASequenceNumber sn = {0, 3};
        EXPECT_EQ(0, h.setReaderLastReceivedSn(&anon->head, &reason, kReaderOid, &anyParticipant, 0,
                                               &sn, worker));
        EXPECT_EQ(4, reason);
        EXPECT_TRUE(log.contains("invalid operation")) << log.text();
    }

    /* destroyReader takes this reader's writers and no other reader's. */
    const uint32_t other = kReaderOid + 1;
    ASSERT_EQ(1, createAnonReader(other));
    ASSERT_EQ(1, assertAnonWriter(writerGuid));
    ASSERT_EQ(1, assertAnonWriter(anyParticipant, other));
    ASSERT_EQ(1, anon->head.destroyReader(&anon->head, kReaderOid, worker));
    EXPECT_FALSE(anonWriter(anyParticipant));
    EXPECT_FALSE(anonWriter(writerGuid));
    EXPECT_TRUE(anonWriter(anyParticipant, nullptr, nullptr, other));
    EXPECT_EQ(1, createAnonReader()) << "the object id is free again";

    ASSERT_EQ(1, anon->head.removeRemoteWriter(&anon->head, other, &anyParticipant, worker));
    EXPECT_FALSE(anonWriter(anyParticipant, nullptr, nullptr, other));
    LogCapture log;
    EXPECT_EQ(0, anon->head.removeRemoteWriter(&anon->head, other, &anyParticipant, worker));
    EXPECT_TRUE(log.contains("!goto key")) << log.text();
}

TEST_F(AnonReaderServiceTest, EveryDataIsDeliveredAndNothingElse)
{
    ASSERT_EQ(1, createAnonReader());
    ASSERT_EQ(1, assertAnonWriter(anyParticipant));
    REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(anonWriter(anyParticipant, &wr));
    CommendMasks masks;

    struct Case {
        const char *name;
        uint32_t id;
        uint8_t flags;
        Body body;
        uint16_t toQos;
        std::vector<int64_t> delivered; /* all numbers so far */
        const char *logged;             /* a line the case logs, or "" for none */
    };
    const Body heartbeat = Body().sn(1).sn(9).u32(1);
    const Body gap = Body().sn(2).sn(4).u32(0);
    const Body frag = Body().sn(8).u32(1).u16(1).u16(4).u32(4).text("frag");
    const Body batch = Body().sn(9).sn(9).u32(0).u32(1).u32(0).text("x");
    /* PID_TOPIC_NAME-like parameter {0x05, 4, "ab\0\0"} then the sentinel. */
    const Body withQos = Body().sn(6).u16(5).u16(4).text(std::string("ab\0\0", 4)).u16(1).u16(0);
    const std::vector<Case> cases = {
        {"a DATA", 0x15, 0x04, Body().sn(5).text("five"), 8, {5}, ""},
        {"the same DATA again", 0x15, 0x04, Body().sn(5).text("five"), 8, {5, 5}, ""},
        {"an older DATA", 0x15, 0x04, Body().sn(2).text("two!"), 8, {5, 5, 2}, ""},
        {"a DATA with inline QoS", 0x15, 0x06, Body(withQos).text("six!"), 8, {5, 5, 2, 6}, ""},
        {"a HEARTBEAT", 0x07, 0x00, heartbeat, 0, {5, 5, 2, 6}, "expected HB"},
        {"a GAP", 0x08, 0x00, gap, 0, {5, 5, 2, 6}, ""},
        {"a DATA_FRAG", 0x16, 0x00, frag, 16, {5, 5, 2, 6}, ""},
        {"a DATA_BATCH", 0x18, 0x00, batch, 24, {5, 5, 2, 6}, ""},
    };
    for (const Case &c : cases) {
        LogCapture log;
        EXPECT_EQ(1, anonDeliver(wr, c.id, c.flags, c.body, c.toQos)) << c.name;
        EXPECT_EQ(c.delivered, delivered()) << c.name;
        if (*c.logged != '\0') {
            EXPECT_TRUE(log.contains(c.logged)) << c.name << ": " << log.text();
        } else {
            EXPECT_EQ("", log.text()) << c.name;
        }
    }
    ASSERT_EQ(4u, standIn.newData.size());
    for (const SubscriptionStandIn::NewData &d : standIn.newData) {
        EXPECT_EQ(d.sn, d.lead) << "the plain number stands for the received set";
        EXPECT_EQ(d.sn, d.virtualSn);
        EXPECT_EQ(-1, d.nextRelevantSn) << "all ones";
        EXPECT_EQ(-1, d.reservedCount);
        EXPECT_EQ(std::string(16, '\0'), d.keyHash) << "the writer-GUID field stays empty";
        /* The record has the zero prefix; the sender comes from the
         * message, and the record's own reference heads the argument. */
        const MIGRtpsGuid sender = {writerGuid.hostId, writerGuid.appId, writerGuid.instanceId,
                                    kAnnouncements};
        EXPECT_EQ(0, MIGRtpsGuid_compare(&sender, &d.writerGuid));
        EXPECT_EQ(kReaderOid, d.readerGuid.objectId);
        ASSERT_EQ(32u, d.reference.size());
        EXPECT_EQ(static_cast<char>(0xAB), d.reference[0]);
    }
    EXPECT_EQ("five", standIn.newData[1].payload);
    EXPECT_EQ("six!", standIn.newData[3].payload) << "the payload follows the inline QoS";
    EXPECT_EQ(0, standIn.activeCalls);
    EXPECT_TRUE(standIn.lost.empty());
    EXPECT_TRUE(standIn.commits.empty());
}

TEST_F(AnonReaderServiceTest, ShortBodiesAreDroppedBeforeTheListener)
{
    ASSERT_EQ(1, createAnonReader());
    ASSERT_EQ(1, assertAnonWriter(anyParticipant));
    REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(anonWriter(anyParticipant, &wr));
    CommendMasks masks;
    struct Case {
        const char *name;
        uint8_t flags;
        Body body;
        uint16_t toQos;
    };
    const std::vector<Case> cases = {
        {"no body", 0x04, Body(), 0},
        {"half a sequence number", 0x04, Body().u32(0), 0},
        {"inline QoS pointed past the end", 0x04, Body().sn(3).u32(0), 40},
        {"inline QoS without a sentinel", 0x06, Body().sn(3).u16(5).u16(4).u32(0), 8},
        {"a parameter longer than the body", 0x06, Body().sn(3).u16(5).u16(64).u32(0), 8},
    };
    for (const Case &c : cases) {
        LogCapture log;
        anonDeliver(wr, 0x15, c.flags, c.body, c.toQos);
        EXPECT_TRUE(standIn.newData.empty()) << c.name;
        EXPECT_TRUE(log.contains("too short")) << c.name << ": " << log.text();
    }
    anonDeliver(wr, 0x15, 0x04, Body().sn(3), 8);
    ASSERT_EQ(1u, standIn.newData.size()) << "a DATA without payload is whole";
    EXPECT_EQ("", standIn.newData[0].payload);
}

TEST_F(AnonReaderServiceTest, ARemovedWriterHearsNothingMore)
{
    ASSERT_EQ(1, createAnonReader());
    ASSERT_EQ(1, assertAnonWriter(anyParticipant));
    REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(anonWriter(anyParticipant, &wr));
    ASSERT_EQ(1, anon->head.removeRemoteWriter(&anon->head, kReaderOid, &anyParticipant, worker));
    CommendMasks masks;
    LogCapture log;
    EXPECT_EQ(0, anonDeliver(wr, 0x15, 0x04, Body().sn(1).text("late"), 8));
    EXPECT_TRUE(standIn.newData.empty());
    EXPECT_TRUE(log.contains("commend anon remoteWriter")) << log.text();
    /* The interpreter listener went with the record: matching again works. */
    ASSERT_EQ(1, assertAnonWriter(anyParticipant));
    ASSERT_TRUE(anonWriter(anyParticipant, &wr));
    EXPECT_EQ(1, anonDeliver(wr, 0x15, 0x04, Body().sn(1).text("back"), 8));
    EXPECT_EQ((std::vector<int64_t>{1}), delivered());
}

TEST_F(AnonReaderServiceTest, ReaderPropertyRenewsTheEntryPorts)
{
    readerProperty.unicastLocatorCount = 1;
    readerProperty.unicastLocators[0].kind = 1;
    readerProperty.unicastLocators[0].port = jixtest::allocateUdpPort();
    ASSERT_EQ(1, createAnonReader());
    readerProperty.unicastLocatorCount = 2;
    readerProperty.unicastLocators[1].kind = 1;
    readerProperty.unicastLocators[1].port = jixtest::allocateUdpPort();
    ASSERT_EQ(1, anon->head.setReaderProperty(&anon->head, kReaderOid, &readerProperty, worker));
    REDACursor *c = nullptr;
    ASSERT_TRUE(
        REDACursorPerWorker_assertAndStartCursorFnc(anon->readerCursor, &c, nullptr, worker));
    ASSERT_TRUE(REDACursor_gotoKeyEqual(c, nullptr, &kReaderOid));
    const auto *rw =
        static_cast<COMMENDAnonReaderServiceReaderRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
    ASSERT_NE(nullptr, rw);
    EXPECT_EQ(2, rw->common.unicastEntryPortCount);
    EXPECT_EQ(nullptr, rw->common.statistics);
    REDACursor_finish(c);
    LogCapture log;
    EXPECT_EQ(0, anon->head.setReaderProperty(&anon->head, 0x999, &readerProperty, worker));
    EXPECT_TRUE(log.contains("!goto key")) << log.text();
}

TEST_F(AnonReaderServiceTest, CreationAndMatchingFailCleanlyUnderAllocationFailures)
{
    readerProperty.fragmentationSupported = 1; /* so a fragment pool is made and freed */
    readerProperty.fragmentPoolProperty = {2, 8, 4, 64, -1, -1};
    int steps = 0;
    for (jixtest::AllocationFailureSweep sweep("anonymous reader and writer"); sweep.next();) {
        ++steps;
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        {
            LogCapture quiet;
            jixtest::AreaEntries held(worker);
            sweep.arm();
            const int created = createAnonReader();
            const int asserted = created ? assertAnonWriter(anyParticipant) : 0;
            const bool complete = sweep.disarm();
            EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
            if (complete) {
                EXPECT_EQ(1, created) << quiet.text();
                EXPECT_EQ(1, asserted) << sweep.step();
                ASSERT_TRUE(anonWriter(anyParticipant, &wr));
            }
        }
        if (!(wr.manager == nullptr)) {
            anonDeliver(wr, 0x15, 0x04, Body().sn(1).text("data"), 8);
            EXPECT_EQ((std::vector<int64_t>{1}), delivered());
        }
        /* A failed creation may leave its record: destroyReader takes it. */
        LogCapture quiet;
        anon->head.destroyReader(&anon->head, kReaderOid, worker);
        readers.clear();
        REDADatabase_cleanup(database, nullptr, worker);
    }
    EXPECT_GT(steps, 3) << "every allocation of the two creations was failed once";
}

/* A database whose weak references can run out; the readers hold a
 * fragment pool, so one freed twice shows under AddressSanitizer. */
class AnonReaderLimitedReferencesTest : public AnonReaderServiceTest {
protected:
    AnonReaderLimitedReferencesTest() { databaseProperty = &kJixTestLimitedReferences; }
    void SetUp() override
    {
        AnonReaderServiceTest::SetUp();
        readerProperty.fragmentationSupported = 1;
        readerProperty.fragmentPoolProperty = {2, 8, 4, 64, -1, -1};
    }
};

/* A reader record inserted without a weak reference for its owner (the
 * database ran out of them) fails the creation and stays, owning its
 * fragment pool, for the destroyReader the owner calls then, which frees
 * the pool once; the object id is then free for a reader made anew. */
TEST_F(AnonReaderLimitedReferencesTest, AReaderRecordWithoutReferenceIsDestroyedOnce)
{
    WeakReferencePadding padding(database, worker);
    padding.leave(0);
    {
        LogCapture log;
        EXPECT_EQ(0, createAnonReader()) << log.text();
        EXPECT_TRUE(log.contains("!create WR")) << log.text();
    }
    padding.release();
    EXPECT_EQ(1, anon->head.destroyReader(&anon->head, kReaderOid, worker));
    ASSERT_EQ(1, createAnonReader());
    ASSERT_EQ(1, assertAnonWriter(anyParticipant));
    REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(anonWriter(anyParticipant, &wr));
    EXPECT_EQ(1, anonDeliver(wr, 0x15, 0x04, Body().sn(1).text("data"), 8));
    EXPECT_EQ((std::vector<int64_t>{1}), delivered()) << "the new reader hears its writer";
}

TEST_F(AnonReaderServiceTest, MatchingBesideReaderCreationOnOtherThreads)
{
    /* One thread matches, feeds and unmatches the zero-prefix writer of
     * one reader while another creates and destroys a second reader in
     * the same tables: matching holds the reader table, so neither sees
     * the other half done, and every DATA fed to a live record arrives. */
    ASSERT_EQ(1, createAnonReader());
    constexpr int kRounds = 150;
    std::atomic<bool> stop{false};
    std::atomic<int> creatorFailures{0};
    int matcherFailures = 0;
    std::thread creator([&] {
        REDAWorker *mine = REDAWorkerFactory_createWorker(factory, "anonC");
        const uint32_t other = kReaderOid + 1;
        while (!stop) {
            REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
            if (!anon->head.createReader(&anon->head, &wr, other, &standIn.samples, nullptr,
                                         nullptr, &readerProperty, recordArea, mine) ||
                !anon->head.destroyReader(&anon->head, other, mine)) {
                ++creatorFailures;
            }
        }
        REDAWorkerFactory_destroyWorker(factory, mine);
    });
    std::thread matcher([&] {
        REDAWorker *mine = REDAWorkerFactory_createWorker(factory, "anonM");
        for (int i = 1; i <= kRounds; ++i) {
            uint8_t reference[32] = {0xAB};
            REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
            if (!anon->head.assertRemoteWriter(&anon->head, kReaderOid, &anyParticipant, reference,
                                               nullptr, &kUnusedProperty, mine) ||
                !anonWriter(anyParticipant, &wr, nullptr, kReaderOid, mine) ||
                !anonDeliver(wr, 0x15, 0x04, Body().sn(i).text("race"), 8, mine) ||
                !anon->head.removeRemoteWriter(&anon->head, kReaderOid, &anyParticipant, mine)) {
                ++matcherFailures;
            }
        }
        REDAWorkerFactory_destroyWorker(factory, mine);
        stop = true;
    });
    matcher.join();
    creator.join();
    EXPECT_EQ(0, matcherFailures);
    EXPECT_EQ(0, creatorFailures.load());
    ASSERT_EQ(static_cast<size_t>(kRounds), standIn.newData.size());
    for (int i = 0; i < kRounds; ++i) EXPECT_EQ(i + 1, standIn.newData[i].sn);
}

/* Two participants, each with its own prefix, send DATA over UDP on
 * 127.0.0.1 to the reader's entry port; one record with the zero prefix
 * hears both through the interpreter's fallback. */
class AnonReaderUdpTest : public ScriptedWriterFixture<AnonReaderFixture> {
protected:
    /* Sends DATA sn from the scripted participant's facade and lets the
     * reader's facade take it. */
    void sendData(int64_t sn)
    {
        begin();
        MIGGeneratorSample sample;
        std::memset(&sample, 0, sizeof sample);
        sample.sn = REDASequenceNumber_fromInt64(sn);
        sample.virtualSn = sample.sn;
        sample.flags = 0x05;
        sample.serializedData = &data;
        const MIGRtpsGuid reader = readerGuid();
        ASSERT_TRUE(MIGGenerator_addData(scripted->head.generator, nullptr, &reader, kAnnouncements,
                                         &sample, 0, worker));
        finish();
    }
    /* Sends, from the test socket, a message of participant {0x55, 0x66,
     * 0x77} (written out octet by octet) holding one DATA sn with payload
     * "other", and lets the reader's facade take it. */
    void sendOtherParticipantData(uint32_t sn)
    {
        std::string m = std::string("RTPS\x02\x01\x01\x01", 8);
        for (uint32_t w : {0x55u, 0x66u, 0x77u}) {
            for (int i = 3; i >= 0; --i) m.push_back(static_cast<char>(w >> (8 * i)));
        }
        Body body;
        body.u16(0).u16(16); /* extra flags, octets to inline QoS */
        body.octets.insert(body.octets.end(), {0, 0, 0x01, 0x07});             /* reader */
        body.octets.insert(body.octets.end(), {0x00, 0x01, 0x00, char(0xc2)}); /* writer */
        body.sn(sn).text(std::string("\0\1\0\0other", 9));
        m.push_back(0x15);
        m.push_back(0x05); /* E, D */
        m.push_back(static_cast<char>(body.octets.size()));
        m.push_back(static_cast<char>(body.octets.size() >> 8));
        m.append(body.octets.begin(), body.octets.end());
        sockaddr_in a;
        std::memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(readerPort));
        ASSERT_EQ(static_cast<ssize_t>(m.size()),
                  ::sendto(writerSocket, m.data(), m.size(), 0, reinterpret_cast<sockaddr *>(&a),
                           sizeof a));
        ASSERT_EQ(1, COMMENDPassiveFacade_processMessage(facade, &buffer, worker));
    }
};

TEST_F(AnonReaderUdpTest, OneZeroPrefixRecordHearsEveryParticipant)
{
    ASSERT_EQ(1, createAnonReader());
    ASSERT_EQ(1, assertAnonWriter(anyParticipant));
    sendData(1);
    sendOtherParticipantData(1);
    sendData(2);
    sendData(2); /* repeated */
    EXPECT_EQ((std::vector<int64_t>{1, 1, 2, 2}), delivered());
    ASSERT_EQ(4u, standIn.newData.size());
    EXPECT_EQ(std::string("\0\1\0\0data", 8), standIn.newData[0].payload);
    EXPECT_EQ(std::string("\0\1\0\0other", 9), standIn.newData[1].payload);
    /* One record hears both participants; each sample names its own. */
    const MIGRtpsGuid senders[2] = {
        {writerGuid.hostId, writerGuid.appId, writerGuid.instanceId, kAnnouncements},
        {0x55, 0x66, 0x77, kAnnouncements}};
    for (size_t i = 0; i < 4; ++i) {
        const MIGRtpsGuid &expected = senders[i == 1 ? 1 : 0];
        EXPECT_EQ(0, MIGRtpsGuid_compare(&expected, &standIn.newData[i].writerGuid)) << i;
        EXPECT_EQ(kReaderOid, standIn.newData[i].readerGuid.objectId) << i;
    }

    /* A listener under a participant's own prefix takes that participant's
     * DATA, once; the zero-prefix record still hears the other one. */
    ASSERT_EQ(1, assertAnonWriter(MIGRtpsGuid{0x55, 0x66, 0x77, kAnnouncements}));
    sendOtherParticipantData(3);
    sendData(4);
    EXPECT_EQ((std::vector<int64_t>{1, 1, 2, 2, 3, 4}), delivered());

    /* Unmatched, the zero-prefix record hears nothing more. */
    ASSERT_EQ(1, anon->head.removeRemoteWriter(&anon->head, kReaderOid, &anyParticipant, worker));
    begin();
    MIGGeneratorSample sample;
    std::memset(&sample, 0, sizeof sample);
    sample.sn = REDASequenceNumber_fromInt64(5);
    sample.flags = 0x05;
    sample.serializedData = &data;
    const MIGRtpsGuid reader = readerGuid();
    ASSERT_TRUE(MIGGenerator_addData(scripted->head.generator, nullptr, &reader, kAnnouncements,
                                     &sample, 0, worker));
    ASSERT_TRUE(MIGGenerator_finishMessage(scripted->head.generator, worker));
    COMMENDPassiveFacade_processMessage(facade, &buffer, worker);
    EXPECT_EQ(6u, standIn.newData.size());
}

}  // namespace
