/* PeerSecuritySuite: a scripted security suite of one participant, for
 * tests where several participants authenticate each other over real
 * channels. Each participant has its own suite object behind its own
 * forwarder table; its operations find their suite through the
 * participant's forwarder (the table is the first member of a record
 * that names the suite).
 *
 * The handshake is scripted by role: the initiating side begins with a
 * request, the replying side answers it, the initiator sends the final
 * message and both end authenticated. Every message the suite fills
 * carries a text (the first data holder's class id of the C interface's
 * generic message) and every message it reads is checked for the text
 * the script expects, so the test shows what crossed the wire. Handles
 * are counted tokens (addresses inside the suite's own array); each
 * release is checked against the tokens still out.
 *
 * Threads: the operations run on the participant's receive and event
 * threads and the test's thread at once; every field below the table is
 * guarded by mutex. Ownership: the suite outlives its participant; the
 * messages it fills belong to the security channel. */
#ifndef TESTS_PRESENTATION_PEERSECURITYSUITE_H
#define TESTS_PRESENTATION_PEERSECURITYSUITE_H

#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantEvent.h"
#include "presentation/ParticipantSecurity.h"
#include "presentation/PsServiceLocalEndpointCrypto.h"
#include "presentation/PsServiceSecurityForward.h"
#include "presentation/RemoteEndpointPermission.h"
#include "presentation/RemoteParticipantSecurity.h"
#include "presentation/SecurityChannel.h"

#include "GenericMessageTestSupport.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class PeerSecuritySuite;

/* What the participant's forwarder points at. */
struct PeerSecurityTable {
    PRESTrustPluginsForwarder table;
    PeerSecuritySuite *suite;
};

class PeerSecuritySuite {
public:
    /* name: the text the suite's messages are signed with ("A", "B");
     * initiator: whether this side begins the handshake. */
    PeerSecuritySuite(const std::string &name, bool initiator);
    PeerSecuritySuite(const PeerSecuritySuite &) = delete;
    PeerSecuritySuite &operator=(const PeerSecuritySuite &) = delete;

    /* The forwarder to make the participant with. */
    const PRESTrustPluginsForwarder *forwarder() const { return &record_.table; }
    /* The same, for a test plug-in that fills more slots before the
     * participant uses them. */
    PRESTrustPluginsForwarder *slots() { return &record_.table; }
    const std::string &name() const { return name_; }

    /* The calls made so far, in order ("pre", "begin request from B",
     * "participant tokens of B", ...). */
    std::vector<std::string> calls() const;
    bool called(const std::string &call) const;
    size_t count(const std::string &call) const;
    /* The kinds of the tokens still out, and the bad releases (a token
     * given back twice, never issued, or as another kind). */
    std::vector<std::string> live() const;
    std::vector<std::string> badReleases() const;
    /* Texts the script did not expect ("begin got <text>"). */
    std::vector<std::string> surprises() const;

    static PeerSecuritySuite &of(PRESParticipant *p)
    {
        return *reinterpret_cast<const PeerSecurityTable *>(p->security.forwarder)->suite;
    }

    /* Operations used by the slot functions. */
    void record(const std::string &call);
    void surprise(const std::string &what);
    void *issue(const std::string &kind);
    int release(void *handle, const std::string &kind);
    bool isLive(void *handle, const std::string &kind) const;
    bool initiator() const { return initiator_; }
    /* The key id of the crypto tokens a handle was given (an endpoint's
     * own when it made them, a remote endpoint's or participant's when
     * they were set, the local participant's once it authorized a peer):
     * 0 while it has none; the handle of a key id (NULL:
     * none). Released handles forget theirs. */
    void setKey(void *handle, uint32_t keyId);
    uint32_t keyOf(void *handle) const;
    void *handleOfKey(uint32_t keyId) const;
    /* Counts of frequent events (each transformed submessage, say), kept
     * apart from the calls. */
    void tally(const std::string &what);
    int tallied(const std::string &what) const;
    /* Whether access control refuses the remote user endpoints it is
     * asked about (check remote reader / writer answer 0). */
    void refuseRemoteEndpoints(bool refuse) { refuseRemoteEndpoints_.store(refuse); }
    bool refusesRemoteEndpoints() const { return refuseRemoteEndpoints_.load(); }

private:
    PeerSecurityTable record_ = {};
    std::string name_;
    bool initiator_;
    std::atomic<bool> refuseRemoteEndpoints_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<std::string> surprises_;
    std::map<void *, std::string> live_;
    std::map<void *, uint32_t> keys_;
    std::map<std::string, int> tallies_;
    std::vector<std::string> badReleases_;
    int next_ = 0;
    char tokens_[512] = {};
};

namespace peer_security {

template <typename F>
void setSlot(PRESTrustPluginsForwarder *t, int slot, F f)
{
    t->slots[slot - PRES_TRUST_FORWARDER_FIRST_UNTYPED_SLOT] =
        reinterpret_cast<PRESTrustForwardSlot>(f);
}

/* The text a message of this suite carries. */
inline std::string text(const char *what, const PeerSecuritySuite &s)
{
    return std::string(what) + " " + s.name();
}

/* The key id the crypto tokens of a text stand for (FNV-1a,
 * never 0): both sides of a match derive the same from the same tokens. */
inline uint32_t keyIdOf(const std::string &tokens)
{
    uint32_t h = 2166136261u;
    for (unsigned char c : tokens) h = (h ^ c) * 16777619u;
    return h != 0 ? h : 1;
}

/* Checks that message carries a text starting with expected; records a
 * surprise otherwise. Returns: whether it did. */
inline bool expectText(PeerSecuritySuite &s, const char *operation, const void *message,
                       const char *expected)
{
    const std::string got = message != nullptr ? genericMessage_text(message) : "(no message)";
    if (got.rfind(expected, 0) == 0) return true;
    s.surprise(std::string(operation) + " got \"" + got + "\"");
    return false;
}

inline int32_t pre(PRESParticipant *p, void **identity, void **handshake, void **,
                   void *handshakeMessage, const void *, void *, const void *identityToken,
                   const MIGRtpsGuid *, const REDABuffer *)
{
    PeerSecuritySuite &s = PeerSecuritySuite::of(p);
    s.record("pre");
    if (identityToken == nullptr) s.surprise("pre without an identity token");
    if (*identity == nullptr) *identity = s.issue("identity");
    if (!s.initiator()) return PRES_VALIDATION_RESULT_PENDING_HANDSHAKE_MESSAGE;
    if (*handshake == nullptr) *handshake = s.issue("handshake");
    if (!genericMessage_setText(handshakeMessage, text("request from", s).c_str())) {
        s.surprise("pre could not fill the request");
        return PRES_VALIDATION_RESULT_FAILED;
    }
    return PRES_VALIDATION_RESULT_PENDING_HANDSHAKE_MESSAGE;
}

inline int32_t begin(PRESParticipant *p, void **handshake, void *reply, const void *received,
                     void *remoteIdentity, void *, const MIGRtpsGuid *, const REDABuffer *)
{
    PeerSecuritySuite &s = PeerSecuritySuite::of(p);
    s.record(std::string("begin ") + genericMessage_text(received));
    if (s.initiator() || !expectText(s, "begin", received, "request from") ||
        !s.isLive(remoteIdentity, "identity")) {
        return PRES_VALIDATION_RESULT_FAILED;
    }
    if (*handshake == nullptr) *handshake = s.issue("handshake");
    genericMessage_setText(reply, text("reply from", s).c_str());
    return PRES_VALIDATION_RESULT_PENDING_HANDSHAKE_MESSAGE;
}

inline int32_t process(PRESParticipant *p, void *reply, const void *received, void *handshake,
                       const MIGRtpsGuid *)
{
    PeerSecuritySuite &s = PeerSecuritySuite::of(p);
    s.record(std::string("process ") + genericMessage_text(received));
    if (!s.isLive(handshake, "handshake")) return PRES_VALIDATION_RESULT_FAILED;
    /* a request sent again before the reply reached its sender is the
     * same message: its hash marks it a repeat, and it never comes here */
    if (!s.initiator() &&
        std::string(genericMessage_text(received)).rfind("request from", 0) == 0) {
        s.surprise("a repeated request reached the plug-in");
        return PRES_VALIDATION_RESULT_FAILED;
    }
    if (s.initiator()) {
        if (!expectText(s, "process", received, "reply from")) return PRES_VALIDATION_RESULT_FAILED;
        genericMessage_setText(reply, text("final from", s).c_str());
        return PRES_VALIDATION_RESULT_OK_FINAL_MESSAGE;
    }
    if (!expectText(s, "process", received, "final from")) return PRES_VALIDATION_RESULT_FAILED;
    return PRES_VALIDATION_RESULT_OK;
}

inline int verify(PRESParticipant *p, void *, void *handshake,
                  const PRESRemoteParticipantTrustedState *)
{
    PeerSecuritySuite &s = PeerSecuritySuite::of(p);
    s.record("verify");
    return s.isLive(handshake, "handshake") ? 1 : 0;
}

/* The participant crypto tokens message is the plug-in's to fill,
 * identity included: it leaves without new metadata. */
inline int authenticated(PRESParticipant *p, void **permissions, void **secret, void **crypto,
                         void **tokens, void *, void *, void *, const PRESParticipantProperty *,
                         void *, void *, const PRESParticipantSecurityAttributes *,
                         const MIGRtpsGuid *)
{
    PeerSecuritySuite &s = PeerSecuritySuite::of(p);
    s.record("authorized");
    if (*permissions == nullptr) *permissions = s.issue("permissions");
    if (*secret == nullptr) *secret = s.issue("secret");
    if (*crypto == nullptr) *crypto = s.issue("crypto");
    /* what this participant's whole messages are keyed by */
    s.setKey(p->security.cryptoHandle, keyIdOf(text("participant tokens of", s)));
    if (*tokens != nullptr) return 1;
    PRESSecurityChannel *channel = PRESParticipant_getSecurityChannel(p);
    void *m =
        PRESSecurityChannel_getSample(channel, PRES_SECURITY_SERVICE_PARTICIPANT_CRYPTO, nullptr);
    if (m == nullptr ||
        !PRESSecurityChannel_generateSampleMetaData(
            channel, PRES_SECURITY_SERVICE_PARTICIPANT_CRYPTO, m, nullptr) ||
        !genericMessage_setText(m, text("participant tokens of", s).c_str())) {
        s.surprise("authorized could not fill the participant tokens");
        if (m != nullptr) {
            PRESSecurityChannel_returnSample(channel, m, PRES_SECURITY_SERVICE_PARTICIPANT_CRYPTO);
        }
        return 0;
    }
    *tokens = m;
    return 1;
}

/* Records the tokens message set for remoteCrypto, a handle of kind that
 * must be out (what names the tokens in the surprise otherwise). */
inline int setTokens(PRESParticipant *p, void *remoteCrypto, const void *message,
                     const char *kind, const char *what)
{
    PeerSecuritySuite &s = PeerSecuritySuite::of(p);
    s.record(std::string("set ") + genericMessage_text(message));
    if (!s.isLive(remoteCrypto, kind)) {
        s.surprise(std::string(what) + " tokens for a crypto handle not out");
        return 0;
    }
    return 1;
}

inline int setParticipantTokens(PRESParticipant *p, void *, void *remoteCrypto, const void *message)
{
    if (!setTokens(p, remoteCrypto, message, "crypto", "participant")) return 0;
    PeerSecuritySuite::of(p).setKey(remoteCrypto, keyIdOf(genericMessage_text(message)));
    return 1;
}

inline void *registerLocalEndpoint(PRESParticipant *p, void *, const PRESPropertyQosPolicy *)
{
    PeerSecuritySuite &s = PeerSecuritySuite::of(p);
    s.record("register local endpoint");
    return s.issue("endpoint");
}

inline void *registerMatchedRemote(PRESParticipant *p, void *, void *remoteParticipantCrypto,
                                   void *, int32_t endpointClass)
{
    PeerSecuritySuite &s = PeerSecuritySuite::of(p);
    s.record(endpointClass == PRES_SECURITY_ENDPOINT_CLASS_WRITER ? "register remote writer"
                                                                  : "register remote reader");
    /* the peer's own handle, or this participant's for its own endpoints */
    if (remoteParticipantCrypto != p->security.cryptoHandle &&
        !s.isLive(remoteParticipantCrypto, "crypto")) {
        s.surprise("a remote endpoint registered without its participant's crypto handle");
        return nullptr;
    }
    return s.issue("endpoint");
}

inline int createEndpointTokens(PRESParticipant *p, void *message, void *localCrypto, void *,
                                const MIGRtpsGuid *from, const MIGRtpsGuid *to)
{
    PeerSecuritySuite &s = PeerSecuritySuite::of(p);
    const bool writer = (from->objectId & 0x3fu) == 0x02u || (from->objectId & 0x3fu) == 0x03u;
    s.record(writer ? "create writer tokens" : "create reader tokens");
    /* the plug-in names the endpoints the tokens go between */
    GenericMessageHeader h = genericMessage_header(message);
    PRESSecurityChannel_guidToNetworkOrder(h.sourceEndpoint, from);
    PRESSecurityChannel_guidToNetworkOrder(h.destinationEndpoint, to);
    genericMessage_setHeader(message, h);
    const std::string tokens = text(writer ? "writer tokens of" : "reader tokens of", s);
    if (!genericMessage_setText(message, tokens.c_str())) return 0;
    s.setKey(localCrypto, keyIdOf(tokens));
    return 1;
}

inline int setEndpointTokens(PRESParticipant *p, void *, void *remoteCrypto, const void *message)
{
    if (!setTokens(p, remoteCrypto, message, "endpoint", "endpoint")) return 0;
    PeerSecuritySuite::of(p).setKey(remoteCrypto, keyIdOf(genericMessage_text(message)));
    return 1;
}

inline int allow(PRESParticipant *p, const char *what)
{
    PeerSecuritySuite::of(p).record(what);
    return 1;
}

inline void log(PRESParticipant *p, int32_t level, const char *, const char *, const char *text)
{
    PeerSecuritySuite::of(p).record("log " + std::to_string(level) + " " + text);
}

}  // namespace peer_security

inline PeerSecuritySuite::PeerSecuritySuite(const std::string &name, bool initiator)
        : name_(name), initiator_(initiator)
{
    using namespace peer_security;
    record_.suite = this;
    PRESTrustPluginsForwarder &t = record_.table;
    t.returnIdentityHandle = +[](PRESParticipant *p, void *h) {
        return PeerSecuritySuite::of(p).release(h, "identity");
    };
    t.returnPermissionsHandle = +[](PRESParticipant *p, void *h) {
        return PeerSecuritySuite::of(p).release(h, "permissions");
    };
    t.unregisterParticipant =
        +[](PRESParticipant *p, void *h) { return PeerSecuritySuite::of(p).release(h, "crypto"); };
    setSlot(
        &t, PRES_TRUST_SLOT_RETURN_SHARED_SECRET_HANDLE,
        +[](PRESParticipant *p, void *h) { return PeerSecuritySuite::of(p).release(h, "secret"); });
    setSlot(
        &t, PRES_TRUST_SLOT_RETURN_HANDSHAKE_HANDLE, +[](PRESParticipant *p, void *h) {
            return PeerSecuritySuite::of(p).release(h, "handshake");
        });
    setSlot(&t, PRES_TRUST_SLOT_GET_PRE_AUTHENTICATED_STATE, &pre);
    setSlot(&t, PRES_TRUST_SLOT_BEGIN_HANDSHAKE_REPLY, &begin);
    setSlot(&t, PRES_TRUST_SLOT_PROCESS_HANDSHAKE, &process);
    setSlot(&t, PRES_TRUST_SLOT_VERIFY_REMOTE_TRUSTED_STATE, &verify);
    setSlot(&t, PRES_TRUST_SLOT_GET_AUTHENTICATED_STATE, &authenticated);
    setSlot(&t, 25, &setParticipantTokens); /* the participant crypto tokens */
    setSlot(&t, PRES_TRUST_SLOT_LOG, &log);
    setSlot(&t, PRES_TRUST_SLOT_REGISTER_LOCAL_DATAREADER, &registerLocalEndpoint);
    setSlot(&t, PRES_TRUST_SLOT_REGISTER_LOCAL_DATAWRITER, &registerLocalEndpoint);
    setSlot(&t, PRES_TRUST_SLOT_REGISTER_MATCHED_REMOTE_ENDPOINT, &registerMatchedRemote);
    const auto unregisterEndpoint = +[](PRESParticipant *p, void *h) {
        return PeerSecuritySuite::of(p).release(h, "endpoint");
    };
    setSlot(&t, PRES_TRUST_SLOT_UNREGISTER_DATAREADER, unregisterEndpoint);
    setSlot(&t, PRES_TRUST_SLOT_UNREGISTER_DATAWRITER, unregisterEndpoint);
    setSlot(&t, PRES_TRUST_SLOT_CREATE_LOCAL_ENDPOINT_TOKENS, &createEndpointTokens);
    setSlot(&t, PRES_TRUST_SLOT_SET_REMOTE_DATAWRITER_TOKENS, &setEndpointTokens);
    setSlot(&t, PRES_TRUST_SLOT_SET_REMOTE_DATAREADER_TOKENS, &setEndpointTokens);
    setSlot(
        &t, PRES_TRUST_SLOT_CHECK_MATCH_PERMISSIONS,
        +[](PRESParticipant *p, void *, void *, int32_t) {
            return allow(p, "check match permissions");
        });
    setSlot(
        &t, PRES_TRUST_SLOT_CHECK_REMOTE_DATAREADER,
        +[](PRESParticipant *p, void *, const MIGRtpsGuid *, const void *) {
            return allow(p, "check remote reader") &&
                   !PeerSecuritySuite::of(p).refusesRemoteEndpoints();
        });
    setSlot(
        &t, PRES_TRUST_SLOT_CHECK_REMOTE_DATAWRITER,
        +[](PRESParticipant *p, void *, const MIGRtpsGuid *, const void *) {
            return allow(p, "check remote writer") &&
                   !PeerSecuritySuite::of(p).refusesRemoteEndpoints();
        });
}

inline std::vector<std::string> PeerSecuritySuite::calls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

inline bool PeerSecuritySuite::called(const std::string &call) const { return count(call) > 0; }

inline size_t PeerSecuritySuite::count(const std::string &call) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(std::count(calls_.begin(), calls_.end(), call));
}

inline std::vector<std::string> PeerSecuritySuite::live() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> kinds;
    for (const auto &e : live_) kinds.push_back(e.second);
    return kinds;
}

inline std::vector<std::string> PeerSecuritySuite::badReleases() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return badReleases_;
}

inline std::vector<std::string> PeerSecuritySuite::surprises() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return surprises_;
}

inline void PeerSecuritySuite::record(const std::string &call)
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
}

inline void PeerSecuritySuite::surprise(const std::string &what)
{
    std::lock_guard<std::mutex> lock(mutex_);
    surprises_.push_back(what);
}

inline void *PeerSecuritySuite::issue(const std::string &kind)
{
    std::lock_guard<std::mutex> lock(mutex_);
    void *h = &tokens_[next_++ % static_cast<int>(sizeof tokens_)];
    live_[h] = kind;
    return h;
}

inline int PeerSecuritySuite::release(void *handle, const std::string &kind)
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back("release " + kind);
    auto it = live_.find(handle);
    if (it == live_.end() || it->second != kind) {
        badReleases_.push_back(kind);
        return 0;
    }
    live_.erase(it);
    keys_.erase(handle);
    return 1;
}

inline void PeerSecuritySuite::setKey(void *handle, uint32_t keyId)
{
    std::lock_guard<std::mutex> lock(mutex_);
    keys_[handle] = keyId;
}

inline uint32_t PeerSecuritySuite::keyOf(void *handle) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = keys_.find(handle);
    return it != keys_.end() ? it->second : 0;
}

inline void PeerSecuritySuite::tally(const std::string &what)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++tallies_[what];
}

inline int PeerSecuritySuite::tallied(const std::string &what) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = tallies_.find(what);
    return it != tallies_.end() ? it->second : 0;
}

inline void *PeerSecuritySuite::handleOfKey(uint32_t keyId) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto &e : keys_) {
        if (e.second == keyId) return e.first;
    }
    return nullptr;
}

inline bool PeerSecuritySuite::isLive(void *handle, const std::string &kind) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = live_.find(handle);
    return it != live_.end() && it->second == kind;
}

#endif
