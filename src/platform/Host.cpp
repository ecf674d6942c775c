/* Host and process identity.
 *
 * Design notes:
 * 1. Every failure falls back to a defined value (host id 0x7F000001,
 *    hardware address zeros, host name -1); nothing here allocates from the
 *    heap.
 * 2. The random-time generator: accumulated += seed; a draw above max is
 *    folded back below it; after a fold the accumulated fraction is shifted
 *    left by a counter cycling 1..15, 0. The seed is {0, hostId * 0x01010101}
 *    and changes with every host-id query.
 * 3. A host without a link-layer address would otherwise get the digest of
 *    eight zero octets, the same everywhere; it gets instead a per-process
 *    digest of the host id, host name, process id and a uuid.
 * 4. The generator's state and the uuid counter take no lock: concurrent
 *    callers may interleave their updates. Every field is a relaxed atomic,
 *    so an interleaving loses or repeats a step but is never undefined, and
 *    the uuid counter hands each caller its own value. */
#include "platform/Host.h"

#include "platform/Heap.h"
#include "platform/HostTestSupport.h"
#include "platform/Gethrtime.h"
#include "platform/md5.h"
#include "platform/OsapiLog.h"
#include "platform/NtpTime.h"
#include "platform/SocketImpl.h"

#include <net/if.h>
#include <netpacket/packet.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

const JIXLogMessageRecord JIX_OSAPI_PROCESS_LOG_FAILURE_BAD_DEVICE_NAME_s = {
    0x2027000, "bad device name %s\n"};
const JIXLogMessageRecord JIX_OSAPI_PROCESS_LOG_FOUND_INTERFACE_ADDRESS_sd = {
    0x2027001, "found address for interface %s (address family = %d)\n"};
const JIXLogMessageRecord JIX_OSAPI_PROCESS_LOG_FOUND_VALID_INTERFACE_s = {
    0x2027002, "found valid interface %s\n"};
const JIXLogMessageRecord JIX_OSAPI_PROCESS_LOG_SKIP_INTERFACE_ss = {
    0x2027003, "skipped interface %s, (%s)\n"};
const JIXLogMessageRecord JIX_OSAPI_PROCESS_LOG_NO_INTERFACE_FOUND_s = {
    0x2027004, "no interface was found (%s)\n"};
const JIXLogMessageRecord JIX_OSAPI_PROCESS_LOG_UNSUPORTED_HWADDRESS_NONUP_s = {
    0x2027005,
    "Getting the hardware address for non up interfaces unsupported in %s. "
    "Getting the hardware address from the first up interface\n"};
const JIXLogMessageRecord JIX_OSAPI_PROCESS_LOG_USING_DEFAULT_HOST_ID_X = {
    0x2027006, "no valid interface was found, using default host-id (%#X)\n"};
const JIXLogMessageRecord JIX_OSAPI_PROCESS_LOG_USING_DEFAULT_HOST_ID = {
    0x2027007, "no hardware address was found, using default host-id\n"};

namespace {

constexpr int SUBMODULE = JIX_OSAPI_SUBMODULE_MASK_HOST;

/* A process-wide time whose fields any thread may read or write at any
 * moment: each field is atomic (relaxed), so concurrent draws interleave
 * their updates as design note 4 allows without being undefined. */
struct SharedTime {
    std::atomic<int32_t> sec{0};
    std::atomic<uint32_t> frac{0};

    JIXNtpTime load() const
    {
        JIXNtpTime t;
        t.sec = sec.load(std::memory_order_relaxed);
        t.frac = frac.load(std::memory_order_relaxed);
        return t;
    }
    void store(int32_t s, uint32_t f)
    {
        sec.store(s, std::memory_order_relaxed);
        frac.store(f, std::memory_order_relaxed);
    }
};

/* Process-wide generator state (design note 2); no lock by design. */
SharedTime g_seed;
SharedTime g_accumulated;
std::atomic<int> g_shift{0};
/* Counts the uuids made by this process. */
std::atomic<uint64_t> g_uuidCounter{0};

/* Returns: true when a is greater than b (seconds signed, then fractions). */
bool isGreater(const JIXNtpTime &a, const JIXNtpTime &b)
{
    return a.sec > b.sec || (a.sec == b.sec && a.frac > b.frac);
}

bool isNegative(const JIXNtpTime &t) { return t.sec < 0; }

void skip(const char *context, int level, const char *name, const char *why)
{
    JIXOsapiLog_logContext(level, SUBMODULE, context,
                           &JIX_OSAPI_PROCESS_LOG_SKIP_INTERFACE_ss, name, why);
}

/* The fallback of design note 3, computed once per process (a forked child
 * computes its own). */
void uniqueIdWithoutHardwareAddress(unsigned char *id)
{
    static std::mutex mutex;
    static pid_t owner = 0;
    static unsigned char cached[JIX_OSAPI_HOST_UNIQUE_ID_SIZE];
    std::lock_guard<std::mutex> lock(mutex);
    if (owner != getpid()) {
        struct {
            uint32_t hostId;
            int32_t pid;
            unsigned char uuid[JIX_OSAPI_HOST_UUID_SIZE];
            char hostName[64];
        } source;
        std::memset(&source, 0, sizeof source);
        source.hostId = JIXOsapiHost_getId();
        source.pid = static_cast<int32_t>(getpid());
        JIXOsapiHost_generate_uuid(source.uuid);
        gethostname(source.hostName, sizeof source.hostName - 1);
        JIXOsapiMD5_computeMD5(cached, &source, static_cast<int>(sizeof source));
        owner = getpid();
    }
    std::memcpy(id, cached, sizeof cached);
}

}  // namespace

/* ------------------------------------------------------------------------
 * Interfaces and host id */

int JIXOsapiHost_isLoopbackInterface(const struct ifaddrs *entry)
{
    if (entry->ifa_flags & IFF_LOOPBACK) return 1;
    if (entry->ifa_addr == nullptr) return 0;
    if (entry->ifa_addr->sa_family == AF_INET) {
        const uint32_t address = ntohl(
            reinterpret_cast<const struct sockaddr_in *>(entry->ifa_addr)
                ->sin_addr.s_addr);
        return (address >> 24) == 127 || address == 0;
    }
    if (entry->ifa_addr->sa_family == AF_INET6) {
        static const unsigned char LINK_LOCAL_ONE[16] = {
            0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        const struct in6_addr &address =
            reinterpret_cast<const struct sockaddr_in6 *>(entry->ifa_addr)
                ->sin6_addr;
        return std::memcmp(&address, &in6addr_loopback, 16) == 0 ||
               std::memcmp(&address, LINK_LOCAL_ONE, 16) == 0;
    }
    return 0;
}

int JIXOsapi_getFirstValidInterface(JIXOsapiHostInterface *record,
                                    unsigned families)
{
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) {
        JIXOsapiSocket_logOsFailure(JIX_LOG_BIT_EXCEPTION, SUBMODULE, __func__,
                                    "getifaddrs", errno);
        return -1;
    }
    int result = -1;
    for (const struct ifaddrs *entry = list; entry != nullptr;
         entry = entry->ifa_next) {
        const struct sockaddr *address = entry->ifa_addr;
        if (address != nullptr) {
            JIXOsapiLog_local(SUBMODULE,
                              &JIX_OSAPI_PROCESS_LOG_FOUND_INTERFACE_ADDRESS_sd,
                              entry->ifa_name,
                              static_cast<int>(address->sa_family));
        }
        if (address == nullptr || (address->sa_family != AF_INET &&
                                   address->sa_family != AF_INET6)) {
            skip(__func__, JIX_LOG_BIT_LOCAL, entry->ifa_name,
                 "not valid address family (AF_INET/AF_INET6)");
            continue;
        }
        if (address->sa_family == AF_INET &&
            !(families & JIX_OSAPI_HOST_FAMILY_IPV4)) {
            skip(__func__, JIX_LOG_BIT_LOCAL, entry->ifa_name,
                 "ignoring AF_INET addresses");
            continue;
        }
        if (address->sa_family == AF_INET6 &&
            !(families & JIX_OSAPI_HOST_FAMILY_IPV6)) {
            skip(__func__, JIX_LOG_BIT_LOCAL, entry->ifa_name,
                 "ignoring AF_INET6 addresses");
            continue;
        }
        if (JIXOsapiHost_isLoopbackInterface(entry)) {
            skip(__func__, JIX_LOG_BIT_LOCAL, entry->ifa_name,
                 "loopback interface");
            continue;
        }
        if (!(entry->ifa_flags & IFF_UP)) {
            skip(__func__, JIX_LOG_BIT_WARN, entry->ifa_name,
                 "inactive interface");
            continue;
        }
        std::memset(record->name, 0, sizeof record->name);
        std::memcpy(record->name, entry->ifa_name,
                    strnlen(entry->ifa_name, sizeof record->name));
        std::memcpy(&record->address, address,
                    address->sa_family == AF_INET
                        ? sizeof(struct sockaddr_in)
                        : sizeof(struct sockaddr_in6));
        JIXOsapiLog_local(SUBMODULE,
                          &JIX_OSAPI_PROCESS_LOG_FOUND_VALID_INTERFACE_s,
                          entry->ifa_name);
        result = 0;
        break;
    }
    freeifaddrs(list);
    return result;
}

uint32_t JIXOsapiHost_getId()
{
    return JIXOsapiHost_getIdWithAddressFamily(JIX_OSAPI_HOST_FAMILY_IPV4 |
                                               JIX_OSAPI_HOST_FAMILY_IPV6);
}

uint32_t JIXOsapiHost_getIdWithAddressFamily(int families)
{
    JIXOsapiHostInterface record;
    std::memset(&record, 0, sizeof record);
    uint32_t id = 0;
    bool found = false;
    if ((families & JIX_OSAPI_HOST_FAMILY_IPV4) &&
        JIXOsapi_getFirstValidInterface(&record, JIX_OSAPI_HOST_FAMILY_IPV4) ==
            0) {
        id = ntohl(record.address.ipv4.sin_addr.s_addr);
        found = true;
    } else if (families & JIX_OSAPI_HOST_FAMILY_IPV6) {
        std::memset(&record, 0, sizeof record);
        if (JIXOsapi_getFirstValidInterface(&record,
                                            JIX_OSAPI_HOST_FAMILY_IPV6) == 0) {
            std::memcpy(&id, &record.address.ipv6.sin6_addr.s6_addr[12],
                        sizeof id);
            found = true;
        } else {
            JIXOsapiLog_local(SUBMODULE,
                              &JIX_OSAPI_PROCESS_LOG_NO_INTERFACE_FOUND_s,
                              "there is no AF_INET6 addresses available");
        }
    } else {
        JIXOsapiLog_local(SUBMODULE, &JIX_OSAPI_PROCESS_LOG_NO_INTERFACE_FOUND_s,
                          "skipping AF_INET6 addresses");
    }
    if (!found || id == 0) {
        JIXOsapiLog_local(SUBMODULE,
                          &JIX_OSAPI_PROCESS_LOG_USING_DEFAULT_HOST_ID_X,
                          JIX_OSAPI_HOST_DEFAULT_ID);
        id = JIX_OSAPI_HOST_DEFAULT_ID;
    }
    g_seed.store(0, id * 0x01010101u);
    return id;
}

/* ------------------------------------------------------------------------
 * Hardware addresses and unique ids */

void JIXOsapiHost_getHWAddress(unsigned char *address)
{
    std::memset(address, 0, JIX_OSAPI_HOST_HW_ADDRESS_SIZE);
    JIXOsapiHostInterface record;
    std::memset(&record, 0, sizeof record);
    if (JIXOsapi_getFirstValidInterface(&record, JIX_OSAPI_HOST_FAMILY_IPV4 |
                                                     JIX_OSAPI_HOST_FAMILY_IPV6) !=
        0) {
        return;
    }
    const int fd =
        socket(record.address.generic.sa_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        JIXOsapiLog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s, "socket");
        return;
    }
    /* A zeroed request: the kernel reads the name up to IFNAMSIZ and must not
     * see stack garbage after it. */
    struct ifreq request;
    std::memset(&request, 0, sizeof request);
    std::memcpy(request.ifr_name, record.name,
                sizeof record.name < IFNAMSIZ - 1 ? sizeof record.name
                                                  : IFNAMSIZ - 1);
    if (ioctl(fd, SIOCGIFHWADDR, &request) != 0) {
        JIXOsapiSocket_logOsFailure(JIX_LOG_BIT_EXCEPTION, SUBMODULE, __func__,
                                    "ioctl(SIOCGIFHWADDR)", errno);
    } else {
        std::memcpy(address, request.ifr_hwaddr.sa_data,
                    JIX_OSAPI_HOST_HW_ADDRESS_SIZE);
    }
    close(fd);
}

void JIXOsapiHost_getHWAddressEx(unsigned char *address,
                                 int useFirstValidInterface)
{
    if (useFirstValidInterface) {
        JIXOsapiHost_getHWAddress(address);
        return;
    }
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) {
        JIXOsapiSocket_logOsFailure(JIX_LOG_BIT_EXCEPTION, SUBMODULE, __func__,
                                    "getifaddrs", errno);
        return;
    }
    for (const struct ifaddrs *entry = list; entry != nullptr;
         entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr ||
            JIXOsapiHost_isLoopbackInterface(entry) ||
            entry->ifa_addr->sa_family != AF_PACKET) {
            continue;
        }
        const struct sockaddr_ll *link =
            reinterpret_cast<const struct sockaddr_ll *>(entry->ifa_addr);
        const size_t length =
            link->sll_halen < JIX_OSAPI_HOST_HW_ADDRESS_SIZE
                ? link->sll_halen
                : static_cast<size_t>(JIX_OSAPI_HOST_HW_ADDRESS_SIZE);
        std::memcpy(address, link->sll_addr, length);
        break;
    }
    freeifaddrs(list);
}

void JIXOsapiHost_getUniqueId(unsigned char *id)
{
    unsigned char hw[JIX_OSAPI_HOST_HW_ADDRESS_SIZE] = {0};
    JIXOsapiHost_getHWAddressEx(hw, 0);
    if ((JIXOsapiLog_g_instrumentationMask & JIX_LOG_BIT_LOCAL) &&
        (JIXOsapiLog_g_submoduleMask & SUBMODULE)) {
        JIXLog_debug("%s: Using hardware address "
                     "%02X:%02X:%02X:%02X:%02X:%02X:%02X:%02X to generate "
                     "unique host id\n",
                     "JIXOsapiHost_getIdFromMacAddress", hw[0], hw[1], hw[2],
                     hw[3], hw[4], hw[5], hw[6], hw[7]);
    }
    if (JIXOsapiMemory_isZero(hw, sizeof hw)) {
        JIXOsapiLog_local(SUBMODULE, &JIX_OSAPI_PROCESS_LOG_USING_DEFAULT_HOST_ID);
        uniqueIdWithoutHardwareAddress(id);
        return;
    }
    JIXOsapiMD5_computeMD5(id, hw, static_cast<int>(sizeof hw));
}

int JIXOsapiHost_isUnknown(const unsigned char *id)
{
    for (int i = 0; i < JIX_OSAPI_HOST_UNIQUE_ID_SIZE; ++i) {
        if (id[i] != 0) return 0;
    }
    return 1;
}

void JIXOsapiHost_generate_uuid(unsigned char *uuid)
{
    uint64_t block[5];
    block[0] = static_cast<uint64_t>(JIXOsapiUtility_gethrtime());
    block[1] = static_cast<uint64_t>(getpid());
    block[2] = g_uuidCounter.fetch_add(1, std::memory_order_relaxed);
    block[3] = static_cast<uint64_t>(time(nullptr));
    block[4] = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(uuid));
    unsigned char digest[16];
    JIXOsapiMD5_computeMD5(digest, block, static_cast<int>(sizeof block));
    std::memcpy(uuid, digest, JIX_OSAPI_HOST_UUID_SIZE);
}

/* ------------------------------------------------------------------------
 * Random times */

void JIXOsapiHost_generateRandomTime(JIXNtpTime *out, const JIXNtpTime *max)
{
    if (out == nullptr) {
        JIXOsapiLog_exception(SUBMODULE, &JIX_LOG_PRECONDITION_FAILURE);
        return;
    }
    /* A negative max has no value at or below it the fold could reach:
     * folding would never end. */
    if (max == nullptr || isNegative(*max)) {
        out->sec = 0;
        out->frac = 0;
        JIXOsapiLog_exception(SUBMODULE, &JIX_LOG_PRECONDITION_FAILURE);
        return;
    }
    const JIXNtpTime seed = g_seed.load();
    JIXNtpTime accumulated = g_accumulated.load();
    const uint32_t before = accumulated.frac;
    accumulated.frac += seed.frac;
    /* Seconds wrap in unsigned arithmetic rather than overflow. */
    accumulated.sec = static_cast<int32_t>(
        static_cast<uint32_t>(accumulated.sec) +
        static_cast<uint32_t>(seed.sec) +
        (accumulated.frac < before ? 1u : 0u));
    g_accumulated.store(accumulated.sec, accumulated.frac);
    *out = accumulated;
    if (!isGreater(*out, *max)) return;

    const uint32_t fraction = out->frac;
    out->frac -= max->frac;
    out->sec -= max->sec + (fraction < max->frac ? 1 : 0);
    if (isGreater(*out, *max)) {
        out->sec = 0;
        while (isGreater(*out, *max)) out->frac >>= 1;
    }
    const int shift = (g_shift.load(std::memory_order_relaxed) + 1) % 16;
    g_shift.store(shift, std::memory_order_relaxed);
    g_accumulated.store(0, accumulated.frac << shift);
}

void JIXOsapiHostTestSupport_resetRandomTime(const JIXNtpTime *seed)
{
    g_seed.store(seed->sec, seed->frac);
    g_accumulated.store(0, 0);
    g_shift.store(0, std::memory_order_relaxed);
}

/* ------------------------------------------------------------------------
 * Names and processes */

int JIXOsapiHost_getHostName(char *buffer, int size)
{
    if (buffer == nullptr || size <= 0 ||
        gethostname(buffer, static_cast<size_t>(size)) != 0) {
        JIXOsapiLog_exception(SUBMODULE, &JIX_LOG_ANY_FAILURE_s, "gethostname");
        return -1;
    }
    return 0;
}

int JIXOsapiProcess_getId() { return static_cast<int>(getpid()); }

int JIXOsapiProcess_isAlive(int pid)
{
    /* kill() takes 0 as the caller's group and negative values as groups or
     * every process: none of them names one process. */
    if (pid <= 0) return 0;
    if (kill(static_cast<pid_t>(pid), 0) == 0) return 1;
    return errno == ESRCH ? 0 : 1;
}

int JIXOsapiProcess_getPartitionId() { return 0; }
