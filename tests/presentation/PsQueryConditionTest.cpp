/* Query conditions of readers whose queues the service made: shared slots
 * up to 32, the lowest free slot, the special test filter, a registered
 * test filter type (a multiple-of filter that can fail to compile), new
 * parameters (also from two threads), conditions left without a filter,
 * reads and takes with a condition, and a reference model of read and
 * query conditions through random injections, reads, takes and loan
 * returns. */
#include "presentation/PsQueryCondition.h"

#include "presentation/ContentFilterType.h"
#include "presentation/CursorTestSupport.h"
#include "presentation/PsReaderQueueImpl.h"
#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceImpl.h"

#include "PsReaderReadFixture.h"
#include "datastruct/PoolDrainSupport.h"
#include "platform/Heap.h"
#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using psread::Lent;
using psread::parametersOf;

/* The test filter "MultipleOf": parameter 0 is a divisor; the sample
 * passes when its value is a multiple of it. "bad" fails to compile. */
int g_compiled = 0; /* compiled filters not finalized */
void *compileMultiple(int32_t, void *, const char *, const char **parameters, int32_t count, void *,
                      const char *, void *, int32_t *errorCode)
{
    if (count < 1 || std::strcmp(parameters[0], "bad") == 0) {
        *errorCode = 7;
        return nullptr;
    }
    int32_t *divisor = nullptr;
    if (JIXOsapiHeap_allocateStructure(&divisor, int32_t) == nullptr) {
        *errorCode = 8;
        return nullptr;
    }
    *divisor = std::atoi(parameters[0]);
    if (*divisor <= 0) *divisor = 1;
    *errorCode = 0;
    ++g_compiled;
    return divisor;
}
int evaluateMultiple(int32_t, void *, void *compiled, const void *sample, const void *)
{
    return static_cast<const psrq::Data *>(sample)->a % *static_cast<int32_t *>(compiled) == 0;
}
void finalizeMultiple(int32_t, void *, void *compiled)
{
    --g_compiled;
    JIXOsapiHeap_freeStructure(static_cast<int32_t *>(compiled));
}

class QueryConditionTest : public psread::ReaderReadFixture {
protected:
    void SetUp() override
    {
        psread::ReaderReadFixture::SetUp();
        PRESContentFilterTypeFunctions f;
        std::memset(&f, 0, sizeof f);
        f.compile = compileMultiple;
        f.evaluate = evaluateMultiple;
        f.finalize = finalizeMultiple;
        int reason = 0;
        ASSERT_TRUE(PRESParticipant_registerContentFilterType(participant, &reason, "MultipleOf",
                                                              &f, 0, worker));
        g_compiled = 0;
    }
    void TearDown() override
    {
        EXPECT_EQ(0, g_compiled) << "every compiled filter finalized";
        psread::ReaderReadFixture::TearDown();
    }

    /* 32 slots and room for every sample the model injects */
    static void allSlots(PRESPsServiceReaderRW *rw)
    {
        rw->qos.readerResourceLimits.maxQueryConditionFilters = 32;
        rw->qos.resourceLimits.maxSamples = 1000;
        rw->qos.resourceLimits.maxSamplesPerInstance = 1000;
    }

    PRESQueryCondition *create(PRESPsServiceReaderRW *rw, const std::string &divisor,
                               int32_t sampleStates = -1, const char *type = "MultipleOf")
    {
        return PRESPsReader_createQueryCondition(&rw->reader, sampleStates, -1, -1, -1, "x",
                                                 parametersOf({divisor}), 1, type, worker);
    }
    int32_t slotOf(const PRESQueryCondition *c) const
    {
        return c->slot != nullptr ? c->slot->index : -1;
    }
    void inject(PRESPsServiceReaderRW *rw, int32_t a)
    {
        const psrq::Data d = {a, a};
        const JIXNtpTime now = {100 + a, 0};
        const uint8_t key[16] = {9};
        ASSERT_EQ(1, PRESPsReader_addSample(&rw->reader, jixtest::copyPlainSampleIn<psrq::Data>, &d, psread::kWriters,
                                            key, &now, 0, &now, &now, worker));
    }
    /* An enabled keyed reader whose queue holds six samples of two
     * instances, seen by the reader. */
    PRESPsServiceReaderRW *keyedReaderHoldingSix()
    {
        PRESPsServiceReaderRW *rw = enabledReader(0x107, 256, [](PRESPsServiceReaderRW *r) {
            r->qos.readerResourceLimits.maxQueryConditionFilters = 4;
            r->qos.resourceLimits.maxSamples = 100;
            r->qos.resourceLimits.maxSamplesPerInstance = 100;
        });
        if (rw == nullptr) return nullptr;
        addKeyed(rw->queue, 1, 3);
        addKeyed(rw->queue, 2, 3);
        Lent none = read(rw, 0, -1, -1, PRES_SAMPLE_STATE_READ);
        EXPECT_EQ(0, none.sampleCount);
        return rw;
    }
    static int value(PRESQueryCondition *c, REDAWorker *worker)
    {
        return PRESCondition_get_trigger_value(&c->read.base, worker);
    }
};

TEST(QueryConditionSlots, BitTableAndLowestFreeSlot)
{
    for (int n = 0; n < 32; ++n) {
        EXPECT_EQ(n, PRESPsReaderBitToIndex[(1ull << n) % 37]);
        EXPECT_EQ(n, PRESQueryCondition_lowestFreeSlot((1u << n) - 1u));
    }
    EXPECT_EQ(-1, PRESPsReaderBitToIndex[0]);
    EXPECT_EQ(-1, PRESQueryCondition_lowestFreeSlot(0xFFFFFFFFu));
    EXPECT_EQ(1, PRESQueryCondition_lowestFreeSlot(0xFFFFFFFDu));
    EXPECT_EQ(0, PRESQueryCondition_lowestFreeSlot(0x10u));
}

/* Identical class, expression and parameters share a slot; 32 different
 * filters fill every slot, the 33rd is refused unless it shares; a freed
 * slot is the next one taken; the reader's own maximum holds too. */
TEST_F(QueryConditionTest, SharedSlotsUpToThirtyTwo)
{
    PRESPsServiceReaderRW *rw = enabledReader(0x104, 256, allSlots);
    ASSERT_NE(nullptr, rw);
    std::vector<PRESQueryCondition *> conditions;
    for (int i = 1; i <= 32; ++i) {
        PRESQueryCondition *c = create(rw, std::to_string(i));
        ASSERT_NE(nullptr, c) << i;
        EXPECT_EQ(i - 1, slotOf(c));
        conditions.push_back(c);
    }
    EXPECT_EQ(0xFFFFFFFFu, PRESQueryCondition_slotsInUse(rw));
    {
        LogCapture log;
        EXPECT_EQ(nullptr, create(rw, "33"));
        EXPECT_TRUE(log.contains("QueryConditionContentFilterCount maximum")) << log.text();
    }
    PRESQueryCondition *twin = create(rw, "7");
    ASSERT_NE(nullptr, twin);
    EXPECT_EQ(6, slotOf(twin));
    EXPECT_EQ(2, twin->slot->useCount);
    EXPECT_EQ(33, PRESPsReader_getQueryConditionCount(&rw->reader, worker));
    EXPECT_EQ(twin, PRESPsReader_getFirstQueryCondition(&rw->reader, worker));
    EXPECT_EQ(conditions.back(), PRESPsReader_getNextQueryCondition(&rw->reader, twin, worker));

    EXPECT_EQ(PRES_RETCODE_OK, PRESPsReader_deleteQueryCondition(&rw->reader, twin, worker));
    EXPECT_EQ(0xFFFFFFFFu, PRESQueryCondition_slotsInUse(rw)) << "the other user keeps it";
    EXPECT_EQ(PRES_RETCODE_OK,
              PRESPsReader_deleteQueryCondition(&rw->reader, conditions[6], worker));
    EXPECT_EQ(0xFFFFFFBFu, PRESQueryCondition_slotsInUse(rw));
    PRESQueryCondition *next = create(rw, "40");
    ASSERT_NE(nullptr, next);
    EXPECT_EQ(6, slotOf(next));

    /* another reader's condition is not this one's */
    PRESPsServiceReaderRW *other = enabledReader(0x204);
    ASSERT_NE(nullptr, other);
    {
        LogCapture log;
        EXPECT_EQ(PRES_RETCODE_INCONSISTENT_STATE,
                  PRESPsReader_deleteQueryCondition(&other->reader, next, worker));
        EXPECT_TRUE(log.contains("reader not owner"));
    }
    /* the default maximum of 4 slots */
    for (int i = 1; i <= 4; ++i) ASSERT_NE(nullptr, create(other, std::to_string(i)));
    {
        LogCapture log;
        EXPECT_EQ(nullptr, create(other, "5"));
        EXPECT_TRUE(log.contains("QueryConditionContentFilterCount maximum"));
    }
    int32_t reason = 0;
    EXPECT_EQ(1, PRESPsReader_destroyAllConditions(&rw->reader, &reason, worker));
    EXPECT_EQ(1, PRESPsReader_destroyAllConditions(&other->reader, &reason, worker));
    EXPECT_EQ(0u, PRESQueryCondition_slotsInUse(rw));
    EXPECT_EQ(nullptr, rw->created.queryConditionSlots);
    EXPECT_EQ(0, service->queryConditionCount);
}

/* The deletion and the clearance both kinds share, with the reader's
 * record already open or under a cursor: a read and a query condition
 * each deleted through the one deletion (the slot kept by its other user),
 * another reader's condition refused, and every condition left (read and
 * query) cleared through the cursor's record. */
TEST_F(QueryConditionTest, OneDeletionAndOneClearanceServeBothKinds)
{
    PRESPsServiceReaderRW *rw = enabledReader(0x104);
    PRESPsServiceReaderRW *other = enabledReader(0x204);
    ASSERT_TRUE(rw != nullptr && other != nullptr);
    PRESReadCondition *read = PRESPsReader_createReadCondition(&rw->reader, -1, -1, -1, -1, worker);
    PRESQueryCondition *first = create(rw, "2");
    PRESQueryCondition *second = create(rw, "2");
    PRESQueryCondition *foreign = create(other, "3");
    ASSERT_TRUE(read && first && second && foreign);
    ASSERT_EQ(first->slot, second->slot);
    {
        REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, "test", worker);
        REDACursor *cursor = nullptr;
        PRESPsServiceReaderRW *record = PRESPsReader_getRwReader(&rw->reader, frame, &cursor);
        ASSERT_EQ(rw, record);
        int32_t reason = 0;
        EXPECT_EQ(1, PRESPsReader_deleteReadOrQueryConditionWithCursor(
                         &rw->reader, &reason, &first->read, cursor, record, worker));
        EXPECT_EQ(PRES_RETCODE_OK, reason);
        EXPECT_EQ(1, second->slot->useCount) << "the slot stays with its other user";
        EXPECT_EQ(1u, PRESQueryCondition_slotsInUse(rw));
        EXPECT_EQ(1, PRESPsReader_deleteReadOrQueryConditionWithCursor(
                         &rw->reader, &reason, read, cursor, record, worker));
        EXPECT_EQ(0, record->readConditionCount);
        LogCapture log;
        EXPECT_EQ(0, PRESPsReader_deleteReadOrQueryConditionWithCursor(
                         &rw->reader, &reason, &foreign->read, cursor, record, worker));
        EXPECT_EQ(PRES_RETCODE_ERROR, reason);
        EXPECT_TRUE(log.contains("reader not owner")) << log.text();
    }
    EXPECT_EQ(1, PRESPsReader_getQueryConditionCount(&other->reader, worker));

    ASSERT_NE(nullptr, PRESPsReader_createReadCondition(&rw->reader, 2, -1, -1, -1, worker));
    REDACursor *c = nullptr;
    ASSERT_NE(nullptr,
              PRESTest_openRecord(service->readerCursor[0], &rw->reader.selfWR, "r", &c, worker));
    REDACursor_finishReadWriteArea(c); /* the cursor stays on the record */
    int32_t reason = PRES_RETCODE_OK;
    EXPECT_EQ(1, PRESPsReader_destroyAllConditionsWithCursor(service, &reason, c, worker));
    REDACursor_finish(c);
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    EXPECT_EQ(0, PRESPsReader_getReadConditionCount(&rw->reader, worker));
    EXPECT_EQ(0, PRESPsReader_getQueryConditionCount(&rw->reader, worker));
    EXPECT_EQ(0u, PRESQueryCondition_slotsInUse(rw));
    EXPECT_EQ(nullptr, rw->created.queryConditionSlots);
    EXPECT_EQ(1, PRESPsReader_destroyAllConditions(&other->reader, &reason, worker));
    EXPECT_EQ(0, service->readConditionCount);
    EXPECT_EQ(0, service->queryConditionCount);
}

/* A condition is true while a sample that passes its filter is held in its
 * states; reads and takes with it return exactly those samples; the
 * special test filter passes everything; an unknown class and a compile
 * error refuse the condition; the service's maximum holds. */
TEST_F(QueryConditionTest, FilterSelectsTriggersAndReads)
{
    PRESPsServiceReaderRW *rw = enabledReader(0x104);
    ASSERT_NE(nullptr, rw);
    inject(rw, 3);
    PRESQueryCondition *even = create(rw, "2", 2); /* not read */
    PRESQueryCondition *three = create(rw, "3", 2);
    PRESQueryCondition *all = create(rw, "", -1, "PRESSpecialTestFilter");
    ASSERT_TRUE(even && three && all);
    EXPECT_EQ(0, value(even, worker));
    EXPECT_EQ(1, value(three, worker)) << "evaluated at creation over what is held";
    EXPECT_EQ(1, value(all, worker));
    inject(rw, 4);
    EXPECT_EQ(1, value(even, worker)) << "raised by the injection";
    inject(rw, 5);

    void **samples = nullptr;
    PRESLoanedSampleInfo **infos = nullptr;
    int32_t n = 0, m = 0, reason = 0;
    ASSERT_EQ(1, PRESPsReader_takeWQueryCondition(&rw->reader, &reason, &samples, &n, &infos, &m,
                                                  10, even, worker));
    ASSERT_EQ(1, n);
    EXPECT_EQ(4, static_cast<psrq::Data *>(samples[0])->a);
    PRESPsReader_finish(&rw->reader, samples, n, infos, m, 1, worker);
    EXPECT_EQ(0, value(even, worker)) << "its only sample taken";
    EXPECT_EQ(1, value(three, worker));
    ASSERT_EQ(1, PRESPsReader_readWQueryCondition(&rw->reader, &reason, &samples, &n, &infos, &m,
                                                  10, all, worker));
    EXPECT_EQ(2, n) << "3 and 5";
    PRESPsReader_finish(&rw->reader, samples, n, infos, m, 1, worker);
    EXPECT_EQ(0, value(three, worker)) << "read: no longer NOT_READ";
    EXPECT_EQ(1, value(all, worker));

    {
        LogCapture log;
        EXPECT_EQ(nullptr, create(rw, "2", -1, "NoSuchFilter"));
        EXPECT_TRUE(log.contains("content filter type NoSuchFilter is not registered"))
            << log.text();
        EXPECT_EQ(nullptr, create(rw, "bad"));
        EXPECT_TRUE(log.contains("content filter compile error 7")) << log.text();
        EXPECT_EQ(nullptr,
                  PRESPsReader_createQueryCondition(&rw->reader, 0, -1, -1, -1, "x",
                                                    parametersOf({"2"}), 1, "MultipleOf", worker));
        EXPECT_TRUE(log.contains("empty mask"));
    }
    service->queryConditionGrowth.maximal = 3;
    EXPECT_EQ(nullptr, create(rw, "9")) << "the service's maximum";
    EXPECT_EQ(3, service->queryConditionCount);
    service->queryConditionGrowth.maximal = -1;
    int32_t r = 0;
    EXPECT_EQ(1, PRESPsReader_destroyAllConditions(&rw->reader, &r, worker));
}

/* New parameters: the only user recompiles its slot; a shared slot's
 * condition moves to a slot of its own; at the maximum the change is
 * refused with OUT_OF_RESOURCES (its array freed); a compile error leaves
 * the condition listed without a filter, which later changes, accessors,
 * trigger walks and deletion handle. */
TEST_F(QueryConditionTest, NewParameters)
{
    PRESPsServiceReaderRW *rw = enabledReader(0x104);
    ASSERT_NE(nullptr, rw);
    inject(rw, 6);
    PRESQueryCondition *a = create(rw, "4", 2);
    PRESQueryCondition *b = create(rw, "4", 2);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(slotOf(a), slotOf(b));
    EXPECT_EQ(0, value(a, worker));
    int32_t reason = 0;
    EXPECT_EQ(1,
              PRESPsQueryCondition_setQueryParameters(a, &reason, parametersOf({"3"}), 1, worker));
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    EXPECT_NE(slotOf(a), slotOf(b));
    EXPECT_EQ(1, value(a, worker)) << "6 is a multiple of 3";
    EXPECT_EQ(0, value(b, worker));
    int32_t count = 0;
    char **p = PRESPsQueryCondition_getQueryParameters(b, &count, &reason, worker);
    ASSERT_EQ(1, count);
    EXPECT_STREQ("4", p[0]);
    EXPECT_STREQ("x", PRESPsQueryCondition_getQueryExpression(a, worker));
    /* the only user of its slot recompiles in place */
    const int32_t bSlot = slotOf(b);
    EXPECT_EQ(1,
              PRESPsQueryCondition_setQueryParameters(b, &reason, parametersOf({"2"}), 1, worker));
    EXPECT_EQ(bSlot, slotOf(b));
    EXPECT_EQ(1, value(b, worker));

    /* at the maximum (4) a shared slot cannot be left */
    PRESQueryCondition *c = create(rw, "5");
    PRESQueryCondition *d = create(rw, "7");
    PRESQueryCondition *e = create(rw, "7");
    ASSERT_TRUE(c && d && e);
    {
        LogCapture log;
        EXPECT_EQ(0, PRESPsQueryCondition_setQueryParameters(e, &reason, parametersOf({"11"}), 1,
                                                             worker));
        EXPECT_EQ(PRES_RETCODE_OUT_OF_RESOURCES, reason);
        EXPECT_TRUE(log.contains("QueryConditionContentFilterCount maximum"));
    }
    EXPECT_EQ(slotOf(d), slotOf(e));
    EXPECT_EQ(2, e->slot->useCount);

    /* a compile error: no filter any more, still listed */
    {
        LogCapture log;
        EXPECT_EQ(0, PRESPsQueryCondition_setQueryParameters(a, &reason, parametersOf({"bad"}), 1,
                                                             worker));
        EXPECT_EQ(7, reason);
    }
    EXPECT_EQ(nullptr, a->slot);
    EXPECT_EQ(0, value(a, worker));
    EXPECT_EQ(nullptr, PRESPsQueryCondition_getQueryExpression(a, worker));
    EXPECT_EQ(nullptr, PRESPsQueryCondition_getQueryParameters(a, &count, &reason, worker));
    EXPECT_EQ(PRES_RETCODE_INCONSISTENT_STATE, reason);
    EXPECT_EQ(0,
              PRESPsQueryCondition_setQueryParameters(a, &reason, parametersOf({"3"}), 1, worker));
    EXPECT_EQ(PRES_RETCODE_INCONSISTENT_STATE, reason);
    EXPECT_EQ(5, PRESPsReader_getQueryConditionCount(&rw->reader, worker));
    inject(rw, 9); /* the trigger walks skip it */
    EXPECT_EQ(0, value(a, worker));
    EXPECT_EQ(PRES_RETCODE_OK, PRESPsReader_deleteQueryCondition(&rw->reader, a, worker));
    int32_t r = 0;
    EXPECT_EQ(1, PRESPsReader_destroyAllConditions(&rw->reader, &r, worker));
}

/* A condition left without a filter (its new parameters failed to
 * compile) selects nothing any more: each read and take with it, plain,
 * of an instance or of the next instance, is refused with the code its
 * accessors give, lends nothing and leaves every sample in the queue.
 * Before, it read and took as a read condition of its masks, so a take
 * removed the samples its filter had kept out. */
TEST_F(QueryConditionTest, AConditionWithoutAFilterReadsAndTakesNothing)
{
    for (const uint32_t kind : {0x104u, 0x107u}) {
        SCOPED_TRACE(kind);
        PRESPsServiceReaderRW *rw = enabledReader(kind, 256, [](PRESPsServiceReaderRW *r) {
            r->qos.resourceLimits.maxSamples = 100;
            r->qos.resourceLimits.maxSamplesPerInstance = 100;
        });
        ASSERT_NE(nullptr, rw);
        const bool keyed = kind == 0x107u;
        if (keyed) {
            addKeyed(rw->queue, 1, 3);
        } else {
            inject(rw, 3);
            inject(rw, 5);
            inject(rw, 7);
        }
        PRESQueryCondition *c = create(rw, "2");
        ASSERT_NE(nullptr, c);
        int32_t reason = 0;
        {
            LogCapture log;
            ASSERT_EQ(0, PRESPsQueryCondition_setQueryParameters(c, &reason, parametersOf({"bad"}),
                                                                 1, worker));
        }
        ASSERT_EQ(nullptr, c->slot);
        PRESInstanceHandle handle;
        std::memset(&handle, 0, sizeof handle);
        handle.length = 16;
        handle.isValid = 0;
        for (int call = 0; call < 6; ++call) {
            SCOPED_TRACE(call);
            void **samples = nullptr;
            PRESLoanedSampleInfo **infos = nullptr;
            int32_t n = 0, m = 0, retcode = 0;
            reason = 0;
            int ok = 0;
            LogCapture log;
            switch (call) {
            case 0:
                ok = PRESPsReader_readWQueryCondition(&rw->reader, &reason, &samples, &n, &infos,
                                                      &m, 10, c, worker);
                break;
            case 1:
                ok = PRESPsReader_takeWQueryCondition(&rw->reader, &reason, &samples, &n, &infos,
                                                      &m, 10, c, worker);
                break;
            case 2:
                ok = PRESPsReader_readNextInstanceWQueryCondition(
                    &rw->reader, &reason, &samples, &n, &infos, &m, 10, &handle, c, worker);
                break;
            case 3:
                ok = PRESPsReader_takeNextInstanceWQueryCondition(
                    &rw->reader, &reason, &samples, &n, &infos, &m, 10, &handle, c, worker);
                break;
            case 4:
                ok = PRESPsReader_readInstanceWQueryCondition(&rw->reader, &reason, &retcode,
                                                              &samples, &n, &infos, &m, 10, &handle,
                                                              c, worker);
                break;
            default:
                ok = PRESPsReader_takeInstanceWQueryCondition(&rw->reader, &reason, &retcode,
                                                              &samples, &n, &infos, &m, 10, &handle,
                                                              c, worker);
                break;
            }
            if (ok && n > 0) PRESPsReader_finish(&rw->reader, samples, n, infos, m, 1, worker);
            EXPECT_EQ(0, ok) << "lent " << n;
            EXPECT_EQ(PRES_RETCODE_INCONSISTENT_STATE, reason);
            Lent all = read(rw, 0, -1, -1);
            EXPECT_EQ(3, all.sampleCount) << "nothing taken";
            finish(rw, all);
        }
        EXPECT_EQ(PRES_RETCODE_OK, PRESPsReader_deleteQueryCondition(&rw->reader, c, worker));
    }
}

/* A keyed reader's queue lists the samples it holds for a new filter,
 * each listing taking a member node; a growth of the node pool refused
 * part way. A creation that succeeds has its filter complete (true over
 * the six samples, reading all six with it); one that fails leaves no
 * condition, slot or count behind. */
TEST_F(QueryConditionTest, ACreationWhoseFilterIsPartlyListedFails)
{
    PRESPsServiceReaderRW *rw = keyedReaderHoldingSix();
    ASSERT_NE(nullptr, rw);
    PRESCstReaderCollator *q = keyed(rw->queue);
    ASSERT_NE(nullptr, q->sampleFilterMemberNodePool);
    int failed = 0;
    for (jixtest::AllocationFailureSweep sweep("query condition creation"); sweep.next();) {
        SCOPED_TRACE(sweep.step());
        PRESQueryCondition *c = nullptr;
        {
            jixtest::PoolsDrained drained({q->sampleFilterMemberNodePool});
            LogCapture log;
            sweep.arm();
            c = PRESPsReader_createQueryCondition(&rw->reader, -1, -1, -1, -1, "x", nullptr, 0,
                                                  "PRESSpecialTestFilter", worker);
            sweep.disarm();
        }
        if (c == nullptr) {
            ++failed;
            EXPECT_EQ(0, service->queryConditionCount);
            EXPECT_EQ(0, PRESPsReader_getQueryConditionCount(&rw->reader, worker));
            EXPECT_EQ(0u, PRESQueryCondition_slotsInUse(rw));
            EXPECT_EQ(0u, q->queryConditionMask) << "the queue keeps no slot";
            continue;
        }
        EXPECT_EQ(1, value(c, worker)) << "six samples pass";
        Lent l;
        int32_t reason = 0;
        EXPECT_EQ(1,
                  PRESPsReader_readWQueryCondition(&rw->reader, &reason, &l.samples, &l.sampleCount,
                                                   &l.infos, &l.infoCount, 10, c, worker));
        EXPECT_EQ(6, l.sampleCount);
        finish(rw, l);
        EXPECT_EQ(PRES_RETCODE_OK, PRESPsReader_deleteQueryCondition(&rw->reader, c, worker));
    }
    EXPECT_GT(failed, 0);
    EXPECT_EQ(0, service->queryConditionCount);
}

/* New parameters move a condition off the slot it shares to one of its
 * own, which the keyed reader's queue lists the six samples for; a growth
 * of the node pool refused part way. A change that succeeds has the new
 * filter complete; one that fails leaves the condition listed without a
 * filter (as after a compile error) and the other condition's slot
 * untouched. */
TEST_F(QueryConditionTest, NewParametersPartlyListedFail)
{
    PRESPsServiceReaderRW *rw = keyedReaderHoldingSix();
    ASSERT_NE(nullptr, rw);
    PRESCstReaderCollator *q = keyed(rw->queue);
    ASSERT_NE(nullptr, q->sampleFilterMemberNodePool);
    auto createShared = [&] {
        return PRESPsReader_createQueryCondition(&rw->reader, -1, -1, -1, -1, "x",
                                                 parametersOf({"1"}), 1, "PRESSpecialTestFilter",
                                                 worker);
    };
    int failed = 0;
    for (jixtest::AllocationFailureSweep sweep("new query parameters"); sweep.next();) {
        SCOPED_TRACE(sweep.step());
        PRESQueryCondition *kept = createShared();
        PRESQueryCondition *moved = createShared();
        ASSERT_TRUE(kept && moved);
        ASSERT_EQ(kept->slot, moved->slot);
        const uint32_t keptMask = 1u << slotOf(kept);
        char **parameters = parametersOf({"2"});
        ASSERT_NE(nullptr, parameters);
        int32_t reason = -1;
        int ok = 0;
        {
            jixtest::PoolsDrained drained({q->sampleFilterMemberNodePool});
            LogCapture log;
            sweep.arm();
            ok = PRESPsQueryCondition_setQueryParameters(moved, &reason, parameters, 1, worker);
            sweep.disarm();
        }
        EXPECT_EQ(1, value(kept, worker));
        if (!ok && moved->slot != nullptr) {
            /* refused before it moved (the copies of its texts) */
            EXPECT_EQ(PRES_RETCODE_ERROR, reason);
            EXPECT_EQ(kept->slot, moved->slot);
            EXPECT_EQ(2, kept->slot->useCount);
            EXPECT_EQ(keptMask, PRESQueryCondition_slotsInUse(rw));
        } else if (!ok) {
            ++failed;
            EXPECT_EQ(1, kept->slot->useCount);
            EXPECT_EQ(PRES_RETCODE_ERROR, reason);
            EXPECT_EQ(nullptr, moved->slot) << "left without a filter";
            EXPECT_EQ(0, value(moved, worker));
            int32_t count = 0;
            EXPECT_EQ(nullptr,
                      PRESPsQueryCondition_getQueryParameters(moved, &count, &reason, worker));
            EXPECT_EQ(PRES_RETCODE_INCONSISTENT_STATE, reason);
            EXPECT_EQ(keptMask, PRESQueryCondition_slotsInUse(rw));
            EXPECT_EQ(keptMask, q->queryConditionMask) << "the queue keeps no new slot";
        } else {
            EXPECT_EQ(PRES_RETCODE_OK, reason);
            EXPECT_EQ(1, kept->slot->useCount);
            ASSERT_NE(nullptr, moved->slot);
            EXPECT_NE(kept->slot, moved->slot);
            EXPECT_EQ(1, value(moved, worker)) << "six samples pass";
            Lent l;
            EXPECT_EQ(1, PRESPsReader_readWQueryCondition(&rw->reader, &reason, &l.samples,
                                                          &l.sampleCount, &l.infos, &l.infoCount,
                                                          10, moved, worker));
            EXPECT_EQ(6, l.sampleCount);
            finish(rw, l);
        }
        EXPECT_EQ(2, PRESPsReader_getQueryConditionCount(&rw->reader, worker));
        int32_t r = 0;
        EXPECT_EQ(1, PRESPsReader_destroyAllConditions(&rw->reader, &r, worker));
    }
    EXPECT_GT(failed, 0);
    EXPECT_EQ(0, service->queryConditionCount);
}

/* The parameters a condition hands out may come back to it unchanged: the
 * only user of its slot and a user of a shared slot both keep filtering
 * with them, and the slots each still hold an array of their own. */
TEST_F(QueryConditionTest, ParametersHandedBackAreKept)
{
    PRESPsServiceReaderRW *rw = enabledReader(0x104);
    ASSERT_NE(nullptr, rw);
    inject(rw, 6);
    PRESQueryCondition *a = create(rw, "3");
    ASSERT_NE(nullptr, a);
    int32_t count = 0;
    int32_t reason = 0;
    /* first a's own slot, then a slot b shares with a */
    PRESQueryCondition *b = nullptr;
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared slot" : "own slot");
        if (shared) {
            b = create(rw, "3");
            ASSERT_NE(nullptr, b);
            ASSERT_EQ(slotOf(a), slotOf(b));
        }
        PRESQueryCondition *changed = shared ? b : a;
        char **held = PRESPsQueryCondition_getQueryParameters(changed, &count, &reason, worker);
        ASSERT_EQ(1, count);
        EXPECT_EQ(1,
                  PRESPsQueryCondition_setQueryParameters(changed, &reason, held, count, worker));
        EXPECT_EQ(PRES_RETCODE_OK, reason);
        EXPECT_EQ(1, value(changed, worker)) << "6 is a multiple of 3";
        for (PRESQueryCondition *c : {a, b}) {
            if (c == nullptr) continue;
            char **p = PRESPsQueryCondition_getQueryParameters(c, &count, &reason, worker);
            ASSERT_EQ(1, count);
            EXPECT_STREQ("3", p[0]);
        }
    }
    EXPECT_NE(slotOf(a), slotOf(b));
    EXPECT_NE(PRESPsQueryCondition_getQueryParameters(a, &count, &reason, worker),
              PRESPsQueryCondition_getQueryParameters(b, &count, &reason, worker));
    int32_t r = 0;
    EXPECT_EQ(1, PRESPsReader_destroyAllConditions(&rw->reader, &r, worker));
}

/* Two threads change one condition's parameters: the second passed the
 * check for a filter before the first left the condition without one (a
 * compile error) and reaches the reader's record after it. It finds the
 * condition without a filter and is refused as any later change is. */
TEST_F(QueryConditionTest, NewParametersRacingACompileError)
{
    PRESPsServiceReaderRW *rw = enabledReader(0x104);
    ASSERT_NE(nullptr, rw);
    PRESQueryCondition *a = create(rw, "4");
    ASSERT_NE(nullptr, a);
    REDAWorker *second = REDAWorkerFactory_createWorker(factory, "second");
    ASSERT_NE(nullptr, second);
    /* the record stays closed to the second thread until the first is done */
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, subscriberEA));
    int secondResult = -1;
    int32_t secondReason = 0;
    std::thread racing([&] {
        secondResult = PRESPsQueryCondition_setQueryParameters(a, &secondReason,
                                                               parametersOf({"3"}), 1, second);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int32_t reason = 0;
    {
        LogCapture log;
        EXPECT_EQ(0, PRESPsQueryCondition_setQueryParameters(a, &reason, parametersOf({"bad"}), 1,
                                                             worker));
    }
    EXPECT_EQ(7, reason);
    ASSERT_EQ(nullptr, a->slot);
    ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, subscriberEA));
    racing.join();
    EXPECT_EQ(0, secondResult);
    EXPECT_EQ(PRES_RETCODE_INCONSISTENT_STATE, secondReason);
    EXPECT_EQ(nullptr, a->slot);
    EXPECT_EQ(1, PRESPsReader_getQueryConditionCount(&rw->reader, worker));
    REDAWorkerFactory_destroyWorker(factory, second);
    EXPECT_EQ(PRES_RETCODE_OK, PRESPsReader_deleteQueryCondition(&rw->reader, a, worker));
}

/* The keyless queue's no-writers notice is read through every query
 * condition, so a query condition whose filter passes no sample of the
 * queue still holds while the notice waits unread. The recounts that move
 * the triggers over all the reader's queues (a read of a reader with a
 * topic query, the periodic clean-up of a reader with query conditions)
 * keep it set, and a read with the condition still returns the notice. */
TEST_F(QueryConditionTest, ANoticeAloneKeepsTheQueryConditionsThatReadIt)
{
    struct Case {
        const char *name;
        uint32_t oid;
        bool topicQuery;
        bool cleanup;
    };
    for (const Case &c : {Case{"a read with a topic query", 0x104, true, false},
                          Case{"the clean-up", 0x204, false, true}}) {
        SCOPED_TRACE(c.name);
        PRESPsServiceReaderRW *rw = enabledReader(c.oid, 256, [](PRESPsServiceReaderRW *r) {
            r->qos.readerResourceLimits.maxQueryConditionFilters = 4;
        });
        ASSERT_NE(nullptr, rw);
        if (c.topicQuery) addTopicQuery(rw, 0x7);
        auto *queue = static_cast<PRESPsReaderQueue *>(rw->queue);
        const PRESReaderQueueRemoteWriterReliability reliability = {2, {0, 0}};
        const JIXNtpTime infinite = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
        const JIXNtpTime now = {100, 0};
        int32_t reason = 0;
        PRESPsReaderQueueRemoteWriterQueue *w = PRESPsReaderQueue_getRemoteWriterQueue(
            queue, &reason, nullptr, &psread::kWriters[0], nullptr, nullptr, &infinite, 0, 0,
            "role", &reliability, 0, 0);
        ASSERT_NE(nullptr, w);
        PRESPsReaderQueue_returnRemoteWriterQueue(queue, w, nullptr, nullptr, &now, &now);
        ASSERT_TRUE(queue->noticePending);
        PRESQueryCondition *none = create(rw, "1000"); /* passes no sample */
        ASSERT_NE(nullptr, none);
        ASSERT_EQ(1, value(none, worker)) << "the notice counts in the new slot";

        if (c.topicQuery) {
            Lent nothing = read(rw, 0, -1, -1, PRES_SAMPLE_STATE_READ);
            EXPECT_EQ(0, nothing.sampleCount);
        }
        if (c.cleanup) PRESPsService_cleanup(service, worker);
        EXPECT_EQ(1, value(none, worker)) << "the notice is still there to read";

        void **samples = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        int32_t n = 0, m = 0;
        ASSERT_EQ(1, PRESPsReader_takeWQueryCondition(&rw->reader, &reason, &samples, &n, &infos,
                                                      &m, 10, none, worker));
        ASSERT_EQ(1, m) << "the notice";
        EXPECT_EQ(PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS, infos[0]->instanceState);
        PRESPsReader_finish(&rw->reader, samples, n, infos, m, 1, worker);
        EXPECT_EQ(0, value(none, worker)) << "taken";
        EXPECT_EQ(PRES_RETCODE_OK, PRESPsReader_deleteQueryCondition(&rw->reader, none, worker));
    }
}

/* A keyless reader's query conditions on view states follow the
 * instance's view state: a read of a sample no condition selects makes the
 * instance NOT_NEW, which raises a condition on NOT_NEW samples over the
 * multiple of 2 it still holds unread and lowers one on NEW samples, as a
 * read through either then shows. */
TEST_F(QueryConditionTest, AKeylessReadThatMakesTheInstanceNotNewMovesTheViewStateConditions)
{
    PRESPsServiceReaderRW *rw = enabledReader(0x104, 256, [](PRESPsServiceReaderRW *r) {
        r->qos.readerResourceLimits.maxQueryConditionFilters = 4;
    });
    ASSERT_NE(nullptr, rw);
    inject(rw, 1);
    inject(rw, 2);
    PRESQueryCondition *notNew =
        PRESPsReader_createQueryCondition(&rw->reader, -1, PRES_VIEW_STATE_NOT_NEW, -1, -1, "x",
                                          parametersOf({"2"}), 1, "MultipleOf", worker);
    PRESQueryCondition *isNew =
        PRESPsReader_createQueryCondition(&rw->reader, -1, PRES_VIEW_STATE_NEW, -1, -1, "x",
                                          parametersOf({"2"}), 1, "MultipleOf", worker);
    ASSERT_TRUE(notNew && isNew);
    ASSERT_EQ(slotOf(notNew), slotOf(isNew)) << "one filter, one slot";
    EXPECT_EQ(0, value(notNew, worker));
    EXPECT_EQ(1, value(isNew, worker));

    Lent first = read(rw, 0, 1, -1);
    ASSERT_EQ(1, first.sampleCount);
    EXPECT_EQ(1, static_cast<psrq::Data *>(first.samples[0])->a);
    EXPECT_EQ(PRES_VIEW_STATE_NEW, first.infos[0]->viewState);
    PRESPsReader_finish(&rw->reader, first.samples, first.sampleCount, first.infos, first.infoCount,
                        1, worker);
    EXPECT_EQ(1, value(notNew, worker)) << "2 is unread and the instance NOT_NEW";
    EXPECT_EQ(0, value(isNew, worker)) << "the instance is no longer NEW";

    const struct {
        PRESQueryCondition *condition;
        int32_t expected;
    } reads[] = {{isNew, 0}, {notNew, 1}};
    for (const auto &r : reads) {
        void **samples = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        int32_t n = 0, m = 0, reason = 0;
        ASSERT_EQ(1, PRESPsReader_readWQueryCondition(&rw->reader, &reason, &samples, &n, &infos,
                                                      &m, 10, r.condition, worker));
        EXPECT_EQ(r.expected, n);
        if (n > 0) PRESPsReader_finish(&rw->reader, samples, n, infos, m, 1, worker);
    }
    EXPECT_EQ(PRES_RETCODE_OK, PRESPsReader_deleteQueryCondition(&rw->reader, notNew, worker));
    EXPECT_EQ(PRES_RETCODE_OK, PRESPsReader_deleteQueryCondition(&rw->reader, isNew, worker));
}

/* The subscriber's walk over readers with a state filter brings each
 * reader's data up to date: a sample past its lifespan leaves the keyless
 * queue, and a query condition whose only sample that was is cleared, as a
 * read through it finds nothing. */
TEST_F(QueryConditionTest, TheStateWalksPruneClearsAQueryConditionItEmptied)
{
    PRESPsServiceReaderRW *rw = enabledReader(0x104, 256, [](PRESPsServiceReaderRW *r) {
        r->qos.readerResourceLimits.maxQueryConditionFilters = 4;
    });
    ASSERT_NE(nullptr, rw);
    auto *queue = static_cast<PRESPsReaderQueue *>(rw->queue);
    /* received at the clock's start with the shortest lifespan: expired
     * once the clock has moved at all */
    const JIXNtpTime received = {0, 0};
    const JIXNtpTime lifespan = {0, 1};
    const PRESReaderQueueRemoteWriterReliability reliability = {2, {0, 0}};
    int32_t reason = 0;
    PRESPsReaderQueueRemoteWriterQueue *w = PRESPsReaderQueue_getRemoteWriterQueue(
        queue, &reason, nullptr, &psread::kWriters[0], nullptr, nullptr, &lifespan, 0, 0, "role",
        &reliability, 0, 0);
    ASSERT_NE(nullptr, w);
    const std::vector<char> data = psrq::payload(true, 4, 1);
    const MIGGeneratorSample s = psrq::received(true, 1, data);
    const REDASequenceNumber lead = w->nextCommittalSn;
    int dataAvailable = 0;
    int32_t lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
    PRESReadConditionStateMask readState = 0;
    ASSERT_TRUE(PRESPsReaderQueue_newData(
        queue, &dataAvailable, &lost, &lostReason, &rejected, &rejectedReason, nullptr, w, &lead,
        &lead, 1, &s, nullptr, nullptr, 0, -1, &received, &received, &readState, nullptr, nullptr));
    PRESQueryCondition *even = create(rw, "2");
    ASSERT_NE(nullptr, even);
    ASSERT_EQ(1, value(even, worker)) << "4 is held";

    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, subscriberEA));
    EXPECT_EQ(0, PRESPsReader_matchesStateFilterEA(rw, ~0u, ~0u, ~0u, worker))
        << "nothing left to read";
    ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, subscriberEA));
    EXPECT_EQ(0, value(even, worker)) << "its only sample expired";

    void **samples = nullptr;
    PRESLoanedSampleInfo **infos = nullptr;
    int32_t n = 0, m = 0;
    ASSERT_EQ(1, PRESPsReader_readWQueryCondition(&rw->reader, &reason, &samples, &n, &infos, &m,
                                                  10, even, worker));
    EXPECT_EQ(0, m);
    PRESPsReader_finish(&rw->reader, samples, n, infos, m, 1, worker);
    PRESPsReaderQueue_returnRemoteWriterQueue(queue, w, nullptr, nullptr, &received, &received);
    EXPECT_EQ(PRES_RETCODE_OK, PRESPsReader_deleteQueryCondition(&rw->reader, even, worker));
}

/* A model of every condition's trigger value through random injections
 * (two phases), reads, takes (plain and with a query condition), loan
 * returns and parameter changes. A sample is (value, read); a read
 * condition holds while a sample is in its sample states, a query
 * condition while one also passes its divisor. */
TEST_F(QueryConditionTest, ReferenceModelOfReadAndQueryConditions)
{
    std::mt19937 random(20261228u);
    SCOPED_TRACE("seed 20261228");
    PRESPsServiceReaderRW *rw = enabledReader(0x104, 256, allSlots);
    ASSERT_NE(nullptr, rw);
    struct Sample {
        int32_t value;
        bool read;
    };
    std::vector<Sample> held;
    std::vector<PRESReadCondition *> reads;
    for (int32_t s : {1, 2, 3}) {
        reads.push_back(PRESPsReader_createReadCondition(&rw->reader, s, -1, -1, -1, worker));
        ASSERT_NE(nullptr, reads.back());
    }
    struct Query {
        PRESQueryCondition *c;
        int32_t states;
        int32_t divisor; /* 0: no filter (a failed change) */
    };
    std::vector<Query> queries;
    for (int32_t s : {1, 2, 3}) {
        for (int32_t divisor : {1, 2, 3, 2}) { /* the second 2s share */
            PRESQueryCondition *c = create(rw, std::to_string(divisor), s);
            ASSERT_NE(nullptr, c);
            queries.push_back({c, s, divisor});
        }
    }
    PRESQueryCondition *special = create(rw, "", 2, "PRESSpecialTestFilter");
    ASSERT_NE(nullptr, special);
    queries.push_back({special, 2, 1});

    auto inStates = [](const Sample &s, int32_t states) {
        return (states & (s.read ? 1 : 2)) != 0;
    };
    auto check = [&](const char *step, int n) {
        for (size_t i = 0; i < reads.size(); ++i) {
            bool expected = false;
            for (const Sample &s : held)
                expected = expected || inStates(s, reads[i]->sampleStateMask);
            ASSERT_EQ(expected ? 1 : 0, PRESCondition_get_trigger_value(&reads[i]->base, worker))
                << step << " " << n << " read condition " << i;
        }
        for (size_t i = 0; i < queries.size(); ++i) {
            const Query &q = queries[i];
            bool expected = false;
            for (const Sample &s : held) {
                expected = expected ||
                           (q.divisor > 0 && inStates(s, q.states) && s.value % q.divisor == 0);
            }
            ASSERT_EQ(expected ? 1 : 0, value(q.c, worker))
                << step << " " << n << " query condition " << i << " divisor " << q.divisor;
        }
    };
    std::vector<Lent> loans;
    int32_t next = 1;
    for (int n = 0; n < 400; ++n) {
        const int op = static_cast<int>(random() % 8);
        if (op <= 1 && held.size() < 60) {
            const int32_t v = next++ % 12 + 1;
            inject(rw, v);
            held.push_back({v, false});
            check("inject", n);
        } else if (op <= 4 && loans.size() < 4) {
            /* plain: the oldest samples in the states; with a query
             * condition: the oldest that also pass */
            const bool take = op == 4 || op == 3;
            const int32_t states = static_cast<int32_t>(random() % 3) + 1;
            const int32_t max = static_cast<int32_t>(random() % 4) + 1;
            const bool withQuery = random() % 2 == 0;
            const Query &q = queries[random() % queries.size()];
            Lent l;
            int32_t reason = 0;
            /* a condition left without a filter selects nothing: refused */
            const bool refused = withQuery && q.divisor == 0;
            if (withQuery) {
                LogCapture log;
                ASSERT_EQ(refused ? 0 : 1, (take ? PRESPsReader_takeWQueryCondition
                                                 : PRESPsReader_readWQueryCondition)(
                                               &rw->reader, &reason, &l.samples, &l.sampleCount,
                                               &l.infos, &l.infoCount, max, q.c, worker));
                if (refused) {
                    ASSERT_EQ(PRES_RETCODE_INCONSISTENT_STATE, reason);
                }
            } else {
                ASSERT_EQ(1, PRESPsReader_readOrTakeI(
                                 &rw->reader, &reason, &l.samples, &l.sampleCount, &l.infos,
                                 &l.infoCount, take, max, states, -1, -1, -1, -1, nullptr, worker));
            }
            const int32_t selectStates = withQuery ? q.states : states;
            std::vector<size_t> chosen;
            for (size_t i = 0; i < held.size() && static_cast<int32_t>(chosen.size()) < max; ++i) {
                const bool passes = !withQuery || (!refused && held[i].value % q.divisor == 0);
                if (inStates(held[i], selectStates) && passes) chosen.push_back(i);
            }
            ASSERT_EQ(static_cast<int32_t>(chosen.size()), l.sampleCount < 0 ? 0 : l.sampleCount)
                << "op " << n;
            for (size_t k = 0; k < chosen.size(); ++k) {
                ASSERT_EQ(held[chosen[k]].value, static_cast<psrq::Data *>(l.samples[k])->a);
            }
            for (size_t k = chosen.size(); k-- > 0;) {
                if (take) {
                    held.erase(held.begin() + static_cast<std::ptrdiff_t>(chosen[k]));
                } else {
                    held[chosen[k]].read = true;
                }
            }
            check(take ? "take" : "read", n);
            if (l.sampleCount > 0) loans.push_back(l);
        } else if (op == 5 && !loans.empty()) {
            const size_t which = random() % loans.size();
            finish(rw, loans[which]);
            loans.erase(loans.begin() + static_cast<std::ptrdiff_t>(which));
            check("finish", n);
        } else if (op == 6) {
            Query &q = queries[random() % (queries.size() - 1)];        /* not the special one */
            const int32_t divisor = static_cast<int32_t>(random() % 5); /* 0: "bad" */
            int32_t reason = 0;
            const int ok = PRESPsQueryCondition_setQueryParameters(
                q.c, &reason, parametersOf({divisor == 0 ? "bad" : std::to_string(divisor)}), 1,
                worker);
            if (q.divisor == 0) {
                ASSERT_EQ(0, ok);
                ASSERT_EQ(PRES_RETCODE_INCONSISTENT_STATE, reason);
            } else if (ok) {
                q.divisor = divisor;
            } else if (reason == 7) {
                q.divisor = 0;
            } else {
                ASSERT_EQ(PRES_RETCODE_OUT_OF_RESOURCES, reason);
            }
            check("parameters", n);
        }
    }
    for (Lent &l : loans) finish(rw, l);
    EXPECT_FALSE(anyLoans(rw));
    int32_t reason = 0;
    EXPECT_EQ(1, PRESPsReader_destroyAllConditions(&rw->reader, &reason, worker));
    EXPECT_EQ(0, service->queryConditionCount);
}

}  // namespace
