/* The reliable write over the real service tables, the passive facade and
 * UDP sockets on 127.0.0.1: sequence numbers and heartbeat decisions, the
 * gathered path (one message per encapsulation and per maxDestinations
 * destinations), the content-filter path, the inline QoS the sample keeps,
 * on-demand buffers, the failures, and asynchronous writers' jobs (in the
 * order of their samples' send deadlines under an earliest-deadline-first
 * bucket). */
#include "reliability/SrWriterTableFixture.h"

#include "reliability/BeWriterServiceTestSupport.h"
#include "reliability/FilterStatus.h"
#include "reliability/SrWriterAgent.h"
#include "reliability/SrWriterWriteImpl.h"
#include "reliability/SrWriterService.h"

#include "event/JobDispatcher.h"
#include "datastruct/Skiplist.h"
#include "platform/HeapTestSupport.h"

#include "support/TestTiming.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace betest;
using jixtest::StandInSlot;

constexpr uint32_t kOid = 0x1c2;
constexpr uint16_t kEncA = 0x0001;        /* CDR_LE */
constexpr uint16_t kEncB = 0x0003;        /* PL_CDR_LE */
constexpr int32_t kKeyHashQosLength = 24; /* PID_KEY_HASH (20) + sentinel */

/* A sample the way the publication layer lends it: little-endian, with
 * data in two encapsulations and an inline QoS of one key hash and the
 * sentinel in a buffer of qosRoom octets (exactly that large, so ASan
 * sees any write past it). */
struct TestSample {
    explicit TestSample(uint32_t sn, int32_t qosRoom = 128, bool withQos = true)
            : qos(static_cast<size_t>(qosRoom), '\0')
    {
        std::memset(&s, 0, sizeof s);
        s.base.sn = REDASequenceNumber{0, sn};
        s.base.virtualSn = s.base.sn;
        s.base.flags = 0x1 | 0x4;
        s.base.reserved6 = -1;
        payload[0] = std::string("\x00\x01\x00\x00", 4) + "payload A " + std::to_string(sn);
        payload[1] = std::string("\x00\x03\x00\x00", 4) + "payload B " + std::to_string(sn);
        for (int i = 0; i < 2; ++i) {
            data[i].encapsulationId = i == 0 ? kEncA : kEncB;
            data[i].length = static_cast<int32_t>(payload[i].size());
            data[i].pointer = &payload[i][0];
        }
        s.base.serializedData = data;
        s.signatureOffset = -1;
        if (!withQos) return;
        const uint8_t keyHash[] = {0x70, 0x00, 0x10, 0x00};
        std::memcpy(&qos[0], keyHash, 4);
        for (int i = 0; i < 16; ++i) qos[4 + i] = static_cast<char>(0xa0 + i);
        const uint8_t sentinel[] = {0x01, 0x00, 0x01, 0x00};
        std::memcpy(&qos[20], sentinel, 4);
        s.base.flags |= 0x2;
        s.base.inlineQos.pointer = &qos[0];
        s.base.inlineQos.length = kKeyHashQosLength;
        JIXCdrStream_init(&stream);
        JIXCdrStream_attachBuffer(&stream, &qos[0], qosRoom);
        s.inlineQosStream = &stream;
    }
    TestSample(const TestSample &) = delete;
    TestSample &operator=(const TestSample &) = delete;

    std::string inlineQos() const
    {
        return std::string(s.base.inlineQos.pointer, static_cast<size_t>(s.base.inlineQos.length));
    }

    COMMENDSrWriterServiceSample s;
    MIGGeneratorSerializedData data[2];
    std::string payload[2];
    std::string qos;
    JIXCdrStream stream;
};

/* How long a sink waits for datagrams: the write sends on the calling
 * thread, so they are queued at the socket when it returns. */
int waitMs() { return static_cast<int>(jixtest::scaled(std::chrono::milliseconds(20)).count()); }

/* Reads a little-endian 16-bit value. */
uint32_t le16(const std::string &b, size_t at)
{
    return static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8);
}
uint32_t be32(const std::string &b, size_t at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
    return v;
}

/* Returns: what tshark prints of fields (its -T fields -e list) for
 * messages, or "" without tshark. */
std::string tsharkFields(const std::vector<std::string> &messages, const std::string &fields,
                         const char *name)
{
    if (!tsharkAvailable()) return std::string();
    const TsharkDissection d = tsharkDissect(messages, name, "-T fields " + fields, false);
    EXPECT_TRUE(d.written);
    EXPECT_EQ(0, d.status);
    return d.fields;
}

/* The first submessage of id in a message, or NULL. */
const Submessage *find(const std::vector<Submessage> &list, int id)
{
    for (const Submessage &s : list) {
        if (s.id == id) return &s;
    }
    return nullptr;
}

constexpr int SM_DATA_SESSION = 0x14;
constexpr int SM_DATA_BATCH = 0x18;
constexpr int SM_HEARTBEAT_BATCH = 0x19;
constexpr int SM_HEARTBEAT_SESSION = 0x1b;

class SrWriterWriteTest : public SrWriterTableFixture {
protected:
    /* Readers 0x107 at directed and 0x207 at other for writer w, which
     * counts the two unicast locators as reader assertion counts them
     * (OUT: *otherLocator, other's destination). Returns: reader 0x207. */
    REDAWeakReference readerAtEach(const REDAWeakReference &w, const UdpSink &directed,
                                   const UdpSink &other, FixtureLocator *otherLocator)
    {
        const FixtureLocator ld = destination(w, directed);
        *otherLocator = destination(w, other);
        reader(w, ld, 0x107);
        const REDAWeakReference second = reader(w, *otherLocator, 0x207);
        onWriter(w, [](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &rw) {
            rw.unicastLocatorCount = 2;
        });
        return second;
    }
    /* The submessages of the one message sink receives (OUT: *subs, and
     * the message in *message when asked). */
    void oneMessage(UdpSink &sink, std::vector<Submessage> *subs, std::string *message = nullptr)
    {
        const std::vector<std::string> got = sink.messages(waitMs());
        ASSERT_EQ(1u, got.size());
        *subs = submessagesOf(got[0]);
        if (message != nullptr) *message = got[0];
    }

    /* A writer of encapsulations A (and B with two) that piggybacks every
     * samplesPerHeartbeat samples, tweaked further by more. */
    REDAWeakReference makeWriteWriter(
        int encapsulations = 1, int32_t samplesPerHeartbeat = 1,
        const std::function<void(COMMENDSrWriterServiceWriterProperty &)> &more = nullptr,
        const COMMENDWriterSampleListener *sampleListener = nullptr)
    {
        std::memset(encapsulationInfo, 0, sizeof encapsulationInfo);
        encapsulationInfo[0].encapsulationId = kEncA;
        encapsulationInfo[1].encapsulationId = kEncB;
        return makeWriter(
            oid,
            [&](COMMENDSrWriterServiceWriterProperty &p) {
                p.encapsulationCount = encapsulations;
                p.encapsulations = encapsulationInfo;
                p.samplesPerHeartbeat = samplesPerHeartbeat;
                p.rtpsOverhead = 64;
                if (more) more(p);
            },
            sampleListener);
    }

    /* A unicast destination on sink with designated encapsulation id. */
    FixtureLocator destination(const REDAWeakReference &w, const UdpSink &sink,
                               uint16_t encapsulation = kEncA)
    {
        FixtureLocator l = addLocator(w, oid, sink.port(), false);
        onLocator(l, [&](COMMENDWriterServiceLocatorRW &r) {
            r.designatedEncapsulation = encapsulation;
            r.designatedEncapsulationIndex = 0;
        });
        return l;
    }

    REDAWeakReference reader(const REDAWeakReference &w, const FixtureLocator &l, uint32_t objectId,
                             int32_t filterIndex = COMMEND_SR_WRITER_NO_FILTER_INDEX,
                             bool pending = true)
    {
        ReaderSetup setup;
        setup.objectId = objectId;
        setup.filterIndex = filterIndex;
        setup.pending = pending;
        setup.locators.push_back(l);
        const REDAWeakReference r = addReader(w, oid, setup);
        onReader(r, [&](COMMENDSrWriterServiceRemoteReaderRW &rw) {
            for (int i = 0; i < 16; ++i) {
                rw.filterSignature[i] = static_cast<uint8_t>(((objectId >> 8) << 4) + i);
            }
        });
        return r;
    }

    int write(const REDAWeakReference &w, TestSample &sample,
              COMMENDFilterStatus *constraints = nullptr)
    {
        const JIXNtpTime now = {100, 0};
        return service->base.write(&service->base, nullptr, &w, nullptr, nullptr, &sample.s.base,
                                   &now, nullptr, constraints, worker);
    }

    /* The names of the service's per-worker cursors this worker holds
     * started (a write leaves none behind on any of its exits). */
    std::vector<std::string> startedServiceCursors()
    {
        struct Named {
            const char *name;
            REDACursorPerWorker *perWorker;
        };
        const Named all[] = {{"writer 0", service->writerCursors[0]},
                             {"writer 1", service->writerCursors[1]},
                             {"remote reader 0", service->remoteReaderCursors[0]},
                             {"remote reader 1", service->remoteReaderCursors[1]},
                             {"remote reader 2", service->remoteReaderCursors[2]},
                             {"locator 0", service->writerLocatorCursors[0]},
                             {"locator 1", service->writerLocatorCursors[1]},
                             {"locator 2", service->writerLocatorCursors[2]}};
        std::vector<std::string> started;
        for (const Named &n : all) {
            auto *c = static_cast<REDACursor *>(
                REDAWorker_assertObject(worker, n.perWorker->registration));
            if (c != nullptr && ((c->flags & REDA_CURSOR_FLAG_STARTED) != 0 || c->startEpoch != 0))
                started.push_back(n.name);
        }
        return started;
    }

    /* The real read-write area of a reader (for comparing addresses). */
    const COMMENDSrWriterServiceRemoteReaderRW *readerArea(const REDAWeakReference &r)
    {
        const COMMENDSrWriterServiceRemoteReaderRW *out = nullptr;
        onReader(r, [&](COMMENDSrWriterServiceRemoteReaderRW &rw) { out = &rw; });
        return out;
    }

    /* The first cached reader of each of the writer's locator records, in
     * the order of the table (the order a write walks them). */
    std::vector<REDAWeakReference> readersInLocatorOrder()
    {
        std::vector<REDAWeakReference> out;
        REDACursor *c = open(COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR);
        EXPECT_NE(nullptr, c);
        if (c == nullptr) return out;
        COMMENDWriterServiceLocatorKey start;
        std::memset(&start, 0, sizeof start);
        start.writerOid = oid;
        if (REDACursor_gotoKeyLargerOrEqual(c, nullptr, &start)) {
            do {
                const auto *key =
                    static_cast<const COMMENDWriterServiceLocatorKey *>(REDACursor_getKeyFnc(c));
                if (key == nullptr || key->writerOid != oid) break;
                const auto *l = static_cast<const COMMENDWriterServiceLocatorRW *>(
                    REDACursor_modifyReadWriteArea(c, nullptr));
                EXPECT_NE(nullptr, l);
                if (l != nullptr && l->remoteReaderCount > 0) out.push_back(l->remoteReaderWR[0]);
                REDACursor_finishReadWriteArea(c);
            } while (REDACursor_gotoNextFnc(c));
        }
        release(c);
        return out;
    }

    /* The writer's unicast pending list, as reader areas in list order. */
    static std::vector<const COMMENDSrWriterServiceRemoteReaderRW *> pendingList(
        const COMMENDSrWriterServiceWriterRW &w)
    {
        std::vector<const COMMENDSrWriterServiceRemoteReaderRW *> out;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&w.unicastPendingAckList);
             n != nullptr; n = REDAInlineListNode_getNext(n)) {
            out.push_back(COMMENDSrWriterService_readerOfPendingAckNode(n));
        }
        return out;
    }

    COMMENDWriterEncapsulationInfo encapsulationInfo[2];
    uint32_t oid = kOid;
};

/* A sample listener whose onQueueUpdate notes how many readers the
 * writer's unicast pending list holds when it is called (the writer's
 * record reached from the firstAvailableSn it is handed), then answers as
 * the stand-in does. */
COMMENDWriterSampleListener_onQueueUpdateFunction standInQueueUpdate = nullptr;
std::vector<int> pendingAtQueueUpdate;

int notePendingAtQueueUpdate(const COMMENDWriterSampleListener *l, REDASequenceNumber *first,
                             REDASequenceNumber *firstVirtual, const COMMENDWriterHandle *h,
                             REDAWorker *worker)
{
    const auto *rw = reinterpret_cast<const COMMENDSrWriterServiceWriterRW *>(
        reinterpret_cast<const char *>(first) -
        offsetof(COMMENDSrWriterServiceWriterRW, firstAvailableSn));
    pendingAtQueueUpdate.push_back(REDAInlineList_getSize(&rw->unicastPendingAckList));
    return standInQueueUpdate(l, first, firstVirtual, h, worker);
}

/* ------------------------------------------------------------------------
 * Gathered path and heartbeats */

TEST_F(SrWriterWriteTest, PiggybacksTheHeartbeatOnEveryFourthSampleInEachDataForm)
{
    struct Case {
        const char *name;
        bool batching;
        bool sessions;
        int dataId;
        int heartbeatId;
    };
    const Case cases[] = {{"DATA", false, false, SM_DATA, SM_HEARTBEAT},
                          {"DATA_BATCH", true, false, SM_DATA_BATCH, SM_HEARTBEAT_BATCH},
                          {"DATA_SESSION", false, true, SM_DATA_SESSION, SM_HEARTBEAT_SESSION}};
    std::vector<std::string> all;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UdpSink sink;
        const REDAWeakReference w =
            makeWriteWriter(1, 4, [&](COMMENDSrWriterServiceWriterProperty &p) {
                p.batchingEnabled = c.batching;
                p.sessionsEnabled = c.sessions;
            });
        const FixtureLocator l = destination(w, sink);
        reader(w, l, 0x107);
        const int32_t countBefore = writerRW(w).heartbeatCount;
        for (uint32_t sn = 1; sn <= 8; ++sn) {
            TestSample sample(sn);
            ASSERT_EQ(1, write(w, sample)) << sn;
            const std::vector<std::string> got = sink.messages(waitMs());
            ASSERT_EQ(1u, got.size()) << sn;
            all.push_back(got[0]);
            const std::vector<Submessage> subs = submessagesOf(got[0]);
            EXPECT_EQ(1, countOf(subs, c.dataId)) << sn;
            const Submessage *hb = find(subs, c.heartbeatId);
            if (sn % 4 != 0) {
                EXPECT_EQ(nullptr, hb) << sn;
                continue;
            }
            ASSERT_NE(nullptr, hb) << sn;
            /* first {0,1} from the history; last: the locator's announced sn. */
            EXPECT_EQ(sn, le32(hb->body, 20)) << sn;
            EXPECT_EQ(static_cast<uint32_t>(countBefore + static_cast<int32_t>(sn / 4)),
                      le32(hb->body, hb->body.size() - 4))
                << sn;
            /* The sample's inline QoS leaves as it came. */
            EXPECT_EQ(std::string(sample.qos, 0, kKeyHashQosLength), sample.inlineQos());
        }
        const COMMENDSrWriterServiceWriterRW rw = writerRW(w);
        EXPECT_EQ(countBefore + 2, rw.heartbeatCount);
        EXPECT_EQ(0, rw.samplesSinceHeartbeat);
        EXPECT_EQ(8u, rw.lastAvailableSn.low);
        EXPECT_EQ(8u, locatorRW(l).highestSnAnnounced.low);
        EXPECT_EQ(8u, locatorRW(l).highestSnSent.low);
        EXPECT_EQ(8, rw.pushedSampleCount);
        ++oid; /* the next case's writer is a new one */
    }
    std::vector<std::string> decodable;
    for (const std::string &m : all) {
        const std::vector<Submessage> subs = submessagesOf(m);
        if (find(subs, SM_DATA) != nullptr) decodable.push_back(m);
    }
    decodesInTshark(decodable, "0x15", "srw_write_data");
}

TEST_F(SrWriterWriteTest, TwoMessagesOfOneCallAdvanceTheHeartbeatCountOnce)
{
    UdpSink a;
    UdpSink b;
    const REDAWeakReference w = makeWriteWriter(2, 1);
    const FixtureLocator la = destination(w, a, kEncA);
    const FixtureLocator lb = destination(w, b, kEncB);
    reader(w, la, 0x107);
    reader(w, lb, 0x207);
    const int32_t before = writerRW(w).heartbeatCount;
    TestSample sample(1);
    ASSERT_EQ(1, write(w, sample));
    const std::vector<std::string> ma = a.messages(waitMs());
    const std::vector<std::string> mb = b.messages(waitMs());
    ASSERT_EQ(1u, ma.size());
    ASSERT_EQ(1u, mb.size());
    EXPECT_NE(ma[0], mb[0]); /* one message per encapsulation */
    for (const std::string &m : {ma[0], mb[0]}) {
        const std::vector<Submessage> subs = submessagesOf(m);
        const Submessage *hb = find(subs, SM_HEARTBEAT);
        ASSERT_NE(nullptr, hb);
        EXPECT_EQ(static_cast<uint32_t>(before + 1), le32(hb->body, hb->body.size() - 4));
    }
    EXPECT_NE(std::string::npos, ma[0].find(sample.payload[0]));
    EXPECT_NE(std::string::npos, mb[0].find(sample.payload[1]));
    EXPECT_EQ(before + 1, writerRW(w).heartbeatCount);
    decodesInTshark({ma[0], mb[0]}, "0x07", "srw_write_two_messages");
}

TEST_F(SrWriterWriteTest, AnUnacknowledgedSampleIsHeartbeatedAfterExactlyOnePeriod)
{
    UdpSink sink;
    const REDAWeakReference w = makeWriteWriter(1, 0); /* no piggyback */
    const FixtureLocator l = destination(w, sink);
    reader(w, l, 0x107);
    TestSample sample(1);
    ASSERT_EQ(1, write(w, sample));
    const std::vector<std::string> data = sink.messages(waitMs());
    ASSERT_EQ(1u, data.size());
    EXPECT_EQ(0, countOf(submessagesOf(data[0]), SM_HEARTBEAT));
    fireAt(129, 0xFFFFFFFFu);
    EXPECT_TRUE(sink.messages(waitMs()).empty());
    fireAt(130);
    std::vector<Submessage> subs;
    ASSERT_NO_FATAL_FAILURE(oneMessage(sink, &subs));
    const Submessage *hb = find(subs, SM_HEARTBEAT);
    ASSERT_NE(nullptr, hb);
    EXPECT_EQ(1u, le32(hb->body, 20)); /* last: the written sample */
}

TEST_F(SrWriterWriteTest, AReaderThatMissedThePiggybackGetsAHeartbeatOfItsOwn)
{
    UdpSink directed;
    UdpSink other;
    const REDAWeakReference w = makeWriteWriter(1, 1);
    FixtureLocator lo;
    const REDAWeakReference missed = readerAtEach(w, directed, other, &lo);
    const int32_t before = writerRW(w).heartbeatCount;
    TestSample sample(1);
    sample.s.base.directedReader = MIGRtpsGuid{0x01, 0x02, 0x03, 0x107};
    ASSERT_EQ(1, write(w, sample));
    const std::vector<std::string> d = directed.messages(waitMs());
    ASSERT_EQ(1u, d.size());
    const std::vector<Submessage> ds = submessagesOf(d[0]);
    EXPECT_EQ(1, countOf(ds, SM_DATA));
    EXPECT_EQ(1, countOf(ds, SM_HEARTBEAT));
    const std::vector<std::string> o = other.messages(waitMs());
    ASSERT_EQ(1u, o.size());
    const std::vector<Submessage> os = submessagesOf(o[0]);
    EXPECT_EQ(0, countOf(os, SM_DATA));
    const Submessage *hb = find(os, SM_HEARTBEAT);
    ASSERT_NE(nullptr, hb);
    EXPECT_EQ(0x207u, be32(hb->body, 0)); /* to that reader */
    EXPECT_EQ(static_cast<uint32_t>(before + 1), le32(hb->body, 24));
    EXPECT_EQ(before + 1, writerRW(w).heartbeatCount);
    EXPECT_EQ(0, readerRW(missed).needsHeartbeat);
    EXPECT_EQ(1u, readerRW(missed).statistics.sent_heartbeat_count);
    decodesInTshark({d[0], o[0]}, "0x07", "srw_write_missed_piggyback");
}

/* The reader that missed the piggyback was last announced samples that
 * have left the history since: its heartbeat still ends no lower than
 * just below the first available number, a range the reader accepts. */
TEST_F(SrWriterWriteTest, AMissedPiggybackHeartbeatEndsNoLowerThanBelowTheFirstAvailable)
{
    UdpSink directed;
    UdpSink other;
    const REDAWeakReference w = makeWriteWriter(1, 1);
    FixtureLocator lo;
    readerAtEach(w, directed, other, &lo);
    onLocator(lo, [](COMMENDWriterServiceLocatorRW &l) {
        l.highestSnAnnounced = REDASequenceNumber{0, 5};
        l.highestVirtualSnAnnounced = REDASequenceNumber{0, 5};
        l.highestSnSent = REDASequenceNumber{0, 5};
    });
    /* 1 to 7 are gone from the history. */
    for (uint32_t n = 8; n <= 10; ++n) standIn.addSample(REDASequenceNumber{0, n}, "sample");
    TestSample sample(10);
    sample.s.base.directedReader = MIGRtpsGuid{0x01, 0x02, 0x03, 0x107};
    ASSERT_EQ(1, write(w, sample));
    const std::vector<std::string> o = other.messages(waitMs());
    ASSERT_EQ(1u, o.size());
    const std::vector<Submessage> os = submessagesOf(o[0]);
    const Submessage *hb = find(os, SM_HEARTBEAT);
    ASSERT_NE(nullptr, hb);
    EXPECT_EQ(0x207u, be32(hb->body, 0));
    EXPECT_EQ(8u, le32(hb->body, 12)); /* first */
    EXPECT_EQ(7u, le32(hb->body, 20)); /* last */
    const REDASequenceNumber first = {0, le32(hb->body, 12)}, last = {0, le32(hb->body, 20)};
    EXPECT_TRUE(MIGRtps_isValidHeartbeatRange(&first, &last));
}

TEST_F(SrWriterWriteTest, PushOnWriteOffSendsNothingAndKeepsTheBookkeeping)
{
    UdpSink sink;
    const REDAWeakReference w =
        makeWriteWriter(1, 2, [](COMMENDSrWriterServiceWriterProperty &p) { p.pushOnWrite = 0; });
    const FixtureLocator l = destination(w, sink);
    reader(w, l, 0x107);
    TestSample sample(5);
    const std::string qosBefore = sample.qos;
    ASSERT_EQ(1, write(w, sample));
    EXPECT_TRUE(sink.messages(waitMs()).empty());
    EXPECT_EQ(qosBefore, sample.qos);
    EXPECT_EQ(kKeyHashQosLength, sample.s.base.inlineQos.length);
    const COMMENDSrWriterServiceWriterRW rw = writerRW(w);
    EXPECT_EQ(5u, rw.lastAvailableSn.low);
    EXPECT_EQ(5u, rw.lastAvailableVirtualSn.low);
    EXPECT_EQ(1, rw.samplesSinceHeartbeat);
    EXPECT_EQ(0, rw.pushedSampleCount);
    EXPECT_EQ(0u, locatorRW(l).highestSnSent.low);
}

TEST_F(SrWriterWriteTest, GathersDestinationsPerEncapsulationAndUpToMaxDestinations)
{
    struct Case {
        const char *name;
        int encapsulations;
        std::vector<uint16_t> designated;
        int32_t maxDestinations;
        int messages;
        std::vector<int> groups; /* destinations sharing a message, in order */
    };
    const Case cases[] = {
        {"A A B", 2, {kEncA, kEncA, kEncB}, 16, 2, {2, 1}},
        {"five of one, max 2", 1, {kEncA, kEncA, kEncA, kEncA, kEncA}, 2, 3, {2, 2, 1}},
        /* One encapsulation: a different designation never flushes. */
        {"A B A with one encapsulation", 1, {kEncA, kEncA, kEncA}, 16, 1, {3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        service->maxDestinations = c.maxDestinations;
        const REDAWeakReference w = makeWriteWriter(c.encapsulations, 1);
        std::vector<std::unique_ptr<UdpSink>> sinks;
        std::vector<FixtureLocator> locators;
        for (size_t i = 0; i < c.designated.size(); ++i) {
            sinks.emplace_back(new UdpSink);
            locators.push_back(destination(w, *sinks.back(), c.designated[i]));
            reader(w, locators.back(), 0x107 + 0x100 * static_cast<uint32_t>(i));
        }
        TestSample sample(1);
        ASSERT_EQ(1, write(w, sample));
        /* The table walks destinations in its own order: group the
         * received copies by content and check the group sizes. */
        std::vector<std::string> received;
        for (auto &s : sinks) {
            const std::vector<std::string> m = s->messages(waitMs());
            ASSERT_EQ(1u, m.size());
            received.push_back(m[0]);
        }
        EXPECT_EQ(c.messages, writerRW(w).pushedSampleCount);
        int distinct = 0;
        std::vector<bool> seen(received.size(), false);
        std::vector<int> sizes;
        for (size_t i = 0; i < received.size(); ++i) {
            if (seen[i]) continue;
            ++distinct;
            int n = 0;
            for (size_t j = i; j < received.size(); ++j) {
                if (!seen[j] && received[j] == received[i]) {
                    seen[j] = true;
                    ++n;
                }
            }
            sizes.push_back(n);
        }
        if (c.encapsulations > 1) {
            EXPECT_EQ(c.messages, distinct);
            EXPECT_EQ(c.groups, sizes);
        }
        ++oid; /* the next case's writer is a new one */
    }
}

TEST_F(SrWriterWriteTest, GatheredReadersArePendingInWalkOrderBeforeAnyListenerCall)
{
    /* A gathered destination's readers join the unicast pending list in
     * the order of the walk, each by the time the flush calls the sample
     * listener, with the write's heartbeat and sent numbers. */
    struct Case {
        const char *name;
        int destinations;
        int32_t samplesPerHeartbeat;
        int32_t maxDestinations;
        std::vector<int> pendingAtListener; /* one entry per message */
    };
    const Case cases[] = {
        {"one destination, heartbeat", 1, 1, 16, {1}},
        {"one destination, no heartbeat", 1, 0, 16, {}},
        {"three destinations, heartbeat", 3, 1, 16, {3}},
        {"three destinations, no heartbeat", 3, 0, 16, {}},
        {"three destinations, max 2, heartbeat", 3, 1, 2, {2, 3}},
    };
    COMMENDWriterSampleListener listener = standIn.sampleListener;
    standInQueueUpdate = listener.onQueueUpdate;
    listener.onQueueUpdate = notePendingAtQueueUpdate;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        service->maxDestinations = c.maxDestinations;
        const REDAWeakReference w = makeWriteWriter(1, c.samplesPerHeartbeat, nullptr, &listener);
        std::vector<std::unique_ptr<UdpSink>> sinks;
        std::vector<REDAWeakReference> readers;
        for (int i = 0; i < c.destinations; ++i) {
            sinks.emplace_back(new UdpSink);
            const FixtureLocator l = destination(w, *sinks.back());
            readers.push_back(reader(w, l, 0x107 + 0x100 * static_cast<uint32_t>(i),
                                     COMMEND_SR_WRITER_NO_FILTER_INDEX, false));
        }
        ASSERT_TRUE(pendingList(writerRW(w)).empty());
        pendingAtQueueUpdate.clear();
        TestSample sample(1);
        ASSERT_EQ(1, write(w, sample));
        for (auto &s : sinks) EXPECT_EQ(1u, s->messages(waitMs()).size());
        EXPECT_EQ(c.pendingAtListener, pendingAtQueueUpdate);

        std::vector<const COMMENDSrWriterServiceRemoteReaderRW *> walkOrder;
        for (const REDAWeakReference &r : readersInLocatorOrder()) {
            walkOrder.push_back(readerArea(r));
        }
        ASSERT_EQ(static_cast<size_t>(c.destinations), walkOrder.size());
        EXPECT_EQ(walkOrder, pendingList(writerRW(w)));
        for (const REDAWeakReference &r : readers) {
            const COMMENDSrWriterServiceRemoteReaderRW rr = readerRW(r);
            EXPECT_EQ(1u, rr.pendingAckSn.low);
            EXPECT_EQ(c.samplesPerHeartbeat == 1 ? 0 : 1, rr.needsHeartbeat);
            EXPECT_EQ(1, rr.pendingAckSecondFlag);
        }
        ++oid; /* the next case's writer is a new one */
    }
}

TEST_F(SrWriterWriteTest, TheEndStepsListEveryUnicastOnlyReaderOfTheWriterOnce)
{
    /* After the walk the end steps put each of the writer's readers
     * without multicast destinations on the unicast pending list: the one
     * the walk listed and the one listed before stay there once, the one
     * no destination reaches joins, the multicast one is left off. */
    const REDAWeakReference w = makeWriteWriter(1, 0);
    UdpSink sink;
    const FixtureLocator l = destination(w, sink);
    const REDAWeakReference walked = reader(w, l, 0x107, COMMEND_SR_WRITER_NO_FILTER_INDEX, false);
    struct Other {
        const char *name;
        uint32_t objectId;
        bool pending;
        int32_t multicastCount;
        bool listedAfter;
    };
    const Other others[] = {
        {"listed before", 0x207, true, 0, true},
        {"no destination", 0x307, false, 0, true},
        {"multicast", 0x407, false, 1, false},
    };
    std::vector<REDAWeakReference> records;
    for (const Other &o : others) {
        ReaderSetup setup;
        setup.objectId = o.objectId;
        setup.pending = o.pending;
        records.push_back(addReader(w, oid, setup));
        onReader(records.back(), [&](COMMENDSrWriterServiceRemoteReaderRW &r) {
            r.multicastCount = o.multicastCount;
        });
    }
    const size_t listedBefore = pendingList(writerRW(w)).size();
    ASSERT_EQ(1u, listedBefore);
    TestSample sample(1);
    ASSERT_EQ(1, write(w, sample));
    const std::vector<const COMMENDSrWriterServiceRemoteReaderRW *> listed =
        pendingList(writerRW(w));
    auto count = [&](const REDAWeakReference &r) {
        return std::count(listed.begin(), listed.end(), readerArea(r));
    };
    EXPECT_EQ(1, count(walked)) << "walked";
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(others[i].listedAfter ? 1 : 0, count(records[i])) << others[i].name;
    }
    EXPECT_EQ(3u, listed.size());
}

TEST_F(SrWriterWriteTest, AWriteFailingOnItsMessageLeavesTheGatheredReadersPending)
{
    /* The DATA fits no message: the write fails after the walk, and the
     * gathered readers are on the pending list as on every other exit. */
    ScopedCommendMasks masks(0xFFFF, 0x3);
    UdpSink a;
    UdpSink b;
    const REDAWeakReference w = makeWriteWriter(1, 0);
    const FixtureLocator la = destination(w, a);
    const FixtureLocator lb = destination(w, b);
    for (const FixtureLocator &l : {la, lb}) {
        onLocator(l,
                  [](COMMENDWriterServiceLocatorRW &r) { r.destinationMessageSizeMax = 1 << 20; });
    }
    const REDAWeakReference ra = reader(w, la, 0x107, COMMEND_SR_WRITER_NO_FILTER_INDEX, false);
    const REDAWeakReference rb = reader(w, lb, 0x207, COMMEND_SR_WRITER_NO_FILTER_INDEX, false);
    ASSERT_TRUE(pendingList(writerRW(w)).empty());
    TestSample sample(1);
    sample.payload[0].append(70000, 'x');
    sample.data[0].length = static_cast<int32_t>(sample.payload[0].size());
    sample.data[0].pointer = &sample.payload[0][0];
    LogCapture log;
    EXPECT_EQ(0, write(w, sample));
    EXPECT_TRUE(log.contains("DATA")) << log.text();
    EXPECT_TRUE(a.messages(waitMs()).empty());
    EXPECT_TRUE(b.messages(waitMs()).empty());
    const std::vector<const COMMENDSrWriterServiceRemoteReaderRW *> expected = {readerArea(ra),
                                                                                readerArea(rb)};
    std::vector<const COMMENDSrWriterServiceRemoteReaderRW *> listed = pendingList(writerRW(w));
    std::sort(listed.begin(), listed.end());
    std::vector<const COMMENDSrWriterServiceRemoteReaderRW *> sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, listed);
    EXPECT_EQ(1u, readerRW(ra).pendingAckSn.low);
    EXPECT_EQ(1u, readerRW(rb).pendingAckSn.low);
    EXPECT_EQ(std::vector<std::string>(), startedServiceCursors());
}

TEST_F(SrWriterWriteTest, AWriteFailingOnceTheSampleIsAvailableLeavesItsUnicastReadersToAskForIt)
{
    /* Each allocation of a writer's first write failing in turn, on a
     * fresh service: wherever the write failed once the writer took the
     * sample as available (the worker's destination arrays, a cursor
     * before the walk, a second cursor while the first destination was
     * gathered), every unicast reader is on the pending list and its
     * locator announces the sample, so the next periodic heartbeat tells
     * the reader of it. (The readers the walk had not reached, or all of
     * them, were left off the list and their locators at what they had
     * announced before: the sample was never announced nor asked for.) */
    const char *const kinds[] = {"!get worker-specific object", "!start srw writer locator table",
                                 "!start srw remote reader"};
    int checked[3] = {0, 0, 0};
    for (int step = 1; step <= 64; ++step) {
        SCOPED_TRACE(step);
        if (step > 1) {
            TearDown();
            shutdownCalls = 0; /* the count of one set-up's shutdown */
            SetUp();
            ASSERT_FALSE(HasFatalFailure());
        }
        UdpSink a;
        UdpSink b;
        const REDAWeakReference w = makeWriteWriter(1, 0);
        const FixtureLocator la = destination(w, a);
        const FixtureLocator lb = destination(w, b);
        const REDAWeakReference ra = reader(w, la, 0x107, COMMEND_SR_WRITER_NO_FILTER_INDEX, false);
        const REDAWeakReference rb = reader(w, lb, 0x207, COMMEND_SR_WRITER_NO_FILTER_INDEX, false);
        ASSERT_TRUE(pendingList(writerRW(w)).empty());
        TestSample sample(1);
        LogCapture log;
        JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(step);
        const int written = write(w, sample);
        const bool reached = JIXOsapiHeapTestSupport_failurePending() == 0;
        JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(0);
        if (!reached) break; /* the write makes fewer allocations */
        if (written != 0 || writerRW(w).lastAvailableSn.low != 1) continue;
        for (int k = 0; k < 3; ++k) {
            if (log.contains(kinds[k])) ++checked[k];
        }
        const std::vector<const COMMENDSrWriterServiceRemoteReaderRW *> listed =
            pendingList(writerRW(w));
        const struct {
            const char *name;
            REDAWeakReference reader;
            FixtureLocator locator;
        } readers[] = {{"a", ra, la}, {"b", rb, lb}};
        for (const auto &r : readers) {
            EXPECT_EQ(1, std::count(listed.begin(), listed.end(), readerArea(r.reader)))
                << r.name << "\n" << log.text();
            EXPECT_EQ(1u, locatorRW(r.locator).highestSnAnnounced.low) << r.name;
        }
        EXPECT_EQ(std::vector<std::string>(), startedServiceCursors());
    }
    for (int k = 0; k < 3; ++k) {
        EXPECT_GT(checked[k], 0) << "no step failed with " << kinds[k];
    }
}

TEST_F(SrWriterWriteTest, SkipsUnusedDestinationsAndAdvancesThoseWithoutEncapsulation)
{
    UdpSink used;
    UdpSink unused;
    UdpSink none;
    const REDAWeakReference w = makeWriteWriter(1, 1);
    setAvailable(w, 2, 1); /* announced up to 2 at every destination */
    const FixtureLocator lu = destination(w, used);
    const FixtureLocator ln = destination(w, unused);
    const FixtureLocator lx = destination(w, none, COMMEND_SR_WRITER_NO_ENCAPSULATION);
    reader(w, lu, 0x107);
    reader(w, ln, 0x207);
    reader(w, lx, 0x307);
    onLocator(ln, [](COMMENDWriterServiceLocatorRW &r) { r.usagecount = 0; });
    TestSample sample(3);
    ASSERT_EQ(1, write(w, sample));
    EXPECT_EQ(1u, used.messages(waitMs()).size());
    EXPECT_TRUE(unused.messages(waitMs()).empty());
    EXPECT_TRUE(none.messages(waitMs()).empty());
    EXPECT_EQ(2u, locatorRW(ln).highestSnAnnounced.low);
    EXPECT_EQ(2u, locatorRW(ln).highestSnSent.low);
    EXPECT_EQ(3u, locatorRW(lx).highestSnAnnounced.low);
    EXPECT_EQ(3u, locatorRW(lx).highestSnSent.low);
    EXPECT_EQ(1, writerRW(w).pushedSampleCount);
}

/* ------------------------------------------------------------------------
 * On-demand buffers and failures */

TEST_F(SrWriterWriteTest, ReturnsOnDemandBuffersAndRestoresTheInlineQosOnEveryExit)
{
    struct Case {
        const char *name;
        bool fragmentation;
        int32_t messageSizeMax;
        int result;
        const char *message;
    };
    const Case cases[] = {
        {"sent", true, 65000, 1, nullptr},
        {"too large, synchronous", true, 10, 0,
         "write. Reliable large data requires asynchronous writer."},
        {"too large, no fragmentation", false, 10, 0,
         "fragment data. Not supported by this writer."},
    };
    ScopedCommendMasks masks(0xFFFF, 0x3);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UdpSink sink;
        const REDAWeakReference w =
            makeWriteWriter(1, 1, [&](COMMENDSrWriterServiceWriterProperty &p) {
                p.fragmentationAllowed = c.fragmentation;
                p.rtpsOverhead = 0;
            });
        onWriter(w, [](COMMENDSrWriterServiceWriterRO &ro, COMMENDSrWriterServiceWriterRW &) {
            ro.encapsulations[0].serializeOnDemand = 1;
        });
        const FixtureLocator l = destination(w, sink);
        onLocator(l, [&](COMMENDWriterServiceLocatorRW &r) {
            r.destinationMessageSizeMax = c.messageSizeMax;
        });
        reader(w, l, 0x107);
        TestSample sample(1);
        sample.s.base.flags |= 0x8;
        const std::string qosBefore = sample.qos;
        const int returnsBefore = standIn.count(StandInSlot::onReturnSerializationBuffer);
        LogCapture log;
        EXPECT_EQ(c.result, write(w, sample));
        EXPECT_EQ(returnsBefore + 1, standIn.count(StandInSlot::onReturnSerializationBuffer));
        EXPECT_EQ(nullptr, sample.s.base.serializedData[0].pointer);
        EXPECT_EQ(0, sample.s.base.serializedData[0].length);
        EXPECT_EQ(qosBefore, sample.qos);
        EXPECT_EQ(kKeyHashQosLength, sample.s.base.inlineQos.length);
        if (c.message != nullptr) {
            EXPECT_TRUE(log.contains(c.message)) << log.text();
            EXPECT_TRUE(sink.messages(waitMs()).empty());
        }
        ++oid; /* the next case's writer is a new one */
    }
}

TEST_F(SrWriterWriteTest, EveryExitLeavesNoCursorOfTheServiceStarted)
{
    /* Some cursors of a write start only when first needed (the heartbeat
     * stamped on the last gathered destination, the statistics after the
     * send, the end steps); whichever started must be finished. */
    struct Case {
        const char *name;
        int32_t samplesPerHeartbeat;
        int32_t pushOnWrite;
        bool withDestination;
        int32_t messageSizeMax;
        int result;
        bool sends;
    };
    const Case cases[] = {
        {"piggybacked heartbeat", 1, 1, true, 65000, 1, true},
        {"no heartbeat due", 4, 1, true, 65000, 1, true},
        {"push on write off", 1, 0, true, 65000, 1, false},
        {"no destination", 1, 1, false, 65000, 1, false},
        {"too large for a synchronous writer", 1, 1, true, 10, 0, false},
    };
    ScopedCommendMasks masks(0xFFFF, 0x3);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UdpSink sink;
        const REDAWeakReference w =
            makeWriteWriter(1, c.samplesPerHeartbeat, [&](COMMENDSrWriterServiceWriterProperty &p) {
                p.pushOnWrite = c.pushOnWrite;
                p.rtpsOverhead = 0;
            });
        if (c.withDestination) {
            const FixtureLocator l = destination(w, sink);
            onLocator(l, [&](COMMENDWriterServiceLocatorRW &r) {
                r.destinationMessageSizeMax = c.messageSizeMax;
            });
            reader(w, l, 0x107);
        }
        LogCapture log;
        for (uint32_t sn = 1; sn <= 2; ++sn) {
            TestSample sample(sn);
            EXPECT_EQ(c.result, write(w, sample)) << sn;
            EXPECT_EQ(std::vector<std::string>(), startedServiceCursors()) << sn;
            EXPECT_EQ(c.sends ? 1u : 0u, sink.messages(waitMs()).size()) << sn;
        }
        const COMMENDSrWriterServiceWriterRW rw = writerRW(w);
        EXPECT_EQ(c.sends && c.samplesPerHeartbeat == 1 ? 2u : 0u,
                  rw.statistics.sent_heartbeat_count);
        EXPECT_EQ(c.sends ? 2u : 0u, rw.statistics.pushed_sample_count);
        ++oid; /* the next case's writer is a new one */
    }
}

TEST_F(SrWriterWriteTest, AWriterBeingDestroyedWritesNothing)
{
    UdpSink sink;
    const REDAWeakReference w = makeWriteWriter();
    const FixtureLocator l = destination(w, sink);
    reader(w, l, 0x107);
    onWriter(w, [](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &rw) {
        rw.activityListener = nullptr;
    });
    TestSample sample(1);
    EXPECT_EQ(0, write(w, sample));
    EXPECT_TRUE(sink.messages(waitMs()).empty());
    EXPECT_EQ(0u, writerRW(w).lastAvailableSn.low);
    onWriter(w, [&](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &rw) {
        rw.activityListener = &standIn.activityListener;
    });
}

/* ------------------------------------------------------------------------
 * Content filters */

class SrWriterWriteFilterTest : public SrWriterWriteTest {
protected:
    void SetUp() override
    {
        SrWriterWriteTest::SetUp();
        ASSERT_EQ(1, COMMENDFilterStatus_init(&filter, 8));
    }
    void TearDown() override
    {
        COMMENDFilterStatus_finalize(&filter);
        SrWriterWriteTest::TearDown();
    }
    /* Marks filter index evaluated, with the sample passing or not. */
    void result(int index, bool passes)
    {
        filter.state &= ~(1u << index);
        if (passes) {
            filter.status &= ~(1u << index);
        } else {
            filter.status |= 1u << index;
        }
    }
    /* Two readers at l: filter index 0 passes the sample, 1 rejects it.
     * Returns: {passing, rejecting}. */
    std::pair<REDAWeakReference, REDAWeakReference> passAndReject(const REDAWeakReference &w,
                                                                  const FixtureLocator &l)
    {
        const REDAWeakReference passing = reader(w, l, 0x107, 0);
        const REDAWeakReference rejecting = reader(w, l, 0x207, 1);
        result(0, true);
        result(1, false);
        return {passing, rejecting};
    }
    COMMENDFilterStatus filter;
};

/* The content-filter parameter of a DATA, from its id on. */
std::string filterParameterOf(const Submessage &data)
{
    const std::string qos = data.body.substr(20);
    const size_t at = kKeyHashQosLength - 4;
    if (qos.size() < at + 4 || le16(qos, at) != 0x0055) return std::string();
    return qos.substr(at, 4 + le16(qos, at + 2));
}

TEST_F(SrWriterWriteFilterTest, PassAndRejectAtOneDestinationGiveOneDataWithBothSignatures)
{
    UdpSink sink;
    const REDAWeakReference w = makeWriteWriter();
    const FixtureLocator l = destination(w, sink);
    const std::pair<REDAWeakReference, REDAWeakReference> readers = passAndReject(w, l);
    const REDAWeakReference passing = readers.first;
    const REDAWeakReference rejecting = readers.second;
    TestSample sample(1);
    ASSERT_EQ(1, write(w, sample, &filter));
    EXPECT_EQ(std::vector<std::string>(), startedServiceCursors());
    const std::vector<std::string> got = sink.messages(waitMs());
    ASSERT_EQ(1u, got.size());
    const std::vector<Submessage> subs = submessagesOf(got[0]);
    const Submessage *data = find(subs, SM_DATA);
    ASSERT_NE(nullptr, data);
    EXPECT_EQ(0u, be32(data->body, 4)); /* no particular reader */
    const std::string p = filterParameterOf(*data);
    ASSERT_EQ(48u, p.size());
    EXPECT_EQ(44u, le16(p, 2));
    EXPECT_EQ(1u, le32(p, 4));
    EXPECT_EQ(0x80000000u, le32(p, 8));
    EXPECT_EQ(2u, le32(p, 12));
    const COMMENDSrWriterServiceRemoteReaderRW rp = readerRW(passing);
    const COMMENDSrWriterServiceRemoteReaderRW rr = readerRW(rejecting);
    EXPECT_EQ(0, std::memcmp(&p[16], rp.filterSignature, 16));
    EXPECT_EQ(0, std::memcmp(&p[32], rr.filterSignature, 16));
    /* Each rejecting reader carries its own count. */
    EXPECT_EQ(0u, rp.statistics.filtered_sample_count);
    EXPECT_EQ(1u, rr.statistics.filtered_sample_count);
    EXPECT_EQ(1u, writerRW(w).statistics.filtered_sample_count);
    EXPECT_EQ(1u, locatorRW(l).statisticsBlock.filtered_sample_count);
    /* The sample keeps one signature, length 28, then the sentinel. */
    ASSERT_EQ(kKeyHashQosLength - 4 + 36, sample.s.base.inlineQos.length);
    const std::string kept = sample.inlineQos().substr(kKeyHashQosLength - 4);
    EXPECT_EQ(0x0055u, le16(kept, 0));
    EXPECT_EQ(28u, le16(kept, 2));
    EXPECT_EQ(0x80000000u, le32(kept, 8));
    EXPECT_EQ(1u, le32(kept, 12));
    EXPECT_EQ(0x0001u, le16(kept, 32));
    EXPECT_EQ(kKeyHashQosLength - 4 + 16, sample.s.signatureOffset);
    if (decodesInTshark(got, "0x15", "srw_write_filter")) {
        const std::string fields = tsharkFields(
            got, "-e rtps.filter_bitmap -e rtps.filter_signature", "srw_write_filter_fields");
        EXPECT_NE(std::string::npos, fields.find("0x80000000")) << fields;
        EXPECT_NE(std::string::npos, fields.find("101112131415161718191a1b1c1d1e1f")) << fields;
        EXPECT_NE(std::string::npos, fields.find("202122232425262728292a2b2c2d2e2f")) << fields;
    }
}

TEST_F(SrWriterWriteFilterTest, OnePassingReaderGetsItsGuidAndAOneSignatureParameter)
{
    UdpSink sink;
    const REDAWeakReference w = makeWriteWriter();
    const FixtureLocator l = destination(w, sink);
    reader(w, l, 0x107, 3);
    result(3, true);
    TestSample sample(1);
    ASSERT_EQ(1, write(w, sample, &filter));
    std::vector<Submessage> subs;
    ASSERT_NO_FATAL_FAILURE(oneMessage(sink, &subs));
    const Submessage *data = find(subs, SM_DATA);
    ASSERT_NE(nullptr, data);
    EXPECT_EQ(0x107u, be32(data->body, 4));
    const std::string p = filterParameterOf(*data);
    ASSERT_EQ(32u, p.size());
    EXPECT_EQ(28u, le16(p, 2));
    EXPECT_EQ(0x80000000u, le32(p, 8));
    EXPECT_EQ(1u, le32(p, 12));
}

TEST_F(SrWriterWriteFilterTest, AllRejectingSendsNothingAndTheNextSampleComesAfterItsGap)
{
    UdpSink sink;
    const REDAWeakReference w = makeWriteWriter();
    setAvailable(w, 0, 1);
    const FixtureLocator l = destination(w, sink);
    const REDAWeakReference r = reader(w, l, 0x107, 0);
    result(0, false);
    TestSample first(1);
    ASSERT_EQ(1, write(w, first, &filter));
    EXPECT_TRUE(sink.messages(waitMs()).empty());
    EXPECT_EQ(0u, locatorRW(l).highestSnAnnounced.low);
    EXPECT_EQ(1u, readerRW(r).statistics.filtered_sample_count);
    /* Nothing was sent: the sample keeps its inline QoS as it came. */
    result(0, true);
    TestSample second(2);
    ASSERT_EQ(1, write(w, second, &filter));
    const std::vector<std::string> got = sink.messages(waitMs());
    ASSERT_EQ(2u, got.size());
    const std::vector<Submessage> gap = submessagesOf(got[0]);
    const Submessage *g = find(gap, SM_GAP);
    ASSERT_NE(nullptr, g);
    EXPECT_EQ(1u, le32(g->body, 12)); /* gapStart 1 */
    EXPECT_EQ(2u, le32(g->body, 20)); /* set base 2 */
    EXPECT_EQ(1, countOf(submessagesOf(got[1]), SM_DATA));
    EXPECT_EQ(2u, locatorRW(l).highestSnAnnounced.low);
    decodesInTshark(got, "0x08", "srw_write_filter_gap");
}

TEST_F(SrWriterWriteFilterTest, AllRejectingWithVirtualHeartbeatsSendsTheGapOfThatSample)
{
    UdpSink sink;
    const REDAWeakReference w = makeWriteWriter(
        1, 0, [](COMMENDSrWriterServiceWriterProperty &p) { p.samplesPerVirtualHeartbeat = 100; });
    setAvailable(w, 3, 1);
    const FixtureLocator l = destination(w, sink);
    reader(w, l, 0x107, 0);
    result(0, false);
    TestSample sample(4);
    ASSERT_EQ(1, write(w, sample, &filter));
    std::vector<Submessage> subs;
    ASSERT_NO_FATAL_FAILURE(oneMessage(sink, &subs));
    EXPECT_EQ(0, countOf(subs, SM_DATA));
    const Submessage *g = find(subs, SM_GAP);
    ASSERT_NE(nullptr, g);
    EXPECT_EQ(4u, le32(g->body, 12));
    EXPECT_EQ(5u, le32(g->body, 20));
    EXPECT_EQ(4u, locatorRW(l).highestSnAnnounced.low);
    EXPECT_EQ(4u, locatorRW(l).highestSnSent.low);
}

TEST_F(SrWriterWriteFilterTest, ANearlyFullInlineQosTakesTheGatheredPathWithAWarning)
{
    ScopedCommendMasks masks(0xFFFF, 0x3);
    UdpSink sink;
    const REDAWeakReference w = makeWriteWriter();
    const FixtureLocator l = destination(w, sink);
    passAndReject(w, l);
    /* Room for the sentinel's place plus 16 n + 19 octets: one short. */
    TestSample sample(1, kKeyHashQosLength - 4 + 16 * 2 + 19);
    const std::string qosBefore = sample.qos;
    LogCapture log;
    ASSERT_EQ(1, write(w, sample, &filter));
    EXPECT_TRUE(log.contains("no room in the inline QoS")) << log.text();
    std::vector<Submessage> subs;
    ASSERT_NO_FATAL_FAILURE(oneMessage(sink, &subs));
    const Submessage *data = find(subs, SM_DATA);
    ASSERT_NE(nullptr, data);
    EXPECT_EQ("", filterParameterOf(*data));
    EXPECT_EQ(qosBefore, sample.qos);
    EXPECT_EQ(kKeyHashQosLength, sample.s.base.inlineQos.length);
    EXPECT_EQ(0u, writerRW(w).statistics.filtered_sample_count);
}

TEST_F(SrWriterWriteFilterTest, ASampleWithoutInlineQosGetsABufferOfItsPool)
{
    REDAFastBufferPoolProperty pp = {{2, -1, -1}, 0, 0, 0};
    REDAFastBufferPool *pool = REDAFastBufferPool_new(256, 8, &pp);
    ASSERT_NE(nullptr, pool);
    UdpSink sink;
    const REDAWeakReference w = makeWriteWriter();
    const FixtureLocator l = destination(w, sink);
    passAndReject(w, l);
    TestSample sample(1, 0, false);
    sample.s.inlineQosPool = pool;
    sample.s.inlineQosPoolBufferSize = 256;
    ASSERT_EQ(1, write(w, sample, &filter));
    EXPECT_EQ(nullptr, sample.s.inlineQosStream);
    ASSERT_NE(nullptr, sample.s.base.inlineQos.pointer);
    std::vector<Submessage> subs;
    ASSERT_NO_FATAL_FAILURE(oneMessage(sink, &subs));
    const Submessage *data = find(subs, SM_DATA);
    ASSERT_NE(nullptr, data);
    ASSERT_NE(0, data->flags & 0x2);
    const std::string qos = data->body.substr(20);
    EXPECT_EQ(0x0055u, le16(qos, 0));
    EXPECT_EQ(44u, le16(qos, 2));
    EXPECT_EQ(0x0001u, le16(qos, 48));
    /* Kept: the one-signature parameter at offset 0. */
    EXPECT_EQ(36, sample.s.base.inlineQos.length);
    EXPECT_EQ(16, sample.s.signatureOffset);
    REDAFastBufferPool_returnBuffer(pool, sample.s.base.inlineQos.pointer);
    REDAFastBufferPool_delete(pool);
}

/* A sample without inline QoS whose filtering destination leaves no
 * filter information in it (its reader's filter was not evaluated, so no
 * signature is written) leaves as it came: no inline QoS, and the pool's
 * buffer back, so that the caller, which knows of no buffer, has the next
 * sample served from the same one-buffer pool. */
TEST_F(SrWriterWriteFilterTest, ASampleWithoutInlineQosGivesThePoolBufferBackWhenNothingStays)
{
    REDAFastBufferPoolProperty pp = {{1, 1, 0}, 0, 0, 0};
    REDAFastBufferPool *pool = REDAFastBufferPool_new(256, 8, &pp);
    ASSERT_NE(nullptr, pool);
    UdpSink sink;
    const REDAWeakReference w = makeWriteWriter();
    const FixtureLocator l = destination(w, sink);
    reader(w, l, 0x107, 0); /* filter index 0, never evaluated */
    for (uint32_t k = 1; k <= 2; ++k) {
        TestSample sample(k, 0, false);
        sample.s.inlineQosPool = pool;
        sample.s.inlineQosPoolBufferSize = 256;
        ASSERT_EQ(1, write(w, sample, &filter)) << "sample " << k;
        EXPECT_EQ(nullptr, sample.s.base.inlineQos.pointer) << "sample " << k;
        EXPECT_EQ(0, sample.s.base.inlineQos.length) << "sample " << k;
        EXPECT_EQ(0, sample.s.base.flags & 0x2) << "sample " << k;
        EXPECT_EQ(nullptr, sample.s.inlineQosStream) << "sample " << k;
        EXPECT_EQ(1u, sink.messages(waitMs()).size()) << "sample " << k;
    }
    void *buffer = REDAFastBufferPool_getBuffer(pool);
    EXPECT_NE(nullptr, buffer) << "the pool's buffer came back";
    if (buffer != nullptr) REDAFastBufferPool_returnBuffer(pool, buffer);
    REDAFastBufferPool_delete(pool);
}

/* A sample with an inline-QoS list of its own but no stream over it (as
 * the publication service hands samples on: the list lies in a buffer of
 * its own size, the history's or the writer's) reaches a filtering
 * destination with that list, then the content-filter information, then
 * one sentinel; the list's buffer is never written and the sample's list
 * (pointer, length, Q flag, octets) comes back as it came, the pool's
 * buffer returned. A lone sentinel (the writer's list end) is such a list
 * too. */
TEST_F(SrWriterWriteFilterTest, AListOfTheSamplesOwnIsCopiedBeforeTheFilterInformation)
{
    const std::string keyHash = [] {
        std::string k("\x70\x00\x10\x00", 4);
        for (int i = 0; i < 16; ++i) k += static_cast<char>(0xa0 + i);
        return k;
    }();
    const std::string sentinel("\x01\x00\x01\x00", 4);
    struct Case {
        const char *name;
        std::string parameters; /* the list without its sentinel */
    };
    const Case cases[] = {{"a key hash", keyHash}, {"a lone sentinel", ""}};
    REDAFastBufferPoolProperty pp = {{1, 1, -1}, 0, 0, 0};
    REDAFastBufferPool *pool = REDAFastBufferPool_new(256, 8, &pp);
    ASSERT_NE(nullptr, pool);
    UdpSink sink;
    const REDAWeakReference w = makeWriteWriter();
    const FixtureLocator l = destination(w, sink);
    passAndReject(w, l);
    uint32_t sn = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string list = c.parameters + sentinel;
        /* exactly the list: ASan sees any write past it */
        std::unique_ptr<char[]> own(new char[list.size()]);
        std::memcpy(own.get(), list.data(), list.size());
        TestSample sample(++sn, 0, false);
        sample.s.base.flags = static_cast<uint8_t>(sample.s.base.flags | 0x2);
        sample.s.base.inlineQos.pointer = own.get();
        sample.s.base.inlineQos.length = static_cast<int32_t>(list.size());
        sample.s.inlineQosPool = pool;
        sample.s.inlineQosPoolBufferSize = 256;
        ASSERT_EQ(1, write(w, sample, &filter));
        EXPECT_EQ(own.get(), sample.s.base.inlineQos.pointer);
        EXPECT_EQ(static_cast<int32_t>(list.size()), sample.s.base.inlineQos.length);
        EXPECT_NE(0, sample.s.base.flags & 0x2);
        EXPECT_EQ(list, std::string(own.get(), list.size()));
        EXPECT_EQ(nullptr, sample.s.inlineQosStream);
        /* the pool's one buffer is back */
        void *back = REDAFastBufferPool_getBuffer(pool);
        EXPECT_NE(nullptr, back);
        if (back != nullptr) REDAFastBufferPool_returnBuffer(pool, back);

        const std::vector<std::string> got = sink.messages(waitMs());
        ASSERT_EQ(1u, got.size());
        const std::vector<Submessage> subs = submessagesOf(got[0]);
        const Submessage *data = find(subs, SM_DATA);
        ASSERT_NE(nullptr, data);
        ASSERT_NE(0, data->flags & 0x2);
        const std::string qos = data->body.substr(20);
        ASSERT_GE(qos.size(), c.parameters.size() + 48 + 4);
        EXPECT_EQ(c.parameters, qos.substr(0, c.parameters.size()));
        const std::string p = qos.substr(c.parameters.size(), 48);
        EXPECT_EQ(0x0055u, le16(p, 0));
        EXPECT_EQ(44u, le16(p, 2));
        EXPECT_EQ(0x80000000u, le32(p, 8));
        EXPECT_EQ(2u, le32(p, 12));
        EXPECT_EQ(sentinel, qos.substr(c.parameters.size() + 48, 4));
        decodesInTshark(got, "0x15", "srw_write_own_list");
    }
    REDAFastBufferPool_delete(pool);
}

/* ------------------------------------------------------------------------
 * Asynchronous writers */

/* What the recording agent function was handed: each scheduled job's
 * storage, defined-job storage and remaining size. */
struct HandedJob {
    COMMENDSrWriterServiceScheduledJobStorage scheduled;
    COMMENDSrWriterServiceSampleJobStorage defined;
    int32_t remainingSize;
};
std::vector<HandedJob> &handedJobs()
{
    static std::vector<HandedJob> jobs;
    return jobs;
}

/* Agents of the bucket are told apart by their whole key. */
int compareAgentKeys(const void *a, const void *b)
{
    return std::memcmp(a, b, JIX_EVENT_JOB_DISPATCHER_KEY_SIZE);
}

/* An agent function that records its jobs and drops them. */
int32_t recordJobs(const void *, const void *, const void *, int32_t grantedBytes,
                   REDASkiplist *scheduledJobs, REDAWorker *)
{
    for (REDASkiplistNode *n = REDASkiplist_getFirstNode(scheduledJobs); n != nullptr;
         n = REDASkiplistNode_getNext(n)) {
        auto *job = static_cast<JIXEventJobDispatcherScheduledJob *>(n->userData);
        HandedJob h;
        std::memcpy(&h.scheduled, job->storage, sizeof h.scheduled);
        std::memcpy(&h.defined, job->jobStorage, sizeof h.defined);
        h.remainingSize = job->remainingSize;
        handedJobs().push_back(h);
        job->remainingSize = 0;
    }
    return grantedBytes;
}

class SrWriterWriteAsyncTest : public SrWriterWriteTest {
protected:
    void SetUp() override
    {
        SrWriterWriteTest::SetUp();
        handedJobs().clear();
        /* earliest deadline first: one token a refill, so one agent */
        const int32_t tokens = earliestDeadlineFirst ? 1 : 8;
        JIXEventJobDispatcherTokenBucketProperty bp = {1, 100000, tokens, tokens, -1, {1, 0}};
        unsigned char key[64] = {0x52};
        JIXEventJobDispatcher_priorityCompareFunction compare =
            earliestDeadlineFirst ? COMMENDWriterServiceJobDispatcherDeadlineCompareFnc : nullptr;
        bucket = JIXEventJobDispatcher_assertTokenBucket(
            facade->head.jobDispatcher, compareAgentKeys, compare, compare,
            earliestDeadlineFirst ? deadlineOfSchedule : nullptr, key, &bp, worker);
        ASSERT_NE(nullptr, bucket);
        JIXEventJobDispatcherThreadProperty tp = {1, JIXEventThreadSettings_default()};
        unsigned char threadKey[64] = {0x53};
        thread = JIXEventJobDispatcher_assertThread(facade->head.jobDispatcher, threadKey,
                                                    tableArea, &tp, worker);
        ASSERT_NE(nullptr, thread);
    }
    void shutdownLayers() override
    {
        if (service != nullptr) {
            for (uint32_t o : writers) service->base.destroyWriter(&service->base, o, worker);
        }
        writers.clear();
        /* The writers' locator records gave their agents back. */
        agents.clear();
        JIXEventJobDispatcher *d = facade != nullptr ? facade->head.jobDispatcher : nullptr;
        if (bucket != nullptr) JIXEventJobDispatcher_removeTokenBucket(d, bucket, worker);
        if (thread != nullptr) JIXEventJobDispatcher_removeThread(d, thread, worker);
        bucket = nullptr;
        thread = nullptr;
        SrWriterWriteTest::shutdownLayers();
    }
    REDAWeakReference asyncWriter(
        const std::function<void(COMMENDSrWriterServiceWriterProperty &)> &more = nullptr)
    {
        return makeWriteWriter(1, 1, [&](COMMENDSrWriterServiceWriterProperty &p) {
            p.tokenBucket = bucket;
            p.asyncPublisherThread = thread;
            p.jobGroupSize = 4;
            p.fragmentationAllowed = 1;
            p.rtpsOverhead = 0;
            if (more) more(p);
        });
    }
    /* A destination on sink served by an agent of its own: one that
     * records its jobs, or (sending) the service's own agent function. */
    FixtureLocator asyncDestination(const REDAWeakReference &w, const UdpSink &sink,
                                    bool sending = false)
    {
        FixtureLocator l = destination(w, sink);
        unsigned char key[64] = {0x54, static_cast<unsigned char>(agents.size())};
        if (sending) COMMENDSrWriterService_makeAgentKey(key, service, &l.record);
        const unsigned char value[8] = {0};
        JIXEventJobDispatcherAgent *a = JIXEventJobDispatcher_assertAgent(
            facade->head.jobDispatcher, bucket, thread,
            sending ? COMMENDSrWriterService_agentFunction : recordJobs, key, value, worker);
        EXPECT_NE(nullptr, a);
        agents.push_back(a);
        onLocator(l, [&](COMMENDWriterServiceLocatorRW &r) { r.agent = a; });
        return l;
    }
    void runAgents()
    {
        ASSERT_TRUE(JIXEventJobDispatcher_addTokens(facade->head.jobDispatcher, bucket, worker));
        ASSERT_TRUE(
            JIXEventJobDispatcher_executeThreadAgents(facade->head.jobDispatcher, thread, worker));
    }
    int definedJobs(const REDAWeakReference &w)
    {
        int32_t found = -1;
        EXPECT_EQ(1, JIXEventJobDispatcher_retrieveJobInfo(
                         facade->head.jobDispatcher, &found, nullptr, nullptr,
                         writerRW(w).sampleJobGroup, 0, 0, worker));
        return found;
    }

    /* Set before SetUp: the bucket orders agents and jobs by the jobs'
     * deadlines, as an earliest-deadline-first flow controller does. */
    bool earliestDeadlineFirst = false;
    JIXEventJobDispatcherTokenBucket *bucket = nullptr;
    JIXEventJobDispatcherThread *thread = nullptr;
    std::vector<JIXEventJobDispatcherAgent *> agents;
};

class SrWriterWriteDeadlineTest : public SrWriterWriteAsyncTest {
protected:
    SrWriterWriteDeadlineTest() { earliestDeadlineFirst = true; }
};

TEST_F(SrWriterWriteAsyncTest, HandsOneJobPerDestinationToItsAgent)
{
    UdpSink whole;
    UdpSink small;
    const REDAWeakReference w = asyncWriter();
    const FixtureLocator lw = asyncDestination(w, whole);
    const FixtureLocator ls = asyncDestination(w, small);
    reader(w, lw, 0x107);
    reader(w, ls, 0x207);
    onLocator(ls, [](COMMENDWriterServiceLocatorRW &r) { r.destinationMessageSizeMax = 8; });
    TestSample sample(1);
    ASSERT_EQ(1, write(w, sample));
    EXPECT_EQ(std::vector<std::string>(), startedServiceCursors());
    /* Nothing goes out on the writing thread. */
    EXPECT_TRUE(whole.messages(waitMs()).empty());
    EXPECT_TRUE(small.messages(waitMs()).empty());
    EXPECT_EQ(1u, locatorRW(lw).highestSnSent.low);
    EXPECT_EQ(1u, locatorRW(ls).highestSnSent.low);
    EXPECT_EQ(0, writerRW(w).pushedSampleCount);
    EXPECT_EQ(kKeyHashQosLength, sample.s.base.inlineQos.length);
    runAgents();
    ASSERT_EQ(2u, handedJobs().size());
    int fragmenting = 0;
    for (const HandedJob &h : handedJobs()) {
        EXPECT_EQ(1u, h.defined.sn.low);
        EXPECT_EQ(1u, h.defined.piggybackHeartbeat);
        EXPECT_EQ(0u, h.defined.virtualHeartbeat);
        EXPECT_EQ(static_cast<int32_t>(sample.payload[0].size()), h.remainingSize);
        EXPECT_EQ(0u, h.scheduled.fragmentCredit);
        EXPECT_EQ(0, h.scheduled.encapsulationIndex);
        EXPECT_EQ(-1, h.scheduled.remoteReader.index);
        fragmenting += h.scheduled.nextFragment == 1u;
        EXPECT_LE(h.scheduled.nextFragment, 1u);
    }
    EXPECT_EQ(1, fragmenting);
    /* The piggyback goes with the job: write sent no HEARTBEAT itself. */
    EXPECT_EQ(0u, writerRW(w).statistics.sent_heartbeat_count);
}

TEST_F(SrWriterWriteAsyncTest, TheAgentPutsTheHandedSampleOnTheWire)
{
    UdpSink sink;
    const REDAWeakReference w = asyncWriter();
    const FixtureLocator l = asyncDestination(w, sink, true);
    reader(w, l, 0x107);
    standIn.addSample(REDASequenceNumber{0, 1}, std::string("\x00\x01\x00\x00", 4) + "async 1");
    TestSample sample(1);
    ASSERT_EQ(1, write(w, sample));
    EXPECT_TRUE(sink.messages(waitMs()).empty());
    runAgents();
    const std::vector<std::string> got = sink.messages(waitMs());
    ASSERT_EQ(1u, got.size());
    const std::vector<Submessage> subs = submessagesOf(got[0]);
    const Submessage *data = find(subs, SM_DATA);
    ASSERT_NE(nullptr, data);
    /* sn 1, in the byte order of the history's sample */
    EXPECT_EQ(1u, (data->flags & 0x1) ? le32(data->body, 16) : be32(data->body, 16));
    /* The piggyback decided by write goes with the job. */
    EXPECT_EQ(1, countOf(subs, SM_HEARTBEAT));
    decodesInTshark(got, "0x15", "srw_write_async_agent");
}

TEST_F(SrWriterWriteAsyncTest, RejectingReadersGetNoJobAndTheirCounts)
{
    COMMENDFilterStatus filter;
    ASSERT_EQ(1, COMMENDFilterStatus_init(&filter, 8));
    filter.state &= ~0x3u;
    filter.status |= 0x2u; /* index 0 passes, index 1 rejects */
    UdpSink passing;
    UdpSink rejecting;
    const REDAWeakReference w = asyncWriter();
    const FixtureLocator lp = asyncDestination(w, passing);
    const FixtureLocator lr = asyncDestination(w, rejecting);
    reader(w, lp, 0x107, 0);
    const REDAWeakReference rr = reader(w, lr, 0x207, 1);
    TestSample sample(1);
    ASSERT_EQ(1, write(w, sample, &filter));
    EXPECT_EQ(1u, locatorRW(lp).highestSnSent.low);
    EXPECT_EQ(0u, locatorRW(lr).highestSnSent.low);
    EXPECT_EQ(1u, readerRW(rr).statistics.filtered_sample_count);
    /* An asynchronous writer leaves the inline QoS to the agent. */
    EXPECT_EQ(kKeyHashQosLength, sample.s.base.inlineQos.length);
    runAgents();
    EXPECT_EQ(1u, handedJobs().size());
    COMMENDFilterStatus_finalize(&filter);
}

TEST_F(SrWriterWriteAsyncTest, AJobDefinedBeforeAFailureIsFinalized)
{
    ScopedCommendMasks masks(0xFFFF, 0x3);
    UdpSink sink;
    const REDAWeakReference w =
        asyncWriter([](COMMENDSrWriterServiceWriterProperty &p) { p.fragmentationAllowed = 0; });
    const FixtureLocator l = asyncDestination(w, sink);
    onLocator(l, [](COMMENDWriterServiceLocatorRW &r) { r.destinationMessageSizeMax = 8; });
    reader(w, l, 0x107);
    TestSample sample(1);
    const std::string qosBefore = sample.qos;
    LogCapture log;
    EXPECT_EQ(0, write(w, sample));
    EXPECT_TRUE(log.contains("fragment data. Not supported by this writer.")) << log.text();
    EXPECT_EQ(0, definedJobs(w));
    EXPECT_EQ(qosBefore, sample.qos);
    EXPECT_EQ(kKeyHashQosLength, sample.s.base.inlineQos.length);
    /* The writer goes on: a sample that fits is handed off. */
    onLocator(l, [](COMMENDWriterServiceLocatorRW &r) { r.destinationMessageSizeMax = 65000; });
    TestSample next(2);
    EXPECT_EQ(1, write(w, next));
    runAgents();
    EXPECT_EQ(1u, handedJobs().size());
}

TEST_F(SrWriterWriteAsyncTest, AFullJobGroupFailsTheWriteWithItsWarning)
{
    ScopedCommendMasks masks(0xFFFF, 0x3);
    UdpSink sink;
    const REDAWeakReference w =
        asyncWriter([](COMMENDSrWriterServiceWriterProperty &p) { p.jobGroupSize = 1; });
    const FixtureLocator l = asyncDestination(w, sink);
    reader(w, l, 0x107);
    TestSample first(1);
    ASSERT_EQ(1, write(w, first));
    LogCapture log;
    TestSample second(2);
    EXPECT_EQ(0, write(w, second));
    EXPECT_TRUE(
        log.contains("define new job. Increase outstanding_asynchronous_sample_allocation."))
        << log.text();
    EXPECT_EQ(1u, locatorRW(l).highestSnSent.low);
    runAgents();
    ASSERT_EQ(1u, handedJobs().size());
    EXPECT_EQ(1u, handedJobs()[0].defined.sn.low);
}

/* Under an earliest-deadline-first bucket the writer whose sample's send
 * deadline comes first is served first, whatever the samples' numbers or
 * the order they were written in: each job is ordered by the deadline in
 * the scheduling record of the publication layer's sample. */
TEST_F(SrWriterWriteDeadlineTest, TheEarliestSendDeadlineIsServedFirst)
{
    uint32_t next = kOid;
    uint32_t sn = 1;
    for (const DeadlineOrderRow &row : kDeadlineOrderRows) {
        SCOPED_TRACE(row.firstDeadline);
        handedJobs().clear();
        UdpSink sinks[2];
        REDAWeakReference w[2];
        for (int i = 0; i < 2; ++i) {
            oid = next;
            next += 0x100;
            w[i] = asyncWriter();
            reader(w[i], asyncDestination(w[i], sinks[i]), oid + 0x7);
        }
        /* the first sample has the lower number, so an order taken from
         * the sample's descriptor instead of its record serves it first */
        TestSample a(sn);
        TestSample b(sn + 4);
        a.s.schedule.deadline = {row.firstDeadline, 0};
        b.s.schedule.deadline = {row.secondDeadline, 0};
        ASSERT_EQ(1, write(w[0], a));
        ASSERT_EQ(1, write(w[1], b));
        std::vector<uint32_t> served; /* one agent per refill */
        for (int refills = 0; refills < 2; ++refills) {
            ASSERT_NO_FATAL_FAILURE(runAgents());
            for (const HandedJob &h : handedJobs()) {
                if (served.empty() || served.back() != h.defined.sn.low) {
                    served.push_back(h.defined.sn.low);
                }
            }
            handedJobs().clear();
        }
        EXPECT_EQ(row.secondServedFirst ? (std::vector<uint32_t>{sn + 4, sn})
                                        : (std::vector<uint32_t>{sn, sn + 4}),
                  served);
        sn += 10;
    }
}

}  // namespace
