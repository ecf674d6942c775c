/* The plug-in manager's cookies: records of "DISC_Cookies" keyed by
 * (handle, value), each with one intrusive list per builtin topic kind.
 *
 * Design notes:
 *  1. Every path that takes nodes out of a record goes through
 *     releaseNodes, which unlinks each node, clears the participant
 *     record's reference to it (the node names that record through its
 *     weak reference) and returns it once. Both removals release the nodes
 *     before they remove the record, so the finalizer, whenever the
 *     database runs it, finds empty lists: no node is returned twice.
 *  2. Shutdown releases every cookie's nodes before it removes the tables:
 *     the database may finalize a removed table's records later, on its
 *     own thread, when the manager and its pool are gone; the finalizer
 *     then finds empty lists and touches nothing of the manager.
 *  3. Nodes are taken and returned only inside tableEA (the pool has no
 *     mutex): addition takes its node once the record's area is open.
 *  4. The finalizer reaches "DISC_RemoteParticipants" through the second
 *     participant cursor: it runs inside the cookie table's area, which is
 *     the same tableEA, so the nested cursor re-enters it. */
#include "discovery/PluginManager.h"

#include "discovery/DiscLog.h"

#include "datastruct/Worker.h"
#include "presentation/PresentationTypes.h"

#include <cstring>

namespace {

const char kAssertContext[] = "DISCPluginManager_assertCookie";
const char kAddContext[] = "DISCPluginManager_addToCookie";
const char kRemoveContext[] = "DISCPluginManager_removeCookie";
const char kRemoveByValueContext[] = "DISCPluginManager_removeCookieByValue";
const char kCountContext[] = "DISCPluginManager_getAssertedCookieEntityCount";

const char *cookies() { return DISC_PLUGIN_MANAGER_TABLE_NAME_COOKIES; }

/* The handles share their first fields; this view reads them. */
const DISCParticipantDiscoveryPlugin *head(const void *plugin)
{
    return static_cast<const DISCParticipantDiscoveryPlugin *>(plugin);
}

void setFailReason(int *failReason)
{
    if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
}

int isDisabled(const DISCPluginManager *m)
{
    return __atomic_load_n(&m->_disabled, __ATOMIC_ACQUIRE);
}

REDACursor *startCookieCursor(DISCPluginManager *m, int cursorIndex, int lock,
                              const char *context, REDAWorker *worker)
{
    REDACursor *cursor = nullptr;
    if (!REDACursorPerWorker_assertAndStartCursorFnc(m->_cookieCursors[cursorIndex != 0 ? 1 : 0],
                                                     &cursor, nullptr, worker)) {
        DISCLog_manager(JIX_LOG_BIT_EXCEPTION, context, &REDA_LOG_CURSOR_START_FAILURE_s,
                        cookies());
        return nullptr;
    }
    if (lock && !REDACursor_lockTable(cursor, nullptr)) {
        DISCLog_manager(JIX_LOG_BIT_EXCEPTION, context, &REDA_LOG_CURSOR_LOCK_TABLE_FAILURE_s,
                        cookies());
        REDACursor_finish(cursor);
        return nullptr;
    }
    return cursor;
}

/* Clears the cookie entity of the participant record that node names, for
 * the PDP whose handle owns the cookie. */
void clearParticipantReference(DISCPluginManager *m, const void *plugin,
                               DISCAssertedEntity *node, REDAWorker *worker)
{
    if (plugin < static_cast<const void *>(&m->_pdpPlugins[0]) ||
        plugin >= static_cast<const void *>(&m->_pdpPlugins[DISC_PLUGIN_MANAGER_MAX_PLUGINS]) ||
        m->_remoteParticipantCursors[1] == nullptr) {
        return;
    }
    const int32_t index = head(plugin)->_index;
    REDACursor *cursor = nullptr;
    if (!REDACursorPerWorker_assertAndStartCursorFnc(m->_remoteParticipantCursors[1], &cursor,
                                                     nullptr, worker)) {
        return;
    }
    if (REDACursor_gotoWeakReference(cursor, nullptr, &node->entity)) {
        DISCRemoteParticipantRW *rw =
            static_cast<DISCRemoteParticipantRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
        if (rw != nullptr) {
            if (rw->cookieEntity[index] == node) rw->cookieEntity[index] = nullptr;
            REDACursor_finishReadWriteArea(cursor);
        }
    }
    REDACursor_finish(cursor);
}

void releaseNodes(DISCPluginManager *m, const void *plugin, DISCCookieRW *rw, REDAWorker *worker)
{
    for (int kind = 0; kind < DISC_BUILTIN_TOPIC_KIND_COUNT; ++kind) {
        REDAInlineList *list = &rw->lists[kind];
        REDAInlineListNode *node = nullptr;
        while ((node = REDAInlineList_getFirst(list)) != nullptr) {
            REDAInlineList_removeNodeEA(list, node);
            DISCAssertedEntity *entity = reinterpret_cast<DISCAssertedEntity *>(node);
            if (kind == static_cast<int>(DISC_BUILTIN_TOPIC_KIND_PARTICIPANT)) {
                clearParticipantReference(m, plugin, entity, worker);
            }
            REDAFastBufferPool_returnBuffer(m->_cookieAssertedEntitiesPool, entity);
        }
    }
}

/* Releases the nodes of the record the cursor is on, then removes it. The
 * nodes go here, not in the finalizer: the database may finalize a removed
 * record later, on its cleanup thread. */
int releaseAndRemove(DISCPluginManager *m, REDACursor *cursor, const void *plugin,
                     const char *context, REDAWorker *worker)
{
    DISCCookieRW *rw = static_cast<DISCCookieRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
    if (rw == nullptr) {
        DISCLog_manager(JIX_LOG_BIT_EXCEPTION, context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                        cookies());
        return 0;
    }
    releaseNodes(m, plugin, rw, worker);
    REDACursor_finishReadWriteArea(cursor);
    if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
        DISCLog_manager(JIX_LOG_BIT_EXCEPTION, context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                        cookies());
        return 0;
    }
    return 1;
}

}  // namespace

int DISCCookieKey_compare(const void *left, const void *right)
{
    const DISCCookieKey *l = static_cast<const DISCCookieKey *>(left);
    const DISCCookieKey *r = static_cast<const DISCCookieKey *>(right);
    const uintptr_t la = reinterpret_cast<uintptr_t>(l->plugin);
    const uintptr_t ra = reinterpret_cast<uintptr_t>(r->plugin);
    if (la != ra) return la < ra ? -1 : 1;
    const DISCParticipantDiscoveryPlugin *h = head(l->plugin);
    if (h == nullptr || h->_compareCookies == nullptr) {
        const int c = std::memcmp(&l->value, &r->value, sizeof l->value);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    const int c = h->_compareCookies(h->_property, &l->value, &r->value);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int DISCPluginManager_assertCookie(DISCPluginManager *m, int *failReason,
                                   DISCCookieHandle *handle, int cursorIndex,
                                   const void *plugin, const DISCCookieValue *value,
                                   REDAWorker *worker)
{
    setFailReason(failReason);
    if (isDisabled(m)) {
        DISCLog_manager(JIX_LOG_BIT_WARN, kAssertContext, &DISC_LOG_PLUGGABLE_DISABLED);
        return 0;
    }
    handle->_plugin = plugin;
    DISCCookieKey key;
    std::memset(&key, 0, sizeof key);
    key.plugin = plugin;
    key.value = *value;
    REDACursor *cursor = startCookieCursor(m, cursorIndex, 1, kAssertContext, worker);
    if (cursor == nullptr) return 0;
    int existed = 0;
    DISCCookieRW *rw = static_cast<DISCCookieRW *>(REDACursor_assertAndModifyReadWriteArea(
        cursor, nullptr, &existed, &handle->_cookieRecord, &key, nullptr, m->_tableEA));
    if (rw == nullptr) {
        DISCLog_manager(JIX_LOG_BIT_EXCEPTION, kAssertContext, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                        cookies());
        REDACursor_finish(cursor);
        return 0;
    }
    if (!existed) {
        for (REDAInlineList &list : rw->lists) REDAInlineList_init(&list);
    }
    REDACursor_finishReadWriteArea(cursor);
    REDACursor_finish(cursor);
    return 1;
}

int DISCPluginManager_addToCookie(DISCPluginManager *m, int *failReason,
                                  DISCAssertedEntity **entityOut, int cursorIndex,
                                  const void *plugin, const DISCCookieHandle *handle,
                                  uint32_t kind, const REDAWeakReference *entity,
                                  REDAWorker *worker)
{
    setFailReason(failReason);
    if (entityOut != nullptr) *entityOut = nullptr;
    if (isDisabled(m)) {
        DISCLog_manager(JIX_LOG_BIT_WARN, kAddContext, &DISC_LOG_PLUGGABLE_DISABLED);
        return 0;
    }
    if (handle->_plugin != plugin) {
        DISCLog_manager(JIX_LOG_BIT_EXCEPTION, kAddContext, &DISC_LOG_PLUGGABLE_BAD_PARAMETER_s,
                        "cookieHandle->_plugin");
        return 0;
    }
    if (kind >= static_cast<uint32_t>(DISC_BUILTIN_TOPIC_KIND_COUNT)) {
        DISCLog_manager(JIX_LOG_BIT_EXCEPTION, kAddContext, &DISC_LOG_PLUGGABLE_BAD_PARAMETER_s,
                        "kind");
        return 0;
    }
    REDACursor *cursor = startCookieCursor(m, cursorIndex, 0, kAddContext, worker);
    if (cursor == nullptr) return 0;
    if (!REDACursor_gotoWeakReference(cursor, nullptr, &handle->_cookieRecord)) {
        DISCLog_manager(JIX_LOG_BIT_EXCEPTION, kAddContext, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                        cookies());
        REDACursor_finish(cursor);
        return 0;
    }
    DISCCookieRW *rw = static_cast<DISCCookieRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
    if (rw == nullptr) {
        DISCLog_manager(JIX_LOG_BIT_EXCEPTION, kAddContext, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                        cookies());
        REDACursor_finish(cursor);
        return 0;
    }
    /* An entity asserted again under the cookie keeps its one node: a
     * second would only grow the list with every announcement of it. The
     * nodes of records gone another way (an endpoint removed or
     * unregistered by key, or with its participant: endpoint records name
     * no node of theirs) go back on the way; left, the list would grow
     * with every endpoint that comes and goes while the cookie stays. */
    REDAInlineList *list = &rw->lists[kind];
    DISCAssertedEntity *found = nullptr;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(list); n != nullptr;) {
        REDAInlineListNode *next = REDAInlineListNode_getNext(n);
        DISCAssertedEntity *linked = reinterpret_cast<DISCAssertedEntity *>(n);
        if (REDAWeakReference_compare(&linked->entity, entity) == 0) {
            found = linked;
        } else if (REDAWeakReferenceManager_follow(linked->entity.manager, &linked->entity,
                                                   nullptr) == nullptr) {
            DISCPluginManager_returnCookieNode(m, list, linked);
        }
        n = next;
    }
    if (found != nullptr) {
        REDACursor_finishReadWriteArea(cursor);
        REDACursor_finish(cursor);
        if (entityOut != nullptr) *entityOut = found;
        return 1;
    }
    /* Inside the area: the pool has no mutex of its own. */
    DISCAssertedEntity *node = static_cast<DISCAssertedEntity *>(
        REDAFastBufferPool_getBuffer(m->_cookieAssertedEntitiesPool));
    if (node == nullptr) {
        REDACursor_finishReadWriteArea(cursor);
        REDACursor_finish(cursor);
        DISCLog_manager(JIX_LOG_BIT_EXCEPTION, kAddContext, &JIX_LOG_CREATION_FAILURE_s,
                        "assertedEntity");
        return 0;
    }
    std::memset(node, 0, sizeof *node);
    node->entity = *entity;
    REDAInlineList_addNodeToFrontEA(list, &node->node);
    REDACursor_finishReadWriteArea(cursor);
    REDACursor_finish(cursor);
    if (entityOut != nullptr) *entityOut = node;
    return 1;
}

int DISCPluginManager_removeCookie(DISCPluginManager *m, int *failReason, int cursorIndex,
                                   const void *plugin, const DISCCookieHandle *handle,
                                   REDAWorker *worker)
{
    setFailReason(failReason);
    if (handle->_plugin != plugin) {
        DISCLog_manager(JIX_LOG_BIT_EXCEPTION, kRemoveContext,
                        &DISC_LOG_PLUGGABLE_BAD_PARAMETER_s, "cookieHandle->_plugin");
        return 0;
    }
    REDACursor *cursor = startCookieCursor(m, cursorIndex, 1, kRemoveContext, worker);
    if (cursor == nullptr) return 0;
    int ok = 1;
    if (REDACursor_gotoWeakReference(cursor, nullptr, &handle->_cookieRecord)) {
        ok = releaseAndRemove(m, cursor, plugin, kRemoveContext, worker);
    }
    REDACursor_finish(cursor);
    return ok;
}

int DISCPluginManager_removeCookieByValue(DISCPluginManager *m, int *failReason,
                                          int cursorIndex, const void *plugin,
                                          const DISCCookieValue *value, REDAWorker *worker)
{
    setFailReason(failReason);
    DISCCookieKey key;
    std::memset(&key, 0, sizeof key);
    key.plugin = plugin;
    key.value = *value;
    REDACursor *cursor = startCookieCursor(m, cursorIndex, 1, kRemoveByValueContext, worker);
    if (cursor == nullptr) return 0;
    int ok = 1;
    if (REDACursor_gotoKeyEqual(cursor, nullptr, &key)) {
        ok = releaseAndRemove(m, cursor, plugin, kRemoveByValueContext, worker);
    }
    REDACursor_finish(cursor);
    return ok;
}

int32_t DISCPluginManager_getAssertedCookieEntityCount(DISCPluginManager *m, int *failReason,
                                                       const void *plugin,
                                                       const DISCCookieHandle *handle,
                                                       REDAWorker *worker)
{
    setFailReason(failReason);
    if (isDisabled(m)) {
        DISCLog_manager(JIX_LOG_BIT_WARN, kCountContext, &DISC_LOG_PLUGGABLE_DISABLED);
        return -1;
    }
    if (handle->_plugin != plugin) {
        DISCLog_manager(JIX_LOG_BIT_EXCEPTION, kCountContext, &DISC_LOG_PLUGGABLE_BAD_PARAMETER_s,
                        "cookieHandle->_plugin");
        return -1;
    }
    REDACursor *cursor = startCookieCursor(m, 0, 0, kCountContext, worker);
    if (cursor == nullptr) return -1;
    int32_t count = -1;
    if (!REDACursor_gotoWeakReference(cursor, nullptr, &handle->_cookieRecord)) {
        DISCLog_manager(JIX_LOG_BIT_EXCEPTION, kCountContext, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                        cookies());
    } else {
        DISCCookieRW *rw =
            static_cast<DISCCookieRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
        if (rw == nullptr) {
            DISCLog_manager(JIX_LOG_BIT_EXCEPTION, kCountContext,
                            &REDA_LOG_CURSOR_MODIFY_FAILURE_s, cookies());
        } else {
            /* The participants list: the only count a caller asks for. */
            count = REDAInlineList_getSize(&rw->lists[DISC_BUILTIN_TOPIC_KIND_PARTICIPANT]);
            REDACursor_finishReadWriteArea(cursor);
        }
    }
    REDACursor_finish(cursor);
    return count;
}

int DISCPluginManager_releaseAllCookieNodes(DISCPluginManager *m, REDAWorker *worker)
{
    if (m->_cookieCursors[0] == nullptr) return 1;
    REDACursor *cursor =
        startCookieCursor(m, 0, 1, "DISCPluginManager_releaseAllCookieNodes", worker);
    if (cursor == nullptr) return 0;
    REDACursor_gotoTopFnc(cursor);
    while (REDACursor_gotoNextFnc(cursor)) {
        const DISCCookieKey *key = static_cast<const DISCCookieKey *>(REDACursor_getKeyFnc(cursor));
        DISCCookieRW *rw = static_cast<DISCCookieRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
        if (rw == nullptr) continue;
        releaseNodes(m, key->plugin, rw, worker);
        REDACursor_finishReadWriteArea(cursor);
    }
    REDACursor_finish(cursor);
    return 1;
}

void DISCPluginManager_cookiesRecordFinalize(void *manager, void *key, void *,
                                             void *readWrite, REDAWorker *worker)
{
    DISCPluginManager *m = static_cast<DISCPluginManager *>(manager);
    const DISCCookieKey *k = static_cast<const DISCCookieKey *>(key);
    releaseNodes(m, k->plugin, static_cast<DISCCookieRW *>(readWrite), worker);
}
