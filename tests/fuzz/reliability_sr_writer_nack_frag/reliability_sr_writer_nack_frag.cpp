/* Fuzz entry: NACK_FRAG and APP_ACK bodies handed to the reliable
 * writer's handlers for a live asynchronous writer with fragmentation
 * (fragments of 100 octets, a history with holes and samples of several
 * sizes) and two matched readers, one numbering fragments from 1 and one
 * from 0, each with a unicast locator whose agent collects the repair
 * jobs. The input: a selector octet (bit 0: APP_ACK instead of NACK_FRAG,
 * bit 1: the zero-based reader, bit 2: clear the reader's count so the
 * next one is taken), the flags octet, then the body, placed in a buffer
 * of exactly its size so under ASan any read past it fails. Answers go
 * out through an in-process transport. Every sample lent is checked to
 * come back. */
#include "../WriterFuzzRig.h"

#include "reliability/SrLocalWriter.h"
#include "reliability/SrWriterBookkeeping.h"
#include "reliability/SrWriterAckNack.h"
#include "reliability/SrWriterNackFrag.h"
#include "reliability/SrWriterRecords.h"
#include "reliability/SrWriterService.h"

#include "event/EventThread.h"
#include "event/JobDispatcher.h"
#include "netio/Sender.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Each call moves the time on by a sixteenth of a second, so successive readings never repeat. The
// fraction wraps to 0 modulo 2^32 on the same tick on which the division by 16 carries into sec:
// tick 15 gives 0 s and 0xF0000000, tick 16 gives 1 s and 0, tick 17 gives 1 s and 0x10000000.
int clockTime(JIXClock *, JIXNtpTime *now)
{
    static uint32_t tick = 0;
    now->sec = static_cast<int32_t>(++tick / 16);
    now->frac = tick * 0x10000000u;
    return 1;
}

constexpr uint32_t WRITER_OID = 0x402;

/* The history: numbers 1 to 40 but for a few holes, sizes by number. */
bool hole(uint32_t sn) { return sn % 7 == 3; }
// The multiple-of-11 test comes first. Numbers 11, 22 and 33 give 25000 octets, 250 fragments at
// the writer's limit of 100; other multiples of 5 give 1500, or 15 fragments; the rest grow with
// the number, so 1 gives 16 octets and fits in one fragment while 39 gives 624 and needs seven.
int32_t size(uint32_t sn)
{
    return sn % 11 == 0 ? 25000 : (sn % 5 == 0 ? 1500 : static_cast<int32_t>(16 * sn));
}

// Adds the callbacks that createWriter is given next to the sample listener. Each one does nothing
// but return 1.
struct History : jixfuzz::MapHistory {
    COMMENDWriterActivityListener activity = {};

    // The 40 has to agree with the last sequence number passed to createWriter and with the
    // highest numbers set in addLocator. The 30000 lies above the largest value size() returns.
    History() : MapHistory(40, 30000, hole, size)
    {
        listener.onAppAck = [](const COMMENDWriterSampleListener *, const COMMENDWriterHandle *,
                               const void *, const MIGRtpsGuid *, const MIGRtpsGuid *,
                               const JIXNtpTime *, REDAWorker *) { return 1; };
        listener.onKeepDurationChange = [](const COMMENDWriterSampleListener *,
                                           const COMMENDWriterHandle *, const JIXNtpTime *,
                                           const JIXNtpTime *, REDAWorker *) { return 1; };
        activity.onRemoteReaderActive = [](const COMMENDWriterActivityListener *, const void *,
                                           REDAWorker *) { return 1; };
    }
};

// Reports the whole grant back and touches neither the job list nor the worker, so no sending is
// done from here.
int32_t idleAgent(const void *, const void *, const void *, int32_t granted, REDASkiplist *,
                  REDAWorker *)
{
    return granted;
}

// The constructor builds service, token bucket, thread, writer and then readers, and returns at
// the first failure. Whatever was not reached keeps its null or invalid initial value, which is
// what the destructor tests.
struct Harness : jixfuzz::WriterFuzzRig {
    COMMENDSrWriterService *service = nullptr;
    JIXEventJobDispatcherTokenBucket *bucket = nullptr;
    JIXEventJobDispatcherThread *thread = nullptr;
    // The writer is created with pointers to this member's listener and activity. Being a member,
    // it is still alive while the destructor body runs destroyWriter.
    History history;
    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference readers[2] = {REDA_WEAK_REFERENCE_INVALID, REDA_WEAK_REFERENCE_INVALID};
    // Becomes 1 only when the writer and both readers are in place; every early return leaves it
    // 0.
    int ready = 0;

    /* A started cursor of its own on table name, or NULL. */
    bool open(REDACursor *c, const char *name)
    {
        REDAWeakReference table = REDA_WEAK_REFERENCE_INVALID;
        // Cleared before the first step that can fail, because the fuzz entry calls close() on its
        // cursor even when open() has returned false.
        std::memset(c, 0, sizeof *c);
        // Each step needs the one before it: the table reference is required to bind, and a cursor
        // has to be bound before it can be started and then lock the table. The chain stops at the
        // first failure.
        return REDADatabase_findTable(database, &table, name, worker) &&
               REDADatabase_bindCursor(database, c, &table, worker) &&
               REDACursor_startFnc(c, nullptr) && REDACursor_lockTable(c, nullptr);
    }
    // Undoes open() in the opposite order, finishing the cursor before unbinding it.
    void close(REDACursor *c)
    {
        REDACursor_finish(c);
        REDACursor_unbind(c, worker);
    }

    /* A locator record to 127.0.0.1:port with an agent of its own.
     * Returns: its reference in *record, the destination in *destination. */
    bool addLocator(uint32_t port, REDAWeakReference *record, REDAWeakReference *destination)
    {
        JIXNetioLocatorInfo info;
        std::memset(&info, 0, sizeof info);
        info.locator.kind = 1;
        info.locator.address[12] = 127;
        info.locator.address[15] = 1;
        info.locator.port = port;
        // The destination comes first because its weak reference becomes part of the locator
        // record's key below.
        if (!JIXNetioSender_addDestination(facade->head.sender, nullptr, nullptr, nullptr, 0,
                                           destination, nullptr, &info, worker)) {
            return false;
        }
        // Octet 0 sets this key apart from the bucket key (0x52) and the thread key (0x53). The
        // port in octets 4 to 7 sets the two agents apart from each other.
        unsigned char agentKey[64] = {0x54};
        std::memcpy(agentKey + 4, &port, sizeof port);
        const unsigned char value[8] = {};
        JIXEventJobDispatcherAgent *agent = JIXEventJobDispatcher_assertAgent(
            facade->head.jobDispatcher, bucket, thread, idleAgent, agentKey, value, worker);
        if (agent == nullptr) return false;
        COMMENDWriterServiceLocatorKey key;
        // Clears any padding along with the fields, so the key holds no indeterminate octets.
        std::memset(&key, 0, sizeof key);
        key.writerOid = WRITER_OID;
        key.destinationWR = *destination;
        REDACursor c;
        if (!open(&c, COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR)) return false;
        auto *rw =
            static_cast<COMMENDWriterServiceLocatorRW *>(REDACursor_assertAndModifyReadWriteArea(
                &c, nullptr, nullptr, record, &key, nullptr, areas[3]));
        if (rw != nullptr) {
            // The record points at its own statistics block, so the pointer is good only for this
            // record and must not be carried over to another one.
            rw->statistics = &rw->statisticsBlock;
            rw->usagecount = 1;
            REDAInlineList_init(&rw->remoteReaderList);
            rw->agent = agent;
            // All three highest numbers stand at 40, the end of the history, so the locator looks
            // as if everything had been announced and sent once. What a reader asks for is then a
            // repair and not a first transmission.
            rw->highestSnAnnounced = REDASequenceNumber{0, 40};
            rw->highestVirtualSnAnnounced = REDASequenceNumber{0, 40};
            rw->highestSnSent = REDASequenceNumber{0, 40};
            rw->destinationMessageSizeMax = 65000;
            // Has to match the encapsulationId of the single entry the constructor gives the
            // writer; the index 0 below is that entry's position.
            rw->designatedEncapsulation = 1;
            rw->designatedEncapsulationIndex = 0;
            for (REDAWeakReference &r : rw->remoteReaderWR) r = REDA_WEAK_REFERENCE_INVALID;
            REDACursor_finishReadWriteArea(&c);
        }
        close(&c);
        // The cursor is closed by now, so rw is only compared with null here and must not be
        // dereferenced.
        return rw != nullptr;
    }

    // Needs the writer to exist already, since the record stores its weak reference. The locator
    // record is made first for the same reason: both its reference and the destination go into the
    // reader's record.
    bool addReader(int index, uint32_t objectId, int zeroBased, uint32_t port)
    {
        REDAWeakReference locator = REDA_WEAK_REFERENCE_INVALID;
        REDAWeakReference destination = REDA_WEAK_REFERENCE_INVALID;
        if (!addLocator(port, &locator, &destination)) return false;
        COMMENDSrWriterServiceRemoteReaderKey key;
        std::memset(&key, 0, sizeof key);
        key.writerOid = WRITER_OID;
        // Both readers share the first three words and differ only in objectId, which the fuzz
        // entry repeats as readerId.
        key.remoteReaderGuid = MIGRtpsGuid{1, 2, 3, objectId};
        COMMENDSrWriterServiceRemoteReaderRO ro;
        std::memset(&ro, 0, sizeof ro);
        ro.writerWR = writer;
        ro.zeroBasedFragmentNumbers = zeroBased;
        ro.reportedReaderGuid = key.remoteReaderGuid;
        REDACursor c;
        if (!open(&c, COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER)) return false;
        auto *rw = static_cast<COMMENDSrWriterServiceRemoteReaderRW *>(
            REDACursor_assertAndModifyReadWriteArea(&c, nullptr, nullptr, &readers[index], &key,
                                                    &ro, areas[3]));
        if (rw != nullptr) {
            rw->statisticsRef = &rw->statistics;
            // Leaves nearly the whole history unacknowledged, so the samples stay open to repair
            // requests.
            rw->ackedSn = REDASequenceNumber{0, 1};
            rw->flags = COMMEND_SR_WRITER_READER_FLAG_IN_USE;
            rw->acceptNextNackFrag = 1;
            rw->filterIndex = COMMEND_SR_WRITER_NO_FILTER_INDEX;
            rw->unicastLocators[0] = locator;
            rw->unicastDestinations[0] = destination;
            // Covers just entry 0 of the parallel unicast arrays filled around it; raising the
            // count means filling further entries.
            rw->unicastLocatorCount = 1;
            rw->unicastMaxMessageSize = 65000;
            rw->unicastDesignatedEncapsulation[0] = 1;
            // The record keeps a pointer to its own read-only part. It is fetched through the
            // cursor, so this has to happen while the cursor still stands on the record.
            rw->pendingAckReadOnlyArea = static_cast<const COMMENDSrWriterServiceRemoteReaderRO *>(
                REDACursor_getReadOnlyAreaFnc(&c));
            REDACursor_finishReadWriteArea(&c);
        }
        close(&c);
        return rw != nullptr;
    }

    // The writer goes first because its property named the bucket and the thread; those two
    // follow, and the service comes last.
    ~Harness()
    {
        if (service != nullptr) {
            service->base.destroyWriter(&service->base, WRITER_OID, worker);
            if (bucket != nullptr) {
                JIXEventJobDispatcher_removeTokenBucket(facade->head.jobDispatcher, bucket, worker);
            }
            if (thread != nullptr) {
                JIXEventJobDispatcher_removeThread(facade->head.jobDispatcher, thread, worker);
            }
            takeDownService(&service->base);
        }
    }

    Harness() : WriterFuzzRig(clockTime)
    {
        if (facade == nullptr) return;
        COMMENDSrWriterServiceProperty sp = COMMEND_SR_WRITER_SERVICE_PROPERTY_DEFAULT;
        service = COMMENDSrWriterService_new(database, &facade->head, &sp, areas[3], worker);
        if (service == nullptr) return;
        JIXEventJobDispatcherTokenBucketProperty bp = {1, -1, -1, -1, -1, {1, 0}};
        unsigned char bucketKey[64] = {0x52};
        bucket = JIXEventJobDispatcher_assertTokenBucket(
            facade->head.jobDispatcher, nullptr, nullptr, nullptr, nullptr, bucketKey, &bp, worker);
        JIXEventJobDispatcherThreadProperty tp = {1, JIXEventThreadSettings_default()};
        unsigned char threadKey[64] = {0x53};
        thread = JIXEventJobDispatcher_assertThread(facade->head.jobDispatcher, threadKey, areas[3],
                                                    &tp, worker);
        // Checked before the property is filled in, as an asynchronous writer is set up with both
        // pointers.
        if (bucket == nullptr || thread == nullptr) return;
        COMMENDWriterEncapsulationInfo encapsulation;
        std::memset(&encapsulation, 0, sizeof encapsulation);
        encapsulation.encapsulationId = 1;
        COMMENDSrWriterServiceWriterProperty p = COMMENDSrWriterServiceWriterProperty_noProperty();
        p.tokenBucket = bucket;
        p.asyncPublisherThread = thread;
        p.jobGroupSize = 64;
        p.fragmentationAllowed = 1;
        p.asyncFragmentSizeLimit = 100;
        p.rtpsOverhead = 100;
        p.encapsulationCount = 1;
        p.encapsulations = &encapsulation;
        COMMENDWriterHandle writerHandle = {};
        const REDASequenceNumber first = {0, 1};
        const REDASequenceNumber last = {0, 40};
        // The call fills in writer, which addReader copies into each reader's record, so the
        // readers can only be added afterwards.
        if (!service->base.createWriter(&service->base, &writer, WRITER_OID, &history.listener,
                                        &history.activity, nullptr, &writerHandle, &p, &first,
                                        &last, &first, &last, &first, areas[3], worker)) {
            return;
        }
        // The second reader is not attempted if the first fails. The object ids 0x107 and 0x207
        // must stay equal to those the fuzz entry puts in readerId.
        ready = addReader(0, 0x107, 0, 7601) && addReader(1, 0x207, 1, 7602);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t length)
{
    Harness &h = jixfuzz::liveHarness<Harness>();
    if (length < 2) return 0;
    const int which = (data[0] & 2) != 0 ? 1 : 0;
    if ((data[0] & 4) != 0) {
        REDACursor c;
        // The record is reached through the weak reference saved by addReader, and it is modified
        // only if both steps succeed.
        if (h.open(&c, COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER) &&
            REDACursor_gotoWeakReference(&c, nullptr, &h.readers[which])) {
            auto *rw = static_cast<COMMENDSrWriterServiceRemoteReaderRW *>(
                REDACursor_modifyReadWriteArea(&c, nullptr));
            if (rw != nullptr) {
                rw->acceptNextNackFrag = 1;
                REDACursor_finishReadWriteArea(&c);
            }
        }
        h.close(&c);
    }
    std::vector<char> body(data + 2, data + length);
    body.shrink_to_fit();
    MIGInterpreterContext c;
    std::memset(&c, 0, sizeof c);
    c.sourceVersion = 0x0201;
    c.flags = data[1];
    c.readerId = which == 0 ? 0x107 : 0x207;
    c.writerId = WRITER_OID;
    // An empty body is passed as an explicit null with length 0, since data() of an empty vector
    // may or may not be null.
    c.body = body.empty() ? nullptr : body.data();
    c.submessageLength = static_cast<int32_t>(body.size());
    // The handlers get the reader's weak reference at the front of a zeroed 64-octet buffer. It
    // has to name the same reader as readerId above.
    uint8_t peer[64] = {};
    std::memcpy(peer, &h.readers[which], sizeof h.readers[which]);
    const JIXNtpTime now = {10, 0};
    if ((data[0] & 1) != 0) {
        c.submessageId = COMMEND_SR_WRITER_SUBMESSAGE_APP_ACK;
        COMMENDSrWriterService_onAppAckSubmessage(&h.service->submessageListener, &c, &now, peer,
                                                  h.worker);
    } else {
        c.submessageId = COMMEND_SR_WRITER_SUBMESSAGE_NACK_FRAG;
        COMMENDSrWriterService_onNackFragSubmessage(&h.service->submessageListener, &c, &now, peer,
                                                    h.worker);
    }
    jixfuzz::checkGivenBack(h.history.lent);
    h.endInput();
    return 0;
}
