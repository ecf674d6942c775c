/* The keyed reader queue's verdict of what its committal passes on, for
 * an entry after one of its instance the committal takes first and keeps
 * nothing of: under a deadline the strength that one carries still weighs
 * its writer's ownership again, in the lost count of the entries held
 * past a gap the writer then gives up. */
#include "CstReaderCollatorPassOnSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace cstpass;

class CstReaderCollatorEarlierStrengthTest : public VerdictFixture {};

/* W1 (strength 6) owns key 2 over W2 (5), its last sample stamped 20.
 * W1's DATAs of key 2 held past a gap it then gives up, stamped 5 (3) and
 * 40 (4), carry strength 3. The old-sample filter leaves 3 out, but under
 * a deadline its committal records the strength first and weighs W1's
 * ownerships again: W2 owns key 2 and 4 is left out, none counts lost.
 * Without a deadline W1 keeps key 2 and 4 counts. */
TEST_F(CstReaderCollatorEarlierStrengthTest, AnOldEntrysStrengthChangeMovesTheOwner)
{
    struct Row {
        const char *name;
        bool deadline;
        int32_t lost;
    };
    const Row rows[] = {
        {"no deadline", false, 1},
        {"deadline", true, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ownershipProperty(row.deadline);
        property.filterOldSamples = 1;
        create();
        PRESCstReaderCollatorRemoteWriterQueue *w1 = writer(W1, 6);
        PRESCstReaderCollatorRemoteWriterQueue *w2 = writer(W2, 5);
        ASSERT_NE(nullptr, w1);
        ASSERT_NE(nullptr, w2);
        ASSERT_EQ(1, receive(5, w2, stamped({{2, 10}}, 1), 1, 1, 100).available);
        ASSERT_EQ(1, receive(6, w1, stamped({{2, 20}}, 1), 1, 1, 101).available);
        ASSERT_EQ(2, queue->polledCount);
        /* 3 and 4 are held: 2 is missing. */
        ASSERT_EQ(1, receive(3, w1, stamped({{2, 5}}, 3), 3, 2, 102).result);
        ASSERT_EQ(1, receive(3, w1, stamped({{2, 40}}, 4), 4, 2, 102).result);
        const Outcome o = giveUp(w1, 5, 103);
        EXPECT_EQ(row.lost, o.lost);
        EXPECT_EQ(0, o.rejected);
        EXPECT_EQ(2, queue->polledCount);
        jixtest::expectRecount(queue);
        destroy();
    }
}

}  // namespace
