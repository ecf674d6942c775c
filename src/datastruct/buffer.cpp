/* REDABufferManager and REDADynamicBufferManager.
 *
 * The bump allocation works on offsets from the start of the buffer: the
 * padding and the size are compared with the room left, so a size read
 * from the wire can never wrap a pointer sum around the address space. */
#include "datastruct/buffer.h"

#include "datastruct/RedaLog.h"

#include "platform/Heap.h"

#include <climits>
#include <cstddef>
#include <cstring>

namespace {

constexpr int SUBMODULE = REDA_SUBMODULE_MASK_BUFFER;
constexpr int BUFFER_ALIGNMENT = 8;

/* Makes buffer the manager's current buffer and starts at its beginning. */
void useBuffer(REDADynamicBufferManager *manager, char *buffer,
               int32_t capacity)
{
    manager->manager.buffer = buffer;
    manager->manager.current = buffer;
    manager->manager.capacity = capacity;
    manager->manager.errorCount = 0;
}

/* Allocates a zero-filled, 8-byte aligned buffer of size bytes.
 * Returns: the buffer, or NULL (logged). Named for its log context. */
char *REDABufferManager_createBuffer(unsigned size)
{
    char *buffer = nullptr;
    if (size > static_cast<unsigned>(INT32_MAX) ||
        JIXOsapiHeap_allocateBufferAligned(&buffer, size, BUFFER_ALIGNMENT) ==
            nullptr) {
        REDALog_exception(SUBMODULE, &JIX_LOG_ANY_FAILURE_s, "allocate buffer");
        return nullptr;
    }
    return buffer;
}

/* Replaces the large buffer (and the initial one unless it is kept) by a new
 * buffer of size bytes and makes it current.
 * Returns: 1, or 0 (logged) with the manager on the kept initial buffer or
 * on no buffer. Named for its log context. */
int REDADynamicBufferManager_reallocate(REDADynamicBufferManager *manager,
                                        unsigned size)
{
    JIXOsapiHeap_freeBufferAligned(manager->largeBuffer);
    manager->largeBuffer = nullptr;
    manager->largeCapacity = 0;
    if (manager->property.keepInitialBuffer == 0) {
        JIXOsapiHeap_freeBufferAligned(manager->initialBuffer);
        manager->initialBuffer = nullptr;
        manager->initialCapacity = 0;
    }
    char *buffer = REDABufferManager_createBuffer(size);
    if (buffer == nullptr) {
        REDALog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s, "buffer");
        /* Never leave the manager on the buffer just freed. */
        useBuffer(manager, manager->initialBuffer, manager->initialCapacity);
        return 0;
    }
    manager->largeBuffer = buffer;
    manager->largeCapacity = static_cast<int32_t>(size);
    useBuffer(manager, buffer, manager->largeCapacity);
    return 1;
}

}  // namespace

/* ------------------------------------------------------------------------
 * Bump allocator */

void *REDABufferManager_getBuffer(REDABufferManager *manager, unsigned size,
                                  int alignment)
{
    if (size == 0) return manager->current;
    const size_t capacity =
        manager->capacity > 0 ? static_cast<size_t>(manager->capacity) : 0;
    const size_t used = static_cast<size_t>(manager->current - manager->buffer);
    const size_t align = alignment > 1 ? static_cast<size_t>(alignment) : 1;
    const size_t misalignment =
        reinterpret_cast<uintptr_t>(manager->current) % align;
    const size_t padding = misalignment == 0 ? 0 : align - misalignment;
    if (used > capacity || padding > capacity - used ||
        size > capacity - used - padding) {
        ++manager->errorCount;
        return nullptr;
    }
    char *start = manager->current + padding;
    manager->current = start + size;
    return start;
}

int REDABufferManager_getErrorCount(const REDABufferManager *manager)
{
    return manager->errorCount;
}

void REDABufferManager_reset(REDABufferManager *manager)
{
    manager->current = manager->buffer;
    manager->errorCount = 0;
    if (manager->buffer != nullptr && manager->capacity > 0)
        std::memset(manager->buffer, 0, static_cast<size_t>(manager->capacity));
}

/* ------------------------------------------------------------------------
 * Dynamic buffer manager */

int REDADynamicBufferManager_initialize(
    REDADynamicBufferManager *manager,
    const REDADynamicBufferManagerProperty *property)
{
    std::memset(manager, 0, sizeof *manager);
    manager->property = *property;
    if (property->initialSize > 0) {
        char *buffer = nullptr;
        if (JIXOsapiHeap_allocateBufferAligned(
                &buffer, static_cast<size_t>(property->initialSize),
                BUFFER_ALIGNMENT) == nullptr) {
            REDALog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s, "buffer");
            return 0;
        }
        manager->initialBuffer = buffer;
        manager->initialCapacity = property->initialSize;
    }
    useBuffer(manager, manager->initialBuffer, manager->initialCapacity);
    return 1;
}

int REDADynamicBufferManager_ensureCapacity(REDADynamicBufferManager *manager,
                                            unsigned size)
{
    if (static_cast<unsigned>(manager->initialCapacity) >= size) {
        REDADynamicBufferManager_trim(manager);
        return 1;
    }
    if (manager->largeBuffer != nullptr &&
        static_cast<unsigned>(manager->largeCapacity) >= size) {
        useBuffer(manager, manager->largeBuffer, manager->largeCapacity);
        return 1;
    }
    if (!REDADynamicBufferManager_reallocate(manager, size)) {
        REDALog_exception(SUBMODULE, &JIX_LOG_ANY_FAILURE_s, "reallocate");
        return 0;
    }
    return 1;
}

void *REDADynamicBufferManager_getBuffer(REDADynamicBufferManager *manager,
                                         unsigned size, int alignment)
{
    return REDABufferManager_getBuffer(&manager->manager, size, alignment);
}

void REDADynamicBufferManager_reset(REDADynamicBufferManager *manager)
{
    REDABufferManager_reset(&manager->manager);
}

int REDADynamicBufferManager_getCapacity(
    const REDADynamicBufferManager *manager)
{
    return manager->manager.capacity;
}

void REDADynamicBufferManager_trim(REDADynamicBufferManager *manager)
{
    if (manager->property.keepInitialBuffer == 0) return;
    if (manager->largeBuffer != nullptr) {
        JIXOsapiHeap_freeBufferAligned(manager->largeBuffer);
        manager->largeBuffer = nullptr;
        manager->largeCapacity = 0;
    }
    if (manager->manager.buffer != manager->initialBuffer)
        useBuffer(manager, manager->initialBuffer, manager->initialCapacity);
}

void REDADynamicBufferManager_finalize(REDADynamicBufferManager *manager)
{
    JIXOsapiHeap_freeBufferAligned(manager->largeBuffer);
    JIXOsapiHeap_freeBufferAligned(manager->initialBuffer);
    std::memset(manager, 0, sizeof *manager);
}
