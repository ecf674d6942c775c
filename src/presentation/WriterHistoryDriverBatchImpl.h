/* PRESWriterHistoryDriver, batches: the records of the batches in progress
 * (one per session, and the state of them all) and the helpers the batched
 * write (WriterHistoryDriverBatchWrite.cpp, whose design notes these
 * records follow), the batch state, flush and plug-in callbacks
 * (WriterHistoryDriverBatchFlush.cpp) and the batch sample information
 * (WriterHistoryDriverBatch.cpp) share. Only those three sources include
 * it.
 * Layer: presentation. Threads: as the driver: under the publisher group's
 * exclusive area. Ownership: the driver's batch state owns its arrays and
 * pools. */
#ifndef PRESENTATION_WRITERHISTORYDRIVERBATCHIMPL_H
#define PRESENTATION_WRITERHISTORYDRIVERBATCHIMPL_H

#include "presentation/WriterHistoryDriver.h"

#include "presentation/PresentationLog.h"

#include "rtps/RtpsContent.h"
#include "writer_history/WriterHistorySessionManager.h"

namespace {

constexpr int SUBMODULE = PRES_SUBMODULE_MASK_WRITER_HISTORY_DRIVER;

using Sample = WriterHistorySessionSample;

}  // namespace

/* One session's batch in progress. */
struct PRESWriterHistoryDriverBatchRecord {
    Sample *sample;               /* NULL: none */
    REDASequenceNumber firstSn;   /* the writer's own virtual SN at the first sample */
    REDASequenceNumber lastSn;    /* at the last sample */
    JIXNtpTime timestamp;         /* reception time when the batch began */
    JIXNtpTime lastTimestamp;     /* source timestamp its readers take for the last sample */
    int32_t sampleCount;
    int32_t priority;
    int32_t infoLength;           /* octets of each list after its length word */
    int32_t infoCapacity;         /* room after the length word */
    int32_t *dataCapacities;      /* per encapsulation: its data buffer's room, header included */
    int32_t *dataLengths;         /* per encapsulation, header included */
    /* The state before the current write. */
    REDASequenceNumber savedFirstSn, savedLastSn, savedBatchSn;
    int32_t savedSampleCount, savedPriority, savedInfoLength;
    JIXNtpTime savedLastTimestamp;
    int32_t *savedDataLengths;
    /* The writer information answered for the session while this batch
     * is in progress (design note 6), and its one virtual writer. */
    MIGRtpsWriterInfo writerInfo;
    REDAInlineList virtualWriters;
    MIGRtpsVirtualWriterInfo virtualWriter;
};

struct PRESWriterHistoryDriverBatchState {
    int little;                   /* the batches' byte order */
    int32_t largestSampleCount;   /* of one batch */
    PRESWriterHistoryDriverBatchRecord *records; /* per session */
    int32_t *lengths;             /* the records' length arrays */
    int32_t *infoLengths;         /* scratch for the limit check */
    int anyInProgress;
    int flush;                    /* the flush flag */
    int coherent;                 /* the coherent flag the batches began with */
    int hasReaderGuid;
    MIGRtpsGuid readerGuid;
    JIXNtpTime lastWrittenTimestamp;
    JIXNtpTime lastWrittenReception;
    PRESWriterHistoryDriverBatchSampleGroup *current;
    REDAInlineList completed;
    JIXNtpTime *lifespanTimes;    /* with a finite lifespan */
    int32_t lifespanCount;
    VEXA_WriterHistory_SampleIdentity *identities;
    int32_t identityCount;
    int32_t writeSessionCount;    /* the current write's sessions */
    int32_t *writeSessions;
    REDAFastBufferPool *groupPool;
    REDAFastBufferPool **keyPools; /* per encapsulation; NULL without keys */
    int32_t *keyPoolSizes;         /* key room of each pool buffer */
    int keyPoolCapped;
    REDAFastBufferPool *keyArrayPool;
    REDAFastBufferPool *sessionIdPool;
    REDAFastBufferPool *groupInfoPool;
    JIXCdrStream infoStream;
    JIXCdrStream dataStream;
};

namespace {

using Record = PRESWriterHistoryDriverBatchRecord;
using State = PRESWriterHistoryDriverBatchState;
using Group = PRESWriterHistoryDriverBatchSampleGroup;

inline void setReason(int32_t *failReason, int32_t reason)
{
    if (failReason != nullptr) *failReason = reason;
}

/* A stream over a batch's lists or data in the batch's byte order, with
 * the plain CDR encapsulation id of that order. */
inline void setByteOrder(JIXCdrStream *s, bool little)
{
    s->endian = little ? JIX_CDR_LITTLE_ENDIAN : JIX_CDR_BIG_ENDIAN;
    s->swapBytes = s->endian != s->hostEndian;
    s->encapsulationId = little ? JIX_CDR_ENCAPSULATION_ID_CDR_LE : JIX_CDR_ENCAPSULATION_ID_CDR_BE;
}

inline bool sameGuid(const MIGRtpsGuid &a, const MIGRtpsGuid &b)
{
    return MIGRtpsGuid_compare(&a, &b) == 0;
}

inline JIXNtpTime readClock(JIXClock *clock)
{
    JIXNtpTime t = {0, 0};
    if (clock != nullptr) clock->getTime(clock, &t);
    return t;
}

/* The encapsulation id a batch carries: the plain CDR ids follow the
 * batch's byte order. */
inline uint16_t batchEncapsulationId(uint16_t id, bool little)
{
    if (id > 3) return id;
    return static_cast<uint16_t>((id & ~1u) | (little ? 1u : 0u));
}

}  // namespace

#endif
