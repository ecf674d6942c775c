/* Remote readers of best-effort writers and the groups they form: the
 * assert of readers (their removal: BeWriterServiceReaderRemove.cpp),
 * their netio destinations, the groups (one per writer, destination and
 * message size), the writer-reader-group records (plug-ins and
 * encapsulations through which a destination reaches a reader), the
 * designated encapsulation of a group, the cached readers of a group and
 * the writer-side filter state, and the group iterator.
 *
 * Design notes.
 * 1. refcount of a group: +1 per unicast reader and -1 per multicast
 *    reader using it; the group goes when it returns to 0.
 * 2. A reader is counted once per (reader, destination) pair: refcount,
 *    the cache and reader list, and designatedEncapsulationCount change
 *    only for a reader new to the writer or a destination registered in
 *    this assert, so re-asserting unchanged locators changes nothing.
 * 3. Each destination a reader keeps is one use of the netio sender's
 *    destination; every use is released once (removal, a locator dropped
 *    by a re-assert, a failed assert that registered it but did not
 *    store it in the record, a failed assert of a new reader, whose
 *    record goes again, or a failed re-assert of a known reader, whose
 *    record gives back the destinations that assert added and, when the
 *    assert dropped its multicast ones, its old unicast ones).
 * 4. inlineQosPartA counts the cached readers whose own flag is set; it
 *    changes only by that flag, never by slot position. */
#include "reliability/BeWriterServiceImpl.h"

#include "event/JobDispatcher.h"
#include "netio/Configurator.h"
#include "netio/Sender.h"

#include "datastruct/OrderedDataType.h"
#include "datastruct/String.h"

#include <cstdio>
#include <cstring>

using namespace jix_bew;

namespace {

/* One destination of the reader in this call. */
struct Destination {
    JIXNetioLocator locator;
    REDAWeakReference destination;
    VEXA_Transport_Plugin **plugins; /* buffer of the writer's pool, or NULL */
    int32_t pluginCount;
    bool registeredNow; /* added to the sender in this call */
    bool stored;        /* kept in the reader record */
    bool pluginsTaken;  /* plugins belongs to a writer-reader-group record */
};

struct DestinationSet {
    Destination entries[COMMEND_BEW_LOCATOR_COUNT_MAX];
    int32_t count = 0;
};

bool isMulticastAddress(const JIXNetioLocator &l)
{
    for (int i = 0; i < 12; ++i) {
        if (l.address[i] != 0) return l.address[0] == 0xFF;
    }
    return (l.address[12] & 0xF0) == 0xE0;
}

void guidText(const MIGRtpsGuid *guid, char *text, int size)
{
    REDABuffer buffer;
    buffer.length = size;
    buffer.pointer = text;
    if (REDAOrderedDataType_toStringQuadInt(guid, &buffer) == nullptr) text[0] = '\0';
}

/* The calculated locator lists of one assert. */
struct CalculatedLocators {
    JIXNetioLocator multicast[COMMEND_BEW_LOCATOR_COUNT_MAX];
    int32_t multicastCount = 0;
    JIXNetioLocator unicast[COMMEND_BEW_LOCATOR_COUNT_MAX];
    int32_t unicastCount = 0;
};

bool appendLocator(JIXNetioLocator *list, int32_t *count, const JIXNetioLocator &l, bool *warned,
                   const char *context)
{
    /* A locator listed again names the destination the first one does:
     * the reader uses it, and its group, once. */
    if (JIXNetioLocator_isContainedInArray(&l, *count, list)) return true;
    if (*count >= COMMEND_BEW_LOCATOR_COUNT_MAX) {
        if (!*warned) {
            BEW_WARN(context, &JIX_LOG_ANY_s, "more than 16 locators of a kind: rest ignored");
            *warned = true;
        }
        return false;
    }
    list[(*count)++] = l;
    return true;
}

bool udpLocatorIsLocal(COMMENDBeWriterService *me, const JIXNetioLocator &l, REDAWorker *worker)
{
    return JIXNetioConfigurator_isLocalUdpAddress(me->facade->configurator, &l, worker) != 0;
}

void calculateLocators(COMMENDBeWriterService *me, const COMMENDLocalWriterRO *ro,
                       const COMMENDWriterServiceRemoteReaderProperty *p, CalculatedLocators *out,
                       REDAWorker *worker)
{
    static const char *const CONTEXT =
        "COMMENDBeWriterService_calculateRemoteReaderLocatorsFromProperty";
    bool warned = false;
    if (p->locators != nullptr) {
        for (int32_t i = 0; i < p->locatorCount; ++i) {
            const JIXNetioLocator &l = p->locators[i];
            if (isMulticastAddress(l)) {
                appendLocator(out->multicast, &out->multicastCount, l, &warned, CONTEXT);
            } else {
                appendLocator(out->unicast, &out->unicastCount, l, &warned, CONTEXT);
            }
        }
    }
    if (out->multicastCount == 0 && p->multicastLocators != nullptr) {
        for (int32_t i = 0; i < p->multicastLocatorCount; ++i) {
            appendLocator(out->multicast, &out->multicastCount, p->multicastLocators[i], &warned,
                          CONTEXT);
        }
    }
    if (out->unicastCount == 0 && p->unicastLocators != nullptr) {
        bool shmemRule = ro->ignoreLoopbackDestinations != 0 && p->keepLocalUdpLocators == 0 &&
                         (ro->transportAliases[0] == '\0' ||
                          REDAString_hasCommonElement(ro->transportAliases, "shmem", ',') != 0);
        if (shmemRule) {
            bool anyShmem = false;
            for (int32_t i = 0; i < p->unicastLocatorCount && !anyShmem; ++i) {
                anyShmem = JIXNetioConfigurator_isShmemTransport(
                               me->facade->configurator, p->unicastLocators[i].kind, worker) != 0;
            }
            shmemRule = anyShmem;
        }
        for (int32_t i = 0; i < p->unicastLocatorCount; ++i) {
            const JIXNetioLocator &l = p->unicastLocators[i];
            if (shmemRule && udpLocatorIsLocal(me, l, worker)) continue;
            appendLocator(out->unicast, &out->unicastCount, l, &warned, CONTEXT);
        }
    }
    if (out->unicastCount == 0) {
        BEW_LOCAL(CONTEXT, &JIX_LOG_CREATION_FAILURE_s, "reachable destination");
    }
}

/* State of one assert that the helpers share. */
struct AssertCall {
    COMMENDBeWriterService *me;
    const char *context;
    uint32_t oid;
    const COMMENDLocalWriterRO *ro;
    REDACursor *writers = nullptr; /* at the writer, its area open */
    COMMENDBeWriterServiceWriterRW *writerRW;
    const MIGRtpsGuid *guid;
    bool reportedUnicast = false;
    bool reportedMulticast = false;
    REDAWorker *worker;

    /* The whole assert's: the announced property, the writer's record
     * area, the cursors, the reader's record (open from its lookup or making to
     * the end) and what the call found of it, the calculated locators and the
     * destination sets built from them. */
    const COMMENDWriterServiceRemoteReaderProperty *p = nullptr;
    REDAExclusiveArea *recordArea = nullptr;
    REDACursor *readers = nullptr;
    REDACursor *groups = nullptr;
    REDACursor *wrg = nullptr;
    bool known = false; /* the reader had a record */
    COMMENDBeWriterServiceRemoteReaderRW *reader = nullptr;
    REDAWeakReference readerWR = noReference();
    int32_t inlineQosPartA = 0;
    JIXNtpTime previousSeparation = {0, 0};
    int32_t previousFilterIndex = COMMEND_BEW_FILTER_INDEX_NONE;
    CalculatedLocators calculated;
    DestinationSet multicastSet;
    DestinationSet unicastSet;
    /* Of the destinations the reader uses, in order: how many groups count
     * it, and how many of those had its designation step. */
    int32_t joined = 0;
    int32_t designated = 0;
};

/* Registers one calculated locator. Returns: 1 registered (or silently
 * left out); 0 when the unreachable report's listener failed. */
int registerLocator(AssertCall &call, const JIXNetioLocator &locator, bool multicast,
                    DestinationSet *set)
{
    COMMENDBeWriterService *me = call.me;
    if (set->count >= COMMEND_BEW_LOCATOR_COUNT_MAX) return 1;
    Destination &d = set->entries[set->count];
    std::memset(&d, 0, sizeof d);
    d.locator = locator;
    d.destination = noReference();
    d.plugins = static_cast<VEXA_Transport_Plugin **>(
        REDAFastBufferPool_getBuffer(call.ro->transportPluginPool));
    if (d.plugins == nullptr) {
        BEW_ERROR(call.context, &JIX_LOG_GET_FAILURE_s,
                  multicast ? "multicast transport plugin info" : "unicast transport plugin info");
        return -1;
    }
    const int32_t capacity =
        call.ro->transportEncapsulationCount > 0 ? call.ro->transportEncapsulationCount : 1;
    JIXNetioLocatorInfo info;
    std::memset(&info, 0, sizeof info);
    info.locator = locator;
    std::memcpy(info.aliasList, call.ro->transportAliases, sizeof info.aliasList);
    int32_t excess = 0;
    if (!JIXNetioSender_addDestination(me->facade->sender, &excess, &d.pluginCount, d.plugins,
                                       capacity, &d.destination, nullptr, &info, call.worker)) {
        REDAFastBufferPool_returnBuffer(call.ro->transportPluginPool, d.plugins);
        if (!multicast && JIXNetioConfigurator_isShmemTransport(me->facade->configurator,
                                                                locator.kind, call.worker)) {
            return 1;
        }
        bool &reported = multicast ? call.reportedMulticast : call.reportedUnicast;
        if (!reported) {
            char text[64];
            guidText(call.guid, text, sizeof text);
            BEW_ERROR(call.context,
                      multicast ? &COMMEND_LOG_FACADE_CANT_REACH_MULTICAST_LOCATOR_ss
                                : &COMMEND_LOG_FACADE_CANT_REACH_LOCATOR_ss,
                      "remote reader", text);
            reported = true;
        }
        if (COMMENDLog_isOn(JIX_LOG_BIT_EXCEPTION, SUBMODULE)) {
            JIXNetioLocatorInfo_print(&info, "can't reach", 0);
        }
        const COMMENDWriterSampleListener *l = call.writerRW->sampleListener;
        if (l != nullptr && l->onDestinationUnreachable != nullptr &&
            !l->onDestinationUnreachable(l, &call.ro->writerHandle, call.guid, &locator,
                                         call.worker)) {
            BEW_ERROR(call.context, &JIX_LOG_ANY_FAILURE_s, "onDestinationUnreachable");
            return 0;
        }
        return 1;
    }
    if (d.locator.encapsulationCount == 0) {
        d.locator.encapsulationCount = 1;
        d.locator.encapsulations[0] = 1;
    }
    d.registeredNow = true;
    ++set->count;
    return 1;
}

/* Releases what this call registered and did not store, and the plug-in
 * buffers no writer-reader-group record took. */
void releaseUnused(AssertCall &call, DestinationSet *sets[2])
{
    for (int s = 0; s < 2; ++s) {
        for (int32_t i = 0; i < sets[s]->count; ++i) {
            Destination &d = sets[s]->entries[i];
            if (d.registeredNow && !d.stored) {
                call.me->facade->removeDestination(call.me->facade, nullptr, &d.destination,
                                                   call.worker);
            }
            if (d.plugins != nullptr && !d.pluginsTaken) {
                REDAFastBufferPool_returnBuffer(call.ro->transportPluginPool, d.plugins);
            }
            d.plugins = nullptr;
        }
    }
}

/* Candidate encapsulations of a group while the designation is chosen
 * again. */
struct Candidate {
    uint16_t id;
    int32_t support;
    bool struck;
};

bool pluginIsIn(const COMMENDBeWriterServiceWriterReaderGroupRW &record,
                VEXA_Transport_Plugin *plugin)
{
    for (int32_t i = 0; i < record.transportPluginCount; ++i) {
        if (record.transportPlugins[i] == plugin) return true;
    }
    return false;
}

bool sharePlugin(const COMMENDBeWriterServiceWriterReaderGroupRW &a,
                 const COMMENDBeWriterServiceWriterReaderGroupRW &b)
{
    for (int32_t i = 0; i < a.transportPluginCount; ++i) {
        if (pluginIsIn(b, a.transportPlugins[i])) return true;
    }
    return false;
}

bool lists(const COMMENDBeWriterServiceWriterReaderGroupRW &record, uint16_t id)
{
    for (int32_t i = 0; i < record.encapsulationCount; ++i) {
        if (record.encapsulations[i] == id) return true;
    }
    return false;
}

/* The first id of the reader's locator that a transport
 * encapsulation entry of the writer lists for a plug-in of the
 * destination. Returns: the id, or 0xFFFF. */
uint16_t firstServableEncapsulation(const COMMENDLocalWriterRO *ro, const Destination &d)
{
    for (uint32_t e = 0; e < d.locator.encapsulationCount; ++e) {
        const uint16_t id = d.locator.encapsulations[e];
        for (int32_t t = 0; t < ro->transportEncapsulationCount; ++t) {
            COMMENDBeWriterServiceTransportEncapsulation entry;
            std::memcpy(&entry, &ro->transportEncapsulations[t], sizeof entry);
            bool listed = false;
            for (int32_t k = 0; k < entry.count && k < 10 && !listed; ++k) {
                listed = entry.encapsulations[k] == id;
            }
            if (!listed) continue;
            for (int32_t p = 0; p < d.pluginCount; ++p) {
                if (reinterpret_cast<uintptr_t>(d.plugins[p]) == entry.plugin) return id;
            }
        }
    }
    return COMMEND_BEW_ENCAPSULATION_NONE;
}

/* Chooses the group's designation again from the writer-reader-
 * group records of the destination (walked with wrg, which the caller
 * positions again afterwards). Returns: true when a designation was made. */
bool chooseAgain(COMMENDBeWriterServiceGroupRW *group, uint32_t oid,
                 const REDAWeakReference &destination, REDACursor *wrg)
{
    COMMENDBeWriterServiceWriterReaderGroupRW source;
    bool haveSource = false;
    bool sourceIsFirst = false;
    Candidate candidates[JIX_NETIO_LOCATOR_ENCAPSULATION_COUNT_MAX];
    int32_t candidateCount = 0;
    COMMENDWriterServiceWriterReaderGroupKey key;
    std::memset(&key, 0, sizeof key);
    key.writerOid = oid;
    if (isValid(group->soleUserReader)) {
        key.firstWR = group->soleUserReader;
        key.secondWR = destination;
        if (REDACursor_gotoKeyEqual(wrg, nullptr, &key) &&
            REDACursor_copyReadWriteArea(wrg, nullptr, &source, sizeof source, 0, 0)) {
            haveSource = true;
        }
    }
    /* The writer's records from the smallest references on. */
    key.firstWR = REDA_WEAK_REFERENCE_LOWEST;
    key.secondWR = REDA_WEAK_REFERENCE_LOWEST;
    if (!haveSource) {
        for (int more = gotoFirstOfWriter(wrg, &key, oid); more;
             more = gotoNextOfWriter(wrg, oid)) {
            const COMMENDWriterServiceWriterReaderGroupKey *k =
                static_cast<const COMMENDWriterServiceWriterReaderGroupKey *>(
                    REDACursor_getKeyFnc(wrg));
            if (!sameReference(k->secondWR, destination)) continue;
            if (REDACursor_copyReadWriteArea(wrg, nullptr, &source, sizeof source, 0, 0)) {
                haveSource = true;
                sourceIsFirst = true;
            }
            break;
        }
    }
    if (!haveSource) return false;
    for (int32_t i = 0; i < source.encapsulationCount; ++i) {
        candidates[candidateCount].id = source.encapsulations[i];
        candidates[candidateCount].support = sourceIsFirst ? 1 : 0;
        candidates[candidateCount].struck = false;
        ++candidateCount;
    }
    bool skippedFirst = !sourceIsFirst;
    for (int more = gotoFirstOfWriter(wrg, &key, oid); more; more = gotoNextOfWriter(wrg, oid)) {
        const COMMENDWriterServiceWriterReaderGroupKey *k =
            static_cast<const COMMENDWriterServiceWriterReaderGroupKey *>(
                REDACursor_getKeyFnc(wrg));
        if (!sameReference(k->secondWR, destination)) continue;
        if (!skippedFirst) {
            skippedFirst = true;
            continue;
        }
        COMMENDBeWriterServiceWriterReaderGroupRW record;
        if (!REDACursor_copyReadWriteArea(wrg, nullptr, &record, sizeof record, 0, 0)) continue;
        const bool shares = sharePlugin(record, source);
        for (int32_t c = 0; c < candidateCount; ++c) {
            if (candidates[c].struck) continue;
            if (shares && lists(record, candidates[c].id)) {
                ++candidates[c].support;
            } else {
                candidates[c].struck = true;
            }
        }
    }
    for (int32_t c = 0; c < candidateCount; ++c) {
        if (!candidates[c].struck && candidates[c].support > group->designatedEncapsulationCount) {
            group->designatedEncapsulation = candidates[c].id;
            group->designatedEncapsulationCount = candidates[c].support;
            return true;
        }
    }
    return false;
}

}  // namespace

/* ------------------------------------------------------------------------
 * Assert */

namespace {

/* Logs a locator change of the reader at the local level. */
void logLocatorChange(const char *context, const char *format, const JIXNetioLocator *locator,
                      const MIGRtpsGuid *guid)
{
    if (!COMMENDLog_isOn(JIX_LOG_BIT_LOCAL, SUBMODULE)) return;
    char text[128] = "";
    if (locator != nullptr) JIXNetioLocator_toString(locator, nullptr, text, sizeof text);
    char line[256];
    if (locator != nullptr) {
        std::snprintf(line, sizeof line, format, context, text, guid->hostId, guid->appId,
                      guid->instanceId, guid->objectId);
    } else {
        std::snprintf(line, sizeof line, format, context, guid->hostId, guid->appId,
                      guid->instanceId, guid->objectId);
    }
    BEW_LOCAL(context, &JIX_LOG_ANY_s, line);
}

/* The current destinations of one kind, resolved to locators. */
bool resolveCurrent(COMMENDBeWriterService *me, const REDAWeakReference *destinations,
                    int32_t count, JIXNetioLocator *out, const char *context, REDAWorker *worker)
{
    for (int32_t i = 0; i < count; ++i) {
        if (!JIXNetioSender_getLocatorFromWR(me->facade->sender, &out[i], &destinations[i],
                                             worker)) {
            BEW_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "getLocatorFromWR");
            return false;
        }
    }
    return true;
}

/* Builds the new destination set of one kind: a calculated locator equal
 * to a current one keeps its destination, the others are registered.
 * Returns: 1, 0 on a listener failure, -1 on a buffer failure. */
int buildSet(AssertCall &call, const JIXNetioLocator *wanted, int32_t wantedCount,
             const REDAWeakReference *current, const JIXNetioLocator *currentLocators,
             int32_t currentCount, bool multicast, const char *addedFormat, DestinationSet *set)
{
    for (int32_t i = 0; i < wantedCount; ++i) {
        int32_t kept = -1;
        for (int32_t c = 0; c < currentCount && kept < 0; ++c) {
            if (JIXNetioLocator_compare(&wanted[i], &currentLocators[c]) == 0) kept = c;
        }
        if (kept >= 0) {
            if (set->count >= COMMEND_BEW_LOCATOR_COUNT_MAX) continue;
            Destination &d = set->entries[set->count++];
            std::memset(&d, 0, sizeof d);
            d.locator = wanted[i];
            if (d.locator.encapsulationCount == 0) {
                d.locator.encapsulationCount = 1;
                d.locator.encapsulations[0] = 1;
            }
            d.destination = current[kept];
            d.stored = true;
            continue;
        }
        if (addedFormat != nullptr)
            logLocatorChange(call.context, addedFormat, &wanted[i], call.guid);
        const int r = registerLocator(call, wanted[i], multicast, set);
        if (r != 1) return r;
    }
    return 1;
}

bool destinationIn(const DestinationSet &set, const REDAWeakReference &destination)
{
    for (int32_t i = 0; i < set.count; ++i) {
        if (sameReference(set.entries[i].destination, destination)) return true;
    }
    return false;
}

/* Caches and lists the reader in the group. Returns: 1, or 0
 * when no list node can be had. */
int cacheReader(COMMENDBeWriterService *me, COMMENDBeWriterServiceGroupRW *group,
                const REDAWeakReference &readerWR, int32_t inlineQosPartA, int32_t filterIndex,
                const char *context)
{
    if (group->cachedReaderCount < COMMEND_BEW_CACHED_READER_COUNT_MAX) {
        if (inlineQosPartA) {
            for (int i = COMMEND_BEW_CACHED_READER_COUNT_MAX - 1; i > 0; --i) {
                group->cachedReaders[i] = group->cachedReaders[i - 1];
            }
            group->cachedReaders[0] = readerWR;
            ++group->inlineQosPartA;
        } else {
            int i = 0;
            while (i < COMMEND_BEW_CACHED_READER_COUNT_MAX && isValid(group->cachedReaders[i])) ++i;
            if (i < COMMEND_BEW_CACHED_READER_COUNT_MAX) group->cachedReaders[i] = readerWR;
        }
        ++group->cachedReaderCount;
        if (filterIndex != COMMEND_BEW_FILTER_INDEX_NONE) ++group->contentFilterOn;
    }
    COMMENDBeWriterServiceReaderNode *node =
        static_cast<COMMENDBeWriterServiceReaderNode *>(REDAFastBufferPool_getBuffer(me->nodePool));
    if (node == nullptr) {
        BEW_ERROR(context, &JIX_LOG_GET_FAILURE_s, "weak reference node");
        return 0;
    }
    std::memset(node, 0, sizeof *node);
    node->reader = readerWR;
    REDAInlineList_addNodeToBackEA(&group->readerList, &node->node);
    return 1;
}

/* ------------------------------------------------------------------------
 * The assert's stages, in the order it runs them. */

/* The writer's record (its areas open for the call) and the
 * reader and group cursors. Returns: false when something is missing
 * (logged) or the writer is being destroyed. */
bool openAssert(AssertCall &call, REDACursorFrame &stack, const REDAWeakReference *writer)
{
    COMMENDBeWriterService *me = call.me;
    REDACursor *writers = stack.start(me->writerCursor[0], TABLE_NAMES[WRITER]);
    if (writers == nullptr) return false;
    if (!REDACursor_gotoWeakReference(writers, nullptr, writer)) {
        BEW_ERROR(call.context, &JIX_LOG_PRECONDITION_FAILURE);
        return false;
    }
    call.oid = *static_cast<const uint32_t *>(REDACursor_getKeyFnc(writers));
    call.ro = static_cast<const COMMENDLocalWriterRO *>(REDACursor_getReadOnlyAreaFnc(writers));
    call.writers = writers;
    call.writerRW = static_cast<COMMENDBeWriterServiceWriterRW *>(
        REDACursor_modifyReadWriteArea(writers, nullptr));
    if (call.writerRW == nullptr) {
        BEW_ERROR(call.context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, TABLE_NAMES[WRITER]);
        return false;
    }
    if (call.writerRW->sampleListener == nullptr) return false; /* being destroyed */
    call.recordArea = REDACursor_getRecordEAFnc(writers);
    call.readers = stack.start(me->readerCursor[0], TABLE_NAMES[REMOTE_READER]);
    if (call.readers == nullptr) return false;
    call.groups = stack.start(me->groupCursor[0], TABLE_NAMES[GROUP]);
    return call.groups != nullptr;
}

/* The reader and group tables locked, the writer-reader-group
 * cursor started locked. Returns: false (logged). */
bool lockTables(AssertCall &call, REDACursorFrame &stack)
{
    if (!REDACursor_lockTable(call.readers, nullptr)) {
        BEW_ERROR(call.context, &REDA_LOG_CURSOR_LOCK_TABLE_FAILURE_s, TABLE_NAMES[REMOTE_READER]);
        return false;
    }
    if (!REDACursor_lockTable(call.groups, nullptr)) {
        BEW_ERROR(call.context, &REDA_LOG_CURSOR_LOCK_TABLE_FAILURE_s, TABLE_NAMES[GROUP]);
        return false;
    }
    call.wrg =
        stack.start(call.me->writerReaderGroupCursor, TABLE_NAMES[WRITER_READER_GROUP], true);
    return call.wrg != nullptr;
}

/* The result of buildSet as success; a buffer failure is logged. */
bool setBuilt(const AssertCall &call, int r)
{
    if (r < 0)
        BEW_ERROR(call.context, &JIX_LOG_ANY_FAILURE_s, "calculate remote reader locators failed");
    return r == 1;
}

/* Keeps the set's destinations in the reader's array of that kind (the
 * rest of the array designating nothing). */
void keepSet(DestinationSet &set, REDAWeakReference *destinations, int32_t *count)
{
    for (int32_t i = 0; i < COMMEND_BEW_LOCATOR_COUNT_MAX; ++i) {
        destinations[i] = i < set.count ? set.entries[i].destination : noReference();
    }
    for (int32_t i = 0; i < set.count; ++i) set.entries[i].stored = true;
    *count = set.count;
}

/* Takes a known reader off a destination (of kind) whose locator is no
 * longer announced. Returns: false (logged) when the writer's area cannot
 * be opened again. */
bool dropDestination(AssertCall &call, const JIXNetioLocator &locator,
                     const REDAWeakReference &destination, int32_t kind)
{
    logLocatorChange(call.context, "%s: locator %s deleted for reader (0x%x,0x%x,0x%x,0x%x)\n",
                     &locator, call.guid);
    /* The group may go with the destination, ending the jobs queued at its
     * agent; their completion changes the writer's area, which must not be
     * open then (the reader's open area keeps the record area this
     * worker's, so the writer's stays as it is read here). */
    REDACursor_finishReadWriteArea(call.writers);
    unregisterRemoteReaderLocator(call.me, call.reader, call.inlineQosPartA, call.oid, call.ro,
                                  call.writerRW, destination, kind, call.readers, call.groups,
                                  call.wrg, call.worker);
    call.writerRW = static_cast<COMMENDBeWriterServiceWriterRW *>(
        REDACursor_modifyReadWriteArea(call.writers, nullptr));
    if (call.writerRW == nullptr) {
        BEW_ERROR(call.context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, TABLE_NAMES[WRITER]);
        return false;
    }
    return true;
}

/* Releases the unicast destinations of a reader reached by multicast
 * until this assert (they have no group to leave) and leaves it none. */
void releaseUngroupedUnicast(AssertCall &call)
{
    COMMENDBeWriterServiceRemoteReaderRW *reader = call.reader;
    for (int32_t c = 0; c < reader->unicastDestinationCount; ++c) {
        call.me->facade->removeDestination(call.me->facade, nullptr,
                                           &reader->unicastDestinations[c], call.worker);
        reader->unicastDestinations[c] = noReference();
    }
    reader->unicastDestinationCount = 0;
}

/* Moves the multicast destinations the reader still holds up over the
 * slots of those dropped, which designate nothing, and counts them. */
void closeUpMulticast(COMMENDBeWriterServiceRemoteReaderRW *reader)
{
    int32_t kept = 0;
    for (int32_t c = 0; c < reader->multicastDestinationCount; ++c) {
        if (isValid(reader->multicastDestinations[c])) {
            reader->multicastDestinations[kept++] = reader->multicastDestinations[c];
        }
    }
    for (int32_t c = kept; c < reader->multicastDestinationCount; ++c) {
        reader->multicastDestinations[c] = noReference();
    }
    reader->multicastDestinationCount = kept;
}

/* A known reader's multicast destinations no longer
 * announced go, the new multicast set is built and kept. */
bool updateMulticast(AssertCall &call, const JIXNetioLocator *current, bool hadMulticast)
{
    COMMENDBeWriterServiceRemoteReaderRW *reader = call.reader;
    bool deleted = false;
    for (int32_t c = 0; c < reader->multicastDestinationCount; ++c) {
        if (JIXNetioLocator_isContainedInArray(&current[c], call.calculated.multicastCount,
                                               call.calculated.multicast)) {
            continue;
        }
        if (!dropDestination(call, current[c], reader->multicastDestinations[c],
                             COMMEND_WRITER_GROUP_KIND_MULTICAST)) {
            return false;
        }
        reader->multicastDestinations[c] = noReference();
        deleted = true;
    }
    if (deleted) {
        for (REDAWeakReference &g : reader->multicastGroups) g = noReference();
    }
    if (!setBuilt(call, buildSet(call, call.calculated.multicast, call.calculated.multicastCount,
                                 reader->multicastDestinations, current,
                                 reader->multicastDestinationCount, true,
                                 "%s: locator %s added for reader (0x%x,0x%x,0x%x,0x%x)\n",
                                 &call.multicastSet))) {
        /* The dropped destinations are gone already: left in the count, a
         * first slot designating nothing would pass the reader for one
         * reached by unicast, its ungrouped unicast destinations taken for
         * grouped. It keeps the ones it still holds; left with none, it has
         * its unicast ones released too, as its failed unicast stage does. */
        closeUpMulticast(reader);
        if (hadMulticast && reader->multicastDestinationCount == 0) releaseUngroupedUnicast(call);
        return false;
    }
    keepSet(call.multicastSet, reader->multicastDestinations, &reader->multicastDestinationCount);
    return true;
}

/* A known reader's new unicast set (empty beside a
 * multicast destination) is built, the unicast destinations no longer
 * announced go and the set is kept. */
bool updateUnicast(AssertCall &call, const JIXNetioLocator *current, bool hadMulticast)
{
    COMMENDBeWriterServiceRemoteReaderRW *reader = call.reader;
    const int32_t wanted = call.multicastSet.count > 0 ? 0 : call.calculated.unicastCount;
    /* The unicast destinations of a reader reached by multicast have no
     * groups, pair records or plug-ins: a reader that goes by unicast
     * again registers its locators anew, as a new reader does, and the
     * old registrations go without a group to leave. */
    const int32_t currentCount = hadMulticast ? 0 : reader->unicastDestinationCount;
    if (!setBuilt(call, buildSet(call, call.calculated.unicast, wanted, reader->unicastDestinations,
                                 current, currentCount, false,
                                 "%s: adding new locator %s to reader (0x%x,0x%x,0x%x,0x%x)\n",
                                 &call.unicastSet))) {
        /* A reader that had multicast destinations gets here only with
         * them all gone: kept, its old unicast destinations would be taken
         * for grouped, stopping its removal and filter invalidation at a
         * group they never had. It is left with none, as a reader asserted
         * without a reachable locator is. */
        if (hadMulticast) releaseUngroupedUnicast(call);
        return false;
    }
    if (call.unicastSet.count != reader->unicastDestinationCount) {
        logLocatorChange(call.context,
                         "%s: locators have changed for reader (0x%x,0x%x,0x%x,0x%x)\n", nullptr,
                         call.guid);
    }
    if (hadMulticast) releaseUngroupedUnicast(call);
    bool deleted = false;
    for (int32_t c = 0; c < reader->unicastDestinationCount; ++c) {
        if (!destinationIn(call.unicastSet, reader->unicastDestinations[c])) {
            if (!dropDestination(call, current[c], reader->unicastDestinations[c],
                                 COMMEND_WRITER_GROUP_KIND_DESTINATION)) {
                return false;
            }
            deleted = true;
        }
    }
    if (deleted) {
        for (REDAWeakReference &g : reader->unicastGroups) g = noReference();
    }
    keepSet(call.unicastSet, reader->unicastDestinations, &reader->unicastDestinationCount);
    return true;
}

/* A known reader's record opened and its destinations brought to
 * the announced locators. Returns: false (logged). */
bool updateKnownReader(AssertCall &call)
{
    call.reader = static_cast<COMMENDBeWriterServiceRemoteReaderRW *>(
        REDACursor_modifyReadWriteArea(call.readers, nullptr));
    if (call.reader == nullptr) {
        BEW_ERROR(call.context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, TABLE_NAMES[REMOTE_READER]);
        return false;
    }
    if (!REDACursor_lookupWeakReference(call.readers, nullptr, &call.readerWR)) {
        BEW_ERROR(call.context, &JIX_LOG_ANY_FAILURE_s, "get remoteWR failed");
        return false;
    }
    call.inlineQosPartA = static_cast<const COMMENDBeWriterServiceRemoteReaderRO *>(
                              REDACursor_getReadOnlyAreaFnc(call.readers))
                              ->inlineQosPartA;
    call.previousSeparation = call.reader->minimumSeparation;
    call.previousFilterIndex = call.reader->filterIndex;
    JIXNetioLocator currentMc[COMMEND_BEW_LOCATOR_COUNT_MAX];
    JIXNetioLocator currentUc[COMMEND_BEW_LOCATOR_COUNT_MAX];
    if (!resolveCurrent(call.me, call.reader->multicastDestinations,
                        call.reader->multicastDestinationCount, currentMc, call.context,
                        call.worker) ||
        !resolveCurrent(call.me, call.reader->unicastDestinations,
                        call.reader->unicastDestinationCount, currentUc, call.context,
                        call.worker)) {
        return false;
    }
    const bool hadMulticast = call.reader->multicastDestinationCount > 0 &&
                              isValid(call.reader->multicastDestinations[0]);
    return updateMulticast(call, currentMc, hadMulticast) &&
           updateUnicast(call, currentUc, hadMulticast);
}

/* A new reader's destinations registered and its record made.
 * Returns: false (logged). */
bool createReader(AssertCall &call, const COMMENDBeWriterServiceRemoteReaderKey &key)
{
    const CalculatedLocators &c = call.calculated;
    const int r = buildSet(call, c.multicast, c.multicastCount, nullptr, nullptr, 0, true, nullptr,
                           &call.multicastSet);
    const int r2 = r == 1 ? buildSet(call, c.unicast, c.unicastCount, nullptr, nullptr, 0, false,
                                     nullptr, &call.unicastSet)
                          : r;
    if (!setBuilt(call, r2)) return false;
    COMMENDBeWriterServiceRemoteReaderRO readerRO = {call.p->inlineQosPartA};
    int existed = 0;
    call.reader =
        static_cast<COMMENDBeWriterServiceRemoteReaderRW *>(REDACursor_assertAndModifyReadWriteArea(
            call.readers, nullptr, &existed, nullptr, &key, &readerRO, call.recordArea));
    if (call.reader == nullptr || existed) {
        BEW_ERROR(call.context, &JIX_LOG_ASSERT_FAILURE_s, TABLE_NAMES[REMOTE_READER]);
        return false;
    }
    /* The reference is taken apart from the insertion: a new record that
     * gets none (the database ran out of them) goes again, or every later
     * assert of the reader would find it and fail for want of its
     * reference. It holds no destination yet. */
    if (!REDACursor_getWeakReference(call.readers, nullptr, &call.readerWR)) {
        BEW_ERROR(call.context, &REDA_LOG_CURSOR_CREATE_WR_FAILURE_s, TABLE_NAMES[REMOTE_READER]);
        REDACursor_finishReadWriteArea(call.readers);
        call.reader = nullptr;
        if (!REDACursor_removeRecord(call.readers, nullptr, nullptr)) {
            BEW_ERROR(call.context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                      TABLE_NAMES[REMOTE_READER]);
        }
        return false;
    }
    call.inlineQosPartA = call.p->inlineQosPartA;
    COMMENDBeWriterServiceRemoteReaderRW *reader = call.reader;
    for (int32_t i = 0; i < COMMEND_BEW_LOCATOR_COUNT_MAX; ++i) {
        reader->unicastGroups[i] = noReference();
        reader->multicastGroups[i] = noReference();
    }
    keepSet(call.unicastSet, reader->unicastDestinations, &reader->unicastDestinationCount);
    keepSet(call.multicastSet, reader->multicastDestinations, &reader->multicastDestinationCount);
    return true;
}

/* The reader's record, found or made, with its
 * destinations. Returns: false (logged). */
bool assertReaderRecord(AssertCall &call, REDACursorFrame &stack)
{
    if (!lockTables(call, stack)) return false;
    COMMENDBeWriterServiceRemoteReaderKey key;
    std::memset(&key, 0, sizeof key);
    key.writerOid = call.oid;
    key.guid = *call.guid;
    call.known = REDACursor_gotoKeyEqual(call.readers, nullptr, &key) != 0;
    return call.known ? updateKnownReader(call) : createReader(call, key);
}

/* The reader's filter, separation and fresh protocol status. */
void applyProperty(AssertCall &call)
{
    const COMMENDWriterServiceRemoteReaderProperty *p = call.p;
    COMMENDBeWriterServiceRemoteReaderRW *reader = call.reader;
    reader->minimumSeparation = p->minimumSeparation;
    std::memcpy(reader->filterSignature, p->filterSignature, sizeof reader->filterSignature);
    resetReaderStatus(&reader->status);
    reader->protocolStatus = &reader->status;
    if (p->filterIndex != COMMEND_BEW_FILTER_INDEX_KEEP) reader->filterIndex = p->filterIndex;
}

/* The destinations the reader's groups are made for: those of the kind
 * it uses, from this call's set of that kind. */
struct UsedDestinations {
    DestinationSet *set;
    int32_t count; /* of set's entries that the reader uses */
    int32_t kind;
    int32_t step; /* a group's refcount step: -1 multicast, 1 unicast */
    REDAWeakReference *readerGroups;
};

UsedDestinations usedDestinations(AssertCall &call)
{
    const ReaderDestinations rd = destinationsOf(call.reader);
    const bool multicast = rd.kind == COMMEND_WRITER_GROUP_KIND_MULTICAST;
    UsedDestinations u;
    u.set = multicast ? &call.multicastSet : &call.unicastSet;
    u.count = rd.count < u.set->count ? rd.count : u.set->count;
    u.kind = rd.kind;
    u.step = multicast ? -1 : 1;
    u.readerGroups = multicast ? call.reader->multicastGroups : call.reader->unicastGroups;
    return u;
}

/* The key of the writer's group of d. Returns: false (logged). */
bool groupKeyAt(const AssertCall &call, const UsedDestinations &u, const Destination &d,
                COMMENDWriterGroupKey *key)
{
    return groupKeyOf(call.me, key, call.oid, d.destination, u.kind, call.context, call.worker) !=
           0;
}

/* For a group made now: its first state and, for an asynchronous
 * writer, its job agent. Returns: false (logged) when there is no agent. */
bool initializeGroup(AssertCall &call, COMMENDBeWriterServiceGroupRW *group,
                     const REDAWeakReference &groupWR, int32_t step)
{
    COMMENDBeWriterService *me = call.me;
    group->locatorStatus = &group->status;
    group->minimumSeparation = call.reader->minimumSeparation;
    for (REDAWeakReference &r : group->cachedReaders) r = noReference();
    group->refcount = step;
    group->designatedEncapsulation = COMMEND_BEW_ENCAPSULATION_NONE;
    group->soleUserReader = noReference();
    REDAInlineList_init(&group->readerList);
    if (call.ro->flowController == nullptr) return true;
    unsigned char agentKey[64] = {};
    std::memcpy(agentKey, &me, sizeof me);
    std::memcpy(agentKey + sizeof me, &groupWR, sizeof groupWR);
    const uint64_t value = 0;
    group->jobAgent = JIXEventJobDispatcher_assertAgent(
        me->facade->jobDispatcher, call.ro->flowController, call.ro->dispatcherThread,
        COMMENDBeWriterService_agentFunction, agentKey, &value, call.worker);
    if (group->jobAgent == nullptr) {
        BEW_ERROR(call.context, &JIX_LOG_ANY_FAILURE_s, "assert job agent");
        return false;
    }
    return true;
}

/* For a group that was there: the smallest separation of its
 * readers and, for a new pair, one more user. Returns: false (logged). */
bool refreshGroup(AssertCall &call, COMMENDBeWriterServiceGroupRW *group, const Destination &d,
                  bool pairNew, int32_t step)
{
    if (compareTime(group->minimumSeparation, call.reader->minimumSeparation) > 0) {
        group->minimumSeparation = call.reader->minimumSeparation;
    } else if (call.known && compareTime(group->minimumSeparation, call.previousSeparation) == 0) {
        JIXNtpTime minimum = group->minimumSeparation;
        if (!COMMENDBeWriterService_calculateMinMsExcept(call.me, &minimum, call.oid,
                                                         &d.destination, nullptr, call.worker)) {
            BEW_ERROR(call.context, &JIX_LOG_ANY_FAILURE_s, "calculateMinMs");
            return false;
        }
        group->minimumSeparation = minimum;
    }
    if (pairNew) group->refcount += step;
    /* A reader the group caches already counts in contentFilterOn as its
     * filter now is: one that gained or dropped its filter moves it. */
    const bool had = call.previousFilterIndex != COMMEND_BEW_FILTER_INDEX_NONE;
    const bool has = call.reader->filterIndex != COMMEND_BEW_FILTER_INDEX_NONE;
    if (call.known && !pairNew && had != has) {
        for (int32_t i = 0; i < group->cachedReaderCount; ++i) {
            if (REDAWeakReference_compare(&group->cachedReaders[i], &call.readerWR) != 0) continue;
            if (has) {
                ++group->contentFilterOn;
            } else if (group->contentFilterOn > 0) {
                --group->contentFilterOn;
            }
            break;
        }
    }
    return true;
}

/* For one destination: its group, found or made, counts the
 * reader (and caches it for a unicast group). Returns: false (logged). */
bool joinGroup(AssertCall &call, const UsedDestinations &u, int32_t i)
{
    Destination &d = u.set->entries[i];
    const bool pairNew = !call.known || d.registeredNow;
    COMMENDWriterGroupKey key;
    if (!groupKeyAt(call, u, d, &key)) return false;
    int existed = 0;
    REDAWeakReference groupWR = noReference();
    COMMENDBeWriterServiceGroupRW *group =
        static_cast<COMMENDBeWriterServiceGroupRW *>(REDACursor_assertAndModifyReadWriteArea(
            call.groups, nullptr, &existed, nullptr, &key, nullptr, call.recordArea));
    if (group == nullptr) {
        BEW_ERROR(call.context, &JIX_LOG_ASSERT_FAILURE_s, TABLE_NAMES[GROUP]);
        return false;
    }
    /* The reference is taken apart from the insertion: a new group that
     * gets none (the database ran out of them) goes again. Left counting
     * no reader, it would pass for a group already made to the next
     * reader of its destination. */
    if (!REDACursor_getWeakReference(call.groups, nullptr, &groupWR)) {
        BEW_ERROR(call.context, &REDA_LOG_CURSOR_CREATE_WR_FAILURE_s, TABLE_NAMES[GROUP]);
        REDACursor_finishReadWriteArea(call.groups);
        if (!existed && !REDACursor_removeRecord(call.groups, nullptr, nullptr)) {
            BEW_ERROR(call.context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, TABLE_NAMES[GROUP]);
        }
        return false;
    }
    if (!existed && !initializeGroup(call, group, groupWR, u.step)) {
        REDACursor_finishReadWriteArea(call.groups);
        REDACursor_removeRecord(call.groups, nullptr, nullptr);
        return false;
    }
    if (existed && !refreshGroup(call, group, d, pairNew, u.step)) {
        REDACursor_finishReadWriteArea(call.groups);
        return false;
    }
    call.joined = i + 1;
    if (pairNew && u.kind == COMMEND_WRITER_GROUP_KIND_DESTINATION &&
        !cacheReader(call.me, group, call.readerWR, call.inlineQosPartA, call.reader->filterIndex,
                     call.context)) {
        /* A group made now goes again, its listener not told of it; one
         * that was there counts the reader until the caller undoes it. */
        if (!existed) {
            releaseGroupParts(call.me, call.ro, group, call.context, call.worker);
            call.joined = i;
        }
        REDACursor_finishReadWriteArea(call.groups);
        if (!existed) REDACursor_removeRecord(call.groups, nullptr, nullptr);
        return false;
    }
    REDACursor_finishReadWriteArea(call.groups);
    u.readerGroups[i] = groupWR;
    if (!existed) {
        const COMMENDWriterStatusListener *sl = call.writerRW->statusListener;
        if (sl != nullptr && sl->onNewWriterLocatorPair != nullptr) {
            sl->onNewWriterLocatorPair(sl, &call.ro->writerHandle, call.oid, &d.locator,
                                       call.worker);
        }
    }
    return true;
}

/* For a destination registered now: its writer-reader-group
 * record, taking the plug-in buffer (an old record's buffer goes back).
 * Returns: false (logged). */
bool replacePairRecord(AssertCall &call, Destination &d)
{
    COMMENDWriterServiceWriterReaderGroupKey key;
    std::memset(&key, 0, sizeof key);
    key.writerOid = call.oid;
    key.firstWR = call.readerWR;
    key.secondWR = d.destination;
    if (REDACursor_gotoKeyEqual(call.wrg, nullptr, &key)) {
        COMMENDBeWriterServiceWriterReaderGroupRW *old =
            static_cast<COMMENDBeWriterServiceWriterReaderGroupRW *>(
                REDACursor_modifyReadWriteArea(call.wrg, nullptr));
        if (old == nullptr) {
            BEW_ERROR(call.context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                      TABLE_NAMES[WRITER_READER_GROUP]);
            return false;
        }
        if (old->transportPlugins != nullptr) {
            REDAFastBufferPool_returnBuffer(call.ro->transportPluginPool, old->transportPlugins);
        }
        old->transportPlugins = nullptr;
        old->transportPluginCount = 0;
        REDACursor_finishReadWriteArea(call.wrg);
    }
    COMMENDBeWriterServiceWriterReaderGroupRW record;
    std::memset(&record, 0, sizeof record);
    record.transportPluginCount = d.pluginCount;
    record.transportPlugins = d.plugins;
    record.encapsulationCount = static_cast<int32_t>(d.locator.encapsulationCount);
    std::memcpy(record.encapsulations, d.locator.encapsulations, sizeof record.encapsulations);
    int existed = 0;
    if (!REDACursor_assertAndReplaceRecord(call.wrg, nullptr, &existed, nullptr, &key, nullptr,
                                           &record, call.recordArea)) {
        BEW_ERROR(call.context, &JIX_LOG_ASSERT_FAILURE_s, TABLE_NAMES[WRITER_READER_GROUP]);
        return false;
    }
    d.pluginsTaken = true; /* the record owns the buffer now */
    return true;
}

/* Whether the group has (or gets) an encapsulation the
 * destination serves. */
bool designateGroup(AssertCall &call, COMMENDBeWriterServiceGroupRW *group, const Destination &d,
                    bool pairNew)
{
    bool listed = false;
    for (uint32_t e = 0; e < d.locator.encapsulationCount; ++e) {
        listed = listed || d.locator.encapsulations[e] == group->designatedEncapsulation;
    }
    if (group->designatedEncapsulation == COMMEND_BEW_ENCAPSULATION_NONE) {
        const uint16_t id = firstServableEncapsulation(call.ro, d);
        if (id == COMMEND_BEW_ENCAPSULATION_NONE) return false;
        group->designatedEncapsulation = id;
        group->designatedEncapsulationCount = 1;
        return true;
    }
    if (listed) {
        /* counted once per (reader, destination) */
        if (pairNew) ++group->designatedEncapsulationCount;
        return true;
    }
    return chooseAgain(group, call.oid, d.destination, call.wrg);
}

/* For one destination: the designated encapsulation of its group,
 * noted in a unicast reader's record; a destination left without one is
 * reported unreachable. Returns: false (logged). */
bool designateEncapsulation(AssertCall &call, const UsedDestinations &u, int32_t i)
{
    Destination &d = u.set->entries[i];
    const bool pairNew = !call.known || d.registeredNow;
    COMMENDWriterGroupKey key;
    if (!groupKeyAt(call, u, d, &key)) return false;
    if (!REDACursor_gotoKeyEqual(call.groups, nullptr, &key)) {
        BEW_ERROR(call.context, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, "groupKey");
        return false;
    }
    COMMENDBeWriterServiceGroupRW *group = static_cast<COMMENDBeWriterServiceGroupRW *>(
        REDACursor_modifyReadWriteArea(call.groups, nullptr));
    if (group == nullptr) {
        BEW_ERROR(call.context, &JIX_LOG_ASSERT_FAILURE_s, TABLE_NAMES[GROUP]);
        return false;
    }
    COMMENDBeWriterServiceRemoteReaderRW *reader = call.reader;
    const bool unicast = u.kind == COMMEND_WRITER_GROUP_KIND_DESTINATION;
    const bool designatedNow = designateGroup(call, group, d, pairNew);
    call.designated = i + 1;
    if (!designatedNow) {
        if (unicast) {
            reader->designatedEncapsulations[i] = COMMEND_BEW_ENCAPSULATION_NONE;
            reader->designatedEncapsulationIndices[i] = 0;
        }
        REDACursor_finishReadWriteArea(call.groups);
        const COMMENDWriterSampleListener *l = call.writerRW->sampleListener;
        if (l != nullptr && l->onDestinationUnreachable != nullptr &&
            !l->onDestinationUnreachable(l, &call.ro->writerHandle, call.guid, &d.locator,
                                         call.worker)) {
            BEW_ERROR(call.context, &JIX_LOG_ANY_FAILURE_s, "onDestinationUnreachable");
            return false;
        }
        return true;
    }
    if (group->designatedEncapsulationCount == 1) group->soleUserReader = call.readerWR;
    if (unicast) {
        reader->designatedEncapsulations[i] = group->designatedEncapsulation;
        for (int32_t k = 0; k < call.ro->encapsulationCount; ++k) {
            if (call.ro->encapsulations[k].encapsulationId == group->designatedEncapsulation) {
                reader->designatedEncapsulationIndices[i] = k;
                break;
            }
        }
    }
    REDACursor_finishReadWriteArea(call.groups);
    return true;
}

/* The groups, pair records and designations of the destinations the
 * reader uses. Returns: false
 * (logged). */
bool assertGroups(AssertCall &call)
{
    const UsedDestinations u = usedDestinations(call);
    for (int32_t i = 0; i < u.count; ++i) {
        if (!joinGroup(call, u, i)) return false;
    }
    /* A kept destination keeps its writer-reader-group record and
     * plug-ins. */
    for (int32_t i = 0; i < u.count; ++i) {
        if (u.set->entries[i].registeredNow && !replacePairRecord(call, u.set->entries[i])) {
            return false;
        }
    }
    for (int32_t i = 0; i < u.count; ++i) {
        if (!designateEncapsulation(call, u, i)) return false;
    }
    return true;
}

/* Undoes a new reader whose groups could not all be asserted: it leaves
 * the groups that count it, its writer-reader-group records go, its
 * destinations are released and its record (open in call.readers) is
 * closed and removed, so a later assert finds the reader new. A record
 * kept would be taken for known: it would join groups without being
 * cached, listed or given pair records, and its removal would stop at a
 * group it never had, its destinations never released. */
void removeNewReader(AssertCall &call)
{
    const UsedDestinations u = usedDestinations(call);
    /* A group that goes ends the jobs queued at its agent; their
     * completion changes the writer's area, which must not be open then. */
    REDACursor_finishReadWriteArea(call.writers);
    for (int32_t i = 0; i < call.joined; ++i) {
        COMMENDWriterGroupKey key;
        if (!groupKeyAt(call, u, u.set->entries[i], &key)) continue;
        if (!REDACursor_gotoKeyEqual(call.groups, nullptr, &key)) {
            BEW_ERROR(call.context, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, TABLE_NAMES[GROUP]);
            continue;
        }
        if (!removeGroup(call.me, call.oid, call.ro, call.writerRW, call.reader,
                         call.inlineQosPartA, call.readerWR, call.groups, call.wrg, call.worker,
                         i < call.designated)) {
            BEW_ERROR(call.context, &JIX_LOG_REMOVE_FAILURE_s, "group");
        }
    }
    if (!removeReaderGroupRecords(call.wrg, call.ro, call.oid, &call.readerWR, call.context)) {
        BEW_ERROR(call.context, &JIX_LOG_REMOVE_FAILURE_s, "readerGroup record");
    }
    releaseReaderDestinations(call.me, call.reader, call.worker);
    REDACursor_finishReadWriteArea(call.readers);
    call.reader = nullptr;
    if (!REDACursor_removeRecord(call.readers, nullptr, nullptr)) {
        BEW_ERROR(call.context, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                  TABLE_NAMES[REMOTE_READER]);
    }
}

/* Takes the reader out of the group of destination i (joined in this
 * assert) and removes their writer-reader-group record when the assert
 * made one. */
void leaveAddedGroup(AssertCall &call, const UsedDestinations &u, int32_t i)
{
    const Destination &d = u.set->entries[i];
    COMMENDWriterGroupKey key;
    if (!groupKeyAt(call, u, d, &key)) return;
    if (!REDACursor_gotoKeyEqual(call.groups, nullptr, &key)) {
        BEW_ERROR(call.context, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, TABLE_NAMES[GROUP]);
    } else if (!removeGroup(call.me, call.oid, call.ro, call.writerRW, call.reader,
                            call.inlineQosPartA, call.readerWR, call.groups, call.wrg, call.worker,
                            i < call.designated)) {
        BEW_ERROR(call.context, &JIX_LOG_REMOVE_FAILURE_s, "group");
    }
    if (!d.pluginsTaken) return;
    COMMENDWriterServiceWriterReaderGroupKey wrgKey;
    std::memset(&wrgKey, 0, sizeof wrgKey);
    wrgKey.writerOid = call.oid;
    wrgKey.firstWR = call.readerWR;
    wrgKey.secondWR = d.destination;
    if (!REDACursor_gotoKeyEqual(call.wrg, nullptr, &wrgKey)) {
        BEW_ERROR(call.context, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, "readerGroup");
    } else if (!removeReaderGroupRecord(call.wrg, call.ro, call.context)) {
        BEW_ERROR(call.context, &JIX_LOG_REMOVE_FAILURE_s, "readerGroup record");
    }
}

/* Undoes what a known reader's failed assert added: the destinations it
 * registered leave the groups that count the reader there (one not yet
 * designated leaving the designation's count as it is) and their
 * writer-reader-group records go; they leave the record too, the kept
 * ones moving up, and releaseUnused releases them as not stored. Kept, a
 * destination without a group would stop the reader's removal and filter
 * invalidation there, its destinations never released, and a later
 * assert would make the group without caching or listing the reader; one
 * whose group counts it without a pair record or designation would give
 * back a designation count it never took. */
void dropAddedDestinations(AssertCall &call)
{
    const UsedDestinations u = usedDestinations(call);
    COMMENDBeWriterServiceRemoteReaderRW *reader = call.reader;
    const bool unicast = u.kind == COMMEND_WRITER_GROUP_KIND_DESTINATION;
    REDAWeakReference *destinations =
        unicast ? reader->unicastDestinations : reader->multicastDestinations;
    int32_t *count =
        unicast ? &reader->unicastDestinationCount : &reader->multicastDestinationCount;
    /* A group that goes ends the jobs queued at its agent; their
     * completion changes the writer's area, which must not be open then. */
    REDACursor_finishReadWriteArea(call.writers);
    int32_t kept = 0;
    for (int32_t i = 0; i < u.count; ++i) {
        Destination &d = u.set->entries[i];
        if (d.registeredNow) {
            if (i < call.joined) leaveAddedGroup(call, u, i);
            d.stored = false;
            continue;
        }
        destinations[kept] = destinations[i];
        u.readerGroups[kept] = u.readerGroups[i];
        if (unicast) {
            reader->designatedEncapsulations[kept] = reader->designatedEncapsulations[i];
            reader->designatedEncapsulationIndices[kept] =
                reader->designatedEncapsulationIndices[i];
        }
        ++kept;
    }
    for (int32_t i = kept; i < *count; ++i) {
        destinations[i] = noReference();
        u.readerGroups[i] = noReference();
    }
    *count = kept;
}

}  // namespace

int COMMENDBeWriterService_assertRemoteReader(COMMENDWriterService *service,
                                              REDAWeakReference *readerOut, int32_t *existedOut,
                                              const REDAWeakReference *writer, const void *,
                                              const MIGRtpsGuid *readerGuid, const MIGRtpsGuid *,
                                              int32_t, const COMMENDRemoteReaderInfo *,
                                              const void *readerProperty, REDAWorker *worker)
{
    static const char *const CONTEXT = "COMMENDBeWriterService_assertRemoteReader";
    COMMENDBeWriterService *me = asService(service);
    const COMMENDWriterServiceRemoteReaderProperty *p =
        static_cast<const COMMENDWriterServiceRemoteReaderProperty *>(readerProperty);
    if (me == nullptr || writer == nullptr || readerGuid == nullptr || p == nullptr ||
        p->unicastLocatorCount > COMMEND_BEW_LOCATOR_COUNT_MAX ||
        (p->multicastLocators != nullptr && p->multicastLocatorCount > 1)) {
        BEW_ERROR(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    Frame stack(&LOGGER, CONTEXT, worker);
    AssertCall call;
    call.me = me;
    call.context = CONTEXT;
    call.guid = readerGuid;
    call.p = p;
    call.worker = worker;
    if (!openAssert(call, stack, writer)) return 0;
    calculateLocators(me, call.ro, p, &call.calculated, worker);
    DestinationSet *sets[2] = {&call.multicastSet, &call.unicastSet};
    if (!assertReaderRecord(call, stack)) {
        if (call.reader != nullptr) REDACursor_finishReadWriteArea(call.readers);
        releaseUnused(call, sets);
        return 0;
    }
    if (readerOut != nullptr) *readerOut = call.readerWR;
    if (existedOut != nullptr) *existedOut = call.known ? 1 : 0;
    applyProperty(call);
    const int result = assertGroups(call) ? 1 : 0;
    if (result == 0 && !call.known) {
        removeNewReader(call);
    } else {
        if (result == 0) dropAddedDestinations(call);
        REDACursor_finishReadWriteArea(call.readers);
    }
    releaseUnused(call, sets);
    return result;
}
