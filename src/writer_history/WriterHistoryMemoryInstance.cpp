/* In-memory writer history: instances (lookup, creation, registration,
 * replacement at the instance limit, purge, autopurge, loans, iteration and
 * the not-alive reclamation rule).
 *
 * Design notes
 *  - An instance removed from the index while on loan leaves its state and
 *    empty-instance lists at once, so no later scan sees it, and is
 *    finished (finalizeInstance, session ids, key buffers, record) when its
 *    last loan is returned, by returnInstanceLoan or by the iteration.
 *  - The instance iteration keeps its position as a node of the index or a
 *    bucket head; removing the instance at the position moves the position
 *    to its predecessor, so the walk goes on at the instance after it. The
 *    instance the iteration lent is kept apart from the position. */
#include "writer_history/WriterHistoryMemory.h"

#include "writer_history/WriterHistoryLog.h"

#include "platform/Heap.h"
#include "platform/Invariant.h"

#include <cstring>

namespace {

constexpr int MEMORY_BIT = WRITERHISTORY_SUBMODULE_MASK_MEMORY;

#define INSTANCE_LOG(LEVEL, CONTEXT, ...) \
    WriterHistoryLog_logContext((LEVEL), MEMORY_BIT, (CONTEXT), __VA_ARGS__)
#define INSTANCE_ERROR(CONTEXT, ...) INSTANCE_LOG(JIX_LOG_BIT_EXCEPTION, CONTEXT, __VA_ARGS__)
#define INSTANCE_WARN(CONTEXT, ...) INSTANCE_LOG(JIX_LOG_BIT_WARN, CONTEXT, __VA_ARGS__)

const char *const DROP_UNREGISTERED_CONTEXT =
    "WriterHistoryMemoryPlugin_dropFullyAckedUnregisteredInstance";
const char *const AUTOPURGE_DISPOSED_TEXT =
    "The Memory writer-history plugin only supports an "
    "autopurge_disposed_instances_delay value of zero or infinite";

WriterHistoryMemory *historyOf(void *handle) { return static_cast<WriterHistoryMemory *>(handle); }

// Does nothing for a node in no list, so the failure path of addInstance can call it on an
// instance that was linked only in part.
void unlinkNode(REDAInlineListNode *node)
{
    if (node->inlineList != nullptr) REDAInlineList_removeNodeEA(node->inlineList, node);
}

/* Gives back what an instance record holds, then the record. */
void releaseInstanceRecord(WriterHistoryMemory *h, WriterHistoryMemoryKeyedEntry *instance)
{
    /* Entries removed while on loan outlive the record: they lose it. */
    while (REDAInlineListNode *n = REDAInlineList_getFirst(&instance->detachedEntries)) {
        REDAInlineList_removeNodeEA(&instance->detachedEntries, n);
        WriterHistoryMemory_entryOf(n)->instance = nullptr;
    }
    // With a single session the ids point into the record itself. Only an array that came from the
    // pool may go back to it.
    if (instance->sessionIds != nullptr && instance->sessionIds != &instance->inlineSessionId) {
        REDAFastBufferPool_returnBuffer(h->sessionIdArrayPool, instance->sessionIds);
    }
    instance->sessionIds = nullptr;
    if (instance->keyData != nullptr) {
        // The key buffers go first, since their pointers are read from the array that is given
        // back after them. Slots without a buffer are null and skipped.
        for (int32_t i = 0; i < h->property.encapsulationCount; ++i) {
            if (instance->keyData[i].pointer != nullptr) {
                WriterHistoryMemoryPlugin_returnKeyBuffer(h, instance->keyData[i].pointer,
                                                          static_cast<uint32_t>(i));
                instance->keyData[i].pointer = nullptr;
            }
        }
        // The inline array is part of the record and leaves with it below.
        if (instance->keyData != &instance->inlineKeyData) {
            REDAFastBufferPool_returnBuffer(h->keyDataArrayPool, instance->keyData);
        }
        instance->keyData = nullptr;
    }
    // Last, because the inline key slot and session id lie inside this record.
    REDAFastBufferPool_returnBuffer(h->keyedEntryPool, instance);
}

/* Finishes an instance that left the index: finalizeInstance, then its
 * buffers and record. Returns: 0 or the non-zero finalizeInstance result. */
int finishInstance(WriterHistoryMemory *h, WriterHistoryMemoryKeyedEntry *instance,
                   const char *context)
{
    // The listener runs first, while the key buffers still exist. Its failure is logged and
    // returned, but the record is released all the same, so no caller may touch the instance
    // afterwards.
    int result = 0;
    if (h->listener.finalizeInstance != nullptr) {
        result = h->listener.finalizeInstance(&h->listener, instance);
        if (result != 0) INSTANCE_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "finalize instance");
    }
    releaseInstanceRecord(h, instance);
    return result;
}

/* Drops one loan; the last loan of a removed instance finishes it. */
void releaseLoan(WriterHistoryMemory *h, WriterHistoryMemoryKeyedEntry *instance,
                 const char *context)
{
    // A null instance or one that is not lent is accepted, which lets the iteration release its
    // instance without checking whether it has one.
    if (instance == nullptr || instance->loanCount <= 0) return;
    // While the instance is still indexed, reaching zero frees nothing. Once it was removed, the
    // last loan releases the record, and the pointer is dead after this call.
    if (--instance->loanCount == 0 && instance->removedFromIndex) {
        finishInstance(h, instance, context);
    }
}

/* The source-timestamp check. Returns: 0 accepted, 1 within the tolerance,
 * or 8 (logged). */
int checkTimestamp(WriterHistoryMemory *h, const JIXNtpTime &t, const char *context)
{
    const VEXA_WriterHistory_Property &p = h->property;
    // Source times are checked only when the destination order follows them and batching is off;
    // otherwise any time is accepted.
    if (!(p.destinationOrderBySourceTimestamp == 1 && p.batchingEnabled == 0)) return 0;
    const JIXNtpTime &last = h->lastSourceTimestamp;
    // An equal time passes, so two operations may carry the same timestamp.
    if (JIXNtpTime_compare(t, last) >= 0) return 0;
    // With the last time at 100 s and a tolerance of 5 s the bound is 95 s: a time of 96 or 95 s
    // gives 1, and 94 s is refused. An infinite tolerance leaves the bound at zero, so any time
    // from zero up to the last one gives 1.
    JIXNtpTime bound = {0, 0};
    if (p.sourceTimestampTolerance.sec != JIX_NTP_TIME_SEC_INFINITE) {
        bound = JIXNtpTime_subtract(last, p.sourceTimestampTolerance);
    }
    if (JIXNtpTime_compare(t, bound) >= 0) return 1;
    INSTANCE_WARN(context, &WRITERHISTORY_LOG_OUT_OF_ORDER);
    return WRITERHISTORY_RETCODE_OUT_OF_ORDER;
}

/* The threshold of an autopurge: the latest time, or now - delay. */
JIXNtpTime purgeThreshold(WriterHistoryMemory *h, const JIXNtpTime &delay, const JIXNtpTime *now,
                          int applyDelay)
{
    // A purge that applies no delay, or has a zero delay, skips this block and gets the latest
    // time, which each recorded time satisfies.
    if (applyDelay && !(delay.sec == 0 && delay.frac == 0)) {
        if (delay.sec == JIX_NTP_TIME_SEC_INFINITE) {
            // The lowest value the seconds can hold: a recorded time above it is later than the
            // threshold, so an infinite delay purges nothing.
            return JIXNtpTime{static_cast<int32_t>(0x80000000u), 0};
        }
        // With now at 100 s and a delay of 30 s the threshold is 70 s: an instance unregistered at
        // 70 s has waited long enough, one from 71 s has not.
        return JIXNtpTime_subtract(WriterHistoryMemory_currentTime(h, now), delay);
    }
    return JIXNtpTime{JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE};
}

/* onReplaceInstance then purge. Returns: 0 or 2 (logged). */
int replaceAndPurge(VEXA_WriterHistory_Plugin *plugin, WriterHistoryMemory *h,
                    WriterHistoryMemoryKeyedEntry *instance, const char *context, int purge)
{
    // The key is copied because removing the instance gives back the record it lies in, while the
    // calls below still read the key.
    const MIGRtpsKeyHash key = instance->keyHash;
    // The listener hears of the replacement while the instance still exists. If it fails, nothing
    // has been removed yet.
    if (h->listener.onReplaceInstance != nullptr &&
        h->listener.onReplaceInstance(&h->listener, &key) != 0) {
        INSTANCE_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "on replace instance");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    // A purge forces acknowledgments and removes the entries before the instance goes. The other
    // branch removes just the instance, which suits those taken from the empty lists.
    if (purge) {
        if (WriterHistoryMemoryPlugin_purgeInstance(plugin, h, &key) != 0) {
            INSTANCE_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "purge instance");
            return WRITERHISTORY_RETCODE_ERROR;
        }
    } else if (WriterHistoryMemoryPlugin_removeInstanceEntry(plugin, h, &key) != 0) {
        INSTANCE_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "remove instance");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    return 0;
}

// Takes the first instance in list order with no unacknowledged sample. Since instances are
// appended when their state is set, this favours those untouched the longest. Null means the list
// is empty or its instances all wait for acknowledgment.
WriterHistoryMemoryKeyedEntry *firstFullyAcked(const REDAInlineList &list)
{
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&list); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        WriterHistoryMemoryKeyedEntry *i = WriterHistoryMemory_instanceOf(n);
        if (i->unackedSampleCount == 0) return i;
    }
    return nullptr;
}

/* Makes room at the instance limit. Returns: 0 or the creation's result. */
int makeRoomForInstance(VEXA_WriterHistory_Plugin *plugin, WriterHistoryMemory *h)
{
    static const char *const CONTEXT = "WriterHistoryMemoryPlugin_addInstance";
    // Empty and unregistered instances are tried before the configured replacement kind is looked
    // at. The call applies no delay and stops at the first drop, since one free place is enough.
    int dropped = 0;
    const int dropResult = WriterHistoryMemoryPlugin_dropEmptyAndFullyAckedUnregisteredInstance(
        plugin, &dropped, h, nullptr, nullptr, 0, 0);
    if (dropped) return 0;
    const int32_t kind = h->property.instanceReplacementKind;
    // This kind allows no other candidates, so the reason for the failed drop becomes the result:
    // nothing unregistered means out of resources, while unregistered instances still waiting mean
    // full, which later acknowledgments can change.
    if (kind == WRITERHISTORY_UNREGISTERED_INSTANCE_REPLACEMENT) {
        if (dropResult == WRITERHISTORY_MEMORY_RETCODE_NO_UNREGISTERED_INSTANCES) {
            INSTANCE_WARN(CONTEXT, &WRITERHISTORY_LOG_OUT_OF_RESOURCES);
            return WRITERHISTORY_RETCODE_OUT_OF_RESOURCES;
        }
        if (dropResult == WRITERHISTORY_MEMORY_RETCODE_INSTANCES_NOT_FULLY_ACKED) {
            INSTANCE_WARN(CONTEXT, &WRITERHISTORY_LOG_FULL);
            return WRITERHISTORY_RETCODE_FULL;
        }
        INSTANCE_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "dropFullyAckedUnregisteredInstance");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    const int aliveEmpty = REDAInlineList_getSize(&h->aliveInstances) == 0;
    const int disposedEmpty = REDAInlineList_getSize(&h->disposedInstances) == 0;
    // Separates having no candidate at all from having some that still wait for acknowledgment. A
    // kind that names one list fails here when that list is empty: alive replacement with 3
    // disposed and no alive instances gives out of resources. The combined kinds fail here when
    // both lists are empty.
    if ((kind == WRITERHISTORY_ALIVE_INSTANCE_REPLACEMENT && aliveEmpty) ||
        (kind == WRITERHISTORY_DISPOSED_INSTANCE_REPLACEMENT && disposedEmpty) ||
        (aliveEmpty && disposedEmpty)) {
        INSTANCE_WARN(CONTEXT, &WRITERHISTORY_LOG_OUT_OF_RESOURCES);
        return WRITERHISTORY_RETCODE_OUT_OF_RESOURCES;
    }
    WriterHistoryMemoryKeyedEntry *candidate = nullptr;
    switch (kind) {
    case WRITERHISTORY_ALIVE_INSTANCE_REPLACEMENT:
        candidate = firstFullyAcked(h->aliveInstances);
        break;
    case WRITERHISTORY_DISPOSED_INSTANCE_REPLACEMENT:
        candidate = firstFullyAcked(h->disposedInstances);
        break;
    // The two ordered kinds use their second list only if the first has no fully acknowledged
    // instance, even when that list is not empty.
    case WRITERHISTORY_ALIVE_THEN_DISPOSED_INSTANCE_REPLACEMENT:
        candidate = firstFullyAcked(h->aliveInstances);
        if (candidate == nullptr) candidate = firstFullyAcked(h->disposedInstances);
        break;
    case WRITERHISTORY_DISPOSED_THEN_ALIVE_INSTANCE_REPLACEMENT:
        candidate = firstFullyAcked(h->disposedInstances);
        if (candidate == nullptr) candidate = firstFullyAcked(h->aliveInstances);
        break;
    case WRITERHISTORY_ALIVE_OR_DISPOSED_INSTANCE_REPLACEMENT: {
        WriterHistoryMemoryKeyedEntry *alive = firstFullyAcked(h->aliveInstances);
        WriterHistoryMemoryKeyedEntry *disposed = firstFullyAcked(h->disposedInstances);
        if (alive != nullptr && disposed != nullptr) {
            // The instance idle longer is replaced: the last write time of the alive one is set
            // against the dispose time of the other. With 39 and 40 s the alive one goes; with
            // equal times the disposed one does.
            candidate = JIXNtpTime_compare(alive->lastWriteTime, disposed->disposeTime) < 0
                            ? alive
                            : disposed;
        } else {
            candidate = alive != nullptr ? alive : disposed;
        }
        break;
    }
    default: break;
    }
    // Candidates existed but none was fully acknowledged. A replacement kind without a case above
    // ends here too.
    if (candidate == nullptr) {
        INSTANCE_WARN(CONTEXT, &WRITERHISTORY_LOG_FULL);
        return WRITERHISTORY_RETCODE_FULL;
    }
    // These instances may still hold acknowledged samples, so the entries have to be purged with
    // them.
    return replaceAndPurge(plugin, h, candidate, CONTEXT, 1);
}

/* Takes a key buffer of at least required octets (0: the pool's size) for
 * encapsulation i. Returns: 1, or 0 when the heap failed. */
int takeKeyBuffer(WriterHistoryMemory *h, WriterHistoryMemoryKeyData *slot, int32_t i,
                  uint32_t required)
{
    REDAFastBufferPool *pool = h->keyDataPools[i];
    const uint32_t poolSize = static_cast<uint32_t>(REDAFastBufferPool_getBufferSize(pool));
    char *buffer = nullptr;
    // The required size includes the 4 octet tag in front of the key. With a pool size of 20, a
    // request of 20 takes a pool buffer with room for 16 key octets, while 24 goes to the heap and
    // leaves 20.
    if (required > poolSize) {
        // The alignment is at least 4 because the tag is written at the start of the block as a
        // 32-bit word.
        const uint32_t alignment =
            h->property.keySizes[i].alignment > 4 ? h->property.keySizes[i].alignment : 4;
        if (JIXOsapiHeap_allocateBufferAligned(&buffer, required, static_cast<int>(alignment)) ==
            nullptr) {
            return 0;
        }
        *reinterpret_cast<uint32_t *>(buffer) = 0;
        // This is the room for the key, not its real length; addInstance lowers it when it copies
        // a key in.
        slot->length = required - 4;
    } else {
        buffer = static_cast<char *>(REDAFastBufferPool_getBuffer(pool));
        if (buffer == nullptr) return 0;
        *reinterpret_cast<uint32_t *>(buffer) = 1;
        slot->length = poolSize - 4;
    }
    // The slot keeps the address behind the tag. returnKeyBuffer steps back by the same 4 octets
    // to find where the buffer came from.
    slot->pointer = buffer + 4;
    return 1;
}

}  // namespace

/* ------------------------------------------------------------------------
 * Table */

int WriterHistoryMemoryKeyedEntry_hash(const void *key, int bucketCount)
{
    // Builds the hash octet by octet, letting the unsigned value wrap. The octets 1 and 2 give 1 *
    // 65599 + 2 = 65601, which is bucket 1 of 16.
    const MIGRtpsKeyHash *k = static_cast<const MIGRtpsKeyHash *>(key);
    uint64_t h = 0;
    // The length is capped at 16 so that a larger one cannot lead the loop past the value array.
    const uint32_t length = k->length < 16 ? k->length : 16;
    for (uint32_t i = 0; i < length; ++i) h = h * 65599u + k->value[i];
    // Without buckets the result is 0, which avoids a division by zero.
    if (bucketCount <= 0) return 0;
    return static_cast<int>(h % static_cast<uint64_t>(bucketCount));
}

// Orders keys by length and then by octets. Keys that compare equal with a length of up to 16 also
// hash alike, as a lookup in the hashed index requires.
int WriterHistoryMemoryKeyedEntry_compare(const void *left, const void *right)
{
    const MIGRtpsKeyHash *l = static_cast<const MIGRtpsKeyHash *>(left);
    const MIGRtpsKeyHash *r = static_cast<const MIGRtpsKeyHash *>(right);
    if (l->length != r->length) return l->length < r->length ? -1 : 1;
    const uint32_t length = l->length < 16 ? l->length : 16;
    const int c = std::memcmp(l->value, r->value, length);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Looks an instance up without lending it. The result is 0 with an instance or the no-instance
// code with a null one.
int WriterHistoryMemoryPlugin_findInstanceEntry(VEXA_WriterHistory_Plugin *,
                                                WriterHistoryMemoryKeyedEntry **instance,
                                                WriterHistoryMemory *h, const MIGRtpsKeyHash *key)
{
    *instance = nullptr;
    // A keyless history ignores the key and answers with its one instance, or with the no-instance
    // code until that instance has been created.
    if (h->property.isKeyless) {
        *instance = h->singleInstance;
        return *instance != nullptr ? 0 : WRITERHISTORY_RETCODE_NO_INSTANCE;
    }
    REDASkiplistNode *node = REDAHashedSkiplist_findNodeEA(h->instanceIndex, key);
    if (node == nullptr) return WRITERHISTORY_RETCODE_NO_INSTANCE;
    *instance = static_cast<WriterHistoryMemoryKeyedEntry *>(node->userData);
    return 0;
}

/* ------------------------------------------------------------------------
 * Creation and removal */

int WriterHistoryMemoryPlugin_addInstance(VEXA_WriterHistory_Plugin *plugin,
                                          WriterHistoryMemoryKeyedEntry **instanceOut,
                                          WriterHistoryMemory *h, const MIGRtpsKeyHash *key,
                                          const void *registrationData,
                                          const WriterHistoryMemoryKeyData *keys,
                                          const JIXNtpTime *time)
{
    // Builds an instance in steps and enters it into the index last. A failure after the session
    // ids are set goes to the fail label, which undoes whatever has been done so far. On success
    // the instance is registered, in the alive list and counted, but not lent.
    static const char *const CONTEXT = "WriterHistoryMemoryPlugin_addInstance";
    *instanceOut = nullptr;
    const VEXA_WriterHistory_Property &p = h->property;
    // A negative maximum means no limit. At the limit an instance has to go first; with a maximum
    // of 10 and 10 present, creation goes on with 9 or returns the reason why no room could be
    // made.
    if (p.maxInstances >= 0 && h->instanceCount >= p.maxInstances) {
        const int room = makeRoomForInstance(plugin, h);
        if (room != 0) return room;
    }
    WriterHistoryMemoryKeyedEntry *instance = static_cast<WriterHistoryMemoryKeyedEntry *>(
        REDAFastBufferPool_getBuffer(h->keyedEntryPool));
    if (instance == nullptr) {
        INSTANCE_ERROR(CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "entry");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    // The fail path depends on this zeroing: null list pointers tell unlinkNode there is nothing
    // to unlink, and null buffers tell releaseInstanceRecord there is nothing to give back.
    std::memset(static_cast<void *>(instance), 0, sizeof *instance);
    instance->stateNode.instance = instance;
    instance->emptyNode.instance = instance;
    int result = WRITERHISTORY_RETCODE_ERROR;
    // One session needs one id, which fits in the record and saves a pool buffer.
    // releaseInstanceRecord tells the two cases apart by the address.
    if (h->sessionManager->sessionCount == 1) {
        instance->sessionIds = &instance->inlineSessionId;
    } else {
        instance->sessionIds =
            static_cast<int32_t *>(REDAFastBufferPool_getBuffer(h->sessionIdArrayPool));
        if (instance->sessionIds == nullptr) {
            INSTANCE_ERROR(CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "session id array");
            // The record is in no list and holds no buffer yet, so returning it is enough and the
            // fail label is not needed.
            REDAFastBufferPool_returnBuffer(h->keyedEntryPool, instance);
            return WRITERHISTORY_RETCODE_ERROR;
        }
    }
    instance->keyHash = *key;
    instance->registered = 1;
    WriterHistoryMemory_moveInstanceToList(h, instance, &h->aliveInstances);
    instance->lastWriteTime = *time;
    // A new instance has no samples, so it starts among the empty alive ones, where it can be
    // chosen again when room is needed.
    if (p.trackEmptyInstances) {
        REDAInlineList_addNodeToBackEA(&h->emptyAliveInstances, &instance->emptyNode.node);
    }
    /* Serialized keys. */
    if (h->keyDataPools != nullptr && (registrationData != nullptr || keys != nullptr)) {
        if (p.encapsulationCount < 2) {
            instance->keyData = &instance->inlineKeyData;
        } else {
            instance->keyData = static_cast<WriterHistoryMemoryKeyData *>(
                REDAFastBufferPool_getBuffer(h->keyDataArrayPool));
            if (instance->keyData == nullptr) {
                INSTANCE_ERROR(CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "key data array");
                goto fail;
            }
            // The slots of a pooled array must start as null, since both the fail path and the
            // copy loop read a null pointer as a slot without a buffer.
            std::memset(
                instance->keyData, 0,
                sizeof(WriterHistoryMemoryKeyData) * static_cast<size_t>(p.encapsulationCount));
        }
        for (int32_t i = 0; i < p.encapsulationCount; ++i) {
            // An encapsulation without a pool keeps an empty slot.
            if (h->keyDataPools[i] == nullptr) continue;
            uint32_t required = 0;
            // Only with keyDataBounded set is a size worked out. Otherwise required stays 0, which
            // fits the pool and yields a buffer of the pool's size.
            if (h->keyDataBounded) {
                if (keys != nullptr) {
                    // The 4 octets are for the tag. A key of 30 octets asks for 34, which a pool
                    // of 20 octet buffers cannot serve, so that key goes to the heap.
                    required = keys[i].length + 4;
                } else if (h->listener.getSampleSerializedSize != nullptr) {
                    uint32_t size = 0;
                    h->listener.getSampleSerializedSize(&h->listener, &size, registrationData);
                    required = size + 4;
                }
            }
            // Buffers taken in earlier rounds stay in their slots, and the fail path returns them
            // from there.
            if (!takeKeyBuffer(h, &instance->keyData[i], i, required)) {
                INSTANCE_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "initialize instance");
                goto fail;
            }
        }
    }
    // Registration data takes precedence: the listener fills the instance, and serialized keys
    // given along with it are not copied.
    if (registrationData != nullptr) {
        if (h->listener.initializeInstance != nullptr) {
            const int r =
                h->listener.initializeInstance(&h->listener, instance, 1, registrationData);
            if (r != 0) {
                INSTANCE_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "initialize instance");
                // The listener's own code is handed back in place of the general error.
                result = r;
                goto fail;
            }
        }
    } else if (keys != nullptr && instance->keyData != nullptr) {
        for (int32_t i = 0; i < p.encapsulationCount; ++i) {
            WriterHistoryMemoryKeyData &slot = instance->keyData[i];
            if (slot.pointer == nullptr) continue;
            // The copy is limited to the room in the buffer. A key of 30 octets in a slot with
            // room for 16 is cut to 16, and the slot then records that length.
            const uint32_t length = keys[i].length < slot.length ? keys[i].length : slot.length;
            if (length > 0) std::memcpy(slot.pointer, keys[i].pointer, length);
            slot.length = length;
        }
    }
    instance->deadlineRestartTime = *time;
    {
        // The inner block keeps these two variables out of the scope of the fail label; C++ does
        // not allow a goto to jump over their initialisation.
        int existed = 0;
        REDASkiplistNode *node =
            REDAHashedSkiplist_assertNodeEA(h->instanceIndex, &existed, instance, 0);
        if (node == nullptr) {
            INSTANCE_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "assert node");
            // The instance is complete at this point, so the listener finalizes it before its
            // buffers are given back.
            if (h->listener.finalizeInstance != nullptr) {
                h->listener.finalizeInstance(&h->listener, instance);
            }
            goto fail;
        }
        // The key is already in the index. The present instance stays as it is and the new one is
        // discarded, so a caller must look the key up before creating.
        if (existed) {
            if (h->listener.finalizeInstance != nullptr) {
                h->listener.finalizeInstance(&h->listener, instance);
            }
            INSTANCE_ERROR(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
            result = WRITERHISTORY_RETCODE_PRECONDITION_NOT_MET;
            goto fail;
        }
    }
    // Counted after the index has accepted the instance, so the fail path has no count to correct.
    ++h->instanceCount;
    *instanceOut = instance;
    if (p.isKeyless) h->singleInstance = instance;
    return 0;

fail:
    // The record must leave the lists before it returns to the pool, or a list would still lead to
    // memory that may be handed out again.
    unlinkNode(&instance->stateNode.node);
    unlinkNode(&instance->emptyNode.node);
    releaseInstanceRecord(h, instance);
    return result;
}

int WriterHistoryMemoryPlugin_removeInstanceEntry(VEXA_WriterHistory_Plugin *,
                                                  WriterHistoryMemory *h, const MIGRtpsKeyHash *key)
{
    static const char *const CONTEXT = "WriterHistoryMemoryPlugin_removeInstanceEntry";
    // The search goes through the index even for a keyless history, so the key must be the one the
    // instance was entered with.
    REDASkiplistNode *node = REDAHashedSkiplist_findNodeEA(h->instanceIndex, key);
    if (node == nullptr) {
        INSTANCE_ERROR(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return WRITERHISTORY_RETCODE_PRECONDITION_NOT_MET;
    }
    WriterHistoryMemoryKeyedEntry *instance =
        static_cast<WriterHistoryMemoryKeyedEntry *>(node->userData);
    /* Keep the instance iteration on its way past the node. */
    if (h->instanceIterationNode == node) {
        h->instanceIterationNode = REDASkiplistNode_getBackward(node);
    }
    // The pending start instance is itself being removed. Clearing it and stepping back to its
    // predecessor makes the walk begin at the instance that followed it.
    if (h->instanceIterationNextNode == node) {
        h->instanceIterationNextNode = nullptr;
        h->instanceIterationNode = REDASkiplistNode_getBackward(node);
    }
    REDAHashedSkiplist_removeNodeEA(h->instanceIndex, key);
    REDAHashedSkiplist_deleteNode(h->instanceIndex, node);
    // A keyless lookup would otherwise keep returning the removed instance.
    if (h->singleInstance == instance) h->singleInstance = nullptr;
    --h->instanceCount;
    // Set before the loans are looked at, because releaseLoan and returnInstanceLoan decide by
    // this flag whether the last loan finishes the record.
    instance->removedFromIndex = 1;
    unlinkNode(&instance->stateNode.node);
    unlinkNode(&instance->emptyNode.node);
    // The instance has left the index, the lists and the count; just its record lives on. The code
    // therefore reports a postponed finish, and unregisterInstance treats it as success.
    if (instance->loanCount > 0) return WRITERHISTORY_MEMORY_RETCODE_LOANED_ENTRY;
    return finishInstance(h, instance, CONTEXT);
}

// Takes an entry out of the instance list its node is in. releaseInstanceRecord empties the
// detached list itself, so an entry that outlives its instance arrives here without a list and
// nothing is done.
void WriterHistoryMemory_releaseDetachedEntry(WriterHistoryMemory *,
                                              WriterHistoryMemoryEntry *entry)
{
    REDAInlineListNode *node = &entry->instanceNode.node;
    if (node->inlineList != nullptr) REDAInlineList_removeNodeEA(node->inlineList, node);
}

/* ------------------------------------------------------------------------
 * Registration */

int WriterHistoryMemoryPlugin_registerInstance(VEXA_WriterHistory_Plugin *plugin, void *handle,
                                               const MIGRtpsKeyHash *key,
                                               const void *registrationData,
                                               const JIXNtpTime *timestampToCheck,
                                               const JIXNtpTime *registrationTime)
{
    // Creates the instance if its key is unknown and otherwise brings it back to the registered
    // state. The timestamp is checked first, so a refused call changes nothing.
    static const char *const CONTEXT = "WriterHistoryMemoryPlugin_registerInstance";
    WriterHistoryMemory *h = historyOf(handle);
    const JIXNtpTime r = WriterHistoryMemory_currentTime(h, registrationTime);
    // Without a timestamp the last accepted one is compared with itself, which passes.
    const JIXNtpTime t = timestampToCheck != nullptr ? *timestampToCheck : h->lastSourceTimestamp;
    const int check = checkTimestamp(h, t, CONTEXT);
    if (check == WRITERHISTORY_RETCODE_OUT_OF_ORDER) return check;
    WriterHistoryMemoryKeyedEntry *instance = nullptr;
    const int found = WriterHistoryMemoryPlugin_findInstanceEntry(plugin, &instance, h, key);
    if (found != 0 && found != WRITERHISTORY_RETCODE_NO_INSTANCE) {
        INSTANCE_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "find instance entry");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (instance == nullptr) {
        const int created = WriterHistoryMemoryPlugin_addInstance(plugin, &instance, h, key,
                                                                  registrationData, nullptr, &r);
        // Full and out of resources are passed on unchanged and logged as warnings, since they
        // describe the instance limit. The other creation failures become the general error.
        if (created == WRITERHISTORY_RETCODE_OUT_OF_RESOURCES) {
            INSTANCE_WARN(CONTEXT, &WRITERHISTORY_LOG_OUT_OF_RESOURCES);
            return created;
        }
        if (created == WRITERHISTORY_RETCODE_FULL) {
            INSTANCE_WARN(CONTEXT, &WRITERHISTORY_LOG_FULL);
            return created;
        }
        if (created != 0) {
            INSTANCE_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "add instance");
            return WRITERHISTORY_RETCODE_ERROR;
        }
        // The sessions whose filter accepts the registration data are noted once, when the
        // instance is created. Registering an existing instance again leaves its session ids as
        // they are.
        if (h->listener.evaluateSample != nullptr) {
            /* The blank filter record lives on this call's stack. */
            VEXA_WriterHistory_FilterSampleInfo blank;
            std::memset(&blank, 0, sizeof blank);
            blank.relatedSampleIdentity.sn.high = -1;
            blank.relatedSampleIdentity.sn.low = 0xFFFFFFFFu;
            const int32_t live = WriterHistoryMemoryPlugin_getLiveDataSessionCount(plugin, h);
            for (int32_t i = 0; i < live; ++i) {
                // Sessions marked in this map are not evaluated and get no entry in the instance's
                // ids.
                if (h->nonCacheableSessionMap[i]) continue;
                int pass = 0;
                int32_t value = 0;
                if (h->listener.evaluateSample(&h->listener, registrationData, &blank, i, &pass,
                                               &value) != 0) {
                    INSTANCE_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "evaluate_sample");
                    return WRITERHISTORY_RETCODE_ERROR;
                }
                if (pass) {
                    // The ids have one place per session, and this check stops a write beyond
                    // them.
                    if (instance->sessionIdCount >= h->sessionManager->sessionCount) {
                        INSTANCE_ERROR(CONTEXT, &WRITERHISTORY_LOG_OUT_OF_RESOURCES);
                        return WRITERHISTORY_RETCODE_OUT_OF_RESOURCES;
                    }
                    instance->sessionIds[instance->sessionIdCount++] = i;
                }
            }
        }
    }
    // Also run for an instance that already existed: one that was unregistered leaves that list,
    // and an alive one moves to the tail, away from the front where replacement looks first.
    instance->registered = 1;
    WriterHistoryMemory_moveInstanceToList(h, instance, &h->aliveInstances);
    // A time accepted within the tolerance lies before the last one and must not pull it back:
    // with the last at 100 s, an accepted 96 s leaves 100 s in place.
    if (check != 1 && timestampToCheck != nullptr) h->lastSourceTimestamp = *timestampToCheck;
    return WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryMemoryPlugin_unregisterInstance(VEXA_WriterHistory_Plugin *plugin, void *handle,
                                                 const MIGRtpsKeyHash *key,
                                                 const JIXNtpTime *timestampToCheck,
                                                 const JIXNtpTime *unregisterTime)
{
    // Marks the instance unregistered and keeps it only while it still has samples. An instance
    // without samples leaves the index at once, with no regard to the autopurge delay.
    static const char *const CONTEXT = "WriterHistoryMemoryPlugin_unregisterInstance";
    WriterHistoryMemory *h = historyOf(handle);
    const JIXNtpTime u = WriterHistoryMemory_currentTime(h, unregisterTime);
    const JIXNtpTime t = timestampToCheck != nullptr ? *timestampToCheck : h->lastSourceTimestamp;
    if (checkTimestamp(h, t, CONTEXT) == WRITERHISTORY_RETCODE_OUT_OF_ORDER) {
        return WRITERHISTORY_RETCODE_OUT_OF_ORDER;
    }
    WriterHistoryMemoryKeyedEntry *instance = nullptr;
    const int found = WriterHistoryMemoryPlugin_findInstanceEntry(plugin, &instance, h, key);
    // Unlike registration, an unknown key is an error here and creates nothing.
    if (found == WRITERHISTORY_RETCODE_NO_INSTANCE) {
        INSTANCE_ERROR(CONTEXT, &WRITERHISTORY_LOG_NO_INSTANCE);
        return found;
    }
    if (found != 0) {
        INSTANCE_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "find instance entry");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    instance->registered = 0;
    // The autopurge measures its delay from this time.
    instance->unregisterTime = u;
    // Samples may still have to be delivered, so the instance waits in the unregistered list until
    // a purge or a replacement finds it fully acknowledged.
    if (instance->sampleCount > 0) {
        WriterHistoryMemory_moveInstanceToList(h, instance, &h->unregisteredInstances);
        return WRITERHISTORY_RETCODE_OK;
    }
    // The instance's own key is used because a keyless lookup ignores the caller's key while the
    // removal searches by key. It is a copy since the removal may release the record.
    const MIGRtpsKeyHash ownKey = instance->keyHash;
    const int removed = WriterHistoryMemoryPlugin_removeInstanceEntry(plugin, h, &ownKey);
    // A lent instance counts as removed; its record goes with the last loan.
    if (removed != 0 && removed != WRITERHISTORY_MEMORY_RETCODE_LOANED_ENTRY) {
        INSTANCE_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "remove instance");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    return WRITERHISTORY_RETCODE_OK;
}

/* ------------------------------------------------------------------------
 * Purge and autopurge */

int WriterHistoryMemoryPlugin_purgeInstance(VEXA_WriterHistory_Plugin *plugin, void *handle,
                                            const MIGRtpsKeyHash *key)
{
    // Removes an instance with all it holds in three steps: force the session acknowledgments,
    // remove the entries, then remove the instance. A failure leaves the instance in the index,
    // though earlier steps may have taken effect.
    static const char *const CONTEXT = "WriterHistoryMemoryPlugin_purgeInstance";
    WriterHistoryMemory *h = historyOf(handle);
    WriterHistoryMemoryKeyedEntry *instance = nullptr;
    const int found = WriterHistoryMemoryPlugin_findInstanceEntry(plugin, &instance, h, key);
    if (found != 0) {
        INSTANCE_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "find instance entry");
        return found;
    }
    /* Forced acknowledgment. A keyless history does not link entries into
     * its instance: its entries are those of the history. */
    REDAInlineList *entries = h->property.isKeyless ? &h->entryList : &instance->entries;
    if (instance->unackedSampleCount > 0) {
        // The walk ends as soon as the instance has nothing unacknowledged, so later entries are
        // not forced without need.
        for (REDAInlineListNode *n = REDAInlineList_getFirst(entries);
             n != nullptr && instance->unackedSampleCount > 0;) {
            REDAInlineListNode *next = REDAInlineListNode_getNext(n);
            WriterHistoryMemoryEntry *entry = WriterHistoryMemory_entryOf(n);
            for (REDAInlineListNode *s = REDAInlineList_getFirst(&entry->sessionSampleInfos);
                 s != nullptr;) {
                REDAInlineListNode *nextInfo = REDAInlineListNode_getNext(s);
                /* A reclaimable entry (fully acknowledged and a write, a
                 * marker, or a not-alive entry let go) needs nothing. */
                if (WriterHistoryMemory_isEntryReclaimable(h, entry)) break;
                WriterHistorySessionSample *sample =
                    reinterpret_cast<WriterHistoryMemorySessionSampleInfo *>(s)->sessionSample;
                if (sample != nullptr) WriterHistoryMemory_forceAckSessionSample(h, sample);
                if (instance->unackedSampleCount == 0) break;
                s = nextInfo;
            }
            n = next;
        }
        // Forcing covers the sessions only and sets no application or durable acknowledgment.
        // Samples waiting for one of those can keep the count above zero, and the instance then
        // stays, reported as full.
        if (instance->unackedSampleCount > 0) {
            INSTANCE_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "ack instance");
            return WRITERHISTORY_RETCODE_FULL;
        }
    }
    if (instance->sampleCount > 0) {
        for (REDAInlineListNode *n = REDAInlineList_getFirst(entries); n != nullptr;) {
            REDAInlineListNode *next = REDAInlineListNode_getNext(n);
            WriterHistoryMemoryEntry *entry = WriterHistoryMemory_entryOf(n);
            // The keyless case walks the list of the whole history, so the owner is checked before
            // an entry is removed.
            if (entry->instance == instance) {
                int removed = 0;
                const int r = h->removeEntry(plugin, &removed, h, entry, 0, 1);
                // A result of 0 without the removed flag is a failure too: the entry would still
                // belong to an instance about to disappear.
                if (r != 0 || !removed) {
                    INSTANCE_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "remove virtual sample");
                    return WRITERHISTORY_RETCODE_ERROR;
                }
            }
            n = next;
        }
    }
    // The key is read again after the entries are gone, so it must not lie in memory those
    // removals could free. replaceAndPurge passes its own copy for this reason.
    const int removed = WriterHistoryMemoryPlugin_removeInstanceEntry(plugin, h, key);
    if (removed != 0) {
        INSTANCE_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "remove instance entry");
        return removed;
    }
    return WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryMemoryPlugin_dropEmptyAndFullyAckedUnregisteredInstance(
    VEXA_WriterHistory_Plugin *plugin, int *dropped, WriterHistoryMemory *h,
    WriterHistoryMemoryKeyedEntry *instance, const JIXNtpTime *now, int applyDelay, int dropAll)
{
    // Works in two modes: with an instance it considers just that one, without it scans the lists.
    // It stops at the first drop unless dropAll is set. When nothing is dropped the result says
    // why, which makeRoomForInstance turns into its own code.
    const char *const CONTEXT = DROP_UNREGISTERED_CONTEXT;
    *dropped = 0;
    const JIXNtpTime threshold =
        purgeThreshold(h, h->property.autopurgeUnregisteredInstancesDelay, now, applyDelay);
    /* Empty instances only make room at the instance limit, the one call
     * without an instance that applies no delay: an autopurge leaves a
     * registered empty instance alone, and an unregistered one to the
     * delay of the walk below. */
    if (instance == nullptr && !applyDelay && h->property.trackEmptyInstances) {
        // Empty instances are tried from least to most useful: unregistered, then disposed, then
        // alive. The first one found is replaced without a purge, as it has no entries to remove.
        REDAInlineListNode *head = REDAInlineList_getFirst(&h->emptyUnregisteredInstances);
        if (head == nullptr) head = REDAInlineList_getFirst(&h->emptyDisposedInstances);
        if (head == nullptr) head = REDAInlineList_getFirst(&h->emptyAliveInstances);
        if (head != nullptr) {
            if (replaceAndPurge(plugin, h, WriterHistoryMemory_instanceOf(head), CONTEXT, 0) != 0) {
                return WRITERHISTORY_RETCODE_ERROR;
            }
            *dropped = 1;
            if (!dropAll) return 0;
        }
    }
    if (REDAInlineList_getSize(&h->unregisteredInstances) > 0) {
        if (instance == nullptr) {
            for (REDAInlineListNode *n = REDAInlineList_getFirst(&h->unregisteredInstances);
                 n != nullptr;) {
                // Read before the purge, which takes the node out of the list and may release its
                // record.
                REDAInlineListNode *next = REDAInlineListNode_getNext(n);
                WriterHistoryMemoryKeyedEntry *i = WriterHistoryMemory_instanceOf(n);
                // Two conditions must hold: no sample is waiting, and the unregistration is at
                // least the delay old. Without a delay the threshold is the latest time and the
                // first condition decides.
                if (i->unackedSampleCount == 0 &&
                    JIXNtpTime_compare(i->unregisterTime, threshold) <= 0) {
                    if (replaceAndPurge(plugin, h, i, CONTEXT, 1) != 0) {
                        return WRITERHISTORY_RETCODE_ERROR;
                    }
                    *dropped = 1;
                    if (!dropAll) return 0;
                }
                n = next;
            }
        } else {
            WriterHistoryMemoryKeyedEntry *found = nullptr;
            // The instance is looked up again by its key, so a record that has left the index is
            // not purged.
            REDASkiplistNode *node =
                REDAHashedSkiplist_findNodeEA(h->instanceIndex, &instance->keyHash);
            if (node != nullptr)
                found = static_cast<WriterHistoryMemoryKeyedEntry *>(node->userData);
            // The state is tested on the instance found, because the list being non-empty says
            // nothing about this one.
            if (found != nullptr && found->registered == 0 && found->unackedSampleCount == 0 &&
                JIXNtpTime_compare(found->unregisterTime, threshold) <= 0) {
                if (replaceAndPurge(plugin, h, found, CONTEXT, 1) != 0) {
                    return WRITERHISTORY_RETCODE_ERROR;
                }
                *dropped = 1;
                return 0;
            }
        }
    }
    if (*dropped) return 0;
    // Unregistered instances remain, but none qualified. The same code covers samples still
    // waiting and a delay that has not passed yet.
    if (REDAInlineList_getSize(&h->unregisteredInstances) > 0) {
        INSTANCE_WARN(CONTEXT, &WRITERHISTORY_LOG_MEMORY_UNREGISTERED_INSTANCES_NOT_FULLY_ACKED);
        return WRITERHISTORY_MEMORY_RETCODE_INSTANCES_NOT_FULLY_ACKED;
    }
    INSTANCE_WARN(CONTEXT, &WRITERHISTORY_LOG_MEMORY_NO_UNREGISTERED_INSTANCES);
    return WRITERHISTORY_MEMORY_RETCODE_NO_UNREGISTERED_INSTANCES;
}

int WriterHistoryMemoryPlugin_dropFullyAckedDisposedInstances(VEXA_WriterHistory_Plugin *plugin,
                                                              int *dropped, WriterHistoryMemory *h,
                                                              const JIXNtpTime *now, int applyDelay)
{
    // Scans the whole disposed list and drops all that qualify, without stopping at the first as
    // the unregistered variant can.
    static const char *const CONTEXT = "WriterHistoryMemoryPlugin_dropFullyAckedDisposedInstances";
    *dropped = 0;
    // The setter for this delay accepts zero or infinite. When the delay is applied, zero makes
    // each fully acknowledged disposed instance eligible and infinite makes none.
    const JIXNtpTime threshold =
        purgeThreshold(h, h->property.autopurgeDisposedInstancesDelay, now, applyDelay);
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&h->disposedInstances); n != nullptr;) {
        // Fetched ahead, since the purge may release the record the node lies in.
        REDAInlineListNode *next = REDAInlineListNode_getNext(n);
        WriterHistoryMemoryKeyedEntry *i = WriterHistoryMemory_instanceOf(n);
        if (i->unackedSampleCount == 0 && JIXNtpTime_compare(i->disposeTime, threshold) <= 0) {
            if (replaceAndPurge(plugin, h, i, CONTEXT, 1) != 0) return WRITERHISTORY_RETCODE_ERROR;
            *dropped = 1;
        }
        n = next;
    }
    if (*dropped) return 0;
    // The codes are shared with the unregistered variant and here describe disposed instances:
    // some remain but did not qualify, or there were none.
    if (REDAInlineList_getSize(&h->disposedInstances) > 0) {
        INSTANCE_WARN(CONTEXT, &WRITERHISTORY_LOG_MEMORY_UNREGISTERED_INSTANCES_NOT_FULLY_ACKED);
        return WRITERHISTORY_MEMORY_RETCODE_INSTANCES_NOT_FULLY_ACKED;
    }
    INSTANCE_WARN(CONTEXT, &WRITERHISTORY_LOG_MEMORY_NO_UNREGISTERED_INSTANCES);
    return WRITERHISTORY_MEMORY_RETCODE_NO_UNREGISTERED_INSTANCES;
}

int WriterHistoryMemoryPlugin_setAutopurgeInstanceOnDisposeDelay(VEXA_WriterHistory_Plugin *,
                                                                 void *handle,
                                                                 const JIXNtpTime *delay)
{
    WriterHistoryMemory *h = historyOf(handle);
    // A refused delay leaves the earlier setting in force.
    if (!WriterHistoryMemory_isDelayZeroOrInfinite(*delay)) {
        INSTANCE_ERROR("WriterHistoryMemoryPlugin_setAutopurgeInstanceOnDisposeDelay",
                       &JIX_LOG_ANY_FAILURE_s, AUTOPURGE_DISPOSED_TEXT);
        return WRITERHISTORY_RETCODE_UNSUPPORTED;
    }
    h->property.autopurgeDisposedInstancesDelay = *delay;
    return WRITERHISTORY_RETCODE_OK;
}

/* ------------------------------------------------------------------------
 * Loans and iteration */

int WriterHistoryMemoryPlugin_findInstance(VEXA_WriterHistory_Plugin *plugin, void **instanceOut,
                                           void *handle, const MIGRtpsKeyHash *key, int noLoan)
{
    WriterHistoryMemory *h = historyOf(handle);
    WriterHistoryMemoryKeyedEntry *instance = nullptr;
    const int found = WriterHistoryMemoryPlugin_findInstanceEntry(plugin, &instance, h, key);
    // An unknown key is an ordinary answer and is not logged; the output pointer is left as it
    // was.
    if (found == WRITERHISTORY_RETCODE_NO_INSTANCE) return found;
    if (found != 0) {
        INSTANCE_ERROR("WriterHistoryMemoryPlugin_findInstance", &JIX_LOG_ANY_FAILURE_s,
                       "find instance entry");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    // The loan keeps the record alive even if the instance is removed, and must be given back
    // through returnInstanceLoan. Without one, the pointer holds only until the instance is
    // removed.
    if (!noLoan) ++instance->loanCount;
    *instanceOut = instance;
    return WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryMemoryPlugin_returnInstanceLoan(VEXA_WriterHistory_Plugin *plugin, int *purged,
                                                 void *handle, void *record)
{
    static const char *const CONTEXT = "WriterHistoryPlugin_returnInstanceLoan";
    WriterHistoryMemory *h = historyOf(handle);
    WriterHistoryMemoryKeyedEntry *instance = static_cast<WriterHistoryMemoryKeyedEntry *>(record);
    *purged = 0;
    // The count before the return is kept, as it tells whether this was the last loan. An instance
    // that is not lent is accepted and nothing changes.
    const int32_t before = instance->loanCount;
    if (before <= 0) return WRITERHISTORY_RETCODE_OK;
    if (instance->removedFromIndex) {
        /* Removed while lent: its last loan finishes it. */
        releaseLoan(h, instance, CONTEXT);
        return WRITERHISTORY_RETCODE_OK;
    }
    --instance->loanCount;
    // With 2 loans before the call one remains, so no drop is tried. A keyless history keeps its
    // single instance in any case.
    if (before != 1 || h->property.isKeyless) return WRITERHISTORY_RETCODE_OK;
    int dropped = 0;
    // The last loan is back, so the instance is dropped now if it is unregistered and fully
    // acknowledged. No delay is applied, so it goes whatever the autopurge delay says.
    const int r = WriterHistoryMemoryPlugin_dropEmptyAndFullyAckedUnregisteredInstance(
        plugin, &dropped, h, instance, nullptr, 0, 0);
    // Both codes mean this instance did not qualify, which is normal for a returned loan.
    if (r == WRITERHISTORY_MEMORY_RETCODE_INSTANCES_NOT_FULLY_ACKED ||
        r == WRITERHISTORY_MEMORY_RETCODE_NO_UNREGISTERED_INSTANCES) {
        return WRITERHISTORY_RETCODE_OK;
    }
    // When purged is set, the caller's pointer leads to a record already given back.
    if (r == 0) {
        *purged = dropped;
        return WRITERHISTORY_RETCODE_OK;
    }
    INSTANCE_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "drop fully ack unregistered instance");
    return WRITERHISTORY_RETCODE_ERROR;
}

int WriterHistoryMemoryPlugin_beginInstanceIteration(VEXA_WriterHistory_Plugin *, void *handle,
                                                     const MIGRtpsKeyHash *startKey)
{
    WriterHistoryMemory *h = historyOf(handle);
    // An iteration left without its end call may still have an instance on loan; that loan is
    // released before the new walk starts.
    releaseLoan(h, h->instanceIterationInstance,
                "WriterHistoryMemoryPlugin_beginInstanceIteration");
    h->instanceIterationInstance = nullptr;
    // The head of the first bucket is a position in front of its first instance, so the first step
    // of nextInstance needs no special case.
    h->instanceIterationNode = h->instanceIndex->buckets[0]->head;
    h->instanceIterationNextNode = nullptr;
    if (startKey == nullptr) return WRITERHISTORY_RETCODE_OK;
    REDASkiplistNode *node = REDAHashedSkiplist_findNodeEA(h->instanceIndex, startKey);
    if (node == nullptr) {
        INSTANCE_ERROR("WriterHistoryMemoryPlugin_beginInstanceIteration",
                       &WRITERHISTORY_LOG_NO_INSTANCE);
        // Without a position nextInstance yields null, so a failed start does not turn into a walk
        // over the whole index.
        h->instanceIterationNode = nullptr;
        return WRITERHISTORY_RETCODE_NO_INSTANCE;
    }
    // Kept apart from the position because the start instance itself must be returned first, while
    // a step from a position yields the instance after it.
    h->instanceIterationNextNode = node;
    return WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryMemoryPlugin_nextInstance(VEXA_WriterHistory_Plugin *, void **instanceOut,
                                           void *handle)
{
    WriterHistoryMemory *h = historyOf(handle);
    *instanceOut = nullptr;
    // The instance from the previous step loses its loan here and may be finished, so the caller
    // must be done with it before asking for the next one.
    releaseLoan(h, h->instanceIterationInstance, "WriterHistoryMemoryPlugin_nextInstance");
    h->instanceIterationInstance = nullptr;
    REDASkiplistNode *node = nullptr;
    if (h->instanceIterationNextNode != nullptr) {
        node = h->instanceIterationNextNode;
        h->instanceIterationNextNode = nullptr;
    } else if (h->instanceIterationNode != nullptr) {
        node = REDASkiplistNode_getNext(h->instanceIterationNode);
        if (node == nullptr) {
            // The search for the next filled bucket works on a copy, which leaves the real
            // position unchanged when there is none.
            REDASkiplistNode *position = h->instanceIterationNode;
            if (REDAHashedSkiplist_gotoFirstNodeInNextBucketInternal(h->instanceIndex, &position)) {
                node = position;
            }
        }
    }
    // The position is not cleared at the end, so a further call looks again from the last instance
    // returned.
    if (node == nullptr) {
        /* The end: stay there. */
        return WRITERHISTORY_RETCODE_OK;
    }
    h->instanceIterationNode = node;
    WriterHistoryMemoryKeyedEntry *instance =
        static_cast<WriterHistoryMemoryKeyedEntry *>(node->userData);
    ++instance->loanCount;
    // Remembered separately from the position, since removing the lent instance moves the position
    // while the loan must still be given back.
    h->instanceIterationInstance = instance;
    *instanceOut = instance;
    return WRITERHISTORY_RETCODE_OK;
}

int WriterHistoryMemoryPlugin_endInstanceIteration(VEXA_WriterHistory_Plugin *, void *handle)
{
    WriterHistoryMemory *h = historyOf(handle);
    // If the lent instance was removed during the walk, this last loan finishes it. Clearing the
    // fields below makes a later nextInstance return null until a new iteration begins.
    releaseLoan(h, h->instanceIterationInstance, "WriterHistoryMemoryPlugin_endInstanceIteration");
    h->instanceIterationInstance = nullptr;
    h->instanceIterationNode = nullptr;
    h->instanceIterationNextNode = nullptr;
    return WRITERHISTORY_RETCODE_OK;
}

/* ------------------------------------------------------------------------
 * Entries of an instance and the not-alive rule */

int WriterHistoryMemoryPlugin_addEntryToInstance(VEXA_WriterHistory_Plugin *,
                                                 WriterHistoryMemory *h,
                                                 WriterHistoryMemoryEntry *entry)
{
    // The entry must already name its instance, which is read here without a check.
    WriterHistoryMemoryKeyedEntry *instance = entry->instance;
    // A negative maximum means no limit. The whole entry must fit: with a maximum of 10 and 8
    // samples present, an entry of 2 is accepted and one of 3 is refused, leaving the instance
    // unchanged.
    if (h->property.maxSamplesPerInstance >= 0 &&
        entry->sampleCount + instance->sampleCount > h->property.maxSamplesPerInstance) {
        INSTANCE_WARN("WriterHistoryMemoryPlugin_addEntryToInstance",
                      &WRITERHISTORY_LOG_MEMORY_EXCEEDED_MAX_ENTRIES);
        return WRITERHISTORY_MEMORY_RETCODE_EXCEEDED_MAX_ENTRIES;
    }
    entry->instanceNode.entry = entry;
    // Appending keeps the entries in the order they were added, which canNotAliveEntryBeReclaim
    // needs to tell older entries from newer ones. The sample counts are not raised here.
    REDAInlineList_addNodeToBackEA(&instance->entries, &entry->instanceNode.node);
    return 0;
}
