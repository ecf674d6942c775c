/* The group iterator of best-effort writers: the walks over a writer's
 * groups that the write path takes (one reader's groups, all groups, the
 * groups of listed readers, the multicast groups), leaving the group
 * cursor on each group in turn. No table lock: the caller's cursors. */
#include "reliability/BeWriterServiceImpl.h"

#include <cstddef>
#include <cstring>

using namespace jix_bew;

/* ------------------------------------------------------------------------
 * Group iterator */

namespace {

/* Positions the group cursor on the writer's first multicast group.
 * Returns: true when there is one. */
bool gotoFirstMulticastGroup(COMMENDBeWriterServiceGroupIterator *it)
{
    COMMENDWriterGroupKey key = ownGroupKey(it->writerOid);
    key.kind = COMMEND_WRITER_GROUP_KIND_MULTICAST;
    return gotoFirstOfWriter(it->groupCursor, &key, it->writerOid) != 0;
}

/* Loads the unicast groups of the reader at the reader cursor (none for a
 * reader with a multicast destination). Returns: false on a failure. */
bool loadReaderGroups(COMMENDBeWriterServiceGroupIterator *it, const char *context)
{
    COMMENDBeWriterServiceRemoteReaderRW reader;
    if (!REDACursor_copyReadWriteArea(
            it->readerCursor, nullptr, &reader,
            static_cast<int>(offsetof(COMMENDBeWriterServiceRemoteReaderRW, status)), 0, 0)) {
        BEW_ERROR(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, TABLE_NAMES[REMOTE_READER]);
        return false;
    }
    it->position = 0;
    if (reader.multicastDestinationCount > 0 && isValid(reader.multicastDestinations[0])) {
        it->groupCount = 0;
        return true;
    }
    it->groupCount = reader.unicastDestinationCount;
    std::memcpy(it->groups, reader.unicastGroups, sizeof it->groups);
    return true;
}

/* The node after node in the two lists (from list 1's end to list 2). */
const REDAInlineListNode *nextNode(const COMMENDBeWriterServiceGroupIterator *it,
                                   const REDAInlineListNode *node)
{
    if (node == nullptr) return nullptr;
    const REDAInlineListNode *next = node->next;
    if (next != nullptr) return next;
    if (it->readerList1 != nullptr && node->inlineList == it->readerList1 &&
        it->readerList2 != nullptr) {
        return REDAInlineList_getFirst(it->readerList2);
    }
    return nullptr;
}

const COMMENDBeWriterServiceDirectedReaderNode *asDirected(const REDAInlineListNode *node)
{
    return reinterpret_cast<const COMMENDBeWriterServiceDirectedReaderNode *>(node);
}

/* The first node of the two lists. */
const REDAInlineListNode *firstNode(const COMMENDBeWriterServiceGroupIterator *it)
{
    const REDAInlineListNode *first =
        it->readerList1 != nullptr ? REDAInlineList_getFirst(it->readerList1) : nullptr;
    if (first == nullptr && it->readerList2 != nullptr)
        first = REDAInlineList_getFirst(it->readerList2);
    return first;
}

/* Whether a listed reader before the current node (the same reader named
 * twice included) has group among its unicast groups: the readers of one
 * participant share its locator's group, which a write visits once.
 * Moves the reader cursor. */
bool visitedBefore(const COMMENDBeWriterServiceGroupIterator *it, const REDAWeakReference &group)
{
    for (const REDAInlineListNode *n = firstNode(it); n != nullptr && n != it->currentNode;
         n = nextNode(it, n)) {
        const COMMENDBeWriterServiceDirectedReaderNode *d = asDirected(n);
        if (d->skip != 0 || !REDACursor_gotoWeakReference(it->readerCursor, nullptr, &d->reader)) {
            continue;
        }
        COMMENDBeWriterServiceRemoteReaderRW reader;
        if (!REDACursor_copyReadWriteArea(
                it->readerCursor, nullptr, &reader,
                static_cast<int>(offsetof(COMMENDBeWriterServiceRemoteReaderRW, status)), 0, 0) ||
            (reader.multicastDestinationCount > 0 && isValid(reader.multicastDestinations[0]))) {
            continue;
        }
        for (int32_t i = 0; i < reader.unicastDestinationCount && i < COMMEND_BEW_LOCATOR_COUNT_MAX;
             ++i) {
            if (sameReference(reader.unicastGroups[i], group)) return true;
        }
    }
    return false;
}

/* Advances over table records (modes 1 and 3, and mode 2's multicast
 * part). Returns: true when the cursor stands on a group of the writer. */
bool stepTable(COMMENDBeWriterServiceGroupIterator *it)
{
    if (it->position > 0 && !gotoNextOfWriter(it->groupCursor, it->writerOid)) return false;
    ++it->position;
    return true;
}

}  // namespace

int COMMENDBeWriterServiceGroupIterator_initialize(
    COMMENDBeWriterServiceGroupIterator *it, int32_t mode, const MIGRtpsGuid *readerGuid,
    REDACursor *groupCursor, REDACursor *readerCursor, const uint32_t *writerOid,
    const REDAInlineList *readerList1, const REDAInlineList *readerList2)
{
    static const char *const CONTEXT = "COMMENDBeWriterServiceGroupIterator_initialize";
    /* Every field but the group list; loadReaderGroups fills that list
     * whole before groupCount lets an entry be read, so a write's walk does
     * not clear 16 references it never reads. */
    it->mode = mode;
    it->groupCursor = groupCursor;
    it->position = 0;
    it->readerCursor = readerCursor;
    it->done = 0;
    it->groupCount = 0;
    it->writerOid = *writerOid;
    it->readerList1 = nullptr;
    it->readerList2 = nullptr;
    it->currentNode = nullptr;
    it->tableDone = 0;
    if (mode == COMMEND_WRITER_ITERATOR_MODE_ONE_READER) {
        COMMENDBeWriterServiceRemoteReaderKey key;
        key.writerOid = it->writerOid;
        key.guid = *readerGuid;
        bool toMulticast = !REDACursor_gotoKeyEqual(readerCursor, nullptr, &key);
        if (!toMulticast) {
            if (!loadReaderGroups(it, CONTEXT)) return 0;
            /* A reader with a multicast destination has no unicast groups. */
            toMulticast = it->groupCount == 0;
        }
        if (!toMulticast) return 1;
        it->mode = COMMEND_WRITER_ITERATOR_MODE_MULTICAST;
        it->groupCount = 0;
    }
    if (it->mode == COMMEND_WRITER_ITERATOR_MODE_MULTICAST) {
        if (!gotoFirstMulticastGroup(it)) it->done = 1;
        return 1;
    }
    if (mode == COMMEND_WRITER_ITERATOR_MODE_LISTED_READERS) {
        it->readerList1 = readerList1;
        it->readerList2 = readerList2;
        if (!gotoFirstMulticastGroup(it)) it->tableDone = 1;
        const REDAInlineListNode *first = firstNode(it);
        it->currentNode = first;
        it->groupCount = 0;
        if (first != nullptr && asDirected(first)->skip == 0 &&
            REDACursor_gotoWeakReference(readerCursor, nullptr, &asDirected(first)->reader)) {
            if (!loadReaderGroups(it, CONTEXT)) return 0;
        }
        it->position = 0;
        if (first == nullptr && it->tableDone) it->done = 1;
    }
    return 1;
}

int COMMENDBeWriterServiceGroupIterator_next(COMMENDBeWriterServiceGroupIterator *it,
                                             int32_t *exhaustedOut)
{
    static const char *const CONTEXT = "COMMENDBeWriterServiceGroupIterator_next";
    if (it->done) {
        *exhaustedOut = 1;
        return 1;
    }
    *exhaustedOut = 0;
    if (it->mode == COMMEND_WRITER_ITERATOR_MODE_ONE_READER) {
        if (it->position < it->groupCount) {
            if (!REDACursor_gotoWeakReference(it->groupCursor, nullptr,
                                              &it->groups[it->position])) {
                BEW_ERROR(CONTEXT, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, TABLE_NAMES[GROUP]);
                return 0;
            }
            ++it->position;
            return 1;
        }
        /* The reader's groups are used up: the writer's multicast groups. */
        it->mode = COMMEND_WRITER_ITERATOR_MODE_MULTICAST;
        it->position = 0;
        if (!gotoFirstMulticastGroup(it)) {
            it->done = 1;
            *exhaustedOut = 1;
            return 1;
        }
    }
    if (it->mode == COMMEND_WRITER_ITERATOR_MODE_ALL ||
        it->mode == COMMEND_WRITER_ITERATOR_MODE_MULTICAST) {
        if (!stepTable(it)) {
            it->done = 1;
            *exhaustedOut = 1;
        }
        return 1;
    }
    /* The listed readers. */
    if (!it->tableDone) {
        if (stepTable(it)) return 1;
        it->tableDone = 1;
        it->position = 0;
    }
    for (;;) {
        while (it->position >= it->groupCount) {
            const REDAInlineListNode *node = nextNode(it, it->currentNode);
            it->currentNode = node;
            if (node == nullptr) {
                it->done = 1;
                *exhaustedOut = 1;
                return 1;
            }
            const COMMENDBeWriterServiceDirectedReaderNode *d = asDirected(node);
            if (d->skip != 0 ||
                !REDACursor_gotoWeakReference(it->readerCursor, nullptr, &d->reader)) {
                it->groupCount = 0;
                it->position = 0;
                continue;
            }
            if (!loadReaderGroups(it, CONTEXT)) return 0;
        }
        const REDAWeakReference &group = it->groups[it->position++];
        if (visitedBefore(it, group)) continue;
        if (!REDACursor_gotoWeakReference(it->groupCursor, nullptr, &group)) {
            BEW_ERROR(CONTEXT, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, TABLE_NAMES[GROUP]);
            return 0;
        }
        return 1;
    }
}
