/* PsServicePropertyAccess: copies of what the service holds for the layers
 * above: the property of a local writer or reader, written into the
 * caller's property and its buffers.
 *
 * Layer: presentation. Threads: any worker of the service's factory; the
 * copy holds the endpoint's record area (its group's) while it reads.
 * Ownership: the property and its buffers are the caller's. */
#ifndef PRESENTATION_PSSERVICEPROPERTYACCESS_H
#define PRESENTATION_PSSERVICEPROPERTYACCESS_H

#include "presentation/PsServiceImpl.h"

#include "datastruct/Worker.h"

/* The cursor slot of the copies (apart from the endpoint operations' and
 * the walks', so a copy may run inside a walk). */
constexpr int PRES_PS_SERVICE_PROPERTY_ACCESS_SLOT = 5;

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

#endif
