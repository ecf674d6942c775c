/* The reader sample listener's delivery and its notification
 * (PsServiceReaderSampleListenerTestSupport.h): which level hears it, the
 * conditions pulsed or set, rejections by the report flag, and the
 * pending deliveries the notification hands out, and the conditions a
 * virtual heartbeat leaves. */
#include "PsServiceReaderSampleListenerTestSupport.h"

#include "CstReaderCollatorOctets.h"

#include <gtest/gtest.h>

namespace {

void onDataOnReaders(PRESPsReaderGroupListener *, PRESPsReaderGroup *, REDAWorker *)
{
    ++g_calls->dataOnReaders;
}

/* A subscriber listening for data on readers takes the notice: the
 * reader's listener is not called, the reader stays pending and the
 * subscriber does not. Without any listener both stay pending. */
TEST_F(ReaderSampleListenerTest, DataOnReadersFirst)
{
    PRESPsServiceReaderRW *rw = listenedReader(0x104);
    ASSERT_NE(nullptr, rw);
    ASSERT_NE(nullptr, makeWriter(1));
    RemoteWriterRO ref;
    ASSERT_NE(nullptr, makeMatch(rw, 0, &ref));
    PRESPsReaderGroupListener g = {};
    g.onDataOnReaders = onDataOnReaders;
    rw->groupListener = &g;
    rw->groupListenerMask = PRES_STATUS_DATA_ON_READERS;
    EXPECT_EQ(1, newData(ref, 1, 1));
    EXPECT_EQ(1, calls.dataOnReaders);
    EXPECT_EQ(0, calls.dataAvailable);
    EXPECT_EQ(1, rw->reader.dataAvailablePending);
    EXPECT_EQ(0, rw->reader.group->dataOnReadersPending);
    rw->groupListener = nullptr;
    rw->groupListenerMask = 0;
    rw->listener = nullptr;
    rw->listenerMask = 0;
    EXPECT_EQ(1, newData(ref, 2, 2));
    EXPECT_EQ(1, calls.dataOnReaders);
    EXPECT_EQ(1, rw->reader.dataAvailablePending);
    EXPECT_EQ(1, rw->reader.group->dataOnReadersPending);
    EXPECT_EQ(std::vector<int32_t>({1, 2}), take(rw));
}

/* The triggers after a delivery: when a listener took the notice (the
 * reader's, or the subscriber's for data on readers) the reader's
 * data-available and the subscriber's data-on-readers conditions are only
 * pulsed, nothing left set for a later wait; when none was called both
 * are left set. */
TEST_F(ReaderSampleListenerTest, DataAvailableIsPulsedWhenTakenElseSet)
{
    PRESPsReaderGroupListener g = {};
    g.onDataOnReaders = onDataOnReaders;
    struct Case {
        const char *name;
        bool readerListens;
        bool subscriberListens;
        PRESStatusMask readerLeft;
        PRESStatusMask subscriberLeft;
    } cases[] = {
        {"the reader's listener", true, false, 0, 0},
        {"the subscriber's listener", true, true, 0, 0}, /* the reader stays pending */
        {"no listener", false, false, PRES_STATUS_DATA_AVAILABLE, PRES_STATUS_DATA_ON_READERS},
    };
    ASSERT_NE(nullptr, makeWriter(1));
    uint32_t oid = 0x104;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsServiceReaderRW *rw = listenedReader(oid);
        oid += 0x100;
        ASSERT_NE(nullptr, rw);
        RemoteWriterRO ref;
        ASSERT_NE(nullptr, makeMatch(rw, 0, &ref));
        if (!c.readerListens) rw->listenerMask = 0;
        rw->groupListener = c.subscriberListens ? &g : nullptr;
        rw->groupListenerMask = c.subscriberListens ? PRES_STATUS_DATA_ON_READERS : 0;
        PRESStatusCondition_reset_trigger(&rw->reader.statusCondition, ~0u, worker);
        PRESStatusCondition_reset_trigger(&rw->reader.group->statusCondition, ~0u, worker);
        EXPECT_EQ(1, newData(ref, 1, 1));
        EXPECT_EQ(c.readerLeft,
                  rw->reader.statusCondition.changedStatuses & PRES_STATUS_DATA_AVAILABLE);
        EXPECT_EQ(c.subscriberLeft,
                  rw->reader.group->statusCondition.changedStatuses & PRES_STATUS_DATA_ON_READERS);
        EXPECT_EQ(std::vector<int32_t>({1}), take(rw));
        rw->reader.dataAvailablePending = 0;
        rw->reader.group->dataOnReadersPending = 0;
    }
}

/* A delivery raises the reader's read and query conditions whose states
 * the samples now meet, and taking the samples clears both again. */
TEST_F(ReaderSampleListenerTest, NewDataRaisesReadAndQueryConditions)
{
    PRESPsServiceReaderRW *rw = enabledReader(0x104);
    ASSERT_NE(nullptr, rw);
    ASSERT_NE(nullptr, makeWriter(1));
    RemoteWriterRO ref;
    ASSERT_NE(nullptr, makeMatch(rw, 0, &ref));
    PRESReadCondition *read = PRESPsReader_createReadCondition(
        &rw->reader, PRES_SAMPLE_STATE_NOT_READ, -1, -1, -1, worker);
    PRESQueryCondition *query = PRESPsReader_createQueryCondition(
        &rw->reader, PRES_SAMPLE_STATE_NOT_READ, -1, -1, -1, "x", psread::parametersOf({""}), 1,
        "PRESSpecialTestFilter", worker);
    ASSERT_TRUE(read != nullptr && query != nullptr);
    EXPECT_EQ(0, PRESCondition_get_trigger_value(&read->base, worker));
    EXPECT_EQ(0, PRESCondition_get_trigger_value(&query->read.base, worker));
    EXPECT_EQ(1, newData(ref, 1, 1));
    EXPECT_EQ(1, PRESCondition_get_trigger_value(&read->base, worker)) << "read condition";
    EXPECT_EQ(1, PRESCondition_get_trigger_value(&query->read.base, worker)) << "query condition";
    EXPECT_EQ(std::vector<int32_t>({1}), take(rw));
    EXPECT_EQ(0, PRESCondition_get_trigger_value(&read->base, worker));
    EXPECT_EQ(0, PRESCondition_get_trigger_value(&query->read.base, worker));
    int32_t reason = 0;
    EXPECT_EQ(1, PRESPsReader_destroyAllConditions(&rw->reader, &reason, worker));
}

/* New data offers its notice to the first level whose mask asks, whichever
 * of the three masks that is and whichever of the two bits it has, with a
 * listener ready at every level: only that level hears it, and the
 * pending flags and conditions follow who took it. A mask with neither
 * bit counts as none; with none asking nobody hears it, both stay pending
 * and both conditions stay set. */
TEST_F(ReaderSampleListenerTest, NewDataHeardByTheLevelWhoseMaskAsks)
{
    enum Heard { NOBODY = -1, READER_DA, SUBSCRIBER_DA, PARTICIPANT_DA, SUBSCRIBER_DOR,
                 PARTICIPANT_DOR, HEARD_KINDS };
    static int heard[HEARD_KINDS];
    std::fill(std::begin(heard), std::end(heard), 0);
    PRESPsReaderListener readerLevel = {};
    readerLevel.onDataAvailable = [](PRESPsReaderListener *, PRESPsReader *, REDAWorker *) {
        ++heard[READER_DA];
    };
    PRESPsReaderGroupListener subscriberLevel = {};
    subscriberLevel.readerListener.onDataAvailable = [](PRESPsReaderListener *, PRESPsReader *,
                                                        REDAWorker *) { ++heard[SUBSCRIBER_DA]; };
    subscriberLevel.onDataOnReaders = [](PRESPsReaderGroupListener *, PRESPsReaderGroup *,
                                         REDAWorker *) { ++heard[SUBSCRIBER_DOR]; };
    PRESPsReaderGroupListener &participantLevel = service->serviceListener.readerSection;
    participantLevel.readerListener.onDataAvailable =
        [](PRESPsReaderListener *, PRESPsReader *, REDAWorker *) { ++heard[PARTICIPANT_DA]; };
    participantLevel.onDataOnReaders = [](PRESPsReaderGroupListener *, PRESPsReaderGroup *,
                                          REDAWorker *) { ++heard[PARTICIPANT_DOR]; };
    const PRESStatusMask DA = PRES_STATUS_DATA_AVAILABLE;
    const PRESStatusMask DOR = PRES_STATUS_DATA_ON_READERS;
    struct Case {
        const char *name;
        PRESStatusMask readerMask, subscriberMask, participantMask;
        int heardAt;
        int readerPending, subscriberPending;
    } cases[] = {
        {"reader, data available", DA, 0, 0, READER_DA, 0, 0},
        {"subscriber, data available", 0, DA, 0, SUBSCRIBER_DA, 0, 0},
        {"participant, data available", 0, 0, DA, PARTICIPANT_DA, 0, 0},
        {"subscriber, data on readers", 0, DOR, 0, SUBSCRIBER_DOR, 1, 0},
        {"participant, data on readers", 0, 0, DOR, PARTICIPANT_DOR, 1, 0},
        {"participant's data on readers before the reader", DA, 0, DOR, PARTICIPANT_DOR, 1, 0},
        {"other statuses only", PRES_STATUS_SAMPLE_LOST, PRES_STATUS_SAMPLE_LOST,
         PRES_STATUS_SAMPLE_LOST, NOBODY, 1, 1},
        {"no mask", 0, 0, 0, NOBODY, 1, 1},
    };
    ASSERT_NE(nullptr, makeWriter(1));
    uint32_t oid = 0x104;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsServiceReaderRW *rw = enabledReader(oid);
        oid += 0x100;
        ASSERT_NE(nullptr, rw);
        RemoteWriterRO ref;
        ASSERT_NE(nullptr, makeMatch(rw, 0, &ref));
        rw->listener = &readerLevel;
        rw->listenerMask = c.readerMask;
        rw->groupListener = &subscriberLevel;
        rw->groupListenerMask = c.subscriberMask;
        service->serviceListenerMask = c.participantMask;
        PRESStatusCondition_reset_trigger(&rw->reader.statusCondition, ~0u, worker);
        PRESStatusCondition_reset_trigger(&rw->reader.group->statusCondition, ~0u, worker);
        rw->reader.dataAvailablePending = 0;
        rw->reader.group->dataOnReadersPending = 0;
        int before[HEARD_KINDS];
        std::copy(std::begin(heard), std::end(heard), before);
        EXPECT_EQ(1, newData(ref, 1, 1));
        for (int i = 0; i < HEARD_KINDS; ++i) {
            EXPECT_EQ(i == c.heardAt ? 1 : 0, heard[i] - before[i]) << "listener " << i;
        }
        EXPECT_EQ(c.readerPending, rw->reader.dataAvailablePending);
        EXPECT_EQ(c.subscriberPending, rw->reader.group->dataOnReadersPending);
        const bool taken = c.heardAt != NOBODY;
        EXPECT_EQ(taken ? 0u : DA, rw->reader.statusCondition.changedStatuses & DA);
        EXPECT_EQ(taken ? 0u : DOR, rw->reader.group->statusCondition.changedStatuses & DOR);
        EXPECT_EQ(taken ? 0 : 1, PRESCondition_get_trigger_value(
                                     &rw->reader.statusCondition.base, worker));
        EXPECT_EQ(std::vector<int32_t>({1}), take(rw));
        rw->listener = nullptr;
        rw->groupListener = nullptr;
        rw->listenerMask = rw->groupListenerMask = 0;
    }
    service->serviceListenerMask = 0;
    participantLevel.readerListener.onDataAvailable = nullptr;
    participantLevel.onDataOnReaders = nullptr;
}

/* A commit that moves the commit position past the historical-data end of
 * the reader's last awaited channel gives its semaphore once. */
TEST_F(ReaderSampleListenerTest, HistoricalDataSemaphoreGivenOnce)
{
    PRESPsServiceReaderRW *rw = nullptr;
    RemoteWriterRO ref;
    ASSERT_NO_FATAL_FAILURE(awaitedMatchWithThreeSamples(&rw, nullptr, &ref));
    const HistoricalCommits c = commitPastTheHistoricalEnd(rw, ref);
    EXPECT_EQ(std::vector<int32_t>({1, 0, 0}), c.pending);
    EXPECT_EQ(1, c.given);
    EXPECT_EQ(std::vector<int32_t>({1, 2, 3}), take(rw));
}

/* A rejection reported with a key length above 16: the status keeps the
 * length but copies 16 octets only, and its kind stays the reader's (1, no
 * MD5 key hashes). A lost count on the same info follows it. */
TEST_F(ReaderSampleListenerTest, RejectedInstanceCopiesAtMost16Octets)
{
    PRESPsServiceReaderRW *rw = listenedReader(0x104);
    ASSERT_NE(nullptr, rw);
    PRESReaderQueueComittalInfo *info = PRESPsReaderQueue_getCommittalInfo(keyless(rw->queue));
    REDAInlineList *list = PRESPsReaderQueue_getCommittalInfoList(keyless(rw->queue));
    PRESReaderQueueComittalInfo_initialize(info);
    info->rejectedCount = 3;
    info->lastRejectedReason = PRES_REJECTED_BY_SAMPLES_LIMIT;
    for (int i = 0; i < 16; ++i) info->rejectedKeyHash[i] = static_cast<uint8_t>(i + 1);
    info->rejectedKeyHashLength = 40;
    info->lostCount = 2;
    info->lastLostReason = 6;
    REDAInlineList_addNodeToBackEA(list, &info->node);
    const JIXNtpTime now = {1, 0};
    EXPECT_EQ(1, PRESPsService_readerNotifyOfReaderQueueChanges(service, list, 0, nullptr, &now,
                                                                &now, 1, 0, worker));
    EXPECT_EQ(0, REDAInlineList_getSize(list));
    const PRESSampleRejectedStatus &r = rw->statuses.sampleRejected;
    EXPECT_EQ(3, r.totalCount);
    EXPECT_EQ(3, r.totalCountChange) << "no listener for it: still pending";
    EXPECT_EQ(PRES_REJECTED_BY_SAMPLES_LIMIT, r.lastReason);
    EXPECT_EQ(40, r.lastInstanceHandle.length);
    EXPECT_EQ(1, r.lastInstanceHandle.isValid);
    EXPECT_EQ(16, r.lastInstanceHandle.keyHash[15]);
    EXPECT_EQ(PRES_STATUS_SAMPLE_REJECTED,
              rw->reader.statusCondition.changedStatuses & PRES_STATUS_SAMPLE_REJECTED);
    EXPECT_EQ(1, calls.lost);
    EXPECT_EQ(2, calls.lastLost.totalCountChange);
    EXPECT_EQ(6, calls.lastLost.lastReason);
    EXPECT_EQ(0, rw->statuses.sampleLost.totalCountChange) << "taken by the listener";
    EXPECT_EQ(0, calls.dataAvailable) << "nothing became available";
}

/* Rejections are reported only when the caller asks (the count left on
 * the info otherwise), lost samples always; the rejected instance is of
 * kind 2 only when the reader's attributes are known and say MD5 key
 * hashes. */
TEST_F(ReaderSampleListenerTest, RejectionsFollowTheReportFlagLostAlways)
{
    PRESPsServiceReaderRW *rw = listenedReader(0x104);
    ASSERT_NE(nullptr, rw);
    PRESReaderQueueComittalInfo *info = PRESPsReaderQueue_getCommittalInfo(keyless(rw->queue));
    REDAInlineList *list = PRESPsReaderQueue_getCommittalInfoList(keyless(rw->queue));
    struct Case {
        int report;
        uint32_t attributes;
        int32_t rejectedAdded; /* to the status */
        int32_t rejectedLeft;  /* on the info */
        int32_t kind;          /* the rejected instance's, when reported */
    } cases[] = {
        {0, 0x10, 0, 4, 0},
        {1, 0, 4, 0, 1},
        {1, 0x10, 4, 0, 2},
        {1, 0x80000010u, 4, 0, 1}, /* attributes not available */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.report << " " << std::hex << c.attributes);
        rw->qos.securityAttributeMask = c.attributes;
        PRESReaderQueueComittalInfo_initialize(info);
        info->rejectedCount = 4;
        info->lastRejectedReason = PRES_REJECTED_BY_SAMPLES_LIMIT;
        info->rejectedKeyHashLength = 16;
        info->lostCount = 1;
        info->lastLostReason = 6;
        REDAInlineList_addNodeToBackEA(list, &info->node);
        const int32_t rejectedBefore = rw->statuses.sampleRejected.totalCount;
        const int lostCallsBefore = calls.lost;
        rw->statuses.sampleRejected.lastInstanceHandle.isValid = 0;
        const JIXNtpTime now = {1, 0};
        EXPECT_EQ(1, PRESPsService_readerNotifyOfReaderQueueChanges(service, list, 0, nullptr, &now,
                                                                    &now, c.report, 1, worker));
        EXPECT_EQ(0, REDAInlineList_getSize(list));
        EXPECT_EQ(c.rejectedAdded, rw->statuses.sampleRejected.totalCount - rejectedBefore);
        EXPECT_EQ(c.rejectedLeft, info->rejectedCount);
        EXPECT_EQ(c.kind, rw->statuses.sampleRejected.lastInstanceHandle.isValid);
        EXPECT_EQ(lostCallsBefore + 1, calls.lost) << "lost reported whatever the flag";
        EXPECT_EQ(0, info->lostCount);
    }
}

/* A list shared by both kinds of queue (a subscriber's virtual writer
 * list under group scope) holds a keyless and a keyed reader's infos:
 * each is handled as the kind of queue it is part of, whatever the list's
 * owner, so each reader gets its own lost count and data available. */
TEST_F(ReaderSampleListenerTest, AListHoldingInfosOfBothKindsReachesEachReader)
{
    PRESPsServiceReaderRW *keylessReader = listenedReader(0x104);
    PRESPsServiceReaderRW *keyedReader = listenedReader(0x207);
    ASSERT_TRUE(keylessReader != nullptr && keyedReader != nullptr);
    PRESReaderQueueComittalInfo *infos[2] = {
        PRESPsReaderQueue_getCommittalInfo(keyless(keylessReader->queue)),
        PRESCstReaderCollator_getCommittalInfo(keyed(keyedReader->queue))};
    EXPECT_EQ(PRES_READER_QUEUE_KIND_KEYLESS, infos[0]->queueKind);
    EXPECT_EQ(PRES_READER_QUEUE_KIND_KEYED, infos[1]->queueKind);
    for (int owner = 0; owner < 2; ++owner) {
        SCOPED_TRACE(owner ? "the keyed queue's list" : "the keyless queue's list");
        REDAInlineList *list =
            owner ? &keyed(keyedReader->queue)->committalInfoList
                  : PRESPsReaderQueue_getCommittalInfoList(keyless(keylessReader->queue));
        calls = Calls{};
        for (int i = 0; i < 2; ++i) {
            PRESReaderQueueComittalInfo_initialize(infos[i]);
            infos[i]->lostCount = i + 1;
            infos[i]->lastLostReason = 6;
            infos[i]->dataAvailable = 1;
            REDAInlineList_addNodeToBackEA(list, &infos[i]->node);
        }
        EXPECT_EQ(PRES_READER_QUEUE_KIND_KEYED, infos[1]->queueKind) << "initialize keeps the kind";
        const int32_t lostBefore[2] = {keylessReader->statuses.sampleLost.totalCount,
                                       keyedReader->statuses.sampleLost.totalCount};
        const JIXNtpTime now = {1, 0};
        EXPECT_EQ(1, PRESPsService_readerNotifyOfReaderQueueChanges(service, list, owner, nullptr,
                                                                    &now, &now, 1, 0, worker));
        EXPECT_EQ(0, REDAInlineList_getSize(list));
        EXPECT_EQ(2, calls.dataAvailable);
        EXPECT_EQ(2, calls.lost);
        EXPECT_EQ(1, keylessReader->statuses.sampleLost.totalCount - lostBefore[0]);
        EXPECT_EQ(2, keyedReader->statuses.sampleLost.totalCount - lostBefore[1]);
    }
}

/* The notify-readers event's body: a pending reader with a listener is
 * told and cleared; one whose mask has the bit without a listener stays
 * pending; both have their data-available trigger reset. A reader without
 * pending data is left alone, and a subscriber gone is logged and passed. */
TEST_F(ReaderSampleListenerTest, NotifyPsReadersDeliversPending)
{
    PRESPsServiceReaderRW *told = listenedReader(0x104);
    PRESPsServiceReaderRW *masked = enabledReader(0x204);
    PRESPsServiceReaderRW *quiet = listenedReader(0x304);
    ASSERT_NE(nullptr, told);
    ASSERT_NE(nullptr, masked);
    ASSERT_NE(nullptr, quiet);
    masked->listenerMask = PRES_STATUS_DATA_AVAILABLE;
    for (PRESPsServiceReaderRW *r : {told, masked, quiet}) {
        PRESStatusCondition_trigger(&r->reader.statusCondition, PRES_STATUS_DATA_AVAILABLE, 0,
                                    worker);
    }
    told->reader.dataAvailablePending = 1;
    masked->reader.dataAvailablePending = 1;
    group->group.dataOnReadersPending = 1;
    EXPECT_EQ(1, PRESPsService_notifyPsReaders(service, &group->group.selfWR, worker));
    EXPECT_EQ(1, calls.dataAvailable);
    EXPECT_EQ(0, told->reader.dataAvailablePending);
    EXPECT_EQ(1, masked->reader.dataAvailablePending);
    EXPECT_EQ(0, group->group.dataOnReadersPending);
    EXPECT_EQ(0u, told->reader.statusCondition.changedStatuses & PRES_STATUS_DATA_AVAILABLE);
    EXPECT_EQ(0u, masked->reader.statusCondition.changedStatuses & PRES_STATUS_DATA_AVAILABLE);
    EXPECT_EQ(PRES_STATUS_DATA_AVAILABLE,
              quiet->reader.statusCondition.changedStatuses & PRES_STATUS_DATA_AVAILABLE);
    REDAWeakReference gone = group->group.selfWR;
    gone.epoch += 1000;
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> local{0xFFFF, 0x7};
    LogCapture log;
    EXPECT_EQ(1, PRESPsService_notifyPsReaders(service, &gone, worker));
    EXPECT_TRUE(log.contains("!goto WR pres psReaderGroup")) << log.text();
}

/* Which level hears a pending notice: the first whose mask has data
 * available decides, even with no listener there (the notice then stays
 * pending); the participant's level is not asked for builtin-topic
 * readers. The data-available trigger is reset whoever heard it. */
TEST_F(ReaderSampleListenerTest, NotifyPsReadersFirstAskingLevelDecides)
{
    enum Level { READER = 1, SUBSCRIBER = 2, PARTICIPANT = 4 };
    static int heard[3];
    heard[0] = heard[1] = heard[2] = 0;
    PRESPsReaderListener readerLevel = {};
    readerLevel.onDataAvailable = [](PRESPsReaderListener *, PRESPsReader *, REDAWorker *) {
        ++heard[0];
    };
    PRESPsReaderGroupListener subscriberLevel = {};
    subscriberLevel.readerListener.onDataAvailable = [](PRESPsReaderListener *, PRESPsReader *,
                                                        REDAWorker *) { ++heard[1]; };
    service->serviceListener.readerSection.readerListener.onDataAvailable =
        [](PRESPsReaderListener *, PRESPsReader *, REDAWorker *) { ++heard[2]; };
    struct Case {
        const char *name;
        uint32_t oid;
        int masks;     /* levels whose mask has data available */
        int listeners; /* levels with a listener */
        int heardAt;   /* index into heard, -1: nobody */
    } cases[] = {
        {"reader first", 0x104, READER | SUBSCRIBER | PARTICIPANT, READER | SUBSCRIBER, 0},
        {"reader's mask without its listener", 0x204, READER | SUBSCRIBER, SUBSCRIBER, -1},
        {"subscriber", 0x304, SUBSCRIBER | PARTICIPANT, READER | SUBSCRIBER, 1},
        {"participant", 0x404, PARTICIPANT, READER | SUBSCRIBER, 2},
        {"builtin-topic reader skips the participant", 0x53C, PARTICIPANT, READER | SUBSCRIBER,
         -1},
        {"builtin-topic reader, subscriber", 0x63C, SUBSCRIBER | PARTICIPANT, SUBSCRIBER, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsServiceReaderRW *rw = enabledReader(c.oid);
        ASSERT_NE(nullptr, rw);
        rw->listener = (c.listeners & READER) ? &readerLevel : nullptr;
        rw->listenerMask = (c.masks & READER) ? PRES_STATUS_DATA_AVAILABLE : 0;
        rw->groupListener = (c.listeners & SUBSCRIBER) ? &subscriberLevel : nullptr;
        rw->groupListenerMask = (c.masks & SUBSCRIBER) ? PRES_STATUS_DATA_AVAILABLE : 0;
        service->serviceListenerMask = (c.masks & PARTICIPANT) ? PRES_STATUS_DATA_AVAILABLE : 0;
        PRESStatusCondition_trigger(&rw->reader.statusCondition, PRES_STATUS_DATA_AVAILABLE, 0,
                                    worker);
        rw->reader.dataAvailablePending = 1;
        const int before[3] = {heard[0], heard[1], heard[2]};
        EXPECT_EQ(1, PRESPsService_notifyPsReaders(service, &group->group.selfWR, worker));
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(i == c.heardAt ? 1 : 0, heard[i] - before[i]) << "level " << i;
        }
        EXPECT_EQ(c.heardAt < 0 ? 1 : 0, rw->reader.dataAvailablePending);
        EXPECT_EQ(0u, rw->reader.statusCondition.changedStatuses & PRES_STATUS_DATA_AVAILABLE);
        rw->reader.dataAvailablePending = 0; /* later cases walk this reader too */
        rw->listenerMask = rw->groupListenerMask = 0;
    }
    service->serviceListenerMask = 0;
    service->serviceListener.readerSection.readerListener.onDataAvailable = nullptr;
}

/* A virtual heartbeat that the reader's queue has nothing to do with (a
 * plain queue: no virtual writers with availability, no application
 * acknowledgment) leaves the reader's read and query conditions as the
 * samples it holds make them: a keyless and a keyed reader holding an
 * unread sample keep both conditions triggered through the heartbeat,
 * and a take still clears them. */
TEST_F(ReaderSampleListenerTest, AVirtualHeartbeatLeavesTheConditionsAsTheSamplesMakeThem)
{
    const struct {
        const char *name;
        uint32_t oid;
    } cases[] = {{"keyless", 0x104}, {"keyed", 0x207}};
    bool writerMade = false;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const bool keyedReader = !PRESPsService_isKeylessQueueKind(c.oid);
        PRESPsServiceReaderRW *rw =
            enabledReader(c.oid, 256, [](PRESPsServiceReaderRW *r) { r->qos.reliable = 1; });
        ASSERT_NE(nullptr, rw);
        if (!writerMade) {
            ASSERT_NE(nullptr, makeWriter(1));
            writerMade = true;
        }
        RemoteWriterRO ref;
        PRESPsServiceMatchingRW *m = makeMatch(rw, 0, &ref, !keyedReader);
        ASSERT_NE(nullptr, m);
        if (keyedReader) {
            ASSERT_NE(nullptr, linkKeyedQueue(m, keyed(rw->queue)));
        }
        PRESReadCondition *unread = PRESPsReader_createReadCondition(
            &rw->reader, PRES_SAMPLE_STATE_NOT_READ, -1, -1, -1, worker);
        PRESQueryCondition *query = PRESPsReader_createQueryCondition(
            &rw->reader, PRES_SAMPLE_STATE_NOT_READ, -1, -1, -1, "x", psread::parametersOf({""}), 1,
            "PRESSpecialTestFilter", worker);
        ASSERT_TRUE(unread != nullptr && query != nullptr);
        const COMMENDReaderSampleListener &l = service->commendListeners.readerSampleListener;
        if (keyedReader) {
            jixtest::Datagram d = jixtest::dataOf(false, 5, 1);
            const JIXNtpTime now = {200, 1};
            COMMENDBitmap window;
            std::memset(&window, 0, sizeof window);
            window.lead = {0, 1};
            const REDASequenceNumber missing = {0, 2};
            EXPECT_EQ(
                1, l.onNewData(&l, &window, &missing, const_cast<MIGGeneratorSample *>(d.get()), -1,
                               &now, &ref, worker));
        } else {
            EXPECT_EQ(1, newData(ref, 1, 1, true));
        }
        ASSERT_EQ(1, PRESCondition_get_trigger_value(&unread->base, worker)) << "read condition";
        ASSERT_EQ(1, PRESCondition_get_trigger_value(&query->read.base, worker))
            << "query condition";
        const uint16_t stateBefore = rw->readTrigger.state;
        virtualHeartbeat(ref, JIXNtpTime{300, 0});
        EXPECT_EQ(stateBefore, rw->readTrigger.state) << "the reader's read-condition state";
        EXPECT_EQ(1, PRESCondition_get_trigger_value(&unread->base, worker))
            << "read condition after the heartbeat";
        EXPECT_EQ(1, PRESCondition_get_trigger_value(&query->read.base, worker))
            << "query condition after the heartbeat";
        psread::Lent lent = read(rw, 1, -1, -1);
        EXPECT_EQ(1, lent.sampleCount);
        finish(rw, lent);
        EXPECT_EQ(0, PRESCondition_get_trigger_value(&unread->base, worker)) << "after the take";
        EXPECT_EQ(0, PRESCondition_get_trigger_value(&query->read.base, worker))
            << "query condition after the take";
        int32_t reason = 0;
        EXPECT_EQ(1, PRESPsReader_destroyAllConditions(&rw->reader, &reason, worker));
    }
}

}  // namespace
