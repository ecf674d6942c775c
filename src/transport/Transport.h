/* VEXA_Transport: the one plug-in record every transport fills (UDP, shared
 * memory, intra-process, the meta and trace wrappers, and transports loaded
 * from libraries), the common property heading every transport property,
 * the 16-octet transport address and its texts, the records that cross the
 * interface, and the helpers all transports share: address conversions,
 * address lists with ranges, property verification, copy and finalization,
 * per-worker transport statistics.
 *
 * The records here are a layout contract with plug-ins built elsewhere:
 * fields keep their order and widths.
 *
 * Layer: transport. Threads: the helpers keep no state and take no lock
 * (the statistics registration follows datastruct/WorkerStat.h's rule). The
 * suffix of each operation says what its caller holds: _srEA the sender's
 * area, _rrEA the receiver's, _rEA the receive thread that claimed the
 * resource, _cEA the plug-in-wide serialization; send runs under no lock,
 * from any number of threads at once. */
#ifndef TRANSPORT_TRANSPORT_H
#define TRANSPORT_TRANSPORT_H

#include "datastruct/SequenceNumber.h"
#include "datastruct/Worker.h"
#include "datastruct/WorkerStat.h"

#include "platform/NtpTime.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

/* Transport class ids; a locator's kind is the class id of its transport. */
typedef int32_t VEXA_Transport_ClassId_t;
constexpr VEXA_Transport_ClassId_t VEXA_TRANSPORT_CLASSID_INVALID = -1;
constexpr VEXA_Transport_ClassId_t VEXA_TRANSPORT_CLASSID_ANY = 0;
constexpr VEXA_Transport_ClassId_t VEXA_TRANSPORT_CLASSID_UDPv4 = 1;
constexpr VEXA_Transport_ClassId_t VEXA_TRANSPORT_CLASSID_UDPv6 = 2;
constexpr VEXA_Transport_ClassId_t VEXA_TRANSPORT_CLASSID_INTRA = 3;
constexpr VEXA_Transport_ClassId_t VEXA_TRANSPORT_CLASSID_SHMEM = 0x01000000;
constexpr VEXA_Transport_ClassId_t VEXA_TRANSPORT_CLASSID_TRACE = 999;

/* This implementation's RTPS vendor id, the octets 0x01 0x77 as one number
 * (high octet first): the one value that the message header, INFO_SRC and
 * the UDP ping carry. */
constexpr uint16_t VEXA_TRANSPORT_VENDOR_ID = 0x0177;

/* properties_bitmap bits. */
constexpr int32_t VEXA_TRANSPORT_PROPERTY_BIT_POLLED = 0x1;
constexpr int32_t VEXA_TRANSPORT_PROPERTY_BIT_BUFFER_ALWAYS_LOANED = 0x2;

/* Least gather count a transport may announce. */
constexpr int32_t VEXA_TRANSPORT_GATHER_SEND_BUFFER_COUNT_MIN = 3;

/* Room an address text needs: the IPv4 form, the IPv6 form of this layer,
 * and any IPv6 text an address list may hold. */
constexpr int VEXA_TRANSPORT_ADDRESS_V4_STRING_SIZE = 16;
constexpr int VEXA_TRANSPORT_ADDRESS_V6_STRING_SIZE = 40;
constexpr int VEXA_TRANSPORT_ADDRESS_STRING_BUFFER_SIZE = 46;

typedef int32_t VEXA_Transport_Port_t;

/* 16 octets in network order; IPv4 in the last four, the first twelve 0. */
struct VEXA_Transport_Address {
    uint8_t network_ordered_value[16];
};

/* The common property. The four lists (arrays of strings) are owned by the
 * property and released by VEXA_Transport_Property_finalize. */
struct VEXA_Transport_Property {
    VEXA_Transport_ClassId_t classid;      /* -1 refused by verification */
    int32_t address_bit_count;             /* significant low bits; <= 128 */
    int32_t properties_bitmap;             /* VEXA_TRANSPORT_PROPERTY_BIT_* */
    int32_t gather_send_buffer_count_max;  /* at least 3 */
    int32_t message_size_max;              /* largest message, octets */
    char **allow_interfaces_list;          /* owned; NULL when empty */
    int32_t allow_interfaces_list_length;
    char **deny_interfaces_list;           /* owned; NULL when empty */
    int32_t deny_interfaces_list_length;
    char **allow_multicast_interfaces_list; /* owned; NULL when empty */
    int32_t allow_multicast_interfaces_list_length;
    char **deny_multicast_interfaces_list;  /* owned; NULL when empty */
    int32_t deny_multicast_interfaces_list_length;
    void *domain_participant_ptr;          /* not owned; NULL by default */
};

/* One gather-list entry: in a send, a piece of the message; in a receive,
 * the capacity on entry and the received size on return. */
struct VEXA_Transport_Buffer {
    int32_t length;  /* octets */
    char *pointer;   /* not owned */
};

/* Loan parameter meaning "nothing loaned". */
constexpr int64_t VEXA_TRANSPORT_LOANED_BUFFER_PARAM_NONE = -1;

/* A received message. buffer.pointer is either the caller's receive buffer
 * or memory the transport lends until return_loaned_buffer_rEA. */
struct VEXA_Transport_Message {
    VEXA_Transport_Buffer buffer;  /* octets received */
    int64_t loaned_buffer_param;   /* transport's loan token; -1 none */
};

/* Opaque 8-octet resource handles the transport fills on creation. */
union alignas(8) VEXA_Transport_SendResource_t {
    void *pointer;
    uint64_t value;
};
union alignas(8) VEXA_Transport_RecvResource_t {
    void *pointer;
    uint64_t value;
};

/* One receive interface of a transport. */
struct VEXA_Transport_Interface {
    VEXA_Transport_ClassId_t transport_classid;
    VEXA_Transport_Address address;
    int32_t status;  /* 1 up and running, else 0 */
};

struct VEXA_Transport_Plugin;

/* Told when one of a transport's interfaces changes. */
typedef void (*VEXA_Transport_Listener_OnInterfaceChanged)(
    void *user_data, VEXA_Transport_Plugin *plugin,
    const VEXA_Transport_Interface *changedInterface);
struct VEXA_Transport_Listener {
    VEXA_Transport_Listener_OnInterfaceChanged on_interface_changed;
    void *user_data;  /* travels with the operation; not owned */
};

/* Per-worker transport statistics (one instance per worker). */
struct VEXA_Transport_WorkerStat {
    REDASequenceNumber sent;      /* octets sent: high int32, low uint32 */
    REDASequenceNumber received;  /* octets received */
    JIXNtpTime timeTransportSendEntered;
    JIXNtpTime timeTransportSendSignaled;
    JIXNtpTime timeTransportSendExited;
    JIXNtpTime timeTransportReceiveEntered;
    JIXNtpTime timeTransportReceiveSignaled;
    JIXNtpTime timeTransportReceiveExited;
};

/* ------------------------------------------------------------------------
 * The seventeen operations, in slot order. Every one takes the plug-in
 * first; booleans are int32 1/0. */
typedef int (*VEXA_Transport_SendFunction)(
    VEXA_Transport_Plugin *self, const VEXA_Transport_SendResource_t *resource,
    const VEXA_Transport_Address *destAddress, VEXA_Transport_Port_t destPort,
    int32_t transportPriority, const VEXA_Transport_Buffer *buffers,
    int32_t bufferCount, REDAWorker *worker);
typedef int (*VEXA_Transport_ReceiveFunction)(
    VEXA_Transport_Plugin *self, VEXA_Transport_Message *messageOut,
    const VEXA_Transport_Buffer *receiveBuffer,
    const VEXA_Transport_RecvResource_t *resource, REDAWorker *worker);
typedef void (*VEXA_Transport_ReturnLoanedBufferFunction)(
    VEXA_Transport_Plugin *self, const VEXA_Transport_RecvResource_t *resource,
    VEXA_Transport_Message *message, REDAWorker *worker);
typedef int (*VEXA_Transport_UnblockReceiveFunction)(
    VEXA_Transport_Plugin *self, const VEXA_Transport_RecvResource_t *resource,
    REDAWorker *worker);
typedef int (*VEXA_Transport_CreateRecvResourceFunction)(
    VEXA_Transport_Plugin *self, VEXA_Transport_RecvResource_t *resourceOut,
    VEXA_Transport_Port_t *portInOut,
    const VEXA_Transport_Address *multicastAddress, int32_t transportPriority);
typedef void (*VEXA_Transport_DestroyRecvResourceFunction)(
    VEXA_Transport_Plugin *self, const VEXA_Transport_RecvResource_t *resource);
typedef int (*VEXA_Transport_ShareRecvResourceFunction)(
    VEXA_Transport_Plugin *self, const VEXA_Transport_RecvResource_t *resource,
    VEXA_Transport_Port_t port, const VEXA_Transport_Address *multicastAddress,
    int32_t transportPriority);
typedef int (*VEXA_Transport_CreateSendResourceFunction)(
    VEXA_Transport_Plugin *self, VEXA_Transport_SendResource_t *resourceOut,
    const VEXA_Transport_Address *destAddress, VEXA_Transport_Port_t port,
    int32_t transportPriority);
typedef void (*VEXA_Transport_DestroySendResourceFunction)(
    VEXA_Transport_Plugin *self, const VEXA_Transport_SendResource_t *resource);
typedef int (*VEXA_Transport_ShareSendResourceFunction)(
    VEXA_Transport_Plugin *self, const VEXA_Transport_SendResource_t *resource,
    const VEXA_Transport_Address *destAddress, VEXA_Transport_Port_t port,
    int32_t transportPriority);
typedef const char *(*VEXA_Transport_GetClassNameFunction)(
    VEXA_Transport_Plugin *self);
typedef int (*VEXA_Transport_StringToAddressFunction)(
    VEXA_Transport_Plugin *self, VEXA_Transport_Address *addressOut,
    const char *text);
typedef int (*VEXA_Transport_GetReceiveInterfacesFunction)(
    VEXA_Transport_Plugin *self, int32_t *foundMoreThanProvidedFor,
    int32_t *interfaceReportedCount, VEXA_Transport_Interface *interfaceArray,
    int32_t interfaceArraySize);
typedef int (*VEXA_Transport_RegisterListenerFunction)(
    VEXA_Transport_Plugin *self, const VEXA_Transport_Listener *listener);
typedef void (*VEXA_Transport_DeleteFunction)(VEXA_Transport_Plugin *self,
                                              REDAWorker *worker);

/* The plug-in record. Owned by whoever created the transport; the property
 * pointer stays valid for the plug-in's life. */
struct VEXA_Transport_Plugin {
    const VEXA_Transport_Property *property; /* usually into the plug-in */
    VEXA_Transport_SendFunction send;                                /* 1 */
    VEXA_Transport_ReceiveFunction receive_rEA;                      /* 2 */
    VEXA_Transport_ReturnLoanedBufferFunction return_loaned_buffer_rEA; /* 3 */
    VEXA_Transport_UnblockReceiveFunction unblock_receive_rrEA;      /* 4 */
    VEXA_Transport_CreateRecvResourceFunction create_recvresource_rrEA; /* 5 */
    VEXA_Transport_DestroyRecvResourceFunction destroy_recvresource_rrEA; /* 6 */
    VEXA_Transport_ShareRecvResourceFunction share_recvresource_rrEA;   /* 7 */
    VEXA_Transport_ShareRecvResourceFunction unshare_recvresource_rrEA; /* 8 */
    VEXA_Transport_CreateSendResourceFunction create_sendresource_srEA; /* 9 */
    VEXA_Transport_DestroySendResourceFunction destroy_sendresource_srEA; /* 10 */
    VEXA_Transport_ShareSendResourceFunction share_sendresource_srEA;   /* 11 */
    VEXA_Transport_ShareSendResourceFunction unshare_sendresource_srEA; /* 12 */
    VEXA_Transport_GetClassNameFunction get_class_name_cEA;          /* 13 */
    VEXA_Transport_StringToAddressFunction string_to_address_cEA;    /* 14 */
    VEXA_Transport_GetReceiveInterfacesFunction get_receive_interfaces_cEA; /* 15 */
    VEXA_Transport_RegisterListenerFunction register_listener_cEA;   /* 16 */
    VEXA_Transport_DeleteFunction delete_cEA;                        /* 17 */
};

/* The layout contract, on 64-bit and 32-bit builds alike. */
static_assert(sizeof(VEXA_Transport_Address) == 16, "address is 16 octets");
static_assert(sizeof(VEXA_Transport_SendResource_t) == 8 &&
                  sizeof(VEXA_Transport_RecvResource_t) == 8,
              "resource handles are 8 octets");
static_assert(offsetof(VEXA_Transport_Buffer, pointer) == sizeof(void *),
              "buffer: int32 length, then the pointer");
static_assert(offsetof(VEXA_Transport_Message, loaned_buffer_param) ==
                  sizeof(VEXA_Transport_Buffer),
              "message: the buffer, then the loan parameter");
static_assert(sizeof(VEXA_Transport_Message) == sizeof(VEXA_Transport_Buffer) + 8 ||
                  sizeof(void *) == 4,
              "message: 24 octets on 64-bit builds");
static_assert(offsetof(VEXA_Transport_Property, domain_participant_ptr) ==
                  (sizeof(void *) == 8 ? 88 : 52),
              "property: fourteen fields in order");
static_assert(offsetof(VEXA_Transport_Plugin, property) == 0 &&
                  offsetof(VEXA_Transport_Plugin, delete_cEA) ==
                      17 * sizeof(void (*)()),
              "plug-in: the property pointer, then seventeen slots");
static_assert(sizeof(VEXA_Transport_WorkerStat) == 64,
              "statistics: eight 64-bit fields");

/* ------------------------------------------------------------------------
 * Addresses (no lock, no allocation) */

/* Returns: 1 when address is IPv4 multicast (224.0.0.0/4 with the first
 * twelve octets 0) or IPv6 multicast (first octet 0xFF). */
inline int VEXA_Transport_Address_is_multicast(const VEXA_Transport_Address *address)
{
    const uint8_t *o = address->network_ordered_value;
    if (o[0] == 0xFF) return 1;
    /* The first twelve octets zero, tested in two words: every send asks. */
    uint64_t head;
    uint32_t middle;
    std::memcpy(&head, o, 8);
    std::memcpy(&middle, o + 8, 4);
    if ((head | middle) != 0) return 0;
    return (o[12] & 0xF0) == 0xE0;
}

/* Zeroes address, then parses a dotted quad into the last four octets or,
 * failing that, any IPv6 text into all sixteen.
 * Returns: 1, or 0 with the address all zero. */
int VEXA_Transport_Address_from_string(VEXA_Transport_Address *address,
                                       const char *text);
/* Writes the IPv6 form whatever the address holds. Returns: 1, or 0. */
int VEXA_Transport_Address_to_string(const VEXA_Transport_Address *address,
                                     char *buffer, int size);
/* Writes "%d.%d.%d.%d" of octets 12 to 15. Returns: 1, or 0 (nothing
 * written) when size is below 16. */
int VEXA_Transport_v4Address_to_string(const VEXA_Transport_Address *address,
                                       char *buffer, int size);
/* Writes eight upper-case four-digit groups separated by ':', never
 * compressed. Returns: 1, or 0 (nothing written) when size is below 40. */
int VEXA_Transport_v6Address_to_string(const VEXA_Transport_Address *address,
                                       char *buffer, int size);
/* Writes "<>", then the IPv4 form for family 1 or the IPv6 form for 2;
 * another family logs "family not supported". Requires: size >= 3.
 * Returns: 1, or 0. */
int VEXA_Transport_Address_to_string_with_protocol_family_format(
    const VEXA_Transport_Address *address, char *buffer, int size,
    int family);
/* Returns: octets 12 to 15 as a big-endian number. */
uint32_t VEXA_Transport_Address_to_ipv4_host_byte(
    const VEXA_Transport_Address *address);
/* Zeroes octets 0 to 11 and stores value big-endian in 12 to 15. */
void VEXA_Transport_Address_from_ipv4_host_byte(VEXA_Transport_Address *address,
                                                uint32_t value);
/* Returns: 1 when the lowest bitCount bits (octet 15 holding the lowest)
 * are equal; 1 for a count of 0 or less. */
int VEXA_Transport_Address_bits_are_equal(const VEXA_Transport_Address *a,
                                          const VEXA_Transport_Address *b,
                                          int32_t bitCount);
/* Debug printing through the debug printer. */
void VEXA_Transport_Address_print(const VEXA_Transport_Address *address,
                                  const char *name, int indent);
void VEXA_Transport_Interface_print(const VEXA_Transport_Interface *iface,
                                    const char *name, int indent);

/* ------------------------------------------------------------------------
 * Address lists: comma-separated addresses and ranges "[first,last]". */

/* Counts the addresses text describes. Returns: 1 with *count, or 0
 * (logged) with *count -1. An empty list counts 0. */
int VEXA_Transport_get_number_of_addresses_in_string(const char *text,
                                                     int32_t *count);
/* Copies the text of the index-th address (from 0) into buffer, which holds
 * VEXA_TRANSPORT_ADDRESS_STRING_BUFFER_SIZE octets. Returns: 1, or 0. */
int VEXA_Transport_get_address(const char *text, uint32_t index, char *buffer);
/* Sizes the range first..last (*count), and with a buffer writes the
 * address of list index wanted when offset <= wanted < offset + count.
 * Returns: 1, or 0 with *count 0xFFFFFFFF for a refused range. */
int VEXA_Transport_get_range_size(const char *first, const char *last,
                                  int32_t offset, uint32_t wanted,
                                  char *buffer, uint32_t *count);

/* ------------------------------------------------------------------------
 * Property helpers */

/* Runs every check (class id, gather count, address bit count), logging
 * each failure as a warning. Returns: 1 when all pass, else 0. */
int VEXA_Transport_Property_verify(const VEXA_Transport_Property *property);
/* Deep copy: the record bit for bit, then fresh copies of the four lists.
 * Returns: 1, or 0 (logged); what was copied stays, for finalize. */
int VEXA_Transport_Property_copy(VEXA_Transport_Property *destination,
                                 const VEXA_Transport_Property *source);
/* Frees the four lists and clears their pointers and lengths. */
void VEXA_Transport_Property_finalize(VEXA_Transport_Property *property);
/* Returns: the common property names, ended by an empty name. */
const char *const *VEXA_Transport_Property_get_common_properties();
/* Returns: a heap copy of text (string kind), or NULL for NULL or when
 * memory is short. */
char *VEXA_Transport_String_dup(const char *text);

/* ------------------------------------------------------------------------
 * Per-worker statistics */

/* The registration; NULL until VEXA_Transport_WorkerStat_init succeeded.
 * Kept under the per-worker statistics rule (datastruct/WorkerStat.h). */
extern REDAObjectPerWorker *VEXA_TRANSPORT_STAT_PER_WORKER;

/* Registers the per-worker statistics object. Returns: 1, or 0 (logged). */
int VEXA_Transport_WorkerStat_init(REDAWorkerFactory *factory);
/* Destroys the registration (every worker's instance). */
void VEXA_Transport_WorkerStat_finalize(REDAWorkerFactory *factory,
                                        REDAObjectPerWorker *registration);
/* Returns: a zero-filled record, or NULL. Free with _delete. */
VEXA_Transport_WorkerStat *VEXA_Transport_WorkerStat_new();
void VEXA_Transport_WorkerStat_delete(VEXA_Transport_WorkerStat *stat);
void VEXA_Transport_WorkerStat_print(const VEXA_Transport_WorkerStat *stat,
                                     const char *name, int indent);
/* Returns: the worker's statistics when instrumentation bit 0x100 and
 * submodule are on and the registration exists (*wanted 1), else NULL with
 * *wanted 0; NULL with *wanted 1 means the object could not be had. */
/* The part of _get past the registration test, out of line. */
VEXA_Transport_WorkerStat *VEXA_Transport_WorkerStat_getRegistered(REDAWorker *worker,
                                                                   int submodule, int *wanted);
/* The registration test is inline: without it (the usual case) a send or a
 * receive pays a load, not a call. */
inline VEXA_Transport_WorkerStat *VEXA_Transport_WorkerStat_get(REDAWorker *worker,
                                                                int submodule, int *wanted)
{
    if (REDAWorkerStat_registration(&VEXA_TRANSPORT_STAT_PER_WORKER) == nullptr) {
        *wanted = 0;
        return nullptr;
    }
    return VEXA_Transport_WorkerStat_getRegistered(worker, submodule, wanted);
}

#endif
