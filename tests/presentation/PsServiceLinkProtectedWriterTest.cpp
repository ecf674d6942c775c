/* Linking a protected writer with protected remote readers on an
 * authenticating participant (PsServiceLinkWriterFixture.h): the pair
 * exchanges its crypto tokens, tokens parked before or between links are
 * applied by them, and a security step that fails fails the link. */
#include "PsServiceLinkWriterSteps.h"

#include <gtest/gtest.h>

namespace {

/* A protected writer 0x80000003 with its own crypto handle, its
 * security word set as its creation would, and a protected remote
 * reader of it, on an authenticating participant with the exchange's
 * crypto plug-in. */
class PsServiceLinkProtectedWriterTest : public PsServiceLinkWriterFixture {
protected:
    PsServiceLinkProtectedWriterTest() { withAuthentication = true; }
    void protect()
    {
        writer = makeWriter(0x80000003, true);
        crypto.install(participant, PRES_TRUST_SLOT_UNREGISTER_DATAREADER);
        exchange.install(&crypto.forwarder, service, true);
        /* what the writer's creation does with a protected word (the
         * fixture lays the record out itself) */
        withWriter(writer, [&](PRESPsServiceWriterRW *w) {
            w->qos.securityAttributeMask = 0x04;
            EXPECT_EQ(1, PRESPsService_registerLocalEndpointCrypto(
                             service, w->writer.guid.objectId, w->qos.securityAttributeMask,
                             &w->qos.propertyList, &w->cryptoHandle, "test"));
            EXPECT_EQ(&exchange.ownHandle, w->cryptoHandle);
            writerGuid = w->writer.guid;
        });
        RemoteReader d;
        d.oid = 0x80000004; /* keyless, as the writer */
        d.securityMask = 0x04;
        reader = addRemoteReader(d);
        readerGuid = guidOf(d.oid);
    }
    /* The retried link event: the link, then the pairs judged again; its
     * log shows line. */
    void retryLink(const char *line)
    {
        LogCapture log;
        ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker)) << log.text();
        const PRESPsServiceEndpointEventStorage retry = {reader, readerGuid.objectId};
        ASSERT_EQ(1, PRESPsService_modifyRemoteReaderInWrrTable(service, &retry, worker))
            << log.text();
        EXPECT_TRUE(log.contains(line)) << log.text();
    }
    /* The link tried again (its log showing line) makes the pair's one
     * match, active and ready, with the one remote crypto handle out,
     * which the reader's tokens were applied to last; only the match's
     * own token message is out. */
    void expectRetryMakesAReadyMatch(const char *line, void **remoteHandle)
    {
        retryLink(line);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(1u, crypto.live.size());
        *remoteHandle = crypto.live[0];
        ASSERT_FALSE(exchange.applied.empty());
        EXPECT_EQ(*remoteHandle, exchange.applied.back().second) << "applied to the match made";
        const std::vector<Match> m = matches();
        ASSERT_EQ(1u, m.size());
        EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m[0].rw.state);
        EXPECT_EQ(1, m[0].rw.cryptoReady);
        EXPECT_EQ(1, exchange.liveSamples) << "only the match's own token message";
    }
    /* The remote reader's tokens for the writer, through the dispatch. */
    int deliverReaderTokens()
    {
        const PRESParticipantGenericMessage message =
            EndpointTokenExchange::tokensFrom(readerGuid, writerGuid);
        const PRESLoanedSampleInfo info =
            SecurityTestSupport_infoFrom(message.messageIdentity.sourceGuid);
        int reason = 0;
        return PRESPsService_dispatchBuiltinChannelSample(
            &service->base, &reason, "[ParticipantGenericMessage]",
            PRES_SECURITY_SERVICE_READER_CRYPTO, 0, &message, &info, worker);
    }
    /* Removes the reader and gives the writer's own handle back: every
     * handle and token message once. */
    void unprotect(void *remoteHandle)
    {
        ASSERT_EQ(1, PRESPsService_removeRemoteReaderInWrrTable(service, &readerGuid, worker));
        EXPECT_TRUE(crypto.live.empty());
        EXPECT_EQ(std::vector<int *>{static_cast<int *>(remoteHandle)}, crypto.released);
        EXPECT_EQ(0, exchange.liveSamples) << "every token message given back";
        releaseWriterCrypto();
        EXPECT_EQ(1, exchange.ownReleased);
        exchange.uninstall(service);
        crypto.uninstall(participant);
    }
    /* Gives the writer's own crypto handle back, as its deletion does. */
    void releaseWriterCrypto()
    {
        withWriter(writer, [&](PRESPsServiceWriterRW *w) {
            EXPECT_EQ(1, PRESPsService_releaseLocalEndpointCrypto(service, w->writer.guid.objectId,
                                                                  &w->cryptoHandle, "test"));
        });
    }
    /* The link with the reader's tokens parked fails (its log showing
     * line), making no remote crypto handle and keeping the parked copy. */
    void expectFailedLinkKeepsTheParkedCopy(const char *line)
    {
        {
            LogCapture log;
            EXPECT_EQ(0, PRESPsService_linkToLocalWriter(service, &reader, worker)) << log.text();
            EXPECT_TRUE(log.contains(line)) << log.text();
        }
        EXPECT_TRUE(crypto.live.empty());
        EXPECT_EQ(1, exchange.liveSamples) << "the parked copy is kept for the next try";
    }

    void TearDown() override
    {
        /* after a failed assertion: off the participant before it goes */
        if (crypto.installedOn != nullptr) {
            exchange.uninstall(service);
            crypto.uninstall(participant);
        }
        PsServiceLinkWriterFixture::TearDown();
    }

    CountedMatchCrypto crypto;
    EndpointTokenExchange exchange;
    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference reader = REDA_WEAK_REFERENCE_INVALID;
    MIGRtpsGuid writerGuid = {};
    MIGRtpsGuid readerGuid = {};
    PresMasks masks{0xFFFF, 0xFF};
};

/* Linking registers the reader for the writer's handle, sends the
 * writer's tokens once per session and keeps the pair unreported; the
 * reader's tokens, arriving through the dispatch, are applied with both
 * handles and the pair is matched once (NEW_ACTIVE); a second message
 * changes nothing. */
TEST_F(PsServiceLinkProtectedWriterTest, AProtectedWriterExchangesTokensWithAProtectedReader)
{
    protect();
    {
        LogCapture log;
        ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker)) << log.text();
        EXPECT_TRUE(log.contains("sending datawriter crypto tokens")) << log.text();
    }
    std::vector<Match> m = matches();
    ASSERT_EQ(1u, m.size());
    ASSERT_EQ(1u, crypto.live.size());
    EXPECT_EQ(PRES_SECURITY_ENDPOINT_CLASS_READER, *crypto.live[0]);
    void *const remoteHandle = crypto.live[0];
    EXPECT_EQ(remoteHandle, m[0].rw.remoteCryptoHandle);
    EXPECT_EQ(0, m[0].rw.cryptoReady);
    EXPECT_EQ(0, m[0].rw.matchReported) << "waiting for the reader's tokens";
    EXPECT_EQ(0, publicationMatched(writer).totalCount);
    ASSERT_EQ(1u, exchange.created.size()) << "one session";
    EXPECT_EQ(&exchange.ownHandle, exchange.created[0].local);
    EXPECT_EQ(remoteHandle, exchange.created[0].remote);
    EXPECT_EQ(0, std::memcmp(&writerGuid, &exchange.created[0].from, sizeof writerGuid));
    EXPECT_EQ(0, std::memcmp(&readerGuid, &exchange.created[0].to, sizeof readerGuid));
    EXPECT_EQ(std::vector<int32_t>{PRES_PS_SERVICE_DATAWRITER_CRYPTO_TOKENS_SERVICE_ID},
              exchange.written);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first message" : "second message");
        LogCapture log;
        EXPECT_EQ(1, deliverReaderTokens());
        EXPECT_EQ(round == 0, log.contains("writer liveliness change to NEW_ACTIVE")) << log.text();
        EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
        ASSERT_EQ(static_cast<size_t>(round + 1), exchange.applied.size());
        EXPECT_EQ(&exchange.ownHandle, exchange.applied.back().first);
        EXPECT_EQ(remoteHandle, exchange.applied.back().second);
        m = matches();
        ASSERT_EQ(1u, m.size());
        EXPECT_EQ(1, m[0].rw.cryptoReady);
        EXPECT_EQ(1, m[0].rw.matchReported);
        EXPECT_EQ(1, publicationMatched(writer).totalCount);
    }
    unprotect(remoteHandle);
}

/* The reader's tokens that come before the pair is linked wait in the
 * writer's pending table; linking applies them (with the handle it has
 * just registered), so the pair is matched at once and the parked copy
 * goes back to the channel; the writer still sends its own tokens. */
TEST_F(PsServiceLinkProtectedWriterTest, ReaderTokensBeforeLinkingAreAppliedByIt)
{
    protect();
    {
        LogCapture log;
        EXPECT_EQ(1, deliverReaderTokens());
        EXPECT_TRUE(log.contains("remote endpoint not discovered yet.")) << log.text();
        EXPECT_FALSE(log.contains("!")) << log.text();
    }
    EXPECT_TRUE(exchange.applied.empty());
    EXPECT_EQ(1, exchange.liveSamples) << "the parked copy";
    {
        LogCapture log;
        ASSERT_EQ(1, PRESPsService_linkToLocalWriter(service, &reader, worker)) << log.text();
        EXPECT_TRUE(log.contains("writer liveliness change to NEW_ACTIVE")) << log.text();
    }
    ASSERT_EQ(1u, crypto.live.size());
    void *const remoteHandle = crypto.live[0];
    ASSERT_EQ(1u, exchange.applied.size());
    EXPECT_EQ(&exchange.ownHandle, exchange.applied[0].first);
    EXPECT_EQ(remoteHandle, exchange.applied[0].second);
    const std::vector<Match> m = matches();
    ASSERT_EQ(1u, m.size());
    EXPECT_EQ(1, m[0].rw.cryptoReady);
    EXPECT_EQ(1, m[0].rw.matchReported);
    EXPECT_EQ(1, publicationMatched(writer).totalCount);
    EXPECT_EQ(1u, exchange.created.size());
    EXPECT_EQ(1, exchange.liveSamples) << "only the match's own token message";
    unprotect(remoteHandle);
}

/* The reader's tokens parked before the link outlive a link whose
 * security step found no token message for the writer's own tokens: the
 * link fails for want of resources, the parked copy stays, and the link
 * tried again applies it to the match it makes, which is then ready. */
TEST_F(PsServiceLinkProtectedWriterTest, ParkedTokensOutliveALinkThatWantedATokenMessage)
{
    protect();
    ASSERT_EQ(1, deliverReaderTokens());
    ASSERT_EQ(1, exchange.liveSamples) << "the parked copy";
    const auto getSample = exchange.channel.getSample;
    /* copies of received tokens are made, fresh token messages are not */
    exchange.channel.getSample = [](PRESPsServiceTokenChannel *c, int32_t id, const void *message,
                                    REDAWorker *w) -> void * {
        return message != nullptr ? EndpointTokenExchange::getSample(c, id, message, w) : nullptr;
    };
    expectFailedLinkKeepsTheParkedCopy("get crypto tokens sample for security channel");
    exchange.channel.getSample = getSample;
    void *remoteHandle = nullptr;
    ASSERT_NO_FATAL_FAILURE(
        expectRetryMakesAReadyMatch("writer liveliness change to NEW_ACTIVE", &remoteHandle));
    /* the released handle of the failed try, then the match's */
    ASSERT_EQ(1, PRESPsService_removeRemoteReaderInWrrTable(service, &readerGuid, worker));
    EXPECT_TRUE(crypto.live.empty());
    EXPECT_EQ(0, exchange.liveSamples);
    releaseWriterCrypto();
    exchange.uninstall(service);
    crypto.uninstall(participant);
}

/* The reader's tokens parked before the link outlive a link whose
 * security step could not send the writer's own tokens (the channel could
 * not hand the message on): the link fails for want of resources, as for
 * a token message it could not have, the parked copy stays, and the link
 * tried again sends the writer's tokens and applies the parked ones to the
 * match it makes, which is then ready. */
TEST_F(PsServiceLinkProtectedWriterTest, ParkedTokensOutliveALinkThatCouldNotSendItsTokens)
{
    protect();
    ASSERT_EQ(1, deliverReaderTokens());
    ASSERT_EQ(1, exchange.liveSamples) << "the parked copy";
    const auto write = exchange.channel.write;
    exchange.channel.write = [](PRESPsServiceTokenChannel *, int32_t, const MIGRtpsGuid *, void *,
                                REDAWorker *) { return 0; };
    expectFailedLinkKeepsTheParkedCopy("send datawriter crypto tokens");
    exchange.channel.write = write;
    void *remoteHandle = nullptr;
    ASSERT_NO_FATAL_FAILURE(
        expectRetryMakesAReadyMatch("writer liveliness change to NEW_ACTIVE", &remoteHandle));
    EXPECT_FALSE(exchange.written.empty());
    /* the released handle of the failed try, then the match's */
    ASSERT_EQ(1, PRESPsService_removeRemoteReaderInWrrTable(service, &readerGuid, worker));
    EXPECT_TRUE(crypto.live.empty());
    EXPECT_EQ(2u, crypto.released.size());
    EXPECT_EQ(0, exchange.liveSamples);
    releaseWriterCrypto();
    exchange.uninstall(service);
    crypto.uninstall(participant);
}

/* The reader's tokens that come while the pair's match is left
 * unmatched by a link that wanted resources (its record there, no remote
 * crypto handle) wait for the link tried again, which applies them to the
 * match it makes: the reader sends them once. */
TEST_F(PsServiceLinkProtectedWriterTest, TokensBetweenAFailedLinkAndItsRetryWaitForIt)
{
    protect();
    PRESTrustForwardSlot &registerSlot =
        crypto.forwarder.slots[PRES_TRUST_SLOT_REGISTER_MATCHED_REMOTE_ENDPOINT -
                               PRES_TRUST_FORWARDER_FIRST_UNTYPED_SLOT];
    const PRESTrustForwardSlot registering = registerSlot;
    registerSlot = reinterpret_cast<PRESTrustForwardSlot>(
        +[](PRESParticipant *, void *, void *, void *, int32_t) -> void * { return nullptr; });
    {
        LogCapture log;
        EXPECT_EQ(0, PRESPsService_linkToLocalWriter(service, &reader, worker)) << log.text();
    }
    registerSlot = registering;
    {
        const std::vector<Match> m = matches();
        ASSERT_EQ(1u, m.size()) << "the pair's record stays for the retry";
        EXPECT_FALSE(PRESPsService_isMatchedState(m[0].rw.state));
        EXPECT_EQ(nullptr, m[0].rw.remoteCryptoHandle);
    }
    {
        LogCapture log;
        EXPECT_EQ(1, deliverReaderTokens());
        EXPECT_TRUE(log.contains("remote endpoint not discovered yet.")) << log.text();
    }
    EXPECT_TRUE(exchange.applied.empty());
    EXPECT_EQ(1, exchange.liveSamples) << "the parked copy";
    void *remoteHandle = nullptr;
    ASSERT_NO_FATAL_FAILURE(
        expectRetryMakesAReadyMatch("writer liveliness change to NEW_ACTIVE", &remoteHandle));
    ASSERT_EQ(1u, exchange.applied.size());
    unprotect(remoteHandle);
}

/* A security step that could not be made for want of resources (the
 * plug-in's registration of the reader, the token message) fails the
 * link, leaving nothing behind, and the link tried again matches the
 * pair; a refusal of the match's permissions stays a refusal the link
 * goes past with success. */
TEST_F(PsServiceLinkProtectedWriterTest, ASecurityStepWantingResourcesFailsTheLinkARefusalDoesNot)
{
    protect();
    PRESTrustForwardSlot &registerSlot =
        crypto.forwarder.slots[PRES_TRUST_SLOT_REGISTER_MATCHED_REMOTE_ENDPOINT -
                               PRES_TRUST_FORWARDER_FIRST_UNTYPED_SLOT];
    PRESTrustForwardSlot &checkSlot =
        crypto.forwarder.slots[PRES_TRUST_SLOT_CHECK_MATCH_PERMISSIONS -
                               PRES_TRUST_FORWARDER_FIRST_UNTYPED_SLOT];
    const PRESTrustForwardSlot registering = registerSlot;
    const auto getSample = exchange.channel.getSample;
    void *const ownPermissions = participant->security.permissionsHandle;
    int permissions = 0;
    struct Case {
        const char *name;
        bool refusal;
        std::function<void()> fail;
    };
    const Case cases[] = {
        {"registration not made", false,
         [&] {
             registerSlot = reinterpret_cast<PRESTrustForwardSlot>(
                 +[](PRESParticipant *, void *, void *, void *, int32_t) -> void * {
                     return nullptr;
                 });
         }},
        {"no token message", false,
         [&] {
             exchange.channel.getSample = [](PRESPsServiceTokenChannel *, int32_t, const void *,
                                             REDAWorker *) -> void * { return nullptr; };
         }},
        {"permissions refused", true,
         [&] {
             withWriter(writer,
                        [](PRESPsServiceWriterRW *w) { w->qos.securityAttributeMask = 0x05; });
             participant->security.permissionsHandle = &permissions;
             checkSlot = reinterpret_cast<PRESTrustForwardSlot>(
                 +[](PRESParticipant *, void *, void *, int32_t) { return 0; });
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.fail();
        {
            LogCapture log;
            EXPECT_EQ(c.refusal ? 1 : 0, PRESPsService_linkToLocalWriter(service, &reader, worker))
                << log.text();
            EXPECT_TRUE(log.contains("process match security")) << log.text();
            EXPECT_EQ(c.refusal, log.contains("check local endpoint match failed")) << log.text();
        }
        for (const Match &m : matches()) {
            EXPECT_NE(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m.rw.state);
            EXPECT_EQ(nullptr, m.rw.remoteCryptoHandle);
            EXPECT_EQ(nullptr, m.rw.tokenMessage);
        }
        EXPECT_TRUE(crypto.live.empty());
        EXPECT_EQ(0, exchange.liveSamples);
        EXPECT_EQ(0, publicationMatched(writer).totalCount);
        /* what failed is there again: the link's next try matches */
        registerSlot = registering;
        exchange.channel.getSample = getSample;
        checkSlot = nullptr;
        participant->security.permissionsHandle = ownPermissions;
        withWriter(writer, [](PRESPsServiceWriterRW *w) { w->qos.securityAttributeMask = 0x04; });
        if (c.refusal) continue;
        retryLink("sending datawriter crypto tokens");
        ASSERT_FALSE(HasFatalFailure());
        const std::vector<Match> m = matches();
        ASSERT_EQ(1u, m.size());
        EXPECT_EQ(PRES_PS_SERVICE_MATCH_STATE_ACTIVE, m[0].rw.state);
        ASSERT_EQ(1u, crypto.live.size());
        EXPECT_EQ(crypto.live[0], m[0].rw.remoteCryptoHandle);
        EXPECT_EQ(1, exchange.liveSamples) << "the match's token message";
        /* unmatched again for the next case */
        ASSERT_EQ(1, PRESPsService_removeRemoteReaderInWrrTable(service, &readerGuid, worker));
        EXPECT_TRUE(crypto.live.empty());
        EXPECT_EQ(0, exchange.liveSamples);
        RemoteReader d;
        d.oid = 0x80000004;
        d.securityMask = 0x04;
        reader = addRemoteReader(d);
    }
    ASSERT_EQ(1, PRESPsService_removeRemoteReaderInWrrTable(service, &readerGuid, worker));
    EXPECT_TRUE(crypto.live.empty());
    EXPECT_EQ(0, exchange.liveSamples);
    releaseWriterCrypto();
    exchange.uninstall(service);
    crypto.uninstall(participant);
}

}  // namespace
