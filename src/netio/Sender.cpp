/* JIXNetioSender: destinations, shared send resources and the send path.
 *
 * Invariants:
 * 1. A destination's records are its head (null resource reference, count
 *    = adds not yet removed) followed directly by its resource records:
 *    keys order by locator information first, the null reference first.
 * 2. A send resource's count is the number of resource records that name
 *    it; it is destroyed (not unshared) when the count reaches 0.
 * 3. Counts change only under the sender's area and the record area; the
 *    send path reads keys and read-only areas only, through table-epoch
 *    cursors, so it takes no lock and a removed record stays readable
 *    until every cursor that may see it finished.
 * 4. An add that fails leaves no record and no count behind: what it made
 *    is released through the same code as a removal. */
#include "netio/Sender.h"

#include "netio/NetioCursorImpl.h"
#include "netio/NetioLog.h"

#include "datastruct/RedaLog.h"
#include "datastruct/String.h"

#include "platform/BranchHint.h"
#include "platform/Heap.h"

#include <cstring>

using jix_netio::isNullReference;

const char *const JIX_NETIO_SENDER_SEND_RESOURCE_TABLE_NAME = "NetioSender_SendResource";
const char *const JIX_NETIO_SENDER_DESTINATION_TABLE_NAME = "NetioSender_Destination";

namespace {

constexpr int SUBMODULE = JIX_NETIO_SUBMODULE_MASK_SENDER;
constexpr int32_t CAPABILITY_UNLIMITED = 0x7FFFFFFF;
const char *const SR_TABLE = JIX_NETIO_SENDER_SEND_RESOURCE_TABLE_NAME;
const char *const DEST_TABLE = JIX_NETIO_SENDER_DESTINATION_TABLE_NAME;

static_assert(sizeof(JIXNetioSenderSendResourceRO) == 16, "plug-in, then the handle");
static_assert(sizeof(JIXNetioDestinationGroupEntry) <= 48, "fits a 48-octet buffer");

int compareBytes16(const void *a, const void *b)
{
    const int r = std::memcmp(a, b, sizeof(JIXNetioSenderSendResourceRO));
    return r > 0 ? 1 : (r < 0 ? -1 : 0);
}

void printSendResource(const void *value, const char *name, int indent)
{
    const JIXNetioSenderSendResourceRO *ro =
        static_cast<const JIXNetioSenderSendResourceRO *>(value);
    REDAString_printIndent(indent);
    JIXLog_debug("%s: plugin %p resource %#llx\n", name != nullptr ? name : "",
                 static_cast<void *>(ro->plugin),
                 static_cast<unsigned long long>(ro->resource.value));
}

const REDAOrderedDataType SR_RO_TYPE = {sizeof(JIXNetioSenderSendResourceRO),
                                        alignof(JIXNetioSenderSendResourceRO),
                                        compareBytes16, printSendResource};

const VEXA_Transport_Address *addressOf(const JIXNetioLocatorInfo *info)
{
    return reinterpret_cast<const VEXA_Transport_Address *>(info->locator.address);
}

VEXA_Transport_Port_t portOf(const JIXNetioLocatorInfo *info)
{
    return static_cast<VEXA_Transport_Port_t>(info->locator.port);
}

/* The logger of the sender's cursor frames. */
const REDACursorFrameLogger LOGGER = {jix_netio::logFrameLine, SUBMODULE};

/* Returns: true when key is a resource record of the destination whose
 * locator information is info. A destination being added or removed may
 * have resource records without a head, so the run also ends where the
 * locator information changes. */
bool isResourceOf(const JIXNetioCommonTableRecordKey *key, const JIXNetioLocatorInfo *info)
{
    return !isNullReference(key->resourceWR) &&
           jix_netio::sameLocatorInfo(&key->locatorInfo, info);
}

/* Adds delta to the positioned record's int32 read-write count.
 * Returns: the new count, or INT32_MIN when the area cannot be opened. */
int32_t addToCount(REDACursor *cursor, const char *table, int32_t delta,
                   const char *context)
{
    int32_t *count = static_cast<int32_t *>(
        jix_netio::modifyArea(cursor, table, SUBMODULE, context));
    if (count == nullptr) return INT32_MIN;
    const int32_t value = *count + delta;
    REDACursor_storeReadWriteWords(count, &value, sizeof value);
    REDACursor_finishReadWriteArea(cursor);
    return value;
}

/* Takes one more use of resource (already positioned in srCursor) or
 * releases it: at 0 destroys it and removes its record, else unshares.
 * Returns: false when the record is gone, the count cannot change or the
 * transport refuses to unshare. */
bool releaseSendResource(REDACursor *srCursor, const REDAWeakReference *resource,
                         const JIXNetioLocatorInfo *info, const char *context)
{
    if (!REDACursor_gotoWeakReference(srCursor, nullptr, resource)) {
        JIXNetioLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                               &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, SR_TABLE);
        return false;
    }
    const JIXNetioSenderSendResourceRO *ro =
        static_cast<const JIXNetioSenderSendResourceRO *>(
            REDACursor_getReadOnlyAreaFnc(srCursor));
    const int32_t count = addToCount(srCursor, SR_TABLE, -1, context);
    if (count == INT32_MIN) return false;
    if (count <= 0) {
        ro->plugin->destroy_sendresource_srEA(ro->plugin, &ro->resource);
        if (!REDACursor_removeRecord(srCursor, nullptr, nullptr)) {
            JIXNetioLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                                   &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, SR_TABLE);
            return false;
        }
        return true;
    }
    if (!ro->plugin->unshare_sendresource_srEA(ro->plugin, &ro->resource, addressOf(info),
                                               portOf(info), info->transport_priority)) {
        return false;
    }
    JIXNetioLog_logContext(JIX_LOG_BIT_LOCAL, SUBMODULE, context,
                           &JIX_NETIO_LOG_REF_COUNT_sd, SR_TABLE, static_cast<int>(count));
    return true;
}

/* Counts the destination at destination down; at 0 removes it and
 * releases its resources. Requires: both tables locked. */
void removeLocked(REDACursor *destCursor, REDACursor *srCursor,
                  const REDAWeakReference *destination, const char *context)
{
    if (!REDACursor_gotoWeakReference(destCursor, nullptr, destination)) {
        JIXNetioLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                               &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, DEST_TABLE);
        return;
    }
    const int32_t count = addToCount(destCursor, DEST_TABLE, -1, context);
    if (count == INT32_MIN) return;
    if (count >= 1) {
        JIXNetioLog_logContext(JIX_LOG_BIT_LOCAL, SUBMODULE, context,
                               &JIX_NETIO_LOG_REF_COUNT_sd, DEST_TABLE,
                               static_cast<int>(count));
        return;
    }
    const JIXNetioLocatorInfo info =
        static_cast<const JIXNetioCommonTableRecordKey *>(REDACursor_getKeyFnc(destCursor))
            ->locatorInfo;
    if (!REDACursor_removeRecord(destCursor, nullptr, nullptr)) {
        JIXNetioLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                               &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, DEST_TABLE);
        return;
    }
    while (REDACursor_gotoNextFnc(destCursor)) {
        const JIXNetioCommonTableRecordKey *key =
            static_cast<const JIXNetioCommonTableRecordKey *>(REDACursor_getKeyFnc(destCursor));
        if (!isResourceOf(key, &info)) break;
        if (!releaseSendResource(srCursor, &key->resourceWR, &key->locatorInfo, context)) {
            break;
        }
        if (!REDACursor_removeRecord(destCursor, nullptr, nullptr)) {
            JIXNetioLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                                   &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, DEST_TABLE);
            break;
        }
    }
}

/* Shares an existing resource of plugin (in creation order) or creates
 * one. Returns: true with *resourceOut its record's reference. */
bool takeSendResource(JIXNetioSender *sender, REDACursor *srCursor,
                      VEXA_Transport_Plugin *plugin, const JIXNetioLocatorInfo *info,
                      REDAWeakReference *resourceOut, const char *context)
{
    REDACursor_gotoTopFnc(srCursor);
    while (REDACursor_gotoNextFnc(srCursor)) {
        const JIXNetioSenderSendResourceRO *ro =
            static_cast<const JIXNetioSenderSendResourceRO *>(
                REDACursor_getReadOnlyAreaFnc(srCursor));
        if (ro->plugin != plugin ||
            !plugin->share_sendresource_srEA(plugin, &ro->resource, addressOf(info),
                                             portOf(info), info->transport_priority)) {
            continue;
        }
        if (addToCount(srCursor, SR_TABLE, 1, context) == INT32_MIN ||
            !REDACursor_getWeakReference(srCursor, nullptr, resourceOut)) {
            plugin->unshare_sendresource_srEA(plugin, &ro->resource, addressOf(info),
                                              portOf(info), info->transport_priority);
            return false;
        }
        return true;
    }
    JIXNetioSenderSendResourceRO ro;
    std::memset(&ro, 0, sizeof ro);
    ro.plugin = plugin;
    if (!plugin->create_sendresource_srEA(plugin, &ro.resource, addressOf(info),
                                          portOf(info), info->transport_priority)) {
        JIXNetioLog_logContext(JIX_LOG_BIT_LOCAL, SUBMODULE, context,
                               &JIX_LOG_CREATION_FAILURE_s, SR_TABLE);
        if (JIXNetioLog_enabled(JIX_LOG_BIT_LOCAL, SUBMODULE)) {
            JIXNetioLocatorInfo_print(info, "Send Resource", 1);
        }
        return false;
    }
    const uint32_t id = sender->nextSendResourceId;
    const int32_t one = 1;
    if (!REDACursor_assertAndReplaceRecord(srCursor, nullptr, nullptr, nullptr, &id, &ro, &one,
                                           sender->recordEA)) {
        JIXNetioLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                               &JIX_LOG_ASSERT_FAILURE_s, SR_TABLE);
        plugin->destroy_sendresource_srEA(plugin, &ro.resource);
        return false;
    }
    /* The reference is taken apart from the insertion: a record that gets
     * none (the database ran out of them) is removed again before its
     * resource is destroyed, so no record is left holding it. */
    if (!REDACursor_getWeakReference(srCursor, nullptr, resourceOut)) {
        JIXNetioLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                               &REDA_LOG_CURSOR_CREATE_WR_FAILURE_s, SR_TABLE);
        if (!REDACursor_removeRecord(srCursor, nullptr, nullptr)) {
            JIXNetioLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                                   &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, SR_TABLE);
        } else {
            plugin->destroy_sendresource_srEA(plugin, &ro.resource);
        }
        return false;
    }
    ++sender->nextSendResourceId;
    return true;
}

/* True when the destination of head, being added, already holds a send
 * resource of plugin (its resource records follow head's key): a further
 * route of that plug-in takes no second resource, or every message would
 * go out once per route. */
bool holdsResourceOf(REDACursor *destCursor, REDACursor *srCursor,
                     const JIXNetioCommonTableRecordKey *head, const VEXA_Transport_Plugin *plugin)
{
    if (!REDACursor_gotoKeyLargerOrEqual(destCursor, nullptr, head)) return false;
    do {
        const JIXNetioCommonTableRecordKey *key =
            static_cast<const JIXNetioCommonTableRecordKey *>(REDACursor_getKeyFnc(destCursor));
        if (!isResourceOf(key, &head->locatorInfo)) break;
        if (REDACursor_gotoWeakReference(srCursor, nullptr, &key->resourceWR) &&
            static_cast<const JIXNetioSenderSendResourceRO *>(
                REDACursor_getReadOnlyAreaFnc(srCursor))
                    ->plugin == plugin) {
            return true;
        }
    } while (REDACursor_gotoNextFnc(destCursor));
    return false;
}

/* Appends plugin to the caller's array, or reports it as excess. A plug-in
 * this call appended already (from first on) is not listed again. */
void appendPlugin(VEXA_Transport_Plugin *plugin, const char *aliases, int32_t *excessPlugins,
                  int32_t *pluginCount, VEXA_Transport_Plugin **pluginArray, int32_t size,
                  int32_t first, const char *context)
{
    if (pluginArray == nullptr || pluginCount == nullptr || size <= 0) return;
    for (int32_t i = first < 0 ? 0 : first; i < *pluginCount && i < size; ++i) {
        if (pluginArray[i] == plugin) return;
    }
    if (*pluginCount < size) {
        pluginArray[(*pluginCount)++] = plugin;
        return;
    }
    JIXNetioLog_logContext(JIX_LOG_BIT_WARN, SUBMODULE, context,
                           &JIX_NETIO_LOG_EXCESS_PLUGINS_sd, aliases,
                           static_cast<int>(size));
    if (excessPlugins != nullptr) *excessPlugins = 1;
}

bool groupAdd(JIXNetioSender *sender, JIXNetioDestinationGroup *group,
              const REDAWeakReference *destination, const char *context)
{
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&group->entries); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        JIXNetioDestinationGroupEntry *e = reinterpret_cast<JIXNetioDestinationGroupEntry *>(n);
        if (REDAWeakReference_compare(&e->destination, destination) == 0) {
            ++e->useCount;
            return true;
        }
    }
    JIXNetioDestinationGroupEntry *e = static_cast<JIXNetioDestinationGroupEntry *>(
        REDAFastBufferPool_getBuffer(sender->groupEntryPool));
    if (e == nullptr) {
        JIXNetioLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                               &JIX_LOG_MALLOC_FAILURE_d, 48ul);
        return false;
    }
    std::memset(e, 0, sizeof *e);
    e->destination = *destination;
    e->useCount = 1;
    REDAInlineList_addNodeToFrontEA(&group->entries, &e->node);
    ++group->entryCount;
    return true;
}

void groupRemove(JIXNetioSender *sender, JIXNetioDestinationGroup *group,
                 const REDAWeakReference *destination)
{
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&group->entries); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        JIXNetioDestinationGroupEntry *e = reinterpret_cast<JIXNetioDestinationGroupEntry *>(n);
        if (REDAWeakReference_compare(&e->destination, destination) != 0) continue;
        if (--e->useCount <= 0) {
            REDAInlineList_removeNodeEA(&group->entries, &e->node);
            --group->entryCount;
            REDAFastBufferPool_returnBuffer(sender->groupEntryPool, e);
        }
        return;
    }
}

/* Calls visit(reference) for each destination of the set. */
template <typename Visit>
void forEachDestination(const JIXNetioDestinationGroup *group,
                        const REDAWeakReference *destinations, int32_t length, Visit visit)
{
    if (destinations == nullptr && group != nullptr) {
        for (const REDAInlineListNode *n = REDAInlineList_getFirst(&group->entries);
             n != nullptr; n = REDAInlineListNode_getNext(n)) {
            visit(&reinterpret_cast<const JIXNetioDestinationGroupEntry *>(n)->destination);
        }
        return;
    }
    if (destinations == nullptr) return;
    for (int32_t i = 0; i < length; ++i) visit(&destinations[i]);
}

/* Marks a change of what the destinations resolve to: called once the
 * tables are locked, before the change, and again after it, so that a
 * stamp read before a change began differs from every stamp read while or
 * after it runs (route memos and capability caches filled in between are
 * left at the end). */
void raiseCapabilityStamp(JIXNetioSender *sender)
{
    __atomic_fetch_add(&sender->capabilityStamp, 1u, __ATOMIC_SEQ_CST);
}

void stampTime(JIXNetioSender *sender, JIXNtpTime *time)
{
    if (sender->clock == nullptr) return;
    if (!sender->clock->getTime(sender->clock, time)) {
        JIXNetioLog_warn(SUBMODULE, &JIX_NETIO_LOG_GET_TIME_FAILURE);
    }
}

}  // namespace

/* ------------------------------------------------------------------------
 * Creation and end */

namespace {

/* Undoes a creation that failed after tableCount tables: nobody holds the
 * sender yet, so the finalization tells no listener. */
void undoSenderCreation(JIXNetioSender *s, int tableCount, REDAWorker *worker)
{
    std::memset(&s->listener, 0, sizeof s->listener);
    if (tableCount == 0 || jix_netio::removeTablesOfFailedCreation(
                               s->database, s->tables, tableCount, &s->liveTableCount,
                               worker)) {
        JIXNetioSender_delete(s, worker);
    }
}

}  // namespace

JIXNetioSender *JIXNetioSender_new(JIXClock *clock, REDAExclusiveArea *ea,
                                   REDADatabase *database,
                                   const JIXNetioSenderTableFinalizedListener *listener,
                                   JIXNetioConfigurator *configurator,
                                   const JIXNetioSenderProperty *property,
                                   REDAWorker *worker)
{
    static const JIXNetioSenderProperty defaults = JIX_NETIO_SENDER_PROPERTY_DEFAULT;
    if (database == nullptr || worker == nullptr) {
        JIXNetioLog_exception(SUBMODULE, &JIX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    JIXNetioSender *s = nullptr;
    if (JIXOsapiHeap_allocateStructure(&s, JIXNetioSender) == nullptr) {
        JIXNetioLog_exception(SUBMODULE, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                              static_cast<int>(sizeof(JIXNetioSender)));
        return nullptr;
    }
    s->configurator = configurator;
    s->clock = clock;
    s->database = database;
    if (listener != nullptr) s->listener = *listener;
    s->property = property != nullptr ? *property : defaults;
    s->tableEA = ea;
    s->recordEA = jix_netio::createRecordArea(database, ea, worker);
    if (s->recordEA == nullptr) {
        JIXNetioLog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s, "record area");
        JIXNetioSender_delete(s, worker);
        return nullptr;
    }
    const char *names[2] = {SR_TABLE, DEST_TABLE};
    const REDAOrderedDataType *keys[2] = {&jix_netio::ID_KEY_TYPE,
                                          &jix_netio::COMMON_KEY_TYPE};
    const REDAOrderedDataType *readOnly[2] = {&SR_RO_TYPE, nullptr};
    const REDAFastBufferPoolGrowthProperty *growth[2] = {
        &s->property.sendResourceTableGrowth, &s->property.destinationTableGrowth};
    for (int i = 0; i < 2; ++i) {
        if (!REDADatabase_createTable(database, &s->tables[i], names[i], keys[i],
                                      readOnly[i], &jix_netio::COUNT_TYPE, nullptr, ea,
                                      JIXNetioSender_onFinalized, s, nullptr, nullptr,
                                      growth[i], nullptr, worker)) {
            JIXNetioLog_exception(SUBMODULE, &REDA_LOG_DATABASE_CREATE_TABLE_FAILURE_s,
                                  names[i]);
            undoSenderCreation(s, i, worker);
            return nullptr;
        }
        __atomic_add_fetch(&s->liveTableCount, 1, __ATOMIC_ACQ_REL);
    }
    s->sendResourceCursorPerWorker = REDADatabase_createCursorPerWorker(database, &s->tables[0]);
    s->destinationCursorPerWorker = REDADatabase_createCursorPerWorker(database, &s->tables[1]);
    if (s->sendResourceCursorPerWorker == nullptr || s->destinationCursorPerWorker == nullptr) {
        JIXNetioLog_exception(SUBMODULE, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
        undoSenderCreation(s, 2, worker);
        return nullptr;
    }
    REDAFastBufferPoolProperty pool = {s->property.groupEntryPoolGrowth, 0, 0, 0};
    s->groupEntryPool = REDAFastBufferPool_new(48, 8, &pool);
    if (s->groupEntryPool == nullptr) {
        JIXNetioLog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s, "pool");
        undoSenderCreation(s, 2, worker);
        return nullptr;
    }
    return s;
}

void JIXNetioSender_onFinalized(void *param, void *, void *, REDAWorker *worker)
{
    JIXNetioSender *s = static_cast<JIXNetioSender *>(param);
    if (__atomic_sub_fetch(&s->liveTableCount, 1, __ATOMIC_ACQ_REL) != 0) return;
    JIXNetioLog_local(SUBMODULE, &JIX_LOG_STOP_s, "sender");
    if (s->listener.onFinalized != nullptr) {
        s->listener.onFinalized(s, s->listener.param, worker);
    }
}

int JIXNetioSender_shutdown(JIXNetioSender *s, REDAWorker *worker)
{
    REDACursorFrameOf<2> frame(&LOGGER, __func__, worker);
    REDACursor *dest = frame.start(s->destinationCursorPerWorker, DEST_TABLE, true);
    if (dest == nullptr) return 0;
    REDACursor *sr = frame.start(s->sendResourceCursorPerWorker, SR_TABLE, true);
    if (sr == nullptr) return 0;
    raiseCapabilityStamp(s);
    REDACursor_gotoTopFnc(sr);
    while (REDACursor_gotoNextFnc(sr)) {
        const JIXNetioSenderSendResourceRO *ro =
            static_cast<const JIXNetioSenderSendResourceRO *>(REDACursor_getReadOnlyAreaFnc(sr));
        ro->plugin->destroy_sendresource_srEA(ro->plugin, &ro->resource);
    }
    int ok = 1;
    if (!REDACursor_removeTable(dest, nullptr, nullptr)) {
        JIXNetioLog_exception(SUBMODULE, &REDA_LOG_CURSOR_REMOVE_TABLE_FAILURE_s, DEST_TABLE);
        ok = 0;
    }
    if (!REDACursor_removeTable(sr, nullptr, nullptr)) {
        JIXNetioLog_exception(SUBMODULE, &REDA_LOG_CURSOR_REMOVE_TABLE_FAILURE_s, SR_TABLE);
        ok = 0;
    }
    raiseCapabilityStamp(s);
    return ok;
}

void JIXNetioSender_delete(JIXNetioSender *s, REDAWorker *worker)
{
    if (s == nullptr) return;
    if (s->groupEntryPool != nullptr) REDAFastBufferPool_delete(s->groupEntryPool);
    REDADatabase_destroyCursorPerWorker(s->database, s->destinationCursorPerWorker, worker);
    REDADatabase_destroyCursorPerWorker(s->database, s->sendResourceCursorPerWorker, worker);
    if (s->recordEA != nullptr) {
        REDADatabase_destroyExclusiveArea(s->database, s->recordEA, worker);
    }
    std::memset(s, 0, sizeof *s);
    JIXOsapiHeap_freeStructure(s);
}

/* ------------------------------------------------------------------------
 * Destinations */

int JIXNetioSender_addDestination(JIXNetioSender *s, int32_t *excessPlugins,
                                  int32_t *pluginCount, VEXA_Transport_Plugin **pluginArray,
                                  int32_t pluginArraySize, REDAWeakReference *destinationOut,
                                  JIXNetioDestinationGroup *group,
                                  const JIXNetioLocatorInfo *info, REDAWorker *worker)
{
    if (s == nullptr || destinationOut == nullptr || info == nullptr || worker == nullptr) {
        JIXNetioLog_exception(SUBMODULE, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    JIXNetioCommonTableRecordKey head;
    jix_netio::makeKey(&head, info, info->transport_priority);
    const int32_t firstAppended = pluginCount != nullptr ? *pluginCount : 0;

    REDACursorFrameOf<4> frame(&LOGGER, __func__, worker);
    REDACursor *sr = frame.start(s->sendResourceCursorPerWorker, SR_TABLE, true);
    if (sr == nullptr) return 0;
    REDACursor *dest = frame.start(s->destinationCursorPerWorker, DEST_TABLE, true);
    if (dest == nullptr) return 0;
    raiseCapabilityStamp(s);

    REDACursor *routes = nullptr, *plugins = nullptr;
    const bool existed = REDACursor_gotoKeyEqual(dest, nullptr, &head);
    int ok = 0;
    bool counted = false; /* this call added one to a head count */
    if (existed) {
        if (addToCount(dest, DEST_TABLE, 1, __func__) != INT32_MIN &&
            REDACursor_getWeakReference(dest, nullptr, destinationOut)) {
            counted = true;
            ok = 1;
            JIXNetioLog_local(SUBMODULE, &JIX_NETIO_LOG_REUSED_s, DEST_TABLE);
            if (pluginArray != nullptr && pluginCount != nullptr && pluginArraySize > 0 &&
                JIXNetioConfigurator_startMatch(
                    s->configurator, &routes, &plugins, &frame,
                    JIX_NETIO_CONFIGURATOR_DESTINATION_ROUTING_TABLE_NAME, worker)) {
                REDAWeakReference handle;
                while (JIXNetioConfigurator_gotoNextMatch(s->configurator, &handle, info,
                                                          routes, plugins, worker)) {
                    JIXNetioAliasList aliases;
                    VEXA_Transport_Plugin *plugin = JIXNetioConfigurator_getTransportPlugin(
                        s->configurator, aliases, nullptr, &handle, plugins);
                    if (plugin != nullptr) {
                        appendPlugin(plugin, aliases, excessPlugins, pluginCount, pluginArray,
                                     pluginArraySize, firstAppended, __func__);
                    }
                }
            }
        }
    } else if (JIXNetioConfigurator_startMatch(
                   s->configurator, &routes, &plugins, &frame,
                   JIX_NETIO_CONFIGURATOR_DESTINATION_ROUTING_TABLE_NAME, worker)) {
        int resources = 0;
        bool failed = false;
        REDAWeakReference handle;
        while (JIXNetioConfigurator_gotoNextMatch(s->configurator, &handle, info, routes,
                                                  plugins, worker)) {
            JIXNetioAliasList aliases;
            VEXA_Transport_Plugin *plugin = JIXNetioConfigurator_getTransportPlugin(
                s->configurator, aliases, nullptr, &handle, plugins);
            if (plugin == nullptr) {
                JIXNetioLog_exception(SUBMODULE, &JIX_LOG_GET_FAILURE_s, "transport plugin");
                failed = true;
                break;
            }
            REDAWeakReference resource;
            if (holdsResourceOf(dest, sr, &head, plugin)) {
                ++resources;
            } else if (takeSendResource(s, sr, plugin, info, &resource, __func__)) {
                JIXNetioCommonTableRecordKey key = head;
                key.resourceWR = resource;
                const int32_t zero = 0;
                if (REDACursor_assertAndReplaceRecord(dest, nullptr, nullptr, nullptr, &key,
                                                      nullptr, &zero, s->recordEA)) {
                    ++resources;
                } else {
                    JIXNetioLog_exception(SUBMODULE, &JIX_LOG_ASSERT_FAILURE_s, DEST_TABLE);
                    releaseSendResource(sr, &resource, info, __func__);
                    failed = true;
                    break;
                }
            }
            appendPlugin(plugin, aliases, excessPlugins, pluginCount, pluginArray, pluginArraySize,
                         firstAppended, __func__);
        }
        if (resources > 0) {
            const int32_t one = 1;
            bool headed = REDACursor_assertAndReplaceRecord(dest, nullptr, nullptr, nullptr, &head,
                                                            nullptr, &one, s->recordEA);
            if (!headed) {
                JIXNetioLog_exception(SUBMODULE, &JIX_LOG_ASSERT_FAILURE_s, DEST_TABLE);
            } else if (!REDACursor_getWeakReference(dest, nullptr, destinationOut)) {
                /* The reference is taken apart from the insertion: a head
                 * that gets none (the database ran out of them) is removed
                 * again, and its resources with it. */
                JIXNetioLog_exception(SUBMODULE, &REDA_LOG_CURSOR_CREATE_WR_FAILURE_s, DEST_TABLE);
                if (!REDACursor_removeRecord(dest, nullptr, nullptr)) {
                    JIXNetioLog_exception(SUBMODULE, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                                          DEST_TABLE);
                }
                headed = false;
            }
            if (headed) {
                counted = true;
                ok = failed ? 0 : 1;
            } else {
                /* Release the resource records without a head. */
                if (REDACursor_gotoKeyLargerOrEqual(dest, nullptr, &head)) {
                    do {
                        const JIXNetioCommonTableRecordKey *k =
                            static_cast<const JIXNetioCommonTableRecordKey *>(
                                REDACursor_getKeyFnc(dest));
                        if (JIXNetioLocatorInfo_compare(&k->locatorInfo, info) != 0 ||
                            isNullReference(k->resourceWR) ||
                            !releaseSendResource(sr, &k->resourceWR, info, __func__)) {
                            break;
                        }
                        REDACursor_removeRecord(dest, nullptr, nullptr);
                    } while (REDACursor_gotoNextFnc(dest));
                }
            }
        } else if (!failed) {
            if (!JIXNetioConfigurator_isShmemTransport(s->configurator, info->locator.kind,
                                                       worker)) {
                char text[JIX_NETIO_LOCATOR_STRING_BUFFER_SIZE];
                if (JIXNetioLocator_toString(&info->locator, info->aliasList, text,
                                             sizeof text)) {
                    JIXNetioLog_remote(SUBMODULE, &JIX_NETIO_LOG_NO_TRANSPORT_FOR_DESTINATION_s,
                                       text);
                } else {
                    JIXNetioLog_remote(SUBMODULE, &JIX_NETIO_LOG_NO_TRANSPORT);
                }
            }
        }
    }

    if (ok && group != nullptr && !groupAdd(s, group, destinationOut, __func__)) ok = 0;
    if (!ok && counted) {
        /* Undo this call's count, and with it whatever it created. */
        removeLocked(dest, sr, destinationOut, __func__);
    }
    /* The plug-ins this call listed serve no destination of the caller's. */
    if (!ok && pluginCount != nullptr) *pluginCount = firstAppended;
    raiseCapabilityStamp(s);
    return ok;
}

void JIXNetioSender_removeDestination(JIXNetioSender *s, JIXNetioDestinationGroup *group,
                                      const REDAWeakReference *destination, REDAWorker *worker)
{
    if (s == nullptr || destination == nullptr || destination->manager == nullptr ||
        destination->epoch == -1 || destination->index == -1) {
        return;
    }
    REDACursorFrameOf<2> frame(&LOGGER, __func__, worker);
    REDACursor *dest = frame.start(s->destinationCursorPerWorker, DEST_TABLE, true);
    if (dest == nullptr) return;
    REDACursor *sr = frame.start(s->sendResourceCursorPerWorker, SR_TABLE, true);
    if (sr == nullptr) return;
    raiseCapabilityStamp(s);
    if (frame.gotoReference(dest, destination, DEST_TABLE)) {
        if (group != nullptr) groupRemove(s, group, destination);
        removeLocked(dest, sr, destination, __func__);
    }
    raiseCapabilityStamp(s);
}

int JIXNetioSender_getLocatorFromWR(JIXNetioSender *s, JIXNetioLocator *locatorOut,
                                    const REDAWeakReference *destination, REDAWorker *worker)
{
    if (s == nullptr || locatorOut == nullptr || destination == nullptr || worker == nullptr) {
        JIXNetioLog_exception(SUBMODULE, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    REDACursorFrameOf<1> frame(&LOGGER, __func__, worker);
    REDACursor *dest = frame.start(s->destinationCursorPerWorker, DEST_TABLE);
    if (dest == nullptr || !frame.gotoReference(dest, destination, DEST_TABLE)) return 0;
    const JIXNetioCommonTableRecordKey *key =
        static_cast<const JIXNetioCommonTableRecordKey *>(REDACursor_getKeyFnc(dest));
    if (key == nullptr) {
        return frame.fail(JIX_LOG_BIT_EXCEPTION, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, DEST_TABLE);
    }
    *locatorOut = key->locatorInfo.locator;
    return 1;
}

/* ------------------------------------------------------------------------
 * The send path: table-epoch cursors, no lock, no allocation */

namespace {

/* Walks the send resources of every destination of the set through
 * table-epoch cursors (no lock): onResource(key, ro) for each resource;
 * a destination gone stale is skipped with a warning; a resource lookup
 * that fails is logged and onLookupFailed() decides whether to go on.
 * Returns: false when a cursor could not start. */
template <typename OnResource, typename OnLookupFailed>
bool walkResources(JIXNetioSender *s, const JIXNetioDestinationGroup *group,
                   const REDAWeakReference *destinations, int32_t length,
                   const char *context, REDAWorker *worker, OnResource onResource,
                   OnLookupFailed onLookupFailed, bool *everyFound = nullptr)
{
    REDACursorFrameOf<2> frame(&LOGGER, context, worker);
    REDACursor *dest = frame.start(s->destinationCursorPerWorker, DEST_TABLE);
    if (dest == nullptr) return false;
    REDACursor *sr = frame.start(s->sendResourceCursorPerWorker, SR_TABLE);
    if (sr == nullptr) return false;
    bool goOn = true;
    forEachDestination(group, destinations, length, [&](const REDAWeakReference *wr) {
        if (!goOn) return;
        if (!frame.gotoReference(dest, wr, DEST_TABLE, JIX_LOG_BIT_WARN)) {
            if (everyFound != nullptr) *everyFound = false;
            return;
        }
        const JIXNetioLocatorInfo *info =
            &static_cast<const JIXNetioCommonTableRecordKey *>(REDACursor_getKeyFnc(dest))
                 ->locatorInfo;
        while (REDACursor_gotoNextFnc(dest)) {
            const JIXNetioCommonTableRecordKey *key =
                static_cast<const JIXNetioCommonTableRecordKey *>(REDACursor_getKeyFnc(dest));
            if (!isResourceOf(key, info)) break;
            if (!frame.gotoReference(sr, &key->resourceWR, SR_TABLE)) {
                if (everyFound != nullptr) *everyFound = false;
                if (!onLookupFailed()) {
                    goOn = false;
                    return;
                }
                continue;
            }
            onResource(key, static_cast<const JIXNetioSenderSendResourceRO *>(
                                REDACursor_getReadOnlyAreaFnc(sr)));
        }
    });
    return true;
}

}  // namespace

int JIXNetioSender_queryLeastCommonCapability(JIXNetioSender *s, int32_t *messageSizeMax,
                                              int32_t *gatherBufferCountMax,
                                              const JIXNetioDestinationGroup *group,
                                              const REDAWeakReference *destinations,
                                              int32_t length, REDAWorker *worker)
{
    *messageSizeMax = CAPABILITY_UNLIMITED;
    *gatherBufferCountMax = CAPABILITY_UNLIMITED;
    bool lookupFailed = false;
    const bool started = walkResources(
        s, group, destinations, length, __func__, worker,
        [&](const JIXNetioCommonTableRecordKey *, const JIXNetioSenderSendResourceRO *ro) {
            const VEXA_Transport_Property *p = ro->plugin->property;
            if (p->message_size_max < *messageSizeMax) *messageSizeMax = p->message_size_max;
            if (p->gather_send_buffer_count_max < *gatherBufferCountMax) {
                *gatherBufferCountMax = p->gather_send_buffer_count_max;
            }
        },
        [&] {
            lookupFailed = true;
            return false;
        });
    return started && !lookupFailed ? 1 : 0;
}

namespace {

/* Returns: true when memo holds the route of this set for stamp. An array
 * set is the same set when its references are equal one by one. */
inline bool memoHolds(const JIXNetioSenderRouteMemo *memo, const JIXNetioSender *s,
                      const JIXNetioDestinationGroup *group, const REDAWeakReference *destinations,
                      int32_t length, uint32_t stamp)
{
    if (!memo->valid || memo->stamp != stamp || memo->sender != s) return false;
    if (destinations == nullptr) {
        return memo->group == group && memo->destinationCount == 0;
    }
    if (memo->group != nullptr || memo->destinationCount != length) return false;
    return JIXNetioSender_sameDestinations(memo->destinations, destinations, length);
}

/* Returns: true when the set can be memoized (by group, or an array of at
 * most the memo's references). */
bool memoizable(const REDAWeakReference *destinations, int32_t length)
{
    return destinations == nullptr ||
           (length >= 0 && length <= JIX_NETIO_SENDER_ROUTE_DESTINATIONS_MAX);
}

/* Reports a send the transport refused. Returns: false. */
JIX_COLD __attribute__((noinline)) bool sendRefused(const JIXNetioLocatorInfo *info)
{
    if (JIXNetioLog_enabled(JIX_LOG_BIT_PERIODIC, SUBMODULE)) {
        JIXNetioLocatorInfo_print(info, "send failed", 0);
    }
    return false;
}

/* Hands the message to one transport; a refusal is only reported. */
inline bool sendOne(VEXA_Transport_Plugin *plugin, const VEXA_Transport_SendResource_t *resource,
                    const JIXNetioLocatorInfo *info, int32_t transportPriority,
                    const VEXA_Transport_Buffer *buffers, int32_t bufferCount,
                    REDAWorker *worker)
{
    if (JIX_LIKELY(plugin->send(plugin, resource, addressOf(info), portOf(info),
                                transportPriority, buffers, bufferCount, worker))) {
        return true;
    }
    return sendRefused(info);
}

/* Sends through the tables and, when memo is given and the set can be
 * memoized, refills memo from a walk that found everything (stamp: read
 * before the walk). Out of line: the memo's path needs none of its frame.
 * Returns: false when a cursor could not start. */
__attribute__((noinline)) bool walkAndSend(JIXNetioSender *s, JIXNetioSenderRouteMemo *memo,
                                           uint32_t stamp,
                                           const JIXNetioDestinationGroup *group,
                                           const REDAWeakReference *destinations,
                                           int32_t length, const VEXA_Transport_Buffer *buffers,
                                           int32_t bufferCount, int32_t transportPriority,
                                           REDAWorker *worker, const char *context,
                                           int *accepted, bool *lookupFailed)
{
    const bool fill = memo != nullptr && memoizable(destinations, length);
    if (memo != nullptr) memo->valid = 0;
    bool everyFound = true;
    int32_t hops = 0;
    const bool started = walkResources(
        s, group, destinations, length, context, worker,
        [&](const JIXNetioCommonTableRecordKey *key, const JIXNetioSenderSendResourceRO *ro) {
            if (fill) {
                if (hops < JIX_NETIO_SENDER_ROUTE_HOPS_MAX) {
                    memo->hops[hops] = {ro->plugin, ro->resource, key->locatorInfo};
                }
                ++hops;
            }
            if (sendOne(ro->plugin, &ro->resource, &key->locatorInfo, transportPriority,
                        buffers, bufferCount, worker)) {
                ++*accepted;
            }
        },
        [&] {
            *lookupFailed = true;
            return true; /* every other resource is still sent to */
        },
        &everyFound);
    if (!started) return false;
    if (fill && everyFound && hops <= JIX_NETIO_SENDER_ROUTE_HOPS_MAX) {
        memo->stamp = stamp;
        memo->sender = s;
        memo->group = destinations == nullptr ? group : nullptr;
        memo->destinationCount = destinations == nullptr ? 0 : length;
        for (int32_t i = 0; i < memo->destinationCount; ++i) {
            memo->destinations[i] = destinations[i];
        }
        memo->hopCount = hops;
        memo->valid = 1;
    }
    return true;
}

/* The worker's statistics record of a send into *stat (NULL while the
 * statistics are not registered: the getter answers inline).
 * Returns: false when the record is wanted but missing. */
inline bool sendStatistics(const JIXNetioSender *s, REDAWorker *worker, JIXNetioWorkerStat **stat)
{
    *stat = nullptr;
    if (s->clock == nullptr) return true;
    int wanted = 0;
    *stat = JIXNetioWorkerStat_get(worker, SUBMODULE, &wanted);
    return !(wanted && *stat == nullptr);
}

/* Sends through memo (when not NULL) while it holds, else through the
 * tables. Returns: 1 sent (or refused by a transport: only reported), 0
 * when a resource lookup failed and no transport took the message, -1
 * when a cursor could not start. */
inline int route(JIXNetioSender *s, JIXNetioSenderRouteMemo *memo,
                 const JIXNetioDestinationGroup *group, const REDAWeakReference *destinations,
                 int32_t length, const VEXA_Transport_Buffer *buffers, int32_t bufferCount,
                 int32_t transportPriority, REDAWorker *worker, const char *context)
{
    /* Read before the walk: a change that starts after this read raises
     * the stamp again when it ends, so the memo filled by the walk is left. */
    const uint32_t stamp = memo != nullptr ? JIXNetioSender_getCapabilityStamp(s) : 0;
    if (memo != nullptr && JIX_LIKELY(memoHolds(memo, s, group, destinations, length, stamp))) {
        for (int32_t i = 0; i < memo->hopCount; ++i) {
            const JIXNetioSenderRouteHop &hop = memo->hops[i];
            sendOne(hop.plugin, &hop.resource, &hop.info, transportPriority, buffers,
                    bufferCount, worker);
        }
        return 1;
    }
    bool lookupFailed = false;
    int accepted = 0;
    if (!walkAndSend(s, memo, stamp, group, destinations, length, buffers, bufferCount,
                     transportPriority, worker, context, &accepted, &lookupFailed)) {
        return -1;
    }
    return (!lookupFailed || accepted > 0) ? 1 : 0;
}

/* The send with the worker's statistics record stat (or NULL), through
 * memo when it is not NULL. */
__attribute__((noinline)) int sendThrough(JIXNetioSender *s, JIXNetioSenderRouteMemo *memo,
                                          JIXNetioWorkerStat *stat,
                                          const JIXNetioDestinationGroup *group,
                                          const REDAWeakReference *destinations, int32_t length,
                                          const VEXA_Transport_Buffer *buffers,
                                          int32_t bufferCount, int32_t transportPriority,
                                          REDAWorker *worker, const char *context)
{
    if (stat != nullptr) stampTime(s, &stat->timeSendEntered);
    const int result = route(s, memo, group, destinations, length, buffers, bufferCount,
                             transportPriority, worker, context);
    if (result < 0) return 0;
    if (stat != nullptr) {
        uint32_t total = 0;
        for (int32_t i = 0; i < bufferCount; ++i) {
            total += static_cast<uint32_t>(buffers[i].length);
        }
        JIXNetioWorkerStat_addOctets(&stat->sent, total);
        stampTime(s, &stat->timeSendExited);
    }
    return result;
}

}  // namespace

int JIXNetioSender_send(JIXNetioSender *s, const JIXNetioDestinationGroup *group,
                        const REDAWeakReference *destinations, int32_t length,
                        const VEXA_Transport_Buffer *buffers, int32_t bufferCount,
                        int32_t transportPriority, REDAWorker *worker)
{
    JIXNetioWorkerStat *stat = nullptr;
    if (!sendStatistics(s, worker, &stat)) return 0;
    return sendThrough(s, nullptr, stat, group, destinations, length, buffers, bufferCount,
                       transportPriority, worker, __func__);
}

/* The send of every message: without statistics it is the route alone,
 * the statistics' time stamps and octet count out of this path. */
JIX_HOT int JIXNetioSender_sendRemembered(JIXNetioSender *s, JIXNetioSenderRouteMemo *memo,
                                          const JIXNetioDestinationGroup *group,
                                          const REDAWeakReference *destinations, int32_t length,
                                          const VEXA_Transport_Buffer *buffers,
                                          int32_t bufferCount, int32_t transportPriority,
                                          REDAWorker *worker)
{
    static const char *const context = "JIXNetioSender_send";
    JIXNetioWorkerStat *stat = nullptr;
    if (JIX_UNLIKELY(!sendStatistics(s, worker, &stat))) return 0;
    if (JIX_UNLIKELY(stat != nullptr)) {
        return sendThrough(s, memo, stat, group, destinations, length, buffers, bufferCount,
                           transportPriority, worker, context);
    }
    const int result = route(s, memo, group, destinations, length, buffers, bufferCount,
                             transportPriority, worker, context);
    return result < 0 ? 0 : result;
}

bool JIXNetioSender_sameDestinationsFromSecond(const REDAWeakReference *a,
                                               const REDAWeakReference *b, int32_t count)
{
    for (int32_t i = 1; i < count; ++i) {
        if (a[i].manager != b[i].manager || a[i].index != b[i].index ||
            a[i].epoch != b[i].epoch) {
            return false;
        }
    }
    return true;
}

/* ------------------------------------------------------------------------
 * Groups */

JIXNetioDestinationGroup *JIXNetioSender_createDestinationGroup(JIXNetioSender *s)
{
    JIXNetioDestinationGroup *group = nullptr;
    if (JIXOsapiHeap_allocateStructure(&group, JIXNetioDestinationGroup) == nullptr) {
        JIXNetioLog_exception(SUBMODULE, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                              static_cast<int>(sizeof(JIXNetioDestinationGroup)));
        return nullptr;
    }
    group->sender = s;
    REDAInlineList_init(&group->entries);
    raiseCapabilityStamp(s);
    return group;
}

void JIXNetioSender_destroyDestinationGroup(JIXNetioSender *s, JIXNetioDestinationGroup *group)
{
    if (group == nullptr) return;
    REDAInlineListNode *n;
    while ((n = REDAInlineList_getFirst(&group->entries)) != nullptr) {
        REDAInlineList_removeNodeEA(&group->entries, n);
        REDAFastBufferPool_returnBuffer(s->groupEntryPool, n);
    }
    std::memset(group, 0, sizeof *group);
    JIXOsapiHeap_freeStructure(group);
    if (s != nullptr) raiseCapabilityStamp(s);
}
