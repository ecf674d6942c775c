/* JIXOsapiSharedMemorySegment and JIXOsapiSharedMemorySemMutex on System V
 * IPC.
 *
 * Design notes.
 * 1. A segment is shmget(key, userSize + 16) and starts with the header
 *    {userSize, ownerPid, key, totalSize}. The creator writes it right after
 *    attaching; until then it reads all zero. It writes the sizes first
 *    (totalSize last of them, with release) and publishes ownerPid last with
 *    release; an attacher loads ownerPid, then totalSize, with acquire, so
 *    a published owner comes with the sizes.
 * 2. Nothing of an existing segment is read before it is checked: its
 *    creator must be this user and its real size (IPC_STAT) at least a
 *    header and the caller's size when one is given; after attaching, the
 *    header's sizes must agree with the real size. A header not yet written
 *    (all zero, or sizes begun but no owner and no totalSize) means the
 *    creator has not finished (IN_USE) while the creator (IPC_STAT
 *    shm_cpid) lives. When the creator died before it wrote the header the
 *    segment would never be finished: createOrAttach writes the header
 *    itself and takes the segment over as from any dead owner (note 3).
 *    For createOrAttach, sizes written without an owner mean the same
 *    while the creator lives: it is between its last two stores and will
 *    publish itself, so the segment is IN_USE, not a dead owner's. Any
 *    other disagreement is refused.
 * 3. Ownership passes from a dead owner to a new one by compare-and-swap on
 *    ownerPid, so of two processes taking over at once exactly one wins; the
 *    other then sees a live owner.
 * 4. Every object is created 0600 and an attach refuses one another user
 *    created: only this user's processes share them.
 * 5. A mutex is a semaphore of value 1 (free) taken and given with SEM_UNDO,
 *    so the system gives it back when its holder exits. Re-entry by the
 *    holding thread is counted in the handle without a system call.
 *
 * Segment: none -> created (create) or attached (attach) -> owned by this
 * process (create, or createOrAttach taking it over) -> detached (detach) ->
 * removed (delete). */
#include "platform/sharedMemorySegment.h"

#include "platform/Host.h"
#include "platform/OsFailure.h"
#include "platform/OsapiLog.h"

#include <errno.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/types.h>
#include <unistd.h>

#include <climits>
#include <cstring>

const JIXLogMessageRecord JIX_OSAPI_SHM_LOG_INUSE_X = {
    0x2028000, "key %#X in use; you need to manually remove the shmem segment\n"};
const JIXLogMessageRecord JIX_OSAPI_SHM_LOG_NOEXIST_X = {
    0x2028001, "key %#X does not exist\n"};
const JIXLogMessageRecord JIX_OSAPI_SHM_LOG_BOUND_X = {
    0x2028002, "created key %#X\n"};
const JIXLogMessageRecord JIX_OSAPI_SHM_LOG_ATTACHED_X = {
    0x2028003, "attached key %#X\n"};
const JIXLogMessageRecord JIX_OSAPI_SHM_LOG_DETACHED_X = {
    0x2028004, "detached key %#X\n"};
const JIXLogMessageRecord JIX_OSAPI_SHM_LOG_DELETED_X = {
    0x2028005, "deleted key %#X\n"};
const JIXLogMessageRecord JIX_OSAPI_SHM_LOG_NOTOWNER_X = {
    0x2028006, "attempt to detachAndDelete() on key %#X: not owner\n"};
const JIXLogMessageRecord JIX_OSAPI_SHM_LOG_FOREIGN_CREATOR_Xd = {
    0x2028007, "key %#X was created by user %d, not by this user\n"};
const JIXLogMessageRecord JIX_OSAPI_SHM_LOG_SIZE_MISMATCH_Xddd = {
    0x2028008,
    "key %#X has size %d, its header total size %d, expected user size %d\n"};

namespace {

constexpr int SUBMODULE = JIX_OSAPI_SUBMODULE_MASK_SHARED_MEMORY;
constexpr int HEADER_SIZE = static_cast<int>(sizeof(JIXOsapiSharedMemorySegmentHeader));
constexpr int PERMISSIONS = 0600;

/* Operations of the semaphores, the rows of their context table. */
enum SemOperation { SEM_CREATE, SEM_ATTACH, SEM_GIVE, SEM_TAKE, SEM_DETACH, SEM_DELETE };

/* Context of every message of a semaphore operation, by operation and kind. */
const char *const SEM_CONTEXT[6][3] = {
    {"JIXOsapiSharedMemorySemaphore_create", "JIXOsapiSharedMemoryBinarySemaphore_create",
     "JIXOsapiSharedMemoryMutex_create"},
    {"JIXOsapiSharedMemorySemaphore_attach", "JIXOsapiSharedMemoryBinarySemaphore_attach",
     "JIXOsapiSharedMemoryMutex_attach"},
    {"JIXOsapiSharedMemorySemaphore_give", "JIXOsapiSharedMemoryBinarySemaphore_ive",
     "JIXOsapiSharedMemoryMutex_unlock"},
    {"JIXOsapiSharedMemorySemaphore_take", "JIXOsapiSharedMemoryBinarySemaphore_take",
     "JIXOsapiSharedMemoryMutex_lock"},
    {"JIXOsapiSharedMemorySemaphore_detach", "JIXOsapiSharedMemoryBinarySemaphore_detach",
     "JIXOsapiSharedMemoryMutex_detach"},
    {"JIXOsapiSharedMemorySemaphore_delete", "JIXOsapiSharedMemoryBinarySemaphore_delete",
     "JIXOsapiSharedMemoryMutex_delete"},
};

/* The fourth argument of semctl. */
union SemArgument {
    int val;
    struct semid_ds *buf;
    unsigned short *array;
};

void setStatus(int *status, int value)
{
    if (status != nullptr) *status = value;
}

unsigned keyText(int key)
{
    return static_cast<unsigned>(key);
}

void logOsFailure(const char *context, const char *call, int error)
{
    JIXLog_osFailure(JIXOsapiLog, SUBMODULE, context, call, error);
}

/* ------------------------------------------------------------------------
 * Segment steps shared by the public operations; each logs under context. */

/* Writes the header's sizes and key, totalSize last with release (design
 * note 1); the owner is published after them. */
void writeSizes(JIXOsapiSharedMemorySegmentHeader *header, int key, int size)
{
    __atomic_store_n(&header->userSize, size, __ATOMIC_RELAXED);
    __atomic_store_n(&header->key, key, __ATOMIC_RELAXED);
    __atomic_store_n(&header->totalSize, size + HEADER_SIZE, __ATOMIC_RELEASE);
}

int createSegment(JIXOsapiSharedMemorySegmentHandle *handle, int *status,
                  int key, int size, int pid, const char *context)
{
    setStatus(status, JIX_OSAPI_SHM_STATUS_NONE);
    /* Key 0 (IPC_PRIVATE) would make a segment no other process can find. */
    if (handle == nullptr || key == IPC_PRIVATE || size < 0 || size > INT32_MAX - HEADER_SIZE) {
        JIXOsapiLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                               &JIX_LOG_PRECONDITION_FAILURE);
        setStatus(status, JIX_OSAPI_SHM_STATUS_ERROR);
        return 0;
    }
    handle->id = shmget(static_cast<key_t>(key),
                        static_cast<size_t>(size) + HEADER_SIZE,
                        IPC_CREAT | IPC_EXCL | PERMISSIONS);
    if (handle->id < 0) {
        if (errno == ENOSPC) {
            setStatus(status, JIX_OSAPI_SHM_STATUS_ERROR);
            JIXOsapiLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                                   &JIX_LOG_ANY_s, "ENOSPC: inc sysV shm limit");
        } else {
            setStatus(status, JIX_OSAPI_SHM_STATUS_IN_USE);
            JIXOsapiLog_logContext(JIX_LOG_BIT_LOCAL, SUBMODULE, context,
                                   &JIX_OSAPI_SHM_LOG_INUSE_X, keyText(key));
        }
        return 0;
    }
    void *address = shmat(handle->id, nullptr, 0);
    if (address == reinterpret_cast<void *>(-1)) {
        const int error = errno;
        setStatus(status, JIX_OSAPI_SHM_STATUS_ERROR);
        logOsFailure(context, "shmat", error);
        return 0;
    }
    handle->header = static_cast<JIXOsapiSharedMemorySegmentHeader *>(address);
    handle->userArea = static_cast<char *>(address) + HEADER_SIZE;
    writeSizes(handle->header, key, size);
    __atomic_store_n(&handle->header->ownerPid, pid, __ATOMIC_RELEASE);
    setStatus(status, JIX_OSAPI_SHM_STATUS_CREATED);
    return 1;
}

/* Detaches after a refused check, leaving the segment as it was. */
void dropAttachment(JIXOsapiSharedMemorySegmentHandle *handle)
{
    shmdt(handle->header);
    handle->header = nullptr;
    handle->userArea = nullptr;
}

/* Attaches key's segment after the checks of design note 2; expectedSize
 * < 0 accepts any user size. With takeOverUnwritten, a segment whose creator
 * died before writing the header gets its header written here (owner still
 * 0, for the caller's take-over); otherwise it is IN_USE, as is then one
 * whose live creator wrote the sizes but has not published its owner. */
int attachSegment(JIXOsapiSharedMemorySegmentHandle *handle, int *status,
                  int key, int expectedSize, int takeOverUnwritten,
                  const char *context)
{
    setStatus(status, JIX_OSAPI_SHM_STATUS_NONE);
    if (handle == nullptr || expectedSize > INT32_MAX - HEADER_SIZE) {
        JIXOsapiLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                               &JIX_LOG_PRECONDITION_FAILURE);
        setStatus(status, JIX_OSAPI_SHM_STATUS_ERROR);
        return 0;
    }
    handle->id = shmget(static_cast<key_t>(key), 0, 0);
    if (handle->id < 0) {
        const int error = errno;
        if (error == ENOENT) {
            setStatus(status, JIX_OSAPI_SHM_STATUS_NOT_EXIST);
            JIXOsapiLog_logContext(JIX_LOG_BIT_PERIODIC, SUBMODULE, context,
                                   &JIX_OSAPI_SHM_LOG_NOEXIST_X, keyText(key));
        } else {
            setStatus(status, JIX_OSAPI_SHM_STATUS_ERROR);
            logOsFailure(context, "shmget", error);
        }
        return 0;
    }

    struct shmid_ds info;
    if (shmctl(handle->id, IPC_STAT, &info) != 0) {
        const int error = errno;
        setStatus(status, error == EINVAL || error == EIDRM
                              ? JIX_OSAPI_SHM_STATUS_NOT_EXIST
                              : JIX_OSAPI_SHM_STATUS_ERROR);
        logOsFailure(context, "shmctl", error);
        return 0;
    }
    if (info.shm_perm.cuid != geteuid()) {
        setStatus(status, JIX_OSAPI_SHM_STATUS_ERROR);
        JIXOsapiLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                               &JIX_OSAPI_SHM_LOG_FOREIGN_CREATOR_Xd,
                               keyText(key), static_cast<int>(info.shm_perm.cuid));
        return 0;
    }
    const size_t realSize = info.shm_segsz;
    const int realSizeText = realSize > INT32_MAX ? -1 : static_cast<int>(realSize);
    if (realSize < static_cast<size_t>(HEADER_SIZE) || realSize > INT32_MAX ||
        (expectedSize >= 0 &&
         realSize != static_cast<size_t>(expectedSize) + HEADER_SIZE)) {
        setStatus(status, JIX_OSAPI_SHM_STATUS_ERROR);
        JIXOsapiLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                               &JIX_OSAPI_SHM_LOG_SIZE_MISMATCH_Xddd, keyText(key),
                               realSizeText, -1, expectedSize);
        return 0;
    }

    void *address = shmat(handle->id, nullptr, 0);
    if (address == reinterpret_cast<void *>(-1)) {
        const int error = errno;
        setStatus(status, JIX_OSAPI_SHM_STATUS_ERROR);
        logOsFailure(context, "shmat", error);
        return 0;
    }
    handle->header = static_cast<JIXOsapiSharedMemorySegmentHeader *>(address);
    handle->userArea = static_cast<char *>(address) + HEADER_SIZE;

    const int32_t owner = __atomic_load_n(&handle->header->ownerPid, __ATOMIC_ACQUIRE);
    int32_t totalSize = __atomic_load_n(&handle->header->totalSize, __ATOMIC_ACQUIRE);
    int32_t userSize = __atomic_load_n(&handle->header->userSize, __ATOMIC_RELAXED);
    /* Sizes written but no owner yet: a live creator is between its last
     * two stores (design note 1) and is about to publish itself, so a
     * take-over now would leave the segment two owners. */
    const bool ownerUnpublished = takeOverUnwritten && owner == 0 && totalSize != 0 &&
                                  JIXOsapiProcess_isAlive(static_cast<int>(info.shm_cpid));
    if (ownerUnpublished || (totalSize == 0 && (owner == 0 || userSize == 0))) {
        /* The creator has not written the header yet, or died before it
         * did (design note 2). */
        if (takeOverUnwritten &&
            !JIXOsapiProcess_isAlive(static_cast<int>(info.shm_cpid))) {
            writeSizes(handle->header, key,
                       static_cast<int>(realSize) - HEADER_SIZE);
            setStatus(status, JIX_OSAPI_SHM_STATUS_ATTACHED);
            return 1;
        }
        dropAttachment(handle);
        setStatus(status, JIX_OSAPI_SHM_STATUS_IN_USE);
        JIXOsapiLog_logContext(JIX_LOG_BIT_LOCAL, SUBMODULE, context,
                               &JIX_OSAPI_SHM_LOG_INUSE_X, keyText(key));
        return 0;
    }
    if (static_cast<size_t>(static_cast<uint32_t>(totalSize)) != realSize ||
        static_cast<int64_t>(userSize) + HEADER_SIZE != totalSize) {
        dropAttachment(handle);
        setStatus(status, JIX_OSAPI_SHM_STATUS_ERROR);
        JIXOsapiLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                               &JIX_OSAPI_SHM_LOG_SIZE_MISMATCH_Xddd, keyText(key),
                               realSizeText, static_cast<int>(totalSize),
                               expectedSize);
        return 0;
    }
    setStatus(status, JIX_OSAPI_SHM_STATUS_ATTACHED);
    return 1;
}

int detachSegment(JIXOsapiSharedMemorySegmentHandle *handle, int clearOwner,
                  const char *context)
{
    if (handle == nullptr || handle->header == nullptr) return 0;
    if (clearOwner) __atomic_store_n(&handle->header->ownerPid, 0, __ATOMIC_RELEASE);
    if (shmdt(handle->header) != 0) {
        logOsFailure(context, "shmdt", errno);
        return 0;
    }
    handle->header = nullptr;
    handle->userArea = nullptr;
    return 1;
}

/* ------------------------------------------------------------------------
 * Semaphore helpers */

int validKind(int kind)
{
    return kind >= JIX_OSAPI_SHARED_MEMORY_KIND_SEMAPHORE &&
           kind <= JIX_OSAPI_SHARED_MEMORY_KIND_MUTEX;
}

/* Checks the arguments every semaphore operation takes; logs under the
 * generic name when the kind (and so the context) is unknown. */
int semArgumentsValid(const JIXOsapiSharedMemorySemMutexHandle *handle,
                      int *status, int kind, SemOperation operation)
{
    if (handle != nullptr && validKind(kind)) return 1;
    JIXOsapiLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE,
                           validKind(kind) ? SEM_CONTEXT[operation][kind]
                                           : "JIXOsapiSharedMemorySemMutex",
                           &JIX_LOG_PRECONDITION_FAILURE);
    setStatus(status, JIX_OSAPI_SHM_STATUS_ERROR);
    return 0;
}

/* semget of key's one-semaphore set into handle; the error number expected
 * from flags (EEXIST when creating, ENOENT when attaching) sets
 * quietStatus without a message, any other failure is logged.
 * Returns: 1, or 0 with the status set. */
int getSemaphore(JIXOsapiSharedMemorySemMutexHandle *handle, int *status, int key,
                 int flags, int quietError, int quietStatus, const char *context)
{
    handle->semId = semget(static_cast<key_t>(key), 1, flags);
    if (handle->semId >= 0) return 1;
    const int error = errno;
    if (error == quietError) {
        setStatus(status, quietStatus);
    } else {
        setStatus(status, JIX_OSAPI_SHM_STATUS_ERROR);
        logOsFailure(context, "semget", error);
    }
    return 0;
}

/* Completes a handle whose semId is set: the rest of its fields, the
 * success message and the status. */
void fillSemHandle(JIXOsapiSharedMemorySemMutexHandle *handle, int *status, int key,
                   int kind, const char *context, const JIXLogMessageRecord *message,
                   int statusValue)
{
    handle->key = static_cast<uint32_t>(key);
    handle->kind = kind;
    __atomic_store_n(&handle->recursionCount, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&handle->ownerThread, static_cast<pthread_t>(0), __ATOMIC_RELAXED);
    JIXOsapiLog_logContext(JIX_LOG_BIT_LOCAL, SUBMODULE, context, message, keyText(key));
    setStatus(status, statusValue);
}

/* 1 when the calling thread holds the mutex of handle. Other threads read
 * the fields only to find they are not the holder. */
int heldByCaller(const JIXOsapiSharedMemorySemMutexHandle *handle)
{
    return __atomic_load_n(&handle->recursionCount, __ATOMIC_RELAXED) > 0 &&
           pthread_equal(__atomic_load_n(&handle->ownerThread, __ATOMIC_RELAXED),
                         pthread_self());
}

/* semop of delta on the handle's semaphore, repeated after a signal.
 * Returns: 0, or the error number. */
int semAdd(const JIXOsapiSharedMemorySemMutexHandle *handle, short delta,
           short flags)
{
    struct sembuf operation;
    operation.sem_num = 0;
    operation.sem_op = delta;
    operation.sem_flg = flags;
    while (semop(handle->semId, &operation, 1) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

}  // namespace

/* ------------------------------------------------------------------------
 * Segments */

int JIXOsapiSharedMemorySegment_create(JIXOsapiSharedMemorySegmentHandle *handle,
                                       int *status, int key, int size, int pid)
{
    if (!createSegment(handle, status, key, size, pid, __func__)) return 0;
    JIXOsapiLog_local(SUBMODULE, &JIX_OSAPI_SHM_LOG_BOUND_X, keyText(key));
    return 1;
}

int JIXOsapiSharedMemorySegment_attach_ex(JIXOsapiSharedMemorySegmentHandle *handle,
                                          int *status, int key, int size)
{
    if (!attachSegment(handle, status, key, size < 0 ? -1 : size, 0, __func__)) return 0;
    JIXOsapiLog_local(SUBMODULE, &JIX_OSAPI_SHM_LOG_ATTACHED_X, keyText(key));
    return 1;
}

int JIXOsapiSharedMemorySegment_attach(JIXOsapiSharedMemorySegmentHandle *handle,
                                       int *status, int key)
{
    if (!attachSegment(handle, status, key, -1, 0, __func__)) return 0;
    JIXOsapiLog_local(SUBMODULE, &JIX_OSAPI_SHM_LOG_ATTACHED_X, keyText(key));
    return 1;
}

int JIXOsapiSharedMemorySegment_createOrAttach(
    JIXOsapiSharedMemorySegmentHandle *handle, int *status, int key, int size,
    int pid)
{
    int localStatus = JIX_OSAPI_SHM_STATUS_NONE;
    if (status == nullptr) status = &localStatus;

    if (createSegment(handle, status, key, size, pid, __func__)) {
        JIXOsapiLog_local(SUBMODULE, &JIX_OSAPI_SHM_LOG_BOUND_X, keyText(key));
        return 1;
    }
    if (*status == JIX_OSAPI_SHM_STATUS_ERROR) return 0;
    if (!attachSegment(handle, status, key, size, 1, __func__)) return 0;

    /* Design note 3: only a dead owner is replaced, and only once. */
    int32_t owner = __atomic_load_n(&handle->header->ownerPid, __ATOMIC_ACQUIRE);
    while (!JIXOsapiProcess_isAlive(owner)) {
        if (__atomic_compare_exchange_n(&handle->header->ownerPid, &owner, pid, false,
                                        __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
            *status = JIX_OSAPI_SHM_STATUS_TAKEN_OVER;
            JIXOsapiLog_local(SUBMODULE, &JIX_OSAPI_SHM_LOG_ATTACHED_X, keyText(key));
            return 1;
        }
        /* owner now holds the id another process just wrote. */
    }
    *status = JIX_OSAPI_SHM_STATUS_IN_USE;
    detachSegment(handle, 0, __func__);
    JIXOsapiLog_local(SUBMODULE, &JIX_OSAPI_SHM_LOG_INUSE_X, keyText(key));
    return 0;
}

int JIXOsapiSharedMemorySegment_detach(JIXOsapiSharedMemorySegmentHandle *handle)
{
    if (handle == nullptr || handle->header == nullptr) return 0;
    const int32_t key = handle->header->key;
    if (!detachSegment(handle, 0, __func__)) return 0;
    JIXOsapiLog_local(SUBMODULE, &JIX_OSAPI_SHM_LOG_DETACHED_X, keyText(key));
    return 1;
}

int JIXOsapiSharedMemorySegment_delete(JIXOsapiSharedMemorySegmentHandle *handle)
{
    if (handle == nullptr) return 0;
    const int32_t key = handle->header != nullptr ? handle->header->key : 0;
    if (handle->id == -1) return 0;
    if (handle->header != nullptr) detachSegment(handle, 1, __func__);
    if (shmctl(handle->id, IPC_RMID, nullptr) != 0) return 0;
    handle->id = -1;
    JIXOsapiLog_local(SUBMODULE, &JIX_OSAPI_SHM_LOG_DELETED_X, keyText(key));
    return 1;
}

/* ------------------------------------------------------------------------
 * Semaphores and the mutex */

int JIXOsapiSharedMemorySemMutex_create(JIXOsapiSharedMemorySemMutexHandle *handle,
                                        int *status, int key, int kind)
{
    setStatus(status, JIX_OSAPI_SHM_STATUS_NONE);
    if (!semArgumentsValid(handle, status, kind, SEM_CREATE)) return 0;
    const char *context = SEM_CONTEXT[SEM_CREATE][kind];
    /* Key 0 (IPC_PRIVATE) would make a set no other process can find. */
    if (key == IPC_PRIVATE) {
        JIXOsapiLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                               &JIX_LOG_PRECONDITION_FAILURE);
        setStatus(status, JIX_OSAPI_SHM_STATUS_ERROR);
        return 0;
    }

    if (!getSemaphore(handle, status, key, IPC_CREAT | IPC_EXCL | PERMISSIONS, EEXIST,
                      JIX_OSAPI_SHM_STATUS_IN_USE, context)) {
        return 0;
    }
    SemArgument value;
    value.val = kind == JIX_OSAPI_SHARED_MEMORY_KIND_MUTEX ? 1 : 0;
    if (semctl(handle->semId, 0, SETVAL, value) != 0) {
        logOsFailure(context, "semctl", errno);
        semctl(handle->semId, 0, IPC_RMID);
        handle->semId = -1;
        setStatus(status, JIX_OSAPI_SHM_STATUS_ERROR);
        return 0;
    }
    fillSemHandle(handle, status, key, kind, context, &JIX_OSAPI_SHM_LOG_BOUND_X,
                  JIX_OSAPI_SHM_STATUS_CREATED);
    return 1;
}

int JIXOsapiSharedMemorySemMutex_attach(JIXOsapiSharedMemorySemMutexHandle *handle,
                                        int *status, int key, int kind)
{
    setStatus(status, JIX_OSAPI_SHM_STATUS_NONE);
    if (!semArgumentsValid(handle, status, kind, SEM_ATTACH)) return 0;
    const char *context = SEM_CONTEXT[SEM_ATTACH][kind];
    /* No set has key 0: semget would make a new private one for it. */
    if (key == IPC_PRIVATE) {
        handle->semId = -1;
        setStatus(status, JIX_OSAPI_SHM_STATUS_NOT_EXIST);
        return 0;
    }

    if (!getSemaphore(handle, status, key, 0, ENOENT, JIX_OSAPI_SHM_STATUS_NOT_EXIST, context)) {
        return 0;
    }
    /* Design note 4: a set another user made (open to us) is not ours. */
    struct semid_ds info;
    SemArgument argument;
    argument.buf = &info;
    if (semctl(handle->semId, 0, IPC_STAT, argument) != 0) {
        const int error = errno;
        handle->semId = -1;
        if (error == EINVAL || error == EIDRM) {
            setStatus(status, JIX_OSAPI_SHM_STATUS_NOT_EXIST);
        } else {
            setStatus(status, JIX_OSAPI_SHM_STATUS_ERROR);
            logOsFailure(context, "semctl", error);
        }
        return 0;
    }
    if (info.sem_perm.cuid != geteuid()) {
        handle->semId = -1;
        setStatus(status, JIX_OSAPI_SHM_STATUS_ERROR);
        JIXOsapiLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                               &JIX_OSAPI_SHM_LOG_FOREIGN_CREATOR_Xd, keyText(key),
                               static_cast<int>(info.sem_perm.cuid));
        return 0;
    }
    fillSemHandle(handle, status, key, kind, context, &JIX_OSAPI_SHM_LOG_ATTACHED_X,
                  JIX_OSAPI_SHM_STATUS_ATTACHED);
    return 1;
}

int JIXOsapiSharedMemorySemMutex_createOrAttach(
    JIXOsapiSharedMemorySemMutexHandle *handle, int *status, int key, int kind)
{
    int localStatus = JIX_OSAPI_SHM_STATUS_NONE;
    if (status == nullptr) status = &localStatus;
    if (JIXOsapiSharedMemorySemMutex_create(handle, status, key, kind)) return 1;
    if (*status != JIX_OSAPI_SHM_STATUS_IN_USE) return 0;
    return JIXOsapiSharedMemorySemMutex_attach(handle, status, key, kind);
}

int JIXOsapiSharedMemorySemMutex_take(JIXOsapiSharedMemorySemMutexHandle *handle,
                                      int *status, int kind)
{
    setStatus(status, JIX_OSAPI_SHM_STATUS_NONE);
    if (!semArgumentsValid(handle, status, kind, SEM_TAKE)) return 0;
    const bool mutex = kind == JIX_OSAPI_SHARED_MEMORY_KIND_MUTEX;

    if (mutex && heldByCaller(handle)) {
        __atomic_add_fetch(&handle->recursionCount, 1, __ATOMIC_RELAXED);
        setStatus(status, JIX_OSAPI_SHM_STATUS_OK);
        return 1;
    }
    const int error = semAdd(handle, -1, mutex ? SEM_UNDO : 0);
    if (error == EINVAL || error == EIDRM) {
        setStatus(status, JIX_OSAPI_SHM_STATUS_NOT_EXIST);
        return 0;
    }
    if (error != 0) {
        setStatus(status, JIX_OSAPI_SHM_STATUS_ERROR);
        logOsFailure(SEM_CONTEXT[SEM_TAKE][kind], "semop", error);
        return 0;
    }
    if (mutex) {
        __atomic_store_n(&handle->ownerThread, pthread_self(), __ATOMIC_RELAXED);
        __atomic_store_n(&handle->recursionCount, 1, __ATOMIC_RELAXED);
    }
    setStatus(status, JIX_OSAPI_SHM_STATUS_OK);
    return 1;
}

int JIXOsapiSharedMemorySemMutex_give(JIXOsapiSharedMemorySemMutexHandle *handle,
                                      int *status, int kind)
{
    setStatus(status, JIX_OSAPI_SHM_STATUS_NONE);
    if (!semArgumentsValid(handle, status, kind, SEM_GIVE)) return 0;

    int error = 0;
    const char *call = "semop";
    if (kind == JIX_OSAPI_SHARED_MEMORY_KIND_BINARY_SEMAPHORE) {
        SemArgument value;
        value.val = 1;
        call = "semctl";
        if (semctl(handle->semId, 0, SETVAL, value) != 0) error = errno;
    } else if (kind == JIX_OSAPI_SHARED_MEMORY_KIND_MUTEX) {
        if (!heldByCaller(handle)) {
            setStatus(status, JIX_OSAPI_SHM_STATUS_NOT_OWNER);
            return 0;
        }
        if (__atomic_load_n(&handle->recursionCount, __ATOMIC_RELAXED) > 1) {
            __atomic_sub_fetch(&handle->recursionCount, 1, __ATOMIC_RELAXED);
            setStatus(status, JIX_OSAPI_SHM_STATUS_OK);
            return 1;
        }
        __atomic_store_n(&handle->recursionCount, 0, __ATOMIC_RELAXED);
        __atomic_store_n(&handle->ownerThread, static_cast<pthread_t>(0), __ATOMIC_RELAXED);
        error = semAdd(handle, 1, SEM_UNDO);
    } else {
        error = semAdd(handle, 1, 0);
    }

    if (error == EINVAL || error == EIDRM) {
        setStatus(status, JIX_OSAPI_SHM_STATUS_NOT_EXIST);
        return 0;
    }
    if (error != 0 && error != ERANGE) {
        setStatus(status, JIX_OSAPI_SHM_STATUS_ERROR);
        logOsFailure(SEM_CONTEXT[SEM_GIVE][kind], call, error);
        return 0;
    }
    setStatus(status, JIX_OSAPI_SHM_STATUS_OK);
    return 1;
}

int JIXOsapiSharedMemorySemMutex_detach(JIXOsapiSharedMemorySemMutexHandle *handle,
                                        int kind)
{
    if (!semArgumentsValid(handle, nullptr, kind, SEM_DETACH)) return 0;
    JIXOsapiLog_logContext(JIX_LOG_BIT_LOCAL, SUBMODULE, SEM_CONTEXT[SEM_DETACH][kind],
                           &JIX_OSAPI_SHM_LOG_DETACHED_X, handle->key);
    handle->semId = -1;
    return 1;
}

int JIXOsapiSharedMemorySemMutex_delete(JIXOsapiSharedMemorySemMutexHandle *handle,
                                        int kind)
{
    if (!semArgumentsValid(handle, nullptr, kind, SEM_DELETE)) return 0;
    const char *context = SEM_CONTEXT[SEM_DELETE][kind];
    if (semctl(handle->semId, 0, IPC_RMID) != 0) {
        logOsFailure(context, "semctl", errno);
        return 0;
    }
    JIXOsapiLog_logContext(JIX_LOG_BIT_LOCAL, SUBMODULE, context,
                           &JIX_OSAPI_SHM_LOG_DELETED_X, handle->key);
    handle->semId = -1;
    return 1;
}
