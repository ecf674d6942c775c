/* VEXA_Transport_Trace: counts each operation's calls and refuses
 * everything. The counters are relaxed atomic words, so concurrent calls of
 * the network layer are all counted. */
#include "transport/Meta.h"

#include "transport/TransportLog.h"

#include "platform/Heap.h"

#include <cstring>

namespace {

// Builds a transport plug-in record whose slot functions, delete aside, do little more than count
// themselves: each adds one to its own counter, and those with an int result return 0, which a
// caller sees as refusal. VEXA_Transport_Trace_new allocates a single block holding the record,
// its property and the counters, then fills the function slots through which callers reach the
// code. The accessors at the end read or overwrite single counters while the plug-in is in use.
// The delete slot frees the whole block, so counts have to be read before it runs.
constexpr int SUBMODULE = VEXA_TRANSPORT_SUBMODULE_MASK_META;

/* Counter index of each slot (slot number - 1). */
enum TraceSlot {
    // The enumerators follow the slot order of VEXA_Transport_Plugin from 0: send, slot 1, has
    // index 0 and register_listener_cEA, slot 16, has index 15. Slot 17, delete_cEA, has no entry;
    // it frees the memory that holds the counters. No index is checked, so a new entry has to stay
    // below the length of counters.
    SEND, RECEIVE, RETURN_LOAN, UNBLOCK, CREATE_RECV, DESTROY_RECV,
    SHARE_RECV, UNSHARE_RECV, CREATE_SEND, DESTROY_SEND, SHARE_SEND,
    UNSHARE_SEND, CLASS_NAME, STRING_TO_ADDRESS, RECEIVE_INTERFACES,
    REGISTER_LISTENER
};

/* The trace record. Owns nothing but itself. */
struct TracePlugin {
    // Has to stay the first member: callers hold only a pointer to parent, and traceOf turns that
    // same address back into the whole record.
    VEXA_Transport_Plugin parent;      /* property -> property */
    // parent.property points here, so a bytewise copy of the record would still refer to the
    // property inside the original block.
    VEXA_Transport_Property property;  /* class 999, no lists */
    int32_t counters[VEXA_TRANSPORT_TRACE_COUNTER_COUNT]; /* per slot 1..16 */
};

// Checks nothing: self must come from VEXA_Transport_Trace_new, otherwise the counter access lands
// in memory that is not a TracePlugin.
TracePlugin *traceOf(VEXA_Transport_Plugin *self)
{
    return reinterpret_cast<TracePlugin *>(self);
}

// The add is one indivisible step, so two threads that send at once take a counter from 5 to 7,
// never to 6. Relaxed order covers the counter alone: seeing a new count does not prove that other
// data written by the counting thread is visible too.
void count(VEXA_Transport_Plugin *self, TraceSlot slot)
{
    __atomic_fetch_add(&traceOf(self)->counters[slot], 1, __ATOMIC_RELAXED);
}

int32_t get(VEXA_Transport_Plugin *self, TraceSlot slot)
{
    return __atomic_load_n(&traceOf(self)->counters[slot], __ATOMIC_RELAXED);
}

// Overwrites whatever is there. A reader that gets 5 and then sets 0 loses a call counted in
// between, so exact totals need the callers to be quiet during a reset.
void set(VEXA_Transport_Plugin *self, TraceSlot slot, int32_t value)
{
    __atomic_store_n(&traceOf(self)->counters[slot], value, __ATOMIC_RELAXED);
}

}  // namespace

// Only self is dereferenced. The other parameters are unnamed and unread, so null or stale values
// in them have no effect here.
int VEXA_Transport_Trace_impl_send(VEXA_Transport_Plugin *self,
                                   const VEXA_Transport_SendResource_t *,
                                   const VEXA_Transport_Address *,
                                   VEXA_Transport_Port_t, int32_t,
                                   const VEXA_Transport_Buffer *, int32_t,
                                   REDAWorker *)
{
    count(self, SEND);
    return 0;
}

// Returns without writing the message, so after the 0 its length and loan token still hold
// whatever the caller put there.
int VEXA_Transport_Trace_impl_receive_rEA(VEXA_Transport_Plugin *self,
                                          VEXA_Transport_Message *,
                                          const VEXA_Transport_Buffer *,
                                          const VEXA_Transport_RecvResource_t *,
                                          REDAWorker *)
{
    count(self, RECEIVE);
    return 0;
}

void VEXA_Transport_Trace_impl_return_loaned_buffer_rEA(
    VEXA_Transport_Plugin *self, const VEXA_Transport_RecvResource_t *,
    VEXA_Transport_Message *, REDAWorker *)
{
    // Nothing is released, since the receive function of this plug-in lends no memory.
    count(self, RETURN_LOAN);
}

int VEXA_Transport_Trace_impl_unblock_receive_rrEA(
    VEXA_Transport_Plugin *self, const VEXA_Transport_RecvResource_t *, REDAWorker *)
{
    count(self, UNBLOCK);
    return 0;
}

// Neither the resource handle nor the port is filled in; a caller must test the result before it
// uses either.
int VEXA_Transport_Trace_impl_create_recvresource_rrEA(
    VEXA_Transport_Plugin *self, VEXA_Transport_RecvResource_t *,
    VEXA_Transport_Port_t *, const VEXA_Transport_Address *, int32_t)
{
    count(self, CREATE_RECV);
    return 0;
}

void VEXA_Transport_Trace_impl_destroy_recvresource_rrEA(
    VEXA_Transport_Plugin *self, const VEXA_Transport_RecvResource_t *)
{
    count(self, DESTROY_RECV);
}

int VEXA_Transport_Trace_impl_share_recvresource_rrEA(
    VEXA_Transport_Plugin *self, const VEXA_Transport_RecvResource_t *,
    VEXA_Transport_Port_t, const VEXA_Transport_Address *, int32_t)
{
    count(self, SHARE_RECV);
    return 0;
}

int VEXA_Transport_Trace_impl_unshare_recvresource_rrEA(
    VEXA_Transport_Plugin *self, const VEXA_Transport_RecvResource_t *,
    VEXA_Transport_Port_t, const VEXA_Transport_Address *, int32_t)
{
    count(self, UNSHARE_RECV);
    return 0;
}

int VEXA_Transport_Trace_impl_create_sendresource_srEA(
    VEXA_Transport_Plugin *self, VEXA_Transport_SendResource_t *,
    const VEXA_Transport_Address *, VEXA_Transport_Port_t, int32_t)
{
    count(self, CREATE_SEND);
    return 0;
}

void VEXA_Transport_Trace_impl_destroy_sendresource_srEA(
    VEXA_Transport_Plugin *self, const VEXA_Transport_SendResource_t *)
{
    count(self, DESTROY_SEND);
}

int VEXA_Transport_Trace_impl_share_sendresource_srEA(
    VEXA_Transport_Plugin *self, const VEXA_Transport_SendResource_t *,
    const VEXA_Transport_Address *, VEXA_Transport_Port_t, int32_t)
{
    count(self, SHARE_SEND);
    return 0;
}

int VEXA_Transport_Trace_impl_unshare_sendresource_srEA(
    VEXA_Transport_Plugin *self, const VEXA_Transport_SendResource_t *,
    const VEXA_Transport_Address *, VEXA_Transport_Port_t, int32_t)
{
    count(self, UNSHARE_SEND);
    return 0;
}

// The text is a string literal: the caller must not free it, and it stays valid after the plug-in
// is deleted.
const char *VEXA_Transport_Trace_impl_get_class_name_cEA(VEXA_Transport_Plugin *self)
{
    count(self, CLASS_NAME);
    return "trace";
}

int VEXA_Transport_Trace_impl_string_to_address_cEA(VEXA_Transport_Plugin *self,
                                                    VEXA_Transport_Address *,
                                                    const char *)
{
    count(self, STRING_TO_ADDRESS);
    return 0;
}

// Both count outputs and the interface array stay untouched, so they carry no meaning after the 0.
int VEXA_Transport_Trace_impl_get_receive_interfaces_cEA(
    VEXA_Transport_Plugin *self, int32_t *, int32_t *, VEXA_Transport_Interface *,
    int32_t)
{
    count(self, RECEIVE_INTERFACES);
    return 0;
}

int VEXA_Transport_Trace_impl_register_listener_cEA(
    VEXA_Transport_Plugin *self, const VEXA_Transport_Listener *)
{
    count(self, REGISTER_LISTENER);
    return 0;
}

// Accepts null. Otherwise parent, property and counters go in one free, so no other thread may
// still be inside a slot function or an accessor.
void VEXA_Transport_Trace_impl_delete_cEA(VEXA_Transport_Plugin *self, REDAWorker *)
{
    if (self == nullptr) return;
    JIXOsapiHeap_freeStructure(traceOf(self));
}

// Returns the address of parent, which is also the address of the block. The caller owns it and
// gives it back through delete_cEA; null means the allocation failed and was logged.
VEXA_Transport_Plugin *VEXA_Transport_Trace_new()
{
    TracePlugin *me = nullptr;
    if (JIXOsapiHeap_allocateStructure(&me, TracePlugin) == nullptr) {
        VEXA_TransportLog_exception(SUBMODULE, &JIX_LOG_MALLOC_FAILURE_d,
                                    static_cast<unsigned long>(sizeof(TracePlugin)));
        return nullptr;
    }
    me->property.classid = VEXA_TRANSPORT_CLASSID_TRACE;
    // Three is the lowest count VEXA_Transport_Property_verify accepts.
    me->property.gather_send_buffer_count_max = 3;
    me->property.message_size_max = 9216;
    VEXA_Transport_Plugin *p = &me->parent;
    // The property shares the allocation, which keeps this pointer valid for exactly as long as
    // the plug-in.
    p->property = &me->property;
    p->send = VEXA_Transport_Trace_impl_send;
    p->receive_rEA = VEXA_Transport_Trace_impl_receive_rEA;
    p->return_loaned_buffer_rEA = VEXA_Transport_Trace_impl_return_loaned_buffer_rEA;
    p->unblock_receive_rrEA = VEXA_Transport_Trace_impl_unblock_receive_rrEA;
    p->create_recvresource_rrEA = VEXA_Transport_Trace_impl_create_recvresource_rrEA;
    p->destroy_recvresource_rrEA = VEXA_Transport_Trace_impl_destroy_recvresource_rrEA;
    p->share_recvresource_rrEA = VEXA_Transport_Trace_impl_share_recvresource_rrEA;
    p->unshare_recvresource_rrEA = VEXA_Transport_Trace_impl_unshare_recvresource_rrEA;
    p->create_sendresource_srEA = VEXA_Transport_Trace_impl_create_sendresource_srEA;
    p->destroy_sendresource_srEA = VEXA_Transport_Trace_impl_destroy_sendresource_srEA;
    p->share_sendresource_srEA = VEXA_Transport_Trace_impl_share_sendresource_srEA;
    p->unshare_sendresource_srEA = VEXA_Transport_Trace_impl_unshare_sendresource_srEA;
    p->get_class_name_cEA = VEXA_Transport_Trace_impl_get_class_name_cEA;
    p->string_to_address_cEA = VEXA_Transport_Trace_impl_string_to_address_cEA;
    p->get_receive_interfaces_cEA = VEXA_Transport_Trace_impl_get_receive_interfaces_cEA;
    p->register_listener_cEA = VEXA_Transport_Trace_impl_register_listener_cEA;
    p->delete_cEA = VEXA_Transport_Trace_impl_delete_cEA;
    return p;
}

// The accessors go through the same atomic helpers as the slot functions, so they may run while
// other threads are counting.
int32_t VEXA_Transport_Trace_get_count__send(VEXA_Transport_Plugin *self)
{
    return get(self, SEND);
}
void VEXA_Transport_Trace_set_count__send(VEXA_Transport_Plugin *self, int32_t value)
{
    set(self, SEND, value);
}
int32_t VEXA_Transport_Trace_get_count__receive_rEA(VEXA_Transport_Plugin *self)
{
    return get(self, RECEIVE);
}
void VEXA_Transport_Trace_set_count__receive_rEA(VEXA_Transport_Plugin *self,
                                                 int32_t value)
{
    set(self, RECEIVE, value);
}
int32_t VEXA_Transport_Trace_get_count_count__get_receive_interfaces_cEA(
    VEXA_Transport_Plugin *self)
{
    return get(self, RECEIVE_INTERFACES);
}
void VEXA_Transport_Trace_set_count__get_receive_interfaces_cEA(
    VEXA_Transport_Plugin *self, int32_t value)
{
    set(self, RECEIVE_INTERFACES, value);
}
