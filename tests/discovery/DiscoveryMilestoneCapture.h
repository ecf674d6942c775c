/* DiscoveryMilestoneCapture: a capture of the UDP datagrams to or from a
 * few ports on every interface (the loopback one among them), run by
 * dumpcap as a child program while a milestone set-up runs, and the tshark
 * readings of it the milestone checks: what does not decode (a malformed
 * packet or an expert error), destinations outside 127.0.0.0/8, and the
 * fields of the packets a display filter selects.
 * Threads: the caller's (dumpcap is a process of its own). */
#ifndef TESTS_DISCOVERY_DISCOVERYMILESTONECAPTURE_H
#define TESTS_DISCOVERY_DISCOVERYMILESTONECAPTURE_H

#include "interop/InteropSupport.h"
#include "support/PcapWriter.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace milestone {

class PortCapture {
public:
    /* Whether dumpcap and tshark are there to capture and read. */
    static bool available() { return access("/usr/bin/dumpcap", X_OK) == 0 && tsharkAvailable(); }

    /* Starts capturing the datagrams to or from ports into a file of its
     * own; returns once dumpcap has written the file's header (fatal
     * failure when it does not within 3 s). */
    void start(const std::vector<uint32_t> &ports, const std::string &name)
    {
        std::string filter = "udp and (";
        for (size_t i = 0; i < ports.size(); ++i) {
            filter += (i == 0 ? "port " : " or port ") + std::to_string(ports[i]);
        }
        filter += ")";
        path = ::testing::TempDir() + name + "-" + std::to_string(getpid()) + ".pcapng";
        std::remove(path.c_str());
        ASSERT_TRUE(dumpcap.start({"/usr/bin/dumpcap", "-q", "-i", "any", "-f", filter, "-w", path},
                                  {}));
        struct stat st = {};
        for (int i = 0; i < 300 && (stat(path.c_str(), &st) != 0 || st.st_size < 24); ++i) {
            usleep(10000);
        }
        ASSERT_GE(st.st_size, 24) << dumpcap.text();
        /* the file exists before the interfaces are open */
        usleep(200000);
    }

    /* Ends the capture once what was sent last has been seen. */
    void stop()
    {
        usleep(300000);
        dumpcap.stop(SIGTERM);
    }

    /* The file, removed unless the test failed. */
    void removeUnlessFailed()
    {
        if (!path.empty() && !::testing::Test::HasFailure()) std::remove(path.c_str());
    }

    /* The lines of the packets filter selects (a display filter), each
     * the fields names ("-e ..." options) or the one-line summary. */
    std::string read(const std::string &filter, const std::string &names = "") const
    {
        return tsharkRun(path, "-Y '" + filter + "'" + (names.empty() ? "" : " -T fields " + names));
    }

    /* What does not decode: malformed packets and expert errors (our UDP
     * ping, 16 octets that are no RTPS message, aside); "" when none. */
    std::string faults() const
    {
        return read("(_ws.malformed || _ws.expert.severity >= error) && "
                    "!(udp.length == 24 && frame contains \"VEXAPING\")");
    }

    /* The packets sent to anywhere but 127.0.0.0/8; "" when none. */
    std::string strayDestinations() const { return read("!(ip.dst == 127.0.0.0/8)"); }

    /* Whether a line of text begins with lineStart and holds every one of
     * tokens. */
    static bool anyLineHolds(const std::string &text, const std::vector<std::string> &tokens,
                             const std::string &lineStart = std::string())
    {
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(at, end - at);
            bool all = line.compare(0, lineStart.size(), lineStart) == 0;
            for (const std::string &t : tokens) all = all && line.find(t) != std::string::npos;
            if (all) return true;
            at = end + 1;
        }
        return false;
    }

    std::string path;

private:
    interop::ChildProgram dumpcap;
};

}  // namespace milestone

#endif
