/* The keyless queue's buffers for serialized samples: sized by the type
 * plug-in from the sample, by the caller, or by the queue's maximum; the
 * queue's own buffer when it is large enough, else one of the heap. */
#include "presentation/PsReaderQueue.h"

#include "PsReaderQueueTestFixture.h"
#include "platform/HeapTestSupport.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

/* The plug-in sizes a sample by its first word. */
uint32_t sizeOfSample(PRESTypePluginEndpointData, int, uint16_t, uint32_t, const void *sample)
{
    uint32_t size;
    std::memcpy(&size, sample, sizeof size);
    return size;
}

struct SampleBufferQueue {
    explicit SampleBufferQueue(int32_t poolBufferMaxSize, bool sizesSamples = true)
        : plugin(psrq::makePlugin())
    {
        if (sizesSamples) plugin.getSerializedSampleSizeFnc = sizeOfSample;
        PRESPsReaderQueueProperty p;
        PRESPsReaderQueueProperty_setDefault(&p);
        p.readerGuid = psrq::READER;
        p.poolBufferMaxSize = poolBufferMaxSize;
        q = PRESPsReaderQueue_new(&p, nullptr, nullptr, &plugin, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr);
    }
    ~SampleBufferQueue() { PRESPsReaderQueue_delete(q); }
    PRESTypePlugin plugin;
    PRESPsReaderQueue *q = nullptr;
};

}  // namespace

TEST(PsReaderQueueSampleBufferTest, SizesComeFromTheSampleTheCallerOrTheMaximum)
{
    struct Case {
        const char *name;
        bool withSample;
        uint32_t sampleSize; /* what the plug-in says */
        int32_t size;
        bool sizesSamples;
        uint32_t expected;
        bool ownBuffer; /* the queue's buffer of 128 octets */
    };
    const Case cases[] = {
        {"sample of 100", true, 100, 0, true, 100, true},
        {"sample of 129", true, 129, 0, true, 129, false},
        {"sample, no size operation: the maximum", true, 4000, 0, false, 64, true},
        {"given 7", false, 0, 7, true, 7, true},
        {"given 0", false, 0, 0, true, 0, true},
        {"-1: the maximum", false, 0, -1, true, 64, true},
        {"given 5000", false, 0, 5000, true, 5000, false},
    };
    for (const Case &c : cases) {
        SampleBufferQueue queue(128, c.sizesSamples);
        ASSERT_NE(queue.q, nullptr);
        const uint32_t sample[4] = {c.sampleSize, 0, 0, 0};
        uint32_t size = 0xDEADu;
        char *first = PRESPsReaderQueue_getSampleBuffer(queue.q, &size, c.withSample ? sample : nullptr,
                                                        c.size, 1);
        ASSERT_NE(first, nullptr) << c.name;
        EXPECT_EQ(size, c.expected) << c.name;
        std::memset(first, 0x5A, size); /* the whole size is usable (ASan) */
        char *second = PRESPsReaderQueue_getSampleBufferWithSize(queue.q, size);
        EXPECT_EQ(first == second, c.ownBuffer) << c.name << ": only the queue's buffer repeats";
        PRESPsReaderQueue_returnSampleBuffer(queue.q, second);
        PRESPsReaderQueue_returnSampleBuffer(queue.q, first);
    }
}

TEST(PsReaderQueueSampleBufferTest, SizesAreCappedAndRefusalsAreLogged)
{
    SampleBufferQueue queue(0);
    ASSERT_NE(queue.q, nullptr);
    const uint32_t huge[1] = {0xFFFFFFF0u};
    uint32_t size = 0;
    {
        /* The capped size is reported even when the heap refuses it. */
        LogCapture log;
        JIXOsapiHeapTestSupport_failNthAllocation(1);
        EXPECT_EQ(PRESPsReaderQueue_getSampleBuffer(queue.q, &size, huge, 0, 0), nullptr);
        JIXOsapiHeapTestSupport_failNthAllocation(0);
        EXPECT_EQ(size, 2147482623u);
        EXPECT_TRUE(log.contains("!create buffer")) << log.text();
    }
    LogCapture log;
    EXPECT_EQ(PRESPsReaderQueue_getSampleBuffer(queue.q, &size, nullptr, -2, 0), nullptr);
    EXPECT_EQ(PRESPsReaderQueue_getSampleBuffer(queue.q, nullptr, nullptr, 8, 0), nullptr);
    EXPECT_EQ(log.lines().size(), 2u) << log.text();
}
