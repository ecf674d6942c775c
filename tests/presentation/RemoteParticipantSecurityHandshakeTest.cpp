/* The handshake with a remote participant on a passive participant with a
 * manual clock and its real event generator: replies resent until the
 * final one, duplicates, peers out of step, the authentication request and
 * the secondary authentication that replaces the primary record. */
#include "InterParticipantChannelService.h"
#include "RemoteParticipantSecuritySupport.h"

#include "presentation/RemoteParticipantAssert.h"

#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include "event/PassiveGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <random>

namespace {

constexpr uint32_t kHost = 0x51;

class RemoteParticipantSecurityHandshakeTest : public SecureParticipantFixture {
protected:
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0xFFFF};

    /* A peer whose first state the suite's current script decides. */
    REDAWeakReference discover(uint32_t hostId = kHost, bool withToken = true)
    {
        const REDAWeakReference wr = addRemote(hostId, withToken ? &token : nullptr);
        initial(wr, hostId, 0, withToken ? &token : nullptr);
        return wr;
    }

    size_t count(const std::string &call)
    {
        const std::vector<std::string> calls = g_remoteParticipants.securitySnapshot();
        return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
    }

    /* A released secondary lets the peer ask again; then the service and
     * the participant go, every handle given back once. */
    void expectThePeerMayAskAgainThenDrop(const REDAWeakReference &wr, uint32_t sn)
    {
        authRequest(kHost, sn);
        EXPECT_EQ(PRES_SECURITY_STATE_HANDSHAKE_PENDING, security(wr, 1).state)
            << "the peer may ask again";
        EXPECT_TRUE(PRESParticipant_removeService(participant, nullptr, 1, worker));
        dropParticipant();
        expectAllReleasedOnce();
    }

    int token = 0;
};

TEST_F(RemoteParticipantSecurityHandshakeTest, RepliesResendUntilTheFinalOneThenThePeerIsAuthorized)
{
    createSecure(false, false);
    /* This side replies: the suite begins no handshake, prepares a request. */
    g_suite.preResult = PRES_VALIDATION_RESULT_PENDING_HANDSHAKE_MESSAGE;
    g_suite.preHandshakeHandle = false;
    g_suite.preAuthRequest = true;
    const REDAWeakReference wr = discover();
    ASSERT_EQ(PRES_SECURITY_STATE_HANDSHAKE_PENDING, security(wr, 0).state);
    void *const firstMessage = security(wr, 0).handshakeMessage;

    g_suite.replies = {PRES_VALIDATION_RESULT_PENDING_HANDSHAKE_MESSAGE,
                       PRES_VALIDATION_RESULT_OK_FINAL_MESSAGE};
    handshake(kHost, 1);
    PRESRemoteParticipantSecurity s = security(wr, 0);
    EXPECT_EQ((std::vector<std::string>{"pre", "begin"}), g_suite.calls);
    EXPECT_EQ(PRES_SECURITY_STATE_HANDSHAKE_PENDING, s.state);
    EXPECT_EQ(1, s.handshakeResendEnabled);
    EXPECT_NE(firstMessage, s.handshakeMessage) << "the reply replaces the prepared message";
    EXPECT_EQ(1u, count("return 1")) << "the prepared message went back";
    void *const reply = s.handshakeMessage;
    EXPECT_EQ(1, g_remoteParticipants.metadataStamps[reply]);
    EXPECT_EQ(1u, g_remoteParticipants.lastRelated[reply]) << "related to the received message";
    std::map<int32_t, int> writes = writesFrom(0, 4);
    EXPECT_EQ(5, writes[PRES_SECURITY_SERVICE_AUTH_HANDSHAKE]) << "each second";
    EXPECT_EQ(0, writes[PRES_SECURITY_SERVICE_AUTH_REQUEST]) << "the request waits 5 s";

    const size_t before = g_remoteParticipants.securitySnapshot().size();
    handshake(kHost, 2);
    s = security(wr, 0);
    EXPECT_EQ((std::vector<std::string>{"pre", "begin", "process", "verify", "auth"}),
              g_suite.calls)
        << "the second message goes to the handshake begun";
    EXPECT_EQ(PRES_SECURITY_STATE_AUTHORIZED, s.state);
    EXPECT_EQ(0, s.handshakeResendEnabled);
    void *const final = s.handshakeMessage;
    const std::vector<std::string> after = g_remoteParticipants.securitySnapshot();
    const std::vector<std::string> tail(after.begin() + static_cast<long>(before), after.end());
    EXPECT_EQ((std::vector<std::string>{"return 1", "write 1 81", "return 1", "authorized 81"}),
              tail)
        << "the final reply at once (a copy, given back after), then discovery told";
    EXPECT_EQ(final, g_remoteParticipants.copiedFrom[g_remoteParticipants.writtenMessages.back()])
        << "the copy written is the final reply's";
    EXPECT_EQ(0, g_remoteParticipants.writeLevels.back())
        << "written once the record area was left: the writer's group area is below it";
    EXPECT_EQ(2u, g_remoteParticipants.lastRelated[final]);

    writes = writesFrom(5, 12);
    EXPECT_TRUE(writes.empty()) << "resends stopped and the request was cancelled";
    fireAt(60);
    EXPECT_TRUE(hasRemote(wr)) << "the time-out leaves an authorized peer";
    EXPECT_EQ(PRES_SECURITY_STATE_AUTHORIZED, security(wr, 0).state);

    /* A duplicate of the final message: the same reply again, at once, with
     * its identity (no new stamp) and without the plug-in. */
    handshake(kHost, 2);
    EXPECT_EQ(final, g_remoteParticipants.copiedFrom[g_remoteParticipants.writtenMessages.back()]);
    EXPECT_EQ(0, g_remoteParticipants.writeLevels.back()) << "outside the record area";
    EXPECT_EQ(1, g_remoteParticipants.metadataStamps[final]);
    EXPECT_EQ(5u, g_suite.calls.size());
    /* A duplicate of a message answered with a non-final reply is dropped. */
    const size_t written = g_remoteParticipants.writtenMessages.size();
    handshake(kHost, 1);
    EXPECT_EQ(written, g_remoteParticipants.writtenMessages.size());
    EXPECT_EQ(5u, g_suite.calls.size());
    dropParticipant();
    expectAllReleasedOnce();
}

/* The resends keep their period whatever the clock reads when the peer is
 * discovered (a real clock never starts at 0): the first is due then, each
 * next one a second after it, and firing again in the same second sends
 * nothing more. */
TEST_F(RemoteParticipantSecurityHandshakeTest, ResendsKeepTheirPeriodLateOnTheClock)
{
    createSecure(false, false);
    manual.set(1000);
    /* This side begins: the request's handshake is resent until answered. */
    g_suite.preResult = PRES_VALIDATION_RESULT_PENDING_HANDSHAKE_MESSAGE;
    const REDAWeakReference wr = discover();
    ASSERT_EQ(PRES_SECURITY_STATE_HANDSHAKE_PENDING, security(wr, 0).state);
    std::map<int32_t, int> writes;
    for (int i = 0; i < 3; ++i) {
        for (const auto &w : writesFrom(1000, 1000)) writes[w.first] += w.second;
    }
    EXPECT_EQ(1, writes[PRES_SECURITY_SERVICE_AUTH_HANDSHAKE]) << "once in the first second";
    writes = writesFrom(1001, 1004);
    EXPECT_EQ(4, writes[PRES_SECURITY_SERVICE_AUTH_HANDSHAKE]) << "then once a second";
    dropParticipant();
    expectAllReleasedOnce();
}

/* A reader that computes no sample hashes gives every message the same
 * empty hash: none of them may be taken for a repeat of another. */
TEST_F(RemoteParticipantSecurityHandshakeTest, MessagesWithoutHashesAreEachProcessed)
{
    createSecure(false, false);
    hashesComputed = false;
    g_suite.preResult = PRES_VALIDATION_RESULT_PENDING_HANDSHAKE_MESSAGE;
    g_suite.preHandshakeHandle = false;
    const REDAWeakReference wr = discover();
    g_suite.replies = {PRES_VALIDATION_RESULT_PENDING_HANDSHAKE_MESSAGE,
                       PRES_VALIDATION_RESULT_OK_FINAL_MESSAGE};
    handshake(kHost, 1);
    handshake(kHost, 2);
    EXPECT_EQ((std::vector<std::string>{"pre", "begin", "process", "verify", "auth"}),
              g_suite.calls);
    EXPECT_EQ(PRES_SECURITY_STATE_AUTHORIZED, security(wr, 0).state);
    const size_t before = g_suite.calls.size();
    authRequest(kHost, 3);
    authRequest(kHost, 4);
    EXPECT_LT(before, g_suite.calls.size()) << "an authentication request without a hash is read";
    dropParticipant();
    expectAllReleasedOnce();
}

TEST_F(RemoteParticipantSecurityHandshakeTest, PeersOutOfStep)
{
    enum Outcome { KEPT, REMOVED, IGNORED };
    struct Case {
        const char *name;
        bool allow;
        bool token;
        int32_t pre;
        bool identity;
        std::vector<int32_t> replies;
        int verify;
        int authorize;
        uint32_t from; /* the sender's host id */
        Outcome outcome;
        int32_t state; /* of a kept peer */
        std::vector<std::string> calls;
        const char *log;
    };
    const std::vector<Case> cases = {
        {"state 1 removes", false, true, 1, true, {}, 1, 1, kHost, REMOVED, 0, {"pre"},
         "security: removing remote participant"},
        {"no identity, unauthenticated peers refused", false, true, 4, false, {}, 1, 1, kHost,
         REMOVED, 0, {"pre"},
         "!security function remote participant identity is null and local participant does "
         "not accept unauthenticated participants"},
        {"no identity, unauthenticated peers allowed", true, false, 0, true, {}, 1, 1, kHost, KEPT,
         5, {}, nullptr},
        {"trusted state mismatch removes", false, true, 4, true, {5}, 0, 1, kHost, REMOVED, 0,
         {"pre", "process", "verify"}, "!authorize remote participant"},
        {"refusal ignores", false, true, 4, true, {0}, 1, 0, kHost, IGNORED, 0,
         {"pre", "process", "verify", "auth"}, "ignoring not authorized remote participant"},
        {"undiscovered sender dropped", false, true, 4, true, {0}, 1, 1, 0x99, KEPT, 2, {"pre"},
         "ignoring received handshake (no discovery information available yet)"},
        {"authorized peer without a secondary ignores", false, true, 0, true, {0}, 1, 1, kHost,
         KEPT, 7, {"pre", "verify", "auth"},
         "ignoring received handshake (already authenticated, no secondary authentication in "
         "progress)"},
        {"failed reply keeps waiting", false, true, 4, true, {1}, 1, 1, kHost, KEPT, 2,
         {"pre", "process"}, "process_handshake returned VALIDATION_FAILED"},
        {"unexpected reply keeps waiting", false, true, 4, true, {3}, 1, 1, kHost, KEPT, 2,
         {"pre", "process"}, "process_handshake returned UNEXPECTED value"},
    };
    /* Received messages come from the builtin channel dispatch, which holds
     * the table area (10); the processing enters the record area (40) and
     * leaves it before removing or ignoring (which enter 10 and 40 again). */
    for (bool dispatched : {false, true})
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(dispatched ? "inside the table area" : "no area held");
        dropParticipant();
        createSecure(c.allow, false);
        if (HasFatalFailure()) return;
        g_suite.preResult = c.pre;
        g_suite.preIdentity = c.identity;
        g_suite.verifyResult = c.verify;
        g_suite.authResult = c.authorize;
        const REDAWeakReference wr = discover(kHost, c.token);
        g_suite.replies.assign(c.replies.begin(), c.replies.end());
        LogCapture log;
        if (dispatched) {
            ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, tableEA));
        }
        handshake(c.from, 7);
        if (dispatched) {
            ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, tableEA));
        }
        EXPECT_FALSE(log.contains("deadlock risk"));
        EXPECT_EQ(c.calls, g_suite.calls);
        if (c.log != nullptr) {
            EXPECT_TRUE(log.contains(c.log)) << c.log;
        }
        EXPECT_EQ(c.outcome != KEPT ? 1u : 0u, count("removed"));
        EXPECT_EQ(c.outcome == IGNORED ? 1u : 0u, count("ignored 81"));
        EXPECT_EQ(c.outcome == KEPT, hasRemote(wr));
        if (c.outcome == KEPT) {
            EXPECT_EQ(c.state, security(wr, 0).state);
        }
        dropParticipant();
        expectAllReleasedOnce();
    }
}

/* Failures on the way out: no reply sample drops the message without
 * keeping its hash (the peer's retry is processed); a reply that cannot be
 * stamped, or a final one that cannot be written, removes the peer. */
TEST_F(RemoteParticipantSecurityHandshakeTest, SendFailures)
{
    struct Case {
        const char *name;
        int32_t reply;
        bool noSample;
        bool noMetadata;
        bool writeFails;
        bool removed;
        const char *log;
    };
    const Case cases[] = {
        {"no reply sample", 4, true, false, false, false, "!get generic message sample"},
        {"reply not stamped", 4, false, true, false, true, "!get sample metadata"},
        {"final reply not written", 5, false, false, true, true,
         "!security channel write dds.sec.auth message"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dropParticipant();
        createSecure(false, false);
        if (HasFatalFailure()) return;
        g_suite.preResult = PRES_VALIDATION_RESULT_PENDING_HANDSHAKE_MESSAGE;
        g_suite.preHandshakeHandle = false;
        const REDAWeakReference wr = discover();
        g_suite.replies = {c.reply, c.reply};
        g_remoteParticipants.getSampleResult = c.noSample ? 0 : 1;
        g_remoteParticipants.metadataResult = c.noMetadata ? 0 : 1;
        g_remoteParticipants.writeResult = c.writeFails ? 0 : 1;
        LogCapture log;
        handshake(kHost, 3);
        EXPECT_TRUE(log.contains(c.log)) << c.log;
        EXPECT_EQ(!c.removed, hasRemote(wr));
        if (!c.removed) {
            EXPECT_EQ((std::vector<std::string>{"pre"}), g_suite.calls) << "the plug-in not asked";
            g_remoteParticipants.getSampleResult = 1;
            handshake(kHost, 3);
            EXPECT_EQ((std::vector<std::string>{"pre", "begin"}), g_suite.calls)
                << "the same message is processed once a sample can be had";
            EXPECT_EQ(PRES_SECURITY_STATE_HANDSHAKE_PENDING, security(wr, 0).state);
        }
        g_remoteParticipants.writeResult = 1;
        dropParticipant();
        expectAllReleasedOnce();
    }
}

TEST_F(RemoteParticipantSecurityHandshakeTest, ASecondaryAuthenticationReplacesThePrimary)
{
    createSecure(false, false);
    RecordingService service("pub");
    ASSERT_TRUE(PRESParticipant_assertService(participant, 1, &service.base, worker));
    const REDAWeakReference wr = discover();
    const PRESRemoteParticipantSecurity old = security(wr, 0);
    ASSERT_EQ(PRES_SECURITY_STATE_AUTHORIZED, old.state);

    /* The peer restarted and asks again: this side begins the handshake. */
    g_suite.preResult = PRES_VALIDATION_RESULT_PENDING_HANDSHAKE_MESSAGE;
    g_suite.calls.clear();
    authRequest(kHost, 10);
    EXPECT_EQ((std::vector<std::string>{"pre"}), g_suite.calls);
    EXPECT_EQ(&channelObject, g_suite.receivedRequests.back()) << "the request is handed on";
    EXPECT_EQ(PRES_SECURITY_STATE_HANDSHAKE_PENDING, security(wr, 1).state);
    EXPECT_EQ(PRES_SECURITY_STATE_AUTHORIZED, security(wr, 0).state) << "the primary holds";
    EXPECT_EQ(3, writesFrom(0, 2)[PRES_SECURITY_SERVICE_AUTH_HANDSHAKE])
        << "the secondary's handshake request resent each second";
    /* Further requests, also a repeated one, are ignored meanwhile. */
    authRequest(kHost, 11);
    authRequest(kHost, 10);
    EXPECT_EQ(1u, g_suite.calls.size());

    g_suite.replies = {PRES_VALIDATION_RESULT_OK};
    handshake(kHost, 12);
    EXPECT_EQ((std::vector<std::string>{"pre", "process", "verify", "auth"}), g_suite.calls);
    const PRESRemoteParticipantSecurity now = security(wr, 0);
    EXPECT_EQ(PRES_SECURITY_STATE_AUTHORIZED, now.state);
    EXPECT_NE(old.remoteIdentityHandle, now.remoteIdentityHandle);
    EXPECT_NE(old.remoteParticipantCryptoHandle, now.remoteParticipantCryptoHandle);
    EXPECT_EQ(0, security(wr, 1).state) << "the secondary is cleared";
    for (void *h : {old.remoteIdentityHandle, old.remotePermissionsHandle, old.sharedSecretHandle,
                    old.remoteParticipantCryptoHandle}) {
        EXPECT_EQ(0u, g_suite.live.count(h)) << "the old handles were released";
    }
    EXPECT_TRUE(g_suite.badReleases.empty());
    {
        std::lock_guard<std::mutex> lock(service.mutex);
        EXPECT_EQ(1, std::count(service.calls.begin(), service.calls.end(),
                                "removeMatchingRemoteEndpoints"))
            << "the endpoints go, to be learned again";
    }
    EXPECT_EQ(1u, count("authorized 81")) << "discovery told of the new session";
    EXPECT_TRUE(writesFrom(3, 8).empty()) << "nothing left to resend";

    /* A secondary authentication that fails leaves the primary alone:
     * refused by the plug-in at once, or by a trusted-state mismatch at
     * the end of its handshake; either way the peer may ask again. */
    g_suite.preResult = PRES_VALIDATION_RESULT_FAILED;
    authRequest(kHost, 13);
    EXPECT_EQ(0, security(wr, 1).state) << "released at once";
    g_suite.preResult = PRES_VALIDATION_RESULT_PENDING_HANDSHAKE_MESSAGE;
    authRequest(kHost, 14);
    ASSERT_EQ(PRES_SECURITY_STATE_HANDSHAKE_PENDING, security(wr, 1).state);
    g_suite.verifyResult = 0;
    g_suite.replies = {PRES_VALIDATION_RESULT_OK};
    handshake(kHost, 15);
    EXPECT_EQ(0, security(wr, 1).state) << "released, not left refusing";
    EXPECT_EQ(PRES_SECURITY_STATE_AUTHORIZED, security(wr, 0).state);
    EXPECT_EQ(0u, count("removed")) << "never removed from a secondary record";
    EXPECT_TRUE(hasRemote(wr));
    expectThePeerMayAskAgainThenDrop(wr, 16);
}

/* For its lifetime, the participant's event generator refuses the posts
 * of its security-channel writes of the participant crypto tokens
 * (counted); the others pass. */
struct RefusedTokenWrites {
    static JIXEventGenerator_postEventFunction real;
    static const JIXEventGeneratorListener *writes;
    static int count;
    JIXEventGenerator *generator;
    explicit RefusedTokenWrites(PRESParticipant *p) : generator(p->facade->eventGenerator)
    {
        real = generator->postEvent;
        writes = &p->securityChannelWriteListener.base;
        count = 0;
        generator->postEvent = post;
    }
    ~RefusedTokenWrites() { generator->postEvent = real; }
    static int post(JIXEventGenerator *g, const JIXNtpTime *time, const JIXNtpTime *snooze,
                    const JIXEventGeneratorListener *listener, const void *storage,
                    int compareLength)
    {
        PRESParticipantSecurityWriteParam param;
        std::memcpy(&param, storage, sizeof param);
        if (listener == writes && param.serviceId == PRES_SECURITY_SERVICE_PARTICIPANT_CRYPTO) {
            ++count;
            return 0;
        }
        return real(g, time, snooze, listener, storage, compareLength);
    }
};
JIXEventGenerator_postEventFunction RefusedTokenWrites::real = nullptr;
const JIXEventGeneratorListener *RefusedTokenWrites::writes = nullptr;
int RefusedTokenWrites::count = 0;

/* A peer authorized, at its first announcement or by a handshake after
 * it, whose crypto-token send could not be scheduled: the authorization
 * step fails (an assertion with the reason ERROR, not OK), the record
 * stays, and this side's tokens go at the peer's next announcement, once. */
TEST_F(RemoteParticipantSecurityHandshakeTest, CryptoTokensThatCouldNotBeSentGoAtTheNextAnnouncement)
{
    struct Case {
        const char *name;
        uint32_t hostId;
        bool handshake; /* authorized by a handshake after its first announcement */
    } const cases[] = {{"authorized at once", 0x63, false}, {"authorized by a handshake", 0x64, true}};
    PRESParticipantProperty peer = announcedPeer(&token);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        dropParticipant();
        createSecure(false, true);
        if (HasFatalFailure()) return;
        ChannelService service;
        ASSERT_TRUE(PRESParticipant_assertService(participant, 1, &service.rec.base, worker));
        g_suite.authCryptoTokens = true;
        if (k.handshake) {
            /* this side replies; the peer's second message ends it */
            g_suite.preResult = PRES_VALIDATION_RESULT_PENDING_HANDSHAKE_MESSAGE;
            g_suite.preHandshakeHandle = false;
            g_suite.replies = {PRES_VALIDATION_RESULT_PENDING_HANDSHAKE_MESSAGE,
                               PRES_VALIDATION_RESULT_OK_FINAL_MESSAGE};
        }
        const MIGRtpsGuid who = prefix(k.hostId);
        int reason = PRES_RETCODE_OK;
        {
            RefusedTokenWrites refusal(participant);
            LogCapture log;
            EXPECT_EQ(0, PRESParticipant_assertRemoteParticipant(participant, &reason, &peer,
                                                                 &who, &peer, worker));
            if (k.handshake) {
                EXPECT_EQ(PRES_RETCODE_AUTHENTICATION_PENDING, reason);
                handshake(k.hostId, 1);
                handshake(k.hostId, 2);
            }
            EXPECT_EQ(1, RefusedTokenWrites::count);
            EXPECT_TRUE(log.contains("!send participant crypto tokens")) << log.text();
        }
        if (!k.handshake) {
            EXPECT_EQ(PRES_RETCODE_ERROR, reason) << "a failed assertion never reads as accepted";
        }
        EXPECT_EQ(0, writesFrom(0, 1)[PRES_SECURITY_SERVICE_PARTICIPANT_CRYPTO]);
        PRESParticipantProperty held = PRESParticipantProperty_default();
        EXPECT_TRUE(PRESParticipant_getRemoteParticipantProperty(participant, &held, &who, worker))
            << "the record stays";
        int32_t now = 2;
        for (int announcement = 2; announcement <= 3; ++announcement) {
            SCOPED_TRACE(announcement);
            EXPECT_EQ(1, PRESParticipant_assertRemoteParticipant(participant, &reason, &peer,
                                                                 &who, &peer, worker));
            EXPECT_EQ(announcement == 2 ? 1 : 0,
                      writesFrom(now, now + 1)[PRES_SECURITY_SERVICE_PARTICIPANT_CRYPTO])
                << "the tokens go once";
            now += 2;
        }
        EXPECT_TRUE(PRESParticipant_removeService(participant, nullptr, 1, worker));
    }
}

/* A peer authorized by a handshake whose crypto-token send could not be
 * scheduled is still handed to discovery, once: discovery starts the
 * peer's endpoint discovery only when told, and the later announcement
 * that sends the tokens tells it nothing (left untold, the peer's
 * endpoints would never be discovered). */
TEST_F(RemoteParticipantSecurityHandshakeTest, APeerWhoseTokensCouldNotBeSentIsStillHandedToDiscovery)
{
    constexpr uint32_t host = 0x65;
    const std::string told = "authorized " + std::to_string(host);
    createSecure(false, true);
    ChannelService service;
    ASSERT_TRUE(PRESParticipant_assertService(participant, 1, &service.rec.base, worker));
    g_suite.authCryptoTokens = true;
    g_suite.preResult = PRES_VALIDATION_RESULT_PENDING_HANDSHAKE_MESSAGE;
    g_suite.preHandshakeHandle = false;
    g_suite.replies = {PRES_VALIDATION_RESULT_PENDING_HANDSHAKE_MESSAGE,
                       PRES_VALIDATION_RESULT_OK_FINAL_MESSAGE};
    PRESParticipantProperty peer = announcedPeer(&token);
    const MIGRtpsGuid who = prefix(host);
    int reason = PRES_RETCODE_OK;
    {
        RefusedTokenWrites refusal(participant);
        LogCapture log;
        EXPECT_EQ(0, PRESParticipant_assertRemoteParticipant(participant, &reason, &peer, &who,
                                                             &peer, worker));
        EXPECT_EQ(PRES_RETCODE_AUTHENTICATION_PENDING, reason);
        handshake(host, 1);
        handshake(host, 2);
        EXPECT_EQ(1, RefusedTokenWrites::count);
        EXPECT_TRUE(log.contains("!send participant crypto tokens")) << log.text();
    }
    EXPECT_EQ(1u, count(told)) << "discovery is told of the authorized peer";
    EXPECT_EQ(1, PRESParticipant_assertRemoteParticipant(participant, &reason, &peer, &who, &peer,
                                                         worker));
    EXPECT_EQ(1, writesFrom(0, 1)[PRES_SECURITY_SERVICE_PARTICIPANT_CRYPTO])
        << "the tokens go at the next announcement";
    EXPECT_EQ(1u, count(told)) << "discovery is told once";
    EXPECT_TRUE(PRESParticipant_removeService(participant, nullptr, 1, worker));
}

/* A peer authenticated at once when it is new gets this side's crypto
 * tokens once it joined the builtin channels: at its first announcement,
 * or, when a service refused one of its channels' endpoints then, at the
 * next announcement that joins it to them. */
TEST_F(RemoteParticipantSecurityHandshakeTest,
       APeerWhoseChannelsFailedGetsTheCryptoTokensOnceJoined)
{
    createSecure(false, true);
    ChannelService service;
    ASSERT_TRUE(PRESParticipant_assertService(participant, 1, &service.rec.base, worker));
    g_suite.authCryptoTokens = true;
    PRESParticipantProperty peer = announcedPeer(&token);
    struct Case {
        const char *name;
        uint32_t hostId;
        bool refusedFirst;
    };
    const Case cases[] = {{"joined at once", 0x61, false}, {"joined at the second", 0x62, true}};
    int32_t now = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        const MIGRtpsGuid who = prefix(k.hostId);
        service.refusals.clear();
        if (k.refusedFirst) service.refusals[0x00020082u] = PRES_RETCODE_OUT_OF_RESOURCES;
        int reason = PRES_RETCODE_OK;
        {
            LogCapture quiet;
            EXPECT_EQ(k.refusedFirst ? 0 : 1,
                      PRESParticipant_assertRemoteParticipant(participant, &reason, &peer, &who,
                                                              &peer, worker));
        }
        int sent = writesFrom(now, now + 1)[PRES_SECURITY_SERVICE_PARTICIPANT_CRYPTO];
        now += 2;
        EXPECT_EQ(k.refusedFirst ? 0 : 1, sent) << "the tokens go with the joined peer only";
        service.refusals.clear();
        EXPECT_EQ(1, PRESParticipant_assertRemoteParticipant(participant, &reason, &peer, &who,
                                                             &peer, worker));
        sent += writesFrom(now, now + 1)[PRES_SECURITY_SERVICE_PARTICIPANT_CRYPTO];
        now += 2;
        EXPECT_EQ(1, sent) << "the peer got this side's crypto tokens once";
    }
    EXPECT_TRUE(PRESParticipant_removeService(participant, nullptr, 1, worker));
}

/* A secondary authentication that ends authorized but whose peer's
 * endpoints cannot be removed never takes the primary's place: it is
 * released, the primary and its handles stay, and the peer may ask
 * again (left authorized in the secondary record, every later request
 * and handshake of the peer would be ignored). */
TEST_F(RemoteParticipantSecurityHandshakeTest, ASecondaryWhoseEndpointsCannotBeRemovedIsReleased)
{
    createSecure(false, false);
    RecordingService service("pub");
    ASSERT_TRUE(PRESParticipant_assertService(participant, 1, &service.base, worker));
    const REDAWeakReference wr = discover();
    const PRESRemoteParticipantSecurity old = security(wr, 0);
    ASSERT_EQ(PRES_SECURITY_STATE_AUTHORIZED, old.state);
    const std::map<void *, std::string> liveBefore = g_suite.live;
    g_suite.preResult = PRES_VALIDATION_RESULT_PENDING_HANDSHAKE_MESSAGE;
    authRequest(kHost, 10);
    ASSERT_EQ(PRES_SECURITY_STATE_HANDSHAKE_PENDING, security(wr, 1).state);

    service.removeResult = 0;
    g_suite.replies = {PRES_VALIDATION_RESULT_OK};
    handshake(kHost, 11);
    EXPECT_EQ(0, security(wr, 1).state) << "released, not left authorized";
    const PRESRemoteParticipantSecurity now = security(wr, 0);
    EXPECT_EQ(PRES_SECURITY_STATE_AUTHORIZED, now.state);
    EXPECT_EQ(old.remoteIdentityHandle, now.remoteIdentityHandle) << "the primary stays";
    EXPECT_EQ(old.remoteParticipantCryptoHandle, now.remoteParticipantCryptoHandle);
    EXPECT_EQ(liveBefore, g_suite.live) << "the secondary's handles went back with it";
    EXPECT_TRUE(g_suite.badReleases.empty());
    EXPECT_TRUE(hasRemote(wr));

    service.removeResult = 1;
    expectThePeerMayAskAgainThenDrop(wr, 12);
}

/* A repeat of the message a refused secondary authentication answered
 * with its final reply belongs to a session that is gone: it is ignored,
 * never answered with the primary's handshake message of the earlier
 * session (nor does a reply that cannot be had remove the peer). One the
 * secondary answered and that took the primary's place is still answered
 * with that final reply. */
TEST_F(RemoteParticipantSecurityHandshakeTest, ARepeatOfAReleasedSecondarysMessageIsIgnored)
{
    for (bool primaryHasReply : {false, true}) {
        SCOPED_TRACE(primaryHasReply ? "primary ended on a final reply" : "primary ended on OK");
        dropParticipant();
        createSecure(false, false);
        if (HasFatalFailure()) return;
        if (primaryHasReply) {
            g_suite.preResult = PRES_VALIDATION_RESULT_PENDING_HANDSHAKE_MESSAGE;
            g_suite.preHandshakeHandle = false;
        }
        const REDAWeakReference wr = discover();
        if (primaryHasReply) {
            g_suite.replies = {PRES_VALIDATION_RESULT_OK_FINAL_MESSAGE};
            handshake(kHost, 1);
            ASSERT_NE(nullptr, security(wr, 0).handshakeMessage);
        }
        ASSERT_EQ(PRES_SECURITY_STATE_AUTHORIZED, security(wr, 0).state);
        const PRESRemoteParticipantSecurity primary = security(wr, 0);

        g_suite.preResult = PRES_VALIDATION_RESULT_PENDING_HANDSHAKE_MESSAGE;
        g_suite.preHandshakeHandle = true;
        authRequest(kHost, 20);
        ASSERT_EQ(PRES_SECURITY_STATE_HANDSHAKE_PENDING, security(wr, 1).state);
        g_suite.verifyResult = 0;
        g_suite.replies = {PRES_VALIDATION_RESULT_OK_FINAL_MESSAGE};
        handshake(kHost, 21);
        g_suite.verifyResult = 1;
        ASSERT_EQ(PRES_SECURITY_STATE_IDLE, security(wr, 1).state) << "refused and released";

        const size_t written = g_remoteParticipants.writtenMessages.size();
        const size_t calls = g_suite.calls.size();
        LogCapture log;
        handshake(kHost, 21);
        EXPECT_EQ(written, g_remoteParticipants.writtenMessages.size())
            << "nothing of the earlier session goes out";
        EXPECT_EQ(calls, g_suite.calls.size()) << "nor is the plug-in asked";
        EXPECT_FALSE(log.contains("send auth message"));
        EXPECT_TRUE(hasRemote(wr));
        EXPECT_EQ(primary.state, security(wr, 0).state);
        EXPECT_EQ(primary.remoteParticipantCryptoHandle,
                  security(wr, 0).remoteParticipantCryptoHandle);

        /* The next secondary ends on a final reply and takes the primary's
         * place: a repeat of its last message gets that reply again. */
        authRequest(kHost, 22);
        ASSERT_EQ(PRES_SECURITY_STATE_HANDSHAKE_PENDING, security(wr, 1).state);
        g_suite.replies = {PRES_VALIDATION_RESULT_OK_FINAL_MESSAGE};
        handshake(kHost, 23);
        ASSERT_EQ(PRES_SECURITY_STATE_AUTHORIZED, security(wr, 0).state);
        ASSERT_EQ(PRES_SECURITY_STATE_IDLE, security(wr, 1).state);
        void *const final = security(wr, 0).handshakeMessage;
        ASSERT_NE(nullptr, final);
        handshake(kHost, 23);
        ASSERT_FALSE(g_remoteParticipants.writtenMessages.empty());
        EXPECT_EQ(final,
                  g_remoteParticipants.copiedFrom[g_remoteParticipants.writtenMessages.back()]);
        /* and one of the released secondary's still goes unanswered */
        const size_t now = g_remoteParticipants.writtenMessages.size();
        handshake(kHost, 21);
        EXPECT_EQ(now, g_remoteParticipants.writtenMessages.size());
        /* as does one of the replaced primary's session */
        handshake(kHost, 1);
        EXPECT_EQ(now, g_remoteParticipants.writtenMessages.size());
        dropParticipant();
        expectAllReleasedOnce();
    }
}

/* The participant's generator, whose cancels of the authentication
 * request fail while refuseCancels is set. */
JIXEventGenerator_postEventFunction g_realPost = nullptr;
bool g_refuseCancels = false;

int postRefusingCancels(JIXEventGenerator *generator, const JIXNtpTime *time,
                        const JIXNtpTime *snooze, const JIXEventGeneratorListener *listener,
                        const void *storage, int compareLength)
{
    PRESParticipantSecurityWriteParam param;
    std::memcpy(&param, storage, sizeof param);
    if (g_refuseCancels && param.serviceId == PRES_SECURITY_SERVICE_AUTH_REQUEST &&
        param.cancelled) {
        return 0;
    }
    return g_realPost(generator, time, snooze, listener, storage, compareLength);
}

/* An authentication whose request cannot be cancelled once it ended
 * counts as refused: a primary one removes the peer, a secondary one is
 * released and leaves the primary as it was, never put in its place. */
TEST_F(RemoteParticipantSecurityHandshakeTest, AnUncancelledRequestRefusesTheAuthentication)
{
    for (bool secondary : {false, true}) {
        SCOPED_TRACE(secondary ? "secondary" : "primary");
        dropParticipant();
        createSecure(false, false);
        if (HasFatalFailure()) return;
        g_suite.preResult = secondary ? PRES_VALIDATION_RESULT_OK
                                      : PRES_VALIDATION_RESULT_PENDING_HANDSHAKE_MESSAGE;
        const REDAWeakReference wr = discover();
        if (secondary) {
            g_suite.preResult = PRES_VALIDATION_RESULT_PENDING_HANDSHAKE_MESSAGE;
            authRequest(kHost, 10);
            ASSERT_EQ(PRES_SECURITY_STATE_HANDSHAKE_PENDING, security(wr, 1).state);
        }
        const PRESRemoteParticipantSecurity before = security(wr, 0);
        JIXEventGenerator *generator = participant->facade->eventGenerator;
        g_realPost = generator->postEvent;
        generator->postEvent = postRefusingCancels;
        g_refuseCancels = true;
        g_suite.replies = {PRES_VALIDATION_RESULT_OK};
        LogCapture log;
        handshake(kHost, 11);
        g_refuseCancels = false;
        generator->postEvent = g_realPost;
        EXPECT_TRUE(log.contains("!cancel auth.request"));
        EXPECT_EQ(0u, count("authorized 81")) << "discovery is told of no authorized peer";
        EXPECT_EQ(secondary, hasRemote(wr));
        if (secondary) {
            const PRESRemoteParticipantSecurity after = security(wr, 0);
            EXPECT_EQ(PRES_SECURITY_STATE_AUTHORIZED, after.state);
            EXPECT_EQ(before.remoteIdentityHandle, after.remoteIdentityHandle);
            EXPECT_EQ(before.remoteParticipantCryptoHandle, after.remoteParticipantCryptoHandle);
            EXPECT_EQ(PRES_SECURITY_STATE_IDLE, security(wr, 1).state);
            authRequest(kHost, 12);
            EXPECT_EQ(PRES_SECURITY_STATE_HANDSHAKE_PENDING, security(wr, 1).state)
                << "the peer may ask again";
        }
        dropParticipant();
        expectAllReleasedOnce();
    }
}

}  // namespace

namespace {

/* The pending events of the participant's passive generator. */
std::vector<const JIXEventGeneratorEvent *> pendingEvents(PRESParticipant *p)
{
    auto *generator = reinterpret_cast<JIXEventPassiveGenerator *>(p->facade->eventGenerator);
    std::vector<const JIXEventGeneratorEvent *> events;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&generator->pending); n != nullptr;
         n = n->next) {
        events.push_back(reinterpret_cast<const JIXEventGeneratorEvent *>(n));
    }
    return events;
}

TEST_F(RemoteParticipantSecurityHandshakeTest, ASeededRandomOrderKeepsTheInvariants)
{
    createSecure(false, false);
    std::mt19937 random(20261229u);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    const uint32_t hosts[2] = {0x51, 0x52};
    std::map<uint32_t, REDAWeakReference> peers;
    const int32_t results[] = {0, 1, 3, 4, 5};
    int32_t now = 0;
    for (int step = 0; step < 600; ++step) {
        SCOPED_TRACE(step);
        const uint32_t host = hosts[pick(2)];
        g_suite.verifyResult = pick(6) != 0;
        g_suite.authResult = pick(6) != 0;
        g_suite.authCryptoTokens = pick(2) != 0;
        g_suite.preHandshakeHandle = pick(2) != 0;
        g_suite.preAuthRequest = pick(2) != 0;
        g_suite.preResult = results[pick(5)];
        auto known = peers.find(host);
        if (known == peers.end() || !hasRemote(known->second)) {
            peers[host] = discover(host);
            continue;
        }
        switch (pick(5)) {
        case 0:
        case 1:
            g_suite.replies = {results[pick(5)]};
            handshake(host, static_cast<uint32_t>(1 + pick(8)));
            break;
        case 2:
            authRequest(host, static_cast<uint32_t>(100 + pick(8)));
            break;
        case 3: {
            /* handed on only while the peer's record holds a crypto handle */
            const bool registered = security(known->second, 0).remoteParticipantCryptoHandle !=
                                    nullptr;
            const int set = g_suite.tokensSet;
            EXPECT_EQ(registered ? 1 : 0, cryptoTokens(host, static_cast<uint32_t>(200 + step)));
            EXPECT_EQ(set + (registered ? 1 : 0), g_suite.tokensSet);
            break;
        }
        default:
            now += pick(40);
            fireAt(now);
            break;
        }
        /* Legal states; a secondary only beside an authenticated primary. */
        for (const auto &peer : peers) {
            if (!hasRemote(peer.second)) continue;
            const PRESRemoteParticipantSecurity primary = security(peer.second, 0);
            const PRESRemoteParticipantSecurity secondary = security(peer.second, 1);
            EXPECT_TRUE(primary.state >= 1 && primary.state <= 7) << primary.state;
            EXPECT_TRUE(secondary.state >= 0 && secondary.state <= 7) << secondary.state;
            if (secondary.state != 0) {
                EXPECT_TRUE(primary.state == 4 || primary.state == 7) << primary.state;
            }
        }
        /* One pending write event per record and service id, one time-out
         * per record and flag. */
        std::map<std::string, int> keys;
        for (const JIXEventGeneratorEvent *e : pendingEvents(participant)) {
            if (e->listener == &participant->securityChannelWriteListener.base) {
                ++keys["w" + std::string(reinterpret_cast<const char *>(e->storage),
                                         offsetof(PRESParticipantSecurityWriteParam,
                                                  stateSelector))];
            } else if (e->listener == &participant->authenticationInProgressListener.base) {
                ++keys["t" + std::string(reinterpret_cast<const char *>(e->storage),
                                         offsetof(PRESParticipantAuthenticationCheckParam,
                                                  allowUnauthenticated))];
            }
        }
        for (const auto &k : keys) EXPECT_EQ(1, k.second);
        ASSERT_TRUE(g_suite.badReleases.empty()) << g_suite.badReleases[0];
        ASSERT_TRUE(g_suite.badTokens.empty()) << g_suite.badTokens[0];
        ASSERT_EQ(0, g_remoteParticipants.badReturns);
        if (HasFailure()) return;
    }
    EXPECT_LT(0, g_suite.tokensSet) << "some tokens reached a registered peer";
    dropParticipant();
    expectAllReleasedOnce();
}

}  // namespace
