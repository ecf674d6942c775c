/* Signed participant announcements end to end: two participants in one
 * process over UDPv4 on 127.0.0.1, each with authentication on (letting
 * unauthenticated peers in, so no handshake is needed to know the other)
 * and the manager verifying announcements. Each side's announcer signs
 * through its own security suite (a keyed transform of the signed data),
 * each detector keeps signature and hash, and the presentation participant
 * stores the peer's nonce, epoch and hash with its record. Once a side
 * takes its peer as authenticated (the state the handshake would leave,
 * set here), a repeated announcement refreshes the peer's liveliness
 * without a verification, a changed one is verified, and one whose
 * signature the peer's suite spoiled is refused with its log line.
 * Threads: the test's, and both sides' facades. */
#include "TwoParticipantDiscoveryFixture.h"

#include "presentation/DiscoverySampleSecurityCheck.h"
#include "presentation/ParticipantSecurity.h"
#include "presentation/RemoteParticipantSecurity.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

namespace {

using twodiscovery::Side;
using twodiscovery::within;

/* A security suite that signs by a keyed transform of the data: the
 * signature is the data with every octet XOR the suite's key, then the
 * key. Any suite verifies a signature by the key it ends with. */
class SigningSuite {
public:
    explicit SigningSuite(uint8_t key) : key_(key)
    {
        record_.suite = this;
        PRESTrustPluginsForwarder &t = record_.table;
        t.returnIdentityHandle = +[](PRESParticipant *, void *) { return 1; };
        t.returnIdentityToken = +[](PRESParticipant *, void *) { return 1; };
        t.returnPermissionsHandle = +[](PRESParticipant *, void *) { return 1; };
        t.returnPermissionsToken = +[](PRESParticipant *, void *) { return 1; };
        t.unregisterParticipant = +[](PRESParticipant *, void *) { return 1; };
        set(
            PRES_TRUST_SLOT_LOG,
            +[](PRESParticipant *, int32_t, const char *, const char *, const char *) {});
        set(
            PRES_TRUST_SLOT_PRIVATE_SIGN,
            +[](PRESParticipant *p, REDABuffer *signature, const REDABuffer *data) {
                return of(p).sign(signature, data);
            });
        set(
            PRES_TRUST_SLOT_VERIFY_PRIVATE_SIGNATURE,
            +[](PRESParticipant *p, const REDABuffer *data, const REDABuffer *signature, void *) {
                return of(p).verify(data, signature);
            });
    }
    const PRESTrustPluginsForwarder *forwarder() const { return &record_.table; }

    /* Whether the signatures made from now on are spoiled (one octet
     * flipped). */
    void spoil(bool on) { spoiled_.store(on); }
    int signatures() const { return signatures_.load(); }
    int verifications() const { return verifications_.load(); }
    int refusals() const { return refusals_.load(); }

private:
    struct Record {
        PRESTrustPluginsForwarder table;
        SigningSuite *suite;
    };
    static SigningSuite &of(PRESParticipant *p)
    {
        return *reinterpret_cast<const Record *>(p->security.forwarder)->suite;
    }
    template <typename F>
    void set(int slot, F f)
    {
        record_.table.slots[slot - PRES_TRUST_FORWARDER_FIRST_UNTYPED_SLOT] =
            reinterpret_cast<PRESTrustForwardSlot>(f);
    }
    int sign(REDABuffer *signature, const REDABuffer *data)
    {
        if (data->length + 1 > signature->length) return 0;
        for (int32_t i = 0; i < data->length; ++i) {
            signature->pointer[i] = static_cast<char>(data->pointer[i] ^ key_);
        }
        signature->pointer[data->length] = static_cast<char>(key_);
        if (spoiled_.load()) signature->pointer[0] = static_cast<char>(signature->pointer[0] ^ 1);
        signature->length = data->length + 1;
        signatures_.fetch_add(1);
        return 1;
    }
    int verify(const REDABuffer *data, const REDABuffer *signature)
    {
        verifications_.fetch_add(1);
        bool ok = signature->length == data->length + 1;
        const uint8_t key = ok ? static_cast<uint8_t>(signature->pointer[data->length]) : 0;
        for (int32_t i = 0; ok && i < data->length; ++i) {
            ok = static_cast<uint8_t>(signature->pointer[i] ^ key) ==
                 static_cast<uint8_t>(data->pointer[i]);
        }
        if (!ok) refusals_.fetch_add(1);
        return ok ? 1 : 0;
    }

    Record record_ = {};
    uint8_t key_;
    std::atomic<bool> spoiled_{false};
    std::atomic<int> signatures_{0};
    std::atomic<int> verifications_{0};
    std::atomic<int> refusals_{0};
};

/* What a side's record of its peer holds of the peer's announcements. */
struct PeerRecord {
    bool found = false;
    uint32_t signedNonce = 0;    /* discoverySampleSigned */
    uint64_t signatureEpoch = 0; /* discoverySampleSignatureData */
    JIXOsapiHash lastHash = {};  /* lastDiscoverySampleHash */
    JIXNtpTime liveliness = {0, 0};
    int32_t defaultUnicastCount = 0; /* the peer's default unicast locators */
};

/* A side with authentication on through its own signing suite. */
class SigningSide : public Side {
public:
    SigningSide(const MIGRtpsGuid &guid, uint8_t key) : Side(guid), suite(key)
    {
        security.forwarder = suite.forwarder();
        security.identityHandle = &handles[0];
        security.permissionsHandle = &handles[1];
        security.cryptoHandle = &handles[2];
        security.unauthenticatedParticipantsAllowed = 1;
        participantSecurity = &security;
    }
    void adjustParticipantProperty(PRESParticipantProperty *q) override { q->securityEnabled = 1; }
    using DiscoveryAssembly::manager;

    PeerRecord recordOf(const MIGRtpsGuid &prefix, bool authenticate = false)
    {
        PeerRecord r;
        REDACursor *c = PRESTest_startCursor(participant->remoteParticipantCursorPerWorker,
                                             "remoteParticipant", worker);
        if (c == nullptr) return r;
        const uint32_t key[3] = {prefix.hostId, prefix.appId, prefix.instanceId};
        if (REDACursor_gotoKeyEqual(c, nullptr, key)) {
            const auto *ro =
                static_cast<const PRESRemoteParticipantRO *>(REDACursor_getReadOnlyAreaFnc(c));
            auto *rw =
                static_cast<PRESRemoteParticipantRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
            if (ro != nullptr && rw != nullptr) {
                r.found = true;
                r.signedNonce = ro->discoverySampleSigned;
                r.signatureEpoch = rw->discoverySampleSignatureData;
                r.lastHash = rw->lastDiscoverySampleHash;
                r.liveliness = rw->autoLivelinessTs;
                r.defaultUnicastCount = rw->defaultUnicastLocators.count;
                /* what the handshake would leave: the peer authenticated,
                 * its identity known */
                if (authenticate) {
                    rw->primarySecurity.state = PRES_SECURITY_STATE_AUTHORIZED;
                    rw->primarySecurity.remoteIdentityHandle = &handles[3];
                }
            }
            if (rw != nullptr) REDACursor_finishReadWriteArea(c);
        }
        REDACursor_finish(c);
        return r;
    }

    SigningSuite suite;
    PRESParticipantSecurity security = {};
    char handles[4] = {};
};

class TwoParticipantSignedDiscoveryTest : public twodiscovery::TwoParticipantDiscoveryFixture {
protected:
    Side *makeSide(const MIGRtpsGuid &guid) override
    {
        /* each side its own key: a signature tells who made it */
        return new SigningSide(guid, guid.appId & 1 ? 0x5a : 0xa5);
    }
    SigningSide *signingA() { return static_cast<SigningSide *>(a); }
    SigningSide *signingB() { return static_cast<SigningSide *>(b); }
};

TEST_F(TwoParticipantSignedDiscoveryTest, EachSideKeepsThePeersSignedAnnouncementInItsRecord)
{
    SigningSide *sa = signingA(), *sb = signingB();
    ASSERT_EQ(1, sa->manager->_verifyParticipantDiscoverySampleSignature);
    ASSERT_EQ(1, sb->spdp->announcerProperty.sampleSignature);
    ASSERT_EQ(1, sb->spdp->detectorProperty.sampleSignature);
    sa->enable();
    sb->enable();
    ASSERT_TRUE(bothFound(5000));
    for (SigningSide *s : {sa, sb}) {
        SigningSide *peer = s == sa ? sb : sa;
        SCOPED_TRACE(s == sa ? "a's record of b" : "b's record of a");
        PeerRecord r;
        /* a record made by an announcement taken before the peer's
         * signature settled is filled by the next one */
        EXPECT_TRUE(within(3000, [&] {
            r = s->recordOf(twodiscovery::prefixOf(peer));
            return r.found && r.signatureEpoch != 0;
        }));
        EXPECT_NE(0u, r.signedNonce);
        EXPECT_EQ(PRESParticipant_getSessionNonce(peer->participant), r.signedNonce);
        EXPECT_EQ(16, r.lastHash.length);
        EXPECT_NE(0, r.lastHash.kind & JIX_OSAPI_HASH_KIND_MD5);
        EXPECT_GT(peer->suite.signatures(), 0);
    }
}

TEST_F(TwoParticipantSignedDiscoveryTest, AnAuthenticatedPeersAnnouncementsAreVerified)
{
    SigningSide *sa = signingA(), *sb = signingB();
    LogCapture log;
    sa->enable();
    sb->enable();
    ASSERT_TRUE(bothFound(5000));
    const MIGRtpsGuid peer = twodiscovery::prefixOf(sb);
    ASSERT_TRUE(within(3000, [&] { return sa->recordOf(peer).signatureEpoch != 0; }));
    const PeerRecord before = sa->recordOf(peer, true);
    ASSERT_TRUE(before.found);
    const int verified = sa->suite.verifications();

    /* b's periodic announcements repeat the last one: each refreshes b's
     * liveliness, none is verified again */
    EXPECT_TRUE(within(3000, [&] {
        return JIXNtpTime_compare(sa->recordOf(peer).liveliness, before.liveliness) > 0;
    }));
    EXPECT_EQ(verified, sa->suite.verifications());

    /* a changed announcement (one more default unicast locator) is
     * verified and taken */
    PRESParticipantProperty q = PRESParticipantProperty_default();
    ASSERT_TRUE(PRESParticipant_getProperty(sb->participant, &q, sb->worker));
    ASSERT_EQ(1, before.defaultUnicastCount);
    q.defaultUnicastLocators.count = 2;
    q.defaultUnicastLocators.locators[1] = twodiscovery::loopbackAt(sb->own.port + 1);
    sb->change(q);
    EXPECT_TRUE(within(3000, [&] { return sa->recordOf(peer).defaultUnicastCount == 2; }))
        << log.text();
    EXPECT_GT(sa->suite.verifications(), verified);
    EXPECT_EQ(0, sa->suite.refusals());
    EXPECT_GT(sa->recordOf(peer).signatureEpoch, before.signatureEpoch);

    /* one whose signature b's suite spoiled is refused */
    sb->suite.spoil(true);
    q.defaultUnicastLocators.count = 3;
    q.defaultUnicastLocators.locators[2] = twodiscovery::loopbackAt(sb->own.port + 2);
    sb->change(q);
    EXPECT_TRUE(within(3000, [&] { return sa->suite.refusals() > 0; })) << log.text();
    EXPECT_TRUE(log.contains("verify signed discovery sample failed")) << log.text();
    EXPECT_EQ(2, sa->recordOf(peer).defaultUnicastCount);
}

}  // namespace
