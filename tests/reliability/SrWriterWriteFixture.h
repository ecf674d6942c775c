/* SrWriterWriteFixture: the reliable write over the real service tables,
 * the passive facade and UDP sockets on 127.0.0.1 (SrWriterTableFixture.h),
 * with the test sample, the wire readers and the submessage ids the write
 * tests share. Used by the write, content-filter write and asynchronous
 * write tests. Threads: the test's. */
#ifndef TESTS_RELIABILITY_SRWRITERWRITEFIXTURE_H
#define TESTS_RELIABILITY_SRWRITERWRITEFIXTURE_H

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

uint32_t be32(const std::string &b, size_t at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
    return v;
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

}  // namespace

#endif
