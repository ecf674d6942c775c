/* PcapWriter: writes datagrams into a pcap file as Ethernet/IPv4/UDP
 * frames between two loopback addresses, and runs tshark over it, so a
 * test can check its RTPS bytes with an independent dissector.
 * Threads: one writer per file, used by one thread. */
#ifndef TESTS_SUPPORT_PCAPWRITER_H
#define TESTS_SUPPORT_PCAPWRITER_H

#include <cstdint>
#include <string>
#include <vector>

/* Writes datagrams (each a UDP payload from 127.0.0.1:7410 to
 * 127.0.0.1:port) to path. Returns: true when the file was written. */
bool pcapWriteDatagrams(const std::string &path, const std::vector<std::string> &datagrams,
                        uint16_t port = 7400);

/* A pcap file of link type raw IPv4, written packet by packet as a
 * transport puts datagrams on the wire, each with its own addresses and
 * the time it is added; each packet is flushed, so the file can be read
 * while it is still open. Threads: one at a time (the caller locks). */
class PcapStream {
public:
    PcapStream() = default;
    ~PcapStream() { close(); }
    PcapStream(const PcapStream &) = delete;
    PcapStream &operator=(const PcapStream &) = delete;

    /* Creates path and writes the file header. Returns: true on success. */
    bool open(const std::string &path);
    /* Appends payload (at most 65507 octets; longer ones are cut) as one
     * IPv4/UDP packet from source:sourcePort to destination:destinationPort
     * (addresses in network order). Does nothing when not open. */
    void add(const uint8_t source[4], uint16_t sourcePort, const uint8_t destination[4],
             uint16_t destinationPort, const char *payload, size_t length);
    /* Flushes and closes the file. Returns: true when it was written. */
    bool close();
    /* Returns: the packets added. */
    size_t packets() const { return packets_; }

private:
    void *file_ = nullptr; /* FILE, owned */
    size_t packets_ = 0;
};

/* One UDP datagram of a capture. */
struct PcapDatagram {
    uint16_t sourcePort;
    uint16_t destinationPort;
    std::string payload;
};

/* The IPv4/UDP datagrams of a classic pcap file of link type Ethernet
 * (1) or raw IPv4 (101 or 228), in file order; other frames are skipped
 * and every length is checked against what remains. Returns: none when
 * the file cannot be read. */
std::vector<PcapDatagram> pcapReadDatagrams(const std::string &path);

/* Returns: true when tshark is on PATH. */
bool tsharkAvailable();

/* Runs tshark -r path with the given arguments (the RTPS heuristic on
 * UDP is enabled) and returns its standard output; *status gets the exit
 * status; its standard error (a warning when run as root) is dropped. */
std::string tsharkRun(const std::string &path, const std::string &arguments, int *status = nullptr);

/* What tshark made of datagrams (see tsharkDissect). */
struct TsharkDissection {
    bool written = false;  /* the pcap file was written */
    int status = -1;       /* exit status of the fields run; -1 when none ran */
    std::string fields;    /* its standard output */
    std::string malformed; /* packets tshark found malformed ("" none) */
    std::string errors;    /* packets with an error-level expert note ("" none) */
};

/* Writes datagrams (as pcapWriteDatagrams, to port) to a pcap file in the
 * test's temporary directory named after name and the process, runs
 * tshark over it with fieldArguments ("-T fields -e rtps.sm.id"; "" runs
 * none), then, when faults, once for malformed packets and once for
 * error-level expert notes, and removes the file. Nothing runs when the
 * file cannot be written. Requires: tsharkAvailable(). */
TsharkDissection tsharkDissect(const std::vector<std::string> &datagrams, const std::string &name,
                               const std::string &fieldArguments, bool faults = true,
                               uint16_t port = 7400);

#endif
