/* A changed remote writer judged again against the local readers it is
 * linked with, on the reader-side linking fixture (a real participant and
 * service, readers registered with the real reliable and best-effort
 * reader services of a facade over UDPv4 on 127.0.0.1). The remote
 * writer's record is changed in place as its assertion would change it,
 * then the modify-remote event is run as the event thread runs it; the
 * writer's locators are UDP sockets of the test, which see the reliable
 * reader service's ACKNACKs. */
#include "PsServiceLinkReaderFixture.h"

#include "presentation/PsServiceMatchModify.h"
#include "presentation/PsServiceMatchModifyRemote.h"
#include "presentation/PsServiceMatchRemove.h"

#include "CstReaderCollatorOctets.h"
#include "PsServiceMatchModifyRemoteTestSupport.h"
#include "RecordCopierSupport.h"

#include <gtest/gtest.h>

#include "presentation/PsQueryCondition.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/Waitset.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace linkreader;

struct Pairs {
    std::mutex mutex;
    int created = 0;
    int deleted = 0;
};

void onNewPair(void *param, const MIGRtpsGuid *, const MIGRtpsGuid *, REDAWorker *)
{
    auto *p = static_cast<Pairs *>(param);
    std::lock_guard<std::mutex> lock(p->mutex);
    ++p->created;
}

void onDeletedPair(void *param, const MIGRtpsGuid *, const MIGRtpsGuid *, REDAWorker *)
{
    auto *p = static_cast<Pairs *>(param);
    std::lock_guard<std::mutex> lock(p->mutex);
    ++p->deleted;
}

class PsServiceMatchModifyRemoteWriterTest : public PsServiceLinkReaderFixture {
protected:
    void SetUp() override
    {
        PsServiceLinkReaderFixture::SetUp();
        service->statusListener.param = &pairs;
        service->statusListener.onNewMatchingPair = onNewPair;
        service->statusListener.onDeletedMatchingPair = onDeletedPair;
    }

    /* Changes the remote writer's mutable area in place. */
    template <typename Change>
    void changeWriter(const REDAWeakReference &wr, Change change)
    {
        modifyremote::changeRecord<PRESPsServiceRemoteWriterRW>(service->remoteWriterCursor[0], wr, change, worker);
    }
    void runModifyEvent(const REDAWeakReference &wr, uint32_t oid)
    {
        modifyremote::runModifyEvent(service, wr, oid, worker);
    }

    int modify(const REDAWeakReference &wr)
    {
        PRESPsServiceEndpointEventStorage e = {};
        e.record = wr;
        e.objectId = 0x80000003;
        const JIXNtpTime now = {100, 0};
        return PRESPsService_modifyRemoteWriterInRrwTable(service, &e, &now, worker);
    }

    /* A first best-effort reader, leavingCount more and a last one, all
     * matched with a best-effort remote writer of lifespan 10 s; then the
     * readers between the first and the last ask for a deadline the writer
     * will not offer, and the writer's record changes to a deadline and a
     * lifespan of 5 s, flagged changed. */
    struct AcrossWalks {
        REDAWeakReference first, last, writer;
        uint32_t lastOid;
    };
    void readersAcrossWalks(uint32_t leavingCount, LogCapture &log, AcrossWalks *out)
    {
        std::vector<REDAWeakReference> leaving;
        LocalReader d;
        d.reliable = false;
        out->first = makeReader(d);
        for (uint32_t i = 1; i <= leavingCount; ++i) {
            d.oid = 0x80000004 + (i << 8);
            leaving.push_back(makeReader(d));
        }
        d.oid = 0x80000004 + ((leavingCount + 1) << 8);
        out->lastOid = d.oid;
        out->last = makeReader(d);
        RemoteWriter wd;
        wd.reliable = false;
        out->writer = addRemoteWriter(wd);
        changeWriter(out->writer,
                     [](PRESPsServiceRemoteWriterRW *rw) { rw->lifespanQosPolicy = {10, 0}; });
        ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &out->writer, worker)) << log.text();
        ASSERT_EQ(leavingCount + 2, matches().size());
        for (const REDAWeakReference &r : leaving) {
            withReader(r, [](PRESPsServiceReaderRW *rw) { rw->qos.deadline = {1, 0}; });
        }
        changeWriter(out->writer, [](PRESPsServiceRemoteWriterRW *rw) {
            rw->deadline = {5, 0};
            rw->lifespanQosPolicy = {5, 0};
            rw->lifespanChanged = 1;
        });
    }

    int created()
    {
        std::lock_guard<std::mutex> lock(pairs.mutex);
        return pairs.created;
    }
    int deleted()
    {
        std::lock_guard<std::mutex> lock(pairs.mutex);
        return pairs.deleted;
    }

    Pairs pairs;
};

using modifyremote::countOf;
/* A writer that moves to another locator: each channel of the reliable
 * reader is asserted again and the reader's ACKNACKs go to the new port;
 * a best-effort reader is not asserted again; no status moves. */
TEST_F(PsServiceMatchModifyRemoteWriterTest, ANewLocatorIsAssertedAgainOnEveryReliableChannel)
{
    ReaderSocket before, after;
    ASSERT_TRUE(before.bound() && after.bound());
    LocalReader reliable;
    const REDAWeakReference reader = makeReader(reliable);
    LocalReader bestEffort;
    bestEffort.oid = 0x80000104;
    bestEffort.reliable = false;
    const REDAWeakReference other = makeReader(bestEffort);
    RemoteWriter d;
    d.port = before.port();
    d.channels = 2;
    const REDAWeakReference writer = addRemoteWriter(d);
    ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &writer, worker));
    ASSERT_TRUE(before.waitForSubmessage(0x06, 0x80000004, 0x80000003, 5));
    ASSERT_EQ(2, created());

    changeWriter(writer, [&](PRESPsServiceRemoteWriterRW *rw) {
        rw->unicastLocator.locators.locators[0] = socketLocator(after.port());
    });
    PresMasks masks{0xFFFF, 0xFF};
    LogCapture log;
    runModifyEvent(writer, 0x80000003);
    const std::string text = log.text();
    EXPECT_EQ(2u, countOf(text, "assert remote ")) << text;
    EXPECT_EQ(2u, countOf(text, "local 0x80000004 in reliable reader service")) << text;
    EXPECT_EQ(0u, countOf(text, "local 0x80000104")) << text;
    EXPECT_FALSE(log.contains("liveliness change")) << text;
    EXPECT_TRUE(after.waitForSubmessage(0x06, 0x80000004, 0x80000003, 5));
    EXPECT_TRUE(after.waitForSubmessage(0x06, 0x80000004, 0x80000103, 5));
    for (const Match &m : matches()) {
        EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m.rw.state);
        EXPECT_NE(0u, m.rw.serviceMask);
    }
    EXPECT_EQ(1, subscriptionMatched(reader).totalCount);
    EXPECT_EQ(1, subscriptionMatched(other).totalCount);
    EXPECT_EQ(2, created());
    EXPECT_EQ(0, deleted());
}

/* The incompatibility mark withdraws every channel of every pair (queues
 * back, ACTIVE_DELETED, the deleted-pair callback) and reports no
 * incompatible QoS; the mark undone, the pairs return as new ones. */
TEST_F(PsServiceMatchModifyRemoteWriterTest, TheIncompatibilityMarkWithdrawsEveryChannelAndUndoneReturns)
{
    ReaderSocket socket;
    ASSERT_TRUE(socket.bound());
    const REDAWeakReference reader = makeReader(LocalReader());
    LocalReader second;
    second.oid = 0x80000104;
    const REDAWeakReference other = makeReader(second);
    RemoteWriter d;
    d.port = socket.port();
    d.channels = 2;
    const REDAWeakReference writer = addRemoteWriter(d);
    ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &writer, worker));
    ASSERT_EQ(4u, matches().size());
    ASSERT_EQ(2, service->count[PRES_PS_SERVICE_COUNT_READER_WRITER_MATCH]);

    changeWriter(writer, [](PRESPsServiceRemoteWriterRW *rw) { rw->isIncompatible = 1; });
    PresMasks masks{0xFFFF, 0xFF};
    LogCapture log;
    ASSERT_EQ(1, modify(writer)) << log.text();
    std::vector<Match> m = matches();
    ASSERT_EQ(4u, m.size()) << log.text();
    for (const Match &x : m) {
        EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_UNMATCHED, x.rw.state);
        EXPECT_EQ(0u, x.rw.serviceMask);
        EXPECT_EQ(nullptr, x.rw.firstRemoteWriterQueue);
    }
    EXPECT_EQ(4u, countOf(log.text(), "remove remote ")) << log.text();
    EXPECT_EQ(2u, countOf(log.text(), "reader liveliness change to ACTIVE_DELETED")) << log.text();
    EXPECT_EQ(0, service->count[PRES_PS_SERVICE_COUNT_READER_WRITER_MATCH]);
    for (const REDAWeakReference &r : {reader, other}) {
        withReader(r, [&](PRESPsServiceReaderRW *rw) {
            EXPECT_EQ(1, rw->statuses.subscriptionMatched.totalCount);
            EXPECT_EQ(0, rw->statuses.subscriptionMatched.currentCount);
            EXPECT_EQ(0, rw->statuses.livelinessChanged.aliveCount);
            EXPECT_EQ(0, rw->statuses.requestedIncompatibleQos.totalCount);
            EXPECT_EQ(2, rw->link.matchRecordCount);
            EXPECT_EQ(0, rw->pendingHistoricalDataCount);
        });
    }
    EXPECT_EQ(0, remoteWriter(writer).activeChannelCount);
    EXPECT_GE(deleted(), 2);

    /* the same data again: nothing moves */
    log.clear();
    ASSERT_EQ(1, modify(writer));
    EXPECT_FALSE(log.contains("remove remote")) << log.text();
    EXPECT_FALSE(log.contains("assert remote")) << log.text();

    /* undone */
    changeWriter(writer, [](PRESPsServiceRemoteWriterRW *rw) { rw->isIncompatible = 0; });
    log.clear();
    ASSERT_EQ(1, modify(writer)) << log.text();
    m = matches();
    ASSERT_EQ(4u, m.size());
    for (const Match &x : m) {
        EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, x.rw.state);
        EXPECT_EQ(PRES_PS_SERVICE_MATCH_RELIABLE, x.rw.serviceMask);
        EXPECT_NE(nullptr, x.rw.firstRemoteWriterQueue);
    }
    EXPECT_EQ(2u, countOf(log.text(), "reader liveliness change to NEW ACTIVE")) << log.text();
    EXPECT_EQ(2, service->count[PRES_PS_SERVICE_COUNT_READER_WRITER_MATCH]);
    withReader(reader, [&](PRESPsServiceReaderRW *rw) {
        EXPECT_EQ(2, rw->statuses.subscriptionMatched.totalCount);
        EXPECT_EQ(1, rw->statuses.subscriptionMatched.currentCount);
        EXPECT_EQ(2, rw->link.matchRecordCount);
    });
    EXPECT_EQ(4, created());
    EXPECT_EQ(4, remoteWriter(writer).activeChannelCount);
    EXPECT_TRUE(socket.waitForSubmessage(0x06, 0x80000004, 0x80000003, 5));
}

/* A QoS change the reader refuses (the writer turns best effort): the
 * pair is withdrawn and the requested incompatible QoS is reported once,
 * with the reliability policy. */
TEST_F(PsServiceMatchModifyRemoteWriterTest, AQosTheReaderRefusesUnmatchesAndIsReported)
{
    const REDAWeakReference reader = makeReader(LocalReader());
    const REDAWeakReference writer = addRemoteWriter(RemoteWriter());
    ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &writer, worker));
    ASSERT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, matches().at(0).rw.state);
    /* the deadline offered becomes longer than the one requested */
    withReader(reader, [](PRESPsServiceReaderRW *r) { r->qos.deadline = {1, 0}; });
    changeWriter(writer, [](PRESPsServiceRemoteWriterRW *rw) { rw->deadline = {5, 0}; });
    LogCapture log;
    ASSERT_EQ(1, modify(writer)) << log.text();
    const std::vector<Match> m = matches();
    ASSERT_EQ(1u, m.size());
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_UNMATCHED, m[0].rw.state);
    EXPECT_EQ(0u, m[0].rw.compatible);
    withReader(reader, [&](PRESPsServiceReaderRW *r) {
        EXPECT_EQ(1, r->statuses.requestedIncompatibleQos.totalCount);
        EXPECT_EQ(PRES_QOS_POLICY_ID_DEADLINE, r->statuses.requestedIncompatibleQos.lastPolicyId);
        EXPECT_EQ(0, r->statuses.subscriptionMatched.currentCount);
    });
    EXPECT_EQ(1, deleted());
}

/* A lifespan change reaches the remote writer queue of every reader (the
 * live flag cleared by the first); a queue already at the new lifespan is
 * left as it is. */
TEST_F(PsServiceMatchModifyRemoteWriterTest, ALifespanChangeReachesEveryReadersQueue)
{
    const REDAWeakReference reader = makeReader(LocalReader());
    LocalReader second;
    second.oid = 0x80000104;
    makeReader(second);
    LocalReader third;
    third.oid = 0x80000204;
    makeReader(third);
    const REDAWeakReference writer = addRemoteWriter(RemoteWriter());
    changeWriter(writer, [](PRESPsServiceRemoteWriterRW *rw) { rw->lifespanQosPolicy = {10, 0}; });
    ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &writer, worker));
    std::vector<Match> m = matches();
    ASSERT_EQ(3u, m.size());
    for (const Match &x : m) {
        ASSERT_NE(nullptr, x.rw.keylessMainQueue);
        EXPECT_EQ(10, x.rw.keylessMainQueue->lifespan.sec);
    }
    m[2].rw.keylessMainQueue->lifespan = {5, 0}; /* already there */

    changeWriter(writer, [](PRESPsServiceRemoteWriterRW *rw) {
        rw->lifespanQosPolicy = {5, 0};
        rw->lifespanChanged = 1;
    });
    LogCapture log;
    ASSERT_EQ(1, modify(writer)) << log.text();
    for (const Match &x : matches()) {
        EXPECT_EQ(5, x.rw.keylessMainQueue->lifespan.sec);
        EXPECT_EQ(0u, x.rw.keylessMainQueue->lifespan.frac);
        EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, x.rw.state);
    }
    EXPECT_EQ(0, remoteWriter(writer).lifespanChanged);
    EXPECT_EQ(1, subscriptionMatched(reader).totalCount);
    EXPECT_EQ(0, deleted());
}

/* Readers with room for query conditions. */
class ModifyRemoteWriterConditionsTest : public PsServiceMatchModifyRemoteWriterTest {
protected:
    void adjustReaderProperty(PRESPsServiceReaderProperty *p) override
    {
        p->readerResourceLimits.maxQueryConditionFilters = 4;
    }
};

/* A shorter lifespan that ends a keyless reader's only sample clears its
 * read and query conditions, which then agree with a read through them
 * that finds nothing. */
TEST_F(ModifyRemoteWriterConditionsTest, AShorterLifespanClearsTheConditionsOfTheSamplesItEnds)
{
    LocalReader d;
    d.reliable = false;
    const REDAWeakReference reader = makeReader(d);
    PRESPsReader *handle = nullptr;
    PRESPsReaderQueue *queue = nullptr;
    withReader(reader, [&](PRESPsServiceReaderRW *rw) {
        handle = &rw->reader;
        queue = static_cast<PRESPsReaderQueue *>(rw->queue);
    });
    ASSERT_TRUE(handle != nullptr && queue != nullptr);
    RemoteWriter wd;
    wd.reliable = false;
    const REDAWeakReference writer = addRemoteWriter(wd);
    changeWriter(writer, [](PRESPsServiceRemoteWriterRW *rw) { rw->lifespanQosPolicy = {10, 0}; });
    {
        LogCapture quiet;
        ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &writer, worker)) << quiet.text();
    }
    const std::vector<Match> m = matches();
    ASSERT_EQ(1u, m.size());
    PRESPsReaderQueueRemoteWriterQueue *w = m[0].rw.keylessMainQueue;
    ASSERT_NE(nullptr, w);
    /* received at 93 s: kept at 100 s under 10 s, ended under 5 s */
    const JIXNtpTime received = {93, 0};
    const std::vector<char> data = psrq::payload(true, 4, 1);
    const MIGGeneratorSample s = psrq::received(true, 1, data);
    const REDASequenceNumber lead = w->nextCommittalSn;
    int dataAvailable = 0;
    int32_t lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
    ASSERT_TRUE(PRESPsReaderQueue_newData(
        queue, &dataAvailable, &lost, &lostReason, &rejected, &rejectedReason, nullptr, w, &lead,
        &lead, 1, &s, nullptr, nullptr, 0, -1, &received, &received, nullptr, nullptr, nullptr));
    ASSERT_NE(nullptr, PRESPsReaderQueue_getFirstEntry(queue));
    PRESQueryCondition *all = PRESPsReader_createQueryCondition(
        handle, -1, -1, -1, -1, "all", nullptr, 0, "PRESSpecialTestFilter", worker);
    ASSERT_NE(nullptr, all);
    ASSERT_EQ(1, PRESCondition_get_trigger_value(&all->read.base, worker)) << "the sample";

    changeWriter(writer, [](PRESPsServiceRemoteWriterRW *rw) {
        rw->lifespanQosPolicy = {5, 0};
        rw->lifespanChanged = 1;
    });
    {
        LogCapture log;
        ASSERT_EQ(1, modify(writer)) << log.text();
    }
    EXPECT_EQ(nullptr, PRESPsReaderQueue_getFirstEntry(queue)) << "the sample ended";
    EXPECT_EQ(0, PRESCondition_get_trigger_value(&all->read.base, worker)) << "nothing to read";
    void **samples = nullptr;
    PRESLoanedSampleInfo **infos = nullptr;
    int32_t n = 0, k = 0, reason = 0;
    ASSERT_EQ(1, PRESPsReader_readWQueryCondition(handle, &reason, &samples, &n, &infos, &k, 10,
                                                  all, worker));
    EXPECT_EQ(0, k);
    PRESPsReader_finish(handle, samples, n, infos, k, 1, worker);
    EXPECT_EQ(PRES_RETCODE_OK, PRESPsReader_deleteQueryCondition(handle, all, worker));
}

/* A lifespan change with more pairs leaving than one walk takes: the
 * walk goes on after the pairs it listed are undone, and the readers that
 * stay matched after them get the new lifespan too, though the first
 * reader's change cleared the live flag before. */
TEST_F(PsServiceMatchModifyRemoteWriterTest, ALifespanChangeReachesTheReadersOfALaterWalk)
{
    constexpr uint32_t kLeaving = 40; /* more than a walk lists */
    LogCapture log;
    AcrossWalks w;
    ASSERT_NO_FATAL_FAILURE(readersAcrossWalks(kLeaving, log, &w));
    const REDAWeakReference first = w.first, last = w.last, writer = w.writer;
    log.clear();
    ASSERT_EQ(1, modify(writer)) << log.text();
    size_t kept = 0;
    for (const Match &x : matches()) {
        if (x.key.localOid != 0x80000004 && x.key.localOid != w.lastOid) {
            EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_UNMATCHED, x.rw.state)
                << std::hex << x.key.localOid;
            continue;
        }
        ++kept;
        EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, x.rw.state);
        ASSERT_NE(nullptr, x.rw.keylessMainQueue);
        EXPECT_EQ(5, x.rw.keylessMainQueue->lifespan.sec) << std::hex << x.key.localOid;
    }
    EXPECT_EQ(2u, kept);
    EXPECT_EQ(0, remoteWriter(writer).lifespanChanged);
    EXPECT_EQ(1, subscriptionMatched(first).currentCount);
    EXPECT_EQ(1, subscriptionMatched(last).currentCount);
    EXPECT_EQ(static_cast<int>(kLeaving), deleted());
}

/* A second lifespan change that lands between two walks of one
 * re-evaluation (the first walk gave its readers the first change and
 * cleared the live flag; the assertion of the second sets it again and
 * posts another modify event): the readers of the first walk must get the
 * second lifespan too, from this operation or from the modify event the
 * second assertion posted. The change is made from the deleted-pair
 * listener, which the first walk's undoing calls with no record open, as
 * discovery's assertion would land there. */
struct SecondChange {
    PsServiceMatchModifyRemoteWriterTest *test = nullptr;
    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    REDACursorPerWorker *slot = nullptr;
    int calls = 0;
};

void changeLifespanOnFirstDeletedPair(void *param, const MIGRtpsGuid *, const MIGRtpsGuid *,
                                      REDAWorker *worker)
{
    auto *c = static_cast<SecondChange *>(param);
    if (c->calls++ != 0) return;
    modifyremote::changeRecord<PRESPsServiceRemoteWriterRW>(
        c->slot, c->writer, [](PRESPsServiceRemoteWriterRW *rw) {
            rw->lifespanQosPolicy = {3, 0};
            rw->lifespanChanged = 1;
        },
        worker);
}

TEST_F(PsServiceMatchModifyRemoteWriterTest, ALifespanChangeBetweenTwoWalksReachesTheFirstWalksReaders)
{
    constexpr uint32_t kLeaving = 40; /* more than a walk lists */
    LogCapture log;
    AcrossWalks w;
    ASSERT_NO_FATAL_FAILURE(readersAcrossWalks(kLeaving, log, &w));
    const REDAWeakReference writer = w.writer;
    SecondChange second;
    second.writer = writer;
    second.slot = service->remoteWriterCursor[0];
    service->statusListener.param = &second;
    service->statusListener.onDeletedMatchingPair = changeLifespanOnFirstDeletedPair;
    log.clear();
    ASSERT_EQ(1, modify(writer)) << log.text();
    ASSERT_GT(second.calls, 0) << "the first walk undid no pair";
    EXPECT_EQ(3, remoteWriter(writer).lifespanQosPolicy.sec);
    /* the modify event of the second assertion */
    ASSERT_EQ(1, modify(writer)) << log.text();
    size_t kept = 0;
    for (const Match &x : matches()) {
        if (x.key.localOid != 0x80000004 && x.key.localOid != w.lastOid) continue;
        ++kept;
        ASSERT_NE(nullptr, x.rw.keylessMainQueue);
        EXPECT_EQ(3, x.rw.keylessMainQueue->lifespan.sec) << std::hex << x.key.localOid;
    }
    EXPECT_EQ(2u, kept);
    EXPECT_EQ(0, remoteWriter(writer).lifespanChanged);
    service->statusListener.onDeletedMatchingPair = nullptr;
}

/* What leaves nothing to do: a writer without match records, a writer no
 * longer ready, a vanished writer, a vanished reader (its pair skipped
 * with the local-status line). */
TEST_F(PsServiceMatchModifyRemoteWriterTest, NothingToJudgeIsASuccess)
{
    const REDAWeakReference reader = makeReader(LocalReader());
    RemoteWriter d;
    d.topic = 1; /* no reader of "B" */
    d.oid = 0x80000303;
    const REDAWeakReference lonely = addRemoteWriter(d);
    ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &lonely, worker));
    PRESPsServiceEndpointEventStorage e = {};
    e.record = lonely;
    e.objectId = d.oid;
    const JIXNtpTime now = {100, 0};
    EXPECT_EQ(1, PRESPsService_modifyRemoteWriterInRrwTable(service, &e, &now, worker));
    EXPECT_EQ(0u, matches().size());

    const REDAWeakReference writer = addRemoteWriter(RemoteWriter());
    ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &writer, worker));
    changeWriter(writer, [](PRESPsServiceRemoteWriterRW *rw) {
        rw->asserted = 0;
        rw->isIncompatible = 1;
    });
    EXPECT_EQ(1, modify(writer));
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, matches().at(0).rw.state);

    REDAWeakReference gone = writer;
    gone.epoch += 1000;
    PresMasks masks{0xFFFF, 0xFF};
    {
        LogCapture log;
        EXPECT_EQ(1, modify(gone));
        EXPECT_TRUE(log.contains("pres psRemoteWriter")) << log.text();
    }
    /* the reader deleted meanwhile */
    changeWriter(writer, [](PRESPsServiceRemoteWriterRW *rw) { rw->asserted = 1; });
    withReader(reader, [](PRESPsServiceReaderRW *r) { r->reader.state = 2; });
    LogCapture log;
    EXPECT_EQ(1, modify(writer));
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, matches().at(0).rw.state);
    EXPECT_FALSE(log.contains("remove remote")) << log.text();
    withReader(reader, [](PRESPsServiceReaderRW *r) { r->reader.state = PRES_PS_ENTITY_STATE_ENABLED; });
}

/* A writer two TRANSIENT_LOCAL readers wait on, turning incompatible:
 * each reader's wait for historical data ends (the writer it waited for
 * is gone), and each reader's wait set, on the reader's status condition
 * with the liveliness and match statuses, wakes, not only the last
 * reader's. Every wait runs on a thread of its own with its worker. */
TEST_F(PsServiceMatchModifyRemoteWriterTest, TurningIncompatibleWakesEachReadersWaits)
{
    constexpr int kReaders = 2;
    const uint32_t oids[kReaders] = {0x80000004, 0x80000104};
    REDAWeakReference readers[kReaders];
    PRESPsReader *handles[kReaders] = {};
    for (int i = 0; i < kReaders; ++i) {
        LocalReader d;
        d.oid = oids[i];
        d.durability = 1;
        readers[i] = makeReader(d);
        withReader(readers[i], [&](PRESPsServiceReaderRW *rw) { handles[i] = &rw->reader; });
        ASSERT_NE(nullptr, handles[i]);
    }
    RemoteWriter d;
    d.durability = 1;
    const REDAWeakReference writer = addRemoteWriter(d);
    {
        LogCapture quiet;
        ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &writer, worker)) << quiet.text();
    }
    /* the match statuses linking raised are taken off the conditions */
    const PRESStatusMask watched = PRES_STATUS_LIVELINESS_CHANGED | PRES_STATUS_SUBSCRIPTION_MATCHED;
    for (const REDAWeakReference &r : readers) {
        withReader(r, [&](PRESPsServiceReaderRW *rw) {
            EXPECT_EQ(1, rw->pendingHistoricalDataCount);
            PRESStatusCondition_reset_trigger(&rw->reader.statusCondition, watched, worker);
            EXPECT_EQ(PRES_RETCODE_OK, PRESStatusCondition_set_enabled_statuses(
                                           &rw->reader.statusCondition, watched, 0, worker));
        });
    }
    REDAExclusiveArea *waitSetArea = REDADatabase_createExclusiveArea(database, 70, worker);
    ASSERT_NE(nullptr, waitSetArea);
    PRESWaitSet *sets[kReaders] = {};
    REDAWorker *workers[2 * kReaders] = {};
    for (int i = 0; i < kReaders; ++i) {
        sets[i] = PRESWaitSet_new(waitSetArea, worker);
        ASSERT_NE(nullptr, sets[i]);
        PRESStatusCondition *condition = nullptr;
        withReader(readers[i], [&](PRESPsServiceReaderRW *rw) { condition = &rw->reader.statusCondition; });
        ASSERT_EQ(PRES_RETCODE_OK,
                  PRESWaitSet_attach_condition(sets[i], &condition->base, worker));
    }
    for (REDAWorker *&w : workers) {
        w = REDAWorkerFactory_createWorker(factory, "waiter");
        ASSERT_NE(nullptr, w);
    }
    std::atomic<int> historicalEnded{0};
    std::atomic<int> woken{0};
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kReaders; ++i) {
        threads.emplace_back([&, i] {
            ++started;
            int reason = 0;
            const JIXNtpTime maxWait = {60, 0};
            if (PRESPsReader_waitForHistoricalData(handles[i], &reason, &maxWait, workers[i]) == 1) {
                ++historicalEnded;
            }
        });
        threads.emplace_back([&, i] {
            ++started;
            const JIXNtpTime timeout = {20, 0};
            if (PRESWaitSet_wait(sets[i], &timeout, workers[kReaders + i]) == PRES_RETCODE_OK) {
                PRESWaitSet_end_wait(sets[i], workers[kReaders + i]);
                ++woken;
            }
        });
    }
    /* both historical waiters stored before the change (a wait set woken
     * before its wait starts returns at once, as the condition stays up) */
    auto waitersStored = [&] {
        int n = 0;
        for (const REDAWeakReference &r : readers) {
            withReader(r, [&](PRESPsServiceReaderRW *rw) {
                if (rw->historicalDataSemaphore != nullptr) ++n;
            });
        }
        return n == kReaders;
    };
    for (int spins = 0; spins < 500 && !(started == 2 * kReaders && waitersStored()); ++spins) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(waitersStored());
    EXPECT_EQ(0, woken.load());

    changeWriter(writer, [](PRESPsServiceRemoteWriterRW *rw) { rw->isIncompatible = 1; });
    {
        LogCapture log;
        EXPECT_EQ(1, modify(writer)) << log.text();
    }
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(kReaders, historicalEnded.load());
    EXPECT_EQ(kReaders, woken.load());
    for (const REDAWeakReference &r : readers) {
        withReader(r, [&](PRESPsServiceReaderRW *rw) {
            EXPECT_EQ(0, rw->pendingHistoricalDataCount);
            EXPECT_EQ(nullptr, rw->historicalDataSemaphore);
        });
    }
    for (PRESWaitSet *ws : sets) EXPECT_TRUE(PRESWaitSet_delete(ws, worker));
    for (REDAWorker *w : workers) REDAWorkerFactory_destroyWorker(factory, w);
    REDADatabase_destroyExclusiveArea(database, waitSetArea, worker);
}

/* Two keyed readers of one remote writer, each fed an instance through
 * its own match as the reader service feeds it; then one pair stops
 * matching, by the writer's change or by the reader's, while the other
 * stays: the unmatched reader's instance has no writer left and reads
 * NOT_ALIVE_NO_WRITERS, though the writer still has a matched reader; the
 * other reader's instance stays as it was. */
constexpr int kKeyedTopic = 2; /* topics: "A", "B", then "K" */
constexpr uint32_t kKeyedWriter = 0x80000002;
const uint32_t kKeyedReaders[2] = {0x80000007, 0x80000107};

class PsServiceMatchModifyKeyedTest : public PsServiceMatchModifyRemoteWriterTest,
                                      public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        PsServiceMatchModifyRemoteWriterTest::SetUp();
        if (HasFatalFailure()) return;
        addKeyedTopic();
    }

    /* The reference of the match of reader oid (invalid: none). */
    REDAWeakReference matchOf(uint32_t oid)
    {
        return modifyremote::matchReference(
            service->readerWriterMatchCursor[0],
            [oid](const PRESPsServiceMatchKey &k) { return k.localOid == oid; }, worker);
    }

    /* A DATA of key at sn through the match of reader oid, as the
     * best-effort reader service hands it. Returns: the listener's answer. */
    int deliver(uint32_t oid, int32_t key, uint32_t sn)
    {
        struct {
            REDAWeakReference match;
            char rest[32];
        } ref = {matchOf(oid), {}};
        jixtest::Datagram d = jixtest::dataOf(true, key, sn);
        d.r.batchSampleCount = 1;
        const JIXNtpTime now = {200, sn};
        const COMMENDReaderSampleListener &l = service->commendListeners.readerSampleListener;
        return l.onNewData(&l, nullptr, nullptr, const_cast<MIGGeneratorSample *>(d.get()), -1,
                           &now, &ref, worker);
    }

    /* Everything reader r holds: (key or -1 without data, instance state). */
    std::vector<std::pair<int32_t, int32_t>> takeAll(PRESPsReader *r)
    {
        std::vector<std::pair<int32_t, int32_t>> out;
        for (;;) {
            jixtest::KeyedTestSample data = {};
            PRESLoanedSampleInfo info;
            int32_t count = 0;
            EXPECT_EQ(1, PRESPsReader_takeNextSample(r, &count, &data, &info, worker));
            if (count != 1) break;
            out.push_back({info.validData ? data.key : -1, info.instanceState});
        }
        return out;
    }
};

TEST_P(PsServiceMatchModifyKeyedTest, TheUnmatchedReadersInstanceHasNoWriterLeft)
{
    const bool byTheWriter = GetParam();
    const JIXNtpTime infinite = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    REDAWeakReference readers[2];
    PRESPsReader *handles[2] = {};
    for (int i = 0; i < 2; ++i) {
        LocalReader d;
        d.oid = kKeyedReaders[i];
        d.reliable = false;
        d.topic = kKeyedTopic;
        readers[i] = makeReader(d);
        withReader(readers[i], [&](PRESPsServiceReaderRW *rw) {
            handles[i] = &rw->reader;
            /* the first reader asks a 2 s deadline when the writer changes */
            rw->qos.deadline = byTheWriter && i == 0 ? JIXNtpTime{2, 0} : infinite;
        });
        ASSERT_NE(nullptr, handles[i]);
    }
    RemoteWriter d;
    d.oid = kKeyedWriter;
    d.reliable = false;
    d.topic = kKeyedTopic;
    const REDAWeakReference writer = addRemoteWriter(d);
    changeWriter(writer, [&](PRESPsServiceRemoteWriterRW *rw) {
        rw->deadline = byTheWriter ? JIXNtpTime{1, 0} : JIXNtpTime{5, 0};
        rw->lifespanQosPolicy = infinite; /* samples that stay */
    });
    {
        LogCapture quiet;
        ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &writer, worker)) << quiet.text();
    }
    for (int i = 0; i < 2; ++i) {
        PresMasks masks{0xFFFF, 0xFF};
        LogCapture log;
        ASSERT_EQ(1, deliver(kKeyedReaders[i], 5, 1)) << log.text();
        const auto taken = takeAll(handles[i]);
        ASSERT_EQ(1u, taken.size()) << log.text();
        EXPECT_EQ(5, taken[0].first);
        EXPECT_EQ(PRES_INSTANCE_STATE_ALIVE, taken[0].second);
    }

    PresMasks masks{0xFFFF, 0xFF};
    LogCapture log;
    if (byTheWriter) {
        changeWriter(writer, [](PRESPsServiceRemoteWriterRW *rw) { rw->deadline = {5, 0}; });
        ASSERT_EQ(1, modify(writer)) << log.text();
    } else {
        withReader(readers[0], [](PRESPsServiceReaderRW *rw) { rw->qos.deadline = {2, 0}; });
        PRESPsServiceEndpointEventStorage e = {};
        e.record = readers[0];
        e.objectId = kKeyedReaders[0];
        const JIXNtpTime now = {100, 0};
        ASSERT_EQ(1, PRESPsService_modifyLocalReaderInRrwTable(service, &e, &now, worker))
            << log.text();
    }
    EXPECT_EQ(1u, countOf(log.text(), "reader liveliness change to ACTIVE_DELETED")) << log.text();
    EXPECT_EQ(1, subscriptionMatched(readers[1]).currentCount);
    EXPECT_EQ(0, subscriptionMatched(readers[0]).currentCount);
    EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{
                  {-1, PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS}}),
              takeAll(handles[0]))
        << log.text();
    EXPECT_TRUE(takeAll(handles[1]).empty());
    /* the staying pair still delivers */
    ASSERT_EQ(1, deliver(kKeyedReaders[1], 6, 2)) << log.text();
    EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{6, PRES_INSTANCE_STATE_ALIVE}}),
              takeAll(handles[1]));
}

/* A keyed reader fed an instance by one channel of a remote writer of two
 * channels, both matched: when the writer goes (removed, or turned
 * incompatible) every channel's queue leaves the instance, and the
 * instance, left without a writer, reads NOT_ALIVE_NO_WRITERS whichever
 * channel fed it. */
class KeyedChannelsLeaveTest : public PsServiceMatchModifyKeyedTest {};

TEST_F(KeyedChannelsLeaveTest, AnInstanceFedByAnyChannelHasNoWriterLeftWhenTheWriterGoes)
{
    struct Case {
        const char *what;
        int32_t channel; /* the channel whose match delivers */
        bool removed;    /* removed, else turned incompatible */
    } const cases[] = {
        {"fed by channel 0, removed", 0, true},
        {"fed by channel 1, removed", 1, true},
        {"fed by channel 0, incompatible", 0, false},
        {"fed by channel 1, incompatible", 1, false},
    };
    uint32_t readerOid = kKeyedReaders[0];
    uint32_t writerOid = kKeyedWriter;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LocalReader rd;
        rd.oid = readerOid;
        rd.reliable = false;
        rd.topic = kKeyedTopic;
        const REDAWeakReference reader = makeReader(rd);
        PRESPsReader *handle = nullptr;
        withReader(reader, [&](PRESPsServiceReaderRW *rw) { handle = &rw->reader; });
        ASSERT_NE(nullptr, handle);
        RemoteWriter d;
        d.oid = writerOid;
        d.reliable = false;
        d.topic = kKeyedTopic;
        d.channels = 2;
        const REDAWeakReference writer = addRemoteWriter(d);
        changeWriter(writer, [](PRESPsServiceRemoteWriterRW *rw) {
            rw->lifespanQosPolicy = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
        });
        {
            LogCapture quiet;
            ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &writer, worker)) << quiet.text();
        }
        ASSERT_EQ(2u, matches(readerOid).size());
        /* a DATA of key 5 through the channel's match, as the best-effort
         * reader service hands it */
        struct {
            REDAWeakReference match;
            char rest[32];
        } ref = {modifyremote::matchReference(
                     service->readerWriterMatchCursor[0],
                     [&](const PRESPsServiceMatchKey &k) {
                         return k.localOid == readerOid &&
                                k.remoteGuid.objectId ==
                                    PRESPsServiceMatchKey_channelOid(writerOid, c.channel);
                     },
                     worker),
                 {}};
        jixtest::Datagram data = jixtest::dataOf(true, 5, 1);
        data.r.batchSampleCount = 1;
        const JIXNtpTime at = {200, 1};
        const COMMENDReaderSampleListener &l = service->commendListeners.readerSampleListener;
        PresMasks masks{0xFFFF, 0xFF};
        LogCapture log;
        ASSERT_EQ(1, l.onNewData(&l, nullptr, nullptr,
                                 const_cast<MIGGeneratorSample *>(data.get()), -1, &at, &ref,
                                 worker))
            << log.text();
        ASSERT_EQ((std::vector<std::pair<int32_t, int32_t>>{{5, PRES_INSTANCE_STATE_ALIVE}}),
                  takeAll(handle));
        if (c.removed) {
            const MIGRtpsGuid guid = guidOf(writerOid);
            const JIXNtpTime now = {100, 0};
            ASSERT_EQ(1, PRESPsService_removeRemoteWriterInRrwTable(service, &guid, &now, 2, worker))
                << log.text();
            EXPECT_EQ(0u, matches(readerOid).size());
        } else {
            changeWriter(writer, [](PRESPsServiceRemoteWriterRW *rw) { rw->isIncompatible = 1; });
            ASSERT_EQ(1, modify(writer)) << log.text();
            EXPECT_EQ(0, remoteWriter(writer).activeChannelCount);
        }
        EXPECT_EQ(0, subscriptionMatched(reader).currentCount);
        EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{
                      {-1, PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS}}),
                  takeAll(handle))
            << log.text();
        readerOid += 0x100;
        writerOid += 0x10000;
    }
}

/* A lifespan change applied round after round while another worker
 * copies the remote writer's record as the walks do (the activity check,
 * the linking, the assertion's copy of the previous locators), without
 * its area, checked by the modification epoch: the flag the modify clears
 * with the record open is an atomic word (run under ThreadSanitizer, which
 * checks the copies against the stores; the test's own changes stand for
 * the assertion's and are stored the same way). */
class ModifyRemoteWriterCopyThreads : public PsServiceMatchModifyRemoteWriterTest {};

TEST_F(ModifyRemoteWriterCopyThreads, ACopiedWriterSeesItsLifespanFlagClearedWhole)
{
    LocalReader d;
    d.reliable = false;
    makeReader(d);
    RemoteWriter wd;
    wd.reliable = false;
    const REDAWeakReference writer = addRemoteWriter(wd);
    LogCapture log;
    ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &writer, worker)) << log.text();
    jixtest::RecordCopier<PRESPsServiceRemoteWriterRW> walk(
        factory, service->remoteWriterCursor[0], {writer},
        [](const PRESPsServiceRemoteWriterRW &rw) {
            return rw.lifespanChanged == 0 || rw.lifespanChanged == 1;
        });
    /* the walk is copying before the changes begin */
    ASSERT_TRUE(walk.start());
    int applied = 0;
    for (int round = 0; round < 20; ++round) {
        const JIXNtpTime lifespan = {round % 2 == 0 ? 5 : 10, 0};
        changeWriter(writer, [&](PRESPsServiceRemoteWriterRW *rw) {
            PRESPsService_storeRecordField(&rw->lifespanQosPolicy, lifespan);
            PRESPsService_storeRecordField(&rw->lifespanChanged, 1);
        });
        if (modify(writer) != 1) break;
        const std::vector<Match> m = matches();
        if (m.size() == 1 && m[0].rw.keylessMainQueue != nullptr &&
            m[0].rw.keylessMainQueue->lifespan.sec == lifespan.sec &&
            remoteWriter(writer).lifespanChanged == 0) {
            ++applied;
        }
    }
    walk.stop();
    EXPECT_EQ(20, applied) << log.text();
    EXPECT_EQ(0, walk.torn());
}

/* A writer of three channels whose channel filters change while a
 * filtered reader matches it: its channels are judged by the reader's own
 * filter, as linking judged them. The channel that now intersects the
 * reader's filter is registered and the one that no longer does is
 * withdrawn, with no liveliness change while one channel stays; when no
 * channel intersects any more the pair goes (ACTIVE_DELETED, no
 * incompatible QoS: filters are no QoS); when one does again it comes
 * back (NEW ACTIVE). */
TEST_F(PsServiceMatchModifyRemoteWriterTest, ChangedChannelFiltersAreJudgedByTheReadersFilter)
{
    const REDAWeakReference reader = makeReader(LocalReader());
    static char sql[] = "SQL";
    static char thirty[] = "x = 30";
    withReader(reader, [&](PRESPsServiceReaderRW *r) {
        r->contentFilterProperty.filterClassName = sql;
        r->contentFilterProperty.filterExpression = thirty;
    });
    struct Step {
        const char *what;
        char expressions[3][8];
        bool channel[3];  /* registered after the step */
        int32_t current;  /* subscription matched current count */
        int32_t total;    /* and total count */
        const char *line; /* the liveliness line (NULL: none) */
    } steps[] = {
        {"linked", {"x < 10", "x > 50", "x = 30"}, {false, false, true}, 1, 1,
         "reader liveliness change to NEW ACTIVE"},
        {"the intersecting channel moves", {"x = 30", "x > 50", "x < 10"}, {true, false, false},
         1, 1, nullptr},
        {"no channel intersects", {"x < 10", "x > 50", "x = 5"}, {false, false, false}, 0, 1,
         "reader liveliness change to ACTIVE_DELETED"},
        {"one intersects again", {"x < 10", "x = 30", "x = 5"}, {false, true, false}, 1, 2,
         "reader liveliness change to NEW ACTIVE"},
    };
    PRESLocatorFilterChannel channels[4][3];
    PRESLocatorFilterQosProperty filters[4];
    for (int i = 0; i < 4; ++i) {
        linkwriter::fillChannelFilters(&filters[i], channels[i], steps[i].expressions, 3, "SQL");
    }
    RemoteWriter d;
    d.channels = 3;
    d.channelFilters = &filters[0];
    const REDAWeakReference writer = addRemoteWriter(d);
    /* the channels are the test's, not the remote writer pools' */
    struct AtEnd {
        std::function<void()> run;
        ~AtEnd() { run(); }
    } forgetChannels{[&] {
        withRemoteWriter(writer, [](PRESPsServiceRemoteWriterRW *rw) {
            std::memset(&rw->locatorFilterQosProperty, 0, sizeof rw->locatorFilterQosProperty);
        });
        withReader(reader, [](PRESPsServiceReaderRW *r) {
            std::memset(&r->contentFilterProperty, 0, sizeof r->contentFilterProperty);
        });
    }};
    PresMasks masks{0xFFFF, 0xFF};
    for (int i = 0; i < 4; ++i) {
        const Step &s = steps[i];
        SCOPED_TRACE(s.what);
        LogCapture log;
        if (i == 0) {
            ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &writer, worker)) << log.text();
        } else {
            changeWriter(writer, [&](PRESPsServiceRemoteWriterRW *rw) {
                rw->locatorFilterQosProperty = filters[i];
            });
            ASSERT_EQ(1, modify(writer)) << log.text();
        }
        const std::vector<Match> m = matches();
        ASSERT_EQ(3u, m.size()) << log.text();
        int32_t registered = 0;
        for (int32_t j = 0; j < 3; ++j) {
            SCOPED_TRACE(j);
            EXPECT_EQ(PRESPsServiceMatchKey_channelOid(0x80000003, j), m[j].key.remoteGuid.objectId);
            EXPECT_EQ(s.channel[j], m[j].rw.state == PRES_PS_SERVICE_MATCH_STATE_ACTIVE)
                << log.text();
            EXPECT_EQ(s.channel[j], m[j].rw.serviceMask != 0);
            EXPECT_EQ(s.channel[j], m[j].rw.firstRemoteWriterQueue != nullptr);
            if (s.channel[j]) ++registered;
        }
        EXPECT_EQ(registered, remoteWriter(writer).activeChannelCount);
        EXPECT_EQ(s.current, service->count[PRES_PS_SERVICE_COUNT_READER_WRITER_MATCH]);
        withReader(reader, [&](PRESPsServiceReaderRW *r) {
            EXPECT_EQ(s.current, r->statuses.subscriptionMatched.currentCount);
            EXPECT_EQ(s.total, r->statuses.subscriptionMatched.totalCount);
            EXPECT_EQ(0, r->statuses.requestedIncompatibleQos.totalCount);
        });
        if (s.line == nullptr) {
            EXPECT_FALSE(log.contains("liveliness change")) << log.text();
        } else {
            EXPECT_EQ(1u, countOf(log.text(), s.line)) << log.text();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, PsServiceMatchModifyKeyedTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             return std::string(i.param ? "ByTheWriter" : "ByTheReader");
                         });

}  // namespace
