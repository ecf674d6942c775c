/* Reliable writer send statistics.
 *
 * The writer's and a matched reader's statistics begin with the same
 * thirty counters (count pairs of pushed, filtered, heartbeat, pulled,
 * received ack and nack, gap, rejected), so one counting step serves both;
 * a locator's block has five groups {count, change, bytes, change}:
 * pushed, filtered, heartbeat, pulled, GAP. */
#include "reliability/SrWriterImpl.h"

#include "reliability/CommendLog.h"

#include "rtps/Generator.h"
#include "rtps/MigLog.h"

#include "datastruct/CursorFrame.h"
#include "platform/Log.h"

#include <cstring>

namespace {

// Keeps the send and acknowledgement counters of a reliable writer in step at three levels: the
// writer, its destination locators and its matched readers. A write is counted once on the writer,
// then on each listed locator and reader whose record can be opened. Two further functions carry a
// count across, from a locator to the readers cached in it and from a reader to its locators. A
// send kind selects a group of four adjacent counters, and addTo does the adding. Blocks are
// changed while their record's area is open, either opened here or handed in by the caller.
constexpr int SUBMODULE = COMMEND_SUBMODULE_MASK_RELIABLE_WRITER;
const REDACursorFrameLogger LOGGER = {COMMENDLog_logFrameLine, SUBMODULE};
const char *const LOCATOR_TABLE = COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR;
const char *const READER_TABLE = COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER;
/* The counter group {count, change, bytes, change} of one kind. */
void addTo(uint64_t *group, int octets)
{
    // A send of 100 octets turns {2, 1, 300, 50} into {3, 2, 400, 150}. The four counters must be
    // adjacent in this order, because only the address of the first is passed in.
    group[0] += 1;
    group[1] += 1;
    // octets is signed and is widened with its sign, so a negative size would lower the byte
    // counters modulo 2^64.
    group[2] += static_cast<uint64_t>(static_cast<int64_t>(octets));
    group[3] += static_cast<uint64_t>(static_cast<int64_t>(octets));
}

/* Writer and reader statistics: the group of kind, or NULL. */
template <typename Statistics>
uint64_t *endpointGroup(Statistics *s, int kind)
{
    // Matches one exact kind, not a bit set: pushed (2) combined with heartbeat (16) is 18 and
    // gives NULL. The template fits both block types because they name these groups alike.
    switch (kind) {
    case COMMEND_SR_WRITER_SEND_KIND_GAP: return &s->sent_gap_count;
    case COMMEND_SR_WRITER_SEND_KIND_PUSHED: return &s->pushed_sample_count;
    case COMMEND_SR_WRITER_SEND_KIND_FILTERED: return &s->filtered_sample_count;
    case COMMEND_SR_WRITER_SEND_KIND_PULLED: return &s->pulled_sample_count;
    case COMMEND_SR_WRITER_SEND_KIND_HEARTBEAT: return &s->sent_heartbeat_count;
    default: return nullptr;
    }
}

COMMENDMatchedSubscriptionStatistics *readerStatistics(COMMENDSrWriterServiceRemoteReaderRW *r)
{
    return COMMENDSrWriterService_readerStatisticsOf(r);
}

COMMENDLocatorStatistics *locatorStatistics(COMMENDWriterServiceLocatorRW *l)
{
    return COMMENDSrWriterService_locatorStatisticsOf(l);
}

COMMENDWriterProtocolStatistics *writerStatistics(COMMENDSrWriterServiceWriterRW *w)
{
    return COMMENDSrWriterService_writerStatisticsOf(w);
}

// Carries the kind and size through the untyped parameter of the locator visitor.
struct LocatorCount {
    int kind;
    int octets;
};

// param must point to a LocatorCount. The visitor opens and finishes nothing itself; it counts on
// the area it is given.
int visitForCount(COMMENDWriterServiceLocatorRW *locator, void *param)
{
    const LocatorCount *c = static_cast<const LocatorCount *>(param);
    COMMENDSrWriterService_countOnLocator(locatorStatistics(locator), c->kind, c->octets);
    return 1;
}

/* The first of the kinds 2, 8, 16, 1, 4 set in kind, or 0. */
int locatorKindOf(int kind)
{
    // The order decides which group wins when several bits are set: 18 (2 and 16) gives 2, 9 (8
    // and 1) gives 8, and 32 gives 0. One send therefore adds to one group at most.
    static const int order[] = {
        COMMEND_SR_WRITER_SEND_KIND_PUSHED, COMMEND_SR_WRITER_SEND_KIND_PULLED,
        COMMEND_SR_WRITER_SEND_KIND_HEARTBEAT, COMMEND_SR_WRITER_SEND_KIND_GAP,
        COMMEND_SR_WRITER_SEND_KIND_FILTERED};
    for (int k : order) {
        if (kind & k) return k;
    }
    return 0;
}

// Four zero words stand for a handle that has not been filled in yet.
int isZeroGuid(const uint32_t *words)
{
    return words[0] == 0 && words[1] == 0 && words[2] == 0 && words[3] == 0;
}

}  // namespace

// A kind that is unknown or combines several bits leaves the block unchanged, without a log line.
// A send of two kinds needs one call for each, as the write path does for a push with a heartbeat.
void COMMENDSrWriterService_countOnWriter(COMMENDWriterProtocolStatistics *statistics, int kind,
                                          int octets)
{
    uint64_t *group = endpointGroup(statistics, kind);
    if (group != nullptr) addTo(group, octets);
}

void COMMENDSrWriterService_countOnReader(COMMENDMatchedSubscriptionStatistics *statistics,
                                          int kind, int octets)
{
    uint64_t *group = endpointGroup(statistics, kind);
    if (group != nullptr) addTo(group, octets);
}

void COMMENDSrWriterService_countOnLocator(COMMENDLocatorStatistics *statistics, int kind,
                                           int octets)
{
    uint64_t *group = nullptr;
    // A default that leaves group null makes kind 0 harmless, which is what locatorKindOf returns
    // when it recognises no bit.
    switch (kind) {
    case COMMEND_SR_WRITER_SEND_KIND_PUSHED: group = &statistics->pushed_sample_count; break;
    case COMMEND_SR_WRITER_SEND_KIND_FILTERED: group = &statistics->filtered_sample_count; break;
    case COMMEND_SR_WRITER_SEND_KIND_HEARTBEAT: group = &statistics->sent_heartbeat_count; break;
    case COMMEND_SR_WRITER_SEND_KIND_PULLED: group = &statistics->pulled_sample_count; break;
    case COMMEND_SR_WRITER_SEND_KIND_GAP: group = &statistics->sent_gap_count; break;
    default: break;
    }
    if (group != nullptr) addTo(group, octets);
}

// Acks and nacks have no send kind, so their groups are passed to addTo directly. The same message
// is counted on the writer and on the reader that sent it; both areas must already be open, since
// nothing is opened or finished here.
void COMMENDSrWriterService_countReceivedAckOn(COMMENDSrWriterServiceWriterRW *writerRW,
                                               COMMENDSrWriterServiceRemoteReaderRW *readerRW,
                                               int nack, int octets)
{
    COMMENDWriterProtocolStatistics *ws = writerStatistics(writerRW);
    COMMENDMatchedSubscriptionStatistics *rs = readerStatistics(readerRW);
    if (nack) {
        addTo(&ws->received_nack_count, octets);
        addTo(&rs->received_nack_count, octets);
    } else {
        addTo(&ws->received_ack_count, octets);
        addTo(&rs->received_ack_count, octets);
    }
}

// Passes no visitor, so the result would be 1 in every case and is dropped.
void COMMENDSrWriterService_updateWriteStatistics(
    COMMENDSrWriterService *service, COMMENDSrWriterServiceWriterRW *writerRW, int sampleBytes,
    REDACursor *locatorCursor, int locatorCount, const REDAWeakReference *locators,
    REDACursor *remoteReaderCursor, int readerCount, const REDAWeakReference *readers,
    int piggybackHeartbeat)
{
    COMMENDSrWriterService_updateWriteStatisticsVisiting(
        service, writerRW, sampleBytes, locatorCursor, locatorCount, locators, remoteReaderCursor,
        readerCount, readers, piggybackHeartbeat, -1, nullptr, nullptr);
}

JIX_HOT int COMMENDSrWriterService_updateWriteStatisticsVisiting(
    COMMENDSrWriterService *, COMMENDSrWriterServiceWriterRW *writerRW, int sampleBytes,
    REDACursor *locatorCursor, int locatorCount, const REDAWeakReference *locators,
    REDACursor *remoteReaderCursor, int readerCount, const REDAWeakReference *readers,
    int piggybackHeartbeat, int visitIndex, COMMENDSrWriterService_locatorVisitFunction visit,
    void *visitParam)
{
    static const char *const context = "COMMENDSrWriterService_updateWriteStatistics";
    // With a visitor, -1 means that it never ran: visitIndex lay outside the list or that
    // locator's record could not be opened. With two locators and visitIndex 2 the result stays
    // -1. Otherwise it becomes 1 or 0 from the visitor's answer.
    int result = visit != nullptr ? -1 : 1;
    COMMENDWriterProtocolStatistics *ws = writerStatistics(writerRW);
    // Counted once per write, however many destinations there are: with 3 locators and 5 readers
    // the writer's pushed count rises by 1, and so does that of each locator and reader reached.
    COMMENDSrWriterService_countOnWriter(ws, COMMEND_SR_WRITER_SEND_KIND_PUSHED, sampleBytes);
    // A heartbeat that travels with the sample is counted as a send of its own, with a fixed size,
    // beside the pushed sample.
    if (piggybackHeartbeat) {
        COMMENDSrWriterService_countOnWriter(ws, COMMEND_SR_WRITER_SEND_KIND_HEARTBEAT,
                                             COMMEND_SR_WRITER_HEARTBEAT_OCTETS);
    }
    for (int i = 0; i < locatorCount; ++i) {
        COMMENDWriterServiceLocatorRW *locator = static_cast<COMMENDWriterServiceLocatorRW *>(
            COMMENDSrWriterService_openRecordAreaInline(locatorCursor, &locators[i],
                                                        JIX_LOG_BIT_WARN, JIX_LOG_BIT_WARN,
                                                        LOCATOR_TABLE, context, nullptr));
        // Statistics are best effort here: a record that does not open is passed over and the
        // other destinations are still counted. No area is open at this point, so there is nothing
        // to finish.
        if (JIX_UNLIKELY(locator == nullptr)) continue;
        // The visitor borrows the area already open for counting, which saves the caller a second
        // opening of the same record. It must leave the area open, as the counting and the finish
        // come after it.
        if (i == visitIndex && visit != nullptr) result = visit(locator, visitParam) ? 1 : 0;
        if (piggybackHeartbeat) {
            COMMENDSrWriterService_countOnLocator(locatorStatistics(locator),
                                                  COMMEND_SR_WRITER_SEND_KIND_HEARTBEAT,
                                                  COMMEND_SR_WRITER_HEARTBEAT_OCTETS);
        }
        COMMENDSrWriterService_countOnLocator(locatorStatistics(locator),
                                              COMMEND_SR_WRITER_SEND_KIND_PUSHED, sampleBytes);
        REDACursor_finishReadWriteArea(locatorCursor);
    }
    for (int i = 0; i < readerCount; ++i) {
        if (JIX_UNLIKELY(!REDACursor_gotoWeakReference(remoteReaderCursor, nullptr, &readers[i]))) {
            COMMENDSrWriterService_logFailure(JIX_LOG_BIT_WARN, context,
                                              &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, READER_TABLE);
            continue;
        }
        // Only an empty handle is filled, so the first reader in the list whose key can be read
        // supplies its GUID and later readers and writes keep it. This comes before the area is
        // opened, so the handle is set even if that opening then fails.
        if (isZeroGuid(ws->first_unacknowledged_sample_subscription_handle)) {
            const COMMENDSrWriterServiceRemoteReaderKey *key =
                static_cast<const COMMENDSrWriterServiceRemoteReaderKey *>(
                    REDACursor_getKeyFnc(remoteReaderCursor));
            if (JIX_UNLIKELY(key == nullptr)) {
                COMMENDSrWriterService_logFailure(JIX_LOG_BIT_WARN, context,
                                                  &REDA_LOG_CURSOR_GET_KEY_FAILURE_s, READER_TABLE);
                continue;
            }
            std::memcpy(ws->first_unacknowledged_sample_subscription_handle, &key->remoteReaderGuid,
                        sizeof key->remoteReaderGuid);
        }
        COMMENDSrWriterServiceRemoteReaderRW *reader =
            static_cast<COMMENDSrWriterServiceRemoteReaderRW *>(
                REDACursor_modifyReadWriteArea(remoteReaderCursor, nullptr));
        if (JIX_UNLIKELY(reader == nullptr)) {
            COMMENDSrWriterService_logFailure(JIX_LOG_BIT_WARN, context,
                                              &REDA_LOG_CURSOR_MODIFY_FAILURE_s, READER_TABLE);
            continue;
        }
        COMMENDMatchedSubscriptionStatistics *rs = readerStatistics(reader);
        if (piggybackHeartbeat) {
            COMMENDSrWriterService_countOnReader(rs, COMMEND_SR_WRITER_SEND_KIND_HEARTBEAT,
                                                 COMMEND_SR_WRITER_HEARTBEAT_OCTETS);
        }
        COMMENDSrWriterService_countOnReader(rs, COMMEND_SR_WRITER_SEND_KIND_PUSHED, sampleBytes);
        // Finishes this reader's area before the cursor moves to the next reference.
        REDACursor_finishReadWriteArea(remoteReaderCursor);
    }
    return result;
}

int COMMENDSrWriterServiceMatchedStats_updateRemoteReaderFromLocator(
    COMMENDSrWriterService *, const COMMENDWriterServiceLocatorRW *locatorRW, int kind, int bytes,
    REDACursor *remoteReaderCursor, REDAWorker *)
{
    static const char *const context =
        "COMMENDSrWriterServiceMatchedStats_updateRemoteReaderFromLocator";
    /* Filtered samples are counted by the filtering path itself. */
    const int counted =
        kind == COMMEND_SR_WRITER_SEND_KIND_PUSHED || kind == COMMEND_SR_WRITER_SEND_KIND_PULLED ||
        kind == COMMEND_SR_WRITER_SEND_KIND_HEARTBEAT || kind == COMMEND_SR_WRITER_SEND_KIND_GAP;
    int cached = locatorRW->remoteReaderCount;
    // The recorded count may exceed the cached references, so it is cut to the maximum before it
    // indexes remoteReaderWR. Readers beyond the maximum are not counted through this path.
    if (cached > COMMEND_SR_WRITER_LOCATOR_CACHED_READER_MAX) {
        cached = COMMEND_SR_WRITER_LOCATOR_CACHED_READER_MAX;
    }
    for (int i = 0; i < cached; ++i) {
        /* A cached reader that no longer resolves (a reader detached from
         * a multicast destination stays listed there) is passed over:
         * stopping here would fail every later send to the destination. */
        int gone = 0;
        COMMENDSrWriterServiceRemoteReaderRW *reader =
            static_cast<COMMENDSrWriterServiceRemoteReaderRW *>(
                COMMENDSrWriterService_openRecordArea(
                    remoteReaderCursor, &locatorRW->remoteReaderWR[i], JIX_LOG_BIT_WARN,
                    JIX_LOG_BIT_EXCEPTION, READER_TABLE, context, &gone));
        // gone separates the two failures: a vanished reader is skipped, any other failure ends
        // the call with 0. Readers handled before that keep their counts.
        if (reader == nullptr) {
            if (gone) continue;
            return 0;
        }
        // For a kind that is not counted the readers are still opened and finished, so the return
        // value reports a failing record in that case too.
        if (counted) COMMENDSrWriterService_countOnReader(readerStatistics(reader), kind, bytes);
        REDACursor_finishReadWriteArea(remoteReaderCursor);
    }
    return 1;
}

int COMMENDSrWriterServiceMatchedStats_updateLocatorFromRemoteReader(
    COMMENDSrWriterService *service, const COMMENDSrWriterServiceRemoteReaderRO *,
    const COMMENDSrWriterServiceRemoteReaderRW *remoteReaderRW, int kind, int bytes,
    REDACursor *locatorCursor, REDAWorker *worker)
{
    static const char *const context =
        "COMMENDSrWriterServiceMatchedStats_updateLocatorFromRemoteReader";
    // Declared outside the if, so that the frame is still alive while the walk uses a cursor
    // started from it.
    REDACursorFrameOf<1> frame(&LOGGER, context, worker);
    REDACursor *cursor = locatorCursor;
    if (cursor == nullptr) {
        /* The third writer-locator cursor: the first two may be in use by
         * the caller's own walk. */
        cursor = frame.start(service->writerLocatorCursors[2], LOCATOR_TABLE);
        if (cursor == nullptr) return 0;
    }
    // kind may hold several bits here and is cut down to one. If none is recognised the walk still
    // runs, but countOnLocator then adds nothing.
    LocatorCount count = {locatorKindOf(kind), bytes};
    // count lives on this stack frame, so its address is valid only for the duration of this call.
    return COMMENDSrWriterService_visitReaderLocators(cursor, remoteReaderRW, 1, context,
                                                      visitForCount, &count);
}
