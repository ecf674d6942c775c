/* The endpoint crypto tokens of the builtin channel dispatch, on a real
 * participant and service with a local reader, an asserted remote writer
 * and a match record the test lays out: tokens for an endpoint that is
 * gone are dropped, tokens before the match are parked, a match without
 * a remote crypto handle or a refusing plug-in leaves it waiting, the
 * applied tokens make the pair crypto-ready once (NEW_ACTIVE, the match
 * listener), a second message changes nothing; a remote reader's tokens
 * take the same steps to a local writer's match (the reader token slot,
 * the writer's statuses), parked for the writer until its match applies
 * them; a message whose claimed source is not its sender's participant
 * reaches neither side. */
#include "presentation/ParticipantGroup.h"
#include "presentation/CursorTestSupport.h"
#include "presentation/PsServicePropertyCheck.h"
#include "presentation/PsServiceSecurityForward.h"
#include "presentation/PsServiceTopicQuery.h"
#include "presentation/SecurityChannel.h"

#include "presentation/ParticipantImpl.h"

#include "MatchCopyThread.h"
#include "PsServiceRemoteEndpointFixture.h"
#include "SecurityTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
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
/* The messages parked now (the token channel's copies). */
std::set<const void *> g_parked;
/* The text a message carries after its header: a parked copy is that
 * text itself. */
std::string textOf(const void *message)
{
    if (g_parked.count(message) != 0) return *static_cast<const std::string *>(message);
    return static_cast<const char *>(message) + sizeof(PRESParticipantGenericMessage);
}
/* The reader token slot: a remote reader's tokens for a local writer. */
std::vector<TokenCall> g_readerTokenCalls;
std::vector<std::string> g_readerTokenTexts; /* the message's text at the call */
int setReaderTokens(PRESParticipant *, void *local, void *remote, const void *message)
{
    g_readerTokenCalls.push_back({local, remote, message});
    g_readerTokenTexts.push_back(textOf(message));
    return g_tokenAnswer;
}

/* The token channel: a parked message is a copy of the text after the
 * message's header. */
struct TokenChannel {
    PRESPsServiceTokenChannel base;
    int live = 0;
};
void *copySample(PRESPsServiceTokenChannel *c, int32_t, const void *message, REDAWorker *)
{
    ++reinterpret_cast<TokenChannel *>(c)->live;
    auto *copy = new std::string(textOf(message));
    g_parked.insert(copy);
    return copy;
}
int returnSample(PRESPsServiceTokenChannel *c, void *sample, REDAWorker *)
{
    --reinterpret_cast<TokenChannel *>(c)->live;
    g_parked.erase(sample);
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

PRESPsServiceRemoteEndpointAccess allowEveryEndpoint = {
    [](PRESPsServiceRemoteEndpointAccess *, PRESParticipant *, const MIGRtpsGuid *, const void *,
       REDAWorker *) { return 1; }};

class BuiltinChannelDispatchEndpointTokensTest : public PsServiceRemoteEndpointTest {
protected:
    void SetUp() override
    {
        PsServiceRemoteEndpointTest::SetUp();
        participant->property.securityEnabled = 1; /* the pending tables */
        makeGroupAreas();
        start();
        g_tokenCalls.clear();
        g_readerTokenCalls.clear();
        g_readerTokenTexts.clear();
        g_tokenAnswer = 1;
        g_newPairs.clear();
        channel.base = {copySample, returnSample, nullptr};
        service->tokenChannel = &channel.base;
        forwarderTable.transformSampleToPres = formOf;
        service->builtinChannelForwarder = &forwarderTable;
        service->statusListener.onNewMatchingPair = onNewMatchingPair;
        /* the peer has no record here: its endpoints are let in without
         * the participant's access control, which is not tested here */
        service->remoteEndpointAccess = &allowEveryEndpoint;
        std::memset(&trust, 0, sizeof trust);
        trust.slots[PRES_TRUST_SLOT_SET_REMOTE_DATAWRITER_TOKENS - 5] =
            reinterpret_cast<PRESTrustForwardSlot>(setTokens);
        trust.slots[PRES_TRUST_SLOT_SET_REMOTE_DATAREADER_TOKENS - 5] =
            reinterpret_cast<PRESTrustForwardSlot>(setReaderTokens);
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
            PRESPsService_removeRemoteEndpointPendingMatches(service, &readerGuid, nullptr, worker);
            removeMatch();
            if (writer != nullptr) removeWriterMatch();
            EXPECT_EQ(0, channel.live) << "every parked message given back";
        }
        releaseEndpointsAndGroups();
        PsServiceRemoteEndpointTest::TearDown();
    }
    void setReaderCryptoHandle(void *handle)
    {
        REDACursor *c = nullptr;
        auto *rw = static_cast<PRESPsServiceReaderRW *>(
            PRESTest_openRecord(service->readerCursor[0], &reader->selfWR, "t", &c, worker));
        ASSERT_NE(nullptr, rw);
        rw->cryptoHandle = handle;
        REDACursor_finish(c);
    }
    /* A match record of the table of slot, as the security step leaves
     * it (area: the local endpoint's group's). */
    void addMatchTo(REDACursorPerWorker *slot, const PRESPsServiceMatchKey &key,
                    REDAExclusiveArea *area, int32_t state, void *remoteHandle,
                    const MIGRtpsGuid *remoteWriter)
    {
        REDACursor *c = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(slot, &c, nullptr, worker));
        ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
        PRESPsServiceMatchingRO ro = {};
        int existed = 0;
        auto *rw = static_cast<PRESPsServiceMatchingRW *>(REDACursor_assertAndModifyReadWriteArea(
            c, nullptr, &existed, nullptr, &key, &ro, area));
        ASSERT_NE(nullptr, rw);
        std::memset(rw, 0, sizeof *rw);
        rw->state = state;
        rw->remoteCryptoHandle = remoteHandle;
        if (remoteWriter != nullptr) {
            rw->firstChannel = 1;
            rw->remoteWriterGuid = *remoteWriter;
        }
        REDACursor_finish(c);
    }
    PRESPsServiceMatchingRW matchIn(REDACursorPerWorker *slot, const PRESPsServiceMatchKey &key)
    {
        PRESPsServiceMatchingRW copy;
        std::memset(&copy, 0xff, sizeof copy);
        REDACursor *c = PRESTest_startCursor(slot, "t", worker);
        if (c != nullptr && REDACursor_gotoKeyEqual(c, nullptr, &key)) {
            REDACursor_copyReadWriteArea(c, nullptr, &copy, sizeof copy, 0, 0);
        }
        if (c != nullptr) REDACursor_finish(c);
        return copy;
    }
    void removeMatchIn(REDACursorPerWorker *slot, const PRESPsServiceMatchKey &key)
    {
        REDACursor *c = PRESTest_startCursor(slot, "t", worker);
        if (c == nullptr) return;
        if (REDACursor_lockTable(c, nullptr) && REDACursor_gotoKeyEqual(c, nullptr, &key)) {
            REDACursor_removeRecord(c, nullptr, nullptr);
        }
        REDACursor_finish(c);
    }
    int countIn(REDACursorPerWorker *slot)
    {
        REDACursor *c = PRESTest_startCursor(slot, "t", worker);
        int n = 0;
        if (c == nullptr) return -1;
        REDACursor_gotoTopFnc(c);
        while (REDACursor_gotoNextFnc(c)) ++n;
        REDACursor_finish(c);
        return n;
    }
    /* The local reader's match of the remote writer. */
    PRESPsServiceMatchKey readerKey() const { return {writerGuid, reader->guid.objectId}; }
    void addMatch(int32_t state, void *remoteHandle)
    {
        addMatchTo(service->readerWriterMatchCursor[0], readerKey(), subscriberEA, state,
                   remoteHandle, &writerGuid);
    }
    PRESPsServiceMatchingRW match()
    {
        return matchIn(service->readerWriterMatchCursor[0], readerKey());
    }
    void removeMatch() { removeMatchIn(service->readerWriterMatchCursor[0], readerKey()); }
    int parkedCount() { return countIn(service->readerWriterPendingCursor); }
    /* The local writer a remote reader's tokens go to, with its own
     * crypto handle, and that remote reader. */
    void addWriterAndRemoteReader()
    {
        writer = reinterpret_cast<PRESPsWriter *>(PRESPsService_createLocalEndpoint(
            &service->base, nullptr, nullptr, publisher, PRESTopic_getSelfWR(topic), &plugin, 0x03,
            nullptr, nullptr, 0, worker));
        ASSERT_NE(nullptr, writer);
        REDACursor *c = nullptr;
        auto *rw = static_cast<PRESPsServiceWriterRW *>(
            PRESTest_openRecord(service->writerCursor[0], &writer->selfWR, "t", &c, worker));
        ASSERT_NE(nullptr, rw);
        rw->cryptoHandle = &writerHandle;
        REDACursor_finish(c);
        ReaderAnnouncement a;
        a.addUnicast(9, 0);
        /* a reader's locators are derived from its participant's, which
         * is let in here as if it had been authenticated */
        participant->security.forwarder = nullptr;
        participant->property.securityEnabled = 0;
        assertRemoteParticipant();
        participant->property.securityEnabled = 1;
        participant->security.forwarder = &trust;
        ASSERT_EQ(1, assertReader(readerGuid.objectId, a));
        waitForEvents();
    }
    PRESPsServiceMatchKey writerKey() const { return {readerGuid, writer->guid.objectId}; }
    /* The local writer's match of the remote reader. */
    void addWriterMatch(int32_t state, void *remoteHandle)
    {
        addMatchTo(service->writerReaderMatchCursor[0], writerKey(), publisherEA, state,
                   remoteHandle, nullptr);
    }
    PRESPsServiceMatchingRW writerMatch()
    {
        return matchIn(service->writerReaderMatchCursor[0], writerKey());
    }
    void removeWriterMatch() { removeMatchIn(service->writerReaderMatchCursor[0], writerKey()); }
    int writerParkedCount() { return countIn(service->writerReaderPendingCursor); }
    int32_t publicationMatchedTotal()
    {
        REDACursor *c = nullptr;
        auto *rw = static_cast<PRESPsServiceWriterRW *>(
            PRESTest_openRecord(service->writerCursor[0], &writer->selfWR, "t", &c, worker));
        const int32_t total = rw != nullptr ? rw->statuses.publicationMatched.totalCount : -1;
        if (c != nullptr) REDACursor_finish(c);
        return total;
    }
    /* A message from the remote reader to the local writer, through the
     * participant's dispatch (its table area, then the group areas of
     * their real levels): text follows the header (what is parked);
     * identity and endpoint its claimed source prefixes, sender the
     * participant the info names. */
    int deliverReaderTokens(const char *text, const MIGRtpsGuid &identity,
                            const MIGRtpsGuid &endpoint, const MIGRtpsGuid &sender,
                            int32_t kind = 5)
    {
        PRESParticipantGenericMessage m = {};
        m.messageIdentity.sourceGuid = {identity.hostId, identity.appId, identity.instanceId,
                                        0xff0202c3u};
        m.sourceEndpointGuid = endpoint;
        m.destinationEndpointGuid = writer->guid;
        std::memcpy(tokens, &m, sizeof m);
        std::snprintf(tokens + sizeof m, sizeof tokens - sizeof m, "%s", text);
        int reason = 0;
        const PRESLoanedSampleInfo info = SecurityTestSupport_infoFrom(
            {sender.hostId, sender.appId, sender.instanceId, 0xff0202c3u});
        return PRESParticipant_dispatchBuiltinChannelSample(
            participant, &reason, "[ParticipantGenericMessage]", kind, 0, tokens, &info, worker);
    }
    int deliverReaderTokens(const char *text)
    {
        return deliverReaderTokens(text, readerGuid, readerGuid, readerGuid);
    }

    /* Tokens from the remote writer to the local endpoint of localOid. */
    int deliver(uint32_t localOid, int32_t kind = 4)
    {
        return deliverFrom(writerGuid, localOid, kind);
    }
    /* The same from the remote writer from. */
    int deliverFrom(const MIGRtpsGuid &from, uint32_t localOid, int32_t kind = 4)
    {
        MIGRtpsGuid to = participant->guid;
        to.objectId = localOid;
        return deliverFromTo(from, to, kind);
    }
    /* The same to the endpoint to, whoever's it is. */
    int deliverFromTo(const MIGRtpsGuid &from, const MIGRtpsGuid &to, int32_t kind = 4)
    {
        PRESParticipantGenericMessage m = {};
        m.messageIdentity.sourceGuid = {from.hostId, from.appId, from.instanceId, 0xff0202c3u};
        m.sourceEndpointGuid = from;
        m.destinationEndpointGuid = to;
        std::memcpy(tokens, &m, sizeof m);
        int reason = 0;
        const PRESLoanedSampleInfo info =
            SecurityTestSupport_infoFrom(m.messageIdentity.sourceGuid);
        return PRESPsService_dispatchBuiltinChannelSample(
            &service->base, &reason, "[ParticipantGenericMessage]", kind, 0, tokens, &info, worker);
    }

    Masks masks{0xFFFF, 0xFF};
    TokenChannel channel = {};
    PRESPsServiceBuiltinChannelForwarder forwarderTable = {};
    PRESTrustPluginsForwarder trust;
    PRESPsReader *reader = nullptr;
    int readerHandle = 0;
    PRESPsWriter *writer = nullptr; /* made by addWriterAndRemoteReader */
    int writerHandle = 0;
    const MIGRtpsGuid readerGuid = remote(0x107);
    int remoteHandle = 0;
    WriterAnnouncement announcement;
    const MIGRtpsGuid writerGuid = remote(0x102);
    /* the sample: a header followed by a C string (what is parked) */
    char tokens[sizeof(PRESParticipantGenericMessage) + 16] = {};
};

TEST_F(BuiltinChannelDispatchEndpointTokensTest, TokensBeforeTheMatchAreParked)
{
    /* The lines name both endpoints; what was received is told with a
     * colon after "Local Endpoint", the missing destination without. */
    const auto line = [&](const char *localLabel, uint32_t localOid, const char *text) {
        const MIGRtpsGuid &local = participant->guid;
        char out[256];
        std::snprintf(out, sizeof out,
                      "[Local Participant: %x %x %x | %s %x] [Remote Participant: %x %x %x | "
                      "Remote Endpoint: %x] security: %s",
                      local.hostId, local.appId, local.instanceId, localLabel, localOid,
                      writerGuid.hostId, writerGuid.appId, writerGuid.instanceId,
                      writerGuid.objectId, text);
        return std::string(out);
    };
    {
        LogCapture log;
        EXPECT_EQ(1, deliver(0x9904));
        EXPECT_TRUE(log.contains(line("Local Endpoint", 0x9904,
                                      "destination endpoint of crypto tokens no longer exists")))
            << log.text();
    }
    EXPECT_EQ(0, parkedCount());
    LogCapture log;
    EXPECT_EQ(1, deliver(reader->guid.objectId, 5)) << "the kind does not choose the direction";
    EXPECT_TRUE(log.contains(
        line("Local Endpoint:", reader->guid.objectId, "received endpoint key material")))
        << log.text();
    EXPECT_TRUE(log.contains(
        line("Local Endpoint:", reader->guid.objectId, "received datawriter crypto tokens")))
        << log.text();
    EXPECT_TRUE(log.contains("remote endpoint not discovered yet.")) << log.text();
    EXPECT_EQ(1, parkedCount());
    EXPECT_TRUE(g_tokenCalls.empty());
}

/* Tokens that name an endpoint of another participant, with the object
 * id of a local reader, are not this participant's: neither parked nor
 * applied, with the pair's match made or not; the same tokens naming
 * the local reader still are. */
TEST_F(BuiltinChannelDispatchEndpointTokensTest, TokensForAnotherParticipantsEndpointAreNotTaken)
{
    MIGRtpsGuid elsewhere = reader->guid;
    elsewhere.instanceId += 1;
    {
        LogCapture log;
        EXPECT_EQ(1, deliverFromTo(writerGuid, elsewhere));
        EXPECT_TRUE(log.contains("destination endpoint of crypto tokens no longer exists"))
            << log.text();
        EXPECT_FALSE(log.contains("remote endpoint not discovered yet.")) << log.text();
    }
    EXPECT_EQ(0, parkedCount());
    EXPECT_EQ(0, channel.live);
    addMatch(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, &remoteHandle);
    {
        LogCapture log;
        EXPECT_EQ(1, deliverFromTo(writerGuid, elsewhere));
        EXPECT_TRUE(log.contains("destination endpoint of crypto tokens no longer exists"))
            << log.text();
    }
    EXPECT_TRUE(g_tokenCalls.empty());
    EXPECT_EQ(1, deliverFromTo(writerGuid, reader->guid));
    EXPECT_EQ(1u, g_tokenCalls.size());
}

/* Tokens whose copy cannot be had (the channel's pool is out) are not
 * parked: no record is left without a message, a first time or over an
 * earlier message, so the pair's security step finds nothing pending
 * and goes on as for tokens not come yet. */
TEST_F(BuiltinChannelDispatchEndpointTokensTest, TokensThatCannotBeCopiedLeaveNoRecord)
{
    const PRESPsServiceLocalEndpointSecurity local = {{0, nullptr}, &readerHandle};
    for (bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "over an earlier message" : "a first message");
        if (earlier) {
            ASSERT_EQ(1, deliver(reader->guid.objectId));
            ASSERT_EQ(1, parkedCount());
        }
        const auto copy = channel.base.getSample;
        channel.base.getSample = [](PRESPsServiceTokenChannel *, int32_t, const void *,
                                    REDAWorker *) -> void * { return nullptr; };
        {
            LogCapture log;
            EXPECT_EQ(1, deliver(reader->guid.objectId));
            EXPECT_TRUE(log.contains("save crypto tokens from undiscovered endpoint"))
                << log.text();
        }
        channel.base.getSample = copy;
        EXPECT_EQ(0, parkedCount());
        EXPECT_EQ(0, channel.live);
        int reason = 0;
        const PRESPsServiceMatchKey key = readerKey();
        EXPECT_EQ(0, PRESPsService_removePendingMatch(service, &key, &local, &remoteHandle, &reason,
                                                      worker));
        EXPECT_EQ(PRES_PS_SERVICE_RETCODE_NO_PENDING_MATCH, reason);
        EXPECT_TRUE(g_tokenCalls.empty());
    }
}

/* Tokens of a remote endpoint this participant ignores (access control
 * refused it, or the application) are not parked: no match will ever
 * take them, and nothing but the remote participant's going would drop
 * the record. Another endpoint's still are. */
TEST_F(BuiltinChannelDispatchEndpointTokensTest, TokensOfAnIgnoredEndpointAreNotParked)
{
    ASSERT_EQ(1, PRESParticipant_assertEntityToIgnoreTable(participant, &writerGuid, worker));
    {
        LogCapture log;
        EXPECT_EQ(1, deliver(reader->guid.objectId));
        EXPECT_FALSE(log.contains("remote endpoint not discovered yet.")) << log.text();
    }
    EXPECT_EQ(0, parkedCount());
    EXPECT_EQ(0, channel.live);
    MIGRtpsGuid other = writerGuid;
    other.objectId = 0x202;
    EXPECT_EQ(1, deliverFrom(other, reader->guid.objectId));
    EXPECT_EQ(1, parkedCount());
    PRESPsService_removeRemoteEndpointPendingMatches(service, &other, nullptr, worker);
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
        int parked;    /* pending records after */
        const char *line;
    } const steps[] = {
        {"no remote handle", PRES_PS_SERVICE_MATCH_STATE_ACTIVE, false, 1, 0, 0, 0, 0,
         "no remote crypto handle"},
        {"the plug-in refuses", PRES_PS_SERVICE_MATCH_STATE_ACTIVE, true, 0, 1, 0, 0, 0,
         "set remote endpoint crypto tokens"},
        /* the pair's security step is still to come: it takes them */
        {"not matched yet", PRES_PS_SERVICE_MATCH_STATE_UNMATCHED, true, 1, 1, 0, 0, 1,
         "remote endpoint not discovered yet."},
        {"not matched yet, no handle", PRES_PS_SERVICE_MATCH_STATE_UNMATCHED, false, 1, 1, 0, 0, 1,
         "remote endpoint not discovered yet."},
        {"applied", PRES_PS_SERVICE_MATCH_STATE_ACTIVE, true, 1, 2, 1, 1, 1, "NEW_ACTIVE"},
    };
    for (const Step &s : steps) {
        addMatch(s.state, s.handle ? &remoteHandle : nullptr);
        g_tokenAnswer = s.answer;
        LogCapture log;
        EXPECT_EQ(1, deliver(reader->guid.objectId)) << s.name;
        EXPECT_EQ(static_cast<size_t>(s.calls), g_tokenCalls.size()) << s.name;
        EXPECT_EQ(s.ready, match().cryptoReady) << s.name;
        EXPECT_EQ(static_cast<size_t>(s.newPairs), g_newPairs.size()) << s.name;
        EXPECT_EQ(s.parked, parkedCount()) << s.name;
        if (*s.line != '\0') {
            EXPECT_TRUE(log.contains(s.line)) << s.name << "\n" << log.text();
        }
    }
    ASSERT_FALSE(g_tokenCalls.empty());
    EXPECT_EQ(&readerHandle, g_tokenCalls.back().local);
    EXPECT_EQ(&remoteHandle, g_tokenCalls.back().remote);
    EXPECT_EQ(tokens, g_tokenCalls.back().message);
    EXPECT_EQ(1, match().matchReported);
    EXPECT_EQ(1, parkedCount());
    /* what was parked for the unmatched pair is the security step's */
    {
        const PRESPsServiceLocalEndpointSecurity local = {{0, nullptr}, &readerHandle};
        const PRESPsServiceMatchKey key = readerKey();
        int reason = 0;
        EXPECT_EQ(1, PRESPsService_removePendingMatch(service, &key, &local, &remoteHandle, &reason,
                                                      worker));
        EXPECT_EQ(3u, g_tokenCalls.size());
    }
    EXPECT_EQ(0, parkedCount());
    /* a second message is given to the plug-in but changes nothing */
    LogCapture log;
    EXPECT_EQ(1, deliver(reader->guid.objectId));
    EXPECT_EQ(4u, g_tokenCalls.size());
    EXPECT_EQ(1u, g_newPairs.size());
    EXPECT_FALSE(log.contains("NEW_ACTIVE"));
}

/* A remote writer of two channels has a match record and a remote crypto
 * handle per channel, and sends one token message per channel, from the
 * channel's GUID (its object id raised by 256): each message makes its
 * own channel ready, with that channel's handle, and only the pair's
 * first channel reports the pair, once, whichever channel's tokens come
 * first. A message from the writer's own GUID is the first channel's. */
TEST_F(BuiltinChannelDispatchEndpointTokensTest, EachChannelOfARemoteWriterIsReadyWithItsOwnTokens)
{
    MIGRtpsGuid second = writerGuid;
    second.objectId = PRESPsServiceMatchKey_channelOid(writerGuid.objectId, 1);
    const PRESPsServiceMatchKey secondKey = {second, reader->guid.objectId};
    int secondHandle = 0;
    addMatch(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, &remoteHandle);
    addMatchTo(service->readerWriterMatchCursor[0], secondKey, subscriberEA,
               PRES_PS_SERVICE_MATCH_STATE_ACTIVE, &secondHandle, &writerGuid);
    ASSERT_FALSE(HasFatalFailure());
    {
        REDACursor *c = PRESTest_startCursor(service->readerWriterMatchCursor[0], "t", worker);
        ASSERT_NE(nullptr, c);
        ASSERT_TRUE(REDACursor_gotoKeyEqual(c, nullptr, &secondKey));
        auto *rw =
            static_cast<PRESPsServiceMatchingRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
        ASSERT_NE(nullptr, rw);
        rw->firstChannel = 0;
        REDACursor_finish(c);
    }
    struct Step {
        const char *name;
        MIGRtpsGuid from;
        void *handle;     /* the remote handle the plug-in is given */
        int firstReady;   /* cryptoReady of channel 0 after */
        int secondReady;  /* of channel 1 */
        size_t newPairs;  /* listener calls so far */
        bool newActive;   /* this step logs NEW_ACTIVE */
    } const steps[] = {
        {"the second channel's tokens", second, &secondHandle, 0, 1, 0, false},
        {"the first channel's tokens", writerGuid, &remoteHandle, 1, 1, 1, true},
        {"the second channel's again", second, &secondHandle, 1, 1, 1, false},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        LogCapture log;
        EXPECT_EQ(1, deliverFrom(s.from, reader->guid.objectId));
        ASSERT_FALSE(g_tokenCalls.empty());
        EXPECT_EQ(s.handle, g_tokenCalls.back().remote);
        EXPECT_EQ(&readerHandle, g_tokenCalls.back().local);
        EXPECT_EQ(s.firstReady, match().cryptoReady);
        EXPECT_EQ(s.secondReady,
                  matchIn(service->readerWriterMatchCursor[0], secondKey).cryptoReady);
        EXPECT_EQ(s.newPairs, g_newPairs.size());
        EXPECT_EQ(s.newActive, log.contains("reader liveliness change to NEW_ACTIVE"))
            << log.text();
        EXPECT_EQ(0, parkedCount());
    }
    EXPECT_EQ(3u, g_tokenCalls.size());
    EXPECT_EQ(1, match().matchReported);
    EXPECT_EQ(0, matchIn(service->readerWriterMatchCursor[0], secondKey).matchReported);
    removeMatchIn(service->readerWriterMatchCursor[0], secondKey);
}

/* Tokens applied to pair after pair while another thread copies the match
 * records (as the activity check and the remote-endpoint change paths do,
 * checked by the record's epoch): the flags they set in the open match
 * are stored while a copy may read them, and every pair ends ready and
 * reported. (A plain store there is a data race ThreadSanitizer reports.)
 * The remote writers have no record here: each delivery then logs that
 * it finds no remote writer entry, after the pair's flags are set. */
TEST_F(BuiltinChannelDispatchEndpointTokensTest,
       TokensAppliedWhileMatchesAreCopiedLeaveThePairsReady)
{
    std::vector<MIGRtpsGuid> writers;
    for (uint32_t i = 0; i < 40; ++i) {
        writers.push_back(remote(0x1002 + (i << 8)));
        addMatchTo(service->readerWriterMatchCursor[0], {writers.back(), reader->guid.objectId},
                   subscriberEA, PRES_PS_SERVICE_MATCH_STATE_ACTIVE, &remoteHandle,
                   &writers.back());
        ASSERT_FALSE(HasFatalFailure());
    }
    jixtest::MatchCopyThread copier(
        factory, jixtest::copyEachMatch(service->readerWriterMatchCursor[0], "t", 0));
    copier.expectCopying();
    {
        LogCapture log;
        for (const MIGRtpsGuid &from : writers) {
            EXPECT_EQ(1, deliverFrom(from, reader->guid.objectId));
        }
    }
    copier.stop();
    for (const MIGRtpsGuid &from : writers) {
        const PRESPsServiceMatchKey key = {from, reader->guid.objectId};
        const PRESPsServiceMatchingRW m = matchIn(service->readerWriterMatchCursor[0], key);
        EXPECT_EQ(1, m.cryptoReady) << from.objectId;
        EXPECT_EQ(1, m.matchReported) << from.objectId;
        removeMatchIn(service->readerWriterMatchCursor[0], key);
    }
    EXPECT_EQ(writers.size(), g_tokenCalls.size());
}

/* Tokens from a builtin remote writer (its kind octet's top bit set)
 * make the pair ready like a user writer's, but the match listener hears
 * only of pairs with user endpoints. */
TEST_F(BuiltinChannelDispatchEndpointTokensTest, ABuiltinWritersPairIsNotReportedToTheListener)
{
    const MIGRtpsGuid builtinWriter = remote(0x1c2);
    ASSERT_EQ(1, assertWriter(builtinWriter.objectId, announcement));
    waitForEvents();
    const PRESPsServiceMatchKey key = {builtinWriter, reader->guid.objectId};
    addMatchTo(service->readerWriterMatchCursor[0], key, subscriberEA,
               PRES_PS_SERVICE_MATCH_STATE_ACTIVE, &remoteHandle, &builtinWriter);
    LogCapture log;
    EXPECT_EQ(1, deliverFrom(builtinWriter, reader->guid.objectId));
    ASSERT_EQ(1u, g_tokenCalls.size());
    EXPECT_EQ(1, matchIn(service->readerWriterMatchCursor[0], key).cryptoReady);
    EXPECT_TRUE(log.contains("reader liveliness change to NEW_ACTIVE")) << log.text();
    EXPECT_TRUE(g_newPairs.empty()) << g_newPairs[0];
    removeMatchIn(service->readerWriterMatchCursor[0], key);
    /* the user writer's pair is reported */
    addMatch(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, &remoteHandle);
    EXPECT_EQ(1, deliver(reader->guid.objectId));
    EXPECT_EQ(1u, g_newPairs.size());
}

/* The direction is the source's: a remote reader's tokens look for a
 * local writer, so a reader's object id as destination finds none. */
TEST_F(BuiltinChannelDispatchEndpointTokensTest, AReadersTokensForALocalReaderFindNoWriter)
{
    MIGRtpsGuid fromReader = writerGuid;
    fromReader.objectId = 0x107;
    PRESParticipantGenericMessage m = {};
    m.messageIdentity.sourceGuid = fromReader;
    m.sourceEndpointGuid = fromReader;
    m.destinationEndpointGuid = reader->guid; /* a reader, not a writer */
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

/* A remote reader's tokens for a local writer take the reader's steps on
 * the writer's match: waiting without a remote handle and after a
 * refusal, parked before the pair is matched; applied through the reader token slot
 * with the writer's own handle, then the pair is ready once: the
 * publication matched, NEW_ACTIVE and the match listener; a second
 * message is given to the plug-in and changes nothing. */
TEST_F(BuiltinChannelDispatchEndpointTokensTest, ARemoteReadersTokensMakeTheWritersPairReadyOnce)
{
    addWriterAndRemoteReader();
    struct Step {
        const char *name;
        int32_t state;
        bool handle;
        int answer;
        int calls;
        int ready;
        int32_t matched; /* the writer's publication matched total */
        const char *line;
    } const steps[] = {
        {"no remote handle", PRES_PS_SERVICE_MATCH_STATE_ACTIVE, false, 1, 0, 0, 0,
         "no remote crypto handle"},
        {"the plug-in refuses", PRES_PS_SERVICE_MATCH_STATE_ACTIVE, true, 0, 1, 0, 0,
         "set remote endpoint crypto tokens"},
        /* the pair's security step is still to come: it takes them */
        {"not matched yet", PRES_PS_SERVICE_MATCH_STATE_UNMATCHED, true, 1, 1, 0, 0,
         "remote endpoint not discovered yet."},
        {"applied", PRES_PS_SERVICE_MATCH_STATE_ACTIVE, true, 1, 2, 1, 1,
         "writer liveliness change to NEW_ACTIVE"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        addWriterMatch(s.state, s.handle ? &remoteHandle : nullptr);
        g_tokenAnswer = s.answer;
        LogCapture log;
        EXPECT_EQ(1, deliverReaderTokens("keys"));
        EXPECT_TRUE(log.contains("received datareader crypto tokens")) << log.text();
        EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
        EXPECT_EQ(static_cast<size_t>(s.calls), g_readerTokenCalls.size());
        EXPECT_EQ(s.ready, writerMatch().cryptoReady);
        EXPECT_EQ(s.ready, writerMatch().matchReported);
        EXPECT_EQ(s.matched, publicationMatchedTotal());
        if (*s.line != '\0') {
            EXPECT_TRUE(log.contains(s.line)) << log.text();
        }
        /* the reader's stored topic queries are offered to the writer
         * (which does not take them) when the pair turns ready only */
        EXPECT_EQ(s.ready == 1, log.contains("PRESPsService_dispatchMatchingTopicQueries:ignoring "
                                             "TopicQuery for this DataWriter"))
            << log.text();
    }
    EXPECT_TRUE(g_tokenCalls.empty()) << "the writer token slot is the other direction's";
    ASSERT_FALSE(g_readerTokenCalls.empty());
    EXPECT_EQ(&writerHandle, g_readerTokenCalls.back().local) << "the writer's own handle";
    EXPECT_EQ(&remoteHandle, g_readerTokenCalls.back().remote);
    EXPECT_EQ(tokens, g_readerTokenCalls.back().message);
    const std::string pair =
        std::to_string(writer->guid.objectId) + "-" + std::to_string(readerGuid.objectId);
    EXPECT_EQ(std::vector<std::string>{pair}, g_newPairs);
    /* what was parked for the unmatched pair is the security step's */
    EXPECT_EQ(1, writerParkedCount());
    {
        const PRESPsServiceLocalEndpointSecurity local = {{0, nullptr}, &writerHandle};
        const PRESPsServiceMatchKey key = {readerGuid, writer->guid.objectId};
        int reason = 0;
        EXPECT_EQ(1, PRESPsService_removePendingMatch(service, &key, &local, &remoteHandle, &reason,
                                                      worker));
        EXPECT_EQ(3u, g_readerTokenCalls.size());
    }
    EXPECT_EQ(0, writerParkedCount());

    LogCapture log;
    EXPECT_EQ(1, deliverReaderTokens("again"));
    EXPECT_EQ(4u, g_readerTokenCalls.size());
    EXPECT_EQ(1u, g_newPairs.size());
    EXPECT_EQ(1, publicationMatchedTotal());
    EXPECT_FALSE(log.contains("NEW_ACTIVE"));
    EXPECT_FALSE(log.contains("dispatchMatchingTopicQueries")) << log.text();
}

/* Tokens for a matched pair whose remote endpoint was found inactive
 * make it ready, so that it carries data once the endpoint is active
 * again, and report it as a new match gone inactive: the reader's
 * liveliness counts the writer not alive, the writer's publication
 * matched counts the reader. */
TEST_F(BuiltinChannelDispatchEndpointTokensTest,
       TokensForAnInactivePairMakeItReadyAndReportItInactive)
{
    {
        SCOPED_TRACE("local reader");
        auto *r = reinterpret_cast<PRESPsReader *>(reader);
        PRESLivelinessChangedStatus before = {};
        ASSERT_EQ(1, PRESPsReader_getLivelinessChangedStatus(r, &before, 0, worker));
        addMatch(PRES_PS_SERVICE_MATCH_STATE_INACTIVE, &remoteHandle);
        LogCapture log;
        EXPECT_EQ(1, deliver(reader->guid.objectId));
        EXPECT_EQ(1u, g_tokenCalls.size());
        EXPECT_EQ(1, match().cryptoReady);
        EXPECT_EQ(1, match().matchReported);
        EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_INACTIVE, match().state);
        EXPECT_TRUE(log.contains("reader liveliness change to BECAME_INACTIVE")) << log.text();
        PRESLivelinessChangedStatus after = {};
        ASSERT_EQ(1, PRESPsReader_getLivelinessChangedStatus(r, &after, 0, worker));
        EXPECT_EQ(before.aliveCount, after.aliveCount);
        EXPECT_EQ(before.notAliveCount + 1, after.notAliveCount);
    }
    {
        SCOPED_TRACE("local writer");
        addWriterAndRemoteReader();
        const int32_t matched = publicationMatchedTotal();
        addWriterMatch(PRES_PS_SERVICE_MATCH_STATE_INACTIVE, &remoteHandle);
        LogCapture log;
        EXPECT_EQ(1, deliverReaderTokens("keys"));
        EXPECT_EQ(1u, g_readerTokenCalls.size());
        EXPECT_EQ(1, writerMatch().cryptoReady);
        EXPECT_EQ(1, writerMatch().matchReported);
        EXPECT_EQ(matched + 1, publicationMatchedTotal());
        EXPECT_TRUE(log.contains("writer liveliness change to BECAME_INACTIVE")) << log.text();
    }
}

/* A listener that reads (and clears) its writer's matched status from
 * inside the call, noting also how many new pairs the service's listener
 * had heard of by then. */
std::vector<std::string> *g_matchedReadings = nullptr;
void onPublicationMatchedReading(PRESPsWriterListener *, PRESPsWriter *w, const PRESMatchStatus *s,
                                 REDAWorker *worker)
{
    PRESMatchStatus read = {};
    const int result = PRESPsWriter_getPublicationMatchStatus(w, &read, 1, worker);
    g_matchedReadings->push_back("given " + std::to_string(s->totalCountChange) + " read " +
                                 std::to_string(result) + " " +
                                 std::to_string(result == 1 ? read.totalCountChange : -99) +
                                 " pairs " + std::to_string(g_newPairs.size()));
}

/* The pair the tokens make ready is reported to the writer's matched
 * listener once the dispatch has finished its cursors, before the
 * service's new-pair listener as before: reading its own status from the
 * call succeeds and finds the change taken out. */
TEST_F(BuiltinChannelDispatchEndpointTokensTest, TheMatchedListenerOfAReadyPairReadsItsOwnStatus)
{
    addWriterAndRemoteReader();
    PRESPsWriterListener reading = {};
    reading.onPublicationMatched = onPublicationMatchedReading;
    {
        REDACursor *c = nullptr;
        auto *rw = static_cast<PRESPsServiceWriterRW *>(
            PRESTest_openRecord(service->writerCursor[0], &writer->selfWR, "t", &c, worker));
        ASSERT_NE(nullptr, rw);
        rw->listener = &reading;
        rw->listenerMask = PRES_STATUS_PUBLICATION_MATCHED;
        REDACursor_finish(c);
    }
    std::vector<std::string> readings;
    g_matchedReadings = &readings;
    addWriterMatch(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, &remoteHandle);
    g_tokenAnswer = 1;
    {
        LogCapture log;
        EXPECT_EQ(1, deliverReaderTokens("keys"));
        EXPECT_TRUE(log.contains("writer liveliness change to NEW_ACTIVE")) << log.text();
        EXPECT_FALSE(log.contains("!modify")) << log.text();
        EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
    }
    g_matchedReadings = nullptr;
    EXPECT_EQ(std::vector<std::string>{"given 1 read 1 0 pairs 0"}, readings);
    EXPECT_EQ(1u, g_newPairs.size());
    EXPECT_EQ(1, publicationMatchedTotal());
}

/* Before the writer's match exists a remote reader's tokens are parked
 * under the writer's key (a later message replaces the earlier one);
 * the match's security step then hands the parked message to the reader
 * token slot with the writer's handle and the match's, and the record
 * and its copy go. */
TEST_F(BuiltinChannelDispatchEndpointTokensTest, ReaderTokensBeforeTheWritersMatchWaitForIt)
{
    addWriterAndRemoteReader();
    for (const char *text : {"early", "later"}) {
        SCOPED_TRACE(text);
        LogCapture log;
        EXPECT_EQ(1, deliverReaderTokens(text));
        EXPECT_TRUE(log.contains("remote endpoint not discovered yet.")) << log.text();
        EXPECT_FALSE(log.contains("!security function")) << log.text();
        EXPECT_EQ(1, writerParkedCount());
        EXPECT_EQ(0, parkedCount()) << "nothing in the reader table";
        EXPECT_EQ(1, channel.live) << "one copy";
    }
    EXPECT_TRUE(g_readerTokenCalls.empty());

    PRESPsServiceLocalEndpointSecurity local = {};
    local.attributes.protectionFlags = 0x04;
    local.cryptoHandle = &writerHandle;
    const PRESPsServiceMatchKey key = writerKey();
    int reason = 0;
    ASSERT_EQ(1, PRESPsService_removePendingMatch(service, &key, &local, &remoteHandle, &reason,
                                                  worker));
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    ASSERT_EQ(1u, g_readerTokenCalls.size());
    EXPECT_EQ(&writerHandle, g_readerTokenCalls[0].local);
    EXPECT_EQ(&remoteHandle, g_readerTokenCalls[0].remote);
    EXPECT_EQ("later", g_readerTokenTexts[0]) << "the newest message";
    EXPECT_TRUE(g_tokenCalls.empty());
    EXPECT_EQ(0, writerParkedCount());
    EXPECT_EQ(0, channel.live);
    /* nothing is left for a second match */
    EXPECT_EQ(0, PRESPsService_removePendingMatch(service, &key, &local, &remoteHandle, &reason,
                                                  worker));
    EXPECT_EQ(PRES_PS_SERVICE_RETCODE_NO_PENDING_MATCH, reason);
}

/* A token message is believed only from its own participant: a claimed
 * identity or source endpoint of another participant than the sender's,
 * or a sender that is not the claimed one, is dropped before the local
 * writer is looked at, whether its match exists or not; the genuine
 * message then still applies. */
TEST_F(BuiltinChannelDispatchEndpointTokensTest, ReaderTokensFromAnotherParticipantAreDropped)
{
    addWriterAndRemoteReader();
    const MIGRtpsGuid stranger = {kHost, kApp, kInstance + 1, readerGuid.objectId};
    struct Case {
        const char *name;
        MIGRtpsGuid identity, endpoint, sender;
    } const cases[] = {
        {"the identity is another's", stranger, readerGuid, readerGuid},
        {"the source endpoint is another's", readerGuid, stranger, readerGuid},
        {"sent by another", readerGuid, readerGuid, stranger},
    };
    for (bool matched : {false, true}) {
        if (matched) addWriterMatch(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, &remoteHandle);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (matched ? ", matched" : ", not matched"));
            LogCapture log;
            EXPECT_EQ(1, deliverReaderTokens("forged", c.identity, c.endpoint, c.sender));
            EXPECT_TRUE(log.contains("dropped generic message whose source is not its writer's "
                                     "participant"))
                << log.text();
            EXPECT_FALSE(log.contains("received datareader crypto tokens")) << log.text();
            EXPECT_EQ(0, writerParkedCount());
            EXPECT_EQ(0, channel.live);
            EXPECT_TRUE(g_readerTokenCalls.empty());
        }
    }
    EXPECT_EQ(0, writerMatch().cryptoReady);
    EXPECT_EQ(1, deliverReaderTokens("genuine"));
    EXPECT_EQ(1u, g_readerTokenCalls.size());
    EXPECT_EQ(1, writerMatch().cryptoReady);
}

}  // namespace
