/*
 * Checks what JIXCdrTypeCode_initSerializedSample and its relatives produce for a type's default
 * sample, along two routes: writing octets to a stream, or advancing a running size. Small
 * builders make type codes as record trees; writeDefault and sizeDefault reduce each route to a
 * hex string or a number, with "FAIL" and -1 for refusals. The by-kind and discriminator tables
 * are run on the record and, where it can be written, on its serialized form, which must answer
 * alike. Other tests hold the sizing to bounded time and 31-bit limits on large or deeply nested
 * arrays, and the last ones cover parameterized sizes and the choice of a union's default
 * discriminator.
 */
#include "cdr/TypeCode.h"

#include "cdr/CdrStream.h"

#include "support/TestTiming.h"

#include "CdrTestSupport.h"
#include "TypeCodeTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

/* Writes tc's default sample at offset 0 of a little-endian stream.
 * Returns: the hex of the octets, or "FAIL". */
std::string writeDefault(const JIXCdrTypeCode *tc, int capacity = 256)
{
    // The 0x55 fill makes an octet that was skipped instead of written show up as 55 in the hex.
    std::vector<char> buffer(static_cast<size_t>(capacity), 0x55);
    JIXCdrStream s;
    JIXCdrStream_init(&s);
    JIXCdrStream_attachBuffer(&s, buffer.data(), capacity);
    // The expected strings spell alignment gaps as 00, so padding has to be written as zeros over
    // the 0x55 fill.
    s.zeroPadding = 1;
    // Size pointer and stream are alternatives: this call passes a null size to write, while
    // sizeDefault passes a null stream to count.
    if (!JIXCdrTypeCode_initSerializedSample(tc, false, nullptr, &s)) {
        return "FAIL";
    }
    // The hex stops at the stream position, so a sample that writes nothing gives an empty string,
    // which differs from "FAIL".
    return cdrTestHex(buffer.data(), static_cast<size_t>(s.position - s.buffer));
}

/* Returns: the default sample's size from start, or -1 on failure. */
int64_t sizeDefault(const JIXCdrTypeCode *tc, uint32_t start = 0,
                    bool parameterized = false)
{
    // The size goes in as the offset the sample begins at and comes out as the offset after it.
    // The result therefore includes start: an octet sized from 5 gives 6, not 1.
    uint32_t size = start;
    if (!JIXCdrTypeCode_initSerializedSample(tc, parameterized, &size,
                                             nullptr)) {
        return -1;
    }
    // Widening to 64 bits keeps -1 apart from any 32-bit size.
    return size;
}

// The gap between the members makes alignment visible: 2 octets, 2 of padding, then 4, for 8 in
// all from offset 0.
JIXCdrTypeCode *makeShortLong()
{
    JIXCdrTypeCode *s = tcTestNew(JIX_CDR_TK_STRUCT, "SL");
    tcTestAddMember(s, "a", &JIXCdr_g_tc_short, 0);
    tcTestAddMember(s, "b", &JIXCdr_g_tc_long, 1);
    return s;
}

JIXCdrTypeCode *makeEnum(std::vector<int32_t> ordinals)
{
    JIXCdrTypeCode *e = tcTestNew(JIX_CDR_TK_ENUM, "E");
    for (size_t i = 0; i < ordinals.size(); ++i) {
        // An enumerator has no type of its own, hence the null type; its value lives in the
        // ordinal, separate from its position i.
        tcTestAddMember(e, "v", nullptr, static_cast<uint32_t>(i))->ordinal =
            ordinals[i];
    }
    return e;
}

/* A union over discriminator whose member i carries labels[i] (an empty
 * list: no label) and has type types[i] (long when absent). */
JIXCdrTypeCode *makeUnion(const JIXCdrTypeCode *discriminator,
                          std::vector<std::vector<int32_t>> labels,
                          int32_t defaultIndex,
                          std::vector<const JIXCdrTypeCode *> types = {})
{
    JIXCdrTypeCode *u = tcTestNew(JIX_CDR_TK_UNION, "U", discriminator);
    // This is a position in the member list counted from 0, with -1 for a union without a default;
    // it is neither a label nor a member id.
    u->defaultIndex = defaultIndex;
    for (size_t i = 0; i < labels.size(); ++i) {
        const JIXCdrTypeCode *type =
            i < types.size() ? types[i] : &JIXCdr_g_tc_long;
        // Union member ids start at 1, so the member at position i has id i + 1. The discriminator
        // table relies on this when it compares ids.
        JIXCdrTypeCodeMember *m =
            tcTestAddMember(u, "m", type, static_cast<uint32_t>(i + 1));
        if (!labels[i].empty()) {
            // labels is a by-value parameter that dies when this function returns, so true is
            // passed to have the member keep its own copy.
            JIXCdrTypeCodeMember_set_labels(
                m, labels[i].data(), static_cast<uint32_t>(labels[i].size()),
                true);
        }
    }
    return u;
}

TEST(TypeCodeDefaultTest, DefaultSamplesByKind)
{
    const struct {
        const char *name;
        std::function<JIXCdrTypeCode *()> make;
        // Expected octets, little-endian. An empty string is length 1 for its NUL plus that NUL, 5
        // octets; a wstring's single terminator takes 4, so 8. The enum takes its first
        // enumerator, 7, although 3 is smaller. An array with a zero dimension writes nothing,
        // while one without dimensions writes one element.
        const char *hex;
    } cases[] = {
        {"struct {short; long}", makeShortLong, "0000" "0000" "00000000"},
        {"string", [] { return tcTestBounded(JIX_CDR_TK_STRING, 9); },
         "0100000000"},
        {"wstring", [] { return tcTestBounded(JIX_CDR_TK_WSTRING, 9); },
         "01000000" "00000000"},
        {"enum first enumerator 7", [] { return makeEnum({7, 3}); },
         "07000000"},
        {"sequence",
         [] { return tcTestBounded(JIX_CDR_TK_SEQUENCE, 4, &JIXCdr_g_tc_long); },
         "00000000"},
        {"array 2 x 0", [] { return tcTestArray(&JIXCdr_g_tc_long, {2, 0}); },
         ""},
        {"array without dimensions",
         [] { return tcTestArray(&JIXCdr_g_tc_short, {}); }, "0000"},
        {"array 3 of octet", [] { return tcTestArray(&JIXCdr_g_tc_octet, {3}); },
         "000000"},
        {"struct {octet; double}",
         [] {
             JIXCdrTypeCode *s = tcTestNew(JIX_CDR_TK_STRUCT, "OD");
             // The octet ends at 1 and the double needs a multiple of 8, so 7 octets of padding
             // follow: 1 + 7 + 8 = 16.
             tcTestAddMember(s, "o", &JIXCdr_g_tc_octet, 0);
             tcTestAddMember(s, "d", &JIXCdr_g_tc_double, 1);
             return s;
         },
         "00" "00000000000000" "0000000000000000"},
        {"long double",
         [] { return const_cast<JIXCdrTypeCode *>(&JIXCdr_g_tc_longdouble); },
         "00000000000000000000000000000000"},
        {"alias of enum",
         [] { return tcTestNew(JIX_CDR_TK_ALIAS, "A", makeEnum({4})); },
         "04000000"},
        {"value with base",
         [] {
             JIXCdrTypeCode *v =
                 tcTestNew(JIX_CDR_TK_VALUE, "V", makeShortLong());
             // The base's members come first and fill offsets 0 to 7, so this char lands at offset
             // 8 and the sample is 9 octets long. Its id continues after the base's ids 0 and 1.
             tcTestAddMember(v, "c", &JIXCdr_g_tc_char, 2);
             return v;
         },
         "0000" "0000" "00000000" "00"},
        {"union over long with default",
         [] {
             // Labels 0 and 1 are taken, so 2 is the first free discriminator and selects the
             // default member. That member is a short: 4 octets of discriminator plus 2 make 6.
             return makeUnion(&JIXCdr_g_tc_long, {{0}, {1}, {}}, 2,
                              {&JIXCdr_g_tc_long, &JIXCdr_g_tc_long,
                               &JIXCdr_g_tc_short});
         },
         "02000000" "0000"},
        {"sparse", [] { return tcTestNew(JIX_CDR_TK_SPARSE, "S"); }, "FAIL"},
        {"null", [] { return const_cast<JIXCdrTypeCode *>(&JIXCdr_g_tc_null); },
         "FAIL"},
        {"raw bytes", [] { return tcTestNew(JIX_CDR_TK_RAW_BYTES); }, "FAIL"},
        {"struct with a NULL member type",
         [] {
             JIXCdrTypeCode *s = tcTestNew(JIX_CDR_TK_STRUCT, "N");
             tcTestAddMember(s, "m", nullptr, 0);
             return s;
         },
         "FAIL"},
    };
    for (const auto &c : cases) {
        TcTestPtr tc(c.make());
        const std::string expected = c.hex;
        // An empty result means the type code has no serialized form; the loop below then checks
        // the record alone.
        std::vector<char> bytes = tcTestSerialize(tc.get());
        for (const JIXCdrTypeCode *form : {static_cast<const JIXCdrTypeCode *>(
                                               tc.get()),
                                           tcTestView(bytes)}) {
            if (bytes.empty() && form != tc.get()) continue;
            EXPECT_EQ(writeDefault(form), expected) << c.name;
            // Two hex digits stand for one octet, so the string case with 10 digits must be sized
            // as 5. This ties the counting route to the writing route.
            EXPECT_EQ(sizeDefault(form),
                      expected == "FAIL"
                          ? -1
                          : static_cast<int64_t>(expected.size() / 2))
                << c.name;
        }
    }
    EXPECT_EQ(sizeDefault(nullptr), -1);
}

TEST(TypeCodeDefaultTest, SizesAlignOnTheRunningSize)
{
    TcTestPtr sl(makeShortLong());
    EXPECT_EQ(sizeDefault(sl.get(), 1), 8);   /* 2 + 2 + pad + 4 */
    // From 3 the short moves up to 4 and ends at 6, the long moves up to 8 and ends at 12.
    EXPECT_EQ(sizeDefault(sl.get(), 3), 12);
    uint32_t size = 5;
    // The running size 5 is aligned to 8 for the double and then grows by 8 to 16.
    EXPECT_EQ(JIXCdrTypeCode_initPrimitiveSampleToDefault(&JIXCdr_g_tc_double,
                                                          &size, nullptr),
              1);
    EXPECT_EQ(size, 16u);
    // A struct is refused here: this entry point takes primitive kinds and does not walk members.
    EXPECT_EQ(JIXCdrTypeCode_initPrimitiveSampleToDefault(sl.get(), &size,
                                                          nullptr),
              0);
    /* A stream without room fails with what fitted left in place. */
    std::vector<char> small(3);
    JIXCdrStream s;
    JIXCdrStream_init(&s);
    JIXCdrStream_attachBuffer(&s, small.data(), 3);
    EXPECT_EQ(JIXCdrTypeCode_initSerializedSample(sl.get(), false, nullptr, &s),
              0);
    /* The parameterized flag is for sizes only. */
    EXPECT_EQ(JIXCdrTypeCode_initSerializedSample(sl.get(), true, nullptr, &s),
              0);
}

TEST(TypeCodeDefaultTest, ArraysAreCountedIn64BitsAndBounded)
{
    /* struct {octet; double; short} from odd starts: the arithmetic over
     * repeating offsets equals the element-by-element sum. */
    JIXCdrTypeCode *element = tcTestNew(JIX_CDR_TK_STRUCT, "E");
    // From offset 0 one element runs 1, pad to 8, 16, 18. The next starts at 18 and ends at 34,
    // then 50, so after the first element each adds 16. Multiplying the first element's 18 by n
    // would be wrong.
    tcTestAddMember(element, "o", &JIXCdr_g_tc_octet, 0);
    tcTestAddMember(element, "d", &JIXCdr_g_tc_double, 1);
    tcTestAddMember(element, "s", &JIXCdr_g_tc_short, 2);
    // The element is shared by all the arrays below, so this struct owns it and releases it once
    // at the end of the test.
    TcTestPtr owner(tcTestNew(JIX_CDR_TK_STRUCT, "Owner"));
    tcTestAddMember(owner.get(), "e", element, 0);
    for (uint32_t start : {0u, 1u, 3u, 6u}) {
        for (uint32_t n : {1u, 2u, 7u, 9u, 100u, 1001u}) {
            TcTestPtr array(tcTestArray(element, {n}));
            // The reference value comes from sizing one element n times, with the end of one
            // serving as the start of the next.
            uint32_t expected = start;
            for (uint32_t k = 0; k < n; ++k) {
                ASSERT_EQ(JIXCdrTypeCode_initSerializedSample(element, false,
                                                              &expected,
                                                              nullptr),
                          1);
            }
            EXPECT_EQ(sizeDefault(array.get(), start), expected)
                << start << " " << n;
            // The array must let go of the element before its own TcTestPtr runs, or the element
            // would be destroyed with the first array and used again by the next.
            array->contentType = nullptr; /* owned by owner */
        }
    }
    /* 100 million elements are sized at once; more than 2^31 - 1 elements
     * or octets fail instead of looping or wrapping. */
    TcTestPtr big(tcTestArray(&JIXCdr_g_tc_long, {100000, 1000}));
    EXPECT_EQ(sizeDefault(big.get()), 400000000);
    // A thousand million elements are within the element bound, but at 4 octets each they need
    // 4,000,000,000 octets. That still fits an unsigned 32-bit number, so the failure has to come
    // from the 2^31 - 1 bound and not from a wrap.
    TcTestPtr tooManyOctets(tcTestArray(&JIXCdr_g_tc_long, {1000, 1000, 1000}));
    EXPECT_EQ(sizeDefault(tooManyOctets.get()), -1);
    // 65536 x 65536 is 2^32, which a 32-bit product would turn into 0 and so into an empty array.
    TcTestPtr tooMany(tcTestArray(&JIXCdr_g_tc_octet, {65536, 65536}));
    EXPECT_EQ(sizeDefault(tooMany.get()), -1);
    /* Elements that write nothing end the write loop at once. */
    TcTestPtr empties(tcTestArray(tcTestNew(JIX_CDR_TK_STRUCT, "Z"),
                                  {0x7fff, 0xffff}));
    // 32767 x 65535 is 2,147,385,345 elements, just inside the bound, so the type is accepted and
    // a loop over each element would run over two thousand million times.
    EXPECT_EQ(writeDefault(empties.get()), "");
    EXPECT_EQ(sizeDefault(empties.get()), 0);
}

TEST(TypeCodeDefaultTest, NestedArraysAreSizedOncePerStartPhase)
{
    /* Arrays of arrays: the size from each start equals the sum over the
     * outer elements, each inner array sized from the running offset. */
    JIXCdrTypeCode *element = tcTestNew(JIX_CDR_TK_STRUCT, "E");
    tcTestAddMember(element, "o", &JIXCdr_g_tc_octet, 0);
    tcTestAddMember(element, "d", &JIXCdr_g_tc_double, 1);
    tcTestAddMember(element, "s", &JIXCdr_g_tc_short, 2);
    JIXCdrTypeCode *inner = tcTestArray(element, {5});
    // 7 x 3 gives the 21 inner arrays that the loop below adds up one by one.
    TcTestPtr outer(tcTestArray(inner, {7, 3}));
    for (uint32_t start : {0u, 1u, 3u, 6u}) {
        uint32_t expected = start;
        for (int k = 0; k < 21; ++k) {
            ASSERT_EQ(JIXCdrTypeCode_initSerializedSample(inner, false,
                                                          &expected, nullptr),
                      1);
        }
        // For start 0 the 105 elements take 18 + 104 x 16 = 1682 octets. Starts 1, 3 and 6 end
        // there too, since the double sits at offset 8 in the first element from each of them.
        EXPECT_EQ(sizeDefault(outer.get(), start), expected) << start;
    }
    /* 19 arrays of 3 nested around an octet: 3^19 octets, in a type code of
     * a few hundred octets. Each level is sized once per start phase, not
     * once per enclosing element (3^19 element walks would take minutes). */
    const JIXCdrTypeCode *type = &JIXCdr_g_tc_octet;
    // The type is built from the inside out, each new array taking the previous one as its
    // content, so the last array owns the whole chain.
    for (int level = 0; level < 19; ++level) type = tcTestArray(type, {3});
    TcTestPtr deep(const_cast<JIXCdrTypeCode *>(type));
    EXPECT_EQ(sizeDefault(deep.get()), 1162261467);
    // Octets need no alignment, so a different start shifts the result by exactly that start.
    EXPECT_EQ(sizeDefault(deep.get(), 5), 1162261467 + 5);
    EXPECT_EQ(sizeDefault(deep.get(), 0, true), 1162261467);
    const std::vector<char> bytes = tcTestSerialize(deep.get());
    ASSERT_FALSE(bytes.empty());
    EXPECT_LT(bytes.size(), 320u);
    EXPECT_EQ(sizeDefault(tcTestView(bytes)), 1162261467);
    /* One level more passes 2^31 - 1 octets and fails. */
    TcTestPtr deeper(tcTestArray(deep.release(), {3}));
    EXPECT_EQ(sizeDefault(deeper.get()), -1);
}

/* The same nesting as a peer may send it, laid out so that each array lies
 * 512 octets after the array holding it: every level is a struct with a
 * long name whose one member is an array of 3 of the next level. Addresses
 * 512 octets apart take the same place in the table of array sizes, which
 * must still keep every array's size once per start phase: sizing a level
 * again from each start of the level above costs 3^15 element walks here,
 * some seconds, for a type code of 8 KB. */
TEST(TypeCodeDefaultTest, NestedArraysAtCollidingAddressesAreSizedOncePerPhase)
{
    // With its NUL the name takes 464 octets. The length is tuned so that one level fills 512,
    // which the assertion on the distance below confirms; a change to the name or the layout means
    // tuning it again.
    const std::string longName(463, 'n');
    const JIXCdrTypeCode *type = &JIXCdr_g_tc_octet;
    for (int level = 0; level < 15; ++level) {
        JIXCdrTypeCode *holder = tcTestNew(JIX_CDR_TK_STRUCT, longName.c_str());
        tcTestAddMember(holder, "m", type, 0);
        type = tcTestArray(holder, {3});
    }
    TcTestPtr deep(const_cast<JIXCdrTypeCode *>(type));
    const std::vector<char> bytes = tcTestSerialize(deep.get());
    ASSERT_FALSE(bytes.empty());
    const JIXCdrTypeCode *outer = tcTestView(bytes);
    // One level down means two steps: the array's content is the holder struct, and that struct's
    // member 0 is the next array.
    const JIXCdrTypeCode *next =
        JIXCdrTypeCode_get_member_typeFunc(JIXCdrTypeCode_get_content_type(outer), 0);
    ASSERT_EQ(reinterpret_cast<const char *>(next) - reinterpret_cast<const char *>(outer), 512);
    // CPU time is measured instead of elapsed time, so a busy machine does not make the limit
    // fail.
    const double seconds = jixtest::cpuSecondsOf([&] {
        EXPECT_EQ(sizeDefault(outer), 14348907); /* 3^15 */
        EXPECT_EQ(sizeDefault(outer, 5), 14348907 + 5);
        EXPECT_EQ(sizeDefault(outer, 0, true), 14348907);
    });
    EXPECT_LT(seconds, 0.5 * jixtest::timeScale());
}

TEST(TypeCodeDefaultTest, ParameterizedSizes)
{
    JIXCdrTypeCode *mut = tcTestNew(JIX_CDR_TK_STRUCT | JIX_CDR_TK_FLAG_MUTABLE,
                                    "M");
    tcTestAddMember(mut, "a", &JIXCdr_g_tc_long, 0);
    tcTestAddMember(mut, "b", &JIXCdr_g_tc_octet, 1);
    // This member needs the 12-octet extended header in the parameterized form, where the first
    // two members have headers of 4.
    tcTestAddMember(mut, "c", tcTestBounded(JIX_CDR_TK_STRING, 4), 0x3f01);
    JIXCdrTypeCode *ext = tcTestNew(JIX_CDR_TK_STRUCT, "X");
    tcTestAddMember(ext, "a", &JIXCdr_g_tc_octet, 0);
    // The optional flag changes the parameterized size only: 12 octets there with a header, 8 in
    // the plain form, as if the member were required.
    tcTestAddMember(ext, "o", &JIXCdr_g_tc_long, 1)->flags =
        JIX_CDR_TYPECODE_MEMBER_OPTIONAL;
    JIXCdrTypeCode *mutUnion =
        makeUnion(&JIXCdr_g_tc_short, {{1}}, -1, {&JIXCdr_g_tc_long});
    // makeUnion builds an extensible union, so the mutable flag is added to the kind afterwards.
    mutUnion->kind |= JIX_CDR_TK_FLAG_MUTABLE;
    const struct {
        const char *name;
        const JIXCdrTypeCode *tc;
        int64_t plain;
        int64_t parameterized;
    } cases[] = {
        /* 4 + 4 | 4 + 1, pad | extended 12 + string 5, pad | list end 4 */
        {"mutable struct", mut, 4 + 1 + 3 + 5, 8 + 5 + 3 + 17 + 3 + 4},
        /* octet inline, pad, header 4 + 4 */
        {"optional member of an extensible struct", ext, 8, 1 + 3 + 4 + 4},
        /* header 4 + disc 2, pad, header 4 + 4, list end 4 */
        {"mutable union", mutUnion, 8, 4 + 2 + 2 + 4 + 4 + 4},
    };
    for (const auto &c : cases) {
        // Traced for the mutable struct, the plain size is 13. The parameterized one runs 8, 13,
        // pad to 16, 33, pad to 36, and the list end brings it to 40.
        EXPECT_EQ(sizeDefault(c.tc), c.plain) << c.name;
        EXPECT_EQ(sizeDefault(c.tc, 0, true), c.parameterized) << c.name;
        // The table holds bare pointers, so the type codes are released here, after their last
        // use.
        JIXCdrTypeCode_destroyTypeCode(const_cast<JIXCdrTypeCode *>(c.tc));
    }
}

TEST(TypeCodeDefaultTest, DefaultDiscriminatorTable)
{
    // The unions in the table borrow these enums as discriminators, so they must outlive the loop.
    TcTestPtr enumAB(makeEnum({0, 1}));
    // The values 1 to 4 belong to no enumerator. With 0 and 5 labelled the answer must be 6, not
    // the first free integer 1.
    TcTestPtr enumGap(makeEnum({0, 5, 6}));
    // One member carries all 256 octet values and a second one, without labels, is the default
    // that no octet can reach.
    std::vector<std::vector<int32_t>> all256(1);
    for (int32_t v = 0; v < 256; ++v) all256[0].push_back(v);
    all256.push_back({});
    const struct {
        const char *name;
        std::function<JIXCdrTypeCode *()> make;
        int ok;
        int32_t discriminator;
        int32_t member; /* index of the chosen member */
    } cases[] = {
        {"long, labels 0 and 1, default",
         [] { return makeUnion(&JIXCdr_g_tc_long, {{0}, {1}, {}}, 2); }, 1, 2,
         2},
        {"enum all labelled: smallest label",
         [&] { return makeUnion(enumAB.get(), {{0}, {1}, {}}, 2); }, 1, 0, 0},
        {"enum with a free enumerator",
         [&] { return makeUnion(enumGap.get(), {{0}, {5}, {}}, 2); }, 1, 6, 2},
        {"no default: first member with the smallest label",
         [] { return makeUnion(&JIXCdr_g_tc_long, {{5}, {3}, {3}}, -1); }, 1,
         3, 1},
        {"octet with all 256 labels: no free value in range",
         [&] { return makeUnion(&JIXCdr_g_tc_octet, all256, 1); }, 1, 0, 0},
        {"boolean with both labels",
         [] { return makeUnion(&JIXCdr_g_tc_boolean, {{1}, {0}, {}}, 2); }, 1,
         0, 1},
        {"short with negative and unsorted labels",
         [] {
             // The labels sorted are -1, 0, 1, 2, 3. The search for a free value starts at 0, so
             // the result is 4 and not -2.
             return makeUnion(&JIXCdr_g_tc_short, {{3, 0, -1}, {2, 1}, {}}, 2);
         },
         1, 4, 2},
        {"no labels at all",
         [] { return makeUnion(&JIXCdr_g_tc_long, {{}, {}}, -1); }, 0, 0, 0},
        {"default index past the members",
         [] { return makeUnion(&JIXCdr_g_tc_long, {{0}}, 4); }, 0, 0, 0},
    };
    for (const auto &c : cases) {
        TcTestPtr u(c.make());
        std::vector<char> bytes = tcTestSerialize(u.get());
        for (const JIXCdrTypeCode *form :
             {static_cast<const JIXCdrTypeCode *>(u.get()), tcTestView(bytes)}) {
            if (bytes.empty() && form != u.get()) continue;
            const JIXCdrTypeCode *type = nullptr;
            // -99 is no expected answer, so an output that is not set shows up as a mismatch.
            int32_t discriminator = -99;
            int32_t id = -99;
            EXPECT_EQ(JIXCdrTypeCode_selectDefaultDiscriminator(
                          form, &type, &discriminator, &id),
                      c.ok)
                << c.name;
            // On failure the outputs are not looked at; the cleanup after this inner loop still
            // runs.
            if (!c.ok) continue;
            EXPECT_EQ(discriminator, c.discriminator) << c.name;
            EXPECT_EQ(id, c.member + 1) << c.name;
            bool equal = false;
            // The type is compared by content, so the check does not depend on which address is
            // returned for it.
            EXPECT_EQ(JIXCdrTypeCode_equal(
                          type, JIXCdrTypeCode_get_member_typeFunc(form, c.member),
                          &equal),
                      1);
            EXPECT_TRUE(equal) << c.name;
        }
        /* Clear borrowed discriminators before the union is destroyed. */
        if (u->contentType == enumAB.get() || u->contentType == enumGap.get()) {
            u->contentType = nullptr;
        }
    }
    /* Many labels: the first gap is found without a quadratic search. */
    std::vector<std::vector<int32_t>> many(1);
    // The labels run down from 49999 to 0, the reverse of sorted order, which leaves 50000 as the
    // first free value.
    for (int32_t v = 0; v < 50000; ++v) many[0].push_back(49999 - v);
    many.push_back({});
    TcTestPtr big(makeUnion(&JIXCdr_g_tc_long, many, 1));
    int32_t discriminator = 0;
    // The type and id outputs may be null when the caller needs the discriminator alone.
    EXPECT_EQ(JIXCdrTypeCode_selectDefaultDiscriminator(big.get(), nullptr,
                                                        &discriminator, nullptr),
              1);
    EXPECT_EQ(discriminator, 50000);
}

TEST(TypeCodeDefaultTest, DiscriminatorWidths)
{
    const struct {
        uint32_t kind;
        const char *hex;
    } cases[] = {
        {JIX_CDR_TK_SHORT, "0500"},         {JIX_CDR_TK_USHORT, "0500"},
        {JIX_CDR_TK_ENUM, "05000000"},      {JIX_CDR_TK_WCHAR, "05000000"},
        {JIX_CDR_TK_LONGLONG, "0500000000000000"},
        {JIX_CDR_TK_BOOLEAN, "05"},         {JIX_CDR_TK_OCTET, "05"},
        {JIX_CDR_TK_FLOAT, "FAIL"},         {JIX_CDR_TK_STRING, "FAIL"},
    };
    for (const auto &c : cases) {
        char buffer[16];
        JIXCdrStream s;
        JIXCdrStream_init(&s);
        JIXCdrStream_attachBuffer(&s, buffer, 16);
        // Writing starts at offset 0, so no padding is involved and the octet count equals the
        // discriminator's width.
        const int ok = JIXCdrTypeCode_initDiscriminator(c.kind, nullptr, &s, 5);
        const std::string got =
            ok ? cdrTestHex(buffer, static_cast<size_t>(s.position - s.buffer))
               : "FAIL";
        EXPECT_EQ(got, c.hex) << c.kind;
        uint32_t size = 1;
        // The sizing route must accept and refuse the same kinds as the writing route.
        EXPECT_EQ(JIXCdrTypeCode_initDiscriminator(c.kind, &size, nullptr, 5),
                  ok);
        if (ok) {
            const uint32_t width = static_cast<uint32_t>(got.size() / 2);
            // From 1 a width of 2 aligns to 2 and ends at 4, 4 ends at 8 and 8 ends at 16, that is
            // twice the width. A single octet needs no alignment and ends at 2.
            EXPECT_EQ(size, width == 1 ? 2u : width * 2) << c.kind;
        }
    }
}

}  // namespace
