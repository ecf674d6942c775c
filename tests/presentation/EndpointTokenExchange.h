/* EndpointTokenExchange: the crypto plug-in's and the token channel's
 * side of one protected local endpoint's token exchange, for linking
 * tests on a participant whose forwarder CountedMatchCrypto installed:
 * the endpoint's own crypto handle (registered and given back through
 * the slots of its kind), the local tokens it makes for a matched remote
 * endpoint, what the token channel sends, and the remote side's tokens
 * handed to the plug-in (the set-tokens slot of the remote kind); the
 * service's builtin channel forwarder copies a generic message's
 * presentation form. install() puts it on the forwarder and the service,
 * uninstall() takes the service's part off. Threads: the test's.
 * Ownership: the installed exchange is borrowed (one at a time, through
 * current()) until uninstall(); the forwarder and service stay the
 * test's. */
#ifndef TESTS_PRESENTATION_ENDPOINTTOKENEXCHANGE_H
#define TESTS_PRESENTATION_ENDPOINTTOKENEXCHANGE_H

#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantSecurity.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceLocalEndpointCrypto.h"
#include "presentation/PsServicePropertyCheck.h"
#include "presentation/PsServiceSecurityForward.h"
#include "presentation/SecurityChannel.h"

#include <cstring>
#include <utility>
#include <vector>

struct EndpointTokenExchange {
    int ownHandle = 0; /* the local endpoint's own crypto handle */
    int ownReleased = 0;
    struct Created {
        void *local, *remote;
        MIGRtpsGuid from, to;
    };
    std::vector<Created> created;  /* local tokens made for the remote endpoint */
    std::vector<int32_t> written;  /* service ids sent through the channel */
    std::vector<MIGRtpsGuid> sentTo;
    int liveSamples = 0; /* token messages taken, not given back */
    std::vector<std::pair<void *, void *>> applied; /* remote tokens: local, remote handle */

    static EndpointTokenExchange *&current()
    {
        static EndpointTokenExchange *e = nullptr;
        return e;
    }
    static void *registerOwn(PRESParticipant *, void *, const PRESPropertyQosPolicy *)
    {
        return &current()->ownHandle;
    }
    static int unregisterOwn(PRESParticipant *, void *handle)
    {
        if (handle != &current()->ownHandle) return 0;
        ++current()->ownReleased;
        return 1;
    }
    static int create(PRESParticipant *, void *, void *local, void *remote, const MIGRtpsGuid *from,
                      const MIGRtpsGuid *to)
    {
        current()->created.push_back({local, remote, *from, *to});
        return 1;
    }
    static int apply(PRESParticipant *, void *local, void *remote, const void *)
    {
        current()->applied.emplace_back(local, remote);
        return 1;
    }
    static void *getSample(PRESPsServiceTokenChannel *, int32_t, const void *, REDAWorker *)
    {
        ++current()->liveSamples;
        return new int(0);
    }
    static int returnSample(PRESPsServiceTokenChannel *, void *sample, REDAWorker *)
    {
        --current()->liveSamples;
        delete static_cast<int *>(sample);
        return 1;
    }
    static int write(PRESPsServiceTokenChannel *, int32_t serviceId, const MIGRtpsGuid *remote,
                     void *, REDAWorker *)
    {
        current()->written.push_back(serviceId);
        current()->sentTo.push_back(*remote);
        return 1;
    }
    static int formOf(void *, void **out, const void *sample)
    {
        std::memcpy(*out, sample, sizeof(PRESParticipantGenericMessage));
        return 1;
    }

    /* localWriter: the protected endpoint is a writer (its own handle
     * through slots 22 and 16, a remote reader's tokens through 27), else
     * a reader (21 and 15, a remote writer's through 26). */
    void install(PRESTrustPluginsForwarder *f, PRESPsService *service, bool localWriter)
    {
        current() = this;
        auto put = [f](int slot, auto fn) {
            f->slots[slot - PRES_TRUST_FORWARDER_FIRST_UNTYPED_SLOT] =
                reinterpret_cast<PRESTrustForwardSlot>(fn);
        };
        put(localWriter ? PRES_TRUST_SLOT_REGISTER_LOCAL_DATAWRITER
                        : PRES_TRUST_SLOT_REGISTER_LOCAL_DATAREADER,
            registerOwn);
        put(localWriter ? PRES_TRUST_SLOT_UNREGISTER_DATAWRITER
                        : PRES_TRUST_SLOT_UNREGISTER_DATAREADER,
            unregisterOwn);
        put(PRES_TRUST_SLOT_CREATE_LOCAL_ENDPOINT_TOKENS, create);
        put(localWriter ? PRES_TRUST_SLOT_SET_REMOTE_DATAREADER_TOKENS
                        : PRES_TRUST_SLOT_SET_REMOTE_DATAWRITER_TOKENS,
            apply);
        channel = {getSample, returnSample, write};
        service->tokenChannel = &channel;
        builtin.transformSampleToPres = formOf;
        service->builtinChannelForwarder = &builtin;
    }
    void uninstall(PRESPsService *service)
    {
        service->tokenChannel = nullptr;
        service->builtinChannelForwarder = nullptr;
        current() = nullptr;
    }

    /* A generic message of the remote endpoint from to the local endpoint
     * to, its identity on from's volatile-secure writer. */
    static PRESParticipantGenericMessage tokensFrom(const MIGRtpsGuid &from, const MIGRtpsGuid &to)
    {
        PRESParticipantGenericMessage m;
        std::memset(&m, 0, sizeof m);
        m.messageIdentity.sourceGuid = {from.hostId, from.appId, from.instanceId,
                                        PRES_PS_SERVICE_VOLATILE_SECURE_WRITER_OID};
        m.sourceEndpointGuid = from;
        m.destinationEndpointGuid = to;
        return m;
    }

    PRESPsServiceTokenChannel channel = {};
    PRESPsServiceBuiltinChannelForwarder builtin = {};
};

#endif
