/* The reader services' statistics operations run on the status road of
 * every reader: they take no memory outside the core's heap and pools, so
 * a get or set neither allocates from the C++ free store nor can throw
 * bad_alloc. This program counts the free store's allocations made while
 * a flag is up. */
#include "BeReaderTestSupport.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> g_counting{false};
std::atomic<int> g_allocations{0};
/* Reached through a pointer, so the compiler does not pair the free below
 * with operator new's allocation and warn of a mismatch. */
void (*volatile g_release)(void *) = std::free;

}  // namespace

void *operator new(std::size_t n)
{
    if (g_counting.load()) g_allocations.fetch_add(1);
    void *p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void operator delete(void *p) noexcept { g_release(p); }

void operator delete(void *p, std::size_t) noexcept { g_release(p); }

namespace {

class ReaderStatisticsHeapTest : public BeReaderFixture {};

TEST_F(ReaderStatisticsHeapTest, GetsAndSetsTakeNothingFromTheFreeStore)
{
    ASSERT_EQ(1, createBeReader());
    ASSERT_EQ(1, assertBeWriter(writerGuid));
    beData(1);
    COMMENDLocalReaderStatistics l;
    COMMENDMatchedPublicationStatistics m;
    /* the cursors exist after a first use; only the calls below count */
    ASSERT_EQ(1, be->head.getLocalReaderStatistics(&be->head, &l, &readerWR, 0, worker));
    ASSERT_EQ(1, be->head.getMatchedPublicationStatistics(&be->head, &m, &writerGuid, &readerWR, 0,
                                                          worker));
    g_allocations.store(0);
    g_counting.store(true);
    const int gotLocal = be->head.getLocalReaderStatistics(&be->head, &l, &readerWR, 1, worker);
    const int setLocal = be->head.setLocalReaderStatistics(&be->head, &l, &readerWR, worker);
    const int gotMatched =
        be->head.getMatchedPublicationStatistics(&be->head, &m, &writerGuid, &readerWR, 1, worker);
    const int setMatched =
        be->head.setMatchedPublicationStatistics(&be->head, &m, &writerGuid, &readerWR, worker);
    g_counting.store(false);
    EXPECT_EQ(1, gotLocal);
    EXPECT_EQ(1, setLocal);
    EXPECT_EQ(1, gotMatched);
    EXPECT_EQ(1, setMatched);
    EXPECT_EQ(1, l.receivedSample.value);
    EXPECT_EQ(1, m.receivedSample.value);
    EXPECT_EQ(0, g_allocations.load());
}

}  // namespace
