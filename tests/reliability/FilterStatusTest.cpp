/* Tests of COMMENDFilterStatus: index allocation inline and in the array,
 * growth, and the asymmetric copy and equality rules. */
#include "reliability/FilterStatus.h"

#include <gtest/gtest.h>

namespace {

struct Record {
    COMMENDFilterStatus fs;
    explicit Record(int n) { EXPECT_TRUE(COMMENDFilterStatus_init(&fs, n)); }
    ~Record() { COMMENDFilterStatus_finalize(&fs); }
};

TEST(FilterStatusTest, InitSizesArrayAndClearsPointers)
{
    const struct { int n; int elements; } cases[] = {
        {0, 0}, {32, 0}, {33, 2}, {63, 2}, {64, 3}, {100, 4}};
    for (const auto &c : cases) {
        COMMENDFilterStatus fs;
        fs.directedReaders = &fs;
        fs.directedReaders2 = &fs;
        ASSERT_EQ(1, COMMENDFilterStatus_init(&fs, c.n)) << c.n;
        EXPECT_EQ(0u, fs.status) << c.n;
        EXPECT_EQ(0xFFFFFFFFu, fs.state) << c.n;
        EXPECT_EQ(nullptr, fs.directedReaders) << c.n;
        EXPECT_EQ(nullptr, fs.directedReaders2) << c.n;
        if (c.elements == 0) {
            EXPECT_EQ(nullptr, fs.indexWords) << c.n;
        } else {
            ASSERT_NE(nullptr, fs.indexWords) << c.n;
            EXPECT_EQ(static_cast<uint32_t>(c.elements), fs.indexWords[0].status);
            EXPECT_EQ(0u, fs.indexWords[0].state) << c.n;
            for (int j = 1; j < c.elements; ++j) {
                EXPECT_EQ(0u, fs.indexWords[j].status) << c.n;
                EXPECT_EQ(0xFFFFFFFFu, fs.indexWords[j].state) << c.n;
            }
        }
        EXPECT_TRUE(COMMENDFilterStatus_allIndicesAreInvalid(&fs)) << c.n;
        EXPECT_FALSE(COMMENDFilterStatus_samplesAreDropped(&fs)) << c.n;
        COMMENDFilterStatus_finalize(&fs);
    }
}

TEST(FilterStatusTest, AllocatesInOrderThenRefuses)
{
    Record r(32);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(i, COMMENDFilterStatus_allocateIndex(&r.fs, 32));
    }
    EXPECT_EQ(0u, r.fs.state);
    EXPECT_EQ(COMMEND_FILTER_STATUS_INDEX_INVALID,
              COMMENDFilterStatus_allocateIndex(&r.fs, 32));
    EXPECT_TRUE(COMMENDFilterStatus_allIndicesAreValid(&r.fs));
}

TEST(FilterStatusTest, CountBelow32BoundsTheSearch)
{
    Record r(32);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(i, COMMENDFilterStatus_allocateIndex(&r.fs, 5));
    }
    /* Bits 5..31 are free, but not below the count. */
    EXPECT_EQ(COMMEND_FILTER_STATUS_INDEX_INVALID,
              COMMENDFilterStatus_allocateIndex(&r.fs, 5));
    EXPECT_EQ(COMMEND_FILTER_STATUS_INDEX_INVALID,
              COMMENDFilterStatus_allocateIndex(&r.fs, 0));
}

TEST(FilterStatusTest, ExtendFrom32To40AllocatesIntoTheArray)
{
    Record r(32);
    for (int i = 0; i < 32; ++i) COMMENDFilterStatus_allocateIndex(&r.fs, 32);
    ASSERT_EQ(1, COMMENDFilterStatus_extend(&r.fs, 40));
    ASSERT_NE(nullptr, r.fs.indexWords);
    EXPECT_EQ(2u, r.fs.indexWords[0].status);
    EXPECT_EQ(0u, r.fs.indexWords[0].state);
    EXPECT_EQ(0u, r.fs.indexWords[1].status);
    EXPECT_EQ(0xFFFFFFFFu, r.fs.indexWords[1].state);

    EXPECT_EQ(32, COMMENDFilterStatus_allocateIndex(&r.fs, 40));
    EXPECT_EQ(2u, r.fs.indexWords[0].status);
    EXPECT_EQ(1u, r.fs.indexWords[0].state); /* highest element in use */
    EXPECT_EQ(0xFFFFFFFEu, r.fs.indexWords[1].state);
    for (int i = 33; i < 40; ++i) {
        EXPECT_EQ(i, COMMENDFilterStatus_allocateIndex(&r.fs, 40));
    }
    EXPECT_EQ(COMMEND_FILTER_STATUS_INDEX_INVALID,
              COMMENDFilterStatus_allocateIndex(&r.fs, 40));

    /* Growing again keeps the content and the highest element in use, and
     * a full element is skipped as a whole. */
    ASSERT_EQ(1, COMMENDFilterStatus_extend(&r.fs, 100));
    EXPECT_EQ(4u, r.fs.indexWords[0].status);
    EXPECT_EQ(1u, r.fs.indexWords[0].state);
    EXPECT_EQ(0xFFFFFF00u, r.fs.indexWords[1].state);
    r.fs.indexWords[1].state = 0;
    EXPECT_EQ(64, COMMENDFilterStatus_allocateIndex(&r.fs, 100));
    EXPECT_EQ(2u, r.fs.indexWords[0].state);
}

TEST(FilterStatusTest, FreedInlineIndexIsTakenBeforeTheArray)
{
    Record r(64);
    for (int i = 0; i < 34; ++i) COMMENDFilterStatus_allocateIndex(&r.fs, 64);
    r.fs.state |= 1u << 7; /* the owner frees index 7 */
    EXPECT_EQ(7, COMMENDFilterStatus_allocateIndex(&r.fs, 64));
    EXPECT_EQ(34, COMMENDFilterStatus_allocateIndex(&r.fs, 64));
}

TEST(FilterStatusTest, CopyRules)
{
    Record a(64), b(64), c(100), none1(8), none2(8);
    a.fs.status = 0x5;
    a.fs.state = 0x3;
    a.fs.indexWords[0].state = 2;
    a.fs.indexWords[2].status = 0x77;

    /* Same count: everything, header included. */
    b.fs.directedReaders = &b;
    EXPECT_EQ(1, COMMENDFilterStatus_copy(&b.fs, &a.fs));
    EXPECT_EQ(nullptr, b.fs.directedReaders);
    EXPECT_EQ(1, COMMENDFilterStatus_equal(&a.fs, &b.fs));
    EXPECT_EQ(2u, b.fs.indexWords[0].state);
    EXPECT_EQ(0x77u, b.fs.indexWords[2].status);

    /* Differing counts: inline copied, array untouched. */
    EXPECT_EQ(0, COMMENDFilterStatus_copy(&c.fs, &a.fs));
    EXPECT_EQ(0x5u, c.fs.status);
    EXPECT_EQ(0x3u, c.fs.state);
    EXPECT_EQ(4u, c.fs.indexWords[0].status);
    EXPECT_EQ(0u, c.fs.indexWords[0].state);
    EXPECT_EQ(0u, c.fs.indexWords[2].status);

    /* Only one side with an array fails either way; none on both works. */
    EXPECT_EQ(0, COMMENDFilterStatus_copy(&none1.fs, &a.fs));
    EXPECT_EQ(nullptr, none1.fs.indexWords);
    EXPECT_EQ(0, COMMENDFilterStatus_copy(&b.fs, &none1.fs));
    EXPECT_EQ(1, COMMENDFilterStatus_copy(&none2.fs, &none1.fs));
    EXPECT_EQ(1, COMMENDFilterStatus_copy(&a.fs, &a.fs));
}

TEST(FilterStatusTest, EqualRules)
{
    Record a(64), b(64), c(100), none(8);
    EXPECT_EQ(1, COMMENDFilterStatus_equal(&a.fs, &b.fs));
    /* Equal inline pairs: equal when either record has no array. */
    EXPECT_EQ(1, COMMENDFilterStatus_equal(&a.fs, &none.fs));
    EXPECT_EQ(1, COMMENDFilterStatus_equal(&none.fs, &a.fs));
    b.fs.indexWords[1].status = 1;
    EXPECT_EQ(0, COMMENDFilterStatus_equal(&a.fs, &b.fs));
    EXPECT_EQ(1, COMMENDFilterStatus_equal(&none.fs, &b.fs));
    none.fs.state = 0;
    EXPECT_EQ(0, COMMENDFilterStatus_equal(&none.fs, &b.fs));
    /* Different element counts differ in the header. */
    EXPECT_EQ(0, COMMENDFilterStatus_equal(&a.fs, &c.fs));
    EXPECT_EQ(0, COMMENDFilterStatus_equal(&c.fs, &a.fs));
}

TEST(FilterStatusTest, PredicatesLookOnlyUpToHighestElementInUse)
{
    Record r(100);
    r.fs.indexWords[2].status = 1; /* element 2 is not in use yet */
    EXPECT_EQ(0, COMMENDFilterStatus_samplesAreDropped(&r.fs));
    r.fs.indexWords[0].state = 2;
    EXPECT_EQ(1, COMMENDFilterStatus_samplesAreDropped(&r.fs));

    r.fs.state = 0;
    EXPECT_EQ(1, COMMENDFilterStatus_allIndicesAreValid(&r.fs));
    r.fs.state = 1;
    EXPECT_EQ(0, COMMENDFilterStatus_allIndicesAreValid(&r.fs));
    r.fs.indexWords[1].state = 0;
    r.fs.indexWords[2].state = 0;
    EXPECT_EQ(1, COMMENDFilterStatus_allIndicesAreValid(&r.fs));
    EXPECT_EQ(0, COMMENDFilterStatus_allIndicesAreInvalid(&r.fs));
    r.fs.indexWords[1].state = 0xFFFFFFFFu;
    r.fs.indexWords[2].state = 0xFFFFFFFFu;
    EXPECT_EQ(1, COMMENDFilterStatus_allIndicesAreInvalid(&r.fs));

    Record none(8);
    none.fs.state = 1;
    EXPECT_EQ(0, COMMENDFilterStatus_allIndicesAreValid(&none.fs));
    EXPECT_EQ(0, COMMENDFilterStatus_allIndicesAreInvalid(&none.fs));
}

TEST(FilterStatusTest, GetResultReadsTheStatusOfEvaluatedIndicesOnly)
{
    Record r(70);
    r.fs.state = ~0x5u;               /* 0 and 2 evaluated */
    r.fs.status = 0x4u;               /* 2 dropped */
    r.fs.indexWords[2].state = ~0x2u; /* 65 evaluated */
    r.fs.indexWords[2].status = 0x2u; /* and dropped */
    struct Case {
        const COMMENDFilterStatus *status;
        int32_t index;
        int result;
        int32_t dropped;
    };
    const Case cases[] = {
        {&r.fs, 0, 1, 0},    {&r.fs, 2, 1, 1},
        {&r.fs, 1, 0, -1},   {&r.fs, 65, 1, 1},
        {&r.fs, 64, 0, -1},  {&r.fs, 200, 0, -1}, /* past the array */
        {&r.fs, -1, 0, -1},  {&r.fs, COMMEND_FILTER_STATUS_INDEX_INVALID, 0, -1},
        {nullptr, 0, 0, -1},
    };
    for (const Case &c : cases) {
        int32_t dropped = -1;
        EXPECT_EQ(c.result, COMMENDFilterStatus_getResult(c.status, c.index, &dropped)) << c.index;
        EXPECT_EQ(c.dropped, dropped) << c.index;
    }
    Record small(8); /* no array: indices above 31 have no result */
    small.fs.state = 0;
    int32_t dropped = -1;
    EXPECT_EQ(0, COMMENDFilterStatus_getResult(&small.fs, 40, &dropped));
    EXPECT_EQ(1, COMMENDFilterStatus_getResult(&small.fs, 3, &dropped));
    EXPECT_EQ(0, dropped);
}

}  // namespace
