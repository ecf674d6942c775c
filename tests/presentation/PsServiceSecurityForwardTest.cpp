/* The crypto work of matches and the encode and decode hooks, on a real
 * participant and service (with the pending tables of authentication)
 * whose security plug-ins are the test's stand-in suite: a forwarder
 * table whose crypto slots register counted handles, create counted
 * token messages and transform by XOR with the handle's octet; and the
 * token channel is a stand-in that keeps each sample as a heap string
 * and records what it is asked to write. The remote endpoints share the
 * participant's GUID prefix, whose handles are the participant's own. */
#include "FreshWorkerSweep.h"
#include "PsServiceParticipantFixture.h"
#include "RemoteParticipantRecord.h"

#include "presentation/CursorTestSupport.h"
#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantSecurity.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceRemoteEndpoint.h"
#include "presentation/PsServiceSecurityForward.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

/* A crypto handle: its octet is the XOR key. */
struct Handle {
    uint8_t key;
};

struct StandInSuite {
    PRESTrustPluginsForwarder forwarder = {};
    std::vector<Handle *> registered; /* live remote handles */
    std::vector<int> unregisteredSlots;
    std::vector<std::pair<MIGRtpsGuid, MIGRtpsGuid>> tokensCreated;
    std::vector<std::string> tokensSet;
    std::vector<int> encodeSlots;
    std::vector<const void *> encodeMatches;
    int checks = 0;
    bool denyMatch = false;
    bool refuseRegister = false;
    bool refuseCreate = false;
    bool refuseTokens = false;
};
StandInSuite *g_suite = nullptr;

void *registerRemote(PRESParticipant *, void *, void *, void *, int32_t)
{
    if (g_suite->refuseRegister) return nullptr;
    auto *h = new Handle{static_cast<uint8_t>(0x40 + g_suite->registered.size())};
    g_suite->registered.push_back(h);
    return h;
}
int unregisterWith(int slot, void *handle)
{
    auto &r = g_suite->registered;
    for (auto it = r.begin(); it != r.end(); ++it) {
        if (*it == handle) {
            delete *it;
            r.erase(it);
            g_suite->unregisteredSlots.push_back(slot);
            return 1;
        }
    }
    return 0; /* not one of ours: a fault */
}
int unregisterReader(PRESParticipant *, void *h) { return unregisterWith(15, h); }
int unregisterWriter(PRESParticipant *, void *h) { return unregisterWith(16, h); }
int checkMatch(PRESParticipant *, void *, void *, int32_t)
{
    ++g_suite->checks;
    return g_suite->denyMatch ? 0 : 1;
}
int setTokens(PRESParticipant *, void *, void *, const void *message)
{
    if (g_suite->refuseTokens) return 0;
    g_suite->tokensSet.push_back(*static_cast<const std::string *>(message));
    return 1;
}
int createTokens(PRESParticipant *, void *message, void *, void *, const MIGRtpsGuid *from,
                 const MIGRtpsGuid *to)
{
    if (g_suite->refuseCreate) return 0;
    g_suite->tokensCreated.push_back({*from, *to});
    *static_cast<std::string *>(message) = "tokens of " + std::to_string(from->objectId);
    return 1;
}
int xorWith(int slot, const void *input, void *output, uint32_t length, void *handle,
            const void *match)
{
    if (handle == nullptr) return 0;
    g_suite->encodeSlots.push_back(slot);
    g_suite->encodeMatches.push_back(match);
    const uint8_t key = static_cast<Handle *>(handle)->key;
    for (uint32_t i = 0; i < length; ++i) {
        static_cast<uint8_t *>(output)[i] = static_cast<const uint8_t *>(input)[i] ^ key;
    }
    return 1;
}
int encodeWriter(PRESParticipant *, const void *in, void *out, uint32_t n, void *h, const void *m,
                 int32_t)
{
    return xorWith(29, in, out, n, h, m);
}
int encodeReader(PRESParticipant *, const void *in, void *out, uint32_t n, void *h, const void *m,
                 int32_t)
{
    return xorWith(30, in, out, n, h, m);
}
int encodeMessage(PRESParticipant *, const void *in, void *out, uint32_t n, void *h, const void *m,
                  int32_t)
{
    return xorWith(31, in, out, n, h, m);
}
/* The participant's decode slots: whole messages (32) and submessages
 * (33 classifies as a writer's, 34 decodes). */
int decodeWith(PRESParticipant *, REDABuffer *out, const REDABuffer *in, void *local, void *)
{
    const uint8_t key = static_cast<Handle *>(local)->key;
    for (int32_t i = 0; i < in->length; ++i)
        out->pointer[i] = static_cast<char>(in->pointer[i] ^ key);
    out->length = in->length;
    return 1;
}
int preprocess(PRESParticipant *, int32_t *category, void **first, void **second,
               const REDABuffer *, void *local, void *remote)
{
    *category = PRES_SECURE_SUBMESSAGE_CATEGORY_DATAWRITER;
    *first = local;
    *second = remote;
    return 1;
}

template <typename F>
void install(PRESTrustPluginsForwarder *f, int slot, F fn)
{
    f->slots[slot - PRES_TRUST_FORWARDER_FIRST_UNTYPED_SLOT] =
        reinterpret_cast<PRESTrustForwardSlot>(fn);
}

/* The token channel's stand-in. */
struct StandInChannel {
    PRESPsServiceTokenChannel base;
    std::set<std::string *> live;
    std::vector<std::string> returned;
    struct Write {
        int32_t serviceId;
        MIGRtpsGuid remote;
        std::string message;
    };
    std::vector<Write> writes;
    bool refuseWrite = false;
};
StandInChannel *channelOf(PRESPsServiceTokenChannel *c)
{
    return reinterpret_cast<StandInChannel *>(c);
}
void *getSample(PRESPsServiceTokenChannel *c, int32_t, const void *message, REDAWorker *)
{
    auto *copy = new std::string(message != nullptr ? static_cast<const char *>(message) : "");
    channelOf(c)->live.insert(copy);
    return copy;
}
int returnSample(PRESPsServiceTokenChannel *c, void *sample, REDAWorker *)
{
    auto *copy = static_cast<std::string *>(sample);
    if (channelOf(c)->live.erase(copy) != 1) return 0;
    channelOf(c)->returned.push_back(*copy);
    delete copy;
    return 1;
}
int writeSample(PRESPsServiceTokenChannel *c, int32_t serviceId, const MIGRtpsGuid *remote,
                void *message, REDAWorker *)
{
    if (channelOf(c)->refuseWrite) return 0;
    channelOf(c)->writes.push_back({serviceId, *remote, *static_cast<std::string *>(message)});
    return 1;
}

class PsServiceSecurityForwardTest : public PsServiceParticipantFixture {
protected:
    void SetUp() override
    {
        PsServiceParticipantFixture::SetUp();
        participant->property.securityEnabled = 1; /* the pending tables */
        service = PRESPsService_new(&property, worker);
        ASSERT_NE(nullptr, service);
        ASSERT_TRUE(PRESPsService_enable(service, nullptr, worker));
        recordEA = REDADatabase_createExclusiveArea(database, 30, worker);
        PRESTrustPluginsForwarder &f = suite.forwarder;
        install(&f, PRES_TRUST_SLOT_REGISTER_MATCHED_REMOTE_ENDPOINT, registerRemote);
        install(&f, PRES_TRUST_SLOT_UNREGISTER_DATAREADER, unregisterReader);
        install(&f, PRES_TRUST_SLOT_UNREGISTER_DATAWRITER, unregisterWriter);
        install(&f, PRES_TRUST_SLOT_CHECK_MATCH_PERMISSIONS, checkMatch);
        install(&f, PRES_TRUST_SLOT_SET_REMOTE_DATAREADER_TOKENS, setTokens);
        install(&f, PRES_TRUST_SLOT_SET_REMOTE_DATAWRITER_TOKENS, setTokens);
        install(&f, PRES_TRUST_SLOT_CREATE_LOCAL_ENDPOINT_TOKENS, createTokens);
        install(&f, PRES_TRUST_SLOT_ENCODE_DATAWRITER_SUBMESSAGE, encodeWriter);
        install(&f, PRES_TRUST_SLOT_ENCODE_DATAREADER_SUBMESSAGE, encodeReader);
        install(&f, PRES_TRUST_SLOT_ENCODE_RTPS_MESSAGE, encodeMessage);
        install(&f, PRES_TRUST_SLOT_TRANSFORM_INCOMING_RTPS_MESSAGE, decodeWith);
        install(&f, PRES_TRUST_SLOT_PREPROCESS_INTERCEPTOR_SUBMSG, preprocess);
        install(&f, PRES_TRUST_SLOT_TRANSFORM_INCOMING_DATAWRITER_SUBMESSAGE, decodeWith);
        g_suite = &suite;
        channel.base = {getSample, returnSample, writeSample};
        service->tokenChannel = &channel.base;
        local.cryptoHandle = &localHandle;
        setSuite(true);
    }

    void TearDown() override
    {
        setSuite(false);
        if (service != nullptr) {
            REDACursor *c = nullptr;
            for (REDACursorPerWorker *slot :
                 {service->writerReaderPendingCursor, service->readerWriterPendingCursor,
                  service->writerReaderMatchCursor[0]}) {
                ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(slot, &c, nullptr, worker));
                ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
                REDACursor_gotoTopFnc(c);
                while (REDACursor_gotoNextFnc(c)) {
                    auto *rw = static_cast<PRESPsServicePendingMatchRW *>(
                        REDACursor_modifyReadWriteArea(c, nullptr));
                    if (slot != service->writerReaderMatchCursor[0] && rw != nullptr &&
                        rw->pendingMatch != nullptr) {
                        returnSample(&channel.base, rw->pendingMatch, worker);
                    }
                    REDACursor_finishReadWriteArea(c);
                    REDACursor_removeRecord(c, nullptr, nullptr);
                }
                REDACursor_finish(c);
            }
            service->tokenChannel = nullptr;
            shutdownAndDeleteService();
        }
        EXPECT_TRUE(channel.live.empty());
        EXPECT_TRUE(suite.registered.empty());
        for (Handle *h : suite.registered) delete h;
        g_suite = nullptr;
        if (recordEA != nullptr) REDADatabase_destroyExclusiveArea(database, recordEA, worker);
        PsServiceParticipantFixture::TearDown();
    }

    void setSuite(bool on)
    {
        participant->security.forwarder = on ? &suite.forwarder : nullptr;
        participant->security.cryptoHandle = on ? &participantHandle : nullptr;
        participant->security.permissionsHandle = on ? &permissions : nullptr;
    }

    MIGRtpsGuid guidOf(uint32_t oid) const
    {
        MIGRtpsGuid g = participantGuid;
        g.objectId = oid;
        return g;
    }
    PRESPsServiceMatchKey keyOf(uint32_t remoteOid, uint32_t localOid) const
    {
        return {guidOf(remoteOid), localOid};
    }

    int assertMatch(const PRESPsServiceMatchKey &key, int32_t sessions, PRESPsServiceMatchingRW *m,
                    int protectedFlag = 1, REDAWorker *on = nullptr, int *failReason = nullptr)
    {
        return PRESPsService_assertMatchSecurity(service, &local, protectedFlag, &key, sessions, m,
                                                 on != nullptr ? on : worker, failReason);
    }
    int removeMatch(const PRESPsServiceMatchKey &key, PRESPsServiceMatchingRW *m)
    {
        const MIGRtpsGuid localGuid = guidOf(key.localOid);
        return PRESPsService_removeMatchSecurity(service, &localGuid, &key.remoteGuid, m, worker);
    }

    /* A match record in "pres writer matching remote reader". */
    void addWriterMatch(const PRESPsServiceMatchKey &key, void *remoteHandle)
    {
        REDACursor *c = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service->writerReaderMatchCursor[0],
                                                                &c, nullptr, worker));
        ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
        PRESPsServiceMatchingRO ro = {};
        int existed = 0;
        auto *rw = static_cast<PRESPsServiceMatchingRW *>(REDACursor_assertAndModifyReadWriteArea(
            c, nullptr, &existed, nullptr, &key, &ro, recordEA));
        ASSERT_NE(nullptr, rw);
        std::memset(rw, 0, sizeof *rw);
        rw->remoteCryptoHandle = remoteHandle;
        REDACursor_finish(c);
    }

    /* A known peer of prefix's GUID prefix in the participant's table of
     * remote participants, authorized with these handles. */
    void addPeer(const MIGRtpsGuid &prefix, void *cryptoHandle, void *permissionsHandle)
    {
        PRESTest_putRemoteParticipant(participant, worker, prefix, cryptoHandle,
                                      permissionsHandle, participant->topicSemaphoreEA);
    }
    void removePeer(const MIGRtpsGuid &prefix)
    {
        REDACursor *c = PRESTest_startCursor(participant->remoteParticipantCursorPerWorker,
                                             "remoteParticipant", worker, true);
        ASSERT_NE(nullptr, c);
        const uint32_t key[3] = {prefix.hostId, prefix.appId, prefix.instanceId};
        EXPECT_TRUE(REDACursor_gotoKeyEqual(c, nullptr, key));
        /* the handles are the test's: the record's finalizer leaves them */
        auto *rw =
            static_cast<PRESRemoteParticipantRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
        EXPECT_NE(nullptr, rw);
        if (rw != nullptr) {
            rw->primarySecurity.remoteParticipantCryptoHandle = nullptr;
            rw->primarySecurity.remotePermissionsHandle = nullptr;
            REDACursor_finishReadWriteArea(c);
        }
        EXPECT_TRUE(REDACursor_removeRecord(c, nullptr, nullptr));
        REDACursor_finish(c);
    }

public:
    StandInSuite suite;
    StandInChannel channel;
    Handle localHandle{0x11};
    Handle participantHandle{0x22};
    int permissions = 0;
    PRESPsServiceLocalEndpointSecurity local = {{0, nullptr}, nullptr};
    REDAExclusiveArea *recordEA = nullptr;
};

TEST_F(PsServiceSecurityForwardTest, WithoutPlugInsAssertAndRemoveTouchNothing)
{
    setSuite(false);
    PRESPsServiceMatchingRW m = {};
    const PRESPsServiceMatchKey key = keyOf(0x80000004, 0x80000003);
    EXPECT_EQ(1, assertMatch(key, 1, &m));
    EXPECT_EQ(nullptr, m.remoteCryptoHandle);
    EXPECT_EQ(0, m.cryptoReady);
    m.tokenMessage = &m; /* not looked at */
    EXPECT_EQ(1, removeMatch(key, &m));
    EXPECT_EQ(&m, m.tokenMessage);
    EXPECT_TRUE(channel.writes.empty());
    uint8_t in[2] = {1, 2};
    uint8_t out[2] = {};
    LogCapture log;
    EXPECT_EQ(0, PRESPsService_forwardEncode(service, in, out, 2, 0x80000003, nullptr,
                                             &key.remoteGuid, worker));
}

TEST_F(PsServiceSecurityForwardTest, AWriterSendsOneTokenMessagePerSessionAndRemovalUndoesAll)
{
    PRESPsServiceMatchingRW m = {};
    const PRESPsServiceMatchKey key = keyOf(0x80000004, 0x80000003);
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0xFF};
    LogCapture log;
    ASSERT_EQ(1, assertMatch(key, 2, &m)) << log.text();
    ASSERT_EQ(1u, suite.registered.size());
    EXPECT_EQ(suite.registered[0], m.remoteCryptoHandle);
    EXPECT_EQ(0, m.cryptoReady); /* nothing parked: the remote tokens are awaited */
    ASSERT_EQ(2u, suite.tokensCreated.size());
    EXPECT_EQ(0x80000003u, suite.tokensCreated[0].first.objectId);
    EXPECT_EQ(0x80000103u, suite.tokensCreated[1].first.objectId);
    EXPECT_EQ(0x80000004u, suite.tokensCreated[1].second.objectId);
    ASSERT_EQ(2u, channel.writes.size());
    for (const auto &w : channel.writes) {
        EXPECT_EQ(PRES_PS_SERVICE_DATAWRITER_CRYPTO_TOKENS_SERVICE_ID, w.serviceId);
        EXPECT_EQ(0x80000004u, w.remote.objectId);
    }
    EXPECT_EQ("tokens of " + std::to_string(0x80000003u), channel.writes[0].message);
    EXPECT_EQ("tokens of " + std::to_string(0x80000103u), channel.writes[1].message);
    EXPECT_NE(nullptr, m.tokenMessage);
    /* told once per session, the GUID words as numbers */
    EXPECT_TRUE(log.contains("| Local Endpoint: 80000103] [Remote Participant: ")) << log.text();
    EXPECT_TRUE(
        log.contains("| Remote Endpoint: 80000004] security: sending datawriter crypto "
                     "tokens"))
        << log.text();
    EXPECT_FALSE(log.contains("!")) << log.text();

    ASSERT_EQ(1, removeMatch(key, &m));
    EXPECT_EQ(nullptr, m.tokenMessage);
    EXPECT_EQ(nullptr, m.remoteCryptoHandle);
    EXPECT_TRUE(channel.live.empty());
    EXPECT_EQ((std::vector<int>{15}), suite.unregisteredSlots); /* a remote reader */
    /* removing again: nothing left, still true */
    EXPECT_EQ(1, removeMatch(key, &m));
    EXPECT_EQ(1u, suite.unregisteredSlots.size());
}

TEST_F(PsServiceSecurityForwardTest, AReaderSendsOnceToTheRemoteWritersFirstSession)
{
    PRESPsServiceMatchingRW m = {};
    const PRESPsServiceMatchKey key = keyOf(0x80000302, 0x80000004);
    ASSERT_EQ(1, assertMatch(key, 3, &m));
    ASSERT_EQ(1u, suite.tokensCreated.size());
    EXPECT_EQ(0x80000004u, suite.tokensCreated[0].first.objectId);
    EXPECT_EQ(0x80000002u, suite.tokensCreated[0].second.objectId); /* lowered by 3 x 256 */
    ASSERT_EQ(1u, channel.writes.size());
    EXPECT_EQ(PRES_PS_SERVICE_DATAREADER_CRYPTO_TOKENS_SERVICE_ID, channel.writes[0].serviceId);
    ASSERT_EQ(1, removeMatch(key, &m));
    EXPECT_EQ((std::vector<int>{16}), suite.unregisteredSlots); /* a remote writer */
}

TEST_F(PsServiceSecurityForwardTest, VolatileEndpointsAndEndpointsWithoutCryptoSendNothing)
{
    struct Case {
        const char *name;
        uint32_t localOid;
        bool localCrypto;
        int protectedFlag;
        size_t registered;
        int cryptoReady;
    };
    const Case cases[] = {
        {"secure volatile writer", PRES_PS_SERVICE_VOLATILE_SECURE_WRITER_OID, true, 1, 1, 1},
        {"secure volatile reader", PRES_PS_SERVICE_VOLATILE_SECURE_READER_OID, true, 1, 1, 1},
        {"no local handle, protected", 0x80000003, false, 1, 1, 0},
        {"no local handle, unprotected", 0x80000003, false, 0, 0, 0},
    };
    LogCapture log;
    for (const Case &k : cases) {
        local.cryptoHandle = k.localCrypto ? &localHandle : nullptr;
        PRESPsServiceMatchingRW m = {};
        const PRESPsServiceMatchKey key = keyOf(0xff0202c4, k.localOid);
        EXPECT_EQ(1, assertMatch(key, 1, &m, k.protectedFlag)) << k.name;
        EXPECT_EQ(k.registered, suite.registered.size()) << k.name;
        EXPECT_EQ(k.cryptoReady, m.cryptoReady) << k.name;
        EXPECT_EQ(nullptr, m.tokenMessage) << k.name;
        EXPECT_TRUE(channel.writes.empty()) << k.name;
        EXPECT_EQ(1, removeMatch(key, &m)) << k.name;
        EXPECT_TRUE(suite.registered.empty()) << k.name;
    }
    EXPECT_FALSE(log.contains("!")) << log.text();
}

TEST_F(PsServiceSecurityForwardTest, TokensParkedBeforeTheMatchMakeItReady)
{
    const PRESPsServiceMatchKey key = keyOf(0x80000004, 0x80000003);
    ASSERT_EQ(1, PRESPsService_assertPendingMatch(service, &key, "early", recordEA, worker));
    PRESPsServiceMatchingRW m = {};
    LogCapture log;
    ASSERT_EQ(1, assertMatch(key, 1, &m)) << log.text();
    EXPECT_EQ(1, m.cryptoReady);
    EXPECT_EQ((std::vector<std::string>{"early"}), suite.tokensSet);
    /* the parked message went back and its record is gone */
    EXPECT_EQ(1u, std::count(channel.returned.begin(), channel.returned.end(), "early"));
    int reason = 0;
    EXPECT_EQ(0, PRESPsService_removePendingMatch(service, &key, &local, m.remoteCryptoHandle,
                                                  &reason, worker));
    EXPECT_EQ(PRES_PS_SERVICE_RETCODE_NO_PENDING_MATCH, reason);
    /* the local tokens still went out */
    EXPECT_EQ(1u, channel.writes.size());
    ASSERT_EQ(1, removeMatch(key, &m));
}

/* A writer's match asserted over tokens parked before it, on a worker
 * whose cursors are still to be made, with each allocation failing in
 * turn, for a remote reader of the participant's own prefix and for one
 * of a known peer (whose handles are read from its record): a failed
 * assertion fails for want of resources (nothing refused the pair, so
 * its link is tried again), and leaves no crypto state on the match, no
 * remote handle registered, no token message held, the parked tokens
 * still parked and the worker's areas as it found them (the local tokens
 * may have gone out once: the parked ones are applied after them); the
 * assertion on the test's worker then applies them, sending the local
 * tokens again. */
TEST_F(PsServiceSecurityForwardTest, AllocationFailuresLeaveTheParkedTokensParked)
{
    struct Case {
        const char *name;
        uint32_t peerHost; /* 0: the participant's own prefix */
    } const cases[] = {{"own prefix", 0}, {"a known peer", 0x0a0b0c0d}};
    Handle peerHandle{0x33};
    int peerPermissions = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        PRESPsServiceMatchKey key = keyOf(0x80000004, 0x80000003);
        if (k.peerHost != 0) {
            key.remoteGuid.hostId = k.peerHost;
            addPeer(key.remoteGuid, &peerHandle, &peerPermissions);
        }
        auto parked = [&]() {
            REDACursor *c = PRESTest_startCursor(service->writerReaderPendingCursor, "p", worker);
            EXPECT_NE(nullptr, c);
            if (c == nullptr) return false;
            const bool found = REDACursor_gotoKeyEqual(c, nullptr, &key);
            REDACursor_finish(c);
            return found;
        };
        int failures = 0;
        for (jixtest::AllocationFailureSweep sweep("assert match security", 100000,
                                                   jixtest::SweptThreads::Calling);
             sweep.next();) {
            SCOPED_TRACE(sweep.step());
            if (!parked()) {
                ASSERT_EQ(1, PRESPsService_assertPendingMatch(service, &key, "early", recordEA,
                                                              worker));
            }
            const size_t writes = channel.writes.size();
            const size_t set = suite.tokensSet.size();
            size_t failedWrites = 0;
            PRESPsServiceMatchingRW m = {};
            int reason = 0;
            const auto run = jixtest::sweepOnFreshWorker(sweep, factory, [&](REDAWorker *fresh) {
                return assertMatch(key, 1, &m, 1, fresh, &reason);
            });
            ASSERT_TRUE(run.made);
            const int ok = run.answer;
            const bool complete = run.complete;
            if (complete) {
                EXPECT_EQ(1, ok);
            }
            if (!ok) {
                ++failures;
                EXPECT_EQ(PRES_RETCODE_OUT_OF_RESOURCES, reason)
                    << "a failed allocation is no refusal";
                EXPECT_EQ(nullptr, m.remoteCryptoHandle);
                EXPECT_EQ(nullptr, m.tokenMessage);
                EXPECT_EQ(0, m.cryptoReady);
                EXPECT_TRUE(suite.registered.empty());
                EXPECT_LE(channel.writes.size(), writes + 1);
                EXPECT_EQ(set, suite.tokensSet.size());
                EXPECT_TRUE(parked());
                EXPECT_EQ(1u, channel.live.size()); /* the parked message alone */
                failedWrites = channel.writes.size() - writes;
                LogCapture log;
                ASSERT_EQ(1, assertMatch(key, 1, &m)) << log.text();
            }
            EXPECT_EQ(1, m.cryptoReady);
            EXPECT_EQ(set + 1, suite.tokensSet.size());
            EXPECT_EQ("early", suite.tokensSet.back());
            EXPECT_FALSE(parked());
            EXPECT_EQ(writes + failedWrites + 1, channel.writes.size());
            ASSERT_EQ(1, removeMatch(key, &m));
            EXPECT_TRUE(channel.live.empty());
        }
        EXPECT_GT(failures, 1);
        if (k.peerHost != 0) removePeer(key.remoteGuid);
    }
}

TEST_F(PsServiceSecurityForwardTest, AFailureLeavesNoCryptoStateBehind)
{
    struct Case {
        const char *name;
        void (*arrange)(PsServiceSecurityForwardTest *);
        uint32_t remotePrefixHost; /* 0: the participant's own */
        const char *logged;
    };
    const Case cases[] = {
        {"token write refused",
         [](PsServiceSecurityForwardTest *t) { t->channel.refuseWrite = true; }, 0,
         "send datawriter crypto tokens"},
        {"token creation refused",
         [](PsServiceSecurityForwardTest *) { g_suite->refuseCreate = true; }, 0,
         "assert local datawriter crypto tokens"},
        {"registration refused",
         [](PsServiceSecurityForwardTest *) { g_suite->refuseRegister = true; }, 0,
         "register matched remote endpoint"},
        {"match permissions denied",
         [](PsServiceSecurityForwardTest *t) {
             g_suite->denyMatch = true;
             t->local.attributes.protectionFlags = 0x1;
         },
         0, "check local endpoint match failed"},
        {"unknown remote participant", [](PsServiceSecurityForwardTest *) {}, 0x0a0b0c0d,
         "process matched remote endpoint security"},
    };
    for (const Case &k : cases) {
        channel.refuseWrite = false;
        suite.refuseCreate = suite.refuseRegister = suite.denyMatch = false;
        local.attributes.protectionFlags = 0;
        k.arrange(this);
        PRESPsServiceMatchKey key = keyOf(0x80000004, 0x80000003);
        if (k.remotePrefixHost != 0) key.remoteGuid.hostId = k.remotePrefixHost;
        PRESPsServiceMatchingRW m = {};
        LogCapture log;
        EXPECT_EQ(0, assertMatch(key, 2, &m)) << k.name;
        EXPECT_EQ(nullptr, m.remoteCryptoHandle) << k.name;
        EXPECT_EQ(nullptr, m.tokenMessage) << k.name;
        EXPECT_EQ(0, m.cryptoReady) << k.name;
        EXPECT_TRUE(suite.registered.empty()) << k.name;
        EXPECT_TRUE(channel.live.empty()) << k.name;
        EXPECT_TRUE(log.contains(k.logged)) << k.name << ": " << log.text();
    }
    EXPECT_TRUE(channel.writes.empty());
    EXPECT_EQ(1, suite.checks);
}

/* The match permission check is skipped for every builtin remote endpoint
 * (the kind octet's top bit), whatever its second bit says, and made for
 * every other one. */
TEST_F(PsServiceSecurityForwardTest, OnlyNonBuiltinRemoteEndpointsAreCheckedAgainstPermissions)
{
    struct Case {
        const char *name;
        uint32_t remoteOid;
        bool checked;
    } const cases[] = {
        {"builtin, both top bits (0xC4)", 0x000201c4, false},
        {"builtin, top bit only (0x87)", 0x00020187, false},
        {"user reader (0x04)", 0x80000004, true},
        {"vendor-specific, second bit only (0x47)", 0x00000147, true},
    };
    local.attributes.protectionFlags = 0x1;
    suite.denyMatch = true;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        suite.checks = 0;
        const PRESPsServiceMatchKey key = keyOf(k.remoteOid, 0x80000003);
        PRESPsServiceMatchingRW m = {};
        LogCapture log;
        EXPECT_EQ(k.checked ? 0 : 1, assertMatch(key, 1, &m)) << log.text();
        EXPECT_EQ(k.checked ? 1 : 0, suite.checks);
        EXPECT_EQ(k.checked, log.contains("check local endpoint match failed")) << log.text();
        if (!k.checked) {
            EXPECT_EQ(1, removeMatch(key, &m));
        }
    }
}

TEST_F(PsServiceSecurityForwardTest, EncodeChoosesTheSlotAndHandleAndDecodeUndoesIt)
{
    Handle remoteHandle{0x5a};
    const PRESPsServiceMatchKey key = keyOf(0x80000004, 0x80000003);
    addWriterMatch(key, &remoteHandle);
    const uint8_t plain[4] = {1, 2, 3, 4};
    uint8_t coded[4] = {};
    LogCapture log;
    /* a writer without handle: its match's remote handle */
    ASSERT_EQ(1, PRESPsService_forwardEncode(service, plain, coded, 4, 0x80000003, nullptr,
                                             &key.remoteGuid, worker))
        << log.text();
    EXPECT_EQ(plain[0] ^ 0x5a, coded[0]);
    EXPECT_NE(nullptr, suite.encodeMatches.back());
    /* a reader with a handle of its own; the participant's whole message */
    ASSERT_EQ(1, PRESPsService_forwardEncode(service, plain, coded, 4, 0x80000004, &localHandle,
                                             &key.remoteGuid, worker));
    EXPECT_EQ(plain[1] ^ 0x11, coded[1]);
    ASSERT_EQ(1, PRESPsService_forwardEncode(service, plain, coded, 4, 0x000001c1, nullptr,
                                             &key.remoteGuid, worker));
    EXPECT_EQ(plain[2] ^ 0x22, coded[2]);
    EXPECT_EQ((std::vector<int>{29, 30, 31}), suite.encodeSlots);
    EXPECT_FALSE(log.contains("!")) << log.text();

    /* no match for a writer without handle: 0 */
    PRESPsServiceMatchKey other = key;
    other.remoteGuid.objectId = 0x80000104;
    EXPECT_EQ(0, PRESPsService_forwardEncode(service, plain, coded, 4, 0x80000003, nullptr,
                                             &other.remoteGuid, worker));
    EXPECT_TRUE(log.contains("pres writer matching remote reader")) << log.text();

    /* the participant's message decoded back, as a whole message and as a
     * submessage (both match tables locked meanwhile) */
    for (int kind : {1, 0}) {
        char decoded[4] = {};
        REDABuffer out = {4, decoded};
        const REDABuffer in = {4, reinterpret_cast<char *>(coded)};
        ASSERT_EQ(1, PRESPsService_forwardDecode(service, &out, &in, kind, &key.remoteGuid, worker))
            << kind;
        EXPECT_EQ(4, out.length);
        EXPECT_EQ(0, std::memcmp(plain, decoded, 4)) << kind;
    }
    /* after a kind-0 decode the tables are free again */
    REDACursor *c = nullptr;
    ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service->writerReaderMatchCursor[0], &c,
                                                            nullptr, worker));
    EXPECT_TRUE(REDACursor_lockTable(c, nullptr));
    REDACursor_finish(c);
    /* a refused decode drops the message (told at the remote status level) */
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0xFF};
    setSuite(false);
    char decoded[4] = {};
    REDABuffer out = {4, decoded};
    const REDABuffer in = {4, reinterpret_cast<char *>(coded)};
    EXPECT_EQ(0, PRESPsService_forwardDecode(service, &out, &in, 0, &key.remoteGuid, worker));
    EXPECT_TRUE(log.contains("failed to decode submessage")) << log.text();
    setSuite(true);
}

}  // namespace

namespace {

/* The message parked for key in slot's table, or "absent". */
std::string parkedIn(REDACursorPerWorker *slot,
                     const PRESPsServiceMatchKey &key, REDAWorker *worker)
{
    std::string text = "absent";
    REDACursor *c = PRESTest_startCursor(slot, "pending", worker);
    if (c == nullptr) return "no cursor";
    if (REDACursor_gotoKeyEqual(c, nullptr, &key)) {
        PRESPsServicePendingMatchRW rw = {};
        REDACursor_copyReadWriteArea(c, nullptr, &rw, sizeof rw, 0, 0);
        text = rw.pendingMatch != nullptr ? *static_cast<std::string *>(rw.pendingMatch) : "empty";
    }
    REDACursor_finish(c);
    return text;
}

}  // namespace

/* One pair's parked tokens: the table follows the local kind (2 and 3
 * the writer table, every other kind the reader table), nothing parked
 * is a silent NOT_FOUND, a refusing plug-in keeps the record for a later
 * try, and a match without a remote crypto handle drops the tokens
 * unapplied with the security line and fails. */
TEST_F(PsServiceSecurityForwardTest, APairsParkedTokensFollowTheRulesOfTheirTable)
{
    struct Case {
        const char *name;
        uint32_t localOid;
        uint32_t remoteOid;
        bool park;
        bool remoteHandle;
        bool refuse;
        int result;
        int reason;
        const char *applied; /* what the plug-in got, "" nothing */
        bool stays;          /* the record is still parked */
        const char *line;    /* a line the call logs, "" none at all */
    };
    const char *dropped = "no remote crypto handle. Got crypto tokens from endpoint that is not "
                          "compatible with local endpoint.";
    const Case cases[] = {
        {"local writer kind 3", 0x80000103, 0x80000007, true, true, false, 1, PRES_RETCODE_OK,
         "kind 3", false, ""},
        {"local writer kind 2", 0x80000202, 0x8000003c, true, true, false, 1, PRES_RETCODE_OK,
         "kind 2", false, ""},
        {"local reader kind 4", 0x80000304, 0x80000002, true, true, false, 1, PRES_RETCODE_OK,
         "kind 4", false, ""},
        {"local reader kind 61", 0x8000043d, 0x80000003, true, true, false, 1, PRES_RETCODE_OK,
         "kind 61", false, ""},
        {"nothing parked", 0x80000503, 0x80000007, false, true, false, 0,
         PRES_PS_SERVICE_RETCODE_NO_PENDING_MATCH, "", false, ""},
        {"the plug-in refuses", 0x80000603, 0x80000007, true, true, true, 0, PRES_RETCODE_ERROR,
         "", true, "set remote endpoint crypto tokens"},
        {"no remote crypto handle", 0x80000704, 0x80000002, true, false, false, 0,
         PRES_RETCODE_ERROR, "", false, dropped},
    };
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0xFF};
    for (const Case &k : cases) {
        const std::string text = std::string("kind ") + std::to_string(k.localOid & 0x3f);
        const PRESPsServiceMatchKey key = keyOf(k.remoteOid, k.localOid);
        const bool writer = (k.localOid & 0x3f) == 2 || (k.localOid & 0x3f) == 3;
        REDACursorPerWorker *own =
            writer ? service->writerReaderPendingCursor : service->readerWriterPendingCursor;
        REDACursorPerWorker *other =
            writer ? service->readerWriterPendingCursor : service->writerReaderPendingCursor;
        if (k.park) {
            ASSERT_EQ(1, PRESPsService_assertPendingMatch(service, &key, text.c_str(), recordEA,
                                                          worker))
                << k.name;
            ASSERT_EQ(text, parkedIn(own, key, worker)) << k.name;
            ASSERT_EQ("absent", parkedIn(other, key, worker)) << k.name;
        }
        suite.tokensSet.clear();
        suite.refuseTokens = k.refuse;
        Handle remote{0x11};
        const size_t returnedBefore = channel.returned.size();
        int reason = 0;
        LogCapture log;
        EXPECT_EQ(k.result,
                  PRESPsService_removePendingMatch(service, &key, &local,
                                                   k.remoteHandle ? &remote : nullptr, &reason,
                                                   worker))
            << k.name;
        EXPECT_EQ(k.reason, reason) << k.name;
        if (*k.applied != '\0') {
            EXPECT_EQ(std::vector<std::string>{k.applied}, suite.tokensSet) << k.name;
        } else {
            EXPECT_TRUE(suite.tokensSet.empty()) << k.name;
        }
        EXPECT_EQ(k.stays ? text : std::string("absent"), parkedIn(own, key, worker))
            << k.name;
        /* a removed record's message went back at once, exactly once */
        const size_t back = k.park && !k.stays ? 1u : 0u;
        EXPECT_EQ(returnedBefore + back, channel.returned.size()) << k.name;
        if (*k.line == '\0') {
            EXPECT_FALSE(log.contains("!")) << k.name << ": " << log.text();
        } else {
            EXPECT_TRUE(log.contains(k.line)) << k.name << ": " << log.text();
        }
        if (!k.remoteHandle) {
            /* the line names the local participant, the local endpoint and the
             * remote one */
            char words[96];
            std::snprintf(words, sizeof words, "[Local Participant: %x %x %x | Local Endpoint %x]",
                          participantGuid.hostId, participantGuid.appId,
                          participantGuid.instanceId, k.localOid);
            EXPECT_TRUE(log.contains(words)) << log.text();
            std::snprintf(words, sizeof words, "Remote Endpoint: %x] security:", k.remoteOid);
            EXPECT_TRUE(log.contains(words)) << log.text();
        }
        if (k.stays) {
            /* the kept record is applied by the next assertion */
            suite.refuseTokens = false;
            EXPECT_EQ(1, PRESPsService_removePendingMatch(service, &key, &local, &remote, &reason,
                                                          worker))
                << k.name;
            EXPECT_EQ(std::vector<std::string>{text}, suite.tokensSet) << k.name;
            EXPECT_EQ("absent", parkedIn(own, key, worker)) << k.name;
        }
    }
}

/* The bulk removals: a remote endpoint's records come from the table its
 * kind names (remote readers 4, 7, 60 and 61 pair with local writers),
 * only its own, with NOT_FOUND when it has none; a local endpoint's walk
 * takes its records and leaves the other endpoints'. */
TEST_F(PsServiceSecurityForwardTest, BulkRemovalsTakeOneEndpointsParkedTokens)
{
    const PRESPsServiceMatchKey keys[] = {
        keyOf(0x80000107, 0x80000003), /* 0: remote reader 7, two local writers */
        keyOf(0x80000107, 0x80000203),
        keyOf(0x8000013c, 0x80000003), /* 2: remote reader 60 */
        keyOf(0x8000013d, 0x80000003), /* 3: remote reader 61 */
        keyOf(0x80000104, 0x80000003), /* 4: remote reader 4 */
        keyOf(0x80000102, 0x80000004), /* 5: remote writer 2, two local readers */
        keyOf(0x80000102, 0x80000304),
        keyOf(0x80000202, 0x80000004), /* 6 */
    };
    const size_t n = sizeof keys / sizeof keys[0];
    auto slotOf = [&](const PRESPsServiceMatchKey &k) {
        const uint32_t kind = k.localOid & 0x3f;
        return kind == 2 || kind == 3 ? service->writerReaderPendingCursor
                                      : service->readerWriterPendingCursor;
    };
    for (size_t i = 0; i < n; ++i) {
        const std::string text = std::to_string(i);
        ASSERT_EQ(1,
                  PRESPsService_assertPendingMatch(service, &keys[i], text.c_str(), recordEA, worker));
    }
    auto left = [&]() {
        std::string out;
        for (size_t i = 0; i < n; ++i) {
            if (parkedIn(slotOf(keys[i]), keys[i], worker) != "absent") {
                out += std::to_string(i);
            }
        }
        return out;
    };
    ASSERT_EQ("01234567", left());

    struct Step {
        const char *name;
        bool remote;          /* by remote GUID, else by local object id */
        PRESPsServiceMatchKey of; /* the GUID or object id it names */
        int reason;
        const char *left;
    };
    const Step steps[] = {
        {"remote reader 7", true, keys[0], PRES_RETCODE_OK, "234567"},
        {"remote reader 7 again", true, keys[0], PRES_RETCODE_NOT_FOUND, "234567"},
        {"remote reader 60", true, keys[2], PRES_RETCODE_OK, "34567"},
        {"remote reader 61", true, keys[3], PRES_RETCODE_OK, "4567"},
        {"a remote writer with none", true, keyOf(0x80000402, 0), PRES_RETCODE_NOT_FOUND, "4567"},
        {"local reader 0x80000004", false, keys[5], PRES_RETCODE_OK, "46"},
        {"remote writer 2", true, keys[6], PRES_RETCODE_OK, "4"},
        {"local writer 0x80000003", false, keys[4], PRES_RETCODE_OK, ""},
        {"local writer with none", false, keys[1], PRES_RETCODE_OK, ""},
    };
    LogCapture log;
    for (const Step &st : steps) {
        int reason = 0;
        if (st.remote) {
            EXPECT_EQ(1, PRESPsService_removeRemoteEndpointPendingMatches(
                             service, &st.of.remoteGuid, &reason, worker))
                << st.name;
        } else {
            PRESPsService_removeLocalEndpointPendingMatches(service, st.of.localOid, &reason,
                                                            worker);
        }
        EXPECT_EQ(st.reason, reason) << st.name;
        EXPECT_EQ(st.left, left()) << st.name;
    }
    EXPECT_TRUE(channel.live.empty()) << "every parked message given back";
    EXPECT_EQ(n, channel.returned.size());
    EXPECT_FALSE(log.contains("!")) << log.text();
}

/* Assert and remove change the crypto state of a match record their
 * caller holds open, while other workers copy the record without its
 * area, checked by its modification epoch (as the activity and
 * liveliness walks copy matches): each of the copies that passes the
 * check sees the state asserted (handle, token message, ready after the
 * parked tokens) or removed (none of them) whole, and every field the two
 * store is an atomic word (run under ThreadSanitizer, which checks the
 * copies against the stores). */
TEST_F(PsServiceSecurityForwardTest, CopiesOfAnOpenMatchSeeItsCryptoStateWhole)
{
    const PRESPsServiceMatchKey key = keyOf(0x80000004, 0x80000003);
    addWriterMatch(key, nullptr);
    std::atomic<bool> changing(true), copying(true);
    std::atomic<int> copies(0), torn(0);
    std::thread walk([&]() {
        REDAWorker *w = REDAWorkerFactory_createWorker(factory, "walk");
        REDACursor *c = nullptr;
        if (w != nullptr && REDACursorPerWorker_assertAndStartCursorFnc(
                                service->writerReaderMatchCursor[0], &c, nullptr, w)) {
            while (changing.load() && REDACursor_gotoKeyEqual(c, nullptr, &key)) {
                PRESPsServiceMatchingRW m;
                if (!REDACursor_copyReadWriteArea(c, nullptr, &m, sizeof m, 0, 1)) continue;
                ++copies;
                const bool asserted = m.remoteCryptoHandle != nullptr &&
                                      m.tokenMessage != nullptr && m.cryptoReady == 1;
                const bool removed = m.remoteCryptoHandle == nullptr && m.tokenMessage == nullptr &&
                                     m.cryptoReady == 0;
                if (!asserted && !removed) ++torn;
            }
            REDACursor_finish(c);
        }
        copying = false;
        if (w != nullptr) REDAWorkerFactory_destroyWorker(factory, w);
    });
    /* the walk is copying before the changes begin */
    const auto start = std::chrono::steady_clock::now();
    while (copying.load() && copies.load() == 0 &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
        std::this_thread::yield();
    }
    int asserted = 0, removed = 0;
    /* the caller's side: the record open (the table locked) through each
     * assertion and each removal, published between them */
    REDACursor *c = nullptr;
    if (REDACursorPerWorker_assertAndStartCursorFnc(service->writerReaderMatchCursor[0], &c,
                                                    nullptr, worker)) {
        EXPECT_TRUE(REDACursor_lockTable(c, nullptr));
        EXPECT_TRUE(REDACursor_gotoKeyEqual(c, nullptr, &key));
        for (int round = 0; round < 200; ++round) {
            if (!PRESPsService_assertPendingMatch(service, &key, "early", recordEA, worker)) break;
            auto *m =
                static_cast<PRESPsServiceMatchingRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
            if (m == nullptr) break;
            asserted += assertMatch(key, 1, m);
            REDACursor_finishReadWriteArea(c);
            m = static_cast<PRESPsServiceMatchingRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
            if (m == nullptr) break;
            removed += removeMatch(key, m);
            REDACursor_finishReadWriteArea(c);
        }
        REDACursor_finish(c);
    }
    changing = false;
    walk.join();
    EXPECT_EQ(200, asserted);
    EXPECT_EQ(200, removed);
    EXPECT_GT(copies.load(), 0);
    EXPECT_EQ(0, torn.load());
    EXPECT_TRUE(suite.registered.empty());
    EXPECT_EQ(200u, suite.tokensSet.size());
}

/* A pending table holds no more pairs than the participant's limit on the
 * matches of its kind: a peer that sends tokens for endpoints it never
 * announces fills it up to that limit and no further. */
class PsServiceSecurityForwardBoundTest : public PsServiceSecurityForwardTest {
protected:
    static constexpr int32_t kPairs = 3;
    void adjustServiceProperty(PRESPsServiceProperty *p) override
    {
        p->allocation[PRES_PS_SERVICE_ALLOCATION_WRITER_READER_MATCH].growth = {1, kPairs, 1};
        p->allocation[PRES_PS_SERVICE_ALLOCATION_READER_WRITER_MATCH].growth = {1, kPairs, 1};
    }
};

TEST_F(PsServiceSecurityForwardBoundTest, ParkedTokensStopAtThePairLimitOfTheirTable)
{
    struct Case {
        const char *name;
        uint32_t localOid;   /* a local writer or reader */
        uint32_t remoteBase; /* made-up remote endpoints of its peer */
        REDACursorPerWorker *PRESPsService::*table;
    } const cases[] = {
        {"local writer, remote readers", 0x80000103, 0x90000007,
         &PRESPsService::writerReaderPendingCursor},
        {"local reader, remote writers", 0x80000204, 0x90000002,
         &PRESPsService::readerWriterPendingCursor},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        int parked = 0;
        for (uint32_t i = 0; i < 2 * kPairs; ++i) {
            const PRESPsServiceMatchKey key = keyOf(c.remoteBase + (i << 8), c.localOid);
            parked += PRESPsService_assertPendingMatch(service, &key, "made up", recordEA, worker);
        }
        EXPECT_EQ(kPairs, parked) << log.text();
        EXPECT_EQ(kPairs, recordCount(service->*(c.table)));
        EXPECT_TRUE(log.contains("pending exceed maximum count 3")) << log.text();
        /* a refused parking took no copy of the message */
        EXPECT_EQ(static_cast<size_t>(kPairs), channel.live.size());
        /* a pair parked already still takes its newer tokens */
        const PRESPsServiceMatchKey again = keyOf(c.remoteBase + 0x100, c.localOid);
        EXPECT_EQ(1, PRESPsService_assertPendingMatch(service, &again, "newer", recordEA, worker));
        EXPECT_EQ(static_cast<size_t>(kPairs), channel.live.size());
        /* a parked pair that goes makes room for another */
        const PRESPsServiceMatchKey first = keyOf(c.remoteBase, c.localOid);
        int reason = 0;
        EXPECT_EQ(
            0, PRESPsService_removePendingMatch(service, &first, &local, nullptr, &reason, worker));
        REDADatabase_cleanup(database, nullptr, worker); /* its record's room back */
        const PRESPsServiceMatchKey late = keyOf(c.remoteBase + 0x7f00, c.localOid);
        EXPECT_EQ(1, PRESPsService_assertPendingMatch(service, &late, "late", recordEA, worker));
        EXPECT_EQ(kPairs, recordCount(service->*(c.table)));
        /* the other table's records are its own */
        PRESPsService_removeLocalEndpointPendingMatches(service, c.localOid, nullptr, worker);
        EXPECT_EQ(0, recordCount(service->*(c.table)));
        EXPECT_TRUE(channel.live.empty());
    }
}
