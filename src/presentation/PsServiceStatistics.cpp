/* PsServiceStatistics: the protocol and cache statuses of local writers
 * and readers (PsServiceEndpoint.h), gathered from the reliability
 * services, the writer history and the reader queues.
 *
 * Design notes.
 * 1. No double counting. A writer's channels are registered once with
 *    the best-effort writer service and (reliable writer) once with the
 *    reliable one; every registration keeps its own counters, so the sum
 *    over channels and services counts each sample once. The fields that
 *    are not counters (window, sequence numbers, GUIDs) are not summable
 *    and come from channel 0's reliable registration only. A setter
 *    writes channel 0's best-effort registration and resets the reliable
 *    one, so that the sum a get makes gives back what was set. The status
 *    toward one remote reader is the exception: the linking registers
 *    each remote reader with one of the two services only (a reliable
 *    reader of a reliable writer that keeps its reliability with the
 *    reliable one, any other with the best-effort one), and a service
 *    without the reader leaves a set alone, so both are given the status
 *    and it lands where the reader is; a reset there would wipe the
 *    reliable service's counters of a reliable reader and lose what was
 *    set.
 * 2. A reader has one registration in the reader service of its kind; a
 *    reliable reader with a delegated best-effort side has a second one in
 *    the best-effort service, whose counters are added (a matched
 *    writer's: its 13 pairs and its uncommitted count; the sequence
 *    numbers stay the reliable service's). A setter gives that side zeros,
 *    but the status toward one remote writer: the linking registers each
 *    remote writer of such a reader with one side only (an ordinary
 *    writer with the best-effort side, a persistence service's with the
 *    reliable one), and a side without the writer leaves a set alone, so
 *    both sides are given the status, as for a writer's remote reader.
 * 3. Every service and queue is asked through the group's area, which the
 *    endpoint's cursor holds for the whole operation; the services' own
 *    records of the endpoint share that area. */
#include "presentation/PsServiceEndpoint.h"

#include "presentation/CstReaderCollator.h"
#include "presentation/PsServiceReaderQueue.h"
#include "presentation/WriterHistoryDriver.h"

#include <cstddef>
#include <cstring>

namespace {

/* The endpoint-record cursor slot of the application threads' status
 * operations. */
constexpr int STATUS_SLOT = 0;

constexpr int WRITER_COUNTER_WORDS = 30;
constexpr int LOCATOR_COUNTER_WORDS = 20;
constexpr int READER_COUNTER_WORDS = 30;
constexpr int MATCHED_PUBLICATION_PAIR_WORDS = 26;
/* The durability kinds that keep data beyond the writer (a delegated
 * best-effort side needs one). */
constexpr int32_t DURABILITY_TRANSIENT = 2;
constexpr int32_t DURABILITY_PERSISTENT = 3;
/* The service kind of the persistence service, which never delegates. */
constexpr uint32_t SERVICE_KIND_PERSISTENCE = 1;
/* The reason the reliable reader service gives for a refused start. */
constexpr int SERVICE_PRECONDITION_REASON = 3;

const REDASequenceNumber UNKNOWN_SN = {-1, 0xFFFFFFFFu};

static_assert(offsetof(COMMENDWriterProtocolStatistics, send_window_size) ==
                  WRITER_COUNTER_WORDS * sizeof(uint64_t),
              "the writer's counters come first");
static_assert(offsetof(COMMENDMatchedSubscriptionStatistics,
                       first_available_sample_sequence_number) ==
                  WRITER_COUNTER_WORDS * sizeof(uint64_t),
              "the matched subscription's counters come first");
static_assert(sizeof(COMMENDLocatorStatistics) == LOCATOR_COUNTER_WORDS * sizeof(uint64_t),
              "the locator status is its counters");
static_assert(offsetof(COMMENDMatchedPublicationStatistics, firstAvailableSampleSn) ==
                  MATCHED_PUBLICATION_PAIR_WORDS * sizeof(uint64_t),
              "the matched publication's pairs come first");

/* Adds the first words 64-bit counters of from into into (wrapping as the
 * counters do). */
void addCounters(void *into, const void *from, int words)
{
    for (int i = 0; i < words; ++i) {
        uint64_t a, b;
        std::memcpy(&a, static_cast<const char *>(into) + i * sizeof a, sizeof a);
        std::memcpy(&b, static_cast<const char *>(from) + i * sizeof b, sizeof b);
        a += b;
        std::memcpy(static_cast<char *>(into) + i * sizeof a, &a, sizeof a);
    }
}

bool isPresent(const REDAWeakReference &r) { return r.manager != nullptr && r.index != -1; }

void setReason(int *failReason, int value)
{
    if (failReason != nullptr) *failReason = value;
}

/* The initial values (design note 1). */
template <typename Status>
void setUnknownSequenceNumbers(Status *s)
{
    s->first_available_sample_sequence_number = UNKNOWN_SN;
    s->last_available_sample_sequence_number = UNKNOWN_SN;
    s->first_unacknowledged_sample_sequence_number = UNKNOWN_SN;
    s->first_available_sample_virtual_sequence_number = UNKNOWN_SN;
    s->last_available_sample_virtual_sequence_number = UNKNOWN_SN;
    s->first_unacknowledged_sample_virtual_sequence_number = UNKNOWN_SN;
    s->first_unelapsed_keep_duration_sample_sequence_number = UNKNOWN_SN;
}
void initialize(COMMENDWriterProtocolStatistics *s)
{
    std::memset(s, 0, sizeof *s);
    setUnknownSequenceNumbers(s);
}
void initialize(COMMENDMatchedSubscriptionStatistics *s)
{
    std::memset(s, 0, sizeof *s);
    setUnknownSequenceNumbers(s);
}
void initialize(COMMENDLocatorStatistics *s) { std::memset(s, 0, sizeof *s); }

/* What a status keeps besides its counters: copied from channel 0's
 * reliable registration. */
template <typename Status>
void copyOtherFields(Status *into, const Status &from)
{
    constexpr size_t at = WRITER_COUNTER_WORDS * sizeof(uint64_t);
    std::memcpy(reinterpret_cast<char *>(into) + at, reinterpret_cast<const char *>(&from) + at,
                sizeof(Status) - at);
}
void copyOtherFields(COMMENDLocatorStatistics *, const COMMENDLocatorStatistics &) {}

constexpr int counterWords(const COMMENDLocatorStatistics *) { return LOCATOR_COUNTER_WORDS; }
template <typename Status>
constexpr int counterWords(const Status *)
{
    return WRITER_COUNTER_WORDS;
}

/* An open writer or reader record: its cursor on a frame whose lines go
 * under context, finished when the record goes out of scope. */
template <typename Record>
struct Open {
    Open(const char *context, REDAWorker *worker)
            : frame(&PRES_PS_SERVICE_FRAME_LOGGER, context, worker)
    {
    }
    REDACursorFrameOf<1> frame;
    Record *record = nullptr;
};

/* Opens the record of handle h (the first member of its record) through
 * the worker's status cursor of cursors; refuses a NULL handle, argument
 * or worker (logged precondition) and states 2 and 3. */
template <typename Record, typename Handle>
bool openEndpoint(Handle *h, const void *argument, REDACursorPerWorker *const *cursors,
                  const char *table, const char *context, Open<Record> *out, REDAWorker *worker)
{
    if (h == nullptr || argument == nullptr || worker == nullptr) {
        PRESPsService_logError(context, &JIX_LOG_PRECONDITION_FAILURE);
        return false;
    }
    REDACursor *cursor = out->frame.start(cursors[STATUS_SLOT], table);
    REDACursorFrameRecord opened;
    if (cursor == nullptr || !out->frame.open(cursor, &h->selfWR, table, &opened)) return false;
    out->record = static_cast<Record *>(opened.readWrite);
    if (PRESPsService_isDestroyedState(reinterpret_cast<const Handle *>(out->record)->state)) {
        PRESPsService_logDestroyed(table, context);
        return false;
    }
    return true;
}
static_assert(offsetof(PRESPsServiceWriterRW, writer) == 0, "the handle opens the record");
static_assert(offsetof(PRESPsServiceReaderRW, reader) == 0, "the handle opens the record");

bool openWriter(PRESPsWriter *w, const void *argument, const char *context,
                Open<PRESPsServiceWriterRW> *out, REDAWorker *worker)
{
    REDACursorPerWorker *const *cursors = w != nullptr ? w->service->writerCursor : nullptr;
    return openEndpoint(w, argument, cursors, PRES_PS_SERVICE_TABLE_NAME_WRITER, context, out,
                        worker);
}
bool openReader(PRESPsReader *r, const void *argument, const char *context,
                Open<PRESPsServiceReaderRW> *out, REDAWorker *worker)
{
    REDACursorPerWorker *const *cursors = r != nullptr ? r->service->readerCursor : nullptr;
    return openEndpoint(r, argument, cursors, PRES_PS_SERVICE_TABLE_NAME_READER, context, out,
                        worker);
}

/* Logs "!%s" with what under context. Returns: 0. */
int failed(const char *context, const char *what)
{
    PRESPsService_logError(context, &JIX_LOG_ANY_FAILURE_s, what);
    return 0;
}

/* ------------------------------------------------------------------------
 * Writers (design note 1) */

/* The names a writer query logs under. */
struct WriterQueryNames {
    const char *context;
    const char *bestEffort; /* "bew get..." */
    const char *reliable;   /* "srw get..." */
};

/* Sums ask over the channels of w into *out (initialized first). ask(service,
 * status, registration) is the service call. */
template <typename Status, typename Ask>
int sumWriterChannels(PRESPsWriter *w, Status *out, const WriterQueryNames &names, Ask ask,
                      REDAWorker *worker)
{
    if (out == nullptr) {
        PRESPsService_logError(names.context, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    initialize(out);
    Open<PRESPsServiceWriterRW> o(names.context, worker);
    if (!openWriter(w, out, names.context, &o, worker)) return 0;
    PRESPsService *service = w->service;
    const PRESPsServiceWriterRW *rw = o.record;
    const int words = counterWords(out);
    for (int32_t i = 0; i < rw->sessions.count; ++i) {
        const PRESPsServiceWriterSessionRegistration &reg = rw->sessions.registration[i];
        Status one;
        if (isPresent(reg.bestEffort)) {
            initialize(&one);
            if (!ask(service->beWriterService, &one, &reg.bestEffort)) {
                return failed(names.context, names.bestEffort);
            }
            addCounters(out, &one, words);
        }
        if (rw->qos.reliable && isPresent(reg.reliable)) {
            initialize(&one);
            if (!ask(service->srWriterService, &one, &reg.reliable)) {
                return failed(names.context, names.reliable);
            }
            addCounters(out, &one, words);
            if (i == 0) copyOtherFields(out, one);
        }
    }
    return 1;
}

/* What a setter gives channel 0's reliable registration (design note 1). */
enum class ReliableShare {
    INITIAL, /* the initial value: both services have the writer's record */
    STATUS   /* the caller's status: at most one has the remote reader */
};

/* Gives status to channel 0's best-effort registration and share to its
 * reliable one. set(service, status, registration). */
template <typename Status, typename Set>
int setWriterChannelZero(PRESPsWriter *w, const Status *status, ReliableShare share,
                         const WriterQueryNames &names, Set set, REDAWorker *worker)
{
    Open<PRESPsServiceWriterRW> o(names.context, worker);
    if (!openWriter(w, status, names.context, &o, worker)) return 0;
    const PRESPsServiceWriterRW *rw = o.record;
    if (rw->sessions.count < 1 || !isPresent(rw->sessions.registration[0].bestEffort)) {
        return failed(names.context, "writer service registration");
    }
    const PRESPsServiceWriterSessionRegistration &reg = rw->sessions.registration[0];
    if (!set(w->service->beWriterService, status, &reg.bestEffort)) {
        return failed(names.context, names.bestEffort);
    }
    if (rw->qos.reliable && isPresent(reg.reliable)) {
        Status initial;
        initialize(&initial);
        const Status *given = share == ReliableShare::STATUS ? status : &initial;
        if (!set(w->service->srWriterService, given, &reg.reliable)) {
            return failed(names.context, names.reliable);
        }
    }
    return 1;
}

/* ------------------------------------------------------------------------
 * Readers (design note 2) */

bool isKeyless(const PRESPsServiceReaderRW *r)
{
    return PRESPsService_isKeylessQueueKind(r->reader.guid.objectId) != 0;
}

void getQueueStatistics(void *queue, bool keyless, PRESReaderQueueStatistics *out,
                        int isCacheStatus, int clear)
{
    if (keyless) {
        PRESPsReaderQueue_getStatistics(static_cast<PRESPsReaderQueue *>(queue), out,
                                        isCacheStatus, clear);
    } else {
        PRESCstReaderCollator_getStatistics(static_cast<PRESCstReaderCollator *>(queue), out,
                                            isCacheStatus, clear);
    }
}

void setQueueStatistics(void *queue, bool keyless, const PRESReaderQueueStatistics *in)
{
    if (keyless) {
        PRESPsReaderQueue_setStatistics(static_cast<PRESPsReaderQueue *>(queue), in);
    } else {
        PRESCstReaderCollator_setStatistics(static_cast<PRESCstReaderCollator *>(queue), in);
    }
}

/* A reliable reader's delegated best-effort side. */
bool hasDelegatedSide(const PRESPsServiceReaderRW *r)
{
    const int32_t durability = r->qos.durability.kind;
    return r->qos.reliable && r->delegateReliability &&
           (durability == DURABILITY_TRANSIENT || durability == DURABILITY_PERSISTENT) &&
           r->qos.serviceKind != SERVICE_KIND_PERSISTENCE;
}

/* The reader's registration in the service of its own kind, or NULL. */
struct ReaderSide {
    COMMENDReaderService *service;
    const REDAWeakReference *registration;
    const char *name; /* "srr" or "ber" */
};
ReaderSide ownSide(PRESPsService *s, const PRESPsServiceReaderRW *r)
{
    if (r->qos.reliable) return {s->srReaderService, &r->enabled.reliableRegistration, "srr"};
    return {s->beReaderService, &r->enabled.bestEffortRegistration, "ber"};
}
ReaderSide delegatedSide(PRESPsService *s, const PRESPsServiceReaderRW *r)
{
    return {s->beReaderService, &r->enabled.bestEffortRegistration, "ber"};
}
bool available(const ReaderSide &side)
{
    return side.service != nullptr && isPresent(*side.registration);
}

}  // namespace

/* ========================================================================
 * Writer protocol statuses */

int PRESPsWriter_getDataWriterProtocolStatus(PRESPsWriter *w,
                                             PRESDataWriterProtocolStatus *statusOut, int clear,
                                             REDAWorker *worker)
{
    static const WriterQueryNames names = {"PRESPsWriter_getDataWriterProtocolStatus",
                                           "bew getLocalWriterStatistics",
                                           "srw getLocalWriterStatistics"};
    return sumWriterChannels(
        w, statusOut, names,
        [&](COMMENDWriterService *s, PRESDataWriterProtocolStatus *one,
            const REDAWeakReference *reg) {
            return s->getLocalWriterStatistics(s, one, reg, clear, worker);
        },
        worker);
}

int PRESPsWriter_getMatchedSubscriptionDataWriterProtocolStatus(
    PRESPsWriter *w, PRESMatchedSubscriptionProtocolStatus *statusOut,
    const MIGRtpsGuid *remoteReader, int clear, REDAWorker *worker)
{
    static const WriterQueryNames names = {
        "PRESPsWriter_getMatchedSubscriptionDataWriterProtocolStatus",
        "bew getMatchedSubscriptionStatistics", "srw getMatchedSubscriptionStatistics"};
    if (remoteReader == nullptr) {
        PRESPsService_logError(names.context, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    return sumWriterChannels(
        w, statusOut, names,
        [&](COMMENDWriterService *s, PRESMatchedSubscriptionProtocolStatus *one,
            const REDAWeakReference *reg) {
            return s->getMatchedSubscriptionStatistics(s, one, remoteReader, reg, clear, worker);
        },
        worker);
}

int PRESPsWriter_getMatchedSubscriptionDataWriterProtocolStatusByLocator(
    PRESPsWriter *w, PRESMatchedSubscriptionLocatorProtocolStatus *statusOut,
    const JIXNetioLocator *locator, int clear, REDAWorker *worker)
{
    static const WriterQueryNames names = {
        "PRESPsWriter_getMatchedSubscriptionDataWriterProtocolStatusByLocator",
        "bew getMatchedSubscriptionStatisticsByLocator",
        "srw getMatchedSubscriptionStatisticsByLocator"};
    if (locator == nullptr) {
        PRESPsService_logError(names.context, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    return sumWriterChannels(
        w, statusOut, names,
        [&](COMMENDWriterService *s, PRESMatchedSubscriptionLocatorProtocolStatus *one,
            const REDAWeakReference *reg) {
            return s->getMatchedSubscriptionStatisticsByLocator(s, one, locator, reg, clear,
                                                                worker);
        },
        worker);
}

int PRESPsWriter_setDataWriterProtocolStatus(PRESPsWriter *w,
                                             const PRESDataWriterProtocolStatus *status,
                                             REDAWorker *worker)
{
    static const WriterQueryNames names = {"PRESPsWriter_setDataWriterProtocolStatus",
                                           "bew setLocalWriterStatistics",
                                           "srw setLocalWriterStatistics"};
    return setWriterChannelZero(
        w, status, ReliableShare::INITIAL, names,
        [&](COMMENDWriterService *s, const PRESDataWriterProtocolStatus *one,
            const REDAWeakReference *reg) {
            return s->setLocalWriterStatistics(s, one, reg, worker);
        },
        worker);
}

int PRESPsWriter_setMatchedSubscriptionDataWriterProtocolStatus(
    PRESPsWriter *w, const PRESMatchedSubscriptionProtocolStatus *status,
    const MIGRtpsGuid *remoteReader, REDAWorker *worker)
{
    static const WriterQueryNames names = {
        "PRESPsWriter_setMatchedSubscriptionDataWriterProtocolStatus",
        "bew setMatchedSubscriptionStatistics", "srw setMatchedSubscriptionStatistics"};
    if (remoteReader == nullptr) {
        PRESPsService_logError(names.context, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    return setWriterChannelZero(
        w, status, ReliableShare::STATUS, names,
        [&](COMMENDWriterService *s, const PRESMatchedSubscriptionProtocolStatus *one,
            const REDAWeakReference *reg) {
            return s->setMatchedSubscriptionStatistics(s, one, remoteReader, reg, worker);
        },
        worker);
}

int PRESPsWriter_setMatchedSubscriptionDataWriterProtocolStatusByLocator(
    PRESPsWriter *w, const PRESMatchedSubscriptionLocatorProtocolStatus *status,
    const JIXNetioLocator *locator, REDAWorker *worker)
{
    static const WriterQueryNames names = {
        "PRESPsWriter_setMatchedSubscriptionDataWriterProtocolStatusByLocator",
        "bew setMatchedSubscriptionStatisticsByLocator",
        "srw setMatchedSubscriptionStatisticsByLocator"};
    if (locator == nullptr) {
        PRESPsService_logError(names.context, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    /* one locator may carry readers of both services: the reset keeps the
     * sum a get makes at what was set */
    return setWriterChannelZero(
        w, status, ReliableShare::INITIAL, names,
        [&](COMMENDWriterService *s, const PRESMatchedSubscriptionLocatorProtocolStatus *one,
            const REDAWeakReference *reg) {
            return s->setMatchedSubscriptionStatisticsByLocator(s, one, locator, reg, worker);
        },
        worker);
}

/* ========================================================================
 * Reader protocol statuses */

int PRESPsReader_getDataReaderProtocolStatus(PRESPsReader *r,
                                             PRESDataReaderProtocolStatus *statusOut, int clear,
                                             REDAWorker *worker)
{
    static const char *const CONTEXT = "PRESPsReader_getDataReaderProtocolStatus";
    if (statusOut == nullptr) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    std::memset(statusOut, 0, sizeof *statusOut);
    Open<PRESPsServiceReaderRW> o(CONTEXT, worker);
    if (!openReader(r, statusOut, CONTEXT, &o, worker)) return 0;
    const PRESPsServiceReaderRW *rw = o.record;
    if (rw->queue != nullptr) {
        getQueueStatistics(rw->queue, isKeyless(rw), &statusOut->queue, 0, clear);
    }
    const ReaderSide own = ownSide(r->service, rw);
    if (available(own) &&
        !own.service->getLocalReaderStatistics(own.service, &statusOut->service,
                                               own.registration, clear, worker)) {
        failed(CONTEXT, rw->qos.reliable ? "srr getLocalReaderStatistics"
                                         : "ber getLocalReaderStatistics");
        /* a best-effort reader still reports its queue's words */
        return rw->qos.reliable ? 0 : 1;
    }
    const ReaderSide delegated = delegatedSide(r->service, rw);
    if (hasDelegatedSide(rw) && available(delegated)) {
        COMMENDLocalReaderStatistics one;
        std::memset(&one, 0, sizeof one);
        if (!delegated.service->getLocalReaderStatistics(delegated.service, &one,
                                                         delegated.registration, clear, worker)) {
            return failed(CONTEXT, "ber getLocalReaderStatistics");
        }
        addCounters(&statusOut->service, &one, READER_COUNTER_WORDS);
    }
    return 1;
}

int PRESPsReader_getMatchedPublicationDataReaderProtocolStatus(
    PRESPsReader *r, PRESMatchedPublicationProtocolStatus *statusOut,
    const MIGRtpsGuid *remoteWriter, int clear, REDAWorker *worker)
{
    static const char *const CONTEXT = "PRESPsReader_getMatchedPublicationDataReaderProtocolStatus";
    if (statusOut == nullptr || remoteWriter == nullptr) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    std::memset(statusOut, 0, sizeof *statusOut);
    Open<PRESPsServiceReaderRW> o(CONTEXT, worker);
    if (!openReader(r, statusOut, CONTEXT, &o, worker)) return 0;
    const PRESPsServiceReaderRW *rw = o.record;
    const ReaderSide own = ownSide(r->service, rw);
    if (available(own) &&
        !own.service->getMatchedPublicationStatistics(own.service, statusOut, remoteWriter,
                                                      own.registration, clear, worker)) {
        return failed(CONTEXT, rw->qos.reliable ? "srr getMatchedPublicationStatistics"
                                                : "ber getMatchedPublicationStatistics");
    }
    const ReaderSide delegated = delegatedSide(r->service, rw);
    if (hasDelegatedSide(rw) && available(delegated)) {
        COMMENDMatchedPublicationStatistics one;
        std::memset(&one, 0, sizeof one);
        if (!delegated.service->getMatchedPublicationStatistics(
                delegated.service, &one, remoteWriter, delegated.registration, clear, worker)) {
            return failed(CONTEXT, "ber getMatchedPublicationStatistics");
        }
        addCounters(statusOut, &one, MATCHED_PUBLICATION_PAIR_WORDS);
        statusOut->uncommittedSampleCount += one.uncommittedSampleCount;
    }
    return 1;
}

int PRESPsReader_setDataReaderProtocolStatus(PRESPsReader *r,
                                             const PRESDataReaderProtocolStatus *status,
                                             REDAWorker *worker)
{
    static const char *const CONTEXT = "PRESPsReader_setDataReaderProtocolStatus";
    Open<PRESPsServiceReaderRW> o(CONTEXT, worker);
    if (!openReader(r, status, CONTEXT, &o, worker)) return 0;
    const PRESPsServiceReaderRW *rw = o.record;
    if (rw->queue != nullptr) setQueueStatistics(rw->queue, isKeyless(rw), &status->queue);
    const ReaderSide own = ownSide(r->service, rw);
    if (available(own) && !own.service->setLocalReaderStatistics(own.service, &status->service,
                                                                 own.registration, worker)) {
        if (rw->qos.reliable) return failed(CONTEXT, "srr setLocalReaderStatistics");
        failed(CONTEXT, "ber setLocalReaderStatistics");
    }
    const ReaderSide delegated = delegatedSide(r->service, rw);
    if (hasDelegatedSide(rw) && available(delegated)) {
        COMMENDLocalReaderStatistics zero;
        std::memset(&zero, 0, sizeof zero);
        if (!delegated.service->setLocalReaderStatistics(delegated.service, &zero,
                                                         delegated.registration, worker)) {
            failed(CONTEXT, "ber setLocalReaderStatistics");
        }
    }
    return 1;
}

int PRESPsReader_setMatchedPublicationDataReaderProtocolStatus(
    PRESPsReader *r, const PRESMatchedPublicationProtocolStatus *status,
    const MIGRtpsGuid *remoteWriter, REDAWorker *worker)
{
    static const char *const CONTEXT = "PRESPsReader_setMatchedPublicationDataReaderProtocolStatus";
    if (status == nullptr || remoteWriter == nullptr) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    Open<PRESPsServiceReaderRW> o(CONTEXT, worker);
    if (!openReader(r, status, CONTEXT, &o, worker)) return 0;
    const PRESPsServiceReaderRW *rw = o.record;
    const ReaderSide own = ownSide(r->service, rw);
    if (available(own) && !own.service->setMatchedPublicationStatistics(
                              own.service, status, remoteWriter, own.registration, worker)) {
        return failed(CONTEXT, rw->qos.reliable ? "srr setMatchedPublicationStatistics"
                                                : "ber setMatchedPublicationStatistics");
    }
    const ReaderSide delegated = delegatedSide(r->service, rw);
    if (hasDelegatedSide(rw) && available(delegated)) {
        /* design note 2: zeros would wipe an ordinary writer's counters */
        if (!delegated.service->setMatchedPublicationStatistics(
                delegated.service, status, remoteWriter, delegated.registration, worker)) {
            return failed(CONTEXT, "ber setMatchedPublicationStatistics");
        }
    }
    return 1;
}

/* ========================================================================
 * Cache statuses */

int PRESPsWriter_getDataWriterCacheStatus(PRESPsWriter *w, PRESDataWriterCacheStatus *statusOut,
                                          int, REDAWorker *worker)
{
    static const char *const CONTEXT = "PRESPsWriter_getDataWriterCacheStatus";
    if (statusOut == nullptr) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    Open<PRESPsServiceWriterRW> o(CONTEXT, worker);
    if (!openWriter(w, statusOut, CONTEXT, &o, worker)) return 0;
    statusOut->sampleCount = 0;
    statusOut->sampleCountPeak = 0;
    if (o.record->historyDriver == nullptr) return 1;
    VEXA_WriterHistory_Statistics s = {0, 0};
    if (!PRESWriterHistoryDriver_getStatistics(o.record->historyDriver, &s)) {
        return failed(CONTEXT, "WHDriver getStatistics");
    }
    statusOut->sampleCount = s.sampleCount;
    statusOut->sampleCountPeak = s.highestSampleCount;
    return 1;
}

int PRESPsWriter_setDataWriterCacheStatus(PRESPsWriter *w, const PRESDataWriterCacheStatus *status,
                                          REDAWorker *worker)
{
    static const char *const CONTEXT = "PRESPsWriter_setDataWriterCacheStatus";
    Open<PRESPsServiceWriterRW> o(CONTEXT, worker);
    if (!openWriter(w, status, CONTEXT, &o, worker)) return 0;
    if (o.record->historyDriver == nullptr) return failed(CONTEXT, "WHDriver setStatistics");
    const VEXA_WriterHistory_Statistics s = {static_cast<int32_t>(status->sampleCount),
                                             static_cast<int32_t>(status->sampleCountPeak)};
    if (!PRESWriterHistoryDriver_setStatistics(o.record->historyDriver, &s)) {
        return failed(CONTEXT, "WHDriver setStatistics");
    }
    return 1;
}

int PRESPsReader_getDataReaderCacheStatus(PRESPsReader *r, PRESReaderQueueStatistics *statusOut,
                                          int, REDAWorker *worker)
{
    static const char *const CONTEXT = "PRESPsReader_getDataReaderCacheStatus";
    constexpr int SUMMED_WORDS = 3; /* sample count, its peak, the third word */
    if (statusOut == nullptr) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    std::memset(statusOut, 0, sizeof *statusOut);
    Open<PRESPsServiceReaderRW> o(CONTEXT, worker);
    if (!openReader(r, statusOut, CONTEXT, &o, worker)) return 0;
    PRESPsServiceReaderRW *rw = o.record;
    if (rw->queue == nullptr) return 1;
    const bool keyless = isKeyless(rw);
    getQueueStatistics(rw->queue, keyless, statusOut, 1, 0);
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&rw->topicQueryQueues); n != nullptr;
         n = n->next) {
        const auto *t = reinterpret_cast<const PRESPsReaderTopicQueryQueue *>(n);
        if (t->retired) continue;
        if (t->queue == nullptr) break;
        PRESReaderQueueStatistics one;
        getQueueStatistics(t->queue, keyless, &one, 1, 0);
        addCounters(statusOut, &one, SUMMED_WORDS);
    }
    return 1;
}

int PRESPsReader_setDataReaderCacheStatus(PRESPsReader *r, const PRESReaderQueueStatistics *status,
                                          REDAWorker *worker)
{
    static const char *const CONTEXT = "PRESPsReader_setDataReaderCacheStatus";
    Open<PRESPsServiceReaderRW> o(CONTEXT, worker);
    if (!openReader(r, status, CONTEXT, &o, worker)) return 0;
    if (o.record->queue == nullptr) return failed(CONTEXT, "reader queue");
    setQueueStatistics(o.record->queue, isKeyless(o.record), status);
    return 1;
}

/* ========================================================================
 * The reliable reader's first sequence number */

int PRESPsReader_setLastReceivedSn(PRESPsReader *r, int *failReason,
                                   const MIGRtpsGuid *remoteWriter, int kind,
                                   const REDASequenceNumber *sn, REDAWorker *worker)
{
    static const char *const CONTEXT = "PRESPsReader_setLastReceivedSn";
    const char *table = PRES_PS_SERVICE_TABLE_NAME_READER;
    setReason(failReason, PRES_RETCODE_ERROR);
    if (r == nullptr || remoteWriter == nullptr || sn == nullptr || worker == nullptr) {
        PRESPsService_logError(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    Open<PRESPsServiceReaderRW> o(CONTEXT, worker);
    REDACursor *cursor = o.frame.start(r->service->readerCursor[STATUS_SLOT], table);
    if (cursor == nullptr) return 0;
    if (!o.frame.gotoReference(cursor, &r->selfWR, table)) {
        setReason(failReason, PRES_RETCODE_INCONSISTENT_STATE);
        return 0;
    }
    o.record = static_cast<PRESPsServiceReaderRW *>(o.frame.modify(cursor, table));
    if (o.record == nullptr) return 0;
    COMMENDReaderService *service = r->service->srReaderService;
    if (!o.record->qos.reliable || service == nullptr) {
        failed(CONTEXT, "reliable reader");
        setReason(failReason, PRES_RETCODE_INCONSISTENT_STATE);
        return 0;
    }
    int reason = 0;
    if (!service->setReaderLastReceivedSn(service, &reason, o.record->reader.guid.objectId,
                                          remoteWriter, kind, sn, worker)) {
        failed(CONTEXT, "set last received sequence number in reader");
        if (reason == SERVICE_PRECONDITION_REASON) {
            setReason(failReason, PRES_RETCODE_INCONSISTENT_STATE);
        }
        return 0;
    }
    return 1;
}
