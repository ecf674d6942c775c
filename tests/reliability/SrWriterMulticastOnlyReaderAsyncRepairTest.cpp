/* Repairs of an asynchronous (flow-controlled) writer for one reader that
 * announced only multicast locators: the send-data event's repair jobs and
 * a NACK_FRAG's fragment jobs are scheduled on the agent of the reader's
 * multicast locator, as they are on its unicast locator's agent when it
 * has one, and the agent then sends them there. The fixture's multicast
 * locator records name sender destinations on 127.0.0.1, where the case's
 * sink listens. */
#include "reliability/SrWriterAgent.h"
#include "reliability/SrWriterNackFrag.h"
#include "reliability/SrWriterRepairTestSupport.h"
#include "reliability/SrWriterWireSupport.h"

#include <gtest/gtest.h>

using repairtest::describeAll;
using repairtest::sn;

namespace {

constexpr uint32_t kCaseReader = 0x108;
constexpr int32_t kFragmentSize = 100;

/* The DATA_FRAGs of messages as "first+count" (fragments from 1). */
std::string dataFragsOf(const std::vector<std::string> &messages)
{
    return jixtest::wireDataFrags(messages, false);
}

struct PlaceCase {
    const char *name;
    bool multicast; /* the case reader's one locator */
};

class SrWriterMulticastOnlyReaderAsyncRepairTest : public SrWriterRepairFixture,
                                                   public ::testing::WithParamInterface<PlaceCase> {
protected:
    /* The asynchronous writer of makeAsyncWriterAndReader (tweak changes
     * its property), and reader kCaseReader with one locator of the case's
     * kind at caseSink, designating form 1, with an agent of its own. From
     * here reader, locator and agent are the case reader's. */
    void makeWriterAndCaseReader(
        const std::function<void(COMMENDSrWriterServiceWriterProperty &)> &tweak = nullptr)
    {
        ASSERT_NO_FATAL_FAILURE(makeAsyncWriterAndReader(tweak));
        const bool multicast = GetParam().multicast;
        locator = addLocator(writer, writerOid, caseSink.port(), multicast);
        ReaderSetup setup;
        setup.objectId = kCaseReader;
        setup.locators = {locator};
        reader = addReader(writer, writerOid, setup);
        ASSERT_NO_FATAL_FAILURE(giveAgent(locator, 0x56, writerOid));
        onReader(reader, [&](COMMENDSrWriterServiceRemoteReaderRW &r) {
            std::memset(r.filterSignature, 0xA5, sizeof r.filterSignature);
            r.acceptNextNackFrag = 1;
            if (multicast) {
                r.multicastDesignatedEncapsulation[0] = 1;
                r.multicastDesignatedEncapsulationIndex[0] = -1;
                r.multicastMaxMessageSize = 65000;
            } else {
                r.unicastDesignatedEncapsulation[0] = 1;
                r.unicastDesignatedEncapsulationIndex[0] = -1;
                r.unicastMaxMessageSize = 65000;
            }
        });
    }
    /* A request of the case reader for requested, an answer owed, posted
     * as the NACK's handling posts it and fired at 100 s. */
    void requestAndFire(uint32_t base, const std::vector<uint32_t> &requested)
    {
        request(base, requested, true);
        ASSERT_NO_FATAL_FAILURE(postSendData());
        clockNow = JIXNtpTime{100, 0};
        fireAt(100);
    }
    /* A big-endian NACK_FRAG body of the case reader for writerSn, asking
     * for fragments wanted (numbered from 1) in a 32-bit set at base. */
    int nackFrag(uint32_t writerSn, uint32_t base, const std::vector<uint32_t> &wanted)
    {
        uint32_t bits = 0;
        for (uint32_t f : wanted) bits |= 0x80000000u >> (f - base);
        std::vector<char> body;
        for (uint32_t v : {0u, writerSn, base, 32u, bits, 1u}) {
            for (int i = 3; i >= 0; --i) body.push_back(static_cast<char>(v >> (8 * i)));
        }
        MIGInterpreterContext context;
        std::memset(&context, 0, sizeof context);
        context.sourceVersion = 0x0201;
        context.submessageId = COMMEND_SR_WRITER_SUBMESSAGE_NACK_FRAG;
        context.readerId = kCaseReader;
        context.writerId = writerOid;
        context.body = body.data();
        context.submessageLength = static_cast<int32_t>(body.size());
        uint8_t peer[64] = {};
        std::memcpy(peer, &reader, sizeof reader);
        return COMMENDSrWriterService_onNackFragSubmessage(&service->submessageListener, &context,
                                                           &clockNow, peer, worker);
    }
    /* Runs the real agent function of the case reader's locator over the
     * jobs scheduled on its agent. */
    void runCaseAgent()
    {
        unsigned char key[JIX_EVENT_JOB_DISPATCHER_KEY_SIZE];
        COMMENDSrWriterService_makeAgentKey(key, service, &locator.record);
        COMMENDSrWriterService_agentFunction(nullptr, nullptr, key, 100000, agent->scheduledJobs,
                                             worker);
    }

    UdpSink caseSink;
};

/* The reader asks for 5 to 7 of which 6 is gone: the GAP goes out at
 * once, and 5 and 7 become jobs for this reader on its locator's agent,
 * which sends them to the reader where it listens. */
TEST_P(SrWriterMulticastOnlyReaderAsyncRepairTest, DelayedRepairReachesTheReader)
{
    ASSERT_NO_FATAL_FAILURE(makeWriterAndCaseReader());
    store({5, 7}, 300);
    announce(7);
    caseSink.drain(20);
    requestAndFire(5, {5, 6, 7});
    EXPECT_EQ("GAP[6,7)", describeAll(caseSink.messages()));
    std::vector<uint32_t> jobs;
    for (const ScheduledRepair &job : scheduledJobs()) {
        jobs.push_back(job.sn.low);
        EXPECT_EQ(0, REDAWeakReference_compare(&reader, &job.reader));
    }
    EXPECT_EQ((std::vector<uint32_t>{5, 7}), jobs);
    runCaseAgent();
    EXPECT_EQ("DATA5 DATA7 HB5-7#1", describeAll(caseSink.messages(200)));
    EXPECT_TRUE(sink.messages().empty()) << "nothing to the writer's other reader";
    EXPECT_EQ(0, history.lent());
}

/* The reader asks for fragments 2 and 3 of sample 5 (10 fragments of 100):
 * one job for them on its locator's agent, sent there as DATA_FRAGs. */
TEST_P(SrWriterMulticastOnlyReaderAsyncRepairTest, FragmentRepairReachesTheReader)
{
    ASSERT_NO_FATAL_FAILURE(makeWriterAndCaseReader([](COMMENDSrWriterServiceWriterProperty &p) {
        p.fragmentationAllowed = 1;
        p.asyncFragmentSizeLimit = kFragmentSize;
        p.rtpsOverhead = 100;
    }));
    store({4, 5}, 1000);
    announce(5);
    caseSink.drain(20);
    ASSERT_EQ(1, nackFrag(5, 2, {2, 3}));
    const std::vector<ScheduledRepair> jobs = scheduledJobs(true);
    ASSERT_EQ(1u, jobs.size());
    EXPECT_EQ(5u, jobs[0].sn.low);
    EXPECT_EQ(1u, jobs[0].firstFragment);
    EXPECT_EQ(2u, jobs[0].lastFragment);
    EXPECT_EQ(0, REDAWeakReference_compare(&reader, &jobs[0].reader));
    runCaseAgent();
    const std::vector<std::string> messages = caseSink.messages(200);
    EXPECT_EQ("FRAG5 HB4-5#1", describeAll(messages));
    EXPECT_EQ("2+2", dataFragsOf(messages));
    EXPECT_EQ(0, history.lent());
}

INSTANTIATE_TEST_SUITE_P(Readers, SrWriterMulticastOnlyReaderAsyncRepairTest,
                         ::testing::Values(PlaceCase{"UnicastOnly", false},
                                           PlaceCase{"MulticastOnly", true}),
                         [](const ::testing::TestParamInfo<PlaceCase> &i) { return i.param.name; });

}  // namespace
