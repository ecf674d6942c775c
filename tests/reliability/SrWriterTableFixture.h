/* SrWriterTableFixture: the reliable writer service's five tables (made by
 * the real service on the passive facade, UDPv4 on 127.0.0.1) with
 * writers created by the service and remote readers, writer-locator
 * records and groups written straight into the tables, the way reader
 * assertion fills them; the bookkeeping and event handlers are installed
 * in the service's listener pairs. A UdpSink receives what the writer
 * sends to its loopback destinations.
 * Threads: the test's (a test that runs events on another thread says so). */
#ifndef TESTS_RELIABILITY_SRWRITERTABLEFIXTURE_H
#define TESTS_RELIABILITY_SRWRITERTABLEFIXTURE_H

#include "reliability/SrWriterServiceFixture.h"

#include "reliability/SrWriterBookkeeping.h"
#include "reliability/SrWriterHeartbeat.h"
#include "reliability/SrWriterSendWindow.h"
#include "reliability/SrWriterStatistics.h"

#include "reliability/CommendLog.h"

#include "netio/Sender.h"

#include "support/LoopbackDatagrams.h"
#include "support/PcapWriter.h"
#include "support/ScopedLogMasks.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

/* The loopback sink a remote reader of the fixture is reached at. */
using jixtest::UdpSink;

/* A locator record of the fixture and the sender destination it names. */
struct FixtureLocator {
    REDAWeakReference record = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference destination = REDA_WEAK_REFERENCE_INVALID;
    bool multicast = false;
};

/* A locator list of a remote reader's property (nodes owned here). */
struct LocatorList {
    explicit LocatorList(const std::vector<JIXNetioLocator> &locators) : nodes(locators.size())
    {
        REDAInlineList_init(&list);
        for (size_t i = 0; i < locators.size(); ++i) {
            std::memset(&nodes[i], 0, sizeof nodes[i]);
            nodes[i].locator = locators[i];
            REDAInlineList_addNodeToBackEA(&list, &nodes[i].node);
        }
    }
    LocatorList(const LocatorList &) = delete;
    JIXNetioLocatorInlineList list;
    std::vector<JIXNetioLocatorInlineListNode> nodes;
};

/* What a remote reader of the fixture starts with. */
struct ReaderSetup {
    uint32_t objectId = 0x107; /* the reader GUID's entity id */
    bool active = true;
    bool positiveAcks = true;
    bool expectsInlineQos = false;
    int32_t filterIndex = COMMEND_SR_WRITER_NO_FILTER_INDEX;
    REDASequenceNumber ackedSn = {0, 1};
    int32_t pendingAckMode = 1; /* may leave the unicast list */
    bool pending = true;        /* put in a pending list */
    int32_t catchingUp = 0;
    int32_t caughtUp = 1;
    REDASequenceNumber targetSn = COMMEND_SR_WRITER_SN_UNSET;
    std::vector<FixtureLocator> locators;
};

/* Writes messages to a pcap file and checks with tshark that they decode
 * without malformed packets or expert errors and that a submessage of id
 * (as tshark prints it, "0x08") is among them.
 * Returns: false when tshark is not installed (nothing checked). */
inline bool decodesInTshark(const std::vector<std::string> &messages, const char *id,
                            const char *name)
{
    if (!tsharkAvailable()) return false;
    const TsharkDissection d = tsharkDissect(messages, name, "-T fields -e rtps.sm.id");
    EXPECT_TRUE(d.written);
    EXPECT_EQ(0, d.status);
    EXPECT_NE(std::string::npos, d.fields.find(id)) << d.fields;
    EXPECT_EQ("", d.malformed);
    EXPECT_EQ("", d.errors);
    return true;
}

using ScopedCommendMasks = ScopedLogMasks<COMMENDLog_getBitmaps, COMMENDLog_setBitmaps>;

class SrWriterTableFixture : public SrWriterServiceFixture {
protected:
    void SetUp() override
    {
        SrWriterServiceFixture::SetUp();
        if (service == nullptr) return;
        service->sendHeartbeatListener.listener.onEvent =
            COMMENDSrWriterService_onSendHeartbeatEvent;
        service->sendLateJoinerHeartbeatListener.listener.onEvent =
            COMMENDSrWriterService_onSendLateJoinerHeartbeatEvent;
        service->sendWindowListener.listener.onEvent = COMMENDSrWriterService_onSendWindowEvent;
        service->ackDelayUpdateListener.listener.onEvent =
            COMMENDSrWriterService_onAckDelayUpdateEvent;
    }

    void shutdownLayers() override
    {
        if (service != nullptr) {
            for (uint32_t oid : writers) service->base.destroyWriter(&service->base, oid, worker);
        }
        writers.clear();
        for (const REDAWeakReference &d : destinations) {
            JIXNetioSender_removeDestination(facade->head.sender, nullptr, &d, worker);
        }
        destinations.clear();
        SrWriterServiceFixture::shutdownLayers();
    }

    /* Creates writer oid with the no-property values changed by tweak.
     * Returns: its reference (invalid when creation failed). */
    REDAWeakReference makeWriter(
        uint32_t oid,
        const std::function<void(COMMENDSrWriterServiceWriterProperty &)> &tweak = nullptr,
        const COMMENDWriterSampleListener *sample = nullptr,
        const COMMENDWriterActivityListener *activity = nullptr)
    {
        COMMENDSrWriterServiceWriterProperty p = defaults();
        if (tweak) tweak(p);
        const COMMENDWriterHandle h =
            jixtest::PublicationStandIn::handle(static_cast<int32_t>(oid));
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        const int ok = service->base.createWriter(
            &service->base, &wr, oid, sample != nullptr ? sample : &standIn.sampleListener,
            activity != nullptr ? activity : &standIn.activityListener, &standIn.statusListener, &h,
            &p, nullptr, nullptr, nullptr, nullptr, nullptr, recordArea, worker);
        EXPECT_EQ(1, ok) << "createWriter " << oid;
        if (ok) writers.push_back(oid);
        return wr;
    }

    /* Runs f on the writer's areas, its read-write area open. */
    void onWriter(const REDAWeakReference &wr,
                  const std::function<void(COMMENDSrWriterServiceWriterRO &,
                                           COMMENDSrWriterServiceWriterRW &)> &f)
    {
        REDACursor *c = open(COMMEND_SR_WRITER_TABLE_NAME_WRITER);
        ASSERT_NE(nullptr, c);
        ASSERT_TRUE(REDACursor_gotoWeakReference(c, nullptr, &wr));
        auto *ro = static_cast<COMMENDSrWriterServiceWriterRO *>(REDACursor_getReadOnlyAreaFnc(c));
        auto *rw = static_cast<COMMENDSrWriterServiceWriterRW *>(
            REDACursor_modifyReadWriteArea(c, nullptr));
        ASSERT_NE(nullptr, rw);
        f(*ro, *rw);
        REDACursor_finishReadWriteArea(c);
        release(c);
    }
    /* Gives the writer samples 1..last (virtual numbers alike), the
     * first unacknowledged being firstUnacked. */
    void setAvailable(const REDAWeakReference &wr, uint32_t last, uint32_t firstUnacked)
    {
        onWriter(wr, [&](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &w) {
            w.firstAvailableSn = REDASequenceNumber{0, 1};
            w.lastAvailableSn = REDASequenceNumber{0, last};
            w.firstAvailableVirtualSn = REDASequenceNumber{0, 1};
            w.lastAvailableVirtualSn = REDASequenceNumber{0, last};
            w.firstUnackedSn = REDASequenceNumber{0, firstUnacked};
        });
    }
    COMMENDSrWriterServiceWriterRW writerRW(const REDAWeakReference &wr)
    {
        COMMENDSrWriterServiceWriterRW rw;
        std::memset(&rw, 0, sizeof rw);
        onWriter(wr, [&](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &w) {
            rw = w;
        });
        return rw;
    }
    /* Fills storage as the writer of rw posts its heartbeat events: its
     * weak reference and its heartbeat event epoch. */
    static void fillHeartbeatEventStorage(const COMMENDSrWriterServiceWriterRW &rw,
                                          unsigned char (&storage)[JIX_EVENT_STORAGE_SIZE])
    {
        COMMENDSrWriterServiceHeartbeatEventStorage s;
        std::memset(&s, 0, sizeof s);
        s.writerWR = rw.selfWR;
        s.epoch = rw.heartbeatEventEpoch;
        std::memcpy(storage, &s, sizeof s);
    }

    /* Runs f on a record's read-write area in table name. */
    template <typename Area>
    void onRecord(const char *name, const REDAWeakReference &wr,
                  const std::function<void(Area &)> &f)
    {
        REDACursor *c = open(name);
        ASSERT_NE(nullptr, c);
        ASSERT_TRUE(REDACursor_gotoWeakReference(c, nullptr, &wr)) << name;
        Area *a = static_cast<Area *>(REDACursor_modifyReadWriteArea(c, nullptr));
        ASSERT_NE(nullptr, a);
        f(*a);
        REDACursor_finishReadWriteArea(c);
        release(c);
    }
    void onReader(const REDAWeakReference &wr,
                  const std::function<void(COMMENDSrWriterServiceRemoteReaderRW &)> &f)
    {
        onRecord<COMMENDSrWriterServiceRemoteReaderRW>(COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER,
                                                       wr, f);
    }
    COMMENDSrWriterServiceRemoteReaderRW readerRW(const REDAWeakReference &wr)
    {
        COMMENDSrWriterServiceRemoteReaderRW out;
        std::memset(&out, 0, sizeof out);
        onReader(wr, [&](COMMENDSrWriterServiceRemoteReaderRW &r) { out = r; });
        return out;
    }
    void onLocator(const FixtureLocator &l,
                   const std::function<void(COMMENDWriterServiceLocatorRW &)> &f)
    {
        onRecord<COMMENDWriterServiceLocatorRW>(COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR,
                                                l.record, f);
    }
    COMMENDWriterServiceLocatorRW locatorRW(const FixtureLocator &l)
    {
        COMMENDWriterServiceLocatorRW out;
        std::memset(&out, 0, sizeof out);
        onLocator(l, [&](COMMENDWriterServiceLocatorRW &r) { out = r; });
        return out;
    }

    /* A sender destination to 127.0.0.1:port and its locator record of
     * writer oid (multicast kind 1 when multicast: the destination itself
     * stays on the loopback address). */
    FixtureLocator addLocator(const REDAWeakReference &writer, uint32_t oid, uint32_t port,
                              bool multicast)
    {
        FixtureLocator out;
        out.multicast = multicast;
        const JIXNetioLocatorInfo info = locatorInfo(1, 127, 0, 0, 1, port);
        EXPECT_TRUE(JIXNetioSender_addDestination(facade->head.sender, nullptr, nullptr, nullptr, 0,
                                                  &out.destination, nullptr, &info, worker));
        destinations.push_back(out.destination);
        const COMMENDSrWriterServiceWriterRW w = writerRW(writer);
        COMMENDWriterServiceLocatorKey key;
        std::memset(&key, 0, sizeof key);
        key.writerOid = oid;
        key.destinationWR = out.destination;
        key.multicastKind = multicast ? 1 : 0;
        REDACursor *c = open(COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR);
        EXPECT_NE(nullptr, c);
        if (c == nullptr) return out;
        EXPECT_TRUE(REDACursor_lockTable(c, nullptr));
        auto *rw =
            static_cast<COMMENDWriterServiceLocatorRW *>(REDACursor_assertAndModifyReadWriteArea(
                c, nullptr, nullptr, &out.record, &key, nullptr, recordArea));
        EXPECT_NE(nullptr, rw);
        if (rw != nullptr) {
            rw->statistics = &rw->statisticsBlock;
            rw->refcount = 0;
            rw->usagecount = 1;
            REDAInlineList_init(&rw->remoteReaderList);
            rw->highestSnAnnounced = w.lastAvailableSn;
            rw->highestVirtualSnAnnounced = w.lastAvailableVirtualSn;
            rw->highestSnSent = w.lastAvailableSn;
            rw->destinationMessageSizeMax = 65000;
            rw->designatedEncapsulation = COMMEND_SR_WRITER_NO_ENCAPSULATION;
            for (REDAWeakReference &r : rw->remoteReaderWR) r = REDA_WEAK_REFERENCE_INVALID;
            REDACursor_finishReadWriteArea(c);
        }
        release(c);
        return out;
    }

    /* A remote reader record of writer oid from setup, linked to its
     * locators, counted in the writer and put in a pending list.
     * Returns: its reference. */
    REDAWeakReference addReader(const REDAWeakReference &writer, uint32_t oid,
                                const ReaderSetup &setup)
    {
        COMMENDSrWriterServiceRemoteReaderKey key;
        std::memset(&key, 0, sizeof key);
        key.writerOid = oid;
        key.remoteReaderGuid = MIGRtpsGuid{0x01, 0x02, 0x03, setup.objectId};
        COMMENDSrWriterServiceRemoteReaderRO ro;
        std::memset(&ro, 0, sizeof ro);
        ro.writerWR = writer;
        ro.positiveAcksDisabled = setup.positiveAcks ? 0 : 1;
        ro.expectsInlineQos = setup.expectsInlineQos ? 1 : 0;
        ro.reportedReaderGuid = key.remoteReaderGuid;
        REDAWeakReference out = REDA_WEAK_REFERENCE_INVALID;
        REDACursor *c = open(COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER);
        EXPECT_NE(nullptr, c);
        if (c == nullptr) return out;
        EXPECT_TRUE(REDACursor_lockTable(c, nullptr));
        auto *rw = static_cast<COMMENDSrWriterServiceRemoteReaderRW *>(
            REDACursor_assertAndModifyReadWriteArea(c, nullptr, nullptr, &out, &key, &ro,
                                                    recordArea));
        EXPECT_NE(nullptr, rw);
        if (rw == nullptr) {
            release(c);
            return out;
        }
        rw->statisticsRef = &rw->statistics;
        rw->ackedSn = setup.ackedSn;
        rw->nackBitmap.base = setup.ackedSn;
        rw->nackBitmap.numBits = 256;
        rw->flags = COMMEND_SR_WRITER_READER_FLAG_IN_USE |
                    (setup.active ? COMMEND_SR_WRITER_READER_FLAG_ACTIVE : 0u);
        rw->filterIndex = setup.filterIndex;
        rw->catchingUp = setup.catchingUp;
        rw->caughtUp = setup.caughtUp;
        rw->targetSn = setup.targetSn;
        rw->acceptNextAckNack = 1;
        rw->pendingAckMode = setup.pendingAckMode;
        rw->pendingAckKey =
            static_cast<const COMMENDSrWriterServiceRemoteReaderKey *>(REDACursor_getKeyFnc(c));
        rw->pendingAckReadOnlyArea = static_cast<const COMMENDSrWriterServiceRemoteReaderRO *>(
            REDACursor_getReadOnlyAreaFnc(c));
        rw->pendingAckReadWriteArea = rw;
        rw->needsHeartbeat = 1;
        rw->pendingAckSecondFlag = 1;
        bool anyMulticast = false;
        for (const FixtureLocator &l : setup.locators) {
            if (l.multicast) {
                rw->multicastLocators[rw->multicastCount] = l.record;
                rw->multicastDestinations[rw->multicastCount] = l.destination;
                ++rw->multicastCount;
                anyMulticast = true;
            } else {
                rw->unicastLocators[rw->unicastLocatorCount] = l.record;
                rw->unicastDestinations[rw->unicastLocatorCount] = l.destination;
                ++rw->unicastLocatorCount;
            }
        }
        COMMENDSrWriterServiceRemoteReaderRW *area = rw;
        const COMMENDSrWriterServiceRemoteReaderRO *roArea = rw->pendingAckReadOnlyArea;
        REDACursor_finishReadWriteArea(c);
        release(c);

        REDACursor *lc = open(COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR);
        for (const FixtureLocator &l : setup.locators) {
            EXPECT_EQ(1, COMMENDSrWriterService_addRemoteReaderToLocator(service, &out, roArea,
                                                                         area, &l.record, lc));
        }
        release(lc);

        onWriter(writer, [&](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &w) {
            if (setup.active) {
                ++w.activeReaderCount;
            } else {
                ++w.inactiveReaderCount;
            }
            if (!setup.positiveAcks) ++w.nonAckingReaderCount;
            if (setup.pending) {
                COMMENDSrWriterService_appendToPendingAckList(
                    anyMulticast ? &w.multicastPendingAckList : &w.unicastPendingAckList, area);
            }
        });
        return out;
    }

    /* While it lives, the fixture's worker has no destination array of
     * the service and cannot make one: its own is set aside and the
     * registration's constructor fails. */
    struct NoDestinationArray {
        REDAWorker *worker;
        REDAObjectPerWorker *perWorker;
        void *own;
        REDAObjectPerWorker_constructorFunction constructor;
        NoDestinationArray(REDAWorker *w, REDAObjectPerWorker *p)
                : worker(w),
                  perWorker(p),
                  own(w->objectSlots[p->index]),
                  constructor(p->constructor)
        {
            w->objectSlots[p->index] = nullptr;
            p->constructor = [](void *, REDAWorker *) -> void * { return nullptr; };
        }
        ~NoDestinationArray()
        {
            perWorker->constructor = constructor;
            worker->objectSlots[perWorker->index] = own;
        }
    };

    /* Moves the manual clock to sec (and frac) and fires the due events. */
    void fireAt(int32_t sec, uint32_t frac = 0)
    {
        clock.set(sec, frac);
        COMMENDPassiveFacade_fireEvent(facade, worker);
    }

    std::vector<REDAWeakReference> destinations;
    std::vector<uint32_t> writers; /* destroyed before the service */
};

#endif
