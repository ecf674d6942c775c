/* The dispatch of participant generic messages in the service: the topic
 * name compared with its terminating NUL, the kinds routed to the
 * participant's handlers (endpoint key material to the service's own
 * token handling), unknown kinds warned with "UNKNOWN", samples
 * without data ignored, a failed transform, and messages whose source is
 * not the delivering writer's participant dropped. The participant's
 * handlers are replaced here by recorders. */
#include "presentation/PsServicePropertyCheck.h"
#include "presentation/PsServiceTopicQuery.h"
#include "presentation/RemoteParticipantSecurity.h"
#include "presentation/SecurityChannel.h"

#include "PsServiceParticipantFixture.h"
#include "SecurityTestSupport.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using PresMasks = ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps>;

// Shared by the tests and by the recording handlers at the end of the file. SetUp and each loop
// that counts entries clear it, so an expectation sees only the dispatch just made.
std::vector<std::string> g_handled; /* "<handler> <source host>" */

// Only the host word and the object id vary. Two guids built with the same host therefore share
// their whole prefix, and a different host stands for a different participant.
MIGRtpsGuid guidOf(uint32_t host, uint32_t oid) { return {host, 0x0a0a0a0au, 0x0b0b0b0bu, oid}; }

PRESLoanedSampleInfo infoOf(const MIGRtpsGuid &writer, int32_t instanceState, int32_t validData)
{
    return SecurityTestSupport_infoFrom(writer, instanceState, validData);
}

/* Fills the caller's form from the "sample" (a header itself). */
struct Forwarder {
    PRESPsServiceBuiltinChannelForwarder table = {};
    bool refuse = false;
    // Counted before toPres can refuse, so zero means the dispatch stopped before the transform.
    int calls = 0;
    std::string lastTopic;
};
Forwarder g_forwarder;

// Stands in for the forwarder's transform. Here *out already points at the caller's form, which is
// filled in place, so there is no loan to give back.
int toPres(void *param, void **out, const void *sample)
{
    auto *call = static_cast<PRESBuiltinChannelForwarderCall *>(param);
    ++g_forwarder.calls;
    g_forwarder.lastTopic = call->typeName;
    const auto *form = static_cast<const PRESParticipantGenericMessage *>(*out);
    // The form must arrive with its sequence number set to unknown, that is with -1 in the high
    // word; a form in any other state fails the transform and so the test. The check has to come
    // before the copy, which overwrites that word.
    if (g_forwarder.refuse || form->messageIdentity.sequenceNumber.high != -1) return 0;
    std::memcpy(*out, sample, sizeof(PRESParticipantGenericMessage));
    return 1;
}

class BuiltinChannelDispatchGenericMessageTest : public PsServiceParticipantFixture {
protected:
    void SetUp() override
    {
        PsServiceParticipantFixture::SetUp();
        service = PRESPsService_new(&property, worker);
        ASSERT_NE(nullptr, service);
        // Drops the refuse flag, count and topic left by an earlier test. The assignment also
        // zeroes the table, so the transform has to be set after it.
        g_forwarder = Forwarder();
        g_forwarder.table.transformSampleToPres = toPres;
        service->builtinChannelForwarder = &g_forwarder.table;
        g_handled.clear();
    }
    void TearDown() override
    {
        // The null check covers a failed ASSERT in SetUp, after which TearDown still runs. The
        // table belongs to the test and not to the service, so it is detached before the service
        // is deleted.
        if (service != nullptr) service->builtinChannelForwarder = nullptr;
        shutdownAndDeleteService();
        PsServiceParticipantFixture::TearDown();
    }
    PresMasks masks{0xFFFF, 0xFF}; /* warnings and status lines too */

    // The kind travels beside the message, not in it, so one message can be sent under several
    // kinds. The reason output is not examined; tests judge by the return value, the log and the
    // recorders.
    int dispatch(const char *topic, int32_t kind, const PRESParticipantGenericMessage &message,
                 const PRESLoanedSampleInfo &info)
    {
        int reason = 0;
        return PRESPsService_dispatchBuiltinChannelSample(&service->base, &reason, topic, kind,
                                                          0, &message, &info, worker);
    }
};

// The two hosts are separate so that a test can make the identity and the endpoint disagree.
// Sequence number {0, 1} differs from the unknown value toPres looks for in the form.
PRESParticipantGenericMessage messageFrom(uint32_t identityHost, uint32_t endpointHost)
{
    PRESParticipantGenericMessage m = {};
    m.messageIdentity.sourceGuid = guidOf(identityHost, 0x000201c3u);
    m.messageIdentity.sequenceNumber = {0, 1};
    m.sourceEndpointGuid = guidOf(endpointHost, 0x000201c3u);
    return m;
}

TEST_F(BuiltinChannelDispatchGenericMessageTest, KindsGoToTheirHandlers)
{
    // Host 0x77 is 119 in decimal, which is how the recorders print it: kind 1 yields "handshake
    // 119".
    const PRESLoanedSampleInfo alive = infoOf(guidOf(0x77, 0x000201c3u), 1, 1);
    const PRESParticipantGenericMessage m = messageFrom(0x77, 0x77);
    struct Case {
        int32_t kind;
        int result;
        const char *handled; /* "" none */
        const char *line;
    } const cases[] = {
        {1, 1, "handshake 119", "received handshake message"},
        {2, 1, "authRequest 119", "received auth.req message"},
        {3, 1, "cryptoTokens 119", "received participant key material"},
        {0, 1, "", "not supported serviceId 0 (UNKNOWN)"},
        {6, 1, "", "not supported serviceId 6 (UNKNOWN)"},
        {4, 1, "", "received endpoint key material"},
    };
    // Kinds 0 and 6 still return 1: an unknown kind is logged, not treated as a failure. Kind 4
    // reaches no recorder either, so its log line is what tells it from an unknown kind.
    for (const Case &c : cases) {
        LogCapture log;
        g_handled.clear();
        EXPECT_EQ(c.result, dispatch("[ParticipantGenericMessage]", c.kind, m, alive)) << c.kind;
        // Comparing whole vectors also catches a second handler running, or the right one running
        // twice.
        const std::vector<std::string> expected =
            *c.handled != '\0' ? std::vector<std::string>{c.handled} : std::vector<std::string>{};
        EXPECT_EQ(expected, g_handled) << c.kind;
        EXPECT_TRUE(log.contains(c.line)) << c.kind << "\n" << log.text();
    }
    EXPECT_EQ("[ParticipantGenericMessage]", g_forwarder.lastTopic);
}

TEST_F(BuiltinChannelDispatchGenericMessageTest, NamesAreComparedWhole)
{
    const PRESLoanedSampleInfo alive = infoOf(guidOf(0x77, 0x000201c3u), 1, 1);
    const PRESParticipantGenericMessage m = messageFrom(0x77, 0x77);
    // One name lacks the last character, one has an extra character and one differs only in case.
    // A comparison that left out the terminating NUL would accept the second.
    for (const char *name : {"[ParticipantGenericMessage", "[ParticipantGenericMessage]x",
                             "[participantgenericmessage]"}) {
        LogCapture log;
        EXPECT_EQ(1, dispatch(name, 1, m, alive)) << name;
        EXPECT_TRUE(log.contains("Received unknown builtin channel topic name")) << name;
    }
    EXPECT_TRUE(g_handled.empty());
    EXPECT_EQ(0, g_forwarder.calls);
}

TEST_F(BuiltinChannelDispatchGenericMessageTest, NoDataIgnoredAndFailedTransformFails)
{
    const MIGRtpsGuid writer = guidOf(0x77, 0x000201c3u);
    const PRESParticipantGenericMessage m = messageFrom(0x77, 0x77);
    // Two instance states, both without valid data: each dispatch succeeds and leaves the
    // transform uncalled.
    EXPECT_EQ(1, dispatch("[ParticipantGenericMessage]", 1, m, infoOf(writer, 2, 0)));
    EXPECT_EQ(1, dispatch("[ParticipantGenericMessage]", 1, m, infoOf(writer, 1, 0)));
    EXPECT_EQ(0, g_forwarder.calls);
    // Same writer and message, now with valid data, so the transform is reached and its refusal
    // turns the result into 0.
    g_forwarder.refuse = true;
    LogCapture log;
    EXPECT_EQ(0, dispatch("[ParticipantGenericMessage]", 1, m, infoOf(writer, 1, 1)));
    EXPECT_TRUE(log.contains("failed to transform [ParticipantGenericMessage] sample"));
    EXPECT_TRUE(log.contains("Failed to dispatch [ParticipantGenericMessage] request"));
    EXPECT_TRUE(g_handled.empty());
}

/* A participant may not speak for another: the message identity and the
 * source endpoint must both have the delivering writer's prefix. */
TEST_F(BuiltinChannelDispatchGenericMessageTest, ForeignSourcesAreDropped)
{
    const PRESLoanedSampleInfo fromA = infoOf(guidOf(0xA, 0x000201c3u), 1, 1);
    struct Case {
        uint32_t identityHost;
        uint32_t endpointHost;
        bool handled;
    } const cases[] = {{0xA, 0xA, true}, {0xB, 0xA, false}, {0xA, 0xB, false}, {0xB, 0xB, false}};
    // Only A/A passes. B/A and A/B each break one of the two checks alone, so neither check can be
    // lost unnoticed. A dropped message still returns 1, and the log line must appear exactly when
    // nothing was recorded.
    for (const Case &c : cases) {
        for (int32_t kind : {1, 2, 3}) {
            LogCapture log;
            g_handled.clear();
            EXPECT_EQ(1, dispatch("[ParticipantGenericMessage]", kind,
                                  messageFrom(c.identityHost, c.endpointHost), fromA));
            EXPECT_EQ(c.handled ? 1u : 0u, g_handled.size())
                << kind << " " << c.identityHost << " " << c.endpointHost;
            EXPECT_EQ(!c.handled, log.contains("source is not its writer's participant"));
        }
    }
}

/* The same holds for a locator reachability request: the participant it
 * reports on must be the delivering writer's, or any participant could
 * have another's locators taken for unreachable. The lent form goes back
 * either way. */
TEST_F(BuiltinChannelDispatchGenericMessageTest, ReachabilityOfAnotherParticipantIsDropped)
{
    // Mirrors the layout the dispatch reads through an untyped pointer: the guid is four 32-bit
    // words, 4 x 4 = 16 octets, and the list follows directly.
    struct Form {
        MIGRtpsGuid prefix; /* the list starts at octet 16 */
        JIXNetioLocatorInlineList list;
    };
    struct Lender {
        // Must stay first: the callbacks receive the table's address and cast it to Lender.
        PRESPsServiceBuiltinChannelForwarder base; /* first */
        Form form;
        int lent = 0;
        int returned = 0;
    } lender;
    std::memset(&lender.base, 0, sizeof lender.base);
    // Unlike toPres, this points *out at a form the lender owns and ignores the sample, so every
    // successful call creates a loan that must be returned.
    lender.base.transformSampleToPres = [](void *param, void **out, const void *) -> int {
        auto *l = static_cast<Lender *>(param);
        ++l->lent;
        *out = &l->form;
        return 1;
    };
    lender.base.returnPresSampleLoan = [](void *param, void *) {
        ++static_cast<Lender *>(param)->returned;
    };
    REDAInlineList_init(&lender.form.list);
    service->builtinChannelForwarder = &lender.base;
    int pingChannel = 0; /* the dispatch only asks whether there is one */
    void *const ownChannel = participant->locatorPingChannel;
    participant->locatorPingChannel = &pingChannel;
    const PRESLoanedSampleInfo fromA = infoOf(guidOf(0xA, 0x00020082u), 1, 1);
    struct Case {
        uint32_t reportedHost;
        bool dispatched;
    } const cases[] = {{0xA, true}, {0xB, false}};
    for (const Case &c : cases) {
        LogCapture log;
        lender.lent = lender.returned = 0;
        // Only the prefix matters for the comparison, so the object id is left 0.
        lender.form.prefix = guidOf(c.reportedHost, 0);
        int reason = 0;
        const int sample = 0;
        EXPECT_EQ(1,
                  PRESPsService_dispatchBuiltinChannelSample(
                      &service->base, &reason, "DDSServiceRequest", 2, 0, &sample, &fromA, worker))
            << c.reportedHost;
        EXPECT_EQ(c.dispatched, log.contains("Dispatching locator reachability change"))
            << c.reportedHost << "\n"
            << log.text();
        // Checked for the dropped request as well: lent 1 and returned 1 means the early exit does
        // not leak the form.
        EXPECT_EQ(1, lender.lent) << c.reportedHost;
        EXPECT_EQ(1, lender.returned) << c.reportedHost;
    }
    participant->locatorPingChannel = ownChannel;
    // The lender lives on this function's stack, so the service must not keep its address.
    service->builtinChannelForwarder = nullptr;
}

}  // namespace

/* The participant's handlers, recorded. */
void PRESParticipant_processHandshake(PRESParticipant *, const PRESLoanedSampleInfo *,
                                      const PRESParticipantGenericMessage *header, const void *,
                                      REDAWorker *)
{
    // These handlers sit outside the unnamed namespace to have external linkage, so the service's
    // calls resolve to them.
    g_handled.push_back("handshake " + std::to_string(header->messageIdentity.sourceGuid.hostId));
}
void PRESParticipant_processAuthRequest(PRESParticipant *, const PRESLoanedSampleInfo *,
                                        const PRESParticipantGenericMessage *header, const void *,
                                        REDAWorker *)
{
    g_handled.push_back("authRequest " +
                        std::to_string(header->messageIdentity.sourceGuid.hostId));
}
int PRESParticipant_processParticipantCryptoTokens(PRESParticipant *,
                                                   const PRESParticipantGenericMessage *header,
                                                   const void *, REDAWorker *)
{
    g_handled.push_back("cryptoTokens " +
                        std::to_string(header->messageIdentity.sourceGuid.hostId));
    return 0; /* the dispatch succeeds whatever the handler says */
}
