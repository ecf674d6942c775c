/* The variable-length value codecs on real pools: partitions, content and
 * locator filters, transport infos, entity names and octet data, with the
 * messages they log. */
#include "discovery/DiscBuiltin.h"

#include "discovery/DiscBuiltinImpl.h"
#include "discovery/DiscLog.h"

#include "discovery/DiscTestSupport.h"
#include "support/LogCapture.h"
#include "support/ScopedLogMasks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using DiscMasks = ScopedLogMasks<DISCLog_getBitmaps, DISCLog_setBitmaps>;

// Runs one value writer into an 8192-octet stream and returns just the octets up to the position
// it stopped at. The writer's first argument is null, so this suits writers that need nothing
// there; the content filter tests, which pass a length budget in that place, call their writer
// directly.
template <typename Write, typename T>
Bytes writtenBy(Write write, const T *value, int le)
{
    // The reader of these bytes must be given the same byte order, which is why le goes into both
    // the stream and the returned Bytes.
    TestStream out(8192, le);
    // A refusing writer fails the test but does not stop it: the caller still gets whatever was
    // written before the refusal.
    EXPECT_TRUE(write(nullptr, value, &out.s));
    Bytes b(le);
    b.v.assign(out.buffer.begin(), out.buffer.begin() + out.offset());
    return b;
}

/* ------------------------------------------------------------------------
 * Names */

/* The codecs' string reader reads as the stream's own reader does (same
 * outcome, characters and position), but for a room of 0, which it
 * refuses. */
TEST(DiscBuiltinString, ReadsAsTheStreamsStringReader)
{
    for (int le = 0; le <= 1; ++le) {
        const struct {
            const char *name;
            Bytes bytes;
            // Cases with 1 here start off a 4-octet boundary. In the aligned case the reader has
            // to skip three octets, to offset 4, before it finds the length 2 and the name "q".
            int at;        /* the position's offset */
            uint64_t room; /* octets of the destination */
        } cases[] = {
            {"a name", Bytes(le).u32(4).raw("abc").u8(0), 0, 16},
            {"exactly the room", Bytes(le).u32(4).raw("abc").u8(0), 0, 4},
            {"one over the room", Bytes(le).u32(5).raw("abcd").u8(0), 0, 4},
            {"length 0", Bytes(le).u32(0), 0, 16},
            {"no zero: the last octet becomes it", Bytes(le).u32(3).raw("xyz"), 0, 16},
            {"length beyond the buffer", Bytes(le).u32(9).raw("abc").u8(0), 0, 16},
            {"length cut short", Bytes(le).u16(4), 0, 16},
            {"the length aligned to 4 first", Bytes(le).u8(0xEE).zeros(3).u32(2).raw("q").u8(0),
             1, 16},
            {"padding past the end", Bytes(le).u16(0).u8(0), 1, 16},
            {"a huge length", Bytes(le).u32(0xFFFFFFFFu).raw("abc"), 0, 16},
            {"a room beyond 32 bits", Bytes(le).u32(2).raw("r").u8(0), 0, 0x100000000ull},
        };
        for (const auto &c : cases) {
            TestStream ours(c.bytes, le);
            TestStream theirs(c.bytes, le);
            ours.s.position += c.at;
            theirs.s.position += c.at;
            char a[16];
            char b[16];
            // Both destinations start with the same filler and are compared over their full 16
            // octets, so a difference in what a refused read leaves behind, or a write past the
            // name, shows up as well as a wrong character.
            std::memset(a, 0x55, sizeof a);
            std::memset(b, 0x55, sizeof b);
            // The stream's reader takes a 32-bit capacity. The room 0x100000000 would turn into 0
            // in a plain cast, so it is held at the largest 32-bit value instead.
            const uint32_t capacity =
                c.room > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(c.room);
            const int expected = JIXCdrStream_deserializeString(&theirs.s, b, capacity);
            EXPECT_EQ(DISCBuiltin_readStringInto(&ours.s, a, c.room), expected)
                << c.name << " le " << le;
            EXPECT_EQ(std::memcmp(a, b, sizeof a), 0) << c.name << " le " << le;
            EXPECT_EQ(ours.offset(), theirs.offset()) << c.name << " le " << le;
        }
        // Room 0 is checked apart from the table because the two readers differ there. The input
        // is a well-formed empty name, so the missing room is the one reason to refuse it, and the
        // destination must keep its 'x'.
        TestStream empty(Bytes(le).u32(1).u8(0), le);
        char dst = 'x';
        EXPECT_EQ(DISCBuiltin_readStringInto(&empty.s, &dst, 0), 0) << "room 0";
        EXPECT_EQ(dst, 'x');
    }
}

/* ------------------------------------------------------------------------
 * Partition */

TEST(DiscBuiltinPartition, EmptyNamesTravelAndJoinBack)
{
    std::string joined = "A,,BC";
    // The text is "A", an empty name and "BC" joined by commas: 5 characters, the final zero not
    // counted in the length. The record borrows the string's characters, so joined has to outlive
    // src.
    PRESPartitionQosPolicy src = {16, 5, &joined[0]};
    for (int le = 0; le <= 1; ++le) {
        Bytes out = writtenBy(DISCBuiltin_serializePartitionQosPolicy, &src, le);
        Bytes expected(le);
        // Each name travels as a length that counts its zero, then its octets. "A" takes 4 + 2 and
        // two octets of padding, the empty name 4 + 1 and three of padding, "BC" 4 + 3. Padding is
        // written before the next length, not after a name, so the list ends at 27 octets.
        expected.u32(3).u32(2).raw(std::string("A\0", 2)).zeros(2).u32(1).u8(0).zeros(3);
        expected.u32(3).raw(std::string("BC\0", 3));
        EXPECT_EQ(rtpsHex(out.v.data(), out.v.size()), rtpsHex(expected.v.data(), expected.v.size()));
        TestPool pool(64, 1);
        TestStream in(out, le);
        PRESPartitionQosPolicy got = {};
        ASSERT_TRUE(DISCBuiltin_deserializePartitionQosPolicy(pool.pool, &got, &in.s));
        EXPECT_STREQ(got.buffer, "A,,BC");
        EXPECT_EQ(got.length, 5u);
        // The capacity comes from the pool's buffer, not from the writer's 16. The comparison
        // below still gives 0, so capacity is no part of a partition's equality.
        EXPECT_EQ(got.maximum, 64u);
        EXPECT_EQ(DISCBuiltin_comparePartitionQosPolicy(&got, &src), 0);
        // The pool was made for one buffer and the record holds it after a read, so the test has
        // to hand it back.
        REDAFastBufferPool_returnBuffer(pool.pool, got.buffer);
    }
}

TEST(DiscBuiltinPartition, WriterChecksEachNameAgainstTheLength)
{
    std::string ab = "A,B";
    // The first two cases share the same text and differ in the length alone: 3 covers "A,B",
    // while 1 ends inside it and must be refused. A record with no buffer is a valid empty list
    // and writes a count of 0.
    const struct {
        const char *what;
        PRESPartitionQosPolicy value;
        int ok;
        uint32_t count;
    } cases[] = {
        {"A,B whose length says 1", {8, 1, &ab[0]}, 0, 0},
        {"A,B", {8, 3, &ab[0]}, 1, 2},
        {"no buffer", {0, 0, nullptr}, 1, 0},
    };
    for (const auto &c : cases) {
        TestStream out(64, 1);
        EXPECT_EQ(DISCBuiltin_serializePartitionQosPolicy(nullptr, &c.value, &out.s), c.ok)
            << c.what;
        // The count is the first four octets of the list. After a refusal the stream's content is
        // not looked at.
        if (c.ok) {
            uint32_t count = 99;
            std::memcpy(&count, out.buffer.data(), 4);
            EXPECT_EQ(count, c.count) << c.what;
        }
    }
    PRESPartitionQosPolicy two = {8, 3, &ab[0]};
    // The joined text needs 4 octets with its zero, so a buffer of 8 has room to spare.
    TestPool pool(8, 1);
    Bytes out = writtenBy(DISCBuiltin_serializePartitionQosPolicy, &two, 1);
    TestStream in(out, 1);
    PRESPartitionQosPolicy got = {};
    ASSERT_TRUE(DISCBuiltin_deserializePartitionQosPolicy(pool.pool, &got, &in.s));
    EXPECT_STREQ(got.buffer, "A,B");
    EXPECT_EQ(got.length, 3u);
    REDAFastBufferPool_returnBuffer(pool.pool, got.buffer);
}

/* A partition list on the wire, whether a receiver with buffers of
 * bufferSize octets takes it, and the names it then joins. */
struct PartitionCase {
    const char *what;
    Bytes bytes;
    // 1 when the list is taken. Refused cases leave joined null, which is why it is read only
    // behind this flag.
    int ok;
    const char *joined;
};

/* Reads each case's list into a buffer of a pool of bufferSize octets:
 * taken or refused as the case says, the joined names when taken, the
 * buffer left with the record either way. */
template <size_t N>
void expectPartitionsRead(const PartitionCase (&cases)[N], int bufferSize)
{
    for (const PartitionCase &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh pool with one buffer for each case keeps a failing case from starving the next.
        TestPool pool(bufferSize, 1);
        TestStream in(c.bytes, 1);
        // Starting from a cleared record means that a buffer found in it afterwards was put there
        // by the read.
        PRESPartitionQosPolicy got = {};
        EXPECT_EQ(DISCBuiltin_deserializePartitionQosPolicy(pool.pool, &got, &in.s), c.ok)
            << "read as \"" << (got.buffer != nullptr ? got.buffer : "") << "\" length "
            << got.length;
        if (c.ok) {
            EXPECT_STREQ(got.buffer, c.joined);
            EXPECT_EQ(got.length, std::strlen(c.joined));
        }
        // The reader takes its buffer before it judges the names and leaves it in the record even
        // when it refuses them, so the caller owns it in both outcomes. Dropping it after a failed
        // read would lose a pool buffer.
        ASSERT_NE(got.buffer, nullptr) << "the buffer stays with the record";
        REDAFastBufferPool_returnBuffer(pool.pool, got.buffer);
    }
}

TEST(DiscBuiltinPartition, ReceiverBoundsTheNamesByTheBuffer)
{
    // The sum of the wire lengths is what must fit: each name's zero makes room for a comma, or
    // for the final zero. So 4 + 4 gives "abc,def" in exactly 8 octets, and 4 + 5 is one too many.
    // In 32 bits 4 + 0xFFFFFFFE would wrap to 2 and seem to fit. Since a length counts the zero, 1
    // is the smallest valid one.
    const PartitionCase cases[] = {
        /* Buffer of 8: names of 4 + 4 octets fill it exactly. */
        {"sum equal to the buffer",
         Bytes(1).u32(2).u32(4).raw(std::string("abc\0", 4)).u32(4).raw(std::string("def\0", 4)), 1,
         "abc,def"},
        {"one octet more",
         Bytes(1).u32(2).u32(4).raw(std::string("abc\0", 4)).u32(5).raw(std::string("defg\0", 5)),
         0, nullptr},
        {"a length near 2^32 does not wrap",
         Bytes(1).u32(2).u32(4).raw(std::string("abc\0", 4)).u32(0xFFFFFFFEu).raw("xxxx"), 0,
         nullptr},
        {"a zero length field is refused", Bytes(1).u32(1).u32(0), 0, nullptr},
        {"two empty names", Bytes(1).u32(2).u32(1).u8(0).zeros(3).u32(1).u8(0), 1, ","},
        {"no names", Bytes(1).u32(0), 1, ""},
        {"cut short", Bytes(1).u32(2).u32(4).raw("ab"), 0, nullptr},
    };
    expectPartitionsRead(cases, 8);
}

/* A name's zero is its last octet and its only zero. Taken otherwise, a
 * name without it would lose its last character, and one with an earlier
 * zero would end the joined text there, hiding the names after it. */
TEST(DiscBuiltinPartition, ReceiverRefusesANameWhoseZeroIsNotItsLastOctet)
{
    // Lengths here are consistent with the octets that follow, so what decides each case is where
    // the zeros stand. "A", a zero, "B", a zero has a proper last octet and is still refused for
    // the zero in its middle.
    const PartitionCase cases[] = {
        {"AB without its zero", Bytes(1).u32(1).u32(2).raw("AB"), 0, nullptr},
        {"AB without its zero, then C",
         Bytes(1).u32(2).u32(2).raw("AB").zeros(2).u32(2).raw(std::string("C\0", 2)), 0, nullptr},
        {"A, a zero, B; then C",
         Bytes(1).u32(2).u32(4).raw(std::string("A\0B\0", 4)).u32(2).raw(std::string("C\0", 2)), 0,
         nullptr},
        {"a zero alone before the zero", Bytes(1).u32(1).u32(2).raw(std::string("\0\0", 2)), 0,
         nullptr},
        {"C after a well-formed A",
         Bytes(1)
             .u32(2)
             .u32(2)
             .raw(std::string("A\0", 2))
             .zeros(2)
             .u32(2)
             .raw(std::string("C\0", 2)),
         1, "A,C"},
    };
    // These names need at most 4 + 2 octets, so with a buffer of 16 no case can be refused for
    // lack of room.
    expectPartitionsRead(cases, 16);
}

TEST(DiscBuiltinPartition, NoPoolOrExhaustedPoolRefuses)
{
    DiscMasks masks;
    // A list of no names is valid and needs no room for text, as the "no names" case above shows,
    // so in both halves of this test the pool alone can cause the refusal.
    Bytes bytes = Bytes(1).u32(0);
    {
        // The block ends this capture before the second one starts, so each message is looked for
        // in the log of its own read.
        LogCapture log;
        TestStream in(bytes, 1);
        PRESPartitionQosPolicy got = {};
        EXPECT_FALSE(DISCBuiltin_deserializePartitionQosPolicy(nullptr, &got, &in.s));
        EXPECT_TRUE(log.contains(
            "DISCBuiltin_deserializePartitionQosPolicy:unmatched max length in sequence: 0"))
            << log.text();
    }
    TestPool pool(8, 1);
    // Taking the pool's single buffer leaves none for the reader. It is given back by hand at the
    // end, because the refused read got nothing to return.
    void *taken = REDAFastBufferPool_getBuffer(pool.pool);
    LogCapture log;
    TestStream in(bytes, 1);
    PRESPartitionQosPolicy got = {};
    EXPECT_FALSE(DISCBuiltin_deserializePartitionQosPolicy(pool.pool, &got, &in.s));
    EXPECT_TRUE(log.contains("DISCBuiltin_deserializePartitionQosPolicy:out of buffers"));
    REDAFastBufferPool_returnBuffer(pool.pool, taken);
}

/* ------------------------------------------------------------------------
 * User data and entity names */

TEST(DiscBuiltinOctets, UserDataAtTheBufferSizeAndOneMore)
{
    TestPool pool(16, 1);
    // The size is asked of the pool rather than assumed to be 16, because a pool may round the
    // size it was given. The limit tested is the real one.
    const int size = pool.bufferSize();
    for (int extra : {0, 1}) {
        std::vector<uint8_t> octets(static_cast<size_t>(size + extra), 0x5a);
        PRESSequenceOctet src = {static_cast<uint32_t>(octets.size()),
                                 static_cast<uint32_t>(octets.size()), octets.data()};
        for (int le = 0; le <= 1; ++le) {
            DiscMasks masks;
            LogCapture log;
            Bytes out = writtenBy(DISCBuiltin_serializeUserDataQosPolicy, &src, le);
            TestStream in(out, le);
            PRESSequenceOctet got = {};
            const int ok = DISCBuiltin_deserializeUserDataQosPolicy(pool.pool, &got, &in.s);
            EXPECT_EQ(ok, extra == 0);
            // The capacity is set in the refused case too: the buffer is already in the record
            // when the length turns out to be too large.
            EXPECT_EQ(got.maximum, static_cast<uint32_t>(size));
            if (ok) {
                EXPECT_EQ(DISCBuiltin_compareUserDataQosPolicy(&got, &src), 0);
            } else {
                EXPECT_TRUE(log.contains("DISCBuiltin_deserializeUserDataQosPolicy:unmatched "
                                         "max length in sequence: " +
                                         std::to_string(size)))
                    << log.text();
            }
            // Runs for accepted and refused reads alike. The pool has one buffer, so skipping it
            // after a refusal would make the next pass fail for want of a buffer.
            REDAFastBufferPool_returnBuffer(pool.pool, got.octets);
        }
    }
    uint8_t a[] = {1, 2, 3};
    uint8_t b[] = {1, 2, 4};
    PRESSequenceOctet l = {3, 3, a};
    PRESSequenceOctet r = {3, 3, b};
    PRESSequenceOctet shorter = {3, 1, b};
    // With equal lengths the sign comes from the first octet that differs: 3 against 4 gives -1,
    // and the swapped call gives 1.
    EXPECT_EQ(DISCBuiltin_compareTopicDataQosPolicy(&l, &r), -1);
    EXPECT_EQ(DISCBuiltin_compareGroupDataQosPolicy(&r, &l), 1);
    // With different lengths the result is their difference, 3 - 1 = 2, so callers can rely on
    // zero or the sign but not on a result of just -1, 0 or 1.
    EXPECT_EQ(DISCBuiltin_compareUserDataQosPolicy(&l, &shorter), 2);
    // The first argument is the offset the value starts at. From 1 it takes 3 octets of padding, 4
    // for the length and the 10 octets: 17.
    EXPECT_EQ(DISCBuiltin_getUserDataQosPolicyMaxSizeSerialized(1, 10), 17u);
}

TEST(DiscBuiltinOctets, EntityNamesUpTo255Characters)
{
    // The limit counts the zero: 255 characters make 256 octets and pass, 256 characters make 257
    // and are refused.
    std::string n255(255, 'n');
    std::string n256(256, 'n');
    PRESEntityNameQosPolicy ok = {&n255[0], nullptr};
    PRESEntityNameQosPolicy tooLong = {&n256[0], &n256[0]};
    TestStream out(1024, 1);
    EXPECT_TRUE(DISCBuiltin_serializeEntityNameQosPolicyName(nullptr, &ok, &out.s));
    EXPECT_TRUE(DISCBuiltin_serializeEntityNameQosPolicyRole(nullptr, &ok, &out.s))
        << "a missing role name writes nothing";
    // Four octets of length and 256 of name. The total also proves that the role call added
    // nothing, not even an empty string.
    EXPECT_EQ(out.offset(), 4 + 256);
    TestStream bad(1024, 1);
    EXPECT_FALSE(DISCBuiltin_serializeEntityNameQosPolicyName(nullptr, &tooLong, &bad.s));
    EXPECT_FALSE(DISCBuiltin_serializeEntityNameQosPolicyRole(nullptr, &tooLong, &bad.s));

    // One buffer each for the name and the role. At 512 octets they could hold 257, so the refusal
    // below comes from the limit on names and not from the buffer.
    TestPool pool(512, 2);
    Bytes good(1);
    good.v.assign(out.buffer.begin(), out.buffer.begin() + out.offset());
    TestStream in(good, 1);
    PRESEntityNameQosPolicy got = {};
    ASSERT_TRUE(DISCBuiltin_deserializeEntityNameQosPolicyName(pool.pool, &got, &in.s));
    EXPECT_EQ(std::string(got.name), n255);
    // Built by hand because the writer refuses such a name, while a reader may still meet one on
    // the wire.
    Bytes long256 = Bytes(1).u32(257).raw(n256).u8(0);
    TestStream in2(long256, 1);
    EXPECT_FALSE(DISCBuiltin_deserializeEntityNameQosPolicyRole(pool.pool, &got, &in2.s));
    REDAFastBufferPool_returnBuffer(pool.pool, got.name);
    REDAFastBufferPool_returnBuffer(pool.pool, got.roleName);
    EXPECT_EQ(DISCBuiltin_getEntityNameQosPolicyMaxSizeSerialized(0), 528u);
    // Starting at offset 1 costs the three octets of padding up to 4, hence 528 + 3.
    EXPECT_EQ(DISCBuiltin_getEntityNameQosPolicyMaxSizeSerialized(1), 531u);

    DiscMasks masks;
    LogCapture log;
    // The bytes are those accepted above, so the missing pool is the one thing that can refuse
    // this read. It is reported as a maximum length of 0.
    TestStream in3(good, 1);
    EXPECT_FALSE(DISCBuiltin_deserializeEntityNameQosPolicyName(nullptr, &got, &in3.s));
    EXPECT_TRUE(log.contains("unmatched max length in sequence: 0"));
}

/* ------------------------------------------------------------------------
 * Transport info */

TEST(DiscBuiltinTransportInfo, FiveEntriesIntoThreeWarnAndKeepThree)
{
    PRESTransportInfo infos[5] = {{1, 100}, {2, 200}, {3, 300}, {4, 400}, {5, 500}};
    PRESTransportInfoSeq src = {5, 5, infos};
    for (int le = 0; le <= 1; ++le) {
        Bytes out = writtenBy(DISCBuiltin_serializeTransportInfoSeq, &src, le);
        Bytes expected(le);
        // A count, then two 4-octet fields for each entry. Nothing needs padding, so five entries
        // take 4 + 5 * 8 = 44 octets.
        expected.u32(5);
        for (const auto &i : infos) expected.u32(i.classId).u32(i.messageSizeMax);
        EXPECT_EQ(out.v, expected.v);
        DiscMasks masks;
        LogCapture log;
        // An entry takes 8 octets, so a buffer of 24 holds three. Entries beyond that are dropped
        // with a warning and the read still succeeds, unlike user data, where too long a value is
        // refused.
        TestPool pool(24, 1);
        TestStream in(out, le);
        PRESTransportInfoSeq got = {};
        ASSERT_TRUE(DISCBuiltin_deserializeTransportInfoSeq(nullptr, pool.pool, &got, &in.s));
        EXPECT_EQ(got.maximum, 3u);
        ASSERT_EQ(got.length, 3u);
        EXPECT_EQ(got.elements[2].messageSizeMax, 300);
        EXPECT_TRUE(log.contains("DISCBuiltin_deserializeTransportInfoSeq:Will not receive the "
                                 "entire transport_info list. Check that the domain "
                                 "participant's resource limit, transport_info_list_max_length, "
                                 "is large enough"))
            << log.text();
        // A view of the first three source entries, to show that the kept ones are the leading
        // ones, unchanged and in order.
        PRESTransportInfoSeq three = {3, 3, infos};
        EXPECT_EQ(DISCBuiltin_compareTransportInfoSeq(&got, &three), 0);
        // As with octet sequences, unequal lengths give their difference: 3 - 5 = -2.
        EXPECT_EQ(DISCBuiltin_compareTransportInfoSeq(&got, &src), -2);
        REDAFastBufferPool_returnBuffer(pool.pool, got.elements);
    }
    PRESTransportInfo e = {};
    // The fourth argument is the starting offset: from 1, three octets of padding and two 4-octet
    // fields make 11.
    EXPECT_EQ(DISCBuiltin_getTransportInfoSerializedSize(nullptr, 0, 0, 1, &e), 11u);
    EXPECT_EQ(DISCBuiltin_getTransportInfoSerializedSize(nullptr, 1, 1, 1, &e), 13u);
    // This 1 and the 0 below are special results rather than sizes of an entry, which takes at
    // least 8 octets.
    EXPECT_EQ(DISCBuiltin_getTransportInfoSerializedSize(nullptr, 1, 4, 0, &e), 1u);
    EXPECT_EQ(DISCBuiltin_getTransportInfoSerializedSize(nullptr, 0, 0, 0, nullptr), 0u);
    DiscMasks masks;
    LogCapture log;
    TestStream in(Bytes(1).u32(0), 1);
    PRESTransportInfoSeq got = {};
    // A missing pool is reported with the words for an exhausted one, and even an empty list is
    // refused without it.
    EXPECT_FALSE(DISCBuiltin_deserializeTransportInfoSeq(nullptr, nullptr, &got, &in.s));
    EXPECT_TRUE(log.contains("!transport info pool resources exhausted"));
}

/* ------------------------------------------------------------------------
 * Content filter */

struct OwnedFilter {
    // Owns the characters that the pointers in p refer to. Copying an OwnedFilter would leave the
    // copy's pointers in the source's text, so it has to be used in place and outlive every use of
    // p.
    std::string text;
    PRESContentFilterProperty p = {};
    /* Packs the four names and the parameters into text. */
    OwnedFilter(const char *cft, const char *related, const char *cls, const char *expr,
                const std::vector<std::string> &params)
    {
        // Offsets are kept instead of pointers while the text grows, because an append may move
        // the characters and leave earlier pointers dangling.
        std::vector<size_t> at;
        for (const char *s : {cft, related, cls, expr}) {
            at.push_back(text.size());
            // A null name takes no room and stays a null pointer in p, while an empty name takes
            // one octet for its zero.
            if (s != nullptr) text.append(s).push_back('\0');
        }
        const size_t paramsAt = text.size();
        for (const std::string &s : params) text.append(s).push_back('\0');
        // From here on the text must not grow: the base taken next and the pointers built from it
        // hold only while the characters stay where they are.
        text.reserve(text.size() + 1);
        char *base = &text[0];
        const char *src[4] = {cft, related, cls, expr};
        char **dst[4] = {&p.contentFilterTopicName, &p.relatedTopicName, &p.filterClassName,
                         &p.filterExpression};
        for (int k = 0; k < 4; ++k) *dst[k] = src[k] != nullptr ? base + at[k] : nullptr;
        // Points at the first parameter. The others follow it directly, each after the zero of the
        // one before, so parameterCount is needed to know where they end.
        p.parameters = params.empty() ? nullptr : base + paramsAt;
        p.parameterCount = static_cast<int32_t>(params.size());
        // Both sizes count every zero. The two-parameter case below takes 6 + 6 + 7 + 18 for its
        // names and 3 + 6 for its parameters, 46 in all.
        p.maximum = static_cast<uint32_t>(text.size());
        p.totalLength = static_cast<uint32_t>(text.size());
    }
};

TEST(DiscBuiltinContentFilter, ReaderNeedsItsThreeNames)
{
    const struct {
        const char *what;
        const char *related;
        const char *expr;
        std::vector<std::string> params;
        int ok;
    } cases[] = {
        {"two parameters", "Topic", "x > %0 AND y < %1", {"10", "'a b'"}, 1},
        {"empty expression, no parameters", "Topic", "", {}, 1},
        {"empty related topic", "", "x > 1", {}, 0},
    };
    // The writer accepts all three records, including the one with the empty related topic. It is
    // the reader that refuses that one, while an empty expression is fine for both.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        OwnedFilter src("MyCft", c.related, "DDSSQL", c.expr, c.params);
        const int32_t maxLength = 256;
        TestStream out(1024, 0);
        ASSERT_TRUE(DISCBuiltin_serializeContentFilterProperty(const_cast<int32_t *>(&maxLength),
                                                               &src.p, &out.s));
        Bytes bytes(0);
        bytes.v.assign(out.buffer.begin(), out.buffer.begin() + out.offset());
        DiscMasks masks;
        LogCapture log;
        TestPool pool(128, 1);
        TestStream in(bytes, 0);
        // Left uninitialized on purpose of the check: the reader has to set the fields itself,
        // also when it refuses, as the checks for null and 0 below need.
        PRESContentFilterProperty got;
        EXPECT_EQ(DISCBuiltin_deserializeContentFilterProperty(pool.pool, &got, &in.s), c.ok);
        if (c.ok) {
            EXPECT_EQ(pool.inUse(), 1);
            EXPECT_EQ(DISCBuiltin_compareContentFilterProperty(&got, &src.p), 0);
            EXPECT_EQ(got.maximum, 128u);
            EXPECT_EQ(got.totalLength, src.p.totalLength);
            /* Copied into a record of its own. */
            std::vector<char> space(got.totalLength, '#');
            PRESContentFilterProperty copy = {};
            // The destination's capacity goes in maximum and its buffer in contentFilterTopicName,
            // both set before the copy. One octet less than the used length has to be refused, and
            // exactly that length accepted.
            copy.maximum = got.totalLength - 1;
            copy.contentFilterTopicName = space.data();
            EXPECT_FALSE(DISCBuiltin_copyContentFilterProperty(&copy, &got)) << "one short";
            EXPECT_EQ(space[0], '#');
            copy.maximum = got.totalLength;
            ASSERT_TRUE(DISCBuiltin_copyContentFilterProperty(&copy, &got));
            EXPECT_EQ(copy.parameterCount, static_cast<int32_t>(c.params.size()));
            EXPECT_EQ(DISCBuiltin_compareContentFilterProperty(&copy, &src.p), 0);
            // The topic name is the first string in the buffer, so its pointer is also the
            // buffer's own address and is what goes back to the pool.
            REDAFastBufferPool_returnBuffer(pool.pool, got.contentFilterTopicName);
        } else {
            // A refused filter returns its buffer itself and clears the record, unlike the
            // partition and user data readers, which leave theirs with the caller. Returning one
            // here as well would give it back twice.
            EXPECT_EQ(pool.inUse(), 0) << "buffer back";
            EXPECT_EQ(got.contentFilterTopicName, nullptr);
            EXPECT_EQ(got.maximum + got.totalLength, 0u);
            EXPECT_TRUE(log.contains("DISCBuiltin_deserializeContentFilterProperty:content "
                                     "filter de-serialization error"));
        }
    }
}

/* A record without a filter (no content-filtered topic name, or used
 * length 0) copies as one without a filter whatever the destination held:
 * copy then compare gives 0, the used length is 0 (nothing announced) and a
 * destination buffer stays named so it can be given back. */
TEST(DiscBuiltinContentFilter, NoFilterCopiesAsNoFilter)
{
    char held[8] = "";
    const PRESContentFilterProperty cleared = {};
    // The other form of a record without a filter: it still names a buffer, but the name in it is
    // empty and the used length is 0. A copy from a cleared record leaves this form behind.
    PRESContentFilterProperty emptyName = {};
    emptyName.maximum = sizeof held;
    emptyName.contentFilterTopicName = held;
    const struct {
        const char *what;
        const PRESContentFilterProperty *source;
        bool destinationBuffer;
    } cases[] = {
        {"cleared record into a filter buffer", &cleared, true},
        {"cleared record into a record without a buffer", &cleared, false},
        {"a copy's empty name into a filter buffer", &emptyName, true},
        {"a copy's empty name into a record without a buffer", &emptyName, false},
    };
    OwnedFilter filter("MyCft", "Topic", "DDSSQL", "x > %0", {"10"});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char> space(64, '#');
        PRESContentFilterProperty copy = {};
        // A real filter is copied in first, 29 octets into 64, so that any name, parameter or
        // length the second copy failed to clear would still be there to find.
        if (c.destinationBuffer) {
            copy.maximum = static_cast<uint32_t>(space.size());
            copy.contentFilterTopicName = space.data();
            ASSERT_TRUE(DISCBuiltin_copyContentFilterProperty(&copy, &filter.p));
        }
        ASSERT_TRUE(DISCBuiltin_copyContentFilterProperty(&copy, c.source));
        // Compared both ways round, because one side may hold a null name and the other an empty
        // one, and neither order may treat the two as different.
        EXPECT_EQ(DISCBuiltin_compareContentFilterProperty(&copy, c.source), 0);
        EXPECT_EQ(DISCBuiltin_compareContentFilterProperty(c.source, &copy), 0);
        EXPECT_NE(DISCBuiltin_compareContentFilterProperty(&copy, &filter.p), 0);
        EXPECT_EQ(copy.totalLength, 0u);
        EXPECT_EQ(copy.parameterCount, 0);
        EXPECT_EQ(copy.parameters, nullptr);
        // The pointer survives although there is no filter, since it is the only trace of the
        // buffer in the record. Where there was no buffer it stays null.
        EXPECT_EQ(copy.contentFilterTopicName, c.destinationBuffer ? space.data() : nullptr);
    }
}

/* The print shows a record without a filter as one: its used length and
 * capacity, no name, whether it never held a filter or a copy left its
 * buffer named by an empty name; a filter shows its names. */
TEST(DiscBuiltinContentFilter, NoFilterPrintsNoNames)
{
    OwnedFilter filter("MyCft", "Topic", "DDSSQL", "x > %0", {"10"});
    std::vector<char> space(64, '#');
    PRESContentFilterProperty copied = {};
    copied.maximum = static_cast<uint32_t>(space.size());
    copied.contentFilterTopicName = space.data();
    // Copying a filter and then a cleared record over it produces the form with an empty name in a
    // kept buffer, made by the copy function itself rather than set up by hand.
    ASSERT_TRUE(DISCBuiltin_copyContentFilterProperty(&copied, &filter.p));
    const PRESContentFilterProperty cleared = {};
    ASSERT_TRUE(DISCBuiltin_copyContentFilterProperty(&copied, &cleared));
    // Each call has a capture of its own, so the text returned holds the lines of that one print
    // and the absence of a name can be trusted.
    const auto printed = [](const PRESContentFilterProperty *p) {
        LogCapture log;
        DISCBuiltin_printContentFilterProperty(p, "cft", 0);
        std::string text;
        for (const std::string &l : log.debugLines()) text += l;
        return text;
    };
    const std::string withFilter = printed(&filter.p);
    // This also guards the checks below: if the label were spelled differently in the print,
    // looking for its absence would pass for the wrong reason.
    EXPECT_NE(withFilter.find("contentFilterName: \"MyCft\""), std::string::npos) << withFilter;
    for (const PRESContentFilterProperty *p :
         {&cleared, static_cast<const PRESContentFilterProperty *>(&copied)}) {
        const std::string text = printed(p);
        EXPECT_NE(text.find("length: 0"), std::string::npos) << text;
        EXPECT_EQ(text.find("contentFilterName"), std::string::npos) << text;
    }
}

TEST(DiscBuiltinContentFilter, BudgetAndBufferBoundTheStrings)
{
    // The strings take 2 + 2 + 2 + 41 + 2 = 49 octets with their zeros. The long expression is
    // what outgrows a small budget.
    OwnedFilter src("c", "r", "k", std::string(40, 'e').c_str(), {"p"});
    DiscMasks masks;
    {
        /* 4 + 2 pad 2, three times: 24; the expression needs 4 + 41. */
        const int32_t maxLength = 0;
        LogCapture log;
        TestStream out(1024, 1);
        EXPECT_FALSE(DISCBuiltin_serializeContentFilterProperty(
            const_cast<int32_t *>(&maxLength), &src.p, &out.s));
        EXPECT_TRUE(log.contains("content filter serialization error"));
    }
    // The same record passes once the budget is 20, so the refusal above came from the budget and
    // not from the 1024-octet stream.
    const int32_t maxLength = 20;
    TestStream out(1024, 1);
    ASSERT_TRUE(DISCBuiltin_serializeContentFilterProperty(const_cast<int32_t *>(&maxLength),
                                                           &src.p, &out.s));
    // The bound is 84 octets. The 67 is also what the size function adds to its budget in the last
    // check of this test, 167 for a budget of 100.
    EXPECT_LE(out.offset(), 67 + 20 - 3);
    Bytes bytes(1);
    bytes.v.assign(out.buffer.begin(), out.buffer.begin() + out.offset());
    /* A buffer one octet short of the strings refuses; exactly enough accepts. */
    for (int size : {static_cast<int>(src.p.totalLength) - 1, static_cast<int>(src.p.totalLength)}) {
        LogCapture log;
        // The pool is made directly, with an alignment of 1, so that sizes 48 and 49 stay as they
        // are. Rounding 48 up would hide the one missing octet.
        REDAFastBufferPoolProperty prop = {{1, 1, 0}, 0, 0, 0};
        REDAFastBufferPool *pool = REDAFastBufferPool_new(size, 1, &prop);
        TestStream in(bytes, 1);
        PRESContentFilterProperty got;
        const int ok = DISCBuiltin_deserializeContentFilterProperty(pool, &got, &in.s);
        EXPECT_EQ(ok, size == static_cast<int>(src.p.totalLength)) << size;
        // After a refusal there is nothing to return, because the reader has already given the
        // buffer back.
        if (ok) REDAFastBufferPool_returnBuffer(pool, got.contentFilterTopicName);
        REDAFastBufferPool_delete(pool);
    }
    LogCapture log;
    TestStream in(bytes, 1);
    PRESContentFilterProperty got;
    EXPECT_FALSE(DISCBuiltin_deserializeContentFilterProperty(nullptr, &got, &in.s));
    EXPECT_EQ(DISCBuiltin_getContentFilterPropertyMaxSizeSerialized(3, 100), 167u);
}

/* ------------------------------------------------------------------------
 * Locator filter */

/* The wire form of one filter with count locators and an expression. */
Bytes &filterBytes(Bytes &b, int count, const std::string &expression)
{
    // The name or expression before this filter may end off a boundary, and the count has to start
    // on one. The padding goes in here, so the last expression of a list is not followed by any.
    padTo(b, 4).u32(static_cast<uint32_t>(count));
    for (int i = 0; i < count; ++i) {
        b.u32(1);
        // The address starts with the locator's index and the port is 7400 plus it, so a test can
        // tell which locator landed in which place. Each one takes 4 + 16 + 4 = 24 octets.
        for (int k = 0; k < 16; ++k) b.u8(static_cast<uint32_t>(i + k));
        b.u32(7400 + static_cast<uint32_t>(i));
    }
    b.u32(static_cast<uint32_t>(expression.size() + 1)).raw(expression).u8(0);
    return b;
}

// The layout a locator filter needs in its single buffer: n records, 256 octets for the filter
// name, and the room given for all expressions together, their zeros included.
int locatorPoolSize(int n, int expressions)
{
    return static_cast<int>(n * sizeof(PRESLocatorFilterChannel) + 256 + expressions);
}

TEST(DiscBuiltinLocatorFilter, TwentyLocatorsKeepSixteenAndOneWarning)
{
    for (int le = 0; le <= 1; ++le) {
        Bytes b(le);
        b.u32(2).u32(5).raw(std::string("name", 4)).u8(0);
        filterBytes(b, 20, "a = 1");
        filterBytes(b, 2, "b = 2");
        DiscMasks masks;
        LogCapture log;
        // The 64 octets for expressions are shared by two filters, 32 each, and "a = 1" needs 6
        // with its zero.
        TestPool pool(locatorPoolSize(2, 64), 1);
        TestStream in(b, le);
        PRESLocatorFilterQosProperty got;
        ASSERT_TRUE(DISCBuiltin_deserializeLocatorFilterQosProperty(pool.pool, &got, &in.s));
        // Every octet is consumed although four locators are not kept. The reader has to step over
        // those, or it would take the 17th locator for the length of the expression.
        EXPECT_EQ(in.offset(), b.size());
        ASSERT_EQ(got.length, 2u);
        EXPECT_STREQ(got.filterName, "name");
        EXPECT_EQ(got.channels[0].locators.count, 16);
        EXPECT_EQ(got.channels[0].locators.locators[15].port, 7415u);
        EXPECT_EQ(got.channels[0].locators.locators[15].address[0], 15);
        EXPECT_STREQ(reinterpret_cast<char *>(got.channels[0].filterExpression.octets), "a = 1");
        EXPECT_EQ(got.channels[0].filterExpression.length, 6u);
        EXPECT_STREQ(reinterpret_cast<char *>(got.channels[1].filterExpression.octets), "b = 2");
        // The used size is the two records, the whole name area and 6 + 6 octets of expressions,
        // not the full buffer.
        EXPECT_EQ(got.expressionUsed, 2 * sizeof(PRESLocatorFilterChannel) + 256 + 12);
        // Counted line by line, as merely finding the text would not notice a repeat for each
        // extra locator or for the second filter, which has just two.
        int warnings = 0;
        for (const std::string &line : log.lines()) {
            if (line.find("Found 20 locator filter qos locators. This number exceeds the maximum "
                          "number of locators per list allowed in this version of the library "
                          "(16).") != std::string::npos) {
                ++warnings;
            }
        }
        EXPECT_EQ(warnings, 1) << log.text();
        /* Written again: the 16 kept locators. */
        TestStream out(8192, le);
        ASSERT_TRUE(DISCBuiltin_serializeLocatorFilterQosProperty(nullptr, &got, &out.s));
        // Four locators of 24 octets are missing. That is a multiple of 4, so the padding after
        // them does not change.
        EXPECT_EQ(out.offset(), b.size() - 4 * 24);
        REDAFastBufferPool_returnBuffer(pool.pool, got.expressionSpace);
    }
}

/* A buffer sized as the publication plug-in sizes it, for n filters whose
 * expressions have up to largest characters (n records, n expressions with
 * their NULs, the name area), holds n filters of expressions of that
 * length; one character more does not fit. Where the pool rounds the size
 * up (a record size that is not a multiple of 8, as on 32-bit hosts), the
 * largest length is the one the rounded buffer is sized for. */
TEST(DiscBuiltinLocatorFilter, ExpressionsOfTheLargestLengthFitTheirBuffer)
{
    const struct {
        int n;
        int largest;
    } cases[] = {{1, 7}, {4, 7}, {1, 255}, {8, 255}, {32, 255}};
    const int record = static_cast<int>(sizeof(PRESLocatorFilterChannel));
    for (const auto &c : cases) {
        TestPool pool(c.n * (c.largest + record + 1) + 256, 1);
        const int size = pool.bufferSize();
        // Works back from the real buffer size to the longest expression each filter can hold. The
        // division drops any remainder too small to give every filter one more character.
        const int largest = (size - 256) / c.n - record - 1;
        ASSERT_GE(largest, c.largest);
        for (int extra = 0; extra <= 1; ++extra) {
            SCOPED_TRACE(std::to_string(c.n) + " filters of " + std::to_string(largest) +
                         " characters, " + std::to_string(extra) + " more");
            const std::string expression(static_cast<size_t>(largest + extra), 'x');
            Bytes b(1);
            b.u32(static_cast<uint32_t>(c.n)).u32(2).raw("n").u8(0);
            // With one locator each, the locator limit plays no part, and the expressions alone
            // decide whether the list fits.
            for (int i = 0; i < c.n; ++i) filterBytes(b, 1, expression);
            TestStream in(b, 1);
            PRESLocatorFilterQosProperty got;
            EXPECT_EQ(DISCBuiltin_deserializeLocatorFilterQosProperty(pool.pool, &got, &in.s),
                      extra == 0 ? 1 : 0);
            if (extra == 0) {
                ASSERT_EQ(got.length, static_cast<uint32_t>(c.n));
                for (int i = 0; i < c.n; ++i) {
                    EXPECT_STREQ(reinterpret_cast<char *>(got.channels[i].filterExpression.octets),
                                 expression.c_str());
                }
                EXPECT_EQ(got.expressionUsed,
                          static_cast<uint32_t>(c.n * (record + largest + 1) + 256));
            } else {
                // Nothing is kept of a refused list, not even filters that fitted before the one
                // that did not.
                EXPECT_EQ(got.length, 0u);
            }
            // A refused read may or may not leave a buffer named in the record. What is named is
            // returned, and the count below then proves that none was lost either way.
            if (got.expressionSpace != nullptr) {
                REDAFastBufferPool_returnBuffer(pool.pool, got.expressionSpace);
            }
            EXPECT_EQ(pool.inUse(), 0);
        }
    }
}

TEST(DiscBuiltinLocatorFilter, CountsTheValueOrBufferCannotHoldAreRefused)
{
    Bytes one(1);
    one.u32(1).u32(2).raw("n").u8(0);
    filterBytes(one, 1, "x");
    Bytes longer(1);
    longer.u32(1).u32(2).raw("n").u8(0);
    filterBytes(longer, 1, "0123456789");
    // The pool is aligned as the records need and no more, so it rounds sizes up by less than
    // this. A larger rounding could make the buffers meant to be too small big enough.
    constexpr int align = alignof(PRESLocatorFilterChannel);
    // A count with its top bit set reads as negative and is taken as no filters. 0x10000000
    // filters, each with room for 16 locators, come to at least 2^32 octets, which a 32-bit size
    // cannot hold. The huge locator count has no locators behind it, so the read must fail at the
    // end of the input.
    const struct {
        const char *what;
        Bytes bytes;
        int poolSize;
        int ok;
        uint32_t length;
    } cases[] = {
        {"one filter", one, locatorPoolSize(1, 3), 1, 1},
        {"buffer one octet short of the layout", one, locatorPoolSize(1, 0), 0, 0},
        /* The buffer rounds up to its alignment: the share stays below 11. */
        {"expression longer than its share", longer, locatorPoolSize(1, 2), 0, 0},
        {"no filters", Bytes(1).u32(0), 64, 1, 0},
        {"negative count", Bytes(1).u32(0x80000000u), 64, 1, 0},
        {"a count the value cannot hold", Bytes(1).u32(0x10000000u).u32(2).raw("n").u8(0), 1 << 16,
         0, 0},
        {"huge locator count, cut short", Bytes(1).u32(1).u32(1).u8(0).zeros(3).u32(0x7FFFFFFFu),
         locatorPoolSize(1, 8), 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        TestPool pool(c.poolSize, 1, align);
        ASSERT_LT(pool.bufferSize(), c.poolSize + align);
        TestStream in(c.bytes, 1);
        PRESLocatorFilterQosProperty got;
        EXPECT_EQ(DISCBuiltin_deserializeLocatorFilterQosProperty(pool.pool, &got, &in.s), c.ok);
        EXPECT_EQ(got.length, c.length);
        if (got.expressionSpace != nullptr) {
            REDAFastBufferPool_returnBuffer(pool.pool, got.expressionSpace);
        }
        EXPECT_EQ(pool.inUse(), 0);
    }
    /* The count, the name once, then each filter's share. */
    EXPECT_EQ(DISCBuiltin_getLocatorFilterQosPropertyMaxSizeSerialized(2, 2, 12),
              2u + 4 + 260 + 1000);
    // With no filters the name is left out too: three octets of padding from offset 1 and the
    // 4-octet count are all that remain. In the check above, offset 2 needs just two octets of
    // padding.
    EXPECT_EQ(DISCBuiltin_getLocatorFilterQosPropertyMaxSizeSerialized(1, 0, 12), 3u + 4);
}

}  // namespace
