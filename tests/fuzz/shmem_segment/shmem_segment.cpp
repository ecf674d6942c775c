/* Fuzz entry of the shared-memory segment, memory other processes write.
 * The input becomes the user area of a file-backed segment mapped so that
 * its last octet is followed by an inaccessible page: any read or write past
 * the segment faults. The segment is attached as a reader and as a writer
 * of both protocol versions; when it attaches, a polled receive is run a few
 * times (returning each loan) and a few slots are reserved and committed,
 * checking that every message handed out lies inside the mapping. */
#include "transport/Shmem.h"
#include "transport/TransportLog.h"

#include "datastruct/RedaLog.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Mapping {
    unsigned char *base = nullptr; /* whole reservation */
    size_t length = 0;
    unsigned char *area = nullptr; /* the input, ending at the guard page */
};

/* Maps size octets of a temporary file right before a PROT_NONE page. */
bool mapSegment(const uint8_t *data, size_t size, Mapping *m)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t rounded = (size + 3) & ~size_t(3);
    const size_t filePages = (rounded + page - 1) / page;
    const size_t fileLength = filePages * page;
    m->length = fileLength + page;
    void *base = mmap(nullptr, m->length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return false;
    m->base = static_cast<unsigned char *>(base);
    FILE *file = std::tmpfile();
    if (file == nullptr || ftruncate(fileno(file), static_cast<off_t>(fileLength)) != 0 ||
        mmap(m->base, fileLength, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED,
             fileno(file), 0) == MAP_FAILED) {
        if (file != nullptr) std::fclose(file);
        munmap(m->base, m->length);
        return false;
    }
    std::fclose(file); /* the mapping keeps the file */
    m->area = m->base + fileLength - rounded;
    std::memset(m->area, 0, rounded);
    std::memcpy(m->area, data, size);
    return true;
}

bool inside(const Mapping &m, size_t size, const char *p, int length)
{
    const unsigned char *q = reinterpret_cast<const unsigned char *>(p);
    return length >= 0 && q >= m.area && q + length <= m.area + ((size + 3) & ~size_t(3));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = false;
    if (!quiet) {
        VEXA_Transport_Log_setBitmaps(0, 0);
        REDALog_setBitmaps(0, 0);
        quiet = true;
    }
    if (size < sizeof(VEXA_Transport_Shmem_SegmentHeader) || size > (1u << 20)) return 0;
    Mapping m;
    if (!mapSegment(data, size, &m)) return 0;
    const int userSize = static_cast<int>((size + 3) & ~size_t(3));
    auto *header = reinterpret_cast<VEXA_Transport_Shmem_SegmentHeader *>(m.area);

    for (int major = 1; major <= 2; ++major) {
        VEXA_Transport_Shmem_Property property = VEXA_TRANSPORT_SHMEM_PROPERTY_DEFAULT;
        property.parent.properties_bitmap |= VEXA_TRANSPORT_PROPERTY_BIT_POLLED;
        property.parent.message_size_max = 64;
        property.receive_buffer_size = 64;
        if (major == 1) property.snifferPort = static_cast<int32_t>(0x80000000u | 7399u);
        VEXA_Transport_Plugin *plugin = VEXA_Transport_Shmem_newI(&property, nullptr);
        if (plugin == nullptr) std::abort();

        VEXA_Transport_Shmem_Resource resource = {};
        VEXA_Transport_Shmem_SkippedSlot skipped[4] = {};
        resource.skipped = skipped;
        resource.skippedCapacity = 4;
        if (VEXA_Transport_Shmem_attachQueueChecked(&resource.queue, header, userSize,
                                                    major)) {
            VEXA_Transport_RecvResource_t handle;
            handle.pointer = &resource;
            for (int i = 0; i < 4; ++i) {
                VEXA_Transport_Message message;
                if (plugin->receive_rEA(plugin, &message, nullptr, &handle, nullptr) != 1) {
                    break;
                }
                if (message.loaned_buffer_param == VEXA_TRANSPORT_LOANED_BUFFER_PARAM_NONE) {
                    break;
                }
                if (!inside(m, size, message.buffer.pointer, message.buffer.length)) {
                    std::abort();
                }
                volatile char sink = 0;
                for (int k = 0; k < message.buffer.length; ++k) {
                    sink = static_cast<char>(sink ^ message.buffer.pointer[k]);
                }
                plugin->return_loaned_buffer_rEA(plugin, &handle, &message, nullptr);
            }
            for (int i = 0; i < 3; ++i) {
                REDAConcurrentQueue *q = &resource.queue;
                if (!REDAConcurrentQueue_isStateInBounds(q)) break;
                int slot = -1;
                void *out = nullptr;
                const int length = 1 + i * 7;
                if (length > q->_desc._messageSizeMax) break;
                if (!REDAConcurrentQueue_startWriteEA(q, &slot, &out, length, 1)) break;
                if (!inside(m, size, static_cast<char *>(out), length)) std::abort();
                std::memset(out, 0x5A, static_cast<size_t>(length));
                REDAConcurrentQueue_commitWriteEA(q, slot);
            }
        }
        plugin->delete_cEA(plugin, nullptr);
    }
    munmap(m.base, m.length);
    return 0;
}
