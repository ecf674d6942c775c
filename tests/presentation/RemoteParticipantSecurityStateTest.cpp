/* Remote participants' security records: the first state by the scripted
 * suite's answers, the resends that state starts, authorization, the
 * release of a record's resources and the authentication time-out, on a
 * passive participant whose events fire on the test's thread. */
#include "RemoteParticipantSecuritySupport.h"
#include "RemoteParticipantTestSupport.h"
#include "SecurityTestSupport.h"

#include "presentation/CursorTestSupport.h"
#include "presentation/RemoteParticipantAssert.h"

#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The value shows up in two spellings: in hex as the first part of "51.22.33" in the security
// logs, and in decimal as the 81 of "authorized 81" (0x51 = 5 * 16 + 1). Both are written out in
// the expectations below, so another host id means changing those strings too.
constexpr uint32_t kHost = 0x51;

// Both masks are opened with 0xFFFF as a fixture member, so they hold for the whole of each test.
// The tests look for the participant's own messages through LogCapture, and a masked message would
// make those checks fail.
class RemoteParticipantSecurityStateTest : public SecureParticipantFixture {
protected:
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0xFFFF};
    // Only its address is used here: &token announces a token, nullptr announces none. The int's
    // value is not read by these tests.
    int token = 0; /* the announced identity token */
};

/* Asserts peer announcing token as its identity token. Returns: the
 * assertion's reason (PRES_RETCODE_ERROR when refused). */
int assertWithToken(PRESParticipant *participant, const MIGRtpsGuid &peer, int *token,
                    REDAWorker *worker)
{
    Announcement a;
    a.property.identityToken = token;
    int reason = PRES_RETCODE_ERROR;
    // A refusal's own reason is dropped: a peer left pending comes back as PRES_RETCODE_ERROR,
    // just like one refused for good. The helper therefore suits a test that expects trust; tests
    // that tell the refusals apart call the assertion themselves.
    if (!PRESParticipant_assertRemoteParticipant(participant, &reason, &a.property, &peer,
                                                 &a.property, worker)) {
        return PRES_RETCODE_ERROR;
    }
    return reason;
}

// Runs the first-state computation once per row, each on a new participant: script the plug-in's
// answers, add the peer's record, call initial(), compare the record with the row, then let seven
// seconds of events run and count what was sent. Removing the record at the end shows that all it
// held goes back exactly once.
TEST_F(RemoteParticipantSecurityStateTest, InitialStateTable)
{
    struct Case {
        const char *name;
        bool authentication;
        bool allow;
        // Skips the comparison of the trusted state: the "check skipped" row scripts verify to
        // fail, yet expects "pre" and "auth" with no "verify" between them and ends in state 7.
        bool disableCheck;
        // Picks the record under test, 0 for the peer's primary security and 1 for its secondary.
        // The same input can end differently: with an empty token and unauthenticated peers
        // allowed, the primary gets state 5 and the secondary state 1.
        int secondary;
        bool identityToken;
        int32_t pre;
        bool handshakeHandle;
        bool request;
        int verify;
        int authorize;
        int32_t state;
        int32_t resend;
        // The exact plug-in calls in order. They form a chain, "pre", "verify", "auth", which
        // stops at the first answer that does not lead on: a failed verify means "auth" is not
        // asked, and a pending validation stops after "pre".
        std::vector<std::string> calls;
        const char *securityLog; /* NULL: none expected */
        const char *log;         /* the participant's log; NULL: not checked */
        // With the resend running from second 0, one write in each of the seconds 0, 1, 2, 3, 4, 5
        // and 6 makes 7. Requests start only after a delay of 5 seconds, so the same span holds 2
        // of them, at seconds 5 and 6.
        int handshakeWrites;     /* over seconds 0..6 */
        int requestWrites;
    };
    // The rows that expect no plug-in call still script answers that would authorize the peer (pre
    // 0, verify 1, authorize 1), so a suite asked by mistake would show in both the state and the
    // calls. The rows with pre 4 vary one input at a time: without a handshake handle the
    // handshake writes drop from 7 to 0, and for a secondary the request writes drop from 2 to 0.
    const std::vector<Case> cases = {
        {"authentication off", false, false, false, 0, true, 0, true, false, 1, 1, 5, 0, {},
         nullptr, nullptr, 0, 0},
        {"empty token, allowed", true, true, false, 0, false, 0, true, false, 1, 1, 5, 0, {},
         "4 Authentication allowing unauthenticated participant 51.22.33", nullptr, 0, 0},
        {"empty token, refused", true, false, false, 0, false, 0, true, false, 1, 1, 1, 0, {},
         "3 Authentication unauthenticated remote participant 51.22.33 denied", nullptr, 0, 0},
        {"empty token, secondary never allowed", true, true, false, 1, false, 0, true, false, 1,
         1, 1, 0, {}, "3 Authentication unauthenticated remote participant 51.22.33 denied",
         nullptr, 0, 0},
        {"FAILED, refused", true, false, false, 0, true, 1, false, false, 1, 1, 1, 0, {"pre"},
         nullptr, "!get pre-authenticated remote participant security state", 0, 0},
        {"FAILED, allowed", true, true, false, 0, true, 1, false, false, 1, 1, 5, 0, {"pre"},
         "4 Authentication allowing unauthenticated participant 51.22.33", nullptr, 0, 0},
        {"OK authorizes at once", true, false, false, 0, true, 0, false, false, 1, 1, 7, 0,
         {"pre", "verify", "auth"}, nullptr, nullptr, 0, 0},
        {"4 with a handle: handshake each second, request after the delay", true, false, false,
         0, true, 4, true, true, 1, 1, 2, 1, {"pre"}, nullptr, "posted auth_request periodic event",
         7, 2},
        {"4 without a handle: only the request", true, false, false, 0, true, 4, false, true, 1, 1,
         2, 0, {"pre"}, nullptr, nullptr, 0, 2},
        {"4 for a secondary: no request", true, false, false, 1, true, 4, true, true, 1, 1, 2, 1,
         {"pre"}, nullptr, nullptr, 7, 0},
        {"5 sends the final message and authorizes", true, false, false, 0, true, 5, true, false,
         1, 1, 7, 1, {"pre", "verify", "auth"}, nullptr, "posted auth_handshake periodic event", 7,
         0},
        {"trusted state mismatch", true, false, false, 0, true, 0, false, false, 0, 1, 3, 0,
         {"pre", "verify"},
         "3 Authentication authenticated trusted state remote participant 51.22.33 does not "
         "match the one received through discovery by local participant 1020304.a0b0c0d.11",
         "!authorize remote participant", 0, 0},
        {"check skipped", true, false, true, 0, true, 0, false, false, 0, 1, 7, 0,
         {"pre", "auth"}, nullptr, nullptr, 0, 0},
        {"access control refuses", true, false, false, 0, true, 0, false, false, 1, 0, 6, 0,
         {"pre", "verify", "auth"},
         "3 Authentication unauthorized remote participant 51.22.33 denied by local participant "
         "1020304.a0b0c0d.11",
         nullptr, 0, 0},
        {"unexpected result", true, false, false, 0, true, 2, false, false, 1, 1, 1, 0, {"pre"},
         nullptr, "unexpected validation result", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dropParticipant();
        if (c.authentication) {
            createSecure(c.allow, c.disableCheck);
        } else {
            createPlain();
        }
        // An ASSERT that fails inside a create helper returns only from that helper. Without this
        // check the row would go on with a participant that was not fully set up.
        if (HasFatalFailure()) return;
        g_suite.preResult = c.pre;
        g_suite.preHandshakeHandle = c.handshakeHandle;
        g_suite.preAuthRequest = c.request;
        g_suite.verifyResult = c.verify;
        g_suite.authResult = c.authorize;
        const REDAWeakReference wr = addRemote(kHost, c.identityToken ? &token : nullptr);
        // Started after the record is added, so that the messages searched below come from the
        // state computation and what follows it, not from the setup.
        LogCapture log;
        initial(wr, kHost, c.secondary, c.identityToken ? &token : nullptr);
        const PRESRemoteParticipantSecurity after = security(wr, c.secondary);
        EXPECT_EQ(c.state, after.state);
        EXPECT_EQ(c.resend, after.handshakeResendEnabled);
        EXPECT_EQ(c.calls, g_suite.calls);
        if (c.securityLog != nullptr) {
            // This check can fail with no log at all, so the message must not index an empty
            // vector.
            EXPECT_TRUE(g_suite.logged(c.securityLog)) << (g_suite.logs.empty() ? "no log"
                                                                                : g_suite.logs[0]);
        } else {
            // Indexing without a test for emptiness is fine in this branch: the streamed message
            // is evaluated only when the expectation fails, which means there is at least one
            // entry.
            EXPECT_TRUE(g_suite.logs.empty()) << g_suite.logs[0];
        }
        if (c.log != nullptr) {
            EXPECT_TRUE(log.contains(c.log)) << c.log;
        }
        // Without authentication or without a token the validation is not run ("pre" is missing
        // from those rows' calls), so there is no result to find in the record.
        if (c.authentication && c.identityToken) {
            EXPECT_EQ(c.pre, after.validationResult);
            EXPECT_EQ(wr.index, after.recordReference.index) << "the record knows itself";
        }
        if (c.state == 7) {
            EXPECT_NE(nullptr, after.remotePermissionsHandle);
            EXPECT_NE(nullptr, after.sharedSecretHandle);
            EXPECT_NE(nullptr, after.remoteParticipantCryptoHandle);
        }
        // Not const, because operator[] inserts a zero for a service that sent nothing. That is
        // what lets the rows expecting 0 writes compare without a lookup first.
        std::map<int32_t, int> writes = writesFrom(0, 6);
        EXPECT_EQ(c.handshakeWrites, writes[PRES_SECURITY_SERVICE_AUTH_HANDSHAKE]);
        EXPECT_EQ(c.requestWrites, writes[PRES_SECURITY_SERVICE_AUTH_REQUEST]);
        // The record owns the handles and messages until it is removed, so the release check has
        // to come after this.
        removeRemote(wr);
        expectAllReleasedOnce();
    }
}

// Follows the authentication request alone through its life: the delay, the repeats, and the end
// once the record leaves the pending state. Leaving out the handshake handle keeps handshake
// messages from being scheduled, so the two empty checks really mean silence.
TEST_F(RemoteParticipantSecurityStateTest, RequestWaitsForTheDelayThenRepeatsEachSecond)
{
    createSecure(false, false);
    g_suite.preResult = PRES_VALIDATION_RESULT_PENDING_HANDSHAKE_MESSAGE;
    g_suite.preHandshakeHandle = false;
    g_suite.preAuthRequest = true;
    const REDAWeakReference wr = addRemote(kHost, &token);
    // The clock starts at 100 rather than 0 to show that the delay counts from the scheduling: the
    // first request is due at 100 + 5 = 105, not at second 5.
    manual.set(100);
    initial(wr, kHost, 0, &token);
    EXPECT_TRUE(writesFrom(100, 104).empty()) << "nothing before the delay";
    EXPECT_EQ(1, writesFrom(105, 105)[PRES_SECURITY_SERVICE_AUTH_REQUEST]);
    // Seconds 106, 107 and 108 give one write each, which with the one at 105 makes four sends
    // before the state changes.
    EXPECT_EQ(3, writesFrom(106, 108)[PRES_SECURITY_SERVICE_AUTH_REQUEST]);
    /* Out of state 2 the resends end at their next run. */
    withRemote(wr, [](PRESRemoteParticipantRW *rw) {
        // Only the state is changed; nobody cancels the posted event. It has to look at the state
        // at its next run, at 109, and stop without sending.
        rw->primarySecurity.state = PRES_SECURITY_STATE_AUTHENTICATED;
    });
    EXPECT_TRUE(writesFrom(109, 120).empty());
    const PRESRemoteParticipantSecurity s = security(wr, 0);
    // Four sends but one stamp: the repeats carry the same message with the same metadata rather
    // than a new one each time.
    EXPECT_EQ(1, g_remoteParticipants.metadataStamps[s.authRequestMessage])
        << "the request is stamped once, when it is first scheduled";
}

// Covers who owns a record's handles. Copying over a record releases what the target holds and the
// source does not, finalizing releases the rest in a fixed order, and a release that fails stops
// neither the others nor the reset.
TEST_F(RemoteParticipantSecurityStateTest, ReleaseOrderAndSharedHandles)
{
    createSecure(false, false);
    // Fills all eight resources a record can give back here: five plug-in handles and three
    // channel samples. The sample kinds are how the expectations name them: "return 1" is the
    // handshake message, "return 2" the request and "return 3" the crypto tokens message.
    auto full = [&]() {
        PRESRemoteParticipantSecurity r = PRESRemoteParticipantSecurity_default();
        r.state = PRES_SECURITY_STATE_AUTHORIZED;
        r.remoteParticipantCryptoHandle = g_suite.issue("crypto");
        r.remoteIdentityHandle = g_suite.issue("identity");
        r.remotePermissionsHandle = g_suite.issue("permissions");
        r.sharedSecretHandle = g_suite.issue("secret");
        r.handshakeHandle = g_suite.issue("handshake");
        r.authRequestMessage = PRESSecurityChannel_getSample(nullptr, 2, nullptr);
        r.handshakeMessage = PRESSecurityChannel_getSample(nullptr, 1, nullptr);
        r.participantCryptoTokensMessage = PRESSecurityChannel_getSample(nullptr, 3, nullptr);
        return r;
    };
    PRESRemoteParticipantSecurity a = full();
    // A plain struct assignment, so both records point at the same handles and there is still one
    // set to release. Only b is finalized later; doing the same to a would release the handles a
    // second time.
    PRESRemoteParticipantSecurity b = a;
    EXPECT_TRUE(PRESParticipant_copyRemoteParticipantSecurity(participant, &b, &a));
    EXPECT_TRUE(g_remoteParticipants.securitySnapshot().empty()) << "shared handles stay";

    /* Only what the source does not hold goes. */
    PRESRemoteParticipantSecurity partial = a;
    // Clearing these two fields gives nothing back by itself. It only makes the source differ from
    // b, which still holds the secret and the handshake message and so must release them during
    // the copy.
    partial.sharedSecretHandle = nullptr;
    partial.handshakeMessage = nullptr;
    EXPECT_TRUE(PRESParticipant_copyRemoteParticipantSecurity(participant, &b, &partial));
    EXPECT_EQ((std::vector<std::string>{"release secret", "return 1"}),
              g_remoteParticipants.securitySnapshot());
    EXPECT_EQ(nullptr, b.sharedSecretHandle);

    // Drops the two releases made by the copy, so that the next snapshot shows the finalizer's
    // work alone.
    g_remoteParticipants.securityCalls.clear();
    EXPECT_TRUE(PRESParticipant_finalizeRemoteParticipantSecurity(participant, &b));
    // Six entries out of eight, since the secret and sample 1 went with the copy. The order is
    // part of the contract: the crypto tokens message goes before the crypto handle, and the
    // identity handle goes last, after the permissions and the handshake.
    EXPECT_EQ((std::vector<std::string>{"return 3", "release crypto", "release permissions",
                                        "return 2", "release handshake", "release identity"}),
              g_remoteParticipants.securitySnapshot());
    const PRESRemoteParticipantSecurity d = PRESRemoteParticipantSecurity_default();
    // Compares raw bytes, so a field added to the record and not reset by the finalizer fails here
    // without a check of its own. The default is not all zeros, as the epoch of -1 below shows, so
    // clearing the memory would not do as a reset.
    EXPECT_EQ(0, std::memcmp(&d, &b, sizeof d)) << "a released record is the default";
    EXPECT_EQ(0, b.state);
    EXPECT_EQ(PRES_VALIDATION_RESULT_FAILED, b.validationResult);
    EXPECT_EQ(-1, b.recordReference.epoch);
    expectAllReleasedOnce();

    /* A failing release is logged, the others still run, the answer is 0. */
    PRESRemoteParticipantSecurity c = full();
    // From here each scripted release answers failure while the suite still counts it as done,
    // which is why the release check at the end can hold.
    g_suite.releaseResult = 0;
    LogCapture log;
    EXPECT_FALSE(PRESParticipant_finalizeRemoteParticipantSecurity(participant, &c));
    EXPECT_TRUE(log.contains("!security function unregister participant"));
    EXPECT_TRUE(log.contains("!security function return identity handle"));
    // The record is reset even though its releases failed. Keeping the handles for another try
    // would release them twice.
    EXPECT_EQ(0, std::memcmp(&d, &c, sizeof d));
    expectAllReleasedOnce();
}

// Posts time-outs for one peer under a controlled clock and looks at which of them fire, when, and
// with which data. The last two arguments of the post are the allow flag and the secondary flag; a
// record and its secondary flag identify the event, while the allow flag is only data it carries.
TEST_F(RemoteParticipantSecurityStateTest, TimeOutIsOnePerRecordAndFlag)
{
    createSecure(true, false);
    const REDAWeakReference wr = addRemote(kHost, &token);
    withRemote(wr, [](PRESRemoteParticipantRW *rw) {
        rw->primarySecurity.state = PRES_SECURITY_STATE_HANDSHAKE_PENDING;
        rw->primarySecurity.handshakeResendEnabled = 1;
        rw->secondarySecurity.state = PRES_SECURITY_STATE_HANDSHAKE_PENDING;
        // The secondary gets a handle and the primary does not, so the release check further down
        // depends on the secondary's time-out giving its handle back.
        rw->secondarySecurity.handshakeHandle = g_suite.issue("handshake");
    });
    /* Posted at 0 (due 60), then again at 10 for the same record and flag
     * with the other allow flag: one event, due at 70, with the new data.
     * The secondary's is another event. */
    ASSERT_TRUE(PRESParticipant_postCheckAuthenticationTimeoutEvent(participant, &wr, 0, 0, worker));
    manual.set(10);
    ASSERT_TRUE(PRESParticipant_postCheckAuthenticationTimeoutEvent(participant, &wr, 1, 0, worker));
    ASSERT_TRUE(PRESParticipant_postCheckAuthenticationTimeoutEvent(participant, &wr, 0, 1, worker));
    fireAt(60);
    EXPECT_EQ(PRES_SECURITY_STATE_HANDSHAKE_PENDING, security(wr, 0).state) << "moved to 70";
    // 10 + 60 = 70. The primary ending as allowed proves that the second post's data won: with the
    // first post's flag of 0 the peer would have been removed, as the last part of this test
    // shows.
    fireAt(70);
    EXPECT_EQ(PRES_SECURITY_STATE_UNAUTHENTICATED_ALLOWED, security(wr, 0).state);
    EXPECT_EQ(0, security(wr, 0).handshakeResendEnabled);
    // This event carried an allow flag of 0 and yet the peer is still there: a time-out of the
    // secondary record clears that record and leaves the peer alone.
    EXPECT_EQ(PRES_SECURITY_STATE_IDLE, security(wr, 1).state) << "the secondary released";
    // Runs well past both due times, so that a duplicate left over from the first post would have
    // fired before the calls are counted.
    fireAt(200);
    std::vector<std::string> authorized;
    for (const std::string &call : g_remoteParticipants.securitySnapshot()) {
        // rfind with position 0 matches only at the start of the string, which makes it a prefix
        // test.
        if (call.rfind("authorized", 0) == 0) authorized.push_back(call);
    }
    EXPECT_EQ((std::vector<std::string>{"authorized 81"}), authorized) << "exactly one event";
    expectAllReleasedOnce();

    /* Without the allow flag the primary's time-out removes the peer. */
    withRemote(wr, [](PRESRemoteParticipantRW *rw) {
        rw->primarySecurity.state = PRES_SECURITY_STATE_HANDSHAKE_PENDING;
    });
    LogCapture log;
    // The clock stands at 200 after the last fireAt, so this one is due at 260. The checks at 259
    // and 260 pin the second on which the peer goes.
    ASSERT_TRUE(PRESParticipant_postCheckAuthenticationTimeoutEvent(participant, &wr, 0, 0, worker));
    fireAt(259);
    EXPECT_TRUE(hasRemote(wr));
    fireAt(260);
    EXPECT_FALSE(hasRemote(wr));
    EXPECT_TRUE(log.contains("security: removing remote participant"));
}

/* The assertion of a new peer computes its first state: an allowed
 * unauthenticated peer is trusted at once, a refused one stays pending;
 * a known peer stays as trusted as that state makes it. */
TEST_F(RemoteParticipantSecurityStateTest, AssertionTrustsOrPendsByTheFirstState)
{
    const MIGRtpsGuid peer = prefix(kHost);
    // Both settings get the same announcement without a token, so the allow flag alone decides
    // between trusted and pending.
    for (bool allow : {true, false}) {
        SCOPED_TRACE(allow ? "allowed" : "refused");
        dropParticipant();
        createSecure(allow, false);
        if (HasFatalFailure()) return;
        Announcement a;
        int reason = 0;
        LogCapture log;
        EXPECT_EQ(allow ? 1 : 0, PRESParticipant_assertRemoteParticipant(
                                     participant, &reason, &a.property, &peer, &a.property, worker));
        EXPECT_EQ(allow ? PRES_RETCODE_OK : PRES_RETCODE_AUTHENTICATION_PENDING, reason);
        // The message must appear exactly when the peer is refused; its presence for an allowed
        // peer fails the test just as its absence for a refused one does.
        EXPECT_EQ(allow, !log.contains("!get remote participant initial security state"));
        EXPECT_TRUE(g_suite.calls.empty()) << "no identity token announced: no plug-in call";
        /* Announced again, the known peer is trusted as it was: one let
         * in unauthenticated has no authentication to wait for, and
         * reported pending, discovery would hold back its endpoint
         * discovery for good. */
        reason = 0;
        EXPECT_EQ(allow ? 1 : 0,
                  PRESParticipant_assertRemoteParticipant(participant, &reason, &a.property, &peer,
                                                          &a.property, worker));
        EXPECT_EQ(allow ? PRES_RETCODE_OK : PRES_RETCODE_AUTHENTICATION_PENDING, reason);
    }
}

/* A new peer announcing an identity token is trusted, left pending or
 * refused by the first state the suite's answers give it: 7 is trusted at
 * once; 2 (a handshake to come) and 3 (a trusted-state mismatch) leave it
 * pending with its record kept; 6 (access control refused it) ignores it,
 * so that a later announcement is refused without a plug-in call. */
TEST_F(RemoteParticipantSecurityStateTest, ANewPeersFirstStateDecidesItsAssertion)
{
    // The order matters: the values index the expected[] reasons further down, so a new outcome
    // needs its entry there at the same position.
    enum Outcome { TRUSTED, PENDING, IGNORED };
    struct Case {
        const char *name;
        int32_t pre;
        int verify;
        int authorize;
        int32_t state;
        Outcome outcome;
    } const cases[] = {
        {"authorized", PRES_VALIDATION_RESULT_OK, 1, 1, PRES_SECURITY_STATE_AUTHORIZED, TRUSTED},
        {"handshake pending", PRES_VALIDATION_RESULT_PENDING_HANDSHAKE_MESSAGE, 1, 1,
         PRES_SECURITY_STATE_HANDSHAKE_PENDING, PENDING},
        {"trusted state mismatch", PRES_VALIDATION_RESULT_OK, 0, 1,
         PRES_SECURITY_STATE_AUTHORIZING, PENDING},
        {"access control refuses", PRES_VALIDATION_RESULT_OK, 1, 0,
         PRES_SECURITY_STATE_NOT_AUTHORIZED, IGNORED},
    };
    const MIGRtpsGuid peer = prefix(kHost);
    // Records are keyed by the first three parts of the guid. The objectId is left out, as the key
    // names the participant and not one of its entities.
    const uint32_t key[3] = {peer.hostId, peer.appId, peer.instanceId};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dropParticipant();
        createSecure(false, false);
        if (HasFatalFailure()) return;
        g_suite.preResult = c.pre;
        // Without a handle the pending row has only requests to schedule, which keeps this test on
        // the assertion's answer.
        g_suite.preHandshakeHandle = false;
        g_suite.verifyResult = c.verify;
        g_suite.authResult = c.authorize;
        LogCapture log;
        int announcedToken = 0;
        Announcement first;
        first.property.identityToken = &announcedToken;
        int reason = 0;
        // Both pending and ignored return 0, so the return value cannot tell them apart. The
        // reason and whether the record was kept do that below.
        EXPECT_EQ(c.outcome == TRUSTED ? 1 : 0,
                  PRESParticipant_assertRemoteParticipant(participant, &reason, &first.property,
                                                          &peer, &first.property, worker));
        const int expected[] = {PRES_RETCODE_OK, PRES_RETCODE_AUTHENTICATION_PENDING,
                                PRES_RETCODE_ERROR};
        EXPECT_EQ(expected[c.outcome], reason);
        int32_t state = -1;
        // The assertion hands back no reference to the record, so it is looked up by key. The area
        // taken for the read must be finished before the cursor is.
        REDACursor *cursor = PRESTest_startCursor(participant->remoteParticipantCursorPerWorker,
                                                  "remoteParticipant", worker);
        ASSERT_NE(nullptr, cursor);
        const bool kept = REDACursor_gotoKeyEqual(cursor, nullptr, key) != 0;
        if (kept) {
            const auto *rw = static_cast<PRESRemoteParticipantRW *>(
                REDACursor_modifyReadWriteArea(cursor, nullptr));
            ASSERT_NE(nullptr, rw);
            state = rw->primarySecurity.state;
            REDACursor_finishReadWriteArea(cursor);
        }
        REDACursor_finish(cursor);
        EXPECT_EQ(c.outcome != IGNORED, kept) << "the record of a refused peer goes";
        if (kept) {
            EXPECT_EQ(c.state, state);
        }
        const std::vector<std::string> calls = g_remoteParticipants.securitySnapshot();
        // "ignored 81" must occur exactly once for the refused peer and not at all for the others:
        // a pending peer that got ignored could not complete its authentication later.
        EXPECT_EQ(c.outcome == IGNORED ? 1 : 0,
                  std::count(calls.begin(), calls.end(), "ignored " + std::to_string(kHost)));
        EXPECT_EQ(c.outcome == IGNORED,
                  log.contains("remote participant is not authorized, ignoring"));
        if (c.outcome == IGNORED) {
            /* announced again: refused as ignored, the suite not asked */
            g_suite.calls.clear();
            int again = 0;
            Announcement a;
            a.property.identityToken = &announcedToken;
            EXPECT_EQ(0, PRESParticipant_assertRemoteParticipant(participant, &again, &a.property,
                                                                 &peer, &a.property, worker));
            // The first refusal answered PRES_RETCODE_ERROR; this one is PRES_RETCODE_IGNORED,
            // because the peer is now turned away before its token is looked at.
            EXPECT_EQ(PRES_RETCODE_IGNORED, again);
            EXPECT_TRUE(g_suite.calls.empty());
        }
    }
}

/* A new peer whose authenticated trusted state does not match its
 * announcement is left pending; its time-out then removes it with what
 * its record holds, whether or not unauthenticated peers are allowed
 * (the mismatch is a refusal, not a missing authentication), so that its
 * next announcement starts its authentication over. */
TEST_F(RemoteParticipantSecurityStateTest, ATrustedStateMismatchEndsAtTheTimeOut)
{
    const MIGRtpsGuid peer = prefix(kHost);
    for (bool allow : {false, true}) {
        SCOPED_TRACE(allow ? "unauthenticated allowed" : "unauthenticated refused");
        dropParticipant();
        createSecure(allow, false);
        if (HasFatalFailure()) return;
        g_suite.preResult = PRES_VALIDATION_RESULT_OK;
        g_suite.preHandshakeHandle = false;
        // The mismatch is scripted here: validation succeeds, then verify answers 0, which leaves
        // the record in the authorizing state with the handles it got so far.
        g_suite.verifyResult = 0;
        int announcedToken = 0;
        Announcement a;
        a.property.identityToken = &announcedToken;
        int reason = 0;
        EXPECT_EQ(0, PRESParticipant_assertRemoteParticipant(participant, &reason, &a.property,
                                                             &peer, &a.property, worker));
        EXPECT_EQ(PRES_RETCODE_AUTHENTICATION_PENDING, reason);
        const uint32_t key[3] = {peer.hostId, peer.appId, peer.instanceId};
        // Answers the primary record's state, or -1 when there is no record. It uses plain ifs
        // because an ASSERT returns void and cannot stand in a lambda that returns a value. The
        // check for the authorizing state right below shows that the lookup works, so the later -1
        // means the record is gone.
        const auto stateOf = [&]() {
            int32_t state = -1;
            REDACursor *cursor = PRESTest_startCursor(participant->remoteParticipantCursorPerWorker,
                                                      "remoteParticipant", worker);
            if (cursor == nullptr) return state;
            if (REDACursor_gotoKeyEqual(cursor, nullptr, key)) {
                const auto *rw = static_cast<PRESRemoteParticipantRW *>(
                    REDACursor_modifyReadWriteArea(cursor, nullptr));
                if (rw != nullptr) {
                    state = rw->primarySecurity.state;
                    REDACursor_finishReadWriteArea(cursor);
                }
            }
            REDACursor_finish(cursor);
            return state;
        };
        ASSERT_EQ(PRES_SECURITY_STATE_AUTHORIZING, stateOf());
        LogCapture log;
        // The test posts no time-out of its own: the assertion that left the peer pending must
        // have done so, or the peer would stay for good.
        fireAt(60);
        EXPECT_EQ(-1, stateOf()) << "removed at its time-out";
        EXPECT_TRUE(log.contains("security: removing remote participant")) << log.text();
        // The time-out has to know the authorizing state as one it can end, and not report it as
        // unexpected.
        EXPECT_FALSE(log.contains("unexpected remote participant security status"));
        expectAllReleasedOnce(); /* what the record held went back */

        /* announced again, it is authenticated anew */
        g_suite.calls.clear();
        g_suite.verifyResult = 1;
        reason = 0;
        EXPECT_EQ(1, PRESParticipant_assertRemoteParticipant(participant, &reason, &a.property,
                                                             &peer, &a.property, worker));
        EXPECT_EQ(PRES_SECURITY_STATE_AUTHORIZED, stateOf());
        // One new "pre" shows that the authentication began from the start. A peer removed by its
        // time-out is not put on the ignore list, unlike one that access control refused.
        EXPECT_EQ(1, std::count(g_suite.calls.begin(), g_suite.calls.end(), "pre"));
    }
}

/* A peer announcing an identity token has it validated: the token that
 * reaches the plug-in is the record's copy taken from the security channel
 * (a data holder sample), and it goes back to the channel with the record. */
TEST_F(RemoteParticipantSecurityStateTest, TheAnnouncedIdentityTokenReachesValidation)
{
    const MIGRtpsGuid peer = prefix(kHost);
    createSecure(false, false);
    if (HasFatalFailure()) return;
    int announcedToken = 0;
    EXPECT_EQ(PRES_RETCODE_OK, assertWithToken(participant, peer, &announcedToken, worker))
        << "validated and authorized: trusted at once";
    ASSERT_EQ((std::vector<std::string>{"pre", "verify", "auth"}), g_suite.calls);
    ASSERT_EQ(1u, g_suite.identityTokens.size());
    // Lists the channel's data holder samples that are still out. The lock is needed because the
    // map is shared with the channel's functions, and copying the pointers out lets the checks run
    // without it.
    const auto tokenCopies = [] {
        std::lock_guard<std::mutex> lock(g_remoteParticipants.callsMutex);
        std::vector<void *> copies;
        for (const auto &out : g_remoteParticipants.liveSamples) {
            if (out.second == PRES_SECURITY_CHANNEL_DATA_HOLDER_KIND) copies.push_back(out.first);
        }
        return copies;
    };
    ASSERT_EQ(1u, tokenCopies().size());
    // announcedToken is a local variable and cannot be among the channel's samples, so equality
    // proves that the plug-in was given the copy.
    EXPECT_EQ(tokenCopies()[0], g_suite.identityTokens[0])
        << "the record's copy, not the announcement's";
    REDACursor *c = PRESTest_startCursor(participant->remoteParticipantCursorPerWorker,
                                         "remoteParticipant", worker, true);
    ASSERT_NE(nullptr, c);
    const uint32_t key[3] = {peer.hostId, peer.appId, peer.instanceId};
    ASSERT_TRUE(REDACursor_gotoKeyEqual(c, nullptr, key));
    ASSERT_TRUE(REDACursor_removeRecord(c, nullptr, nullptr));
    REDACursor_finish(c);
    // Removing the record only unlinks it; its resources go back when the cleanup finalizes it.
    // The cursor is finished first because a cursor still on the record would hold that up.
    ASSERT_TRUE(REDADatabase_cleanup(database, nullptr, worker));
    EXPECT_TRUE(tokenCopies().empty()) << "given back with the record";
    expectAllReleasedOnce();
}

/* Once authorized, the handles the plug-ins handed out for a peer are the
 * ones the participant's other users read for it (decoding, match
 * registration and permission checks, participant crypto tokens): those of
 * its primary record. */
TEST_F(RemoteParticipantSecurityStateTest, AnAuthorizedPeersHandlesAreTheOnesReadForIt)
{
    const MIGRtpsGuid peer = prefix(kHost);
    createSecure(false, false);
    if (HasFatalFailure()) return;
    PRESRemoteParticipantSecurityHandles handles = {};
    LogCapture unknown;
    EXPECT_EQ(0, PRESParticipant_getRemoteParticipantSecurityHandles(participant, &handles, &peer,
                                                                     "test", worker))
        << "no record yet";
    int announcedToken = 0;
    ASSERT_EQ(PRES_RETCODE_OK, assertWithToken(participant, peer, &announcedToken, worker));
    // The lambda starts from the default record, whose state is 0. If the peer's record is not
    // found, the comparison fails instead of reading something uninitialized.
    ASSERT_EQ(PRES_SECURITY_STATE_AUTHORIZED, [&] {
        PRESRemoteParticipantSecurity s = PRESRemoteParticipantSecurity_default();
        SecurityTestSupport_changeRemoteParticipant(
            participant, peer, worker, [&](PRESRemoteParticipantRW *rw) { s = rw->primarySecurity; });
        return s.state;
    }());
    ASSERT_EQ(1, PRESParticipant_getRemoteParticipantSecurityHandles(participant, &handles, &peer,
                                                                     "test", worker));
    // Each handle is checked against the kind under which the suite issued it, so two fields
    // filled the wrong way round fail even though both are non-null. The ASSERTs on null and on
    // live come first because at() throws for an unknown handle.
    const std::pair<void *, const char *> expected[] = {
        {handles.cryptoHandle, "crypto"},
        {handles.identityHandle, "identity"},
        {handles.permissionsHandle, "permissions"},
        {handles.sharedSecretHandle, "secret"},
    };
    for (const auto &e : expected) {
        ASSERT_NE(nullptr, e.first) << e.second;
        ASSERT_EQ(1u, g_suite.live.count(e.first)) << e.second;
        EXPECT_EQ(e.second, g_suite.live.at(e.first));
    }
    void *crypto = nullptr;
    ASSERT_EQ(1, PRESParticipant_getRemoteParticipantCryptoHandle(participant, &crypto, &peer,
                                                                  "test", worker));
    EXPECT_EQ(handles.cryptoHandle, crypto);

    /* A match registers inside its group's areas (20, then 30): the handles
     * are read there through the record's own area, without the table's
     * (10). */
    REDAExclusiveArea *publisher = REDADatabase_createExclusiveArea(database, 20, worker);
    REDAExclusiveArea *writer = REDADatabase_createExclusiveArea(database, 30, worker);
    ASSERT_NE(nullptr, publisher);
    ASSERT_NE(nullptr, writer);
    LogCapture log;
    // Areas are entered in rising order, 20 and then 30, and left in reverse. Entering the table's
    // area at 10 from in here would go against that order, and the log check below looks for the
    // warning.
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, publisher));
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, writer));
    PRESRemoteParticipantSecurityHandles inside = {};
    // An EXPECT rather than an ASSERT, so that a failure does not return from the test while the
    // worker is still inside both areas.
    EXPECT_EQ(1, PRESParticipant_getRemoteParticipantSecurityHandles(participant, &inside, &peer,
                                                                     "test", worker));
    ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, writer));
    ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, publisher));
    EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
    EXPECT_EQ(handles.permissionsHandle, inside.permissionsHandle);
    REDADatabase_destroyExclusiveArea(database, writer, worker);
    REDADatabase_destroyExclusiveArea(database, publisher, worker);
}

/* A peer let in unauthenticated (its validation failed, unauthenticated
 * peers allowed) is passed on without its identity token: the caller's
 * copy of the property has none, while the announced property is left as
 * it was. */
TEST_F(RemoteParticipantSecurityStateTest, AnUnauthenticatedPeerIsPassedOnWithoutItsToken)
{
    const MIGRtpsGuid peer = prefix(kHost);
    createSecure(true, false);
    if (HasFatalFailure()) return;
    g_suite.preResult = PRES_VALIDATION_RESULT_FAILED;
    Announcement a;
    int announcedToken = 0;
    a.property.identityToken = &announcedToken;
    // A property separate from the announcement. With the same object passed for both, dropping
    // the token from the output would also change what the peer announced.
    PRESParticipantProperty out = PRESParticipantProperty_default();
    int reason = 0;
    ASSERT_EQ(1, PRESParticipant_assertRemoteParticipantI(participant, &reason, &out, nullptr,
                                                          nullptr, nullptr, nullptr, &a.property,
                                                          &peer, &a.property, worker));
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    // The token did reach the validation, so its absence from the output comes from the failed
    // result and not from a token that was never seen.
    ASSERT_EQ((std::vector<std::string>{"pre"}), g_suite.calls);
    EXPECT_EQ(nullptr, out.identityToken);
    EXPECT_EQ(&announcedToken, a.property.identityToken);
}

}  // namespace
