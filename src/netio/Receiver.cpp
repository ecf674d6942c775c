/* JIXNetioReceiver: entry ports, shared receive resources and the receive
 * path.
 *
 * Invariants:
 * 1. An entry port's records are its head (null resource reference,
 *    priority 0) followed by its resource records; a run ends at a null
 *    reference or where the locator information changes.
 * 2. A receive resource's refCount is the number of resource records that
 *    name it. It is destroyed exactly once, by whichever of removeEntryport,
 *    disownResource and returnLoan finds refCount 0, no claiming worker and
 *    no loan (all three decide under the receive-resource table's lock).
 * 3. A claimed resource's record is never removed, so the claiming thread
 *    may use its handle with no cursor started while it blocks.
 *
 * States: new -> 1; preShutdownWakeup -> 2; shutdown (only from 2) -> 4;
 * the last table finalization -> 8; delete only outside 1, 2 and 4. */
#include "netio/Receiver.h"

#include "netio/NetioCursorImpl.h"
#include "netio/NetioLog.h"

#include "datastruct/RedaLog.h"
#include "datastruct/String.h"

#include "platform/Heap.h"
#include "platform/Thread.h"

#include <cstring>

using jix_netio::isNullReference;

const char *const JIX_NETIO_RECEIVER_RECEIVE_RESOURCE_TABLE_NAME =
    "NetioReceiver_ReceiveResource";
const char *const JIX_NETIO_RECEIVER_ENTRYPORT_TABLE_NAME = "NetioReceiver_Entryport";

namespace {

constexpr int SUBMODULE = JIX_NETIO_SUBMODULE_MASK_RECEIVER;
const char *const RR_TABLE = JIX_NETIO_RECEIVER_RECEIVE_RESOURCE_TABLE_NAME;
const char *const EP_TABLE = JIX_NETIO_RECEIVER_ENTRYPORT_TABLE_NAME;
constexpr JIXNtpTime POLL_SLEEP = {0, 0x18000000}; /* 93.75 ms */

int compareRO(const void *a, const void *b)
{
    const int r = std::memcmp(a, b, sizeof(JIXNetioReceiverReceiveResourceRO));
    return r > 0 ? 1 : (r < 0 ? -1 : 0);
}

void printRO(const void *value, const char *name, int indent)
{
    const JIXNetioReceiverReceiveResourceRO *ro =
        static_cast<const JIXNetioReceiverReceiveResourceRO *>(value);
    REDAString_printIndent(indent);
    if (name != nullptr) JIXLog_debug("%s:\n", name);
    REDAString_printIndent(indent + 1);
    JIXLog_debug("transport: %p\n", static_cast<void *>(ro->plugin));
    REDAString_printIndent(indent + 1);
    JIXLog_debug("resourceStorage: %#llx\n",
                 static_cast<unsigned long long>(ro->resource.value));
}

void printRW(const void *value, const char *name, int indent)
{
    const JIXNetioReceiverReceiveResourceRW *rw =
        static_cast<const JIXNetioReceiverReceiveResourceRW *>(value);
    REDAString_printIndent(indent);
    if (name != nullptr) JIXLog_debug("%s:\n", name);
    REDAString_printIndent(indent + 1);
    JIXLog_debug("serviced %d\n", static_cast<int>(rw->serviced));
    REDAString_printIndent(indent + 1);
    JIXLog_debug("worker: %s\n", rw->worker != nullptr ? REDAWorker_getName(rw->worker) : "none");
    REDAString_printIndent(indent + 1);
    JIXLog_debug("refCount: %d\n", static_cast<int>(rw->refCount));
}

const REDAOrderedDataType RR_RO_TYPE = {sizeof(JIXNetioReceiverReceiveResourceRO),
                                        alignof(JIXNetioReceiverReceiveResourceRO),
                                        compareRO, printRO};
const REDAOrderedDataType RR_RW_TYPE = {sizeof(JIXNetioReceiverReceiveResourceRW),
                                        alignof(JIXNetioReceiverReceiveResourceRW), nullptr,
                                        printRW};

int32_t loadState(const JIXNetioReceiver *r)
{
    return __atomic_load_n(&r->state, __ATOMIC_ACQUIRE);
}

void storeState(JIXNetioReceiver *r, int32_t state)
{
    __atomic_store_n(&r->state, state, __ATOMIC_RELEASE);
}

bool isPolled(const JIXNetioReceiver *r)
{
    return (r->property.flags & JIX_NETIO_RECEIVER_FLAG_POLLED) != 0;
}

/* The logger of the receiver's cursor frames. */
const REDACursorFrameLogger LOGGER = {jix_netio::logFrameLine, SUBMODULE};

bool hasLoan(const JIXNetioReceiverReceiveResourceRW &rw)
{
    return rw.loan.buffer.pointer != nullptr;
}

/* Opens the positioned resource record; the caller stores a changed copy
 * with storeRW, which also ends the modification. */
JIXNetioReceiverReceiveResourceRW *openRW(REDACursor *cursor, const char *context)
{
    return static_cast<JIXNetioReceiverReceiveResourceRW *>(
        jix_netio::modifyArea(cursor, RR_TABLE, SUBMODULE, context));
}

void storeRW(REDACursor *cursor, JIXNetioReceiverReceiveResourceRW *area,
             const JIXNetioReceiverReceiveResourceRW &value)
{
    REDACursor_storeReadWriteWords(area, &value, sizeof value);
    REDACursor_finishReadWriteArea(cursor);
}

void destroyPositioned(REDACursor *rrCursor, const char *context)
{
    const JIXNetioReceiverReceiveResourceRO *ro =
        static_cast<const JIXNetioReceiverReceiveResourceRO *>(
            REDACursor_getReadOnlyAreaFnc(rrCursor));
    if (!REDACursor_removeRecord(rrCursor, nullptr, nullptr)) {
        JIXNetioLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                               &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, RR_TABLE);
        return;
    }
    ro->plugin->destroy_recvresource_rrEA(ro->plugin, &ro->resource);
}

const VEXA_Transport_Address *multicastOf(const JIXNetioLocatorInfo *info)
{
    const VEXA_Transport_Address *a =
        reinterpret_cast<const VEXA_Transport_Address *>(info->locator.address);
    return VEXA_Transport_Address_is_multicast(a) ? a : nullptr;
}

/* Gives back one use of the resource named by resource. Requires: the
 * receive-resource table locked. Returns: a failure reason, or OK. */
int releaseReceiveResource(JIXNetioReceiver *r, REDACursor *rrCursor,
                           const REDAWeakReference *resource,
                           const JIXNetioLocatorInfo *info, const char *context,
                           REDAWorker *worker)
{
    int reason = JIX_NETIO_RECEIVER_REASON_OK;
    if (!REDACursor_gotoWeakReference(rrCursor, &reason, resource)) {
        JIXNetioLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                               &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, RR_TABLE);
        return reason;
    }
    const JIXNetioReceiverReceiveResourceRO *ro =
        static_cast<const JIXNetioReceiverReceiveResourceRO *>(
            REDACursor_getReadOnlyAreaFnc(rrCursor));
    JIXNetioReceiverReceiveResourceRW *area = openRW(rrCursor, context);
    if (area == nullptr) return REDA_FAIL_REASON_RECORD_UNAVAILABLE;
    JIXNetioReceiverReceiveResourceRW rw = *area;
    --rw.refCount;
    storeRW(rrCursor, area, rw);
    if (rw.refCount <= 0) {
        const bool unblocked =
            isPolled(r) || ro->plugin->unblock_receive_rrEA(ro->plugin, &ro->resource, worker);
        if (!unblocked) {
            JIXNetioLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                                   &JIX_LOG_ANY_FAILURE_s, "unblock_receive_rrEA");
        }
        /* Unheld, it goes even when the unblock was refused: no receive
         * uses its handle, and left behind it would stay with no entry
         * port (no removal, disown or give-back comes for it). */
        if (rw.worker == nullptr && !hasLoan(rw)) destroyPositioned(rrCursor, context);
        return unblocked ? JIX_NETIO_RECEIVER_REASON_OK : REDA_FAIL_REASON_RECORD_UNAVAILABLE;
    }
    if (!ro->plugin->unshare_recvresource_rrEA(ro->plugin, &ro->resource,
                                               static_cast<VEXA_Transport_Port_t>(info->locator.port),
                                               multicastOf(info), 0)) {
        return REDA_FAIL_REASON_RECORD_UNAVAILABLE;
    }
    JIXNetioLog_logContext(JIX_LOG_BIT_LOCAL, SUBMODULE, context, &JIX_NETIO_LOG_REF_COUNT_sd,
                           RR_TABLE, static_cast<int>(rw.refCount));
    return JIX_NETIO_RECEIVER_REASON_OK;
}

/* Removes the resource records following the entry-port cursor's
 * position that belong to info, releasing each resource. */
int releaseRun(JIXNetioReceiver *r, REDACursor *epCursor, REDACursor *rrCursor,
               const JIXNetioLocatorInfo *info, const char *context, REDAWorker *worker)
{
    while (REDACursor_gotoNextFnc(epCursor)) {
        const JIXNetioCommonTableRecordKey *key =
            static_cast<const JIXNetioCommonTableRecordKey *>(REDACursor_getKeyFnc(epCursor));
        if (isNullReference(key->resourceWR) ||
            !jix_netio::sameLocatorInfo(&key->locatorInfo, info)) {
            break;
        }
        const REDAWeakReference resource = key->resourceWR;
        int reason = JIX_NETIO_RECEIVER_REASON_OK;
        if (!REDACursor_removeRecord(epCursor, &reason, nullptr)) {
            JIXNetioLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                                   &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, EP_TABLE);
            return reason;
        }
        reason = releaseReceiveResource(r, rrCursor, &resource, info, context, worker);
        if (reason != JIX_NETIO_RECEIVER_REASON_OK) return reason;
    }
    return JIX_NETIO_RECEIVER_REASON_OK;
}

/* Shares or creates a receive resource of plugin for info.
 * Returns: true with *resourceOut its record's reference. */
bool takeReceiveResource(JIXNetioReceiver *r, REDACursor *rrCursor,
                         VEXA_Transport_Plugin *plugin, const JIXNetioLocatorInfo *info,
                         REDAWeakReference *resourceOut, const char *context)
{
    const VEXA_Transport_Address *multicast = multicastOf(info);
    VEXA_Transport_Port_t port = static_cast<VEXA_Transport_Port_t>(info->locator.port);
    REDACursor_gotoTopFnc(rrCursor);
    while (REDACursor_gotoNextFnc(rrCursor)) {
        const JIXNetioReceiverReceiveResourceRO *ro =
            static_cast<const JIXNetioReceiverReceiveResourceRO *>(
                REDACursor_getReadOnlyAreaFnc(rrCursor));
        if (ro->plugin != plugin ||
            !plugin->share_recvresource_rrEA(plugin, &ro->resource, port, multicast,
                                             info->transport_priority)) {
            continue;
        }
        JIXNetioReceiverReceiveResourceRW *area = openRW(rrCursor, context);
        if (area == nullptr || !REDACursor_getWeakReference(rrCursor, nullptr, resourceOut)) {
            if (area != nullptr) REDACursor_finishReadWriteArea(rrCursor);
            plugin->unshare_recvresource_rrEA(plugin, &ro->resource, port, multicast, 0);
            return false;
        }
        JIXNetioReceiverReceiveResourceRW rw = *area;
        ++rw.refCount;
        storeRW(rrCursor, area, rw);
        return true;
    }
    JIXNetioReceiverReceiveResourceRO ro;
    std::memset(&ro, 0, sizeof ro);
    ro.plugin = plugin;
    if (!plugin->create_recvresource_rrEA(plugin, &ro.resource, &port, multicast,
                                          info->transport_priority)) {
        JIXNetioLog_logContext(JIX_LOG_BIT_LOCAL, SUBMODULE, context,
                               &JIX_LOG_CREATION_FAILURE_s, RR_TABLE);
        if (JIXNetioLog_enabled(JIX_LOG_BIT_LOCAL, SUBMODULE)) {
            JIXNetioLocatorInfo_print(info, "Recv Resource", 1);
        }
        return false;
    }
    /* The record is inserted unused, so no receive thread claims it
     * before it has a reference, and its use is counted once it has one. */
    JIXNetioReceiverReceiveResourceRW rw;
    std::memset(&rw, 0, sizeof rw);
    const uint32_t id = r->nextReceiveResourceId;
    if (!REDACursor_assertAndReplaceRecord(rrCursor, nullptr, nullptr, nullptr, &id, &ro, &rw,
                                           r->recordEA)) {
        JIXNetioLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                               &JIX_LOG_ASSERT_FAILURE_s, RR_TABLE);
        plugin->destroy_recvresource_rrEA(plugin, &ro.resource);
        return false;
    }
    /* The reference is taken apart from the insertion: a record inserted
     * whose reference cannot be had (the database ran out of them) is
     * removed before its resource is destroyed, so no record names a
     * destroyed resource for a later entry port to share. */
    JIXNetioReceiverReceiveResourceRW *area = nullptr;
    if (!REDACursor_getWeakReference(rrCursor, nullptr, resourceOut) ||
        (area = openRW(rrCursor, context)) == nullptr) {
        JIXNetioLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                               &REDA_LOG_CURSOR_CREATE_WR_FAILURE_s, RR_TABLE);
        if (!REDACursor_removeRecord(rrCursor, nullptr, nullptr)) {
            JIXNetioLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                                   &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, RR_TABLE);
            return false;
        }
        plugin->destroy_recvresource_rrEA(plugin, &ro.resource);
        return false;
    }
    rw.refCount = 1;
    storeRW(rrCursor, area, rw);
    ++r->nextReceiveResourceId;
    return true;
}

/* Claims, from the first record on, the first free resource in use that
 * wanted accepts: its worker becomes worker and, with serviceStamp, its
 * serviced stamp the next stamp. Each candidate is read and changed
 * through its record's area, so two threads never claim one resource.
 * Returns: 1 claimed (the cursor on it), 0 none, -1 an area failure. */
template <typename Wanted>
int claimFirst(REDACursor *rr, REDAWorker *worker, int32_t *serviceStamp, Wanted wanted)
{
    REDACursor_gotoTopFnc(rr);
    while (REDACursor_gotoNextFnc(rr)) {
        JIXNetioReceiverReceiveResourceRW *area = openRW(rr, "JIXNetioReceiver_receiveFast");
        if (JIX_UNLIKELY(area == nullptr)) return -1;
        const bool claim = area->refCount > 0 && area->worker == nullptr && wanted(*area);
        if (claim) {
            /* Only the claim's words change. */
            REDACursor_storeReadWriteWords(&area->worker, &worker, sizeof worker);
            if (serviceStamp != nullptr) {
                int32_t stamp = __atomic_add_fetch(serviceStamp, 1, __ATOMIC_RELAXED);
                /* 0 stays the stamp of a resource never serviced. */
                if (JIX_UNLIKELY(stamp == 0)) {
                    stamp = __atomic_add_fetch(serviceStamp, 1, __ATOMIC_RELAXED);
                }
                REDACursor_storeReadWriteWords(&area->serviced, &stamp, sizeof stamp);
            }
        }
        REDACursor_finishReadWriteArea(rr);
        if (claim) return 1;
    }
    return 0;
}

/* Returns: true when stamp a was given before stamp b. The stamps wrap
 * past the largest int32, so they are ordered by their distance, which
 * holds while no resource waits 2^31 claims; 0, never serviced, comes
 * before every stamp given. */
bool servicedBefore(int32_t a, int32_t b)
{
    if (a == 0 || b == 0) return a == 0 && b != 0;
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)) < 0;
}

JIXNetioCommonTableRecordKey headKeyOf(const JIXNetioLocatorInfo *info)
{
    JIXNetioCommonTableRecordKey key;
    jix_netio::makeKey(&key, info, 0);
    return key;
}

}  // namespace

/* ------------------------------------------------------------------------
 * Creation and end */

namespace {

/* Undoes a creation that failed after tableCount tables: nobody holds the
 * receiver yet, so the finalization tells no listener. */
void undoReceiverCreation(JIXNetioReceiver *r, int tableCount, REDAWorker *worker)
{
    std::memset(&r->listener, 0, sizeof r->listener);
    storeState(r, JIX_NETIO_RECEIVER_STATE_SHUTTING_DOWN);
    if (tableCount == 0 || jix_netio::removeTablesOfFailedCreation(
                               r->database, r->tables, tableCount, &r->liveTableCount,
                               worker)) {
        storeState(r, JIX_NETIO_RECEIVER_STATE_FINALIZED);
        JIXNetioReceiver_delete(r, worker);
    }
}

}  // namespace

JIXNetioReceiver *JIXNetioReceiver_new(JIXClock *clock, REDAExclusiveArea *ea,
                                       REDADatabase *database,
                                       const JIXNetioReceiverTableFinalizedListener *listener,
                                       JIXNetioConfigurator *configurator,
                                       const JIXNetioReceiverProperty *property,
                                       REDAWorker *worker)
{
    static const JIXNetioReceiverProperty defaults = JIX_NETIO_RECEIVER_PROPERTY_DEFAULT;
    if (ea == nullptr || database == nullptr || worker == nullptr) {
        JIXNetioLog_exception(SUBMODULE, &JIX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    JIXNetioReceiver *r = nullptr;
    if (JIXOsapiHeap_allocateStructure(&r, JIXNetioReceiver) == nullptr) {
        JIXNetioLog_exception(SUBMODULE, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                              static_cast<int>(sizeof(JIXNetioReceiver)));
        return nullptr;
    }
    r->configurator = configurator;
    r->clock = clock;
    r->serviceStamp = 1;
    r->database = database;
    r->ea = ea;
    if (listener != nullptr) r->listener = *listener;
    r->property = property != nullptr ? *property : defaults;
    r->recordEA = jix_netio::createRecordArea(database, ea, worker);
    if (r->recordEA == nullptr) {
        JIXNetioLog_exception(SUBMODULE, &JIX_LOG_CREATION_FAILURE_s, "record area");
        JIXOsapiHeap_freeStructure(r);
        return nullptr;
    }
    const char *names[2] = {RR_TABLE, EP_TABLE};
    const REDAOrderedDataType *keys[2] = {&jix_netio::ID_KEY_TYPE, &jix_netio::COMMON_KEY_TYPE};
    const REDAOrderedDataType *ro[2] = {&RR_RO_TYPE, nullptr};
    const REDAOrderedDataType *rw[2] = {&RR_RW_TYPE, &jix_netio::COUNT_TYPE};
    const REDAFastBufferPoolGrowthProperty *growth[2] = {
        &r->property.receiveResourceTableGrowth, &r->property.entryportTableGrowth};
    for (int i = 0; i < 2; ++i) {
        if (!REDADatabase_createTable(database, &r->tables[i], names[i], keys[i], ro[i], rw[i],
                                      nullptr, ea, JIXNetioReceiver_onFinalized, r, nullptr,
                                      nullptr, growth[i], nullptr, worker)) {
            JIXNetioLog_exception(SUBMODULE, &REDA_LOG_DATABASE_CREATE_TABLE_FAILURE_s, names[i]);
            undoReceiverCreation(r, i, worker);
            return nullptr;
        }
        __atomic_add_fetch(&r->liveTableCount, 1, __ATOMIC_ACQ_REL);
    }
    r->receiveResourceCursorPerWorker = REDADatabase_createCursorPerWorker(database, &r->tables[0]);
    r->entryportCursorPerWorker = REDADatabase_createCursorPerWorker(database, &r->tables[1]);
    if (r->receiveResourceCursorPerWorker == nullptr || r->entryportCursorPerWorker == nullptr) {
        JIXNetioLog_exception(SUBMODULE, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
        undoReceiverCreation(r, 2, worker);
        return nullptr;
    }
    storeState(r, JIX_NETIO_RECEIVER_STATE_ENABLED);
    return r;
}

void JIXNetioReceiver_onFinalized(void *param, void *, void *, REDAWorker *worker)
{
    JIXNetioReceiver *r = static_cast<JIXNetioReceiver *>(param);
    if (loadState(r) != JIX_NETIO_RECEIVER_STATE_SHUTTING_DOWN) {
        JIXNetioLog_exception(SUBMODULE, &JIX_LOG_PRECONDITION_FAILURE);
        return;
    }
    if (__atomic_sub_fetch(&r->liveTableCount, 1, __ATOMIC_ACQ_REL) != 0) return;
    storeState(r, JIX_NETIO_RECEIVER_STATE_FINALIZED);
    JIXNetioLog_local(SUBMODULE, &JIX_LOG_STOP_s, "receiver");
    if (r->listener.onFinalized != nullptr) {
        r->listener.onFinalized(r, r->listener.param, worker);
    }
}

int JIXNetioReceiver_preShutdownWakeup(JIXNetioReceiver *r, REDAWorker *worker)
{
    storeState(r, JIX_NETIO_RECEIVER_STATE_WOKEN);
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, r->ea)) {
        JIXNetioLog_exception(SUBMODULE, &REDA_LOG_WORKER_EXCLUSIVE_AREA_FAILURE_s,
                              REDAWorker_getName(worker));
        return 0;
    }
    int ok = 1;
    for (;;) {
        REDACursorFrameOf<1> frame(&LOGGER, __func__, worker);
        REDACursor *ep = frame.start(r->entryportCursorPerWorker, EP_TABLE, true);
        if (ep == nullptr) {
            ok = 0;
            break;
        }
        REDACursor_gotoTopFnc(ep);
        if (!REDACursor_gotoNextFnc(ep)) {
            frame.finish();
            break;
        }
        JIXNetioLog_exception(SUBMODULE, &JIX_LOG_ANY_s, "unremoved EP");
        const JIXNetioCommonTableRecordKey *key =
            static_cast<const JIXNetioCommonTableRecordKey *>(REDACursor_getKeyFnc(ep));
        if (JIXNetioLog_enabled(JIX_LOG_BIT_EXCEPTION, SUBMODULE)) {
            JIXNetioLocatorInfo_print(&key->locatorInfo, "entryport", 1);
        }
        uint32_t count = 0;
        REDACursor_copyReadWriteArea(ep, nullptr, &count, sizeof count, 0, 0);
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        const int haveWR = REDACursor_getWeakReference(ep, nullptr, &wr);
        frame.finish();
        if (!haveWR) {
            ok = 0;
            break;
        }
        int reason = JIX_NETIO_RECEIVER_REASON_OK;
        for (uint32_t i = 0; i < (count > 0 ? count : 1u); ++i) {
            reason = JIXNetioReceiver_removeEntryport(r, &wr, worker);
            if (reason != JIX_NETIO_RECEIVER_REASON_OK) break;
        }
        if (reason != JIX_NETIO_RECEIVER_REASON_OK) {
            ok = 0;
            break;
        }
    }
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, r->ea)) {
        JIXNetioLog_exception(SUBMODULE, &REDA_LOG_WORKER_EXCLUSIVE_AREA_FAILURE_s,
                              REDAWorker_getName(worker));
    }
    return ok;
}

int JIXNetioReceiver_shutdown(JIXNetioReceiver *r, REDAWorker *worker)
{
    if (loadState(r) != JIX_NETIO_RECEIVER_STATE_WOKEN) return 0;
    storeState(r, JIX_NETIO_RECEIVER_STATE_SHUTTING_DOWN);
    REDACursorFrameOf<2> frame(&LOGGER, __func__, worker);
    REDACursor *ep = frame.start(r->entryportCursorPerWorker, EP_TABLE, true);
    if (ep == nullptr) return 0;
    REDACursor *rr = frame.start(r->receiveResourceCursorPerWorker, RR_TABLE, true);
    if (rr == nullptr) return 0;
    int ok = 1;
    if (!REDACursor_removeTable(rr, nullptr, nullptr)) {
        JIXNetioLog_exception(SUBMODULE, &REDA_LOG_CURSOR_REMOVE_TABLE_FAILURE_s, RR_TABLE);
        ok = 0;
    }
    if (!REDACursor_removeTable(ep, nullptr, nullptr)) {
        JIXNetioLog_exception(SUBMODULE, &REDA_LOG_CURSOR_REMOVE_TABLE_FAILURE_s, EP_TABLE);
        ok = 0;
    }
    return ok;
}

void JIXNetioReceiver_delete(JIXNetioReceiver *r, REDAWorker *worker)
{
    if (r == nullptr) return;
    const int32_t state = loadState(r);
    if (state == JIX_NETIO_RECEIVER_STATE_ENABLED || state == JIX_NETIO_RECEIVER_STATE_WOKEN ||
        state == JIX_NETIO_RECEIVER_STATE_SHUTTING_DOWN) {
        JIXNetioLog_exception(SUBMODULE, &JIX_LOG_PRECONDITION_FAILURE);
        return;
    }
    REDADatabase_destroyCursorPerWorker(r->database, r->entryportCursorPerWorker, worker);
    REDADatabase_destroyCursorPerWorker(r->database, r->receiveResourceCursorPerWorker, worker);
    if (r->recordEA != nullptr) REDADatabase_destroyExclusiveArea(r->database, r->recordEA, worker);
    std::memset(r, 0, sizeof *r);
    JIXOsapiHeap_freeStructure(r);
}

/* ------------------------------------------------------------------------
 * Entry ports */

int JIXNetioReceiver_addEntryport(JIXNetioReceiver *r, REDAWeakReference *entryportOut,
                                  const JIXNetioLocatorInfo *info, REDAWorker *worker)
{
    if (r == nullptr || entryportOut == nullptr || info == nullptr || worker == nullptr) {
        JIXNetioLog_exception(SUBMODULE, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    const JIXNetioCommonTableRecordKey head = headKeyOf(info);
    REDACursorFrameOf<4> frame(&LOGGER, __func__, worker);
    REDACursor *rr = frame.start(r->receiveResourceCursorPerWorker, RR_TABLE);
    if (rr == nullptr) return 0;
    REDACursor *ep = frame.start(r->entryportCursorPerWorker, EP_TABLE, true);
    if (ep == nullptr) return 0;

    int ok = 0;
    if (REDACursor_gotoKeyEqual(ep, nullptr, &head)) {
        uint32_t *count = static_cast<uint32_t *>(
            jix_netio::modifyArea(ep, EP_TABLE, SUBMODULE, __func__));
        if (count != nullptr) {
            const uint32_t value = *count + 1;
            REDACursor_storeReadWriteWords(count, &value, sizeof value);
            REDACursor_finishReadWriteArea(ep);
            ok = REDACursor_getWeakReference(ep, nullptr, entryportOut);
            JIXNetioLog_local(SUBMODULE, &JIX_NETIO_LOG_REUSED_s, EP_TABLE);
        }
        return ok;
    }
    if (!REDACursor_lockTable(rr, nullptr)) {
        return frame.fail(JIX_LOG_BIT_EXCEPTION, &REDA_LOG_CURSOR_LOCK_TABLE_FAILURE_s, RR_TABLE);
    }
    REDACursor *routes = nullptr, *plugins = nullptr;
    bool failed = !JIXNetioConfigurator_startMatch(
        r->configurator, &routes, &plugins, &frame,
        JIX_NETIO_CONFIGURATOR_ENTRYPORT_ROUTING_TABLE_NAME, worker);
    int inserted = 0;
    REDAWeakReference handle;
    while (!failed && JIXNetioConfigurator_gotoNextMatch(r->configurator, &handle, info, routes,
                                                         plugins, worker)) {
        VEXA_Transport_Plugin *plugin = JIXNetioConfigurator_getTransportPlugin(
            r->configurator, nullptr, nullptr, &handle, plugins);
        if (plugin == nullptr) {
            JIXNetioLog_exception(SUBMODULE, &JIX_LOG_GET_FAILURE_s, "transport plugin");
            failed = true;
            break;
        }
        REDAWeakReference resource;
        if (!takeReceiveResource(r, rr, plugin, info, &resource, __func__)) {
            failed = true;
            break;
        }
        JIXNetioCommonTableRecordKey key = head;
        key.resourceWR = resource;
        const uint32_t zero = 0;
        int existed = 0;
        if (!REDACursor_assertAndReplaceRecord(ep, nullptr, &existed, nullptr, &key, nullptr, &zero,
                                               r->recordEA)) {
            JIXNetioLog_exception(SUBMODULE, &JIX_LOG_ASSERT_FAILURE_s, EP_TABLE);
            releaseReceiveResource(r, rr, &resource, &head.locatorInfo, __func__, worker);
            failed = true;
            break;
        }
        if (existed) {
            /* A second route of the same plug-in shared the resource this
             * entry port already has: one record names it once, so that use
             * is given back. */
            releaseReceiveResource(r, rr, &resource, &head.locatorInfo, __func__, worker);
            continue;
        }
        ++inserted;
    }
    if (!failed) {
        const uint32_t one = 1;
        if (!REDACursor_assertAndReplaceRecord(ep, nullptr, nullptr, nullptr, &head, nullptr, &one,
                                               r->recordEA)) {
            JIXNetioLog_exception(SUBMODULE, &JIX_LOG_ASSERT_FAILURE_s, EP_TABLE);
        } else if (REDACursor_getWeakReference(ep, nullptr, entryportOut)) {
            ok = 1;
        } else {
            /* The reference is taken apart from the insertion: a head
             * inserted whose reference cannot be had is removed again, so
             * the undo below finds the resource records first. */
            JIXNetioLog_exception(SUBMODULE, &REDA_LOG_CURSOR_CREATE_WR_FAILURE_s, EP_TABLE);
            if (!REDACursor_removeRecord(ep, nullptr, nullptr)) {
                JIXNetioLog_exception(SUBMODULE, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                                      EP_TABLE);
            }
        }
    }
    if (!ok && inserted > 0 && REDACursor_gotoKeyLargerOrEqual(ep, nullptr, &head)) {
        /* Undo: the cursor stands on the first resource record (no head
         * exists); step back onto it through releaseRun's gotoNext. */
        const JIXNetioCommonTableRecordKey *k =
            static_cast<const JIXNetioCommonTableRecordKey *>(REDACursor_getKeyFnc(ep));
        if (!isNullReference(k->resourceWR) &&
            jix_netio::sameLocatorInfo(&k->locatorInfo, &head.locatorInfo)) {
            const REDAWeakReference resource = k->resourceWR;
            if (REDACursor_removeRecord(ep, nullptr, nullptr) &&
                releaseReceiveResource(r, rr, &resource, &head.locatorInfo, __func__, worker) ==
                    JIX_NETIO_RECEIVER_REASON_OK) {
                releaseRun(r, ep, rr, &head.locatorInfo, __func__, worker);
            }
        }
    }
    return ok;
}

int JIXNetioReceiver_removeEntryport(JIXNetioReceiver *r, const REDAWeakReference *entryport,
                                     REDAWorker *worker)
{
    if (r == nullptr || worker == nullptr) return JIX_NETIO_RECEIVER_REASON_MISSING_ARGUMENT;
    if (entryport == nullptr || entryport->manager == nullptr || entryport->epoch == -1 ||
        entryport->index == -1) {
        return JIX_NETIO_RECEIVER_REASON_OK;
    }
    REDACursorFrameOf<2> frame(&LOGGER, __func__, worker);
    REDACursor *ep = frame.start(r->entryportCursorPerWorker, EP_TABLE, true);
    if (ep == nullptr) return REDA_FAIL_REASON_TABLE_REMOVED;
    REDACursor *rr = frame.start(r->receiveResourceCursorPerWorker, RR_TABLE, true);
    if (rr == nullptr) return REDA_FAIL_REASON_TABLE_REMOVED;
    int reason = JIX_NETIO_RECEIVER_REASON_OK;
    if (!REDACursor_gotoWeakReference(ep, &reason, entryport)) {
        frame.fail(JIX_LOG_BIT_EXCEPTION, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, EP_TABLE);
        return reason;
    }
    const JIXNetioCommonTableRecordKey key =
        *static_cast<const JIXNetioCommonTableRecordKey *>(REDACursor_getKeyFnc(ep));
    if (!isNullReference(key.resourceWR)) {
        /* A resource record without its head: release just that one. */
        if (REDACursor_removeRecord(ep, &reason, nullptr)) {
            reason =
                releaseReceiveResource(r, rr, &key.resourceWR, &key.locatorInfo, __func__, worker);
        }
        return reason;
    }
    uint32_t *count = static_cast<uint32_t *>(
        jix_netio::modifyArea(ep, EP_TABLE, SUBMODULE, __func__));
    if (count == nullptr) return REDA_FAIL_REASON_RECORD_UNAVAILABLE;
    const uint32_t value = *count > 0 ? *count - 1 : 0;
    REDACursor_storeReadWriteWords(count, &value, sizeof value);
    REDACursor_finishReadWriteArea(ep);
    if (value >= 1) {
        JIXNetioLog_local(SUBMODULE, &JIX_NETIO_LOG_REF_COUNT_sd, EP_TABLE,
                          static_cast<int>(value));
        return JIX_NETIO_RECEIVER_REASON_OK;
    }
    if (!REDACursor_removeRecord(ep, &reason, nullptr)) {
        JIXNetioLog_exception(SUBMODULE, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, EP_TABLE);
        return reason;
    }
    return releaseRun(r, ep, rr, &key.locatorInfo, __func__, worker);
}

int JIXNetioReceiver_checkEntryports(JIXNetioReceiver *r, int32_t *found,
                                     const REDAWeakReference *installedPlugin,
                                     REDAWorker *worker)
{
    if (r == nullptr || found == nullptr || worker == nullptr) {
        JIXNetioLog_exception(SUBMODULE, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    *found = 0;
    REDACursorFrameOf<3> frame(&LOGGER, __func__, worker);
    if (frame.start(r->entryportCursorPerWorker, EP_TABLE, true) == nullptr) return 0;
    REDACursor *rr = frame.start(r->receiveResourceCursorPerWorker, RR_TABLE, true);
    if (rr == nullptr) return 0;
    VEXA_Transport_Plugin *plugin = nullptr;
    int ok = 1;
    if (installedPlugin != nullptr) {
        REDACursor *plugins = frame.start(r->configurator->installedPluginsCursorPerWorker,
                                          JIX_NETIO_CONFIGURATOR_INSTALLED_PLUGIN_TABLE_NAME);
        if (plugins == nullptr) {
            ok = 0;
        } else if (REDACursor_gotoWeakReference(plugins, nullptr, installedPlugin)) {
            plugin = *static_cast<VEXA_Transport_Plugin **>(REDACursor_getKeyFnc(plugins));
        }
    }
    if (ok && (installedPlugin == nullptr || plugin != nullptr)) {
        REDACursor_gotoTopFnc(rr);
        while (REDACursor_gotoNextFnc(rr)) {
            const JIXNetioReceiverReceiveResourceRO *ro =
                static_cast<const JIXNetioReceiverReceiveResourceRO *>(
                    REDACursor_getReadOnlyAreaFnc(rr));
            if (plugin == nullptr || ro->plugin == plugin) {
                *found = 1;
                break;
            }
        }
    }
    return ok;
}

int32_t JIXNetioReceiver_getRequiredThreadCount(JIXNetioReceiver *r, REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&LOGGER, "JIXNetioReceiver_getEntryportCount", worker);
    REDACursor *rr = frame.start(r->receiveResourceCursorPerWorker, RR_TABLE);
    if (rr == nullptr) return -1;
    int32_t count = 0;
    REDACursor_gotoTopFnc(rr);
    while (REDACursor_gotoNextFnc(rr)) ++count;
    return count;
}

/* ------------------------------------------------------------------------
 * The receive path */

namespace {

/* receiveFast's rare parts sit out of line (statistics, failures, logging,
 * loaned buffers), so a receive with one or a few resources, logging and
 * statistics off, runs straight through its few cache lines. Their log
 * lines keep receiveFast's name as context. */
const char *const RECEIVE_CONTEXT = "JIXNetioReceiver_receiveFast";

/* Reads the clock into where; a failed read is logged as a warning. */
JIX_COLD __attribute__((noinline)) void stampTime(JIXNetioReceiver *r, JIXNtpTime *where)
{
    if (r->clock != nullptr && !r->clock->getTime(r->clock, where)) {
        JIXNetioLog_logContext(JIX_LOG_BIT_WARN, SUBMODULE, RECEIVE_CONTEXT,
                               &JIX_NETIO_LOG_GET_TIME_FAILURE);
    }
}

JIX_COLD __attribute__((noinline)) void logReceiveFailure(const JIXLogMessageRecord *message,
                                                          const char *what)
{
    JIXNetioLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, RECEIVE_CONTEXT, message, what);
}

JIX_COLD __attribute__((noinline)) void logReceived(REDAWorker *worker, int32_t length)
{
    JIXNetioLog_logContext(JIX_LOG_BIT_PERIODIC, SUBMODULE, RECEIVE_CONTEXT,
                           &JIX_NETIO_LOG_RECEIVED_sd, REDAWorker_getName(worker),
                           static_cast<int>(length));
}

/* Several resources: claims the free one in use serviced least recently.
 * Returns: 1 claimed (the cursor on it), 0 none (also after a failure,
 * logged), -1 an area failure. */
__attribute__((noinline)) int claimLeastServiced(JIXNetioReceiver *r, REDACursor *rr,
                                                 REDAWorker *worker)
{
    bool any = false;
    int32_t least = 0;
    REDACursor_gotoTopFnc(rr);
    while (REDACursor_gotoNextFnc(rr)) {
        JIXNetioReceiverReceiveResourceRW rw;
        if (JIX_UNLIKELY(!REDACursor_copyReadWriteArea(rr, nullptr, &rw, sizeof rw, 0, 0))) {
            logReceiveFailure(&REDA_LOG_CURSOR_MODIFY_FAILURE_s, RR_TABLE);
            return 0;
        }
        if (rw.refCount > 0 && rw.worker == nullptr &&
            (!any || servicedBefore(rw.serviced, least))) {
            least = rw.serviced;
            any = true;
        }
    }
    if (!any) return 0;
    const int claimed = claimFirst(
        rr, worker, &r->serviceStamp,
        [least](const JIXNetioReceiverReceiveResourceRW &rw) { return rw.serviced == least; });
    if (JIX_UNLIKELY(claimed == 0)) {
        JIXNetioLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, RECEIVE_CONTEXT,
                               &JIX_NETIO_LOG_NO_ENTRYPORT_TO_SERVICE);
    }
    return claimed;
}

/* A loaned buffer: remembered in the claimed record until it is returned. */
JIX_COLD __attribute__((noinline)) void rememberLoan(JIXNetioReceiver *r,
                                                     const REDAWeakReference *resource,
                                                     const VEXA_Transport_Message *message,
                                                     REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&LOGGER, RECEIVE_CONTEXT, worker);
    REDACursor *again = frame.start(r->receiveResourceCursorPerWorker, RR_TABLE);
    if (again == nullptr) return;
    if (REDACursor_gotoWeakReference(again, nullptr, resource)) {
        JIXNetioReceiverReceiveResourceRW *area = openRW(again, RECEIVE_CONTEXT);
        if (area != nullptr) {
            JIXNetioReceiverReceiveResourceRW rw = *area;
            rw.loan = *message;
            storeRW(again, area, rw);
        }
    }
}

}  // namespace

JIX_HOT int32_t JIXNetioReceiver_receiveFast(JIXNetioReceiver *r, JIXNetioReceivedMessage *out,
                                             REDAWeakReference *resourceOut,
                                             const VEXA_Transport_Buffer *receiveBuffer,
                                             REDAWorker *worker)
{
    if (JIX_UNLIKELY(loadState(r) != JIX_NETIO_RECEIVER_STATE_ENABLED)) return -1;
    JIXNetioWorkerStat *stat = nullptr;
    {
        int wanted = 0;
        stat = JIXNetioWorkerStat_get(worker, SUBMODULE, &wanted);
        if (JIX_UNLIKELY(wanted && stat == nullptr)) {
            logReceiveFailure(&JIX_LOG_ANY_FAILURE_s, "workerStat");
            return 0;
        }
        if (JIX_UNLIKELY(stat != nullptr)) stampTime(r, &stat->timeReceiveEntered);
    }
    *resourceOut = jix_netio::nullReference();
    out->message.buffer.length = 0;
    out->message.buffer.pointer = nullptr;
    out->message.loaned_buffer_param = VEXA_TRANSPORT_LOANED_BUFFER_PARAM_NONE;

    REDACursorFrameOf<1> frame(&LOGGER, __func__, worker);
    REDACursor *rr = frame.start(r->receiveResourceCursorPerWorker, RR_TABLE);
    if (JIX_UNLIKELY(rr == nullptr)) return 0;

    int claimed = 0;
    /* The least recently serviced free resource serves, polled too: a
     * caller that polls alone then claims each resource in turn, where the
     * first free one would be the only one ever read. One resource: when
     * free it is the least recently serviced one, so the pass looking for
     * the least stamp is left out. Busy, it gives 0 at once, as that pass
     * finding no free resource. */
    if (REDACursor_getTableRecordCountFnc(rr) == 1) {
        claimed = claimFirst(rr, worker, &r->serviceStamp,
                             [](const JIXNetioReceiverReceiveResourceRW &) { return true; });
    } else {
        claimed = claimLeastServiced(r, rr, worker);
    }
    if (isPolled(r) && claimed == 0) {
        frame.finish();
        JIXOsapiThread_sleep(&POLL_SLEEP);
        return 0;
    }
    if (JIX_UNLIKELY(claimed != 1)) {
        frame.finish();
        return 0;
    }

    REDAWeakReference resource = REDA_WEAK_REFERENCE_INVALID;
    if (JIX_UNLIKELY(!REDACursor_lookupWeakReference(rr, nullptr, &resource))) {
        logReceiveFailure(&REDA_LOG_CURSOR_CREATE_WR_FAILURE_s, RR_TABLE);
        frame.finish();
        return 0;
    }
    *resourceOut = resource;
    /* The claimed record cannot be removed (invariant 3): the handle in its
     * read-only area stays valid with the cursor finished while blocking. */
    const JIXNetioReceiverReceiveResourceRO *ro =
        static_cast<const JIXNetioReceiverReceiveResourceRO *>(REDACursor_getReadOnlyAreaFnc(rr));
    frame.finish();

    const int32_t result =
        ro->plugin->receive_rEA(ro->plugin, &out->message, receiveBuffer, &ro->resource, worker);
    if (JIX_UNLIKELY(result < 1 || out->message.buffer.length < 1)) {
        JIXNetioReceiver_disownResource(r, &resource, worker);
        out->message.buffer.length = 0;
        *resourceOut = jix_netio::nullReference();
        /* A failure or an empty message is an answer too: its exit is
         * stamped as a message's is. */
        if (JIX_UNLIKELY(stat != nullptr) && result != 0) {
            stampTime(r, &stat->timeReceiveExited);
        }
        return result;
    }
    if (JIX_LIKELY(r->clock != nullptr) &&
        JIX_UNLIKELY(!r->clock->getTime(r->clock, &out->receptionTime))) {
        JIXNetioLog_warn(SUBMODULE, &JIX_NETIO_LOG_GET_TIME_FAILURE);
    }
    if (JIX_UNLIKELY(JIXNetioLog_enabled(JIX_LOG_BIT_PERIODIC, SUBMODULE))) {
        logReceived(worker, out->message.buffer.length);
    }
    if (JIX_UNLIKELY(stat != nullptr)) {
        JIXNetioWorkerStat_addOctets(&stat->received,
                                     static_cast<uint32_t>(out->message.buffer.length));
    }
    /* Loaned: a buffer other than the one given (or any, without one). The
     * test for the given buffer comes first, it decides the usual case. */
    const char *const own = receiveBuffer != nullptr ? receiveBuffer->pointer : nullptr;
    if (JIX_UNLIKELY(out->message.buffer.pointer != own) &&
        out->message.buffer.pointer != nullptr) {
        rememberLoan(r, &resource, &out->message, worker);
    }
    if (JIX_UNLIKELY(stat != nullptr)) stampTime(r, &stat->timeReceiveExited);
    return 1;
}

void JIXNetioReceiver_returnLoanedBuffer(JIXNetioReceiver *r, const REDAWeakReference *resource,
                                         VEXA_Transport_Message *message, REDAWorker *worker)
{
    static const char *const context = "JIXNetioReceiver_returnLoan";
    REDACursorFrameOf<1> frame(&LOGGER, context, worker);
    REDACursor *rr = frame.start(r->receiveResourceCursorPerWorker, RR_TABLE, true);
    if (rr == nullptr) return;
    if (!REDACursor_gotoWeakReference(rr, nullptr, resource)) {
        JIXNetioLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                               &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, RR_TABLE);
        frame.finish();
        return;
    }
    const JIXNetioReceiverReceiveResourceRO *ro =
        static_cast<const JIXNetioReceiverReceiveResourceRO *>(REDACursor_getReadOnlyAreaFnc(rr));
    JIXNetioReceiverReceiveResourceRW *area = openRW(rr, context);
    if (area != nullptr) {
        JIXNetioReceiverReceiveResourceRW rw = *area;
        if (ro->plugin->return_loaned_buffer_rEA != nullptr) {
            ro->plugin->return_loaned_buffer_rEA(ro->plugin, &ro->resource, message, worker);
        }
        std::memset(&rw.loan, 0, sizeof rw.loan);
        storeRW(rr, area, rw);
        if (rw.refCount <= 0 && rw.worker == nullptr) destroyPositioned(rr, context);
    }
}

namespace {

/* disownResource after the last use went: locks the table and destroys the
 * resource when, under the lock, it is still unused. Leaves rr started
 * (disownResource's frame finishes it). Out of
 * line: a resource loses its last entry port while claimed only when it is
 * being removed. */
JIX_COLD __attribute__((noinline)) void destroyDisowned(REDACursor *rr,
                                                        const REDAWeakReference *resource)
{
    static const char *const context = "JIXNetioReceiver_disownResource";
    if (!REDACursor_lockTable(rr, nullptr)) {
        JIXNetioLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                               &REDA_LOG_CURSOR_LOCK_TABLE_FAILURE_s, RR_TABLE);
        return;
    }
    /* A reference gone stale leaves nothing to destroy. */
    if (REDACursor_gotoWeakReference(rr, nullptr, resource)) {
        JIXNetioReceiverReceiveResourceRW *area = openRW(rr, context);
        if (area != nullptr) {
            const JIXNetioReceiverReceiveResourceRW rw = *area;
            REDACursor_finishReadWriteArea(rr);
            if (rw.refCount <= 0 && rw.worker == nullptr && !hasLoan(rw)) {
                destroyPositioned(rr, context);
            }
        }
    }
}

/* disownResource's failed goto: a stale reference is no failure. */
JIX_COLD __attribute__((noinline)) void disownGotoFailed(int reason)
{
    if (reason != REDA_FAIL_REASON_STALE_WEAK_REFERENCE) {
        JIXNetioLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, "JIXNetioReceiver_disownResource",
                               &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, RR_TABLE);
    }
}

}  // namespace

JIX_HOT void JIXNetioReceiver_disownResource(JIXNetioReceiver *r, const REDAWeakReference *resource,
                                             REDAWorker *worker)
{
    /* The claim is released through the record's area alone: that area
     * orders this change against every other change of the record, so of
     * this disown and a concurrent removeEntryport or returnLoan exactly one
     * sees the last use go. Only then is the table locked, and the
     * destruction decided again under the lock, where no entry port can
     * share the resource meanwhile. */
    REDACursorFrameOf<1> frame(&LOGGER, __func__, worker);
    REDACursor *rr = frame.start(r->receiveResourceCursorPerWorker, RR_TABLE);
    if (JIX_UNLIKELY(rr == nullptr)) return;
    int reason = 0;
    if (JIX_UNLIKELY(!REDACursor_gotoWeakReference(rr, &reason, resource))) {
        disownGotoFailed(reason);
        return;
    }
    JIXNetioReceiverReceiveResourceRW *area = openRW(rr, __func__);
    if (JIX_UNLIKELY(area == nullptr)) {
        frame.finish();
        return;
    }
    /* Only the worker word changes. */
    REDAWorker *const none = nullptr;
    REDACursor_storeReadWriteWords(&area->worker, &none, sizeof none);
    const bool lastUseGone = area->refCount <= 0 && !hasLoan(*area);
    REDACursor_finishReadWriteArea(rr);
    if (JIX_LIKELY(!lastUseGone)) {
        frame.finish();
        return;
    }
    destroyDisowned(rr, resource);
}
