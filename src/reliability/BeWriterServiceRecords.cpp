/* The best-effort writer service's shared helpers: the table names, the
 * writer lookup on a cursor frame, the walks over one writer's records, the
 * encapsulation search, the DATA and fragment adders and the release of a
 * group's and a reader's parts. The lowest file of the best-effort writer: every other
 * file of the service calls it, and it calls none of them. */
#include "reliability/BeWriterServiceImpl.h"

#include "event/JobDispatcher.h"
#include "netio/Configurator.h"
#include "netio/Sender.h"

#include "datastruct/Database.h"
#include "datastruct/String.h"
#include "platform/Heap.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

// Finds a writer's records and takes them apart again. Callers pass in a cursor frame, get the
// writer's record from it, then step through that writer's run in another table with a first/next
// pair that compares the leading word of each key. The key builders decide where a group record
// sits in its run and carry the size limit that the write later tests. The release helpers hand
// back what a record holds (agents, nodes, plug-in buffers, destinations) and clear the fields
// that named it.
const char *const COMMEND_BEW_WRITER_TABLE_NAME = "bew writer";
const char *const COMMEND_BEW_REMOTE_READER_TABLE_NAME = "bew remote reader";
const char *const COMMEND_BEW_GROUP_TABLE_NAME = "bew group";
const char *const COMMEND_BEW_WRITER_READER_GROUP_TABLE_NAME = "bew writer reader group";

namespace jix_bew {

// Indexed by the same table constants the callers use for logging and for starting cursors, so the
// order here must match those constants.
const char *const TABLE_NAMES[4] = {
    COMMEND_BEW_WRITER_TABLE_NAME, COMMEND_BEW_REMOTE_READER_TABLE_NAME,
    COMMEND_BEW_GROUP_TABLE_NAME, COMMEND_BEW_WRITER_READER_GROUP_TABLE_NAME};

// The cursor is started in the caller's frame, not in one of its own, so the caller can go on
// using it after the return. A silent call mutes only the lookup of the reference, by passing a
// log mask of 0.
REDACursor *gotoLocalWriter(COMMENDBeWriterService *service, REDACursorFrame &stack,
                            const REDAWeakReference *writer, bool silent)
{
    REDACursor *writers = stack.start(service->writerCursor[0], TABLE_NAMES[WRITER]);
    if (writers == nullptr || !stack.gotoReference(writers, writer, TABLE_NAMES[WRITER],
                                                   silent ? 0 : JIX_LOG_BIT_EXCEPTION)) {
        return nullptr;
    }
    return writers;
}

// Asks the sender for the largest message this one destination can take and stores it in the key.
// When the query fails, keyOut is left as it was.
int groupKeyOf(COMMENDBeWriterService *service, COMMENDWriterGroupKey *keyOut, uint32_t writerOid,
               const REDAWeakReference &destination, int32_t kind, const char *context,
               REDAWorker *worker)
{
    int32_t sizeMax = 0;
    int32_t gatherMax = 0;
    if (!JIXNetioSender_queryLeastCommonCapability(service->facade->sender, &sizeMax, &gatherMax,
                                                   nullptr, &destination, 1, worker)) {
        BEW_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "determine max message size");
        return 0;
    }
    std::memset(keyOut, 0, sizeof *keyOut);
    keyOut->writerOid = writerOid;
    // The write compares overhead plus serialized length with this number. With an overhead of 512
    // and a limit of 1400, a length of 888 still goes whole and 889 goes in fragments.
    keyOut->reserved = sizeMax;
    keyOut->destinationWR = destination;
    keyOut->kind = kind;
    return 1;
}

// Key of the record that stands for the writer itself and has no destination. The write and the
// liveliness walk go to that record and step forward from it, so a group that sorted ahead of this
// key would never be visited.
COMMENDWriterGroupKey ownGroupKey(uint32_t writerOid)
{
    COMMENDWriterGroupKey key;
    std::memset(&key, 0, sizeof key);
    key.writerOid = writerOid;
    key.reserved = -1;
    key.destinationWR = noReference();
    key.kind = COMMEND_WRITER_GROUP_KIND_DESTINATION;
    return key;
}

namespace {

// Works for any table whose key begins with the writer's object id; a key laid out otherwise would
// break both walk functions below.
uint32_t firstWord(REDACursor *cursor)
{
    uint32_t oid;
    std::memcpy(&oid, REDACursor_getKeyFnc(cursor), sizeof oid);
    return oid;
}

}  // namespace

// The search stops at the first key not below the given one, which may be another writer's:
// looking for writer 5 and landing on 7 returns 0, with the cursor left on 7's record.
int gotoFirstOfWriter(REDACursor *cursor, const void *key, uint32_t writerOid)
{
    if (!REDACursor_gotoKeyLargerOrEqual(cursor, nullptr, key)) return 0;
    return firstWord(cursor) == writerOid;
}

int gotoNextOfWriter(REDACursor *cursor, uint32_t writerOid)
{
    /* Every table hashes only the writer's object id (BeWriterService.cpp,
     * design note 1): the writer's records all lie in one bucket, so its
     * walk ends with that bucket and the buckets after it (other writers'
     * records, or empty ones) are not searched. */
    if (!REDACursor_gotoNextInBucketFnc(cursor)) return 0;
    // Two writers can hash to the same bucket, so staying in the bucket does not prove the record
    // is still this writer's.
    return firstWord(cursor) == writerOid;
}

// A reader with a usable multicast destination is reached by multicast alone, even if it has
// unicast ones too. The result points into the reader's own arrays and holds only as long as they
// do.
ReaderDestinations destinationsOf(const COMMENDBeWriterServiceRemoteReaderRW *reader)
{
    ReaderDestinations d;
    // The first entry decides for the whole list; the later ones are passed on unchecked.
    if (reader->multicastDestinationCount > 0 && isValid(reader->multicastDestinations[0])) {
        d.destinations = reader->multicastDestinations;
        d.count = reader->multicastDestinationCount;
        d.kind = COMMEND_WRITER_GROUP_KIND_MULTICAST;
    } else {
        d.destinations = reader->unicastDestinations;
        d.count = reader->unicastDestinationCount;
        d.kind = COMMEND_WRITER_GROUP_KIND_DESTINATION;
    }
    return d;
}

// The zeroing has to come first, as it would wipe the markers set after it.
void resetReaderStatus(COMMENDMatchedSubscriptionStatistics *s)
{
    std::memset(s, 0, sizeof *s);
    const REDASequenceNumber unknown = REDA_SEQUENCE_NUMBER_UNKNOWN;
    s->first_available_sample_sequence_number = unknown;
    s->last_available_sample_sequence_number = unknown;
    s->first_unacknowledged_sample_sequence_number = unknown;
    s->first_available_sample_virtual_sequence_number = unknown;
    s->last_available_sample_virtual_sequence_number = unknown;
    s->first_unacknowledged_sample_virtual_sequence_number.high = -1;
    s->first_unacknowledged_sample_virtual_sequence_number.low = 0;
    s->first_unacknowledged_sample_subscription_handle[3] = 0xFFFFFFFFu;
    // Only the high half is set; the low half stays 0 from the memset, giving {-1, 0}.
    s->first_unelapsed_keep_duration_sample_sequence_number.high = -1;
}

// The cache is written on a hit only, so a miss returns -1 and leaves the previous index in place.
// The first of two equal ids wins.
int searchEncapsulationIndex(const COMMENDLocalWriterRO *writerRO, int32_t *cachedIndex,
                             uint16_t id)
{
    for (int32_t i = 0; i < writerRO->encapsulationCount; ++i) {
        if (writerRO->encapsulations[i].encapsulationId == id) {
            *cachedIndex = i;
            return i;
        }
    }
    return -1;
}

// Needs a message already begun, and does not finish it on failure. Batching is tested before
// sessions, so a writer with both on sends DATA_BATCH; the liveliness HEARTBEAT picks its kind in
// the same order.
int addWholeSample(MIGGenerator *generator, const COMMENDBeWriterServiceWriterRW *rw, int *sizeOut,
                   const MIGRtpsGuid *readerGuid, uint32_t oid, const MIGGeneratorSample *sample,
                   int index, const char *context, REDAWorker *worker)
{
    int ok;
    const char *name;
    if (rw->batchingOn) {
        ok = MIGGenerator_addDataBatch(generator, sizeOut, readerGuid, oid, sample, index, worker);
        name = "DATA_BATCH to MIG";
    } else if (rw->sessionsOn) {
        ok =
            MIGGenerator_addDataSession(generator, sizeOut, readerGuid, oid, sample, index, worker);
        name = "DATA_SESSION to MIG";
    } else {
        ok = MIGGenerator_addData(generator, sizeOut, readerGuid, oid, sample, index, worker);
        name = "DATA to MIG";
    }
    if (!ok) BEW_ERROR(context, &JIX_LOG_ADD_FAILURE_s, name);
    return ok ? 1 : 0;
}

// Fragment numbers start at 1, and *next is both input and progress: after a failure it still
// names the first fragment not added. With 5 fragments and *next at 1, a call that adds 3 moves it
// to 4, and the next call asks for 5 - 4 + 1 = 2. The fragment size must be at least 1, which the
// write checks beforehand.
int addRemainingFragments(MIGGenerator *generator, const COMMENDLocalWriterRO *ro,
                          const MIGRtpsGuid *readerGuid, uint32_t oid,
                          const MIGGeneratorSample *sample, int index, int *next,
                          const char *context, const char *failureText, REDAWorker *worker)
{
    const int32_t length = sample->serializedData[index].length;
    const int total = static_cast<int>(fragmentCountOf(length, ro->fragmentSize));
    while (*next <= total) {
        int added = 0;
        int size = 0;
        // A call that succeeds but adds nothing counts as a failure; otherwise *next would stand
        // still and the loop would not end.
        if (!MIGGenerator_addDataFrag(generator, &size, readerGuid, oid, sample, total - *next + 1,
                                      *next, ro->fragmentSize, &added, ro->useLargeDataFormat,
                                      index, worker) ||
            added < 1) {
            BEW_ERROR(context, &JIX_LOG_ANY_FAILURE_s, failureText);
            return 0;
        }
        *next += added;
    }
    return 1;
}

void releaseGroupParts(COMMENDBeWriterService *me, const COMMENDLocalWriterRO *ro,
                       COMMENDBeWriterServiceGroupRW *group, const char *context,
                       REDAWorker *worker)
{
    if (ro->flowController != nullptr && group->jobAgent != nullptr) {
        if (!JIXEventJobDispatcher_removeAgent(me->facade->jobDispatcher, group->jobAgent,
                                               worker)) {
            BEW_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "remove job agent");
        }
        // Cleared even when the removal failed, so a second release does not hand the same agent
        // to the dispatcher again.
        group->jobAgent = nullptr;
    }
    while (REDAInlineListNode *n = REDAInlineList_getFirst(&group->readerList)) {
        // The list node is the first member of the pooled buffer, so it must be unlinked before
        // the buffer goes back to the pool; the same address serves for both calls.
        REDAInlineList_removeNodeEA(&group->readerList, n);
        REDAFastBufferPool_returnBuffer(me->nodePool, n);
    }
}

/* Takes the transport plug-in buffer back from a writer-reader-group
 * record at the cursor and removes the record. */
int removeReaderGroupRecord(REDACursor *wrg, const COMMENDLocalWriterRO *ro, const char *context)
{
    COMMENDBeWriterServiceWriterReaderGroupRW *rw =
        static_cast<COMMENDBeWriterServiceWriterReaderGroupRW *>(
            REDACursor_modifyReadWriteArea(wrg, nullptr));
    if (rw == nullptr) {
        BEW_ERROR(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, TABLE_NAMES[WRITER_READER_GROUP]);
        return 0;
    }
    if (rw->transportPlugins != nullptr) {
        REDAFastBufferPool_returnBuffer(ro->transportPluginPool, rw->transportPlugins);
    }
    // The buffer is already back in its pool. If removing the record fails below, the record stays
    // without a stale pointer, and a later attempt does not return the buffer twice.
    rw->transportPlugins = nullptr;
    rw->transportPluginCount = 0;
    REDACursor_finishReadWriteArea(wrg);
    if (!REDACursor_removeRecord(wrg, nullptr, nullptr)) {
        BEW_ERROR(context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                  TABLE_NAMES[WRITER_READER_GROUP]);
        return 0;
    }
    return 1;
}

// With a reader, removes that reader's records; with null, all of the writer's. For records
// (R1,G1), (R2,G1), (R2,G2), (R3,G1) and reader R2, the walk starts at (R2,G1), removes two and
// passes over R3's. A failed removal ends the walk, leaving the remaining records in place.
int removeReaderGroupRecords(REDACursor *wrg, const COMMENDLocalWriterRO *ro, uint32_t writerOid,
                             const REDAWeakReference *reader, const char *context)
{
    COMMENDWriterServiceWriterReaderGroupKey key;
    std::memset(&key, 0, sizeof key);
    key.writerOid = writerOid;
    /* From the smallest references: the run of the reader (or of the
     * writer) begins there, whatever the indices. */
    if (reader != nullptr) {
        key.firstWR = *reader;
    } else {
        key.firstWR = REDA_WEAK_REFERENCE_LOWEST;
    }
    key.secondWR = REDA_WEAK_REFERENCE_LOWEST;
    for (int more = gotoFirstOfWriter(wrg, &key, writerOid); more;
         more = gotoNextOfWriter(wrg, writerOid)) {
        const COMMENDWriterServiceWriterReaderGroupKey *k =
            static_cast<const COMMENDWriterServiceWriterReaderGroupKey *>(
                REDACursor_getKeyFnc(wrg));
        if (k == nullptr) {
            BEW_ERROR(context, &JIX_LOG_GET_FAILURE_s, TABLE_NAMES[WRITER_READER_GROUP]);
            return 1;
        }
        if (reader != nullptr && !sameReference(k->firstWR, *reader)) continue;
        if (!removeReaderGroupRecord(wrg, ro, context)) return 0;
    }
    return 1;
}

// Each array entry holds one use of its destination at the facade, so each is given up once.
// Zeroing the counts makes a repeated call release nothing.
void releaseReaderDestinations(COMMENDBeWriterService *me,
                               COMMENDBeWriterServiceRemoteReaderRW *reader, REDAWorker *worker)
{
    for (int32_t i = 0; i < reader->multicastDestinationCount; ++i) {
        me->facade->removeDestination(me->facade, nullptr, &reader->multicastDestinations[i],
                                      worker);
    }
    for (int32_t i = 0; i < reader->unicastDestinationCount; ++i) {
        me->facade->removeDestination(me->facade, nullptr, &reader->unicastDestinations[i], worker);
    }
    reader->multicastDestinationCount = 0;
    reader->unicastDestinationCount = 0;
}

// Must run after the last message with this sample is sent, since the messages are built from
// these buffers. The sample's entries run parallel to the writer's encapsulation list, so one
// index serves both.
void returnOnDemandForms(const COMMENDWriterSampleListener *listener,
                         const COMMENDLocalWriterRO *ro, MIGGeneratorSample *sample,
                         const char *context, REDAWorker *worker)
{
    if (sample->serializedData == nullptr) return;
    for (int32_t e = 0; e < ro->encapsulationCount; ++e) {
        MIGGeneratorSerializedData &entry = sample->serializedData[e];
        // Forms not made on demand belong to the sample and stay; an on-demand entry that no
        // visited group needed is still null and has nothing to return.
        if (!ro->encapsulations[e].serializeOnDemand || entry.pointer == nullptr) continue;
        if (listener->onReturnSerializationBuffer == nullptr ||
            !listener->onReturnSerializationBuffer(listener, &ro->writerHandle, sample,
                                                   ro->encapsulations[e].encapsulationId,
                                                   worker)) {
            BEW_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "return serialization buffer");
        }
        // Reset even when the listener refused the buffer. The null pointer is what makes a later
        // write of the sample serialize this form again.
        entry.length = 0;
        entry.pointer = nullptr;
    }
}

}  // namespace jix_bew
