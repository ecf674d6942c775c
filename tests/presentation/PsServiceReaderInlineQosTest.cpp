/* The inline-QoS reader, over a service with a partition table: the
 * policies in both byte orders, partitions and malformed lists. */
#include "PsServiceReaderSampleListenerTestSupport.h"

#include <gtest/gtest.h>

namespace {

class InlineQosTest : public psread::ReaderReadFixture {
protected:
    void adjustServiceProperty(PRESPsServiceProperty *p) override
    {
        p->maxPartitionCumulativeCharacters = 256;
    }

    int run(const std::vector<char> &qos, bool little, uint32_t *flags, PRESPsServiceInlineQos *out)
    {
        std::vector<char> buffer = qos; /* exactly its size */
        std::vector<char> data;
        MIGGeneratorSample s = psrq::received(little, 1, data, &buffer);
        *flags = 0;
        return PRESPsService_readerDeserializeInlineQos(service, flags, &s, out, worker);
    }

    static std::vector<char> strings(bool little, const std::vector<std::string> &names)
    {
        Bytes b(little);
        b.u32(static_cast<uint32_t>(names.size()));
        for (const std::string &n : names) {
            b.u32(static_cast<uint32_t>(n.size() + 1));
            for (char c : n) b.u8(static_cast<uint8_t>(c));
            b.u8(0).pad(4);
        }
        return b.v;
    }

};

/* The five policies read in both byte orders, the partition names joined
 * and registered; the nine discovery policies skipped silently and an
 * unknown id with a warning, the rest still read. */
TEST_F(InlineQosTest, ReadsTheFivePoliciesInBothOrders)
{
    for (bool little : {true, false}) {
        SCOPED_TRACE(little);
        Bytes q(little);
        q.param(0x0006, Bytes(little).u32(12).v);
        q.param(0x0023, Bytes(little).u32(5).u32(0x80000000u).v);
        q.param(0x0027, Bytes(little).u32(0).u32(0x40000000u).v);
        q.param(0x001a, Bytes(little).u32(2).u32(0).u32(0).v);
        q.param(0x8001, Bytes(little).u32(1).v);
        q.param(0x002b, Bytes(little).u32(60).u32(0).v);
        q.param(0x0029, strings(little, {"sports", "news"}));
        q.sentinel();
        uint32_t flags = 0;
        PRESPsServiceInlineQos out;
        std::memset(&out, 0, sizeof out);
        LogCapture log;
        ASSERT_EQ(1, run(q.v, little, &flags, &out)) << log.text();
        EXPECT_EQ(PRES_INLINE_QOS_FLAG_OWNERSHIP_STRENGTH | PRES_INLINE_QOS_FLAG_DEADLINE |
                      PRES_INLINE_QOS_FLAG_LATENCY_BUDGET | PRES_INLINE_QOS_FLAG_LIFESPAN |
                      PRES_INLINE_QOS_FLAG_PARTITION,
                  flags);
        EXPECT_EQ(12, out.ownershipStrength);
        EXPECT_EQ(5, out.deadline.sec);
        EXPECT_EQ(0x80000000u, out.deadline.frac);
        EXPECT_EQ(0x40000000u, out.latencyBudget.frac);
        EXPECT_EQ(60, out.lifespan.sec);
        char joined[] = "sports,news";
        PRESPartitionQosPolicy policy = {sizeof joined, sizeof joined - 1, joined};
        REDAWeakReference found = REDA_WEAK_REFERENCE_INVALID;
        EXPECT_EQ(1, PRESPsQosTable_lookupPartition(service, &found, &policy, worker));
        EXPECT_EQ(0, REDAWeakReference_compare(&found, &out.partition));
        EXPECT_EQ(1u, log.lines().size()) << log.text();
        EXPECT_TRUE(log.contains("ignoring unknown parameter encountered during deserialization"));
        EXPECT_EQ(1, PRESPsQosTable_removePartition(service, &out.partition, worker));
    }
}

/* One empty name clears the reference; names past 256 octets leave it. */
TEST_F(InlineQosTest, PartitionClearAndTooLong)
{
    Bytes q(true);
    q.param(0x0029, strings(true, {""})).sentinel();
    uint32_t flags = 0;
    PRESPsServiceInlineQos out;
    std::memset(&out, 0, sizeof out);
    out.partition.epoch = 7;
    ASSERT_EQ(1, run(q.v, true, &flags, &out));
    EXPECT_EQ(nullptr, out.partition.manager);
    EXPECT_EQ(-1, out.partition.index);
    EXPECT_EQ(0u, out.partition.epoch);
    Bytes big(true);
    big.param(0x0029, strings(true, {std::string(200, 'a'), std::string(100, 'b')})).sentinel();
    out.partition.epoch = 7;
    ASSERT_EQ(1, run(big.v, true, &flags, &out));
    EXPECT_EQ(0u, flags);
    EXPECT_EQ(7u, out.partition.epoch) << "unchanged";
}

/* A peer's list with more than one PARTITION: the last one stands as it
 * would alone, and the record an earlier one registered is given back; a
 * list that fails after one keeps no partition. Registered names are
 * counted users of their record, so a name still registered after the
 * caller gives back what it holds shows a leaked user. */
TEST_F(InlineQosTest, ALaterPartitionReplacesAnEarlierOneAndAFailedListKeepsNone)
{
    const auto registered = [this](const char *name) {
        std::string copy = name;
        PRESPartitionQosPolicy policy = {static_cast<uint32_t>(copy.size() + 1),
                                         static_cast<uint32_t>(copy.size()), &copy[0]};
        REDAWeakReference found = REDA_WEAK_REFERENCE_INVALID;
        return PRESPsQosTable_lookupPartition(service, &found, &policy, worker) == 1;
    };
    struct Case {
        const char *name;
        std::vector<std::vector<std::string>> partitions;
        bool malformedAfter;
        int result;
        const char *kept; /* the name out holds, or NULL */
    };
    const Case cases[] = {
        {"two names", {{"a"}, {"b"}}, false, 1, "b"},
        {"the same name twice", {{"a"}, {"a"}}, false, 1, "a"},
        {"a name, then the empty one", {{"a"}, {""}}, false, 1, nullptr},
        {"a name, then a malformed parameter", {{"a"}}, true, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes q(true);
        for (const auto &names : c.partitions) q.param(0x0029, strings(true, names));
        if (c.malformedAfter) q.param(0x0006, Bytes(true).u8(1).u8(0).v); /* short strength */
        q.sentinel();
        uint32_t flags = 0;
        PRESPsServiceInlineQos out;
        std::memset(&out, 0, sizeof out);
        out.partition = REDA_WEAK_REFERENCE_INVALID;
        LogCapture log;
        EXPECT_EQ(c.result, run(q.v, true, &flags, &out));
        EXPECT_FALSE(registered("a") && (c.kept == nullptr || std::string(c.kept) != "a"))
            << "the earlier name's record is still held";
        if (c.kept == nullptr) {
            EXPECT_EQ(0u, flags & PRES_INLINE_QOS_FLAG_PARTITION);
            EXPECT_EQ(-1, out.partition.index);
            continue;
        }
        EXPECT_EQ(PRES_INLINE_QOS_FLAG_PARTITION, flags & PRES_INLINE_QOS_FLAG_PARTITION);
        EXPECT_TRUE(registered(c.kept));
        EXPECT_EQ(1, PRESPsQosTable_removePartition(service, &out.partition, worker));
        EXPECT_FALSE(registered(c.kept)) << "one user left after the caller's";
    }
}

/* The malformed lists: each fails with its warning and reads nothing past
 * its fault. A length near 0xFFFF cannot wrap the walk back to the start;
 * a value shorter than its type, a string not ending inside its value and
 * a list without a sentinel fail. */
TEST_F(InlineQosTest, MalformedListsFail)
{
    struct Case {
        const char *name;
        std::vector<char> octets;
        const char *line;
    };
    auto withHeader = [](uint16_t id, uint16_t length, const std::vector<char> &tail) {
        Bytes b(true);
        b.u16(id).u16(length).raw(tail);
        return b.v;
    };
    std::vector<char> wraps = withHeader(0x0070, 0xFFFC, std::vector<char>(0xFFFC, 0));
    Bytes sent(true);
    sent.sentinel();
    wraps.insert(wraps.end(), sent.v.begin(), sent.v.end());
    Bytes badString(true);
    badString.u32(1).u32(3).u8('a').u8('b').u8('c').u8(0);
    std::vector<char> unterminated = withHeader(0x0029, 12, badString.v);
    unterminated.insert(unterminated.end(), sent.v.begin(), sent.v.end());
    std::vector<char> countPast = withHeader(0x0029, 4, Bytes(true).u32(1000).v);
    countPast.insert(countPast.end(), sent.v.begin(), sent.v.end());
    std::vector<char> shortStrength = withHeader(0x0006, 2, {1, 0});
    shortStrength.insert(shortStrength.end(), 2, 0);
    shortStrength.insert(shortStrength.end(), sent.v.begin(), sent.v.end());
    const Case cases[] = {
        {"no sentinel", withHeader(0x0006, 4, Bytes(true).u32(1).v),
         "sentinel not found when deserializing inline params"},
        {"parameter past the end", withHeader(0x0023, 16, Bytes(true).u32(1).u32(2).v),
         "sentinel not found when deserializing inline params"},
        {"length near 0xFFFF", withHeader(0x0006, 0xFFFF, Bytes(true).u32(1).v),
         "sentinel not found when deserializing inline params"},
        {"strength shorter than its type", shortStrength, "inline qos"},
        {"string not ending inside", unterminated, "inline qos"},
        {"count past the value", countPast, "inline qos"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t flags = 0;
        PRESPsServiceInlineQos out;
        std::memset(&out, 0, sizeof out);
        LogCapture log;
        EXPECT_EQ(0, run(c.octets, true, &flags, &out));
        EXPECT_TRUE(log.contains(c.line)) << log.text();
    }
    /* the 0xFFFC step that used to wrap a 16-bit offset reads to the
     * sentinel after it */
    uint32_t flags = 0;
    PRESPsServiceInlineQos out;
    std::memset(&out, 0, sizeof out);
    EXPECT_EQ(1, run(wraps, true, &flags, &out));
    EXPECT_EQ(0u, flags);
}

}  // namespace
