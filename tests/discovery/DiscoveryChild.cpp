/* DiscoveryChild: the other side of the two-process discovery test, a
 * program of its own the test starts: one whole discovery assembly (the
 * two-participant fixture's side: participant, publication service,
 * plug-in manager, simple participant and endpoint discovery on UDPv4
 * 127.0.0.1, lease 2 s, assert period 0.5 s) with the parent's
 * metatraffic port as its one peer, and a reliable writer and reader of
 * the one-value test type on topic "A".
 *
 * Arguments: own port, peer port, own host id, peer host id, app id (the
 * ids in hexadecimal; the instance id is 0x81 on both sides), and
 * optionally "durable": the writer and reader TRANSIENT_LOCAL and
 * KEEP_ALL.
 * Standard output, one line an event, each line flushed:
 *   "ready"                  enabled, writer and reader made
 *   "participant found|gone" the peer's participant record
 *   "endpoints found|gone"   the peer's user writer and reader both known
 *   "match writer|reader" and "unmatch writer|reader"
 *   "sample <hex>"           a valid sample taken, with its value
 *   "wrote <hex>", "deleted" after the commands below
 *   "log fault: <text>"      a captured log text holding "!EA" or
 *                            "deadlock risk"
 *   "failed: <what>"         a step that failed (then the program ends 1)
 *   "end"                    torn down after end of input
 * Standard input, one command a line: "write <hex>" writes the value;
 * "delete" deletes the participant as discovery sees it (its deletion
 * announced, its transport entry closed); end of input tears down.
 * Threads: the main thread, beside the facade's. */
#include "TwoParticipantDiscoveryFixture.h"

#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

using twodiscovery::Side;

constexpr uint32_t kWriter = 0x80000003u;
constexpr uint32_t kReader = 0x80000004u;

void say(const std::string &line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string hex(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "%x", v);
    return b;
}

/* Prints "<name> <on>" or "<name> <off>" when now differs from was. */
void report(bool now, bool *was, const char *on, const char *off)
{
    if (now != *was) say(now ? on : off);
    *was = now;
}

bool hasEndpoint(const std::vector<MIGRtpsGuid> &guids, const MIGRtpsGuid &prefix, uint32_t oid)
{
    for (const MIGRtpsGuid &g : guids) {
        if (std::memcmp(&g, &prefix, 12) == 0 && g.objectId == oid) return true;
    }
    return false;
}

/* Reports the captured lines from *seen on that hold either fault mark. */
void reportLogFaults(const LogCapture &log, size_t *seen)
{
    const std::vector<std::string> lines = log.lines();
    for (; *seen < lines.size(); ++*seen) {
        const std::string &line = lines[*seen];
        if (line.find("!EA") != std::string::npos || line.find("deadlock risk") != std::string::npos) {
            say("log fault: " + line);
        }
    }
}

int run(uint32_t ownPort, uint32_t peerPort, uint32_t ownHost, uint32_t peerHost, uint32_t app,
        bool durable)
{
    /* the capture ends before the teardown, which captures its own */
    auto log = std::make_unique<LogCapture>();
    Side side({ownHost, app, 0x81, 0x1c1});
    side.withEndpointDiscovery = true;
    if (durable) {
        side.adjustWriter = [](PRESPsServiceWriterProperty *w) {
            w->durability.kind = 1;
            w->history.kind = 1;
        };
        side.adjustReader = [](PRESPsServiceReaderProperty *r) {
            r->durability.kind = 1;
            r->history.kind = 1;
        };
    }
    side.up(ownPort, peerPort);
    if (::testing::Test::HasFailure()) {
        say("failed: up");
        return 1;
    }
    side.enable();
    PRESLocalEndpoint *writer = side.makeEndpoint(kWriter);
    PRESLocalEndpoint *reader = side.makeEndpoint(kReader);
    if (::testing::Test::HasFailure() || writer == nullptr || reader == nullptr) {
        say("failed: enable");
        side.down();
        return 1;
    }
    say("ready");
    const MIGRtpsGuid peer = {peerHost, app, 0x81, 0};
    bool found = false, endpoints = false, writerMatched = false, readerMatched = false;
    bool deleted = false;
    size_t logSeen = 0;
    std::string input;
    for (;;) {
        pollfd p = {0, POLLIN, 0};
        if (poll(&p, 1, 20) > 0) {
            char buf[256];
            const ssize_t n = read(0, buf, sizeof buf);
            if (n <= 0) break;
            input.append(buf, static_cast<size_t>(n));
        }
        size_t nl;
        while ((nl = input.find('\n')) != std::string::npos) {
            const std::string command = input.substr(0, nl);
            input.erase(0, nl + 1);
            if (command.compare(0, 6, "write ") == 0 && !deleted) {
                const uint32_t value = static_cast<uint32_t>(std::strtoul(command.c_str() + 6, nullptr, 16));
                int32_t reason = 0;
                if (side.writeValue(writer, value, &reason)) {
                    say("wrote " + hex(value));
                } else {
                    say("failed: write " + hex(static_cast<uint32_t>(reason)));
                }
            } else if (command == "delete" && !deleted) {
                side.deleteParticipant();
                deleted = true;
                say("deleted");
            }
        }
        reportLogFaults(*log, &logSeen);
        if (deleted) continue;
        report(side.knows(peer), &found, "participant found", "participant gone");
        const std::vector<MIGRtpsGuid> remote = side.remoteEndpoints();
        report(hasEndpoint(remote, peer, kWriter) && hasEndpoint(remote, peer, kReader), &endpoints,
               "endpoints found", "endpoints gone");
        report(side.matchedWith(kWriter, peer, kReader), &writerMatched, "match writer",
               "unmatch writer");
        report(side.matchedWith(kReader, peer, kWriter), &readerMatched, "match reader",
               "unmatch reader");
        for (uint32_t v : side.takeValues(reader, 0)) say("sample " + hex(v));
    }
    reportLogFaults(*log, &logSeen);
    log.reset();
    side.down();
    DISCBuiltinTopicParticipantDataPlugin_delete();
    say("end");
    return ::testing::Test::HasFailure() ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 6 && !(argc == 7 && std::strcmp(argv[6], "durable") == 0)) {
        say("failed: arguments: own-port peer-port own-host peer-host app [durable]");
        return 2;
    }
    auto number = [&](int i, int base) { return static_cast<uint32_t>(std::strtoul(argv[i], nullptr, base)); };
    return run(number(1, 10), number(2, 10), number(3, 16), number(4, 16), number(5, 16),
               argc == 7);
}
