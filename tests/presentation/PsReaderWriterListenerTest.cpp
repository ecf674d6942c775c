/* Listener dispatch: the chain over the endpoint's, the group's and the
 * participant's levels, what a taken and an untaken status leave behind,
 * data available against data on readers, a listener that calls back
 * into its reader or has another reader call its listener, and an
 * allocation-failure sweep of a dispatch on a worker new to the reader
 * table. */
#include "presentation/PsReaderWriter.h"
#include "presentation/PsReaderWriterImpl.h"

#include "PsServiceTestSupport.h"
#include "SubscriberPendingFlagCopier.h"
#include "datastruct/WorkerAreaSupport.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include "presentation/PresentationLog.h"

#include <cstddef>
#include <string>
#include <vector>

namespace {

using ScopedPresMasks = ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps>;

class PsReaderWriterListenerTest;
PsReaderWriterListenerTest *g_test = nullptr;

class PsReaderWriterListenerTest : public PsServiceFixture {
protected:
    void configure(PRESPsServiceProperty *p) override
    {
        g_test = this;
        PRESPsReaderListener &pr = p->serviceListener.readerSection.readerListener;
        pr.onSampleLost = onSampleLost;
        pr.onDataAvailable = onDataAvailable;
        p->serviceListener.readerSection.onDataOnReaders = onDataOnReaders;
        p->serviceListener.writerSection.onPublicationMatched = onPublicationMatched;
        p->serviceListenerMask = 0;
    }

    void SetUp() override
    {
        PsServiceFixture::SetUp();
        ownReader.onSampleLost = onSampleLost;
        ownReader.onDataAvailable = onDataAvailable;
        groupReader.readerListener.onSampleLost = onSampleLost;
        groupReader.readerListener.onDataAvailable = onDataAvailable;
        groupReader.onDataOnReaders = onDataOnReaders;
        ownWriter.onPublicationMatched = onPublicationMatched;
        ownWriter.onServiceRequestAccepted = onServiceRequestAccepted;
        pub = makeWriterGroup(0x100);
        sub = makeReaderGroup(0x200);
        ASSERT_TRUE(pub && sub);
    }

    /* The level a listener record stands for. */
    std::string levelOf(const void *listener) const
    {
        if (listener == &ownReader || listener == &ownWriter) return "own";
        if (listener == &groupReader || listener == &groupReader.readerListener) return "group";
        if (listener == &service->serviceListener.readerSection ||
            listener == &service->serviceListener.readerSection.readerListener) {
            return "participant";
        }
        if (listener == &service->serviceListener.writerSection) return "participant writer";
        return "?";
    }

    static void onSampleLost(PRESPsReaderListener *l, PRESPsReader *r,
                             const PRESSampleLostStatus *s, REDAWorker *worker)
    {
        g_test->calls.push_back(g_test->levelOf(l) + " sampleLost " +
                                std::to_string(s->totalCount) + "/" +
                                std::to_string(s->totalCountChange));
        g_test->areaHeldInListener = REDAExclusiveArea_getOwner(g_test->subscriberEA) == worker;
        if (g_test->reenter) {
            PRESSampleLostStatus again = {};
            g_test->reentered = PRESPsReader_getSampleLostStatus(r, &again, 1, worker);
            g_test->reenteredChange = again.totalCountChange;
        }
        PRESPsReader *nested = g_test->nestInto;
        if (nested != nullptr && r != nested) {
            g_test->nestInto = nullptr;
            g_test->nestedResult =
                PRESPsReader_callListener(nested, nullptr, PRES_STATUS_SAMPLE_LOST, worker);
            g_test->nestedEpoch = g_test->modificationEpoch(nested);
        }
    }
    static void onDataAvailable(PRESPsReaderListener *l, PRESPsReader *r, REDAWorker *)
    {
        g_test->calls.push_back(g_test->levelOf(l) + " dataAvailable " +
                                std::to_string(r->guid.objectId));
    }
    static void onDataOnReaders(PRESPsReaderGroupListener *l, PRESPsReaderGroup *g, REDAWorker *)
    {
        g_test->calls.push_back(g_test->levelOf(l) + " dataOnReaders " +
                                std::to_string(g->guid.objectId));
    }
    static void onPublicationMatched(PRESPsWriterListener *l, PRESPsWriter *,
                                     const PRESMatchStatus *s, REDAWorker *)
    {
        g_test->calls.push_back(g_test->levelOf(l) + " publicationMatched " +
                                std::to_string(s->currentCount));
    }
    static void onServiceRequestAccepted(PRESPsWriterListener *l, PRESPsWriter *,
                                         const PRESServiceRequestAcceptedStatus *s, REDAWorker *)
    {
        g_test->calls.push_back(g_test->levelOf(l) + " serviceRequest " +
                                std::to_string(s->serviceId));
    }

    /* Sets the listeners a reader's record holds. */
    void setReaderListeners(PRESPsReader *r, PRESPsReaderListener *own, PRESStatusMask ownMask,
                            PRESPsReaderGroupListener *group, PRESStatusMask groupMask,
                            int32_t groupNotNotified = 0)
    {
        withRecord<PRESPsServiceReaderRW>(service->readerCursor[0], r->selfWR,
                                          [&](PRESPsServiceReaderRW *rw) {
                                              rw->listener = own;
                                              rw->listenerMask = ownMask;
                                              rw->groupListener = group;
                                              rw->groupListenerMask = groupMask;
                                              rw->groupNotNotified = groupNotNotified;
                                          });
    }
    void setWriterListeners(PRESPsWriter *w, PRESPsWriterListener *own, PRESStatusMask ownMask)
    {
        withRecord<PRESPsServiceWriterRW>(service->writerCursor[0], w->selfWR,
                                          [&](PRESPsServiceWriterRW *rw) {
                                              rw->listener = own;
                                              rw->listenerMask = ownMask;
                                          });
    }
    void setGroupListener(PRESPsReaderGroupListener *l, PRESStatusMask mask)
    {
        withRecord<PRESPsServiceReaderGroupRW>(service->readerGroupCursor[0], sub->selfWR,
                                               [&](PRESPsServiceReaderGroupRW *rw) {
                                                   rw->listener = l;
                                                   rw->listenerMask = mask;
                                               });
    }
    int32_t groupPending()
    {
        int32_t pending = -1;
        withRecord<PRESPsServiceReaderGroupRW>(
            service->readerGroupCursor[0], sub->selfWR,
            [&](PRESPsServiceReaderGroupRW *rw) { pending = rw->group.dataOnReadersPending; });
        return pending;
    }
    int32_t readerPending(PRESPsReader *r)
    {
        int32_t pending = -1;
        withRecord<PRESPsServiceReaderRW>(
            service->readerCursor[0], r->selfWR,
            [&](PRESPsServiceReaderRW *rw) { pending = rw->reader.dataAvailablePending; });
        return pending;
    }
    /* The modification epoch of r's record, read without opening it (a
     * cursor slot no dispatch takes). */
    uint32_t modificationEpoch(const PRESPsReader *r)
    {
        REDACursor *c = PRESTest_startCursor(service->readerCursor[1], "pres psReader", worker);
        if (c == nullptr) return 0;
        uint32_t epoch = 0;
        if (REDACursor_gotoWeakReference(c, nullptr, &r->selfWR)) {
            const REDARecordAdminArea *admin =
                REDATable_getAdminArea(c->table, c->current->userData);
            epoch =
                static_cast<uint32_t>(__atomic_load_n(&admin->modificationEpoch, __ATOMIC_ACQUIRE));
        }
        REDACursor_finish(c);
        return epoch;
    }
    void resetCondition(PRESStatusCondition &condition)
    {
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, condition.base.exclusiveArea));
        PRESStatusCondition_reset_trigger(&condition, ~0u, worker);
        ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, condition.base.exclusiveArea));
    }

    ScopedPresMasks masks{0xFFFF, 0x3};
    PRESPsReaderListener ownReader = {};
    PRESPsReaderGroupListener groupReader = {};
    PRESPsWriterListener ownWriter = {};
    PRESPsWriterGroup *pub = nullptr;
    PRESPsReaderGroup *sub = nullptr;
    std::vector<std::string> calls;
    bool reenter = false;
    int reentered = -1;
    int32_t reenteredChange = -1;
    bool areaHeldInListener = false;
    PRESPsReader *nestInto = nullptr; /* the sample-lost listener has it call its listener */
    int nestedResult = -1;
    uint32_t nestedEpoch = 0; /* its record's modification epoch after that call */
};

/* Sample lost over the three levels: who takes it, and what an untaken
 * status leaves (counts kept, condition raised) against a taken one
 * (counts cleared, condition only pulsed). */
TEST_F(PsReaderWriterListenerTest, DispatchTableOverThreeLevels)
{
    constexpr PRESStatusMask LOST = PRES_STATUS_SAMPLE_LOST;
    struct Case {
        const char *name;
        uint32_t kind; /* the reader's entity kind */
        PRESStatusMask ownMask;
        bool ownListener;
        bool ownSlot; /* the own listener's slot is set */
        PRESStatusMask groupMask;
        bool groupListener;
        PRESStatusMask participantMask;
        const char *caller; /* "" when nobody takes it */
    };
    const Case cases[] = {
        {"own takes", 0x04, LOST, true, true, LOST, true, LOST, "own"},
        {"own mask without listener stops", 0x04, LOST, false, true, LOST, true, LOST, ""},
        {"own listener without the slot", 0x04, LOST, true, false, LOST, true, LOST, ""},
        {"group takes", 0x04, 0, true, true, LOST, true, LOST, "group"},
        {"group mask without listener stops", 0x04, 0, true, true, LOST, false, LOST, ""},
        {"participant takes", 0x04, 0, true, true, 0, true, LOST, "participant"},
        {"participant skips kind 60", 0x3C, 0, true, true, 0, true, LOST, ""},
        {"participant skips kind 61", 0x3D, 0, true, true, 0, true, LOST, ""},
        {"participant takes keyed kind 7", 0x07, 0, true, true, 0, true, LOST, "participant"},
        {"no mask has it", 0x04, PRES_STATUS_DATA_AVAILABLE, true, true, 0, true, 0, ""},
    };
    uint32_t oid = 0x1000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        oid += 0x100;
        PRESPsReader *r = makeReader(sub, oid | c.kind);
        ASSERT_NE(nullptr, r);
        ownReader.onSampleLost = c.ownSlot ? onSampleLost : nullptr;
        setReaderListeners(r, c.ownListener ? &ownReader : nullptr, c.ownMask,
                           c.groupListener ? &groupReader : nullptr, c.groupMask);
        service->serviceListenerMask = c.participantMask;
        const PRESSampleLostStatus lost = {5, 2, 1};
        ASSERT_TRUE(PRESPsReader_setSampleLostStatus(r, nullptr, &lost, worker));

        int reason = 0;
        ASSERT_EQ(1, PRESPsReader_callListener(r, &reason, LOST, worker));
        EXPECT_EQ(PRES_RETCODE_ERROR, reason);
        const bool taken = c.caller[0] != '\0';
        EXPECT_EQ(taken ? std::vector<std::string>{std::string(c.caller) + " sampleLost 5/2"}
                        : std::vector<std::string>{},
                  calls);
        PRESSampleLostStatus after = {};
        ASSERT_TRUE(PRESPsReader_getSampleLostStatus(r, &after, 0, worker));
        EXPECT_EQ(5, after.totalCount);
        EXPECT_EQ(taken ? 0 : 2, after.totalCountChange);
        EXPECT_EQ(taken ? 0u : LOST, r->statusCondition.changedStatuses & LOST);
        EXPECT_EQ(taken ? 0 : 1, r->statusCondition.base.triggerValue);
        EXPECT_EQ(taken ? 0u : LOST, PRESPsReader_getStatusChange(r, worker) & LOST);
    }
    ownReader.onSampleLost = onSampleLost;
}

/* A status an earlier untaken change left raised on the condition: the
 * listener that takes it reads it as a clearing get does, so its bit goes
 * and the trigger stays only for another status still unread. */
TEST_F(PsReaderWriterListenerTest, ATakenStatusLowersItsRaisedBit)
{
    constexpr PRESStatusMask LOST = PRES_STATUS_SAMPLE_LOST;
    constexpr PRESStatusMask REJECTED = PRES_STATUS_SAMPLE_REJECTED;
    const struct {
        const char *name;
        PRESStatusMask raised;
    } cases[] = {{"lost alone", LOST}, {"rejected unread beside it", LOST | REJECTED}};
    uint32_t oid = 0x2000;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        oid += 0x100;
        PRESPsReader *r = makeReader(sub, oid | 0x04);
        ASSERT_NE(nullptr, r);
        setReaderListeners(r, &ownReader, LOST, nullptr, 0);
        const PRESSampleLostStatus lost = {5, 2, 1};
        ASSERT_TRUE(PRESPsReader_setSampleLostStatus(r, nullptr, &lost, worker));
        ASSERT_TRUE(
            REDAWorker_enterExclusiveArea(worker, nullptr, r->statusCondition.base.exclusiveArea));
        PRESStatusCondition_trigger(&r->statusCondition, c.raised, 0, worker);
        ASSERT_TRUE(
            REDAWorker_leaveExclusiveArea(worker, nullptr, r->statusCondition.base.exclusiveArea));
        ASSERT_EQ(1, r->statusCondition.base.triggerValue);

        ASSERT_EQ(1, PRESPsReader_callListener(r, nullptr, LOST, worker));
        EXPECT_EQ(std::vector<std::string>{"own sampleLost 5/2"}, calls);
        EXPECT_EQ(c.raised & ~LOST, r->statusCondition.changedStatuses);
        EXPECT_EQ((c.raised & ~LOST) != 0 ? 1 : 0, r->statusCondition.base.triggerValue);
    }
}

/* Writers: the participant's slot is the writer slot plus 9; a cache
 * status nobody takes is written back whole. */
TEST_F(PsReaderWriterListenerTest, WriterChainAndParticipantWriterSection)
{
    PRESPsWriter *w = makeWriter(pub, 0x102);
    ASSERT_NE(nullptr, w);
    setWriterListeners(w, &ownWriter, PRES_STATUS_SERVICE_REQUEST_ACCEPTED);
    service->serviceListenerMask = PRES_STATUS_PUBLICATION_MATCHED;
    const PRESMatchStatus matched = {3, 1, 2, 2, 1, {}};
    ASSERT_TRUE(PRESPsWriter_setPublicationMatchStatus(w, nullptr, &matched, worker));
    PRESServiceRequestAcceptedStatus request = {1, 1, 1, 1, {}, 42};
    ASSERT_TRUE(PRESPsWriter_setServiceRequestAcceptedStatus(w, &request, worker));
    PRESReliableWriterCacheChangedStatus cache = {};
    ASSERT_TRUE(PRESPsWriter_getPublicationReliableQueueStatus(w, &cache, 0, worker));
    cache.latestEventKind = PRES_RELIABLE_CACHE_EVENT_FULL;
    cache.events[1].totalCount = 4;
    cache.events[1].totalCountChange = 3;
    cache.unacknowledgedSampleCount = 9;
    ASSERT_TRUE(PRESPsWriter_setPublicationReliableQueueStatus(w, nullptr, &cache, worker));

    ASSERT_EQ(1, PRESPsWriter_callListener(w, nullptr,
                                           PRES_STATUS_PUBLICATION_MATCHED |
                                               PRES_STATUS_SERVICE_REQUEST_ACCEPTED |
                                               PRES_STATUS_RELIABLE_WRITER_CACHE_CHANGED,
                                           worker));
    EXPECT_EQ((std::vector<std::string>{"participant writer publicationMatched 2",
                                        "own serviceRequest 42"}),
              calls);
    PRESReliableWriterCacheChangedStatus cacheAfter = {};
    ASSERT_TRUE(PRESPsWriter_getPublicationReliableQueueStatus(w, &cacheAfter, 0, worker));
    EXPECT_EQ(0, std::memcmp(&cache, &cacheAfter, sizeof cache));
    EXPECT_EQ(PRES_STATUS_RELIABLE_WRITER_CACHE_CHANGED, w->statusCondition.changedStatuses);
    PRESMatchStatus matchedAfter = {};
    ASSERT_TRUE(PRESPsWriter_getPublicationMatchStatus(w, &matchedAfter, 0, worker));
    EXPECT_EQ(0, matchedAfter.totalCountChange);
    EXPECT_EQ(0, matchedAfter.currentCountChange);
    EXPECT_EQ(2, matchedAfter.currentCountPeak);
}

/* A listener may call back into its reader: the group's area is held, the
 * record is free, and a clearing get sees the counts already taken. */
TEST_F(PsReaderWriterListenerTest, ListenerReentersWithAClearingGet)
{
    PRESPsReader *r = makeReader(sub, 0x204);
    ASSERT_NE(nullptr, r);
    setReaderListeners(r, &ownReader, PRES_STATUS_SAMPLE_LOST, nullptr, 0);
    const PRESSampleLostStatus lost = {7, 3, 2};
    ASSERT_TRUE(PRESPsReader_setSampleLostStatus(r, nullptr, &lost, worker));
    reenter = true;
    ASSERT_EQ(1, PRESPsReader_callListener(r, nullptr, PRES_STATUS_SAMPLE_LOST, worker));
    EXPECT_EQ(std::vector<std::string>{"own sampleLost 7/3"}, calls);
    EXPECT_TRUE(areaHeldInListener);
    EXPECT_EQ(1, reentered);
    EXPECT_EQ(0, reenteredChange);
    EXPECT_EQ(nullptr, REDAExclusiveArea_getOwner(subscriberEA));
}

/* A reader's listener that has another reader of its subscriber call its
 * listener (as an application forcing a callback from inside one): the
 * nested dispatch takes the same cursor slot of the reader table, and the
 * outer one goes on with its own reader's record whatever that cursor
 * stood on. Its changes after the nested call are made as modifications
 * of its own record, which therefore moves on by as many modifications as
 * in the same dispatch without the nested call, and the other reader's
 * record is left as the nested call left it. */
TEST_F(PsReaderWriterListenerTest, ANestedDispatchOfAnotherReaderLeavesTheOuterOnItsRecord)
{
    constexpr PRESStatusMask LOST = PRES_STATUS_SAMPLE_LOST;
    constexpr PRESStatusMask DA = PRES_STATUS_DATA_AVAILABLE;
    PRESPsReader *outer = makeReader(sub, 0x204);
    PRESPsReader *other = makeReader(sub, 0x205);
    ASSERT_TRUE(outer && other);
    setReaderListeners(outer, &ownReader, LOST | DA, nullptr, 0);
    setReaderListeners(other, &ownReader, LOST, nullptr, 0);
    uint32_t outerMoves[2] = {0, 0};
    for (int nested = 0; nested < 2; ++nested) {
        SCOPED_TRACE(nested ? "with the nested dispatch" : "alone");
        calls.clear();
        const PRESSampleLostStatus lost = {4, 1, 1};
        ASSERT_TRUE(PRESPsReader_setSampleLostStatus(outer, nullptr, &lost, worker));
        ASSERT_TRUE(PRESPsReader_setSampleLostStatus(other, nullptr, &lost, worker));
        nestInto = nested ? other : nullptr;
        nestedResult = -1;
        const uint32_t before = modificationEpoch(outer);
        const uint32_t otherBefore = modificationEpoch(other);
        ASSERT_EQ(1, PRESPsReader_callListener(outer, nullptr, LOST | DA, worker));
        outerMoves[nested] = modificationEpoch(outer) - before;
        std::vector<std::string> expected = {"own sampleLost 4/1"};
        if (nested) {
            EXPECT_EQ(1, nestedResult);
            expected.push_back("own sampleLost 4/1");
            EXPECT_EQ(nestedEpoch, modificationEpoch(other)) << "the other reader's record was "
                                                                "modified after its own dispatch";
        } else {
            EXPECT_EQ(otherBefore, modificationEpoch(other));
        }
        expected.push_back("own dataAvailable " + std::to_string(0x204));
        EXPECT_EQ(expected, calls);
        EXPECT_EQ(0, readerPending(outer));
        PRESSampleLostStatus after = {};
        ASSERT_TRUE(PRESPsReader_getSampleLostStatus(outer, &after, 0, worker));
        EXPECT_EQ(0, after.totalCountChange);
        EXPECT_EQ(nullptr, REDAExclusiveArea_getOwner(subscriberEA));
    }
    EXPECT_NE(0u, outerMoves[0]);
    EXPECT_EQ(outerMoves[0], outerMoves[1]) << "changes of the outer dispatch went unpublished";
}

/* Data available: data on readers is offered first (unless the group is
 * not notified), then data available proper; the pending flags and the
 * two conditions follow the outcome. */
TEST_F(PsReaderWriterListenerTest, DataAvailableAgainstDataOnReaders)
{
    constexpr PRESStatusMask DA = PRES_STATUS_DATA_AVAILABLE;
    constexpr PRESStatusMask DOR = PRES_STATUS_DATA_ON_READERS;
    struct Case {
        const char *name;
        PRESStatusMask ownMask;
        PRESStatusMask groupMask;
        bool groupListener;
        int32_t groupNotNotified;
        PRESStatusMask participantMask;
        uint32_t groupKind;
        std::string call; /* "" none; G the group's object id, R the reader's */
        int32_t readerPendingFlag, groupPendingFlag;
    };
    const Case cases[] = {
        {"subscriber takes data on readers", DA, DOR | DA, true, 0, DOR | DA, 0x09,
         "group dataOnReaders G", 1, 0},
        {"subscriber mask without listener stops", DA, DOR, false, 0, DOR | DA, 0x09, "", 1, 1},
        {"participant takes data on readers", DA, 0, true, 0, DOR | DA, 0x09,
         "participant dataOnReaders G", 1, 0},
        {"own takes data available", DA, 0, true, 0, DA, 0x09, "own dataAvailable R", 0, 0},
        {"group not notified", DA, DOR | DA, true, 1, DOR, 0x09, "own dataAvailable R", 0, 0},
        {"builtin subscriber skips the participant", 0, 0, true, 0, DOR | DA, 0x3E,
         "participant dataAvailable R", 0, 0},
        {"nobody", 0, 0, true, 0, 0, 0x09, "", 1, 1},
    };
    uint32_t oid = 0x1000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        oid += 0x100;
        PRESPsReaderGroup *saved = sub;
        sub = makeReaderGroup(oid | c.groupKind);
        ASSERT_NE(nullptr, sub);
        PRESPsReader *r = makeReader(sub, oid | 0x04);
        ASSERT_NE(nullptr, r);
        setReaderListeners(r, &ownReader, c.ownMask, c.groupListener ? &groupReader : nullptr,
                           c.groupMask, c.groupNotNotified);
        service->serviceListenerMask = c.participantMask;

        /* On the dispatch's own cursor, then on one the caller holds on
         * the record with the group's area entered once more, as an
         * injected sample lends it. */
        for (const bool lent : {false, true}) {
            SCOPED_TRACE(lent ? "lent cursor" : "own cursor");
            calls.clear();
            if (!lent) {
                ASSERT_EQ(1, PRESPsReader_callListener(r, nullptr, DA, worker));
            } else {
                REDACursor *cursor = nullptr;
                void *area = openRecord(service->readerCursor[6], r->selfWR, &cursor);
                ASSERT_NE(nullptr, area);
                REDAExclusiveArea *groupEA = REDACursor_getRecordEAFnc(cursor);
                ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, groupEA));
                void *const open = area;
                EXPECT_EQ(1, PRESPsReader_callListenerOnCursor(r, cursor, &area, DA, worker));
                EXPECT_EQ(open, area);
                REDACursor_finish(cursor);
                ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, groupEA));
            }
            std::vector<std::string> expected;
            if (!c.call.empty()) {
                std::string e = c.call;
                const char last = e.back();
                e.pop_back();
                e += std::to_string(last == 'G' ? sub->guid.objectId : r->guid.objectId);
                expected.push_back(e);
            }
            EXPECT_EQ(expected, calls);
            EXPECT_EQ(c.readerPendingFlag, readerPending(r));
            EXPECT_EQ(c.groupPendingFlag, groupPending());
            const bool taken = !c.call.empty();
            EXPECT_EQ(taken ? 0u : DA, r->statusCondition.changedStatuses);
            EXPECT_EQ(taken ? 0u : DOR, sub->statusCondition.changedStatuses);
            EXPECT_EQ(c.readerPendingFlag ? DA : 0u, PRESPsReader_getStatusChange(r, worker) & DA);
            EXPECT_EQ(nullptr, REDAExclusiveArea_getOwner(subscriberEA));
        }
        sub = saved;
    }
}

/* A subscriber's own data-on-readers dispatch: the bit is reset on its
 * condition whether or not a listener took it. */
TEST_F(PsReaderWriterListenerTest, SubscriberDataOnReadersAlwaysResetsItsBit)
{
    struct Case {
        PRESPsReaderGroupListener *listener;
        PRESStatusMask mask;
        PRESStatusMask participantMask;
        std::vector<std::string> calls;
        int32_t pending;
    };
    const Case cases[] = {
        {&groupReader, PRES_STATUS_DATA_ON_READERS, 0, {"group dataOnReaders 512"}, 0},
        {nullptr, PRES_STATUS_DATA_ON_READERS, PRES_STATUS_DATA_ON_READERS, {}, 1},
        {nullptr, 0, PRES_STATUS_DATA_ON_READERS, {"participant dataOnReaders 512"}, 0},
        {nullptr, 0, 0, {}, 1},
    };
    for (const Case &c : cases) {
        calls.clear();
        setGroupListener(c.listener, c.mask);
        service->serviceListenerMask = c.participantMask;
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, subscriberEA));
        PRESStatusCondition_trigger(&sub->statusCondition, PRES_STATUS_DATA_ON_READERS, 0, worker);
        ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, subscriberEA));
        ASSERT_EQ(PRES_STATUS_DATA_ON_READERS, sub->statusCondition.changedStatuses);
        ASSERT_EQ(
            1, PRESPsReaderGroup_callListener(sub, nullptr, PRES_STATUS_DATA_ON_READERS, worker));
        EXPECT_EQ(c.calls, calls);
        EXPECT_EQ(c.pending, groupPending());
        EXPECT_EQ(0u, sub->statusCondition.changedStatuses);
        EXPECT_EQ(0, sub->statusCondition.base.triggerValue);
    }
    /* Other bits are ignored. */
    calls.clear();
    setGroupListener(&groupReader, PRES_STATUS_DATA_ON_READERS);
    EXPECT_EQ(1, PRESPsReaderGroup_callListener(sub, nullptr, PRES_STATUS_DATA_AVAILABLE, worker));
    EXPECT_TRUE(calls.empty());
}

/* A reader's data-available dispatch that nobody takes, which leaves the
 * subscriber's data on readers pending, and the subscriber's own dispatch
 * that its listener takes, which clears it, round after round, while
 * another worker copies the subscriber's pending flag as the readers'
 * notice's copy of the whole record does (without its area, checked by
 * the modification epoch): the flag both store, the reader's dispatch
 * with only the subscriber's area held, is an atomic word (run under
 * ThreadSanitizer, which checks the copies against the stores). A whole
 * copy holds 0 or 1. */
TEST_F(PsReaderWriterListenerTest, ACopiedSubscriberSeesEachPendingFlagWhole)
{
    PRESPsReader *r = makeReader(sub, 0x204);
    ASSERT_NE(nullptr, r);
    setReaderListeners(r, &ownReader, 0, nullptr, 0);
    setGroupListener(&groupReader, PRES_STATUS_DATA_ON_READERS);
    service->serviceListenerMask = 0;
    auto copies =
        jixtest::subscriberPendingFlagCopier(factory, service->readerGroupCursor[0], sub->selfWR);
    ASSERT_TRUE(copies.start());
    int rounds = 0;
    for (int round = 0; round < 20; ++round) {
        if (PRESPsReader_callListener(r, nullptr, PRES_STATUS_DATA_AVAILABLE, worker) != 1 ||
            groupPending() != 1 ||
            PRESPsReaderGroup_callListener(sub, nullptr, PRES_STATUS_DATA_ON_READERS, worker) !=
                1 ||
            groupPending() != 0) {
            break;
        }
        ++rounds;
    }
    copies.stop();
    EXPECT_EQ(20, rounds);
    EXPECT_EQ(20u, calls.size());
    EXPECT_GT(copies.copies(), 0);
    EXPECT_EQ(0, copies.torn());
}

TEST_F(PsReaderWriterListenerTest, UnhandledMasksAndNotEnabledEntities)
{
    PRESPsReader *r = makeReader(sub, 0x204);
    PRESPsReader *created = makeReader(sub, 0x207, PRES_PS_ENTITY_STATE_CREATED);
    PRESPsWriter *w = makeWriter(pub, 0x102, PRES_PS_ENTITY_STATE_DESTROYED);
    ASSERT_TRUE(r && created && w);
    setReaderListeners(r, &ownReader, ~0u, nullptr, 0);
    EXPECT_EQ(1, PRESPsReader_callListener(r, nullptr, 0, worker));
    EXPECT_EQ(1, PRESPsReader_callListener(r, nullptr, 0x1000 | 0x10000, worker));
    EXPECT_TRUE(calls.empty());

    LogCapture log;
    int reason = 0;
    EXPECT_EQ(0, PRESPsReader_callListener(created, &reason, PRES_STATUS_SAMPLE_LOST, worker));
    EXPECT_EQ(PRES_RETCODE_ERROR, reason);
    EXPECT_TRUE(log.contains("PRESPsReader_callListener:pres psReader already destroyed"))
        << log.text();
    EXPECT_EQ(0, PRESPsWriter_callListener(w, nullptr, PRES_STATUS_PUBLICATION_MATCHED, worker));
    EXPECT_TRUE(log.contains("PRESPsWriter_callListener:pres psWriter already destroyed"));
    EXPECT_EQ(nullptr, REDAExclusiveArea_getOwner(subscriberEA));
    EXPECT_EQ(nullptr, REDAExclusiveArea_getOwner(publisherEA));
}

/* A dispatch by a worker that never used the reader table, whose cursor
 * is made at the dispatch: every failed run returns 0, logged, calls
 * nobody, leaves the status and its change counts as they were and the
 * worker's areas as it found them; the complete run has the own listener
 * take it. */
TEST_F(PsReaderWriterListenerTest, DispatchFailureSweepOnANewWorkerLeavesTheStatus)
{
    constexpr PRESStatusMask LOST = PRES_STATUS_SAMPLE_LOST;
    PRESPsReader *r = makeReader(sub, 0x1104);
    ASSERT_NE(nullptr, r);
    setReaderListeners(r, &ownReader, LOST, nullptr, 0);
    for (jixtest::AllocationFailureSweep sweep("reader dispatch"); sweep.next();) {
        const std::string where = "step " + std::to_string(sweep.step());
        calls.clear();
        const PRESSampleLostStatus lost = {5, 2, 1};
        ASSERT_TRUE(PRESPsReader_setSampleLostStatus(r, nullptr, &lost, worker));
        REDAWorker *other = REDAWorkerFactory_createWorker(factory, "other");
        ASSERT_NE(nullptr, other);
        int ok;
        {
            jixtest::AreaEntries held(other);
            LogCapture log;
            sweep.arm();
            ok = PRESPsReader_callListener(r, nullptr, LOST, other);
            const bool complete = sweep.disarm();
            EXPECT_EQ(complete, ok == 1) << where;
            EXPECT_TRUE(held.unchanged()) << where << ": " << held.now();
            if (!complete) {
                EXPECT_FALSE(log.lines().empty()) << where << ": logged";
            }
        }
        REDAWorkerFactory_destroyWorker(factory, other);
        EXPECT_EQ(nullptr, REDAExclusiveArea_getOwner(subscriberEA)) << where;
        PRESSampleLostStatus after = {};
        ASSERT_TRUE(PRESPsReader_getSampleLostStatus(r, &after, 0, worker));
        EXPECT_EQ(5, after.totalCount) << where;
        if (ok) {
            EXPECT_EQ(std::vector<std::string>{"own sampleLost 5/2"}, calls) << where;
            EXPECT_EQ(0, after.totalCountChange) << where;
        } else {
            EXPECT_TRUE(calls.empty()) << where;
            EXPECT_EQ(2, after.totalCountChange) << where << ": the change stays";
        }
    }
}

}  // namespace
