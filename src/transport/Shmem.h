/* VEXA_Transport_Shmem: the shared-memory transport between processes of
 * one host. Every receive port owns a System V segment holding a concurrent
 * queue, an inter-process mutex serializing the writers' reservations and a
 * binary semaphore waking the reader, all found by keys computed from the
 * port. A sender reserves a slot under the mutex, copies outside it and
 * signals; the reader lends messages in place until the loan is returned and
 * skips slots of writers that died or stalled. The segment is written by
 * other processes: everything read from it is checked before use.
 * No multicast, no address texts, one interface; class name "shmem".
 * Layer: transport. Threads: send from any thread (the plug-in's send mutex
 * serializes attaching); one receive thread per receive resource; unblock
 * from any thread. */
#ifndef TRANSPORT_SHMEM_H
#define TRANSPORT_SHMEM_H

#include "transport/Transport.h"

#include "datastruct/ConcurrentQueue.h"

#include "platform/Clock.h"
#include "platform/Semaphore.h"
#include "platform/sharedMemorySegment.h"

#include <cstdint>

/* The older class id a shared-memory transport may also be built with. */
constexpr VEXA_Transport_ClassId_t VEXA_TRANSPORT_CLASSID_SHMEM_510 = 2;

/* The shared-memory property. The caller lays it out; the common part's
 * interface lists stay the caller's. */
struct VEXA_Transport_Shmem_Property {
    VEXA_Transport_Property parent;   /* class id 0x01000000 (or 2), 0 address bits */
    int32_t received_message_count_max; /* queue slots; >= 1 */
    int32_t receive_buffer_size;      /* octets of queued data; >= message_size_max */
    int32_t segmentKeyOffset;         /* segment key = port x factor + offset */
    int32_t segmentKeyFactor;
    int32_t semaphoreKeyOffset;       /* semaphore key = port x factor + offset */
    int32_t semaphoreKeyFactor;
    int32_t mutexKeyOffset;           /* mutex key = port x factor + offset */
    int32_t mutexKeyFactor;
    VEXA_Transport_Address snifferAddress; /* traffic mirror destination */
    int32_t snifferPort;              /* mirror port; bit 31: protocol major 1 */
    int32_t maxAllowedWriterDurationMillisec; /* longest half-written slot of a live writer */
    int32_t CORE_6518_unit_test_disable_shmem; /* 1: receive resources refused */
    int32_t reserved;
};

#define VEXA_TRANSPORT_SHMEM_PROPERTY_DEFAULT                                 \
    {{VEXA_TRANSPORT_CLASSID_SHMEM, 0,                                        \
      VEXA_TRANSPORT_PROPERTY_BIT_BUFFER_ALWAYS_LOANED, 1024, 65536, nullptr, \
      0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr},                        \
     64, 1048576, 0x400000, 1, 0x800000, 1, 0xB00000, 1,                      \
     {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 239, 255, 1, 2}},                  \
     7399, 1000, 0, 0}

/* The transport header at the start of the segment's user area (offset 16
 * of the System V segment); the queue follows at queueOffset. Host order. */
struct VEXA_Transport_Shmem_SegmentHeader {
    uint32_t cookie;       /* VEXA_TRANSPORT_SHMEM_COOKIE */
    int16_t majorVersion;  /* 2, or 1 */
    int16_t minorVersion;  /* 0 */
    int32_t queueOffset;   /* 24: from this header to the queue */
    int32_t generation;    /* raised whenever a reader deletes or replaces it */
    int32_t segmentSize;   /* user area size requested: queue size + 24 */
    int32_t reserved;      /* 0 */
};
static_assert(sizeof(VEXA_Transport_Shmem_SegmentHeader) == 24,
              "the transport header is 24 octets");

constexpr uint32_t VEXA_TRANSPORT_SHMEM_COOKIE = 0xce444453u;
constexpr int32_t VEXA_TRANSPORT_SHMEM_QUEUE_OFFSET = 24;

/* A slot the reader skipped while its writer was still alive. Its space
 * stays held until that writer commits it or dies. */
struct VEXA_Transport_Shmem_SkippedSlot {
    int32_t slot;  /* queue slot */
    int32_t pid;   /* its writer */
};

/* A receive resource or a send resource. Owned by the plug-in's caller
 * through the 8-octet handle; the segment, mutex and semaphore handles are
 * this process's views of objects in the system. */
struct VEXA_Transport_Shmem_Resource {
    int32_t port;
    JIXOsapiSharedMemorySemMutexHandle mutex;     /* segment mutex */
    JIXOsapiSharedMemorySemMutexHandle semaphore; /* reader's wake-up */
    JIXOsapiSharedMemorySegmentHandle segment;    /* with the mapped address */
    VEXA_Transport_Shmem_SegmentHeader *header;   /* into the segment; NULL when none */
    REDAConcurrentQueue queue;                    /* attached in the segment */
    int32_t generationOrUnblock; /* send: generation seen at attach; receive:
                                    the unblock flag (atomic, sticky) */
    int32_t attached;            /* send: 1 while attached */
    int32_t sendsInFlight;       /* send: sends using the attachment (atomic) */
    int32_t reattaching;         /* send: 1 while a send attaches again (atomic) */
    /* Receive only: slots skipped with their writer alive (owned array of
     * skippedCapacity entries, at least the queue's slot count + 1; NULL for
     * send resources). */
    VEXA_Transport_Shmem_SkippedSlot *skipped;
    int32_t skippedCount;
    int32_t skippedCapacity;
    /* Receive only: the watch on the slot at the read position that a
     * receive returning without a message leaves to the next receive (a
     * polled receive returns after every look), so a writer's time in its
     * slot runs on across receives: the newest snapshot, the time the
     * watch began, and 1 while they hold. */
    REDAConcurrentQueueStateInfo watchState;
    JIXNtpTime watchStart;
    int32_t watchKept;
};

/* Creates the transport from property (copied) or the defaults; clock may
 * be NULL (a monotonic or system clock is then made for stuck-writer time-
 * outs, and no per-worker times are taken).
 * Returns: the plug-in, or NULL (logged). Ownership: the caller owns it;
 * free with its delete_cEA slot. */
VEXA_Transport_Plugin *VEXA_Transport_Shmem_newI(
    const VEXA_Transport_Shmem_Property *property, JIXClock *clock);

/* Returns: 1 unless a receive resource creation found the transport
 * unusable (a segment it could not create, or the disable property). */
int VEXA_Transport_Shmem_is_valid(VEXA_Transport_Plugin *self);

/* Attaches a send resource to the receiver of port.
 * Returns: 1, or 0 (quiet when no receiver exists). */
int VEXA_Transport_Shmem_attach_writer(VEXA_Transport_Plugin *self,
                                       VEXA_Transport_Shmem_Resource *resource,
                                       int32_t port);

/* Returns: 1 when header carries the cookie, majorVersion and a segment size
 * of at least sizeNeeded, else 0 (logged). */
int VEXA_Transport_Shmem_is_segment_compatible(
    const VEXA_Transport_Shmem_SegmentHeader *header, int sizeNeeded,
    int majorVersion);

/* Attaches queue to the queue of a segment whose user area (header
 * included) is userSize octets, after checking the header's cookie, major
 * version and queue offset and the queue's layout against the real size.
 * Returns: 1, or 0 (logged) when anything lies outside. */
int VEXA_Transport_Shmem_attachQueueChecked(
    REDAConcurrentQueue *queue, VEXA_Transport_Shmem_SegmentHeader *header,
    int userSize, int majorVersion);

/* Discards the reserved slot at the read position of a dead writer: stores
 * the reserved size and no owner, reads it and finishes the read at once.
 * Requires: the reader; state is a snapshot naming the slot. */
void VEXA_Transport_Shmem_deStuckWriter_readEA(
    REDAConcurrentQueue *queue, const REDAConcurrentQueueStateInfo *state);

/* The operations, in slot order. */
int VEXA_Transport_Shmem_send(VEXA_Transport_Plugin *self,
                              const VEXA_Transport_SendResource_t *resource,
                              const VEXA_Transport_Address *destAddress,
                              VEXA_Transport_Port_t destPort,
                              int32_t transportPriority,
                              const VEXA_Transport_Buffer *buffers,
                              int32_t bufferCount, REDAWorker *worker);
int VEXA_Transport_Shmem_receive_rEA(
    VEXA_Transport_Plugin *self, VEXA_Transport_Message *messageOut,
    const VEXA_Transport_Buffer *receiveBuffer,
    const VEXA_Transport_RecvResource_t *resource, REDAWorker *worker);
void VEXA_Transport_Shmem_return_loaned_buffer_rEA(
    VEXA_Transport_Plugin *self, const VEXA_Transport_RecvResource_t *resource,
    VEXA_Transport_Message *message, REDAWorker *worker);
int VEXA_Transport_Shmem_unblock_receive_rrEA(
    VEXA_Transport_Plugin *self, const VEXA_Transport_RecvResource_t *resource,
    REDAWorker *worker);
int VEXA_Transport_Shmem_create_recvresource_rrEA(
    VEXA_Transport_Plugin *self, VEXA_Transport_RecvResource_t *resourceOut,
    VEXA_Transport_Port_t *portInOut,
    const VEXA_Transport_Address *multicastAddress, int32_t transportPriority);
void VEXA_Transport_Shmem_destroy_recvresource_rrEA(
    VEXA_Transport_Plugin *self, const VEXA_Transport_RecvResource_t *resource);
int VEXA_Transport_Shmem_share_recvresource_rrEA(
    VEXA_Transport_Plugin *self, const VEXA_Transport_RecvResource_t *resource,
    VEXA_Transport_Port_t port, const VEXA_Transport_Address *multicastAddress,
    int32_t transportPriority);
int VEXA_Transport_Shmem_unshare_recvresource_rrEA(
    VEXA_Transport_Plugin *self, const VEXA_Transport_RecvResource_t *resource,
    VEXA_Transport_Port_t port, const VEXA_Transport_Address *multicastAddress,
    int32_t transportPriority);
int VEXA_Transport_Shmem_create_sendresource_srEA(
    VEXA_Transport_Plugin *self, VEXA_Transport_SendResource_t *resourceOut,
    const VEXA_Transport_Address *destAddress, VEXA_Transport_Port_t port,
    int32_t transportPriority);
void VEXA_Transport_Shmem_destroy_sendresource_srEA(
    VEXA_Transport_Plugin *self, const VEXA_Transport_SendResource_t *resource);
int VEXA_Transport_Shmem_share_sendresource_srEA(
    VEXA_Transport_Plugin *self, const VEXA_Transport_SendResource_t *resource,
    const VEXA_Transport_Address *destAddress, VEXA_Transport_Port_t port,
    int32_t transportPriority);
int VEXA_Transport_Shmem_unshare_sendresource_srEA(
    VEXA_Transport_Plugin *self, const VEXA_Transport_SendResource_t *resource,
    const VEXA_Transport_Address *destAddress, VEXA_Transport_Port_t port,
    int32_t transportPriority);
const char *VEXA_Transport_Shmem_get_class_name_cEA(VEXA_Transport_Plugin *self);
int VEXA_Transport_Shmem_string_to_address_cEA(VEXA_Transport_Plugin *self,
                                               VEXA_Transport_Address *addressOut,
                                               const char *text);
int VEXA_Transport_Shmem_get_receive_interfaces_cEA(
    VEXA_Transport_Plugin *self, int32_t *foundMoreThanProvidedFor,
    int32_t *interfaceReportedCount, VEXA_Transport_Interface *interfaceArray,
    int32_t interfaceArraySize);
int VEXA_Transport_Shmem_register_listener_cEA(
    VEXA_Transport_Plugin *self, const VEXA_Transport_Listener *listener);
void VEXA_Transport_Shmem_delete_cEA(VEXA_Transport_Plugin *self,
                                     REDAWorker *worker);

#endif
