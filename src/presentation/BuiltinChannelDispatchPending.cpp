/* The participant's handling of received handshake messages and
 * authentication requests, which the builtin channel dispatch hands on and
 * whose module is not built yet: each refuses loudly (logged precondition
 * failure, 0). Alone in this file so that a program bringing its own
 * bodies (the dispatch tests' recorders) links without this one.
 * Layer: presentation. Threads: any. */
#include "presentation/RemoteParticipant.h"

#include "presentation/ParticipantImpl.h"

namespace {

const char *const NOT_BUILT = "handshake processing (not built)";

}  // namespace

int PRESParticipant_processHandshake(PRESParticipant *, const void *, const void *, const void *,
                                     REDAWorker *)
{
    PRESParticipant_logError("PRESParticipant_processHandshake", &JIX_LOG_PRECONDITION_FAILURE_s,
                             NOT_BUILT);
    return 0;
}

int PRESParticipant_processAuthRequest(PRESParticipant *, const void *, const void *,
                                       const void *, REDAWorker *)
{
    PRESParticipant_logError("PRESParticipant_processAuthRequest",
                             &JIX_LOG_PRECONDITION_FAILURE_s, NOT_BUILT);
    return 0;
}
