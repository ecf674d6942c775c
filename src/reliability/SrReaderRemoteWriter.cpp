/* COMMENDSrReaderService: remote writers matched with local readers.
 *
 * A remote-writer record is made by the first assertRemoteWriter and
 * updated by every later one (destinations follow the locators, session
 * entry ports are renewed, lastAvailableSn only rises, statistics restart
 * and a new preemptive ACKNACK goes out). While it lives the interpreter
 * hands every submessage of the writer to the reader to onSubmessage with
 * the record's weak reference at the start of the peer reference. */
#include "reliability/SrReaderImpl.h"

#include "platform/Utility.h"
#include "datastruct/RedaLog.h"
#include "netio/Configurator.h"
#include "netio/Sender.h"
#include "reliability/AckSender.h"
#include "transport/Transport.h"

#include <cstdio>
#include <cstring>

using namespace jix_srr;

namespace {

constexpr int SUB = COMMEND_SUBMODULE_MASK_RELIABLE_READER;
/* The logger of the file's cursor frames. */
const REDACursorFrameLogger LOGGER = {COMMENDLog_logFrameLine, SUB};
const char *const READER_TABLE = COMMEND_SRR_READER_TABLE_NAME;
const char *const WRITER_TABLE = COMMEND_SRR_REMOTE_WRITER_TABLE_NAME;
const char *const ASSERT = "COMMENDSrReaderService_assertRemoteWriter";

// Lines carry the name of the function that logs. The steps of an assertion use ASSERT instead, so
// their lines name the public function and not the helper.
#define SRR_LOG(LEVEL, ...) COMMENDLog_logContext((LEVEL), SUB, __func__, __VA_ARGS__)

const JIXLogMessageRecord LOG_LOCATOR_DELETED_ss = {0x020B8000,
                                                    "%s: locator %s deleted for writer %s\n"};
const JIXLogMessageRecord LOG_LOCATOR_ADDED_ss = {0x020B8001,
                                                  "%s: locator %s added for writer %s\n"};
const JIXLogMessageRecord LOG_CANT_REACH_s = {0x020B8002, "can't reach: locator %s\n"};

constexpr int32_t KIND_SHMEM = VEXA_TRANSPORT_CLASSID_SHMEM;

// When the conversion fails the last byte is set to NUL, so the string still ends within the
// buffer.
void locatorText(char *text, unsigned size, const JIXNetioLocator *locator, const char *alias)
{
    if (!JIXNetioLocator_toString(locator, alias, text, size)) text[size - 1] = '\0';
}

int sameLocator(const JIXNetioLocator &a, const JIXNetioLocator &b)
{
    return a.kind == b.kind && a.port == b.port &&
           std::memcmp(a.address, b.address, sizeof a.address) == 0;
}

// Fields not set here stay zero, and the alias copy is bounded by the length of the list in the
// record.
JIXNetioLocatorInfo infoOf(const JIXNetioLocator &locator, int32_t priority, const char *aliases)
{
    JIXNetioLocatorInfo info;
    std::memset(&info, 0, sizeof info);
    info.locator = locator;
    info.transport_priority = priority;
    JIXOsapiUtility_strcpy(info.aliasList, JIX_NETIO_ALIAS_LIST_LENGTH_MAX, aliases);
    return info;
}

/* The alias list holds "shmem" (aliases separated by commas). */
int holdsShmem(const char *aliases)
{
    const char *p = aliases;
    while (*p != '\0') {
        const char *end = std::strchr(p, ',');
        const size_t n = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
        // The length test makes this a match of a whole alias: in "udpv4,shmem" the second entry
        // matches, while "shmem2" has six characters and does not. Blanks count as characters, and
        // an empty list gives 0.
        if (n == 5 && std::strncmp(p, "shmem", 5) == 0) return 1;
        if (end == nullptr) break;
        p = end + 1;
    }
    return 0;
}

/* The key of the interpreter listener of a remote writer. */
void listenerKey(uint32_t out[5], const COMMENDSrReaderServiceRemoteWriterKey &key)
{
    // The GUID comes first and the reader last, unlike in the record key. Registration and removal
    // both build the key here, so a change of the order stays consistent between them.
    out[0] = key.writerGuid.hostId;
    out[1] = key.writerGuid.appId;
    out[2] = key.writerGuid.instanceId;
    out[3] = key.writerGuid.objectId;
    out[4] = key.readerOid;
}

// The count goes back to zero, so a second call finds nothing to close.
void closeSessionPorts(COMMENDSrReaderService *s, COMMENDSrReaderServiceRemoteWriterRW *rw,
                       REDAWorker *worker)
{
    for (int32_t i = 0; i < rw->sessionEntryPortCount; ++i) {
        s->facade->removeEntryport(s->facade, &rw->sessionEntryPorts[i], worker);
    }
    rw->sessionEntryPortCount = 0;
}

/* Opens the session entry ports of the property, then closes those the
 * record held before: a port in both stays counted throughout, so it keeps
 * its receive resource (and the datagrams waiting on it), where closing
 * first would give the resource up (a blocking receiver unblocks it for
 * good) just before the port is asked for again. */
void renewSessionPorts(COMMENDSrReaderService *s, COMMENDSrReaderServiceRemoteWriterRW *rw,
                       const COMMENDSrReaderServiceRemoteWriterProperty *p, const char *aliases,
                       REDAWorker *worker)
{
    // The new references are collected apart from the record, since the record's own array is
    // still needed to close the old ports afterwards.
    REDAWeakReference fresh[COMMEND_ENTRYPORT_COUNT_MAX];
    int32_t opened = 0;
    int32_t n = p->sessionLocatorCount;
    if (n > COMMEND_ENTRYPORT_COUNT_MAX) n = COMMEND_ENTRYPORT_COUNT_MAX;
    for (int32_t i = 0; i < n; ++i) {
        const JIXNetioLocatorInfo info = infoOf(p->sessionLocators[i], 0, aliases);
        // A slot is reused after a failed open, so it is made invalid again before each try.
        fresh[opened] = REDA_WEAK_REFERENCE_INVALID;
        if (!s->facade->addEntryport(s->facade, &fresh[opened], &info, worker)) {
            COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, ASSERT, &JIX_LOG_CREATION_FAILURE_s,
                                  "session entryPort");
            // A port that fails is skipped and the others are still opened. Because opened
            // advances on success alone, the array has no gaps: of three locators with the second
            // failing, the first and third end up in slots 0 and 1.
            continue;
        }
        ++opened;
    }
    closeSessionPorts(s, rw, worker);
    for (int32_t i = 0; i < opened; ++i) rw->sessionEntryPorts[i] = fresh[i];
    rw->sessionEntryPortCount = opened;
}

/* Sends the preemptive ACKNACK of an assertion (see the steps of
 * assertRemoteWriter). Returns: 1 when an ACKNACK was handed to the
 * sender. */
int sendPreemptiveAck(COMMENDSrReaderService *s, const COMMENDSrReaderServiceRemoteWriterKey &key,
                      const COMMENDSrReaderServiceReaderRO *readerRO,
                      COMMENDSrReaderServiceReaderRW *readerRW,
                      COMMENDSrReaderServiceRemoteWriterRW *rw, int isNew, REDAWorker *worker)
{
    // With the preemptive ACKNACK disabled nothing is sent, and the writer is not marked as
    // waiting for initial data either.
    if (readerRO->disablePreemptiveNack) {
        rw->waitingForInitialData = 0;
        return 0;
    }
    rw->waitingForInitialData = 1;
    // The lead is the first number the reception window still covers, so a lastAvailableSn before
    // it means that no announced sample is outstanding.
    const REDASequenceNumber lead = *COMMENDBitmap_getLead(&rw->dataReceived);
    MIGRtpsBitmap bitmap;
    std::memset(&bitmap, 0, sizeof bitmap);
    int8_t flags = 0;
    int nack = 0;
    int full = 0;
    if (REDASequenceNumber_isBefore(rw->lastAvailableSn, lead)) {
        // With nothing outstanding, just a new writer that has announced no sample gets an
        // ACKNACK, an empty one at base 0. With lead 1 and lastAvailableSn 0 a new writer gets it
        // and a refreshed one does not. A new writer with lead 11 and lastAvailableSn 7 gets none.
        // waitingForInitialData stays set in these cases too.
        if (!isNew || value(rw->lastAvailableSn) != 0) return 0;
        bitmap.base = {0, 0};
        bitmap.numBits = 0;
    } else {
        full = 1;
        // The order of these steps matters. The window is cut at lastAvailableSn so that numbers
        // not yet announced are not asked for. The missing numbers are counted while the bitmap
        // still marks what was received, and the inversion comes last because set bits in an RTPS
        // ACKNACK name the missing numbers.
        COMMENDBitmap_copyToRtps(&rw->dataReceived, &bitmap, rw->maxAckBitCount);
        MIGRtpsBitmap_truncate(&bitmap, &rw->lastAvailableSn);
        nack = MIGRtpsBitmap_getSetBitCount(&bitmap, 0) > 0;
        if (!nack) flags = 0x02;
        MIGRtpsBitmap_invert(&bitmap);
    }
    // The count is raised after the early returns, so it moves just when an ACKNACK is about to go
    // out, and each one carries a new count.
    COMMENDWriterService_raiseCount(&readerRW->ackCount);
    int size = 0;
    // A failed send is logged and no more: the ACKNACK is still counted and 1 returned, so the
    // periodic acknowledgment gets scheduled all the same.
    if (!COMMENDFacade_sendAck(s->facade, &size, rw->destinations, rw->destinationCount,
                               readerRO->transportPriority, flags, key.readerOid, &key.writerGuid,
                               &bitmap, readerRW->ackCount, ackKindOf(rw), &readerRW->securityInfo,
                               worker)) {
        COMMENDLog_logContext(JIX_LOG_BIT_WARN, SUB, ASSERT, &JIX_LOG_ANY_FAILURE_s, "send ACK");
    }
    // When the sender reports no size, one is worked out as 28 bytes plus 4 for each started word
    // of 32 bits: 0 bits give 28, and 33 bits give 36.
    countAck(readerRW, rw, nack, size > 0 ? size : 28 + 4 * ((bitmap.numBits + 31) / 32));
    // The empty ACKNACK says nothing about what was received, so a pending request for an
    // acknowledgment is cleared by the full one alone.
    if (full) rw->flags &= static_cast<uint8_t>(~COMMEND_SRR_FLAG_ACK_REQUESTED);
    return 1;
}

/* The event storage of the periodic acknowledgment. */
struct PeriodicStorage {
    REDAWeakReference reader;
    // A copy of the reader's periodicEventEpoch at the time of posting, which ties the event to
    // that epoch.
    int32_t epoch;
};

}  // namespace

namespace jix_srr {

// Gives back what a writer record holds but leaves the record itself to the caller, who must still
// have its areas open. It also serves a record that prepareWriter left half built: what was not
// made is skipped, and pointers and counts are cleared as their resources go. With returnBitmap
// zero the reception bitmap stays, and with emptyNackList zero the NACK list is not finalized
// although its pool goes.
void releaseRemoteWriter(COMMENDSrReaderService *service, COMMENDSrReaderServiceRemoteWriterRO *ro,
                         COMMENDSrReaderServiceRemoteWriterRW *rw, COMMENDSrReaderServiceReaderRO *,
                         COMMENDSrReaderServiceReaderRW *readerRW, int returnBitmap,
                         int emptyNackList, REDAWorker *worker)
{
    if (rw->sampleListener != nullptr && ro->fragmentTable != nullptr) {
        COMMENDFragmentedSampleTable_delete(ro->fragmentTable);
        ro->fragmentTable = nullptr;
    }
    // A pool that is set implies a made list description, because prepareWriter deletes the pool
    // again when the description fails. The list itself may still be missing, hence the test of
    // its magic.
    if (rw->batchInfoPool != nullptr) {
        if (rw->batchInfoList.magic == REDA_SKIPLIST_MAGIC) {
            // The order runs from the inside out: the buffers return to the pool, the list is
            // finalized, then its description and last the pool go. Deleting the pool first would
            // leave the list pointing into freed buffers.
            COMMENDSrReaderService_returnBatchInfoBuffers(rw->batchInfoPool, &rw->batchInfoList);
            REDASkiplist_finalize(&rw->batchInfoList);
        }
        REDASkiplist_deleteDefaultAllocator(&rw->batchInfoListDescription);
        REDAFastBufferPool_delete(rw->batchInfoPool);
        rw->batchInfoPool = nullptr;
    }
    if (rw->nackInfoPool != nullptr) {
        if (emptyNackList && rw->outstandingNacks.magic == REDA_SKIPLIST_MAGIC) {
            REDASkiplist_finalize(&rw->outstandingNacks);
        }
        REDAFastBufferPool_delete(rw->nackInfoPool);
        rw->nackInfoPool = nullptr;
        // The time list links entries that live in the pool just deleted, so it must not outlive
        // it.
        rw->nackTimeList = {nullptr, nullptr, 0};
    }
    rw->sampleListener = nullptr;
    rw->activityListener = nullptr;
    for (int32_t i = 0; i < rw->destinationCount; ++i) {
        service->facade->removeDestination(service->facade, nullptr, &rw->destinations[i], worker);
    }
    rw->destinationCount = 0;
    closeSessionPorts(service, rw, worker);
    if (returnBitmap && readerRW != nullptr) {
        // The bitmap's storage belongs to the reader's bitmapPool, so it can be returned only
        // while the reader's area is at hand.
        COMMENDBitmap_finalize(&rw->dataReceived, readerRW->bitmapPool);
    }
}

}  // namespace jix_srr

// Fills locatorsOut with the distinct locators that acknowledgments may go to, in the order the
// writer announced them, and always returns 1. Locators past COMMEND_ENTRYPORT_COUNT_MAX are not
// looked at, and a count of zero or less gives an empty result.
int COMMENDSrReaderService_getRemoteWriterCandidateLocatorsFromProperty(
    COMMENDSrReaderService *service, int *countOut,
    JIXNetioLocator locatorsOut[COMMEND_ENTRYPORT_COUNT_MAX], const void *readerROIn,
    const COMMENDSrReaderServiceRemoteWriterProperty *p, REDAWorker *worker)
{
    const auto *readerRO = static_cast<const COMMENDSrReaderServiceReaderRO *>(readerROIn);
    int32_t n = p->locatorCount;
    if (n > COMMEND_ENTRYPORT_COUNT_MAX) n = COMMEND_ENTRYPORT_COUNT_MAX;
    if (n < 0) n = 0;
    /* The kinds are the configurator's (they differ under the 5.1 kinds),
     * and a local address is any of the host's, loopback included, as the
     * UDP plug-in tells it: a same-host writer's 127.0.0.1 beside shared
     * memory would otherwise get every acknowledgment a second time. */
    JIXNetioConfigurator *configurator = service->facade->configurator;
    int ignoreLoopback = 0;
    // Local UDP addresses may be dropped only if shared memory can take their place: the reader
    // asks for it, its alias list is empty or names shmem, and the writer's shared memory is
    // compatible. The loop then checks that the writer really announced a shared memory locator.
    if (configurator != nullptr &&
        (readerRO->common.ignoreLoopbackDestinations ||
         readerRO->common.ignoreLoopbackTransports) &&
        (readerRO->aliasList[0] == '\0' || holdsShmem(readerRO->aliasList)) &&
        !p->sharedMemoryIncompatible) {
        for (int32_t i = 0; i < n; ++i) {
            if (JIXNetioConfigurator_isShmemTransport(configurator, p->locators[i].kind, worker)) {
                ignoreLoopback = 1;
            }
        }
    }
    // This has to be a second pass, since the shared memory locator may stand behind the UDP ones
    // it replaces. A writer that announces a UDP address of this host, one of another host and
    // then shared memory keeps the last two.
    int count = 0;
    for (int32_t i = 0; i < n; ++i) {
        const JIXNetioLocator &l = p->locators[i];
        if (ignoreLoopback && JIXNetioConfigurator_isLocalUdpAddress(configurator, &l, worker)) {
            continue;
        }
        /* A locator announced again names the destination the first one
         * does: held twice, every acknowledgment would go to it twice. */
        if (JIXNetioLocator_isContainedInArray(&l, count, locatorsOut)) continue;
        locatorsOut[count++] = l;
    }
    *countOut = count;
    return 1;
}

namespace {

#define ASSERT_LOG(LEVEL, ...) COMMENDLog_logContext((LEVEL), SUB, ASSERT, __VA_ARGS__)

/* The state one assertion of a remote writer builds, for its steps. */
struct WriterAssertion {
    explicit WriterAssertion(REDAWorker *w) : worker(w), frame(&LOGGER, ASSERT, w) {}
    COMMENDSrReaderService *s = nullptr;
    const COMMENDSrReaderServiceRemoteWriterProperty *p = nullptr;
    REDAWorker *worker = nullptr;
    REDACursorFrameOf<2> frame;                /* the reader cursor, the writer cursor */
    // Taken from the reader's record and handed to the insertion of a new writer record, which
    // puts both records under the same exclusive area.
    REDAExclusiveArea *recordArea = nullptr;   /* the reader record's */
    COMMENDSrReaderServiceReaderRO *readerRO = nullptr;
    COMMENDSrReaderServiceReaderRW *readerRW = nullptr;
    // The key and guidBuffer have no initial value; gatherCandidates fills them, so the steps
    // before it must not log the GUID.
    COMMENDSrReaderServiceRemoteWriterKey key;
    char guidBuffer[48];
    JIXNetioLocator candidates[COMMEND_ENTRYPORT_COUNT_MAX];
    int candidateCount = 0;
    int isNew = 0;
    COMMENDSrReaderServiceRemoteWriterRW *rw = nullptr;
    COMMENDSrReaderServiceRemoteWriterRO *liveRO = nullptr; /* a new writer's inserted area */
    // Set by insertWriter for a new writer and left invalid for a known one; startReception passes
    // it on to the interpreter.
    REDAWeakReference recordWR = REDA_WEAK_REFERENCE_INVALID;
    /* A new writer's destinations until its record owns them. */
    REDAWeakReference destinations[COMMEND_ENTRYPORT_COUNT_MAX];
    // Counts the destinations this assertion still has to give back. It drops to zero when
    // prepareWriter moves them into the record.
    int destinationCount = 0;

    // The index is the order in which the cursors were started, so openReader has to start the
    // reader cursor before the writer cursor.
    REDACursor *readers() const { return frame.at(0); }
    REDACursor *writers() const { return frame.at(1); }
    /* Finishes the started cursors and returns result. */
    int finish(int result)
    {
        frame.finish();
        return result;
    }
};

/* Goes to the local reader and opens its areas, the writer cursor started. */
bool openReader(WriterAssertion &a, uint32_t readerOid)
{
    if (a.frame.start(a.s->readerCursor, READER_TABLE) == nullptr) return false;
    // A writer can be asserted just for a reader that exists, so an unknown readerOid is a
    // precondition failure and not an ordinary miss.
    if (!REDACursor_gotoKeyEqual(a.readers(), nullptr, &readerOid)) {
        ASSERT_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_PRECONDITION_FAILURE);
        return false;
    }
    a.recordArea = REDACursor_getRecordEAFnc(a.readers());
    a.readerRO =
        static_cast<COMMENDSrReaderServiceReaderRO *>(REDACursor_getReadOnlyAreaFnc(a.readers()));
    if (a.frame.start(a.s->remoteWriterCursor, WRITER_TABLE, true) == nullptr) return false;
    a.readerRW = static_cast<COMMENDSrReaderServiceReaderRW *>(
        REDACursor_modifyReadWriteArea(a.readers(), nullptr));
    if (a.readerRW == nullptr) {
        ASSERT_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_GET_FAILURE_s, READER_TABLE);
        return false;
    }
    return true;
}

/* The writer's key, its text for log lines and its candidate locators. */
void gatherCandidates(WriterAssertion &a, uint32_t readerOid, const MIGRtpsGuid *writerGuid)
{
    // Needs openReader to have run, since the candidates depend on the options in readerRO.
    a.key = {readerOid, *writerGuid};
    guidText(a.guidBuffer, writerGuid);
    COMMENDSrReaderService_getRemoteWriterCandidateLocatorsFromProperty(
        a.s, &a.candidateCount, a.candidates, a.readerRO, a.p, a.worker);
}

/* A known writer: its destinations follow the candidates, lastAvailableSn
 * only rises (its session entry ports are renewed after). */
bool refreshKnownWriter(WriterAssertion &a)
{
    COMMENDSrReaderService *s = a.s;
    const COMMENDSrReaderServiceReaderRO *readerRO = a.readerRO;
    // The writer cursor must already stand on the record, where the key lookup of the assertion
    // left it.
    a.rw = static_cast<COMMENDSrReaderServiceRemoteWriterRW *>(
        REDACursor_modifyReadWriteArea(a.writers(), nullptr));
    COMMENDSrReaderServiceRemoteWriterRW *rw = a.rw;
    if (rw == nullptr) {
        ASSERT_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_GET_FAILURE_s, WRITER_TABLE);
        return false;
    }
    // Each entry is the locator of the destination with the same index. They are read before
    // anything is removed, so a failure here leaves the destinations as they were.
    JIXNetioLocator current[COMMEND_ENTRYPORT_COUNT_MAX];
    for (int32_t i = 0; i < rw->destinationCount; ++i) {
        if (!JIXNetioSender_getLocatorFromWR(s->facade->sender, &current[i], &rw->destinations[i],
                                             a.worker)) {
            ASSERT_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_GET_FAILURE_s, "destination locator");
            return false;
        }
    }
    // The new list is built apart: first the destinations to keep, then the ones to add. With A
    // and B held and B and C announced, A is removed, B keeps its existing reference, and C is
    // added behind it.
    REDAWeakReference fresh[COMMEND_ENTRYPORT_COUNT_MAX];
    int freshCount = 0;
    for (int32_t i = 0; i < rw->destinationCount; ++i) {
        int kept = 0;
        for (int c = 0; c < a.candidateCount && !kept; ++c)
            kept = sameLocator(current[i], a.candidates[c]);
        if (!kept) {
            s->facade->removeDestination(s->facade, nullptr, &rw->destinations[i], a.worker);
            char text[179];
            locatorText(text, sizeof text, &current[i], readerRO->aliasList);
            ASSERT_LOG(JIX_LOG_BIT_LOCAL, &LOG_LOCATOR_DELETED_ss, ASSERT, text, a.guidBuffer);
        } else {
            fresh[freshCount++] = rw->destinations[i];
        }
    }
    for (int c = 0; c < a.candidateCount; ++c) {
        int had = 0;
        for (int32_t i = 0; i < rw->destinationCount && !had; ++i)
            had = sameLocator(current[i], a.candidates[c]);
        // A candidate already held was carried over by the loop above; adding it again would make
        // a second destination for the same locator.
        if (had || freshCount >= COMMEND_ENTRYPORT_COUNT_MAX) continue;
        const JIXNetioLocatorInfo info =
            infoOf(a.candidates[c], readerRO->transportPriority, readerRO->aliasList);
        // A candidate the sender cannot reach is passed over without failing the refresh, and its
        // slot is used for the next one.
        if (JIXNetioSender_addDestination(s->facade->sender, nullptr, nullptr, nullptr, 0,
                                          &fresh[freshCount], nullptr, &info, a.worker)) {
            ++freshCount;
            char text[179];
            locatorText(text, sizeof text, &a.candidates[c], readerRO->aliasList);
            ASSERT_LOG(JIX_LOG_BIT_LOCAL, &LOG_LOCATOR_ADDED_ss, ASSERT, text, a.guidBuffer);
        }
    }
    // Written back after both loops, because they still index the old destinations and their old
    // count.
    for (int i = 0; i < freshCount; ++i) rw->destinations[i] = fresh[i];
    rw->destinationCount = freshCount;
    /* The writer announced itself again, perhaps as a restarted
     * incarnation of the same GUID whose counts start over: its next
     * heartbeats are taken whatever their counts, as a new writer's are. */
    rw->acceptNextHeartbeat = 1;
    rw->acceptNextVirtualHeartbeat = 1;
    // An unknown or lower number changes nothing: with 12 held, an announced 9 leaves 12 and an
    // announced 15 replaces it.
    if (!REDASequenceNumber_isUnknown(a.p->lastAvailableSn) &&
        REDASequenceNumber_isBefore(rw->lastAvailableSn, a.p->lastAvailableSn)) {
        rw->lastAvailableSn = a.p->lastAvailableSn;
    }
    return true;
}

/* A new writer's sender destinations, one per reachable candidate; none
 * reachable is logged with every locator but shared memory's. */
void addNewDestinations(WriterAssertion &a)
{
    const COMMENDSrReaderServiceReaderRO *readerRO = a.readerRO;
    for (int c = 0; c < a.candidateCount; ++c) {
        const JIXNetioLocatorInfo info =
            infoOf(a.candidates[c], readerRO->transportPriority, readerRO->aliasList);
        // The count moves on success alone, so an unreachable candidate leaves no gap.
        if (JIXNetioSender_addDestination(a.s->facade->sender, nullptr, nullptr, nullptr, 0,
                                          &a.destinations[a.destinationCount], nullptr, &info,
                                          a.worker)) {
            ++a.destinationCount;
        }
    }
    // Having no destination is not a failure: the reasons are logged and the writer's record is
    // made all the same.
    if (a.destinationCount != 0) return;
    int first = 1;
    // This walks the announced locators and not the candidates, so the log also names those that
    // were filtered out.
    for (int32_t i = 0; i < a.p->locatorCount && i < COMMEND_ENTRYPORT_COUNT_MAX; ++i) {
        if (a.p->locators[i].kind == KIND_SHMEM) continue;
        // The heading lines appear once, before the first locator that is not shared memory; a
        // writer with shared memory locators alone logs nothing here.
        if (first) {
            ASSERT_LOG(JIX_LOG_BIT_LOCAL, &JIX_LOG_CREATION_FAILURE_s, "reachable destination");
            ASSERT_LOG(JIX_LOG_BIT_EXCEPTION, &COMMEND_LOG_FACADE_CANT_REACH_LOCATOR_ss,
                       "remote writer", a.guidBuffer);
            first = 0;
        }
        char text[179];
        locatorText(text, sizeof text, &a.p->locators[i], readerRO->aliasList);
        ASSERT_LOG(JIX_LOG_BIT_EXCEPTION, &LOG_CANT_REACH_s, text);
    }
}

/* Inserts a new writer's record with its fragment table; the writer
 * cursor stays on it. Returns: false (logged, nothing left) on a failure. */
bool insertWriter(WriterAssertion &a, const void *remoteWriterReference,
                  const void *activityReference)
{
    const COMMENDSrReaderServiceReaderRO *readerRO = a.readerRO;
    COMMENDSrReaderServiceRemoteWriterRO ro;
    std::memset(&ro, 0, sizeof ro);
    // A given reference must have COMMEND_READER_REFERENCE_SIZE readable bytes. Without one the
    // field keeps its zeros.
    if (remoteWriterReference != nullptr) {
        std::memcpy(ro.remoteWriterReference, remoteWriterReference, COMMEND_READER_REFERENCE_SIZE);
    }
    if (activityReference != nullptr) {
        std::memcpy(ro.activityReference, activityReference, COMMEND_READER_REFERENCE_SIZE);
    }
    ro.transportPriority = readerRO->transportPriority;
    // Either side can turn positive acknowledgments off for the pair.
    ro.disablePositiveAcks = a.p->disablePositiveAcks || readerRO->disablePositiveAcks;
    ro.fragmentNumbersFromZero = a.p->fragmentNumbersFromZero;
    ro.mustBeProtected = a.p->mustBeProtected;
    ro.readerRecord = REDA_WEAK_REFERENCE_INVALID;
    // The result is not checked, which is why the field is set to the invalid reference
    // beforehand.
    REDACursor_lookupWeakReference(a.readers(), nullptr, &ro.readerRecord);
    if (readerRO->common.fragmentationSupported && readerRO->common.fragmentPool != nullptr) {
        ro.fragmentTable = COMMENDFragmentedSampleTable_new(readerRO->common.fragmentPool);
        if (ro.fragmentTable == nullptr) {
            ASSERT_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_CREATION_FAILURE_s, "fragment table");
            return false;
        }
    }
    int existed = 0;
    a.rw =
        static_cast<COMMENDSrReaderServiceRemoteWriterRW *>(REDACursor_assertAndModifyReadWriteArea(
            a.writers(), nullptr, &existed, nullptr, &a.key, &ro, a.recordArea));
    // The assertion has just failed to find this key, so an existing record counts as a failure
    // too. The fragment table is then still owned by this function alone and is deleted here.
    if (a.rw == nullptr || existed) {
        ASSERT_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_ASSERT_FAILURE_s, WRITER_TABLE);
        a.rw = nullptr;
        if (ro.fragmentTable != nullptr) COMMENDFragmentedSampleTable_delete(ro.fragmentTable);
        return false;
    }
    /* The reference the interpreter's listener is registered with is taken
     * apart from the insertion: a new record that gets none (the database
     * ran out of them) is removed again with its fragment table, so the
     * writer is not left half made, holding a table given back. */
    if (!REDACursor_getWeakReference(a.writers(), nullptr, &a.recordWR)) {
        ASSERT_LOG(JIX_LOG_BIT_EXCEPTION, &REDA_LOG_CURSOR_CREATE_WR_FAILURE_s, WRITER_TABLE);
        a.rw = nullptr;
        // The open read-write area is ended before the record is removed, an order the other
        // removals of a writer keep as well.
        REDACursor_finishReadWriteArea(a.writers());
        // The table is deleted only once the record is gone, because a record that could not be
        // removed still points at it.
        if (!REDACursor_removeRecord(a.writers(), nullptr, nullptr)) {
            ASSERT_LOG(JIX_LOG_BIT_EXCEPTION, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                       WRITER_TABLE);
        } else if (ro.fragmentTable != nullptr) {
            COMMENDFragmentedSampleTable_delete(ro.fragmentTable);
        }
        return false;
    }
    // Later steps must work on the area inside the table: clearing a pointer in the local ro would
    // not reach the record.
    a.liveRO = static_cast<COMMENDSrReaderServiceRemoteWriterRO *>(
        REDACursor_getReadOnlyAreaFnc(a.writers()));
    return true;
}

/* A new writer's listeners, window limits, destinations (the record owns
 * them from here), batch and NACK lists and reception bitmap. */
bool prepareWriter(WriterAssertion &a)
{
    const COMMENDSrReaderServiceReaderRO *readerRO = a.readerRO;
    COMMENDSrReaderServiceReaderRW *readerRW = a.readerRW;
    COMMENDSrReaderServiceRemoteWriterRW *rw = a.rw;
    // Points into the same record, so it is valid just as long as the record is.
    rw->statistics = &rw->matchedPublicationStatistics;
    rw->sampleListener = readerRO->common.sampleListener;
    rw->activityListener = readerRO->activityListener;
    const int32_t limit = a.p->bitCountLimit;
    // A limit of -1 or 300 becomes 256, and 64 stays 64. The limit for acknowledgments is then
    // held to it: with a limit of 64, 128 becomes 64. A limit of 0 gives a resetBitCount of 0 but
    // does not lower the acknowledgment limit.
    rw->resetBitCount = (limit < 0 || limit > 256) ? 256 : limit;
    int32_t ackLimit = a.p->ackBitCountLimit;
    if (ackLimit < 0 || ackLimit > 256) ackLimit = 256;
    if (limit > 0 && ackLimit > limit) ackLimit = limit;
    rw->maxAckBitCount = ackLimit;
    rw->destinationCount = a.destinationCount;
    for (int i = 0; i < a.destinationCount; ++i) rw->destinations[i] = a.destinations[i];
    // Ownership passes to the record. Were the count kept, createWriter would remove the
    // destinations that the record now uses. From here on a failure gives them back through
    // releaseRemoteWriter.
    a.destinationCount = 0;
    REDAFastBufferPoolProperty bp;
    std::memset(&bp, 0, sizeof bp);
    /* A record per batch past the lead: the window holds at most
     * receiveWindowSize of them. */
    bp.growth = {32, readerRW->receiveWindowSize > 256 ? readerRW->receiveWindowSize : 256, -1};
    rw->batchInfoPool = REDAFastBufferPool_new(sizeof(COMMENDSrReaderServiceBatchInfo), 4, &bp);
    if (rw->batchInfoPool == nullptr) {
        ASSERT_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_CREATION_FAILURE_s, "batch info pool");
        return false;
    }
    if (!REDASkiplist_newDefaultAllocator(&rw->batchInfoListDescription, 8, 32)) {
        ASSERT_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_CREATION_FAILURE_s,
                   "batch info skiplist description");
        REDAFastBufferPool_delete(rw->batchInfoPool);
        // The pointer is cleared so that releaseRemoteWriter does not delete the pool twice or
        // touch a description that was never made.
        rw->batchInfoPool = nullptr;
        return false;
    }
    if (!REDASkiplist_init(&rw->batchInfoList, &rw->batchInfoListDescription,
                           COMMENDSrReaderServiceBatchInfo_compare, nullptr, 0, 0)) {
        ASSERT_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_INIT_FAILURE_s, "batch info list");
        // The pool and the description stay in place here, as in the failures below, and
        // undoNewWriter gives them back.
        return false;
    }
    if (!COMMENDBitmap_init(&rw->dataReceived, readerRW->receiveWindowWords,
                            readerRW->bitmapPool)) {
        ASSERT_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_INIT_FAILURE_s, "dataReceived");
        return false;
    }
    // Without the reader's list description this writer gets no list of outstanding NACKs and no
    // pool for it, which is a valid setup and no failure.
    if (!readerRW->nackListDescriptionMade) return true;
    REDAFastBufferPoolProperty np;
    std::memset(&np, 0, sizeof np);
    np.growth = {8, -1, -1};
    if (!REDASkiplist_init(&rw->outstandingNacks, &readerRW->nackListDescription,
                           COMMENDSrReader_nackInfoCompareBySN, nullptr, 0, 0)) {
        ASSERT_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_INIT_FAILURE_s, "outstanding nack list");
        return false;
    }
    rw->nackInfoPool = REDAFastBufferPool_new(sizeof(COMMENDSrReaderNackInfo), 8, &np);
    if (rw->nackInfoPool == nullptr) {
        ASSERT_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_CREATION_FAILURE_s, "nack info pool");
        // Finalized on the spot, because releaseRemoteWriter looks at this list only when
        // nackInfoPool is set.
        REDASkiplist_finalize(&rw->outstandingNacks);
        return false;
    }
    return true;
}

/* Where a new writer's reception starts, and the interpreter's listener
 * for its submessages. */
bool startReception(WriterAssertion &a)
{
    const COMMENDSrReaderServiceRemoteWriterProperty *p = a.p;
    COMMENDSrReaderServiceRemoteWriterRW *rw = a.rw;
    // RTPS sample numbers start at 1, so with no known history the lead is 1 and nothing is
    // reserved. A lastReceivedSn of 41 gives lead 42 and lastReservedSn 41. The addition cannot
    // overflow, as the assertion has refused numbers too large for it.
    REDASequenceNumber lead = {0, 1};
    rw->lastReservedSn = {0, 0};
    if (!REDASequenceNumber_isUnknown(p->lastReceivedSn)) {
        lead = sn(value(p->lastReceivedSn) + 1);
        rw->lastReservedSn = p->lastReceivedSn;
    }
    COMMENDBitmap_reset(&rw->dataReceived, &lead, a.readerRW->receiveWindowSize);
    // Unknown is turned into 0, which sendPreemptiveAck reads as no sample announced yet.
    rw->lastAvailableSn = REDASequenceNumber_isUnknown(p->lastAvailableSn)
                              ? REDASequenceNumber{0, 0}
                              : p->lastAvailableSn;
    if (p->requestDepthApplies && a.readerRO->requestDepth != 0) {
        rw->syncKind = -1;
        // With syncKind -1 the low word carries the reader's requestDepth and not a sample number.
        rw->syncSn = {0, static_cast<uint32_t>(a.readerRO->requestDepth)};
    }
    rw->acceptNextHeartbeat = 1;
    rw->acceptNextVirtualHeartbeat = 1;
    rw->firstHeartbeatLastSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
    rw->takenThroughSn = p->takenThroughSn;
    uint32_t lk[5];
    listenerKey(lk, a.key);
    uint8_t peer[64];
    std::memset(peer, 0, sizeof peer);
    // The reference must stand at the very start, where the submessage handler expects it; the
    // rest of the buffer is zero.
    std::memcpy(peer, &a.recordWR, sizeof a.recordWR);
    // This is the last step that can fail, and that has two effects: the interpreter cannot hand
    // submessages to a record that is still being prepared, and undoNewWriter has no listener to
    // remove.
    if (!MIGInterpreter_assertListener(a.s->facade->interpreter, lk, &a.s->submessageListener, peer,
                                       a.worker)) {
        ASSERT_LOG(JIX_LOG_BIT_EXCEPTION, &COMMEND_LOG_ADD_TO_MIG_FAILURE_s, a.guidBuffer);
        return false;
    }
    return true;
}

/* Gives back everything a failed new writer's record holds and removes it. */
void undoNewWriter(WriterAssertion &a)
{
    // Runs while the record still exists, since the lists, the destinations and the bitmap are
    // reached through its areas.
    releaseRemoteWriter(a.s, a.liveRO, a.rw, a.readerRO, a.readerRW, 1, 1, a.worker);
    // releaseRemoteWriter clears the pointer when it deletes the table, which it does only with a
    // sampleListener set, so this covers a writer without one and never deletes twice.
    if (a.liveRO->fragmentTable != nullptr) {
        COMMENDFragmentedSampleTable_delete(a.liveRO->fragmentTable);
        a.liveRO->fragmentTable = nullptr;
    }
    REDACursor_finishReadWriteArea(a.writers());
    REDACursor_removeRecord(a.writers(), nullptr, nullptr);
}

/* A new writer: destinations, record, lists and reception. Returns: false
 * (logged) on a failure, with nothing of the writer left. */
bool createWriter(WriterAssertion &a, const void *remoteWriterReference,
                  const void *activityReference)
{
    addNewDestinations(a);
    bool ok = insertWriter(a, remoteWriterReference, activityReference);
    if (ok) {
        // undoNewWriter is for an inserted record only; insertWriter has already cleaned up after
        // its own failure. If prepareWriter fails, startReception is not tried.
        ok = prepareWriter(a) && startReception(a);
        if (!ok) undoNewWriter(a);
    }
    // Does something only when insertWriter failed, because prepareWriter sets the count to zero
    // as it takes the destinations over.
    for (int i = 0; i < a.destinationCount; ++i) {
        a.s->facade->removeDestination(a.s->facade, nullptr, &a.destinations[i], a.worker);
    }
    return ok;
}

/* The reader's application-acknowledgment flush and, after a preemptive
 * ACKNACK (sent), its periodic acknowledgment, each posted once. */
void scheduleReaderEvents(WriterAssertion &a, int sent)
{
    COMMENDSrReaderService *s = a.s;
    const COMMENDSrReaderServiceReaderRO *readerRO = a.readerRO;
    COMMENDSrReaderServiceReaderRW *readerRW = a.readerRW;
    const JIXNtpTime now = jix_srr::now(s);
    REDAWeakReference readerWR = REDA_WEAK_REFERENCE_INVALID;
    // Events refer to the reader by weak reference and not by pointer, so that they can find out
    // that it was removed. Without such a reference neither event is posted.
    const int haveReaderWR = REDACursor_lookupWeakReference(a.readers(), nullptr, &readerWR);
    // A zero period means no flush event, and the flag keeps a second writer of the same reader
    // from posting another one.
    if (readerRO->acknowledgmentKind != 0 &&
        (readerRO->appAckPeriod.sec != 0 || readerRO->appAckPeriod.frac != 0) &&
        !readerRW->appAckEventScheduled) {
        if (!haveReaderWR) {
            ASSERT_LOG(JIX_LOG_BIT_WARN, &REDA_LOG_CURSOR_CREATE_WR_FAILURE_s, "event");
        } else {
            unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
            std::memcpy(storage, &readerWR, sizeof readerWR);
            // The addition saturates, so a very long period ends at the latest time instead of
            // wrapping round to an early one.
            const JIXNtpTime at = JIXNtpTime_addSaturating(now, readerRO->appAckPeriod);
            if (!s->facade->eventGenerator->postEvent(s->facade->eventGenerator, &at, &TIME_ZERO,
                                                      &s->appAckFlushListener.listener, storage,
                                                      sizeof readerWR)) {
                ASSERT_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_ADD_FAILURE_s, "event");
            } else {
                // Set after a successful post alone, so that the next assertion tries again after
                // a failure.
                readerRW->appAckEventScheduled = 1;
            }
        }
    }
    if (!sent || (readerRW->nackPeriod.sec == 0 && readerRW->nackPeriod.frac == 0) ||
        readerRW->periodicAckEventScheduled || !haveReaderWR) {
        return;
    }
    PeriodicStorage ps;
    // Clears any padding as well, since the structure is copied into the event storage as raw
    // bytes.
    std::memset(&ps, 0, sizeof ps);
    ps.reader = readerWR;
    ps.epoch = readerRW->periodicEventEpoch;
    unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
    std::memcpy(storage, &ps, sizeof ps);
    const JIXNtpTime at = JIXNtpTime_addSaturating(now, readerRW->nackPeriod);
    // The length counts the reference and the four bytes of the epoch, field by field, so padding
    // at the end of PeriodicStorage is not part of it. A new field would need this length changed
    // too.
    if (!s->facade->eventGenerator->postEvent(s->facade->eventGenerator, &at, &TIME_ZERO,
                                              &s->ackPeriodicListener.listener, storage,
                                              static_cast<int>(sizeof(REDAWeakReference) + 4))) {
        ASSERT_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_ADD_FAILURE_s, "event");
    } else {
        readerRW->periodicAckEventScheduled = 1;
    }
}

}  // namespace

// Returns 0 for bad arguments, an unknown reader or a record that could not be made or opened.
// Once the record is ready the result is 1, even if a session port, the ACKNACK or an event
// failed, as those failures are only logged.
int COMMENDSrReaderService_assertRemoteWriter(COMMENDReaderService *service, uint32_t readerOid,
                                              const MIGRtpsGuid *writerGuid,
                                              const void *remoteWriterReference,
                                              const void *activityReference, const void *propertyIn,
                                              REDAWorker *worker)
{
    WriterAssertion a(worker);
    a.s = reinterpret_cast<COMMENDSrReaderService *>(service);
    a.p = static_cast<const COMMENDSrReaderServiceRemoteWriterProperty *>(propertyIn);
    /* Reception starts after lastReceivedSn when it is known: the largest
     * number would leave no number to start at. */
    if (a.s == nullptr || writerGuid == nullptr || a.p == nullptr || worker == nullptr ||
        (!REDASequenceNumber_isUnknown(a.p->lastReceivedSn) &&
         !takesSampleNumber(value(a.p->lastReceivedSn)))) {
        ASSERT_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    if (!openReader(a, readerOid)) return a.finish(0);
    gatherCandidates(a, readerOid, writerGuid);
    // The lookup both picks the path and places the writer cursor: on a hit it stands on the
    // record that refreshKnownWriter opens, and on a miss insertWriter moves it.
    a.isNew = !REDACursor_gotoKeyEqual(a.writers(), nullptr, &a.key);
    const bool ready =
        a.isNew ? createWriter(a, remoteWriterReference, activityReference) : refreshKnownWriter(a);
    if (!ready) return a.finish(0);
    /* Both paths. */
    COMMENDSrReaderServiceRemoteWriterRW *rw = a.rw;
    // Cleared before the preemptive ACKNACK goes out, so that this ACKNACK is the first entry in
    // the restarted statistics.
    std::memset(&rw->matchedPublicationStatistics, 0, sizeof rw->matchedPublicationStatistics);
    // Has to come before the ACKNACK, because ackKindOf derives the kind from the number of
    // session ports the record holds.
    renewSessionPorts(a.s, rw, a.p, a.readerRO->aliasList, worker);
    const int sent = sendPreemptiveAck(a.s, a.key, a.readerRO, a.readerRW, rw, a.isNew, worker);
    rw->firstHeartbeatLastSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
    scheduleReaderEvents(a, sent);
    return a.finish(1);
}

#undef ASSERT_LOG

// Returns 0 when the writer or its reader is not found or an area cannot be opened, with nothing
// changed. After the release has begun the remaining steps run to the end, and a failure among
// them turns the result to 0.
int COMMENDSrReaderService_removeRemoteWriter(COMMENDReaderService *service, uint32_t readerOid,
                                              const MIGRtpsGuid *writerGuid, REDAWorker *worker)
{
    COMMENDSrReaderService *s = reinterpret_cast<COMMENDSrReaderService *>(service);
    if (s == nullptr || writerGuid == nullptr || worker == nullptr) {
        SRR_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    const COMMENDSrReaderServiceRemoteWriterKey key = {readerOid, *writerGuid};
    char guidBuffer[48];
    guidText(guidBuffer, writerGuid);
    REDACursorFrameOf<2> frame(&LOGGER, __func__, worker);
    // A missing writer is reported before the reader is looked up, so removing a writer twice logs
    // the key failure the second time.
    REDACursor *writers = frame.start(s->remoteWriterCursor, WRITER_TABLE, true);
    if (writers == nullptr) return 0;
    if (!REDACursor_gotoKeyEqual(writers, nullptr, &key)) {
        SRR_LOG(JIX_LOG_BIT_EXCEPTION, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, guidBuffer);
        return 0;
    }
    REDACursor *readers = frame.start(s->readerCursor, READER_TABLE);
    if (readers == nullptr || !REDACursor_gotoKeyEqual(readers, nullptr, &readerOid)) {
        SRR_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    auto *readerRO =
        static_cast<COMMENDSrReaderServiceReaderRO *>(REDACursor_getReadOnlyAreaFnc(readers));
    auto *readerRW = static_cast<COMMENDSrReaderServiceReaderRW *>(
        REDACursor_modifyReadWriteArea(readers, nullptr));
    auto *ro =
        static_cast<COMMENDSrReaderServiceRemoteWriterRO *>(REDACursor_getReadOnlyAreaFnc(writers));
    auto *rw = static_cast<COMMENDSrReaderServiceRemoteWriterRW *>(
        REDACursor_modifyReadWriteArea(writers, nullptr));
    if (readerRW == nullptr || rw == nullptr) {
        SRR_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_GET_FAILURE_s,
                readerRW == nullptr ? READER_TABLE : WRITER_TABLE);
        return 0;
    }
    // Destinations, ports and lists are released through the record's areas, and the bitmap
    // through the reader's, so both records must still be open.
    releaseRemoteWriter(s, ro, rw, readerRO, readerRW, 1, 1, worker);
    REDACursor_finishReadWriteArea(writers);
    int ok = 1;
    if (!REDACursor_removeRecord(writers, nullptr, nullptr)) {
        SRR_LOG(JIX_LOG_BIT_EXCEPTION, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, WRITER_TABLE);
        ok = 0;
    }
    uint32_t lk[5];
    listenerKey(lk, key);
    // Tried even if the record could not be removed, so that the interpreter stops delivering to a
    // writer whose resources are already released.
    if (!MIGInterpreter_removeListener(s->facade->interpreter, lk, worker)) {
        SRR_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_DESTRUCTION_FAILURE_s, guidBuffer);
        ok = 0;
    }
    return ok;
}

// failReason and lastAvailableOut are both required. The reason is set to error before the lookup
// and to OK at the end; lastAvailableOut is written on success alone. Until a first heartbeat has
// been seen the number is reported as unknown, even if the writer's property already gave one.
int COMMENDSrReaderService_getRemoteWriterStatus(COMMENDReaderService *service, int *failReason,
                                                 REDASequenceNumber *lastAvailableOut,
                                                 uint32_t readerOid, const MIGRtpsGuid *writerGuid,
                                                 REDAWorker *worker)
{
    COMMENDSrReaderService *s = reinterpret_cast<COMMENDSrReaderService *>(service);
    if (s == nullptr || failReason == nullptr || lastAvailableOut == nullptr ||
        writerGuid == nullptr || worker == nullptr) {
        SRR_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    *failReason = COMMEND_READER_FAIL_REASON_ERROR;
    const COMMENDSrReaderServiceRemoteWriterKey key = {readerOid, *writerGuid};
    REDACursorFrameOf<1> frame(&LOGGER, __func__, worker);
    REDACursor *cursor = frame.start(s->remoteWriterCursor, WRITER_TABLE);
    if (cursor == nullptr) return 0;
    int ok = 0;
    if (!REDACursor_gotoKeyEqual(cursor, nullptr, &key)) {
        char text[48];
        SRR_LOG(JIX_LOG_BIT_EXCEPTION, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s,
                guidText(text, writerGuid));
    } else {
        auto *rw = static_cast<COMMENDSrReaderServiceRemoteWriterRW *>(
            REDACursor_modifyReadWriteArea(cursor, nullptr));
        if (rw == nullptr) {
            SRR_LOG(JIX_LOG_BIT_EXCEPTION, &JIX_LOG_GET_FAILURE_s, WRITER_TABLE);
        } else {
            *lastAvailableOut =
                rw->firstHeartbeatSeen ? rw->lastAvailableSn : REDA_SEQUENCE_NUMBER_UNKNOWN;
            *failReason = COMMEND_READER_FAIL_REASON_OK;
            ok = 1;
        }
    }
    frame.finish();
    return ok;
}

// Sets where reception from a writer starts, as long as it has not been set. Kind 0 moves the
// window to the number after snIn at once; another kind just stores the kind and the number in the
// record.
int COMMENDSrReaderService_setReaderLastReceivedSn(COMMENDReaderService *service, int *failReason,
                                                   uint32_t readerOid,
                                                   const MIGRtpsGuid *writerGuid, int kind,
                                                   const REDASequenceNumber *snIn,
                                                   REDAWorker *worker)
{
    static const char *const context = "COMMENDSrReaderService_setLastReceivedSn";
    COMMENDSrReaderService *s = reinterpret_cast<COMMENDSrReaderService *>(service);
    int dummy = 0;
    // Lets the rest of the function write the reason without testing the pointer each time.
    if (failReason == nullptr) failReason = &dummy;
    *failReason = COMMEND_READER_FAIL_REASON_ERROR;
    /* A start past the largest number the reader takes (kind 0 places the
     * lead after it) is refused as a negative one is. */
    const bool outOfRange =
        snIn != nullptr && (snIn->high < 0 || (kind == 0 && !takesSampleNumber(value(*snIn))));
    if (s == nullptr || writerGuid == nullptr || snIn == nullptr || worker == nullptr ||
        outOfRange) {
        // Refused marks a request that cannot be met, such as a number out of range, an unknown
        // writer or a start already set. A null argument, a cursor or an area that fails leaves
        // the plain error.
        if (outOfRange) *failReason = COMMEND_READER_FAIL_REASON_REFUSED;
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, context, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    const COMMENDSrReaderServiceRemoteWriterKey key = {readerOid, *writerGuid};
    REDACursorFrameOf<1> frame(&LOGGER, context, worker);
    REDACursor *cursor = frame.start(s->remoteWriterCursor, WRITER_TABLE);
    if (cursor == nullptr) return 0;
    int ok = 0;
    COMMENDSrReaderServiceRemoteWriterRW *rw = nullptr;
    if (!REDACursor_gotoKeyEqual(cursor, nullptr, &key)) {
        char text[48];
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, context,
                              &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, guidText(text, writerGuid));
        *failReason = COMMEND_READER_FAIL_REASON_REFUSED;
    } else if ((rw = static_cast<COMMENDSrReaderServiceRemoteWriterRW *>(
                    REDACursor_modifyReadWriteArea(cursor, nullptr))) == nullptr) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, context, &JIX_LOG_GET_FAILURE_s,
                              WRITER_TABLE);
    } else if (value(rw->lastReservedSn) != 0) {
        *failReason = COMMEND_READER_FAIL_REASON_REFUSED;
        // A start was already set, by an earlier call or by a lastReceivedSn at the assertion, and
        // moving it again would reset a window in use. After a call with kind 0 and 20 a second
        // call is refused. Other kinds leave lastReservedSn alone, so they can be repeated.
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUB, context, &JIX_LOG_PRECONDITION_FAILURE);
    } else {
        if (kind == 0) {
            // lastReservedSn is 0 at this point, so a number above 0 moves the lead, while 0
            // changes nothing and still succeeds.
            if (REDASequenceNumber_isBefore(rw->lastReservedSn, *snIn)) {
                rw->lastReservedSn = *snIn;
                const REDASequenceNumber lead = sn(value(*snIn) + 1);
                /* Never more bits than the reader's window holds; the
                 * largest window's words hold more bits than an int. */
                const int64_t held = INT64_C(32) * rw->dataReceived.wordCapacity;
                // With a word capacity of 4 the window holds 128 bits, so a resetBitCount of 256
                // is cut to 128 and one of 64 stays.
                int bits = rw->resetBitCount;
                if (bits > held) bits = static_cast<int>(held);
                COMMENDBitmap_reset(&rw->dataReceived, &lead, bits);
            }
        } else {
            // The reception bitmap and lastReservedSn are not touched here, and an earlier
            // syncKind, such as the one startReception sets for a request depth, is overwritten.
            rw->syncKind = kind;
            rw->syncSn = *snIn;
        }
        *failReason = COMMEND_READER_FAIL_REASON_OK;
        ok = 1;
    }
    frame.finish();
    return ok;
}
