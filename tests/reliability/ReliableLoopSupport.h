/* Support of the reliable loops of the tests and benchmarks: what every
 * loop of a reliable writer and reliable reader on 127.0.0.1 sets up the
 * same way: the writer's property (one unicast port, one transport
 * encapsulation, one data encapsulation, one period for every heartbeat),
 * the reader's property, the matching of both sides by direct assertion,
 * and the write of one kept sample.
 * Threads: the thread that builds the loop. */
#ifndef TESTS_RELIABILITY_RELIABLELOOPSUPPORT_H
#define TESTS_RELIABILITY_RELIABLELOOPSUPPORT_H

#include "reliability/BeWriterService.h"
#include "reliability/SrLocalWriter.h"
#include "reliability/SrReaderService.h"
#include "reliability/SrWriterDestinations.h"
#include "reliability/SrWriterRecords.h"
#include "reliability/SrWriterService.h"

#include "platform/Clock.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace relloop {

/* A period of ms milliseconds as a 32.32 time. */
inline JIXNtpTime millis(int ms)
{
    const uint64_t frac = (static_cast<uint64_t>(ms % 1000) << 32) / 1000;
    return JIXNtpTime{ms / 1000, static_cast<uint32_t>(frac)};
}

/* Returns: a writer property listening on port, sending through udp with
 * encapsulation 1, every heartbeat period heartbeatPeriod, no NACK
 * suppression, heartbeats retried without end. Ownership: it points at
 * transport and data (filled here), which must outlive the writer. */
inline COMMENDSrWriterServiceWriterProperty writerProperty(
    uint16_t port, VEXA_Transport_Plugin *udp,
    COMMENDBeWriterServiceTransportEncapsulation *transport, COMMENDWriterEncapsulationInfo *data,
    JIXNtpTime heartbeatPeriod)
{
    COMMENDSrWriterServiceWriterProperty p = COMMENDSrWriterServiceWriterProperty_noProperty();
    p.unicastLocators[0].kind = 1;
    p.unicastLocators[0].port = port;
    p.unicastLocatorCount = 1;
    std::memset(transport, 0, sizeof *transport);
    transport->plugin = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(udp));
    transport->count = 1;
    transport->encapsulations[0] = 1;
    p.transportEncapsulationCount = 1;
    p.transportEncapsulations = transport;
    std::memset(data, 0, sizeof *data);
    data->encapsulationId = 1;
    p.encapsulationCount = 1;
    p.encapsulations = data;
    p.heartbeatPeriod = heartbeatPeriod;
    p.fastHeartbeatPeriod = heartbeatPeriod;
    p.lateJoinerHeartbeatPeriod = heartbeatPeriod;
    p.maxHeartbeatRetries = 1000000;
    p.nackSuppressionDuration = JIXNtpTime{0, 0};
    return p;
}

/* Fills p with the reader defaults, listening on port, heartbeats
 * suppressed for 1 ms, a NACK period of 200 ms. */
inline void readerProperty(COMMENDReaderServiceReaderProperty *p, uint16_t port)
{
    std::memset(p, 0, sizeof *p);
    COMMENDSrReaderService_setPropertyDefaults(p);
    p->unicastLocators[0].kind = 1;
    p->unicastLocators[0].port = port;
    p->unicastLocatorCount = 1;
    p->heartbeatSuppressionDuration = millis(1);
    p->nackPeriod = millis(200);
}

/* Fills the slots of a reader's listeners that answer as a subscription
 * with room to spare (free count 100000, no application acknowledgment)
 * or do nothing, every one with param; the caller sets onNewData and
 * onStateRequest. */
inline void readerListeners(COMMENDReaderSampleListener *samples,
                            COMMENDReaderActivityListener *activity, void *param)
{
    std::memset(samples, 0, sizeof *samples);
    samples->onLostData = [](const COMMENDReaderSampleListener *, COMMENDBitmap *, int,
                             const JIXNtpTime *, int, const void *, REDAWorker *) {};
    samples->onCommitData = [](const COMMENDReaderSampleListener *, COMMENDBitmap *, int,
                               const JIXNtpTime *, const void *, REDAWorker *) {};
    samples->onGetFreeCount = [](const COMMENDReaderSampleListener *, const void *,
                                 REDAWorker *) -> uint32_t { return 100000; };
    samples->onGetAppAck = [](const COMMENDReaderSampleListener *, const void *,
                              MIGRtpsAppAck *out, REDAWorker *) {
        out->list = nullptr;
        out->virtualWriterCount = 0;
        return 1;
    };
    samples->onAppAckConf = [](const COMMENDReaderSampleListener *, const void *,
                               MIGRtpsAppAck *, const JIXNtpTime *, REDAWorker *) { return 1; };
    samples->onHbVirtual = [](const COMMENDReaderSampleListener *, MIGRtpsWriterInfoList *,
                              const JIXNtpTime *, const void *, REDAWorker *) {};
    samples->param = param;
    std::memset(activity, 0, sizeof *activity);
    activity->onRemoteWriterInactive = [](const COMMENDReaderActivityListener *, const void *,
                                          REDAWorker *) {};
    activity->onRemoteWriterActive = [](const COMMENDReaderActivityListener *, const void *,
                                        REDAWorker *) {};
    activity->onFirstHeartbeat = [](const COMMENDReaderActivityListener *, const void *,
                                    const REDASequenceNumber *, REDAWorker *) {};
    activity->param = param;
}

/* The reader readerOid of service learns of writer at 127.0.0.1:writerPort.
 * Returns: true on success. */
inline bool matchRemoteWriter(COMMENDSrReaderService *service, uint32_t readerOid,
                              const MIGRtpsGuid &writer, uint16_t writerPort, REDAWorker *worker)
{
    COMMENDSrReaderServiceRemoteWriterProperty p;
    std::memset(&p, 0, sizeof p);
    p.bitCountLimit = -1;
    p.ackBitCountLimit = -1;
    p.locatorCount = 1;
    p.locators[0].kind = 1;
    p.locators[0].address[12] = 127;
    p.locators[0].address[15] = 1;
    p.locators[0].port = writerPort;
    p.lastAvailableSn = {-1, 0xFFFFFFFFu};
    p.lastReceivedSn = {-1, 0xFFFFFFFFu};
    uint8_t reference[32] = {0xAB};
    return service->head.assertRemoteWriter(&service->head, readerOid, &writer, reference,
                                            reference, &p, worker) == 1;
}

/* The writer record of service learns of reader at 127.0.0.1:readerPort,
 * joining late as lateJoinerMode says; *existedOut (when given) tells
 * whether the reader was known; virtualHeartbeats: the reader takes
 * virtual heartbeats; *remoteOut (when given) gets the remote reader's
 * record; nonAcking: the reader acknowledges nothing positively. The one
 * set-up of a remote reader at a UDP loopback sink for the tests that
 * assert it through the service's own operation.
 * Returns: true on success. */
inline bool matchRemoteReader(COMMENDSrWriterService *service, REDAWeakReference *record,
                              const MIGRtpsGuid &reader, uint16_t readerPort, REDAWorker *worker,
                              int32_t lateJoinerMode = 1, int32_t *existedOut = nullptr,
                              bool virtualHeartbeats = false,
                              REDAWeakReference *remoteOut = nullptr, bool nonAcking = false)
{
    JIXNetioLocatorInlineListNode node;
    std::memset(&node, 0, sizeof node);
    node.locator.kind = 1;
    node.locator.address[12] = 127;
    node.locator.address[15] = 1;
    node.locator.port = readerPort;
    JIXNetioLocatorInlineList unicast;
    REDAInlineList_init(&unicast);
    REDAInlineList_addNodeToBackEA(&unicast, &node.node);
    JIXNetioLocatorInlineList none;
    REDAInlineList_init(&none);
    COMMENDSrWriterServiceRemoteReaderProperty p;
    std::memset(&p, 0, sizeof p);
    p.unicastLocatorList = &unicast;
    p.firstChoiceLocatorList = &none;
    p.filterIndex = COMMEND_SR_WRITER_NO_FILTER_INDEX;
    p.keepLocalUdpLocators = 1;
    p.lateJoinerMode = lateJoinerMode;
    p.callerValue = virtualHeartbeats ? 1 : 0;
    p.positiveAcksDisabled = nonAcking ? 1 : 0;
    COMMENDRemoteReaderInfo info;
    std::memset(&info, 0, sizeof info);
    int32_t existed = -1;
    REDAWeakReference remote = REDA_WEAK_REFERENCE_INVALID;
    const bool ok = service->base.assertRemoteReader(&service->base, &remote, &existed, record,
                                                     nullptr, &reader, nullptr, 0, &info, &p,
                                                     worker) == 1;
    if (existedOut != nullptr) *existedOut = existed;
    if (remoteOut != nullptr) *remoteOut = remote;
    return ok;
}

/* Writes sample sn with payload (its serialized form) and the inline QoS
 * octets inlineQos (empty: none) through the writer record of service,
 * stamped with clock's time; the caller keeps the sample where repairs
 * find it first. Returns: true on success. */
inline bool writeSample(COMMENDSrWriterService *service, REDAWeakReference *record,
                        const REDASequenceNumber &sn, const std::string &payload, JIXClock *clock,
                        REDAWorker *worker, const std::string &inlineQos = std::string())
{
    std::string lent = payload;
    MIGGeneratorSerializedData data = {1, static_cast<int32_t>(lent.size()), &lent[0]};
    /* The reliable write takes the service's sample record. */
    COMMENDSrWriterServiceSample written;
    std::memset(&written, 0, sizeof written);
    written.signatureOffset = -1;
    MIGGeneratorSample &sample = written.base;
    sample.sn = sn;
    sample.virtualSn = sn;
    sample.flags = 0x1 | 0x4;
    sample.reserved6 = -1;
    sample.serializedData = &data;
    std::string qos = inlineQos;
    if (!qos.empty()) {
        sample.inlineQos = {static_cast<int32_t>(qos.size()), &qos[0]};
        sample.flags = static_cast<uint8_t>(sample.flags | 0x2);
    }
    JIXNtpTime now = {0, 0};
    if (!clock->getTime(clock, &now)) return false;
    return service->base.write(&service->base, nullptr, record, nullptr, nullptr, &sample, &now,
                               nullptr, nullptr, worker) == 1;
}

}  // namespace relloop

#endif
