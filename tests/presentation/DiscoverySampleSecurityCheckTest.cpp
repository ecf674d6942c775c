/* The checks of received participant announcements against the peer's
 * record, in their order, on a real participant with asserted peers: the
 * repeat rule, stateless discovery, the states that skip the checks, the
 * nonce, the unsigned epoch comparison, and the signed data handed to the
 * verification (golden octets, with and without hash). The verification
 * itself is replaced here by a recorder with a scripted answer. */
#include "presentation/DiscoverySampleSecurityCheck.h"
#include "presentation/RemoteParticipantAssert.h"

#include "presentation/ParticipantImpl.h"

#include "RemoteParticipantTestSupport.h"
#include "SecurityTestSupport.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The recorder at the end of this file writes these four and the tests read them. g_verifyAnswer
// goes the other way: a test sets it before the call, and the recorder returns it unchanged.
int g_verifyCalls = 0;
int g_verifyAnswer = 1;
std::string g_verifiedData;   /* hex of the data handed over */
std::string g_verifiedSignature;

// Two lower-case digits per octet, so the three octets of "sig" give "736967". The length is
// passed in, so a zero octet in the data does not end the text early.
std::string hexOf(const char *octets, uint32_t n)
{
    std::string out;
    // Two digits and the terminating NUL that snprintf writes.
    char two[3];
    for (uint32_t i = 0; i < n; ++i) {
        // The cast keeps an octet such as 0x99 from being sign-extended where char is signed; it
        // would then print as ffffff99 and be cut to "ff".
        std::snprintf(two, sizeof two, "%02x", static_cast<uint8_t>(octets[i]));
        out += two;
    }
    return out;
}

// Every octet of the epoch and the nonce is different, so swapped or misplaced octets show up in
// the golden strings.
constexpr uint64_t kEpoch = 0x1122334455667788ull;
constexpr uint32_t kNonce = 0x99aabbccu;

// Each test starts with two peers: one asserted with a hash and a signature, so its nonce and
// epoch are on record, and one asserted with neither.
class DiscoverySampleSecurityCheckTest : public ParticipantFixture {
protected:
    void SetUp() override
    {
        ParticipantFixture::SetUp();
        // Must come before the assertPeer calls, which work on the participant.
        createParticipant();
        g_verifyCalls = 0;
        g_verifyAnswer = 1;
        g_verifiedData.clear();
        hash.kind = JIX_OSAPI_HASH_KIND_MD5;
        hash.length = 16;
        // Octets a0 to af. A test that must get past the repeat rule changes one octet of a copy.
        for (int i = 0; i < 16; ++i) hash.value[i] = static_cast<uint8_t>(0xa0 + i);
        const PRESParticipantDiscoverySampleSignature signed_ = {kEpoch, kNonce};
        assertPeer(signedPeer, &hash, &signed_);
        assertPeer(unsignedPeer, nullptr, nullptr);
        // The mask is global to the process: it is saved before the warning bit is added, and
        // TearDown puts it back so that later tests do not inherit the change.
        savedMask = PRESLog_g_instrumentationMask;
        PRESLog_g_instrumentationMask |= JIX_LOG_BIT_WARN;
    }
    void TearDown() override
    {
        PRESLog_g_instrumentationMask = savedMask;
        ParticipantFixture::TearDown();
    }
    // h and s may be NULL, for an announcement without hash or signature. Calling it again for the
    // same prefix plays a further announcement of that peer. ASSERT_EQ leaves only this helper on
    // failure, so the calling test goes on.
    void assertPeer(const MIGRtpsGuid &prefix, const JIXOsapiHash *h,
                    const PRESParticipantDiscoverySampleSignature *s)
    {
        PRESParticipantProperty out = PRESParticipantProperty_default();
        int reason = 0;
        ASSERT_EQ(1, PRESParticipant_assertRemoteParticipantI(participant, &reason, &out, nullptr,
                                                              nullptr, h, s, &a.property, &prefix,
                                                              &a.property, worker));
    }
    /* Sets the record's primary state, stored epoch and liveliness stamp. */
    void setRecord(const MIGRtpsGuid &prefix, int32_t state, uint64_t epoch)
    {
        // Writing the state directly spares the tests a real authentication. The nonce is left
        // alone: it stays the one learnt through assertPeer, and the cases count on that.
        SecurityTestSupport_changeRemoteParticipant(participant, prefix, worker,
                                                    [&](PRESRemoteParticipantRW *rw) {
                                                        rw->primarySecurity.state = state;
                                                        rw->discoverySampleSignatureData = epoch;
                                                        // A zero stamp makes a later refresh visible as any
                                                        // non-zero value.
                                                        rw->autoLivelinessTs = {0, 0};
                                                    });
    }
    JIXNtpTime livelinessOf(const MIGRtpsGuid &prefix)
    {
        // Differs from the zero stamp of setRecord, so a record that was never reached does not
        // pass for an untouched one.
        JIXNtpTime t = {-1, 0};
        SecurityTestSupport_changeRemoteParticipant(
            participant, prefix, worker,
            [&](PRESRemoteParticipantRW *rw) { t = rw->autoLivelinessTs; });
        return t;
    }

    Announcement a;
    JIXOsapiHash hash = {};
    const MIGRtpsGuid signedPeer = {0x51, 0x52, 0x53, 0x1c1};
    const MIGRtpsGuid unsignedPeer = {0x61, 0x62, 0x63, 0x1c1};
    int savedMask = 0;
};

// A row is built so that the check it names decides the answer. In "a repeat", for example, the
// nonce and epoch are 0 and the verification would answer 0, yet 1 is expected, because the
// matching hash settles it first.
TEST_F(DiscoverySampleSecurityCheckTest, ChecksRunInOrder)
{
    char sig[] = "sig";
    JIXOsapiHash other = hash;
    // Inverting the octet (a0 becomes 5f) guarantees a hash unlike the stored one, so the repeat
    // rule does not apply.
    other.value[0] ^= 0xff;
    // A hash that is there as a pointer but has length 0, unlike the 16 of the stored one.
    JIXOsapiHash noHash = {};
    struct Case {
        const char *name;
        const MIGRtpsGuid *peer; /* NULL: an unknown one */
        int32_t state;
        // Compared unsigned with the received epoch: stored 0x8000000000000000 against received 1
        // is an older epoch and refused, while a signed comparison would see a negative stored
        // value and let it pass. An equal epoch is accepted.
        uint64_t storedEpoch;
        int stateless;
        // When false, NULL is passed for the signature, and the row's epoch and nonce are not
        // used.
        bool signedSample;
        uint64_t epoch;
        uint32_t nonce;
        // The repeat rule holds only for status 0: with stateless discovery the same hash is
        // answered 0 unverified at status 0, but goes on to the verification at status 1.
        uint32_t status;
        const JIXOsapiHash *hash;
        // Often the opposite of the expected answer where no verification is due, so that an
        // unwanted call would also change the result.
        int verifyAnswer;
        int answer;
        int verifies;
        const char *line; /* "" none expected */
    } const cases[] = {
        {"an unknown peer", nullptr, 7, kEpoch, 0, true, 0, 0, 0, &other, 1, 1, 0, ""},
        {"a repeat", &signedPeer, 7, kEpoch, 0, true, 0, 0, 0, &hash, 0, 1, 0, ""},
        {"a repeat with stateless discovery", &signedPeer, 7, kEpoch, 1, true, 0, 0, 0, &hash,
         1, 0, 0, ""},
        {"stateless while requesting", &signedPeer, 2, kEpoch, 1, true, kEpoch, kNonce, 0,
         &other, 1, 0, 0, "authentication is in progress, ignoring discovery update"},
        {"requesting without stateless discovery", &signedPeer, 2, kEpoch, 0, false, 0, 1, 0,
         &other, 1, 1, 0, ""},
        {"accepted without authentication", &signedPeer, 5, kEpoch, 0, true, 0, 1, 0, &other,
         0, 1, 0, ""},
        {"no signature from a peer that signed", &signedPeer, 7, kEpoch, 0, false, 0, 0, 0,
         &other, 1, 0, 0, "received empty participant discovery sample signature"},
        {"no signature from a peer that never signed", &unsignedPeer, 4, 0, 0, false, 0, 0, 0,
         &other, 1, 1, 0, ""},
        {"another nonce", &signedPeer, 4, kEpoch, 0, true, kEpoch, kNonce + 1, 0, &other, 1, 0,
         0, "invalid nonce"},
        {"an older epoch", &signedPeer, 7, kEpoch, 0, true, kEpoch - 1, kNonce, 0, &other, 1, 0,
         0, "invalid epoch"},
        {"an older epoch past the sign bit", &signedPeer, 7, 0x8000000000000000ull, 0, true, 1,
         kNonce, 0, &other, 1, 0, 0, "invalid epoch"},
        {"a verified signature", &signedPeer, 7, kEpoch, 0, true, kEpoch, kNonce, 0, &other, 1,
         1, 1, ""},
        {"a signature that fails", &signedPeer, 4, kEpoch, 0, true, kEpoch + 1, kNonce, 2,
         &other, 0, 0, 1, "verify signed discovery sample failed"},
        {"a disposal repeating the hash is checked", &signedPeer, 7, kEpoch, 1, true, kEpoch,
         kNonce, 1, &hash, 1, 1, 1, ""},
        {"without hash", &signedPeer, 7, kEpoch, 0, true, kEpoch, kNonce, 0, &noHash, 1, 1, 1,
         ""},
    };
    // Never asserted, so the participant has no record for it.
    const MIGRtpsGuid stranger = {0x71, 0x72, 0x73, 0x1c1};
    for (const Case &c : cases) {
        // Rows share the two records, so state, epoch and stamp are set afresh for each one.
        if (c.peer != nullptr) setRecord(*c.peer, c.state, c.storedEpoch);
        participant->participantDiscoveryStateless = c.stateless;
        g_verifyCalls = 0;
        g_verifyAnswer = c.verifyAnswer;
        PRESParticipantDiscoverySignatureInfo info = {c.epoch, c.nonce, {3, sig}};
        LogCapture log;
        EXPECT_EQ(c.answer, PRESParticipant_verifyRemoteParticipantDiscoverySampleSignatureI(
                                participant, c.peer != nullptr ? c.peer : &stranger,
                                c.signedSample ? &info : nullptr, c.status, c.hash, worker))
            << c.name;
        EXPECT_EQ(c.verifies, g_verifyCalls) << c.name;
        if (*c.line != '\0') {
            EXPECT_TRUE(log.contains(c.line)) << c.name << "\n" << log.text();
        }
        // Looked at only when the verification ran; otherwise the string still holds an earlier
        // row's signature.
        if (c.verifies) {
            EXPECT_EQ("736967", g_verifiedSignature) << c.name;
        }
    }
    participant->participantDiscoveryStateless = 0;
}

TEST_F(DiscoverySampleSecurityCheckTest, ARepeatWithStatelessDiscoveryOnlyRefreshesLiveliness)
{
    setRecord(signedPeer, 7, kEpoch);
    participant->participantDiscoveryStateless = 1;
    // With no signature at all, a peer in state 7 that had signed before would be refused with a
    // logged line if the hash differed. Here the repeat rule answers before that check, in both
    // halves of the test.
    EXPECT_EQ(0, PRESParticipant_verifyRemoteParticipantDiscoverySampleSignatureI(
                     participant, &signedPeer, nullptr, 0, &hash, worker));
    const JIXNtpTime t = livelinessOf(signedPeer);
    EXPECT_TRUE(t.sec != 0 || t.frac != 0) << "the stamp was refreshed";
    // Zeroes the stamp that the first half refreshed, or the second half could not tell that
    // nothing was written.
    setRecord(signedPeer, 7, kEpoch);
    participant->participantDiscoveryStateless = 0;
    EXPECT_EQ(1, PRESParticipant_verifyRemoteParticipantDiscoverySampleSignatureI(
                     participant, &signedPeer, nullptr, 0, &hash, worker));
    const JIXNtpTime untouched = livelinessOf(signedPeer);
    EXPECT_TRUE(untouched.sec == 0 && untouched.frac == 0) << "without it nothing changes";
}

/* A peer first heard from unsigned (a relayed announcement, one that
 * came before its signed ones) learns the nonce from its first signed
 * announcement while it is not yet authenticated; once authenticated, the
 * nonce it authenticated with stays. */
TEST_F(DiscoverySampleSecurityCheckTest, TheNonceIsLearntUntilThePeerIsAuthenticated)
{
    char sig[] = "sig";
    JIXOsapiHash other = hash;
    other.value[0] ^= 0xff;
    const PRESParticipantDiscoverySampleSignature signed_ = {kEpoch, kNonce};
    // SetUp asserted this peer without a signature; this second announcement is where kNonce is
    // learnt.
    assertPeer(unsignedPeer, &hash, &signed_);
    // Only after the nonce is learnt does the peer become authenticated; the order is what the
    // test is about.
    setRecord(unsignedPeer, 7, kEpoch);
    PRESParticipantDiscoverySignatureInfo info = {kEpoch, kNonce, {3, sig}};
    LogCapture log;
    EXPECT_EQ(1, PRESParticipant_verifyRemoteParticipantDiscoverySampleSignatureI(
                     participant, &unsignedPeer, &info, 0, &other, worker))
        << log.text();
    // Reaching the verification shows that the nonce and epoch comparisons passed.
    EXPECT_EQ(1, g_verifyCalls);
    EXPECT_FALSE(log.contains("invalid nonce")) << log.text();

    const PRESParticipantDiscoverySampleSignature another = {kEpoch + 1, kNonce + 1};
    // Now in state 7, the peer must not take over kNonce + 1. If it did, info, which still carries
    // kNonce, would be refused before the verification.
    assertPeer(unsignedPeer, &hash, &another);
    // Puts the stored epoch back to kEpoch, so that info's epoch cannot count as older and only
    // the nonce is under test.
    setRecord(unsignedPeer, 7, kEpoch);
    g_verifyCalls = 0;
    EXPECT_EQ(1, PRESParticipant_verifyRemoteParticipantDiscoverySampleSignatureI(
                     participant, &unsignedPeer, &info, 0, &other, worker))
        << "an authenticated peer keeps its nonce\n"
        << log.text();
    EXPECT_EQ(1, g_verifyCalls);
}

// The layout is 8 octets of epoch, 4 of nonce, 4 of status, then the 16 of the hash: 32 octets, or
// 16 when no hash is given.
TEST_F(DiscoverySampleSecurityCheckTest, TheSignedDataIsBigEndianWithTheHashWhenValid)
{
    char sig[] = "s";
    JIXOsapiHash other = hash;
    // Changes the last octet from af to 00, which avoids the repeat rule and shows that a trailing
    // zero octet is still signed.
    other.value[15] = 0x00;
    struct Case {
        const JIXOsapiHash *hash;
        uint32_t status;
        const char *golden;
    } const cases[] = {
        {&other, 0,
         "1122334455667788" "99aabbcc" "00000000" "a0a1a2a3a4a5a6a7a8a9aaabacadae00"},
        {&other, 3,
         "1122334455667788" "99aabbcc" "00000003" "a0a1a2a3a4a5a6a7a8a9aaabacadae00"},
        {nullptr, 0, "1122334455667788" "99aabbcc" "00000000"},
    };
    for (const Case &c : cases) {
        setRecord(signedPeer, 7, kEpoch);
        PRESParticipantDiscoverySignatureInfo info = {kEpoch, kNonce, {1, sig}};
        // Cleared so that a call which never reaches the verification compares an empty string,
        // not the previous row's data.
        g_verifiedData.clear();
        EXPECT_EQ(1, PRESParticipant_verifyRemoteParticipantDiscoverySampleSignatureI(
                         participant, &signedPeer, &info, c.status, c.hash, worker));
        EXPECT_EQ(c.golden, g_verifiedData);
    }
}

// States 4 and 7 pass the verification's answer through. In 0, 2, 5 and 6 the result is 1 with no
// call made, though the scripted answer is 0.
TEST_F(DiscoverySampleSecurityCheckTest, SignedDataIsVerifiedOnlyForAuthenticatedPeers)
{
    char octets[] = "data";
    char sig[] = "sg";
    const REDABuffer data = {4, octets};
    const REDABuffer signature = {2, sig};
    struct Case {
        int32_t state;
        int answer;
        int result;
        int verifies;
    } const cases[] = {{0, 0, 1, 0}, {2, 0, 1, 0}, {5, 0, 1, 0}, {6, 0, 1, 0},
                       {4, 1, 1, 1}, {7, 1, 1, 1}, {4, 0, 0, 1}, {7, 0, 0, 1}};
    for (const Case &c : cases) {
        setRecord(signedPeer, c.state, kEpoch);
        g_verifyCalls = 0;
        g_verifyAnswer = c.answer;
        LogCapture log;
        EXPECT_EQ(c.result, PRESParticipant_verifyRemoteParticipantSignedDataI(
                                participant, &signedPeer, &data, &signature, worker))
            << c.state << " " << c.answer;
        EXPECT_EQ(c.verifies, g_verifyCalls) << c.state;
        // Tests both directions: the line must be there when the result is 0 and absent when it is
        // 1.
        EXPECT_EQ(c.result == 0, log.contains("!verify signed data")) << log.text();
        if (c.verifies) {
            EXPECT_EQ("64617461", g_verifiedData);
        }
    }
    // An unknown peer fails here, whereas the announcement check answers 1 for one.
    const MIGRtpsGuid stranger = {0x71, 0x72, 0x73, 0x1c1};
    LogCapture log;
    EXPECT_EQ(0, PRESParticipant_verifyRemoteParticipantSignedDataI(participant, &stranger, &data,
                                                                    &signature, worker));
    EXPECT_TRUE(log.contains("!goto key remoteParticipant")) << log.text();
}

}  // namespace

/* The verification, recorded with a scripted answer. */
int PRESParticipant_verifySignedDataWithRemoteSecurity(PRESParticipant *,
                                                       PRESRemoteParticipantSecurity *,
                                                       const MIGRtpsGuid *, const REDABuffer *data,
                                                       const REDABuffer *signature, REDAWorker *)
{
    // Defined outside the unnamed namespace, so it has external linkage and the code under test
    // links to it.
    ++g_verifyCalls;
    // Kept as text of its own, because the caller's buffers need not outlive the call.
    g_verifiedData = hexOf(data->pointer, data->length);
    g_verifiedSignature = hexOf(signature->pointer, signature->length);
    return g_verifyAnswer;
}
