/* PsServiceGroupChange: what a publisher's or subscriber's new group data
 * or partition, and a topic's new topic data, mean for the group's or the
 * topic's local endpoints: each enabled one is announced again through
 * the local endpoint configuration listener's change slot (discovery
 * sends its announcement again) and, for a new partition, its matches
 * are evaluated again on the event thread. Also the group listener
 * accessors and the endpoint listener read (PsServiceGroupChangeListener.cpp,
 * the slots 33, 36 and 37 of the service).
 *
 * Layer: presentation. Threads: application threads, each with its own
 * worker; the change notices run with the service's table area held (the
 * caller's), each endpoint's record (its group's area) held only while
 * its property is built; the listener and the event run after it is
 * released. Ownership: everything passed is borrowed. */
#ifndef PRESENTATION_PSSERVICEGROUPCHANGE_H
#define PRESENTATION_PSSERVICEGROUPCHANGE_H

#include "presentation/ParticipantEndpoint.h"
#include "presentation/ParticipantGroup.h"
#include "presentation/PsServiceImpl.h"

#include <cstdint>

/* Tells the endpoints of group (a publisher: low object-id nibble 8; a
 * subscriber: nibble 9 or kind octet 0x3e; any other kind: nothing to do)
 * that its group data or partition changed. When partitionChanged is
 * non-zero the group's partition reference moves to partition's list
 * first (the one matching reads for every endpoint of the group, enabled
 * or not; a failure is logged and the endpoints are still announced).
 * Then every enabled endpoint of the group, in key order, has its
 * discovery property rebuilt and handed to the configuration listener's
 * change slot and, when partitionChanged and the endpoint is matched
 * through discovery (flag bit 0), its modify event is posted;
 * builtin-topic readers (kind octets 0x3c and 0x3d) only share the
 * group's partition. The group data is the caller's to store: the
 * discovery property has no member for it. An endpoint the service's own
 * remote tables hold (PsServiceSelfAssertion.h) is asserted there again
 * with its new announcement. Requires: the service's table area held.
 * Returns: 1 (endpoint failures are logged and the walk goes on), or 0
 * when a cursor cannot be started (logged). */
int PRESPsService_notifyOfGroupDataOrPartitionChange(PRESPsService *service, PRESGroup *group,
                                                     const PRESSequenceOctet *groupData,
                                                     const PRESPartitionQosPolicy *partition,
                                                     int partitionChanged, REDAWorker *worker);

/* Tells every enabled local endpoint, in every group, whose topic-type
 * pair is topic (the reference the participant's topic record keeps and
 * enabling copies into the endpoint: same manager, index and epoch) that
 * the topic's data changed: its discovery property is rebuilt, with
 * typeName and topicName when given (NULL: the endpoint's own), and
 * handed to the configuration listener's change slot (builtin-topic
 * readers never) and, for a self-asserted endpoint, asserted again in the
 * remote tables. No modify event: topic data takes no part in matching.
 * Disabled endpoints are skipped without a message. Requires: the
 * service's table area held.
 * Returns: 1, or 0 when a cursor cannot be started (logged). */
/* The common part of the group record of groupWR (a publisher's when
 * writers, else a subscriber's), opened on the group cursor slot 1 beside
 * an endpoint's record, on frame. Returns: the record's area (closed with
 * the frame), or NULL (logged under the frame's context). */
const PRESPsServiceGroupCommon *PRESPsService_openGroupCommonOnFrame(
    REDACursorFrame &frame, PRESPsService *service, bool writers,
    const REDAWeakReference &groupWR);

int PRESPsService_notifyOfTopicDataChangeWithStrings(PRESPsService *service,
                                                     const REDAWeakReference *topic,
                                                     const PRESSequenceOctet *topicData,
                                                     const char *typeName, const char *topicName,
                                                     REDAWorker *worker);

/* ------------------------------------------------------------------------
 * Group and endpoint listeners (application threads; no table lock, the
 * records' areas entered only to read or store) */

/* The listener of group (a publisher: PRESPsWriterListener; a subscriber:
 * PRESPsReaderGroupListener), read with the optimistic copy of its
 * record. A group of another kind is a precondition failure
 * ("!precondition", the assertion hook).
 * Returns: the listener, or NULL (none set, or logged "!goto WR %s" or
 * "!copy in table %s"). */
void *PRESPsService_getGroupListener(PRESService *service, PRESGroup *group, REDAWorker *worker);

/* Stores listener (NULL: none) and mask as group's listener and as the
 * group listener of each of its endpoints not being or already
 * destroyed (kept for the listener cascade); when listener is set, mask
 * is not 0 and the group is enabled, posts the group's notify event
 * (the group's record and mask, due at once), which hands the statuses
 * already pending to the new listener on the event thread. A group of
 * another kind is a precondition failure.
 * Returns: 1, or 0 with *failReason (may be NULL) PRES_RETCODE_ERROR
 * (logged; endpoints visited before the failure keep the new listener). */
int PRESPsService_setGroupListener(PRESService *service, int *failReason, PRESGroup *group,
                                   const void *listener, PRESStatusMask mask, REDAWorker *worker);

/* The own listener of endpoint (a writer, kinds 2 and 3:
 * PRESPsWriterListener; a reader, kinds 4, 7, 60 and 61:
 * PRESPsReaderListener, by the low six bits of its object id). Another
 * kind is a precondition failure.
 * Returns: the listener, or NULL (none set, or logged). */
void *PRESPsService_getLocalEndpointListener(PRESService *service, PRESLocalEndpoint *endpoint,
                                             REDAWorker *worker);

#endif
