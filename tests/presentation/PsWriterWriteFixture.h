/* PsWriterWriteFixture: enabled writers on a real participant and
 * service, and a subscription side of a second facade (reliable and
 * best-effort reader services, matched by hand to the writer services)
 * over UDPv4 on 127.0.0.1, optionally through the seeded lossy transport
 * with every datagram captured for tshark; the in-memory history's add
 * can be made to fail on demand. The write and the instance tests share
 * it. Threads: the test's, beside both facades' threads. */
#ifndef TESTS_PRESENTATION_PSWRITERWRITEFIXTURE_H
#define TESTS_PRESENTATION_PSWRITERWRITEFIXTURE_H

#include "PsServiceWriterEnableFixture.h"

#include "presentation/CursorTestSupport.h"
#include "presentation/ParticipantEndpoint.h"
#include "presentation/ParticipantTopic.h"
#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceSemaphore.h"

#include "reliability/BeReaderService.h"
#include "reliability/BeWriterService.h"
#include "reliability/LocalEndpoint.h"
#include "reliability/ReliableLoopSupport.h"
#include "reliability/SrReaderService.h"
#include "reliability/SrWriterService.h"
#include "rtps/RtpsContent.h"
#include "writer_history/WriterHistory.h"

#include "platform/HeapTestSupport.h"
#include "support/LoopbackDatagrams.h"
#include "support/LossyTransport.h"
#include "support/PcapWriter.h"
#include "support/TestTiming.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

inline constexpr uint32_t kReaderOid = 0x107;
inline constexpr uint32_t kReaderHost = 0x10;

/* What a reader of the subscription side received, from its facade's
 * receive thread. */
struct Received {
    /* One sample as a reader of instances sees it: its sequence number,
     * PID_STATUS_INFO (0 when absent), PID_KEY_HASH and payload value
     * (the octets after the encapsulation header; 0 when none). */
    struct Arrival {
        int64_t sn;
        uint32_t statusInfo;
        std::vector<uint8_t> keyHash;
        uint32_t value;
    };

    std::mutex mutex;
    std::vector<uint32_t> values;
    std::vector<Arrival> arrivals;

    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return values.size();
    }
    std::vector<uint32_t> sorted()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<uint32_t> v = values;
        std::sort(v.begin(), v.end());
        return v;
    }
};

inline int onNewData(const COMMENDReaderSampleListener *l, COMMENDBitmap *, const REDASequenceNumber *,
              MIGGeneratorSample *sample, int, const JIXNtpTime *, const void *, REDAWorker *)
{
    auto *r = static_cast<Received *>(l->param);
    if (sample->serializedData == nullptr || sample->serializedData->length != 8) return 1;
    uint32_t value = 0;
    std::memcpy(&value, sample->serializedData->pointer + 4, 4);
    std::lock_guard<std::mutex> lock(r->mutex);
    if (std::find(r->values.begin(), r->values.end(), value) == r->values.end()) {
        r->values.push_back(value);
    }
    return 1;
}

/* The stand-in type keyed by its value (the instance tests' and the
 * keyed batches'): the key hash is the value's four octets, most
 * significant first, then zeros. */
inline std::vector<uint8_t> keyHashOf(uint32_t key)
{
    std::vector<uint8_t> h(16, 0);
    for (int i = 0; i < 4; ++i) h[i] = static_cast<uint8_t>(key >> (24 - 8 * i));
    return h;
}

/* Makes type key its samples by value: the value is serialized as the
 * key and hashed as keyHashOf gives. */
inline void keyByValue(PRESTypePlugin *type)
{
    type->serializeKeyFnc = whdtest::serializeValue;
    type->deserializeKeyFnc = whdtest::deserializeValue;
    type->instanceToKeyHashFnc = [](PRESTypePluginEndpointData, MIGRtpsKeyHash *keyHash,
                                    const void *instance) {
        const std::vector<uint8_t> h = keyHashOf(*static_cast<const uint32_t *>(instance));
        std::memcpy(keyHash->value, h.data(), 16);
        keyHash->length = 16;
        return 1;
    };
}

/* Batches of up to maxSamples samples, no octet limits, flushed only
 * when full or asked to, written under the writer's record. */
inline void batchesFlushedOnDemand(PRESPsServiceWriterRW *rw, int32_t maxSamples)
{
    rw->qos.batch.enable = 1;
    rw->qos.batch.maxDataBytes = -1;
    rw->qos.batch.maxMetaDataBytes = -1;
    rw->qos.batch.maxSamples = maxSamples;
    rw->qos.batch.maxFlushDelay = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    rw->qos.batch.threadSafeWrite = 1;
}

/* The history's add fails with failWith while it is not 0 (the in-memory
 * plug-in's slot, swapped for the test). */
/* The positive-acknowledgment pacing settings of a writer's record:
 * readers matched without positive acknowledgments, the spin-wait flag,
 * the count threshold and a pause of pauseMs milliseconds. */
inline void setKeepDurationPacing(PRESPsServiceWriterRW *rw, int32_t readers, int32_t spinWait,
                                  int32_t threshold, int pauseMs)
{
    rw->blocking.disabledPositiveAckReaderCount = readers;
    rw->blocking.disabledPositiveAckSpinWait = spinWait;
    rw->queue.keepDurationPacingThreshold = threshold;
    rw->queue.keepDurationPacingDuration = {
        pauseMs / 1000,
        JIXNtpTime_fracFromNanosec(static_cast<uint32_t>(pauseMs % 1000) * 1000000u)};
}

inline int g_failWith = 0;
inline decltype(VEXA_WriterHistory_Plugin::addSample) g_realAdd = nullptr;
inline int failingAdd(VEXA_WriterHistory_Plugin *p, uint32_t *count, void **samples, int32_t *ids,
               REDASequenceNumber *a, REDASequenceNumber *b, void *history, int32_t kind,
               const MIGRtpsKeyHash *key, const JIXNtpTime *ts, int32_t flags, const void *data,
               const REDABuffer *qos, const void *filter, const uint8_t *wi, const void *owi,
               const void *related, const JIXNtpTime *now, int32_t value, int32_t create,
               int32_t parameter, void *writeParameters)
{
    if (g_failWith != 0) return g_failWith;
    return g_realAdd(p, count, samples, ids, a, b, history, kind, key, ts, flags, data, qos,
                     filter, wi, owi, related, now, value, create, parameter, writeParameters);
}

/* Leaves a writer's record open through the second writer cursor once a
 * call out of a change has done its own work: the history's call
 * (fromHistory), or the best-effort service's write; the change then
 * cannot open the record again. lent keeps what the history's last call
 * lent. */
struct RecordKeptOpen {
    PRESPsService *service = nullptr;
    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    REDAWorker *worker = nullptr;
    bool fromHistory = false;
    REDACursor *holder = nullptr;
    std::vector<void *> lent;
    decltype(COMMENDWriterService::write) realWrite = nullptr;

    void start(PRESPsService *s, const REDAWeakReference &w, REDAWorker *on)
    {
        *this = RecordKeptOpen{};
        service = s;
        writer = w;
        worker = on;
        realWrite = s->beWriterService->write;
    }
    void nextCase(bool history)
    {
        fromHistory = history;
        holder = nullptr;
        lent.clear();
    }
    void keepOpen()
    {
        if (holder == nullptr) {
            PRESTest_openRecord(service->writerCursor[1], &writer, "pres psWriter", &holder,
                                worker);
        }
    }
    /* The history's call returned rc with count samples lent. */
    void afterHistory(int rc, uint32_t count, void **samples)
    {
        if (rc == WRITERHISTORY_RETCODE_OK) lent.assign(samples, samples + count);
        if (fromHistory) keepOpen();
    }
    /* Runs call with the history's hook (*slot) replaced by wrapper and
     * the best-effort service's write by the one keeping the record open,
     * both put back after it, then gives the record back. Returns: call's
     * result; *logged what it logged; false in *kept when the record was
     * never kept open. */
    template <typename Hook, typename Call>
    int around(Hook *slot, Hook wrapper, Call call, std::string *logged, bool *kept);
};
inline RecordKeptOpen g_kept;

inline int addKeepingRecordOpen(VEXA_WriterHistory_Plugin *p, uint32_t *count, void **samples,
                                int32_t *ids, REDASequenceNumber *a, REDASequenceNumber *b,
                                void *history, int32_t kind, const MIGRtpsKeyHash *key,
                                const JIXNtpTime *ts, int32_t flags, const void *data,
                                const REDABuffer *qos, const void *filter, const uint8_t *wi,
                                const void *owi, const void *related, const JIXNtpTime *now,
                                int32_t value, int32_t create, int32_t parameter,
                                void *writeParameters)
{
    const int rc =
        g_realAdd(p, count, samples, ids, a, b, history, kind, key, ts, flags, data, qos, filter,
                  wi, owi, related, now, value, create, parameter, writeParameters);
    g_kept.afterHistory(rc, *count, samples);
    return rc;
}

inline int writeKeepingRecordOpen(COMMENDWriterService *s, REDASequenceNumber *firstUnacked,
                                  const REDAWeakReference *writer, const REDASequenceNumber *first,
                                  const REDASequenceNumber *firstVirtual,
                                  MIGGeneratorSample *sample, const JIXNtpTime *now,
                                  const JIXNtpTime *jobTime, COMMENDFilterStatus *constraints,
                                  REDAWorker *worker)
{
    const int ok = g_kept.realWrite(s, firstUnacked, writer, first, firstVirtual, sample, now,
                                    jobTime, constraints, worker);
    g_kept.keepOpen();
    return ok;
}

template <typename Hook, typename Call>
int RecordKeptOpen::around(Hook *slot, Hook wrapper, Call call, std::string *logged, bool *kept)
{
    LogCapture log;
    const Hook real = *slot;
    *slot = wrapper;
    service->beWriterService->write = writeKeepingRecordOpen;
    const int result = call();
    service->beWriterService->write = realWrite;
    *slot = real;
    *logged = log.text();
    *kept = holder != nullptr;
    if (holder != nullptr) REDACursor_finish(holder);
    holder = nullptr;
    return result;
}

class PsWriterWrite : public PsServiceWriterEnableLocal {
protected:
    void installTransports() override
    {
        if (!lossy && udpMessageSizeMax <= 0) {
            installUdp();
            return;
        }
        VEXA_Transport_UDP_Property up = VEXA_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
        up.disable_interface_tracking = 1;
        if (udpMessageSizeMax > 0) up.parent.message_size_max = udpMessageSizeMax;
        udp = lossy ? jixtest::LossyTransport_new(lossySettings, &up)
                    : VEXA_Transport_UDPv4_newI(&up, nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, udp);
        JIXNetioAliasList aliases = {};
        std::strncpy(aliases, "builtin.udpv4", JIX_NETIO_ALIAS_LIST_LENGTH_MAX);
        const uint8_t zero[16] = {};
        ASSERT_TRUE(JIXNetioConfigurator_installTransportPlugin(configurator, nullptr, udp, aliases,
                                                                zero, worker));
        ASSERT_TRUE(JIXNetioConfigurator_addDefaultRoutes(configurator, worker));
    }

    void SetUp() override
    {
        PsServiceWriterEnableLocal::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker));
    }

    void TearDown() override
    {
        if (g_realAdd != nullptr) {
            VEXA_WriterHistory_Plugin *memory =
                PRESPsWriterHistoryPluginList_getPlugin(&service->writerHistoryPluginList, whdtest::kMemory);
            memory->addSample = g_realAdd;
            g_realAdd = nullptr;
        }
        g_failWith = 0;
        takeDownSubscription();
        PsServiceWriterEnableLocal::TearDown();
        if (!pcapPath.empty()) {
            checkCapture();
            std::remove(pcapPath.c_str());
        }
    }

    /* An enabled writer (max_blocking_time 0 unless adjust says else) of
     * the fixture's publisher, or of in. */
    PRESPsWriter *enabledWriter(uint32_t oid, bool reliable,
                                void (*adjust)(PRESPsServiceWriterRW *) = nullptr,
                                int32_t accessScope = PRES_ACCESS_SCOPE_TOPIC,
                                const Publisher *in = nullptr)
    {
        g_adjust = adjust;
        const REDAWeakReference w = makeWriter(
            oid, reliable, 0,
            [](PRESPsServiceWriterRW *rw) {
                rw->qos.maxBlockingTime = {0, 0};
                /* the C interface's default: numbered from 1 */
                rw->qos.initialVirtualSequenceNumber = {-1, 0xFFFFFFFFu};
                if (g_adjust != nullptr) g_adjust(rw);
            },
            in);
        LogCapture quiet; /* the skipped tail */
        EXPECT_EQ(1, enable(w, accessScope, in)) << quiet.text();
        PRESPsWriter *handle = nullptr;
        withWriter(w, [&](PRESPsServiceWriterRW *rw) { handle = &rw->writer; });
        return handle;
    }

    /* An enabled writer of the fixture's publisher with channels (one
     * history session each, every one taking every sample), adjusted by
     * adjust. */
    PRESPsWriter *enabledChannelWriter(uint32_t oid, bool reliable, int32_t channels,
                                       void (*adjust)(PRESPsServiceWriterRW *))
    {
        const REDAWeakReference w = makeWriter(oid, reliable, channels, adjust);
        LogCapture quiet;
        EXPECT_EQ(1, enable(w)) << quiet.text();
        PRESPsWriter *handle = nullptr;
        withWriter(w, [&](PRESPsServiceWriterRW *rw) { handle = &rw->writer; });
        return handle;
    }

    PRESPsServiceWriterRW *recordOf(PRESPsWriter *writer)
    {
        return reinterpret_cast<PRESPsServiceWriterRW *>(writer);
    }

    /* The participant's facade listens on UDP port as well; *reference
     * names the entry port for its removal. */
    bool addParticipantEntryport(uint32_t port, REDAWeakReference *reference)
    {
        COMMENDFacade *facade = PRESParticipant_getFacade(participant);
        JIXNetioLocator l;
        std::memset(&l, 0, sizeof l);
        l.kind = 1;
        l.port = port;
        JIXNetioLocatorInfo info;
        COMMENDLocator_describeEntryport(&info, &l, nullptr);
        return facade->addEntryport(facade, reference, &info, worker) != 0;
    }

    /* KEEP_ALL without a sample limit (nothing replaced before it is
     * acknowledged) and heartbeats every 100 ms. */
    static void keepAllWithQuickHeartbeats(PRESPsServiceWriterRW *rw)
    {
        rw->qos.history.kind = 1;
        rw->qos.resourceLimits.maxSamples = -1;
        const JIXNtpTime period = {0, JIXNtpTime_fracFromNanosec(100000000)};
        rw->qos.reliableSettings.heartbeatPeriod = period;
        rw->qos.reliableSettings.fastHeartbeatPeriod = period;
        rw->qos.reliableSettings.lateJoinerHeartbeatPeriod = period;
    }

    /* The participant's facade listens on 127.0.0.1:writerPort for the
     * readers' acknowledgments (the writers name no locators of their
     * own); the reader facade has a reliable and a best-effort reader
     * service. */
    void startSubscription()
    {
        ASSERT_TRUE(addParticipantEntryport(writerPort, &writerEntryport));
        writerEntryportOpen = true;
        readerTableArea = REDADatabase_createExclusiveArea(database, 11, worker);
        readerRecordArea = REDADatabase_createExclusiveArea(database, 21, worker);
        COMMENDActiveFacadeProperty p = ActiveFacadeFixture::property(kReaderHost);
        readerFacade = make(p);
        ASSERT_NE(nullptr, readerFacade);
        forget(readerFacade);
        srReader = COMMENDSrReaderService_new(database, &readerFacade->head, nullptr,
                                              readerTableArea, worker);
        ASSERT_NE(nullptr, srReader);
        beReader = COMMENDBeReaderService_new(database, &readerFacade->head, nullptr,
                                              readerTableArea, worker);
        ASSERT_NE(nullptr, beReader);
    }

    /* Leaves the service's table area entered by match's halves. */
    struct TableAreaLeave {
        REDAWorker *worker;
        REDAExclusiveArea *area;
        ~TableAreaLeave() { REDAWorker_leaveExclusiveArea(worker, nullptr, area); }
    };

    /* Reader kReaderOid (+ index) of the chosen service, listening on a port
     * of its own, learns of writer; the writer's services learn of it (a
     * reliable one taking virtual heartbeats when virtualHeartbeats). */
    void match(PRESPsWriter *writer, bool reliable, Received *received,
               bool virtualHeartbeats = false)
    {
        const uint16_t port = static_cast<uint16_t>(jixtest::allocateUdpPort());
        const uint32_t oid = kReaderOid + 0x100u * static_cast<uint32_t>(readers.size());
        ASSERT_NO_FATAL_FAILURE(matchReaderSide(writer, reliable, received, oid, port));
        ASSERT_NO_FATAL_FAILURE(matchWriterSide(writer, reliable, oid, port, virtualHeartbeats));
    }

    /* The reader half of match: reader oid of the chosen service, listening
     * on 127.0.0.1:port, learns of writer. */
    void matchReaderSide(PRESPsWriter *writer, bool reliable, Received *received, uint32_t oid,
                         uint16_t port)
    {
        PRESPsServiceWriterRW *rw = recordOf(writer);
        COMMENDReaderServiceReaderProperty rp;
        relloop::readerProperty(&rp, port);
        if (tuneReaderProperty != nullptr) tuneReaderProperty(&rp);
        COMMENDReaderSampleListener &samples = readerSamples[readers.size()];
        COMMENDReaderActivityListener &activity = readerActivity[readers.size()];
        relloop::readerListeners(&samples, &activity, received);
        samples.onNewData = newData;
        activity.onStateRequest = [](const COMMENDReaderActivityListener *, JIXNtpTime *,
                                     JIXNtpTime *, const JIXNtpTime *, const void *,
                                     REDAWorker *) { return 0; };
        COMMENDReaderService *service =
            reliable ? &srReader->head : &beReader->head;
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        ASSERT_EQ(1, service->createReader(service, &wr, oid, &samples, &activity, nullptr, &rp,
                                           readerRecordArea, worker));
        readers.push_back({service, oid, wr, port});
        const MIGRtpsGuid writerGuid = rw->writer.guid;
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, this->service->tableEA));
        const TableAreaLeave leave{worker, this->service->tableEA};
        if (reliable) {
            ASSERT_TRUE(relloop::matchRemoteWriter(srReader, oid, writerGuid,
                                                   static_cast<uint16_t>(writerPort), worker));
        } else {
            uint8_t reference[32] = {0xAB};
            ASSERT_EQ(1, beReader->head.assertRemoteWriter(&beReader->head, oid, &writerGuid,
                                                           reference, reference, nullptr, worker));
        }
    }

    /* The writer half of match: the writer's service learns of reader oid
     * at 127.0.0.1:port (whether or not anything listens there yet). */
    void matchWriterSide(PRESPsWriter *writer, bool reliable, uint32_t oid, uint16_t port,
                         bool virtualHeartbeats = false)
    {
        PRESPsServiceWriterRW *rw = recordOf(writer);
        const MIGRtpsGuid readerGuid = {kReaderHost, 0x20, 0x30, oid};
        /* the writer services lock their tables in the service's table area */
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, this->service->tableEA));
        const TableAreaLeave leave{worker, this->service->tableEA};
        if (reliable) {
            auto *sr = reinterpret_cast<COMMENDSrWriterService *>(this->service->srWriterService);
            ASSERT_TRUE(relloop::matchRemoteReader(sr, &rw->sessions.registration[0].reliable,
                                                   readerGuid, port, worker, 1, nullptr,
                                                   virtualHeartbeats));
        } else {
            ASSERT_NO_FATAL_FAILURE(assertBestEffortReader(rw, 0, readerGuid, port));
        }
    }

    /* The best-effort writer service of rw's session learns of reader
     * readerGuid at 127.0.0.1:port. Requires: the service's table area
     * entered. */
    void assertBestEffortReader(PRESPsServiceWriterRW *rw, int32_t session,
                                const MIGRtpsGuid &readerGuid, uint16_t port)
    {
        JIXNetioLocator l;
        std::memset(&l, 0, sizeof l);
        l.kind = 1;
        l.address[12] = 127;
        l.address[15] = 1;
        l.port = port;
        COMMENDWriterServiceRemoteReaderProperty p;
        std::memset(&p, 0, sizeof p);
        p.unicastLocators = &l;
        p.unicastLocatorCount = 1;
        p.filterIndex = bestEffortFilterIndex;
        std::memset(p.filterSignature, 0x5A, sizeof p.filterSignature);
        p.keepLocalUdpLocators = 1;
        p.inlineQosPartA = readersExpectInlineQos ? 1 : 0;
        COMMENDWriterService *bew = this->service->beWriterService;
        ASSERT_EQ(1, bew->assertRemoteReader(bew, nullptr, nullptr,
                                             &rw->sessions.registration[session].bestEffort,
                                             nullptr, &readerGuid, nullptr, 0, nullptr, &p,
                                             worker));
    }

    /* The reader facade's receive threads start on their own: a datagram
     * before them is lost (which a best-effort reader never gets back). */
    void settle() { std::this_thread::sleep_for(jixtest::scaled(std::chrono::milliseconds(300))); }

    void takeDownSubscription()
    {
        LogCapture quiet;
        if (writerEntryportOpen) {
            COMMENDFacade *facade = PRESParticipant_getFacade(participant);
            facade->removeEntryport(facade, &writerEntryport, worker);
            writerEntryportOpen = false;
        }
        for (const auto &r : readers) r.service->destroyReader(r.service, r.oid, worker);
        readers.clear();
        if (readerFacade != nullptr) COMMENDActiveFacade_preShutdownWakeup(readerFacade, worker);
        for (COMMENDReaderService *s : {srReader != nullptr ? &srReader->head : nullptr,
                                        beReader != nullptr ? &beReader->head : nullptr}) {
            if (s == nullptr) continue;
            s->shutdown(s, worker);
            REDADatabase_cleanup(database, nullptr, worker);
            s->deleteService(s, worker);
        }
        srReader = nullptr;
        beReader = nullptr;
        if (readerFacade != nullptr) {
            EXPECT_EQ(1, COMMENDActiveFacade_shutdown(readerFacade, worker));
            COMMENDActiveFacade_delete(readerFacade, worker);
            readerFacade = nullptr;
        }
        for (REDAExclusiveArea **a : {&readerTableArea, &readerRecordArea}) {
            if (*a != nullptr) REDADatabase_destroyExclusiveArea(database, *a, worker);
            *a = nullptr;
        }
    }

    /* Destroys writer through the service's destroyLocalEndpoint slot, as
     * the participant does (its record then is gone: the fixture's
     * tear-down skips it). The fixture's writers are made by hand, so the
     * handle's group and the topic's endpoint count are given first as
     * creation would (makeDestroyable). Returns: the slot's result;
     * failReason out. */
    int destroyThroughService(PRESPsWriter *writer, int *failReason = nullptr)
    {
        const REDAWeakReference wr = writer->selfWR;
        if (!makeDestroyable(writer)) return 0;
        int reason = 0;
        const int ok = PRESPsService_destroyLocalEndpoint(
            &service->base, &reason, nullptr, reinterpret_cast<PRESLocalEndpoint *>(writer),
            worker);
        if (failReason != nullptr) *failReason = reason;
        if (ok) forgetWriter(wr);
        return ok;
    }

    /* Gives writer, of the fixture's publisher and made by hand, what its
     * creation would have given for its destruction: the handle's group,
     * no property buffer of the pool, its count in the topic. Returns:
     * false (reported as a failure). */
    bool makeDestroyable(PRESPsWriter *writer)
    {
        const REDAWeakReference wr = writer->selfWR;
        REDACursor *c = nullptr;
        auto *g = static_cast<PRESPsServiceWriterGroupRW *>(PRESTest_openRecord(
            service->writerGroupCursor[0], &publisherWR, "pres psWriterGroup", &c, worker));
        EXPECT_NE(nullptr, g);
        REDACursor_finish(c);
        if (g == nullptr) return false;
        REDAWeakReference topicWR = REDA_WEAK_REFERENCE_INVALID;
        withWriter(wr, [&](PRESPsServiceWriterRW *rw) {
            rw->writer.group = &g->group;
            topicWR = rw->qos.topic;
            /* a test's own property entries, not a buffer of the record's
             * pool for its finalizer to give back once the record goes */
            rw->qos.propertyList.entries = nullptr;
            rw->qos.propertyList.length = rw->qos.propertyList.maximum = 0;
        });
        const bool counted = PRESParticipant_changeLocalEndpointCountInLocalTopic(
                                 participant, &topicWR, 1, worker) != 0;
        EXPECT_TRUE(counted);
        return counted;
    }

    /* The writer of wr is gone: the fixture's tear-down skips it. */
    void forgetWriter(const REDAWeakReference &wr)
    {
        writers.erase(std::remove_if(writers.begin(), writers.end(),
                                     [&](const REDAWeakReference &w) {
                                         return REDAWeakReference_compare(&w, &wr) == 0;
                                     }),
                      writers.end());
    }

    /* One write of value; failReason out. */
    int write(PRESPsWriter *writer, uint32_t value, int32_t *failReason = nullptr,
              const PRESOriginalWriterInfo *identity = nullptr, PRESWriteParams *params = nullptr)
    {
        int32_t reason = 0;
        const int ok = PRESPsWriter_writeInternal(writer, &reason, -1, nullptr, identity, &value,
                                                  params, worker);
        if (failReason != nullptr) *failReason = reason;
        return ok;
    }

    /* What r recorded once want changes arrived (waiting 20 s at most,
     * then 200 ms for any more), by sequence number. */
    std::vector<Received::Arrival> arrivals(Received &r, size_t want)
    {
        EXPECT_TRUE(eventually(
            [&] {
                std::lock_guard<std::mutex> lock(r.mutex);
                return r.arrivals.size() >= want;
            },
            std::chrono::milliseconds(20000)));
        std::this_thread::sleep_for(jixtest::scaled(std::chrono::milliseconds(200)));
        std::lock_guard<std::mutex> lock(r.mutex);
        std::vector<Received::Arrival> v = r.arrivals;
        std::sort(v.begin(), v.end(),
                  [](const Received::Arrival &a, const Received::Arrival &b) { return a.sn < b.sn; });
        return v;
    }

    /* The reliable writer's first unacknowledged number (session 0), read
     * under its area. */
    int64_t firstUnacknowledged(PRESPsWriter *writer)
    {
        int64_t sn = -1;
        withWriter(writer->selfWR, [&](PRESPsServiceWriterRW *rw) {
            REDASequenceNumber first;
            JIXNtpTime at;
            const int32_t session = 0;
            if (PRESWriterHistoryDriver_getFirstNonReclaimableSn(rw->historyDriver, &first, &at, 1,
                                                                 &session, worker)) {
                sn = REDASequenceNumber_toInt64(&first);
            }
        });
        return sn;
    }

    void swapInFailingAdd()
    {
        VEXA_WriterHistory_Plugin *memory =
            PRESPsWriterHistoryPluginList_getPlugin(&service->writerHistoryPluginList, whdtest::kMemory);
        ASSERT_NE(nullptr, memory);
        g_realAdd = memory->addSample;
        memory->addSample = failingAdd;
    }

    void checkCapture()
    {
        if (!tsharkAvailable()) return;
        int status = -1;
        const std::string ids = tsharkRun(pcapPath, "-T fields -e rtps.sm.id", &status);
        EXPECT_EQ(0, status);
        EXPECT_NE(std::string::npos, ids.find("0x15")) << ids; /* DATA */
        EXPECT_NE(std::string::npos, ids.find("0x07")) << ids; /* HEARTBEAT */
        EXPECT_EQ("", tsharkRun(pcapPath, "-Y _ws.malformed", &status));
        EXPECT_EQ("", tsharkRun(pcapPath, "-Y _ws.expert.severity==error", &status));
    }

    /* The publisher's writer-info list, as the group's creation makes it
     * (the fixture's publisher is made by hand). */
    void initializePublisherWriterInfoList()
    {
        REDACursor *c = nullptr;
        auto *g = static_cast<PRESPsServiceWriterGroupRW *>(PRESTest_openRecord(
            service->writerGroupCursor[0], &publisherWR, "pres psWriterGroup", &c, worker));
        ASSERT_NE(nullptr, g);
        REDAInlineList_init(&g->writerInfoInlineList);
        MIGRtpsWriterInfoList_initFromInlineList(&g->writerInfoList, &g->writerInfoInlineList);
        REDACursor_finish(c);
    }

    /* The subscription side with a best-effort reader for be (its records
     * in received[0]) and a reliable one for rel (received[1]), settled. */
    void matchBoth(PRESPsWriter *be, PRESPsWriter *rel)
    {
        ASSERT_NO_FATAL_FAILURE(startSubscription());
        ASSERT_NO_FATAL_FAILURE(match(be, false, &received[0]));
        ASSERT_NO_FATAL_FAILURE(match(rel, true, &received[1]));
        settle();
    }

    /* count writes of a best-effort and of a reliable writer, each matched
     * to a reader of its kind: the reliable reader gets every one and the
     * writer's first unacknowledged number reaches count + 1; the
     * best-effort reader gets each at most once, all of them when
     * lossless. */
    void deliver(int count, bool lossless)
    {
        PRESPsWriter *be = enabledWriter(0x1002u, false);
        ASSERT_NE(nullptr, be);
        PRESPsWriter *rel = enabledWriter(0x2002u, true, keepAllWithQuickHeartbeats);
        ASSERT_NE(nullptr, rel);
        ASSERT_NO_FATAL_FAILURE(matchBoth(be, rel));
        Received &beReceived = received[0];
        Received &relReceived = received[1];
        std::vector<uint32_t> want;
        for (uint32_t v = 1; v <= static_cast<uint32_t>(count); ++v) {
            int32_t reason = 0;
            ASSERT_EQ(1, write(be, v, &reason)) << v << " " << std::hex << reason;
            ASSERT_EQ(1, write(rel, v, &reason)) << v << " " << std::hex << reason;
            want.push_back(v);
        }
        const std::string replay = lossy ? jixtest::LossyTransport_describe(udp) : "udp";
        EXPECT_TRUE(eventually([&] { return relReceived.count() == want.size(); },
                               std::chrono::milliseconds(30000)))
            << replay;
        EXPECT_EQ(want, relReceived.sorted()) << replay;
        EXPECT_TRUE(eventually([&] { return firstUnacknowledged(rel) == count + 1; },
                               std::chrono::milliseconds(30000)))
            << replay << ": " << firstUnacknowledged(rel);
        if (lossless) {
            EXPECT_TRUE(eventually([&] { return beReceived.count() == want.size(); }));
            EXPECT_EQ(want, beReceived.sorted());
        } else {
            const std::vector<uint32_t> got = beReceived.sorted();
            EXPECT_TRUE(std::includes(want.begin(), want.end(), got.begin(), got.end()));
        }
    }

    static inline void (*g_adjust)(PRESPsServiceWriterRW *) = nullptr;

    /* Whether the best-effort readers match() makes expect the writer's
     * inline QoS. */
    bool readersExpectInlineQos = false;
    /* The content-filter index the best-effort writer service knows those
     * readers by (their filter signature: 16 octets 0x5A). */
    int32_t bestEffortFilterIndex = COMMEND_BEW_FILTER_INDEX_NONE;

    /* What the readers made by match() do with a sample. */
    decltype(COMMENDReaderSampleListener::onNewData) newData = onNewData;

    /* What the readers made by match() change in their property. */
    void (*tuneReaderProperty)(COMMENDReaderServiceReaderProperty *) = nullptr;

    bool lossy = false;
    /* The largest message of the writers' UDP transport (lossy or not); 0
     * its default. */
    int32_t udpMessageSizeMax = 0;
    jixtest::LossySettings lossySettings;
    std::string pcapPath;
    uint32_t writerPort = jixtest::allocateUdpPort();
    REDAWeakReference writerEntryport = REDA_WEAK_REFERENCE_INVALID;
    bool writerEntryportOpen = false;
    REDAExclusiveArea *readerTableArea = nullptr;
    REDAExclusiveArea *readerRecordArea = nullptr;
    COMMENDActiveFacade *readerFacade = nullptr;
    COMMENDSrReaderService *srReader = nullptr;
    COMMENDBeReaderService *beReader = nullptr;
    struct Reader {
        COMMENDReaderService *service;
        uint32_t oid;
        REDAWeakReference reference = REDA_WEAK_REFERENCE_INVALID; /* its record there */
        uint16_t port = 0; /* where it listens on 127.0.0.1 */
    };
    uint16_t readerPortOf(size_t i) const { return i < readers.size() ? readers[i].port : 0; }
    std::vector<Reader> readers;
    COMMENDReaderSampleListener readerSamples[4];
    Received received[4]; /* the readers' records: they outlive the readers */
    COMMENDReaderActivityListener readerActivity[4];
};

/* The UDP case with every datagram captured for tshark. */
class PsWriterWriteCaptured : public PsWriterWrite {
protected:
    PsWriterWriteCaptured()
    {
        lossy = true; /* the wrapper without faults: it only captures */
        pcapPath = ::testing::TempDir() + "writer_write_" + std::to_string(getpid()) + ".pcap";
        lossySettings.pcapPath = pcapPath;
    }
};

/* The seeded lossy transport: drops, duplicates, reorders and delays. */
class PsWriterWriteLossy : public PsWriterWrite {
protected:
    PsWriterWriteLossy()
    {
        lossy = true;
        lossySettings.seed = 0x5eed;
        lossySettings.dropPercent = 20;
        lossySettings.duplicatePercent = 5;
        lossySettings.reorderPercent = 10;
        lossySettings.delayPercent = 10;
    }
};

#endif
