/* A peer removed while another thread decodes its protected data: the
 * decode works with the crypto handle it copied out of the peer's record
 * before the removal, and the handle is released only once that decode
 * ended, whichever way the record goes (removed, removed with its
 * endpoints, purged once expired, ignored, or removed by its locator).
 * Two real threads, each on its own worker: a receive thread's decode held
 * inside the plug-in, and the removal followed by the table's cleanup,
 * where the record's finalizer runs. */
#include "RemoteParticipantHandleUseGate.h"

#include "presentation/RemoteParticipant.h"
#include "presentation/RemoteParticipantRemove.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

constexpr uint32_t kHost = 0x54;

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

class RemoteParticipantSecurityRemovalThreadsTest : public remote_security_test::HeldCallFixture,
                                                    public ::testing::WithParamInterface<Removal> {
};

TEST_P(RemoteParticipantSecurityRemovalThreadsTest,
       ARemovedPeersCryptoHandleOutlivesTheDecodeUsingIt)
{
    ASSERT_NO_FATAL_FAILURE(authorizedPeer(kHost));
    /* unregistered, its lease (0) run out: the purge's removal takes it;
     * the locator: the removal by locator finds it */
    ASSERT_TRUE(withRemote(peer, [](PRESRemoteParticipantRW *rw) {
        rw->unregistered = 1;
        rw->metatrafficUnicastLocators.count = 1;
        rw->metatrafficUnicastLocators.locators[0] = announcedLocator();
    }));
    ASSERT_NE(nullptr, old.remoteParticipantCryptoHandle);
    holdDecodes();

    REDAWorker *receiver = REDAWorkerFactory_createWorker(factory, "receiver");
    ASSERT_NE(nullptr, receiver);
    int decoded = -1;
    std::thread receive = decodeOnOwnThread(kHost, receiver, &decoded);
    void *used = nullptr;
    ASSERT_TRUE(gate.awaitEntered(&used));
    EXPECT_EQ(old.remoteParticipantCryptoHandle, used);

    /* The peer goes while the decode is still inside the plug-in; the
     * cleanup frees the record (no cursor started before the removal is
     * still on it). */
    EXPECT_EQ(1, GetParam().remove(participant, prefix(kHost), worker));
    EXPECT_FALSE(hasRemote(peer));
    ASSERT_TRUE(REDADatabase_cleanup(database, nullptr, worker));
    receive.join();

    EXPECT_EQ(1, decoded);
    EXPECT_FALSE(gate.releasedWhileUsed)
        << "the removed peer's crypto handle went while a decode used it";
    EXPECT_EQ(0u, g_suite.live.count(old.remoteParticipantCryptoHandle))
        << "the handle is released once the decode ended";
    EXPECT_EQ(1u, gate.released.count(old.remoteParticipantCryptoHandle));
    REDAWorkerFactory_destroyWorker(factory, receiver);
    finish();
}

INSTANTIATE_TEST_SUITE_P(EveryRemoval, RemoteParticipantSecurityRemovalThreadsTest,
                         ::testing::ValuesIn(kRemovals),
                         [](const ::testing::TestParamInfo<Removal> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
