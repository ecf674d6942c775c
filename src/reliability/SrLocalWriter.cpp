/* COMMENDSrLocalWriter: creation, change and destruction of the reliable
 * writer service's local writers, their history range and liveliness.
 *
 * Design notes.
 * 1. A writer is live while its record exists and its sample and activity
 *    listeners are set. destroyWriter clears both first and raises both
 *    epochs, so every later operation or event that reaches the record
 *    does nothing, and no listener is called once destruction began.
 * 2. Creation checks everything it can before it builds anything (the
 *    object id, the locator count, the two zero periods). A failure while
 *    building the read-only area releases what was built; a failure after
 *    the record is in the table (entry ports, job groups, events) undoes
 *    the writer completely: entry ports closed, job groups removed, pools
 *    and arrays freed, the record removed. Its destination group is then
 *    destroyed once, by the table's record finalizer, and events already
 *    posted find no record and end.
 * 3. Times are 32.32 fixed-point values: the keep duration's start is
 *    min + (max - min) x 50 x 655 >> 16, the minimum sample separation a
 *    16.16 division with a 100-microsecond floor. */
#include "reliability/SrLocalWriter.h"

#include "reliability/CommendLog.h"
#include "reliability/LocalEndpoint.h"
#include "reliability/SrWriterImpl.h"

#include "event/JobDispatcher.h"
#include "netio/Configurator.h"
#include "netio/Sender.h"
#include "rtps/Generator.h"
#include "rtps/Interpreter.h"
#include "rtps/MigLog.h"

#include "datastruct/Cursor.h"
#include "datastruct/CursorFrame.h"
#include "datastruct/fastBuffer.h"
#include "platform/Heap.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// Each local writer is one record in the service's writer table, and the operations here insert,
// change or remove that record through a cursor held by a frame. Creation copies a prepared
// read-only area into the record, fills its read-write area and posts the first timed events. It
// hands back a weak reference, which the property, state and liveliness operations use to find the
// record again. Destruction goes by object id and also walks the remote-reader, group and
// writer-locator tables, whose keys begin with that id. The listener pointers and epochs in the
// read-write area are the shared signal that a writer is still alive.
constexpr int SUBMODULE = COMMEND_SUBMODULE_MASK_RELIABLE_WRITER;
const REDACursorFrameLogger LOGGER = {COMMENDLog_logFrameLine, SUBMODULE};

// createWriter opens at most the first constant's number of ports into the record's array, and
// fillReadWriteArea copies that array out and back by the size of a local one of the same length.
// With unequal constants those copies would cut the record's array short or run past it.
static_assert(COMMEND_SR_WRITER_UNICAST_LOCATOR_COUNT_MAX ==
                  COMMEND_SR_WRITER_DESTINATION_COUNT_MAX,
              "every unicast locator of the property has an entry port slot in the record");

const char *const CREATE = "COMMENDSrWriterService_createWriter";
const char *const SET_PROPERTY = "COMMENDSrWriterService_setWriterProperty";
const char *const DESTROY = "COMMENDSrWriterService_destroyWriter";
// Log lines of COMMENDSrWriterService_stateChanged carry this context, which differs from the
// function's own name.
const char *const STATE_CHANGED = "COMMENDSrWriterService_firstLastSequenceNumberChanged";
const char *const LIVELINESS = "COMMENDSrWriterService_assertLiveliness";

/* The debug line of a liveliness heartbeat. */
const JIXLogMessageRecord LIVELINESS_HEARTBEAT_sxdudu = {
    0x020B2100, "%s: writer oid 0x%x sends liveliness HB for sn (%#010d,%08u)-(%#010d,%08u)\n"};

const JIXNtpTime INFINITE_TIME = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
// Sequence numbers are {high, low}, so this is number 1 and SN_ZERO is number 0. As first and last
// available numbers they describe an empty history, where the first lies one past the last.
const REDASequenceNumber SN_ZERO_ONE = {0, 1};
const REDASequenceNumber SN_ZERO = {0, 0};

#define LOG_ERROR(CONTEXT, ...) \
    COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, (CONTEXT), __VA_ARGS__)

bool isZero(const JIXNtpTime &t) { return t.sec == 0 && t.frac == 0; }

/* A time as a signed 32.32 fixed-point value, and back. */
int64_t toFixed(const JIXNtpTime &t)
{
    // The seconds pass through an unsigned 32-bit value so that a negative count is neither
    // sign-extended over the result nor shifted as a signed number. {1, 0x80000000}, one and a
    // half seconds, becomes 0x180000000.
    return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(t.sec)) << 32 | t.frac);
}

JIXNtpTime fromFixed(int64_t v)
{
    // Splits the value at bit 32, the exact inverse of toFixed: 0x180000000 gives back {1,
    // 0x80000000}. The shift is done unsigned, so a negative value keeps its bit pattern and its
    // seconds come out negative again.
    JIXNtpTime t;
    t.sec = static_cast<int32_t>(static_cast<uint64_t>(v) >> 32);
    t.frac = static_cast<uint32_t>(static_cast<uint64_t>(v) & 0xFFFFFFFFu);
    return t;
}

/* The smaller of the current period and the late-joiner period; the
 * current one on a tie. */
JIXNtpTime lateJoinerPeriod(const JIXNtpTime &current, const JIXNtpTime &lateJoiner)
{
    return JIXNtpTime_compare(lateJoiner, current) < 0 ? lateJoiner : current;
}

JIXNtpTime currentPeriodOf(const COMMENDSrWriterServiceWriterProperty &p)
{
    // Creation tests only the period chosen here for zero, and setWriterProperty compares this
    // same choice with the record's current period. A change to the period that is not in use
    // therefore does not reschedule anything.
    return p.useFastHeartbeat ? p.fastHeartbeatPeriod : p.heartbeatPeriod;
}

COMMENDSrWriterService *serviceOf(COMMENDWriterService *service)
{
    // Valid only for a service object that really is a COMMENDSrWriterService. A NULL service
    // stays NULL through the cast, which is why the operations convert first and test the result
    // afterwards.
    return reinterpret_cast<COMMENDSrWriterService *>(service);
}

/* Posts one event with a 64-octet storage whose first length octets are
 * given. Returns: the generator's result. */
int postEvent(COMMENDSrWriterService *s, const JIXNtpTime &time,
              const COMMENDSrWriterServiceEventListener &listener, const void *storage, int length)
{
    // The storage is built in a cleared, aligned buffer so that the octets after the given ones
    // are zero and not stack remains. length must not exceed JIX_EVENT_STORAGE_SIZE. It is also
    // passed on to the generator with the buffer.
    alignas(8) unsigned char buffer[JIX_EVENT_STORAGE_SIZE];
    std::memset(buffer, 0, sizeof buffer);
    std::memcpy(buffer, storage, static_cast<size_t>(length));
    const JIXNtpTime noSnooze = {0, 0};
    JIXEventGenerator *g = s->facade->eventGenerator;
    return g->postEvent(g, &time, &noSnooze, &listener.listener, buffer, length);
}

int postHeartbeatEvent(COMMENDSrWriterService *s, const JIXNtpTime &time,
                       const REDAWeakReference &writer, int32_t epoch)
{
    // The whole structure is cleared first so that padding octets are the same each time.
    // setWriterProperty relies on a second post for the same writer and epoch having identical
    // storage, as that is what makes it replace the pending event.
    COMMENDSrWriterServiceHeartbeatEventStorage storage;
    std::memset(&storage, 0, sizeof storage);
    storage.writerWR = writer;
    storage.epoch = epoch;
    return postEvent(s, time, s->sendHeartbeatListener, &storage,
                     COMMEND_SR_WRITER_HEARTBEAT_STORAGE_COMPARE_LENGTH);
}

JIXEventJobDispatcherGroup *assertJobGroup(COMMENDSrWriterService *s, int32_t kind,
                                           const REDAWeakReference &writer, int32_t groupSize,
                                           JIXEventJobDispatcher_jobCompareFunction compare,
                                           REDAWorker *worker)
{
    // The group key is the pair of kind and writer reference, padded with zeros to the
    // dispatcher's key size, so one writer can own several groups that differ only in kind.
    // createWriter uses 0 for samples, 1 for repair samples and 2 for repair fragments. Both
    // buffers are cleared because stray padding would make equal keys look different.
    alignas(8) unsigned char key[JIX_EVENT_JOB_DISPATCHER_KEY_SIZE];
    std::memset(key, 0, sizeof key);
    COMMENDSrWriterServiceJobGroupKey k;
    std::memset(&k, 0, sizeof k);
    k.kind = kind;
    k.writer = writer;
    std::memcpy(key, &k, sizeof k);
    const JIXEventJobDispatcherGroupProperty property = {groupSize, 1, 0};
    return JIXEventJobDispatcher_assertGroup(s->facade->jobDispatcher, compare, nullptr, key,
                                             &property, worker);
}

void removeJobGroups(COMMENDSrWriterService *s, COMMENDSrWriterServiceWriterRW *rw,
                     REDAWorker *worker)
{
    // Skips groups that were never made, so it serves a synchronous writer and a creation that
    // stopped after the first or second group as well as a complete one. Each pointer is cleared
    // once its group is gone, so a second call finds nothing to remove.
    JIXEventJobDispatcherGroup **groups[3] = {&rw->sampleJobGroup, &rw->repairSampleJobGroup,
                                              &rw->repairFragmentJobGroup};
    for (JIXEventJobDispatcherGroup **g : groups) {
        if (*g != nullptr) JIXEventJobDispatcher_removeGroup(s->facade->jobDispatcher, *g, worker);
        *g = nullptr;
    }
}

/* Frees what the read-only area owns, except the destination group,
 * which the record's finalizer destroys once the record is gone. */
void releaseReadOnlyParts(COMMENDSrWriterServiceWriterRO *ro)
{
    // Also used on a half-built area: whatever was not reached yet is still NULL from the clearing
    // at the start of buildReadOnlyArea. The token bucket and publisher thread are not released
    // here, since they came in with the property and the writer only holds pointers to them.
    if (ro->transportPluginPool != nullptr) REDAFastBufferPool_delete(ro->transportPluginPool);
    if (ro->requestReadersPool != nullptr) REDAFastBufferPool_delete(ro->requestReadersPool);
    if (ro->nackBitmapPool != nullptr) REDAFastBufferPool_delete(ro->nackBitmapPool);
    if (ro->transportEncapsulations != nullptr) {
        JIXOsapiHeap_freeArray(ro->transportEncapsulations);
    }
    if (ro->encapsulations != nullptr) JIXOsapiHeap_freeArray(ro->encapsulations);
    // Clearing the pointers makes a second release harmless. That matters because the table's
    // finalizer calls this function again for the same record after destroyWriter or
    // undoInsertedWriter has already done so.
    ro->transportPluginPool = nullptr;
    ro->requestReadersPool = nullptr;
    ro->nackBitmapPool = nullptr;
    ro->transportEncapsulations = nullptr;
    ro->encapsulations = nullptr;
}

/* Copies count entries of from into a new array *out (none when count is
 * 0). Returns: false (logged "!what") when the array cannot be had. */
template <typename Entry>
bool copyEntries(Entry **out, int32_t *countOut, const void *from, int32_t count, const char *what)
{
    // With nothing to copy, the array pointer and the count stay as the caller left them, which is
    // NULL and 0 in the freshly cleared read-only area. Negative counts are treated the same way.
    if (count <= 0) return true;
    JIXOsapiHeap_allocateArray(out, count, Entry);
    if (*out == nullptr) {
        LOG_ERROR(CREATE, &JIX_LOG_ANY_FAILURE_s, what);
        return false;
    }
    // from must hold at least count entries of type Entry, as its type is lost in the void
    // pointer. The count is stored only after the copy, so a failed allocation never leaves a
    // positive count beside a NULL array.
    std::memcpy(*out, from, static_cast<size_t>(count) * sizeof(Entry));
    *countOut = count;
    return true;
}

REDAFastBufferPool *newPool(int32_t size, int32_t alignment, int32_t initial, int32_t increment)
{
    REDAFastBufferPoolProperty p = {{initial, -1, increment}, 0, 0, 0};
    return REDAFastBufferPool_new(size, alignment, &p);
}

/* Builds the read-only area (step 3 of creation) and the fragment size
 * (step 4). Returns: 1, or 0 (logged, except for the destination group;
 * everything built released). */
int buildReadOnlyArea(COMMENDSrWriterService *s, COMMENDSrWriterServiceWriterRO *ro,
                      const COMMENDSrWriterServiceWriterProperty &p,
                      const COMMENDWriterHandle *handle, REDAExclusiveArea *recordArea,
                      REDAWorker *worker)
{
    // The failure path depends on this clearing: it releases whatever pointer is not NULL, so a
    // pointer left uninitialised would be freed as if it had been allocated.
    std::memset(ro, 0, sizeof *ro);
    ro->keyed = p.keyed;
    std::memcpy(&ro->writerHandle, handle, sizeof ro->writerHandle);
    std::memcpy(ro->transportAliasList, p.transportAliasList, sizeof ro->transportAliasList);
    // The list is copied at its full array size, so a source that fills the array brings no
    // terminator of its own. Its last octet is given up here, because the stored list is later
    // handed to the configurator as a string.
    ro->transportAliasList[sizeof ro->transportAliasList - 1] = '\0';
    // Made first, so that a failure at this point can return without releasing anything. From here
    // on each failure sets ok to false and falls through to the single clean-up at the end.
    ro->destinationGroup = JIXNetioSender_createDestinationGroup(s->facade->sender);
    if (ro->destinationGroup == nullptr) return 0;

    // The && stops at the first array that cannot be had, and copyEntries has already logged which
    // one it was. The steps below test ok for the same reason, so the first failure is the only
    // one reported.
    bool ok = copyEntries(&ro->transportEncapsulations, &ro->transportEncapsulationCount,
                          p.transportEncapsulations, p.transportEncapsulationCount,
                          "alloc array for transportEncapsulationInfo") &&
              copyEntries(&ro->encapsulations, &ro->encapsulationCount, p.encapsulations,
                          p.encapsulationCount, "alloc array for encapsulationInfo");
    if (ok) {
        // A buffer holds one pointer per transport encapsulation and never fewer than one, so that
        // the pool does not get a buffer size of 0. With three encapsulations and 8-octet pointers
        // a buffer is 24 octets; with none it is 8.
        const int32_t pointers =
            p.transportEncapsulationCount > 0 ? p.transportEncapsulationCount : 1;
        ro->transportPluginPool =
            newPool(pointers * static_cast<int32_t>(sizeof(void *)), 8, 2, -1);
        if (ro->transportPluginPool == nullptr) {
            LOG_ERROR(CREATE, &JIX_LOG_CREATION_FAILURE_s, "transport plugin pool");
            ok = false;
        }
    }
    // For a threshold of 2 or less the pool pointer stays NULL. A threshold of 5 gives buffers of
    // 4 x 16 = 64 octets. The product is formed in 64 bits because it can pass the 32-bit range:
    // 134217728 is the largest threshold whose size still fits.
    if (ok && p.multicastRepairThreshold > 2) {
        /* one 16-octet reader entry per reader below the threshold: a
         * threshold past what a pool buffer can hold is refused here */
        const int64_t bytes = (static_cast<int64_t>(p.multicastRepairThreshold) - 1) * 16;
        ro->requestReadersPool =
            bytes <= INT32_MAX ? newPool(static_cast<int32_t>(bytes), 8, 4, 4) : nullptr;
        if (ro->requestReadersPool == nullptr) {
            LOG_ERROR(CREATE, &JIX_LOG_CREATION_FAILURE_s, "request readers pool");
            ok = false;
        }
    }
    if (ok) {
        ro->nackBitmapPool = newPool(44, 4, 4, -1);
        if (ro->nackBitmapPool == nullptr) {
            LOG_ERROR(CREATE, &JIX_LOG_CREATION_FAILURE_s, "nack bitmap pool");
            ok = false;
        }
    }
    // These copies run even after a failure above. They allocate nothing, so the clean-up at the
    // end needs to know nothing about them.
    ro->rtpsOverhead = p.rtpsOverhead;
    ro->ignoreLoopbackDestinations = p.ignoreLoopbackDestinations;
    ro->ignoreLoopbackTransports = p.ignoreLoopbackTransports;
    ro->channelIndex = p.channelIndex;
    ro->pushOnWrite = p.pushOnWrite;
    ro->disablePositiveAcks = p.disablePositiveAcks;
    ro->inactivateNonprogressingReaders = p.inactivateNonprogressingReaders;
    ro->disablePreemptiveHeartbeat = p.disablePreemptiveHeartbeat;
    ro->useLargeDataFormat43 = p.useLargeDataFormat43;
    // A token bucket is what marks the writer as asynchronous: createWriter then makes the three
    // job groups, and destroyWriter tells the locator walk to remove job agents. The pointer is
    // borrowed and has to outlive the writer.
    ro->tokenBucket = static_cast<JIXEventJobDispatcherTokenBucket *>(p.tokenBucket);
    ro->asyncPublisherThread = static_cast<JIXEventJobDispatcherThread *>(p.asyncPublisherThread);
    ro->asyncFragmentSizeLimit = p.asyncFragmentSizeLimit;
    ro->startWithMinSendWindow = p.startWithMinSendWindow;
    /* The bookkeeping's two settings follow from these: announcements are
     * tracked per locator when samples are pushed, and a window that starts
     * small grows on NACK counts, else on the ratio of writes to repairs. */
    ro->perLocatorAnnouncement = p.pushOnWrite;
    ro->sendWindowMode = p.startWithMinSendWindow;
    ro->recordArea = recordArea;

    /* Fragmentation: the smallest message of the writer's transports,
     * less the octets kept for the headers. */
    if (ok) {
        // Sessions rule fragmentation out even when the property allows it. The fragment size then
        // stays 0 and the configurator is not asked for the transports' message sizes.
        ro->fragmentationEnabled = p.fragmentationAllowed && !p.sessionsEnabled ? 1 : 0;
        ro->fragmentSize = 0;
        if (ro->fragmentationEnabled) {
            int smallest = 0;
            if (!JIXNetioConfigurator_getMinMaxMessageSize(
                    s->facade->configurator, ro->transportAliasList, &smallest, worker)) {
                LOG_ERROR(CREATE, &JIX_LOG_ANY_FAILURE_s, "failed to determine fragment size");
                ok = false;
            } else {
                // Worked through: a smallest message of 1400 octets and an overhead of 512 leave
                // 888 per fragment. If the writer has a token bucket and an async limit of 600,
                // the result is 600; a limit of -1, or no token bucket, leaves it at 888.
                int32_t size = smallest - p.rtpsOverhead;
                if (size < 1) {
                    // Transports whose messages are no larger than the overhead do not fail the
                    // creation. The line is logged, ok stays true and the size is set to 0 instead
                    // of a negative number.
                    LOG_ERROR(CREATE, &JIX_LOG_ANY_s,
                              "fragment size not large enough for RTPS overhead");
                    size = 0;
                }
                /* A DATA_FRAG carries its fragment size in 16 bits: a
                 * transport whose messages exceed 64 KiB still gets
                 * fragments that fit it, kept a multiple of 4 octets. */
                if (size > COMMEND_WRITER_FRAGMENT_SIZE_MAX)
                    size = COMMEND_WRITER_FRAGMENT_SIZE_MAX;
                if (ro->tokenBucket != nullptr && p.asyncFragmentSizeLimit > 0 &&
                    p.asyncFragmentSizeLimit < size) {
                    size = p.asyncFragmentSizeLimit;
                }
                ro->fragmentSize = size;
            }
        }
    }
    // The destination group has to be destroyed by hand here, because no record exists yet whose
    // finalizer would do it. The caller can simply return: nothing in ro is left to release.
    if (!ok) {
        releaseReadOnlyParts(ro);
        JIXNetioSender_destroyDestinationGroup(s->facade->sender, ro->destinationGroup);
        ro->destinationGroup = nullptr;
        return 0;
    }
    return 1;
}

/* Fills the read-write area of a new writer (step 7 of creation). */
void fillReadWriteArea(COMMENDSrWriterServiceWriterRW *rw, const COMMENDSrWriterServiceWriterRO &ro,
                       const COMMENDSrWriterServiceWriterProperty &p,
                       const COMMENDWriterSampleListener *sampleListener,
                       const COMMENDWriterActivityListener *activityListener,
                       const COMMENDWriterStatusListener *statusListener,
                       const REDAWeakReference &self, const REDASequenceNumber *firstAvailableSn,
                       const REDASequenceNumber *lastAvailableSn,
                       const REDASequenceNumber *firstAvailableVirtualSn,
                       const REDASequenceNumber *lastAvailableVirtualSn,
                       const REDASequenceNumber *firstUnackedSn)
{
    /* Entry ports were opened into the area already: keep them. */
    const int32_t entryPortCount = rw->entryPortCount;
    REDAWeakReference entryPorts[COMMEND_SR_WRITER_UNICAST_LOCATOR_COUNT_MAX];
    // The ports are set aside before the area is cleared because the record holds the only
    // references to them. Losing these would leave the ports open with nothing to close them by.
    // This is also why createWriter may open ports before it calls this function.
    std::memcpy(entryPorts, rw->entryPorts, sizeof entryPorts);
    // Fields not set below depend on this clearing. The job group pointers must be NULL for
    // removeJobGroups to skip them, and the active and inactive reader counts must start at 0 for
    // assertLiveliness to see that there is nobody to send to.
    std::memset(rw, 0, sizeof *rw);
    rw->entryPortCount = entryPortCount;
    std::memcpy(rw->entryPorts, entryPorts, sizeof entryPorts);

    // Points back into this same record, and stateChanged writes the statistics through it. A copy
    // of the read-write area would still point at the original's statistics.
    rw->statisticsRef = &rw->statistics;
    rw->transportPriority = p.transportPriority;
    rw->eventEpoch = 0;
    // The first heartbeat event is posted with this epoch, 1. Destruction raises it to 2, so the
    // epoch stored in a pending event no longer matches the record's.
    rw->heartbeatEventEpoch = 1;
    rw->livelinessLeaseDuration = p.livelinessLeaseDuration;
    rw->heartbeatPeriod = p.heartbeatPeriod;
    rw->maxBytesPerNackResponse = p.maxBytesPerNackResponse;
    rw->sampleListener = sampleListener;
    rw->activityListener = activityListener;
    rw->statusListener = statusListener;
    rw->batchingEnabled = p.batchingEnabled;
    rw->sessionsEnabled = p.sessionsEnabled;
    rw->publicationPriority = p.publicationPriority;
    rw->securityInfo.submessageProtected = p.protectSubmessages;
    rw->securityInfo.messageProtected = p.participantProtection;
    rw->securityInfo.corruptPayload = p.taintData;
    rw->securityInfo.encodeParam = reinterpret_cast<intptr_t>(p.writerSecurityHandle);
    rw->fastHeartbeatPeriod = p.fastHeartbeatPeriod;
    rw->useFastHeartbeat = p.useFastHeartbeat;
    rw->currentHeartbeatPeriod = currentPeriodOf(p);
    // Uses the current period set just above, so that assignment has to come first. With a current
    // period of 30 seconds, a late-joiner period of 3 seconds is kept, while one of 60 seconds is
    // cut to 30.
    rw->lateJoinerHeartbeatPeriod =
        lateJoinerPeriod(rw->currentHeartbeatPeriod, p.lateJoinerHeartbeatPeriod);
    rw->virtualHeartbeatPeriod = p.virtualHeartbeatPeriod;
    rw->samplesPerVirtualHeartbeat = p.samplesPerVirtualHeartbeat;
    rw->nackSuppressionDuration = p.nackSuppressionDuration;
    rw->propertyPair[0] = p.propertyPair[0];
    rw->propertyPair[1] = p.propertyPair[1];
    rw->minKeepDuration = p.minKeepDuration;
    rw->maxKeepDuration = p.maxKeepDuration;
    rw->currentKeepDuration = COMMENDSrWriterService_initialKeepDuration(
        p.minKeepDuration, p.maxKeepDuration, p.adaptiveKeepDuration);
    rw->keepDurationHoldOff = COMMEND_SR_WRITER_KEEP_DURATION_HOLD_OFF;
    rw->adaptiveKeepDuration = p.adaptiveKeepDuration;
    rw->keepDurationDecreaseFactor = p.keepDurationDecreaseFactor;
    rw->keepDurationIncreaseFactor = p.keepDurationIncreaseFactor;
    rw->maxHeartbeatRetries = p.maxHeartbeatRetries;
    rw->samplesPerHeartbeat = p.samplesPerHeartbeat;
    rw->selfWR = self;
    // Both counters start from the same initial epoch given by the property. assertLiveliness
    // raises the heartbeat count before it sends, so the starting value itself is not what its
    // heartbeat carries.
    rw->heartbeatCount = static_cast<int32_t>(p.initialHeartbeatEpoch);
    rw->virtualHeartbeatCount = static_cast<int32_t>(p.initialHeartbeatEpoch);
    rw->maxSamples = p.maxSamples;
    rw->minSampleSeparation =
        COMMENDSrWriterService_minSampleSeparation(p.minKeepDuration, p.maxSamples);
    rw->minSendWindowSize = p.minSendWindowSize;
    rw->maxSendWindowSize = p.maxSendWindowSize;
    // The window opens at its minimum only when the setting is exactly 1; other values open it at
    // the maximum. The previous size and the published statistic start out equal to it, so no
    // change of size appears to have happened yet.
    rw->sendWindowSize = ro.startWithMinSendWindow == 1 ? p.minSendWindowSize : p.maxSendWindowSize;
    rw->previousSendWindowSize = rw->sendWindowSize;
    rw->statistics.send_window_size = rw->sendWindowSize;
    rw->sendWindowDecreaseFactor = p.sendWindowDecreaseFactor;
    rw->sendWindowIncreaseFactor = p.sendWindowIncreaseFactor;
    // The window adapts only when it has a positive maximum and room to move. 32 to 256 gives 1;
    // 256 to 256 gives 0, and so does a maximum of -1. This flag decides whether createWriter
    // posts the send-window event.
    rw->dynamicSendWindow =
        p.maxSendWindowSize > 0 && p.maxSendWindowSize != p.minSendWindowSize ? 1 : 0;
    rw->sendWindowUpdatePeriod = p.sendWindowUpdatePeriod;
    rw->sendMulticastPeriodicHeartbeats = p.sendMulticastPeriodicHeartbeats;
    rw->multicastRepairThreshold = p.multicastRepairThreshold;
    rw->dynamicSendWindowRatioThreshold = p.dynamicSendWindowRatioThreshold;
    // 2 stands for "not stated". At creation there is no earlier value to keep, so it becomes 0,
    // whereas setWriterProperty leaves the record's value alone for it. Other nonzero values are
    // reduced to 1.
    rw->suppressAppAck = p.suppressAppAck == 2 ? 0 : (p.suppressAppAck != 0 ? 1 : 0);

    // Each of the five positions may be NULL on its own. With all of them NULL the writer starts
    // with an empty history, first 1 and last 0, and its first unacknowledged sample is number 1.
    rw->firstAvailableSn = firstAvailableSn != nullptr ? *firstAvailableSn : SN_ZERO_ONE;
    rw->firstAvailableVirtualSn =
        firstAvailableVirtualSn != nullptr ? *firstAvailableVirtualSn : SN_ZERO_ONE;
    rw->firstUnackedSn = firstUnackedSn != nullptr ? *firstUnackedSn : SN_ZERO_ONE;
    rw->lastAvailableSn = lastAvailableSn != nullptr ? *lastAvailableSn : SN_ZERO;
    rw->lastAvailableVirtualSn =
        lastAvailableVirtualSn != nullptr ? *lastAvailableVirtualSn : SN_ZERO;
    rw->firstUnackedVirtualSn = SN_ZERO_ONE;
    // Taken from the value just resolved and not from the argument, which may be NULL.
    rw->ackDelaySn = rw->firstUnackedSn;

    // The statistics start as a copy of the record's own positions, so a reader of the statistics
    // sees the right range before the first change. stateChanged later writes the four available
    // numbers in both places to keep them in step.
    COMMENDWriterProtocolStatistics &st = rw->statistics;
    st.first_available_sample_sequence_number = rw->firstAvailableSn;
    st.last_available_sample_sequence_number = rw->lastAvailableSn;
    st.first_available_sample_virtual_sequence_number = rw->firstAvailableVirtualSn;
    st.last_available_sample_virtual_sequence_number = rw->lastAvailableVirtualSn;
    st.first_unacknowledged_sample_sequence_number = rw->firstUnackedSn;
    st.first_unacknowledged_sample_virtual_sequence_number = rw->firstUnackedVirtualSn;
    st.first_unelapsed_keep_duration_sample_sequence_number = rw->firstUnackedSn;
    std::memset(st.first_unacknowledged_sample_subscription_handle, 0,
                sizeof st.first_unacknowledged_sample_subscription_handle);
}

void closeEntryPorts(COMMENDSrWriterService *s, COMMENDSrWriterServiceWriterRW *rw,
                     REDAWorker *worker)
{
    // Only the first entryPortCount slots hold open ports, which createWriter ensures by raising
    // the count after each successful open. References are made invalid and the count set to 0, so
    // calling this again for the same record does nothing.
    for (int32_t i = 0; i < rw->entryPortCount; ++i) {
        s->facade->removeEntryport(s->facade, &rw->entryPorts[i], worker);
        const REDAWeakReference none = REDA_WEAK_REFERENCE_INVALID;
        rw->entryPorts[i] = none;
    }
    rw->entryPortCount = 0;
}

/* Undoes a writer whose record is in the table (creation failed after
 * the insert): the writer is gone, as the caller will believe. */
int undoInsertedWriter(COMMENDSrWriterService *s, REDACursor *cursor,
                       COMMENDSrWriterServiceWriterRO *ro, COMMENDSrWriterServiceWriterRW *rw,
                       REDAWorker *worker)
{
    /* The cursor stays started: its frame finishes it. */
    rw->sampleListener = nullptr;
    // Clearing the listeners and raising the epochs comes before any resource is released, in the
    // same order as in destroyWriter. A heartbeat event may already be posted by the time a later
    // creation step fails, and it must not find a writer that looks alive.
    rw->activityListener = nullptr;
    ++rw->heartbeatEventEpoch;
    ++rw->eventEpoch;
    closeEntryPorts(s, rw, worker);
    removeJobGroups(s, rw, worker);
    // ro must be the record's own area and not the caller's local copy. The pointers are cleared
    // in it, so the finalizer that runs with the removal finds only the destination group left to
    // destroy.
    releaseReadOnlyParts(ro);
    if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
        LOG_ERROR(CREATE, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                  COMMEND_SR_WRITER_TABLE_NAME_WRITER);
    }
    // The result is 0 even when the removal worked, so that createWriter can return this call
    // directly from its failing steps.
    return 0;
}

/* Starts the first writer cursor on frame and opens the read-write area
 * of writer. Returns: the area (*cursorOut the cursor, finished with the
 * frame), or NULL (logged under the frame's context). */
COMMENDSrWriterServiceWriterRW *modifyWriter(COMMENDSrWriterService *s, REDACursorFrame &frame,
                                             const REDAWeakReference *writer,
                                             REDACursor **cursorOut)
{
    // A reference to a writer that has since been removed fails at gotoReference, and the calling
    // operation then returns 0. The cursor goes out through cursorOut so that the caller can still
    // read the key and the read-only area of the same record.
    REDACursor *cursor = frame.start(s->writerCursors[0], COMMEND_SR_WRITER_TABLE_NAME_WRITER);
    if (cursor == nullptr ||
        !frame.gotoReference(cursor, writer, COMMEND_SR_WRITER_TABLE_NAME_WRITER)) {
        return nullptr;
    }
    *cursorOut = cursor;
    return static_cast<COMMENDSrWriterServiceWriterRW *>(
        frame.modify(cursor, COMMEND_SR_WRITER_TABLE_NAME_WRITER));
}

/* Positions cursor on the first record of writerOid in a table whose key
 * begins with the object id. Returns: 1 positioned, 0 none. */
int gotoFirstOfWriter(REDACursor *cursor, const void *fromKey, uint32_t writerOid)
{
    // The search may land on a record of another writer, so the object id has to be compared.
    // Looking for 0x102 in a table that holds only 0x105 stops at 0x105 and returns 0. This needs
    // the id as the first field of the key and the table ordered by it, which keeps one writer's
    // records together.
    if (!REDACursor_gotoKeyLargerOrEqual(cursor, nullptr, fromKey)) return 0;
    return *static_cast<const uint32_t *>(REDACursor_getKeyFnc(cursor)) == writerOid;
}

/* Moves to the next record of writerOid. Returns: 1, or 0 past the last. */
int gotoNextOfWriter(REDACursor *cursor, uint32_t writerOid)
{
    // The destruction walks call this after removing the record the cursor stood on, so they rely
    // on the cursor being able to step on from a removed record. The first record with another
    // object id ends the walk.
    if (!REDACursor_gotoNextFnc(cursor)) return 0;
    return *static_cast<const uint32_t *>(REDACursor_getKeyFnc(cursor)) == writerOid;
}

/* Step 3 of destruction: the writer's remote readers, their destinations
 * and submessage listeners. Returns: 1, or 0 (logged) when it failed. */
int destroyRemoteReaders(COMMENDSrWriterService *s, const COMMENDSrWriterServiceWriterRO *writer,
                         uint32_t writerOid, REDAWorker *worker)
{
    // This walk has a frame and cursor of its own, so the caller's cursor stays on the writer
    // record. That record must still exist here, because its destination group is needed to take
    // the readers' destinations out.
    REDACursorFrameOf<1> frame(&LOGGER, DESTROY, worker);
    REDACursor *cursor =
        frame.start(s->remoteReaderCursors[0], COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER, true);
    if (cursor == nullptr) return 0;
    COMMENDSrWriterServiceRemoteReaderKey from;
    std::memset(&from, 0, sizeof from);
    from.writerOid = writerOid;
    int ok = 1;
    for (int found = gotoFirstOfWriter(cursor, &from, writerOid); found;
         found = gotoNextOfWriter(cursor, writerOid)) {
        const auto *key = static_cast<const COMMENDSrWriterServiceRemoteReaderKey *>(
            REDACursor_getKeyFnc(cursor));
        if (REDACursor_getReadOnlyAreaFnc(cursor) == nullptr) {
            LOG_ERROR(DESTROY, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s,
                      COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER);
            ok = 0;
            break;
        }
        auto *rr = static_cast<COMMENDSrWriterServiceRemoteReaderRW *>(
            REDACursor_modifyReadWriteArea(cursor, nullptr));
        if (rr == nullptr) {
            LOG_ERROR(DESTROY, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                      COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER);
            ok = 0;
            break;
        }
        // Multicast destinations are taken out of the writer's group, which outlives this reader
        // and may serve others.
        for (int32_t i = 0; i < rr->multicastCount; ++i) {
            s->facade->removeDestination(s->facade, writer->destinationGroup,
                                         &rr->multicastDestinations[i], worker);
        }
        // Unicast destinations count as members of the writer's group only for a reader without
        // multicast. A reader with one multicast and two unicast locators has the first removed
        // from the group and the other two removed with no group given.
        for (int32_t i = 0; i < rr->unicastLocatorCount; ++i) {
            s->facade->removeDestination(
                s->facade, rr->multicastCount == 0 ? writer->destinationGroup : nullptr,
                &rr->unicastDestinations[i], worker);
        }
        // The read-write area is given up before the record that contains it is removed. The other
        // removal paths in this code keep the same order.
        REDACursor_finishReadWriteArea(cursor);
        if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
            LOG_ERROR(DESTROY, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                      COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER);
            ok = 0;
            break;
        }
        // The interpreter's listener is registered per pair of remote reader and local writer, so
        // the key is the reader's four GUID words followed by the writer's object id. Without the
        // last word, listeners of other writers matched with the same reader could not be told
        // apart.
        const uint32_t listenerKey[5] = {key->remoteReaderGuid.hostId, key->remoteReaderGuid.appId,
                                         key->remoteReaderGuid.instanceId,
                                         key->remoteReaderGuid.objectId, writerOid};
        if (!MIGInterpreter_removeListener(s->facade->interpreter, listenerKey, worker)) {
            char guid[64];
            std::snprintf(guid, sizeof guid, "%08x.%08x.%08x.%08x", listenerKey[0], listenerKey[1],
                          listenerKey[2], listenerKey[3]);
            LOG_ERROR(DESTROY, &JIX_LOG_DESTRUCTION_FAILURE_s, guid);
            ok = 0;
            break;
        }
    }
    return ok;
}

/* Step 4 of destruction: the writer's repair groups. Returns: 1, or 0. */
int destroyGroups(COMMENDSrWriterService *s, uint32_t writerOid, REDAWorker *worker)
{
    REDACursorFrameOf<1> frame(&LOGGER, DESTROY, worker);
    REDACursor *cursor = frame.start(s->groupCursor, COMMEND_SR_WRITER_TABLE_NAME_GROUP, true);
    if (cursor == nullptr) return 0;
    /* The scan starts below every group of the writer: repair groups
     * hold reserved -1, which orders (signed) before the zeros the other
     * tables start from. */
    COMMENDWriterGroupKey from;
    std::memset(&from, 0, sizeof from);
    from.writerOid = writerOid;
    from.reserved = INT32_MIN;
    from.destinationWR.index = INT32_MIN;
    from.kind = COMMEND_WRITER_GROUP_KIND_DESTINATION;
    int ok = 1;
    for (int found = gotoFirstOfWriter(cursor, &from, writerOid); found;
         found = gotoNextOfWriter(cursor, writerOid)) {
        // A failure here matters more than one in the remote-reader walk: destroyWriter then keeps
        // the writer record, and it does not go on to the locator records.
        if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
            LOG_ERROR(DESTROY, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                      COMMEND_SR_WRITER_TABLE_NAME_GROUP);
            ok = 0;
            break;
        }
    }
    return ok;
}

/* Step 6 of destruction: the writer's writer-locator records (and their
 * job agents for an asynchronous writer). Returns: 1, or 0. */
int destroyWriterLocators(COMMENDSrWriterService *s, bool asynchronous, uint32_t writerOid,
                          REDAWorker *worker)
{
    // Runs after the writer record is gone, so it gets what it needs, the object id and whether
    // the writer was asynchronous, as arguments and must not reach for the writer's areas.
    REDACursorFrameOf<1> frame(&LOGGER, DESTROY, worker);
    REDACursor *cursor =
        frame.start(s->writerLocatorCursors[0], COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR, true);
    if (cursor == nullptr) return 0;
    COMMENDWriterServiceLocatorKey from;
    std::memset(&from, 0, sizeof from);
    from.writerOid = writerOid;
    int ok = 1;
    for (int found = gotoFirstOfWriter(cursor, &from, writerOid); found;
         found = gotoNextOfWriter(cursor, writerOid)) {
        auto *locator = static_cast<COMMENDWriterServiceLocatorRW *>(
            REDACursor_modifyReadWriteArea(cursor, nullptr));
        if (locator == nullptr) {
            LOG_ERROR(DESTROY, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                      COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR);
            ok = 0;
            break;
        }
        if (asynchronous) {
            // The agent is removed while the locator record still exists, as the record holds the
            // pointer to it. If that fails the walk stops with the record in place, so the agent
            // is not left without its owner. A locator with no agent is skipped.
            if (locator->agent != nullptr &&
                !JIXEventJobDispatcher_removeAgent(s->facade->jobDispatcher, locator->agent,
                                                   worker)) {
                LOG_ERROR(DESTROY, &JIX_LOG_ANY_FAILURE_s, "remove job agent");
                REDACursor_finishReadWriteArea(cursor);
                ok = 0;
                break;
            }
            locator->agent = nullptr;
        }
        /* The nodes of the record's reader list go back to the service's
         * pool with the record. */
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&locator->remoteReaderList);
             n != nullptr;) {
            // The successor is read before the node is unlinked and returned, because the node's
            // links can no longer be relied on afterwards. The node's address is given back as the
            // buffer's address, so the list node must be the first thing in a pool buffer.
            REDAInlineListNode *next = REDAInlineListNode_getNext(n);
            REDAInlineList_removeNodeEA(&locator->remoteReaderList, n);
            REDAFastBufferPool_returnBuffer(s->weakReferencePool, n);
            n = next;
        }
        REDACursor_finishReadWriteArea(cursor);
        if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
            LOG_ERROR(DESTROY, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                      COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR);
        }
    }
    return ok;
}

}  // namespace

/* ------------------------------------------------------------------------
 * The writer table's record finalizer */

void COMMENDSrWriterService_finalizeWriterRecord(void *facade, void *key, void *writerRO,
                                                 void *writerRW, REDAWorker *worker)
{
    /* A writer destroyed before has released these (the pointers are
     * cleared then); one still live at shut-down releases them here. */
    releaseReadOnlyParts(static_cast<COMMENDSrWriterServiceWriterRO *>(writerRO));
    // Called after the release above with the same record. What remains for it includes the
    // destination group, which releaseReadOnlyParts leaves alone on purpose.
    COMMENDSrWriterService_finalizeWriterService(facade, key, writerRO, writerRW, worker);
}

/* ------------------------------------------------------------------------
 * Values */

COMMENDSrWriterServiceWriterProperty COMMENDSrWriterServiceWriterProperty_noProperty()
{
    COMMENDSrWriterServiceWriterProperty p;
    // Anything not named below is 0 or NULL. A writer made from these values therefore has no
    // entry ports of its own, does not fragment, and is synchronous because it has no token
    // bucket.
    std::memset(&p, 0, sizeof p);
    const JIXNtpTime thirtySeconds = {30, 0};
    p.livelinessLeaseDuration = INFINITE_TIME;
    p.asyncFragmentSizeLimit = -1;
    p.rtpsOverhead = 512;
    p.pushOnWrite = 1;
    p.heartbeatPeriod = thirtySeconds;
    p.fastHeartbeatPeriod = thirtySeconds;
    p.lateJoinerHeartbeatPeriod = thirtySeconds;
    // An infinite period is how the virtual heartbeat is switched off: createWriter posts that
    // event only for a finite one. Zero would not do, since creation refuses it.
    p.virtualHeartbeatPeriod = INFINITE_TIME;
    p.samplesPerVirtualHeartbeat = -1;
    p.maxHeartbeatRetries = 10;
    p.maxBytesPerNackResponse = 5000;
    p.samplesPerHeartbeat = 1;
    p.minKeepDuration = {0, 0x00418937u}; /* 1 ms */
    p.maxKeepDuration = {1, 0};
    p.adaptiveKeepDuration = 1;
    p.keepDurationDecreaseFactor = 95;
    p.keepDurationIncreaseFactor = 150;
    p.propertyPair[0] = 1;
    p.propertyPair[1] = 0;
    // Being below 1, this makes the minimum sample separation its floor value, whatever the keep
    // duration.
    p.maxSamples = -1;
    // Equal bounds give a window of fixed size, so no send-window event is posted and the update
    // period and the two factors below have no event to serve at first.
    p.minSendWindowSize = 256;
    p.maxSendWindowSize = 256;
    p.sendWindowUpdatePeriod = thirtySeconds;
    p.sendWindowIncreaseFactor = 105;
    p.sendWindowDecreaseFactor = 50;
    // At 2 the creation makes no request-readers pool, which is needed only from 3 upward.
    p.multicastRepairThreshold = 2;
    p.dynamicSendWindowRatioThreshold = 2;
    p.suppressAppAck = 2;
    return p;
}

JIXNtpTime COMMENDSrWriterService_initialKeepDuration(const JIXNtpTime &minKeepDuration,
                                                      const JIXNtpTime &maxKeepDuration,
                                                      int32_t adaptive)
{
    // Without adaptation the minimum is used as it stands and the maximum is ignored. An infinite
    // minimum is answered before the arithmetic, as the infinite value is a marker and not a
    // number to compute with.
    if (!adaptive) return minKeepDuration;
    if (JIXNtpTime_isInfinite(minKeepDuration)) return INFINITE_TIME;
    const int64_t lo = toFixed(minKeepDuration);
    // The factor 50 x 655 / 65536 is about 0.4997, so the start lies just under halfway between
    // the bounds. For 0 and 1 second, d is 0x100000000, d >> 16 is 65536, and the step is 65536 x
    // 32750 = 0x7FEE0000, or about 0.4997 seconds.
    const int64_t d = toFixed(maxKeepDuration) - lo;
    /* d x 50 x 655 >> 16, split so that no product leaves 64 bits: the
     * two halves of d are scaled apart (d >> 16 rounds toward minus
     * infinity, so the sum is the exact floor). */
    const int64_t step = (d >> 16) * (50 * 655) + (((d & 0xFFFF) * (50 * 655)) >> 16);
    return fromFixed(lo + step);
}

JIXNtpTime COMMENDSrWriterService_minSampleSeparation(const JIXNtpTime &minKeepDuration,
                                                      int32_t maxSamples)
{
    const JIXNtpTime floor = COMMEND_SR_WRITER_MIN_SAMPLE_SEPARATION_FLOOR;
    // Covers the unlimited setting of -1 and also keeps 0 from reaching the division below.
    if (maxSamples < 1) return floor;
    // Keeps 16 bits of whole seconds and 16 of fraction, so a quotient step is 1/65536 second,
    // about 15 microseconds. One second over 100 samples is 65536 / 100 = 655, about 10
    // milliseconds.
    const uint32_t fixed16 =
        static_cast<uint32_t>(minKeepDuration.sec) << 16 | minKeepDuration.frac >> 16;
    const uint32_t q = fixed16 / static_cast<uint32_t>(maxSamples);
    JIXNtpTime t;
    t.sec = static_cast<int32_t>(q >> 16);
    t.frac = (q & 0xFFFFu) << 16;
    // The floor also catches quotients that were rounded down to almost nothing. One millisecond
    // is 65 in this format; over 10 samples it gives 6, about 92 microseconds, and the floor of
    // 100 is returned instead.
    return JIXNtpTime_compare(t, floor) < 0 ? floor : t;
}

/* ------------------------------------------------------------------------
 * Operations */

int COMMENDSrWriterService_createWriter(
    COMMENDWriterService *service, REDAWeakReference *writerOut, uint32_t writerOid,
    const COMMENDWriterSampleListener *sampleListener,
    const COMMENDWriterActivityListener *activityListener,
    const COMMENDWriterStatusListener *statusListener, const COMMENDWriterHandle *writerHandle,
    const void *propertyIn, const REDASequenceNumber *firstAvailableSn,
    const REDASequenceNumber *lastAvailableSn, const REDASequenceNumber *firstAvailableVirtualSn,
    const REDASequenceNumber *lastAvailableVirtualSn, const REDASequenceNumber *firstUnackedSn,
    REDAExclusiveArea *recordArea, REDAWorker *worker)
{
    COMMENDSrWriterService *s = serviceOf(service);
    if (s == nullptr || writerOut == nullptr || writerHandle == nullptr || worker == nullptr) {
        LOG_ERROR(CREATE, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    /* 1. The table, locked for the whole creation: the frame finishes the
     * cursor at every return. */
    REDACursorFrameOf<1> frame(&LOGGER, CREATE, worker);
    REDACursor *cursor =
        frame.start(s->writerCursors[0], COMMEND_SR_WRITER_TABLE_NAME_WRITER, true);
    if (cursor == nullptr) return 0;
    // The table lock taken above is held until the function returns, so an object id found free
    // here stays free up to the insertion.
    if (REDACursor_gotoKeyEqual(cursor, nullptr, &writerOid)) {
        LOG_ERROR(CREATE, &JIX_LOG_PRECONDITION_FAILURE_s, "object-id already in use");
        return 0;
    }
    /* 2. The property, checked whole before anything is built. */
    const COMMENDSrWriterServiceWriterProperty p =
        propertyIn != nullptr
            ? *static_cast<const COMMENDSrWriterServiceWriterProperty *>(propertyIn)
            : COMMENDSrWriterServiceWriterProperty_noProperty();
    // Only the heartbeat period in use is tested: with the fast heartbeat chosen, a zero normal
    // period passes. A zero period would make the next event due at the very moment it is posted.
    if (p.unicastLocatorCount > COMMEND_SR_WRITER_UNICAST_LOCATOR_COUNT_MAX ||
        isZero(currentPeriodOf(p)) ||
        (!JIXNtpTime_isInfinite(p.virtualHeartbeatPeriod) && isZero(p.virtualHeartbeatPeriod))) {
        LOG_ERROR(CREATE, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    /* 3, 4. The read-only area and the fragment size. */
    COMMENDSrWriterServiceWriterRO ro;
    if (!buildReadOnlyArea(s, &ro, p, writerHandle, recordArea, worker)) return 0;
    /* 5. The record. */
    int existed = 0;
    REDAWeakReference self = REDA_WEAK_REFERENCE_INVALID;
    auto *rw =
        static_cast<COMMENDSrWriterServiceWriterRW *>(REDACursor_assertAndModifyReadWriteArea(
            cursor, nullptr, &existed, nullptr, &writerOid, &ro, recordArea));
    // The id was found free under the lock, so an existing record is treated as a failure as well.
    // In both cases no record has taken over the parts held in the local ro, and they are released
    // here by hand, destination group included.
    if (rw == nullptr || existed) {
        LOG_ERROR(CREATE, &JIX_LOG_ASSERT_FAILURE_s, COMMEND_SR_WRITER_TABLE_NAME_WRITER);
        releaseReadOnlyParts(&ro);
        JIXNetioSender_destroyDestinationGroup(s->facade->sender, ro.destinationGroup);
        return 0;
    }
    /* The reference is taken apart from the insertion, so a failure to
     * issue it is not taken for a record not inserted: the new record
     * goes again, and its finalizer, not this function, frees what the
     * read-only area owns. */
    if (!REDACursor_getWeakReference(cursor, nullptr, &self)) {
        LOG_ERROR(CREATE, &REDA_LOG_CURSOR_CREATE_WR_FAILURE_s,
                  COMMEND_SR_WRITER_TABLE_NAME_WRITER);
        // The area opened by the insertion is closed before the record is removed.
        REDACursor_finishReadWriteArea(cursor);
        if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
            /* The record still holds them: they stay with it. */
            LOG_ERROR(CREATE, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                      COMMEND_SR_WRITER_TABLE_NAME_WRITER);
        }
        return 0;
    }
    // From here on the record's copy of the read-only area is the owner and the local ro must not
    // be released any more. Clearing pointers in the local copy would leave the record's set, and
    // the finalizer would free the same pools a second time.
    auto *storedRo =
        static_cast<COMMENDSrWriterServiceWriterRO *>(REDACursor_getReadOnlyAreaFnc(cursor));
    /* 6. Entry ports of the writer's own unicast locators. */
    rw->entryPortCount = 0;
    for (int32_t i = 0; i < p.unicastLocatorCount; ++i) {
        JIXNetioLocatorInfo info;
        COMMENDLocator_describeEntryport(&info, &p.unicastLocators[i], p.transportAliasList);
        // The count doubles as the index of the next free slot and is raised only after the port
        // is open. If the third of four locators fails, the count is 2 and the undo closes exactly
        // those two ports.
        if (!s->facade->addEntryport(s->facade, &rw->entryPorts[rw->entryPortCount], &info,
                                     worker)) {
            LOG_ERROR(CREATE, &JIX_LOG_CREATION_FAILURE_s, "entryport");
            return undoInsertedWriter(s, cursor, storedRo, rw, worker);
        }
        ++rw->entryPortCount;
    }
    /* 7. The read-write area. */
    fillReadWriteArea(rw, *storedRo, p, sampleListener, activityListener, statusListener, self,
                      firstAvailableSn, lastAvailableSn, firstAvailableVirtualSn,
                      lastAvailableVirtualSn, firstUnackedSn);
    /* 8. An asynchronous writer's job groups. */
    if (storedRo->tokenBucket != nullptr) {
        // The groups are made only after fillReadWriteArea, which clears the area and would wipe
        // their pointers. When a later one fails, the undo removes those already stored in the
        // record.
        rw->sampleJobGroup = assertJobGroup(s, 0, self, p.jobGroupSize,
                                            COMMENDSrWriterServiceSampleJobStorage_compare, worker);
        if (rw->sampleJobGroup == nullptr) {
            LOG_ERROR(CREATE, &JIX_LOG_ANY_FAILURE_s, "assert job group");
            return undoInsertedWriter(s, cursor, storedRo, rw, worker);
        }
        rw->repairSampleJobGroup = assertJobGroup(
            s, 1, self, p.jobGroupSize, COMMENDSrWriterServiceSampleJobStorage_compare, worker);
        if (rw->repairSampleJobGroup == nullptr) {
            LOG_ERROR(CREATE, &JIX_LOG_ANY_FAILURE_s, "assert repair sample group");
            return undoInsertedWriter(s, cursor, storedRo, rw, worker);
        }
        rw->repairFragmentJobGroup = assertJobGroup(
            s, 2, self, p.jobGroupSize, COMMENDSrWriterServiceFragmentJobStorage_compare, worker);
        if (rw->repairFragmentJobGroup == nullptr) {
            LOG_ERROR(CREATE, &JIX_LOG_ANY_FAILURE_s, "assert repair fragment group");
            return undoInsertedWriter(s, cursor, storedRo, rw, worker);
        }
    }
    /* 9 was checked at step 2. 10. The periodic heartbeat. */
    JIXNtpTime now = {0, 0};
    JIXClock *clock = s->facade->clock;
    if (!clock->getTime(clock, &now)) {
        LOG_ERROR(CREATE, &JIX_LOG_GET_FAILURE_s, "time");
        return undoInsertedWriter(s, cursor, storedRo, rw, worker);
    }
    // Kept because the virtual heartbeat step may overwrite now with a later reading. The
    // send-window event then counts from the same instant as the first heartbeat.
    const JIXNtpTime firstReading = now;
    // The first periodic heartbeat comes one full period after creation, not at once. The addition
    // saturates, so a very long period cannot wrap round to a time in the past.
    if (!postHeartbeatEvent(s, JIXNtpTime_addSaturating(now, rw->currentHeartbeatPeriod), self,
                            rw->heartbeatEventEpoch)) {
        LOG_ERROR(CREATE, &JIX_LOG_ADD_FAILURE_s, "event");
        return undoInsertedWriter(s, cursor, storedRo, rw, worker);
    }
    /* 11. The virtual heartbeat, only for a finite period. */
    if (!JIXNtpTime_isInfinite(rw->virtualHeartbeatPeriod)) {
        if (!clock->getTime(clock, &now)) {
            LOG_ERROR(CREATE, &JIX_LOG_GET_FAILURE_s, "time");
            return undoInsertedWriter(s, cursor, storedRo, rw, worker);
        }
        // The storage of this event is the bare writer reference, without an epoch. The
        // send-window event below is posted in the same form.
        if (!postEvent(s, JIXNtpTime_addSaturating(now, rw->virtualHeartbeatPeriod),
                       s->sendHeartbeatVirtualListener, &self,
                       COMMEND_SR_WRITER_WRITER_STORAGE_COMPARE_LENGTH)) {
            LOG_ERROR(CREATE, &JIX_LOG_ADD_FAILURE_s, "event");
            return undoInsertedWriter(s, cursor, storedRo, rw, worker);
        }
    }
    /* 12. The send-window event, only for a window that adapts. */
    if (rw->dynamicSendWindow) {
        if (!postEvent(s, JIXNtpTime_addSaturating(firstReading, rw->sendWindowUpdatePeriod),
                       s->sendWindowListener, &rw->selfWR,
                       COMMEND_SR_WRITER_WRITER_STORAGE_COMPARE_LENGTH)) {
            LOG_ERROR(CREATE, &JIX_LOG_ADD_FAILURE_s, "send window event");
            return undoInsertedWriter(s, cursor, storedRo, rw, worker);
        }
        // Set only once the post has succeeded, so the record does not claim an event that is not
        // pending.
        rw->sendWindowEventPosted = 1;
    }
    *writerOut = self;
    // The caller's reference is written only on this path. Each failure above returns earlier and
    // leaves *writerOut as it was.
    return 1;
}

int COMMENDSrWriterService_setWriterProperty(COMMENDWriterService *service,
                                             const REDAWeakReference *writer,
                                             const void *propertyIn, REDAWorker *worker)
{
    COMMENDSrWriterService *s = serviceOf(service);
    if (s == nullptr || writer == nullptr || propertyIn == nullptr || worker == nullptr) {
        LOG_ERROR(SET_PROPERTY, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    const auto &p = *static_cast<const COMMENDSrWriterServiceWriterProperty *>(propertyIn);
    REDACursorFrameOf<1> frame(&LOGGER, SET_PROPERTY, worker);
    REDACursor *cursor = nullptr;
    COMMENDSrWriterServiceWriterRW *rw = modifyWriter(s, frame, writer, &cursor);
    if (rw == nullptr) return 0;
    /* 1. A changed period reschedules the pending heartbeat event: the
     * post replaces it (same listener, same storage) with one due now. */
    const JIXNtpTime period = currentPeriodOf(p);
    if (JIXNtpTime_compare(period, rw->currentHeartbeatPeriod) != 0) {
        const JIXNtpTime atOnce = {0, 0};
        // The epoch is passed unchanged, as a raised one would make the storage differ and leave
        // two heartbeat events pending. If the post fails, the function returns before any setting
        // in the record has changed.
        if (!postHeartbeatEvent(s, atOnce, rw->selfWR, rw->heartbeatEventEpoch)) {
            LOG_ERROR(SET_PROPERTY, &JIX_LOG_ADD_FAILURE_s, "event");
            return 0;
        }
        // Updated before the late-joiner period is worked out below, because that calculation is
        // bounded by the current period.
        rw->currentHeartbeatPeriod = period;
    }
    /* 2, 3. The settings that may change. */
    if (p.suppressAppAck != 2) rw->suppressAppAck = p.suppressAppAck != 0 ? 1 : 0;
    rw->lateJoinerHeartbeatPeriod =
        lateJoinerPeriod(rw->currentHeartbeatPeriod, p.lateJoinerHeartbeatPeriod);
    rw->transportPriority = p.transportPriority;
    rw->heartbeatPeriod = p.heartbeatPeriod;
    rw->fastHeartbeatPeriod = p.fastHeartbeatPeriod;
    rw->useFastHeartbeat = p.useFastHeartbeat;
    rw->maxHeartbeatRetries = p.maxHeartbeatRetries;
    rw->livelinessLeaseDuration = p.livelinessLeaseDuration;
    rw->maxBytesPerNackResponse = p.maxBytesPerNackResponse;
    // The running count restarts only when the setting really differs, so applying the same
    // property again does not delay the next piggybacked or counted heartbeat.
    if (p.samplesPerHeartbeat != rw->samplesPerHeartbeat) {
        rw->samplesPerHeartbeat = p.samplesPerHeartbeat;
        rw->samplesSinceHeartbeat = 0;
    }
    rw->minKeepDuration = p.minKeepDuration;
    rw->maxKeepDuration = p.maxKeepDuration;
    rw->keepDurationIncreaseFactor = p.keepDurationIncreaseFactor;
    rw->keepDurationDecreaseFactor = p.keepDurationDecreaseFactor;
    rw->adaptiveKeepDuration = p.adaptiveKeepDuration;
    /* 4. The entry ports, unless the count says to keep them. */
    int ok = 1;
    // This comes last, so a failure returns 0 although the settings above are already in force.
    // They are not taken back.
    if (p.unicastLocatorCount != -1 &&
        !COMMENDFacade_updateEntryPorts(s->facade, rw->entryPorts, &rw->entryPortCount,
                                        p.unicastLocators, p.unicastLocatorCount,
                                        p.transportAliasList, worker)) {
        LOG_ERROR(SET_PROPERTY, &JIX_LOG_GET_FAILURE_s, "entryports");
        ok = 0;
    }
    return ok;
}

int COMMENDSrWriterService_destroyWriter(COMMENDWriterService *service, uint32_t writerOid,
                                         REDAWorker *worker)
{
    COMMENDSrWriterService *s = serviceOf(service);
    if (s == nullptr || worker == nullptr) {
        LOG_ERROR(DESTROY, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    /* 1. The writer. */
    REDACursorFrameOf<1> frame(&LOGGER, DESTROY, worker);
    REDACursor *cursor =
        frame.start(s->writerCursors[0], COMMEND_SR_WRITER_TABLE_NAME_WRITER, true);
    if (cursor == nullptr) return 0;
    if (!REDACursor_gotoKeyEqual(cursor, nullptr, &writerOid)) {
        char oid[16];
        // The object id is logged here as a signed decimal number, unlike the liveliness line,
        // which shows it in hexadecimal.
        std::snprintf(oid, sizeof oid, "%d", static_cast<int>(writerOid));
        LOG_ERROR(DESTROY, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, oid);
        return 0;
    }
    // Both areas are needed before anything is changed. If either is missing, the function returns
    // with the writer still fully alive.
    auto *ro = static_cast<COMMENDSrWriterServiceWriterRO *>(REDACursor_getReadOnlyAreaFnc(cursor));
    auto *rw = ro == nullptr ? nullptr
                             : static_cast<COMMENDSrWriterServiceWriterRW *>(
                                   REDACursor_modifyReadWriteArea(cursor, nullptr));
    if (rw == nullptr) {
        LOG_ERROR(DESTROY, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, COMMEND_SR_WRITER_TABLE_NAME_WRITER);
        return 0;
    }
    /* 2. Dead from here on: no listener is called again, pending events
     * find old epochs. */
    rw->sampleListener = nullptr;
    rw->activityListener = nullptr;
    ++rw->heartbeatEventEpoch;
    ++rw->eventEpoch;
    closeEntryPorts(s, rw, worker);
    // Remembered now because the locator walk needs it after the writer record, and ro with it,
    // has been removed.
    const bool asynchronous = ro->tokenBucket != nullptr;
    removeJobGroups(s, rw, worker);
    releaseReadOnlyParts(ro);
    // Only the read-write area is closed. The cursor stays on the record, so ro can still supply
    // the destination group in the next step and the record can be removed through this cursor
    // later.
    REDACursor_finishReadWriteArea(cursor);

    /* 3, 4. Remote readers (a failure ends only their walk), then the
     * repair groups. */
    destroyRemoteReaders(s, ro, writerOid, worker);
    int ok = destroyGroups(s, writerOid, worker);
    /* 5. The writer record; its finalizer destroys the destination group. */
    if (ok && !REDACursor_removeRecord(cursor, nullptr, nullptr)) {
        LOG_ERROR(DESTROY, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                  COMMEND_SR_WRITER_TABLE_NAME_WRITER);
        ok = 0;
    }
    /* 6. The writer-locator records. */
    if (ok) ok = destroyWriterLocators(s, asynchronous, writerOid, worker);
    return ok;
}

int COMMENDSrWriterService_stateChanged(COMMENDWriterService *service,
                                        const REDAWeakReference *writer,
                                        const REDASequenceNumber *firstAvailableSn,
                                        const REDASequenceNumber *lastAvailableSn,
                                        const REDASequenceNumber *firstAvailableVirtualSn,
                                        const REDASequenceNumber *lastAvailableVirtualSn,
                                        REDAWorker *worker)
{
    COMMENDSrWriterService *s = serviceOf(service);
    if (s == nullptr || writer == nullptr || firstAvailableSn == nullptr ||
        lastAvailableSn == nullptr || firstAvailableVirtualSn == nullptr ||
        lastAvailableVirtualSn == nullptr || worker == nullptr) {
        LOG_ERROR(STATE_CHANGED, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    REDACursorFrameOf<1> frame(&LOGGER, STATE_CHANGED, worker);
    REDACursor *cursor = nullptr;
    COMMENDSrWriterServiceWriterRW *rw = modifyWriter(s, frame, writer, &cursor);
    if (rw == nullptr) return 0;
    int ok = 0;
    // A writer whose destruction has begun keeps its old range and the call returns 0 without a
    // log line. For a live writer all four numbers are replaced together under the open area, so
    // the range never mixes old and new ends.
    if (rw->sampleListener != nullptr && rw->activityListener != nullptr) {
        rw->firstAvailableSn = *firstAvailableSn;
        rw->lastAvailableSn = *lastAvailableSn;
        rw->firstAvailableVirtualSn = *firstAvailableVirtualSn;
        rw->lastAvailableVirtualSn = *lastAvailableVirtualSn;
        COMMENDWriterProtocolStatistics *st = rw->statisticsRef;
        st->first_available_sample_sequence_number = *firstAvailableSn;
        st->last_available_sample_sequence_number = *lastAvailableSn;
        st->first_available_sample_virtual_sequence_number = *firstAvailableVirtualSn;
        st->last_available_sample_virtual_sequence_number = *lastAvailableVirtualSn;
        ok = 1;
    }
    return ok;
}

int COMMENDSrWriterService_assertLiveliness(COMMENDWriterService *service,
                                            const REDAWeakReference *writer, REDAWorker *worker)
{
    COMMENDSrWriterService *s = serviceOf(service);
    if (s == nullptr || writer == nullptr || worker == nullptr) {
        LOG_ERROR(LIVELINESS, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    REDACursorFrameOf<1> frame(&LOGGER, LIVELINESS, worker);
    REDACursor *cursor = nullptr;
    COMMENDSrWriterServiceWriterRW *rw = modifyWriter(s, frame, writer, &cursor);
    if (rw == nullptr) return 0;
    const auto *key = static_cast<const uint32_t *>(REDACursor_getKeyFnc(cursor));
    const auto *ro =
        static_cast<const COMMENDSrWriterServiceWriterRO *>(REDACursor_getReadOnlyAreaFnc(cursor));
    if (key == nullptr || ro == nullptr) {
        LOG_ERROR(LIVELINESS, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                  COMMEND_SR_WRITER_TABLE_NAME_WRITER);
        return 0;
    }
    int ok = 1;
    // A writer being destroyed gives 0. A live one that has no matched readers, active or
    // inactive, gives 1 with nothing sent, as there is nobody to tell.
    if (rw->sampleListener == nullptr || rw->activityListener == nullptr) {
        ok = 0;
    } else if (rw->activeReaderCount + rw->inactiveReaderCount > 0) {
        MIGGenerator *g = s->facade->generator;
        if (!MIGGenerator_beginMessage(g, -1, ro->destinationGroup, nullptr, 0,
                                       rw->transportPriority, &rw->securityInfo, worker)) {
            LOG_ERROR(LIVELINESS, &JIX_LOG_ANY_FAILURE_s, "beginMessage");
            ok = 0;
        } else {
            // Raised only after the message could be begun, so a failed begin does not use up a
            // count. It must come before addHeartbeat, because RTPS readers take a repeated count
            // for a duplicate heartbeat and ignore it.
            COMMENDWriterService_raiseCount(&rw->heartbeatCount);
            COMMENDLog_logContext(JIX_LOG_BIT_PERIODIC, SUBMODULE, LIVELINESS,
                                  &LIVELINESS_HEARTBEAT_sxdudu, LIVELINESS, *key,
                                  rw->firstAvailableSn.high, rw->firstAvailableSn.low,
                                  rw->lastAvailableSn.high, rw->lastAvailableSn.low);
            // A zero entity id addresses all the writer's matched readers in RTPS, so one
            // heartbeat to the destination group is enough.
            const MIGRtpsGuid everyReader = {0, 0, 0, 0};
            // Batching is tested first, so a writer with both batching and sessions on sends kind
            // 2. Sessions alone give 3, and a plain writer gives 1.
            const int kind = rw->batchingEnabled ? 2 : (rw->sessionsEnabled ? 3 : 1);
            if (!MIGGenerator_addHeartbeat(g, 6, &everyReader, *key, &rw->firstAvailableSn,
                                           &rw->lastAvailableSn, &rw->firstAvailableVirtualSn,
                                           &rw->lastAvailableVirtualSn, rw->heartbeatCount, kind,
                                           worker)) {
                LOG_ERROR(LIVELINESS, &MIG_LOG_ADD_FAILURE_s, "HEARTBEAT");
                ok = 0;
            } else if (!MIGGenerator_finishMessage(g, worker)) {
                LOG_ERROR(LIVELINESS, &JIX_LOG_ANY_FAILURE_s, "finishMessage");
                ok = 0;
            }
        }
    }
    return ok;
}
