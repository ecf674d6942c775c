/* JIXNetioLocator and the common vocabulary of the network layer: the
 * transport locator with its text form and orders, the locator with routing
 * hints and the key of the sender's and receiver's tables, comma-separated
 * alias lists, the address filter of routes, reference-counted destination
 * lists, and the per-worker send and receive statistics.
 *
 * The memory order of a locator is kind, address, port, encapsulation
 * count, ids; the wire order belongs to the protocol's wire types and is
 * never copied from this record.
 *
 * Layer: netio. Threads: plain records and free functions; the EA
 * functions need the area that guards the list; destination lists enter
 * their own area through the calling worker. */
#ifndef NETIO_LOCATOR_H
#define NETIO_LOCATOR_H

#include "transport/Transport.h"

#include "datastruct/InlineList.h"
#include "datastruct/WeakReferenceManager.h"
#include "datastruct/Worker.h"
#include "datastruct/WorkerStat.h"
#include "datastruct/fastBuffer.h"

#include "platform/NtpTime.h"

#include <cstddef>
#include <cstdint>

/* Locator kinds that have a text prefix of their own. */
constexpr int32_t JIX_NETIO_LOCATOR_KIND_INVALID = -1;
constexpr int32_t JIX_NETIO_LOCATOR_KIND_UDPv4 = 1;
constexpr int32_t JIX_NETIO_LOCATOR_KIND_UDPv6 = 2;
constexpr int32_t JIX_NETIO_LOCATOR_KIND_INTRA = 3;
constexpr int32_t JIX_NETIO_LOCATOR_KIND_UDPv6_510 = 5;
constexpr int32_t JIX_NETIO_LOCATOR_KIND_WAN = 7;
constexpr int32_t JIX_NETIO_LOCATOR_KIND_TCPV4_LAN = 8;
constexpr int32_t JIX_NETIO_LOCATOR_KIND_TCPV4_WAN = 9;
constexpr int32_t JIX_NETIO_LOCATOR_KIND_TLSV4_LAN = 10;
constexpr int32_t JIX_NETIO_LOCATOR_KIND_TLSV4_WAN = 11;
constexpr int32_t JIX_NETIO_LOCATOR_KIND_SHMEM = 0x01000000;

constexpr int JIX_NETIO_LOCATOR_ENCAPSULATION_COUNT_MAX = 8;
/* Room of the text form when printed. */
constexpr int JIX_NETIO_LOCATOR_STRING_BUFFER_SIZE = 178;
/* An alias list: at most 128 characters and a NUL. */
constexpr int JIX_NETIO_ALIAS_LIST_LENGTH_MAX = 128;

/* A transport address of an endpoint; copied by value. */
struct JIXNetioLocator {
    int32_t kind;                /* transport class of the address */
    uint8_t address[16];         /* network order; IPv4 in the last four */
    uint32_t port;
    uint32_t encapsulationCount; /* valid entries of encapsulations, 0..8 */
    uint16_t encapsulations[JIX_NETIO_LOCATOR_ENCAPSULATION_COUNT_MAX];
};

/* Comma-separated transport aliases; always zero-filled before writing and
 * handled whole (all 129 octets). Empty: any transport. */
typedef char JIXNetioAliasList[JIX_NETIO_ALIAS_LIST_LENGTH_MAX + 1];

/* A locator with routing hints. */
struct JIXNetioLocatorInfo {
    JIXNetioLocator locator;
    int32_t transport_priority; /* 0 when none */
    JIXNetioAliasList aliasList;
};

/* Key of the sender's destination table and the receiver's entry-port
 * table: a null resourceWR marks a head record. */
struct JIXNetioCommonTableRecordKey {
    JIXNetioLocatorInfo locatorInfo;
    REDAWeakReference resourceWR;
};

/* An address range of a route: A is inside when A[i] & mask[i] ==
 * address[i] for every octet. */
struct JIXNetioAddressFilter {
    uint8_t address[16];
    uint8_t mask[16];
};

/* A node of a locator inline list; nodes come from a caller's pool. */
struct JIXNetioLocatorInlineListNode {
    REDAInlineListNode node;  /* first: the list link */
    JIXNetioLocator locator;
    int32_t referenceCount;
};
typedef REDAInlineList JIXNetioLocatorInlineList;

/* A reference-counted set of locators. Owns its node pool; the area is the
 * creator's. */
struct JIXNetioDestinationList {
    JIXNetioLocatorInlineList list;  /* of JIXNetioLocatorInlineListNode */
    REDAFastBufferPool *nodePool;    /* owned */
    REDAExclusiveArea *ea;           /* not owned; guards list */
};

/* Per-worker statistics of the network layer. */
struct JIXNetioWorkerStat {
    REDASequenceNumber sent;      /* octets: high int32, low uint32 */
    REDASequenceNumber received;
    JIXNtpTime timeSendEntered;
    JIXNtpTime timeSendExited;
    JIXNtpTime timeReceiveEntered;
    JIXNtpTime timeReceiveExited;
};

static_assert(offsetof(JIXNetioLocator, address) == 4 &&
                  offsetof(JIXNetioLocator, port) == 20 &&
                  offsetof(JIXNetioLocator, encapsulationCount) == 24 &&
                  offsetof(JIXNetioLocator, encapsulations) == 28 &&
                  sizeof(JIXNetioLocator) == 44,
              "locator: kind, address, port, count, ids");
static_assert(sizeof(JIXNetioAliasList) == 129, "alias list: 129 octets");
static_assert(offsetof(JIXNetioLocatorInfo, aliasList) == 48,
              "locator info: locator, priority, alias list");
static_assert(sizeof(JIXNetioWorkerStat) == 48, "six 64-bit fields");

/* ------------------------------------------------------------------------
 * Locators */

/* Writes the text form ("udpv4://192.168.1.10:7400") into size characters.
 * Returns: 1, or 0 when the room runs out (the buffer may hold a part). */
int JIXNetioLocator_toString(const JIXNetioLocator *locator, const char *alias,
                             char *buffer, unsigned size);
/* Prints the text form and the encapsulation ids through the debug printer. */
void JIXNetioLocator_print(const JIXNetioLocator *locator, const char *name,
                           int indent);
/* The same in the print shape of an ordered data type. */
void JIXNetioLocator_printODT(const void *locator, const char *name, int indent);
/* Orders by kind (signed), address (four host-order words), port and, when
 * withEncapsulations, the ids. Returns: -1, 0 or 1. */
int JIXNetioLocator_compareI(const JIXNetioLocator *a, const JIXNetioLocator *b,
                             int withEncapsulations);
int JIXNetioLocator_compare(const JIXNetioLocator *a, const JIXNetioLocator *b);
int JIXNetioLocator_compareWithEncapsulationODT(const void *a, const void *b);
/* Returns: 1 when one of the count locators of array compares equal. */
int JIXNetioLocator_isContainedInArray(const JIXNetioLocator *locator, int count,
                                       const JIXNetioLocator *array);
/* Merges ids into the locator's encapsulations; *overflowOut (when given)
 * becomes 1 when a new id found all eight taken. */
void JIXNetioLocator_addEncapsulations(JIXNetioLocator *locator, int count,
                                       const uint16_t *ids, int *overflowOut);

/* ------------------------------------------------------------------------
 * Locator infos and table keys */

int JIXNetioLocatorInfo_compare(const JIXNetioLocatorInfo *a,
                                const JIXNetioLocatorInfo *b);
void JIXNetioLocatorInfo_print(const JIXNetioLocatorInfo *info, const char *name,
                               int indent);
int JIXNetioCommonTableRecordKey_compare(const void *a, const void *b);
void JIXNetioCommonTableRecordKey_print(const void *key, const char *name,
                                        int indent);

/* ------------------------------------------------------------------------
 * Alias lists */

/* Appends other after a ',' (when list is not empty), keeping at most 128
 * characters. Returns: 1; 0 when list was full (silently) or other was cut
 * (warning). A NULL other changes nothing and succeeds. */
int JIXNetioAliasList_append(char *list, const char *other);
int JIXNetioAliasList_appendFromString(char *list, const char *other);
/* Splits off the first alias. Returns: 0 when list is empty (outputs
 * untouched), else 1 with first and rest zero-filled and written. */
int JIXNetioAliasList_split(const char *list, char *first, char *rest);
/* Compares all 129 octets as unsigned values. Returns: -1, 0 or 1. */
int JIXNetioAliasList_compare(const char *a, const char *b);
void JIXNetioAliasList_print(const char *list, const char *name, int indent);

/* ------------------------------------------------------------------------
 * Address filters */

/* Keeps the first 128 - lowBitCount bits of address. Requires: lowBitCount
 * in 0..128. Returns: 1. */
int JIXNetioAddressFilter_from(JIXNetioAddressFilter *filter,
                               const uint8_t *address, int lowBitCount);
/* Returns: 1 when address lies inside filter. */
int JIXNetioAddressFilter_contains(const JIXNetioAddressFilter *filter,
                                   const uint8_t *address);
void JIXNetioAddressFilter_print(const JIXNetioAddressFilter *filter,
                                 const char *name, int indent);

/* ------------------------------------------------------------------------
 * Locator inline lists (Requires: the guarding area held) */

JIXNetioLocatorInlineListNode *JIXNetioLocatorInlineList_addEA(
    JIXNetioLocatorInlineList *list, REDAFastBufferPool *pool,
    const JIXNetioLocator *locator);
JIXNetioLocatorInlineListNode *JIXNetioLocatorInlineList_findEA(
    JIXNetioLocatorInlineList *list, const JIXNetioLocator *locator);
void JIXNetioLocatorInlineList_removeEA(JIXNetioLocatorInlineList *list,
                                        REDAFastBufferPool *pool,
                                        const JIXNetioLocator *locator);
void JIXNetioLocatorInlineList_finalizeEA(JIXNetioLocatorInlineList *list,
                                          REDAFastBufferPool *pool);

/* ------------------------------------------------------------------------
 * Destination lists */

int JIXNetioDestinationList_init(JIXNetioDestinationList *list,
                                 REDAExclusiveArea *ea);
void JIXNetioDestinationList_finalize(JIXNetioDestinationList *list);
/* Adds each locator (count 1) or counts it once more; *changedOut 1 when a
 * locator was added. Returns: 1, or 0 (logged) on an area or pool failure. */
int JIXNetioDestinationList_assert(JIXNetioDestinationList *list,
                                   const JIXNetioLocator *locators, int count,
                                   int *changedOut, REDAWorker *worker);
/* As _assert, but all or nothing: when a locator cannot be added, the
 * references this call took go back (a locator it added leaves again), so
 * the list is as the call found it and *changedOut is 0. For callers that
 * give back whole lists only. Returns: 1, or 0 (logged). */
int JIXNetioDestinationList_assertWhole(JIXNetioDestinationList *list,
                                        const JIXNetioLocator *locators, int count, int *changedOut,
                                        REDAWorker *worker);
/* Counts each locator down, removing it at 0 or at once with removeAll.
 * Returns: 1, or 0 when the area cannot be entered. */
int JIXNetioDestinationList_remove(JIXNetioDestinationList *list,
                                   const JIXNetioLocator *locators, int count,
                                   int removeAll, int *changedOut,
                                   REDAWorker *worker);
/* Enters the list's area and gives its first node (NULL when empty); the
 * caller walks node.next and ends with endIteration. Returns: 1, or 0. */
int JIXNetioDestinationList_startIteration(JIXNetioDestinationList *list,
                                           JIXNetioLocatorInlineListNode **firstOut,
                                           REDAWorker *worker);
int JIXNetioDestinationList_endIteration(JIXNetioDestinationList *list,
                                         REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Worker statistics */

/* The registration; NULL until JIXNetioWorkerStat_init succeeded. Kept
 * under the per-worker statistics rule (datastruct/WorkerStat.h). */
extern REDAObjectPerWorker *JIX_NETIO_STAT_PER_WORKER;

int JIXNetioWorkerStat_init(REDAWorkerFactory *factory);
void JIXNetioWorkerStat_finalize(REDAWorkerFactory *factory, REDAWorker *worker);
JIXNetioWorkerStat *JIXNetioWorkerStat_new();
void JIXNetioWorkerStat_delete(JIXNetioWorkerStat *stat);
void JIXNetioWorkerStat_print(const JIXNetioWorkerStat *stat, const char *name,
                              int indent);
/* Returns: the worker's statistics when instrumentation bit 0x100 and
 * submodule are on and the registration exists (*wanted 1), else NULL with
 * *wanted 0; NULL with *wanted 1: the object could not be had. */
/* The part of _get past the registration test, out of line. */
JIXNetioWorkerStat *JIXNetioWorkerStat_getRegistered(REDAWorker *worker, int submodule,
                                                     int *wanted);
/* The registration test is inline: without it (the usual case) a send or a
 * receive pays a load, not a call. */
inline JIXNetioWorkerStat *JIXNetioWorkerStat_get(REDAWorker *worker, int submodule,
                                                  int *wanted)
{
    if (REDAWorkerStat_registration(&JIX_NETIO_STAT_PER_WORKER) == nullptr) {
        *wanted = 0;
        return nullptr;
    }
    return JIXNetioWorkerStat_getRegistered(worker, submodule, wanted);
}
/* Adds length octets to a 64-bit counter held as high and low words. */
void JIXNetioWorkerStat_addOctets(REDASequenceNumber *counter, uint32_t length);

#endif
