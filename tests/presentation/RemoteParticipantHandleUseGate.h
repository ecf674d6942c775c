/* A plug-in call held while it uses security handles of a peer, for the
 * tests where another thread replaces or removes the peer meanwhile: the
 * held call tells it began, then stays in the plug-in until a handle it
 * was given is released or 2 s passed, and notes whether one was released
 * meanwhile. The releases are told to the gate from the releasing thread.
 *
 * HeldCallFixture is the shared frame of those tests: a secure participant
 * with a service and one authorized peer, the gate of the running test
 * (the plug-in slots are plain functions, so they reach it through
 * g_heldGate) and the steps the tests share. Threads: the test's own and
 * the one thread it starts for the held call. */
#ifndef TESTS_PRESENTATION_REMOTEPARTICIPANTHANDLEUSEGATE_H
#define TESTS_PRESENTATION_REMOTEPARTICIPANTHANDLEUSEGATE_H

#include "InterParticipantChannelService.h"
#include "RemoteParticipantSecuritySupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace remote_security_test {

/* Guarded by mutex (the releases come from one thread, the held call from
 * its own). */
struct HandleUseGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    void *handle = nullptr;     /* the handle the held call was given */
    void *alsoHandle = nullptr; /* a second one it was given, or NULL */
    std::set<void *> released;  /* handles released so far */
    bool releasedWhileUsed = false;

    /* The held call's body, on the calling thread: it uses used (and
     * alsoUsed unless NULL). */
    void holdWhileUsing(void *used, void *alsoUsed = nullptr)
    {
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        handle = used;
        alsoHandle = alsoUsed;
        changed.notify_all();
        auto gone = [&] {
            return released.count(used) != 0 || (alsoUsed && released.count(alsoUsed) != 0);
        };
        changed.wait_for(lock, std::chrono::seconds(2), gone);
        releasedWhileUsed = gone();
    }

    /* Tells the gate h was released. */
    void noteReleased(void *h)
    {
        std::lock_guard<std::mutex> lock(mutex);
        released.insert(h);
        changed.notify_all();
    }

    /* Returns: whether the held call began within 20 s; *usedOut the
     * handle it was given. */
    bool awaitEntered(void **usedOut)
    {
        std::unique_lock<std::mutex> lock(mutex);
        const bool began =
            changed.wait_for(lock, std::chrono::seconds(20), [&] { return entered; });
        *usedOut = handle;
        return began;
    }
};

/* The gate of the running test. */
inline HandleUseGate *g_heldGate = nullptr;

/* The crypto-handle release slot: releases and tells the gate. */
inline int releaseCryptoTold(PRESParticipant *, void *h)
{
    const int ok = g_suite.release(h, "crypto");
    g_heldGate->noteReleased(h);
    return ok;
}

/* The decode slot, held while it uses the peer's crypto handle. */
inline int heldDecode(PRESParticipant *, REDABuffer *out, const REDABuffer *, void *, void *remote)
{
    g_heldGate->holdWhileUsing(remote);
    out->length = 0;
    return 1;
}

class HeldCallFixture : public SecureParticipantFixture {
protected:
    void TearDown() override
    {
        SecureParticipantFixture::TearDown(); /* its releases still tell the gate */
        g_heldGate = nullptr;
    }

    /* A secure participant with a service and the authorized peer hostId
     * (peer, old: its record and its security then); the gate installed. */
    void authorizedPeer(uint32_t hostId)
    {
        createSecure(false, false);
        ASSERT_TRUE(PRESParticipant_assertService(participant, 1, &service.base, worker));
        peer = addRemote(hostId, &token);
        initial(peer, hostId, 0, &token);
        old = security(peer, 0);
        ASSERT_EQ(PRES_SECURITY_STATE_AUTHORIZED, old.state);
        g_heldGate = &gate;
    }

    /* Holds the peer's decodes in the gate; crypto releases tell it. */
    void holdDecodes()
    {
        setSlot(&g_suite.table, PRES_TRUST_SLOT_TRANSFORM_INCOMING_RTPS_MESSAGE, &heldDecode);
        g_suite.table.unregisterParticipant = &releaseCryptoTold;
    }

    /* A decode of hostId's protected data on its own worker (w) and thread;
     * its answer goes to *decoded. */
    std::thread decodeOnOwnThread(uint32_t hostId, REDAWorker *w, int *decoded)
    {
        return std::thread([this, hostId, w, decoded] {
            char in[4] = {1, 2, 3, 4};
            char out[4] = {};
            const REDABuffer encoded = {4, in};
            REDABuffer result = {4, out};
            const MIGRtpsGuid source = prefix(hostId);
            *decoded = PRESParticipant_decode(participant, &result, &encoded, 1, &source, w);
        });
    }

    /* The peer restarted and asks again: its new session replaces the old
     * one while the held call is still inside the plug-in. */
    void authenticateAgain(uint32_t hostId)
    {
        g_suite.preResult = PRES_VALIDATION_RESULT_PENDING_HANDSHAKE_MESSAGE;
        authRequest(hostId, 10);
        ASSERT_EQ(PRES_SECURITY_STATE_HANDSHAKE_PENDING, security(peer, 1).state);
        g_suite.replies = {PRES_VALIDATION_RESULT_OK};
        handshake(hostId, 11);
    }

    /* Removes the service and the participant; every handle went once. */
    void finish()
    {
        EXPECT_TRUE(g_suite.badReleases.empty());
        EXPECT_TRUE(PRESParticipant_removeService(participant, nullptr, 1, worker));
        dropParticipant();
        expectAllReleasedOnce();
    }

    HandleUseGate gate;
    RecordingService service{"pub"};
    int token = 0;
    REDAWeakReference peer{};
    PRESRemoteParticipantSecurity old{};
};

}  // namespace remote_security_test

#endif
