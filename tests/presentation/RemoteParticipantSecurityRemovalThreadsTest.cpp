/* A peer removed while another thread decodes its protected data: the
 * decode works with the crypto handle it copied out of the peer's record
 * before the removal, and the handle is released only once that decode
 * ended, whichever way the record goes (removed, removed with its
 * endpoints, purged once expired, ignored, or removed by its locator).
 * Two real threads, each on its own worker: a receive thread's decode held
 * inside the plug-in, and the removal followed by the table's cleanup,
 * where the record's finalizer runs. */
#include "InterParticipantChannelService.h"
#include "RemoteParticipantHandleUseGate.h"
#include "RemoteParticipantSecuritySupport.h"

#include "presentation/RemoteParticipant.h"
#include "presentation/RemoteParticipantRemove.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

namespace {

constexpr uint32_t kHost = 0x54;

/* The held decode's gate (the releases come from the other thread). */
remote_security_test::HandleUseGate *g_gate = nullptr;

/* The decode slot, held while it uses the peer's crypto handle. */
int heldDecode(PRESParticipant *, REDABuffer *out, const REDABuffer *, void *, void *remote)
{
    g_gate->holdWhileUsing(remote);
    out->length = 0;
    return 1;
}

/* One way a peer's record goes; returns the removal's answer. */
struct Removal {
    const char *name;
    std::function<int(PRESParticipant *, const MIGRtpsGuid &, REDAWorker *)> remove;
};

void PrintTo(const Removal &r, std::ostream *os) { *os << r.name; }

/* The locator the peer announced (metatraffic unicast) for the removal by
 * locator. */
JIXNetioLocator announcedLocator()
{
    JIXNetioLocator l;
    std::memset(&l, 0, sizeof l);
    l.kind = 1;
    l.address[12] = 127;
    l.address[15] = 1;
    l.port = 7414;
    return l;
}

const Removal kRemovals[] = {
    {"Removed",
     [](PRESParticipant *p, const MIGRtpsGuid &peer, REDAWorker *w) {
         int reason = PRES_RETCODE_ERROR;
         return PRESParticipant_removeRemoteParticipant(p, &reason, &peer, w);
     }},
    {"RemovedWithEndpoints",
     [](PRESParticipant *p, const MIGRtpsGuid &peer, REDAWorker *w) {
         return PRESParticipant_removeRemoteParticipantWithEndpoints(p, nullptr, &peer, w);
     }},
    {"PurgedOnceExpired",
     [](PRESParticipant *p, const MIGRtpsGuid &peer, REDAWorker *w) {
         return PRESParticipant_removeRemoteParticipantIfStillExpired(p, &peer, "test", w);
     }},
    {"Ignored",
     [](PRESParticipant *p, const MIGRtpsGuid &peer, REDAWorker *w) {
         const MIGRtpsGuid guid = {peer.hostId, peer.appId, peer.instanceId, 0x000001c1u};
         return PRESParticipant_ignoreRemoteParticipant(p, &guid, w);
     }},
    {"RemovedByLocator",
     [](PRESParticipant *p, const MIGRtpsGuid &, REDAWorker *w) {
         const JIXNetioLocator locator = announcedLocator();
         MIGRtpsGuid out = {};
         return PRESParticipant_removeRemoteParticipantFromLocator(p, &locator, &out, w);
     }},
};

class RemoteParticipantSecurityRemovalThreadsTest : public SecureParticipantFixture,
                                                    public ::testing::WithParamInterface<Removal> {
protected:
    void TearDown() override
    {
        SecureParticipantFixture::TearDown(); /* its releases still tell the gate */
        g_gate = nullptr;
    }
    remote_security_test::HandleUseGate gate;
    int token = 0;
};

TEST_P(RemoteParticipantSecurityRemovalThreadsTest,
       ARemovedPeersCryptoHandleOutlivesTheDecodeUsingIt)
{
    createSecure(false, false);
    RecordingService service("pub");
    ASSERT_TRUE(PRESParticipant_assertService(participant, 1, &service.base, worker));
    const REDAWeakReference wr = addRemote(kHost, &token);
    initial(wr, kHost, 0, &token);
    /* unregistered, its lease (0) run out: the purge's removal takes it;
     * the locator: the removal by locator finds it */
    ASSERT_TRUE(withRemote(wr, [](PRESRemoteParticipantRW *rw) {
        rw->unregistered = 1;
        rw->metatrafficUnicastLocators.count = 1;
        rw->metatrafficUnicastLocators.locators[0] = announcedLocator();
    }));
    const PRESRemoteParticipantSecurity old = security(wr, 0);
    ASSERT_EQ(PRES_SECURITY_STATE_AUTHORIZED, old.state);
    ASSERT_NE(nullptr, old.remoteParticipantCryptoHandle);

    g_gate = &gate;
    remote_security_test::setSlot(&g_suite.table, PRES_TRUST_SLOT_TRANSFORM_INCOMING_RTPS_MESSAGE,
                                  &heldDecode);
    g_suite.table.unregisterParticipant = +[](PRESParticipant *, void *h) {
        const int ok = g_suite.release(h, "crypto");
        g_gate->noteReleased(h);
        return ok;
    };

    REDAWorker *receiver = REDAWorkerFactory_createWorker(factory, "receiver");
    ASSERT_NE(nullptr, receiver);
    int decoded = -1;
    std::thread receive([&] {
        char in[4] = {1, 2, 3, 4};
        char out[4] = {};
        const REDABuffer encoded = {4, in};
        REDABuffer result = {4, out};
        const MIGRtpsGuid source = prefix(kHost);
        decoded = PRESParticipant_decode(participant, &result, &encoded, 1, &source, receiver);
    });
    void *used = nullptr;
    ASSERT_TRUE(gate.awaitEntered(&used));
    EXPECT_EQ(old.remoteParticipantCryptoHandle, used);

    /* The peer goes while the decode is still inside the plug-in; the
     * cleanup frees the record (no cursor started before the removal is
     * still on it). */
    EXPECT_EQ(1, GetParam().remove(participant, prefix(kHost), worker));
    EXPECT_FALSE(hasRemote(wr));
    ASSERT_TRUE(REDADatabase_cleanup(database, nullptr, worker));
    receive.join();

    EXPECT_EQ(1, decoded);
    EXPECT_FALSE(gate.releasedWhileUsed)
        << "the removed peer's crypto handle went while a decode used it";
    EXPECT_EQ(0u, g_suite.live.count(old.remoteParticipantCryptoHandle))
        << "the handle is released once the decode ended";
    EXPECT_EQ(1u, gate.released.count(old.remoteParticipantCryptoHandle));
    EXPECT_TRUE(g_suite.badReleases.empty());
    REDAWorkerFactory_destroyWorker(factory, receiver);
    EXPECT_TRUE(PRESParticipant_removeService(participant, nullptr, 1, worker));
    dropParticipant();
    expectAllReleasedOnce();
}

INSTANTIATE_TEST_SUITE_P(EveryRemoval, RemoteParticipantSecurityRemovalThreadsTest,
                         ::testing::ValuesIn(kRemovals),
                         [](const ::testing::TestParamInfo<Removal> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
