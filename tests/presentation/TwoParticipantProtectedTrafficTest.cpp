/* Protected traffic between two authenticated participants
 * (SecurePairFixture.h) whose crypto plug-ins really transform
 * (XorSubmessageTransform.h): what leaves each side is looked at on the
 * wire, and what arrives is taken from the readers. */
#include "SecurePairFixture.h"
#include "XorSubmessageTransform.h"
#include "support/LoopbackDatagrams.h"

#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceEndpointProtection.h"
#include "reliability/CommendLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace secure_pair;

/* One submessage of a datagram: its id and its contents. */
struct Submessage {
    uint8_t id;
    std::string contents;
};

/* The submessages of an RTPS datagram after its header (none when it is
 * no RTPS message). */
std::vector<Submessage> submessagesOf(const std::string &d)
{
    std::vector<Submessage> out;
    if (d.size() < 20 || d.compare(0, 4, "RTPS") != 0) return out;
    size_t at = 20;
    while (at + 4 <= d.size()) {
        const auto *h = reinterpret_cast<const uint8_t *>(d.data() + at);
        size_t length = (h[1] & 0x01) != 0 ? (h[2] | h[3] << 8) : (h[2] << 8 | h[3]);
        if (length == 0 || at + 4 + length > d.size()) length = d.size() - at - 4;
        out.push_back({h[0], d.substr(at + 4, length)});
        at += 4 + length;
    }
    return out;
}

/* The object id of the entity id at offset at of contents (big-endian
 * on the wire); 0 when contents are shorter. */
uint32_t entityAt(const std::string &contents, size_t at)
{
    if (contents.size() < at + 4) return 0;
    const auto *p = reinterpret_cast<const uint8_t *>(contents.data() + at);
    return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

/* What a side sent, as the protection test looks at it. */
struct Sent {
    int secureGroups = 0;   /* SEC_PREFIX, SEC_BODY, SEC_POSTFIX in a row */
    int plainFrom = 0;      /* DATA, HEARTBEAT, GAP of writer or ACKNACK of reader in clear */
    bool plainText = false; /* some datagram holds text */
};

Sent lookAt(const std::vector<std::string> &datagrams, uint32_t writer, uint32_t reader,
            const std::string &text)
{
    constexpr uint8_t kAckNack = 0x06, kHeartbeat = 0x07, kGap = 0x08, kData = 0x15;
    Sent s;
    for (const std::string &d : datagrams) {
        if (d.find(text) != std::string::npos) s.plainText = true;
        const std::vector<Submessage> subs = submessagesOf(d);
        for (size_t i = 0; i < subs.size(); ++i) {
            const Submessage &m = subs[i];
            if (m.id == xor_transform::kSecPrefix && i + 2 < subs.size() &&
                subs[i + 1].id == xor_transform::kSecBody &&
                subs[i + 2].id == xor_transform::kSecPostfix) {
                ++s.secureGroups;
            }
            const bool fromWriter =
                (m.id == kData && entityAt(m.contents, 8) == writer) ||
                ((m.id == kHeartbeat || m.id == kGap) && entityAt(m.contents, 4) == writer);
            const bool fromReader = m.id == kAckNack && entityAt(m.contents, 0) == reader;
            if (fromWriter || fromReader) ++s.plainFrom;
        }
    }
    return s;
}

/* Whether every entity submessage of subs is of a writer peers must read
 * before protection is set up, or of a reader acknowledging one (the
 * participant announcements, the stateless and the volatile-secure
 * messages). */
bool onlyBootstrapEndpoints(const std::vector<Submessage> &subs)
{
    for (const Submessage &m : subs) {
        size_t writerAt = 0;
        switch (m.id) {
        case 0x15: /* DATA */
        case 0x16: /* DATA_FRAG */ writerAt = 8; break;
        case 0x06: /* ACKNACK */
        case 0x07: /* HEARTBEAT */
        case 0x08: /* GAP */
        case 0x12: /* NACK_FRAG */
        case 0x13: /* HEARTBEAT_FRAG */ writerAt = 4; break;
        default: continue;
        }
        const uint32_t writer = entityAt(m.contents, writerAt);
        if (writer != 0x000100c2u && writer != 0x000201c3u && writer != 0xff0202c3u) return false;
    }
    return true;
}

/* Two authenticated participants whose crypto plug-ins really transform
 * (XorSubmessageTransform.h), with a protected pair (A's writer and B's
 * reader of "Secret", submessage protection in their attributes) and an
 * unprotected pair (of "Open") in the same groups. */
class ProtectedTrafficTest : public TwoParticipantAuthenticationTest {
protected:
    static constexpr uint32_t kOpenWriterOid = 0x80000103;
    static constexpr uint32_t kOpenReaderOid = 0x80000104;
    static constexpr const char *kOpenTopic = "Open";

    void SetUp() override
    {
        xor_transform::install(&suiteA);
        xor_transform::install(&suiteB);
        endpointAttributes = PRES_PS_SERVICE_SECURITY_SUBMESSAGE_PROTECTED;
        TwoParticipantAuthenticationTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        a->captureDatagrams();
        b->captureDatagrams();
    }

    /* Both pairs made and matched, A writes the secrets and the open
     * text, B takes them all; fromA and fromB get what each side sent. */
    void exchange(const LogCapture &log)
    {
        authenticateBothWithUserEndpoints(log);
        ASSERT_FALSE(HasFatalFailure());
        makeEndpoint(a, true, kOpenWriterOid, kOpenTopic, 0, 0, &a->openTopic, &a->openEndpoint);
        ASSERT_FALSE(HasFatalFailure());
        makeEndpoint(b, false, kOpenReaderOid, kOpenTopic, 0, 0, &b->openTopic, &b->openEndpoint);
        ASSERT_FALSE(HasFatalFailure());
        announce<PRESPsServiceRemoteReaderProperty>(a, b, kReaderOid);
        ASSERT_FALSE(HasFatalFailure());
        announce<PRESPsServiceRemoteWriterProperty>(b, a, kWriterOid);
        ASSERT_FALSE(HasFatalFailure());
        announce<PRESPsServiceRemoteReaderProperty>(a, b, kOpenReaderOid, nullptr, nullptr,
                                                    kOpenTopic, 0);
        ASSERT_FALSE(HasFatalFailure());
        announce<PRESPsServiceRemoteWriterProperty>(b, a, kOpenWriterOid, nullptr, nullptr,
                                                    kOpenTopic, 0);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(
            within([&] { return readyMatch(b, a, false) && readyMatch(a, b, true); }, 10000))
            << matchesOf(a, true) << matchesOf(b, false) << callsOf(suiteA) << "\n"
            << callsOf(suiteB) << "\n"
            << log.text();
        for (const std::string &t : secrets) write(a->endpoint, t);
        write(a->openEndpoint, open);
        ASSERT_FALSE(HasFatalFailure());
        std::vector<std::string> taken;
        std::vector<std::string> takenOpen;
        ASSERT_TRUE(within(
            [&] {
                for (const std::string &t : takeAtB()) taken.push_back(t);
                for (const std::string &t : takeAt(b->openEndpoint)) takenOpen.push_back(t);
                return taken.size() >= secrets.size() && !takenOpen.empty();
            },
            10000))
            << taken.size() << " protected and " << takenOpen.size() << " open taken\n"
            << tallies() << log.text();
        EXPECT_EQ(secrets, taken);
        EXPECT_EQ(std::vector<std::string>{open}, takenOpen);
        /* the acknowledgments have come: what the writers repeat is in too */
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        fromA = a->captured();
        fromB = b->captured();
    }

    void write(PRESLocalEndpoint *writer, const std::string &text)
    {
        void *m = genericMessage_create("user");
        ASSERT_NE(nullptr, m);
        ASSERT_TRUE(genericMessage_setText(m, text.c_str()));
        int32_t reason = 0;
        EXPECT_EQ(1, PRESPsWriter_writeInternal(reinterpret_cast<PRESPsWriter *>(writer), &reason,
                                                -1, nullptr, nullptr, m, nullptr, a->worker))
            << reason;
        genericMessage_destroy(m);
    }

    std::string tallies() const
    {
        std::string out;
        for (const PeerSecuritySuite *s : {&suiteA, &suiteB}) {
            out += s->name() + ":";
            for (const char *what : {"encoded", "encoded without key", "decoded", "unknown key",
                                     "refused", "message encoded", "message encoded without key",
                                     "message decoded", "message refused"}) {
                out += std::string(" ") + what + " " + std::to_string(s->tallied(what)) + ",";
            }
            out += "\n";
        }
        return out;
    }

    /* Neither suite refused what it was given nor was surprised. */
    void expectNothingRefused(const LogCapture &log)
    {
        for (PeerSecuritySuite *s : {&suiteA, &suiteB}) {
            EXPECT_EQ(0, s->tallied("refused")) << tallies();
            EXPECT_EQ(0, s->tallied("message refused")) << tallies();
            EXPECT_TRUE(s->surprises().empty()) << callsOf(*s);
        }
        EXPECT_FALSE(log.contains("deadlock risk")) << log.text();
    }

    const std::vector<std::string> secrets = {"secret sample one", "secret sample two",
                                              "secret sample three"};
    const std::string open = "open sample";
    std::vector<std::string> fromA;
    std::vector<std::string> fromB;
};

/* The protected pair's submessages leave only as SEC_PREFIX / SEC_BODY /
 * SEC_POSTFIX: the text of A's samples is in no datagram A sends, none of
 * the writer's DATA, HEARTBEAT or GAP and none of B's reader's ACKNACKs
 * goes in clear, and B takes the plain samples in order. The unprotected
 * pair stays in clear and its sample flows too. */
TEST_F(ProtectedTrafficTest, ProtectedSubmessagesLeaveOnlyTransformedAndArriveWhole)
{
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0xFFFF};
    LogCapture log;
    exchange(log);
    ASSERT_FALSE(HasFatalFailure());
    for (const std::string &t : secrets) {
        EXPECT_FALSE(lookAt(fromA, kWriterOid, 0, t).plainText)
            << "\"" << t << "\" left A in clear";
    }
    const Sent writerSide = lookAt(fromA, kWriterOid, 0, secrets[0]);
    EXPECT_GT(writerSide.secureGroups, 0) << fromA.size() << " datagrams from A";
    EXPECT_EQ(0, writerSide.plainFrom) << "submessages of the protected writer in clear";
    const Sent readerSide = lookAt(fromB, 0, kReaderOid, secrets[0]);
    EXPECT_GT(readerSide.secureGroups, 0) << fromB.size() << " datagrams from B";
    EXPECT_EQ(0, readerSide.plainFrom) << "ACKNACKs of the protected reader in clear";
    const Sent openSide = lookAt(fromA, kOpenWriterOid, 0, open);
    EXPECT_TRUE(openSide.plainText);
    EXPECT_GT(openSide.plainFrom, 0);
    EXPECT_GT(suiteA.tallied("encoded"), 0) << tallies();
    EXPECT_GT(suiteB.tallied("decoded"), 0) << tallies();
    EXPECT_GT(suiteB.tallied("encoded"), 0) << "the reader's acknowledgments\n" << tallies();
    EXPECT_GT(suiteA.tallied("decoded"), 0) << tallies();
    EXPECT_EQ(0, suiteA.tallied("message encoded")) << "no whole message protected";
    expectNothingRefused(log);
}

/* Participants that protect their whole messages. */
class RtpsProtectedTrafficTest : public ProtectedTrafficTest {
protected:
    void SetUp() override
    {
        protectRtps = true;
        ProtectedTrafficTest::SetUp();
    }
};

/* With whole-message protection as well, every datagram either side sends
 * is an SRTPS_PREFIX message, but for those of the endpoints a peer must
 * read before protection is set up (the participant announcements, the
 * stateless and the volatile-secure messages): no text of either pair is
 * in any datagram, the protected pair's submessages are protected inside
 * the message, and both pairs' samples arrive. */
TEST_F(RtpsProtectedTrafficTest, WholeMessagesLeaveOnlyTransformedButForTheBootstrapEndpoints)
{
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0xFFFF};
    LogCapture log;
    exchange(log);
    ASSERT_FALSE(HasFatalFailure());
    for (const std::vector<std::string> *sent : {&fromA, &fromB}) {
        int protectedWhole = 0;
        for (const std::string &d : *sent) {
            for (const std::string &t : secrets) EXPECT_EQ(std::string::npos, d.find(t));
            EXPECT_EQ(std::string::npos, d.find(open)) << "the open sample in clear";
            const std::vector<Submessage> subs = submessagesOf(d);
            if (!subs.empty() && subs[0].id == xor_transform::kSrtpsPrefix) {
                ++protectedWhole;
                continue;
            }
            EXPECT_TRUE(onlyBootstrapEndpoints(subs)) << "a plain message of other endpoints";
        }
        EXPECT_GT(protectedWhole, 0) << sent->size() << " datagrams";
    }
    EXPECT_GT(suiteA.tallied("message encoded"), 0) << tallies();
    EXPECT_GT(suiteB.tallied("message decoded"), 0) << tallies();
    EXPECT_GT(suiteB.tallied("message encoded"), 0) << tallies();
    EXPECT_GT(suiteA.tallied("message decoded"), 0) << tallies();
    EXPECT_GT(suiteB.tallied("decoded"), 0) << "submessages protected inside\n" << tallies();
    expectNothingRefused(log);
}

/* Octets of a forged submessage, little-endian (flag 0x01 set). */
void putLe32(std::string *out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}
void putBe32(std::string *out, uint32_t v)
{
    for (int i = 3; i >= 0; --i) out->push_back(static_cast<char>(v >> (8 * i)));
}
void putSn(std::string *out, uint32_t low)
{
    putLe32(out, 0);
    putLe32(out, low);
}

/* What an attacker sends in clear in the name of a protected endpoint. */
enum class Forged { Data, Gap, Heartbeat, AckNack };

/* Rewrites the first DATA of fromWriter found in datagram d into a
 * forgery in the name of the protected pair (writer kWriter, reader
 * kReader) that goes on to the same participant: the DATA itself
 * renamed and renumbered to sequence number next (its payload stays
 * a valid sample), or, in the DATA's place, a GAP or HEARTBEAT that
 * would make the reader give up everything from next to 99. Returns:
 * whether d was rewritten. */
bool forgeFromData(std::string *d, Forged what, uint32_t fromWriter, uint32_t kWriter,
                   uint32_t kReader, uint32_t next)
{
    if (d->size() < 20 || d->compare(0, 4, "RTPS") != 0) return false;
    size_t at = 20;
    while (at + 4 <= d->size()) {
        auto *h = reinterpret_cast<uint8_t *>(&(*d)[at]);
        const bool little = (h[1] & 0x01) != 0;
        size_t length = little ? (h[2] | h[3] << 8) : (h[2] << 8 | h[3]);
        if (length == 0 || at + 4 + length > d->size()) length = d->size() - at - 4;
        if (h[0] == 0x15 && length >= 20 && entityAt(d->substr(at + 4, length), 8) == fromWriter) {
            std::string sub;
            if (what == Forged::Data) {
                sub = d->substr(at, 4 + length);
                std::string ids;
                putBe32(&ids, kReader);
                putBe32(&ids, kWriter);
                sub.replace(8, 8, ids);
                std::string sn(8, '\0');
                for (int i = 0; i < 4; ++i) {
                    sn[4 + (little ? i : 3 - i)] = static_cast<char>(next >> (8 * i));
                }
                sub.replace(16, 8, sn);
            } else {
                const bool gap = what == Forged::Gap;
                sub.push_back(static_cast<char>(gap ? 0x08 : 0x07));
                sub.push_back(static_cast<char>(gap ? 0x01 : 0x03)); /* little, final */
                sub.push_back(28);
                sub.push_back(0);
                putBe32(&sub, kReader);
                putBe32(&sub, kWriter);
                /* GAP: next to 99 irrelevant; HEARTBEAT: only 100 held */
                putSn(&sub, gap ? next : 100);
                putSn(&sub, 100);
                putLe32(&sub, gap ? 0 : 1000000); /* no bits; a count above the writer's */
            }
            *d = d->substr(0, 20) + sub;
            return true;
        }
        at += 4 + length;
    }
    return false;
}

/* The logs a forgery test reads: the publication layer's in full, the
 * reliability layer's warnings (where a refusal is told). */
struct ForgeryLogs {
    ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps> masks{0xFFFF, 0xFFFF};
    ScopedLogMasks<COMMENDLog_getBitmaps, COMMENDLog_setBitmaps> commend{
        0xFFFF, JIX_LOG_BIT_EXCEPTION | JIX_LOG_BIT_WARN};
    LogCapture log;
};

/* A plain DATA, GAP or HEARTBEAT in the protected writer's name, sent
 * by whoever can reach the reader's port, is not the protected writer's:
 * the reader takes nothing of it and its state does not move, so the
 * writer's next real sample is taken as before. The forgeries are made on
 * A's wire out of the open writer's plain DATA (so they come from A's
 * address and prefix, as a spoofer's would). */
TEST_F(ProtectedTrafficTest, PlainSubmessagesInTheProtectedWritersNameAreRefused)
{
    ForgeryLogs logs;
    LogCapture &log = logs.log;
    exchange(log);
    ASSERT_FALSE(HasFatalFailure());
    const uint32_t next = static_cast<uint32_t>(secrets.size()) + 1;
    const struct {
        Forged what;
        const char *name;
    } cases[] = {{Forged::Data, "DATA"}, {Forged::Gap, "GAP"}, {Forged::Heartbeat, "HEARTBEAT"}};
    uint32_t sn = next;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> forged{false};
        a->forgeDatagrams([&, sn](std::string *d) {
            if (!forged && forgeFromData(d, c.what, kOpenWriterOid, kWriterOid, kReaderOid, sn)) {
                forged = true;
            }
        });
        write(a->openEndpoint, "forged " + std::string(c.name));
        ASSERT_TRUE(within([&] { return forged.load(); }, 5000));
        a->forgeDatagrams(nullptr);
        /* the forgery has been read before the real sample follows */
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::string real = std::string("secret after the forged ") + c.name;
        write(a->endpoint, real);
        std::vector<std::string> taken;
        within(
            [&] {
                for (const std::string &t : takeAtB()) taken.push_back(t);
                return !taken.empty();
            },
            5000);
        EXPECT_EQ(std::vector<std::string>{real}, taken) << tallies();
        ++sn;
    }
    EXPECT_TRUE(log.contains("unprotected submessage of a protected remote endpoint"))
        << log.text();
}

/* A plain ACKNACK in the protected reader's name is not the protected
 * reader's: one that acknowledges a sample the reader never got leaves
 * the writer counting it unacknowledged. B's header (its prefix) is
 * copied from what B sent; the ACKNACK goes from a socket of the test's
 * own to A's port while A's sends are lost, so nothing real acknowledges
 * the sample meanwhile. */
TEST_F(ProtectedTrafficTest, APlainAckNackInTheProtectedReadersNameIsRefused)
{
    ForgeryLogs logs;
    LogCapture &log = logs.log;
    exchange(log);
    ASSERT_FALSE(HasFatalFailure());
    std::string header;
    for (const std::string &d : fromB) {
        if (d.size() >= 20 && d.compare(0, 4, "RTPS") == 0) header = d.substr(0, 20);
    }
    ASSERT_EQ(20u, header.size()) << fromB.size() << " datagrams from B";
    auto *writer = reinterpret_cast<PRESPsWriter *>(a->endpoint);
    const auto unacknowledged = [&] {
        PRESReliableWriterCacheChangedStatus status = {};
        EXPECT_TRUE(PRESPsWriter_getPublicationReliableQueueStatus(writer, &status, 0, a->worker));
        return status.unacknowledgedSampleCount;
    };
    ASSERT_TRUE(within([&] { return unacknowledged() == 0; }, 5000)) << unacknowledged();
    a->loseDatagrams(100);
    write(a->endpoint, "secret B never gets");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(1, unacknowledged());
    std::string ackNack = header;
    ackNack += std::string("\x06\x03\x18\x00", 4); /* little, final; 24 octets */
    putBe32(&ackNack, kReaderOid);
    putBe32(&ackNack, kWriterOid);
    putSn(&ackNack, static_cast<uint32_t>(secrets.size()) + 2); /* all through the new one */
    putLe32(&ackNack, 0);                                       /* no bits */
    putLe32(&ackNack, 1000000);                                 /* a count above B's */
    jixtest::sendToLoopback(a->port, ackNack);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(1, unacknowledged()) << "a forged acknowledgment was taken";
    EXPECT_TRUE(log.contains("unprotected submessage of a protected remote endpoint"))
        << log.text();
    a->loseDatagrams(0);
}

}  // namespace
