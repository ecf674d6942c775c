/* SecurityChannelParticipant: the participant's security channel record
 * (SecurityChannelParticipant.h). */
#include "presentation/SecurityChannelParticipant.h"

#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantSecurity.h"

#include "platform/Log.h"

#include <cstring>

namespace {

// Holds a participant's security channel and its local endpoints in one record and takes both
// through creation, enabling, shutdown and release. Without authentication the channel pointer
// stays null, and createEndpoints, enable and shutdown then return 1 without doing anything.
// Endpoints are enabled before the channel that uses their writers, and shutdown runs the other
// way round. Finalize only frees, so shutdown has to come first once endpoints exist.
const char *const CHANNEL = "security channel";
const char *const ENDPOINTS = "security channel endpoints";

}  // namespace

int PRESSecurityChannelParticipantRecord_initialize(PRESSecurityChannelParticipantRecord *r,
                                                    PRESParticipant *participant,
                                                    int32_t serviceId, void *const context[3],
                                                    REDAWorker *worker)
{
    // Clears both pointers before the first return, so the other functions can rely on null
    // meaning absent.
    std::memset(r, 0, sizeof *r);
    r->participant = participant;
    if (!PRESParticipant_isAuthenticationEnabled(participant)) return 1;
    PRESSecurityChannelProperty property;
    property.serviceId = serviceId;
    // Copies the three context pointers, not what they point to.
    for (int i = 0; i < 3; ++i) property.context[i] = context[i];
    r->channel = PRESSecurityChannel_new(participant, &property, worker);
    if (r->channel == nullptr) {
        PRESParticipant_logError("PRESSecurityChannelParticipantRecord_initialize",
                                 &JIX_LOG_CREATION_FAILURE_s, CHANNEL);
        PRESSecurityChannelParticipantRecord_finalize(r, worker);
        return 0;
    }
    return 1;
}

// Must follow initialize, which sets the participant and channel read here. On failure the channel
// stays in the record for finalize to free.
int PRESSecurityChannelParticipantRecord_createEndpoints(
    PRESSecurityChannelParticipantRecord *r, REDAExclusiveArea *readerGroupEA,
    REDAExclusiveArea *writerGroupEA, const PRESSecurityChannelLocalEndpointsProperty *property,
    REDAWorker *worker)
{
    if (r->channel == nullptr) return 1;
    r->endpoints = PRESSecurityChannelLocalEndpoints_new(r->participant, readerGroupEA,
                                                         writerGroupEA, property, worker);
    if (r->endpoints == nullptr) {
        PRESParticipant_logError("PRESSecurityChannelParticipantRecord_createEndpoints",
                                 &JIX_LOG_CREATION_FAILURE_s, ENDPOINTS);
        return 0;
    }
    return 1;
}

int PRESSecurityChannelParticipantRecord_enable(PRESSecurityChannelParticipantRecord *r,
                                                REDAWorker *worker)
{
    if (r->channel == nullptr) return 1;
    if (r->endpoints != nullptr && !PRESSecurityChannelLocalEndpoints_enable(r->endpoints, worker)) {
        PRESParticipant_logError("PRESSecurityChannelParticipantRecord_enable",
                                 &JIX_LOG_ENABLE_FAILURE_s, ENDPOINTS);
        return 0;
    }
    // Comes after the endpoints because enabling the channel looks up their two writers among the
    // participant's entities.
    if (!PRESSecurityChannel_enable(r->channel, worker)) {
        PRESParticipant_logError("PRESSecurityChannelParticipantRecord_enable",
                                 &JIX_LOG_ENABLE_FAILURE_s, CHANNEL);
        return 0;
    }
    return 1;
}

// Tries both parts even if the first fails, and returns 0 if either did. Nothing is freed here, so
// the pointers stay valid for finalize.
int PRESSecurityChannelParticipantRecord_shutdown(PRESSecurityChannelParticipantRecord *r,
                                                  REDAWorker *worker)
{
    if (r == nullptr || r->channel == nullptr) return 1;
    int ok = 1;
    // The channel stops first, while the writers it sends through still exist.
    if (!PRESSecurityChannel_shutdown(r->channel)) {
        PRESParticipant_logError("PRESSecurityChannelParticipantRecord_shutdown",
                                 &JIX_LOG_DESTRUCTION_FAILURE_s, CHANNEL);
        ok = 0;
    }
    if (r->endpoints != nullptr &&
        !PRESSecurityChannelLocalEndpoints_shutdown(r->endpoints, worker)) {
        PRESParticipant_logError("PRESSecurityChannelParticipantRecord_shutdown",
                                 &JIX_LOG_DESTRUCTION_FAILURE_s, ENDPOINTS);
        ok = 0;
    }
    return ok;
}

// Clears each pointer after freeing it, so a later shutdown sees a null channel and returns 1.
// Pending receive events must have run before this, as they still read the endpoints record.
void PRESSecurityChannelParticipantRecord_finalize(PRESSecurityChannelParticipantRecord *r,
                                                   REDAWorker *)
{
    if (r == nullptr) return;
    PRESSecurityChannelLocalEndpoints_delete(r->endpoints);
    r->endpoints = nullptr;
    PRESSecurityChannel_delete(r->channel);
    r->channel = nullptr;
    r->participant = nullptr;
}
