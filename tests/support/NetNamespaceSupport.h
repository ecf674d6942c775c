/* NetNamespaceSupport: runs a piece of a test on its own thread inside a
 * fresh, private network namespace, so the test can add links and addresses
 * with `ip` without touching the machine's interfaces. Threads created from
 * that thread (and programs it starts) inherit the namespace; the namespace
 * disappears when its last thread and socket are gone. Tests only. */
#ifndef TESTS_SUPPORT_NETNAMESPACESUPPORT_H
#define TESTS_SUPPORT_NETNAMESPACESUPPORT_H

#include <gtest/gtest.h>

#include <ifaddrs.h>
#include <net/if.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace netns {

/* Returns: the path of the ip program, or "" when none is installed. */
inline std::string ipProgram()
{
    for (const char *path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip",
                             "/bin/ip"}) {
        if (access(path, X_OK) == 0) return path;
    }
    return "";
}

/* Runs body on a new thread moved into a new network namespace with lo up.
 * Returns: "" when body ran, else why namespaces are unavailable here. */
inline std::string run(const std::function<void()> &body)
{
    const std::string ip = ipProgram();
    if (ip.empty()) return "the ip program (iproute2) is not installed";
    std::string reason;
    std::thread worker([&] {
        if (unshare(CLONE_NEWNET) != 0) {
            reason = std::string("unshare(CLONE_NEWNET) failed: ") +
                     std::strerror(errno);
            return;
        }
        if (std::system((ip + " link set lo up").c_str()) != 0) {
            reason = "cannot bring up lo in the new namespace";
            return;
        }
        body();
    });
    worker.join();
    return reason;
}

/* Runs "ip <arguments>" in the calling thread's namespace; a failure is a
 * test failure showing the command's output. Returns: true on success. */
inline bool ip(const std::string &arguments)
{
    const std::string command = ipProgram() + " " + arguments + " 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "popen failed for " << command;
        return false;
    }
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    const int status = pclose(pipe);
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    EXPECT_TRUE(ok) << "ip " << arguments << ": " << output;
    return ok;
}

/* Returns: true when the calling thread's namespace has the link name up
 * and running. */
inline bool linkRunning(const std::string &name)
{
    ifaddrs *all = nullptr;
    if (getifaddrs(&all) != 0) return false;
    bool running = false;
    for (ifaddrs *i = all; i != nullptr; i = i->ifa_next) {
        if (name == i->ifa_name && (i->ifa_flags & IFF_RUNNING) != 0) running = true;
    }
    freeifaddrs(all);
    return running;
}

/* Adds the veth pair name / name + "p" with cidr on name, both ends up,
 * and waits (at most the given bound) until name runs: a veth end runs
 * once the kernel sees its peer's carrier. Returns: true once it runs. */
inline bool addRunningVeth(const std::string &name, const std::string &cidr,
                           std::chrono::milliseconds bound = std::chrono::milliseconds(5000))
{
    if (!ip("link add " + name + " type veth peer name " + name + "p") ||
        !ip("addr add " + cidr + " dev " + name) || !ip("link set " + name + "p up") ||
        !ip("link set " + name + " up")) {
        return false;
    }
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!linkRunning(name)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

/* A test fixture run by hand on the namespace's thread, so that what its
 * SetUp makes (transports, facades, sockets) lives in the namespace: the
 * rig derives from the fixture and defines body(); run() is SetUp, body
 * unless SetUp failed fatally, then TearDown. */
template <typename Fixture>
class FixtureRig : public Fixture {
public:
    void TestBody() override {}
    void run()
    {
        this->SetUp();
        if (!::testing::Test::HasFatalFailure()) body();
        this->TearDown();
    }

protected:
    virtual void body() = 0;
};

}  // namespace netns

/* Runs the lambda given in a private network namespace, or skips the test
 * with the reason namespaces cannot be used. (Variadic: the lambda's commas
 * are not macro argument separators.) */
#define JIX_IN_NET_NAMESPACE(...)                                  \
    do {                                                           \
        const std::string skipReason_ = netns::run(__VA_ARGS__);   \
        if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;     \
    } while (0)

#endif
