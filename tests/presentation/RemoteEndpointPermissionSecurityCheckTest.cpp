/* The access-control check of discovered remote endpoints: accepted
 * without authentication and for builtin endpoints (never asked), a
 * writer (kinds 2, 3) and a reader asked through their own slots under
 * the local permissions handle for the participant's own endpoints, a
 * refusal logged; another participant's endpoints under the permissions
 * handle of its primary security record, an unknown one's refused. */
#include "presentation/RemoteEndpointPermission.h"

#include "presentation/ParticipantImpl.h"

#include "ParticipantFixture.h"
#include "RemoteParticipantTestSupport.h"
#include "SecurityTestSupport.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The slots are plain function pointers and cannot capture the fixture, so what they were asked
// with, and what they are to answer, passes through these globals.
std::vector<std::string> g_checks;
int g_answer = 1;
void *g_handle = nullptr;
const void *g_property = nullptr;

int checkReader(PRESParticipant *, void *handle, const MIGRtpsGuid *guid, const void *property)
{
    // The object id is written in decimal, so an ask about reader 0x107 is noted as "reader 263".
    g_checks.push_back("reader " + std::to_string(guid->objectId));
    g_handle = handle;
    g_property = property;
    return g_answer;
}
int checkWriter(PRESParticipant *, void *handle, const MIGRtpsGuid *guid, const void *property)
{
    g_checks.push_back("writer " + std::to_string(guid->objectId));
    g_handle = handle;
    g_property = property;
    return g_answer;
}

class RemoteEndpointPermissionTest : public ParticipantFixture {
protected:
    void SetUp() override
    {
        ParticipantFixture::SetUp();
        createParticipant();
        std::memset(&table, 0, sizeof table);
        // The array is indexed by the slot constant less 5. The cast hides the function's
        // signature from the compiler, so checkReader and checkWriter must keep the parameters the
        // service calls these slots with.
        table.slots[PRES_TRUST_SLOT_CHECK_REMOTE_DATAREADER - 5] =
            reinterpret_cast<PRESTrustForwardSlot>(checkReader);
        table.slots[PRES_TRUST_SLOT_CHECK_REMOTE_DATAWRITER - 5] =
            reinterpret_cast<PRESTrustForwardSlot>(checkWriter);
        participant->security.forwarder = &table;
        participant->security.permissionsHandle = &permissions;
        g_checks.clear();
        g_answer = 1;
    }
    void TearDown() override
    {
        // The forwarder table and the handle are members of this fixture, so they are taken out
        // before the base tear-down runs and can reach neither of them.
        participant->security.forwarder = nullptr;
        participant->security.permissionsHandle = nullptr;
        participant->property.securityEnabled = 0;
        ParticipantFixture::TearDown();
    }
    MIGRtpsGuid own(uint32_t oid) const
    {
        return {guid.hostId, guid.appId, guid.instanceId, oid};
    }
    PRESTrustPluginsForwarder table;
    // Only the addresses of permissions and property matter: the slots note the pointers and never
    // read through them.
    int permissions = 0;
    int property = 0;
};

TEST_F(RemoteEndpointPermissionTest, EachKindIsAskedThroughItsSlot)
{
    // The low byte of the object id is the kind: 0x02 and 0x03 are writers, 0x04 and 0x07 readers,
    // and 0xc3 and 0xc4 builtin ones. The first three rows would be refused if the plug-in were
    // asked, yet expect 1; the last would be accepted, yet expects 0, so there the refusal cannot
    // come from the slot.
    struct Case {
        int authentication;
        MIGRtpsGuid guid;
        int answer;
        int result;
        const char *asked; /* "" not asked */
        const char *line;
    } const cases[] = {
        {0, own(0x102), 0, 1, "", ""},
        {1, own(0xff0202c3u), 0, 1, "", ""},
        {1, own(0x000201c4u), 0, 1, "", ""},
        {1, own(0x102), 1, 1, "writer 258", ""},
        {1, own(0x103), 1, 1, "writer 259", ""},
        {1, own(0x104), 1, 1, "reader 260", ""},
        {1, own(0x107), 0, 0, "reader 263", "check remote datareader"},
        {1, own(0x203), 0, 0, "writer 515", "check remote datawriter"},
        {1, {0x99, 0x98, 0x97, 0x102}, 1, 0, "", ""}, /* an unknown peer: no handle */
    };
    for (const Case &c : cases) {
        participant->property.securityEnabled = c.authentication;
        g_answer = c.answer;
        g_checks.clear();
        // Cleared for each row, so a handle noted by an earlier row cannot satisfy the comparison
        // below.
        g_handle = nullptr;
        LogCapture log;
        EXPECT_EQ(c.result,
                  PRESParticipant_checkRemoteEndpoint(participant, &c.guid, &property, worker))
            << std::hex << c.guid.objectId;
        // Comparing whole lists also catches a second ask, or an ask through the wrong slot.
        const std::vector<std::string> asked =
            *c.asked != '\0' ? std::vector<std::string>{c.asked} : std::vector<std::string>{};
        EXPECT_EQ(asked, g_checks) << std::hex << c.guid.objectId;
        if (!asked.empty()) {
            EXPECT_EQ(&permissions, g_handle);
            EXPECT_EQ(&property, g_property);
        }
        if (*c.line != '\0') {
            EXPECT_TRUE(log.contains(c.line)) << log.text();
        }
    }
}

/* A known peer's endpoints are checked under its own permissions handle,
 * as its primary record keeps it; the local handle is never used for
 * them. */
TEST_F(RemoteEndpointPermissionTest, AnotherParticipantsEndpointsUseItsPermissions)
{
    const MIGRtpsGuid peer = {0x51, 0x52, 0x53, 0};
    Announcement a;
    ASSERT_NO_FATAL_FAILURE(SecurityTestSupport_assertPeer(participant, a.property, peer, worker));
    int peerPermissions = 0;
    struct Case {
        void *handle;
        uint32_t oid;
        int answer;
        const char *asked;
    } const cases[] = {
        {&peerPermissions, 0x102, 1, "writer 258"},
        {&peerPermissions, 0x107, 0, "reader 263"},
        {nullptr, 0x104, 1, "reader 260"}, /* the plug-in decides without one */
    };
    participant->property.securityEnabled = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.asked);
        // The handle is changed inside the stored record between checks, so each case passes only
        // if the check reads the record afresh.
        SecurityTestSupport_changeRemoteParticipant(
            participant, peer, worker,
            [&](PRESRemoteParticipantRW *rw) { rw->primarySecurity.remotePermissionsHandle = c.handle; });
        g_answer = c.answer;
        g_checks.clear();
        // The third case expects a null handle, so null cannot mark "not asked" here; the
        // variable's own address equals no case's handle.
        g_handle = &g_handle;
        const MIGRtpsGuid endpoint = {peer.hostId, peer.appId, peer.instanceId, c.oid};
        EXPECT_EQ(c.answer,
                  PRESParticipant_checkRemoteEndpoint(participant, &endpoint, &property, worker));
        EXPECT_EQ(std::vector<std::string>{c.asked}, g_checks);
        EXPECT_EQ(c.handle, g_handle);
    }
    // peerPermissions lives on this function's stack, so the record must stop pointing to it
    // before the test returns and the peer is torn down.
    participant->property.securityEnabled = 0;
    SecurityTestSupport_changeRemoteParticipant(
        participant, peer, worker,
        [](PRESRemoteParticipantRW *rw) { rw->primarySecurity.remotePermissionsHandle = nullptr; });
}

}  // namespace
