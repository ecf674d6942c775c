/* The walk over the local writers matched with a remote reader, on the
 * linking tests' fixture (writers enabled by the service's own enabling,
 * matched with remote readers by its own linking): which matches it
 * returns (established, compatible, crypto-ready or needing no crypto),
 * in which order, with the writer cursor on each match's writer, and
 * how it ends (the reader's run left, cursors finished, a start that
 * fails leaving nothing started). */
#include "PsServiceLinkWriterFixture.h"

#include "presentation/PsServiceMatchRemove.h"
#include "presentation/PsServiceWriterMatchingRemoteReader.h"

#include "datastruct/WorkerAreaSupport.h"
#include "support/FailureSweep.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace linkwriter;

class PsServiceWriterMatchingRemoteReaderTest : public PsServiceLinkWriterFixture {
protected:
    /* Writers 0x80000003 and 0x80000103 on "A", 0x80000203 on "B"; readers
     * 0x80000004 and 0x80000104 on "A", linked with the writers. */
    void SetUp() override
    {
        PsServiceLinkWriterFixture::SetUp();
        makeWriter(0x80000003, true, 0);
        makeWriter(0x80000103, false, 0);
        makeWriter(0x80000203, true, 1);
        for (uint32_t oid : {0x80000004u, 0x80000104u}) {
            RemoteReader d;
            d.oid = oid;
            d.reliable = false;
            const REDAWeakReference reader = addRemoteReader(d);
            ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker));
        }
        ASSERT_EQ(4u, matches().size());
    }

    /* The writers' object ids the walk for reader oid returns, read
     * through the writer cursor at each step. */
    std::vector<uint32_t> walk(uint32_t oid, REDAWorker *w = nullptr)
    {
        if (w == nullptr) w = worker;
        std::vector<uint32_t> out;
        PRESPsServiceWriterMatchingRemoteReaderIterator it(w);
        const MIGRtpsGuid guid = guidOf(oid);
        EXPECT_EQ(1, PRESPsService_getWriterMatchingRemoteReaderIterator(service, &it, &guid, w));
        while (PRESPsServiceWriterMatchingRemoteReaderIterator_findNext(&it, w)) {
            REDACursor *c = PRESPsServiceWriterMatchingRemoteReaderIterator_getWriterCursor(&it);
            /* the writer's record, open for the caller */
            auto *rw = static_cast<PRESPsServiceWriterRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
            EXPECT_NE(nullptr, rw);
            if (rw == nullptr) break;
            out.push_back(rw->writer.guid.objectId);
            REDACursor_finishReadWriteArea(c);
            /* the match the cursor stands on is the reader's */
            const auto *key =
                static_cast<const PRESPsServiceMatchKey *>(REDACursor_getKeyFnc(it.frame.at(0)));
            EXPECT_EQ(oid, key->remoteGuid.objectId);
            EXPECT_EQ(out.back(), key->localOid);
        }
        EXPECT_EQ(0, PRESPsServiceWriterMatchingRemoteReaderIterator_finish(&it));
        EXPECT_EQ(0, it.frame.depth());
        return out;
    }

    /* Changes the match of reader oid and writer writerOid. */
    template <typename Change>
    void changeMatch(uint32_t oid, uint32_t writerOid, Change change)
    {
        REDACursor *c = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service->writerReaderMatchCursor[0],
                                                                &c, nullptr, worker));
        const PRESPsServiceMatchKey key = {guidOf(oid), writerOid};
        ASSERT_TRUE(REDACursor_gotoKeyEqual(c, nullptr, &key));
        auto *rw = static_cast<PRESPsServiceMatchingRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
        ASSERT_NE(nullptr, rw);
        change(rw);
        REDACursor_finish(c);
    }
};

TEST_F(PsServiceWriterMatchingRemoteReaderTest, ReturnsEachReadyWriterOfTheReaderOnce)
{
    LogCapture log;
    /* the writer of "B" is not matched; the other reader's matches are
     * skipped */
    EXPECT_EQ((std::vector<uint32_t>{0x80000003, 0x80000103}), walk(0x80000004));
    EXPECT_EQ((std::vector<uint32_t>{0x80000003, 0x80000103}), walk(0x80000104));
    /* a reader matched with no writer */
    EXPECT_TRUE(walk(0x80000204).empty());
    EXPECT_TRUE(walk(0x00000004).empty());

    /* after the end, a next walk of the same iterator starts over */
    PRESPsServiceWriterMatchingRemoteReaderIterator it(worker);
    const MIGRtpsGuid guid = guidOf(0x80000004);
    ASSERT_EQ(1, PRESPsService_getWriterMatchingRemoteReaderIterator(service, &it, &guid, worker));
    int found = 0;
    while (PRESPsServiceWriterMatchingRemoteReaderIterator_findNext(&it, worker)) ++found;
    EXPECT_EQ(2, found);
    EXPECT_EQ(1, PRESPsServiceWriterMatchingRemoteReaderIterator_findNext(&it, worker));
    PRESPsServiceWriterMatchingRemoteReaderIterator_finish(&it);
    /* finishing twice is harmless; a finished iterator finds nothing */
    PRESPsServiceWriterMatchingRemoteReaderIterator_finish(&it);
    EXPECT_EQ(0, PRESPsServiceWriterMatchingRemoteReaderIterator_findNext(&it, worker));
    EXPECT_FALSE(log.contains("!")) << log.text();
}

TEST_F(PsServiceWriterMatchingRemoteReaderTest, SkipsMatchesNotReadyAndReturnsThemOnceReady)
{
    struct Case {
        const char *name;
        int32_t state;
        uint32_t compatible;
        bool cryptoHandle;
        int32_t cryptoReady;
        bool listed;
    };
    static int handle;
    const Case cases[] = {
        {"established", PRES_PS_SERVICE_MATCH_STATE_ACTIVE, 1, false, 0, true},
        {"remote inactive", PRES_PS_SERVICE_MATCH_STATE_INACTIVE, 1, false, 0, false},
        {"being removed", PRES_PS_SERVICE_MATCH_STATE_REMOVING, 1, false, 0, false},
        {"incompatible", PRES_PS_SERVICE_MATCH_STATE_ACTIVE, 0, false, 0, false},
        {"crypto pending", PRES_PS_SERVICE_MATCH_STATE_ACTIVE, 1, true, 0, false},
        {"crypto ready", PRES_PS_SERVICE_MATCH_STATE_ACTIVE, 1, true, 1, true},
    };
    LogCapture log;
    for (const Case &k : cases) {
        PRESPsServiceMatchingRW saved;
        changeMatch(0x80000004, 0x80000003, [&](PRESPsServiceMatchingRW *rw) {
            saved = *rw;
            rw->state = k.state;
            rw->compatible = k.compatible;
            rw->remoteCryptoHandle = k.cryptoHandle ? &handle : nullptr;
            rw->cryptoReady = k.cryptoReady;
        });
        const std::vector<uint32_t> expected =
            k.listed ? std::vector<uint32_t>{0x80000003, 0x80000103}
                     : std::vector<uint32_t>{0x80000103};
        EXPECT_EQ(expected, walk(0x80000004)) << k.name;
        changeMatch(0x80000004, 0x80000003, [&](PRESPsServiceMatchingRW *rw) { *rw = saved; });
    }
    EXPECT_FALSE(log.contains("!")) << log.text();

    /* the reader's matches removed: none listed, the other reader's stay */
    const MIGRtpsGuid reader = guidOf(0x80000004);
    ASSERT_EQ(1, PRESPsService_removeRemoteReaderInWrrTable(service, &reader, worker));
    EXPECT_TRUE(walk(0x80000004).empty());
    EXPECT_EQ(2u, walk(0x80000104).size());
}

TEST_F(PsServiceWriterMatchingRemoteReaderTest, AnIteratorLeftUnfinishedFinishesItsCursorsAtItsEnd)
{
    LogCapture log;
    const MIGRtpsGuid guid = guidOf(0x80000004);
    REDACursor *started[PRES_PS_SERVICE_WRITER_MATCHING_REMOTE_READER_DEPTH] = {};
    {
        PRESPsServiceWriterMatchingRemoteReaderIterator it(worker);
        ASSERT_EQ(1, PRESPsService_getWriterMatchingRemoteReaderIterator(service, &it, &guid, worker));
        ASSERT_EQ(1, PRESPsServiceWriterMatchingRemoteReaderIterator_findNext(&it, worker));
        /* a second start on the same iterator begins the walk again */
        ASSERT_EQ(1, PRESPsService_getWriterMatchingRemoteReaderIterator(service, &it, &guid, worker));
        ASSERT_EQ(PRES_PS_SERVICE_WRITER_MATCHING_REMOTE_READER_DEPTH, it.frame.depth());
        int found = 0;
        while (PRESPsServiceWriterMatchingRemoteReaderIterator_findNext(&it, worker)) ++found;
        EXPECT_EQ(2, found);
        for (int i = 0; i < it.frame.depth(); ++i) {
            started[i] = it.frame.at(i);
            EXPECT_TRUE((started[i]->flags & REDA_CURSOR_FLAG_STARTED) != 0) << i;
        }
        /* no _finish: the caller returns early */
    }
    for (REDACursor *c : started) {
        ASSERT_NE(nullptr, c);
        EXPECT_TRUE((c->flags & REDA_CURSOR_FLAG_STARTED) == 0) << "still started after the iterator";
        EXPECT_EQ(0, c->startEpoch) << "still holding back the table's frees";
    }
    EXPECT_EQ(2u, walk(0x80000004).size());
    EXPECT_FALSE(log.contains("!")) << log.text();
}

TEST_F(PsServiceWriterMatchingRemoteReaderTest, AStartThatFailsLeavesNothingStarted)
{
    /* a worker of its own, whose cursors are made on first use: each
     * allocation of the start fails in turn */
    bool writerCursorFailed = false;
    for (jixtest::AllocationFailureSweep sweep("iterator start", 1000, jixtest::SweptThreads::Calling);
         sweep.next();) {
        REDAWorker *w = REDAWorkerFactory_createWorker(factory, "query");
        ASSERT_NE(nullptr, w);
        PRESPsServiceWriterMatchingRemoteReaderIterator it(w);
        const MIGRtpsGuid guid = guidOf(0x80000004);
        LogCapture log;
        jixtest::AreaEntries held(w);
        sweep.arm();
        const int ok = PRESPsService_getWriterMatchingRemoteReaderIterator(service, &it, &guid, w);
        if (sweep.disarm()) {
            ASSERT_EQ(1, ok);
            EXPECT_EQ(2, it.frame.depth());
            PRESPsServiceWriterMatchingRemoteReaderIterator_finish(&it);
        } else {
            EXPECT_EQ(0, ok) << "step " << sweep.step();
            EXPECT_EQ(0, it.frame.depth()) << "step " << sweep.step();
            if (log.contains("!start pres psWriter")) writerCursorFailed = true;
        }
        EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
        REDAWorkerFactory_destroyWorker(factory, w);
    }
    EXPECT_TRUE(writerCursorFailed);
    /* the match cursor of a failed start was finished: a walk on another
     * worker and on the test's still works */
    EXPECT_EQ(2u, walk(0x80000004).size());
}

}  // namespace
