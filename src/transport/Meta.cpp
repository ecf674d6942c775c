/* VEXA_Transport_Meta: forwards each operation to mock before, base, mock
 * after, in that order, with the same arguments, and gives the base's
 * result. */
#include "transport/Meta.h"

#include "transport/TransportLog.h"

#include "platform/Heap.h"

namespace {

// Wraps one plug-in in another that has the same table of slots, so a caller can use the wrapper
// wherever it would use the base. Creation fills the slots with the forwarders below and stores
// three borrowed pointers. Each forwarder recovers its record from self and makes its calls one
// after another on the caller's thread. Delete is the exception: it reaches neither the base nor
// the mocks. The record is not changed after creation, so the base and both mocks must outlive the
// last call made through it.
constexpr int SUBMODULE = VEXA_TRANSPORT_SUBMODULE_MASK_META;

/* The meta record. Owns nothing but itself. */
struct MetaPlugin {
    // Must stay the first member: callers hold a pointer to it, and metaOf casts that same address
    // back to the whole record.
    VEXA_Transport_Plugin parent;       /* property = the base's */
    VEXA_Transport_Plugin *mockBefore;  /* not owned; or NULL */
    // Never NULL once creation succeeds; the forwarders test its slots but not the pointer itself.
    VEXA_Transport_Plugin *base;        /* not owned */
    VEXA_Transport_Plugin *mockAfter;   /* not owned; or NULL */
};

// An unchecked cast, valid only for a plug-in made by VEXA_Transport_Meta_new; any other plug-in
// would have its memory misread as the three pointers.
MetaPlugin *metaOf(VEXA_Transport_Plugin *self)
{
    return reinterpret_cast<MetaPlugin *>(self);
}

}  // namespace

/* Calls slot SLOT of the mock before, the base and the mock after; a mock
 * without the slot is skipped, and a base without it gives 0, as a caller
 * of the base itself finds nothing to call. */
#define META_FORWARD_RESULT(SLOT, ...)                                             \
    MetaPlugin *me = metaOf(self);                                                 \
    if (me->mockBefore != nullptr && me->mockBefore->SLOT != nullptr)              \
        (void)me->mockBefore->SLOT(me->mockBefore, __VA_ARGS__);                   \
    decltype(me->base->SLOT(me->base, __VA_ARGS__)) result{};                      \
    if (me->base->SLOT != nullptr) result = me->base->SLOT(me->base, __VA_ARGS__); \
    if (me->mockAfter != nullptr && me->mockAfter->SLOT != nullptr)                \
        (void)me->mockAfter->SLOT(me->mockAfter, __VA_ARGS__);                     \
    return result
// The form for slots that return nothing. Like the result form, it needs a parameter named self,
// declares a local, and so fits once in a function body. The arguments are expanded once per call
// made, so pass plain names, not expressions with side effects. At least one argument after SLOT
// is needed, because a comma always precedes them.
#define META_FORWARD_VOID(SLOT, ...)                                       \
    MetaPlugin *me = metaOf(self);                                         \
    if (me->mockBefore != nullptr && me->mockBefore->SLOT != nullptr)      \
        me->mockBefore->SLOT(me->mockBefore, __VA_ARGS__);                 \
    if (me->base->SLOT != nullptr) me->base->SLOT(me->base, __VA_ARGS__);  \
    if (me->mockAfter != nullptr && me->mockAfter->SLOT != nullptr)        \
        me->mockAfter->SLOT(me->mockAfter, __VA_ARGS__)

int VEXA_Transport_Meta_impl_send(VEXA_Transport_Plugin *self,
                                  const VEXA_Transport_SendResource_t *r,
                                  const VEXA_Transport_Address *a,
                                  VEXA_Transport_Port_t p, int32_t prio,
                                  const VEXA_Transport_Buffer *b, int32_t n,
                                  REDAWorker *w)
{
    // Only the base decides the outcome: if the mock before returns 0 and the base returns 1, the
    // caller gets 1, and the base's send is attempted whatever the mock returned.
    META_FORWARD_RESULT(send, r, a, p, prio, b, n, w);
}

int VEXA_Transport_Meta_impl_receive_rEA(VEXA_Transport_Plugin *self,
                                         VEXA_Transport_Message *m,
                                         const VEXA_Transport_Buffer *b,
                                         const VEXA_Transport_RecvResource_t *r,
                                         REDAWorker *w)
{
    // All three get the same message pointer: the mock before sees it as the caller passed it, the
    // mock after as the base left it. The result is saved before the mock after runs, so that mock
    // cannot change the returned value, though it could still write to the message.
    META_FORWARD_RESULT(receive_rEA, m, b, r, w);
}

void VEXA_Transport_Meta_impl_return_loaned_buffer_rEA(
    VEXA_Transport_Plugin *self, const VEXA_Transport_RecvResource_t *r,
    VEXA_Transport_Message *m, REDAWorker *w)
{
    // The mock before runs while the loan is still outstanding; by the time the mock after runs,
    // the base has already handled the return, so that mock should not rely on the message's data.
    META_FORWARD_VOID(return_loaned_buffer_rEA, r, m, w);
}

int VEXA_Transport_Meta_impl_unblock_receive_rrEA(
    VEXA_Transport_Plugin *self, const VEXA_Transport_RecvResource_t *r,
    REDAWorker *w)
{
    META_FORWARD_RESULT(unblock_receive_rrEA, r, w);
}

int VEXA_Transport_Meta_impl_create_recvresource_rrEA(
    VEXA_Transport_Plugin *self, VEXA_Transport_RecvResource_t *r,
    VEXA_Transport_Port_t *p, const VEXA_Transport_Address *a, int32_t prio)
{
    // The port is passed by pointer, so the mock before sees the requested port and the mock after
    // sees whatever the base left there. A mock before that writes to it changes the base's input.
    META_FORWARD_RESULT(create_recvresource_rrEA, r, p, a, prio);
}

void VEXA_Transport_Meta_impl_destroy_recvresource_rrEA(
    VEXA_Transport_Plugin *self, const VEXA_Transport_RecvResource_t *r)
{
    // The mock after receives the resource once the base's destroy has run, so it may note the
    // call but not use what the resource referred to.
    META_FORWARD_VOID(destroy_recvresource_rrEA, r);
}

int VEXA_Transport_Meta_impl_share_recvresource_rrEA(
    VEXA_Transport_Plugin *self, const VEXA_Transport_RecvResource_t *r,
    VEXA_Transport_Port_t p, const VEXA_Transport_Address *a, int32_t prio)
{
    // No share count is kept here; matching shares with unshares is left to the base and its
    // caller.
    META_FORWARD_RESULT(share_recvresource_rrEA, r, p, a, prio);
}

int VEXA_Transport_Meta_impl_unshare_recvresource_rrEA(
    VEXA_Transport_Plugin *self, const VEXA_Transport_RecvResource_t *r,
    VEXA_Transport_Port_t p, const VEXA_Transport_Address *a, int32_t prio)
{
    META_FORWARD_RESULT(unshare_recvresource_rrEA, r, p, a, prio);
}

int VEXA_Transport_Meta_impl_create_sendresource_srEA(
    VEXA_Transport_Plugin *self, VEXA_Transport_SendResource_t *r,
    const VEXA_Transport_Address *a, VEXA_Transport_Port_t p, int32_t prio)
{
    META_FORWARD_RESULT(create_sendresource_srEA, r, a, p, prio);
}

void VEXA_Transport_Meta_impl_destroy_sendresource_srEA(
    VEXA_Transport_Plugin *self, const VEXA_Transport_SendResource_t *r)
{
    META_FORWARD_VOID(destroy_sendresource_srEA, r);
}

int VEXA_Transport_Meta_impl_share_sendresource_srEA(
    VEXA_Transport_Plugin *self, const VEXA_Transport_SendResource_t *r,
    const VEXA_Transport_Address *a, VEXA_Transport_Port_t p, int32_t prio)
{
    META_FORWARD_RESULT(share_sendresource_srEA, r, a, p, prio);
}

int VEXA_Transport_Meta_impl_unshare_sendresource_srEA(
    VEXA_Transport_Plugin *self, const VEXA_Transport_SendResource_t *r,
    const VEXA_Transport_Address *a, VEXA_Transport_Port_t p, int32_t prio)
{
    META_FORWARD_RESULT(unshare_sendresource_srEA, r, a, p, prio);
}

const char *VEXA_Transport_Meta_impl_get_class_name_cEA(VEXA_Transport_Plugin *self)
{
    // Written out by hand because this slot takes no argument beyond self, and the forwarding
    // macro would leave a dangling comma in the call.
    MetaPlugin *me = metaOf(self);
    if (me->mockBefore != nullptr && me->mockBefore->get_class_name_cEA != nullptr)
        (void)me->mockBefore->get_class_name_cEA(me->mockBefore);
    // Held until the mock after has run. The name is the base's own, so the wrapper reports its
    // base's class; NULL means the base has no such slot.
    const char *result =
        me->base->get_class_name_cEA != nullptr ? me->base->get_class_name_cEA(me->base) : nullptr;
    if (me->mockAfter != nullptr && me->mockAfter->get_class_name_cEA != nullptr)
        (void)me->mockAfter->get_class_name_cEA(me->mockAfter);
    return result;
}

int VEXA_Transport_Meta_impl_string_to_address_cEA(VEXA_Transport_Plugin *self,
                                                   VEXA_Transport_Address *a,
                                                   const char *text)
{
    META_FORWARD_RESULT(string_to_address_cEA, a, text);
}

int VEXA_Transport_Meta_impl_get_receive_interfaces_cEA(
    VEXA_Transport_Plugin *self, int32_t *more, int32_t *count,
    VEXA_Transport_Interface *array, int32_t size)
{
    META_FORWARD_RESULT(get_receive_interfaces_cEA, more, count, array, size);
}

int VEXA_Transport_Meta_impl_register_listener_cEA(
    VEXA_Transport_Plugin *self, const VEXA_Transport_Listener *l)
{
    // The mocks receive the same listener as the base, so a mock that calls it would add its own
    // notifications to the base's.
    META_FORWARD_RESULT(register_listener_cEA, l);
}

// Frees the record alone, and accepts NULL as a no-op. Delete the wrapper before the base and
// mocks, or at least make no further calls through it once they are gone; each of them still needs
// its own delete.
void VEXA_Transport_Meta_impl_delete_cEA(VEXA_Transport_Plugin *self, REDAWorker *)
{
    /* The base and the mocks belong to the caller. */
    if (self == nullptr) return;
    JIXOsapiHeap_freeStructure(metaOf(self));
}

VEXA_Transport_Plugin *VEXA_Transport_Meta_new(VEXA_Transport_Plugin *base,
                                               VEXA_Transport_Plugin *mockBefore,
                                               VEXA_Transport_Plugin *mockAfter)
{
    // Checked before allocating, so this failure leaves nothing to free.
    if (base == nullptr) {
        VEXA_TransportLog_exception(SUBMODULE, &JIX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    MetaPlugin *me = nullptr;
    if (JIXOsapiHeap_allocateStructure(&me, MetaPlugin) == nullptr) {
        VEXA_TransportLog_exception(SUBMODULE, &JIX_LOG_MALLOC_FAILURE_d,
                                    static_cast<unsigned long>(sizeof(MetaPlugin)));
        return nullptr;
    }
    VEXA_Transport_Plugin *p = &me->parent;
    // Callers that read the property see the base's class and limits, not those of a separate
    // transport.
    p->property = base->property;
    // Slots are set even where the base's is NULL. Testing a wrapper slot for NULL therefore does
    // not tell whether the base supports the operation; calling it then gives 0, or NULL for the
    // class name.
    p->send = VEXA_Transport_Meta_impl_send;
    p->receive_rEA = VEXA_Transport_Meta_impl_receive_rEA;
    p->return_loaned_buffer_rEA = VEXA_Transport_Meta_impl_return_loaned_buffer_rEA;
    p->unblock_receive_rrEA = VEXA_Transport_Meta_impl_unblock_receive_rrEA;
    p->create_recvresource_rrEA = VEXA_Transport_Meta_impl_create_recvresource_rrEA;
    p->destroy_recvresource_rrEA = VEXA_Transport_Meta_impl_destroy_recvresource_rrEA;
    p->share_recvresource_rrEA = VEXA_Transport_Meta_impl_share_recvresource_rrEA;
    p->unshare_recvresource_rrEA = VEXA_Transport_Meta_impl_unshare_recvresource_rrEA;
    p->create_sendresource_srEA = VEXA_Transport_Meta_impl_create_sendresource_srEA;
    p->destroy_sendresource_srEA = VEXA_Transport_Meta_impl_destroy_sendresource_srEA;
    p->share_sendresource_srEA = VEXA_Transport_Meta_impl_share_sendresource_srEA;
    p->unshare_sendresource_srEA = VEXA_Transport_Meta_impl_unshare_sendresource_srEA;
    p->get_class_name_cEA = VEXA_Transport_Meta_impl_get_class_name_cEA;
    p->string_to_address_cEA = VEXA_Transport_Meta_impl_string_to_address_cEA;
    p->get_receive_interfaces_cEA = VEXA_Transport_Meta_impl_get_receive_interfaces_cEA;
    p->register_listener_cEA = VEXA_Transport_Meta_impl_register_listener_cEA;
    p->delete_cEA = VEXA_Transport_Meta_impl_delete_cEA;
    // Either mock may be NULL, as each forwarder tests for it before the call.
    me->mockBefore = mockBefore;
    me->base = base;
    me->mockAfter = mockAfter;
    return p;
}

// The pointer returned is borrowed: the wrapper goes on using it, so it must not be deleted while
// the wrapper is in use.
VEXA_Transport_Plugin *VEXA_Transport_Meta_get_base_transport(
    VEXA_Transport_Plugin *self)
{
    return metaOf(self)->base;
}

// NULL when the wrapper was created without a mock before.
VEXA_Transport_Plugin *VEXA_Transport_Meta_get_mock_transport_before(
    VEXA_Transport_Plugin *self)
{
    return metaOf(self)->mockBefore;
}

VEXA_Transport_Plugin *VEXA_Transport_Meta_get_mock_transport_after(
    VEXA_Transport_Plugin *self)
{
    return metaOf(self)->mockAfter;
}
