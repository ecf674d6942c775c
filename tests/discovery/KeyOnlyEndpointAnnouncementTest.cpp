/* An endpoint announcement that carries only its endpoint's key, as a
 * faulty or hostile peer may send it over the wire: the two-participant
 * endpoint discovery (TwoParticipantEndpointDiscoveryFixture.h) has the
 * writer of a known at b and the reader of b known at a, matched; a
 * socket on 127.0.0.1 then sends one side, in the other's name and from
 * its publication (subscription) announcer, DATA submessages of that
 * endpoint's instance that hold no serialized announcement: the key in
 * the payload, with or without a status info of 0, or an inline key hash
 * alone. None is an alive announcement with a body: the endpoint must
 * stay as it was announced, asserted no further time and matched still. */
#include "TwoParticipantEndpointDiscoveryFixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

void putBig32(std::string *o, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) o->push_back(static_cast<char>(v >> shift));
}
void putLittle32(std::string *o, uint32_t v)
{
    for (int shift = 0; shift <= 24; shift += 8) o->push_back(static_cast<char>(v >> shift));
}
void putLittle16(std::string *o, uint16_t v)
{
    o->push_back(static_cast<char>(v));
    o->push_back(static_cast<char>(v >> 8));
}
void putGuid(std::string *o, const MIGRtpsGuid &g)
{
    putBig32(o, g.hostId);
    putBig32(o, g.appId);
    putBig32(o, g.instanceId);
    putBig32(o, g.objectId);
}

/* What a key-only DATA carries. */
enum class Carries { KeyPayload, KeyPayloadAndStatus, InlineKeyHashAndStatus };

/* An RTPS message from the participant of endpoint's prefix: one DATA
 * (little endian) of its publication announcer to the publication
 * detector (publication false: of the subscription ones), numbered sn,
 * for the instance of endpoint, carrying what c says. */
std::string keyOnlyData(bool publication, const MIGRtpsGuid &endpoint, uint32_t sn, Carries c)
{
    std::string m("RTPS\x02\x01\x01\x77", 8);
    putBig32(&m, endpoint.hostId);
    putBig32(&m, endpoint.appId);
    putBig32(&m, endpoint.instanceId);
    std::string inlineQos;
    if (c == Carries::InlineKeyHashAndStatus) {
        putLittle16(&inlineQos, 0x0070); /* key hash */
        putLittle16(&inlineQos, 16);
        putGuid(&inlineQos, endpoint);
    }
    if (c != Carries::KeyPayload) {
        putLittle16(&inlineQos, 0x0071); /* status info: alive */
        putLittle16(&inlineQos, 4);
        putBig32(&inlineQos, 0);
        putLittle16(&inlineQos, 0x0001); /* sentinel */
        putLittle16(&inlineQos, 0);
    }
    std::string payload;
    if (c != Carries::InlineKeyHashAndStatus) {
        payload.append("\x00\x02\x00\x00", 4); /* parameter list, big endian */
        payload.append("\x00\x5a\x00\x10", 4); /* the endpoint's GUID */
        putGuid(&payload, endpoint);
        payload.append("\x00\x01\x00\x00", 4); /* sentinel */
    }
    const uint8_t flags =
        static_cast<uint8_t>(0x01 | (inlineQos.empty() ? 0 : 0x02) | (payload.empty() ? 0 : 0x08));
    std::string body;
    putLittle16(&body, 0);  /* extra flags */
    putLittle16(&body, 16); /* octets to inline QoS */
    putBig32(&body, publication ? DISC_SEDP_PUBLICATION_DETECTOR_OID
                                : DISC_SEDP_SUBSCRIPTION_DETECTOR_OID);
    putBig32(&body, publication ? DISC_SEDP_PUBLICATION_ANNOUNCER_OID
                                : DISC_SEDP_SUBSCRIPTION_ANNOUNCER_OID);
    putLittle32(&body, 0);
    putLittle32(&body, sn);
    body += inlineQos;
    body += payload;
    m.push_back(0x15);
    m.push_back(static_cast<char>(flags));
    putLittle16(&m, static_cast<uint16_t>(body.size()));
    m += body;
    return m;
}

void sendTo(uint32_t port, const std::string &message)
{
    const int sock = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const ssize_t sent = sendto(sock, message.data(), message.size(), 0,
                                reinterpret_cast<sockaddr *>(&to), sizeof to);
    close(sock);
    ASSERT_EQ(static_cast<ssize_t>(message.size()), sent);
}

}  // namespace

/* Each key-only DATA of a known endpoint's instance is taken by the
 * detector of its kind in its turn and changes nothing: the manager's
 * record of the endpoint keeps its serial (no further assertion), the
 * service keeps the endpoint, and the pair stays matched. */
TEST_F(TwoParticipantEndpointDiscovery, KeyOnlyAnnouncementsLeaveTheEndpointAsAnnounced)
{
    LogCapture log;
    PRESLocalEndpoint *writer = nullptr;
    PRESLocalEndpoint *reader = nullptr;
    ASSERT_NO_FATAL_FAILURE(matchPair(log, &writer, &reader));
    struct Kind {
        const char *name;
        bool publication;
        Side *owner; /* the endpoint's side */
        Side *hearer;
        uint32_t oid;
    } const kinds[] = {
        {"publication", true, a, b, kWriterOid},
        {"subscription", false, b, a, kReaderOid},
    };
    struct Case {
        const char *name;
        Carries carries;
    } const cases[] = {
        {"the key in the payload", Carries::KeyPayload},
        {"the key in the payload, a status info of 0", Carries::KeyPayloadAndStatus},
        {"an inline key hash alone, a status info of 0", Carries::InlineKeyHashAndStatus},
    };
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.name);
        MIGRtpsGuid endpoint = prefixOf(k.owner->participant);
        endpoint.objectId = k.oid;
        const int32_t serial = k.hearer->remoteSerial(endpoint, k.publication);
        ASSERT_GE(serial, 0);
        const int64_t announced =
            k.owner->lastSn(k.publication ? k.owner->sedp->_publicationAnnouncer
                                          : k.owner->sedp->_subscriptionAnnouncer);
        ASSERT_GT(announced, 0);
        MIGRtpsGuid announcer = prefixOf(k.owner->participant);
        announcer.objectId = k.publication ? DISC_SEDP_PUBLICATION_ANNOUNCER_OID
                                           : DISC_SEDP_SUBSCRIPTION_ANNOUNCER_OID;
        PRESPsReader *detector = k.publication ? k.hearer->sedp->_publicationDetector
                                               : k.hearer->sedp->_subscriptionDetector;
        uint32_t sn = static_cast<uint32_t>(announced);
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            ++sn;
            ASSERT_NO_FATAL_FAILURE(
                sendTo(k.hearer->port, keyOnlyData(k.publication, endpoint, sn, c.carries)));
            /* taken in its turn: the detector has committed it */
            PRESMatchedPublicationProtocolStatus status = {};
            EXPECT_TRUE(
                within(patience,
                       [&] {
                           return PRESPsReader_getMatchedPublicationDataReaderProtocolStatus(
                                      detector, &status, &announcer, 0, k.hearer->worker) &&
                                  status.lastCommittedSampleSn.high == 0 &&
                                  status.lastCommittedSampleSn.low >= sn;
                       }))
                << status.lastCommittedSampleSn.low << "\n"
                << log.text();
            k.hearer->settleEvents();
            EXPECT_EQ(serial, k.hearer->remoteSerial(endpoint, k.publication)) << log.text();
            EXPECT_TRUE(k.hearer->hasRemote(prefixOf(k.owner->participant), k.oid)) << log.text();
            EXPECT_TRUE(matchedWith(b, kReaderOid, a, kWriterOid) &&
                        matchedWith(a, kWriterOid, b, kReaderOid))
                << log.text();
        }
    }
    EXPECT_EQ("", discoveryErrors(log.text())) << log.text();
}
