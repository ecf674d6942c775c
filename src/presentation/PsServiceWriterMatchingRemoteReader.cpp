/* PsServiceWriterMatchingRemoteReader: the walk over the local writers
 * matched with a remote reader (PsServiceWriterMatchingRemoteReader.h).
 *
 * Design notes.
 * 1. The match table hashes its key {remote reader GUID, local writer
 *    object id} on the GUID's four words and orders each bucket by the
 *    key: the reader's matches are one run, reached with the first key at
 *    least {GUID, 0} and left at the first other GUID, instead of a walk
 *    over the whole table.
 * 2. A match qualifies when it is established (state 1), compatible, and
 *    has no remote crypto handle or is crypto-ready. Its read-write area
 *    (the writer's group area) is entered only while this is tested, so
 *    the caller may open the writer's record through the writer cursor
 *    between steps.
 * 3. The cursors are on the iterator's frame (the match cursor below the
 *    writer cursor) and are finished from the top down. */
#include "presentation/PsServiceWriterMatchingRemoteReader.h"

#include "presentation/PsServiceIterator.h"

#include "datastruct/Cursor.h"
#include "platform/Log.h"


namespace {

constexpr const char *CONTEXT = "PRESPsServiceWriterMatchingRemoteReaderIterator_findNext";
constexpr const char *START_CONTEXT = "PRESPsService_getWriterMatchingRemoteReaderIterator";
constexpr int MATCH_SLOT = PRES_PS_SERVICE_MATCH_CURSOR_COUNT - 1;
constexpr int WRITER_SLOT = PRES_PS_SERVICE_ITERATOR_SLOT;

bool qualifies(const PRESPsServiceMatchingRW &rw)
{
    return rw.state == PRES_PS_SERVICE_MATCH_STATE_ESTABLISHED && rw.compatible != 0 &&
           (rw.remoteCryptoHandle == nullptr || rw.cryptoReady != 0);
}

/* Moves the match cursor to the reader's next record. Returns: false at
 * the end of the reader's run (design note 1), the cursor no longer
 * positioned. */
bool nextOfReader(PRESPsServiceWriterMatchingRemoteReaderIterator *it)
{
    REDACursor *c = it->frame.at(0);
    bool found;
    if (!it->positioned) {
        const PRESPsServiceMatchKey start = {it->remoteReaderGuid, 0};
        found = REDACursor_gotoKeyLargerOrEqual(c, nullptr, &start) != 0;
        it->positioned = 1;
    } else {
        found = REDACursor_gotoNextFnc(c) != 0;
    }
    const auto *key = found ? static_cast<const PRESPsServiceMatchKey *>(REDACursor_getKeyFnc(c))
                            : nullptr;
    if (key == nullptr || MIGRtpsGuid_compare(&key->remoteGuid, &it->remoteReaderGuid) != 0) {
        it->positioned = 0;
        return false;
    }
    return true;
}

}  // namespace

PRESPsServiceWriterMatchingRemoteReaderIterator::PRESPsServiceWriterMatchingRemoteReaderIterator(
    REDAWorker *worker)
    : frame(&PRES_PS_SERVICE_FRAME_LOGGER, START_CONTEXT, worker)
{
}

int PRESPsService_getWriterMatchingRemoteReaderIterator(
    PRESPsService *service, PRESPsServiceWriterMatchingRemoteReaderIterator *it,
    const MIGRtpsGuid *remoteReaderGuid, REDAWorker *worker)
{
    PRESPsServiceWriterMatchingRemoteReaderIterator_finish(it);
    it->remoteReaderGuid = MIGRtpsGuid{};
    if (service == nullptr || remoteReaderGuid == nullptr) {
        PRESPsService_logError(START_CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    JIX_INVARIANT(worker == it->frame.worker());
    /* a refused start leaves nothing started */
    if (it->frame.start(service->writerReaderMatchCursor[MATCH_SLOT],
                        PRES_PS_SERVICE_TABLE_NAME_WRR) == nullptr ||
        it->frame.start(service->writerCursor[WRITER_SLOT], PRES_PS_SERVICE_TABLE_NAME_WRITER) ==
            nullptr) {
        it->frame.finish();
        return 0;
    }
    it->writerCursor = it->frame.at(1);
    it->remoteReaderGuid = *remoteReaderGuid;
    return 1;
}

int PRESPsServiceWriterMatchingRemoteReaderIterator_findNext(
    PRESPsServiceWriterMatchingRemoteReaderIterator *it, REDAWorker *)
{
    if (it->frame.depth() < PRES_PS_SERVICE_WRITER_MATCHING_REMOTE_READER_DEPTH) return 0;
    REDACursor *match = it->frame.at(0);
    while (nextOfReader(it)) {
        const auto *ro =
            static_cast<const PRESPsServiceMatchingRO *>(REDACursor_getReadOnlyAreaFnc(match));
        if (ro == nullptr) {
            PRESPsService_logError(CONTEXT, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s,
                                   PRES_PS_SERVICE_TABLE_NAME_WRR);
            return 0;
        }
        if (!REDACursor_gotoWeakReference(it->writerCursor, nullptr, &ro->localEndpoint)) {
            PRESPsService_logError(CONTEXT, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                                   PRES_PS_SERVICE_TABLE_NAME_WRITER);
            return 0;
        }
        const PRESPsServiceMatchingRW *rw =
            PRESPsServiceWriterMatchingRemoteReaderIterator_getCurrentRW(match);
        if (rw == nullptr) return 0;
        const bool ready = qualifies(*rw);
        REDACursor_finishReadWriteArea(match);
        if (ready) return 1;
    }
    return 0;
}

REDACursor *PRESPsServiceWriterMatchingRemoteReaderIterator_getWriterCursor(
    PRESPsServiceWriterMatchingRemoteReaderIterator *it)
{
    return it->writerCursor;
}

PRESPsServiceMatchingRW *PRESPsServiceWriterMatchingRemoteReaderIterator_getCurrentRW(
    REDACursor *matchCursor)
{
    auto *rw = static_cast<PRESPsServiceMatchingRW *>(
        REDACursor_modifyReadWriteArea(matchCursor, nullptr));
    if (rw == nullptr) PRESPsService_logError(CONTEXT, &JIX_LOG_GET_FAILURE_s, "current RW");
    return rw;
}

int PRESPsServiceWriterMatchingRemoteReaderIterator_finish(
    PRESPsServiceWriterMatchingRemoteReaderIterator *it)
{
    it->frame.finish();
    it->writerCursor = nullptr;
    it->positioned = 0;
    return 0;
}
