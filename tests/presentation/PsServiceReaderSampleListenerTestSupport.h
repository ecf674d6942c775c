/* PsServiceReaderSampleListenerTestSupport: the reader sample listener's
 * test fixture over PsServiceReaderSampleListenerFixture (an enabled
 * keyless reader whose queue the service made, a remote writer record and
 * match records made directly in the service's tables, fed with real DATA
 * octets), with listeners that count what they hear. Used by the sample
 * listener, notification, inline-QoS and reader-side acknowledgment tests.
 * Threads: the test's. */
#ifndef TESTS_PRESENTATION_PSSERVICEREADERSAMPLELISTENERTESTSUPPORT_H
#define TESTS_PRESENTATION_PSSERVICEREADERSAMPLELISTENERTESTSUPPORT_H

#include "presentation/PsServiceReaderDelivery.h"

#include "presentation/PsQueryCondition.h"
#include "presentation/PsReadCondition.h"
#include "presentation/CstReaderCollator.h"
#include "presentation/PsReaderQueueImpl.h"
#include "presentation/PsServiceAppAck.h"

#include "PsServiceReaderSampleListenerFixture.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using psrq::Bytes;

using rsl::kWriter;
using rsl::RemoteWriterRO;

/* Counts the application listener calls. */
struct Calls {
    int dataAvailable = 0;
    int dataOnReaders = 0;
    int lost = 0;
    int liveliness = 0;
    PRESSampleLostStatus lastLost{};
    PRESLivelinessChangedStatus lastLiveliness{};
};
Calls *g_calls = nullptr;

void onDataAvailable(PRESPsReaderListener *, PRESPsReader *, REDAWorker *) { ++g_calls->dataAvailable; }
void onSampleLost(PRESPsReaderListener *, PRESPsReader *, const PRESSampleLostStatus *s, REDAWorker *)
{
    ++g_calls->lost;
    g_calls->lastLost = *s;
}
void onLiveliness(PRESPsReaderListener *, PRESPsReader *, const PRESLivelinessChangedStatus *s,
                  REDAWorker *)
{
    ++g_calls->liveliness;
    g_calls->lastLiveliness = *s;
}

class ReaderSampleListenerTest : public rsl::DeliveryFixture {
protected:
    void SetUp() override
    {
        rsl::DeliveryFixture::SetUp();
        g_calls = &calls;
        listener = {};
        listener.onDataAvailable = onDataAvailable;
        listener.onSampleLost = onSampleLost;
        listener.onLivelinessChanged = onLiveliness;
    }
    void TearDown() override
    {
        g_calls = nullptr;
        rsl::DeliveryFixture::TearDown();
    }
    void shutdownLayers() override
    {
        rsl::DeliveryFixture::shutdownLayers();
        for (REDAExclusiveArea *a : areasToDestroy) {
            REDADatabase_destroyExclusiveArea(database, a, worker);
        }
        areasToDestroy.clear();
    }

public:
    /* A reader of application acknowledgment matched to a writer. */
    void appAckMatch(PRESPsServiceReaderRW **rw, PRESPsServiceMatchingRW **m, RemoteWriterRO *ref)
    {
        *rw = enabledReader(0x104, 256, [](PRESPsServiceReaderRW *r) { r->qos.acknowledgmentKind = 1; });
        ASSERT_NE(nullptr, *rw);
        ASSERT_NE(nullptr, makeWriter(1));
        *m = makeMatch(*rw, 0, ref);
        ASSERT_NE(nullptr, *m);
    }

    std::vector<int32_t> takeFrom(PRESPsServiceReaderRW *rw) { return take(rw); }

protected:
    std::vector<int32_t> take(PRESPsServiceReaderRW *rw)
    {
        psread::Lent l = read(rw, 1, -1, -1);
        std::vector<int32_t> v = values(l);
        finish(rw, l);
        return v;
    }

    /* An enabled reader with the test listener for data available,
     * sample lost and liveliness changed. */
    PRESPsServiceReaderRW *listenedReader(uint32_t oid)
    {
        PRESPsServiceReaderRW *rw = enabledReader(oid);
        if (rw == nullptr) return nullptr;
        rw->listener = &listener;
        rw->listenerMask = PRES_STATUS_DATA_AVAILABLE | PRES_STATUS_SAMPLE_LOST |
                           PRES_STATUS_LIVELINESS_CHANGED;
        return rw;
    }

    /* A reader waiting for the historical data of its one counted match
     * (the writer's historical end at number 2), samples 1 to 3 delivered
     * but not committed. */
    void awaitedMatchWithThreeSamples(PRESPsServiceReaderRW **rwOut,
                                      PRESPsServiceMatchingRW **matchOut, RemoteWriterRO *ref)
    {
        PRESPsServiceReaderRW *rw = enabledReader(0x104);
        ASSERT_NE(nullptr, rw);
        ASSERT_NE(nullptr, makeWriter(1));
        PRESPsServiceMatchingRW *m = makeMatch(rw, 0, ref);
        ASSERT_NE(nullptr, m);
        rw->pendingHistoricalDataCount = 1;
        m->countedForReader = 1;
        m->historicalDataEnd = {0, 2};
        for (int a : {1, 2, 3}) EXPECT_EQ(1, newData(*ref, a, a));
        *rwOut = rw;
        if (matchOut != nullptr) *matchOut = m;
    }

    /* Commits leads 2, 3 and 4 through the listener with a semaphore on
     * rw's historical-data wait: the pending count after each commit, and
     * how often the semaphore was given. */
    struct HistoricalCommits {
        std::vector<int32_t> pending;
        int given = 0;
    };
    HistoricalCommits commitPastTheHistoricalEnd(PRESPsServiceReaderRW *rw,
                                                 const RemoteWriterRO &ref)
    {
        HistoricalCommits c;
        JIXOsapiSemaphore *semaphore =
            JIXOsapiSemaphore_new(JIX_OSAPI_SEMAPHORE_KIND_COUNTING, nullptr);
        EXPECT_NE(nullptr, semaphore);
        if (semaphore == nullptr) return c;
        rw->historicalDataSemaphore = semaphore;
        const COMMENDReaderSampleListener &l = service->commendListeners.readerSampleListener;
        const JIXNtpTime now = {300, 0};
        COMMENDBitmap window;
        std::memset(&window, 0, sizeof window);
        for (int64_t lead : {2, 3, 4}) {
            window.lead = REDASequenceNumber_fromInt64(lead);
            l.onCommitData(&l, &window, -1, &now, &ref, worker);
            c.pending.push_back(rw->pendingHistoricalDataCount);
        }
        const JIXNtpTime zero = {0, 0};
        while (JIXOsapiSemaphore_take(semaphore, &zero) == JIX_OSAPI_SEMAPHORE_STATUS_OK) {
            ++c.given;
        }
        rw->historicalDataSemaphore = nullptr;
        JIXOsapiSemaphore_delete(semaphore);
        return c;
    }

    /* A virtual heartbeat of the writer without writer information, as
     * the reliable reader service hands it. */
    void virtualHeartbeat(const RemoteWriterRO &ref, const JIXNtpTime &now)
    {
        REDAInlineList infos;
        REDAInlineList_init(&infos);
        MIGRtpsWriterInfoList writerInfo;
        std::memset(&writerInfo, 0, sizeof writerInfo);
        MIGRtpsWriterInfoList_initFromInlineList(&writerInfo, &infos);
        const COMMENDReaderSampleListener &l = service->commendListeners.readerSampleListener;
        l.onHbVirtual(&l, &writerInfo, &now, &ref, worker);
    }

    Calls calls;
    PRESPsReaderListener listener;
    /* Areas a test made for its records: destroyed after the tables. */
    std::vector<REDAExclusiveArea *> areasToDestroy;
};

}  // namespace

#endif
