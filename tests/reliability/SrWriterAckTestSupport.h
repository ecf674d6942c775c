/* SrWriterAckTestSupport: acknowledgment bodies as remote readers put them
 * on the wire, and a fixture over SrWriterTableFixture that hands them to
 * the reliable writer's submessage listener the way the message
 * interpreter does, with recording wrappers around the stand-in's
 * listeners (what onFirstUnackedSnChange was told, a response delay for
 * onStateRequest) and an independent recount of the at/behind counts.
 * Threads: the test's, unless a test says otherwise. */
#ifndef TESTS_RELIABILITY_SRWRITERACKTESTSUPPORT_H
#define TESTS_RELIABILITY_SRWRITERACKTESTSUPPORT_H

#include "reliability/SrWriterTableFixture.h"

#include "reliability/SrWriterAckNack.h"
#include "reliability/SrWriterNack.h"

#include "support/Hex.h"

#include <mutex>
#include <vector>

/* The sequence number {0, low}, and whether value is it. */
inline REDASequenceNumber sn(uint32_t low)
{
    return REDASequenceNumber{0, low};
}
inline bool isSn(const REDASequenceNumber &value, uint32_t low)
{
    return value.high == 0 && value.low == low;
}

/* An ACKNACK body: lead, bit count, the words (most significant bit
 * first), then the count unless withCount is false. */
inline std::vector<char> ackBody(REDASequenceNumber lead, int32_t numBits,
                                 const std::vector<uint32_t> &words, int32_t count,
                                 bool withCount = true, bool little = true)
{
    std::vector<char> out;
    auto put = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            const int shift = little ? 8 * i : 8 * (3 - i);
            out.push_back(static_cast<char>((v >> shift) & 0xFF));
        }
    };
    put(static_cast<uint32_t>(lead.high));
    put(lead.low);
    put(static_cast<uint32_t>(numBits));
    for (uint32_t w : words) put(w);
    if (withCount) put(static_cast<uint32_t>(count));
    return out;
}

/* The words of a set of numBits bits based at base with the listed
 * numbers set. */
inline std::vector<uint32_t> bitWords(uint32_t base, int32_t numBits,
                                      const std::vector<uint32_t> &set)
{
    std::vector<uint32_t> words(static_cast<size_t>((numBits + 31) / 32), 0u);
    for (uint32_t sn : set) {
        const uint32_t i = sn - base;
        words[i / 32] |= 0x80000000u >> (i % 32);
    }
    return words;
}

/* Returns: the submessages of id in an RTPS message, as hex. */
inline std::vector<std::string> submessagesOf(const std::string &message, uint8_t id)
{
    std::vector<std::string> out;
    size_t at = 20;
    while (at + 4 <= message.size()) {
        const uint8_t kind = static_cast<uint8_t>(message[at]);
        const uint16_t length = static_cast<uint16_t>(static_cast<uint8_t>(message[at + 2]) |
                                                      static_cast<uint8_t>(message[at + 3]) << 8);
        if (kind == id) out.push_back(jixtest::hex(message.data() + at, 4 + length));
        at += 4 + length;
    }
    return out;
}

/* Hands body to the service's submessage listener as the interpreter
 * would for reader (its record's reference first in the peer octets),
 * in a buffer of exactly its size. Returns: the listener's result. */
inline int deliverAck(COMMENDSrWriterService *service, const REDAWeakReference &reader,
                      const std::vector<char> &body, uint8_t flags, uint32_t id,
                      uint16_t version, const JIXNtpTime &now, REDAWorker *worker)
{
    std::vector<char> copy(body);
    copy.shrink_to_fit();
    MIGInterpreterContext c;
    std::memset(&c, 0, sizeof c);
    c.sourceVersion = version;
    c.submessageId = id;
    c.flags = flags;
    c.body = copy.empty() ? nullptr : copy.data();
    c.submessageLength = static_cast<int32_t>(copy.size());
    uint8_t peer[64] = {};
    std::memcpy(peer, &reader, sizeof reader);
    return service->submessageListener.onSubmessage(&service->submessageListener, &c, &now, peer,
                                                    worker);
}

/* Writes a multicast repair group of writer oid on destination into the
 * "srw group" table, empty and without a first reader.
 * Returns: its reference (invalid on a failure, which is reported). */
inline REDAWeakReference insertRepairGroup(REDADatabase *database, REDAExclusiveArea *recordArea,
                                           uint32_t oid, const REDAWeakReference &destination,
                                           REDAWorker *worker)
{
    COMMENDWriterGroupKey key;
    std::memset(&key, 0, sizeof key);
    key.writerOid = oid;
    key.reserved = -1;
    key.destinationWR = destination;
    key.kind = COMMEND_WRITER_GROUP_KIND_MULTICAST;
    REDAWeakReference out = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference table = REDA_WEAK_REFERENCE_INVALID;
    REDACursor c;
    std::memset(&c, 0, sizeof c);
    const bool started =
        REDADatabase_findTable(database, &table, COMMEND_SR_WRITER_TABLE_NAME_GROUP, worker) &&
        REDADatabase_bindCursor(database, &c, &table, worker) && REDACursor_startFnc(&c, nullptr);
    EXPECT_TRUE(started);
    if (!started) return out;
    EXPECT_TRUE(REDACursor_lockTable(&c, nullptr));
    auto *g = static_cast<COMMENDSrWriterServiceGroupRW *>(REDACursor_assertAndModifyReadWriteArea(
        &c, nullptr, nullptr, &out, &key, nullptr, recordArea));
    EXPECT_NE(nullptr, g);
    if (g != nullptr) {
        g->nackBitmap.numBits = MIG_RTPS_BITMAP_MAX_BITS;
        g->firstReader = REDA_WEAK_REFERENCE_INVALID;
        REDACursor_finishReadWriteArea(&c);
    }
    REDACursor_finish(&c);
    REDACursor_unbind(&c, worker);
    return out;
}

/* What onFirstUnackedSnChange was told. */
struct FirstUnackedReport {
    int32_t flag;
    REDASequenceNumber sn;
    bool withGuid;
    uint32_t guidObjectId;
};

class SrWriterAckFixture : public SrWriterTableFixture {
protected:
    void SetUp() override
    {
        SrWriterTableFixture::SetUp();
        /* The other slots stay the stand-in's, with its listener data. */
        samples.listener = standIn.sampleListener;
        samples.listener.onFirstUnackedSnChange = recordFirstUnacked;
        samples.fixture = this;
        activity.listener = standIn.activityListener;
        activity.listener.onStateRequest = stateRequest;
        activity.fixture = this;
    }

    /* A writer whose listeners are this fixture's wrappers. */
    REDAWeakReference writerOf(
        uint32_t oid,
        const std::function<void(COMMENDSrWriterServiceWriterProperty &)> &tweak = nullptr)
    {
        return makeWriter(oid, tweak, &samples.listener, &activity.listener);
    }

    /* A writer of oid holding 1..last with firstUnacked, and its readers. */
    REDAWeakReference writerWith(uint32_t last, uint32_t firstUnacked,
                                 const std::function<void(COMMENDSrWriterServiceWriterProperty &)>
                                     &tweak = nullptr)
    {
        const REDAWeakReference wr = writerOf(oid, tweak);
        setAvailable(wr, last, firstUnacked);
        return wr;
    }
    REDAWeakReference readerAt(const REDAWeakReference &wr, uint32_t objectId, uint32_t acked,
                               const std::function<void(ReaderSetup &)> &tweak = nullptr)
    {
        ReaderSetup s;
        s.objectId = objectId;
        s.ackedSn = sn(acked);
        if (tweak) tweak(s);
        return addReader(wr, oid, s);
    }

    /* Hands one acknowledgment body to the listener as from reader. */
    int deliver(const REDAWeakReference &reader, const std::vector<char> &body,
                uint8_t flags = COMMEND_SR_WRITER_ACK_FLAG_ENDIANNESS |
                                COMMEND_SR_WRITER_ACK_FLAG_FINAL,
                uint32_t id = COMMEND_SR_WRITER_SUBMESSAGE_ACKNACK, uint16_t version = 0x0201,
                REDAWorker *as = nullptr)
    {
        const JIXNtpTime now = {clock.sec.load(), clock.frac.load()};
        return deliverAck(service, reader, body, flags, id, version, now,
                          as != nullptr ? as : worker);
    }

    /* The active readers with positive acknowledgments in the writer's
     * pending lists, at and behind its firstUnackedSn, counted afresh. */
    std::pair<int, int> forcedRecount(const REDAWeakReference &wr)
    {
        std::pair<int, int> out(0, 0);
        onWriter(wr, [&](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &w) {
            for (REDAInlineList *list : {&w.multicastPendingAckList, &w.unicastPendingAckList}) {
                for (REDAInlineListNode *n = REDAInlineList_getFirst(list); n != nullptr;
                     n = REDAInlineListNode_getNext(n)) {
                    const COMMENDSrWriterServiceRemoteReaderRW *r =
                        COMMENDSrWriterService_readerOfPendingAckNode(n);
                    if ((r->flags & COMMEND_SR_WRITER_READER_FLAG_ACTIVE) == 0) continue;
                    if (r->pendingAckReadOnlyArea->positiveAcksDisabled) continue;
                    const int c = REDASequenceNumber_compare(&r->ackedSn, &w.firstUnackedSn);
                    if (c == 0) ++out.first;
                    if (c < 0) ++out.second;
                }
            }
        });
        return out;
    }
    /* Sets the writer's counts to the recount. */
    void primeCounts(const REDAWeakReference &wr)
    {
        const std::pair<int, int> counts = forcedRecount(wr);
        onWriter(wr, [&](COMMENDSrWriterServiceWriterRO &, COMMENDSrWriterServiceWriterRW &w) {
            w.readersAtFirstUnacked = counts.first;
            w.readersBehindFirstUnacked = counts.second;
        });
    }

    std::vector<FirstUnackedReport> reports()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return reported;
    }

    uint32_t oid = 0x102; /* the writer the helpers make and use */
    /* A listener record followed by the fixture it reports to. */
    struct WrappedSamples {
        COMMENDWriterSampleListener listener;
        SrWriterAckFixture *fixture;
    } samples;
    struct WrappedActivity {
        COMMENDWriterActivityListener listener;
        SrWriterAckFixture *fixture;
    } activity;
    /* onStateRequest answers with a response time this far after now and
     * this snooze when delay is set; otherwise 0 (answer at once). */
    bool delay = false;
    JIXNtpTime delayBy = {0, 0x80000000u};
    JIXNtpTime snoozeOf = {0, 0x40000000u};
    int stateRequests = 0;

private:
    static SrWriterAckFixture *self(const COMMENDWriterSampleListener *l)
    {
        return reinterpret_cast<const WrappedSamples *>(l)->fixture;
    }
    static SrWriterAckFixture *self(const COMMENDWriterActivityListener *l)
    {
        return reinterpret_cast<const WrappedActivity *>(l)->fixture;
    }
    static int recordFirstUnacked(const COMMENDWriterSampleListener *l,
                                  REDASequenceNumber *virtualSn, const COMMENDWriterHandle *h,
                                  const MIGRtpsGuid *guid, int32_t flag,
                                  const REDASequenceNumber *sn, REDAWorker *worker)
    {
        SrWriterAckFixture *f = self(l);
        {
            std::lock_guard<std::mutex> lock(f->mutex);
            f->reported.push_back(
                {flag, *sn, guid != nullptr, guid != nullptr ? guid->objectId : 0u});
        }
        return f->standIn.sampleListener.onFirstUnackedSnChange(&f->standIn.sampleListener,
                                                                virtualSn, h, guid, flag, sn,
                                                                worker);
    }
    static int stateRequest(const COMMENDWriterActivityListener *l, JIXNtpTime *time,
                            JIXNtpTime *snooze, const JIXNtpTime *now, const void *,
                            REDAWorker *)
    {
        SrWriterAckFixture *f = self(l);
        std::lock_guard<std::mutex> lock(f->mutex);
        ++f->stateRequests;
        if (!f->delay) return 0;
        *time = JIXNtpTime_addSaturating(*now, f->delayBy);
        *snooze = f->snoozeOf;
        return 1;
    }

    std::mutex mutex;
    std::vector<FirstUnackedReport> reported;
};

#endif
