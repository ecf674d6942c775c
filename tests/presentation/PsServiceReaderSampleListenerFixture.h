/* PsServiceReaderSampleListenerFixture: the reader sample listener's own
 * rig over an enabled reader whose queue the service made (the read
 * fixture's): a remote writer record and reader-writer match records made
 * directly in the service's tables, remote writer queues of the reader's
 * queues linked to a match as linking links them, and DATA octets handed
 * to the service's onNewData as the reliability services hand them. Used
 * by the listener's tests and by the delivery benchmark.
 * Threads: the caller's (the receive thread's part is played by it). */
#ifndef TESTS_PRESENTATION_PSSERVICEREADERSAMPLELISTENERFIXTURE_H
#define TESTS_PRESENTATION_PSSERVICEREADERSAMPLELISTENERFIXTURE_H

#include "presentation/CstReaderCollator.h"
#include "presentation/PsReaderQueueImpl.h"
#include "presentation/PsServiceMatching.h"
#include "presentation/PsServiceReaderDelivery.h"

#include "PsReaderReadFixture.h"

#include <cstring>
#include <vector>

namespace rsl {

inline const MIGRtpsGuid kWriter = {0x0A0A0A0A, 2, 2, 0x1002};

/* What the reliability service hands: the match's reference first. */
struct RemoteWriterRO {
    REDAWeakReference match;
    char rest[32];
};

class DeliveryFixture : public psread::ReaderReadFixture {
protected:
    /* The remote writer guid of channelCount channels, ready; writerWR
     * refers to it. */
    PRESPsServiceRemoteWriterRW *makeWriter(int32_t channelCount,
                                            const MIGRtpsGuid &guid = kWriter)
    {
        PRESPsServiceRemoteWriterRO ro;
        std::memset(&ro, 0, sizeof ro); /* compared octet by octet */
        auto *w = static_cast<PRESPsServiceRemoteWriterRW *>(
            newRecord(service->remoteWriterCursor[0], &guid, &writerWR,
                      sizeof(PRESPsServiceRemoteWriterRW), &ro));
        if (w == nullptr) return nullptr;
        w->asserted = 1;
        w->channelCount = channelCount;
        w->strength = 7;
        w->previousStrength = 3;
        return w;
    }

    /* The match of channel j of writer (the record writerWR refers to)
     * and rw, active and reported, fed into the reader's own queue through
     * a remote writer queue. */
    PRESPsServiceMatchingRW *makeMatch(PRESPsServiceReaderRW *rw, int32_t j, RemoteWriterRO *ref,
                                       bool ownQueue = true, const MIGRtpsGuid &writer = kWriter)
    {
        PRESPsServiceMatchKey key = {writer, rw->reader.guid.objectId};
        key.remoteGuid.objectId += static_cast<uint32_t>(j) << 8;
        PRESPsServiceMatchingRO ro;
        std::memset(&ro, 0, sizeof ro);
        ro.localEndpoint = rw->reader.selfWR;
        ro.remoteEndpoint = writerWR;
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        auto *m = static_cast<PRESPsServiceMatchingRW *>(newRecord(
            service->readerWriterMatchCursor[0], &key, &wr, sizeof(PRESPsServiceMatchingRW), &ro));
        if (m == nullptr) return nullptr;
        PRESPsServiceMatchingRW_initialize(m);
        m->state = PRES_PS_SERVICE_MATCH_STATE_ACTIVE;
        m->compatible = 1;
        m->remoteWriterGuid = writer;
        m->firstChannel = j == 0;
        m->matchReported = 1;
        m->activePairChannelCount = 1;
        if (ownQueue) linkQueue(m, rw->queue, remoteWriterQueue(rw->queue, key.remoteGuid), true);
        std::memset(ref, 0, sizeof *ref);
        ref->match = wr;
        return m;
    }

    /* Appends the remote writer queue rwq of the keyless reader queue to
     * the match's queues as linking does; own: it is the one of the match's
     * reader's own queue (the main queue). */
    static void linkQueue(PRESPsServiceMatchingRW *m, void *queue, void *rwq, bool own)
    {
        auto *w = static_cast<PRESPsReaderQueueRemoteWriterQueue *>(rwq);
        REDAInlineList_addNodeToBackEA(
            &m->remoteWriterQueues, PRESPsReaderQueue_getRemoteWriterQueueNode(keyless(queue), w));
        if (m->firstRemoteWriterQueue == nullptr) m->firstRemoteWriterQueue = rwq;
        if (own) m->keylessMainQueue = w;
    }

    /* A reliable remote writer queue of writer in the keyed queue, made
     * the match's main queue as linking makes it. Returns: the queue, or
     * NULL when it cannot be made. */
    static PRESCstReaderCollatorRemoteWriterQueue *linkKeyedQueue(
        PRESPsServiceMatchingRW *m, PRESCstReaderCollator *queue, const MIGRtpsGuid &writer = kWriter)
    {
        const PRESReaderQueueRemoteWriterReliability reliable = {2, {0, 0}};
        int32_t reason = 0;
        PRESCstReaderCollatorRemoteWriterQueue *w = PRESCstReaderCollator_getRemoteWriterQueue(
            queue, &reason, nullptr, &writer, nullptr, nullptr, nullptr, 0, 0, nullptr, &reliable,
            0, 0);
        if (w == nullptr) return nullptr;
        REDAInlineList_addNodeToBackEA(&m->remoteWriterQueues,
                                       PRESCstReaderCollator_getRemoteWriterQueueNode(queue, w));
        m->firstRemoteWriterQueue = w;
        m->keyedMainQueue = w;
        return w;
    }

    void *remoteWriterQueue(void *queue, const MIGRtpsGuid &writer, int32_t reliabilityKind = 1)
    {
        static const JIXNtpTime infinite = {0x7fffffff, 0xffffffffu};
        PRESReaderQueueRemoteWriterReliability r = {reliabilityKind, {0, 0}};
        return PRESPsReaderQueue_getRemoteWriterQueue(keyless(queue), nullptr, nullptr, &writer,
                                                      nullptr, nullptr, &infinite, 0, 0, "", &r,
                                                      0, 0);
    }

    /* A DATA of sn; reliable: as the reliable service hands it, its
     * window beginning at sn and sn + 1 the first missing; on: the
     * receiving worker (the test's when NULL). */
    int newData(const RemoteWriterRO &ref, int64_t sn, int32_t a, bool reliable = false,
                REDAWorker *on = nullptr)
    {
        const std::vector<char> data = psrq::payload(true, a, a);
        MIGGeneratorSample s = psrq::received(true, sn, data);
        const JIXNtpTime now = {200, static_cast<uint32_t>(sn)};
        COMMENDBitmap window;
        std::memset(&window, 0, sizeof window);
        window.lead = REDASequenceNumber_fromInt64(sn);
        const REDASequenceNumber missing = REDASequenceNumber_fromInt64(sn + 1);
        return service->commendListeners.readerSampleListener.onNewData(
            &service->commendListeners.readerSampleListener, reliable ? &window : nullptr,
            reliable ? &missing : nullptr, &s, -1, &now, &ref, on != nullptr ? on : worker);
    }

    REDAWeakReference writerWR = REDA_WEAK_REFERENCE_INVALID;
};

}  // namespace rsl

#endif
