/* PsServiceIterator: walks over the service's local writers and readers,
 * its publishers and subscribers and its remote endpoints, and the lookups
 * of local entities by GUID and of a group's endpoints by GUID or topic.
 *
 * An iterator is the calling worker's own cursor of the table concerned, in
 * a slot kept for walks (PRES_PS_SERVICE_ITERATOR_SLOT), so a thread runs
 * at most one walk per table at a time and must return it before it starts
 * the next. Lookups take another slot and may run inside a walk.
 *
 * Areas: a local or remote endpoint walk holds the table's area (the
 * participant's table area) from its start until it is returned; group
 * walks and the lookups lock no table and enter a record's area (its
 * group's) only while reading it. A caller holding a walk must not enter
 * areas of lower levels.
 *
 * Layer: presentation. Threads: any worker of the service's factory.
 * Ownership: iterators are the worker's cursors; handles returned point
 * into the records and stay the service's. */
#ifndef PRESENTATION_PSSERVICEITERATOR_H
#define PRESENTATION_PSSERVICEITERATOR_H

#include "presentation/PsServiceImpl.h"

#include "datastruct/Cursor.h"
#include "datastruct/Worker.h"
#include "rtps/RtpsWire.h"

#include <cstdint>

/* The cursor slot of walks on the endpoint and group tables, and the slot
 * of lookups (both kept apart from the slots the endpoint operations use). */
constexpr int PRES_PS_SERVICE_ITERATOR_SLOT = 3;
constexpr int PRES_PS_SERVICE_ENDPOINT_LOOKUP_SLOT = 4;
constexpr int PRES_PS_SERVICE_GROUP_LOOKUP_SLOT = 1;

/* Kinds of PRESPsService_getIterator. */
constexpr int PRES_PS_SERVICE_GROUP_KIND_READER = 1;
constexpr int PRES_PS_SERVICE_GROUP_KIND_WRITER = 2;

/* Entity kinds from the low octet of an object id. */
inline bool PRESPsService_isLocalWriterKind(uint32_t objectId)
{
    const uint32_t k = objectId & 0x3f;
    return k == 2 || k == 3;
}
inline bool PRESPsService_isLocalReaderKind(uint32_t objectId)
{
    const uint32_t k = objectId & 0x3f;
    return k == 4 || k == 7 || k == 60 || k == 61;
}
inline bool PRESPsService_isWriterGroupKind(uint32_t objectId) { return (objectId & 0xf) == 8; }
inline bool PRESPsService_isReaderGroupKind(uint32_t objectId)
{
    return (objectId & 0xf) == 9 || (objectId & 0xff) == 62;
}
/* The builtin-topic readers (kind octets 0x3c and 0x3d), which are never
 * announced. */
inline bool PRESPsService_isBuiltinTopicReaderKind(uint32_t objectId)
{
    const uint32_t kind = objectId & 0xffu;
    return kind == 0x3cu || kind == 0x3du;
}

/* The walk: the worker's cursor. */
typedef REDACursor PRESPsServiceIterator;

/* ------------------------------------------------------------------------
 * Local endpoints */

/* Starts the worker's "pres psWriter" (or "pres psReader") walk cursor,
 * locks the table and goes before the first record. Returns: the iterator
 * with *failReason PRES_RETCODE_OK, or NULL with *failReason
 * PRES_RETCODE_ERROR ("!start %s" or "!lock %s" logged). failReason may be
 * NULL. */
PRESPsServiceIterator *PRESPsService_getLocalWriterIterator(PRESPsService *service, int *failReason,
                                                            REDAWorker *worker);
PRESPsServiceIterator *PRESPsService_getLocalReaderIterator(PRESPsService *service, int *failReason,
                                                            REDAWorker *worker);
/* The next endpoint of the walk. anonymous (may be NULL): the registration
 * mask & 2 (0 or 2); reliable (may be NULL): the record's reliable flag.
 * Returns: the handle; NULL at the end with *failReason PRES_RETCODE_OK;
 * NULL, ending the walk, for an endpoint being or already destroyed (OK)
 * or when its area cannot be opened ("!modify %s" logged, the cursor's
 * reason stored). */
PRESPsWriter *PRESPsService_getNextLocalWriter(PRESPsService *service, int *failReason,
                                               int32_t *anonymous, int32_t *reliable,
                                               PRESPsServiceIterator *iterator, REDAWorker *worker);
PRESPsReader *PRESPsService_getNextLocalReader(PRESPsService *service, int *failReason,
                                               int32_t *anonymous, int32_t *reliable,
                                               PRESPsServiceIterator *iterator, REDAWorker *worker);
/* Finish the cursor, releasing the table (NULL ignored). */
void PRESPsService_returnLocalWriterIterator(PRESPsService *service,
                                             PRESPsServiceIterator *iterator);
void PRESPsService_returnLocalReaderIterator(PRESPsService *service,
                                             PRESPsServiceIterator *iterator);
void PRESPsService_returnIterator(PRESPsService *service, PRESPsServiceIterator *iterator);

/* ------------------------------------------------------------------------
 * Groups */

/* Starts the walk of the reader groups (kind 1) or writer groups (kind 2),
 * not locking the table. Any other kind is a precondition failure
 * ("!precondition", the assertion hook, NULL). Returns: as the endpoint
 * walks (no lock). */
PRESPsServiceIterator *PRESPsService_getIterator(PRESPsService *service, int *failReason, int kind,
                                                 REDAWorker *worker);
/* The next group whose object id has the low octet kindOctet (a writer
 * group's PRESPsWriterGroup or a reader group's PRESPsReaderGroup, by the
 * octet's kind). Returns: the handle, or NULL at the end (OK) or when the
 * record cannot be opened ("!get %s" logged). */
void *PRESPsService_getNextGroup(PRESPsService *service, int *failReason,
                                 PRESPsServiceIterator *iterator, uint8_t kindOctet,
                                 REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Remote endpoints: the records are read with the remote endpoint
 * operations through the iterator. */

/* Starts and locks the worker's "pres psRemoteWriter" (or
 * "pres psRemoteReader") cursor before its first record. count (may be
 * NULL): the table's records. Returns: 1, or 0 with *iteratorOut NULL
 * ("!start %s" or "!lock %s" logged). */
int PRESPsService_beginGetRemoteWriters(PRESPsService *service, PRESPsServiceIterator **iteratorOut,
                                        int32_t *count, REDAWorker *worker);
int PRESPsService_beginGetRemoteReaders(PRESPsService *service, PRESPsServiceIterator **iteratorOut,
                                        int32_t *count, REDAWorker *worker);
/* Finish the cursor. Returns: 1. */
int PRESPsService_endGetRemoteWriters(PRESPsService *service, PRESPsServiceIterator *iterator,
                                      REDAWorker *worker);
int PRESPsService_endGetRemoteReaders(PRESPsService *service, PRESPsServiceIterator *iterator,
                                      REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Lookups (no table lock) */

/* The local writer, reader, publisher or subscriber with guid, by the kind
 * of its object id. Returns: its handle (PRESPsWriter, PRESPsReader,
 * PRESPsWriterGroup or PRESPsReaderGroup), or NULL (*failReason OK when
 * nothing has the GUID, ERROR when a cursor failed, logged). */
void *PRESPsService_lookupEntity(PRESPsService *service, int *failReason, const MIGRtpsGuid *guid,
                                 REDAWorker *worker);
/* The local endpoint one of whose GUIDs is one of those an endpoint of
 * object id oid with sessions sessions (at least 1) would have: a
 * writer's GUIDs are its object id and, for each further session (its
 * channels, one more with topic-query dispatch), that id plus the session
 * shifted left by 8; a reader's is its object id alone. The record of key
 * passOver (may be NULL) is left out. Requires: oid is of a local writer
 * or reader kind. Returns: its handle, or NULL (*failReason OK when no
 * endpoint has such a GUID, ERROR when a cursor failed, logged). */
void *PRESPsService_lookupEndpointOnGuids(PRESPsService *service, int *failReason, uint32_t oid,
                                          int32_t sessions,
                                          const PRESPsServiceEndpointKey *passOver,
                                          REDAWorker *worker);
/* The endpoint of group (a PRESPsWriterGroup or PRESPsReaderGroup) with
 * guid. A group of another kind is a precondition failure. Returns: the
 * handle, or NULL. */
void *PRESPsService_lookupEndpointByGuidFromGroup(PRESPsService *service, const void *group,
                                                  const MIGRtpsGuid *guid, REDAWorker *worker);
/* The first endpoint of group on topicName not being destroyed; for a
 * subscriber a content-filtered topic's reader of that name comes first.
 * Returns: the handle, or NULL (no such topic or endpoint). */
void *PRESPsService_lookupEndpointFromGroup(PRESPsService *service, const void *group,
                                            const char *topicName, REDAWorker *worker);
/* Returns: 1 when the service holds a publisher or a subscriber, else 0
 * (also when a cursor cannot start, logged). */
int PRESPsService_hasGroup(PRESPsService *service, REDAWorker *worker);

#endif
