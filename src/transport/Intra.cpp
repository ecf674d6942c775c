/* VEXA_Transport_Intra: the intra-process transport over one concurrent
 * queue.
 *
 * Invariants:
 * 1. Every message a send commits is matched by exactly one give of the
 *    receive semaphore (unless polled); every blocking receive takes it
 *    once, so as many receives wake as messages arrive, and an unblock
 *    (one give without a message) makes exactly one receive return -1.
 * 2. The send mutex covers the reservation of a queue slot, the copy and
 *    the commit: the reader takes slots in ring order, so each give of the
 *    receive semaphore finds the oldest unread slot committed.
 * 3. The reading end of the queue is single-reader: the read mutex
 *    serializes its starts and finishes, because receive threads of
 *    different receive resources of one instance read the same queue. */
#include "transport/Intra.h"

#include "transport/TransportLog.h"

#include "datastruct/ConcurrentQueue.h"

#include "platform/Heap.h"
#include "platform/Semaphore.h"

#include <climits>
#include <cstring>

namespace {

// Passes messages between threads of one process by copying them into a single shared queue and
// lending the queue's own memory to the receiver. The constructor checks the properties, creates
// the semaphores and the queue, then fills the function table through which callers reach the
// rest. A send gathers its buffers into one slot and signals; a receive waits for the signal,
// takes the oldest slot and hands it out as a loan. The loan must go back through the return
// function before the slot is finished. Addresses, ports and resources do not select anything,
// since there is only one queue.
constexpr int SUBMODULE = VEXA_TRANSPORT_SUBMODULE_MASK_INTRA;
constexpr int QUEUE_ALIGNMENT = 4;

// The two conversions take the size and the alignment, in that order.
const JIXLogMessageRecord LOG_HEAP_ALIGNED_dd = {
    0x2086008, "no space on heap for structure of size %d bytes aligned at %d bytes\n"};

/* The plug-in record. Owns the semaphores and the queue memory; the
 * property's interface lists belong to the creator. */
struct IntraPlugin {
    VEXA_Transport_Plugin parent;           /* header; property -> property */
    VEXA_Transport_Intra_Property property; /* copied octet for octet */
    JIXClock *clock;                        /* not owned; NULL: no times */
    JIXOsapiSemaphore *sendMutex;           /* owned; reserve, copy, commit */
    JIXOsapiSemaphore *receiveSemaphore;    /* owned; NULL when polled */
    void *queueMemory;                      /* owned aligned buffer */
    REDAConcurrentQueue queue;              /* laid out in queueMemory */
    JIXOsapiSemaphore *readMutex;           /* owned; the reading end */
};

// The cast holds because parent is the first member of IntraPlugin. Putting another field before
// it would make each entry point read the wrong memory.
IntraPlugin *intraOf(VEXA_Transport_Plugin *self)
{
    return reinterpret_cast<IntraPlugin *>(self);
}

// The polled bit must give the same answer for the whole life of the instance: it decides whether
// the semaphore is created, whether a send gives it and whether a receive waits on it.
bool isPolled(const IntraPlugin *me)
{
    return (me->property.parent.properties_bitmap &
            VEXA_TRANSPORT_PROPERTY_BIT_POLLED) != 0;
}

// Takes a pointer to member so that one helper fills whichever time field the caller names.
// Without statistics or a clock it does nothing, and a clock that fails costs a warning but not
// the send or receive.
void stamp(const IntraPlugin *me, VEXA_Transport_WorkerStat *stat,
           JIXNtpTime VEXA_Transport_WorkerStat::*field)
{
    if (stat == nullptr || me->clock == nullptr) return;
    if (!me->clock->getTime(me->clock, &(stat->*field))) {
        VEXA_TransportLog_warn(SUBMODULE, &VEXA_TRANSPORT_LOG_GET_TIME_FAILURE);
    }
}

/* Returns: the worker's statistics when they are on and a clock exists;
 * *fail set when they are on but the object cannot be had. */
VEXA_Transport_WorkerStat *statOf(const IntraPlugin *me, REDAWorker *worker,
                                  int *fail)
{
    *fail = 0;
    // Without a clock there is nothing to record, so the lookup is skipped and *fail stays 0.
    if (me->clock == nullptr) return nullptr;
    int wanted = 0;
    VEXA_Transport_WorkerStat *stat =
        VEXA_Transport_WorkerStat_get(worker, SUBMODULE, &wanted);
    // A null result alone is no error, because statistics may simply be off; only wanted together
    // with null makes the caller give up.
    if (wanted && stat == nullptr) *fail = 1;
    return stat;
}

// The worker may be null, but the log formats take a string, so an empty one stands in.
const char *nameOf(REDAWorker *worker)
{
    return worker != nullptr ? REDAWorker_getName(worker) : "";
}

// Collects the result in ok instead of returning at the first violation, so one call logs each
// broken rule. The generic property check runs first and its failure is kept too.
int verifyIntra(const VEXA_Transport_Intra_Property *p)
{
    int ok = VEXA_Transport_Property_verify(&p->parent);
    const char *context = "VEXA_Transport_Intra_Property_verify";
    if (p->parent.classid != VEXA_TRANSPORT_CLASSID_INTRA) {
        VEXA_TransportLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                                     &JIX_LOG_ANY_s, "classid is incorrect");
        ok = 0;
    }
    // Addresses carry no information in this transport, so the only accepted bit count is 0.
    if (p->parent.address_bit_count != 0) {
        VEXA_TransportLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                                     &JIX_LOG_ANY_s,
                                     "address_bit_count is incorrect");
        ok = 0;
    }
    if (p->received_message_count_max < 1) {
        VEXA_TransportLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                                     &JIX_LOG_ANY_s,
                                     "received_message_count_max < 1");
        ok = 0;
    }
    // The buffer must hold at least one message of the largest size: with message_size_max 1000, a
    // buffer of 999 is refused and 1000 passes.
    if (p->receive_buffer_size < p->parent.message_size_max) {
        VEXA_TransportLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                                     &JIX_LOG_ANY_s,
                                     "receive_buffer_size < message_size_max");
        ok = 0;
    }
    return ok;
}

// Exists to give the table a function with the exact receive-resource signature; the shared
// function takes an untyped pointer.
void destroyRecvResource(VEXA_Transport_Plugin *self,
                         const VEXA_Transport_RecvResource_t *resource)
{
    VEXA_Transport_Intra_destroySendOrRecvResource_xrEA(self, resource);
}

void destroySendResource(VEXA_Transport_Plugin *self,
                         const VEXA_Transport_SendResource_t *resource)
{
    VEXA_Transport_Intra_destroySendOrRecvResource_xrEA(self, resource);
}

}  // namespace

// The untyped resource pointer lets one function serve both kinds of resource through the two
// typed wrappers above.
void VEXA_Transport_Intra_destroySendOrRecvResource_xrEA(
    VEXA_Transport_Plugin *self, const void *resource)
{
    /* Resources of this transport hold nothing. */
    (void)self;
    (void)resource;
}

// Builds the plug-in in steps, and each failure after the allocation goes through the delete
// function, which releases what exists so far. That relies on handles not yet created reading as
// null. A null property selects the defaults, and a null clock turns the time stamps off. Returns
// null on failure.
VEXA_Transport_Plugin *VEXA_Transport_Intra_newI(
    const VEXA_Transport_Intra_Property *property, JIXClock *clock)
{
    static const VEXA_Transport_Intra_Property defaults =
        VEXA_TRANSPORT_INTRA_PROPERTY_DEFAULT;
    IntraPlugin *me = nullptr;
    if (JIXOsapiHeap_allocateStructure(&me, IntraPlugin) == nullptr) {
        VEXA_TransportLog_exception(SUBMODULE,
                                    &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                                    static_cast<int>(sizeof(IntraPlugin)));
        return nullptr;
    }
    // A shallow copy: pointers inside the property still refer to the creator's memory.
    std::memcpy(&me->property, property != nullptr ? property : &defaults,
                sizeof me->property);
    // Points at the copy inside this record, not at the argument, so the caller's structure may go
    // away after the call.
    me->parent.property = &me->property.parent;
    me->clock = clock;

    // Checks the copy, so the defaults pass through the same rules, and does so before any size is
    // derived from the values.
    if (!verifyIntra(&me->property)) {
        VEXA_TransportLog_exception(SUBMODULE, &JIX_LOG_ANY_s,
                                    "Invalid transport properties.");
        VEXA_Transport_Intra_delete_cEA(&me->parent, nullptr);
        return nullptr;
    }
    me->sendMutex = JIXOsapiSemaphore_new(JIX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
    if (me->sendMutex == nullptr) {
        VEXA_TransportLog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s,
                                    "sendMutex");
        VEXA_Transport_Intra_delete_cEA(&me->parent, nullptr);
        return nullptr;
    }
    // A polled instance keeps receiveSemaphore null, which the unblock function tests.
    if (!isPolled(me)) {
        // It has to count: three sends before the first receive leave three gives, and so three
        // receives that wake. A semaphore that held a single give would strand two messages.
        me->receiveSemaphore =
            JIXOsapiSemaphore_new(JIX_OSAPI_SEMAPHORE_KIND_COUNTING, nullptr);
        if (me->receiveSemaphore == nullptr) {
            VEXA_TransportLog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s,
                                        "semaphore");
            VEXA_Transport_Intra_delete_cEA(&me->parent, nullptr);
            return nullptr;
        }
    }
    me->readMutex = JIXOsapiSemaphore_new(JIX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
    if (me->readMutex == nullptr) {
        VEXA_TransportLog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s,
                                    "readMutex");
        VEXA_Transport_Intra_delete_cEA(&me->parent, nullptr);
        return nullptr;
    }
    // The size comes from the same message size and count that are given to the queue's creation
    // below; change them together, or the layout no longer matches the memory.
    const int size = REDAConcurrentQueue_getSizeRequired(
        me->property.parent.message_size_max,
        me->property.received_message_count_max,
        me->property.receive_buffer_size);
    // The size test stands first so that an unusable size never reaches the allocator.
    if (size <= 0 ||
        JIXOsapiHeap_allocateBufferAligned(&me->queueMemory, size,
                                           QUEUE_ALIGNMENT) == nullptr) {
        VEXA_TransportLog_exception(SUBMODULE, &LOG_HEAP_ALIGNED_dd, size,
                                    QUEUE_ALIGNMENT);
        VEXA_Transport_Intra_delete_cEA(&me->parent, nullptr);
        return nullptr;
    }
    // Lays the queue out in queueMemory, which stays owned by the record, so a failure here still
    // frees it through the delete function.
    if (!REDAConcurrentQueue_create(&me->queue,
                                    me->property.received_message_count_max,
                                    me->property.parent.message_size_max,
                                    me->queueMemory, size)) {
        VEXA_TransportLog_exception(SUBMODULE,
                                    &VEXA_TRANSPORT_LOG_INIT_FAILURE_s, "q");
        VEXA_Transport_Intra_delete_cEA(&me->parent, nullptr);
        return nullptr;
    }

    // The table is filled only once everything it depends on exists, so no caller gets a plug-in
    // that is half built.
    VEXA_Transport_Plugin *p = &me->parent;
    p->send = VEXA_Transport_Intra_send;
    p->receive_rEA = VEXA_Transport_Intra_receive_rEA;
    p->return_loaned_buffer_rEA = VEXA_Transport_Intra_return_loaned_buffer_rEA;
    p->unblock_receive_rrEA = VEXA_Transport_Intra_unblock_receive_rrEA;
    p->create_recvresource_rrEA = VEXA_Transport_Intra_create_recvresource_rrEA;
    p->destroy_recvresource_rrEA = destroyRecvResource;
    p->share_recvresource_rrEA = VEXA_Transport_Intra_share_recvresource_rrEA;
    p->unshare_recvresource_rrEA = VEXA_Transport_Intra_unshare_recvresource_rrEA;
    p->create_sendresource_srEA = VEXA_Transport_Intra_create_sendresource_srEA;
    p->destroy_sendresource_srEA = destroySendResource;
    p->share_sendresource_srEA = VEXA_Transport_Intra_share_sendresource_srEA;
    p->unshare_sendresource_srEA = VEXA_Transport_Intra_unshare_sendresource_srEA;
    p->get_class_name_cEA = VEXA_Transport_Intra_get_class_name_cEA;
    p->string_to_address_cEA = VEXA_Transport_Intra_string_to_address_cEA;
    p->get_receive_interfaces_cEA = VEXA_Transport_Intra_get_receive_interfaces_cEA;
    p->register_listener_cEA = VEXA_Transport_Intra_register_listener_cEA;
    p->delete_cEA = VEXA_Transport_Intra_delete_cEA;
    return p;
}

// Sums the buffers, reserves one slot of that size, copies and commits under the send mutex, then
// signals. The resource, address, port and priority are ignored. Returns 1 on success and 0 on
// failure; when the queue has no slot to give, the send fails at once.
int VEXA_Transport_Intra_send(VEXA_Transport_Plugin *self,
                              const VEXA_Transport_SendResource_t *,
                              const VEXA_Transport_Address *,
                              VEXA_Transport_Port_t, int32_t,
                              const VEXA_Transport_Buffer *buffers,
                              int32_t bufferCount, REDAWorker *worker)
{
    IntraPlugin *me = intraOf(self);
    int statFail = 0;
    VEXA_Transport_WorkerStat *stat = statOf(me, worker, &statFail);
    // Nothing is held or reserved yet, so a plain return is enough.
    if (statFail) return 0;
    stamp(me, stat, &VEXA_Transport_WorkerStat::timeTransportSendEntered);

    /* The octets the copy below writes: the buffers it skips count for
     * nothing, and a sum past the 32-bit range is one the queue refuses. */
    int64_t total64 = 0;
    for (int32_t i = 0; i < bufferCount; ++i) {
        if (buffers[i].length > 0) total64 += buffers[i].length;
    }
    // Two buffers of 2000000000 octets add up to 4000000000, which a 32-bit sum could not hold;
    // the clamp passes 2147483647 instead.
    const int total = static_cast<int>(total64 < INT32_MAX ? total64 : INT32_MAX);

    if (JIXOsapiSemaphore_take(me->sendMutex, nullptr) !=
        JIX_OSAPI_SEMAPHORE_STATUS_OK) {
        VEXA_TransportLog_exception(SUBMODULE, &JIX_LOG_MUTEX_TAKE_FAILURE);
        return 0;
    }
    int slot = -1;
    void *data = nullptr;
    if (!REDAConcurrentQueue_startWriteEA(&me->queue, &slot, &data, total, 0)) {
        VEXA_TransportLog_exception(SUBMODULE,
                                    &VEXA_TRANSPORT_LOG_START_WRITE_FAILURE);
        // The mutex must go back on this path as well, or the next send would wait for it without
        // end.
        if (JIXOsapiSemaphore_give(me->sendMutex) != JIX_OSAPI_SEMAPHORE_STATUS_OK) {
            VEXA_TransportLog_exception(SUBMODULE, &JIX_LOG_MUTEX_GIVE_FAILURE);
        }
        return 0;
    }
    /* Copied and committed before the next send reserves: slots are read
     * in ring order, so a slot committed ahead of an older one still being
     * written would leave its receive without a message to take. */
    char *out = static_cast<char *>(data);
    // The skip rule must match the one in the sum above: lengths 10, 0 and 5 reserve 15 octets,
    // and the last buffer lands at offset 10. A difference would write past the reservation.
    for (int32_t i = 0; i < bufferCount; ++i) {
        if (buffers[i].length <= 0) continue;
        std::memcpy(out, buffers[i].pointer, static_cast<size_t>(buffers[i].length));
        out += buffers[i].length;
    }
    REDAConcurrentQueue_commitWriteEA(&me->queue, slot);
    // Released before the signal, so another send can start while this one wakes a receiver. Two
    // senders may then signal in either order, which does no harm because the semaphore only
    // counts and the queue keeps the message order.
    if (JIXOsapiSemaphore_give(me->sendMutex) != JIX_OSAPI_SEMAPHORE_STATUS_OK) {
        VEXA_TransportLog_exception(SUBMODULE, &JIX_LOG_MUTEX_GIVE_FAILURE);
        return 0;
    }

    if (!isPolled(me)) {
        stamp(me, stat, &VEXA_Transport_WorkerStat::timeTransportSendSignaled);
        VEXA_TransportLog_log(JIX_LOG_BIT_PERIODIC, SUBMODULE,
                              &VEXA_TRANSPORT_LOG_SIGNALLING_sX, nameOf(worker), 0u);
        // Comes after the commit, so the receiver it wakes finds a message that is complete.
        if (JIXOsapiSemaphore_give(me->receiveSemaphore) !=
            JIX_OSAPI_SEMAPHORE_STATUS_OK) {
            VEXA_TransportLog_exception(SUBMODULE, &JIX_LOG_SEMAPHORE_GIVE_FAILURE);
            return 0;
        }
    }
    stamp(me, stat, &VEXA_Transport_WorkerStat::timeTransportSendExited);
    return 1;
}

// Lends the oldest message without copying it. Returns 1 with a message, -1 when woken without
// one, and 0 on failure. After a 1 with a loan, the caller reads the buffer and then passes the
// message to the return function.
int VEXA_Transport_Intra_receive_rEA(VEXA_Transport_Plugin *self,
                                     VEXA_Transport_Message *messageOut,
                                     const VEXA_Transport_Buffer *,
                                     const VEXA_Transport_RecvResource_t *,
                                     REDAWorker *worker)
{
    IntraPlugin *me = intraOf(self);
    int statFail = 0;
    VEXA_Transport_WorkerStat *stat = statOf(me, worker, &statFail);
    if (statFail) return 0;
    stamp(me, stat, &VEXA_Transport_WorkerStat::timeTransportReceiveEntered);

    // Starts from an empty message without a loan, so the failure returns below leave nothing that
    // would have to be given back.
    messageOut->loaned_buffer_param = VEXA_TRANSPORT_LOANED_BUFFER_PARAM_NONE;
    messageOut->buffer.length = 0;
    messageOut->buffer.pointer = nullptr;
    if (!isPolled(me)) {
        VEXA_TransportLog_log(JIX_LOG_BIT_PERIODIC, SUBMODULE,
                              &VEXA_TRANSPORT_LOG_BLOCKING_ON_sX, nameOf(worker), 0u);
        // Waits before taking the read mutex. Holding that mutex while blocked would keep other
        // threads from returning their loans.
        if (JIXOsapiSemaphore_take(me->receiveSemaphore, nullptr) !=
            JIX_OSAPI_SEMAPHORE_STATUS_OK) {
            VEXA_TransportLog_exception(SUBMODULE, &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
            return 0;
        }
        stamp(me, stat, &VEXA_Transport_WorkerStat::timeTransportReceiveSignaled);
        VEXA_TransportLog_log(JIX_LOG_BIT_PERIODIC, SUBMODULE,
                              &VEXA_TRANSPORT_LOG_WOKE_UP_s, nameOf(worker));
    }

    int slot = -1;
    void *data = nullptr;
    int size = 0;
    if (JIXOsapiSemaphore_take(me->readMutex, nullptr) !=
        JIX_OSAPI_SEMAPHORE_STATUS_OK) {
        VEXA_TransportLog_exception(SUBMODULE, &JIX_LOG_MUTEX_TAKE_FAILURE);
        return 0;
    }
    // The slot number is the token of the loan, and data points into the queue's memory. The mutex
    // covers only the start of the read, so several threads can hold loans at the same time.
    size = REDAConcurrentQueue_startReadEA(&me->queue, &slot, &data, 1);
    JIXOsapiSemaphore_give(me->readMutex);
    if (size > 0) {
        messageOut->loaned_buffer_param = slot;
        messageOut->buffer.pointer = static_cast<char *>(data);
        messageOut->buffer.length = size;
    }
    // In polled mode an empty queue is no error: the call goes on and returns 1 with length 0, so
    // a polling caller must look at the length.
    if (messageOut->loaned_buffer_param == VEXA_TRANSPORT_LOANED_BUFFER_PARAM_NONE &&
        !isPolled(me)) {
        /* Woken by an unblock, not by a send. */
        return -1;
    }
    VEXA_TransportLog_log(JIX_LOG_BIT_PERIODIC, SUBMODULE,
                          &VEXA_TRANSPORT_LOG_RECEIVED_sd, nameOf(worker),
                          static_cast<int>(messageOut->buffer.length));
    stamp(me, stat, &VEXA_Transport_WorkerStat::timeTransportReceiveExited);
    return 1;
}

// Ends the loan that a receive made. Until then the slot stays taken, so a receiver that keeps its
// loans leaves senders with fewer slots.
void VEXA_Transport_Intra_return_loaned_buffer_rEA(
    VEXA_Transport_Plugin *self, const VEXA_Transport_RecvResource_t *,
    VEXA_Transport_Message *message, REDAWorker *)
{
    IntraPlugin *me = intraOf(self);
    // An empty poll or an already returned message carries no loan and passes through unchanged.
    if (message->loaned_buffer_param != VEXA_TRANSPORT_LOANED_BUFFER_PARAM_NONE) {
        if (JIXOsapiSemaphore_take(me->readMutex, nullptr) ==
            JIX_OSAPI_SEMAPHORE_STATUS_OK) {
            REDAConcurrentQueue_finishReadEA(
                &me->queue, static_cast<int>(message->loaned_buffer_param));
            JIXOsapiSemaphore_give(me->readMutex);
        } else {
            VEXA_TransportLog_exception(SUBMODULE, &JIX_LOG_MUTEX_TAKE_FAILURE);
        }
    }
    // Clearing the token makes a second call harmless. The buffer pointer keeps its value but must
    // not be used any more, since a later send may write the slot.
    message->loaned_buffer_param = VEXA_TRANSPORT_LOANED_BUFFER_PARAM_NONE;
}

int VEXA_Transport_Intra_unblock_receive_rrEA(
    VEXA_Transport_Plugin *self, const VEXA_Transport_RecvResource_t *,
    REDAWorker *worker)
{
    IntraPlugin *me = intraOf(self);
    /* A polled instance never blocks, so there is nothing to wake. */
    if (me->receiveSemaphore == nullptr) return 0;
    VEXA_TransportLog_log(JIX_LOG_BIT_PERIODIC, SUBMODULE,
                          &VEXA_TRANSPORT_LOG_SIGNALLING_sX, nameOf(worker), 0u);
    // With two messages waiting, this makes a third give: the next two receives take the messages
    // and the one after them finds the queue empty and returns -1. Pending messages are therefore
    // delivered before the wake-up shows.
    if (JIXOsapiSemaphore_give(me->receiveSemaphore) !=
        JIX_OSAPI_SEMAPHORE_STATUS_OK) {
        VEXA_TransportLog_exception(SUBMODULE, &JIX_LOG_SEMAPHORE_GIVE_FAILURE);
        return 0;
    }
    return 1;
}

int VEXA_Transport_Intra_create_recvresource_rrEA(
    VEXA_Transport_Plugin *, VEXA_Transport_RecvResource_t *,
    VEXA_Transport_Port_t *portInOut,
    const VEXA_Transport_Address *multicastAddress, int32_t)
{
    // Port 0 asks the transport to choose, and the choice is always 1; any other port is kept as
    // given. The number selects nothing, because there is one queue.
    if (portInOut != nullptr && *portInOut == 0) *portInOut = 1;
    // A multicast address is refused; there are no groups to join.
    return multicastAddress == nullptr ? 1 : 0;
}

int VEXA_Transport_Intra_share_recvresource_rrEA(
    VEXA_Transport_Plugin *, const VEXA_Transport_RecvResource_t *,
    VEXA_Transport_Port_t, const VEXA_Transport_Address *multicastAddress,
    int32_t)
{
    // Any unicast request can share an existing resource, whatever its port, since all of them
    // read the same queue.
    return multicastAddress == nullptr ? 1 : 0;
}

int VEXA_Transport_Intra_unshare_recvresource_rrEA(
    VEXA_Transport_Plugin *, const VEXA_Transport_RecvResource_t *,
    VEXA_Transport_Port_t, const VEXA_Transport_Address *, int32_t)
{
    // Sharing recorded nothing, so there is nothing to undo.
    return 1;
}

int VEXA_Transport_Intra_create_sendresource_srEA(
    VEXA_Transport_Plugin *, VEXA_Transport_SendResource_t *,
    const VEXA_Transport_Address *destAddress, VEXA_Transport_Port_t, int32_t)
{
    // A null destination is accepted, and so is any address that is not multicast.
    if (destAddress != nullptr && VEXA_Transport_Address_is_multicast(destAddress)) {
        return 0;
    }
    return 1;
}

int VEXA_Transport_Intra_share_sendresource_srEA(
    VEXA_Transport_Plugin *self, const VEXA_Transport_SendResource_t *,
    const VEXA_Transport_Address *destAddress, VEXA_Transport_Port_t port,
    int32_t priority)
{
    // The resource argument can be null because the create function ignores it; sharing thus
    // follows the same multicast rule as creation.
    return VEXA_Transport_Intra_create_sendresource_srEA(self, nullptr,
                                                         destAddress, port,
                                                         priority);
}

int VEXA_Transport_Intra_unshare_sendresource_srEA(
    VEXA_Transport_Plugin *, const VEXA_Transport_SendResource_t *,
    const VEXA_Transport_Address *, VEXA_Transport_Port_t, int32_t)
{
    return 1;
}

const char *VEXA_Transport_Intra_get_class_name_cEA(VEXA_Transport_Plugin *)
{
    // A string literal: the caller must not change or free it.
    return "intra";
}

int VEXA_Transport_Intra_string_to_address_cEA(VEXA_Transport_Plugin *,
                                               VEXA_Transport_Address *,
                                               const char *)
{
    // No text names an address here, so each conversion fails and the output is left alone.
    return 0;
}

int VEXA_Transport_Intra_get_receive_interfaces_cEA(
    VEXA_Transport_Plugin *, int32_t *foundMoreThanProvidedFor,
    int32_t *interfaceReportedCount, VEXA_Transport_Interface *interfaceArray,
    int32_t interfaceArraySize)
{
    // Having no room is not a failure: the flag tells the caller that an interface exists and that
    // a larger array would get it.
    if (interfaceArraySize <= 0) {
        *foundMoreThanProvidedFor = 1;
        return 1;
    }
    *foundMoreThanProvidedFor = 0;
    *interfaceReportedCount = 1;
    // There is exactly one interface, so an array of one already receives the complete list.
    interfaceArray[0].transport_classid = VEXA_TRANSPORT_CLASSID_INTRA;
    return 1;
}

int VEXA_Transport_Intra_register_listener_cEA(VEXA_Transport_Plugin *,
                                               const VEXA_Transport_Listener *)
{
    // The listener is accepted but not kept, so nothing here ever calls it.
    return 1;
}

// Also takes down an instance that the constructor left partly built. No send or receive may be
// running, and loans must be back, because their pointers lead into the queue memory freed here.
void VEXA_Transport_Intra_delete_cEA(VEXA_Transport_Plugin *self, REDAWorker *)
{
    if (self == nullptr) return;
    IntraPlugin *me = intraOf(self);
    if (me->queueMemory != nullptr) JIXOsapiHeap_freeBufferAligned(me->queueMemory);
    // Null for a polled instance and after an early constructor failure, so this code counts on
    // the semaphore delete accepting null.
    JIXOsapiSemaphore_delete(me->receiveSemaphore);
    JIXOsapiSemaphore_delete(me->readMutex);
    JIXOsapiSemaphore_delete(me->sendMutex);
    // Must follow the releases above, since it erases the handles they need.
    std::memset(me, 0, sizeof *me);
    JIXOsapiHeap_freeStructure(me);
}
