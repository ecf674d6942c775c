/* Application acknowledgment through the keyed reader queue, samples
 * received through the real receive path: returned loans acknowledge
 * their samples (automatic kind), reads record what they lend and the
 * application acknowledges all of it (explicit kind), and a read whose
 * record fails leaves nothing lent and the queue as it was. Then the
 * remote writer queues' side: the samples-per-acknowledgment periods
 * deciding when an APP_ACK is due (a writer committed on arrival never),
 * the record handed out as a copy and the writer's confirmation
 * promoting what came meanwhile, gaps of a reliable writer's committal
 * counting, the forwarders' refusals, a sweep of acknowledging
 * everything read, and a confirmation stopped after a promotion still
 * counting it. */
#include "CstReaderCollatorOctets.h"
#include "CstReaderCollatorTestSupport.h"
#include "PsReaderQueueTestSupport.h"

#include "presentation/CstReaderCollatorImpl.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using jixtest::Datagram;

const MIGRtpsGuid WA = {0x11, 0x22, 0x33, 0x0A};
const MIGRtpsGuid WB = {0x11, 0x22, 0x33, 0x0B};
constexpr int32_t ANY = -1;

/* The intervals of list as "first-last", in order. */
std::vector<std::string> intervals(REDASequenceNumberIntervalList *list)
{
    std::vector<std::string> v;
    for (REDASequenceNumberInterval *i = REDASequenceNumberIntervalList_getFirstInterval(list);
         i != nullptr; i = REDASequenceNumberIntervalList_getNextInterval(list)) {
        v.push_back(std::to_string(i->first.low) + "-" + std::to_string(i->last.low));
    }
    return v;
}

/* One read or take of everything, given back at once unless kept. */
struct Loan {
    PRESCstReaderCollator *q;
    void **data = nullptr;
    PRESLoanedSampleInfo **infos = nullptr;
    int32_t count = 0, fail = 0;
    int result = -1;
    Loan(PRESCstReaderCollator *queue, int take, int32_t max = ANY) : q(queue)
    {
        result = (take ? PRESCstReaderCollator_take : PRESCstReaderCollator_read)(
            q, &fail, &data, &count, &infos, &count, max, ANY, ANY, ANY, -1, nullptr, nullptr,
            nullptr, nullptr);
    }
    void giveBack()
    {
        if (count > 0) PRESCstReaderCollator_finish(q, data, count, infos, count, nullptr, nullptr, nullptr);
        PRESCstReaderCollator_returnSampleArrays(q, &infos, &data);
        count = 0;
    }
    ~Loan() { giveBack(); }
};

class CstReaderCollatorAckTest : public jixtest::CstReaderCollatorFixture {
protected:
    void SetUp() override
    {
        CstReaderCollatorFixture::SetUp();
        property.reliabilityKind = 1;
        property.historyKind = 1;
    }
    PRESCstReaderCollatorRemoteWriterQueue *writer(const MIGRtpsGuid &g)
    {
        return jixtest::remoteWriterOf(queue, g);
    }
    void deliver(PRESCstReaderCollatorRemoteWriterQueue *w, int32_t key, uint32_t sn)
    {
        Datagram d = jixtest::dataOf(false, key, sn);
        ASSERT_EQ(1, jixtest::receiveAt10(queue, w, d.get()).available);
    }
    /* An explicitly acknowledging queue with writers of WA and WB. */
    void createExplicitWithTwoWriters(PRESCstReaderCollatorRemoteWriterQueue **a,
                                      PRESCstReaderCollatorRemoteWriterQueue **b)
    {
        property.acknowledgmentKind = PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT;
        create();
        *a = writer(WA);
        *b = writer(WB);
        ASSERT_NE(nullptr, *a);
        ASSERT_NE(nullptr, *b);
    }
    PRESReaderQueueVirtualWriter *virtualWriter(const MIGRtpsGuid &g)
    {
        return PRESReaderQueueVirtualWriterList_findVirtualWriter(queue->virtualWriterList, &g);
    }
    /* "N" or "R" per polled sample, in reception order. */
    std::string states() { return jixtest::polledStates(queue); }
};

/* Automatic: the samples a returned loan held are acknowledged, read or
 * taken; nothing is acknowledged while they are lent. */
TEST_F(CstReaderCollatorAckTest, ReturnedLoansAcknowledgeTheirSamples)
{
    property.acknowledgmentKind = PRES_ACKNOWLEDGMENT_KIND_APPLICATION_AUTO;
    create();
    PRESCstReaderCollatorRemoteWriterQueue *a = writer(WA);
    ASSERT_NE(nullptr, a);
    deliver(a, 1, 1);
    deliver(a, 2, 2);
    deliver(a, 1, 3);
    PRESReaderQueueVirtualWriter *w = virtualWriter(WA);
    ASSERT_NE(nullptr, w);
    {
        Loan read(queue, 0, 2);
        ASSERT_EQ(2, read.count);
        EXPECT_TRUE(intervals(&w->appAckIntervals).empty());
        EXPECT_TRUE(intervals(&w->readIntervals).empty()) << "automatic reads record nothing";
    }
    EXPECT_EQ((std::vector<std::string>{"1-2"}), intervals(&w->appAckIntervals));
    {
        Loan take(queue, 1);
        EXPECT_EQ(3, take.count);
    }
    EXPECT_EQ((std::vector<std::string>{"1-3"}), intervals(&w->appAckIntervals));
    jixtest::expectHeldCountsHold(queue);
}

/* Explicit: reads and takes record what they lend, per virtual writer;
 * acknowledging all of it moves it to the acknowledged intervals. */
TEST_F(CstReaderCollatorAckTest, ExplicitAcknowledgmentOfWhatWasRead)
{
    PRESCstReaderCollatorRemoteWriterQueue *a = nullptr, *b = nullptr;
    ASSERT_NO_FATAL_FAILURE(createExplicitWithTwoWriters(&a, &b));
    deliver(a, 1, 1);
    deliver(b, 2, 1);
    deliver(a, 3, 2);
    PRESReaderQueueVirtualWriter *wa = virtualWriter(WA), *wb = virtualWriter(WB);
    ASSERT_NE(nullptr, wa);
    ASSERT_NE(nullptr, wb);
    {
        Loan read(queue, 0, 2);
        ASSERT_EQ(1, read.result);
        EXPECT_EQ(2, read.count);
    }
    EXPECT_TRUE(intervals(&wa->appAckIntervals).empty()) << "returning a loan acknowledges nothing";
    {
        Loan take(queue, 1);
        EXPECT_EQ(3, take.count);
    }
    EXPECT_EQ((std::vector<std::string>{"1-2"}), intervals(&wa->readIntervals));
    EXPECT_EQ((std::vector<std::string>{"1-1"}), intervals(&wb->readIntervals));
    ASSERT_EQ(1, PRESCstReaderCollator_acknowledgeAllReadSamples(queue, nullptr));
    EXPECT_EQ((std::vector<std::string>{"1-2"}), intervals(&wa->appAckIntervals));
    EXPECT_EQ((std::vector<std::string>{"1-1"}), intervals(&wb->appAckIntervals));
    EXPECT_EQ(0, REDAInlineList_getSize(
                     PRESReaderQueueVirtualWriterList_getPendingAppAckList(queue->virtualWriterList)));
    /* One sample acknowledged by itself. */
    deliver(a, 1, 3);
    {
        Loan read(queue, 0);
        ASSERT_EQ(1, read.count);
    }
    const REDASequenceNumber three = {0, 3};
    int changed = 0;
    ASSERT_EQ(1, PRESCstReaderCollator_acknowledgeVirtualSample(queue, &changed, wa, nullptr,
                                                                &three, nullptr, 1));
    EXPECT_EQ(1, changed);
    EXPECT_EQ((std::vector<std::string>{"1-3"}), intervals(&wa->appAckIntervals));
    jixtest::expectHeldCountsHold(queue);
}

/* The sample identity a take reports (original publication virtual GUID
 * and number) is the one the sample is acknowledged by: the writer's own
 * for a sample it wrote, the original writer's for a relayed copy, plain
 * or a batch member. */
TEST_F(CstReaderCollatorAckTest, EachTakenSampleIsAcknowledgedByTheIdentityItsInfoNames)
{
    const MIGRtpsGuid origin = {0x44, 0x55, 0x66, 0x0C};
    PRESCstReaderCollatorRemoteWriterQueue *a = nullptr, *b = nullptr;
    ASSERT_NO_FATAL_FAILURE(createExplicitWithTwoWriters(&a, &b));
    deliver(a, 1, 1);
    Datagram relayed = jixtest::relayedOf(false, 2, 1, origin, 7);
    ASSERT_EQ(1, jixtest::receiveAt10(queue, b, relayed.get()).available);
    /* A batch of WA at 2 and 3, the second member relayed from origin's 9. */
    jixtest::BatchMember own = {3, false, false};
    jixtest::BatchMember copy = {4, false, false};
    copy.origin = &origin;
    copy.originSn = 9;
    Datagram batch = jixtest::batchOf(false, {own, copy}, 2);
    ASSERT_EQ(1, jixtest::receiveAt10(queue, a, batch.get()).available);
    struct Expected {
        MIGRtpsGuid guid;
        uint32_t sn;
    };
    const Expected expected[] = {{WA, 1}, {origin, 7}, {WA, 2}, {origin, 9}};
    Loan take(queue, 1);
    ASSERT_EQ(1, take.result);
    ASSERT_EQ(4, take.count);
    for (int32_t i = 0; i < take.count; ++i) {
        const PRESLoanedSampleInfo &info = *take.infos[i];
        SCOPED_TRACE("sample " + std::to_string(i));
        EXPECT_EQ(0, MIGRtpsGuid_compare(&expected[i].guid, &info.originalPublicationVirtualGuid))
            << std::hex << info.originalPublicationVirtualGuid.hostId << "."
            << info.originalPublicationVirtualGuid.objectId;
        EXPECT_EQ(0, info.originalPublicationVirtualSn.high);
        EXPECT_EQ(expected[i].sn, info.originalPublicationVirtualSn.low);
        int changed = 0;
        EXPECT_EQ(1, PRESCstReaderCollator_acknowledgeVirtualSample(
                         queue, &changed, nullptr, &info.originalPublicationVirtualGuid,
                         &info.originalPublicationVirtualSn, nullptr, 1));
        EXPECT_EQ(1, changed);
    }
    PRESReaderQueueVirtualWriter *wa = virtualWriter(WA), *wo = virtualWriter(origin);
    ASSERT_NE(nullptr, wa);
    ASSERT_NE(nullptr, wo);
    /* WA's 3 carried the relayed member, and the original writer's 1 to 6
     * and 8 came from nobody here: each acknowledged at committal. */
    EXPECT_EQ((std::vector<std::string>{"1-3"}), intervals(&wa->appAckIntervals));
    EXPECT_EQ((std::vector<std::string>{"1-9"}), intervals(&wo->appAckIntervals));
    take.giveBack();
    jixtest::expectHeldCountsHold(queue);
}

/* Numbers no sample presents are acknowledged at committal: one the time
 * filter drops, one the writer never sent; the application's
 * acknowledgment then closes the interval. */
TEST_F(CstReaderCollatorAckTest, NumbersNotPresentedAreAcknowledgedAtCommittal)
{
    property.acknowledgmentKind = PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT;
    property.minimumSeparation = {5, 0};
    create();
    PRESCstReaderCollatorRemoteWriterQueue *a = writer(WA);
    ASSERT_NE(nullptr, a);
    deliver(a, 1, 1);
    Datagram filtered = jixtest::dataOf(false, 1, 2);
    EXPECT_EQ(0, jixtest::receiveAt10(queue, a, filtered.get()).available);
    deliver(a, 2, 4);
    PRESReaderQueueVirtualWriter *w = virtualWriter(WA);
    ASSERT_NE(nullptr, w);
    EXPECT_EQ((std::vector<std::string>{"2-3"}), intervals(&w->appAckIntervals));
    {
        Loan read(queue, 0);
        EXPECT_EQ(2, read.count);
    }
    ASSERT_EQ(1, PRESCstReaderCollator_acknowledgeAllReadSamples(queue, nullptr));
    EXPECT_EQ((std::vector<std::string>{"1-4"}), intervals(&w->appAckIntervals));
}

/* Under ordered acknowledgment the numbers a committal passes (here 2,
 * filtered by the separation, and 3, never sent) are acknowledged, but not
 * sample 1 before them, which the application holds unacknowledged; its
 * acknowledgment of 1 reaches them. */
TEST_F(CstReaderCollatorAckTest, NumbersNotPresentedLeaveTheSamplesBeforeThemToTheApplication)
{
    struct Case {
        int32_t kind;
        std::vector<std::string> afterCommittal, afterAckOfOne;
    };
    const Case cases[] = {
        {PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT, {"2-3"}, {"1-3"}},
        {PRES_ACKNOWLEDGMENT_KIND_APPLICATION_ORDERED, {}, {"1-3"}},
    };
    for (const Case &c : cases) {
        property.acknowledgmentKind = c.kind;
        property.minimumSeparation = {5, 0};
        create();
        PRESCstReaderCollatorRemoteWriterQueue *a = writer(WA);
        ASSERT_NE(nullptr, a) << c.kind;
        deliver(a, 1, 1);
        Datagram filtered = jixtest::dataOf(false, 1, 2);
        EXPECT_EQ(0, jixtest::receiveAt10(queue, a, filtered.get()).available) << c.kind;
        deliver(a, 2, 4);
        PRESReaderQueueVirtualWriter *w = virtualWriter(WA);
        ASSERT_NE(nullptr, w) << c.kind;
        EXPECT_EQ(c.afterCommittal, intervals(&w->appAckIntervals)) << c.kind;
        const REDASequenceNumber one = {0, 1};
        ASSERT_EQ(1, PRESCstReaderCollator_acknowledgeVirtualSample(queue, nullptr, nullptr, &WA,
                                                                    &one, nullptr, 1))
            << c.kind;
        EXPECT_EQ(c.afterAckOfOne, intervals(&w->appAckIntervals)) << c.kind;
        destroy();
    }
}

/* A list shared by two queues keeps the skipped numbers with the virtual
 * writer: a gap one queue's committal passes after a sample it delivered
 * waits there, and the application's ordered acknowledgment through the
 * other queue reaches it. */
TEST_F(CstReaderCollatorAckTest, ASharedListKeepsTheSkippedNumbersOfItsVirtualWriter)
{
    PRESReaderQueueVirtualWriterListProperty lp;
    PRESReaderQueueVirtualWriterListProperty_setDefault(&lp);
    lp.acknowledgmentKind = PRES_ACKNOWLEDGMENT_KIND_APPLICATION_ORDERED;
    lp.readerReliabilityKind = 1;
    PRESReaderQueueVirtualWriterList *list =
        PRESReaderQueueVirtualWriterList_new(&lp, nullptr, nullptr);
    ASSERT_NE(nullptr, list);
    property.acknowledgmentKind = PRES_ACKNOWLEDGMENT_KIND_APPLICATION_ORDERED;
    PRESCstReaderCollator *first =
        PRESCstReaderCollator_new(&property, nullptr, nullptr, &plugin, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, list, nullptr, nullptr);
    property.readerGuid.objectId += 1;
    PRESCstReaderCollator *second =
        PRESCstReaderCollator_new(&property, nullptr, nullptr, &plugin, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, list, nullptr, nullptr);
    ASSERT_TRUE(first != nullptr && second != nullptr);
    PRESCstReaderCollatorRemoteWriterQueue *a1 = jixtest::remoteWriterOf(first, WA);
    ASSERT_NE(nullptr, jixtest::remoteWriterOf(second, WA));
    ASSERT_NE(nullptr, a1);
    Datagram one = jixtest::dataOf(false, 1, 1);
    EXPECT_EQ(1, jixtest::receiveAt10(first, a1, one.get()).available);
    Datagram four = jixtest::dataOf(false, 2, 4);
    EXPECT_EQ(1, jixtest::receiveAt10(first, a1, four.get()).available);
    PRESReaderQueueVirtualWriter *w = PRESReaderQueueVirtualWriterList_findVirtualWriter(list, &WA);
    ASSERT_NE(nullptr, w);
    EXPECT_TRUE(intervals(&w->appAckIntervals).empty()) << "1 waits for the application";
    const REDASequenceNumber sn1 = {0, 1};
    ASSERT_EQ(1, PRESCstReaderCollator_acknowledgeVirtualSample(second, nullptr, nullptr, &WA, &sn1,
                                                                nullptr, 1));
    EXPECT_EQ((std::vector<std::string>{"1-3"}), intervals(&w->appAckIntervals));
    PRESCstReaderCollator_delete(second);
    PRESCstReaderCollator_delete(first);
    PRESReaderQueueVirtualWriterList_delete(list);
}

/* A relay's copy of a sample already committed is dropped as a
 * duplicate; the relay's own numbers up to it are presented by no sample
 * and are acknowledged at once, as a committed relayed sample's are. */
TEST_F(CstReaderCollatorAckTest, ARelaysDuplicateAcknowledgesTheRelaysOwnNumbers)
{
    PRESCstReaderCollatorRemoteWriterQueue *a = nullptr, *b = nullptr;
    ASSERT_NO_FATAL_FAILURE(createExplicitWithTwoWriters(&a, &b));
    deliver(a, 1, 5);
    Datagram copy = jixtest::relayedOf(false, 1, 3, WA, 5);
    const jixtest::NewDataOutcome o = jixtest::receiveAt10(queue, b, copy.get());
    EXPECT_EQ(1, o.result);
    EXPECT_EQ(0, o.available) << "a duplicate";
    PRESReaderQueueVirtualWriter *wb = virtualWriter(WB);
    ASSERT_NE(nullptr, wb);
    EXPECT_EQ((std::vector<std::string>{"1-3"}), intervals(&wb->appAckIntervals));
    Datagram next = jixtest::relayedOf(false, 1, 4, WA, 6);
    EXPECT_EQ(1, jixtest::receiveAt10(queue, b, next.get()).available);
    EXPECT_EQ((std::vector<std::string>{"1-4"}), intervals(&wb->appAckIntervals));
    EXPECT_EQ((std::vector<std::string>{"1-4"}), intervals(&virtualWriter(WA)->appAckIntervals))
        << "only the numbers before 5 of the writer itself";
    jixtest::expectRecount(queue);
}

/* The relay's copies of samples the writer already delivered, dropped
 * where the samples are counted before they are stored (keep-last history
 * at its sample limit): each still raises the relay's own marks and
 * acknowledges the relay's own numbers up to it, so the relay's own
 * acknowledgment reaches its last number whatever the order of arrival. */
TEST_F(CstReaderCollatorAckTest, ARelaysCopiesDroppedBeforeStoringStillRaiseItsOwnMarks)
{
    struct Arrival {
        char from;      /* 'W' the writer itself, 'R' the relay */
        uint32_t sn;    /* the sender's own number */
        uint32_t origin; /* the writer's number the relay's copy carries */
    };
    struct Case {
        const char *name;
        std::vector<Arrival> arrivals;
        std::vector<int32_t> takeKeys; /* taken (and given back) before the last arrival */
        const char *relayAcknowledged;
        const char *writerAcknowledged;
    };
    const std::vector<Case> cases = {
        {"copies after the writer's samples", {{'W', 1, 1}, {'W', 2, 2}, {'R', 1, 1}, {'R', 2, 2}}, {},
         "1-2", ""},
        {"copies before and after",
         {{'R', 1, 1}, {'W', 1, 1}, {'W', 2, 2}, {'W', 3, 3}, {'R', 2, 2}, {'R', 3, 3}}, {}, "1-3", ""},
        {"interleaved",
         {{'W', 1, 1}, {'R', 1, 1}, {'W', 2, 2}, {'R', 2, 2}, {'W', 3, 3}, {'R', 3, 3}}, {}, "1-3", ""},
        {"copies of samples already taken", {{'W', 1, 1}, {'W', 2, 2}, {'R', 1, 1}, {'R', 2, 2}}, {1},
         "1-2", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        property.acknowledgmentKind = PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT;
        property.historyKind = 0;
        property.historyDepth = 10;
        property.maxSamples = 2;
        create();
        PRESCstReaderCollatorRemoteWriterQueue *a = writer(WA), *b = writer(WB);
        ASSERT_NE(nullptr, a);
        ASSERT_NE(nullptr, b);
        uint32_t lastRelayed = 0;
        for (size_t i = 0; i < c.arrivals.size(); ++i) {
            const Arrival &x = c.arrivals[i];
            if (i + 1 == c.arrivals.size()) {
                for (int32_t key : c.takeKeys) {
                    EXPECT_EQ(1, jixtest::takeInstanceSamples(queue, jixtest::expectedHash(key)));
                }
            }
            const int32_t key = static_cast<int32_t>(x.origin);
            Datagram d = x.from == 'W' ? jixtest::dataOf(false, key, x.sn)
                                       : jixtest::relayedOf(false, key, x.sn, WA, x.origin);
            EXPECT_EQ(1, jixtest::receiveAt10(queue, x.from == 'W' ? a : b, d.get()).result);
            if (x.from == 'R') lastRelayed = x.sn;
        }
        PRESReaderQueueVirtualWriter *wb = virtualWriter(WB);
        ASSERT_NE(nullptr, wb);
        EXPECT_EQ(lastRelayed, wb->durable.lastCommittedSn.low) << "the relay's own last number";
        EXPECT_EQ(lastRelayed, wb->durable.lastProcessedSn.low);
        EXPECT_EQ((std::vector<std::string>{c.relayAcknowledged}), intervals(&wb->appAckIntervals))
            << "the relay's own numbers no sample presents";
        EXPECT_TRUE(intervals(&virtualWriter(WA)->appAckIntervals).empty())
            << "the writer's numbers wait for the application";
        jixtest::expectRecount(queue);
        destroy();
    }
}

/* A reliable relay's copy that arrives as a duplicate ahead of its own
 * earlier numbers acknowledges nothing it skips until those are committed:
 * it waits, and the committal that passes it raises the relay's marks. */
TEST_F(CstReaderCollatorAckTest, AReliableRelaysDuplicateAheadOfOrderWaitsForItsCommittal)
{
    property.reliabilityKind = 2;
    property.acknowledgmentKind = PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT;
    property.historyKind = 0;
    property.historyDepth = 10;
    property.maxSamples = 2;
    create();
    PRESCstReaderCollatorRemoteWriterQueue *a = jixtest::remoteWriterOf(queue, WA, 2);
    PRESCstReaderCollatorRemoteWriterQueue *b = jixtest::remoteWriterOf(queue, WB, 2);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    ASSERT_EQ(0, b->directCommittal);
    const JIXNtpTime now = {10, 0};
    const REDASequenceNumber first = {0, 1};
    /* n from w (a copy of the writer's n when relayed), then w's numbers
     * before upTo are committable */
    const auto receive = [&](PRESCstReaderCollatorRemoteWriterQueue *w, uint32_t n, uint32_t upTo) {
        Datagram d = w == b ? jixtest::relayedOf(false, static_cast<int32_t>(n), n, WA, n)
                            : jixtest::dataOf(false, static_cast<int32_t>(n), n);
        jixtest::NewDataOutcome o;
        o.result = PRESCstReaderCollator_newData(queue, &o.available, &o.lost, &o.lostReason,
                                                 &o.rejected, &o.rejectedReason, &o.key, nullptr, w,
                                                 &first, &first, 1, d.get(), nullptr, nullptr, 0, -1,
                                                 &now, &now, nullptr, nullptr, nullptr);
        EXPECT_EQ(1, o.result) << n;
        if (upTo == 0) return;
        const REDASequenceNumber x = {0, upTo};
        PRESCstReaderCollator_commitData(queue, &o.lost, &o.lostReason, &o.rejected,
                                         &o.rejectedReason, &o.key, w, &x, -1, &now, &now, nullptr,
                                         nullptr, nullptr);
        EXPECT_EQ(0, o.lost) << n;
    };
    receive(a, 1, 2);
    receive(a, 2, 3);
    EXPECT_EQ(2, queue->polledCount);
    PRESReaderQueueVirtualWriter *wb = virtualWriter(WB);
    ASSERT_NE(nullptr, wb);
    receive(b, 2, 0);
    EXPECT_EQ(0u, wb->durable.lastCommittedSn.low) << "the relay's 1 is not seen yet";
    EXPECT_TRUE(intervals(&wb->appAckIntervals).empty());
    EXPECT_TRUE(intervals(&wb->pendingAppAckIntervals).empty());
    receive(b, 1, 0);
    EXPECT_EQ(1u, wb->durable.lastCommittedSn.low);
    EXPECT_EQ((std::vector<std::string>{"1-1"}), intervals(&wb->appAckIntervals));
    const REDASequenceNumber three = {0, 3};
    int32_t lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
    PRESCstReaderCollatorKeyHash key{};
    PRESCstReaderCollator_commitData(queue, &lost, &lostReason, &rejected, &rejectedReason, &key, b,
                                     &three, -1, &now, &now, nullptr, nullptr, nullptr);
    EXPECT_EQ(0, lost);
    EXPECT_EQ(2u, wb->durable.lastCommittedSn.low);
    EXPECT_EQ(2u, wb->durable.lastProcessedSn.low);
    /* (the first acknowledgment made the relay's virtual writer wait for
     * the writer's confirmation: the next one waits beside it) */
    EXPECT_EQ((std::vector<std::string>{"1-1"}), intervals(&wb->appAckIntervals));
    EXPECT_EQ((std::vector<std::string>{"2-2"}), intervals(&wb->pendingAppAckIntervals));
    EXPECT_TRUE(intervals(&virtualWriter(WA)->appAckIntervals).empty());
    jixtest::expectRecount(queue);
}

/* A reliable relay's own numbers its committal passes without a copy
 * (the relay sent them as a gap, or they were lost) are acknowledged by
 * the pass, also after its last copy, where no later copy would
 * acknowledge them; never past an entry that still waits. A writer that
 * relays nothing keeps the numbers it sent as a gap open for a relay's
 * copy. Each row: the arrivals in order, then what the relay's own
 * virtual writer holds. */
TEST_F(CstReaderCollatorAckTest, AReliableRelaysPassedNumbersAreAcknowledgedByTheCommittal)
{
    struct Arrival {
        char from;     /* 'W' the writer, 'R' the relay (a copy of the
                        * writer's number n); 'G' and 'g' none: only the
                        * relay's or the writer's committal */
        uint32_t n;    /* the number sent (the key is n, or 1 when keyed1) */
        uint32_t upTo; /* then the sender's numbers before it are
                        * committable (0: no committal) */
    };
    struct Case {
        const char *name;
        std::vector<Arrival> arrivals;
        int32_t perInstanceLimit; /* -1 none; with 1 every sample is of key 1 */
        const char *relayAcknowledged; /* its own numbers, acknowledged or waiting */
        uint32_t relayCommitted;       /* its own virtual writer's lastCommittedSn */
        int32_t polled;
        int32_t parked; /* the relay's entries still waiting */
    };
    const std::vector<Case> cases = {
        {"the relay's last numbers come as a gap after its last copy",
         {{'W', 1, 2}, {'W', 2, 3}, {'W', 3, 4}, {'R', 1, 2}, {'G', 0, 4}}, -1, "1-3", 3, 3, 0},
        {"a copy ahead of order, the numbers around it a gap",
         {{'W', 1, 2}, {'W', 2, 3}, {'W', 3, 4}, {'R', 2, 0}, {'G', 0, 4}}, -1, "1-3", 3, 3, 0},
        {"a relayed sample waiting for the relay's earlier numbers",
         {{'W', 1, 2}, {'W', 2, 3}, {'R', 3, 0}}, -1, "", 0, 2, 1},
        {"the same once they come as a gap",
         {{'W', 1, 2}, {'W', 2, 3}, {'R', 3, 0}, {'G', 0, 3}}, -1, "1-3", 3, 3, 0},
        {"a refused relayed sample stops the acknowledgment before it",
         {{'W', 1, 2}, {'R', 1, 2}, {'R', 2, 3}, {'G', 0, 5}}, 1, "1-1", 1, 1, 1},
        {"the writer's gap stays open for the relay's copy",
         {{'W', 1, 2}, {'g', 0, 3}, {'R', 2, 3}}, -1, "1-2", 2, 2, 0},
    };
    const JIXNtpTime now = {10, 0};
    const REDASequenceNumber first = {0, 1};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        property.reliabilityKind = 2;
        property.acknowledgmentKind = PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT;
        property.maxSamplesPerInstance = c.perInstanceLimit;
        create();
        PRESCstReaderCollatorRemoteWriterQueue *a = jixtest::remoteWriterOf(queue, WA, 2);
        PRESCstReaderCollatorRemoteWriterQueue *b = jixtest::remoteWriterOf(queue, WB, 2);
        ASSERT_NE(nullptr, a);
        ASSERT_NE(nullptr, b);
        for (const Arrival &x : c.arrivals) {
            PRESCstReaderCollatorRemoteWriterQueue *w = x.from == 'W' || x.from == 'g' ? a : b;
            jixtest::NewDataOutcome o;
            if (x.from == 'W' || x.from == 'R') {
                const int32_t key = c.perInstanceLimit == 1 ? 1 : static_cast<int32_t>(x.n);
                Datagram d = x.from == 'R' ? jixtest::relayedOf(false, key, x.n, WA, x.n)
                                           : jixtest::dataOf(false, key, x.n);
                o.result = PRESCstReaderCollator_newData(
                    queue, &o.available, &o.lost, &o.lostReason, &o.rejected, &o.rejectedReason,
                    &o.key, nullptr, w, &first, &first, 1, d.get(), nullptr, nullptr, 0, -1, &now,
                    &now, nullptr, nullptr, nullptr);
                EXPECT_EQ(1, o.result) << x.from << x.n;
            }
            if (x.upTo == 0) continue;
            const REDASequenceNumber upTo = {0, x.upTo};
            PRESCstReaderCollator_commitData(queue, &o.lost, &o.lostReason, &o.rejected,
                                             &o.rejectedReason, &o.key, w, &upTo, -1, &now, &now,
                                             nullptr, nullptr, nullptr);
            EXPECT_EQ(0, o.lost) << x.from << x.n;
        }
        PRESReaderQueueVirtualWriter *wb = virtualWriter(WB);
        ASSERT_NE(nullptr, wb);
        /* (the first acknowledgment makes the virtual writer wait for the
         * relay's confirmation: the later ones wait beside it) */
        std::vector<std::string> relay = intervals(&wb->appAckIntervals);
        for (const std::string &i : intervals(&wb->pendingAppAckIntervals)) relay.push_back(i);
        std::string joined;
        for (const std::string &i : relay) {
            const size_t dash = i.find('-');
            if (!joined.empty() && std::stoul(joined.substr(joined.rfind('-') + 1)) + 1 ==
                                       std::stoul(i.substr(0, dash))) {
                joined = joined.substr(0, joined.rfind('-') + 1) + i.substr(dash + 1);
            } else {
                joined += (joined.empty() ? "" : ",") + i;
            }
        }
        EXPECT_EQ(c.relayAcknowledged, joined);
        EXPECT_EQ(c.relayCommitted, wb->durable.lastCommittedSn.low);
        EXPECT_EQ(c.polled, queue->polledCount);
        EXPECT_EQ(c.parked, b->pendingSampleCount);
        EXPECT_TRUE(intervals(&virtualWriter(WA)->appAckIntervals).empty())
            << "the writer's numbers wait for the application";
        if (c.parked == 0) jixtest::expectRecount(queue); /* (it counts committed entries) */
        destroy();
    }
}

/* A record that fails (the shared list's interval pool holds one
 * interval): the read or take fails, nothing stays lent, every sample is
 * NOT_READ and held, the read-condition state and the read records are as
 * before; once the interval is free again a read lends from the front. */
TEST_F(CstReaderCollatorAckTest, AFailedReadRecordUndoesTheRead)
{
    property.acknowledgmentKind = PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT;
    for (int take = 0; take < 2; ++take) {
        SCOPED_TRACE(take ? "take" : "read");
        PRESReaderQueueVirtualWriterListProperty lp;
        PRESReaderQueueVirtualWriterListProperty_setDefault(&lp);
        lp.acknowledgmentKind = PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT;
        lp.sequenceNumberIntervalAllocation = {1, 1, -1};
        PRESReaderQueueVirtualWriterList *list = PRESReaderQueueVirtualWriterList_new(&lp, nullptr, nullptr);
        ASSERT_NE(nullptr, list);
        queue = PRESCstReaderCollator_new(&property, nullptr, nullptr, &plugin, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, list, nullptr, nullptr);
        ASSERT_NE(nullptr, queue);
        PRESCstReaderCollatorRemoteWriterQueue *a = writer(WA);
        PRESCstReaderCollatorRemoteWriterQueue *b = writer(WB);
        ASSERT_NE(nullptr, a);
        ASSERT_NE(nullptr, b);
        deliver(a, 1, 1);
        deliver(b, 1, 1);
        deliver(a, 2, 2);
        const PRESReadConditionStateMask before = PRESCstReaderCollator_getReadConditionState(queue);
        PRESReaderQueueVirtualWriter *wa = virtualWriter(WA);
        {
            LogCapture log;
            Loan loan(queue, take);
            EXPECT_EQ(0, loan.result);
            EXPECT_EQ(PRES_RETCODE_ERROR, loan.fail);
            EXPECT_EQ(0, loan.count);
            EXPECT_EQ(nullptr, loan.infos) << "the arrays it took went back";
            EXPECT_TRUE(log.contains("Assert sequence number of read sample")) << log.text();
        }
        EXPECT_EQ("NNN", states());
        EXPECT_EQ(3, queue->polledCount);
        EXPECT_EQ(0, queue->loanCount);
        EXPECT_EQ(before, PRESCstReaderCollator_getReadConditionState(queue));
        EXPECT_TRUE(intervals(&wa->readIntervals).empty());
        EXPECT_EQ(0, REDAInlineList_getSize(PRESReaderQueueVirtualWriterList_getPendingAppAckList(list)));
        jixtest::expectRecount(queue);
        {
            Loan one(queue, take, 1);
            ASSERT_EQ(1, one.result);
            ASSERT_EQ(1, one.count);
            EXPECT_EQ(1u, one.infos[0]->publicationSn.low);
            EXPECT_TRUE(jixtest::same(jixtest::expectedHash(1), queue->polledHead->keyHash));
        }
        EXPECT_EQ(take ? "NN" : "RNN", states());
        EXPECT_EQ((std::vector<std::string>{"1-1"}), intervals(&wa->readIntervals));
        jixtest::expectHeldCountsHold(queue);
        destroy();
        PRESReaderQueueVirtualWriterList_delete(list);
    }
}

/* Every allocation of a read or take that records what it lends failing
 * in turn (the list's intervals, the arrays and the infos grow from one):
 * a failed call lends nothing and records nothing, every sample NOT_READ
 * and held; one that ran out of infos recorded exactly the samples it
 * lent; after the loans come back the counts hold, and the same call
 * without the failure lends the rest, the records then covering every
 * sample read. */
TEST_F(CstReaderCollatorAckTest, AReadsRecordsSurviveAllocationFailures)
{
    property.acknowledgmentKind = PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT;
    property.initialInfos = 0;
    property.initialOutstandingReads = 0;
    property.initialInstances = 1;
    property.infoGrowthIncrement = 1;
    constexpr int32_t SAMPLES = 4;
    for (int take = 0; take < 2; ++take) {
        SCOPED_TRACE(take ? "take" : "read");
        bool failed = false;
        for (jixtest::AllocationFailureSweep sweep(take ? "take" : "read"); sweep.next();) {
            PRESReaderQueueVirtualWriterListProperty lp;
            PRESReaderQueueVirtualWriterListProperty_setDefault(&lp);
            lp.acknowledgmentKind = PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT;
            lp.sequenceNumberIntervalAllocation = {1, -1, 1};
            PRESReaderQueueVirtualWriterList *list =
                PRESReaderQueueVirtualWriterList_new(&lp, nullptr, nullptr);
            ASSERT_NE(nullptr, list);
            queue =
                PRESCstReaderCollator_new(&property, nullptr, nullptr, &plugin, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, list, nullptr, nullptr);
            ASSERT_NE(nullptr, queue);
            PRESCstReaderCollatorRemoteWriterQueue *a = writer(WA);
            PRESCstReaderCollatorRemoteWriterQueue *b = writer(WB);
            ASSERT_NE(nullptr, a);
            ASSERT_NE(nullptr, b);
            deliver(a, 1, 1);
            deliver(b, 2, 1);
            deliver(a, 3, 3);
            deliver(a, 4, 5);
            PRESReaderQueueVirtualWriter *wa = virtualWriter(WA);
            PRESReaderQueueVirtualWriter *wb = virtualWriter(WB);
            std::unique_ptr<Loan> loan;
            {
                LogCapture log;
                sweep.arm();
                loan = std::make_unique<Loan>(queue, take);
                if (!sweep.disarm()) {
                    EXPECT_FALSE(log.lines().empty()) << "step " << sweep.step();
                }
            }
            SCOPED_TRACE("step " + std::to_string(sweep.step()));
            /* What the call recorded: the numbers of the samples it lent. */
            std::vector<std::string> lentA, lentB;
            for (int32_t i = 0; i < loan->count; ++i) {
                const PRESLoanedSampleInfo *info = loan->infos[i];
                const std::string n = std::to_string(info->publicationSn.low);
                (info->publicationVirtualGuid.objectId == WA.objectId ? lentA : lentB)
                    .push_back(n + "-" + n);
            }
            EXPECT_EQ(lentA, intervals(&wa->readIntervals));
            EXPECT_EQ(lentB, intervals(&wb->readIntervals));
            if (loan->result == 0) {
                failed = true;
                EXPECT_EQ(0, loan->count);
                EXPECT_EQ(nullptr, loan->infos);
                EXPECT_EQ("NNNN", states());
                EXPECT_EQ(0, queue->loanCount);
            } else if (loan->count < SAMPLES) {
                failed = true;
                EXPECT_EQ(PRES_RETCODE_OUT_OF_RESOURCES, loan->fail);
            }
            const int32_t lent = loan->count;
            loan.reset();
            jixtest::expectRecount(queue);
            {
                Loan rest(queue, take);
                EXPECT_EQ(1, rest.result);
                EXPECT_EQ(take ? SAMPLES - lent : SAMPLES, rest.count);
            }
            EXPECT_EQ(take ? "" : "RRRR", states());
            EXPECT_EQ((std::vector<std::string>{"1-1", "3-3", "5-5"}),
                      intervals(&wa->readIntervals));
            EXPECT_EQ((std::vector<std::string>{"1-1"}), intervals(&wb->readIntervals));
            jixtest::expectRecount(queue);
            destroy();
            PRESReaderQueueVirtualWriterList_delete(list);
        }
        EXPECT_TRUE(failed) << "no call failed";
    }
}

/* ------------------------------------------------------------------------
 * Remote writer queues: counting toward APP_ACKs, the record handed out,
 * the confirmation. */

/* The service's listener: counts onSendAppAck calls; the availability
 * callbacks start no timer. */
int g_sendCalls = 0;
int noTimer(const PRESReaderQueueListener *, void *const[5], PRESReaderQueueVirtualWriter *)
{
    return 0;
}
int noSampleTimer(const PRESReaderQueueListener *, void *const[5], PRESReaderQueueVirtualWriter *,
                  PRESReaderQueueVirtualSample *)
{
    return 0;
}
int countSend(const PRESReaderQueueListener *, void *const context[5])
{
    ++g_sendCalls;
    if (context[0] != nullptr) ++*static_cast<int *>(context[0]);
    return 1;
}
const PRESReaderQueueListener SEND_LISTENER = {noTimer, noTimer, noSampleTimer, countSend};

REDASequenceNumber sn(uint32_t low) { return {0, low}; }

/* What an APP_ACK record carries, as the service's send walks it: per
 * virtual writer "objectId epoch E [first,last 'response']...". */
std::vector<std::string> describe(MIGRtpsAppAck *record)
{
    std::vector<std::string> seen;
    for (MIGRtpsAppAckPerVirtualWriter *e = MIGRtpsAppAck_getFirstVirtualWriter(record);
         e != nullptr; e = MIGRtpsAppAck_getNextVirtualWriter(record)) {
        std::string text =
            std::to_string(e->virtualGuid.objectId) + " epoch " + std::to_string(e->ackCycle);
        for (REDASequenceNumberInterval *i = MIGRtpsAppAckPerVirtualWriter_getFirstInterval(e);
             i != nullptr; i = MIGRtpsAppAckPerVirtualWriter_getNextInterval(e)) {
            text += " [" + std::to_string(i->first.low) + "," + std::to_string(i->last.low);
            if (i->userDataValid)
                text += " '" + std::string(i->userData.pointer, i->userData.length) + "'";
            text += "]";
        }
        seen.push_back(text);
    }
    return seen;
}

/* An APP_ACK_CONF in memory confirming epoch of virtual writer g. */
struct Confirmation {
    REDAInlineList entries;
    MIGRtpsAppAck ack;
    MIGRtpsAppAckPerVirtualWriter entry;
    Confirmation(const MIGRtpsGuid &g, uint32_t epoch)
    {
        REDAInlineList_init(&entries);
        MIGRtpsAppAck_setFromList(&ack, &entries);
        MIGRtpsAppAckPerVirtualWriter_initialize(&entry, &g, nullptr, nullptr, epoch);
        MIGRtpsAppAck_assertVirtualWriter(&ack, &entry);
    }
};

class CstReaderCollatorAppAckTest : public CstReaderCollatorAckTest {
protected:
    void SetUp() override
    {
        CstReaderCollatorAckTest::SetUp();
        g_sendCalls = 0;
        property.reliabilityKind = 2;
        property.acknowledgmentKind = PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT;
    }
    void createWithListener()
    {
        queue =
            PRESCstReaderCollator_new(&property, &SEND_LISTENER, context, &plugin, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, queue);
    }
    /* A reliable writer's queue. */
    PRESCstReaderCollatorRemoteWriterQueue *reliableWriter(const MIGRtpsGuid &g)
    {
        return jixtest::remoteWriterOf(queue, g, 2);
    }
    int ack(uint32_t s, const MIGRtpsGuid &g = WA, int *changed = nullptr)
    {
        const REDASequenceNumber v = sn(s);
        return PRESCstReaderCollator_acknowledgeVirtualSample(queue, changed, nullptr, &g, &v,
                                                              nullptr, 1);
    }
    std::vector<PRESCstReaderCollatorRemoteWriterQueue *> acked()
    {
        std::vector<PRESCstReaderCollatorRemoteWriterQueue *> out;
        REDAInlineList *list = PRESCstReaderCollator_getAckedRemoteWriterList(queue);
        for (REDAInlineListNode *n = REDAInlineList_getFirst(list); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            out.push_back(reinterpret_cast<PRESCstReaderCollatorRemoteWriterQueue *>(
                reinterpret_cast<char *>(n) -
                offsetof(PRESCstReaderCollatorRemoteWriterQueue, ackedLink)));
        }
        return out;
    }
    void *context[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
};

/* Acknowledging 12 samples one by one: with period 1 the first queues the
 * writer for an APP_ACK (what follows waits for the confirmation), with
 * period 10 the tenth, with period -1 none (a new physical writer's count
 * still queues it); a best-effort reader's writers, committed on arrival,
 * never. A writer returned while queued leaves the list. */
TEST_F(CstReaderCollatorAppAckTest, PeriodsDecideWhenAnAppAckIsDue)
{
    struct Case {
        int32_t readerReliability;
        int32_t period;
        uint32_t dueAt; /* the acknowledgment that queues the writer; 0 never */
        std::vector<std::string> acknowledged, pending;
    };
    const Case cases[] = {
        {2, 1, 1, {"1-1"}, {"2-12"}},
        {2, 10, 10, {"1-10"}, {"11-12"}},
        {2, -1, 0, {"1-12"}, {}},
        {1, 1, 0, {"1-12"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("reliability " + std::to_string(c.readerReliability) + " period " +
                     std::to_string(c.period));
        g_sendCalls = 0;
        property.reliabilityKind = c.readerReliability;
        property.appAckRemoteWriterSetting = c.period;
        ASSERT_NO_FATAL_FAILURE(createWithListener());
        PRESCstReaderCollatorRemoteWriterQueue *a = reliableWriter(WA);
        ASSERT_NE(nullptr, a);
        EXPECT_EQ(c.readerReliability == 1 ? 1 : 0, a->directCommittal);
        PRESReaderQueueVirtualWriter *w = virtualWriter(WA);
        ASSERT_NE(nullptr, w);
        for (uint32_t s = 1; s <= 12; ++s) {
            ASSERT_EQ(1, ack(s)) << s;
            const bool due = c.dueAt != 0 && s >= c.dueAt;
            EXPECT_EQ(due ? 1 : 0, g_sendCalls) << s;
            EXPECT_EQ(due ? std::vector<PRESCstReaderCollatorRemoteWriterQueue *>{a}
                          : std::vector<PRESCstReaderCollatorRemoteWriterQueue *>{},
                      acked())
                << s;
            EXPECT_EQ(due ? 1 : 0, w->waitingForAppAckConf) << s;
        }
        EXPECT_EQ(c.acknowledged, intervals(&w->appAckIntervals));
        EXPECT_EQ(c.pending, intervals(&w->pendingAppAckIntervals));
        if (c.period == -1) {
            /* What writer-information processing does for a new physical
             * writer: queued at once, whatever the period. */
            PRESCstReaderCollator_assertAckedRemoteWritersFromVirtualWriter(queue, w, 0xFFFFFFFFu);
            EXPECT_EQ(1, g_sendCalls);
            EXPECT_EQ(std::vector<PRESCstReaderCollatorRemoteWriterQueue *>{a}, acked());
        }
        const JIXNtpTime t = {10, 0};
        PRESCstReaderCollator_returnRemoteWriterQueue(queue, a, nullptr, nullptr, &t, &t, 0);
        EXPECT_TRUE(acked().empty());
        destroy();
    }
}

/* Writer information that makes a writer a new physical writer of a
 * virtual writer queues that virtual writer's remote writer queues for an
 * APP_ACK at once, even with period -1 (no count ever does); the same
 * report again makes nothing new and queues nothing more. */
TEST_F(CstReaderCollatorAppAckTest, ANewPhysicalWriterFromWriterInformationIsQueuedAtOnce)
{
    property.appAckRemoteWriterSetting = -1;
    ASSERT_NO_FATAL_FAILURE(createWithListener());
    PRESCstReaderCollatorRemoteWriterQueue *a = reliableWriter(WA);
    PRESCstReaderCollatorRemoteWriterQueue *b = reliableWriter(WB);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    PRESReaderQueueVirtualWriter *w = virtualWriter(WA);
    ASSERT_NE(nullptr, w);
    EXPECT_EQ(nullptr, PRESReaderQueueVirtualWriter_findPhysicalWriter(w, &WB));
    const JIXNtpTime now = {10, 0};
    psrq::WriterInfos fromRelay{{WB, {{WA, {1, 3}}}}};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        int32_t newPhysical = -1, lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
        PRESCstReaderCollatorKeyHash key{};
        PRESCstReaderCollator_newWriterInfo(queue, &lost, &lostReason, &rejected, &rejectedReason,
                                            &key, &newPhysical, b, &now, &now, nullptr, nullptr,
                                            &fromRelay.list, nullptr);
        EXPECT_EQ(round == 0 ? 1 : 0, newPhysical);
        EXPECT_EQ(1, g_sendCalls);
        std::vector<PRESCstReaderCollatorRemoteWriterQueue *> queued = acked();
        std::sort(queued.begin(), queued.end());
        std::vector<PRESCstReaderCollatorRemoteWriterQueue *> both = {a, b};
        std::sort(both.begin(), both.end());
        EXPECT_EQ(both, queued);
        EXPECT_NE(nullptr, PRESReaderQueueVirtualWriter_findPhysicalWriter(w, &WB));
    }
}

/* The record handed out: the virtual writer's epoch, intervals and kept
 * response, in a copy that later acknowledgments, an overwritten
 * response and a confirmation leave alone; handing it out makes the
 * virtual writer wait, so what is acknowledged meanwhile is pending
 * until the writer confirms that epoch, which promotes it (a new epoch,
 * counted toward the next APP_ACK). A confirmation from a writer the
 * virtual writer does not know fails. */
TEST_F(CstReaderCollatorAppAckTest,
       AHandedOutRecordIsACopyAndItsConfirmationPromotesWhatCameMeanwhile)
{
    property.maxAppAckResponseLength = 8;
    ASSERT_NO_FATAL_FAILURE(createWithListener());
    PRESCstReaderCollatorRemoteWriterQueue *a = reliableWriter(WA);
    ASSERT_NE(nullptr, a);
    PRESReaderQueueVirtualWriter *w = virtualWriter(WA);
    ASSERT_NE(nullptr, w);
    char bytes[] = "fine";
    const REDABuffer response = {4, bytes};
    const REDASequenceNumber first = sn(1), third = sn(3);
    ASSERT_EQ(1, PRESCstReaderCollator_acknowledgeVirtualSamples(queue, nullptr, &WA, &first,
                                                                 &third, &response));
    EXPECT_EQ(1, g_sendCalls);
    ASSERT_EQ(a, PRESCstReaderCollator_removeFirstAckedRemoteWriterQueue(queue));
    EXPECT_EQ(nullptr, PRESCstReaderCollator_removeFirstAckedRemoteWriterQueue(queue));

    w->waitingForAppAckConf = 0; /* as if counted without a wait */
    MIGRtpsAppAck record;
    ASSERT_EQ(1, PRESCstReaderCollatorRemoteWriterQueue_getAcknowledgementState(a, &record));
    EXPECT_EQ(1, w->waitingForAppAckConf) << "handing the record out makes it wait";
    const std::vector<std::string> sent = {std::to_string(WA.objectId) + " epoch 1 [1,3 'fine']"};
    ASSERT_EQ(sent, describe(&record));

    int changed = -1;
    ASSERT_EQ(1, ack(5, WA, &changed));
    EXPECT_EQ(0, changed) << "pending while waiting";
    EXPECT_EQ((std::vector<std::string>{"5-5"}), intervals(&w->pendingAppAckIntervals));
    std::memcpy(bytes, "gone", 4);

    Confirmation conf(WA, 1);
    const JIXNtpTime now = {20, 0};
    ASSERT_EQ(1, PRESCstReaderCollator_confirmAcknowledgement(queue, &WA, &conf.ack, &now));
    EXPECT_EQ((std::vector<std::string>{"1-3", "5-5"}), intervals(&w->appAckIntervals));
    EXPECT_EQ(2u, w->ackEpoch);
    EXPECT_EQ(1u, w->lastAckedSampleCount);
    EXPECT_EQ(2, g_sendCalls) << "the promoted sample counts toward the next APP_ACK";
    EXPECT_EQ(std::vector<PRESCstReaderCollatorRemoteWriterQueue *>{a}, acked());
    EXPECT_EQ(sent, describe(&record)) << "the copy handed out is unchanged";

    ASSERT_EQ(1, PRESCstReaderCollatorRemoteWriterQueue_getAcknowledgementState(a, &record));
    EXPECT_EQ(
        std::vector<std::string>{std::to_string(WA.objectId) + " epoch 2 [1,3 'fine'] [5,5 '']"},
        describe(&record));

    LogCapture log;
    EXPECT_EQ(0, PRESCstReaderCollator_confirmAcknowledgement(queue, &WB, &conf.ack, &now));
    EXPECT_TRUE(log.contains("!get unknown physical remote writer")) << log.text();
}

/* A confirmation whose first entry confirms the epoch WA waits for and
 * whose second the walk stops at (0, logged): WA's promotion stands and
 * counts as for a wholly known confirmation, so its writer has its APP_ACK
 * due again and the listener is told; the known virtual writer of the
 * second entry is left alone. The keyed twin of the keyless queue's. */
TEST_F(CstReaderCollatorAppAckTest, AConfirmationStoppedAfterAPromotionStillCountsIt)
{
    property.appAckRemoteWriterSetting = 1;
    for (const psrq::StoppingEntry &c : psrq::stoppingEntries(WB)) {
        SCOPED_TRACE(c.name);
        g_sendCalls = 0;
        ASSERT_NO_FATAL_FAILURE(createWithListener());
        PRESCstReaderCollatorRemoteWriterQueue *a = reliableWriter(WA);
        ASSERT_NE(nullptr, a);
        ASSERT_NE(nullptr, reliableWriter(WB));
        PRESReaderQueueVirtualWriter *w = virtualWriter(WA);
        PRESReaderQueueVirtualWriter *other = virtualWriter(WB);
        ASSERT_TRUE(w != nullptr && other != nullptr);
        for (uint32_t s = 1; s <= 3; ++s) ASSERT_EQ(1, ack(s)) << s;
        /* 1 made the APP_ACK due (sent: off the list); 2 and 3 wait. */
        ASSERT_EQ(a, PRESCstReaderCollator_removeFirstAckedRemoteWriterQueue(queue));
        ASSERT_EQ(1, g_sendCalls);
        ASSERT_EQ("acked 1-1 pending 2-3 epoch 1 counted 0 waiting 1",
                  psrq::acknowledgmentState(w));
        const std::string otherBefore = psrq::acknowledgmentState(other);

        psrq::TwoEntryConfirmation conf(WA, *c.guid, 1);
        const JIXNtpTime now = {20, 0};
        LogCapture log;
        EXPECT_EQ(0, PRESCstReaderCollator_confirmAcknowledgement(queue, &WA, &conf.ack, &now));
        EXPECT_TRUE(log.contains(c.line)) << log.text();
        EXPECT_EQ("acked 1-3 pending epoch 2 counted 2 waiting 1", psrq::acknowledgmentState(w));
        EXPECT_EQ(otherBefore, psrq::acknowledgmentState(other));
        EXPECT_EQ(std::vector<PRESCstReaderCollatorRemoteWriterQueue *>{a}, acked())
            << "WA's APP_ACK due again";
        EXPECT_EQ(2, g_sendCalls) << "the listener told";
        destroy();
    }
}

/* A reliable writer's committal: the number the time filter drops is
 * acknowledged at committal, and that counts like the application's own
 * acknowledgments (period 1: the writer is queued). */
TEST_F(CstReaderCollatorAppAckTest, ACommittalGapCountsTowardAnAppAck)
{
    property.minimumSeparation = {5, 0};
    ASSERT_NO_FATAL_FAILURE(createWithListener());
    PRESCstReaderCollatorRemoteWriterQueue *a = reliableWriter(WA);
    ASSERT_NE(nullptr, a);
    const JIXNtpTime now = {10, 0};
    for (uint32_t s = 1; s <= 2; ++s) {
        Datagram d = jixtest::dataOf(false, 1, s);
        const REDASequenceNumber f = sn(s);
        jixtest::NewDataOutcome o;
        o.result = PRESCstReaderCollator_newData(queue, &o.available, &o.lost, &o.lostReason,
                                                 &o.rejected, &o.rejectedReason, &o.key, nullptr, a,
                                                 &f, &f, 1, d.get(), nullptr, nullptr, 0, -1, &now,
                                                 &now, nullptr, nullptr, nullptr);
        PRESCstReaderCollator_commitData(queue, &o.lost, &o.lostReason, &o.rejected,
                                         &o.rejectedReason, &o.key, a, &f, -1, &now, &now, nullptr,
                                         nullptr, nullptr);
        EXPECT_EQ(s == 1 ? 0 : 1, g_sendCalls) << s;
    }
    PRESReaderQueueVirtualWriter *w = virtualWriter(WA);
    ASSERT_NE(nullptr, w);
    EXPECT_EQ((std::vector<std::string>{"2-2"}), intervals(&w->appAckIntervals));
    EXPECT_EQ(std::vector<PRESCstReaderCollatorRemoteWriterQueue *>{a}, acked());
    jixtest::expectRecount(queue);
}

/* Ordered acknowledgment: the filtered number 2, held as skipped, that the
 * application's acknowledgment of 1 (one sample, or the interval 1 to 1)
 * pulls in counts toward the period with the application's own number,
 * as the acknowledgment of everything read counts what it moves. Each
 * row: how the application acknowledges, the period, then the count toward
 * it and whether the APP_ACK is due. */
TEST_F(CstReaderCollatorAppAckTest, AnOrderedAcknowledgmentCountsTheSkippedNumbersItPullsIn)
{
    struct Case {
        bool interval;
        int32_t period;
        uint32_t count;
        bool due;
    } const cases[] = {
        {false, 10, 2, false},
        {false, 2, 0, true},
        {true, 10, 2, false},
        {true, 2, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.interval ? "interval" : "one sample") + ", period " +
                     std::to_string(c.period));
        g_sendCalls = 0;
        property.acknowledgmentKind = PRES_ACKNOWLEDGMENT_KIND_APPLICATION_ORDERED;
        property.appAckRemoteWriterSetting = c.period;
        property.minimumSeparation = {5, 0};
        ASSERT_NO_FATAL_FAILURE(createWithListener());
        PRESCstReaderCollatorRemoteWriterQueue *a = reliableWriter(WA);
        ASSERT_NE(nullptr, a);
        /* 1 of key 1, 2 of key 1 within the separation (filtered), 3 of
         * key 2, each received and committed */
        const JIXNtpTime now = {10, 0};
        const int32_t keys[] = {1, 1, 2};
        for (uint32_t s = 1; s <= 3; ++s) {
            Datagram d = jixtest::dataOf(false, keys[s - 1], s);
            const REDASequenceNumber f = sn(s);
            jixtest::NewDataOutcome o;
            o.result = PRESCstReaderCollator_newData(
                queue, &o.available, &o.lost, &o.lostReason, &o.rejected, &o.rejectedReason,
                &o.key, nullptr, a, &f, &f, 1, d.get(), nullptr, nullptr, 0, -1, &now, &now,
                nullptr, nullptr, nullptr);
            PRESCstReaderCollator_commitData(queue, &o.lost, &o.lostReason, &o.rejected,
                                             &o.rejectedReason, &o.key, a, &f, -1, &now, &now,
                                             nullptr, nullptr, nullptr);
        }
        PRESReaderQueueVirtualWriter *w = virtualWriter(WA);
        ASSERT_NE(nullptr, w);
        ASSERT_TRUE(intervals(&w->appAckIntervals).empty()) << "1 waits for the application";
        ASSERT_EQ(0, a->appAckSampleCount);
        const int sendsBefore = g_sendCalls;
        const REDASequenceNumber one = sn(1);
        if (c.interval) {
            ASSERT_EQ(1, PRESCstReaderCollator_acknowledgeVirtualSamples(queue, nullptr, &WA, &one,
                                                                         &one, nullptr));
        } else {
            ASSERT_EQ(1, ack(1));
        }
        EXPECT_EQ((std::vector<std::string>{"1-2"}), intervals(&w->appAckIntervals));
        EXPECT_EQ(c.count, a->appAckSampleCount);
        EXPECT_EQ(sendsBefore + (c.due ? 1 : 0), g_sendCalls);
        EXPECT_EQ(c.due ? 1 : 0, w->waitingForAppAckConf);
        destroy();
    }
}

/* What the forwarders refuse, logged: an unknown virtual writer, first
 * after last, a queue without acknowledgment (whose remote writer queues
 * hand out empty records). */
TEST_F(CstReaderCollatorAppAckTest, ForwardersRefuseWhatTheyCannotAcknowledge)
{
    ASSERT_NO_FATAL_FAILURE(createWithListener());
    ASSERT_NE(nullptr, reliableWriter(WA));
    const REDASequenceNumber one = sn(1), four = sn(4);
    struct Case {
        const char *name;
        const MIGRtpsGuid *guid;
        const REDASequenceNumber *first, *last;
        const char *line;
    };
    const Case cases[] = {
        {"unknown virtual writer", &WB, &one, &four, "virtual writer for guid"},
        {"first after last", &WA, &four, &one, "startSn > endSn"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        EXPECT_EQ(0, PRESCstReaderCollator_acknowledgeVirtualSamples(queue, nullptr, c.guid,
                                                                     c.first, c.last, nullptr));
        EXPECT_TRUE(log.contains(c.line)) << log.text();
        EXPECT_TRUE(log.contains("acknowledge virtual samples on virtual writer") || c.guid == &WB)
            << log.text();
    }
    EXPECT_EQ(0, g_sendCalls);
    destroy();

    property.acknowledgmentKind = 0;
    ASSERT_NO_FATAL_FAILURE(createWithListener());
    PRESCstReaderCollatorRemoteWriterQueue *a = reliableWriter(WA);
    ASSERT_NE(nullptr, a);
    LogCapture log;
    EXPECT_EQ(0, ack(1));
    EXPECT_EQ(0, PRESCstReaderCollator_acknowledgeAllReadSamples(queue, nullptr));
    Confirmation conf(WA, 1);
    const JIXNtpTime now = {20, 0};
    EXPECT_EQ(0, PRESCstReaderCollator_confirmAcknowledgement(queue, &WA, &conf.ack, &now));
    MIGRtpsAppAck record;
    std::memset(&record, 0xAB, sizeof record);
    EXPECT_EQ(1, PRESCstReaderCollatorRemoteWriterQueue_getAcknowledgementState(a, &record));
    EXPECT_TRUE(describe(&record).empty());
    EXPECT_TRUE(log.contains("application acknowledgment not enabled")) << log.text();
}

/* Every allocation of an acknowledging queue's creation failing in turn:
 * no queue and nothing left behind (ASan's leak check), or a queue with
 * its snapshot buffer. */
TEST_F(CstReaderCollatorAppAckTest, CreationFailureSweepOfAnAcknowledgingQueueLeavesNothing)
{
    for (jixtest::AllocationFailureSweep sweep("PRESCstReaderCollator_new with acknowledgment");
         sweep.next();) {
        LogCapture log;
        sweep.arm();
        PRESCstReaderCollator *q =
            PRESCstReaderCollator_new(&property, &SEND_LISTENER, context, &plugin, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        const bool complete = sweep.disarm();
        EXPECT_EQ(complete, q != nullptr) << "step " << sweep.step();
        if (q != nullptr) {
            EXPECT_NE(nullptr, q->appAckSnapshot);
            EXPECT_EQ(PRES_CST_READER_COLLATOR_APP_ACK_SNAPSHOT_SIZE, q->appAckSnapshotSize);
        }
        PRESCstReaderCollator_delete(q);
    }
}

/* Two keyed queues over one list, matched to the same writer: its
 * physical writer stands for the first queue's remote writer queue, so
 * what the second acknowledges queues that one, and the first queue's
 * listener is told (its send event carries the APP_ACK), not the
 * second's. */
TEST_F(CstReaderCollatorAppAckTest, ASharedListQueuesTheOwningQueuesWriterAndTellsItsListener)
{
    PRESReaderQueueVirtualWriterListProperty lp;
    PRESReaderQueueVirtualWriterListProperty_setDefault(&lp);
    lp.acknowledgmentKind = PRES_ACKNOWLEDGMENT_KIND_APPLICATION_EXPLICIT;
    lp.readerReliabilityKind = 2;
    PRESReaderQueueVirtualWriterList *list =
        PRESReaderQueueVirtualWriterList_new(&lp, nullptr, nullptr);
    ASSERT_NE(nullptr, list);
    int firstTold = 0, secondTold = 0;
    void *firstContext[5] = {&firstTold, nullptr, nullptr, nullptr, nullptr};
    void *secondContext[5] = {&secondTold, nullptr, nullptr, nullptr, nullptr};
    PRESCstReaderCollator *first =
        PRESCstReaderCollator_new(&property, &SEND_LISTENER, firstContext, &plugin, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, list, nullptr, nullptr);
    property.readerGuid.objectId += 1;
    PRESCstReaderCollator *second =
        PRESCstReaderCollator_new(&property, &SEND_LISTENER, secondContext, &plugin, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, list, nullptr, nullptr);
    ASSERT_TRUE(first != nullptr && second != nullptr);
    PRESCstReaderCollatorRemoteWriterQueue *a1 = jixtest::remoteWriterOf(first, WA, 2);
    PRESCstReaderCollatorRemoteWriterQueue *a2 = jixtest::remoteWriterOf(second, WA, 2);
    ASSERT_TRUE(a1 != nullptr && a2 != nullptr);
    const REDASequenceNumber one = sn(1);
    ASSERT_EQ(1, PRESCstReaderCollator_acknowledgeVirtualSample(second, nullptr, nullptr, &WA, &one,
                                                                nullptr, 1));
    EXPECT_EQ(1, firstTold);
    EXPECT_EQ(0, secondTold);
    EXPECT_EQ(a1, PRESCstReaderCollator_removeFirstAckedRemoteWriterQueue(first));
    EXPECT_EQ(nullptr, PRESCstReaderCollator_removeFirstAckedRemoteWriterQueue(second));
    PRESCstReaderCollator_delete(second);
    PRESCstReaderCollator_delete(first);
    PRESReaderQueueVirtualWriterList_delete(list);
}

/* Acknowledging everything read of two virtual writers, the list's
 * interval pool growing one interval at a time: A read 1, B read 1 and 3
 * (2 no longer relevant, which B's committal acknowledged: B waits for
 * its confirmation), so B's two intervals need the pool to grow after
 * A's went through. A run that fails there has acknowledged A: A's
 * remote writer must still have its APP_ACK due and the listener told,
 * and the call repeated acknowledges B. Every run ends with both
 * acknowledged, nothing read left and both writers due. */
TEST_F(CstReaderCollatorAppAckTest, AcknowledgeAllFailureSweepLeavesEveryAcknowledgedWriterDue)
{
    bool partway = false;
    for (jixtest::AllocationFailureSweep sweep("acknowledge all read samples"); sweep.next();) {
        SCOPED_TRACE("step " + std::to_string(sweep.step()));
        const psrq::GrowingIntervalList owner;
        ASSERT_NE(nullptr, owner.list);
        struct Gone { /* the queue goes before its list */
            PRESCstReaderCollator *&q;
            ~Gone()
            {
                PRESCstReaderCollator_delete(q);
                q = nullptr;
            }
        } gone{queue};
        queue =
            PRESCstReaderCollator_new(&property, &SEND_LISTENER, context, &plugin, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, owner.list, nullptr, nullptr);
        ASSERT_NE(nullptr, queue);
        PRESCstReaderCollatorRemoteWriterQueue *a = reliableWriter(WA);
        PRESCstReaderCollatorRemoteWriterQueue *b = reliableWriter(WB);
        ASSERT_TRUE(a != nullptr && b != nullptr);
        const JIXNtpTime now = {10, 0};
        /* n (of key n) from w, w's numbers before firstRelevant passed */
        const auto receive = [&](PRESCstReaderCollatorRemoteWriterQueue *w, uint32_t n,
                                 uint32_t firstRelevant) {
            Datagram d = jixtest::dataOf(false, static_cast<int32_t>(n), n);
            const REDASequenceNumber f = sn(firstRelevant);
            jixtest::NewDataOutcome o;
            o.result = PRESCstReaderCollator_newData(
                queue, &o.available, &o.lost, &o.lostReason, &o.rejected, &o.rejectedReason, &o.key,
                nullptr, w, &f, &f, 1, d.get(), nullptr, nullptr, 0, -1, &now, &now, nullptr,
                nullptr, nullptr);
            EXPECT_EQ(1, o.result) << n;
        };
        receive(a, 1, 1);
        receive(b, 1, 1);
        receive(b, 3, 3);
        PRESReaderQueueVirtualWriter *wa = virtualWriter(WA);
        PRESReaderQueueVirtualWriter *wb = virtualWriter(WB);
        ASSERT_TRUE(wa != nullptr && wb != nullptr);
        ASSERT_EQ((std::vector<std::string>{"2-2"}), intervals(&wb->appAckIntervals));
        ASSERT_EQ(std::vector<PRESCstReaderCollatorRemoteWriterQueue *>{b}, acked());
        {
            Loan read(queue, 0);
            ASSERT_EQ(1, read.result);
            ASSERT_EQ(3, read.count);
        }
        ASSERT_EQ((std::vector<std::string>{"1-1"}), intervals(&wa->readIntervals));
        ASSERT_EQ((std::vector<std::string>{"1-1", "3-3"}), intervals(&wb->readIntervals));
        REDAInlineList *pending = PRESReaderQueueVirtualWriterList_getPendingAppAckList(owner.list);
        ASSERT_EQ(
            wa, PRESReaderQueueVirtualWriterLink_getVirtualWriter(REDAInlineList_getFirst(pending)))
            << "the walk takes A first";
        g_sendCalls = 0;
        int ok;
        {
            LogCapture log;
            sweep.arm();
            ok = PRESCstReaderCollator_acknowledgeAllReadSamples(queue, nullptr);
            const bool complete = sweep.disarm();
            EXPECT_EQ(complete, ok != 0);
            if (!ok) {
                EXPECT_TRUE(log.contains("acknowledge all read samples")) << log.text();
            }
        }
        if (!ok) {
            if (intervals(&wa->appAckIntervals) == std::vector<std::string>{"1-1"}) partway = true;
            ASSERT_EQ(1, PRESCstReaderCollator_acknowledgeAllReadSamples(queue, nullptr));
        }
        EXPECT_EQ((std::vector<std::string>{"1-1"}), intervals(&wa->appAckIntervals));
        /* B waits for the confirmation of the passed 2's acknowledgment:
         * what it read waits with it. */
        EXPECT_EQ((std::vector<std::string>{"2-2"}), intervals(&wb->appAckIntervals));
        EXPECT_EQ((std::vector<std::string>{"1-1", "3-3"}), intervals(&wb->pendingAppAckIntervals));
        EXPECT_TRUE(intervals(&wa->readIntervals).empty());
        EXPECT_TRUE(intervals(&wb->readIntervals).empty());
        EXPECT_EQ(0, REDAInlineList_getSize(pending));
        const std::vector<PRESCstReaderCollatorRemoteWriterQueue *> due = acked();
        EXPECT_NE(due.end(), std::find(due.begin(), due.end(), a)) << "A's APP_ACK due";
        EXPECT_NE(due.end(), std::find(due.begin(), due.end(), b)) << "B's APP_ACK due";
        EXPECT_EQ(1, g_sendCalls) << "the listener told once, of A";
        jixtest::expectRecount(queue);
    }
    EXPECT_TRUE(partway) << "no run stopped between A and B";
}

/* A clock that reads g_clockNow. */
JIXNtpTime g_clockNow = {10, 0};
int readClock(JIXClock *, JIXNtpTime *now)
{
    *now = g_clockNow;
    return 1;
}

/* A response is kept for appAckTimeOffset from its acknowledgment (at
 * 10 s, kept until 15 s): a confirmation at or after that drops it from
 * the acknowledged intervals, one before leaves it. */
TEST_F(CstReaderCollatorAppAckTest, AConfirmationDropsResponsesPastTheirKeepDuration)
{
    property.maxAppAckResponseLength = 8;
    property.appAckTimeOffset = {5, 0};
    JIXClock clock = {readClock, nullptr, nullptr, nullptr};
    struct Case {
        JIXNtpTime confirmedAt;
        const char *after;
    };
    const Case cases[] = {
        {{12, 0}, "[1,3 'fine']"},
        {{16, 0}, "[1,3]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.confirmedAt.sec);
        g_clockNow = {10, 0};
        queue =
            PRESCstReaderCollator_new(&property, &SEND_LISTENER, context, &plugin, nullptr, &clock,
                                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, queue);
        ASSERT_NE(nullptr, reliableWriter(WA));
        char bytes[] = "fine";
        const REDABuffer response = {4, bytes};
        const REDASequenceNumber first = sn(1), third = sn(3);
        ASSERT_EQ(1, PRESCstReaderCollator_acknowledgeVirtualSamples(queue, nullptr, &WA, &first,
                                                                     &third, &response));
        Confirmation conf(WA, 1);
        ASSERT_EQ(
            1, PRESCstReaderCollator_confirmAcknowledgement(queue, &WA, &conf.ack, &c.confirmedAt));
        /* The confirmed entry left the record: the intervals it viewed. */
        REDASequenceNumberIntervalList *acknowledged = &virtualWriter(WA)->appAckIntervals;
        std::string kept;
        for (REDASequenceNumberInterval *i =
                 REDASequenceNumberIntervalList_getFirstInterval(acknowledged);
             i != nullptr; i = REDASequenceNumberIntervalList_getNextInterval(acknowledged)) {
            kept += "[" + std::to_string(i->first.low) + "," + std::to_string(i->last.low);
            if (i->userDataValid)
                kept += " '" + std::string(i->userData.pointer, i->userData.length) + "'";
            kept += "]";
        }
        EXPECT_EQ(c.after, kept);
        destroy();
    }
}

}  // namespace
