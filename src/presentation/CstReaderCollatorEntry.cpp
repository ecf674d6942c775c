/* The keyed reader queue's entries and samples: taking them from their
 * pools with their user data and giving them back, and the serialized-sample
 * scratch buffer.
 *
 * countedSampleCount is the number of samples of counted entries taken and
 * not yet given back; statistics counter 0 equals it and counter 1 is its
 * peak. */
#include "presentation/CstReaderCollatorImpl.h"

#include "platform/Heap.h"

#include <cstring>

namespace {

// Moves entries and samples between the queue's pools and its callers. Taking an entry checks the
// sample limit, draws a buffer, fills in defaults and may build the first sample inside the entry
// itself; further samples come from their own pool. Both ways of building a sample go through
// initSample, which ties it to plug-in data, to none, or to the shared scratch sample. Returning
// an entry gives back its samples first and its own memory last, and lowers the count by as many
// as were released.
constexpr const char *GET_CONTEXT = "PRESCstReaderCollator_getCollatorEntry";
constexpr const char *ADD_SAMPLE_CONTEXT = "PRESCstReaderCollator_addCollatorSample";
constexpr const char *BUFFER_CONTEXT = "PRESCstReaderCollator_getSampleBufferWithSize";

}  // namespace

namespace {

// A negative limit means unlimited. With a limit of 3, a count of 2 admits one more sample and a
// count of 3 refuses.
int limitReached(const PRESCstReaderCollator *q)
{
    return q->sampleLimit >= 0 && q->countedSampleCount >= q->sampleLimit;
}

/* Sets up sample as an empty sample of entry with its user data.
 * Returns: 1, or 0 (logged under context) when no user data could be had. */
int initSample(PRESCstReaderCollator *q, PRESCstReaderCollatorEntry *entry,
               PRESCstReaderCollatorSample *sample, int hasData, int hasKey, int ownUserData,
               const char *context)
{
    std::memset(sample, 0, sizeof *sample);
    sample->entry = entry;
    sample->sn = PRES_SEQUENCE_NUMBER_UNKNOWN;
    sample->virtualSn = PRES_SEQUENCE_NUMBER_UNKNOWN;
    sample->state = PRES_SAMPLE_STATE_NOT_READ;
    if (hasData || hasKey) {
        // Without ownUserData the sample still succeeds, with userData left null.
        if (ownUserData) {
            void *handle = nullptr;
            void *data = q->typePlugin->getSampleFnc == nullptr
                             ? nullptr
                             : q->typePlugin->getSampleFnc(q->typePluginEndpointData, &handle);
            // A plug-in without getSampleFnc ends here too. userDataMissing is set even in a
            // trial, which only suppresses the log line.
            if (data == nullptr) {
                q->userDataMissing = 1;
                if (!q->userDataTrial) {
                    PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, context,
                                              &JIX_LOG_CREATION_FAILURE_s, "userData");
                }
                return 0;
            }
            sample->userData = data;
            sample->userDataHandle = handle;
            // This mark makes PRESCstReaderCollator_releaseUserData hand the data and its handle
            // back to the plug-in.
            sample->ownUserData = 1;
        }
        // Data wins over key: a sample asked for with both is marked hasData only.
        if (hasData) {
            sample->hasData = 1;
        } else {
            sample->hasKey = 1;
        }
        return 1;
    }
    if (q->scratchSample == nullptr) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_GET_FAILURE_s,
                                  "shared userData");
        return 0;
    }
    // ownUserData stays 0 here, so returning the sample never gives the shared scratch sample to
    // the plug-in.
    sample->userData = q->scratchSample;
    return 1;
}

}  // namespace

PRESCstReaderCollatorEntry *PRESCstReaderCollator_getCollatorEntry(
    PRESCstReaderCollator *q, int32_t *failReasonOut, int withSample, int hasData, int hasKey,
    int ownUserData, int counted)
{
    // Tested before a buffer is taken, so a refusal has nothing to undo. It applies even when no
    // sample is requested.
    if (counted && limitReached(q)) {
        if (failReasonOut != nullptr) *failReasonOut = PRES_CST_READER_COLLATOR_ENTRY_FAIL_LIMIT;
        return nullptr;
    }
    auto *e = static_cast<PRESCstReaderCollatorEntry *>(REDAFastBufferPool_getBuffer(q->entryPool));
    if (e == nullptr) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, GET_CONTEXT, &JIX_LOG_CREATION_FAILURE_s,
                                  "entry");
        if (failReasonOut != nullptr) *failReasonOut = PRES_CST_READER_COLLATOR_ENTRY_FAIL_RESOURCE;
        return nullptr;
    }
    std::memset(e, 0, sizeof *e);
    const JIXNtpTime infinite = {JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
    // The zeros left by the memset would read as a time long past, and finish would expire the
    // sample at its first returned loan; infinite skips that check.
    e->lifespan = infinite;
    e->expirationTime = infinite;
    e->writerSn = PRES_SEQUENCE_NUMBER_UNKNOWN;
    e->originalWriterSn = PRES_SEQUENCE_NUMBER_UNKNOWN;
    e->coherentSetSn = PRES_SEQUENCE_NUMBER_UNKNOWN;
    e->receptionSequence = PRES_SEQUENCE_NUMBER_UNKNOWN;
    e->owner = q;
    e->readerArea = q->readerArea;
    e->counted = counted ? 1 : 0;
    REDAInlineList_init(&e->samples);
    if (withSample && !PRESCstReaderCollator_addFirstSample(q, failReasonOut, e, hasData, hasKey,
                                                           ownUserData)) {
        // A failed first sample was neither linked nor counted, and the failure reason is already
        // set, so only the entry buffer goes back.
        REDAFastBufferPool_returnBuffer(q->entryPool, e);
        return nullptr;
    }
    return e;
}

// Uses the sample embedded in the entry, so the sample pool is not touched. The entry must hold no
// samples yet, since sampleCount is set to 1 rather than raised. The limit is not tested here; a
// caller adding to a counted entry has to do that first.
int PRESCstReaderCollator_addFirstSample(PRESCstReaderCollator *q, int32_t *failReasonOut,
                                         PRESCstReaderCollatorEntry *e, int hasData, int hasKey,
                                         int ownUserData)
{
    if (!initSample(q, e, &e->firstSample, hasData, hasKey, ownUserData, GET_CONTEXT)) {
        if (failReasonOut != nullptr) *failReasonOut = PRES_CST_READER_COLLATOR_ENTRY_FAIL_RESOURCE;
        return 0;
    }
    // The entry takes its flags from this first sample; PRESCstReaderCollator_addCollatorSample
    // leaves them as they are.
    e->hasData = e->firstSample.hasData;
    e->hasKey = e->firstSample.hasKey;
    REDAInlineList_addNodeToBackEA(&e->samples, &e->firstSample.node);
    e->sampleCount = 1;
    if (e->counted) PRESCstReaderCollator_countSamples(q, 1);
    return 1;
}

// Adds a further sample behind those the entry holds. On failure the entry, its list and the
// counts are unchanged.
PRESCstReaderCollatorSample *PRESCstReaderCollator_addCollatorSample(
    PRESCstReaderCollator *q, int32_t *failReasonOut, PRESCstReaderCollatorEntry *entry,
    int hasData, int hasKey, int ownUserData)
{
    if (entry->counted && limitReached(q)) {
        if (failReasonOut != nullptr) *failReasonOut = PRES_CST_READER_COLLATOR_ENTRY_FAIL_LIMIT;
        return nullptr;
    }
    auto *s = static_cast<PRESCstReaderCollatorSample *>(REDAFastBufferPool_getBuffer(q->samplePool));
    if (s == nullptr) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, ADD_SAMPLE_CONTEXT,
                                  &JIX_LOG_CREATION_FAILURE_s, "sample");
        if (failReasonOut != nullptr) *failReasonOut = PRES_CST_READER_COLLATOR_ENTRY_FAIL_RESOURCE;
        return nullptr;
    }
    if (!initSample(q, entry, s, hasData, hasKey, ownUserData, ADD_SAMPLE_CONTEXT)) {
        // The sample is not linked yet and got no user data, so its buffer can go straight back to
        // the pool.
        REDAFastBufferPool_returnBuffer(q->samplePool, s);
        if (failReasonOut != nullptr) *failReasonOut = PRES_CST_READER_COLLATOR_ENTRY_FAIL_RESOURCE;
        return nullptr;
    }
    REDAInlineList_addNodeToBackEA(&entry->samples, &s->node);
    ++entry->sampleCount;
    if (entry->counted) PRESCstReaderCollator_countSamples(q, 1);
    return s;
}

// Leaves countedSampleCount alone, so the caller lowers it. An embedded first sample that is still
// linked also stays in the list and in sampleCount; a pooled one is unlinked and uncounted.
void PRESCstReaderCollator_returnCollatorSample(PRESCstReaderCollator *q,
                                                PRESCstReaderCollatorEntry *entry,
                                                PRESCstReaderCollatorSample *sample)
{
    PRESCstReaderCollator_returnCollatorSampleInline(q, entry, sample);
}

void PRESCstReaderCollator_returnCollatorEntry(PRESCstReaderCollator *q,
                                               PRESCstReaderCollatorEntry *entry)
{
    int32_t returned = 0;
    REDAInlineListNode *node = REDAInlineList_getFirst(&entry->samples);
    while (node != nullptr) {
        // Read before the sample is returned, because its memory, node included, may then belong
        // to the pool.
        REDAInlineListNode *next = REDAInlineListNode_getNext(node);
        auto *sample = reinterpret_cast<PRESCstReaderCollatorSample *>(node);
        // Unlinked here because the sample return does not unlink the embedded first sample.
        REDAInlineList_removeNodeEA(&entry->samples, node);
        PRESCstReaderCollator_returnCollatorSample(q, entry, sample);
        ++returned;
        node = next;
    }
    entry->sampleCount = 0;
    // One update for the whole entry: three samples returned lower the count by 3, and the peak
    // stays.
    if (entry->counted && returned != 0) PRESCstReaderCollator_countSamples(q, -returned);
    // Comes last, since the first sample lives in the entry's own memory.
    PRESCstReaderCollator_giveBackEmptyEntry(q, entry);
}

// Lends the queue's kept buffer when it is large enough, else allocates one. With 1024 octets
// kept, a request for 1024 gets the kept buffer and one for 1025 a new one. Two calls can return
// the same kept buffer, so the later user overwrites the earlier one's contents. Give the result
// to PRESCstReaderCollator_returnSampleBuffer.
char *PRESCstReaderCollator_getSampleBufferWithSize(PRESCstReaderCollator *q, int32_t size)
{
    if (size < 0) return nullptr;
    if (q->serializedSampleBuffer != nullptr && q->serializedSampleBufferSize >= size) {
        return q->serializedSampleBuffer;
    }
    char *buffer = nullptr;
    // A size of 0 asks for one octet, so that null can stand for failure alone.
    JIXOsapiHeap_allocateBufferAligned(&buffer, size == 0 ? 1 : size, 4);
    if (buffer == nullptr) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, BUFFER_CONTEXT, &JIX_LOG_GET_FAILURE_s,
                                  "serialized sample buffer");
    }
    return buffer;
}

void PRESCstReaderCollator_returnSampleBuffer(PRESCstReaderCollator *q, char *buffer)
{
    // The kept buffer stays with the queue; only one allocated for a single request is freed.
    if (buffer == nullptr || buffer == q->serializedSampleBuffer) return;
    JIXOsapiHeap_freeBufferAligned(buffer);
}
