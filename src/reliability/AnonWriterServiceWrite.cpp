/* The anonymous writer service's own traffic: the periodic announcement to
 * the writer's group, the periodic domain broadcast, the liveliness
 * HEARTBEAT and the sending of one written sample.
 *
 * Each of them holds the writer's record area (through its read-write
 * area) while it builds and sends its message, so they are serialized with
 * each other and with ACKNACK answers of the same writer. */
#include "reliability/AnonWriterServiceImpl.h"
#include "reliability/WorkerStat.h"

#include "datastruct/Table.h"
#include "datastruct/Worker.h"
#include "netio/Sender.h"
#include "platform/Clock.h"
#include "platform/Heap.h"

#include <cstring>

using namespace jix_anw;

const JIXLogMessageRecord COMMEND_LOG_WRITE_PERIODIC_KEYED_xxsd = {
    0x020D2001, "writing periodic keyed data: SN=0x%X%08X, key=%s, %d bytes\n"};
const JIXLogMessageRecord COMMEND_LOG_WRITE_PERIODIC_UNKEYED_xxd = {
    0x020D2002, "writing periodic unkeyed data: SN=0x%X%08X, %d bytes\n"};
const JIXLogMessageRecord COMMEND_LOG_WRITE_PERIODIC_HEARTBEAT = {0x020D2003,
                                                                  "writing periodic heartbeat\n"};

namespace {

const int STALE_REFERENCE = REDA_FAIL_REASON_STALE_WEAK_REFERENCE;

const MIGRtpsGuid NO_READER = {0, 0, 0, 0};

/* One positioned writer with its areas (read-write area open). */
struct WriterAt {
    REDACursor *cursor = nullptr;
    uint32_t oid = 0;
    const WriterRO *ro = nullptr;
    WriterRW *rw = nullptr;
};

/* Starts the writer cursor and opens the writer of reference. quietStale:
 * a removed writer, or a table the service's shutdown removed, ends
 * without a message (events); otherwise goto failures log at level.
 * Returns: 1, or 0. */
int openWriter(COMMENDAnonWriterService *me, REDACursorFrame &cursors, WriterAt *at,
               const REDAWeakReference *writer, bool quietStale, int gotoLevel, const char *context)
{
    at->cursor = (quietStale ? cursors.startUnlessRemoved(me->writerCursor, WRITER_TABLE)
                             : cursors.start(me->writerCursor, WRITER_TABLE));
    if (at->cursor == nullptr) return 0;
    int reason = 0;
    if (!REDACursor_gotoWeakReference(at->cursor, &reason, writer)) {
        if (!(quietStale && reason == STALE_REFERENCE)) {
            ANW_LOG(gotoLevel, context, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, WRITER_TABLE);
        }
        return 0;
    }
    const uint32_t *key = static_cast<const uint32_t *>(REDACursor_getKeyFnc(at->cursor));
    at->ro = static_cast<const WriterRO *>(REDACursor_getReadOnlyAreaFnc(at->cursor));
    at->rw = key != nullptr && at->ro != nullptr
                 ? static_cast<WriterRW *>(REDACursor_modifyReadWriteArea(at->cursor, nullptr))
                 : nullptr;
    if (at->rw == nullptr) {
        ANW_ERROR(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, WRITER_TABLE);
        return 0;
    }
    at->oid = *key;
    return 1;
}

/* Asks the history for the writer's newest sample and adds it as DATA.
 * Returns: 1 with *sampleOut (to give back), 0 failure or nothing found
 * (*sampleOut set when a sample must still be given back). */
int addNewestSample(COMMENDAnonWriterService *me, WriterAt &w, MIGGeneratorSample **sampleOut,
                    const char *context, REDAWorker *worker)
{
    const COMMENDWriterSampleListener *l = w.rw->sampleListener;
    MIGGeneratorSample *sample = nullptr;
    int32_t found = 0;
    REDASequenceNumber nextSn = w.rw->lastAvailableSn;
    REDASequenceNumber nextVirtualSn = w.rw->lastAvailableVirtualSn;
    const REDASequenceNumber wanted = w.rw->lastAvailableSn;
    if (!l->onDataRequest(l, &sample, &found, &w.rw->firstAvailableSn, &nextSn,
                          &w.rw->firstAvailableVirtualSn, &nextVirtualSn, 0, &w.ro->writerHandle,
                          &wanted, 0x7fffffff, nullptr, nullptr, nullptr, worker) ||
        !found || sample == nullptr) {
        if (found && sample != nullptr) *sampleOut = sample;
        return 0;
    }
    *sampleOut = sample;
    w.rw->lastAvailableSn = nextSn;
    w.rw->lastAvailableVirtualSn = nextVirtualSn;
    const int32_t length = sample->serializedData != nullptr ? sample->serializedData[0].length : 0;
    if (COMMENDLog_isOn(JIX_LOG_BIT_PERIODIC, COMMEND_SUBMODULE_MASK_ANON_WRITER)) {
        if (w.ro->keyed) {
            char text[37] = {};
            REDABuffer buffer = {static_cast<int32_t>(sizeof text), text};
            MIGRtpsKeyHash_toString(&sample->keyHash, &buffer);
            ANW_LOG(JIX_LOG_BIT_PERIODIC, context, &COMMEND_LOG_WRITE_PERIODIC_KEYED_xxsd,
                    static_cast<unsigned>(sample->sn.high), static_cast<unsigned>(sample->sn.low),
                    text, static_cast<int>(length));
        } else {
            ANW_LOG(JIX_LOG_BIT_PERIODIC, context, &COMMEND_LOG_WRITE_PERIODIC_UNKEYED_xxd,
                    static_cast<unsigned>(sample->sn.high), static_cast<unsigned>(sample->sn.low),
                    static_cast<int>(length));
        }
    }
    int size = 0;
    if (!MIGGenerator_addData(me->facade->generator, &size, &NO_READER, w.oid, sample, 0, worker)) {
        ANW_ERROR(context, &MIG_LOG_ADD_FAILURE_s, "DATA");
        return 0;
    }
    return 1;
}

/* Gives a lent sample back (NULL ignored). */
void giveBack(const COMMENDWriterSampleListener *l, const WriterRO *ro, MIGGeneratorSample *sample,
              REDAWorker *worker)
{
    if (sample != nullptr && l != nullptr) l->onDataLoanFinish(l, sample, &ro->writerHandle, worker);
}

/* Begins a message to group or to the destinations. Returns: 1, or 0. */
int begin(COMMENDAnonWriterService *me, const WriterRW *rw, JIXNetioDestinationGroup *group,
          const REDAWeakReference *destinations, int count, const char *context,
          REDAWorker *worker)
{
    const MIGGeneratorProtection protection = protectionOf(rw->securityInfo);
    if (!MIGGenerator_beginMessage(me->facade->generator, -1, group, destinations, count,
                                   rw->transportPriority, &protection, worker)) {
        ANW_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "beginMessage");
        return 0;
    }
    return 1;
}

/* Adds one HEARTBEAT with flags and the next count. Returns: 1, or 0. */
int addHeartbeat(COMMENDAnonWriterService *me, WriterAt &w, uint8_t flags, const char *context,
                 REDAWorker *worker)
{
    COMMENDWriterService_raiseCount(&w.rw->heartbeatCount);
    if (!MIGGenerator_addHeartbeat(me->facade->generator, flags, &NO_READER, w.oid,
                                   &w.rw->firstAvailableSn, &w.rw->lastAvailableSn,
                                   &w.rw->firstAvailableVirtualSn, &w.rw->lastAvailableVirtualSn,
                                   w.rw->heartbeatCount, 1, worker)) {
        ANW_ERROR(context, &MIG_LOG_ADD_FAILURE_s, "HEARTBEAT");
        return 0;
    }
    return 1;
}

int finish(COMMENDAnonWriterService *me, bool extended, const char *context, REDAWorker *worker)
{
    const int ok = extended ? MIGGenerator_finishExtMessage(me->facade->generator, worker)
                            : MIGGenerator_finishMessage(me->facade->generator, worker);
    if (!ok) ANW_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "finishMessage");
    return ok;
}

/* The service and storage of an announcement event, and the writer the
 * storage names opened on cursors. A writer gone, or one being destroyed
 * (no sample listener), ends the event quietly; other failures log.
 * Returns: true with *me, *s and *w filled, or false. */
bool openAnnouncedWriter(const JIXEventGeneratorListener *listener, const void *storage,
                         Cursors &cursors, COMMENDAnonWriterService **me,
                         COMMENDAnonWriterServiceEventStorage *s, WriterAt *w, const char *context)
{
    *me = reinterpret_cast<const COMMENDAnonWriterServiceEventListener *>(listener)->service;
    std::memcpy(s, storage, sizeof *s);
    if (!openWriter(*me, cursors, w, &s->writer, true, JIX_LOG_BIT_WARN, context)) return false;
    return w->rw->sampleListener != nullptr;
}

/* Sets the next firing of an announcement, period after now, without
 * latitude. Returns: 1 (the event goes on). */
int announceAgain(JIXNtpTime *newTime, JIXNtpTime *newSnooze, const JIXNtpTime &now,
                  const JIXNtpTime &period)
{
    *newTime = addTime(now, period);
    newSnooze->sec = 0;
    newSnooze->frac = 0;
    return 1;
}

}  // namespace

/* ------------------------------------------------------------------------
 * Announcement events */

int COMMENDAnonWriterService_onBroadcastEvent(const JIXEventGeneratorListener *listener,
                                              JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                              const JIXNtpTime *now, const JIXNtpTime *,
                                              const JIXNtpTime *, const void *storage,
                                              REDAWorker *worker)
{
    static const char *const CONTEXT = "COMMENDAnonWriterService_onBroadcastEvent";
    COMMENDAnonWriterService *me = nullptr;
    COMMENDAnonWriterServiceEventStorage s;
    Cursors cursors(&LOGGER, CONTEXT, worker);
    WriterAt w;
    if (!openAnnouncedWriter(listener, storage, cursors, &me, &s, &w, CONTEXT)) return 0;
    const COMMENDWriterSampleListener *l = w.rw->sampleListener;
    if (!begin(me, w.rw, w.ro->destinationGroup, nullptr, 0, CONTEXT, worker)) return 0;
    MIGGeneratorSample *sample = nullptr;
    if (w.ro->announceData) {
        if (!REDASequenceNumber_isAfter(w.rw->firstAvailableSn, w.rw->lastAvailableSn)) {
            /* a newest sample not found or not sent now goes at the next
             * period: the announcements keep their schedule */
            if (addNewestSample(me, w, &sample, CONTEXT, worker)) finish(me, false, CONTEXT, worker);
            giveBack(l, w.ro, sample, worker);
        }
    } else {
        ANW_LOG(JIX_LOG_BIT_PERIODIC, CONTEXT, &COMMEND_LOG_WRITE_PERIODIC_HEARTBEAT);
        if (!addHeartbeat(me, w, 0x2, CONTEXT, worker) || !finish(me, false, CONTEXT, worker)) {
            return 0;
        }
    }
    if (s.epoch != w.rw->broadcastEpoch) return 0;
    return announceAgain(newTime, newSnooze, *now, w.rw->broadcastPeriod);
}

int COMMENDAnonWriterService_onDomainBroadcastEvent(const JIXEventGeneratorListener *listener,
                                                    JIXNtpTime *newTime, JIXNtpTime *newSnooze,
                                                    const JIXNtpTime *now, const JIXNtpTime *,
                                                    const JIXNtpTime *, const void *storage,
                                                    REDAWorker *worker)
{
    static const char *const CONTEXT = "COMMENDAnonWriterService_onDomainBroadcastEvent";
    COMMENDAnonWriterService *me = nullptr;
    COMMENDAnonWriterServiceEventStorage s;
    Cursors cursors(&LOGGER, CONTEXT, worker);
    WriterAt w;
    if (!openAnnouncedWriter(listener, storage, cursors, &me, &s, &w, CONTEXT)) return 0;
    const COMMENDWriterSampleListener *l = w.rw->sampleListener;
    if (isValid(w.rw->domainBroadcastDestination)) {
        if (!begin(me, w.rw, nullptr, &w.rw->domainBroadcastDestination, 1, CONTEXT, worker)) {
            return 0;
        }
        if (!REDASequenceNumber_isAfter(w.rw->firstAvailableSn, w.rw->lastAvailableSn)) {
            MIGGeneratorSample *sample = nullptr;
            /* as the periodic announcement: a miss waits for the next period */
            if (addNewestSample(me, w, &sample, CONTEXT, worker)) finish(me, true, CONTEXT, worker);
            giveBack(l, w.ro, sample, worker);
        }
    }
    if (s.epoch != w.rw->domainBroadcastEpoch) return 0;
    return announceAgain(newTime, newSnooze, *now, w.rw->domainBroadcastPeriod);
}

/* ------------------------------------------------------------------------
 * Liveliness */

int COMMENDAnonWriterService_assertLiveliness(COMMENDWriterService *service,
                                              const REDAWeakReference *writer, REDAWorker *worker)
{
    static const char *const CONTEXT = "COMMENDAnonWriterService_assertLiveliness";
    COMMENDAnonWriterService *me = asService(service);
    if (me == nullptr || writer == nullptr || worker == nullptr) {
        ANW_ERROR(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    Cursors cursors(&LOGGER, CONTEXT, worker);
    WriterAt w;
    if (!openWriter(me, cursors, &w, writer, false, JIX_LOG_BIT_EXCEPTION, CONTEXT)) {
        return 0;
    }
    if (w.ro->ownEntryports || w.ro->periodicDisabled) return 1;
    if (w.rw->sampleListener == nullptr) return 0;
    if (!begin(me, w.rw, w.ro->destinationGroup, nullptr, 0, CONTEXT, worker)) return 0;
    return addHeartbeat(me, w, 0x6, CONTEXT, worker) && finish(me, false, CONTEXT, worker) ? 1 : 0;
}

/* ------------------------------------------------------------------------
 * Write */

namespace {

/* The destinations a directed write takes: 16 in place, more on the heap. */
class TakenDestinations {
public:
    TakenDestinations() = default;
    TakenDestinations(const TakenDestinations &) = delete;
    TakenDestinations &operator=(const TakenDestinations &) = delete;
    ~TakenDestinations()
    {
        if (heap_ != nullptr) JIXOsapiHeap_freeArray(heap_);
    }
    /* Makes room for n. Returns: 1, or 0 (logged). */
    int reserve(int32_t n, const char *context)
    {
        if (n <= IN_PLACE) return 1;
        if (JIXOsapiHeap_allocateArray(&heap_, n, REDAWeakReference) == nullptr) {
            ANW_ERROR(context, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd, static_cast<int>(n),
                      static_cast<int>(IN_PLACE));
            return 0;
        }
        return 1;
    }
    void add(const REDAWeakReference &d) { data()[count_++] = d; }
    REDAWeakReference *data() { return heap_ != nullptr ? heap_ : inPlace_; }
    int32_t count() const { return count_; }

private:
    static constexpr int32_t IN_PLACE = 16;
    REDAWeakReference inPlace_[IN_PLACE];
    REDAWeakReference *heap_ = nullptr;
    int32_t count_ = 0;
};

bool sameAddress(const JIXNetioLocator &a, const JIXNetioLocator &b)
{
    return a.kind == b.kind && a.port == b.port &&
           std::memcmp(a.address, b.address, sizeof a.address) == 0;
}

bool isZeroGuid(const MIGRtpsGuid &g)
{
    return g.hostId == 0 && g.appId == 0 && g.instanceId == 0 && g.objectId == 0;
}

/* Writes the parameter-list sentinel {1, 1} at the per-destination offset
 * of the sample's inline QoS when its length does not pass that offset. */
void placeInlineQosSentinel(COMMENDAnonWriterServiceSample *s)
{
    VEXA_Transport_Buffer &q = s->base.inlineQos;
    int32_t at = s->inlineQosPerDestinationOffset;
    if (at < 0 || q.length > at) return;
    const bool little = (s->base.flags & 0x1) != 0;
    const int32_t size = s->inlineQosBufferSize;
    for (int i = 0; i < 2; ++i) {
        at = (at + 1) & ~1;
        if (at + 2 > size) break;
        uint8_t *p = reinterpret_cast<uint8_t *>(q.pointer) + at;
        p[little ? 0 : 1] = 1;
        p[little ? 1 : 0] = 0;
        at += 2;
    }
    q.length = at < size ? at : size;
}

}  // namespace

int COMMENDAnonWriterService_write(COMMENDWriterService *service, REDASequenceNumber *,
                                   const REDAWeakReference *writer,
                                   const REDASequenceNumber *firstSn,
                                   const REDASequenceNumber *firstVirtualSn,
                                   MIGGeneratorSample *sampleBase, const JIXNtpTime *,
                                   const JIXNtpTime *, COMMENDFilterStatus *, REDAWorker *worker)
{
    static const char *const CONTEXT = "COMMENDAnonWriterService_write";
    COMMENDAnonWriterService *me = asService(service);
    if (me == nullptr || writer == nullptr || sampleBase == nullptr || worker == nullptr) {
        ANW_ERROR(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    COMMENDAnonWriterServiceSample *sample =
        reinterpret_cast<COMMENDAnonWriterServiceSample *>(sampleBase);
    JIXClock *clock = me->facade->clock;
    COMMENDWorkerStat *timing = nullptr;
    if (COMMENDLog_isOn(COMMEND_INSTRUMENTATION_MASK_WORKER_TIMING,
                        COMMEND_SUBMODULE_MASK_ANON_WRITER) &&
        REDAWorkerStat_registration(&COMMEND_STAT_PER_WORKER) != nullptr) {
        timing = static_cast<COMMENDWorkerStat *>(
            REDAWorkerStat_get(&COMMEND_STAT_PER_WORKER, worker));
        if (timing == nullptr) {
            ANW_ERROR(CONTEXT, &JIX_LOG_GET_FAILURE_s, "workerStat");
            return 0;
        }
        clock->getTime(clock, &timing->timeSendEntered);
    }
    TakenDestinations taken;
    int result = 0;
    {
        Cursors cursors(&LOGGER, CONTEXT, worker);
        WriterAt w;
        result = [&]() -> int {
            if (!openWriter(me, cursors, &w, writer, false, JIX_LOG_BIT_EXCEPTION, CONTEXT)) {
                return 0;
            }
            if (w.rw->sampleListener == nullptr) return 0;
            if (REDASequenceNumber_isAfter(sample->base.sn, w.rw->lastAvailableSn)) {
                w.rw->lastAvailableSn = sample->base.sn;
            }
            w.rw->lastAvailableVirtualSn = w.rw->lastAvailableSn;
            if (firstSn != nullptr &&
                REDASequenceNumber_isAfter(*firstSn, w.rw->firstAvailableSn)) {
                w.rw->firstAvailableSn = *firstSn;
            }
            if (firstVirtualSn != nullptr &&
                REDASequenceNumber_isAfter(*firstVirtualSn, w.rw->firstAvailableVirtualSn)) {
                w.rw->firstAvailableVirtualSn = *firstVirtualSn;
            }

            const bool directed = !isZeroGuid(sample->base.directedReader);
            const int32_t locatorCount =
                sample->locators != nullptr && sample->locatorCount > 0 ? sample->locatorCount : 0;
            bool extended = false;
            if (!directed && locatorCount == 0) {
                if (!begin(me, w.rw, w.ro->destinationGroup, nullptr, 0, CONTEXT, worker)) {
                    return 0;
                }
            } else {
                REDACursor *readers = cursors.start(me->remoteReaderCursor, READER_TABLE, true);
                if (readers == nullptr) return 0;
                if (directed) {
                    ReaderKey key;
                    std::memset(&key, 0, sizeof key);
                    key.writerOid = w.oid;
                    key.guid = sample->base.directedReader;
                    if (!REDACursor_gotoKeyEqual(readers, nullptr, &key)) {
                        ANW_LOG(JIX_LOG_BIT_PERIODIC, CONTEXT, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s,
                                READER_TABLE);
                        return 1;
                    }
                } else if (!REDACursor_gotoWeakReference(readers, nullptr,
                                                         &w.rw->designatedRemoteReader)) {
                    ANW_ERROR(CONTEXT, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, READER_TABLE);
                    return 0;
                }
                ReaderRW *reader =
                    static_cast<ReaderRW *>(REDACursor_modifyReadWriteArea(readers, nullptr));
                if (reader == nullptr) {
                    ANW_ERROR(CONTEXT, &JIX_LOG_ASSERT_FAILURE_s, READER_TABLE);
                    return 0;
                }
                if (!taken.reserve(REDAInlineList_getSize(&reader->destinations), CONTEXT)) {
                    return 0;
                }
                for (REDAInlineListNode *n = REDAInlineList_getFirst(&reader->destinations);
                     n != nullptr; n = REDAInlineListNode_getNext(n)) {
                    if (!directed && taken.count() >= locatorCount) break;
                    const DestinationNode *d = reinterpret_cast<const DestinationNode *>(n);
                    JIXNetioLocator locator;
                    if (!JIXNetioSender_getLocatorFromWR(me->facade->sender, &locator,
                                                         &d->destination, worker)) {
                        ANW_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "getLocatorFromWR");
                        return 0;
                    }
                    bool take = directed;
                    for (int32_t i = 0; !take && i < locatorCount; ++i) {
                        take = sameAddress(locator, sample->locators[i]);
                    }
                    if (take) taken.add(d->destination);
                }
                REDACursor_finishReadWriteArea(readers);
                const REDAWeakReference *destinations = taken.data();
                int32_t count = taken.count();
                if (count == 0) {
                    bool broadcast = false;
                    for (int32_t i = 0; i < locatorCount && isValid(w.rw->domainBroadcastDestination);
                         ++i) {
                        broadcast = broadcast ||
                                    sameAddress(sample->locators[i], w.rw->domainBroadcastLocator);
                    }
                    if (!broadcast) return 1;
                    destinations = &w.rw->domainBroadcastDestination;
                    count = 1;
                    extended = true;
                }
                if (!begin(me, w.rw, nullptr, destinations, count, CONTEXT, worker)) return 0;
            }
            if ((sample->base.flags & 0x2) != 0) {
                if (sample->base.inlineQos.pointer == nullptr) {
                    ANW_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "protocolBuffer NULL");
                    return 0;
                }
                placeInlineQosSentinel(sample);
            }
            int size = 0;
            if (!MIGGenerator_addData(me->facade->generator, &size, &sample->base.directedReader,
                                      w.oid, &sample->base, 0, worker)) {
                ANW_ERROR(CONTEXT, &MIG_LOG_ADD_FAILURE_s, "DATA");
                return 0;
            }
            if (timing != nullptr) clock->getTime(clock, &timing->timeSent);
            return finish(me, extended, CONTEXT, worker);
        }();
    }
    if (result && timing != nullptr) clock->getTime(clock, &timing->timeSendExited);
    return result;
}
