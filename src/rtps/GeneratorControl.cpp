/* MIGGenerator control encoders. Each writes its whole submessage into the
 * encoding buffer in the message's byte order (E forced to it), entity ids
 * and GUIDs in network order, and adds no gather buffer; only an APP_ACK
 * too large for the encoding buffer enters the message from the caller's
 * body. INFO_TS and INFO_DST keep the context's state so they are written
 * only on a change. */
#include "rtps/GeneratorImpl.h"

#include "platform/Invariant.h"

using namespace jix_generator_detail;

namespace {

// HEARTBEAT and GAP compare their readerId with the first id, the ACKNACK family compares its
// writerId with the second. On a match the encoder records the receiver GUID in the context before
// the submessage is ended.
constexpr uint32_t ENTITYID_VOLATILE_SECURE_READER = 0xff0202c4u;
constexpr uint32_t ENTITYID_VOLATILE_SECURE_WRITER = 0xff0202c3u;

// Bitmap words to send, with numBits clamped to 0..256: 33 bits give (33 + 31) / 32 = 2 words, 300
// bits give 8. The size formulas and putBitmapBits both go through here, so the announced size and
// the octets written cannot drift apart.
int words(const MIGRtpsBitmap *set)
{
    const int n = set->numBits < 0 ? 0 : set->numBits > 256 ? 256 : set->numBits;
    return (n + 31) / 32;
}

void putBitmapBits(MIGGeneratorContext *c, const MIGRtpsBitmap *set)
{
    const int w = words(set);
    // The bit count is clamped exactly as in words(), a negative one going out as 0. A count above
    // 256 would announce more words than the loop below writes.
    put32(c, static_cast<uint32_t>(w == 0 ? 0 : (set->numBits > 256 ? 256 : set->numBits)));
    for (int i = 0; i < w; ++i) put32(c, set->bits[i]);
}

uint32_t ipv4Of(const uint8_t address[16])
{
    return (static_cast<uint32_t>(address[12]) << 24) |
           (static_cast<uint32_t>(address[13]) << 16) |
           (static_cast<uint32_t>(address[14]) << 8) | address[15];
}

int allZero(const uint8_t *p, int n)
{
    for (int i = 0; i < n; ++i) {
        if (p[i] != 0) return 0;
    }
    return 1;
}

// Closes a submessage that lies wholly in the encoding buffer. ok starts at 0, so the result is a
// failure unless MIGGeneratorContext_endSubmessage sets it. Encoders that track receiver state
// update it only after this returns 1.
int end(MIGGeneratorContext *c, int *reason, int size, REDAWorker *worker,
        const char *contextName)
{
    int ok = 0;
    MIGGeneratorContext_endSubmessage(c, &ok, reason, size, 0, worker,
                                      contextName);
    return ok;
}

void putGuid(MIGGeneratorContext *c, const MIGRtpsGuid *g)
{
    putBE32(c, g->hostId);
    putBE32(c, g->appId);
    putBE32(c, g->instanceId);
    putBE32(c, g->objectId);
}

}  // namespace

// Kind 1 neither writes nor reads the two virtual sequence numbers; kinds 2 and 3 need both
// pointers.
int MIGGeneratorContext_addHeartbeat(MIGGeneratorContext *c, int *reason,
                                     uint8_t flags, uint32_t readerId,
                                     uint32_t writerId,
                                     const REDASequenceNumber *firstSn,
                                     const REDASequenceNumber *lastSn,
                                     const REDASequenceNumber *firstVirtualSn,
                                     const REDASequenceNumber *lastVirtualSn,
                                     int count, int kind, REDAWorker *worker)
{
    static const uint32_t ids[4] = {0, 0x07, 0x19, 0x1b};
    // Tested before kind indexes ids, whose slot 0 is only a filler. *reason is left untouched on
    // this path.
    if (kind < 1 || kind > 3) return 0;
    // 4 header + 8 entity ids + 16 for two sequence numbers + 4 count = 32; the virtual pair adds
    // another 16. The size must match the puts below, because the header carrying it is written
    // before the body.
    const int size = kind == 1 ? 32 : 48;
    // The fit test comes before anything is written, so a failure leaves the message as it was and
    // the entry point can flush and retry. The two sizes are the octets added to the message and
    // those taken from the encoding buffer; the 0 is the number of extra gather buffers.
    if (!MIGGeneratorContext_fits(c, reason, size, size, 0, __func__)) return 0;
    // The context is given the sending entity: the writer here and for GAP, the reader for the
    // acknowledging submessages.
    beginSubmessage(c, writerId);
    putHeader(c, ids[kind], messageFlags(c, flags), size);
    putBE32(c, readerId);
    putBE32(c, writerId);
    putSn(c, firstSn);
    putSn(c, lastSn);
    if (kind != 1) {
        putSn(c, firstVirtualSn);
        putSn(c, lastVirtualSn);
    }
    put32(c, static_cast<uint32_t>(count));
    if (readerId == ENTITYID_VOLATILE_SECURE_READER) {
        MIGGeneratorContext_setCurrSubmessageReceiverGuid(c, readerId);
    }
    return end(c, reason, size, worker, __func__);
}

int MIGGeneratorContext_addHeartbeatFrag(MIGGeneratorContext *c, int *reason,
                                         uint8_t flags, uint32_t readerId,
                                         uint32_t writerId,
                                         const REDASequenceNumber *writerSn,
                                         uint32_t lastFragmentNum, int count,
                                         REDAWorker *worker)
{
    // 4 header + 8 entity ids + 8 writerSn + 4 last fragment number + 4 count.
    const int size = 28;
    if (!MIGGeneratorContext_fits(c, reason, size, size, 0, __func__)) return 0;
    beginSubmessage(c, writerId);
    putHeader(c, 0x13, messageFlags(c, flags), size);
    putBE32(c, readerId);
    putBE32(c, writerId);
    putSn(c, writerSn);
    put32(c, lastFragmentNum);
    put32(c, static_cast<uint32_t>(count));
    return end(c, reason, size, worker, __func__);
}

// Writes one of several layouts, chosen by the form flags that the size calculation puts into f.
// The list is walked through its own first/next position, so it must not be walked elsewhere
// during the call.
int MIGGeneratorContext_addHeartbeatVirtual(MIGGeneratorContext *c,
                                            int *reason, uint8_t flags,
                                            uint32_t readerId,
                                            uint32_t writerId,
                                            MIGRtpsWriterInfoList *list,
                                            uint32_t count, REDAWorker *worker)
{
    uint8_t f = flags;
    // Yields the size of the variable part and adds the form flags to f. Those same flags go into
    // the header and steer the branches below, so size, flags and body describe one layout. A
    // negative size ends the call before anything is written.
    const int content = MIGRtpsWriterInfoList_getSerializedSizeAndFlags(list, &f);
    if (content < 0) return 0;
    // The fixed 16 octets are the header, the two entity ids and the trailing count.
    const int size = 16 + content;
    if (!MIGGeneratorContext_fits(c, reason, size, size, 0, __func__)) return 0;
    beginSubmessage(c, writerId);
    char *start = c->write;
    putHeader(c, 0x1e, messageFlags(c, f), size);
    putBE32(c, readerId);
    putBE32(c, writerId);
    const int perGuid = (f & MIG_RTPS_HBV_FLAG_PER_VIRTUAL_GUID) != 0;
    const int several = (f & MIG_RTPS_HBV_FLAG_SEVERAL_WRITERS) != 0;
    const int none = (f & MIG_RTPS_HBV_FLAG_NO_VIRTUAL_WRITERS) != 0;
    // Without the per-GUID form one virtual GUID stands for the whole submessage and is written
    // once, ahead of the writers. It comes from the first virtual writer found; writers whose list
    // is empty are passed over.
    if (!perGuid && !none) {
        for (MIGRtpsWriterInfo *w = MIGRtpsWriterInfoList_getFirstWriterInfo(list);
             w != nullptr; w = MIGRtpsWriterInfoList_getNextWriterInfo(list)) {
            MIGRtpsVirtualWriterInfo *v = MIGRtpsWriterInfo_getFirstVirtualWriterInfo(w);
            if (v != nullptr) {
                putGuid(c, &v->virtualGuid);
                break;
            }
        }
    }
    // The writer count, and the object id before each writer, exist only in the several-writers
    // form. With a single writer, the writerId above already identifies it.
    if (several) {
        put32(c, static_cast<uint32_t>(
                     MIGRtpsWriterInfoList_getWriterInfoListSize(list)));
    }
    for (MIGRtpsWriterInfo *w = MIGRtpsWriterInfoList_getFirstWriterInfo(list);
         w != nullptr; w = MIGRtpsWriterInfoList_getNextWriterInfo(list)) {
        if (several) putBE32(c, w->writerGuid.objectId);
        if (!none) {
            put32(c, static_cast<uint32_t>(
                         MIGRtpsWriterInfo_getVirtualWriterInfoListSize(w)));
        }
        for (MIGRtpsVirtualWriterInfo *v = MIGRtpsWriterInfo_getFirstVirtualWriterInfo(w);
             v != nullptr; v = MIGRtpsWriterInfo_getNextVirtualWriterInfo(w)) {
            if (perGuid) putGuid(c, &v->virtualGuid);
            // Four sequence numbers make 32 octets per virtual writer, or 48 when its GUID
            // precedes them.
            putSn(c, &v->lastReceivedVirtualSn);
            putSn(c, &v->lastAvailableVirtualSn);
            putSn(c, &v->lastReceivedRtpsSn);
            putSn(c, &v->lastAvailableRtpsSn);
        }
    }
    put32(c, count);
    // The size was computed by the list's own function and is already in the header. A change to
    // the layout on one side only would make a receiver look for the next submessage at the wrong
    // place; this check catches it.
    JIX_INVARIANT(c->write - start == size);
    return end(c, reason, size, worker, __func__);
}

int MIGGeneratorContext_addAck(MIGGeneratorContext *c, int *sizeOut,
                               int *reason, uint8_t flags, uint32_t readerId,
                               uint32_t writerId, const MIGRtpsBitmap *set,
                               int count, int kind, REDAWorker *worker)
{
    static const uint32_t ids[4] = {0, 0x06, 0x17, 0x1a};
    // 4 header + 8 entity ids + 8 bitmap base + 4 bit count + 4 count = 28, plus the bitmap words:
    // a set of 40 bits needs 2 words, so 36 octets.
    const int size = 28 + 4 * words(set);
    // Reported before the fit test, so the caller learns the size even when the call fails.
    if (sizeOut != nullptr) *sizeOut = size;
    if (!MIGGeneratorContext_fits(c, reason, size, size, 0, __func__)) return 0;
    // An unknown kind must be stopped here, before it indexes ids and before beginSubmessage
    // changes the context.
    if (kind < 1 || kind > 3) {
        MIGLog_log(JIX_LOG_BIT_EXCEPTION, MIG_SUBMODULE_MASK_GENERATOR,
                   &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    beginSubmessage(c, readerId);
    putHeader(c, ids[kind], messageFlags(c, flags), size);
    putBE32(c, readerId);
    putBE32(c, writerId);
    MIGGeneratorContext_serializeBitmap(c, set);
    put32(c, static_cast<uint32_t>(count));
    if (writerId == ENTITYID_VOLATILE_SECURE_WRITER) {
        MIGGeneratorContext_setCurrSubmessageReceiverGuid(c, writerId);
    }
    return end(c, reason, size, worker, __func__);
}

int MIGGeneratorContext_addNackFrag(MIGGeneratorContext *c, int *reason,
                                    uint8_t flags, uint32_t readerId,
                                    uint32_t writerId,
                                    const REDASequenceNumber *writerSn,
                                    const MIGRtpsFragmentBitmap *set,
                                    int count, REDAWorker *worker)
{
    // The fragment bitmap's base takes 4 octets, not the 8 of a sequence number. That is why
    // serializeBitmap is not used here and the fixed part is 4 + 8 + 8 + 4 + 4 + 4 = 32.
    const int size = 32 + 4 * words(set);
    if (!MIGGeneratorContext_fits(c, reason, size, size, 0, __func__)) return 0;
    beginSubmessage(c, readerId);
    putHeader(c, 0x12, messageFlags(c, flags), size);
    putBE32(c, readerId);
    putBE32(c, writerId);
    putSn(c, writerSn);
    put32(c, set->base.low); /* the base fragment number: 4 octets */
    putBitmapBits(c, set);
    put32(c, static_cast<uint32_t>(count));
    return end(c, reason, size, worker, __func__);
}

int MIGGeneratorContext_addGap(MIGGeneratorContext *c, int *sizeOut,
                               int *reason, uint8_t flags, uint32_t readerId,
                               uint32_t writerId,
                               const REDASequenceNumber *gapStart,
                               const MIGRtpsBitmap *gapList,
                               REDAWorker *worker)
{
    // 4 header + 8 entity ids + 8 gapStart + 8 bitmap base + 4 bit count = 32, plus the bitmap
    // words. MIGGeneratorContext_addGapWithDestination repeats this formula for its joint fit
    // test, so the two must change together.
    const int size = 32 + 4 * words(gapList);
    if (sizeOut != nullptr) *sizeOut = size;
    if (!MIGGeneratorContext_fits(c, reason, size, size, 0, __func__)) return 0;
    beginSubmessage(c, writerId);
    putHeader(c, 0x08, messageFlags(c, flags), size);
    putBE32(c, readerId);
    putBE32(c, writerId);
    putSn(c, gapStart);
    MIGGeneratorContext_serializeBitmap(c, gapList);
    if (readerId == ENTITYID_VOLATILE_SECURE_READER) {
        MIGGeneratorContext_setCurrSubmessageReceiverGuid(c, readerId);
    }
    return end(c, reason, size, worker, __func__);
}

namespace {

/* An APP_ACK body that the encoding buffer cannot hold: a buffer view in
 * the message's byte order whose parts were all walked (writers of them,
 * size octets in all) enters the message as the caller's buffer, like a
 * sample's data, and must stay valid until the message is flushed. Its
 * octets are the copy's when laid out as the copy lays them out (zero
 * padding and reserved octets), as the reader queue's snapshot is.
 * Returns: 1 the view qualifies. */
int isSendableView(const MIGGeneratorContext *c, const MIGRtpsAppAck *ack,
                   uint32_t writers, int64_t size)
{
    // The view's octets go out unconverted, hence the byte order test. The last two comparisons
    // prove that the walk covered the whole buffer: one virtual writer with two intervals and no
    // responses gives size 16 + 24 + 40 = 80, so bufferLength must be 64. A walk that stopped
    // early fails one of them.
    return ack->list == nullptr && ack->isAppAck && ack->stream.buffer != nullptr &&
           (ack->stream.endian == JIX_CDR_LITTLE_ENDIAN) == (c->littleEndian != 0) &&
           writers == ack->virtualWriterCount && size == 16 + int64_t{ack->stream.bufferLength};
}

/* Writes the 16-octet head of the APP_ACK of size octets (header, reader
 * and writer ids, the count) and appends the view's parts by reference. */
int addAppAckByReference(MIGGeneratorContext *c, int *reason, uint8_t flags,
                         uint32_t readerId, uint32_t writerId, MIGRtpsAppAck *ack,
                         int size, REDAWorker *worker)
{
    // The whole size counts against the message, but only the 16-octet head against the encoding
    // buffer, and one more gather buffer is needed for the view.
    if (!MIGGeneratorContext_fits(c, reason, size, 16, 1,
                                  "MIGGeneratorContext_addAppAck")) {
        return 0;
    }
    beginSubmessage(c, readerId);
    putHeader(c, 0x1c, messageFlags(c, flags), size);
    putBE32(c, readerId);
    putBE32(c, writerId);
    put32(c, ack->virtualWriterCount);
    // Order matters: the head is first added to the current stretch of the encoding buffer, then
    // the view becomes the next gather element. messageLength grows by 16 + bufferLength, which
    // isSendableView has shown to equal size. Because the gather list is updated here, the
    // submessage is ended with 1 where end() passes 0.
    c->gather[c->gatherIndex].length += 16;
    c->messageLength += 16;
    ++c->gatherIndex;
    c->gather[c->gatherIndex] = {ack->stream.bufferLength, ack->stream.buffer};
    c->messageLength += ack->stream.bufferLength;
    int ok = 0;
    MIGGeneratorContext_endSubmessage(c, &ok, reason, size, 1, worker,
                                      "MIGGeneratorContext_addAppAck");
    return ok;
}

}  // namespace

// Walks the acknowledgement twice, once to size it and once to write it, so it must not change in
// between. A body that is too large for a fresh encoding buffer and qualifies as a view is sent by
// reference; otherwise it is copied.
int MIGGeneratorContext_addAppAck(MIGGeneratorContext *c, int *sizeOut,
                                  int *reason, uint8_t flags,
                                  uint32_t readerId, uint32_t writerId,
                                  MIGRtpsAppAck *ack, REDAWorker *worker)
{
    /* First the size: every interval of every virtual writer. */
    int64_t size = 16;
    uint32_t writers = 0;
    for (MIGRtpsAppAckPerVirtualWriter *e = MIGRtpsAppAck_getFirstVirtualWriter(ack);
         e != nullptr; e = MIGRtpsAppAck_getNextVirtualWriter(ack)) {
        // Per virtual writer: 16 GUID + 2 interval count + 2 length + 4 ackCycle.
        size += 24;
        ++writers;
        for (REDASequenceNumberInterval *iv = MIGRtpsAppAckPerVirtualWriter_getFirstInterval(e);
             iv != nullptr; iv = MIGRtpsAppAckPerVirtualWriter_getNextInterval(e)) {
            const int64_t response = iv->userDataValid ? iv->userData.length : 0;
            // Per interval: 16 for two sequence numbers, 2 single octets and a 2-octet response
            // length, then the response rounded up to a multiple of 4. A 5-octet response takes 8,
            // so the interval takes 28. The writing pass pads the same way.
            size += 20 + ((response + 3) & ~int64_t{3});
        }
    }
    // The sum is kept in 64 bits and capped here, so a huge acknowledgement becomes the largest
    // int instead of wrapping to a small size that would seem to fit.
    if (size > 0x7FFFFFFF) size = 0x7FFFFFFF;
    if (sizeOut != nullptr) *sizeOut = static_cast<int>(size);
    /* Copied, it would not fit even a fresh message's encoding buffer
     * after its CRC and INFO_DST: many intervals, long responses. */
    const int64_t freshRoom = c->bufferSize - 16 - (c->crcEnabled ? 12 : 0);
    // With bufferSize 8192 and the CRC enabled, the room is 8192 - 16 - 12 = 8164: a size of 8164
    // is still copied, 8168 goes by reference if the view qualifies. One that does not qualify
    // falls through to the ordinary fit test.
    if (JIX_UNLIKELY(size > freshRoom) && isSendableView(c, ack, writers, size)) {
        return addAppAckByReference(c, reason, flags, readerId, writerId, ack,
                                    static_cast<int>(size), worker);
    }
    if (!MIGGeneratorContext_fits(c, reason, static_cast<int>(size),
                                  static_cast<int>(size), 0, __func__)) {
        return 0;
    }
    beginSubmessage(c, readerId);
    putHeader(c, 0x1c, messageFlags(c, flags), static_cast<int>(size));
    putBE32(c, readerId);
    putBE32(c, writerId);
    // The count from the sizing walk, so it agrees with the entries written below.
    put32(c, writers);
    for (MIGRtpsAppAckPerVirtualWriter *e = MIGRtpsAppAck_getFirstVirtualWriter(ack);
         e != nullptr; e = MIGRtpsAppAck_getNextVirtualWriter(ack)) {
        putGuid(c, &e->virtualGuid);
        char *countAt = c->write;
        // Placeholder for the interval count, which is known only after the intervals have been
        // walked; both 16-bit fields are patched below.
        put16(c, 0);
        char *lengthAt = c->write;
        put16(c, 0); /* L, patched below */
        uint32_t intervals = 0;
        for (REDASequenceNumberInterval *iv = MIGRtpsAppAckPerVirtualWriter_getFirstInterval(e);
             iv != nullptr; iv = MIGRtpsAppAckPerVirtualWriter_getNextInterval(e)) {
            ++intervals;
            putSn(c, &iv->first);
            putSn(c, &iv->last);
            put8(c, 0);
            const int present = iv->userDataValid != 0;
            // This octet is 1 when the interval carries no user data and 0 when it does; without
            // user data the response length is written as 0.
            put8(c, present ? 0 : 1);
            const int32_t response = present ? iv->userData.length : 0;
            put16(c, static_cast<uint32_t>(response));
            if (response > 0) {
                std::memcpy(c->write, iv->userData.pointer, static_cast<size_t>(response));
                c->write += response;
                // Octets up to the next multiple of 4: a 5-octet response gets 3, an 8-octet one
                // gets 0. They are zeroed because the encoding buffer may hold old content.
                const int pad = (4 - response % 4) % 4;
                std::memset(c->write, 0, static_cast<size_t>(pad));
                c->write += pad;
            }
        }
        put32(c, e->ackCycle);
        char *after = c->write;
        // The write position is moved back so that put16 patches both fields in the message's byte
        // order, then restored. The length counts what follows it, ackCycle included: one interval
        // without a response gives 20 + 4 = 24.
        c->write = countAt;
        put16(c, intervals);
        put16(c, static_cast<uint32_t>(after - lengthAt - 2));
        c->write = after;
    }
    return end(c, reason, static_cast<int>(size), worker, __func__);
}

// Writes only the GUID and ackCycle of each virtual writer, no intervals. The number of entries
// comes from the list or from the view's own count, not from a walk, so the walk can turn out
// shorter.
int MIGGeneratorContext_addAppAckConf(MIGGeneratorContext *c, int *sizeOut,
                                      int *reason, uint8_t flags,
                                      uint32_t readerId, uint32_t writerId,
                                      MIGRtpsAppAck *ack, REDAWorker *worker)
{
    const int n = ack->list != nullptr ? REDAInlineList_getSize(ack->list)
                                       : static_cast<int>(ack->virtualWriterCount);
    // 16 for header, entity ids and count, then 16 GUID + 4 ackCycle per writer: three writers
    // give 76.
    const int size = 16 + 20 * n;
    if (sizeOut != nullptr) *sizeOut = size;
    if (!MIGGeneratorContext_fits(c, reason, size, size, 0, __func__)) return 0;
    // Both values are saved before beginSubmessage, so the rollback below returns to the state
    // before this submessage.
    char *start = c->write;
    const uint32_t entityBefore = c->entityId;
    beginSubmessage(c, writerId);
    putHeader(c, 0x1d, messageFlags(c, flags), size);
    putBE32(c, readerId);
    putBE32(c, writerId);
    put32(c, static_cast<uint32_t>(n));
    MIGRtpsAppAckPerVirtualWriter *e = MIGRtpsAppAck_getFirstVirtualWriter(ack);
    for (int i = 0; i < n; ++i) {
        // The header and the count already promise n entries, so a walk that ends early cannot be
        // sent as it stands; the whole submessage is taken back.
        if (e == nullptr) {
            MIGLog_log(JIX_LOG_BIT_WARN, MIG_SUBMODULE_MASK_GENERATOR,
                       &JIX_LOG_GET_FAILURE_s,
                       i == 0 ? "first virtual writer" : "next virtual writer");
            /* not completed: nothing of it stays, not even its entity,
             * which the protection of the next submessages may read */
            c->write = start;
            c->entityId = entityBefore;
            c->swap = c->littleEndian ? 0 : 1;
            return 0;
        }
        putGuid(c, &e->virtualGuid);
        put32(c, e->ackCycle);
        e = MIGRtpsAppAck_getNextVirtualWriter(ack);
    }
    return end(c, reason, size, worker, __func__);
}

// Writes the timestamp without comparing it to the one in the context; INFO_DST, by contrast,
// makes that comparison itself. With flag 0x02 time is not read.
int MIGGeneratorContext_addInfoTimestamp(MIGGeneratorContext *c, int *sizeOut,
                                         int *reason, uint8_t flags,
                                         const JIXNtpTime *time,
                                         REDAWorker *worker)
{
    const int invalidate = (flags & 0x02) != 0;
    const int size = invalidate ? 4 : 12;
    if (sizeOut != nullptr) *sizeOut = size;
    if (!MIGGeneratorContext_fits(c, reason, size, size, 0, __func__)) return 0;
    // Passing the current entity id back in keeps the context's entity unchanged by a submessage
    // that belongs to no endpoint. The other INFO submessages and PAD do the same.
    beginSubmessage(c, c->entityId);
    put8(c, 0x09);
    put8(c, messageFlags(c, flags));
    // RTPS reads a zero length as "to the end of the message" except in INFO_TS and PAD, where it
    // means an empty body. The 4-octet invalidating form can therefore be followed by more
    // submessages.
    put16(c, invalidate ? 0u : 8u);
    if (!invalidate) {
        put32(c, static_cast<uint32_t>(time->sec));
        put32(c, time->frac);
    }
    if (!end(c, reason, size, worker, __func__)) return 0;
    // Updated only after the submessage was ended successfully. Recording it earlier would make
    // the context claim a timestamp that the message may not contain.
    if (invalidate) {
        c->timestampValid = 0;
    } else {
        c->timestamp = *time;
        c->timestampValid = 1;
    }
    return 1;
}

int MIGGeneratorContext_addInfoDestination(MIGGeneratorContext *c, int *sizeOut,
                                           int *reason, uint8_t flags,
                                           const uint32_t prefix[3],
                                           REDAWorker *worker)
{
    // Reports 16 even when the prefix is already current and nothing is written, so it is not a
    // measure of octets added.
    if (sizeOut != nullptr) *sizeOut = 16;
    // Receivers keep the destination until another INFO_DST, so an equal prefix needs no
    // submessage. This also makes a repeated call harmless after a successful one.
    if (std::memcmp(prefix, c->destPrefix, sizeof c->destPrefix) == 0) return 1;
    if (!MIGGeneratorContext_fits(c, reason, 16, 16, 0, __func__)) return 0;
    beginSubmessage(c, c->entityId);
    putHeader(c, 0x0e, messageFlags(c, flags), 16);
    for (int i = 0; i < 3; ++i) putBE32(c, prefix[i]);
    if (!end(c, reason, 16, worker, __func__)) return 0;
    std::memcpy(c->destPrefix, prefix, sizeof c->destPrefix);
    return 1;
}

void MIGGeneratorContext_serializeBitmap(MIGGeneratorContext *c,
                                         const MIGRtpsBitmap *set)
{
    putSn(c, &set->base);
    putBitmapBits(c, set);
}

// Keeps an INFO_DST and its GAP in the same message. A null or all-zero prefix means no particular
// destination, and only the GAP is written.
int MIGGeneratorContext_addGapWithDestination(MIGGeneratorContext *c,
                                              int *reason, uint8_t flags,
                                              const uint32_t prefix[3],
                                              uint32_t readerId,
                                              uint32_t writerId,
                                              const REDASequenceNumber *gapStart,
                                              const MIGRtpsBitmap *gapList,
                                              REDAWorker *worker)
{
    const int withDestination = prefix != nullptr && (prefix[0] | prefix[1] | prefix[2]) != 0;
    const int gapSize = 32 + 4 * words(gapList);
    // The 16 octets are reserved even when the prefix turns out to be current. The test can then
    // ask for slightly more room than is used, but never for less.
    const int size = gapSize + (withDestination ? 16 : 0);
    /* One fit test for both, so the INFO_DST never stays without its GAP. */
    if (!MIGGeneratorContext_fits(c, reason, size, size, 0, __func__)) return 0;
    if (withDestination) {
        // The INFO_DST gets only the byte order flag; the caller's flags belong to the GAP.
        const uint8_t e = static_cast<uint8_t>(c->littleEndian ? 1 : 0);
        if (std::memcmp(prefix, c->destPrefix, sizeof c->destPrefix) != 0) {
            beginSubmessage(c, c->entityId);
            putHeader(c, 0x0e, e, 16);
            for (int i = 0; i < 3; ++i) putBE32(c, prefix[i]);
            if (!end(c, reason, 16, worker, __func__)) return 0;
            std::memcpy(c->destPrefix, prefix, sizeof c->destPrefix);
        }
    }
    return MIGGeneratorContext_addGap(c, nullptr, reason, flags, readerId, writerId,
                                      gapStart, gapList, worker);
}

// An INFO_SRC also resets what receivers hold: the multicast reply locator and the unicast port go
// to zero, and the timestamp becomes invalid. The stored state is brought to the same point
// afterwards.
int MIGGeneratorContext_addInfoSource(MIGGeneratorContext *c, int *reason,
                                      uint8_t flags, const uint8_t address[16],
                                      uint16_t version, uint16_t vendorId,
                                      const uint32_t prefix[3],
                                      REDAWorker *worker)
{
    // Skipping is allowed only if the submessage would change nothing at all. Equal source fields
    // are not enough: while a timestamp is valid, or a reply port or multicast address is set, it
    // must still be written for its resetting effect.
    if (std::memcmp(prefix, c->sourcePrefix, sizeof c->sourcePrefix) == 0 &&
        version == c->sourceVersion && vendorId == c->sourceVendorId &&
        std::memcmp(address, c->unicastReplyAddress, 16) == 0 &&
        c->unicastReplyPort == 0 && allZero(c->multicastReplyAddress, 16) &&
        c->multicastReplyPort == 0 && !c->timestampValid) {
        return 1;
    }
    if (!MIGGeneratorContext_fits(c, reason, 24, 24, 0, __func__)) return 0;
    beginSubmessage(c, c->entityId);
    putHeader(c, 0x0c, messageFlags(c, flags), 24);
    put32(c, ipv4Of(address));
    putBE16(c, version);
    putBE16(c, vendorId);
    for (int i = 0; i < 3; ++i) putBE32(c, prefix[i]);
    if (!end(c, reason, 24, worker, __func__)) return 0;
    std::memcpy(c->sourcePrefix, prefix, sizeof c->sourcePrefix);
    c->sourceVersion = version;
    c->sourceVendorId = vendorId;
    std::memcpy(c->unicastReplyAddress, address, 16);
    c->unicastReplyPort = 0;
    std::memset(c->multicastReplyAddress, 0, 16);
    c->multicastReplyPort = 0;
    // Data added after this needs a new INFO_TS if it is to carry a timestamp.
    c->timestampValid = 0;
    return 1;
}

// Flag 0x02 selects the form with a multicast locator (20 octets instead of 12); without it the
// multicast arguments are not read.
int MIGGeneratorContext_addInfoReply(MIGGeneratorContext *c, int *reason,
                                     uint8_t flags, const uint8_t unicast[16],
                                     uint32_t unicastPort,
                                     const uint8_t multicast[16],
                                     uint32_t multicastPort,
                                     REDAWorker *worker)
{
    const int withMulticast = (flags & 0x02) != 0;
    // Leaving out the multicast locator clears the one a receiver holds. Without the flag, the
    // state is therefore the same only when the stored multicast address and port are already
    // zero.
    const int same =
        std::memcmp(unicast, c->unicastReplyAddress, 16) == 0 &&
        unicastPort == c->unicastReplyPort &&
        (withMulticast ? std::memcmp(multicast, c->multicastReplyAddress, 16) == 0 &&
                             multicastPort == c->multicastReplyPort
                       : allZero(c->multicastReplyAddress, 16) && c->multicastReplyPort == 0);
    if (same) return 1;
    /* Only the IPv4 form is written; a 16-octet unicast address has no
     * settled layout here and is refused rather than sent truncated. */
    if (!allZero(unicast, 12)) return 0;
    const int size = withMulticast ? 20 : 12;
    if (!MIGGeneratorContext_fits(c, reason, size, size, 0, __func__)) return 0;
    beginSubmessage(c, c->entityId);
    putHeader(c, 0x0d, messageFlags(c, flags), size);
    put32(c, ipv4Of(unicast));
    put32(c, unicastPort);
    if (withMulticast) {
        put32(c, ipv4Of(multicast));
        put32(c, multicastPort);
    }
    if (!end(c, reason, size, worker, __func__)) return 0;
    /* The receiver's state after it: an all-zero address leaves the one
     * in place, the port is always taken. */
    if (!allZero(unicast, 16)) std::memcpy(c->unicastReplyAddress, unicast, 16);
    c->unicastReplyPort = unicastPort;
    // Mirrors that clearing; keeping the old multicast values would make a later comparison skip a
    // submessage that is needed.
    if (withMulticast) {
        std::memcpy(c->multicastReplyAddress, multicast, 16);
        c->multicastReplyPort = multicastPort;
    } else {
        std::memset(c->multicastReplyAddress, 0, 16);
        c->multicastReplyPort = 0;
    }
    return 1;
}

int MIGGeneratorContext_addInfoReplyIpv6() { return 1; }

int MIGGeneratorContext_addPad(MIGGeneratorContext *c, int *reason,
                               uint8_t flags, int n, REDAWorker *worker)
{
    // n has to fit the 16-bit length field, and the bound also keeps 4 + n from overflowing. Zero
    // is valid and gives a bare 4-octet header.
    if (n < 0 || n > 0xFFFF) return 0;
    const int size = 4 + n;
    if (!MIGGeneratorContext_fits(c, reason, size, size, 0, __func__)) return 0;
    beginSubmessage(c, c->entityId);
    put8(c, 0x01);
    put8(c, messageFlags(c, flags));
    put16(c, static_cast<uint32_t>(n));
    std::memset(c->write, 0, static_cast<size_t>(n));
    c->write += n;
    return end(c, reason, size, worker, __func__);
}

// Makes no fit test and assigns the current gather element outright, so it needs 12 free octets in
// the encoding buffer and a current element without content.
void MIGGeneratorContext_addCrc(MIGGeneratorContext *c)
{
    /* Its own gather buffer, right after the header; the length and CRC
     * words are filled by the flush. */
    c->gather[c->gatherIndex] = {12, c->write};
    put8(c, 0x80);
    put8(c, c->littleEndian ? 1 : 0);
    put16(c, 8);
    put32(c, 0);
    put32(c, 0);
    c->messageLength += 12;
    ++c->gatherIndex;
    // Opens an empty element at the new write position, so that following submessages extend this
    // one and the CRC's element stays exactly 12 octets long.
    c->gather[c->gatherIndex] = {0, c->write};
}
