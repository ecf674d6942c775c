/* SrWriterWireSupport: reads the submessages of the RTPS messages a
 * reliable writer sent (as a UdpSink received them), for the tests of the
 * GAP, heartbeat, virtual-heartbeat, asynchronous-agent and fragment
 * repair paths. Header only.
 * Threads: any; no state. */
#ifndef TESTS_RELIABILITY_SRWRITERWIRESUPPORT_H
#define TESTS_RELIABILITY_SRWRITERWIRESUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace jixtest {

/* One submessage: its id, flags, where it starts in its message and the
 * message's index in the list read. */
struct WireSubmessage {
    int id;
    int flags;
    size_t at;      /* offset of the submessage header */
    size_t length;  /* octetsToNextHeader */
    size_t message; /* index of the message */
};

inline uint32_t wireU32(const std::string &m, size_t at, bool little)
{
    const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(m[at + i])); };
    return little ? b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24
                  : b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

/* Returns: the submessages of every message, in order. */
inline std::vector<WireSubmessage> wireSubmessages(const std::vector<std::string> &messages)
{
    std::vector<WireSubmessage> out;
    for (size_t i = 0; i < messages.size(); ++i) {
        const std::string &m = messages[i];
        size_t at = 20;
        while (at + 4 <= m.size()) {
            const int flags = static_cast<uint8_t>(m[at + 1]);
            const size_t length =
                (flags & 1) ? (wireU32(m, at, true) >> 16) : (wireU32(m, at, false) & 0xFFFFu);
            out.push_back({static_cast<uint8_t>(m[at]), flags, at, length, i});
            at += 4 + length;
        }
    }
    return out;
}

/* Returns: the DATA_FRAGs of messages as "first+count" (fragments from
 * 1), each followed by "/size" (the sample's size) when withSize is set,
 * separated by spaces. */
inline std::string wireDataFrags(const std::vector<std::string> &messages, bool withSize)
{
    std::string out;
    for (const WireSubmessage &s : wireSubmessages(messages)) {
        if (s.id != 0x16) continue;
        const std::string &m = messages[s.message];
        const bool little = (s.flags & 1) != 0;
        const uint32_t word = wireU32(m, s.at + 28, little);
        if (!out.empty()) out += " ";
        out += std::to_string(wireU32(m, s.at + 24, little)) + "+" +
               std::to_string(little ? (word & 0xFFFFu) : (word >> 16));
        if (withSize) out += "/" + std::to_string(wireU32(m, s.at + 32, little));
    }
    return out;
}

/* Returns: those of id. */
inline std::vector<WireSubmessage> wireSubmessagesOf(const std::vector<std::string> &messages,
                                                     int id)
{
    std::vector<WireSubmessage> out;
    for (const WireSubmessage &s : wireSubmessages(messages)) {
        if (s.id == id) out.push_back(s);
    }
    return out;
}

/* A GAP as sent (little-endian submessage). */
struct WireGap {
    uint32_t readerId, writerId;
    uint32_t startLow, baseLow;
    uint32_t numBits;
    size_t message;
};

inline std::vector<WireGap> wireGaps(const std::vector<std::string> &messages)
{
    std::vector<WireGap> out;
    for (const WireSubmessage &s : wireSubmessagesOf(messages, 0x08)) {
        const std::string &m = messages[s.message];
        if (s.at + 32 > m.size()) continue;
        out.push_back({wireU32(m, s.at + 4, false), wireU32(m, s.at + 8, false),
                       wireU32(m, s.at + 16, true), wireU32(m, s.at + 24, true),
                       wireU32(m, s.at + 28, true), s.message});
    }
    return out;
}

/* A HEARTBEAT as sent (little-endian submessage): the reader's and the
 * writer's entity ids, the first and last numbers announced, its count. */
struct WireHeartbeat {
    uint32_t readerId, writerId;
    uint32_t first, last;
    int32_t count;
};

inline std::vector<WireHeartbeat> wireHeartbeats(const std::vector<std::string> &messages)
{
    std::vector<WireHeartbeat> out;
    for (const WireSubmessage &s : wireSubmessagesOf(messages, 0x07)) {
        const std::string &m = messages[s.message];
        if (s.at + 32 > m.size()) continue;
        out.push_back({wireU32(m, s.at + 4, false), wireU32(m, s.at + 8, false),
                       wireU32(m, s.at + 16, true), wireU32(m, s.at + 24, true),
                       static_cast<int32_t>(wireU32(m, s.at + 28, true))});
    }
    return out;
}

}  // namespace jixtest

#endif
