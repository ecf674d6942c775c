/* MIGGenerator internals shared by Generator.cpp (core), GeneratorData.cpp
 * (data encoders), GeneratorControl.cpp (control encoders) and
 * GeneratorEntry.cpp (entry points). Include only from those files.
 * Layer: rtps. Threads: a context belongs to its worker's thread. */
#ifndef RTPS_GENERATORIMPL_H
#define RTPS_GENERATORIMPL_H

#include "rtps/Generator.h"

#include "rtps/MigLog.h"

#include "platform/BranchHint.h"

#include <atomic>
#include <cstring>

/* The fields every begin and finish reads come first, in one cache line
 * on 64-bit hosts: the corruption duration, the contexts, the sender and
 * the property's hook. */
struct MIGGenerator {
    uint32_t prefix[3];                    /* host, app, instance id */
    /* The corruption window, written by any worker without a lock. */
    std::atomic<int32_t> corruptionDuration;
    REDAObjectPerWorker *contextPerWorker; /* owned */
    JIXNetioSender *sender;                /* not owned */
    MIGGeneratorProperty property;         /* by value */
    REDAWorkerFactory *factory;            /* not owned */
    JIXClock *clock;                       /* not owned; may be NULL */
    char header[20];                       /* "RTPS" template */
    char extHeader[20];                    /* "RTPX" template */
    std::atomic<int32_t> windowStartSec;
    std::atomic<uint32_t> windowStartFrac;
};

/* Destination sets a context remembers the capability of, at most. */
constexpr int MIG_GENERATOR_CAPABILITY_DESTINATIONS_MAX = 8;

/* A context's last least common capability: valid for the same sender,
 * the same group (or an array of the same references) while the sender's
 * capability stamp is unchanged. The array comes last: a begin mostly
 * reads its first reference only. */
struct MIGGeneratorCapabilityCache {
    int32_t valid = 0;
    int32_t destinationCount = 0;
    const JIXNetioSender *sender = nullptr;      /* not owned */
    const JIXNetioDestinationGroup *group = nullptr; /* not owned, or NULL */
    uint32_t stamp = 0;
    int32_t messageSizeMax = 0;
    int32_t gatherCountMax = 0;
    REDAWeakReference destinations[MIG_GENERATOR_CAPABILITY_DESTINATIONS_MAX] = {};
};

/* The message under construction of one worker. Owned by the generator
 * (one per worker); owns its buffers. What every message reads or writes
 * comes first, then the capability cache and the route memo; what only
 * protection or the corruption test hook use, last. */
struct MIGGeneratorContext {
    MIGGenerator *generator;               /* not owned */
    uint32_t prefix[3];
    JIXNetioSender *sender;                /* not owned; the sender of the
                                              message begun: its group's,
                                              else the generator's */
    VEXA_Transport_Buffer *gather;         /* owned; capacity entries */
    int32_t capacity;                      /* maxGatherBufferCount + 1 */
    char *buffer;                          /* owned encoding buffer */
    int32_t bufferSize;
    JIXNetioDestinationGroup *group;       /* not owned, or NULL */
    const REDAWeakReference *destinations; /* not owned, or NULL */
    int32_t destinationCount;
    int32_t gatherLimit;
    int32_t messageSizeLimit;
    int32_t crcEnabled;
    int32_t crcCorruption;
    uint16_t sourceVersion;
    uint16_t sourceVendorId;
    uint32_t sourcePrefix[3];
    uint32_t destPrefix[3];                /* zero: unknown */
    uint8_t unicastReplyAddress[16];
    uint32_t unicastReplyPort;
    uint8_t multicastReplyAddress[16];
    uint32_t multicastReplyPort;
    JIXNtpTime timestamp;
    int32_t timestampValid;
    int32_t littleEndian;                  /* E of the message */
    int32_t swap;                          /* write byte-reversed */
    char *write;                           /* next free encoding octet */
    int32_t messageLength;                 /* octets, header included */
    int32_t gatherIndex;                   /* the current gather buffer */
    int32_t firstIndex;                    /* first gather buffer after the
                                              header (and the CRC) */
    int32_t pristine;                      /* 1: the message state is as the
                                              last reset left it (no
                                              submessage begun since) */
    int32_t transportPriority;
    MIGGeneratorProtection protection;     /* copied at begin */
    MIGGeneratorEncodeHook *hook;          /* copied at begin */
    int32_t protectedLength;
    char *submessageBuffer;                /* owned, or NULL */
    char *submessageStart;                 /* current submessage */
    int32_t submessageGatherStart;
    uint32_t entityId;                     /* sender entity of the current */
    MIGRtpsGuid receiverGuid;
    int32_t protectedCount;
    char *corruptionPoint;                 /* into a payload, or NULL */
    int32_t lastReason;
    MIGGeneratorCapabilityCache capability;
    JIXNetioSenderRouteMemo route = {};    /* the sender's memo of the last
                                              destination set's sends */
    VEXA_Transport_Buffer *protectedList;  /* owned, or NULL */
    REDABuffer transformed;                /* owned message buffer or NULL */
    VEXA_Transport_Buffer *sendList;       /* owned; capacity + 2, for a
                                              corrupted private copy */
    uint8_t corruptedOctet;                /* the inverted copy */
    int64_t dropped; /* written and read by the owning worker only */
};

/* Log records of the generator. */
extern const JIXLogMessageRecord MIG_LOG_GENERATOR_SERIALIZE_ASSERT_SPACE_FAILURE;
extern const JIXLogMessageRecord MIG_LOG_GENERATOR_SERIALIZE_BUFFER_SIZE_FAILURE;
extern const JIXLogMessageRecord MIG_LOG_GENERATOR_ENCODE_RTPS_MESSAGE_FAILURE;
extern const JIXLogMessageRecord MIG_LOG_GENERATOR_ENCODE_SUBMESSAGE_FAILURE;
extern const JIXLogMessageRecord MIG_LOG_FRAGMENTED_ENCODE_FAILURE_dd;

/* Logs the missing context of a worker under contextName. Returns: NULL. */
JIX_COLD MIGGeneratorContext *MIGGenerator_contextMissing(const char *contextName);

/* Returns: the worker's context (made on its first use), or NULL (logged
 * under contextName). Inline: every entry point asks. */
inline MIGGeneratorContext *MIGGenerator_getContextI(MIGGenerator *generator, REDAWorker *worker,
                                                     const char *contextName)
{
    MIGGeneratorContext *c = static_cast<MIGGeneratorContext *>(
        REDAWorker_assertObject(worker, generator->contextPerWorker));
    return JIX_LIKELY(c != nullptr) ? c : MIGGenerator_contextMissing(contextName);
}

/* Closes the gather stretch of a submessage of size octets: a new open
 * stretch after caller buffers, else the octets join the open one. */
inline void MIGGeneratorContext_closeStretch(MIGGeneratorContext *c, int size, int newBuffer)
{
    if (newBuffer) {
        ++c->gatherIndex;
        c->gather[c->gatherIndex] = {0, c->write};
    } else {
        c->gather[c->gatherIndex].length += size;
        c->messageLength += size;
    }
}

/* Ends the current submessage of size octets (see Generator.cpp): every
 * case, the protected and the oversized ones included. Cold: without
 * submessage protection only a submessage past 64 KiB comes here. */
JIX_COLD void MIGGeneratorContext_endSubmessageAny(MIGGeneratorContext *c, int *ok,
                                          int *reason, int size, int newBuffer,
                                          REDAWorker *worker,
                                          const char *contextName);

/* Ends the current submessage of size octets. newBuffer: the encoder
 * appended caller buffers. The plain case (no submessage protection, at
 * most 64 KiB) is done here, in the encoder's frame. */
inline void MIGGeneratorContext_endSubmessage(MIGGeneratorContext *c, int *ok,
                                              int *reason, int size, int newBuffer,
                                              REDAWorker *worker,
                                              const char *contextName)
{
    if (JIX_UNLIKELY(c->protection.submessageProtected || size > 65536)) {
        MIGGeneratorContext_endSubmessageAny(c, ok, reason, size, newBuffer, worker,
                                             contextName);
        return;
    }
    MIGGeneratorContext_closeStretch(c, size, newBuffer);
    *ok = 1;
    c->swap = c->littleEndian ? 0 : 1;
}
/* Sends what is pending and starts a continuation. Returns: 1/0. */
int MIGGeneratorContext_flush(MIGGeneratorContext *c, REDAWorker *worker);
/* Returns: 1 when an INFO_TS is needed (flags 2: invalidate). */
inline int MIGGeneratorContext_needInfoTimestamp(MIGGeneratorContext *c, int infoTsFlags,
                                                 const JIXNtpTime *time)
{
    if (infoTsFlags & 0x02) return c->timestampValid ? 1 : 0;
    if (!c->timestampValid) return 1;
    return c->timestamp.sec != time->sec || c->timestamp.frac != time->frac;
}
/* Sets the receiver GUID from the INFO_DST state and entityId. */
void MIGGeneratorContext_setCurrSubmessageReceiverGuid(MIGGeneratorContext *c,
                                                       uint32_t entityId);

/* Refuses a submessage that does not fit: *reason 2, logged at 0x10.
 * Returns: 0. */
JIX_COLD int MIGGeneratorContext_refuseFit(int *reason, const char *contextName);

/* The fit rule. Returns: 1, or 0 with *reason 2 (logged at 0x10). */
inline int MIGGeneratorContext_fits(MIGGeneratorContext *c, int *reason, int size,
                                    int encodingOctets, int addedBuffers,
                                    const char *contextName)
{
    const int64_t room = static_cast<int64_t>(c->messageSizeLimit) - c->messageLength;
    const int64_t bufferLeft = c->bufferSize - (c->write - c->buffer);
    if (JIX_LIKELY(room >= size && bufferLeft >= encodingOctets &&
                   c->gatherIndex + addedBuffers < c->gatherLimit &&
                   c->protectedCount + addedBuffers < c->gatherLimit)) {
        return 1;
    }
    return MIGGeneratorContext_refuseFit(reason, contextName);
}

/* Encoders (GeneratorData.cpp, GeneratorControl.cpp). */
int MIGGeneratorContext_addData(MIGGeneratorContext *c, int *size, int *reason,
                                uint32_t readerId, uint32_t writerId,
                                const MIGGeneratorSample *sample, int index,
                                REDAWorker *worker);
int MIGGeneratorContext_addDataSession(MIGGeneratorContext *c, int *size,
                                       int *reason, uint32_t readerId,
                                       uint32_t writerId,
                                       const MIGGeneratorSample *sample,
                                       int index, REDAWorker *worker);
int MIGGeneratorContext_addDataBatch(MIGGeneratorContext *c, int *size,
                                     int *reason, uint32_t readerId,
                                     uint32_t writerId,
                                     const MIGGeneratorSample *sample,
                                     int index, REDAWorker *worker);
int MIGGeneratorContext_addDataFrag(MIGGeneratorContext *c, int *size,
                                    uint32_t readerId, uint32_t writerId,
                                    const MIGGeneratorSample *sample,
                                    int maxFragments, int firstFragment,
                                    int fragmentSize, int *reason,
                                    int *fragmentsOut, int fragmentFormFlags,
                                    int index, REDAWorker *worker);
int MIGGeneratorContext_addHeartbeat(MIGGeneratorContext *c, int *reason,
                                     uint8_t flags, uint32_t readerId,
                                     uint32_t writerId,
                                     const REDASequenceNumber *firstSn,
                                     const REDASequenceNumber *lastSn,
                                     const REDASequenceNumber *firstVirtualSn,
                                     const REDASequenceNumber *lastVirtualSn,
                                     int count, int kind, REDAWorker *worker);
int MIGGeneratorContext_addHeartbeatFrag(MIGGeneratorContext *c, int *reason,
                                         uint8_t flags, uint32_t readerId,
                                         uint32_t writerId,
                                         const REDASequenceNumber *writerSn,
                                         uint32_t lastFragmentNum, int count,
                                         REDAWorker *worker);
int MIGGeneratorContext_addHeartbeatVirtual(MIGGeneratorContext *c,
                                            int *reason, uint8_t flags,
                                            uint32_t readerId,
                                            uint32_t writerId,
                                            MIGRtpsWriterInfoList *list,
                                            uint32_t count, REDAWorker *worker);
int MIGGeneratorContext_addAck(MIGGeneratorContext *c, int *size, int *reason,
                               uint8_t flags, uint32_t readerId,
                               uint32_t writerId, const MIGRtpsBitmap *set,
                               int count, int kind, REDAWorker *worker);
int MIGGeneratorContext_addNackFrag(MIGGeneratorContext *c, int *reason,
                                    uint8_t flags, uint32_t readerId,
                                    uint32_t writerId,
                                    const REDASequenceNumber *writerSn,
                                    const MIGRtpsFragmentBitmap *set,
                                    int count, REDAWorker *worker);
int MIGGeneratorContext_addGap(MIGGeneratorContext *c, int *size, int *reason,
                               uint8_t flags, uint32_t readerId,
                               uint32_t writerId,
                               const REDASequenceNumber *gapStart,
                               const MIGRtpsBitmap *gapList,
                               REDAWorker *worker);
int MIGGeneratorContext_addAppAck(MIGGeneratorContext *c, int *size,
                                  int *reason, uint8_t flags,
                                  uint32_t readerId, uint32_t writerId,
                                  MIGRtpsAppAck *ack, REDAWorker *worker);
int MIGGeneratorContext_addAppAckConf(MIGGeneratorContext *c, int *size,
                                      int *reason, uint8_t flags,
                                      uint32_t readerId, uint32_t writerId,
                                      MIGRtpsAppAck *ack, REDAWorker *worker);
int MIGGeneratorContext_addInfoTimestamp(MIGGeneratorContext *c, int *size,
                                         int *reason, uint8_t flags,
                                         const JIXNtpTime *time,
                                         REDAWorker *worker);
int MIGGeneratorContext_addInfoDestination(MIGGeneratorContext *c, int *size,
                                           int *reason, uint8_t flags,
                                           const uint32_t prefix[3],
                                           REDAWorker *worker);
int MIGGeneratorContext_addGapWithDestination(MIGGeneratorContext *c,
                                              int *reason, uint8_t flags,
                                              const uint32_t prefix[3],
                                              uint32_t readerId,
                                              uint32_t writerId,
                                              const REDASequenceNumber *gapStart,
                                              const MIGRtpsBitmap *gapList,
                                              REDAWorker *worker);
int MIGGeneratorContext_addInfoSource(MIGGeneratorContext *c, int *reason,
                                      uint8_t flags, const uint8_t address[16],
                                      uint16_t version, uint16_t vendorId,
                                      const uint32_t prefix[3],
                                      REDAWorker *worker);
/* Writes INFO_REPLY_IP4 for an IPv4 unicast address (first 12 octets
 * zero); any other unicast address is refused (0, no reason). */
int MIGGeneratorContext_addInfoReply(MIGGeneratorContext *c, int *reason,
                                     uint8_t flags, const uint8_t unicast[16],
                                     uint32_t unicastPort,
                                     const uint8_t multicast[16],
                                     uint32_t multicastPort,
                                     REDAWorker *worker);
/* Takes nothing and returns 1. */
int MIGGeneratorContext_addInfoReplyIpv6();
int MIGGeneratorContext_addPad(MIGGeneratorContext *c, int *reason,
                               uint8_t flags, int n, REDAWorker *worker);
/* Writes a sequence-number set: base, numBits, then the words. */
void MIGGeneratorContext_serializeBitmap(MIGGeneratorContext *c,
                                         const MIGRtpsBitmap *set);

/* Writes the 12-octet CRC submessage as its own gather buffer. */
void MIGGeneratorContext_addCrc(MIGGeneratorContext *c);

/* ------------------------------------------------------------------------
 * Writing helpers (order from c->swap) */

namespace jix_generator_detail {

/* A local write cursor for the hot encoders: kept in registers, since
 * stores through the context's own pointer would force the compiler to
 * reload the context after every octet. */
struct Out {
    char *p;
    int swap;
};
inline void put8(Out &o, uint32_t v) { *o.p++ = static_cast<char>(v); }
inline void put16(Out &o, uint32_t v)
{
    uint16_t x = static_cast<uint16_t>(v);
    if (JIX_UNLIKELY(o.swap)) x = __builtin_bswap16(x);
    std::memcpy(o.p, &x, 2);
    o.p += 2;
}
inline void put32(Out &o, uint32_t v)
{
    if (JIX_UNLIKELY(o.swap)) v = __builtin_bswap32(v);
    std::memcpy(o.p, &v, 4);
    o.p += 4;
}
inline void putBE32(Out &o, uint32_t v)
{
    v = __builtin_bswap32(v);
    std::memcpy(o.p, &v, 4);
    o.p += 4;
}
inline void putBE16(Out &o, uint32_t v)
{
    put8(o, v >> 8);
    put8(o, v);
}
inline void putSn(Out &o, const REDASequenceNumber *sn)
{
    put32(o, static_cast<uint32_t>(sn->high));
    put32(o, sn->low);
}
inline void putHeader(Out &o, uint32_t id, uint8_t flags, int size)
{
    put8(o, id);
    put8(o, flags);
    put16(o, JIX_LIKELY(size <= 65536) ? static_cast<uint32_t>(size - 4) : 0u);
}

/* The same writers on the context's own cursor (the cold encoders). */
#define MIG_GENERATOR_CONTEXT_WRITER(NAME, TYPE)                            \
    inline void NAME(MIGGeneratorContext *c, TYPE v)                        \
    {                                                                       \
        Out o = {c->write, c->swap};                                        \
        NAME(o, v);                                                         \
        c->write = o.p;                                                     \
    }
MIG_GENERATOR_CONTEXT_WRITER(put8, uint32_t)
MIG_GENERATOR_CONTEXT_WRITER(put16, uint32_t)
MIG_GENERATOR_CONTEXT_WRITER(put32, uint32_t)
MIG_GENERATOR_CONTEXT_WRITER(putBE32, uint32_t)
MIG_GENERATOR_CONTEXT_WRITER(putBE16, uint32_t)
MIG_GENERATOR_CONTEXT_WRITER(putSn, const REDASequenceNumber *)
#undef MIG_GENERATOR_CONTEXT_WRITER
inline void putHeader(MIGGeneratorContext *c, uint32_t id, uint8_t flags,
                      int size)
{
    Out o = {c->write, c->swap};
    putHeader(o, id, flags, size);
    c->write = o.p;
}
/* Marks the start of a submessage (for submessage protection). */
inline void beginSubmessage(MIGGeneratorContext *c, uint32_t entityId)
{
    c->pristine = 0;
    c->submessageStart = c->write;
    c->submessageGatherStart = c->gatherIndex;
    c->entityId = entityId;
}
/* Sets the byte order for one submessage from an E flag. */
inline void setOrder(MIGGeneratorContext *c, int littleEndian)
{
    c->swap = littleEndian ? 0 : 1;
}
/* The flags octet with E from the message. */
inline uint8_t messageFlags(const MIGGeneratorContext *c, uint8_t flags)
{
    return static_cast<uint8_t>((flags & ~1u) | (c->littleEndian ? 1u : 0u));
}

}  // namespace jix_generator_detail

/* INFO_TS of time in the plain case: not an invalidation, no submessage
 * protection, room in the message, the buffer and the gather list. The
 * encoder's (MIGGeneratorContext_addInfoTimestamp) octets and state, inline
 * for the data entries: every sample of a new time writes one. Returns: 1
 * written, 0 not the plain case (nothing written or changed: the encoder
 * takes it). */
inline int MIGGeneratorContext_addPlainInfoTimestampI(MIGGeneratorContext *c,
                                                      const JIXNtpTime *time)
{
    using namespace jix_generator_detail;
    constexpr int size = 12;
    const int64_t room = static_cast<int64_t>(c->messageSizeLimit) - c->messageLength;
    const int64_t bufferLeft = c->bufferSize - (c->write - c->buffer);
    if (JIX_UNLIKELY(c->protection.submessageProtected || room < size || bufferLeft < size ||
                     c->gatherIndex >= c->gatherLimit || c->protectedCount >= c->gatherLimit)) {
        return 0;
    }
    beginSubmessage(c, c->entityId);
    Out o = {c->write, c->swap};
    put8(o, 0x09);
    put8(o, messageFlags(c, 0));
    put16(o, 8u);
    put32(o, static_cast<uint32_t>(time->sec));
    put32(o, time->frac);
    c->write = o.p;
    MIGGeneratorContext_closeStretch(c, size, 0);
    setOrder(c, c->littleEndian);
    c->timestamp = *time;
    c->timestampValid = 1;
    return 1;
}

#endif
