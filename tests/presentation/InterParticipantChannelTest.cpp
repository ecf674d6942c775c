/* The liveliness channel's endpoint settings and mask bits, and its
 * automatic event chains on a real facade's event thread: a finite rate
 * writes periodically, an infinite one stops, two rate changes in a row
 * leave one chain, a stale event drops itself. The channel here has no
 * endpoints: every automatic write it attempts fails and is logged, which
 * is how the firings are counted. */
#include "presentation/InterParticipantChannel.h"

#include "reliability/ActiveFacadeTestSupport.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

namespace {

// Checks the channel at three depths: functions that turn a given property into endpoint settings
// and mask bits, event chains run by a facade's own thread, and the event listener called by hand
// with prepared storage. The chain tests start with a rate change, sleep, and count captured log
// lines. Each rate change raises the epoch of its index, and an event carries the epoch it belongs
// to, so an event whose epoch has passed ends its chain. The two messages tell the index's plain
// writer from its secure one.
const char *const kWriteFailed = "Write using non-secure endpoint failed";
const char *const kSecureWriteFailed = "Write using secure endpoint failed";

// Counts matching lines, not occurrences, so one failed write counts once.
int countOf(const LogCapture &log, const char *needle)
{
    int n = 0;
    for (const std::string &line : log.lines()) {
        if (line.find(needle) != std::string::npos) ++n;
    }
    return n;
}

// Starts from the defaults and then moves fields to values that are easy to recognize. Some must
// reach the endpoint, such as the nack period of 7 s; others are there to be ignored or replaced,
// such as the receive window of 99.
PRESInterParticipantProperty givenProperty()
{
    PRESInterParticipantProperty p;
    // Fields not set below, readerReliable among them, are 0 rather than indeterminate.
    std::memset(&p, 0, sizeof p);
    p.readerProperty = *PRESPsServiceReaderProperty_getDefault();
    p.writerProperty = *PRESPsServiceWriterProperty_getDefault();
    p.readerProperty.resourceLimits.maxSamples = 64;
    p.readerProperty.readerResourceLimits.maxRemoteWriters = 32;
    p.readerProperty.reliableSettings.nackPeriod = {7, 0};
    p.readerProperty.reliableSettings.receiveWindowSize = 99;
    p.writerProperty.resourceLimits.maxSamples = 32;
    p.writerProperty.writerResourceLimits.initialConcurrentBlockingThreads = 9;
    p.writerProperty.protocol.reliable.heartbeatPeriod = {3, 0};
    p.writerProperty.protocol.reliable.multicastResendThreshold = 7;
    p.transportPriority = 12;
    std::strcpy(reinterpret_cast<char *>(p.transportAliases), "builtin.udpv4");
    p.cdrPaddingKind = 2;
    return p;
}

TEST(InterParticipantChannelSettings, ReaderPropertyAsListed)
{
    for (int reliable : {0, 1}) {
        PRESInterParticipantProperty p = givenProperty();
        p.readerReliable = reliable;
        // Left uninitialized on purpose of the check: what is compared below has to be written by
        // the fill function.
        PRESPsServiceReaderProperty r;
        PRESInterParticipantReader_fillProperty(&r, &p);
        EXPECT_EQ(reliable ? PRES_RELIABILITY_RELIABLE : PRES_RELIABILITY_BEST_EFFORT,
                  r.reliability.kind);
        EXPECT_EQ(1, r.durability.kind) << "transient local";
        // Kind 0 with depth 1 keeps only the last sample of each instance, enough for a liveliness
        // assertion, where a newer one replaces the older.
        EXPECT_EQ(0, r.history.kind);
        EXPECT_EQ(1, r.history.depth);
        // Only the two lowest flag bits are compared; other flags may change without failing this.
        EXPECT_EQ(PRES_PS_ENDPOINT_FLAG_STATEFUL, r.flags & 0x3u);
        EXPECT_EQ(64, r.resourceLimits.maxSamples);
        EXPECT_EQ(32, r.readerResourceLimits.maxRemoteWriters);
        EXPECT_EQ(7, r.reliableSettings.nackPeriod.sec);
        /* not taken over: the default's */
        EXPECT_EQ(PRESPsServiceReaderProperty_getDefault()->reliableSettings.receiveWindowSize,
                  r.reliableSettings.receiveWindowSize);
        EXPECT_EQ(12, r.transportPriority);
        EXPECT_STREQ("builtin.udpv4", reinterpret_cast<const char *>(r.transportAliases));
        EXPECT_EQ(2, r.typeSupport.cdrPaddingKind);
    }
}

TEST(InterParticipantChannelSettings, WriterPropertyAsListed)
{
    // readerReliable is 0 here, and the writer is expected to be reliable all the same.
    PRESInterParticipantProperty p = givenProperty();
    PRESPsServiceWriterProperty w;
    PRESInterParticipantWriter_fillProperty(&w, &p);
    EXPECT_EQ(PRES_RELIABILITY_RELIABLE, w.reliability.kind);
    EXPECT_EQ(1, w.durability.kind);
    EXPECT_EQ(0, w.liveliness.kind);
    EXPECT_EQ(JIX_NTP_TIME_SEC_INFINITE, w.liveliness.leaseDuration.sec);
    EXPECT_EQ(3, w.liveliness.assertionsPerLeaseDuration);
    EXPECT_EQ(0, w.history.kind);
    EXPECT_EQ(1, w.history.depth);
    EXPECT_EQ(PRES_PS_ENDPOINT_FLAG_STATEFUL, w.flags & 0x3u);
    EXPECT_EQ(32, w.resourceLimits.maxSamples);
    // Fixed by the channel: the given 9 is replaced by 1, just as the resend threshold of 7
    // becomes 2 below.
    EXPECT_EQ(1, w.writerResourceLimits.initialConcurrentBlockingThreads);
    // Taken over from the given property, unlike the virtual heartbeat settings after it, which
    // are set to an infinite period and -1 samples.
    EXPECT_EQ(3, w.protocol.reliable.heartbeatPeriod.sec);
    EXPECT_EQ(JIX_NTP_TIME_SEC_INFINITE, w.protocol.reliable.virtualHeartbeatPeriod.sec);
    EXPECT_EQ(-1, w.protocol.reliable.samplesPerVirtualHeartbeat);
    EXPECT_EQ(150, w.protocol.reliable.keepDurationIncreaseFactor);
    EXPECT_EQ(2, w.protocol.reliable.multicastResendThreshold);
    EXPECT_EQ(0, w.protocol.reliable.enableMulticastPeriodicHeartbeat);
    EXPECT_EQ(12, w.transportPriority);
    EXPECT_EQ(2, w.typeSupport.cdrPaddingKind);
    EXPECT_EQ(0, w.topicQueryDispatch.enable);
}

/* Instance and sample bounds as given (in remote participants) and as the
 * endpoints get them: a reader holds two keys a participant, a writer its
 * own two keys; unlimited stays unlimited. */
TEST(InterParticipantChannelSettings, BoundsCountTwoKeysAParticipant)
{
    struct Case {
        int32_t given;
        int32_t readerInstances;
        int32_t writerBound;
    };
    // The reader's instances double, 5 to 10, while the writer takes the given value but at least
    // 2, so 0 becomes 2 and 5 stays 5. Both need a way around the plain arithmetic: doubling
    // INT32_MAX would overflow, so it stays put, and -1 means unlimited and must not be raised to
    // 2 or doubled to -2.
    const Case cases[] = {
        {-1, -1, -1}, {0, 0, 2},  {1, 2, 2},
        {2, 4, 2},    {5, 10, 5}, {INT32_MAX, INT32_MAX, INT32_MAX},
    };
    for (const Case &c : cases) {
        PRESInterParticipantProperty p = givenProperty();
        p.readerProperty.resourceLimits.maxInstances = c.given;
        p.writerProperty.resourceLimits.maxInstances = c.given;
        p.writerProperty.resourceLimits.maxSamples = c.given;
        PRESPsServiceReaderProperty r;
        PRESInterParticipantReader_fillProperty(&r, &p);
        PRESPsServiceWriterProperty w;
        PRESInterParticipantWriter_fillProperty(&w, &p);
        EXPECT_EQ(c.readerInstances, r.resourceLimits.maxInstances) << c.given;
        // The sample bound is not scaled with the instances; 64 goes through in every row.
        EXPECT_EQ(64, r.resourceLimits.maxSamples) << c.given << ": samples as given";
        EXPECT_EQ(c.writerBound, w.resourceLimits.maxInstances) << c.given;
        EXPECT_EQ(c.writerBound, w.resourceLimits.maxSamples) << c.given;
    }
}

TEST(InterParticipantChannelSettings, MaskBitsOnlyForEndpointsThatExist)
{
    // Only the addresses of these two matter. Their contents are never set, so the mask functions
    // may test the pointers but not read through them.
    PRESPsReader reader;
    PRESPsWriter writer;
    PRESInterParticipantReader r = {};
    PRESInterParticipantWriter w = {};
    EXPECT_EQ(0u, PRESInterParticipantReader_getEndpointMask(&r) |
                      PRESInterParticipantWriter_getEndpointMask(&w));
    r.reader = &reader;
    w.writer = &writer;
    // 0x800 for the reader and 0x400 for the writer. The secure bits below are added to these, not
    // put in their place.
    EXPECT_EQ(0xC00u, PRESInterParticipantReader_getEndpointMask(&r) |
                          PRESInterParticipantWriter_getEndpointMask(&w));
    r.secureReader = &reader;
    w.secureWriter = &writer;
    EXPECT_EQ(0x800u | 0x200000u, PRESInterParticipantReader_getEndpointMask(&r));
    EXPECT_EQ(0x400u | 0x100000u, PRESInterParticipantWriter_getEndpointMask(&w));
}

class InterParticipantChannelEvents : public ActiveFacadeFixture {
protected:
    void SetUp() override
    {
        ActiveFacadeFixture::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be asked
        // for here before the facade is made.
        if (HasFatalFailure()) return;
        facade = make(property(0x51));
        ASSERT_NE(nullptr, facade);
        std::memset(&channel, 0, sizeof channel);
        // The facade is all the channel gets: enough to post events, while every write fails for
        // want of a writer.
        channel.facade = &facade->head;
        PRESInterParticipant_initializeEvents(&channel);
    }
    void TearDown() override
    {
        // Runs before the base teardown, while the channel still exists, so that events still
        // pending on the facade are cut off from it first.
        PRESInterParticipant_orphanEvents(&channel);
        ActiveFacadeFixture::TearDown();
    }

    // Index 0 is the plain writer's chain and 1 the secure one's; each has its own rate and epoch.
    void changeRate(JIXNtpTime rate, int secure = 0)
    {
        PRESInterParticipant_changeAutomaticLivelinessRate(&channel, &rate, secure, worker);
    }
    static void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

    COMMENDActiveFacade *facade = nullptr;
    PRESInterParticipant channel;
};

// The fraction counts in units of 2^-32 s: 858993459 / 4294967296 is 0.2 s.
constexpr JIXNtpTime k200ms = {0, 858993459u};
constexpr JIXNtpTime kInfinite = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};

TEST_F(InterParticipantChannelEvents, FiniteRateWritesAndInfiniteStops)
{
    LogCapture log;
    changeRate(k200ms);
    // Read atomically because the event thread uses the epoch too. The change of index 0 must
    // leave index 1 alone.
    EXPECT_EQ(1, __atomic_load_n(&channel.eventEpoch[0], __ATOMIC_ACQUIRE));
    EXPECT_EQ(0, __atomic_load_n(&channel.eventEpoch[1], __ATOMIC_ACQUIRE));
    pause(1100);
    const int fired = countOf(log, kWriteFailed);
    // 1100 ms at 200 ms a period is about five writes; 3 to 6 leaves room for a slow or uneven
    // scheduler.
    EXPECT_GE(fired, 3);
    EXPECT_LE(fired, 6);
    EXPECT_EQ(0, countOf(log, kSecureWriteFailed)) << "automatic writes only on the index's writer";

    changeRate(kInfinite);
    // Longer than one 200 ms period, so an event already queued has come due and dropped out
    // before the log is cleared. A chain still alive would then write about three times in the 700
    // ms that follow.
    pause(250); /* at most one event was already firing */
    log.clear();
    pause(700);
    EXPECT_EQ(0, countOf(log, kWriteFailed));

    changeRate(k200ms); /* a fresh chain */
    pause(700);
    EXPECT_GE(countOf(log, kWriteFailed), 2);
}

TEST_F(InterParticipantChannelEvents, TwoRateChangesLeaveOneChain)
{
    LogCapture log;
    changeRate(k200ms);
    changeRate(k200ms);
    // The event of the first change carries epoch 1 and finds 2 when it fires, which is what ends
    // the first chain.
    EXPECT_EQ(2, __atomic_load_n(&channel.eventEpoch[0], __ATOMIC_ACQUIRE));
    pause(1100);
    const int fired = countOf(log, kWriteFailed);
    EXPECT_GE(fired, 3);
    EXPECT_LE(fired, 6) << "two chains would write about ten times";
}

TEST_F(InterParticipantChannelEvents, StaleEventDropsWithoutWriting)
{
    LogCapture log;
    // Infinite rates raise the epoch without posting an event, so the event thread adds no lines
    // to the counts of the direct calls below.
    changeRate(kInfinite);
    changeRate(kInfinite); /* epoch 2, no event */
    unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
    // Event storage holds two words, the epoch and the index. This is epoch 1 of index 0, while
    // the channel is at 2, so the listener returns 0 and the event is not scheduled again.
    const int32_t stale[2] = {1, 0};
    std::memcpy(storage, stale, sizeof stale);
    JIXNtpTime next = {0, 0};
    JIXNtpTime snoozeOut = {0, 0};
    const JIXNtpTime now = {100, 0};
    const JIXNtpTime zero = {0, 0};
    EXPECT_EQ(0, PRESInterParticipantEventGeneratorListener_onEvent(
                     &channel.eventListener, &next, &snoozeOut, &now, &now, &zero, storage,
                     worker));
    EXPECT_EQ(0, countOf(log, kWriteFailed));

    const int32_t live[2] = {2, 0};
    std::memcpy(storage, live, sizeof live);
    changeRate(kInfinite); /* epoch 3 */
    // Matches the channel's epoch of 3, so the listener tries the write and returns 1 although it
    // fails: one lost assertion must not end the periodic ones.
    const int32_t current[2] = {3, 0};
    std::memcpy(storage, current, sizeof current);
    EXPECT_EQ(1, PRESInterParticipantEventGeneratorListener_onEvent(
                     &channel.eventListener, &next, &snoozeOut, &now, &now, &zero, storage,
                     worker));
    EXPECT_EQ(1, countOf(log, kWriteFailed)) << "a failed write keeps the chain";
    // Adding an infinite rate to a time of 100 s gives infinity, not an overflowed number.
    EXPECT_EQ(JIX_NTP_TIME_SEC_INFINITE, next.sec) << "now + an infinite rate";

    /* The secure index keeps an epoch of its own. */
    changeRate(k200ms, 1);
    // Brings index 1 to epoch 2 while index 0 stands at 3, and makes the event posted by the
    // finite rate before it stale. The prepared {2, 1} is current only if the two epochs are kept
    // apart.
    changeRate(kInfinite, 1);
    const int32_t secureLive[2] = {2, 1};
    std::memcpy(storage, secureLive, sizeof secureLive);
    log.clear();
    EXPECT_EQ(1, PRESInterParticipantEventGeneratorListener_onEvent(
                     &channel.eventListener, &next, &snoozeOut, &now, &now, &zero, storage,
                     worker));
    EXPECT_EQ(0, countOf(log, kWriteFailed)) << "the secure writer is absent: nothing tried";
}

}  // namespace
