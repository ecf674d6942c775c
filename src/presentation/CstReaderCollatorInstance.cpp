/* The keyed reader queue's instances: the keyed-entry hash and order, finding
 * and creating instances within their limits, key buffers, unregistering and
 * removing instances, and the instance iteration of the deadline timer. */
#include "presentation/CstReaderCollatorImpl.h"

#include "platform/Heap.h"

#include <climits>
#include <cstring>

namespace {

// assertInstance logs under ADD_CONTEXT while it builds a new keyed entry and under ASSERT_CONTEXT
// once the keyed entry was found, so the context in a log line tells which path failed.
constexpr const char *ADD_CONTEXT = "PRESCstReaderCollator_addInstanceEntry";
constexpr const char *ASSERT_CONTEXT = "PRESCstReaderCollator_assertInstance";
constexpr const char *REGISTER_CONTEXT = "PRESCstReaderCollator_addRegisteredInstanceEntry";

// Copies the whole value array whatever the length is, so octets past the length travel too;
// comparing and hashing leave them out.
void setKeyHash(PRESCstReaderCollatorKeyedEntry *k, const PRESCstReaderCollatorKeyHash &h)
{
    std::memcpy(k->keyHash.value, h.value, sizeof h.value);
    k->keyHash.length = h.length;
}

/* Serializes keySample's key into a new key buffer of instance.
 * Returns: 1, or 0 (logged under context). */
int serializeKey(PRESCstReaderCollator *q, PRESCstReaderCollatorRegisteredInstanceEntry *instance,
                 const void *keySample, const char *context)
{
    // getKeyBuffer sets this to the room for the key alone, without the four octets kept in front
    // of it.
    int32_t size = 0;
    void *key = PRESCstReaderCollator_getKeyBuffer(q, &size, keySample);
    if (key == nullptr) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_CREATION_FAILURE_s,
                                  "serialized key");
        return 0;
    }
    // The queue has one key stream, re-attached for each key, so its position is meaningful only
    // until the next serialization.
    JIXCdrStream *s = &q->keyStream;
    JIXCdrStream_attachBuffer(s, static_cast<char *>(key), size);
    s->zeroPadding = q->property.cdrPaddingKind == 0 ? 1 : 0;
    if (q->typePlugin->serializeKeyFnc == nullptr ||
        !q->typePlugin->serializeKeyFnc(q->typePluginEndpointData, keySample, s, 0,
                                        PRES_TYPEPLUGIN_ENCAPSULATION_ID_CDR_NATIVE, 1, nullptr)) {
        // instance->key is not set yet, so no later release would find this buffer; it has to go
        // back here.
        PRESCstReaderCollator_returnKeyBuffer(q, key);
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_ANY_FAILURE_s,
                                  "serialize key");
        return 0;
    }
    instance->key = key;
    // The length is the number of octets written, which may be less than the buffer's size.
    instance->keyLength = JIXCdrStream_getCurrentPositionOffset(s);
    return 1;
}

/* Stores the key of instance by key kind. Returns: 1, or 0 (logged). */
int storeKey(PRESCstReaderCollator *q, PRESCstReaderCollatorRegisteredInstanceEntry *instance,
             PRESCstReaderCollatorKeyedEntry *keyed, const void *keySample, const char *context)
{
    switch (q->keyKind) {
    case PRES_TYPEPLUGIN_GUID_KEY:
        // The key is borrowed from the keyed entry, not allocated. This is why the release paths
        // give back a key buffer only for PRES_TYPEPLUGIN_USER_KEY, and why the record must not
        // outlive its keyed entry.
        instance->key = keyed->keyHash.value;
        instance->keyLength = 0;
        return 1;
    case PRES_TYPEPLUGIN_USER_KEY:
        // Success with key still NULL. assertInstance comes back here for each later sample that
        // carries a key, with the same harmless result.
        if (q->serializedKeyPool == nullptr) return 1; /* no key kept */
        return serializeKey(q, instance, keySample, context);
    default:
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_PRECONDITION_FAILURE);
        JIXLog_onAssert();
        return 0;
    }
}

/* Registered-instance room at the limit: expired samples go first, and
 * an instance they leave empty and not ALIVE with them (an ALIVE instance
 * is never replaced). */
void makeInstanceRoom(PRESCstReaderCollator *q, const JIXNtpTime &now)
{
    const int32_t limit = q->property.maxInstances;
    // A negative limit means unlimited. Pruning may free nothing, so the registered count has to
    // be tested again afterwards, by assertInstance or by addRegisteredInstanceEntry.
    if (limit < 0 || q->registeredInstanceCount < limit) return;
    PRESCstReaderCollator_pruneAndUpdate(q, &now, 0, 0, nullptr, 0, nullptr, 0, nullptr, nullptr);
}

// Takes the keyed entry off whichever list its one listNode is on, disposedInstances or
// unregisteredKeyedEntries; does nothing when it is on neither. The node can be on one list at a
// time, so this must come before linking it elsewhere.
void unlinkKeyedEntry(PRESCstReaderCollatorKeyedEntry *keyed)
{
    if (keyed->listNode.inlineList != nullptr) {
        REDAInlineList_removeNodeEA(keyed->listNode.inlineList, &keyed->listNode);
    }
}

/* Returns a registered instance record not yet linked anywhere. */
void returnUnlinkedRecord(PRESCstReaderCollator *q,
                          PRESCstReaderCollatorRegisteredInstanceEntry *instance)
{
    // Only a user key owns a buffer; a GUID key points into the keyed entry. The filter counts are
    // not given back here, so this fits a record whose filterCounts is still NULL.
    if (instance->key != nullptr && q->keyKind == PRES_TYPEPLUGIN_USER_KEY) {
        PRESCstReaderCollator_returnKeyBuffer(q, instance->key);
    }
    REDAFastBufferPool_returnBuffer(q->registeredInstancePool, instance);
}

/* The instance index (design in the record's comment).
 *
 * Its equality is the keyed list's order at 0: the same length, then the
 * same first min(length, 16) octets; the hash reads exactly those, so two
 * key hashes that compare equal hash alike. The table grows by doubling
 * before it would be more than half full; removal shifts the following
 * run back, so no slot is ever marked deleted. */
constexpr uint32_t INDEX_FIRST_SLOTS = 16;
// Bounds only the size chosen at creation from initialInstances; later growth may go on to
// INDEX_MOST_SLOTS.
constexpr uint32_t INDEX_MOST_FIRST_SLOTS = 1u << 20;
// Keeps the slot count, and the byte mask arithmetic on it, within 32 bits: at 1 << 30 slots the
// index is dropped rather than doubled.
constexpr uint32_t INDEX_MOST_SLOTS = 1u << 30;

// Clamps a length to the 0 to 16 octets that count, so a negative or oversized length cannot make
// a copy or comparison run past them. For example, -1 gives 0 and 20 gives 16.
int32_t keyOctetCount(int32_t length)
{
    return length < 0 ? 0 : (length > 16 ? 16 : length);
}

// Mixes the length and the counted octets into 32 bits. It must read nothing that sameKeyHash
// ignores, or equal keys could land in different runs and a lookup would miss an entry that is
// there.
uint32_t indexHash(const PRESCstReaderCollatorKeyHash &h)
{
    // The zeros stand in for octets a short key does not have: with length 3, w[0] holds three key
    // octets and zeros, and w[1] stays 0.
    uint64_t w[2] = {0, 0};
    const int32_t n = keyOctetCount(h.length);
    if (n == 16) {
        std::memcpy(w, h.value, 16);
    } else {
        std::memcpy(w, h.value, static_cast<size_t>(n));
    }
    // The shift puts the length in the top five bits, so a length of 16 sets just bit 63. Lengths
    // 0 to 16 thus stay distinct; larger ones may lose bits here, which costs at most a collision
    // because sameKeyHash compares the full length.
    uint64_t x = (w[0] ^ (static_cast<uint64_t>(static_cast<uint32_t>(h.length)) << 59)) *
                 0x9E3779B97F4A7C15ull;
    x ^= x >> 32;
    x = (x ^ w[1]) * 0xBF58476D1CE4E5B9ull;
    // The low bits of a product depend only on the low bits of its factors, so the upper half,
    // which all bits can reach, is the one returned.
    return static_cast<uint32_t>(x >> 32);
}

// Compares the unclamped lengths first, so lengths 16 and 20 differ even with the same 16 octets,
// just as in PRESCstReaderCollatorKeyedEntry_compare.
bool sameKeyHash(const PRESCstReaderCollatorKeyHash &a, const PRESCstReaderCollatorKeyHash &b)
{
    if (a.length != b.length) return false;
    const int32_t n = keyOctetCount(a.length);
    return std::memcmp(a.value, b.value, static_cast<size_t>(n)) == 0;
}

// Linear probing: starts at the slot the hash selects and takes the first free one, wrapping
// through mask. It does not look for duplicates, and it ends only if a free slot exists, which the
// half-full rule provides.
void placeInIndex(PRESCstReaderCollatorInstanceSlot *slots, uint32_t mask,
                  const PRESCstReaderCollatorInstanceSlot &slot)
{
    uint32_t i = slot.hash & mask;
    while (slots[i].keyedEntry != nullptr) i = (i + 1) & mask;
    slots[i] = slot;
}

/* From here on lookups walk keyedList. */
void dropIndex(PRESCstReaderCollator *q)
{
    PRESCstReaderCollator_deleteInstanceIndex(q);
}

/* Moves the index into a new table of slots slots (a power of two).
 * Returns: false (logged under context) when there is no memory for it. */
bool resizeIndex(PRESCstReaderCollator *q, uint32_t slots, const char *context)
{
    PRESCstReaderCollatorInstanceSlot *table = nullptr;
    JIXOsapiHeap_allocateArray(&table, slots, PRESCstReaderCollatorInstanceSlot);
    if (table == nullptr) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, context, &JIX_LOG_CREATION_FAILURE_s,
                                  "instance index");
        return false;
    }
    // A NULL keyedEntry marks a free slot, so the table must be cleared before anything is placed
    // in it.
    std::memset(table, 0, sizeof(PRESCstReaderCollatorInstanceSlot) * slots);
    if (q->instanceIndex != nullptr) {
        for (uint32_t i = 0; i <= q->instanceIndexMask; ++i) {
            const PRESCstReaderCollatorInstanceSlot &old = q->instanceIndex[i];
            // The stored hash is used again under the new mask, so no key is hashed anew. Every
            // entry must be placed again because a wider mask changes its home: hash 21 sits at
            // home 5 of 16 slots but 21 of 32.
            if (old.keyedEntry != nullptr) placeInIndex(table, slots - 1, old);
        }
        JIXOsapiHeap_freeArray(q->instanceIndex);
    }
    // The queue's fields change only after the new table is filled; when the allocation fails the
    // old index stays whole. instanceIndexCount needs no change, since the same entries are held.
    q->instanceIndex = table;
    q->instanceIndexMask = slots - 1;
    return true;
}

/* Makes room for one more entry, doubling the table when it would be more
 * than half full; a table that would pass INDEX_MOST_SLOTS drops the index.
 * Returns: false (logged) when the memory for a larger table is not there:
 * the caller then adds no entry. */
bool reserveIndexSlot(PRESCstReaderCollator *q, const char *context)
{
    if (q->instanceIndex == nullptr) return true; /* dropped: lookups walk keyedList */
    const uint32_t slots = q->instanceIndexMask + 1;
    // With 16 slots, the eighth entry still fits (8 * 2 = 16), while the ninth would need 18 and
    // makes the table grow to 32.
    if (static_cast<uint64_t>(q->instanceIndexCount + 1) * 2 <= slots) return true;
    // Dropping the index counts as success, because the entry can still be added and found through
    // keyedList. Later additions do not rebuild it.
    if (slots >= INDEX_MOST_SLOTS) {
        dropIndex(q);
        return true;
    }
    return resizeIndex(q, slots * 2, context);
}

/* Adds keyed, just inserted in keyedList, to the index.
 * Requires: reserveIndexSlot succeeded since the last addition. */
void addToIndex(PRESCstReaderCollator *q, PRESCstReaderCollatorKeyedEntry *keyed)
{
    if (q->instanceIndex == nullptr) return;
    /* The index must hold every entry of keyedList to answer "not found". */
    if (REDAHashedSkiplist_getNodeCount(q->keyedList) != q->instanceIndexCount + 1) {
        dropIndex(q);
        return;
    }
    PRESCstReaderCollatorInstanceSlot slot;
    std::memset(&slot, 0, sizeof slot);
    slot.keyHash = keyed->keyHash;
    // Hash and key hash are copied into the slot so that probing need not touch the keyed entries
    // themselves. The entry's keyHash must therefore not change while it is indexed.
    slot.hash = indexHash(keyed->keyHash);
    slot.keyedEntry = keyed;
    placeInIndex(q->instanceIndex, q->instanceIndexMask, slot);
    ++q->instanceIndexCount;
}

/* Takes keyed (just removed from keyedList) out of the index. */
void removeFromIndex(PRESCstReaderCollator *q, const PRESCstReaderCollatorKeyedEntry *keyed)
{
    PRESCstReaderCollatorInstanceSlot *slots = q->instanceIndex;
    if (slots == nullptr) return;
    const uint32_t mask = q->instanceIndexMask;
    uint32_t i = indexHash(keyed->keyHash) & mask;
    // Matches by address, not by key, so precisely this entry is removed. Reaching a free slot
    // means it was not indexed, and the count then stays as it is.
    while (slots[i].keyedEntry != keyed) {
        if (slots[i].keyedEntry == nullptr) return;
        i = (i + 1) & mask;
    }
    /* Shift back every following slot of the run whose home lies at or
     * before the hole, so no probe meets a free slot before its entry. */
    uint32_t j = i;
    for (;;) {
        j = (j + 1) & mask;
        if (slots[j].keyedEntry == nullptr) break;
        const uint32_t home = slots[j].hash & mask;
        // Both sides are distances back from j, taken modulo the table size. With 16 slots, the
        // hole at 14 and j at 1, the hole is 3 back: an entry with home 13 (4 back) moves into it,
        // while one with home 15 (2 back) stays, because its probe never passes 14.
        if (((j - home) & mask) >= ((j - i) & mask)) {
            slots[i] = slots[j];
            i = j;
        }
    }
    // After the shifts, i is the last hole, whose content was either the removed entry or already
    // copied back; clearing it ends the run there.
    std::memset(&slots[i], 0, sizeof slots[i]);
    --q->instanceIndexCount;
}

}  // namespace

// Doubles from INDEX_FIRST_SLOTS until the table is at least twice initialInstances, so that many
// entries fit without growing: 100 instances need 200 slots and get 256. Zero or a negative value
// keeps 16. The product is taken in 64 bits so a large value cannot overflow.
int PRESCstReaderCollator_newInstanceIndex(PRESCstReaderCollator *q)
{
    uint32_t slots = INDEX_FIRST_SLOTS;
    const int32_t initial = q->property.initialInstances;
    while (slots < INDEX_MOST_FIRST_SLOTS && static_cast<int64_t>(slots) < 2 * int64_t{initial}) {
        slots *= 2;
    }
    return resizeIndex(q, slots, "PRESCstReaderCollator_new") ? 1 : 0;
}

// Frees the table but no keyed entry, as the slots only point to them. A NULL instanceIndex then
// makes findInstance search keyedList and makes the add and remove steps do nothing, so calling
// this twice does no harm.
void PRESCstReaderCollator_deleteInstanceIndex(PRESCstReaderCollator *q)
{
    if (q->instanceIndex != nullptr) JIXOsapiHeap_freeArray(q->instanceIndex);
    q->instanceIndex = nullptr;
    q->instanceIndexMask = 0;
    q->instanceIndexCount = 0;
}

/* ------------------------------------------------------------------------
 * Hash and order */

int PRESCstReaderCollatorInstanceVirtualWriterEntry_compare(const void *left, const void *right)
{
    // The virtual GUID alone decides the order, so two entries with the same one are equal to the
    // list whatever else they hold.
    return PRESCstReaderCollatorGuid_compare(
        static_cast<const PRESCstReaderCollatorInstanceVirtualWriterEntry *>(left)->virtualGuid,
        static_cast<const PRESCstReaderCollatorInstanceVirtualWriterEntry *>(right)->virtualGuid);
}

// Picks the bucket of keyedList from the counted octets; the length itself is not mixed in, and
// keys differing only there are told apart by the compare function. Octets 1 and 2 give 1 * 65599
// + 2 = 65601, which is bucket 1 of 10.
int PRESCstReaderCollatorKeyedEntry_hash(const void *entry, int bucketCount)
{
    const auto *k = static_cast<const PRESCstReaderCollatorKeyedEntry *>(entry);
    int32_t length = k->keyHash.length;
    if (length < 0) length = 0;
    if (length > 16) length = 16;
    uint64_t h = 0;
    for (int32_t i = 0; i < length; ++i) h = h * 65599u + k->keyHash.value[i];
    // Avoids a remainder by zero.
    if (bucketCount < 1) return 0;
    return static_cast<int>(h % static_cast<uint64_t>(bucketCount));
}

// Orders by length first, then by at most 16 octets as unsigned values. sameKeyHash must agree
// with a result of 0 here, since the index answers for this list; change the two together.
int PRESCstReaderCollatorKeyedEntry_compare(const void *left, const void *right)
{
    const auto *a = static_cast<const PRESCstReaderCollatorKeyedEntry *>(left);
    const auto *b = static_cast<const PRESCstReaderCollatorKeyedEntry *>(right);
    if (a->keyHash.length != b->keyHash.length) return a->keyHash.length < b->keyHash.length ? -1 : 1;
    int32_t length = a->keyHash.length;
    // Equal lengths of zero or less leave no octets to compare, so such keys are all one key per
    // length.
    if (length <= 0) return 0;
    if (length > 16) length = 16;
    const int c = std::memcmp(a->keyHash.value, b->keyHash.value, static_cast<size_t>(length));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

/* ------------------------------------------------------------------------
 * Finding and creating */

PRESCstReaderCollatorKeyedEntry *PRESCstReaderCollator_findInstance(
    PRESCstReaderCollator *q, const PRESCstReaderCollatorKeyHash *keyHash)
{
    // While the index exists its answer is final: a free slot in the run proves that the key is
    // not in keyedList. The full hash is compared first, so most other entries of the run are
    // passed without a memcmp.
    if (q->instanceIndex != nullptr) {
        const PRESCstReaderCollatorInstanceSlot *slots = q->instanceIndex;
        const uint32_t mask = q->instanceIndexMask;
        const uint32_t hash = indexHash(*keyHash);
        for (uint32_t i = hash & mask;; i = (i + 1) & mask) {
            const PRESCstReaderCollatorInstanceSlot &slot = slots[i];
            if (slot.keyedEntry == nullptr) return nullptr;
            if (slot.hash == hash && sameKeyHash(slot.keyHash, *keyHash)) return slot.keyedEntry;
        }
    }
    // The list compares whole entries, so the key is wrapped in a temporary one of which only
    // keyHash matters.
    PRESCstReaderCollatorKeyedEntry search;
    std::memset(&search, 0, sizeof search);
    setKeyHash(&search, *keyHash);
    REDASkiplistNode *node = REDAHashedSkiplist_findNodeEA(q->keyedList, &search);
    return node == nullptr ? nullptr : static_cast<PRESCstReaderCollatorKeyedEntry *>(node->userData);
}

// Builds the record completely, key and filter counts included, before linking it into the queue,
// so a failure only has to hand back buffers. It makes no room itself: at the limit it refuses,
// and callers prune beforehand. The keyed entry must have no registered instance, as its pointer
// is overwritten.
PRESCstReaderCollatorRegisteredInstanceEntry *PRESCstReaderCollator_addRegisteredInstanceEntry(
    PRESCstReaderCollator *q, PRESCstReaderCollatorKeyedEntry *keyed, int keyAvailable,
    const void *keySample, const JIXNtpTime &now)
{
    const PRESCstReaderCollatorProperty &p = q->property;
    if (p.maxInstances >= 0 && q->registeredInstanceCount >= p.maxInstances) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_WARN, REGISTER_CONTEXT,
                                  &PRES_CST_READER_COLLATOR_LOG_EXCEED_MAX_s,
                                  "total registered instances");
        return nullptr;
    }
    auto *r = static_cast<PRESCstReaderCollatorRegisteredInstanceEntry *>(
        REDAFastBufferPool_getBuffer(q->registeredInstancePool));
    if (r == nullptr) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, REGISTER_CONTEXT,
                                  &JIX_LOG_CREATION_FAILURE_s, "entry");
        return nullptr;
    }
    std::memset(r, 0, sizeof *r);
    r->keyedEntry = keyed;
    REDAInlineList_init(&r->entries);
    r->deadlineBase = now;
    // No writer owns the new instance yet.
    r->ownerStrength = PRES_CST_READER_COLLATOR_NO_OWNER_STRENGTH;
    if (keyAvailable && !storeKey(q, r, keyed, keySample, REGISTER_CONTEXT)) {
        // A failed storeKey leaves no key in the record, so returning the record itself is enough.
        REDAFastBufferPool_returnBuffer(q->registeredInstancePool, r);
        return nullptr;
    }
    if (p.maxQueryConditionFilters > 0) {
        r->filterCounts = static_cast<PRESCstReaderCollatorInstanceFilterCount *>(
            REDAFastBufferPool_getBuffer(q->filteredSampleCountPerInstancePool));
        if (r->filterCounts == nullptr) {
            returnUnlinkedRecord(q, r);
            PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, REGISTER_CONTEXT,
                                      &JIX_LOG_CREATION_FAILURE_s, "filteredSampleCounters");
            return nullptr;
        }
        // Pool buffers can hold an earlier instance's counts; each filter has to start from zero.
        std::memset(r->filterCounts, 0,
                    sizeof(PRESCstReaderCollatorInstanceFilterCount) *
                        static_cast<size_t>(p.maxQueryConditionFilters));
    }
    /* Off unregisteredKeyedEntries only once nothing can fail: a failed
     * registration leaves the keyed entry there, reusable. */
    if (keyed->listNode.inlineList == &q->unregisteredKeyedEntries) {
        REDAInlineList_removeNodeEA(&q->unregisteredKeyedEntries, &keyed->listNode);
    }
    ++q->registeredInstanceCount;
    // Appending at the tail keeps the list in order of registration.
    r->previous = q->registeredInstancesTail;
    if (q->registeredInstancesTail != nullptr) {
        q->registeredInstancesTail->next = r;
    } else {
        q->registeredInstancesHead = r;
    }
    q->registeredInstancesTail = r;
    keyed->registeredInstance = r;
    return r;
}

// Finds or creates the keyed entry for a sample. A new key is registered whatever reg says; a
// known but unregistered one only if reg is set. The outputs describe the state before the call: a
// key registered again here reports existed 1 and registered 0. Returns NULL when limits or memory
// prevent it.
PRESCstReaderCollatorKeyedEntry *PRESCstReaderCollator_assertInstance(
    PRESCstReaderCollator *q, int32_t *existedOut, int32_t *registeredOut,
    const PRESCstReaderCollatorEntry *entry, PRESCstReaderCollatorKeyedEntry *keyedEntry,
    const JIXNtpTime &now, const MIGRtpsGuid *writerGuid, int reg)
{
    const PRESCstReaderCollatorProperty &p = q->property;
    if (existedOut != nullptr) *existedOut = 0;
    if (registeredOut != nullptr) *registeredOut = 0;
    PRESCstReaderCollatorKeyedEntry *k = keyedEntry;
    if (k == nullptr) k = PRESCstReaderCollator_findInstance(q, &entry->keyHash);
    const int keyAvailable = (entry->hasData || entry->hasKey) ? 1 : 0;
    // Without data or key the sample cannot supply a key, so the record is made with key NULL and
    // a later sample fills it in.
    const void *keySource = keyAvailable ? entry->firstSample.userData : nullptr;

    if (k == nullptr) {
        makeInstanceRoom(q, now);
        if (p.maxInstances >= 0 && q->registeredInstanceCount >= p.maxInstances) {
            PRESCstReaderCollator_log(JIX_LOG_BIT_WARN, ADD_CONTEXT,
                                      &PRES_CST_READER_COLLATOR_LOG_EXCEED_MAX_s,
                                      "total registered instances");
            PRESCstReaderCollator_log(JIX_LOG_BIT_WARN, ADD_CONTEXT, &JIX_LOG_ADD_FAILURE_s,
                                      "instance entry");
            return nullptr;
        }
        /* Keyed-entry room: reuse the entry unregistered longest ago. */
        if (p.maxTotalInstances >= 0 &&
            REDAHashedSkiplist_getNodeCount(q->keyedList) >= p.maxTotalInstances) {
            PRESCstReaderCollator_log(JIX_LOG_BIT_WARN, ADD_CONTEXT,
                                      &PRES_CST_READER_COLLATOR_LOG_EXCEED_MAX_s, "total instances");
            REDAInlineListNode *oldest = REDAInlineList_getFirst(&q->unregisteredKeyedEntries);
            // Only unregistered entries may be reused. With maxTotalInstances 3 and three keyed
            // entries, one of them unregistered, that one is taken over; with none on the list the
            // addition fails.
            if (oldest == nullptr) {
                PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, ADD_CONTEXT,
                                          &PRES_CST_READER_COLLATOR_LOG_UNEXPECTED_ERROR);
                PRESCstReaderCollator_log(JIX_LOG_BIT_WARN, ADD_CONTEXT, &JIX_LOG_ADD_FAILURE_s,
                                          "instance entry");
                return nullptr;
            }
            /* listNode is the first member. */
            k = reinterpret_cast<PRESCstReaderCollatorKeyedEntry *>(oldest);
            const PRESCstReaderCollatorKeyHash oldHash = k->keyHash;
            // Release 0 keeps the buffer out of the pool while its old key leaves the list and the
            // index, since the same buffer becomes the new entry below.
            if (!PRESCstReaderCollator_removeInstanceEntry(q, &oldHash, 0)) {
                PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, ADD_CONTEXT,
                                          &JIX_LOG_REMOVE_FAILURE_s, "InstanceEntry");
                PRESCstReaderCollator_log(JIX_LOG_BIT_WARN, ADD_CONTEXT, &JIX_LOG_ADD_FAILURE_s,
                                          "instance entry");
                return nullptr;
            }
        } else {
            k = static_cast<PRESCstReaderCollatorKeyedEntry *>(
                REDAFastBufferPool_getBuffer(q->keyedEntryPool));
            if (k == nullptr) {
                PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, ADD_CONTEXT,
                                          &JIX_LOG_CREATION_FAILURE_s, "entry");
                return nullptr;
            }
        }
        // Clears listNode as well, so the entry must be on no list by now; a reused one was
        // unlinked by removeInstanceEntry.
        std::memset(k, 0, sizeof *k);
        setKeyHash(k, entry->keyHash);
        if (!REDASkiplist_init(&k->virtualWriters, &q->instanceVirtualWriterListDescription,
                               PRESCstReaderCollatorInstanceVirtualWriterEntry_compare, nullptr, 0, 0)) {
            REDAFastBufferPool_returnBuffer(q->keyedEntryPool, k);
            PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, ADD_CONTEXT, &JIX_LOG_INIT_FAILURE_s,
                                      "entry skiplist");
            return nullptr;
        }
        // Registered before it goes into keyedList, so no lookup can find a keyed entry that is
        // only half made. Undoing it is then just a matter of finalizing the empty writer list and
        // returning the buffer.
        if (PRESCstReaderCollator_addRegisteredInstanceEntry(q, k, keyAvailable, keySource, now) ==
            nullptr) {
            REDASkiplist_finalize(&k->virtualWriters);
            REDAFastBufferPool_returnBuffer(q->keyedEntryPool, k);
            PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, ADD_CONTEXT, &JIX_LOG_ADD_FAILURE_s,
                                      "registered instance");
            return nullptr;
        }
        int existed = 0;
        REDASkiplistNode *node = nullptr;
        // Index room is secured before the list changes. The other way round, a failed allocation
        // would leave an entry in the list that the index does not know.
        const bool indexed = reserveIndexSlot(q, ADD_CONTEXT);
        if (indexed) node = REDAHashedSkiplist_assertNodeEA(q->keyedList, &existed, k, 0);
        if (node == nullptr || existed) {
            // The record is already linked and counted, so the full release is needed here, not
            // only a return to the pool. When the index had no memory, resizeIndex has logged the
            // reason.
            PRESCstReaderCollator_releaseRegisteredInstance(q, k);
            REDASkiplist_finalize(&k->virtualWriters);
            REDAFastBufferPool_returnBuffer(q->keyedEntryPool, k);
            if (existed) {
                PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, ADD_CONTEXT,
                                          &JIX_LOG_ALREADY_CREATED_s, "node");
            } else if (indexed) {
                PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, ADD_CONTEXT,
                                          &JIX_LOG_ASSERT_FAILURE_s, "node");
            }
            return nullptr;
        }
        addToIndex(q, k);
        PRESCstReaderCollator_restoreInstanceState(q, k, ADD_CONTEXT);
        if (reg && writerGuid != nullptr) k->registeredInstance->lastWriterGuid = *writerGuid;
        return k;
    }

    /* An existing keyed entry. */
    if (existedOut != nullptr) *existedOut = 1;
    PRESCstReaderCollatorRegisteredInstanceEntry *r = k->registeredInstance;
    if (r != nullptr) {
        if (registeredOut != nullptr) *registeredOut = 1;
        if (!reg) return k;
    } else {
        // Without reg an unregistered instance is returned as it is, so the caller must expect
        // registeredInstance to be NULL.
        if (!reg) return k;
        makeInstanceRoom(q, now);
        r = PRESCstReaderCollator_addRegisteredInstanceEntry(q, k, keyAvailable, keySource, now);
        if (r == nullptr) {
            PRESCstReaderCollator_log(JIX_LOG_BIT_WARN, ASSERT_CONTEXT, &JIX_LOG_ADD_FAILURE_s,
                                      "instance entry");
            return nullptr;
        }
    }
    if (r->key == nullptr && keyAvailable) {
        if (!storeKey(q, r, k, keySource, ASSERT_CONTEXT)) return nullptr;
    }
    if (writerGuid != nullptr) r->lastWriterGuid = *writerGuid;
    return k;
}

// Links entry at the back of the instance's samples. The per-instance count is only read here, so
// it is for the caller to keep. failReasonOut is written on refusal alone.
PRESCstReaderCollatorEntry *PRESCstReaderCollator_addEntryToInstance(
    PRESCstReaderCollator *q, int32_t *failReasonOut,
    PRESCstReaderCollatorRegisteredInstanceEntry *instance, PRESCstReaderCollatorEntry *entry,
    int countAgainstLimit)
{
    const int32_t limit = q->property.maxSamplesPerInstance;
    if (countAgainstLimit && limit >= 0 &&
        (instance->samplesPerInstanceCount < 0 || instance->samplesPerInstanceCount >= limit)) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_WARN, "PRESCstReaderCollator_addEntryToInstance",
                                  &PRES_CST_READER_COLLATOR_LOG_EXCEED_MAX_s, "entriesPerInstance");
        if (failReasonOut != nullptr) *failReasonOut = PRES_READER_QUEUE_FAIL_REASON_ERROR;
        return nullptr;
    }
    // Must be read before the entry is added: the instance joins instancesWithSamples with its
    // first entry, and linking its node again for a second one would corrupt that list.
    const int first = REDAInlineList_getFirst(&instance->entries) == nullptr;
    REDAInlineList_addNodeToBackEA(&instance->entries, &entry->instanceNode);
    if (first) REDAInlineList_addNodeToBackEA(&q->instancesWithSamples, &instance->withSamplesNode);
    return entry;
}

/* ------------------------------------------------------------------------
 * Key buffers */

void *PRESCstReaderCollator_getKeyBuffer(PRESCstReaderCollator *q, int32_t *sizeOut,
                                         const void *keySample)
{
    if (q->serializedKeyPool == nullptr) return nullptr;
    // This size includes the four octets in front of the key. Unless the pool is capped, needed
    // keeps this value and the buffer comes from the pool.
    int64_t needed = q->serializedKeyBufferSize;
    if (q->keyPoolCappedByBufferMaxSize) {
        if (q->typePlugin->getSerializedSampleSizeFnc == nullptr) return nullptr;
        needed = int64_t{q->typePlugin->getSerializedSampleSizeFnc(q->typePluginEndpointData, 0, 1,
                                                                    0, keySample)} +
                 4;
        if (needed > INT32_MAX) return nullptr;
    }
    char *buffer = nullptr;
    int32_t origin = PRES_CST_READER_COLLATOR_KEY_ORIGIN_POOL;
    // With pool buffers of 36 octets, a key of 32 needs 36 and uses the pool; a key of 40 needs 44
    // and comes from the heap, with 40 reported as its size.
    if (q->serializedKeyBufferSize < needed) {
        JIXOsapiHeap_allocateBufferAligned(&buffer, static_cast<size_t>(needed), 4);
        origin = PRES_CST_READER_COLLATOR_KEY_ORIGIN_HEAP;
    } else {
        buffer = static_cast<char *>(REDAFastBufferPool_getBuffer(q->serializedKeyPool));
    }
    if (buffer == nullptr) return nullptr;
    // The origin is recorded in front of the key so that returnKeyBuffer can tell, from the
    // pointer alone, where the buffer belongs.
    std::memcpy(buffer, &origin, sizeof origin);
    if (sizeOut != nullptr) *sizeOut = static_cast<int32_t>(needed - 4);
    return buffer + 4;
}

// Accepts only pointers from getKeyBuffer, or NULL: it steps back four octets to read the origin.
// A GUID key points into a keyed entry, has no such prefix, and must not be passed here.
void PRESCstReaderCollator_returnKeyBuffer(PRESCstReaderCollator *q, void *key)
{
    if (key == nullptr) return;
    char *buffer = static_cast<char *>(key) - 4;
    int32_t origin = 0;
    std::memcpy(&origin, buffer, sizeof origin);
    if (origin == PRES_CST_READER_COLLATOR_KEY_ORIGIN_POOL) {
        REDAFastBufferPool_returnBuffer(q->serializedKeyPool, buffer);
    } else {
        JIXOsapiHeap_freeBufferAligned(buffer);
    }
}

/* ------------------------------------------------------------------------
 * Unregistering and removal */

void PRESCstReaderCollator_releaseRegisteredInstance(PRESCstReaderCollator *q,
                                                     PRESCstReaderCollatorKeyedEntry *keyed)
{
    PRESCstReaderCollatorRegisteredInstanceEntry *r = keyed->registeredInstance;
    // Makes a release of an unregistered keyed entry do nothing, which removeInstanceEntry relies
    // on when an entry from unregisteredKeyedEntries is reused.
    if (r == nullptr) return;
    if (r->key != nullptr && q->keyKind == PRES_TYPEPLUGIN_USER_KEY) {
        PRESCstReaderCollator_returnKeyBuffer(q, r->key);
    }
    r->key = nullptr;
    if (r->previous != nullptr) {
        r->previous->next = r->next;
    } else {
        q->registeredInstancesHead = r->next;
    }
    if (r->next != nullptr) {
        r->next->previous = r->previous;
    } else {
        q->registeredInstancesTail = r->previous;
    }
    if (r->withSamplesNode.inlineList != nullptr) {
        REDAInlineList_removeNodeEA(&q->instancesWithSamples, &r->withSamplesNode);
    }
    // Only the disposed list is left here; a node on unregisteredKeyedEntries is the caller's to
    // unlink.
    if (keyed->listNode.inlineList == &q->disposedInstances) {
        REDAInlineList_removeNodeEA(&q->disposedInstances, &keyed->listNode);
    }
    --q->registeredInstanceCount;
    if (r->filterCounts != nullptr) {
        REDAFastBufferPool_returnBuffer(q->filteredSampleCountPerInstancePool, r->filterCounts);
    }
    PRESCstReaderCollatorInstanceRemoteWriterEntry *w = r->remoteWritersHead;
    while (w != nullptr) {
        // The successor is read first, because the record belongs to the pool once returned.
        PRESCstReaderCollatorInstanceRemoteWriterEntry *next = w->next;
        REDAFastBufferPool_returnBuffer(q->remoteWriterPerInstancePool, w);
        w = next;
    }
    r->keyedEntry = nullptr;
    REDAFastBufferPool_returnBuffer(q->registeredInstancePool, r);
    keyed->registeredInstance = nullptr;
}

// Returns the writer records before clearing the list, since its nodes hold the pointers to them.
// The list is unusable afterwards, so the keyed entry must be discarded or initialized again.
void PRESCstReaderCollator_finalizeKeyedEntryVirtualWriters(PRESCstReaderCollator *q,
                                                            PRESCstReaderCollatorKeyedEntry *keyed)
{
    REDASkiplistNode *node = REDASkiplist_getFirstNode(&keyed->virtualWriters);
    while (node != nullptr) {
        REDAFastBufferPool_returnBuffer(q->virtualWriterPerInstancePool, node->userData);
        node = REDASkiplistNode_getNext(node);
    }
    REDASkiplist_clearEA(&keyed->virtualWriters);
    REDASkiplist_finalize(&keyed->virtualWriters);
}

// Removes an instance entirely, keyed entry included. With release 0 the emptied keyed entry stays
// out of the pool and the caller, who must already hold a pointer to it, takes it over. Returns 0
// when the key is not in the list.
int PRESCstReaderCollator_removeInstanceEntry(PRESCstReaderCollator *q,
                                              const PRESCstReaderCollatorKeyHash *keyHash,
                                              int release)
{
    PRESCstReaderCollatorKeyedEntry search;
    std::memset(&search, 0, sizeof search);
    setKeyHash(&search, *keyHash);
    REDASkiplistNode *node = REDAHashedSkiplist_removeNodeEA(q->keyedList, &search);
    if (node == nullptr) {
        PRESCstReaderCollator_log(JIX_LOG_BIT_WARN, "PRESCstReaderCollator_removeInstanceEntry",
                                  &JIX_LOG_REMOVE_FAILURE_s, "node");
        return 0;
    }
    auto *keyed = static_cast<PRESCstReaderCollatorKeyedEntry *>(node->userData);
    // The entry is located by its key hash, so this has to run while the keyed entry is still
    // intact.
    removeFromIndex(q, keyed);
    PRESCstReaderCollator_releaseRegisteredInstance(q, keyed);
    PRESCstReaderCollator_finalizeKeyedEntryVirtualWriters(q, keyed);
    unlinkKeyedEntry(keyed);
    // The iteration must not be left on a node about to be deleted. Clearing the cursor ends a
    // running iteration, so the instances after this one are not visited in that pass.
    if (q->instanceIterationCursor == node) q->instanceIterationCursor = nullptr;
    if (release) REDAFastBufferPool_returnBuffer(q->keyedEntryPool, keyed);
    REDAHashedSkiplist_deleteNode(q->keyedList, node);
    return 1;
}

// Either removes the keyed entry too or only unregisters the instance. The keyed entry is kept
// only when the queue has a virtual writer list, accessScope is 0 and the caller does not ask for
// its removal; its virtual writer state then survives for a later registration.
int PRESCstReaderCollator_removeInstance(PRESCstReaderCollator *q,
                                         PRESCstReaderCollatorKeyedEntry *keyed,
                                         int removeKeyedEntry)
{
    if (!q->hasVirtualWriterList || q->property.accessScope != 0 || removeKeyedEntry) {
        const PRESCstReaderCollatorKeyHash hash = keyed->keyHash;
        return PRESCstReaderCollator_removeInstanceEntry(q, &hash, 1);
    }
    PRESCstReaderCollator_releaseRegisteredInstance(q, keyed);
    unlinkKeyedEntry(keyed);
    // Added at the back, so the front is the entry unregistered longest ago, which assertInstance
    // reuses first.
    REDAInlineList_addNodeToBackEA(&q->unregisteredKeyedEntries, &keyed->listNode);
    return 1;
}

// Removes the disposed instances that hold no entries. Those still holding some stay on the list
// for a later call, and a failed removal is logged without stopping the walk.
void PRESCstReaderCollator_pruneDisposedInstances(PRESCstReaderCollator *q)
{
    constexpr const char *CONTEXT = "PRESCstReaderCollator_pruneDisposedInstances";
    REDAInlineListNode *node = REDAInlineList_getFirst(&q->disposedInstances);
    while (node != nullptr) {
        // Removal takes the node off this list and may free its keyed entry, so the next node is
        // fetched first.
        REDAInlineListNode *next = REDAInlineListNode_getNext(node);
        auto *keyed = reinterpret_cast<PRESCstReaderCollatorKeyedEntry *>(node);
        const PRESCstReaderCollatorRegisteredInstanceEntry *instance = keyed->registeredInstance;
        // With maxInstances at -1 the keyed entry goes as well; otherwise removeInstance decides
        // whether to keep it.
        if (instance != nullptr && instance->entryCount == 0 &&
            !PRESCstReaderCollator_removeInstance(q, keyed, q->property.maxInstances == -1)) {
            PRESCstReaderCollator_log(JIX_LOG_BIT_EXCEPTION, CONTEXT, &JIX_LOG_REMOVE_FAILURE_s,
                                      "InstanceEntry");
        }
        node = next;
    }
}

// Answers two separate questions, either of which may be skipped with NULL. Immediate removal
// needs a disposed instance and a purge delay of exactly zero; the keyed entry's fate depends on
// keepMinimumStateForInstances alone, not on the instance.
void PRESCstReaderCollator_canInstanceBeRemoved(
    PRESCstReaderCollator *q, const PRESCstReaderCollatorRegisteredInstanceEntry *instance,
    int32_t *removeNowOut, int32_t *removeKeyedEntryOut)
{
    const JIXNtpTime &delay = q->property.autopurgeDisposedInstancesDelay;
    if (removeNowOut != nullptr) {
        *removeNowOut = (instance->instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED &&
                         delay.sec == 0 && delay.frac == 0)
                            ? 1
                            : 0;
    }
    if (removeKeyedEntryOut != nullptr) {
        *removeKeyedEntryOut = q->property.keepMinimumStateForInstances == 0 ? 1 : 0;
    }
}

/* ------------------------------------------------------------------------
 * Iteration */

void PRESCstReaderCollator_beginInstanceIteration(PRESCstReaderCollator *q)
{
    // The cursor starts on the head of the first bucket, which carries no instance;
    // getInstanceIteration steps forward before it reads, so the first real node is not skipped.
    q->instanceIterationCursor = q->keyedList->buckets[0]->head;
}

// Advances to the next registered instance, bucket by bucket, and returns NULL at the end. The
// order is that of the buckets and their keys, not of registration. Call beginInstanceIteration
// first; without a cursor it returns NULL at once.
PRESCstReaderCollatorRegisteredInstanceEntry *PRESCstReaderCollator_getInstanceIteration(
    PRESCstReaderCollator *q)
{
    while (q->instanceIterationCursor != nullptr) {
        REDASkiplistNode *next = REDASkiplistNode_getNext(q->instanceIterationCursor);
        if (next == nullptr) {
            REDASkiplistNode *position = q->instanceIterationCursor;
            // The bucket is exhausted. The search for the next one works on a copy, so the cursor
            // changes only once the outcome is known.
            if (!REDAHashedSkiplist_gotoFirstNodeInNextBucketInternal(q->keyedList, &position)) {
                q->instanceIterationCursor = nullptr;
                return nullptr;
            }
            next = position;
        }
        q->instanceIterationCursor = next;
        auto *keyed = static_cast<PRESCstReaderCollatorKeyedEntry *>(next->userData);
        // Keyed entries that are merely remembered have no registered instance and are passed
        // over.
        if (keyed->registeredInstance != nullptr) return keyed->registeredInstance;
    }
    return nullptr;
}

// Needed when a walk stops early; one that ran to its end has already cleared the cursor.
void PRESCstReaderCollator_endInstanceIteration(PRESCstReaderCollator *q)
{
    q->instanceIterationCursor = nullptr;
}

// Builds the handle from the keyed entry, so the instance must still be registered: releasing it
// clears keyedEntry. The handle is a copy and does not depend on the instance afterwards.
void PRESCstReaderCollator_getInstanceHandle(
    PRESCstReaderCollator *q, PRESInstanceHandle *handleOut,
    const PRESCstReaderCollatorRegisteredInstanceEntry *instance)
{
    const PRESCstReaderCollatorKeyedEntry *keyed = instance->keyedEntry;
    std::memcpy(handleOut->keyHash, keyed->keyHash.value, sizeof handleOut->keyHash);
    handleOut->length = keyed->keyHash.length;
    handleOut->isValid = q->property.forceMd5KeyHash == 1 ? PRES_INSTANCE_HANDLE_VALID_MD5
                                                          : PRES_INSTANCE_HANDLE_VALID;
}
