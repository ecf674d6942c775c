/* The plug-in manager's records, creation, registration, shutdown and
 * deletion.
 *
 * Design notes:
 *  1. Registration fills the handle first and publishes the new count with
 *     a release store; the event paths load the count with acquire, so a
 *     handle they see is complete although they take no lock.
 *  2. An EDP whose service listener cannot be installed is not counted and
 *     its builtin-endpoint bits are not kept: nothing would call it safely
 *     afterwards, since its registrant is told it failed.
 *  3. Only service ids 0 and 1 and builtin kinds 0 to 3 have a place in the
 *     manager; other values are refused with "bad parameter %s". */
#include "discovery/PluginManager.h"

#include "discovery/DiscLog.h"

#include "datastruct/CursorOwn.h"
#include "datastruct/Hash.h"
#include "datastruct/OrderedDataType.h"
#include "datastruct/Table.h"
#include "datastruct/Worker.h"
#include "platform/Heap.h"
#include "presentation/ParticipantEvent.h"
#include "presentation/ParticipantProperty.h"
#include "presentation/PresentationLog.h"

#include <cstring>

const char *const DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_PARTICIPANTS = "DISC_RemoteParticipants";
const char *const DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_WRITERS = "DISC_RemoteWriters";
const char *const DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_READERS = "DISC_RemoteReaders";
const char *const DISC_PLUGIN_MANAGER_TABLE_NAME_COOKIES = "DISC_Cookies";

const PRESParticipantBuiltinChannelDiscoveryForwarder
    DISC_PLUGIN_MANAGER_BUILTIN_CHANNEL_DISCOVERY_FORWARDER = {
        DISCPluginManager_transformSampleToCdr};

namespace {

const char kNewContext[] = "DISCPluginManager_new";
const char kShutdownContext[] = "DISCPluginManager_shutdown";
const char kRegisterPdpContext[] = "DISCPluginManager_registerParticipantDiscoveryPlugin";
const char kRegisterEdpContext[] = "DISCPluginManager_registerEndpointDiscoveryPlugin";
const char kRegisterTopicContext[] = "DISCPluginManager_registerBuiltinTopic";

int sign(int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

REDAFastBufferPool *newPool(int size, const DISCPluginManagerAllocation &growth)
{
    const REDAFastBufferPoolProperty property = {
        {growth.initial, growth.maximal, growth.increment}, 0, 0, 0};
    return REDAFastBufferPool_new(size, 8, &property);
}

int isDisabled(const DISCPluginManager *m)
{
    return __atomic_load_n(&m->_disabled, __ATOMIC_ACQUIRE);
}

int enterTableArea(DISCPluginManager *m, const char *context, REDAWorker *worker)
{
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, m->_tableEA)) {
        DISCLog_manager(JIX_LOG_BIT_EXCEPTION, context, &PRES_LOG_WORKER_EA_FAILURE_s,
                        REDAWorker_getName(worker));
        return 0;
    }
    return 1;
}

void leaveTableArea(DISCPluginManager *m, REDAWorker *worker)
{
    REDAWorker_leaveExclusiveArea(worker, nullptr, m->_tableEA);
}

/* One table of the manager: name, layouts, settings, finalizer, cursors. */
struct TableDescription {
    const char *name;
    REDAOrderedDataType key;
    REDAOrderedDataType readOnly;
    REDAOrderedDataType readWrite;
    int32_t buckets;
    const DISCPluginManagerAllocation *growth;
    REDATable_recordFinalizeFunction finalize;
    REDACursorPerWorker **cursors[2];
};

REDAOrderedDataType typeOf(size_t size, size_t alignment,
                           REDAOrderedDataType_compareFunction compare)
{
    return {static_cast<int32_t>(size), static_cast<int32_t>(alignment), compare, nullptr};
}

int createTables(DISCPluginManager *m, REDAWorker *worker)
{
    const DISCPluginManagerProperty &p = m->_property;
    const REDAOrderedDataType guidKey =
        typeOf(sizeof(MIGRtpsGuid), alignof(MIGRtpsGuid), REDAOrderedDataType_compareQuadUInt);
    const REDAOrderedDataType endpointRO = typeOf(
        sizeof(DISCRemoteEndpointRO), alignof(DISCRemoteEndpointRO), DISCRemoteEndpointRO_compare);
    const REDAOrderedDataType endpointRW = typeOf(
        sizeof(DISCRemoteEndpointRW), alignof(DISCRemoteEndpointRW), DISCRemoteEndpointRW_compare);
    const TableDescription tables[] = {
        {DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_PARTICIPANTS, guidKey,
         typeOf(sizeof(REDAWeakReference), alignof(REDAWeakReference),
                reinterpret_cast<REDAOrderedDataType_compareFunction>(REDAWeakReference_compare)),
         typeOf(sizeof(DISCRemoteParticipantRW), alignof(DISCRemoteParticipantRW),
                DISCRemoteParticipantRW_compare),
         p.remoteParticipantHashBuckets, &p.remoteParticipantAllocation,
         DISCPluginManager_finalizeRemoteParticipantRW,
         {&m->_remoteParticipantCursors[0], &m->_remoteParticipantCursors[1]}},
        {DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_WRITERS, guidKey, endpointRO, endpointRW,
         p.remoteWriterHashBuckets, &p.remoteWriterAllocation, nullptr,
         {&m->_remoteWriterCursor, nullptr}},
        {DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_READERS, guidKey, endpointRO, endpointRW,
         p.remoteReaderHashBuckets, &p.remoteReaderAllocation, nullptr,
         {&m->_remoteReaderCursor, nullptr}},
        {DISC_PLUGIN_MANAGER_TABLE_NAME_COOKIES,
         typeOf(sizeof(DISCCookieKey), alignof(DISCCookieKey), DISCCookieKey_compare),
         typeOf(0, 0, nullptr),
         typeOf(sizeof(DISCCookieRW), alignof(DISCCookieRW), DISCCookieRW_compare),
         p.cookieHashBuckets, &p.cookieAllocation, DISCPluginManager_cookiesRecordFinalize,
         {&m->_cookieCursors[0], &m->_cookieCursors[1]}},
    };
    for (const TableDescription &t : tables) {
        /* A bucket count below 4 keeps every record in one ordered list. */
        const REDAHashDefinition hash = {REDAHash_hashSimpleInt, t.buckets < 4 ? 1 : t.buckets};
        const REDAFastBufferPoolGrowthProperty growth = {t.growth->initial, t.growth->maximal,
                                                         t.growth->increment};
        REDAWeakReference table = REDA_WEAK_REFERENCE_INVALID;
        if (!REDADatabase_createTable(m->_database, &table, t.name, &t.key,
                                      t.readOnly.size > 0 ? &t.readOnly : nullptr, &t.readWrite,
                                      &hash, m->_tableEA, nullptr, nullptr, t.finalize, m,
                                      &growth, nullptr, worker)) {
            DISCLog_manager(JIX_LOG_BIT_EXCEPTION, kNewContext,
                            &REDA_LOG_DATABASE_CREATE_TABLE_FAILURE_s, t.name);
            return 0;
        }
        for (REDACursorPerWorker **cursor : t.cursors) {
            if (cursor == nullptr) continue;
            *cursor = REDADatabase_createCursorPerWorker(m->_database, &table);
            if (*cursor == nullptr) {
                DISCLog_manager(JIX_LOG_BIT_EXCEPTION, kNewContext,
                                &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
                /* The table is removed by shutdown through a cursor; without
                 * one, remove it here. */
                if (t.cursors[0] == cursor) {
                    REDACursorOwn_removeTable(m->_database, &table, worker);
                }
                return 0;
            }
        }
    }
    return 1;
}

void fillParticipantListener(DISCPluginManager *m)
{
    PRESLocalParticipantConfigListener &l = m->_localParticipantConfigListener;
    l.onAfterLocalParticipantEnabled = DISCPluginManager_onAfterLocalParticipantEnabled;
    l.onAfterLocalParticipantPropertyChanged =
        DISCPluginManager_onAfterLocalParticipantPropertyChanged;
    l.onBeforeLocalParticipantDeleted =
        reinterpret_cast<PRESServiceUntypedSlot>(DISCPluginManager_onBeforeLocalParticipantDeleted);
    l.onAfterLocalParticipantDeleted =
        reinterpret_cast<PRESServiceUntypedSlot>(DISCPluginManager_onAfterLocalParticipantDeleted);
    l.onBeforeRemoteParticipantIgnored = reinterpret_cast<PRESServiceUntypedSlot>(
        DISCPluginManager_onBeforeRemoteParticipantIgnored);
    l.onBeforeRemoteParticipantRemoved = reinterpret_cast<PRESServiceUntypedSlot>(
        DISCPluginManager_onBeforeRemoteParticipantRemoved);
    l.onAfterRemoteParticipantAuthenticated = reinterpret_cast<PRESServiceUntypedSlot>(
        DISCPluginManager_onAfterRemoteParticipantAuthenticated);
    l.listenerData = m;
}

void fillEndpointListeners(DISCPluginManager *m)
{
    for (int i = 0; i < DISC_PLUGIN_MANAGER_SERVICE_COUNT; ++i) {
        DISCPluginManagerServiceEntry &e = m->_localEndpointConfigListeners[i];
        e.listener.onAfterLocalEndpointEnabled = DISCPluginManager_onAfterLocalEndpointEnabled;
        e.listener.onAfterLocalEndpointPropertyChanged =
            DISCPluginManager_onAfterLocalEndpointPropertyChanged;
        e.listener.onAfterLocalEndpointDeleted = DISCPluginManager_onAfterLocalEndpointDeleted;
        e.listener.listenerData = &e;
        e.manager = m;
        e.serviceId = i;
        e.count = 0;
    }
}

int createParticipantDataPools(DISCPluginManager *m, REDAWorker *worker)
{
    PRESParticipantProperty property;
    std::memset(&property, 0, sizeof property);
    if (!PRESParticipant_getProperty(m->_participant, &property, worker)) {
        DISCLog_manager(JIX_LOG_BIT_EXCEPTION, kNewContext, &JIX_LOG_GET_FAILURE_s,
                        "participant property");
        return 0;
    }
    DISCBuiltinTopicParticipantPools &pools = m->_participantDataPools;
    pools.propertyListMaxLength = property.participantPropertyListMaxLength;
    pools.propertyStringMaxLength = property.participantPropertyStringMaxLength;
    pools.userDataMaxLength = property.participantUserDataMaxLength;
    pools.transportInfoListMaxLength = property.transportInfoListMaxLength;
    const DISCPluginManagerAllocation &g = m->_property.remoteParticipantAllocation;
    const REDAFastBufferPoolProperty growth = {{g.initial, g.maximal, g.increment}, 0, 0, 0};
    if (!DISCBuiltinTopicParticipantDataPool_initializePools(&pools, &growth)) {
        DISCLog_manager(JIX_LOG_BIT_EXCEPTION, kNewContext, &JIX_LOG_INIT_FAILURE_s,
                        "buffer pools");
        return 0;
    }
    m->_participantDataPoolsReady = 1;
    return 1;
}

int buildManager(DISCPluginManager *m, REDAWorker *worker)
{
    m->_cookieAssertedEntitiesPool =
        newPool(sizeof(DISCAssertedEntity), m->_property.cookieEntityAllocation);
    if (m->_cookieAssertedEntitiesPool == nullptr) {
        DISCLog_manager(JIX_LOG_BIT_EXCEPTION, kNewContext, &JIX_LOG_CREATION_FAILURE_s,
                        "_cookieAssertedEntitiesPool");
        return 0;
    }
    m->_cookieRemovalEntitiesPool =
        newPool(sizeof(DISCAssertedEntity), m->_property.cookieEntityAllocation);
    if (m->_cookieRemovalEntitiesPool == nullptr) {
        DISCLog_manager(JIX_LOG_BIT_EXCEPTION, kNewContext, &JIX_LOG_CREATION_FAILURE_s,
                        "_cookieRemovalEntitiesPool");
        return 0;
    }
    m->_cookieRemovalListsPool =
        newPool(sizeof(REDAInlineList), m->_property.cookieAllocation);
    if (m->_cookieRemovalListsPool == nullptr) {
        DISCLog_manager(JIX_LOG_BIT_EXCEPTION, kNewContext, &JIX_LOG_CREATION_FAILURE_s,
                        "_cookieRemovalListsPool");
        return 0;
    }
    if (!m->_property.enableEndpointDiscovery && !createParticipantDataPools(m, worker)) {
        return 0;
    }
    fillParticipantListener(m);
    if (!PRESParticipant_setLocalParticipantConfigListener(
            m->_participant, &m->_localParticipantConfigListener, worker)) {
        DISCLog_manager(JIX_LOG_BIT_EXCEPTION, kNewContext, &DISC_LOG_PLUGGABLE_SET_FAILURE_s,
                        "local participant config listener");
        return 0;
    }
    m->_verifyParticipantDiscoverySampleSignature = 0;
    if (PRESParticipant_isAuthenticationEnabled(m->_participant)) {
        if (!PRESParticipant_setParticipantBuiltinChannelDiscoveryForwarder(
                m->_participant, &DISC_PLUGIN_MANAGER_BUILTIN_CHANNEL_DISCOVERY_FORWARDER,
                worker)) {
            DISCLog_manager(JIX_LOG_BIT_EXCEPTION, kNewContext,
                            &DISC_LOG_PLUGGABLE_SET_FAILURE_s, "participant discovery forwarder");
            return 0;
        }
        if (!PRESParticipant_isParticipantDiscoverySampleSignatureDisabled(m->_participant)) {
            m->_verifyParticipantDiscoverySampleSignature = 1;
        }
    }
    fillEndpointListeners(m);
    return createTables(m, worker);
}

template <typename Handle, typename Listener>
Handle *registerPlugin(DISCPluginManager *m, Handle *handles, int32_t *count,
                       const Listener *listener, const void *property, const char *countName,
                       const char *context)
{
    const int32_t n = *count;
    if (n >= DISC_PLUGIN_MANAGER_MAX_PLUGINS) {
        DISCLog_manager(JIX_LOG_BIT_EXCEPTION, context, &DISC_LOG_PLUGGABLE_EXCEED_MAX_COUNT_sd,
                        countName, DISC_PLUGIN_MANAGER_MAX_PLUGINS);
        return nullptr;
    }
    Handle *h = &handles[n];
    std::memset(h, 0, sizeof *h);
    h->_manager = m;
    h->_index = n;
    std::memcpy(h->_property, property, DISC_PLUGIN_PROPERTY_SIZE);
    h->_compareCookies = listener->compareCookies;
    h->_userData = nullptr;
    h->_listener = listener;
    return h;
}

}  // namespace

DISCPluginManagerProperty DISCPluginManagerProperty_default()
{
    DISCPluginManagerProperty p;
    std::memset(&p, 0, sizeof p);
    p.redundantEdpPlugins = 1;
    p.cookieEntityAllocation = {128, -1, -1};
    p.remoteParticipantAllocation = {64, -1, -1};
    p.remoteParticipantHashBuckets = 32;
    p.remoteWriterAllocation = {64, -1, -1};
    p.remoteWriterHashBuckets = 32;
    p.remoteReaderAllocation = {64, -1, -1};
    p.remoteReaderHashBuckets = 32;
    p.cookieAllocation = {16, -1, -1};
    p.cookieHashBuckets = -1;
    p.enableEndpointDiscovery = 1;
    return p;
}

DISCPluginManager *DISCPluginManager_new(PRESParticipant *participant, REDADatabase *database,
                                         REDAExclusiveArea *tableEA, REDAExclusiveArea *topicEA,
                                         const DISCPluginManagerProperty *property,
                                         REDAWorker *worker)
{
    DISCPluginManager *m = nullptr;
    JIXOsapiHeap_allocateStructure(&m, DISCPluginManager);
    if (m == nullptr) {
        DISCLog_manager(JIX_LOG_BIT_EXCEPTION, kNewContext, &DISC_LOG_PLUGGABLE_MALLOC_FAILURE_d,
                        static_cast<int>(sizeof(DISCPluginManager)));
        return nullptr;
    }
    std::memset(m, 0, sizeof *m);
    m->_serialNumber = 0;
    m->_property = *property;
    m->_participant = participant;
    m->_facade = PRESParticipant_getFacade(participant);
    m->_database = database;
    m->_tableEA = tableEA;
    m->_topicEA = topicEA;
    if (!buildManager(m, worker)) {
        DISCPluginManager_shutdown(m, worker);
        DISCPluginManager_delete(m, worker);
        return nullptr;
    }
    return m;
}

DISCParticipantDiscoveryPlugin *DISCPluginManager_registerParticipantDiscoveryPlugin(
    DISCPluginManager *m, const DISCParticipantDiscoveryListener *listener, const void *property,
    REDAWorker *worker)
{
    if (isDisabled(m)) {
        DISCLog_manager(JIX_LOG_BIT_WARN, kRegisterPdpContext, &DISC_LOG_PLUGGABLE_DISABLED);
        return nullptr;
    }
    if (!enterTableArea(m, kRegisterPdpContext, worker)) return nullptr;
    DISCParticipantDiscoveryPlugin *h =
        registerPlugin(m, m->_pdpPlugins, &m->_numPdpPlugins, listener, property,
                       "_numPdpPlugins", kRegisterPdpContext);
    if (h != nullptr) {
        uint32_t bits = 0;
        listener->getPluginInformation(listener, h, &bits, h->_property, worker);
        m->_pluginBuiltinEndpoints |= bits;
        __atomic_store_n(&m->_numPdpPlugins, h->_index + 1, __ATOMIC_RELEASE);
    }
    leaveTableArea(m, worker);
    return h;
}

DISCEndpointDiscoveryPlugin *DISCPluginManager_registerEndpointDiscoveryPlugin(
    DISCPluginManager *m, uint32_t serviceId, const DISCEndpointDiscoveryListener *listener,
    const void *property, REDAWorker *worker)
{
    if (isDisabled(m)) {
        DISCLog_manager(JIX_LOG_BIT_WARN, kRegisterEdpContext, &DISC_LOG_PLUGGABLE_DISABLED);
        return nullptr;
    }
    if (serviceId >= static_cast<uint32_t>(DISC_PLUGIN_MANAGER_SERVICE_COUNT)) {
        DISCLog_manager(JIX_LOG_BIT_EXCEPTION, kRegisterEdpContext,
                        &DISC_LOG_PLUGGABLE_BAD_PARAMETER_s, "serviceId");
        return nullptr;
    }
    if (!enterTableArea(m, kRegisterEdpContext, worker)) return nullptr;
    DISCEndpointDiscoveryPlugin *h =
        registerPlugin(m, m->_edpPlugins, &m->_numEdpPlugins, listener, property,
                       "_numEdpPlugins", kRegisterEdpContext);
    if (h != nullptr) {
        h->_serviceId = serviceId;
        uint32_t bits = 0;
        listener->getPluginInformation(listener, h, &bits, h->_property, worker);
        DISCPluginManagerServiceEntry &entry = m->_localEndpointConfigListeners[serviceId];
        if (entry.count == 0 &&
            !PRESParticipant_setLocalEndpointConfigListener(
                m->_participant, static_cast<int32_t>(serviceId), &entry.listener, worker)) {
            DISCLog_manager(JIX_LOG_BIT_EXCEPTION, kRegisterEdpContext,
                            &DISC_LOG_PLUGGABLE_SET_FAILURE_s, "local endpoint config listener");
            /* Not counted, bits not kept: the slot is free again. */
            std::memset(h, 0, sizeof *h);
            h = nullptr;
        } else {
            m->_pluginBuiltinEndpoints |= bits;
            entry.plugins[entry.count] = h;
            __atomic_store_n(&entry.count, entry.count + 1, __ATOMIC_RELEASE);
            __atomic_store_n(&m->_numEdpPlugins, h->_index + 1, __ATOMIC_RELEASE);
        }
    }
    leaveTableArea(m, worker);
    return h;
}

int DISCPluginManager_registerBuiltinTopic(DISCPluginManager *m, uint32_t kind,
                                           PRESPsReader *reader,
                                           DISCBuiltinTopicTransformFunction transform,
                                           REDAWorker *worker)
{
    if (isDisabled(m)) {
        DISCLog_manager(JIX_LOG_BIT_WARN, kRegisterTopicContext, &DISC_LOG_PLUGGABLE_DISABLED);
        return 0;
    }
    if (kind >= static_cast<uint32_t>(DISC_BUILTIN_TOPIC_KIND_COUNT)) {
        DISCLog_manager(JIX_LOG_BIT_EXCEPTION, kRegisterTopicContext,
                        &DISC_LOG_PLUGGABLE_BAD_PARAMETER_s, "kind");
        return 0;
    }
    if (!enterTableArea(m, kRegisterTopicContext, worker)) return 0;
    if (m->_builtinTopicReaders[kind] != nullptr || m->_builtinTopicTransforms[kind] != nullptr) {
        DISCLog_manager(JIX_LOG_BIT_EXCEPTION, kRegisterTopicContext, &JIX_LOG_ANY_s,
                        "builtin topic already registered");
    } else {
        m->_builtinTopicReaders[kind] = reader;
        m->_builtinTopicTransforms[kind] = transform;
    }
    leaveTableArea(m, worker);
    return 1;
}

int32_t DISCPluginManager_getPdpCount(const DISCPluginManager *m)
{
    return __atomic_load_n(&m->_numPdpPlugins, __ATOMIC_ACQUIRE);
}

int32_t DISCPluginManager_getEdpCount(const DISCPluginManager *m)
{
    return __atomic_load_n(&m->_numEdpPlugins, __ATOMIC_ACQUIRE);
}

int DISCPluginManager_shutdown(DISCPluginManager *m, REDAWorker *worker)
{
    if (m == nullptr) return 1;
    if (m->_participant != nullptr) {
        PRESParticipant_setParticipantBuiltinChannelDiscoveryForwarder(m->_participant, nullptr,
                                                                       worker);
        if (PRESParticipant_getLocalParticipantConfigListener(m->_participant) ==
            &m->_localParticipantConfigListener) {
            PRESParticipant_setLocalParticipantConfigListener(m->_participant, nullptr, worker);
        }
        for (int i = 0; i < DISC_PLUGIN_MANAGER_SERVICE_COUNT; ++i) {
            if (m->_localEndpointConfigListeners[i].count != 0) {
                PRESParticipant_setLocalEndpointConfigListener(m->_participant, i, nullptr,
                                                               worker);
            }
        }
    }
    DISCPluginManager_releaseAllCookieNodes(m, worker);
    DISCPluginManager_releaseAllRemoteParticipantData(m, worker);
    struct Table {
        REDACursorPerWorker *cursor;
        const char *name;
    };
    const Table tables[] = {
        {m->_remoteParticipantCursors[0], DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_PARTICIPANTS},
        {m->_remoteWriterCursor, DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_WRITERS},
        {m->_remoteReaderCursor, DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_READERS},
        {m->_cookieCursors[0], DISC_PLUGIN_MANAGER_TABLE_NAME_COOKIES},
    };
    REDACursor *started[4] = {};
    int startedCount = 0;
    int ok = 1;
    for (const Table &t : tables) {
        if (t.cursor == nullptr) continue;
        REDACursor *cursor = nullptr;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(t.cursor, &cursor, nullptr, worker)) {
            DISCLog_manager(JIX_LOG_BIT_EXCEPTION, kShutdownContext,
                            &REDA_LOG_CURSOR_START_FAILURE_s, t.name);
            ok = 0;
            break;
        }
        started[startedCount++] = cursor;
        if (!REDACursor_lockTable(cursor, nullptr) ||
            !REDACursor_removeTable(cursor, nullptr, nullptr)) {
            DISCLog_manager(JIX_LOG_BIT_EXCEPTION, kShutdownContext,
                            &REDA_LOG_CURSOR_REMOVE_TABLE_FAILURE_s, t.name);
            ok = 0;
            break;
        }
    }
    while (startedCount > 0) REDACursor_finish(started[--startedCount]);
    return ok;
}

int DISCPluginManager_delete(DISCPluginManager *m, REDAWorker *worker)
{
    if (m == nullptr) return 1;
    REDAFastBufferPool_delete(m->_cookieAssertedEntitiesPool);
    REDAFastBufferPool_delete(m->_cookieRemovalEntitiesPool);
    REDAFastBufferPool_delete(m->_cookieRemovalListsPool);
    REDACursorPerWorker **cursors[] = {
        &m->_remoteParticipantCursors[0], &m->_remoteParticipantCursors[1],
        &m->_remoteWriterCursor,          &m->_remoteReaderCursor,
        &m->_cookieCursors[0],            &m->_cookieCursors[1],
    };
    for (REDACursorPerWorker **cursor : cursors) {
        if (*cursor != nullptr) REDADatabase_destroyCursorPerWorker(m->_database, *cursor, worker);
        *cursor = nullptr;
    }
    if (m->_participantDataPoolsReady) {
        DISCBuiltinTopicParticipantDataPool_finalizePools(&m->_participantDataPools);
    }
    JIXOsapiHeap_freeStructure(m);
    return 1;
}

void DISCPluginManager_releaseRemoteParticipantData(DISCPluginManager *m,
                                                    DISCRemoteParticipantRW *rw)
{
    DISCBuiltinTopicParticipantParameter *body = rw->participantData.parameter;
    if (body == nullptr || !m->_participantDataPoolsReady) return;
    DISCBuiltinTopicParticipantPools &pools = m->_participantDataPools;
    if (body->PropertyQosPolicy.entries != nullptr && pools.propertyListPool != nullptr) {
        REDAFastBufferPool_returnBuffer(pools.propertyListPool, body->PropertyQosPolicy.entries);
    }
    if (body->ParticipantName.name != nullptr) {
        REDAFastBufferPool_returnBuffer(pools.participantNamePool, body->ParticipantName.name);
    }
    if (body->ParticipantName.roleName != nullptr) {
        REDAFastBufferPool_returnBuffer(pools.participantNamePool, body->ParticipantName.roleName);
    }
    if (body->userDataQosPolicy.octets != nullptr && pools.userDataPool != nullptr) {
        REDAFastBufferPool_returnBuffer(pools.userDataPool, body->userDataQosPolicy.octets);
    }
    if (body->TransportInfoSeq.elements != nullptr && pools.transportInfoListPool != nullptr) {
        REDAFastBufferPool_returnBuffer(pools.transportInfoListPool, body->TransportInfoSeq.elements);
    }
    REDAFastBufferPool_returnBuffer(pools.parameterPool, body);
    rw->participantData.parameter = nullptr;
}

void DISCPluginManager_finalizeRemoteParticipantRW(void *manager, void *, void *,
                                                   void *readWrite, REDAWorker *)
{
    DISCRemoteParticipantRW *rw = static_cast<DISCRemoteParticipantRW *>(readWrite);
    /* Tested before the manager is read: it may be gone. */
    if (rw->participantData.parameter == nullptr) return;
    DISCPluginManager_releaseRemoteParticipantData(static_cast<DISCPluginManager *>(manager), rw);
}

int DISCPluginManager_releaseAllRemoteParticipantData(DISCPluginManager *m, REDAWorker *worker)
{
    if (!m->_participantDataPoolsReady || m->_remoteParticipantCursors[0] == nullptr) return 1;
    REDACursor *cursor = nullptr;
    if (!REDACursorPerWorker_assertAndStartCursorFnc(m->_remoteParticipantCursors[0], &cursor,
                                                     nullptr, worker)) {
        DISCLog_manager(JIX_LOG_BIT_EXCEPTION, kShutdownContext, &REDA_LOG_CURSOR_START_FAILURE_s,
                        DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_PARTICIPANTS);
        return 0;
    }
    REDACursor_gotoTopFnc(cursor);
    while (REDACursor_gotoNextFnc(cursor)) {
        auto *rw =
            static_cast<DISCRemoteParticipantRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
        if (rw == nullptr) continue;
        DISCPluginManager_releaseRemoteParticipantData(m, rw);
        REDACursor_finishReadWriteArea(cursor);
    }
    REDACursor_finish(cursor);
    return 1;
}

namespace {

const char kUpdateContext[] = "DISCPluginManager_updateRemoteParticipantRW";

int failToCreate(const char *what)
{
    DISCLog_manager(JIX_LOG_BIT_EXCEPTION, kUpdateContext, &JIX_LOG_CREATION_FAILURE_s, what);
    return 0;
}

/* Takes a pool buffer for a kept body's variable member; a member whose
 * limit made no pool gets no buffer. Returns: 1, or 0 (logged "!create
 * %s" with what) when the pool is exhausted. */
int takeMemberBuffer(REDAFastBufferPool *pool, void **buffer, const char *what)
{
    if (pool == nullptr) return 1;
    *buffer = REDAFastBufferPool_getBuffer(pool);
    return *buffer != nullptr ? 1 : failToCreate(what);
}

/* A body from the parameter pool with the buffers every copy needs. A
 * body an earlier call could not give them all gets the missing ones: left
 * without, every later copy of such a member would fail. */
int takeKeptBody(DISCBuiltinTopicParticipantPools &pools, DISCBuiltinTopicParticipantData *kept)
{
    auto *body = kept->parameter;
    if (body == nullptr) {
        body = static_cast<DISCBuiltinTopicParticipantParameter *>(
            REDAFastBufferPool_getBuffer(pools.parameterPool));
        if (body == nullptr) return failToCreate("parameter");
        kept->parameter = body;
        DISCBuiltinTopicParticipantDataPluginSupport_setDefaultParameterValues(kept);
    }

    void *properties = nullptr;
    if (body->PropertyQosPolicy.entries == nullptr &&
        !takeMemberBuffer(pools.propertyListPool, &properties, "property list")) {
        return 0;
    }
    if (properties != nullptr) {
        const uint32_t count = static_cast<uint32_t>(pools.propertyListMaxLength);
        PRESPropertyQosPolicy &list = body->PropertyQosPolicy;
        list.entries = static_cast<PRESProperty *>(properties);
        list.maximum = count;
        list.stringSpace = static_cast<char *>(properties) + sizeof(PRESProperty) * count;
        list.stringCapacity = static_cast<uint32_t>(pools.propertyStringMaxLength);
    }
    void *userData = nullptr;
    if (body->userDataQosPolicy.octets == nullptr &&
        !takeMemberBuffer(pools.userDataPool, &userData, "user data")) {
        return 0;
    }
    if (userData != nullptr) {
        body->userDataQosPolicy = {static_cast<uint32_t>(pools.userDataMaxLength), 0,
                                   static_cast<uint8_t *>(userData)};
    }
    /* The transport information's failure names "user data", as the
     * messages of this road always did. */
    void *transportInfo = nullptr;
    if (body->TransportInfoSeq.elements == nullptr &&
        !takeMemberBuffer(pools.transportInfoListPool, &transportInfo, "user data")) {
        return 0;
    }
    if (transportInfo != nullptr) {
        body->TransportInfoSeq = {static_cast<uint32_t>(pools.transportInfoListMaxLength), 0,
                                  static_cast<PRESTransportInfo *>(transportInfo)};
    }
    return 1;
}

/* Makes the kept name buffer follow the new name's presence. A buffer
 * taken here starts as an empty name: a copy that fails before the names
 * would leave it holding its last owner's text. */
int followName(REDAFastBufferPool *pool, char **kept, const char *name, const char *what)
{
    if (name != nullptr && *kept == nullptr) {
        *kept = static_cast<char *>(REDAFastBufferPool_getBuffer(pool));
        if (*kept == nullptr) return failToCreate(what);
        (*kept)[0] = '\0';
    } else if (name == nullptr && *kept != nullptr) {
        REDAFastBufferPool_returnBuffer(pool, *kept);
        *kept = nullptr;
    }
    return 1;
}

}  // namespace

int DISCPluginManager_updateRemoteParticipantRW(DISCPluginManager *m, DISCRemoteParticipantRW *rw,
                                                const DISCBuiltinTopicParticipantData *data)
{
    if (m->_property.enableEndpointDiscovery) return 1;
    if (!m->_participantDataPoolsReady || data == nullptr || data->parameter == nullptr) {
        DISCLog_manager(JIX_LOG_BIT_EXCEPTION, kUpdateContext, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    DISCBuiltinTopicParticipantPools &pools = m->_participantDataPools;
    DISCBuiltinTopicParticipantData *kept = &rw->participantData;
    if (!takeKeptBody(pools, kept)) return 0;
    DISCBuiltinTopicParticipantParameter *body = kept->parameter;
    const DISCBuiltinTopicParticipantParameter *given = data->parameter;
    if (!followName(pools.participantNamePool, &body->ParticipantName.name,
                    given->ParticipantName.name, "participant name") ||
        !followName(pools.participantNamePool, &body->ParticipantName.roleName,
                    given->ParticipantName.roleName, "participant role name")) {
        return 0;
    }
    if (!DISCBuiltinTopicParticipantDataPlugin_copy(nullptr, kept, data)) {
        DISCLog_manager(JIX_LOG_BIT_EXCEPTION, kUpdateContext, &JIX_LOG_ANY_FAILURE_s,
                        "copy participant data");
        return 0;
    }
    return 1;
}

int DISCRemoteEndpointRO_compare(const void *left, const void *right)
{
    const DISCRemoteEndpointRO *l = static_cast<const DISCRemoteEndpointRO *>(left);
    const DISCRemoteEndpointRO *r = static_cast<const DISCRemoteEndpointRO *>(right);
    if (l->serviceId != r->serviceId) return l->serviceId < r->serviceId ? -1 : 1;
    return sign(REDAWeakReference_compare(&l->reference, &r->reference));
}

int DISCRemoteParticipantRW_compare(const void *left, const void *right)
{
    return sign(std::memcmp(left, right, sizeof(DISCRemoteParticipantRW)));
}

int DISCRemoteEndpointRW_compare(const void *left, const void *right)
{
    return sign(std::memcmp(left, right, sizeof(DISCRemoteEndpointRW)));
}

int DISCCookieRW_compare(const void *left, const void *right)
{
    return sign(std::memcmp(left, right, sizeof(DISCCookieRW)));
}
