/* A reliable writer the real service enabled, matched through the real
 * reliable writer service with a remote reader on 127.0.0.1 that sends no
 * positive acknowledgments: the writer service reports the acknowledgment
 * mode, and from then on the write road paces the writer by the sample
 * keep duration as its settings ask (spin wait on: each write past the
 * threshold of kept samples is followed by a pause of the keep duration
 * over the sample limit), and a write into a full history waits only
 * until its oldest sample's keep duration ends. */
#include "PsWriterRemoteReaderFixture.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

constexpr uint32_t kNonAckingReaderOid = 0x00000A07u;

class PsWriterNonAckingReaderPacing : public PsWriterRemoteReader {
protected:
    /* A keep-all reliable writer of four samples, kept 800 ms for readers
     * without positive acknowledgments, spin wait as asked. */
    PRESPsWriter *keepingWriter(uint32_t oid, bool spinWait, JIXNtpTime maxBlocking)
    {
        g_spinWait = spinWait;
        g_maxBlocking = maxBlocking;
        return enabledWriter(oid, true, [](PRESPsServiceWriterRW *rw) {
            rw->qos.history.kind = 1;
            rw->qos.resourceLimits.maxSamples = 4;
            rw->qos.resourceLimits.maxSamplesPerInstance = 4;
            rw->qos.maxSamples = 4;
            rw->qos.maxBlockingTime = g_maxBlocking;
            rw->qos.reliableSettings.minKeepDuration = {0, JIXNtpTime_fracFromNanosec(800000000)};
            rw->qos.reliableSettings.maxKeepDuration = {0, JIXNtpTime_fracFromNanosec(800000000)};
            rw->qos.reliableSettings.enableAdaptiveKeepDuration = 0;
            rw->qos.reliableSettings.enableSpinWait = g_spinWait ? 1 : 0;
        });
    }

    /* The writer service learns of a reader at 127.0.0.1 sending no
     * positive acknowledgments (nothing listens there). */
    void matchNonAcking(PRESPsWriter *writer)
    {
        ASSERT_NO_FATAL_FAILURE(matchReader(writer, 0, kNonAckingReaderOid, true));
        int32_t mode = -1;
        withWriter(writer->selfWR, [&](PRESPsServiceWriterRW *w) { mode = w->keepDurationMode; });
        ASSERT_EQ(1, mode) << "the writer service reported no reader without positive acks";
    }

    static inline bool g_spinWait = false;
    static inline JIXNtpTime g_maxBlocking = {0, 0};
};

using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point begin)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count();
}

/* Four samples kept 800 ms: 200 ms apart once three are kept (the
 * threshold, four minus a quarter), so the writer does not outrun the
 * keep duration; without spin wait no write pauses. */
TEST_F(PsWriterNonAckingReaderPacing, WritesPastTheThresholdPauseForTheKeepDurationShare)
{
    struct Case {
        const char *name;
        uint32_t oid;
        bool spinWait;
        long long third;    /* at least, ms */
        long long firstTwo; /* below, ms */
    } const cases[] = {
        {"spin wait", 0x00000B02u, true, 200, 100},
        {"no spin wait", 0x00000C02u, false, 0, 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsWriter *w = keepingWriter(c.oid, c.spinWait, {0, 0});
        ASSERT_NE(nullptr, w);
        ASSERT_NO_FATAL_FAILURE(matchNonAcking(w));
        const Clock::time_point begin = Clock::now();
        ASSERT_EQ(1, write(w, 1));
        ASSERT_EQ(1, write(w, 2));
        EXPECT_LT(msSince(begin), c.firstTwo) << "a write below the threshold paused";
        const Clock::time_point third = Clock::now();
        int32_t reason = 0;
        ASSERT_EQ(1, write(w, 3, &reason)) << std::hex << reason;
        const long long took = msSince(third);
        /* The share is 800 ms / 4 in NTP fractions, cut down, and the
         * pause is waited in whole milliseconds: it can end a millisecond
         * or two short of 200 ms (seen: 199), far above the 100 ms that
         * tells a write that did not pause. */
        EXPECT_GE(took, c.third - c.third / 50);
        if (!c.spinWait) {
            EXPECT_LT(took, 100);
        }
    }
}

/* A write into the full history with a long max_blocking_time returns
 * once the oldest kept sample's keep duration ends (800 ms), not at the
 * end of its budget: nothing else would make room, for no
 * acknowledgment comes. */
TEST_F(PsWriterNonAckingReaderPacing, AWriteIntoTheFullHistoryWaitsForTheOldestKeepDuration)
{
    PRESPsWriter *w = keepingWriter(0x00000D02u, false, {5, 0});
    ASSERT_NE(nullptr, w);
    ASSERT_NO_FATAL_FAILURE(matchNonAcking(w));
    const Clock::time_point begin = Clock::now();
    for (uint32_t v = 1; v <= 4; ++v) ASSERT_EQ(1, write(w, v));
    int32_t reason = 0;
    EXPECT_EQ(1, write(w, 5, &reason)) << std::hex << reason;
    const long long took = msSince(begin);
    EXPECT_GE(took, 700);
    EXPECT_LT(took, 3000) << "waited out its blocking budget";
}

}  // namespace
