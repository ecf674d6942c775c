/* JIXOsapiHost and JIXOsapiProcess: the identity of this host and process as
 * the wire protocol and the transports need it: a 32-bit host id from the
 * first usable interface address, hardware addresses, a 16-octet unique host
 * id, 12-octet uuids, the host name, the process id and a liveness test, and
 * a pseudo-random delay generator seeded by the host id.
 * Layer: platform. Threads: any thread; the generator's state and the uuid
 * counter are process-wide and updated without a lock, so concurrent draws
 * may interleave (callers needing strict sequences serialise them). */
#ifndef PLATFORM_HOST_H
#define PLATFORM_HOST_H

#include "platform/Log.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

struct JIXNtpTime;

/* Host id used when no interface qualifies: 127.0.0.1. */
constexpr uint32_t JIX_OSAPI_HOST_DEFAULT_ID = 0x7F000001;

/* Family bits of the host-id and first-interface queries. */
constexpr unsigned JIX_OSAPI_HOST_FAMILY_IPV4 = 0x1;
constexpr unsigned JIX_OSAPI_HOST_FAMILY_IPV6 = 0x2;

/* Sizes of the identity values, in octets. */
constexpr int JIX_OSAPI_HOST_UNIQUE_ID_SIZE = 16;
constexpr int JIX_OSAPI_HOST_UUID_SIZE = 12;
constexpr int JIX_OSAPI_HOST_HW_ADDRESS_SIZE = 8;

/* The first valid interface: its name (copied with a bound of 16, not
 * necessarily terminated) and its socket address. */
struct JIXOsapiHostInterface {
    char name[16]; /* interface name */
    union {
        struct sockaddr generic;
        struct sockaddr_in ipv4;  /* AF_INET: 16 octets copied */
        struct sockaddr_in6 ipv6; /* AF_INET6: 28 octets copied */
    } address;
};

/* Messages of the process and host submodule (module 0x02, submodule 7). */
extern const JIXLogMessageRecord JIX_OSAPI_PROCESS_LOG_FAILURE_BAD_DEVICE_NAME_s;
extern const JIXLogMessageRecord JIX_OSAPI_PROCESS_LOG_FOUND_INTERFACE_ADDRESS_sd;
extern const JIXLogMessageRecord JIX_OSAPI_PROCESS_LOG_FOUND_VALID_INTERFACE_s;
extern const JIXLogMessageRecord JIX_OSAPI_PROCESS_LOG_SKIP_INTERFACE_ss;
extern const JIXLogMessageRecord JIX_OSAPI_PROCESS_LOG_NO_INTERFACE_FOUND_s;
extern const JIXLogMessageRecord JIX_OSAPI_PROCESS_LOG_UNSUPORTED_HWADDRESS_NONUP_s;
extern const JIXLogMessageRecord JIX_OSAPI_PROCESS_LOG_USING_DEFAULT_HOST_ID_X;
extern const JIXLogMessageRecord JIX_OSAPI_PROCESS_LOG_USING_DEFAULT_HOST_ID;

/* Returns: the host id from IPv4 first, then IPv6 addresses
 * (JIXOsapiHost_getIdWithAddressFamily(3)). */
uint32_t JIXOsapiHost_getId();

/* Computes the host id from the first valid interface of the families
 * (bit 0 IPv4, tried first; bit 1 IPv6): an IPv4 address in host order, or
 * the last four octets of an IPv6 address in native order. Also reseeds the
 * random-time generator with the id.
 * Returns: the id; 0x7F000001 when nothing qualifies or the id would be 0. */
uint32_t JIXOsapiHost_getIdWithAddressFamily(int families);

/* Finds the first interface entry, in system order, that has an address of
 * an allowed family, is not loopback and is up, and copies it into *record.
 * Returns: 0 when one was found, else -1 (*record unchanged). */
int JIXOsapi_getFirstValidInterface(JIXOsapiHostInterface *record,
                                    unsigned families);

/* Returns: 1 when the entry is a loopback interface or holds a loopback or
 * unspecified IPv4 address, ::1 or fe80::1; else 0. */
int JIXOsapiHost_isLoopbackInterface(const struct ifaddrs *entry);

/* Fills 8 octets with the hardware address of the first valid interface
 * (SIOCGIFHWADDR); all zero when there is none or the query fails. */
void JIXOsapiHost_getHWAddress(unsigned char *address);

/* useFirstValidInterface non-zero: JIXOsapiHost_getHWAddress. Zero: copies
 * the link-layer address (at most 8 octets) of the first non-loopback
 * link-layer entry; leaves the buffer as it was when there is none. */
void JIXOsapiHost_getHWAddressEx(unsigned char *address,
                                 int useFirstValidInterface);

/* Fills 16 octets with the unique id of this host: the MD5 digest of its
 * first link-layer hardware address. A host without one gets, once per
 * process, the digest of the host id, the host name, the process id and a
 * uuid, so such ids still differ between hosts and between processes (that
 * host-id query reseeds the random-time generator like any other). */
void JIXOsapiHost_getUniqueId(unsigned char *id);

/* Returns: 1 when all 16 octets of the id are 0, else 0. */
int JIXOsapiHost_isUnknown(const unsigned char *id);

/* Fills 12 octets with a fresh uuid: the head of the MD5 digest of the
 * high-resolution time, the process id, a process-wide counter, the time of
 * day and the buffer's address. */
void JIXOsapiHost_generate_uuid(unsigned char *uuid);

/* Draws a pseudo-random time not greater than *max from the generator seeded
 * by the last host-id query ({0, 0} until one was made).
 * Requires: max not negative; a negative or NULL max yields {0, 0} (logged
 * as a precondition failure). */
void JIXOsapiHost_generateRandomTime(JIXNtpTime *out, const JIXNtpTime *max);

/* Copies the host name into buffer (size octets).
 * Returns: 0, or -1 (logged). */
int JIXOsapiHost_getHostName(char *buffer, int size);

/* Returns: the process id. */
int JIXOsapiProcess_getId();

/* Returns: 1 when a process of that id exists (also one of another user),
 * 0 when it does not; 0 for any pid <= 0 (no process group or broadcast
 * target is ever taken for a live process). */
int JIXOsapiProcess_isAlive(int pid);

/* Returns: 0 (no partitions on this platform). */
int JIXOsapiProcess_getPartitionId();

#endif
