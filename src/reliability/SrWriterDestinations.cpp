/* Remote reader destinations of the reliable writer service.
 *
 * Design notes.
 * 1. A reader's unicast destinations are attached to unicast writer-locator
 *    records only while it has no multicast destination (or the writer is
 *    asynchronous). The unicast update therefore detaches a destination
 *    through its record only when the reader was attached before the
 *    update (its group count before the multicast update tells), and
 *    otherwise just drops its sender destination; the detachment sees the
 *    reader as it was when it was attached, so the record's usage count
 *    and the destination group membership go back exactly. A destination
 *    still announced is kept as it is (no sender work) unless the reader
 *    gained or lost its multicast destinations, which detaches or attaches
 *    it anew.
 * 2. A destination of a reader with multicast destinations belongs to no
 *    destination group: the group of the writer carries the unicast
 *    destinations of readers without multicast only, else a sample would
 *    reach such a reader twice.
 * 3. A kept destination moves to its candidate's position with its record,
 *    its group and its designated encapsulation, so every per-position
 *    array of the reader keeps describing the same destination.
 * 4. An update that fails half-way still writes the reader's lists with
 *    what stands: the destinations kept or attached so far and the current
 *    ones not yet reached, without those already removed (a destination
 *    added but not attached goes back to the sender at once). The lists
 *    thus never name a destination the reader no longer holds, nor miss
 *    one it does, so its removal gives back exactly what it has. */
#include "reliability/SrWriterImpl.h"

#include "reliability/CommendLog.h"
#include "reliability/Facade.h"
#include "reliability/Orderings.h"

#include "netio/Configurator.h"
#include "netio/Sender.h"

#include "datastruct/OrderedDataType.h"
#include "datastruct/Worker.h"
#include "datastruct/fastBuffer.h"

#include <cstring>

const JIXLogMessageRecord COMMEND_LOG_UPDATE_LOCATORS_FAILURE = {
    0x020D6001, "!updating locators associated to remote reader"};
const JIXLogMessageRecord COMMEND_LOG_REMOVE_LOCATOR_FAILURE = {
    0x020D6002, "!removing locator associated to remote reader"};
const JIXLogMessageRecord COMMEND_LOG_ASSERT_LOCATOR_FAILURE = {
    0x020D6003, "!asserting locator associated to remote reader"};
const JIXLogMessageRecord COMMEND_LOG_ASSOCIATE_REMOTE_READER_TO_LOCATOR_FAILURE = {
    0x020D6004, "!associating remote reader to locator"};
const JIXLogMessageRecord COMMEND_LOG_GET_DESIGNATED_ENCAPSULATION_FAILURE = {
    0x020D6005, "!failed to calculate the designated encapsulation for remote reader"};
// Both change messages take the function name and the locator text as strings, then the reader's
// GUID as four hex words, hostId first and objectId last. logChange passes the arguments in
// exactly this order and casts the words to unsigned to match %x.
const JIXLogMessageRecord COMMEND_LOG_LOCATOR_ADDED_ssxxxx = {
    0x020D6006, "%s: locator %s added for reader (0x%x,0x%x,0x%x,0x%x)\n"};
const JIXLogMessageRecord COMMEND_LOG_LOCATOR_DELETED_ssxxxx = {
    0x020D6007, "%s: locator %s deleted for reader (0x%x,0x%x,0x%x,0x%x)\n"};

namespace {

constexpr int SUBMODULE = COMMEND_SUBMODULE_MASK_RELIABLE_WRITER;
// Length of the stack arrays below, and the number of entries writeBack writes into the reader's
// own arrays, so it must not exceed the length of those.
constexpr int MAX = COMMEND_SR_WRITER_DESTINATION_COUNT_MAX;

void logError(const char *context, const JIXLogMessageRecord *message, const char *argument)
{
    COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context, message, argument);
}
void logError(const char *context, const JIXLogMessageRecord *message)
{
    COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context, message);
}

// Candidates, current destinations and duplicates are matched through this one test, so it alone
// decides whether an announced locator is a destination the reader already has.
bool sameLocator(const JIXNetioLocator &a, const JIXNetioLocator &b)
{
    return JIXNetioLocator_compare(&a, &b) == 0;
}

// Fills in encapsulation 1 for a locator that lists none and leaves other lists alone. Code that
// reads encapsulations[0] afterwards has a set entry to read.
void giveDefaultEncapsulation(JIXNetioLocator *locator)
{
    if (locator->encapsulationCount == 0) {
        locator->encapsulationCount = 1;
        locator->encapsulations[0] = 1;
    }
}

// Gives the same answer as giveDefaultEncapsulation followed by reading entry 0, but without
// changing the locator. Both must keep the same default of 1, else a destination's encapsulation
// would depend on which path filled it in.
uint16_t firstEncapsulation(const JIXNetioLocator &locator)
{
    return locator.encapsulationCount == 0 ? 1 : locator.encapsulations[0];
}

/* The "added" / "deleted" line at local-status level. */
void logChange(const JIXLogMessageRecord *message, const char *context,
               const JIXNetioLocator &locator, const MIGRtpsGuid *guid)
{
    // Tested first so that the locator is not turned into text when nobody will see the line.
    if (!COMMENDLog_isOn(JIX_LOG_BIT_LOCAL, SUBMODULE)) return;
    char text[JIX_NETIO_LOCATOR_STRING_BUFFER_SIZE];
    // A locator that cannot be printed gives an empty text, so the line still appears with the
    // reader's GUID and the logger never reads an unset buffer.
    if (!JIXNetioLocator_toString(&locator, nullptr, text, sizeof text)) text[0] = '\0';
    // context goes in twice: once as the logger's own context, once as the first %s of the
    // message.
    COMMENDLog_logContext(JIX_LOG_BIT_LOCAL, SUBMODULE, context, message, context, text,
                          static_cast<unsigned>(guid->hostId), static_cast<unsigned>(guid->appId),
                          static_cast<unsigned>(guid->instanceId),
                          static_cast<unsigned>(guid->objectId));
}

bool udpLocatorIsLocal(COMMENDSrWriterService *service, const JIXNetioLocator &l,
                       REDAWorker *worker)
{
    return JIXNetioConfigurator_isLocalUdpAddress(service->facade->configurator, &l, worker) != 0;
}

// The cast does not adjust the address, so the list node has to be the first member of the locator
// node, and the list may hold nodes of that type only. The reference returned lives as long as the
// node.
const JIXNetioLocator &locatorOfNode(const REDAInlineListNode *node)
{
    return reinterpret_cast<const JIXNetioLocatorInlineListNode *>(node)->locator;
}

// A missing list and an empty one count the same, so callers may walk the list after this test
// without checking for NULL again.
bool hasNodes(const JIXNetioLocatorInlineList *list)
{
    return list != nullptr && REDAInlineList_getFirst(list) != nullptr;
}

/* Adds l unless the list has it already: a locator announced twice is one
 * destination, which the reader holds once (the updates match current
 * destinations with candidates one to one, so a twice-held one could
 * stay attached with no position left to give it back from). */
void append(JIXNetioLocator *into, int32_t *count, const JIXNetioLocator &l)
{
    for (int32_t i = 0; i < *count; ++i) {
        if (sameLocator(into[i], l)) return;
    }
    // When MAX locators are held, a further one is left out without a log line and the count stays
    // at MAX, so the array is never overrun. The earliest announced locators win.
    if (*count < MAX) into[(*count)++] = l;
}

/* Takes a plugin buffer for every candidate whose list has none. */
bool preparePlugins(const COMMENDSrWriterServiceWriterRO *writerRO, JIXNetioLocator *candidates,
                    int32_t count, COMMENDSrWriterServicePluginList *plugins, const char *what,
                    const char *context)
{
    for (int32_t i = 0; i < count; ++i) {
        // Done for every candidate, also one that already has a plugin list, because the updates
        // later read the first encapsulation of each.
        giveDefaultEncapsulation(&candidates[i]);
        // A list that came with a buffer keeps its count and its owned mark; only lists filled
        // here become the pool's to take back.
        if (plugins[i].plugins != nullptr) continue;
        plugins[i].plugins =
            static_cast<void **>(REDAFastBufferPool_getBuffer(writerRO->transportPluginPool));
        if (plugins[i].plugins == nullptr) {
            logError(context, &JIX_LOG_GET_FAILURE_s, what);
            // Buffers taken for earlier candidates stay in their lists with owned set, so
            // COMMENDSrWriterService_returnCandidatePluginLists can still give them back after
            // this failure.
            return false;
        }
        // The count starts at 0 because addCandidateDestination hands its address to the sender
        // together with the buffer. owned records that the buffer came from the writer's pool.
        plugins[i].count = 0;
        plugins[i].owned = 1;
    }
    return true;
}

/* Removes the reader's writer-reader-locator record at a record. */
bool removePair(uint32_t writerOid, const COMMENDSrWriterServiceWriterRO *writerRO,
                const REDAWeakReference &reader, const REDAWeakReference &record,
                REDACursor *writerReaderLocatorCursor, const char *context)
{
    if (!COMMENDSrWriterService_removeWriterReaderLocator(writerOid, writerRO, &reader, &record,
                                                          writerReaderLocatorCursor)) {
        logError(context, &JIX_LOG_ANY_FAILURE_s, "remove writer reader locator");
        return false;
    }
    return true;
}

/* Takes the reference of the reader remoteReaderCursor is on (logged). */
bool readerReference(REDACursor *remoteReaderCursor, REDAWeakReference *out, const char *context)
{
    *out = REDA_WEAK_REFERENCE_INVALID;
    // The cursor must already stand on the reader's record. Both updates call this before changing
    // anything, so a failure here leaves the reader's lists as they were.
    if (!REDACursor_getWeakReference(remoteReaderCursor, nullptr, out)) {
        logError(context, &REDA_LOG_CURSOR_GET_WR_FAILURE_s, "remote reader");
        return false;
    }
    return true;
}

/* Reads the locators of the reader's count current destinations.
 * Returns: the count, at most 16. */
int32_t readCurrent(COMMENDSrWriterService *service, const REDAWeakReference *destinations,
                    int32_t count, JIXNetioLocator *locators, REDAWorker *worker)
{
    // The callers' arrays have MAX entries, so a larger count is cut down before anything is
    // written.
    if (count > MAX) count = MAX;
    for (int32_t i = 0; i < count; ++i) {
        // Cleared first because the result of the lookup is not tested: an entry the lookup does
        // not fill then holds zeros and not leftover stack contents.
        std::memset(&locators[i], 0, sizeof locators[i]);
        JIXNetioSender_getLocatorFromWR(service->facade->sender, &locators[i], &destinations[i],
                                        worker);
    }
    return count;
}

/* A reader's per-position destination arrays of one kind (groups: NULL
 * for unicast). */
struct ReaderLists {
    // These pointers are borrowed from the reader's read-write area: reads through them see the
    // old lists, writes change the record at once. They must not be used after that area is left.
    // Entry i of every array describes the same destination.
    REDAWeakReference *destinations;
    REDAWeakReference *records;
    REDAWeakReference *groups;
    uint16_t *encapsulations;
    int32_t *indexes;
};

ReaderLists unicastLists(COMMENDSrWriterServiceRemoteReaderRW *r)
{
    return ReaderLists{r->unicastDestinations, r->unicastLocators, nullptr,
                       r->unicastDesignatedEncapsulation, r->unicastDesignatedEncapsulationIndex};
}
ReaderLists multicastLists(COMMENDSrWriterServiceRemoteReaderRW *r)
{
    return ReaderLists{r->multicastDestinations, r->multicastLocators, r->groups,
                       r->multicastDesignatedEncapsulation,
                       r->multicastDesignatedEncapsulationIndex};
}

/* The new lists an update builds: position k is the next one. */
struct Positions {
    // The new lists are built apart from the reader's arrays because entries may change places.
    // With current destinations A, B and candidates B, A, position 0 takes entry 1 and position 1
    // takes entry 0; written in place, B would overwrite A before A was read.
    REDAWeakReference destinations[MAX];
    REDAWeakReference records[MAX];
    REDAWeakReference groups[MAX];
    uint16_t encapsulations[MAX];
    int32_t indexes[MAX];
    // Indexed by the entry's old position, not by k. It stops one current destination from being
    // given two new positions.
    bool placed[MAX] = {}; /* current entries given a position */
    // Number of positions filled so far and index of the next one. The loops that fill positions
    // check it against MAX or a smaller limit first, since keep and add do not.
    int32_t k = 0;

    /* Gives current entry i of from, announced as locator, position k. */
    void keep(const ReaderLists &from, int32_t i, const JIXNetioLocator &locator,
              JIXNetioLocator *locatorsOut)
    {
        placed[i] = true;
        destinations[k] = from.destinations[i];
        records[k] = from.records[i];
        // Unicast lists have no groups array, so the position gets an invalid reference, which
        // writeBack then does not copy anywhere.
        groups[k] = from.groups != nullptr ? from.groups[i] : REDAWeakReference{nullptr, -1, 0};
        encapsulations[k] = from.encapsulations[i];
        indexes[k] = from.indexes[i];
        // The update loops pass the candidate here, so the list handed out carries the
        // encapsulations announced now; keepStanding passes the locator read back from the sender
        // instead.
        locatorsOut[k] = locator;
        ++k;
    }
    /* A destination added in this update takes position k (not counted
     * until the caller moves k on). */
    void add(const REDAWeakReference &destination, const JIXNetioLocator &candidate,
             JIXNetioLocator *locatorsOut)
    {
        destinations[k] = destination;
        // Record and group stay invalid until the caller asserts them. A unicast destination that
        // is not attached keeps the invalid record for good.
        records[k] = REDAWeakReference{nullptr, -1, 0};
        groups[k] = REDAWeakReference{nullptr, -1, 0};
        locatorsOut[k] = candidate;
        giveDefaultEncapsulation(&locatorsOut[k]);
        // Starting values, read after the default was filled in. Where the destination is
        // attached, the designated encapsulation calculation receives both addresses and may
        // replace them.
        encapsulations[k] = firstEncapsulation(locatorsOut[k]);
        indexes[k] = 0;
    }
    /* After a failure (design note 4): the current entries neither removed
     * nor placed keep a position too. */
    void keepStanding(const ReaderLists &from, int32_t current, const bool *removed,
                      const JIXNetioLocator *currentLocators, JIXNetioLocator *locatorsOut)
    {
        // Example with A, B, C current and only C still announced: A is detached, then detaching B
        // fails. A is marked removed, B and C are not, and no position is taken yet, so B gets
        // position 0 and C position 1.
        for (int32_t i = 0; i < current && k < MAX; ++i) {
            if (!removed[i] && !placed[i]) keep(from, i, currentLocators[i], locatorsOut);
        }
    }
    void writeBack(const ReaderLists &to) const
    {
        // Positions from k on are overwritten with invalid references, so a shorter list leaves no
        // old destination behind. Their encapsulations and indexes are left as they were and mean
        // nothing beyond the count, which the caller stores separately.
        const REDAWeakReference none = {nullptr, -1, 0};
        for (int32_t i = 0; i < MAX; ++i) {
            const bool used = i < k;
            to.destinations[i] = used ? destinations[i] : none;
            to.records[i] = used ? records[i] : none;
            if (to.groups != nullptr) to.groups[i] = used ? groups[i] : none;
            if (used) {
                to.encapsulations[i] = encapsulations[i];
                to.indexes[i] = indexes[i];
            }
        }
    }
};

}  // namespace

// Finds the writer's group record for key, or makes one, and leaves groupCursor on it. The
// delicate part is the request-reader buffer of a new record: until the insertion it belongs to
// this call, afterwards to the record, and each failure path has to respect which of the two holds
// it.
int COMMENDSrWriterService_assertGroup(COMMENDSrWriterService *, REDAWeakReference *groupOut,
                                       int32_t *existedOut, const COMMENDWriterGroupKey *key,
                                       const COMMENDSrWriterServiceWriterRO *writerRO,
                                       const COMMENDSrWriterServiceWriterRW *writerRW,
                                       REDACursor *groupCursor, REDAExclusiveArea *recordArea,
                                       REDAWorker *)
{
    static const char *const context = "COMMENDSrWriterService_assertGroup";
    if (REDACursor_gotoKeyEqual(groupCursor, nullptr, key)) {
        // An existing group is used as it stands: its bitmap, first reader and buffer are not
        // reset, since other readers of the same destination may depend on them.
        if (existedOut != nullptr) *existedOut = 1;
        if (!REDACursor_getWeakReference(groupCursor, nullptr, groupOut)) {
            COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                                  &REDA_LOG_CURSOR_CREATE_WR_FAILURE_s,
                                  COMMEND_SR_WRITER_TABLE_NAME_GROUP);
            return 0;
        }
        return 1;
    }
    COMMENDSrWriterServiceGroupRW group;
    // Clears everything, including requestReaders, whose NULL later tells the failure path that
    // there is no buffer to give back.
    std::memset(&group, 0, sizeof group);
    group.nackBitmap.base = REDASequenceNumber{0, 0};
    group.nackBitmap.numBits = 256;
    group.firstReader = REDAWeakReference{nullptr, -1, 0};
    // Only a threshold above 2 gets a buffer: with 2 requestReaders stays NULL, with 3 one is
    // taken from the pool. Code using the group therefore has to accept a NULL requestReaders.
    if (writerRW->multicastRepairThreshold > 2) {
        group.requestReaders = REDAFastBufferPool_getBuffer(writerRO->requestReadersPool);
        if (group.requestReaders == nullptr) {
            COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context, &JIX_LOG_GET_FAILURE_s,
                                  "request readers buffer");
            return 0;
        }
    }
    int existed = 0;
    // The record is filled from the local group, so it carries the same buffer pointer. From here
    // on the buffer must not go back to the pool while the record exists.
    const bool inserted = REDACursor_assertAndReplaceRecord(groupCursor, nullptr, &existed, nullptr,
                                                            key, nullptr, &group, recordArea);
    if (!inserted) {
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context, &JIX_LOG_ASSERT_FAILURE_s,
                              COMMEND_SR_WRITER_TABLE_NAME_GROUP);
    } else if (!REDACursor_getWeakReference(groupCursor, nullptr, groupOut)) {
        /* The reference is taken apart from the insertion: the record just
         * made, which holds the request-reader buffer, goes first. */
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                              &REDA_LOG_CURSOR_CREATE_WR_FAILURE_s,
                              COMMEND_SR_WRITER_TABLE_NAME_GROUP);
        // With the record removed, nothing refers to the buffer any more and control falls through
        // to the return below. If the removal fails, the function leaves at once, because
        // returning the buffer would let the pool hand it out while the record still points at it.
        if (!REDACursor_removeRecord(groupCursor, nullptr, nullptr)) {
            /* The record keeps the buffer; the writer's groups give it back. */
            COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                                  &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                                  COMMEND_SR_WRITER_TABLE_NAME_GROUP);
            return 0;
        }
    } else {
        if (existedOut != nullptr) *existedOut = existed;
        return 1;
    }
    // Reached when the insertion was refused or the new record was taken out again; in both cases
    // the buffer is held by this call alone.
    if (group.requestReaders != nullptr) {
        REDAFastBufferPool_returnBuffer(writerRO->requestReadersPool, group.requestReaders);
    }
    return 0;
}

// The REDABuffer only wraps the caller's memory, so nothing is allocated or has to be freed.
void COMMENDSrWriterService_guidToText(const MIGRtpsGuid *guid, char *text, int size)
{
    REDABuffer buffer;
    buffer.length = size;
    buffer.pointer = text;
    // A failed conversion leaves an empty string, so text can be logged without a further check;
    // with size 0 there is no byte to write, and text is left alone.
    if (REDAOrderedDataType_toStringQuadInt(guid, &buffer) == nullptr && size > 0) text[0] = '\0';
}

// Chooses where a reader can be reached. The first-choice list is taken first, and the ordinary
// multicast and unicast lists each stand in only when it gave nothing of their kind. A
// first-choice list with one unicast locator gives u = 1 and m = 0, so multicastLocatorList is
// still read while unicastLocatorList is not.
int COMMENDSrWriterService_getCandidateRemoteReaderLocatorsFromProperty(
    COMMENDSrWriterService *service, JIXNetioLocator *multicastOut, int32_t *multicastCountOut,
    JIXNetioLocator *unicastOut, int32_t *unicastCountOut,
    COMMENDSrWriterServicePluginList *multicastPlugins,
    COMMENDSrWriterServicePluginList *unicastPlugins,
    const COMMENDSrWriterServiceWriterRO *writerRO, const COMMENDSrWriterServiceWriterRW *,
    const COMMENDSrWriterServiceRemoteReaderProperty *p, REDAWorker *worker)
{
    static const char *const context =
        "COMMENDSrWriterService_getCandidateRemoteReaderLocatorsFromProperty";
    // Counted locally and handed out at the end, so the caller's counts are not written when a
    // plugin buffer runs out.
    int32_t m = 0;
    int32_t u = 0;
    /* 1. */
    if (hasNodes(p->firstChoiceLocatorList)) {
        for (const REDAInlineListNode *n = REDAInlineList_getFirst(p->firstChoiceLocatorList);
             n != nullptr; n = REDAInlineListNode_getNext(n)) {
            const JIXNetioLocator &l = locatorOfNode(n);
            // The first-choice list may mix both kinds, so each locator is sorted by its address.
            if (COMMENDLocator_isMulticast(&l)) {
                append(multicastOut, &m, l);
            } else {
                append(unicastOut, &u, l);
            }
        }
    }
    if (m == 0 && hasNodes(p->multicastLocatorList)) {
        for (const REDAInlineListNode *n = REDAInlineList_getFirst(p->multicastLocatorList);
             n != nullptr; n = REDAInlineListNode_getNext(n)) {
            const JIXNetioLocator &l = locatorOfNode(n);
            // A locator in this list that is not multicast is passed over; it does not become a
            // unicast candidate.
            if (COMMENDLocator_isMulticast(&l)) append(multicastOut, &m, l);
        }
    }
    /* 2. */
    if (u == 0 && hasNodes(p->unicastLocatorList)) {
        // Set when the writer ignores loopback destinations or transports, the reader does not ask
        // to keep its local UDP locators, and the list holds a shared memory locator. Without that
        // last condition a reader on this host could be left with no way to reach it.
        bool leaveLocalUdp = false;
        if ((writerRO->ignoreLoopbackDestinations != 0 ||
             writerRO->ignoreLoopbackTransports != 0) &&
            p->keepLocalUdpLocators == 0) {
            // One shared memory locator is enough, so the walk stops there. It has to finish
            // before the next loop because that locator may come after the UDP ones.
            for (const REDAInlineListNode *n = REDAInlineList_getFirst(p->unicastLocatorList);
                 n != nullptr && !leaveLocalUdp; n = REDAInlineListNode_getNext(n)) {
                leaveLocalUdp =
                    JIXNetioConfigurator_isShmemTransport(service->facade->configurator,
                                                          locatorOfNode(n).kind, worker) != 0;
            }
        }
        for (const REDAInlineListNode *n = REDAInlineList_getFirst(p->unicastLocatorList);
             n != nullptr; n = REDAInlineListNode_getNext(n)) {
            const JIXNetioLocator &l = locatorOfNode(n);
            // Given a shared memory, a local UDP and a remote UDP locator, only the local UDP one
            // is left out and u becomes 2. Without the shared memory locator the same list would
            // lose nothing.
            if (leaveLocalUdp && udpLocatorIsLocal(service, l, worker)) continue;
            append(unicastOut, &u, l);
        }
    }
    /* 3. */
    if (!preparePlugins(writerRO, multicastOut, m, multicastPlugins,
                        "multicast transport plugin info", context) ||
        !preparePlugins(writerRO, unicastOut, u, unicastPlugins, "unicast transport plugin info",
                        context)) {
        return 0;
    }
    /* 4. */
    if (u == 0) {
        // Having no unicast candidate is not a failure: it is noted at local level, even when
        // there are multicast candidates, and the function still returns 1.
        COMMENDLog_logContext(JIX_LOG_BIT_LOCAL, SUBMODULE, context, &JIX_LOG_CREATION_FAILURE_s,
                              "reachable destination");
    }
    *multicastCountOut = m;
    *unicastCountOut = u;
    return 1;
}

// Gives the pool buffers taken for candidates back once the updates no longer need them. Lists not
// marked owned are just forgotten here, since their memory belongs to someone else.
void COMMENDSrWriterService_returnCandidatePluginLists(
    const COMMENDSrWriterServiceWriterRO *writerRO, COMMENDSrWriterServicePluginList *lists,
    int count)
{
    for (int i = 0; i < count; ++i) {
        if (lists[i].owned && lists[i].plugins != nullptr) {
            REDAFastBufferPool_returnBuffer(writerRO->transportPluginPool, lists[i].plugins);
        }
        // Resetting the entry means a second call finds nothing to return, so no buffer enters the
        // pool twice.
        lists[i].plugins = nullptr;
        lists[i].count = 0;
        lists[i].owned = 0;
    }
}

// Adds a candidate to the sender and sorts the outcome in three: added, unreachable (the updates
// go on with the next candidate) and failed (the updates stop). Only a refusing listener makes it
// failed, so a locator out of reach does not by itself end an update.
int COMMENDSrWriterService_addCandidateDestination(
    COMMENDSrWriterService *service, REDAWeakReference *destinationOut,
    JIXNetioDestinationGroup *group, const JIXNetioLocator *candidate,
    COMMENDSrWriterServicePluginList *plugins, int multicast,
    const COMMENDSrWriterServiceWriterRO *writerRO, const COMMENDSrWriterServiceWriterRW *writerRW,
    const MIGRtpsGuid *readerGuid, COMMENDSrWriterServiceReachReport *report, const char *context,
    REDAWorker *worker)
{
    JIXNetioLocatorInfo info;
    std::memset(&info, 0, sizeof info);
    info.locator = *candidate;
    int32_t excess = 0;
    // Without a plugin list the sender gets no counter, no array and a capacity of 0; with one, it
    // is told the array's capacity, the writer's transport encapsulation count.
    int32_t *count = plugins != nullptr ? &plugins->count : nullptr;
    VEXA_Transport_Plugin **array =
        plugins != nullptr ? reinterpret_cast<VEXA_Transport_Plugin **>(plugins->plugins) : nullptr;
    *destinationOut = REDA_WEAK_REFERENCE_INVALID;
    if (JIXNetioSender_addDestination(service->facade->sender, &excess, count, array,
                                      array != nullptr ? writerRO->transportEncapsulationCount : 0,
                                      destinationOut, group, &info, worker)) {
        return COMMEND_SR_WRITER_DESTINATION_ADDED;
    }
    *destinationOut = REDA_WEAK_REFERENCE_INVALID;
    // A shared memory locator that cannot be used is passed over quietly, with no log and no call
    // to the listener. This holds for unicast only.
    if (!multicast && JIXNetioConfigurator_isShmemTransport(service->facade->configurator,
                                                            candidate->kind, worker)) {
        return COMMEND_SR_WRITER_DESTINATION_UNREACHABLE;
    }
    // Refers to the flag of the candidate's own kind. Each update starts with a zeroed report, so
    // three unreachable unicast locators give one logged line per update, while the print and the
    // listener call below still happen for each.
    int32_t &logged = multicast ? report->multicastLogged : report->unicastLogged;
    if (!logged) {
        char text[44];
        COMMENDSrWriterService_guidToText(readerGuid, text, sizeof text);
        COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION, SUBMODULE, context,
                              multicast ? &COMMEND_LOG_FACADE_CANT_REACH_MULTICAST_LOCATOR_ss
                                        : &COMMEND_LOG_FACADE_CANT_REACH_LOCATOR_ss,
                              "remote reader", text);
        logged = 1;
    }
    if (COMMENDLog_isOn(JIX_LOG_BIT_EXCEPTION, SUBMODULE)) {
        JIXNetioLocatorInfo_print(&info, "can't reach", 0);
    }
    const COMMENDWriterSampleListener *l = writerRW->sampleListener;
    // Both the listener and its callback are optional. A callback that returns 0 turns the outcome
    // into a failure of the whole update.
    if (l != nullptr && l->onDestinationUnreachable != nullptr &&
        !l->onDestinationUnreachable(l, &writerRO->writerHandle, readerGuid, candidate, worker)) {
        logError(context, &JIX_LOG_ANY_FAILURE_s, "onDestinationUnreachable");
        return COMMEND_SR_WRITER_DESTINATION_FAILED;
    }
    return COMMEND_SR_WRITER_DESTINATION_UNREACHABLE;
}

// Detaches current destinations that are no longer wanted, then gives positions to the candidates,
// and finally writes the new lists back in commit. It has to run after the multicast update,
// because it reads the new multicastCount, and needs the group count saved from before that
// update. On return the worker's destination array lists the placed destinations by position,
// except those that keepStanding put back after a failure.
int COMMENDSrWriterService_updateRemoteReaderUnicastLocators(
    COMMENDSrWriterService *service, JIXNetioLocator *locatorsOut, int32_t *countOut,
    const JIXNetioLocator *candidates, int32_t candidateCount, uint32_t writerOid,
    const COMMENDSrWriterServiceWriterRO *writerRO, COMMENDSrWriterServiceWriterRW *writerRW,
    const MIGRtpsGuid *readerGuid, const COMMENDSrWriterServiceRemoteReaderRO *readerRO,
    COMMENDSrWriterServiceRemoteReaderRW *readerRW, COMMENDSrWriterServicePluginList *plugins,
    REDACursor *remoteReaderCursor, REDACursor *locatorCursor,
    REDACursor *writerReaderLocatorCursor, REDAWorker *listenerWorker, int32_t groupCountBefore,
    REDAWorker *worker)
{
    static const char *const context = "COMMENDSrWriterService_updateRemoteReaderUnicastLocators";
    /* 1. */
    REDAWeakReference *perWorker = static_cast<REDAWeakReference *>(
        REDAWorker_assertObject(worker, service->destinationArrays[0]));
    // Nothing has been changed yet, so this return and the next bypass commit, leaving the
    // reader's lists and *countOut alone.
    if (perWorker == nullptr) {
        logError(context, &REDA_LOG_WORKER_GET_OBJECT_FAILURE);
        return 0;
    }
    REDAWeakReference readerWR;
    if (!readerReference(remoteReaderCursor, &readerWR, context)) return 0;
    JIXNetioLocator currentLocators[MAX];
    bool removed[MAX] = {};
    const int32_t current = readCurrent(service, readerRW->unicastDestinations,
                                        readerRW->unicastLocatorCount, currentLocators, worker);
    const bool asynchronous = writerRO->tokenBucket != nullptr;
    // Example for a writer without a token bucket: a reader had one group and now has no multicast
    // destination. wasAttached is false and attachNow true, so even a locator still announced is
    // dropped in step 2 and added with a record in step 3. With a token bucket both are true and
    // such a locator stays.
    const bool wasAttached = groupCountBefore == 0 || asynchronous;
    const bool attachNow = readerRW->multicastCount == 0 || asynchronous;
    Positions n;
    /* Steps 4 and 5, also after a failure (design note 4). */
    auto commit = [&](int result) {
        if (!result) {
            // Must come before writeBack, since it still reads the old entries from the arrays
            // that writeBack overwrites.
            n.keepStanding(unicastLists(readerRW), current, removed, currentLocators, locatorsOut);
        }
        // Without a token bucket each position ends up with its locator's first encapsulation,
        // replacing what the calculation stored. The index is not touched here.
        if (!asynchronous) {
            for (int32_t i = 0; i < n.k; ++i) {
                n.encapsulations[i] = firstEncapsulation(locatorsOut[i]);
            }
        }
        n.writeBack(unicastLists(readerRW));
        readerRW->unicastLocatorCount = n.k;
        *countOut = n.k;
        return result;
    };

    /* 2. */
    for (int32_t i = 0; i < current; ++i) {
        bool wanted = false;
        for (int32_t c = 0; c < candidateCount && !wanted; ++c) {
            wanted = sameLocator(candidates[c], currentLocators[i]);
        }
        /* A reader that gained or lost multicast destinations is detached
         * or attached anew; otherwise an announced destination stays. */
        if (wanted && wasAttached == attachNow) continue;
        logChange(&COMMEND_LOG_LOCATOR_DELETED_ssxxxx, context, currentLocators[i], readerGuid);
        COMMENDWriterServiceLocatorKey key;
        // Clears padding and unset fields too, so that the key matches the stored one whichever
        // way keys are compared.
        std::memset(&key, 0, sizeof key);
        key.writerOid = writerOid;
        key.destinationWR = readerRW->unicastDestinations[i];
        key.multicastKind = 0;
        // The order of the test matters: a destination that was not attached is not looked up at
        // all, and when the lookup succeeds the cursor stands on the record whose reference is
        // taken below.
        if (!wasAttached || !REDACursor_gotoKeyEqual(locatorCursor, nullptr, &key)) {
            /* Never attached to a record: only the sender knows it. */
            service->facade->removeDestination(service->facade, nullptr,
                                               &readerRW->unicastDestinations[i], worker);
            // Keeps step 3 from matching this entry and keepStanding from putting it back.
            removed[i] = true;
            continue;
        }
        REDAWeakReference record = REDA_WEAK_REFERENCE_INVALID;
        // Taken before the detachment, which may remove the record; removing the writer-reader
        // pair afterwards still needs this reference.
        REDACursor_lookupWeakReference(locatorCursor, nullptr, &record);
        /* Detached as the reader was when it was attached (design note 1). */
        const int32_t multicastNow = readerRW->multicastCount;
        const int32_t groupsNow = readerRW->groupCount;
        const int32_t filterIndex = readerRW->filterIndex;
        // The reader's fields are changed only for the duration of the next call. For a reader
        // that had no group before and has one multicast destination now, the detachment sees 0 in
        // both counts.
        readerRW->multicastCount = groupCountBefore;
        readerRW->groupCount = groupCountBefore;
        const int ok = COMMENDSrWriterService_removeRemoteReaderLocator(
            service, &readerRW->unicastDestinations[i], writerOid, writerRO, writerRW, readerRO,
            readerRW, remoteReaderCursor, locatorCursor, worker, writerReaderLocatorCursor);
        // Put back before the result is looked at, so the failure path also leaves the reader with
        // its present counts and filter index.
        readerRW->multicastCount = multicastNow;
        readerRW->groupCount = groupsNow;
        readerRW->filterIndex = filterIndex;
        if (!ok) {
            logError(context, &COMMEND_LOG_REMOVE_LOCATOR_FAILURE);
            return commit(0);
        }
        // Marked before the pair is removed: the destination is already gone, so if removing the
        // pair fails, commit must not list it again.
        removed[i] = true;
        if (!removePair(writerOid, writerRO, readerWR, record, writerReaderLocatorCursor,
                        context)) {
            return commit(0);
        }
    }

    /* 3. */
    COMMENDSrWriterServiceReachReport report = {0, 0};
    // Limits the writes to the worker's array as well, since n.k indexes both. With
    // maxDestinations 4 at most 4 positions are filled, with anything above MAX the limit is MAX.
    const int32_t room = service->maxDestinations < MAX ? service->maxDestinations : MAX;
    for (int32_t c = 0; c < candidateCount && n.k < room; ++c) {
        int32_t kept = -1;
        for (int32_t i = 0; i < current && kept < 0; ++i) {
            if (removed[i] || n.placed[i] || !sameLocator(candidates[c], currentLocators[i])) {
                continue;
            }
            const REDAWeakReference record = readerRW->unicastLocators[i];
            // An attached destination is kept only if its record can still be reached. One that is
            // not attached has no record, so the matching locator is enough.
            if (!attachNow || REDACursor_gotoWeakReference(locatorCursor, nullptr, &record)) {
                kept = i;
            }
        }
        if (kept >= 0) {
            perWorker[n.k] = readerRW->unicastDestinations[kept];
            n.keep(unicastLists(readerRW), kept, candidates[c], locatorsOut);
            continue;
        }
        logChange(&COMMEND_LOG_LOCATOR_ADDED_ssxxxx, context, candidates[c], readerGuid);
        REDAWeakReference destination = REDA_WEAK_REFERENCE_INVALID;
        // Held in a variable because the removal after a failed attachment has to name the same
        // group the destination was added to.
        JIXNetioDestinationGroup *group =
            readerRW->multicastCount == 0 ? writerRO->destinationGroup : nullptr;
        // plugins goes by candidate and the new lists by position. If candidate 0 is unreachable,
        // candidate 1 still uses plugins[1] but takes position 0.
        const int added = COMMENDSrWriterService_addCandidateDestination(
            service, &destination, group, &candidates[c], &plugins[c], 0, writerRO, writerRW,
            readerGuid, &report, context, worker);
        if (added == COMMEND_SR_WRITER_DESTINATION_FAILED) return commit(0);
        if (added == COMMEND_SR_WRITER_DESTINATION_UNREACHABLE) continue;
        n.add(destination, candidates[c], locatorsOut);
        perWorker[n.k] = destination;
        if (attachNow) {
            // The position is remembered because n.k moves on before the last two steps, which
            // still work on this entry.
            const int32_t k = n.k;
            if (!COMMENDSrWriterService_assertUnicastLocator(service, &n.records[k], writerOid,
                                                             writerRO, writerRW, readerRO, readerRW,
                                                             &destination, locatorCursor, worker)) {
                logError(context, &COMMEND_LOG_ASSERT_LOCATOR_FAILURE);
                // The position is not counted yet, so the lists would not name this destination;
                // it has to leave the sender now or nothing would give it back later.
                service->facade->removeDestination(service->facade, group, &destination, worker);
                return commit(0);
            }
            ++n.k; /* attached: the reader keeps it from here on */
            if (!COMMENDSrWriterService_addRemoteReaderToLocator(
                    service, &readerWR, readerRO, readerRW, &n.records[k], locatorCursor)) {
                logError(context, &COMMEND_LOG_ASSOCIATE_REMOTE_READER_TO_LOCATOR_FAILURE);
                // The position is already counted, so commit writes this destination and its
                // record into the reader's lists and a later removal can find them.
                return commit(0);
            }
            if (!COMMENDSrWriterService_calculateDesignatedEncapsulationUnicast(
                    &n.encapsulations[k], &n.indexes[k], writerOid, writerRO, writerRW, readerGuid,
                    &n.records[k], &locatorsOut[k], &plugins[c], remoteReaderCursor, locatorCursor,
                    writerReaderLocatorCursor, worker, listenerWorker)) {
                logError(context, &COMMEND_LOG_GET_DESIGNATED_ENCAPSULATION_FAILURE);
                return commit(0);
            }
        } else {
            // Counted without a record: the sender knows the destination, but no locator record
            // carries this reader's traffic to it.
            ++n.k;
        }
    }
    return commit(1);
}

// Brings the reader's multicast destinations in line with the candidates: unwanted ones go first,
// then each candidate is kept or added with a group record, a locator record and a pair record. It
// changes multicastCount and groupCount, which decide how the unicast update attaches, so the old
// group count has to be saved before this call.
int COMMENDSrWriterService_updateRemoteReaderMulticastLocators(
    COMMENDSrWriterService *service, JIXNetioLocator *locatorsOut, int32_t *countOut,
    const JIXNetioLocator *candidates, int32_t candidateCount, uint32_t writerOid,
    const COMMENDSrWriterServiceWriterRO *writerRO, COMMENDSrWriterServiceWriterRW *writerRW,
    const MIGRtpsGuid *readerGuid, const COMMENDSrWriterServiceRemoteReaderRO *readerRO,
    COMMENDSrWriterServiceRemoteReaderRW *readerRW, COMMENDSrWriterServicePluginList *plugins,
    REDACursor *remoteReaderCursor, REDACursor *groupCursor, REDACursor *locatorCursor,
    REDACursor *writerReaderLocatorCursor, REDAWorker *worker)
{
    static const char *const context = "COMMENDSrWriterService_updateRemoteReaderMulticastLocators";
    /* 1. */
    REDAWeakReference readerWR;
    if (!readerReference(remoteReaderCursor, &readerWR, context)) return 0;
    JIXNetioLocator currentLocators[MAX];
    bool removed[MAX] = {};
    const int32_t current = readCurrent(service, readerRW->multicastDestinations,
                                        readerRW->multicastCount, currentLocators, worker);
    Positions n;
    /* Step 4, also after a failure (design note 4). */
    auto commit = [&](int result) {
        if (!result) {
            n.keepStanding(multicastLists(readerRW), current, removed, currentLocators,
                           locatorsOut);
        }
        n.writeBack(multicastLists(readerRW));
        readerRW->multicastCount = n.k;
        // Both counts take the same value because each multicast position has exactly one group
        // entry.
        readerRW->groupCount = n.k;
        *countOut = n.k;
        return result;
    };

    /* 2. */
    for (int32_t i = 0; i < current; ++i) {
        bool wanted = false;
        for (int32_t c = 0; c < candidateCount && !wanted; ++c) {
            wanted = sameLocator(candidates[c], currentLocators[i]);
        }
        // No second condition as in the unicast update: multicast destinations are attached in
        // every case, so an announced one has no reason to be detached.
        if (wanted) continue;
        logChange(&COMMEND_LOG_LOCATOR_DELETED_ssxxxx, context, currentLocators[i], readerGuid);
        // The counts are still those from before the update, since commit runs last, so the reader
        // is seen as it was attached and nothing has to be swapped in and out.
        if (!COMMENDSrWriterService_removeRemoteReaderMulticastLocator(
                service, &readerRW->multicastDestinations[i], writerOid, writerRO, writerRW,
                readerRO, readerRW, remoteReaderCursor, locatorCursor, worker,
                writerReaderLocatorCursor)) {
            logError(context, &COMMEND_LOG_REMOVE_LOCATOR_FAILURE);
            return commit(0);
        }
        removed[i] = true;
        // The record's reference is read from the reader's old arrays, which stay unchanged until
        // commit.
        if (!removePair(writerOid, writerRO, readerWR, readerRW->multicastLocators[i],
                        writerReaderLocatorCursor, context)) {
            return commit(0);
        }
    }

    /* 3. */
    COMMENDSrWriterServiceReachReport report = {0, 0};
    // Only MAX limits the positions here; the service's maxDestinations is applied to unicast
    // destinations alone.
    for (int32_t c = 0; c < candidateCount && n.k < MAX; ++c) {
        int32_t kept = -1;
        for (int32_t i = 0; i < current && kept < 0; ++i) {
            if (!removed[i] && !n.placed[i] && sameLocator(candidates[c], currentLocators[i])) {
                kept = i;
            }
        }
        if (kept >= 0) {
            // Takes the group reference along with the record, so a kept destination is not
            // asserted anew and its group's state goes on undisturbed.
            n.keep(multicastLists(readerRW), kept, candidates[c], locatorsOut);
            continue;
        }
        logChange(&COMMEND_LOG_LOCATOR_ADDED_ssxxxx, context, candidates[c], readerGuid);
        REDAWeakReference destination = REDA_WEAK_REFERENCE_INVALID;
        const int added = COMMENDSrWriterService_addCandidateDestination(
            service, &destination, writerRO->destinationGroup, &candidates[c], &plugins[c], 1,
            writerRO, writerRW, readerGuid, &report, context, worker);
        if (added == COMMEND_SR_WRITER_DESTINATION_FAILED) return commit(0);
        if (added == COMMEND_SR_WRITER_DESTINATION_UNREACHABLE) continue;
        const int32_t k = n.k;
        n.add(destination, candidates[c], locatorsOut);
        COMMENDWriterGroupKey groupKey;
        // reserved and kind are the same for every key built here, so within a writer the
        // destination alone tells groups apart, and readers sharing a multicast destination share
        // its group.
        std::memset(&groupKey, 0, sizeof groupKey);
        groupKey.writerOid = writerOid;
        groupKey.reserved = -1;
        groupKey.destinationWR = destination;
        groupKey.kind = 0;
        int32_t existed = 0;
        // Names the first step that failed, so that both steps share one way out. The second is
        // not tried after the first fails.
        const char *failure = nullptr;
        if (!COMMENDSrWriterService_assertGroup(service, &n.groups[k], &existed, &groupKey,
                                                writerRO, writerRW, groupCursor,
                                                writerRO->recordArea, worker)) {
            failure = "asserting GROUP";
        } else if (!COMMENDSrWriterService_assertMulticastLocator(
                       service, &n.records[k], writerOid, writerRO, writerRW, readerRO, readerRW,
                       &destination, locatorCursor, worker)) {
            failure = "asserting multicast locator";
        }
        if (failure != nullptr) {
            logError(context, &JIX_LOG_ANY_FAILURE_s, failure);
            // Same group as in the addition above. The position is not counted yet, so commit
            // leaves this destination out of the lists.
            service->facade->removeDestination(service->facade, writerRO->destinationGroup,
                                               &destination, worker);
            return commit(0);
        }
        ++n.k; /* attached: the reader keeps it from here on */
        if (!COMMENDSrWriterService_addRemoteReaderToLocator(service, &readerWR, readerRO, readerRW,
                                                             &n.records[k], locatorCursor)) {
            logError(context, &JIX_LOG_ANY_FAILURE_s, "adding remote reader to multicast locator");
            return commit(0);
        }
        // Comes after the record is asserted, whose reference it needs, and before the
        // encapsulation calculation, which is given the same pair cursor.
        if (!COMMENDSrWriterService_assertReaderWriterMulticastLocator(
                writerOid, writerRO, &plugins[c], &locatorsOut[k], &readerWR, &n.records[k],
                writerReaderLocatorCursor, worker)) {
            logError(context, &JIX_LOG_ANY_FAILURE_s, "asserting remote reader multicast locator");
            return commit(0);
        }
        if (!COMMENDSrWriterService_calculateDesignatedEncapsulationMulticast(
                &n.encapsulations[k], &n.indexes[k], writerOid, writerRO, writerRW, readerGuid,
                &n.records[k], &locatorsOut[k], &plugins[c], remoteReaderCursor, locatorCursor,
                writerReaderLocatorCursor, worker)) {
            logError(context, &COMMEND_LOG_GET_DESIGNATED_ENCAPSULATION_FAILURE);
            return commit(0);
        }
    }
    // With no failure keepStanding is skipped, so the lists hold exactly the candidates kept or
    // added above, in candidate order.
    return commit(1);
}
