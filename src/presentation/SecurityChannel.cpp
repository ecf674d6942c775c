/* SecurityChannel: identity stamping and writing of participant generic
 * messages.
 *
 * Design notes
 * 1. Each writer's next sequence number is one 64-bit word (high << 32 |
 *    low) taken with one atomic fetch-and-add, so the receive threads and
 *    the event thread never get the same number and the low word carries
 *    into the high one.
 * 2. The forwarder's operations get a PRESBuiltinChannelForwarderCall as
 *    their param, naming the type, the service id and the creator's
 *    context; the channel's record is never handed out.
 * 3. An unknown service id is refused before anything is used: no
 *    sequence number is consumed, nothing is written.
 * 4. The writers go right after the shutdown, while receive threads and
 *    the event thread may be writing: a write counts itself in
 *    writesInProgress before it looks at its writer, and the shutdown
 *    forgets the writers before it waits for that count to fall to 0.
 *    Both are sequentially consistent, so either the write sees no
 *    writer or the shutdown sees the write and waits for it.
 * The sample calls and the stamping are SecurityChannelSample.cpp's. */
#include "presentation/SecurityChannel.h"
#include "presentation/SecurityChannelImpl.h"

#include "presentation/ParticipantEndpoint.h"
#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantSecurity.h"
#include "presentation/PsReaderWriter.h"
#include "presentation/PsServicePropertyCheck.h"
#include "presentation/PsServiceTopicQuery.h"
#include "presentation/RemoteParticipant.h"

#include "platform/Heap.h"
#include "platform/Log.h"
#include "platform/Thread.h"

#include <cstring>

const JIXLogMessageRecord PRES_LOG_SECURITY_CHANNEL_NOT_SUPPORTED_SERVICE_ds = {
    0x217E101, "not supported serviceId %d (%s)\n"};

bool PRESSecurityChannel_routeOf(PRESSecurityChannel *c, int32_t serviceId,
                                 PRESSecurityChannelRoute *route)
{
    switch (serviceId) {
    case 1:
    case 2:
        *route = {PRES_STATELESS_MESSAGE_WRITER_OID, PRES_STATELESS_MESSAGE_READER_OID,
                  &c->statelessSequenceNumber,
                  __atomic_load_n(&c->statelessWriter, __ATOMIC_SEQ_CST)};
        return true;
    case 3:
    case 4:
    case 5:
        *route = {PRES_VOLATILE_SECURE_MESSAGE_WRITER_OID, PRES_VOLATILE_SECURE_MESSAGE_READER_OID,
                  &c->volatileSecureSequenceNumber,
                  __atomic_load_n(&c->volatileSecureWriter, __ATOMIC_SEQ_CST)};
        return true;
    default:
        return false;
    }
}

PRESBuiltinChannelForwarderCall PRESSecurityChannel_callOf(const PRESSecurityChannel *c,
                                                           int32_t serviceId, const void *source)
{
    PRESBuiltinChannelForwarderCall call;
    call.forwarder = c->forwarder;
    call.typeName = PRES_PARTICIPANT_GENERIC_MESSAGE_CHANNEL_TOPIC_NAME;
    call.kind = serviceId;
    std::memcpy(call.context, c->forwarderContext, sizeof call.context);
    call.source = source;
    return call;
}

namespace {

void putBigEndian(uint8_t *out, uint32_t word)
{
    out[0] = static_cast<uint8_t>(word >> 24);
    out[1] = static_cast<uint8_t>(word >> 16);
    out[2] = static_cast<uint8_t>(word >> 8);
    out[3] = static_cast<uint8_t>(word);
}

PRESPsWriter *findWriter(PRESParticipant *p, uint32_t objectId, REDAWorker *worker)
{
    MIGRtpsGuid guid = p->guid;
    guid.objectId = objectId;
    return static_cast<PRESPsWriter *>(PRESParticipant_lookupEntity(p, nullptr, &guid, worker));
}

}  // namespace

const char *PRESSecurityChannel_serviceClassName(int32_t serviceId)
{
    switch (serviceId) {
    case 1: return "dds.sec.auth";
    case 2: return "com.jix.sec.auth.request";
    case 3: return "dds.sec.participant_crypto_tokens";
    case 4: return "dds.sec.datawriter_crypto_tokens";
    case 5: return "dds.sec.datareader_crypto_tokens";
    default: return "UNKNOWN";
    }
}

void PRESSecurityChannel_guidToNetworkOrder(uint8_t out[16], const MIGRtpsGuid *guid)
{
    putBigEndian(out, guid->hostId);
    putBigEndian(out + 4, guid->appId);
    putBigEndian(out + 8, guid->instanceId);
    putBigEndian(out + 12, guid->objectId);
}

PRESSecurityChannel *PRESSecurityChannel_new(PRESParticipant *p,
                                             const PRESSecurityChannelProperty *property,
                                             REDAWorker *)
{
    static const char *const context = "PRESSecurityChannel_new";
    PRESSecurityChannel *c = nullptr;
    JIXOsapiHeap_allocateStructure(&c, PRESSecurityChannel);
    if (c == nullptr) {
        PRESParticipant_logError(context, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                                 static_cast<int>(sizeof(PRESSecurityChannel)));
        return nullptr;
    }
    std::memset(c, 0, sizeof *c);
    c->serviceId = property->serviceId;
    std::memcpy(c->forwarderContext, property->context, sizeof c->forwarderContext);
    c->participant = p;
    c->statelessSequenceNumber = 1;
    c->volatileSecureSequenceNumber = 1;
    c->writeFunction = PRESPsWriter_writeInternal;
    PRESService *service = PRESParticipant_getService(p, property->serviceId);
    if (service == nullptr) {
        PRESParticipant_logError(context, &PRES_LOG_PARTICIPANT_NO_SERVICE_d,
                                 static_cast<int>(property->serviceId));
        JIXOsapiHeap_freeStructure(c);
        return nullptr;
    }
    auto get = reinterpret_cast<PRESServiceGetBuiltinChannelForwarderFunction>(
        service->getBuiltinChannelForwarder);
    c->forwarder = get != nullptr
                       ? static_cast<const PRESPsServiceBuiltinChannelForwarder *>(get(service))
                       : nullptr;
    if (c->forwarder == nullptr) {
        PRESParticipant_logError(context, &JIX_LOG_GET_FAILURE_s, "builtin channel forwarder");
        JIXOsapiHeap_freeStructure(c);
        return nullptr;
    }
    if (!PRESPsServiceBuiltinChannelForwarder_isValid(c->forwarder)) {
        PRESParticipant_logError(context, &JIX_LOG_GET_FAILURE_s,
                                 "builtin channel forwarder functions");
        JIXOsapiHeap_freeStructure(c);
        return nullptr;
    }
    return c;
}

int PRESSecurityChannel_enable(PRESSecurityChannel *c, REDAWorker *worker)
{
    static const char *const context = "PRESSecurityChannel_enable";
    PRESPsWriter *stateless = findWriter(c->participant, PRES_STATELESS_MESSAGE_WRITER_OID, worker);
    if (stateless == nullptr) {
        PRESParticipant_logError(context, &JIX_LOG_GET_FAILURE_s, "stateless writer");
        return 0;
    }
    PRESPsWriter *secure =
        findWriter(c->participant, PRES_VOLATILE_SECURE_MESSAGE_WRITER_OID, worker);
    if (secure == nullptr) {
        PRESParticipant_logError(context, &JIX_LOG_GET_FAILURE_s, "secure volatile writer");
        return 0;
    }
    __atomic_store_n(&c->statelessWriter, stateless, __ATOMIC_SEQ_CST);
    __atomic_store_n(&c->volatileSecureWriter, secure, __ATOMIC_SEQ_CST);
    return PRESParticipant_setSecurityChannel(c->participant, c);
}

int PRESSecurityChannel_writeMessage(PRESSecurityChannel *c, int32_t serviceId,
                                     const MIGRtpsGuid *remotePrefix, void *message,
                                     REDAWorker *worker)
{
    static const char *const context = "PRESSecurityChannel_write";
    /* design note 4: counted before the writer is looked at */
    __atomic_add_fetch(&c->writesInProgress, 1, __ATOMIC_SEQ_CST);
    PRESSecurityChannelRoute route;
    int ok = 0;
    if (!PRESSecurityChannel_routeOf(c, serviceId, &route)) {
        PRESParticipant_logError(context, &PRES_LOG_SECURITY_CHANNEL_NOT_SUPPORTED_SERVICE_ds,
                                 static_cast<int>(serviceId),
                                 PRESSecurityChannel_serviceClassName(serviceId));
    } else if (route.writer == nullptr) {
        PRESParticipant_logError(context, &JIX_LOG_PRECONDITION_FAILURE_s, "channel enabled");
    } else {
        MIGRtpsGuid destination = *remotePrefix;
        destination.objectId = route.readerOid;
        uint8_t octets[16];
        PRESSecurityChannel_guidToNetworkOrder(octets, &destination);
        PRESWriteParams params;
        PRESWriteParams_initialize(&params);
        int32_t reason = PRES_RETCODE_ERROR;
        ok = c->writeFunction(route.writer, &reason, -1, octets, nullptr, message, &params, worker);
    }
    __atomic_sub_fetch(&c->writesInProgress, 1, __ATOMIC_SEQ_CST);
    return ok;
}

int PRESSecurityChannel_shutdown(PRESSecurityChannel *c)
{
    if (c == nullptr) return 1;
    /* The writers go right after this (the local endpoints' shutdown)
     * while the participant's resends and the receive threads' handshakes
     * still write through the channel it names: detach first, so that
     * those writes fail (logged) instead of reaching a destroyed writer. */
    if (c->participant != nullptr && PRESParticipant_getSecurityChannel(c->participant) == c) {
        PRESParticipant_setSecurityChannel(c->participant, nullptr);
    }
    __atomic_store_n(&c->statelessWriter, nullptr, __ATOMIC_SEQ_CST);
    __atomic_store_n(&c->volatileSecureWriter, nullptr, __ATOMIC_SEQ_CST);
    /* design note 4: a write that took a writer before this ends in it */
    static const JIXNtpTime pause = {0, 0x00418937u}; /* 1 ms */
    while (__atomic_load_n(&c->writesInProgress, __ATOMIC_SEQ_CST) != 0) {
        JIXOsapiThread_sleep(&pause);
    }
    return 1;
}

void PRESSecurityChannel_delete(PRESSecurityChannel *c)
{
    if (c != nullptr) JIXOsapiHeap_freeStructure(c);
}
