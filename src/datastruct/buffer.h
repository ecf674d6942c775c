/* REDABuffer: a length and a pointer to text or bytes, the buffer of the
 * toString operations. Layer: datastruct. Threads: a plain value; its user
 * protects it. */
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

#endif
