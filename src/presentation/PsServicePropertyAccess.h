/* PsServicePropertyAccess: copies of what the service holds for the layers
 * above: the property of a local writer or reader, or of a publisher or
 * subscriber, written into the caller's property and its buffers; and the
 * change of a publisher's or subscriber's property
 * (PsServiceGroupProperty.cpp).
 *
 * Layer: presentation. Threads: any worker of the service's factory; a
 * copy holds the record's area (the group's) while it reads, a group's
 * copy the service's table area too until its partition is copied; a group
 * change holds the service's table area throughout, the group's area only
 * while it reads or writes the record, and the partition table with no
 * record open. Ownership: the property and its buffers are the caller's;
 * the group record owns the pool buffers it keeps. */
#ifndef PRESENTATION_PSSERVICEPROPERTYACCESS_H
#define PRESENTATION_PSSERVICEPROPERTYACCESS_H

#include "presentation/ParticipantGroup.h"
#include "presentation/PsServiceImpl.h"

#include "datastruct/Worker.h"

/* The cursor slots of the copies, the last of each table: apart from the
 * walks' and those a listener may be called on (the event thread's walks
 * take slot 5 of both tables), so a copy may run inside a walk or a
 * listener without moving the caller's cursor. Their other users (the
 * writer activity callbacks; the remote writer queue operations and the
 * historical wait) call neither a listener nor a copy while they hold it. */
constexpr int PRES_PS_SERVICE_WRITER_PROPERTY_ACCESS_SLOT = PRES_PS_SERVICE_WRITER_CURSOR_COUNT - 1;
constexpr int PRES_PS_SERVICE_READER_PROPERTY_ACCESS_SLOT = PRES_PS_SERVICE_READER_CURSOR_COUNT - 1;

/* Copies the property of endpoint (a PRESPsWriter, object id kinds 2 and
 * 3, into a PRESPsServiceWriterProperty; a PRESPsReader, kinds 4, 7, 60
 * and 61, into a PRESPsServiceReaderProperty) into property: the key's
 * group object id into keyWord, the read-only and read-write members
 * (PsServiceProperty.h), and, when property's topicName and typeName
 * buffers (256 octets) are both set, the names (at most 255 characters).
 * Returns: 1; 0 for a handle of another kind (precondition failure and
 * the assertion hook), an endpoint being or already destroyed ("%s already
 * destroyed" naming its table), or a failed cursor or copy (logged). */
int PRESPsService_getLocalEndpointProperty(PRESPsService *service, void *property,
                                           const void *endpoint, REDAWorker *worker);

/* The getGroupProperty slot: copies the property of group (a publisher,
 * object id low nibble 8, into a PRESPsServiceGroupProperty; a subscriber,
 * nibble 9 or kind octet 0x3e, likewise) into property: service id,
 * presentation, asynchronous publisher settings (publishers), autoenable
 * and the vendor-specific flag always; the group data only into the
 * caller's octets (NULL: left as they are; a maximum below the record's
 * length fails, "copy group data"); the names only when the caller gave a
 * name or role buffer; the partition into the caller's buffer (length 0
 * for the default partition; "copy partition to property").
 * Returns: 1, or 0 for another kind (precondition failure and the
 * assertion hook) or a failed cursor or copy (logged). */
int PRESPsService_getGroupProperty(PRESService *service, void *property, PRESGroup *group,
                                   REDAWorker *worker);

/* The setGroupProperty slot: changes group's property to property (a
 * PRESPsServiceGroupProperty). *failReason (may be NULL): ERROR on entry,
 * OK on success, IMMUTABLE_POLICY when group is enabled and property
 * differs in presentation, asynchronous publisher settings (publishers),
 * the vendor-specific flag or the names: then nothing changes. Before
 * enabling every member may change. The group data and names take or give
 * back buffers of the group kind's pools; a value longer than the pool's
 * buffer fails with the record unchanged. When the group data or the
 * partition changed, the group's endpoints are told
 * (PRESPsService_notifyOfGroupDataOrPartitionChange, its failure only
 * logged); a failure after the group data were found different still
 * tells them, without data or partition. Returns: 1, or 0 (logged). */
int PRESPsService_setGroupProperty(PRESService *service, int *failReason, PRESGroup *group,
                                   const void *property, REDAWorker *worker);

/* Locator-filter sequences lent from a pool (the service's
 * locatorFilterMatchStatusPool, writerLocatorFilterPolicyPool and
 * writerLocatorFilterPropertyPool). A get attaches one buffer with
 * maximum count and length 0; the property's buffer holds count channels
 * followed by the expression space of count x (stringLength + 1) octets
 * (the filter name is the property's own member). Returns: 1, or 0 with
 * no buffer attached when the pool is NULL or empty, count is negative or
 * the layout does not fit the pool's buffers (logged). A return resets
 * every count and pointer to 0 and gives the buffer back (nothing for a
 * record without one). */
int PRESPsService_getBufferForSequenceLocatorFilterMatchStatus(
    REDAFastBufferPool *pool, PRESPsServiceLocatorFilterMatchStatus *status, int32_t count);
int PRESPsService_getBufferForSequenceLocatorFilterPolicy(REDAFastBufferPool *pool,
                                                          PRESSequenceLocatorFilterPolicy *policy,
                                                          int32_t count);
int PRESPsService_getBufferForSequenceLocatorFilterProperty(REDAFastBufferPool *pool,
                                                            PRESLocatorFilterQosProperty *property,
                                                            int32_t count, int32_t stringLength);
void PRESPsService_returnBufferFromSequenceLocatorFilterMatchStatus(
    REDAFastBufferPool *pool, PRESPsServiceLocatorFilterMatchStatus *status);
void PRESPsService_returnBufferFromSequenceLocatorFilterPolicy(
    REDAFastBufferPool *pool, PRESSequenceLocatorFilterPolicy *policy);
void PRESPsService_returnBufferFromSequenceLocatorFilterProperty(
    REDAFastBufferPool *pool, PRESLocatorFilterQosProperty *property);

#endif
