/* The destination iterator of the reliable writer.
 *
 * A writer's locator records follow each other in their bucket ordered by
 * {writer, kind, destination}: the unicast ones, then the multicast ones.
 * A walk over a kind starts at {writer, kind, null destination} and moves
 * with gotoNext until a record of another writer (or, for unicast, the
 * end of the writer's records) shows up. */
#include "reliability/SrWriterImpl.h"

#include "reliability/CommendLog.h"
#include "reliability/Orderings.h"

#include "platform/BranchHint.h"

#include <cstring>

namespace {

constexpr int SUBMODULE = COMMEND_SUBMODULE_MASK_RELIABLE_WRITER;
const char *const INITIALIZE = "COMMENDSrWriterServiceLocatorIterator_initialize";
const char *const NEXT = "COMMENDSrWriterServiceLocatorIterator_next";

JIX_COLD __attribute__((noinline)) void logError(const char *context,
                                                 const JIXLogMessageRecord *message,
                                                 const char *argument)
{
    COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context, message, argument);
}

bool ofWriter(const COMMENDSrWriterServiceLocatorIterator *it)
{
    const auto *key = static_cast<const COMMENDWriterServiceLocatorKey *>(
        REDACursor_getKeyFnc(it->locatorCursor));
    return key != nullptr && key->writerOid == it->writerOid;
}

/* Positions the cursor on the writer's first record of kind.
 * Returns: true when there is one. */
bool gotoFirst(COMMENDSrWriterServiceLocatorIterator *it, int32_t multicastKind)
{
    COMMENDWriterServiceLocatorKey key;
    std::memset(&key, 0, sizeof key);
    key.writerOid = it->writerOid;
    key.destinationWR = REDA_WEAK_REFERENCE_LOWEST;
    key.multicastKind = multicastKind;
    return REDACursor_gotoKeyLargerOrEqual(it->locatorCursor, nullptr, &key) && ofWriter(it);
}

/* How reading a listed reader ended. */
enum ReaderLoad { LOADED, FAILED };

/* Reads the reader of reference into the iterator's readerLocators: a
 * reader gone or with multicast destinations gives none; one without
 * unicast destinations is put on the pending list. */
ReaderLoad loadReader(COMMENDSrWriterServiceLocatorIterator *it, const REDAWeakReference &reference,
                      const char *context)
{
    it->readerLocatorCount = 0;
    if (!REDACursor_gotoWeakReference(it->remoteReaderCursor, nullptr, &reference)) {
        return LOADED;
    }
    if (REDACursor_getReadOnlyAreaFnc(it->remoteReaderCursor) == nullptr) {
        logError(context, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s,
                 COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER);
        return FAILED;
    }
    auto *reader = static_cast<COMMENDSrWriterServiceRemoteReaderRW *>(
        REDACursor_modifyReadWriteArea(it->remoteReaderCursor, nullptr));
    if (reader == nullptr) {
        logError(context, &REDA_LOG_CURSOR_GET_WR_FAILURE_s,
                 COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER);
        return FAILED;
    }
    if (reader->multicastCount == 0) {
        int32_t n = reader->unicastLocatorCount;
        if (n > COMMEND_SR_WRITER_DESTINATION_COUNT_MAX)
            n = COMMEND_SR_WRITER_DESTINATION_COUNT_MAX;
        for (int32_t i = 0; i < n; ++i) it->readerLocators[i] = reader->unicastLocators[i];
        it->readerLocatorCount = n;
        if (n == 0) {
            COMMENDSrWriterService_addRRToUnicastPendingAckList(it->writerRW, nullptr, nullptr,
                                                                nullptr, reader, 0, 0);
        }
    }
    REDACursor_finishReadWriteArea(it->remoteReaderCursor);
    return LOADED;
}

const REDAInlineListNode *firstNode(const REDAInlineList *list)
{
    return list != nullptr ? REDAInlineList_getFirst(list) : nullptr;
}

/* The first node of the walk: the first list's, else the second's (the
 * first list may be empty or absent). */
const REDAInlineListNode *walkStart(const COMMENDSrWriterServiceLocatorIterator *it)
{
    const REDAInlineListNode *n = firstNode(it->firstList);
    return n != nullptr ? n : firstNode(it->secondList);
}

/* The node after node: the first list runs into the second. */
const REDAInlineListNode *nodeAfter(const COMMENDSrWriterServiceLocatorIterator *it,
                                    const REDAInlineListNode *node)
{
    const REDAInlineListNode *n = REDAInlineListNode_getNext(node);
    if (n != nullptr) return n;
    if (node->inlineList == it->firstList) return firstNode(it->secondList);
    return nullptr;
}

/* The node after current. */
const REDAInlineListNode *followingNode(const COMMENDSrWriterServiceLocatorIterator *it)
{
    return nodeAfter(it, it->currentNode);
}

bool emptyNode(const REDAInlineListNode *node)
{
    return reinterpret_cast<const COMMENDSrWriterServiceReaderListNode *>(node)->value == nullptr;
}

const REDAWeakReference &readerOf(const REDAInlineListNode *node)
{
    return reinterpret_cast<const COMMENDSrWriterServiceReaderListNode *>(node)->reader;
}

/* Whether a listed reader before the current node (the same reader
 * named twice included) had record among the unicast records it was
 * given: readers of one participant share its destination, which is
 * delivered once. */
bool deliveredBefore(const COMMENDSrWriterServiceLocatorIterator *it,
                     const REDAWeakReference &record)
{
    for (const REDAInlineListNode *n = walkStart(it); n != nullptr && n != it->currentNode;
         n = nodeAfter(it, n)) {
        if (emptyNode(n)) continue;
        if (!REDACursor_gotoWeakReference(it->remoteReaderCursor, nullptr, &readerOf(n))) continue;
        auto *reader = static_cast<COMMENDSrWriterServiceRemoteReaderRW *>(
            REDACursor_modifyReadWriteArea(it->remoteReaderCursor, nullptr));
        if (reader == nullptr) continue;
        bool had = false;
        if (reader->multicastCount == 0) {
            for (int32_t i = 0; i < reader->unicastLocatorCount &&
                                i < COMMEND_SR_WRITER_DESTINATION_COUNT_MAX && !had;
                 ++i) {
                had = COMMENDWriterService_sameReference(reader->unicastLocators[i], record);
            }
        }
        REDACursor_finishReadWriteArea(it->remoteReaderCursor);
        if (had) return true;
    }
    return false;
}

/* Delivers readerLocators[position]. Returns: 0 (logged) when it cannot
 * be reached. */
int deliverReaderLocator(COMMENDSrWriterServiceLocatorIterator *it)
{
    if (!REDACursor_gotoWeakReference(it->locatorCursor, nullptr,
                                      &it->readerLocators[it->position])) {
        logError(NEXT, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                 COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR);
        return 0;
    }
    ++it->position;
    return 1;
}

void finish(COMMENDSrWriterServiceLocatorIterator *it, int32_t *done)
{
    it->finished = 1;
    *done = 1;
}

}  // namespace

int COMMENDSrWriterServiceLocatorIterator_initialize(
    COMMENDSrWriterServiceLocatorIterator *it, int32_t mode, const MIGRtpsGuid *readerGuid,
    REDACursor *locatorCursor, REDACursor *remoteReaderCursor,
    COMMENDSrWriterServiceWriterRW *writerRW, uint32_t writerOid, const REDAInlineList *firstList,
    const REDAInlineList *secondList)
{
    /* readerLocators is only read below readerLocatorCount: it is left
     * as it is until a reader's destinations are copied in. */
    it->mode = mode;
    it->locatorCursor = locatorCursor;
    it->position = 0;
    it->remoteReaderCursor = remoteReaderCursor;
    it->finished = 0;
    it->readerLocatorCount = 0;
    it->writerOid = writerOid;
    it->firstList = firstList;
    it->secondList = secondList;
    it->currentNode = nullptr;
    it->multicastDone = 0;
    it->writerRW = writerRW;

    if (mode == COMMEND_WRITER_ITERATOR_MODE_ONE_READER) {
        COMMENDSrWriterServiceRemoteReaderKey key;
        std::memset(&key, 0, sizeof key);
        key.writerOid = writerOid;
        if (readerGuid != nullptr) key.remoteReaderGuid = *readerGuid;
        if (readerGuid != nullptr && REDACursor_gotoKeyEqual(remoteReaderCursor, nullptr, &key)) {
            if (REDACursor_getReadOnlyAreaFnc(remoteReaderCursor) == nullptr) {
                logError(INITIALIZE, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s,
                         COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER);
                return 0;
            }
            auto *reader = static_cast<COMMENDSrWriterServiceRemoteReaderRW *>(
                REDACursor_modifyReadWriteArea(remoteReaderCursor, nullptr));
            if (reader == nullptr) {
                logError(INITIALIZE, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                         COMMEND_SR_WRITER_TABLE_NAME_REMOTE_READER);
                return 0;
            }
            const bool multicast = reader->multicastCount > 0;
            if (!multicast) {
                int32_t n = reader->unicastLocatorCount;
                if (n > COMMEND_SR_WRITER_DESTINATION_COUNT_MAX) {
                    n = COMMEND_SR_WRITER_DESTINATION_COUNT_MAX;
                }
                for (int32_t i = 0; i < n; ++i) it->readerLocators[i] = reader->unicastLocators[i];
                it->readerLocatorCount = n;
                if (n == 0) {
                    COMMENDSrWriterService_addRRToUnicastPendingAckList(writerRW, nullptr, nullptr,
                                                                        nullptr, reader, 0, 0);
                }
            }
            REDACursor_finishReadWriteArea(remoteReaderCursor);
            if (!multicast) return 1;
        }
        it->mode = COMMEND_WRITER_ITERATOR_MODE_MULTICAST;
    }

    if (it->mode == COMMEND_WRITER_ITERATOR_MODE_LISTED_READERS) {
        if (!gotoFirst(it, 1)) it->multicastDone = 1;
        it->currentNode = walkStart(it);
        if (it->currentNode == nullptr) {
            if (it->multicastDone) it->finished = 1;
            return 1;
        }
        if (emptyNode(it->currentNode)) return 1;
        return loadReader(it, readerOf(it->currentNode), INITIALIZE) == LOADED ? 1 : 0;
    }

    /* Modes 1 and 3. */
    if (!gotoFirst(it, it->mode == COMMEND_WRITER_ITERATOR_MODE_ALL ? 0 : 1)) it->finished = 1;
    return 1;
}

namespace {

/* next for the walks over one reader's or the listed readers' locators
 * (modes 0 and 2, used by directed writes): out of line, so the walk over
 * all destinations of the usual write runs straight. */
__attribute__((noinline)) int nextOfReaders(COMMENDSrWriterServiceLocatorIterator *it,
                                            int32_t *done)
{
    if (it->mode == COMMEND_WRITER_ITERATOR_MODE_ONE_READER) {
        if (it->position < it->readerLocatorCount) return deliverReaderLocator(it);
        it->mode = COMMEND_WRITER_ITERATOR_MODE_MULTICAST;
        if (!gotoFirst(it, 1)) {
            finish(it, done);
            return 1;
        }
        it->position = 1;
        return 1;
    }

    /* Mode 2. */
    if (!it->multicastDone) {
        if (it->position > 0 && !REDACursor_gotoNextFnc(it->locatorCursor)) {
            it->multicastDone = 1;
            it->position = 0;
        } else if (ofWriter(it)) {
            ++it->position;
            return 1;
        } else {
            it->multicastDone = 1;
            it->position = 0;
        }
    }
    if (it->currentNode == nullptr) {
        finish(it, done);
        return 1;
    }
    for (;;) {
        while (it->position < it->readerLocatorCount) {
            if (!deliveredBefore(it, it->readerLocators[it->position])) {
                return deliverReaderLocator(it);
            }
            ++it->position;
        }
        it->currentNode = followingNode(it);
        if (it->currentNode == nullptr) {
            finish(it, done);
            return 1;
        }
        if (emptyNode(it->currentNode)) continue;
        if (loadReader(it, readerOf(it->currentNode), NEXT) != LOADED) return 0;
        it->position = 0;
    }
}

}  // namespace

JIX_HOT int COMMENDSrWriterServiceLocatorIterator_next(COMMENDSrWriterServiceLocatorIterator *it,
                                                       int32_t *done)
{
    if (it->finished) {
        *done = 1;
        return 1;
    }
    *done = 0;

    if (JIX_UNLIKELY(it->mode == COMMEND_WRITER_ITERATOR_MODE_ONE_READER ||
                     it->mode == COMMEND_WRITER_ITERATOR_MODE_LISTED_READERS)) {
        return nextOfReaders(it, done);
    }

    /* Modes 1 and 3. */
    if (it->position > 0 && !REDACursor_gotoNextFnc(it->locatorCursor)) {
        finish(it, done);
        return 1;
    }
    if (!ofWriter(it)) {
        finish(it, done);
        return 1;
    }
    ++it->position;
    return 1;
}
