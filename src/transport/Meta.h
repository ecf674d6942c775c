/* VEXA_Transport_Meta and VEXA_Transport_Trace: two wrapper transports that
 * let a transport's use be observed. The meta transport presents its base's
 * property and forwards every call to the base, calling a mock before and
 * a mock after with the same arguments (their results ignored). The trace
 * transport is such a mock: it counts each operation's calls and refuses
 * everything. Nothing in the system creates either.
 * Layer: transport. Threads: no locking of their own; the meta transport is
 * as thread-safe as its base and mocks; trace counters are relaxed atomic
 * counts, exact under concurrent calls. */
#ifndef TRANSPORT_META_H
#define TRANSPORT_META_H

#include "transport/Transport.h"

constexpr int VEXA_TRANSPORT_TRACE_COUNTER_COUNT = 16;

/* Creates a meta transport over base (not owned) with optional mocks (not
 * owned). Returns: it, or NULL (logged). Ownership: the caller frees it
 * with its delete_cEA slot, which frees only the meta record. */
VEXA_Transport_Plugin *VEXA_Transport_Meta_new(VEXA_Transport_Plugin *base,
                                               VEXA_Transport_Plugin *mockBefore,
                                               VEXA_Transport_Plugin *mockAfter);
VEXA_Transport_Plugin *VEXA_Transport_Meta_get_base_transport(
    VEXA_Transport_Plugin *self);
VEXA_Transport_Plugin *VEXA_Transport_Meta_get_mock_transport_before(
    VEXA_Transport_Plugin *self);
VEXA_Transport_Plugin *VEXA_Transport_Meta_get_mock_transport_after(
    VEXA_Transport_Plugin *self);

/* Creates a trace transport (class 999, counters 0).
 * Returns: it, or NULL (logged). Ownership: free with its delete_cEA. */
VEXA_Transport_Plugin *VEXA_Transport_Trace_new();

/* Counter accessors of slots 1, 2 and 15. */
int32_t VEXA_Transport_Trace_get_count__send(VEXA_Transport_Plugin *self);
void VEXA_Transport_Trace_set_count__send(VEXA_Transport_Plugin *self,
                                          int32_t value);
int32_t VEXA_Transport_Trace_get_count__receive_rEA(VEXA_Transport_Plugin *self);
void VEXA_Transport_Trace_set_count__receive_rEA(VEXA_Transport_Plugin *self,
                                                 int32_t value);
int32_t VEXA_Transport_Trace_get_count_count__get_receive_interfaces_cEA(
    VEXA_Transport_Plugin *self);
void VEXA_Transport_Trace_set_count__get_receive_interfaces_cEA(
    VEXA_Transport_Plugin *self, int32_t value);

/* The operations of both wrappers, in slot order. */
#define VEXA_TRANSPORT_WRAPPER_DECLARE(KIND)                                 \
    int VEXA_Transport_##KIND##_impl_send(                                   \
        VEXA_Transport_Plugin *self, const VEXA_Transport_SendResource_t *r, \
        const VEXA_Transport_Address *a, VEXA_Transport_Port_t p,            \
        int32_t prio, const VEXA_Transport_Buffer *b, int32_t n,             \
        REDAWorker *w);                                                      \
    int VEXA_Transport_##KIND##_impl_receive_rEA(                            \
        VEXA_Transport_Plugin *self, VEXA_Transport_Message *m,              \
        const VEXA_Transport_Buffer *b,                                      \
        const VEXA_Transport_RecvResource_t *r, REDAWorker *w);              \
    void VEXA_Transport_##KIND##_impl_return_loaned_buffer_rEA(              \
        VEXA_Transport_Plugin *self, const VEXA_Transport_RecvResource_t *r, \
        VEXA_Transport_Message *m, REDAWorker *w);                           \
    int VEXA_Transport_##KIND##_impl_unblock_receive_rrEA(                   \
        VEXA_Transport_Plugin *self, const VEXA_Transport_RecvResource_t *r, \
        REDAWorker *w);                                                      \
    int VEXA_Transport_##KIND##_impl_create_recvresource_rrEA(               \
        VEXA_Transport_Plugin *self, VEXA_Transport_RecvResource_t *r,       \
        VEXA_Transport_Port_t *p, const VEXA_Transport_Address *a,           \
        int32_t prio);                                                       \
    void VEXA_Transport_##KIND##_impl_destroy_recvresource_rrEA(             \
        VEXA_Transport_Plugin *self, const VEXA_Transport_RecvResource_t *r); \
    int VEXA_Transport_##KIND##_impl_share_recvresource_rrEA(                \
        VEXA_Transport_Plugin *self, const VEXA_Transport_RecvResource_t *r, \
        VEXA_Transport_Port_t p, const VEXA_Transport_Address *a,            \
        int32_t prio);                                                       \
    int VEXA_Transport_##KIND##_impl_unshare_recvresource_rrEA(              \
        VEXA_Transport_Plugin *self, const VEXA_Transport_RecvResource_t *r, \
        VEXA_Transport_Port_t p, const VEXA_Transport_Address *a,            \
        int32_t prio);                                                       \
    int VEXA_Transport_##KIND##_impl_create_sendresource_srEA(               \
        VEXA_Transport_Plugin *self, VEXA_Transport_SendResource_t *r,       \
        const VEXA_Transport_Address *a, VEXA_Transport_Port_t p,            \
        int32_t prio);                                                       \
    void VEXA_Transport_##KIND##_impl_destroy_sendresource_srEA(             \
        VEXA_Transport_Plugin *self, const VEXA_Transport_SendResource_t *r); \
    int VEXA_Transport_##KIND##_impl_share_sendresource_srEA(                \
        VEXA_Transport_Plugin *self, const VEXA_Transport_SendResource_t *r, \
        const VEXA_Transport_Address *a, VEXA_Transport_Port_t p,            \
        int32_t prio);                                                       \
    int VEXA_Transport_##KIND##_impl_unshare_sendresource_srEA(              \
        VEXA_Transport_Plugin *self, const VEXA_Transport_SendResource_t *r, \
        const VEXA_Transport_Address *a, VEXA_Transport_Port_t p,            \
        int32_t prio);                                                       \
    const char *VEXA_Transport_##KIND##_impl_get_class_name_cEA(             \
        VEXA_Transport_Plugin *self);                                        \
    int VEXA_Transport_##KIND##_impl_string_to_address_cEA(                  \
        VEXA_Transport_Plugin *self, VEXA_Transport_Address *a,              \
        const char *text);                                                   \
    int VEXA_Transport_##KIND##_impl_get_receive_interfaces_cEA(             \
        VEXA_Transport_Plugin *self, int32_t *more, int32_t *count,          \
        VEXA_Transport_Interface *array, int32_t size);                      \
    int VEXA_Transport_##KIND##_impl_register_listener_cEA(                  \
        VEXA_Transport_Plugin *self, const VEXA_Transport_Listener *l);      \
    void VEXA_Transport_##KIND##_impl_delete_cEA(VEXA_Transport_Plugin *self, \
                                                 REDAWorker *w)

VEXA_TRANSPORT_WRAPPER_DECLARE(Meta);
VEXA_TRANSPORT_WRAPPER_DECLARE(Trace);

#endif
