/* Remote reader destinations of the reliable writer service: the
 * candidate locators of a matched remote reader taken from the property
 * the publication service passes, and the update of a known reader's
 * unicast and multicast destinations to a new set of candidates (kept,
 * dropped, added), each destination registered with the sender, a
 * writer-locator record and a designated encapsulation. Unreachable
 * candidates are reported once per call in the log and each time to the
 * publication service (onDestinationUnreachable). Layer: reliability.
 *
 * Threads: the thread that asserts remote readers, with the cursors of the
 * assertion started and their tables locked (the writer's record area
 * held).
 *
 * Ownership: the property and its lists are the caller's; candidate plugin
 * lists own a buffer of the writer's transportPluginPool while their owned
 * flag is set (COMMENDSrWriterService_returnCandidatePluginLists gives those
 * back), a writer-reader-locator record once it has taken it. */
#ifndef RELIABILITY_SRWRITERDESTINATIONS_H
#define RELIABILITY_SRWRITERDESTINATIONS_H

#include "reliability/SrWriterLocator.h"
#include "reliability/SrWriterService.h"

#include "netio/Locator.h"

#include "datastruct/Cursor.h"

#include "platform/Log.h"

struct COMMENDSrWriterService;

/* Messages of the destination updates (reliable writer submodule). */
extern const JIXLogMessageRecord COMMEND_LOG_UPDATE_LOCATORS_FAILURE;
extern const JIXLogMessageRecord COMMEND_LOG_REMOVE_LOCATOR_FAILURE;
extern const JIXLogMessageRecord COMMEND_LOG_ASSERT_LOCATOR_FAILURE;
extern const JIXLogMessageRecord COMMEND_LOG_ASSOCIATE_REMOTE_READER_TO_LOCATOR_FAILURE;
extern const JIXLogMessageRecord COMMEND_LOG_GET_DESIGNATED_ENCAPSULATION_FAILURE;
/* Local-status lines: function, locator text, the reader GUID's words. */
extern const JIXLogMessageRecord COMMEND_LOG_LOCATOR_ADDED_ssxxxx;
extern const JIXLogMessageRecord COMMEND_LOG_LOCATOR_DELETED_ssxxxx;

/* Writes the GUID as four hexadecimal words into text (size octets). */
void COMMENDSrWriterService_guidToText(const MIGRtpsGuid *guid, char *text, int size);

/* Gathers the reader's candidate destinations: the first-choice list
 * first, else the reader's multicast and unicast lists (UDP locators of
 * this host left out when the writer ignores loopback destinations or
 * transports, the property does not keep them and the reader announces a
 * shared-memory locator). A locator listed twice is taken once. Each
 * candidate is copied whole (encapsulation 1 when it lists none) and gets
 * a plugin buffer in its list of
 * multicastPlugins / unicastPlugins (16 each, cleared by the caller).
 * Returns: 1 with the counts, or 0 (logged) when a plugin buffer cannot
 * be had. */
int COMMENDSrWriterService_getCandidateRemoteReaderLocatorsFromProperty(
    COMMENDSrWriterService *service, JIXNetioLocator *multicastOut, int32_t *multicastCountOut,
    JIXNetioLocator *unicastOut, int32_t *unicastCountOut,
    COMMENDSrWriterServicePluginList *multicastPlugins,
    COMMENDSrWriterServicePluginList *unicastPlugins,
    const COMMENDSrWriterServiceWriterRO *writerRO, const COMMENDSrWriterServiceWriterRW *writerRW,
    const COMMENDSrWriterServiceRemoteReaderProperty *property, REDAWorker *worker);

/* Gives the plugin buffers of the count lists that still own theirs back
 * to the writer's pool and clears the lists. */
void COMMENDSrWriterService_returnCandidatePluginLists(
    const COMMENDSrWriterServiceWriterRO *writerRO, COMMENDSrWriterServicePluginList *lists,
    int count);

/* Remembers, for one call, whether the unreachable-locator message of each
 * kind was logged already. */
struct COMMENDSrWriterServiceReachReport {
    int32_t unicastLogged;
    int32_t multicastLogged;
};

/* Results of COMMENDSrWriterService_addCandidateDestination. */
constexpr int COMMEND_SR_WRITER_DESTINATION_FAILED = -1;     /* logged; end the call */
constexpr int COMMEND_SR_WRITER_DESTINATION_UNREACHABLE = 0; /* reported; takes no position */
constexpr int COMMEND_SR_WRITER_DESTINATION_ADDED = 1;

/* Adds candidate as a sender destination (into group, or none), the
 * sender filling plugins. An unreachable candidate is logged once per
 * report and kind ("remote reader" and the GUID), printed with "can't
 * reach" and reported to onDestinationUnreachable; a unicast shared-memory
 * candidate is skipped silently. Returns: one of the results above. */
int COMMENDSrWriterService_addCandidateDestination(
    COMMENDSrWriterService *service, REDAWeakReference *destinationOut,
    JIXNetioDestinationGroup *group, const JIXNetioLocator *candidate,
    COMMENDSrWriterServicePluginList *plugins, int multicast,
    const COMMENDSrWriterServiceWriterRO *writerRO, const COMMENDSrWriterServiceWriterRW *writerRW,
    const MIGRtpsGuid *readerGuid, COMMENDSrWriterServiceReachReport *report, const char *context,
    REDAWorker *worker);

/* Brings the unicast destinations of a known reader (remoteReaderCursor on
 * it, its read-write area open) to the candidates: destinations no
 * candidate equals are dropped, and all of them are detached or attached
 * anew when the reader gained or lost multicast destinations; kept ones
 * move to their candidate's position; new ones are added, attached (reader without multicast or
 * asynchronous writer) with their designated encapsulation.
 * groupCountBefore is the reader's group count before the multicast
 * update of the same assertion. The reader's lists are written only on
 * success. Returns: 1 with the resulting locators and count, or 0
 * (logged). */
int COMMENDSrWriterService_updateRemoteReaderUnicastLocators(
    COMMENDSrWriterService *service, JIXNetioLocator *locatorsOut, int32_t *countOut,
    const JIXNetioLocator *candidates, int32_t candidateCount, uint32_t writerOid,
    const COMMENDSrWriterServiceWriterRO *writerRO, COMMENDSrWriterServiceWriterRW *writerRW,
    const MIGRtpsGuid *readerGuid, const COMMENDSrWriterServiceRemoteReaderRO *readerRO,
    COMMENDSrWriterServiceRemoteReaderRW *readerRW, COMMENDSrWriterServicePluginList *plugins,
    REDACursor *remoteReaderCursor, REDACursor *locatorCursor,
    REDACursor *writerReaderLocatorCursor, REDAWorker *listenerWorker, int32_t groupCountBefore,
    REDAWorker *worker);

/* The same for the multicast destinations (run first): kept ones move
 * with their writer-locator record and group; new ones get a repair
 * group, a multicast writer-locator record, the reader's
 * writer-reader-locator record and a designated encapsulation.
 * multicastCount and groupCount become the resulting count.
 * Returns: 1, or 0 (logged). */
int COMMENDSrWriterService_updateRemoteReaderMulticastLocators(
    COMMENDSrWriterService *service, JIXNetioLocator *locatorsOut, int32_t *countOut,
    const JIXNetioLocator *candidates, int32_t candidateCount, uint32_t writerOid,
    const COMMENDSrWriterServiceWriterRO *writerRO, COMMENDSrWriterServiceWriterRW *writerRW,
    const MIGRtpsGuid *readerGuid, const COMMENDSrWriterServiceRemoteReaderRO *readerRO,
    COMMENDSrWriterServiceRemoteReaderRW *readerRW, COMMENDSrWriterServicePluginList *plugins,
    REDACursor *remoteReaderCursor, REDACursor *groupCursor, REDACursor *locatorCursor,
    REDACursor *writerReaderLocatorCursor, REDAWorker *worker);

/* Finds or creates the repair group of key (one writer and one multicast
 * destination): a new group has an empty NACK bitmap based at (0, 0), no
 * first reader and, when the writer's multicastRepairThreshold is above
 * 2, a request-readers buffer. groupCursor is started, its table locked.
 * Returns: 1 with *groupOut and *existedOut, or 0 (logged). */
int COMMENDSrWriterService_assertGroup(COMMENDSrWriterService *service, REDAWeakReference *groupOut,
                                       int32_t *existedOut, const COMMENDWriterGroupKey *key,
                                       const COMMENDSrWriterServiceWriterRO *writerRO,
                                       const COMMENDSrWriterServiceWriterRW *writerRW,
                                       REDACursor *groupCursor, REDAExclusiveArea *recordArea,
                                       REDAWorker *worker);

#endif
