/* Remote readers of best-effort writers and the groups they form: assert
 * and removal of readers, their netio destinations, the groups (one per
 * writer, destination and message size), the writer-reader-group records
 * (plug-ins and encapsulations through which a destination reaches a
 * reader), the designated encapsulation of a group, the cached readers of
 * a group and the writer-side filter state, and the group iterator.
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
 *    by a re-assert, or a failed assert that registered it but did not
 *    store it in the record).
 * 4. inlineQosPartA counts the cached readers whose own flag is set; it
 *    changes only by that flag, never by slot position. */
#include "reliability/BeWriterService.h"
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

COMMENDBeWriterService *asService(COMMENDWriterService *service)
{
    return reinterpret_cast<COMMENDBeWriterService *>(service);
}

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
    COMMENDBeWriterServiceWriterRW *writerRW;
    const MIGRtpsGuid *guid;
    bool reportedUnicast = false;
    bool reportedMulticast = false;
    REDAWorker *worker;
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

/* Takes a reader out of the group at groupCursor and removes the group
 * when it was the last user. Returns: 1; 0 when the group cannot be read. */
int removeGroup(COMMENDBeWriterService *me, uint32_t oid, const COMMENDLocalWriterRO *ro,
                COMMENDBeWriterServiceWriterRW *writerRW,
                const COMMENDBeWriterServiceRemoteReaderRW *reader, int32_t readerInlineQosPartA,
                const REDAWeakReference &readerWR, REDACursor *groups, REDAWorker *worker)
{
    static const char *const CONTEXT = "COMMENDBeWriterService_removeGroup";
    const COMMENDWriterGroupKey *keyPtr =
        static_cast<const COMMENDWriterGroupKey *>(REDACursor_getKeyFnc(groups));
    if (keyPtr == nullptr) {
        BEW_ERROR(CONTEXT, &REDA_LOG_CURSOR_GET_KEY_FAILURE_s, "groupKey");
        return 0;
    }
    const COMMENDWriterGroupKey key = *keyPtr;
    COMMENDBeWriterServiceGroupRW *group = static_cast<COMMENDBeWriterServiceGroupRW *>(
        REDACursor_modifyReadWriteArea(groups, nullptr));
    if (group == nullptr) {
        BEW_ERROR(CONTEXT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, "rwGroup");
        return 0;
    }
    COMMENDBeWriterService_freeFilterIndex(group, reader, readerInlineQosPartA, &readerWR);
    group->refcount += group->refcount > 0 ? -1 : 1;
    if (group->refcount == 0) {
        releaseGroupParts(me, ro, group, CONTEXT, worker);
        REDACursor_finishReadWriteArea(groups);
        JIXNetioLocator locator;
        if (!JIXNetioSender_getLocatorFromWR(me->facade->sender, &locator, &key.destinationWR,
                                             worker)) {
            BEW_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "getLocatorFromWR");
            return 1;
        }
        if (!REDACursor_removeRecord(groups, nullptr, nullptr)) {
            BEW_ERROR(CONTEXT, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, TABLE_NAMES[GROUP]);
            return 1;
        }
        const COMMENDWriterStatusListener *sl = writerRW->statusListener;
        if (sl != nullptr && sl->onDeletedWriterLocatorPair != nullptr) {
            sl->onDeletedWriterLocatorPair(sl, &ro->writerHandle, oid, &locator, worker);
        }
        return 1;
    }
    if (compareTime(group->minimumSeparation, reader->minimumSeparation) >= 0) {
        JIXNtpTime minimum = group->minimumSeparation;
        if (!COMMENDBeWriterService_calculateMinMsExcept(me, &minimum, oid, &key.destinationWR,
                                                         &readerWR, worker)) {
            BEW_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "calculateMinMs");
            REDACursor_finishReadWriteArea(groups);
            return 1;
        }
        group->minimumSeparation = minimum;
    }
    if (group->designatedEncapsulation != COMMEND_BEW_ENCAPSULATION_NONE &&
        group->designatedEncapsulationCount > 0) {
        if (--group->designatedEncapsulationCount == 0) {
            group->designatedEncapsulation = COMMEND_BEW_ENCAPSULATION_NONE;
        }
    }
    REDACursor_finishReadWriteArea(groups);
    return 1;
}

/* Detaches the reader from the group of one destination, removes their
 * writer-reader-group record and releases the destination. Returns: 1. */
int unregisterRemoteReaderLocator(
    COMMENDBeWriterService *me, const COMMENDBeWriterServiceRemoteReaderRW *reader,
    int32_t readerInlineQosPartA, uint32_t oid, const COMMENDLocalWriterRO *ro,
    COMMENDBeWriterServiceWriterRW *writerRW, const REDAWeakReference &destination, int32_t kind,
    REDACursor *readers, REDACursor *groups, REDACursor *wrg, REDAWorker *worker)
{
    static const char *const CONTEXT = "COMMENDBeWriterService_unregisterRemoteReaderLocator";
    COMMENDWriterGroupKey key;
    if (groupKeyOf(me, &key, oid, destination, kind, CONTEXT, worker)) {
        REDAWeakReference readerWR = noReference();
        if (!REDACursor_gotoKeyEqual(groups, nullptr, &key)) {
            BEW_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "group not found\n");
        } else if (!REDACursor_lookupWeakReference(readers, nullptr, &readerWR)) {
            BEW_ERROR(CONTEXT, &REDA_LOG_CURSOR_GET_WR_FAILURE_s, "remoteWR\n");
        } else {
            if (!removeGroup(me, oid, ro, writerRW, reader, readerInlineQosPartA, readerWR, groups,
                             worker)) {
                BEW_ERROR(CONTEXT, &JIX_LOG_REMOVE_FAILURE_s, "group not found\n");
            }
            COMMENDWriterServiceWriterReaderGroupKey wrgKey;
            std::memset(&wrgKey, 0, sizeof wrgKey);
            wrgKey.writerOid = oid;
            wrgKey.firstWR = readerWR;
            wrgKey.secondWR = destination;
            if (!REDACursor_gotoKeyEqual(wrg, nullptr, &wrgKey)) {
                BEW_ERROR(CONTEXT, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, "readerGroup");
            } else if (!removeReaderGroupRecord(wrg, ro, CONTEXT)) {
                BEW_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "remove readerGroup record");
            }
        }
    }
    me->facade->removeDestination(me->facade, nullptr, &destination, worker);
    return 1;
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

/* Step a: the first id of the reader's locator that a transport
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

/* Step c: chooses the group's designation again from the writer-reader-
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
    key.firstWR = noReference();
    key.secondWR = noReference();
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
 * Filter state */

int COMMENDBeWriterService_freeFilterIndex(COMMENDBeWriterServiceGroupRW *group,
                                           const COMMENDBeWriterServiceRemoteReaderRW *reader,
                                           int32_t readerInlineQosPartA,
                                           const REDAWeakReference *readerWR)
{
    int32_t i = 0;
    while (i < group->cachedReaderCount &&
           REDAWeakReference_compare(&group->cachedReaders[i], readerWR) != 0) {
        ++i;
    }
    if (i >= group->cachedReaderCount) return 1;
    int32_t j = group->cachedReaderCount - 1;
    while (j > i && !isValid(group->cachedReaders[j])) --j;
    if (j > i) {
        group->cachedReaders[i] = group->cachedReaders[j];
        group->cachedReaders[j] = noReference();
    } else {
        group->cachedReaders[i] = noReference();
    }
    --group->cachedReaderCount;
    if (readerInlineQosPartA && group->inlineQosPartA > 0) --group->inlineQosPartA;
    if (reader->filterIndex != COMMEND_BEW_FILTER_INDEX_NONE && group->contentFilterOn > 0) {
        --group->contentFilterOn;
    }
    return 1;
}

/* ------------------------------------------------------------------------
 * Assert and removal */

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

/* Caches and lists the reader in the group (step 8). Returns: 1, or 0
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

/* Opens the reader record {writerOid, guid} for change through readers
 * (locked by the caller): its RW area, its weak reference and its own
 * part-A flag. The key is printed in five words (fiveWords) or four.
 * Returns: the area, or NULL (logged). */
COMMENDBeWriterServiceRemoteReaderRW *openReaderForChange(REDACursor *readers, uint32_t writerOid,
                                                          const MIGRtpsGuid *guid, bool fiveWords,
                                                          int32_t *inlineQosPartAOut,
                                                          REDAWeakReference *readerWROut,
                                                          const char *context)
{
    COMMENDBeWriterServiceRemoteReaderKey key;
    key.writerOid = writerOid;
    key.guid = *guid;
    if (!REDACursor_gotoKeyEqual(readers, nullptr, &key)) {
        char text[64];
        REDABuffer b = {static_cast<int32_t>(sizeof text), text};
        BEW_ERROR(context, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s,
                  fiveWords ? REDAOrderedDataType_toStringFiveInt(&key, &b)
                            : REDAOrderedDataType_toStringQuadInt(&key, &b));
        return nullptr;
    }
    *inlineQosPartAOut = static_cast<const COMMENDBeWriterServiceRemoteReaderRO *>(
                             REDACursor_getReadOnlyAreaFnc(readers))
                             ->inlineQosPartA;
    COMMENDBeWriterServiceRemoteReaderRW *reader =
        static_cast<COMMENDBeWriterServiceRemoteReaderRW *>(
            REDACursor_modifyReadWriteArea(readers, nullptr));
    if (reader == nullptr) {
        BEW_ERROR(context, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, TABLE_NAMES[REMOTE_READER]);
        return nullptr;
    }
    if (!REDACursor_getWeakReference(readers, nullptr, readerWROut)) {
        BEW_ERROR(context, &JIX_LOG_ANY_FAILURE_s, "failed to get remoteWR");
        return nullptr;
    }
    return reader;
}

/* Positions groups on the writer's group of destination (kind).
 * Returns: 1, or 0 (logged). */
int gotoGroupOf(COMMENDBeWriterService *me, REDACursor *groups, uint32_t writerOid,
                const REDAWeakReference &destination, int32_t kind, const char *context,
                REDAWorker *worker)
{
    COMMENDWriterGroupKey gk;
    if (!groupKeyOf(me, &gk, writerOid, destination, kind, context, worker)) return 0;
    if (!REDACursor_gotoKeyEqual(groups, nullptr, &gk)) {
        BEW_ERROR(context, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, TABLE_NAMES[GROUP]);
        return 0;
    }
    return 1;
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
    CursorStack stack;
    REDACursor *writers =
        stack.start(me->writerCursor[0], TABLE_NAMES[WRITER], false, CONTEXT, worker);
    if (writers == nullptr) return 0;
    if (!REDACursor_gotoWeakReference(writers, nullptr, writer)) {
        BEW_ERROR(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    const uint32_t oid = *static_cast<const uint32_t *>(REDACursor_getKeyFnc(writers));
    const COMMENDLocalWriterRO *ro =
        static_cast<const COMMENDLocalWriterRO *>(REDACursor_getReadOnlyAreaFnc(writers));
    COMMENDBeWriterServiceWriterRW *writerRW = static_cast<COMMENDBeWriterServiceWriterRW *>(
        REDACursor_modifyReadWriteArea(writers, nullptr));
    if (writerRW == nullptr) {
        BEW_ERROR(CONTEXT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, TABLE_NAMES[WRITER]);
        return 0;
    }
    if (writerRW->sampleListener == nullptr) return 0; /* being destroyed */
    REDAExclusiveArea *recordArea = REDACursor_getRecordEAFnc(writers);
    REDACursor *readers =
        stack.start(me->readerCursor[0], TABLE_NAMES[REMOTE_READER], false, CONTEXT, worker);
    if (readers == nullptr) return 0;
    REDACursor *groups =
        stack.start(me->groupCursor[0], TABLE_NAMES[GROUP], false, CONTEXT, worker);
    if (groups == nullptr) return 0;

    AssertCall call;
    call.me = me;
    call.context = CONTEXT;
    call.oid = oid;
    call.ro = ro;
    call.writerRW = writerRW;
    call.guid = readerGuid;
    call.worker = worker;

    CalculatedLocators calculated;
    calculateLocators(me, ro, p, &calculated, worker);

    DestinationSet multicastSet;
    DestinationSet unicastSet;
    DestinationSet *sets[2] = {&multicastSet, &unicastSet};
    REDACursor *wrg = nullptr;
    int result = 0;
    bool known = false;
    COMMENDBeWriterServiceRemoteReaderRW *reader = nullptr;
    REDAWeakReference readerWR = noReference();
    int32_t inlineQosPartA = 0;
    JIXNtpTime previousSeparation = {0, 0};

    COMMENDBeWriterServiceRemoteReaderKey readerKey;
    std::memset(&readerKey, 0, sizeof readerKey);
    readerKey.writerOid = oid;
    readerKey.guid = *readerGuid;

    /* Steps 4 to 6: the reader record and its destinations. */
    do {
        if (!REDACursor_lockTable(readers, nullptr)) {
            BEW_ERROR(CONTEXT, &REDA_LOG_CURSOR_LOCK_TABLE_FAILURE_s, TABLE_NAMES[REMOTE_READER]);
            break;
        }
        if (!REDACursor_lockTable(groups, nullptr)) {
            BEW_ERROR(CONTEXT, &REDA_LOG_CURSOR_LOCK_TABLE_FAILURE_s, TABLE_NAMES[GROUP]);
            break;
        }
        wrg = stack.start(me->writerReaderGroupCursor, TABLE_NAMES[WRITER_READER_GROUP], true,
                          CONTEXT, worker);
        if (wrg == nullptr) break;
        known = REDACursor_gotoKeyEqual(readers, nullptr, &readerKey) != 0;
        if (known) {
            reader = static_cast<COMMENDBeWriterServiceRemoteReaderRW *>(
                REDACursor_modifyReadWriteArea(readers, nullptr));
            if (reader == nullptr) {
                BEW_ERROR(CONTEXT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, TABLE_NAMES[REMOTE_READER]);
                break;
            }
            if (!REDACursor_lookupWeakReference(readers, nullptr, &readerWR)) {
                BEW_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "get remoteWR failed");
                break;
            }
            inlineQosPartA = static_cast<const COMMENDBeWriterServiceRemoteReaderRO *>(
                                 REDACursor_getReadOnlyAreaFnc(readers))
                                 ->inlineQosPartA;
            previousSeparation = reader->minimumSeparation;
            JIXNetioLocator currentMc[COMMEND_BEW_LOCATOR_COUNT_MAX];
            JIXNetioLocator currentUc[COMMEND_BEW_LOCATOR_COUNT_MAX];
            if (!resolveCurrent(me, reader->multicastDestinations,
                                reader->multicastDestinationCount, currentMc, CONTEXT, worker) ||
                !resolveCurrent(me, reader->unicastDestinations, reader->unicastDestinationCount,
                                currentUc, CONTEXT, worker)) {
                break;
            }
            /* b: multicast locators no longer announced. */
            bool deleted = false;
            for (int32_t c = 0; c < reader->multicastDestinationCount; ++c) {
                if (JIXNetioLocator_isContainedInArray(&currentMc[c], calculated.multicastCount,
                                                       calculated.multicast)) {
                    continue;
                }
                logLocatorChange(CONTEXT,
                                 "%s: locator %s deleted for reader (0x%x,0x%x,0x%x,0x%x)\n",
                                 &currentMc[c], readerGuid);
                unregisterRemoteReaderLocator(
                    me, reader, inlineQosPartA, oid, ro, writerRW, reader->multicastDestinations[c],
                    COMMEND_WRITER_GROUP_KIND_MULTICAST, readers, groups, wrg, worker);
                reader->multicastDestinations[c] = noReference();
                deleted = true;
            }
            if (deleted) {
                for (REDAWeakReference &g : reader->multicastGroups) g = noReference();
            }
            /* c: the new multicast set. */
            const int r = buildSet(
                call, calculated.multicast, calculated.multicastCount,
                reader->multicastDestinations, currentMc, reader->multicastDestinationCount, true,
                "%s: locator %s added for reader (0x%x,0x%x,0x%x,0x%x)\n", &multicastSet);
            if (r != 1) {
                if (r < 0)
                    BEW_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                              "calculate remote reader locators failed");
                break;
            }
            for (int32_t i = 0; i < multicastSet.count; ++i) {
                reader->multicastDestinations[i] = multicastSet.entries[i].destination;
                multicastSet.entries[i].stored = true;
            }
            for (int32_t i = multicastSet.count; i < COMMEND_BEW_LOCATOR_COUNT_MAX; ++i) {
                reader->multicastDestinations[i] = noReference();
            }
            reader->multicastDestinationCount = multicastSet.count;
            /* d: with a multicast destination the unicast list is empty. */
            const int32_t wantedUc = multicastSet.count > 0 ? 0 : calculated.unicastCount;
            const int r2 = buildSet(call, calculated.unicast, wantedUc, reader->unicastDestinations,
                                    currentUc, reader->unicastDestinationCount, false,
                                    "%s: adding new locator %s to reader (0x%x,0x%x,0x%x,0x%x)\n",
                                    &unicastSet);
            if (r2 != 1) {
                if (r2 < 0)
                    BEW_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                              "calculate remote reader locators failed");
                break;
            }
            /* e, f: unicast destinations no longer announced. */
            if (unicastSet.count != reader->unicastDestinationCount) {
                logLocatorChange(CONTEXT,
                                 "%s: locators have changed for reader (0x%x,0x%x,0x%x,0x%x)\n",
                                 nullptr, readerGuid);
            }
            deleted = false;
            bool failed = false;
            for (int32_t c = 0; c < reader->unicastDestinationCount && !failed; ++c) {
                if (destinationIn(unicastSet, reader->unicastDestinations[c])) continue;
                logLocatorChange(CONTEXT,
                                 "%s: locator %s deleted for reader (0x%x,0x%x,0x%x,0x%x)\n",
                                 &currentUc[c], readerGuid);
                unregisterRemoteReaderLocator(
                    me, reader, inlineQosPartA, oid, ro, writerRW, reader->unicastDestinations[c],
                    COMMEND_WRITER_GROUP_KIND_DESTINATION, readers, groups, wrg, worker);
                deleted = true;
            }
            if (deleted) {
                for (REDAWeakReference &g : reader->unicastGroups) g = noReference();
            }
            /* g: store the unicast set. */
            for (int32_t i = 0; i < unicastSet.count; ++i) {
                reader->unicastDestinations[i] = unicastSet.entries[i].destination;
                unicastSet.entries[i].stored = true;
            }
            for (int32_t i = unicastSet.count; i < COMMEND_BEW_LOCATOR_COUNT_MAX; ++i) {
                reader->unicastDestinations[i] = noReference();
            }
            reader->unicastDestinationCount = unicastSet.count;
        } else {
            /* 6a: register both lists. */
            const int r = buildSet(call, calculated.multicast, calculated.multicastCount, nullptr,
                                   nullptr, 0, true, nullptr, &multicastSet);
            const int r2 = r == 1 ? buildSet(call, calculated.unicast, calculated.unicastCount,
                                             nullptr, nullptr, 0, false, nullptr, &unicastSet)
                                  : r;
            if (r2 != 1) {
                if (r2 < 0)
                    BEW_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s,
                              "calculate remote reader locators failed");
                break;
            }
            /* 6b: the record. */
            COMMENDBeWriterServiceRemoteReaderRO readerRO = {p->inlineQosPartA};
            int existed = 0;
            reader = static_cast<COMMENDBeWriterServiceRemoteReaderRW *>(
                REDACursor_assertAndModifyReadWriteArea(readers, nullptr, &existed, &readerWR,
                                                        &readerKey, &readerRO, recordArea));
            if (reader == nullptr || existed) {
                BEW_ERROR(CONTEXT, &JIX_LOG_ASSERT_FAILURE_s, TABLE_NAMES[REMOTE_READER]);
                break;
            }
            inlineQosPartA = p->inlineQosPartA;
            /* 6c */
            for (int32_t i = 0; i < COMMEND_BEW_LOCATOR_COUNT_MAX; ++i) {
                reader->unicastGroups[i] = noReference();
                reader->multicastGroups[i] = noReference();
                reader->unicastDestinations[i] =
                    i < unicastSet.count ? unicastSet.entries[i].destination : noReference();
                reader->multicastDestinations[i] =
                    i < multicastSet.count ? multicastSet.entries[i].destination : noReference();
            }
            for (int32_t i = 0; i < unicastSet.count; ++i) unicastSet.entries[i].stored = true;
            for (int32_t i = 0; i < multicastSet.count; ++i) multicastSet.entries[i].stored = true;
            reader->unicastDestinationCount = unicastSet.count;
            reader->multicastDestinationCount = multicastSet.count;
        }
        result = 1;
    } while (false);
    if (!result) {
        if (reader != nullptr) REDACursor_finishReadWriteArea(readers);
        releaseUnused(call, sets);
        return 0;
    }
    if (readerOut != nullptr) *readerOut = readerWR;
    if (existedOut != nullptr) *existedOut = known ? 1 : 0;

    /* Step 7. */
    reader->minimumSeparation = p->minimumSeparation;
    std::memcpy(reader->filterSignature, p->filterSignature, sizeof reader->filterSignature);
    resetReaderStatus(&reader->status);
    reader->protocolStatus = &reader->status;
    if (p->filterIndex != COMMEND_BEW_FILTER_INDEX_KEEP) reader->filterIndex = p->filterIndex;

    /* Step 8: groups. */
    const ReaderDestinations rd = destinationsOf(reader);
    DestinationSet &set =
        rd.kind == COMMEND_WRITER_GROUP_KIND_MULTICAST ? multicastSet : unicastSet;
    const int32_t step = rd.kind == COMMEND_WRITER_GROUP_KIND_MULTICAST ? -1 : 1;
    REDAWeakReference *readerGroups = rd.kind == COMMEND_WRITER_GROUP_KIND_MULTICAST
                                          ? reader->multicastGroups
                                          : reader->unicastGroups;
    result = 0;
    do {
        bool failed = false;
        for (int32_t i = 0; i < rd.count && i < set.count && !failed; ++i) {
            Destination &d = set.entries[i];
            const bool pairNew = !known || d.registeredNow;
            COMMENDWriterGroupKey key;
            if (!groupKeyOf(me, &key, oid, d.destination, rd.kind, CONTEXT, worker)) {
                failed = true;
                break;
            }
            int existed = 0;
            REDAWeakReference groupWR = noReference();
            COMMENDBeWriterServiceGroupRW *group = static_cast<COMMENDBeWriterServiceGroupRW *>(
                REDACursor_assertAndModifyReadWriteArea(groups, nullptr, &existed, &groupWR, &key,
                                                        nullptr, recordArea));
            if (group == nullptr) {
                BEW_ERROR(CONTEXT, &JIX_LOG_ASSERT_FAILURE_s, TABLE_NAMES[GROUP]);
                failed = true;
                break;
            }
            if (!existed) {
                group->locatorStatus = &group->status;
                group->minimumSeparation = reader->minimumSeparation;
                for (REDAWeakReference &r : group->cachedReaders) r = noReference();
                group->refcount = step;
                group->designatedEncapsulation = COMMEND_BEW_ENCAPSULATION_NONE;
                group->soleUserReader = noReference();
                REDAInlineList_init(&group->readerList);
                if (ro->flowController != nullptr) {
                    unsigned char agentKey[64] = {};
                    std::memcpy(agentKey, &me, sizeof me);
                    std::memcpy(agentKey + sizeof me, &groupWR, sizeof groupWR);
                    const uint64_t value = 0;
                    group->jobAgent = JIXEventJobDispatcher_assertAgent(
                        me->facade->jobDispatcher, ro->flowController, ro->dispatcherThread,
                        COMMENDBeWriterService_agentFunction, agentKey, &value, worker);
                    if (group->jobAgent == nullptr) {
                        BEW_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "assert job agent");
                        REDACursor_finishReadWriteArea(groups);
                        REDACursor_removeRecord(groups, nullptr, nullptr);
                        failed = true;
                        break;
                    }
                }
            } else {
                if (compareTime(group->minimumSeparation, reader->minimumSeparation) > 0) {
                    group->minimumSeparation = reader->minimumSeparation;
                } else if (known &&
                           compareTime(group->minimumSeparation, previousSeparation) == 0) {
                    JIXNtpTime minimum = group->minimumSeparation;
                    if (!COMMENDBeWriterService_calculateMinMsExcept(
                            me, &minimum, oid, &d.destination, nullptr, worker)) {
                        BEW_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "calculateMinMs");
                        REDACursor_finishReadWriteArea(groups);
                        failed = true;
                        break;
                    }
                    group->minimumSeparation = minimum;
                }
                if (pairNew) group->refcount += step;
            }
            if (pairNew && rd.kind == COMMEND_WRITER_GROUP_KIND_DESTINATION &&
                !cacheReader(me, group, readerWR, inlineQosPartA, reader->filterIndex, CONTEXT)) {
                REDACursor_finishReadWriteArea(groups);
                failed = true;
                break;
            }
            REDACursor_finishReadWriteArea(groups);
            readerGroups[i] = groupWR;
            if (!existed) {
                const COMMENDWriterStatusListener *sl = writerRW->statusListener;
                if (sl != nullptr && sl->onNewWriterLocatorPair != nullptr) {
                    sl->onNewWriterLocatorPair(sl, &ro->writerHandle, oid, &d.locator, worker);
                }
            }
        }
        if (failed) break;

        /* Step 9: writer-reader-group records of the destinations registered
         * now (a kept destination keeps its record and plug-ins). */
        for (int32_t i = 0; i < rd.count && i < set.count && !failed; ++i) {
            Destination &d = set.entries[i];
            if (!d.registeredNow) continue;
            COMMENDWriterServiceWriterReaderGroupKey key;
            std::memset(&key, 0, sizeof key);
            key.writerOid = oid;
            key.firstWR = readerWR;
            key.secondWR = d.destination;
            if (REDACursor_gotoKeyEqual(wrg, nullptr, &key)) {
                COMMENDBeWriterServiceWriterReaderGroupRW *old =
                    static_cast<COMMENDBeWriterServiceWriterReaderGroupRW *>(
                        REDACursor_modifyReadWriteArea(wrg, nullptr));
                if (old == nullptr) {
                    BEW_ERROR(CONTEXT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                              TABLE_NAMES[WRITER_READER_GROUP]);
                    failed = true;
                    break;
                }
                if (old->transportPlugins != nullptr) {
                    REDAFastBufferPool_returnBuffer(ro->transportPluginPool, old->transportPlugins);
                }
                old->transportPlugins = nullptr;
                old->transportPluginCount = 0;
                REDACursor_finishReadWriteArea(wrg);
            }
            COMMENDBeWriterServiceWriterReaderGroupRW record;
            std::memset(&record, 0, sizeof record);
            record.transportPluginCount = d.pluginCount;
            record.transportPlugins = d.plugins;
            record.encapsulationCount = static_cast<int32_t>(d.locator.encapsulationCount);
            std::memcpy(record.encapsulations, d.locator.encapsulations,
                        sizeof record.encapsulations);
            int existed = 0;
            if (!REDACursor_assertAndReplaceRecord(wrg, nullptr, &existed, nullptr, &key, nullptr,
                                                   &record, recordArea)) {
                BEW_ERROR(CONTEXT, &JIX_LOG_ASSERT_FAILURE_s, TABLE_NAMES[WRITER_READER_GROUP]);
                failed = true;
                break;
            }
            d.pluginsTaken = true; /* the record owns the buffer now */
        }
        if (failed) break;

        /* Step 10: the designated encapsulation of each group. */
        for (int32_t i = 0; i < rd.count && i < set.count && !failed; ++i) {
            Destination &d = set.entries[i];
            const bool pairNew = !known || d.registeredNow;
            COMMENDWriterGroupKey key;
            if (!groupKeyOf(me, &key, oid, d.destination, rd.kind, CONTEXT, worker)) {
                failed = true;
                break;
            }
            if (!REDACursor_gotoKeyEqual(groups, nullptr, &key)) {
                BEW_ERROR(CONTEXT, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, "groupKey");
                failed = true;
                break;
            }
            COMMENDBeWriterServiceGroupRW *group = static_cast<COMMENDBeWriterServiceGroupRW *>(
                REDACursor_modifyReadWriteArea(groups, nullptr));
            if (group == nullptr) {
                BEW_ERROR(CONTEXT, &JIX_LOG_ASSERT_FAILURE_s, TABLE_NAMES[GROUP]);
                failed = true;
                break;
            }
            bool designated = false;
            bool listed = false;
            for (uint32_t e = 0; e < d.locator.encapsulationCount; ++e) {
                listed = listed || d.locator.encapsulations[e] == group->designatedEncapsulation;
            }
            if (group->designatedEncapsulation == COMMEND_BEW_ENCAPSULATION_NONE) {
                /* a */
                const uint16_t id = firstServableEncapsulation(ro, d);
                if (id != COMMEND_BEW_ENCAPSULATION_NONE) {
                    group->designatedEncapsulation = id;
                    group->designatedEncapsulationCount = 1;
                    designated = true;
                }
            } else if (listed) {
                /* b: counted once per (reader, destination) */
                if (pairNew) ++group->designatedEncapsulationCount;
                designated = true;
            } else {
                /* c */
                designated = chooseAgain(group, oid, d.destination, wrg);
            }
            if (!designated) {
                /* d */
                if (rd.kind == COMMEND_WRITER_GROUP_KIND_DESTINATION) {
                    reader->designatedEncapsulations[i] = COMMEND_BEW_ENCAPSULATION_NONE;
                    reader->designatedEncapsulationIndices[i] = 0;
                }
                REDACursor_finishReadWriteArea(groups);
                const COMMENDWriterSampleListener *l = writerRW->sampleListener;
                if (l != nullptr && l->onDestinationUnreachable != nullptr &&
                    !l->onDestinationUnreachable(l, &ro->writerHandle, readerGuid, &d.locator,
                                                 worker)) {
                    BEW_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "onDestinationUnreachable");
                    failed = true;
                }
                continue;
            }
            /* e */
            if (group->designatedEncapsulationCount == 1) group->soleUserReader = readerWR;
            if (rd.kind == COMMEND_WRITER_GROUP_KIND_DESTINATION) {
                reader->designatedEncapsulations[i] = group->designatedEncapsulation;
                for (int32_t k = 0; k < ro->encapsulationCount; ++k) {
                    if (ro->encapsulations[k].encapsulationId == group->designatedEncapsulation) {
                        reader->designatedEncapsulationIndices[i] = k;
                        break;
                    }
                }
            }
            REDACursor_finishReadWriteArea(groups);
        }
        if (failed) break;
        result = 1;
    } while (false);
    REDACursor_finishReadWriteArea(readers);
    releaseUnused(call, sets);
    return result;
}

int COMMENDBeWriterService_removeRemoteReader(COMMENDWriterService *service, uint32_t writerOid,
                                              const MIGRtpsGuid *readerGuid, REDAWorker *worker)
{
    static const char *const CONTEXT = "COMMENDBeWriterService_removeRemoteReader";
    COMMENDBeWriterService *me = asService(service);
    if (me == nullptr || readerGuid == nullptr || worker == nullptr) {
        BEW_ERROR(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    CursorStack stack;
    REDACursor *writers =
        stack.start(me->writerCursor[0], TABLE_NAMES[WRITER], false, CONTEXT, worker);
    if (writers == nullptr) return 0;
    if (!REDACursor_gotoKeyEqual(writers, nullptr, &writerOid)) {
        char text[16];
        REDABuffer b = {static_cast<int32_t>(sizeof text), text};
        BEW_ERROR(CONTEXT, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s,
                  REDAOrderedDataType_toStringInt(&writerOid, &b));
        return 0;
    }
    const COMMENDLocalWriterRO *ro =
        static_cast<const COMMENDLocalWriterRO *>(REDACursor_getReadOnlyAreaFnc(writers));
    REDACursor *readers =
        stack.start(me->readerCursor[0], TABLE_NAMES[REMOTE_READER], true, CONTEXT, worker);
    if (readers == nullptr) return 0;
    int32_t inlineQosPartA = 0;
    REDAWeakReference readerWR = noReference();
    COMMENDBeWriterServiceRemoteReaderRW *reader = openReaderForChange(
        readers, writerOid, readerGuid, true, &inlineQosPartA, &readerWR, CONTEXT);
    if (reader == nullptr) return 0;
    if (!REDACursor_removeRecord(readers, nullptr, nullptr)) {
        BEW_ERROR(CONTEXT, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, TABLE_NAMES[REMOTE_READER]);
        return 0;
    }
    REDACursor *groups = stack.start(me->groupCursor[0], TABLE_NAMES[GROUP], true, CONTEXT, worker);
    if (groups == nullptr) return 0;
    REDACursor *writerModify = writers;
    const ReaderDestinations rd = destinationsOf(reader);
    if (rd.count > 0 && isValid(rd.destinations[0])) {
        for (int32_t i = 0; i < rd.count; ++i) {
            if (!gotoGroupOf(me, groups, writerOid, rd.destinations[i], rd.kind, CONTEXT, worker)) {
                return 0;
            }
            COMMENDBeWriterServiceWriterRW *writerRW =
                static_cast<COMMENDBeWriterServiceWriterRW *>(
                    REDACursor_modifyReadWriteArea(writerModify, nullptr));
            if (writerRW == nullptr) {
                BEW_ERROR(CONTEXT, &JIX_LOG_ANY_FAILURE_s, "Modify RW area");
                return 0;
            }
            const int removed = removeGroup(me, writerOid, ro, writerRW, reader, inlineQosPartA,
                                            readerWR, groups, worker);
            REDACursor_finishReadWriteArea(writerModify);
            if (!removed) {
                BEW_ERROR(CONTEXT, &JIX_LOG_REMOVE_FAILURE_s, "group");
                return 0;
            }
        }
        REDACursor *wrg = stack.start(me->writerReaderGroupCursor, TABLE_NAMES[WRITER_READER_GROUP],
                                      true, CONTEXT, worker);
        if (wrg == nullptr) return 0;
        if (!removeReaderGroupRecords(wrg, ro, writerOid, &readerWR, CONTEXT)) {
            BEW_ERROR(CONTEXT, &JIX_LOG_REMOVE_FAILURE_s, "readerGroup record");
            return 0;
        }
    }
    releaseReaderDestinations(me, reader, worker);
    REDACursor_finishReadWriteArea(readers);
    return 1;
}

int COMMENDBeWriterService_invalidateRemoteReaderFilter(COMMENDWriterService *service,
                                                        uint32_t writerOid,
                                                        const MIGRtpsGuid *readerGuid,
                                                        REDAWorker *worker)
{
    static const char *const CONTEXT = "COMMENDBeWriterService_invalidateRemoteReaderFilter";
    COMMENDBeWriterService *me = asService(service);
    if (me == nullptr || readerGuid == nullptr || worker == nullptr) {
        BEW_ERROR(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    CursorStack stack;
    REDACursor *readers =
        stack.start(me->readerCursor[0], TABLE_NAMES[REMOTE_READER], true, CONTEXT, worker);
    if (readers == nullptr) return 0;
    int32_t inlineQosPartA = 0;
    REDAWeakReference readerWR = noReference();
    COMMENDBeWriterServiceRemoteReaderRW *reader = openReaderForChange(
        readers, writerOid, readerGuid, false, &inlineQosPartA, &readerWR, CONTEXT);
    if (reader == nullptr) return 0;
    REDACursor *groups = stack.start(me->groupCursor[0], TABLE_NAMES[GROUP], true, CONTEXT, worker);
    if (groups == nullptr) return 0;
    const ReaderDestinations rd = destinationsOf(reader);
    for (int32_t i = 0; i < rd.count; ++i) {
        if (!gotoGroupOf(me, groups, writerOid, rd.destinations[i], rd.kind, CONTEXT, worker)) {
            return 0;
        }
        COMMENDBeWriterServiceGroupRW *group = static_cast<COMMENDBeWriterServiceGroupRW *>(
            REDACursor_modifyReadWriteArea(groups, nullptr));
        if (group == nullptr) {
            BEW_ERROR(CONTEXT, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, TABLE_NAMES[GROUP]);
            return 0;
        }
        COMMENDBeWriterService_freeFilterIndex(group, reader, inlineQosPartA, &readerWR);
        REDACursor_finishReadWriteArea(groups);
    }
    reader->filterIndex = COMMEND_BEW_FILTER_INDEX_NONE;
    return 1;
}

int COMMENDBeWriterService_calculateMinMs(COMMENDBeWriterService *service, JIXNtpTime *out,
                                          uint32_t writerOid, const REDAWeakReference *destination,
                                          REDAWorker *worker)
{
    return COMMENDBeWriterService_calculateMinMsExcept(service, out, writerOid, destination,
                                                       nullptr, worker);
}

int COMMENDBeWriterService_calculateMinMsExcept(COMMENDBeWriterService *service, JIXNtpTime *out,
                                                uint32_t writerOid,
                                                const REDAWeakReference *destination,
                                                const REDAWeakReference *except, REDAWorker *worker)
{
    static const char *const CONTEXT = "COMMENDBeWriterService_calculateMinMs";
    if (service == nullptr || out == nullptr || destination == nullptr || worker == nullptr) {
        BEW_ERROR(CONTEXT, &JIX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    CursorStack stack;
    /* The third reader cursor: the callers hold the first on a reader. */
    REDACursor *readers =
        stack.start(service->readerCursor[2], TABLE_NAMES[REMOTE_READER], false, CONTEXT, worker);
    if (readers == nullptr) return 0;
    COMMENDBeWriterServiceRemoteReaderKey key;
    std::memset(&key, 0, sizeof key);
    key.writerOid = writerOid;
    if (!gotoFirstOfWriter(readers, &key, writerOid)) return 1;
    *out = infiniteTime();
    do {
        if (except != nullptr) {
            REDAWeakReference wr = noReference();
            if (REDACursor_lookupWeakReference(readers, nullptr, &wr) &&
                sameReference(wr, *except)) {
                continue;
            }
        }
        COMMENDBeWriterServiceRemoteReaderRW reader;
        if (!REDACursor_copyReadWriteArea(
                readers, nullptr, &reader,
                static_cast<int>(offsetof(COMMENDBeWriterServiceRemoteReaderRW, status)), 0, 0)) {
            BEW_ERROR(CONTEXT, &REDA_LOG_CURSOR_COPY_FAILURE_s, TABLE_NAMES[REMOTE_READER]);
            return 0;
        }
        const ReaderDestinations rd = destinationsOf(&reader);
        bool counts = false;
        for (int32_t i = 0; i < rd.count && !counts; ++i) {
            counts = rd.destinations[i].manager == destination->manager &&
                     rd.destinations[i].index == destination->index;
        }
        if (counts && compareTime(reader.minimumSeparation, *out) < 0) {
            *out = reader.minimumSeparation;
        }
    } while (gotoNextOfWriter(readers, writerOid));
    return 1;
}
