/*
 * Checks that threads made through a JIXOsapiThreadFactory run the function they are given, both
 * for the default factory and for one built from userCreate and userDestroy. The threads run
 * countRun, which raises g_runs, and the tests poll that counter through waitForRuns instead of
 * joining. The user callbacks reach their Calls record through the factory's user object, and the
 * test compares it with the arguments it passed in. The last test makes an allocation fail and
 * looks for the logged message.
 */
#include "platform/ThreadFactory.h"

#include "platform/HeapTestSupport.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Shared by the tests and their threads, so a test sets it to 0 before it creates any: waitForRuns
// compares the running total.
std::atomic<int> g_runs{0};

void *countRun(void *parameter)
{
    ++*static_cast<std::atomic<int> *>(parameter);
    return nullptr;
}

bool waitForRuns(int runs)
{
    auto start = std::chrono::steady_clock::now();
    while (g_runs < runs) {
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(5))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(ThreadFactoryTest, DefaultFactoryCreatesPlainThreads)
{
    JIXOsapiThreadFactory *factory = JIXOsapiThreadFactory_newDefault();
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(JIXOsapiThreadFactory_getUserObject(factory), nullptr);
    g_runs = 0;
    /* -1 is the interface's default stack size. */
    for (int stackSize : {-1, 0, 20000}) {
        JIXOsapiThread *thread = JIXOsapiThreadFactory_createThread(
            factory, "worker", JIX_OSAPI_THREAD_PRIORITY_DEFAULT, 0, stackSize,
            nullptr, countRun, &g_runs);
        ASSERT_NE(thread, nullptr) << stackSize;
        JIXOsapiThreadFactory_destroyThread(factory, thread);
    }
    // The handles were destroyed right after creation, possibly before countRun began. The count
    // must still reach 3, one run for each stack size.
    EXPECT_TRUE(waitForRuns(3));
    JIXOsapiThreadFactory_destroyThread(factory, nullptr);
    JIXOsapiThreadFactory_delete(factory);
    JIXOsapiThreadFactory_delete(nullptr);
}

/* What a user factory's operations were handed. */
struct Calls {
    std::vector<std::string> names;
    int priority = 0;
    int options = 0;
    int stackSize = 0;
    const JIXOsapiCpuBitmap *cpus = nullptr;
    std::vector<JIXOsapiThread *> destroyed;
    JIXOsapiThreadFactory *seenFactory = nullptr;
};

JIXOsapiThread *userCreate(JIXOsapiThreadFactory *factory, const char *name,
                           int priority, int options, int stackSize,
                           const JIXOsapiCpuBitmap *cpus,
                           JIXOsapiThreadOnSpawnedFunction function,
                           void *parameter)
{
    Calls *calls = static_cast<Calls *>(JIXOsapiThreadFactory_getUserObject(factory));
    calls->seenFactory = factory;
    calls->names.push_back(name);
    calls->priority = priority;
    calls->options = options;
    calls->stackSize = stackSize;
    calls->cpus = cpus;
    // The thread itself gets default settings, not the recorded ones, so the test does not depend
    // on whether the system would grant priority 7.
    return JIXOsapiThread_new(name, JIX_OSAPI_THREAD_PRIORITY_DEFAULT, 0, 0,
                              nullptr, function, parameter);
}

void userDestroy(JIXOsapiThreadFactory *factory, JIXOsapiThread *thread)
{
    Calls *calls = static_cast<Calls *>(JIXOsapiThreadFactory_getUserObject(factory));
    calls->destroyed.push_back(thread);
    JIXOsapiThread_delete(thread);
}

TEST(ThreadFactoryTest, UserFactoryReceivesEveryCall)
{
    Calls calls;
    JIXOsapiThreadFactory *factory =
        JIXOsapiThreadFactory_new(userCreate, userDestroy, &calls);
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(JIXOsapiThreadFactory_getUserObject(factory), &calls);
    JIXOsapiCpuBitmap cpus;
    std::memset(&cpus, 0, sizeof cpus);
    g_runs = 0;
    JIXOsapiThread *thread = JIXOsapiThreadFactory_createThread(
        factory, "rEvt", 7, JIX_OSAPI_THREAD_OPTION_CANCEL_ASYNCHRONOUS, 65536,
        &cpus, countRun, &g_runs);
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(waitForRuns(1));
    EXPECT_EQ(calls.seenFactory, factory);
    EXPECT_EQ(calls.names, std::vector<std::string>{"rEvt"});
    EXPECT_EQ(calls.priority, 7);
    EXPECT_EQ(calls.options, JIX_OSAPI_THREAD_OPTION_CANCEL_ASYNCHRONOUS);
    EXPECT_EQ(calls.stackSize, 65536);
    EXPECT_EQ(calls.cpus, &cpus);
    // A null thread must be dropped before it reaches userDestroy, which would otherwise add an
    // entry to destroyed.
    JIXOsapiThreadFactory_destroyThread(factory, nullptr);
    EXPECT_TRUE(calls.destroyed.empty());
    JIXOsapiThreadFactory_destroyThread(factory, thread);
    EXPECT_EQ(calls.destroyed, std::vector<JIXOsapiThread *>{thread});
    JIXOsapiThreadFactory_delete(factory);
}

TEST(ThreadFactoryTest, AllocationFailureIsLogged)
{
    LogCapture capture;
    // The argument 1 selects the next allocation to fail, and 0 ends the injection before the
    // checks run.
    JIXOsapiHeapTestSupport_failNthAllocation(1);
    EXPECT_EQ(JIXOsapiThreadFactory_newDefault(), nullptr);
    JIXOsapiHeapTestSupport_failNthAllocation(0);
    EXPECT_TRUE(capture.contains(
        "JIXOsapiThreadFactory_new:no space on heap for structure of size " +
        std::to_string(sizeof(JIXOsapiThreadFactory)) + " bytes\n"))
        << capture.text();
}

}  // namespace
