/* COMMEND local endpoint heads and entry ports.
 *
 * Entry ports are counted by the receiver: an entry port opened twice is
 * closed only by its second removal. The renewal relies on that: it opens
 * the whole new set before it closes the old one, so a locator present in
 * both lists never loses its socket in between. */
#include "reliability/LocalEndpoint.h"

#include "reliability/CommendLog.h"

#include <cstring>

namespace {

// Despite its name it releases nothing: it only overwrites the slot with the invalid reference.
// Closing a port is removeEntryport's job and has to come first, or the handle needed for it is
// lost.
void freeHandle(REDAWeakReference *handle)
{
    const REDAWeakReference none = REDA_WEAK_REFERENCE_INVALID;
    *handle = none;
}

/* Opens count entry ports; skipping non-multicast addresses when asked.
 * Returns: 1, or 0 at the first failure (logged with what). */
int openSet(COMMENDFacade *facade, REDAWeakReference *handles, int32_t *opened,
            const JIXNetioLocator *locators, int32_t count, const char *aliases,
            int multicastOnly, const char *what, REDAWorker *worker)
{
    // The handle arrays have COMMEND_ENTRYPORT_COUNT_MAX slots, so the clamp keeps the writes
    // through *opened inside them.
    if (count > COMMEND_ENTRYPORT_COUNT_MAX) count = COMMEND_ENTRYPORT_COUNT_MAX;
    for (int32_t i = 0; i < count; ++i) {
        // A skipped locator uses no handle slot. With locators unicast, multicast, multicast, the
        // two ports opened land in slots 0 and 1, so the first *opened slots are the ones in use.
        if (multicastOnly && !COMMENDLocator_isMulticast(&locators[i])) continue;
        JIXNetioLocatorInfo info;
        COMMENDLocator_describeEntryport(&info, &locators[i], aliases);
        if (!facade->addEntryport(facade, &handles[*opened], &info, worker)) {
            COMMENDLog_logContext(JIX_LOG_BIT_EXCEPTION,
                                  COMMEND_SUBMODULE_MASK_COMMON,
                                  "COMMENDLocalReaderRW_init",
                                  &JIX_LOG_CREATION_FAILURE_s, what);
            return 0;
        }
        // Counted only after the port is open. On a failure the count therefore covers exactly the
        // ports that a later finalize has to close.
        ++*opened;
    }
    return 1;
}

}  // namespace

void COMMENDLocator_describeEntryport(JIXNetioLocatorInfo *info, const JIXNetioLocator *locator,
                                      const char *aliasList)
{
    // Clearing the whole descriptor first gives every field not set below, and the alias list when
    // aliasList is null, a defined zero value.
    std::memset(info, 0, sizeof(*info));
    info->locator.kind = locator->kind;
    std::memcpy(info->locator.address, locator->address, sizeof(info->locator.address));
    info->locator.port = locator->port;
    if (aliasList != nullptr) {
        std::strncpy(info->aliasList, aliasList, JIX_NETIO_ALIAS_LIST_LENGTH_MAX);
    }
}

int COMMENDLocator_isMulticast(const JIXNetioLocator *locator)
{
    const uint8_t *a = locator->address;
    if (a[0] == 0xFF) return 1;
    for (int i = 0; i < 12; ++i) {
        if (a[i] != 0) return 0;
    }
    return a[12] >= 224 && a[12] <= 239;
}

// Builds the new set in a local array, closes the old set, then copies the new one over it. The
// handles array must have room for COMMEND_ENTRYPORT_COUNT_MAX entries, since all of them are
// rewritten. A locatorCount of 0 closes everything and leaves *count at 0. The result is 1 even
// when some ports could not be opened, so *count is what tells how many are open.
int COMMENDFacade_updateEntryPorts(COMMENDFacade *facade,
                                   REDAWeakReference *handles, int32_t *count,
                                   const JIXNetioLocator *locators,
                                   int32_t locatorCount, const char *aliasList,
                                   REDAWorker *worker)
{
    REDAWeakReference fresh[COMMEND_ENTRYPORT_COUNT_MAX];
    for (auto &h : fresh) freeHandle(&h);
    int32_t opened = 0;
    if (locatorCount > COMMEND_ENTRYPORT_COUNT_MAX) {
        /* The handle sets hold 16: more would be written past them. */
        COMMENDLog_exception(COMMEND_SUBMODULE_MASK_COMMON,
                             &COMMEND_LOG_TOO_MANY_PORTS_d,
                             locatorCount - COMMEND_ENTRYPORT_COUNT_MAX);
        locatorCount = COMMEND_ENTRYPORT_COUNT_MAX;
    }
    for (int32_t i = 0; i < locatorCount; ++i) {
        JIXNetioLocatorInfo info;
        COMMENDLocator_describeEntryport(&info, &locators[i], aliasList);
        if (!facade->addEntryport(facade, &fresh[opened], &info, worker)) {
            COMMENDLog_exception(COMMEND_SUBMODULE_MASK_COMMON,
                                 &JIX_LOG_CREATION_FAILURE_s, "entryport");
            // The slot is reset and, as opened has not moved, reused by the next locator. If the
            // second of three locators fails, the first and third end up in slots 0 and 1 and
            // opened is 2.
            freeHandle(&fresh[opened]);
            continue;
        }
        ++opened;
    }
    // The old ports are closed only now, after every new one was tried; closing them earlier would
    // drop a socket that both sets use.
    for (int32_t i = 0; i < *count; ++i) {
        facade->removeEntryport(facade, &handles[i], worker);
        freeHandle(&handles[i]);
    }
    // Copies the unused slots as well. They hold the invalid reference, so no handle of the old
    // set survives beyond *count.
    for (int32_t i = 0; i < COMMEND_ENTRYPORT_COUNT_MAX; ++i) handles[i] = fresh[i];
    *count = opened;
    return 1;
}

int COMMENDLocalReaderRO_init(COMMENDLocalReaderRO *head, COMMENDFacade *,
                              const COMMENDReaderServiceReaderProperty *property,
                              const COMMENDReaderSampleListener *listener,
                              REDAWorker *)
{
    head->sampleListener = listener;
    head->fragmentationSupported = property->fragmentationSupported;
    // Set before the pool is attempted, so finalize finds null both without fragmentation and
    // after a failed creation.
    head->fragmentPool = nullptr;
    head->extraSetting = property->extraSetting;
    head->use43LargeDataFormat = property->use43LargeDataFormat;
    head->ignoreLoopbackDestinations = property->ignoreLoopbackDestinations;
    head->ignoreLoopbackTransports = property->ignoreLoopbackTransports;
    if (head->fragmentationSupported) {
        head->fragmentPool = COMMENDFragmentedSampleTableResourcePool_new(
            &property->fragmentPoolProperty);
        if (head->fragmentPool == nullptr) {
            COMMENDLog_exception(COMMEND_SUBMODULE_MASK_COMMON,
                                 &JIX_LOG_CREATION_FAILURE_s, "fstResourcePool");
            return 0;
        }
    }
    return 1;
}

void COMMENDLocalReaderRO_finalize(COMMENDLocalReaderRO *head, COMMENDFacade *,
                                   REDAWorker *)
{
    // The tables made from the pool must be deleted before this point, because the pool's delete
    // frees nothing while one exists. Clearing the pointer makes a repeated finalize harmless.
    if (head->fragmentPool != nullptr) {
        COMMENDFragmentedSampleTableResourcePool_delete(head->fragmentPool);
        head->fragmentPool = nullptr;
    }
}

int COMMENDLocalReaderRW_init(COMMENDLocalReaderRW *head, COMMENDFacade *facade,
                              const COMMENDReaderServiceReaderProperty *property,
                              REDAWorker *worker)
{
    head->lossSetting = property->lossSetting;
    head->lossRandom = property->lossRandom;
    head->timestampFirstFragOnly = property->timestampFirstFragOnly;
    // Counts and handles are reset before any early return. With noEntryPorts set, finalize then
    // sees counts of 0 and closes nothing.
    head->unicastEntryPortCount = 0;
    head->multicastEntryPortCount = 0;
    for (auto &h : head->unicastEntryPorts) freeHandle(&h);
    for (auto &h : head->multicastEntryPorts) freeHandle(&h);
    if (property->noEntryPorts) return 1;
    // When a unicast port fails, the multicast set is not tried and its count stays 0.
    if (!openSet(facade, head->unicastEntryPorts, &head->unicastEntryPortCount,
                 property->unicastLocators, property->unicastLocatorCount,
                 property->aliasList, 0, "unicast entryPort", worker)) {
        return 0;
    }
    return openSet(facade, head->multicastEntryPorts,
                   &head->multicastEntryPortCount, property->multicastLocators,
                   property->multicastLocatorCount, property->aliasList, 1,
                   "multicast entryPort", worker);
}

int COMMENDLocalReaderRW_updateEntryports(
    COMMENDLocalReaderRW *head, COMMENDFacade *facade,
    const COMMENDReaderServiceReaderProperty *property, REDAWorker *worker)
{
    // A count of -1 leaves the set untouched, while 0 is a real change that closes all its ports.
    if (property->unicastLocatorCount != -1) {
        COMMENDFacade_updateEntryPorts(facade, head->unicastEntryPorts,
                                       &head->unicastEntryPortCount,
                                       property->unicastLocators,
                                       property->unicastLocatorCount,
                                       property->aliasList, worker);
    }
    if (property->multicastLocatorCount != -1) {
        COMMENDFacade_updateEntryPorts(facade, head->multicastEntryPorts,
                                       &head->multicastEntryPortCount,
                                       property->multicastLocators,
                                       property->multicastLocatorCount,
                                       property->aliasList, worker);
    }
    return 1;
}

void COMMENDLocalReaderRW_finalize(COMMENDLocalReaderRW *head,
                                   COMMENDFacade *facade, REDAWorker *worker)
{
    // Relies on the counts kept by init and by the renewal. Neither counts nor handles are reset
    // here, so a second call would pass the same slots to removeEntryport again.
    for (int32_t i = 0; i < head->unicastEntryPortCount; ++i) {
        facade->removeEntryport(facade, &head->unicastEntryPorts[i], worker);
    }
    for (int32_t i = 0; i < head->multicastEntryPortCount; ++i) {
        facade->removeEntryport(facade, &head->multicastEntryPorts[i], worker);
    }
}

int COMMENDLocalReaderRW_compare(const void *left, const void *right)
{
    // Every octet of the head takes part, including the statistics pointer and the unused handle
    // slots. Two heads with the same open ports still differ if their unused slots do.
    const int c = std::memcmp(left, right, sizeof(COMMENDLocalReaderRW));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void COMMENDLocalReaderRW_print(const void *, const char *, int) {}

int COMMENDLocalWriterRO_compare(const void *left, const void *right)
{
    // The pointers to the encapsulation arrays are compared, not the arrays behind them, so equal
    // lists held in separate copies count as different. The padding after the 129-octet alias
    // field takes part too.
    const int c = std::memcmp(left, right, sizeof(COMMENDLocalWriterRO));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void COMMENDLocalWriterRO_print(const void *, const char *, int) {}
