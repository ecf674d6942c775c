/* The assertion of a remote participant: the ignore checks, the record's
 * creation or refresh, and the reason discovery acts on. A known peer's
 * announcement must match its read-only area but for the lease: a peer may
 * announce another lease, which its read-write area takes and it is judged
 * by from then on (the purge, its announcer's liveliness), a shorter one
 * shortening the purge's period as a new peer's does. */
#include "presentation/RemoteParticipantAssert.h"

#include "presentation/ParticipantBuiltinChannel.h"
#include "presentation/ParticipantEvent.h"
#include "presentation/ParticipantSecurity.h"
#include "presentation/PsServiceMatchModifyRemote.h"
#include "presentation/PsServiceMatchRemove.h"
#include "presentation/RemoteParticipantPurge.h"
#include "presentation/RemoteParticipantRemove.h"
#include "presentation/RemoteParticipantSecurity.h"

#include "platform/Log.h"

#include <cstring>

namespace {

const char *const CONTEXT = "PRESParticipant_assertRemoteParticipant";
const char *const REMOTE_TABLE = "remoteParticipant";
const char *const IGNORED_ENTITY_TABLE = "ignoredEntity";

const JIXLogMessageRecord LOG_DIFFERENT_RO_xxx = {
    0x2175030, "!assert remote participant %x %x %x due to different ro area\n"};
const JIXLogMessageRecord LOG_UPDATE_RW_xxx = {0x2175031,
                                               "!update remote participant %x %x %x rw area\n"};
const JIXLogMessageRecord LOG_EXCEED_MAXIMUM_sd = {0x2175010, "%s exceed maximum count %d\n"};

/* What the builtin-channel step compares of a known peer's record as it
 * was: its four locator lists (copied, for the refresh below returns and
 * takes the record's other buffers). */
void copyPreviousLocators(PRESParticipantProperty *previous, const PRESRemoteParticipantRW &rw)
{
    previous->metatrafficUnicastLocators = rw.metatrafficUnicastLocators;
    previous->metatrafficMulticastLocators = rw.metatrafficMulticastLocators;
    previous->defaultUnicastLocators = rw.defaultUnicastLocators;
    previous->defaultMulticastLocators = rw.defaultMulticastLocators;
}

/* The ignored-entity step: 1 when the peer is ignored (the reason set and,
 * for the not-alive-first replacement, its entry moved to the most
 * recently heard end of the participant's list). */
bool isIgnored(PRESParticipant *p, int *reason, const MIGRtpsGuid *prefix, REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, CONTEXT, worker);
    REDACursor *cursor = frame.start(p->ignoredEntityCursorPerWorker, IGNORED_ENTITY_TABLE);
    if (cursor == nullptr) return true; /* reason stays ERROR */
    const uint32_t key[4] = {prefix->hostId, prefix->appId, prefix->instanceId, 0};
    bool ignored = true;
    if (!REDACursor_gotoKeyEqual(cursor, nullptr, key)) {
        ignored = false;
    } else {
        *reason = PRES_RETCODE_IGNORED;
        if (p->property.discoverySettings.ignoredEntityReplacementKind == 1) {
            auto *rw = static_cast<PRESIgnoredEntityRW *>(
                REDACursor_modifyReadWriteArea(cursor, nullptr));
            if (rw == nullptr) {
                PRESParticipant_logError(CONTEXT, &JIX_LOG_GET_FAILURE_s, IGNORED_ENTITY_TABLE);
                *reason = PRES_RETCODE_ERROR;
            } else {
                if (rw->node.inlineList == &p->ignoredEntityList) {
                    REDAInlineList_removeNodeEA(&p->ignoredEntityList, &rw->node);
                    REDAInlineList_addNodeToBackEA(&p->ignoredEntityList, &rw->node);
                }
                REDACursor_finishReadWriteArea(cursor);
            }
        }
    }
    return ignored;
}

/* The ignored-locator step: 1 when a metatraffic locator of received is
 * ignored, or the table could not be read. */
bool hasIgnoredLocator(PRESParticipant *p, int *reason, const PRESParticipantProperty &received,
                       REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, CONTEXT, worker);
    REDACursor *cursor =
        frame.start(p->ignoredLocatorCursorPerWorker, PRES_PARTICIPANT_TABLE_IGNORED_LOCATOR, true);
    if (cursor == nullptr) return true;
    const PRESLocatorQosPolicy *lists[2] = {&received.metatrafficUnicastLocators,
                                            &received.metatrafficMulticastLocators};
    bool hit = false;
    for (const PRESLocatorQosPolicy *list : lists) {
        const int32_t count = list->count < PRES_LOCATOR_LIST_MAX ? list->count
                                                                  : PRES_LOCATOR_LIST_MAX;
        for (int32_t i = 0; !hit && i < count; ++i) {
            hit = REDACursor_gotoKeyEqual(cursor, nullptr, &list->locators[i]) != 0;
        }
    }
    if (hit) *reason = PRES_RETCODE_IGNORED_LOCATOR;
    return hit;
}

/* Creates the record of key with image as read-only area (the table
 * locked, the maximum checked, the transports compared into image). Returns: its read-write area, zeroed, or
 * NULL (logged); a new record that got no reference is removed again and
 * image is cleared, its buffers the record's. */
PRESRemoteParticipantRW *createRecord(PRESParticipant *p, REDACursor *cursor,
                                      const MIGRtpsGuid *prefix, const uint32_t *key,
                                      const PRESParticipantProperty *property,
                                      PRESRemoteParticipantRO *image, REDAWeakReference *selfWR,
                                      REDAWorker *worker)
{
    if (!REDACursor_lockTable(cursor, nullptr)) {
        PRESParticipant_logError(CONTEXT, &REDA_LOG_CURSOR_LOCK_TABLE_FAILURE_s, REMOTE_TABLE);
        return nullptr;
    }
    const int32_t maximum = p->property.remoteParticipantTable.maximal;
    if (maximum >= 0 && REDACursor_getTableRecordCountFnc(cursor) >= maximum) {
        PRESParticipant_logError(CONTEXT, &LOG_EXCEED_MAXIMUM_sd, REMOTE_TABLE, maximum);
        return nullptr;
    }
    PRESParticipant_checkTransportInfoMatching(p, property, prefix,
                                               &image->sharedMemoryCompatibility, worker);
    int existed = 0;
    auto *rw = static_cast<PRESRemoteParticipantRW *>(REDACursor_assertAndModifyReadWriteArea(
        cursor, nullptr, &existed, nullptr, key, image, p->topicSemaphoreEA));
    if (rw == nullptr) {
        PRESParticipant_logError(CONTEXT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, REMOTE_TABLE);
        return nullptr;
    }
    /* The reference is taken apart from the insertion, so a failure to
     * issue it is not taken for a record not inserted: a new record goes
     * again, and its finalizer, not the caller, gives back the image's
     * buffers it holds. */
    if (!REDACursor_getWeakReference(cursor, nullptr, selfWR)) {
        PRESParticipant_logError(CONTEXT, &REDA_LOG_CURSOR_CREATE_WR_FAILURE_s, REMOTE_TABLE);
        REDACursor_finishReadWriteArea(cursor);
        if (existed == 0) {
            if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
                /* The record still holds them: they stay with it. */
                PRESParticipant_logError(CONTEXT, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                                         REMOTE_TABLE);
            }
            *image = PRESRemoteParticipantRO();
        }
        return nullptr;
    }
    std::memset(rw, 0, sizeof *rw);
    rw->primarySecurity = PRESRemoteParticipantSecurity_default();
    rw->secondarySecurity = PRESRemoteParticipantSecurity_default();
    return rw;
}

/* Opens the record of the peer of prefix for change and hands it to
 * store; a record that cannot be opened is logged. */
template <typename Store>
void modifyRemoteRecord(PRESParticipant *p, const MIGRtpsGuid *prefix, REDAWorker *worker,
                        Store store)
{
    REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, CONTEXT, worker);
    REDACursor *cursor = frame.start(p->remoteParticipantCursorPerWorker, REMOTE_TABLE);
    if (cursor == nullptr) return;
    const uint32_t key[3] = {prefix->hostId, prefix->appId, prefix->instanceId};
    auto *rw = REDACursor_gotoKeyEqual(cursor, nullptr, key)
                   ? static_cast<PRESRemoteParticipantRW *>(
                         REDACursor_modifyReadWriteArea(cursor, nullptr))
                   : nullptr;
    if (rw == nullptr) {
        PRESParticipant_logError(CONTEXT, &LOG_UPDATE_RW_xxx, key[0], key[1], key[2]);
        return;
    }
    store(rw);
    REDACursor_finishReadWriteArea(cursor);
}

/* Gives the peer of prefix back the registration it had before an
 * assertion whose builtin channels failed: a new peer is held unregistered,
 * so that, silent from then on, it goes once its lease has run out (no
 * announcer of it was asserted whose lapse would unregister it); its next
 * accepted announcement registers it. incomplete marks a peer whose
 * channels failed as for a new one: its next assertion asserts them
 * again. metatrafficUnfollowed marks a known peer whose liveliness and
 * service request endpoints may not have followed the metatraffic
 * locators the record now holds: its next assertion asserts them again. */
void restoreRegistration(PRESParticipant *p, const MIGRtpsGuid *prefix, int32_t unregistered,
                         int32_t incomplete, int32_t metatrafficUnfollowed, REDAWorker *worker)
{
    modifyRemoteRecord(p, prefix, worker, [&](PRESRemoteParticipantRW *rw) {
        REDACursor_storeReadWriteWords(&rw->unregistered, &unregistered, sizeof unregistered);
        REDACursor_storeReadWriteWords(&rw->builtinChannelsIncomplete, &incomplete,
                                       sizeof incomplete);
        REDACursor_storeReadWriteWords(&rw->metatrafficUnfollowed, &metatrafficUnfollowed,
                                       sizeof metatrafficUnfollowed);
    });
}

/* Keeps in the record of the peer of prefix whether its remote endpoints
 * still have to follow its default locators (unfollowed 1: the last try
 * failed). */
void storeLocatorsUnfollowed(PRESParticipant *p, const MIGRtpsGuid *prefix, int32_t unfollowed,
                             REDAWorker *worker)
{
    modifyRemoteRecord(p, prefix, worker, [&](PRESRemoteParticipantRW *rw) {
        REDACursor_storeReadWriteWords(&rw->derivedLocatorsUnfollowed, &unfollowed,
                                       sizeof unfollowed);
    });
}

/* Keeps in the record of the peer of prefix whether this side's crypto
 * tokens still have to be sent to it (unsent 1: the last send failed). */
void storeCryptoTokensUnsent(PRESParticipant *p, const MIGRtpsGuid *prefix, int32_t unsent,
                             REDAWorker *worker)
{
    modifyRemoteRecord(p, prefix, worker, [&](PRESRemoteParticipantRW *rw) {
        REDACursor_storeReadWriteWords(&rw->cryptoTokensUnsent, &unsent, sizeof unsent);
    });
}

/* A known peer that announced other default unicast locators: the remote
 * endpoints of it in each publish-subscribe service that took their
 * locators from it take the new ones (the services are told apart by
 * their removal operation); again: every such endpoint is asserted again,
 * changed or not (an earlier try failed part-way). Returns: false when a
 * service failed (logged); the assertion stands. */
bool followDefaultLocators(PRESParticipant *p, const MIGRtpsGuid *prefix, bool again,
                           REDAWorker *worker)
{
    bool followed = true;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&p->serviceList); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        PRESService *service = reinterpret_cast<PRESParticipantServiceNode *>(n)->service;
        if (service == nullptr ||
            service->removeMatchingRemoteEndpoints != PRESPsService_removeMatchingRemoteEndpoints) {
            continue;
        }
        if (!PRESPsService_updateRemoteEndpointsDerivedLocators(
                reinterpret_cast<PRESPsService *>(service), prefix, again, worker)) {
            PRESParticipant_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                     "update remote endpoint locators");
            followed = false;
        }
    }
    return followed;
}

}  // namespace

int PRESParticipant_assertRemoteParticipantI(
    PRESParticipant *p, int *failReason, PRESParticipantProperty *propertyOut,
    PRESLocatorQosPolicy *previousMulticast, PRESLocatorQosPolicy *previousUnicast,
    const JIXOsapiHash *sampleHash, const PRESParticipantDiscoverySampleSignature *signature,
    const PRESParticipantProperty *received, const MIGRtpsGuid *prefix,
    const PRESParticipantProperty *property, REDAWorker *worker)
{
    int reason = PRES_RETCODE_ERROR;
    int ok = 0;
    int pending = 0;
    bool existing = false;
    bool refused = false;      /* a new peer access control refused */
    bool cryptoTokens = false; /* the crypto tokens to send a joining peer */
    bool tokensUnsent = false; /* a known peer's earlier send of them failed */
    int32_t unregisteredBefore = 1; /* a new peer's */
    /* A known peer whose channels failed when it was new: asserted on them
     * as a new one again, for nothing else would ever retry them. */
    bool channelsIncomplete = false;
    /* A known peer whose endpoints failed to follow its last default
     * locators: they follow them at this assertion, changed or not. */
    bool locatorsUnfollowed = false;
    /* A known peer whose liveliness and service request endpoints failed
     * to follow its last metatraffic locators: they are asserted again at
     * this assertion, changed or not. */
    bool metatrafficUnfollowed = false;
    bool stored = false; /* the record holds the announced property */
    REDAWeakReference selfWR = REDA_WEAK_REFERENCE_INVALID;
    /* Only its locator lists are filled, for a known peer. */
    PRESParticipantProperty previous;
    std::memset(&previous, 0, sizeof previous);
    /* A known peer's vendor builtin endpoint mask as its record keeps it:
     * that of the announcement that made the record. */
    uint32_t recordVendorMask = 0;
    /* The identity token the record keeps (that of the announcement that
     * made it, which its security state was computed from), or none for a
     * peer let in unauthenticated: the builtin channels judge the peer
     * secure-capable by it, as its removal and its authorization do. */
    const void *recordToken = nullptr;
    PRESParticipant_warnOfIgnoredLoopback(p, property, worker);
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, p->tableEA)) {
        PRESParticipant_logError(CONTEXT, &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
        if (failReason != nullptr) *failReason = reason;
        return 0;
    }
    if (!isIgnored(p, &reason, prefix, worker) &&
        (received == nullptr || !hasIgnoredLocator(p, &reason, *received, worker))) {
        REDACursorFrameOf<1> frame(&PRES_PARTICIPANT_FRAME_LOGGER, CONTEXT, worker);
        REDACursor *cursor = frame.start(p->remoteParticipantCursorPerWorker, REMOTE_TABLE);
        if (cursor != nullptr) {
            const uint32_t key[3] = {prefix->hostId, prefix->appId, prefix->instanceId};
            PRESRemoteParticipantRO image = {};
            PRESParticipant_copyImmutableRemoteParticipantPropertyToRo(p, &image, property);
            image.sharedMemoryCompatibility = 0;
            image.discoverySampleSigned = signature != nullptr ? signature->nonce : 0;
            existing = REDACursor_gotoKeyEqual(cursor, nullptr, key) != 0;
            PRESRemoteParticipantRW *rw = nullptr;
            if (existing) {
                const auto *ro =
                    static_cast<const PRESRemoteParticipantRO *>(REDACursor_getReadOnlyAreaFnc(cursor));
                /* A known peer may announce another lease (the read-only
                 * area keeps its first): compared as the first, it goes
                 * into the read-write area below, which the peer is
                 * judged by. */
                if (ro != nullptr) image.leaseDuration = ro->leaseDuration;
                if (ro == nullptr || PRESParticipant_compareRemoteParticipantRO(ro, &image) != 0) {
                    PRESParticipant_logError(CONTEXT, &LOG_DIFFERENT_RO_xxx, key[0], key[1], key[2]);
                } else if ((rw = static_cast<PRESRemoteParticipantRW *>(
                                REDACursor_modifyReadWriteArea(cursor, nullptr))) == nullptr) {
                    PRESParticipant_logError(CONTEXT, &LOG_UPDATE_RW_xxx, key[0], key[1], key[2]);
                } else {
                    copyPreviousLocators(&previous, *rw);
                    recordVendorMask = ro->vendorBuiltinEndpointMask;
                    recordToken = ro->identityTokenSample;
                    if (previousMulticast != nullptr) {
                        *previousMulticast = rw->metatrafficMulticastLocators;
                    }
                    if (previousUnicast != nullptr) *previousUnicast = rw->metatrafficUnicastLocators;
                    unregisteredBefore = rw->unregistered;
                    channelsIncomplete = rw->builtinChannelsIncomplete != 0;
                    locatorsUnfollowed = rw->derivedLocatorsUnfollowed != 0;
                    metatrafficUnfollowed = rw->metatrafficUnfollowed != 0;
                    /* Its crypto tokens went with none of its channels,
                     * or their send could not be made: they go once it
                     * joins them, or now. */
                    tokensUnsent = rw->cryptoTokensUnsent != 0;
                    if ((channelsIncomplete || tokensUnsent) &&
                        rw->primarySecurity.state == PRES_SECURITY_STATE_AUTHORIZED &&
                        rw->primarySecurity.participantCryptoTokensMessage != nullptr) {
                        cryptoTokens = true;
                        selfWR = rw->primarySecurity.recordReference;
                    }
                    const int32_t complete = 0;
                    REDACursor_storeReadWriteWords(&rw->builtinChannelsIncomplete, &complete,
                                                   sizeof complete);
                    REDACursor_storeReadWriteWords(&rw->metatrafficUnfollowed, &complete,
                                                   sizeof complete);
                    const int32_t registered = 0;
                    REDACursor_storeReadWriteWords(&rw->unregistered, &registered,
                                                   sizeof registered);
                    /* As for a new peer: one let in unauthenticated has
                     * no authentication to wait for, and reported pending
                     * it would stay so for discovery, which holds back
                     * its endpoint discovery until an authorization that
                     * never comes. */
                    pending =
                        PRESParticipant_isAuthenticationEnabled(p) &&
                        rw->primarySecurity.state != PRES_SECURITY_STATE_AUTHORIZED &&
                        rw->primarySecurity.state != PRES_SECURITY_STATE_UNAUTHENTICATED_ALLOWED;
                    /* A peer first heard from unsigned (relayed, or ahead
                     * of its signed announcements) would keep nonce 0 and
                     * have every signed announcement refused once
                     * authenticated: its nonce is learnt from its signed
                     * ones until then, with the epoch stored below, so the
                     * trusted state its authentication checks is that of
                     * one announcement. Once authenticated it is fixed.
                     * Its readers read it under the record's area, which
                     * this thread holds. */
                    if (signature != nullptr &&
                        rw->primarySecurity.state != PRES_SECURITY_STATE_AUTHENTICATED &&
                        rw->primarySecurity.state != PRES_SECURITY_STATE_AUTHORIZED) {
                        const_cast<PRESRemoteParticipantRO *>(ro)->discoverySampleSigned =
                            signature->nonce;
                    }
                    /* A shorter lease than any before shortens the purge's
                     * period from now on, as for a new peer. */
                    if (JIXNtpTime_compare(rw->leaseDuration,
                                           property->participantLivelinessLeaseDuration) != 0) {
                        PRESRemoteParticipantPurgeListener_updateDetectionPeriod(
                            p->remoteParticipantPurgeListener,
                            &property->participantLivelinessLeaseDuration);
                    }
                }
            } else if ((rw = createRecord(p, cursor, prefix, key, property, &image, &selfWR,
                                          worker)) != nullptr) {
                /* The record owns the image's buffers from here. */
                image = PRESRemoteParticipantRO();
                const auto *ro = static_cast<const PRESRemoteParticipantRO *>(
                    REDACursor_getReadOnlyAreaFnc(cursor));
                PRESRemoteParticipantTrustedState trusted;
                std::memset(&trusted, 0, sizeof trusted);
                if (signature != nullptr) {
                    trusted.epoch = signature->epoch;
                    trusted.nonce = signature->nonce;
                }
                if (sampleHash != nullptr) trusted.hash = *sampleHash;
                PRESParticipant_getRemoteParticipantInitialSecurityState(
                    p, &rw->primarySecurity, nullptr, &selfWR,
                    received != nullptr ? received : property,
                    ro == nullptr ? nullptr : ro->identityTokenSample, &trusted, prefix, nullptr,
                    worker);
                switch (rw->primarySecurity.state) {
                case PRES_SECURITY_STATE_UNAUTHENTICATED_ALLOWED:
                case PRES_SECURITY_STATE_AUTHORIZED:
                    break;
                case PRES_SECURITY_STATE_NOT_AUTHORIZED:
                    PRESParticipant_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                             "remote participant is not authorized, ignoring...");
                    refused = true;
                    break;
                case PRES_SECURITY_STATE_NOT_AUTHENTICATED:
                case PRES_SECURITY_STATE_AUTHORIZING:
                    PRESParticipant_logWarning(CONTEXT, &JIX_LOG_GET_FAILURE_s,
                                               "remote participant initial security state");
                    pending = 1;
                    break;
                default:
                    pending = 1;
                    break;
                }
                cryptoTokens = rw->primarySecurity.participantCryptoTokensMessage != nullptr;
                if (ro != nullptr) recordToken = ro->identityTokenSample;
                /* A shorter lease than any before shortens the purge's
                 * period from now on. */
                PRESRemoteParticipantPurgeListener_updateDetectionPeriod(
                    p->remoteParticipantPurgeListener,
                    &property->participantLivelinessLeaseDuration);
            }
            if (refused) {
                REDACursor_finishReadWriteArea(cursor);
                rw = nullptr;
            }
            if (rw != nullptr) {
                PRESParticipant_copyMutableRemoteParticipantPropertyToRW(p, rw, property);
                if (sampleHash != nullptr) rw->lastDiscoverySampleHash = *sampleHash;
                if (signature != nullptr) rw->discoverySampleSignatureData = signature->epoch;
                if (propertyOut != nullptr && propertyOut != property) *propertyOut = *property;
                /* an unauthenticated peer allowed in carries no token on */
                if (propertyOut != nullptr &&
                    rw->primarySecurity.state == PRES_SECURITY_STATE_UNAUTHENTICATED_ALLOWED) {
                    propertyOut->identityToken = nullptr;
                }
                if (rw->primarySecurity.state == PRES_SECURITY_STATE_UNAUTHENTICATED_ALLOWED) {
                    recordToken = nullptr;
                }
                PRESParticipant_updateRemoteParticipantLivelinessWithLock(p, rw, 0, 0);
                reason = PRES_RETCODE_OK;
                ok = 1;
                stored = true;
                REDACursor_finishReadWriteArea(cursor);
            }
            frame.finish();
            PRESParticipant_finalizeRemoteParticipantRO(p, &image);
        }
    }
    if (refused) {
        const MIGRtpsGuid guid = {prefix->hostId, prefix->appId, prefix->instanceId, 0x000001c1u};
        if (!PRESParticipant_ignoreRemoteParticipant(p, &guid, worker)) {
            PRESParticipant_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "ignore remote participant");
        }
    }
    /* The channels after the cursors, inside the table's area: they
     * enter the areas of the channels and services they call. */
    if (ok) {
        const PRESParticipantProperty *stored = propertyOut != nullptr ? propertyOut : property;
        int channelReason = PRES_RETCODE_ERROR;
        const bool known = existing && !channelsIncomplete;
        int pingGivenBack = 0;
        /* A known peer is pinged or not as its record says: its removal and
         * its authentication take the ping channel's references by the
         * mask the record keeps, so a re-announced mask must not move
         * them. Likewise, with authentication, any peer is secure-capable
         * or not by the token its record keeps: an announcement that
         * dropped or added one (or whose copy could not be made) must not
         * join it to channels its removal would not leave, or leave ones
         * it never joined. */
        PRESParticipantProperty channelView = *stored;
        if (existing) channelView.discoverySettings.vendorBuiltinEndpointMask = recordVendorMask;
        if (PRESParticipant_isAuthenticationEnabled(p)) channelView.identityToken = recordToken;
        if (!PRESParticipant_assertRemoteParticipantToBuiltinChannelsI(
                p, &channelReason, prefix, &channelView, known ? &previous : nullptr, pending,
                known && metatrafficUnfollowed ? 1 : 0, &pingGivenBack, worker)) {
            PRESParticipant_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                     "assert remote participant to builtin channels");
            ok = 0;
            /* a failure never reads as success */
            reason = channelReason == PRES_RETCODE_OK ? PRES_RETCODE_ERROR : channelReason;
            /* the record holds the new metatraffic locators from here: the
             * endpoints that may have missed them follow them next time */
            const bool metatrafficMissed =
                known &&
                (metatrafficUnfollowed ||
                 PRESLocatorQosPolicy_compare(&stored->metatrafficUnicastLocators,
                                              &previous.metatrafficUnicastLocators) != 0 ||
                 PRESLocatorQosPolicy_compare(&stored->metatrafficMulticastLocators,
                                              &previous.metatrafficMulticastLocators) != 0);
            /* A known peer whose ping step failed holds no reference of
             * the ping channel any more: it is asserted on the channels as
             * a new one again, as a new peer whose channels failed is. */
            restoreRegistration(p, prefix, unregisteredBefore, known && !pingGivenBack ? 0 : 1,
                                metatrafficMissed ? 1 : 0, worker);
        }
    }
    /* The record holds the new default locators from here: endpoints that
     * could not follow them (their step failed, or the assertion did) are
     * marked, so the next assertion, identical or not, has them follow. */
    if (stored && existing) {
        const PRESParticipantProperty *now = propertyOut != nullptr ? propertyOut : property;
        if (locatorsUnfollowed ||
            PRESLocatorQosPolicy_compare(&now->defaultUnicastLocators,
                                         &previous.defaultUnicastLocators) != 0 ||
            PRESLocatorQosPolicy_compare(&now->defaultMulticastLocators,
                                         &previous.defaultMulticastLocators) != 0) {
            const bool followed =
                ok && followDefaultLocators(p, prefix, locatorsUnfollowed, worker);
            if (followed == locatorsUnfollowed) {
                storeLocatorsUnfollowed(p, prefix, followed ? 0 : 1, worker);
            }
        }
    }
    if (ok && cryptoTokens) {
        const bool sent = PRESParticipant_writeOrChangeWriteEvent(
                              p, PRES_SECURITY_SERVICE_PARTICIPANT_CRYPTO, prefix, &selfWR,
                              nullptr, nullptr, 0, 0, 0, worker) != 0;
        if (!sent) {
            PRESParticipant_logError(CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                     "send participant crypto tokens");
            ok = 0;
            /* a failure never reads as success */
            reason = PRES_RETCODE_ERROR;
        }
        /* The peer is sent them once: tokens whose send failed are kept
         * marked for its next assertion, which nothing else would make. */
        if (sent == tokensUnsent) storeCryptoTokensUnsent(p, prefix, sent ? 0 : 1, worker);
    }
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, p->tableEA)) {
        PRESParticipant_logError(CONTEXT, &JIX_LOG_SEMAPHORE_TAKE_FAILURE);
    }
    if (pending) {
        if (ok) reason = PRES_RETCODE_AUTHENTICATION_PENDING;
        ok = 0;
    }
    if (failReason != nullptr) *failReason = reason;
    return ok;
}

int PRESParticipant_assertRemoteParticipant(PRESParticipant *p, int *failReason,
                                            const PRESParticipantProperty *received,
                                            const MIGRtpsGuid *prefix,
                                            const PRESParticipantProperty *property,
                                            REDAWorker *worker)
{
    PRESParticipantProperty stored = PRESParticipantProperty_default();
    return PRESParticipant_assertRemoteParticipantI(p, failReason, &stored, nullptr, nullptr,
                                                    nullptr, nullptr, received, prefix, property,
                                                    worker);
}
