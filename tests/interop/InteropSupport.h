/* InteropSupport: what the interoperation test runs beside itself: a
 * child program with its standard input and output piped (the
 * independent peer, or the packet capture), its output collected line by
 * line on a thread of its own (from its latest start), killed on every
 * exit path; the reservation of the ports of the test's participants;
 * and the UDP payloads of a pcap file, each with its ports.
 * Threads: a ChildProgram is used by one test thread; its collector
 * thread only appends lines under the object's lock. */
#ifndef TESTS_INTEROP_INTEROPSUPPORT_H
#define TESTS_INTEROP_INTEROPSUPPORT_H

#include "support/LoopbackDatagrams.h"
#include "support/PcapWriter.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace interop {

class ChildProgram {
public:
    ChildProgram() = default;
    ChildProgram(const ChildProgram &) = delete;
    ChildProgram &operator=(const ChildProgram &) = delete;
    ~ChildProgram() { stop(SIGKILL); }

    /* Starts argv[0] with argv, its environment ours plus extraEnv
     * ("NAME=value" each). Returns: true when it was started. */
    bool start(const std::vector<std::string> &argv, const std::vector<std::string> &extraEnv)
    {
        {
            /* a program started again: only its new lines */
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.clear();
            ended_ = false;
        }
        int in[2], out[2];
        if (pipe(in) != 0) return false;
        if (pipe(out) != 0) {
            close(in[0]);
            close(in[1]);
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> env;
        for (char **e = environ; *e != nullptr; ++e) env.emplace_back(*e);
        for (const std::string &e : extraEnv) env.push_back(e);
        std::vector<char *> envp, args;
        for (std::string &e : env) envp.push_back(&e[0]);
        envp.push_back(nullptr);
        std::vector<std::string> argCopy = argv;
        for (std::string &a : argCopy) args.push_back(&a[0]);
        args.push_back(nullptr);
        const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        if (rc != 0) {
            pid_ = -1;
            close(in[1]);
            close(out[0]);
            return false;
        }
        stdin_ = in[1];
        stdout_ = out[0];
        collector_ = std::thread([this] { collect(); });
        return true;
    }

    /* Writes one line to its standard input. */
    bool send(const std::string &line)
    {
        const std::string l = line + "\n";
        return stdin_ >= 0 && write(stdin_, l.data(), l.size()) == static_cast<ssize_t>(l.size());
    }
    /* Closes its standard input (the peer ends on it). */
    void closeInput()
    {
        if (stdin_ >= 0) close(stdin_);
        stdin_ = -1;
    }

    /* Waits up to within for a line for which match is true. Returns: it,
     * or "" when none came. */
    std::string waitFor(const std::function<bool(const std::string &)> &match,
                        std::chrono::milliseconds within)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        std::string found;
        cv_.wait_for(lock, within, [&] {
            for (const std::string &l : lines_) {
                if (match(l)) {
                    found = l;
                    return true;
                }
            }
            return ended_;
        });
        return found;
    }
    /* Waits for a line starting with prefix. */
    std::string waitForPrefix(const std::string &prefix, std::chrono::milliseconds within)
    {
        return waitFor([&](const std::string &l) { return l.compare(0, prefix.size(), prefix) == 0; },
                       within);
    }
    /* Returns: every line so far, one a line. */
    std::string text()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string t;
        for (const std::string &l : lines_) t += l + "\n";
        return t;
    }

    /* Sends signal (when still running), reaps the child and joins the
     * collector. Returns: the exit status as waitpid gave it, or -1. */
    int stop(int signal)
    {
        int status = -1;
        /* the signal first and the input closed once the program ended:
         * one that saw its input end first could leave in good order (the
         * peer announcing that it goes) where it was to vanish */
        if (pid_ > 0) {
            kill(pid_, signal);
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        closeInput();
        if (collector_.joinable()) collector_.join();
        if (stdout_ >= 0) close(stdout_);
        stdout_ = -1;
        return status;
    }
    /* Waits up to within for the child to end by itself, then kills it.
     * Returns: its status, or -1 when it had to be killed. */
    int wait(std::chrono::milliseconds within)
    {
        closeInput();
        const auto end = std::chrono::steady_clock::now() + within;
        int status = -1;
        while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                if (collector_.joinable()) collector_.join();
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        stop(SIGKILL);
        return -1;
    }

private:
    void collect()
    {
        std::string pending;
        char buf[512];
        for (;;) {
            const ssize_t n = read(stdout_, buf, sizeof buf);
            if (n <= 0) break;
            pending.append(buf, static_cast<size_t>(n));
            size_t nl;
            while ((nl = pending.find('\n')) != std::string::npos) {
                std::lock_guard<std::mutex> lock(mutex_);
                lines_.push_back(pending.substr(0, nl));
                pending.erase(0, nl + 1);
                cv_.notify_all();
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (!pending.empty()) lines_.push_back(pending);
        ended_ = true;
        cv_.notify_all();
    }

    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::thread collector_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
    bool ended_ = false;
};

/* Reserves each UDP port for this test and the peer it starts, against
 * the port allocation of every other test process (allocateUdpPort, whose
 * ports lie in the test domains' ranges, and this same reservation).
 * Returns: true when every port was reserved and none is bound now; on
 * false the ports reserved before the first that failed stay reserved
 * until the process ends (nobody else gets them either). */
inline bool reserveUdpPorts(std::initializer_list<uint32_t> ports)
{
    for (uint32_t port : ports) {
        if (!jixtest::reserveUdpPort(port)) return false;
    }
    return true;
}

/* The UDP datagrams of a capture (see pcapReadDatagrams). */
using CapturedDatagram = PcapDatagram;
inline std::vector<CapturedDatagram> readPcapDatagrams(const std::string &path)
{
    return pcapReadDatagrams(path);
}

}  // namespace interop

#endif
