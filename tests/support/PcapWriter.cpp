/* PcapWriter: pcap files of loopback UDP datagrams, and tshark runs. */
#include "support/PcapWriter.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/time.h>
#include <sys/wait.h>

namespace {

// Appends v in network byte order whatever the host's own order: 0x4000 goes out as 0x40, then
// 0x00.
void put16be(std::string *s, uint16_t v)
{
    s->push_back(static_cast<char>(v >> 8));
    s->push_back(static_cast<char>(v));
}

void putRaw(FILE *f, const void *p, size_t n) { std::fwrite(p, 1, n, f); }

// Adds the header up as big-endian 16-bit words, folds the carries above bit 15 back in and
// returns the complement. The header's checksum field must still be zero when this runs.
uint16_t ipChecksum(const std::string &header)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < header.size(); i += 2) {
        sum += (static_cast<uint8_t>(header[i]) << 8) | static_cast<uint8_t>(header[i + 1]);
    }
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    // For a loopback header with an empty payload (total length 28) the words add up to 0x1C32F,
    // which folds to 0xC330, so the result is 0x3CCF.
    return static_cast<uint16_t>(~sum);
}

/* The pcap file header: magic, version 2.4, zone 0, sigfigs 0, snaplen,
 * link type. */
void putFileHeader(FILE *f, uint32_t link)
{
    // Written in host byte order, as are the other fields, so the magic tells a reader which order
    // the file uses. pcapReadDatagrams accepts only the little-endian form.
    const uint32_t magic = 0xa1b2c3d4u;
    const uint16_t major = 2, minor = 4;
    const int32_t zone = 0;
    const uint32_t sigfigs = 0, snaplen = 262144;
    putRaw(f, &magic, 4);
    putRaw(f, &major, 2);
    putRaw(f, &minor, 2);
    putRaw(f, &zone, 4);
    putRaw(f, &sigfigs, 4);
    putRaw(f, &snaplen, 4);
    putRaw(f, &link, 4);
}

/* An IPv4 header (checksummed) and a UDP header (no checksum) before
 * payload. */
std::string ipv4UdpPacket(const uint8_t source[4], uint16_t sourcePort,
                          const uint8_t destination[4], uint16_t destinationPort,
                          const char *payload, size_t length)
{
    std::string ip;
    const uint16_t udpLength = static_cast<uint16_t>(8 + length);
    const uint16_t total = static_cast<uint16_t>(20 + udpLength);
    // IP version 4 in the high nibble and a header of five 32-bit words in the low one, which is
    // the 20 added to total.
    ip += '\x45';
    ip += '\0';
    put16be(&ip, total);
    put16be(&ip, 0);      /* id */
    put16be(&ip, 0x4000); /* don't fragment */
    ip += '\x40';         /* ttl */
    ip += '\x11';         /* UDP */
    put16be(&ip, 0);      /* checksum, below */
    ip.append(reinterpret_cast<const char *>(source), 4);
    ip.append(reinterpret_cast<const char *>(destination), 4);
    // Summed while octets 10 and 11 are still zero, then patched into them; a field added before
    // this point would move those offsets.
    const uint16_t sum = ipChecksum(ip);
    ip[10] = static_cast<char>(sum >> 8);
    ip[11] = static_cast<char>(sum);
    std::string udp;
    put16be(&udp, sourcePort);
    put16be(&udp, destinationPort);
    put16be(&udp, udpLength);
    put16be(&udp, 0); /* no checksum */
    // The explicit length keeps zero octets inside a binary payload.
    return ip + udp + std::string(payload, length);
}

/* The directory test files go in, as the test framework picks it (the
 * benchmarks link this file without that framework). */
std::string scratchDirectory()
{
    // An empty variable counts as unset, so out is never empty when its last character is looked
    // at below.
    const char *dir = std::getenv("TEST_TMPDIR");
    if (dir == nullptr || *dir == '\0') dir = std::getenv("TMPDIR");
    std::string out = dir != nullptr && *dir != '\0' ? dir : "/tmp";
    if (out.back() != '/') out += '/';
    return out;
}

}  // namespace

// Closes a file left open by an earlier call first. If path cannot be created the stream stays
// closed, and packets_ keeps its earlier count.
bool PcapStream::open(const std::string &path)
{
    close();
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    putFileHeader(f, 101); /* raw IP */
    file_ = f;
    packets_ = 0;
    return true;
}

void PcapStream::add(const uint8_t source[4], uint16_t sourcePort, const uint8_t destination[4],
                     uint16_t destinationPort, const char *payload, size_t length)
{
    FILE *f = static_cast<FILE *>(file_);
    if (f == nullptr) return;
    // 65507 is 65535 less 20 octets of IP header and 8 of UDP header, the most that the 16-bit
    // total length can express.
    if (length > 65507) length = 65507;
    const std::string packet =
        ipv4UdpPacket(source, sourcePort, destination, destinationPort, payload, length);
    timeval now;
    gettimeofday(&now, nullptr);
    const uint32_t sec = static_cast<uint32_t>(now.tv_sec);
    const uint32_t usec = static_cast<uint32_t>(now.tv_usec);
    const uint32_t size = static_cast<uint32_t>(packet.size());
    putRaw(f, &sec, 4);
    putRaw(f, &usec, 4);
    // Captured length, then original length; they are equal because the record holds the whole
    // packet.
    putRaw(f, &size, 4);
    putRaw(f, &size, 4);
    putRaw(f, packet.data(), packet.size());
    std::fflush(f); /* readable while still open */
    ++packets_;
}

// Returns false when nothing is open. file_ is cleared before fclose, so a second call, or the
// destructor after an explicit close, does not close the FILE twice.
bool PcapStream::close()
{
    FILE *f = static_cast<FILE *>(file_);
    if (f == nullptr) return false;
    file_ = nullptr;
    return std::fclose(f) == 0;
}

bool pcapWriteDatagrams(const std::string &path, const std::vector<std::string> &datagrams,
                        uint16_t port)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    putFileHeader(f, 1); /* Ethernet */
    // Made-up times, one second apart from 1 on, keep the records in order and make the output
    // depend on the input alone.
    uint32_t second = 1;
    const uint8_t loopback[4] = {127, 0, 0, 1};
    for (const std::string &payload : datagrams) {
        // Zeroed destination and source MAC addresses, then EtherType 0x0800 (IPv4): the 14 octets
        // that pcapReadDatagrams steps over for link type 1.
        std::string frame(12, '\0');
        frame += std::string("\x08\x00", 2);
        frame += ipv4UdpPacket(loopback, 7410, loopback, port, payload.data(), payload.size());
        const uint32_t length = static_cast<uint32_t>(frame.size());
        const uint32_t usec = 0;
        putRaw(f, &second, 4);
        putRaw(f, &usec, 4);
        putRaw(f, &length, 4);
        putRaw(f, &length, 4);
        putRaw(f, frame.data(), frame.size());
        ++second;
    }
    return std::fclose(f) == 0;
}

std::vector<PcapDatagram> pcapReadDatagrams(const std::string &path)
{
    std::vector<PcapDatagram> out;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return out;
    std::string all;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
    std::fclose(f);
    // These helpers do not check bounds, so a length test must come before each use. The unsigned
    // cast stops octets from 0x80 up being sign-extended.
    auto u8 = [&](size_t at) { return static_cast<uint8_t>(all[at]); };
    auto le32 = [&](size_t at) {
        return static_cast<uint32_t>(u8(at)) | static_cast<uint32_t>(u8(at + 1)) << 8 |
               static_cast<uint32_t>(u8(at + 2)) << 16 | static_cast<uint32_t>(u8(at + 3)) << 24;
    };
    auto be16 = [&](size_t at) { return static_cast<uint16_t>(u8(at) << 8 | u8(at + 1)); };
    if (all.size() < 24 || le32(0) != 0xa1b2c3d4u) return out;
    const uint32_t link = le32(20);
    size_t at = 24;
    while (at + 16 <= all.size()) {
        const uint32_t captured = le32(at + 8);
        const size_t frame = at + 16;
        // The loop condition ensures frame is within the file, so the subtraction cannot wrap. A
        // record cut off at the end of the file stops the reading, and the datagrams found so far
        // are still returned.
        if (captured > all.size() - frame) break;
        size_t ip = frame;
        bool ok = true;
        if (link == 1) {
            // The length test comes first so that the EtherType is read only when the frame holds
            // it.
            ok = captured >= 14 && be16(frame + 12) == 0x0800;
            ip = frame + 14;
        } else if (link != 101 && link != 228) {
            ok = false;
        }
        const size_t end = frame + captured;
        if (ok && ip + 20 <= end && (u8(ip) >> 4) == 4 && u8(ip + 9) == 17) {
            // The low nibble counts 32-bit words, so 0x45 gives 20 octets, and a longer header
            // with options is stepped over too.
            const size_t udp = ip + static_cast<size_t>(u8(ip) & 0x0f) * 4;
            if (udp + 8 <= end) {
                const size_t length = be16(udp + 4);
                // The UDP length includes its own 8-octet header, so 8 means an empty payload.
                // Cutting by it leaves out any padding after the datagram.
                if (length >= 8 && udp + length <= end) {
                    out.push_back({be16(udp), be16(udp + 2), all.substr(udp + 8, length - 8)});
                }
            }
        }
        // Moves on by the captured length even when the frame was skipped, so one foreign frame
        // does not hide those after it.
        at = end;
    }
    return out;
}

bool tsharkAvailable() { return std::system("command -v tshark >/dev/null 2>&1") == 0; }

std::string tsharkRun(const std::string &path, const std::string &arguments, int *status)
{
    // The arguments stay outside the quotes so that the shell splits them into separate options.
    const std::string command =
        "tshark -n --enable-heuristic rtps_udp "
        "-o udp.try_heuristic_first:TRUE -r '" +
        path + "' " + arguments + " 2>/dev/null";
    FILE *p = popen(command.c_str(), "r");
    std::string out;
    if (p == nullptr) {
        if (status != nullptr) *status = -1;
        return out;
    }
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
    // Called only after the output is read to its end, so tshark is not left blocked on a full
    // pipe.
    const int rc = pclose(p);
    // A shell ended by a signal has no exit status and gives -1, as does a failed popen.
    if (status != nullptr) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

TsharkDissection tsharkDissect(const std::vector<std::string> &datagrams, const std::string &name,
                               const std::string &fieldArguments, bool faults, uint16_t port)
{
    TsharkDissection out;
    // The process id keeps test programs running at the same time from overwriting each other's
    // file.
    const std::string path = scratchDirectory() + name + "_" + std::to_string(getpid()) + ".pcap";
    out.written = pcapWriteDatagrams(path, datagrams, port);
    if (!out.written) {
        // A failed write may still have left a partial file behind.
        std::remove(path.c_str());
        return out;
    }
    if (!fieldArguments.empty()) out.fields = tsharkRun(path, fieldArguments, &out.status);
    if (faults) {
        // With -Y tshark prints only the packets that match the filter. Neither of these runs
        // touches out.status.
        out.malformed = tsharkRun(path, "-Y _ws.malformed");
        out.errors = tsharkRun(path, "-Y _ws.expert.severity==error");
    }
    std::remove(path.c_str());
    return out;
}
