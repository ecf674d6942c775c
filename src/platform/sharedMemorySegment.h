/* JIXOsapiSharedMemorySegment and JIXOsapiSharedMemorySemMutex: System V
 * shared memory segments named by a numeric key, each starting with a
 * 16-byte header that records its creator so that a segment left behind by a
 * dead process can be taken over, and System V semaphores used as counting
 * semaphores, binary semaphores and an inter-process mutex that the system
 * releases when its holder exits (SEM_UNDO). Every operation reports what
 * happened through an optional status word as well as its 1/0 result. The
 * shared-memory transport builds its receive ports on them; the key scheme and
 * the layout of the user area are the transport's.
 * Layer: platform. Threads: any thread and any process of the host at once;
 * exclusion between processes comes from the semaphores themselves. A handle
 * belongs to one process; a mutex handle's recursion count and owner change
 * only on the thread that holds the mutex. Objects are created readable and
 * writable by their owner only (0600). */
#ifndef PLATFORM_SHAREDMEMORYSEGMENT_H
#define PLATFORM_SHAREDMEMORYSEGMENT_H

#include "platform/Log.h"

#include <pthread.h>

#include <cstdint>

/* ------------------------------------------------------------------------
 * Status words written through the optional status pointers. They share
 * numbers with, but are not, the message codes. */
constexpr int JIX_OSAPI_SHM_STATUS_NONE = 0x2028001;      /* nothing more specific */
constexpr int JIX_OSAPI_SHM_STATUS_IN_USE = 0x2028002;    /* key exists (segment: owner alive) */
constexpr int JIX_OSAPI_SHM_STATUS_NOT_EXIST = 0x2028003; /* no object with the key, or removed */
constexpr int JIX_OSAPI_SHM_STATUS_ERROR = 0x2028004;     /* a system call or a check failed */
constexpr int JIX_OSAPI_SHM_STATUS_NOT_OWNER = 0x2028005; /* give by a thread not holding the mutex */
constexpr int JIX_OSAPI_SHM_STATUS_CREATED = 0x2028006;   /* created by this call */
constexpr int JIX_OSAPI_SHM_STATUS_ATTACHED = 0x2028007;  /* attached to an existing one */
/* Attached to a segment whose owner had died and made this process its owner;
 * the user area still holds the dead owner's contents, so the caller must
 * initialize it again. */
constexpr int JIX_OSAPI_SHM_STATUS_TAKEN_OVER = 0x2028008;
constexpr int JIX_OSAPI_SHM_STATUS_OK = 0x2028009;        /* take or give succeeded */

/* ------------------------------------------------------------------------
 * Segments */

/* The header at the start of every segment, shared by all processes of the
 * host in native byte order. */
struct JIXOsapiSharedMemorySegmentHeader {
    int32_t userSize;  /* size of the user area asked for at creation */
    int32_t ownerPid;  /* owning process; 0 after the owner deleted it */
    int32_t key;       /* the segment's key */
    int32_t totalSize; /* userSize + 16, the size of the whole segment */
};
static_assert(sizeof(JIXOsapiSharedMemorySegmentHeader) == 16,
              "the segment header is 16 bytes in every process");

/* A process's view of one segment. Owned by the caller; the mapped memory
 * belongs to the system and is valid while attached. */
struct JIXOsapiSharedMemorySegmentHandle {
    int32_t id;                                /* System V segment id; -1 when none */
    JIXOsapiSharedMemorySegmentHeader *header; /* attached segment; NULL when not attached */
    void *userArea;                            /* header + 16; NULL when not attached */
};

/* Value for a handle that names no segment. */
constexpr JIXOsapiSharedMemorySegmentHandle
    JIX_OSAPI_SHARED_MEMORY_SEGMENT_HANDLE_INVALID = {-1, nullptr, nullptr};

/* Creates the segment of key with a user area of size bytes, attaches it and
 * writes its header with pid as the owner (the transport passes its own
 * process id); when the key is already taken, attaches that segment instead
 * if its size matches and its owner is no longer alive (or its creator died
 * before writing the header, which is then written), and makes pid its
 * owner. The user area of a new segment is zero.
 * Returns: 1 with *status CREATED or TAKEN_OVER (the user area must then be
 * initialized again); 0 with IN_USE (owner alive; the handle is left
 * detached), NOT_EXIST (removed meanwhile) or ERROR (a refused segment or a
 * failed call, logged). status may be NULL.
 * Requires: key != 0 (the system's private key, which names no shared
 * segment) and 0 <= size <= INT32_MAX - 16. */
int JIXOsapiSharedMemorySegment_createOrAttach(
    JIXOsapiSharedMemorySegmentHandle *handle, int *status, int key, int size,
    int pid);

/* Creates and attaches the segment of key with a user area of size bytes and
 * writes its header with pid as the owner; never touches an existing one.
 * Returns: 1 with CREATED; 0 with IN_USE (the key exists, or the system
 * refused the size) or ERROR (no space, or attaching failed: the new segment
 * then stays in the system until deleted). status may be NULL.
 * Requires: as JIXOsapiSharedMemorySegment_createOrAttach. */
int JIXOsapiSharedMemorySegment_create(
    JIXOsapiSharedMemorySegmentHandle *handle, int *status, int key, int size,
    int pid);

/* Attaches the existing segment of key after checking that this user
 * created it and that its real size agrees with its header.
 * Returns: 1 with ATTACHED; 0 with NOT_EXIST, IN_USE (its creator has not
 * written the header yet) or ERROR (refused or a failed call, logged). status
 * may be NULL. */
int JIXOsapiSharedMemorySegment_attach(
    JIXOsapiSharedMemorySegmentHandle *handle, int *status, int key);

/* Like JIXOsapiSharedMemorySegment_attach, also refusing (ERROR) a segment
 * whose user area is not size bytes; a negative size accepts any. */
int JIXOsapiSharedMemorySegment_attach_ex(
    JIXOsapiSharedMemorySegmentHandle *handle, int *status, int key, int size);

/* Detaches the segment, leaving its owner id as it is; the segment stays in
 * the system.
 * Returns: 1, or 0 when the handle is not attached or shmdt failed (logged). */
int JIXOsapiSharedMemorySegment_detach(JIXOsapiSharedMemorySegmentHandle *handle);

/* Detaches (clearing the owner id) and removes the segment; the system frees
 * it once the last process has detached.
 * Returns: 1, or 0 when the handle names no segment or removal failed. */
int JIXOsapiSharedMemorySegment_delete(JIXOsapiSharedMemorySegmentHandle *handle);

/* ------------------------------------------------------------------------
 * Semaphores and the inter-process mutex: each handle names a System V
 * semaphore set of one semaphore. The kind is the last argument of every
 * operation and must be the one the handle was made with. */
constexpr int JIX_OSAPI_SHARED_MEMORY_KIND_SEMAPHORE = 0;        /* counting; starts at 0 */
constexpr int JIX_OSAPI_SHARED_MEMORY_KIND_BINARY_SEMAPHORE = 1; /* 0 or 1; starts at 0 */
constexpr int JIX_OSAPI_SHARED_MEMORY_KIND_MUTEX = 2;            /* starts free; SEM_UNDO */

/* A process's view of one semaphore. Owned by the caller. recursionCount and
 * ownerThread are this process's alone and are written only by the thread
 * holding the mutex. */
struct JIXOsapiSharedMemorySemMutexHandle {
    int32_t semId;         /* System V semaphore set id; -1 when none */
    uint32_t key;          /* the semaphore's key */
    int32_t kind;          /* JIX_OSAPI_SHARED_MEMORY_KIND_* */
    int32_t recursionCount; /* mutex: takes not yet given by the holder; 0 when free */
    pthread_t ownerThread; /* mutex: the holding thread; 0 when free */
};

/* Value for a handle that names no semaphore. */
constexpr JIXOsapiSharedMemorySemMutexHandle
    JIX_OSAPI_SHARED_MEMORY_SEM_MUTEX_HANDLE_INVALID = {-1, 0, 0, 0, 0};

/* Creates the semaphore of key (a mutex starts free, the other kinds at 0).
 * Returns: 1 with CREATED; 0 with IN_USE (the key exists; not logged) or
 * ERROR (logged; also for key 0, the system's private key, which names no
 * shared semaphore). status may be NULL. */
int JIXOsapiSharedMemorySemMutex_create(
    JIXOsapiSharedMemorySemMutexHandle *handle, int *status, int key, int kind);

/* Attaches the existing semaphore of key after checking that this user
 * created it.
 * Returns: 1 with ATTACHED; 0 with NOT_EXIST (not logged; always for key 0)
 * or ERROR (refused or a failed call, logged). */
int JIXOsapiSharedMemorySemMutex_attach(
    JIXOsapiSharedMemorySemMutexHandle *handle, int *status, int key, int kind);

/* Creates the semaphore of key, or attaches it when it exists.
 * Returns: the result and status of the last step. */
int JIXOsapiSharedMemorySemMutex_createOrAttach(
    JIXOsapiSharedMemorySemMutexHandle *handle, int *status, int key, int kind);

/* Takes the semaphore, blocking until it can. A mutex already held by the
 * calling thread is taken again without a system call (counted).
 * Returns: 1 with OK; 0 with NOT_EXIST (removed) or ERROR (logged). */
int JIXOsapiSharedMemorySemMutex_take(
    JIXOsapiSharedMemorySemMutexHandle *handle, int *status, int kind);

/* Gives the semaphore: a binary semaphore becomes 1 however often it is
 * given; a mutex is released after as many gives as takes by its holder.
 * Returns: 1 with OK (also when the value is at the system's maximum); 0 with
 * NOT_OWNER (a mutex the calling thread does not hold; not logged),
 * NOT_EXIST or ERROR (logged). */
int JIXOsapiSharedMemorySemMutex_give(
    JIXOsapiSharedMemorySemMutexHandle *handle, int *status, int kind);

/* Forgets the semaphore in this handle; it stays in the system.
 * Returns: 1. */
int JIXOsapiSharedMemorySemMutex_detach(
    JIXOsapiSharedMemorySemMutexHandle *handle, int kind);

/* Removes the semaphore from the system; blocked takers fail with NOT_EXIST.
 * Returns: 1, or 0 (logged, the id kept) when removal failed. */
int JIXOsapiSharedMemorySemMutex_delete(
    JIXOsapiSharedMemorySemMutexHandle *handle, int kind);

/* ------------------------------------------------------------------------
 * Messages of the shared-memory submodule (module 0x02, submodule 8). */
extern const JIXLogMessageRecord JIX_OSAPI_SHM_LOG_INUSE_X;
extern const JIXLogMessageRecord JIX_OSAPI_SHM_LOG_NOEXIST_X;
extern const JIXLogMessageRecord JIX_OSAPI_SHM_LOG_BOUND_X;
extern const JIXLogMessageRecord JIX_OSAPI_SHM_LOG_ATTACHED_X;
extern const JIXLogMessageRecord JIX_OSAPI_SHM_LOG_DETACHED_X;
extern const JIXLogMessageRecord JIX_OSAPI_SHM_LOG_DELETED_X;
extern const JIXLogMessageRecord JIX_OSAPI_SHM_LOG_NOTOWNER_X;
/* A segment or semaphore whose creator is another user: key, creator's user
 * id. */
extern const JIXLogMessageRecord JIX_OSAPI_SHM_LOG_FOREIGN_CREATOR_Xd;
/* A segment whose real size disagrees with its header or the caller: key,
 * real size, header's total size, caller's user size (-1 when any). */
extern const JIXLogMessageRecord JIX_OSAPI_SHM_LOG_SIZE_MISMATCH_Xddd;

#endif
