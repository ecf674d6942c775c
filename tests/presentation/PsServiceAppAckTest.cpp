/* Application acknowledgment on the writer side: a reliable writer asking
 * for application acknowledgment over UDPv4 on 127.0.0.1, whose reader (a
 * second facade's reliable reader service) sends APP_ACKs the test
 * scripts; the waits of the APP_ACK mode, the refusal of one virtual
 * writer's part and allocation failures in the callback. */
#include "FreshWorkerSweep.h"
#include "PsWriterAckWaitFixture.h"
#include "support/FailureSweep.h"

#include <gtest/gtest.h>

namespace {

using std::chrono::milliseconds;

const JIXNtpTime kLong = {20, 0};

/* The in-memory history's assertAppAck, failing its call number failAt
 * (1-based; 0: never) and counting the calls. */
int g_failAt = 0;
int g_calls = 0;
decltype(VEXA_WriterHistory_Plugin::assertAppAck) g_realAssertAppAck = nullptr;
int countingAssertAppAck(VEXA_WriterHistory_Plugin *p, int *changed, void *history,
                         const void *part, void *unused, const MIGRtpsGuid *reader, int32_t session,
                         const JIXNtpTime *now, void *response)
{
    if (++g_calls == g_failAt) return WRITERHISTORY_RETCODE_ERROR;
    return g_realAssertAppAck(p, changed, history, part, unused, reader, session, now, response);
}

class AppAckTest : public PsWriterAckWait {
protected:
    void TearDown() override
    {
        if (g_realAssertAppAck != nullptr) memory()->assertAppAck = g_realAssertAppAck;
        g_realAssertAppAck = nullptr;
        g_failAt = 0;
        g_calls = 0;
        PsWriterAckWait::TearDown();
    }

    VEXA_WriterHistory_Plugin *memory()
    {
        return PRESPsWriterHistoryPluginList_getPlugin(&service->writerHistoryPluginList,
                                                       whdtest::kMemory);
    }

    /* An application-acknowledged writer in APP_ACK waiting mode, its
     * reader subscribed (acknowledging by protocol too) and known to the
     * history; count samples written and delivered. */
    PRESPsWriter *appAckWriter(int count)
    {
        PRESPsWriter *w = reliableWriter(0x2002u, true);
        if (w == nullptr) return nullptr;
        subscribe(w, false);
        assertAppAckReader(w, readerGuid());
        setWriterProperty(w, PRES_PS_SERVICE_PROPERTY_WAIT_FOR_ACK_MODE, "APP_ACK");
        for (int v = 1; v <= count; ++v) EXPECT_EQ(1, write(w, static_cast<uint32_t>(v)));
        EXPECT_TRUE(eventually([&] { return received[1].count() == static_cast<size_t>(count); }));
        return w;
    }

    MIGRtpsGuid virtualGuidOf(PRESPsWriter *w)
    {
        MIGRtpsGuid g = {};
        withWriter(w->selfWR, [&](PRESPsServiceWriterRW *rw) { g = rw->qos.virtualGuid; });
        return g;
    }

    int32_t registrations(PRESPsWriter *w)
    {
        int32_t n = 0;
        withWriter(w->selfWR,
                   [&](PRESPsServiceWriterRW *rw) { n = REDAInlineList_getSize(&rw->ackWait.waiters); });
        return n;
    }
};

}  // namespace

/* The reader's APP_ACK for 1 to 3 releases a sample wait and a wait for
 * all samples; protocol acknowledgment alone releases neither. */
TEST_F(AppAckTest, ScriptedAppAckReleasesTheWaits)
{
    PRESPsWriter *w = appAckWriter(3);
    ASSERT_NE(nullptr, w);
    EXPECT_TRUE(eventually([&] { return firstUnacknowledged(w) == 4; }));
    EXPECT_EQ(3, appAckPending(w));
    const PRESOriginalWriterInfo second = identityOf(w, 2);
    auto one = waitOn([w, second](REDAWorker *wk) {
        return PRESPsWriter_waitForSampleAcknowledgment(w, &second, &kLong, wk);
    });
    auto all = waitOn(
        [w](REDAWorker *wk) { return PRESPsWriter_waitForAcknowledgments(w, &kLong, wk); });
    EXPECT_TRUE(eventually([&] { return registrations(w) == 2; }));
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_FALSE(one->done());
    EXPECT_FALSE(all->done());

    AppAck ack;
    ack.add(virtualGuidOf(w), 1, 3);
    COMMENDReaderService *reader = &srReader->head;
    PRESPsWriter *writer = w;
    MIGRtpsGuid writerGuid = {};
    withWriter(writer->selfWR, [&](PRESPsServiceWriterRW *rw) { writerGuid = rw->writer.guid; });
    int failReason = 0;
    ASSERT_EQ(1, reader->sendAppAck(reader, &failReason, &readers[0].reference, &writerGuid,
                                    &ack.ack, worker));
    EXPECT_EQ(PRES_RETCODE_OK, one->result());
    EXPECT_EQ(PRES_RETCODE_OK, all->result());
    EXPECT_EQ(0, appAckPending(w));
    EXPECT_EQ(0, registrations(w));
    /* now acknowledged: both waits return at once */
    EXPECT_EQ(PRES_RETCODE_OK, PRESPsWriter_waitForSampleAcknowledgment(w, &second, &kLong, worker));
    EXPECT_EQ(PRES_RETCODE_OK, PRESPsWriter_waitForAcknowledgments(w, &kLong, worker));
}

/* Three virtual writers, the history refusing the second: the first is
 * applied, the third never reached, the callback fails, and the waiter
 * the first part satisfied still wakes. */
TEST_F(AppAckTest, RefusedVirtualWriterStillWakesWhatTheOthersFreed)
{
    PRESPsWriter *w = appAckWriter(2);
    ASSERT_NE(nullptr, w);
    const PRESOriginalWriterInfo first = identityOf(w, 1);
    auto waiter = waitOn([w, first](REDAWorker *wk) {
        return PRESPsWriter_waitForSampleAcknowledgment(w, &first, &kLong, wk);
    });
    EXPECT_TRUE(eventually([&] { return registrations(w) == 1; }));

    g_realAssertAppAck = memory()->assertAppAck;
    memory()->assertAppAck = countingAssertAppAck;
    g_failAt = 2;
    AppAck ack;
    ack.add(virtualGuidOf(w), 1, 1);
    ack.add({0x0D0D0D0D, 5, 5, 0x1002}, 1, 1);
    ack.add({0x0E0E0E0E, 6, 6, 0x1002}, 1, 1);
    COMMENDWriterHandle handle;
    std::memset(&handle, 0, sizeof handle);
    std::memcpy(handle.word, &w->selfWR, sizeof w->selfWR);
    handle.word[4] = 0;
    const MIGRtpsGuid reader = readerGuid();
    const JIXNtpTime now = {0, 0};
    COMMENDWriterSampleListener &l = service->commendListeners.writerSampleListener;
    {
        LogCapture log;
        EXPECT_EQ(0, l.onAppAck(&l, &handle, &ack.ack, &reader, &reader, &now, worker));
        EXPECT_TRUE(log.contains("!assertAppAck")) << log.text();
    }
    EXPECT_EQ(2, g_calls);
    EXPECT_EQ(PRES_RETCODE_OK, waiter->result());
    EXPECT_EQ(1, appAckPending(w)); /* sample 2 is still kept */
}

/* An APP_ACK of one new sample handed to the callback on a worker whose
 * cursors are still to be made, with each allocation failing in turn: a
 * failed call leaves the worker's areas as it found them and the sample
 * acknowledged or not, as the call reports; the same APP_ACK on the test's
 * worker then acknowledges it. */
TEST_F(AppAckTest, AllocationFailuresApplyTheAppAckAsReported)
{
    PRESPsWriter *w = appAckWriter(1);
    ASSERT_NE(nullptr, w);
    COMMENDWriterHandle handle;
    std::memset(&handle, 0, sizeof handle);
    std::memcpy(handle.word, &w->selfWR, sizeof w->selfWR);
    const MIGRtpsGuid reader = readerGuid();
    const JIXNtpTime now = {0, 0};
    COMMENDWriterSampleListener &l = service->commendListeners.writerSampleListener;
    {
        AppAck first;
        first.add(virtualGuidOf(w), 1, 1);
        ASSERT_EQ(1, l.onAppAck(&l, &handle, &first.ack, &reader, &reader, &now, worker));
        ASSERT_EQ(0, appAckPending(w));
    }
    int failures = 0;
    uint32_t v = 1;
    for (jixtest::AllocationFailureSweep sweep("app ack", 100000, jixtest::SweptThreads::Calling);
         sweep.next();) {
        SCOPED_TRACE(sweep.step());
        ASSERT_EQ(1, write(w, ++v));
        ASSERT_EQ(1, appAckPending(w));
        AppAck ack;
        ack.add(virtualGuidOf(w), v, v);
        const auto run = jixtest::sweepOnFreshWorker(sweep, factory, [&](REDAWorker *fresh) {
            return l.onAppAck(&l, &handle, &ack.ack, &reader, &reader, &now, fresh);
        });
        ASSERT_TRUE(run.made);
        const int ok = run.answer;
        const bool complete = run.complete;
        EXPECT_EQ(ok ? 0 : 1, appAckPending(w));
        if (complete) {
            EXPECT_EQ(1, ok);
            continue;
        }
        ++failures;
        if (ok) continue;
        LogCapture quiet;
        EXPECT_EQ(1, l.onAppAck(&l, &handle, &ack.ack, &reader, &reader, &now, worker))
            << quiet.text();
        EXPECT_EQ(0, appAckPending(w));
    }
    EXPECT_GT(failures, 1);
}
