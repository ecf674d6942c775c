/* CountedMatchCrypto: the least crypto plug-in a linking test needs on a
 * participant with security: slot 23 registers a matched remote endpoint
 * as a counted handle (an int holding the endpoint class it was asked
 * for), the unregister slot of the local endpoints' kind gives one back,
 * refusing a handle that is not live (released twice or never made).
 * install() puts the suite, a participant crypto handle and the security
 * flag on the participant; uninstall() (or the destructor, after a failed
 * assertion) takes them off and frees what was given back. Threads: the
 * test's. */
#ifndef TESTS_PRESENTATION_COUNTEDMATCHCRYPTO_H
#define TESTS_PRESENTATION_COUNTEDMATCHCRYPTO_H

#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantSecurity.h"
#include "presentation/PsServiceSecurityForward.h"

#include <algorithm>
#include <vector>

struct CountedMatchCrypto {
    std::vector<int *> live;     /* registered, not given back */
    std::vector<int *> released; /* given back, in order */

    static CountedMatchCrypto *&current()
    {
        static CountedMatchCrypto *c = nullptr;
        return c;
    }
    static void *registerRemote(PRESParticipant *, void *, void *, void *, int32_t endpointClass)
    {
        current()->live.push_back(new int(endpointClass));
        return current()->live.back();
    }
    static int unregisterRemote(PRESParticipant *, void *handle)
    {
        std::vector<int *> &l = current()->live;
        auto it = std::find(l.begin(), l.end(), handle);
        if (it == l.end()) return 0;
        current()->released.push_back(*it);
        l.erase(it);
        return 1;
    }

    /* unregisterSlot: PRES_TRUST_SLOT_UNREGISTER_DATAREADER for the remote
     * readers of local writers, _DATAWRITER for the remote writers of
     * local readers. */
    void install(PRESParticipant *p, int unregisterSlot)
    {
        current() = this;
        forwarder = {};
        forwarder.slots[PRES_TRUST_SLOT_REGISTER_MATCHED_REMOTE_ENDPOINT -
                        PRES_TRUST_FORWARDER_FIRST_UNTYPED_SLOT] =
            reinterpret_cast<PRESTrustForwardSlot>(registerRemote);
        forwarder.slots[unregisterSlot - PRES_TRUST_FORWARDER_FIRST_UNTYPED_SLOT] =
            reinterpret_cast<PRESTrustForwardSlot>(unregisterRemote);
        p->property.securityEnabled = 1;
        p->security.forwarder = &forwarder;
        p->security.cryptoHandle = &participantCrypto;
        installedOn = p;
    }
    void uninstall(PRESParticipant *p)
    {
        installedOn = nullptr;
        p->security.forwarder = nullptr;
        p->security.cryptoHandle = nullptr;
        p->property.securityEnabled = 0;
        for (int *h : released) delete h;
        released.clear();
        current() = nullptr;
    }

    ~CountedMatchCrypto()
    {
        if (installedOn != nullptr) uninstall(installedOn);
        for (int *h : live) delete h;
    }

    PRESTrustPluginsForwarder forwarder = {};
    int participantCrypto = 0;
    PRESParticipant *installedOn = nullptr;
};

#endif
