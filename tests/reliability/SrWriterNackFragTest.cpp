/* Tests of the reliable writer's NACK_FRAG and APP_ACK answers: the runs
 * of missing fragments become repair jobs on the reader's agent (cut at
 * the sample's last fragment, base 0 from a reader counting from 1
 * refused), counts and progress, a gone sample answered with a GAP and a
 * heartbeat, writers that cannot repair fragments, bodies shorter than
 * their fields, and APP_ACK handed over and confirmed only when accepted.
 * Submessages are handed to the handlers as the interpreter does, with
 * bodies in buffers of exactly their size. */
#include "reliability/SrWriterAckNack.h"
#include "reliability/SrWriterNackFrag.h"
#include "reliability/SrWriterAgent.h"
#include "reliability/SrWriterLocator.h"
#include "reliability/SrWriterRepairTestSupport.h"
#include "reliability/SrWriterWireSupport.h"

#include "datastruct/SequenceNumberIntervalList.h"
#include "rtps/RtpsContent.h"

#include <gtest/gtest.h>

using repairtest::describeAll;
using repairtest::sn;

namespace {

constexpr int32_t kFragmentSize = 100;

/* A big-endian NACK_FRAG body: writer SN, fragment set, count. */
std::string nackFragBody(uint32_t writerSn, uint32_t base, const std::vector<uint32_t> &wanted,
                         int32_t count, uint32_t numBits = 32)
{
    uint32_t words[8] = {};
    for (uint32_t f : wanted) {
        const uint32_t bit = f - base;
        words[bit / 32] |= 0x80000000u >> (bit % 32);
    }
    std::string b;
    auto put = [&](uint32_t v) {
        for (int i = 3; i >= 0; --i) b.push_back(static_cast<char>(v >> (8 * i)));
    };
    put(0);
    put(writerSn);
    put(base);
    put(numBits);
    for (uint32_t i = 0; i < (numBits + 31) / 32 && i < 8; ++i) put(words[i]);
    put(static_cast<uint32_t>(count));
    return b;
}

class SrWriterNackFragTest : public SrWriterRepairFixture {
protected:
    void makeFragmentingWriter(bool zeroBased = false, uint32_t oid = kWriterOid)
    {
        makeAsyncWriterAndReader(
            [](COMMENDSrWriterServiceWriterProperty &p) {
                p.fragmentationAllowed = 1;
                p.asyncFragmentSizeLimit = kFragmentSize;
                p.rtpsOverhead = 100;
            },
            oid);
        if (zeroBased) {
            REDACursor *c = open(COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER);
            ASSERT_TRUE(REDACursor_gotoWeakReference(c, nullptr, &reader));
            auto *ro = static_cast<COMMENDSrWriterServiceRemoteReaderRO *>(
                REDACursor_getReadOnlyAreaFnc(c));
            ro->zeroBasedFragmentNumbers = 1;
            release(c);
        }
        onReader(reader, [](COMMENDSrWriterServiceRemoteReaderRW &r) { r.acceptNextNackFrag = 1; });
        COMMENDSrWriterServiceWriterRO ro;
        readWriter(writer, &ro, nullptr);
        ASSERT_EQ(kFragmentSize, ro.fragmentSize);
    }

    /* Hands a submessage of id with body to handler, big-endian. */
    int deliver(uint32_t id, const std::string &body,
                int (*handler)(MIGInterpreterListener *, const MIGInterpreterContext *,
                               const JIXNtpTime *, const uint8_t *, REDAWorker *),
                uint8_t flags = 0)
    {
        std::vector<char> exact(body.begin(), body.end());
        MIGInterpreterContext context;
        std::memset(&context, 0, sizeof context);
        context.sourceVersion = 0x0201;
        context.submessageId = id;
        context.flags = flags;
        context.readerId = 0x107;
        context.writerId = writerOid;
        context.body = exact.empty() ? nullptr : exact.data();
        context.submessageLength = static_cast<int32_t>(exact.size());
        uint8_t peer[64] = {};
        std::memcpy(peer, &reader, sizeof reader);
        return handler(&service->submessageListener, &context, &clockNow, peer, worker);
    }
    int nackFrag(const std::string &body)
    {
        return deliver(COMMEND_SR_WRITER_SUBMESSAGE_NACK_FRAG, body,
                       COMMENDSrWriterService_onNackFragSubmessage);
    }

    /* A new case: a fragmenting writer of object id oid whose locator
     * designates form 2, its cached form index index, with samples 4 and 5
     * of 1000 octets stored. */
    void formTwoWriterCase(uint32_t oid, int index)
    {
        nextCase();
        makeFragmentingWriter(false, oid);
        onLocator(locator, [index](COMMENDWriterServiceLocatorRW &l) {
            l.designatedEncapsulation = 2;
            l.designatedEncapsulationIndex = index;
        });
        store({4, 5}, 1000);
    }
    /* Runs the locator's agent over the jobs scheduled on it. */
    void runLocatorAgent()
    {
        unsigned char key[JIX_EVENT_JOB_DISPATCHER_KEY_SIZE];
        COMMENDSrWriterService_makeAgentKey(key, service, &locator.record);
        COMMENDSrWriterService_agentFunction(nullptr, nullptr, key, 100000, agent->scheduledJobs,
                                             worker);
    }

    /* The fragment jobs on the agent as "sn:first-last@next". */
    std::string jobs()
    {
        std::string out;
        for (const ScheduledRepair &r : scheduledJobs(true)) {
            if (!out.empty()) out += " ";
            out += std::to_string(r.sn.low) + ":" + std::to_string(r.firstFragment) + "-" +
                   std::to_string(r.lastFragment) + "@" + std::to_string(r.nextFragment);
        }
        return out;
    }
};

TEST_F(SrWriterNackFragTest, RunsBecomeJobsCutAtTheSamplesLastFragment)
{
    struct Case {
        const char *name;
        bool zeroBased;
        uint32_t base;
        std::vector<uint32_t> wanted; /* as the reader numbers them */
        const char *expected;         /* numbered from 0 */
    } cases[] = {
        {"base 3, fragments 3, 4 and 7", false, 3, {3, 4, 7}, "5:2-3@3 5:6-6@7"},
        {"a run through the last fragment is cut", false, 9, {9, 10, 11, 12}, "5:8-9@9"},
        {"runs past the last fragment are dropped", false, 2, {2, 11, 12, 20}, "5:1-1@2"},
        {"a reader counting from 0", true, 3, {3}, "5:3-3@4"},
    };
    uint32_t oid = kWriterOid;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        nextCase();
        makeFragmentingWriter(c.zeroBased, oid++);
        store({4, 5}, 1000); /* 10 fragments of 100 */
        ASSERT_EQ(1, nackFrag(nackFragBody(5, c.base, c.wanted, 1)));
        EXPECT_EQ(c.expected, jobs());
        for (const ScheduledRepair &r : scheduledJobs(true)) {
            EXPECT_EQ(static_cast<int32_t>(r.lastFragment + 1 - r.firstFragment) * kFragmentSize,
                      r.size);
            EXPECT_EQ(0, REDAWeakReference_compare(&reader, &r.reader));
        }
        EXPECT_TRUE(sink.messages().empty()) << "nothing leaves on the receive thread";
        EXPECT_EQ(0, history.lent());
    }
}

/* The DATA_FRAGs of messages as "first+count/size" (fragments from 1). */
std::string dataFragsOf(const std::vector<std::string> &messages)
{
    return jixtest::wireDataFrags(messages, true);
}

/* A writer with two encapsulations sends a reader's locator the form it
 * designates, and the reader numbers that form's fragments: its NACK_FRAG
 * runs are cut at that form's last fragment, not at the first form's, and
 * the agent sends them up to that form's end, also when the locator's form
 * changed under a scheduled job. */
TEST_F(SrWriterNackFragTest, RunsAreCutAndSentAtTheDesignatedFormsLastFragment)
{
    struct Case {
        const char *name;
        int32_t secondForm;           /* octets of form 2 (form 1: 1000) */
        std::vector<uint32_t> wanted; /* as the reader numbers them */
        const char *jobs;             /* numbered from 0 */
        const char *sent;             /* on the wire, numbered from 1 */
    } cases[] = {
        {"a longer designated form", 1200, {9, 10, 11, 12}, "5:8-11@9", "9+4/1200"},
        {"a shorter designated form", 800, {7, 8, 9, 10}, "5:6-7@7", "7+2/800"},
    };
    uint32_t oid = kWriterOid;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        formTwoWriterCase(oid++, 0); /* a stale cache */
        repairtest::SampleTweak forms;
        forms.twoForms = true;
        forms.secondFormLength = c.secondForm;
        history.tweak(5, forms);
        ASSERT_EQ(1, nackFrag(nackFragBody(5, c.wanted.front(), c.wanted, 1)));
        EXPECT_EQ(c.jobs, jobs());
        runLocatorAgent();
        EXPECT_EQ(c.sent, dataFragsOf(sink.messages(200)));
        for (const ScheduledRepair &r : scheduledJobs(true)) EXPECT_EQ(0, r.size);
        EXPECT_EQ(0, history.lent());
    }
    /* Scheduled for form 1 (10 fragments), sent once the locator takes
     * form 2 (8 fragments): the job ends with form 2's last fragment. */
    nextCase();
    makeFragmentingWriter(false, oid++);
    store({4, 5}, 1000);
    repairtest::SampleTweak forms;
    forms.twoForms = true;
    forms.secondFormLength = 800;
    history.tweak(5, forms);
    ASSERT_EQ(1, nackFrag(nackFragBody(5, 7, {7, 8, 9, 10}, 1)));
    EXPECT_EQ("5:6-9@7", jobs());
    onLocator(locator, [](COMMENDWriterServiceLocatorRW &l) { l.designatedEncapsulation = 2; });
    runLocatorAgent();
    EXPECT_EQ("7+2/800", dataFragsOf(sink.messages(200)));
    for (const ScheduledRepair &r : scheduledJobs(true)) {
        EXPECT_EQ(0, r.size) << "the job stays and stops its agent";
    }
    EXPECT_EQ(0, history.lent());
}

/* A NACK_FRAG body whose 256-bit set at base has bits from to to set
 * (base + bit may pass 2^32, which nackFragBody cannot express). */
std::string nackFragRun(uint32_t base, int from, int to, int32_t count)
{
    std::string b = nackFragBody(5, base, {}, count, 256);
    for (int bit = from; bit <= to; ++bit) {
        const size_t at =
            16 + 4 * static_cast<size_t>(bit / 32) + static_cast<size_t>(bit % 32) / 8;
        b[at] = static_cast<char>(b[at] | (0x80 >> (bit % 8)));
    }
    return b;
}

/* The designated form of a sample serialized on request is not made yet,
 * so no form cuts the runs: the runs still name 32-bit fragment numbers,
 * from 0 to 2^32 - 2 (a job's next fragment counts from 1). Runs that
 * start past them are dropped and a run reaching past them ends there;
 * none wraps round to fragments of the sample that were not asked for,
 * or to a next fragment of 0, which makes the agent send the sample
 * whole. */
TEST_F(SrWriterNackFragTest, RunsOfAFormNotMadeYetStayWithinTheFragmentNumbers)
{
    struct Case {
        const char *name;
        uint32_t base; /* numbered from 1, as the reader sends it */
        int from, to;  /* the bits set */
        const char *jobs;
    } cases[] = {
        {"fragments 2 and 3", 2, 0, 1, "5:1-2@2"},
        {"a run up to past 2^32 ends at 2^32 - 2", 0xFFFFFFF0u, 10, 40,
         "5:4294967289-4294967294@4294967290"},
        {"a run from 2^32 - 1", 0xFFFFFFF0u, 16, 40, ""},
        {"a run past 2^32", 0xFFFFFFF0u, 20, 30, ""},
    };
    uint32_t oid = kWriterOid;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        formTwoWriterCase(oid++, 1);
        repairtest::SampleTweak t;
        t.secondFormOnDemand = true;
        history.tweak(5, t);
        ASSERT_EQ(1, nackFrag(nackFragRun(c.base, c.from, c.to, 1)));
        EXPECT_EQ(c.jobs, jobs());
        EXPECT_EQ(0, history.lent());
    }
}

TEST_F(SrWriterNackFragTest, RepeatedCountIsIgnoredAndAnOverlappingJobOnlyFinalized)
{
    makeFragmentingWriter();
    store({5}, 1000);
    ASSERT_EQ(1, nackFrag(nackFragBody(5, 3, {3, 4, 7}, 1)));
    EXPECT_EQ("5:2-3@3 5:6-6@7", jobs());
    /* Same count: ignored. */
    ASSERT_EQ(1, nackFrag(nackFragBody(5, 1, {1}, 1)));
    EXPECT_EQ("5:2-3@3 5:6-6@7", jobs());
    /* Higher count whose first run meets the live job of 2-3: nothing
     * more scheduled, the later run (9) not looked at. */
    ASSERT_EQ(1, nackFrag(nackFragBody(5, 3, {3, 10}, 2)));
    EXPECT_EQ("5:2-3@3 5:6-6@7", jobs());
    EXPECT_EQ(2, readerRW(reader).lastNackFragCount);
    /* A run that meets no job is scheduled. */
    ASSERT_EQ(1, nackFrag(nackFragBody(5, 9, {9}, 3)));
    EXPECT_EQ("5:2-3@3 5:6-6@7 5:8-8@9", jobs());
}

TEST_F(SrWriterNackFragTest, CountsCompareInSerialOrderAcrossTheSignBoundary)
{
    struct Case {
        int32_t last;
        int32_t count;
        bool taken;
    } cases[] = {
        {0x7FFFFFFF, static_cast<int32_t>(0x80000000u), true},  /* one past, across the sign */
        {static_cast<int32_t>(0xFFFFFFFFu), 0, true},           /* wraps to 0 */
        {static_cast<int32_t>(0x80000000u), 0x7FFFFFFF, false}, /* one behind */
        {5, 5, false},                                          /* repeated */
    };
    uint32_t oid = kWriterOid;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        nextCase();
        makeFragmentingWriter(false, oid++);
        store({5}, 1000);
        onReader(reader, [&](COMMENDSrWriterServiceRemoteReaderRW &r) {
            r.acceptNextNackFrag = 0;
            r.lastNackFragCount = c.last;
        });
        ASSERT_EQ(1, nackFrag(nackFragBody(5, 1, {1}, c.count)));
        EXPECT_EQ(c.taken ? c.count : c.last, readerRW(reader).lastNackFragCount);
        EXPECT_EQ(c.taken ? "5:0-0@1" : "", jobs());
    }
}

TEST_F(SrWriterNackFragTest, BaseZeroFromAReaderCountingFromOneIsRefusedWithNothingTaken)
{
    makeFragmentingWriter();
    store({5}, 1000);
    LogCapture log;
    EXPECT_EQ(0, nackFrag(nackFragBody(5, 0, {0, 1}, 7)));
    EXPECT_EQ("", jobs());
    const COMMENDSrWriterServiceRemoteReaderRW r = readerRW(reader);
    EXPECT_EQ(1, r.acceptNextNackFrag) << "the count was not taken";
    EXPECT_EQ(0, r.lastNackFragCount);
    EXPECT_EQ(0, history.requests());
    /* The next well-formed one with the same count is answered. */
    ASSERT_EQ(1, nackFrag(nackFragBody(5, 1, {1}, 7)));
    EXPECT_EQ("5:0-0@1", jobs());
}

/* A NACK_FRAG for a sample numbered below 1, or for fragment 0 from a
 * reader counting from 1, is refused and counted before anything is
 * taken. */
TEST_F(SrWriterNackFragTest, SequenceNumbersBelowOneAreRefusedAndCounted)
{
    makeFragmentingWriter();
    store({5}, 1000);
    const struct {
        const char *name;
        int32_t high; /* of the sample's number */
        uint32_t low;
        uint32_t base; /* first fragment asked for */
        int refused;
    } cases[] = {
        {"sequence number 0", 0, 0, 1, 1},
        {"sequence number INT64_MIN", INT32_MIN, 0, 1, 1},
        {"sequence number -1", -1, 0xFFFFFFFFu, 1, 1},
        {"fragment 0 from a reader counting from 1", 0, 5, 0, 1},
        {"sample 5, fragment 1", 0, 5, 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t before = service->refusedSubmessageCount;
        std::string body = nackFragBody(c.low, c.base, {c.base}, 7);
        for (int i = 0; i < 4; ++i) body[static_cast<size_t>(i)] = static_cast<char>(c.high >> (24 - 8 * i));
        nackFrag(body);
        EXPECT_EQ(c.refused, service->refusedSubmessageCount - before);
        EXPECT_EQ(c.refused ? "" : "5:0-0@1", jobs());
        EXPECT_EQ(c.refused ? 0 : 1, history.requests());
    }
}

/* A sample serialized on request gets its buffer made for the NACK_FRAG,
 * and the buffer goes back whether or not the writer's first entry is one
 * serialized on demand (without that entry it used to stay out). */
class SrWriterNackFragOnDemandTest : public SrWriterNackFragTest,
                                     public ::testing::WithParamInterface<int> {};

TEST_P(SrWriterNackFragOnDemandTest, ABufferSerializedForTheRequestIsGivenBack)
{
    encapsulations[0].serializeOnDemand = GetParam();
    makeFragmentingWriter();
    store({5}, 1000);
    repairtest::SampleTweak t;
    t.onDemand = true;
    history.tweak(5, t);
    ASSERT_EQ(1, nackFrag(nackFragBody(5, 1, {1, 2}, 1)));
    EXPECT_EQ("5:0-1@1", jobs());
    EXPECT_EQ(1, history.serialized());
    EXPECT_EQ(1, history.returnedBuffers()) << "every buffer made is given back";
    EXPECT_EQ(0, history.lent());
}

INSTANTIATE_TEST_SUITE_P(FirstEntry, SrWriterNackFragOnDemandTest, ::testing::Values(0, 1));

TEST_F(SrWriterNackFragTest, BodiesShorterThanTheirFieldsChangeNothing)
{
    makeFragmentingWriter();
    store({5}, 1000);
    const std::string whole = nackFragBody(5, 1, {1, 2, 40}, 9, 64);
    struct Case {
        const char *name;
        std::string body;
    } cases[] = {
        {"empty", ""},
        {"no set", whole.substr(0, 12)},
        {"one word of two", whole.substr(0, 20)},
        {"no count", whole.substr(0, whole.size() - 4)},
        {"set over 256 bits",
         nackFragBody(5, 1, {1}, 9, 257).substr(0, 16) + std::string(36, '\0')},
    };
    ScopedCommendMasks masks(0xFFFF, JIX_LOG_BIT_EXCEPTION);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        EXPECT_EQ(0, nackFrag(c.body));
        EXPECT_TRUE(log.contains("deserialization error: missing")) << log.text();
        const COMMENDSrWriterServiceRemoteReaderRW r = readerRW(reader);
        EXPECT_EQ(1, r.acceptNextNackFrag);
        EXPECT_EQ(0, r.lastNackFragCount);
    }
    EXPECT_EQ("", jobs());
    EXPECT_EQ(0, history.requests());
    ASSERT_EQ(1, nackFrag(whole));
    EXPECT_EQ("5:0-1@1", jobs());
}

TEST_F(SrWriterNackFragTest, GoneSampleGetsAGapAndANonFinalHeartbeatAtOnce)
{
    makeFragmentingWriter();
    store({3, 8}, 1000);
    announce(8);
    const int32_t before = writerRW(writer).heartbeatCount;
    ASSERT_EQ(1, nackFrag(nackFragBody(5, 1, {1}, 1)));
    const std::vector<std::string> messages = sink.messages();
    EXPECT_EQ("GAP[5,8) HB3-8#" + std::to_string(before + 1), describeAll(messages));
    EXPECT_EQ("", jobs());
    EXPECT_EQ(before + 1, writerRW(writer).heartbeatCount);
    EXPECT_EQ(1u, writerRW(writer).statistics.sent_heartbeat_count);
    EXPECT_EQ(1u, writerRW(writer).statistics.sent_gap_count);
    decodesInTshark(messages, "0x07", "sr_nack_frag_gone");
}

/* A NACK_FRAG for a sample the history cannot lend now. When the history
 * says it keeps the sample (COMMEND_WRITER_SAMPLE_HELD) that is no failure:
 * nothing is answered, no GAP (the sample is not gone), nothing logged, and
 * the reader's next NACK_FRAG, once the history can lend it, gets its job.
 * Any other refusal stays a failed request. */
TEST_F(SrWriterNackFragTest, ASampleHeldForNowIsAnsweredAtTheNextRequestWithoutAFailure)
{
    struct Case {
        const char *name;
        int32_t refusalFound;
        int result;
        bool failureLogged;
    } cases[] = {
        {"refused", 0, 0, true},
        {"held for now", COMMEND_WRITER_SAMPLE_HELD, 1, false},
    };
    uint32_t oid = kWriterOid;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        nextCase();
        makeFragmentingWriter(false, oid++);
        store({5}, 1000);
        announce(5);
        history.refuseAtLent = 0;
        history.refusalFound = c.refusalFound;
        {
            LogCapture log;
            EXPECT_EQ(c.result, nackFrag(nackFragBody(5, 3, {3}, 1)));
            EXPECT_EQ(c.failureLogged, log.contains("!request data")) << log.text();
        }
        EXPECT_EQ("", jobs());
        const std::vector<std::string> answered = sink.messages();
        EXPECT_TRUE(answered.empty()) << describeAll(answered);
        history.refuseAtLent = -1;
        history.refusalFound = 0;
        ASSERT_EQ(1, nackFrag(nackFragBody(5, 3, {3}, 2)));
        EXPECT_EQ("5:2-2@3", jobs());
        EXPECT_EQ(0, history.lent()) << "the loan given back";
    }
}

/* A reader reached only through its multicast locator gets the same
 * answer there (its reader named), not nothing. */
TEST_F(SrWriterNackFragTest, GoneSampleAnswerReachesAReaderWithOnlyAMulticastLocator)
{
    makeFragmentingWriter();
    onReader(reader, [](COMMENDSrWriterServiceRemoteReaderRW &r) {
        r.multicastLocators[0] = r.unicastLocators[0];
        r.multicastDestinations[0] = r.unicastDestinations[0];
        r.multicastCount = 1;
        r.unicastLocatorCount = 0;
    });
    store({3, 8}, 1000);
    announce(8);
    const int32_t before = writerRW(writer).heartbeatCount;
    ASSERT_EQ(1, nackFrag(nackFragBody(5, 1, {1}, 1)));
    EXPECT_EQ("GAP[5,8) HB3-8#" + std::to_string(before + 1), describeAll(sink.messages()));
    EXPECT_EQ(1u, readerRW(reader).statistics.sent_gap_count);
    /* the record as it was, for the tear-down */
    onReader(reader, [](COMMENDSrWriterServiceRemoteReaderRW &r) {
        r.unicastLocatorCount = 1;
        r.multicastCount = 0;
    });
}

/* Announced up to 5 when 1 to 7 went: the heartbeat ends just below the
 * first available number, never lower. */
TEST_F(SrWriterNackFragTest, GoneSampleHeartbeatEndsNoLowerThanBelowTheFirstAvailable)
{
    makeFragmentingWriter();
    store({8, 9}, 1000);
    announce(5);
    const int32_t before = writerRW(writer).heartbeatCount;
    ASSERT_EQ(1, nackFrag(nackFragBody(5, 1, {1}, 1)));
    EXPECT_EQ("GAP[5,8) HB8-7#" + std::to_string(before + 1), describeAll(sink.messages()));
}

/* A number the writer has not written yet is not gone: a GAP for it would
 * tell the reader to skip the sample the writer writes under it next. */
TEST_F(SrWriterNackFragTest, NumberNotYetWrittenGetsAHeartbeatButNoGap)
{
    makeFragmentingWriter();
    store({3, 8}, 1000);
    announce(8);
    const int32_t before = writerRW(writer).heartbeatCount;
    ASSERT_EQ(1, nackFrag(nackFragBody(9, 1, {1}, 1)));
    EXPECT_EQ("HB3-8#" + std::to_string(before + 1), describeAll(sink.messages()));
    EXPECT_EQ("", jobs());
    EXPECT_EQ(0u, writerRW(writer).statistics.sent_gap_count);
    EXPECT_EQ(1u, writerRW(writer).statistics.sent_heartbeat_count);
    EXPECT_EQ(0, history.lent());
}

TEST_F(SrWriterNackFragTest, WritersThatCannotRepairFragmentsAnswerNothing)
{
    struct Case {
        const char *name;
        bool asynchronous;
        bool fragmentation;
    } cases[] = {{"synchronous", false, true}, {"no fragmentation", true, false}};
    uint32_t oid = kWriterOid;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        nextCase();
        auto tweak = [&](COMMENDSrWriterServiceWriterProperty &p) {
            p.fragmentationAllowed = c.fragmentation ? 1 : 0;
            p.asyncFragmentSizeLimit = kFragmentSize;
            p.rtpsOverhead = 100;
        };
        if (c.asynchronous) {
            makeAsyncWriterAndReader(tweak, oid++);
        } else {
            makeWriterAndReader(tweak, nullptr, oid++);
        }
        store({5}, 1000);
        LogCapture log;
        EXPECT_EQ(1, nackFrag(nackFragBody(5, 1, {1}, 1)));
        EXPECT_TRUE(log.contains("send repair fragments. Not supported by this writer."));
        EXPECT_TRUE(sink.messages().empty());
        EXPECT_EQ(0, history.requests());
    }
}

TEST_F(SrWriterNackFragTest, ProgressReactivatesAnInactiveReader)
{
    makeFragmentingWriter();
    store({5}, 1000);
    onReader(reader, [](COMMENDSrWriterServiceRemoteReaderRW &r) {
        r.flags &= ~COMMEND_SR_WRITER_READER_FLAG_ACTIVE;
        r.heartbeatsWithoutProgress = 4;
    });
    onWriter(writer, [](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &w) {
        --w.activeReaderCount;
        ++w.inactiveReaderCount;
    });
    const COMMENDSrWriterServiceWriterRW before = writerRW(writer);
    standIn.clearCalls();
    ASSERT_EQ(1, nackFrag(nackFragBody(5, 1, {1}, 1)));
    const COMMENDSrWriterServiceWriterRW after = writerRW(writer);
    EXPECT_EQ(before.activeReaderCount + 1, after.activeReaderCount);
    EXPECT_EQ(before.inactiveReaderCount - 1, after.inactiveReaderCount);
    EXPECT_EQ(1, standIn.count(jixtest::StandInSlot::onRemoteReaderActive));
    const COMMENDSrWriterServiceRemoteReaderRW r = readerRW(reader);
    EXPECT_NE(0u, r.flags & COMMEND_SR_WRITER_READER_FLAG_ACTIVE);
    EXPECT_EQ(0, r.heartbeatsWithoutProgress);
    EXPECT_EQ("5:0-0@1", jobs());
}

/* A reader made inactive left the at and behind counts, and the writer's
 * first unacknowledged number moved past it. The NACK_FRAG that makes it
 * active again leaves the counts as they are, so the reader's next
 * ACKNACK finds them without it: that ACKNACK, which brings the reader up
 * to the first unacknowledged number, is still taken whole (its
 * acknowledgment and its request for an answer), the counts now holding
 * the reader. */
TEST_F(SrWriterNackFragTest, TheAcknackAfterAReactivatingNackFragIsTaken)
{
    makeFragmentingWriter();
    store({1, 2, 3, 4, 5}, 1000);
    onLocator(locator, [](COMMENDWriterServiceLocatorRW &l) {
        l.highestSnAnnounced = l.highestVirtualSnAnnounced = l.highestSnSent = sn(5);
    });
    onReader(reader, [](COMMENDSrWriterServiceRemoteReaderRW &r) {
        r.flags &= ~COMMEND_SR_WRITER_READER_FLAG_ACTIVE;
        r.ackedSn = sn(1);
        r.heartbeatsWithoutProgress = 4;
    });
    onWriter(writer, [](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &w) {
        --w.activeReaderCount;
        ++w.inactiveReaderCount;
        w.firstUnackedSn = sn(6);
        w.readersBehindFirstUnacked = 0;
        w.readersAtFirstUnacked = 0;
        w.pendingAckScanNeeded = 0;
    });
    ASSERT_NE(nullptr, readerRW(reader).pendingAckNode.inlineList) << "the reader awaits acks";
    ASSERT_EQ(1, nackFrag(nackFragBody(5, 1, {1}, 1)));
    ASSERT_NE(0u, readerRW(reader).flags & COMMEND_SR_WRITER_READER_FLAG_ACTIVE);
    const COMMENDSrWriterServiceWriterRW before = writerRW(writer);
    /* Acknowledges everything, up to the writer's first unacknowledged
     * number, and asks for an answer (big-endian: lead 6, no bits, the
     * count; not final). */
    std::string body;
    for (uint32_t v : {0u, 6u, 0u, 1u}) {
        for (int i = 3; i >= 0; --i) body.push_back(static_cast<char>(v >> (8 * i)));
    }
    EXPECT_EQ(1, deliver(COMMEND_SR_WRITER_SUBMESSAGE_ACKNACK, body,
                         COMMENDSrWriterService_onSubmessage));
    const COMMENDSrWriterServiceWriterRW after = writerRW(writer);
    EXPECT_EQ(before.statistics.received_nack_count + 1, after.statistics.received_nack_count)
        << "the request for an answer is taken";
    const COMMENDSrWriterServiceRemoteReaderRW r = readerRW(reader);
    EXPECT_EQ(6u, r.ackedSn.low);
    EXPECT_EQ(nullptr, r.pendingAckNode.inlineList) << "all acknowledged: off the list";
    EXPECT_EQ(0, after.readersBehindFirstUnacked) << "moved out of the count it was put in";
    EXPECT_EQ(0, after.readersAtFirstUnacked);
    EXPECT_EQ(6u, after.firstUnackedSn.low);
}

/* ------------------------------------------------------------------------
 * APP_ACK */

class SrWriterAppAckTest : public SrWriterNackFragTest {
protected:
    /* An APP_ACK body for virtual writer guid acknowledging [first, last],
     * as the generator writes it. */
    std::string appAckBody(const MIGRtpsGuid &guid, uint32_t first, uint32_t last)
    {
        REDAInlineList list;
        REDAInlineList_init(&list);
        MIGRtpsAppAck ack;
        std::memset(&ack, 0, sizeof ack);
        MIGRtpsAppAck_setFromList(&ack, &list);
        REDASequenceNumberInterval interval;
        std::memset(&interval, 0, sizeof interval);
        interval.first = sn(first);
        interval.last = sn(last);
        MIGRtpsAppAckPerVirtualWriter entry;
        std::memset(&entry, 0, sizeof entry);
        MIGRtpsAppAckPerVirtualWriter_initialize(&entry, &guid, nullptr, &interval, 3);
        MIGRtpsAppAck_assertVirtualWriter(&ack, &entry);
        UdpSink capture;
        const FixtureLocator to = addLocator(writer, writerOid + 0x100, capture.port(), false);
        MIGGenerator *g = facade->head.generator;
        const MIGRtpsGuid writerGuid = {0x0a, 0x0b, 0x0c, writerOid};
        EXPECT_TRUE(
            MIGGenerator_beginMessage(g, -1, nullptr, &to.destination, 1, 0, nullptr, worker));
        EXPECT_TRUE(MIGGenerator_addAppAck(g, 0, 0x107, &writerGuid, &ack, worker));
        EXPECT_TRUE(MIGGenerator_finishMessage(g, worker));
        for (const std::string &m : capture.messages()) {
            for (const betest::Submessage &s : betest::submessagesOf(m)) {
                if (s.id == 0x1c) {
                    bodyFlags = static_cast<uint8_t>(s.flags);
                    return s.body.substr(8);
                }
            }
        }
        ADD_FAILURE() << "no APP_ACK generated";
        return std::string();
    }
    int appAck(const std::string &body)
    {
        return deliver(COMMEND_SR_WRITER_SUBMESSAGE_APP_ACK, body,
                       COMMENDSrWriterService_onAppAckSubmessage, bodyFlags);
    }
    /* The virtual writers and cycles the APP_ACK_CONFs confirm, as text. */
    std::string confirmations()
    {
        std::string out;
        for (const std::string &m : sink.messages()) {
            for (const betest::Submessage &s : betest::submessagesOf(m)) {
                if (s.id != 0x1d) continue;
                std::vector<char> body(s.body.begin() + 8, s.body.end());
                char *at = body.data();
                MIGRtpsAppAck conf;
                std::memset(&conf, 0, sizeof conf);
                MIGRtpsAppAck_setConfFromBuffer(&conf, &at, static_cast<int>(body.size()),
                                                static_cast<uint8_t>(s.flags));
                for (MIGRtpsAppAckPerVirtualWriter *w = MIGRtpsAppAck_getFirstVirtualWriter(&conf);
                     w != nullptr; w = MIGRtpsAppAck_getNextVirtualWriter(&conf)) {
                    if (!out.empty()) out += " ";
                    out +=
                        std::to_string(w->virtualGuid.objectId) + "#" + std::to_string(w->ackCycle);
                }
            }
        }
        return out;
    }
    uint8_t bodyFlags = 0;
};

TEST_F(SrWriterAppAckTest, AcceptedAppAckIsConfirmedWithTheSameIntervals)
{
    makeWriterAndReader();
    const std::string body = appAckBody(MIGRtpsGuid{0x0a, 0x0b, 0x0c, 0x502}, 3, 9);
    ASSERT_FALSE(body.empty());
    EXPECT_EQ(1, appAck(body));
    EXPECT_EQ(1, history.appAcks());
    EXPECT_EQ("1282#3", confirmations()) << "the virtual writer and its cycle";
}

TEST_F(SrWriterAppAckTest, RefusedSuppressedOrShortAppAckIsNotConfirmed)
{
    struct Case {
        const char *name;
        int listenerResult;
        int32_t suppress;
        size_t cut; /* octets taken off the body's end */
        int handedOver;
    } cases[] = {
        {"refused by the publication service", 0, 0, 0, 1},
        {"suppressed", 1, 1, 0, 0},
        {"interval cut short", 1, 0, 4, 0},
        {"only the count", 1, 0, 0xFFFF, 0},
    };
    uint32_t oid = kWriterOid;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        nextCase();
        makeWriterAndReader(nullptr, nullptr, oid++);
        onWriter(writer, [&](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &w) {
            w.suppressAppAck = c.suppress;
        });
        history.appAckResult = c.listenerResult;
        std::string body = appAckBody(MIGRtpsGuid{0x0a, 0x0b, 0x0c, 0x502}, 3, 9);
        ASSERT_GT(body.size(), 8u);
        body = c.cut == 0xFFFF ? body.substr(0, 4) : body.substr(0, body.size() - c.cut);
        appAck(body);
        EXPECT_EQ(c.handedOver, history.appAcks());
        EXPECT_EQ("", confirmations());
    }
}

}  // namespace
