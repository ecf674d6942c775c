/* What a pushing reliable writer's readers are told of a sample whose
 * write failed once the writer held it as available (the worker had no
 * destination array): over the real service tables, the passive facade
 * and UDP sockets on 127.0.0.1, the next periodic heartbeat must announce
 * the sample to every reader, whichever kind of locator reaches it, and no
 * reader may count as having acknowledged what it never got. */
#include "reliability/SrWriterTableFixture.h"
#include "reliability/SrWriterWireSupport.h"

#include "platform/Log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kOid = 0x5c2;
constexpr uint16_t kEncA = 0x0001; /* CDR_LE */

using jixtest::WireHeartbeat;
using jixtest::wireHeartbeats;

}  // namespace

class SrWriterFailedWriteTest : public SrWriterTableFixture {
protected:
    /* A pushing writer of one encapsulation that piggybacks no heartbeat. */
    REDAWeakReference pushingWriter(uint32_t oid)
    {
        std::memset(&encapsulation, 0, sizeof encapsulation);
        encapsulation.encapsulationId = kEncA;
        return makeWriter(oid, [&](COMMENDSrWriterServiceWriterProperty &p) {
            p.encapsulationCount = 1;
            p.encapsulations = &encapsulation;
            p.samplesPerHeartbeat = 0;
            p.rtpsOverhead = 64;
            p.pushOnWrite = 1;
        });
    }

    /* Writes sample sn of writer w while the worker has no destination
     * array of the service. Returns: the write's result. */
    int writeWithoutDestinationArray(const REDAWeakReference &w, uint32_t sn)
    {
        COMMENDSrWriterServiceSample s;
        std::memset(&s, 0, sizeof s);
        s.base.sn = REDASequenceNumber{0, sn};
        s.base.virtualSn = s.base.sn;
        s.base.flags = 0x1 | 0x4;
        s.base.reserved6 = -1;
        s.signatureOffset = -1;
        std::string payload = std::string("\x00\x01\x00\x00", 4) + "payload";
        MIGGeneratorSerializedData data;
        std::memset(&data, 0, sizeof data);
        data.encapsulationId = kEncA;
        data.length = static_cast<int32_t>(payload.size());
        data.pointer = &payload[0];
        s.base.serializedData = &data;
        const JIXNtpTime now = {100, 0};
        NoDestinationArray noDestinations(worker, service->destinationArrays[0]);
        return service->base.write(&service->base, nullptr, &w, nullptr, nullptr, &s.base, &now,
                                   nullptr, nullptr, worker);
    }

    /* Runs the writer's periodic heartbeat event at now. */
    void runPeriodicHeartbeat(const REDAWeakReference &w, JIXNtpTime now)
    {
        const COMMENDSrWriterServiceWriterRW rw = writerRW(w);
        alignas(8) unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
        fillHeartbeatEventStorage(rw, storage);
        const JIXNtpTime zero = {0, 0};
        JIXNtpTime next = {0, 0}, snooze = {0, 0};
        COMMENDSrWriterService_onSendHeartbeatEvent(&service->sendHeartbeatListener.listener,
                                                    &next, &snooze, &now, &now, &zero, storage,
                                                    worker);
    }

    COMMENDWriterEncapsulationInfo encapsulation;
};

/* A write failing once the sample is available leaves each reader to ask
 * for it: the locator that reaches the reader announces it and the next
 * periodic heartbeat tells the reader, which still owes its
 * acknowledgment. (A reader reached through a multicast locator was left
 * out: its locator kept what it had sent before, so the periodic walk
 * found the reader had acknowledged everything sent to it, counted it as
 * having acknowledged the unsent sample as well and heartbeated it no
 * more: the sample was never announced nor repaired, and the writer took
 * it as delivered.) */
TEST_F(SrWriterFailedWriteTest, TheNextPeriodicHeartbeatAnnouncesTheUnsentSampleToEveryReader)
{
    struct Case {
        const char *name;
        bool unicast;   /* the reader has a unicast locator */
        bool multicast; /* the reader has a multicast locator */
        bool multicastHeartbeats; /* periodic heartbeats go to multicast locators */
    };
    const Case cases[] = {
        {"unicast reader", true, false, false},
        {"multicast and unicast reader, heartbeated on unicast", true, true, false},
        {"multicast reader, heartbeated on multicast", false, true, true},
    };
    uint32_t oid = kOid;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UdpSink unicastSink;
        UdpSink multicastSink;
        const REDAWeakReference w = pushingWriter(oid);
        onWriter(w, [&](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &rw) {
            rw.sendMulticastPeriodicHeartbeats = c.multicastHeartbeats ? 1 : 0;
        });
        ReaderSetup setup;
        setup.objectId = 0x107;
        std::vector<FixtureLocator> locators;
        if (c.unicast) locators.push_back(addLocator(w, oid, unicastSink.port(), false));
        if (c.multicast) locators.push_back(addLocator(w, oid, multicastSink.port(), true));
        for (const FixtureLocator &l : locators) {
            onLocator(l, [](COMMENDWriterServiceLocatorRW &r) {
                r.designatedEncapsulation = kEncA;
                r.designatedEncapsulationIndex = 0;
            });
            setup.locators.push_back(l);
        }
        const REDAWeakReference r = addReader(w, oid, setup);
        {
            LogCapture log;
            ASSERT_EQ(0, writeWithoutDestinationArray(w, 1));
            EXPECT_TRUE(log.contains("worker-specific object")) << log.text();
        }
        ASSERT_EQ(1u, writerRW(w).lastAvailableSn.low);
        /* the locators that speak for the reader: its multicast ones when
         * it has any */
        for (const FixtureLocator &l : locators) {
            if (l.multicast != c.multicast) continue;
            EXPECT_EQ(1u, locatorRW(l).highestSnAnnounced.low);
            EXPECT_EQ(1u, locatorRW(l).highestSnSent.low);
        }

        runPeriodicHeartbeat(w, JIXNtpTime{300, 0});
        EXPECT_EQ(1u, readerRW(r).ackedSn.low) << "the reader has not acknowledged sample 1";
        UdpSink &heartbeated = c.multicastHeartbeats ? multicastSink : unicastSink;
        bool announced = false;
        for (const WireHeartbeat &h : wireHeartbeats(heartbeated.messages(200))) {
            announced = announced || (h.writerId == oid && h.last == 1u);
        }
        EXPECT_TRUE(announced) << "a heartbeat announces sample 1 to the reader";
        oid += 0x100;
    }
}
