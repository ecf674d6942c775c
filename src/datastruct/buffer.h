/* REDABuffer and the buffer managers. REDABuffer is a length and a pointer,
 * the buffer of the toString operations. REDABufferManager is a bump
 * allocator over caller-supplied memory from which deserializers carve the
 * variable-length parts of one sample; REDADynamicBufferManager owns its
 * buffer and regrows it on request. Sizes that come from the wire are
 * compared against the room left as offsets, never as pointer sums.
 * Layer: datastruct. Threads: no lock; one thread at a time per manager. */
#ifndef DATASTRUCT_BUFFER_H
#define DATASTRUCT_BUFFER_H

#include "platform/Log.h"

#include <cstdint>

/* A buffer its user owns. As an argument of a toString operation length is
 * the room available; on success it is set to the room the text needed. */
struct REDABuffer {
    int32_t length; /* bytes (room, or the length the operation reports) */
    char *pointer;  /* the memory, not owned by the record */
};

/* A bump allocator. A plain record its user fills (capacity, buffer, current
 * = buffer, errorCount 0) or that a REDADynamicBufferManager embeds; the
 * memory is not owned by the record. */
struct REDABufferManager {
    int32_t capacity;   /* bytes of buffer */
    char *buffer;       /* start of the memory */
    char *current;      /* first free byte */
    int32_t errorCount; /* requests refused since the last reset */
};

/* Carves size bytes aligned to alignment (a positive value; 0 or less counts
 * as 1) from manager.
 * Returns: the piece; for size 0 the current position unchanged; NULL when it
 * does not fit, with errorCount incremented and nothing else changed. */
void *REDABufferManager_getBuffer(REDABufferManager *manager, unsigned size,
                                  int alignment);

/* Returns: the number of refused requests since the last reset. */
int REDABufferManager_getErrorCount(const REDABufferManager *manager);

/* Restarts allocation at the start of the buffer, zeroes errorCount and
 * zero-fills the whole capacity. */
void REDABufferManager_reset(REDABufferManager *manager);

/* ------------------------------------------------------------------------
 * Dynamic buffer manager */

struct REDADynamicBufferManagerProperty {
    int32_t initialSize;       /* bytes of the initial buffer; <= 0: none */
    int32_t keepInitialBuffer; /* non-zero: keep it while a larger one is in
                                  use, and trim back to it */
};

/* A manager that owns its buffers (8-byte aligned, zero-filled when made).
 * Owned by its user; initialized in place. */
struct REDADynamicBufferManager {
    REDABufferManager manager; /* describes the current buffer */
    REDADynamicBufferManagerProperty property; /* copy */
    int32_t initialCapacity;   /* bytes of the initial buffer */
    char *initialBuffer;       /* owned; NULL when none */
    int32_t largeCapacity;     /* bytes of the large buffer */
    char *largeBuffer;         /* owned; NULL when none */
};

/* Initializes manager with an initial buffer of property->initialSize bytes
 * (none, and capacity 0, when the size is 0 or less), made current.
 * Returns: 1, or 0 (logged) when the buffer cannot be made. */
int REDADynamicBufferManager_initialize(
    REDADynamicBufferManager *manager,
    const REDADynamicBufferManagerProperty *property);

/* Makes the current buffer hold at least size bytes: the initial buffer
 * when it is large enough, else the large buffer, made anew (exactly size
 * bytes) when the existing one is too small. Switching buffers restarts
 * allocation at the new buffer's start.
 * Returns: 1, or 0 (logged) when the buffer cannot be made; the manager then
 * holds the initial buffer when it was kept, else no buffer (capacity 0). */
int REDADynamicBufferManager_ensureCapacity(REDADynamicBufferManager *manager,
                                            unsigned size);

/* REDABufferManager_getBuffer on the current buffer. */
void *REDADynamicBufferManager_getBuffer(REDADynamicBufferManager *manager,
                                         unsigned size, int alignment);

/* REDABufferManager_reset on the current buffer. */
void REDADynamicBufferManager_reset(REDADynamicBufferManager *manager);

/* Returns: the capacity of the current buffer. */
int REDADynamicBufferManager_getCapacity(
    const REDADynamicBufferManager *manager);

/* With keepInitialBuffer: deletes the large buffer and makes the initial one
 * current. Without it: does nothing. */
void REDADynamicBufferManager_trim(REDADynamicBufferManager *manager);

/* Deletes the large and then the initial buffer. */
void REDADynamicBufferManager_finalize(REDADynamicBufferManager *manager);

#endif
