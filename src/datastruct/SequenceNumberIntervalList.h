/* REDASequenceNumberIntervalList: a set of sequence numbers kept as
 * disjoint closed intervals [first, last] in a skiplist ordered by position.
 * Each interval may carry a copy of user data bytes and an expiration time;
 * touching intervals merge only when their user data are equal. In ordered
 * mode the list covers one run starting at 1 (cumulative acknowledgments).
 * The flat buffer form (16-octet records {first.high, first.low, last.high,
 * last.low}, host byte order) is what the durable histories store.
 * Layer: datastruct. Threads: none inside; the owner's exclusive area
 * protects a list, including its iteration cursor. */
#ifndef DATASTRUCT_SEQUENCENUMBERINTERVALLIST_H
#define DATASTRUCT_SEQUENCENUMBERINTERVALLIST_H

#include "datastruct/InlineList.h"
#include "datastruct/SequenceNumber.h"
#include "datastruct/Skiplist.h"
#include "datastruct/buffer.h"
#include "datastruct/fastBuffer.h"
#include "platform/NtpTime.h"

#include <cstdint>

/* One interval: a buffer of the list's interval pool, owned by the list. */
struct REDASequenceNumberInterval {
    REDAInlineListNode node;        /* link in the list's expiration list */
    REDASkiplistNode *skiplistNode; /* the skiplist node holding it */
    REDASequenceNumber first;       /* first number; first <= last */
    REDASequenceNumber last;        /* last number */
    REDABuffer userData;            /* {0, NULL} or a user-data pool buffer
                                       (owned) holding a copy */
    int32_t userDataValid;          /* 1 when created; 0 once invalidated */
    JIXNtpTime expiration;          /* {0x7FFFFFFF, 0xFFFFFFFF}: never */
};

/* The list. Initialized in place (marker 0x7344) or made by _new. The pools
 * are borrowed: they must outlive the list. */
struct REDASequenceNumberIntervalList {
    REDASkiplist _skiplist;              /* intervals by position */
    int32_t _initialized;                /* 0x7344 while initialized, else 0 */
    REDAInlineList _expirationList;      /* by last creation or update */
    REDAFastBufferPool *_intervalPool;   /* interval buffers (not owned) */
    REDAFastBufferPool *_userDataPool;   /* user-data copies; NULL: none */
    REDASkiplistNode *_iterator;         /* getFirst/getNext position */
    int32_t _ordered;                    /* 1: ordered mode */
};

/* The expiration time meaning never. */
constexpr JIXNtpTime REDA_SEQUENCE_NUMBER_INTERVAL_NEVER = {0x7FFFFFFF,
                                                            0xFFFFFFFFu};

/* Orders intervals for the skiplist by key->first alone.
 * Returns: 1 when key->first lies before listInterval, 0 when inside it,
 * -1 when after it. */
int REDASequenceNumberIntervalList_compare(const void *listInterval,
                                           const void *key);

/* Initializes list in place with nodes from description, intervals from
 * intervalPool (its buffers must hold a REDASequenceNumberInterval) and
 * user-data copies from userDataPool (NULL: user data refused).
 * Returns: 1, or 0 (logged) when the skiplist cannot be made or a pool is
 * missing or too small. Ownership: the pools and description are borrowed. */
int REDASequenceNumberIntervalList_initialize(
    REDASequenceNumberIntervalList *list, const REDASkiplistDescription *description,
    REDAFastBufferPool *intervalPool, REDAFastBufferPool *userDataPool,
    int ordered);

/* Creates a list (see _initialize). Returns: the list, or NULL (logged).
 * Ownership: the caller frees it with REDASequenceNumberIntervalList_delete. */
REDASequenceNumberIntervalList *REDASequenceNumberIntervalList_new(
    const REDASkiplistDescription *description, REDAFastBufferPool *intervalPool,
    REDAFastBufferPool *userDataPool, int ordered);

/* Empties and finalizes an initialized list; does nothing otherwise. */
void REDASequenceNumberIntervalList_finalize(REDASequenceNumberIntervalList *list);

/* Finalizes and frees a list made by _new (NULL is ignored). */
void REDASequenceNumberIntervalList_delete(REDASequenceNumberIntervalList *list);

/* Adds sn with userData (NULL: none) and expiration (NULL: never), merging
 * with a touching neighbour whose user data are equal.
 * Returns: the interval now holding sn (*alreadyPresent 1 when it was there
 * already, unchanged), or NULL (logged) when user data are not enabled or
 * memory runs out. alreadyPresent may be NULL. */
REDASequenceNumberInterval *
REDASequenceNumberIntervalList_assertExplicitSequenceNumberWithUserData(
    REDASequenceNumberIntervalList *list, int *alreadyPresent,
    const REDASequenceNumber *sn, const REDABuffer *userData,
    const JIXNtpTime *expiration);

/* Ordered mode: makes every number from 1 to sn part of the set.
 * Returns: the interval holding sn (*alreadyPresent 1 when sn was there),
 * or NULL (logged) when user data are not enabled, sn is below 1 on an
 * empty list, sn lies before the first interval, or memory runs out. */
REDASequenceNumberInterval *
REDASequenceNumberIntervalList_assertOrderedSequenceNumberWithUserData(
    REDASequenceNumberIntervalList *list, int *alreadyPresent,
    const REDASequenceNumber *sn, const REDABuffer *userData,
    const JIXNtpTime *expiration);

/* Adds every number of [first, last]; numbers not yet present get userData
 * and expiration, intervals inside with other user data keep theirs.
 * In ordered mode the ordered assert of last.
 * Returns: 1 with *added 1 when some number was new (added may be NULL), or
 * 0 (logged) when first > last, user data are not enabled or memory runs
 * out (what was merged so far stays). */
int REDASequenceNumberIntervalList_assertInterval(
    REDASequenceNumberIntervalList *list, int *added,
    const REDASequenceNumber *first, const REDASequenceNumber *last,
    const REDABuffer *userData, const JIXNtpTime *expiration);

/* Removes sn from the set (the interval holding it splits; the parts keep
 * no user data and never expire). Returns: 1 (also when sn was absent), or
 * 0 (logged, the set unchanged) when the upper part cannot be made. */
int REDASequenceNumberIntervalList_deleteSequenceNumber(
    REDASequenceNumberIntervalList *list, const REDASequenceNumber *sn);

/* Adds every interval of other to list with its own user data and
 * expiration. Returns: 1 with *changed 1 when a number was new, or 0
 * (logged; earlier intervals stay merged). */
int REDASequenceNumberIntervalList_merge(REDASequenceNumberIntervalList *list,
                                         int *changed,
                                         const REDASequenceNumberIntervalList *other);

/* Like _merge, giving every added number userData and expiration. */
int REDASequenceNumberIntervalList_mergeWithUserData(
    REDASequenceNumberIntervalList *list, int *changed,
    const REDASequenceNumberIntervalList *other, const REDABuffer *userData,
    const JIXNtpTime *expiration);

/* Clears result and fills it with a minus b (no user data, never expiring).
 * Returns: 1, or 0 (logged) when result is a or b, or memory runs out. */
int REDASequenceNumberIntervalList_substract(
    REDASequenceNumberIntervalList *result, const REDASequenceNumberIntervalList *a,
    const REDASequenceNumberIntervalList *b);

/* Clears result and fills it with a intersected with b (see _substract). */
int REDASequenceNumberIntervalList_intersect(
    REDASequenceNumberIntervalList *result, const REDASequenceNumberIntervalList *a,
    const REDASequenceNumberIntervalList *b);

/* Returns: 1 when an interval holds sn, else 0. */
int REDASequenceNumberIntervalList_containsSequenceNumber(
    const REDASequenceNumberIntervalList *list, const REDASequenceNumber *sn);

/* Iterates the intervals in order through the list's cursor (one iteration
 * at a time per list). Returns: the first (next) interval, or NULL at the
 * end. Requires: no change to the list between getNext calls. */
REDASequenceNumberInterval *REDASequenceNumberIntervalList_getFirstInterval(
    REDASequenceNumberIntervalList *list);
REDASequenceNumberInterval *REDASequenceNumberIntervalList_getNextInterval(
    REDASequenceNumberIntervalList *list);

/* Returns: the last interval, or NULL when the list is empty. */
REDASequenceNumberInterval *REDASequenceNumberIntervalList_getLastInterval(
    const REDASequenceNumberIntervalList *list);

/* Returns: the number of intervals. */
int REDASequenceNumberIntervalList_getIntervalCount(
    const REDASequenceNumberIntervalList *list);

/* Returns: how many numbers the set holds. */
uint64_t REDASequenceNumberIntervalList_getSampleCount(
    const REDASequenceNumberIntervalList *list);

/* Stores in *out the highest n such that 1..n are all in the set (0 when 1
 * is not; intervals below 1 play no part). Returns: the first interval after
 * that run, or NULL when the run reaches the end (or no interval holds a
 * number from 1 up). */
REDASequenceNumberInterval *
REDASequenceNumberIntervalList_findHighestContiguousNumber(
    const REDASequenceNumberIntervalList *list, REDASequenceNumber *out);

/* Invalidates the user data of every interval whose expiration is at or
 * before now, walking the expiration list from its front.
 * Requires: expiration times given in non-decreasing order. */
void REDASequenceNumberIntervalList_invalidateExpiredUserData(
    REDASequenceNumberIntervalList *list, const JIXNtpTime *now);

/* Invalidates the user data of the interval in node: merges it with a
 * touching invalid neighbour, frees its copy and moves it to the end of the
 * expiration list. Requires: node holds an interval of list. */
void REDASequenceNumberIntervalList_invalidateIntervalUserData(
    REDASequenceNumberIntervalList *list, REDASkiplistNode *node);

/* Moves interval to the end of the expiration list, storing expiration when
 * it is not NULL. */
void REDASequenceNumberIntervalList_updateIntervalExpirationTime(
    REDASequenceNumberIntervalList *list, REDASequenceNumberInterval *interval,
    const JIXNtpTime *expiration);

/* Removes interval from list and returns its buffers to their pools. */
void REDASequenceNumberIntervalList_deleteInterval(
    REDASequenceNumberIntervalList *list, REDASequenceNumberInterval *interval);

/* Removes every interval. */
void REDASequenceNumberIntervalList_clear(REDASequenceNumberIntervalList *list);

/* Writes the flat form into out->pointer: one 16-octet record per interval
 * (or per run of touching intervals with mergeTouching), each written only
 * when it fits within maxLength bytes. Returns: 1 with out->length the bytes
 * written; 0 (logged) when a record does not fit and allowTruncation is 0.
 * Requires: out->pointer holds maxLength bytes. */
int REDASequenceNumberIntervalList_toBuffer(
    const REDASequenceNumberIntervalList *list, REDABuffer *out, int maxLength,
    int mergeTouching, int allowTruncation);

/* Adds every record of a flat buffer (outside input: its length is checked
 * against what it holds) to list as it is. Returns: 1, or 0 (logged) on a
 * length that is not a multiple of 16 or a record that cannot be asserted
 * (first after last, or no memory); records before it stay added. */
int REDASequenceNumberIntervalList_fromBuffer(REDASequenceNumberIntervalList *list,
                                              const REDABuffer *buffer);

/* Writes "{", "[%.0f,%.0f]" per interval, "}" to standard output. */
void REDASequenceNumberIntervalList_print(const REDASequenceNumberIntervalList *list);

#endif
