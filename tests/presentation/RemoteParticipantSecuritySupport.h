/* RemoteParticipantSecuritySupport: a scripted security suite behind the
 * participant's forwarder and a passive secure participant on a manual
 * clock, for the tests of remote participants' security states and the
 * handshake.
 *
 * The suite's operations answer as scripted and record their calls; every
 * handle it hands out is a counted token (an address inside its own
 * array), and every release is checked against the tokens still out: a
 * release of a token not out (twice, or never issued) is recorded in
 * badReleases. Messages come from the security channel double of the
 * stand-ins, which counts them the same way. Threads: the test's only. */
#ifndef TESTS_PRESENTATION_REMOTEPARTICIPANTSECURITYSUPPORT_H
#define TESTS_PRESENTATION_REMOTEPARTICIPANTSECURITYSUPPORT_H

#include "presentation/CursorTestSupport.h"
#include "presentation/ParticipantEvent.h"
#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantSecurity.h"
#include "presentation/PsReaderQueue.h"
#include "presentation/RemoteParticipantSecurity.h"
#include "reliability/PassiveFacade.h"

#include "ParticipantFixture.h"
#include "event/EventTestSupport.h"

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

// The operations reached through the table are plain functions, so they act on g_suite and not on
// the object whose table was called; only g_suite's own table answers from its own script. Tests
// set the answer fields before driving the participant and read the records afterwards. Handles
// are tracked in `live` from issue to release, while messages are tracked by the channel double.
struct ScriptedSuite {
    PRESTrustPluginsForwarder table = {};
    /* Answers. */
    int32_t preResult = PRES_VALIDATION_RESULT_OK;
    bool preHandshakeHandle = true; /* hand out a handshake handle */
    bool preAuthRequest = false;    /* prepare an authentication request */
    bool preIdentity = true;        /* hand out an identity handle */
    int verifyResult = 1;
    int authResult = 1;
    bool authCryptoTokens = false; /* prepare the local crypto tokens message */
    // One queue serves both begin and process, so entries are used in call order across all peers.
    // With two entries, a begin takes the first and the process after it takes the second,
    // whichever peer each belongs to.
    std::deque<int32_t> replies;   /* begin/process answers; FAILED when empty */
    int releaseResult = 1;
    /* Records. */
    std::vector<std::string> calls; /* "pre", "verify", "auth", "begin", "process" */
    std::vector<std::string> logs;  /* "<level> <category> <text>" */
    std::map<void *, std::string> live; /* tokens out, by kind */
    // Holds the kind under which the release was attempted, not the kind the token was issued as.
    // A "pre" call that comes without a handshake message is noted here too, so it fails the same
    // check.
    std::vector<std::string> badReleases;
    std::vector<const void *> receivedRequests; /* "pre"'s received request */
    std::vector<const void *> identityTokens;   /* "pre"'s remote identity token */
    int tokensSet = 0;                   /* participant tokens handed to the suite */
    std::vector<std::string> badTokens; /* ... with a handle that is not a live crypto one */
    // Counts up and is not lowered by a release, so a token's address comes back only after 1024
    // further issues. A late second release therefore meets an address that is not out, instead of
    // hitting a newer handle by chance.
    int next = 0;
    char tokens[1024] = {};

    ScriptedSuite();
    void reset();
    void install();
    void *issue(const std::string &kind);
    int release(void *handle, const std::string &kind);
    bool logged(const std::string &text) const;
};
// An inline variable, so every translation unit that includes this header shares one suite, which
// is what the operations below rely on.
inline ScriptedSuite g_suite;


/* ------------------------------------------------------------------------
 * The suite's operations */

namespace remote_security_test {

// Slot numbers start at the first untyped slot, so that slot lands at index 0 and the next at
// index 1. The cast erases the signature: the compiler will not notice when an operation's
// parameters differ from those the caller uses, so both must be changed together. The index is not
// checked.
template <typename F>
void setSlot(PRESTrustPluginsForwarder *t, int slot, F f)
{
    t->slots[slot - PRES_TRUST_FORWARDER_FIRST_UNTYPED_SLOT] = reinterpret_cast<PRESTrustForwardSlot>(f);
}

// Identity, handshake and request are in-out: a place that already holds something is left alone,
// so a repeated call issues nothing twice. Handles are given out before the result is looked at,
// so a scripted failure still leaves the caller with handles to return.
inline int32_t pre(PRESParticipant *, void **identity, void **handshake, void **request,
                   void *handshakeMessage, const void *received, void *,
                   const void *identityToken, const MIGRtpsGuid *, const REDABuffer *)
{
    ScriptedSuite &s = g_suite;
    s.calls.push_back("pre");
    // Null pointers are recorded as well, so entry n of both vectors belongs to the n-th "pre"
    // call.
    s.receivedRequests.push_back(received);
    s.identityTokens.push_back(identityToken);
    if (handshakeMessage == nullptr) s.badReleases.push_back("pre without a handshake message");
    if (s.preIdentity && *identity == nullptr) *identity = s.issue("identity");
    if (s.preHandshakeHandle && *handshake == nullptr) *handshake = s.issue("handshake");
    // The request is a channel sample and not a token: it does not appear in `live`, and
    // expectAllReleasedOnce finds it among the double's live samples.
    if (s.preAuthRequest && *request == nullptr) {
        *request = PRESSecurityChannel_getSample(nullptr, PRES_SECURITY_SERVICE_AUTH_REQUEST,
                                                 nullptr);
    }
    return s.preResult;
}

inline int verify(PRESParticipant *, void *, void *, const PRESRemoteParticipantTrustedState *)
{
    g_suite.calls.push_back("verify");
    return g_suite.verifyResult;
}

// Unlike pre, a scripted failure returns before anything is issued, so the caller gets no new
// handles from it. On success only empty places are filled, which keeps a second call from
// replacing a handle that is still out.
inline int authenticated(PRESParticipant *, void **permissions, void **secret, void **crypto,
                         void **tokens, void *, void *, void *, const PRESParticipantProperty *,
                         void *, void *, const PRESParticipantSecurityAttributes *,
                         const MIGRtpsGuid *)
{
    ScriptedSuite &s = g_suite;
    s.calls.push_back("auth");
    if (!s.authResult) return 0;
    if (*permissions == nullptr) *permissions = s.issue("permissions");
    if (*secret == nullptr) *secret = s.issue("secret");
    if (*crypto == nullptr) *crypto = s.issue("crypto");
    if (s.authCryptoTokens && *tokens == nullptr) {
        *tokens = PRESSecurityChannel_getSample(nullptr, PRES_SECURITY_SERVICE_PARTICIPANT_CRYPTO,
                                                nullptr);
    }
    return 1;
}

// An exhausted script answers FAILED, so a handshake step the test did not foresee ends in failure
// and does not pass unnoticed.
inline int32_t nextReply()
{
    ScriptedSuite &s = g_suite;
    if (s.replies.empty()) return PRES_VALIDATION_RESULT_FAILED;
    const int32_t r = s.replies.front();
    s.replies.pop_front();
    return r;
}

// Any answer but FAILED leaves the caller with a handshake handle. If pre already handed one out,
// that one stays and no second token is issued; with preHandshakeHandle false, the token comes
// from here.
inline int32_t begin(PRESParticipant *, void **handshake, void *, const void *, void *, void *,
                     const MIGRtpsGuid *, const REDABuffer *)
{
    g_suite.calls.push_back("begin");
    const int32_t r = nextReply();
    if (r != PRES_VALIDATION_RESULT_FAILED && *handshake == nullptr) {
        *handshake = g_suite.issue("handshake");
    }
    return r;
}

// Issues nothing: the handshake handle it is given must come from an earlier pre or begin.
inline int32_t process(PRESParticipant *, void *, const void *, void *, const MIGRtpsGuid *)
{
    g_suite.calls.push_back("process");
    return nextReply();
}

// Joins the parts with single spaces, so level 2, category "a" and text "b" become "2 a b". The
// fourth argument is dropped and cannot be searched for with logged.
inline void log(PRESParticipant *, int32_t level, const char *category, const char *,
                const char *text)
{
    g_suite.logs.push_back(std::to_string(level) + " " + category + " " + text);
}

}  // namespace remote_security_test

inline ScriptedSuite::ScriptedSuite() { install(); }

// Besides clearing script and records, this sets `next` back to 0, so the first addresses are
// issued again. Handles from before the reset must be gone by then, or their release would be
// matched against new tokens. The table stays at the same address, so pointers to it remain good.
inline void ScriptedSuite::reset() { *this = ScriptedSuite(); }

// Fills only the operations named here; the other entries stay null from the table's initializer.
// A test that leads the participant to a further operation must add it here.
inline void ScriptedSuite::install()
{
    using namespace remote_security_test;
    table.returnIdentityHandle = +[](PRESParticipant *, void *h) {
        return g_suite.release(h, "identity");
    };
    table.returnPermissionsHandle = +[](PRESParticipant *, void *h) {
        return g_suite.release(h, "permissions");
    };
    // Unregistering a peer counts as the return of the "crypto" token that authenticated issued.
    table.unregisterParticipant = +[](PRESParticipant *, void *h) {
        return g_suite.release(h, "crypto");
    };
    // The unary plus turns the lambda into a function pointer. setSlot deduces its parameter type,
    // and without the plus it would get a closure object, which reinterpret_cast does not accept.
    setSlot(&table, PRES_TRUST_SLOT_RETURN_SHARED_SECRET_HANDLE,
            +[](PRESParticipant *, void *h) { return g_suite.release(h, "secret"); });
    setSlot(&table, PRES_TRUST_SLOT_RETURN_HANDSHAKE_HANDLE,
            +[](PRESParticipant *, void *h) { return g_suite.release(h, "handshake"); });
    setSlot(&table, PRES_TRUST_SLOT_GET_PRE_AUTHENTICATED_STATE, &pre);
    setSlot(&table, PRES_TRUST_SLOT_VERIFY_REMOTE_TRUSTED_STATE, &verify);
    setSlot(&table, PRES_TRUST_SLOT_GET_AUTHENTICATED_STATE, &authenticated);
    setSlot(&table, PRES_TRUST_SLOT_BEGIN_HANDSHAKE_REPLY, &begin);
    setSlot(&table, PRES_TRUST_SLOT_PROCESS_HANDSHAKE, &process);
    setSlot(&table, PRES_TRUST_SLOT_LOG, &log);
    /* 25: a peer's participant crypto tokens, for its crypto handle */
    setSlot(&table, 25, +[](PRESParticipant *, void *, void *remoteCrypto, const void *) {
        ++g_suite.tokensSet;
        auto it = g_suite.live.find(remoteCrypto);
        if (it == g_suite.live.end() || it->second != "crypto") {
            g_suite.badTokens.push_back(it == g_suite.live.end() ? "not out" : it->second);
        }
        return 1;
    });
}

// Should the count wrap round to a token that is still out, its entry is overwritten, so a test
// must stay below 1024 handles between resets.
inline void *ScriptedSuite::issue(const std::string &kind)
{
    void *h = &tokens[next++ % static_cast<int>(sizeof tokens)];
    live[h] = kind;
    return h;
}

// A release under the wrong kind leaves the token in `live`, so it shows up twice: as a bad
// release and as a handle still out. A null handle is never in `live` and counts as bad.
inline int ScriptedSuite::release(void *handle, const std::string &kind)
{
    // Recorded before the check and in the same list as the listener's and the channel's events,
    // so tests can compare the order of releases with removals and writes.
    g_remoteParticipants.recordSecurity("release " + kind);
    auto it = live.find(handle);
    if (it == live.end() || it->second != kind) {
        badReleases.push_back(kind);
    } else {
        live.erase(it);
    }
    // The scripted result does not undo the bookkeeping: with releaseResult 0 a valid token still
    // counts as given back.
    return releaseResult;
}

// A plain substring search over the joined line, so the text may also include the level or the
// category.
inline bool ScriptedSuite::logged(const std::string &text) const
{
    for (const std::string &l : logs) {
        if (l.find(text) != std::string::npos) return true;
    }
    return false;
}

// A test calls createSecure or createPlain, adds peers with addRemote, then drives them through
// initial, the message helpers and fireAt. Results are read from g_suite, from
// g_remoteParticipants and from copies of the security records. One participant exists at a time:
// creating another overwrites the pointer, so dropParticipant has to come first.
class SecureParticipantFixture : public ParticipantFixture {
protected:
    void SetUp() override;
    void shutdownLayers() override;

    /* A passive participant with authentication through g_suite. */
    void createSecure(bool allowUnauthenticated, bool disableSignatureCheck);
    /* One without authentication. */
    void createPlain();
    /* Removes the remote participants and deletes the participant; the
     * clock, the suite and the channel double start again. */
    void dropParticipant();

    /* What a peer announces: this vendor, the secure built-in endpoints,
     * a 100 s lease and identityToken. */
    static PRESParticipantProperty announcedPeer(const void *identityToken)
    {
        PRESParticipantProperty peer;
        std::memset(&peer, 0, sizeof peer);
        peer.vendorId = MIG_RTPS_VENDOR_ID;
        peer.builtinEndpointMask = 0xC00;
        peer.participantLivelinessLeaseDuration = {100, 0};
        // Only the pointer is stored, so the token must outlive the returned property.
        peer.identityToken = identityToken;
        return peer;
    }

    /* Inserts the remote participant hostId (app 0x22, instance 0x33) with
     * default security records; its read-only area keeps the channel's
     * copy of identityToken (none for NULL or without a channel).
     * Returns: its reference. */
    REDAWeakReference addRemote(uint32_t hostId, void *identityToken);
    /* Runs f on the open read-write area of wr (the record area held, as
     * the assertion does). Returns: false when the record is gone. */
    template <typename F>
    bool withRemote(const REDAWeakReference &wr, F f);
    PRESRemoteParticipantSecurity security(const REDAWeakReference &wr, int secondary);
    bool hasRemote(const REDAWeakReference &wr);
    void removeRemote(const REDAWeakReference &wr);
    /* The initial state of wr's primary (or secondary) record. */
    void initial(const REDAWeakReference &wr, uint32_t hostId, int secondary,
                 const void *identityToken, const void *request = nullptr);

    /* A received message of hostId, sequence sn; its hash is sn (none at
     * all while hashesComputed is false). */
    PRESParticipantGenericMessage header(uint32_t hostId, uint32_t sn);
    PRESLoanedSampleInfo info(uint32_t sn);
    void handshake(uint32_t hostId, uint32_t sn);
    void authRequest(uint32_t hostId, uint32_t sn);
    /* hostId's participant crypto tokens received; the handling's answer. */
    int cryptoTokens(uint32_t hostId, uint32_t sn);
    bool hashesComputed = true;

    void fireAt(int32_t sec);
    /* Fires every second from..to and counts the channel's writes by id. */
    std::map<int32_t, int> writesFrom(int32_t from, int32_t to);
    /* True when every handle and message handed out was given back once. */
    void expectAllReleasedOnce();

    // The participant's prefix with object id 0, using the same app and instance ids as
    // addRemote's key and header's source.
    MIGRtpsGuid prefix(uint32_t hostId) { return {hostId, 0x22, 0x33, 0}; }

    ManualClock manual;
    // The clock that the base fixture set up, kept so that shutdownLayers can put it back.
    JIXClock *ownClock = nullptr;
    // This record, the property array and the listener are handed to the participant by address.
    // As members they stay valid as long as the fixture, which locals in createSecure would not.
    PRESParticipantSecurity securityRecord = {};
    std::vector<PRESProperty> properties;
    PRESLocalParticipantConfigListener listener = {};
    // Only its address matters: it stands for the security channel, both when the channel is set
    // and when a received message is processed.
    int channelObject = 0;
};

// f does not run when the cursor cannot start, the record is gone or its area cannot be opened;
// all three give false. Callers must check the result or, like security, prepare a value that
// shows f did not run.
template <typename F>
bool SecureParticipantFixture::withRemote(const REDAWeakReference &wr, F f)
{
    REDACursor *c = PRESTest_startCursor(participant->remoteParticipantCursorPerWorker,
                                         "remoteParticipant", worker);
    if (c == nullptr) return false;
    bool found = REDACursor_gotoWeakReference(c, nullptr, &wr) != 0;
    if (found) {
        auto *rw = static_cast<PRESRemoteParticipantRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
        found = rw != nullptr;
        if (rw != nullptr) {
            f(rw);
            // Closes the area only if it was opened, and before the cursor is finished.
            REDACursor_finishReadWriteArea(c);
        }
    }
    REDACursor_finish(c);
    return found;
}

/* ------------------------------------------------------------------------
 * The fixture */

inline void SecureParticipantFixture::SetUp()
{
    // The base comes first because it provides the clock that is saved and replaced below.
    // Participants created after this point get the manual clock, so their time moves only when a
    // test sets it.
    ParticipantFixture::SetUp();
    g_suite.reset();
    ownClock = clock;
    clock = &manual.clock;
    /* Discovery's listener records authorized peers and removals. */
    listener.onAfterRemoteParticipantAuthenticated = reinterpret_cast<PRESServiceUntypedSlot>(
        +[](PRESLocalParticipantConfigListener *, const MIGRtpsGuid *guid,
            const PRESParticipantProperty *, REDAWorker *) {
            g_remoteParticipants.recordSecurity("authorized " + std::to_string(guid->hostId));
            return 1;
        });
    /* (the removal names the peer and its locators) */
    listener.onBeforeRemoteParticipantRemoved = reinterpret_cast<PRESServiceUntypedSlot>(
        +[](PRESLocalParticipantConfigListener *, const MIGRtpsGuid *,
            const PRESLocatorQosPolicy *, const PRESLocatorQosPolicy *, REDAWorker *) {
            // Carries no host id, unlike "authorized" and "ignored"; with several peers, tests can
            // only go by count and order.
            g_remoteParticipants.recordSecurity("removed");
        });
    listener.onBeforeRemoteParticipantIgnored = reinterpret_cast<PRESServiceUntypedSlot>(
        +[](PRESLocalParticipantConfigListener *, const MIGRtpsGuid *guid, REDAWorker *) {
            g_remoteParticipants.recordSecurity("ignored " + std::to_string(guid->hostId));
        });
}

inline void SecureParticipantFixture::shutdownLayers()
{
    // The participant was created on the manual clock, so it goes first; only then does the base
    // get its own clock back for its shutdown.
    dropParticipant();
    clock = ownClock;
    ParticipantFixture::shutdownLayers();
}

inline void SecureParticipantFixture::createSecure(bool allow, bool disableSignatureCheck)
{
    securityRecord = {};
    securityRecord.forwarder = &g_suite.table;
    // The local handles are made-up addresses that were never issued. If one of them is released
    // through the table it lands in badReleases, and if it is passed as a peer's crypto handle it
    // is noted as "not out".
    securityRecord.cryptoHandle = reinterpret_cast<void *>(0xC0);
    securityRecord.identityHandle = reinterpret_cast<void *>(0x1D);
    securityRecord.permissionsHandle = reinterpret_cast<void *>(0x9E);
    securityRecord.unauthenticatedParticipantsAllowed = allow ? 1 : 0;
    PRESParticipantProperty property = passiveProperty();
    property.securityEnabled = 1;
    property.participantPropertyListMaxLength = 8;
    property.participantPropertyStringMaxLength = 512;
    // Cleared so that a property from an earlier create does not carry over. All entries must be
    // pushed before data() is taken below, since growth moves the array.
    properties.clear();
    if (disableSignatureCheck) {
        properties.push_back(
            {const_cast<char *>(PRES_PARTICIPANT_PROPERTY_DISABLE_SIGNATURE_VALIDATION),
             const_cast<char *>("true"), 0});
    }
    property.propertyList = {static_cast<uint32_t>(properties.size()),
                             static_cast<uint32_t>(properties.size()),
                             properties.empty() ? nullptr : properties.data(), 0, 0, nullptr};
    participant = PRESParticipant_new(&guid, configurator, factory, database, clock, clock, tableEA,
                                      topicSemaphoreEA, nullptr, nullptr, &property, nullptr, 0,
                                      &securityRecord, nullptr, nullptr, nullptr, worker);
    // A failed assertion returns only from this helper; the calling test goes on unless it checks
    // for fatal failures.
    ASSERT_NE(nullptr, participant);
    ASSERT_TRUE(PRESParticipant_setSecurityChannel(participant, &channelObject));
    PRESParticipantTestSupport_setConfigListener(participant, &listener);
}

// Attaches the same listener as createSecure, so events of peers are recorded for a participant
// without authentication too.
inline void SecureParticipantFixture::createPlain()
{
    createParticipant();
    PRESParticipantTestSupport_setConfigListener(participant, &listener);
}

inline void SecureParticipantFixture::dropParticipant()
{
    if (participant != nullptr) {
        REDACursor *c = PRESTest_startCursor(participant->remoteParticipantCursorPerWorker,
                                             "remoteParticipant", worker, true);
        // Every remote record is removed while the participant still exists, because the cursor
        // belongs to it.
        REDACursor_gotoTopFnc(c);
        while (REDACursor_gotoNextFnc(c)) REDACursor_removeRecord(c, nullptr, nullptr);
        REDACursor_finish(c);
        destroyParticipant();
    }
    manual.set(0);
    // Comes after the destruction, since handles returned during it must be matched against the
    // old tokens. It also wipes badReleases and `live`, so expectAllReleasedOnce has to run before
    // dropParticipant to prove anything.
    g_suite.reset();
    g_remoteParticipants = RemoteParticipantDouble();
}

// Use a fresh hostId for each peer. `existed` is not looked at: asserting a peer again would clear
// its read-write area, and handles kept there would stay out in g_suite.live.
inline REDAWeakReference SecureParticipantFixture::addRemote(uint32_t hostId, void *identityToken)
{
    REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
    REDACursor *c = PRESTest_startCursor(participant->remoteParticipantCursorPerWorker,
                                         "remoteParticipant", worker, true);
    // EXPECT with an explicit return, because the ASSERT macros need a function that returns void.
    // On this path the caller gets the invalid reference.
    EXPECT_NE(nullptr, c);
    if (c == nullptr) return wr;
    const uint32_t key[3] = {hostId, 0x22, 0x33};
    PRESRemoteParticipantRO ro;
    std::memset(&ro, 0, sizeof ro);
    /* as the record's copy does: the channel's sample of the token, none
     * without a channel */
    PRESSecurityChannel *channel = PRESParticipant_getSecurityChannel(participant);
    ro.identityTokenSample = identityToken != nullptr && channel != nullptr
                                 ? PRESSecurityChannel_getSample(
                                       channel, PRES_SECURITY_CHANNEL_DATA_HOLDER_KIND, identityToken)
                                 : nullptr;
    int existed = 0;
    auto *rw = static_cast<PRESRemoteParticipantRW *>(REDACursor_assertAndModifyReadWriteArea(
        c, nullptr, &existed, &wr, key, &ro, participant->topicSemaphoreEA));
    EXPECT_NE(nullptr, rw);
    if (rw != nullptr) {
        std::memset(rw, 0, sizeof *rw);
        rw->primarySecurity = PRESRemoteParticipantSecurity_default();
        rw->secondarySecurity = PRESRemoteParticipantSecurity_default();
        REDACursor_finishReadWriteArea(c);
    }
    REDACursor_finish(c);
    return wr;
}

// State -1 marks a record that could not be reached, as withRemote then leaves the copy untouched.
// The handles in the copy still belong to the record and must not be released through it.
inline PRESRemoteParticipantSecurity SecureParticipantFixture::security(const REDAWeakReference &wr,
                                                                       int secondary)
{
    PRESRemoteParticipantSecurity copy = PRESRemoteParticipantSecurity_default();
    copy.state = -1;
    withRemote(wr, [&](PRESRemoteParticipantRW *rw) {
        copy = *PRESRemoteParticipantRW_getSecurity(rw, secondary);
    });
    return copy;
}

// A cursor that cannot start also reads as false, so a false result alone does not prove the
// removal.
inline bool SecureParticipantFixture::hasRemote(const REDAWeakReference &wr)
{
    REDACursor *c = PRESTest_startCursor(participant->remoteParticipantCursorPerWorker,
                                         "remoteParticipant", worker);
    const bool found = c != nullptr && REDACursor_gotoWeakReference(c, nullptr, &wr);
    if (c != nullptr) REDACursor_finish(c);
    return found;
}

// Handles kept by the record come back when its finalizer runs, so check them with
// expectAllReleasedOnce, which cleans up the database first.
inline void SecureParticipantFixture::removeRemote(const REDAWeakReference &wr)
{
    REDACursor *c = PRESTest_startCursor(participant->remoteParticipantCursorPerWorker,
                                         "remoteParticipant", worker, true);
    ASSERT_TRUE(REDACursor_gotoWeakReference(c, nullptr, &wr));
    ASSERT_TRUE(REDACursor_removeRecord(c, nullptr, nullptr));
    REDACursor_finish(c);
}

// Runs inside withRemote because the record is written in place. The primary record is passed
// along only when the secondary one is set up. The property is the default one, not
// announcedPeer's, and the trusted state is zero. The assertion fails if the record is gone.
inline void SecureParticipantFixture::initial(const REDAWeakReference &wr, uint32_t hostId,
                                              int secondary, const void *identityToken,
                                              const void *request)
{
    const MIGRtpsGuid p = prefix(hostId);
    ASSERT_TRUE(withRemote(wr, [&](PRESRemoteParticipantRW *rw) {
        PRESParticipantProperty property = PRESParticipantProperty_default();
        PRESRemoteParticipantTrustedState trusted = {};
        PRESRemoteParticipantSecurity *record = PRESRemoteParticipantRW_getSecurity(rw, secondary);
        PRESParticipant_getRemoteParticipantInitialSecurityState(
            participant, record, secondary ? &rw->primarySecurity : nullptr, &wr, &property,
            identityToken, &trusted, &p, request, worker);
    }));
}

// The source has the same three ids as the key in addRemote, so a message for host 7 belongs to
// the peer added as 7. Fields not set here are zero, including the high part of the sequence
// number.
inline PRESParticipantGenericMessage SecureParticipantFixture::header(uint32_t hostId,
                                                                           uint32_t sn)
{
    PRESParticipantGenericMessage h;
    std::memset(&h, 0, sizeof h);
    h.messageIdentity.sourceGuid = {hostId, 0x22, 0x33, 0x000201c3};
    h.messageIdentity.sequenceNumber.low = sn;
    h.sourceEndpointGuid = h.messageIdentity.sourceGuid;
    return h;
}

// sn fills the first four bytes of the hash in the machine's byte order and the other twelve stay
// zero. Equal sn means equal hash, even across hosts, so a repeated sn plays a repeated message
// and a new message needs a new sn. With hashesComputed false, length and kind are zero as well.
inline PRESLoanedSampleInfo SecureParticipantFixture::info(uint32_t sn)
{
    PRESLoanedSampleInfo i;
    std::memset(&i, 0, sizeof i);
    if (!hashesComputed) return i;
    std::memcpy(i.sampleHash.value, &sn, sizeof sn);
    i.sampleHash.length = 16;
    i.sampleHash.kind = 1;
    return i;
}

// Queue the answers in g_suite.replies first: a message that reaches begin or process without one
// is answered FAILED.
inline void SecureParticipantFixture::handshake(uint32_t hostId, uint32_t sn)
{
    const PRESParticipantGenericMessage h = header(hostId, sn);
    const PRESLoanedSampleInfo i = info(sn);
    PRESParticipant_processHandshake(participant, &i, &h, &channelObject, worker);
}

// Gives no result of its own; the effect is seen in g_suite.calls and in the peer's security
// records.
inline void SecureParticipantFixture::authRequest(uint32_t hostId, uint32_t sn)
{
    const PRESParticipantGenericMessage h = header(hostId, sn);
    const PRESLoanedSampleInfo i = info(sn);
    PRESParticipant_processAuthRequest(participant, &i, &h, &channelObject, worker);
}

// Takes no sample info, so hashesComputed has no influence here; sn reaches the handling only
// through the message identity.
inline int SecureParticipantFixture::cryptoTokens(uint32_t hostId, uint32_t sn)
{
    const PRESParticipantGenericMessage h = header(hostId, sn);
    return PRESParticipant_processParticipantCryptoTokens(participant, &h, &channelObject, worker);
}

// sec is an absolute reading and not a step: fireAt(5) twice leaves the clock at 5. The clock is
// set before firing so that the events see the new time.
inline void SecureParticipantFixture::fireAt(int32_t sec)
{
    manual.set(sec);
    COMMENDPassiveFacade_fireEvent(reinterpret_cast<COMMENDPassiveFacade *>(participant->facade),
                                   worker);
}

// Both ends are included: writesFrom(1, 3) fires at 1, 2 and 3, and from above to fires nothing.
// The clock is left at the last second fired.
inline std::map<int32_t, int> SecureParticipantFixture::writesFrom(int32_t from, int32_t to)
{
    // Earlier entries are skipped by position, so writes made before this call are not counted.
    const size_t before = g_remoteParticipants.securitySnapshot().size();
    for (int32_t t = from; t <= to; ++t) fireAt(t);
    std::map<int32_t, int> counts;
    const std::vector<std::string> calls = g_remoteParticipants.securitySnapshot();
    for (size_t i = before; i < calls.size(); ++i) {
        // For an entry that starts with "write 7", the text from position 6 on is parsed as 7 and
        // counts[7] goes up by one. An id without writes has no key in the map.
        if (calls[i].rfind("write ", 0) == 0) ++counts[std::stoi(calls[i].substr(6))];
    }
    return counts;
}

// Removed records give their handles back in their finalizers, so the cleanup has to precede every
// check. Any suite handle still out fails the test, even if an existing record holds it, so peers
// with handles must be removed first.
inline void SecureParticipantFixture::expectAllReleasedOnce()
{
    ASSERT_TRUE(REDADatabase_cleanup(database, nullptr, worker)); /* runs the finalizers */
    EXPECT_TRUE(g_suite.badReleases.empty())
        << "first bad release: " << (g_suite.badReleases.empty() ? "" : g_suite.badReleases[0]);
    EXPECT_TRUE(g_suite.live.empty()) << g_suite.live.size() << " handles still out";
    EXPECT_EQ(0, g_remoteParticipants.badReturns);
    /* Messages all back; identity token copies only with the records that
     * still hold them. */
    size_t messages = 0, tokenCopies = 0, heldByRecords = 0;
    // The mapped value is the sample's kind, which separates identity token copies from messages.
    for (const auto &out : g_remoteParticipants.liveSamples) {
        ++(out.second == PRES_SECURITY_CHANNEL_DATA_HOLDER_KIND ? tokenCopies : messages);
    }
    // Without a participant no record can hold a copy, so the expected number of token copies is
    // then 0.
    if (participant != nullptr) {
        REDACursor *c = PRESTest_startCursor(participant->remoteParticipantCursorPerWorker,
                                             "remoteParticipant", worker);
        ASSERT_NE(nullptr, c);
        REDACursor_gotoTopFnc(c);
        while (REDACursor_gotoNextFnc(c)) {
            const auto *ro =
                static_cast<const PRESRemoteParticipantRO *>(REDACursor_getReadOnlyAreaFnc(c));
            if (ro != nullptr && ro->identityTokenSample != nullptr) ++heldByRecords;
        }
        REDACursor_finish(c);
    }
    EXPECT_EQ(0u, messages) << messages << " messages still out";
    // With two peers added with tokens and one removed, one copy must be out and one record must
    // hold it. More copies than holders means one was not returned; fewer means a record still
    // points to a copy that was already given back.
    EXPECT_EQ(heldByRecords, tokenCopies) << "identity token copies out beside their records";
}

#endif
