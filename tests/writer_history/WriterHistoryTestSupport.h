/* Test support of the writer-history layer: a recording serialization-
 * buffer allocator backed by a fast buffer pool that can fail its Nth
 * getBuffer (or succeed without a buffer), and a store property builder.
 * Threads: one test thread per allocator. */
#ifndef TESTS_WRITER_HISTORY_WRITERHISTORYTESTSUPPORT_H
#define TESTS_WRITER_HISTORY_WRITERHISTORYTESTSUPPORT_H

#include "writer_history/WriterHistorySessionManager.h"

#include "datastruct/fastBuffer.h"

#include <cstdint>
#include <vector>

namespace whtest {

/* What the allocator saw, and how it should misbehave. */
struct RecordingAllocator {
    REDAFastBufferPool *pool = nullptr; /* the payload buffers */
    int32_t bufferSize = 0;             /* size given to newAllocator */
    int created = 0;                    /* allocators made */
    int deleted = 0;                    /* allocators deleted */
    int failNthGet = 0;                 /* 1: the next getBuffer fails */
    int emptyNthGet = 0;                /* 1: the next succeeds, no buffer */
    int failNew = 0;                    /* newAllocator fails */
    std::vector<int32_t> requestedLengths; /* length asked per getBuffer */
    std::vector<uint16_t> gotIds;       /* encapsulation ids of getBuffer */
    std::vector<uint16_t> returnedIds;  /* encapsulation ids of returnBuffer */
    int outstanding = 0;                /* buffers out */
};

/* The listener's context is the RecordingAllocator. */
inline void *newAllocator(VEXA_WriterHistory_Listener *listener, int32_t size,
                          int32_t alignment, int32_t initial)
{
    RecordingAllocator *a = static_cast<RecordingAllocator *>(listener->context);
    if (a->failNew) return nullptr;
    REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    property.growth.initial = initial > 0 ? initial : 1;
    a->pool = REDAFastBufferPool_new(size > 0 ? size : 8, alignment, &property);
    a->bufferSize = size;
    if (a->pool == nullptr) return nullptr;
    ++a->created;
    return a;
}

inline void deleteAllocator(void *allocator)
{
    if (allocator == nullptr) return;
    RecordingAllocator *a = static_cast<RecordingAllocator *>(allocator);
    ++a->deleted;
    REDAFastBufferPool_delete(a->pool);
    a->pool = nullptr;
}

inline int getBuffer(void *allocator, REDABuffer *buffer, uint16_t id, void *)
{
    RecordingAllocator *a = static_cast<RecordingAllocator *>(allocator);
    a->requestedLengths.push_back(buffer->length);
    a->gotIds.push_back(id);
    if (a->failNthGet > 0 && --a->failNthGet == 0) return 0;
    if (a->emptyNthGet > 0 && --a->emptyNthGet == 0) {
        buffer->pointer = nullptr;
        return 1;
    }
    buffer->pointer = static_cast<char *>(REDAFastBufferPool_getBuffer(a->pool));
    if (buffer->pointer == nullptr) return 0;
    buffer->length = a->bufferSize;
    ++a->outstanding;
    return 1;
}

inline void returnBuffer(void *allocator, REDABuffer *buffer, uint16_t id)
{
    RecordingAllocator *a = static_cast<RecordingAllocator *>(allocator);
    a->returnedIds.push_back(id);
    REDAFastBufferPool_returnBuffer(a->pool, buffer->pointer);
    --a->outstanding;
}

/* A store property over the listener, with count encapsulations. */
inline WriterHistorySessionManagerProperty makeProperty(
    VEXA_WriterHistory_Listener *listener,
    const WriterHistorySessionManagerEncapsulation *encapsulations,
    uint32_t encapsulationCount, const VEXA_WriterHistory_SizeAlignment *keySizes,
    uint32_t sessionCount)
{
    WriterHistorySessionManagerProperty p = {};
    p.sessionCount = sessionCount;
    p.sampleSize = static_cast<int32_t>(sizeof(WriterHistorySessionSample));
    p.sampleAlignment = 8;
    p.serializedBufferSize = 64;
    p.serializedBufferAlignment = 8;
    p.serializedDataSize = static_cast<int32_t>(
        sizeof(WriterHistorySerializedData) * (encapsulationCount ? encapsulationCount : 1));
    p.serializedDataAlignment = 8;
    p.batchSampleInfoSize = 32;
    p.batchSampleInfoAlignment = 8;
    p.inlineQosSize = 16;
    p.inlineQosAlignment = 4;
    p.initialSampleCount = 2;
    p.maxSampleCount = -1;
    p.sampleCountIncrement = -1;
    p.initialBatchCount = 1;
    p.maxBatchCount = -1;
    p.batchCountIncrement = -1;
    p.maxSamplesPerBatch = 4;
    p.minKeepDuration = JIXNtpTime{0, 0};
    p.maxKeepDuration = JIXNtpTime{0, 0};
    p.maxSamples = -1;
    p.newAllocator = newAllocator;
    p.deleteAllocator = deleteAllocator;
    p.getBuffer = getBuffer;
    p.returnBuffer = returnBuffer;
    p.listener = listener;
    p.encapsulationCount = encapsulationCount;
    p.encapsulations = encapsulations;
    p.keySizes = keySizes;
    p.maxCookieLength = 16;
    p.writerGuid = MIGRtpsGuid{1, 2, 3, 0x100 | 0x02};
    p.filterStatusSize = -1;
    p.filterStatusEnabled = 0;
    return p;
}

}  // namespace whtest

#endif
