/* A publisher's and a subscriber's property read back by one worker while
 * another worker moves the group between two partition lists: each read
 * succeeds and holds one of the two lists whole, whichever the group had
 * at that moment. Threads: the reading worker runs its own thread. */
#include "presentation/ParticipantGroup.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceGroupChange.h"
#include "presentation/PsServicePropertyAccess.h"

#include "PsServiceGroupFixture.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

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

        LogCapture log;
        std::atomic<bool> changing{true};
        std::atomic<int> reads{0}, failed{0}, torn{0};
        REDAWorker *reader = REDAWorkerFactory_createWorker(factory, "reader");
        ASSERT_NE(nullptr, reader);
        std::thread t([&]() {
            while (changing.load() && failed.load() < 10) {
                char text[64];
                PRESPsServiceGroupProperty out = *PRESPsServiceGroupProperty_getDefault();
                out.partition = {sizeof text, 0, text};
                if (PRESPsService_getGroupProperty(&service->base, &out, g, reader) != 1) {
                    ++failed;
                    continue;
                }
                const std::string got(text, out.partition.length);
                if (got != "A,B" && got != "C") ++torn;
                ++reads;
            }
        });
        int changes = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (changes < 20000 && failed.load() < 10 && std::chrono::steady_clock::now() < until) {
            int reason = 0;
            if (PRESPsService_setGroupProperty(&service->base, &reason, g,
                                               &lists[(changes + 1) % 2], worker) != 1) {
                break;
            }
            ++changes;
        }
        changing = false;
        t.join();
        REDAWorkerFactory_destroyWorker(factory, reader);
        EXPECT_GT(changes, 0);
        EXPECT_GT(reads.load(), 0);
        EXPECT_EQ(0, failed.load())
            << "of " << reads.load() + failed.load() << " reads over " << changes << " changes\n"
            << log.text();
        EXPECT_EQ(0, torn.load());
    }
}

}  // namespace
