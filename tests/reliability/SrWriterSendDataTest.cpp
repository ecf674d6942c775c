/* Tests of the reliable writer's send-data event: the request taken up
 * and reset, the suppression of a repeated request, the synchronous
 * answer through the repair, the asynchronous answer with one job per
 * sample and GAPs (the 5-to-8 example), groups answered by their first
 * reader, a sample the reader's filter drops scheduled by multicast but
 * covered by a GAP to the reader alone, the pool copy of a pure NACK
 * given back on every path, a job defined before a failure finalized, the
 * heartbeat of an answer ending no lower than below the first available
 * number once the history moved on, and a repair's job ahead of a fresh
 * sample's under an earliest-deadline-first bucket. The event is posted on
 * the passive facade's generator and fired on the manual clock. */
#include "reliability/SrWriterRepairTestSupport.h"

#include "datastruct/fastBuffer.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using repairtest::describeAll;
using repairtest::sn;

namespace {

class SrWriterSendDataTest : public SrWriterRepairFixture {
protected:
    void fire(int32_t sec, uint32_t frac = 0)
    {
        clockNow = JIXNtpTime{sec, frac};
        fireAt(sec, frac);
    }
    /* Asserts the writer's group at destination, zeroed but for a 256-bit
     * request based at 1 holding only number requested, then lets fill
     * complete it. */
    void addGroup(REDAWeakReference *group, const REDAWeakReference &destination,
                  uint32_t requested,
                  const std::function<void(COMMENDSrWriterServiceGroupRW &)> &fill)
    {
        COMMENDWriterGroupKey key;
        std::memset(&key, 0, sizeof key);
        key.writerOid = writerOid;
        key.destinationWR = destination;
        REDACursor *c = open(COMMEND_SR_WRITER_TABLE_NAME_GROUP);
        ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
        auto *g =
            static_cast<COMMENDSrWriterServiceGroupRW *>(REDACursor_assertAndModifyReadWriteArea(
                c, nullptr, nullptr, group, &key, nullptr, recordArea));
        ASSERT_NE(nullptr, g);
        std::memset(g, 0, sizeof *g);
        g->nackBitmap.base = sn(1);
        g->nackBitmap.numBits = 256;
        const REDASequenceNumber n = sn(requested);
        MIGRtpsBitmap_setBit(&g->nackBitmap, &n, 1);
        fill(*g);
        REDACursor_finishReadWriteArea(c);
        release(c);
    }
    /* Adds a group of the reader's destination with number 1 requested by
     * two readers and a response pending for firstReader, and makes the
     * reader one of the group. */
    void joinGroupPendingFor(REDAWeakReference *group, const REDAWeakReference &firstReader)
    {
        ASSERT_NO_FATAL_FAILURE(
            addGroup(group, locator.destination, 1, [&](COMMENDSrWriterServiceGroupRW &g) {
                g.firstReader = firstReader;
                g.requestReaderCount = 2;
                g.flags = COMMEND_SR_WRITER_GROUP_FLAG_RESPONSE_PENDING;
            }));
        onReader(reader, [&](COMMENDSrWriterServiceRemoteReaderRW &r) {
            r.groups[0] = *group;
            r.groupCount = 1;
        });
    }
    /* The group's record as it is now. */
    COMMENDSrWriterServiceGroupRW groupNow(const REDAWeakReference &group)
    {
        COMMENDSrWriterServiceGroupRW now;
        onRecord<COMMENDSrWriterServiceGroupRW>(COMMEND_SR_WRITER_TABLE_NAME_GROUP, group,
                                                [&](COMMENDSrWriterServiceGroupRW &a) { now = a; });
        return now;
    }
    REDAFastBufferPool *copyPool()
    {
        COMMENDSrWriterServiceWriterRO ro;
        readWriter(writer, &ro, nullptr);
        return ro.nackBitmapPool;
    }
};

TEST_F(SrWriterSendDataTest, AsynchronousExampleFiveToEight)
{
    makeAsyncWriterAndReader();
    store({4, 6, 9}, 300);
    announce(9);
    request(4, {5, 6, 7, 8}, true);
    const int32_t heartbeats = writerRW(writer).heartbeatCount;
    postSendData();
    fire(100);
    /* GAP [5, 6), the job of 6, GAP [7, 9); no HEARTBEAT: a job was
     * defined and its agent piggybacks one. */
    EXPECT_EQ("GAP[5,6) GAP[7,9)", describeAll(sink.messages()));
    const auto jobs = scheduledJobs();
    ASSERT_EQ(1u, jobs.size());
    EXPECT_EQ(6u, jobs[0].sn.low);
    EXPECT_EQ(0u, jobs[0].nextFragment);
    EXPECT_EQ(300, jobs[0].size);
    EXPECT_EQ(0, REDAWeakReference_compare(&reader, &jobs[0].reader));
    EXPECT_EQ(heartbeats, writerRW(writer).heartbeatCount);
    const COMMENDSrWriterServiceRemoteReaderRW r = readerRW(reader);
    EXPECT_EQ(0u, r.flags & COMMEND_SR_WRITER_READER_FLAG_RESPONSE_PENDING) << "taken up";
    EXPECT_EQ(0, MIGRtpsBitmap_getSetBitCount(&r.nackBitmap, 1)) << "reset, no bits";
    EXPECT_EQ(0, REDASequenceNumber_compare(&r.ackedSn, &r.nackBitmap.base));
    EXPECT_EQ(0, history.lent());
}

/* The GAP of a number the history no longer holds ends before the next
 * held one when the request skips that one: 3 is held and not asked for,
 * so it is not covered (a reader that still misses it would give it up). */
TEST_F(SrWriterSendDataTest, AsynchronousGapCoversNoHeldSampleTheRequestSkips)
{
    makeAsyncWriterAndReader();
    store({1, 3, 4}, 300);
    announce(4);
    request(2, {2, 4}, false);
    postSendData();
    fire(100);
    EXPECT_EQ("GAP[2,3)", describeAll(sink.messages()));
    const auto jobs = scheduledJobs();
    ASSERT_EQ(1u, jobs.size());
    EXPECT_EQ(4u, jobs[0].sn.low);
    EXPECT_EQ(0, history.lent());
}

/* Under an earliest-deadline-first bucket a resent sample carries no send
 * deadline of its own (the lent sample is a generator descriptor, not a
 * record with one): its job goes ahead of a fresh sample's, whatever the
 * numbers. Read as a deadline, the descriptor's number (9 s) would put the
 * repair behind the fresh sample due at 3 s. */
TEST_F(SrWriterSendDataTest, UnderEarliestDeadlineFirstARepairGoesAheadOfAFreshSample)
{
    JIXEventJobDispatcherTokenBucketProperty bp = {1, -1, -1, -1, -1, {1, 0}};
    unsigned char bucketKey[64] = {0x5e};
    bucket = JIXEventJobDispatcher_assertTokenBucket(
        facade->head.jobDispatcher, nullptr, COMMENDWriterServiceJobDispatcherDeadlineCompareFnc,
        COMMENDWriterServiceJobDispatcherDeadlineCompareFnc, betest::deadlineOfSchedule,
        bucketKey, &bp, worker);
    ASSERT_NE(nullptr, bucket);
    makeAsyncWriterAndReader();
    store({9}, 300);
    announce(9);
    std::string payload(std::string("\x00\x01\x00\x00", 4) + "fresh 10");
    MIGGeneratorSerializedData form[2] = {};
    form[0].encapsulationId = 1;
    form[0].length = static_cast<int32_t>(payload.size());
    form[0].pointer = &payload[0];
    form[1] = form[0];
    form[1].encapsulationId = 2;
    COMMENDSrWriterServiceSample fresh;
    std::memset(&fresh, 0, sizeof fresh);
    fresh.base.sn = sn(10);
    fresh.base.virtualSn = sn(10);
    fresh.base.flags = 0x1 | 0x4;
    fresh.base.reserved6 = -1;
    fresh.base.serializedData = form;
    fresh.signatureOffset = -1;
    fresh.schedule.deadline = {3, 0};
    ASSERT_EQ(1, service->base.write(&service->base, nullptr, &writer, nullptr, nullptr,
                                     &fresh.base, &clockNow, nullptr, nullptr, worker));
    request(1, {9}, true);
    postSendData();
    fire(100);
    std::vector<uint32_t> order;
    for (const ScheduledRepair &job : scheduledJobs()) order.push_back(job.sn.low);
    EXPECT_EQ((std::vector<uint32_t>{9, 10}), order);
    EXPECT_EQ(0, history.lent());
}

TEST_F(SrWriterSendDataTest, AsynchronousAnswerWithoutJobsCarriesTheHeartbeat)
{
    makeAsyncWriterAndReader();
    store({1, 9}, 300);
    announce(9);
    request(1, {5, 6}, true);
    postSendData();
    fire(100);
    EXPECT_EQ("GAP[5,9) HB1-9#1", describeAll(sink.messages()));
    EXPECT_TRUE(scheduledJobs().empty());
}

/* The history may move on while the event asks for the samples one by
 * one (a write evicting the oldest): once the samples up to 8 have gone,
 * the first available number (9) lies above the last announced one (3),
 * and the heartbeat of the answer still ends just below it, never lower
 * (a range ending lower is malformed and the reader drops it). */
TEST_F(SrWriterSendDataTest, HeartbeatOfAnAnswerEndsNoLowerThanBelowTheFirstAvailable)
{
    makeAsyncWriterAndReader();
    store({1, 3, 9}, 100);
    announce(3);
    request(1, {2, 3}, true);
    /* The request of 3 finds everything below 9 evicted. */
    static jixtest::PublicationStandIn *evicting = nullptr;
    static COMMENDWriterSampleListener_onDataRequestFunction forward = nullptr;
    evicting = &standIn;
    forward = history.listener.onDataRequest;
    history.listener.onDataRequest =
        [](const COMMENDWriterSampleListener *l, MIGGeneratorSample **out, int32_t *found,
           REDASequenceNumber *first, REDASequenceNumber *next, REDASequenceNumber *firstVirtual,
           void *value, int32_t scaling, const COMMENDWriterHandle *h,
           const REDASequenceNumber *wanted, int32_t filterIndex, int32_t *filterResult,
           const JIXNtpTime *now, const MIGRtpsGuid *reported, REDAWorker *worker) {
            if (wanted->low == 3) evicting->removeBelow(sn(9));
            return forward(l, out, found, first, next, firstVirtual, value, scaling, h, wanted,
                           filterIndex, filterResult, now, reported, worker);
        };
    postSendData();
    fire(100);
    history.listener.onDataRequest = forward;
    EXPECT_EQ("GAP[2,9) HB9-8#1", describeAll(sink.messages()));
    EXPECT_TRUE(scheduledJobs().empty());
    EXPECT_EQ(0, history.lent());
}

TEST_F(SrWriterSendDataTest, SampleOverTheDestinationLimitIsScheduledInFragments)
{
    makeAsyncWriterAndReader(
        [](COMMENDSrWriterServiceWriterProperty &p) { p.fragmentationAllowed = 1; });
    store({1}, 3000);
    announce(1);
    onLocator(locator,
              [](COMMENDWriterServiceLocatorRW &l) { l.destinationMessageSizeMax = 2000; });
    request(1, {1}, false);
    postSendData();
    fire(100);
    const auto jobs = scheduledJobs();
    ASSERT_EQ(1u, jobs.size());
    EXPECT_EQ(1u, jobs[0].nextFragment);
}

TEST_F(SrWriterSendDataTest, JobDefinedBeforeAFailureIsFinalized)
{
    /* Fragmentation off and a sample over the limit: the event fails
     * after defining the job of 1. */
    makeAsyncWriterAndReader();
    store({1}, 3000);
    announce(1);
    onLocator(locator,
              [](COMMENDWriterServiceLocatorRW &l) { l.destinationMessageSizeMax = 2000; });
    request(1, {1}, false);
    LogCapture log;
    postSendData();
    fire(100);
    EXPECT_TRUE(log.contains("fragment data. Not supported by this writer.")) << log.text();
    const COMMENDSrWriterServiceWriterRW w = writerRW(writer);
    int32_t found = -1;
    ASSERT_TRUE(JIXEventJobDispatcher_retrieveJobInfo(facade->head.jobDispatcher, &found, nullptr,
                                                      nullptr, w.repairSampleJobGroup, 0, 0,
                                                      worker));
    EXPECT_EQ(0, found) << "the job without schedulings went once finalized";
    EXPECT_EQ(0, history.lent());
}

TEST_F(SrWriterSendDataTest, SynchronousWriterAnswersThroughTheRepair)
{
    makeWriterAndReader();
    store({4, 6, 9}, 300);
    announce(9);
    request(4, {5, 6, 7, 8}, true);
    postSendData();
    fire(100);
    EXPECT_EQ("GAP[5,6) DATA6 GAP[7,9) HB4-9#1", describeAll(sink.messages()));
    EXPECT_EQ(100, readerRW(reader).lastNackTime.sec);
    EXPECT_EQ(5u, readerRW(reader).lastNackFirstSn.low);
}

TEST_F(SrWriterSendDataTest, RepeatedRequestIsSuppressedBelowTheDurationAndAnsweredAtIt)
{
    makeWriterAndReader([](COMMENDSrWriterServiceWriterProperty &p) {
        p.nackSuppressionDuration = JIXNtpTime{1, 0};
    });
    store({1, 2}, 100);
    announce(2);
    struct Step {
        int32_t sec;
        uint32_t frac;
        const char *expected;
    } steps[] = {
        {100, 0, "DATA1 DATA2"},
        {100, 0x80000000u, ""},  /* half a second later */
        {100, 0xFFFFFFFFu, ""},  /* just below */
        {101, 0, "DATA1 DATA2"}, /* exactly the duration: answered */
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.frac);
        request(1, {1, 2}, false);
        clockNow = JIXNtpTime{s.sec, s.frac};
        postSendData();
        fire(s.sec, s.frac);
        EXPECT_EQ(s.expected, describeAll(sink.messages()));
    }
}

TEST_F(SrWriterSendDataTest, RequestAboveTheHistorySendsNothingUnlessAnAnswerIsOwed)
{
    makeWriterAndReader();
    store({1, 2}, 100);
    announce(2);
    request(5, {5, 6}, false);
    postSendData();
    fire(100);
    EXPECT_EQ("", describeAll(sink.messages()));
    request(5, {5, 6}, true);
    postSendData();
    fire(100);
    EXPECT_EQ("HB1-2#1", describeAll(sink.messages()));
}

TEST_F(SrWriterSendDataTest, PureNackIsAnsweredFromTheCopyWhichGoesBackToThePool)
{
    makeWriterAndReader();
    store({1, 2, 3}, 100);
    announce(3);
    request(1, {1}, false); /* the reader's own set, to be reset unused */
    REDAFastBufferPool *pool = copyPool();
    auto *copy = static_cast<MIGRtpsBitmap *>(REDAFastBufferPool_getBuffer(pool));
    ASSERT_NE(nullptr, copy);
    std::memset(copy, 0, sizeof *copy);
    copy->base = sn(1);
    copy->numBits = 8;
    const REDASequenceNumber three = sn(3);
    MIGRtpsBitmap_setBit(copy, &three, 1);
    postSendData(copy);
    fire(100);
    EXPECT_EQ("DATA3", describeAll(sink.messages()));
    const COMMENDSrWriterServiceRemoteReaderRW r = readerRW(reader);
    EXPECT_EQ(0, MIGRtpsBitmap_getSetBitCount(&r.nackBitmap, 1));
    /* The pool hands the same buffer out again: it came back. */
    void *again = REDAFastBufferPool_getBuffer(pool);
    EXPECT_EQ(static_cast<void *>(copy), again);
    REDAFastBufferPool_returnBuffer(pool, again);
}

TEST_F(SrWriterSendDataTest, EventOfARemovedReaderEndsSilentlyAndGivesTheCopyBack)
{
    makeWriterAndReader();
    store({1}, 100);
    REDAFastBufferPool *pool = copyPool();
    auto *copy = static_cast<MIGRtpsBitmap *>(REDAFastBufferPool_getBuffer(pool));
    ASSERT_NE(nullptr, copy);
    std::memset(copy, 0, sizeof *copy);
    postSendData(copy);
    REDACursor *c = open(COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER);
    ASSERT_TRUE(REDACursor_gotoWeakReference(c, nullptr, &reader));
    ASSERT_TRUE(REDACursor_removeRecord(c, nullptr, nullptr));
    release(c);
    REDADatabase_cleanup(database, nullptr, worker);
    LogCapture log;
    fire(100);
    EXPECT_EQ("", log.text());
    EXPECT_TRUE(sink.messages().empty());
    void *again = REDAFastBufferPool_getBuffer(pool);
    EXPECT_EQ(static_cast<void *>(copy), again);
    REDAFastBufferPool_returnBuffer(pool, again);
}

TEST_F(SrWriterSendDataTest, GroupOfAnotherFirstReaderIsLeftToThatReadersEvent)
{
    makeWriterAndReader();
    store({1, 2}, 100);
    announce(2);
    /* A group of the reader's multicast destination, first asked by
     * another reader, repaired by unicast. */
    REDAWeakReference group = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_NO_FATAL_FAILURE(joinGroupPendingFor(&group, locator.record /* any other record */));
    postSendData();
    fire(100);
    EXPECT_TRUE(sink.messages().empty());
    COMMENDSrWriterServiceGroupRW after = groupNow(group);
    EXPECT_EQ(2, after.requestReaderCount) << "left as it was";
    EXPECT_EQ(1, MIGRtpsBitmap_getSetBitCount(&after.nackBitmap, 1));

    /* Once this reader is the first one, it answers and resets the group. */
    onRecord<COMMENDSrWriterServiceGroupRW>(
        COMMEND_SR_WRITER_TABLE_NAME_GROUP, group,
        [&](COMMENDSrWriterServiceGroupRW &a) { a.firstReader = reader; });
    postSendData();
    fire(100);
    EXPECT_EQ("DATA1 HB1-2#1", describeAll(sink.messages()));
    after = groupNow(group);
    EXPECT_EQ(0, after.requestReaderCount);
    EXPECT_EQ(0, after.flags);
    EXPECT_EQ(0, MIGRtpsBitmap_getSetBitCount(&after.nackBitmap, 1));
}

/* The first reader of a group repaired by unicast was removed before its
 * event answered: no event of that reader will come, so the event of the
 * next reader that asked answers the group and resets it, or the group's
 * other readers would never be repaired (their requests are only united
 * into the group's set while its first reader stays). */
TEST_F(SrWriterSendDataTest, GroupWhoseFirstReaderIsGoneIsAnsweredByAnotherReadersEvent)
{
    makeWriterAndReader();
    store({1, 2}, 100);
    announce(2);
    /* A reader record of the writer that is removed again. */
    REDAWeakReference gone = REDA_WEAK_REFERENCE_INVALID;
    {
        COMMENDSrWriterServiceRemoteReaderKey key;
        std::memset(&key, 0, sizeof key);
        key.writerOid = writerOid;
        key.remoteReaderGuid = MIGRtpsGuid{0x01, 0x02, 0x03, 0x208};
        COMMENDSrWriterServiceRemoteReaderRO ro;
        std::memset(&ro, 0, sizeof ro);
        REDACursor *c = open(COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER);
        ASSERT_NE(nullptr, c);
        ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
        auto *rw = static_cast<COMMENDSrWriterServiceRemoteReaderRW *>(
            REDACursor_assertAndModifyReadWriteArea(c, nullptr, nullptr, &gone, &key, &ro,
                                                    recordArea));
        ASSERT_NE(nullptr, rw);
        REDACursor_finishReadWriteArea(c);
        ASSERT_TRUE(REDACursor_removeRecord(c, nullptr, nullptr));
        release(c);
    }
    REDAWeakReference group = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_NO_FATAL_FAILURE(joinGroupPendingFor(&group, gone));
    postSendData();
    fire(100);
    EXPECT_EQ("DATA1 HB1-2#1", describeAll(sink.messages()));
    COMMENDSrWriterServiceGroupRW after = groupNow(group);
    EXPECT_EQ(0, after.requestReaderCount);
    EXPECT_EQ(0, after.flags);
    EXPECT_EQ(-1, after.firstReader.index);
    EXPECT_EQ(0, MIGRtpsBitmap_getSetBitCount(&after.nackBitmap, 1));
    EXPECT_EQ(0, history.lent());
}

TEST_F(SrWriterSendDataTest, GroupRepairedByMulticastAddressesEveryReaderAtItsDestination)
{
    makeWriterAndReader();
    store({1, 2}, 100);
    announce(2);
    UdpSink groupSink;
    const FixtureLocator group = addLocator(writer, writerOid, groupSink.port(), true);
    REDAWeakReference groupWR = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_NO_FATAL_FAILURE(
        addGroup(&groupWR, group.destination, 2, [](COMMENDSrWriterServiceGroupRW &g) {
            g.flags = COMMEND_SR_WRITER_GROUP_FLAG_RESEND_BY_MULTICAST |
                      COMMEND_SR_WRITER_GROUP_FLAG_RESPONSE_PENDING;
        }));
    joinMulticastGroup(groupWR);
    postSendData();
    fire(100);
    EXPECT_TRUE(sink.messages().empty()) << "nothing by unicast";
    const std::vector<std::string> messages = groupSink.messages();
    EXPECT_EQ("DATA2 HB1-2#1", describeAll(messages));
    const std::string body = repairtest::firstDataBody(messages);
    ASSERT_GE(body.size(), 8u);
    EXPECT_EQ(std::string(4, '\0'), body.substr(4, 4)) << "the reader id of every reader";
    COMMENDSrWriterServiceGroupRW after = groupNow(groupWR);
    EXPECT_EQ(100, after.lastRepairTime.sec);
    EXPECT_EQ(0, after.flags);
}

/* A repair by multicast answers the whole group, whose readers asked for
 * the merged set and filter for themselves: a sample that the answering
 * reader's filter drops still gets its job, as an answer to the reader
 * alone covers it with a GAP and counts it filtered. */
TEST_F(SrWriterSendDataTest, SampleTheReadersFilterDropsGoesToItsGroupButNotToItAlone)
{
    struct Case {
        bool byMulticast;
        std::vector<uint32_t> jobs;
        const char *gaps;  /* at the destinations answered */
        uint64_t filtered; /* on the reader */
    } cases[] = {{false, {1, 3}, "GAP[2,3)", 1}, {true, {1, 2, 3}, "", 0}};
    uint32_t oid = kWriterOid;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.byMulticast ? "by multicast" : "by unicast");
        nextCase();
        ASSERT_NO_FATAL_FAILURE(makeAsyncWriterAndReader(nullptr, oid++));
        store({1, 2, 3}, 100);
        announce(3);
        repairtest::SampleTweak dropped;
        dropped.filter = 1;
        history.tweak(2, dropped);
        UdpSink groupSink;
        JIXEventJobDispatcherAgent *groupAgent = nullptr;
        if (c.byMulticast) {
            const FixtureLocator group = addLocator(writer, writerOid, groupSink.port(), true);
            /* The group's destination has an agent of its own. */
            unsigned char agentKey[64] = {0x55};
            std::memcpy(agentKey + 4, &writerOid, sizeof writerOid);
            const unsigned char value[8] = {};
            groupAgent = JIXEventJobDispatcher_assertAgent(
                facade->head.jobDispatcher, bucket, thread, idleAgent, agentKey, value, worker);
            ASSERT_NE(nullptr, groupAgent);
            onLocator(group, [&](COMMENDWriterServiceLocatorRW &l) {
                l.agent = groupAgent;
                l.designatedEncapsulation = 1;
                l.designatedEncapsulationIndex = 0;
                l.highestSnAnnounced = sn(3);
                l.highestVirtualSnAnnounced = sn(3);
            });
            REDAWeakReference groupWR = REDA_WEAK_REFERENCE_INVALID;
            ASSERT_NO_FATAL_FAILURE(
                addGroup(&groupWR, group.destination, 1, [](COMMENDSrWriterServiceGroupRW &g) {
                    for (uint32_t n : {2u, 3u}) {
                        const REDASequenceNumber s = sn(n);
                        MIGRtpsBitmap_setBit(&g.nackBitmap, &s, 1);
                    }
                    g.flags = COMMEND_SR_WRITER_GROUP_FLAG_RESEND_BY_MULTICAST |
                              COMMEND_SR_WRITER_GROUP_FLAG_RESPONSE_PENDING;
                }));
            joinMulticastGroup(groupWR);
            onReader(reader, [&](COMMENDSrWriterServiceRemoteReaderRW &r) {
                r.multicastLocators[0] = group.record;
                r.multicastDestinations[0] = group.destination;
                r.multicastCount = 1;
            });
        } else {
            request(1, {1, 2, 3}, true);
        }
        postSendData();
        fire(100);
        JIXEventJobDispatcherAgent *const unicastAgent = agent;
        if (c.byMulticast) {
            EXPECT_TRUE(scheduledJobs().empty()) << "no job at the reader's own destination";
            EXPECT_TRUE(sink.messages().empty()) << "nothing by unicast";
            agent = groupAgent;
        }
        std::vector<uint32_t> jobs;
        for (const ScheduledRepair &job : scheduledJobs()) jobs.push_back(job.sn.low);
        agent = unicastAgent;
        EXPECT_EQ(c.jobs, jobs);
        EXPECT_EQ(c.gaps, describeAll(c.byMulticast ? groupSink.messages() : sink.messages()));
        EXPECT_EQ(c.filtered, readerRW(reader).statistics.filtered_sample_count);
        EXPECT_EQ(0, history.lent());
    }
}

}  // namespace
