/* The ordered subscriber walk: readers in the order of a real group sample
 * list, once per run, begin's reader-run count, the iterator put back at
 * end; the table walk while the iterator is not in use; a group without a
 * list or an iterator not attached; the worker's iterator that cannot be
 * made. */
#include "presentation/PsReaderWriter.h"

#include "PsServiceTestSupport.h"
#include "support/FailureSweep.h"
#include "datastruct/WorkerAreaSupport.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include "presentation/PresentationLog.h"
#include "presentation/PsReaderQueue.h"
#include "presentation/PsReaderQueueGroupSampleList.h"

#include <string>
#include <vector>

namespace {

using ScopedPresMasks = ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps>;

/* One sample of a reader in the group's list, with the states it reads. */
struct Sample {
    PRESPsReaderQueueGroupSampleNode node{};
    int32_t sampleState = PRES_SAMPLE_STATE_NOT_READ;
    int32_t viewState = PRES_VIEW_STATE_NEW;
    int32_t instanceState = PRES_INSTANCE_STATE_ALIVE;
};

class PsReaderWriterOrderedTest : public PsServiceFixture {
protected:
    void SetUp() override
    {
        PsServiceFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        sub = makeReaderGroup(0x200);
        ASSERT_NE(nullptr, sub);
        readerA = makeReader(sub, 0x201);
        readerB = makeReader(sub, 0x202);
        ASSERT_TRUE(readerA && readerB);
        /* What subscriber creation does for group scope, ordered access. */
        registration = REDAWorkerFactory_createObjectPerWorker(
            factory, "group sample iterator", PRESPsReaderQueueGroupSampleIterator_new, nullptr,
            PRESPsReaderQueueGroupSampleIterator_delete, nullptr);
        ASSERT_NE(nullptr, registration);
        PRESPsReaderQueueGroupSampleList_initialize(&list);
        sub->accessScope = PRES_ACCESS_SCOPE_GROUP;
        sub->orderedAccess = 1;
        sub->groupSampleIteratorPerWorker = registration;
        sub->groupSampleList = &list;
    }

    void TearDown() override
    {
        REDAWorkerFactory_destroyObjectPerWorker(factory, registration, worker);
        PsServiceFixture::TearDown();
    }

    /* Adds one sample per letter of readers ('A' or 'B'; lower case: READ). */
    void addSamples(const std::string &readers)
    {
        samples = std::vector<Sample>(readers.size());
        for (size_t i = 0; i < readers.size(); ++i) {
            Sample &s = samples[i];
            const char c = readers[i];
            s.sampleState = (c >= 'a') ? PRES_SAMPLE_STATE_READ : PRES_SAMPLE_STATE_NOT_READ;
            s.node.reader = (c == 'A' || c == 'a') ? readerA : readerB;
            s.node.entry = &s;
            s.node.sampleState = &s.sampleState;
            s.node.viewState = &s.viewState;
            s.node.instanceState = &s.instanceState;
            PRESPsReaderQueueGroupSampleList_addSample(&list, &s.node);
        }
    }

    /* The worker's iterator attached and in use, as begin access leaves it. */
    PRESPsReaderQueueGroupSampleIterator *enterAccess()
    {
        auto *it = static_cast<PRESPsReaderQueueGroupSampleIterator *>(
            REDAWorker_assertObject(worker, registration));
        if (it == nullptr) return nullptr;
        PRESPsReaderQueueGroupSampleIterator_attach(it, &list);
        it->inUseCount = 1;
        return it;
    }

    /* The readers a whole walk yields, as letters ('?' for another). */
    std::string walk(int32_t *count, uint32_t sampleStates = ~0u)
    {
        std::string yielded;
        PRESPsReaderIterator *it = nullptr;
        EXPECT_TRUE(PRESPsReaderGroup_beginGetPsReaders(sub, &it, count, worker));
        if (it == nullptr) return "(no begin)";
        EXPECT_EQ(worker, REDAExclusiveArea_getOwner(subscriberEA));
        int reason = PRES_RETCODE_ERROR;
        while (PRESPsReader *r = PRESPsReaderGroup_getNextPsReader(sub, &reason, it, 0,
                                                                   sampleStates, ~0u, ~0u,
                                                                   worker)) {
            yielded += r == readerA ? 'A' : r == readerB ? 'B' : '?';
            if (yielded.size() > 16) break; /* a walk that never ends */
        }
        EXPECT_EQ(PRES_RETCODE_OK, reason);
        EXPECT_TRUE(PRESPsReaderGroup_endGetPsReaders(sub, it, worker));
        EXPECT_EQ(nullptr, REDAExclusiveArea_getOwner(subscriberEA));
        return yielded;
    }

    ScopedPresMasks masks{0xFFFF, 0x3};
    PRESPsReaderGroup *sub = nullptr;
    PRESPsReader *readerA = nullptr;
    PRESPsReader *readerB = nullptr;
    REDAObjectPerWorker *registration = nullptr;
    PRESPsReaderQueueGroupSampleList list{};
    std::vector<Sample> samples;
};

/* A reader once per run, from where the iterator stands, under the masks;
 * begin reports the list's runs whatever the start, and end puts the
 * iterator back where begin found it. */
TEST_F(PsReaderWriterOrderedTest, ReaderOncePerRunAndEndRestoresThePosition)
{
    struct Case {
        const char *samples;
        int start; /* sample the iterator stands on; -1 the end */
        uint32_t sampleStates;
        const char *yielded;
        int32_t count;
    };
    const Case cases[] = {
        {"AABA", 0, ~0u, "ABA", 3},
        {"AABA", 1, ~0u, "ABA", 3},
        {"AABA", 2, ~0u, "BA", 3},
        {"AABA", 3, ~0u, "A", 3},
        {"AABA", -1, ~0u, "", 3},
        /* B's sample is read: NOT_READ alone joins the two runs of A. */
        {"AAbA", 0, PRES_SAMPLE_STATE_NOT_READ, "A", 3},
        /* A read first sample: reposition moves onto the next that fits. */
        {"aBBA", 0, PRES_SAMPLE_STATE_NOT_READ, "BA", 3},
        {"ABAB", 0, ~0u, "ABAB", 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.samples) + " from " + std::to_string(c.start));
        PRESPsReaderQueueGroupSampleList_initialize(&list);
        addSamples(c.samples);
        PRESPsReaderQueueGroupSampleIterator *it = enterAccess();
        ASSERT_NE(nullptr, it);
        PRESPsReaderQueueGroupSampleNode *start =
            c.start < 0 ? nullptr : &samples[static_cast<size_t>(c.start)].node;
        it->current = start;

        int32_t count = -1;
        EXPECT_EQ(c.yielded, walk(&count, c.sampleStates));
        EXPECT_EQ(c.count, count);
        EXPECT_EQ(start, it->current);
        EXPECT_EQ(&list, it->list);
        /* The walk can be made again from the same place. */
        EXPECT_EQ(c.yielded, walk(nullptr, c.sampleStates));
        PRESPsReaderQueueGroupSampleIterator_detach(it);
        it->inUseCount = 0;
    }
}

/* Outside begin access (the iterator not in use) the subscriber is walked
 * in key order and begin counts its endpoints; the iterator is untouched. */
TEST_F(PsReaderWriterOrderedTest, TableWalkWhileTheIteratorIsNotInUse)
{
    addSamples("BAB");
    PRESPsReaderQueueGroupSampleIterator *it = enterAccess();
    ASSERT_NE(nullptr, it);
    it->inUseCount = 0;
    it->current = &samples[1].node;
    int32_t count = -1;
    EXPECT_EQ("AB", walk(&count));
    EXPECT_EQ(2, count);
    EXPECT_EQ(&samples[1].node, it->current);

    /* Topic scope keeps no order: the table walk even while in use. */
    it->inUseCount = 1;
    sub->accessScope = PRES_ACCESS_SCOPE_TOPIC;
    EXPECT_EQ("AB", walk(&count));
    EXPECT_EQ(2, count);
    EXPECT_EQ(&samples[1].node, it->current);
}

/* In use, but no list to walk: count 0 and nothing yielded. */
TEST_F(PsReaderWriterOrderedTest, NothingWithoutAnAttachedList)
{
    addSamples("AB");
    PRESPsReaderQueueGroupSampleIterator *it = enterAccess();
    ASSERT_NE(nullptr, it);

    /* The group keeps no list. */
    sub->groupSampleList = nullptr;
    int32_t count = -1;
    EXPECT_EQ("", walk(&count));
    EXPECT_EQ(0, count);
    EXPECT_EQ(&samples[0].node, it->current);

    /* The group's list, the iterator detached from it. */
    sub->groupSampleList = &list;
    PRESPsReaderQueueGroupSampleIterator_detach(it);
    count = -1;
    EXPECT_EQ("", walk(&count));
    EXPECT_EQ(0, count);
    EXPECT_EQ(nullptr, it->list);
}

/* A worker whose iterator cannot be made: begin fails with the log and
 * leaves nothing locked, at whichever allocation the heap refuses. */
TEST_F(PsReaderWriterOrderedTest, IteratorThatCannotBeMadeFailsBegin)
{
    bool sawCreateFailure = false;
    for (jixtest::AllocationFailureSweep sweep("ordered begin"); sweep.next();) {
        REDAWorker *other = REDAWorkerFactory_createWorker(factory, "other");
        ASSERT_NE(nullptr, other);
        PRESPsReaderIterator *it = nullptr;
        int32_t count = -1;
        int ok;
        jixtest::AreaEntries held(other);
        {
            LogCapture log;
            sweep.arm();
            ok = PRESPsReaderGroup_beginGetPsReaders(sub, &it, &count, other);
            if (!sweep.disarm()) {
                EXPECT_EQ(0, ok) << "step " << sweep.step();
                EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
                if (log.contains("PRESPsReaderGroup_beginGetPsReaders:!create worker-specific "
                                 "object")) {
                    sawCreateFailure = true;
                }
            }
        }
        if (ok) {
            /* The new worker's iterator is not in use: the table walk. */
            int reason = PRES_RETCODE_ERROR;
            EXPECT_EQ(readerA,
                      PRESPsReaderGroup_getNextPsReader(sub, &reason, it, 0, ~0u, ~0u, ~0u, other));
            EXPECT_TRUE(PRESPsReaderGroup_endGetPsReaders(sub, it, other));
            EXPECT_EQ(2, count);
            EXPECT_TRUE(held.unchanged()) << "step " << sweep.step() << ": " << held.now();
        }
        EXPECT_EQ(nullptr, REDAExclusiveArea_getOwner(subscriberEA));
        REDAWorkerFactory_destroyWorker(factory, other);
    }
    EXPECT_TRUE(sawCreateFailure);
}

}  // namespace
