/* Data a remote participant signed, verified with the identity handle its
 * primary security record keeps: only in states 4 and 7; the data, the
 * signature and that handle reach the plug-in's verification; a record
 * without an identity handle and a refused signature each fail with what
 * went wrong said. (DiscoverySampleSecurityCheckTest covers the
 * announcement checks around it with a recorder in place of this
 * verification.) */
#include "presentation/DiscoverySampleSecurityCheck.h"

#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantSecurity.h"

#include "ParticipantFixture.h"
#include "RemoteParticipantTestSupport.h"
#include "SecurityTestSupport.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Puts a fake in the plug-in forwarder's signature slot and checks what the participant's
// verification hands to it and does with its answer. The fixture asserts one peer; each table row
// then rewrites that peer's primary state and identity handle, makes the call, and compares the
// result, the recorded arguments and the log. The fake is a plain function, so its answer and its
// records live in file globals, which have to be set again before each row's call.
struct Verification {
    const REDABuffer *data;
    const REDABuffer *signature;
    void *identity;
};
std::vector<Verification> g_verified;
int g_answer = 1;

int verify(PRESParticipant *, const REDABuffer *data, const REDABuffer *signature, void *identity)
{
    g_verified.push_back({data, signature, identity});
    return g_answer;
}

class RemoteParticipantSignedDataTest : public ParticipantFixture {
protected:
    void SetUp() override
    {
        ParticipantFixture::SetUp();
        createParticipant();
        std::memset(&table, 0, sizeof table);
        // The slot array begins at the first untyped slot, so the slot's constant becomes an index
        // by subtracting that start. The cast hides the signature from the compiler: verify has to
        // keep the parameters the slot is called with.
        table.slots[PRES_TRUST_SLOT_VERIFY_PRIVATE_SIGNATURE - PRES_TRUST_FORWARDER_FIRST_UNTYPED_SLOT] =
            reinterpret_cast<PRESTrustForwardSlot>(verify);
        participant->security.forwarder = &table;
        ASSERT_NO_FATAL_FAILURE(SecurityTestSupport_assertPeer(participant, a.property, peer, worker));
        g_verified.clear();
        g_answer = 1;
    }
    void TearDown() override
    {
        // A test leaves the address of a local in the record, and that local is gone by now. The
        // handle is cleared while the peer can still be reached, before the base class takes the
        // participant down.
        setPrimary(PRES_SECURITY_STATE_UNAUTHENTICATED_ALLOWED, nullptr);
        participant->security.forwarder = nullptr;
        ParticipantFixture::TearDown();
    }
    void setPrimary(int32_t state, void *identity)
    {
        SecurityTestSupport_changeRemoteParticipant(participant, peer, worker,
                                                    [&](PRESRemoteParticipantRW *rw) {
                                                        rw->primarySecurity.state = state;
                                                        rw->primarySecurity.remoteIdentityHandle =
                                                            identity;
                                                    });
    }
    PRESTrustPluginsForwarder table;
    Announcement a;
    const MIGRtpsGuid peer = {0x61, 0x62, 0x63, 0};
};

TEST_F(RemoteParticipantSignedDataTest, VerifiedWithThePeersIdentityInStatesFourAndSeven)
{
    int identity = 0;
    struct Case {
        const char *name;
        int32_t state;
        bool identity;
        int answer;
        int result;
        // Rows that expect no verification answer 0 yet expect result 1, so a call that slipped
        // through would show in the result as well as in the count.
        bool asked;
        const char *line; /* NULL: nothing said */
    } const cases[] = {
        {"authorized, valid", PRES_SECURITY_STATE_AUTHORIZED, true, 1, 1, true, nullptr},
        {"authenticated, valid", PRES_SECURITY_STATE_AUTHENTICATED, true, 1, 1, true, nullptr},
        {"authorized, refused", PRES_SECURITY_STATE_AUTHORIZED, true, 0, 0, true,
         "verify_private_signature"},
        {"authorized without an identity", PRES_SECURITY_STATE_AUTHORIZED, false, 1, 0, false,
         "identity is not available for remote participant"},
        {"handshake pending: not verified", PRES_SECURITY_STATE_HANDSHAKE_PENDING, true, 0, 1,
         false, nullptr},
        {"unauthenticated allowed: not verified", PRES_SECURITY_STATE_UNAUTHENTICATED_ALLOWED,
         false, 0, 1, false, nullptr},
    };
    // The fake never reads these octets; only the addresses of the two buffers matter.
    uint8_t octets[4] = {1, 2, 3, 4};
    uint8_t signed_[2] = {9, 9};
    const REDABuffer data = {4, reinterpret_cast<char *>(octets)};
    const REDABuffer signature = {2, reinterpret_cast<char *>(signed_)};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setPrimary(c.state, c.identity ? &identity : nullptr);
        g_answer = c.answer;
        g_verified.clear();
        LogCapture log;
        EXPECT_EQ(c.result, PRESParticipant_verifyRemoteParticipantSignedDataI(
                                participant, &peer, &data, &signature, worker));
        // Fatal on a mismatch, because the checks below read the first record.
        ASSERT_EQ(c.asked ? 1u : 0u, g_verified.size());
        if (c.asked) {
            // Addresses are compared, not contents: the caller's own buffers have to arrive, not
            // copies.
            EXPECT_EQ(&data, g_verified[0].data);
            EXPECT_EQ(&signature, g_verified[0].signature);
            EXPECT_EQ(&identity, g_verified[0].identity);
        }
        if (c.line != nullptr) {
            EXPECT_TRUE(log.contains(c.line)) << log.text();
            EXPECT_TRUE(log.contains("!verify signed data")) << log.text();
        } else {
            // Both the plug-in's name in the log and "!verify signed data" contain this word, so
            // one search rules out either line.
            EXPECT_FALSE(log.contains("verify")) << log.text();
        }
    }
}

}  // namespace
