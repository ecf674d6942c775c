/* The best-effort write: one visit per group of the writer, the time and
 * content filters, lazy GAPs, messages of up to N destinations, the
 * asynchronous hand-over to the job dispatcher; liveliness HEARTBEATs; and
 * the statistics slots.
 *
 * Design notes.
 * 1. A synchronous write gathers destinations of groups that share the
 *    encapsulation and the fragmentation pattern into one message of up to
 *    N destinations; a content-filtered group gets a message of its own,
 *    carrying the filter information in the sample's inline QoS.
 * 2. Lazy GAPs go before the gathered message is begun: a GAP message is a
 *    message of its own and would otherwise discard the gathering.
 * 3. The sample's inline QoS is given back as it came: the content-filter
 *    parameter is written at its sentinel and the sentinel put back at the
 *    end; a buffer taken from the sample's pool is returned.
 * 4. Fragmented samples are never counted as pushed. */
#include "reliability/BeWriterServiceImpl.h"
#include "reliability/FilterStatus.h"
#include "reliability/WorkerStat.h"

#include "event/JobDispatcher.h"
#include "netio/Sender.h"
#include "rtps/RtpsParameterId.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

using namespace jix_bew;

namespace {

const char *const WRITE = "COMMENDBeWriterService_write";
const char *const LAZY_GAP = "COMMENDBeWriterService_sendLazyGap";
const MIGRtpsGuid UNKNOWN_READER = {0, 0, 0, 0};

/* Writes v in the sample's byte order. */
void put16(uint8_t *p, uint16_t v, bool little)
{
    p[little ? 0 : 1] = static_cast<uint8_t>(v);
    p[little ? 1 : 0] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t *p, uint32_t v, bool little)
{
    for (int i = 0; i < 4; ++i) {
        p[little ? i : 3 - i] = static_cast<uint8_t>(v >> (8 * i));
    }
}
void putSentinel(uint8_t *p, bool little)
{
    put16(p, 0x0001, little);
    put16(p + 2, 0, little);
}

/* Whether the filter result holds a valid result for index, and whether
 * that result rejects the sample. */
bool filterResultOf(const COMMENDFilterStatus *f, int32_t index, bool *rejects)
{
    int32_t dropped = 0;
    if (!COMMENDFilterStatus_getResult(f, index, &dropped)) return false;
    *rejects = dropped != 0;
    return true;
}

bool hasReaderLists(const COMMENDFilterStatus *f)
{
    if (f == nullptr) return false;
    const REDAInlineList *a = static_cast<const REDAInlineList *>(f->directedReaders);
    const REDAInlineList *b = static_cast<const REDAInlineList *>(f->directedReaders2);
    return a != nullptr || b != nullptr;
}

/* Time since last (zero when last is infinite), as a signed NTP time. */
JIXNtpTime elapsed(const JIXNtpTime &now, const JIXNtpTime &last)
{
    JIXNtpTime d = {0, 0};
    if (timeIsInfinite(last)) return d;
    d.sec = now.sec - last.sec;
    d.frac = now.frac - last.frac;
    if (now.frac < last.frac) --d.sec;
    return d;
}

/* Counts one filtered sample on the writer and the group's cached
 * readers. Returns: false when a cached reader is gone. */
bool countFiltered(COMMENDBeWriterServiceWriterRW *writerRW,
                   const COMMENDBeWriterServiceGroupRW *group, REDACursor *readers)
{
    count(&writerRW->status.filtered_sample_count, 1);
    for (int32_t i = 0; i < group->cachedReaderCount; ++i) {
        if (!REDACursor_gotoWeakReference(readers, nullptr, &group->cachedReaders[i])) {
            BEW_ERROR(WRITE, &JIX_LOG_ANY_FAILURE_s, "lookup failure in remote reader in group");
            return false;
        }
        COMMENDBeWriterServiceRemoteReaderRW *reader =
            static_cast<COMMENDBeWriterServiceRemoteReaderRW *>(
                REDACursor_modifyReadWriteArea(readers, nullptr));
        if (reader == nullptr) return false;
        count(&reader->status.filtered_sample_count, 1);
        REDACursor_finishReadWriteArea(readers);
    }
    return true;
}

/* Whether every cached reader of the group rejects the sample (*allOut).
 * Returns: false when a cached reader is gone. */
bool allCachedReject(const COMMENDBeWriterServiceGroupRW *group,
                     const COMMENDFilterStatus *filterResult, REDACursor *readers, bool *allOut)
{
    int32_t rejected = 0;
    for (int32_t i = 0; i < group->cachedReaderCount; ++i) {
        if (!REDACursor_gotoWeakReference(readers, nullptr, &group->cachedReaders[i])) {
            BEW_ERROR(WRITE, &JIX_LOG_ANY_FAILURE_s, "lookup failure in remote reader in group");
            return false;
        }
        COMMENDBeWriterServiceRemoteReaderRW reader;
        if (!REDACursor_copyReadWriteArea(
                readers, nullptr, &reader,
                static_cast<int>(offsetof(COMMENDBeWriterServiceRemoteReaderRW, status)), 0, 0)) {
            return false;
        }
        bool rejects = false;
        if (filterResultOf(filterResult, reader.filterIndex, &rejects) && rejects) ++rejected;
    }
    *allOut = group->cachedReaderCount > 0 && rejected == group->cachedReaderCount;
    return true;
}

/* The message being gathered by one write. */
struct Gathered {
    REDAWeakReference *destinations; /* N */
    REDAWeakReference *groups;       /* N */
    REDAWeakReference *readers;      /* 4 N */
    int32_t destinationCount = 0;
    int32_t groupCount = 0;
    int32_t readerCount = 0;
    int32_t singleGroupRefcount = 0; /* refcount of the only group */
    int32_t encapsulationIndex = -1;
    bool fragmented = false;
    bool partA = false;
};

/* State of one write. */
struct WriteCall {
    COMMENDBeWriterService *me;
    uint32_t oid;
    const COMMENDLocalWriterRO *ro;
    COMMENDBeWriterServiceWriterRW *rw;
    COMMENDBeWriterServiceSample *sample;
    bool little;
    bool prepared = false;    /* inline QoS ready for appending */
    bool localBuffer = false; /* taken from the sample's pool */
    bool ownQos = false;      /* the sample had inline QoS of its own */
    int32_t appendOffset = 0;
    int32_t originalLength = 0;
    char *originalPointer = nullptr;
    /* The second reader and group cursors, NULL until first needed (see
     * readerCounter). */
    REDACursor *counterReaders = nullptr;
    REDACursor *counterGroups = nullptr;
    REDAWorker *worker;
    REDACursorFrame *stack = nullptr;

    /* The write's arguments and what it reads once. */
    const COMMENDFilterStatus *filterResult = nullptr;
    const JIXNtpTime *jobTimeout = nullptr;
    bool asynchronous = false;
    bool carriesData = false;
    bool infiniteLiveliness = false;

    /* The walk: the group cursor it moves, the first reader cursor, the
     * message being gathered, the encapsulation of the group last seen
     * and an asynchronous writer's job, NULL once finalized. */
    REDACursor *groups = nullptr;
    REDACursor *readers = nullptr; /* NULL in a walk over all groups */
    Gathered *gathered = nullptr;
    bool walkDone = false; /* the walk's cursors are free again */
    uint16_t lastEncapsulation = COMMEND_BEW_ENCAPSULATION_NONE;
    JIXEventJobDispatcherDefinedJob *job = nullptr;
};

/* The cursors that count and filter beside the walk. Each cursor start
 * costs a fence of the table's epoch, so they start when first needed; a
 * message sent after the walk counts through the walk's own cursors. A
 * write to readers none of which filters and without a lazy GAP thus
 * starts three cursors, not five. Returns: the cursor, or NULL (logged). */
REDACursor *readerCounter(WriteCall &call)
{
    if (call.walkDone && call.readers != nullptr) return call.readers;
    if (call.counterReaders == nullptr) {
        call.counterReaders =
            call.stack->start(call.me->readerCursor[1], TABLE_NAMES[REMOTE_READER]);
    }
    return call.counterReaders;
}
REDACursor *groupCounter(WriteCall &call)
{
    if (call.walkDone) return call.groups;
    if (call.counterGroups == nullptr) {
        call.counterGroups = call.stack->start(call.me->groupCursor[1], TABLE_NAMES[GROUP]);
    }
    return call.counterGroups;
}

/* Whether the group is owed a lazy GAP before the sample (the test
 * COMMENDBeWriterService_sendLazyGap starts with). */
bool lazyGapDue(const COMMENDLocalWriterRO *ro, const COMMENDBeWriterServiceGroupRW *group,
                const REDASequenceNumber &sn)
{
    return ro->sendFilteredGaps &&
           REDASequenceNumber_isBefore(REDASequenceNumber_successor(group->lastSentSn), sn);
}

/* Sends the group's lazy GAP, found due. Returns: false (logged by the
 * sender) when it failed. */
bool sendDueLazyGap(WriteCall &call, const COMMENDWriterGroupKey *key,
                    COMMENDBeWriterServiceGroupRW *group)
{
    REDACursor *readers = readerCounter(call);
    return readers != nullptr &&
           COMMENDBeWriterService_sendLazyGap(call.me, call.oid, call.ro, call.rw, key, group,
                                              readers, &call.sample->base.sn, call.worker);
}

/* Sends the group's lazy GAP when one is due (mostly none is: the test is
 * inline in each visit). Returns: false (logged by the sender) when it
 * failed. */
inline bool sendLazyGapIfDue(WriteCall &call, const COMMENDWriterGroupKey *key,
                             COMMENDBeWriterServiceGroupRW *group)
{
    return !lazyGapDue(call.ro, group, call.sample->base.sn) || sendDueLazyGap(call, key, group);
}

/* Makes room for the content-filter parameter at the append
 * offset. Returns: false when the sample has no room for it. */
bool prepareInlineQos(WriteCall &call)
{
    COMMENDBeWriterServiceSample *s = call.sample;
    if (call.prepared) return true;
    const bool own = (s->base.flags & 0x2) != 0 && s->base.inlineQos.pointer != nullptr;
    /* A list of the sample's own is appended to in place only when its
     * buffer is at least a pool buffer; a shorter one (the writer's
     * lone sentinel, a history list sized to its parameters) is copied
     * into a pool buffer first, so the filter information has room and
     * the sample's own buffer is never written. */
    const bool inPlace =
        own && (s->inlineQosPool == nullptr || s->inlineQosCapacity >= s->inlineQosPoolBufferSize ||
                s->inlineQosAppendOffset > s->inlineQosPoolBufferSize);
    call.ownQos = own;
    call.originalLength = s->base.inlineQos.length;
    call.originalPointer = s->base.inlineQos.pointer;
    if (inPlace) {
        call.appendOffset = s->inlineQosAppendOffset;
        s->base.inlineQos.length = call.appendOffset;
        call.prepared = true;
        return true;
    }
    if (s->inlineQosPool == nullptr) return false;
    char *buffer = static_cast<char *>(REDAFastBufferPool_getBuffer(s->inlineQosPool));
    if (buffer == nullptr) return false;
    call.localBuffer = true;
    call.appendOffset = own ? s->inlineQosAppendOffset : 0;
    if (call.appendOffset > 0) std::memcpy(buffer, call.originalPointer, call.appendOffset);
    s->base.inlineQos.pointer = buffer;
    s->base.inlineQos.length = call.appendOffset;
    call.prepared = true;
    return true;
}

int32_t capacityOf(const WriteCall &call)
{
    return call.localBuffer ? call.sample->inlineQosPoolBufferSize : call.sample->inlineQosCapacity;
}

/* Closes the prepared inline QoS with PID_SENTINEL at the append offset. */
void closeInlineQos(WriteCall &call)
{
    if (!call.prepared) return;
    uint8_t *q = reinterpret_cast<uint8_t *>(call.sample->base.inlineQos.pointer);
    putSentinel(q + call.appendOffset, call.little);
    call.sample->base.inlineQos.length = call.appendOffset + 4;
}

/* Gives the sample's inline QoS back as it came. */
void restoreInlineQos(WriteCall &call)
{
    if (!call.prepared) return;
    COMMENDBeWriterServiceSample *s = call.sample;
    if (call.localBuffer) {
        REDAFastBufferPool_returnBuffer(s->inlineQosPool, s->base.inlineQos.pointer);
        s->base.inlineQos.pointer = call.originalPointer;
        s->base.inlineQos.length = call.originalLength;
        if (!call.ownQos) s->base.flags = static_cast<uint8_t>(s->base.flags & ~0x2);
    } else {
        closeInlineQos(call);
        s->base.inlineQos.length = call.originalLength;
    }
    call.prepared = false;
}

/* Adds the sample (whole or in fragments) to the begun message.
 * Returns: 1, or 0 (logged). */
int addSample(WriteCall &call, const MIGRtpsGuid *readerGuid, int32_t index, bool fragmented,
              int *sizeOut)
{
    MIGGenerator *generator = call.me->facade->generator;
    const MIGGeneratorSample *sample = &call.sample->base;
    *sizeOut = 0;
    if (!fragmented) {
        return addWholeSample(generator, call.rw, sizeOut, readerGuid, call.oid, sample, index,
                              WRITE, call.worker);
    }
    int first = 1;
    return addRemainingFragments(generator, call.ro, readerGuid, call.oid, sample, index, &first,
                                 WRITE, "addDataFrag", call.worker);
}

/* Counts a sent gathered message on the writer, its groups and readers. */
void countSent(WriteCall &call, const Gathered &g, int size)
{
    count(&call.rw->status.pushed_sample_count, 1);
    count(&call.rw->status.pushed_sample_bytes, static_cast<uint64_t>(size));
    REDACursor *groups = g.groupCount > 0 ? groupCounter(call) : nullptr;
    for (int32_t i = 0; i < g.groupCount && groups != nullptr; ++i) {
        if (!REDACursor_gotoWeakReference(groups, nullptr, &g.groups[i])) {
            BEW_ERROR(WRITE, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, TABLE_NAMES[GROUP]);
            continue;
        }
        COMMENDBeWriterServiceGroupRW *group = static_cast<COMMENDBeWriterServiceGroupRW *>(
            REDACursor_modifyReadWriteArea(groups, nullptr));
        if (group == nullptr) continue;
        countPushed(&group->status, static_cast<uint64_t>(size));
        REDACursor_finishReadWriteArea(groups);
    }
    REDACursor *readers = g.readerCount > 0 ? readerCounter(call) : nullptr;
    for (int32_t i = 0; i < g.readerCount && readers != nullptr; ++i) {
        if (!REDACursor_gotoWeakReference(readers, nullptr, &g.readers[i])) {
            BEW_ERROR(WRITE, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, TABLE_NAMES[REMOTE_READER]);
            continue;
        }
        COMMENDBeWriterServiceRemoteReaderRW *reader =
            static_cast<COMMENDBeWriterServiceRemoteReaderRW *>(
                REDACursor_modifyReadWriteArea(readers, nullptr));
        if (reader == nullptr) continue;
        count(&reader->status.pushed_sample_count, 1);
        count(&reader->status.pushed_sample_bytes, static_cast<uint64_t>(size));
        REDACursor_finishReadWriteArea(readers);
    }
}

/* Sends the gathered message. Returns: 1, or 0 (logged). */
int flush(WriteCall &call, Gathered &g)
{
    if (g.destinationCount == 0) return 1;
    closeInlineQos(call);
    MIGGenerator *generator = call.me->facade->generator;
    if (!MIGGenerator_beginMessage(generator, -1, nullptr, g.destinations, g.destinationCount,
                                   call.rw->transportPriority, &call.rw->protection, call.worker)) {
        BEW_ERROR(WRITE, &JIX_LOG_ANY_FAILURE_s, "beginMessage");
        return 0;
    }
    call.sample->base.partAEnabled = g.partA ? 1 : 0;
    const MIGRtpsGuid *readerGuid = (g.destinationCount == 1 && g.singleGroupRefcount == 1)
                                        ? &call.sample->base.directedReader
                                        : &UNKNOWN_READER;
    int size = 0;
    if (!addSample(call, readerGuid, g.encapsulationIndex, g.fragmented, &size)) return 0;
    if (!MIGGenerator_finishMessage(generator, call.worker)) {
        BEW_ERROR(WRITE, &JIX_LOG_ANY_FAILURE_s, "finishMessage");
        return 0;
    }
    if (!g.fragmented) countSent(call, g, size);
    g.destinationCount = 0;
    g.groupCount = 0;
    g.readerCount = 0;
    g.partA = false;
    return 1;
}

/* A synchronous writer sends a content-filtered group on its own with the
 * filter information. Returns: 1 sent (or filtered), 0 failure. */
int sendFiltered(WriteCall &call, const COMMENDWriterGroupKey *groupKey,
                 COMMENDBeWriterServiceGroupRW *group, const COMMENDFilterStatus *filterResult,
                 int32_t index, bool fragmented, REDACursor *readers, bool *filteredOut)
{
    struct Listed {
        bool rejects;
        uint8_t signature[16];
        MIGRtpsGuid guid;
    } listed[COMMEND_BEW_CACHED_READER_COUNT_MAX];
    int32_t listedCount = 0;
    int32_t rejected = 0;
    /* the cached readers whose valid result rejects the sample */
    bool rejecting[COMMEND_BEW_CACHED_READER_COUNT_MAX] = {};
    MIGRtpsGuid singleGuid = UNKNOWN_READER;
    for (int32_t i = 0; i < group->cachedReaderCount; ++i) {
        if (!REDACursor_gotoWeakReference(readers, nullptr, &group->cachedReaders[i])) {
            BEW_ERROR(WRITE, &JIX_LOG_ANY_FAILURE_s, "lookup failure in remote reader in group");
            return 0;
        }
        COMMENDBeWriterServiceRemoteReaderRW reader;
        if (!REDACursor_copyReadWriteArea(
                readers, nullptr, &reader,
                static_cast<int>(offsetof(COMMENDBeWriterServiceRemoteReaderRW, status)), 0, 0)) {
            BEW_ERROR(WRITE, &REDA_LOG_CURSOR_COPY_FAILURE_s, TABLE_NAMES[REMOTE_READER]);
            return 0;
        }
        const COMMENDBeWriterServiceRemoteReaderKey *key =
            static_cast<const COMMENDBeWriterServiceRemoteReaderKey *>(
                REDACursor_getKeyFnc(readers));
        if (i == 0) singleGuid = key->guid;
        bool rejects = false;
        if (!filterResultOf(filterResult, reader.filterIndex, &rejects)) continue;
        Listed &l = listed[listedCount++];
        l.rejects = rejects;
        std::memcpy(l.signature, reader.filterSignature, 16);
        l.guid = key->guid;
        if (rejects) ++rejected;
        rejecting[i] = rejects;
    }
    if (group->cachedReaderCount > 0 && rejected == group->cachedReaderCount) {
        *filteredOut = true;
        return countFiltered(call.rw, group, readers) ? 1 : 0;
    }
    *filteredOut = false;
    if (!prepareInlineQos(call)) {
        BEW_ERROR(WRITE, &JIX_LOG_GET_FAILURE_s, "inline QoS buffer");
        return 0;
    }
    const int32_t parameterLength = 12 + 16 * listedCount;
    if (call.appendOffset + 4 + parameterLength + 4 > capacityOf(call)) {
        BEW_ERROR(WRITE, &JIX_LOG_ANY_FAILURE_s, "inline QoS too small for content filter info");
        return 0;
    }
    uint8_t *q =
        reinterpret_cast<uint8_t *>(call.sample->base.inlineQos.pointer) + call.appendOffset;
    uint32_t bitmap = 0;
    for (int32_t j = 0; j < listedCount; ++j) {
        if (!listed[j].rejects) bitmap |= 1u << (31 - j);
        std::memcpy(q + COMMEND_BEW_FILTER_INFO_HEAD_SIZE + 16 * j, listed[j].signature, 16);
    }
    put16(q, MIG_RTPS_PID_CONTENT_FILTER_INFO, call.little);
    put16(q + 2, static_cast<uint16_t>(parameterLength), call.little);
    put32(q + 4, 1, call.little);
    put32(q + 8, bitmap, call.little);
    put32(q + 12, static_cast<uint32_t>(listedCount), call.little);
    putSentinel(q + 4 + parameterLength, call.little);
    call.sample->base.inlineQos.length = call.appendOffset + 8 + parameterLength;
    const uint8_t flagsBefore = call.sample->base.flags;
    call.sample->base.flags = static_cast<uint8_t>(call.sample->base.flags | 0x2);

    if (!sendLazyGapIfDue(call, groupKey, group)) {
        BEW_ERROR(WRITE, &JIX_LOG_ANY_FAILURE_s, "send GAP");
    }
    MIGGenerator *generator = call.me->facade->generator;
    int ok =
        MIGGenerator_beginMessage(generator, -1, nullptr, &groupKey->destinationWR, 1,
                                  call.rw->transportPriority, &call.rw->protection, call.worker);
    int size = 0;
    if (!ok) {
        BEW_ERROR(WRITE, &JIX_LOG_ANY_FAILURE_s, "beginMessage");
    } else {
        call.sample->base.partAEnabled = group->inlineQosPartA != 0 ? 1 : 0;
        ok = addSample(call, group->refcount == 1 ? &singleGuid : &UNKNOWN_READER, index,
                       fragmented, &size);
        if (ok && !MIGGenerator_finishMessage(generator, call.worker)) {
            BEW_ERROR(WRITE, &JIX_LOG_ANY_FAILURE_s, "finishMessage");
            ok = 0;
        }
    }
    /* The parameter stays in the buffer; the length comes back to the
     * append point so later messages carry none. */
    call.sample->base.inlineQos.length = call.appendOffset;
    if (!call.ownQos) call.sample->base.flags = flagsBefore;
    if (!ok) return 0;
    group->lastSendTime = call.sample->base.timestamp;
    group->lastSentSn = call.sample->base.sn;
    if (!fragmented) {
        count(&call.rw->status.pushed_sample_count, 1);
        count(&call.rw->status.pushed_sample_bytes, static_cast<uint64_t>(size));
        countPushed(&group->status, static_cast<uint64_t>(size));
        /* Every reader of the group the message reached but those that
         * reject it: a reader without a result at the writer takes the
         * sample as one that accepts it does. */
        for (int32_t j = 0; j < group->cachedReaderCount; ++j) {
            if (rejecting[j]) continue;
            if (!REDACursor_gotoWeakReference(readers, nullptr, &group->cachedReaders[j])) {
                continue;
            }
            COMMENDBeWriterServiceRemoteReaderRW *reader =
                static_cast<COMMENDBeWriterServiceRemoteReaderRW *>(
                    REDACursor_modifyReadWriteArea(readers, nullptr));
            if (reader == nullptr) continue;
            count(&reader->status.pushed_sample_count, 1);
            count(&reader->status.pushed_sample_bytes, static_cast<uint64_t>(size));
            REDACursor_finishReadWriteArea(readers);
        }
    }
    return 1;
}

/* Appends r to the array unless it is there (a reader reached through
 * two destinations of one message is counted once). */
void appendOnce(REDAWeakReference *array, int32_t *count, int32_t capacity,
                const REDAWeakReference &r)
{
    for (int32_t i = 0; i < *count; ++i) {
        if (array[i].index == r.index && array[i].manager == r.manager &&
            array[i].epoch == r.epoch) {
            return;
        }
    }
    if (*count < capacity) array[(*count)++] = r;
}

}  // namespace

/* ------------------------------------------------------------------------
 * Lazy GAP */

int COMMENDBeWriterService_sendLazyGap(COMMENDBeWriterService *me, uint32_t oid,
                                       const COMMENDLocalWriterRO *ro,
                                       COMMENDBeWriterServiceWriterRW *rw,
                                       const COMMENDWriterGroupKey *groupKey,
                                       COMMENDBeWriterServiceGroupRW *group, REDACursor *readers,
                                       const REDASequenceNumber *sn, REDAWorker *worker)
{
    if (!ro->sendFilteredGaps) return 1;
    const REDASequenceNumber gapStart = REDASequenceNumber_successor(group->lastSentSn);
    if (!REDASequenceNumber_isBefore(gapStart, *sn)) return 1;
    MIGRtpsBitmap gapList;
    std::memset(&gapList, 0, sizeof gapList);
    gapList.base = *sn;
    gapList.numBits = 0;
    MIGGenerator *generator = me->facade->generator;
    auto begin = [&]() {
        if (!MIGGenerator_beginMessage(generator, -1, nullptr, &groupKey->destinationWR, 1,
                                       rw->transportPriority, &rw->protection, worker)) {
            BEW_ERROR(LAZY_GAP, &JIX_LOG_ANY_FAILURE_s, "beginMessage");
            return false;
        }
        return true;
    };
    auto countGap = [&](int size) {
        count(&rw->status.sent_gap_count, 1);
        count(&rw->status.sent_gap_bytes, static_cast<uint64_t>(size));
        count(&group->status.sent_gap_count, 1);
        count(&group->status.sent_gap_bytes, static_cast<uint64_t>(size));
    };
    auto logGap = [&](const MIGRtpsGuid &guid) {
        if (!COMMENDLog_isOn(JIX_LOG_BIT_PERIODIC, SUBMODULE)) return;
        char line[192];
        std::snprintf(line, sizeof line,
                      "%s: writer oid 0x%x sends GAP to reader (0x%x,0x%x,0x%x,0x%x) for sn "
                      "[(%010d,%08u)-(%010d,%08u))",
                      LAZY_GAP, oid, guid.hostId, guid.appId, guid.instanceId, guid.objectId,
                      gapStart.high, gapStart.low, sn->high, sn->low);
        BEW_TRAFFIC(LAZY_GAP, &JIX_LOG_ANY_s, line);
    };
    if (!begin()) return 0;
    int result = 1;
    if (group->refcount < 0) {
        int size = 0;
        if (!MIGGenerator_addGap(generator, &size, 0, &UNKNOWN_READER, oid, &gapStart, &gapList,
                                 worker)) {
            BEW_ERROR(LAZY_GAP, &JIX_LOG_ADD_FAILURE_s, "GAP to MIG");
            return 0;
        }
        logGap(UNKNOWN_READER);
        countGap(size);
        /* Through the caller's reader cursor: starting the worker's second
         * one here would restart and then finish the cursor the caller
         * (the write, the agent) passed in and goes on using. */
        if (!COMMENDBeWriterService_updateRemoteReaderStatsFromGroup(
                me, group, 0x1, static_cast<uint32_t>(size), readers, worker)) {
            BEW_ERROR(LAZY_GAP, &JIX_LOG_ANY_FAILURE_s, "update remote reader statistics");
            result = 0;
        }
    } else {
        int inMessage = 0;
        REDAInlineListNode *node = REDAInlineList_getFirst(&group->readerList);
        while (node != nullptr && result) {
            REDAInlineListNode *next = REDAInlineListNode_getNext(node);
            COMMENDBeWriterServiceReaderNode *rn =
                reinterpret_cast<COMMENDBeWriterServiceReaderNode *>(node);
            if (!REDACursor_gotoWeakReference(readers, nullptr, &rn->reader)) {
                REDAInlineList_removeNodeEA(&group->readerList, node);
                REDAFastBufferPool_returnBuffer(me->nodePool, node);
                node = next;
                continue;
            }
            COMMENDBeWriterServiceRemoteReaderRW *reader =
                static_cast<COMMENDBeWriterServiceRemoteReaderRW *>(
                    REDACursor_modifyReadWriteArea(readers, nullptr));
            if (reader == nullptr) {
                BEW_ERROR(LAZY_GAP, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, TABLE_NAMES[REMOTE_READER]);
                result = 0;
                break;
            }
            const MIGRtpsGuid guid = static_cast<const COMMENDBeWriterServiceRemoteReaderKey *>(
                                         REDACursor_getKeyFnc(readers))
                                         ->guid;
            int size = 0;
            if (!MIGGenerator_addGap(generator, &size, 0, &guid, oid, &gapStart, &gapList,
                                     worker)) {
                REDACursor_finishReadWriteArea(readers);
                BEW_ERROR(LAZY_GAP, &JIX_LOG_ADD_FAILURE_s, "GAP to MIG");
                result = 0;
                break;
            }
            logGap(guid);
            countGap(size);
            count(&reader->status.sent_gap_count, 1);
            count(&reader->status.sent_gap_bytes, static_cast<uint64_t>(size));
            REDACursor_finishReadWriteArea(readers);
            node = next;
            if (++inMessage == COMMEND_BEW_GAPS_PER_MESSAGE && node != nullptr) {
                inMessage = 0;
                if (!MIGGenerator_finishMessage(generator, worker)) {
                    BEW_ERROR(LAZY_GAP, &JIX_LOG_ANY_FAILURE_s, "finishMessage - filter GAP");
                    return 0;
                }
                if (!begin()) return 0;
            }
        }
    }
    if (!MIGGenerator_finishMessage(generator, worker)) {
        BEW_ERROR(LAZY_GAP, &JIX_LOG_ANY_FAILURE_s, "finishMessage - filter GAP");
        return 0;
    }
    return result;
}

/* ------------------------------------------------------------------------
 * Write */

namespace {

/* The worker's send entry and exit times, when worker timing is on. */
struct TimingExit {
    COMMENDWorkerStat *timing;
    JIXClock *clock;
    ~TimingExit()
    {
        if (timing != nullptr && clock != nullptr) clock->getTime(clock, &timing->timeSendExited);
    }
};

/* The worker's send entry, when asked for. Returns: the
 * worker's record to stamp the exit in, or NULL. */
COMMENDWorkerStat *enterTiming(COMMENDBeWriterService *me, REDAWorker *worker)
{
    if (!COMMENDLog_isOn(COMMEND_INSTRUMENTATION_MASK_WORKER_TIMING, SUBMODULE) ||
        REDAWorkerStat_registration(&COMMEND_STAT_PER_WORKER) == nullptr) {
        return nullptr;
    }
    COMMENDWorkerStat *timing =
        static_cast<COMMENDWorkerStat *>(REDAWorkerStat_get(&COMMEND_STAT_PER_WORKER, worker));
    if (timing == nullptr) {
        BEW_ERROR(WRITE, &JIX_LOG_GET_FAILURE_s, "workerStat");
    } else if (me->facade->clock != nullptr) {
        me->facade->clock->getTime(me->facade->clock, &timing->timeSendEntered);
    }
    return timing;
}

/* The worker's scratch arrays of the gathered message. Returns: false
 * (logged) when one is missing. */
bool takeArrays(COMMENDBeWriterService *me, Gathered &g, REDAWorker *worker)
{
    g.destinations = destinationArray(me, 0, worker);
    g.readers = destinationArray(me, 1, worker);
    g.groups = destinationArray(me, 2, worker);
    if (g.destinations == nullptr || g.readers == nullptr || g.groups == nullptr) {
        BEW_ERROR(WRITE, &REDA_LOG_WORKER_GET_OBJECT_FAILURE);
        return false;
    }
    return true;
}

/* The writer's record, its areas open for the call. Returns:
 * false when it is missing (logged) or being destroyed. */
bool openWriter(WriteCall &call, REDACursorFrame &stack, const REDAWeakReference *writer)
{
    REDACursor *writers = gotoLocalWriter(call.me, stack, writer, false);
    if (writers == nullptr) return false;
    const uint32_t *oid = static_cast<const uint32_t *>(REDACursor_getKeyFnc(writers));
    call.ro = static_cast<const COMMENDLocalWriterRO *>(REDACursor_getReadOnlyAreaFnc(writers));
    call.rw = static_cast<COMMENDBeWriterServiceWriterRW *>(
        REDACursor_modifyReadWriteArea(writers, nullptr));
    if (oid == nullptr || call.ro == nullptr || call.rw == nullptr) {
        BEW_ERROR(WRITE, &JIX_LOG_GET_FAILURE_s, TABLE_NAMES[WRITER]);
        return false;
    }
    if (call.rw->sampleListener == nullptr) return false; /* being destroyed */
    call.oid = *oid;
    call.asynchronous = call.ro->flowController != nullptr;
    call.carriesData = (call.sample->base.flags & 0xC) != 0;
    call.infiniteLiveliness = timeIsInfinite(call.rw->livelinessPeriod);
    return true;
}

/* The writer's last available numbers. */
void advanceAvailable(WriteCall &call)
{
    COMMENDBeWriterServiceWriterRW *rw = call.rw;
    const MIGGeneratorSample &s = call.sample->base;
    if (REDASequenceNumber_isAfter(s.sn, rw->lastAvailableSn)) rw->lastAvailableSn = s.sn;
    if (!rw->batchingOn) {
        rw->lastAvailableVirtualSn = rw->lastAvailableSn;
    } else if (REDASequenceNumber_isAfter(s.virtualSn, rw->lastAvailableVirtualSn)) {
        rw->lastAvailableVirtualSn = s.virtualSn;
    }
}

/* The group cursor, at the writer's own group (the others start
 * when needed). Returns: false (logged). */
bool startCursors(WriteCall &call, REDACursorFrame &stack)
{
    COMMENDBeWriterService *me = call.me;
    call.groups = stack.start(me->groupCursor[0], TABLE_NAMES[GROUP]);
    if (call.groups == nullptr) return false;
    call.stack = &stack;
    if (!REDACursor_gotoWeakReference(call.groups, nullptr, &call.rw->ownGroup)) {
        BEW_ERROR(WRITE, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, TABLE_NAMES[GROUP]);
        return false;
    }
    return true;
}

/* Against the first group's message size, every serialized
 * entry fits or the writer fragments. Returns: false (logged). */
bool fitsFirstGroup(const WriteCall &call)
{
    if (!call.carriesData || call.ro->fragmentationOn) return true;
    const COMMENDWriterGroupKey *first =
        static_cast<const COMMENDWriterGroupKey *>(REDACursor_getKeyFnc(call.groups));
    for (int32_t e = 0; e < call.ro->encapsulationCount; ++e) {
        const int64_t need = static_cast<int64_t>(call.ro->rtpsOverhead) +
                             call.sample->base.serializedData[e].length;
        if (need > first->reserved) {
            BEW_ERROR(WRITE, &JIX_LOG_ANY_FAILURE_s,
                      "fragment data. Not supported by this writer.");
            return false;
        }
    }
    return true;
}

/* The asynchronous writer's job for the sample. Returns: false
 * (warned) when the dispatcher has none left. */
bool defineJob(WriteCall &call)
{
    int32_t defineResult = 0;
    uint8_t storage[64] = {};
    std::memcpy(storage, &call.sample->base.sn, sizeof call.sample->base.sn);
    call.job = JIXEventJobDispatcher_defineJob(call.me->facade->jobDispatcher, &defineResult,
                                               call.rw->jobGroup, 1, call.jobTimeout, storage,
                                               call.worker);
    if (call.job == nullptr || defineResult == 1) {
        BEW_WARN(WRITE, &JIX_LOG_ANY_FAILURE_s,
                 "define new job. Increase outstanding_asynchronous_sample_allocation.");
        call.job = nullptr;
        return false;
    }
    return true;
}

/* Whose groups the write visits: the directed reader's, the listed
 * readers' or all of the writer's. */
int32_t walkModeOf(const WriteCall &call)
{
    const MIGRtpsGuid &directed = call.sample->base.directedReader;
    if (directed.hostId != 0 || directed.appId != 0 || directed.instanceId != 0 ||
        directed.objectId != 0) {
        return COMMEND_WRITER_ITERATOR_MODE_ONE_READER;
    }
    if (hasReaderLists(call.filterResult)) return COMMEND_WRITER_ITERATOR_MODE_LISTED_READERS;
    return COMMEND_WRITER_ITERATOR_MODE_ALL;
}

/* The walk over the directed reader's or the listed readers' groups: the
 * iterator and the reader cursor it moves. Returns: false (logged). */
bool startReaderWalk(WriteCall &call, int32_t mode, COMMENDBeWriterServiceGroupIterator *it)
{
    const MIGRtpsGuid &directed = call.sample->base.directedReader;
    const COMMENDFilterStatus *f = call.filterResult;
    call.readers = call.stack->start(call.me->readerCursor[0], TABLE_NAMES[REMOTE_READER]);
    if (call.readers == nullptr) return false;
    if (!COMMENDBeWriterServiceGroupIterator_initialize(
            it, mode, &directed, call.groups, call.readers, &call.oid,
            mode == COMMEND_WRITER_ITERATOR_MODE_LISTED_READERS
                ? static_cast<const REDAInlineList *>(f->directedReaders)
                : nullptr,
            mode == COMMEND_WRITER_ITERATOR_MODE_LISTED_READERS
                ? static_cast<const REDAInlineList *>(f->directedReaders2)
                : nullptr)) {
        BEW_ERROR(WRITE, &JIX_LOG_ANY_FAILURE_s, "initialize group iterator");
        return false;
    }
    return true;
}

/* What a stage of a group's visit leaves: go on with the group, done with
 * it (its area finished), or the write fails (its area finished). */
enum class Visit { Go, Done, Failed };

/* One group of the walk: its key, record (area open while Go) and the
 * sample's entry for it. */
struct GroupVisit {
    COMMENDWriterGroupKey key;
    COMMENDBeWriterServiceGroupRW *group = nullptr;
    int index = -1;
    bool fragmented = false;
};

/* Sends the gathered message in the middle of a group's visit: the
 * group's area is closed for the send and opened again. */
Visit flushDuringVisit(WriteCall &call, GroupVisit &v, bool logReopen)
{
    REDACursor_finishReadWriteArea(call.groups);
    if (!flush(call, *call.gathered)) return Visit::Failed;
    v.group = static_cast<COMMENDBeWriterServiceGroupRW *>(
        REDACursor_modifyReadWriteArea(call.groups, nullptr));
    if (v.group == nullptr) {
        if (logReopen) BEW_ERROR(WRITE, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, TABLE_NAMES[GROUP]);
        return Visit::Failed;
    }
    return Visit::Go;
}

/* The group's record, its designated encapsulation (a change
 * of encapsulation sends what is gathered), the serialized entry and
 * whether it goes in fragments. */
Visit openGroup(WriteCall &call, GroupVisit &v)
{
    const COMMENDLocalWriterRO *ro = call.ro;
    v.group = static_cast<COMMENDBeWriterServiceGroupRW *>(
        REDACursor_modifyReadWriteArea(call.groups, nullptr));
    if (v.group == nullptr) {
        BEW_ERROR(WRITE, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, TABLE_NAMES[GROUP]);
        return Visit::Failed;
    }
    if (v.group->designatedEncapsulation == COMMEND_BEW_ENCAPSULATION_NONE) {
        BEW_LOCAL(WRITE, &JIX_LOG_ANY_s, "invalid designated encapsulation");
        REDACursor_finishReadWriteArea(call.groups);
        return Visit::Done;
    }
    if (ro->encapsulationCount > 1 && call.gathered->destinationCount > 0 &&
        v.group->designatedEncapsulation != call.lastEncapsulation &&
        flushDuringVisit(call, v, true) == Visit::Failed) {
        return Visit::Failed;
    }
    call.lastEncapsulation = v.group->designatedEncapsulation;
    v.index =
        findEncapsulationIndex(ro, &v.group->encapsulationIndex, v.group->designatedEncapsulation);
    if (v.index < 0) {
        BEW_ERROR(WRITE, &JIX_LOG_ANY_s, "valid designated encapsulation not found");
        REDACursor_finishReadWriteArea(call.groups);
        return Visit::Done;
    }
    MIGGeneratorSample *s = &call.sample->base;
    const MIGGeneratorSerializedData &entry = s->serializedData[v.index];
    if (call.carriesData && entry.pointer == nullptr) {
        const COMMENDWriterSampleListener *l = call.rw->sampleListener;
        if (l->onSerializeSample == nullptr ||
            !l->onSerializeSample(l, &ro->writerHandle, s,
                                  ro->encapsulations[v.index].encapsulationId, call.worker)) {
            BEW_ERROR(WRITE, &JIX_LOG_ANY_FAILURE_s, "serialize sample");
            REDACursor_finishReadWriteArea(call.groups);
            return Visit::Done;
        }
    }
    v.fragmented = static_cast<int64_t>(ro->rtpsOverhead) + entry.length >
                   static_cast<int64_t>(v.key.reserved);
    if (v.fragmented && (!ro->fragmentationOn || ro->fragmentSize < 1)) {
        /* A fragment size of 0 cannot cut the sample: no division. */
        BEW_ERROR(WRITE, &JIX_LOG_ANY_FAILURE_s, "fragment data. Not supported by this writer.");
        REDACursor_finishReadWriteArea(call.groups);
        return Visit::Failed;
    }
    return Visit::Go;
}

/* Counts the sample filtered for the group and closes its area. */
Visit filteredOut(WriteCall &call, const GroupVisit &v)
{
    REDACursor *readers = readerCounter(call);
    const bool ok = readers != nullptr && countFiltered(call.rw, v.group, readers);
    REDACursor_finishReadWriteArea(call.groups);
    return ok ? Visit::Done : Visit::Failed;
}

/* The time filter, then the content filter (a synchronous
 * writer sends a content-filtered group its own message here). */
Visit filterGroup(WriteCall &call, const GroupVisit &v)
{
    const COMMENDLocalWriterRO *ro = call.ro;
    const COMMENDBeWriterServiceGroupRW *group = v.group;
    const MIGGeneratorSample &s = call.sample->base;
    if (!timeIsZero(group->minimumSeparation) && !timeIsZero(s.timestamp) &&
        !ro->restrictWriterFilters && call.infiniteLiveliness &&
        compareTime(elapsed(s.timestamp, group->lastSendTime), group->minimumSeparation) < 0) {
        return filteredOut(call, v);
    }
    const bool dataOnly = (s.flags & 0x4) != 0 && (call.sample->statusInfo & 0x3) == 0;
    const bool contentFiltered = group->refcount >= 0 &&
                                 group->cachedReaderCount >= group->refcount &&
                                 call.infiniteLiveliness && group->contentFilterOn != 0 &&
                                 (!ro->restrictWriterFilters || dataOnly);
    if (!contentFiltered) return Visit::Go;
    if (call.asynchronous) {
        /* The agent sends to the whole group: only a sample every cached
         * reader rejects is kept from it. */
        bool all = false;
        REDACursor *readers = readerCounter(call);
        if (readers == nullptr || !allCachedReject(group, call.filterResult, readers, &all)) {
            REDACursor_finishReadWriteArea(call.groups);
            return Visit::Failed;
        }
        return all ? filteredOut(call, v) : Visit::Go;
    }
    bool filtered = false;
    REDACursor *readers = readerCounter(call);
    const int ok = readers != nullptr && sendFiltered(call, &v.key, v.group, call.filterResult,
                                                      v.index, v.fragmented, readers, &filtered);
    REDACursor_finishReadWriteArea(call.groups);
    return ok ? Visit::Done : Visit::Failed;
}

/* An asynchronous writer schedules the sample's job at the
 * group's agent. */
Visit scheduleAtAgent(WriteCall &call, const GroupVisit &v)
{
    COMMENDBeWriterService *me = call.me;
    MIGGeneratorSample *s = &call.sample->base;
    /* The dispatcher's priority attributes are 16 octets; the key
     * {priority, deadline} leads them. */
    alignas(8) unsigned char priority[JIX_EVENT_JOB_DISPATCHER_PRIORITY_SIZE] = {};
    COMMENDWriterServiceJobPriorityKey start;
    start.priority = call.rw->jobPriority;
    start.deadline.sec = 0;
    start.deadline.frac = 0;
    std::memcpy(priority, &start, sizeof start);
    JIXEventJobDispatcher_getJobPriorityAttribute(me->facade->jobDispatcher, v.group->jobAgent,
                                                  priority, &call.sample->schedule);
    if (COMMENDLog_isOn(0x40, SUBMODULE)) {
        int32_t chosen = 0;
        std::memcpy(&chosen, priority, sizeof chosen);
        char line[48];
        std::snprintf(line, sizeof line, "sample priority %d", static_cast<int>(chosen));
        COMMENDLog_logContext(0x40, SUBMODULE, WRITE, &JIX_LOG_ANY_s, line);
    }
    const int32_t length = s->serializedData[v.index].length;
    const int32_t size = length > 0 ? length : 1;
    uint8_t storage[64] = {};
    const int32_t fragmentedFlag = v.fragmented ? 1 : 0;
    const int32_t nextFragment = 1;
    std::memcpy(storage, &fragmentedFlag, 4);
    std::memcpy(storage + 8, &nextFragment, 4);
    if (COMMENDLog_isOn(JIX_LOG_BIT_PERIODIC, SUBMODULE)) {
        char line[128];
        std::snprintf(line, sizeof line, "%s: writer oid 0x%x schedules job for sn (%#010X,%08X)",
                      WRITE, call.oid, static_cast<unsigned>(s->sn.high), s->sn.low);
        BEW_TRAFFIC(WRITE, &JIX_LOG_ANY_s, line);
    }
    int32_t scheduleResult = 0;
    JIXEventJobDispatcher_scheduleJob(me->facade->jobDispatcher, &scheduleResult, v.group->jobAgent,
                                      call.job, priority, 0, &size, storage, call.worker);
    REDACursor_finishReadWriteArea(call.groups);
    if (scheduleResult == 1) {
        BEW_WARN(WRITE, &JIX_LOG_ANY_FAILURE_s,
                 "schedule job. Increase outstanding_asynchronous_sample_allocation.");
        return Visit::Failed;
    }
    return Visit::Done;
}

/* A synchronous writer adds the group's destination, the
 * group and its cached readers to the gathered message (a change of
 * fragmentation sends what is gathered first, and so does a full one). */
Visit gatherGroup(WriteCall &call, GroupVisit &v)
{
    Gathered &g = *call.gathered;
    const MIGGeneratorSample &s = call.sample->base;
    if (g.destinationCount > 0 && v.fragmented != g.fragmented &&
        flushDuringVisit(call, v, false) == Visit::Failed) {
        return Visit::Failed;
    }
    COMMENDBeWriterServiceGroupRW *group = v.group;
    if (!sendLazyGapIfDue(call, &v.key, group)) {
        BEW_ERROR(WRITE, &JIX_LOG_ANY_FAILURE_s, "send GAP");
    }
    group->lastSentSn = s.sn;
    if (group->refcount != 0) {
        g.destinations[g.destinationCount++] = v.key.destinationWR;
        group->lastSendTime = s.timestamp;
        if (group->inlineQosPartA != 0) g.partA = true;
    }
    g.fragmented = v.fragmented;
    g.encapsulationIndex = v.index;
    g.singleGroupRefcount = group->refcount;
    REDAWeakReference groupWR = noReference();
    if (!REDACursor_lookupWeakReference(call.groups, nullptr, &groupWR)) {
        BEW_ERROR(WRITE, &JIX_LOG_ANY_FAILURE_s, "lookupWR of groupRW");
    } else {
        /* The iterator yields each group once per write. */
        if (g.groupCount < call.me->maxDestinations) g.groups[g.groupCount++] = groupWR;
        for (int32_t i = 0; i < group->cachedReaderCount; ++i) {
            appendOnce(g.readers, &g.readerCount, call.me->maxReaders, group->cachedReaders[i]);
        }
    }
    REDACursor_finishReadWriteArea(call.groups);
    if (g.destinationCount >= call.me->maxDestinations && !flush(call, g)) return Visit::Failed;
    return Visit::Done;
}

/* One group of the walk, stage by stage. */
Visit visitGroup(WriteCall &call, GroupVisit &v)
{
    Visit r = openGroup(call, v);
    if (r == Visit::Go) r = filterGroup(call, v);
    if (r != Visit::Go) return r;
    return call.asynchronous ? scheduleAtAgent(call, v) : gatherGroup(call, v);
}

/* One group of the walk at the group cursor, unless it is the writer's
 * own. Returns: false when the write fails. */
bool visitAtCursor(WriteCall &call)
{
    GroupVisit v;
    v.key = *static_cast<const COMMENDWriterGroupKey *>(REDACursor_getKeyFnc(call.groups));
    if (!isValid(v.key.destinationWR)) return true; /* the writer's own group */
    return visitGroup(call, v) != Visit::Failed;
}

/* Every group of the walk but the writer's own. A walk over all groups
 * steps through the writer's records from the first group the cursor
 * stands on, as the iterator's table walk does, without the iterator.
 * Returns: false (logged). */
bool walkGroups(WriteCall &call)
{
    const int32_t mode = walkModeOf(call);
    if (mode == COMMEND_WRITER_ITERATOR_MODE_ALL) {
        do {
            if (!visitAtCursor(call)) return false;
        } while (gotoNextOfWriter(call.groups, call.oid));
        call.walkDone = true;
        return true;
    }
    COMMENDBeWriterServiceGroupIterator it;
    if (!startReaderWalk(call, mode, &it)) return false;
    for (;;) {
        int32_t exhausted = 0;
        if (!COMMENDBeWriterServiceGroupIterator_next(&it, &exhausted)) {
            BEW_ERROR(WRITE, &JIX_LOG_ANY_FAILURE_s, "goto next group");
            return false;
        }
        if (exhausted) {
            call.walkDone = true;
            return true;
        }
        if (!visitAtCursor(call)) return false;
    }
}

/* The groups, the last gathered message and the job's
 * end. Returns: 1 (also for a writer without groups), or 0 (logged). */
int sendToGroups(WriteCall &call)
{
    if (!gotoNextOfWriter(call.groups, call.oid)) return 1;
    if (!fitsFirstGroup(call)) return 0;
    if (call.asynchronous && !defineJob(call)) return 0;
    if (!walkGroups(call)) return 0;
    if (!flush(call, *call.gathered)) return 0;
    if (call.asynchronous && call.job != nullptr) {
        JIXEventJobDispatcherDefinedJob *finalizing = call.job;
        call.job = nullptr;
        if (!JIXEventJobDispatcher_finalizeJob(call.me->facade->jobDispatcher, finalizing,
                                               call.worker)) {
            BEW_ERROR(WRITE, &JIX_LOG_ANY_FAILURE_s, "finalize job");
            return 0;
        }
    }
    return 1;
}

/* The sample as it came (its inline QoS, the serialization
 * buffers taken on demand) and, for an asynchronous writer, whether the
 * sample is still unsent. */
void endWrite(WriteCall &call, REDASequenceNumber *unsentSnOut)
{
    COMMENDBeWriterService *me = call.me;
    const COMMENDLocalWriterRO *ro = call.ro;
    COMMENDBeWriterServiceWriterRW *rw = call.rw;
    MIGGeneratorSample *s = &call.sample->base;
    if (call.job != nullptr)
        JIXEventJobDispatcher_finalizeJob(me->facade->jobDispatcher, call.job, call.worker);
    call.job = nullptr;
    restoreInlineQos(call);
    if (call.carriesData && rw->serializesOnDemand) {
        returnOnDemandForms(rw->sampleListener, ro, s, WRITE, call.worker);
    }
    if (!call.asynchronous || unsentSnOut == nullptr) return;
    int32_t found = 0;
    if (!JIXEventJobDispatcher_retrieveJobInfo(me->facade->jobDispatcher, &found, nullptr, nullptr,
                                               rw->jobGroup, 1, 0, call.worker)) {
        BEW_ERROR(WRITE, &JIX_LOG_ANY_FAILURE_s, "retrieveJob");
    } else if (!found) {
        *unsentSnOut = s->sn;
    } else {
        rw->deferredCompletedSn = s->sn;
    }
}

}  // namespace

int COMMENDBeWriterService_write(COMMENDWriterService *service, REDASequenceNumber *unsentSnOut,
                                 const REDAWeakReference *writer, const REDASequenceNumber *,
                                 const REDASequenceNumber *, MIGGeneratorSample *sampleBase,
                                 const JIXNtpTime *, const JIXNtpTime *jobTimeout,
                                 COMMENDFilterStatus *filterResult, REDAWorker *worker)
{
    WriteCall call;
    call.me = asService(service);
    call.sample = reinterpret_cast<COMMENDBeWriterServiceSample *>(sampleBase);
    call.little = (sampleBase->flags & 0x1) != 0;
    call.worker = worker;
    call.filterResult = filterResult;
    call.jobTimeout = jobTimeout;
    Gathered g;
    call.gathered = &g;
    if (!takeArrays(call.me, g, worker)) return 0;
    const TimingExit timingExit = {enterTiming(call.me, worker), call.me->facade->clock};
    Frame stack(&LOGGER, WRITE, worker);
    if (!openWriter(call, stack, writer)) return 0;
    advanceAvailable(call);
    if (!startCursors(call, stack)) return 0;
    const int result = sendToGroups(call);
    endWrite(call, unsentSnOut);
    return result;
}

/* ------------------------------------------------------------------------
 * Liveliness */

int COMMENDBeWriterService_assertLiveliness(COMMENDWriterService *service,
                                            const REDAWeakReference *writer, REDAWorker *worker)
{
    static const char *const CONTEXT = "COMMENDBeWriterService_assertLiveliness";
    COMMENDBeWriterService *me = asService(service);
    Frame stack(&LOGGER, CONTEXT, worker);
    REDACursor *writers = gotoLocalWriter(me, stack, writer, false);
    if (writers == nullptr) return 0;
    const uint32_t oid = *static_cast<const uint32_t *>(REDACursor_getKeyFnc(writers));
    COMMENDBeWriterServiceWriterRW *rw = static_cast<COMMENDBeWriterServiceWriterRW *>(
        REDACursor_modifyReadWriteArea(writers, nullptr));
    if (rw == nullptr) {
        BEW_ERROR(CONTEXT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, TABLE_NAMES[WRITER]);
        return 0;
    }
    REDACursor *groups = stack.start(me->groupCursor[0], TABLE_NAMES[GROUP]);
    if (groups == nullptr) return 0;
    if (!REDACursor_gotoWeakReference(groups, nullptr, &rw->ownGroup)) {
        BEW_ERROR(CONTEXT, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, TABLE_NAMES[GROUP]);
        return 0;
    }
    if (!gotoNextOfWriter(groups, oid)) return 1;
    REDAWeakReference *destinations = destinationArray(me, 0, worker);
    if (destinations == nullptr) {
        BEW_ERROR(CONTEXT, &REDA_LOG_WORKER_GET_OBJECT_FAILURE);
        return 0;
    }
    const int kind = rw->batchingOn ? 2 : (rw->sessionsOn ? 3 : 1);
    MIGGenerator *generator = me->facade->generator;
    int32_t collected = 0;
    bool more = true;
    while (more) {
        const COMMENDWriterGroupKey *key =
            static_cast<const COMMENDWriterGroupKey *>(REDACursor_getKeyFnc(groups));
        destinations[collected++] = key->destinationWR;
        more = gotoNextOfWriter(groups, oid) != 0;
        if (collected < me->maxDestinations && more) continue;
        if (!MIGGenerator_beginMessage(generator, -1, nullptr, destinations, collected,
                                       rw->transportPriority, &rw->protection, worker)) {
            BEW_ERROR(CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "begin message");
            return 0;
        }
        ++rw->heartbeatCount;
        if (!MIGGenerator_addHeartbeat(generator, 0x06, &UNKNOWN_READER, oid, &rw->lastAvailableSn,
                                       &rw->lastAvailableSn, &rw->lastAvailableVirtualSn,
                                       &rw->lastAvailableVirtualSn,
                                       static_cast<int>(rw->heartbeatCount), kind, worker)) {
            BEW_ERROR(CONTEXT, &JIX_LOG_ADD_FAILURE_s, "HEARTBEAT to MIG");
            return 0;
        }
        if (!MIGGenerator_finishMessage(generator, worker)) {
            BEW_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "finishMessage");
            return 0;
        }
        for (int32_t i = 0; i < collected; ++i) destinations[i] = noReference();
        collected = 0;
    }
    return 1;
}

/* ------------------------------------------------------------------------
 * Statistics */

namespace {

/* Zeroes every _change counter of a record of pairs from first to end
 * (each total followed by its change). */
void clearChanges(uint64_t *first, int pairs)
{
    for (int i = 0; i < pairs; ++i) first[2 * i + 1] = 0;
}

/* Goes to the writer and opens its area; failures log under the frame's
 * context. */
COMMENDBeWriterServiceWriterRW *openWriter(COMMENDBeWriterService *me, REDACursorFrame &stack,
                                           const REDAWeakReference *writer, bool silent,
                                           uint32_t *oidOut)
{
    REDACursor *writers = gotoLocalWriter(me, stack, writer, silent);
    if (writers == nullptr) return nullptr;
    *oidOut = *static_cast<const uint32_t *>(REDACursor_getKeyFnc(writers));
    COMMENDBeWriterServiceWriterRW *rw = static_cast<COMMENDBeWriterServiceWriterRW *>(
        REDACursor_modifyReadWriteArea(writers, nullptr));
    if (rw == nullptr) {
        BEW_ERROR(stack.context(), &JIX_LOG_ANY_FAILURE_s, "copyReadWriteArea of local SRW stats");
    }
    return rw;
}

/* Finds the writer's matched reader of guid and opens its area.
 * Returns: the area; NULL with *failed false when no such reader, with
 * *failed true on an unknown writer (silent) or a failure (logged under
 * the frame's context). */
COMMENDBeWriterServiceRemoteReaderRW *openMatched(COMMENDBeWriterService *me,
                                                  REDACursorFrame &stack,
                                                  const REDAWeakReference *writer,
                                                  const MIGRtpsGuid *guid, bool *failed)
{
    *failed = true;
    REDACursor *writers = gotoLocalWriter(me, stack, writer, true);
    if (writers == nullptr) return nullptr;
    const uint32_t oid = *static_cast<const uint32_t *>(REDACursor_getKeyFnc(writers));
    REDACursor *readers = stack.start(me->readerCursor[0], TABLE_NAMES[REMOTE_READER]);
    if (readers == nullptr) return nullptr;
    *failed = false;
    COMMENDBeWriterServiceRemoteReaderKey key;
    std::memset(&key, 0, sizeof key);
    key.writerOid = oid;
    for (int more = gotoFirstOfWriter(readers, &key, oid); more;
         more = gotoNextOfWriter(readers, oid)) {
        const COMMENDBeWriterServiceRemoteReaderKey *k =
            static_cast<const COMMENDBeWriterServiceRemoteReaderKey *>(
                REDACursor_getKeyFnc(readers));
        if (std::memcmp(&k->guid, guid, sizeof *guid) != 0) continue;
        COMMENDBeWriterServiceRemoteReaderRW *reader =
            static_cast<COMMENDBeWriterServiceRemoteReaderRW *>(
                REDACursor_modifyReadWriteArea(readers, nullptr));
        if (reader == nullptr) {
            BEW_ERROR(stack.context(), &JIX_LOG_ANY_FAILURE_s, "copy matched stats");
            *failed = true;
        }
        return reader;
    }
    return nullptr;
}

/* Visits the writer's groups whose destination has locator, each with its
 * area open. Returns: 1, or 0 (logged). */
template <typename Visit>
int forGroupsAt(COMMENDBeWriterService *me, const REDAWeakReference *writer,
                const JIXNetioLocator *locator, REDAWorker *worker, const char *context,
                Visit visit)
{
    return forEachGroupLocator(
        me, writer, context, worker,
        [&](REDACursor *groups, const COMMENDWriterGroupKey &, const JIXNetioLocator &l) {
            if (JIXNetioLocator_compare(&l, locator) != 0) return true;
            COMMENDBeWriterServiceGroupRW *group = static_cast<COMMENDBeWriterServiceGroupRW *>(
                REDACursor_modifyReadWriteArea(groups, nullptr));
            if (group == nullptr) {
                BEW_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "copy matched stats");
                return false;
            }
            visit(group);
            REDACursor_finishReadWriteArea(groups);
            return true;
        });
}

}  // namespace

int COMMENDBeWriterService_getLocalWriterStatistics(COMMENDWriterService *service,
                                                    COMMENDWriterProtocolStatistics *out,
                                                    const REDAWeakReference *writer, int32_t clear,
                                                    REDAWorker *worker)
{
    Frame stack(&LOGGER, "COMMENDBeWriterService_getLocalWriterStatistics", worker);
    uint32_t oid = 0;
    COMMENDBeWriterServiceWriterRW *rw = openWriter(asService(service), stack, writer, false, &oid);
    if (rw == nullptr) return 0;
    *out = rw->status;
    if (clear) clearChanges(&rw->status.pushed_sample_count, 15);
    return 1;
}

int COMMENDBeWriterService_setLocalWriterStatistics(COMMENDWriterService *service,
                                                    const COMMENDWriterProtocolStatistics *in,
                                                    const REDAWeakReference *writer,
                                                    REDAWorker *worker)
{
    Frame stack(&LOGGER, "COMMENDBeWriterService_setLocalWriterStatistics", worker);
    uint32_t oid = 0;
    COMMENDBeWriterServiceWriterRW *rw = openWriter(asService(service), stack, writer, false, &oid);
    if (rw == nullptr) return 0;
    rw->status = *in;
    return 1;
}

int COMMENDBeWriterService_getMatchedSubscriptionStatistics(
    COMMENDWriterService *service, COMMENDMatchedSubscriptionStatistics *out,
    const MIGRtpsGuid *guid, const REDAWeakReference *writer, int32_t clear, REDAWorker *worker)
{
    static const char *const CONTEXT = "COMMENDBeWriterService_getMatchedSubscriptionStatistics";
    Frame stack(&LOGGER, CONTEXT, worker);
    bool failed = false;
    COMMENDBeWriterServiceRemoteReaderRW *reader =
        openMatched(asService(service), stack, writer, guid, &failed);
    if (failed) return 0;
    if (reader != nullptr) {
        *out = reader->status;
        if (clear) clearChanges(&reader->status.pushed_sample_count, 15);
    }
    return 1;
}

int COMMENDBeWriterService_setMatchedSubscriptionStatistics(
    COMMENDWriterService *service, const COMMENDMatchedSubscriptionStatistics *in,
    const MIGRtpsGuid *guid, const REDAWeakReference *writer, REDAWorker *worker)
{
    static const char *const CONTEXT = "COMMENDBeWriterService_setMatchedSubscriptionStatistics";
    Frame stack(&LOGGER, CONTEXT, worker);
    bool failed = false;
    COMMENDBeWriterServiceRemoteReaderRW *reader =
        openMatched(asService(service), stack, writer, guid, &failed);
    if (failed) return 0;
    if (reader != nullptr) reader->status = *in;
    return 1;
}

int COMMENDBeWriterService_getMatchedSubscriptionStatisticsByLocator(
    COMMENDWriterService *service, COMMENDLocatorStatistics *inOut, const JIXNetioLocator *locator,
    const REDAWeakReference *writer, int32_t clear, REDAWorker *worker)
{
    return forGroupsAt(asService(service), writer, locator, worker,
                       "COMMENDBeWriterService_getMatchedSubscriptionStatisticsByLocator",
                       [&](COMMENDBeWriterServiceGroupRW *group) {
                           uint64_t *sum = &inOut->pushed_sample_count;
                           const uint64_t *add = &group->status.pushed_sample_count;
                           for (int i = 0; i < 20; ++i) sum[i] += add[i];
                           if (clear) clearChanges(&group->status.pushed_sample_count, 10);
                       });
}

int COMMENDBeWriterService_setMatchedSubscriptionStatisticsByLocator(
    COMMENDWriterService *service, const COMMENDLocatorStatistics *in,
    const JIXNetioLocator *locator, const REDAWeakReference *writer, REDAWorker *worker)
{
    return forGroupsAt(asService(service), writer, locator, worker,
                       "COMMENDBeWriterService_setMatchedSubscriptionStatisticsByLocator",
                       [&](COMMENDBeWriterServiceGroupRW *group) { group->status = *in; });
}

int COMMENDBeWriterService_updateRemoteReaderStatsFromGroup(
    COMMENDBeWriterService *me, const COMMENDBeWriterServiceGroupRW *group, uint32_t kinds,
    uint32_t bytes, REDACursor *readerCursor, REDAWorker *worker)
{
    static const char *const CONTEXT = "COMMENDBeWriterService_updateRemoteReaderStatsFromGroup";
    Frame stack(&LOGGER, CONTEXT, worker);
    REDACursor *readers = readerCursor;
    if (readers == nullptr) {
        readers = stack.start(me->readerCursor[1], TABLE_NAMES[REMOTE_READER]);
        if (readers == nullptr) return 0;
    }
    for (int32_t i = 0; i < group->cachedReaderCount; ++i) {
        if (!REDACursor_gotoWeakReference(readers, nullptr, &group->cachedReaders[i])) {
            BEW_ERROR(CONTEXT, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, TABLE_NAMES[REMOTE_READER]);
            return 0;
        }
        COMMENDBeWriterServiceRemoteReaderRW *reader =
            static_cast<COMMENDBeWriterServiceRemoteReaderRW *>(
                REDACursor_modifyReadWriteArea(readers, nullptr));
        if (reader == nullptr) {
            BEW_ERROR(CONTEXT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, TABLE_NAMES[REMOTE_READER]);
            return 0;
        }
        if (kinds & 0x2) {
            count(&reader->status.pushed_sample_count, 1);
            count(&reader->status.pushed_sample_bytes, bytes);
        }
        if (kinds & 0x1) {
            count(&reader->status.sent_gap_count, 1);
            count(&reader->status.sent_gap_bytes, bytes);
        }
        REDACursor_finishReadWriteArea(readers);
    }
    return 1;
}
