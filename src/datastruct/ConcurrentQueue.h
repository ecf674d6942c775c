/* REDAConcurrentQueue: a bounded ring of variable-length messages laid out in
 * memory the caller supplies (typically a System V segment that several
 * processes attach). One process creates the queue, others attach to it;
 * each keeps its own local record. The shared layout is a format:
 *
 *   0  'C' 'Q' major(1|2) 0      signature ('D' 'Q' once unlinked)
 *   4  byte-order indicator (0)
 *   8  data area size            12 state block offset (56)
 *  16  journal block offset (112) 20 slot array offset (168)
 *  24  data area offset (176 + 8n) 28 integer size (4)
 *  32  maxBytesForData           36 messageSizeMax
 *  40  messageCountMax           44 12 reserved bytes
 *  56  state block (14 x int32)  112 journal block (same layout)
 * 168  n + 1 slots {int32 size; int32 user}
 * 176 + 8n  data area
 *
 * Layer: datastruct. Threads: one writer and one reader at a time; the
 * writers share a lock (the "WriteEA" operations need it held) and the
 * reader holds its own ("ReadEA"). A writer and the reader may run at the
 * same moment, in the same or in different processes: the writer publishes a
 * message with a release store of its slot size (REDAConcurrentQueue_
 * commitWriteEA) and the reader takes it with an acquire load; every field
 * the other side reads is accessed atomically. Every update is journaled so
 * that a side that dies in the middle of an update leaves a state that its
 * next operation repairs. */
#ifndef DATASTRUCT_CONCURRENTQUEUE_H
#define DATASTRUCT_CONCURRENTQUEUE_H

#include <cstdint>
#include <cstdio>

/* Sizes the queue was created with, in host order (local copy). */
struct REDAConcurrentQueueDescriptor {
    int32_t _maxBytesForData; /* bytes of messages the ring may hold at once */
    int32_t _messageSizeMax;  /* largest message */
    int32_t _messageCountMax; /* most messages the ring may hold at once */
};

/* Local record: one per attaching process (or thread that attaches on its
 * own); cleared by detach. It borrows the shared area, which the caller owns
 * and keeps mapped while attached. */
struct REDAConcurrentQueue {
    REDAConcurrentQueueDescriptor _desc; /* sizes, host order */
    unsigned char *_shared;      /* the shared area (not owned) */
    int32_t _swap;               /* 1 when shared integers are byte-swapped */
    int32_t *_state;             /* state block in the shared area */
    int32_t *_journal;           /* journal block in the shared area */
    int32_t *_slots;             /* slot array: 2 words per slot */
    unsigned char *_data;        /* data area */
    int32_t _dataSize;           /* data area size in bytes */
    int32_t _version;            /* layout version read at attach (1 or 2) */
};

/* Snapshot of the reading end, for stuck detection and diagnostics. */
struct REDAConcurrentQueueStateInfo {
    uint32_t bytesWritten;    /* total bytes reserved by writers */
    uint32_t bytesRead;       /* total bytes released by the reader */
    int32_t messageAvailable; /* 1: the slot at readIndex is committed */
    int32_t writerBlocking;   /* 1: that slot is reserved, not committed */
    int32_t readSlotSize;     /* absolute size of that slot */
    int32_t readIndex;        /* the slot, or -1 when the ring is empty */
    int32_t readSlotUser;     /* that slot's user value */
    int32_t readInProgress;   /* 1: a read slot awaits release */
    int32_t releaseSlotSize;  /* absolute size of the slot at releaseIndex */
    int32_t releaseIndex;     /* that slot, or -1 when no read is in progress */
    int32_t releaseSlotUser;  /* that slot's user value */
};

/* Returns: the bytes beyond maxBytesForData that a queue of these limits
 * needs: (messageSizeMax + 15 * messageCountMax + 190) rounded down to 8. */
int REDAConcurrentQueue_getOverhead(int messageSizeMax, int messageCountMax);

/* Returns: maxBytesForData plus the overhead: the area size to give
 * REDAConcurrentQueue_create for that much message data. */
int REDAConcurrentQueue_getSizeRequired(int messageSizeMax,
                                        int messageCountMax,
                                        int maxBytesForData);

/* Returns: REDAConcurrentQueue_getSizeRequired worked out in 64 bits, for
 * a caller that must know whether the size fits an int. */
int64_t REDAConcurrentQueue_getSizeRequired64(int messageSizeMax, int messageCountMax,
                                              int maxBytesForData);

/* Lays out a new queue in memAddress[0 .. memAddressNumBytes) and attaches
 * q to it. A negative messageCountMax asks for the version-1 layout with its
 * absolute value as the count. The slots and data area are not touched.
 * Returns: 1, or 0 (logged, memory untouched) on a bad argument.
 * Requires: memAddress a multiple of 4; no other user of the memory.
 * Ownership: the caller owns the memory and q. */
int REDAConcurrentQueue_create(REDAConcurrentQueue *q, int messageCountMax,
                               int messageSizeMax, void *memAddress,
                               int memAddressNumBytes);

/* Attaches q to a queue another record created at memAddress.
 * Returns: 1, or 0 (logged) on a bad record, a misaligned address, a bad
 * signature, an unlinked queue or an unknown version. */
int REDAConcurrentQueue_attach(REDAConcurrentQueue *q, void *memAddress);

/* Attaches q like REDAConcurrentQueue_attach to a queue at memAddress
 * that other processes may have written, trusting nothing in it: the
 * header must describe the layout create writes (state, journal and slot
 * offsets, a slot table and a data area that end within memNumBytes, limits
 * that fit the data area) and the state block must hold indexes and data
 * offsets inside the ring.
 * Returns: 1, or 0 (logged, q cleared) when something lies outside. */
int REDAConcurrentQueue_attachChecked(REDAConcurrentQueue *q, void *memAddress,
                                      int memNumBytes);

/* Returns: 1 when the shared indexes, data offsets and slot sizes (the
 * one the reader's journal saved included) of an attached queue still lie
 * inside its ring, data area and message size
 * (another process may have overwritten them since the attach), else 0.
 * Reads every slot: O(messageCountMax). */
int REDAConcurrentQueue_isStateInBounds(const REDAConcurrentQueue *q);

/* Detaches q (clears it). Returns: 1, or 0 (logged) when the queue's
 * signature is no longer valid (it was unlinked). */
int REDAConcurrentQueue_detach(REDAConcurrentQueue *q);

/* Marks the shared queue unlinked: later attach, detach and unlink calls on
 * that memory fail. Returns: 1, or 0 (logged) on a bad signature. */
int REDAConcurrentQueue_unlink(REDAConcurrentQueue *q);

/* Checks the signature and major version at sharedArea, logging a failure
 * with context as its context. Returns: 1 when valid, else 0. */
int REDAConcurrentQueue_checkSignatureAndVersion(const void *sharedArea,
                                                 const char *context);

/* Reserves a slot and messageSize bytes for a message. On success the
 * caller copies the message to *data and then calls
 * REDAConcurrentQueue_commitWriteEA with *slotIndex.
 * Returns: 1 with *slotIndex and *data set; 0 when the ring has no free slot
 * or too few free bytes (not logged), or on a size below 1 or above
 * messageSizeMax (logged precondition); outputs are then not written.
 * Requires: the writers' lock. */
int REDAConcurrentQueue_startWriteEA(REDAConcurrentQueue *q, int *slotIndex,
                                     void **data, int messageSize,
                                     int writerValue);

/* Publishes the message reserved in slotIndex: clears the slot's user value
 * and stores its size positive with release ordering, after which the reader
 * may see it. Returns: 1, or 0 (logged) when the slot is not reserved.
 * Requires: the writers' lock; the message bytes fully copied. */
int REDAConcurrentQueue_commitWriteEA(REDAConcurrentQueue *q, int slotIndex);

/* Takes the next committed message for reading, marking its slot with
 * readerValue. Returns: the message size with *slotIndex and *data set (the
 * bytes stay valid until the slot is released), or 0 when no committed
 * message is next (outputs not written). Requires: the reader's lock. */
int REDAConcurrentQueue_startReadEA(REDAConcurrentQueue *q, int *slotIndex,
                                    void **data, int readerValue);

/* Releases a slot taken by REDAConcurrentQueue_startReadEA. Slots may be
 * finished in any order; their space returns to writers in ring order, once
 * every older slot is finished too. Requires: the reader's lock; slotIndex
 * taken by startRead and not yet finished (checked loosely: logged). */
void REDAConcurrentQueue_finishReadEA(REDAConcurrentQueue *q, int slotIndex);

/* Discards messages: finishes every read in progress, and reads and finishes
 * every committed message, stopping at an empty ring or at a slot reserved
 * but not committed. A read in progress whose slot holds no size to release
 * (a corrupted area: size 0, or finished and never released) cannot be
 * finished: the flush logs it as finishRead does and stops, leaving that
 * read and the messages after it (getQueueStateInfoReadEA then shows
 * readInProgress).
 * Requires: the reader's lock. */
void REDAConcurrentQueue_flushReadEA(REDAConcurrentQueue *q, int readerValue);

/* Fills *out with a snapshot of the reading end. Returns: 1, or 0 on a NULL
 * argument. Requires: the reader's lock. */
int REDAConcurrentQueue_getQueueStateInfoReadEA(
    REDAConcurrentQueue *q, REDAConcurrentQueueStateInfo *out);

/* Returns: 1 when, between the snapshots previous and current, a writer
 * kept its slot reserved while the reader made no progress (a writer may
 * have died after reserving), else 0. */
int REDAConcurrentQueue_isWriterPotentiallyStuck(
    const REDAConcurrentQueue *q, const REDAConcurrentQueueStateInfo *previous,
    const REDAConcurrentQueueStateInfo *current);

/* Returns: 1 when, between the snapshots, a read stayed in progress and
 * nothing was released (the reader may have died while reading), else 0. */
int REDAConcurrentQueue_isReaderPotentiallyStuck(
    const REDAConcurrentQueue *q, const REDAConcurrentQueueStateInfo *previous,
    const REDAConcurrentQueueStateInfo *current);

/* Writes the queue's totals and one line per slot from releaseIndex around
 * the ring to file (diagnostics; reads the shared fields unswapped). */
void REDAConcurrentQueue_print(const REDAConcurrentQueue *q, FILE *file);

/* Byte offsets in the shared area and in the state and journal blocks
 * (the latter in 32-bit words). */
constexpr int REDA_CONCURRENT_QUEUE_STATE_OFFSET = 56;
constexpr int REDA_CONCURRENT_QUEUE_JOURNAL_OFFSET = 112;
constexpr int REDA_CONCURRENT_QUEUE_SLOTS_OFFSET = 168;
constexpr int REDA_CONCURRENT_QUEUE_HEADER_SIZE = 176; /* + 8 x count */

enum REDAConcurrentQueueStateField {
    REDA_CQ_WRITER_UPDATING = 0,
    REDA_CQ_READER_UPDATING = 1,
    REDA_CQ_BYTES_WRITTEN = 2,
    REDA_CQ_BYTES_READ = 3,
    REDA_CQ_RELEASE_DATA_OFFSET = 4,
    REDA_CQ_READ_DATA_OFFSET = 5,
    REDA_CQ_WRITE_DATA_OFFSET = 6,
    REDA_CQ_RELEASE_INDEX = 7,
    REDA_CQ_READ_INDEX = 8,
    REDA_CQ_WRITE_INDEX = 9,
    REDA_CQ_RESERVED = 10,
    REDA_CQ_SAVED_SLOT_INDEX = 11,
    REDA_CQ_SAVED_SLOT_SIZE = 12,
    REDA_CQ_SAVED_SLOT_USER = 13,
    REDA_CQ_STATE_FIELD_COUNT = 14
};

#endif
