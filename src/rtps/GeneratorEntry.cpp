/* MIGGenerator entry points: INFO_TS (data forms) and INFO_DST before the
 * submessage, then the encoder; on reason 2 one flush and one retry in the
 * continuation message. A data submessage that fits no message is dropped
 * with result 0 and reason 4, logged and counted per worker.
 *
 * Design notes.
 * 1. The INFO_TS and INFO_DST of an entry describe its submessage only:
 *    when the submessage is not added, the attempt takes them back (the
 *    mark below), so the flush before the retry, and the finish after a
 *    retry that failed too, never send a message that ends in them or
 *    holds nothing else.
 * 2. An encoder refused before it writes leaves the message as it was; one
 *    whose end is refused after it wrote (the protected list's room, the
 *    hook, too many buffers) has its octets taken back by the attempt the
 *    same way, so they take no room or gather entry from what follows. */
#include "rtps/GeneratorDataForm.h"

namespace {

/* The message state the information submessages of an entry change,
 * taken before the first of them, in parts as they are needed (mostly none
 * is written). They append their octets to the open stretch only (no
 * gather entry, no flush), so the write position before them gives the
 * message length and the stretch's length back too: at their take-back
 * nothing follows them (the encoder's octets went first, or it wrote none
 * that stayed). They begin a submessage of the current entity (its id
 * stays), INFO_TS and INFO_DST set the receiver's time and destination,
 * and with protected submessages their ends add to the protected list. */
struct InfoMark {
    char *write;
    char *submessageStart;
    int32_t submessageGatherStart;
    int32_t pristine;
    int32_t timestampValid;
    JIXNtpTime timestamp;
    uint32_t destPrefix[3];
    int32_t protectedCount;
    int32_t protectedLength;
};

/* The parts of an InfoMark taken, besides the message's position. */
constexpr int MARK_TIMESTAMP = 1;   /* before an INFO_TS */
constexpr int MARK_DESTINATION = 2; /* before an INFO_DST */
constexpr int MARK_PROTECTED = 4;   /* the protected list, when it is built */

/* Takes the message's position and submessage state (every mark). */
inline void markMessage(InfoMark *m, const MIGGeneratorContext *c)
{
    m->write = c->write;
    m->submessageStart = c->submessageStart;
    m->submessageGatherStart = c->submessageGatherStart;
    m->pristine = c->pristine;
}

/* Takes back the information submessages of an attempt whose submessage
 * was not added, by the parts taken. Cold: a submessage mostly fits. */
JIX_COLD __attribute__((noinline)) void undoInfos(MIGGeneratorContext *c, const InfoMark *m,
                                                  int parts)
{
    const int32_t written = static_cast<int32_t>(c->write - m->write);
    c->write = m->write;
    c->messageLength -= written;
    c->gather[c->gatherIndex].length -= written;
    c->submessageStart = m->submessageStart;
    c->submessageGatherStart = m->submessageGatherStart;
    c->pristine = m->pristine;
    if (parts & MARK_TIMESTAMP) {
        c->timestamp = m->timestamp;
        c->timestampValid = m->timestampValid;
    }
    if (parts & MARK_DESTINATION) {
        std::memcpy(c->destPrefix, m->destPrefix, sizeof c->destPrefix);
    }
    if (parts & MARK_PROTECTED) {
        c->protectedCount = m->protectedCount;
        c->protectedLength = m->protectedLength;
    }
    c->swap = c->littleEndian ? 0 : 1;
}

/* The INFO_TS flags a data form's sample needs (2: invalidate). */
inline int infoTimestampFlags(const MIGGeneratorSample *sample)
{
    return (sample->presence & 1) ? 0 : 2;
}

/* Returns: 1 when the entry of sample (NULL: not a data form) needs an
 * INFO_TS. */
inline int timestampNeeded(MIGGeneratorContext *c, const MIGGeneratorSample *sample)
{
    return sample != nullptr &&
           MIGGeneratorContext_needInfoTimestamp(c, infoTimestampFlags(sample), &sample->timestamp);
}

/* Returns: 1 when the destination state names guid's prefix (that of all
 * readers for NULL): no INFO_DST, as its encoder would decide. */
inline int destinationNamed(const MIGGeneratorContext *c, const MIGRtpsGuid *guid)
{
    const uint32_t host = guid != nullptr ? guid->hostId : 0;
    const uint32_t app = guid != nullptr ? guid->appId : 0;
    const uint32_t instance = guid != nullptr ? guid->instanceId : 0;
    const uint32_t differ =
        (host ^ c->destPrefix[0]) | (app ^ c->destPrefix[1]) | (instance ^ c->destPrefix[2]);
    return differ == 0;
}

/* Adds the INFO_TS the sample needs (timestamp 1) and the INFO_DST of guid
 * (destination 1), marking before each what it changes: *parts the parts
 * taken beside the position, which the caller took. Returns: 1/0. */
inline __attribute__((always_inline)) int addInfos(MIGGeneratorContext *c, int *reason,
                                                   const MIGRtpsGuid *guid,
                                                   const MIGGeneratorSample *sample, int timestamp,
                                                   int destination, InfoMark *mark, int *parts,
                                                   REDAWorker *worker)
{
    if (timestamp) {
        const int tsFlags = infoTimestampFlags(sample);
        *parts |= MARK_TIMESTAMP;
        mark->timestamp = c->timestamp;
        mark->timestampValid = c->timestampValid;
        if (!(tsFlags == 0 && MIGGeneratorContext_addPlainInfoTimestampI(c, &sample->timestamp)) &&
            !MIGGeneratorContext_addInfoTimestamp(c, nullptr, reason, static_cast<uint8_t>(tsFlags),
                                                  &sample->timestamp, worker)) {
            return 0;
        }
    }
    if (!destination) return 1;
    *parts |= MARK_DESTINATION;
    std::memcpy(mark->destPrefix, c->destPrefix, sizeof mark->destPrefix);
    const uint32_t prefix[3] = {guid != nullptr ? guid->hostId : 0,
                                guid != nullptr ? guid->appId : 0,
                                guid != nullptr ? guid->instanceId : 0};
    return MIGGeneratorContext_addInfoDestination(c, nullptr, reason, 0, prefix, worker);
}

/* The message state an encoder changes before its protected end refuses
 * it (the protected list's room, the hook, too many buffers). */
struct SubmessageMark {
    char *write;
    int32_t messageLength;
    int32_t gatherIndex;
    uint32_t entityId;
};

/* Takes back what an encoder that failed wrote: its octets leave the open
 * stretch, its caller buffers the gather list. Cold: a submessage mostly
 * fits. */
JIX_COLD __attribute__((noinline)) void undoSubmessage(MIGGeneratorContext *c,
                                                       const SubmessageMark *m)
{
    c->write = m->write;
    c->messageLength = m->messageLength;
    c->gatherIndex = m->gatherIndex;
    VEXA_Transport_Buffer &open = c->gather[c->gatherIndex];
    open.length = static_cast<int32_t>(m->write - open.pointer);
    c->entityId = m->entityId;
    c->swap = c->littleEndian ? 0 : 1;
}

/* An attempt that writes infos, or whose message's submessages are
 * protected: the marks and their take-back (see attempt). */
template <typename Add>
inline __attribute__((always_inline)) int attemptMarked(MIGGeneratorContext *c, int *reason,
                                                        const MIGRtpsGuid *guid,
                                                        const MIGGeneratorSample *sample,
                                                        REDAWorker *worker, Add add)
{
    const int timestamp = timestampNeeded(c, sample);
    const int destination = !destinationNamed(c, guid);
    const int guarded = c->protection.submessageProtected;
    InfoMark mark;
    int parts = 0;
    if (timestamp || destination) {
        markMessage(&mark, c);
        if (JIX_UNLIKELY(guarded)) {
            parts = MARK_PROTECTED;
            mark.protectedCount = c->protectedCount;
            mark.protectedLength = c->protectedLength;
        }
        if (JIX_UNLIKELY(!addInfos(c, reason, guid, sample, timestamp, destination, &mark, &parts,
                                   worker))) {
            undoInfos(c, &mark, parts);
            return 0;
        }
    }
    if (JIX_LIKELY(!guarded)) {
        if (JIX_LIKELY(add(reason))) return 1;
        if (c->pristine) return 0;
    } else {
        const SubmessageMark before = {c->write, c->messageLength, c->gatherIndex, c->entityId};
        if (JIX_LIKELY(add(reason))) return 1;
        if (c->pristine) return 0;
        undoSubmessage(c, &before);
        if (timestamp || destination) undoInfos(c, &mark, parts);
        /* The message stays begun even where the infos' mark found it
         * pristine: the next begin resets what else the encoder set. */
        c->pristine = 0;
        return 0;
    }
    if (timestamp || destination) undoInfos(c, &mark, parts);
    return 0;
}

/* One attempt of a whole entry: infos, then the submessage. Returns: 1
 * added; 0 with what it wrote (the submessage's octets, the infos) taken
 * back. A message the encoder flushed (pristine again: a failed flush
 * resets it too) holds nothing of the attempt, and the marks name the
 * message before the flush: taking it back would bring back what the
 * flush dropped, so nothing is taken back then.
 * Only a protected end refuses a submessage its encoder wrote (a plain one
 * refuses none, the flush of one past 64 KiB resets the message, and an
 * APP_ACK_CONF whose writers ran out takes itself back), so only a message
 * whose submessages are protected marks the message before the encoder.
 * Such a submessage may have set the receiver GUID or the corruption
 * point: the message stays begun after its take-back, so that the next
 * begin resets them. An attempt in a plain message that needs no info
 * (mostly so) marks nothing and runs its encoder alone. */
template <typename Add>
inline __attribute__((always_inline)) int attempt(MIGGeneratorContext *c, int *reason,
                                                  const MIGRtpsGuid *guid,
                                                  const MIGGeneratorSample *sample,
                                                  REDAWorker *worker, Add add)
{
    *reason = 0;
    if (JIX_LIKELY(!timestampNeeded(c, sample) && destinationNamed(c, guid) &&
                   !c->protection.submessageProtected)) {
        return add(reason);
    }
    return attemptMarked(c, reason, guid, sample, worker, add);
}

/* The flush of a full message and the second try in the continuation.
 * Out of line: a submessage mostly fits the message it is added to. */
template <typename Add>
__attribute__((noinline)) int retryAfterFlush(MIGGeneratorContext *c, int *reason,
                                              const MIGRtpsGuid *guid,
                                              const MIGGeneratorSample *sample,
                                              REDAWorker *worker, Add add)
{
    if (!MIGGeneratorContext_flush(c, worker)) {
        *reason = MIG_GENERATOR_REASON_FLUSH_FAILED;
        return 0;
    }
    return attempt(c, reason, guid, sample, worker, add);
}

/* Runs an entry with one flush and retry on reason 2.
 * Returns: 1 added; 0 with *reason as left by the last try, or reason 3
 * when the flush failed. */
template <typename Add>
inline int withRetry(MIGGeneratorContext *c, int *reason, const MIGRtpsGuid *guid,
                     const MIGGeneratorSample *sample, REDAWorker *worker, Add add)
{
    if (JIX_LIKELY(attempt(c, reason, guid, sample, worker, add))) return 1;
    if (*reason != MIG_GENERATOR_REASON_NO_SPACE) return 0;
    return retryAfterFlush(c, reason, guid, sample, worker, add);
}

/* A data form that failed: one that fit no message is dropped. Returns: 0. */
JIX_COLD __attribute__((noinline)) int dataFailed(MIGGeneratorContext *c, int reason,
                                                  const char *context)
{
    c->lastReason = reason;
    if (reason == MIG_GENERATOR_REASON_NO_SPACE ||
        reason == MIG_GENERATOR_REASON_FLUSH_FAILED) {
        MIGLog_logContext(JIX_LOG_BIT_EXCEPTION, MIG_SUBMODULE_MASK_GENERATOR,
                          context, &MIG_LOG_GENERATOR_SERIALIZE_BUFFER_SIZE_FAILURE);
        if (reason == MIG_GENERATOR_REASON_NO_SPACE) {
            c->lastReason = MIG_GENERATOR_REASON_TOO_LARGE;
            ++c->dropped;
        }
    }
    return 0;
}

/* The data forms' ending: a submessage that fit no message is dropped. */
inline int dataResult(MIGGeneratorContext *c, int ok, int reason, const char *context)
{
    if (JIX_LIKELY(ok)) {
        c->lastReason = 0;
        return 1;
    }
    return dataFailed(c, reason, context);
}

MIGRtpsGuid writerGuidOf(const MIGRtpsGuid *guid)
{
    return guid != nullptr ? *guid : MIGRtpsGuid{0, 0, 0, 0};
}

}  // namespace

namespace {

/* The encoders of DATA, DATA_SESSION and DATA_BATCH share one signature. */
typedef int (*DataEncoder)(MIGGeneratorContext *c, int *size, int *reason,
                           uint32_t readerId, uint32_t writerId,
                           const MIGGeneratorSample *sample, int index,
                           REDAWorker *worker);

/* A data form's first try failed with reason: one flush and retry when it
 * did not fit, then the ending. Out of line, so that the first try passes
 * nothing to it it does not need. */
__attribute__((noinline)) int dataRetry(MIGGeneratorContext *c, int *size, int reason,
                                        const MIGRtpsGuid *readerGuid, uint32_t writerId,
                                        const MIGGeneratorSample *sample, int index,
                                        REDAWorker *worker, DataEncoder encoder,
                                        const char *contextName)
{
    const uint32_t readerId = readerGuid != nullptr ? readerGuid->objectId : 0;
    int ok = 0;
    if (reason == MIG_GENERATOR_REASON_NO_SPACE) {
        ok = retryAfterFlush(c, &reason, readerGuid, sample, worker, [=](int *r) {
            return encoder(c, size, r, readerId, writerId, sample, index, worker);
        });
    }
    return dataResult(c, ok, reason, contextName);
}

/* The data forms' entry: withRetry's steps, the first try inline. */
inline int dataEntry(MIGGenerator *generator, int *size, const MIGRtpsGuid *readerGuid,
                     uint32_t writerId, const MIGGeneratorSample *sample, int index,
                     REDAWorker *worker, DataEncoder encoder, const char *contextName)
{
    MIGGeneratorContext *c = MIGGenerator_getContextI(generator, worker, contextName);
    if (JIX_UNLIKELY(c == nullptr)) return 0;
    if (size != nullptr) *size = 0;
    const uint32_t readerId = readerGuid != nullptr ? readerGuid->objectId : 0;
    int reason = 0;
    if (JIX_LIKELY(attempt(c, &reason, readerGuid, sample, worker, [=](int *r) {
            return encoder(c, size, r, readerId, writerId, sample, index, worker);
        }))) {
        c->lastReason = 0;
        return 1;
    }
    return dataRetry(c, size, reason, readerGuid, writerId, sample, index, worker, encoder,
                     contextName);
}

}  // namespace

JIX_HOT int MIGGenerator_addData(MIGGenerator *generator, int *size,
                         const MIGRtpsGuid *readerGuid, uint32_t writerId,
                         const MIGGeneratorSample *sample, int index,
                         REDAWorker *worker)
{
    return dataEntry(generator, size, readerGuid, writerId, sample, index, worker,
                     jix_generator_detail::encodeData, __func__);
}

int MIGGenerator_addDataSession(MIGGenerator *generator, int *size,
                                const MIGRtpsGuid *readerGuid,
                                uint32_t writerId,
                                const MIGGeneratorSample *sample, int index,
                                REDAWorker *worker)
{
    return dataEntry(generator, size, readerGuid, writerId, sample, index, worker,
                     MIGGeneratorContext_addDataSession, __func__);
}

int MIGGenerator_addDataBatch(MIGGenerator *generator, int *size,
                              const MIGRtpsGuid *readerGuid, uint32_t writerId,
                              const MIGGeneratorSample *sample, int index,
                              REDAWorker *worker)
{
    return dataEntry(generator, size, readerGuid, writerId, sample, index, worker,
                     MIGGeneratorContext_addDataBatch, __func__);
}

int MIGGenerator_addDataFrag(MIGGenerator *generator, int *size,
                             const MIGRtpsGuid *readerGuid, uint32_t writerId,
                             const MIGGeneratorSample *sample, int maxFragments,
                             int firstFragment, int fragmentSize,
                             int *fragmentsOut, int fragmentFormFlags,
                             int index, REDAWorker *worker)
{
    MIGGeneratorContext *c = MIGGenerator_getContextI(generator, worker, __func__);
    if (c == nullptr) return 0;
    if (size != nullptr) *size = 0;
    const uint32_t readerId = readerGuid != nullptr ? readerGuid->objectId : 0;
    int reason = 0;
    const int ok = withRetry(c, &reason, readerGuid, sample, worker, [=](int *r) {
        return MIGGeneratorContext_addDataFrag(c, size, readerId, writerId, sample,
                                               maxFragments, firstFragment,
                                               fragmentSize, r, fragmentsOut,
                                               fragmentFormFlags, index, worker);
    });
    c->lastReason = ok ? 0 : reason;
    if (!ok && (reason == MIG_GENERATOR_REASON_NO_SPACE ||
                reason == MIG_GENERATOR_REASON_FLUSH_FAILED)) {
        MIGLog_logContext(JIX_LOG_BIT_EXCEPTION, MIG_SUBMODULE_MASK_GENERATOR,
                          "MIGGenerator_addDataFrag_new",
                          &MIG_LOG_GENERATOR_SERIALIZE_BUFFER_SIZE_FAILURE);
    }
    return ok;
}

/* The control entry points share this shape. */
#define CONTROL_ENTRY(GUID, CALL)                                           \
    MIGGeneratorContext *c = MIGGenerator_getContextI(generator, worker,    \
                                                      __func__);            \
    if (c == nullptr) return 0;                                             \
    int reason = 0;                                                         \
    const int ok = withRetry(c, &reason, (GUID), nullptr, worker,           \
                             [=](int *r) { return (CALL); });               \
    c->lastReason = ok ? 0 : reason;                                        \
    return ok

int MIGGenerator_addHeartbeat(MIGGenerator *generator, uint8_t flags,
                              const MIGRtpsGuid *readerGuid, uint32_t writerId,
                              const REDASequenceNumber *firstSn,
                              const REDASequenceNumber *lastSn,
                              const REDASequenceNumber *firstVirtualSn,
                              const REDASequenceNumber *lastVirtualSn,
                              int count, int kind, REDAWorker *worker)
{
    /* An unknown kind writes nothing at all, not even the INFO_DST, and
     * fails without a reason. */
    if (kind < 1 || kind > 3) {
        MIGGeneratorContext *c = MIGGenerator_getContextI(generator, worker, __func__);
        if (c != nullptr) c->lastReason = 0;
        return 0;
    }
    const uint32_t readerId = readerGuid != nullptr ? readerGuid->objectId : 0;
    CONTROL_ENTRY(readerGuid,
                  MIGGeneratorContext_addHeartbeat(c, r, flags, readerId, writerId,
                                                   firstSn, lastSn, firstVirtualSn,
                                                   lastVirtualSn, count, kind,
                                                   worker));
}

int MIGGenerator_addHeartbeatFrag(MIGGenerator *generator, uint8_t flags,
                                  const MIGRtpsGuid *readerGuid,
                                  uint32_t writerId,
                                  const REDASequenceNumber *writerSn,
                                  uint32_t lastFragmentNum, int count,
                                  REDAWorker *worker)
{
    const uint32_t readerId = readerGuid != nullptr ? readerGuid->objectId : 0;
    CONTROL_ENTRY(readerGuid,
                  MIGGeneratorContext_addHeartbeatFrag(c, r, flags, readerId,
                                                       writerId, writerSn,
                                                       lastFragmentNum, count,
                                                       worker));
}

int MIGGenerator_addHeartbeatVirtual(MIGGenerator *generator, uint8_t flags,
                                     const MIGRtpsGuid *readerGuid,
                                     uint32_t writerId,
                                     MIGRtpsWriterInfoList *list,
                                     uint32_t count, REDAWorker *worker)
{
    const uint32_t readerId = readerGuid != nullptr ? readerGuid->objectId : 0;
    CONTROL_ENTRY(readerGuid,
                  MIGGeneratorContext_addHeartbeatVirtual(c, r, flags, readerId,
                                                          writerId, list, count,
                                                          worker));
}

int MIGGenerator_addGap(MIGGenerator *generator, int *size, uint8_t flags,
                        const MIGRtpsGuid *readerGuid, uint32_t writerId,
                        const REDASequenceNumber *gapStart,
                        const MIGRtpsBitmap *gapList, REDAWorker *worker)
{
    const uint32_t readerId = readerGuid != nullptr ? readerGuid->objectId : 0;
    CONTROL_ENTRY(readerGuid,
                  MIGGeneratorContext_addGap(c, size, r, flags, readerId, writerId,
                                             gapStart, gapList, worker));
}

int MIGGenerator_addAck(MIGGenerator *generator, int *size, uint8_t flags,
                        uint32_t readerId, const MIGRtpsGuid *writerGuid,
                        const MIGRtpsBitmap *set, int count, int kind,
                        REDAWorker *worker)
{
    const MIGRtpsGuid w = writerGuidOf(writerGuid);
    CONTROL_ENTRY(writerGuid,
                  MIGGeneratorContext_addAck(c, size, r, flags, readerId,
                                             w.objectId, set, count, kind,
                                             worker));
}

int MIGGenerator_addNackFrag(MIGGenerator *generator, uint8_t flags,
                             uint32_t readerId, const MIGRtpsGuid *writerGuid,
                             const REDASequenceNumber *writerSn,
                             const MIGRtpsFragmentBitmap *set, int count,
                             REDAWorker *worker)
{
    const MIGRtpsGuid w = writerGuidOf(writerGuid);
    CONTROL_ENTRY(writerGuid,
                  MIGGeneratorContext_addNackFrag(c, r, flags, readerId,
                                                  w.objectId, writerSn, set,
                                                  count, worker));
}

int MIGGenerator_addAppAck(MIGGenerator *generator, uint8_t flags,
                           uint32_t readerId, const MIGRtpsGuid *writerGuid,
                           MIGRtpsAppAck *ack, REDAWorker *worker)
{
    const MIGRtpsGuid w = writerGuidOf(writerGuid);
    CONTROL_ENTRY(writerGuid,
                  MIGGeneratorContext_addAppAck(c, nullptr, r, flags, readerId,
                                                w.objectId, ack, worker));
}

int MIGGenerator_addAppAckConf(MIGGenerator *generator, uint8_t flags,
                               const MIGRtpsGuid *readerGuid,
                               uint32_t writerId, MIGRtpsAppAck *ack,
                               REDAWorker *worker)
{
    const uint32_t readerId = readerGuid != nullptr ? readerGuid->objectId : 0;
    CONTROL_ENTRY(readerGuid,
                  MIGGeneratorContext_addAppAckConf(c, nullptr, r, flags,
                                                    readerId, writerId, ack,
                                                    worker));
}

int MIGGenerator_addInfoDestination(MIGGenerator *generator, uint8_t,
                                    const MIGRtpsGuid *destination,
                                    REDAWorker *worker)
{
    CONTROL_ENTRY(destination, (static_cast<void>(r), 1));
}
