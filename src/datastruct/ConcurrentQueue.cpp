/* REDAConcurrentQueue: the shared ring of messages.
 *
 * Design notes
 *
 * Invariants (n = messageCountMax, the ring has n + 1 slots):
 *  1. releaseIndex, readIndex, writeIndex follow each other around the ring
 *     in that order; writeIndex never reaches releaseIndex (one slot always
 *     stays free, so equal read and write indexes mean empty).
 *  2. Slots in [releaseIndex, readIndex) have been read: a positive size
 *     while being read, negative once finished. Slots in [readIndex,
 *     writeIndex) hold a writer's message: negative while reserved, positive
 *     once committed. The other slots are free.
 *  3. bytesWritten - bytesRead (mod 2^32) is the sum of the exact sizes of
 *     the messages in [releaseIndex, writeIndex); writers never let it pass
 *     maxBytesForData, and the overhead covers rounding and the wrap gap, so
 *     a message never overruns one that is not yet released. Version 1
 *     wraps earlier (see roundingReserve), so there writers also keep 7
 *     bytes free per live message.
 *  4. The writer alone changes bytesWritten, writeDataOffset, writeIndex, the
 *     slot it reserves and the writer half of the journal; the reader alone
 *     the read and release fields, the slots it reads and the reader half.
 *
 * Publication: the writer stores a slot's size positive with release order
 * after the message bytes (commitWriteEA) and the reader loads it with
 * acquire; the writer publishes writeIndex with release after the reserved
 * slot; the reader publishes bytesRead, then releaseIndex, with release after
 * it stopped touching the released messages, and the writer loads both with
 * acquire before reusing their space.
 *
 * Journaling. Each side saves the fields it is about to change into its
 * half of the journal block, then sets its updating flag, changes the
 * fields, and clears the flag. A side that finds its flag set at the start
 * of an operation repairs the state (the previous holder died mid-update):
 *  - writer: writeIndex is stored last. While it still equals the journal's,
 *    bytesWritten, writeDataOffset and writeIndex come back from the
 *    journal: the slot was not yet in the ring, so no reader saw it. Once
 *    it differs the update is rolled forward (the flag is cleared): the
 *    reserved slot is in the ring, where the reader may already have
 *    discarded it as a dead writer's and released its space.
 *  - reader: readDataOffset, readIndex and the reserved word come back from
 *    the journal (only the reader uses them). The release fields are
 *    different: once bytesRead or releaseIndex has been published a writer
 *    may already reuse the space, so putting the saved values back would
 *    hand the same space out twice. They are therefore written last
 *    (releaseDataOffset, then bytesRead, then releaseIndex) and repaired
 *    forward: when neither was published the release is undone (the slot
 *    and releaseDataOffset come back from the journal); when bytesRead was
 *    published but releaseIndex not, the release scan is run again from the
 *    journaled start, which gives the same result because the slots it
 *    walks cannot have been reused; when releaseIndex was published the
 *    update had finished its shared writes.
 */
#include "datastruct/ConcurrentQueue.h"
#include "datastruct/ConcurrentQueueTestSupport.h"

#include "datastruct/RedaLog.h"
#include "platform/Log.h"

#include <cstring>

namespace {

/* Written by create, checked by every attach. */
constexpr unsigned char kSignature1 = 'C';
constexpr unsigned char kSignature1Unlinked = 'D';
constexpr unsigned char kSignature2 = 'Q';
constexpr int kMajorVersion = 2;
constexpr int kMajorVersionLegacy = 1;
constexpr int kIntegerSize = 4;

/* Header fields, by byte offset. */
constexpr int kOffMajor = 2;
constexpr int kOffByteOrder = 4;
constexpr int kOffDataSize = 8;
constexpr int kOffStateOffset = 12;
constexpr int kOffJournalOffset = 16;
constexpr int kOffSlotsOffset = 20;
constexpr int kOffDataOffset = 24;
constexpr int kOffIntegerSize = 28;
constexpr int kOffMaxBytes = 32;
constexpr int kOffMessageSizeMax = 36;
constexpr int kOffMessageCountMax = 40;
constexpr int kHeaderBytes = 56;
constexpr int kStateBytes = 4 * REDA_CQ_STATE_FIELD_COUNT;

/* The address alignment the shared integers need. */
struct REDAConcurrentQueueStructToDetermineAlignment {
    int32_t word;
};

REDAConcurrentQueueTestSupportStepHook g_stepHook = nullptr;
void *g_stepParam = nullptr;

/* Gives a test the chance to stop the process at this step. */
inline void step(const char *operation, int *counter)
{
    ++*counter;
    if (g_stepHook != nullptr) g_stepHook(g_stepParam, operation, *counter);
}

inline int32_t byteSwap(int32_t value)
{
    return static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(value)));
}

/* Atomic access to one shared word, swapped when the queue asks for it. */
template <int ORDER = __ATOMIC_RELAXED>
inline int32_t load(const REDAConcurrentQueue *q, const int32_t *word)
{
    int32_t value = __atomic_load_n(word, ORDER);
    return q->_swap ? byteSwap(value) : value;
}

template <int ORDER = __ATOMIC_RELAXED>
inline void store(const REDAConcurrentQueue *q, int32_t *word, int32_t value)
{
    __atomic_store_n(word, q->_swap ? byteSwap(value) : value, ORDER);
}

inline int32_t *slotSize(const REDAConcurrentQueue *q, int index)
{
    return q->_slots + 2 * index;
}

inline int32_t *slotUser(const REDAConcurrentQueue *q, int index)
{
    return q->_slots + 2 * index + 1;
}

inline int nextSlot(const REDAConcurrentQueue *q, int index)
{
    return index >= q->_desc._messageCountMax ? 0 : index + 1;
}

inline int32_t roundUp8(int32_t size)
{
    return static_cast<int32_t>((static_cast<uint32_t>(size) + 7u) & ~7u);
}

/* Returns: where a message of size bytes goes when the previous one ended
 * at offset: offset itself, or 0 when it would pass the end (by version). */
int32_t placeMessage(const REDAConcurrentQueue *q, int32_t offset,
                     int32_t size)
{
    if (q->_version == kMajorVersionLegacy) {
        int64_t end = static_cast<int64_t>(q->_desc._maxBytesForData) +
                      q->_desc._messageSizeMax;
        return static_cast<int64_t>(offset) + size >= end ? 0 : offset;
    }
    int64_t end = static_cast<int64_t>(offset) + roundUp8(size);
    return end > q->_dataSize ? 0 : offset;
}

/* Returns: the bytes a new message must leave free besides its own size.
 * Version 2: none. Version 1: its wrap point (maxBytesForData +
 * messageSizeMax) can come as early as maxBytesForData bytes into the data
 * area, so counting exact sizes alone lets the up to 7 bytes of rounding of
 * each live message push a new one into the oldest unreleased message. With
 * 7 bytes per live message kept free, the rounded bytes in use plus the new
 * message never pass maxBytesForData rounded up to 8, which is at most where
 * the previous pass wrapped. live: messages in [releaseIndex, writeIndex). */
int64_t roundingReserve(const REDAConcurrentQueue *q, int32_t live)
{
    return q->_version == kMajorVersionLegacy ? 7 * int64_t(live) : 0;
}

/* Returns: 1 when index lies in the ring range [from, to). */
int inRange(const REDAConcurrentQueue *q, int index, int from, int to)
{
    int ring = q->_desc._messageCountMax + 1;
    return (index - from + ring) % ring < (to - from + ring) % ring;
}

/* Release fields of the reader, computed before they are published. */
struct ReleasePoint {
    int32_t dataOffset;
    int32_t index;
    uint32_t bytesRead;
};

/* Advances point past every finished slot up to readIndex. */
void scanReleased(const REDAConcurrentQueue *q, ReleasePoint *point,
                  int32_t readIndex)
{
    while (point->index != readIndex) {
        int32_t size = load(q, slotSize(q, point->index));
        if (size > 0) break;
        size = -size;
        point->dataOffset = placeMessage(q, point->dataOffset, size) +
                            roundUp8(size);
        point->bytesRead += static_cast<uint32_t>(size);
        point->index = nextSlot(q, point->index);
    }
}

/* Publishes a release point: the offset, then the two fields writers read,
 * bytesRead before releaseIndex (see the design notes). */
void publishRelease(const REDAConcurrentQueue *q, const ReleasePoint &point)
{
    int32_t *s = q->_state;
    store(q, &s[REDA_CQ_RELEASE_DATA_OFFSET], point.dataOffset);
    store<__ATOMIC_RELEASE>(q, &s[REDA_CQ_BYTES_READ],
                            static_cast<int32_t>(point.bytesRead));
    store<__ATOMIC_RELEASE>(q, &s[REDA_CQ_RELEASE_INDEX], point.index);
}

void recoverWriter(REDAConcurrentQueue *q)
{
    int32_t *s = q->_state;
    const int32_t *j = q->_journal;
    if (load<__ATOMIC_ACQUIRE>(q, &s[REDA_CQ_WRITER_UPDATING]) == 0) return;
    if (load(q, &s[REDA_CQ_WRITE_INDEX]) != load(q, &j[REDA_CQ_WRITE_INDEX])) {
        /* writeIndex is the writer's last store: once it moved, the slot and
         * the other writer fields were final and the reader may already
         * have seen, discarded and released the slot. Rolling back would put
         * the write fields behind the reader; finish the update instead. */
        store<__ATOMIC_RELEASE>(q, &s[REDA_CQ_WRITER_UPDATING], 0);
        return;
    }
    store(q, &s[REDA_CQ_BYTES_WRITTEN], load(q, &j[REDA_CQ_BYTES_WRITTEN]));
    store(q, &s[REDA_CQ_WRITE_DATA_OFFSET],
          load(q, &j[REDA_CQ_WRITE_DATA_OFFSET]));
    store<__ATOMIC_RELEASE>(q, &s[REDA_CQ_WRITE_INDEX],
                            load(q, &j[REDA_CQ_WRITE_INDEX]));
    store<__ATOMIC_RELEASE>(q, &s[REDA_CQ_WRITER_UPDATING], 0);
}

void recoverReader(REDAConcurrentQueue *q)
{
    int32_t *s = q->_state;
    const int32_t *j = q->_journal;
    if (load<__ATOMIC_ACQUIRE>(q, &s[REDA_CQ_READER_UPDATING]) == 0) return;
    const int fields[] = {REDA_CQ_READ_DATA_OFFSET, REDA_CQ_READ_INDEX,
                          REDA_CQ_RESERVED};
    for (int f : fields) store(q, &s[f], load(q, &j[f]));

    int32_t readIndex = load(q, &s[REDA_CQ_READ_INDEX]);
    ReleasePoint saved = {load(q, &j[REDA_CQ_RELEASE_DATA_OFFSET]),
                          load(q, &j[REDA_CQ_RELEASE_INDEX]),
                          static_cast<uint32_t>(load(q, &j[REDA_CQ_BYTES_READ]))};
    int32_t releaseIndex = load(q, &s[REDA_CQ_RELEASE_INDEX]);
    uint32_t bytesRead = static_cast<uint32_t>(load(q, &s[REDA_CQ_BYTES_READ]));
    if (releaseIndex == saved.index && bytesRead == saved.bytesRead) {
        /* Nothing reached the writers: undo the whole update. */
        int32_t slot = load(q, &j[REDA_CQ_SAVED_SLOT_INDEX]);
        if (slot >= 0 && slot <= q->_desc._messageCountMax) {
            store(q, slotUser(q, slot), load(q, &j[REDA_CQ_SAVED_SLOT_USER]));
            store(q, slotSize(q, slot), load(q, &j[REDA_CQ_SAVED_SLOT_SIZE]));
        }
        store(q, &s[REDA_CQ_RELEASE_DATA_OFFSET], saved.dataOffset);
    } else if (releaseIndex == saved.index) {
        /* bytesRead reached the writers, releaseIndex not: finish it. */
        scanReleased(q, &saved, readIndex);
        publishRelease(q, saved);
    }
    store<__ATOMIC_RELEASE>(q, &s[REDA_CQ_READER_UPDATING], 0);
}

/* Saves every reader field and the slot the update changes, then raises
 * the reader's updating flag. */
void journalReader(REDAConcurrentQueue *q, int32_t slot)
{
    int32_t *s = q->_state;
    int32_t *j = q->_journal;
    const int fields[] = {REDA_CQ_READ_DATA_OFFSET, REDA_CQ_READ_INDEX,
                          REDA_CQ_RESERVED, REDA_CQ_RELEASE_DATA_OFFSET,
                          REDA_CQ_RELEASE_INDEX, REDA_CQ_BYTES_READ};
    for (int f : fields) store(q, &j[f], load(q, &s[f]));
    store(q, &j[REDA_CQ_SAVED_SLOT_INDEX], slot);
    store(q, &j[REDA_CQ_SAVED_SLOT_SIZE], load(q, slotSize(q, slot)));
    store(q, &j[REDA_CQ_SAVED_SLOT_USER], load(q, slotUser(q, slot)));
    store<__ATOMIC_RELEASE>(q, &s[REDA_CQ_READER_UPDATING], 1);
}

/* Logs a failed precondition under the queue's submodule. */
#define CQ_PRECONDITION(CONTEXT, TEXT)                                        \
    do {                                                                      \
        JIXLog_logWithContext(REDALog_g_instrumentationMask,                  \
                              REDALog_g_submoduleMask, JIX_LOG_BIT_EXCEPTION, \
                              REDA_SUBMODULE_MASK_CONCURRENT_QUEUE, (CONTEXT), \
                              &JIX_LOG_PRECONDITION_FAILURE_s, (TEXT));       \
        JIXLog_onAssert();                                                    \
    } while (0)

#define CQ_ALIGNMENT_TEXT                                                     \
    "!((((JIX_UINT64)(memAddress)) % (sizeof(struct "                         \
    "REDAConcurrentQueueStructToDetermineAlignment))) == 0)"

inline int isAligned(const void *memAddress)
{
    return reinterpret_cast<uintptr_t>(memAddress) %
               sizeof(REDAConcurrentQueueStructToDetermineAlignment) == 0;
}

void logSignatureFailure(const char *context, const char *text)
{
    JIXLog_logWithContext(REDALog_g_instrumentationMask,
                          REDALog_g_submoduleMask, JIX_LOG_BIT_EXCEPTION,
                          REDA_SUBMODULE_MASK_CONCURRENT_QUEUE, context,
                          &JIX_LOG_ANY_FAILURE_s, text);
}

inline int32_t readHeaderWord(const unsigned char *area, int offset, int swap)
{
    int32_t value;
    std::memcpy(&value, area + offset, sizeof value);
    return swap ? byteSwap(value) : value;
}

inline void writeHeaderWord(unsigned char *area, int offset, int32_t value)
{
    std::memcpy(area + offset, &value, sizeof value);
}

int64_t overhead(int64_t messageSizeMax, int64_t messageCountMax)
{
    return (messageSizeMax + 15 * messageCountMax + 190) & ~int64_t(7);
}

}  // namespace

/* ------------------------------------------------------------------------
 * Sizes. */

int REDAConcurrentQueue_getOverhead(int messageSizeMax, int messageCountMax)
{
    return static_cast<int>(overhead(messageSizeMax, messageCountMax));
}

int REDAConcurrentQueue_getSizeRequired(int messageSizeMax,
                                        int messageCountMax,
                                        int maxBytesForData)
{
    return static_cast<int>(
        REDAConcurrentQueue_getSizeRequired64(messageSizeMax, messageCountMax, maxBytesForData));
}

int64_t REDAConcurrentQueue_getSizeRequired64(int messageSizeMax, int messageCountMax,
                                              int maxBytesForData)
{
    return maxBytesForData + overhead(messageSizeMax, messageCountMax);
}

/* ------------------------------------------------------------------------
 * Create, attach, detach, unlink. */

int REDAConcurrentQueue_checkSignatureAndVersion(const void *sharedArea,
                                                 const char *context)
{
    const unsigned char *area = static_cast<const unsigned char *>(sharedArea);
    /* The first byte is written last by create and unlink (release). */
    unsigned signature = __atomic_load_n(&area[0], __ATOMIC_ACQUIRE) |
                         (unsigned(area[1]) << 8);
    if (signature == (kSignature1Unlinked | (unsigned(kSignature2) << 8))) {
        logSignatureFailure(context, "attach. Queue has been unlinked.\n");
        return 0;
    }
    if (signature != (kSignature1 | (unsigned(kSignature2) << 8))) {
        logSignatureFailure(context, "attach. Invalid signature detected.\n");
        return 0;
    }
    int version = area[kOffMajor];
    if (version != kMajorVersion && version != kMajorVersionLegacy) {
        char text[128];
        std::snprintf(text, sizeof text,
                      "attach. Incompatible major version. Expected %d or %d, "
                      "found %d.\n",
                      kMajorVersion, kMajorVersionLegacy, version);
        logSignatureFailure(context, text);
        return 0;
    }
    return 1;
}

int REDAConcurrentQueue_create(REDAConcurrentQueue *q, int messageCountMax,
                               int messageSizeMax, void *memAddress,
                               int memAddressNumBytes)
{
    const char *const context = "REDAConcurrentQueue_create";
    int version = messageCountMax < 0 ? kMajorVersionLegacy : kMajorVersion;
    int64_t count = messageCountMax < 0 ? -int64_t(messageCountMax)
                                        : int64_t(messageCountMax);
    if (q == nullptr) {
        CQ_PRECONDITION(context, "q == ((void *)0)");
        return 0;
    }
    if (memAddress == nullptr) {
        CQ_PRECONDITION(context, "memAddress == ((void *)0)");
        return 0;
    }
    if (messageSizeMax <= 0) {
        CQ_PRECONDITION(context, "messageSizeMax <= 0");
        return 0;
    }
    if (count <= 0) {
        CQ_PRECONDITION(context, "messageCountMax <= 0");
        return 0;
    }
    int64_t concurrentQueueOverhead = overhead(messageSizeMax, count);
    if (memAddressNumBytes <= concurrentQueueOverhead) {
        CQ_PRECONDITION(context,
                        "memAddressNumBytes <= concurrentQueueOverhead");
        return 0;
    }
    if (!isAligned(memAddress)) {
        CQ_PRECONDITION(context, CQ_ALIGNMENT_TEXT);
        return 0;
    }

    unsigned char *area = static_cast<unsigned char *>(memAddress);
    int32_t dataOffset = static_cast<int32_t>(REDA_CONCURRENT_QUEUE_HEADER_SIZE +
                                              8 * count);
    std::memset(area, 0, kHeaderBytes);
    area[1] = kSignature2;
    area[kOffMajor] = static_cast<unsigned char>(version);
    writeHeaderWord(area, kOffDataSize, memAddressNumBytes - dataOffset);
    writeHeaderWord(area, kOffStateOffset, REDA_CONCURRENT_QUEUE_STATE_OFFSET);
    writeHeaderWord(area, kOffJournalOffset,
                    REDA_CONCURRENT_QUEUE_JOURNAL_OFFSET);
    writeHeaderWord(area, kOffSlotsOffset, REDA_CONCURRENT_QUEUE_SLOTS_OFFSET);
    writeHeaderWord(area, kOffDataOffset, dataOffset);
    writeHeaderWord(area, kOffIntegerSize, kIntegerSize);
    writeHeaderWord(area, kOffMaxBytes,
                    static_cast<int32_t>(memAddressNumBytes -
                                         concurrentQueueOverhead));
    writeHeaderWord(area, kOffMessageSizeMax, messageSizeMax);
    writeHeaderWord(area, kOffMessageCountMax, static_cast<int32_t>(count));
    std::memset(area + REDA_CONCURRENT_QUEUE_STATE_OFFSET, 0, 2 * kStateBytes);
    /* The signature last: an attach that sees it sees the whole layout. */
    __atomic_store_n(&area[0], kSignature1, __ATOMIC_RELEASE);
    return REDAConcurrentQueue_attach(q, memAddress);
}

int REDAConcurrentQueue_attach(REDAConcurrentQueue *q, void *memAddress)
{
    const char *const context = "REDAConcurrentQueue_attach";
    if (q == nullptr) {
        CQ_PRECONDITION(context, "q == ((void *)0)");
        return 0;
    }
    if (memAddress == nullptr) {
        CQ_PRECONDITION(context, "memAddress == ((void *)0)");
        return 0;
    }
    if (!isAligned(memAddress)) {
        CQ_PRECONDITION(context, CQ_ALIGNMENT_TEXT);
        return 0;
    }
    if (!REDAConcurrentQueue_checkSignatureAndVersion(memAddress, context)) {
        return 0;
    }
    unsigned char *area = static_cast<unsigned char *>(memAddress);
    int swap = readHeaderWord(area, kOffByteOrder, 0) != 0 ? 1 : 0;
    if (swap) {
        int32_t queueIntegerSize = readHeaderWord(area, kOffIntegerSize, 1);
        if (queueIntegerSize != kIntegerSize) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "attach. Incompatible integer representation. Queue "
                          "uses %d bytes attaching program uses %d bytes\n",
                          static_cast<int>(queueIntegerSize), kIntegerSize);
            logSignatureFailure(context, text);
            return 0;
        }
    }
    q->_desc._maxBytesForData = readHeaderWord(area, kOffMaxBytes, swap);
    q->_desc._messageSizeMax = readHeaderWord(area, kOffMessageSizeMax, swap);
    q->_desc._messageCountMax = readHeaderWord(area, kOffMessageCountMax, swap);
    q->_shared = area;
    q->_swap = swap;
    q->_state = reinterpret_cast<int32_t *>(
        area + readHeaderWord(area, kOffStateOffset, swap));
    q->_journal = reinterpret_cast<int32_t *>(
        area + readHeaderWord(area, kOffJournalOffset, swap));
    q->_slots = reinterpret_cast<int32_t *>(
        area + readHeaderWord(area, kOffSlotsOffset, swap));
    q->_data = area + readHeaderWord(area, kOffDataOffset, swap);
    q->_dataSize = readHeaderWord(area, kOffDataSize, swap);
    q->_version = area[kOffMajor];
    return 1;
}

namespace {

/* Returns: 1 when q is attached to a queue whose signature still holds. */
int checkAttached(const REDAConcurrentQueue *q, const char *context)
{
    if (q == nullptr || q->_shared == nullptr) {
        CQ_PRECONDITION(context, "q == ((void *)0)");
        return 0;
    }
    return REDAConcurrentQueue_checkSignatureAndVersion(q->_shared, context);
}

}  // namespace

int REDAConcurrentQueue_detach(REDAConcurrentQueue *q)
{
    if (!checkAttached(q, "REDAConcurrentQueue_detach")) return 0;
    std::memset(q, 0, sizeof *q);
    return 1;
}

int REDAConcurrentQueue_unlink(REDAConcurrentQueue *q)
{
    if (!checkAttached(q, "REDAConcurrentQueue_unlink")) return 0;
    __atomic_store_n(&q->_shared[0], kSignature1Unlinked, __ATOMIC_RELEASE);
    return 1;
}

int REDAConcurrentQueue_attachChecked(REDAConcurrentQueue *q, void *memAddress,
                                      int memNumBytes)
{
    const char *const context = "REDAConcurrentQueue_attachChecked";
    if (q == nullptr || memAddress == nullptr || memNumBytes < kHeaderBytes) {
        CQ_PRECONDITION(context, "memNumBytes < header size");
        return 0;
    }
    if (!REDAConcurrentQueue_attach(q, memAddress)) return 0;
    const unsigned char *area = static_cast<const unsigned char *>(memAddress);
    const int swap = q->_swap;
    const int64_t count = q->_desc._messageCountMax;
    const int64_t dataOffset = readHeaderWord(area, kOffDataOffset, swap);
    const int64_t dataSize = q->_dataSize;
    const int64_t sizeMax = q->_desc._messageSizeMax;
    const int64_t maxBytes = q->_desc._maxBytesForData;
    const bool fits =
        readHeaderWord(area, kOffStateOffset, swap) == REDA_CONCURRENT_QUEUE_STATE_OFFSET &&
        readHeaderWord(area, kOffJournalOffset, swap) == REDA_CONCURRENT_QUEUE_JOURNAL_OFFSET &&
        readHeaderWord(area, kOffSlotsOffset, swap) == REDA_CONCURRENT_QUEUE_SLOTS_OFFSET &&
        count >= 1 && dataOffset == REDA_CONCURRENT_QUEUE_HEADER_SIZE + 8 * count &&
        dataSize >= 0 && dataOffset + dataSize <= memNumBytes && sizeMax >= 1 &&
        maxBytes >= 0 && maxBytes + sizeMax <= dataSize;
    if (!fits || !REDAConcurrentQueue_isStateInBounds(q)) {
        logSignatureFailure(context, "attach. Queue layout exceeds its memory.\n");
        std::memset(q, 0, sizeof *q);
        return 0;
    }
    return 1;
}

int REDAConcurrentQueue_isStateInBounds(const REDAConcurrentQueue *q)
{
    const int32_t *s = q->_state;
    const int32_t last = q->_desc._messageCountMax;
    const int32_t fields[] = {REDA_CQ_RELEASE_INDEX, REDA_CQ_READ_INDEX,
                              REDA_CQ_WRITE_INDEX};
    for (int32_t field : fields) {
        int32_t index = load(q, &s[field]);
        if (index < 0 || index > last) return 0;
        index = load(q, &q->_journal[field]);
        if (index < 0 || index > last) return 0;
    }
    const int32_t offsets[] = {REDA_CQ_RELEASE_DATA_OFFSET,
                               REDA_CQ_READ_DATA_OFFSET,
                               REDA_CQ_WRITE_DATA_OFFSET};
    for (int32_t field : offsets) {
        int32_t offset = load(q, &s[field]);
        if (offset < 0 || offset > q->_dataSize) return 0;
        offset = load(q, &q->_journal[field]);
        if (offset < 0 || offset > q->_dataSize) return 0;
    }
    /* Every slot size, reserved (negative) or not, within the message size,
     * so offsets computed from them stay inside the data area; the size the
     * reader's journal saved too, since recovery puts it back into a slot. */
    const int32_t sizeMax = q->_desc._messageSizeMax;
    for (int32_t i = 0; i <= last; ++i) {
        const int32_t size = load(q, slotSize(q, i));
        if (size < -sizeMax || size > sizeMax) return 0;
    }
    const int32_t saved = load(q, &q->_journal[REDA_CQ_SAVED_SLOT_SIZE]);
    if (saved < -sizeMax || saved > sizeMax) return 0;
    return 1;
}

/* ------------------------------------------------------------------------
 * Writing. */

int REDAConcurrentQueue_startWriteEA(REDAConcurrentQueue *q, int *slotIndex,
                                     void **data, int messageSize,
                                     int writerValue)
{
    const char *const context = "REDAConcurrentQueue_startWriteEA";
    if (messageSize > q->_desc._messageSizeMax) {
        CQ_PRECONDITION(context, "msgSize > q->_desc._messageSizeMax");
        return 0;
    }
    /* A zero-sized message would pass the reader's readiness test as if
     * committed and then read as "nothing", leaving the ring stuck. */
    if (messageSize < 1) {
        CQ_PRECONDITION(context, "msgSize < 1");
        return 0;
    }
    recoverWriter(q);

    int32_t *s = q->_state;
    int32_t *j = q->_journal;
    int32_t writeIndex = load(q, &s[REDA_CQ_WRITE_INDEX]);
    int32_t next = nextSlot(q, writeIndex);
    int32_t releaseIndex = load<__ATOMIC_ACQUIRE>(q, &s[REDA_CQ_RELEASE_INDEX]);
    if (next == releaseIndex) return 0;

    uint32_t bytesWritten = static_cast<uint32_t>(load(q, &s[REDA_CQ_BYTES_WRITTEN]));
    uint32_t used = bytesWritten -
        static_cast<uint32_t>(load<__ATOMIC_ACQUIRE>(q, &s[REDA_CQ_BYTES_READ]));
    uint32_t maxBytes = static_cast<uint32_t>(q->_desc._maxBytesForData);
    if (used > maxBytes) used = ~used;
    int32_t ring = q->_desc._messageCountMax + 1;
    int32_t live = (writeIndex - releaseIndex + ring) % ring;
    if (static_cast<int64_t>(messageSize) + roundingReserve(q, live) >
        static_cast<int64_t>(maxBytes) - static_cast<int64_t>(used)) {
        return 0;
    }
    int32_t writeOffset = load(q, &s[REDA_CQ_WRITE_DATA_OFFSET]);
    int32_t offset = placeMessage(q, writeOffset, messageSize);

    int steps = 0;
    store(q, &j[REDA_CQ_BYTES_WRITTEN], static_cast<int32_t>(bytesWritten));
    store(q, &j[REDA_CQ_WRITE_DATA_OFFSET], writeOffset);
    store(q, &j[REDA_CQ_WRITE_INDEX], writeIndex);
    store<__ATOMIC_RELEASE>(q, &s[REDA_CQ_WRITER_UPDATING], 1);
    step("startWrite", &steps);
    store(q, slotUser(q, writeIndex), writerValue);
    store(q, slotSize(q, writeIndex), -messageSize);
    step("startWrite", &steps);
    store(q, &s[REDA_CQ_BYTES_WRITTEN],
          static_cast<int32_t>(bytesWritten + static_cast<uint32_t>(messageSize)));
    step("startWrite", &steps);
    store(q, &s[REDA_CQ_WRITE_DATA_OFFSET], offset + roundUp8(messageSize));
    step("startWrite", &steps);
    store<__ATOMIC_RELEASE>(q, &s[REDA_CQ_WRITE_INDEX], next);
    step("startWrite", &steps);
    store<__ATOMIC_RELEASE>(q, &s[REDA_CQ_WRITER_UPDATING], 0);

    *slotIndex = writeIndex;
    *data = q->_data + offset;
    return 1;
}

int REDAConcurrentQueue_commitWriteEA(REDAConcurrentQueue *q, int slotIndex)
{
    if (slotIndex < 0 || slotIndex > q->_desc._messageCountMax) {
        CQ_PRECONDITION("REDAConcurrentQueue_commitWriteEA",
                        "slotIndex out of range");
        return 0;
    }
    int32_t size = load(q, slotSize(q, slotIndex));
    if (size >= 0) {
        CQ_PRECONDITION("REDAConcurrentQueue_commitWriteEA",
                        "slot not reserved");
        return 0;
    }
    /* The user value first: once the size is positive the reader may mark
     * the slot with its own value. */
    store(q, slotUser(q, slotIndex), 0);
    store<__ATOMIC_RELEASE>(q, slotSize(q, slotIndex), -size);
    return 1;
}

/* ------------------------------------------------------------------------
 * Reading. */

int REDAConcurrentQueue_startReadEA(REDAConcurrentQueue *q, int *slotIndex,
                                    void **data, int readerValue)
{
    recoverReader(q);
    int32_t *s = q->_state;
    int32_t readIndex = load(q, &s[REDA_CQ_READ_INDEX]);
    if (readIndex == load<__ATOMIC_ACQUIRE>(q, &s[REDA_CQ_WRITE_INDEX])) return 0;
    int32_t size = load<__ATOMIC_ACQUIRE>(q, slotSize(q, readIndex));
    if (size <= 0) return 0;
    int32_t offset = placeMessage(q, load(q, &s[REDA_CQ_READ_DATA_OFFSET]), size);

    int steps = 0;
    journalReader(q, readIndex);
    step("startRead", &steps);
    store(q, slotUser(q, readIndex), readerValue);
    step("startRead", &steps);
    store(q, &s[REDA_CQ_READ_DATA_OFFSET], offset + roundUp8(size));
    step("startRead", &steps);
    store(q, &s[REDA_CQ_READ_INDEX], nextSlot(q, readIndex));
    step("startRead", &steps);
    store<__ATOMIC_RELEASE>(q, &s[REDA_CQ_READER_UPDATING], 0);

    *slotIndex = readIndex;
    *data = q->_data + offset;
    return size;
}

void REDAConcurrentQueue_finishReadEA(REDAConcurrentQueue *q, int slotIndex)
{
    recoverReader(q);
    int32_t *s = q->_state;
    ReleasePoint point = {load(q, &s[REDA_CQ_RELEASE_DATA_OFFSET]),
                          load(q, &s[REDA_CQ_RELEASE_INDEX]),
                          static_cast<uint32_t>(load(q, &s[REDA_CQ_BYTES_READ]))};
    int32_t readIndex = load(q, &s[REDA_CQ_READ_INDEX]);
    if (slotIndex < 0 || slotIndex > q->_desc._messageCountMax ||
        !inRange(q, slotIndex, point.index, readIndex) ||
        load(q, slotSize(q, slotIndex)) <= 0) {
        CQ_PRECONDITION("REDAConcurrentQueue_finishReadEA",
                        "slot not being read");
        return;
    }

    int steps = 0;
    journalReader(q, slotIndex);
    step("finishRead", &steps);
    store(q, slotUser(q, slotIndex), 0);
    store(q, slotSize(q, slotIndex), -load(q, slotSize(q, slotIndex)));
    step("finishRead", &steps);
    ReleasePoint start = point;
    scanReleased(q, &point, readIndex);
    if (point.index != start.index) {
        store(q, &s[REDA_CQ_RELEASE_DATA_OFFSET], point.dataOffset);
        step("finishRead", &steps);
        store<__ATOMIC_RELEASE>(q, &s[REDA_CQ_BYTES_READ],
                                static_cast<int32_t>(point.bytesRead));
        step("finishRead", &steps);
        store<__ATOMIC_RELEASE>(q, &s[REDA_CQ_RELEASE_INDEX], point.index);
        step("finishRead", &steps);
    }
    store<__ATOMIC_RELEASE>(q, &s[REDA_CQ_READER_UPDATING], 0);
}

void REDAConcurrentQueue_flushReadEA(REDAConcurrentQueue *q, int readerValue)
{
    for (;;) {
        recoverReader(q);
        int32_t releaseIndex = load(q, &q->_state[REDA_CQ_RELEASE_INDEX]);
        if (releaseIndex != load(q, &q->_state[REDA_CQ_READ_INDEX])) {
            REDAConcurrentQueue_finishReadEA(q, releaseIndex);
            /* Refused (logged): nothing can pass that slot. */
            if (load(q, &q->_state[REDA_CQ_RELEASE_INDEX]) == releaseIndex) return;
            continue;
        }
        int slot;
        void *data;
        if (REDAConcurrentQueue_startReadEA(q, &slot, &data, readerValue) == 0) {
            return;
        }
        REDAConcurrentQueue_finishReadEA(q, slot);
    }
}

/* ------------------------------------------------------------------------
 * State information and diagnostics. */

int REDAConcurrentQueue_getQueueStateInfoReadEA(
    REDAConcurrentQueue *q, REDAConcurrentQueueStateInfo *out)
{
    if (q == nullptr || out == nullptr) {
        CQ_PRECONDITION("REDAConcurrentQueue_getQueueStateInfoReadEA",
                        "q == ((void *)0) || info == ((void *)0)");
        return 0;
    }
    const int32_t *s = q->_state;
    std::memset(out, 0, sizeof *out);
    out->bytesWritten = static_cast<uint32_t>(load(q, &s[REDA_CQ_BYTES_WRITTEN]));
    out->bytesRead = static_cast<uint32_t>(load(q, &s[REDA_CQ_BYTES_READ]));
    int32_t readIndex = load(q, &s[REDA_CQ_READ_INDEX]);
    int32_t releaseIndex = load(q, &s[REDA_CQ_RELEASE_INDEX]);
    out->readIndex = -1;
    out->releaseIndex = -1;
    if (readIndex != load<__ATOMIC_ACQUIRE>(q, &s[REDA_CQ_WRITE_INDEX])) {
        int32_t size = load<__ATOMIC_ACQUIRE>(q, slotSize(q, readIndex));
        out->messageAvailable = size > 0 ? 1 : 0;
        out->writerBlocking = size > 0 ? 0 : 1;
        out->readSlotSize = size < 0 ? -size : size;
        out->readIndex = readIndex;
        out->readSlotUser = load(q, slotUser(q, readIndex));
    }
    if (releaseIndex != readIndex) {
        int32_t size = load(q, slotSize(q, releaseIndex));
        out->readInProgress = 1;
        out->releaseSlotSize = size < 0 ? -size : size;
        out->releaseIndex = releaseIndex;
        out->releaseSlotUser = load(q, slotUser(q, releaseIndex));
    }
    return 1;
}

int REDAConcurrentQueue_isWriterPotentiallyStuck(
    const REDAConcurrentQueue *, const REDAConcurrentQueueStateInfo *previous,
    const REDAConcurrentQueueStateInfo *current)
{
    return current->writerBlocking &&
           current->bytesRead == previous->bytesRead &&
           current->readIndex == previous->readIndex;
}

int REDAConcurrentQueue_isReaderPotentiallyStuck(
    const REDAConcurrentQueue *, const REDAConcurrentQueueStateInfo *previous,
    const REDAConcurrentQueueStateInfo *current)
{
    return current->readInProgress &&
           current->bytesRead == previous->bytesRead &&
           current->releaseIndex == previous->releaseIndex;
}

void REDAConcurrentQueue_print(const REDAConcurrentQueue *q, FILE *file)
{
    const int32_t *s = q->_state;
    auto raw = [](const int32_t *word) {
        return __atomic_load_n(word, __ATOMIC_ACQUIRE);
    };
    uint32_t written = static_cast<uint32_t>(raw(&s[REDA_CQ_BYTES_WRITTEN]));
    uint32_t read = static_cast<uint32_t>(raw(&s[REDA_CQ_BYTES_READ]));
    uint32_t used = written - read;
    uint32_t maxBytes = static_cast<uint32_t>(q->_desc._maxBytesForData);
    if (used > maxBytes) used = ~used;
    std::fprintf(file,
                 "REDAConcurrentQueue: messageCountMax=%d, messageSizeMax=%d, "
                 "maxBytesForData=%d (%d avail) Total written/read=%d/%d\n",
                 static_cast<int>(q->_desc._messageCountMax),
                 static_cast<int>(q->_desc._messageSizeMax),
                 static_cast<int>(q->_desc._maxBytesForData),
                 static_cast<int>(maxBytes - used), static_cast<int>(written),
                 static_cast<int>(read));
    int32_t releaseIndex = raw(&s[REDA_CQ_RELEASE_INDEX]);
    int32_t readIndex = raw(&s[REDA_CQ_READ_INDEX]);
    int32_t writeIndex = raw(&s[REDA_CQ_WRITE_INDEX]);
    int32_t offset = raw(&s[REDA_CQ_RELEASE_DATA_OFFSET]);
    char mark = readIndex == releaseIndex ? 'W' : 'R';
    int index = releaseIndex;
    do {
        if (index == readIndex) mark = 'W';
        if (index == writeIndex) mark = 'E';
        if (mark == 'E') {
            std::fprintf(file, "%c %4d:\n", mark, index);
        } else {
            int32_t size = raw(slotSize(q, index));
            int32_t length = size < 0 ? -size : size;
            offset = placeMessage(q, offset, length);
            char shown[6];
            for (int i = 0; i < 6; ++i) {
                unsigned char c = q->_data[offset + i];
                shown[i] = (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
            }
            std::fprintf(file, "%c %4d: %8d Bytes@ %8d= %c%c%c%c%c%c...\n",
                         mark, index, static_cast<int>(size),
                         static_cast<int>(offset), shown[0], shown[1],
                         shown[2], shown[3], shown[4], shown[5]);
            offset += roundUp8(length);
        }
        index = nextSlot(q, index);
    } while (index != releaseIndex);
}

/* ------------------------------------------------------------------------
 * Test support. */

void REDAConcurrentQueueTestSupport_setStepHook(
    REDAConcurrentQueueTestSupportStepHook hook, void *param)
{
    g_stepHook = hook;
    g_stepParam = param;
}

int REDAConcurrentQueueTestSupport_discardReservedSlotReadEA(
    REDAConcurrentQueue *q)
{
    REDAConcurrentQueueStateInfo info;
    if (!REDAConcurrentQueue_getQueueStateInfoReadEA(q, &info) ||
        !info.writerBlocking) {
        return 0;
    }
    store(q, slotUser(q, info.readIndex), 0);
    store<__ATOMIC_RELEASE>(q, slotSize(q, info.readIndex), info.readSlotSize);
    int slot;
    void *data;
    if (REDAConcurrentQueue_startReadEA(q, &slot, &data, 0) == 0) return 0;
    REDAConcurrentQueue_finishReadEA(q, slot);
    return 1;
}
