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
bool pcapWriteDatagrams(const std::string &path,
                        const std::vector<std::string> &datagrams,
                        uint16_t port = 7400);

/* Returns: true when tshark is on PATH. */
bool tsharkAvailable();

/* Runs tshark -r path with the given arguments (the RTPS heuristic on
 * UDP is enabled) and returns its standard output; *status gets the exit
 * status; its standard error (a warning when run as root) is dropped. */
std::string tsharkRun(const std::string &path, const std::string &arguments,
                      int *status = nullptr);

#endif
