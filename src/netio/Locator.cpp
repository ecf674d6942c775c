/* JIXNetioLocator, alias lists, address filters, destination lists and the
 * network layer's per-worker statistics. */
#include "netio/Locator.h"

#include "netio/NetioCursorImpl.h"
#include "netio/NetioLog.h"

#include "cdr/CdrPrint.h"

#include "datastruct/OrderedDataType.h"
#include "datastruct/RedaLog.h"
#include "datastruct/String.h"
#include "datastruct/WorkerStatRecord.h"

#include "platform/Heap.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int SUBMODULE = JIX_NETIO_SUBMODULE_MASK_COMMON;

struct Prefix {
    int32_t kind;
    const char *text;
    unsigned sizeMustExceed;
};

const Prefix PREFIXES[] = {
    {JIX_NETIO_LOCATOR_KIND_UDPv4, "udpv4://", 8},
    {JIX_NETIO_LOCATOR_KIND_SHMEM, "shmem://", 8},
    {JIX_NETIO_LOCATOR_KIND_UDPv6, "udpv6://", 8},
    {JIX_NETIO_LOCATOR_KIND_WAN, "wan://", 6},
    {JIX_NETIO_LOCATOR_KIND_TCPV4_LAN, "tcp4_lan://", 12},
    {JIX_NETIO_LOCATOR_KIND_TCPV4_WAN, "tcp4_wan://", 12},
    {JIX_NETIO_LOCATOR_KIND_TLSV4_LAN, "tlsv4_lan://", 12},
    {JIX_NETIO_LOCATOR_KIND_TLSV4_WAN, "tlsv4_wan://", 12},
};

int sign(int v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

int appendAlias(char *list, const char *other, const char *context)
{
    if (other == nullptr) return 1;
    const size_t length = std::strlen(list);
    int room = JIX_NETIO_ALIAS_LIST_LENGTH_MAX - static_cast<int>(length);
    if (room <= 0) return 0;
    char before[JIX_NETIO_ALIAS_LIST_LENGTH_MAX + 1];
    std::memcpy(before, list, length + 1);
    char *end = list + length;
    if (length > 0) {
        *end++ = ',';
        --room;
    }
    const size_t otherLength = std::strlen(other);
    const size_t copied =
        otherLength < static_cast<size_t>(room) ? otherLength : static_cast<size_t>(room);
    std::memcpy(end, other, copied);
    end[copied] = '\0';
    list[JIX_NETIO_ALIAS_LIST_LENGTH_MAX] = '\0';
    if (otherLength > static_cast<size_t>(room)) {
        JIXNetioLog_logContext(JIX_LOG_BIT_WARN, SUBMODULE, context,
                               &JIX_NETIO_LOG_ALIASLIST_APPEND_TOO_LONG_ss,
                               before, other);
        return 0;
    }
    return 1;
}

int printUnsignedShort(const void *value, const char *name, int indent)
{
    return JIXCdrType_printUnsignedShort(value, name, indent);
}

void printTime(const JIXNtpTime *t, const char *name, int indent)
{
    REDAString_printIndent(indent);
    JIXLog_debug("%s: {%d, %u}\n", name, static_cast<int>(t->sec),
                 static_cast<unsigned>(t->frac));
}

int enterArea(JIXNetioDestinationList *list, REDAWorker *worker, bool enter)
{
    const int ok = enter ? REDAWorker_enterExclusiveArea(worker, nullptr, list->ea)
                         : REDAWorker_leaveExclusiveArea(worker, nullptr, list->ea);
    if (!ok) {
        JIXNetioLog_exception(SUBMODULE, &REDA_LOG_WORKER_EXCLUSIVE_AREA_FAILURE_s,
                              REDAWorker_getName(worker));
    }
    return ok;
}

}  // namespace

/* ------------------------------------------------------------------------
 * Locators */

int JIXNetioLocator_toString(const JIXNetioLocator *locator, const char *alias,
                             char *buffer, unsigned size)
{
    unsigned prefixLength = 0;
    const Prefix *prefix = nullptr;
    for (const Prefix &p : PREFIXES) {
        if (p.kind == locator->kind) prefix = &p;
    }
    if (prefix != nullptr) {
        if (size <= prefix->sizeMustExceed) return 0;
        prefixLength = static_cast<unsigned>(std::strlen(prefix->text));
        std::memcpy(buffer, prefix->text, prefixLength + 1);
    } else if (alias != nullptr && alias[0] != '\0') {
        const unsigned aliasLength = static_cast<unsigned>(std::strlen(alias));
        if (size <= aliasLength + 3) return 0;
        prefixLength = static_cast<unsigned>(
            std::snprintf(buffer, size, "%s://", alias));
    } else {
        if (size <= 13) return 0;
        prefixLength = static_cast<unsigned>(
            std::snprintf(buffer, size, "%d://", static_cast<int>(locator->kind)));
    }
    unsigned room = size - prefixLength;
    char *text = buffer + prefixLength;
    if (locator->kind == JIX_NETIO_LOCATOR_KIND_UDPv4) {
        if (room <= 15) return 0;
        std::snprintf(text, room, "%u.%u.%u.%u", locator->address[12],
                      locator->address[13], locator->address[14],
                      locator->address[15]);
    } else {
        VEXA_Transport_Address address;
        std::memcpy(address.network_ordered_value, locator->address, 16);
        if (!VEXA_Transport_Address_to_string(&address, text,
                                              static_cast<int>(room))) {
            return 0;
        }
    }
    const unsigned addressLength = static_cast<unsigned>(std::strlen(text));
    room -= addressLength;
    if (room <= 6) return 0;
    /* The port is 32 bits wide: it is written unsigned, and one longer
     * than the room left is a failure, not a cut text. */
    const int portLength =
        std::snprintf(text + addressLength, room, ":%u", static_cast<unsigned>(locator->port));
    return portLength >= 0 && static_cast<unsigned>(portLength) < room ? 1 : 0;
}

void JIXNetioLocator_print(const JIXNetioLocator *locator, const char *name,
                           int indent)
{
    char text[JIX_NETIO_LOCATOR_STRING_BUFFER_SIZE];
    if (!JIXNetioLocator_toString(locator, nullptr, text, sizeof text)) text[0] = '\0';
    REDAString_printIndent(indent);
    if (name != nullptr) JIXLog_debug("%s: ", name);
    JIXLog_debug("%s\n", text);
    if (locator->encapsulationCount != 0) {
        const int count = locator->encapsulationCount > 8
                              ? 8
                              : static_cast<int>(locator->encapsulationCount);
        JIXCdrType_printArray(locator->encapsulations, count, 2, printUnsignedShort,
                              "encapsulation", indent);
    }
}

void JIXNetioLocator_printODT(const void *locator, const char *name, int indent)
{
    JIXNetioLocator_print(static_cast<const JIXNetioLocator *>(locator), name, indent);
}

int JIXNetioLocator_compareI(const JIXNetioLocator *a, const JIXNetioLocator *b,
                             int withEncapsulations)
{
    if (a->kind != b->kind) return a->kind > b->kind ? 1 : -1;
    const int byAddress = REDAOrderedDataType_compareQuadUInt(a->address, b->address);
    if (byAddress != 0) return sign(byAddress);
    if (a->port != b->port) return a->port > b->port ? 1 : -1;
    if (!withEncapsulations) return 0;
    if (a->encapsulationCount != b->encapsulationCount) {
        return a->encapsulationCount > b->encapsulationCount ? 1 : -1;
    }
    const uint32_t n = a->encapsulationCount > 8 ? 8 : a->encapsulationCount;
    for (uint32_t i = 0; i < n; ++i) {
        if (a->encapsulations[i] != b->encapsulations[i]) {
            return a->encapsulations[i] > b->encapsulations[i] ? 1 : -1;
        }
    }
    return 0;
}

int JIXNetioLocator_compare(const JIXNetioLocator *a, const JIXNetioLocator *b)
{
    return JIXNetioLocator_compareI(a, b, 0);
}

int JIXNetioLocator_compareWithEncapsulationODT(const void *a, const void *b)
{
    return JIXNetioLocator_compareI(static_cast<const JIXNetioLocator *>(a),
                                    static_cast<const JIXNetioLocator *>(b), 1);
}

int JIXNetioLocator_isContainedInArray(const JIXNetioLocator *locator, int count,
                                       const JIXNetioLocator *array)
{
    for (int i = 0; i < count; ++i) {
        if (JIXNetioLocator_compare(locator, &array[i]) == 0) return 1;
    }
    return 0;
}

void JIXNetioLocator_addEncapsulations(JIXNetioLocator *locator, int count,
                                       const uint16_t *ids, int *overflowOut)
{
    if (overflowOut != nullptr) *overflowOut = 0;
    for (int i = 0; i < count; ++i) {
        bool present = false;
        for (uint32_t j = 0; j < locator->encapsulationCount && j < 8; ++j) {
            if (locator->encapsulations[j] == ids[i]) present = true;
        }
        if (present) continue;
        if (locator->encapsulationCount >= JIX_NETIO_LOCATOR_ENCAPSULATION_COUNT_MAX) {
            if (overflowOut != nullptr) *overflowOut = 1;
            continue;
        }
        locator->encapsulations[locator->encapsulationCount++] = ids[i];
    }
}

/* ------------------------------------------------------------------------
 * Locator infos and table keys */

int JIXNetioLocatorInfo_compare(const JIXNetioLocatorInfo *a,
                                const JIXNetioLocatorInfo *b)
{
    const int byLocator = JIXNetioLocator_compare(&a->locator, &b->locator);
    if (byLocator != 0) return byLocator;
    if (a->transport_priority != b->transport_priority) {
        return a->transport_priority > b->transport_priority ? 1 : -1;
    }
    return JIXNetioAliasList_compare(a->aliasList, b->aliasList);
}

void JIXNetioLocatorInfo_print(const JIXNetioLocatorInfo *info, const char *name,
                               int indent)
{
    REDAString_printIndent(indent);
    if (name != nullptr) JIXLog_debug("%s: \n", name);
    JIXNetioLocator_print(&info->locator, "locator", indent);
    if (info->transport_priority != 0) {
        REDAString_printIndent(indent + 1);
        JIXLog_debug("transport_priority: %d\n", static_cast<int>(info->transport_priority));
    }
    if (info->aliasList[0] != '\0') {
        REDAString_printIndent(indent + 1);
        JIXLog_debug("aliasList: %s\n", info->aliasList);
    }
}

int JIXNetioCommonTableRecordKey_compare(const void *left, const void *right)
{
    const JIXNetioCommonTableRecordKey *a =
        static_cast<const JIXNetioCommonTableRecordKey *>(left);
    const JIXNetioCommonTableRecordKey *b =
        static_cast<const JIXNetioCommonTableRecordKey *>(right);
    const int byInfo = JIXNetioLocatorInfo_compare(&a->locatorInfo, &b->locatorInfo);
    if (byInfo != 0) return byInfo;
    /* The head's null reference first, also before the resource
     * references of negative indices: a head's resource records follow
     * it. */
    const bool aHead = jix_netio::isNullReference(a->resourceWR);
    const bool bHead = jix_netio::isNullReference(b->resourceWR);
    if (aHead != bHead) return aHead ? -1 : 1;
    return REDAWeakReference_compare(&a->resourceWR, &b->resourceWR);
}

void JIXNetioCommonTableRecordKey_print(const void *value, const char *name,
                                        int indent)
{
    const JIXNetioCommonTableRecordKey *key =
        static_cast<const JIXNetioCommonTableRecordKey *>(value);
    REDAString_printIndent(indent);
    if (name != nullptr) {
        JIXLog_debug("%s:\n", name);
    } else {
        JIXLog_debug("\n");
    }
    JIXNetioLocatorInfo_print(&key->locatorInfo, "locatorInfo", indent + 1);
    REDAWeakReference_print(&key->resourceWR, "resourceWR", indent + 1);
}

/* ------------------------------------------------------------------------
 * Alias lists */

int JIXNetioAliasList_append(char *list, const char *other)
{
    return appendAlias(list, other, "JIXNetioAliasList_append");
}

int JIXNetioAliasList_appendFromString(char *list, const char *other)
{
    return appendAlias(list, other, "JIXNetioAliasList_appendFromString");
}

int JIXNetioAliasList_split(const char *list, char *first, char *rest)
{
    if (list[0] == '\0') return 0;
    std::memset(first, 0, JIX_NETIO_ALIAS_LIST_LENGTH_MAX + 1);
    std::memset(rest, 0, JIX_NETIO_ALIAS_LIST_LENGTH_MAX + 1);
    const char *comma = static_cast<const char *>(
        std::memchr(list, ',', JIX_NETIO_ALIAS_LIST_LENGTH_MAX));
    const size_t length = ::strnlen(list, JIX_NETIO_ALIAS_LIST_LENGTH_MAX);
    if (comma == nullptr || static_cast<size_t>(comma - list) >= length) {
        std::memcpy(first, list, length);
        return 1;
    }
    std::memcpy(first, list, static_cast<size_t>(comma - list));
    const size_t restLength = length - static_cast<size_t>(comma - list) - 1;
    std::memcpy(rest, comma + 1, restLength);
    return 1;
}

int JIXNetioAliasList_compare(const char *a, const char *b)
{
    return sign(std::memcmp(a, b, JIX_NETIO_ALIAS_LIST_LENGTH_MAX + 1));
}

void JIXNetioAliasList_print(const char *list, const char *name, int indent)
{
    REDAString_printIndent(indent);
    if (name != nullptr) JIXLog_debug("%s: ", name);
    JIXLog_debug("\"%.128s\"\n", list);
}

/* ------------------------------------------------------------------------
 * Address filters */

int JIXNetioAddressFilter_from(JIXNetioAddressFilter *filter,
                               const uint8_t *address, int lowBitCount)
{
    if (lowBitCount < 0) lowBitCount = 0;
    if (lowBitCount > 128) lowBitCount = 128;
    const int b = 128 - lowBitCount;
    const int k = b / 8;
    std::memcpy(filter->address, address, 16);
    std::memset(filter->mask, 0, 16);
    for (int i = 0; i < k && i < 16; ++i) filter->mask[i] = 0xFF;
    for (int i = k + 1; i < 16; ++i) filter->address[i] = 0;
    if (k <= 15) {
        const uint8_t m =
            b % 8 == 0 ? 0 : static_cast<uint8_t>((0xFFu << (8 - b % 8)) & 0xFFu);
        filter->mask[k] = m;
        filter->address[k] &= m;
    }
    return 1;
}

int JIXNetioAddressFilter_contains(const JIXNetioAddressFilter *filter,
                                   const uint8_t *address)
{
    for (int i = 0; i < 16; ++i) {
        if ((address[i] & filter->mask[i]) != filter->address[i]) return 0;
    }
    return 1;
}

void JIXNetioAddressFilter_print(const JIXNetioAddressFilter *filter,
                                 const char *name, int indent)
{
    REDAString_printIndent(indent);
    JIXLog_debug("%s:\n", name != nullptr ? name : "");
    VEXA_Transport_Address a;
    std::memcpy(a.network_ordered_value, filter->address, 16);
    VEXA_Transport_Address_print(&a, "address", indent + 1);
    std::memcpy(a.network_ordered_value, filter->mask, 16);
    VEXA_Transport_Address_print(&a, "mask", indent + 1);
}

/* ------------------------------------------------------------------------
 * Locator inline lists */

JIXNetioLocatorInlineListNode *JIXNetioLocatorInlineList_addEA(
    JIXNetioLocatorInlineList *list, REDAFastBufferPool *pool,
    const JIXNetioLocator *locator)
{
    JIXNetioLocatorInlineListNode *node =
        static_cast<JIXNetioLocatorInlineListNode *>(REDAFastBufferPool_getBuffer(pool));
    if (node == nullptr) {
        JIXNetioLog_exception(SUBMODULE, &JIX_LOG_MALLOC_FAILURE_d,
                              static_cast<unsigned long>(sizeof *node));
        return nullptr;
    }
    std::memset(&node->node, 0, sizeof node->node);
    node->locator = *locator;
    REDAInlineList_addNodeToFrontEA(list, &node->node);
    return node;
}

JIXNetioLocatorInlineListNode *JIXNetioLocatorInlineList_findEA(
    JIXNetioLocatorInlineList *list, const JIXNetioLocator *locator)
{
    for (REDAInlineListNode *n = REDAInlineList_getFirst(list); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        JIXNetioLocatorInlineListNode *node =
            reinterpret_cast<JIXNetioLocatorInlineListNode *>(n);
        if (JIXNetioLocator_compare(&node->locator, locator) == 0) return node;
    }
    return nullptr;
}

void JIXNetioLocatorInlineList_removeEA(JIXNetioLocatorInlineList *list,
                                        REDAFastBufferPool *pool,
                                        const JIXNetioLocator *locator)
{
    JIXNetioLocatorInlineListNode *node = JIXNetioLocatorInlineList_findEA(list, locator);
    if (node == nullptr) return;
    REDAInlineList_removeNodeEA(list, &node->node);
    REDAFastBufferPool_returnBuffer(pool, node);
}

void JIXNetioLocatorInlineList_finalizeEA(JIXNetioLocatorInlineList *list,
                                          REDAFastBufferPool *pool)
{
    REDAInlineListNode *n;
    while ((n = REDAInlineList_getFirst(list)) != nullptr) {
        REDAInlineList_removeNodeEA(list, n);
        REDAFastBufferPool_returnBuffer(pool, n);
    }
}

/* ------------------------------------------------------------------------
 * Destination lists */

int JIXNetioDestinationList_init(JIXNetioDestinationList *list,
                                 REDAExclusiveArea *ea)
{
    REDAFastBufferPoolProperty property = {{2, -1, -1}, 0, 0, 0};
    list->nodePool = REDAFastBufferPool_new(
        sizeof(JIXNetioLocatorInlineListNode),
        static_cast<int>(alignof(JIXNetioLocatorInlineListNode)), &property);
    if (list->nodePool == nullptr) {
        JIXNetioLog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s, "pool");
        return 0;
    }
    REDAInlineList_init(&list->list);
    list->ea = ea;
    return 1;
}

void JIXNetioDestinationList_finalize(JIXNetioDestinationList *list)
{
    if (list->nodePool != nullptr) {
        JIXNetioLocatorInlineList_finalizeEA(&list->list, list->nodePool);
        REDAFastBufferPool_delete(list->nodePool);
    }
    list->nodePool = nullptr;
    list->ea = nullptr;
}

namespace {

/* Counts locators into list (inside its area) up to the first that
 * cannot be added (logged). Returns: the number counted, count when all
 * were; *added set when a node was added. */
int countLocatorsEA(JIXNetioDestinationList *list, const JIXNetioLocator *locators, int count,
                    int *added)
{
    for (int i = 0; i < count; ++i) {
        JIXNetioLocatorInlineListNode *node =
            JIXNetioLocatorInlineList_findEA(&list->list, &locators[i]);
        if (node != nullptr) {
            ++node->referenceCount;
            continue;
        }
        node = JIXNetioLocatorInlineList_addEA(&list->list, list->nodePool, &locators[i]);
        if (node == nullptr) {
            JIXNetioLog_exception(SUBMODULE, &JIX_LOG_ADD_FAILURE_s, "node");
            return i;
        }
        node->referenceCount = 1;
        *added = 1;
    }
    return count;
}

}  // namespace

int JIXNetioDestinationList_assert(JIXNetioDestinationList *list,
                                   const JIXNetioLocator *locators, int count,
                                   int *changedOut, REDAWorker *worker)
{
    if (changedOut != nullptr) *changedOut = 0;
    if (!enterArea(list, worker, true)) return 0;
    int added = 0;
    const int ok = countLocatorsEA(list, locators, count, &added) == count ? 1 : 0;
    if (changedOut != nullptr) *changedOut = added;
    enterArea(list, worker, false);
    return ok;
}

int JIXNetioDestinationList_assertWhole(JIXNetioDestinationList *list,
                                        const JIXNetioLocator *locators, int count, int *changedOut,
                                        REDAWorker *worker)
{
    if (changedOut != nullptr) *changedOut = 0;
    if (!enterArea(list, worker, true)) return 0;
    int added = 0;
    const int counted = countLocatorsEA(list, locators, count, &added);
    if (counted < count) {
        /* In the same area: nobody saw the part this call counted. */
        for (int k = counted - 1; k >= 0; --k) {
            JIXNetioLocatorInlineListNode *taken =
                JIXNetioLocatorInlineList_findEA(&list->list, &locators[k]);
            if (taken != nullptr && --taken->referenceCount <= 0) {
                REDAInlineList_removeNodeEA(&list->list, &taken->node);
                REDAFastBufferPool_returnBuffer(list->nodePool, taken);
            }
        }
    } else if (changedOut != nullptr) {
        *changedOut = added;
    }
    enterArea(list, worker, false);
    return counted == count ? 1 : 0;
}

int JIXNetioDestinationList_remove(JIXNetioDestinationList *list,
                                   const JIXNetioLocator *locators, int count,
                                   int removeAll, int *changedOut,
                                   REDAWorker *worker)
{
    if (changedOut != nullptr) *changedOut = 0;
    if (!enterArea(list, worker, true)) return 0;
    for (int i = 0; i < count; ++i) {
        JIXNetioLocatorInlineListNode *node =
            JIXNetioLocatorInlineList_findEA(&list->list, &locators[i]);
        if (node == nullptr) continue;
        --node->referenceCount;
        if (removeAll || node->referenceCount <= 0) {
            REDAInlineList_removeNodeEA(&list->list, &node->node);
            REDAFastBufferPool_returnBuffer(list->nodePool, node);
            if (changedOut != nullptr) *changedOut = 1;
        }
    }
    enterArea(list, worker, false);
    return 1;
}

int JIXNetioDestinationList_startIteration(JIXNetioDestinationList *list,
                                           JIXNetioLocatorInlineListNode **firstOut,
                                           REDAWorker *worker)
{
    if (!enterArea(list, worker, true)) return 0;
    *firstOut = reinterpret_cast<JIXNetioLocatorInlineListNode *>(
        REDAInlineList_getFirst(&list->list));
    return 1;
}

int JIXNetioDestinationList_endIteration(JIXNetioDestinationList *list,
                                         REDAWorker *worker)
{
    return enterArea(list, worker, false);
}

/* ------------------------------------------------------------------------
 * Worker statistics */

REDAObjectPerWorker *JIX_NETIO_STAT_PER_WORKER = nullptr;

int JIXNetioWorkerStat_init(REDAWorkerFactory *factory)
{
    if (!REDAWorkerStat_register(&JIX_NETIO_STAT_PER_WORKER, factory, nullptr,
                                 REDAWorkerStat_constructRecord<JIXNetioWorkerStat>,
                                 REDAWorkerStat_destructRecord<JIXNetioWorkerStat>)) {
        JIXNetioLog_exception(SUBMODULE, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
        return 0;
    }
    return 1;
}

void JIXNetioWorkerStat_finalize(REDAWorkerFactory *factory, REDAWorker *worker)
{
    if (factory == nullptr || worker == nullptr) {
        JIXNetioLog_exception(SUBMODULE, &JIX_LOG_PRECONDITION_FAILURE);
        return;
    }
    REDAWorkerStat_unregister(&JIX_NETIO_STAT_PER_WORKER,
                              REDAWorkerStat_registration(&JIX_NETIO_STAT_PER_WORKER), factory,
                              worker);
}

JIXNetioWorkerStat *JIXNetioWorkerStat_new()
{
    return REDAWorkerStat_newRecord<JIXNetioWorkerStat>();
}

void JIXNetioWorkerStat_delete(JIXNetioWorkerStat *stat)
{
    REDAWorkerStat_deleteRecord(stat);
}

void JIXNetioWorkerStat_print(const JIXNetioWorkerStat *stat, const char *name,
                              int indent)
{
    REDAString_printIndent(indent);
    JIXLog_debug("%s:\n", name != nullptr ? name : "");
    REDASequenceNumber_print(&stat->sent, "sent", indent + 1);
    REDASequenceNumber_print(&stat->received, "received", indent + 1);
    REDAString_printIndent(indent + 1);
    JIXLog_debug("send\n");
    printTime(&stat->timeSendEntered, "timeSendEntered", indent + 2);
    printTime(&stat->timeSendExited, "timeSendExited", indent + 2);
    REDAString_printIndent(indent + 1);
    JIXLog_debug("receive\n");
    printTime(&stat->timeReceiveEntered, "timeReceiveEntered", indent + 2);
    printTime(&stat->timeReceiveExited, "timeReceiveExited", indent + 2);
}

JIXNetioWorkerStat *JIXNetioWorkerStat_getRegistered(REDAWorker *worker, int submodule,
                                                     int *wanted)
{
    /* Loaded again: the registration may have gone since the header's test. */
    *wanted = 0;
    if (REDAWorkerStat_registration(&JIX_NETIO_STAT_PER_WORKER) == nullptr ||
        worker == nullptr || !JIXNetioLog_enabled(JIX_NETIO_LOG_BIT_WORKER_TIMES, submodule)) {
        return nullptr;
    }
    *wanted = 1;
    return static_cast<JIXNetioWorkerStat *>(REDAWorkerStat_get(&JIX_NETIO_STAT_PER_WORKER, worker));
}

void JIXNetioWorkerStat_addOctets(REDASequenceNumber *counter, uint32_t length)
{
    const uint32_t low = counter->low + length;
    if (low < counter->low) ++counter->high;
    counter->low = low;
}
