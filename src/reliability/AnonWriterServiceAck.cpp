/* The anonymous writer's answers to ACKNACKs: a writer that does not
 * announce its data periodically answers a reader's request at once, to
 * the reply locator the message carried, with the samples its history
 * still holds, GAPs over what the history skips and, for a writer serving
 * requests on its own locators, a closing HEARTBEAT.
 *
 * The answer holds the writer's record area throughout, so it is
 * serialized with writes, events and property changes of the writer. */
#include "reliability/AnonWriterServiceImpl.h"

#include "netio/Sender.h"
#include "rtps/RtpsBitmap.h"
#include "rtps/SubmessageDecoder.h"

#include <cstring>

using namespace jix_anw;

namespace {

constexpr uint32_t SUBMESSAGE_ACKNACK = 0x06;
constexpr uint8_t FLAG_F = 0x2;
constexpr int HELD_MAX = 32;
const MIGRtpsGuid NO_READER = {0, 0, 0, 0};

bool allZero(const uint8_t *octets, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (octets[i] != 0) return false;
    }
    return true;
}

bool isMulticast(const uint8_t address[16])
{
    if (address[0] == 0xff) return true;
    return allZero(address, 12) && address[12] >= 0xe0 && address[12] <= 0xef;
}

/* The reply locator's kind follows its address: twelve leading zero
 * octets before an IPv4 address are UDPv4, anything else is UDPv6. An
 * IPv4 address never begins with a zero octet (0.0.0.0/8 names no host),
 * so ::1 and the rest of ::/104 stay IPv6 addresses. */
JIXNetioLocator replyLocator(const uint8_t address[16], uint32_t port)
{
    JIXNetioLocator l;
    std::memset(&l, 0, sizeof l);
    const bool v4 = allZero(address, 12) && address[12] != 0;
    l.kind = v4 ? JIX_NETIO_LOCATOR_KIND_UDPv4 : JIX_NETIO_LOCATOR_KIND_UDPv6;
    std::memcpy(l.address, address, sizeof l.address);
    l.port = port;
    return l;
}

REDASequenceNumber plus(REDASequenceNumber sn, int32_t n)
{
    const uint64_t low = uint64_t(sn.low) + static_cast<uint32_t>(n);
    sn.high += static_cast<int32_t>(low >> 32);
    sn.low = static_cast<uint32_t>(low);
    return sn;
}

/* The first clear bit of set at or after from. Returns: 1 with *out, or 0
 * when there is none. */
int firstClearFrom(const MIGRtpsBitmap &set, const REDASequenceNumber &from,
                   REDASequenceNumber *out)
{
    MIGRtpsBitmap rest = set;
    if (REDASequenceNumber_isAfter(from, rest.base)) {
        const REDASequenceNumber end = plus(rest.base, rest.numBits);
        if (!REDASequenceNumber_isBefore(from, end)) return 0;
        MIGRtpsBitmap_shift(&rest, &from);
        /* bits moved in past the old end are not part of the request */
        const REDASequenceNumber last = plus(end, -1);
        MIGRtpsBitmap_truncate(&rest, &last);
    }
    return MIGRtpsBitmap_getFirstBit(&rest, out, 0);
}

/* Samples lent for the answer, given back on every way out. */
class Loans {
public:
    Loans(const COMMENDWriterSampleListener *l, const WriterRO *ro, REDAWorker *worker)
            : listener_(l), ro_(ro), worker_(worker)
    {
    }
    Loans(const Loans &) = delete;
    Loans &operator=(const Loans &) = delete;
    ~Loans() { giveBack(); }
    void add(MIGGeneratorSample *s)
    {
        if (s != nullptr && count_ < HELD_MAX + 1) held_[count_++] = s;
    }
    void giveBack()
    {
        for (int i = 0; i < count_; ++i) {
            listener_->onDataLoanFinish(listener_, held_[i], &ro_->writerHandle, worker_);
        }
        count_ = 0;
    }

private:
    const COMMENDWriterSampleListener *listener_;
    const WriterRO *ro_;
    REDAWorker *worker_;
    MIGGeneratorSample *held_[HELD_MAX + 1] = {};
    int count_ = 0;
};

/* The reply destination of one answer, released on every way out. */
class ReplyDestination {
public:
    explicit ReplyDestination(COMMENDAnonWriterService *me, REDAWorker *worker)
            : me_(me), worker_(worker)
    {
    }
    ReplyDestination(const ReplyDestination &) = delete;
    ReplyDestination &operator=(const ReplyDestination &) = delete;
    ~ReplyDestination()
    {
        if (isValid(destination)) {
            me_->facade->removeDestination(me_->facade, nullptr, &destination, worker_);
        }
    }
    REDAWeakReference destination = noReference();

private:
    COMMENDAnonWriterService *me_;
    REDAWorker *worker_;
};

}  // namespace

int COMMENDAnonWriterService_onSubmessage(MIGInterpreterListener *listener,
                                          const MIGInterpreterContext *context, const JIXNtpTime *,
                                          const uint8_t *peerReference, REDAWorker *worker)
{
    static const char *const CONTEXT = "COMMENDAnonWriterService_onSubmessage";
    if (listener == nullptr || context == nullptr || peerReference == nullptr) return 0;
    COMMENDAnonWriterService *me = static_cast<COMMENDAnonWriterService *>(listener->listenerData);
    REDAWeakReference writer;
    std::memcpy(&writer, peerReference, sizeof writer);

    Cursors cursors(&LOGGER, CONTEXT, worker);
    REDACursor *writers = cursors.start(me->writerCursor, WRITER_TABLE);
    if (writers == nullptr) return 0;
    if (!REDACursor_gotoWeakReference(writers, nullptr, &writer)) {
        ANW_WARN(CONTEXT, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, WRITER_TABLE);
        return 0;
    }
    const uint32_t *key = static_cast<const uint32_t *>(REDACursor_getKeyFnc(writers));
    const WriterRO *ro = static_cast<const WriterRO *>(REDACursor_getReadOnlyAreaFnc(writers));
    WriterRW *rw = key != nullptr && ro != nullptr
                       ? static_cast<WriterRW *>(REDACursor_modifyReadWriteArea(writers, nullptr))
                       : nullptr;
    if (rw == nullptr || REDACursor_getRecordEAFnc(writers) == nullptr) {
        ANW_ERROR(CONTEXT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, WRITER_TABLE);
        return 0;
    }
    const uint32_t oid = *key;
    const COMMENDWriterSampleListener *samples = rw->sampleListener;
    if (ro->announceData || samples == nullptr || context->submessageId != SUBMESSAGE_ACKNACK) {
        return 0;
    }

    /* The reader's set and the count; a body too short for them is
     * dropped. */
    MIGSubmessageAckNack acknack;
    if (MIGSubmessageDecoder_decodeAckNack(&acknack, context->body, context->submessageLength,
                                           MIGRtpsByteOrder_isLittleEndian(context->flags)) < 0) {
        return 0;
    }
    MIGRtpsBitmap set = acknack.readerSnState;
    if (!MIGRtpsBitmap_isValidAckSet(&set)) {
        COMMENDLog_refuseSubmessage(&me->refusedSubmessageCount, COMMEND_SUBMODULE_MASK_ANON_WRITER,
                                    CONTEXT, "ACKNACK sequence numbers");
        return 0;
    }
    if ((context->flags & FLAG_F) != 0 && set.numBits == 0) return 0;

    /* On the wire a set bit is a number the reader misses (as this
     * system's reader sends it), so the set is the request as it stands. */
    MIGRtpsBitmap_shift(&set, &rw->firstAvailableSn);
    MIGRtpsBitmap_truncate(&set, &rw->lastAvailableSn);

    ReplyDestination reply(me, worker);
    const JIXNetioLocator *chosen = nullptr;
    JIXNetioLocator locator;
    const char *what = nullptr;
    if (isMulticast(context->multicastReplyAddress) && context->multicastReplyPort != 0) {
        locator = replyLocator(context->multicastReplyAddress, context->multicastReplyPort);
        chosen = &locator;
        what = "multicast destination";
    } else if (!allZero(context->unicastReplyAddress, 16) && context->unicastReplyPort != 0) {
        locator = replyLocator(context->unicastReplyAddress, context->unicastReplyPort);
        chosen = &locator;
        what = "unicast destination";
    }
    if (chosen != nullptr &&
        !addLooseDestination(me, &reply.destination, *chosen, rw->transportPriority,
                             ro->transportAliasList, worker)) {
        ANW_WARN(CONTEXT, &JIX_LOG_CREATION_FAILURE_s, what);
        reply.destination = noReference();
        chosen = nullptr;
    }
    if (chosen == nullptr) {
        ANW_WARN(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "valid reply destination");
        return 0;
    }
    auto beginAnswer = [&]() {
        const MIGGeneratorProtection protection = protectionOf(rw->securityInfo);
        if (!MIGGenerator_beginMessage(me->facade->generator, -1, nullptr, &reply.destination, 1,
                                       rw->transportPriority, &protection, worker)) {
            ANW_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "beginMessage");
            return false;
        }
        return true;
    };
    if (!beginAnswer()) return 0;

    Loans loans(samples, ro, worker);
    REDASequenceNumber first;
    MIGRtpsBitmap_getFirstBit(&set, &first, 1);
    if (!REDASequenceNumber_isAfter(first, rw->lastAvailableSn)) {
        MIGRtpsBitmap_shift(&set, &first);
        MIGRtpsBitmap_truncate(&set, &rw->lastAvailableSn);
        MIGRtpsBitmap_invert(&set);
        MIGRtpsBitmap_compressTrailingOnes(&set);
        const REDASequenceNumber end = plus(set.base, set.numBits - 1);
        REDASequenceNumber cur = first;
        int64_t bytes = 0;
        int held = 0;
        int sent = 0;
        /* Sends the answer so far, gives its loans back and begins the
         * next message. Returns: false (logged). */
        auto flush = [&]() {
            if (!MIGGenerator_finishMessage(me->facade->generator, worker)) {
                ANW_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "finishMessage");
                return false;
            }
            loans.giveBack();
            if (!beginAnswer()) return false;
            held = 0;
            return true;
        };
        while (bytes < rw->maxBytesPerNackResponse) {
            if (!firstClearFrom(set, cur, &cur) ||
                REDASequenceNumber_isAfter(cur, rw->lastAvailableSn))
                break;
            if (held == HELD_MAX && !flush()) return 0;
            REDASequenceNumber next = cur;
            MIGGeneratorSample *sample = nullptr;
            int32_t found = 0;
            auto request = [&]() {
                next = cur;
                sample = nullptr;
                found = 0;
                REDASequenceNumber scratch = {0, 0};
                return samples->onDataRequest(samples, &sample, &found, &rw->firstAvailableSn,
                                              &next, &rw->firstAvailableVirtualSn, &scratch, 0,
                                              &ro->writerHandle, &cur, 0x7fffffff, nullptr, nullptr,
                                              nullptr, worker) != 0;
            };
            /* The history may have no room to lend one more sample beside
             * the ones this message holds: the message goes first and the
             * request is made again, or the reader's next request would
             * meet the same refusal at the same number. */
            const COMMENDWriterServiceRequestResult requested =
                COMMENDWriterService_requestBesideLoans(held, request, flush);
            if (requested == COMMENDWriterServiceRequestResult::flushFailed) return 0;
            if (requested == COMMENDWriterServiceRequestResult::refused) {
                /* Kept, but not to be lent now: the answer ends before it
                 * with what it gathered; the reader asks for it again (no
                 * GAP: it is not gone). */
                if (found == COMMEND_WRITER_SAMPLE_HELD) break;
                ANW_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "onDataRequest");
                return 0;
            }
            if (found && sample != nullptr) {
                loans.add(sample);
                bytes += sample->serializedData != nullptr ? sample->serializedData[0].length : 0;
                /* The first sample always goes, however large: otherwise a
                 * sample above the budget could never be repaired. */
                if (bytes > rw->maxBytesPerNackResponse && sent > 0) break;
                int size = 0;
                if (!MIGGenerator_addData(me->facade->generator, &size, &NO_READER, oid, sample, 0,
                                          worker)) {
                    ANW_ERROR(CONTEXT, &MIG_LOG_ADD_FAILURE_s, "DATA");
                    return 0;
                }
                MIGRtpsBitmap_setBit(&set, &cur, 1);
                ++held;
                ++sent;
                cur = plus(cur, 1);
            } else if (REDASequenceNumber_isBefore(cur, rw->firstAvailableSn)) {
                MIGRtpsBitmap_shift(&set, &rw->firstAvailableSn);
                MIGRtpsBitmap_truncate(&set, &end);
                continue;
            } else if (!REDASequenceNumber_isAfter(next, cur)) {
                /* Nothing stored at or after cur: the walk cannot move. */
                break;
            }
            const int order = REDASequenceNumber_compare(&cur, &next);
            if (order > 0) break;
            if (order < 0 && !REDASequenceNumber_isBefore(cur, rw->firstAvailableSn)) {
                MIGRtpsBitmap gap;
                std::memset(&gap, 0, sizeof gap);
                gap.base = next;
                int size = 0;
                if (!MIGGenerator_addGap(me->facade->generator, &size, 0, &NO_READER, oid, &cur,
                                         &gap, worker)) {
                    ANW_ERROR(CONTEXT, &MIG_LOG_ADD_FAILURE_s, "GAP");
                    return 0;
                }
            }
            MIGRtpsBitmap_shift(&set, &next);
            MIGRtpsBitmap_truncate(&set, &end);
            cur = next;
        }
    }
    if (ro->ownEntryports) {
        COMMENDWriterService_raiseCount(&rw->heartbeatCount);
        if (!MIGGenerator_addHeartbeat(me->facade->generator, FLAG_F, &NO_READER, oid,
                                       &rw->firstAvailableSn, &rw->lastAvailableSn,
                                       &rw->firstAvailableVirtualSn, &rw->lastAvailableVirtualSn,
                                       rw->heartbeatCount, 1, worker)) {
            ANW_ERROR(CONTEXT, &MIG_LOG_ADD_FAILURE_s, "HEARTBEAT");
            return 0;
        }
    }
    if (!MIGGenerator_finishMessage(me->facade->generator, worker)) {
        ANW_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "finishMessage");
        return 0;
    }
    return 1;
}
