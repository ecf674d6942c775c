/* VEXA_Transport_Shmem: one System V segment per receive port.
 *
 * Design notes
 *
 * Invariants:
 * 1. The segment is outside input: its transport header is trusted only
 *    after the cookie, the major version and the queue offset matched, and
 *    the queue only after REDAConcurrentQueue_attachChecked found its whole
 *    layout inside the real segment; before every reservation and every read
 *    the shared indexes are checked again (REDAConcurrentQueue_
 *    isStateInBounds), and every slot handed out is checked to lie in the
 *    data area and to be at most the queue's message size.
 * 2. The segment mutex covers reserving a slot; the copy and the commit
 *    run outside it. A commit and a reader's skip of a live writer's slot
 *    race for the slot's owner word with a compare-and-swap (the writer
 *    swaps its id for 0, the reader for SKIPPED); the skip holds the mutex,
 *    and a writer that lost takes it to mark the slot DONE.
 * 3. A slot skipped while its writer lives is taken for reading (marked
 *    SKIPPED) but not released: its space and the ring after it return to
 *    writers only when the writer commits it (the commit then marks it DONE)
 *    or the writer's process is gone. So a late writer copies only into
 *    space nobody else was given.
 * 4. The unblock flag and the invalid flag are written by other threads
 *    and read with atomic loads; once set they stay set.
 * 5. A send resource's attachment (segment mapping, queue record, mutex and
 *    semaphore handles) is replaced only while no send uses it: every send
 *    holds a use from before it reserves until after it signals, and a
 *    re-attach waits under the send mutex until the uses are gone. So a
 *    send never copies into a mapping that was detached, or into the
 *    segment that took its address.
 *
 * Receive passes (counter i, see VEXA_Transport_Shmem_receive_rEA): a read
 * attempt each pass; at i = 2 a first snapshot and the start time; from
 * i = 3 on the two newest snapshots are compared: not stuck -> i = 0 and
 * pass again at once; stuck with a dead writer -> deStuckWriter, pass again;
 * stuck with a live writer, or one that cleared its id to commit, past
 * maxAllowedWriterDurationMillisec -> skip (invariant 3), pass again; else
 * wait on the semaphore (polled: pass again at once until two snapshots
 * were compared, then return). A receive that returns without a message
 * while watching (past i = 2, no reset since) leaves its newest snapshot
 * and start time in the resource, and the next receive begins at i = 3
 * with them, so a polled reader's watch spans its receives. */
#include "transport/Shmem.h"
#include "transport/ShmemTestSupport.h"

#include "transport/TransportLog.h"
#include "transport/Udp.h"

#include "platform/Heap.h"
#include "platform/Host.h"
#include "platform/MonotonicClock.h"

#include <cstring>
#include <thread>

namespace {

constexpr int SUBMODULE = VEXA_TRANSPORT_SUBMODULE_MASK_SHMEM;
constexpr int kMutexKind = JIX_OSAPI_SHARED_MEMORY_KIND_MUTEX;
constexpr int kSemaphoreKind = JIX_OSAPI_SHARED_MEMORY_KIND_BINARY_SEMAPHORE;
constexpr int kMutexTakeRetries = 20;
constexpr int kSegmentAttempts = 3;

/* Slot user values the reader writes; process ids are positive. */
constexpr int32_t kReaderValue = -1;  /* an ordinary read in progress */
constexpr int32_t kSkippedValue = -2; /* skipped while its writer lived */
constexpr int32_t kDoneValue = -3;    /* the skipped slot's writer committed */

const JIXLogMessageRecord LOG_IN_USE_X = {0x2086101, "%#X in use\n"};
const JIXLogMessageRecord LOG_RESOURCE_sx = {
    0x2086102, "failed to initialize shared memory resource %s for key 0x%x\n"};
const JIXLogMessageRecord LOG_INIT_s = {0x2086103, "failed to initialize %s\n"};
const JIXLogMessageRecord LOG_INIT_PORT_sx = {0x2086104,
                                              "failed to initialize %s for port 0x%x\n"};
const JIXLogMessageRecord LOG_INCOMPATIBLE_COOKIE = {
    0x2086105, "incompatible shared memory segment detected.\n"};
const JIXLogMessageRecord LOG_INCOMPATIBLE_VERSION_dddd = {
    0x2086106, "incompatible shared memory protocol detected.\n   Current version "
               "%d.%d not compatible with %d.%d.\n"};
const JIXLogMessageRecord LOG_INCOMPATIBLE_SIZE_dd = {
    0x2086107, "incompatible shared memory segment found.\n   Found segment of "
               "size %d.  Needed %d.\n"};
const JIXLogMessageRecord LOG_INCOMPATIBLE_WRITER = {
    0x2086108, "incompatible shared memory segment found.\n  All applications "
               "using VEXA must use compatible shared memory protocols.\n"};
const JIXLogMessageRecord LOG_INCOMPATIBLE_MESSAGE_SIZE_dd = {
    0x2086109, "incompatible shared memory segment found.\n   Found segment with "
               "max message size %d.  Needed %d.\n"};
const JIXLogMessageRecord LOG_QUEUE_FULL_xdd = {
    0x208610A, "failed to add data. shmem queue for port 0x%x is full "
               "(received_message_count_max=%d, receive_buffer_size=%d). Try to "
               "increase queue resource limits.\n"};
const JIXLogMessageRecord LOG_NO_CLOCK = {
    0x208610B, "no clock available: shmem will be unable to de-stuck locked writers\n"};
const JIXLogMessageRecord LOG_TAKE_RETRY = {0x208610C, "take failed. Trying again...\n"};
const JIXLogMessageRecord LOG_BAD_SLOT_dd = {
    0x208610D, "dropped a queue slot outside the segment (size %d, max %d)\n"};
const JIXLogMessageRecord LOG_QUEUE_STATE = {
    0x208610E, "shared memory queue state outside the segment\n"};

VEXA_Transport_ShmemTestSupportReservedHook g_reservedHook = nullptr;
void *g_reservedParam = nullptr;

/* The traffic mirror's interface filter: every interface, multicast
 * allowed (refuseAll stays 0). */
struct ShmemMirrorInterfaceListener {
    VEXA_Transport_UDP_InterfaceListener base; /* first: handed to UDPv4 */
    int32_t refuseAll;
};

int ShmemUdpv4IfcListener_onInterface(const VEXA_Transport_UDP_InterfaceListener *listener,
                                      VEXA_Transport_UDP_Plugin *, int *multicastAllowed,
                                      const VEXA_Transport_IP_Interface *, const char *)
{
    const ShmemMirrorInterfaceListener *me =
        reinterpret_cast<const ShmemMirrorInterfaceListener *>(listener);
    if (me->refuseAll) return 0;
    *multicastAllowed = 1;
    return 1;
}

/* The plug-in record. Owns the property copy, the send mutex, the clock it
 * created and the traffic mirror (its UDPv4 plug-in and send resource);
 * the given clock is borrowed. */
struct ShmemPlugin {
    VEXA_Transport_Plugin parent;           /* header; property -> property */
    VEXA_Transport_Shmem_Property property; /* copied octet for octet */
    JIXClock *clockGiven;                   /* not owned; per-worker times */
    JIXClock *clock;                        /* in use: clockGiven or clockOwned */
    JIXClock *clockOwned;                   /* owned monotonic clock, or NULL */
    JIXOsapiSemaphore *sendMutex;           /* owned; attaching send resources */
    int32_t portCounter;                    /* last automatic port */
    ShmemMirrorInterfaceListener mirrorListener;
    VEXA_Transport_Plugin *mirror;          /* owned UDPv4 plug-in, or NULL */
    VEXA_Transport_SendResource_t mirrorSendResource; /* on mirror */
    int32_t mirrorSendResourceCreated;      /* 1: released before mirror is deleted */
    int32_t majorVersion;                   /* 2, or 1 */
    int32_t invalid;                        /* atomic; 1 once unusable */
};

ShmemPlugin *shmemOf(VEXA_Transport_Plugin *self)
{
    return reinterpret_cast<ShmemPlugin *>(self);
}

VEXA_Transport_Shmem_Resource *resourceOf(const void *handle)
{
    return static_cast<VEXA_Transport_Shmem_Resource *>(
        static_cast<const VEXA_Transport_RecvResource_t *>(handle)->pointer);
}

bool isPolled(const ShmemPlugin *me)
{
    return (me->property.parent.properties_bitmap &
            VEXA_TRANSPORT_PROPERTY_BIT_POLLED) != 0;
}

const char *nameOf(REDAWorker *worker)
{
    return worker != nullptr ? REDAWorker_getName(worker) : "";
}

int32_t keyOf(int32_t port, int32_t factor, int32_t offset)
{
    return static_cast<int32_t>(static_cast<uint32_t>(port) *
                                    static_cast<uint32_t>(factor) +
                                static_cast<uint32_t>(offset));
}

void stamp(const ShmemPlugin *me, VEXA_Transport_WorkerStat *stat,
           JIXNtpTime VEXA_Transport_WorkerStat::*field)
{
    if (stat == nullptr || me->clockGiven == nullptr) return;
    if (!me->clockGiven->getTime(me->clockGiven, &(stat->*field))) {
        VEXA_TransportLog_warn(SUBMODULE, &VEXA_TRANSPORT_LOG_GET_TIME_FAILURE);
    }
}

VEXA_Transport_WorkerStat *statOf(const ShmemPlugin *me, REDAWorker *worker)
{
    if (me->clockGiven == nullptr) return nullptr;
    int wanted = 0;
    return VEXA_Transport_WorkerStat_get(worker, SUBMODULE, &wanted);
}

int verifyShmem(const VEXA_Transport_Shmem_Property *p)
{
    const char *context = "VEXA_Transport_Shmem_Property_verify";
    int ok = VEXA_Transport_Property_verify(&p->parent);
    struct Check {
        bool failed;
        const char *text;
    } checks[] = {
        {p->parent.classid != VEXA_TRANSPORT_CLASSID_SHMEM &&
             p->parent.classid != VEXA_TRANSPORT_CLASSID_SHMEM_510,
         "classid is incorrect"},
        {p->parent.address_bit_count != 0, "address_bit_count is incorrect"},
        {p->received_message_count_max < 1, "received_message_count_max < 1"},
        {p->receive_buffer_size < p->parent.message_size_max,
         "receive_buffer_size < message_size_max"},
    };
    for (const Check &c : checks) {
        if (!c.failed) continue;
        VEXA_TransportLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                                     &JIX_LOG_ANY_s, c.text);
        ok = 0;
    }
    return ok;
}

/* Returns: whether the segment of the property's queue, the transport
 * header included, fits the 32-bit size of a segment. */
bool segmentFits(const ShmemPlugin *me)
{
    return REDAConcurrentQueue_getSizeRequired64(me->property.parent.message_size_max,
                                                 me->property.received_message_count_max,
                                                 me->property.receive_buffer_size) +
               VEXA_TRANSPORT_SHMEM_QUEUE_OFFSET <=
           INT32_MAX;
}

int queueSize(const ShmemPlugin *me)
{
    return REDAConcurrentQueue_getSizeRequired(
        me->property.parent.message_size_max,
        me->property.received_message_count_max,
        me->property.receive_buffer_size);
}

int32_t *slotUserWord(const REDAConcurrentQueue *q, int slot)
{
    return q->_slots + 2 * slot + 1;
}

int32_t *slotSizeWord(const REDAConcurrentQueue *q, int slot)
{
    return q->_slots + 2 * slot;
}

/* Returns: 1 when [data, data + size) lies in the queue's data area and
 * size is at most its message size. */
int slotInBounds(const REDAConcurrentQueue *q, const void *data, int size)
{
    const unsigned char *p = static_cast<const unsigned char *>(data);
    return size >= 1 && size <= q->_desc._messageSizeMax && p >= q->_data &&
           static_cast<int64_t>(p - q->_data) + size <= q->_dataSize;
}

/* Milliseconds from start to now, the fraction rounded to the nearest.
 * The whole seconds are converted apart: in 2^-32 s units, a span of more
 * than about 24 days times 1000 passes 64 bits. */
int64_t elapsedMillisec(const JIXNtpTime &start, const JIXNtpTime &now)
{
    const int64_t seconds = static_cast<int64_t>(now.sec) - start.sec;
    const int64_t fraction = static_cast<int64_t>(now.frac) - static_cast<int64_t>(start.frac);
    return seconds * 1000 + ((fraction * 1000 + (int64_t(1) << 31)) >> 32);
}

void detachSendResource(VEXA_Transport_Shmem_Resource *r)
{
    if (r->queue._shared != nullptr) std::memset(&r->queue, 0, sizeof r->queue);
    if (r->segment.header != nullptr) JIXOsapiSharedMemorySegment_detach(&r->segment);
    r->segment = JIX_OSAPI_SHARED_MEMORY_SEGMENT_HANDLE_INVALID;
    if (r->semaphore.semId >= 0) {
        JIXOsapiSharedMemorySemMutex_detach(&r->semaphore, kSemaphoreKind);
    }
    r->semaphore = JIX_OSAPI_SHARED_MEMORY_SEM_MUTEX_HANDLE_INVALID;
    if (r->mutex.semId >= 0) JIXOsapiSharedMemorySemMutex_detach(&r->mutex, kMutexKind);
    r->mutex = JIX_OSAPI_SHARED_MEMORY_SEM_MUTEX_HANDLE_INVALID;
    r->header = nullptr;
    r->attached = 0;
}

VEXA_Transport_Shmem_Resource *newResource(bool receive, int slots)
{
    VEXA_Transport_Shmem_Resource *r = nullptr;
    if (JIXOsapiHeap_allocateStructure(&r, VEXA_Transport_Shmem_Resource) == nullptr) {
        VEXA_TransportLog_exception(SUBMODULE, &JIX_LOG_MALLOC_FAILURE_d,
                                    static_cast<unsigned long>(sizeof *r));
        return nullptr;
    }
    r->mutex = JIX_OSAPI_SHARED_MEMORY_SEM_MUTEX_HANDLE_INVALID;
    r->semaphore = JIX_OSAPI_SHARED_MEMORY_SEM_MUTEX_HANDLE_INVALID;
    r->segment = JIX_OSAPI_SHARED_MEMORY_SEGMENT_HANDLE_INVALID;
    if (receive &&
        JIXOsapiHeap_allocateArray(&r->skipped, slots,
                                   VEXA_Transport_Shmem_SkippedSlot) == nullptr) {
        VEXA_TransportLog_exception(
            SUBMODULE, &JIX_LOG_MALLOC_FAILURE_d,
            static_cast<unsigned long>(sizeof(VEXA_Transport_Shmem_SkippedSlot) *
                                       static_cast<unsigned long>(slots)));
        JIXOsapiHeap_freeStructure(r);
        return nullptr;
    }
    if (receive) r->skippedCapacity = slots;
    return r;
}

/* Grows the skipped-slot array to at least slots entries.
 * Returns: 1, or 0 (logged). */
int growSkippedSlots(VEXA_Transport_Shmem_Resource *r, int slots)
{
    if (slots <= r->skippedCapacity) return 1;
    VEXA_Transport_Shmem_SkippedSlot *larger = nullptr;
    if (JIXOsapiHeap_allocateArray(&larger, slots, VEXA_Transport_Shmem_SkippedSlot) == nullptr) {
        VEXA_TransportLog_exception(
            SUBMODULE, &JIX_LOG_MALLOC_FAILURE_d,
            static_cast<unsigned long>(sizeof(VEXA_Transport_Shmem_SkippedSlot) *
                                       static_cast<unsigned long>(slots)));
        return 0;
    }
    if (r->skipped != nullptr) JIXOsapiHeap_freeArray(r->skipped);
    r->skipped = larger;
    r->skippedCapacity = slots;
    return 1;
}

void freeResource(VEXA_Transport_Shmem_Resource *r)
{
    if (r->skipped != nullptr) JIXOsapiHeap_freeArray(r->skipped);
    JIXOsapiHeap_freeStructure(r);
}

/* Marks every slot a dead writer reserved as complete and discards what is
 * queued, so a taken-over segment starts empty.
 * Returns: 1, or 0 when a dead writer's slot was reserved with no size:
 * marked complete it still cannot be read, so nothing ever passes it; 0
 * too when the flush left a read in progress it could not finish, whose
 * space would never return. */
int flushTakenOverQueue(REDAConcurrentQueue *q)
{
    for (;;) {
        REDAConcurrentQueue_flushReadEA(q, kReaderValue);
        REDAConcurrentQueueStateInfo info;
        if (!REDAConcurrentQueue_getQueueStateInfoReadEA(q, &info)) return 1;
        if (info.readInProgress) return 0;
        if (!info.writerBlocking || JIXOsapiProcess_isAlive(info.readSlotUser)) {
            return 1;
        }
        if (info.readSlotSize < 1) return 0;
        __atomic_store_n(slotUserWord(q, info.readIndex), 0, __ATOMIC_RELAXED);
        __atomic_store_n(slotSizeWord(q, info.readIndex), info.readSlotSize,
                         __ATOMIC_RELEASE);
    }
}

/* Skips the reserved slot of a live writer (invariant 3): under the
 * segment mutex, claims the slot by swapping its owner for SKIPPED (a
 * writer that committed first has already cleared it), then takes it for
 * reading without releasing it. Returns: 1 when the slot was skipped. */
int skipLiveWriterSlot(VEXA_Transport_Shmem_Resource *r,
                       const REDAConcurrentQueueStateInfo *info)
{
    /* The ring holds no more slots than the array has entries: a full array
     * means the segment moved the read position back over slots skipped
     * already. */
    if (r->skippedCount >= r->skippedCapacity) {
        VEXA_TransportLog_exception(SUBMODULE, &LOG_QUEUE_STATE);
        return 0;
    }
    int status = 0;
    if (!JIXOsapiSharedMemorySemMutex_take(&r->mutex, &status, kMutexKind)) {
        if (status != JIX_OSAPI_SHM_STATUS_NOT_EXIST) {
            VEXA_TransportLog_exception(SUBMODULE, &JIX_LOG_MUTEX_TAKE_FAILURE);
        }
        return 0;
    }
    REDAConcurrentQueue *q = &r->queue;
    int done = 0;
    int32_t owner = info->readSlotUser;
    if (__atomic_load_n(slotSizeWord(q, info->readIndex), __ATOMIC_ACQUIRE) ==
            -info->readSlotSize &&
        __atomic_compare_exchange_n(slotUserWord(q, info->readIndex), &owner,
                                    kSkippedValue, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
        __atomic_store_n(slotSizeWord(q, info->readIndex), info->readSlotSize,
                         __ATOMIC_RELEASE);
        int slot = -1;
        void *data = nullptr;
        if (REDAConcurrentQueue_startReadEA(q, &slot, &data, kSkippedValue) > 0) {
            r->skipped[r->skippedCount].slot = slot;
            r->skipped[r->skippedCount].pid = info->readSlotUser;
            ++r->skippedCount;
            done = 1;
        }
    }
    if (!JIXOsapiSharedMemorySemMutex_give(&r->mutex, &status, kMutexKind)) {
        VEXA_TransportLog_exception(SUBMODULE, &JIX_LOG_MUTEX_GIVE_FAILURE);
    }
    return done;
}

/* Releases the skipped slots whose writer committed or died. */
void releaseSkippedSlots(VEXA_Transport_Shmem_Resource *r)
{
    for (int i = 0; i < r->skippedCount;) {
        const VEXA_Transport_Shmem_SkippedSlot s = r->skipped[i];
        if (__atomic_load_n(slotUserWord(&r->queue, s.slot), __ATOMIC_ACQUIRE) ==
                kDoneValue ||
            !JIXOsapiProcess_isAlive(s.pid)) {
            REDAConcurrentQueue_finishReadEA(&r->queue, s.slot);
            r->skipped[i] = r->skipped[--r->skippedCount];
        } else {
            ++i;
        }
    }
}

/* Commits the slot a send reserved. Lock-free while the slot is still this
 * writer's: swapping its own process id for 0 shuts out a reader's skip,
 * then the size is published. When the reader skipped the slot meanwhile
 * (the owner is SKIPPED), the mark that lets the reader release it is set
 * under the segment mutex, which the skip holds until its read has begun.
 * Returns: 1 when committed, 0 when the message was skipped or the mutex
 * vanished. */
int commitSlot(VEXA_Transport_Shmem_Resource *r, int slot, int total, int32_t pid)
{
    REDAConcurrentQueue *q = &r->queue;
    int32_t owner = pid;
    if (__atomic_compare_exchange_n(slotUserWord(q, slot), &owner, 0, false,
                                    __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        __atomic_store_n(slotSizeWord(q, slot), total, __ATOMIC_RELEASE);
        return 1;
    }
    int status = 0;
    if (!JIXOsapiSharedMemorySemMutex_take(&r->mutex, &status, kMutexKind)) {
        if (status != JIX_OSAPI_SHM_STATUS_NOT_EXIST) {
            VEXA_TransportLog_exception(SUBMODULE, &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
        }
        return 0;
    }
    owner = kSkippedValue;
    __atomic_compare_exchange_n(slotUserWord(q, slot), &owner, kDoneValue, false,
                                __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
    if (!JIXOsapiSharedMemorySemMutex_give(&r->mutex, &status, kMutexKind)) {
        VEXA_TransportLog_exception(SUBMODULE, &JIX_LOG_SEMAPHORE_GIVE_FAILURE);
    }
    return 0;
}

/* Deletes what a failed receive resource creation holds, raising first the
 * generation of the segment it laid out or reused; mutexCreated says
 * whether the mutex is this call's to delete. */
void abandonRecvResource(ShmemPlugin *me, VEXA_Transport_Shmem_Resource *r,
                         bool mutexHeld, bool mutexCreated, bool logIt)
{
    if (r->segment.id >= 0) {
        /* A reused segment may have writers attached: they attach again. */
        if (r->header != nullptr) __atomic_add_fetch(&r->header->generation, 1, __ATOMIC_RELEASE);
        JIXOsapiSharedMemorySegment_delete(&r->segment);
        if (logIt && !me->property.CORE_6518_unit_test_disable_shmem) {
            VEXA_TransportLog_exception(SUBMODULE, &LOG_INIT_PORT_sx, "recvResource",
                                        static_cast<unsigned>(r->port));
        }
    }
    if (r->semaphore.semId >= 0) {
        JIXOsapiSharedMemorySemMutex_delete(&r->semaphore, kSemaphoreKind);
    }
    if (mutexHeld) JIXOsapiSharedMemorySemMutex_give(&r->mutex, nullptr, kMutexKind);
    if (r->mutex.semId >= 0) {
        if (mutexCreated) {
            JIXOsapiSharedMemorySemMutex_delete(&r->mutex, kMutexKind);
        } else {
            JIXOsapiSharedMemorySemMutex_detach(&r->mutex, kMutexKind);
        }
    }
    freeResource(r);
}

void setInvalid(ShmemPlugin *me)
{
    __atomic_store_n(&me->invalid, 1, __ATOMIC_RELEASE);
}

/* Lays out a fresh segment: the transport header, then the queue. */
int initSegment(ShmemPlugin *me, VEXA_Transport_Shmem_Resource *r, int userSize)
{
    VEXA_Transport_Shmem_SegmentHeader *h = r->header;
    h->cookie = VEXA_TRANSPORT_SHMEM_COOKIE;
    h->majorVersion = static_cast<int16_t>(me->majorVersion);
    h->minorVersion = 0;
    h->queueOffset = VEXA_TRANSPORT_SHMEM_QUEUE_OFFSET;
    h->generation = 0;
    h->segmentSize = userSize;
    h->reserved = 0;
    const int count = me->majorVersion == 1 ? -me->property.received_message_count_max
                                            : me->property.received_message_count_max;
    if (!REDAConcurrentQueue_create(&r->queue, count,
                                    me->property.parent.message_size_max,
                                    reinterpret_cast<char *>(h) +
                                        VEXA_TRANSPORT_SHMEM_QUEUE_OFFSET,
                                    userSize - VEXA_TRANSPORT_SHMEM_QUEUE_OFFSET)) {
        VEXA_TransportLog_exception(SUBMODULE, &LOG_INIT_PORT_sx,
                                    "concurrent queue init",
                                    static_cast<unsigned>(r->port));
        return 0;
    }
    return 1;
}

/* Returns: 1 when a read in progress of the queue is a slot its reader
 * skipped while the writer lived (invariant 3). That writer may still copy
 * into the slot, and its process id went with the reader, so the slot's
 * space can never be handed out again safely. */
int holdsSkippedSlot(const REDAConcurrentQueue *q)
{
    const int32_t readIndex = __atomic_load_n(&q->_state[REDA_CQ_READ_INDEX], __ATOMIC_ACQUIRE);
    int32_t i = __atomic_load_n(&q->_state[REDA_CQ_RELEASE_INDEX], __ATOMIC_ACQUIRE);
    for (int32_t n = 0; i != readIndex && n <= q->_desc._messageCountMax; ++n) {
        if (__atomic_load_n(slotUserWord(q, i), __ATOMIC_ACQUIRE) == kSkippedValue) return 1;
        i = i >= q->_desc._messageCountMax ? 0 : i + 1;
    }
    return 0;
}

/* Reuses a dead owner's segment when it fits, no writer may still copy
 * into it and its ring empties. Returns: 1 reused, 0 not (the segment is
 * then replaced). */
int reuseSegment(ShmemPlugin *me, VEXA_Transport_Shmem_Resource *r, int userSize)
{
    if (!VEXA_Transport_Shmem_is_segment_compatible(r->header, userSize,
                                                    me->majorVersion) ||
        !VEXA_Transport_Shmem_attachQueueChecked(&r->queue, r->header,
                                                 r->segment.header->userSize,
                                                 me->majorVersion)) {
        return 0;
    }
    const REDAConcurrentQueueDescriptor &d = r->queue._desc;
    if (d._messageSizeMax < me->property.parent.message_size_max &&
        d._messageCountMax < me->property.received_message_count_max &&
        d._maxBytesForData < me->property.receive_buffer_size) {
        std::memset(&r->queue, 0, sizeof r->queue);
        return 0;
    }
    if (holdsSkippedSlot(&r->queue) || !flushTakenOverQueue(&r->queue)) {
        std::memset(&r->queue, 0, sizeof r->queue);
        return 0;
    }
    return 1;
}

/* What a receiver finds in a segment of its key that createOrAttach
 * refused: one whose size is not this plug-in's. */
enum class OtherSegment { Unusable, InUse, Removed };

/* Attaches the segment of key whatever its size: a live owner, or a
 * header not written yet, holds the port; a dead owner's segment is
 * removed, after its generation was raised for the writers still attached
 * to it. Returns: what was found; Unusable when it cannot be attached or
 * removed. */
OtherSegment settleOtherSizedSegment(int32_t key)
{
    JIXOsapiSharedMemorySegmentHandle h = JIX_OSAPI_SHARED_MEMORY_SEGMENT_HANDLE_INVALID;
    int status = 0;
    if (!JIXOsapiSharedMemorySegment_attach(&h, &status, key)) {
        return status == JIX_OSAPI_SHM_STATUS_IN_USE ? OtherSegment::InUse : OtherSegment::Unusable;
    }
    if (JIXOsapiProcess_isAlive(__atomic_load_n(&h.header->ownerPid, __ATOMIC_ACQUIRE))) {
        JIXOsapiSharedMemorySegment_detach(&h);
        return OtherSegment::InUse;
    }
    if (h.header->userSize >= static_cast<int32_t>(sizeof(VEXA_Transport_Shmem_SegmentHeader))) {
        auto *header = static_cast<VEXA_Transport_Shmem_SegmentHeader *>(h.userArea);
        __atomic_add_fetch(&header->generation, 1, __ATOMIC_RELEASE);
    }
    if (JIXOsapiSharedMemorySegment_delete(&h)) return OtherSegment::Removed;
    if (h.header != nullptr) JIXOsapiSharedMemorySegment_detach(&h);
    return OtherSegment::Unusable;
}

}  // namespace

/* ------------------------------------------------------------------------
 * Creation and deletion */

VEXA_Transport_Plugin *VEXA_Transport_Shmem_newI(
    const VEXA_Transport_Shmem_Property *property, JIXClock *clock)
{
    static const VEXA_Transport_Shmem_Property defaults =
        VEXA_TRANSPORT_SHMEM_PROPERTY_DEFAULT;
    ShmemPlugin *me = nullptr;
    if (JIXOsapiHeap_allocateStructure(&me, ShmemPlugin) == nullptr) {
        VEXA_TransportLog_exception(SUBMODULE, &JIX_LOG_MALLOC_FAILURE_d,
                                    static_cast<unsigned long>(sizeof(ShmemPlugin)));
        return nullptr;
    }
    std::memcpy(&me->property, property != nullptr ? property : &defaults,
                sizeof me->property);
    me->parent.property = &me->property.parent;
    me->majorVersion = 2;
    if (static_cast<uint32_t>(me->property.snifferPort) & 0x80000000u) {
        me->property.snifferPort = static_cast<int32_t>(
            static_cast<uint32_t>(me->property.snifferPort) & 0x7FFFFFFFu);
        me->majorVersion = 1;
    }
    if (!verifyShmem(&me->property)) {
        VEXA_TransportLog_exception(SUBMODULE, &JIX_LOG_ANY_s,
                                    "Invalid transport properties.");
        VEXA_Transport_Shmem_delete_cEA(&me->parent, nullptr);
        return nullptr;
    }
    me->sendMutex = JIXOsapiSemaphore_new(JIX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
    if (me->sendMutex == nullptr) {
        VEXA_TransportLog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s,
                                    "sendMutex");
        VEXA_Transport_Shmem_delete_cEA(&me->parent, nullptr);
        return nullptr;
    }
    /* The traffic mirror exists only when both of its mask bits are on now:
     * a UDPv4 plug-in that copies every message sent to the sniffer
     * address and port. */
    if (VEXA_Transport_Log_enabled(VEXA_TRANSPORT_LOG_BIT_MIRROR, SUBMODULE)) {
        me->mirrorListener.base.onInterface = ShmemUdpv4IfcListener_onInterface;
        me->mirrorListener.refuseAll = 0;
        me->mirror = VEXA_Transport_UDPv4_newI(nullptr, nullptr, &me->mirrorListener.base,
                                               nullptr);
        if (me->mirror == nullptr) {
            VEXA_TransportLog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s, "udpv4Xport");
            VEXA_Transport_Shmem_delete_cEA(&me->parent, nullptr);
            return nullptr;
        }
        me->mirrorSendResourceCreated = me->mirror->create_sendresource_srEA(
            me->mirror, &me->mirrorSendResource, &me->property.snifferAddress,
            me->property.snifferPort, 0) == 1;
    }

    VEXA_Transport_Plugin *p = &me->parent;
    p->send = VEXA_Transport_Shmem_send;
    p->receive_rEA = VEXA_Transport_Shmem_receive_rEA;
    p->return_loaned_buffer_rEA = VEXA_Transport_Shmem_return_loaned_buffer_rEA;
    p->unblock_receive_rrEA = VEXA_Transport_Shmem_unblock_receive_rrEA;
    p->create_recvresource_rrEA = VEXA_Transport_Shmem_create_recvresource_rrEA;
    p->destroy_recvresource_rrEA = VEXA_Transport_Shmem_destroy_recvresource_rrEA;
    p->share_recvresource_rrEA = VEXA_Transport_Shmem_share_recvresource_rrEA;
    p->unshare_recvresource_rrEA = VEXA_Transport_Shmem_unshare_recvresource_rrEA;
    p->create_sendresource_srEA = VEXA_Transport_Shmem_create_sendresource_srEA;
    p->destroy_sendresource_srEA = VEXA_Transport_Shmem_destroy_sendresource_srEA;
    p->share_sendresource_srEA = VEXA_Transport_Shmem_share_sendresource_srEA;
    p->unshare_sendresource_srEA = VEXA_Transport_Shmem_unshare_sendresource_srEA;
    p->get_class_name_cEA = VEXA_Transport_Shmem_get_class_name_cEA;
    p->string_to_address_cEA = VEXA_Transport_Shmem_string_to_address_cEA;
    p->get_receive_interfaces_cEA = VEXA_Transport_Shmem_get_receive_interfaces_cEA;
    p->register_listener_cEA = VEXA_Transport_Shmem_register_listener_cEA;
    p->delete_cEA = VEXA_Transport_Shmem_delete_cEA;

    me->clockGiven = clock;
    me->clock = clock;
    if (me->clock == nullptr) {
        me->clockOwned = JIXMonotonicClock_new();
        me->clock = me->clockOwned;
    }
    if (me->clock == nullptr) {
        VEXA_TransportLog_warn(SUBMODULE, &LOG_NO_CLOCK);
    }
    return p;
}

void VEXA_Transport_Shmem_delete_cEA(VEXA_Transport_Plugin *self, REDAWorker *)
{
    if (self == nullptr) return;
    ShmemPlugin *me = shmemOf(self);
    if (me->mirror != nullptr) {
        /* The send resource first: the plug-in it belongs to frees it. */
        if (me->mirrorSendResourceCreated) {
            me->mirror->destroy_sendresource_srEA(me->mirror, &me->mirrorSendResource);
        }
        me->mirror->delete_cEA(me->mirror, nullptr);
    }
    if (me->clockOwned != nullptr) JIXMonotonicClock_delete(me->clockOwned);
    JIXOsapiSemaphore_delete(me->sendMutex);
    std::memset(me, 0, sizeof *me);
    JIXOsapiHeap_freeStructure(me);
}

int VEXA_Transport_Shmem_is_valid(VEXA_Transport_Plugin *self)
{
    return __atomic_load_n(&shmemOf(self)->invalid, __ATOMIC_ACQUIRE) ? 0 : 1;
}

/* ------------------------------------------------------------------------
 * Segment checks */

int VEXA_Transport_Shmem_is_segment_compatible(
    const VEXA_Transport_Shmem_SegmentHeader *header, int sizeNeeded,
    int majorVersion)
{
    if (header->cookie != VEXA_TRANSPORT_SHMEM_COOKIE) {
        VEXA_TransportLog_warn(SUBMODULE, &LOG_INCOMPATIBLE_COOKIE);
        return 0;
    }
    if (header->majorVersion != majorVersion) {
        VEXA_TransportLog_exception(SUBMODULE, &LOG_INCOMPATIBLE_VERSION_dddd,
                                    majorVersion, 0,
                                    static_cast<int>(header->majorVersion),
                                    static_cast<int>(header->minorVersion));
        return 0;
    }
    if (header->segmentSize < sizeNeeded) {
        VEXA_TransportLog_warn(SUBMODULE, &LOG_INCOMPATIBLE_SIZE_dd,
                               static_cast<int>(header->segmentSize), sizeNeeded);
        return 0;
    }
    return 1;
}

int VEXA_Transport_Shmem_attachQueueChecked(
    REDAConcurrentQueue *queue, VEXA_Transport_Shmem_SegmentHeader *header,
    int userSize, int majorVersion)
{
    if (userSize < static_cast<int>(sizeof *header) ||
        header->cookie != VEXA_TRANSPORT_SHMEM_COOKIE ||
        header->majorVersion != majorVersion ||
        header->queueOffset != VEXA_TRANSPORT_SHMEM_QUEUE_OFFSET) {
        VEXA_TransportLog_exception(SUBMODULE, &LOG_INIT_s, "unable to attach");
        return 0;
    }
    if (!REDAConcurrentQueue_attachChecked(
            queue, reinterpret_cast<char *>(header) + VEXA_TRANSPORT_SHMEM_QUEUE_OFFSET,
            userSize - VEXA_TRANSPORT_SHMEM_QUEUE_OFFSET) ||
        queue->_swap != 0 || queue->_version != majorVersion) {
        /* Segments are shared by processes of one host only: another byte
         * order or layout version is a corrupted or foreign segment. */
        std::memset(queue, 0, sizeof *queue);
        VEXA_TransportLog_exception(SUBMODULE, &LOG_INIT_s, "unable to attach");
        return 0;
    }
    return 1;
}

void VEXA_Transport_Shmem_deStuckWriter_readEA(
    REDAConcurrentQueue *queue, const REDAConcurrentQueueStateInfo *state)
{
    if (state->readIndex < 0 || state->readIndex > queue->_desc._messageCountMax) {
        return;
    }
    __atomic_store_n(slotUserWord(queue, state->readIndex), 0, __ATOMIC_RELAXED);
    __atomic_store_n(slotSizeWord(queue, state->readIndex), state->readSlotSize,
                     __ATOMIC_RELEASE);
    int slot = -1;
    void *data = nullptr;
    if (REDAConcurrentQueue_startReadEA(queue, &slot, &data, kReaderValue) > 0) {
        REDAConcurrentQueue_finishReadEA(queue, slot);
    }
}

/* ------------------------------------------------------------------------
 * Receive resources */

int VEXA_Transport_Shmem_create_recvresource_rrEA(
    VEXA_Transport_Plugin *self, VEXA_Transport_RecvResource_t *resourceOut,
    VEXA_Transport_Port_t *portInOut,
    const VEXA_Transport_Address *multicastAddress, int32_t)
{
    ShmemPlugin *me = shmemOf(self);
    const VEXA_Transport_Shmem_Property &pr = me->property;
    if (multicastAddress != nullptr) return 0;
    int32_t port = *portInOut;
    if (port == 0) port = ++me->portCounter;
    const int32_t segmentKey = keyOf(port, pr.segmentKeyFactor, pr.segmentKeyOffset);
    if (!segmentFits(me)) {
        VEXA_TransportLog_exception(SUBMODULE, &LOG_RESOURCE_sx, "segment",
                                    static_cast<unsigned>(segmentKey));
        setInvalid(me);
        return 0;
    }
    VEXA_Transport_Shmem_Resource *r =
        newResource(true, pr.received_message_count_max + 1);
    if (r == nullptr) return 0;
    r->port = port;

    /* 3. The mutex, retried while it vanishes under us. */
    const int32_t mutexKey = keyOf(port, pr.mutexKeyFactor, pr.mutexKeyOffset);
    bool mutexCreated = false;
    for (int attempt = 0;; ++attempt) {
        int status = 0;
        if (!JIXOsapiSharedMemorySemMutex_createOrAttach(&r->mutex, &status,
                                                         mutexKey, kMutexKind)) {
            VEXA_TransportLog_exception(SUBMODULE, &LOG_RESOURCE_sx, "mutex",
                                        static_cast<unsigned>(mutexKey));
            freeResource(r);
            return 0;
        }
        mutexCreated = status == JIX_OSAPI_SHM_STATUS_CREATED;
        if (JIXOsapiSharedMemorySemMutex_take(&r->mutex, &status, kMutexKind)) break;
        if (status != JIX_OSAPI_SHM_STATUS_NOT_EXIST || attempt >= kMutexTakeRetries) {
            VEXA_TransportLog_exception(SUBMODULE, &JIX_LOG_MUTEX_TAKE_FAILURE);
            JIXOsapiSharedMemorySemMutex_detach(&r->mutex, kMutexKind);
            freeResource(r);
            return 0;
        }
        VEXA_TransportLog_warn(SUBMODULE, &LOG_TAKE_RETRY);
        JIXOsapiSharedMemorySemMutex_detach(&r->mutex, kMutexKind);
    }

    /* 4. The segment: fresh, reused from a dead owner, or replaced. */
    const int size = queueSize(me);
    const int userSize = size + VEXA_TRANSPORT_SHMEM_QUEUE_OFFSET;
    bool ready = false;
    for (int attempt = 0; attempt < kSegmentAttempts && !ready; ++attempt) {
        int status = 0;
        if (!JIXOsapiSharedMemorySegment_createOrAttach(&r->segment, &status,
                                                        segmentKey, userSize,
                                                        JIXOsapiProcess_getId())) {
            /* The segment of another size: a receiver of other queue limits
             * owns the port, or a dead one left it to be replaced. */
            if (status == JIX_OSAPI_SHM_STATUS_ERROR) {
                const OtherSegment other = settleOtherSizedSegment(segmentKey);
                if (other == OtherSegment::Removed) {
                    r->segment = JIX_OSAPI_SHARED_MEMORY_SEGMENT_HANDLE_INVALID;
                    continue;
                }
                if (other == OtherSegment::InUse) status = JIX_OSAPI_SHM_STATUS_IN_USE;
            }
            if (status == JIX_OSAPI_SHM_STATUS_IN_USE) {
                VEXA_TransportLog_local(SUBMODULE, &LOG_IN_USE_X,
                                        static_cast<unsigned>(port));
            } else {
                VEXA_TransportLog_exception(SUBMODULE, &LOG_RESOURCE_sx, "segment",
                                            static_cast<unsigned>(segmentKey));
                setInvalid(me);
            }
            r->segment = JIX_OSAPI_SHARED_MEMORY_SEGMENT_HANDLE_INVALID;
            abandonRecvResource(me, r, true, mutexCreated, false);
            return 0;
        }
        if (pr.CORE_6518_unit_test_disable_shmem) {
            setInvalid(me);
            abandonRecvResource(me, r, true, mutexCreated, true);
            return 0;
        }
        if (r->segment.userArea == nullptr) {
            VEXA_TransportLog_exception(SUBMODULE, &LOG_INIT_s, "segment address");
            abandonRecvResource(me, r, true, mutexCreated, true);
            return 0;
        }
        r->header = static_cast<VEXA_Transport_Shmem_SegmentHeader *>(r->segment.userArea);
        if (status == JIX_OSAPI_SHM_STATUS_CREATED) {
            if (!initSegment(me, r, userSize)) {
                abandonRecvResource(me, r, true, mutexCreated, true);
                return 0;
            }
            ready = true;
        } else if (reuseSegment(me, r, userSize)) {
            ready = true;
        } else {
            /* Another process wrote the generation: it wraps like every
             * other raise of it rather than overflow. */
            __atomic_add_fetch(&r->header->generation, 1, __ATOMIC_RELEASE);
            r->header = nullptr;
            if (!JIXOsapiSharedMemorySegment_delete(&r->segment)) {
                abandonRecvResource(me, r, true, mutexCreated, true);
                return 0;
            }
            r->segment = JIX_OSAPI_SHARED_MEMORY_SEGMENT_HANDLE_INVALID;
        }
    }
    if (!ready) {
        VEXA_TransportLog_exception(
            SUBMODULE, &LOG_INIT_s,
            "createOrAttach in infinite loop (possible shmem segment key conflict)");
        abandonRecvResource(me, r, true, mutexCreated, false);
        return 0;
    }
    /* A reused segment keeps the slot count of the receiver that laid it
     * out, which may exceed this plug-in's: every slot may be skipped. */
    if (!growSkippedSlots(r, r->queue._desc._messageCountMax + 1)) {
        abandonRecvResource(me, r, true, mutexCreated, true);
        return 0;
    }

    /* 5. The semaphore. */
    const int32_t semaphoreKey =
        keyOf(port, pr.semaphoreKeyFactor, pr.semaphoreKeyOffset);
    if (!JIXOsapiSharedMemorySemMutex_createOrAttach(&r->semaphore, nullptr,
                                                     semaphoreKey, kSemaphoreKind)) {
        VEXA_TransportLog_exception(SUBMODULE, &LOG_RESOURCE_sx, "semaphore",
                                    static_cast<unsigned>(semaphoreKey));
        r->semaphore = JIX_OSAPI_SHARED_MEMORY_SEM_MUTEX_HANDLE_INVALID;
        abandonRecvResource(me, r, true, mutexCreated, true);
        return 0;
    }
    /* 6. Done: publish the port and let writers in. */
    if (!JIXOsapiSharedMemorySemMutex_give(&r->mutex, nullptr, kMutexKind)) {
        VEXA_TransportLog_exception(SUBMODULE, &JIX_LOG_MUTEX_GIVE_FAILURE);
        abandonRecvResource(me, r, false, mutexCreated, true);
        return 0;
    }
    *portInOut = port;
    resourceOut->pointer = r;
    return 1;
}

void VEXA_Transport_Shmem_destroy_recvresource_rrEA(
    VEXA_Transport_Plugin *, const VEXA_Transport_RecvResource_t *resource)
{
    VEXA_Transport_Shmem_Resource *r = resourceOf(resource);
    if (r == nullptr) return;
    /* Under the segment mutex, which goes last: a receiver that another
     * process or plug-in makes on the port meanwhile waits for it, finds it
     * removed and starts afresh, instead of laying out its segment between
     * two of these removals and losing the semaphore and mutex it attached
     * to the ones that follow. A mutex that cannot be had is removed all
     * the same. */
    if (r->mutex.semId >= 0) JIXOsapiSharedMemorySemMutex_take(&r->mutex, nullptr, kMutexKind);
    if (r->header != nullptr) {
        __atomic_add_fetch(&r->header->generation, 1, __ATOMIC_RELEASE);
    }
    r->header = nullptr;
    std::memset(&r->queue, 0, sizeof r->queue);
    if (r->segment.id >= 0) JIXOsapiSharedMemorySegment_delete(&r->segment);
    if (r->semaphore.semId >= 0) {
        JIXOsapiSharedMemorySemMutex_delete(&r->semaphore, kSemaphoreKind);
    }
    if (r->mutex.semId >= 0) JIXOsapiSharedMemorySemMutex_delete(&r->mutex, kMutexKind);
    freeResource(r);
}

int VEXA_Transport_Shmem_share_recvresource_rrEA(
    VEXA_Transport_Plugin *, const VEXA_Transport_RecvResource_t *resource,
    VEXA_Transport_Port_t port, const VEXA_Transport_Address *multicastAddress,
    int32_t)
{
    return multicastAddress == nullptr && resourceOf(resource)->port == port ? 1 : 0;
}

int VEXA_Transport_Shmem_unshare_recvresource_rrEA(
    VEXA_Transport_Plugin *, const VEXA_Transport_RecvResource_t *,
    VEXA_Transport_Port_t, const VEXA_Transport_Address *, int32_t)
{
    return 1;
}

/* ------------------------------------------------------------------------
 * Send resources */

int VEXA_Transport_Shmem_attach_writer(VEXA_Transport_Plugin *self,
                                       VEXA_Transport_Shmem_Resource *r,
                                       int32_t port)
{
    ShmemPlugin *me = shmemOf(self);
    const VEXA_Transport_Shmem_Property &pr = me->property;
    int status = 0;
    const int32_t mutexKey = keyOf(port, pr.mutexKeyFactor, pr.mutexKeyOffset);
    if (!JIXOsapiSharedMemorySemMutex_attach(&r->mutex, &status, mutexKey,
                                             kMutexKind)) {
        if (status != JIX_OSAPI_SHM_STATUS_NOT_EXIST) {
            VEXA_TransportLog_exception(SUBMODULE, &LOG_RESOURCE_sx, "mutex",
                                        static_cast<unsigned>(mutexKey));
        }
        r->mutex = JIX_OSAPI_SHARED_MEMORY_SEM_MUTEX_HANDLE_INVALID;
        return 0;
    }
    if (!JIXOsapiSharedMemorySemMutex_take(&r->mutex, &status, kMutexKind)) {
        if (status != JIX_OSAPI_SHM_STATUS_NOT_EXIST) {
            VEXA_TransportLog_exception(SUBMODULE, &JIX_LOG_MUTEX_TAKE_FAILURE);
        }
        detachSendResource(r);
        return 0;
    }
    const int32_t segmentKey = keyOf(port, pr.segmentKeyFactor, pr.segmentKeyOffset);
    const int32_t semaphoreKey =
        keyOf(port, pr.semaphoreKeyFactor, pr.semaphoreKeyOffset);
    int ok = 0;
    if (!JIXOsapiSharedMemorySegment_attach(&r->segment, &status, segmentKey)) {
        if (status != JIX_OSAPI_SHM_STATUS_NOT_EXIST) {
            VEXA_TransportLog_exception(SUBMODULE, &LOG_RESOURCE_sx, "segment",
                                        static_cast<unsigned>(segmentKey));
        }
        r->segment = JIX_OSAPI_SHARED_MEMORY_SEGMENT_HANDLE_INVALID;
    } else if (r->segment.userArea == nullptr) {
        VEXA_TransportLog_exception(SUBMODULE, &LOG_INIT_s, "segment address");
    } else {
        auto *h = static_cast<VEXA_Transport_Shmem_SegmentHeader *>(r->segment.userArea);
        const int userSize = r->segment.header->userSize;
        if (userSize < static_cast<int>(sizeof *h) ||
            !VEXA_Transport_Shmem_is_segment_compatible(h, 0, me->majorVersion)) {
            VEXA_TransportLog_exception(SUBMODULE, &LOG_INCOMPATIBLE_WRITER);
        } else if (!VEXA_Transport_Shmem_attachQueueChecked(&r->queue, h, userSize,
                                                            me->majorVersion)) {
            /* logged */
        } else if (r->queue._desc._messageSizeMax < pr.parent.message_size_max) {
            VEXA_TransportLog_exception(SUBMODULE, &LOG_INCOMPATIBLE_MESSAGE_SIZE_dd,
                                        static_cast<int>(r->queue._desc._messageSizeMax),
                                        static_cast<int>(pr.parent.message_size_max));
        } else if (!JIXOsapiSharedMemorySemMutex_attach(&r->semaphore, &status,
                                                        semaphoreKey, kSemaphoreKind)) {
            r->semaphore = JIX_OSAPI_SHARED_MEMORY_SEM_MUTEX_HANDLE_INVALID;
            VEXA_TransportLog_exception(SUBMODULE, &LOG_RESOURCE_sx, "semaphore",
                                        static_cast<unsigned>(semaphoreKey));
        } else {
            r->header = h;
            r->generationOrUnblock = __atomic_load_n(&h->generation, __ATOMIC_ACQUIRE);
            ok = 1;
        }
    }
    if (!JIXOsapiSharedMemorySemMutex_give(&r->mutex, &status, kMutexKind)) {
        VEXA_TransportLog_exception(SUBMODULE, &JIX_LOG_MUTEX_GIVE_FAILURE);
    }
    if (!ok) {
        detachSendResource(r);
        return 0;
    }
    r->port = port;
    r->attached = 1;
    return 1;
}

int VEXA_Transport_Shmem_create_sendresource_srEA(
    VEXA_Transport_Plugin *self, VEXA_Transport_SendResource_t *resourceOut,
    const VEXA_Transport_Address *destAddress, VEXA_Transport_Port_t port, int32_t)
{
    if (destAddress != nullptr && VEXA_Transport_Address_is_multicast(destAddress)) {
        return 0;
    }
    VEXA_Transport_Shmem_Resource *r = newResource(false, 0);
    if (r == nullptr) return 0;
    r->port = port;
    VEXA_Transport_Shmem_attach_writer(self, r, port);
    resourceOut->pointer = r;
    return 1;
}

void VEXA_Transport_Shmem_destroy_sendresource_srEA(
    VEXA_Transport_Plugin *, const VEXA_Transport_SendResource_t *resource)
{
    VEXA_Transport_Shmem_Resource *r = resourceOf(resource);
    if (r == nullptr) return;
    detachSendResource(r);
    freeResource(r);
}

int VEXA_Transport_Shmem_share_sendresource_srEA(
    VEXA_Transport_Plugin *, const VEXA_Transport_SendResource_t *resource,
    const VEXA_Transport_Address *destAddress, VEXA_Transport_Port_t port, int32_t)
{
    if (destAddress != nullptr && VEXA_Transport_Address_is_multicast(destAddress)) {
        return 0;
    }
    return resourceOf(resource)->port == port ? 1 : 0;
}

int VEXA_Transport_Shmem_unshare_sendresource_srEA(
    VEXA_Transport_Plugin *, const VEXA_Transport_SendResource_t *,
    const VEXA_Transport_Address *, VEXA_Transport_Port_t, int32_t)
{
    return 1;
}

/* ------------------------------------------------------------------------
 * Send and receive */

namespace {

/* Returns: whether r is attached to the segment its receiver has now.
 * Requires: a use of r's attachment, or the send mutex with no use left. */
bool attachmentCurrent(const VEXA_Transport_Shmem_Resource *r)
{
    return r->attached && r->header != nullptr &&
           __atomic_load_n(&r->header->generation, __ATOMIC_ACQUIRE) == r->generationOrUnblock;
}

/* Takes a use of r's attachment without waiting: the count of sends in
 * flight is raised before the re-attaching flag is read, and a re-attach
 * raises the flag before it waits for that count to reach 0, so either
 * this send backs off or the re-attach waits for it.
 * Returns: true when taken (r attached to the current segment). */
bool enterAttachment(VEXA_Transport_Shmem_Resource *r)
{
    __atomic_add_fetch(&r->sendsInFlight, 1, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&r->reattaching, __ATOMIC_SEQ_CST) == 0 && attachmentCurrent(r)) {
        return true;
    }
    __atomic_sub_fetch(&r->sendsInFlight, 1, __ATOMIC_SEQ_CST);
    return false;
}

/* Attaches r again under the send mutex, once the sends still using its
 * old attachment are done with it, and takes a use.
 * Returns: 1 when taken, 0 when no receiver can be attached (quiet) or the
 * mutex failed (logged). */
int reenterAttachment(ShmemPlugin *me, VEXA_Transport_Shmem_Resource *r)
{
    if (JIXOsapiSemaphore_take(me->sendMutex, nullptr) != JIX_OSAPI_SEMAPHORE_STATUS_OK) {
        VEXA_TransportLog_exception(SUBMODULE, &JIX_LOG_MUTEX_TAKE_FAILURE);
        return 0;
    }
    __atomic_store_n(&r->reattaching, 1, __ATOMIC_SEQ_CST);
    while (__atomic_load_n(&r->sendsInFlight, __ATOMIC_SEQ_CST) != 0) {
        std::this_thread::yield();
    }
    int attached = 1;
    if (!attachmentCurrent(r)) {
        if (r->attached) detachSendResource(r);
        attached = VEXA_Transport_Shmem_attach_writer(&me->parent, r, r->port);
    }
    if (attached) __atomic_add_fetch(&r->sendsInFlight, 1, __ATOMIC_SEQ_CST);
    __atomic_store_n(&r->reattaching, 0, __ATOMIC_SEQ_CST);
    if (JIXOsapiSemaphore_give(me->sendMutex) != JIX_OSAPI_SEMAPHORE_STATUS_OK) {
        VEXA_TransportLog_exception(SUBMODULE, &JIX_LOG_MUTEX_GIVE_FAILURE);
        if (attached) __atomic_sub_fetch(&r->sendsInFlight, 1, __ATOMIC_RELEASE);
        return 0;
    }
    return attached;
}

/* A use of a send resource's attachment, given back when it goes. */
class AttachmentUse {
public:
    explicit AttachmentUse(VEXA_Transport_Shmem_Resource *r) : r_(r) {}
    ~AttachmentUse() { __atomic_sub_fetch(&r_->sendsInFlight, 1, __ATOMIC_RELEASE); }
    AttachmentUse(const AttachmentUse &) = delete;
    AttachmentUse &operator=(const AttachmentUse &) = delete;

private:
    VEXA_Transport_Shmem_Resource *r_;
};

}  // namespace

int VEXA_Transport_Shmem_send(VEXA_Transport_Plugin *self,
                              const VEXA_Transport_SendResource_t *resource,
                              const VEXA_Transport_Address *, VEXA_Transport_Port_t,
                              int32_t, const VEXA_Transport_Buffer *buffers,
                              int32_t bufferCount, REDAWorker *worker)
{
    ShmemPlugin *me = shmemOf(self);
    VEXA_Transport_Shmem_Resource *r = resourceOf(resource);
    VEXA_Transport_WorkerStat *stat = statOf(me, worker);
    stamp(me, stat, &VEXA_Transport_WorkerStat::timeTransportSendEntered);

    /* 2. The traffic mirror, while its mask bits stay on. */
    if (me->mirror != nullptr && me->mirrorSendResourceCreated &&
        VEXA_Transport_Log_enabled(VEXA_TRANSPORT_LOG_BIT_MIRROR, SUBMODULE)) {
        me->mirror->send(me->mirror, &me->mirrorSendResource, &me->property.snifferAddress,
                         me->property.snifferPort, 0, buffers, bufferCount, worker);
    }

    /* 3. (Re-)attach when unattached or the receiver replaced its segment;
     * the attachment this send uses stays mapped until it is done. */
    if (!enterAttachment(r) && !reenterAttachment(me, r)) return 0;
    const AttachmentUse use(r);

    /* 4. Reserve under the segment mutex. */
    int64_t total64 = 0;
    for (int32_t i = 0; i < bufferCount; ++i) {
        if (buffers[i].length > 0) total64 += buffers[i].length;
    }
    if (total64 < 1 || total64 > r->queue._desc._messageSizeMax) {
        VEXA_TransportLog_exception(SUBMODULE, &JIX_LOG_PRECONDITION_FAILURE_s,
                                    "message size outside 1 .. message_size_max");
        return 0;
    }
    const int total = static_cast<int>(total64);
    int status = 0;
    if (!JIXOsapiSharedMemorySemMutex_take(&r->mutex, &status, kMutexKind)) {
        if (status != JIX_OSAPI_SHM_STATUS_NOT_EXIST) {
            VEXA_TransportLog_exception(SUBMODULE, &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
        }
        return 0;
    }
    int slot = -1;
    void *data = nullptr;
    int reserved = 0;
    const int32_t pid = JIXOsapiProcess_getId();
    if (!REDAConcurrentQueue_isStateInBounds(&r->queue)) {
        VEXA_TransportLog_exception(SUBMODULE, &LOG_QUEUE_STATE);
    } else {
        reserved = REDAConcurrentQueue_startWriteEA(&r->queue, &slot, &data, total, pid);
    }
    if (!JIXOsapiSharedMemorySemMutex_give(&r->mutex, &status, kMutexKind)) {
        if (status != JIX_OSAPI_SHM_STATUS_NOT_EXIST) {
            VEXA_TransportLog_exception(SUBMODULE, &JIX_LOG_SEMAPHORE_GIVE_FAILURE);
        }
        return 0;
    }
    int result = 0;
    if (!reserved) {
        /* The reader is still woken: a full ring may be one held up by a
         * stuck writer, which only a reader that wakes can skip. */
        VEXA_TransportLog_local(SUBMODULE, &LOG_QUEUE_FULL_xdd,
                                static_cast<unsigned>(r->port),
                                static_cast<int>(r->queue._desc._messageCountMax),
                                static_cast<int>(r->queue._desc._maxBytesForData));
    } else if (!slotInBounds(&r->queue, data, total)) {
        VEXA_TransportLog_exception(SUBMODULE, &LOG_BAD_SLOT_dd, total,
                                    static_cast<int>(r->queue._desc._messageSizeMax));
    } else {
        /* 5. One copy, outside the mutex, then the commit. */
        if (g_reservedHook != nullptr) g_reservedHook(g_reservedParam, slot, total);
        char *out = static_cast<char *>(data);
        for (int32_t i = 0; i < bufferCount; ++i) {
            if (buffers[i].length <= 0) continue;
            std::memcpy(out, buffers[i].pointer,
                        static_cast<size_t>(buffers[i].length));
            out += buffers[i].length;
        }
        result = commitSlot(r, slot, total, pid);
    }

    /* 6. Wake the reader. */
    if (!isPolled(me)) {
        stamp(me, stat, &VEXA_Transport_WorkerStat::timeTransportSendSignaled);
        VEXA_TransportLog_log(JIX_LOG_BIT_PERIODIC, SUBMODULE,
                              &VEXA_TRANSPORT_LOG_SIGNALLING_sX, nameOf(worker),
                              static_cast<unsigned>(r->port));
        if (!JIXOsapiSharedMemorySemMutex_give(&r->semaphore, &status, kSemaphoreKind)) {
            if (status != JIX_OSAPI_SHM_STATUS_NOT_EXIST) {
                VEXA_TransportLog_exception(SUBMODULE, &JIX_LOG_SEMAPHORE_GIVE_FAILURE);
            }
            result = 0;
        }
    }
    stamp(me, stat, &VEXA_Transport_WorkerStat::timeTransportSendExited);
    return result;
}

int VEXA_Transport_Shmem_receive_rEA(VEXA_Transport_Plugin *self,
                                     VEXA_Transport_Message *messageOut,
                                     const VEXA_Transport_Buffer *,
                                     const VEXA_Transport_RecvResource_t *resource,
                                     REDAWorker *worker)
{
    ShmemPlugin *me = shmemOf(self);
    VEXA_Transport_Shmem_Resource *r = resourceOf(resource);
    REDAConcurrentQueue *q = &r->queue;
    VEXA_Transport_WorkerStat *stat = statOf(me, worker);
    stamp(me, stat, &VEXA_Transport_WorkerStat::timeTransportReceiveEntered);
    messageOut->buffer.length = 0;
    messageOut->buffer.pointer = nullptr;
    messageOut->loaned_buffer_param = VEXA_TRANSPORT_LOANED_BUFFER_PARAM_NONE;

    REDAConcurrentQueueStateInfo previous = {}, current = {};
    JIXNtpTime start = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    /* Polled, the passes that wait for wake-ups follow at once until two
     * snapshots were compared: a receive that returned after its first pass
     * would never find a dead writer's slot at the read position. */
    bool compared = false;
    /* A watch a previous receive left goes on: its snapshot is the one the
     * first pass compares with, its time the one a live writer's is
     * measured from. watching: current and start were taken together
     * (pass 2) and still describe the slot watched. */
    bool watching = r->watchKept != 0;
    if (watching) {
        current = r->watchState;
        start = r->watchStart;
    }
    r->watchKept = 0;
    for (int i = watching ? 3 : 0;; ++i) {
        if (!REDAConcurrentQueue_isStateInBounds(q)) {
            VEXA_TransportLog_exception(SUBMODULE, &LOG_QUEUE_STATE);
            return 0;
        }
        /* After the check: a release walks the ring from the shared
         * release index. */
        releaseSkippedSlots(r);
        /* 1. A message. */
        int slot = -1;
        void *data = nullptr;
        const int size = REDAConcurrentQueue_startReadEA(q, &slot, &data, kReaderValue);
        if (size > 0) {
            if (!slotInBounds(q, data, size)) {
                VEXA_TransportLog_exception(SUBMODULE, &LOG_BAD_SLOT_dd, size,
                                            static_cast<int>(q->_desc._messageSizeMax));
                REDAConcurrentQueue_finishReadEA(q, slot);
                i = -1;
                continue;
            }
            messageOut->buffer.pointer = static_cast<char *>(data);
            messageOut->buffer.length = size;
            messageOut->loaned_buffer_param = slot;
            VEXA_TransportLog_log(JIX_LOG_BIT_PERIODIC, SUBMODULE,
                                  &VEXA_TRANSPORT_LOG_RECEIVED_sd, nameOf(worker), size);
            stamp(me, stat, &VEXA_Transport_WorkerStat::timeTransportReceiveExited);
            return 1;
        }
        /* 2, 3. Watch for a writer stuck in the slot at the read position. */
        if (i == 2) {
            REDAConcurrentQueue_getQueueStateInfoReadEA(q, &current);
            if (me->clock == nullptr || !me->clock->getTime(me->clock, &start)) {
                start = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
            }
            watching = true;
        } else if (i >= 3) {
            compared = true;
            previous = current;
            REDAConcurrentQueue_getQueueStateInfoReadEA(q, &current);
            if (!REDAConcurrentQueue_isWriterPotentiallyStuck(q, &previous, &current)) {
                watching = false;
                i = 0;
                continue;
            }
            /* A slot reserved with no size stays unreadable when marked
             * complete: passing again at once would never end. A slot that
             * names no process is being committed (a writer clears its id
             * just before it publishes the size). Both wait like a live
             * writer's slot until their time is up. */
            if (current.readSlotSize >= 1 && current.readSlotUser != 0 &&
                !JIXOsapiProcess_isAlive(current.readSlotUser)) {
                VEXA_Transport_Shmem_deStuckWriter_readEA(q, &current);
                continue;
            }
            JIXNtpTime now;
            if (me->clock != nullptr && !JIXNtpTime_isInfinite(start) &&
                me->clock->getTime(me->clock, &now) &&
                elapsedMillisec(start, now) > me->property.maxAllowedWriterDurationMillisec &&
                skipLiveWriterSlot(r, &current)) {
                continue;
            }
        }
        /* 4. Wait. */
        if (__atomic_load_n(&r->generationOrUnblock, __ATOMIC_ACQUIRE)) break;
        if (isPolled(me)) {
            if (compared) break;
            continue;
        }
        VEXA_TransportLog_log(JIX_LOG_BIT_PERIODIC, SUBMODULE,
                              &VEXA_TRANSPORT_LOG_BLOCKING_ON_sX, nameOf(worker),
                              static_cast<unsigned>(r->port));
        int status = 0;
        if (!JIXOsapiSharedMemorySemMutex_take(&r->semaphore, &status, kSemaphoreKind)) {
            if (status == JIX_OSAPI_SHM_STATUS_NOT_EXIST) {
                VEXA_TransportLog_log(JIX_LOG_BIT_PERIODIC, SUBMODULE,
                                      &VEXA_TRANSPORT_LOG_RECEIVED_sd, nameOf(worker), 0);
                break;
            }
            VEXA_TransportLog_exception(SUBMODULE, &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
            return 0;
        }
        stamp(me, stat, &VEXA_Transport_WorkerStat::timeTransportReceiveSignaled);
        VEXA_TransportLog_log(JIX_LOG_BIT_PERIODIC, SUBMODULE,
                              &VEXA_TRANSPORT_LOG_WOKE_UP_s, nameOf(worker));
    }
    /* Returning without a message: the next receive goes on watching. */
    if (watching) {
        r->watchState = current;
        r->watchStart = start;
        r->watchKept = 1;
    }
    stamp(me, stat, &VEXA_Transport_WorkerStat::timeTransportReceiveExited);
    return 1;
}

void VEXA_Transport_Shmem_return_loaned_buffer_rEA(
    VEXA_Transport_Plugin *, const VEXA_Transport_RecvResource_t *resource,
    VEXA_Transport_Message *message, REDAWorker *)
{
    if (message->loaned_buffer_param == VEXA_TRANSPORT_LOANED_BUFFER_PARAM_NONE) {
        return;
    }
    /* The release walks the ring from the shared release index, which
     * other processes may have changed while the message was lent. */
    REDAConcurrentQueue *q = &resourceOf(resource)->queue;
    if (!REDAConcurrentQueue_isStateInBounds(q)) {
        VEXA_TransportLog_exception(SUBMODULE, &LOG_QUEUE_STATE);
        return;
    }
    REDAConcurrentQueue_finishReadEA(q, static_cast<int>(message->loaned_buffer_param));
}

int VEXA_Transport_Shmem_unblock_receive_rrEA(
    VEXA_Transport_Plugin *, const VEXA_Transport_RecvResource_t *resource,
    REDAWorker *worker)
{
    VEXA_Transport_Shmem_Resource *r = resourceOf(resource);
    VEXA_TransportLog_local(SUBMODULE, &VEXA_TRANSPORT_LOG_SIGNALLING_sX,
                            nameOf(worker), static_cast<unsigned>(r->port));
    __atomic_store_n(&r->generationOrUnblock, 1, __ATOMIC_RELEASE);
    int status = 0;
    if (JIXOsapiSharedMemorySemMutex_give(&r->semaphore, &status, kSemaphoreKind) ||
        status == JIX_OSAPI_SHM_STATUS_NOT_EXIST) {
        return 1;
    }
    VEXA_TransportLog_exception(SUBMODULE, &JIX_LOG_SEMAPHORE_GIVE_FAILURE);
    return 0;
}

/* ------------------------------------------------------------------------
 * Fixed answers and test support */

void VEXA_Transport_ShmemTestSupport_setReservedHook(
    VEXA_Transport_ShmemTestSupportReservedHook hook, void *param)
{
    g_reservedHook = hook;
    g_reservedParam = param;
}

const char *VEXA_Transport_Shmem_get_class_name_cEA(VEXA_Transport_Plugin *)
{
    return "shmem";
}

int VEXA_Transport_Shmem_string_to_address_cEA(VEXA_Transport_Plugin *,
                                               VEXA_Transport_Address *,
                                               const char *)
{
    return 0;
}

int VEXA_Transport_Shmem_get_receive_interfaces_cEA(
    VEXA_Transport_Plugin *, int32_t *foundMoreThanProvidedFor,
    int32_t *interfaceReportedCount, VEXA_Transport_Interface *interfaceArray,
    int32_t interfaceArraySize)
{
    if (interfaceArraySize <= 0) {
        *foundMoreThanProvidedFor = 1;
        return 1;
    }
    *foundMoreThanProvidedFor = 0;
    *interfaceReportedCount = 1;
    interfaceArray[0].transport_classid = VEXA_TRANSPORT_CLASSID_SHMEM;
    return 1;
}

int VEXA_Transport_Shmem_register_listener_cEA(VEXA_Transport_Plugin *,
                                               const VEXA_Transport_Listener *)
{
    return 1;
}
