/* Designated encapsulation of the reliable writer's destinations. */
#include "reliability/SrWriterImpl.h"

#include "reliability/BeWriterService.h"
#include "reliability/CommendLog.h"
#include "reliability/Orderings.h"

#include "platform/Log.h"

#include <cstring>

namespace {

constexpr int SUBMODULE = COMMEND_SUBMODULE_MASK_RELIABLE_WRITER;
const char *const LOCATOR_TABLE = COMMEND_SR_WRITER_TABLE_NAME_WRITER_LOCATOR;
const char *const WRL_TABLE = COMMEND_SR_WRITER_TABLE_NAME_WRITER_READER_LOCATOR;

// Fixes the level to exception and the submodule to the reliable writer, so callers here supply
// just the context, the message and one argument.
void logError(const char *context, const JIXLogMessageRecord *message, const char *argument)
{
    COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context, message, argument);
}

// Compares plugin pointers by identity; an empty list yields false.
bool contains(void *const *plugins, int32_t count, const void *plugin)
{
    for (int32_t i = 0; i < count; ++i) {
        if (plugins[i] == plugin) return true;
    }
    return false;
}

/* The writer allows id on one of the reader's plugins. */
bool allowed(const COMMENDSrWriterServiceWriterRO *ro, uint16_t id,
             const COMMENDSrWriterServicePluginList *plugins)
{
    // Each entry pairs one plugin with the encapsulation ids the writer permits on it. An entry
    // that lists the id but belongs to a plugin the reader does not use decides nothing, and the
    // search goes on with the next entry.
    for (int32_t t = 0; t < ro->transportEncapsulationCount; ++t) {
        COMMENDBeWriterServiceTransportEncapsulation entry;
        std::memcpy(&entry, &ro->transportEncapsulations[t], sizeof entry);
        bool listed = false;
        for (int32_t k = 0; k < entry.count && k < 10 && !listed; ++k) {
            listed = entry.encapsulations[k] == id;
        }
        if (!listed) continue;
        for (int32_t p = 0; p < plugins->count; ++p) {
            // The entry holds its plugin as a 64-bit integer, so the pointer is widened to the
            // same type before the comparison.
            if (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(plugins->plugins[p])) ==
                entry.plugin) {
                return true;
            }
        }
    }
    return false;
}

bool lists(const JIXNetioLocator *locator, uint16_t id)
{
    for (uint32_t i = 0; i < locator->encapsulationCount; ++i) {
        if (locator->encapsulations[i] == id) return true;
    }
    return false;
}

/* The vote among the readers of the destination already taking its
 * designated encapsulation. Returns: true with *winner and *votes. */
bool vote(uint32_t writerOid, const REDAWeakReference *locatorWR, const JIXNetioLocator *locator,
          const COMMENDSrWriterServicePluginList *plugins, int32_t count, REDACursor *wrl,
          uint16_t *winner, int32_t *votes)
{
    // One row per encapsulation the new reader's locator offers, in the locator's order. A struck
    // row is out for the rest of the vote, whatever votes it has gathered.
    struct Candidate {
        uint16_t id;
        int32_t votes;
        bool struck;
    } candidates[JIX_NETIO_LOCATOR_ENCAPSULATION_COUNT_MAX];
    int32_t n = 0;
    for (uint32_t i = 0;
         i < locator->encapsulationCount && n < JIX_NETIO_LOCATOR_ENCAPSULATION_COUNT_MAX; ++i) {
        // Starts at 1, which is the new reader's own vote; its record is not yet marked as a user
        // of the designated encapsulation when the vote runs for a new destination.
        candidates[n++] = Candidate{locator->encapsulations[i], 1, false};
    }
    COMMENDWriterServiceWriterReaderLocatorKey from;
    // Clears the whole key, padding included, before the fields are set.
    std::memset(&from, 0, sizeof from);
    from.writerOid = writerOid;
    /* The smallest references: before every record of the writer. */
    from.remoteReaderWR = REDA_WEAK_REFERENCE_LOWEST;
    from.locatorWR = REDA_WEAK_REFERENCE_LOWEST;
    // Walks the writer's records in key order. This relies on writerOid sorting first: the lowest
    // references place the cursor at the start of the writer's range, and the first other
    // writerOid ends it.
    for (int at = REDACursor_gotoKeyLargerOrEqual(wrl, nullptr, &from); at;
         at = REDACursor_gotoNextFnc(wrl)) {
        const auto *key = static_cast<const COMMENDWriterServiceWriterReaderLocatorKey *>(
            REDACursor_getKeyFnc(wrl));
        if (key->writerOid != writerOid) break;
        // Records of other destinations are mixed into the range, so they are skipped and do not
        // end the walk.
        if (!COMMENDWriterService_sameReference(key->locatorWR, *locatorWR)) continue;
        // Reads into a local copy, so no area of this cursor has to be finished before the walk
        // moves on.
        COMMENDSrWriterServiceWriterReaderLocatorRW copy;
        if (!REDACursor_copyReadWriteArea(wrl, nullptr, &copy, static_cast<int>(sizeof copy), 0,
                                          0)) {
            continue;
        }
        const COMMENDSrWriterServiceWriterReaderLocatorRW *rw = &copy;
        // Readers that do not use the designated encapsulation have no say: they neither vote nor
        // strike.
        if (!rw->useDesignatedEncapsulation) continue;
        // One plugin in common with the new reader is enough. Without any, this record strikes
        // every candidate still standing.
        bool shared = false;
        for (int32_t p = 0; p < rw->pluginCount && !shared; ++p) {
            shared = contains(plugins->plugins, plugins->count, rw->plugins[p]);
        }
        for (int32_t c = 0; c < n; ++c) {
            if (candidates[c].struck) continue;
            bool listed = false;
            for (int32_t e = 0; e < rw->encapsulationCount && !listed; ++e) {
                listed = rw->encapsulations[e] == candidates[c].id;
            }
            // The vote must be unanimous: a single user that does not list the id rules it out,
            // because one encapsulation serves all users of the destination.
            if (listed && shared) {
                ++candidates[c].votes;
            } else {
                candidates[c].struck = true;
            }
        }
    }
    for (int32_t c = 0; c < n; ++c) {
        // The votes must exceed the current user count, so every counted user and the new reader
        // agree. With count 2 and two users listing the id over a shared plugin, the votes go 1,
        // 2, 3, and 3 > 2 wins; with one such user they stop at 2 and fail. Among several winners
        // the first in the locator's order is taken.
        if (!candidates[c].struck && candidates[c].votes > count) {
            *winner = candidates[c].id;
            *votes = candidates[c].votes;
            return true;
        }
    }
    return false;
}

// Shared body of the unicast and multicast entry points. It settles the destination's
// encapsulation in the writer-locator record, then marks the reader's own record as using it. A
// result of 1 does not prove a choice was made: when none fits, both outputs stay unwritten, so
// the caller must preset them.
int calculate(uint16_t *encapsulationOut, int32_t *indexOut, uint32_t writerOid,
              const COMMENDSrWriterServiceWriterRO *writerRO,
              COMMENDSrWriterServiceWriterRW *writerRW, const MIGRtpsGuid *readerGuid,
              const REDAWeakReference *locatorWR, const JIXNetioLocator *locator,
              COMMENDSrWriterServicePluginList *plugins, REDACursor *readerCursor,
              REDACursor *locatorCursor, REDACursor *wrl, bool unicast, const char *context,
              REDAWorker *worker, REDAWorker *listenerWorker)
{
    REDAWeakReference readerWR = REDA_WEAK_REFERENCE_INVALID;
    // The reader cursor must already stand on the reader; its reference becomes part of the record
    // key below.
    if (!REDACursor_getWeakReference(readerCursor, nullptr, &readerWR)) {
        logError(context, &JIX_LOG_ANY_FAILURE_s, "get recordWR failed");
        return 0;
    }
    // Unicast asserts the writer-reader-locator record here. For multicast it must exist before
    // the call, or the lookup by key further down fails.
    if (unicast && !COMMENDSrWriterService_assertReaderWriterMulticastLocator(
                       writerOid, writerRO, plugins, locator, &readerWR, locatorWR, wrl, worker)) {
        return 0;
    }
    // This area stays open across the vote and the listener call, so each return from here on has
    // to finish it.
    auto *rw = static_cast<COMMENDWriterServiceLocatorRW *>(COMMENDSrWriterService_openRecordArea(
        locatorCursor, locatorWR, JIX_LOG_BIT_EXCEPTION, JIX_LOG_BIT_EXCEPTION, LOCATOR_TABLE,
        context, nullptr));
    if (rw == nullptr) return 0;
    bool chosen = false;
    if (rw->designatedEncapsulation == COMMEND_SR_WRITER_NO_ENCAPSULATION) {
        // No designation yet: the first id in the locator's order that the writer allows on one of
        // the reader's plugins is taken.
        for (uint32_t i = 0; i < locator->encapsulationCount && !chosen; ++i) {
            if (allowed(writerRO, locator->encapsulations[i], plugins)) {
                rw->designatedEncapsulation = locator->encapsulations[i];
                ++rw->designatedEncapsulationCount;
                chosen = true;
            }
        }
    } else if (lists(locator, rw->designatedEncapsulation)) {
        // The reader can take the current designation, so it just joins the users, for example 2
        // becomes 3.
        ++rw->designatedEncapsulationCount;
        chosen = true;
    } else {
        uint16_t winner = COMMEND_SR_WRITER_NO_ENCAPSULATION;
        int32_t votes = 0;
        if (vote(writerOid, locatorWR, locator, plugins, rw->designatedEncapsulationCount, wrl,
                 &winner, &votes)) {
            rw->designatedEncapsulation = winner;
            // Assigned, not incremented, because the votes already include the new reader: 2 users
            // plus this one give 3.
            rw->designatedEncapsulationCount = votes;
            chosen = true;
        }
    }
    // Nothing was changed in the locator record on this path, so the existing users keep their
    // designation. A listener that returns 0 is logged and does not fail the call.
    if (!chosen) {
        const COMMENDWriterSampleListener *l = writerRW->sampleListener;
        if (l != nullptr && l->onDestinationUnreachable != nullptr &&
            !l->onDestinationUnreachable(l, &writerRO->writerHandle, readerGuid, locator,
                                         listenerWorker)) {
            logError(context, &JIX_LOG_ANY_FAILURE_s, "onDestinationUnreachable");
        }
        REDACursor_finishReadWriteArea(locatorCursor);
        return 1;
    }
    const uint16_t designated = rw->designatedEncapsulation;
    COMMENDWriterServiceWriterReaderLocatorKey key;
    std::memset(&key, 0, sizeof key);
    key.writerOid = writerOid;
    key.remoteReaderWR = readerWR;
    key.locatorWR = *locatorWR;
    // The vote may have left this cursor on another record, so it is positioned again by the full
    // key.
    auto *mine = REDACursor_gotoKeyEqual(wrl, nullptr, &key)
                     ? static_cast<COMMENDSrWriterServiceWriterReaderLocatorRW *>(
                           REDACursor_modifyReadWriteArea(wrl, nullptr))
                     : nullptr;
    if (mine == nullptr) {
        logError(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, WRL_TABLE);
        REDACursor_finishReadWriteArea(locatorCursor);
        return 0;
    }
    // Set after the vote, and from now on this reader counts in later votes on the destination.
    mine->useDesignatedEncapsulation = 1;
    REDACursor_finishReadWriteArea(wrl);
    // Position of the designated id in the writer's own encapsulation list, first match; it stays
    // 0 if no entry matches.
    int32_t index = 0;
    for (int32_t i = 0; i < writerRO->encapsulationCount; ++i) {
        if (writerRO->encapsulations[i].encapsulationId == designated) {
            index = i;
            break;
        }
    }
    *encapsulationOut = designated;
    *indexOut = index;
    REDACursor_finishReadWriteArea(locatorCursor);
    return 1;
}

}  // namespace

int COMMENDSrWriterService_calculateDesignatedEncapsulationUnicast(
    uint16_t *encapsulationOut, int32_t *indexOut, uint32_t writerOid,
    const COMMENDSrWriterServiceWriterRO *writerRO, COMMENDSrWriterServiceWriterRW *writerRW,
    const MIGRtpsGuid *remoteReaderGuid, const REDAWeakReference *locatorWR,
    const JIXNetioLocator *locator, COMMENDSrWriterServicePluginList *plugins,
    REDACursor *remoteReaderCursor, REDACursor *locatorCursor,
    REDACursor *writerReaderLocatorCursor, REDAWorker *worker, REDAWorker *listenerWorker)
{
    // Unicast passes true so that the record is asserted first, and the listener is called with
    // its own worker.
    return calculate(
        encapsulationOut, indexOut, writerOid, writerRO, writerRW, remoteReaderGuid, locatorWR,
        locator, plugins, remoteReaderCursor, locatorCursor, writerReaderLocatorCursor, true,
        "COMMENDSrWriterService_calculateDesignatedEncapsulationUnicast", worker, listenerWorker);
}

int COMMENDSrWriterService_calculateDesignatedEncapsulationMulticast(
    uint16_t *encapsulationOut, int32_t *indexOut, uint32_t writerOid,
    const COMMENDSrWriterServiceWriterRO *writerRO, COMMENDSrWriterServiceWriterRW *writerRW,
    const MIGRtpsGuid *remoteReaderGuid, const REDAWeakReference *locatorWR,
    const JIXNetioLocator *locator, COMMENDSrWriterServicePluginList *plugins,
    REDACursor *remoteReaderCursor, REDACursor *locatorCursor,
    REDACursor *writerReaderLocatorCursor, REDAWorker *worker)
{
    // Multicast has no separate listener worker: the calling worker serves both roles.
    return calculate(
        encapsulationOut, indexOut, writerOid, writerRO, writerRW, remoteReaderGuid, locatorWR,
        locator, plugins, remoteReaderCursor, locatorCursor, writerReaderLocatorCursor, false,
        "COMMENDSrWriterService_calculateDesignatedEncapsulationMulticast", worker, worker);
}
