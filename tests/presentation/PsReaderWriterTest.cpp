/* Endpoint and group handles: the record road over every handle state,
 * areas, lock and unlock, instance handles, the walks over a group's
 * endpoints and over an endpoint's matches, and allocation-failure sweeps
 * of the walks' begins on a worker new to their tables. */
#include "presentation/PsReaderWriter.h"

#include "PsServiceTestSupport.h"
#include "datastruct/WorkerAreaSupport.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include "presentation/PresentationLog.h"

#include <functional>
#include <string>
#include <vector>

namespace {

using ScopedPresMasks = ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps>;

class PsReaderWriterTest : public PsServiceFixture {
protected:
    std::vector<uint32_t> writersOf(PRESPsWriterGroup *group, int32_t *count = nullptr)
    {
        std::vector<uint32_t> oids;
        PRESPsWriterIterator *it = nullptr;
        EXPECT_TRUE(PRESPsWriterGroup_beginGetPsWriters(group, &it, count, worker));
        if (it == nullptr) return oids;
        int reason = 0;
        while (PRESPsWriter *w = PRESPsWriterGroup_getNextPsWriter(group, &reason, it, worker)) {
            EXPECT_EQ(group, w->group);
            oids.push_back(w->guid.objectId);
        }
        EXPECT_EQ(PRES_RETCODE_OK, reason);
        EXPECT_TRUE(PRESPsWriterGroup_endGetPsWriters(group, it, worker));
        return oids;
    }

    /* The remote GUIDs a match walk reports, as object ids. */
    template <typename Endpoint, typename Begin, typename Next, typename End>
    std::vector<uint32_t> matchesOf(Endpoint *e, Begin begin, Next next, End end, int32_t *count)
    {
        std::vector<uint32_t> oids;
        PRESPsMatchIterator *it = nullptr;
        EXPECT_TRUE(begin(e, &it, count, worker));
        if (it == nullptr) return oids;
        int reason = 0;
        PRESInstanceHandle h = {};
        while (next(e, &reason, it, &h, worker)) {
            EXPECT_EQ(16, h.length);
            EXPECT_EQ(1, h.isValid);
            oids.push_back(static_cast<uint32_t>(h.keyHash[12]) << 24 |
                           static_cast<uint32_t>(h.keyHash[13]) << 16 |
                           static_cast<uint32_t>(h.keyHash[14]) << 8 | h.keyHash[15]);
        }
        EXPECT_EQ(PRES_RETCODE_ERROR, reason); /* the end reads as a failure */
        EXPECT_TRUE(end(e, it, worker));
        return oids;
    }

    ScopedPresMasks masks{0xFFFF, 0x3};
    int endpointData = 0;
};

/* The road from every handle kind in every state: which operations reach
 * the record, what they return and what they log. */
TEST_F(PsReaderWriterTest, RecordRoadOverHandleStates)
{
    struct Case {
        int32_t state;
        bool groupArea;    /* groups refuse 2 and 3 */
        bool endpointArea; /* endpoints take 1 only */
    };
    const Case cases[] = {{0, true, false}, {1, true, true}, {2, false, false}, {3, false, false}};
    uint32_t oid = 0x100;
    for (const Case &c : cases) {
        SCOPED_TRACE("state " + std::to_string(c.state));
        PRESPsWriterGroup *pub = makeWriterGroup(oid += 0x100, c.state);
        PRESPsReaderGroup *sub = makeReaderGroup(oid += 0x100, c.state);
        PRESPsWriterGroup *livePub = makeWriterGroup(oid += 0x100);
        PRESPsReaderGroup *liveSub = makeReaderGroup(oid += 0x100);
        PRESPsWriter *w = makeWriter(livePub, oid + 2, c.state);
        PRESPsReader *r = makeReader(liveSub, oid + 4, c.state);
        ASSERT_TRUE(pub && sub && w && r);
        withRecord<PRESPsServiceWriterRW>(
            service->writerCursor[0], w->selfWR, [&](PRESPsServiceWriterRW *rw) {
                rw->endpointData = &endpointData;
                rw->historyDriver = reinterpret_cast<PRESWriterHistoryDriver *>(&endpointData);
            });

        LogCapture log;
        EXPECT_EQ(c.groupArea ? publisherEA : nullptr, PRESPsWriterGroup_getEA(pub, worker));
        EXPECT_EQ(c.groupArea ? subscriberEA : nullptr, PRESPsReaderGroup_getEA(sub, worker));
        EXPECT_EQ(c.endpointArea ? publisherEA : nullptr, PRESPsWriter_getEA(w, worker));
        EXPECT_EQ(c.endpointArea ? subscriberEA : nullptr, PRESPsReader_getEA(r, worker));
        EXPECT_EQ(!c.groupArea,
                  log.contains("PRESPsWriterGroup_getEA:pres psWriterGroup already destroyed"));
        EXPECT_EQ(!c.groupArea,
                  log.contains("PRESPsReaderGroup_getEA:pres psReaderGroup already destroyed"));
        EXPECT_EQ(!c.endpointArea,
                  log.contains("PRESPsWriter_getEA:pres psWriter already destroyed"));
        EXPECT_EQ(!c.endpointArea,
                  log.contains("PRESPsReader_getEA:pres psReader already destroyed"));
        /* Nothing is left held by a getEA. */
        EXPECT_EQ(nullptr, REDAExclusiveArea_getOwner(publisherEA));
        EXPECT_EQ(nullptr, REDAExclusiveArea_getOwner(subscriberEA));

        log.clear();
        EXPECT_EQ(c.groupArea, PRESPsWriterGroup_lock(pub, worker) == 1);
        EXPECT_EQ(c.groupArea ? worker : nullptr, REDAExclusiveArea_getOwner(publisherEA));
        EXPECT_EQ(1, PRESPsWriterGroup_unlock(pub, worker));
        EXPECT_EQ(nullptr, REDAExclusiveArea_getOwner(publisherEA));
        EXPECT_EQ(c.endpointArea, PRESPsReader_lock(r, worker) == 1);
        EXPECT_EQ(1, PRESPsReader_unlock(r, worker));
        EXPECT_EQ(nullptr, REDAExclusiveArea_getOwner(subscriberEA));
        EXPECT_EQ(!c.endpointArea, log.contains("PRESPsReader_lock:!take semaphore"));
        EXPECT_EQ(!c.groupArea, log.contains("PRESPsWriterGroup_lock:!take semaphore"));

        EXPECT_EQ(c.endpointArea ? &endpointData : nullptr,
                  PRESPsWriter_getEndpointData(w, worker));
        EXPECT_EQ(nullptr, PRESPsReader_getEndpointData(r, worker)); /* never set */
        int reason = 0;
        EXPECT_NE(nullptr, PRESPsWriter_getWriterHistory(w, &reason, worker));
        EXPECT_EQ(PRES_RETCODE_OK, reason);
    }
}

/* A removed record is met at its weak reference: every operation fails
 * there, logs the table, and unlock still succeeds. */
TEST_F(PsReaderWriterTest, RemovedRecordsAreDetectedAtTheWeakReference)
{
    PRESPsWriterGroup *pub = makeWriterGroup(0x100);
    PRESPsWriter *w = makeWriter(pub, 0x102);
    ASSERT_TRUE(pub && w);
    removeRecord(service->writerCursor[0], w->selfWR);
    removeRecord(service->writerGroupCursor[0], pub->selfWR);

    LogCapture log;
    EXPECT_EQ(nullptr, PRESPsWriter_getEA(w, worker));
    EXPECT_TRUE(log.contains("PRESPsWriter_getEA:!goto WR pres psWriter")) << log.text();
    int reason = 0;
    EXPECT_EQ(nullptr, PRESPsWriter_getWriterHistory(w, &reason, worker));
    EXPECT_EQ(PRES_RETCODE_ERROR, reason);
    EXPECT_EQ(nullptr, PRESPsWriter_getEndpointData(w, worker));
    EXPECT_EQ(0, PRESPsWriter_lock(w, worker));
    EXPECT_EQ(1, PRESPsWriter_unlock(w, worker));
    EXPECT_EQ(0, PRESPsWriterGroup_lock(pub, worker));
    EXPECT_EQ(1, PRESPsWriterGroup_unlock(pub, worker));
    EXPECT_TRUE(log.contains("PRESPsWriterGroup_getEA:!goto WR pres psWriterGroup"));
    PRESPsWriterIterator *it = nullptr;
    EXPECT_EQ(0, PRESPsWriterGroup_beginGetPsWriters(pub, &it, nullptr, worker));
    EXPECT_TRUE(log.contains("PRESPsWriterGroup_beginGetPsWriters:!get PRESPsWriterGroup_lock"));
    /* Every cursor was finished on the way out. */
    EXPECT_EQ(nullptr, REDAExclusiveArea_getOwner(publisherEA));
}

TEST_F(PsReaderWriterTest, InstanceHandleIsTheGuidMostSignificantOctetFirst)
{
    PRESPsWriterGroup *pub = makeWriterGroup(0x100);
    PRESPsWriter *w = makeWriter(pub, 0x102);
    ASSERT_NE(nullptr, w);
    PRESInstanceHandle h;
    std::memset(&h, 0xee, sizeof h);
    PRESPsWriter_getInstanceHandle(w, &h);
    const uint8_t golden[16] = {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 1, 2};
    EXPECT_EQ(0, std::memcmp(golden, h.keyHash, 16));
    EXPECT_EQ(16, h.length);
    EXPECT_EQ(1, h.isValid);
    /* The group handles take the same encoding, with no record road. */
    PRESPsWriterGroup_getInstanceHandle(pub, &h);
    EXPECT_EQ(1, h.keyHash[14]);
    EXPECT_EQ(0, h.keyHash[15]);
}

/* Writers of two publishers in one bucket (the table hashes the group's
 * object id, 16 buckets: 0x100 and 0x110 share one), created out of
 * order: each walk yields only its own, in key order, and again after end. */
TEST_F(PsReaderWriterTest, PublishersWritersIterateApartInKeyOrder)
{
    PRESPsWriterGroup *a = makeWriterGroup(0x100);
    PRESPsWriterGroup *b = makeWriterGroup(0x110);
    PRESPsWriterGroup *empty = makeWriterGroup(0x120);
    ASSERT_TRUE(a && b && empty);
    for (uint32_t oid : {0x105u, 0x102u, 0x103u}) ASSERT_NE(nullptr, makeWriter(a, oid));
    /* A created, never enabled writer is walked too. */
    ASSERT_NE(nullptr, makeWriter(b, 0x1a2, PRES_PS_ENTITY_STATE_CREATED));
    ASSERT_NE(nullptr, makeWriter(b, 0x1a1));

    int32_t count = -1;
    EXPECT_EQ((std::vector<uint32_t>{0x102, 0x103, 0x105}), writersOf(a, &count));
    EXPECT_EQ(3, count);
    EXPECT_EQ((std::vector<uint32_t>{0x102, 0x103, 0x105}), writersOf(a));
    EXPECT_EQ((std::vector<uint32_t>{0x1a1, 0x1a2}), writersOf(b, &count));
    EXPECT_EQ(2, count);
    EXPECT_EQ(std::vector<uint32_t>{}, writersOf(empty, &count));
    EXPECT_EQ(0, count);
    EXPECT_EQ(nullptr, REDAExclusiveArea_getOwner(publisherEA));

    /* A walk that reached its end starts over on a further next, and the
     * group stays locked between begin and end. */
    PRESPsWriterIterator *it = nullptr;
    ASSERT_TRUE(PRESPsWriterGroup_beginGetPsWriters(b, &it, nullptr, worker));
    EXPECT_EQ(worker, REDAExclusiveArea_getOwner(publisherEA));
    int reason = 0;
    int yielded = 0;
    while (PRESPsWriterGroup_getNextPsWriter(b, &reason, it, worker) != nullptr) ++yielded;
    PRESPsWriter *again = PRESPsWriterGroup_getNextPsWriter(b, &reason, it, worker);
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(0x1a1u, again->guid.objectId);
    EXPECT_EQ(2, yielded);
    EXPECT_TRUE(PRESPsWriterGroup_endGetPsWriters(b, it, worker));
    EXPECT_EQ(nullptr, REDAExclusiveArea_getOwner(publisherEA));
}

/* A record that cannot be opened ends the walk with ERROR and rewinds it:
 * the next walk starts from the first writer. */
TEST_F(PsReaderWriterTest, WalkFailureRewindsWithError)
{
    PRESPsWriterGroup *pub = makeWriterGroup(0x100);
    PRESPsWriter *first = makeWriter(pub, 0x102);
    PRESPsWriter *second = makeWriter(pub, 0x103);
    ASSERT_TRUE(first && second);
    PRESPsWriterIterator *it = nullptr;
    ASSERT_TRUE(PRESPsWriterGroup_beginGetPsWriters(pub, &it, nullptr, worker));
    int reason = 0;
    EXPECT_EQ(first, PRESPsWriterGroup_getNextPsWriter(pub, &reason, it, worker));
    /* Another cursor of this worker holds the second record open. */
    REDACursor *holder = nullptr;
    ASSERT_NE(nullptr, openRecord(service->writerCursor[0], second->selfWR, &holder));
    {
        LogCapture log;
        EXPECT_EQ(nullptr, PRESPsWriterGroup_getNextPsWriter(pub, &reason, it, worker));
        EXPECT_EQ(PRES_RETCODE_ERROR, reason);
        EXPECT_TRUE(log.contains("PRESPsWriterGroup_getNextPsWriter:!modify pres psWriter"))
            << log.text();
    }
    REDACursor_finish(holder);
    EXPECT_EQ(first, PRESPsWriterGroup_getNextPsWriter(pub, &reason, it, worker));
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    EXPECT_TRUE(PRESPsWriterGroup_endGetPsWriters(pub, it, worker));
}

TEST_F(PsReaderWriterTest, SubscriberWalkYieldsEveryReaderWithoutFilter)
{
    PRESPsReaderGroup *sub = makeReaderGroup(0x200);
    PRESPsReaderGroup *other = makeReaderGroup(0x210);
    ASSERT_TRUE(sub && other);
    ASSERT_NE(nullptr, makeReader(sub, 0x207));
    ASSERT_NE(nullptr, makeReader(sub, 0x204, PRES_PS_ENTITY_STATE_CREATED));
    ASSERT_NE(nullptr, makeReader(other, 0x2a4));

    PRESPsReaderIterator *it = nullptr;
    int32_t count = -1;
    ASSERT_TRUE(PRESPsReaderGroup_beginGetPsReaders(sub, &it, &count, worker));
    EXPECT_EQ(2, count);
    std::vector<uint32_t> oids;
    int reason = 0;
    while (PRESPsReader *r =
               PRESPsReaderGroup_getNextPsReader(sub, &reason, it, 0, ~0u, ~0u, ~0u, worker)) {
        oids.push_back(r->guid.objectId);
    }
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    EXPECT_EQ((std::vector<uint32_t>{0x204, 0x207}), oids);

    /* The state-filtered walk passes over readers holding no sample (these
     * have no queue); it ends with OK. */
    EXPECT_EQ(nullptr,
              PRESPsReaderGroup_getNextPsReader(sub, &reason, it, 1, ~0u, ~0u, ~0u, worker));
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    EXPECT_TRUE(PRESPsReaderGroup_endGetPsReaders(sub, it, worker));
    EXPECT_EQ(nullptr, REDAExclusiveArea_getOwner(subscriberEA));
}

/* A worker holding an area at or above the group's level cannot begin,
 * and the failed begin leaves nothing locked. */
TEST_F(PsReaderWriterTest, BeginRefusedAboveTheGroupLevel)
{
    PRESPsWriterGroup *pub = makeWriterGroup(0x100);
    ASSERT_NE(nullptr, pub);
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, remoteEndpointEA));
    LogCapture log;
    PRESPsWriterIterator *it = nullptr;
    EXPECT_EQ(0, PRESPsWriterGroup_beginGetPsWriters(pub, &it, nullptr, worker));
    EXPECT_TRUE(log.contains("PRESPsWriterGroup_lock:!take semaphore"));
    EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, remoteEndpointEA));
    EXPECT_EQ(nullptr, REDAExclusiveArea_getOwner(publisherEA));
}

/* Matched readers of a writer: only established, compatible matches of
 * this writer; begin's count is the whole table. */
TEST_F(PsReaderWriterTest, MatchedReadersNeedEstablishedCompatibleMatches)
{
    PRESPsWriterGroup *pub = makeWriterGroup(0x100);
    PRESPsWriter *w = makeWriter(pub, 0x102);
    PRESPsWriter *other = makeWriter(pub, 0x103);
    ASSERT_TRUE(w && other);
    const MIGRtpsGuid remote = {7, 8, 9, 0};
    struct Match {
        PRESPsWriter *writer;
        uint32_t remoteOid;
        int32_t state;
        int32_t compatible;
    };
    const Match matches[] = {{w, 0x10, 1, 1}, {w, 0x11, 0, 1},     {w, 0x12, 1, 0},
                             {w, 0x13, 2, 1}, {other, 0x14, 1, 1}, {w, 0x15, 1, 1}};
    for (const Match &m : matches) {
        MIGRtpsGuid g = remote;
        g.objectId = m.remoteOid;
        addWriterMatch(m.writer, g, m.state, m.compatible);
    }
    int32_t count = -1;
    EXPECT_EQ(
        (std::vector<uint32_t>{0x10, 0x15}),
        matchesOf(w, PRESPsWriter_beginGetMatchingPsReaders, PRESPsWriter_getNextMatchingPsReader,
                  PRESPsWriter_endGetMatchingPsReaders, &count));
    EXPECT_EQ(6, count);
    EXPECT_EQ(std::vector<uint32_t>{0x14},
              matchesOf(other, PRESPsWriter_beginGetMatchingPsReaders,
                        PRESPsWriter_getNextMatchingPsReader, PRESPsWriter_endGetMatchingPsReaders,
                        nullptr));
    EXPECT_EQ(nullptr, REDAExclusiveArea_getOwner(publisherEA));
    EXPECT_EQ(nullptr, REDAExclusiveArea_getOwner(remoteEndpointEA));
}

/* Matched writers of a reader: a remote writer with several match records
 * is reported once, with the GUID the match keeps; unestablished,
 * incompatible, non-primary and excluded matches are not reported. */
TEST_F(PsReaderWriterTest, MatchedWritersReportThePrimaryMatchOnce)
{
    PRESPsReaderGroup *sub = makeReaderGroup(0x200);
    PRESPsReader *r = makeReader(sub, 0x204);
    ASSERT_NE(nullptr, r);
    struct Match {
        uint32_t keyOid;  /* the match's key */
        uint32_t keptOid; /* the remote writer record's */
        int32_t state, compatible, primary, exclusion;
    };
    const Match matches[] = {
        {0x30, 0x30, 1, 1, 1, 0}, /* reported */
        {0x31, 0x30, 1, 1, 0, 0}, /* a second match of 0x30: not primary */
        {0x40, 0x40, 0, 1, 1, 0}, /* not established */
        {0x50, 0x50, 1, 0, 1, 0}, /* incompatible */
        {0x60, 0x60, 1, 1, 1, 1}, /* excluded */
        {0x71, 0x70, 1, 1, 1, 0}, /* reported as the kept 0x70 */
    };
    for (const Match &m : matches) {
        const MIGRtpsGuid key = {7, 8, 9, m.keyOid};
        const MIGRtpsGuid kept = {7, 8, 9, m.keptOid};
        addReaderMatch(r, key, kept, m.state, m.compatible, m.primary, m.exclusion);
    }
    int32_t count = -1;
    EXPECT_EQ(
        (std::vector<uint32_t>{0x30, 0x70}),
        matchesOf(r, PRESPsReader_beginGetMatchingPsWriters, PRESPsReader_getNextMatchingPsWriter,
                  PRESPsReader_endGetMatchingPsWriters, &count));
    EXPECT_EQ(6, count);
    EXPECT_EQ(nullptr, REDAExclusiveArea_getOwner(subscriberEA));
}

/* The four walks begun by a worker that never used their tables, whose
 * cursors are made at the begin: every failed run returns 0, logged, with
 * the worker's areas as it found them and the group's and endpoints' areas
 * free; the complete one walks what a walk on the main worker does. */
TEST_F(PsReaderWriterTest, WalkBeginFailureSweepOnANewWorkerLeavesNothingLocked)
{
    PRESPsWriterGroup *pub = makeWriterGroup(0x100);
    PRESPsReaderGroup *sub = makeReaderGroup(0x200);
    ASSERT_TRUE(pub && sub);
    PRESPsWriter *w = makeWriter(pub, 0x102);
    ASSERT_NE(nullptr, makeWriter(pub, 0x103));
    PRESPsReader *r = makeReader(sub, 0x204);
    ASSERT_TRUE(w && r);
    addWriterMatch(w, {7, 8, 9, 0x10}, 1, 1);
    addReaderMatch(r, {7, 8, 9, 0x30}, {7, 8, 9, 0x30}, 1, 1, 1, 0);
    /* A walk: begin, then next until the end; returns what it yielded. */
    struct Case {
        const char *name;
        std::function<int(REDAWorker *, void **)> begin;
        std::function<int(REDAWorker *, void *)> walk; /* yields, then ends */
        int yields;
    };
    const auto matchWalk = [](auto *e, auto next, auto end) {
        return [e, next, end](REDAWorker *other, void *it) {
            auto *iterator = static_cast<PRESPsMatchIterator *>(it);
            int reason = 0, n = 0;
            PRESInstanceHandle h = {};
            while (next(e, &reason, iterator, &h, other)) ++n;
            EXPECT_TRUE(end(e, iterator, other));
            return n;
        };
    };
    const Case cases[] = {
        {"writers of a publisher",
         [&](REDAWorker *other, void **it) {
             return PRESPsWriterGroup_beginGetPsWriters(
                 pub, reinterpret_cast<PRESPsWriterIterator **>(it), nullptr, other);
         },
         [&](REDAWorker *other, void *it) {
             auto *iterator = static_cast<PRESPsWriterIterator *>(it);
             int reason = 0, n = 0;
             while (PRESPsWriterGroup_getNextPsWriter(pub, &reason, iterator, other)) ++n;
             EXPECT_TRUE(PRESPsWriterGroup_endGetPsWriters(pub, iterator, other));
             return n;
         },
         2},
        {"readers of a subscriber",
         [&](REDAWorker *other, void **it) {
             return PRESPsReaderGroup_beginGetPsReaders(
                 sub, reinterpret_cast<PRESPsReaderIterator **>(it), nullptr, other);
         },
         [&](REDAWorker *other, void *it) {
             auto *iterator = static_cast<PRESPsReaderIterator *>(it);
             int reason = 0, n = 0;
             while (PRESPsReaderGroup_getNextPsReader(sub, &reason, iterator, 0, ~0u, ~0u, ~0u,
                                                      other)) {
                 ++n;
             }
             EXPECT_TRUE(PRESPsReaderGroup_endGetPsReaders(sub, iterator, other));
             return n;
         },
         1},
        {"matched readers of a writer",
         [&](REDAWorker *other, void **it) {
             return PRESPsWriter_beginGetMatchingPsReaders(
                 w, reinterpret_cast<PRESPsMatchIterator **>(it), nullptr, other);
         },
         matchWalk(w, PRESPsWriter_getNextMatchingPsReader, PRESPsWriter_endGetMatchingPsReaders),
         1},
        {"matched writers of a reader",
         [&](REDAWorker *other, void **it) {
             return PRESPsReader_beginGetMatchingPsWriters(
                 r, reinterpret_cast<PRESPsMatchIterator **>(it), nullptr, other);
         },
         matchWalk(r, PRESPsReader_getNextMatchingPsWriter, PRESPsReader_endGetMatchingPsWriters),
         1},
    };
    for (const Case &c : cases) {
        for (jixtest::AllocationFailureSweep sweep(c.name); sweep.next();) {
            const std::string where = std::string(c.name) + " step " + std::to_string(sweep.step());
            REDAWorker *other = REDAWorkerFactory_createWorker(factory, "other");
            ASSERT_NE(nullptr, other);
            jixtest::AreaEntries held(other);
            void *it = nullptr;
            int ok;
            {
                LogCapture log;
                sweep.arm();
                ok = c.begin(other, &it);
                if (!sweep.disarm()) {
                    EXPECT_EQ(0, ok) << where;
                    EXPECT_FALSE(log.lines().empty()) << where << ": logged";
                    EXPECT_TRUE(held.unchanged()) << where << ": " << held.now();
                }
            }
            if (ok) {
                EXPECT_EQ(c.yields, c.walk(other, it)) << where;
                EXPECT_TRUE(held.unchanged()) << where << ": " << held.now();
            }
            EXPECT_EQ(nullptr, REDAExclusiveArea_getOwner(publisherEA)) << where;
            EXPECT_EQ(nullptr, REDAExclusiveArea_getOwner(subscriberEA)) << where;
            EXPECT_EQ(nullptr, REDAExclusiveArea_getOwner(remoteEndpointEA)) << where;
            REDAWorkerFactory_destroyWorker(factory, other);
        }
    }
}

}  // namespace
