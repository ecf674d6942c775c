/* A publisher's and a subscriber's property read back by one worker while
 * another worker moves the group between two partition lists: each read
 * succeeds and holds one of the two lists whole, whichever the group had
 * at that moment. Threads: the reading worker runs its own thread. */
#include "presentation/ParticipantGroup.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceGroupChange.h"
#include "presentation/PsServicePropertyAccess.h"

#include "PartitionReadWhileChanging.h"
#include "PsServiceGroupFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class PsServiceGroupPartitionReadThreadsTest : public PsServiceGroupFixture {};

/* The group's list is "A,B" or "C" in turn, each change adding the new
 * list's record and removing the old one's; the reader runs until the
 * changes are done or it has failed ten times. */
TEST_F(PsServiceGroupPartitionReadThreadsTest, EachReadHoldsOneOfTheListsWhileTheyChange)
{
    for (int32_t kind : {0x08, 0x09}) {
        SCOPED_TRACE(kind);
        char ab[] = "A,B";
        char c[] = "C";
        PRESPsServiceGroupProperty lists[2];
        for (PRESPsServiceGroupProperty &p : lists) p = *PRESPsServiceGroupProperty_getDefault();
        lists[0].partition = {sizeof ab, 3, ab};
        lists[1].partition = {sizeof c, 1, c};
        PRESGroup *g = PRESPsService_createGroup(&service->base, nullptr, nullptr, kind, &lists[0],
                                                 nullptr, 0, groupEA, worker);
        ASSERT_NE(nullptr, g);

        jixtest::readPartitionWhileItChanges(
            factory,
            [&](int change) {
                int reason = 0;
                return PRESPsService_setGroupProperty(&service->base, &reason, g,
                                                      &lists[change % 2], worker) == 1;
            },
            [&](REDAWorker *reader, std::string *got) {
                char text[64];
                PRESPsServiceGroupProperty out = *PRESPsServiceGroupProperty_getDefault();
                out.partition = {sizeof text, 0, text};
                if (PRESPsService_getGroupProperty(&service->base, &out, g, reader) != 1) {
                    return false;
                }
                got->assign(text, out.partition.length);
                return true;
            });
    }
}

}  // namespace
