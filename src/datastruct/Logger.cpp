/* The advanced logger.
 *
 * Design notes
 *  1. Every hook runs inside a ReentranceGuard: the calling thread's storage
 *     under the re-entrance key holds kInsideMarker while the thread is in
 *     the logger, and a hook that finds it drops its work. Before init
 *     (no key yet) a thread-local flag plays the same part.
 *  2. Managers: slots[i] holds slot i's device or NULL; the slots in use are
 *     chained from firstSlot through nextSlot[] in increasing order and
 *     deviceCount counts them.
 *  3. The global manager has a mutex (per-worker managers have none): a line
 *     is written to its devices and its slots change only under it, and a
 *     device that left a slot is closed after the mutex is released, so
 *     close never runs while another thread writes to that device.
 *  4. A line is built into the worker's manager's message info (which also
 *     holds the level the level hook recorded for it). Threads without a
 *     worker share the global manager; their lines are built on their own
 *     stack instead, so two threads never fill the same buffer.
 *  5. Queue: infos[(oldest + i) % capacity] for i < count are the kept
 *     entries, oldest first; a full queue overwrites its oldest. */
#include "datastruct/Logger.h"

#include "datastruct/RuzuzaLog.h"
#include "datastruct/fastBuffer.h"

#include "platform/Heap.h"
#include "platform/Semaphore.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

const JIXLogMessageRecord RUZUZA_LOGGER_LOG_INVALID_PARAMETER_s = {
    0x2052000, "Invalid paramater %s\n"};
const JIXLogMessageRecord RUZUZA_LOGGER_LOG_FAILED_TO_GET_s = {
    0x2052001, "Failed to get %s\n"};
const JIXLogMessageRecord RUZUZA_LOGGER_LOG_FAILED_TO_OPEN_FILE_s = {
    0x2052002, "Failed to open file \"%s\"\n"};
const JIXLogMessageRecord RUZUZA_LOGGER_LOG_BAD_SLOT_dd = {
    0x2052003, "Invalid slot: %d. Should be 0 <= slot <= %d\n"};

JIXClock *RUZUZALogger_g_TimestampClock = nullptr;

/* A device manager (note 2). Per-worker ones are owned by their worker's
 * slot, the global one by the logger; all come from the manager pool. */
struct RUZUZALoggerDeviceMgr {
    RUZUZALogDevice *slots[RUZUZA_LOGGER_SLOT_COUNT]; /* devices; not owned
                                                         when the caller's */
    int32_t nextSlot[RUZUZA_LOGGER_SLOT_COUNT]; /* next slot in use, or -1 */
    int32_t firstSlot;                  /* lowest slot in use, or -1 */
    int32_t deviceCount;                /* slots in use */
    RUZUZALoggerDeviceMgr *next;        /* also written to; not owned */
    RUZUZAContextStack contextStack;    /* the thread's activity context */
    int32_t printMask;                  /* 0xFFFF: the global mask */
    RUZUZAMessageInfo messageInfo;      /* the line being written, its level */
    JIXOsapiSemaphore *mutex;           /* owned; global manager only */
};

/* A worker's last errors and warnings (note 5). Owned by the worker's slot. */
struct RUZUZALoggerMessageQueue {
    int32_t capacity;          /* 10 */
    int32_t count;             /* entries kept */
    int32_t oldest;            /* index of the oldest entry */
    RUZUZAMessageInfo *infos;  /* owned heap array of capacity entries */
};

namespace {

constexpr int kSlotMax = RUZUZA_LOGGER_SLOT_COUNT - 1;
constexpr int kPrefixMax = 255;                        /* prefix characters */
constexpr int kLineMax = RUZUZA_MESSAGE_INFO_TEXT_SIZE - 1; /* line characters */
constexpr int kTimestampSize = 32;
void *const kInsideMarker = reinterpret_cast<void *>(static_cast<intptr_t>(22));
const char kTruncationWarning[] = "warning: string too long, truncated to 1024\n";

/* The logger's process-wide state; all zero until preinit. Written only by
 * the set-up operations, read by the hooks without a lock. */
struct RUZUZALogger {
    RUZUZALoggerWorkerAccess workerAccess;  /* copy of init's */
    REDAWorkerFactory *workerFactory;       /* not owned */
    REDAObjectPerWorker *deviceMgrPerWorker;    /* owned registration */
    REDAObjectPerWorker *messageQueuePerWorker; /* owned registration */
    REDAFastBufferPool *deviceMgrPool;      /* owned */
    REDAFastBufferPool *messageQueuePool;   /* owned */
    REDAFastBufferPool *devicePool;         /* owned: built-in devices */
    JIXOsapiThreadTssFactory *tssFactory;   /* not owned */
    int32_t reentranceKey;                  /* valid when hasReentranceKey */
    int32_t hasReentranceKey;
    int32_t printMask;                      /* the global print mask */
    RUZUZALoggerDeviceMgr *globalMgr;       /* owned */
    int32_t preinitialized;
    int32_t initialized;
};

RUZUZALogger g_logger;
thread_local bool t_insideWithoutKey = false;

/* Note 1. */
class ReentranceGuard {
public:
    ReentranceGuard()
    {
        if (g_logger.hasReentranceKey) {
            const int key = g_logger.reentranceKey;
            if (JIXOsapiThread_getTss(key) == kInsideMarker) return;
            if (!JIXOsapiThread_setTss(key, kInsideMarker)) return;
            key_ = key;
            usesKey_ = true;
        } else {
            if (t_insideWithoutKey) return;
            t_insideWithoutKey = true;
        }
        entered_ = true;
    }
    ~ReentranceGuard()
    {
        if (!entered_) return;
        if (usesKey_) {
            JIXOsapiThread_setTss(key_, nullptr);
        } else {
            t_insideWithoutKey = false;
        }
    }
    ReentranceGuard(const ReentranceGuard &) = delete;
    ReentranceGuard &operator=(const ReentranceGuard &) = delete;
    bool entered() const { return entered_; }

private:
    bool entered_ = false;
    bool usesKey_ = false;
    int key_ = 0;
};

/* Holds a manager's mutex (none for a per-worker manager) for a scope. */
class ManagerLock {
public:
    explicit ManagerLock(RUZUZALoggerDeviceMgr *mgr) : mutex_(mgr->mutex)
    {
        if (mutex_ != nullptr &&
            JIXOsapiSemaphore_take(mutex_, nullptr) !=
                JIX_OSAPI_SEMAPHORE_STATUS_OK) {
            failed_ = true;
        }
    }
    ~ManagerLock()
    {
        if (mutex_ != nullptr && !failed_) JIXOsapiSemaphore_give(mutex_);
    }
    ManagerLock(const ManagerLock &) = delete;
    ManagerLock &operator=(const ManagerLock &) = delete;
    bool failed() const { return failed_; }

private:
    JIXOsapiSemaphore *mutex_;
    bool failed_ = false;
};

/* ------------------------------------------------------------------------
 * Managers and queues */

void MessageInfo_reset(RUZUZAMessageInfo *info)
{
    info->text[0] = '\0';
    info->level = RUZUZA_MESSAGE_INFO_NO_LEVEL;
}

/* A device left its slot: close it and give a built-in one back. */
void releaseDevice(RUZUZALogDevice *device)
{
    /* Read before close: a caller's device may free itself there. */
    const bool builtin = device->kind <= RUZUZA_LOG_DEVICE_KIND_STDIO;
    if (device->close != nullptr) device->close(device, 0);
    if (builtin && g_logger.devicePool != nullptr) {
        REDAFastBufferPool_returnBuffer(g_logger.devicePool, device);
    }
}

void DeviceMgr_delete(RUZUZALoggerDeviceMgr *mgr)
{
    if (mgr == nullptr) return;
    for (int slot = mgr->firstSlot; slot >= 0; slot = mgr->nextSlot[slot]) {
        releaseDevice(mgr->slots[slot]);
    }
    RUZUZAContextStack_finalize(&mgr->contextStack);
    if (mgr->mutex != nullptr) JIXOsapiSemaphore_delete(mgr->mutex);
    REDAFastBufferPool_returnBuffer(g_logger.deviceMgrPool, mgr);
}

RUZUZALoggerDeviceMgr *DeviceMgr_new(bool withMutex)
{
    void *buffer = REDAFastBufferPool_getBuffer(g_logger.deviceMgrPool);
    if (buffer == nullptr) {
        RUZUZALog_exception(RUZUZA_SUBMODULE_MASK_LOGGER,
                            &RUZUZA_LOGGER_LOG_FAILED_TO_GET_s, "device manager");
        return nullptr;
    }
    RUZUZALoggerDeviceMgr *mgr = static_cast<RUZUZALoggerDeviceMgr *>(buffer);
    std::memset(mgr, 0, sizeof *mgr);
    mgr->firstSlot = -1;
    for (int i = 0; i < RUZUZA_LOGGER_SLOT_COUNT; ++i) mgr->nextSlot[i] = -1;
    mgr->printMask = RUZUZA_LOGGER_PRINT_MASK_GLOBAL;
    MessageInfo_reset(&mgr->messageInfo);
    if (!RUZUZAContextStack_init(&mgr->contextStack,
                                 RUZUZA_CONTEXT_STACK_CAPACITY_DEFAULT)) {
        RUZUZALog_logContext(JIX_LOG_BIT_EXCEPTION, RUZUZA_SUBMODULE_MASK_LOGGER,
                             "RUZUZALoggerDeviceMgr_init",
                             &JIX_LOG_INIT_FAILURE_s, "_contextStack");
        DeviceMgr_delete(mgr);
        return nullptr;
    }
    if (withMutex) {
        mgr->mutex = JIXOsapiSemaphore_new(JIX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
        if (mgr->mutex == nullptr) {
            RUZUZALog_logContext(JIX_LOG_BIT_EXCEPTION,
                                 RUZUZA_SUBMODULE_MASK_LOGGER,
                                 "RUZUZALoggerDeviceMgr_init",
                                 &JIX_LOG_INIT_FAILURE_s, "_mutex");
            DeviceMgr_delete(mgr);
            return nullptr;
        }
    }
    return mgr;
}

void MessageQueue_delete(RUZUZALoggerMessageQueue *queue)
{
    if (queue == nullptr) return;
    if (queue->infos != nullptr) JIXOsapiHeap_freeArray(queue->infos);
    REDAFastBufferPool_returnBuffer(g_logger.messageQueuePool, queue);
}

RUZUZALoggerMessageQueue *MessageQueue_new()
{
    void *buffer = REDAFastBufferPool_getBuffer(g_logger.messageQueuePool);
    if (buffer == nullptr) {
        RUZUZALog_exception(RUZUZA_SUBMODULE_MASK_LOGGER,
                            &RUZUZA_LOGGER_LOG_FAILED_TO_GET_s, "message queue");
        return nullptr;
    }
    RUZUZALoggerMessageQueue *queue =
        static_cast<RUZUZALoggerMessageQueue *>(buffer);
    std::memset(queue, 0, sizeof *queue);
    queue->capacity = RUZUZA_LOGGER_MESSAGE_QUEUE_CAPACITY;
    RUZUZAMessageInfo *infos = nullptr;
    if (JIXOsapiHeap_allocateArray(&infos, queue->capacity, RUZUZAMessageInfo) ==
        nullptr) {
        RUZUZALog_logContext(JIX_LOG_BIT_EXCEPTION, RUZUZA_SUBMODULE_MASK_LOGGER,
                             "RUZUZALoggerMessageQueue_init",
                             &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd,
                             static_cast<int>(queue->capacity),
                             static_cast<int>(sizeof(RUZUZAMessageInfo)));
        MessageQueue_delete(queue);
        return nullptr;
    }
    queue->infos = infos;
    for (int i = 0; i < queue->capacity; ++i) MessageInfo_reset(&infos[i]);
    return queue;
}

void MessageQueue_add(RUZUZALoggerMessageQueue *queue,
                      const RUZUZAMessageInfo *info)
{
    int at;
    if (queue->count < queue->capacity) {
        at = (queue->oldest + queue->count) % queue->capacity;
        ++queue->count;
    } else {
        at = queue->oldest;
        queue->oldest = (queue->oldest + 1) % queue->capacity;
    }
    std::memcpy(queue->infos[at].text, info->text, sizeof info->text);
    queue->infos[at].level = info->level;
}

/* Per-worker object operations; param is unused. */
void *deviceMgrConstruct(void *, REDAWorker *)
{
    return DeviceMgr_new(false);
}
void deviceMgrDestruct(void *object, void *, REDAWorker *)
{
    DeviceMgr_delete(static_cast<RUZUZALoggerDeviceMgr *>(object));
}
void *messageQueueConstruct(void *, REDAWorker *)
{
    return MessageQueue_new();
}
void messageQueueDestruct(void *object, void *, REDAWorker *)
{
    MessageQueue_delete(static_cast<RUZUZALoggerMessageQueue *>(object));
}

/* Returns: worker's object of registration: made when missing with create,
 * else only an existing one; NULL when none or before init. */
void *workerObject(REDAWorker *worker, const REDAObjectPerWorker *registration,
                   bool create)
{
    if (worker == nullptr || registration == nullptr) return nullptr;
    if (create) return REDAWorker_assertObject(worker, registration);
    return worker->objectSlots[registration->index];
}

RUZUZALoggerDeviceMgr *workerMgr(REDAWorker *worker, bool create)
{
    return static_cast<RUZUZALoggerDeviceMgr *>(
        workerObject(worker, g_logger.deviceMgrPerWorker, create));
}

RUZUZALoggerMessageQueue *workerQueue(REDAWorker *worker, bool create)
{
    return static_cast<RUZUZALoggerMessageQueue *>(
        workerObject(worker, g_logger.messageQueuePerWorker, create));
}

REDAWorker *callingWorker()
{
    if (g_logger.workerAccess.getWorker == nullptr) return nullptr;
    return g_logger.workerAccess.getWorker(g_logger.workerAccess.param);
}

/* ------------------------------------------------------------------------
 * Decoration */

/* Returns: the microseconds of a 32-bit fraction f, by the exact integer
 * formula of the line timestamps (f = 2^31 gives 500000). */
uint32_t fracToMicrosec(uint32_t f)
{
    return (f - f / 16384u - f / 8192u - f / 32u - f / 128u - f / 256u -
            f / 512u - f / 1024u - f / 4096u + 2048u) >> 12;
}

/* Writes the current timestamp text into out (kTimestampSize bytes). */
void formatTimestamp(char *out)
{
    JIXClock *clock = RUZUZALogger_g_TimestampClock;
    JIXNtpTime now = {0, 0};
    if (clock == nullptr || !clock->getTime(clock, &now)) {
        std::snprintf(out, kTimestampSize, "<CLOCK NOT AVAIL>");
        return;
    }
    uint32_t sec = static_cast<uint32_t>(now.sec);
    uint32_t usec = fracToMicrosec(now.frac);
    if (usec >= 1000000u) {
        if (now.sec != 0x7FFFFFFF) {
            ++sec;
            usec -= 1000000u;
        } else {
            usec = 999999u; /* no second left to carry into */
        }
    }
    std::snprintf(out, kTimestampSize, "[%10.10u.%6.6u]", sec, usec);
}

/* Appends text to out[0 .. *length) within max characters. */
void append(char *out, int *length, int max, const char *text)
{
    int room = max - *length;
    int n = static_cast<int>(std::strlen(text));
    if (n > room) n = room;
    if (n <= 0) return;
    std::memcpy(out + *length, text, static_cast<size_t>(n));
    *length += n;
    out[*length] = '\0';
}

/* Writes the decoration of mask into prefix (kPrefixMax + 1 bytes).
 * contextMgr is the worker's manager (NULL: no context); timestamp the text
 * of this line's timestamp. Returns: the prefix length. */
int buildPrefix(char *prefix, int mask, REDAWorker *worker,
                RUZUZALoggerDeviceMgr *contextMgr, const char *timestamp,
                bool withNewline)
{
    int length = 0;
    prefix[0] = '\0';
    if (mask & RUZUZA_LOGGER_PRINT_TIMESTAMP) {
        append(prefix, &length, kPrefixMax, timestamp);
        append(prefix, &length, kPrefixMax, " ");
    }
    if (mask & RUZUZA_LOGGER_PRINT_WORKER_NAME) {
        append(prefix, &length, kPrefixMax,
               worker != nullptr ? REDAWorker_getName(worker) : "<THREAD?>");
        append(prefix, &length, kPrefixMax, " ");
    }
    if ((mask & RUZUZA_LOGGER_PRINT_CONTEXT) && contextMgr != nullptr &&
        RUZUZAContextStack_getCount(&contextMgr->contextStack) > 0) {
        /* Room for "[", the text and "]" within the prefix. */
        const int room = kPrefixMax - length - 2;
        if (room > 0) {
            append(prefix, &length, kPrefixMax, "[");
            RUZUZAContextStack_getString(&contextMgr->contextStack,
                                         prefix + length, room + 1);
            length += static_cast<int>(std::strlen(prefix + length));
            append(prefix, &length, kPrefixMax, "]");
        }
    }
    if (withNewline && (mask & RUZUZA_LOGGER_PRINT_NEWLINE)) {
        append(prefix, &length, kPrefixMax, "\n  ");
    }
    return length;
}

int effectiveMask(const RUZUZALoggerDeviceMgr *mgr)
{
    return mgr->printMask == RUZUZA_LOGGER_PRINT_MASK_GLOBAL ? g_logger.printMask
                                                             : mgr->printMask;
}

/* ------------------------------------------------------------------------
 * Writing */

void writeDevices(RUZUZALoggerDeviceMgr *mgr, REDAWorker *worker,
                  const RUZUZAMessageInfo *info)
{
    ManagerLock lock(mgr);
    if (lock.failed()) return;
    for (int slot = mgr->firstSlot; slot >= 0; slot = mgr->nextSlot[slot]) {
        RUZUZALogDevice *device = mgr->slots[slot];
        if (device->write != nullptr) device->write(device, worker, info);
    }
}

/* Writes info to mgr's devices and those of each next manager; a manager
 * with neither devices nor a next one falls back on the global manager. */
void writeChain(RUZUZALoggerDeviceMgr *mgr, REDAWorker *worker,
                const RUZUZAMessageInfo *info)
{
    /* Only a worker's own manager is asked: the global one's count may be
     * changing under its mutex. */
    if (mgr != g_logger.globalMgr && mgr->deviceCount == 0 &&
        mgr->next == nullptr && g_logger.globalMgr != nullptr) {
        mgr = g_logger.globalMgr;
    }
    for (int hops = 0; mgr != nullptr && hops <= 1; mgr = mgr->next, ++hops) {
        writeDevices(mgr, worker, info);
    }
}

/* The manager a debug or timestamp line goes to, with the worker's
 * manager as context when it exists. */
RUZUZALoggerDeviceMgr *existingMgr(REDAWorker *worker,
                                   RUZUZALoggerDeviceMgr **contextMgr)
{
    RUZUZALoggerDeviceMgr *mgr = workerMgr(worker, false);
    *contextMgr = mgr;
    return mgr != nullptr ? mgr : g_logger.globalMgr;
}

/* Fills a built-in device from the pool and puts it in slot. */
template <typename Fill>
int setBuiltin(int slot, REDAWorker *worker, int perWorker, Fill fill)
{
    if (!g_logger.preinitialized) {
        RUZUZALog_warn(RUZUZA_SUBMODULE_MASK_LOGGER, &JIX_LOG_ANY_FAILURE_s,
                       "RUZUZA logger not initialized");
        return 0;
    }
    void *buffer = REDAFastBufferPool_getBuffer(g_logger.devicePool);
    if (buffer == nullptr) {
        RUZUZALog_warn(RUZUZA_SUBMODULE_MASK_LOGGER,
                       &RUZUZA_LOGGER_LOG_FAILED_TO_GET_s, "built-in device");
        return 0;
    }
    RUZUZALogDevice *device = static_cast<RUZUZALogDevice *>(buffer);
    fill(device);
    if (!RUZUZALogger_setDevice(slot, device, worker, perWorker)) {
        REDAFastBufferPool_returnBuffer(g_logger.devicePool, device);
        return 0;
    }
    return 1;
}

/* Checks the stream or buffer and capacity of a file or memory device. */
bool checkTarget(const void *target, const char *nullText, int capacity)
{
    if (target == nullptr) {
        RUZUZALog_warn(RUZUZA_SUBMODULE_MASK_LOGGER,
                       &RUZUZA_LOGGER_LOG_INVALID_PARAMETER_s, nullText);
        return false;
    }
    if (capacity <= 0) {
        RUZUZALog_warn(RUZUZA_SUBMODULE_MASK_LOGGER,
                       &RUZUZA_LOGGER_LOG_INVALID_PARAMETER_s, "maxCapacity <= 0");
        return false;
    }
    return true;
}

void levelHook(int level)
{
    RUZUZALogger_onLogLevel(level);
}

void deletePools()
{
    REDAFastBufferPool_delete(g_logger.deviceMgrPool);
    REDAFastBufferPool_delete(g_logger.messageQueuePool);
    REDAFastBufferPool_delete(g_logger.devicePool);
    g_logger.deviceMgrPool = nullptr;
    g_logger.messageQueuePool = nullptr;
    g_logger.devicePool = nullptr;
}

}  // namespace

/* ------------------------------------------------------------------------
 * Set-up */

int RUZUZALogger_preinit()
{
    if (g_logger.preinitialized) {
        RUZUZALog_warn(RUZUZA_SUBMODULE_MASK_LOGGER, &JIX_LOG_ANY_FAILURE_s,
                       "preinit already called; failing");
        return 0;
    }
    const REDAFastBufferPoolProperty property = {{4, -1, 4}, 1, 0, 0};
    g_logger.deviceMgrPool = REDAFastBufferPool_new(
        sizeof(RUZUZALoggerDeviceMgr), alignof(RUZUZALoggerDeviceMgr), &property);
    g_logger.messageQueuePool = REDAFastBufferPool_new(
        sizeof(RUZUZALoggerMessageQueue), alignof(RUZUZALoggerMessageQueue),
        &property);
    g_logger.devicePool = REDAFastBufferPool_new(
        sizeof(RUZUZALogDevice), alignof(RUZUZALogDevice), &property);
    if (g_logger.deviceMgrPool == nullptr ||
        g_logger.messageQueuePool == nullptr || g_logger.devicePool == nullptr) {
        deletePools();
        return 0;
    }
    g_logger.globalMgr = DeviceMgr_new(true);
    if (g_logger.globalMgr == nullptr) {
        deletePools();
        return 0;
    }
    g_logger.preinitialized = 1;
    return 1;
}

int RUZUZALogger_init(REDAWorkerFactory *workerFactory,
                      const RUZUZALoggerWorkerAccess *workerAccess,
                      JIXClock *timestampClock,
                      JIXOsapiThreadTssFactory *tssFactory)
{
    if (g_logger.initialized) {
        RUZUZALog_warn(RUZUZA_SUBMODULE_MASK_LOGGER, &JIX_LOG_ANY_FAILURE_s,
                       "warning: was init already called?");
        return 1;
    }
    if (workerFactory == nullptr || workerAccess == nullptr) {
        RUZUZALog_exception(RUZUZA_SUBMODULE_MASK_LOGGER,
                            &JIX_LOG_PRECONDITION_FAILURE_s,
                            workerFactory == nullptr ? "workerFactory == NULL"
                                                     : "workerAccess == NULL");
        return 0;
    }
    if (!g_logger.preinitialized && !RUZUZALogger_preinit()) return 0;
    int key = 0;
    if (!JIXOsapiThread_createKey(&key, tssFactory)) {
        RUZUZALog_exception(RUZUZA_SUBMODULE_MASK_LOGGER,
                            &JIX_LOG_CREATION_FAILURE_s, "blocking key");
        return 0;
    }
    REDAObjectPerWorker *mgrs = REDAWorkerFactory_createObjectPerWorker(
        workerFactory, "RUZUZALoggerDeviceMgr", deviceMgrConstruct, nullptr,
        deviceMgrDestruct, nullptr);
    REDAObjectPerWorker *queues =
        mgrs == nullptr ? nullptr
                        : REDAWorkerFactory_createObjectPerWorker(
                              workerFactory, "RUZUZALoggerMessageQueue",
                              messageQueueConstruct, nullptr,
                              messageQueueDestruct, nullptr);
    if (queues == nullptr) {
        if (mgrs != nullptr) {
            REDAWorkerFactory_destroyObjectPerWorker(workerFactory, mgrs, nullptr);
        }
        JIXOsapiThread_deleteKey(tssFactory, key);
        return 0;
    }
    g_logger.workerAccess = *workerAccess;
    g_logger.workerFactory = workerFactory;
    g_logger.tssFactory = tssFactory;
    g_logger.reentranceKey = key;
    g_logger.deviceMgrPerWorker = mgrs;
    g_logger.messageQueuePerWorker = queues;
    RUZUZALogger_g_TimestampClock = timestampClock;
    g_logger.hasReentranceKey = 1;
    g_logger.initialized = 1;
    return 1;
}

int RUZUZALogger_install()
{
    JIXLog_registerOnMessageMethod(RUZUZALogger_onMessage);
    JIXLog_registerOnDebugMessageMethod(RUZUZALogger_onDebugMessage);
    JIXLog_registerSetLogLevelMethod(levelHook);
    return 1;
}

int RUZUZALogger_uninstall()
{
    JIXLog_registerOnDebugMessageMethod(nullptr);
    JIXLog_registerOnMessageMethod(nullptr);
    JIXLog_registerSetLogLevelMethod(nullptr);
    return 1;
}

int RUZUZALogger_finalize(REDAWorker *worker)
{
    if (g_logger.initialized) {
        /* Managers first: their built-in devices go back to the pool. */
        REDAWorkerFactory_destroyObjectPerWorker(
            g_logger.workerFactory, g_logger.deviceMgrPerWorker, worker);
        g_logger.deviceMgrPerWorker = nullptr;
        REDAWorkerFactory_destroyObjectPerWorker(
            g_logger.workerFactory, g_logger.messageQueuePerWorker, worker);
        g_logger.messageQueuePerWorker = nullptr;
    }
    if (g_logger.globalMgr != nullptr) DeviceMgr_delete(g_logger.globalMgr);
    g_logger.globalMgr = nullptr;
    deletePools();
    if (g_logger.hasReentranceKey) {
        g_logger.hasReentranceKey = 0;
        if (!JIXOsapiThread_deleteKey(g_logger.tssFactory,
                                      g_logger.reentranceKey)) {
            RUZUZALog_warn(RUZUZA_SUBMODULE_MASK_LOGGER,
                           &JIX_LOG_DESTRUCTION_FAILURE_s, "blocking key");
        }
    }
    RUZUZALogger_g_TimestampClock = nullptr;
    g_logger = RUZUZALogger();
    return 1;
}

int RUZUZALogger_associateWorkerWithCurrentThread(REDAWorker *worker)
{
    if (g_logger.workerAccess.associateWorker == nullptr) return 0;
    return g_logger.workerAccess.associateWorker(g_logger.workerAccess.param,
                                                 worker);
}

REDAWorker *RUZUZALogger_getWorker()
{
    return callingWorker();
}

/* ------------------------------------------------------------------------
 * Devices */

int RUZUZALogger_setDevice(int slot, RUZUZALogDevice *device,
                           REDAWorker *worker, int perWorker)
{
    if (!g_logger.preinitialized || (perWorker && !g_logger.initialized)) {
        RUZUZALog_warn(RUZUZA_SUBMODULE_MASK_LOGGER, &JIX_LOG_ANY_FAILURE_s,
                       "RUZUZA logger not fully initialized");
        return 0;
    }
    if (slot < 0 || slot > kSlotMax) {
        RUZUZALog_warn(RUZUZA_SUBMODULE_MASK_LOGGER,
                       &RUZUZA_LOGGER_LOG_BAD_SLOT_dd, slot, kSlotMax);
        return 0;
    }
    RUZUZALoggerDeviceMgr *mgr =
        perWorker ? workerMgr(worker != nullptr ? worker : callingWorker(), true)
                  : g_logger.globalMgr;
    if (mgr == nullptr) {
        RUZUZALog_exception(RUZUZA_SUBMODULE_MASK_LOGGER,
                            &RUZUZA_LOGGER_LOG_FAILED_TO_GET_s, "logger");
        return 0;
    }
    RUZUZALogDevice *leaving = nullptr;
    {
        ManagerLock lock(mgr);
        if (lock.failed()) return 0;
        RUZUZALogDevice *current = mgr->slots[slot];
        if (device == current) return device != nullptr ? 1 : 0;
        if (device != nullptr && current != nullptr) {
            mgr->slots[slot] = device;
        } else if (device != nullptr) {
            /* Link after the nearest lower slot in use (first when none). */
            int lower = -1;
            for (int s = mgr->firstSlot; s >= 0 && s < slot; s = mgr->nextSlot[s]) {
                lower = s;
            }
            if (lower < 0) {
                mgr->nextSlot[slot] = mgr->firstSlot;
                mgr->firstSlot = slot;
            } else {
                mgr->nextSlot[slot] = mgr->nextSlot[lower];
                mgr->nextSlot[lower] = slot;
            }
            mgr->slots[slot] = device;
            ++mgr->deviceCount;
        } else {
            int *link = &mgr->firstSlot;
            while (*link != slot) link = &mgr->nextSlot[*link];
            *link = mgr->nextSlot[slot];
            mgr->nextSlot[slot] = -1;
            mgr->slots[slot] = nullptr;
            --mgr->deviceCount;
        }
        leaving = current;
    }
    /* Note 3: no writer can still be inside the leaving device. */
    if (leaving != nullptr) releaseDevice(leaving);
    return 1;
}

int RUZUZALogger_setDeviceBuiltinStdio(REDAWorker *worker, int perWorker)
{
    return setBuiltin(RUZUZA_LOGGER_SLOT_STDIO, worker, perWorker,
                      [](RUZUZALogDevice *device) {
                          RUZUZALogDevice_initBuiltinStdio(device);
                      });
}

int RUZUZALogger_setDeviceBuiltinFile(FILE *file, int maxCapacity,
                                      REDAWorker *worker, int perWorker)
{
    if (!checkTarget(file, "file == NULL", maxCapacity)) return 0;
    return setBuiltin(RUZUZA_LOGGER_SLOT_FILE, worker, perWorker,
                      [file, maxCapacity](RUZUZALogDevice *device) {
                          RUZUZALogDevice_initBuiltinFile(device, file,
                                                          maxCapacity);
                      });
}

int RUZUZALogger_setDeviceBuiltinMemory(char *buffer, int maxCapacity,
                                        REDAWorker *worker, int perWorker)
{
    if (!checkTarget(buffer, "buffer == NULL", maxCapacity)) return 0;
    return setBuiltin(RUZUZA_LOGGER_SLOT_MEMORY, worker, perWorker,
                      [buffer, maxCapacity](RUZUZALogDevice *device) {
                          RUZUZALogDevice_initBuiltinMemory(device, buffer,
                                                            maxCapacity);
                      });
}

int RUZUZALogger_setThreadLogAlsoToGlobal(REDAWorker *worker, int flag)
{
    RUZUZALoggerDeviceMgr *mgr =
        workerMgr(worker != nullptr ? worker : callingWorker(), true);
    if (mgr == nullptr) {
        RUZUZALog_warn(RUZUZA_SUBMODULE_MASK_LOGGER,
                       &RUZUZA_LOGGER_LOG_FAILED_TO_GET_s, "logger");
        return 0;
    }
    mgr->next = flag ? g_logger.globalMgr : nullptr;
    return 1;
}

/* ------------------------------------------------------------------------
 * Format */

int RUZUZALogger_setPrintMask(int mask, REDAWorker *worker, int perWorker)
{
    if (!perWorker) {
        g_logger.printMask = mask;
        return 1;
    }
    RUZUZALoggerDeviceMgr *mgr =
        workerMgr(worker != nullptr ? worker : callingWorker(), true);
    if (mgr == nullptr) {
        RUZUZALog_exception(RUZUZA_SUBMODULE_MASK_LOGGER,
                            &RUZUZA_LOGGER_LOG_FAILED_TO_GET_s, "logger");
        return 0;
    }
    mgr->printMask = mask;
    return 1;
}

int RUZUZALogger_getPrintMask(REDAWorker *worker, int perWorker)
{
    if (perWorker) {
        RUZUZALoggerDeviceMgr *mgr =
            workerMgr(worker != nullptr ? worker : callingWorker(), false);
        if (mgr != nullptr) return mgr->printMask;
    }
    return g_logger.printMask;
}

/* ------------------------------------------------------------------------
 * Activity context */

REDAWorker *RUZUZAContext_enter(REDAWorker *worker,
                                const JIXLogMessageRecord *activity,
                                int argument, const char *textArgument)
{
    if (worker == nullptr) worker = callingWorker();
    RUZUZALoggerDeviceMgr *mgr = workerMgr(worker, true);
    if (mgr == nullptr) return nullptr;
    if (!RUZUZAContextStack_push(&mgr->contextStack, activity, argument,
                                 textArgument)) {
        return nullptr;
    }
    return worker;
}

int RUZUZAContext_leave(REDAWorker *worker, const JIXLogMessageRecord *activity)
{
    if (worker == nullptr) worker = callingWorker();
    RUZUZALoggerDeviceMgr *mgr = workerMgr(worker, false);
    if (mgr == nullptr) return 0;
    return RUZUZAContextStack_leave(&mgr->contextStack, activity);
}

/* ------------------------------------------------------------------------
 * Other */

int RUZUZALogger_printTimestamp(REDAWorker *worker, const char *label)
{
    ReentranceGuard guard;
    if (!guard.entered()) return 0;
    if (worker == nullptr) worker = callingWorker();
    RUZUZALoggerDeviceMgr *contextMgr = nullptr;
    RUZUZALoggerDeviceMgr *mgr = existingMgr(worker, &contextMgr);
    if (mgr == nullptr) return 0;
    char timestamp[kTimestampSize];
    formatTimestamp(timestamp);
    RUZUZAMessageInfo info;
    MessageInfo_reset(&info);
    int length = buildPrefix(info.text, effectiveMask(mgr), worker, contextMgr,
                             timestamp, false);
    append(info.text, &length, kLineMax, label != nullptr ? label : "");
    append(info.text, &length, kLineMax, ": at ");
    append(info.text, &length, kLineMax, timestamp);
    append(info.text, &length, kLineMax, "\n");
    writeChain(mgr, worker, &info);
    return 1;
}

void RUZUZALogger_getLastErrorMessages(REDAWorker *worker, char *dest,
                                       int *size)
{
    if (size == nullptr) return;
    if (worker == nullptr) worker = callingWorker();
    RUZUZALoggerMessageQueue *queue = workerQueue(worker, false);
    if (queue == nullptr) return;
    if (dest != nullptr && *size < 2) {
        if (*size == 1) dest[0] = '\0';
        *size = 1;
        return;
    }
    int needed = 2; /* "\n" and the NUL */
    bool fits = dest != nullptr;
    int length = 0;
    if (fits) {
        dest[0] = '\n';
        dest[1] = '\0';
        length = 1;
    }
    for (int k = 1; k <= queue->count; ++k) {
        const RUZUZAMessageInfo *info =
            &queue->infos[(queue->oldest + k - 1) % queue->capacity];
        const int textLength = static_cast<int>(std::strlen(info->text));
        const int piece = k + textLength;
        if (fits && needed + piece <= *size) {
            std::memset(dest + length, ' ', static_cast<size_t>(k));
            std::memcpy(dest + length + k, info->text,
                        static_cast<size_t>(textLength) + 1);
            length += piece;
        } else {
            fits = false;
        }
        needed += piece;
    }
    *size = needed;
}

void RUZUZALogger_emptyMessageInfoQueue(REDAWorker *worker, void *)
{
    if (worker == nullptr) worker = callingWorker();
    RUZUZALoggerMessageQueue *queue = workerQueue(worker, false);
    if (queue == nullptr) return;
    queue->count = 0;
    queue->oldest = 0;
}

void RUZUZALogger_exitThread(REDAWorker *worker)
{
    if (worker == nullptr || g_logger.deviceMgrPerWorker == nullptr) return;
    void **slot = &worker->objectSlots[g_logger.deviceMgrPerWorker->index];
    DeviceMgr_delete(static_cast<RUZUZALoggerDeviceMgr *>(*slot));
    *slot = nullptr;
}

/* ------------------------------------------------------------------------
 * Hooks */

int RUZUZALogger_onMessage(const char *line)
{
    ReentranceGuard guard;
    if (!guard.entered()) return 0;
    if (line == nullptr) line = "";
    REDAWorker *worker = callingWorker();
    RUZUZALoggerDeviceMgr *workerManager = workerMgr(worker, true);
    RUZUZALoggerMessageQueue *queue =
        workerManager != nullptr ? workerQueue(worker, true) : nullptr;
    RUZUZALoggerDeviceMgr *mgr =
        workerManager != nullptr ? workerManager : g_logger.globalMgr;
    if (mgr == nullptr) return 0;

    RUZUZAMessageInfo local; /* note 4 */
    RUZUZAMessageInfo *info = &local;
    MessageInfo_reset(&local);
    if (workerManager != nullptr) info = &workerManager->messageInfo;

    char timestamp[kTimestampSize];
    const int mask = effectiveMask(mgr);
    if (mask & RUZUZA_LOGGER_PRINT_TIMESTAMP) formatTimestamp(timestamp);
    int length = buildPrefix(info->text, mask, worker, workerManager, timestamp,
                             true);
    append(info->text, &length, kLineMax, line);
    writeChain(mgr, worker, info);

    /* The core sends its truncation warning just before the cut line: the
     * level recorded belongs to that line, so the warning neither takes it
     * nor is queued under it. */
    if (std::strcmp(line, kTruncationWarning) == 0) return 1;
    if (queue != nullptr && (info->level == JIX_LOG_BIT_EXCEPTION ||
                             info->level == JIX_LOG_BIT_WARN)) {
        MessageQueue_add(queue, info);
    }
    info->level = RUZUZA_MESSAGE_INFO_NO_LEVEL;
    return 1;
}

int RUZUZALogger_onDebugMessage(const char *text)
{
    ReentranceGuard guard;
    if (!guard.entered()) return 0;
    REDAWorker *worker = callingWorker();
    RUZUZALoggerDeviceMgr *contextMgr = nullptr;
    RUZUZALoggerDeviceMgr *mgr = existingMgr(worker, &contextMgr);
    if (mgr == nullptr) return 0;
    RUZUZAMessageInfo info;
    MessageInfo_reset(&info);
    int length = 0;
    append(info.text, &length, kLineMax, text != nullptr ? text : "");
    writeChain(mgr, worker, &info);
    return 1;
}

int RUZUZALogger_onLogLevel(int level)
{
    ReentranceGuard guard;
    if (!guard.entered()) return 0;
    REDAWorker *worker = callingWorker();
    if (worker == nullptr) return -1;
    RUZUZALoggerDeviceMgr *mgr = workerMgr(worker, true);
    if (mgr == nullptr) return 0;
    mgr->messageInfo.level = level;
    return 1;
}
