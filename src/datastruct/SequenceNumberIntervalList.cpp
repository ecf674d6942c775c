/* REDASequenceNumberIntervalList: intervals of sequence numbers.
 *
 * Design notes
 *
 * Invariants:
 *  1. Intervals never overlap and are ordered by position in the skiplist;
 *     first <= last in each.
 *  2. Two touching intervals (the second's first is the first's last + 1)
 *     have user data that differ (the asserts merge equal ones); an interval
 *     whose user data were invalidated never equals new data.
 *  3. Every interval is linked in the expiration list exactly once, in the
 *     order of its last creation or expiration update.
 *  4. An interval's user data are {0, NULL} or a user-data pool buffer that
 *     the interval owns.
 *
 * The skiplist finds a node by comparing the key's first number with each
 * interval, so an interval is removed by its own bounds: whenever two
 * intervals merge, the one that goes is removed before the one that stays
 * is widened over it, so no search ever sees two overlapping intervals.
 */
#include "datastruct/SequenceNumberIntervalList.h"

#include "datastruct/RedaLog.h"
#include "platform/Heap.h"
#include "platform/Invariant.h"
#include "platform/Log.h"

#include <cstdio>
#include <cstring>

namespace {

// Written by initialize as its last step and cleared by finalize, which does nothing to a list
// that does not carry it. Finalizing the same list twice is therefore harmless.
constexpr int32_t kInitialized = 0x7344;
constexpr REDASequenceNumber kOne = {0, 1};

#define SN_LOG(...) \
    REDALog_exception(REDA_SUBMODULE_MASK_SEQUENCE_NUMBER, __VA_ARGS__)

// Passes NULL through, so a caller can wrap nextNode, previousNode or the skiplist's last node
// directly and test only the interval. nextNode itself reads through its argument and must be
// given a real node.
inline REDASequenceNumberInterval *intervalOf(const REDASkiplistNode *node)
{
    return node == nullptr ? nullptr
                           : static_cast<REDASequenceNumberInterval *>(node->userData);
}

inline REDASkiplistNode *firstNode(const REDASequenceNumberIntervalList *list)
{
    return list->_skiplist.head->forward[0];
}

inline REDASkiplistNode *nextNode(const REDASkiplistNode *node)
{
    return node->forward[0];
}

// The first node's backward link is the skiplist's head, which carries no interval. Turning it
// into NULL lets callers treat both ends of the list alike.
inline REDASkiplistNode *previousNode(const REDASequenceNumberIntervalList *list,
                                      const REDASkiplistNode *node)
{
    return node->backward == list->_skiplist.head ? nullptr : node->backward;
}

/* Returns: 1 when user data with bytes to copy are given. */
inline int hasBytes(const REDABuffer *userData)
{
    return userData != nullptr && userData->length > 0 && userData->pointer != nullptr;
}

/* Returns: 1 when interval's user data equal the given ones (see the
 * canonical form: an invalidated interval equals nothing; no stored copy
 * equals a NULL pointer; otherwise the same length and bytes). */
int userDataEqual(const REDASequenceNumberInterval *interval,
                  const REDABuffer *userData)
{
    if (!interval->userDataValid) return 0;
    int givenNone = userData == nullptr || userData->pointer == nullptr;
    int storedNone = interval->userData.pointer == nullptr;
    if (givenNone || storedNone) return givenNone && storedNone;
    // The lengths are compared first, so memcmp reads only bytes that both buffers have.
    return interval->userData.length == userData->length &&
           std::memcmp(interval->userData.pointer, userData->pointer,
                       static_cast<size_t>(userData->length)) == 0;
}

/* The predecessors of a search at every level, where a new interval for
 * the searched number is linked without searching again. */
struct Place {
    // findNode fills the entries from 0 to the skiplist's topLevel. They are node pointers, so
    // they hold only until a node is linked or removed; newInterval may use them only when nothing
    // has changed since the search.
    REDASkiplistNode *update[REDA_SKIPLIST_MAXIMUM_LEVEL + 1];
};

/* Searches for sn. Returns: the node whose interval holds sn, or NULL; in
 * *after (when not NULL) the first node whose interval lies after sn; in
 * *place (when not NULL) the predecessors of sn at every level. */
REDASkiplistNode *findNode(const REDASequenceNumberIntervalList *list,
                           const REDASequenceNumber &sn, REDASkiplistNode **after,
                           Place *place = nullptr)
{
    /* The skiplist's own search, with the list's compare
     * (REDASequenceNumberIntervalList_compare) inlined as 64-bit compares: the
     * walk is the cost of every assert. A node found after sn at one level
     * is not compared again below. */
    const int64_t n = REDASequenceNumber_toInt64(&sn);
    Place local;
    Place *found = place != nullptr ? place : &local;
    const REDASkiplist *skiplist = &list->_skiplist;
    REDASkiplistNode *x = skiplist->head;
    REDASkiplistNode *greater = nullptr;
    REDASkiplistNode *holding = nullptr;
    // The walk goes from the top level down and keeps x as the last node whose interval ends
    // before sn. With [1,3] and [7,9] and sn = 5, x stops at [1,3], because 5 > 3 moves on and 5 <
    // 7 stops. No node holds 5, and the node after x, [7,9], is the one reported in *after.
    for (int level = skiplist->topLevel; level >= 0; --level) {
        REDASkiplistNode *next;
        // greater and holding remember where a higher level stopped. Meeting the same node again
        // lower down ends that level without reading its interval.
        while ((next = x->forward[level]) != nullptr && next != greater &&
               next != holding) {
            const REDASequenceNumberInterval *interval = intervalOf(next);
            if (n < REDASequenceNumber_toInt64(&interval->first)) {
                greater = next;
                break;
            }
            if (n <= REDASequenceNumber_toInt64(&interval->last)) {
                // The search still goes on to level 0 once the holder is known, because update
                // must get the predecessor at each level.
                holding = next; /* holds sn; x stays its predecessor */
                break;
            }
            x = next;
        }
        found->update[level] = x;
    }
    // At the end x is the level 0 predecessor, so the node behind it is either the holder or the
    // first interval after sn. When there is a holder, the answer is one node further on.
    if (after != nullptr) {
        *after = holding != nullptr ? nextNode(holding) : nextNode(x);
    }
    return holding;
}

// The remove must come before the add, because the interval has one embedded link and can be in
// the list only once. Callers use this for an interval that is already linked; newInterval adds a
// new one directly.
void moveToExpirationEnd(REDASequenceNumberIntervalList *list,
                         REDASequenceNumberInterval *interval)
{
    REDAInlineList_removeNodeEA(&list->_expirationList, &interval->node);
    REDAInlineList_addNodeToBackEA(&list->_expirationList, &interval->node);
}

// Leaves the interval at {0, NULL}, so a second call returns nothing to the pool. This lets the
// failure path of newInterval call it whether or not a copy was made.
void releaseUserData(REDASequenceNumberIntervalList *list,
                     REDASequenceNumberInterval *interval)
{
    if (interval->userData.length > 0 && interval->userData.pointer != nullptr) {
        REDAFastBufferPool_returnBuffer(list->_userDataPool, interval->userData.pointer);
    }
    interval->userData.length = 0;
    interval->userData.pointer = nullptr;
}

/* Creates [first, last] with userData and expiration and links it: at
 * place when a search of first found it (list unchanged since), else
 * appended without a search when knownLast, else by a search.
 * Returns: the interval, or NULL (logged, all buffers returned). */
REDASequenceNumberInterval *newInterval(REDASequenceNumberIntervalList *list,
                                        const REDASequenceNumber &first,
                                        const REDASequenceNumber &last,
                                        const REDABuffer *userData,
                                        const JIXNtpTime *expiration, int knownLast,
                                        Place *place = nullptr)
{
    void *buffer = REDAFastBufferPool_getBuffer(list->_intervalPool);
    if (buffer == nullptr) {
        SN_LOG(&JIX_LOG_GET_FAILURE_s, "new interval");
        return nullptr;
    }
    REDASequenceNumberInterval *interval = static_cast<REDASequenceNumberInterval *>(buffer);
    // Zeroing gives userData the {0, NULL} form that releaseUserData and userDataEqual expect when
    // no bytes are given, and starts the embedded list link from a known state.
    std::memset(interval, 0, sizeof *interval);
    interval->first = first;
    interval->last = last;
    if (hasBytes(userData)) {
        // The size is checked before a buffer is taken, since the copy below writes
        // userData->length bytes into a buffer of the pool's fixed size. Each failure from here on
        // must give back the interval buffer already taken.
        if (list->_userDataPool == nullptr ||
            userData->length > REDAFastBufferPool_getBufferSize(list->_userDataPool)) {
            SN_LOG(&JIX_LOG_ANY_FAILURE_s, "user data is too big");
            REDAFastBufferPool_returnBuffer(list->_intervalPool, buffer);
            return nullptr;
        }
        void *copy = REDAFastBufferPool_getBuffer(list->_userDataPool);
        if (copy == nullptr) {
            SN_LOG(&JIX_LOG_GET_FAILURE_s, "user data copy");
            REDAFastBufferPool_returnBuffer(list->_intervalPool, buffer);
            return nullptr;
        }
        std::memcpy(copy, userData->pointer, static_cast<size_t>(userData->length));
        interval->userData.length = userData->length;
        interval->userData.pointer = static_cast<char *>(copy);
    }
    // Also set when there are no user data: "none" is a valid value that equals a later NULL. Only
    // invalidation clears the flag, and a cleared one keeps the interval from merging in any
    // assert.
    interval->userDataValid = 1;
    interval->expiration =
        expiration != nullptr ? *expiration : REDA_SEQUENCE_NUMBER_INTERVAL_NEVER;

    REDASkiplistNode *node = nullptr;
    // A given place wins over knownLast. assertExplicit passes both, and its search has already
    // found the predecessors.
    if (place != nullptr) {
        node = REDASkiplist_insertNodeAtEA(&list->_skiplist, place->update, interval, 0, 0);
        if (node == nullptr) SN_LOG(&JIX_LOG_ASSERT_FAILURE_s, "new interval node");
    } else if (knownLast) {
        node = REDASkiplist_addNonExistingNodeAtEndEA(&list->_skiplist, interval, 0, 0);
        if (node == nullptr) SN_LOG(&JIX_LOG_ASSERT_FAILURE_s, "new interval node");
    } else {
        int existed = 0;
        // This search compares by first alone, so existed means that some interval already holds
        // first. The node returned then belongs to that interval; clearing node sends the new one
        // down the failure path and leaves the list as it was.
        node = REDASkiplist_assertNodeEA(&list->_skiplist, &existed, interval, 0, 0);
        if (node == nullptr) {
            SN_LOG(&JIX_LOG_ASSERT_FAILURE_s, "new interval node");
        } else if (existed) {
            SN_LOG(&JIX_LOG_ANY_FAILURE_s, "new interval node already exists");
            node = nullptr;
        }
    }
    if (node == nullptr) {
        releaseUserData(list, interval);
        REDAFastBufferPool_returnBuffer(list->_intervalPool, buffer);
        return nullptr;
    }
    interval->skiplistNode = node;
    /* Design note 1: the new interval lies strictly between its neighbours. */
    JIX_INVARIANT(REDASequenceNumber_toInt64(&first) <= REDASequenceNumber_toInt64(&last));
    JIX_INVARIANT(previousNode(list, node) == nullptr ||
                  REDASequenceNumber_toInt64(&intervalOf(previousNode(list, node))->last) <
                      REDASequenceNumber_toInt64(&first));
    JIX_INVARIANT(nextNode(node) == nullptr ||
                  REDASequenceNumber_toInt64(&last) <
                      REDASequenceNumber_toInt64(&intervalOf(nextNode(node))->first));
    // Linked last, after everything that can fail, so the failure paths above never have to undo
    // an expiration link.
    REDAInlineList_addNodeToBackEA(&list->_expirationList, &interval->node);
    return interval;
}

// The skiplist finds the node through the interval's own first, so the bounds must still be this
// interval's and overlap no other when this is called. Afterwards the interval and its node are
// gone: callers copy any bound they still need beforehand. The user data go back before the
// interval, since their pointer is stored in it.
void removeInterval(REDASequenceNumberIntervalList *list,
                    REDASequenceNumberInterval *interval)
{
    REDASkiplistNode *node = REDASkiplist_removeNodeEA(&list->_skiplist, interval);
    REDASkiplist_deleteNode(&list->_skiplist, node);
    REDAInlineList_removeNodeEA(&list->_expirationList, &interval->node);
    releaseUserData(list, interval);
    REDAFastBufferPool_returnBuffer(list->_intervalPool, interval);
}

/* Turns part, what a deletion left of an interval, into an interval
 * without user data that never expires, as asserting its numbers again
 * would leave it: joined to the touching neighbour on its far side (before
 * a lower part, after an upper one) when that has no user data either (the
 * neighbour stays, one before it moved to the end of the expiration list,
 * one after it in its place), else moved to the end of the expiration list
 * itself. */
void makePlainPart(REDASequenceNumberIntervalList *list, REDASequenceNumberInterval *part,
                   int lower)
{
    // The part loses the user data and expiration of the interval it came from, whichever way it
    // is joined below, so the comparisons with the neighbour are made against NULL.
    releaseUserData(list, part);
    part->userDataValid = 1;
    part->expiration = REDA_SEQUENCE_NUMBER_INTERVAL_NEVER;
    if (lower) {
        REDASequenceNumberInterval *before = intervalOf(previousNode(list, part->skiplistNode));
        if (before != nullptr &&
            REDASequenceNumber_isEqual(REDASequenceNumber_successor(before->last), part->first) &&
            userDataEqual(before, nullptr)) {
            // Copied because removeInterval gives part's buffer back to the pool. With before =
            // [1,4] and part = [5,6], both without user data, part goes first and before then
            // becomes [1,6].
            const REDASequenceNumber partLast = part->last;
            removeInterval(list, part);
            before->last = partLast;
            moveToExpirationEnd(list, before);
            return;
        }
    } else {
        REDASequenceNumberInterval *after = intervalOf(nextNode(part->skiplistNode));
        if (after != nullptr &&
            REDASequenceNumber_isEqual(REDASequenceNumber_successor(part->last), after->first) &&
            userDataEqual(after, nullptr)) {
            // True for a part such as [8,9] but not for [8,8] or [8,10]. With after = [10,12], the
            // part [8,9] becomes [8,12] and moves to the end of the expiration list. With after =
            // [9,12], the part [8,8] goes instead, and after becomes [8,12] in its old place.
            if (REDASequenceNumber_isEqual(REDASequenceNumber_successor(part->first), part->last)) {
                /* A part of two numbers takes the neighbour in: asserting
                 * them, the second joins the neighbour and that the first. */
                const REDASequenceNumber afterLast = after->last;
                removeInterval(list, after);
                part->last = afterLast;
                moveToExpirationEnd(list, part);
                return;
            }
            const REDASequenceNumber partFirst = part->first;
            removeInterval(list, part);
            after->first = partFirst;
            return;
        }
    }
    moveToExpirationEnd(list, part);
}

// Only user data with bytes need the pool. NULL, zero-length or pointerless user data are accepted
// by a list that was set up without one.
int checkUserDataEnabled(const REDASequenceNumberIntervalList *list,
                         const REDABuffer *userData)
{
    return !hasBytes(userData) || list->_userDataPool != nullptr;
}

/* The explicit assert (see the header); logs under its public name. */
REDASequenceNumberInterval *assertExplicit(REDASequenceNumberIntervalList *list,
                                           int *alreadyPresent,
                                           const REDASequenceNumber &sn,
                                           const REDABuffer *userData,
                                           const JIXNtpTime *expiration)
{
    REDASkiplistNode *afterNode = nullptr;
    Place place;
    REDASkiplistNode *holding = findNode(list, sn, &afterNode, &place);
    // A number already held changes nothing: the interval keeps its user data, its expiration and
    // its place in the expiration list, even when the caller gave other values.
    if (holding != nullptr) {
        if (alreadyPresent != nullptr) *alreadyPresent = 1;
        return intervalOf(holding);
    }
    if (alreadyPresent != nullptr) *alreadyPresent = 0;

    REDASequenceNumberInterval *after = intervalOf(afterNode);
    int extended = 0;
    // sn is tried against both neighbours, the one after it first. With [1,4] and [6,9] and equal
    // user data, asserting 5 makes the later one [5,9], removes it, and widens the earlier one to
    // [1,9]. If only one neighbour matches, that one grows by a single number.
    if (after != nullptr &&
        REDASequenceNumber_isEqual(after->first, REDASequenceNumber_successor(sn)) &&
        userDataEqual(after, userData)) {
        // Safe for the skiplist order because the search found no interval holding sn. The widened
        // interval still lies behind its predecessor and can still be found by its new first.
        after->first = sn;
        extended = 1;
    }
    // No interval after sn means that the last one, if there is any, lies before it. On an empty
    // list this gives NULL, and so no neighbour to join.
    REDASkiplistNode *beforeNode =
        afterNode != nullptr ? previousNode(list, afterNode)
                             : (list->_skiplist.last);
    REDASequenceNumberInterval *before = intervalOf(beforeNode);
    if (before != nullptr &&
        REDASequenceNumber_isEqual(before->last, REDASequenceNumber_predecessor(sn)) &&
        userDataEqual(before, userData)) {
        if (extended) {
            // Taken before the removal, which gives after's buffer back. The interval before sn is
            // the one that survives a double join, and assertIntervalI counts on this for the
            // pointer it holds across its second assert.
            REDASequenceNumber last = after->last;
            removeInterval(list, after);
            before->last = last;
        } else {
            before->last = sn;
        }
        REDASequenceNumberIntervalList_updateIntervalExpirationTime(list, before,
                                                                    expiration);
        return before;
    }
    // Joined only to the interval after sn: that one keeps its expiration and its place in the
    // expiration list, whereas a join to the interval before renews both.
    if (extended) return after;
    /* Nothing merged: the list is as the search left it, so the new
     * interval goes in at the predecessors it found. */
    REDASequenceNumberInterval *created =
        newInterval(list, sn, sn, userData, expiration, after == nullptr, &place);
    if (created == nullptr) SN_LOG(&JIX_LOG_CREATION_FAILURE_s, "interval");
    return created;
}

// Asserting sn covers everything from the end of the list up to sn, not sn alone. On an empty
// list, 5 gives [1,5]. Asserting 8 with equal user data then widens it to [1,8]; with other user
// data it adds [6,8] instead. Lists built only this way have no gaps.
REDASequenceNumberInterval *assertOrdered(REDASequenceNumberIntervalList *list,
                                          int *alreadyPresent,
                                          const REDASequenceNumber &sn,
                                          const REDABuffer *userData,
                                          const JIXNtpTime *expiration)
{
    if (alreadyPresent != nullptr) *alreadyPresent = 0;
    REDASkiplistNode *lastNode = list->_skiplist.last;
    // The first assert starts its interval at 1, whatever sn is, so sn = 1 gives [1,1] and
    // anything lower is refused.
    if (lastNode == nullptr) {
        /* [1, sn] would have first > last. */
        if (REDASequenceNumber_isBefore(sn, kOne)) {
            SN_LOG(&JIX_LOG_PRECONDITION_FAILURE_s, "sn < 1 on an empty ordered list");
            return nullptr;
        }
        REDASequenceNumberInterval *created =
            newInterval(list, kOne, sn, userData, expiration, 1);
        if (created == nullptr) SN_LOG(&JIX_LOG_CREATION_FAILURE_s, "interval");
        return created;
    }
    REDASequenceNumberInterval *last = intervalOf(lastNode);
    if (last == nullptr) {
        SN_LOG(&JIX_LOG_ANY_FAILURE_s, "listInterval invalid node");
        return nullptr;
    }
    if (REDASequenceNumber_isAfter(sn, last->last)) {
        if (userDataEqual(last, userData)) {
            // Widening the last interval needs no search and no new node, as nothing lies behind
            // it. This is the usual path for numbers that arrive in order.
            last->last = sn;
            REDASequenceNumberIntervalList_updateIntervalExpirationTime(list, last,
                                                                        expiration);
            return last;
        }
        REDASequenceNumberInterval *created = newInterval(
            list, REDASequenceNumber_successor(last->last), sn, userData, expiration, 1);
        if (created == nullptr) SN_LOG(&JIX_LOG_CREATION_FAILURE_s, "interval");
        return created;
    }
    // sn is not beyond the last interval, so some interval is expected to hold it. A number in a
    // hole left by a deletion, or below the first interval, is not filled in: it is logged and
    // refused with NULL.
    REDASkiplistNode *holding = findNode(list, sn, nullptr);
    if (holding == nullptr) {
        SN_LOG(&JIX_LOG_CREATION_FAILURE_s, "inconsistent interval list");
        return nullptr;
    }
    if (alreadyPresent != nullptr) *alreadyPresent = 1;
    return intervalOf(holding);
}

/* The interval assert with the mode given (the set operations and the split
 * of a deletion always work explicitly). */
int assertIntervalI(REDASequenceNumberIntervalList *list, int *added,
                    const REDASequenceNumber &first, const REDASequenceNumber &last,
                    const REDABuffer *userData, const JIXNtpTime *expiration,
                    int ordered)
{
    int isNew = 0;
    if (added != nullptr) *added = 0;
    if (!checkUserDataEnabled(list, userData)) {
        SN_LOG(&JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    if (REDASequenceNumber_isAfter(first, last)) {
        SN_LOG(&JIX_LOG_PRECONDITION_FAILURE_s, "first > last");
        return 0;
    }
    // In ordered mode first serves only for the check above, since assertOrdered covers everything
    // up to last by itself. On an empty ordered list, asserting [4,6] gives [1,6].
    if (REDASequenceNumber_isEqual(first, last) || ordered) {
        int present = 0;
        REDASequenceNumberInterval *result =
            ordered ? assertOrdered(list, &present, last, userData, expiration)
                    : assertExplicit(list, &present, last, userData, expiration);
        if (result == nullptr) return 0;
        if (added != nullptr) *added = !present;
        return 1;
    }

    // The range is built from its ends: a will hold first and b will hold last, and the walk
    // further down fills what lies between. Either end may turn out to be an older interval with
    // other user data, which it keeps, so a must be compared again before it is widened.
    int present = 0;
    REDASequenceNumberInterval *a =
        assertExplicit(list, &present, first, userData, expiration);
    if (a == nullptr) {
        SN_LOG(&JIX_LOG_ADD_FAILURE_s, "interval beginning");
        return 0;
    }
    isNew = !present;
    // With nothing behind a, there is nothing to walk over. Either a already reaches last, or it
    // can simply be widened when its user data match. If they differ, the general path below makes
    // a separate interval behind a.
    if (a->skiplistNode == list->_skiplist.last) {
        if (!REDASequenceNumber_isAfter(last, a->last)) {
            if (added != nullptr) *added = isNew;
            return 1;
        }
        if (userDataEqual(a, userData)) {
            a->last = last;
            if (added != nullptr) *added = 1;
            return 1;
        }
    } else if (REDASequenceNumber_isAfter(last, a->last) && userDataEqual(a, userData)) {
        /* The run ends in the gap after a, short of the next interval or
         * just before one with other user data: a widens over it, so no
         * second interval (which a pool with one buffer left does not have)
         * is made for last. */
        const REDASequenceNumberInterval *following = intervalOf(nextNode(a->skiplistNode));
        // The last number of the gap behind a. With a = [1,3] and the next interval [10,12], it is
        // 9. A last of 6 widens a to [1,6] at once. A last of 9 does so only if the next
        // interval's user data differ, as otherwise the two would touch with equal user data and
        // must be joined by the general path.
        const REDASequenceNumber followingPredecessor =
            REDASequenceNumber_predecessor(following->first);
        if (REDASequenceNumber_isBefore(last, followingPredecessor) ||
            (REDASequenceNumber_isEqual(last, followingPredecessor) &&
             !userDataEqual(following, userData))) {
            a->last = last;
            REDASequenceNumberIntervalList_updateIntervalExpirationTime(list, a, expiration);
            if (added != nullptr) *added = 1;
            return 1;
        }
    }
    // a stays valid across this call. It holds first, so it lies at or before last, and a join in
    // assertExplicit removes only an interval after the number asserted.
    REDASequenceNumberInterval *b =
        assertExplicit(list, &present, last, userData, expiration);
    if (b == nullptr) {
        SN_LOG(&JIX_LOG_ADD_FAILURE_s, "interval end");
        // The beginning was asserted and stays in the list, so the caller is told of that change
        // although the call fails.
        if (added != nullptr) *added = isNew;
        return 0;
    }
    isNew = isNew || !present;
    // Both ends landed in one interval, either because it already spanned the range or because
    // asserting last joined onto a. There is no gap left to fill.
    if (a == b) {
        if (added != nullptr) *added = isNew;
        return 1;
    }

    /* Walk from a to b: every gap between them is filled, so any gap found
     * is a change; runs with the new user data become one interval. */
    REDASequenceNumberInterval *current = a;
    int currentEqual = userDataEqual(a, userData);
    // run is the first number of the stretch not yet settled, which will get the new user data. It
    // starts at a's own first when a belongs to that stretch, otherwise just behind a.
    // previousLast is kept apart from it, because it detects gaps whatever the user data are.
    REDASequenceNumber run = currentEqual ? a->first : REDASequenceNumber_successor(a->last);
    REDASequenceNumber previousLast = a->last;
    int result = 1;
    // Example: [5,6] has other user data, [10,12] has the new ones, and [1,20] is asserted, so a =
    // [1,1] and b = [20,20]. At [5,6], a is widened to [1,4] and run becomes 7. At [10,12], it
    // becomes current with run still 7. At b, [10,12] is removed and b becomes [7,20]. The result
    // is [1,4], [5,6] and [7,20].
    for (;;) {
        // Fetched before current can be removed below, since it is reached through current's node.
        // It is never NULL here, because the walk starts before b and stops at b.
        REDASequenceNumberInterval *next = intervalOf(nextNode(current->skiplistNode));
        if (REDASequenceNumber_isBefore(REDASequenceNumber_successor(previousLast), next->first))
            isNew = 1;
        previousLast = next->last;
        if (userDataEqual(next, userData)) {
            // next takes over current's numbers. They are not lost, because run still marks where
            // the stretch begins, and whichever interval closes the stretch is widened back to
            // run.
            if (currentEqual) removeInterval(list, current);
            if (next == b) {
                // b had the new user data, so the open stretch ends in it. Its predecessors in the
                // stretch are already gone, so widening it overlaps nothing.
                b->first = run;
                break;
            }
            current = next;
            currentEqual = 1;
            continue;
        }
        REDASequenceNumber gapLast = REDASequenceNumber_predecessor(next->first);
        if (currentEqual) {
            // next has other user data and ends the stretch, so current takes all of it, up to the
            // number before next. Its node stays where it is, as the new bounds still lie between
            // the same neighbours.
            current->first = run;
            current->last = gapLast;
            REDASequenceNumberIntervalList_updateIntervalExpirationTime(list, current,
                                                                        expiration);
        } else if (!REDASequenceNumber_isAfter(run, gapLast)) {
            // Neither side of the gap has the new user data, so the gap needs an interval of its
            // own. It is linked by a fresh search, since it is not last and the places found
            // earlier may be out of date. On failure the gaps filled so far stay filled.
            if (newInterval(list, run, gapLast, userData, expiration, 0) == nullptr) {
                SN_LOG(&JIX_LOG_ADD_FAILURE_s, "interval");
                result = 0;
                break;
            }
        }
        // Continues behind next, whose numbers keep their own user data. When next touches its
        // follower, run ends up one past gapLast in the next round, and the test above makes no
        // interval.
        run = REDASequenceNumber_successor(next->last);
        if (next == b) break;
        current = next;
        currentEqual = 0;
    }
    if (added != nullptr) *added = isNew;
    return result;
}

/* Adds every interval of other (with its own user data, or the given ones
 * when useGiven). */
int mergeI(REDASequenceNumberIntervalList *list, int *changed,
           const REDASequenceNumberIntervalList *other, int useGiven,
           const REDABuffer *userData, const JIXNtpTime *expiration)
{
    if (changed != nullptr) *changed = 0;
    if (list == nullptr || other == nullptr) {
        SN_LOG(&JIX_LOG_PRECONDITION_FAILURE_s, "list == NULL");
        return 0;
    }
    // Goes through the public assert, so list's own mode applies: an ordered list also covers the
    // numbers before each interval. An interval of other whose user data were invalidated has {0,
    // NULL} and arrives as a plain one without user data.
    for (REDASkiplistNode *node = firstNode(other); node != nullptr;
         node = nextNode(node)) {
        const REDASequenceNumberInterval *interval = intervalOf(node);
        int added = 0;
        int ok = REDASequenceNumberIntervalList_assertInterval(
            list, &added, &interval->first, &interval->last,
            useGiven ? userData : &interval->userData,
            useGiven ? expiration : &interval->expiration);
        if (!ok) {
            // The intervals added before the failure stay in list, and *changed already tells
            // whether they changed it.
            SN_LOG(&JIX_LOG_ANY_FAILURE_s, "assert sn interval");
            return 0;
        }
        if (added && changed != nullptr) *changed = 1;
    }
    return 1;
}

/* Checks that result is a list of its own, then clears it. */
int prepareResult(REDASequenceNumberIntervalList *result,
                  const REDASequenceNumberIntervalList *a,
                  const REDASequenceNumberIntervalList *b)
{
    if (result == nullptr || a == nullptr || b == nullptr) {
        SN_LOG(&JIX_LOG_PRECONDITION_FAILURE_s, "list == NULL");
        return 0;
    }
    // Result is cleared and then filled while a and b are walked, so if it were one of them the
    // input would be emptied before it was read.
    if (result == a || result == b) {
        SN_LOG(&JIX_LOG_PRECONDITION_FAILURE_s, "result == a || result == b");
        return 0;
    }
    REDASequenceNumberIntervalList_clear(result);
    return 1;
}

// Asserts explicitly even when result is an ordered list, since an ordered assert would fill the
// holes between the pieces. The pieces carry no user data, so touching ones merge into one
// interval.
int addPiece(REDASequenceNumberIntervalList *result, const REDASequenceNumber &first,
             const REDASequenceNumber &last)
{
    if (!assertIntervalI(result, nullptr, first, last, nullptr, nullptr, 0)) {
        SN_LOG(&JIX_LOG_ANY_FAILURE_s, "assert sn interval");
        return 0;
    }
    return 1;
}

// Returns a reference to one of its arguments, so the result lives only as long as that argument.
// intersect passes the bounds of input intervals, which adding to a separate result leaves alone.
inline const REDASequenceNumber &maxSn(const REDASequenceNumber &a,
                                       const REDASequenceNumber &b)
{
    return !REDASequenceNumber_isBefore(a, b) ? a : b;
}

inline const REDASequenceNumber &minSn(const REDASequenceNumber &a,
                                       const REDASequenceNumber &b)
{
    return !REDASequenceNumber_isAfter(a, b) ? a : b;
}

/* Bytes of one flat record. */
constexpr int kRecordSize = 16;

// The words are the high and low halves of first, then those of last, in the byte order of the
// host. For [1,5] they are 0, 1, 0, 5. memcpy lets the record start at any address.
void writeRecord(char *at, const REDASequenceNumber &first, const REDASequenceNumber &last)
{
    const uint32_t words[4] = {static_cast<uint32_t>(first.high), first.low,
                               static_cast<uint32_t>(last.high), last.low};
    std::memcpy(at, words, sizeof words);
}

}  // namespace

/* ------------------------------------------------------------------------
 * Compare, new and delete. */

int REDASequenceNumberIntervalList_compare(const void *listInterval, const void *key)
{
    const REDASequenceNumberInterval *interval =
        static_cast<const REDASequenceNumberInterval *>(listInterval);
    // Only the key's first is read, so a whole interval can serve as the key for one number. The
    // sign places the interval relative to the key: for [4,8], key 3 gives 1, key 9 gives -1 and
    // key 6 gives 0. findNode has the same rule written out inline, so the two must change
    // together.
    const REDASequenceNumber &n = static_cast<const REDASequenceNumberInterval *>(key)->first;
    if (REDASequenceNumber_isBefore(n, interval->first)) return 1;
    if (REDASequenceNumber_isAfter(n, interval->last)) return -1;
    return 0;
}

// The pools are borrowed: the list takes buffers from them and returns them, but never deletes a
// pool. Both must outlive the list. userDataPool may be NULL, and then asserts with user data
// bytes are refused. The arguments are checked before the list is written, so a refused call
// leaves it untouched.
int REDASequenceNumberIntervalList_initialize(
    REDASequenceNumberIntervalList *list, const REDASkiplistDescription *description,
    REDAFastBufferPool *intervalPool, REDAFastBufferPool *userDataPool, int ordered)
{
    if (list == nullptr || description == nullptr || intervalPool == nullptr ||
        REDAFastBufferPool_getBufferSize(intervalPool) <
            static_cast<int>(sizeof(REDASequenceNumberInterval))) {
        SN_LOG(&JIX_LOG_PRECONDITION_FAILURE_s, "interval pool too small");
        return 0;
    }
    std::memset(list, 0, sizeof *list);
    if (!REDASkiplist_init(&list->_skiplist, description,
                           REDASequenceNumberIntervalList_compare, nullptr, 0, 0)) {
        SN_LOG(&JIX_LOG_CREATION_FAILURE_s, "skiplist");
        return 0;
    }
    REDAInlineList_init(&list->_expirationList);
    list->_intervalPool = intervalPool;
    list->_userDataPool = userDataPool;
    list->_iterator = nullptr;
    list->_ordered = ordered ? 1 : 0;
    list->_initialized = kInitialized;
    return 1;
}

REDASequenceNumberIntervalList *REDASequenceNumberIntervalList_new(
    const REDASkiplistDescription *description, REDAFastBufferPool *intervalPool,
    REDAFastBufferPool *userDataPool, int ordered)
{
    REDASequenceNumberIntervalList *list = nullptr;
    if (JIXOsapiHeap_allocateStructure(&list, REDASequenceNumberIntervalList) == nullptr) {
        SN_LOG(&JIX_LOG_CREATION_FAILURE_s, "interval list");
        return nullptr;
    }
    // initialize does not free the list when it fails, so the structure allocated above is
    // released here.
    if (!REDASequenceNumberIntervalList_initialize(list, description, intervalPool,
                                                   userDataPool, ordered)) {
        SN_LOG(&JIX_LOG_CREATION_FAILURE_s, "list");
        JIXOsapiHeap_freeStructure(list);
        return nullptr;
    }
    return list;
}

void REDASequenceNumberIntervalList_finalize(REDASequenceNumberIntervalList *list)
{
    if (list == nullptr || list->_initialized != kInitialized) return;
    // The clear must come first, because it returns every buffer through the pool pointers that
    // are dropped below and empties the skiplist before that is finalized.
    REDASequenceNumberIntervalList_clear(list);
    REDASkiplist_finalize(&list->_skiplist);
    list->_intervalPool = nullptr;
    list->_userDataPool = nullptr;
    list->_iterator = nullptr;
    list->_initialized = 0;
}

void REDASequenceNumberIntervalList_delete(REDASequenceNumberIntervalList *list)
{
    if (list == nullptr) return;
    REDASequenceNumberIntervalList_finalize(list);
    JIXOsapiHeap_freeStructure(list);
}

/* ------------------------------------------------------------------------
 * Asserting and deleting. */

REDASequenceNumberInterval *
REDASequenceNumberIntervalList_assertExplicitSequenceNumberWithUserData(
    REDASequenceNumberIntervalList *list, int *alreadyPresent,
    const REDASequenceNumber *sn, const REDABuffer *userData,
    const JIXNtpTime *expiration)
{
    // Refused before the list is touched. *alreadyPresent is not written in this case, so it means
    // something only when an interval is returned.
    if (!checkUserDataEnabled(list, userData)) {
        SN_LOG(&JIX_LOG_ANY_FAILURE_s, "user data not enabled");
        return nullptr;
    }
    return assertExplicit(list, alreadyPresent, *sn, userData, expiration);
}

// Works in ordered fashion whatever mode the list was set up with, as the explicit one above works
// explicitly. Only assertInterval, and what is built on it, looks at the list's mode.
REDASequenceNumberInterval *
REDASequenceNumberIntervalList_assertOrderedSequenceNumberWithUserData(
    REDASequenceNumberIntervalList *list, int *alreadyPresent,
    const REDASequenceNumber *sn, const REDABuffer *userData,
    const JIXNtpTime *expiration)
{
    if (!checkUserDataEnabled(list, userData)) {
        SN_LOG(&JIX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    return assertOrdered(list, alreadyPresent, *sn, userData, expiration);
}

int REDASequenceNumberIntervalList_assertInterval(
    REDASequenceNumberIntervalList *list, int *added, const REDASequenceNumber *first,
    const REDASequenceNumber *last, const REDABuffer *userData,
    const JIXNtpTime *expiration)
{
    return assertIntervalI(list, added, *first, *last, userData, expiration,
                           list->_ordered);
}

// Deleting a number that is not there counts as success. What remains of the interval loses its
// user data and expiration: deleting 5 from [1,9] leaves [1,4] and [6,9], both without user data
// and never expiring, and joined to plain neighbours where they touch.
int REDASequenceNumberIntervalList_deleteSequenceNumber(
    REDASequenceNumberIntervalList *list, const REDASequenceNumber *sn)
{
    REDASkiplistNode *node = findNode(list, *sn, nullptr);
    if (node == nullptr) return 1;
    REDASequenceNumberInterval *interval = intervalOf(node);
    // A copy, because a split shortens the interval before the upper part is asserted. It gives
    // that assert its end and restores the interval if the assert fails.
    const REDASequenceNumber last = interval->last;
    const int keepsLower = REDASequenceNumber_isAfter(*sn, interval->first);
    const int keepsUpper = REDASequenceNumber_isBefore(*sn, last);
    if (!keepsLower && !keepsUpper) {
        removeInterval(list, interval);
        return 1;
    }
    /* The interval shrinks in place to the lower part (or to the only
     * part), so its skiplist node is kept: only the upper part of a split
     * takes an interval and a node, and when it cannot be had the interval
     * is as it was. */
    if (keepsLower && keepsUpper) {
        /* The pool must have that interval before anything changes. */
        void *spare = REDAFastBufferPool_getBuffer(list->_intervalPool);
        if (spare == nullptr) {
            SN_LOG(&JIX_LOG_ASSERT_FAILURE_s, "sn interval");
            return 0;
        }
        REDAFastBufferPool_returnBuffer(list->_intervalPool, spare);
        // Remembered before the assert so that the result can be compared with it. It is used only
        // as an address afterwards, since the assert may have joined this interval into the new
        // part and removed it.
        const REDASequenceNumberInterval *following = intervalOf(nextNode(node));
        // Must come before the upper part is asserted. Otherwise the interval would still hold
        // those numbers, and the assert would find them present and make nothing.
        interval->last = REDASequenceNumber_predecessor(*sn);
        /* Asserted explicitly even in ordered mode: the ordered assert
         * would cover sn again. Only its first interval can fail, and then
         * the assert changed nothing. */
        const REDASequenceNumber upperFirst = REDASequenceNumber_successor(*sn);
        if (!assertIntervalI(list, nullptr, upperFirst, last, nullptr, nullptr, 0)) {
            JIX_INVARIANT(findNode(list, upperFirst, nullptr) == nullptr);
            interval->last = last;
            SN_LOG(&JIX_LOG_ASSERT_FAILURE_s, "sn interval");
            return 0;
        }
        REDASequenceNumberInterval *upper = intervalOf(findNode(list, upperFirst, nullptr));
        makePlainPart(list, interval, 1);
        /* A new upper part follows the lower one in the expiration list;
         * an interval it joined keeps its place. */
        if (upper != following) moveToExpirationEnd(list, upper);
        return 1;
    }
    // One end is cut off, so no buffer is needed and nothing can fail: deleting 7 from [3,7]
    // leaves [3,6], deleting 3 leaves [4,7]. keepsLower then also tells makePlainPart which
    // neighbour can touch the part, as the other side now borders on sn.
    if (keepsLower) {
        interval->last = REDASequenceNumber_predecessor(*sn);
    } else {
        interval->first = REDASequenceNumber_successor(*sn);
    }
    makePlainPart(list, interval, keepsLower);
    return 1;
}

/* ------------------------------------------------------------------------
 * Set operations. */

int REDASequenceNumberIntervalList_merge(REDASequenceNumberIntervalList *list,
                                         int *changed,
                                         const REDASequenceNumberIntervalList *other)
{
    return mergeI(list, changed, other, 0, nullptr, nullptr);
}

int REDASequenceNumberIntervalList_mergeWithUserData(
    REDASequenceNumberIntervalList *list, int *changed,
    const REDASequenceNumberIntervalList *other, const REDABuffer *userData,
    const JIXNtpTime *expiration)
{
    return mergeI(list, changed, other, 1, userData, expiration);
}

// Example: a has [1,10] and [11,15], b has [3,4] and [8,12]. From [1,10] come [1,2] and [5,7];
// from [11,15] comes [13,15]. Both lists are walked in order, and the pieces are added without
// user data. On failure, result keeps the pieces added so far.
int REDASequenceNumberIntervalList_substract(REDASequenceNumberIntervalList *result,
                                             const REDASequenceNumberIntervalList *a,
                                             const REDASequenceNumberIntervalList *b)
{
    if (!prepareResult(result, a, b)) return 0;
    const REDASkiplistNode *bNode = firstNode(b);
    for (const REDASkiplistNode *aNode = firstNode(a); aNode != nullptr;
         aNode = nextNode(aNode)) {
        const REDASequenceNumberInterval *ai = intervalOf(aNode);
        REDASequenceNumber from = ai->first;
        /* Skip b's intervals that end before this piece starts. */
        while (bNode != nullptr && REDASequenceNumber_isBefore(intervalOf(bNode)->last, from)) {
            bNode = nextNode(bNode);
        }
        int done = 0;
        // A cursor of its own, because an interval of b can reach into the next interval of a:
        // [8,12] cuts both [1,10] and [11,15]. bNode moves only past intervals that end before the
        // current piece.
        const REDASkiplistNode *cut = bNode;
        while (cut != nullptr && !REDASequenceNumber_isAfter(intervalOf(cut)->first, ai->last)) {
            const REDASequenceNumberInterval *bi = intervalOf(cut);
            if (REDASequenceNumber_isAfter(bi->first, from) &&
                !addPiece(result, from, REDASequenceNumber_predecessor(bi->first))) {
                return 0;
            }
            // b's interval covers the rest of a's, so nothing is left to add. Without done, the
            // final addPiece would add numbers that b holds.
            if (!REDASequenceNumber_isBefore(bi->last, ai->last)) {
                done = 1;
                break;
            }
            from = REDASequenceNumber_successor(bi->last);
            cut = nextNode(cut);
        }
        if (!done && !addPiece(result, from, ai->last)) return 0;
    }
    return 1;
}

int REDASequenceNumberIntervalList_intersect(REDASequenceNumberIntervalList *result,
                                             const REDASequenceNumberIntervalList *a,
                                             const REDASequenceNumberIntervalList *b)
{
    if (!prepareResult(result, a, b)) return 0;
    const REDASkiplistNode *aNode = firstNode(a);
    const REDASkiplistNode *bNode = firstNode(b);
    // Example: a has [1,5] and [8,12], b has [4,9]. The first round adds [4,5] and moves on in a,
    // because 5 < 9. The second adds [8,9] and moves on in b, which ends the walk.
    while (aNode != nullptr && bNode != nullptr) {
        const REDASequenceNumberInterval *ai = intervalOf(aNode);
        const REDASequenceNumberInterval *bi = intervalOf(bNode);
        const REDASequenceNumber &from = maxSn(ai->first, bi->first);
        const REDASequenceNumber &to = minSn(ai->last, bi->last);
        // from lies after to when the two intervals do not meet, as for [1,3] and [5,9], which
        // give 5 and 3. Such a pair adds nothing.
        if (!REDASequenceNumber_isAfter(from, to) && !addPiece(result, from, to)) return 0;
        // The interval that ends first can meet nothing further in the other list, so it is the
        // one to leave. On equal ends b moves on, and the next round leaves a's interval without
        // adding anything.
        if (REDASequenceNumber_isBefore(ai->last, bi->last)) {
            aNode = nextNode(aNode);
        } else {
            bNode = nextNode(bNode);
        }
    }
    return 1;
}

/* ------------------------------------------------------------------------
 * Queries and iteration. */

int REDASequenceNumberIntervalList_containsSequenceNumber(
    const REDASequenceNumberIntervalList *list, const REDASequenceNumber *sn)
{
    return findNode(list, *sn, nullptr) != nullptr ? 1 : 0;
}

REDASequenceNumberInterval *REDASequenceNumberIntervalList_getFirstInterval(
    REDASequenceNumberIntervalList *list)
{
    // The position is kept in the list itself, so only one iteration can run at a time; starting
    // another moves the first one.
    list->_iterator = firstNode(list);
    return intervalOf(list->_iterator);
}

REDASequenceNumberInterval *REDASequenceNumberIntervalList_getNextInterval(
    REDASequenceNumberIntervalList *list)
{
    // At the end the iterator stays NULL, so further calls keep returning NULL until
    // getFirstInterval starts again.
    if (list->_iterator != nullptr) list->_iterator = nextNode(list->_iterator);
    return intervalOf(list->_iterator);
}

REDASequenceNumberInterval *REDASequenceNumberIntervalList_getLastInterval(
    const REDASequenceNumberIntervalList *list)
{
    return intervalOf(list->_skiplist.last);
}

int REDASequenceNumberIntervalList_getIntervalCount(
    const REDASequenceNumberIntervalList *list)
{
    return list->_skiplist.nodeCount;
}

// Counts the numbers held, not the intervals, by walking the whole list.
uint64_t REDASequenceNumberIntervalList_getSampleCount(
    const REDASequenceNumberIntervalList *list)
{
    uint64_t count = 0;
    for (const REDASkiplistNode *node = firstNode(list); node != nullptr;
         node = nextNode(node)) {
        const REDASequenceNumberInterval *interval = intervalOf(node);
        // Both ends count, so [3,7] gives 7 - 3 + 1 = 5. The subtraction is unsigned because an
        // interval from a low negative to a high positive number can be wider than a signed 64-bit
        // value holds.
        count += static_cast<uint64_t>(REDASequenceNumber_toInt64(&interval->last)) -
                 static_cast<uint64_t>(REDASequenceNumber_toInt64(&interval->first)) + 1u;
    }
    return count;
}

// Finds how far the numbers run without a gap from 1, whatever user data the intervals have. For
// [1,4], [5,6] and [9,9], *out is 6 and [9,9] is returned, the first interval behind the gap. NULL
// means that nothing follows the run. *out stays zero when 1 is not held.
REDASequenceNumberInterval *REDASequenceNumberIntervalList_findHighestContiguousNumber(
    const REDASequenceNumberIntervalList *list, REDASequenceNumber *out)
{
    *out = REDA_SEQUENCE_NUMBER_ZERO;
    const REDASkiplistNode *node = firstNode(list);
    /* Intervals wholly below 1 lie before the run. */
    while (node != nullptr && REDASequenceNumber_isBefore(intervalOf(node)->last, kOne)) {
        node = nextNode(node);
    }
    if (node == nullptr) return nullptr;
    const REDASequenceNumberInterval *interval = intervalOf(node);
    // 1 itself is missing, so there is no run, and this interval is the first one behind the gap.
    // One that starts below 1 but reaches it, such as [-2,5], does begin the run and gives 5.
    if (REDASequenceNumber_isAfter(interval->first, kOne)) return intervalOf(node);
    for (;;) {
        *out = interval->last;
        node = nextNode(node);
        if (node == nullptr) return nullptr;
        const REDASequenceNumberInterval *next = intervalOf(node);
        if (!REDASequenceNumber_isEqual(next->first,
                                        REDASequenceNumber_successor(interval->last))) {
            return intervalOf(node);
        }
        interval = next;
    }
}

/* ------------------------------------------------------------------------
 * Expiration and removal. */

void REDASequenceNumberIntervalList_invalidateExpiredUserData(
    REDASequenceNumberIntervalList *list, const JIXNtpTime *now)
{
    /* Each invalidated interval moves to the back, so look at no more than
     * the intervals there were: revisiting one (after a neighbour it merged
     * with was deleted) is harmless. */
    for (int32_t remaining = REDAInlineList_getSize(&list->_expirationList);
         remaining > 0; --remaining) {
        REDAInlineListNode *front = REDAInlineList_getFirst(&list->_expirationList);
        if (front == nullptr) return;
        // The cast needs the list link to be the first member of the interval, so that both have
        // the same address.
        REDASequenceNumberInterval *interval =
            reinterpret_cast<REDASequenceNumberInterval *>(front);
        const JIXNtpTime &at = interval->expiration;
        // An expiration equal to now counts as expired. The scan stops at the first front interval
        // that is not, because it follows the order of the last updates and does not search for
        // the earliest expiration.
        if (at.sec > now->sec || (at.sec == now->sec && at.frac > now->frac)) return;
        REDASequenceNumberIntervalList_invalidateIntervalUserData(list,
                                                                  interval->skiplistNode);
    }
}

// The interval of node is the one that stays, so node remains valid for the caller; touching
// neighbours already invalidated are absorbed. With [1,3] and [7,9] invalidated, invalidating
// [4,6] leaves one interval [1,9]. The asserts never join such intervals, since invalidated user
// data equal nothing, so the joining is done here.
void REDASequenceNumberIntervalList_invalidateIntervalUserData(
    REDASequenceNumberIntervalList *list, REDASkiplistNode *node)
{
    REDASequenceNumberInterval *interval = intervalOf(node);
    REDASequenceNumberInterval *before = intervalOf(previousNode(list, node));
    if (before != nullptr && !before->userDataValid &&
        REDASequenceNumber_isEqual(REDASequenceNumber_successor(before->last), interval->first)) {
        // Copied before the removal gives the neighbour's buffer back. The neighbour is removed
        // before interval is widened over its numbers, so the search by bounds still finds the
        // right node.
        REDASequenceNumber first = before->first;
        removeInterval(list, before);
        interval->first = first;
    }
    REDASequenceNumberInterval *after = intervalOf(nextNode(node));
    if (after != nullptr && !after->userDataValid &&
        REDASequenceNumber_isEqual(REDASequenceNumber_successor(interval->last), after->first)) {
        REDASequenceNumber last = after->last;
        removeInterval(list, after);
        interval->last = last;
    }
    interval->userDataValid = 0;
    releaseUserData(list, interval);
    moveToExpirationEnd(list, interval);
}

void REDASequenceNumberIntervalList_updateIntervalExpirationTime(
    REDASequenceNumberIntervalList *list, REDASequenceNumberInterval *interval,
    const JIXNtpTime *expiration)
{
    // Moved even when expiration is NULL: the interval then keeps its time but still counts as the
    // one updated last.
    moveToExpirationEnd(list, interval);
    if (expiration != nullptr) interval->expiration = *expiration;
}

void REDASequenceNumberIntervalList_deleteInterval(REDASequenceNumberIntervalList *list,
                                                   REDASequenceNumberInterval *interval)
{
    // Ends an iteration that stands on this interval: the next getNextInterval returns NULL
    // instead of reading the deleted node. A caller that deletes while iterating must step on
    // before it deletes.
    if (list->_iterator == interval->skiplistNode) list->_iterator = nullptr;
    removeInterval(list, interval);
}

void REDASequenceNumberIntervalList_clear(REDASequenceNumberIntervalList *list)
{
    REDAInlineListNode *link;
    // Every interval is in the expiration list exactly once, so emptying that list returns each
    // buffer once, without a skiplist search per interval. The link is part of the interval, so it
    // is taken out before the interval's buffer goes back.
    while ((link = REDAInlineList_getFirst(&list->_expirationList)) != nullptr) {
        REDASequenceNumberInterval *interval =
            reinterpret_cast<REDASequenceNumberInterval *>(link);
        REDAInlineList_removeNodeEA(&list->_expirationList, link);
        releaseUserData(list, interval);
        REDAFastBufferPool_returnBuffer(list->_intervalPool, interval);
    }
    // The nodes still point at returned intervals until this call, so nothing may search the list
    // between the loop and here.
    REDASkiplist_clearEA(&list->_skiplist);
    list->_iterator = nullptr;
}

/* ------------------------------------------------------------------------
 * Flat buffer. */

int REDASequenceNumberIntervalList_toBuffer(const REDASequenceNumberIntervalList *list,
                                            REDABuffer *out, int maxLength,
                                            int mergeTouching, int allowTruncation)
{
    // Only the bounds are written; user data and expirations are not part of a record.
    // out->pointer must have room for maxLength bytes, or for all the records if that is less.
    out->length = 0;
    const REDASkiplistNode *node = firstNode(list);
    while (node != nullptr) {
        const REDASequenceNumberInterval *interval = intervalOf(node);
        REDASequenceNumber first = interval->first;
        REDASequenceNumber last = interval->last;
        node = nextNode(node);
        // With mergeTouching, [1,4] and [5,6] are written as the single record [1,6]. They are
        // separate in the list only because of their user data, which the buffer does not carry.
        while (mergeTouching && node != nullptr &&
               REDASequenceNumber_isEqual(intervalOf(node)->first,
                                          REDASequenceNumber_successor(last))) {
            last = intervalOf(node)->last;
            node = nextNode(node);
        }
        // Only whole records are written: with maxLength 40, two fit in 32 bytes and a third would
        // need 48. The sum is made in 64 bits so that it cannot overflow near the top of the int
        // range. Both when truncating and when failing, out keeps the records written so far.
        if (static_cast<int64_t>(out->length) + kRecordSize > maxLength) {
            if (allowTruncation) return 1;
            SN_LOG(&JIX_LOG_ANY_FAILURE_s, "reached maximum buffer length");
            return 0;
        }
        writeRecord(out->pointer + out->length, first, last);
        out->length += kRecordSize;
    }
    return 1;
}

int REDASequenceNumberIntervalList_fromBuffer(REDASequenceNumberIntervalList *list,
                                              const REDABuffer *buffer)
{
    // A length of 0 is accepted even with a NULL pointer and adds nothing. Any other length must
    // be a whole number of records, so the loop below never reads past the end.
    if (buffer->length < 0 || buffer->length % kRecordSize != 0 ||
        (buffer->length > 0 && buffer->pointer == nullptr)) {
        SN_LOG(&JIX_LOG_ANY_FAILURE_s, "incorrect buffer length");
        return 0;
    }
    // The records are added to what the list already holds, without user data and in the list's
    // own mode. A record whose first lies after its last is refused by the assert, and the records
    // before it stay in the list.
    for (int32_t at = 0; at < buffer->length; at += kRecordSize) {
        uint32_t words[4];
        // Copied out rather than read in place, so the buffer needs no alignment. The words are
        // taken in the host's byte order, matching writeRecord.
        std::memcpy(words, buffer->pointer + at, sizeof words);
        REDASequenceNumber first = {static_cast<int32_t>(words[0]), words[1]};
        REDASequenceNumber last = {static_cast<int32_t>(words[2]), words[3]};
        if (!REDASequenceNumberIntervalList_assertInterval(list, nullptr, &first, &last,
                                                           nullptr, nullptr)) {
            SN_LOG(&JIX_LOG_ANY_FAILURE_s, "assert sn interval");
            return 0;
        }
    }
    return 1;
}

void REDASequenceNumberIntervalList_print(const REDASequenceNumberIntervalList *list)
{
    std::printf("{");
    for (const REDASkiplistNode *node = firstNode(list); node != nullptr;
         node = nextNode(node)) {
        const REDASequenceNumberInterval *interval = intervalOf(node);
        // Each number is put together as a double, high * 2^32 + low, so high 1 and low 5 print as
        // 4294967301. Values beyond 2^53 may be rounded, so the output is for reading, not for
        // parsing back.
        std::printf("[%.0f,%.0f]",
                    interval->first.high * 4294967296.0 + interval->first.low,
                    interval->last.high * 4294967296.0 + interval->last.low);
    }
    std::printf("}");
}
