/* Designated encapsulation of the reliable writer's destinations: one
 * message to a destination serves every reader behind it, so the writer
 * chooses one encapsulation per writer-locator record and records, per
 * reader and destination, whether that reader takes it. These operations
 * make the choice as a reader is attached to a destination. Layer:
 * reliability.
 *
 * Threads: the thread that asserts remote readers, the writer's record
 * area held through the cursors (the remote-reader cursor on the reader).
 *
 * Ownership: the plugin list's buffer passes to the writer-reader-locator
 * record (see COMMENDSrWriterService_assertReaderWriterMulticastLocator). */
#ifndef RELIABILITY_SRWRITERENCAPSULATION_H
#define RELIABILITY_SRWRITERENCAPSULATION_H

#include "reliability/SrWriterLocator.h"

/* Creates or replaces the reader's writer-reader-locator record at the
 * destination, then chooses: the first encapsulation of the reader's
 * locator the writer allows on one of the reader's plugins when the
 * destination has none; the designated one when the locator lists it;
 * otherwise a vote among the readers already taking the designated one,
 * won only with more votes than its count. The reader's record then takes
 * it and *encapsulationOut / *indexOut get the id and its place in the
 * writer's encapsulation table (0 when absent). When none qualifies the
 * sample listener's onDestinationUnreachable is called (on
 * listenerWorker) and the outputs are left as they were.
 * Returns: 1, also when unreachable; 0 (logged) on a table failure. */
int COMMENDSrWriterService_calculateDesignatedEncapsulationUnicast(
    uint16_t *encapsulationOut, int32_t *indexOut, uint32_t writerOid,
    const COMMENDSrWriterServiceWriterRO *writerRO, COMMENDSrWriterServiceWriterRW *writerRW,
    const MIGRtpsGuid *remoteReaderGuid, const REDAWeakReference *locatorWR,
    const JIXNetioLocator *locator, COMMENDSrWriterServicePluginList *plugins,
    REDACursor *remoteReaderCursor, REDACursor *locatorCursor,
    REDACursor *writerReaderLocatorCursor, REDAWorker *worker, REDAWorker *listenerWorker);

/* The same at a multicast destination, whose writer-reader-locator record
 * already exists. */
int COMMENDSrWriterService_calculateDesignatedEncapsulationMulticast(
    uint16_t *encapsulationOut, int32_t *indexOut, uint32_t writerOid,
    const COMMENDSrWriterServiceWriterRO *writerRO, COMMENDSrWriterServiceWriterRW *writerRW,
    const MIGRtpsGuid *remoteReaderGuid, const REDAWeakReference *locatorWR,
    const JIXNetioLocator *locator, COMMENDSrWriterServicePluginList *plugins,
    REDACursor *remoteReaderCursor, REDACursor *locatorCursor,
    REDACursor *writerReaderLocatorCursor, REDAWorker *worker);

#endif
