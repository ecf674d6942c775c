/* Crypto tokens that came before their match, met by linking: a real
 * participant and service with authentication (so the pending tables
 * exist) whose crypto plug-in is the counted stand-in, plus slots that
 * record the tokens applied; the token channel is a stand-in that keeps
 * each parked message as a heap string. The test parks the tokens with
 * the pending-table call, as the builtin channel dispatch does, then
 * links the pair through the real link path: a discovered endpoint
 * linked with an enabled local one, or a local one enabled after the
 * discovery, whose link event runs the walk. */
#include "CountedMatchCrypto.h"
#include "PsServiceLinkReaderFixture.h"
#include "PsServiceLinkWriterFixture.h"

#include "presentation/PsServiceEndpoint.h"
#include "presentation/PsServiceMatchRemove.h"
#include "presentation/TypePluginDefault.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

/* The token side of the stand-in plug-in: the token channel (each
 * sample a heap string) and the slots setting a remote endpoint's
 * tokens, which record what they were given. Nothing sends tokens here:
 * the local endpoints have no crypto handle of their own. */
struct ParkedTokens {
    PRESPsServiceTokenChannel base; /* first: the channel's self is this */
    std::set<std::string *> live;
    std::vector<std::string> returned;
    struct Applied {
        std::string message;
        void *remoteCryptoHandle;
    };
    std::vector<Applied> applied;

    static ParkedTokens *&current()
    {
        static ParkedTokens *t = nullptr;
        return t;
    }
    static ParkedTokens *of(PRESPsServiceTokenChannel *c) { return reinterpret_cast<ParkedTokens *>(c); }
    static void *getSample(PRESPsServiceTokenChannel *c, int32_t, const void *message, REDAWorker *)
    {
        auto *copy = new std::string(message != nullptr ? static_cast<const char *>(message) : "");
        of(c)->live.insert(copy);
        return copy;
    }
    static int returnSample(PRESPsServiceTokenChannel *c, void *sample, REDAWorker *)
    {
        auto *copy = static_cast<std::string *>(sample);
        if (of(c)->live.erase(copy) != 1) return 0;
        of(c)->returned.push_back(*copy);
        delete copy;
        return 1;
    }
    static int setTokens(PRESParticipant *, void *, void *remote, const void *message)
    {
        current()->applied.push_back({*static_cast<const std::string *>(message), remote});
        return 1;
    }

    /* Adds the set-tokens slots to crypto's suite and puts the channel on
     * service. */
    void install(CountedMatchCrypto &crypto, PRESPsService *service)
    {
        current() = this;
        base = {getSample, returnSample, nullptr};
        for (int slot : {PRES_TRUST_SLOT_SET_REMOTE_DATAREADER_TOKENS,
                         PRES_TRUST_SLOT_SET_REMOTE_DATAWRITER_TOKENS}) {
            crypto.forwarder.slots[slot - PRES_TRUST_FORWARDER_FIRST_UNTYPED_SLOT] =
                reinterpret_cast<PRESTrustForwardSlot>(setTokens);
        }
        service->tokenChannel = &base;
    }
    /* Gives back what is still parked in the pending table of slot. */
    void drain(REDACursorPerWorker *slot, REDAWorker *worker)
    {
        REDACursor *c = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(slot, &c, nullptr, worker));
        ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
        REDACursor_gotoTopFnc(c);
        while (REDACursor_gotoNextFnc(c)) {
            auto *rw = static_cast<PRESPsServicePendingMatchRW *>(
                REDACursor_modifyReadWriteArea(c, nullptr));
            if (rw != nullptr && rw->pendingMatch != nullptr) {
                returnSample(&base, rw->pendingMatch, worker);
                rw->pendingMatch = nullptr;
            }
            REDACursor_finishReadWriteArea(c);
            REDACursor_removeRecord(c, nullptr, nullptr);
        }
        REDACursor_finish(c);
    }
    ~ParkedTokens()
    {
        for (std::string *s : live) delete s;
        if (current() == this) current() = nullptr;
    }
};

/* Whether the pending table of slot holds a record for key. */
bool isParked(REDACursorPerWorker *slot, const PRESPsServiceMatchKey &key, REDAWorker *worker)
{
    REDACursor *c = nullptr;
    EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(slot, &c, nullptr, worker));
    if (c == nullptr) return false;
    const bool found = REDACursor_gotoKeyEqual(c, nullptr, &key) != 0;
    REDACursor_finish(c);
    return found;
}

/* Waits up to ten seconds for done(). */
template <typename Done>
bool waitFor(Done done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

/* The type's participant data under authentication: the participant
 * fills its part of the default participant data at registration. */
void *attachDefaultParticipant(void *, const PRESTypePluginParticipantInfo *, int, void *,
                               const JIXCdrTypeCode *)
{
    static PRESTypePluginDefaultParticipantData data;
    data = {};
    return &data;
}

const char *const kDropped =
    "no remote crypto handle. Got crypto tokens from endpoint that is not compatible with local "
    "endpoint.";

/* ------------------------------------------------------------------------
 * Local writers and discovered readers */

class ParkedTokensLinkWriterTest : public linkwriter::PsServiceLinkWriterFixture {
protected:
    ParkedTokensLinkWriterTest()
    {
        writerEnds.adjustType = [](PRESTypePlugin *t) {
            t->onParticipantAttached = attachDefaultParticipant;
        };
    }
    /* the plug-ins are there before the service is made: its pending tables */
    void adjustServiceProperty(PRESPsServiceProperty *) override
    {
        crypto.install(participant, PRES_TRUST_SLOT_UNREGISTER_DATAREADER);
    }
    void SetUp() override
    {
        PsServiceLinkWriterFixture::SetUp();
        if (service == nullptr) return;
        ASSERT_NE(nullptr, service->writerReaderPendingCursor) << "no pending tables";
        tokens.install(crypto, service);
    }
    void tearDownMoreEndpoints() override
    {
        tokens.drain(service->writerReaderPendingCursor, worker);
        service->tokenChannel = nullptr;
        crypto.uninstall(participant);
    }

    PRESPsServiceMatchKey keyOf(uint32_t readerOid, uint32_t writerOid) const
    {
        return {guidOf(readerOid), writerOid};
    }
    /* Parks message for the pair, as the dispatch does for tokens of a
     * reader not yet matched. */
    void park(const PRESPsServiceMatchKey &key, const char *message)
    {
        ASSERT_EQ(1, PRESPsService_assertPendingMatch(service, &key, message, groupEA, worker));
        ASSERT_TRUE(isParked(service->writerReaderPendingCursor, key, worker));
    }
    bool parked(const PRESPsServiceMatchKey &key)
    {
        return isParked(service->writerReaderPendingCursor, key, worker);
    }
    /* The match of the pair (asserted to exist). */
    linkwriter::Match matchOf(const PRESPsServiceMatchKey &key)
    {
        for (const linkwriter::Match &m : matches()) {
            if (m.key.localOid == key.localOid &&
                m.key.remoteGuid.objectId == key.remoteGuid.objectId) {
                return m;
            }
        }
        ADD_FAILURE() << "no match of reader " << std::hex << key.remoteGuid.objectId
                      << " and writer " << key.localOid;
        return {};
    }
    /* Asks for the pair's parked tokens again: nothing is left, silently. */
    void expectNothingParked(const PRESPsServiceMatchKey &key, void *remoteHandle)
    {
        const PRESPsServiceLocalEndpointSecurity local = {{0, nullptr}, nullptr};
        int reason = 0;
        LogCapture log;
        EXPECT_EQ(0, PRESPsService_removePendingMatch(service, &key, &local, remoteHandle, &reason,
                                                      worker));
        EXPECT_EQ(PRES_PS_SERVICE_RETCODE_NO_PENDING_MATCH, reason);
        EXPECT_FALSE(log.contains("!")) << log.text();
    }

    CountedMatchCrypto crypto;
    ParkedTokens tokens;
};

/* A discovered reader linked with an enabled writer: tokens parked for a
 * protected pair are applied once with the match's remote handle, their
 * record removed and the pair reported; without them the protected pair
 * waits active and unreported; an unprotected pair (no remote handle)
 * drops parked tokens unapplied with the security line, and the pair is
 * refused. Asserting the reader again applies nothing more. */
TEST_F(ParkedTokensLinkWriterTest, TheLinkAppliesParkedTokensOnceOrWaitsForThem)
{
    const REDAWeakReference writer = makeWriter(0x80000003, true);
    struct Case {
        const char *name;
        uint32_t readerOid;
        uint32_t mask; /* the reader's announced attributes */
        const char *parked; /* NULL: nothing parked */
        bool registered;   /* a remote crypto handle in the match */
        bool applied;
        bool reported;
    };
    const Case cases[] = {
        {"protected, tokens parked", 0x80000004, 0x04, "tokens of 4", true, true, true},
        {"protected, nothing parked", 0x80000104, 0x10, nullptr, true, false, false},
        {"unprotected, tokens parked", 0x80000204, 0x01, "tokens of 204", false, false, false},
    };
    linkwriter::PresMasks masks{0xFFFF, 0xFF};
    int32_t reported = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PRESPsServiceMatchKey key = keyOf(c.readerOid, 0x80000003);
        if (c.parked != nullptr) park(key, c.parked);
        RemoteReader d;
        d.oid = c.readerOid;
        d.securityMask = c.mask;
        const REDAWeakReference reader = addRemoteReader(d);
        tokens.applied.clear();
        tokens.returned.clear();
        LogCapture log;
        ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker)) << log.text();
        const linkwriter::Match m = matchOf(key);
        EXPECT_EQ(c.registered, m.rw.remoteCryptoHandle != nullptr);
        if (c.applied) {
            ASSERT_EQ(1u, tokens.applied.size());
            EXPECT_EQ(c.parked, tokens.applied[0].message);
            EXPECT_EQ(m.rw.remoteCryptoHandle, tokens.applied[0].remoteCryptoHandle);
        } else {
            EXPECT_TRUE(tokens.applied.empty());
        }
        EXPECT_EQ(c.applied ? 1 : 0, m.rw.cryptoReady);
        EXPECT_EQ(c.reported ? 1 : 0, m.rw.matchReported);
        EXPECT_EQ(c.reported, log.contains("writer liveliness change to NEW_ACTIVE")) << log.text();
        if (c.registered) {
            EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m.rw.state);
        } else {
            EXPECT_NE(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m.rw.state);
            EXPECT_TRUE(log.contains("removePendingMatch")) << log.text();
        }
        /* the parked record left at the link, its message given back once */
        EXPECT_FALSE(parked(key));
        const std::vector<std::string> back =
            c.parked != nullptr ? std::vector<std::string>{c.parked} : std::vector<std::string>{};
        EXPECT_EQ(back, tokens.returned);
        EXPECT_EQ(!c.registered && c.parked != nullptr, log.contains(kDropped)) << log.text();
        if (c.reported) ++reported;
        EXPECT_EQ(reported, publicationMatched(writer).totalCount);

        expectNothingParked(key, m.rw.remoteCryptoHandle);
        log.clear();
        ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker));
        EXPECT_EQ(c.applied ? 1u : 0u, tokens.applied.size()) << "nothing applied again";
        EXPECT_FALSE(log.contains("assert remote")) << log.text();
        EXPECT_EQ(reported, publicationMatched(writer).totalCount);
    }
    EXPECT_TRUE(tokens.live.empty()) << "every parked message given back";

    /* the registered readers' handles go back with them */
    for (const Case &c : cases) {
        const MIGRtpsGuid guid = guidOf(c.readerOid);
        ASSERT_EQ(1, PRESPsService_removeRemoteReaderInWrrTable(service, &guid, worker)) << c.name;
    }
    EXPECT_TRUE(crypto.live.empty());
    EXPECT_EQ(2u, crypto.released.size());
}

/* The other order: the readers are discovered (and their tokens parked)
 * before the writer is enabled; the writer's link event applies the
 * tokens parked for its pair and leaves the pair of another writer,
 * without tokens, active and unreported. */
TEST_F(ParkedTokensLinkWriterTest, AnEnabledWritersLinkEventAppliesTheTokensParkedForIt)
{
    /* the first writer gives the reader its topic-type pair */
    const REDAWeakReference first = makeWriter(0x80000003, true);
    RemoteReader d;
    d.oid = 0x80000004;
    d.securityMask = 0x04;
    addRemoteReader(d);
    const PRESPsServiceMatchKey parkedKey = keyOf(0x80000004, 0x80000103);
    const PRESPsServiceMatchKey waitingKey = keyOf(0x80000004, 0x80000003);
    park(parkedKey, "tokens for 103");
    LogCapture threadLog;
    const REDAWeakReference second = makeWriter(0x80000103, true);
    EXPECT_TRUE(matches().empty()) << "the link events wait for the post-enable step";
    __atomic_store_n(&participant->postEnabled, 1, __ATOMIC_RELEASE);
    ASSERT_TRUE(waitFor([&] { return matches().size() == 2u; })) << threadLog.text();
    settleEvents();

    const linkwriter::Match ready = matchOf(parkedKey);
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, ready.rw.state);
    EXPECT_EQ(1, ready.rw.cryptoReady);
    EXPECT_EQ(1, ready.rw.matchReported);
    ASSERT_EQ(1u, tokens.applied.size());
    EXPECT_EQ("tokens for 103", tokens.applied[0].message);
    EXPECT_EQ(ready.rw.remoteCryptoHandle, tokens.applied[0].remoteCryptoHandle);
    EXPECT_FALSE(parked(parkedKey));
    EXPECT_EQ(std::vector<std::string>{"tokens for 103"}, tokens.returned);
    EXPECT_EQ(1, publicationMatched(second).totalCount);

    const linkwriter::Match waiting = matchOf(waitingKey);
    EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, waiting.rw.state);
    EXPECT_NE(nullptr, waiting.rw.remoteCryptoHandle);
    EXPECT_EQ(0, waiting.rw.cryptoReady);
    EXPECT_EQ(0, waiting.rw.matchReported);
    EXPECT_EQ(0, publicationMatched(first).totalCount);
    EXPECT_FALSE(threadLog.contains("!")) << threadLog.text();
    expectNothingParked(parkedKey, ready.rw.remoteCryptoHandle);
}

/* ------------------------------------------------------------------------
 * Local readers and discovered writers */

class ParkedTokensLinkReaderTest : public linkreader::PsServiceLinkReaderFixture {
protected:
    void adjustType(PRESTypePlugin *t) override { t->onParticipantAttached = attachDefaultParticipant; }
    void adjustServiceProperty(PRESPsServiceProperty *) override
    {
        crypto.install(participant, PRES_TRUST_SLOT_UNREGISTER_DATAWRITER);
    }
    void SetUp() override
    {
        PsServiceLinkReaderFixture::SetUp();
        if (service == nullptr) return;
        ASSERT_NE(nullptr, service->readerWriterPendingCursor) << "no pending tables";
        tokens.install(crypto, service);
    }
    void tearDownMoreEndpoints() override
    {
        tokens.drain(service->readerWriterPendingCursor, worker);
        service->tokenChannel = nullptr;
        crypto.uninstall(participant);
    }

    /* The key of channel j of writer writerOid with the reader. */
    PRESPsServiceMatchKey keyOf(uint32_t writerOid, uint32_t readerOid, int j = 0) const
    {
        return {guidOf(writerOid + (static_cast<uint32_t>(j) << 8)), readerOid};
    }
    void park(const PRESPsServiceMatchKey &key, const std::string &message)
    {
        ASSERT_EQ(1, PRESPsService_assertPendingMatch(service, &key, message.c_str(), groupEA,
                                                      worker));
    }
    bool parked(const PRESPsServiceMatchKey &key)
    {
        return isParked(service->readerWriterPendingCursor, key, worker);
    }

    CountedMatchCrypto crypto;
    ParkedTokens tokens;
};

/* A discovered protected writer linked with an enabled reader: each
 * channel's parked tokens are applied once to that channel's remote
 * handle and the pair is reported; a channel without tokens waits. The
 * reader is enabled after the discovery in the second half, through its
 * link event. */
TEST_F(ParkedTokensLinkReaderTest, EachChannelTakesTheTokensParkedForIt)
{
    struct Case {
        const char *name;
        uint32_t writerOid;
        int32_t channels;
        int parkedChannels; /* channels 0 .. parkedChannels - 1 have tokens */
        bool reported;
    };
    const Case cases[] = {
        {"one channel, tokens parked", 0x80000003, 1, 1, true},
        {"one channel, nothing parked", 0x80010003, 1, 0, false},
        {"two channels, both parked", 0x80020003, 2, 2, true},
        {"two channels, the second parked only", 0x80030003, 2, -1, false},
    };
    const REDAWeakReference reader = makeReader(LocalReader());
    int32_t reported = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<bool> parkedOn(static_cast<size_t>(c.channels), false);
        for (int j = 0; j < c.channels; ++j) {
            parkedOn[static_cast<size_t>(j)] =
                c.parkedChannels < 0 ? j == c.channels - 1 : j < c.parkedChannels;
            if (parkedOn[static_cast<size_t>(j)]) {
                park(keyOf(c.writerOid, 0x80000004, j), "channel " + std::to_string(j));
            }
        }
        RemoteWriter d;
        d.oid = c.writerOid;
        d.channels = c.channels;
        d.securityMask = 0x04;
        const REDAWeakReference writer = addRemoteWriter(d);
        tokens.applied.clear();
        LogCapture log;
        ASSERT_EQ(1, PRESPsService_linkToLocalReader(service, &writer, worker)) << log.text();
        size_t seen = 0;
        size_t applied = 0;
        for (const linkwriter::Match &m : matches(0x80000004)) {
            if ((m.key.remoteGuid.objectId & 0xffff0000u) != (c.writerOid & 0xffff0000u)) continue;
            ++seen;
            const int j = static_cast<int>((m.key.remoteGuid.objectId - c.writerOid) >> 8);
            ASSERT_TRUE(j >= 0 && j < c.channels);
            EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m.rw.state) << j;
            ASSERT_NE(nullptr, m.rw.remoteCryptoHandle) << j;
            EXPECT_EQ(parkedOn[static_cast<size_t>(j)] ? 1 : 0, m.rw.cryptoReady) << j;
            EXPECT_FALSE(parked(m.key)) << j;
            const auto it = std::find_if(
                tokens.applied.begin(), tokens.applied.end(),
                [&](const ParkedTokens::Applied &a) { return a.remoteCryptoHandle == m.rw.remoteCryptoHandle; });
            if (parkedOn[static_cast<size_t>(j)]) {
                ASSERT_NE(tokens.applied.end(), it) << j;
                EXPECT_EQ("channel " + std::to_string(j), it->message);
                ++applied;
            } else {
                EXPECT_EQ(tokens.applied.end(), it) << j;
            }
            if (m.rw.firstChannel) {
                EXPECT_EQ(c.reported ? 1 : 0, m.rw.matchReported);
            }
        }
        EXPECT_EQ(static_cast<size_t>(c.channels), seen);
        EXPECT_EQ(applied, tokens.applied.size()) << "each parked message applied once";
        if (c.reported) ++reported;
        EXPECT_EQ(reported, subscriptionMatched(reader).totalCount);
        EXPECT_FALSE(log.contains("!")) << log.text();
        for (int j = 0; j < c.channels; ++j) {
            const PRESPsServiceLocalEndpointSecurity local = {{0, nullptr}, nullptr};
            const PRESPsServiceMatchKey key = keyOf(c.writerOid, 0x80000004, j);
            int reason = 0;
            EXPECT_EQ(0, PRESPsService_removePendingMatch(service, &key, &local, nullptr, &reason,
                                                          worker));
            EXPECT_EQ(PRES_PS_SERVICE_RETCODE_NO_PENDING_MATCH, reason) << j;
        }
    }
    EXPECT_TRUE(tokens.live.empty()) << "every parked message given back";
}

TEST_F(ParkedTokensLinkReaderTest, AReaderEnabledAfterTheDiscoveryTakesTheParkedTokens)
{
    RemoteWriter d;
    d.securityMask = 0x04;
    addRemoteWriter(d);
    d.oid = 0x80000103;
    addRemoteWriter(d);
    const PRESPsServiceMatchKey readyKey = keyOf(0x80000003, 0x80000004);
    const PRESPsServiceMatchKey waitingKey = keyOf(0x80000103, 0x80000004);
    park(readyKey, "early");
    /* tokens of the same writer for a reader that does not exist stay */
    const PRESPsServiceMatchKey strayKey = keyOf(0x80000003, 0x80000104);
    park(strayKey, "stray");
    __atomic_store_n(&participant->postEnabled, 1, __ATOMIC_RELEASE);
    LogCapture threadLog;
    const REDAWeakReference reader = makeReader(LocalReader());
    ASSERT_TRUE(waitFor([&] { return matches(0x80000004).size() == 2u; })) << threadLog.text();
    settleEvents();
    for (const linkwriter::Match &m : matches(0x80000004)) {
        const bool ready = m.key.remoteGuid.objectId == readyKey.remoteGuid.objectId;
        SCOPED_TRACE(ready ? "tokens parked" : "nothing parked");
        EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m.rw.state);
        EXPECT_NE(nullptr, m.rw.remoteCryptoHandle);
        EXPECT_EQ(ready ? 1 : 0, m.rw.cryptoReady);
        EXPECT_EQ(ready ? 1 : 0, m.rw.matchReported);
        if (ready) {
            ASSERT_EQ(1u, tokens.applied.size());
            EXPECT_EQ("early", tokens.applied[0].message);
            EXPECT_EQ(m.rw.remoteCryptoHandle, tokens.applied[0].remoteCryptoHandle);
        }
    }
    EXPECT_EQ(1, subscriptionMatched(reader).totalCount);
    EXPECT_FALSE(parked(readyKey));
    EXPECT_FALSE(parked(waitingKey));
    EXPECT_TRUE(parked(strayKey));
    EXPECT_EQ(std::vector<std::string>{"early"}, tokens.returned);
    EXPECT_FALSE(threadLog.contains("!")) << threadLog.text();
}

}  // namespace
