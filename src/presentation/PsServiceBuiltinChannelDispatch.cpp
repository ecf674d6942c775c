/* The service's end of the participant's builtin channel dispatch
 * (PRESParticipant_dispatchBuiltinChannelSample hands every received
 * service request and generic message to each service): the service
 * requests of topic queries and of locator reachability, turned into
 * their presentation forms by the service's builtin channel forwarder.
 *
 * Design notes.
 * 1. The forwarder (PRESPsServiceBuiltinChannelForwarder) is handed the
 *    received sample and lends its presentation form: a topic query's is
 *    a PRESPsServiceIncomingTopicQuery; locator reachability's starts
 *    with the sender's GUID prefix (16 octets), followed at octet 16 by
 *    its list of reachable locators (JIXNetioLocatorInlineList). Every
 *    lent form goes back to the forwarder, whatever the dispatch did.
 * 2. The sample information is the presentation reader's
 *    (PRESLoanedSampleInfo): its instance state, valid-data flag and
 *    publication handle decide.
 * 3. A participant generic message is transformed into caller storage (a
 *    PRESParticipantGenericMessage zeroed, both sequence numbers -1,
 *    handed in *presSampleOut; the param a PRESBuiltinChannelForwarderCall
 *    without context); a forwarder that points *presSampleOut at a form of
 *    its own keeps it valid for the call. Nothing goes back.
 * 4. A generic message is only believed from its own participant: when the
 *    prefix of its message identity or of its source endpoint is not the
 *    delivering writer's (the info's publication handle) it is dropped
 *    with a warning, so that no participant can speak for another (a
 *    forged handshake could otherwise get a peer removed). A locator
 *    reachability request likewise, when the participant it reports on
 *    is not the writer's (a forged one could get a peer's locators taken
 *    for unreachable).
 * 5. Endpoint crypto tokens: the direction comes from the source
 *    endpoint's kind. The cursors are taken as linking takes them (local
 *    endpoint table, match table locked, remote endpoint table), so the
 *    match table's lock comes before the local record's area everywhere.
 *    The match's cryptoReady flag is what the pair's data waits for: set
 *    once, on a matched pair, after which the pair's NEW_ACTIVE (and for a
 *    local writer the waiting topic queries) follow as linking would have
 *    done them. Both directions share the steps: a remote reader's tokens
 *    go to a local writer's match (its own crypto handle, the reader
 *    token slot; at NEW_ACTIVE the remote reader's waiting topic queries
 *    reach the writer), a remote writer's to a local reader's (only on
 *    the pair's first channel past security). Tokens that come before
 *    their match are parked under the match's key in the local kind's
 *    pending table; the match's security step applies them
 *    (PRESPsService_removePendingMatch).
 *
 * Layer: presentation. Threads: the receive thread of the builtin
 * channel's reader, inside the participant's table area, which the
 * participant's dispatch entered. */
#include "presentation/PsServiceTopicQuery.h"

#include "presentation/ParticipantEndpoint.h"
#include "presentation/ParticipantEvent.h"
#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantSecurity.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceLink.h"
#include "presentation/PsServiceMatchModify.h"
#include "presentation/PsServiceMatchModifyRemote.h"
#include "presentation/PsServiceMatching.h"
#include "presentation/PsServiceReaderDelivery.h"
#include "presentation/PsServiceSecurityForward.h"
#include "presentation/PsServicePropertyCheck.h"
#include "presentation/RemoteParticipantSecurity.h"
#include "presentation/SecurityChannel.h"

#include "platform/Log.h"

#include <cstring>

namespace {

constexpr const char *DISPATCH_CONTEXT = "PRESPsService_dispatchBuiltinChannelSample";
constexpr const char *TOPIC_QUERY_CONTEXT = "PRESPsService_dispatchReceivedTopicQuerySample";
constexpr const char *REACHABILITY_CONTEXT = "PRESPsService_dispatchLocatorReachabilitySample";
constexpr const char *GENERIC_CONTEXT = "PRESPsService_dispatchParticipantGenericMessageSample";
constexpr const char *TOKENS_CONTEXT = "PRESPsService_processEndpointCryptoTokens";
constexpr int SUBMODULE = PRES_SUBMODULE_MASK_PS_SERVICE;

const JIXLogMessageRecord LOG_RECEIVED_sd = {0x2175110, "received sample for builtin channel %s(%d)\n"};
const JIXLogMessageRecord LOG_TRANSFORM_s = {0x2175111, "failed to transform %s sample\n"};
const JIXLogMessageRecord LOG_RETURN_LOAN_s = {0x2175112, "failed to return loan for %s sample\n"};
const JIXLogMessageRecord LOG_DISPATCH_s = {0x2175113, "Failed to dispatch %s request\n"};
const JIXLogMessageRecord LOG_UNKNOWN_REQUEST_d = {0x2175114, "Received unknown service request %d\n"};
const JIXLogMessageRecord LOG_UNKNOWN_TOPIC_s = {0x2175115,
                                                 "Received unknown builtin channel topic name %s\n"};
const JIXLogMessageRecord LOG_NOT_SUPPORTED_SERVICE_ds = {0x2175116,
                                                          "not supported serviceId %d (%s)\n"};
const JIXLogMessageRecord LOG_FOREIGN_SOURCE_xxxxxxs = {
    0x2175117, "[Local Participant: %x %x %x] [Remote Participant: %x %x %x] security: %s\n"};
const JIXLogMessageRecord LOG_FOREIGN_REACHABILITY_xxx = {
    0x2175118,
    "dropped locator reachability of participant %x %x %x sent by another participant\n"};

constexpr int32_t KIND_TOPIC_QUERY = 1;
constexpr int32_t KIND_LOCATOR_REACHABILITY = 2;
/* Where a locator reachability form's list starts (design note 1). */
constexpr size_t REACHABILITY_LIST_OFFSET = 16;

const PRESPsServiceBuiltinChannelForwarder *forwarderOf(const PRESPsService *service)
{
    return static_cast<const PRESPsServiceBuiltinChannelForwarder *>(
        service->builtinChannelForwarder);
}

bool aliveWithData(const PRESLoanedSampleInfo *info)
{
    return info != nullptr && (info->instanceState & PRES_REMOTE_TOPIC_QUERY_INSTANCE_ALIVE) != 0 &&
           info->validData != 0;
}

/* Gives the lent form back. Returns: false (logged). */
bool returnLoan(const PRESPsServiceBuiltinChannelForwarder *forwarder, void *form,
                const char *channel, const char *context)
{
    if (forwarder->returnPresSampleLoan == nullptr) {
        PRESPsService_logError(context, &LOG_RETURN_LOAN_s, channel);
        return false;
    }
    forwarder->returnPresSampleLoan(const_cast<PRESPsServiceBuiltinChannelForwarder *>(forwarder),
                                    form);
    return true;
}

/* Lends the presentation form of sample. Returns: false (logged "failed to
 * transform"). */
bool transform(const PRESPsService *service, const void *sample, const char *channel,
               const char *context, void **formOut)
{
    *formOut = nullptr;
    const PRESPsServiceBuiltinChannelForwarder *f = forwarderOf(service);
    if (f == nullptr || f->transformSampleToPres == nullptr ||
        !f->transformSampleToPres(const_cast<PRESPsServiceBuiltinChannelForwarder *>(f), formOut,
                                  sample) ||
        *formOut == nullptr) {
        PRESPsService_logError(context, &LOG_TRANSFORM_s, channel);
        return false;
    }
    return true;
}

bool dispatchLocatorReachability(PRESPsService *service, const char *channel, const void *sample,
                                 const PRESLoanedSampleInfo *info, REDAWorker *worker)
{
    if (service->participant == nullptr || service->participant->locatorPingChannel == nullptr ||
        !aliveWithData(info)) {
        return true; /* skipped counts as handled */
    }
    void *form = nullptr;
    if (!transform(service, sample, channel, REACHABILITY_CONTEXT, &form)) return false;
    MIGRtpsGuid prefix;
    std::memcpy(&prefix, form, sizeof prefix);
    const auto *list = reinterpret_cast<const JIXNetioLocatorInlineList *>(
        static_cast<const char *>(form) + REACHABILITY_LIST_OFFSET);
    bool ok = true;
    if (!PRESPsReaderQueueHandle_isOfParticipant(&info->publicationHandle, &prefix)) {
        /* design note 4 holds here too: a report on another participant */
        PRESLog_logContext(JIX_LOG_BIT_WARN, SUBMODULE, REACHABILITY_CONTEXT,
                           &LOG_FOREIGN_REACHABILITY_xxx, prefix.hostId, prefix.appId,
                           prefix.instanceId);
    } else if (!PRESPsService_dispatchLocatorReachability(service, nullptr, &prefix, list,
                                                          worker)) {
        PRESPsService_logError(REACHABILITY_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "dispatch");
        ok = false;
    }
    if (!returnLoan(forwarderOf(service), form, channel, REACHABILITY_CONTEXT)) ok = false;
    return ok;
}

void logSecurity(int level, const PRESParticipant *p, const MIGRtpsGuid &remote, const char *text)
{
    PRESLog_logContext(level, SUBMODULE, GENERIC_CONTEXT, &LOG_FOREIGN_SOURCE_xxxxxxs,
                       p->guid.hostId, p->guid.appId, p->guid.instanceId, remote.hostId,
                       remote.appId, remote.instanceId, text);
}

void logEndpoints(int level, const JIXLogMessageRecord *record, const char *context,
                  const MIGRtpsGuid &local, const MIGRtpsGuid &remote, const char *text)
{
    PRESLog_logContext(level, SUBMODULE, context, record, local.hostId, local.appId,
                       local.instanceId, local.objectId, remote.hostId, remote.appId,
                       remote.instanceId, remote.objectId, text);
}

/* The local side of endpoint crypto tokens (design note 5), read from
 * the local endpoint's open area. */
struct TokenDestination {
    PRESPsServiceWriterRW *writer; /* set for a local writer (a remote reader's tokens) */
    PRESPsServiceReaderRW *reader; /* set for a local reader (a remote writer's tokens) */
    MIGRtpsGuid guid;
    void *cryptoHandle;
};

TokenDestination destinationOf(void *area, bool remoteWriter)
{
    TokenDestination d = {nullptr, nullptr, {0, 0, 0, 0}, nullptr};
    if (remoteWriter) {
        d.reader = static_cast<PRESPsServiceReaderRW *>(area);
        d.guid = d.reader->reader.guid;
        d.cryptoHandle = d.reader->cryptoHandle;
    } else {
        d.writer = static_cast<PRESPsServiceWriterRW *>(area);
        d.guid = d.writer->writer.guid;
        d.cryptoHandle = d.writer->cryptoHandle;
    }
    return d;
}

/* Design note 5: the endpoint crypto tokens of message (sample: the
 * received message). Every failure is logged; nothing is answered. */
void processEndpointCryptoTokens(PRESPsService *s, const PRESParticipantGenericMessage *message,
                                 const void *sample, REDAWorker *worker)
{
    const char *context = TOKENS_CONTEXT;
    PRESParticipant *p = s->participant;
    const MIGRtpsGuid remote = message->sourceEndpointGuid;
    MIGRtpsGuid local = message->destinationEndpointGuid;
    const uint32_t kind = remote.objectId & 0x3fu;
    const bool remoteWriter = kind == 0x02u || kind == 0x03u;
    auto info = [&](const char *text) {
        logEndpoints(JIX_LOG_BIT_REMOTE, &PRES_LOG_PS_SERVICE_SECURITY_INFO_xxxxxxxxs, context,
                     local, remote, text);
    };
    auto functionError = [&](const char *text) {
        logEndpoints(JIX_LOG_BIT_EXCEPTION, &PRES_LOG_PARTICIPANT_SECURITY_FUNCTION_ERROR_xxxxxxxxs,
                     context, local, remote, text);
    };
    /* what was received is told in the form with a colon after "Local
     * Endpoint"; the steps' own notes in the form without */
    logEndpoints(
        JIX_LOG_BIT_REMOTE, &PRES_LOG_PARTICIPANT_SECURITY_INFO_xxxxxxxxs, context, local, remote,
        remoteWriter ? "received datawriter crypto tokens" : "received datareader crypto tokens");
    const char *localTable =
        remoteWriter ? PRES_PS_SERVICE_TABLE_NAME_READER : PRES_PS_SERVICE_TABLE_NAME_WRITER;
    const char *matchTable =
        remoteWriter ? PRES_PS_SERVICE_TABLE_NAME_RRW : PRES_PS_SERVICE_TABLE_NAME_WRR;
    const char *remoteTable = remoteWriter ? PRES_PS_SERVICE_TABLE_NAME_REMOTE_WRITER
                                           : PRES_PS_SERVICE_TABLE_NAME_REMOTE_READER;
    /* the status listeners run once the cursors are finished */
    PRESPsServiceHeldStatusCalls held(PRESPsServiceHeldStatusCalls::EVERY_RECORD, worker);
    REDACursorFrameOf<3> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    REDACursor *lc = frame.start(remoteWriter ? s->readerCursor[0] : s->writerCursor[0], localTable);
    if (lc == nullptr) return;
    REDACursor *mc = frame.start(
        remoteWriter ? s->readerWriterMatchCursor[0] : s->writerReaderMatchCursor[0], matchTable,
        true);
    if (mc == nullptr) return;
    REDACursor *rc =
        frame.start(remoteWriter ? s->remoteWriterCursor[0] : s->remoteReaderCursor[0], remoteTable);
    if (rc == nullptr) return;
    /* 3: the destination among the local endpoints; an endpoint of
     * another participant is none of them, whatever its object id */
    bool found = false;
    if (p != nullptr && (local.hostId != p->guid.hostId || local.appId != p->guid.appId ||
                         local.instanceId != p->guid.instanceId)) {
        info("destination endpoint of crypto tokens no longer exists");
        return;
    }
    REDACursor_gotoTopFnc(lc);
    while (!found && REDACursor_gotoNextFnc(lc)) {
        const auto *key = static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKeyFnc(lc));
        found = key != nullptr && key->endpointOid == local.objectId;
    }
    if (!found) {
        info("destination endpoint of crypto tokens no longer exists");
        return;
    }
    REDAExclusiveArea *recordArea = REDACursor_getRecordEAFnc(lc);
    if (recordArea == nullptr) {
        PRESPsService_logError(context, &JIX_LOG_GET_FAILURE_s, "local endpoint record EA");
        return;
    }
    /* 4 */
    void *area = REDACursor_modifyReadWriteArea(lc, nullptr);
    if (area == nullptr) {
        PRESPsService_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, localTable);
        return;
    }
    PRESPsServiceOpenArea localArea = {lc, true};
    const TokenDestination destination = destinationOf(area, remoteWriter);
    local = destination.guid;
    /* 5: parked until the match exists (its security step applies them
     * then), else handed to the plug-in for the match */
    const PRESPsServiceMatchKey key = {remote, local.objectId};
    auto park = [&] {
        /* an ignored endpoint is never matched: its tokens would wait
         * until its participant went */
        if (p != nullptr && PRESParticipant_isEndpointIgnored(p, &remote, worker)) {
            info("crypto tokens of an ignored remote endpoint dropped");
            return;
        }
        info("remote endpoint not discovered yet.");
        if (!PRESPsService_assertPendingMatch(s, &key, sample, recordArea, worker)) {
            functionError("save crypto tokens from undiscovered endpoint");
        }
    };
    if (!REDACursor_gotoKeyEqual(mc, nullptr, &key)) {
        park();
        return;
    }
    auto *match = static_cast<PRESPsServiceMatchingRW *>(REDACursor_modifyReadWriteArea(mc, nullptr));
    if (match == nullptr) {
        PRESPsService_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, matchTable);
        return;
    }
    PRESPsServiceOpenArea matchArea = {mc, true};
    if (match->state == PRES_PS_SERVICE_MATCH_STATE_UNMATCHED) {
        /* the pair's security step is still to come (a link that failed
         * and will be tried again, a pair not compatible yet), with or
         * without the handle an earlier try registered: the tokens wait
         * for it as for a match not made, since they come once and only
         * that step makes the pair ready */
        matchArea.close();
        park();
        return;
    }
    if (match->remoteCryptoHandle == nullptr) {
        info("no remote crypto handle. Got crypto tokens from session writer that is not "
             "compatible with this reader.");
        return;
    }
    auto set = p != nullptr && p->security.forwarder != nullptr
                   ? PRESTrustPluginsForwarder_getSlot<PRESTrustSetRemoteEndpointTokensFunction>(
                         p->security.forwarder, remoteWriter
                                                    ? PRES_TRUST_SLOT_SET_REMOTE_DATAWRITER_TOKENS
                                                    : PRES_TRUST_SLOT_SET_REMOTE_DATAREADER_TOKENS)
                   : nullptr;
    if (set == nullptr || !set(p, destination.cryptoHandle, match->remoteCryptoHandle, sample)) {
        functionError("set remote endpoint crypto tokens");
        return;
    }
    /* 6: the pair's data waited for these tokens, also while the remote
     * endpoint was found inactive: it is ready when it turns active again,
     * and is reported as a match gone inactive meanwhile */
    if (match->cryptoReady || (match->state != PRES_PS_SERVICE_MATCH_STATE_ACTIVE &&
                               match->state != PRES_PS_SERVICE_MATCH_STATE_INACTIVE)) {
        return;
    }
    PRESPsService_storeRecordField(&match->cryptoReady, 1);
    if (remoteWriter && !match->firstChannel) return;
    PRESPsService_storeRecordField(&match->matchReported, 1);
    /* a remote writer's pair is inactive when none of its channels is */
    const bool inactive = match->state == PRES_PS_SERVICE_MATCH_STATE_INACTIVE &&
                          (!remoteWriter || match->activePairChannelCount == 0);
    const MIGRtpsGuid remoteKey = remoteWriter ? match->remoteWriterGuid : remote;
    /* the writer's activity counts the pairs the reliable service keeps */
    const int usedReliable = (match->serviceMask & PRES_PS_SERVICE_MATCH_RELIABLE) != 0 ? 1 : 0;
    matchArea.close();
    if (!REDACursor_gotoKeyEqual(rc, nullptr, &remoteKey)) {
        functionError(remoteWriter ? "get remote writer entry" : "get remote reader entry");
        return;
    }
    if (remoteWriter) {
        PRESPsService_changeReaderLivelinessStatus(s, destination.reader, &remoteKey, 0, worker);
        PRESLog_logContext(JIX_LOG_BIT_CONTENT, SUBMODULE, context,
                           &PRES_LOG_PS_SERVICE_LIVELINESS_CHANGE_ss, "reader", "NEW_ACTIVE");
        if (inactive) {
            PRESPsService_changeReaderLivelinessStatus(s, destination.reader, &remoteKey,
                                                       PRES_PS_SERVICE_LIVELINESS_BECAME_INACTIVE,
                                                       worker);
            PRESLog_logContext(JIX_LOG_BIT_CONTENT, SUBMODULE, context,
                               &PRES_LOG_PS_SERVICE_LIVELINESS_CHANGE_ss, "reader",
                               "BECAME_INACTIVE");
        }
    } else {
        /* the reader's property epoch, for its waiting topic queries */
        const auto *ro =
            static_cast<const PRESPsServiceRemoteReaderRO *>(REDACursor_getReadOnlyAreaFnc(rc));
        const auto *rrw = ro != nullptr ? static_cast<const PRESPsServiceRemoteReaderRW *>(
                                              REDACursor_modifyReadWriteArea(rc, nullptr))
                                        : nullptr;
        if (rrw == nullptr) {
            PRESPsService_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, remoteTable);
            return;
        }
        const int64_t epoch = rrw->_propertyChangeEpoch;
        REDACursor_finishReadWriteArea(rc);
        PRESPsService_changeWriterLivelinessStatus(s, destination.writer, &remoteKey, usedReliable,
                                                   0, worker);
        PRESLog_logContext(JIX_LOG_BIT_CONTENT, SUBMODULE, context,
                           &PRES_LOG_PS_SERVICE_LIVELINESS_CHANGE_ss, "writer", "NEW_ACTIVE");
        if (inactive) {
            PRESPsService_changeWriterLivelinessStatus(
                s, destination.writer, &remoteKey, usedReliable,
                PRES_PS_SERVICE_LIVELINESS_BECAME_INACTIVE, worker);
            PRESLog_logContext(JIX_LOG_BIT_CONTENT, SUBMODULE, context,
                               &PRES_LOG_PS_SERVICE_LIVELINESS_CHANGE_ss, "writer",
                               "BECAME_INACTIVE");
        }
        PRESPsService_dispatchTopicQueriesOnNewMatch(s, lc, destination.writer, &remoteKey, epoch,
                                                     worker);
    }
    /* 7 */
    localArea.close();
    frame.finish();
    held.runReopened();
    const PRESPsServiceStatusListener &l = s->statusListener;
    if ((remote.objectId & PRES_ENTITY_KIND_BUILTIN_BIT) == 0 && l.onNewMatchingPair != nullptr) {
        l.onNewMatchingPair(l.param, &local, &remote, worker);
    }
}

/* Design notes 3 to 5. Returns: false only when the transform failed or
 * the message has no handler here. */
bool dispatchGenericMessage(PRESPsService *service, const char *topic, int32_t kind,
                            const void *sample, const PRESLoanedSampleInfo *info,
                            REDAWorker *worker)
{
    if (!aliveWithData(info)) return true;
    PRESParticipant *p = service->participant;
    const PRESPsServiceBuiltinChannelForwarder *f = forwarderOf(service);
    PRESParticipantGenericMessage form;
    std::memset(&form, 0, sizeof form);
    form.messageIdentity.sequenceNumber = {-1, 0xffffffffu};
    form.relatedMessageIdentity.sequenceNumber = {-1, 0xffffffffu};
    PRESBuiltinChannelForwarderCall call = {f, topic, kind, {nullptr, nullptr, nullptr}, nullptr};
    void *out = &form;
    if (f == nullptr || f->transformSampleToPres == nullptr ||
        !f->transformSampleToPres(&call, &out, sample)) {
        PRESPsService_logError(GENERIC_CONTEXT, &LOG_TRANSFORM_s, topic);
        return false;
    }
    /* the forwarder fills the storage given, or points at a form of its
     * own that lives for the call */
    const auto *message = static_cast<const PRESParticipantGenericMessage *>(out);
    if (message == nullptr) {
        PRESPsService_logError(GENERIC_CONTEXT, &LOG_TRANSFORM_s, topic);
        return false;
    }
    const MIGRtpsGuid &source = message->messageIdentity.sourceGuid;
    if (!PRESPsReaderQueueHandle_isOfParticipant(&info->publicationHandle, &source) ||
        !PRESPsReaderQueueHandle_isOfParticipant(&info->publicationHandle,
                                                 &message->sourceEndpointGuid)) {
        logSecurity(JIX_LOG_BIT_WARN, p, source,
                    "dropped generic message whose source is not its writer's participant");
        return true;
    }
    switch (kind) {
    case PRES_SECURITY_SERVICE_AUTH_HANDSHAKE:
        logSecurity(JIX_LOG_BIT_REMOTE, p, source, "received handshake message");
        PRESParticipant_processHandshake(p, info, message, sample, worker);
        return true;
    case PRES_SECURITY_SERVICE_AUTH_REQUEST:
        logSecurity(JIX_LOG_BIT_REMOTE, p, source, "received auth.req message");
        PRESParticipant_processAuthRequest(p, info, message, sample, worker);
        return true;
    case PRES_SECURITY_SERVICE_PARTICIPANT_CRYPTO:
        logSecurity(JIX_LOG_BIT_REMOTE, p, source, "received participant key material");
        PRESParticipant_processParticipantCryptoTokens(p, message, sample, worker);
        return true;
    case PRES_SECURITY_SERVICE_WRITER_CRYPTO:
    case PRES_SECURITY_SERVICE_READER_CRYPTO:
        logEndpoints(JIX_LOG_BIT_REMOTE, &PRES_LOG_PARTICIPANT_SECURITY_INFO_xxxxxxxxs,
                     GENERIC_CONTEXT, message->destinationEndpointGuid, message->sourceEndpointGuid,
                     "received endpoint key material");
        processEndpointCryptoTokens(service, message, sample, worker);
        return true;
    default:
        PRESLog_logContext(JIX_LOG_BIT_WARN, SUBMODULE, GENERIC_CONTEXT,
                           &LOG_NOT_SUPPORTED_SERVICE_ds, static_cast<int>(kind),
                           PRESSecurityChannel_serviceClassName(kind));
        return true;
    }
}

}  // namespace

int PRESPsService_dispatchReceivedTopicQuerySample(PRESPsService *service, int *failReason,
                                                   const char *channelName, int32_t, const void *,
                                                   const void *sample,
                                                   const PRESLoanedSampleInfo *info,
                                                   REDAWorker *worker)
{
    const char *channel = channelName != nullptr ? channelName : "";
    if (info == nullptr) {
        PRESPsService_logError(TOPIC_QUERY_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    /* 1 */
    void *form = nullptr;
    if (!transform(service, sample, channel, TOPIC_QUERY_CONTEXT, &form)) return 0;
    /* 2 to 4 */
    int ok = PRESPsService_dispatchIncomingTopicQuery(
        service, failReason, static_cast<const PRESPsServiceIncomingTopicQuery *>(form), info,
        worker);
    /* 5 */
    if (!returnLoan(forwarderOf(service), form, channel, TOPIC_QUERY_CONTEXT)) ok = 0;
    return ok;
}

int PRESPsService_dispatchBuiltinChannelSample(PRESService *base, int *failReason,
                                               const char *topicName, int32_t kind, uint64_t,
                                               const void *sample, const void *sampleInfo,
                                               REDAWorker *worker)
{
    auto *service = reinterpret_cast<PRESPsService *>(base);
    const char *topic = topicName != nullptr ? topicName : "";
    const auto *info = static_cast<const PRESLoanedSampleInfo *>(sampleInfo);
    PRESLog_logContext(JIX_LOG_BIT_LOCAL, SUBMODULE, DISPATCH_CONTEXT, &LOG_RECEIVED_sd, topic,
                       static_cast<int>(kind));
    if (std::strcmp(topic, PRES_SERVICE_REQUEST_CHANNEL_TOPIC_NAME) == 0) {
        bool ok = true;
        switch (kind) {
        case KIND_LOCATOR_REACHABILITY:
            ok = dispatchLocatorReachability(service, topic, sample, info, worker);
            break;
        case KIND_TOPIC_QUERY:
            ok = PRESPsService_dispatchReceivedTopicQuerySample(service, failReason, topic, kind,
                                                                nullptr, sample, info, worker) != 0;
            break;
        default:
            PRESLog_logContext(JIX_LOG_BIT_WARN, SUBMODULE, DISPATCH_CONTEXT,
                               &LOG_UNKNOWN_REQUEST_d, static_cast<int>(kind));
            break;
        }
        if (!ok) PRESPsService_logError(DISPATCH_CONTEXT, &LOG_DISPATCH_s, topic);
        return ok ? 1 : 0;
    }
    if (std::strcmp(topic, PRES_PARTICIPANT_GENERIC_MESSAGE_CHANNEL_TOPIC_NAME) == 0) {
        if (dispatchGenericMessage(service, topic, kind, sample, info, worker)) return 1;
        PRESPsService_logError(DISPATCH_CONTEXT, &LOG_DISPATCH_s, topic);
        return 0;
    }
    PRESLog_logContext(JIX_LOG_BIT_WARN, SUBMODULE, DISPATCH_CONTEXT, &LOG_UNKNOWN_TOPIC_s, topic);
    return 1;
}
