/* PsWriterResend: resending a writer's last sample (PsReaderWriter.h,
 * PRESPsWriter_resend), the event on the participant's event thread
 * that sends it (PRESPsService_installWriterResendListener), and the
 * writer's matched destinations (PRESPsWriter_getMatchedDestinations). The
 * participant announcer asks for it when its participant is enabled and
 * when it learns a new destination, so the first announcements go out
 * several times at short random intervals before the periodic ones.
 *
 * Design notes.
 * 1. A writer has at most one resend to all of its destinations pending:
 *    its count and window live in the writer's record (PRESPsWriterResend
 *    State) and its event's storage is {writer, epoch 0, no list}, so the
 *    event generator's compare length (the padded reference and the epoch,
 *    20 octets) folds every later such request into that one event.
 * 2. A resend to explicit locators gets a list of its own (from the
 *    service's resendListPool, holding its own count) and the writer's
 *    epoch raised by one, never 0, so its event is never folded into
 *    another. It leaves the pending resend to all destinations alone: that
 *    event's epoch is 0 and is not compared with the writer's epoch, so a
 *    newly discovered peer does not cut the initial announcements short.
 *    Each list keeps its own window; the writer's record keeps that of
 *    the resend to all destinations.
 * 3. The event owns its list: it gives it back when it drops itself; the
 *    lists of events still pending when the service goes are reclaimed
 *    with the pool.
 * 4. Locators are handed to the stateless writer service with the sample;
 *    the best-effort and reliable services take no locator list, so only
 *    stateless writers take a resend to explicit locators. */
#include "presentation/PsReaderWriter.h"

#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantLiveliness.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceImpl.h"
#include "presentation/WriterHistoryDriver.h"
#include "reliability/AnonWriterService.h"

#include "platform/Host.h"
#include "platform/Log.h"

#include <cstring>

namespace {

constexpr const char *RESEND_CONTEXT = "PRESPsWriter_resend";
constexpr const char *EVENT_CONTEXT = "PRESPsService_onWriterResendEvent";
constexpr int SUBMODULE = PRES_SUBMODULE_MASK_PS_SERVICE;
constexpr int RESEND_CURSOR = 0;
constexpr int COMPARE_LENGTH = 20; /* the padded reference and the epoch */
constexpr int32_t NO_FILTER_INDEX = 0x7fffffff;

const JIXNtpTime INFINITE_TIME = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
const JIXNtpTime ZERO_TIME = {0, 0};

/* The event storage (design notes 1 and 2): the reference padded to 16
 * octets so the compared head is the same on 32-bit builds. */
struct ResendStorage {
    alignas(8) uint8_t writer[16];
    uint32_t epoch;
    uint32_t reserved;
    PRESPsWriterResendList *list; /* NULL: to every destination */
};
static_assert(sizeof(REDAWeakReference) <= 16, "the reference fits the compared head");
static_assert(offsetof(ResendStorage, epoch) + sizeof(uint32_t) == COMPARE_LENGTH,
              "the compared head ends with the epoch");
static_assert(sizeof(ResendStorage) <= JIX_EVENT_STORAGE_SIZE, "resend storage");

JIXClock *clockOf(PRESPsService *service)
{
    COMMENDFacade *facade =
        service->participant != nullptr ? PRESParticipant_getFacade(service->participant) : nullptr;
    return facade != nullptr && facade->clock != nullptr ? facade->clock : service->clock;
}

JIXNtpTime readClock(PRESPsService *service)
{
    JIXNtpTime now = {0, 0};
    JIXClock *clock = clockOf(service);
    if (clock != nullptr) clock->getTime(clock, &now);
    return now;
}

int32_t locatorCountOf(const PRESLocatorQosPolicy *list)
{
    return list != nullptr && list->count > 0 ? list->count : 0;
}

/* The delay of one resend: minDelay plus a random part up to maxDelay -
 * minDelay (none when minDelay is infinite); infinite when minDelay is.
 * An infinite maxDelay bounds nothing: the resend comes at minDelay, as
 * the event's later firings do, for a random part drawn up to infinity
 * would schedule the first resend never to come. */
JIXNtpTime drawDelay(const JIXNtpTime &minDelay, const JIXNtpTime &maxDelay)
{
    if (JIXNtpTime_isInfinite(minDelay)) return INFINITE_TIME;
    JIXNtpTime range = ZERO_TIME;
    if (!JIXNtpTime_isInfinite(maxDelay) && JIXNtpTime_compare(maxDelay, minDelay) > 0) {
        range = JIXNtpTime_subtract(maxDelay, minDelay);
    }
    JIXNtpTime random = ZERO_TIME;
    if (!JIXNtpTime_isZeroOrNegative(range)) JIXOsapiHost_generateRandomTime(&random, &range);
    return JIXNtpTime_addSaturating(minDelay, random);
}

/* The writer's record opened through the resend cursor on frame (NULL:
 * logged under the frame's context). */
PRESPsServiceWriterRW *openWriter(REDACursorFrame &frame, REDACursor **cursor,
                                  PRESPsService *service, const REDAWeakReference *wr)
{
    return static_cast<PRESPsServiceWriterRW *>(
        PRESPsService_openRecordOnFrame(frame, service->writerCursor[RESEND_CURSOR], wr,
                                        PRES_PS_SERVICE_TABLE_NAME_WRITER, cursor));
}

bool post(PRESPsService *service, const JIXNtpTime &time, const ResendStorage &storage)
{
    uint8_t octets[JIX_EVENT_STORAGE_SIZE] = {};
    std::memcpy(octets, &storage, sizeof storage);
    JIXEventGenerator *generator = PRESPsService_getEventGenerator(service);
    return generator != nullptr &&
           generator->postEvent(generator, &time, &ZERO_TIME,
                                &service->eventListeners.writerResend.listener, octets,
                                COMPARE_LENGTH) != 0;
}

/* Sends the writer's last sample once (steps 4 to 7 of the event): to
 * list's locators, else to every destination of the writer.
 * Returns: false when the event must end (logged); true otherwise, with
 * *sent telling whether a sample went out. */
bool sendLast(PRESPsService *service, PRESPsServiceWriterRW *rw,
              const PRESPsWriterResendList *list, const JIXNtpTime &now, bool *sent,
              REDAWorker *worker)
{
    *sent = false;
    PRESWriterHistoryDriver *driver = rw->historyDriver;
    PRESPsWriterWriteState &w = rw->write;
    if (driver == nullptr || w.capacity < 1 || w.highestSn == nullptr) {
        PRESLog_logContext(JIX_LOG_BIT_WARN, SUBMODULE, EVENT_CONTEXT, &JIX_LOG_GET_FAILURE_s,
                           "last sample");
        return true;
    }
    const int32_t session = 0;
    void *history = nullptr;
    int found = 0;
    COMMENDFilterStatus none;
    std::memset(&none, 0, sizeof none);
    if (!PRESWriterHistoryDriver_requestData(driver, &history, &found, nullptr, nullptr, nullptr,
                                             nullptr, session, NO_FILTER_INDEX, &none, nullptr,
                                             &w.highestSn[session], nullptr, worker)) {
        PRESPsService_logError(EVENT_CONTEXT, &JIX_LOG_ANY_FAILURE_s, "requestData");
        return false;
    }
    if (!found || history == nullptr) {
        PRESLog_logContext(JIX_LOG_BIT_WARN, SUBMODULE, EVENT_CONTEXT, &JIX_LOG_GET_FAILURE_s,
                           "last sample");
        return true;
    }
    const int ok = PRESPsWriter_writeCommendSample(
        service, nullptr, rw, history, session, list != nullptr ? list->locators : nullptr,
        list != nullptr ? list->locatorCount : 0, 1, &INFINITE_TIME, &now, worker);
    PRESWriterHistoryDriver_finish(driver, history, worker);
    *sent = ok != 0;
    return ok != 0;
}

/* The writer's record for a firing of its event. A writer destroyed
 * while its resend was pending leaves a stale reference, and a service
 * going away a removed table: the event then has nothing to send and
 * ends without a line. Returns: the record with *cursor started, or NULL
 * (logged unless the writer is gone). */
PRESPsServiceWriterRW *openWriterForEvent(REDACursor **cursor, PRESPsService *service,
                                          const REDAWeakReference &wr, REDAWorker *worker)
{
    *cursor = nullptr;
    int reason = 0;
    REDACursor *c = nullptr;
    if (!REDACursorPerWorker_assertAndStartCursorFnc(service->writerCursor[RESEND_CURSOR], &c,
                                                     &reason, worker)) {
        if (reason != REDA_FAIL_REASON_TABLE_REMOVED) {
            PRESPsService_logError(EVENT_CONTEXT, &REDA_LOG_CURSOR_START_FAILURE_s,
                                   PRES_PS_SERVICE_TABLE_NAME_WRITER);
        }
        return nullptr;
    }
    if (!REDACursor_gotoWeakReference(c, &reason, &wr)) {
        REDACursor_finish(c);
        if (reason != REDA_FAIL_REASON_STALE_WEAK_REFERENCE) {
            PRESPsService_logError(EVENT_CONTEXT, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                                   PRES_PS_SERVICE_TABLE_NAME_WRITER);
        }
        return nullptr;
    }
    auto *rw = static_cast<PRESPsServiceWriterRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
    if (rw == nullptr) {
        REDACursor_finish(c);
        PRESPsService_logError(EVENT_CONTEXT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                               PRES_PS_SERVICE_TABLE_NAME_WRITER);
        return nullptr;
    }
    *cursor = c;
    return rw;
}

/* One firing: opens the writer's record and sends once (steps 3 to 7).
 * Returns: false when the event must end. */
bool fire(PRESPsService *service, const REDAWeakReference &wr, PRESPsWriterResendList *list,
          const JIXNtpTime &now, JIXNtpTime *minDelay, JIXNtpTime *maxDelay, REDAWorker *worker)
{
    REDACursor *cursor = nullptr;
    PRESPsServiceWriterRW *rw = openWriterForEvent(&cursor, service, wr, worker);
    if (rw == nullptr) return false;
    bool keep = rw->writer.state == PRES_PS_ENTITY_STATE_ENABLED &&
                (list != nullptr ? list->count : rw->resend.count) >= 1;
    bool sent = false;
    if (keep) keep = sendLast(service, rw, list, now, &sent, worker);
    if (keep && sent) {
        if (list != nullptr) {
            --list->count;
        } else {
            --rw->resend.count;
        }
    }
    /* An ending resend to every destination leaves none counted pending,
     * so the next request posts an event instead of joining this one. */
    if (!keep && list == nullptr) rw->resend.count = 0;
    *minDelay = list != nullptr ? list->minDelay : rw->resend.minDelay;
    *maxDelay = list != nullptr ? list->maxDelay : rw->resend.maxDelay;
    REDACursor_finish(cursor);
    return keep && (list == nullptr || list->count > 0);
}

int onWriterResendEvent(const JIXEventGeneratorListener *listener, JIXNtpTime *newTime,
                        JIXNtpTime *newSnooze, const JIXNtpTime *now, const JIXNtpTime *,
                        const JIXNtpTime *, const void *storageArgument, REDAWorker *worker)
{
    PRESPsService *service = reinterpret_cast<const PRESPsServiceEventListener *>(listener)->service;
    ResendStorage storage;
    std::memcpy(&storage, storageArgument, sizeof storage);
    PRESPsWriterResendList *list = storage.list;
    REDAWeakReference wr;
    std::memcpy(&wr, storage.writer, sizeof wr);
    JIXNtpTime minDelay = ZERO_TIME;
    JIXNtpTime maxDelay = ZERO_TIME;
    bool keep = false;
    if (PRESPsService_isEnabled(service)) {
        /* A send to explicit locators reads the stateless writer service's
         * reader table, whose area ranks before the publisher's: it is
         * taken first (design note 5). */
        const bool table = list != nullptr;
        if (table && !REDAWorker_enterExclusiveArea(worker, nullptr, service->tableEA)) {
            PRESPsService_logError(EVENT_CONTEXT, &REDA_LOG_WORKER_ENTER_EXCLUSIVE_AREA_FAILURE_s,
                                   REDAWorker_getName(worker));
        } else {
            keep = fire(service, wr, list, *now, &minDelay, &maxDelay, worker);
            if (table) REDAWorker_leaveExclusiveArea(worker, nullptr, service->tableEA);
        }
    }
    if (!keep) {
        /* Every drop gives the list back (design note 3). */
        if (list != nullptr) REDAFastBufferPool_returnBuffer(service->resendListPool, list);
        return 0;
    }
    *newTime = JIXNtpTime_addSaturating(*now, minDelay);
    *newSnooze = ZERO_TIME;
    if (!JIXNtpTime_isInfinite(minDelay) && !JIXNtpTime_isInfinite(maxDelay) &&
        JIXNtpTime_compare(maxDelay, minDelay) > 0) {
        const JIXNtpTime range = JIXNtpTime_subtract(maxDelay, minDelay);
        JIXOsapiHost_generateRandomTime(newSnooze, &range);
    }
    /* Without a list the event stays after its last resend and ends at
     * its next firing (its count is 0 then), so a request in between
     * finds it to fold into. */
    return 1;
}

}  // namespace

void PRESPsService_installWriterResendListener(PRESPsService *service)
{
    service->eventListeners.writerResend = {{onWriterResendEvent}, service};
}

int PRESPsWriter_resend(PRESPsWriter *writer, int32_t *failReason, const JIXNtpTime *minDelay,
                        const JIXNtpTime *maxDelay, int32_t count,
                        const PRESLocatorQosPolicy *unicastLocators,
                        const PRESLocatorQosPolicy *multicastLocators, REDAWorker *worker)
{
    if (failReason != nullptr) *failReason = PRES_RETCODE_ERROR;
    if (writer == nullptr || writer->service == nullptr || minDelay == nullptr ||
        maxDelay == nullptr) {
        PRESPsService_logError(RESEND_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    if ((maxDelay->sec == 0 && maxDelay->frac == 0) || count == 0) return 1;
    PRESPsService *service = writer->service;
    const int32_t unicastCount = locatorCountOf(unicastLocators);
    const int32_t multicastCount = locatorCountOf(multicastLocators);
    const bool listed = unicastCount > 0 || multicastCount > 0;
    /* a list holds at most PRES_LOCATOR_LIST_MAX: a larger count is
     * refused below before a locator is read */
    const bool listsFit =
        unicastCount <= PRES_LOCATOR_LIST_MAX && multicastCount <= PRES_LOCATOR_LIST_MAX;

    REDACursor *cursor = nullptr;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, RESEND_CONTEXT, worker);
    PRESPsServiceWriterRW *rw = openWriter(frame, &cursor, service, &writer->selfWR);
    if (rw == nullptr) return 0;
    if (rw->writer.state != PRES_PS_ENTITY_STATE_ENABLED) {
        PRESPsService_logDestroyed(PRES_PS_SERVICE_TABLE_NAME_WRITER, RESEND_CONTEXT);
        frame.finish();
        return 0;
    }
    const JIXNtpTime now = readClock(service);
    rw->write.lastWriteTime = now;
    if ((rw->writer.guid.objectId & 0x80u) == 0 && service->participant != nullptr) {
        PRESParticipant_updateLivelinessI(service->participant, &now);
    }

    PRESPsWriterResendState &pending = rw->resend;
    const PRESPsWriterResendState before = pending; /* a failed post leaves it so */
    ResendStorage storage;
    std::memset(&storage, 0, sizeof storage);
    std::memcpy(storage.writer, &writer->selfWR, sizeof writer->selfWR);
    if (!listed) {
        const bool contained = pending.count != 0 &&
                               JIXNtpTime_compare(pending.maxDelay, *maxDelay) <= 0 &&
                               JIXNtpTime_compare(*minDelay, pending.minDelay) <= 0;
        if (count > pending.count) pending.count = count;
        if (contained) {
            frame.finish();
            return 1;
        }
    } else {
        /* Design note 4. */
        if ((rw->qos.flags & 0x2u) == 0 || !listsFit) {
            PRESPsService_logError(RESEND_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE_s,
                                   "locators for a stateless writer, at most 16 a list");
            frame.finish();
            return 0;
        }
        auto *list = static_cast<PRESPsWriterResendList *>(
            REDAFastBufferPool_getBuffer(service->resendListPool));
        if (list == nullptr) {
            PRESPsService_logError(RESEND_CONTEXT, &JIX_LOG_GET_FAILURE_s, "locator list");
            frame.finish();
            return 0;
        }
        std::memset(list, 0, sizeof *list);
        list->minDelay = *minDelay;
        list->maxDelay = *maxDelay;
        list->count = count;
        for (int32_t i = 0; i < unicastCount; ++i) {
            list->locators[list->locatorCount++] = unicastLocators->locators[i];
        }
        for (int32_t i = 0; i < multicastCount; ++i) {
            list->locators[list->locatorCount++] = multicastLocators->locators[i];
        }
        if (++pending.epoch == 0) pending.epoch = 1; /* design note 2 */
        storage.epoch = pending.epoch;
        storage.list = list;
    }
    if (storage.list == nullptr) {
        pending.minDelay = *minDelay;
        pending.maxDelay = *maxDelay;
    }
    const JIXNtpTime at = JIXNtpTime_addSaturating(now, drawDelay(*minDelay, *maxDelay));
    if (!post(service, at, storage)) {
        PRESPsService_logError(RESEND_CONTEXT, &JIX_LOG_ADD_FAILURE_s, "event");
        pending = before;
        if (storage.list != nullptr) {
            REDAFastBufferPool_returnBuffer(service->resendListPool, storage.list);
        }
        frame.finish();
        return 0;
    }
    frame.finish();
    return 1;
}

int32_t PRESPsWriter_getMatchedDestinations(PRESPsWriter *writer, JIXNetioLocator *locators,
                                            int32_t capacity, REDAWorker *worker)
{
    static const char *const context = "PRESPsWriter_getMatchedDestinations";
    if (writer == nullptr || writer->service == nullptr) {
        PRESPsService_logError(context, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    if (!PRESPsWriter_lock(writer, worker)) {
        PRESPsService_logError(context, &JIX_LOG_GET_FAILURE_s, "PRESPsWriter_lock");
        return 0;
    }
    PRESPsService *service = writer->service;
    if (locators == nullptr || capacity < 0) capacity = 0;
    int32_t total = 0;
    REDACursor *cursor = nullptr;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    PRESPsServiceWriterRW *rw = openWriter(frame, &cursor, service, &writer->selfWR);
    if (rw != nullptr && PRESPsService_isDestroyedState(rw->writer.state)) {
        PRESPsService_logDestroyed(PRES_PS_SERVICE_TABLE_NAME_WRITER, context);
    } else if (rw != nullptr && rw->sessions.registration != nullptr) {
        int32_t bestEffort = 0;
        COMMENDWriterService *bew = service->beWriterService;
        if (bew == nullptr ||
            !bew->getMatchedDestinations(bew, &bestEffort, capacity > 0 ? locators : nullptr,
                                         capacity, &rw->sessions.registration[0].bestEffort,
                                         worker)) {
            PRESPsService_logError(context, &JIX_LOG_GET_FAILURE_s, "bew getMatchedDestinations");
        }
        total = bestEffort;
        if (rw->qos.reliable) {
            const int32_t copied = bestEffort < capacity ? bestEffort : capacity;
            const int32_t room = capacity - copied;
            int32_t reliable = 0;
            COMMENDWriterService *srw = service->srWriterService;
            if (srw == nullptr ||
                !srw->getMatchedDestinations(srw, &reliable, room > 0 ? locators + copied : nullptr,
                                             room, &rw->sessions.registration[0].reliable,
                                             worker)) {
                PRESPsService_logError(context, &JIX_LOG_GET_FAILURE_s,
                                       "srw getMatchedDestinations");
            }
            total += reliable;
        }
    }
    if (rw != nullptr) frame.finish();
    if (!PRESPsWriter_unlock(writer, worker)) {
        PRESPsService_logError(context, &JIX_LOG_GET_FAILURE_s, "PRESPsWriter_unlock");
    }
    return total;
}

namespace {

/* Calls change(service, registration) with writer's registration in the
 * anonymous writer service, after the writer's record is left (the
 * service enters its own areas, as for every other caller of it);
 * prepare(rw) first reads what change needs of the record.
 * Returns: change's result, or 0 for a writer that is not enabled or not
 * stateless (logged). */
template <typename Prepare, typename Change>
int changeStateless(PRESPsWriter *writer, const char *context, Prepare prepare, Change change,
                    REDAWorker *worker)
{
    PRESPsService *service = writer->service;
    COMMENDWriterService *anonymous = service->anonWriterService;
    REDACursor *cursor = nullptr;
    REDACursorFrameOf<1> frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker);
    PRESPsServiceWriterRW *rw = openWriter(frame, &cursor, service, &writer->selfWR);
    if (rw == nullptr) return 0;
    if (rw->writer.state != PRES_PS_ENTITY_STATE_ENABLED) {
        PRESPsService_logDestroyed(PRES_PS_SERVICE_TABLE_NAME_WRITER, context);
        frame.finish();
        return 0;
    }
    if (anonymous == nullptr || rw->sessions.anonymousRegistration.manager == nullptr) {
        PRESPsService_logError(context, &JIX_LOG_GET_FAILURE_s, "stateless registration");
        frame.finish();
        return 0;
    }
    prepare(*rw);
    const REDAWeakReference registration = rw->sessions.anonymousRegistration;
    frame.finish();
    return change(anonymous, registration);
}

}  // namespace

int PRESPsWriter_assertStatelessDestinations(PRESPsWriter *writer,
                                             JIXNetioDestinationList *destinations,
                                             const MIGRtpsGuid *readerGuid, REDAWorker *worker)
{
    static const char *const context = "PRESPsWriter_assertStatelessDestinations";
    if (writer == nullptr || writer->service == nullptr || destinations == nullptr ||
        readerGuid == nullptr) {
        PRESPsService_logError(context, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    /* the service reads the list under its own area */
    return changeStateless(
        writer, context, [](const PRESPsServiceWriterRW &) {},
        [&](COMMENDWriterService *anonymous, const REDAWeakReference &registration) {
            COMMENDAnonWriterServiceRemoteReaderProperty property = {destinations};
            REDAWeakReference reader = REDA_WEAK_REFERENCE_INVALID;
            int32_t existed = 0;
            const int ok = anonymous->assertRemoteReader(anonymous, &reader, &existed,
                                                         &registration, nullptr, readerGuid,
                                                         readerGuid, 0, nullptr, &property, worker);
            if (!ok) PRESPsService_logError(context, &JIX_LOG_ASSERT_FAILURE_s, "destinations");
            return ok;
        },
        worker);
}

int PRESPsWriter_setStatelessDomainBroadcast(PRESPsWriter *writer, const JIXNetioLocator *locator,
                                             REDAWorker *worker)
{
    static const char *const context = "PRESPsWriter_setStatelessDomainBroadcast";
    if (writer == nullptr || writer->service == nullptr) {
        PRESPsService_logError(context, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    COMMENDAnonWriterServiceWriterProperty property;
    return changeStateless(
        writer, context,
        [&](const PRESPsServiceWriterRW &rw) {
            /* the rest as enabling gave it, so only the destination changes */
            PRESPsService_fillAnonWriterServiceProperty(&property, &rw);
            if (locator != nullptr) property.domainBroadcastLocator = *locator;
        },
        [&](COMMENDWriterService *anonymous, const REDAWeakReference &registration) {
            const int ok = anonymous->setWriterProperty(anonymous, &registration, &property, worker);
            if (!ok) PRESPsService_logError(context, &JIX_LOG_ANY_FAILURE_s, "set writer property");
            return ok;
        },
        worker);
}
