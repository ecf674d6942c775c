/* The endpoint crypto tokens of the builtin channel dispatch, on a real
 * participant and service with a local reader, an asserted remote writer
 * and a match record the test lays out: tokens for an endpoint that is
 * gone are dropped, tokens before the match are parked, a match without
 * a remote crypto handle or a refusing plug-in leaves it waiting, the
 * applied tokens make the pair crypto-ready once (NEW_ACTIVE, the match
 * listener), a second message changes nothing, and tokens for a local
 * writer fail loudly (a local writer keeps no crypto handle yet). */
#include "presentation/PsServicePropertyCheck.h"
#include "presentation/PsServiceSecurityForward.h"
#include "presentation/PsServiceTopicQuery.h"
#include "presentation/SecurityChannel.h"

#include "presentation/ParticipantImpl.h"

#include "PsServiceRemoteEndpointFixture.h"
#include "SecurityTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Masks = ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps>;

struct TokenCall {
    void *local;
    void *remote;
    const void *message;
};
std::vector<TokenCall> g_tokenCalls;
int g_tokenAnswer = 1;
int setTokens(PRESParticipant *, void *local, void *remote, const void *message)
{
    g_tokenCalls.push_back({local, remote, message});
    return g_tokenAnswer;
}

/* The token channel: parked messages are copies of a C string. */
struct TokenChannel {
    PRESPsServiceTokenChannel base;
    int live = 0;
};
void *copySample(PRESPsServiceTokenChannel *c, int32_t, const void *message, REDAWorker *)
{
    ++reinterpret_cast<TokenChannel *>(c)->live;
    return new std::string(static_cast<const char *>(message));
}
int returnSample(PRESPsServiceTokenChannel *c, void *sample, REDAWorker *)
{
    --reinterpret_cast<TokenChannel *>(c)->live;
    delete static_cast<std::string *>(sample);
    return 1;
}

std::vector<std::string> g_newPairs;
void onNewMatchingPair(void *, const MIGRtpsGuid *local, const MIGRtpsGuid *remote, REDAWorker *)
{
    g_newPairs.push_back(std::to_string(local->objectId) + "-" + std::to_string(remote->objectId));
}

int formOf(void *, void **out, const void *sample)
{
    std::memcpy(*out, sample, sizeof(PRESParticipantGenericMessage));
    return 1;
}

class BuiltinChannelDispatchEndpointTokensTest : public PsServiceRemoteEndpointTest {
protected:
    void SetUp() override
    {
        PsServiceRemoteEndpointTest::SetUp();
        participant->property.securityEnabled = 1; /* the pending tables */
        makeGroupAreas();
        start();
        g_tokenCalls.clear();
        g_tokenAnswer = 1;
        g_newPairs.clear();
        channel.base = {copySample, returnSample, nullptr};
        service->tokenChannel = &channel.base;
        forwarderTable.transformSampleToPres = formOf;
        service->builtinChannelForwarder = &forwarderTable;
        service->statusListener.onNewMatchingPair = onNewMatchingPair;
        std::memset(&trust, 0, sizeof trust);
        trust.slots[PRES_TRUST_SLOT_SET_REMOTE_DATAWRITER_TOKENS - 5] =
            reinterpret_cast<PRESTrustForwardSlot>(setTokens);
        participant->security.forwarder = &trust;
        makeTopicAndGroups();
        reader = reinterpret_cast<PRESPsReader *>(PRESPsService_createLocalEndpoint(
            &service->base, nullptr, nullptr, subscriber, PRESTopic_getSelfWR(topic), &plugin,
            0x04, nullptr, nullptr, 0, worker));
        ASSERT_NE(nullptr, reader);
        setReaderCryptoHandle(&readerHandle);
        ASSERT_EQ(1, assertWriter(0x102, announcement));
        waitForEvents();
    }
    void TearDown() override
    {
        participant->security.forwarder = nullptr;
        if (service != nullptr) {
            service->builtinChannelForwarder = nullptr;
            PRESPsService_removeRemoteEndpointPendingMatches(service, &writerGuid, nullptr, worker);
            removeMatch();
            EXPECT_EQ(0, channel.live) << "every parked message given back";
        }
        releaseEndpointsAndGroups();
        PsServiceRemoteEndpointTest::TearDown();
    }
    void setReaderCryptoHandle(void *handle)
    {
        REDACursor *c = nullptr;
        auto *rw = static_cast<PRESPsServiceReaderRW *>(PRESPsService_openRecord(
            service->readerCursor[0], &reader->selfWR, "t", "test", &c, worker));
        ASSERT_NE(nullptr, rw);
        rw->cryptoHandle = handle;
        REDACursor_finish(c);
    }
    /* The match record of the pair, as the security step leaves it. */
    void addMatch(int32_t state, void *remoteHandle)
    {
        REDACursor *c = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service->readerWriterMatchCursor[0],
                                                                &c, nullptr, worker));
        ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
        PRESPsServiceMatchingRO ro = {};
        int existed = 0;
        const PRESPsServiceMatchKey key = {writerGuid, reader->guid.objectId};
        auto *rw = static_cast<PRESPsServiceMatchingRW *>(REDACursor_assertAndModifyReadWriteArea(
            c, nullptr, &existed, nullptr, &key, &ro, subscriberEA));
        ASSERT_NE(nullptr, rw);
        std::memset(rw, 0, sizeof *rw);
        rw->state = state;
        rw->remoteCryptoHandle = remoteHandle;
        rw->firstChannel = 1;
        rw->remoteWriterGuid = writerGuid;
        REDACursor_finish(c);
    }
    PRESPsServiceMatchingRW match()
    {
        PRESPsServiceMatchingRW copy;
        std::memset(&copy, 0xff, sizeof copy);
        REDACursor *c = PRESPsService_startCursor(service->readerWriterMatchCursor[0], "t", "test",
                                                  worker);
        const PRESPsServiceMatchKey key = {writerGuid, reader->guid.objectId};
        if (c != nullptr && REDACursor_gotoKeyEqual(c, nullptr, &key)) {
            REDACursor_copyReadWriteArea(c, nullptr, &copy, sizeof copy, 0, 0);
        }
        if (c != nullptr) REDACursor_finish(c);
        return copy;
    }
    void removeMatch()
    {
        REDACursor *c = PRESPsService_startCursor(service->readerWriterMatchCursor[0], "t", "test",
                                                  worker);
        if (c == nullptr) return;
        const PRESPsServiceMatchKey key = {writerGuid, reader->guid.objectId};
        if (REDACursor_lockTable(c, nullptr) && REDACursor_gotoKeyEqual(c, nullptr, &key)) {
            REDACursor_removeRecord(c, nullptr, nullptr);
        }
        REDACursor_finish(c);
    }
    int parkedCount()
    {
        REDACursor *c = PRESPsService_startCursor(service->readerWriterPendingCursor, "t", "test",
                                                  worker);
        int n = 0;
        if (c == nullptr) return -1;
        REDACursor_gotoTopFnc(c);
        while (REDACursor_gotoNextFnc(c)) ++n;
        REDACursor_finish(c);
        return n;
    }
    /* Tokens from the remote writer to the local endpoint of localOid. */
    int deliver(uint32_t localOid, int32_t kind = 4) { return deliverFrom(writerGuid, localOid, kind); }
    /* The same from the remote writer from. */
    int deliverFrom(const MIGRtpsGuid &from, uint32_t localOid, int32_t kind = 4)
    {
        PRESParticipantGenericMessage m = {};
        m.messageIdentity.sourceGuid = {from.hostId, from.appId, from.instanceId, 0xff0202c3u};
        m.sourceEndpointGuid = from;
        m.destinationEndpointGuid = participant->guid;
        m.destinationEndpointGuid.objectId = localOid;
        std::memcpy(tokens, &m, sizeof m);
        int reason = 0;
        const PRESLoanedSampleInfo info = SecurityTestSupport_infoFrom(m.messageIdentity.sourceGuid);
        return PRESPsService_dispatchBuiltinChannelSample(
            &service->base, &reason, "[ParticipantGenericMessage]", kind, 0, tokens, &info,
            worker);
    }

    Masks masks{0xFFFF, 0xFF};
    TokenChannel channel = {};
    PRESPsServiceBuiltinChannelForwarder forwarderTable = {};
    PRESTrustPluginsForwarder trust;
    PRESPsReader *reader = nullptr;
    int readerHandle = 0;
    int remoteHandle = 0;
    WriterAnnouncement announcement;
    const MIGRtpsGuid writerGuid = remote(0x102);
    /* the sample: a header followed by a C string (what is parked) */
    char tokens[sizeof(PRESParticipantGenericMessage) + 8] = {};
};

TEST_F(BuiltinChannelDispatchEndpointTokensTest, TokensBeforeTheMatchAreParked)
{
    {
        LogCapture log;
        EXPECT_EQ(1, deliver(0x9904));
        EXPECT_TRUE(log.contains("destination endpoint of crypto tokens no longer exists"))
            << log.text();
    }
    EXPECT_EQ(0, parkedCount());
    LogCapture log;
    EXPECT_EQ(1, deliver(reader->guid.objectId, 5)) << "the kind does not choose the direction";
    EXPECT_TRUE(log.contains("received datawriter crypto tokens")) << log.text();
    EXPECT_TRUE(log.contains("remote endpoint not discovered yet.")) << log.text();
    EXPECT_EQ(1, parkedCount());
    EXPECT_TRUE(g_tokenCalls.empty());
}

TEST_F(BuiltinChannelDispatchEndpointTokensTest, AppliedTokensMakeThePairReadyOnce)
{
    struct Step {
        const char *name;
        int32_t state;
        bool handle;
        int answer;
        int calls;     /* plug-in calls so far */
        int ready;     /* cryptoReady after */
        int newPairs;  /* listener calls so far */
        const char *line;
    } const steps[] = {
        {"no remote handle", PRES_PS_SERVICE_MATCH_STATE_ACTIVE, false, 1, 0, 0, 0,
         "no remote crypto handle"},
        {"the plug-in refuses", PRES_PS_SERVICE_MATCH_STATE_ACTIVE, true, 0, 1, 0, 0,
         "set remote endpoint crypto tokens"},
        {"not matched yet", PRES_PS_SERVICE_MATCH_STATE_UNMATCHED, true, 1, 2, 0, 0, ""},
        {"applied", PRES_PS_SERVICE_MATCH_STATE_ACTIVE, true, 1, 3, 1, 1, "NEW_ACTIVE"},
    };
    for (const Step &s : steps) {
        addMatch(s.state, s.handle ? &remoteHandle : nullptr);
        g_tokenAnswer = s.answer;
        LogCapture log;
        EXPECT_EQ(1, deliver(reader->guid.objectId)) << s.name;
        EXPECT_EQ(static_cast<size_t>(s.calls), g_tokenCalls.size()) << s.name;
        EXPECT_EQ(s.ready, match().cryptoReady) << s.name;
        EXPECT_EQ(static_cast<size_t>(s.newPairs), g_newPairs.size()) << s.name;
        if (*s.line != '\0') {
            EXPECT_TRUE(log.contains(s.line)) << s.name << "\n" << log.text();
        }
    }
    ASSERT_FALSE(g_tokenCalls.empty());
    EXPECT_EQ(&readerHandle, g_tokenCalls.back().local);
    EXPECT_EQ(&remoteHandle, g_tokenCalls.back().remote);
    EXPECT_EQ(tokens, g_tokenCalls.back().message);
    EXPECT_EQ(1, match().matchReported);
    EXPECT_EQ(0, parkedCount());
    /* a second message is given to the plug-in but changes nothing */
    LogCapture log;
    EXPECT_EQ(1, deliver(reader->guid.objectId));
    EXPECT_EQ(4u, g_tokenCalls.size());
    EXPECT_EQ(1u, g_newPairs.size());
    EXPECT_FALSE(log.contains("NEW_ACTIVE"));
}

TEST_F(BuiltinChannelDispatchEndpointTokensTest, TokensForALocalWriterFailLoudly)
{
    MIGRtpsGuid fromReader = writerGuid;
    fromReader.objectId = 0x107;
    PRESParticipantGenericMessage m = {};
    m.messageIdentity.sourceGuid = fromReader;
    m.sourceEndpointGuid = fromReader;
    m.destinationEndpointGuid = reader->guid; /* any local endpoint: none is a writer */
    std::memcpy(tokens, &m, sizeof m);
    const PRESLoanedSampleInfo info = SecurityTestSupport_infoFrom(fromReader);
    LogCapture log;
    int reason = 0;
    EXPECT_EQ(1, PRESPsService_dispatchBuiltinChannelSample(&service->base, &reason,
                                                            "[ParticipantGenericMessage]", 5, 0,
                                                            tokens, &info, worker));
    EXPECT_TRUE(log.contains("received datareader crypto tokens")) << log.text();
    EXPECT_TRUE(log.contains("destination endpoint of crypto tokens no longer exists"))
        << "no local writer has that object id";
    EXPECT_TRUE(g_tokenCalls.empty());
}

/* Tokens parked for a pair leave with their remote endpoint: when it is
 * removed, and when it is ignored before it was ever discovered; the
 * tokens of other remote writers stay, and each message goes back to
 * the channel once. */
TEST_F(BuiltinChannelDispatchEndpointTokensTest, ParkedTokensLeaveWithTheirRemoteEndpoint)
{
    const MIGRtpsGuid never = remote(0x202); /* never announced */
    const MIGRtpsGuid stays = remote(0x302);
    for (const MIGRtpsGuid &from : {writerGuid, never, stays}) {
        ASSERT_EQ(1, deliverFrom(from, reader->guid.objectId));
    }
    ASSERT_EQ(3, parkedCount());
    ASSERT_EQ(3, channel.live);
    struct Case {
        const char *name;
        MIGRtpsGuid guid;
        bool ignore;
        int parkedAfter;
    } const cases[] = {
        {"the discovered writer removed", writerGuid, false, 2},
        {"an undiscovered writer ignored", never, true, 1},
    };
    for (const Case &k : cases) {
        LogCapture log;
        int reason = 0;
        if (k.ignore) {
            EXPECT_EQ(1, PRESPsService_ignoreRemoteEndpoint(service, &k.guid, worker)) << k.name;
        } else {
            EXPECT_EQ(1, PRESPsService_removeRemoteEndpoint(&service->base, &reason, &k.guid,
                                                            worker))
                << k.name << ": " << log.text();
        }
        EXPECT_EQ(k.parkedAfter, parkedCount()) << k.name;
        EXPECT_EQ(k.parkedAfter, channel.live) << k.name;
        EXPECT_FALSE(log.contains("!")) << k.name << ": " << log.text();
    }
    waitForEvents();
    /* the one left is the other writer's, still waiting for its match */
    int reason = 0;
    EXPECT_EQ(1, PRESPsService_removeRemoteEndpointPendingMatches(service, &stays, &reason,
                                                                  worker));
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    EXPECT_EQ(0, parkedCount());
    EXPECT_TRUE(g_tokenCalls.empty()) << "no parked tokens were applied";
}

}  // namespace
