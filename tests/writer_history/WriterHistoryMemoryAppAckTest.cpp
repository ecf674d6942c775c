/* Tests of the in-memory writer history's application and durable
 * acknowledgment: remote readers that ask for application acknowledgment,
 * acknowledgment messages (in memory and as a peer's bytes), durable
 * subscriptions, the per-session virtual writer information and the mends
 * of peer input. The invariant checker runs after every operation. */
#include "writer_history/WriterHistoryMemory.h"

#include "WriterHistoryMemoryTestFixture.h"

#include "writer_history/WriterHistoryDurableSubscriptionManager.h"
#include "writer_history/WriterHistoryLog.h"
#include "writer_history/WriterHistoryRemoteReaderManager.h"
#include "writer_history/WriterHistoryVirtualWriterList.h"

#include "datastruct/Worker.h"
#include "platform/HeapTestSupport.h"
#include "rtps/RtpsContent.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"
#include "support/TestTiming.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using AllMasks = ScopedLogMasks<WriterHistoryLog_getBitmaps, WriterHistoryLog_setBitmaps>;
using Intervals = std::vector<std::pair<int64_t, int64_t>>;

/* What onApplicationAcknowledgement saw: virtual SN, session SN, response. */
struct AckCall {
    int64_t virtualSn;
    int64_t sessionSn;
    std::string response;
};
std::vector<AckCall> g_ackCalls;
int g_ackCallResult = 0;

int onAppAck(void *, const MIGRtpsGuid *, const REDASequenceNumber *virtualSn,
             const void *sessionSn, const void *response, int32_t length, void *, int32_t,
             void *sample, void *context)
{
    EXPECT_NE(nullptr, sample);
    EXPECT_NE(nullptr, context);
    g_ackCalls.push_back(
        {sn64(*virtualSn), sn64(*static_cast<const REDASequenceNumber *>(sessionSn)),
         response == nullptr
             ? std::string()
             : std::string(static_cast<const char *>(response), static_cast<size_t>(length))});
    return g_ackCallResult;
}

void putBe32(std::vector<char> &b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<char>((v >> s) & 0xFF));
}
void putLe32(std::vector<char> &b, uint32_t v)
{
    for (int s = 0; s < 32; s += 8) b.push_back(static_cast<char>((v >> s) & 0xFF));
}
void putLe16(std::vector<char> &b, uint16_t v)
{
    b.push_back(static_cast<char>(v & 0xFF));
    b.push_back(static_cast<char>(v >> 8));
}

/* A little-endian APP_ACK body for one virtual writer as a peer sends it;
 * responses[i] (when given and not empty) rides on interval i. */
std::vector<char> appAckBody(const MIGRtpsGuid &writer, const Intervals &intervals,
                             const std::vector<std::string> &responses = {})
{
    std::vector<char> b;
    putLe32(b, 1);
    putBe32(b, writer.hostId);
    putBe32(b, writer.appId);
    putBe32(b, writer.instanceId);
    putBe32(b, writer.objectId);
    std::vector<char> part;
    for (size_t i = 0; i < intervals.size(); ++i) {
        const std::string response = i < responses.size() ? responses[i] : std::string();
        for (int64_t v : {intervals[i].first, intervals[i].second}) {
            putLe32(part, static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
            putLe32(part, static_cast<uint32_t>(v));
        }
        part.push_back(0);
        part.push_back(response.empty() ? 1 : 0);
        putLe16(part, static_cast<uint16_t>(response.size()));
        part.insert(part.end(), response.begin(), response.end());
        while (part.size() % 4 != 0) part.push_back(0);
    }
    putLe16(b, static_cast<uint16_t>(intervals.size()));
    putLe16(b, static_cast<uint16_t>(part.size() + 4 < 16 ? 16 : part.size() + 4));
    b.insert(b.end(), part.begin(), part.end());
    while (part.size() + 4 < 16) {
        b.push_back(0);
        part.push_back(0);
    }
    putLe32(b, 7); /* acknowledgment cycle */
    return b;
}

class MemoryAppAckTest : public MemoryAckTest {
protected:
    void SetUp() override
    {
        MemoryAckTest::SetUp();
        p_.appAckEnabled = 1;
        g_ackCalls.clear();
        g_ackCallResult = 0;
    }
    static MIGRtpsGuid reader(uint32_t n) { return MIGRtpsGuid{9, 9, n, 0x107}; }
    /* assertFlag 0: the reader stopped making progress (no longer
     * tracked); 1: asserted. */
    int assertReader(const MIGRtpsGuid &g, const char *subscription = nullptr, int appAck = 1,
                     int32_t session = 0, int *changed = nullptr, int assertFlag = 1)
    {
        int c = -1;
        const int r = plugin_->assertRemoteReader(plugin_, &c, h_, nullptr, &g, subscription,
                                                  appAck, session, assertFlag);
        if (changed != nullptr) *changed = c;
        check();
        return r;
    }
    int removeReader(const MIGRtpsGuid &g, int *changed, int appAck = 1)
    {
        const int r = plugin_->removeRemoteReader(plugin_, changed, h_, nullptr, &g, appAck, 0);
        check();
        return r;
    }
    /* A peer's message for one virtual writer, through the wire view. */
    int appAck(const MIGRtpsGuid &from, const MIGRtpsGuid &writer, const Intervals &intervals,
               int *changed, void *responseContext = nullptr,
               const std::vector<std::string> &responses = {}, int32_t session = 0)
    {
        std::vector<char> body = appAckBody(writer, intervals, responses);
        MIGRtpsAppAck message;
        char *cursor = body.data();
        EXPECT_EQ(1,
                  MIGRtpsAppAck_setFromBuffer(&message, &cursor, static_cast<int>(body.size()), 1));
        MIGRtpsAppAckPerVirtualWriter *entry = MIGRtpsAppAck_getFirstVirtualWriter(&message);
        EXPECT_NE(nullptr, entry);
        if (entry == nullptr) return -1;
        const int r = plugin_->assertAppAck(plugin_, changed, h_, entry, nullptr, &from, session,
                                            &now_, responseContext);
        check();
        return r;
    }
    WriterHistoryVirtualWriter *ownWriter()
    {
        return WriterHistoryVirtualWriterList_findVirtualWriter(h_->virtualWriterList, &writer_);
    }
    Intervals appAckSet(WriterHistoryVirtualWriter *w)
    {
        Intervals out;
        for (REDASequenceNumberInterval *i =
                 REDASequenceNumberIntervalList_getFirstInterval(w->appAckSet);
             i != nullptr; i = REDASequenceNumberIntervalList_getNextInterval(w->appAckSet)) {
            out.emplace_back(sn64(i->first), sn64(i->last));
        }
        return out;
    }
    int32_t appAckCount(int32_t session = 0)
    {
        int32_t count = -5;
        EXPECT_EQ(0,
                  plugin_->getAppAckNonReclaimableSamplesCount(plugin_, &count, h_, 1, &session));
        return count;
    }
    /* Adds one batch group of instance 1 to session 0, a sample per
     * add time. */
    void addTimedBatch(const std::vector<JIXNtpTime> &times)
    {
        ASSERT_TRUE(startBatchGroup(&batch_, static_cast<int32_t>(times.size()), 1));
        batch_.g.sampleTimes = times.data();
        ASSERT_EQ(0, plugin_->addBatchSampleGroup(plugin_, &batch_.g, h_, &times.front(),
                                                  &times.back(), nullptr));
        check();
    }
    /* Flushes session 0's batch and returns its loans at now. */
    void flushAndReturnLoans(const JIXNtpTime &now)
    {
        uint32_t count = 0;
        void *out[1] = {};
        int32_t ids[1] = {};
        ASSERT_EQ(0, plugin_->flushBatch(plugin_, &count, out, ids, nullptr, nullptr, h_, 1,
                                         &batch_.session));
        for (uint32_t i = 0; i < count; ++i) {
            int changed = 0;
            EXPECT_EQ(0, plugin_->returnSampleLoan(plugin_, &changed, h_, out[i], &now));
        }
        check();
    }
    void writeAndProtocolAck(int n)
    {
        for (int i = 0; i < n; ++i) ASSERT_EQ(0, add(1));
        int changed = 0;
        ASSERT_EQ(0, ack(0, 1000, &changed));
    }

    BatchGroup batch_;
};

/* ------------------------------------------------------------------------
 * Application acknowledgment */

TEST_F(MemoryAppAckTest, ReadersIntersectAndOnlyNewSamplesAreReported)
{
    listener_.onApplicationAcknowledgement = onAppAck;
    ASSERT_EQ(0, create());
    for (uint32_t n = 1; n <= 3; ++n) ASSERT_EQ(0, assertReader(reader(n)));
    writeAndProtocolAck(10);
    EXPECT_EQ(10u, entrySns().size()) << "protocol acknowledgment alone frees nothing";
    EXPECT_EQ(10, appAckCount());
    int changed = -1;
    ASSERT_EQ(0, appAck(reader(1), writer_, {{1, 10}}, &changed));
    EXPECT_EQ(0, changed);
    ASSERT_EQ(0, appAck(reader(2), writer_, {{1, 5}}, &changed));
    EXPECT_EQ(0, changed);
    ASSERT_EQ(0, appAck(reader(3), writer_, {{3, 8}}, &changed));
    EXPECT_EQ(1, changed);
    EXPECT_EQ((Intervals{{3, 5}}), appAckSet(ownWriter()));
    EXPECT_EQ((std::vector<int64_t>{1, 2, 6, 7, 8, 9, 10}), entrySns());
    EXPECT_EQ(7, appAckCount());
    EXPECT_EQ(7, h_->unackedSampleCount);
    /* The third reader widens its set: [1, 2] is new for it and for all. */
    int context = 0;
    ASSERT_EQ(0, appAck(reader(3), writer_, {{1, 8}}, &changed, &context, {"ok"}));
    EXPECT_EQ(1, changed);
    EXPECT_EQ((Intervals{{1, 5}}), appAckSet(ownWriter()));
    EXPECT_EQ((std::vector<int64_t>{6, 7, 8, 9, 10}), entrySns());
    ASSERT_EQ(2u, g_ackCalls.size());
    EXPECT_EQ(1, g_ackCalls[0].virtualSn);
    EXPECT_EQ(2, g_ackCalls[1].virtualSn);
    EXPECT_EQ(2, g_ackCalls[1].sessionSn);
    EXPECT_EQ("ok", g_ackCalls[0].response);
    /* Re-sending the same set is nothing new: no callback, no change. */
    ASSERT_EQ(0, appAck(reader(3), writer_, {{1, 8}}, &changed, &context));
    EXPECT_EQ(0, changed);
    EXPECT_EQ(2u, g_ackCalls.size());
}

TEST_F(MemoryAppAckTest, KeptSamplesBecomeReclaimableAndCountersFollow)
{
    struct Case {
        int32_t keepAcknowledged;
        size_t entriesLeft;
    } cases[] = {{0, 1}, {1, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keepAcknowledged);
        p_.keepAcknowledgedSamples = c.keepAcknowledged;
        ASSERT_EQ(0, create());
        ASSERT_EQ(0, assertReader(reader(1)));
        writeAndProtocolAck(3);
        int changed = 0;
        ASSERT_EQ(0, appAck(reader(1), writer_, {{1, 2}}, &changed));
        EXPECT_EQ(1, changed);
        EXPECT_EQ(c.entriesLeft, entrySns().size());
        EXPECT_EQ(1, h_->unackedSampleCount);
        EXPECT_EQ(1, appAckCount());
        destroy();
    }
}

TEST_F(MemoryAppAckTest, WithoutReadersSamplesAreAcknowledgedAtOnce)
{
    ASSERT_EQ(0, create());
    writeAndProtocolAck(3);
    EXPECT_TRUE(entrySns().empty());
    EXPECT_EQ(0, appAckCount());
    int acknowledged = -1;
    const VEXA_WriterHistory_SampleIdentity id = {writer_, snOf(2)};
    ASSERT_EQ(0, plugin_->isSampleAppAck(plugin_, &acknowledged, h_, &id));
    EXPECT_EQ(0, acknowledged) << "no reader has acknowledged it";
}

TEST_F(MemoryAppAckTest, NewReaderDoesNotHoldBackEarlierSamples)
{
    ASSERT_EQ(0, create());
    ASSERT_EQ(0, assertReader(reader(2)));
    writeAndProtocolAck(3);
    int changed = 0;
    ASSERT_EQ(0, assertReader(reader(1), nullptr, 1, 0, &changed));
    EXPECT_EQ(0, changed) << "reader 2 still holds them";
    ASSERT_EQ(0, appAck(reader(2), writer_, {{1, 3}}, &changed));
    EXPECT_EQ(1, changed);
    EXPECT_TRUE(entrySns().empty()) << "reader 1 was taken to have all of them";
    /* A sample written after reader 1 came waits for it. */
    ASSERT_EQ(0, add(1));
    ASSERT_EQ(0, ack(0, 1000, &changed));
    ASSERT_EQ(0, appAck(reader(2), writer_, {{1, 4}}, &changed));
    EXPECT_EQ(1u, entrySns().size());
}

TEST_F(MemoryAppAckTest, RemovingReadersReleasesWhatTheyHeld)
{
    ASSERT_EQ(0, create());
    ASSERT_EQ(0, assertReader(reader(1)));
    ASSERT_EQ(0, assertReader(reader(2)));
    ASSERT_EQ(0, assertReader(reader(2))); /* asserted twice: two removals */
    writeAndProtocolAck(4);
    int changed = 0;
    ASSERT_EQ(0, appAck(reader(1), writer_, {{1, 2}}, &changed));
    EXPECT_EQ(4u, entrySns().size());
    ASSERT_EQ(0, removeReader(reader(2), &changed));
    EXPECT_EQ(4u, entrySns().size()) << "still asserted once";
    ASSERT_EQ(0, removeReader(reader(2), &changed));
    EXPECT_EQ(1, changed);
    EXPECT_EQ((std::vector<int64_t>{3, 4}), entrySns());
    /* Without readers the whole range of the changed writers goes. */
    ASSERT_EQ(0, removeReader(reader(1), &changed));
    EXPECT_EQ(1, changed);
    EXPECT_TRUE(entrySns().empty());
    EXPECT_EQ(0, WriterHistoryRemoteReaderManager_getRemoteReaderCount(h_->remoteReaderManager));
}

/* The pass that follows the removal of what held samples back reports its
 * failure (here the driver refuses a removal): the removal of the last
 * application-acknowledging reader, and a subscription list without the
 * last durable subscription. */
TEST_F(MemoryAppAckTest, AFailedReleaseAfterARemovalIsReported)
{
    for (const bool durable : {false, true}) {
        SCOPED_TRACE(durable);
        p_.appAckEnabled = durable ? 0 : 1;
        p_.durableSubscriptionsEnabled = durable ? 1 : 0;
        ASSERT_EQ(0, create());
        int changed = 0;
        const VEXA_WriterHistory_DurableSubscription a = {"a", 1};
        if (durable) {
            ASSERT_EQ(0, plugin_->setDurableSubscriptions(plugin_, &changed, h_, &a, 1));
        } else {
            ASSERT_EQ(0, assertReader(reader(1)));
        }
        for (int i = 0; i < 2; ++i) ASSERT_EQ(0, add(1, 0, 1, "ck"));
        ASSERT_EQ(0, ack(0, 1000, &changed));
        ASSERT_EQ(2u, entrySns().size());
        rec_.refuseRemove = 1;
        {
            LogCapture quiet;
            EXPECT_EQ(WRITERHISTORY_RETCODE_ERROR,
                      durable ? plugin_->setDurableSubscriptions(plugin_, &changed, h_, nullptr, 0)
                              : removeReader(reader(1), &changed));
        }
        check();
        EXPECT_EQ(2u, entrySns().size());
        rec_.refuseRemove = 0;
        destroy();
    }
}

/* A reader that stops making progress is asserted with the flag clear:
 * what it held back goes, also when it never acknowledged anything (it
 * kept no record of the writer); asserted again it is a new reader, which
 * holds back only what is written after it came. */
TEST_F(MemoryAppAckTest, TheAssertFlagStopsAndResumesTrackingAReader)
{
    ASSERT_EQ(0, create());
    ASSERT_EQ(0, assertReader(reader(1)));
    ASSERT_EQ(0, assertReader(reader(2)));
    writeAndProtocolAck(3);
    EXPECT_EQ(3, appAckCount());
    int changed = -1;
    /* reader 2 acknowledged none: its leaving leaves reader 1's hold */
    ASSERT_EQ(0, assertReader(reader(2), nullptr, 1, 0, &changed, 0));
    EXPECT_EQ(0, changed);
    EXPECT_EQ(3, appAckCount());
    ASSERT_EQ(0, appAck(reader(1), writer_, {{1, 1}}, &changed));
    EXPECT_EQ(2, appAckCount());
    /* the last one leaves: nothing is held back any more */
    ASSERT_EQ(0, assertReader(reader(1), nullptr, 1, 0, &changed, 0));
    EXPECT_EQ(1, changed);
    EXPECT_EQ(0, appAckCount());
    EXPECT_TRUE(entrySns().empty());
    EXPECT_EQ(0, WriterHistoryRemoteReaderManager_getAppAckRemoteReaderCount(h_->remoteReaderManager));
    /* the same again for a reader that never acknowledged anything */
    ASSERT_EQ(0, assertReader(reader(3)));
    writeAndProtocolAck(2);
    EXPECT_EQ(2, appAckCount());
    ASSERT_EQ(0, assertReader(reader(3), nullptr, 1, 0, &changed, 0));
    EXPECT_EQ(1, changed);
    EXPECT_EQ(0, appAckCount()) << "held back for good by a reader gone";
    /* back again: a new reader, holding only what comes after it */
    ASSERT_EQ(0, assertReader(reader(3)));
    EXPECT_EQ(1, WriterHistoryRemoteReaderManager_getAppAckRemoteReaderCount(h_->remoteReaderManager));
    EXPECT_EQ(0, appAckCount());
    writeAndProtocolAck(1);
    EXPECT_EQ(1, appAckCount());
    /* a reader the history does not track: the flag changes nothing */
    ASSERT_EQ(0, assertReader(reader(4), nullptr, 0, 0, &changed, 0));
    EXPECT_EQ(0, changed);
    EXPECT_EQ(1, appAckCount());
}

/* A reader that joins between others (keeping acknowledged samples, so it
 * is not taken to have the earlier ones) holds back every writer's samples
 * until it acknowledges them, whichever writer is acknowledged first after
 * it came. */
TEST_F(MemoryAppAckTest, AJoiningReaderHoldsBackEveryWriterWhateverIsAcknowledgedFirst)
{
    p_.keepAcknowledgedSamples = 1;
    const MIGRtpsGuid a = reader(1), joining = reader(2), s = reader(3), t = reader(4);
    const MIGRtpsGuid other = {7, 7, 7, 0x102};
    for (const bool otherWriterFirst : {false, true}) {
        SCOPED_TRACE(otherWriterFirst);
        ASSERT_EQ(0, create());
        for (const MIGRtpsGuid &g : {a, s, t}) ASSERT_EQ(0, assertReader(g));
        for (int i = 0; i < 20; ++i) ASSERT_EQ(0, add(1));
        const VEXA_WriterHistory_SampleIdentity original = {other, snOf(1)};
        ASSERT_EQ(0, add(1, 0, 1, nullptr, &original));
        int changed = 0;
        ASSERT_EQ(0, ack(0, 1000, &changed));
        ASSERT_EQ(0, appAck(a, writer_, {{1, 20}}, &changed));
        ASSERT_EQ(0, appAck(s, writer_, {{1, 20}}, &changed));
        ASSERT_EQ(0, appAck(t, writer_, {{1, 10}}, &changed));
        ASSERT_EQ((Intervals{{1, 10}}), appAckSet(ownWriter()));
        ASSERT_EQ(11, appAckCount());
        ASSERT_EQ(0, assertReader(joining));
        if (otherWriterFirst) {
            ASSERT_EQ(0, appAck(t, other, {{1, 1}}, &changed));
        }
        ASSERT_EQ(0, appAck(t, writer_, {{1, 20}}, &changed));
        EXPECT_TRUE(appAckSet(ownWriter()).empty()) << "the joining reader has none";
        EXPECT_EQ(11, appAckCount()) << "samples 11 to 21 wait for the joining reader";
        destroy();
    }
}

TEST_F(MemoryAppAckTest, VolatileSessionReadersAndMessagesAreIgnored)
{
    p_.sessionCount = 2;
    p_.lastSessionIsVolatile = 1;
    ASSERT_EQ(0, create());
    ASSERT_EQ(0, assertReader(reader(1), nullptr, 1, 1));
    EXPECT_EQ(0, WriterHistoryRemoteReaderManager_getRemoteReaderCount(h_->remoteReaderManager));
    ASSERT_EQ(0, assertReader(reader(1)));
    ASSERT_EQ(0, add(1));
    int changed = 0;
    ASSERT_EQ(0, appAck(reader(1), writer_, {{1, 1}}, &changed, nullptr, {}, 1));
    EXPECT_EQ(0, changed);
    EXPECT_TRUE(appAckSet(ownWriter()).empty());
}

/* ------------------------------------------------------------------------
 * Lookup for a reader */

struct Found {
    int result;
    int64_t following;
    int64_t followingVirtual;
};

Found findFor(VEXA_WriterHistory_Plugin *plugin, WriterHistoryMemory *h, int64_t sn,
              const MIGRtpsGuid *reader, const JIXNtpTime &now)
{
    void *sample = nullptr;
    REDASequenceNumber first = {}, following = {}, firstVirtual = {}, followingVirtual = {};
    const REDASequenceNumber wanted = snOf(sn);
    Found f;
    f.result = plugin->findSample(plugin, &sample, &first, &following, &firstVirtual,
                                  &followingVirtual, h, 0, &wanted, reader, &now);
    f.following = sn64(following);
    f.followingVirtual = sn64(followingVirtual);
    EXPECT_EQ(f.result == 0, sample != nullptr);
    if (sample != nullptr) {
        int changed = 0;
        EXPECT_EQ(0, plugin->returnSampleLoan(plugin, &changed, h, sample, &now));
    }
    EXPECT_EQ(nullptr, WriterHistoryMemory_checkInvariants(h));
    return f;
}

TEST_F(MemoryAppAckTest, FindSampleWithholdsWhatTheReaderAcknowledged)
{
    p_.keepAcknowledgedSamples = 1;
    ASSERT_EQ(0, create());
    const MIGRtpsGuid r1 = reader(1), r2 = reader(2);
    ASSERT_EQ(0, assertReader(r1));
    ASSERT_EQ(0, assertReader(r2));
    writeAndProtocolAck(5);
    int changed = 0;
    ASSERT_EQ(0, appAck(r1, writer_, {{1, 3}}, &changed));
    struct Case {
        int64_t sn;
        const MIGRtpsGuid *reader;
        int result;
        int64_t followingVirtual; /* and the session's, the same here */
    } cases[] = {
        {2, &r1, WRITERHISTORY_RETCODE_NO_SAMPLE, 4}, /* raised past what r1 has */
        {3, &r1, WRITERHISTORY_RETCODE_NO_SAMPLE, 4},
        {4, &r1, 0, 5},
        {2, &r2, 0, 3}, /* r2 has nothing yet */
        {2, nullptr, 0, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sn * 10 + (c.reader == &r1 ? 1 : c.reader == &r2 ? 2 : 0));
        const Found f = findFor(plugin_, h_, c.sn, c.reader, now_);
        EXPECT_EQ(c.result, f.result);
        EXPECT_EQ(c.followingVirtual, f.followingVirtual);
        EXPECT_EQ(c.followingVirtual, f.following);
    }
    /* Everything acknowledged: the following SN is clamped to the next. */
    ASSERT_EQ(0, appAck(r1, writer_, {{1, 5}}, &changed));
    const Found f = findFor(plugin_, h_, 2, &r1, now_);
    EXPECT_EQ(WRITERHISTORY_RETCODE_NO_SAMPLE, f.result);
    EXPECT_EQ(6, f.followingVirtual);
    EXPECT_EQ(6, f.following);
}

/* The reader's first unacknowledged writer SN names a sample a newer one of
 * its instance replaced: the range it is told about goes on at the next
 * sample there is, not past every sample the session still holds. */
TEST_F(MemoryAppAckTest, FindSampleRaisesTheRangeToTheSampleAfterAReplacedOne)
{
    p_.keepAcknowledgedSamples = 1;
    p_.historyKind = VEXA_WRITERHISTORY_KEEP_LAST;
    p_.historyDepth = 1;
    ASSERT_EQ(0, create());
    const MIGRtpsGuid r1 = reader(1);
    ASSERT_EQ(0, assertReader(r1));
    for (uint8_t k : {1, 2, 3, 4, 4}) ASSERT_EQ(0, add(k));
    int changed = 0;
    ASSERT_EQ(0, ack(0, 1000, &changed));
    EXPECT_EQ((std::vector<int64_t>{1, 2, 3, 5}), entrySns()) << "4 was replaced by 5";
    ASSERT_EQ(0, appAck(r1, writer_, {{1, 3}}, &changed));
    const Found f = findFor(plugin_, h_, 2, &r1, now_);
    EXPECT_EQ(WRITERHISTORY_RETCODE_NO_SAMPLE, f.result);
    EXPECT_EQ(4, f.followingVirtual);
    EXPECT_EQ(5, f.following) << "sample 5, which r1 lacks, stays in the range";
}

TEST_F(MemoryAppAckTest, FourRolesAndFourReadersShareOneHistoryThroughItsExclusiveArea)
{
    p_.lifespan = {1000, 0};
    p_.deadlinePeriod = {5, 0};
    ASSERT_EQ(0, create());
    for (uint32_t n = 1; n <= 4; ++n) ASSERT_EQ(0, assertReader(reader(n)));
    constexpr int WRITES = 1000;
    int64_t written = 0; /* under the area */
    auto at = [](int i) { return JIXNtpTime{100 + i / 100, 0}; };
    const RoleStep writer = [&](int i) {
        const JIXNtpTime now = at(i);
        int changed = 0;
        void *samples[1];
        int32_t ids[1];
        uint32_t count = 0;
        MIGRtpsKeyHash kh = key(static_cast<uint8_t>(i % 5));
        int data = 1;
        int r = plugin_->addSample(plugin_, &count, samples, ids, nullptr, nullptr, h_, 0, &kh,
                                   nullptr, 0, &data, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   &now, 0, 1, 0, nullptr);
        if (r == 0) ++written;
        for (uint32_t k = 0; r == 0 && k < count; ++k) {
            r = plugin_->returnSampleLoan(plugin_, &changed, h_, samples[k], &now);
        }
        return r;
    };
    const RoleStep acknowledger = [&](int i) {
        const JIXNtpTime now = at(i);
        int changed = 0;
        /* Reader i % 4 reports all written so far, with a gap. */
        const REDASequenceNumber below = snOf(written + 1);
        int r = plugin_->changeFirstNonReclaimableSn(plugin_, &changed, nullptr, h_, 0, nullptr, 0,
                                                     &below, &now);
        if (r == 0 && written > 2) {
            const MIGRtpsGuid from = reader(1 + static_cast<uint32_t>(i % 4));
            std::vector<char> body = appAckBody(
                writer_, i % 8 == 0 ? Intervals{{1, written - 2}} : Intervals{{1, written}});
            MIGRtpsAppAck message;
            char *cursor = body.data();
            MIGRtpsAppAck_setFromBuffer(&message, &cursor, static_cast<int>(body.size()), 1);
            r = plugin_->assertAppAck(plugin_, &changed, h_,
                                      MIGRtpsAppAck_getFirstVirtualWriter(&message), nullptr,
                                      &from, 0, &now, nullptr);
        }
        return r;
    };
    const RoleStep events = [&](int i) { return eventPass(at(i), 0); };
    const RoleStep repair = [&](int i) {
        const MIGRtpsGuid who = reader(1 + static_cast<uint32_t>(i % 4));
        return lendAndReturn(0, written > 0 ? 1 + i % written : 1, &who, at(i));
    };
    const std::vector<int> failures =
        runRolesInExclusiveArea(h_, {writer, acknowledger, events, repair}, WRITES);
    EXPECT_EQ(WRITES, written);
    for (int role = 0; role < 4; ++role) EXPECT_EQ(0, failures[role]) << role;
    /* Everybody catches up: every sample ends acknowledged and removed. */
    int changed = 0;
    ASSERT_EQ(0, ack(0, written + 1, &changed));
    for (uint32_t n = 1; n <= 4; ++n) {
        ASSERT_EQ(0, appAck(reader(n), writer_, {{1, written}}, &changed));
    }
    EXPECT_EQ((std::vector<int64_t>{}), entrySns());
    EXPECT_EQ(0, h_->unackedSampleCount);
    EXPECT_EQ(0, appAckCount());
}

TEST_F(MemoryAppAckTest, WarmAcknowledgmentCyclesDoNotTouchTheHeap)
{
    ASSERT_EQ(0, create());
    for (uint32_t n = 1; n <= 3; ++n) ASSERT_EQ(0, assertReader(reader(n)));
    /* Warm up: the pools and interval lists reach their working size. */
    int64_t written = 0;
    auto cycle = [&](int64_t i) {
        void *samples[1];
        int32_t ids[1];
        uint32_t count = 0;
        MIGRtpsKeyHash kh = key(1);
        int data = 1;
        ASSERT_EQ(0, plugin_->addSample(plugin_, &count, samples, ids, nullptr, nullptr, h_, 0, &kh,
                                        nullptr, 0, &data, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, &now_, 0, 1, 0, nullptr));
        ++written;
        int changed = 0;
        ASSERT_EQ(0, plugin_->returnSampleLoan(plugin_, &changed, h_, samples[0], &now_));
        const Found f = findFor(plugin_, h_, written, &writer_, now_);
        ASSERT_EQ(0, f.result);
        ASSERT_EQ(0, ack(0, written + 1, &changed));
        for (uint32_t n = 1; n <= 3; ++n) {
            ASSERT_EQ(0, appAck(reader(n), writer_, {{1, written - (i % 2)}}, &changed));
        }
    };
    for (int64_t i = 0; i < 64; ++i) cycle(i);
    JIXOsapiHeapTestSupport_failNthAllocation(1);
    for (int64_t i = 0; i < 2000; ++i) cycle(i);
    EXPECT_TRUE(JIXOsapiHeapTestSupport_failurePending());
    JIXOsapiHeapTestSupport_failNthAllocation(0);
    EXPECT_LE(entrySns().size(), 2u);
}

/* A dispose waits for the older write of its instance: while the reader
 * has application-acknowledged neither, both count as unacknowledged, and
 * each acknowledgment takes exactly what it acknowledged out of the count
 * (the dispose alone stays counted behind the write). */
TEST_F(MemoryAppAckTest, ADisposeBehindAnOlderWriteLeavesTheCountsOnceWhateverIsAcknowledgedFirst)
{
    struct Case {
        const char *name;
        int64_t first;        /* the sample acknowledged first */
        int32_t unackedAfter; /* the history's count after that */
        int64_t second;
    } cases[] = {{"the write first", 1, 1, 2}, {"the dispose first", 2, 2, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        p_.autopurgeDisposedInstancesDelay = INFINITE;
        ASSERT_EQ(0, create());
        ASSERT_EQ(0, assertReader(reader(1)));
        ASSERT_EQ(0, add(1));
        ASSERT_EQ(0, add(1, WRITERHISTORY_SAMPLE_KIND_DISPOSE));
        int changed = 0;
        ASSERT_EQ(0, ack(0, 100, &changed));
        EXPECT_EQ(2, h_->unackedSampleCount) << "both wait for the application";
        ASSERT_EQ(0, appAck(reader(1), writer_, {{c.first, c.first}}, &changed));
        EXPECT_EQ(c.unackedAfter, h_->unackedSampleCount);
        EXPECT_EQ(c.unackedAfter, instance(1)->unackedSampleCount);
        ASSERT_EQ(0, appAck(reader(1), writer_, {{c.second, c.second}}, &changed));
        EXPECT_EQ(0, h_->unackedSampleCount);
        EXPECT_EQ(0, instance(1)->unackedSampleCount);
        destroy();
    }
}

/* A not-alive sample the reader application-acknowledged before the older
 * write of its instance waits for that write, then leaves the history with
 * it, and the room it held is free again. */
TEST_F(MemoryAppAckTest, ANotAliveSampleAcknowledgedBeforeTheOlderWriteLeavesWithIt)
{
    struct Case {
        const char *name;
        int32_t kind;
        std::vector<int64_t> order; /* application-acknowledged in this order */
    } cases[] = {{"dispose, then the write", WRITERHISTORY_SAMPLE_KIND_DISPOSE, {2, 1}},
                 {"unregister, then the write", WRITERHISTORY_SAMPLE_KIND_UNREGISTER, {2, 1}},
                 {"the write, then the dispose", WRITERHISTORY_SAMPLE_KIND_DISPOSE, {1, 2}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        p_.maxSamples = 2;
        p_.autopurgeDisposedInstancesDelay = INFINITE;
        ASSERT_EQ(0, create());
        ASSERT_EQ(0, assertReader(reader(1)));
        ASSERT_EQ(0, add(1));
        ASSERT_EQ(0, add(1, c.kind));
        int changed = 0;
        ASSERT_EQ(0, ack(0, 100, &changed));
        for (int64_t sn : c.order) {
            ASSERT_EQ(0, appAck(reader(1), writer_, {{sn, sn}}, &changed));
            check();
        }
        EXPECT_TRUE(entrySns().empty());
        EXPECT_EQ(0, h_->unackedSampleCount);
        for (int i = 0; i < 2; ++i) EXPECT_EQ(0, add(2)) << "the history has room again";
        EXPECT_EQ((std::vector<int64_t>{3, 4}), entrySns());
        EXPECT_EQ(2, h_->unackedSampleCount);
        destroy();
    }
}

/* A sample replaced while lent, and so out of its session, that the
 * readers then acknowledge leaves the session's count of samples waiting
 * for the application as it stands: that count already lost it. */
TEST_F(MemoryAppAckTest, ASampleReplacedWhileLentIsAcknowledgedOutsideItsSession)
{
    struct Case {
        const char *name;
        int64_t acknowledged; /* the last SN the reader acknowledges */
        int32_t waiting;      /* samples of the session still waiting */
    } cases[] = {{"only the replaced sample", 1, 1}, {"both samples", 2, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        p_.historyKind = VEXA_WRITERHISTORY_KEEP_LAST;
        p_.historyDepth = 1;
        ASSERT_EQ(0, create());
        ASSERT_EQ(0, assertReader(reader(1)));
        ASSERT_EQ(0, add(1, WRITERHISTORY_SAMPLE_KIND_WRITE, 0));
        ASSERT_EQ(1u, loans_.size());
        ASSERT_EQ(0, add(1));
        EXPECT_EQ((std::vector<int64_t>{2}), entrySns()) << "the lent sample was replaced";
        EXPECT_EQ(1, appAckCount());
        int changed = 0;
        ASSERT_EQ(0, appAck(reader(1), writer_, {{1, c.acknowledged}}, &changed));
        EXPECT_EQ(c.waiting, appAckCount());
        returnLoans();
        EXPECT_EQ(c.waiting, appAckCount());
        destroy();
    }
}

/* A not-alive sample fully acknowledged while an older write of its
 * instance still waits for the application, released when that write
 * outlives its lifespan, leaves the history at once: it does not keep a
 * place that no acknowledgment would ever free. */
TEST_F(MemoryAppAckTest, ANotAliveSampleReleasedByAnExpiredWriteLeavesWithIt)
{
    struct Case {
        const char *name;
        int32_t kind;
        int32_t instancesAfter;
    } cases[] = {{"dispose", WRITERHISTORY_SAMPLE_KIND_DISPOSE, 1},
                 {"unregister", WRITERHISTORY_SAMPLE_KIND_UNREGISTER, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        p_.maxSamples = 2;
        p_.lifespan = {5, 0};
        p_.autopurgeDisposedInstancesDelay = INFINITE;
        now_ = {100, 0};
        ASSERT_EQ(0, create());
        ASSERT_EQ(0, assertReader(reader(1)));
        ASSERT_EQ(0, add(1));
        now_.sec = 104;
        ASSERT_EQ(0, add(1, c.kind));
        int changed = 0;
        ASSERT_EQ(0, ack(0, 100, &changed));
        ASSERT_EQ(0, appAck(reader(1), writer_, {{2, 2}}, &changed));
        EXPECT_EQ(2, h_->unackedSampleCount) << "the second waits for the first";
        now_.sec = 106;
        ASSERT_EQ(0, plugin_->pruneLifespanExpiredSamples(plugin_, &changed, h_, &now_, 0));
        check();
        EXPECT_EQ(1, changed);
        EXPECT_TRUE(entrySns().empty());
        EXPECT_EQ(0, h_->entryCount);
        EXPECT_EQ(0, h_->unackedSampleCount);
        EXPECT_EQ(c.instancesAfter, h_->instanceCount);
        for (int i = 0; i < 2; ++i) EXPECT_EQ(0, add(2)) << "the history has room again";
        destroy();
    }
}

TEST_F(MemoryAppAckTest, ExpiredSamplesOfABatchTakeTheirPendingAcknowledgmentsAlong)
{
    p_.lifespan = {10, 0};
    p_.batchingEnabled = 1;
    ASSERT_EQ(0, create());
    ASSERT_EQ(0, assertReader(reader(1)));
    now_ = {120, 0};
    addTimedBatch({{100, 0}, {101, 0}, {120, 0}});
    EXPECT_EQ(3, appAckCount());
    int changed = 0;
    const JIXNtpTime t = {114, 0};
    ASSERT_EQ(0, plugin_->pruneLifespanExpiredSamples(plugin_, &changed, h_, &t, 0));
    check(); /* the entry's pending count follows its records */
    EXPECT_EQ(1, h_->entryCount);
    EXPECT_EQ(1, appAckCount());
    flushAndReturnLoans(t);
    ASSERT_EQ(0, ack(0, 100, &changed));
    ASSERT_EQ(0, appAck(reader(1), writer_, {{3, 3}}, &changed));
    EXPECT_EQ(1, changed);
    EXPECT_TRUE(entrySns().empty()) << "the live sample was all that held the entry";
    EXPECT_EQ(0, h_->entryCount);
}

/* ------------------------------------------------------------------------
 * Peer input (mends) */

/* A protocol acknowledgment that makes a batch's application-acknowledged
 * samples go finds the lifespan over for some or all of the batch: the
 * expired samples leave first (with the whole entry when all expired),
 * and the walk over the batch's samples goes on with what is left. */
TEST_F(MemoryAppAckTest, AProtocolAcknowledgmentOfAnExpiringBatchWalksOnlyWhatIsLeft)
{
    p_.lifespan = {10, 0};
    p_.batchingEnabled = 1;
    struct Case {
        const char *name;
        std::vector<JIXNtpTime> times;
        int32_t samplesLeft;
    } cases[] = {{"all expired", {{100, 0}, {100, 0}, {100, 0}}, 0},
                 {"two expired", {{100, 0}, {100, 0}, {115, 0}}, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        now_ = {100, 0};
        ASSERT_EQ(0, create());
        ASSERT_EQ(0, assertReader(reader(1)));
        addTimedBatch(c.times);
        flushAndReturnLoans(now_);
        int changed = 0;
        ASSERT_EQ(0, appAck(reader(1), writer_, {{1, 1}}, &changed));
        ASSERT_EQ(3, h_->entryCount) << "the protocol still holds the batch";
        now_ = {120, 0};
        ASSERT_EQ(0, ack(0, 100, &changed));
        EXPECT_EQ(1, changed);
        EXPECT_EQ(c.samplesLeft, h_->entryCount);
        EXPECT_EQ(c.samplesLeft, appAckCount());
        destroy();
    }
}

TEST_F(MemoryAppAckTest, UnknownWritersAndReadersAreIgnoredWithAWarning)
{
    p_.maxVirtualWriters = 2;
    ASSERT_EQ(0, create());
    ASSERT_EQ(0, assertReader(reader(1)));
    writeAndProtocolAck(2);
    const int32_t writers = h_->virtualWriterList->virtualWriterList.nodeCount;
    AllMasks masks;
    LogCapture log;
    int changed = -1;
    for (uint32_t n = 0; n < 10; ++n) {
        ASSERT_EQ(0, appAck(reader(1), MIGRtpsGuid{7, 7, n, 0x102}, {{1, 2}}, &changed));
        EXPECT_EQ(0, changed);
    }
    EXPECT_EQ(writers, h_->virtualWriterList->virtualWriterList.nodeCount)
        << "a peer's GUID creates no virtual writer";
    EXPECT_TRUE(log.contains("virtual writer"));
    log.clear();
    ASSERT_EQ(0, appAck(reader(5), writer_, {{1, 2}}, &changed));
    EXPECT_TRUE(log.contains("remote reader"));
    EXPECT_EQ(2u, entrySns().size());
    /* The writer's own samples still find their writer. */
    ASSERT_EQ(0, appAck(reader(1), writer_, {{1, 2}}, &changed));
    EXPECT_TRUE(entrySns().empty());
}

TEST_F(MemoryAppAckTest, IntervalsThatNameNoSampleAreSkipped)
{
    ASSERT_EQ(0, create());
    ASSERT_EQ(0, assertReader(reader(1)));
    writeAndProtocolAck(6);
    AllMasks masks;
    LogCapture log;
    int changed = 0;
    ASSERT_EQ(0, appAck(reader(1), writer_, {{5, 3}, {0, 2}, {-4, -1}, {4, 4}}, &changed));
    EXPECT_TRUE(log.contains("acknowledgment interval"));
    EXPECT_FALSE(log.contains("sequence number interval")) << "no fatal message for peer input";
    EXPECT_EQ((Intervals{{4, 4}}), appAckSet(ownWriter()));
    EXPECT_EQ((std::vector<int64_t>{1, 2, 3, 5, 6}), entrySns());
}

/* Samples up to the largest SN: a walk that reaches it has no successor to
 * search from and ends there. Run in a child process with an alarm, so a
 * walk that starts over from the smallest SN fails the test instead of
 * hanging it. */
TEST_F(MemoryAppAckTest, AnIntervalUpToTheLargestSnIsWalkedOnce)
{
    listener_.onApplicationAcknowledgement = onAppAck;
    p_.initialSn = snOf(INT64_MAX - 1);
    ASSERT_EQ(0, create());
    ASSERT_EQ(0, assertReader(reader(1)));
    ASSERT_EQ(0, add(1));
    ASSERT_EQ(0, add(1));
    ASSERT_EQ((std::vector<int64_t>{INT64_MAX - 1, INT64_MAX}), entrySns());
    EXPECT_EXIT(
        {
            alarm(10);
            int changed = -1;
            int context = 0;
            const int r = appAck(reader(1), writer_, {{1, INT64_MAX}}, &changed, &context);
            const bool once = g_ackCalls.size() == 2 && g_ackCalls[0].virtualSn == INT64_MAX - 1 &&
                              g_ackCalls[1].virtualSn == INT64_MAX;
            std::exit(r == 0 && once && appAckCount() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

/* A reader set of many intervals: each pass walks the set once, interval
 * after interval, rather than finding each next interval again from the
 * set's start. The same number of samples acknowledged through one interval
 * is the yardstick; a walk that restarts for every interval costs about
 * n * n / 2 steps more and lands far above the bound. */
TEST_F(MemoryAppAckTest, ASetOfManyIntervalsIsWalkedOnce)
{
    constexpr int64_t K = 20000;
    ASSERT_EQ(0, create());
    ASSERT_EQ(0, assertReader(reader(1)));
    for (int64_t i = 0; i < 4 * K; ++i) {
        void *samples[8] = {};
        int32_t ids[8] = {};
        uint32_t count = 0;
        MIGRtpsKeyHash kh = key(1);
        int data = 7;
        VEXA_WriterHistory_WriteParameters params = {};
        ASSERT_EQ(0, plugin_->addSample(plugin_, &count, samples, ids, nullptr, nullptr, h_, 0,
                                        &kh, nullptr, 0, &data, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, &now_, 0, 1, 0, &params));
        for (uint32_t j = 0; j < count; ++j) {
            int changed = 0;
            ASSERT_EQ(0, plugin_->returnSampleLoan(plugin_, &changed, h_, samples[j], &now_));
        }
    }
    int changed = 0;
    ASSERT_EQ(0, ack(0, 4 * K + 1, &changed));

    REDASkiplistDescription description;
    ASSERT_EQ(1, REDASkiplist_newDefaultAllocator(&description, 16, 64));
    REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    REDAFastBufferPool *pool =
        REDAFastBufferPool_new(sizeof(REDASequenceNumberInterval), 8, &property);
    ASSERT_NE(nullptr, pool);
    REDASequenceNumberIntervalList *set =
        REDASequenceNumberIntervalList_new(&description, pool, nullptr, 0);
    ASSERT_NE(nullptr, set);
    const MIGRtpsGuid from = reader(1);
    auto send = [&]() {
        MIGRtpsAppAckPerVirtualWriter message;
        MIGRtpsAppAckPerVirtualWriter_initialize(&message, &writer_, set, nullptr, 1);
        int c = 0;
        int r = -1;
        const double seconds = jixtest::cpuSecondsOf([&] {
            r = plugin_->assertAppAck(plugin_, &c, h_, &message, nullptr, &from, 0, &now_,
                                      nullptr);
        });
        EXPECT_EQ(0, r);
        EXPECT_EQ(1, c);
        check();
        return seconds;
    };
    auto include = [&](int64_t first, int64_t last) {
        REDASequenceNumber a = snOf(first), b = snOf(last);
        EXPECT_EQ(1, REDASequenceNumberIntervalList_assertInterval(set, nullptr, &a, &b, nullptr,
                                                                   nullptr));
    };

    /* K samples in one interval, then K more as single samples. */
    include(1, K);
    const double oneInterval = send();
    for (int64_t sn = K + 1; sn < 3 * K; sn += 2) include(sn, sn);
    const double manyIntervals = send();

    EXPECT_EQ(K, static_cast<int64_t>(appAckSet(ownWriter()).size()));
    std::vector<int64_t> left;
    for (int64_t sn = K + 2; sn <= 3 * K; sn += 2) left.push_back(sn);
    for (int64_t sn = 3 * K + 1; sn <= 4 * K; ++sn) left.push_back(sn);
    EXPECT_EQ(left, entrySns());
    EXPECT_EQ(static_cast<int32_t>(left.size()), appAckCount());
    EXPECT_LT(manyIntervals, 10 * oneInterval + 0.002 * jixtest::timeScale())
        << "one interval: " << oneInterval << " s, many: " << manyIntervals << " s";

    REDASequenceNumberIntervalList_delete(set);
    REDAFastBufferPool_delete(pool);
    REDASkiplist_deleteDefaultAllocator(&description);
}

/* A reader's assertion that fails for memory leaves the readers and the
 * samples' acknowledgment as they were; asserted again it holds back what
 * is written after it, as a reader asserted at once does. */
TEST_F(MemoryAppAckTest, AFailedReaderAssertionLeavesTheReadersAsTheyWere)
{
    for (jixtest::AllocationFailureSweep sweep("assert remote reader"); sweep.next();) {
        ASSERT_EQ(0, create());
        ASSERT_EQ(0, assertReader(reader(1)));
        ASSERT_EQ(0, assertReader(reader(2)));
        const VEXA_WriterHistory_SampleIdentity other = {MIGRtpsGuid{1, 2, 3, 0x202}, snOf(40)};
        ASSERT_EQ(0, add(1));
        ASSERT_EQ(0, add(1, 0, 1, nullptr, &other));
        const State before = state();
        int changed = 0;
        int r = -1;
        {
            LogCapture quiet;
            sweep.arm();
            r = assertReader(reader(3), nullptr, 1, 0, &changed);
        }
        const MIGRtpsGuid third = reader(3);
        if (!sweep.disarm()) {
            const int step = sweep.step();
            /* A reader past what the pools give is ignored, as one past
             * the limit of readers is. */
            if (r == 0) {
                EXPECT_EQ(nullptr, WriterHistoryRemoteReaderManager_findRemoteReader(
                                       h_->remoteReaderManager, &third, 0))
                    << "step " << step;
            }
            EXPECT_EQ("", changes(before, state())) << "step " << step;
            check();
            ASSERT_EQ(0, assertReader(reader(3), nullptr, 1, 0, &changed)) << "step " << step;
        }
        ASSERT_NE(nullptr, WriterHistoryRemoteReaderManager_findRemoteReader(
                               h_->remoteReaderManager, &third, 1))
            << "step " << sweep.step();
        /* The third reader was taken to have both samples; the next one
         * waits for all three. */
        ASSERT_EQ(0, add(1));
        ASSERT_EQ(0, ack(0, 1000, &changed));
        for (uint32_t n = 1; n <= 2; ++n) {
            ASSERT_EQ(0, appAck(reader(n), writer_, {{1, 3}}, &changed));
            ASSERT_EQ(0, appAck(reader(n), other.guid, {{40, 40}}, &changed));
        }
        EXPECT_EQ((std::vector<int64_t>{3}), entrySns()) << "step " << sweep.step();
        ASSERT_EQ(0, appAck(reader(3), writer_, {{1, 3}}, &changed));
        EXPECT_TRUE(entrySns().empty()) << "step " << sweep.step();
        destroy();
    }
}

/* An acknowledgment that fails for memory may have taken part of the
 * message; sent again it takes the rest, and the samples every reader
 * acknowledged leave. */
TEST_F(MemoryAppAckTest, AFailedAcknowledgmentSentAgainAcknowledgesWhatItNames)
{
    /* The walk starts at the first reader, or reads the first one's
     * prefix to go on from the second. */
    struct Row {
        const char *name;
        uint32_t sender;
    } rows[] = {
        {"the second reader's message", 2},
        {"the first reader's message", 1},
    };
    const Intervals intervals = {{1, 2}, {4, 4}, {6, 6}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        jixtest::AllocationFailureSweep sweep("assert app ack");
        while (sweep.next()) {
            ASSERT_EQ(0, create());
            ASSERT_EQ(0, assertReader(reader(1)));
            ASSERT_EQ(0, assertReader(reader(2)));
            writeAndProtocolAck(6);
            int changed = 0;
            ASSERT_EQ(0, appAck(reader(3 - row.sender), writer_, {{1, 6}}, &changed));
            ASSERT_EQ(6, appAckCount());
            int r = -1;
            {
                LogCapture quiet;
                sweep.arm();
                r = appAck(reader(row.sender), writer_, intervals, &changed);
            }
            if (!sweep.disarm()) {
                const int step = sweep.step();
                check();
                if (r != 0) {
                    EXPECT_EQ(0, appAck(reader(row.sender), writer_, intervals, &changed))
                        << "step " << step;
                }
            } else {
                ASSERT_EQ(0, r);
                EXPECT_EQ(1, changed);
            }
            EXPECT_EQ((std::vector<int64_t>{3, 5}), entrySns()) << "step " << sweep.step();
            EXPECT_EQ(2, appAckCount()) << "step " << sweep.step();
            EXPECT_EQ(2, h_->unackedSampleCount) << "step " << sweep.step();
            destroy();
        }
        EXPECT_GT(sweep.allocations(), 0) << "the message takes memory";
    }
}

/* ------------------------------------------------------------------------
 * Durable subscriptions */

class MemoryDurableTest : public MemoryAppAckTest {
protected:
    void SetUp() override
    {
        MemoryAppAckTest::SetUp();
        p_.appAckEnabled = 0;
        p_.durableSubscriptionsEnabled = 1;
    }
    int setSubscriptions(const std::vector<VEXA_WriterHistory_DurableSubscription> &list,
                         int *changed)
    {
        const int r = plugin_->setDurableSubscriptions(plugin_, changed, h_, list.data(),
                                                       static_cast<int32_t>(list.size()));
        check();
        return r;
    }
    /* Protocol acknowledgment by one reader of every sample below sn. */
    int readerAck(const MIGRtpsGuid &g, int64_t below, int *changed)
    {
        REDASequenceNumber s = snOf(below);
        const int r = plugin_->changeFirstNonReclaimableSn(plugin_, changed, nullptr, h_, 0, &g, 1,
                                                           &s, &now_);
        check();
        return r;
    }
};

TEST_F(MemoryDurableTest, QuorumsDecideWhenSamplesLeave)
{
    ASSERT_EQ(0, create());
    int changed = 0;
    ASSERT_EQ(0, setSubscriptions({{"a", 1}, {"b", 2}}, &changed));
    ASSERT_EQ(0, assertReader(reader(1), "a", 0));
    ASSERT_EQ(0, assertReader(reader(2), "b", 0));
    ASSERT_EQ(0, assertReader(reader(3), "b", 0));
    writeAndProtocolAck(10);
    EXPECT_EQ(10u, entrySns().size()) << "durable subscriptions hold them";
    ASSERT_EQ(0, readerAck(reader(1), 11, &changed));
    ASSERT_EQ(0, readerAck(reader(2), 8, &changed));
    EXPECT_EQ(10u, entrySns().size()) << "b needs two of its readers";
    ASSERT_EQ(0, readerAck(reader(3), 5, &changed));
    EXPECT_EQ(1, changed);
    EXPECT_EQ((std::vector<int64_t>{5, 6, 7, 8, 9, 10}), entrySns());
    ASSERT_EQ(0, readerAck(reader(3), 11, &changed));
    EXPECT_EQ((std::vector<int64_t>{8, 9, 10}), entrySns());
    /* Dropping b leaves a, which has everything. */
    ASSERT_EQ(0, setSubscriptions({{"a", 1}}, &changed));
    EXPECT_EQ(1, changed);
    EXPECT_TRUE(entrySns().empty());
}

/* A member without application acknowledgment that goes away (removed,
 * or asserted inactive) and comes back is the same member: what it
 * acknowledged before counts once toward the quorum, and samples wait for
 * a second member. */
TEST_F(MemoryDurableTest, AMemberThatComesBackCountsItsAcknowledgmentsOnce)
{
    struct Row {
        const char *name;
        bool byInactivity; /* else by a removal */
    } rows[] = {{"removed", false}, {"inactive", true}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(0, create());
        int changed = 0;
        ASSERT_EQ(0, setSubscriptions({{"a", 2}}, &changed));
        const MIGRtpsGuid r1 = reader(1), r2 = reader(2);
        ASSERT_EQ(0, assertReader(r1, "a", 0));
        writeAndProtocolAck(10);
        ASSERT_EQ(0, readerAck(r1, 11, &changed));
        ASSERT_EQ(10u, entrySns().size());
        if (row.byInactivity) {
            ASSERT_EQ(0, assertReader(r1, "a", 0, 0, &changed, 0));
        } else {
            ASSERT_EQ(0, removeReader(r1, &changed, 0));
        }
        EXPECT_NE(nullptr, WriterHistoryRemoteReaderManager_findRemoteReader(
                               h_->remoteReaderManager, &r1, 0))
            << "the member stays known";
        ASSERT_EQ(0, assertReader(r1, "a", 0));
        ASSERT_EQ(0, readerAck(r1, 11, &changed));
        EXPECT_EQ(10u, entrySns().size()) << "one member has acknowledged them";
        EXPECT_EQ(10, h_->unackedSampleCount);
        ASSERT_EQ(0, assertReader(r2, "a", 0));
        ASSERT_EQ(0, readerAck(r2, 6, &changed));
        EXPECT_EQ((std::vector<int64_t>{6, 7, 8, 9, 10}), entrySns());
        EXPECT_EQ(5, h_->unackedSampleCount);
        /* A reader naming no subscription of the history does not stay. */
        const MIGRtpsGuid r3 = reader(3);
        ASSERT_EQ(0, assertReader(r3, "z", 0));
        if (row.byInactivity) {
            ASSERT_EQ(0, assertReader(r3, "z", 0, 0, &changed, 0));
        } else {
            ASSERT_EQ(0, removeReader(r3, &changed, 0));
        }
        EXPECT_EQ(nullptr, WriterHistoryRemoteReaderManager_findRemoteReader(
                               h_->remoteReaderManager, &r3, 0));
        destroy();
    }
}

/* The records of members kept after they went away go with their
 * subscription: deleting it takes them out of the remote-reader manager,
 * a member still there stays until it goes, and another subscription's
 * kept members stay. */
TEST_F(MemoryDurableTest, KeptMembersLeaveWithTheirSubscription)
{
    ASSERT_EQ(0, create());
    int changed = 0;
    ASSERT_EQ(0, setSubscriptions({{"a", 2}, {"b", 1}}, &changed));
    WriterHistoryRemoteReaderManager *rrm = h_->remoteReaderManager;
    ASSERT_NE(nullptr, rrm);
    const MIGRtpsGuid back = reader(1), gone = reader(2), other = reader(3);
    for (const MIGRtpsGuid &r : {back, gone}) {
        ASSERT_EQ(0, assertReader(r, "a", 0));
        ASSERT_EQ(0, removeReader(r, &changed, 0));
    }
    ASSERT_EQ(0, assertReader(back, "a", 0)); /* came back */
    ASSERT_EQ(0, assertReader(other, "b", 0));
    ASSERT_EQ(0, assertReader(other, "b", 0, 0, &changed, 0)); /* inactive: kept */
    EXPECT_EQ(3, WriterHistoryRemoteReaderManager_getRemoteReaderCount(rrm));

    ASSERT_EQ(0, setSubscriptions({{"b", 1}}, &changed));
    EXPECT_EQ(nullptr, WriterHistoryRemoteReaderManager_findRemoteReader(rrm, &gone, 0))
        << "a departed member of the deleted subscription";
    EXPECT_NE(nullptr, WriterHistoryRemoteReaderManager_findRemoteReader(rrm, &back, 0))
        << "a member still there";
    EXPECT_NE(nullptr, WriterHistoryRemoteReaderManager_findRemoteReader(rrm, &other, 0))
        << "a member kept for a subscription still there";
    EXPECT_EQ(2, WriterHistoryRemoteReaderManager_getRemoteReaderCount(rrm));
    ASSERT_EQ(0, removeReader(back, &changed, 0));
    EXPECT_EQ(nullptr, WriterHistoryRemoteReaderManager_findRemoteReader(rrm, &back, 0))
        << "its subscription is gone: it leaves";
    ASSERT_EQ(0, setSubscriptions({{"c", 1}}, &changed));
    EXPECT_EQ(0, WriterHistoryRemoteReaderManager_getRemoteReaderCount(rrm));
    destroy();
}

/* A new list of subscriptions that fails for memory, set again, ends as
 * the list set at once ends: the subscriptions it names, holding back what
 * they did not receive. (Removals take no memory.) */
TEST_F(MemoryDurableTest, AFailedListOfSubscriptionsSetAgainEndsAsTheList)
{
    struct Row {
        const char *name;
        std::vector<VEXA_WriterHistory_DurableSubscription> list;
        size_t left; /* samples after the list */
    } rows[] = {
        {"two added", {{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}}, 10},
        {"one added, one removed", {{"a", 1}, {"c", 1}}, 10},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        jixtest::AllocationFailureSweep sweep("set durable subscriptions");
        while (sweep.next()) {
            ASSERT_EQ(0, create());
            int changed = 0;
            ASSERT_EQ(0, setSubscriptions({{"a", 1}, {"b", 1}}, &changed));
            ASSERT_EQ(0, assertReader(reader(1), "a", 0));
            writeAndProtocolAck(10);
            ASSERT_EQ(0, readerAck(reader(1), 11, &changed));
            ASSERT_EQ(10u, entrySns().size()) << "b holds them";
            int r = -1;
            {
                LogCapture quiet;
                sweep.arm();
                r = setSubscriptions(row.list, &changed);
            }
            if (!sweep.disarm() && r != 0) {
                ASSERT_EQ(0, setSubscriptions(row.list, &changed)) << "step " << sweep.step();
            } else {
                ASSERT_EQ(0, r);
            }
            EXPECT_EQ(static_cast<int>(row.list.size()),
                      WriterHistoryDurableSubscriptionManager_getDurSubCount(
                          h_->durableSubscriptionManager))
                << "step " << sweep.step();
            EXPECT_EQ(row.left, entrySns().size()) << "step " << sweep.step();
            EXPECT_EQ(static_cast<int32_t>(row.left), h_->unackedSampleCount)
                << "step " << sweep.step();
            destroy();
        }
        EXPECT_GT(sweep.allocations(), 0) << "the list takes memory";
    }
}

TEST_F(MemoryDurableTest, SubscriptionInfoIsAppliedAndTheLastRemovalFreesAll)
{
    ASSERT_EQ(0, create());
    int changed = 0;
    ASSERT_EQ(0, setSubscriptions({{"a", 1}, {"b", 1}}, &changed));
    writeAndProtocolAck(10);
    void *info = nullptr;
    ASSERT_EQ(0, plugin_->getDurableSubscriptionInfo(plugin_, &info, h_, "a"));
    ASSERT_NE(nullptr, info);
    /* a's state as restored: everything of the writer acknowledged. */
    WriterHistoryDurableSubscriptionManager *dsm = h_->durableSubscriptionManager;
    WriterHistoryDurableSubscription *a = static_cast<WriterHistoryDurableSubscription *>(info);
    WriterHistoryDurableSubscriptionVirtualWriter *record =
        WriterHistoryDurableSubscriptionManager_findDurSubVirtualWriter(dsm, a, &writer_);
    ASSERT_NE(nullptr, record);
    const REDASequenceNumber one = snOf(1), ten = snOf(10);
    ASSERT_TRUE(REDASequenceNumberIntervalList_assertInterval(&record->acknowledged, nullptr, &one,
                                                              &ten, nullptr, nullptr));
    ASSERT_EQ(0, plugin_->setDurableSubscriptionInfo(plugin_, h_, info));
    check();
    EXPECT_EQ(10u, entrySns().size()) << "b has acknowledged nothing";
    /* An unknown name is refused; no name is found. */
    {
        LogCapture quiet;
        ASSERT_EQ(0, plugin_->getDurableSubscriptionInfo(plugin_, &info, h_, "nobody"));
        EXPECT_EQ(nullptr, info);
    }
    ASSERT_EQ(0, setSubscriptions({}, &changed));
    EXPECT_EQ(1, changed);
    EXPECT_TRUE(entrySns().empty()) << "no subscription left: all acknowledged durably";
}

TEST_F(MemoryDurableTest, TheLastRemovalAcknowledgesUpToTheLargestSnOnce)
{
    p_.initialSn = snOf(INT64_MAX - 1);
    ASSERT_EQ(0, create());
    int changed = 0;
    ASSERT_EQ(0, setSubscriptions({{"a", 1}}, &changed));
    ASSERT_EQ(0, add(1));
    ASSERT_EQ(0, add(1));
    ASSERT_EQ((std::vector<int64_t>{INT64_MAX - 1, INT64_MAX}), entrySns());
    /* In a child with an alarm (see AnIntervalUpToTheLargestSnIsWalkedOnce). */
    EXPECT_EXIT(
        {
            alarm(10);
            int removalChanged = -1;
            const int r = setSubscriptions({}, &removalChanged);
            int pending = 0;
            for (REDAInlineListNode *n = REDAInlineList_getFirst(&h_->entryList); n != nullptr;
                 n = REDAInlineListNode_getNext(n)) {
                pending += WriterHistoryMemory_entryOf(n)->durAckPendingCount;
            }
            std::exit(r == 0 && pending == 0 && entrySns().size() == 2 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(MemoryDurableTest, BadListsAreRefusedOrSkipped)
{
    ASSERT_EQ(0, create());
    int changed = 0;
    {
        LogCapture quiet;
        EXPECT_EQ(WRITERHISTORY_RETCODE_PRECONDITION_NOT_MET,
                  setSubscriptions({{"a", 1}, {"b", 0}}, &changed));
    }
    EXPECT_EQ(
        0, WriterHistoryDurableSubscriptionManager_getDurSubCount(h_->durableSubscriptionManager))
        << "nothing of a refused list is kept";
    /* A name that cannot fit: the subscription is skipped, and a reader
     * naming it joins nothing, so neither holds samples back. */
    const std::string longName(300, 'x');
    AllMasks masks;
    LogCapture log;
    ASSERT_EQ(0, setSubscriptions({{longName.c_str(), 1}, {"a", 1}}, &changed));
    EXPECT_EQ(
        1, WriterHistoryDurableSubscriptionManager_getDurSubCount(h_->durableSubscriptionManager));
    ASSERT_EQ(0, assertReader(reader(1), longName.c_str(), 0));
    ASSERT_EQ(0, assertReader(reader(2), "a", 0));
    writeAndProtocolAck(3);
    ASSERT_EQ(0, readerAck(reader(2), 4, &changed));
    EXPECT_TRUE(entrySns().empty());
    EXPECT_TRUE(log.contains("256 characters"));
}

/* A reader's acknowledgment may name a sample that left the history
 * meanwhile (here its lifespan ran out): what the reader received ends
 * below that SN, and the samples after it still wait for the subscription. */
TEST_F(MemoryDurableTest, AnAcknowledgmentAtAGoneSampleCoversOnlyWhatCameBefore)
{
    p_.lifespan = {10, 0};
    ASSERT_EQ(0, create());
    int changed = 0;
    ASSERT_EQ(0, setSubscriptions({{"a", 1}}, &changed));
    const MIGRtpsGuid r1 = reader(1);
    ASSERT_EQ(0, assertReader(r1, "a", 0));
    for (int32_t sec : {100, 100, 100, 105, 105}) {
        now_ = {sec, 0};
        ASSERT_EQ(0, add(1));
    }
    ASSERT_EQ(0, ack(0, 1000, &changed));
    now_ = {112, 0};
    ASSERT_EQ(0, plugin_->pruneLifespanExpiredSamples(plugin_, &changed, h_, &now_, 0));
    check();
    ASSERT_EQ((std::vector<int64_t>{4, 5}), entrySns());
    struct Case {
        int64_t below;
        std::vector<int64_t> left;
    } cases[] = {{3, {4, 5}}, {5, {5}}, {6, {}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.below);
        ASSERT_EQ(0, readerAck(r1, c.below, &changed));
        EXPECT_EQ(c.left, entrySns());
    }
}

TEST_F(MemoryDurableTest, FindSampleWithholdsWhatTheSubscriptionReceived)
{
    p_.keepAcknowledgedSamples = 1;
    ASSERT_EQ(0, create());
    int changed = 0;
    ASSERT_EQ(0, setSubscriptions({{"a", 1}}, &changed));
    const MIGRtpsGuid r1 = reader(1);
    ASSERT_EQ(0, assertReader(r1, "a", 0));
    writeAndProtocolAck(5);
    ASSERT_EQ(0, readerAck(r1, 4, &changed));
    EXPECT_EQ(WRITERHISTORY_RETCODE_NO_SAMPLE, findFor(plugin_, h_, 3, &r1, now_).result);
    EXPECT_EQ(4, findFor(plugin_, h_, 1, &r1, now_).followingVirtual);
    EXPECT_EQ(0, findFor(plugin_, h_, 4, &r1, now_).result);
}

/* ------------------------------------------------------------------------
 * Virtual writer information per session */

class MemoryWriterInfoTest : public MemoryAppAckTest {
protected:
    void SetUp() override
    {
        MemoryAppAckTest::SetUp();
        p_.appAckEnabled = 0;
        p_.virtualWriterInfoEnabled = 1;
    }
    /* The session's records: GUID object id, first and last virtual SN. */
    std::vector<std::vector<int64_t>> info(int32_t session)
    {
        void *list = nullptr;
        EXPECT_EQ(0, plugin_->getWriterInfo(plugin_, &list, h_, session));
        std::vector<std::vector<int64_t>> out;
        /* The list handed out is the session's writer information. */
        auto *writerInfo = static_cast<MIGRtpsWriterInfo *>(list);
        REDAInlineList *records = writerInfo->virtualWriterList;
        EXPECT_EQ(&h_->sessionManager->sessions[session].virtualWriterInfo.virtualWriters, records);
        for (REDAInlineListNode *n = REDAInlineList_getFirst(records); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            WriterHistoryMemoryVirtualWriterInfo *v =
                WriterHistoryMemoryVirtualWriterInfo_ofSessionNode(n);
            /* What a virtual heartbeat reads is the record's own range. */
            const auto *wire = reinterpret_cast<const MIGRtpsVirtualWriterInfo *>(n);
            EXPECT_EQ(0, MIGRtpsGuid_compare(&wire->virtualGuid, &v->virtualWriterGuid));
            out.push_back({v->virtualWriterGuid.objectId,
                           sn64(WriterHistoryMemoryVirtualWriterInfo_firstVirtualSn(v)),
                           sn64(WriterHistoryMemoryVirtualWriterInfo_lastVirtualSn(v)),
                           sn64(WriterHistoryMemoryVirtualWriterInfo_firstSessionSn(v)),
                           sn64(WriterHistoryMemoryVirtualWriterInfo_lastSessionSn(v))});
        }
        return out;
    }
};

TEST_F(MemoryWriterInfoTest, SessionsListTheirWritersAndRangesFollowRemoval)
{
    struct Case {
        int32_t mode;
    } cases[] = {{0}, {2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        p_.virtualWriterListMode = c.mode;
        p_.sessionCount = 2;
        listener_.evaluateSample = evaluateSample;
        ASSERT_EQ(0, create());
        const MIGRtpsGuid other = {1, 2, 3, 0x202};
        for (int64_t v = 50; v <= 52; ++v) {
            const VEXA_WriterHistory_SampleIdentity id = {other, snOf(v)};
            ASSERT_EQ(0, add(1, 0, 1, nullptr, &id));
        }
        ASSERT_EQ(0, add(1));
        /* Both sessions took every sample; session SNs are per session. */
        const std::vector<std::vector<int64_t>> full =
            c.mode == 2
                ? std::vector<std::vector<int64_t>>{{0x202, 50, 52, 1, 3}}
                : std::vector<std::vector<int64_t>>{{0x102, 1, 4, 1, 4}, {0x202, 50, 52, 1, 3}};
        EXPECT_EQ(full, info(0));
        EXPECT_EQ(full, info(1));
        int changed = 0;
        ASSERT_EQ(0, ack(0, 100, &changed));
        ASSERT_EQ(0, ack(1, 4, &changed));
        /* Samples 1 to 3 left; the fourth is held by session 1. */
        const std::vector<std::vector<int64_t>> emptyOther = {{0x202, 53, 52, 4, 3}};
        std::vector<std::vector<int64_t>> expected =
            c.mode == 2 ? emptyOther : std::vector<std::vector<int64_t>>{{0x102, 4, 4, 4, 4}};
        EXPECT_EQ(expected, info(0)) << "class 2 keeps an emptied writer with first = last + 1";
        ASSERT_EQ(0, ack(1, 100, &changed));
        EXPECT_TRUE(entrySns().empty());
        EXPECT_EQ(c.mode == 2 ? emptyOther : std::vector<std::vector<int64_t>>{}, info(1));
        destroy();
    }
}

}  // namespace
