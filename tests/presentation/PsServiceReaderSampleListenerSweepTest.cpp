/* The reader sample listener's new data, lost data and free count, and
 * the pending data-available notice of a subscriber's readers, under
 * allocation failures on a worker whose cursors are still to be made
 * (each cursor start then allocates): over the fixture of the listener's
 * tests, a keyless reader fed by an active primary channel and by an
 * inactive second channel the call reactivates. Every failed run leaves
 * the worker's areas as it found them and the match, writer and pair
 * counts (or the pending notice) agreeing; the call again on the test's
 * worker then does its work. */
#include "presentation/PsServiceReaderDelivery.h"

#include "FreshWorkerSweep.h"
#include "PsServiceReaderSampleListenerFixture.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using rsl::RemoteWriterRO;

int g_dataAvailable = 0;
void countDataAvailable(PRESPsReaderListener *, PRESPsReader *, REDAWorker *) { ++g_dataAvailable; }

class ReaderSampleListenerSweepTest : public rsl::DeliveryFixture {
protected:
    std::vector<int32_t> take(PRESPsServiceReaderRW *rw)
    {
        psread::Lent l = read(rw, 1, -1, -1);
        std::vector<int32_t> v = values(l);
        finish(rw, l);
        return v;
    }
};

TEST_F(ReaderSampleListenerSweepTest, AllocationFailuresInNewDataLeaveTheCountsAgreeing)
{
    struct Case {
        const char *name;
        int32_t channel; /* the channel the sample comes on */
        bool inactive;   /* the channel is inactive before the sample */
    } const cases[] = {{"active primary channel", 0, false}, {"inactive second channel", 1, true}};
    PRESPsServiceReaderRW *rw = enabledReader(0x104);
    ASSERT_NE(nullptr, rw);
    PRESPsServiceRemoteWriterRW *w = makeWriter(2);
    ASSERT_NE(nullptr, w);
    RemoteWriterRO refs[2];
    PRESPsServiceMatchingRW *m[2] = {makeMatch(rw, 0, &refs[0]), makeMatch(rw, 1, &refs[1])};
    ASSERT_NE(nullptr, m[0]);
    ASSERT_NE(nullptr, m[1]);
    int64_t sn[2] = {0, 0};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int failures = 0;
        for (jixtest::AllocationFailureSweep sweep(c.name); sweep.next();) {
            SCOPED_TRACE(sweep.step());
            /* the primary channel active, the second as the case says */
            m[0]->state = PRES_PS_SERVICE_MATCH_STATE_ACTIVE;
            m[1]->state = c.inactive ? PRES_PS_SERVICE_MATCH_STATE_INACTIVE
                                     : PRES_PS_SERVICE_MATCH_STATE_ACTIVE;
            const int32_t active = c.inactive ? 1 : 2;
            m[0]->activePairChannelCount = active;
            m[1]->activePairChannelCount = 0;
            w->activeChannelCount = active;
            const RemoteWriterRO &ref = refs[c.channel];
            const int64_t first = ++sn[c.channel];
            const int32_t value = static_cast<int32_t>(first);
            const auto run = jixtest::sweepOnFreshWorker(sweep, factory, [&](REDAWorker *fresh) {
                return newData(ref, first, value, false, fresh);
            });
            ASSERT_TRUE(run.made);
            const int accepted = run.answer;
            const bool complete = run.complete;
            /* the channel counted active exactly when its match is */
            const bool now = m[c.channel]->state == PRES_PS_SERVICE_MATCH_STATE_ACTIVE;
            const int32_t expected = active + (c.inactive && now ? 1 : 0);
            EXPECT_EQ(expected, w->activeChannelCount);
            EXPECT_EQ(expected, m[0]->activePairChannelCount);
            const std::vector<int32_t> stored = take(rw);
            if (accepted) {
                EXPECT_EQ(std::vector<int32_t>({value}), stored);
            }
            if (complete) {
                EXPECT_EQ(1, accepted);
                EXPECT_TRUE(now);
                continue;
            }
            ++failures;
            if (accepted) continue;
            /* the next sample on the test's worker is stored */
            const int64_t again = ++sn[c.channel];
            {
                LogCapture quiet;
                EXPECT_EQ(1, newData(ref, again, static_cast<int32_t>(again)));
            }
            EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m[c.channel]->state);
            EXPECT_EQ(2, w->activeChannelCount);
            EXPECT_EQ(2, m[0]->activePairChannelCount);
            EXPECT_EQ(std::vector<int32_t>({static_cast<int32_t>(again)}), take(rw));
        }
        EXPECT_GT(failures, 3);
    }
}

/* Lost data on a worker whose cursors are still to be made, reactivating
 * the inactive second channel: a failed run reactivates the channel with
 * the writer's and pair's counts or not at all, and counts the loss only
 * with it; the loss again on the test's worker is counted. */
TEST_F(ReaderSampleListenerSweepTest, AllocationFailuresInLostDataLeaveTheCountsAgreeing)
{
    PRESPsServiceReaderRW *rw = enabledReader(0x104);
    ASSERT_NE(nullptr, rw);
    PRESPsServiceRemoteWriterRW *w = makeWriter(2);
    ASSERT_NE(nullptr, w);
    RemoteWriterRO refs[2];
    PRESPsServiceMatchingRW *m[2] = {makeMatch(rw, 0, &refs[0]), makeMatch(rw, 1, &refs[1])};
    ASSERT_NE(nullptr, m[0]);
    ASSERT_NE(nullptr, m[1]);
    const COMMENDReaderSampleListener &l = service->commendListeners.readerSampleListener;
    const JIXNtpTime now = {300, 0};
    COMMENDBitmap bitmap;
    std::memset(&bitmap, 0, sizeof bitmap);
    int failures = 0;
    int64_t lead = 0;
    for (jixtest::AllocationFailureSweep sweep("lost data"); sweep.next();) {
        SCOPED_TRACE(sweep.step());
        m[0]->state = PRES_PS_SERVICE_MATCH_STATE_ACTIVE;
        m[1]->state = PRES_PS_SERVICE_MATCH_STATE_INACTIVE;
        m[0]->activePairChannelCount = 1;
        m[1]->activePairChannelCount = 0;
        w->activeChannelCount = 1;
        const int32_t lostBefore = rw->statuses.sampleLost.totalCount;
        bitmap.lead = REDASequenceNumber_fromInt64(++lead);
        const auto run = jixtest::sweepOnFreshWorker(sweep, factory, [&](REDAWorker *fresh) {
            l.onLostData(&l, &bitmap, -1, &now, 3, &refs[1], fresh);
        });
        ASSERT_TRUE(run.made);
        const bool complete = run.complete;
        const bool active = m[1]->state == PRES_PS_SERVICE_MATCH_STATE_ACTIVE;
        EXPECT_EQ(active ? 2 : 1, w->activeChannelCount);
        EXPECT_EQ(active ? 2 : 1, m[0]->activePairChannelCount);
        const int32_t lost = rw->statuses.sampleLost.totalCount - lostBefore;
        if (!active) {
            EXPECT_EQ(0, lost);
        }
        if (complete) {
            EXPECT_TRUE(active);
            EXPECT_EQ(3, lost);
            continue;
        }
        ++failures;
        if (active) continue;
        {
            LogCapture quiet;
            l.onLostData(&l, &bitmap, -1, &now, 3, &refs[1], worker);
        }
        EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m[1]->state);
        EXPECT_EQ(2, w->activeChannelCount);
        EXPECT_EQ(2, m[0]->activePairChannelCount);
        EXPECT_EQ(3, rw->statuses.sampleLost.totalCount - lostBefore);
    }
    EXPECT_GT(failures, 3);
}

/* The subscriber's readers told of their pending data on a worker whose
 * cursors are still to be made: a failed run tells the reader once and
 * clears its notice, or leaves the notice pending untold; telling again on
 * the test's worker then tells it. */
TEST_F(ReaderSampleListenerSweepTest, AllocationFailuresInNotifyingLeaveTheNoticePending)
{
    PRESPsServiceReaderRW *rw = enabledReader(0x104);
    ASSERT_NE(nullptr, rw);
    PRESPsReaderListener listener = {};
    listener.onDataAvailable = countDataAvailable;
    rw->listener = &listener;
    rw->listenerMask = PRES_STATUS_DATA_AVAILABLE;
    int failures = 0;
    for (jixtest::AllocationFailureSweep sweep("notify readers"); sweep.next();) {
        SCOPED_TRACE(sweep.step());
        rw->reader.dataAvailablePending = 1;
        group->group.dataOnReadersPending = 1;
        g_dataAvailable = 0;
        const auto run = jixtest::sweepOnFreshWorker(sweep, factory, [&](REDAWorker *fresh) {
            return PRESPsService_notifyPsReaders(service, &group->group.selfWR, fresh);
        });
        ASSERT_TRUE(run.made);
        const int ok = run.answer;
        const bool complete = run.complete;
        EXPECT_EQ(g_dataAvailable == 0 ? 1 : 0, rw->reader.dataAvailablePending);
        EXPECT_LE(g_dataAvailable, 1);
        if (complete) {
            EXPECT_EQ(1, ok);
            EXPECT_EQ(1, g_dataAvailable);
            continue;
        }
        ++failures;
        if (g_dataAvailable == 1) continue;
        {
            LogCapture quiet;
            EXPECT_EQ(1, PRESPsService_notifyPsReaders(service, &group->group.selfWR, worker));
        }
        EXPECT_EQ(1, g_dataAvailable);
        EXPECT_EQ(0, rw->reader.dataAvailablePending);
    }
    EXPECT_GT(failures, 1);
    rw->listener = nullptr;
}

/* The free count asked on a worker whose cursors are still to be made,
 * reactivating the inactive second channel: a failed run answers 0 and
 * reactivates the channel with the writer's and pair's counts or not at
 * all; asked again on the test's worker it answers the queue's room. */
TEST_F(ReaderSampleListenerSweepTest, AllocationFailuresInTheFreeCountLeaveTheCountsAgreeing)
{
    PRESPsServiceReaderRW *rw = enabledReader(0x104);
    ASSERT_NE(nullptr, rw);
    PRESPsServiceRemoteWriterRW *w = makeWriter(2);
    ASSERT_NE(nullptr, w);
    RemoteWriterRO refs[2];
    PRESPsServiceMatchingRW *m[2] = {makeMatch(rw, 0, &refs[0]), makeMatch(rw, 1, &refs[1])};
    ASSERT_NE(nullptr, m[0]);
    ASSERT_NE(nullptr, m[1]);
    const COMMENDReaderSampleListener &l = service->commendListeners.readerSampleListener;
    const uint32_t room = l.onGetFreeCount(&l, &refs[0], worker);
    ASSERT_GT(room, 0u);
    int failures = 0;
    for (jixtest::AllocationFailureSweep sweep("free count"); sweep.next();) {
        SCOPED_TRACE(sweep.step());
        m[1]->state = PRES_PS_SERVICE_MATCH_STATE_INACTIVE;
        m[0]->activePairChannelCount = 1;
        w->activeChannelCount = 1;
        const auto run = jixtest::sweepOnFreshWorker(sweep, factory, [&](REDAWorker *fresh) {
            return l.onGetFreeCount(&l, &refs[1], fresh);
        });
        ASSERT_TRUE(run.made);
        const uint32_t free = run.answer;
        const bool complete = run.complete;
        const bool active = m[1]->state == PRES_PS_SERVICE_MATCH_STATE_ACTIVE;
        EXPECT_EQ(active ? 2 : 1, w->activeChannelCount);
        EXPECT_EQ(active ? 2 : 1, m[0]->activePairChannelCount);
        if (complete) {
            EXPECT_TRUE(active);
            EXPECT_EQ(room, free);
            continue;
        }
        ++failures;
        if (active) continue;
        EXPECT_EQ(0u, free);
        {
            LogCapture quiet;
            EXPECT_EQ(room, l.onGetFreeCount(&l, &refs[1], worker));
        }
        EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m[1]->state);
        EXPECT_EQ(2, w->activeChannelCount);
        EXPECT_EQ(2, m[0]->activePairChannelCount);
    }
    EXPECT_GT(failures, 3);
}

}  // namespace
