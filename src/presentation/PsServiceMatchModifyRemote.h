/* PsServiceMatchModifyRemote: the matches of a remote endpoint that
 * discovery asserted again with changed data (or whose locators changed
 * reachability) judged again, and the service's listings, locator copies
 * and reachability updates of its remote endpoint tables.
 *
 * - PsServiceMatchModifyRemoteWriter.cpp: a changed remote writer against
 *   the local readers it has match records with.
 * - PsServiceMatchModifyRemoteReader.cpp: a changed remote reader against
 *   the local writers it has match records with.
 * - PsServiceRemoteEndpointList.cpp: stepping through the remote writers
 *   and readers for the discovered-endpoint listings, and the locator
 *   reachability of a remote participant's endpoints.
 *
 * How a pair is judged again. Each pair is decided from the remote
 * endpoint's data as they are now and the pair's records as they are:
 * - a matched pair that no longer matches is undone as a removed remote
 *   endpoint's pair is (PsServiceMatchRemove.h: channels withdrawn from
 *   the reliability services, queues given back, liveliness and matched
 *   statuses down, the deleted-pair callback) and then linked again as a
 *   new pair (PsServiceLink.h), which leaves it unmatched and reports the
 *   incompatible QoS when the QoS check refused it;
 * - an unmatched pair that now matches loses its empty records and is
 *   linked again as a new pair (registration, NEW ACTIVE, new-pair
 *   callback);
 * - a pair that stays matched is refreshed in place: every registered
 *   channel asserted again with the reliability services with the current
 *   locators and settings, and (reader side) a changed lifespan applied to
 *   the channel's remote writer queue; no status changes.
 * The decisions are taken with the match table locked; the undoing and
 * the linking run after the walk, each taking the cursors of its own.
 *
 * Layer: presentation. Threads: the modify operations on the
 * participant's event thread (the modify-remote event); the listings on
 * the application thread inside the walk's table lock; the reachability
 * updates on the receive thread that dispatched the report. Ownership:
 * the records are the tables'; nothing is returned but copies. */
#ifndef PRESENTATION_PSSERVICEMATCHMODIFYREMOTE_H
#define PRESENTATION_PSSERVICEMATCHMODIFYREMOTE_H

#include "presentation/ParticipantTopic.h"
#include "presentation/PsServiceImpl.h"
#include "presentation/PsServiceIterator.h"
#include "presentation/PsServiceMatching.h"

#include "datastruct/Cursor.h"
#include "datastruct/CursorFrame.h"
#include "datastruct/Worker.h"
#include "netio/Locator.h"
#include "platform/NtpTime.h"

#include <cstdint>
#include <cstring>

/* Judges again every match of the remote writer of storage (its record's
 * reference and object id) with a local reader, as the header describes.
 * A vanished or not ready writer, a writer without match records, a
 * vanished local reader (local-status line) or one not enabled: nothing
 * for it, success. A kept channel of a reliable pair is asserted again
 * with the reliable reader service ("assert remote ... reliable reader");
 * a best-effort one is not. When the writer's lifespan-changed flag is
 * set, each kept channel's remote writer queue whose lifespan differs gets
 * the writer's lifespan (reader conditions updated at once) and the live
 * record's flag is cleared. now is the event's time. Every message has
 * the context "PRESPsService_modifyRemoteWriterInRrwTable".
 * Returns: 1, or 0 (logged; the pairs done so far stay done). */
int PRESPsService_modifyRemoteWriterInRrwTable(PRESPsService *service,
                                               const PRESPsServiceEndpointEventStorage *storage,
                                               const JIXNtpTime *now, REDAWorker *worker);

/* Judges again every match of the remote reader of storage with a local
 * writer, as the header describes. A pair that stays matched keeps its
 * state and reported flag; its content filter policy is rebuilt from the
 * reader's current filter: a dropped filter gives the filter index back,
 * removes the pair's filtered record and makes every writer service
 * invalidate the reader's filter right before the reader is asserted
 * again; every channel is asserted again with the writer services with
 * the reader's current locators ("assert remote ... writer"). The context
 * is "PRESPsService_modifyRemoteReaderInWrrTable". Returns: 1, or 0
 * (logged). */
int PRESPsService_modifyRemoteReaderInWrrTable(PRESPsService *service,
                                               const PRESPsServiceEndpointEventStorage *storage,
                                               REDAWorker *worker);

/* ------------------------------------------------------------------------
 * The walk both modify operations share */

/* The worker's cursors of the three tables of a walk: the local
 * endpoints', the match table (locked) and the remote endpoints'. */
struct PRESPsServiceModifyWalkTables {
    REDACursorPerWorker *local;
    const char *localTable;
    REDACursorPerWorker *match;
    const char *matchTable;
    REDACursorPerWorker *remote;
    const char *remoteTable;
};

/* Outcomes of a walk's visit of one match record. */
enum class PRESPsServiceModifyVisit { FAIL, NEXT, STOP };

/* Starts the three cursors (the match table locked), goes to the remote
 * endpoint wr (gone: a remote-status line), copies its key (*guidOut),
 * read-only area (*roOut) and mutable area (*snapshot, once), and, when
 * it is ready (asserted), visits (visit(local cursor, match cursor,
 * remote cursor, key, read-only area)) the match records from *from (its
 * GUID, then object id 0, when *from is all zero) while their remote GUID
 * is the endpoint's. A STOP leaves *from at the record visited last, not
 * done. The cursors are finished before returning. Messages under
 * context. Returns: -1 on failure (logged), 0 when the endpoint is gone or
 * not ready, 1 after the walk. */
template <typename RemoteRO, typename RemoteRW, typename Visit>
int PRESPsService_walkChangedRemoteEndpoint(PRESPsService *service,
                                            const PRESPsServiceModifyWalkTables &t,
                                            const REDAWeakReference &wr, const char *context,
                                            MIGRtpsGuid *guidOut, const RemoteRO **roOut,
                                            RemoteRW *snapshot, PRESPsServiceMatchKey *from,
                                            Visit visit, REDAWorker *worker)
{
    (void)service;
    REDACursorFrameOf<3> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    REDACursor *lc = frame.start(t.local, t.localTable);
    if (lc == nullptr) return -1;
    REDACursor *mc = frame.start(t.match, t.matchTable, true);
    if (mc == nullptr) return -1;
    REDACursor *rc = frame.start(t.remote, t.remoteTable);
    if (rc == nullptr) return -1;
    if (!frame.gotoReference(rc, &wr, t.remoteTable, JIX_LOG_BIT_REMOTE)) return 0;
    const auto *key = static_cast<const MIGRtpsGuid *>(REDACursor_getKeyFnc(rc));
    *roOut = static_cast<const RemoteRO *>(REDACursor_getReadOnlyAreaFnc(rc));
    if (key == nullptr || *roOut == nullptr) {
        PRESPsService_logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, t.remoteTable);
        return -1;
    }
    *guidOut = *key;
    if (!REDACursor_copyReadWriteArea(rc, nullptr, snapshot, static_cast<int>(sizeof *snapshot),
                                      0, 0)) {
        PRESPsService_logError(context, &REDA_LOG_CURSOR_COPY_FAILURE_s, t.remoteTable);
        return -1;
    }
    if (!snapshot->asserted) return 0;
    if (from->localOid == 0 && from->remoteGuid.objectId == 0) *from = {*guidOut, 0};
    for (int at = REDACursor_gotoKeyLargerOrEqual(mc, nullptr, from); at;
         at = REDACursor_gotoNextFnc(mc)) {
        const auto *k = static_cast<const PRESPsServiceMatchKey *>(REDACursor_getKeyFnc(mc));
        const auto *ro =
            static_cast<const PRESPsServiceMatchingRO *>(REDACursor_getReadOnlyAreaFnc(mc));
        if (k == nullptr || ro == nullptr) {
            PRESPsService_logError(context, &JIX_LOG_GET_FAILURE_s, t.matchTable);
            return -1;
        }
        if (std::memcmp(&k->remoteGuid, guidOut, sizeof *guidOut) != 0) break;
        const PRESPsServiceMatchKey keyCopy = *k;
        const PRESPsServiceMatchingRO roCopy = *ro;
        const PRESPsServiceModifyVisit next = visit(lc, mc, rc, keyCopy, roCopy);
        if (next == PRESPsServiceModifyVisit::FAIL) return -1;
        if (next == PRESPsServiceModifyVisit::STOP) {
            *from = keyCopy;
            break;
        }
    }
    return 1;
}

/* ------------------------------------------------------------------------
 * Listings (PsServiceRemoteEndpointList.cpp) */

/* The next listed remote writer of the walk iterator (begun with
 * PRESPsService_beginGetRemoteWriters, table locked): skips the records
 * of the local participant unless includeOwn, the removed ones (asserted
 * 0) and builtin endpoints (bit 0x80 of the kind octet). *failReason (may
 * be NULL): PRES_RETCODE_OK at the end of the table or with a handle,
 * PRES_RETCODE_ERROR on a failure (logged "!modify pres psRemoteWriter").
 * Returns: true with *handleOut written (DDS_InstanceHandle_fromGuid of
 * the endpoint's GUID); false at the end (the next call starts again from
 * the top) or on failure. */
bool PRESPsService_getNextRemoteWriter(PRESPsService *service, int *failReason,
                                       int32_t includeOwn, PRESPsServiceIterator *iterator,
                                       DDS_InstanceHandle_t *handleOut, REDAWorker *worker);
/* The same for remote readers ("pres psRemoteReader"). */
bool PRESPsService_getNextRemoteReader(PRESPsService *service, int *failReason,
                                       int32_t includeOwn, PRESPsServiceIterator *iterator,
                                       DDS_InstanceHandle_t *handleOut, REDAWorker *worker);

/* Whether the remote writer or reader guid (told apart by the kind of
 * its object id) is asserted in the publish-subscribe service (given by
 * its slot table, as the participant's service list holds it; callers of
 * other layers do not see the service's record): builtin and own endpoints
 * count too; a record kept after its removal (asserted 0) does not.
 * Threads: any, with its own worker; no table lock.
 * Returns: 1 asserted, 0 not (or the kind is no endpoint's), -1 when the
 * table could not be read (logged). */
int PRESPsService_isRemoteEndpointAsserted(PRESService *service, const MIGRtpsGuid *guid,
                                           REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Locator reachability (PsServiceRemoteEndpointList.cpp) */

/* Sets each of the count (0 to PRES_LOCATOR_LIST_MAX) locators' loss
 * probability (lossProbability[i] for locators[i]) to 0 when the locator
 * is in reachable, else to 1; *changed (may be NULL) 1 when any stored
 * value differed (a NaN always differs), else 0. Each value is stored as
 * an atomic word: the remote records that hold them are copied without
 * their area. Returns: true. */
bool PRESPsService_updateLossProbability(const JIXNetioLocator *locators, float *lossProbability,
                                         int32_t count, int32_t *changed,
                                         const JIXNetioLocatorInlineList *reachable);

/* Applies reachable (the locators of the remote participant of prefix,
 * its first three words, that were found reachable; its object id is
 * ignored) to the unicast locators of each of its
 * remote writers, with the table locked: the service-request writers
 * 0x00020082 and 0xff020082 are left alone; each writer with a changed
 * loss probability (line "Detected locator reachability change for remote
 * writer ..." at the local-status level) gets one modify-remote event.
 * Returns: true, or false (logged; a failed event post ends the walk). */
bool PRESPsService_updateRemoteWritersLocatorsLossProbability(
    PRESPsService *service, const MIGRtpsGuid *prefix,
    const JIXNetioLocatorInlineList *reachable, REDAWorker *worker);
/* The same for remote readers, multicast then unicast locators; only the
 * service-request reader 0x00020087 is left alone. */
bool PRESPsService_updateRemoteReadersLocatorsLossProbability(
    PRESPsService *service, const MIGRtpsGuid *prefix,
    const JIXNetioLocatorInlineList *reachable, REDAWorker *worker);
/* The remote participant of prefix (its first three words) announced
 * other default unicast or multicast locators: each of its user remote
 * writers and readers whose unicast locators were derived from its
 * participant's takes the participant's new ones, each of its readers
 * whose multicast locators were derived takes the new multicast ones
 * (readers' with the first encapsulation when a locator names none, as
 * their assertion gives them), and each that changed (again: each with a
 * derived list, changed or not, as after a failed try) gets one
 * modify-remote event, which
 * asserts its channels again with the reliability services. Endpoints
 * that announced locators of their own are left alone. Returns: true,
 * or false (logged; a failed event post ends the walk). */
bool PRESPsService_updateRemoteEndpointsDerivedLocators(PRESPsService *service,
                                                        const MIGRtpsGuid *prefix, bool again,
                                                        REDAWorker *worker);
/* A reachability report of the remote participant of prefix: a
 * local-status line, the readers, then (when they succeeded) the writers.
 * unused is ignored. Returns: true, or false (logged "!update readers
 * locator reachability" or "!update writers locator reachability"). */
bool PRESPsService_dispatchLocatorReachability(PRESPsService *service, void *unused,
                                               const MIGRtpsGuid *prefix,
                                               const JIXNetioLocatorInlineList *reachable,
                                               REDAWorker *worker);

#endif
