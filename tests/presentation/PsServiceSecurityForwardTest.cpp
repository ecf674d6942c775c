/* The crypto work of matches and the encode and decode hooks, on a real
 * participant and service (with the pending tables of authentication)
 * whose security plug-ins are the test's stand-in suite: a forwarder
 * table whose crypto slots register counted handles, create counted
 * token messages and transform by XOR with the handle's octet; and the
 * token channel is a stand-in that keeps each sample as a heap string
 * and records what it is asked to write. The remote endpoints share the
 * participant's GUID prefix, whose handles are the participant's own. */
#include "PsServiceParticipantFixture.h"

#include "presentation/ParticipantImpl.h"
#include "presentation/ParticipantSecurity.h"
#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceSecurityForward.h"

#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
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
                    int protectedFlag = 1)
    {
        return PRESPsService_assertMatchSecurity(service, &local, protectedFlag, &key, sessions, m,
                                                 worker);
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
