/* Eight threads, each with its own worker, add, change and remove interned
 * names of the participant and assert and remove services at the same
 * time; the counts come out exact. Runs under ThreadSanitizer. */
#include "presentation/Participant.h"

#include "presentation/ParticipantTestSupport.h"

#include "ParticipantFixture.h"
#include "PresentationStandIns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 200;

class ParticipantThreadsTest : public ParticipantFixture {};

TEST_F(ParticipantThreadsTest, NamesAndServicesFromEightWorkers)
{
    createParticipant();
    std::vector<RecordingService *> services;
    for (int t = 0; t < kThreads; ++t) services.push_back(new RecordingService("s" + std::to_string(t)));
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        REDAWorker *w = REDAWorkerFactory_createWorker(factory, ("w" + std::to_string(t)).c_str());
        threads.emplace_back([&, t, w] {
            const std::string own = "own" + std::to_string(t);
            REDAWeakReference shared = REDA_WEAK_REFERENCE_INVALID;
            REDAWeakReference mine = REDA_WEAK_REFERENCE_INVALID;
            for (int r = 0; r < kRounds; ++r) {
                int reason = 0;
                /* One name all threads share, one of the thread's own. */
                if (!PRESParticipant_addStringWeakReference(participant, &reason, &shared, "shared",
                                                            w) ||
                    !PRESParticipant_addStringWeakReference(participant, &reason, &mine,
                                                            own.c_str(), w) ||
                    !PRESParticipant_changeCountInStringWeakReference(participant, &shared, 2, w) ||
                    !PRESParticipant_changeCountInStringWeakReference(participant, &shared, -2, w)) {
                    ++failures;
                }
                /* Keep the thread's own name over every second round. */
                if (r % 2 == 1 &&
                    (!PRESParticipant_removeStringWeakReference(participant, &mine, w) ||
                     !PRESParticipant_removeStringWeakReference(participant, &mine, w))) {
                    ++failures;
                }
                if (!PRESParticipant_assertService(participant, 100 + t, &services[t]->base, w)) {
                    ++failures;
                }
                if (r % 3 == 2 &&
                    !PRESParticipant_removeService(participant, &reason, 100 + t, w)) {
                    ++failures;
                }
            }
            REDAWorkerFactory_destroyWorker(factory, w);
        });
    }
    for (std::thread &th : threads) th.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(kThreads * kRounds, stringCount("shared"));
    for (int t = 0; t < kThreads; ++t) {
        /* kRounds is even: every round's reference was taken back. */
        EXPECT_EQ(-1, stringCount(("own" + std::to_string(t)).c_str())) << t;
    }
    /* 200 rounds end with a remove only when 199 % 3 == 2: it does not. */
    EXPECT_EQ(kThreads, participant->serviceCount);
    for (int t = 0; t < kThreads; ++t) {
        int reason = 0;
        EXPECT_TRUE(PRESParticipant_removeService(participant, &reason, 100 + t, worker));
        delete services[t];
    }
}

}  // namespace
