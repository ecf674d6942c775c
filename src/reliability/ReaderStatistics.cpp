/* COMMEND reader statistics over a reader service's two tables. A get that
 * clears reads and clears in one modification of the read-write area, so
 * no increment of a receive thread falls between them. */
#include "reliability/ReaderStatistics.h"

#include "reliability/CommendLog.h"

#include "datastruct/CursorFrame.h"
#include "datastruct/RedaLog.h"

#include <cstdio>
#include <cstring>

namespace {

/* The key of a remote-writer record: the reader's object id, then the
 * writer's GUID words. */
struct WriterKey {
    // The object id leads the key so that, with keys ordered word by word, the records of one
    // reader stand next to each other. The range walk in matched depends on this order.
    uint32_t readerOid;
    MIGRtpsGuid guid;
};

// Tells local and matched which way to copy. For SET the block argument is the source, for the
// other two it is the destination, which is why it is passed as a non-const pointer.
enum class Direction { GET, GET_AND_CLEAR, SET };

/* The log context "<service prefix><operation>", built in place: the
 * statistics calls run on every status read and take no memory. A name
 * past the buffer is cut, which only shortens the log line. */
struct Context {
    char text[96];
    Context(const COMMENDReaderStatisticsTables *t, const char *op)
    {
        std::snprintf(text, sizeof text, "%s%s", t->contextPrefix, op);
    }
    const char *c_str() const { return text; }
};

// Treats the block as an array of pairs, which holds only while the struct consists of nothing but
// pairs. A counter added to it needs this bound raised as well, or its change would not be
// cleared. The running totals stay.
void clearLocal(COMMENDLocalReaderStatistics *s)
{
    COMMENDStatisticsPair *p = reinterpret_cast<COMMENDStatisticsPair *>(s);
    for (int i = 0; i < 15; ++i) p[i].change = 0;
}

void clearMatched(COMMENDMatchedPublicationStatistics *s)
{
    COMMENDStatisticsPair *p = reinterpret_cast<COMMENDStatisticsPair *>(s);
    // The bound stops at the last pair: 13 pairs of 16 bytes cover 208 of the 240 bytes. The
    // remaining 32 bytes hold the sequence numbers and the uncommitted count, which have no change
    // to clear.
    for (int i = 0; i < 13; ++i) p[i].change = 0;
}

int local(const COMMENDReaderStatisticsTables *t, void *block, const REDAWeakReference *reader,
          Direction d, const char *op, REDAWorker *worker)
{
    // Declared ahead of the frame so that it is destroyed after it, because the frame is given a
    // pointer into this buffer.
    const Context context(t, op);
    const REDACursorFrameLogger logger = {COMMENDLog_logFrameLine, t->submodule};
    REDACursorFrameOf<1> frame(&logger, context.c_str(), worker);
    REDACursor *cursor = frame.start(t->readerCursor, t->readerTableName);
    if (cursor == nullptr) return 0;
    int ok = 0;
    // The null test comes first, so a null reference never reaches the cursor and is reported just
    // like a stale one.
    if (reader == nullptr || !REDACursor_gotoWeakReference(cursor, nullptr, reader)) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, t->submodule, context.c_str(),
                              &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, t->readerTableName);
    } else {
        // Even a plain GET opens the area for modification, so the copy and the optional clear run
        // under one and the same access.
        void *rw = REDACursor_modifyReadWriteArea(cursor, nullptr);
        if (rw == nullptr) {
            COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, t->submodule, context.c_str(),
                                  &JIX_LOG_ANY_FAILURE_s, t->localAreaFailureText);
        } else {
            auto *stats = *static_cast<COMMENDLocalReaderStatistics **>(rw);
            if (d == Direction::SET) {
                std::memcpy(stats, block, sizeof *stats);
            } else {
                // The copy must precede the clear. A pair of value 107 and change 7 reaches the
                // caller as 107 and 7, and stays in the record as 107 and 0.
                std::memcpy(block, stats, sizeof *stats);
                if (d == Direction::GET_AND_CLEAR) clearLocal(stats);
            }
            REDACursor_finishReadWriteArea(cursor);
            ok = 1;
        }
    }
    return ok;
}

// Looks up the reader for its object id, then searches that reader's range of the remote-writer
// table for the GUID. Unlike local, it returns 0 without adding a message of its own when the
// reader reference leads nowhere.
int matched(const COMMENDReaderStatisticsTables *t, void *block, const MIGRtpsGuid *guid,
            const REDAWeakReference *reader, Direction d, const char *op, REDAWorker *worker)
{
    const Context context(t, op);
    const char *ctx = context.c_str();
    const REDACursorFrameLogger logger = {COMMENDLog_logFrameLine, t->submodule};
    REDACursorFrameOf<2> frame(&logger, ctx, worker);
    REDACursor *readers = frame.start(t->readerCursor, t->readerTableName);
    if (readers == nullptr) return 0;
    if (reader == nullptr || guid == nullptr ||
        !frame.gotoReference(readers, reader, t->readerTableName, 0)) {
        return 0; /* a destroyed reader: no message */
    }
    const uint32_t *key = static_cast<const uint32_t *>(REDACursor_getKeyFnc(readers));
    if (key == nullptr) {
        return frame.fail(JIX_LOG_BIT_EXCEPTION, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                          t->readerTableName);
    }
    const uint32_t oid = *key;
    REDACursor *writers = frame.start(t->remoteWriterCursor, t->remoteWriterTableName);
    if (writers == nullptr) return 0;
    // Success is the starting value: if the walk ends without finding the writer, the result is 1
    // and block has not been touched.
    int ok = 1;
    // An all-zero GUID is the smallest possible one, so this key sorts at or before each record of
    // the reader.
    const WriterKey first = {oid, {0, 0, 0, 0}};
    // With keys (5,a), (7,b), (7,c), (9,d) and object id 7, the search lands on (7,b), goes on to
    // (7,c) and ends at (9,d).
    for (int at = REDACursor_gotoKeyLargerOrEqual(writers, nullptr, &first); at;
         at = REDACursor_gotoNextFnc(writers)) {
        const auto *k = static_cast<const WriterKey *>(REDACursor_getKeyFnc(writers));
        if (k->readerOid != oid) break;
        if (MIGRtpsGuid_compare(&k->guid, guid) != 0) continue;
        void *rw = REDACursor_modifyReadWriteArea(writers, nullptr);
        if (rw == nullptr) {
            if (d == Direction::SET) {
                COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, t->submodule, ctx,
                                      &JIX_LOG_ANY_FAILURE_s, t->localAreaFailureText);
            } else {
                COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, t->submodule, ctx,
                                      &REDA_LOG_CURSOR_MODIFY_FAILURE_s, t->remoteWriterTableName);
            }
            ok = 0;
            break;
        }
        auto *stats = *static_cast<COMMENDMatchedPublicationStatistics **>(rw);
        if (d == Direction::SET) {
            std::memcpy(stats, block, sizeof *stats);
        } else {
            std::memcpy(block, stats, sizeof *stats);
            if (d == Direction::GET_AND_CLEAR) clearMatched(stats);
        }
        REDACursor_finishReadWriteArea(writers);
        // Reader id and GUID together form the whole key, so no second record can match.
        break;
    }
    return ok;
}

}  // namespace

int COMMENDReaderStatistics_getLocal(const COMMENDReaderStatisticsTables *tables,
                                     COMMENDLocalReaderStatistics *out,
                                     const REDAWeakReference *reader, int clearChanges,
                                     REDAWorker *worker)
{
    // The block is received in a local copy and handed over only on success, which keeps out
    // unchanged when local fails.
    COMMENDLocalReaderStatistics copy;
    if (!local(tables, &copy, reader, clearChanges ? Direction::GET_AND_CLEAR : Direction::GET,
               "getLocalReaderStatistics", worker)) {
        return 0;
    }
    *out = copy;
    return 1;
}

int COMMENDReaderStatistics_setLocal(const COMMENDReaderStatisticsTables *tables,
                                     const COMMENDLocalReaderStatistics *in,
                                     const REDAWeakReference *reader, REDAWorker *worker)
{
    // local takes a writable block for all directions, so the const input is copied first. The
    // caller's memory is then not read while the record is held.
    COMMENDLocalReaderStatistics copy = *in;
    return local(tables, &copy, reader, Direction::SET, "setLocalReaderStatistics", worker);
}

int COMMENDReaderStatistics_getMatched(const COMMENDReaderStatisticsTables *tables,
                                       COMMENDMatchedPublicationStatistics *out,
                                       const MIGRtpsGuid *writerGuid,
                                       const REDAWeakReference *reader, int clearChanges,
                                       REDAWorker *worker)
{
    // Here out is passed directly. An unmatched writer also returns 1, with nothing copied, so a
    // local copy would hand uninitialised bytes to the caller. A caller that must tell the two
    // cases apart has to preset out.
    return matched(tables, out, writerGuid, reader,
                   clearChanges ? Direction::GET_AND_CLEAR : Direction::GET,
                   "getMatchedPublicationStatistics", worker);
}

int COMMENDReaderStatistics_setMatched(const COMMENDReaderStatisticsTables *tables,
                                       const COMMENDMatchedPublicationStatistics *in,
                                       const MIGRtpsGuid *writerGuid,
                                       const REDAWeakReference *reader, REDAWorker *worker)
{
    COMMENDMatchedPublicationStatistics copy = *in;
    return matched(tables, &copy, writerGuid, reader, Direction::SET,
                   "setMatchedPublicationStatistics", worker);
}
