/* The tagged heap.
 *
 * Design notes
 *  1. Every new block is zero-filled by the one system call that makes it.
 *  2. An aligned buffer B sits at the first multiple of its alignment A that
 *     lies at least 16 bytes into its raw block R. The 16 bytes before B hold
 *     the kind tag (first word) and R (second half). The raw block is what is
 *     finally released.
 *  3. The expected system alignment starts at 16 and only ever halves, when
 *     the system hands back a block less aligned than that; the request then
 *     keeps the padding added so far and is retried.
 *  4. The heap limit is the soft RLIMIT_DATA, read once. */
#include "platform/Heap.h"
#include "platform/HeapTestSupport.h"

#include "platform/OsapiLog.h"

#include <sys/resource.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const JIXLogMessageRecord JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d = {
    0x2022000, "no space on heap for structure of size %d bytes\n"};
const JIXLogMessageRecord JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd = {
    0x2022001, "no space on heap for array with %d elements of size %d bytes\n"};
const JIXLogMessageRecord JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d = {
    0x2022002, "no space on heap for string of %d characters\n"};
const JIXLogMessageRecord JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_BUFFER_dd = {
    0x2022003,
    "no space on heap for structure of size %d bytes aligned at %d bytes\n"};
const JIXLogMessageRecord JIX_OSAPI_MEMORY_LOG_INCONSIST_ALLOC_FREE_Xss = {
    0x2022004,
    "inconsistent free/alloc: block id %#X being freed with \"%s\" and was "
    "allocated with \"%s\"\n"};
const JIXLogMessageRecord JIX_OSAPI_MEMORY_LOG_INCONSIST_ALLOC_REALLOC_Xss = {
    0x2022005,
    "inconsistent realloc/alloc: block id %#X being realloced with \"%s\" and "
    "was allocated with \"%s\"\n"};
const JIXLogMessageRecord JIX_OSAPI_MEMORY_LOG_MALLOC_WRONG_ALIGNMENT_dd = {
    0x2022006,
    "system alignment does not match expected value of %d, changing expected "
    "alignment to %d\n"};

namespace {

constexpr int kSub = JIX_OSAPI_SUBMODULE_MASK_MEMORY;
constexpr size_t kHeader = JIX_OSAPI_HEAP_HEADER_SIZE;

/* Expected system alignment: 0 until first use, then 16, only decreasing. */
std::atomic<size_t> g_expectedAlignment{0};
/* Soft RLIMIT_DATA; g_limitKnown tells whether it was read. */
std::atomic<bool> g_limitKnown{false};
std::atomic<rlim_t> g_limit{RLIM_INFINITY};
/* Test hook: allocations left before the armed failure; 0 disarmed. */
std::atomic<int> g_failCountdown{0};
/* Test hook: the thread whose allocations count down (the address of its
 * marker below), or 0 for every thread. */
std::atomic<uintptr_t> g_failThread{0};
thread_local char t_threadMarker;

uintptr_t thisThread()
{
    return reinterpret_cast<uintptr_t>(&t_threadMarker);
}

int32_t tagOf(void *block)
{
    int32_t tag;
    std::memcpy(&tag, static_cast<char *>(block) - kHeader, sizeof tag);
    return tag;
}

void *rawOf(void *block)
{
    void *raw;
    std::memcpy(&raw, static_cast<char *>(block) - kHeader / 2, sizeof raw);
    return raw;
}

void writeHeader(void *block, int32_t tag, void *raw)
{
    char *header = static_cast<char *>(block) - kHeader;
    std::memcpy(header, &tag, sizeof tag);
    std::memcpy(header + kHeader / 2, &raw, sizeof raw);
}

unsigned blockId(const void *raw)
{
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(raw));
}

/* True when the armed test failure hits this allocation. */
bool injectedFailure()
{
    if (g_failCountdown.load(std::memory_order_relaxed) <= 0) return false;
    const uintptr_t only = g_failThread.load(std::memory_order_relaxed);
    if (only != 0 && only != thisThread()) return false;
    return g_failCountdown.fetch_sub(1, std::memory_order_relaxed) == 1;
}

/* Reads the soft data limit once. Returns false (logged) when it fails. */
bool heapLimit(const char *name, rlim_t *limit)
{
    if (!g_limitKnown.load(std::memory_order_acquire)) {
        struct rlimit rl;
        if (getrlimit(RLIMIT_DATA, &rl) != 0) {
            JIXOsapiLog_logContext(JIX_LOG_BIT_WARN, kSub, name,
                                   &JIX_LOG_GETRLIMIT_FAILURE);
            return false;
        }
        g_limit.store(rl.rlim_cur, std::memory_order_relaxed);
        g_limitKnown.store(true, std::memory_order_release);
    }
    *limit = g_limit.load(std::memory_order_relaxed);
    return true;
}

}  // namespace

void *JIXOsapiHeap_reallocateMemoryInternal(void **block, size_t size,
                                            int alignment, int mode,
                                            int useHeader,
                                            const char *allocatorName,
                                            int kindTag)
{
    size_t expected = g_expectedAlignment.load(std::memory_order_relaxed);
    if (expected == 0) {
        expected = 16;
        size_t zero = 0;
        g_expectedAlignment.compare_exchange_strong(zero, expected);
    }
    if (block == nullptr) {
        JIXOsapiLog_logContext(JIX_LOG_BIT_EXCEPTION, kSub, allocatorName,
                               &JIX_LOG_ANY_s,
                               "NULL pointer passed as output parameter.");
        return nullptr;
    }
    if (mode == 1 && *block == nullptr) mode = 0;
    if (alignment != -1 && !useHeader) {
        JIXOsapiLog_logContext(
            JIX_LOG_BIT_EXCEPTION, kSub, allocatorName, &JIX_LOG_ANY_s,
            "Invalid memory request: aligned allocation also requires a header.");
        return nullptr;
    }
    const size_t align =
        alignment >= 16 ? static_cast<size_t>(alignment) : size_t{16};
    size_t request = size;
    if (useHeader) {
        if (request > SIZE_MAX - align) request = SIZE_MAX;
        else request += align;
    }

    rlim_t limit;
    if (!heapLimit(allocatorName, &limit)) return nullptr;
    if (limit != RLIM_INFINITY && static_cast<rlim_t>(request) > limit) {
        JIXOsapiLog_logContext(JIX_LOG_BIT_WARN, kSub, allocatorName,
                               &JIX_LOG_EXCEED_HEAP_FAILURE_lulu,
                               static_cast<unsigned long>(request),
                               static_cast<unsigned long>(limit));
        return nullptr;
    }

    /* In mode 1 with a header: where the caller's block lay in the old raw
     * block, and the raw block itself. */
    size_t oldOffset = 0;
    void *toResize = mode == 1 ? *block : nullptr;
    if (mode == 1 && useHeader) {
        int32_t found = tagOf(*block);
        if (found != kindTag) {
            JIXOsapiLog_logContext(JIX_LOG_BIT_EXCEPTION, kSub, allocatorName,
                                   &JIX_OSAPI_MEMORY_LOG_INCONSIST_ALLOC_REALLOC_Xss,
                                   blockId(rawOf(*block)), allocatorName,
                                   JIXOsapiHeap_allocKind2FcnName(found));
            return nullptr;
        }
        toResize = rawOf(*block);
        oldOffset = static_cast<size_t>(static_cast<char *>(*block) -
                                        static_cast<char *>(toResize));
        /* The content is moved from its old start after the resize, so the
         * new raw block must reach past it even when the new alignment
         * needs less padding than the old one had. */
        if (size > SIZE_MAX - oldOffset) {
            request = SIZE_MAX;
        } else if (request < oldOffset + size) {
            request = oldOffset + size;
        }
    }

    for (;;) {
        if (align > expected) {
            size_t pad = (align % expected != 0) ? align - 1 : align - expected;
            request = request > SIZE_MAX - pad ? SIZE_MAX : request + pad;
        }
        void *raw = nullptr;
        if (request == SIZE_MAX || injectedFailure()) {
            /* SIZE_MAX marks a size that overflowed on its way here. */
            errno = ENOMEM;
        } else if (mode == 0) {
            raw = std::calloc(1, request);
        } else {
            /* realloc to 0 bytes may release the block and return NULL,
             * which would read as a failure with the caller's block gone:
             * an empty block keeps one byte. */
            raw = std::realloc(toResize, request != 0 ? request : 1);
        }
        if (raw == nullptr) {
            int error = errno;
            JIXOsapiLog_logContext(JIX_LOG_BIT_WARN, kSub, allocatorName,
                                   &JIX_LOG_MALLOC_FAILURE_d,
                                   static_cast<unsigned long>(size));
            JIXOsapiLog_logContext(JIX_LOG_BIT_WARN, kSub, allocatorName,
                                   &JIX_LOG_SYSTEM_FAILURE_d, error);
            return nullptr;
        }
        const uintptr_t address = reinterpret_cast<uintptr_t>(raw);
        if (address % expected == 0) {
            if (!useHeader) {
                *block = raw;
                return raw;
            }
            uintptr_t start = (address + kHeader + align - 1) & ~(align - 1);
            char *user = reinterpret_cast<char *>(start);
            size_t offset = start - address;
            if (mode == 1 && offset != oldOffset) {
                std::memmove(user - kHeader,
                             static_cast<char *>(raw) + oldOffset - kHeader,
                             kHeader + size);
            }
            writeHeader(user, kindTag, raw);
            *block = user;
            return user;
        }
        /* The system returned a block less aligned than expected. */
        JIXOsapiLog_logContext(JIX_LOG_BIT_WARN, kSub, allocatorName,
                               &JIX_OSAPI_MEMORY_LOG_MALLOC_WRONG_ALIGNMENT_dd,
                               static_cast<int>(expected),
                               static_cast<int>(expected / 2));
        if (mode == 0) {
            std::free(raw);
        } else {
            /* The content moved with the block: resize it again from here. */
            toResize = raw;
        }
        expected /= 2;
        size_t current = g_expectedAlignment.load(std::memory_order_relaxed);
        while (current > expected &&
               !g_expectedAlignment.compare_exchange_weak(current, expected)) {
        }
    }
}

void JIXOsapiHeap_freeMemoryInternal(void *block, int hasHeader,
                                     const char *allocatorName, int kindTag)
{
    if (block == nullptr) return;
    if (!hasHeader) {
        std::free(block);
        return;
    }
    int32_t found = tagOf(block);
    void *raw = rawOf(block);
    if (found != kindTag) {
        JIXOsapiLog_logContext(JIX_LOG_BIT_EXCEPTION, kSub, allocatorName,
                               &JIX_OSAPI_MEMORY_LOG_INCONSIST_ALLOC_FREE_Xss,
                               blockId(raw), allocatorName,
                               JIXOsapiHeap_allocKind2FcnName(found));
        return;
    }
    writeHeader(block, JIX_OSAPI_HEAP_TAG_FREED, raw);
    if (raw != nullptr) std::free(raw);
}

const char *JIXOsapiHeap_allocKind2FcnName(int tag)
{
    switch (tag) {
    case JIX_OSAPI_HEAP_TAG_STRUCTURE: return "JIXOsapiHeap_allocateStructure";
    case JIX_OSAPI_HEAP_TAG_STRING: return "JIXOsapiHeap_allocateString";
    case JIX_OSAPI_HEAP_TAG_ARRAY: return "JIXOsapiHeap_allocateArray";
    case JIX_OSAPI_HEAP_TAG_BUFFER: return "JIXOsapiHeap_allocateBuffer";
    case JIX_OSAPI_HEAP_TAG_BUFFER_ALIGNED:
        return "JIXOsapiHeap_allocateBufferAligned";
    case JIX_OSAPI_HEAP_TAG_MALLOC: return "JIXOsapiHeap_malloc";
    case JIX_OSAPI_HEAP_TAG_FREED: return "JIXOsapiHeap_freeXXX";
    default: return "JIXOsapiHeap_unknownFunction";
    }
}

void *JIXOsapiHeap_malloc(size_t size)
{
    void *block = nullptr;
    return JIXOsapiHeap_reallocateMemoryInternal(&block, size, -1, 0, 0,
                                                 "JIXOsapiHeap_malloc",
                                                 JIX_OSAPI_HEAP_TAG_MALLOC);
}

void *JIXOsapiHeap_calloc(size_t count, size_t size)
{
    void *block = nullptr;
    return JIXOsapiHeap_reallocateMemoryInternal(
        &block, jix_heap_detail::product(count, size), -1, 0, 0,
        "JIXOsapiHeap_calloc", JIX_OSAPI_HEAP_TAG_MALLOC);
}

void JIXOsapiHeap_free(void *block)
{
    JIXOsapiHeap_freeMemoryInternal(block, 0, "JIXOsapiHeap_free",
                                    JIX_OSAPI_HEAP_TAG_MALLOC);
}

void JIXOsapiHeap_statGet(JIXOsapiHeapStat *stat)
{
    if (stat != nullptr) std::memset(stat, 0, sizeof *stat);
}

void JIXOsapiHeap_statReset()
{
}

int JIXOsapiHeap_blockInfoGet()
{
    return 0;
}

int JIXOsapiMemory_isZero(const void *buffer, unsigned length)
{
    static const unsigned char zero[32] = {};
    const unsigned char *bytes = static_cast<const unsigned char *>(buffer);
    while (length >= sizeof zero) {
        if (std::memcmp(bytes, zero, sizeof zero) != 0) return 0;
        bytes += sizeof zero;
        length -= sizeof zero;
    }
    return length == 0 || std::memcmp(bytes, zero, length) == 0 ? 1 : 0;
}

void JIXOsapiMemory_hexdump(const char *label, const void *data,
                            unsigned length)
{
    const unsigned char *bytes = static_cast<const unsigned char *>(data);
    for (unsigned offset = 0; offset < length; offset += 16) {
        unsigned count = length - offset < 16 ? length - offset : 16;
        char row[512];
        int n = label != nullptr
                    ? std::snprintf(row, 256, "%.200s:%08x:  ", label, offset)
                    : std::snprintf(row, 256, "%08x:  ", offset);
        for (unsigned i = 0; i < 16; ++i) {
            if (i < count) {
                n += std::snprintf(row + n, 4, i + 1 < 16 ? "%02x " : "%02x",
                                   bytes[offset + i]);
            } else {
                n += std::snprintf(row + n, 4, i + 1 < 16 ? "   " : "  ");
            }
        }
        n += std::snprintf(row + n, 3, " |");
        for (unsigned i = 0; i < 16; ++i) {
            unsigned char c = i < count ? bytes[offset + i] : ' ';
            row[n++] = i < count ? (std::isprint(c) ? static_cast<char>(c) : '.')
                                 : ' ';
        }
        row[n++] = '|';
        row[n++] = '\n';
        row[n] = '\0';
        JIXLog_debug("%s", row);
    }
}

/* ------------------------------------------------------------------------
 * Test support. */

void JIXOsapiHeapTestSupport_failNthAllocation(int n)
{
    g_failThread.store(0, std::memory_order_relaxed);
    g_failCountdown.store(n > 0 ? n : 0, std::memory_order_relaxed);
}

void JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(int n)
{
    g_failThread.store(thisThread(), std::memory_order_relaxed);
    g_failCountdown.store(n > 0 ? n : 0, std::memory_order_relaxed);
}

int JIXOsapiHeapTestSupport_failurePending()
{
    return g_failCountdown.load(std::memory_order_relaxed) > 0 ? 1 : 0;
}

void JIXOsapiHeapTestSupport_forgetLimit()
{
    g_limitKnown.store(false, std::memory_order_release);
}
