/* The creator's space behind read, query and index conditions and the
 * service's condition finalizer: each condition of a service that reserves
 * space gets its own aligned area after its record (written end to end
 * under ASan), and every way a condition goes (its own deletion, all of a
 * reader's conditions, the deletion of an index) tells the finalizer once
 * with that area; without reserved space nothing is told. */
#include "presentation/PsQueryCondition.h"
#include "presentation/PsReadCondition.h"

#include "PsReaderReadFixture.h"
#include "platform/Heap.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using psread::Lent;

struct Space {
    int32_t size;
    int32_t alignment;
};
/* read, query and index conditions */
constexpr Space kRead = {24, 16};
constexpr Space kQuery = {40, 8};
constexpr Space kIndex = {32, 32};

std::vector<void *> *g_finalized = nullptr;
int g_param = 0;

void recordFinalize(void *param, void *userObject, REDAWorker *)
{
    EXPECT_EQ(&g_param, param);
    g_finalized->push_back(userObject);
}

int byParity(const PRESLoanedSampleInfo *left, const PRESLoanedSampleInfo *right)
{
    return (left->sourceTimestampSec & 1) - (right->sourceTimestampSec & 1);
}

char **noParameters()
{
    char **array = nullptr;
    EXPECT_NE(nullptr, JIXOsapiHeap_allocateBufferAligned(&array, 8, 8));
    return array;
}

class ConditionUserObjectTest : public psread::ReaderReadFixture,
                                public testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        g_finalized = &finalized;
        psread::ReaderReadFixture::SetUp();
    }
    void TearDown() override
    {
        psread::ReaderReadFixture::TearDown();
        g_finalized = nullptr;
    }
    void adjustServiceProperty(PRESPsServiceProperty *p) override
    {
        p->conditionFinalizeListener = {recordFinalize, &g_param};
        if (!GetParam()) return;
        p->extraSpace[PRES_PS_SERVICE_SPACE_READ_CONDITION] = {kRead.size, kRead.alignment};
        p->extraSpace[PRES_PS_SERVICE_SPACE_QUERY_CONDITION] = {kQuery.size, kQuery.alignment};
        p->extraSpace[PRES_PS_SERVICE_SPACE_INDEX_CONDITION] = {kIndex.size, kIndex.alignment};
    }

    /* The area of a condition whose record of recordSize octets begins at
     * record: present exactly with reserved space, after the record,
     * aligned, and writable over its whole size. */
    void checkArea(const void *record, size_t recordSize, void *area, Space space, int fill)
    {
        if (!GetParam()) {
            EXPECT_EQ(nullptr, area);
            return;
        }
        ASSERT_NE(nullptr, area);
        const auto at = reinterpret_cast<uintptr_t>(area);
        EXPECT_GE(at, reinterpret_cast<uintptr_t>(record) + recordSize);
        EXPECT_EQ(0u, at % static_cast<uintptr_t>(space.alignment));
        std::memset(area, fill, static_cast<size_t>(space.size));
    }

    std::vector<void *> finalized;
};

/* Read and query conditions, one index condition of a keyless reader and
 * one of a keyed reader: areas distinct, the finalizer told once per
 * condition with its area, in the order they go. */
TEST_P(ConditionUserObjectTest, EveryConditionGetsItsAreaAndIsFinalizedOnce)
{
    PRESPsServiceReaderRW *plain = enabledReader(0x104);
    PRESPsServiceReaderRW *keyed = enabledReader(0x107);
    ASSERT_TRUE(plain && keyed);

    PRESReadCondition *r1 = PRESPsReader_createReadCondition(&plain->reader, 2, -1, -1, -1, worker);
    PRESReadCondition *r2 = PRESPsReader_createReadCondition(&keyed->reader, -1, -1, -1, -1, worker);
    PRESQueryCondition *q1 = PRESPsReader_createQueryCondition(
        &plain->reader, -1, -1, -1, -1, "all", noParameters(), 0, "PRESSpecialTestFilter", worker);
    /* a second user of the same slot gets an area of its own */
    PRESQueryCondition *q2 = PRESPsReader_createQueryCondition(
        &plain->reader, 2, -1, -1, -1, "all", noParameters(), 0, "PRESSpecialTestFilter", worker);
    ASSERT_TRUE(r1 && r2 && q1 && q2);
    ASSERT_EQ(q1->slot, q2->slot);
    ASSERT_EQ(1, PRESPsReader_createIndex(&plain->reader, "parity", byParity, worker));
    ASSERT_EQ(1, PRESPsReader_createIndex(&keyed->reader, "parity", byParity, worker));
    PRESLoanedSampleInfo key;
    std::memset(&key, 0, sizeof key);
    PRESReaderQueueIndexCondition *i1 =
        PRESPsReader_createIndexCondition(&plain->reader, "parity", &key, -1, -1, -1, worker);
    PRESReaderQueueIndexCondition *i2 =
        PRESPsReader_createIndexCondition(&plain->reader, "parity", &key, 2, -1, -1, worker);
    PRESReaderQueueIndexCondition *i3 =
        PRESPsReader_createIndexCondition(&keyed->reader, "parity", &key, -1, -1, -1, worker);
    ASSERT_TRUE(i1 && i2 && i3);

    checkArea(r1, sizeof *r1, PRESPsReadCondition_getUserObject(r1, worker), kRead, 1);
    checkArea(r2, sizeof *r2, PRESPsReadCondition_getUserObject(r2, worker), kRead, 2);
    checkArea(q1, sizeof *q1,
              PRESPsReadCondition_getUserObject(PRESQueryCondition_asReadCondition(q1), worker),
              kQuery, 3);
    checkArea(q2, sizeof *q2, q2->read.base.userObject, kQuery, 4);
    checkArea(i1, sizeof *i1, i1->base.userObject, kIndex, 5);
    checkArea(i2, sizeof *i2, i2->base.userObject, kIndex, 6);
    checkArea(i3, sizeof *i3, i3->base.userObject, kIndex, 7);
    if (GetParam()) {
        /* each area kept what was written into it: none overlaps another */
        const std::pair<const void *, int> written[] = {
            {r1->base.userObject, 1}, {r2->base.userObject, 2}, {q1->read.base.userObject, 3},
            {q2->read.base.userObject, 4}, {i1->base.userObject, 5}, {i2->base.userObject, 6},
            {i3->base.userObject, 7}};
        for (const auto &w : written) {
            EXPECT_EQ(w.second, *static_cast<const unsigned char *>(w.first)) << w.second;
        }
    }
    EXPECT_TRUE(finalized.empty()) << "nothing is finalized before it goes";

    std::vector<void *> expected;
    auto gone = [&](void *area) {
        if (GetParam()) expected.push_back(area);
        EXPECT_EQ(expected, finalized);
    };
    void *area = q1->read.base.userObject;
    EXPECT_EQ(PRES_RETCODE_OK, PRESPsReader_deleteQueryCondition(&plain->reader, q1, worker));
    gone(area);
    area = i2->base.userObject;
    EXPECT_EQ(PRES_RETCODE_OK, PRESPsReader_deleteIndexCondition(&plain->reader, i2, worker));
    gone(area);
    {
        /* another reader's condition is refused and not finalized */
        LogCapture log;
        EXPECT_EQ(PRES_RETCODE_INCONSISTENT_STATE,
                  PRESPsReader_deleteReadCondition(&keyed->reader, r1, worker));
        EXPECT_EQ(PRES_RETCODE_INCONSISTENT_STATE,
                  PRESPsReader_deleteIndexCondition(&keyed->reader, i1, worker));
        EXPECT_EQ(expected, finalized);
    }
    /* all of a reader's conditions: read conditions, then query ones, then
     * index ones */
    void *r1Area = r1->base.userObject, *q2Area = q2->read.base.userObject;
    void *i1Area = i1->base.userObject;
    int32_t reason = 0;
    EXPECT_EQ(1, PRESPsReader_destroyAllConditions(&plain->reader, &reason, worker));
    if (GetParam()) {
        expected.push_back(r1Area);
        expected.push_back(q2Area);
        expected.push_back(i1Area);
    }
    EXPECT_EQ(expected, finalized);
    EXPECT_EQ(1, PRESPsReader_deleteIndex(&plain->reader, "parity", worker));
    EXPECT_EQ(expected, finalized) << "an index without conditions finalizes nothing";
    area = r2->base.userObject;
    EXPECT_EQ(PRES_RETCODE_OK, PRESPsReader_deleteReadCondition(&keyed->reader, r2, worker));
    gone(area);
    /* an index takes its conditions with it */
    area = i3->base.userObject;
    EXPECT_EQ(1, PRESPsReader_deleteIndex(&keyed->reader, "parity", worker));
    gone(area);
    EXPECT_EQ(0, service->readConditionCount);
    EXPECT_EQ(0, service->queryConditionCount);
}

/* A deleted condition's buffer goes back to its pool and the next
 * condition made from it starts as a fresh record: its own masks, false
 * while nothing matches, its area in place. */
TEST_P(ConditionUserObjectTest, ABufferServesTheNextConditionAsANewRecord)
{
    PRESPsServiceReaderRW *rw = enabledReader(0x104);
    ASSERT_NE(nullptr, rw);
    addKeyless(rw->queue, 1);
    Lent none = read(rw, 0, -1, -1, PRES_SAMPLE_STATE_READ); /* the reader sees it */
    EXPECT_EQ(0, none.sampleCount);
    PRESReadCondition *unread = PRESPsReader_createReadCondition(&rw->reader, 2, -1, -1, -1, worker);
    ASSERT_NE(nullptr, unread);
    EXPECT_EQ(1, PRESCondition_get_trigger_value(&unread->base, worker));
    void *area = unread->base.userObject;
    EXPECT_EQ(PRES_RETCODE_OK, PRESPsReader_deleteReadCondition(&rw->reader, unread, worker));
    PRESReadCondition *readOnes =
        PRESPsReader_createReadCondition(&rw->reader, 1, -1, -1, -1, worker);
    ASSERT_NE(nullptr, readOnes);
    EXPECT_EQ(1, PRESPsReadCondition_getSampleStateMask(readOnes));
    EXPECT_EQ(0, PRESCondition_get_trigger_value(&readOnes->base, worker));
    checkArea(readOnes, sizeof *readOnes, readOnes->base.userObject, kRead, 9);
    EXPECT_EQ(1, service->readConditionCount);
    EXPECT_EQ(PRES_RETCODE_OK, PRESPsReader_deleteReadCondition(&rw->reader, readOnes, worker));
    if (GetParam()) {
        ASSERT_EQ(2u, finalized.size());
        EXPECT_EQ(area, finalized[0]);
    } else {
        EXPECT_TRUE(finalized.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(ReservedSpace, ConditionUserObjectTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool> &i) {
                             return i.param ? std::string("Reserved") : std::string("None");
                         });

}  // namespace
