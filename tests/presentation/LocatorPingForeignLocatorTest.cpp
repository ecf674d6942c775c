/* Pings naming a locator the receiving participant does not have, on real
 * participants over UDPv4 on 127.0.0.1: a known peer's pings keep records
 * of the locators of ours it reached, and of no other; a locator of a
 * local endpoint made after the peer was learned is still one of ours. */
#include "LocatorPingChannelFixture.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace locatorping;

/* The locators of side s's records of prefix, in key order. */
std::vector<JIXNetioLocator> recordedLocatorsOf(ChannelSide *s, const MIGRtpsGuid &prefix)
{
    std::vector<JIXNetioLocator> out;
    PRESLocatorPingIterator it;
    EXPECT_TRUE(PRESLocatorParticipantTable_getIterator(s->participant, &it, s->worker));
    while (PRESLocatorParticipantTable_getNextLocatorPing(s->participant, &it)) {
        const uint32_t *k = reinterpret_cast<const uint32_t *>(it.key);
        if (k[0] == prefix.hostId && k[1] == prefix.appId && k[2] == prefix.instanceId) {
            out.push_back(it.readWriteArea->locator);
        }
    }
    PRESLocatorParticipantTable_returnIterator(s->participant, &it);
    return out;
}

bool listed(const std::vector<JIXNetioLocator> &list, const JIXNetioLocator &l)
{
    for (const JIXNetioLocator &x : list) {
        if (JIXNetioLocator_compare(&x, &l) == 0) return true;
    }
    return false;
}

/* Writes a ping from channel c naming locator through c's writer to its
 * last destination (set by a genuine ping before). */
void pingNaming(PRESLocatorPingChannel *c, const JIXNetioLocator &locator, REDAWorker *worker)
{
    PRESLocatorPingMessage m;
    PRESLocatorPingMessage_initialize(&m);
    m.guid = c->guid;
    m.locator = locator;
    PRESWriteParams params;
    PRESWriteParams_initialize(&params);
    params.instanceHandle = &c->writer.instanceHandle;
    ASSERT_EQ(1, PRESPsWriter_writeInternal(c->writer.endpoint, nullptr, -1, nullptr, nullptr, &m,
                                            &params, worker));
}

/* A genuine ping to B, then waits until B refreshed its record of A
 * reaching it: B has taken every ping written before. */
void pingAndWait(ChannelSide *b, PRESLocatorPingChannel *ca, ChannelSide *a)
{
    const MIGRtpsGuid pa = a->prefix();
    const JIXNetioLocator reached = b->locator();
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); /* a later refresh time */
    const JIXNtpTime before =
        builtinchannels::locatorStampOf(b->participant, pa, reached, b->worker);
    ASSERT_NE(-1, before.sec);
    PRESLocatorPingMessage genuine;
    PRESLocatorPingMessage_initialize(&genuine);
    genuine.guid = ca->guid;
    genuine.locator = reached;
    ASSERT_EQ(1, PRESLocatorPingWriter_write(&ca->writer, &genuine, a->worker));
    ASSERT_TRUE(within([&] {
        const JIXNtpTime t =
            builtinchannels::locatorStampOf(b->participant, pa, reached, b->worker);
        return t.sec > before.sec || (t.sec == before.sec && t.frac > before.frac);
    })) << "B did not take the genuine ping";
}

/* A known peer's pings naming locators B does not have (any port of
 * 127.0.0.1, as many as a peer cares to send) leave B with its record of
 * the one locator A reaches: the table does not grow with them, and B's
 * check tells A it reaches that locator, not one of the forty. */
TEST_F(LocatorPingChannelTwoParticipants, PingsNamingLocatorsWeDoNotHaveRecordNothing)
{
    PRESLocatorPingChannel *ca = nullptr;
    PRESLocatorPingChannel *cb = nullptr;
    ASSERT_NO_FATAL_FAILURE(
        openKnowingEachOther({JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE}, &ca, &cb));
    const MIGRtpsGuid pa = a->prefix();
    const JIXNetioLocator reached = b->locator();
    ASSERT_EQ(1u, recordedLocatorsOf(b, pa).size());
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(pingAndWait(b, ca, a)); /* B's locator: the writer's destination */
    for (uint32_t i = 0; i < 40; ++i) {
        ASSERT_NO_FATAL_FAILURE(pingNaming(ca, linkwriter::socketLocator(20001 + i), a->worker));
    }
    ASSERT_NO_FATAL_FAILURE(pingAndWait(b, ca, a));
    const std::vector<JIXNetioLocator> recorded = recordedLocatorsOf(b, pa);
    EXPECT_EQ(1u, recorded.size()) << "B keeps records of locators it does not have";
    EXPECT_TRUE(listed(recorded, reached));
    ASSERT_EQ(1, PRESLocatorPingChannel_checkLocalLocators(cb, b->worker));
    const auto lists = forwarderB.lists();
    ASSERT_EQ(1u, lists.size());
    ASSERT_EQ(1u, lists[0].size()) << "B reports locators it does not have";
    EXPECT_EQ(0, JIXNetioLocator_compare(&reached, &lists[0][0]));
    EXPECT_FALSE(log.contains("assert ping")) << log.text();
}

/* A local endpoint with locators of its own, made after B learned of A,
 * is reached there too: a writer or a reader at its own unicast locator,
 * a reader at its own multicast one (peers ping a reader's multicast
 * locators as well). Once B's check has run, A's ping naming that
 * locator gives B a record of it, and B's next check reports it to A with
 * B's participant locator. */
TEST_F(LocatorPingChannelTwoParticipants, ALaterEndpointsOwnLocatorIsRecordedFromAPing)
{
    PRESLocatorPingChannel *ca = nullptr;
    PRESLocatorPingChannel *cb = nullptr;
    ASSERT_NO_FATAL_FAILURE(
        openKnowingEachOther({JIX_NTP_TIME_SEC_INFINITE, JIX_NTP_TIME_FRAC_INFINITE}, &ca, &cb));
    const MIGRtpsGuid pa = a->prefix();
    const JIXNetioLocator reached = b->locator();
    JIXNetioLocator group = linkwriter::socketLocator(jixtest::allocateUdpPort());
    group.address[12] = 239;
    group.address[13] = 255;
    group.address[15] = 7;
    struct Case {
        const char *name;
        uint32_t objectId;
        bool multicast;
        JIXNetioLocator locator;
    } const cases[] = {
        {"writer's own unicast", 0x902u, false,
         linkwriter::socketLocator(jixtest::allocateUdpPort())},
        {"reader's own unicast", 0xA07u, false,
         linkwriter::socketLocator(jixtest::allocateUdpPort())},
        {"reader's own multicast", 0xB07u, true, group},
    };
    size_t reports = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        const bool writer = (k.objectId & 0x3fu) == 2;
        PRESPsServiceWriterProperty w = *PRESPsServiceWriterProperty_getDefault();
        PRESPsServiceReaderProperty r = *PRESPsServiceReaderProperty_getDefault();
        w.reliability.kind = PRES_RELIABILITY_BEST_EFFORT;
        r.reliability.kind = PRES_RELIABILITY_BEST_EFFORT;
        if (k.multicast) {
            r.multicastLocators.count = 1;
            r.multicastLocators.locators[0] = k.locator;
        } else {
            PRESLocatorDerivableQosPolicy &u = writer ? w.unicastLocators : r.unicastLocators;
            u.derived = 0;
            u.locators.count = 1;
            u.locators.locators[0] = k.locator;
        }
        int reason = 0;
        {
            LogCapture quiet; /* a multicast group this host cannot join is logged */
            ASSERT_NE(nullptr,
                      PRESParticipant_createLocalEndpoint(
                          b->participant, &reason, nullptr,
                          writer ? cb->writerGroup : cb->readerGroup, cb->topic, k.objectId,
                          writer ? static_cast<const void *>(&w) : &r, nullptr, 0, b->worker));
        }
        LogCapture log;
        ASSERT_EQ(1, PRESLocatorPingChannel_checkLocalLocators(cb, b->worker)) << log.text();
        reports = forwarderB.lists().size();
        ASSERT_NO_FATAL_FAILURE(pingAndWait(b, ca, a));
        ASSERT_NO_FATAL_FAILURE(pingNaming(ca, k.locator, a->worker));
        ASSERT_NO_FATAL_FAILURE(pingAndWait(b, ca, a));
        EXPECT_TRUE(listed(recordedLocatorsOf(b, pa), k.locator))
            << "the endpoint's own locator was not recorded";
        ASSERT_EQ(1, PRESLocatorPingChannel_checkLocalLocators(cb, b->worker));
        const auto lists = forwarderB.lists();
        ASSERT_EQ(reports + 1, lists.size()) << "no report of the new locator";
        EXPECT_TRUE(listed(lists.back(), k.locator));
        EXPECT_TRUE(listed(lists.back(), reached));
        EXPECT_FALSE(log.contains("!")) << log.text();
    }
}

}  // namespace
