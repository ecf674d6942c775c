/* Participant: creation, deletion and cleanup of the presentation
 * participant, its per-worker semaphores and accessors.
 *
 * Design notes
 * 1. Creation builds in one fixed order; on any failure it logs once and
 *    calls PRESParticipant_delete on the partial record, which skips what
 *    is missing. Undoing happens only there.
 * 2. The record and the participant user object are one aligned buffer:
 *    the user object starts at the first multiple of its alignment after
 *    the record (an alignment of 0 or less counts as 8); the buffer's
 *    alignment is the larger of the record's own (a cache line, for the
 *    liveliness fields) and that alignment.
 * 3. Remote-participant pools hold one more buffer than the remote
 *    participant counts (initial and maximal, unless unlimited): the local
 *    participant's own property draws from them too.
 * 4. Deletion leaves the tables in the database: shutdown removes them. A
 *    facade that was not taken down yet (a failed creation) is taken down
 *    here before it is deleted. Once the facade's threads are gone and the
 *    participant's cursors destroyed, deletion runs the database's cleanup,
 *    so the records of the removed tables are finalized while what their
 *    finalizers read still exists. */
#include "presentation/ParticipantEvent.h"
#include "presentation/ParticipantImpl.h"

#include "platform/Heap.h"
#include "platform/Utility.h"

#include <cstring>

namespace {

const char *const CONTEXT_NEW = "PRESParticipant_new";
const char *const CONTEXT_DELETE = "PRESParticipant_delete";

/* Octets of one pooled sample hash record. */
constexpr int SAMPLE_HASH_RECORD_SIZE = 64;

int32_t plusOne(int32_t count)
{
    if (count < 0) return count;
    return count == INT32_MAX ? count : count + 1;
}

REDAFastBufferPoolProperty remoteCounts(const PRESParticipantTableSettings &s)
{
    REDAFastBufferPoolProperty p = {{plusOne(s.initial), plusOne(s.maximal), s.increment}, 0, 0, 0};
    if (p.growth.initial < 1) p.growth.initial = 1;
    return p;
}

REDAFastBufferPoolProperty countsOf(const PRESParticipantTableSettings &s)
{
    REDAFastBufferPoolProperty p = {{s.initial < 1 ? 1 : s.initial, s.maximal, s.increment}, 0, 0, 0};
    return p;
}

PRESParticipant *fail(PRESParticipant *p, REDAWorker *worker)
{
    PRESParticipant_delete(p, nullptr, worker);
    return nullptr;
}

/* Creates pool into *field. Returns: false (logged with name) on failure. */
bool makePool(REDAFastBufferPool **field, int64_t size, int alignment,
              const REDAFastBufferPoolProperty &counts, const char *name)
{
    *field = size > INT32_MAX ? nullptr
                              : REDAFastBufferPool_new(static_cast<int>(size), alignment, &counts);
    if (*field == nullptr) {
        PRESParticipant_logError(CONTEXT_NEW, &JIX_LOG_CREATION_FAILURE_s, name);
        return false;
    }
    return true;
}

bool createPools(PRESParticipant *p)
{
    const PRESParticipantProperty &s = p->property;
    const REDAFastBufferPoolProperty remote = remoteCounts(s.remoteParticipantTable);
    const REDAFastBufferPoolProperty topics = countsOf(s.localTopicTable);
    if (s.participantUserDataMaxLength > 0 &&
        !makePool(&p->remoteParticipantUserDataFastBufferPool,
                  static_cast<int64_t>(s.participantUserDataMaxLength) + 1, 1, remote,
                  "remoteParticipantUserDataFastBufferPool")) {
        return false;
    }
    if (s.topicDataMaxLength > 0 &&
        !makePool(&p->localTopicTopicDataFastBufferPool, s.topicDataMaxLength, 1, topics,
                  "localTopicTopicDataFastBufferPool")) {
        return false;
    }
    if (!makePool(&p->contentfilterPropertyPool,
                  s.contentFilterPropertyMaxLength > 0 ? s.contentFilterPropertyMaxLength : 1, 1,
                  topics, "contentfilterPropertyPool")) {
        return false;
    }
    if (s.typeObjectMaxDeserializedLength != 0) {
        REDAFastBufferPoolProperty counts = countsOf(s.typeObjectTable);
        counts.growBeyondMaximal = 1;
        p->typeObjectFactory = JIXCdrTypeObjectFactory_new(
            s.typeObjectMaxSerializedLength, s.typeObjectMaxDeserializedLength,
            s.serializedTypeObjectDynamicAllocationThreshold,
            s.deserializedTypeObjectDynamicAllocationThreshold, &counts);
        if (p->typeObjectFactory == nullptr) {
            PRESParticipant_logError(CONTEXT_NEW, &JIX_LOG_CREATION_FAILURE_s, "typeObjectFactory");
            return false;
        }
    }
    if (s.typeObjectMaxSerializedLength > 0 &&
        JIXOsapiHeap_allocateArray(&p->typeObjectSerializationBuffer,
                                   s.typeObjectMaxSerializedLength, uint8_t) == nullptr) {
        PRESParticipant_logError(CONTEXT_NEW, &JIX_LOG_CREATION_FAILURE_s,
                                 "typeObjectSerializationBuffer");
        return false;
    }
    if (s.participantPropertyListMaxLength > 0) {
        const int32_t size = PRESParticipant_getPropertyBufferSize(
            s.participantPropertyListMaxLength, s.participantPropertyStringMaxLength);
        if (!makePool(&p->remoteParticipantPropertyListFastBufferPool,
                      size < 0 ? INT64_MAX : size, 8, remote,
                      "remoteParticipantPropertyListFastBufferPool")) {
            return false;
        }
    }
    REDAFastBufferPoolProperty names = remote;
    names.zeroBufferContent = 1;
    if (!makePool(&p->remoteParticipantParticipantNameFastBufferPool,
                  PRES_ENTITY_NAME_LENGTH_MAX + 1, 1, names,
                  "remoteParticipantParticipantNameFastBufferPool")) {
        return false;
    }
    if (s.transportInfoListMaxLength > 0) {
        const int32_t increment = s.remoteParticipantTable.increment == 0
                                      ? 1
                                      : s.remoteParticipantTable.increment;
        REDAFastBufferPoolProperty counts = {
            {plusOne(s.remoteParticipantTable.initial < 0 ? 0 : s.remoteParticipantTable.initial),
             -1, increment},
            0, 1, 0};
        if (!makePool(&p->remoteParticipantTransportInfoSeqFastBufferPool,
                      static_cast<int64_t>(s.transportInfoListMaxLength) *
                          static_cast<int64_t>(sizeof(PRESTransportInfo)),
                      8, counts, "remoteParticipantTransportInfoSeqFastBufferPool")) {
            return false;
        }
    }
    return true;
}

/* The facade's property: the participant's, with the corruption window
 * of the property list and the participant's ids where none are set.
 * With a security state (security: NULL without authentication) every
 * worker's generator context gets the buffers of protected submessages,
 * and of protected messages when the state protects RTPS messages, and
 * the interpreter's contexts their decode buffers; an RTPS-protected
 * participant's interpreter also refuses unprotected messages of other
 * than the writers that must be read before protection is set up. Without
 * these buffers an endpoint's protection would have no effect. */
COMMENDActiveFacadeProperty facadePropertyOf(const PRESParticipantProperty &given,
                                             const MIGRtpsGuid &guid,
                                             const PRESParticipantSecurity *security)
{
    COMMENDActiveFacadeProperty facade;
    std::memcpy(&facade, &given.facadeProperty, sizeof facade);
    if (security != nullptr) {
        facade.generatorProperty.submessageTransform = 1;
        facade.interpreterProperty.decodeBuffers = 1;
        if (security->flag3) {
            facade.generatorProperty.messageTransform = 1;
            facade.interpreterProperty.isRtpsProtected = 1;
        }
    }
    int corruption = 0;
    if (PRESSequenceProperty_getInt(&given.propertyList, &corruption,
                                    "dds.participant.protocol.rtps_corruption_duration")) {
        facade.generatorProperty.corruptionDuration = corruption;
    }
    if (facade.hostId == 0 && facade.appId == 0) {
        facade.hostId = guid.hostId;
        facade.appId = guid.appId;
        facade.instanceId = guid.instanceId;
    }
    return facade;
}

bool createFacade(PRESParticipant *p, const PRESParticipantProperty &given,
                  JIXNetioConfigurator *configurator, JIXClock *facadeClock,
                  const COMMENDActiveFacadeThreadListener *threadListener,
                  JIXOsapiThreadFactory *receiveThreads, JIXOsapiThreadFactory *eventThreads,
                  JIXOsapiThreadFactory *dispatcherThreads, REDAWorker *worker)
{
    const COMMENDActiveFacadeProperty facade =
        facadePropertyOf(given, p->guid, given.securityEnabled ? &p->security : nullptr);
    if (p->property.isPassive) {
        COMMENDPassiveFacadeProperty passive;
        std::memcpy(&passive, &facade, sizeof passive); /* the head of the active property */
        COMMENDPassiveFacade *f = COMMENDPassiveFacade_new(
            p->workerFactory, static_cast<REDADatabase *>(p->database), p->tableEA, p->clock,
            facadeClock, &passive, configurator, worker);
        p->facade = f != nullptr ? &f->head : nullptr;
    } else {
        COMMENDActiveFacade *f = COMMENDActiveFacade_new(
            p->workerFactory, static_cast<JIXEventActiveDatabase *>(p->database), p->tableEA,
            p->clock, facadeClock, threadListener, &facade, configurator, receiveThreads,
            eventThreads, dispatcherThreads, worker);
        p->facade = f != nullptr ? &f->head : nullptr;
    }
    if (p->facade == nullptr) {
        PRESParticipant_logError(CONTEXT_NEW, &JIX_LOG_CREATION_FAILURE_s, "facade");
        return false;
    }
    p->threadFactory = eventThreads;
    return true;
}

JIXNtpTime secondsProperty(const PRESSequenceProperty &list, const char *name, int fallback)
{
    int seconds = fallback;
    if (!PRESSequenceProperty_getInt(&list, &seconds, name)) seconds = fallback;
    return {seconds, 0};
}

void deleteFacade(PRESParticipant *p, REDAWorker *worker)
{
    if (p->facade == nullptr) return;
    if (p->property.isPassive) {
        COMMENDPassiveFacade_delete(reinterpret_cast<COMMENDPassiveFacade *>(p->facade), worker);
    } else {
        COMMENDActiveFacade *f = reinterpret_cast<COMMENDActiveFacade *>(p->facade);
        if (__atomic_load_n(&f->state, __ATOMIC_ACQUIRE) != COMMEND_ACTIVE_FACADE_STATE_SHUT_DOWN) {
            if (!COMMENDActiveFacade_preShutdownWakeup(f, worker) ||
                !COMMENDActiveFacade_shutdown(f, worker)) {
                PRESParticipant_logError(CONTEXT_DELETE, &JIX_LOG_DESTRUCTION_FAILURE_s, "facade");
            }
        }
        COMMENDActiveFacade_delete(f, worker);
    }
    p->facade = nullptr;
}

/* Returns a buffer; a failure is logged and makes the deletion fail. */
void giveBack(int returned, int *ok)
{
    if (returned) return;
    PRESParticipant_logError(CONTEXT_DELETE, &PRES_LOG_RETURN_BUFFER_FAILURE_s, "Participant");
    *ok = 0;
}

void returnNameBuffer(char **name, REDAFastBufferPool *pool, int *ok)
{
    if (*name == nullptr) return;
    if (pool == nullptr) {
        giveBack(0, ok);
    } else {
        REDAFastBufferPool_returnBuffer(pool, *name);
    }
    *name = nullptr;
}

}  // namespace

/* ========================================================================
 * Creation and deletion */

PRESParticipant *PRESParticipant_new(
    const MIGRtpsGuid *guid, JIXNetioConfigurator *configurator, REDAWorkerFactory *workerFactory,
    void *database, JIXClock *clock, JIXClock *facadeClock, REDAExclusiveArea *tableEA,
    REDAExclusiveArea *topicSemaphoreEA, const COMMENDActiveFacadeThreadListener *threadListener,
    const PRESEntityFinalizeListener *entityFinalizeListener,
    const PRESParticipantProperty *propertyIn, const PRESParticipantListener *listener,
    uint32_t listenerMask, const PRESParticipantSecurity *security,
    JIXOsapiThreadFactory *receiveThreadFactory, JIXOsapiThreadFactory *eventThreadFactory,
    JIXOsapiThreadFactory *dispatcherThreadFactory, REDAWorker *worker)
{
    if (guid == nullptr || workerFactory == nullptr || database == nullptr || tableEA == nullptr ||
        topicSemaphoreEA == nullptr || worker == nullptr) {
        PRESParticipant_logError(CONTEXT_NEW, &JIX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    /* 1. The given properties or the defaults. */
    PRESParticipantProperty defaults;
    if (propertyIn == nullptr) {
        defaults = PRESParticipantProperty_default();
        propertyIn = &defaults;
    }
    const PRESParticipantProperty &given = *propertyIn;

    /* 2. The record with the user object (design note 2). */
    int64_t size = sizeof(PRESParticipant);
    int64_t alignment = alignof(PRESParticipant);
    int64_t userObjectOffset = -1;
    if (given.participantUserObjectSize > 0) {
        const int64_t align =
            given.participantUserObjectAlignment <= 0 ? 8 : given.participantUserObjectAlignment;
        userObjectOffset = (size + align - 1) / align * align;
        size = userObjectOffset + given.participantUserObjectSize;
        if (align > alignment) alignment = align;
    }
    void *buffer = nullptr;
    if (size > INT32_MAX ||
        JIXOsapiHeap_allocateBufferAligned(&buffer, size, static_cast<int>(alignment)) == nullptr) {
        PRESParticipant_logError(CONTEXT_NEW, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                                 static_cast<int>(sizeof(PRESParticipant)));
        return nullptr;
    }
    PRESParticipant *p = static_cast<PRESParticipant *>(buffer);
    /* The fields deletion reads before they are set: the facade kind and
     * the database. */
    p->property.isPassive = given.isPassive;
    p->workerFactory = workerFactory;

    /* 3. Security, only with authentication. */
    if (given.securityEnabled) {
        if (security != nullptr) p->security = *security;
        p->securityChannel = nullptr;
        REDAFastBufferPoolProperty counts = {{2, -1, -1}, 0, 0, 0};
        if (!makePool(&p->sampleHashFastBufferPool, SAMPLE_HASH_RECORD_SIZE, 8, counts,
                      "sampleHashFastBufferPool")) {
            return fail(p, worker);
        }
    }

    /* 4. Pools; they read the limits, so the immutable part comes first
     * into the record (the store below writes it again). */
    std::memcpy(&p->property, &given, sizeof p->property);
    std::memset(&p->property.transportInfo, 0, sizeof p->property.transportInfo);
    std::memset(&p->property.userData, 0, sizeof p->property.userData);
    std::memset(&p->property.propertyList, 0, sizeof p->property.propertyList);
    std::memset(&p->property.participantName, 0, sizeof p->property.participantName);
    if (!createPools(p)) return fail(p, worker);

    /* 5. Identity, status condition, immutable property. */
    p->guid = *guid;
    p->participant = p;
    p->userObject = userObjectOffset < 0 ? nullptr : static_cast<char *>(buffer) + userObjectOffset;
    PRESStatusCondition_initialize(&p->statusCondition, tableEA, worker);
    p->property.userData.octets = nullptr;
    if (!PRESParticipant_storeImmutableProperty(p, &given)) return fail(p, worker);

    /* 6. Topic ids, transport information buffer. */
    p->topicObjectIdCounter = 0;
    if (p->property.transportInfoListMaxLength > 0 && p->property.transportInfo.elements == nullptr &&
        !PRESParticipant_getBufferForSequenceTransportInfo(
            &p->property.transportInfo, p->remoteParticipantTransportInfoSeqFastBufferPool,
            p->property.transportInfoListMaxLength)) {
        PRESParticipant_logError(CONTEXT_NEW, &PRES_LOG_GET_BUFFER_FAILURE_s, "Participant");
        return fail(p, worker);
    }
    if (!PRESTransportInfoSeq_copy(&p->property.transportInfo, &given.transportInfo)) {
        PRESParticipant_logError(CONTEXT_NEW, &JIX_LOG_ANY_FAILURE_s, "PRESTransportInfoSeq_copy");
        return fail(p, worker);
    }

    /* 7. Names and the mutable property. */
    p->property.participantName.name = nullptr;
    p->property.participantName.roleName = nullptr;
    int changed = 0;
    if (!PRESParticipant_storeMutableProperty(p, &changed, &given)) return fail(p, worker);

    /* 8. Purge listener. */
    p->remoteParticipantPurgeListener = PRESRemoteParticipantPurgeListener_new(p);
    if (p->remoteParticipantPurgeListener == nullptr) {
        PRESParticipant_logError(CONTEXT_NEW, &JIX_LOG_CREATION_FAILURE_s,
                                 "remote participant purge listener");
        return fail(p, worker);
    }

    /* 10. Listener, clocks, areas, service list, liveliness, database. */
    if (listener != nullptr) p->listener = *listener;
    p->listenerMask = listenerMask;
    p->clock = clock;
    p->internalClock = clock;
    p->tableEA = tableEA;
    p->topicSemaphoreEA = topicSemaphoreEA;
    if (entityFinalizeListener != nullptr) p->entityFinalizeListener = *entityFinalizeListener;
    REDAInlineList_init(&p->serviceList);
    p->serviceCount = 0;
    for (JIXNtpTime &rate : p->livelinessUpdateRate) {
        rate = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    }
    p->liveliness.lastLivelinessUpdate = {0, 0};
    p->database = database;

    /* 11. The database of the tables. */
    REDADatabase *tableDatabase = PRESParticipant_getTableDatabase(p);
    if (tableDatabase == nullptr) {
        PRESParticipant_logError(CONTEXT_NEW, &JIX_LOG_CREATION_FAILURE_s, "db");
        return fail(p, worker);
    }

    /* 9 and 12. The facade, with the corruption window of the property list. */
    p->participantDeletedNotified = 0;
    if (!createFacade(p, given, configurator, facadeClock, threadListener, receiveThreadFactory,
                      eventThreadFactory, dispatcherThreadFactory, worker)) {
        return fail(p, worker);
    }

    /* 13. Event listeners (their functions come with the participant's
     * events) and the authentication times. */
    p->inconsistentTopicInvokeListener.participant = p;
    p->inconsistentTopicNotifyListener.participant = p;
    p->securityChannelWriteListener.participant = p;
    p->authenticationInProgressListener.participant = p;
    PRESParticipant_initializeEventListeners(p);
    p->authenticationTimeout = secondsProperty(
        given.propertyList, "dds.participant.trust_plugins.authentication_timeout.sec", 60);
    p->authenticationRequestDelay = secondsProperty(
        given.propertyList, "dds.participant.trust_plugins.authentication_request_delay.sec", 5);

    /* 14. Tables and cursors. */
    if (!PRESParticipant_createTables(p, tableDatabase, worker)) return fail(p, worker);

    /* 15. Channels, trusted state, session. */
    p->postEnabled = 0;
    p->interParticipantChannel = nullptr;
    p->locatorPingChannel = nullptr;
    p->builtinChannelDiscoveryForwarder = nullptr;
    p->trustedStateBigEndian = {0, nullptr, 0};
    p->trustedStateLittleEndian = {0, nullptr, 0};
    int stateless = 0;
    if (given.securityEnabled &&
        PRESSequenceProperty_getInt(
            &given.propertyList,
            &stateless, "dds.participant.discovery_config.use_stateless_participant_discovery_reader")) {
        p->participantDiscoveryStateless = stateless;
    } else {
        p->participantDiscoveryStateless = 0;
    }
    p->sessionNonce = static_cast<uint32_t>(JIXOsapiUtility_rand(1, 0x7fffffff));
    if (p->sessionNonce == 0) p->sessionNonce = 1;
    p->sessionEpoch = 0;
    p->state = PRES_PARTICIPANT_STATE_CREATED;
    return p;
}

int PRESParticipant_delete(PRESParticipant *p, int *failReason, REDAWorker *worker)
{
    if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
    if (p == nullptr) return 0;
    int ok = 1;

    /* The purge listener's event may fire until the facade's event thread
     * has stopped: the listener goes after the facade. */
    deleteFacade(p, worker);

    PRESRemoteParticipantPurgeListener_delete(p->remoteParticipantPurgeListener);
    p->remoteParticipantPurgeListener = nullptr;

    /* The finalizers of the removed tables' records read the participant's
     * pools: they run here, before the pools and the record go, and not
     * later on the database's cleanup thread (design note 4). */
    REDADatabase *database = PRESParticipant_getTableDatabase(p);
    if (database != nullptr) {
        PRESParticipant_destroyCursors(p, database, worker);
        REDADatabase_cleanup(database, nullptr, worker);
    }

    PRESParticipantProperty &s = p->property;
    giveBack(PRESParticipant_returnBufferFromSequenceOctet(
                 &s.userData, p->remoteParticipantUserDataFastBufferPool),
             &ok);
    giveBack(PRESParticipant_returnBufferFromSequenceProperty(
                 &s.propertyList, p->remoteParticipantPropertyListFastBufferPool),
             &ok);
    returnNameBuffer(&s.participantName.name, p->remoteParticipantParticipantNameFastBufferPool, &ok);
    returnNameBuffer(&s.participantName.roleName, p->remoteParticipantParticipantNameFastBufferPool,
                     &ok);
    giveBack(PRESParticipant_returnBufferFromSequenceTransportInfo(
                 &s.transportInfo, p->remoteParticipantTransportInfoSeqFastBufferPool),
             &ok);

    REDAFastBufferPool_delete(p->remoteParticipantUserDataFastBufferPool);
    REDAFastBufferPool_delete(p->localTopicTopicDataFastBufferPool);
    REDAFastBufferPool_delete(p->remoteParticipantPropertyListFastBufferPool);
    REDAFastBufferPool_delete(p->remoteParticipantParticipantNameFastBufferPool);
    REDAFastBufferPool_delete(p->remoteParticipantTransportInfoSeqFastBufferPool);
    REDAFastBufferPool_delete(p->sampleHashFastBufferPool);
    REDAFastBufferPool_delete(p->contentfilterPropertyPool);
    JIXCdrTypeObjectFactory_delete(p->typeObjectFactory);
    p->typeObjectFactory = nullptr;
    JIXOsapiHeap_freeArray(p->typeObjectSerializationBuffer);
    p->typeObjectSerializationBuffer = nullptr;

    PRESParticipant_detachIgnoredEntities(p);

    if (p->semaphorePerWorker != nullptr) {
        REDAWorkerFactory_destroyObjectPerWorker(p->workerFactory, p->semaphorePerWorker, worker);
    }
    JIXOsapiSemaphore_finalize(&p->liveliness.lastLivelinessUpdateSemaphore);

    const PRESTrustPluginsForwarder *forwarder = p->security.forwarder;
    if (forwarder != nullptr) {
        const struct {
            int (*returnToken)(PRESParticipant *, void *);
            void *token;
            const char *what;
        } tokens[] = {{forwarder->returnPermissionsToken, p->security.permissionsToken,
                       "return permissions token"},
                      {forwarder->returnIdentityToken, p->security.identityToken,
                       "return identity token"}};
        for (const auto &t : tokens) {
            if (t.returnToken != nullptr && !t.returnToken(p, t.token)) {
                PRESParticipant_logError(CONTEXT_DELETE,
                                         &PRES_LOG_PARTICIPANT_SECURITY_FUNCTION_ERROR_xxxs,
                                         p->guid.hostId, p->guid.appId, p->guid.instanceId, t.what);
            }
        }
    }
    PRESParticipantSecurityHandles handles = {p->security.cryptoHandle, p->security.identityHandle,
                                              p->security.permissionsHandle};
    PRESParticipant_finalizeRemoteParticipantSecurity(p, &handles);

    if (p->statusCondition.base.exclusiveArea != nullptr) {
        PRESStatusCondition_finalize(&p->statusCondition, worker);
    }
    if (p->trustedStateBigEndian.pointer != nullptr) {
        JIXOsapiHeap_freeBufferAligned(p->trustedStateBigEndian.pointer);
    }
    if (p->trustedStateLittleEndian.pointer != nullptr) {
        JIXOsapiHeap_freeBufferAligned(p->trustedStateLittleEndian.pointer);
    }
    std::memset(p, 0, sizeof *p);
    JIXOsapiHeap_freeBufferAligned(p);
    if (ok && failReason != nullptr) *failReason = PRES_RETCODE_OK;
    return ok;
}

void PRESParticipant_cleanup(PRESParticipant *p, REDAWorker *worker)
{
    static const char *const context = "PRESParticipant_cleanup";
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, p->tableEA)) {
        PRESParticipant_logError(context, &PRES_LOG_WORKER_EA_FAILURE_s, REDAWorker_getName(worker));
        return;
    }
    /* The state is read inside the area enabling and shutdown change it in,
     * since this runs on the database's cleanup thread. */
    const bool enabled = PRESParticipant_isEnabled(p) != 0;
    for (REDAInlineListNode *n = enabled ? REDAInlineList_getFirst(&p->serviceList) : nullptr;
         n != nullptr; n = REDAInlineListNode_getNext(n)) {
        PRESService *service = reinterpret_cast<PRESParticipantServiceNode *>(n)->service;
        if (service->cleanup != nullptr) service->cleanup(service, worker);
    }
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, p->tableEA)) {
        PRESParticipant_logError(context, &PRES_LOG_WORKER_EA_FAILURE_s, REDAWorker_getName(worker));
    }
}

void *PRESParticipant_createSemaphore(void *, REDAWorker *)
{
    return JIXOsapiSemaphore_new(JIX_OSAPI_SEMAPHORE_KIND_BINARY, nullptr);
}

void PRESParticipant_destroySemaphore(void *semaphore, void *, REDAWorker *)
{
    JIXOsapiSemaphore_delete(static_cast<JIXOsapiSemaphore *>(semaphore));
}

/* ========================================================================
 * Accessors */

int PRESParticipant_isEnabled(const PRESParticipant *p)
{
    return __atomic_load_n(&p->state, __ATOMIC_ACQUIRE) == PRES_PARTICIPANT_STATE_ENABLED;
}

void PRESParticipant_getGuid(const PRESParticipant *p, MIGRtpsGuid *guid) { *guid = p->guid; }
uint32_t PRESParticipant_getHostId(const PRESParticipant *p) { return p->guid.hostId; }
uint32_t PRESParticipant_getAppId(const PRESParticipant *p) { return p->guid.appId; }
uint32_t PRESParticipant_getInstanceId(const PRESParticipant *p) { return p->guid.instanceId; }
void *PRESParticipant_getUserObject(const PRESParticipant *p) { return p->userObject; }
COMMENDFacade *PRESParticipant_getFacade(const PRESParticipant *p) { return p->facade; }
REDADatabase *PRESParticipant_getDatabase(const PRESParticipant *p)
{
    return PRESParticipant_getTableDatabase(p);
}

void *PRESEntity_getUserObject(const void *entity)
{
    /* Every presentation entity begins with the participant's header:
     * state, GUID, owner, status condition, user object. Read at its offset,
     * not through a PRESParticipant: the participant's record is aligned to
     * a cache line, the other entities' records are not. */
    static_assert(offsetof(PRESParticipant, userObject) == offsetof(PRESTopic, userObject),
                  "topics share the entity header");
    void *userObject = nullptr;
    std::memcpy(&userObject,
                static_cast<const char *>(entity) + offsetof(PRESParticipant, userObject),
                sizeof userObject);
    return userObject;
}
