/* The participant crypto tokens a peer sends for itself: refused for an
 * unknown peer and for one not registered with the crypto plug-in (no
 * crypto handle in its record), otherwise handed to the plug-in with the
 * local and the peer's crypto handles; a plug-in refusal is logged. */
#include "presentation/RemoteParticipantAssert.h"
#include "presentation/RemoteParticipantSecurity.h"
#include "presentation/SecurityChannel.h"

#include "presentation/ParticipantImpl.h"

#include "RemoteParticipantTestSupport.h"
#include "SecurityTestSupport.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace {

// The pointers the plug-in slot received, compared by address to show which handle was passed in
// which position.
struct TokenCall {
    void *local;
    void *remote;
    const void *message;
};
// Global because setTokens is a plain function with no context of the test; SetUp empties the list
// and resets the answer for each test.
std::vector<TokenCall> g_calls;
int g_answer = 1;

int setTokens(PRESParticipant *, void *local, void *remote, const void *message)
{
    g_calls.push_back({local, remote, message});
    return g_answer;
}

class ParticipantCryptoTokenSecurityCheckTest : public ParticipantFixture {
protected:
    void SetUp() override
    {
        ParticipantFixture::SetUp();
        createParticipant();
        g_calls.clear();
        g_answer = 1;
        // Zeroing first leaves the slot set on the next line as the one non-null entry of the
        // table.
        std::memset(&table, 0, sizeof table);
        table.slots[25 - 5] = reinterpret_cast<PRESTrustForwardSlot>(setTokens);
        participant->security.forwarder = &table;
        participant->security.cryptoHandle = &localHandle;
        ASSERT_NO_FATAL_FAILURE(SecurityTestSupport_assertPeer(participant, a.property, peer, worker));
    }
    void TearDown() override
    {
        // The handles and the table are members of this fixture, so the participant and the peer's
        // record let go of their addresses before the base TearDown runs.
        setCryptoHandle(nullptr);
        participant->security.forwarder = nullptr;
        participant->security.cryptoHandle = nullptr;
        ParticipantFixture::TearDown();
    }
    void setCryptoHandle(void *handle)
    {
        SecurityTestSupport_changeRemoteParticipant(
            participant, peer, worker, [&](PRESRemoteParticipantRW *rw) { rw->primarySecurity.remoteParticipantCryptoHandle = handle; });
    }
    int receive(const MIGRtpsGuid &from)
    {
        PRESParticipantGenericMessage header = {};
        header.messageIdentity.sourceGuid = from;
        // Overwrites the object id of the sender, so the peer has to be found by the first three
        // fields: peer ends in 0x1c1 and is still found when the message carries this id instead.
        header.messageIdentity.sourceGuid.objectId = 0xff0202c3u;
        return PRESParticipant_processParticipantCryptoTokens(participant, &header, &message,
                                                              worker);
    }

    Announcement a;
    PRESTrustPluginsForwarder table;
    int localHandle = 0;
    int remoteHandle = 0;
    int message = 0;
    const MIGRtpsGuid peer = {0x51, 0x52, 0x53, 0x1c1};
};

TEST_F(ParticipantCryptoTokenSecurityCheckTest, TokensReachThePluginOnlyForARegisteredPeer)
{
    {
        LogCapture log;
        // Differs from peer in the first field only (0x99 instead of 0x51), which is enough to
        // make the sender unknown.
        EXPECT_EQ(0, receive({0x99, 0x52, 0x53, 0}));
        EXPECT_TRUE(log.contains("!goto key remoteParticipant")) << log.text();
    }
    {
        LogCapture log;
        // SetUp asserted this peer but gave its record no crypto handle, so the lookup succeeds
        // and the registration check is what refuses it.
        EXPECT_EQ(0, receive(peer));
        EXPECT_TRUE(log.contains("received crypto tokens from unregistered participant"))
            << log.text();
    }
    // Neither refusal got as far as the plug-in. Giving the record a handle is then the one change
    // that lets the same message through.
    EXPECT_TRUE(g_calls.empty());
    setCryptoHandle(&remoteHandle);
    EXPECT_EQ(1, receive(peer));
    ASSERT_EQ(1u, g_calls.size());
    EXPECT_EQ(&localHandle, g_calls[0].local);
    EXPECT_EQ(&remoteHandle, g_calls[0].remote);
    EXPECT_EQ(&message, g_calls[0].message);
    // From here the plug-in itself refuses: the handles are in place, so the 0 it answers becomes
    // the result of the call.
    g_answer = 0;
    LogCapture log;
    EXPECT_EQ(0, receive(peer));
    EXPECT_TRUE(log.contains("!security function set remote participant crypto tokens"))
        << log.text();
}

}  // namespace
