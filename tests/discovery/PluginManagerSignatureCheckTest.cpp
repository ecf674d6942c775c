/* The participant handle's announcement signature check on a real secure
 * participant with the manager verifying signatures: a peer that signed
 * its first announcement and is authorized, whose later announcements
 * come with the reader's signature record and sample hash. The security
 * suite's verification (slot 14) accepts only the signature "good" and
 * records the data it was asked to verify, so the status word a disposal
 * or an unregistration is signed with shows. */
#include "discovery/PluginManager.h"

#include "presentation/DiscoverySampleSecurityCheck.h"
#include "presentation/PsReaderQueue.h"
#include "presentation/RemoteParticipantAssert.h"
#include "presentation/RemoteParticipantRecord.h"
#include "presentation/RemoteParticipantSecurity.h"

#include "PluginManagerTestSupport.h"
#include "presentation/PresentationStandIns.h"
#include "presentation/SecurityTestSupport.h"
#include "support/Hex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Each byte of the epoch and the nonce is different, so the hex text of the signed data also
// proves their byte order: the most significant byte comes first.
constexpr uint64_t kEpoch = 0x0102030405060708ull;
constexpr uint32_t kNonce = 0x0a0b0c0du;

// The verification function is installed as a plain function pointer, so it leaves its findings in
// these globals. They persist between calls, and a test has to reset them before the call it wants
// to measure.
int g_verifications = 0;
std::string g_verifiedData; /* hex of the data handed to the suite */

// The call is counted and its data kept before the signature is judged, so a refused signature
// leaves the same trace as an accepted one. "evil" also has four bytes and fails on its content,
// not on its length.
int verifyPrivateSignature(PRESParticipant *, const REDABuffer *data, const REDABuffer *signature,
                           void *)
{
    ++g_verifications;
    g_verifiedData = jixtest::hex(data->pointer, static_cast<size_t>(data->length));
    return signature->length == 4 && std::memcmp(signature->pointer, "good", 4) == 0;
}

// The fixture puts its own function into a forwarder table that is global, and it edits the peer's
// security state by hand. Both changes have to be undone in TearDown, in a fixed order, before the
// base fixture takes the rest apart.
class PluginManagerSignatureCheckTest : public PluginManagerFixture {
protected:
    void SetUp() override
    {
        PluginManagerFixture::SetUp();
        // The slots array begins at the first untyped slot, so the slot number has to be reduced
        // by that slot's number to give the index.
        slot = &g_trustForwarder.table.slots[PRES_TRUST_SLOT_VERIFY_PRIVATE_SIGNATURE -
                                             PRES_TRUST_FORWARDER_FIRST_UNTYPED_SLOT];
        // The former entry is kept because the table outlives this fixture; without it the next
        // test would run with this file's verification.
        savedSlot = *slot;
        *slot = reinterpret_cast<PRESTrustForwardSlot>(&verifyPrivateSignature);
        createParticipant(true);
        ASSERT_NE(nullptr, createManager(ownProperty()));
        // The tests depend on a manager that verifies. If creation left the setting off, answers
        // of 1 would say nothing about signatures.
        ASSERT_EQ(1, manager->_verifyParticipantDiscoverySampleSignature);
        pdp = addPdp("pdp");
        ASSERT_NE(nullptr, pdp);
        /* the peer's first announcement came signed with kNonce */
        PRESParticipantProperty property = PRESParticipantProperty_default();
        property.vendorId = MIG_RTPS_VENDOR_ID;
        property.participantLivelinessLeaseDuration = {100, 0};
        PRESParticipantProperty out = PRESParticipantProperty_default();
        const PRESParticipantDiscoverySampleSignature first = {kEpoch, kNonce};
        int reason = PRES_RETCODE_OK;
        // Authentication may still be pending when the peer is asserted, which is as good as
        // success here, since the authorized state is written into the record next.
        PRESParticipant_assertRemoteParticipantI(participant, &reason, &out, nullptr, nullptr,
                                                 nullptr, &first, &property, &peer, &property,
                                                 worker);
        ASSERT_TRUE(reason == PRES_RETCODE_OK || reason == PRES_RETCODE_AUTHENTICATION_PENDING)
            << reason;
        /* ... and it is authorized now */
        SecurityTestSupport_changeRemoteParticipant(
            participant, peer, worker, [&](PRESRemoteParticipantRW *rw) {
                // The whole security state is saved before it is altered, so TearDown can put it
                // back in one assignment.
                saved = rw->primarySecurity;
                rw->primarySecurity.state = PRES_SECURITY_STATE_AUTHORIZED;
                // The handle is the address of a plain int. It only has to be non-null while the
                // test runs, and it must be gone before the record is released.
                rw->primarySecurity.remoteIdentityHandle = &identity;
                rw->discoverySampleSignatureData = kEpoch;
            });
    }
    void TearDown() override
    {
        // Nothing is restored when SetUp ended before it replaced the slot. The peer's state is
        // put back first, while the manager and the participant still exist.
        if (participant != nullptr && slot != nullptr && *slot != savedSlot) {
            /* the suite never issued the handle: the record lets it go as
             * it was */
            SecurityTestSupport_changeRemoteParticipant(
                participant, peer, worker,
                [&](PRESRemoteParticipantRW *rw) { rw->primarySecurity = saved; });
        }
        // The manager goes while the replaced verification is still in the table; the former entry
        // returns afterwards, and the base fixture is torn down last.
        destroyManager();
        if (slot != nullptr) *slot = savedSlot;
        PluginManagerFixture::TearDown();
    }

    PRESTrustForwardSlot *slot = nullptr;
    PRESTrustForwardSlot savedSlot = nullptr;
    PRESRemoteParticipantSecurity saved = {};
    DISCParticipantDiscoveryPlugin *pdp = nullptr;
    int identity = 0;
    const MIGRtpsGuid peer = {0x0a0000aa, 0x0b0000bb, 0x0c0000cc, 0x1c1};
};

TEST_F(PluginManagerSignatureCheckTest, AnAuthorizedPeersAnnouncementIsJudgedByItsSignature)
{
    JIXOsapiHash hash = {};
    hash.kind = JIX_OSAPI_HASH_KIND_MD5;
    hash.length = 16;
    // The hash bytes run from b0 to bf, which is the text in hashHex, so a shifted or shortened
    // hash would not match.
    for (int i = 0; i < 16; ++i) hash.value[i] = static_cast<uint8_t>(0xb0 + i);
    // The head is the 8 byte epoch followed by the 4 byte nonce. A 4 byte status word follows and
    // then the hash if there is one, so the suite sees 32 bytes with the hash and 16 without.
    const std::string signedHead =
        "0102030405060708"
        "0a0b0c0d";
    const std::string hashHex = "b0b1b2b3b4b5b6b7b8b9babbbcbdbebf";
    // The rows show what comes before the suite is asked. A missing signature is refused with no
    // verification, while a set verified flag or a manager that does not verify gives 1 even for
    // "evil". The status word is 0 for an alive sample, 2 for an unregistration and 3 for a
    // disposal.
    struct Case {
        const char *name;
        int verifying;         /* the manager's setting */
        bool signedSample;     /* the reader kept a signature record */
        const char *signature; /* its value */
        uint8_t flag;          /* its verified flag */
        int32_t instanceState;
        const JIXOsapiHash *hash;
        int answer;
        int verifications;
        std::string data; /* what the suite was asked to verify */
    } const cases[] = {
        {"a good signature", 1, true, "good", 0, PRES_INSTANCE_STATE_ALIVE, &hash, 1, 1,
         signedHead + "00000000" + hashHex},
        {"a forged signature", 1, true, "evil", 0, PRES_INSTANCE_STATE_ALIVE, &hash, 0, 1,
         signedHead + "00000000" + hashHex},
        {"a disposal is signed with both status bits", 1, true, "good", 0,
         PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED, &hash, 1, 1, signedHead + "00000003" + hashHex},
        {"an unregistration with the unregistered bit", 1, true, "good", 0,
         PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS, nullptr, 1, 1, signedHead + "00000002"},
        {"no signature from a peer that signs", 1, false, "", 0, PRES_INSTANCE_STATE_ALIVE, &hash,
         0, 0, ""},
        {"a record already verified", 1, true, "evil", 1, PRES_INSTANCE_STATE_ALIVE, &hash, 1, 0,
         ""},
        {"the manager not verifying", 0, true, "evil", 0, PRES_INSTANCE_STATE_ALIVE, &hash, 1, 0,
         ""},
    };
    for (const Case &c : cases) {
        // The setting is written straight into the manager for each case, so one manager serves
        // both kinds of case.
        manager->_verifyParticipantDiscoverySampleSignature = c.verifying;
        PRESSampleSignature record;
        std::memset(&record, 0, sizeof record);
        record.epoch = kEpoch;
        record.nonce = kNonce;
        // The length leaves out the terminating zero: "good" gives 4, the length the verification
        // function insists on.
        record.length = static_cast<uint32_t>(std::strlen(c.signature));
        std::memcpy(record.value, c.signature, record.length);
        record.flag = c.flag;
        // Both records are cleared per case, so a case that expects no verification cannot pass or
        // fail on what the previous one left.
        g_verifications = 0;
        g_verifiedData.clear();
        LogCapture quiet; /* a refusal logs */
        // A null record stands for an announcement that came without a signature, whatever the
        // local record holds.
        EXPECT_EQ(
            c.answer,
            DISCParticipantDiscoveryPlugin_verifyRemoteParticipantDiscoverySampleSignatureI(
                pdp, &peer, c.hash, c.signedSample ? &record : nullptr, c.instanceState, worker))
            << c.name;
        EXPECT_EQ(c.verifications, g_verifications) << c.name;
        EXPECT_EQ(c.data, g_verifiedData) << c.name;
    }
    // The last case turned verification off, so the value SetUp established is put back before the
    // teardown.
    manager->_verifyParticipantDiscoverySampleSignature = 1;
}

TEST_F(PluginManagerSignatureCheckTest, AnUnknownPeerIsLeftToItsAssertion)
{
    // This GUID was never asserted, so there is no record to say whether the peer signs. The
    // answer is 1 without a signature and without asking the suite, whereas the known peer that
    // signs is refused in the same situation.
    const MIGRtpsGuid stranger = {0x0a0000ee, 0x0b0000ee, 0x0c0000ee, 0x1c1};
    g_verifications = 0;
    EXPECT_EQ(1, DISCParticipantDiscoveryPlugin_verifyRemoteParticipantDiscoverySampleSignatureI(
                     pdp, &stranger, nullptr, nullptr, PRES_INSTANCE_STATE_ALIVE, worker));
    EXPECT_EQ(0, g_verifications);
}

}  // namespace
