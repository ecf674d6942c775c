/* The QoS policy codecs of discovery data: golden bytes in both byte
 * orders, read-back, short streams, malformed partitions, sizes, compare and
 * print. */
#include "presentation/PsServiceCodec.h"

#include "presentation/PresentationLog.h"

#include "support/Hex.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using jixtest::hex;

/* A stream over a buffer of its own, in one byte order (the host is little
 * endian, so big endian swaps). */
struct Stream {
    std::vector<char> bytes;
    JIXCdrStream s{};
    Stream(bool bigEndian, size_t size = 64) : bytes(size, '\x55')
    {
        JIXCdrStream_init(&s);
        s.swapBytes = bigEndian ? 1 : 0;
        s.endian = bigEndian ? JIX_CDR_BIG_ENDIAN : JIX_CDR_LITTLE_ENDIAN;
        s.zeroPadding = 1;
        JIXCdrStream_attachBuffer(&s, bytes.data(), static_cast<int>(bytes.size()));
    }
    /* A stream reading the given octets, in exactly their size. */
    Stream(bool bigEndian, const std::vector<uint8_t> &wire) : Stream(bigEndian, wire.size())
    {
        if (!wire.empty()) std::memcpy(bytes.data(), wire.data(), wire.size());
    }
    std::string written() const
    {
        return hex(bytes.data(), static_cast<size_t>(s.position - s.buffer));
    }
    void rewind() { JIXCdrStream_resetPosition(&s); }
    int used() const { return static_cast<int>(s.position - s.buffer); }
};

struct Pool {
    REDAFastBufferPool *pool;
    explicit Pool(int size, int count = 2)
    {
        REDAFastBufferPoolProperty p = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
        p.growth.initial = count;
        p.growth.maximal = count;
        pool = REDAFastBufferPool_new(size, 1, &p);
    }
    ~Pool() { REDAFastBufferPool_delete(pool); }
};

/* One golden case: a policy written in both orders, then read back. */
template <typename T, typename Write, typename Read>
void checkGolden(const T &value, Write write, Read read, const std::string &little,
                 const std::string &big, bool (*same)(const T &, const T &))
{
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big endian" : "little endian");
        Stream out(bigEndian);
        ASSERT_EQ(write(nullptr, &value, &out.s), 1);
        EXPECT_EQ(out.written(), bigEndian ? big : little);
        const int size = out.used();
        out.rewind();
        T back{};
        ASSERT_EQ(read(nullptr, &back, &out.s), 1);
        EXPECT_EQ(out.used(), size);
        EXPECT_TRUE(same(value, back));
        /* Every shorter stream fails. */
        for (int cut = 0; cut < size; ++cut) {
            std::vector<uint8_t> wire(out.bytes.begin(), out.bytes.begin() + cut);
            Stream shortIn(bigEndian, wire);
            T ignored{};
            EXPECT_EQ(read(nullptr, &ignored, &shortIn.s), 0) << "cut " << cut;
            Stream shortOut(bigEndian, wire);
            EXPECT_EQ(write(nullptr, &value, &shortOut.s), 0) << "cut " << cut;
        }
    }
}

bool sameTime(const JIXNtpTime &a, const JIXNtpTime &b)
{
    return a.sec == b.sec && a.frac == b.frac;
}

std::vector<uint8_t> fromHex(const std::string &text)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return out;
}

}  // namespace

TEST(PsServiceCodec, FixedPoliciesGoldenInBothOrders)
{
    PRESDurabilityQosPolicy durability = {2, 1};
    checkGolden(
        durability, PRESPsService_serializeDurabilityQosPolicy,
        PRESPsService_deserializeDurabilityQosPolicy, "02000000", "00000002",
        +[](const PRESDurabilityQosPolicy &a, const PRESDurabilityQosPolicy &b) {
            return a.kind == b.kind;
        });
    PRESOwnershipQosPolicy ownership = {1};
    checkGolden(
        ownership, PRESPsService_serializeOwnershipQosPolicy,
        PRESPsService_deserializeOwnershipQosPolicy, "01000000", "00000001",
        +[](const PRESOwnershipQosPolicy &a, const PRESOwnershipQosPolicy &b) {
            return a.kind == b.kind;
        });
    PRESDestinationOrderQosPolicy order = {1};
    checkGolden(
        order, PRESPsService_serializeDestinationOrderQosPolicy,
        PRESPsService_deserializeDestinationOrderQosPolicy, "01000000", "00000001",
        +[](const PRESDestinationOrderQosPolicy &a, const PRESDestinationOrderQosPolicy &b) {
            return a.kind == b.kind;
        });
    PRESLivelinessQosPolicy liveliness = {1, {10, 0}, 7};
    checkGolden(
        liveliness, PRESPsService_serializeLivelinessQosPolicy,
        PRESPsService_deserializeLivelinessQosPolicy, "010000000a00000000000000",
        "000000010000000a00000000",
        +[](const PRESLivelinessQosPolicy &a, const PRESLivelinessQosPolicy &b) {
            return a.kind == b.kind && sameTime(a.leaseDuration, b.leaseDuration);
        });
    /* 100 ms: 0.1 x 2^32 = 0x1999999a. */
    PRESReliabilityQosPolicy reliability = {2, {0, 0x1999999a}, 1};
    checkGolden(
        reliability, PRESPsService_serializeReliabilityQosPolicy,
        PRESPsService_deserializeReliabilityQosPolicy, "02000000000000009a999919",
        "00000002000000001999999a",
        +[](const PRESReliabilityQosPolicy &a, const PRESReliabilityQosPolicy &b) {
            return a.kind == b.kind && sameTime(a.maxBlockingTime, b.maxBlockingTime);
        });
    PRESPsPresentationQos presentation = {2, 1, 0};
    checkGolden(
        presentation, PRESPsService_serializePresentationQosPolicy,
        PRESPsService_deserializePresentationQosPolicy, "020000000100", "000000020100",
        +[](const PRESPsPresentationQos &a, const PRESPsPresentationQos &b) {
            return a.accessScope == b.accessScope && a.coherentAccess == b.coherentAccess &&
                   a.orderedAccess == b.orderedAccess;
        });
    const JIXNtpTime lifespan = {5, 0x80000000u};
    checkGolden(lifespan, PRESPsService_serializeLifespanQosPolicy,
                PRESPsService_deserializeLifespanQosPolicy, "0500000000000080", "0000000580000000",
                sameTime);
    checkGolden(lifespan, PRESPsService_serializeLatencyBudgetQosPolicy,
                PRESPsService_deserializeLatencyBudgetQosPolicy, "0500000000000080",
                "0000000580000000", sameTime);
    checkGolden(lifespan, PRESPsService_serializeDeadlineQosPolicy,
                PRESPsService_deserializeDeadlineQosPolicy, "0500000000000080", "0000000580000000",
                sameTime);
}

TEST(PsServiceCodec, ValuesAlignFromTheRelativeOrigin)
{
    /* One octet already written before the origin moved: the kind is
     * aligned from the origin, not from the buffer's start. */
    Stream out(false);
    out.s.position += 1;
    out.s.alignmentOrigin = out.s.position;
    const PRESDurabilityQosPolicy durability = {3, 0};
    ASSERT_EQ(PRESPsService_serializeDurabilityQosPolicy(nullptr, &durability, &out.s), 1);
    EXPECT_EQ(out.written(), "5503000000");
    /* From one octet past the origin, three octets of padding. */
    Stream padded(false);
    padded.s.position += 1;
    ASSERT_EQ(PRESPsService_serializeDurabilityQosPolicy(nullptr, &durability, &padded.s), 1);
    EXPECT_EQ(padded.written(), "5500000003000000");
}

TEST(PsServiceCodec, PresentationReadsOnlyOctetOneAsTrue)
{
    Stream in(false, fromHex("010000000201"));
    PRESPsPresentationQos p = {9, 9, 9};
    ASSERT_EQ(PRESPsService_deserializePresentationQosPolicy(nullptr, &p, &in.s), 1);
    EXPECT_EQ(p.accessScope, 1);
    EXPECT_EQ(p.coherentAccess, 0);
    EXPECT_EQ(p.orderedAccess, 1);
}

TEST(PsServiceCodec, MaximumSizesAtEachAlignment)
{
    const unsigned kind[] = {4, 7, 6, 5};
    const unsigned time[] = {8, 11, 10, 9};
    const unsigned kindAndTime[] = {12, 15, 14, 13};
    const unsigned presentation[] = {6, 9, 8, 7};
    for (unsigned a = 0; a < 4; ++a) {
        SCOPED_TRACE(a);
        EXPECT_EQ(PRESPsService_getDurabilityQosPolicyMaxSizeSerialized(a), kind[a]);
        EXPECT_EQ(PRESPsService_getOwnershipQosPolicyMaxSizeSerialized(a), kind[a]);
        EXPECT_EQ(PRESPsService_getDestinationOrderQosPolicyMaxSizeSerialized(a), kind[a]);
        EXPECT_EQ(PRESPsService_getLifespanQosPolicyMaxSizeSerialized(a), time[a]);
        EXPECT_EQ(PRESPsService_getLatencyBudgetQosPolicyMaxSizeSerialized(a), time[a]);
        EXPECT_EQ(PRESPsService_getDeadlineQosPolicyMaxSizeSerialized(a), time[a]);
        EXPECT_EQ(PRESPsService_getLivelinessQosPolicyMaxSizeSerialized(a), kindAndTime[a]);
        EXPECT_EQ(PRESPsService_getReliabilityQosPolicyMaxSizeSerialized(a), kindAndTime[a]);
        EXPECT_EQ(PRESPsService_getPresentationQosPolicyMaxSizeSerialized(a), presentation[a]);
        EXPECT_EQ(PRESPsService_getPartitionQosPolicyMaxSizeSerialized(a, 2, 10), kind[a] + 24);
    }
    /* The bound holds for what is written: two names of 64 characters
     * with zeros at the worst alignment. */
    std::string names(64, 'x');
    names += ',';
    names += std::string(64, 'y');
    PRESPartitionQosPolicy p = {200, static_cast<uint32_t>(names.size()), &names[0]};
    Stream out(false, 400);
    out.s.position += 1;
    out.s.alignmentOrigin = out.s.buffer;
    ASSERT_EQ(PRESPsService_serializePartitionQosPolicy(nullptr, &p, &out.s), 1);
    EXPECT_LE(static_cast<unsigned>(out.used() - 1),
              PRESPsService_getPartitionQosPolicyMaxSizeSerialized(1, 2, 130));
}

TEST(PsServiceCodec, PartitionGoldenAndReadBack)
{
    struct Case {
        const char *text; /* NULL: no buffer */
        std::string little;
        std::string big;
        const char *readBack;
    } cases[] = {
        {"A,B",
         "02000000020000004100000002000000"
         "4200",
         "00000002000000024100000000000002"
         "4200",
         "A,B"},
        {nullptr, "010000000100000000", "000000010000000100", ""},
        {"", "010000000100000000", "000000010000000100", ""},
        {"ab,,c",
         "030000000300000061620000010000000000000002000000"
         "6300",
         "000000030000000361620000000000010000000000000002"
         "6300",
         "ab,,c"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text == nullptr ? "NULL" : c.text);
        std::string text = c.text == nullptr ? "" : c.text;
        PRESPartitionQosPolicy p = {64, static_cast<uint32_t>(text.size()),
                                    c.text == nullptr ? nullptr : &text[0]};
        for (bool bigEndian : {false, true}) {
            Stream out(bigEndian);
            ASSERT_EQ(PRESPsService_serializePartitionQosPolicy(nullptr, &p, &out.s), 1);
            EXPECT_EQ(out.written(), bigEndian ? c.big : c.little);
            const int size = out.used();
            out.rewind();
            Pool pool(32);
            PRESPartitionQosPolicy back = {};
            ASSERT_EQ(
                PRESPsService_deserializePartitionQosPolicy(nullptr, &back, &out.s, pool.pool), 1);
            EXPECT_EQ(out.used(), size);
            EXPECT_EQ(back.maximum, 32u);
            EXPECT_EQ(std::string(back.buffer), c.readBack);
            EXPECT_EQ(back.length, std::strlen(c.readBack));
            REDAFastBufferPool_returnBuffer(pool.pool, back.buffer);
        }
    }
    /* "A,B" is 18 octets in little endian, as peers expect. */
    EXPECT_EQ(cases[0].little.size() / 2, 18u);
}

TEST(PsServiceCodec, PartitionSerializeRefusesTokensPastTheLength)
{
    /* The text holds more than the length says: the second token lies
     * outside the length + 1 octets. */
    char text[] = "A,B";
    PRESPartitionQosPolicy p = {4, 1, text};
    Stream out(false);
    EXPECT_EQ(PRESPsService_serializePartitionQosPolicy(nullptr, &p, &out.s), 0);
    /* No room for the second name. */
    PRESPartitionQosPolicy whole = {4, 3, text};
    for (int size = 0; size < 18; ++size) {
        Stream cut(false, static_cast<size_t>(size));
        EXPECT_EQ(PRESPsService_serializePartitionQosPolicy(nullptr, &whole, &cut.s), 0) << size;
    }
}

TEST(PsServiceCodec, PartitionDeserializeRefusesMalformedLists)
{
    struct Case {
        const char *what;
        std::string wire; /* little endian */
        int poolSize;
    } cases[] = {
        {"name of length 0", "0100000000000000", 8},
        {"last octet not zero", "010000000200000041420000", 8},
        {"a zero inside the name", "01000000040000004100420000", 8},
        {"cumulative characters above the buffer",
         "02000000040000004142430004000000444546"
         "00",
         7},
        {"one name longer than the buffer", "0100000009000000414243444546474800", 8},
        {"length near 2^32", "01000000ffffffff41", 8},
        {"count without names", "05000000", 8},
        {"short count", "0200", 8},
        {"name cut short", "01000000050000004142", 256},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Stream in(false, fromHex(c.wire));
        Pool pool(c.poolSize);
        PRESPartitionQosPolicy back = {};
        EXPECT_EQ(PRESPsService_deserializePartitionQosPolicy(nullptr, &back, &in.s, pool.pool), 0);
        /* The buffer stays attached for the caller to return. */
        ASSERT_NE(back.buffer, nullptr);
        EXPECT_LE(back.length, back.maximum);
        REDAFastBufferPool_returnBuffer(pool.pool, back.buffer);
    }
    /* Cumulative characters exactly the buffer's size fit. */
    Stream in(false, fromHex("020000000400000041424300040000004445460"
                             "0"));
    Pool pool(8);
    PRESPartitionQosPolicy back = {};
    ASSERT_EQ(PRESPsService_deserializePartitionQosPolicy(nullptr, &back, &in.s, pool.pool), 1);
    EXPECT_STREQ(back.buffer, "ABC,DEF");
    EXPECT_EQ(back.length, 7u);
    REDAFastBufferPool_returnBuffer(pool.pool, back.buffer);
}

TEST(PsServiceCodec, PartitionDeserializeWithoutBuffersLogs)
{
    Stream in(false, fromHex("010000000100000000"));
    PRESPartitionQosPolicy back = {};
    {
        LogCapture log;
        EXPECT_EQ(PRESPsService_deserializePartitionQosPolicy(nullptr, &back, &in.s, nullptr), 0);
        EXPECT_TRUE(log.contains("pool length")) << log.text();
    }
    Pool pool(8, 1);
    void *taken = REDAFastBufferPool_getBuffer(pool.pool);
    ASSERT_NE(taken, nullptr);
    {
        const int saved = PRESLog_g_instrumentationMask;
        PRESLog_g_instrumentationMask |= JIX_LOG_BIT_WARN;
        LogCapture log;
        EXPECT_EQ(PRESPsService_deserializePartitionQosPolicy(nullptr, &back, &in.s, pool.pool), 0);
        EXPECT_TRUE(log.contains("out of buffers")) << log.text();
        PRESLog_g_instrumentationMask = saved;
    }
    EXPECT_EQ(back.buffer, nullptr);
    REDAFastBufferPool_returnBuffer(pool.pool, taken);
}

TEST(PsServiceCodec, PartitionCompare)
{
    char ab[] = "A,B";
    char ac[] = "A,C";
    char abc[] = "A,BC";
    char empty[] = "";
    const PRESPartitionQosPolicy pAB = {8, 3, ab}, pAC = {8, 3, ac}, pABC = {8, 4, abc},
                                 pEmpty = {8, 0, empty}, pNone = {0, 0, nullptr};
    EXPECT_EQ(PRESPsService_comparePartitionQosPolicy(&pAB, &pAB), 0);
    EXPECT_LT(PRESPsService_comparePartitionQosPolicy(&pAB, &pAC), 0);
    EXPECT_GT(PRESPsService_comparePartitionQosPolicy(&pAC, &pAB), 0);
    EXPECT_EQ(PRESPsService_comparePartitionQosPolicy(&pAB, &pABC), -1);
    EXPECT_EQ(PRESPsService_comparePartitionQosPolicy(&pABC, &pAB), 1);
    EXPECT_EQ(PRESPsService_comparePartitionQosPolicy(&pEmpty, &pNone), 0);
}

TEST(PsServiceCodec, OriginalWriterInfoKeepsTheGuidInNetworkOrder)
{
    const PRESOriginalWriterInfo info = {{0x01020304u, 0x05060708u, 0x090a0b0cu, 0x000001c2u},
                                         {1, 7}};
    const std::string guid = "0102030405060708090a0b0c000001c2";
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian);
        Stream out(bigEndian);
        ASSERT_EQ(PRESPsService_serializeOriginalWriterInfo(nullptr, &info, &out.s), 1);
        EXPECT_EQ(out.written(), guid + (bigEndian ? "0000000100000007" : "0100000007000000"));
        const int size = out.used();
        out.rewind();
        PRESOriginalWriterInfo back = {};
        ASSERT_EQ(PRESPsService_deserializeOriginalWriterInfo(nullptr, &back, &out.s), 1);
        EXPECT_EQ(PRESPsService_compareOriginalWriterInfo(&info, &back), 0);
        for (int cut = 0; cut < size; ++cut) {
            std::vector<uint8_t> wire(out.bytes.begin(), out.bytes.begin() + cut);
            Stream in(bigEndian, wire);
            EXPECT_EQ(PRESPsService_deserializeOriginalWriterInfo(nullptr, &back, &in.s), 0);
        }
        Stream coherent(bigEndian);
        ASSERT_EQ(
            PRESPsService_serializeCoherentSetQosPolicy(nullptr, &info.sequenceNumber, &coherent.s),
            1);
        EXPECT_EQ(coherent.written(), bigEndian ? "0000000100000007" : "0100000007000000");
    }
}

TEST(PsServiceCodec, OriginalWriterInfoCompare)
{
    const PRESOriginalWriterInfo base = {{1, 2, 3, 4}, {0, 10}};
    PRESOriginalWriterInfo otherGuid = base;
    otherGuid.writerGuid.objectId = 5;
    PRESOriginalWriterInfo negativeHigh = base;
    negativeHigh.sequenceNumber.high = -1;
    PRESOriginalWriterInfo bigLow = base;
    bigLow.sequenceNumber.low = 0x80000000u;
    EXPECT_EQ(PRESPsService_compareOriginalWriterInfo(&base, &base), 0);
    EXPECT_EQ(PRESPsService_compareOriginalWriterInfo(&base, &otherGuid), -1);
    EXPECT_EQ(PRESPsService_compareOriginalWriterInfo(&otherGuid, &base), 1);
    /* High words signed, low words unsigned. */
    EXPECT_EQ(PRESPsService_compareOriginalWriterInfo(&negativeHigh, &base), -1);
    EXPECT_EQ(PRESPsService_compareOriginalWriterInfo(&bigLow, &base), 1);
}

TEST(PsServiceCodec, PrintsNameTheMembers)
{
    const PRESReliabilityQosPolicy reliability = {2, {1, 0}, 0};
    const PRESPsPresentationQos presentation = {1, 1, 0};
    char names[] = "A,B";
    const PRESPartitionQosPolicy partition = {8, 3, names};
    const PRESLivelinessQosPolicy liveliness = {0, {3, 0}, 1};
    const JIXNtpTime period = {2, 0};
    LogCapture log;
    EXPECT_EQ(PRESPsService_printReliabilityQosPolicy(&reliability, "reliability", 0), 1);
    EXPECT_EQ(PRESPsService_printPresentationQosPolicy(&presentation, "presentation", 0), 1);
    EXPECT_EQ(PRESPsService_printPartitionQosPolicy(&partition, "partition", 0), 1);
    EXPECT_EQ(PRESPsService_printLivelinessQosPolicy(&liveliness, "liveliness", 0), 1);
    EXPECT_EQ(PRESPsService_printDeadlineQosPolicy(&period, "deadline", 0), 1);
    EXPECT_EQ(PRESPsService_printLifespanQosPolicy(&period, "lifespan", 0), 1);
    EXPECT_EQ(PRESPsService_printDurabilityQosPolicy(nullptr, "durability", 0), 0);
    std::string all;
    for (const std::string &line : log.debugLines()) all += line;
    for (const char *member :
         {"maxBlockingTime", "accessScope", "coherentAccess", "orderedAccess", "\"A,B\"", "maximum",
          "leaseDuration", "deadlinePeriod", "duration", "NULL"}) {
        EXPECT_NE(all.find(member), std::string::npos) << member << " in " << all;
    }
}
