/* Support of the writer-history benchmarks: a keyless in-memory history
 * whose serialization buffers all share one static payload, sized for a
 * window of samples, and its one-call write. Threads: one per History. */
#ifndef BENCH_WRITER_HISTORY_MEMORYHISTORYBENCHSUPPORT_H
#define BENCH_WRITER_HISTORY_MEMORYHISTORYBENCHSUPPORT_H

#include "writer_history/WriterHistoryMemory.h"

#include <cstdint>

namespace whbench {

// Returns the address of a static int as a non-null token for the pool. The other three callbacks
// ignore it, so nothing is allocated and deleteAllocator has nothing to free.
inline void *newAllocator(VEXA_WriterHistory_Listener *, int32_t, int32_t, int32_t)
{
    static int allocator;
    return &allocator;
}
inline void deleteAllocator(void *) {}
inline int getBuffer(void *, REDABuffer *buffer, uint16_t, void *)
{
    // One array backs the buffers of all samples, so payload memory doesn't grow with the window.
    // Its 64 octets match History's sampleSize; change both together.
    static char payload[64];
    buffer->pointer = payload;
    buffer->length = sizeof payload;
    return 1;
}
inline void returnBuffer(void *, REDABuffer *, uint16_t) {}

// Creation passes pointers to encapsulation, sampleSize, keySize and listener, which are members
// so that they live as long as the history does.
struct History {
    VEXA_WriterHistory_Plugin *plugin = nullptr;
    WriterHistoryMemory *h = nullptr;
    WriterHistorySessionManagerEncapsulation encapsulation = {0, 0, 0, 0};
    VEXA_WriterHistory_SizeAlignment sampleSize = {64, 8};
    VEXA_WriterHistory_SizeAlignment keySize = {16, 4};
    VEXA_WriterHistory_Listener listener = {};
    MIGRtpsKeyHash key = {{1}, 16};
    JIXNtpTime now = {1, 0};

    /* adjust: changes the settings before creation (may be NULL);
     * allocator: the serialization-buffer callbacks to use instead of the
     * shared static payload (may be NULL). */
    explicit History(int window, void (*adjust)(VEXA_WriterHistory_Property &) = nullptr,
                     const VEXA_WriterHistory_Listener *allocator = nullptr)
    {
        VEXA_WriterHistory_MemoryPlugin_create(&plugin);
        const JIXNtpTime infinite = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
        VEXA_WriterHistory_Property p = {};
        p.isKeyless = 1;
        // BM_MemoryHistoryAckCycle writes before it acknowledges, so a window of 10000 briefly
        // holds 10001 samples, still below the 10002 asked for here.
        p.initialSamples = window + 2;
        p.maxSamples = -1;
        p.sampleGrowthIncrement = -1;
        p.initialInstances = 1;
        p.maxInstances = 1;
        p.instanceGrowthIncrement = -1;
        p.maxSamplesPerInstance = -1;
        p.instanceHashBuckets = 1;
        p.historyKind = VEXA_WRITERHISTORY_KEEP_LAST;
        p.historyDepth = window;
        p.lifespan = infinite;
        p.inlineQosSize = 8;
        p.inlineQosAlignment = 4;
        p.sessionCount = 1;
        p.encapsulationCount = 1;
        p.encapsulations = &encapsulation;
        p.sampleSizes = &sampleSize;
        p.keySizes = &keySize;
        p.maxInlineKeySize = -1;
        p.initialSn = {-1, 0xFFFFFFFFu};
        p.initialVirtualWriters = 1;
        p.maxVirtualWriters = 1;
        p.virtualWriterGrowthIncrement = -1;
        p.autopurgeUnregisteredInstancesDelay = infinite;
        p.filterStatusSize = -1;
        // Runs after all defaults, so its settings win, for example KEEP_ALL over the KEEP_LAST
        // above.
        if (adjust != nullptr) adjust(p);
        listener.newAllocator = newAllocator;
        listener.deleteAllocator = deleteAllocator;
        listener.getBuffer = getBuffer;
        listener.returnBuffer = returnBuffer;
        // The four callbacks are replaced as a set, because a pool made by one newAllocator means
        // something only to its own getBuffer, returnBuffer and deleteAllocator. The pointers are
        // copied, so the caller's struct need not outlive the constructor.
        if (allocator != nullptr) {
            listener.newAllocator = allocator->newAllocator;
            listener.deleteAllocator = allocator->deleteAllocator;
            listener.getBuffer = allocator->getBuffer;
            listener.returnBuffer = allocator->returnBuffer;
        }
        const MIGRtpsGuid writer = {1, 2, 3, 0x102};
        void *handle = nullptr;
        plugin->createHistory(plugin, &handle, &p, &listener, &writer, &writer, nullptr, nullptr,
                              nullptr);
        // Stays null if createHistory stored no handle; a caller that must know tests h.
        h = static_cast<WriterHistoryMemory *>(handle);
    }
    ~History()
    {
        // The history goes first, as its destruction is a call on the plug-in.
        plugin->destroyHistory(plugin, h);
        plugin->destroy(plugin);
    }
    // Adds one sample at the unchanging time now and returns its loan at once, so no earlier
    // sample is still on loan when a later write replaces it.
    void write()
    {
        void *sample = nullptr;
        int32_t id = 0;
        uint32_t count = 0;
        int data = 1;
        plugin->addSample(plugin, &count, &sample, &id, nullptr, nullptr, h, 0, &key, nullptr, 0,
                          &data, nullptr, nullptr, nullptr, nullptr, nullptr, &now, 0, 1, 0,
                          nullptr);
        int changed = 0;
        plugin->returnSampleLoan(plugin, &changed, h, sample, &now);
    }
};

}  // namespace whbench

#endif
