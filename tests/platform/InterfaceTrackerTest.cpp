#include "platform/InterfaceTracker.h"
#include "platform/HeapTestSupport.h"
#include "platform/OsapiLog.h"
#include "platform/Semaphore.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/TestTiming.h"

#include "support/NetNamespaceSupport.h"
#include "OsapiLevelsSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

/* One event as the listener saw it, copied while the record was valid. */
struct SeenEvent {
    int kind;
    std::string name;
    std::string address;
    uint32_t flags;
    bool mutexWasFree; /* the loan mutex was not held during the callback */

    std::string describe() const
    {
        static const char *const KINDS[] = {"removed", "added", "changed"};
        return std::string(KINDS[kind]) + " " + name + " " + address;
    }
};

std::string addressText(const sockaddr *address)
{
    char text[INET6_ADDRSTRLEN] = "?";
    if (address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(address)->sin_addr,
                  text, sizeof text);
    } else if (address->sa_family == AF_INET6) {
        inet_ntop(AF_INET6,
                  &reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr, text,
                  sizeof text);
    }
    return text;
}

/* Collects events; a test waits for them with a deadline. */
class Recorder {
public:
    JIXOsapiInterfaceTrackerListener listener() { return {this, &onChange}; }

    /* Waits up to timeout for at least n events. Returns: all seen so far. */
    std::vector<SeenEvent> waitFor(size_t n, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, timeout, [&] { return events_.size() >= n; });
        return events_;
    }
    std::vector<SeenEvent> take()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<SeenEvent> all;
        all.swap(events_);
        return all;
    }

private:
    static int onChange(void *userData, JIXOsapiInterfaceTracker *tracker,
                        const JIXOsapiInterfaceTrackerEvent *event)
    {
        Recorder *self = static_cast<Recorder *>(userData);
        /* A try-lock: it fails at once (instead of deadlocking) when the
         * callback is wrongly run with the loan mutex held. */
        const JIXNtpTime now = {0, 0};
        const bool free = JIXOsapiSemaphore_take(tracker->loanMutex, &now) ==
                          JIX_OSAPI_SEMAPHORE_STATUS_OK;
        if (free) JIXOsapiSemaphore_give(tracker->loanMutex);
        SeenEvent seen = {event->kind, event->interface->name,
                          addressText(event->interface->address),
                          event->interface->flags, free};
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->events_.push_back(seen);
        self->changed_.notify_all();
        return 1;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<SeenEvent> events_;
};

/* Mode under test, with a time that covers one detection. */
struct ModeCase {
    const char *name;
    int32_t mode;
    int32_t period; /* ms, polling only */
};

class TrackerModes : public ::testing::TestWithParam<ModeCase> {};

/* Milliseconds ms widened by the build's timing slack. */
std::chrono::milliseconds slack(long ms)
{
    return std::chrono::milliseconds(static_cast<long>(ms * jixtest::timeScale()));
}

/* How long to wait for an event, and for the absence of a further one. */
const std::chrono::milliseconds EVENT_WAIT = slack(3000);
const std::chrono::milliseconds QUIET_WAIT = slack(400);

/* Creates a tracker of a family in a mode that tells recorder. */
JIXOsapiInterfaceTracker *startTracker(Recorder &recorder, int32_t family,
                                       const ModeCase &mode)
{
    const JIXOsapiInterfaceTrackerListener listener = recorder.listener();
    const JIXOsapiInterfaceTrackerProperty property = {family, mode.mode, 0,
                                                       mode.period};
    return JIXOsapiInterfaceTracker_new(&listener, &property);
}

/* Runs one change and checks it gives exactly the expected event.
 * Returns: the event (kind -1 when there was not exactly one). */
SeenEvent expectOneEvent(Recorder &recorder, const std::string &command,
                         int kind, const std::string &name,
                         const std::string &address)
{
    SeenEvent none = {-1, "", "", 0, false};
    if (!netns::ip(command)) return none;
    recorder.waitFor(1, EVENT_WAIT);
    std::this_thread::sleep_for(QUIET_WAIT);
    const std::vector<SeenEvent> events = recorder.take();
    EXPECT_EQ(events.size(), 1u) << command << ": first "
                                 << (events.empty() ? "none"
                                                    : events[0].describe());
    if (events.size() != 1) return none;
    EXPECT_EQ(events[0].kind, kind) << command;
    EXPECT_EQ(events[0].name, name) << command;
    EXPECT_EQ(events[0].address, address) << command;
    EXPECT_TRUE(events[0].mutexWasFree) << command;
    return events[0];
}

TEST_P(TrackerModes, AddChangeRemoveGiveOneEventEach)
{
    const ModeCase mode = GetParam();
    JIX_IN_NET_NAMESPACE([&] {
        /* jx0's peer stays down: jx0 never gets a carrier, so its flags
         * change only when the test changes them. */
        ASSERT_TRUE(netns::ip("link add jx0 type veth peer name jx1"));
        Recorder recorder;
        JIXOsapiInterfaceTracker *tracker = startTracker(recorder, 1, mode);
        ASSERT_NE(tracker, nullptr);
        std::this_thread::sleep_for(QUIET_WAIT);
        EXPECT_TRUE(recorder.take().empty()) << "the first snapshot is silent";

        expectOneEvent(recorder, "addr add 10.50.0.1/24 dev jx0",
                       JIX_OSAPI_INTERFACE_TRACKER_EVENT_ADDED, "jx0",
                       "10.50.0.1");
        expectOneEvent(recorder, "link set jx0 up",
                       JIX_OSAPI_INTERFACE_TRACKER_EVENT_CHANGED, "jx0",
                       "10.50.0.1");
        /* A kernel report that changes nothing listed gives no event. */
        ASSERT_TRUE(netns::ip("link set jx1 mtu 1400"));
        std::this_thread::sleep_for(QUIET_WAIT);
        EXPECT_TRUE(recorder.take().empty());
        EXPECT_EQ(JIXOsapiInterfaceTracker_updateInterfaces(tracker), 0);

        const SeenEvent removed = expectOneEvent(
            recorder, "addr del 10.50.0.1/24 dev jx0",
            JIX_OSAPI_INTERFACE_TRACKER_EVENT_REMOVED, "jx0", "10.50.0.1");
        EXPECT_EQ(removed.flags & 0x01u, 0x01u) << "the old record, last flags";

        JIXOsapiInterface *array = nullptr;
        int count = -1;
        ASSERT_EQ(JIXOsapiInterfaceTracker_loanInterfaceArray(tracker, &array,
                                                              &count),
                  1);
        ASSERT_EQ(count, 1);
        EXPECT_EQ(addressText(array[0].address), "127.0.0.1");
        EXPECT_EQ(JIXOsapiInterfaceTracker_returnInterfaceArrayLoan(tracker), 1);

        const Clock::time_point start = Clock::now();
        JIXOsapiInterfaceTracker_delete(tracker);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            Clock::now() - start);
        EXPECT_LT(took.count(), slack(250).count())
            << "finalisation sees the stop in time";
    });
}

TEST_P(TrackerModes, IPv6AddressIsTracked)
{
    const ModeCase mode = GetParam();
    JIX_IN_NET_NAMESPACE([&] {
        ASSERT_TRUE(netns::ip("link add jx0 type veth peer name jx1"));
        Recorder recorder;
        JIXOsapiInterfaceTracker *tracker = startTracker(recorder, 2, mode);
        ASSERT_NE(tracker, nullptr);
        expectOneEvent(recorder, "-6 addr add 2001:db8::5/64 dev jx0 nodad",
                       JIX_OSAPI_INTERFACE_TRACKER_EVENT_ADDED, "jx0",
                       "2001:db8::5");
        expectOneEvent(recorder, "-6 addr del 2001:db8::5/64 dev jx0",
                       JIX_OSAPI_INTERFACE_TRACKER_EVENT_REMOVED, "jx0",
                       "2001:db8::5");
        JIXOsapiInterfaceTracker_delete(tracker);
    });
}

INSTANTIATE_TEST_SUITE_P(
    InterfaceTrackerTest, TrackerModes,
    ::testing::Values(ModeCase{"netlink", 0, 0}, ModeCase{"netlink2", 2, 0},
                      ModeCase{"polling", 1, 50}),
    [](const ::testing::TestParamInfo<ModeCase> &info) {
        return std::string(info.param.name);
    });

TEST(InterfaceTrackerTest, OneUpdateReportsRemovedThenAddedAndChangedInOrder)
{
    JIX_IN_NET_NAMESPACE([] {
        ASSERT_TRUE(netns::ip("link add jx0 type veth peer name jx1"));
        ASSERT_TRUE(netns::ip("addr add 10.60.0.1/24 dev jx0"));
        ASSERT_TRUE(netns::ip("addr add 10.60.1.1/24 dev jx1"));
        Recorder recorder;
        const JIXOsapiInterfaceTrackerListener listener = recorder.listener();
        /* A mode without a thread: a snapshot updated only by the test. */
        const JIXOsapiInterfaceTrackerProperty property = {1, 7, 0, 0};
        JIXOsapiInterfaceTracker *tracker =
            JIXOsapiInterfaceTracker_new(&listener, &property);
        ASSERT_NE(tracker, nullptr);
        EXPECT_EQ(tracker->notificationThread, nullptr);
        EXPECT_EQ(tracker->pollingThread, nullptr);
        EXPECT_EQ(JIXOsapiInterfaceTracker_updateInterfacesAndNofify(tracker), 0);

        ASSERT_TRUE(netns::ip("addr del 10.60.0.1/24 dev jx0"));
        ASSERT_TRUE(netns::ip("addr add 10.60.2.1/24 dev jx0"));
        ASSERT_TRUE(netns::ip("link set jx1 up"));
        EXPECT_EQ(JIXOsapiInterfaceTracker_updateInterfacesAndNofify(tracker), 1);
        const std::vector<SeenEvent> events = recorder.take();
        ASSERT_EQ(events.size(), 3u);
        EXPECT_EQ(events[0].describe(), "removed jx0 10.60.0.1");
        /* Then the current listing in its order: jx0 before jx1. */
        std::vector<std::string> rest = {events[1].describe(),
                                         events[2].describe()};
        const int jx0 = static_cast<int>(if_nametoindex("jx0"));
        const int jx1 = static_cast<int>(if_nametoindex("jx1"));
        if (jx0 < jx1) {
            EXPECT_EQ(rest[0], "added jx0 10.60.2.1");
            EXPECT_EQ(rest[1], "changed jx1 10.60.1.1");
        } else {
            EXPECT_EQ(rest[0], "changed jx1 10.60.1.1");
            EXPECT_EQ(rest[1], "added jx0 10.60.2.1");
        }
        EXPECT_EQ(JIXOsapiInterfaceTracker_updateInterfacesAndNofify(tracker), 0);
        EXPECT_TRUE(recorder.take().empty());
        JIXOsapiInterfaceTracker_delete(tracker);
    });
}

TEST(InterfaceTrackerTest, AnAddressOnTwoInterfacesIsReported)
{
    JIX_IN_NET_NAMESPACE([] {
        ASSERT_TRUE(netns::ip("link add jx0 type veth peer name jx1"));
        ASSERT_TRUE(netns::ip("addr add 10.80.0.1/24 dev jx0"));
        ASSERT_TRUE(netns::ip("addr add 10.80.0.1/24 dev jx1"));
        const JIXOsapiInterfaceTrackerProperty property = {1, 7, 0, 0};
        JIXOsapiInterfaceTracker *tracker =
            JIXOsapiInterfaceTracker_new(nullptr, &property);
        ASSERT_NE(tracker, nullptr);
        OsapiLevels levels(OSAPI_LEVELS_WARN);
        LogCapture log;
        /* Every record is compared with every other one, so the two
         * records also match each other across interfaces. */
        JIXOsapiInterfaceTracker_updateInterfaces(tracker);
        EXPECT_TRUE(log.contains(
            "JIXOsapiInterfaceTracker_updateInterfacesUnsafe:!Iinterface found "
            "multiple times\n"))
            << log.text();
        JIXOsapiInterfaceTracker_delete(tracker);
    });
}

/* The two records of one address match each other as well as themselves;
 * each step changes one interface's record and is told as that record's
 * event alone. */
TEST(InterfaceTrackerTest, AnAddressOnTwoInterfacesIsTrackedPerInterface)
{
    JIX_IN_NET_NAMESPACE([] {
        ASSERT_TRUE(netns::ip("link add jx0 type veth peer name jx1"));
        ASSERT_TRUE(netns::ip("addr add 10.80.0.1/24 dev jx0"));
        ASSERT_TRUE(netns::ip("addr add 10.80.0.1/24 dev jx1"));
        Recorder recorder;
        const JIXOsapiInterfaceTrackerListener listener = recorder.listener();
        const JIXOsapiInterfaceTrackerProperty property = {1, 7, 0, 0};
        JIXOsapiInterfaceTracker *tracker = JIXOsapiInterfaceTracker_new(&listener, &property);
        ASSERT_NE(tracker, nullptr);
        const struct {
            const char *command; /* nullptr: nothing changes */
            int changed;
            std::vector<std::string> events;
        } steps[] = {
            {nullptr, 0, {}},
            {"link set jx1 up", 1, {"changed jx1 10.80.0.1"}},
            {"addr del 10.80.0.1/24 dev jx1", 1, {"removed jx1 10.80.0.1"}},
            {"addr add 10.80.0.1/24 dev jx1", 1, {"added jx1 10.80.0.1"}},
        };
        for (const auto &step : steps) {
            SCOPED_TRACE(step.command != nullptr ? step.command : "no change");
            if (step.command != nullptr) {
                ASSERT_TRUE(netns::ip(step.command));
            }
            EXPECT_EQ(JIXOsapiInterfaceTracker_updateInterfacesAndNofify(tracker), step.changed);
            std::vector<std::string> seen;
            for (const SeenEvent &event : recorder.take()) seen.push_back(event.describe());
            EXPECT_EQ(seen, step.events);
        }
        JIXOsapiInterfaceTracker_delete(tracker);
    });
}

TEST(InterfaceTrackerTest, LoanAndReturnMessages)
{
    const JIXOsapiInterfaceTrackerProperty property = {1, 9, 0, 0};
    JIXOsapiInterfaceTracker *tracker =
        JIXOsapiInterfaceTracker_new(nullptr, &property);
    ASSERT_NE(tracker, nullptr);
    JIXOsapiInterface *array = nullptr;
    int count = 0;
    ASSERT_EQ(JIXOsapiInterfaceTracker_loanInterfaceArray(tracker, &array, &count),
              1);
    bool loopback = false;
    for (int i = 0; i < count; ++i) {
        loopback = loopback || addressText(array[i].address) == "127.0.0.1";
    }
    EXPECT_TRUE(loopback);
    EXPECT_EQ(JIXOsapiInterfaceTracker_returnInterfaceArrayLoan(tracker), 1);
    LogCapture log;
    EXPECT_EQ(JIXOsapiInterfaceTracker_returnInterfaceArrayLoan(nullptr), 0);
    EXPECT_EQ(log.text(),
              "JIXOsapiInterfaceTracker_returnInterfaces:!Interface Tracker "
              "null\n");
    JIXOsapiInterfaceTracker_delete(tracker);
    JIXOsapiInterfaceTracker_delete(nullptr);
}

/* A refused initialization (no property) leaves storage that finalization
 * accepts, whatever the storage held before. */
TEST(InterfaceTrackerTest, RefusedInitializationLeavesNothingToFinalize)
{
    JIXOsapiInterfaceTracker tracker;
    std::memset(static_cast<void *>(&tracker), 0xA5, sizeof tracker);
    LogCapture log;
    EXPECT_EQ(JIXOsapiInterfaceTracker_initialize(&tracker, nullptr, nullptr), 0);
    JIXOsapiInterfaceTracker_finalize(&tracker);
    EXPECT_EQ(log.text(), "JIXOsapiInterfaceTracker_initialize:!precondition\n");
}

TEST(InterfaceTrackerTest, EveryFailedAllocationFailsCreationCleanly)
{
    /* Sweep the n-th allocation of creation, for both thread modes. A
     * creation may survive only a failure of a re-listing (which keeps the
     * previous listing); every other failure, including the start of the
     * thread, must give no tracker. */
    for (int32_t mode : {0, 1}) {
        const JIXOsapiInterfaceTrackerProperty property = {1, mode, 0, 100};
        jixtest::AllocationFailureSweep sweep("interface tracker", 59);
        while (sweep.next()) {
            const int n = sweep.step();
            LogCapture log;
            sweep.arm();
            JIXOsapiInterfaceTracker *tracker =
                JIXOsapiInterfaceTracker_new(nullptr, &property);
            const bool reachedEnd = sweep.disarm();
            if (tracker != nullptr) {
                EXPECT_TRUE(reachedEnd ||
                            log.contains("get interfaces failed") ||
                            log.contains("allocate array failed"))
                    << "mode " << mode << " n " << n << ":\n" << log.text();
                JIXOsapiInterfaceTracker_delete(tracker);
            } else {
                EXPECT_FALSE(reachedEnd) << "mode " << mode << " n " << n;
                if (n > 1) {
                    EXPECT_TRUE(log.contains(
                        "JIXOsapiInterfaceTracker_new:!init failure\n"))
                        << "mode " << mode << " n " << n << ":\n" << log.text();
                }
            }
        }
        EXPECT_GE(sweep.allocations(), 0) << "mode " << mode;
    }
}

TEST(InterfaceTrackerTest, NetlinkMessagesNotFromTheKernelAreIgnored)
{
    JIX_IN_NET_NAMESPACE([] {
        Recorder recorder;
        const JIXOsapiInterfaceTrackerListener listener = recorder.listener();
        const JIXOsapiInterfaceTrackerProperty property = {1, 0, 0, 0};
        /* Masks and the output hook are configuration: set them before the
         * tracker's thread starts, never while it may be logging. */
        OsapiLevels levels(OSAPI_LEVELS_ALL);
        LogCapture log;
        JIXOsapiInterfaceTracker *tracker =
            JIXOsapiInterfaceTracker_new(&listener, &property);
        ASSERT_NE(tracker, nullptr);
        sockaddr_nl trackerAddress;
        socklen_t length = sizeof trackerAddress;
        ASSERT_EQ(getsockname(tracker->netlinkSocket,
                              reinterpret_cast<sockaddr *>(&trackerAddress),
                              &length),
                  0);
        const int spoofer = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC,
                                   NETLINK_ROUTE);
        ASSERT_GE(spoofer, 0);
        nlmsghdr header;
        std::memset(&header, 0, sizeof header);
        header.nlmsg_len = sizeof header;
        header.nlmsg_type = 20; /* looks like a new address */
        sockaddr_nl destination;
        std::memset(&destination, 0, sizeof destination);
        destination.nl_family = AF_NETLINK;
        destination.nl_pid = trackerAddress.nl_pid;
        ASSERT_EQ(sendto(spoofer, &header, sizeof header, 0,
                         reinterpret_cast<sockaddr *>(&destination),
                         sizeof destination),
                  static_cast<ssize_t>(sizeof header));
        const std::string ignored =
            "JIXOsapiInterfaceTracker_notificationThread:interface change "
            "event ignored: not sent by the kernel\n";
        for (int i = 0; i < 100 * jixtest::timeScale() && !log.contains(ignored); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(log.contains(ignored)) << log.text();
        close(spoofer);
        JIXOsapiInterfaceTracker_delete(tracker);
        EXPECT_TRUE(recorder.take().empty());
    });
}

TEST(InterfaceTrackerTest, ReceiveErrorsBackOffInsteadOfSpinning)
{
    JIX_IN_NET_NAMESPACE([] {
        const JIXOsapiInterfaceTrackerProperty property = {1, 0, 0, 0};
        /* The output hook is configuration: set before the thread starts. */
        LogCapture log;
        JIXOsapiInterfaceTracker *tracker =
            JIXOsapiInterfaceTracker_new(nullptr, &property);
        ASSERT_NE(tracker, nullptr);
        /* Put a descriptor that is always readable but no socket in place
         * of the netlink socket: every receive fails. */
        const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(devNull, 0);
        ASSERT_EQ(dup2(devNull, tracker->netlinkSocket), tracker->netlinkSocket);
        close(devNull);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        int errors = 0;
        for (const std::string &line : log.lines()) {
            if (line.find("returned error") != std::string::npos) ++errors;
        }
        EXPECT_GE(errors, 1);
        EXPECT_LE(errors, 10) << "about one failure per 100 ms";
        const Clock::time_point start = Clock::now();
        JIXOsapiInterfaceTracker_delete(tracker);
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(
                      Clock::now() - start)
                      .count(),
                  slack(250).count());
    });
}

}  // namespace
