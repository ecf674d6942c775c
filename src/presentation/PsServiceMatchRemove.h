/* PsServiceMatchRemove: undoing the matches of remote endpoints that went
 * away. A remote participant that left (or was ignored, or authenticated
 * again), a builtin channel that shut down, or a single removed remote
 * endpoint leaves match records behind; these operations take them out of
 * both match tables, unregister the remote endpoint from the local
 * endpoints' reliability services and writer histories, give back what
 * each record holds and bring the local endpoints' statuses down.
 *
 * - PsServiceMatchRemove.cpp: the two stages of a pattern removal and the
 *   removal of one remote reader's or writer's matches.
 *
 * Layer: presentation. Threads: removeMatchingRemoteEndpoints on the
 * caller's (a receive thread, the event thread or an application thread);
 * everything else on the participant's event thread, holding the match
 * tables' locks and one local endpoint's record (its group's area) at a
 * time. Ownership: the records are the tables'; nothing is returned. */
#ifndef PRESENTATION_PSSERVICEMATCHREMOVE_H
#define PRESENTATION_PSSERVICEMATCHREMOVE_H

#include "presentation/PsServiceImpl.h"

#include "datastruct/Worker.h"

/* "remove remote %s, local 0x%08X in %s service\n" (remote-status level). */
extern const JIXLogMessageRecord COMMEND_LOG_REMOVE_REMOTE_sXs;
/* Logs that remote (as text) left local endpoint localOid's serviceName
 * service, at remote-status level under context. */
void PRESPsService_logRemoveRemote(const MIGRtpsGuid &remote, uint32_t localOid,
                                   const char *serviceName, const char *context);

/* A GUID pattern: a participant pattern (the three prefix words non-zero,
 * object id 0) stands for every endpoint of that remote participant; an
 * object-id pattern (prefix zero, object id non-zero) for the endpoints
 * with that object id of every remote participant. allEndpoints 0 keeps
 * the participant-discovery (0x000100c7, 0x000100c2) and stateless message
 * (0x000201c4, 0x000201c3) endpoints and their matches. */
bool PRESPsService_isParticipantPattern(const MIGRtpsGuid *pattern);

/* The removeMatchingRemoteEndpoints slot, first stage: with the two remote
 * tables locked, removes (participant pattern) the remote readers and
 * writers of the participant, each record giving back what it holds; then
 * posts the remove-matching event (the pattern and allEndpoints, never
 * coalesced) whose handler runs the second stage on the event thread.
 * A failure to remove a record's ping destinations is logged and the
 * removal goes on (the event is posted, so the matches go too), then 0.
 * Returns: 1, or 0 (logged; a cursor failure posts no event). */
int PRESPsService_removeMatchingRemoteEndpoints(PRESService *service, const MIGRtpsGuid *pattern,
                                                int32_t allEndpoints, REDAWorker *worker);

/* The second stage: an object-id pattern first removes the remote records
 * with that object id; then every writer-side and reader-side match whose
 * remote endpoint the pattern stands for is removed, except a match whose
 * local endpoint is being destroyed (its destruction removes it).
 * eventTime stamps the not-alive samples of keyed readers.
 * Returns: 1, or 0 (logged; the matches not yet visited stay). */
int PRESPsService_internalRemoveMatchingRemoteEndpoints(PRESPsService *service,
                                                        const MIGRtpsGuid *pattern,
                                                        int32_t allEndpoints,
                                                        const JIXNtpTime *eventTime,
                                                        REDAWorker *worker);

/* The writer channels (match keys) of the reader-side matches one owed
 * pass removed: the lost remove event's writers, whose derived virtual
 * writers the caller takes out of the subscribers' lists as that event
 * would have. A pass notes at most CHANNELS_MAX; more leaves the rest of
 * its matches owed to another pass. */
constexpr int PRES_PS_SERVICE_GONE_WRITER_CHANNELS_MAX = 32;
struct PRESPsServiceGoneWriterChannels {
    MIGRtpsGuid channel[PRES_PS_SERVICE_GONE_WRITER_CHANNELS_MAX];
    int32_t count; /* channels noted */
    int32_t more;  /* non-zero when matches were left for another pass */
};

/* When a remove-matching event could not be posted (the service's
 * removalOwed), removes as the second stage does every writer-side and
 * reader-side match whose remote endpoint record is gone; run by the
 * next remove-matching and remove-remote events on the event thread.
 * OUT: *gone (set on every return) the writer channels whose matches
 * were removed; with gone->more set, matches are still owed and the
 * caller runs another pass.
 * Returns: 1 (nothing owed, or done), or 0 (logged; still owed). */
int PRESPsService_removeOwedMatches(PRESPsService *service, const JIXNtpTime *eventTime,
                                    PRESPsServiceGoneWriterChannels *gone, REDAWorker *worker);

/* Removes the writer-side matches of the remote reader readerGuid (those
 * already being removed are skipped). Returns: 1, or 0 (logged). */
int PRESPsService_removeRemoteReaderInWrrTable(PRESPsService *service,
                                               const MIGRtpsGuid *readerGuid, REDAWorker *worker);
/* Removes the reader-side matches of the remote writer writerGuid, channel
 * by channel for channelCount channels (at least one); instances of keyed
 * readers may lose their last writer only on the last channel.
 * Returns: 1, or 0 (logged). */
int PRESPsService_removeRemoteWriterInRrwTable(PRESPsService *service,
                                               const MIGRtpsGuid *writerGuid,
                                               const JIXNtpTime *eventTime, int32_t channelCount,
                                               REDAWorker *worker);

/* Removes the records of one pair, the remote writer writerGuid (its
 * channelCount channels, at least one) and the local reader readerOid,
 * as PRESPsService_removeRemoteWriterInRrwTable removes them (statuses,
 * queues, the deleted-pair callback); instances of a keyed reader may
 * lose their last writer only on the pair's last channel. Records that
 * are missing are skipped. For the re-evaluation of a changed remote
 * writer (PsServiceMatchModifyRemote.h); messages under context.
 * Returns: 1, or 0 (logged). */
int PRESPsService_removeRemoteWriterPairInRrwTable(PRESPsService *service,
                                                   const MIGRtpsGuid *writerGuid,
                                                   uint32_t readerOid, const JIXNtpTime *eventTime,
                                                   int32_t channelCount, const char *context,
                                                   REDAWorker *worker);

/* Removes the record of one pair, the remote reader readerGuid and the
 * local writer writerOid, as PRESPsService_removeRemoteReaderInWrrTable
 * removes it; a missing record is skipped. Messages under context.
 * Returns: 1, or 0 (logged). */
int PRESPsService_removeRemoteReaderPairInWrrTable(PRESPsService *service,
                                                   const MIGRtpsGuid *readerGuid,
                                                   uint32_t writerOid, const char *context,
                                                   REDAWorker *worker);

/* Removes the record of the remote writer (writer true) or reader table
 * the cursor stands on (table locked), as the removeRemoteEndpoint slot
 * does but without its remove event: the caller undoes the matches
 * itself (PsServiceRemoteEndpointRemove.cpp). Returns: false when the
 * record could not be removed or its ping destinations could not be
 * (both logged; in the second case everything else was done). */
bool PRESPsService_removeRemoteEndpointAtCursor(PRESPsService *service, REDACursor *cursor,
                                                bool writer, const char *context,
                                                REDAWorker *worker);

/* Removes every match of the local writer (writer true) or reader
 * localOid from its match table, as a removed remote endpoint's matches
 * go (the reliability services, the writer history, the counts, the
 * deleted-pair callback), for the local endpoint's destruction. Requires:
 * the service's table area held; not the endpoint's record open.
 * Returns: 1, or 0 (logged under context; the matches not yet visited
 * stay). */
int PRESPsService_removeLocalEndpointMatches(PRESPsService *service, bool writer,
                                             uint32_t localOid, const char *context,
                                             REDAWorker *worker);

#endif
