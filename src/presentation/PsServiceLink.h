/* PsServiceLink: linking matches. A remote endpoint that discovery made
 * ready, or a local endpoint that was just enabled, is matched against the
 * endpoints of the other side: a match record per pair (per channel of a
 * remote writer on the reader side), the registration of the remote
 * endpoint with the local endpoint's reliability services, and the report
 * of the new match to the local endpoint's statuses.
 *
 * - PsServiceLinkWriter.cpp: a remote reader against every local writer,
 *   and an enabled local writer against every remote reader.
 * - PsServiceLinkReader.cpp: a remote writer against every local reader,
 *   and an enabled local reader against every remote writer.
 * - PsServiceLink.cpp: the deferred link event of an enabled endpoint.
 * - PsServiceLinkQueues.cpp: the remote writer queues of a reader-side
 *   match and the assertion of its record.
 *
 * Layer: presentation. Threads: the thread that asserted the remote
 * endpoint (a receive thread) or the participant's event thread (the
 * deferred link events); the match table is locked for the whole
 * operation and one local endpoint's record (its group's area) entered at
 * a time; the status listeners and the service's new-pair listener are
 * called once the link's cursors are finished, so that they may call back
 * into the service. Ownership: the records are the tables'; nothing is
 * returned to the caller. */
#ifndef PRESENTATION_PSSERVICELINK_H
#define PRESENTATION_PSSERVICELINK_H

#include "presentation/PsServiceImpl.h"
#include "presentation/PsServiceReaderQueue.h"

#include "datastruct/Cursor.h"
#include "datastruct/Worker.h"

#include <type_traits>

class PRESPsServicePairReports; /* PsServiceMatching.h */

/* Messages of linking. */
extern const JIXLogMessageRecord COMMEND_LOG_ASSERT_REMOTE_sXs; /* "assert remote %s, local
                                                                   0x%08X in %s service\n" */
extern const JIXLogMessageRecord PRES_LOG_PS_SERVICE_LIVELINESS_CHANGE_ss; /* "%s liveliness
                                                                              change to %s\n" */
extern const JIXLogMessageRecord PRES_LOG_PS_SERVICE_CONTENTFILTER_POLICY_CREATION_FAILURE_sd;
extern const JIXLogMessageRecord PRES_LOG_PARTICIPANT_COMPILE_ERROR_d;

/* The object ids that linking treats apart (and the volatile-secure
 * reader's, PsServiceImpl.h). */
constexpr uint32_t PRES_PS_SERVICE_STATELESS_WRITER_OID = 0x000201c3;
constexpr uint32_t PRES_PS_SERVICE_STATELESS_READER_OID = 0x000201c4;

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

/* The security step of linking one pair (match: its open read-write area,
 * key {remote GUID, local object id}): nothing without the participant's
 * security; else the match's security (PRESPsService_assertMatchSecurity)
 * with the local endpoint's attribute mask (top bit: none available) and
 * crypto handle. A local endpoint protected by its mask (bits 0x1C)
 * without a crypto handle is refused (logged under context), except the
 * secure volatile message endpoints. Returns: true when the pair may go
 * on; else outOfResources (optional) tells a step that could not be made
 * for want of resources (PRESPsService_assertMatchSecurity) from a
 * refusal. Requires: the local endpoint's group area. */
bool PRESPsService_linkMatchSecurity(PRESPsService *service, uint32_t localMask,
                                     void *localCryptoHandle, bool remoteProtected,
                                     const PRESPsServiceMatchKey &key, int32_t sessionCount,
                                     PRESPsServiceMatchingRW *match, const char *context,
                                     REDAWorker *worker, bool *outOfResources = nullptr);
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

/* Goes to the local writer's (writer true) or reader's record record on
 * cursor (a cursor on its table) and opens its read-write area for
 * modification: *rwOut the area of an enabled endpoint. A record that is
 * gone ("!goto WR %s", local-status level) or whose handle is not enabled
 * ("%s already destroyed"; its area stays open for the cursor's finish)
 * leaves *rwOut NULL. Messages have the context context. Returns: 1, or 0
 * when the record cannot be opened ("!modify %s"). */
int PRESPsService_openEnabledLocalEndpoint(void **rwOut, REDACursor *cursor,
                                           const REDAWeakReference *record, bool writer,
                                           const char *context);

/* Links again the pair of the enabled local writer writer (its record
 * open on writerCursor, its modification released) and the remote reader
 * remoteReaderCursor stands on, whose match record matchCursor stands on
 * (closed; both tables locked) and has just become compatible, with
 * filterAnswer the pair's PRESPsService_hasMatchingFilter answer (its
 * channel results in the record): as PRESPsService_linkToLocalWriter
 * links a new pair from its filter policy on (security step included),
 * except that the record's reliable-writer reader reference is emptied
 * first, a filter index the record keeps is kept with its filtered
 * record, the key-only question is not asked and there is no anonymous
 * registration. A pair reported new is kept in reports for the service's
 * new-pair listener, which the caller tells once its cursors are finished
 * (a listener may walk the writer's matches on the caller's cursors).
 * Messages have the context context. Returns: 1, or 0 (a structural
 * failure, logged; the channels registered stay). */
int PRESPsService_relinkLocalWriterPair(PRESPsService *service, PRESPsServiceWriterRW *writer,
                                        REDACursor *writerCursor, REDACursor *matchCursor,
                                        REDACursor *remoteReaderCursor, REDACursor *filteredCursor,
                                        int filterAnswer, PRESPsServicePairReports *reports,
                                        const char *context, REDAWorker *worker);

/* Registers channel j of the remote writer writerGuid (wro and rw its
 * data, current its record as it stands: the channel's sequence number)
 * for the reader r, as linking does: the channel's remote writer queues
 * (unless the writer is best effort and the reader reliable), then the
 * reliable reader service (both reliable, not delegated) or the
 * best-effort one, with the match's reference matchWR. The match m
 * (open on matchCursor) gets the services in its mask. A volatile secure
 * message reader's match is released before the reliable service is
 * asked. *registeredOut: a service took the channel. A channel (not an
 * extra one) that the reader's own queue has no room for is registered
 * with neither service: 1 with *registeredOut false, and the reader is
 * marked for PRESPsService_offerRemoteWriterRoom. Messages have the
 * context context. Returns: 1, or 0 (logged; queues obtained stay in the
 * match for the caller to give back). */
int PRESPsService_registerRemoteWriterChannel(
    PRESPsService *service, PRESPsServiceReaderRW *r, PRESPsServiceMatchingRW *m,
    const REDAWeakReference &matchWR, REDACursor *matchCursor, const MIGRtpsGuid &writerGuid,
    const PRESPsServiceRemoteWriterRO *wro, const PRESPsServiceRemoteWriterRW *rw,
    const PRESPsServiceRemoteWriterRW *current, int32_t j, bool extra, bool delegated,
    bool *registeredOut, const char *context, REDAWorker *worker);

/* Room was made in the own queue of the reader r (its record open): when
 * the queue refused a remote writer's channel for room before, the
 * reader's modify event is posted (PRESPsService_postModifyLocalEndpointEvent),
 * which registers the channels left unregistered while there is room,
 * and the mark is cleared (kept when the post fails, logged). Messages
 * have the context context. */
void PRESPsService_offerRemoteWriterRoom(PRESPsService *service, PRESPsServiceReaderRW *r,
                                         const char *context);

/* Posts the link-to-remote-endpoint event of the just enabled local
 * endpoint record (objectId its object id) on the facade's event
 * generator, due at once, or at *at when given (a test's delayed link;
 * infinite: never); the event links it (PRESPsService_linkToRemoteReader
 * for a writer, PRESPsService_linkToRemoteWriter for a reader). Returns: 1, or 0 (logged "!add event"; the endpoint is
 * then linked only with remote endpoints discovered later). */
int PRESPsService_postLinkToRemoteEndpoint(PRESPsService *service, const REDAWeakReference &record,
                                           uint32_t objectId, const JIXNtpTime *at = nullptr);

/* The two sides of the service's refused-pair marks (pairRefusedForRoom). */
constexpr int PRES_PS_SERVICE_REFUSED_READER_PAIRS = 0;
constexpr int PRES_PS_SERVICE_REFUSED_WRITER_PAIRS = 1;

/* A match of side's table (PRES_PS_SERVICE_REFUSED_READER_PAIRS: "pres
 * reader matching remote writer", else "pres writer matching remote
 * reader") went, its count lowered (the table locked): when linking
 * refused a new pair of that side at the table's maximum before, the
 * link-refused-pairs event of the side is posted, due at once, and the
 * mark cleared (kept when the post fails, logged "!add event" under
 * context). */
void PRESPsService_offerMatchRoom(PRESPsService *service, int side, const char *context);

/* The link-refused-pairs event (storage: the side, an int32): each
 * enabled local reader (writer) of the side is linked again with the
 * remote writers (readers) it has no match with, as
 * PRESPsService_linkToRemoteWriter (PRESPsService_linkToRemoteReader)
 * links it, except that a pair of inconsistent types is skipped without
 * counting an inconsistent topic again and a reader whose own link event
 * has not run yet is left to it; a reader whose own change left a pair
 * out at the maximum (link.pairRefusedForMatchRoom) has its modify event
 * posted, whose walk registers that pair. Pairs refused again set the
 * mark again.
 * A failed link is tried again as a failed link event is, the wait the
 * event's snooze. Dropped (0) while the service is disabled. */
int PRESPsService_onLinkRefusedPairsEvent(const JIXEventGeneratorListener *listener,
                                          JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                          const JIXNtpTime *now, const JIXNtpTime *time,
                                          const JIXNtpTime *snooze, const void *storage,
                                          REDAWorker *worker);
/* The links of that event for one local reader and one local writer.
 * Returns: 1, or 0 (logged). */
int PRESPsService_linkRefusedPairsOfLocalReader(PRESPsService *service,
                                                const REDAWeakReference *localReader,
                                                REDAWorker *worker);
int PRESPsService_linkRefusedPairsOfLocalWriter(PRESPsService *service,
                                                const REDAWeakReference *localWriter,
                                                REDAWorker *worker);

/* Ends the pending link of the reader r (its record open for
 * modification): the flag its enabling set is cleared and a thread
 * waiting for its historical data is woken to count what it matched.
 * Messages have the context context. */
void PRESPsService_endReaderLinkPending(PRESPsServiceReaderRW *r, const char *context);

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

/* Links the remote writer remoteWriter (in "pres psRemoteWriter") with
 * every local reader, channel by channel: one record per channel in "pres
 * reader matching remote writer" (key {writer prefix, its object id +
 * (channel << 8), reader object id}), the QoS checked once per pair on
 * its first channel, each registered channel in the reader's reliable or
 * best-effort reader service (both 32-octet references the match's weak
 * reference, zero-padded), state 1, and one report per pair (subscription
 * matched, "reader liveliness change to NEW ACTIVE"); an incompatible pair
 * gets REQUESTED_INCOMPATIBLE_QOS once. A reader of GROUP access scope
 * gets the channels of a GROUP-scope writer in its virtual writer list,
 * also a reader of another topic. A vanished or not ready writer is a
 * success with nothing done; inconsistent pairs (one inconsistent topic
 * counted), the maximum, incompatible channels and the security step
 * skip. Structural failures (cursors, copies, records, the remote writer
 * queues, a reader service) end the walk with 0 and keep what was done.
 * The context is "PRESPsService_linkToLocalReader". Returns: 1, or 0. */
int PRESPsService_linkToLocalReader(PRESPsService *service, const REDAWeakReference *remoteWriter,
                                    REDAWorker *worker);

/* Links the just enabled local reader localReader (in "pres psReader")
 * with every remote writer the service knows, pair by pair as
 * PRESPsService_linkToLocalReader, the match and remote writer tables
 * locked throughout and the reader's record open; the virtual writer list
 * is taken once and writers of other topics only enter it. A vanished
 * reader is a success (local-status line), one no longer enabled too
 * ("%s already destroyed"); a reader without bit 0 of its registration
 * mask matches nothing. The context is
 * "PRESPsService_linkToRemoteWriter". Returns: 1, or 0. */
int PRESPsService_linkToRemoteWriter(PRESPsService *service, const REDAWeakReference *localReader,
                                     REDAWorker *worker);

/* Links the remote writer remoteWriter with the one local reader
 * localReader, pair by pair as PRESPsService_linkToRemoteWriter (a pair
 * that already has records is left as it is), for the re-evaluation of a
 * changed remote writer (PsServiceMatchModifyRemote.h). A vanished reader
 * or writer, a reader not enabled or without bit 0 of its registration
 * mask, a writer not ready or of another topic: success, nothing done.
 * context names the messages. Returns: 1, or 0 (logged). */
int PRESPsService_linkRemoteWriterWithLocalReader(PRESPsService *service,
                                                  const REDAWeakReference *remoteWriter,
                                                  const REDAWeakReference *localReader,
                                                  const char *context, REDAWorker *worker);

/* Counts the channels a remote writer is linked on (a match record each
 * per local reader): its channelCount, else its sequence-number entries,
 * else its locator filters (also when it counts one channel beside more
 * than one filter), at least 1 and at most
 * PRES_PS_SERVICE_REMOTE_WRITER_CHANNEL_MAX. Its removal walks as many. */
int32_t PRESPsService_remoteWriterLinkedChannelCount(const PRESPsServiceRemoteWriterRW *rw);

/* For the re-evaluation of a changed remote reader
 * (PsServiceMatchModifyRemote.h), the pair of the remote reader
 * remoteReader and the one local writer localWriter: linked as
 * PRESPsService_linkToLocalWriter links it (a pair with a record is left
 * as it is), or refreshed when matched (its content filter policy and
 * writer-side filtering rebuilt from the reader's current filter, every
 * channel asserted again with the writer services with the reader's
 * current locators, no status change). A vanished or not ready reader, a
 * vanished writer or one not enabled: success, nothing done. context names
 * the messages. Returns: 1, or 0 (logged). */
int PRESPsService_linkRemoteReaderWithLocalWriter(PRESPsService *service,
                                                  const REDAWeakReference *remoteReader,
                                                  const REDAWeakReference *localWriter,
                                                  const char *context, REDAWorker *worker);
int PRESPsService_refreshRemoteReaderWithLocalWriter(PRESPsService *service,
                                                     const REDAWeakReference *remoteReader,
                                                     const REDAWeakReference *localWriter,
                                                     const char *context, REDAWorker *worker);

/* Stores value into field of a record open through a cursor (a match, a
 * remote endpoint), as atomic words: other threads copy these records
 * without their area, checked by the modification epoch
 * (REDACursor_copyReadWriteArea), so every field changed with such a
 * record open is stored this way. */
template <typename T>
inline void PRESPsService_storeRecordField(T *field, const std::common_type_t<T> &value)
{
    REDACursor_storeReadWriteWords(field, &value, static_cast<int>(sizeof(T)));
}

/* Links a writer-side match's node (its unfilteredMatchNode) at the back
 * of the writer's list of unfiltered matches, or unlinks it. The nodes
 * next to it lie in other match records, which are not open and which
 * other threads copy optimistically: every link is stored as atomic words
 * (REDACursor_storeReadWriteWords). Requires: the writer's record open
 * (its area held); link: node unlinked; unlink: node linked in list.
 * Both serve any list whose head or nodes lie in match records (a
 * reader-side match's remote writer queues too), with list's own record
 * open. */
void PRESPsService_linkUnfilteredMatchEA(REDAInlineList *list, REDAInlineListNode *node);
void PRESPsService_unlinkUnfilteredMatchEA(REDAInlineList *list, REDAInlineListNode *node);

/* Copies in's locators into out for a reader service's property (NULL:
 * none), at most COMMEND_ENTRYPORT_COUNT_MAX of the first
 * PRES_LOCATOR_LIST_MAX; with lossProbability (one per locator, NULL: all
 * usable) the locators known unreachable (not below 1) are left out.
 * Returns: the count copied. */
int32_t PRESPsService_copyReaderServiceLocators(JIXNetioLocator *out, const PRESLocatorQosPolicy *in,
                                                const float *lossProbability);

/* ------------------------------------------------------------------------
 * Remote writer queues of a reader-side match */

/* The reader queues a channel of a remote writer feeds: without
 * extraChannel the reader's own queue (*position cleared; the next is
 * none), with it the queues of the reader's topic queries in order
 * (*position the current one), past the retired ones (kept only for a
 * loan, they go with its return). keyed is the reader's queue kind (the
 * reader keeps one queue of its kind). Returns: the queue, or NULL. */
void *PRESPsService_getFirstMatchingReaderQueue(PRESPsService *service,
                                                PRESPsReaderTopicQueryQueue **position,
                                                int extraChannel, int keyed,
                                                PRESPsServiceReaderRW *reader);
void *PRESPsService_getNextMatchingReaderQueue(PRESPsService *service,
                                               PRESPsReaderTopicQueryQueue **position);
/* Obtains, from each reader queue of the channel in order, its remote
 * writer queue of writerGuid (the channel's GUID), appending each to
 * match->remoteWriterQueues; the first becomes the match's first queue
 * and, for the reader's own queue, its keyless or keyed main queue. The
 * reader's own queue refuses a writer past its maximum unless writerGuid
 * differs from match->remoteWriterGuid (a later channel of the writer).
 * A queue without room (keyless reason 2, keyed 3) is skipped with the
 * warning "!get remoteWriterQueue"; another failure fails (logged), the
 * queues obtained staying in the match for the caller to give back.
 * *firstSnOut: the first queue's starting sequence number, {-1, all ones}
 * when unknown or none. Returns: 1, or 0. */
int PRESPsService_getMatchingRemoteWriterQueues(
    PRESPsService *service, REDASequenceNumber *firstSnOut, int extraChannel, int keyed,
    PRESPsServiceReaderRW *reader, const MIGRtpsGuid *writerGuid,
    const PRESPsServiceRemoteWriterRO *writerRO, const PRESPsServiceRemoteWriterRW *writerRW,
    PRESPsServiceMatchingRW *match);
/* Obtains readerQueue's (keyed: a PRESCstReaderCollator, else a
 * PRESPsReaderQueue) remote writer queue of writerGuid, as
 * PRESPsService_getMatchingRemoteWriterQueues does for each of its queues
 * (exempt: past the queue's maximum of writers), and appends its node to
 * match->remoteWriterQueues. *snOut: the queue's starting sequence number
 * ({-1, all ones} when unknown). Returns: the remote writer queue, or NULL
 * with *skippedOut 1 when the queue has no room (warning "!get
 * remoteWriterQueue" under context) or 0 on another failure (logged). */
void *PRESPsService_getRemoteWriterQueueOfReaderQueue(
    REDASequenceNumber *snOut, int *skippedOut, void *readerQueue, int keyed, int exempt,
    const MIGRtpsGuid *writerGuid, const PRESPsServiceRemoteWriterRO *writerRO,
    const PRESPsServiceRemoteWriterRW *writerRW, PRESPsServiceMatchingRW *match,
    const char *context);
/* Gives every remote writer queue of match back to its reader queue, in
 * order, and clears the main queues. The outputs (each may be NULL) start
 * at 0: the read-condition state and query-condition changes of the last
 * queue given back, and whether any queue reported a change. now and
 * eventTime stamp the not-alive samples a keyed queue adds, which only
 * allowNoWriters permits. */
void PRESPsService_returnMatchingRemoteWriterQueues(
    PRESReadConditionStateMask *readConditionStateOut,
    PRESReaderQueueQueryConditionState *queryConditionChangesOut, int *changedOut,
    PRESPsServiceMatchingRW *match, const JIXNtpTime *now, const JIXNtpTime *eventTime,
    int keyed, int allowNoWriters);
/* Gives back, in order, the remote writer queues of match that belong to
 * readerQueue (a topic query's queue of the reader's kind, keyed or
 * not), leaving the others chained; the match's first queue becomes the
 * first one left. now stamps what the queues report. Returns: 1 when a
 * queue reported a change. */
int PRESPsService_returnRemoteWriterQueuesOfReaderQueue(PRESPsServiceMatchingRW *match,
                                                        void *readerQueue, const JIXNtpTime *now,
                                                        int keyed);
/* Asserts the reader-side match record key (cursor started on "pres reader
 * matching remote writer", its table locked) in recordArea (the reader's
 * record's area) and leaves its read-write area open (*rwOut; *matchOut
 * its reference when not NULL). A new record gets *initial (when not
 * NULL) and raises the reader's match record count. *existedOut (may be
 * NULL): 1 when it existed. Returns: 1, or 0 (logged "!assert %s" under
 * "PRESPsService_assertRemoteWriterInRrwTable"). */
int PRESPsService_assertRemoteWriterRecordInRrwTable(
    PRESPsServiceMatchingRW **rwOut, int *existedOut, PRESPsServiceReaderRW *reader,
    REDACursor *cursor, const PRESPsServiceMatchKey *key, const PRESPsServiceMatchingRO *ro,
    const PRESPsServiceMatchingRW *initial, REDAExclusiveArea *recordArea,
    REDAWeakReference *matchOut, REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Reliability activity of a linked writer (PsServiceWriterActivity.cpp).
 * The reliable writer service calls these through the service's writer
 * activity listener (listenerData the service) on the thread that drives
 * it (a receive thread or the event thread), holding none of the
 * service's records. A remote reader is named by the reader information
 * linking gave the writer service: the match record's weak reference in
 * "pres writer matching remote reader", then the channel. Every message
 * has the context of the function's name. */

/* Points the four slots of the service's writer activity listener and the
 * two of its writer status listener at the bodies below (the service's
 * creation calls it once the records are filled). */
void PRESPsService_installWriterActivityListener(PRESPsService *service);

/* The reader stopped (inactive) or resumed (active) making progress. A
 * match in state 1 becomes 2 (inactive), one with bit 0x2 becomes 1
 * (active); a match whose report reached the writer's statuses updates
 * its reliable-reader activity status ("writer liveliness change to
 * BECAME_INACTIVE" / "BECAME_ACTIVE" at the content level); a writer
 * whose history tracks remote readers tells it of a reader with a
 * non-zero tracking value (the remote reader's historyTracking) with
 * active 0 or 1 on the match's channel. A match already in the state
 * asked changes nothing, but the inactive call still prints the writer
 * status report (PRESPsService_logWriterStatusInfo, reason 0) when the
 * remote-status bit (0x8) of the log is on. Returns: 1 when the match
 * was handled; 0 for a match in state bit 0x40000000 (silently), a gone
 * match, writer or remote reader, a writer no longer enabled, or a
 * history refusing ("!assert active remote reader" / "inactive remote
 * reader"; the new state stays) (logged). */
int PRESPsService_writerActivityListenerOnRemoteReaderInactive(
    const COMMENDWriterActivityListener *listener, const void *remoteReaderRO, REDAWorker *worker);
int PRESPsService_writerActivityListenerOnRemoteReaderActive(
    const COMMENDWriterActivityListener *listener, const void *remoteReaderRO, REDAWorker *worker);

/* The writer status report about the remote reader readerGuid of the
 * writer rw, printed through the log's debug printer when the
 * remote-status bit (0x8) of the log is on: the reason's line
 * ("PRESPsService_logWriterStatusInfo:Deactivating remote reader" or
 * ":Timeout due to remote reader", the latter with the remote
 * participant's name), the local writer's name and GUID, its first
 * available number per session, its unacknowledged sample count, then
 * the remote reader's name, GUID, lowest unacknowledged number per session
 * (from the reliable writer service's statistics of each session's
 * registration), max samples and locators. Best effort: a failure ends
 * the report after its message. matchState is not printed. Requires: rw
 * open (its area held) by the caller, which may hold the match and
 * writer cursors (PsServiceWriterStatusReport.cpp). */
constexpr int32_t PRES_PS_SERVICE_WRITER_STATUS_DEACTIVATED = 0;
constexpr int32_t PRES_PS_SERVICE_WRITER_STATUS_TIMEOUT = 1;
void PRESPsService_logWriterStatusInfo(PRESPsService *service, const PRESPsServiceWriterRW *rw,
                                       int32_t matchState, const MIGRtpsGuid *readerGuid,
                                       int32_t reason, REDAWorker *worker);

/* The writer's acknowledgment mode changed: someNonAckingReader becomes
 * the writer's keep-duration mode and the history's sessions of the
 * handle's session index are switched with positive acknowledgment
 * expected someAckingReader. Returns: 1, or 0 for a gone or disabled
 * writer or a history refusing the mode ("!setAckMode"; the stored mode
 * is kept). */
int PRESPsService_writerActivityListenerOnRemoteReaderAckModeChanged(
    const COMMENDWriterActivityListener *listener, const COMMENDWriterHandle *writerHandle,
    int32_t someAckingReader, int32_t someNonAckingReader, REDAWorker *worker);

/* When to answer a NACK of the reader: from the writer's minimum and
 * maximum NACK response delays (PRESPsService_getResponseDelay). Returns:
 * 1 with *firstTime and *window set, or 0: answer at once (both delays 0)
 * or failure (logged). */
int PRESPsService_writerActivityListenerOnStateRequest(
    const COMMENDWriterActivityListener *listener, JIXNtpTime *firstTime, JIXNtpTime *window,
    const JIXNtpTime *now, const void *remoteReaderRO, REDAWorker *worker);

/* A writer-locator pair of the writer of writerHandle was made or
 * removed: told to the service's status listener's new-pair or
 * deleted-pair function, when installed, with the writer's GUID, after
 * the writer's record was closed (opened through the second writer
 * cursor). Writers whose object id has bit 0x80 (built-in) report
 * nothing. Returns: 1, or 0 for a gone or disabled writer (logged). */
int PRESPsService_writerStatusListenerOnNewWriterLocatorPair(
    const COMMENDWriterStatusListener *listener, const COMMENDWriterHandle *writerHandle,
    uint32_t writerOid, const JIXNetioLocator *locator, REDAWorker *worker);
int PRESPsService_writerStatusListenerOnDeletedWriterLocatorPair(
    const COMMENDWriterStatusListener *listener, const COMMENDWriterHandle *writerHandle,
    uint32_t writerOid, const JIXNetioLocator *locator, REDAWorker *worker);

/* A response delay in [minimum, maximum] from now: false when both are 0.
 * Else *firstTime = now + minimum (infinite when either of the two is;
 * an infinite maximum does not make it infinite) and *window =
 * maximum - minimum, 0 when minimum is infinite or maximum is below it.
 * Returns: true when there is a delay. */
bool PRESPsService_getResponseDelay(JIXNtpTime *firstTime, JIXNtpTime *window,
                                    const JIXNtpTime &now, const JIXNtpTime &minimum,
                                    const JIXNtpTime &maximum);

#endif
