/* Waking blocked writers over the in-memory history: unblock requests
 * (LIFO, exact removal, pool limits), the three unblock rules, the SN
 * handed on by acknowledgements and completions, the -2 and -3 count
 * queries, the plug-in callbacks to the service, the result mapping, and a
 * writer thread parked on a semaphore woken by another thread. */
#include "WriterHistoryDriverTestSupport.h"

#include "platform/Semaphore.h"
#include "presentation/PresentationLog.h"
#include "support/LogCapture.h"
#include "writer_history/WriterHistorySessionManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace whdtest;

namespace {

/* A blocked party that records the parameters it was served with. */
struct Waiter {
    // Must stay the first member. A served request gets only the listener's address, and the
    // callback casts that back to the whole Waiter, which holds only while the listener sits at
    // offset 0.
    PRESWriterHistoryDriverUnblockListener listener = {served};
    std::vector<int> order; /* first parameter octet of each served request */
    static void served(PRESWriterHistoryDriverUnblockListener *l, void *parameter, void *)
    {
        reinterpret_cast<Waiter *>(l)->order.push_back(static_cast<uint8_t *>(parameter)[0]);
    }
};
static_assert(offsetof(Waiter, listener) == 0, "listener first");

// One request's parameter block, filled with a single repeated octet so that the first octet is
// enough to tell requests apart afterwards. The tests mostly pass a temporary, whose octets are
// gone once the add call returns, so the order recorded later can be right only if the driver
// keeps its own copy.
struct Parameter {
    explicit Parameter(uint8_t first) { std::memset(octets, first, sizeof octets); }
    uint8_t octets[32];
};

/* Scripted plug-in slots, installed over a copy of the real record. */
struct Script {
    // Answer that the scripted slots store through their changed argument. It steers whether the
    // driver believes the history gained room, and so whether the waiting unblock requests are
    // served.
    int changed = 0;
    int result = WRITERHISTORY_RETCODE_OK;
    std::vector<int64_t> handed; /* SNs given to changeFirstNonReclaimableSn */
    std::vector<int64_t> reclaimed;
    // Non-reclaimable samples held by sessions 0, 1 and 2. The values differ so that the aggregate
    // queries can be told apart: the largest is 5 and the sum is 2 + 0 + 5 = 7.
    int32_t perSession[3] = {2, 0, 5};
    // Counts calls of the slot, not sessions asked for; one call may cover several sessions.
    int countCalls = 0;
};
// The scripted slots are plain functions that find their script only through this pointer, so it
// must be set before a driver calls any of them. Tests reset the script by assigning a fresh
// Script() to the same object, which keeps the pointer valid.
Script *g_script = nullptr;

// Records the number the driver hands on as the first non-reclaimable one, that is, one past the
// last sample the history may drop. The sequence number output argument is left unwritten.
int changeFirst(VEXA_WriterHistory_Plugin *, int *changed, REDASequenceNumber *, void *, int32_t,
                const MIGRtpsGuid *, int, const REDASequenceNumber *sn, const JIXNtpTime *)
{
    g_script->handed.push_back(sn64(*sn));
    *changed = g_script->changed;
    return g_script->result;
}
// Records a single sample released by its own number. Kept apart from the handed list so that a
// test can tell releasing exactly one sample from moving the boundary for that sample and all
// before it.
int makeReclaimable(VEXA_WriterHistory_Plugin *, int *changed, void *, void *, int32_t,
                    const REDASequenceNumber *sn, const JIXNtpTime *)
{
    g_script->reclaimed.push_back(sn64(*sn));
    *changed = g_script->changed;
    return g_script->result;
}
// Serves both count slots. The range check on the ids also proves that the selectors -2 and -3 are
// resolved by the driver and never reach the plug-in. The counts are written even when the
// scripted result is an error.
int counts(VEXA_WriterHistory_Plugin *, int32_t *out, void *, int32_t count, const int32_t *ids)
{
    ++g_script->countCalls;
    for (int32_t i = 0; i < count; ++i) {
        EXPECT_TRUE(ids[i] >= 0 && ids[i] < 3) << ids[i];
        out[i] = g_script->perSession[ids[i]];
    }
    return g_script->result;
}

int returnLoan(VEXA_WriterHistory_Plugin *, int *changed, void *, void *, const JIXNtpTime *)
{
    *changed = g_script->changed;
    return g_script->result;
}

// Fixture with an in-memory stand and a scripted copy of its plug-in record. The driver is built
// on the real plug-in and uses it until a test points d->plugin at the copy, so creation is
// unaffected by the script. Settings in stand.property must be made before create(), which hands
// them to the driver.
class Unblock : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The key kind is a global shared by all stands in the process, so it is reset here rather
        // than relying on what an earlier test left.
        g_keyKind = PRES_TYPEPLUGIN_NO_KEY;
        g_script = &script;
    }
    PRESWriterHistoryDriver *create(int32_t sessions)
    {
        PRESWriterHistoryDriver *d = stand.create(sessions);
        if (d == nullptr) return nullptr;
        // Copies the whole record and then replaces four slots, so calls that a test does not
        // script still reach the real functions. Both count slots share one function because the
        // tests expect the same answers from either query.
        scripted = *stand.plugin;
        scripted.changeFirstNonReclaimableSn = changeFirst;
        scripted.makeSampleReclaimable = makeReclaimable;
        scripted.getNonReclaimableSamplesCount = counts;
        scripted.getAppAckNonReclaimableSamplesCount = counts;
        return d;
    }
    /* Switches the driver to the scripted slots. */
    void script_(PRESWriterHistoryDriver *d) { d->plugin = &scripted; }
    Stand stand{false};
    VEXA_WriterHistory_Plugin scripted;
    Script script;
};

TEST_F(Unblock, RequestsAreServedMostRecentFirstAndRemovedExactly)
{
    PRESWriterHistoryDriver *d = create(1);
    ASSERT_NE(d, nullptr);
    Waiter a, b;
    ASSERT_EQ(PRESWriterHistoryDriver_addUnblockRequest(d, &a.listener, Parameter(1).octets, nullptr), 1);
    ASSERT_EQ(PRESWriterHistoryDriver_addUnblockRequest(d, &b.listener, Parameter(2).octets, nullptr), 1);
    ASSERT_EQ(PRESWriterHistoryDriver_addUnblockRequest(d, &a.listener, Parameter(3).octets, nullptr), 1);

    // Differs from the first request only in its last octet. Removal must match the listener and
    // all 32 octets: this call fails on the octets and the next one on the listener (octets of 1
    // belong to a, not b), so all three requests remain.
    Parameter almost(1);
    almost.octets[31] = 9;
    PRESWriterHistoryDriver_removeUnblockRequest(d, &a.listener, almost.octets, nullptr);
    PRESWriterHistoryDriver_removeUnblockRequest(d, &b.listener, Parameter(1).octets, nullptr);
    EXPECT_EQ(REDAInlineList_getSize(&d->unblockRequests), 3);
    PRESWriterHistoryDriver_removeUnblockRequest(d, &a.listener, Parameter(3).octets, nullptr);
    EXPECT_EQ(REDAInlineList_getSize(&d->unblockRequests), 2);

    PRESWriterHistoryDriver_serviceUnblockRequests(d, nullptr);
    // After (a, 3) is removed, (b, 2) and (a, 1) are left. Each waiter keeps its own list, so
    // these two checks show who was served but not the order between them; the shared list further
    // down shows that.
    EXPECT_EQ(b.order, std::vector<int>{2});
    EXPECT_EQ(a.order, std::vector<int>{1});
    EXPECT_EQ(REDAInlineList_getSize(&d->unblockRequests), 0);

    /* LIFO across parties: A then B are served B then A. */
    std::vector<int> both;
    // Both requests go through one listener that writes to one vector, which makes their relative
    // order visible. As with Waiter, the listener has to come first because the callback casts its
    // address back to the enclosing struct.
    struct Shared {
        PRESWriterHistoryDriverUnblockListener listener;
        std::vector<int> *order;
    } shared = {[](PRESWriterHistoryDriverUnblockListener *l, void *p, void *) {
                    reinterpret_cast<Shared *>(l)->order->push_back(static_cast<uint8_t *>(p)[0]);
                },
                &both};
    PRESWriterHistoryDriver_addUnblockRequest(d, &shared.listener, Parameter(0xA).octets, nullptr);
    PRESWriterHistoryDriver_addUnblockRequest(d, &shared.listener, Parameter(0xB).octets, nullptr);
    PRESWriterHistoryDriver_serviceUnblockRequests(d, nullptr);
    EXPECT_EQ(both, (std::vector<int>{0xB, 0xA}));
}

/* A loan's return serves the waiting requests exactly when the history
 * says it changed and some are waiting; otherwise they stay. */
TEST_F(Unblock, ALoansReturnServesTheWaitingRequestsWhenTheHistoryChanged)
{
    PRESWriterHistoryDriver *d = create(1);
    ASSERT_NE(d, nullptr);
    script_(d);
    scripted.returnSampleLoan = returnLoan;
    struct Case {
        int changed;
        int waiting; /* requests added before the return */
        size_t served;
        int32_t left;
    };
    // In {0, 2, 0, 2} the history reports no change, so both requests stay; in {1, 3, 3, 0} it
    // reports one and a single return serves all three, not just one. The rows with nothing
    // waiting check that the return still succeeds.
    const Case cases[] = {
        {0, 0, 0, 0}, {1, 0, 0, 0}, {0, 2, 0, 2}, {1, 1, 1, 0}, {1, 3, 3, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.changed) + " " + std::to_string(c.waiting));
        Waiter waiter;
        for (int i = 0; i < c.waiting; ++i) {
            ASSERT_EQ(PRESWriterHistoryDriver_addUnblockRequest(
                          d, &waiter.listener, Parameter(static_cast<uint8_t>(i + 1)).octets,
                          nullptr),
                      1);
        }
        script.changed = c.changed;
        // Only an address is needed as the loan, since the scripted slot never looks at the
        // sample.
        int sample = 0;
        EXPECT_EQ(PRESWriterHistoryDriver_finish(d, &sample, nullptr), 1);
        EXPECT_EQ(waiter.order.size(), c.served);
        EXPECT_EQ(REDAInlineList_getSize(&d->unblockRequests), c.left);
        /* what stayed goes before the next case */
        PRESWriterHistoryDriver_serviceUnblockRequests(d, nullptr);
    }
}

TEST_F(Unblock, AnExhaustedPoolRefusesWithAWarning)
{
    // Room for one request in total. The first add uses it up, and the second has to return 0 with
    // a warning rather than grow the pool.
    stand.property.unblockRequestAllocation = {1, 1, 1};
    PRESWriterHistoryDriver *d = create(1);
    ASSERT_NE(d, nullptr);
    Waiter a;
    ASSERT_EQ(PRESWriterHistoryDriver_addUnblockRequest(d, &a.listener, Parameter(1).octets, nullptr), 1);
    const int saved = PRESLog_g_instrumentationMask;
    // Warnings must be enabled for the refusal to be captured. The mask is global, so the saved
    // value is put back straight after the call.
    PRESLog_g_instrumentationMask = JIX_LOG_BIT_EXCEPTION | JIX_LOG_BIT_WARN;
    LogCapture log;
    EXPECT_EQ(PRESWriterHistoryDriver_addUnblockRequest(d, &a.listener, Parameter(2).octets, nullptr), 0);
    PRESLog_g_instrumentationMask = saved;
    EXPECT_TRUE(log.contains("!create request")) << log.text();
    /* Requests left at deletion go back to the pool unserved. */
}

// For a reliable asynchronous writer a sample is done only when it is both acknowledged and sent,
// so the history is handed min(acknowledged, completed) + 1. First row: first unacknowledged 15
// means acknowledged up to 14, completed is 7, so 8 is handed on. A synchronous writer passes 15
// straight through and leaves its counters alone. Best effort needs no acknowledgement: "and
// prior" hands on 20 + 1 = 21, while completing one sample releases just that number.
TEST_F(Unblock, AcknowledgementsAndCompletionsHandTheRightSn)
{
    struct Case {
        const char *name;
        int32_t reliability;
        int asynchronous;
        int op; /* 0 changeFirstUnackedSn, 1 and prior, 2 this one, 3 by sample */
        int64_t acked, completed, sn;
        int64_t handed, reclaimed; /* -1: none */
        int64_t ackedAfter, completedAfter;
    } cases[] = {
        {"reliable async ack", 2, 1, 0, 10, 7, 15, 8, -1, 14, 7},
        {"reliable sync ack", 2, 0, 0, 10, 7, 15, 15, -1, 10, 7},
        {"best effort and prior", 1, 1, 1, 0, 0, 20, 21, -1, 0, 0},
        {"reliable and prior", 2, 1, 1, 10, 7, 12, 11, -1, 10, 12},
        {"reliable and prior below ack", 2, 1, 1, 10, 7, 9, 10, -1, 10, 9},
        {"best effort this one", 1, 1, 2, 0, 0, 20, -1, 20, 0, 0},
        {"reliable this one", 2, 1, 2, 10, 7, 8, 9, -1, 10, 8},
        {"best effort by sample", 1, 1, 3, 0, 0, 33, -1, 33, 0, 0},
        {"reliable by sample", 2, 1, 3, 40, 7, 33, 34, -1, 40, 33},
        /* an acknowledgement or completion older than the last one moves
         * nothing back: what was handed on stays handed on */
        {"reliable async older ack", 2, 1, 0, 10, 12, 5, 11, -1, 10, 12},
        {"reliable this one older", 2, 1, 2, 10, 12, 8, 11, -1, 10, 12},
        {"reliable and prior older", 2, 1, 1, 10, 12, 8, 11, -1, 10, 12},
    };
    for (const Case &c : cases) {
        // Each case gets its own stand because reliability and publishing mode are given to the
        // driver at creation. The fixture's create() works on the fixture's stand, so the scripted
        // record is rebuilt here from this stand's plug-in.
        Stand s(false);
        s.property.reliabilityKind = c.reliability;
        s.property.asynchronousPublishing = c.asynchronous;
        PRESWriterHistoryDriver *d = s.create(1);
        ASSERT_NE(d, nullptr) << c.name;
        scripted = *s.plugin;
        scripted.changeFirstNonReclaimableSn = changeFirst;
        scripted.makeSampleReclaimable = makeReclaimable;
        d->plugin = &scripted;
        script = Script();
        // Progress is written directly into the driver to start each case from a known state. A
        // sequence number is {high, low}, so these small values go in the low word.
        d->acknowledgedUpTo[0] = {0, static_cast<uint32_t>(c.acked)};
        d->completedUpTo[0] = {0, static_cast<uint32_t>(c.completed)};
        REDASequenceNumber sn = {0, static_cast<uint32_t>(c.sn)};
        int ok = 0;
        switch (c.op) {
        case 0:
            ok = PRESWriterHistoryDriver_changeFirstUnackedSn(d, nullptr, &sn, 0, nullptr, 0, 0, nullptr);
            break;
        case 1:
            ok = PRESWriterHistoryDriver_completeBeAsynchPubAndPrior(d, &sn, 0, nullptr);
            break;
        case 2:
            ok = PRESWriterHistoryDriver_completeBeAsynchPub(d, &sn, 0, nullptr);
            break;
        default:
            // The address of a bare sequence number is passed as the sample. The expected 33 and
            // 34 come out only because the driver reads the number from the start of the sample.
            ok = PRESWriterHistoryDriver_completeBeAsynchPubBySample(d, &sn, 0, nullptr);
            break;
        }
        d->plugin = s.plugin;
        EXPECT_EQ(ok, 1) << c.name;
        EXPECT_EQ(script.handed, c.handed < 0 ? std::vector<int64_t>{} : std::vector<int64_t>{c.handed})
            << c.name;
        EXPECT_EQ(script.reclaimed,
                  c.reclaimed < 0 ? std::vector<int64_t>{} : std::vector<int64_t>{c.reclaimed})
            << c.name;
        EXPECT_EQ(sn64(d->acknowledgedUpTo[0]), c.ackedAfter) << c.name;
        EXPECT_EQ(sn64(d->completedUpTo[0]), c.completedAfter) << c.name;
        REDASequenceNumber highest;
        int32_t session = 0;
        PRESWriterHistoryDriver_getHighestReclaimableSn(d, &highest, 1, &session);
        // The highest reclaimable number is the smaller of the two counters, without the + 1 used
        // when handing on: the first row ends with 14 and 7, giving 7 here although 8 was handed
        // to the history.
        EXPECT_EQ(sn64(highest), std::min(c.ackedAfter, c.completedAfter)) << c.name;
    }
}

/* A durable subscription's reader reports its own progress (reader-only):
 * that is not what all readers acknowledged, and a later completion must
 * not hand the history a number past what the others acknowledged. */
TEST_F(Unblock, AReaderOnlyProgressIsNotAnAcknowledgementByAll)
{
    stand.property.reliabilityKind = PRES_WRITERHISTORYDRIVER_RELIABLE;
    stand.property.asynchronousPublishing = 1;
    PRESWriterHistoryDriver *d = create(1);
    ASSERT_NE(d, nullptr);
    script_(d);
    d->acknowledgedUpTo[0] = {0, 10};
    d->completedUpTo[0] = {0, 7};
    // If this progress counted for all readers, the acknowledged number would become 19 and the
    // later completion of 15 would hand on 16. Since it does not, the acknowledged number stays
    // 10.
    const REDASequenceNumber readerProgress = {0, 20};
    const MIGRtpsGuid reader = {1, 2, 3, 4};
    ASSERT_EQ(PRESWriterHistoryDriver_changeFirstUnackedSn(d, nullptr, &readerProgress, 0, &reader,
                                                           0, 1, nullptr),
              1);
    const REDASequenceNumber sent = {0, 15};
    ASSERT_EQ(PRESWriterHistoryDriver_completeBeAsynchPubAndPrior(d, &sent, 0, nullptr), 1);
    d->plugin = stand.plugin;
    EXPECT_EQ(sn64(d->acknowledgedUpTo[0]), 10);
    // The first call hands on min(10, 7) + 1 = 8 and the second min(10, 15) + 1 = 11. The reader's
    // report still reaches the history, but with a number bounded by the unchanged counters.
    EXPECT_EQ(script.handed, (std::vector<int64_t>{8, 11}));
}

TEST_F(Unblock, SequenceNumberArithmeticCarries)
{
    stand.property.asynchronousPublishing = 1;
    PRESWriterHistoryDriver *d = create(1);
    ASSERT_NE(d, nullptr);
    script_(d);
    // Both directions cross the 32-bit word boundary. First unacknowledged {1, 0} minus one
    // borrows and gives {0, 0xFFFFFFFF}; that is below the completed {1, 5}, and adding one
    // carries back to {1, 0}, or 0x100000000. Without the carry the low word would wrap and 0
    // would be handed on.
    d->acknowledgedUpTo[0] = {0, 0xFFFFFFFFu};
    d->completedUpTo[0] = {1, 5};
    const REDASequenceNumber sn = {1, 0};
    ASSERT_EQ(PRESWriterHistoryDriver_changeFirstUnackedSn(d, nullptr, &sn, 0, nullptr, 0, 0, nullptr), 1);
    d->plugin = stand.plugin;
    EXPECT_EQ(script.handed, std::vector<int64_t>{0x100000000ll});
}

// An acknowledgement serves the waiting requests when the history reports a change, and under
// application acknowledgement mode even when it reports none. The second and third rows differ
// only in that mode, which isolates its effect.
TEST_F(Unblock, TheUnblockRules)
{
    struct Case {
        const char *name;
        int changed, appAck, unblockFlag;
        int op; /* 0 changeFirstUnackedSn, 1 finish */
        bool served;
    } cases[] = {
        {"ack changed", 1, 0, 1, 0, true},
        {"ack unchanged", 0, 0, 1, 0, false},
        {"ack unchanged app ack", 0, 1, 1, 0, true},
    };
    for (const Case &c : cases) {
        Stand s(false);
        s.property.acknowledgementMode = c.appAck;
        PRESWriterHistoryDriver *d = s.create(1);
        ASSERT_NE(d, nullptr);
        scripted = *s.plugin;
        scripted.changeFirstNonReclaimableSn = changeFirst;
        d->plugin = &scripted;
        script = Script();
        script.changed = c.changed;
        Waiter w;
        PRESWriterHistoryDriver_addUnblockRequest(d, &w.listener, Parameter(5).octets, nullptr);
        const REDASequenceNumber sn = {0, 3};
        EXPECT_EQ(PRESWriterHistoryDriver_changeFirstUnackedSn(d, nullptr, &sn, 0, nullptr, 0, 0, nullptr), 1);
        d->plugin = s.plugin;
        EXPECT_EQ(w.order.size(), c.served ? 1u : 0u) << c.name;
    }
}

// With counts 2, 0 and 5 for the three sessions, -2 asks for the largest (5) and -3 for the sum
// (7). Both may stand among ordinary ids, and each answer lands at its selector's position: {1,
// -3, 2} gives {0, 7, 5}. That mix takes two plug-in calls, whereas {-2, -3} shares one.
TEST_F(Unblock, CountQueriesWithLargestAndSum)
{
    PRESWriterHistoryDriver *d = create(3);
    ASSERT_NE(d, nullptr);
    script_(d);
    struct Case {
        std::vector<int32_t> request;
        std::vector<int32_t> expected;
        int calls;
    } cases[] = {
        {{-3}, {7}, 1},
        {{-2}, {5}, 1},
        {{1, -3, 2}, {0, 7, 5}, 2},
        {{0, 2}, {2, 5}, 1},
        {{-2, -3}, {5, 7}, 1},
    };
    for (const Case &c : cases) {
        for (int appAck = 0; appAck < 2; ++appAck) {
            std::vector<int32_t> request = c.request;
            // The -99 filler is no possible count, so an entry the driver failed to write shows up
            // in the comparison.
            std::vector<int32_t> out(request.size(), -99);
            script.countCalls = 0;
            const int32_t n = static_cast<int32_t>(request.size());
            EXPECT_EQ(appAck ? PRESWriterHistoryDriver_getAppAckNonReclaimableCount(d, out.data(), n,
                                                                                   request.data())
                             : PRESWriterHistoryDriver_getNonReclaimableCount(d, out.data(), n,
                                                                             request.data()),
                      1);
            EXPECT_EQ(out, c.expected);
            EXPECT_EQ(request, c.request); /* given back unchanged */
            EXPECT_EQ(script.countCalls, c.calls);
        }
    }
    /* A failing plug-in: mapped, and the request still restored. */
    script.result = WRITERHISTORY_RETCODE_ERROR;
    std::vector<int32_t> request = {-3};
    int32_t out = 0;
    LogCapture log;
    EXPECT_EQ(PRESWriterHistoryDriver_getNonReclaimableCount(d, &out, 1, request.data()), 0);
    EXPECT_EQ(request[0], -3);
    EXPECT_TRUE(log.contains("!get_non_reclaimable_samples_count")) << log.text();
    d->plugin = stand.plugin;
}

// An enabled but empty history: no sample is outstanding, the last available number is 0 and the
// first non-reclaimable one is 1, because numbering starts at 1 and 0 stands for nothing written
// yet.
TEST_F(Unblock, CountsOfTheRealHistory)
{
    stand.property.historyProperty.historyKind = VEXA_WRITERHISTORY_KEEP_ALL;
    PRESWriterHistoryDriver *d = create(1);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(PRESWriterHistoryDriver_enable(d, nullptr), 1);
    int32_t session = 0;
    int32_t count = -1;
    ASSERT_EQ(PRESWriterHistoryDriver_getNonReclaimableCount(d, &count, 1, &session), 1);
    EXPECT_EQ(count, 0);
    REDASequenceNumber first;
    JIXNtpTime deadline;
    ASSERT_EQ(PRESWriterHistoryDriver_getFirstNonReclaimableSn(d, &first, &deadline, 1, &session,
                                                               nullptr),
              1);
    EXPECT_EQ(sn64(first), 1);
    REDASequenceNumber last;
    ASSERT_EQ(PRESWriterHistoryDriver_getLastAvailableSn(d, &last, 1, &session), 1);
    EXPECT_EQ(sn64(last), 0);
}

/* Service callbacks that record what reached them; the driver hands its
 * copy of the listener, so they find the record through the context. */
struct Service {
    PRESWriterHistoryDriverListener listener;
    int removed = 0, replaced = 0, acked = 0;
    int fail = 0;
    // Starts at -1 so that a reported session number of 0 can be told from no report at all.
    int64_t lastSessionSn = -1;
    std::string lastCookie;
    const MIGRtpsGuid *lastReader = nullptr;
    // The first octets of the context hold the address of the Service. They are copied out rather
    // than read through a cast, as an octet array need not be aligned for a pointer.
    static Service *of(void *context)
    {
        Service *s;
        std::memcpy(&s, context, sizeof s);
        return s;
    }
};

TEST_F(Unblock, CallbacksToTheService)
{
    Service service;
    service.listener.onSampleRemoved = [](PRESWriterHistoryDriverListener *, const REDABuffer *,
                                          void *context) {
        ++Service::of(context)->removed;
        return Service::of(context)->fail;
    };
    service.listener.onInstanceReplaced = [](PRESWriterHistoryDriverListener *,
                                             const MIGRtpsKeyHash *, void *context) {
        ++Service::of(context)->replaced;
        return Service::of(context)->fail;
    };
    service.listener.onApplicationAcknowledgement =
        [](PRESWriterHistoryDriverListener *, const MIGRtpsGuid *, const REDASequenceNumber *,
           const REDASequenceNumber *sessionSn, const REDABuffer *cookie, const void *, int32_t,
           const MIGRtpsGuid *reader, void *context) {
            Service *s = Service::of(context);
            ++s->acked;
            s->lastSessionSn = sn64(*sessionSn);
            s->lastCookie = cookie != nullptr
                                ? std::string(cookie->pointer, static_cast<size_t>(cookie->length))
                                : std::string("(none)");
            s->lastReader = reader;
            return s->fail;
        };
    Service *self = &service;
    // Done before create(), which passes the context to the driver, so the callbacks find the
    // record from the first report on.
    std::memcpy(stand.context, &self, sizeof self);
    PRESWriterHistoryDriver *d = create(1);
    ASSERT_NE(d, nullptr);
    PRESWriterHistoryDriver_setListener(d, &service.listener);
    // The test plays the plug-in and calls the driver's own callbacks directly. The remove and
    // replace callbacks take this listener as their first argument, but the application
    // acknowledgement callback takes the driver itself.
    VEXA_WriterHistory_Listener *l = &d->pluginListener;
    REDABuffer cookie = {0, nullptr};
    MIGRtpsKeyHash key = {};
    EXPECT_EQ(l->onRemoveSample(l, &cookie), 0);
    EXPECT_EQ(l->onReplaceInstance(l, &key), 0);
    const MIGRtpsGuid guid = {};
    const REDASequenceNumber vsn = {0, 4};
    const char response[] = "ok";
    /* No response octets: reported only under always-notify. */
    EXPECT_EQ(l->onApplicationAcknowledgement(d, &guid, &vsn, nullptr, nullptr, 0, nullptr, 0,
                                              nullptr, nullptr),
              0);
    EXPECT_EQ(service.acked, 0);
    EXPECT_EQ(l->onApplicationAcknowledgement(d, &guid, &vsn, nullptr, response, 2, nullptr, 0,
                                              nullptr, nullptr),
              0);
    EXPECT_EQ(service.acked, 1);
    EXPECT_EQ(service.lastSessionSn, 0); /* no identity: all zero */
    // Switched on in the live driver. From here an acknowledgement without response octets is
    // reported too, where the same call was dropped above.
    d->property.alwaysNotify = 1;
    EXPECT_EQ(l->onApplicationAcknowledgement(d, &guid, &vsn, &vsn, nullptr, 0, nullptr, 0,
                                              nullptr, nullptr),
              0);
    EXPECT_EQ(service.acked, 2);
    EXPECT_EQ(service.lastSessionSn, 4);
    EXPECT_EQ(service.lastCookie, "(none)");
    EXPECT_EQ(service.lastReader, nullptr);
    /* The in-memory history's session sample gives the write's cookie; the
     * response context is the acknowledging reader. */
    MIGRtpsGuid reader = {0x7f000002, 0x52, 0x62, 0x80000004};
    // Three octets with no terminator, so the cookie comes out as "ck1" only if its length is
    // honoured.
    char cookieOctets[] = {'c', 'k', '1'};
    WriterHistorySessionSample sample;
    std::memset(&sample, 0, sizeof sample);
    sample.cookie = cookieOctets;
    sample.cookieLength = sizeof cookieOctets;
    EXPECT_EQ(l->onApplicationAcknowledgement(d, &guid, &vsn, &vsn, response, 2, nullptr, 0,
                                              &sample, &reader),
              0);
    EXPECT_EQ(service.acked, 3);
    EXPECT_EQ(service.lastCookie, "ck1");
    EXPECT_EQ(service.lastReader, &reader);
    // A session sample without cookie octets must be reported as having no cookie, not as an empty
    // one: the service sees a null buffer and records "(none)".
    sample.cookie = nullptr;
    sample.cookieLength = 0;
    EXPECT_EQ(l->onApplicationAcknowledgement(d, &guid, &vsn, &vsn, response, 2, nullptr, 0,
                                              &sample, &reader),
              0);
    EXPECT_EQ(service.lastCookie, "(none)");
    /* The database history's samples keep no cookie. */
    scripted.classId = VEXA_WRITERHISTORY_CLASS_ID_DATABASE;
    script_(d);
    // The sample argument is only three octets here, not a session sample. The driver has to
    // decide from the plug-in's class id, before looking at the sample, that there is no cookie to
    // read. The reader is still passed on.
    EXPECT_EQ(l->onApplicationAcknowledgement(d, &guid, &vsn, &vsn, response, 2, nullptr, 0,
                                              &cookieOctets, &reader),
              0);
    EXPECT_EQ(service.acked, 5);
    EXPECT_EQ(service.lastCookie, "(none)");
    EXPECT_EQ(service.lastReader, &reader);
    d->plugin = stand.plugin;
    EXPECT_EQ(service.removed, 1);
    EXPECT_EQ(service.replaced, 1);

    // A service callback that returns non-zero turns into result 2 towards the plug-in, with a log
    // line naming the callback that failed.
    service.fail = 1;
    LogCapture log;
    EXPECT_EQ(l->onRemoveSample(l, &cookie), 2);
    EXPECT_EQ(l->onReplaceInstance(l, &key), 2);
    EXPECT_EQ(l->onApplicationAcknowledgement(d, &guid, &vsn, nullptr, response, 2, nullptr, 0,
                                              nullptr, nullptr),
              2);
    EXPECT_TRUE(log.contains("!onSampleRemoved"));
    EXPECT_TRUE(log.contains("!onInstanceReplaced"));
    EXPECT_TRUE(log.contains("!onApplicationAcknowledgement"));

    /* Without service callbacks nothing is reported and nothing fails. */
    PRESWriterHistoryDriver_setListener(d, nullptr);
    EXPECT_EQ(l->onRemoveSample(l, &cookie), 0);
}

// Each result has one reason, one text and one log level. Results 1, 2 and 11 share the general
// reason 1 and take their text from the operation name passed in, hence "!add_sample"; the others
// have a fixed text. Batch full (12) and send window full (15) are logged only at the local level.
TEST(WriterHistoryDriverFailReason, EachResultMapsToItsReasonTextAndLevel)
{
    struct Case {
        int result;
        int32_t reason;
        const char *text;
        int level;
    } cases[] = {
        {3, 3, "!history full", JIX_LOG_BIT_WARN},
        {4, 2, "!resource contention", JIX_LOG_BIT_WARN},
        {5, 4, "!out of resources", JIX_LOG_BIT_WARN},
        {6, 5, "!instance not found", JIX_LOG_BIT_WARN},
        {8, 7, "!timestamp order", JIX_LOG_BIT_WARN},
        {9, 8, "!lifespan expired", JIX_LOG_BIT_WARN},
        {12, 10, "!batch full", JIX_LOG_BIT_LOCAL},
        {13, 13, "!instance history full", JIX_LOG_BIT_WARN},
        {15, 15, "!send window full", JIX_LOG_BIT_LOCAL},
        {2, 1, "!add_sample", JIX_LOG_BIT_EXCEPTION},
        {1, 1, "!add_sample", JIX_LOG_BIT_EXCEPTION},
        {11, 1, "!add_sample", JIX_LOG_BIT_EXCEPTION},
    };
    const int saved = PRESLog_g_instrumentationMask;
    for (const Case &c : cases) {
        /* printed at its own level ... */
        PRESLog_g_instrumentationMask = c.level;
        {
            LogCapture log;
            EXPECT_EQ(PRESWriterHistoryDriver_getAndLogCollatorFailReason("ctx", c.result, "add_sample"),
                      c.reason);
            EXPECT_TRUE(log.contains(std::string("ctx:") + c.text) || log.contains(c.text))
                << c.result << ": " << log.text();
            // Exactly one line: with a single level enabled, a second message at that level would
            // also be an error.
            EXPECT_EQ(log.lines().size(), 1u) << c.result;
        }
        /* ... and at no other */
        PRESLog_g_instrumentationMask = (JIX_LOG_BIT_EXCEPTION | JIX_LOG_BIT_WARN | JIX_LOG_BIT_LOCAL) & ~c.level;
        LogCapture log;
        PRESWriterHistoryDriver_getAndLogCollatorFailReason("ctx", c.result, "add_sample");
        EXPECT_TRUE(log.lines().empty()) << c.result << ": " << log.text();
    }
    PRESLog_g_instrumentationMask = saved;
}

TEST_F(Unblock, AParkedWriterWakesWhenAnotherThreadAcknowledges)
{
    PRESWriterHistoryDriver *d = create(1);
    ASSERT_NE(d, nullptr);
    // Makes the scripted acknowledgement report room, without which the driver would leave both
    // requests waiting and the writers would time out.
    script.changed = 1;
    script_(d);
    /* Two writers park; the acknowledging thread wakes them most recent first. */
    struct Parked {
        PRESWriterHistoryDriverUnblockListener listener;
        std::atomic<int> *sequence;
        std::atomic<int> wokenAs{0};
        JIXOsapiSemaphore *semaphore;
    };
    std::atomic<int> sequence{0};
    auto wake = [](PRESWriterHistoryDriverUnblockListener *l, void *, void *) {
        Parked *p = reinterpret_cast<Parked *>(l);
        // The first listener served gets 1 and the next 2, so the numbers record the order of
        // service itself, not the order in which the threads happen to run again.
        p->wokenAs = ++*p->sequence;
        JIXOsapiSemaphore_give(p->semaphore);
    };
    Parked first{{wake}, &sequence, {0}, JIXOsapiSemaphore_new(JIX_OSAPI_SEMAPHORE_KIND_BINARY, nullptr)};
    Parked second{{wake}, &sequence, {0}, JIXOsapiSemaphore_new(JIX_OSAPI_SEMAPHORE_KIND_BINARY, nullptr)};
    ASSERT_NE(first.semaphore, nullptr);
    ASSERT_NE(second.semaphore, nullptr);
    std::mutex publisherArea; /* stands for the publisher group's area */
    std::atomic<int> parked{0};
    auto writer = [&](Parked *p, uint8_t id) {
        {
            // Guards only the request, and is released before the wait. Holding it while parked
            // would shut out the acknowledging thread, which needs it to wake anyone.
            std::lock_guard<std::mutex> hold(publisherArea);
            PRESWriterHistoryDriver_addUnblockRequest(d, &p->listener, Parameter(id).octets, nullptr);
        }
        // Signals that the request is in place, not that the thread already waits. That is enough:
        // a give that comes before the take is kept by the binary semaphore.
        ++parked;
        // Ten seconds at most, so a lost wake-up fails the test instead of hanging it.
        const JIXNtpTime wait = {10, 0};
        EXPECT_EQ(JIXOsapiSemaphore_take(p->semaphore, &wait), JIX_OSAPI_SEMAPHORE_STATUS_OK);
    };
    std::thread w1(writer, &first, 1);
    while (parked.load() < 1) std::this_thread::yield();
    // Started only after the first request is in, which fixes the order of the requests. The
    // second writer is therefore the most recent and must be woken as number 1.
    std::thread w2(writer, &second, 2);
    while (parked.load() < 2) std::this_thread::yield();
    std::thread acknowledger([&] {
        std::lock_guard<std::mutex> hold(publisherArea);
        const REDASequenceNumber sn = {0, 2};
        EXPECT_EQ(PRESWriterHistoryDriver_changeFirstUnackedSn(d, nullptr, &sn, 0, nullptr, 0, 0, nullptr), 1);
    });
    acknowledger.join();
    w1.join();
    w2.join();
    EXPECT_EQ(second.wokenAs.load(), 1);
    EXPECT_EQ(first.wokenAs.load(), 2);
    JIXOsapiSemaphore_delete(first.semaphore);
    JIXOsapiSemaphore_delete(second.semaphore);
    d->plugin = stand.plugin;
}

/* The real in-memory history keeping one sample under the real publisher
 * area: a writer thread whose write finds the history full leaves an
 * unblock request, leaves the area and parks on a semaphore; another
 * thread, under the same area, frees the room (gives back the loan of the
 * acknowledged sample, or acknowledges the returned one) and the parked
 * writer wakes and writes. */
TEST(WriterHistoryDriverParkedWriter, WakesWhenTheRoomComesBack)
{
    enum Release { RETURN_LOAN, ACKNOWLEDGE };
    struct Case {
        const char *name;
        Release release;
        int32_t blockedBy; /* an acknowledged but lent sample is contention */
    };
    // The single slot is freed only when its sample is both acknowledged and given back. Each case
    // does one of the two beforehand and leaves the other to the second thread: acknowledged but
    // still lent blocks as contention, returned but unacknowledged blocks as history full.
    const Case cases[] = {
        {"loan returned", RETURN_LOAN, PRES_WRITERHISTORYDRIVER_FAIL_REASON_RESOURCE_CONTENTION},
        {"acknowledged", ACKNOWLEDGE, PRES_WRITERHISTORYDRIVER_FAIL_REASON_HISTORY_FULL}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_keyKind = PRES_TYPEPLUGIN_NO_KEY;
        Stand stand(false);
        // The stand installs only the key kind and size functions; these tests really write, so
        // the serialization functions must be added before the driver is created.
        stand.type.serializeFnc = serializeValue;
        stand.type.getSerializedSampleSizeFnc = sizeOfValue;
        stand.property.historyProperty.historyKind = VEXA_WRITERHISTORY_KEEP_ALL;
        stand.property.historyProperty.maxSamples = 1;
        // Turns the send window check off, so that the one-sample limit alone can block the
        // writer.
        stand.property.sendWindowSize = -1;
        PRESWriterHistoryDriver *d = stand.create(1);
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(PRESWriterHistoryDriver_enable(d, nullptr), 1);
        // One worker per role. The acknowledger's worker is used first by the main thread and
        // later by the releasing thread, never by both at once.
        REDAWorker *writerWorker = REDAWorkerFactory_createWorker(stand.factory, "writer");
        REDAWorker *otherWorker = REDAWorkerFactory_createWorker(stand.factory, "acknowledger");
        ASSERT_NE(writerWorker, nullptr);
        ASSERT_NE(otherWorker, nullptr);
        const JIXNtpTime ts = {1, 0};
        // Writes one value and settles the loan: a lent sample goes to the caller if it asked for
        // it, otherwise it is given back at once so that it does not keep occupying the slot. A
        // refused write leaves count at 0 and there is nothing to return.
        auto write = [&](REDAWorker *w, int32_t *reason, void **held) {
            const uint32_t value = 7;
            void *samples[1] = {};
            uint32_t count = 0;
            const int ok = PRESWriterHistoryDriver_addWrite(d, reason, nullptr, samples, &count, 1,
                                                            nullptr, nullptr, &value, nullptr, &ts,
                                                            0, 0, nullptr, w);
            if (count == 1 && held != nullptr) {
                *held = samples[0];
            } else if (count == 1) {
                EXPECT_EQ(PRESWriterHistoryDriver_finish(d, samples[0], w), 1);
            }
            return ok;
        };
        // Passed as the first unacknowledged number: 2 means that sample 1, the only one in the
        // history, is acknowledged.
        const REDASequenceNumber acknowledgedUpTo = {0, 2};
        /* The first sample fills the history. */
        void *first = nullptr;
        ASSERT_EQ(REDAWorker_enterExclusiveArea(otherWorker, nullptr, stand.area), 1);
        int32_t reason = -1;
        ASSERT_EQ(write(otherWorker, &reason, &first), 1);
        ASSERT_NE(first, nullptr);
        if (c.release == RETURN_LOAN) {
            EXPECT_EQ(PRESWriterHistoryDriver_changeFirstUnackedSn(d, nullptr, &acknowledgedUpTo, 0,
                                                                   nullptr, 0, 0, otherWorker),
                      1);
        } else {
            EXPECT_EQ(PRESWriterHistoryDriver_finish(d, first, otherWorker), 1);
            first = nullptr;
        }
        ASSERT_EQ(REDAWorker_leaveExclusiveArea(otherWorker, nullptr, stand.area), 1);

        struct Parked {
            PRESWriterHistoryDriverUnblockListener listener;
            JIXOsapiSemaphore *semaphore;
            std::atomic<int> woken;
        } parked{{[](PRESWriterHistoryDriverUnblockListener *l, void *, void *) {
                     Parked *p = reinterpret_cast<Parked *>(l);
                     p->woken = 1;
                     JIXOsapiSemaphore_give(p->semaphore);
                 }},
                 JIXOsapiSemaphore_new(JIX_OSAPI_SEMAPHORE_KIND_BINARY, nullptr),
                 {0}};
        ASSERT_NE(parked.semaphore, nullptr);
        std::atomic<int> isParked{0};
        int32_t blockedReason = -1, retryReason = -1;
        int retried = -1;
        std::thread writer([&] {
            REDAWorker_enterExclusiveArea(writerWorker, nullptr, stand.area);
            const int ok = write(writerWorker, &blockedReason, nullptr);
            // The request is added while still inside the area in which the write failed. If the
            // area were left in between, the other thread could free the room before the request
            // existed, and the writer would sleep with nobody left to wake it.
            if (ok == 0) {
                PRESWriterHistoryDriver_addUnblockRequest(d, &parked.listener, Parameter(1).octets,
                                                          writerWorker);
            }
            REDAWorker_leaveExclusiveArea(writerWorker, nullptr, stand.area);
            // Set after the area is left and after blockedReason is written, so the main thread
            // may read that value once it sees the flag, and the releasing thread can enter the
            // area.
            isParked = 1;
            if (ok != 0) return;
            const JIXNtpTime wait = {10, 0};
            if (JIXOsapiSemaphore_take(parked.semaphore, &wait) != JIX_OSAPI_SEMAPHORE_STATUS_OK) return;
            // Being woken only means that room may be there; the write is tried again from the
            // start under the area.
            REDAWorker_enterExclusiveArea(writerWorker, nullptr, stand.area);
            retried = write(writerWorker, &retryReason, nullptr);
            REDAWorker_leaveExclusiveArea(writerWorker, nullptr, stand.area);
        });
        while (isParked.load() == 0) std::this_thread::yield();
        EXPECT_EQ(blockedReason, c.blockedBy);
        // Nothing has been released yet, so a wake-up at this point would be a false one.
        EXPECT_EQ(parked.woken.load(), 0);
        std::thread other([&] {
            REDAWorker_enterExclusiveArea(otherWorker, nullptr, stand.area);
            if (c.release == RETURN_LOAN) {
                EXPECT_EQ(PRESWriterHistoryDriver_finish(d, first, otherWorker), 1);
            } else {
                EXPECT_EQ(PRESWriterHistoryDriver_changeFirstUnackedSn(
                              d, nullptr, &acknowledgedUpTo, 0, nullptr, 0, 0, otherWorker),
                          1);
            }
            REDAWorker_leaveExclusiveArea(otherWorker, nullptr, stand.area);
        });
        other.join();
        writer.join();
        EXPECT_EQ(parked.woken.load(), 1);
        EXPECT_EQ(retried, 1);
        // A successful write leaves the reason untouched, so the initial -1 survives.
        EXPECT_EQ(retryReason, -1);
        JIXOsapiSemaphore_delete(parked.semaphore);
        // The workers belong to the stand's factory and go before the stand's destructor deletes
        // it.
        REDAWorkerFactory_destroyWorker(stand.factory, writerWorker);
        REDAWorkerFactory_destroyWorker(stand.factory, otherWorker);
    }
}

// A session is full when its count reaches the window, so 3 of 3 refuses and 2 of 3 passes.
// Sessions are asked one by one up to the first full one: {3, 0, 0} stops after one call, while
// {2, 0, 5} needs three before the 5 refuses. With a window of 6 all three pass.
TEST_F(Unblock, SendWindowAgainstTheSmallestWindow)
{
    struct Case {
        int32_t sessions, window;
        int32_t perSession[3];
        int expected;
        int calls; /* sessions asked before the answer */
    } cases[] = {
        {1, 3, {3, 0, 0}, 0, 1},  /* 3 of 3: full */
        {1, 3, {2, 0, 0}, 1, 1},
        {1, 0, {9, 0, 0}, 1, 0},  /* 0: no check */
        {1, -1, {9, 0, 0}, 1, 0},
        {3, 3, {2, 0, 5}, 0, 3},
        {3, 3, {3, 0, 0}, 0, 1},  /* stops at the first full session */
        {3, 6, {2, 0, 5}, 1, 3},
    };
    for (const Case &c : cases) {
        Stand s(false);
        s.property.sendWindowSize = c.window;
        PRESWriterHistoryDriver *d = s.create(c.sessions);
        ASSERT_NE(d, nullptr);
        scripted = *s.plugin;
        scripted.getNonReclaimableSamplesCount = counts;
        d->plugin = &scripted;
        script = Script();
        // Copied in after the reset, which would otherwise restore the default counts.
        std::memcpy(script.perSession, c.perSession, sizeof c.perSession);
        int32_t reason = 0;
        LogCapture log;
        EXPECT_EQ(PRESWriterHistoryDriver_checkSendWindow(d, &reason), c.expected) << c.window;
        EXPECT_EQ(script.countCalls, c.calls) << c.window;
        if (!c.expected) {
            EXPECT_EQ(reason, PRES_WRITERHISTORYDRIVER_FAIL_REASON_SEND_WINDOW_FULL);
        }
        // A full window is an ordinary outcome here and must not log anything; the caller learns
        // of it through the reason.
        EXPECT_TRUE(log.lines().empty()) << log.text();
        script.result = WRITERHISTORY_RETCODE_ERROR;
        // With a window of 0 or -1 the plug-in is never asked, so its failure could not show. With
        // a positive window a failing count refuses the write too, but as an error and not as a
        // full window.
        if (c.window > 0) {
            EXPECT_EQ(PRESWriterHistoryDriver_checkSendWindow(d, &reason), 0);
            EXPECT_EQ(reason, PRES_WRITERHISTORYDRIVER_FAIL_REASON_ERROR);
        }
        d->plugin = s.plugin;
    }
}

TEST_F(Unblock, CoherentSetsOpenInTheRealHistory)
{
    PRESWriterHistoryDriver *d = create(1);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->coherentSetOpen, 0);
    // The call answers 0 here, unlike the driver calls above that return 1 on success; the open
    // flag is what shows that the set was opened.
    EXPECT_EQ(PRESWriterHistoryDriver_beginCoherentChanges(d), 0);
    EXPECT_EQ(d->coherentSetOpen, 1);
}

}  // namespace
