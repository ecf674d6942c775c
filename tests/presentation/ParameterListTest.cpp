/* Parameter lists: golden octets of the writers in both byte orders, the
 * reader's id table and skipping, and the bounds the reader keeps. */
#include "presentation/ParameterList.h"

#include "support/Hex.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using jixtest::hex;

/* A stream over a buffer of its own, in one byte order. */
struct Stream {
    explicit Stream(bool bigEndian, int size = 256) : bytes(size, '\x77')
    {
        JIXCdrStream_init(&s);
        JIXCdrStream_attachBuffer(&s, bytes.data(), size);
        s.endian = bigEndian ? JIX_CDR_BIG_ENDIAN : JIX_CDR_LITTLE_ENDIAN;
        s.swapBytes = bigEndian ? 1 : 0;
    }
    /* The octets written so far, as hex. */
    std::string written() const { return hex(bytes.data(), s.position - s.buffer); }
    int32_t offset() const { return JIXCdrStream_getCurrentPositionOffset(&s); }
    std::vector<char> bytes;
    JIXCdrStream s;
};

int serializeWord(void *, const void *value, JIXCdrStream *stream, int, uint16_t, int, void *)
{
    return JIXCdrStream_serializeUnsignedLong(stream, static_cast<const uint32_t *>(value));
}

int serializeLongLongAligned(void *, const void *value, JIXCdrStream *stream, int, uint16_t,
                             int, void *)
{
    const uint8_t one = 1;
    return JIXCdrStream_serializeOctet(stream, &one) &&
           JIXCdrStream_serializeUnsignedLongLong(stream, static_cast<const uint64_t *>(value));
}

int failingSerialize(void *, const void *, JIXCdrStream *stream, int, uint16_t, int, void *)
{
    const uint32_t v = 9;
    JIXCdrStream_serializeUnsignedLong(stream, &v);
    return 0;
}

TEST(ParameterListWriteTest, GoldenOctetsInBothByteOrders)
{
    const uint32_t word = 0x01020304;
    const uint64_t longWord = 0x1112131415161718ull;
    const struct {
        const char *name;
        std::string little;
        std::string big;
    } golden[] = {
        {"uint32 takes 8 octets", "0500040004030201", "0005000401020304"},
        {"\"ab\" has length 8", "050008000300000061620000", "000500080000000361620000"},
        {"8-octet value unpadded after the header", "05000800" "1817161514131211",
         "00050008" "1112131415161718"},
        {"one octet padded to 4", "0500040041000000", "0005000441000000"},
        {"extended header", "013f0800452301000400000004030201",
         "3f010008000123450000000401020304"},
        {"record aligns from the value", "0500100001000000000000001817161514131211",
         "0005001001000000000000001112131415161718"},
    };
    for (int big = 0; big <= 1; ++big) {
        for (int c = 0; c < 6; ++c) {
            Stream st(big != 0);
            st.s.zeroPadding = 1; /* the padding inside a value, too */
            int ok = 0;
            const char octet = 'A';
            switch (c) {
            case 0:
                ok = PRESTypePlugin_serializePrimitiveParameter(&st.s, &word,
                                                                JIX_CDR_PRIMITIVE_UNSIGNED_LONG, 5);
                break;
            case 1:
                ok = PRESTypePlugin_serializeStringParameter(&st.s, "ab", 256, 5);
                break;
            case 2:
                ok = PRESTypePlugin_serializePrimitiveParameter(
                    &st.s, &longWord, JIX_CDR_PRIMITIVE_UNSIGNED_LONG_LONG, 5);
                break;
            case 3:
                ok = PRESTypePlugin_serializePrimitiveParameter(&st.s, &octet,
                                                                JIX_CDR_PRIMITIVE_CHAR, 5);
                break;
            case 4:
                ok = PRESTypePlugin_serializeNonPrimitiveParameterExtended(
                    &st.s, &word, serializeWord, 0x12345, 0, 0, 1, nullptr, nullptr);
                break;
            default:
                ok = PRESTypePlugin_serializeNonPrimitiveParameter(
                    &st.s, &longWord, serializeLongLongAligned, 5, 0, 0, 1, nullptr, nullptr);
                break;
            }
            ASSERT_TRUE(ok) << golden[c].name;
            const std::string expected = big ? golden[c].big : golden[c].little;
            EXPECT_EQ(st.written(), expected) << golden[c].name << (big ? " (BE)" : " (LE)");
        }
        Stream end(big != 0);
        ASSERT_TRUE(PRESTypePlugin_serializeParameterSequenceEnd(&end.s));
        EXPECT_EQ(end.written(), big ? "00010000" : "01000000") << "sentinel";
    }
}

TEST(ParameterListWriteTest, ArraysSequencesAndStringLists)
{
    Stream st(false);
    st.s.zeroPadding = 1;
    const uint16_t shorts[3] = {1, 2, 3};
    ASSERT_TRUE(PRESTypePlugin_serializePrimitiveArrayParameter(
        &st.s, shorts, 3, JIX_CDR_PRIMITIVE_UNSIGNED_SHORT, 0x10));
    const uint64_t longs[1] = {0x0102030405060708ull};
    ASSERT_TRUE(PRESTypePlugin_serializePrimitiveSequenceParameter(
        &st.s, longs, 1, 4, JIX_CDR_PRIMITIVE_UNSIGNED_LONG_LONG, 0x11));
    const uint32_t wide[2] = {'h', 'i'};
    ASSERT_TRUE(PRESTypePlugin_serializeWstringParameter(&st.s, wide, 2, 8, 0x12));
    const char *strings[2] = {"a", "bc"};
    ASSERT_TRUE(PRESTypePlugin_serializeStringSequenceParameter(&st.s, strings, 2, 4, 8, 0x13));
    const uint32_t words[2] = {7, 8};
    ASSERT_TRUE(PRESTypePlugin_serializeNonPrimitiveArrayParameter(
        &st.s, words, 2, sizeof(uint32_t), serializeWord, 0x14, 0, 0, 1, nullptr, nullptr));
    ASSERT_TRUE(PRESTypePlugin_serializeNonPrimitiveSequenceParameter(
        &st.s, words, 2, 2, sizeof(uint32_t), serializeWord, 0x15, 0, 0, 1, nullptr, nullptr));
    EXPECT_EQ(st.written(),
              "1000080001000200030000" "00"                     /* 3 shorts + 2 pad */
              "110010000100000000000000" "0807060504030201"    /* length, pad, value */
              "12000c00020000006800000069000000"                 /* 2 wide characters */
              "130014000200000002000000610000000300000062630000" /* two strings */
              "140008000700000008000000"
              "15000c00020000000700000008000000");
}

TEST(ParameterListWriteTest, FailuresLeaveThePositionAtTheParameterStart)
{
    const uint32_t word = 5;
    const char octet = 'x';
    /* A parameter in a buffer with room for all of it but one step. */
    const struct {
        const char *name;
        int room;
        int kind;
        const void *value;
    } cases[] = {{"length field cut", 3, JIX_CDR_PRIMITIVE_UNSIGNED_LONG, &word},
                 {"value cut", 7, JIX_CDR_PRIMITIVE_UNSIGNED_LONG, &word},
                 {"padding cut", 7, JIX_CDR_PRIMITIVE_CHAR, &octet}};
    for (const auto &c : cases) {
        Stream st(false, 12);
        st.s.bufferLength = c.room;
        EXPECT_FALSE(PRESTypePlugin_serializePrimitiveParameter(&st.s, c.value, c.kind, 2))
            << c.name;
        EXPECT_EQ(st.offset(), 0) << c.name;
    }

    /* A serializer that fails after writing. */
    Stream st(false);
    ASSERT_TRUE(PRESTypePlugin_serializePrimitiveParameter(&st.s, &word,
                                                           JIX_CDR_PRIMITIVE_UNSIGNED_LONG, 1));
    EXPECT_FALSE(PRESTypePlugin_serializeNonPrimitiveParameter(&st.s, &word, failingSerialize, 2,
                                                               0, 0, 1, nullptr, nullptr));
    EXPECT_EQ(st.offset(), 8);
    EXPECT_FALSE(PRESTypePlugin_serializeStringParameter(&st.s, nullptr, 8, 3)) << "NULL string";
    EXPECT_FALSE(PRESTypePlugin_serializeStringParameter(&st.s, "toolong", 4, 3)) << "maximum";
    EXPECT_EQ(st.offset(), 8);

    /* A list whose parameters function fails has no sentinel. */
    Stream list(false);
    EXPECT_FALSE(PRESTypePlugin_serializeParameterSequence(
        &list.s, &word,
        [](void *, const void *sample, JIXCdrStream *stream, int, uint16_t, int, void *) {
            PRESTypePlugin_serializePrimitiveParameter(stream, sample,
                                                       JIX_CDR_PRIMITIVE_UNSIGNED_LONG, 0x30);
            return 0;
        },
        0, 0, 1, nullptr, nullptr));
    EXPECT_EQ(list.written(), "3000040005000000") << "the parameter, and no sentinel after it";
    Stream whole(true);
    EXPECT_TRUE(PRESTypePlugin_serializeParameterSequence(
        &whole.s, &word,
        [](void *, const void *sample, JIXCdrStream *stream, int, uint16_t, int, void *) {
            return PRESTypePlugin_serializePrimitiveParameter(stream, sample,
                                                              JIX_CDR_PRIMITIVE_UNSIGNED_LONG, 0x30);
        },
        0, 0, 1, nullptr, nullptr));
    EXPECT_EQ(whole.written(), "003000040000000500010000");

    /* No room for the sentinel: nothing of it stays. */
    Stream tight(false, 6);
    tight.s.position += 4;
    EXPECT_FALSE(PRESTypePlugin_serializeParameterSequenceEnd(&tight.s));
    EXPECT_EQ(tight.offset(), 4);
}

/* The string writer's octets built field by field, from a 4-aligned
 * position: id, length, uint32 count, characters with their zero, zero
 * padding to 4. */
std::string expectedString(bool big, uint16_t id, const std::string &text)
{
    const uint32_t count = static_cast<uint32_t>(text.size() + 1);
    const uint32_t padded = (count + 3) & ~3u;
    std::vector<char> out;
    auto put = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) {
            const int shift = big ? 8 * (n - 1 - i) : 8 * i;
            out.push_back(static_cast<char>((v >> shift) & 0xFF));
        }
    };
    put(id, 2);
    put(4 + padded, 2);
    put(count, 4);
    for (char c : text) out.push_back(c);
    for (uint32_t i = text.size(); i < padded; ++i) out.push_back(0);
    return hex(out.data(), static_cast<int>(out.size()));
}

TEST(ParameterListWriteTest, StringsOfEveryShortLengthAndRoom)
{
    for (bool big : {false, true}) {
        for (int n = 0; n <= 20; ++n) {
            const std::string text(static_cast<size_t>(n), 'a');
            std::string varied = text;
            for (int i = 0; i < n; ++i) varied[static_cast<size_t>(i)] = static_cast<char>('a' + i);
            const int need = 8 + ((n + 1 + 3) & ~3);
            /* Exactly enough room, then one octet short. */
            Stream st(big, need);
            ASSERT_TRUE(PRESTypePlugin_serializeStringParameter(&st.s, varied.c_str(), 256, 0x45))
                << n;
            EXPECT_EQ(st.written(), expectedString(big, 0x45, varied)) << n << (big ? " BE" : " LE");
            Stream cut(big, need - 1);
            EXPECT_FALSE(PRESTypePlugin_serializeStringParameter(&cut.s, varied.c_str(), 256, 0x45))
                << n;
            EXPECT_EQ(cut.offset(), 0) << n;
            /* A maximum of exactly the length with its zero, then one less. */
            Stream max(big);
            EXPECT_TRUE(PRESTypePlugin_serializeStringParameter(
                &max.s, varied.c_str(), static_cast<uint32_t>(n + 1), 0x45));
            EXPECT_FALSE(PRESTypePlugin_serializeStringParameter(
                &max.s, varied.c_str(), static_cast<uint32_t>(n), 0x45));
            EXPECT_EQ(max.offset(), need) << n;
            /* From a position that is 2 but not 4 aligned: the general path;
             * the count follows the header unpadded (the value aligns from
             * its own first octet), the padding counts from the origin. */
            Stream two(big);
            two.s.position += 2;
            ASSERT_TRUE(PRESTypePlugin_serializeStringParameter(&two.s, varied.c_str(), 256, 0x45));
            EXPECT_EQ(two.offset(), (2 + 8 + n + 1 + 3) & ~3) << n;
        }
    }
}

TEST(ParameterListWriteTest, PrimitivesAndSentinelAtEveryRoom)
{
    const uint8_t octet = 0xAB;
    const uint16_t shortWord = 0x0102;
    const uint64_t longWord = 0x1112131415161718ull;
    const struct {
        int kind;
        const void *value;
        std::string little;
    } cases[] = {{JIX_CDR_PRIMITIVE_OCTET, &octet, "07000400ab000000"},
                 {JIX_CDR_PRIMITIVE_UNSIGNED_SHORT, &shortWord, "0700040002010000"},
                 {JIX_CDR_PRIMITIVE_UNSIGNED_LONG_LONG, &longWord, "070008001817161514131211"}};
    for (const auto &c : cases) {
        const int need = static_cast<int>(c.little.size() / 2);
        for (int room = need - 4; room <= need; ++room) {
            Stream st(false, need);
            st.s.bufferLength = room;
            std::memset(st.bytes.data(), 0x77, st.bytes.size());
            const int ok = PRESTypePlugin_serializePrimitiveParameter(&st.s, c.value, c.kind, 7);
            EXPECT_EQ(ok, room == need ? 1 : 0) << c.kind << " room " << room;
            EXPECT_EQ(st.written(), room == need ? c.little : "") << c.kind;
        }
    }
    /* The sentinel from a 4-aligned and from a 2-aligned position, and
     * without room at each. */
    for (bool big : {false, true}) {
        for (int start : {0, 2}) {
            Stream st(big, start + 4);
            st.s.position += start;
            EXPECT_TRUE(PRESTypePlugin_serializeParameterSequenceEnd(&st.s));
            EXPECT_EQ(st.written().substr(static_cast<size_t>(2 * start)),
                      big ? "00010000" : "01000000");
            Stream tight(big, start + 3);
            tight.s.position += start;
            EXPECT_FALSE(PRESTypePlugin_serializeParameterSequenceEnd(&tight.s));
            EXPECT_EQ(tight.offset(), start);
        }
    }
}

/* A run of parameters through one cursor writes what the one-parameter
 * functions write, each on the stream as the previous one left it: the
 * same octets, results and positions, from a 4-aligned and a 2-aligned
 * start (the first parameter then takes the general path and leaves the
 * cursor aligned), in both byte orders, at every buffer length up to the
 * whole run (the run stops at its first failure, as a writer does). A
 * general writer in the middle of the run goes through
 * PRESParameterListWriter_write, and the cursor goes on from where it
 * left the stream. */
TEST(ParameterListWriteTest, ACursorRunWritesWhatSingleParametersWrite)
{
    const uint8_t octet = 0xAB;
    const uint16_t shortWord = 0x0102;
    const uint32_t word = 0x01020304;
    const uint64_t longWord = 0x1112131415161718ull;
    const uint8_t sequence[3] = {7, 8, 9};
    const std::string longName(40, 'n');
    /* kind >= 0: a primitive; -1: a string; -2: a general parameter writer;
     * -3: a lone octet through the stream, which leaves the position
     * unaligned, so the next parameter must take the general path. */
    const struct {
        int kind;
        const void *value;
    } steps[] = {{JIX_CDR_PRIMITIVE_UNSIGNED_LONG, &word},
                 {-1, "ab"},
                 {JIX_CDR_PRIMITIVE_OCTET, &octet},
                 {-2, sequence},
                 {JIX_CDR_PRIMITIVE_UNSIGNED_LONG_LONG, &longWord},
                 {-1, "topic_name_a"},
                 {-1, longName.c_str()},
                 {-3, &octet},
                 {JIX_CDR_PRIMITIVE_UNSIGNED_SHORT, &shortWord},
                 {-1, ""}};
    auto single = [&](JIXCdrStream *s, int step, uint16_t id) {
        const auto &st = steps[step];
        if (st.kind == -1) {
            return PRESTypePlugin_serializeStringParameter(s, static_cast<const char *>(st.value),
                                                           256, id);
        }
        if (st.kind == -3) return JIXCdrStream_serializeOctet(s, static_cast<const uint8_t *>(st.value));
        if (st.kind == -2) {
            return PRESTypePlugin_serializePrimitiveSequenceParameter(s, st.value, 3, 3,
                                                                      JIX_CDR_PRIMITIVE_OCTET, id);
        }
        return PRESTypePlugin_serializePrimitiveParameter(s, st.value, st.kind, id);
    };
    const int count = static_cast<int>(sizeof steps / sizeof steps[0]);
    for (bool big : {false, true}) {
        for (int start : {0, 2}) {
            /* The whole run's length. */
            Stream whole(big, 512);
            whole.s.position += start;
            for (int i = 0; i < count; ++i) ASSERT_TRUE(single(&whole.s, i, static_cast<uint16_t>(0x10 + i)));
            const int full = whole.offset();
            for (int length = start; length <= full; ++length) {
                Stream ours(big, length);
                Stream theirs(big, length);
                ours.s.position += start;
                theirs.s.position += start;
                PRESParameterListWriter w;
                PRESParameterListWriter_init(&w, &ours.s);
                int ourResult = 1;
                int theirResult = 1;
                for (int i = 0; i < count && ourResult && theirResult; ++i) {
                    const uint16_t id = static_cast<uint16_t>(0x10 + i);
                    const auto &st = steps[i];
                    if (st.kind == -1) {
                        ourResult = PRESParameterListWriter_string(
                            &w, static_cast<const char *>(st.value), 256, id);
                    } else if (st.kind < -1) {
                        ourResult = PRESParameterListWriter_write(&w, [&](JIXCdrStream *s) {
                            return single(s, i, id);
                        });
                    } else {
                        ourResult = PRESParameterListWriter_primitive(&w, st.value, st.kind, id);
                    }
                    theirResult = single(&theirs.s, i, id);
                    ASSERT_EQ(ourResult, theirResult) << "step " << i << " length " << length;
                    ASSERT_EQ(w.position - ours.s.buffer, theirs.offset()) << "step " << i << " length " << length;
                }
                PRESParameterListWriter_finish(&w);
                EXPECT_EQ(ours.offset(), theirs.offset()) << length;
                EXPECT_EQ(ours.bytes, theirs.bytes) << length << (big ? " BE" : " LE");
                EXPECT_EQ(ourResult, length == full ? 1 : 0) << length;
            }
        }
    }
}

TEST(ParameterListWriteTest, ShortHeaderRefusesValuesOf65536OctetsExtendedCarriesThem)
{
    std::vector<uint8_t> big(65536, 0xAB);
    Stream st(false, 70000);
    EXPECT_FALSE(PRESTypePlugin_serializePrimitiveArrayParameter(&st.s, big.data(), 65536,
                                                                 JIX_CDR_PRIMITIVE_OCTET, 7));
    EXPECT_EQ(st.offset(), 0) << "no truncated length is left behind";
    EXPECT_TRUE(PRESTypePlugin_serializePrimitiveArrayParameter(&st.s, big.data(), 65532,
                                                                JIX_CDR_PRIMITIVE_OCTET, 7));
    EXPECT_EQ(st.offset(), 65536);
    EXPECT_EQ(hex(st.bytes.data(), 4), "0700fcff");

    struct Blob {
        const uint8_t *octets;
        uint32_t length;
    } blob = {big.data(), 65536};
    Stream ext(false, 70000);
    ASSERT_TRUE(PRESTypePlugin_serializeNonPrimitiveParameterExtended(
        &ext.s, &blob,
        [](void *, const void *value, JIXCdrStream *stream, int, uint16_t, int, void *) {
            const Blob *b = static_cast<const Blob *>(value);
            return JIXCdrStream_serializePrimitiveArray(stream, b->octets, b->length,
                                                        JIX_CDR_PRIMITIVE_OCTET);
        },
        0x80000001u, 0, 0, 1, nullptr, nullptr));
    EXPECT_EQ(hex(ext.bytes.data(), 12), "013f08000100008000000100");
    EXPECT_EQ(ext.offset(), 12 + 65536);
}

TEST(ParameterListWriteTest, HeaderSizeAndLengthPatch)
{
    const uint32_t sizes[][2] = {{0, 4}, {1, 7}, {2, 6}, {3, 5}, {4, 4}, {9, 7}};
    for (const auto &c : sizes) {
        EXPECT_EQ(PRESTypePlugin_getParameterHeaderMaxSizeSerialized(c[0]), c[1]) << c[0];
    }
    Stream st(false);
    st.s.position += 8;
    EXPECT_TRUE(PRESTypePlugin_insertParameterLength(&st.s, 0, 4, 1));
    EXPECT_EQ(st.offset(), 8);
    EXPECT_EQ(hex(st.bytes.data() + 2, 2), "0400");
    EXPECT_FALSE(PRESTypePlugin_insertParameterLength(&st.s, 0, 4, 0));
    EXPECT_EQ(st.offset(), 0) << "a failed parameter goes back to its start";
    st.s.position += 16;
    EXPECT_TRUE(PRESTypePlugin_insertParameterLengthI(&st.s, 0, 0x10000, 1, 1));
    EXPECT_EQ(hex(st.bytes.data() + 8, 4), "00000100");
    EXPECT_FALSE(PRESTypePlugin_insertParameterLengthI(&st.s, 0, 0x10000, 0, 1));
    EXPECT_EQ(st.offset(), 0);
}

/* ------------------------------------------------------------------------
 * Runs */

/* One parameter of a run, stated on the run's writer or written by the
 * one-parameter writer that states the same octets. */
struct RunStep {
    enum Form { kPrimitive, kExtended, kString, kOctets, kSentinel } form;
    int kind;             /* kPrimitive, kExtended */
    const void *value;    /* the primitive, the characters or the octets */
    uint32_t count;       /* kOctets: octets; kString: its maximum */
    uint32_t id;          /* short or extended id */
};

/* Writes value as one primitive of kind, aligned from the value's start:
 * the value of an extended parameter as the run writes it. */
int serializeOnePrimitive(void *kind, const void *value, JIXCdrStream *stream, int, uint16_t,
                          int, void *)
{
    return JIXCdrStream_serializePrimitiveArray(stream, value, 1, *static_cast<int *>(kind));
}

/* The step through the one-parameter writers. */
int writeStep(JIXCdrStream *s, const RunStep &step)
{
    const uint16_t id = static_cast<uint16_t>(step.id);
    switch (step.form) {
    case RunStep::kPrimitive:
        return PRESTypePlugin_serializePrimitiveParameter(s, step.value, step.kind, id);
    case RunStep::kExtended: {
        int kind = step.kind;
        return PRESTypePlugin_serializeNonPrimitiveParameterExtended(
            s, step.value, serializeOnePrimitive, step.id, 0, 0, 1, &kind, nullptr);
    }
    case RunStep::kString:
        return PRESTypePlugin_serializeStringParameter(s, static_cast<const char *>(step.value),
                                                       step.count, id);
    case RunStep::kOctets:
        return PRESTypePlugin_serializePrimitiveArrayParameter(s, step.value, step.count,
                                                               JIX_CDR_PRIMITIVE_OCTET, id);
    case RunStep::kSentinel:
        return PRESTypePlugin_serializeParameterSequenceEnd(s);
    }
    return 0;
}

/* States the step on a run's writer (any of the three). */
template <typename Out>
void stateStep(Out &out, const RunStep &step)
{
    const uint16_t id = static_cast<uint16_t>(step.id);
    switch (step.form) {
    case RunStep::kPrimitive:
        out.primitive(step.value, step.kind, id);
        break;
    case RunStep::kExtended:
        out.extendedPrimitive(step.value, step.kind, step.id);
        break;
    case RunStep::kString: {
        const char *text = static_cast<const char *>(step.value);
        out.string(text, text != nullptr ? std::strlen(text) : 0, step.count, id);
        break;
    }
    case RunStep::kOctets:
        out.octets(step.value, step.count, id);
        break;
    case RunStep::kSentinel:
        out.sentinel();
        break;
    }
}

/* Writes steps as one run on a cursor over st, then one uint32 parameter
 * through the same cursor when the run succeeded. Returns: the run's
 * result. */
int writeRun(Stream *st, const std::vector<RunStep> &steps, int32_t *runEnd)
{
    PRESParameterListWriter w;
    PRESParameterListWriter_init(&w, &st->s);
    const int ok = PRESParameterListWriter_run(&w, [&](auto &out) {
        for (const RunStep &step : steps) stateStep(out, step);
    });
    *runEnd = static_cast<int32_t>(w.position - st->s.buffer);
    if (ok) {
        const uint32_t after = 0xA1B2C3D4;
        PRESParameterListWriter_primitive(&w, &after, JIX_CDR_PRIMITIVE_UNSIGNED_LONG, 0x77);
    }
    PRESParameterListWriter_finish(&w);
    return ok;
}

/* The same through the one-parameter writers. Returns: 1 when every step
 * was written; *runEnd the position after them. */
int writeSteps(Stream *st, const std::vector<RunStep> &steps, int32_t *runEnd)
{
    for (const RunStep &step : steps) {
        if (!writeStep(&st->s, step)) return 0;
    }
    *runEnd = st->offset();
    const uint32_t after = 0xA1B2C3D4;
    return PRESTypePlugin_serializePrimitiveParameter(&st->s, &after,
                                                      JIX_CDR_PRIMITIVE_UNSIGNED_LONG, 0x77);
}

const uint8_t kOctet = 0xAB;
const uint16_t kShort = 0x0102;
const uint32_t kWord = 0x01020304;
const uint64_t kLong = 0x1112131415161718ull;
const uint8_t kLongDouble[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t kOctets[17] = {0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8,
                             0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF, 0xEE};
const std::string kLongName(40, 'n');

/* Every form, size and padding of the run's writers. */
std::vector<RunStep> everyRunStep()
{
    std::vector<RunStep> steps = {
        {RunStep::kPrimitive, JIX_CDR_PRIMITIVE_OCTET, &kOctet, 0, 0x10},
        {RunStep::kPrimitive, JIX_CDR_PRIMITIVE_BOOLEAN, &kOctet, 0, 0x11},
        {RunStep::kPrimitive, JIX_CDR_PRIMITIVE_UNSIGNED_SHORT, &kShort, 0, 0x12},
        {RunStep::kPrimitive, JIX_CDR_PRIMITIVE_UNSIGNED_LONG, &kWord, 0, 0x4013},
        {RunStep::kPrimitive, JIX_CDR_PRIMITIVE_FLOAT, &kWord, 0, 0x14},
        {RunStep::kPrimitive, JIX_CDR_PRIMITIVE_UNSIGNED_LONG_LONG, &kLong, 0, 0x8015},
        {RunStep::kPrimitive, JIX_CDR_PRIMITIVE_LONG_DOUBLE, kLongDouble, 0, 0x16},
        {RunStep::kExtended, JIX_CDR_PRIMITIVE_OCTET, &kOctet, 0, 0x00ABCDEFu},
        {RunStep::kExtended, JIX_CDR_PRIMITIVE_UNSIGNED_SHORT, &kShort, 0, 0x80000001u},
        {RunStep::kExtended, JIX_CDR_PRIMITIVE_UNSIGNED_LONG, &kWord, 0, 0x12345678u},
        {RunStep::kExtended, JIX_CDR_PRIMITIVE_UNSIGNED_LONG_LONG, &kLong, 0, 0x40000002u},
        {RunStep::kExtended, JIX_CDR_PRIMITIVE_LONG_DOUBLE, kLongDouble, 0, 0x3F01u},
        {RunStep::kString, 0, kLongName.c_str(), 256, 0x30},
        {RunStep::kString, 0, "topic_name_a", 13, 0x31},
    };
    /* Every short string length: each padding, each copy width. */
    static std::string names[21];
    for (int n = 0; n <= 20; ++n) {
        names[n].clear();
        for (int i = 0; i < n; ++i) names[n].push_back(static_cast<char>('a' + i));
        steps.push_back({RunStep::kString, 0, names[n].c_str(), 256,
                         static_cast<uint32_t>(0x40 + n)});
    }
    for (uint32_t count : {0u, 1u, 2u, 3u, 4u, 5u, 16u, 17u}) {
        steps.push_back({RunStep::kOctets, 0, kOctets, count, 0x60 + count});
    }
    steps.push_back({RunStep::kSentinel, 0, nullptr, 0, 0});
    return steps;
}

/* A run writes the octets of the one-parameter writers, in both byte
 * orders, from every alignment (4-aligned: the run's unchecked writer;
 * else the checked one), at every buffer length around the run's end:
 * whole, or nothing with the cursor at the run's start; the cursor goes on
 * after the run. Each step also makes a run of its own. */
TEST(ParameterListRunTest, WritesWhatTheOneParameterWritersWrite)
{
    const std::vector<RunStep> all = everyRunStep();
    std::vector<std::vector<RunStep>> runs = {all, {}};
    for (const RunStep &step : all) runs.push_back({step});
    for (bool big : {false, true}) {
        for (int start = 0; start < 4; ++start) {
            for (size_t r = 0; r < runs.size(); ++r) {
                const std::vector<RunStep> &steps = runs[r];
                Stream whole(big, 2048);
                whole.s.position += start;
                int32_t full = 0;
                ASSERT_TRUE(writeSteps(&whole, steps, &full)) << r;
                const int32_t withAfter = whole.offset(); /* with the parameter after the run */
                const int32_t lengths[] = {full - 1, full, withAfter - 1, withAfter, 2048};
                for (int32_t length : lengths) {
                    const std::string name = "run " + std::to_string(r) + " start " +
                                             std::to_string(start) + " length " +
                                             std::to_string(length) + (big ? " BE" : " LE");
                    if (length < start) continue;
                    Stream ours(big, length);
                    Stream theirs(big, length);
                    ours.s.position += start;
                    theirs.s.position += start;
                    int32_t ourEnd = -1;
                    int32_t theirEnd = -1;
                    const int ourResult = writeRun(&ours, steps, &ourEnd);
                    const int theirResult = writeSteps(&theirs, steps, &theirEnd);
                    if (length < full) {
                        EXPECT_EQ(ourResult, 0) << name;
                        EXPECT_EQ(ourEnd, start) << name;
                        EXPECT_EQ(ours.offset(), start) << name << ": the cursor is at the start";
                        if (start % 4 == 0) {
                            EXPECT_EQ(ours.bytes, std::vector<char>(length, '\x77'))
                                << name << ": nothing written";
                        }
                        continue;
                    }
                    EXPECT_EQ(theirResult, length >= withAfter ? 1 : 0) << name;
                    if (!theirResult) {
                        /* Room for the run, not for the parameter after it. */
                        EXPECT_EQ(ourResult, 1) << name;
                        EXPECT_EQ(ourEnd, full) << name;
                        EXPECT_EQ(std::vector<char>(ours.bytes.begin(), ours.bytes.begin() + full),
                                  std::vector<char>(whole.bytes.begin(), whole.bytes.begin() + full))
                            << name;
                        continue;
                    }
                    EXPECT_EQ(ourResult, 1) << name;
                    EXPECT_EQ(ourEnd, theirEnd) << name;
                    EXPECT_EQ(ours.offset(), theirs.offset()) << name;
                    EXPECT_EQ(ours.bytes, theirs.bytes) << name;
                }
            }
        }
    }
}

/* Golden octets of a short run in both byte orders: a short and an
 * extended primitive, a string, octets and the sentinel. */
TEST(ParameterListRunTest, GoldenOctets)
{
    const uint16_t shortWord = 0x0102;
    const uint32_t word = 0x0A0B0C0D;
    const uint8_t octets[3] = {0xE1, 0xE2, 0xE3};
    const struct {
        bool big;
        std::string octets;
    } cases[] = {{false,
                  "0500040002010000"                 /* uint16, padded */
                  "013f0800efcdab0004000000" "0d0c0b0a" /* extended uint32 */
                  "06000800" "03000000" "61620000"   /* "ab" */
                  "07000400" "e1e2e300"              /* 3 octets, padded */
                  "01000000"},
                 {true,
                  "0005000401020000"
                  "3f01000800abcdef00000004" "0a0b0c0d"
                  "00060008" "00000003" "61620000"
                  "00070004" "e1e2e300"
                  "00010000"}};
    for (const auto &c : cases) {
        Stream st(c.big);
        ASSERT_TRUE(PRESTypePlugin_serializeParameterSequenceRun(&st.s, [&](auto &out) {
            out.primitive(&shortWord, JIX_CDR_PRIMITIVE_UNSIGNED_SHORT, 5);
            out.extendedPrimitive(&word, JIX_CDR_PRIMITIVE_UNSIGNED_LONG, 0x00ABCDEFu);
            out.string("ab", 2, 3, 6);
            out.octets(octets, 3, 7);
        }));
        EXPECT_EQ(st.written(), c.octets) << (c.big ? "BE" : "LE");
    }
}

/* Parameters the unchecked writer does not take go through the checked
 * writers, which decide: a string over its maximum, a NULL string, an
 * unknown kind, a value too long for a short header, a string beyond the
 * unchecked writer's bound. A failing one makes the whole run fail with
 * the position at its start and no sentinel; the list form then leaves no
 * sentinel either. */
TEST(ParameterListRunTest, WhatTheCheckedWritersDecide)
{
    static const std::vector<uint8_t> huge(70000, 0x5A);
    static const std::string longString(0xFFF0, 's');
    static const std::string longestString(0xFFF3, 's');
    static const std::string tooLong(0xFFF8, 's');
    const struct {
        const char *name;
        RunStep step;
        int ok;
    } cases[] = {
        {"string at its maximum", {RunStep::kString, 0, "abc", 4, 1}, 1},
        {"string over its maximum", {RunStep::kString, 0, "abcd", 4, 1}, 0},
        {"NULL string", {RunStep::kString, 0, nullptr, 256, 1}, 0},
        {"unknown kind", {RunStep::kPrimitive, 99, &kWord, 0, 1}, 0},
        {"unknown extended kind", {RunStep::kExtended, -1, &kWord, 0, 1}, 0},
        {"65532 octets", {RunStep::kOctets, 0, huge.data(), 65532, 1}, 1},
        {"65533 octets", {RunStep::kOctets, 0, huge.data(), 65533, 1}, 0},
        {"string of 0xFFF0", {RunStep::kString, 0, longString.c_str(), 70000, 1}, 1},
        {"string of 0xFFF3", {RunStep::kString, 0, longestString.c_str(), 70000, 1}, 1},
        {"string too long for a short header", {RunStep::kString, 0, tooLong.c_str(), 70000, 1}, 0},
    };
    for (const auto &c : cases) {
        for (bool big : {false, true}) {
            for (int start : {0, 2}) {
                const std::string name = std::string(c.name) + (big ? " BE" : " LE") +
                                         " start " + std::to_string(start);
                const std::vector<RunStep> steps = {
                    {RunStep::kPrimitive, JIX_CDR_PRIMITIVE_UNSIGNED_LONG, &kWord, 0, 0x20},
                    c.step,
                    {RunStep::kPrimitive, JIX_CDR_PRIMITIVE_UNSIGNED_LONG, &kWord, 0, 0x21}};
                Stream ours(big, 140000);
                Stream theirs(big, 140000);
                ours.s.position += start;
                theirs.s.position += start;
                int32_t ourEnd = -1;
                int32_t theirEnd = -1;
                EXPECT_EQ(writeRun(&ours, steps, &ourEnd), c.ok) << name;
                EXPECT_EQ(writeSteps(&theirs, steps, &theirEnd), c.ok) << name;
                if (c.ok) {
                    EXPECT_EQ(ourEnd, theirEnd) << name;
                    EXPECT_EQ(ours.bytes, theirs.bytes) << name;
                } else {
                    EXPECT_EQ(ourEnd, start) << name;
                }
                /* The list form. */
                Stream list(big, 140000);
                list.s.position += start;
                const int listOk = PRESTypePlugin_serializeParameterSequenceRun(
                    &list.s, [&](auto &out) {
                        for (const RunStep &step : steps) stateStep(out, step);
                    });
                EXPECT_EQ(listOk, c.ok) << name;
                if (c.ok) {
                    const int32_t end = list.offset();
                    ASSERT_GE(end, 4) << name;
                    EXPECT_EQ(hex(list.bytes.data() + end - 4, 4), big ? "00010000" : "01000000")
                        << name;
                    EXPECT_EQ(end, theirEnd + 4) << name;
                } else {
                    EXPECT_EQ(list.offset(), start) << name;
                }
            }
        }
    }
}

/* The list form against the function-pointer list form over the same
 * parameters: equal octets in both byte orders; at every buffer length
 * below the list's, 0 with the position at the start and, from a
 * 4-aligned start, nothing written (no sentinel). */
TEST(ParameterListRunTest, ListFormWritesWhatTheParameterSequenceWrites)
{
    struct Sample {
        uint32_t words[3];
        uint64_t longWord;
        const char *name;
    } sample = {{7, 8, 9}, 0x0102030405060708ull, "topic_a"};
    auto parameters = [](void *, const void *value, JIXCdrStream *stream, int, uint16_t, int,
                         void *) -> int {
        const Sample *s = static_cast<const Sample *>(value);
        for (int i = 0; i < 3; ++i) {
            if (!PRESTypePlugin_serializePrimitiveParameter(stream, &s->words[i],
                                                            JIX_CDR_PRIMITIVE_UNSIGNED_LONG,
                                                            static_cast<uint16_t>(0x10 + i))) {
                return 0;
            }
        }
        return PRESTypePlugin_serializePrimitiveParameter(
                   stream, &s->longWord, JIX_CDR_PRIMITIVE_UNSIGNED_LONG_LONG, 0x20) &&
               PRESTypePlugin_serializeStringParameter(stream, s->name, 256, 0x30);
    };
    auto run = [&](auto &out) {
        for (int i = 0; i < 3; ++i) {
            out.primitive(&sample.words[i], JIX_CDR_PRIMITIVE_UNSIGNED_LONG,
                          static_cast<uint16_t>(0x10 + i));
        }
        out.primitive(&sample.longWord, JIX_CDR_PRIMITIVE_UNSIGNED_LONG_LONG, 0x20);
        out.string(sample.name, std::strlen(sample.name), 256, 0x30);
    };
    for (bool big : {false, true}) {
        for (int start = 0; start < 4; ++start) {
            Stream theirs(big);
            theirs.s.position += start;
            ASSERT_TRUE(PRESTypePlugin_serializeParameterSequence(&theirs.s, &sample, parameters,
                                                                  0, 0, 1, nullptr, nullptr));
            const int full = theirs.offset();
            for (int length = start; length <= full; ++length) {
                const std::string name = std::string(big ? "BE" : "LE") + " start " +
                                         std::to_string(start) + " length " +
                                         std::to_string(length);
                Stream ours(big, length);
                ours.s.position += start;
                const int ok = PRESTypePlugin_serializeParameterSequenceRun(&ours.s, run);
                if (length < full) {
                    EXPECT_EQ(ok, 0) << name;
                    EXPECT_EQ(ours.offset(), start) << name;
                    if (start == 0) {
                        EXPECT_EQ(ours.bytes, std::vector<char>(length, '\x77')) << name;
                    }
                } else {
                    EXPECT_EQ(ok, 1) << name;
                    EXPECT_EQ(ours.offset(), full) << name;
                    EXPECT_EQ(ours.bytes,
                              std::vector<char>(theirs.bytes.begin(), theirs.bytes.begin() + full))
                        << name;
                }
            }
        }
    }
}

/* ------------------------------------------------------------------------
 * Reading */

struct Seen {
    uint32_t id;
    uint32_t length;
    uint32_t firstWord; /* the value's first uint32, or 0 when shorter */
};

struct ReadLog {
    int initialized = 0;
    std::vector<Seen> seen;
    uint32_t failOn = 0; /* set the result to 0 for this id */
    int readAll = 0;     /* read the whole declared length */
};

void initialize(void *sample, JIXCdrStream *)
{
    ++static_cast<ReadLog *>(sample)->initialized;
}

/* record's reading, shared with the inline walk's reader. Returns: 0 for
 * log->failOn. */
int recordValue(ReadLog *log, JIXCdrStream *stream, uint32_t id, uint32_t length)
{
    EXPECT_EQ(stream->bufferLength, static_cast<int32_t>(length)) << "narrowed to the value";
    EXPECT_EQ(stream->alignmentOrigin, stream->buffer) << "aligned from the value";
    EXPECT_EQ(stream->position, stream->buffer);
    uint32_t word = 0;
    if (length >= 4) {
        EXPECT_TRUE(JIXCdrStream_deserializeUnsignedLong(stream, &word));
    }
    if (log->readAll) {
        std::vector<char> rest(length);
        EXPECT_EQ(JIXCdrStream_deserializePrimitiveArray(stream, rest.data(), length,
                                                         JIX_CDR_PRIMITIVE_OCTET),
                  length < 4 ? 1 : 0)
            << "nothing past the declared length";
    }
    log->seen.push_back({id, length, word});
    return id != log->failOn;
}

void record(void *, int32_t *result, void *sample, JIXCdrStream *stream, uint32_t id,
            uint32_t length, int32_t a, int32_t b, void *c)
{
    auto *log = static_cast<ReadLog *>(sample);
    EXPECT_EQ(a, 11);
    EXPECT_EQ(b, 22);
    EXPECT_EQ(c, &log->seen);
    if (!recordValue(log, stream, id, length)) *result = 0;
}

/* The stream after a walk: whether the list's view came back, and the
 * position's offset. */
struct After {
    bool viewBack;
    int32_t position;
};

/* Reads bytes with record, through the callback form or, with inlined, the
 * inline walk (after initialize). */
int readList(const std::vector<uint8_t> &bytes, bool big, ReadLog *log, bool inlined = false,
             After *after = nullptr)
{
    std::vector<char> copy(bytes.begin(), bytes.end());
    JIXCdrStream s;
    JIXCdrStream_init(&s);
    JIXCdrStream_attachBuffer(&s, copy.data(), static_cast<int>(copy.size()));
    s.swapBytes = big ? 1 : 0;
    int ok;
    if (inlined) {
        initialize(log, &s);
        ok = PRESTypePlugin_walkParameterSequence(
            &s, [&](JIXCdrStream *value, uint32_t id, uint32_t length) {
                return recordValue(log, value, id, length);
            });
    } else {
        ok = PRESTypePlugin_deserializeParameterSequence(log, &s, initialize, record, 11, 22,
                                                         nullptr, &log->seen);
    }
    if (after != nullptr) {
        after->viewBack = s.buffer == copy.data() && s.alignmentOrigin == copy.data() &&
                          s.bufferLength == static_cast<int32_t>(copy.size());
        after->position = JIXCdrStream_getCurrentPositionOffset(&s);
    }
    return ok;
}

/* A little-endian list of every header form: 0x8019 with 8 octets, 0x4005
 * with 4, 0xC002 with 0, an extended header of short length 12 (4 octets
 * skipped) with id 0x12345 and 4 octets, a header whose low 14 bits are
 * 0x3F01 under the top bits (extended too), then the sentinel. */
const std::vector<uint8_t> kEveryHeader = {
    0x19, 0x80, 8, 0, 0xA1, 0, 0, 0, 0xA2, 0, 0, 0,
    0x05, 0x40, 4, 0, 0xB1, 0, 0, 0,
    0x02, 0xC0, 0, 0,
    0x01, 0x3F, 12, 0, 0x45, 0x23, 0x01, 0, 4, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE,
    0xC1, 0, 0, 0,
    0x01, 0xFF, 8, 0, 7, 0, 0, 0, 4, 0, 0, 0, 0xD1, 0, 0, 0,
    0x01, 0, 0, 0};

TEST(ParameterListReadTest, SentinelFirstCallsOnlyTheInitializer)
{
    for (int big = 0; big <= 1; ++big) {
        ReadLog log;
        const std::vector<uint8_t> bytes = big ? std::vector<uint8_t>{0, 1, 0, 0}
                                               : std::vector<uint8_t>{1, 0, 0, 0};
        EXPECT_TRUE(readList(bytes, big != 0, &log));
        EXPECT_EQ(log.initialized, 1);
        EXPECT_TRUE(log.seen.empty());
    }
}

TEST(ParameterListReadTest, IdsSkipsAndDeclaredLengths)
{
    /* kEveryHeader; the callback reads 4 octets of 0x8019's 8. */
    const std::vector<uint8_t> &bytes = kEveryHeader;
    ReadLog log;
    ASSERT_TRUE(readList(bytes, false, &log));
    const std::vector<Seen> expected = {{0x80000019u, 8, 0xA1},
                                        {0x40000005u, 4, 0xB1},
                                        {0xC0000002u, 0, 0},
                                        {0x12345u, 4, 0xC1},
                                        {7u, 4, 0xD1}};
    ASSERT_EQ(log.seen.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(log.seen[i].id, expected[i].id) << i;
        EXPECT_EQ(log.seen[i].length, expected[i].length) << i;
        EXPECT_EQ(log.seen[i].firstWord, expected[i].firstWord) << i;
    }

    /* The same list big endian reads the same. */
    std::vector<uint8_t> swapped = bytes;
    auto swap16 = [&](size_t at) { std::swap(swapped[at], swapped[at + 1]); };
    auto swap32 = [&](size_t at) {
        std::swap(swapped[at], swapped[at + 3]);
        std::swap(swapped[at + 1], swapped[at + 2]);
    };
    for (size_t at : {0u, 12u, 20u, 24u, 44u, 60u}) {
        swap16(at);
        swap16(at + 2);
    }
    for (size_t at : {4u, 8u, 16u, 28u, 32u, 36u, 40u, 48u, 52u, 56u}) swap32(at);
    ReadLog bigLog;
    ASSERT_TRUE(readList(swapped, true, &bigLog));
    ASSERT_EQ(bigLog.seen.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(bigLog.seen[i].id, expected[i].id) << i;
        EXPECT_EQ(bigLog.seen[i].firstWord, expected[i].firstWord) << i;
    }
}

TEST(ParameterListReadTest, OddLengthsAndTheStreamAfterTheWalk)
{
    /* A value of 3 octets puts the next header at an odd offset: it is read
     * aligned to 2 from the list's own origin, not the value's. */
    std::vector<char> bytes = {0x05, 0, 3, 0, 'a', 'b', 'c', 0x55, 0x06, 0, 0, 0, 0x01, 0, 0, 0};
    JIXCdrStream s;
    JIXCdrStream_init(&s);
    JIXCdrStream_attachBuffer(&s, bytes.data(), static_cast<int>(bytes.size()));
    struct Seen {
        std::vector<uint32_t> ids;
        std::vector<int32_t> lengths;
        std::vector<intptr_t> origins;
    } seen;
    auto record = [](void *, int32_t *, void *sample, JIXCdrStream *stream, uint32_t id,
                     uint32_t, int32_t, int32_t, void *) {
        Seen *log = static_cast<Seen *>(sample);
        log->ids.push_back(id);
        log->lengths.push_back(stream->bufferLength);
        log->origins.push_back(stream->alignmentOrigin - stream->buffer);
        JIXCdrStream_incrementCurrentPosition(stream, stream->bufferLength); /* read it all */
    };
    ASSERT_TRUE(PRESTypePlugin_deserializeParameterSequence(&seen, &s, nullptr, record, 0, 0,
                                                            nullptr, nullptr));
    EXPECT_EQ(seen.ids, (std::vector<uint32_t>{5, 6}));
    EXPECT_EQ(seen.lengths, (std::vector<int32_t>{3, 0})) << "narrowed to each value";
    EXPECT_EQ(seen.origins, (std::vector<intptr_t>{0, 0}));
    EXPECT_EQ(s.buffer, bytes.data()) << "the list's view comes back";
    EXPECT_EQ(s.alignmentOrigin, bytes.data());
    EXPECT_EQ(s.bufferLength, static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(JIXCdrStream_getCurrentPositionOffset(&s), 16);

    /* A failing callback: false, and the list's view still comes back. */
    JIXCdrStream_resetPosition(&s);
    auto fail = [](void *, int32_t *result, void *, JIXCdrStream *, uint32_t, uint32_t, int32_t,
                   int32_t, void *) { *result = 0; };
    EXPECT_FALSE(PRESTypePlugin_deserializeParameterSequence(nullptr, &s, nullptr, fail, 0, 0,
                                                             nullptr, nullptr));
    EXPECT_EQ(s.buffer, bytes.data());
    EXPECT_EQ(s.alignmentOrigin, bytes.data());
    EXPECT_EQ(s.bufferLength, static_cast<int32_t>(bytes.size()));

    /* A position past the buffer reads nothing. */
    s.bufferLength = 4;
    s.position = s.buffer + 8;
    EXPECT_FALSE(PRESTypePlugin_deserializeParameterSequence(&seen, &s, nullptr, record, 0, 0,
                                                             nullptr, nullptr));
    EXPECT_EQ(seen.ids.size(), 2u);
}

TEST(ParameterListReadTest, BoundsAndFailures)
{
    const struct {
        const char *name;
        std::vector<uint8_t> bytes;
        size_t seen; /* callbacks made before stopping */
    } cases[] = {
        {"no sentinel", {5, 0, 4, 0, 1, 0, 0, 0}, 1},
        {"header cut", {5, 0}, 0},
        {"length beyond the buffer", {5, 0, 8, 0, 1, 0, 0, 0, 1, 0}, 0},
        {"length 0xFFFF", {5, 0, 0xFF, 0xFF, 1, 0, 0, 0}, 0},
        {"extended short length below 8", {0x01, 0x3F, 4, 0, 5, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"extended header cut", {0x01, 0x3F, 8, 0, 5, 0, 0, 0}, 0},
        {"extended skip beyond the buffer", {0x01, 0x3F, 16, 0, 5, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}, 0},
        {"extended length beyond", {0x01, 0x3F, 8, 0, 5, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0}, 0},
        {"callback fails", {0x66, 0, 4, 0, 1, 0, 0, 0, 1, 0, 0, 0}, 1},
    };
    for (const auto &c : cases) {
        ReadLog log;
        log.failOn = 0x66;
        log.readAll = 1;
        EXPECT_FALSE(readList(c.bytes, false, &log)) << c.name;
        EXPECT_EQ(log.seen.size(), c.seen) << c.name;
    }
}

/* A list of the walk tables below: its bytes, their byte order and the id
 * the reader fails on (0: none). */
struct WalkCase {
    const char *name;
    std::vector<uint8_t> bytes;
    bool big;
    uint32_t failOn;
};

/* kEveryHeader in big-endian order. */
std::vector<uint8_t> bigEndianEveryHeader()
{
    std::vector<uint8_t> bigEveryHeader = kEveryHeader;
    for (size_t at : {0u, 2u, 12u, 14u, 20u, 22u, 24u, 26u, 44u, 46u, 60u}) {
        std::swap(bigEveryHeader[at], bigEveryHeader[at + 1]);
    }
    for (size_t at : {4u, 8u, 16u, 28u, 32u, 36u, 40u, 48u, 52u, 56u}) {
        std::swap(bigEveryHeader[at], bigEveryHeader[at + 3]);
        std::swap(bigEveryHeader[at + 1], bigEveryHeader[at + 2]);
    }
    return bigEveryHeader;
}

/* Lists of every header form and of each way a walk stops. */
std::vector<WalkCase> walkCases()
{
    const std::vector<uint8_t> bigEveryHeader = bigEndianEveryHeader();
    return {
        {"every header form", kEveryHeader, false, 0},
        {"every header form, big endian", bigEveryHeader, true, 0},
        {"a reader failing on the extended one", kEveryHeader, false, 0x12345},
        {"odd length, then an odd header", {5, 0, 3, 0, 'a', 'b', 'c', 0x55, 6, 0, 0, 0, 1, 0, 0, 0},
         false, 0},
        {"no sentinel", {5, 0, 4, 0, 1, 0, 0, 0}, false, 0},
        {"header cut", {5, 0}, false, 0},
        {"length beyond the buffer", {5, 0, 8, 0, 1, 0, 0, 0, 1, 0}, false, 0},
        {"extended short length below 8", {0x01, 0x3F, 4, 0, 5, 0, 0, 0, 0, 0, 0, 0}, false, 0},
        {"extended header cut", {0x01, 0x3F, 8, 0, 5, 0, 0, 0}, false, 0},
        {"extended length beyond",
         {0x01, 0x3F, 8, 0, 5, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0}, false, 0},
        {"an odd header cut", {5, 0, 1, 0, 'a', 6, 0}, false, 0},
    };
}

/* Checks that got recorded the calls want recorded: ids, lengths and first
 * words, in order. */
void expectSameCalls(const ReadLog &got, const ReadLog &want, const char *name)
{
    ASSERT_EQ(got.seen.size(), want.seen.size()) << name;
    for (size_t i = 0; i < got.seen.size(); ++i) {
        EXPECT_EQ(got.seen[i].id, want.seen[i].id) << name << " " << i;
        EXPECT_EQ(got.seen[i].length, want.seen[i].length) << name << " " << i;
        EXPECT_EQ(got.seen[i].firstWord, want.seen[i].firstWord) << name << " " << i;
    }
}

/* Reads every walk case with read(bytes, big, log, after) and with the
 * callback form: the same calls and outcome, the list's view back after
 * both, the same position. */
template <typename Read>
void expectReadsAsTheCallbackForm(Read read)
{
    for (const WalkCase &c : walkCases()) {
        ReadLog byPointer;
        ReadLog other;
        byPointer.failOn = other.failOn = c.failOn;
        After a = {};
        After b = {};
        const int ok = readList(c.bytes, c.big, &byPointer, false, &a);
        EXPECT_EQ(read(c.bytes, c.big, &other, &b), ok) << c.name;
        expectSameCalls(other, byPointer, c.name);
        EXPECT_TRUE(a.viewBack) << c.name;
        EXPECT_TRUE(b.viewBack) << c.name;
        EXPECT_EQ(b.position, a.position) << c.name;
    }
}

/* The inline walk reads every list as the callback form does: the same
 * calls, the same outcome, the list's view back, the same position. */
TEST(ParameterListReadTest, InlineWalkReadsAsTheCallbackForm)
{
    expectReadsAsTheCallbackForm(
        [](const std::vector<uint8_t> &bytes, bool big, ReadLog *log, After *after) {
            return readList(bytes, big, log, true, after);
        });
    const std::vector<uint8_t> bigEveryHeader = bigEndianEveryHeader();
    ReadLog log;
    ASSERT_TRUE(readList(bigEveryHeader, true, &log, true));
    ASSERT_EQ(log.seen.size(), 5u);
    EXPECT_EQ(log.seen[3].id, 0x12345u) << "big-endian extended id";
    EXPECT_EQ(log.seen[4].firstWord, 0xD1u);
}

/* Reads bytes with the value walk, recording as recordValue does and
 * checking that each view lies within the buffer. */
int readValues(const std::vector<uint8_t> &bytes, bool big, ReadLog *log, After *after)
{
    std::vector<char> copy(bytes.begin(), bytes.end());
    JIXCdrStream s;
    JIXCdrStream_init(&s);
    JIXCdrStream_attachBuffer(&s, copy.data(), static_cast<int>(copy.size()));
    s.swapBytes = big ? 1 : 0;
    const char *const first = copy.data();
    const char *const last = copy.data() + copy.size();
    const int ok = PRESTypePlugin_walkParameterValues(&s, [&](const auto &value, uint32_t id) {
        EXPECT_TRUE(value.data >= first && value.data + value.length <= last) << id;
        uint32_t word = 0;
        EXPECT_EQ(value.readUnsignedLong(&word), value.length >= 4 ? 1 : 0);
        log->seen.push_back({id, value.length, word});
        return id != log->failOn;
    });
    after->viewBack = s.buffer == copy.data() && s.alignmentOrigin == copy.data() &&
                      s.bufferLength == static_cast<int32_t>(copy.size());
    after->position = JIXCdrStream_getCurrentPositionOffset(&s);
    return ok;
}

/* The value walk reads every list as the callback form does: the same
 * ids, lengths and first words, the same outcome and position. */
TEST(ParameterListReadTest, ValueWalkReadsAsTheCallbackForm)
{
    expectReadsAsTheCallbackForm(readValues);
}

/* The readers of a value view give what the stream readers give on a
 * stream narrowed to the same value, in both byte orders, and never read
 * past the declared length (the value is a heap block of exactly that
 * length, so an over-read is a sanitizer fault). */
TEST(ParameterListReadTest, ValueReadersReadAsTheStreamReaders)
{
    const struct {
        const char *name;
        std::vector<uint8_t> value; /* the whole declared length */
        uint64_t capacity;          /* for the string reader */
    } cases[] = {
        {"empty value", {}, 16},
        {"three octets", {1, 2, 3}, 16},
        {"one word", {0x78, 0x56, 0x34, 0x12}, 16},
        {"seven octets", {1, 2, 3, 4, 5, 6, 7}, 16},
        {"two words", {1, 2, 3, 4, 5, 6, 7, 8}, 16},
        {"string of length 0", {0, 0, 0, 0}, 16},
        {"string of the zero alone", {1, 0, 0, 0, 0, 0, 0, 0}, 16},
        {"string abc", {4, 0, 0, 0, 'a', 'b', 'c', 0}, 16},
        {"string without its zero stored", {4, 0, 0, 0, 'a', 'b', 'c', 'd'}, 16},
        {"string at capacity", {4, 0, 0, 0, 'a', 'b', 'c', 0}, 4},
        {"string over capacity", {4, 0, 0, 0, 'a', 'b', 'c', 0}, 3},
        {"string one past the value", {5, 0, 0, 0, 'a', 'b', 'c', 0}, 16},
        {"string length huge", {0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b', 'c', 0}, 16},
        {"string with padding after", {2, 0, 0, 0, 'a', 0, 0x55, 0x55}, 16},
    };
    for (const auto &c : cases) {
        for (int big = 0; big <= 1; ++big) {
            /* The same octets in both orders: the two readers see the same
             * lengths swapped alike (a big-endian string length of 4 is
             * 0x04000000, over every capacity). */
            std::vector<uint8_t> bytes = c.value;
            const uint32_t length = static_cast<uint32_t>(bytes.size());
            char *const block = static_cast<char *>(std::malloc(length == 0 ? 1 : length));
            ASSERT_NE(block, nullptr);
            if (length != 0) std::memcpy(block, bytes.data(), length);
            JIXCdrStream narrowed;
            JIXCdrStream_init(&narrowed);
            narrowed.swapBytes = big;
            auto narrow = [&] {
                narrowed.buffer = narrowed.alignmentOrigin = narrowed.position = block;
                narrowed.bufferLength = static_cast<int32_t>(length);
            };
            const std::string where = std::string(c.name) + (big ? ", big endian" : "");
            auto check = [&](const auto &view) {
                uint32_t w1 = 0xAAAAAAAA, w2 = 0xAAAAAAAA;
                narrow();
                EXPECT_EQ(view.readUnsignedLong(&w1),
                          JIXCdrStream_deserializeUnsignedLong(&narrowed, &w2))
                    << where;
                EXPECT_EQ(w1, w2) << where;
                uint64_t l1 = 0xAAAAAAAAAAAAAAAAull, l2 = 0xAAAAAAAAAAAAAAAAull;
                narrow();
                EXPECT_EQ(view.readUnsignedLongLong(&l1),
                          JIXCdrStream_deserializeUnsignedLongLong(&narrowed, &l2))
                    << where;
                EXPECT_EQ(l1, l2) << where;
                char s1[20], s2[20];
                std::memset(s1, 0x66, sizeof s1);
                std::memset(s2, 0x66, sizeof s2);
                narrow();
                EXPECT_EQ(view.readString(s1, c.capacity),
                          JIXCdrStream_deserializeString(&narrowed, s2, static_cast<uint32_t>(c.capacity)))
                    << where;
                EXPECT_EQ(std::memcmp(s1, s2, sizeof s1), 0) << where;
                narrow();
                EXPECT_EQ(view.readString(nullptr, c.capacity),
                          JIXCdrStream_deserializeString(&narrowed, nullptr, static_cast<uint32_t>(c.capacity)))
                    << where;
            };
            if (big) check(PRESParameterValue<true>{block, length});
            else check(PRESParameterValue<false>{block, length});
            std::free(block);
        }
    }
    /* A few values read as expected, not only as the stream reads them. */
    const char abc[] = {4, 0, 0, 0, 'a', 'b', 'c', 'd'};
    char out[8] = {};
    ASSERT_TRUE((PRESParameterValue<false>{abc, 8}.readString(out, 16)));
    EXPECT_STREQ(out, "abc");
    const char bigWord[] = {0x12, 0x34, 0x56, 0x78};
    uint32_t w = 0;
    ASSERT_TRUE((PRESParameterValue<true>{bigWord, 4}.readUnsignedLong(&w)));
    EXPECT_EQ(w, 0x12345678u);
    EXPECT_FALSE((PRESParameterValue<true>{bigWord, 3}.readUnsignedLong(&w)));
}

/* A value's stream() is the walk's stream narrowed as the callback form
 * narrows it: recordValue's checks and reads (with readAll every octet of
 * the value, and nothing past it) give the same calls, outcome and
 * position, in the list's byte order, and the list's view comes back. */
TEST(ParameterListReadTest, ValueStreamReadsAsTheNarrowedStream)
{
    for (const WalkCase &c : walkCases()) {
        for (int readAll = 0; readAll <= 1; ++readAll) {
            ReadLog byPointer;
            ReadLog viewed;
            byPointer.failOn = viewed.failOn = c.failOn;
            byPointer.readAll = viewed.readAll = readAll;
            After a = {};
            const int ok = readList(c.bytes, c.big, &byPointer, false, &a);
            std::vector<char> copy(c.bytes.begin(), c.bytes.end());
            JIXCdrStream s;
            JIXCdrStream_init(&s);
            JIXCdrStream_attachBuffer(&s, copy.data(), static_cast<int>(copy.size()));
            s.swapBytes = c.big ? 1 : 0;
            auto throughStream = [&](const auto &value, uint32_t id) {
                JIXCdrStream *n = value.stream();
                EXPECT_EQ(n, &s);
                EXPECT_EQ(n->swapBytes, c.big ? 1 : 0);
                return recordValue(&viewed, n, id, value.length);
            };
            EXPECT_EQ(PRESTypePlugin_walkParameterValues(&s, throughStream), ok) << c.name;
            expectSameCalls(viewed, byPointer, c.name);
            EXPECT_EQ(s.buffer, copy.data()) << c.name;
            EXPECT_EQ(s.alignmentOrigin, copy.data()) << c.name;
            EXPECT_EQ(s.bufferLength, static_cast<int32_t>(copy.size())) << c.name;
            EXPECT_EQ(JIXCdrStream_getCurrentPositionOffset(&s), a.position) << c.name;
        }
    }
}

/* PRESTypePlugin_readValue reads a view that holds the size through the
 * view, and everything else (a view cut short, the stream form at any
 * length) through the stream reader on the value's stream, with the same
 * result and value in both byte orders. */
TEST(ParameterListReadTest, ReadValueTakesTheViewOnlyWhenItHoldsTheSize)
{
    const uint8_t octets[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    for (int big = 0; big <= 1; ++big) {
        for (uint32_t length = 0; length <= 8; ++length) {
            const std::string where = std::to_string(length) + (big ? " BE" : " LE");
            std::vector<char> block(octets, octets + length);
            JIXCdrStream list;
            JIXCdrStream_init(&list);
            JIXCdrStream_attachBuffer(&list, block.data(), static_cast<int>(length));
            list.swapBytes = big;
            int viewed = 0;
            int streamed = 0;
            auto read = [&](const auto &value, uint64_t *out) {
                return PRESTypePlugin_readValue(
                    value, 8,
                    [&](const auto &v) {
                        ++viewed;
                        v.template get<8>(out);
                    },
                    [&](JIXCdrStream *n) {
                        ++streamed;
                        return JIXCdrStream_deserializeUnsignedLongLong(n, out);
                    });
            };
            uint64_t fromView = 0xAAAA;
            uint64_t fromStream = 0xAAAA;
            const int viewOk =
                big ? read(PRESParameterValue<true>{block.data(), length, &list}, &fromView)
                    : read(PRESParameterValue<false>{block.data(), length, &list}, &fromView);
            EXPECT_EQ(viewed, length >= 8 ? 1 : 0) << where;
            EXPECT_EQ(streamed, length >= 8 ? 0 : 1) << where;
            JIXCdrStream_resetPosition(&list);
            const int streamOk = read(PRESParameterStreamValue{&list}, &fromStream);
            EXPECT_EQ(streamed, length >= 8 ? 1 : 2) << where << ": the stream form never views";
            EXPECT_EQ(viewOk, streamOk) << where;
            EXPECT_EQ(fromView, fromStream) << where;
            if (length >= 8) {
                EXPECT_EQ(fromView, big ? 0x0102030405060708ull : 0x0807060504030201ull) << where;
            }
        }
    }
}

/* What a reader of the inline walk leaves in the stream's other fields
 * reaches the caller's stream, as with the callback form. */
TEST(ParameterListReadTest, InlineWalkKeepsWhatTheReaderSet)
{
    std::vector<char> bytes = {5, 0, 0, 0, 6, 0, 0, 0, 1, 0, 0, 0};
    JIXCdrStream s;
    JIXCdrStream_init(&s);
    JIXCdrStream_attachBuffer(&s, bytes.data(), static_cast<int>(bytes.size()));
    std::vector<uint16_t> seen;
    ASSERT_TRUE(PRESTypePlugin_walkParameterSequence(&s, [&](JIXCdrStream *value, uint32_t id,
                                                             uint32_t) {
        seen.push_back(value->encapsulationId);
        value->encapsulationId = static_cast<uint16_t>(id);
        return 1;
    }));
    EXPECT_EQ(seen, (std::vector<uint16_t>{JIX_CDR_ENCAPSULATION_ID_CDR_LE, 5}));
    EXPECT_EQ(s.encapsulationId, 6);
    EXPECT_EQ(s.buffer, bytes.data());
    EXPECT_EQ(JIXCdrStream_getCurrentPositionOffset(&s), 12);
}

TEST(ParameterListReadTest, WrittenListsReadBack)
{
    for (int big = 0; big <= 1; ++big) {
        Stream st(big != 0, 512);
        const uint32_t word = 0xCAFE;
        const uint64_t longWord = 77;
        ASSERT_TRUE(PRESTypePlugin_serializeStringParameter(&st.s, "topic", 256, 0x0005));
        ASSERT_TRUE(PRESTypePlugin_serializePrimitiveParameter(
            &st.s, &word, JIX_CDR_PRIMITIVE_UNSIGNED_LONG, 0x4001));
        ASSERT_TRUE(PRESTypePlugin_serializePrimitiveParameter(
            &st.s, &longWord, JIX_CDR_PRIMITIVE_UNSIGNED_LONG_LONG, 0x8000));
        ASSERT_TRUE(PRESTypePlugin_serializeNonPrimitiveParameterExtended(
            &st.s, &word, serializeWord, 0x00ABCDEF, 0, 0, 1, nullptr, nullptr));
        ASSERT_TRUE(PRESTypePlugin_serializeParameterSequenceEnd(&st.s));
        std::vector<uint8_t> bytes(st.bytes.begin(), st.bytes.begin() + st.offset());
        ReadLog log;
        ASSERT_TRUE(readList(bytes, big != 0, &log));
        ASSERT_EQ(log.seen.size(), 4u);
        EXPECT_EQ(log.seen[0].id, 5u);
        EXPECT_EQ(log.seen[0].length, 12u);
        EXPECT_EQ(log.seen[0].firstWord, 6u) << "string length with its zero";
        EXPECT_EQ(log.seen[1].id, 0x40000001u);
        EXPECT_EQ(log.seen[1].firstWord, 0xCAFEu);
        EXPECT_EQ(log.seen[2].id, 0x80000000u);
        EXPECT_EQ(log.seen[2].length, 8u);
        EXPECT_EQ(log.seen[3].id, 0x00ABCDEFu);
        EXPECT_EQ(log.seen[3].firstWord, 0xCAFEu);
    }
}

}  // namespace
