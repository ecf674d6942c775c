/*
 * Exercises thread creation, joining, thread-specific storage, priorities, sleeping and CPU
 * bitmaps, largely by comparing results with what the kernel and the C library report. Many tests
 * start observe through runProbe: the new thread fills a Probe and signals it, while the creator
 * gives up the handle and waits. Tests of failed or cancelled starts compare the process's task
 * ids before and after, and most use g_ran to show that the function did not run. Two tests
 * install a log message hook to hold a thread inside its start code; the globals they share must
 * be reset before the thread is created.
 */
#include "platform/Thread.h"

#include "platform/HeapTestSupport.h"
#include "platform/OsapiLog.h"

#include "support/LogCapture.h"
#include "support/TestTiming.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

/* What a thread function saw, handed back to the test. */
struct Probe {
    // Only done is accessed under the mutex. The other fields are written before finish locks it
    // and read after wait has returned true, which makes them visible to the test.
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    cpu_set_t affinity;
    std::string sigBlk;
    size_t stackSize = 0;
    int policy = -1;
    int priority = -1;
    int cancelType = -1;

    void finish()
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        // Notifying with the mutex held keeps the waiter from returning, and its Probe from going
        // out of scope, while notify_all still uses the condition variable.
        changed.notify_all();
    }
    bool wait(int seconds = 5)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate covers a finish that ran before the wait began as well as spurious
        // wakeups. On a timeout the result is the current value of done.
        return changed.wait_for(lock, std::chrono::seconds(seconds),
                                [this] { return done; });
    }
};

/* Reads the SigBlk line of the calling thread's status. */
std::string readSigBlk()
{
    char path[64];
    // Signal masks belong to a thread, so the path needs the kernel's thread id, which is not the
    // same as the pthread_t value.
    std::snprintf(path, sizeof path, "/proc/self/task/%ld/status",
                  static_cast<long>(syscall(SYS_gettid)));
    std::ifstream status(path);
    std::string line;
    while (std::getline(status, line)) {
        // Searching backwards from position 0 can match only at the start of the line. The label
        // is 7 characters long, and the white space left after it is skipped later by std::stoull.
        if (line.rfind("SigBlk:", 0) == 0) return line.substr(7);
    }
    return "";
}

void *observe(void *parameter)
{
    Probe *probe = static_cast<Probe *>(parameter);
    CPU_ZERO(&probe->affinity);
    // Id 0 stands for the calling thread, so this is the mask in force when the function began.
    sched_getaffinity(0, sizeof probe->affinity, &probe->affinity);
    probe->sigBlk = readSigBlk();
    pthread_attr_t attr;
    // Gives the attributes of the running thread, including its actual stack size; a freshly
    // initialised attribute object would show only the defaults.
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &probe->stackSize);
        pthread_attr_destroy(&attr);
    }
    struct sched_param param;
    pthread_getschedparam(pthread_self(), &probe->policy, &param);
    probe->priority = param.sched_priority;
    int old = -1;
    // The C library offers no plain query for the cancel type, so it is set and the previous value
    // kept. From here on the thread is in deferred mode, so finish cannot be cancelled
    // asynchronously while it holds the mutex.
    pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &old);
    probe->cancelType = old;
    probe->finish();
    return nullptr;
}

/* Creates a thread running observe and waits for its report.
 * Returns: false when creation failed. */
bool runProbe(Probe *probe, int priority, int options, size_t stackSize,
              const JIXOsapiCpuBitmap *cpus)
{
    JIXOsapiThread *thread = JIXOsapiThread_new("probe", priority, options,
                                                stackSize, cpus, observe, probe);
    if (thread == nullptr) return false;
    JIXOsapiThread_delete(thread); /* the thread runs on */
    // A missing report fails the test here but still returns true, because the result tells only
    // whether the thread was created.
    EXPECT_TRUE(probe->wait());
    return true;
}

// Lists the CPUs the calling thread may use, in ascending order. The numbers can have gaps, for
// example in a container, so tests pick entries from this list instead of assuming CPUs 0 to 2.
std::vector<int> processCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    std::vector<int> cpus;
    for (int i = 0; i < CPU_SETSIZE; ++i) {
        if (CPU_ISSET(i, &set)) cpus.push_back(i);
    }
    return cpus;
}

// Builds a bitmap of 32-bit words: CPU 37 sets bit 5 of word 1. The count comes from the length of
// the list, not from the bits, so the list must not hold duplicates.
JIXOsapiCpuBitmap bitmapOf(const std::vector<int> &cpus, int rotation,
                           int index)
{
    JIXOsapiCpuBitmap bitmap;
    std::memset(&bitmap, 0, sizeof bitmap);
    for (int cpu : cpus) bitmap.cpuMask[cpu / 32] |= 1u << (cpu % 32);
    bitmap.cpuCount = static_cast<int32_t>(cpus.size());
    bitmap.rotationKind = rotation;
    bitmap.rotationIndex = index;
    return bitmap;
}

std::vector<int> cpusOf(const cpu_set_t &set)
{
    std::vector<int> cpus;
    for (int i = 0; i < CPU_SETSIZE; ++i) {
        if (CPU_ISSET(i, &set)) cpus.push_back(i);
    }
    return cpus;
}

/* The ids of the process's threads now. */
std::set<long> taskIds()
{
    std::set<long> ids;
    DIR *dir = opendir("/proc/self/task");
    if (dir == nullptr) return ids;
    while (struct dirent *entry = readdir(dir)) {
        // The leading dot filters out the entries for the directory itself and its parent; the
        // remaining names are decimal thread ids.
        if (entry->d_name[0] != '.') ids.insert(std::strtol(entry->d_name, nullptr, 10));
    }
    closedir(dir);
    return ids;
}

/* Returns: whether every thread now was there in before: a thread made since has ended.
 * Threads of before that end meanwhile (earlier tests' detached probes) do not count. */
bool noThreadBeyond(const std::set<long> &before)
{
    // Tests for a subset, not for equality: with 10 and 11 before, finding only 10 passes, while
    // finding 10 and 12 does not.
    for (long id : taskIds()) {
        if (before.count(id) == 0) return false;
    }
    return true;
}

/* Waits up to 5 s (scaled for the sanitizer builds and a loaded machine) for cond. */
template <typename F>
bool waitFor(F cond)
{
    const Clock::time_point start = Clock::now();
    const auto bound = jixtest::scaled(std::chrono::milliseconds(5000));
    while (!cond()) {
        // The condition is tried once more after the time is up, so a waiter that was itself held
        // off the CPU past the bound does not report a failure that is no longer true.
        if (Clock::now() - start > bound) return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(ThreadTest, AffinityIsSetBeforeTheFunctionRuns)
{
    const std::vector<int> all = processCpus();
    if (all.size() < 3) GTEST_SKIP() << "needs 3 CPUs, has " << all.size();
    const std::vector<int> three = {all[0], all[1], all[2]};
    const JIXOsapiCpuBitmap none = bitmapOf({}, 0, 0);
    const JIXOsapiCpuBitmap listed = bitmapOf(three, 0, 0);
    // The index is taken modulo the number of listed CPUs: 4 mod 3 is 1, the second entry, and 3
    // mod 3 is 0, the first. The thread is then bound to that single CPU.
    const JIXOsapiCpuBitmap rotated = bitmapOf(three, 1, 4);
    const JIXOsapiCpuBitmap first = bitmapOf(three, 1, 3);
    const struct {
        const char *name;
        const JIXOsapiCpuBitmap *cpus;
        std::vector<int> expected;
    } cases[] = {
        {"NULL bitmap: inherited", nullptr, all},
        {"count 0: inherited", &none, all},
        {"no rotation: every listed CPU", &listed, three},
        {"rotation index 4 of 3: the second", &rotated, {all[1]}},
        {"rotation index 3 of 3: the first", &first, {all[0]}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Probe probe;
        ASSERT_TRUE(runProbe(&probe, JIX_OSAPI_THREAD_PRIORITY_DEFAULT, 0, 0,
                             c.cpus));
        EXPECT_EQ(cpusOf(probe.affinity), c.expected);
    }
}

TEST(ThreadTest, EverySignalButSigintIsBlocked)
{
    Probe probe;
    ASSERT_TRUE(runProbe(&probe, JIX_OSAPI_THREAD_PRIORITY_DEFAULT, 0, 0, nullptr));
    // The mask is hexadecimal with signal n at bit n - 1, so SIGINT, signal 2, is bit 1.
    const unsigned long long mask = std::stoull(probe.sigBlk, nullptr, 16);
    for (int sig = 1; sig <= 64; ++sig) {
        const bool blocked = (mask >> (sig - 1)) & 1;
        if (sig == SIGINT) {
            EXPECT_FALSE(blocked) << "SIGINT";
        } else if (sig != SIGKILL && sig != SIGSTOP && sig != 32 && sig != 33) {
            /* SIGKILL and SIGSTOP cannot be blocked; 32 and 33 are the C
             * library's own, which it never blocks. */
            EXPECT_TRUE(blocked) << "signal " << sig << " in " << probe.sigBlk;
        }
    }
}

/* On a stack the caller supplies the system reports exactly the size that
 * was set; on its own stacks it may hand out a larger cached one, and the
 * default sizes must leave the system's default in place. */
TEST(ThreadTest, StackSizeIsRaisedAndRounded)
{
    // The expected sizes follow from a minimum of 16384 and rounding up to 4096-byte pages: 20000
    // needs 5 pages, which is 20480, and 65537 needs 17, which is 69632.
    const struct { size_t requested, expected; } rounded[] = {
        {1000, 16384}, {16384, 16384}, {20000, 20480}, {65537, 69632}};
    constexpr size_t kArea = 131072;
    // The area starts on a page boundary, and its 32 pages leave room for the largest rounded size
    // of 69632. std::aligned_alloc also wants the size to be a multiple of the alignment.
    void *area = std::aligned_alloc(4096, kArea);
    ASSERT_NE(area, nullptr);
    for (const auto &c : rounded) {
        SCOPED_TRACE(static_cast<long>(c.requested));
        LogCapture capture;
#if !defined(__SANITIZE_THREAD__) /* its runtime refuses small stacks */
        Probe onOwn;
        JIXOsapiThread *thread = JIXOsapiThread_newWithStack(
            "probe", JIX_OSAPI_THREAD_PRIORITY_DEFAULT, 0, area, c.requested,
            nullptr, observe, &onOwn);
        ASSERT_NE(thread, nullptr) << capture.text();
        EXPECT_TRUE(onOwn.wait());
        // The handle goes, but the area stays with the test, which hands it to the next thread and
        // frees it after the loop.
        JIXOsapiThread_deleteWithStack(thread);
        EXPECT_EQ(onOwn.stackSize, c.expected);
        /* Let the thread leave the area before the next one uses it. */
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
#endif

        Probe probe;
        ASSERT_TRUE(runProbe(&probe, JIX_OSAPI_THREAD_PRIORITY_DEFAULT, 0,
                             c.requested, nullptr));
        EXPECT_GE(probe.stackSize, c.expected);
        // Raising or rounding a requested size must happen silently, so any captured line is an
        // error.
        EXPECT_TRUE(capture.lines().empty()) << capture.text();
    }
    std::free(area);

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    size_t systemDefault = 0;
    pthread_attr_getstacksize(&attr, &systemDefault);
    pthread_attr_destroy(&attr);
    /* 0 and -1 (the interface's default) keep the system's default. */
    for (size_t requested : {size_t{0}, static_cast<size_t>(-1)}) {
        SCOPED_TRACE(static_cast<long>(requested));
        LogCapture capture;
        Probe probe;
        ASSERT_TRUE(runProbe(&probe, JIX_OSAPI_THREAD_PRIORITY_DEFAULT, 0,
                             requested, nullptr));
        EXPECT_GE(probe.stackSize, systemDefault);
        EXPECT_TRUE(capture.lines().empty()) << capture.text();
    }
}

TEST(ThreadTest, RealtimeOptionRunsFifoAtThePriority)
{
    LogCapture capture;
    Probe probe;
    // Real-time scheduling needs a privilege that an ordinary account often lacks. Only a failure
    // logged with error 1, EPERM, skips the test; any other reason for a failed creation fails it.
    if (!runProbe(&probe, 10, JIX_OSAPI_THREAD_OPTION_REALTIME_PRIORITY, 0,
                  nullptr)) {
        if (capture.contains("failure, error 0X1:")) {
            GTEST_SKIP() << "SCHED_FIFO refused with EPERM here: "
                         << capture.text();
        }
        FAIL() << capture.text();
    }
    EXPECT_EQ(probe.policy, SCHED_FIFO);
    EXPECT_EQ(probe.priority, 10);

    // Without the option the thread stays in the time-sharing policy, where 0 is the only static
    // priority.
    Probe plain;
    ASSERT_TRUE(runProbe(&plain, JIX_OSAPI_THREAD_PRIORITY_DEFAULT, 0, 0, nullptr));
    EXPECT_EQ(plain.policy, SCHED_OTHER);
    EXPECT_EQ(plain.priority, 0);
}

TEST(ThreadTest, CancelOptionMakesCancellationAsynchronous)
{
    Probe async;
    ASSERT_TRUE(runProbe(&async, JIX_OSAPI_THREAD_PRIORITY_DEFAULT,
                         JIX_OSAPI_THREAD_OPTION_CANCEL_ASYNCHRONOUS, 0, nullptr));
    // This is the type that was in force when observe began, saved before it switched to deferred.
    EXPECT_EQ(async.cancelType, PTHREAD_CANCEL_ASYNCHRONOUS);
    Probe deferred;
    ASSERT_TRUE(runProbe(&deferred, JIX_OSAPI_THREAD_PRIORITY_DEFAULT, 0, 0, nullptr));
    EXPECT_EQ(deferred.cancelType, PTHREAD_CANCEL_DEFERRED);
}

std::atomic<int> g_ran{0};

void *countRun(void *)
{
    ++g_ran;
    return nullptr;
}

/* What the start-window test shares with its message hook and handler. */
struct StartWindow {
    std::atomic<bool> creatorBlocks{false}; /* the creator blocks SIGUSR2 now */
    std::atomic<bool> sent{false};          /* the new thread sent the signal */
    std::atomic<long> newThread{0};         /* kernel id of the new thread */
    std::atomic<long> handledOn{0};         /* kernel id the handler ran on */
};
// Global because neither a signal handler nor the message hook receives a context argument. The
// members are atomic since the creator, the new thread and the handler all touch them.
StartWindow g_window;

// Limited to a system call and an atomic store, because a handler can interrupt its thread at any
// point, even inside a lock or an allocation.
void onUsr2(int) { g_window.handledOn = static_cast<long>(syscall(SYS_gettid)); }

/* Message hook. On the new thread's report of the priority it did not get
 * (still inside its start, before it runs the function) it waits until its
 * creator blocks SIGUSR2, then sends SIGUSR2 to the process: only a thread
 * that does not block it can receive it. */
int signalWhileStarting(const char *text)
{
    if (text == nullptr || std::strstr(text, "unable to set sched_priority") == nullptr) {
        return 0;
    }
    // The hook runs on the thread that logs, so this id is that of the starting thread, not of its
    // creator.
    g_window.newThread = static_cast<long>(syscall(SYS_gettid));
    waitFor([] { return g_window.creatorBlocks.load(); });
    kill(getpid(), SIGUSR2);
    // Set after kill, so a test that sees it knows the signal has been sent. Had the starting
    // thread been the only one able to take it, the handler would have run before kill returned.
    g_window.sent = true;
    return 0;
}

/* A process-directed signal sent while a new thread still runs its start
 * code goes to an application thread (or stays pending), never to the new
 * thread, even when its creator did not block the signal. */
TEST(ThreadTest, NoSignalReachesAThreadThatIsStarting)
{
    struct sigaction action, oldAction;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onUsr2;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR2, &action, &oldAction), 0);
    sigset_t usr2, oldMask;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    // A new thread inherits its creator's signal mask. With SIGUSR2 blocked here, the starting
    // thread would be protected by inheritance, and the test could not tell whether the start code
    // blocks signals itself.
    ASSERT_EQ(pthread_sigmask(SIG_UNBLOCK, &usr2, &oldMask), 0);

    g_window.creatorBlocks = false;
    g_window.sent = false;
    g_window.newThread = 0;
    g_window.handledOn = 0;
    JIXLog_registerOnMessageMethod(signalWhileStarting);
    /* The time-sharing policy has priority 0 only, so the new thread reports
     * that it did not get 5. */
    JIXOsapiThread *thread = JIXOsapiThread_new("starting", 5, 0, 0, nullptr, countRun, nullptr);
    // The creator stops accepting the signal before it raises the flag. In the opposite order the
    // hook could send it while the creator still takes it, and the test would pass without having
    // tried the starting thread.
    pthread_sigmask(SIG_BLOCK, &usr2, nullptr);
    g_window.creatorBlocks = true;
    EXPECT_NE(thread, nullptr);
    EXPECT_TRUE(waitFor([] { return g_window.sent.load(); }));
    JIXLog_registerOnMessageMethod(nullptr);
    JIXOsapiThread_delete(thread);

    /* A signal that no thread could take is still pending: take it here. */
    const struct timespec none = {0, 0};
    // The zero timeout makes this a poll. It must come before the old mask and action are
    // restored, since the default action of SIGUSR2 ends the process.
    sigtimedwait(&usr2, nullptr, &none);
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    sigaction(SIGUSR2, &oldAction, nullptr);
    // Proves that the hook saw the message; without it the next check could pass with nothing
    // tested. If the signal only stayed pending, handledOn remains 0, which also differs from the
    // new thread's id.
    EXPECT_NE(g_window.newThread.load(), 0);
    EXPECT_NE(g_window.handledOn.load(), g_window.newThread.load())
        << "the handler ran on the starting thread";
}

/* Set once the creator asked for the starting thread's cancellation. */
std::atomic<bool> g_cancelRequested{false};

/* Message hook: holds the new thread in its report of the priority it did
 * not get (inside its start code) until its creator asked to cancel it. */
int holdUntilCancelled(const char *text)
{
    if (text != nullptr && std::strstr(text, "unable to set sched_priority") != nullptr) {
        // The wait is bounded, so a creator that never sets the flag makes the test fail instead
        // of hanging.
        waitFor([] { return g_cancelRequested.load(); });
    }
    return 0;
}

/* A thread with asynchronous cancellation that is cancelled before its
 * function runs ends without running it and leaves nothing behind: its
 * start code, which takes its start semaphore and frees its start record,
 * is never cancelled halfway (LeakSanitizer checks the record). */
TEST(ThreadTest, CancellationBeforeTheFunctionLeavesNothing)
{
    // Must come before the ids are collected: a helper thread that the runtime starts along with
    // the first thread would otherwise look like one that never ended.
    std::thread([] {}).join();
    const std::set<long> before = taskIds();
    g_ran = 0;
    g_cancelRequested = false;
    JIXLog_registerOnMessageMethod(holdUntilCancelled);
    // Priority 5 without the real-time option is what triggers the message the hook waits for, so
    // the thread is sure to pause inside its start code.
    JIXOsapiThread *thread = JIXOsapiThread_new(
        "cancelled", 5, JIX_OSAPI_THREAD_OPTION_CANCEL_ASYNCHRONOUS, 0, nullptr, countRun, nullptr);
    EXPECT_NE(thread, nullptr);
    if (thread != nullptr) {
        // The thread is still held by the hook, so it cannot have ended and its id is valid. The
        // flag is raised only afterwards, which guarantees that the request is pending when the
        // start code goes on.
        EXPECT_EQ(pthread_cancel(thread->threadId), 0);
    }
    g_cancelRequested = true;
    // The thread has to be gone before the hook is removed and g_ran is read; until then the count
    // could still change.
    EXPECT_TRUE(waitFor([&] { return noThreadBeyond(before); }));
    JIXLog_registerOnMessageMethod(nullptr);
    JIXOsapiThread_delete(thread);
    EXPECT_EQ(g_ran.load(), 0);
}

/* A failed affinity fails the creation; the thread that already exists is
 * released, frees its start record and ends without running the function. */
TEST(ThreadTest, FailedAffinityReleasesTheNewThread)
{
    // CPU 1023 is bit 31 of word 31, the last one a cpu_set_t can hold, and is taken to be absent
    // from the machine. The kernel then refuses the mask with error 22, EINVAL, logged as 0X16.
    const JIXOsapiCpuBitmap absent = bitmapOf({1023}, 0, 0);
    /* A first thread makes any helper thread of the runtime start now. */
    std::thread([] {}).join();
    const std::set<long> before = taskIds();
    g_ran = 0;
    LogCapture capture;
    EXPECT_EQ(JIXOsapiThread_new("pinned", JIX_OSAPI_THREAD_PRIORITY_DEFAULT, 0,
                                 0, &absent, countRun, nullptr),
              nullptr);
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{
                  "JIXOsapiThread_initializeWithStack:OS "
                  "pthread_setaffinity_np() failure, error 0X16: Invalid "
                  "argument, thread cpuset 1023,\n",
                  "JIXOsapiThread_newWithStack:!create initialize\n"}));
    EXPECT_TRUE(waitFor([&] { return noThreadBeyond(before); })) << "the new thread did not end";
    EXPECT_EQ(g_ran.load(), 0);

    // Drops the lines of the first attempt, so the checks below can match only what the joinable
    // variant logged.
    capture.clear();
    EXPECT_EQ(JIXOsapiJoinableThread_new("pinned", JIX_OSAPI_THREAD_PRIORITY_DEFAULT,
                                         0, 0, &absent, countRun, nullptr),
              nullptr);
    EXPECT_TRUE(capture.contains(
        "JIXOsapiJoinableThread_initialize:!create init _thread\n"));
    EXPECT_TRUE(capture.contains("JIXOsapiJoinableThread_new:!create init failure\n"));
    EXPECT_TRUE(waitFor([&] { return noThreadBeyond(before); }));
    EXPECT_EQ(g_ran.load(), 0);
}

/* Without a function to run no thread is made, joinable or not. */
TEST(ThreadTest, NoFunctionCreatesNothing)
{
    std::thread([] {}).join();
    const std::set<long> before = taskIds();
    {
        // Each attempt has a capture of its own, so the message of the first cannot satisfy the
        // check of the second.
        LogCapture capture;
        EXPECT_EQ(JIXOsapiThread_new("none", JIX_OSAPI_THREAD_PRIORITY_DEFAULT, 0, 0, nullptr,
                                     nullptr, nullptr),
                  nullptr);
        EXPECT_TRUE(capture.contains("!precondition\n")) << capture.text();
    }
    {
        LogCapture capture;
        EXPECT_EQ(JIXOsapiJoinableThread_new("none", JIX_OSAPI_THREAD_PRIORITY_DEFAULT, 0, 0,
                                             nullptr, nullptr, nullptr),
                  nullptr);
        EXPECT_TRUE(capture.contains("!precondition\n")) << capture.text();
    }
    EXPECT_TRUE(waitFor([&] { return noThreadBeyond(before); }));
}

TEST(ThreadTest, AllocationFailuresCreateNothing)
{
    // Indexed by n - 1, in the order in which creation allocates: the thread object, the start
    // record, then its semaphore.
    const char *expected[] = {
        "JIXOsapiThread_newWithStack:!create \n",
        "JIXOsapiThreadChild_new:!malloc",
        "JIXOsapiThreadChild_new:!create semaphore\n",
    };
    g_ran = 0;
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        LogCapture capture;
        JIXOsapiHeapTestSupport_failNthAllocation(n);
        EXPECT_EQ(JIXOsapiThread_new("t", JIX_OSAPI_THREAD_PRIORITY_DEFAULT, 0, 0,
                                     nullptr, countRun, nullptr),
                  nullptr);
        JIXOsapiHeapTestSupport_failNthAllocation(0);
        EXPECT_TRUE(capture.contains(expected[n - 1])) << capture.text();
        // Failures 2 and 3 happen inside the initialisation, which adds its own line. Failure 1
        // comes before that step, so the line is not expected.
        if (n > 1) {
            EXPECT_TRUE(capture.contains(
                "JIXOsapiThread_initializeWithStack:!create child\n"));
        }
    }
    EXPECT_EQ(g_ran.load(), 0);
}

struct Slow {
    std::atomic<bool> finished{false};
};

void *slowFunction(void *parameter)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    static_cast<Slow *>(parameter)->finished = true;
    return nullptr;
}

TEST(ThreadTest, JoinableDeleteWaitsForTheEnd)
{
    Slow slow;
    // Taken before the creation, because the new thread may begin its 100 ms sleep before the
    // constructor returns. The measured time therefore covers the whole sleep.
    Clock::time_point start = Clock::now();
    JIXOsapiJoinableThread *joinable = JIXOsapiJoinableThread_new(
        "joinable", JIX_OSAPI_THREAD_PRIORITY_DEFAULT, 0, 0, nullptr,
        slowFunction, &slow);
    ASSERT_NE(joinable, nullptr);
    // Guards against a creation that itself waits for the function: finished is set only after the
    // sleep.
    EXPECT_FALSE(slow.finished.load());
    JIXOsapiJoinableThread_delete(joinable);
    EXPECT_TRUE(slow.finished.load());
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(100));
}

struct TssProbe {
    int key;
    void *initial;
    void *after;
};

void *useTss(void *parameter)
{
    TssProbe *probe = static_cast<TssProbe *>(parameter);
    probe->initial = JIXOsapiThread_getTss(probe->key);
    // Static, so the address stays valid after the thread ends, and it is certain to differ from
    // the creator's variable.
    static int mine;
    JIXOsapiThread_setTss(probe->key, &mine);
    probe->after = JIXOsapiThread_getTss(probe->key);
    return nullptr;
}

TEST(ThreadTest, ThreadSpecificStorageIsPerThread)
{
    JIXOsapiThreadTssFactory *factory = JIXOsapiThread_createTssFactory();
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(JIXOsapiThread_createTssFactory(), factory);
    int key = -1;
    ASSERT_EQ(JIXOsapiThread_createKey(&key, factory), 1);
    EXPECT_EQ(JIXOsapiThread_getTss(key), nullptr);
    int value = 0;
    ASSERT_EQ(JIXOsapiThread_setTss(key, &value), 1);

    // The initial member starts out non-null, so it can become null only if useTss really read an
    // empty slot. In the same way, after starts null and has to be filled.
    TssProbe probe = {key, &value, nullptr};
    JIXOsapiJoinableThread *joinable = JIXOsapiJoinableThread_new(
        "tss", JIX_OSAPI_THREAD_PRIORITY_DEFAULT, 0, 0, nullptr, useTss, &probe);
    ASSERT_NE(joinable, nullptr);
    // Deleting a joinable thread waits for its end, so the plain members of probe can be read
    // afterwards without further locking.
    JIXOsapiJoinableThread_delete(joinable);
    EXPECT_EQ(probe.initial, nullptr);
    EXPECT_NE(probe.after, nullptr);
    EXPECT_NE(probe.after, &value);
    // The other thread stored its own pointer under the same key, and this thread's value must be
    // unchanged.
    EXPECT_EQ(JIXOsapiThread_getTss(key), &value);
    EXPECT_EQ(JIXOsapiThread_deleteKey(factory, key), 1);
    JIXOsapiThread_deleteTssFactory(factory);
}

TEST(ThreadTest, CurrentThreadIdentity)
{
    EXPECT_EQ(JIXOsapiThread_getCurrentThreadID(),
              static_cast<uint64_t>(pthread_self()));
    JIXOsapiThread *self = JIXOsapiThread_getCurrentThread();
    ASSERT_NE(self, nullptr);
    EXPECT_TRUE(pthread_equal(self->threadId, pthread_self()));
    EXPECT_EQ(JIXOsapiThread_getPriority(self), 0);
    EXPECT_EQ(JIXOsapiThread_getPriority(nullptr), 0);
    // The object only describes the calling thread, so deleting it leaves that thread running.
    JIXOsapiThread_delete(self);
    JIXOsapiThread_delete(nullptr);
    EXPECT_EQ(JIXOsapiThread_isManagedStackSupported(), 1);

    LogCapture capture;
    JIXOsapiHeapTestSupport_failNthAllocation(1);
    EXPECT_EQ(JIXOsapiThread_getCurrentThread(), nullptr);
    JIXOsapiHeapTestSupport_failNthAllocation(0);
    EXPECT_TRUE(capture.contains(
        "JIXOsapiThread_getCurrentThread:!get current thread\n"));
}

TEST(ThreadTest, PriorityMapping)
{
    constexpr int RT = JIX_OSAPI_THREAD_OPTION_REALTIME_PRIORITY;
    const int fifoMin = sched_get_priority_min(SCHED_FIFO);
    const int fifoMax = sched_get_priority_max(SCHED_FIFO);
    // The expected numbers below rest on a native range of 1 to 99. A value maps to 1 + (value -
    // min) * 98 / (max - min): in 0 to 100, 50 gives 1 + 49 = 50 and 100 gives 1 + 98 = 99.
    ASSERT_EQ(fifoMin, 1);
    ASSERT_EQ(fifoMax, 99);
    const struct {
        int value, normalMin, normalMax, options, result, mapped;
    } toNative[] = {
        {50, 0, 100, RT, 1, 50},  {0, 0, 100, RT, 1, 1},
        {100, 0, 100, RT, 1, 99}, {1, 0, 100, RT, 1, 2}, /* 0.98 rounds up */
        {101, 0, 100, RT, 0, -7}, {-1, 0, 100, RT, 0, -7},
        {5, 5, 5, RT, 0, 0},      {5, 9, 1, RT, 0, -7},
        {50, 0, 100, 0, 1, 0}, /* time-sharing: a single priority */
    };
    for (const auto &c : toNative) {
        // No mapping yields -7, so it shows whether a refused call wrote its output. Values out of
        // range and reversed ranges leave it alone, while the single-value range 5 to 5 fails but
        // stores 0.
        int native = -7;
        EXPECT_EQ(JIXOsapiThread_getNativePriorityFromNormal(
                      &native, c.value, c.normalMin, c.normalMax, c.options),
                  c.result) << c.value;
        EXPECT_EQ(native, c.mapped) << c.value;
    }
    // A native priority outside 1 to 99 is not an error but gives the middle of the normal range,
    // with halves rounded up: 1 to 4 has its middle at 2.5 and gives 3, and -10 to 11 has 0.5 and
    // gives 1.
    const struct {
        int value, normalMin, normalMax, options, result, mapped;
    } toNormal[] = {
        {50, 0, 100, RT, 1, 50},   {1, 0, 100, RT, 1, 0},
        {99, 0, 100, RT, 1, 100},  {0, 0, 100, RT, 1, 50}, /* outside */
        {100, 1, 4, RT, 1, 3},     {5, 5, 5, RT, 0, 5},
        {5, 9, 1, RT, 0, -7},
        /* Time-sharing's range is the single value 0: the middle. */
        {0, 0, 100, 0, 1, 50},     {0, 1, 4, 0, 1, 3}, {0, -10, 11, 0, 1, 1},
    };
    for (const auto &c : toNormal) {
        // A reversed range again leaves -7 in place, but here the single-value range 5 to 5 stores
        // 5 along with its failure result.
        int normal = -7;
        EXPECT_EQ(JIXOsapiThread_getNormalPriorityFromNative(
                      &normal, c.value, c.normalMin, c.normalMax, c.options),
                  c.result) << c.value << " in [" << c.normalMin << ", "
                            << c.normalMax << "] options " << c.options;
        EXPECT_EQ(normal, c.mapped) << c.value << " in [" << c.normalMin
                                    << ", " << c.normalMax << "]";
    }
}

// Does nothing on purpose: installing a handler is enough to make the signal interrupt a sleep,
// where the default action would end the process.
void onUsr1(int) {}

TEST(ThreadTest, SleepDurations)
{
    const JIXNtpTime zero = {0, 0};
    // The second member counts units of 1/2^32 s, so 1 is about 0.23 ns. That is below the
    // resolution of nanosleep, and the call must still succeed.
    const JIXNtpTime tiny = {0, 1};
    EXPECT_EQ(JIXOsapiThread_sleep(&zero), 1);
    EXPECT_EQ(JIXOsapiThread_sleep(&tiny), 1);

    LogCapture capture;
    const JIXNtpTime negative = {-1, 0};
    EXPECT_EQ(JIXOsapiThread_sleep(&negative), 0);
    EXPECT_EQ(capture.lines(),
              std::vector<std::string>{"JIXOsapiThread_sleep:OS nanosleep() "
                                       "failure, error 0X16: Invalid argument\n"});

    int submodules = 0, levels = 0;
    JIXOsapiLog_getBitmaps(&submodules, &levels);
    // The duration is logged only at the periodic level, so that bit is added to the levels
    // already on. Both masks are put back before the check, so other tests see them unchanged.
    JIXOsapiLog_setBitmaps(JIX_OSAPI_SUBMODULE_MASK_THREAD, levels | JIX_LOG_BIT_PERIODIC);
    // 0x40000000 is a quarter of 2^32, which gives the 0.250000000 s in the expected line.
    const JIXNtpTime quarter = {0, 0x40000000};
    EXPECT_EQ(JIXOsapiThread_sleep(&quarter), 1);
    JIXOsapiLog_setBitmaps(submodules, levels);
    EXPECT_EQ(capture.debugLines(),
              std::vector<std::string>{
                  "JIXOsapiThread_sleep: nanosleep(0.250000000 s)\n"});
}

TEST(ThreadTest, SleepResumesAfterASignal)
{
    struct sigaction action, old;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onUsr1; /* no SA_RESTART: the sleep is interrupted */
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);
    std::atomic<bool> started{false};
    std::atomic<int> result{-1};
    std::chrono::duration<double> slept{0};
    std::thread sleeper([&] {
        const JIXNtpTime duration = {0, 0x33333333}; /* 200 ms */
        started = true;
        Clock::time_point start = Clock::now();
        result = JIXOsapiThread_sleep(&duration);
        slept = Clock::now() - start;
    });
    while (!started) std::this_thread::yield();
    // The signals arrive roughly 30, 60 and 90 ms into the 200 ms sleep. If the call returned at
    // the first one instead of sleeping for the remainder, slept would be far below 0.2.
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // Aimed at the sleeping thread; a signal sent to the process could be taken by the main
        // thread and interrupt nothing.
        pthread_kill(sleeper.native_handle(), SIGUSR1);
    }
    // The join makes slept, a plain variable, readable here, and it ensures that no sleeper is
    // left to be signalled once the old action is back.
    sleeper.join();
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(result.load(), 1);
    EXPECT_GE(slept.count(), 0.2);
}

TEST(ThreadTest, LogsItsAffinity)
{
    int submodules = 0, levels = 0;
    JIXOsapiLog_getBitmaps(&submodules, &levels);
    LogCapture capture;
    JIXOsapiLog_setBitmaps(JIX_OSAPI_SUBMODULE_MASK_THREAD, levels | JIX_LOG_BIT_LOCAL);
    JIXOsapiThread_logCpuAffinity("main");
    JIXOsapiLog_setBitmaps(submodules, levels);
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    char list[256];
    // The CPUs differ between machines, so the expected list comes from the library's own
    // formatter. What is checked here is the text around it and that the set is the caller's.
    JIXOsapiCpuBitmap_cpusetToString(&set, list, sizeof list);
    const std::string expected =
        "JIXOsapiThread_logCpuAffinity:thread 'main' (" +
        std::to_string(syscall(SYS_gettid)) + ") affinity: using CPUs " + list +
        "\n";
    EXPECT_EQ(capture.lines(), std::vector<std::string>{expected});
}

TEST(ThreadTest, CpuBitmapText)
{
    // Four bytes are reserved for the dots and the terminator. With size 5, the first range would
    // need 4 + 4 = 8 bytes, so only the dots are written; size 3 cannot hold even those, and the
    // text is empty.
    const struct {
        std::vector<int> cpus;
        int size;
        const char *text;
    } cases[] = {
        {{}, 64, ""},
        {{0, 1, 2, 5}, 64, "0-2,5,"},
        {{3}, 64, "3,"},
        {{0, 2, 4, 1022, 1023}, 64, "0,2,4,1022-1023,"},
        {{0, 1, 2, 5}, 10, "0-2,5,"},  /* 6 + 4 reserved: fits exactly */
        {{0, 1, 2, 5}, 9, "0-2,..."},  /* "5," no longer fits */
        {{0, 1, 2, 5}, 5, "..."},
        {{0, 1, 2, 5}, 3, ""},
    };
    for (const auto &c : cases) {
        const JIXOsapiCpuBitmap bitmap = bitmapOf(c.cpus, 0, 0);
        char text[64];
        // With no zero byte in the buffer beforehand, the comparison succeeds only if the function
        // terminates the text itself, also when it is empty.
        std::memset(text, 'x', sizeof text);
        JIXOsapiCpuBitmap_toStringI(&bitmap, text, c.size);
        EXPECT_STREQ(text, c.text) << c.size;
    }
    // The two differ only in rotation index, 0 against 5, and still count as equal. The rotation
    // kind and the CPUs do take part in the comparison, as the next steps show.
    JIXOsapiCpuBitmap a = bitmapOf({2, 3, 7}, 1, 0);
    JIXOsapiCpuBitmap b = bitmapOf({2, 3, 7}, 1, 5);
    EXPECT_EQ(JIXOsapiCpuBitmap_equals(&a, &b), 1);
    b.rotationKind = 0;
    EXPECT_EQ(JIXOsapiCpuBitmap_equals(&a, &b), 0);
    b = bitmapOf({2, 3, 8}, 1, 0);
    EXPECT_EQ(JIXOsapiCpuBitmap_equals(&a, &b), 0);

    cpu_set_t set;
    // Index 4 of 3 CPUs is entry 1, so from 2, 3 and 7 only CPU 3 remains.
    JIXOsapiCpuBitmap rotated = bitmapOf({2, 3, 7}, 1, 4);
    JIXOsapiCpuBitmap_toCpuset(&rotated, &set);
    EXPECT_EQ(cpusOf(set), std::vector<int>{3});
    // With the rotation off, the index of 4 is still stored but has no effect, and all three CPUs
    // are set.
    rotated.rotationKind = 0;
    JIXOsapiCpuBitmap_toCpuset(&rotated, &set);
    EXPECT_EQ(cpusOf(set), (std::vector<int>{2, 3, 7}));
}

}  // namespace
