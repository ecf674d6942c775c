/* New data of writers a reader has no match for, end to end: a stateless
 * keyless reader enabled by the real service of a participant (registered
 * with the anonymous reader service, listening to the writer entity of
 * every participant on its own 127.0.0.1 port), and a stateless writer of
 * the anonymous writer service of a second facade sending it DATA over
 * UDPv4. The reader's queue holds each sample with the writer's identity
 * and source timestamp and its listener hears DATA_AVAILABLE; then the
 * refusals of the slot itself (a reader that is gone, not enabled, a full
 * queue counting the sample lost). */
#include "presentation/CursorTestSupport.h"
#include "presentation/PsServiceReaderDelivery.h"

#include "presentation/ParticipantTopic.h"
#include "presentation/ParticipantType.h"
#include "presentation/CstReaderCollatorImpl.h"
#include "presentation/PsReaderQueue.h"
#include "presentation/PsServiceReaderQueue.h"

#include "netio/Locator.h"
#include "reliability/AnonReaderService.h"
#include "reliability/AnonWriterService.h"

#include "CstReaderCollatorOctets.h"
#include "KeyedTestTypePlugin.h"
#include "PsReaderQueueTestSupport.h"
#include "PsServiceLinkWriterFixture.h"
#include "support/LogCapture.h"
#include "support/LoopbackDatagrams.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The participant side of the fixture uses the prefix 7f000001/51/61 and kWriterGuid a different
// one, so an identity found in a received sample can be told apart from the reader's own.
// kWriterGuid ends in kWriter, the object id the reader is paired with in fillReader.
constexpr uint32_t kSubscriber = 0x00000109u;
constexpr uint32_t kReader = 0x000200C4u; /* keyless, stateless */
constexpr uint32_t kWriter = 0x000200C3u; /* the writer entity it listens to */
constexpr MIGRtpsGuid kWriterGuid = {0x0a000002, 0x20, 0x30, kWriter};

/* The reader's listener: counts DATA_AVAILABLE. */
struct CountingListener {
    // Must stay the first member: the callback receives a pointer to base and casts it back to
    // CountingListener, which works only while both share one address.
    PRESPsReaderListener base = {};
    // Atomic because a sample that arrives over UDP may be announced on another thread than the
    // one on which the test reads the count.
    std::atomic<int> dataAvailable{0};
    CountingListener()
    {
        // The lambda captures nothing, so it converts to the plain function pointer the listener
        // structure takes; the counter is therefore reached through the listener argument.
        base.onDataAvailable = [](PRESPsReaderListener *l, PRESPsReader *, REDAWorker *) {
            ++reinterpret_cast<CountingListener *>(l)->dataAvailable;
        };
    }
};

/* A DATA as the stateless writer sends it: source timestamp, inline QoS
 * naming the original writer, payload {a, b}. */
struct OutgoingSample {
    // s points at the member data and at the buffers of payload and qos. A copy of this object
    // would keep pointing into the source object, so samples are built in place, passed by
    // reference, and kept alive until write returns.
    COMMENDAnonWriterServiceSample s = {};
    MIGGeneratorSerializedData data = {1, 0, nullptr};
    std::vector<char> payload;
    std::vector<char> qos;

    // The second payload field is ten times the first: a = 7 gives {7, 70} and a = 8 gives {8,
    // 80}, which is what the UDP test expects back. The same sn goes into the sample and into the
    // inline QoS that names the original writer.
    OutgoingSample(int64_t sn, int32_t a, const JIXNtpTime &timestamp)
        : payload(psrq::payload(true, a, a * 10)), qos(psrq::originalWriter(kWriterGuid, sn))
    {
        MIGGeneratorSample &b = s.base;
        b.sn = REDASequenceNumber_fromInt64(sn);
        b.virtualSn = b.sn;
        b.keyHash.length = 16;
        b.timestamp = timestamp;
        b.presence = 1;
        // The three bits add up as 1 + 2 + 4. Q announces the inline QoS and D the serialized
        // data, so both have to be filled in below for the flags to tell the truth.
        b.flags = 0x07; /* E, Q, D */
        data.length = static_cast<int32_t>(payload.size());
        data.pointer = payload.data();
        b.serializedData = &data;
        b.inlineQos = {static_cast<int32_t>(qos.size()), qos.data()};
        b.reserved6 = -1;
        // Both values are the full length of the list, so the per-destination part starts where
        // the list ends and is empty.
        s.inlineQosPerDestinationOffset = static_cast<int32_t>(qos.size());
        s.inlineQosBufferSize = static_cast<int32_t>(qos.size());
    }
};

// Owns one participant service with a subscriber and a keyless stateless reader, ready when a test
// body begins. Samples reach that reader in two ways: openWriterSide and write send them through a
// second facade and UDP, so the test must wait for them, while deliver calls the listener slot on
// the test's own thread, so results can be checked at once. takeAll and withReader then look at
// the queue and the status counters. Records made by hand are remembered here because TearDown has
// to undo them by hand.
class ReaderSampleListenerAnonTest : public PsServiceParticipantFixture {
protected:
    void SetUp() override
    {
        PsServiceParticipantFixture::SetUp();
        // A failed ASSERT in the base SetUp leaves only that function, so it has to be asked for
        // here; going on would use a database or worker that may not exist.
        if (HasFatalFailure()) return;
        // Passed as the exclusive area of the subscriber record, the reader records and their
        // status conditions, so it has to exist before them and is destroyed after them.
        groupEA =
            REDADatabase_createExclusiveArea(database, PRES_PS_SERVICE_SUBSCRIBER_EA_LEVEL, worker);
        service = PRESPsService_new(&property, worker);
        ASSERT_NE(nullptr, service);
        ASSERT_TRUE(PRESPsService_enable(service, nullptr, worker));
        PRESTypePlugin keyless = psrq::makePlugin();
        PRESTypePlugin keyed = jixtest::KeyedTestType::plugin();
        for (PRESTypePlugin *type : {&keyless, &keyed}) {
            type->onParticipantAttached = linkwriter::attachParticipant;
            type->onParticipantDetached = linkwriter::detachParticipant;
            type->onEndpointAttached = linkwriter::attachEndpoint;
            type->onEndpointDetached = linkwriter::detachEndpoint;
            type->getSerializedSampleMaxSizeFnc = psrq::maxSize;
        }
        ASSERT_TRUE(
            PRESParticipant_registerType(participant, nullptr, &keyless, "U", nullptr, worker));
        ASSERT_TRUE(PRESParticipant_registerType(participant, nullptr, &keyed, "K", nullptr, worker));
        // A topic names its type by the registered name, so "U" and "K" have to be registered
        // first. The keyless topic serves the reader made below; the keyed one serves readers that
        // single tests add.
        topic = PRESParticipant_createTopic(participant, nullptr, nullptr, "Plain", "U",
                                            PRES_TOPIC_KIND_USER, nullptr, nullptr, 0, worker);
        keyedTopic = PRESParticipant_createTopic(participant, nullptr, nullptr, "Keyed", "K",
                                                 PRES_TOPIC_KIND_USER, nullptr, nullptr, 0, worker);
        ASSERT_NE(nullptr, topic);
        ASSERT_NE(nullptr, keyedTopic);
        ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker));
        ASSERT_TRUE(PRESTopic_enable(keyedTopic, nullptr, worker));
        makeSubscriber();
        // Kept in a member because openWriterSide later sends to this very port; the reader has to
        // be listening on it first.
        readerPort = jixtest::allocateUdpPort();
        readerWR = makeReader(kReader, kWriter, topic, readerPort);
        ASSERT_EQ(1, enableReader(readerWR));
    }

    void TearDown() override
    {
        // Stays NULL in tests that never open the writer side. The order matters: the service is
        // shut down, the database cleaned up and the service deleted before the destination list
        // its writer was given is finalized, and the two exclusive areas go last because the list
        // and the service were created with them.
        if (anon != nullptr) {
            COMMENDAnonWriterService_shutdown(&anon->table, worker);
            REDADatabase_cleanup(database, nullptr, worker);
            COMMENDAnonWriterService_delete(&anon->table, worker);
            JIXNetioDestinationList_finalize(&destinations);
            REDADatabase_destroyExclusiveArea(database, listEA, worker);
            REDADatabase_destroyExclusiveArea(database, writerEA, worker);
        }
        // NULL when SetUp stopped early; nothing below was created then.
        if (service != nullptr) {
            LogCapture quiet;
            EXPECT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, service->tableEA));
            // Covers the reader of SetUp and those a test added. Each is finalized while its
            // record is open, and the read/write area is finished before the record is removed
            // through the same cursor.
            for (const REDAWeakReference &wr : readers) {
                withReader(wr, [&](PRESPsServiceReaderRW *rw, REDACursor *c) {
                    PRESPsService_finalizeEnabledReader(service, rw, worker);
                    PRESStatusCondition_finalize(&rw->reader.statusCondition, worker);
                    REDACursor_finishReadWriteArea(c);
                    EXPECT_TRUE(REDACursor_removeRecord(c, nullptr, nullptr));
                });
            }
            EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, service->tableEA));
            // Follows the readers, because each of them holds a pointer into this record. Topics
            // come after the readers that refer to them, and types after the topics that use them.
            removeRecord(service->readerGroupCursor[0], subscriberWR);
            for (PRESTopic *t : {topic, keyedTopic}) {
                if (t != nullptr) {
                    EXPECT_TRUE(PRESParticipant_destroyTopic(participant, nullptr, t, worker));
                }
            }
            EXPECT_TRUE(PRESParticipant_unregisterAllTypes(participant, nullptr, worker));
            shutdownAndDeleteService();
        }
        // Last of the fixture's own objects: the records it guarded are gone by now. The check
        // covers a SetUp that failed before creating it.
        if (groupEA != nullptr) REDADatabase_destroyExclusiveArea(database, groupEA, worker);
        PsServiceParticipantFixture::TearDown();
    }

    // Builds the subscriber record directly in the service's table rather than through a creation
    // call, already in the enabled state, so that a reader below it can be enabled.
    void makeSubscriber()
    {
        REDACursor *c = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service->readerGroupCursor[0], &c,
                                                                nullptr, worker));
        ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
        int existed = 0;
        auto *group =
            static_cast<PRESPsServiceReaderGroupRW *>(REDACursor_assertAndModifyReadWriteArea(
                c, nullptr, &existed, &subscriberWR, &kSubscriber, nullptr, groupEA));
        ASSERT_NE(nullptr, group);
        group->group.state = PRES_PS_ENTITY_STATE_ENABLED;
        group->group.guid = {0x7f000001, 0x51, 0x61, kSubscriber};
        group->group.service = service;
        group->group.selfWR = subscriberWR;
        group->group.accessScope = PRES_ACCESS_SCOPE_TOPIC;
        // Points into the table's record, so it is good only until TearDown removes that record.
        // fillReader stores it in each reader.
        subscriber = &group->group;
        REDACursor_finish(c);
    }

    /* A reader record as creation leaves it: best effort, stateless (its
     * writer entity paired), listening on 127.0.0.1:port, with the
     * counting listener. */
    REDAWeakReference makeReader(uint32_t oid, uint32_t paired, PRESTopic *on, uint32_t port)
    {
        // Split in two because a gtest ASSERT returns without a value and so needs a void
        // function. If fillReader fails before the record exists, the caller gets the invalid
        // reference, and enableReader then reports -1.
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        fillReader(oid, paired, on, port, &wr);
        return wr;
    }
    void fillReader(uint32_t oid, uint32_t paired, PRESTopic *on, uint32_t port,
                    REDAWeakReference *wr)
    {
        // Readers of the one subscriber differ by object id alone, so a second reader in the same
        // test needs an id other than kReader.
        const PRESPsServiceEndpointKey key = {kSubscriber, oid};
        REDACursor *c = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service->readerCursor[0], &c,
                                                                nullptr, worker));
        ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
        int existed = 0;
        auto *rw = static_cast<PRESPsServiceReaderRW *>(REDACursor_assertAndModifyReadWriteArea(
            c, nullptr, &existed, wr, &key, nullptr, groupEA));
        ASSERT_NE(nullptr, rw);
        // Remembered as soon as the record exists, so that TearDown still removes it when a later
        // ASSERT leaves this method early.
        readers.push_back(*wr);
        // Has to precede everything that follows: clearing the record after the status condition
        // or the lists were initialized would wipe them.
        std::memset(rw, 0, sizeof *rw);
        rw->reader.guid = {0x7f000001, 0x51, 0x61, oid};
        ASSERT_EQ(PRES_RETCODE_OK,
                  PRESStatusCondition_initialize(&rw->reader.statusCondition, groupEA, worker));
        rw->reader.service = service;
        rw->reader.selfWR = *wr;
        rw->reader.group = subscriber;
        PRESPsServiceReaderProperty p = *PRESPsServiceReaderProperty_getDefault();
        p.readerResourceLimits.maxRemoteWritersPerSample = 5;
        p.reliability.kind = PRES_RELIABILITY_BEST_EFFORT;
        p.flags = PRES_PS_ENDPOINT_FLAG_STATELESS;
        p.pairedObjectId = paired;
        // Together with maxSamples = 3 this sets the limit RefusalsAndAFullQueue relies on:
        // samples 1 to 3 are stored and the fourth is turned away instead of pushing out the
        // oldest.
        p.history.kind = 1; /* keep all: a full queue refuses */
        p.resourceLimits.maxSamples = 3;
        p.unicastLocators.locators.count = 1;
        p.unicastLocators.locators.locators[0] = loopback(port);
        const PRESPsPresentationQos presentation = {PRES_ACCESS_SCOPE_TOPIC, 0, 0};
        int reason = 0;
        ASSERT_TRUE(PRESPsServiceReaderRW_copyFromProperty(&reason, &rw->qos, &rw->reader.guid, &p,
                                                           &presentation, &on->selfWR, 0));
        REDAInlineList_init(&rw->queryFilters);
        REDAInlineList_init(&rw->topicQueryQueues);
        REDAInlineList_init(&rw->readConditions);
        // One listener is shared by all readers of the fixture, so its count is the sum over them.
        // Being a fixture member, it outlives the readers, which TearDown removes.
        rw->listener = &listener.base;
        rw->listenerMask = PRES_STATUS_DATA_AVAILABLE;
        REDACursor_finish(c);
    }

    // Enables a reader made by makeReader. The table area is entered before the cursors start and
    // left after they finish. Returns what enabling returned, or -1 when a cursor could not be
    // started or a record was not found, so that callers comparing with 1 catch both.
    int enableReader(const REDAWeakReference &reader)
    {
        EXPECT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, service->tableEA));
        REDACursor *g = PRESTest_startCursor(service->readerGroupCursor[1], "g", worker);
        REDACursor *r = PRESTest_startCursor(service->readerCursor[1], "r", worker);
        int ok = -1;
        if (g != nullptr && r != nullptr &&
            REDACursor_gotoWeakReference(g, nullptr, &subscriberWR) &&
            REDACursor_gotoWeakReference(r, nullptr, &reader)) {
            LogCapture quiet; /* enabling's steps not built yet are logged */
            const PRESPsPresentationQos presentation = {PRES_ACCESS_SCOPE_TOPIC, 0, 1};
            ok = PRESPsService_enableLocalEndpointWithCursor(service, 1, nullptr, nullptr,
                                                             &presentation, nullptr, g, r, worker);
            EXPECT_EQ(1, ok) << quiet.text();
        }
        if (r != nullptr) REDACursor_finish(r);
        if (g != nullptr) REDACursor_finish(g);
        EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, service->tableEA));
        return ok;
    }

    /* Hands the reader's open record (and its cursor) to look. */
    template <typename Look>
    void withReader(const REDAWeakReference &wr, Look look)
    {
        // The record stays open while look runs and is closed right after, so look must not hand
        // rw out. If the record cannot be opened, look is not called and the test is marked
        // failed, but the caller carries on.
        REDACursor *c = nullptr;
        auto *rw = static_cast<PRESPsServiceReaderRW *>(
            PRESTest_openRecord(service->readerCursor[0], &wr, "pres psReader", &c, worker));
        ASSERT_NE(nullptr, rw);
        look(rw, c);
        REDACursor_finish(c);
    }

    /* Takes every sample of the reader's queue. */
    struct Taken {
        psrq::Data data;
        PRESLoanedSampleInfo info;
    };
    // Empties the queue of readerWR, so a second call returns only what arrived in between. The
    // queue is cast to the keyless type; a keyed reader's queue is a PRESCstReaderCollator and
    // cannot be read this way. The ASSERT sits in a lambda that returns nothing, so a failure ends
    // the loop and what was taken so far is returned.
    std::vector<Taken> takeAll()
    {
        std::vector<Taken> out;
        withReader(readerWR, [&](PRESPsServiceReaderRW *rw, REDACursor *) {
            auto *q = static_cast<PRESPsReaderQueue *>(rw->queue);
            for (;;) {
                Taken t = {};
                int found = 0;
                ASSERT_EQ(1, PRESPsReaderQueue_readOrTakeNextSample(q, &found, &t.data, &t.info, 1,
                                                                    nullptr, nullptr, worker));
                if (!found) break;
                out.push_back(t);
            }
        });
        return out;
    }

    // An IPv4 address occupies the last four of the sixteen octets: 12 to 15 become 127, 0, 0, 1,
    // and the rest stay zero.
    static JIXNetioLocator loopback(uint32_t port)
    {
        JIXNetioLocator l = {};
        l.kind = JIX_NETIO_LOCATOR_KIND_UDPv4;
        l.address[12] = 127;
        l.address[15] = 1;
        l.port = port;
        return l;
    }

    /* The second facade with the anonymous writer service, a stateless
     * writer kWriter and the reader {0, 0, 0, kReader} at the reader's
     * port as its destination. */
    void openWriterSide()
    {
        // The second facade takes its prefix from kWriterGuid, so what it sends comes from that
        // participant, and the test can look for this prefix in the sample's publication handle.
        COMMENDActiveFacadeProperty fp = COMMENDActiveFacadeProperty_default();
        fp.hostId = kWriterGuid.hostId;
        fp.appId = kWriterGuid.appId;
        fp.instanceId = kWriterGuid.instanceId;
        writerFacade = make(fp);
        ASSERT_NE(nullptr, writerFacade);
        writerEA = REDADatabase_createExclusiveArea(database, 20, worker);
        listEA = REDADatabase_createExclusiveArea(database, 2, worker);
        ASSERT_TRUE(JIXNetioDestinationList_init(&destinations, listEA));
        COMMENDAnonWriterServiceProperty sp;
        for (COMMENDAnonWriterServiceTableProperty &t : sp.table) t = {4, -1, -1, 16};
        anon = COMMENDAnonWriterService_new(database, &writerFacade->head, &sp, writerEA, worker);
        ASSERT_NE(nullptr, anon);
        COMMENDAnonWriterServiceWriterProperty wp =
            COMMENDAnonWriterServiceWriterProperty_default();
        wp.announceData = 0;
        wp.broadcastPeriod.sec = 0;
        wp.broadcastPeriod.frac = 0;
        COMMENDWriterHandle handle = {};
        ASSERT_EQ(1, anon->table.createWriter(&anon->table, &writerWR, kWriter, &history, nullptr,
                                              nullptr, &handle, &wp, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, writerEA, worker));
        // Both sides meet here: the destination is the port the reader of SetUp listens on. The
        // list has to hold it before the remote reader is asserted with the list as its property.
        const JIXNetioLocator at = loopback(readerPort);
        int changed = 0;
        ASSERT_TRUE(JIXNetioDestinationList_assert(&destinations, &at, 1, &changed, worker));
        COMMENDAnonWriterServiceRemoteReaderProperty rp = {&destinations};
        // The prefix is zero since an anonymous writer knows no particular participant; the
        // locator leads to the right one and the object id picks the reader there.
        const MIGRtpsGuid reader = {0, 0, 0, kReader};
        ASSERT_EQ(1, anon->table.assertRemoteReader(&anon->table, nullptr, nullptr, &writerWR,
                                                    nullptr, &reader, nullptr, 0, nullptr, &rp,
                                                    worker));
    }

    int write(OutgoingSample &s)
    {
        // The current time is a separate argument. The sample keeps the source timestamp it was
        // built with, such as 1700 seconds, and that is the one the reader is expected to report.
        JIXNtpTime now = {0, 0};
        clock->getTime(clock, &now);
        return anon->table.write(&anon->table, nullptr, &writerWR, nullptr, nullptr, &s.s.base,
                                 &now, nullptr, nullptr, worker);
    }

    /* What the anonymous reader service hands over for a DATA of
     * kWriterGuid to the reader registered as reader. */
    static COMMENDAnonReaderServiceDelivery deliveryTo(const REDAWeakReference &reader)
    {
        // The reader's reference is copied octet by octet into the storage the listener slot reads
        // it from. The result has to outlive the deliver call, which is handed its address.
        COMMENDAnonReaderServiceDelivery d = {};
        std::memcpy(d.remoteWriter.remoteWriterReference, &reader, sizeof reader);
        d.writerGuid = kWriterGuid;
        return d;
    }

    /* Calls the installed slot as the anonymous reader service does. */
    int deliver(const void *reference, int32_t a, const std::vector<char> *qos = nullptr)
    {
        // s refers to the octets of data, so data has to live until onNewData returns. Each sample
        // goes out with sequence number 1; the queue test still expects three of them to be
        // stored, so acceptance does not depend on rising numbers here. The two NULL arguments
        // stand where a reliable service passes its window and first missing number.
        const std::vector<char> data = psrq::payload(true, a, 0);
        MIGGeneratorSample s = psrq::received(true, 1, data, qos);
        const JIXNtpTime now = {50, 0};
        const COMMENDReaderSampleListener *l = &service->commendListeners.anonReaderSampleListener;
        return l->onNewData(l, nullptr, nullptr, &s, -1, &now, reference, worker);
    }

    REDAExclusiveArea *groupEA = nullptr;
    PRESTopic *topic = nullptr;
    PRESTopic *keyedTopic = nullptr;
    // References to the records fillReader made, in order of creation; TearDown walks this list.
    std::vector<REDAWeakReference> readers;
    REDAWeakReference subscriberWR = REDA_WEAK_REFERENCE_INVALID;
    PRESPsReaderGroup *subscriber = nullptr;
    REDAWeakReference readerWR = REDA_WEAK_REFERENCE_INVALID;
    uint32_t readerPort = 0;
    CountingListener listener;

    COMMENDActiveFacade *writerFacade = nullptr;
    REDAExclusiveArea *writerEA = nullptr;
    REDAExclusiveArea *listEA = nullptr;
    // Handed to the writer service by address in openWriterSide, so it is finalized only after
    // that service is deleted.
    JIXNetioDestinationList destinations = {};
    COMMENDAnonWriterService *anon = nullptr;
    COMMENDWriterSampleListener history = {};
    REDAWeakReference writerWR = REDA_WEAK_REFERENCE_INVALID;
};

TEST_F(ReaderSampleListenerAnonTest, StatelessWriterOnAnotherFacadeReachesTheQueueOverUdp)
{
    // The helper's ASSERTs return only from the helper; this wrapper turns such a failure into the
    // end of the test.
    ASSERT_NO_FATAL_FAILURE(openWriterSide());
    // Ties this test to the others: deliver calls whatever function is installed in this slot.
    EXPECT_EQ(&PRESPsService_readerSampleListenerOnNewDataAnon,
              service->commendListeners.anonReaderSampleListener.onNewData);
    // The fraction counts in units of 2^-32 seconds, so 0x80000000 is half a second, or 500000000
    // ns; the second stamp has no fraction.
    const JIXNtpTime stamps[2] = {{1700, 0x80000000u}, {1701, 0}};
    OutgoingSample first(1, 7, stamps[0]), second(2, 8, stamps[1]);
    ASSERT_EQ(1, write(first));
    ASSERT_EQ(1, write(second));
    std::vector<Taken> got;
    ASSERT_TRUE(eventually([&] {
        // Each poll empties the queue, so the samples are collected across polls. If the first
        // poll finds one and a later one the other, got still ends up with both in order.
        for (const Taken &t : takeAll()) got.push_back(t);
        return got.size() >= 2;
    })) << "samples arrived: " << got.size();
    ASSERT_EQ(2u, got.size());
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const Taken &t = got[i];
        EXPECT_EQ(7 + static_cast<int32_t>(i), t.data.a);
        EXPECT_EQ(70 + 10 * static_cast<int64_t>(i), t.data.b);
        EXPECT_EQ(1, t.info.validData);
        // The seconds go in by address, so they are compared only after the conversion had its
        // chance to change them. The expected nanoseconds come from the library's own helper; the
        // EXPECT_NEAR below checks that helper against plain numbers.
        int32_t sec = stamps[i].sec;
        const uint32_t nanosec = PRESPsReaderQueueTime_nanosecFromFrac(stamps[i].frac, &sec);
        EXPECT_EQ(sec, t.info.sourceTimestampSec);
        EXPECT_EQ(nanosec, t.info.sourceTimestampNanosec);
        EXPECT_NEAR(i == 0 ? 500000000.0 : 0.0, nanosec, 1.0);
        EXPECT_EQ(0, std::memcmp(&kWriterGuid, &t.info.publicationVirtualGuid, sizeof kWriterGuid));
        /* The sender, from the message itself: the matched record has the
         * zero prefix. Words most significant octet first. */
        EXPECT_EQ(1, t.info.publicationHandle.isValid);
        // Shifts of 24, 16, 8 and 0 pick the octets in order: the first word, 0x0a000002, has to
        // appear as 0a 00 00 02 in value[0] to value[3]. The fourth word lands in value[12] to
        // value[15].
        for (int w = 0; w < 4; ++w) {
            const uint32_t word = (&kWriterGuid.hostId)[w];
            for (int o = 0; o < 4; ++o) {
                EXPECT_EQ(static_cast<uint8_t>(word >> (24 - 8 * o)),
                          t.info.publicationHandle.value[4 * w + o])
                    << "word " << w << " octet " << o;
            }
        }
        EXPECT_EQ(static_cast<uint32_t>(i + 1), t.info.publicationSn.low);
    }
    // Two samples arrived, but the test asks for one notification at least and does not tie the
    // number of calls to the number of samples.
    EXPECT_GE(listener.dataAvailable.load(), 1);
}

TEST_F(ReaderSampleListenerAnonTest, RefusalsAndAFullQueue)
{
    /* A reference to no reader: "!goto WR", refused. */
    {
        // The invalid reference matches no record, so the slot fails at its lookup, before any
        // queue or counter is involved.
        const COMMENDAnonReaderServiceDelivery none = deliveryTo(REDA_WEAK_REFERENCE_INVALID);
        LogCapture log;
        EXPECT_EQ(0, deliver(&none, 1));
        EXPECT_TRUE(log.contains("!goto WR pres psReader")) << log.text();
    }
    const COMMENDAnonReaderServiceDelivery delivery = deliveryTo(readerWR);
    const void *reference = &delivery;
    /* The queue holds 3: the fourth is refused and counted lost, after
     * the listener heard of each accepted one. */
    for (int32_t a = 1; a <= 3; ++a) EXPECT_EQ(1, deliver(reference, a)) << a;
    EXPECT_EQ(3, listener.dataAvailable.load());
    {
        LogCapture log;
        EXPECT_EQ(0, deliver(reference, 4));
    }
    EXPECT_EQ(3, listener.dataAvailable.load());
    // A full queue raises both counters. The other tests show the contrast: an unreadable inline
    // QoS raises sampleLost alone, and a sample directed elsewhere raises neither.
    withReader(readerWR, [&](PRESPsServiceReaderRW *rw, REDACursor *) {
        EXPECT_EQ(1, rw->statuses.sampleLost.totalCount);
        EXPECT_EQ(1, rw->statuses.sampleRejected.totalCount);
    });
    // Shows that the refused sample displaced nothing, and leaves the queue empty for the check at
    // the end of the test.
    const std::vector<Taken> got = takeAll();
    ASSERT_EQ(3u, got.size());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(i + 1, got[static_cast<size_t>(i)].data.a);
    /* Not enabled: "already destroyed", refused, nothing stored. */
    withReader(readerWR, [&](PRESPsServiceReaderRW *rw, REDACursor *) {
        rw->reader.state = PRES_PS_ENTITY_STATE_CREATED;
    });
    {
        LogCapture log;
        EXPECT_EQ(0, deliver(reference, 5));
        EXPECT_TRUE(log.contains("pres psReader already destroyed")) << log.text();
    }
    withReader(readerWR, [&](PRESPsServiceReaderRW *rw, REDACursor *) {
        // Put back before the queue is read and before TearDown, which finalizes the reader as an
        // enabled one.
        rw->reader.state = PRES_PS_ENTITY_STATE_ENABLED;
    });
    // The queue was emptied earlier, so anything found now could only be sample 5.
    EXPECT_TRUE(takeAll().empty());
}

/* A sample the queue's acceptance leaves out without counting it (here one
 * directed at another reader) is handled: the service counts it neither
 * lost nor rejected and nothing is logged, while the one directed at this
 * reader is kept. */
TEST_F(ReaderSampleListenerAnonTest, ASampleLeftOutByTheQueueIsNotCountedLost)
{
    const COMMENDAnonReaderServiceDelivery delivery = deliveryTo(readerWR);
    // The same guid fillReader gives the reader. other shares its object id and differs in the
    // prefix, so the queue has to compare more than the object id to tell them apart.
    const MIGRtpsGuid self = {0x7f000001, 0x51, 0x61, kReader};
    const MIGRtpsGuid other = {0x7f000002, 0x52, 0x62, kReader};
    struct Row {
        const char *name;
        const MIGRtpsGuid *to;
        bool kept;
    };
    const Row rows[] = {{"directed at another reader", &other, false},
                        {"directed at this reader", &self, true}};
    int32_t a = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        psrq::Bytes guid(true);
        for (uint32_t word :
             {row.to->hostId, row.to->appId, row.to->instanceId, row.to->objectId}) {
            guid.u32(word);
        }
        psrq::Bytes qos(true);
        qos.param(MIG_RTPS_PID_DIRECTED_WRITE, guid.v).sentinel();
        // Taken before the delivery, so that each row checks only its own change: no call for the
        // first row, one for the second.
        const int heard = listener.dataAvailable.load();
        {
            LogCapture log;
            // The result is 1 in both rows: leaving a sample out counts as having dealt with it,
            // unlike the 0 of a refused one. The payload is 1 for the first row and 2 for the
            // second, so the kept sample has to carry 2.
            EXPECT_EQ(1, deliver(&delivery, ++a, &qos.v));
            EXPECT_FALSE(log.contains("to polled")) << log.text();
        }
        EXPECT_EQ(heard + (row.kept ? 1 : 0), listener.dataAvailable.load());
        withReader(readerWR, [&](PRESPsServiceReaderRW *rw, REDACursor *) {
            EXPECT_EQ(0, rw->statuses.sampleLost.totalCount);
            EXPECT_EQ(0, rw->statuses.sampleRejected.totalCount);
        });
        const std::vector<Taken> got = takeAll();
        ASSERT_EQ(row.kept ? 1u : 0u, got.size());
        if (row.kept) {
            EXPECT_EQ(a, got[0].data.a);
        }
    }
}

/* An anonymous DATA whose inline QoS cannot be read is never stored, and
 * no writer repairs it: the keyless and the keyed queue alike refuse it
 * with the "store inline QoS" error line, and the service counts it lost
 * once, not rejected. A list that reads is stored by both and counts
 * nothing. */
TEST_F(ReaderSampleListenerAnonTest, AnUnreadableInlineQosIsCountedLostByEitherQueue)
{
    const REDAWeakReference keyedWR =
        makeReader(0x000300C7u, 0x000300C2u, keyedTopic, jixtest::allocateUdpPort());
    ASSERT_EQ(1, enableReader(keyedWR));
    const COMMENDAnonReaderServiceDelivery toKeyless = deliveryTo(readerWR);
    const COMMENDAnonReaderServiceDelivery toKeyed = deliveryTo(keyedWR);
    psrq::Bytes priority(true);
    priority.u32(0);
    psrq::Bytes noSentinel(true), mustUnderstand(true), readable(true);
    // Three lists around the same harmless parameter value. The first never ends properly. The
    // second is well formed, but 0x4000 is the RTPS must-understand bit, so a receiver that does
    // not know the parameter may not skip it. The third is the control.
    noSentinel.param(MIG_RTPS_PID_TRANSPORT_PRIORITY, priority.v);
    mustUnderstand.param(0x4000 | 0x0f00, priority.v).sentinel();
    readable.param(MIG_RTPS_PID_TRANSPORT_PRIORITY, priority.v).sentinel();
    struct Row {
        const char *name;
        const std::vector<char> *qos;
        bool stored;
    } const rows[] = {
        {"no sentinel", &noSentinel.v, false},
        {"an unknown must-understand parameter", &mustUnderstand.v, false},
        {"a readable list", &readable.v, true},
    };
    // The counters add up over the rows, so each queue has its own baseline, keyless at 0 and
    // keyed at 1. Expected totals for either are 1 after the first row, 2 after the second and
    // still 2 after the readable one.
    int32_t lostBefore[2] = {0, 0};
    uint32_t sn = 0;
    for (const Row &row : rows) {
        ++sn;
        for (const bool keyed : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (keyed ? ", keyed" : ", keyless"));
            const REDAWeakReference &wr = keyed ? keyedWR : readerWR;
            int delivered;
            {
                LogCapture log;
                if (keyed) {
                    // deliver builds a keyless payload, so the keyed sample is made here. List and
                    // flag are set before get() is called, and d stays in scope until onNewData
                    // returns because the sample may refer to its buffers.
                    jixtest::Datagram d = jixtest::dataOf(true, 1, sn);
                    d.qos = *row.qos;
                    d.r.flags = static_cast<uint8_t>(d.r.flags |
                                                     PRES_CST_READER_COLLATOR_DATA_FLAG_INLINE_QOS);
                    MIGGeneratorSample s = *d.get();
                    const JIXNtpTime now = {50, 0};
                    const COMMENDReaderSampleListener *l =
                        &service->commendListeners.anonReaderSampleListener;
                    delivered = l->onNewData(l, nullptr, nullptr, &s, -1, &now, &toKeyed, worker);
                } else {
                    delivered = deliver(&toKeyless, static_cast<int32_t>(sn), row.qos);
                }
                /* Both name what failed, as any other failed store does. */
                EXPECT_EQ(!row.stored, log.contains("!add store inline QoS")) << log.text();
            }
            EXPECT_EQ(row.stored ? 1 : 0, delivered);
            int32_t &lost = lostBefore[keyed ? 1 : 0];
            withReader(wr, [&](PRESPsServiceReaderRW *rw, REDACursor *) {
                EXPECT_EQ(lost + (row.stored ? 0 : 1), rw->statuses.sampleLost.totalCount);
                EXPECT_EQ(0, rw->statuses.sampleRejected.totalCount);
                lost = rw->statuses.sampleLost.totalCount;
                if (keyed) {
                    // takeAll cannot read the keyed queue, so its stored samples are counted
                    // instead. Nothing takes them between rows, yet 1 is right for the last row
                    // since the first two store none.
                    const auto *q = static_cast<const PRESCstReaderCollator *>(rw->queue);
                    EXPECT_EQ(row.stored ? 1 : 0, q->polledCount);
                }
            });
            if (!keyed) {
                // Also drains the keyless queue, so that the next row starts from an empty one.
                EXPECT_EQ(row.stored ? 1u : 0u, takeAll().size());
            }
        }
    }
}

/* A keyed queue that kept rejected samples asks, when a loan comes back,
 * for the retry event; the service now listens for it: posted on the
 * facade's real event generator as the loan return posts it (the reader's
 * reference, no topic query, one pending per reader), it runs on the event
 * thread, finds no match with samples to retry and clears the queue's
 * flag. */
TEST_F(ReaderSampleListenerAnonTest, RetryCommitEventRunsOnTheEventThread)
{
    const JIXEventGeneratorListener *posted = service->readerRetryCommitListener;
    // An ASSERT, because the rest of the test posts through this pointer and would prove nothing
    // about the service's own listener if it were another.
    ASSERT_EQ(&service->eventListeners.readerRetryCommit.listener, posted);
    const REDAWeakReference keyed =
        makeReader(0x000300C7u, 0x000300C2u, keyedTopic, jixtest::allocateUdpPort());
    ASSERT_EQ(1, enableReader(keyed));
    PRESCstReaderCollator *queue = nullptr;
    withReader(keyed, [&](PRESPsServiceReaderRW *rw, REDACursor *) {
        queue = static_cast<PRESCstReaderCollator *>(rw->queue);
        // Set by hand in place of filling the queue, having samples rejected and returning a loan;
        // the event's work on the flag is the same.
        queue->retryCommitForRejectedSamples = 1;
    });
    ASSERT_NE(nullptr, queue);
    unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
    // The reader's reference goes at the start of the storage and the remaining octets stay zero,
    // which is how an event without a topic query looks.
    std::memcpy(storage, &keyed, sizeof keyed);
    const JIXNtpTime zero = {0, 0};
    JIXEventGenerator *generator = participant->facade->eventGenerator;
    ASSERT_TRUE(generator->postEvent(generator, &zero, &zero, posted, storage, 32));
    EXPECT_TRUE(eventually([&] {
        // Starts at 1, so a poll that could not open the reader's record counts as not yet
        // cleared. The flag is read with the record open, since the event runs on another thread.
        int32_t flag = 1;
        withReader(keyed, [&](PRESPsServiceReaderRW *, REDACursor *) {
            flag = PRESCstReaderCollator_getRetryCommitForRejectedSamples(queue);
        });
        return flag == 0;
    }));
}

}  // namespace
