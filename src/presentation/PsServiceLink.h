/* PsServiceLink: linking matches. A remote endpoint that discovery made
 * ready, or a local endpoint that was just enabled, is matched against the
 * endpoints of the other side: a match record per pair (per channel of a
 * remote writer on the reader side), the registration of the remote
 * endpoint with the local endpoint's reliability services, and the report
 * of the new match to the local endpoint's statuses.
 *
 * - PsServiceLinkWriter.cpp: a remote reader against every local writer,
 *   and an enabled local writer against every remote reader.
 * - PsServiceLink.cpp: the deferred link event of an enabled endpoint.
 *
 * Layer: presentation. Threads: the thread that asserted the remote
 * endpoint (a receive thread) or the participant's event thread (the
 * deferred link events); the match table is locked for the whole
 * operation and one local endpoint's record (its group's area) entered at
 * a time. Ownership: the records are the tables'; nothing is returned to
 * the caller. */
#ifndef PRESENTATION_PSSERVICELINK_H
#define PRESENTATION_PSSERVICELINK_H

#include "presentation/PsServiceImpl.h"

#include "datastruct/Worker.h"

/* Messages of linking. */
extern const JIXLogMessageRecord COMMEND_LOG_ASSERT_REMOTE_sXs; /* "assert remote %s, local
                                                                   0x%08X in %s service\n" */
extern const JIXLogMessageRecord PRES_LOG_PS_SERVICE_LIVELINESS_CHANGE_ss; /* "%s liveliness
                                                                              change to %s\n" */
extern const JIXLogMessageRecord PRES_LOG_PS_SERVICE_CONTENTFILTER_POLICY_CREATION_FAILURE_sd;
extern const JIXLogMessageRecord PRES_LOG_PARTICIPANT_COMPILE_ERROR_d;

/* The object ids that linking treats apart. */
constexpr uint32_t PRES_PS_SERVICE_STATELESS_WRITER_OID = 0x000201c3;
constexpr uint32_t PRES_PS_SERVICE_STATELESS_READER_OID = 0x000201c4;
constexpr uint32_t PRES_PS_SERVICE_VOLATILE_SECURE_READER_OID = 0xff0202c4;

/* The nodes of one link call's locator lists: the multicast and unicast
 * lists of the remote endpoint, then one channel's list. */
constexpr int PRES_PS_SERVICE_LINK_LOCATOR_NODES = 3 * PRES_LOCATOR_LIST_MAX;

/* Whether a reader's entity kind (the low octet of its object id) counts
 * against the match maximums: neither top bit set and not 60 to 63. */
bool PRESPsService_isUserReaderKind(uint32_t objectId);
/* Whether the pair of a writer's and a reader's object ids may match by
 * kind: the reader not isolated (60, 61), the same keyedness (low six
 * bits: 2, 7, 61 keyed; 3, 4, 60 keyless), the same builtin bit 0x80, and
 * the same vendor bit 0x40 unless the writer is 0x42 or 0x43 or the reader
 * 0x44 or 0x47. */
bool PRESPsService_areKindsConsistent(uint32_t writerOid, uint32_t readerOid);
/* The legacy-peer rule: vendorId is ours and the first three octets of
 * the product version are at most 0x33, 0x34 and 0x62 (signed). */
bool PRESPsService_isLegacyPeer(uint16_t vendorId, const PRESProductVersion *version);

/* Links the remote reader remoteReader (in "pres psRemoteReader") with
 * every local writer. A vanished or not yet ready reader is a success with
 * nothing done; pairs that do not match (other topic, inconsistent kinds
 * or types: one inconsistent topic counted; maximum reached; partitions,
 * direct communication, filters or QoS: the record stays unmatched;
 * security) are skipped. Structural failures (cursors, copies, record
 * creation, the filter-policy pool, the filtered record, the
 * shared-memory question, a writer service or the writer history) end the
 * walk with 0 and keep the matches made; the caller does not retry.
 * Every message has the context "PRESPsService_linkToLocalWriter".
 * Returns: 1, or 0. */
int PRESPsService_linkToLocalWriter(PRESPsService *service, const REDAWeakReference *remoteReader,
                                    REDAWorker *worker);

/* Posts the link-to-remote-endpoint event of the just enabled local
 * endpoint record (objectId its object id), due at once on the facade's
 * event generator; the event links it (PRESPsService_linkToRemoteReader
 * for a writer). Returns: 1, or 0 (logged "!add event"; the endpoint is
 * then linked only with remote endpoints discovered later). */
int PRESPsService_postLinkToRemoteEndpoint(PRESPsService *service, const REDAWeakReference &record,
                                           uint32_t objectId);

/* Links the just enabled local writer localWriter (in "pres psWriter")
 * with every remote reader the service knows, pair by pair as
 * PRESPsService_linkToLocalWriter, both tables locked throughout and the
 * writer's record open. A vanished writer is a success (local-status
 * line), a writer no longer enabled too ("%s already destroyed"); a writer
 * without bit 0 of its registration mask matches nothing; there is no
 * anonymous registration here. The context is
 * "PRESPsService_linkToRemoteReader". Returns: 1, or 0. */
int PRESPsService_linkToRemoteReader(PRESPsService *service, const REDAWeakReference *localWriter,
                                     REDAWorker *worker);

#endif
