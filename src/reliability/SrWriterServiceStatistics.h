/* The reliable writer service's statistics slots (12 to 17) and its list
 * of matched destinations (slot 11): the publication service reads and
 * writes back the protocol statistics kept per local writer, per matched
 * remote reader and per destination locator, and lists the locators of
 * the writer's writer-locator records. Layer: reliability.
 *
 * Threads: the publication service's status threads, while the protocol
 * threads count. No table lock is taken; every block is copied inside its
 * record's read-write area, so one block is consistent while different
 * blocks are read at different moments.
 *
 * Ownership: every block passed in or out is the caller's. */
#ifndef RELIABILITY_SRWRITERSERVICESTATISTICS_H
#define RELIABILITY_SRWRITERSERVICESTATISTICS_H

#include "reliability/WriterService.h"

#include "netio/Locator.h"

#include "datastruct/WeakReferenceManager.h"

#include <cstdint>

struct REDAWorker;

/* Copies the writer's block to out; with clearChanges zeroes its fifteen
 * change counters afterwards.
 * Returns: 1, or 0 (logged "!goto WR srw writer") when the writer is gone. */
int COMMENDSrWriterService_getLocalWriterStatistics(COMMENDWriterService *service,
                                                    COMMENDWriterProtocolStatistics *out,
                                                    const REDAWeakReference *writer,
                                                    int32_t clearChanges, REDAWorker *worker);
/* Copies in over the writer's block. Returns: as above. */
int COMMENDSrWriterService_setLocalWriterStatistics(COMMENDWriterService *service,
                                                    const COMMENDWriterProtocolStatistics *in,
                                                    const REDAWeakReference *writer,
                                                    REDAWorker *worker);

/* Copies the block of the writer's remote reader with that GUID to out
 * (with clearChanges, then zeroes its fifteen change counters). An unknown
 * GUID leaves out untouched.
 * Returns: 1, or 0 (silent) when the writer is gone, 0 (logged) when a
 * cursor or the reader's area fails. */
int COMMENDSrWriterService_getMatchedSubscriptionStatistics(
    COMMENDWriterService *service, COMMENDMatchedSubscriptionStatistics *out,
    const MIGRtpsGuid *remoteReaderGuid, const REDAWeakReference *writer, int32_t clearChanges,
    REDAWorker *worker);
/* Copies in over that reader's block. Returns: as above. */
int COMMENDSrWriterService_setMatchedSubscriptionStatistics(
    COMMENDWriterService *service, const COMMENDMatchedSubscriptionStatistics *in,
    const MIGRtpsGuid *remoteReaderGuid, const REDAWeakReference *writer, REDAWorker *worker);

/* Adds the twenty counters of every writer-locator record of the writer
 * whose destination's locator equals locator (kind, address, port) into
 * inOut; with clearChanges zeroes each such record's ten change counters.
 * Returns: 1 (also when none matched), 0 silent when the writer is gone,
 * 0 logged when a cursor, a locator or an area fails (records visited
 * before stay summed or cleared). */
int COMMENDSrWriterService_getMatchedSubscriptionStatisticsByLocator(
    COMMENDWriterService *service, COMMENDLocatorStatistics *inOut, const JIXNetioLocator *locator,
    const REDAWeakReference *writer, int32_t clearChanges, REDAWorker *worker);
/* Copies in into every such record. Returns: as above. */
int COMMENDSrWriterService_setMatchedSubscriptionStatisticsByLocator(
    COMMENDWriterService *service, const COMMENDLocatorStatistics *in,
    const JIXNetioLocator *locator, const REDAWeakReference *writer, REDAWorker *worker);

/* Adds the number of the writer's writer-locator records to *countInOut
 * (the caller starts it at 0) and, when locatorsOut is given, stores the
 * locators of the first `capacity` records, in table order (unicast ones
 * first), from locatorsOut[0]. The count is the full one even when the
 * array is smaller.
 * Returns: 1, 0 silent when the writer is gone, 0 logged on a failure. */
int COMMENDSrWriterService_getMatchedDestinations(COMMENDWriterService *service,
                                                  int32_t *countInOut, JIXNetioLocator *locatorsOut,
                                                  int32_t capacity, const REDAWeakReference *writer,
                                                  REDAWorker *worker);

#endif
