/* RemoteEndpointPermission: whether access control lets a discovered
 * remote writer or reader be accepted at all, asked before the endpoint
 * is asserted to a service.
 *
 * Layer: presentation. Threads: the asserting thread (discovery's receive
 * thread); no lock beyond the worker's cursor on "remoteParticipant". The
 * peer's permissions handle is counted in use (atomic operations only)
 * until the plug-in returned, so a re-authentication or removal of the
 * peer on another thread releases it only after. */
#ifndef PRESENTATION_REMOTEENDPOINTPERMISSION_H
#define PRESENTATION_REMOTEENDPOINTPERMISSION_H

#include "presentation/Participant.h"

#include "datastruct/Worker.h"
#include "rtps/RtpsWire.h"

/* Slots 17 and 18 of PRESTrustPluginsForwarder: may the remote reader
 * (writer) of guid, announced with property, be accepted under
 * permissionsHandle? Returns: 1 yes, else 0. */
constexpr int PRES_TRUST_SLOT_CHECK_REMOTE_DATAREADER = 17;
constexpr int PRES_TRUST_SLOT_CHECK_REMOTE_DATAWRITER = 18;
typedef int (*PRESTrustCheckRemoteEndpointFunction)(PRESParticipant *participant,
                                                    void *permissionsHandle,
                                                    const MIGRtpsGuid *guid,
                                                    const void *property);

/* Yes without authentication and for a builtin endpoint (kind octet top
 * bit set); otherwise a writer (kind 2 or 3) is checked with slot 18,
 * anything else with slot 17: the participant's own endpoints under its
 * own permissions handle, another participant's under the permissions
 * handle of that participant's primary record (refused when the record
 * cannot be read).
 * Returns: 1 accept, 0 ignore the endpoint (logged); but for 0 with
 * *failReason (optional) PRES_RETCODE_OUT_OF_RESOURCES, the record could
 * not be read for want of the worker's cursor: nothing was refused, and
 * a later try may accept it. */
int PRESParticipant_checkRemoteEndpoint(PRESParticipant *participant, const MIGRtpsGuid *guid,
                                        const void *property, REDAWorker *worker,
                                        int *failReason = nullptr);

#endif
