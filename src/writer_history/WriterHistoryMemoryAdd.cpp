/* In-memory writer history: adding samples, batch groups, the end of a
 * coherent set, flushing batches and copying stored samples into the
 * volatile session.
 *
 * Design notes
 *  - An add first checks what it is given (kind, order, instance, the
 *    sessions), then makes room (KEEP_LAST, drops), takes its entry with
 *    one session copy per selected session, and links it. Any failure from
 *    the session selection on goes through one clean-up that releases the
 *    copies' references, takes the entry out again (or returns it) and
 *    restores nextSn; removals made to make room stay done.
 *  - Each session copy gets its own inline-QoS buffer from the store's pool
 *    (the store gives one back per copy); serialized data and the cookie
 *    are shared under the store's reference count. */
#include "writer_history/WriterHistoryMemory.h"

#include "writer_history/WriterHistoryLog.h"

#include <cstring>

namespace {

constexpr int MEMORY_BIT = WRITERHISTORY_SUBMODULE_MASK_MEMORY;

// Helpers that serve more than one operation take the caller's CONTEXT string and hand it to these
// macros, so a failure inside findOrCreateInstance or selectSessions is logged under the operation
// that asked for it. The two macros below fix the level: warnings go with limits and refusals a
// caller can run into in normal use, exceptions with failed steps.
#define ADD_LOG(LEVEL, CONTEXT, ...) \
    WriterHistoryLog_logContext((LEVEL), MEMORY_BIT, (CONTEXT), __VA_ARGS__)
#define ADD_ERROR(CONTEXT, ...) ADD_LOG(JIX_LOG_BIT_EXCEPTION, CONTEXT, __VA_ARGS__)
#define ADD_WARN(CONTEXT, ...) ADD_LOG(JIX_LOG_BIT_WARN, CONTEXT, __VA_ARGS__)

// A named object is needed because the store takes the coherent-set start by address. It stands
// for "no set" there and for "no related sample" in the filter data built by selectSessions.
const REDASequenceNumber NO_SN = REDA_SEQUENCE_NUMBER_UNKNOWN;

// A GUID of four zero words is read as "none given": selectSessions then treats a write as no
// answer to a topic query, and addHistoricalSample passes no original writer or related sample on.
int isZeroGuid(const MIGRtpsGuid &g)
{
    return g.hostId == 0 && g.appId == 0 && g.instanceId == 0 && g.objectId == 0;
}
int sameGuid(const MIGRtpsGuid &a, const MIGRtpsGuid &b)
{
    return a.hostId == b.hostId && a.appId == b.appId && a.instanceId == b.instanceId &&
           a.objectId == b.objectId;
}
// Tells whether an unregister or dispose carries a writer identity of its own. Null counts the
// same as sixteen zero bytes; a pointer that is not null must reach sixteen readable bytes.
// updateInstanceState keeps the instance registered when the answer is 1.
int isNonZeroIdentity(const uint8_t *identity)
{
    if (identity == nullptr) return 0;
    for (int i = 0; i < 16; ++i) {
        if (identity[i] != 0) return 1;
    }
    return 0;
}

/* What one add passes through to the driver and the store. */
struct AddArguments {
    // The kind also decides what the store's allocator sees: only a write passes its sample data
    // as the allocator argument. The pointers in this record are borrowed from the caller for the
    // length of the call, and nothing here frees them.
    int32_t kind;
    JIXNtpTime timestamp; /* the sample's source time */
    JIXNtpTime now;       /* the call's time */
    // Handed on to the listener's initializeSample and not read here. An end-of-set marker that
    // gets copies of its own replaces it with -1.
    int32_t sampleFlags;
    const void *sampleData;
    // Used for a copy only when there is no earlier copy with inline QoS to take it from; null or
    // empty means none.
    const REDABuffer *inlineQos;
    const COMMENDFilterStatus *filterStatus;
    const VEXA_WriterHistory_SampleIdentity *originalWriter;
    const VEXA_WriterHistory_SampleIdentity *relatedSample;
    // Goes two ways: into the filter data that selects the sessions, and into every session copy
    // made.
    int32_t sampleValue;
    int32_t sampleParameter;
    void *writeParameters;
};

/* The session copies an add has made so far (the caller's outputs). */
struct Outputs {
    // The count is also the index of the next free slot in both arrays, and slot i of one array
    // belongs with slot i of the other. The arrays need room for one slot per selected session. A
    // batch group uses a count of 0 with null arrays, which holds as long as nothing is added to
    // them.
    uint32_t *count;
    void **samples;
    int32_t *sessionIds;
};

// Takes back the one reference that addEntryToSession or flushBatch gave each handed-out copy. The
// slots become null and the count 0, so a second call does nothing. That matters because a failing
// getEntry releases the outputs in unwindEntry and addSample then releases them again through
// cleanUpAdd.
void releaseOutputs(Outputs &out)
{
    for (uint32_t i = 0; i < *out.count; ++i) {
        WriterHistorySessionSample *s = static_cast<WriterHistorySessionSample *>(out.samples[i]);
        if (s != nullptr && s->referenceCount > 0) --s->referenceCount;
        out.samples[i] = nullptr;
    }
    *out.count = 0;
}

const VEXA_WriterHistory_WriteParameters *paramsOf(void *writeParameters)
{
    return static_cast<const VEXA_WriterHistory_WriteParameters *>(writeParameters);
}

/* Copies the inline QoS into the sample's own pool buffer. Returns: 1 or 0. */
int attachInlineQos(WriterHistoryMemory *h, WriterHistorySessionSample *sample,
                    const REDABuffer *inlineQos)
{
    // Nothing to copy is success, and the sample's own inlineQos is left as it was. The 0 results
    // below mean that there is no pool, that the data is longer than one pool buffer, or that the
    // pool has no buffer left.
    if (inlineQos == nullptr || inlineQos->length <= 0 || inlineQos->pointer == nullptr) return 1;
    REDAFastBufferPool *pool = h->sessionManager->sampleInlineQosPool;
    if (pool == nullptr) return 0;
    const int32_t room = REDAFastBufferPool_getBufferSize(pool);
    // Pool buffers have one fixed size, so a longer QoS is refused and not cut: with buffers of
    // 256 bytes, a length of 256 fits and 257 fails the copy.
    if (inlineQos->length > room) return 0;
    char *buffer = static_cast<char *>(REDAFastBufferPool_getBuffer(pool));
    if (buffer == nullptr) return 0;
    std::memcpy(buffer, inlineQos->pointer, static_cast<size_t>(inlineQos->length));
    sample->inlineQos.pointer = buffer;
    // The length kept is that of the data, not of the buffer, so readers of the copy do not run
    // into the unused rest.
    sample->inlineQos.length = inlineQos->length;
    return 1;
}

/* A session that numbers its samples itself gives back the SN a copy of
 * a failed add took, as the writer's SN is given back: the next sample
 * takes it, and the session shows no gap. Only the last SN the session
 * gave out goes back; a batch's SN is the batch's, not its entries'. */
void giveBackSessionSn(WriterHistoryMemory *h, const WriterHistorySessionSample *sample)
{
    // The sample must still be intact here: its session index and SN are read, so callers do this
    // before they return it to the store.
    if (sample == nullptr || h->property.batchingEnabled) return;
    WriterHistorySession *session = &h->sessionManager->sessions[sample->sessionIndex];
    // With a copy at SN 7 and ownSn at 8, the successor of 7 matches and ownSn goes back to 7. Had
    // the session given out 8 as well, ownSn would be 9 and stays, since going back to 7 would
    // number a later sample twice. A session whose snSource points elsewhere is not touched.
    REDASequenceNumber following = sample->sn;
    REDASequenceNumber_plusplus(&following);
    if (session->snSource == &session->ownSn &&
        REDASequenceNumber_compare(&following, &session->ownSn) == 0) {
        session->ownSn = sample->sn;
    }
}

/* giveBackSessionSn for every session copy the entry holds. */
void giveBackSessionSns(WriterHistoryMemory *h, const WriterHistoryMemoryEntry *entry)
{
    // The walk reads the entry's session records, so it has to run before removeEntryFromSessions
    // takes the copies out and the records are finalized. The clean-up paths keep that order.
    for (const REDAInlineListNode *n = REDAInlineList_getFirst(&entry->sessionSampleInfos);
         n != nullptr; n = REDAInlineListNode_getNext(n)) {
        giveBackSessionSn(
            h, reinterpret_cast<const WriterHistoryMemorySessionSampleInfo *>(n)->sessionSample);
    }
}

/* Makes one session copy of entry in session s (sharing first's data when
 * given) and hands it out with one reference. Returns: 0, 5 (silent), 1
 * (cookie refused) or 2. */
int WriterHistoryMemoryPlugin_addEntryToSession(WriterHistoryMemory *h,
                                                WriterHistoryMemoryEntry *entry,
                                                WriterHistoryMemoryKeyedEntry *instance, int32_t s,
                                                WriterHistorySessionSample *first,
                                                const AddArguments &a,
                                                WriterHistorySessionSample **out)
{
    static const char *const CONTEXT = "WriterHistoryMemoryPlugin_addEntryToSession";
    WriterHistorySessionManager *store = h->sessionManager;
    *out = nullptr;
    // While a coherent set is open the copy carries the SN the set began with. The callers steer
    // this through inCoherentSet: the end marker clears it before its copies are made, and
    // addHistoricalSample clears it for the one call, so neither kind of copy is tagged as a
    // member of the open set.
    const REDASequenceNumber *coherent = h->inCoherentSet ? &h->coherentSetStartSn : &NO_SN;
    const VEXA_WriterHistory_WriteParameters *params = paramsOf(a.writeParameters);
    WriterHistoryCookie cookie = {0, nullptr};
    // The cookie is asked for with the first copy only. Later copies pass null, as they are made
    // from the first copy's shared data.
    const int hasCookie = first == nullptr && params != nullptr && params->cookieLength > 0 &&
                          params->cookie != nullptr;
    if (hasCookie) {
        cookie.length = params->cookieLength;
        cookie.pointer = params->cookie;
    }
    // Stands in for the instance key when there is no instance, which is the case for the copies
    // of an end-of-coherent-set marker.
    MIGRtpsKeyHash zeroKey = {};
    int reason = 0;
    /* A write's buffers are sized by the allocator from the sample it is
     * to hold (a type's pool threshold puts a larger one on the heap). */
    void *allocatorArgument =
        a.kind == WRITERHISTORY_SAMPLE_KIND_WRITE ? const_cast<void *>(a.sampleData) : nullptr;
    // Passing the first copy's data together with its reference count is what makes the new copy
    // share that buffer. With both null the store is asked for a sample with data of its own.
    WriterHistorySessionSample *sample = WriterHistorySessionManager_getNewSample(
        store, &reason, s, &entry->sn, entry->kind,
        instance != nullptr ? &instance->keyHash : &zeroKey,
        instance != nullptr ? reinterpret_cast<const WriterHistoryKeyData *>(instance->keyData)
                            : nullptr,
        coherent, &a.timestamp, &a.now, nullptr, a.filterStatus, 1,
        first != nullptr ? first->serializedData : nullptr,
        first != nullptr ? first->serializedDataRefCount : nullptr, allocatorArgument,
        hasCookie ? &cookie : nullptr);
    // Out of resources comes back without a log line, and the callers above treat it as a plain
    // result. A failed precondition is logged and keeps its code, and any other reason is turned
    // into the general error.
    if (sample == nullptr) {
        if (reason == WRITERHISTORY_RETCODE_OUT_OF_RESOURCES) return reason;
        ADD_ERROR(CONTEXT, &JIX_LOG_GET_FAILURE_s, "session sample");
        return reason == WRITERHISTORY_RETCODE_PRECONDITION_NOT_MET ? reason
                                                                    : WRITERHISTORY_RETCODE_ERROR;
    }
    if (hasCookie && sample->cookie != nullptr) {
        std::memcpy(sample->cookie, cookie.pointer, static_cast<size_t>(cookie.length));
    }
    // The driver fills the sample while it is not yet in its session. A refusal here, or of the
    // inline QoS or addSample below, therefore only has to return the sample; there is no place in
    // the session and no session SN to undo.
    if (h->listener.initializeSample != nullptr &&
        h->listener.initializeSample(&h->listener, sample, instance, 1, a.sampleFlags,
                                     a.originalWriter, a.relatedSample, a.sampleParameter,
                                     a.writeParameters, a.sampleData) != 0) {
        WriterHistorySessionManager_returnSample(store, sample);
        ADD_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "initialize sample");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    sample->sampleValue = a.sampleValue;
    // The first copy's QoS is preferred over the caller's. addHistoricalSample depends on this,
    // since it passes no inline QoS itself and the copy takes what the stored sample has. Either
    // way the bytes are copied into a buffer of the new sample.
    const REDABuffer *inlineQos =
        first != nullptr && first->inlineQos.pointer != nullptr ? &first->inlineQos : a.inlineQos;
    if (!attachInlineQos(h, sample, inlineQos)) {
        WriterHistorySessionManager_returnSample(store, sample);
        ADD_ERROR(CONTEXT, &JIX_LOG_GET_FAILURE_s, "inline qos");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (!WriterHistorySessionManager_addSample(store, sample)) {
        WriterHistorySessionManager_returnSample(store, sample);
        ADD_ERROR(CONTEXT, &JIX_LOG_ADD_FAILURE_s, "session sample");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    // From here on the sample is in its session, so undoing it takes three steps in this order:
    // out of the session, its SN given back, then the sample returned. The SN step reads the
    // sample and cannot come after the return.
    if (WriterHistoryMemoryEntry_addSessionSampleInfo(h, entry, sample) == nullptr) {
        WriterHistorySessionManager_removeSample(store, sample);
        giveBackSessionSn(h, sample);
        WriterHistorySessionManager_returnSample(store, sample);
        return WRITERHISTORY_RETCODE_ERROR;
    }
    // The sample and the entry now point at each other. entryCount numbers the slots used and
    // nonNullEntryCount those still filled. Walks such as ackSampleEntries stop after meeting that
    // many filled slots, so the two counters have to be raised together.
    sample->entries[sample->entryCount++] = entry;
    ++sample->nonNullEntryCount;
    // This reference belongs to whoever receives the copy through the outputs. A clean-up has to
    // drop it before it takes the entry out of its sessions, or the copy counts as lent and stays
    // behind.
    ++sample->referenceCount;
    *out = sample;
    return 0;
}

/* Makes the copies for every selected session. Returns: 0 or the first
 * failure; the copies made stay in the outputs. */
int WriterHistoryMemoryPlugin_addEntryToSessions(WriterHistoryMemory *h,
                                                 WriterHistoryMemoryEntry *entry,
                                                 WriterHistoryMemoryKeyedEntry *instance,
                                                 const int32_t *sessions, uint32_t sessionCount,
                                                 const AddArguments &a, Outputs &out)
{
    // Null until one copy has succeeded, so the copy for sessions[0] gets the data and the later
    // ones share it. With three sessions there is one data buffer and three samples.
    WriterHistorySessionSample *first = nullptr;
    for (uint32_t i = 0; i < sessionCount; ++i) {
        WriterHistorySessionSample *sample = nullptr;
        const int r = WriterHistoryMemoryPlugin_addEntryToSession(h, entry, instance, sessions[i],
                                                                  first, a, &sample);
        if (r != 0) {
            if (r != WRITERHISTORY_RETCODE_OUT_OF_RESOURCES) {
                ADD_ERROR("WriterHistoryMemoryPlugin_addEntryToSessions", &JIX_LOG_ANY_FAILURE_s,
                          i == 0 ? "add entry to first session" : "add entry to session");
            }
            return r;
        }
        if (first == nullptr) first = sample;
        // Slot and count are written only after the copy succeeded, so at any failure the outputs
        // list exactly the copies that exist and releaseOutputs can undo them.
        out.samples[*out.count] = sample;
        // The session list and this output array can be the same memory, because addSample uses
        // the caller's array as its list when there are many sessions. The count equals i at this
        // point, so the write puts back the value just read. Filling the array in another order
        // would overwrite ids not yet visited.
        out.sessionIds[*out.count] = sessions[i];
        ++*out.count;
    }
    return 0;
}

/* Undoes an entry that never counted in the history. */
void unwindEntry(VEXA_WriterHistory_Plugin *plugin, WriterHistoryMemory *h,
                 WriterHistoryMemoryEntry *entry, Outputs &out)
{
    // The order matters. References go first so that the copies can leave their sessions, SNs go
    // back while the session records still name the copies, and only then are the copies, the
    // records, the virtual samples and the entry itself given up. No counter is lowered, because
    // getEntry calls this before it raises entryCount.
    releaseOutputs(out);
    giveBackSessionSns(h, entry);
    WriterHistoryMemoryPlugin_removeEntryFromSessions(plugin, h, entry);
    WriterHistoryMemoryEntry_finalizeSessionSampleInfos(h, entry);
    // Each record is released while it is still linked, then unlinked, then returned to its pool.
    // The list is read from the front each time, so no pointer to a freed record is followed.
    while (REDAInlineListNode *n = REDAInlineList_getFirst(&entry->virtualSampleInfos)) {
        WriterHistoryMemory_releaseVirtualSampleInfo(
            h, reinterpret_cast<WriterHistoryMemoryVirtualSampleInfo *>(n));
        REDAInlineList_removeNodeEA(&entry->virtualSampleInfos, n);
        REDAFastBufferPool_returnBuffer(h->virtualSampleInfoPool, n);
    }
    REDAFastBufferPool_returnBuffer(h->entryPool, entry);
}

/* A zeroed entry from the pool, or the parked spareEntry zeroed but for
 * its two record lists (it becomes reusedEntry). */
WriterHistoryMemoryEntry *newEntry(WriterHistoryMemory *h, int32_t kind)
{
    // The spare is the entry that the KEEP_LAST removal in addSample has just parked. Taking it
    // clears spareEntry, so returnSpareEntry later has nothing to return, and sets reusedEntry,
    // which tells newVirtualSample to use the record still in the list.
    WriterHistoryMemoryEntry *entry = h->spareEntry;
    if (entry != nullptr) {
        h->spareEntry = nullptr;
        h->reusedEntry = entry;
        // This relies on the member order of the entry: everything from sessionSampleInfos up to
        // instanceNode is skipped by the zeroing. A new member placed between those two would keep
        // its old value in a reused entry, while a fresh one from the pool has it zeroed.
        constexpr size_t listsStart = offsetof(WriterHistoryMemoryEntry, sessionSampleInfos);
        constexpr size_t listsEnd = offsetof(WriterHistoryMemoryEntry, instanceNode);
        WriterHistoryRecord_zero(entry, listsStart);
        WriterHistoryRecord_zero(reinterpret_cast<char *>(entry) + listsEnd,
                                 sizeof *entry - listsEnd);
    } else {
        entry = static_cast<WriterHistoryMemoryEntry *>(REDAFastBufferPool_getBuffer(h->entryPool));
        if (entry == nullptr) return nullptr;
        WriterHistoryRecord_zero(entry, sizeof *entry);
    }
    // Zeroing cleared the back pointers of the three list nodes. They are set again before the
    // entry is linked anywhere, so that a node met in a list leads back to its entry.
    entry->historyNode.entry = entry;
    entry->instanceNode.entry = entry;
    entry->notAliveNode.entry = entry;
    entry->kind = kind;
    return entry;
}

/* The SN of a sample: its identity's when that names this history's own
 * virtual writer (nextSn follows it), else nextSn; nextSn then grows. */
REDASequenceNumber takeSn(WriterHistoryMemory *h, const VEXA_WriterHistory_SampleIdentity *id)
{
    // With nextSn at 12, an identity of the own virtual writer with SN 20 yields 20 and leaves
    // nextSn at 21. An identity of another writer, or none, yields 12 and leaves 13. The SN is
    // used up here even if the add fails later; cleanUpAdd puts nextSn back from savedNextSn.
    if (id != nullptr && sameGuid(id->guid, h->virtualWriterGuid)) h->nextSn = id->sn;
    const REDASequenceNumber sn = h->nextSn;
    REDASequenceNumber_plusplus(&h->nextSn);
    return sn;
}

// Gives the entry one more virtual-sample record, numbered with the SN the entry has at that
// moment. A caller adding several records therefore sets entry->sn before each call. Null means
// the pool is empty, and the entry is then unchanged.
WriterHistoryMemoryVirtualSampleInfo *newVirtualSample(WriterHistoryMemory *h,
                                                       WriterHistoryMemoryEntry *entry,
                                                       const JIXNtpTime &time)
{
    WriterHistoryMemoryVirtualSampleInfo *info = nullptr;
    // A reused entry keeps its first record linked, so this branch neither allocates nor adds to
    // the list. It applies only while reusedEntry names the entry, which getEntry ends as soon as
    // the copies are made.
    if (entry == h->reusedEntry) {
        /* The parked entry's own record, still first in its list. */
        info = WriterHistoryMemory_virtualSampleInfoOf(
            REDAInlineList_getFirst(&entry->virtualSampleInfos));
        // The list node at the front of the record is spared, as clearing it would break the list
        // it is in. The length comes from the history's own record size and not from sizeof *info,
        // so any part of the record past the declared members is cleared too.
        WriterHistoryRecord_zero(reinterpret_cast<char *>(info) + sizeof info->node,
                                 static_cast<size_t>(h->virtualSampleInfoSize) - sizeof info->node);
    } else {
        info = static_cast<WriterHistoryMemoryVirtualSampleInfo *>(
            REDAFastBufferPool_getBuffer(h->virtualSampleInfoPool));
        if (info == nullptr) return nullptr;
        WriterHistoryRecord_zero(info, static_cast<size_t>(h->virtualSampleInfoSize));
        REDAInlineList_addNodeToBackEA(&entry->virtualSampleInfos, &info->node);
    }
    info->addTime = time;
    info->sn = entry->sn;
    info->entry = entry;
    // Both flags start as acknowledged, so a record for which initializeAckState is not called has
    // no application or durable acknowledgment to wait for. The callers run that step only when
    // the history has a virtual writer list.
    info->appAcked = 1;
    info->durAcked = 1;
    return info;
}

int WriterHistoryMemoryPlugin_getEntry(VEXA_WriterHistory_Plugin *plugin,
                                       WriterHistoryMemoryEntry **entryOut, WriterHistoryMemory *h,
                                       const int32_t *sessions, uint32_t sessionCount,
                                       WriterHistoryMemoryKeyedEntry *instance,
                                       const AddArguments &a, Outputs &out)
{
    static const char *const CONTEXT = "WriterHistoryMemoryPlugin_getEntry";
    *entryOut = nullptr;
    // A negative maxSamples means no limit; with a limit of 10 the tenth sample is taken and the
    // eleventh refused. The test stands before newEntry and takeSn, so a refusal that
    // takeMakingRoom answers with a drop and a second try uses up neither an entry nor an SN.
    if (h->property.maxSamples >= 0 && h->entryCount >= h->property.maxSamples) {
        ADD_WARN(CONTEXT, &WRITERHISTORY_LOG_MEMORY_EXCEEDED_MAX_ENTRIES);
        return WRITERHISTORY_MEMORY_RETCODE_EXCEEDED_MAX_ENTRIES;
    }
    WriterHistoryMemoryEntry *entry = newEntry(h, a.kind);
    if (entry == nullptr) {
        ADD_ERROR(CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "entry");
        return WRITERHISTORY_MEMORY_RETCODE_ENTRY_NOT_AVAILABLE;
    }
    entry->sn = takeSn(h, a.originalWriter);
    entry->sampleCount = 1;
    // One count per copy about to be made. The entry cannot be acknowledged out of the history
    // until each of those sessions has given its copy up.
    entry->nonReclaimableSessionCount = static_cast<int32_t>(sessionCount);
    entry->addTime = a.now;
    WriterHistoryMemoryVirtualSampleInfo *info = newVirtualSample(h, entry, a.now);
    if (info == nullptr) {
        // No record and no copy exists yet, so the bare entry goes back and unwindEntry is not
        // needed.
        REDAFastBufferPool_returnBuffer(h->entryPool, entry);
        ADD_ERROR(CONTEXT, &JIX_LOG_GET_FAILURE_s, "virtual sample info");
        return WRITERHISTORY_MEMORY_RETCODE_ENTRY_NOT_AVAILABLE;
    }
    const int r = WriterHistoryMemoryPlugin_addEntryToSessions(h, entry, instance, sessions,
                                                               sessionCount, a, out);
    // The mark has to go before the entry does. A later entry from the pool could have the same
    // address, and newVirtualSample would then look for a record in an empty list.
    h->reusedEntry = nullptr;
    if (r != 0) {
        unwindEntry(plugin, h, entry, out);
        // Only these two codes mean something to addSample's caller and pass unchanged. Other
        // failures become one code, which addSample turns into the general error.
        if (r == WRITERHISTORY_RETCODE_OUT_OF_RESOURCES ||
            r == WRITERHISTORY_RETCODE_PRECONDITION_NOT_MET) {
            return r;
        }
        ADD_ERROR(CONTEXT, &JIX_LOG_ADD_FAILURE_s, "virtual sample to sessions");
        return WRITERHISTORY_MEMORY_RETCODE_ENTRY_NOT_AVAILABLE;
    }
    if (a.originalWriter != nullptr) {
        info->originalWriter = *a.originalWriter;
    } else {
        // A sample without an identity is credited to the history's own virtual writer under the
        // SN just taken. The identity is filled in before initializeAckState is called with the
        // record.
        info->originalWriter.guid = h->virtualWriterGuid;
        info->originalWriter.sn = entry->sn;
    }
    if (a.relatedSample != nullptr) info->relatedSample = *a.relatedSample;
    if (h->virtualWriterList != nullptr) {
        const int ack = WriterHistoryMemoryPlugin_initializeAckState(h, entry, info);
        if (ack != 0) {
            ADD_ERROR(CONTEXT, &JIX_LOG_INIT_FAILURE_s, "sample durable subscription ack status");
            unwindEntry(plugin, h, entry, out);
            return ack;
        }
    }
    // Counting comes after the last step that can fail, which is why unwindEntry never has to
    // lower entryCount.
    ++h->entryCount;
    WriterHistoryMemory_updateStatistics(h);
    *entryOut = entry;
    return 0;
}

int WriterHistoryMemoryPlugin_getBatchSampleGroupEntry(
    WriterHistoryMemoryEntry **entryOut, WriterHistoryMemory *h, int32_t sessionCount, int32_t t,
    int32_t kind, const JIXNtpTime &groupTime, const JIXNtpTime *times,
    const VEXA_WriterHistory_SampleIdentity *identities)
{
    static const char *const CONTEXT = "WriterHistoryMemoryPlugin_getBatchSampleGroupEntry";
    *entryOut = nullptr;
    // entryCount counts samples, not entries, so a group needs room for all its t samples at once.
    // With a limit of 100 and 97 stored, a group of 3 fits and one of 4 is refused as a whole.
    if (h->property.maxSamples >= 0 && h->entryCount + t > h->property.maxSamples) {
        ADD_WARN(CONTEXT, &WRITERHISTORY_LOG_MEMORY_EXCEEDED_MAX_ENTRIES);
        return WRITERHISTORY_MEMORY_RETCODE_EXCEEDED_MAX_ENTRIES;
    }
    WriterHistoryMemoryEntry *entry = newEntry(h, kind);
    if (entry == nullptr) {
        ADD_ERROR(CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "entry");
        return WRITERHISTORY_MEMORY_RETCODE_ENTRY_NOT_AVAILABLE;
    }
    entry->sn = takeSn(h, identities != nullptr ? &identities[0] : nullptr);
    entry->sampleCount = t;
    // The entry is set up for all its sessions, but no copy is made here. addBatchSampleGroup ties
    // it afterwards to the batch each session has in progress.
    entry->nonReclaimableSessionCount = sessionCount;
    entry->addTime = groupTime;
    for (int32_t j = 0; j < t; ++j) {
        // The entry ends with the SN of its last sample, while each record keeps its own. With
        // nextSn at 5, three samples and no identities, the records get 5, 6 and 7, entry->sn is 7
        // and nextSn is 8. The SN for the first record was taken before the loop.
        if (j > 0) entry->sn = takeSn(h, identities != nullptr ? &identities[j] : nullptr);
        WriterHistoryMemoryVirtualSampleInfo *info =
            newVirtualSample(h, entry, times != nullptr ? times[j] : groupTime);
        int ack = 0;
        if (info != nullptr) {
            if (identities != nullptr) {
                info->originalWriter = identities[j];
            } else {
                info->originalWriter.guid = h->virtualWriterGuid;
                info->originalWriter.sn = info->sn;
            }
            // The sample's place in the group, counted from 0 as in the group's own arrays.
            info->batchIndex = j;
            if (h->virtualWriterList != nullptr) {
                ack = WriterHistoryMemoryPlugin_initializeAckState(h, entry, info);
            }
        }
        // Either failure undoes the whole group. A record whose acknowledgment state failed is
        // already in the list, so the loop below returns it with the earlier ones. No session copy
        // exists yet and entryCount has not moved, so the entry itself is all that remains.
        if (info == nullptr || ack != 0) {
            while (REDAInlineListNode *n = REDAInlineList_getFirst(&entry->virtualSampleInfos)) {
                WriterHistoryMemory_releaseVirtualSampleInfo(
                    h, reinterpret_cast<WriterHistoryMemoryVirtualSampleInfo *>(n));
                REDAInlineList_removeNodeEA(&entry->virtualSampleInfos, n);
                REDAFastBufferPool_returnBuffer(h->virtualSampleInfoPool, n);
            }
            REDAFastBufferPool_returnBuffer(h->entryPool, entry);
            if (info == nullptr) {
                ADD_ERROR(CONTEXT, &JIX_LOG_GET_FAILURE_s, "virtual sample info");
                return WRITERHISTORY_MEMORY_RETCODE_ENTRY_NOT_AVAILABLE;
            }
            ADD_ERROR(CONTEXT, &JIX_LOG_INIT_FAILURE_s, "sample app ack status");
            return ack;
        }
    }
    // Raised by the number of samples, to match the limit test above.
    h->entryCount += t;
    WriterHistoryMemory_updateStatistics(h);
    *entryOut = entry;
    return 0;
}

/* Makes room for one more sample of the instance when it is at its limit
 * in a KEEP_ALL history that keeps acknowledged samples. Returns: 0, 101
 * or 2. */
int dropInstanceEntry(VEXA_WriterHistory_Plugin *plugin, WriterHistoryMemory *h,
                      WriterHistoryMemoryEntry *entry, WriterHistoryMemoryKeyedEntry *instance)
{
    static const char *const CONTEXT = "WriterHistoryMemoryPlugin_dropInstanceEntry";
    const int32_t limit = h->property.maxSamplesPerInstance;
    // Goes from the instance's oldest entry and stops as soon as the new one fits. With a limit of
    // 5, five samples stored and one to add, one removal of a single sample ends the loop. Entries
    // that do not qualify are passed over, so a newer one may go before an older one.
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&instance->entries);
         n != nullptr && entry->sampleCount + instance->sampleCount > limit;) {
        // The next node is read first because removeEntry may free the entry this node lies in.
        REDAInlineListNode *next = REDAInlineListNode_getNext(n);
        WriterHistoryMemoryEntry *e = WriterHistoryMemory_entryOf(n);
        // The entry must be fully acknowledged, and one that is neither a write nor a marker must
        // also pass canNotAliveEntryBeReclaim. The last condition concerns an entry that holds all
        // the samples of the instance: it goes only when it is not on loan.
        if (WriterHistoryMemoryEntry_isFullyAcked(e) &&
            (e->kind == WRITERHISTORY_SAMPLE_KIND_WRITE ||
             e->kind == WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET ||
             WriterHistoryMemory_canNotAliveEntryBeReclaim(h, e)) &&
            (e->sampleCount < instance->sampleCount ||
             (e->sampleCount == instance->sampleCount && !WriterHistoryMemoryEntry_isLoaned(e)))) {
            int removed = 0;
            // The fifth argument is the remove-instance flag. It is 0 because the new sample is
            // about to join this instance, which must survive even if it is empty for a moment.
            if (h->removeEntry(plugin, &removed, h, e, 0, 1) != 0) {
                ADD_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "remove virtual sample");
                return WRITERHISTORY_RETCODE_ERROR;
            }
        }
        n = next;
    }
    if (entry->sampleCount + instance->sampleCount > limit) {
        // Only the log text depends on this test: if every counted sample is unacknowledged the
        // history is plainly full, otherwise acknowledged samples exist but could not be taken.
        // The result is the same limit code in both cases.
        if (h->entryCount == h->unackedSampleCount) {
            ADD_WARN(CONTEXT, &WRITERHISTORY_LOG_FULL);
        } else {
            ADD_WARN(CONTEXT, &WRITERHISTORY_LOG_MEMORY_LOANED_ENTRY);
        }
        return WRITERHISTORY_MEMORY_RETCODE_EXCEEDED_MAX_ENTRIES;
    }
    return 0;
}

/* Links the entry into its instance and the history. Returns: 0, 101
 * (the instance limit) or 2. */
int WriterHistoryMemoryPlugin_addSampleToWH(VEXA_WriterHistory_Plugin *plugin,
                                            WriterHistoryMemory *h, WriterHistoryMemoryEntry *entry,
                                            WriterHistoryMemoryKeyedEntry *instance)
{
    static const char *const CONTEXT = "WriterHistoryMemoryPlugin_addSampleToWH";
    if (instance != nullptr) {
        // Set before linking, since addEntryToInstance is given only the entry and has no other
        // way to learn the instance.
        entry->instance = instance;
        // A keyless history skips the instance's own entry list and its per-instance limit. Code
        // that needs the oldest sample of such a history walks entryList instead, as the KEEP_LAST
        // steps do.
        if (!h->property.isKeyless) {
            int r = WriterHistoryMemoryPlugin_addEntryToInstance(plugin, h, entry);
            // Room can be made this way only where acknowledged samples are kept for replacement.
            // In the other configurations the limit code goes straight back to the caller.
            if (r == WRITERHISTORY_MEMORY_RETCODE_EXCEEDED_MAX_ENTRIES &&
                h->property.historyKind == VEXA_WRITERHISTORY_KEEP_ALL &&
                h->property.keepAcknowledgedSamples) {
                r = dropInstanceEntry(plugin, h, entry, instance);
                if (r == WRITERHISTORY_RETCODE_ERROR) {
                    ADD_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "add keyed entry");
                    return r;
                }
                if (r != 0) {
                    ADD_WARN(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "add keyed entry");
                    return r;
                }
                // The second and last attempt, after the instance has been brought under its
                // limit. If it is refused again, the code below reports the limit.
                r = WriterHistoryMemoryPlugin_addEntryToInstance(plugin, h, entry);
            }
            if (r == WRITERHISTORY_MEMORY_RETCODE_EXCEEDED_MAX_ENTRIES) {
                ADD_WARN(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "add keyed entry");
                return r;
            }
            if (r != 0) {
                ADD_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "add keyed entry");
                return WRITERHISTORY_RETCODE_ERROR;
            }
        }
    }
    // Linked into the history only once the instance has accepted the entry. A failure above
    // therefore leaves it out of entryList, and the callers clean up with linked 0.
    REDAInlineList_addNodeToBackEA(&h->entryList, &entry->historyNode.node);
    if (instance != nullptr) {
        instance->sampleCount += entry->sampleCount;
        // A node that belongs to a list has inlineList set, which shows whether the instance is
        // among the empty ones. It leaves that list now that it holds a sample, so a purge of
        // empty instances does not come upon it.
        if (instance->emptyNode.node.inlineList != nullptr) {
            REDAInlineList_removeNodeEA(instance->emptyNode.node.inlineList,
                                        &instance->emptyNode.node);
        }
    }
    return 0;
}

/* Removes the oldest entry when it is a marker nobody needs any more. */
int removeOldestMarker(VEXA_WriterHistory_Plugin *plugin, WriterHistoryMemory *h,
                       const char *context)
{
    // Looks at one entry only, the head of the history, so at most one marker goes with each add.
    // It runs after the new entry is linked. A marker that is unacknowledged, detached or on loan
    // stays and the result is still 0; only a failed removal is an error.
    WriterHistoryMemoryEntry *oldest =
        WriterHistoryMemory_entryOf(REDAInlineList_getFirst(&h->entryList));
    if (oldest == nullptr || oldest->kind != WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET ||
        !WriterHistoryMemoryEntry_isFullyAcked(oldest) || oldest->detached ||
        WriterHistoryMemoryEntry_isLoaned(oldest)) {
        return 0;
    }
    int removed = 0;
    if (h->removeEntry(plugin, &removed, h, oldest, 1, 1) != 0) {
        ADD_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "remove virtual sample");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    return 0;
}

// Fills slot i for the session of output i, so it runs once the outputs are complete. Either array
// may be null, and with both null the store is not asked.
void fillFirstAvailable(WriterHistoryMemory *h, const Outputs &out, REDASequenceNumber *sns,
                        REDASequenceNumber *virtualSns)
{
    if (sns == nullptr && virtualSns == nullptr) return;
    for (uint32_t i = 0; i < *out.count; ++i) {
        WriterHistorySessionManager_getFirstAvailableSn(
            h->sessionManager, sns != nullptr ? &sns[i] : nullptr,
            virtualSns != nullptr ? &virtualSns[i] : nullptr, out.sessionIds[i]);
    }
}

/* mayCreate of findOrCreateInstance: creation refused, allowed with the
 * sample's data, or allowed also without data for a keyless history's
 * single instance (it has no key to serialize). */
constexpr int CREATE_NEVER = 0;
constexpr int CREATE_WITH_DATA = 1;
constexpr int CREATE_KEYLESS_WITHOUT_DATA = 2;

/* Looks the instance up or creates it. Returns: 0 (with *created), or the
 * add's result (logged). */
int findOrCreateInstance(VEXA_WriterHistory_Plugin *plugin, WriterHistoryMemory *h,
                         const MIGRtpsKeyHash *key, const void *data, int mayCreate,
                         const JIXNtpTime &now, WriterHistoryMemoryKeyedEntry **instance,
                         int *created, const char *context)
{
    *created = 0;
    // A hit ends the work with *created at 0, whatever mayCreate says. Any result other than "no
    // instance" is a failure of the lookup and must not lead to a second instance for the same
    // key.
    const int found = WriterHistoryMemoryPlugin_findInstanceEntry(plugin, instance, h, key);
    if (found == 0) return 0;
    if (found != WRITERHISTORY_RETCODE_NO_INSTANCE) {
        ADD_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "find instance entry");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (mayCreate == CREATE_NEVER) {
        ADD_ERROR(context, &WRITERHISTORY_LOG_NO_INSTANCE);
        return WRITERHISTORY_RETCODE_NO_INSTANCE;
    }
    if (data == nullptr &&
        !(mayCreate == CREATE_KEYLESS_WITHOUT_DATA && h->property.isKeyless)) {
        ADD_ERROR(context, &JIX_LOG_PRECONDITION_FAILURE);
        return WRITERHISTORY_RETCODE_PRECONDITION_NOT_MET;
    }
    const int r =
        WriterHistoryMemoryPlugin_addInstance(plugin, instance, h, key, data, nullptr, &now);
    // The two limits are warnings and keep their codes, so the caller can tell a full history from
    // a broken one. In both cases *created stays 0 and there is nothing for the caller to remove.
    if (r == WRITERHISTORY_RETCODE_OUT_OF_RESOURCES) {
        ADD_WARN(context, &WRITERHISTORY_LOG_OUT_OF_RESOURCES);
        return r;
    }
    if (r == WRITERHISTORY_RETCODE_FULL) {
        ADD_WARN(context, &WRITERHISTORY_LOG_FULL);
        return r;
    }
    if (r != 0) {
        ADD_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "add instance");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    *created = 1;
    return 0;
}

/* Selects the sessions of a write. Returns: 0 with *count set, or 1, 2, 5. */
int selectSessions(WriterHistoryMemory *h, WriterHistoryMemoryKeyedEntry *instance, int created,
                   const AddArguments &a, int32_t *ids, uint32_t *count, const char *context)
{
    WriterHistorySessionManager *store = h->sessionManager;
    const uint32_t capacity = store->sessionCount;
    *count = 0;
    // Adds a session once. The remembered sessions and the non-cacheable ones may name the same
    // session, and a second entry in the list would make two copies of the sample there. The
    // capacity test keeps the list within the array, which must have room for sessionCount ids.
    auto take = [&](int32_t s) -> int {
        for (uint32_t i = 0; i < *count; ++i) {
            if (ids[i] == s) return 0;
        }
        if (*count >= capacity) {
            ADD_ERROR(context, &WRITERHISTORY_LOG_OUT_OF_RESOURCES);
            return WRITERHISTORY_RETCODE_OUT_OF_RESOURCES;
        }
        ids[(*count)++] = s;
        return 0;
    };
    const VEXA_WriterHistory_WriteParameters *params = paramsOf(a.writeParameters);
    // A write that answers a topic query goes to the volatile session alone. The filter is not
    // asked and the sessions remembered for the instance play no part.
    if (params != nullptr && !isZeroGuid(params->topicQueryGuid)) {
        if (h->volatileSessionIndex == -1) {
            ADD_ERROR(context, &JIX_LOG_PRECONDITION_FAILURE_s, "topic queries not enabled");
            return WRITERHISTORY_RETCODE_PRECONDITION_NOT_MET;
        }
        return take(h->volatileSessionIndex);
    }
    // Without a filter callback every other sample goes to session 0.
    if (h->listener.evaluateSample == nullptr) return take(0);
    VEXA_WriterHistory_FilterSampleInfo filter;
    // Cleared as a whole so that the parts no branch below sets, such as the related sample's
    // GUID, reach the callback as zeros.
    std::memset(&filter, 0, sizeof filter);
    if (a.relatedSample != nullptr) {
        filter.relatedSampleIdentity = *a.relatedSample;
    } else {
        filter.relatedSampleIdentity.sn = NO_SN;
    }
    if (params != nullptr) std::memcpy(filter.writeParameterParts, params->filterParts, 32);
    filter.sampleValue = a.sampleValue;
    const int32_t live = WriterHistoryMemoryPlugin_getLiveDataSessionCount(nullptr, h);
    // A new instance has every live session evaluated, and those the callback asks to remember are
    // kept in the instance. Later samples of the instance take that list as it is and have only
    // the non-cacheable sessions evaluated again.
    if (created) {
        int32_t next = 0;
        for (int32_t s = 0; s < live; ++s) {
            // A merge of two rising sequences that depends on nonCacheableSessionIds being in
            // ascending order. With ids {1, 3} and four live sessions, next moves to 1 when s is 1
            // and to 2 when s is 3. An id out of order would stop next from advancing and the ids
            // after it would pass as cacheable.
            const int nonCacheable =
                next < h->nonCacheableSessionCount && h->nonCacheableSessionIds[next] == s;
            if (nonCacheable) ++next;
            // A sample that is not a write goes to a non-cacheable session without asking the
            // filter, and nothing is remembered for it.
            if (nonCacheable && a.kind != WRITERHISTORY_SAMPLE_KIND_WRITE) {
                if (int r = take(s)) return r;
                continue;
            }
            int pass = 0;
            int32_t remember = 0;
            // The two answers are independent: pass takes this sample into the session, remember
            // makes the session part of the instance's list for later samples.
            if (h->listener.evaluateSample(&h->listener, a.sampleData, &filter, s, &pass,
                                           &remember) != 0) {
                ADD_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "evaluate_sample");
                return WRITERHISTORY_RETCODE_ERROR;
            }
            if (pass) {
                if (int r = take(s)) return r;
            }
            if (remember) {
                // The instance's list has the same capacity as the store has sessions. On this
                // failure the instance is new, so addSample removes it together with what was
                // remembered so far.
                if (instance->sessionIdCount >= capacity) {
                    ADD_ERROR(context, &WRITERHISTORY_LOG_OUT_OF_RESOURCES);
                    return WRITERHISTORY_RETCODE_OUT_OF_RESOURCES;
                }
                instance->sessionIds[instance->sessionIdCount++] = s;
            }
        }
        return 0;
    }
    for (uint32_t i = 0; i < instance->sessionIdCount; ++i) {
        if (int r = take(instance->sessionIds[i])) return r;
    }
    for (int32_t j = 0; j < h->nonCacheableSessionCount; ++j) {
        const int32_t s = h->nonCacheableSessionIds[j];
        int pass = 0;
        int32_t remember = 0;
        const int write = a.kind == WRITERHISTORY_SAMPLE_KIND_WRITE;
        // A sample that is not a write is evaluated without data. For it a result of 1 counts as a
        // pass, so the sample still reaches the session; for a write any result but 0 is an error.
        const int r = h->listener.evaluateSample(&h->listener, write ? a.sampleData : nullptr,
                                                 &filter, s, &pass, &remember);
        if (r == 1 && !write)
            pass = 1;
        else if (r != 0) {
            ADD_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "evaluate_sample");
            return WRITERHISTORY_RETCODE_ERROR;
        }
        if (pass) {
            if (int t = take(s)) return t;
        }
    }
    // Success with *count still 0 is possible when no session wants the sample. addSample turns
    // that into a discarded sample.
    return 0;
}

/* Instance state after a stored sample of kind. Returns: 0, or 9 when a
 * write has outlived its lifespan already (the caller cleans up). */
int updateInstanceState(VEXA_WriterHistory_Plugin *plugin, WriterHistoryMemory *h,
                        WriterHistoryMemoryKeyedEntry *instance, WriterHistoryMemoryEntry *entry,
                        int32_t kind, const uint8_t *writerIdentity, const JIXNtpTime &now,
                        const char *context)
{
    const int identity = isNonZeroIdentity(writerIdentity);
    switch (kind) {
    case WRITERHISTORY_SAMPLE_KIND_WRITE:
        // A write brings a disposed or unregistered instance back to life, and the move to
        // aliveInstances takes it off the lists the autopurge looks at.
        instance->disposed = 0;
        instance->registered = 1;
        instance->lastWriteTime = now;
        instance->lastUpdateTime = now;
        WriterHistoryMemory_moveInstanceToList(h, instance, &h->aliveInstances);
        // Tested after the state has changed, so an expired write still counts as a write for its
        // instance. The caller removes the entry but leaves the instance, by passing created as 0
        // to cleanUpAdd.
        if (WriterHistoryMemoryPlugin_getLifespanExpiredSampleCount(plugin, h, entry, &now) != 0) {
            ADD_WARN(context, &WRITERHISTORY_LOG_LIFESPAN_EXPIRED);
            return WRITERHISTORY_RETCODE_LIFESPAN_EXPIRED;
        }
        return 0;
    case WRITERHISTORY_SAMPLE_KIND_UNREGISTER:
        // An unregister that carries a writer identity leaves this history's instance as it is,
        // both its flags and its list.
        if (!identity) {
            instance->registered = 0;
            instance->unregisterTime = now;
            WriterHistoryMemory_moveInstanceToList(h, instance, &h->unregisteredInstances);
        }
        return 0;
    case WRITERHISTORY_SAMPLE_KIND_DISPOSE:
        instance->disposed = 1;
        instance->disposeTime = now;
        // A disposed instance still counts as registered, which is what separates it from one on
        // the unregistered list.
        instance->registered = 1;
        WriterHistoryMemory_moveInstanceToList(h, instance, &h->disposedInstances);
        instance->lastUpdateTime = now;
        return 0;
    case WRITERHISTORY_SAMPLE_KIND_DISPOSE_UNREGISTER:
        instance->disposed = 1;
        instance->disposeTime = now;
        // An instance is on one state list at a time. With a writer identity this acts as a
        // dispose only; without one the instance is marked disposed and unregistered, and it goes
        // to the unregistered list, so that list's purge delay applies.
        if (identity) {
            instance->registered = 1;
            WriterHistoryMemory_moveInstanceToList(h, instance, &h->disposedInstances);
        } else {
            instance->registered = 0;
            instance->unregisterTime = now;
            WriterHistoryMemory_moveInstanceToList(h, instance, &h->unregisteredInstances);
        }
        instance->lastUpdateTime = now;
        return 0;
    default: ADD_ERROR(context, &JIX_LOG_PRECONDITION_FAILURE); return 0;
    }
}

/* The failure clean-up of the add operations: gives back the outputs and
 * the entry (linked or not) and removes the instance when created (the
 * add made it, and its only sample is gone with the entry). */
void cleanUpAdd(VEXA_WriterHistory_Plugin *plugin, WriterHistoryMemory *h, Outputs &out,
                WriterHistoryMemoryEntry *entry, int linked,
                WriterHistoryMemoryKeyedEntry *instance, int created)
{
    // References go first and session SNs second, while the copies are still tied to the entry.
    // Both steps do nothing when getEntry has already unwound itself, as the outputs are then
    // empty and entry is null.
    releaseOutputs(out);
    if (entry != nullptr) giveBackSessionSns(h, entry);
    if (entry != nullptr && linked) {
        /* The add counts its samples as unacknowledged only as its last
         * step: a linked entry that fails before it was never counted, so
         * it leaves as a fully acknowledged one, without lowering the
         * history's and the instance's unacknowledged counts. */
        entry->nonReclaimableSessionCount = 0;
        entry->appAckPendingCount = 0;
        entry->durAckPendingCount = 0;
        int removed = 0;
        h->removeEntry(plugin, &removed, h, entry, 1, 0);
    } else if (entry != nullptr) {
        // An entry that never reached the history's list is handed back directly; removeEntry is
        // for linked ones.
        WriterHistoryMemoryPlugin_returnEntry(plugin, h, entry);
    }
    if (created && instance != nullptr) {
        // Copied out because a pointer to instance->keyHash would point into the very record that
        // is being removed.
        const MIGRtpsKeyHash key = instance->keyHash;
        WriterHistoryMemoryPlugin_removeInstanceEntry(plugin, h, &key);
    }
    // savedNextSn was stored at the start of the add, so every SN taken since goes back at once,
    // including all those of a batch group.
    h->nextSn = h->savedNextSn;
}

/* Maps a drop that made no room. */
int mapDropFailure(int r, const char *context)
{
    // Called when a drop freed nothing. A drop that reports 0 and still made no room means the
    // history is full, a loaned entry becomes resource contention, and a code not named here
    // passes through.
    if (r == WRITERHISTORY_RETCODE_PRECONDITION_NOT_MET || r == WRITERHISTORY_RETCODE_ERROR) {
        ADD_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "drop entry");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (r == WRITERHISTORY_MEMORY_RETCODE_LOANED_ENTRY) {
        ADD_WARN(context, &WRITERHISTORY_LOG_RESOURCE_CONTENTION);
        return WRITERHISTORY_RETCODE_RESOURCE_CONTENTION;
    }
    return r == 0 ? WRITERHISTORY_RETCODE_FULL : r;
}

/* An entry refused at the sample limit: drop for room, then take once
 * more. Returns: the take's result, or the mapped drop result. */
template <typename Take, typename DropFn>
int takeMakingRoom(int r, Take take, DropFn drop, const char *context)
{
    // The result of the first try is passed in, and anything but the limit code is final. After
    // the drop, *dropped decides and not the drop's return code: if something was freed the take
    // runs once more, and a second refusal is reported as full without another drop.
    if (r != WRITERHISTORY_MEMORY_RETCODE_EXCEEDED_MAX_ENTRIES) return r;
    int dropped = 0;
    const int d = drop(&dropped);
    if (!dropped) return mapDropFailure(d, context);
    r = take();
    if (r == WRITERHISTORY_MEMORY_RETCODE_EXCEEDED_MAX_ENTRIES) {
        ADD_WARN(context, &WRITERHISTORY_LOG_FULL);
        return WRITERHISTORY_RETCODE_FULL;
    }
    return r;
}

/* The end-of-coherent-set marker for the live sessions (or, with a batch
 * group, the group's sessions and locations). */
int WriterHistoryMemoryPlugin_addEndCoherentChangeSample(
    VEXA_WriterHistory_Plugin *plugin, WriterHistoryMemory *h,
    const VEXA_WriterHistory_BatchSampleGroup *group, const AddArguments &a, Outputs &out,
    REDASequenceNumber *sns, REDASequenceNumber *virtualSns)
{
    static const char *const CONTEXT = "WriterHistoryMemoryPlugin_addEndCoherentChangeSample";
    WriterHistoryMemoryEntry *m = nullptr;
    // Cleared before the copies are made so that the marker's copies are not tagged as members of
    // the set. The failure paths below set it again to keep the set open. An empty set is the
    // exception: it ends here without a marker.
    h->inCoherentSet = 0;
    *out.count = 0;
    // The set began at the SN that is still the next to be given, so no sample was added in it.
    // With a start of 15 and nextSn at 15 there is nothing to end; with nextSn at 17, samples 15
    // and 16 are in the set.
    if (REDASequenceNumber_compare(&h->coherentSetStartSn, &h->nextSn) == 0) {
        ADD_WARN(CONTEXT, &WRITERHISTORY_LOG_EMPTY_COHERENT_SET);
        return WRITERHISTORY_RETCODE_EMPTY_COHERENT_SET;
    }
    WriterHistoryMemoryVirtualSampleInfo *v = nullptr;
    WriterHistoryMemoryMarker *own = nullptr;
    // Besides the marker and its one record this says through own whether the marker must be
    // handed back with returnMarker when the add fails. When own is null, marking it detached is
    // all that is needed.
    const int taken = WriterHistoryMemory_takeMarker(plugin, h, &m, &v, &own, CONTEXT);
    if (taken != 0) {
        h->inCoherentSet = 1;
        return taken;
    }
    int32_t ids[64];
    int32_t liveIds = 0;
    const int32_t live = WriterHistoryMemoryPlugin_getLiveDataSessionCount(plugin, h);
    if (group != nullptr) {
        for (int32_t i = 0; i < group->sessionCount && liveIds < 64; ++i)
            ids[liveIds++] = group->sessionIds[i];
    } else {
        for (int32_t s = 0; s < live && liveIds < 64; ++s) ids[liveIds++] = s;
    }
    // Markers are taken again after use and not zeroed like pool entries, so each field that
    // counts is set here, along with the list of virtual samples, which is started anew.
    m->sampleCount = 1;
    m->detached = 0;
    // One per session that is to receive the marker, as for a normal entry.
    m->nonReclaimableSessionCount = liveIds;
    m->appAckPendingCount = 0;
    m->durAckPendingCount = 0;
    m->sn = h->nextSn;
    m->addTime = a.now;
    std::memset(static_cast<void *>(v), 0, sizeof *v);
    v->addTime = a.timestamp;
    v->sn = m->sn;
    v->entry = m;
    v->appAcked = 1;
    v->durAcked = 1;
    v->originalWriter.guid = h->virtualWriterGuid;
    v->originalWriter.sn = m->sn;
    REDAInlineList_init(&m->virtualSampleInfos);
    REDAInlineList_addNodeToBackEA(&m->virtualSampleInfos, &v->node);
    /* Every failure below gives the marker's SN back: the set stays open
     * and its end, when repeated, takes the SN this one would have had. */
    REDASequenceNumber_plusplus(&h->nextSn);
    // No session knows the marker yet, so this failure needs only the flags, the SN and the marker
    // itself put right.
    if (h->virtualWriterList != nullptr &&
        WriterHistoryMemoryPlugin_initializeAckState(h, m, v) != 0) {
        ADD_ERROR(CONTEXT, &JIX_LOG_INIT_FAILURE_s, "sample durable subscription ack status");
        m->detached = 1;
        h->inCoherentSet = 1;
        h->nextSn = m->sn;
        if (own != nullptr) WriterHistoryMemory_returnMarker(h, m);
        return WRITERHISTORY_RETCODE_ERROR;
    }
    int r = 0;
    // With batching the marker gets no sample of its own. It becomes one more entry in the batch
    // each session has in progress, and the outputs stay empty until flushBatch hands the batch
    // out.
    if (h->property.batchingEnabled) {
        /* A batch holds at most maxSamplesPerBatch entries, as for a group. */
        const uint32_t capacity = h->property.maxSamplesPerBatch > 0
                                      ? static_cast<uint32_t>(h->property.maxSamplesPerBatch)
                                      : 1u;
        // Stops at the first session that has no batch or a full one. The sessions before it
        // already hold the marker, and the failure branch below takes it out of them.
        for (int32_t i = 0; i < liveIds && r == 0; ++i) {
            WriterHistorySessionSample *batch =
                h->sessionManager->sessions[ids[i]].sampleInProgress;
            if (batch != nullptr && batch->entryCount >= capacity) {
                ADD_ERROR(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
                batch = nullptr;
            }
            WriterHistoryMemorySessionSampleInfo *info =
                batch != nullptr ? WriterHistoryMemoryEntry_addSessionSampleInfo(h, m, batch)
                                 : nullptr;
            if (info == nullptr) {
                r = WRITERHISTORY_RETCODE_ERROR;
                break;
            }
            // The ids were copied from the group in order, so index i names the same session in
            // both arrays.
            if (group != nullptr && group->sessionLocations != nullptr) {
                info->location[0] = group->sessionLocations[i][0];
                info->location[1] = group->sessionLocations[i][1];
            }
            batch->entries[batch->entryCount++] = m;
            ++batch->nonNullEntryCount;
            if (batch->batchStatus != nullptr) batch->batchStatus->sampleCount += 1;
        }
    } else {
        // A copy of the arguments, so the flags and kind set for the marker do not change the
        // caller's values, which addSample still uses afterwards.
        AddArguments marker = a;
        marker.sampleFlags = -1;
        marker.kind = WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET;
        r = WriterHistoryMemoryPlugin_addEntryToSessions(
            h, m, nullptr, ids, static_cast<uint32_t>(liveIds), marker, out);
    }
    // Serves both ways of adding. In a batched history the outputs are empty and giveBackSessionSn
    // returns at once, so only the removal from the batches does anything.
    if (r != 0) {
        releaseOutputs(out);
        giveBackSessionSns(h, m);
        WriterHistoryMemoryPlugin_removeEntryFromSessions(plugin, h, m);
        WriterHistoryMemory_releaseVirtualSampleInfo(h, v);
        m->detached = 1;
        h->inCoherentSet = 1;
        h->nextSn = m->sn;
        if (own != nullptr) WriterHistoryMemory_returnMarker(h, m);
        if (r == WRITERHISTORY_RETCODE_OUT_OF_RESOURCES) return r;
        ADD_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "virtual sample to sessions");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    // With no instance this only links the marker at the end of entryList. It follows the samples
    // of its set there, and removeOldestMarker can take it once it has reached the front.
    if (WriterHistoryMemoryPlugin_addSampleToWH(plugin, h, m, nullptr) != 0) {
        ADD_ERROR(CONTEXT, &JIX_LOG_ADD_FAILURE_s, "sample");
        m->detached = 1;
        h->inCoherentSet = 1;
        h->nextSn = m->sn;
        releaseOutputs(out);
        giveBackSessionSns(h, m);
        WriterHistoryMemoryPlugin_removeEntryFromSessions(plugin, h, m);
        WriterHistoryMemory_releaseVirtualSampleInfo(h, v);
        if (own != nullptr) WriterHistoryMemory_returnMarker(h, m);
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (h->property.virtualWriterInfoEnabled) {
        const int vr = WriterHistoryMemoryPlugin_updateVirtualWriterInfoListOnAddSample(
            plugin, h, m, nullptr);
        if (vr != 0) {
            ADD_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "update virtual writer info list");
            /* The copies' references go first: a removal leaves a lent
             * copy in its session for the loan's return. */
            releaseOutputs(out);
            giveBackSessionSns(h, m);
            /* A marker of markerPool goes back to its pool with its
             * removal: its SN is read first. */
            const REDASequenceNumber sn = m->sn;
            int removed = 0;
            h->removeEntry(plugin, &removed, h, m, 1, 0);
            h->inCoherentSet = 1;
            h->nextSn = sn;
            return vr;
        }
    }
    /* The marker holds no sample of the writer: entryCount does not count it. */
    fillFirstAvailable(h, out, sns, virtualSns);
    return WRITERHISTORY_RETCODE_OK;
}

}  // namespace

/* ------------------------------------------------------------------------
 * addSample */

int WriterHistoryMemoryPlugin_addSample(
    VEXA_WriterHistory_Plugin *plugin, uint32_t *sessionSampleCount, void **sessionSamples,
    int32_t *sessionIdsOut, REDASequenceNumber *firstAvailableSns,
    REDASequenceNumber *firstAvailableVirtualSns, void *handle, int32_t kind,
    const MIGRtpsKeyHash *instanceKeyHash, const JIXNtpTime *sourceTimestamp, int32_t sampleFlags,
    const void *sampleData, const REDABuffer *inlineQos, const void *filterStatus,
    const uint8_t *writerIdentity, const void *originalWriterIdentity,
    const void *relatedSampleIdentity, const JIXNtpTime *now, int32_t sampleValue,
    int32_t createInstance, int32_t sampleParameter, void *writeParameters)
{
    static const char *const CONTEXT = "WriterHistoryMemoryPlugin_addSample";
    WriterHistoryMemory *h = static_cast<WriterHistoryMemory *>(handle);
    const VEXA_WriterHistory_Property &p = h->property;
    *sessionSampleCount = 0;
    // The point of return for cleanUpAdd. It has to be stored before any step can take an SN.
    h->savedNextSn = h->nextSn;
    /* A kind the history does not know would be stored as though it were
     * valid: refuse it before anything changes. */
    if (kind < WRITERHISTORY_SAMPLE_KIND_WRITE ||
        kind > WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET) {
        ADD_ERROR(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE_s, "sample kind");
        return WRITERHISTORY_RETCODE_PRECONDITION_NOT_MET;
    }
    AddArguments a = {};
    a.kind = kind;
    // Without a source time the sample takes the previous one's, which is equal and not older, so
    // the order test below cannot refuse it.
    a.timestamp = sourceTimestamp != nullptr ? *sourceTimestamp : h->lastSourceTimestamp;
    a.now = WriterHistoryMemory_currentTime(h, now);
    a.sampleFlags = sampleFlags;
    a.sampleData = sampleData;
    a.inlineQos = inlineQos;
    a.filterStatus = static_cast<const COMMENDFilterStatus *>(filterStatus);
    a.originalWriter =
        static_cast<const VEXA_WriterHistory_SampleIdentity *>(originalWriterIdentity);
    a.relatedSample = static_cast<const VEXA_WriterHistory_SampleIdentity *>(relatedSampleIdentity);
    a.sampleValue = sampleValue;
    a.sampleParameter = sampleParameter;
    a.writeParameters = writeParameters;
    Outputs out = {sessionSampleCount, sessionSamples, sessionIdsOut};

    if (p.destinationOrderBySourceTimestamp == 1 &&
        JIXNtpTime_compare(a.timestamp, h->lastSourceTimestamp) < 0) {
        // With the last stamp at 10 s and a tolerance of 2 s the limit is 8 s: a sample stamped 9
        // s is accepted and one stamped 7 s refused. With an infinite tolerance the limit stays at
        // zero.
        JIXNtpTime limit = {0, 0};
        if (p.sourceTimestampTolerance.sec != JIX_NTP_TIME_SEC_INFINITE) {
            limit = JIXNtpTime_subtract(h->lastSourceTimestamp, p.sourceTimestampTolerance);
        }
        if (JIXNtpTime_compare(a.timestamp, limit) < 0) {
            ADD_WARN(CONTEXT, &WRITERHISTORY_LOG_OUT_OF_ORDER);
            return WRITERHISTORY_RETCODE_OUT_OF_ORDER;
        }
        // An accepted late sample is stored with the last stamp, in the example 10 s and not 9 s,
        // so the stamps in the history never go backwards.
        a.timestamp = h->lastSourceTimestamp;
    }
    if (kind == WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET) {
        const int r = WriterHistoryMemoryPlugin_addEndCoherentChangeSample(
            plugin, h, nullptr, a, out, firstAvailableSns, firstAvailableVirtualSns);
        // The stamp advances only when the marker was stored; a set that stays open leaves the
        // order test as it was.
        if (r == WRITERHISTORY_RETCODE_OK) h->lastSourceTimestamp = a.timestamp;
        return r;
    }
    /* A keyless history's one instance, once made, is what the lookup
     * would find (with nothing created). */
    WriterHistoryMemoryKeyedEntry *instance = p.isKeyless ? h->singleInstance : nullptr;
    int created = 0;
    int r = 0;
    if (instance == nullptr) {
        r = findOrCreateInstance(plugin, h, instanceKeyHash, sampleData,
                                 createInstance ? CREATE_WITH_DATA : CREATE_NEVER, a.now, &instance,
                                 &created, CONTEXT);
        if (r != 0) return r;
    }

    int32_t ids[64];
    // Up to 64 sessions fit the local array. Beyond that the caller's output array serves as the
    // working list, since it has to hold one id per session anyway.
    int32_t *selected = h->sessionManager->sessionCount <= 64 ? ids : sessionIdsOut;
    uint32_t selectedCount = 0;
    WriterHistoryMemoryEntry *entry = nullptr;
    int linked = 0;
    r = selectSessions(h, instance, created, a, selected, &selectedCount, CONTEXT);
    if (r == 0 && selectedCount == 0) {
        ADD_WARN(CONTEXT, &WRITERHISTORY_LOG_SAMPLE_DISCARDED);
        r = WRITERHISTORY_RETCODE_SAMPLE_DISCARDED;
    }
    if (r != 0) {
        /* An instance this call made goes again: a sample no session takes
         * is not stored, so its instance would stay registered with
         * nothing in it, hold a place under max_instances and be
         * unregistered towards readers that never saw it. */
        cleanUpAdd(plugin, h, out, nullptr, 0, instance, created);
        return r;
    }
    /* KEEP_LAST: the instance's oldest sample makes room. */
    if (p.historyKind == VEXA_WRITERHISTORY_KEEP_LAST && instance->sampleCount == p.historyDepth &&
        p.historyDepth > 0) {
        // The depth is reached, so one entry has to leave. This is never an instance made by this
        // call, because that one holds no sample and the depth is above 0.
        WriterHistoryMemoryEntry *oldest = nullptr;
        // A keyless history has no entry list in its instance, so the history's own list is
        // searched. Markers are passed over: they count for no depth, and removing one would leave
        // the history a sample too deep.
        if (p.isKeyless) {
            for (REDAInlineListNode *n = REDAInlineList_getFirst(&h->entryList); n != nullptr;
                 n = REDAInlineListNode_getNext(n)) {
                WriterHistoryMemoryEntry *e = WriterHistoryMemory_entryOf(n);
                if (e->kind != WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET) {
                    oldest = e;
                    break;
                }
            }
        } else {
            oldest = WriterHistoryMemory_entryOf(REDAInlineList_getFirst(&instance->entries));
        }
        if (oldest != nullptr) {
            int removed = 0;
            // Allows the removal to leave the entry in spareEntry, from where newEntry picks it up
            // without going through the pools. The flag covers this one removal only, so that
            // entries removed by a later drop are not parked.
            h->parkSpareEntry = 1;
            const int removal = h->removeEntry(plugin, &removed, h, oldest, 0, 1);
            h->parkSpareEntry = 0;
            if (removal != 0) {
                // Nothing has been taken yet: there are no outputs, no entry and no new instance.
                // Giving back the spare and nextSn therefore replaces the full clean-up.
                WriterHistoryMemory_returnSpareEntry(h);
                ADD_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "remove virtual sample");
                h->nextSn = h->savedNextSn;
                return WRITERHISTORY_RETCODE_ERROR;
            }
        }
    }
    // Wrapped up because it may run twice, with a drop in between. A failed first run leaves entry
    // null and the outputs empty, so the second starts clean.
    auto take = [&] {
        return WriterHistoryMemoryPlugin_getEntry(plugin, &entry, h, selected, selectedCount,
                                                  instance, a, out);
    };
    r = takeMakingRoom(
        take(), take,
        [&](int *dropped) {
            /* The drop sees the sessions as the removal left them. */
            WriterHistorySessionManager_returnSpareSamples(h->sessionManager);
            return h->dropEntries(plugin, dropped, nullptr, h, 1, instance, &a.now);
        },
        CONTEXT);
    WriterHistoryMemory_returnSpareEntry(h); /* not taken: the add did not get that far */
    // getEntry has undone its own work by now. What is left to the clean-up is an instance made by
    // this call and nextSn.
    if (r != 0) {
        if (r != WRITERHISTORY_RETCODE_FULL && r != WRITERHISTORY_RETCODE_RESOURCE_CONTENTION &&
            r != WRITERHISTORY_RETCODE_OUT_OF_RESOURCES &&
            r != WRITERHISTORY_RETCODE_PRECONDITION_NOT_MET) {
            ADD_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "get entry");
            r = WRITERHISTORY_RETCODE_ERROR;
        }
        cleanUpAdd(plugin, h, out, nullptr, 0, instance, created);
        return r;
    }
    r = WriterHistoryMemoryPlugin_addSampleToWH(plugin, h, entry, instance);
    if (r != 0) {
        // The limit of the instance is told apart from that of the whole history: the log says
        // full, but the caller gets the instance-full result.
        if (r == WRITERHISTORY_MEMORY_RETCODE_EXCEEDED_MAX_ENTRIES) {
            ADD_WARN(CONTEXT, &WRITERHISTORY_LOG_FULL);
            r = WRITERHISTORY_RETCODE_INSTANCE_FULL;
        } else {
            ADD_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "add sample");
            r = WRITERHISTORY_RETCODE_ERROR;
        }
        entry->instance = instance;
        cleanUpAdd(plugin, h, out, entry, 0, instance, created);
        return r;
    }
    // From here on the entry has to be removed through removeEntry, which takes it out of the
    // instance and the history, and no longer just returned.
    linked = 1;
    if (h->property.virtualWriterInfoEnabled) {
        r = WriterHistoryMemoryPlugin_updateVirtualWriterInfoListOnAddSample(plugin, h, entry,
                                                                          a.originalWriter);
        if (r != 0) {
            ADD_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "update virtual writer info list");
            cleanUpAdd(plugin, h, out, entry, linked, instance, created);
            return r;
        }
    }
    if (removeOldestMarker(plugin, h, CONTEXT) != 0) {
        cleanUpAdd(plugin, h, out, entry, linked, instance, created);
        return WRITERHISTORY_RETCODE_ERROR;
    }
    fillFirstAvailable(h, out, firstAvailableSns, firstAvailableVirtualSns);
    // Set before the lifespan test below, so a write that turns out to have expired still moves
    // the source-time order forward.
    h->lastSourceTimestamp = a.timestamp;
    r = updateInstanceState(plugin, h, instance, entry, kind, writerIdentity, a.now, CONTEXT);
    if (r != 0) {
        /* An expired write still registered its instance: it stays. */
        cleanUpAdd(plugin, h, out, entry, linked, instance, 0);
        return r;
    }
    // The last step, with nothing after it that can fail. cleanUpAdd counts on that when it treats
    // a failed entry as never having been counted as unacknowledged.
    WriterHistoryMemoryPlugin_increaseUnackSampleCounters(h, entry, instance, 1);
    return WRITERHISTORY_RETCODE_OK;
}

/* ------------------------------------------------------------------------
 * Batches */

int WriterHistoryMemoryPlugin_addBatchSampleGroup(VEXA_WriterHistory_Plugin *plugin,
                                                  VEXA_WriterHistory_BatchSampleGroup *group,
                                                  void *handle, const JIXNtpTime *time,
                                                  const JIXNtpTime *now, void *)
{
    static const char *const CONTEXT = "WriterHistoryMemoryPlugin_addBatchSampleGroup";
    WriterHistoryMemory *h = static_cast<WriterHistoryMemory *>(handle);
    const VEXA_WriterHistory_Property &p = h->property;
    WriterHistorySessionManager *store = h->sessionManager;
    h->savedNextSn = h->nextSn;
    AddArguments a = {};
    a.kind = group->kind;
    a.now = WriterHistoryMemory_currentTime(h, now);
    a.timestamp = time != nullptr ? *time : a.now;
    const JIXNtpTime groupTime = time != nullptr ? *time : a.now;
    // A group hands out no session samples; flushBatch does that later for the whole batch. The
    // zero count keeps releaseOutputs away from the null arrays.
    uint32_t noCount = 0;
    Outputs none = {&noCount, nullptr, nullptr};
    if (group->kind == WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET) {
        return WriterHistoryMemoryPlugin_addEndCoherentChangeSample(plugin, h, group, a, none,
                                                                    nullptr, nullptr);
    }
    if (group->kind < 0 || group->kind > WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET ||
        group->sampleCount < 1) {
        ADD_ERROR(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE_s, "batch sample group");
        return WRITERHISTORY_RETCODE_PRECONDITION_NOT_MET;
    }
    // Room for the batch itself, one sample in each session, is made before anything is taken from
    // the history. A session that cannot give up a batch ends the call with nothing to undo,
    // though batches dropped in earlier sessions stay dropped. A maxSampleCount of -1 means no
    // limit.
    for (int32_t i = 0; i < group->sessionCount; ++i) {
        const int32_t s = group->sessionIds[i];
        if (store->property.batchingEnabled && store->property.maxSampleCount != -1 &&
            store->sessions[s].sampleList.nodeCount >= store->property.maxSampleCount) {
            int dropped = 0;
            const int d = WriterHistoryMemoryPlugin_dropBatch(plugin, &dropped, h, &a.now, s);
            if (!dropped) return mapDropFailure(d, CONTEXT);
        }
    }
    WriterHistoryMemoryKeyedEntry *instance = nullptr;
    int created = 0;
    /* A group carries no application sample (the writes that made it are
     * over by the flush): a keyed type's instance was registered by the
     * batched write itself; a keyless history whose single instance was
     * not registered at enabling (a writer of a keyed entity kind with a
     * type without key) makes it here without data. */
    int r = findOrCreateInstance(plugin, h, &group->instanceKeyHash, group->instanceData,
                                 CREATE_KEYLESS_WITHOUT_DATA, a.now, &instance, &created, CONTEXT);
    if (r != 0) return r;
    // s remains the size the group came with, while t is the number of samples to be stored, which
    // the depth or a drop may lower.
    const int32_t s = group->sampleCount;
    int32_t t = s;
    if (p.historyKind == VEXA_WRITERHISTORY_KEEP_LAST) {
        const int32_t depth = p.historyDepth;
        REDAInlineList *entries = p.isKeyless ? &h->entryList : &instance->entries;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(entries);
             n != nullptr && depth < s + instance->sampleCount;) {
            REDAInlineListNode *next = REDAInlineListNode_getNext(n);
            WriterHistoryMemoryEntry *e = WriterHistoryMemory_entryOf(n);
            if (e->kind != WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET) {
                // How many samples are too many once the group is in. With depth 5, four stored
                // and a group of 3 the excess is 2: an oldest entry of three samples loses two and
                // stays with one, while an entry of two is removed whole. The excess is worked out
                // anew for each entry.
                const int32_t excess = s + instance->sampleCount - depth;
                if (e->sampleCount > excess) {
                    if (WriterHistoryMemoryPlugin_removeSampleFromGroupEntry(plugin, h, e, excess,
                                                                             nullptr) != 0) {
                        ADD_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                                  "remove virtual sample from group entry");
                        return WRITERHISTORY_RETCODE_ERROR;
                    }
                } else {
                    int removed = 0;
                    if (h->removeEntry(plugin, &removed, h, e, 0, 1) != 0) {
                        ADD_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "remove virtual sample");
                        return WRITERHISTORY_RETCODE_ERROR;
                    }
                }
            }
            n = next;
        }
        // A group larger than the depth cannot be kept even in an empty instance, so the group
        // itself is shortened: 8 samples at depth 5 lose 3, and t becomes 5.
        if (s > depth) {
            if (WriterHistoryMemoryPlugin_removeSamplesFromGroup(plugin, h, group, s - depth) !=
                0) {
                ADD_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "remove virtual sample from group");
                return WRITERHISTORY_RETCODE_ERROR;
            }
        }
        t = s < depth ? s : depth;
    }
    WriterHistoryMemoryEntry *entry = nullptr;
    // Captures t by reference on purpose. The retry after a drop may store fewer samples than
    // first planned, and the counters at the end use the final value.
    auto take = [&] {
        /* A drop may have taken samples off the group itself. */
        t = group->sampleCount < t ? group->sampleCount : t;
        return WriterHistoryMemoryPlugin_getBatchSampleGroupEntry(
            &entry, h, group->sessionCount, t, group->kind, groupTime, group->sampleTimes,
            group->sampleIdentities);
    };
    r = takeMakingRoom(
        take(), take,
        [&](int *dropped) {
            // The number of samples by which the group exceeds the limit: with a limit of 100, 98
            // stored and a group of 5, three have to go. The group is passed along so that the
            // drop can shorten it too.
            return h->dropEntries(plugin, dropped, group, h, t + h->entryCount - p.maxSamples,
                                  instance, &a.now);
        },
        CONTEXT);
    if (r != 0) {
        if (r != WRITERHISTORY_RETCODE_FULL && r != WRITERHISTORY_RETCODE_RESOURCE_CONTENTION) {
            ADD_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "get entry");
            r = WRITERHISTORY_RETCODE_ERROR;
        }
        cleanUpAdd(plugin, h, none, nullptr, 0, instance, created);
        return r;
    }
    r = WriterHistoryMemoryPlugin_addSampleToWH(plugin, h, entry, instance);
    if (r != 0) {
        r = r == WRITERHISTORY_MEMORY_RETCODE_EXCEEDED_MAX_ENTRIES
                ? WRITERHISTORY_RETCODE_INSTANCE_FULL
                : WRITERHISTORY_RETCODE_ERROR;
        if (r == WRITERHISTORY_RETCODE_INSTANCE_FULL)
            ADD_WARN(CONTEXT, &WRITERHISTORY_LOG_FULL);
        else
            ADD_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "add sample");
        cleanUpAdd(plugin, h, none, entry, 0, instance, created);
        return r;
    }
    if (group->sampleIdentities != nullptr && t < s) {
        for (int32_t k = 0; k < s - t; ++k) REDASequenceNumber_plusplus(&h->nextSn);
    }
    if (removeOldestMarker(plugin, h, CONTEXT) != 0) {
        cleanUpAdd(plugin, h, none, entry, 1, instance, created);
        return WRITERHISTORY_RETCODE_ERROR;
    }
    // Ties the entry to the batch each session is filling. The entry is linked in the history by
    // now, so a failure in a later session goes through removeEntry.
    for (int32_t i = 0; i < group->sessionCount; ++i) {
        WriterHistorySessionSample *batch = store->sessions[group->sessionIds[i]].sampleInProgress;
        const uint32_t capacity =
            p.maxSamplesPerBatch > 0 ? static_cast<uint32_t>(p.maxSamplesPerBatch) : 1u;
        WriterHistoryMemorySessionSampleInfo *info = nullptr;
        if (batch == nullptr || batch->entryCount >= capacity) {
            ADD_ERROR(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        } else {
            info = WriterHistoryMemoryEntry_addSessionSampleInfo(h, entry, batch);
        }
        if (info == nullptr) {
            ADD_ERROR(CONTEXT, &JIX_LOG_ADD_FAILURE_s, "virtual sample to sessions");
            cleanUpAdd(plugin, h, none, entry, 1, instance, created);
            return WRITERHISTORY_RETCODE_ERROR;
        }
        if (group->sessionLocations != nullptr) {
            info->location[0] = group->sessionLocations[i][0];
            info->location[1] = group->sessionLocations[i][1];
        }
        // The batch gains one slot for the whole group, while its batchStatus below gains the
        // number of samples. The capacity test above is about slots.
        batch->entries[batch->entryCount++] = entry;
        ++batch->nonNullEntryCount;
        if (batch->batchStatus != nullptr) batch->batchStatus->sampleCount += entry->sampleCount;
    }
    if (p.virtualWriterInfoEnabled) {
        r = WriterHistoryMemoryPlugin_updateVirtualWriterInfoListOnAddSample(
            plugin, h, entry, group->sampleIdentities);
        if (r != 0) {
            ADD_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "update virtual writer info list");
            cleanUpAdd(plugin, h, none, entry, 1, instance, created);
            return r;
        }
    }
    // Writes are not passed to updateInstanceState because a group is judged as a whole. It is
    // given up only if all its samples have expired; with two of three expired it is stored. The
    // call then still succeeds, and the instance stays without a new lastUpdateTime.
    if (group->kind == WRITERHISTORY_SAMPLE_KIND_WRITE) {
        instance->disposed = 0;
        instance->registered = 1;
        instance->lastWriteTime = a.now;
        WriterHistoryMemory_moveInstanceToList(h, instance, &h->aliveInstances);
        const int32_t expired =
            WriterHistoryMemoryPlugin_getLifespanExpiredSampleCount(plugin, h, entry, &a.now);
        if (expired > 0 && expired == entry->sampleCount) {
            ADD_WARN(CONTEXT, &WRITERHISTORY_LOG_LIFESPAN_EXPIRED);
            cleanUpAdd(plugin, h, none, entry, 1, instance, 0); /* the instance stays */
            return WRITERHISTORY_RETCODE_OK;
        }
        instance->lastUpdateTime = a.now;
    } else {
        // The null identity makes an unregister or dispose-unregister of a group take full effect
        // on the instance. The result can be ignored, as only a write returns anything but 0.
        updateInstanceState(plugin, h, instance, entry, group->kind, nullptr, a.now, CONTEXT);
    }
    WriterHistoryMemoryPlugin_increaseUnackSampleCounters(h, entry, instance, t);
    return WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryMemoryPlugin_flushBatch(VEXA_WriterHistory_Plugin *plugin,
                                         uint32_t *sessionSampleCount, void **sessionSamples,
                                         int32_t *sessionIdsOut,
                                         REDASequenceNumber *firstAvailableSns,
                                         REDASequenceNumber *firstAvailableVirtualSns, void *handle,
                                         int32_t count, const int32_t *sessionIds)
{
    static const char *const CONTEXT = "WriterHistoryMemoryPlugin_flushBatch";
    WriterHistoryMemory *h = static_cast<WriterHistoryMemory *>(handle);
    WriterHistorySessionManager *store = h->sessionManager;
    *sessionSampleCount = 0;
    Outputs out = {sessionSampleCount, sessionSamples, sessionIdsOut};
    const JIXNtpTime now = WriterHistoryMemory_currentTime(h, nullptr);
    // A first pass makes room in the sessions before any batch is closed or stored. If one session
    // cannot make room, the call ends with all batches still in progress and no output. Batches
    // that hold nothing or do not exist need no room.
    for (int32_t i = 0; i < count; ++i) {
        const int32_t s = sessionIds[i];
        WriterHistorySessionSample *batch = store->sessions[s].sampleInProgress;
        if (batch == nullptr || batch->nonNullEntryCount == 0 || !store->property.batchingEnabled) {
            continue;
        }
        if (store->property.maxSampleCount != -1 &&
            store->sessions[s].sampleList.nodeCount >= store->property.maxSampleCount) {
            int dropped = 0;
            const int d = WriterHistoryMemoryPlugin_dropBatch(plugin, &dropped, h, &now, s);
            if (!dropped) return mapDropFailure(d, CONTEXT);
        }
    }
    for (int32_t i = 0; i < count; ++i) {
        const int32_t s = sessionIds[i];
        WriterHistorySession *session = &store->sessions[s];
        WriterHistorySessionSample *batch = session->sampleInProgress;
        if (batch == nullptr) continue;
        // All entries of this batch have left it again. It is returned without being stored, and
        // the session forgets it first so that no returned sample remains as the batch in
        // progress.
        if (batch->nonNullEntryCount == 0) {
            session->sampleInProgress = nullptr;
            if (!WriterHistorySessionManager_returnSample(store, batch)) {
                ADD_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "return session sample");
            }
            continue;
        }
        if (h->listener.closeBatch != nullptr && h->listener.closeBatch(&h->listener, batch) != 0) {
            ADD_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "close batch");
            // Batches stored earlier in this loop stay in their sessions; only the references
            // meant for the caller are dropped.
            releaseOutputs(out);
            return WRITERHISTORY_RETCODE_ERROR;
        }
        batch->keepStartTime = now;
        batch->keepDeadline = now;
        // A batch's deadline builds on the anchor the previous one left, not on the present. With
        // a minimum of 10 s and a step of 2 s, batch 1 at 100 s gets 110 s, and batch 2 at 103 s
        // gets 110 + 2 = 112 s and leaves 113 s as the next anchor. SN 1 and an infinite last
        // deadline have nothing to build on, so they take the anchor itself.
        if (session->keepDurationMode) {
            const REDASequenceNumber one = {0, 1};
            const JIXNtpTime anchor = JIXNtpTime_addSaturating(now, h->property.minKeepDuration);
            batch->keepDeadline =
                (REDASequenceNumber_compare(&batch->sn, &one) == 0 ||
                 JIXNtpTime_isInfinite(session->lastKeepDeadline))
                    ? anchor
                    : JIXNtpTime_addSaturating(session->lastKeepDeadline, store->keepDurationStep);
            session->lastKeepDeadline = anchor;
        }
        if (!WriterHistorySessionManager_addSample(store, batch)) {
            ADD_ERROR(CONTEXT, &JIX_LOG_ADD_FAILURE_s, "session sample");
            releaseOutputs(out);
            return WRITERHISTORY_RETCODE_ERROR;
        }
        // The caller's reference, as addEntryToSession gives for a sample that is not batched.
        // These arrays are the ones in out, so releaseOutputs finds this batch if a later one
        // fails.
        ++batch->referenceCount;
        sessionSamples[*sessionSampleCount] = batch;
        sessionIdsOut[*sessionSampleCount] = s;
        ++*sessionSampleCount;
    }
    fillFirstAvailable(h, out, firstAvailableSns, firstAvailableVirtualSns);
    return WRITERHISTORY_RETCODE_OK;
}

/* ------------------------------------------------------------------------
 * Historical samples */

namespace {

/* The copy of a batch stands for every sample the batch still holds: each
 * live entry after the first (the one the copy was made from) is tied to
 * it too, each at its place in the batch, so the copy leaves its session
 * with the last of them, as the stored batch does, and a removed entry
 * invalidates its own samples in the copy. A copy that cannot be tied to
 * all of them still goes; it leaves with the first entry that is not. */
void tieCopyToBatchEntries(WriterHistoryMemory *h, WriterHistorySessionSample *copy,
                           const WriterHistorySessionSample *stored, uint32_t from,
                           const char *context)
{
    // Copies the place an entry has in the stored batch to its record for the copy. It does
    // nothing when either record does not exist.
    const auto locate = [&](const WriterHistoryMemoryEntry *entry,
                            WriterHistoryMemorySessionSampleInfo *info) {
        const WriterHistoryMemorySessionSampleInfo *own =
            WriterHistoryMemoryEntry_findSessionSampleInfoOf(entry, stored);
        if (own == nullptr || info == nullptr) return;
        info->location[0] = own->location[0];
        info->location[1] = own->location[1];
    };
    // from is the slot after the first live entry, because the search in addHistoricalSample
    // counts once more after its hit. With slots {null, A, B} from is 2, so A at slot 1 only needs
    // its location, having been tied when the copy was made, and the loop begins with B.
    if (from > 0) {
        const WriterHistoryMemoryEntry *first =
            static_cast<const WriterHistoryMemoryEntry *>(stored->entries[from - 1]);
        locate(first, WriterHistoryMemoryEntry_findSessionSampleInfoOf(first, copy));
    }
    for (uint32_t i = from; i < stored->entryCount; ++i) {
        WriterHistoryMemoryEntry *other =
            static_cast<WriterHistoryMemoryEntry *>(stored->entries[i]);
        // Empty slots belong to entries that have left. A detached entry is out of the history as
        // well and must not gain another copy.
        if (other == nullptr || other->detached) continue;
        WriterHistoryMemorySessionSampleInfo *info =
            WriterHistoryMemoryEntry_addSessionSampleInfo(h, other, copy);
        if (info == nullptr) {
            ADD_WARN(context, &JIX_LOG_ADD_FAILURE_s, "batch entry to historical copy");
            return;
        }
        locate(other, info);
        copy->entries[copy->entryCount++] = other;
        ++copy->nonNullEntryCount;
    }
}

}  // namespace

// Makes one more copy of a stored sample, in the volatile session, without a new entry. nextSn,
// entryCount and the entry's nonReclaimableSessionCount do not change, so the copy does not keep
// its entry from being acknowledged in the other sessions. The caller receives the copy with one
// reference.
int WriterHistoryMemoryPlugin_addHistoricalSample(
    VEXA_WriterHistory_Plugin *, void **sessionSampleOut, int32_t *sessionId,
    REDASequenceNumber *firstAvailableSn, REDASequenceNumber *firstAvailableVirtualSn, void *handle,
    void *storedSample, const JIXNtpTime *sourceTimestamp, int32_t sampleFlags, const uint8_t *,
    const JIXNtpTime *now, int32_t sampleParameter, void *writeParameters)
{
    static const char *const CONTEXT = "WriterHistoryMemoryPlugin_addHistoricalSample";
    WriterHistoryMemory *h = static_cast<WriterHistoryMemory *>(handle);
    *sessionSampleOut = nullptr;
    if (h->volatileSessionIndex == -1) {
        ADD_ERROR(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE_s,
                  "historical data not enabled for this writer");
        return WRITERHISTORY_RETCODE_PRECONDITION_NOT_MET;
    }
    WriterHistorySessionSample *stored = static_cast<WriterHistorySessionSample *>(storedSample);
    WriterHistoryMemoryEntry *entry = nullptr;
    uint32_t firstIndex = 0;
    // The first slots may be empty when entries of a batch have left already. The loop stops with
    // firstIndex one past the entry it found, which tieCopyToBatchEntries relies on.
    for (; firstIndex < stored->entryCount && entry == nullptr; ++firstIndex) {
        entry = static_cast<WriterHistoryMemoryEntry *>(stored->entries[firstIndex]);
    }
    if (entry == nullptr) {
        ADD_ERROR(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE_s, "stored sample holds no entry");
        return WRITERHISTORY_RETCODE_PRECONDITION_NOT_MET;
    }
    const WriterHistoryMemoryVirtualSampleInfo *v =
        reinterpret_cast<const WriterHistoryMemoryVirtualSampleInfo *>(
            REDAInlineList_getFirst(&entry->virtualSampleInfos));
    AddArguments a = {};
    a.kind = entry->kind;
    a.now = WriterHistoryMemory_currentTime(h, now);
    a.timestamp = sourceTimestamp != nullptr ? *sourceTimestamp : entry->addTime;
    a.sampleFlags = sampleFlags;
    a.filterStatus = &stored->filterStatus;
    // Records are zeroed when made, so a zero GUID means that no identity was given. The pointer
    // stays null then and the listener is not handed an empty identity.
    if (v != nullptr && !isZeroGuid(v->originalWriter.guid)) a.originalWriter = &v->originalWriter;
    if (v != nullptr && !isZeroGuid(v->relatedSample.guid)) a.relatedSample = &v->relatedSample;
    a.sampleValue = stored->sampleValue;
    a.sampleParameter = sampleParameter;
    a.writeParameters = writeParameters;
    // The sample may be older than a set the writer has open now, and its copy must not be marked
    // as part of it. The flag is put back before the result is looked at, so a failure does not
    // close the set.
    const int32_t savedCoherent = h->inCoherentSet;
    h->inCoherentSet = 0;
    WriterHistorySessionSample *sample = nullptr;
    // Passing the stored sample as the first copy makes the new one share its serialized data and
    // take over its inline QoS, and no cookie is asked for.
    const int r = WriterHistoryMemoryPlugin_addEntryToSession(
        h, entry, entry->instance, h->volatileSessionIndex, stored, a, &sample);
    h->inCoherentSet = savedCoherent;
    if (r != 0) {
        if (r == WRITERHISTORY_RETCODE_OUT_OF_RESOURCES) return r;
        ADD_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "add entry to historical-data session");
        return r;
    }
    /* A batch copy shares the stored batch's data but was made empty: it
     * takes the framing of that data, or it would go out as a batch of no
     * samples. */
    if (stored->kind == WRITERHISTORY_SAMPLE_KIND_BATCH && sample->batchStatus != nullptr &&
        sample->batchSampleInfo != nullptr && stored->batchStatus != nullptr &&
        stored->batchSampleInfo != nullptr) {
        WriterHistorySessionManager_copyBatchFraming(h->sessionManager, sample, stored);
        tieCopyToBatchEntries(h, sample, stored, firstIndex, CONTEXT);
    }
    *sessionSampleOut = sample;
    *sessionId = h->volatileSessionIndex;
    if (firstAvailableSn != nullptr || firstAvailableVirtualSn != nullptr) {
        WriterHistorySessionManager_getFirstAvailableSn(
            h->sessionManager, firstAvailableSn, firstAvailableVirtualSn, h->volatileSessionIndex);
    }
    return WRITERHISTORY_RETCODE_OK;
}
