/* Fuzz entry: acknowledgment bodies (ACKNACK, ACK_BATCH, ACK_SESSION,
 * NACK_FRAG, APP_ACK) handed to the reliable writer's submessage listener
 * for a live writer with three remote readers (a volatile one reached
 * through a destination, a late joiner, one without positive
 * acknowledgments) and a multicast repair group shared by two of them.
 * The input: flags (1 octet), a selector (1 octet: low three bits the
 * submessage kind, bit 3 a sender of version 1.0, bits 4 and 5 the
 * reader, bit 6 answer after a response delay, bit 7 the writer with
 * sessions), then the body, placed in a buffer of exactly its size so
 * under ASan any read past it fails.
 * Two writers stand ready, each on its own rig: one that batches, and one
 * with sessions and without batching, as the writer service sets up a
 * writer with channels or topic-query dispatch, whose readers acknowledge
 * with ACK_SESSION. Each reader holds its own use of the destination and
 * is counted on the locator record, as the assertion of a remote reader
 * leaves them; the harness keeps one more use for itself.
 * After every input the due events fire (the send-data event among
 * them) and the writer's reader counts and the history's loans are
 * checked. */
#include "../WriterFuzzRig.h"

#include "reliability/SrLocalWriter.h"
#include "reliability/SrWriterAckNack.h"
#include "reliability/SrWriterBookkeeping.h"
#include "reliability/SrWriterNack.h"
#include "reliability/SrWriterService.h"

#include "datastruct/fastBuffer.h"
#include "netio/Sender.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Shared by both writers and never reset, so time keeps moving forward from one input to the next.
uint32_t g_tick = 0;

// Each reading moves time on by 1/64 second. At tick 64 the seconds become 101 and the fraction,
// 64 * 0x04000000, wraps to 0, so the two parts stay in step and time never runs backwards at the
// carry.
int clockTime(JIXClock *, JIXNtpTime *now)
{
    ++g_tick;
    now->sec = static_cast<int32_t>(100 + g_tick / 64);
    now->frac = g_tick * 0x04000000u;
    return 1;
}

constexpr uint32_t WRITER_OID = 0x402;
// Set by the entry function for each input and read by stateRequest when the writer asks.
bool g_delayed = false;

// Returning 0 declines a delay. Otherwise the due time is the present, so the delayed path is
// taken without any real waiting and can run when the entry function fires the events.
int stateRequest(const COMMENDWriterActivityListener *, JIXNtpTime *time, JIXNtpTime *snooze,
                 const JIXNtpTime *now, const void *, REDAWorker *)
{
    if (!g_delayed) return 0;
    *time = *now;
    *snooze = JIXNtpTime{0, 0};
    return 1;
}

/* The history: numbers 1 to 60 but every fourth, 16 octets each. */
struct History {
    COMMENDWriterSampleListener listener = {};
    // Indexed by sequence number, so slot 0 stays unused. The samples point into data, and every
    // entry of data points at the one payload.
    MIGGeneratorSample samples[61];
    MIGGeneratorSerializedData data[61];
    char payload[16] = {};
    int lent = 0;

    History()
    {
        for (uint32_t sn = 1; sn <= 60; ++sn) {
            data[sn] = {1, 16, payload};
            const REDASequenceNumber n = {0, sn};
            const JIXNtpTime ts = {1, 0};
            MIGGeneratorSample_set(&samples[sn], &n, nullptr, nullptr, 0, nullptr, &ts, nullptr,
                                   0x05, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   &data[sn]);
            samples[sn].serializedData = &data[sn];
        }
        // The listener holds a pointer to this object, so a History must not be copied or moved
        // once it is built.
        listener.listenerData = this;
        // Reports a sample through found, not through the return value, which is 1 in all cases.
        // Asking for 9 lends sample 9 and sets next to 10; asking for 8 finds nothing but sets
        // next to 9; asking for 61 finds nothing and leaves next alone.
        listener.onDataRequest = [](const COMMENDWriterSampleListener *l, MIGGeneratorSample **out,
                                    int32_t *found, REDASequenceNumber *, REDASequenceNumber *next,
                                    REDASequenceNumber *, void *, int32_t,
                                    const COMMENDWriterHandle *, const REDASequenceNumber *sn,
                                    int32_t, int32_t *, const JIXNtpTime *, const MIGRtpsGuid *,
                                    REDAWorker *) {
            History *h = static_cast<History *>(l->listenerData);
            *found = 0;
            if (sn->high != 0 || sn->low < 1 || sn->low > 60) return 1;
            // Set before the test for a hole, so that the caller can step over the missing number.
            next->low = sn->low + 1;
            if (sn->low % 4 == 0) return 1;
            *out = &h->samples[sn->low];
            *found = 1;
            // Counts loans still out. Only a sample really handed over is counted, and
            // onDataLoanFinish takes it off again; check() relies on the balance.
            ++h->lent;
            return 1;
        };
        listener.onDataLoanFinish = [](const COMMENDWriterSampleListener *l, MIGGeneratorSample *,
                                       const COMMENDWriterHandle *, REDAWorker *) {
            --static_cast<History *>(l->listenerData)->lent;
            return 1;
        };
    }
};

// Builds the state a writer would have with three matched readers by writing the service's tables
// directly. The order matters: writer, destination, locator record, repair group, then readers,
// since each step uses references obtained by the earlier ones.
struct Harness : jixfuzz::WriterFuzzRig {
    COMMENDSrWriterService *service = nullptr;
    History history;
    COMMENDWriterActivityListener activity = {};
    COMMENDWriterStatusListener status = {};
    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    // The harness's own use of the destination, separate from those the readers take, and given
    // back in the destructor.
    REDAWeakReference destination = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference readers[3] = {REDA_WEAK_REFERENCE_INVALID, REDA_WEAK_REFERENCE_INVALID,
                                    REDA_WEAK_REFERENCE_INVALID};
    int ready = 0;
    const bool sessions;

    // The writer goes first, while the history and listeners it points at and the rig beneath it
    // still exist; only then is the harness's use of the destination dropped.
    ~Harness()
    {
        if (service != nullptr) takeDownWriter(&service->base, WRITER_OID);
        if (facade != nullptr) {
            JIXNetioSender_removeDestination(facade->head.sender, nullptr, &destination, worker);
        }
    }

    /* A cursor of the harness on a table, started. */
    REDACursor *open(REDACursor *c, const char *name)
    {
        // Finds the table by name, binds the cursor and starts it; a failure at any of the three
        // gives null. A caller that gets the cursor back must pass it to close().
        REDAWeakReference table = REDA_WEAK_REFERENCE_INVALID;
        std::memset(c, 0, sizeof *c);
        if (!REDADatabase_findTable(database, &table, name, worker) ||
            !REDADatabase_bindCursor(database, c, &table, worker) || !REDACursor_startFnc(c, nullptr)) {
            return nullptr;
        }
        return c;
    }
    void close(REDACursor *c)
    {
        // Undoes open() in reverse. A read-write area still held through the cursor has to be
        // finished before this.
        REDACursor_finish(c);
        REDACursor_unbind(c, worker);
    }

    /* Writes remote reader i of the writer the way assertion fills it. */
    bool addReader(int i, REDAWeakReference *locatorRecord, REDAWeakReference *group)
    {
        // The three readers differ only in the last part of the GUID: 0x107, 0x207 and 0x307.
        COMMENDSrWriterServiceRemoteReaderKey key = {WRITER_OID, {1, 2, 3, 0x107u + 0x100u * i}};
        COMMENDSrWriterServiceRemoteReaderRO ro;
        std::memset(&ro, 0, sizeof ro);
        ro.writerWR = writer;
        // Only reader 2 goes without positive acknowledgments, and only reader 0 has its
        // acknowledgments reported, so the selector's reader bits also choose between these cases.
        ro.positiveAcksDisabled = i == 2;
        ro.reportedReaderGuid = key.remoteReaderGuid;
        ro.reportAcknowledgments = i == 0;
        REDACursor c;
        if (open(&c, COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER) == nullptr) return false;
        REDACursor_lockTable(&c, nullptr);
        // Creates the record and leaves its read-write area open. The weak reference stored in
        // readers[i] is what the entry function later presents as the sender.
        auto *rw = static_cast<COMMENDSrWriterServiceRemoteReaderRW *>(
            REDACursor_assertAndModifyReadWriteArea(&c, nullptr, nullptr, &readers[i], &key, &ro,
                                                    areas[2]));
        if (rw == nullptr) {
            close(&c);
            return false;
        }
        rw->statisticsRef = &rw->statistics;
        // Agrees with the writer's firstUnackedSn, also 3, so the reader and writer records start
        // out consistent.
        rw->ackedSn = REDASequenceNumber{0, 3};
        // The window begins at the acknowledged number and spans 256, that is 3 to 258, which
        // covers the rest of the 60-sample history.
        rw->nackBitmap.base = rw->ackedSn;
        rw->nackBitmap.numBits = 256;
        rw->flags = COMMEND_SR_WRITER_READER_FLAG_IN_USE | COMMEND_SR_WRITER_READER_FLAG_ACTIVE;
        rw->filterIndex = COMMEND_SR_WRITER_NO_FILTER_INDEX;
        rw->caughtUp = 1;
        // Reader 1 is the late joiner, still catching up to number 40; the other two have no
        // target.
        rw->targetSn = i == 1 ? REDASequenceNumber{0, 40} : COMMEND_SR_WRITER_SN_UNSET;
        rw->lateJoinerMode = i == 1 ? 1 : 2;
        rw->acceptNextAckNack = 1;
        rw->acceptNextNackFrag = 1;
        rw->pendingAckMode = 1;
        // These three pointers lead back into the record itself, so they hold only while the
        // record stays in place. The pending-acknowledgment list reaches the reader through the
        // same area.
        rw->pendingAckKey =
            static_cast<const COMMENDSrWriterServiceRemoteReaderKey *>(REDACursor_getKeyFnc(&c));
        rw->pendingAckReadOnlyArea = static_cast<const COMMENDSrWriterServiceRemoteReaderRO *>(
            REDACursor_getReadOnlyAreaFnc(&c));
        rw->pendingAckReadWriteArea = rw;
        rw->unicastLocators[0] = *locatorRecord;
        // Starts as a copy of the harness's reference; the call below then takes a further use of
        // that same destination.
        rw->unicastDestinations[0] = destination;
        /* The reader's own use of the destination, given back when the
         * writer is destroyed. */
        if (!JIXNetioSender_addDestination(facade->head.sender, nullptr, nullptr, nullptr, 0,
                                           &rw->unicastDestinations[0], nullptr, &destinationInfo,
                                           worker)) {
            // The open area is finished before the cursor is closed, on this failure path as on
            // the normal one.
            REDACursor_finishReadWriteArea(&c);
            close(&c);
            return false;
        }
        rw->unicastLocatorCount = 1;
        rw->unicastMaxMessageSize = 65000;
        // Readers 0 and 1 share the multicast repair group; reader 2 belongs to none.
        if (i < 2) rw->groups[rw->groupCount++] = *group;
        // Kept past the end of the cursor, because the locator and writer steps below both need
        // the record's areas.
        COMMENDSrWriterServiceRemoteReaderRW *area = rw;
        const COMMENDSrWriterServiceRemoteReaderRO *roArea = rw->pendingAckReadOnlyArea;
        REDACursor_finishReadWriteArea(&c);
        close(&c);

        REDACursor lc;
        if (open(&lc, COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR) == nullptr) return false;
        // Links the reader into the locator record's own list. The use counts are raised
        // separately below, so both parts are needed for the record to match its readers.
        int linked = COMMENDSrWriterService_addRemoteReaderToLocator(service, &readers[i], roArea,
                                                                     area, locatorRecord, &lc);
        /* One more unicast reader of the record, as the assertion counts
         * it. */
        if (linked && REDACursor_gotoWeakReference(&lc, nullptr, locatorRecord)) {
            auto *loc = static_cast<COMMENDWriterServiceLocatorRW *>(
                REDACursor_modifyReadWriteArea(&lc, nullptr));
            if (loc != nullptr) {
                // The count was set to 0 when the locator record was made, so it stands at 3 once
                // all the readers are in.
                ++loc->usagecount;
                ++loc->refcount;
                REDACursor_finishReadWriteArea(&lc);
            }
            linked = loc != nullptr;
        } else {
            linked = 0;
        }
        close(&lc);

        REDACursor wc;
        // When the link failed, the writer cursor is never opened, so this return has nothing to
        // close.
        if (!linked || open(&wc, COMMEND_SR_WRITER_TABLE_NAME_WRITER) == nullptr) return false;
        bool ok = REDACursor_gotoWeakReference(&wc, nullptr, &writer) != 0;
        auto *w = ok ? static_cast<COMMENDSrWriterServiceWriterRW *>(
                           REDACursor_modifyReadWriteArea(&wc, nullptr))
                     : nullptr;
        if (w != nullptr) {
            // Reaches 3 after the last reader, the total that check() demands of active and
            // inactive readers together.
            ++w->activeReaderCount;
            if (ro.positiveAcksDisabled) ++w->nonAckingReaderCount;
            // Queues the reader by the address of its area; the flag on the next line tells the
            // writer that the list has something to look at.
            COMMENDSrWriterService_appendToPendingAckList(&w->unicastPendingAckList, area);
            w->pendingAckScanNeeded = 1;
            REDACursor_finishReadWriteArea(&wc);
        }
        close(&wc);
        return w != nullptr;
    }

    // A member, not a local, because the constructor fills it and addReader() passes the same
    // locator again for each reader's use of the destination.
    JIXNetioLocatorInfo destinationInfo = {};

    // Any failed step returns early with ready still 0; it becomes 1 only after the third reader
    // is in place.
    explicit Harness(bool withSessions = false) : WriterFuzzRig(clockTime), sessions(withSessions)
    {
        if (facade == nullptr) return;
        COMMENDSrWriterServiceProperty sp = COMMEND_SR_WRITER_SERVICE_PROPERTY_DEFAULT;
        service = COMMENDSrWriterService_new(database, &facade->head, &sp, areas[3], worker);
        if (service == nullptr) return;
        // The only activity callback supplied; the rest of this listener and the whole status
        // listener stay null.
        activity.onStateRequest = stateRequest;
        COMMENDSrWriterServiceWriterProperty p = COMMENDSrWriterServiceWriterProperty_noProperty();
        p.multicastRepairThreshold = 3;
        p.inactivateNonprogressingReaders = 1;
        p.adaptiveKeepDuration = 1;
        p.keepDurationIncreaseFactor = 150;
        p.maxKeepDuration = JIXNtpTime{4, 0};
        // 0x10000000 out of 2^32 is 1/16 second, or four readings of clockTime, so the suppression
        // time runs out after a few clock calls instead of hiding later requests for good.
        p.nackSuppressionDuration = JIXNtpTime{0, 0x10000000u};
        /* As the writer service sets up a writer with channels or
         * topic-query dispatch: sessions, and fragments allowed (which
         * sessions turn off). */
        p.sessionsEnabled = sessions ? 1 : 0;
        p.fragmentationAllowed = sessions ? 1 : 0;
        COMMENDWriterHandle writerHandle = {};
        if (!service->base.createWriter(&service->base, &writer, WRITER_OID, &history.listener, &activity,
                                        &status, &writerHandle, &p, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, areas[2], worker)) {
            return;
        }
        REDACursor wc;
        if (open(&wc, COMMEND_SR_WRITER_TABLE_NAME_WRITER) == nullptr) return;
        if (REDACursor_gotoWeakReference(&wc, nullptr, &writer)) {
            auto *w = static_cast<COMMENDSrWriterServiceWriterRW *>(
                REDACursor_modifyReadWriteArea(&wc, nullptr));
            if (w != nullptr) {
                // Writes the history's range, 1 to 60, straight into the writer record so that it
                // matches what onDataRequest can answer. The virtual range is the same as the real
                // one.
                w->firstAvailableSn = REDASequenceNumber{0, 1};
                w->lastAvailableSn = REDASequenceNumber{0, 60};
                w->firstAvailableVirtualSn = w->firstAvailableSn;
                w->lastAvailableVirtualSn = w->lastAvailableSn;
                // Numbers from 3 on count as unacknowledged, in line with the ackedSn that
                // addReader() gives each reader.
                w->firstUnackedSn = REDASequenceNumber{0, 3};
                // The opposite of the sessions setting, so each of the two writers has exactly one
                // of these features.
                w->batchingEnabled = sessions ? 0 : 1;
                REDACursor_finishReadWriteArea(&wc);
            }
        }
        close(&wc);

        /* One destination and its locator record; one repair group. */
        JIXNetioLocatorInfo &info = destinationInfo;
        info.locator.kind = 1;
        info.locator.address[12] = 127;
        info.locator.address[15] = 1;
        info.locator.port = 7600;
        // Fills in destination, which the locator key, the group key and the readers all copy, so
        // it has to succeed before any of them is made.
        if (!JIXNetioSender_addDestination(facade->head.sender, nullptr, nullptr, nullptr, 0,
                                           &destination, nullptr, &info, worker)) {
            return;
        }
        REDAWeakReference locatorRecord = REDA_WEAK_REFERENCE_INVALID;
        REDACursor lc;
        if (open(&lc, COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR) == nullptr) return;
        REDACursor_lockTable(&lc, nullptr);
        COMMENDWriterServiceLocatorKey lk;
        // Zeroed as a whole before the fields are set, so that padding and unnamed fields of the
        // key have known values.
        std::memset(&lk, 0, sizeof lk);
        lk.writerOid = WRITER_OID;
        lk.destinationWR = destination;
        auto *loc = static_cast<COMMENDWriterServiceLocatorRW *>(
            REDACursor_assertAndModifyReadWriteArea(&lc, nullptr, nullptr, &locatorRecord, &lk,
                                                    nullptr, areas[2]));
        if (loc != nullptr) {
            loc->statistics = &loc->statisticsBlock;
            loc->usagecount = 0; /* raised by each reader */
            REDAInlineList_init(&loc->remoteReaderList);
            // Everything up to the last number is marked as announced and sent, so requests for 1
            // to 60 concern samples the locator has already had.
            loc->highestSnAnnounced = REDASequenceNumber{0, 60};
            loc->highestVirtualSnAnnounced = REDASequenceNumber{0, 60};
            loc->highestSnSent = REDASequenceNumber{0, 60};
            loc->destinationMessageSizeMax = 65000;
            loc->designatedEncapsulation = 0xFFFF;
            // Every reader slot is emptied before the first addRemoteReaderToLocator call, which
            // must not find leftover references.
            for (REDAWeakReference &r : loc->remoteReaderWR) r = REDA_WEAK_REFERENCE_INVALID;
            REDACursor_finishReadWriteArea(&lc);
        }
        close(&lc);
        // The cursor is already closed here; the pointer is only tested for null, not followed.
        if (loc == nullptr) return;
        if (!countLocator()) return;
        REDAWeakReference group = REDA_WEAK_REFERENCE_INVALID;
        REDACursor gc;
        if (open(&gc, COMMEND_SR_WRITER_TABLE_NAME_GROUP) == nullptr) return;
        REDACursor_lockTable(&gc, nullptr);
        COMMENDWriterGroupKey gk;
        std::memset(&gk, 0, sizeof gk);
        gk.writerOid = WRITER_OID;
        gk.reserved = -1;
        // The group uses the same destination as the locator record, though its kind is multicast,
        // so repairs of both kinds go to one place.
        gk.destinationWR = destination;
        gk.kind = COMMEND_WRITER_GROUP_KIND_MULTICAST;
        auto *g = static_cast<COMMENDSrWriterServiceGroupRW *>(
            REDACursor_assertAndModifyReadWriteArea(&gc, nullptr, nullptr, &group, &gk, nullptr,
                                                    areas[2]));
        if (g != nullptr) {
            g->nackBitmap.numBits = 256;
            // The group starts with no reader; readers name it in their own records as addReader()
            // runs.
            g->firstReader = REDA_WEAK_REFERENCE_INVALID;
            REDACursor_finishReadWriteArea(&gc);
        }
        close(&gc);
        if (g == nullptr) return;
        // Comes last because addReader() copies the locator and group references and raises counts
        // on records that must already exist.
        for (int i = 0; i < 3; ++i) {
            if (!addReader(i, &locatorRecord, &group)) return;
        }
        ready = 1;
    }

    /* The writer counts the one unicast locator record. */
    bool countLocator()
    {
        REDACursor wc;
        if (open(&wc, COMMEND_SR_WRITER_TABLE_NAME_WRITER) == nullptr) return false;
        auto *w = REDACursor_gotoWeakReference(&wc, nullptr, &writer)
                      ? static_cast<COMMENDSrWriterServiceWriterRW *>(
                            REDACursor_modifyReadWriteArea(&wc, nullptr))
                      : nullptr;
        if (w != nullptr) {
            // One locator record serves all three readers, so this is 1 and does not grow with
            // them.
            w->unicastLocatorCount = 1;
            REDACursor_finishReadWriteArea(&wc);
        }
        close(&wc);
        return w != nullptr;
    }

    /* The bookkeeping that must hold after any input. */
    void check()
    {
        REDACursor wc;
        if (open(&wc, COMMEND_SR_WRITER_TABLE_NAME_WRITER) == nullptr) __builtin_trap();
        if (!REDACursor_gotoWeakReference(&wc, nullptr, &writer)) __builtin_trap();
        auto *w = static_cast<COMMENDSrWriterServiceWriterRW *>(
            REDACursor_modifyReadWriteArea(&wc, nullptr));
        if (w == nullptr) __builtin_trap();
        // One past the last sample: with everything acknowledged the first unacknowledged number
        // may be 61, but no body may push it further.
        const REDASequenceNumber next = {0, 61};
        // An input may move readers between active and inactive, but it may neither lose nor
        // invent one, so the sum stays 3.
        if (w->activeReaderCount + w->inactiveReaderCount != 3 || w->activeReaderCount < 0 ||
            REDASequenceNumber_compare(&w->firstUnackedSn, &next) > 0) {
            std::fprintf(stderr, "writer counts broken: active %d inactive %d\n",
                         w->activeReaderCount, w->inactiveReaderCount);
            __builtin_trap();
        }
        REDACursor_finishReadWriteArea(&wc);
        close(&wc);
        // Loans are compared only after the events have fired, since sending data from an event
        // also borrows samples from the history.
        jixfuzz::checkGivenBack(history.lent);
    }
};

/* The writer with sessions. */
struct SessionHarness : Harness {
    // A type of its own because liveHarness takes only a type: this gives the sessions writer a
    // separate instance and fixes the constructor argument.
    SessionHarness() : Harness(true) {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t length)
{
    // Leaves before either harness is touched, as flags and selector are both required.
    if (length < 2) return 0;
    const uint8_t selector = data[1];
    Harness &h = (selector & 0x80) != 0
                     ? static_cast<Harness &>(jixfuzz::liveHarness<SessionHarness>())
                     : jixfuzz::liveHarness<Harness>();
    // Three of the eight entries are ACKNACK, so it comes up most often; the last is an id outside
    // the named kinds. Selector 0x93 means ACK_BATCH (low bits 3), version 0x0201, reader 1, no
    // delay, and the writer with sessions.
    static const uint32_t kinds[8] = {
        COMMEND_SR_WRITER_SUBMESSAGE_ACKNACK,     COMMEND_SR_WRITER_SUBMESSAGE_ACKNACK,
        COMMEND_SR_WRITER_SUBMESSAGE_ACKNACK,     COMMEND_SR_WRITER_SUBMESSAGE_ACK_BATCH,
        COMMEND_SR_WRITER_SUBMESSAGE_ACK_SESSION, COMMEND_SR_WRITER_SUBMESSAGE_NACK_FRAG,
        COMMEND_SR_WRITER_SUBMESSAGE_APP_ACK,     0x07};
    // Must be set before the submessage is handed over, because stateRequest may be called during
    // it; otherwise the previous input's choice would still apply.
    g_delayed = (selector & 0x40) != 0;
    std::vector<char> body(data + 2, data + length);
    body.shrink_to_fit();
    MIGInterpreterContext c;
    std::memset(&c, 0, sizeof c);
    c.sourceVersion = (selector & 0x08) != 0 ? 0x0100 : 0x0201;
    c.submessageId = kinds[selector & 7];
    c.flags = data[0];
    // An empty body is passed as null with length 0, so the listener has to check the length
    // before it reads.
    c.body = body.empty() ? nullptr : body.data();
    c.submessageLength = static_cast<int32_t>(body.size());
    uint8_t peer[64] = {};
    // Two bits give 0 to 3, and 3 folds back to 0, so reader 0 is picked for two of the four
    // values.
    const int reader = ((selector >> 4) & 3) % 3;
    // The peer block starts with the weak reference of the chosen reader's record; the remaining
    // octets stay zero.
    std::memcpy(peer, &h.readers[reader], sizeof h.readers[reader]);
    JIXNtpTime now;
    // Taken from the same clock as the rig, so the reception time is later than any time read for
    // earlier inputs.
    clockTime(nullptr, &now);
    COMMENDSrWriterService_onSubmessage(&h.service->submessageListener, &c, &now, peer, h.worker);
    // Runs work the submessage put off, such as a delayed answer, before check() looks at counts
    // and loans; checking first would miss what the events do.
    COMMENDPassiveFacade_fireEvent(h.facade, h.worker);
    h.check();
    h.endInput();
    return 0;
}
