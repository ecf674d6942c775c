/* A reliable writer of one participant whose first DATA reaches the
 * reliable reader of the other with a payload the reader's type cannot
 * read, as a faulty peer would send it: the publishing side's transport
 * spoils the payload of every copy it sends, the first and every repair
 * alike, cutting its last four octets (the value, or the keyed sample's
 * padding) or giving it an encapsulation identifier no reader knows.
 * The reader can never deserialize that sample; the writer's later
 * samples still arrive, and the unreadable one is acknowledged, so the
 * writer's stream does not stop behind it. Keyless and keyed readers
 * alike. */
#include "TwoParticipantRewrittenPair.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace twoparticipants;

/* How a DATA's payload is spoiled: its last four octets cut (the
 * submessage's length fixed), or its encapsulation identifier made one no
 * reader knows. */
enum class Spoil { CutTail, UnknownEncapsulation };

struct Case {
    bool keyed;
    Spoil spoil;
    const char *name;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

/* Offset in o of the serialized payload of the DATA whose body starts at
 * body and runs for length octets, past any inline QoS; 0 when it cannot
 * be found. */
size_t payloadAt(const std::string &o, size_t body, uint32_t length, bool little, bool inlineQos)
{
    const auto *p = reinterpret_cast<const unsigned char *>(o.data() + body + 2);
    const uint32_t toInlineQos = little ? (p[0] | p[1] << 8) : (p[0] << 8 | p[1]);
    size_t at = body + 4 + toInlineQos;
    const size_t end = body + length;
    if (inlineQos) {
        for (;;) {
            if (at + 4 > end) return 0;
            const auto *q = reinterpret_cast<const unsigned char *>(o.data() + at);
            const uint32_t id = little ? (q[0] | q[1] << 8) : (q[0] << 8 | q[1]);
            const uint32_t len = little ? (q[2] | q[3] << 8) : (q[2] << 8 | q[3]);
            at += 4 + len;
            if (id == 1) break; /* the sentinel */
        }
    }
    return at + 4 <= end ? at : 0;
}

/* Spoils, in an RTPS message, the serialized payload of writer's DATA
 * numbered sn (low word; high word 0). Returns: the DATA spoiled. */
int spoilDataPayload(std::string *o, uint32_t writer, uint32_t sn, Spoil spoil)
{
    constexpr uint8_t kData = 0x15;
    int spoiled = 0;
    size_t at = 20; /* past the message header */
    while (at + 4 <= o->size()) {
        const auto id = static_cast<uint8_t>((*o)[at]);
        const auto flags = static_cast<uint8_t>((*o)[at + 1]);
        const bool little = (flags & 1) != 0;
        auto *p = reinterpret_cast<unsigned char *>(&(*o)[at + 2]);
        uint32_t length = little ? (p[0] | p[1] << 8) : (p[0] << 8 | p[1]);
        const size_t body = at + 4;
        const bool last = length == 0;
        if (last) length = static_cast<uint32_t>(o->size() - body);
        /* extra flags, octets to inline QoS, reader id, writer id, number */
        if (id == kData && (flags & 0x4) != 0 && length >= 28 && body + length <= o->size() &&
            rewrittenReadU32(*o, body + 8, false) == writer &&
            rewrittenReadU32(*o, body + 12, little) == 0 &&
            rewrittenReadU32(*o, body + 16, little) == sn) {
            if (spoil == Spoil::UnknownEncapsulation) {
                const size_t payload = payloadAt(*o, body, length, little, (flags & 0x2) != 0);
                if (payload == 0) break;
                (*o)[payload] = 0x7F;
                (*o)[payload + 1] = 0x7F;
                ++spoiled;
                if (last) break;
                at = body + length;
                continue;
            }
            o->erase(body + length - 4, 4);
            length -= 4;
            if (!last) {
                p = reinterpret_cast<unsigned char *>(&(*o)[at + 2]);
                p[little ? 0 : 1] = static_cast<unsigned char>(length & 0xFF);
                p[little ? 1 : 0] = static_cast<unsigned char>((length >> 8) & 0xFF);
            }
            ++spoiled;
        }
        if (last) break;
        at = body + length;
    }
    return spoiled;
}

class TwoParticipantUnreadableData : public RewrittenPairFixture,
                                     public ::testing::WithParamInterface<Case> {
protected:
    bool keyed() const { return GetParam().keyed; }

    void SetUp() override
    {
        TwoParticipantFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        const Spoil spoil = GetParam().spoil;
        openPair(keyed(), "spoiled", [spoil](std::string *o, uint32_t oid) {
            return spoilDataPayload(o, oid, 1, spoil);
        });
    }

    void write(uint32_t v)
    {
        if (keyed()) {
            writeKey(writer, static_cast<int32_t>(v));
        } else {
            writeValue(writer, v);
        }
    }
};

TEST_P(TwoParticipantUnreadableData, ASampleThatCanNeverBeReadDoesNotStopTheStream)
{
    for (uint32_t v : {1u, 2u, 3u}) {
        write(v);
        ASSERT_FALSE(HasFatalFailure());
    }
    const bool delivered = eventually(
        [&] {
            takeArrived();
            return taken.size() >= 2;
        },
        std::chrono::milliseconds(10000));
    ASSERT_TRUE(delivered) << "the writer's later samples stay blocked: " << state();
    EXPECT_EQ((std::vector<uint32_t>{2, 3}), taken) << state();
    EXPECT_TRUE(
        eventually([&] { return firstUnacknowledged() == 4; }, std::chrono::milliseconds(10000)))
        << "the unreadable sample is not acknowledged: " << state();
    EXPECT_GT(rewrites->load(), 0) << "no DATA was spoiled";
    PRESSampleRejectedStatus rejected = {};
    ASSERT_EQ(1, PRESPsReader_getSampleRejectedStatus(handle, &rejected, 0, sub->worker));
    EXPECT_EQ(0, rejected.totalCount) << "no room was missing";

    write(4);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(eventually(
        [&] {
            takeArrived();
            return taken.size() >= 3;
        },
        std::chrono::milliseconds(10000)))
        << state();
    EXPECT_EQ((std::vector<uint32_t>{2, 3, 4}), taken) << state();
}

/* The keyless readers' type skips the encapsulation header unread: only
 * the keyed one refuses an unknown identifier. */
INSTANTIATE_TEST_SUITE_P(
    Queues, TwoParticipantUnreadableData,
    ::testing::Values(Case{false, Spoil::CutTail, "KeylessCutTail"},
                      Case{true, Spoil::CutTail, "KeyedCutTail"},
                      Case{true, Spoil::UnknownEncapsulation, "KeyedUnknownEncapsulation"}),
    [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

}  // namespace
