/* VEXA_Transport: address conversions, property helpers and per-worker
 * statistics shared by every transport. Address lists live in
 * TransportAddressList.cpp. */
#include "transport/Transport.h"

#include "transport/TransportLog.h"

#include "datastruct/RedaLog.h"
#include "datastruct/String.h"
#include "datastruct/WorkerStatRecord.h"

#include "platform/Heap.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

namespace {

// Converts transport addresses between text, octets and numbers, checks and deep-copies transport
// properties, and manages the per-worker statistics registration. The address functions work on
// the 16-octet form with IPv4 in octets 12 to 15, and write only into memory the caller supplies.
// A property copy owns its four string lists, built by copyList and released by finalizeList, so
// each copy, even a failed one, has to end in VEXA_Transport_Property_finalize. The statistics
// functions share one global registration, which must be set up by VEXA_Transport_WorkerStat_init
// before any worker record can be fetched.
constexpr int SUBMODULE = VEXA_TRANSPORT_SUBMODULE_MASK_COMMON;

// The arguments have to follow the format: method name, actual count, least count.
const JIXLogMessageRecord LOG_GATHER_TOO_SMALL_sdd = {
    0x2081001, "%s: gather_send_buffer_count_max %d < min %d\n"};

/* Duplicates length strings of source into a new array at *destination.
 * Returns: 1, or 0 when an allocation fails or a string is NULL. */
int copyList(char ***destination, char *const *source, int32_t length)
{
    // A null source is a success whatever its length, and *destination is left as it was.
    // VEXA_Transport_Property_copy therefore nulls the pointer beforehand.
    if (source == nullptr) return 1;
    char **array = nullptr;
    // A length of 0 or less allocates nothing, and *destination becomes null.
    if (length > 0 &&
        JIXOsapiHeap_allocateArray(&array, length, char *) == nullptr) {
        return 0;
    }
    *destination = array;
    // The array is already stored in *destination at this point, so when a later string fails, the
    // strings copied so far can still be reached and freed by finalizeList.
    for (int32_t i = 0; i < length; ++i) {
        if (source[i] == nullptr) return 0;
        array[i] = VEXA_Transport_String_dup(source[i]);
        if (array[i] == nullptr) return 0;
    }
    return 1;
}

// Frees the strings before the array that holds their pointers. Nulling the list afterwards makes
// a second call return at once instead of freeing twice.
void finalizeList(char ***list, int32_t *length)
{
    if (*list == nullptr) return;
    for (int32_t i = 0; i < *length; ++i) {
        if ((*list)[i] != nullptr) JIXOsapiHeap_freeString((*list)[i]);
    }
    JIXOsapiHeap_freeArray(*list);
    *list = nullptr;
    *length = 0;
}

// The fraction is printed as its raw unsigned number, not as decimal places of a second.
void printTime(const JIXNtpTime *time, const char *name, int indent)
{
    REDAString_printIndent(indent);
    JIXLog_debug("%s: {%d, %u}\n", name, static_cast<int>(time->sec),
                 static_cast<unsigned>(time->frac));
}

}  // namespace

// Init and finalize pass the address of this variable on, and
// VEXA_Transport_WorkerStat_getRegistered reads it through REDAWorkerStat_registration, not
// directly.
REDAObjectPerWorker *VEXA_TRANSPORT_STAT_PER_WORKER = nullptr;

/* ------------------------------------------------------------------------
 * Addresses */

int VEXA_Transport_Address_from_string(VEXA_Transport_Address *address,
                                       const char *text)
{
    // Clearing first gives an IPv4 result its twelve leading zero octets, since the first parse
    // writes only octets 12 to 15. It also leaves null text with an all-zero address.
    std::memset(address, 0, sizeof *address);
    if (text == nullptr) return 0;
    if (inet_pton(AF_INET, text, &address->network_ordered_value[12]) == 1) {
        return 1;
    }
    if (inet_pton(AF_INET6, text, address->network_ordered_value) == 1) {
        return 1;
    }
    // Keeps the promise of an all-zero address on failure, whatever the failed parses may have
    // written.
    std::memset(address, 0, sizeof *address);
    return 0;
}

int VEXA_Transport_Address_to_string(const VEXA_Transport_Address *address,
                                     char *buffer, int size)
{
    return VEXA_Transport_v6Address_to_string(address, buffer, size);
}

int VEXA_Transport_v4Address_to_string(const VEXA_Transport_Address *address,
                                       char *buffer, int size)
{
    if (size < VEXA_TRANSPORT_ADDRESS_V4_STRING_SIZE) return 0;
    const uint8_t *o = address->network_ordered_value;
    std::snprintf(buffer, static_cast<size_t>(size), "%d.%d.%d.%d", o[12],
                  o[13], o[14], o[15]);
    return 1;
}

int VEXA_Transport_v6Address_to_string(const VEXA_Transport_Address *address,
                                       char *buffer, int size)
{
    if (size < VEXA_TRANSPORT_ADDRESS_V6_STRING_SIZE) return 0;
    const uint8_t *o = address->network_ordered_value;
    char *out = buffer;
    for (int group = 0; group < 8; ++group) {
        // Seven groups take five characters each and the last one four, which with the terminator
        // makes 7 * 5 + 4 + 1 = 40. The limit of 6 fits one group, its colon and a terminator,
        // which the next group overwrites.
        std::snprintf(out, 6, group == 7 ? "%02X%02X" : "%02X%02X:",
                      o[2 * group], o[2 * group + 1]);
        out += group == 7 ? 4 : 5;
    }
    return 1;
}

int VEXA_Transport_Address_to_string_with_protocol_family_format(
    const VEXA_Transport_Address *address, char *buffer, int size, int family)
{
    // Copies the terminator as well, so a buffer of 3 octets or more holds a valid string even
    // when the family is unknown or the size is too small for the address.
    if (size >= 3) std::memcpy(buffer, "<>", 3);
    if (family == 1) {
        return VEXA_Transport_v4Address_to_string(address, buffer, size);
    }
    if (family == 2) {
        return VEXA_Transport_v6Address_to_string(address, buffer, size);
    }
    VEXA_TransportLog_exception(SUBMODULE, &JIX_LOG_ANY_s,
                                "family not supported");
    return 0;
}

uint32_t VEXA_Transport_Address_to_ipv4_host_byte(
    const VEXA_Transport_Address *address)
{
    const uint8_t *o = address->network_ordered_value;
    return (static_cast<uint32_t>(o[12]) << 24) |
           (static_cast<uint32_t>(o[13]) << 16) |
           (static_cast<uint32_t>(o[14]) << 8) | static_cast<uint32_t>(o[15]);
}

void VEXA_Transport_Address_from_ipv4_host_byte(VEXA_Transport_Address *address,
                                                uint32_t value)
{
    uint8_t *o = address->network_ordered_value;
    // VEXA_Transport_Address_is_multicast recognises an IPv4 group only when these twelve octets
    // are 0, so leftovers from an earlier address must not survive.
    std::memset(o, 0, 12);
    o[12] = static_cast<uint8_t>(value >> 24);
    o[13] = static_cast<uint8_t>(value >> 16);
    o[14] = static_cast<uint8_t>(value >> 8);
    o[15] = static_cast<uint8_t>(value);
}

int VEXA_Transport_Address_bits_are_equal(const VEXA_Transport_Address *a,
                                          const VEXA_Transport_Address *b,
                                          int32_t bitCount)
{
    if (bitCount <= 0) return 1;
    // A larger count would make s negative and the index of the first octet fall before the array.
    if (bitCount > 128) bitCount = 128;
    /* s leading bits are ignored; octet s / 8 is compared under the mask of
     * its low 8 - s % 8 bits, every later octet whole. */
    const int s = 128 - bitCount;
    // For a bitCount of 20, s is 108, first is 13 and the mask is 0xFF >> 4 = 0x0F: the low half
    // of octet 13 is compared, then octets 14 and 15 whole. For 128, s is 0 and all sixteen octets
    // count.
    const int first = s / 8;
    const unsigned mask = 0xFFu >> (s % 8);
    const uint8_t *x = a->network_ordered_value;
    const uint8_t *y = b->network_ordered_value;
    if (((x[first] ^ y[first]) & mask) != 0) return 0;
    for (int i = first + 1; i < 16; ++i) {
        if (x[i] != y[i]) return 0;
    }
    return 1;
}

void VEXA_Transport_Address_print(const VEXA_Transport_Address *address,
                                  const char *name, int indent)
{
    // Exactly the size the IPv6 form asks for, so the conversion below cannot refuse and leave
    // text unset.
    char text[VEXA_TRANSPORT_ADDRESS_V6_STRING_SIZE];
    VEXA_Transport_v6Address_to_string(address, text, sizeof text);
    REDAString_printIndent(indent);
    if (name != nullptr) JIXLog_debug("%s: ", name);
    JIXLog_debug("%s\n", text);
}

void VEXA_Transport_Interface_print(const VEXA_Transport_Interface *iface,
                                    const char *name, int indent)
{
    REDAString_printIndent(indent);
    if (name != nullptr) JIXLog_debug("%s:\n", name);
    REDAString_printIndent(indent + 1);
    JIXLog_debug("transport classid: %d\n",
                 static_cast<int>(iface->transport_classid));
    VEXA_Transport_Address_print(&iface->address, "address", indent + 1);
}

/* ------------------------------------------------------------------------
 * Property helpers */

int VEXA_Transport_Property_verify(const VEXA_Transport_Property *property)
{
    // The checks only ever clear ok and none returns early, so one call reports every problem in
    // the property.
    int ok = 1;
    // Only -1 is refused; VEXA_TRANSPORT_CLASSID_ANY, which is 0, passes.
    if (property->classid == VEXA_TRANSPORT_CLASSID_INVALID) {
        VEXA_TransportLog_warn(SUBMODULE, &JIX_LOG_ANY_FAILURE_s,
                               "invalid classid");
        ok = 0;
    }
    if (property->gather_send_buffer_count_max <
        VEXA_TRANSPORT_GATHER_SEND_BUFFER_COUNT_MIN) {
        /* Written straight to the log output, without a context. */
        if (VEXA_Transport_Log_enabled(JIX_LOG_BIT_WARN, SUBMODULE)) {
            JIXLog_print(&LOG_GATHER_TOO_SMALL_sdd,
                         "VEXA_Transport_Property_verify",
                         static_cast<int>(property->gather_send_buffer_count_max),
                         VEXA_TRANSPORT_GATHER_SEND_BUFFER_COUNT_MIN);
        }
        ok = 0;
    }
    // The unsigned cast catches negative counts with the same test: -1 becomes 4294967295, which
    // is above 128. Both 0 and 128 pass.
    if (static_cast<uint32_t>(property->address_bit_count) > 128u) {
        VEXA_TransportLog_warn(SUBMODULE, &JIX_LOG_INVALID_s,
                               "address_bit_count");
        ok = 0;
    }
    return ok;
}

int VEXA_Transport_Property_copy(VEXA_Transport_Property *destination,
                                 const VEXA_Transport_Property *source)
{
    *destination = *source;
    // After the assignment both records point at the same lists. Without these four resets,
    // finalizing the destination after a failed copy would free strings the source owns. Source
    // and destination must be different records, and lists the destination owned earlier must be
    // finalized beforehand, since the assignment overwrites their pointers.
    destination->allow_interfaces_list = nullptr;
    destination->deny_interfaces_list = nullptr;
    destination->allow_multicast_interfaces_list = nullptr;
    destination->deny_multicast_interfaces_list = nullptr;
    // The first failure ends the chain, and the lists not yet reached stay null, which
    // finalizeList skips.
    if (!copyList(&destination->allow_interfaces_list,
                  source->allow_interfaces_list,
                  source->allow_interfaces_list_length) ||
        !copyList(&destination->deny_interfaces_list,
                  source->deny_interfaces_list,
                  source->deny_interfaces_list_length) ||
        !copyList(&destination->allow_multicast_interfaces_list,
                  source->allow_multicast_interfaces_list,
                  source->allow_multicast_interfaces_list_length) ||
        !copyList(&destination->deny_multicast_interfaces_list,
                  source->deny_multicast_interfaces_list,
                  source->deny_multicast_interfaces_list_length)) {
        // Nothing is freed here; the caller still has to finalize the destination.
        VEXA_TransportLog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s,
                                    "copy property failed");
        return 0;
    }
    return 1;
}

// Leaves domain_participant_ptr alone, because the property does not own it. Lists that are null
// are skipped, so a repeated call does no harm.
void VEXA_Transport_Property_finalize(VEXA_Transport_Property *property)
{
    finalizeList(&property->allow_interfaces_list,
                 &property->allow_interfaces_list_length);
    finalizeList(&property->deny_interfaces_list,
                 &property->deny_interfaces_list_length);
    finalizeList(&property->allow_multicast_interfaces_list,
                 &property->allow_multicast_interfaces_list_length);
    finalizeList(&property->deny_multicast_interfaces_list,
                 &property->deny_multicast_interfaces_list_length);
}

const char *const *VEXA_Transport_Property_get_common_properties()
{
    // Static storage: the table is shared by all callers, stays valid for the whole run and must
    // not be freed.
    static const char *const names[] = {
        "parent.classid",
        "parent.address_bit_count",
        "parent.properties_bitmap",
        "parent.gather_send_buffer_count_max",
        "parent.message_size_max",
        "parent.allow_interfaces",
        "parent.allow_interfaces_list",
        "parent.allow_interfaces_list_length",
        "parent.deny_interfaces",
        "parent.deny_interfaces_list",
        "parent.deny_interfaces_list_length",
        "parent.domain_participant_ptr",
        "parent.allow_multicast_interfaces",
        "parent.allow_multicast_interfaces_list",
        "parent.allow_multicast_interfaces_list_length",
        "parent.deny_multicast_interfaces",
        "parent.deny_multicast_interfaces_list",
        "parent.deny_multicast_interfaces_list_length",
        "library",
        "create_function",
        "aliases",
        "network_address",
        "prefix",
        "",
    };
    return names;
}

char *VEXA_Transport_String_dup(const char *text)
{
    if (text == nullptr) return nullptr;
    const size_t length = std::strlen(text);
    char *copy = nullptr;
    if (JIXOsapiHeap_allocateString(&copy, length) == nullptr) return nullptr;
    // Copies the terminator too, so "udp" moves 4 octets although the length passed to the
    // allocation is 3. The result is released with JIXOsapiHeap_freeString, as finalizeList does.
    std::memcpy(copy, text, length + 1);
    return copy;
}

/* ------------------------------------------------------------------------
 * Per-worker statistics */

int VEXA_Transport_WorkerStat_init(REDAWorkerFactory *factory)
{
    // Passes the functions that construct and destruct a VEXA_Transport_WorkerStat record along
    // with the address of the global registration.
    if (!REDAWorkerStat_register(&VEXA_TRANSPORT_STAT_PER_WORKER, factory, nullptr,
                                 REDAWorkerStat_constructRecord<VEXA_Transport_WorkerStat>,
                                 REDAWorkerStat_destructRecord<VEXA_Transport_WorkerStat>)) {
        VEXA_TransportLog_exception(SUBMODULE,
                                    &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
        return 0;
    }
    return 1;
}

void VEXA_Transport_WorkerStat_finalize(REDAWorkerFactory *factory,
                                        REDAObjectPerWorker *registration)
{
    // Either pointer being null is logged and ends the call with the registration untouched.
    if (factory == nullptr || registration == nullptr) {
        VEXA_TransportLog_exception(SUBMODULE, &JIX_LOG_PRECONDITION_FAILURE_s,
                                    "manager == NULL");
        return;
    }
    REDAWorkerStat_unregister(&VEXA_TRANSPORT_STAT_PER_WORKER, registration, factory, nullptr);
}

VEXA_Transport_WorkerStat *VEXA_Transport_WorkerStat_new()
{
    return REDAWorkerStat_newRecord<VEXA_Transport_WorkerStat>();
}

void VEXA_Transport_WorkerStat_delete(VEXA_Transport_WorkerStat *stat)
{
    REDAWorkerStat_deleteRecord(stat);
}

// stat must not be null, whereas a null name prints as an empty label. The two counters come
// first, then the send and receive times, each group one level deeper than its heading.
void VEXA_Transport_WorkerStat_print(const VEXA_Transport_WorkerStat *stat,
                                     const char *name, int indent)
{
    REDAString_printIndent(indent);
    JIXLog_debug("%s:\n", name != nullptr ? name : "");
    REDASequenceNumber_print(&stat->sent, "sent", indent + 1);
    REDASequenceNumber_print(&stat->received, "received", indent + 1);
    REDAString_printIndent(indent + 1);
    JIXLog_debug("send\n");
    printTime(&stat->timeTransportSendEntered, "timeTransportSendEntered", indent + 2);
    printTime(&stat->timeTransportSendSignaled, "timeTransportSendSignaled", indent + 2);
    printTime(&stat->timeTransportSendExited, "timeTransportSendExited", indent + 2);
    REDAString_printIndent(indent + 1);
    JIXLog_debug("receive\n");
    printTime(&stat->timeTransportReceiveEntered, "timeTransportReceiveEntered", indent + 2);
    printTime(&stat->timeTransportReceiveSignaled, "timeTransportReceiveSignaled", indent + 2);
    printTime(&stat->timeTransportReceiveExited, "timeTransportReceiveExited", indent + 2);
}

VEXA_Transport_WorkerStat *VEXA_Transport_WorkerStat_getRegistered(REDAWorker *worker,
                                                                   int submodule, int *wanted)
{
    /* Loaded again: the registration may have gone since the header's test. */
    *wanted = 0;
    // Any one of these makes the caller skip its measurements with *wanted at 0: no registration,
    // no worker, or worker times not enabled for this submodule.
    if (REDAWorkerStat_registration(&VEXA_TRANSPORT_STAT_PER_WORKER) == nullptr ||
        worker == nullptr ||
        !VEXA_Transport_Log_enabled(VEXA_TRANSPORT_LOG_BIT_WORKER_TIMES, submodule)) {
        return nullptr;
    }
    *wanted = 1;
    // *wanted is already 1 here, so a null from the lookup reads as a failure and not as
    // statistics being switched off.
    return static_cast<VEXA_Transport_WorkerStat *>(
        REDAWorkerStat_get(&VEXA_TRANSPORT_STAT_PER_WORKER, worker));
}
