/* VEXA_Transport_Intra: the intra-process transport. Whatever the
 * destination, a send appends the gathered message to the instance's one
 * in-memory queue, and a receive on any of its receive resources takes the
 * next message from it, loaned in place. No addresses, no multicast, one
 * interface; class name "intra".
 * Layer: transport. Threads: send from any number of threads (a send mutex
 * covers a send's reservation, copy and commit); receive and loan returns
 * from one receive thread at a time per instance, as the receiver
 * serializes them; unblock from any other thread. */
#ifndef TRANSPORT_INTRA_H
#define TRANSPORT_INTRA_H

#include "transport/Transport.h"

#include "platform/Clock.h"

/* The intra-process property: the common one, then the queue limits. */
struct VEXA_Transport_Intra_Property {
    VEXA_Transport_Property parent;      /* class id 3, 0 address bits */
    int32_t received_message_count_max;  /* most messages queued; >= 1 */
    int32_t receive_buffer_size;         /* octets queued; >= message_size_max */
};

/* Defaults used when no property is given. */
#define VEXA_TRANSPORT_INTRA_PROPERTY_DEFAULT                               \
    {{VEXA_TRANSPORT_CLASSID_INTRA, 0,                                      \
      VEXA_TRANSPORT_PROPERTY_BIT_BUFFER_ALWAYS_LOANED, 1024, 9216, nullptr, \
      0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr},                      \
     10, 92160}

/* Creates an instance from property (copied; its interface lists are
 * shared with the caller, not duplicated) or the defaults. clock may be
 * NULL: the statistics times are then never taken.
 * Returns: the plug-in, or NULL (logged). Ownership: the caller owns it;
 * free with its delete_cEA slot. */
VEXA_Transport_Plugin *VEXA_Transport_Intra_newI(
    const VEXA_Transport_Intra_Property *property, JIXClock *clock);

/* The operations, in slot order. */
int VEXA_Transport_Intra_send(VEXA_Transport_Plugin *self,
                              const VEXA_Transport_SendResource_t *resource,
                              const VEXA_Transport_Address *destAddress,
                              VEXA_Transport_Port_t destPort,
                              int32_t transportPriority,
                              const VEXA_Transport_Buffer *buffers,
                              int32_t bufferCount, REDAWorker *worker);
int VEXA_Transport_Intra_receive_rEA(
    VEXA_Transport_Plugin *self, VEXA_Transport_Message *messageOut,
    const VEXA_Transport_Buffer *receiveBuffer,
    const VEXA_Transport_RecvResource_t *resource, REDAWorker *worker);
void VEXA_Transport_Intra_return_loaned_buffer_rEA(
    VEXA_Transport_Plugin *self, const VEXA_Transport_RecvResource_t *resource,
    VEXA_Transport_Message *message, REDAWorker *worker);
int VEXA_Transport_Intra_unblock_receive_rrEA(
    VEXA_Transport_Plugin *self, const VEXA_Transport_RecvResource_t *resource,
    REDAWorker *worker);
int VEXA_Transport_Intra_create_recvresource_rrEA(
    VEXA_Transport_Plugin *self, VEXA_Transport_RecvResource_t *resourceOut,
    VEXA_Transport_Port_t *portInOut,
    const VEXA_Transport_Address *multicastAddress, int32_t transportPriority);
/* Slots 6 and 10: resources of this transport hold nothing. */
void VEXA_Transport_Intra_destroySendOrRecvResource_xrEA(
    VEXA_Transport_Plugin *self, const void *resource);
int VEXA_Transport_Intra_share_recvresource_rrEA(
    VEXA_Transport_Plugin *self, const VEXA_Transport_RecvResource_t *resource,
    VEXA_Transport_Port_t port, const VEXA_Transport_Address *multicastAddress,
    int32_t transportPriority);
int VEXA_Transport_Intra_unshare_recvresource_rrEA(
    VEXA_Transport_Plugin *self, const VEXA_Transport_RecvResource_t *resource,
    VEXA_Transport_Port_t port, const VEXA_Transport_Address *multicastAddress,
    int32_t transportPriority);
int VEXA_Transport_Intra_create_sendresource_srEA(
    VEXA_Transport_Plugin *self, VEXA_Transport_SendResource_t *resourceOut,
    const VEXA_Transport_Address *destAddress, VEXA_Transport_Port_t port,
    int32_t transportPriority);
int VEXA_Transport_Intra_share_sendresource_srEA(
    VEXA_Transport_Plugin *self, const VEXA_Transport_SendResource_t *resource,
    const VEXA_Transport_Address *destAddress, VEXA_Transport_Port_t port,
    int32_t transportPriority);
int VEXA_Transport_Intra_unshare_sendresource_srEA(
    VEXA_Transport_Plugin *self, const VEXA_Transport_SendResource_t *resource,
    const VEXA_Transport_Address *destAddress, VEXA_Transport_Port_t port,
    int32_t transportPriority);
const char *VEXA_Transport_Intra_get_class_name_cEA(VEXA_Transport_Plugin *self);
int VEXA_Transport_Intra_string_to_address_cEA(VEXA_Transport_Plugin *self,
                                               VEXA_Transport_Address *addressOut,
                                               const char *text);
int VEXA_Transport_Intra_get_receive_interfaces_cEA(
    VEXA_Transport_Plugin *self, int32_t *foundMoreThanProvidedFor,
    int32_t *interfaceReportedCount, VEXA_Transport_Interface *interfaceArray,
    int32_t interfaceArraySize);
int VEXA_Transport_Intra_register_listener_cEA(
    VEXA_Transport_Plugin *self, const VEXA_Transport_Listener *listener);
void VEXA_Transport_Intra_delete_cEA(VEXA_Transport_Plugin *self,
                                     REDAWorker *worker);

#endif
