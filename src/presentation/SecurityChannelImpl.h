/* SecurityChannelImpl: what the security channel's files share: the
 * route (writer, counter, destination reader) of a service id and the
 * forwarder call of one. Layer: presentation. Threads: any (no state of
 * its own). Ownership: nothing is owned. */
#ifndef PRESENTATION_SECURITYCHANNELIMPL_H
#define PRESENTATION_SECURITYCHANNELIMPL_H

#include "presentation/SecurityChannel.h"

#include "platform/Log.h"

#include <cstdint>

/* "not supported serviceId %d (%s)\n" */
extern const JIXLogMessageRecord PRES_LOG_SECURITY_CHANNEL_NOT_SUPPORTED_SERVICE_ds;

/* The writer, its counter and the destination reader of a service id. */
struct PRESSecurityChannelRoute {
    uint32_t writerOid;
    uint32_t readerOid;
    uint64_t *sequenceNumber;
    PRESPsWriter *writer;
};

/* Fills route for serviceId. Returns: true, or false for an id other than
 * 1 to 5. */
bool PRESSecurityChannel_routeOf(PRESSecurityChannel *channel, int32_t serviceId,
                                 PRESSecurityChannelRoute *route);
/* The forwarder's param for serviceId (source: the message a new one
 * copies, or NULL). */
PRESBuiltinChannelForwarderCall PRESSecurityChannel_callOf(const PRESSecurityChannel *channel,
                                                           int32_t serviceId, const void *source);

#endif
