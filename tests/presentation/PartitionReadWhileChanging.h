/* PartitionReadWhileChanging: reads an entity's partition list on a
 * worker and thread of its own while the test's thread moves the entity
 * between two lists, "A,B" and "C", and checks that every read succeeded
 * and held one of the two lists whole.
 * Threads: the reading thread is made and joined by the test's thread;
 * read runs on the reading thread, change on the test's thread. */
#ifndef TESTS_PRESENTATION_PARTITIONREADWHILECHANGING_H
#define TESTS_PRESENTATION_PARTITIONREADWHILECHANGING_H

#include "datastruct/Worker.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace jixtest {

/* Reads with read(worker, &list), which returns false on a failed read,
 * while change(n) makes the n-th change (1, 2, ...; odd ones to "C", even
 * ones back to "A,B") and returns false to stop. Stops after 20000
 * changes, two seconds, or ten failed reads. */
template <typename Change, typename Read>
void readPartitionWhileItChanges(REDAWorkerFactory *factory, Change change, Read read)
{
    LogCapture log;
    std::atomic<bool> changing{true};
    std::atomic<int> reads{0}, failed{0}, torn{0};
    REDAWorker *reader = REDAWorkerFactory_createWorker(factory, "reader");
    ASSERT_NE(nullptr, reader);
    std::thread t([&]() {
        while (changing.load() && failed.load() < 10) {
            std::string got;
            if (!read(reader, &got)) {
                ++failed;
                continue;
            }
            if (got != "A,B" && got != "C") ++torn;
            ++reads;
        }
    });
    int changes = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (changes < 20000 && failed.load() < 10 && std::chrono::steady_clock::now() < until) {
        if (!change(changes + 1)) break;
        ++changes;
    }
    changing = false;
    t.join();
    REDAWorkerFactory_destroyWorker(factory, reader);
    EXPECT_GT(changes, 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(0, failed.load()) << "of " << reads.load() + failed.load() << " reads over "
                                << changes << " changes\n"
                                << log.text();
    EXPECT_EQ(0, torn.load());
}

}  // namespace jixtest

#endif
