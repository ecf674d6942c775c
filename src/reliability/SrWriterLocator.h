/* Writer locators of the reliable writer service: the writer-locator
 * record of a local writer and one destination, shared by every matched
 * remote reader reached there (refcount counts unicast readers up and
 * multicast readers down), and the writer-reader-locator record of one
 * reader at one destination. These operations create, share and remove
 * them as readers are attached and detached. Layer: reliability.
 *
 * Threads: the thread that asserts or removes remote readers, with the
 * writer's record area held through the given cursors (started, the
 * tables locked by the caller).
 *
 * Ownership: a writer-locator record owns its remoteReaderList nodes; a
 * writer-reader-locator record owns its plugin buffer (of the writer's
 * transportPluginPool). Everything else is borrowed. */
#ifndef RELIABILITY_SRWRITERLOCATOR_H
#define RELIABILITY_SRWRITERLOCATOR_H

#include "reliability/SrWriterRecords.h"

#include "event/JobDispatcher.h"

#include "datastruct/Cursor.h"

struct COMMENDSrWriterService;

/* The agent parameter, copied into the agent's 64-octet key when the
 * writer-locator record asserts it (the rest zero); equal parameters
 * share one agent of a bucket. */
struct COMMENDSrWriterServiceAgentParameter {
    COMMENDSrWriterService *service; /* not owned */
    REDAWeakReference writerLocator; /* "srw writer locator table" record */
};

/* Fills key (64 octets) with the agent parameter of one writer-locator
 * record, zeros after it. */
void COMMENDSrWriterService_makeAgentKey(unsigned char *key, COMMENDSrWriterService *service,
                                         const REDAWeakReference *writerLocator);

/* The transport plugins reaching one destination for one reader: a buffer
 * of the writer's transportPluginPool. owned is cleared once a
 * writer-reader-locator record has taken the buffer. */
struct COMMENDSrWriterServicePluginList {
    int32_t count;
    void **plugins;
    int32_t owned;
};

/* Attaches a reader to the unicast record of destination, creating the
 * record (counted in unicastLocatorCount when the reader has no multicast
 * destination) when needed; its statistics are cleared either way. A new
 * record is reported once to the status listener.
 * Returns: 1 with *locatorWROut the record, or 0 (logged). A new record
 * of an asynchronous writer (tokenBucket set) gets its send agent on the
 * writer's bucket and thread (the service's agentFunction);
 * failing that is "assert job agent". */
int COMMENDSrWriterService_assertUnicastLocator(
    COMMENDSrWriterService *service, REDAWeakReference *locatorWROut, uint32_t writerOid,
    const COMMENDSrWriterServiceWriterRO *writerRO, COMMENDSrWriterServiceWriterRW *writerRW,
    const COMMENDSrWriterServiceRemoteReaderRO *readerRO,
    const COMMENDSrWriterServiceRemoteReaderRW *readerRW, const REDAWeakReference *destination,
    REDACursor *locatorCursor, REDAWorker *worker);

/* The same at a multicast destination: refcount and
 * virtualHeartbeatReaderCount count downward, usagecount only grows, a
 * new record counts in multicastLocatorCount, and a reader expecting
 * inline QoS raises inlineQosReaderCount. */
int COMMENDSrWriterService_assertMulticastLocator(
    COMMENDSrWriterService *service, REDAWeakReference *locatorWROut, uint32_t writerOid,
    const COMMENDSrWriterServiceWriterRO *writerRO, COMMENDSrWriterServiceWriterRW *writerRW,
    const COMMENDSrWriterServiceRemoteReaderRO *readerRO,
    const COMMENDSrWriterServiceRemoteReaderRW *readerRW, const REDAWeakReference *destination,
    REDACursor *locatorCursor, REDAWorker *worker);

/* Detaches a reader from a unicast destination: the facade drops the
 * destination, the reader leaves the record's cached readers (its
 * filterIndex becomes none) and its reader list, the counts go down, and the last reader
 * removes the record (reported to the status listener). With
 * writerReaderLocatorCursor, the record's designated-encapsulation count
 * goes down only for a reader whose writer-reader-locator record there
 * (still in place) takes the designated encapsulation; without it, for
 * every reader.
 * Returns: 1, also when the record is missing (logged); 0 (logged) when
 * the locator cannot be read or the reader cannot be taken out. */
int COMMENDSrWriterService_removeRemoteReaderLocator(
    COMMENDSrWriterService *service, const REDAWeakReference *destination, uint32_t writerOid,
    const COMMENDSrWriterServiceWriterRO *writerRO, COMMENDSrWriterServiceWriterRW *writerRW,
    const COMMENDSrWriterServiceRemoteReaderRO *readerRO,
    COMMENDSrWriterServiceRemoteReaderRW *readerRW, REDACursor *readerCursor,
    REDACursor *locatorCursor, REDAWorker *worker, REDACursor *writerReaderLocatorCursor = nullptr);

/* Detaches a reader from a multicast destination; the reader also leaves
 * the record's cached readers, so both inline-QoS counts it raised are
 * undone, and its reader list. A null destination ends the call with 1.
 * writerReaderLocatorCursor as for the unicast detachment.
 * Returns: 1, or 0 (logged). */
int COMMENDSrWriterService_removeRemoteReaderMulticastLocator(
    COMMENDSrWriterService *service, const REDAWeakReference *destination, uint32_t writerOid,
    const COMMENDSrWriterServiceWriterRO *writerRO, COMMENDSrWriterServiceWriterRW *writerRW,
    const COMMENDSrWriterServiceRemoteReaderRO *readerRO,
    COMMENDSrWriterServiceRemoteReaderRW *readerRW, REDACursor *readerCursor,
    REDACursor *locatorCursor, REDAWorker *worker, REDACursor *writerReaderLocatorCursor = nullptr);

/* Returns: true when the writer-locator record rw lists reader, among its
 * cached readers or in its reader list (a reader beyond the cache). */
bool COMMENDSrWriterService_locatorListsReader(const COMMENDWriterServiceLocatorRW *rw,
                                               const REDAWeakReference &reader);

/* Takes the reader (the record readerCursor is on) out of the cached
 * readers of the writer-locator record of key: the last valid entry moves
 * into its slot, and the counts it raised there go down. A reader not
 * cached there is success; one listed beyond the cache with a filter index
 * leaves the record's filtered-reader count.
 * Returns: 1, or 0 (logged) when the record or the reader's reference
 * cannot be had. */
int COMMENDSrWriterService_freeFilterIndex(const COMMENDWriterServiceLocatorKey *key,
                                           const COMMENDSrWriterServiceRemoteReaderRO *readerRO,
                                           const COMMENDSrWriterServiceRemoteReaderRW *readerRW,
                                           REDACursor *readerCursor, REDACursor *locatorCursor);

/* Creates or replaces the writer-reader-locator record {writerOid,
 * reader, locator record} with the plugin list (taken over: its owned
 * flag is cleared), the locator's encapsulations and
 * useDesignatedEncapsulation 0; a replaced record's plugin buffer goes
 * back to the pool. Returns: 1, or 0 (logged). */
int COMMENDSrWriterService_assertReaderWriterMulticastLocator(
    uint32_t writerOid, const COMMENDSrWriterServiceWriterRO *writerRO,
    COMMENDSrWriterServicePluginList *plugins, const JIXNetioLocator *locator,
    const REDAWeakReference *remoteReader, const REDAWeakReference *locatorWR,
    REDACursor *writerReaderLocatorCursor, REDAWorker *worker);

/* Removes that record, its plugin buffer back to the pool.
 * Returns: 1, or 0 (logged). */
int COMMENDSrWriterService_removeWriterReaderLocator(uint32_t writerOid,
                                                     const COMMENDSrWriterServiceWriterRO *writerRO,
                                                     const REDAWeakReference *remoteReader,
                                                     const REDAWeakReference *locatorWR,
                                                     REDACursor *writerReaderLocatorCursor);

#endif
