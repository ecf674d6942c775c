/* Tests of the TypeObject wire format: golden encodings in both byte
 * orders, header forms, encapsulation, tolerant and strict decoding,
 * skip/decode agreement, truncation, and the hardening of received input;
 * and the serialized sizes. */
#include "cdr/TypeObjectPlugin.h"

#include "cdr/CdrParameter.h"
#include "cdr/TypeObjectBuffer.h"

#include "support/LogCapture.h"
#include "TypeObjectTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

/* The plug-in operations with the arguments every test passes alike (no
 * endpoint data, the sample flag set, no QoS): a test names only the
 * operation, the sample, the stream holder and the encapsulation. */
template <class R, class S>
int encode(int (*serialize)(void *, const R *, JIXCdrStream *, int, uint16_t, int, void *),
           const R *sample, S &out, int encapsulation = 0, uint16_t id = 3)
{
    return serialize(nullptr, sample, &out.s, encapsulation, id, 1, nullptr);
}

template <class R, class S>
int decode(int (*deserialize)(void *, R *, JIXCdrStream *, int, int, void *), R *sample, S &in,
           int encapsulation = 0)
{
    return deserialize(nullptr, sample, &in.s, encapsulation, 1, nullptr);
}

template <class S>
int skipOver(int (*skipSample)(void *, JIXCdrStream *, int, int, void *), S &in,
             int encapsulation = 0)
{
    return skipSample(nullptr, &in.s, encapsulation, 1, nullptr);
}

Bytes encodeRoot(const JIXCdrTypeObject &root, bool bigEndian, int *ok = nullptr)
{
    TestStream out(1 << 16, bigEndian);
    const int result = encode(JIXCdrTypeObjectPlugin_serialize, &root, out);
    if (ok != nullptr) *ok = result;
    return out.out();
}

TEST(TypeObjectPlugin, GoldenEmptyRootInBothByteOrders)
{
    TestTypeObject to;
    const Bytes le = {0x01, 0x7F, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,
                      0x00, 0x00, 0x00, 0x00, 0x01, 0x7F, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00,
                      0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x02, 0x7F, 0x00, 0x00};
    const Bytes be = {0x7F, 0x01, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04,
                      0x00, 0x00, 0x00, 0x00, 0x7F, 0x01, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01,
                      0x00, 0x00, 0x00, 0x04, 0x00, 0x01, 0x00, 0x01, 0x7F, 0x02, 0x00, 0x00};
    EXPECT_EQ(encodeRoot(to.root, false), le);
    EXPECT_EQ(encodeRoot(to.root, true), be);
    for (bool big : {false, true}) {
        TestTypeObject back;
        back.root.the_type = testPrimitiveId(7);
        Reader in(big ? be : le, big);
        ASSERT_EQ(decode(JIXCdrTypeObjectPlugin_deserialize_sample, &back.root, in), 1) << big;
        EXPECT_EQ(back.root.the_type._d, 1);
        EXPECT_EQ(back.root.the_type._u.primitive_type_id, 1);
        EXPECT_EQ(in.read(), 36u);
    }
}

TEST(TypeObjectPlugin, ConstructedIdIsEightAlignedInsideItsBody)
{
    TestTypeObject to;
    to.root.the_type = testConstructedId(22, 0x0102030405060708ull);
    const Bytes out = encodeRoot(to.root, false);
    /* parameter 1 starts at 16: header 12, then body */
    ASSERT_EQ(out.size(), 16u + 12 + 16 + 4);
    EXPECT_EQ(out[16 + 8], 16); /* body length */
    uint64_t id = 0;
    std::memcpy(&id, &out[28 + 8], 8);
    EXPECT_EQ(id, 0x0102030405060708ull);
}

TEST(TypeObjectPlugin, StringTypeParametersAndShortHeaderForElementShared)
{
    JIXCdrTypeObjectStringType st{};
    ASSERT_TRUE(JIXCdrTypeObjectStringType_initialize(&st));
    st.bound = 5;
    TestStream out;
    ASSERT_EQ(encode(JIXCdrTypeObjectStringTypePlugin_serialize, &st, out), 1);
    Reader in(out.out(), false);
    std::vector<uint32_t> ids;
    std::vector<int> forms;
    std::vector<uint32_t> lengths;
    for (;;) {
        JIXCdrStreamState state;
        uint32_t id, length;
        int extended, mu;
        ASSERT_EQ(
            JIXCdrStream_deserializeParameterHeader(&in.s, &state, &id, &length, &extended, &mu),
            1);
        ids.push_back(id);
        forms.push_back(extended);
        lengths.push_back(length);
        ASSERT_EQ(JIXCdrStream_moveToNextParameterHeader(&in.s, &state, length), 1);
        if (!extended && id == JIX_CDR_PID_LIST_END) break;
    }
    EXPECT_EQ(ids, (std::vector<uint32_t>{0, 1, 100, 101, 200, JIX_CDR_PID_LIST_END}));
    EXPECT_EQ(forms, (std::vector<int>{1, 1, 1, 0, 1, 0}));
    EXPECT_EQ(lengths[3], 4u);
    EXPECT_EQ(in.read(), out.written());
    /* the value size counts the two base levels' list ends too */
    EXPECT_EQ(JIXCdrTypeObjectStringTypePlugin_get_serialized_sample_size(nullptr, 0, 3, 0, &st),
              out.written() + 8);
    JIXCdrTypeObjectStringType_finalize(&st);
}

TEST(TypeObjectPlugin, ChosenShortFormGivesShortHeaders)
{
    TestTypeObject to;
    TestStream out;
    out.s.parameterHeaderChosen = 1;
    out.s.useExtendedParameterId = 0;
    ASSERT_EQ(encode(JIXCdrTypeObjectPlugin_serialize, &to.root, out), 1);
    const Bytes expected = {0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
                            0x04, 0x00, 0x01, 0x00, 0x01, 0x00, 0x02, 0x7F, 0x00, 0x00};
    EXPECT_EQ(out.out(), expected);
}

/* The stream's list fields on entry decide the header form and whether the
 * outermost list ends itself; on the way out the stream holds the form the
 * encoding decided. A final record holding mutable ones (a module whose
 * library has two elements) passes the caller's list-end choice to each. */
TEST(TypeObjectPlugin, StreamListFieldsOnEntryAndExit)
{
    JIXCdrTypeObjectStringType st{};
    ASSERT_TRUE(JIXCdrTypeObjectStringType_initialize(&st));
    JIXCdrTypeObjectModule mod{};
    ASSERT_TRUE(JIXCdrTypeObjectModule_initialize(&mod));
    ASSERT_NE(mod.library, nullptr);
    testSetName(mod.name, "M");
    testAddElement(mod.library, JIX_CDR_TYPE_OBJECT_STRING_ELEMENT);
    testAddElement(mod.library, JIX_CDR_TYPE_OBJECT_ALIAS_ELEMENT);
    JIXCdrTypeObjectTypeProperty property{};
    ASSERT_TRUE(JIXCdrTypeObjectTypeProperty_initialize(&property));

    enum Sample { kString, kModule, kProperty };
    struct State {
        int chosen, extended, omit;
    };
    struct Case {
        const char *name;
        Sample sample;
        State entry;
        State exit;
        int shorter; /* octets fewer than the encoding on a fresh stream */
    } cases[] = {
        {"fresh stream", kString, {0, 0, 0}, {1, 1, 0}, 0},
        {"extended chosen, list end left to the caller", kString, {1, 1, 1}, {1, 1, 1}, 4},
        {"list end choice without a chosen form is not read", kString, {0, 0, 1}, {1, 1, 0}, 0},
        {"module on a fresh stream", kModule, {0, 0, 0}, {1, 1, 0}, 0},
        {"module: each element leaves its end", kModule, {1, 1, 1}, {1, 1, 1}, 8},
        {"module: no chosen form", kModule, {0, 0, 1}, {1, 1, 0}, 0},
        {"final record without lists decides nothing", kProperty, {0, 0, 1}, {0, 0, 1}, 0},
    };
    auto encodeOn = [&](Sample sample, const State &entry, TestStream &out) {
        out.s.parameterHeaderChosen = entry.chosen;
        out.s.useExtendedParameterId = entry.extended;
        out.s.omitListEnd = entry.omit;
        switch (sample) {
        case kString: return encode(JIXCdrTypeObjectStringTypePlugin_serialize, &st, out);
        case kModule: return encode(JIXCdrTypeObjectModulePlugin_serialize, &mod, out);
        default: return encode(JIXCdrTypeObjectTypePropertyPlugin_serialize, &property, out);
        }
    };
    for (const Case &c : cases) {
        TestStream fresh;
        ASSERT_EQ(encodeOn(c.sample, {0, 0, 0}, fresh), 1) << c.name;
        TestStream out;
        ASSERT_EQ(encodeOn(c.sample, c.entry, out), 1) << c.name;
        EXPECT_EQ(out.written() + c.shorter, fresh.written()) << c.name;
        EXPECT_EQ(out.s.parameterHeaderChosen, c.exit.chosen) << c.name;
        EXPECT_EQ(out.s.useExtendedParameterId, c.exit.extended) << c.name;
        EXPECT_EQ(out.s.omitListEnd, c.exit.omit) << c.name;
        if (c.shorter == 0) {
            EXPECT_EQ(out.out(), fresh.out()) << c.name;
        }
    }
    JIXCdrTypeObjectModule_finalize(&mod);
    JIXCdrTypeObjectStringType_finalize(&st);
    JIXCdrTypeObjectTypeProperty_finalize(&property);
}

TEST(TypeObjectPlugin, EncapsulationHeaders)
{
    TestTypeObject to;
    TestStream out;
    out.s.encapsulationOptions = 0x0102;
    ASSERT_EQ(encode(JIXCdrTypeObjectPlugin_serialize, &to.root, out, 1, 1), 1);
    EXPECT_EQ(out.bytes[0], 0x00);
    EXPECT_EQ(out.bytes[1], 0x03);
    EXPECT_EQ(out.bytes[2], 0x01);
    EXPECT_EQ(out.bytes[3], 0x02);
    EXPECT_EQ(out.s.alignmentOrigin, out.s.buffer); /* the origin came back */
    EXPECT_EQ(out.written(), 40u);
    {
        Reader in(out.out(), true); /* the header chooses the order */
        TestTypeObject back;
        ASSERT_EQ(decode(JIXCdrTypeObjectPlugin_deserialize_sample, &back.root, in, 1), 1);
        EXPECT_EQ(in.s.swapBytes, 0);
        Reader skip(out.out(), false);
        ASSERT_EQ(skipOver(JIXCdrTypeObjectPlugin_skip, skip, 1), 1);
        EXPECT_EQ(skip.read(), in.read());
    }
    JIXCdrTypeObjectTypeId id = testPrimitiveId(5);
    TestStream fin;
    ASSERT_EQ(encode(JIXCdrTypeObjectTypeIdPlugin_serialize, &id, fin, 1, 1), 1);
    EXPECT_EQ(fin.bytes[1], 0x01);
    TestStream bad;
    EXPECT_EQ(encode(JIXCdrTypeObjectTypeIdPlugin_serialize, &id, bad, 1, 4), 0);
}

/* Encodes a structure type, then rewrites its list through edit. */
struct ListEdit {
    struct Param {
        uint16_t id;
        Bytes body; /* header included */
    };
    std::vector<Param> params;
    explicit ListEdit(const Bytes &list)
    {
        size_t at = 0;
        while (at + 4 <= list.size()) {
            uint16_t id = static_cast<uint16_t>(list[at] | list[at + 1] << 8);
            uint32_t length = static_cast<uint32_t>(list[at + 2] | list[at + 3] << 8);
            size_t header = 4;
            uint16_t member = id & 0x3FFF;
            if ((id & 0x3FFF) == 0x3F01) {
                std::memcpy(&length, &list[at + 8], 4);
                header = 12;
                member = static_cast<uint16_t>(list[at + 4]);
            }
            params.push_back(
                {member, Bytes(list.begin() + static_cast<long>(at),
                               list.begin() + static_cast<long>(at + header + length))});
            at += header + length;
        }
    }
    Bytes join() const
    {
        Bytes out;
        for (const auto &p : params) out.insert(out.end(), p.body.begin(), p.body.end());
        return out;
    }
};

Bytes extendedParam(uint32_t memberId, const Bytes &body)
{
    Bytes out = {0x01, 0x7F, 0x08, 0x00};
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(memberId >> (8 * i)));
    const uint32_t n = static_cast<uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

struct StructureFixture {
    JIXCdrTypeObjectStructureType st{};
    StructureFixture()
    {
        JIXCdrTypeObjectStructureType_initialize(&st);
        testSetName(st.property.name, "S");
        st.base_type = testConstructedId(22, 99);
        JIXCdrTypeObjectMemberSeq_ensure_length(&st.member, 1, 1);
        testSetName(JIXCdrTypeObjectMemberSeq_get_reference(&st.member, 0)->property.name, "m");
    }
    ~StructureFixture() { JIXCdrTypeObjectStructureType_finalize(&st); }
    Bytes encode() const
    {
        TestStream out;
        EXPECT_EQ(::encode(JIXCdrTypeObjectStructureTypePlugin_serialize, &st, out), 1);
        return out.out();
    }
    /* Decodes bytes; returns 1/0 and checks the values when decoded. */
    static int decode(const Bytes &bytes, bool check = true)
    {
        JIXCdrTypeObjectStructureType back{};
        JIXCdrTypeObjectStructureType_initialize(&back);
        JIXCdrTypeObjectMemberSeq_set_maximum(&back.member, 4);
        Reader in(bytes, false);
        const int ok = ::decode(JIXCdrTypeObjectStructureTypePlugin_deserialize_sample, &back, in);
        if (ok && check) {
            EXPECT_STREQ(back.property.name, "S");
            EXPECT_EQ(back.base_type._u.constructed_type_id, 99u);
            EXPECT_EQ(back.member._length, 1);
            EXPECT_STREQ(back.member._contiguous_buffer[0].property.name, "m");
        }
        Reader skip(bytes, false);
        const int skipped = skipOver(JIXCdrTypeObjectStructureTypePlugin_skip, skip);
        EXPECT_EQ(skipped, ok);
        if (ok && skipped) {
            EXPECT_EQ(skip.read(), in.read());
        }
        JIXCdrTypeObjectStructureType_finalize(&back);
        return ok;
    }
};

TEST(TypeObjectPlugin, ToleratedListShapes)
{
    StructureFixture f;
    const Bytes plain = f.encode();
    ASSERT_EQ(StructureFixture::decode(plain), 1);

    ListEdit reordered(plain); /* 0 1 100 101 end -> 101 100 1 0 end */
    std::swap(reordered.params[0], reordered.params[3]);
    std::swap(reordered.params[1], reordered.params[2]);
    EXPECT_EQ(StructureFixture::decode(reordered.join()), 1) << "reordered";

    ListEdit unknown(plain);
    unknown.params.insert(unknown.params.begin() + 1, {7, extendedParam(77, {1, 2, 3, 4})});
    unknown.params.insert(unknown.params.begin(), {0, Bytes{0x03, 0x3F, 0x04, 0x00, 9, 9, 9, 9}});
    EXPECT_EQ(StructureFixture::decode(unknown.join()), 1) << "unknown and 0x3F03";

    ListEdit noEnd(plain);
    noEnd.params.pop_back();
    EXPECT_EQ(StructureFixture::decode(noEnd.join()), 1) << "no list end";

    /* must understand on an unknown id fails, also in the base pass (the
     * derived record's own ids are unknown there) */
    for (size_t at : {size_t{0}, size_t{4}}) {
        ListEdit mu(plain);
        mu.params.insert(mu.params.begin() + static_cast<long>(at),
                         {7, extendedParam(0x40000000u | 55, {0, 0, 0, 0})});
        EXPECT_EQ(StructureFixture::decode(mu.join(), false), 0) << at;
    }
    /* the base pass does not know the derived record's ids, so must
     * understand on one of them fails the record as well */
    ListEdit ownMu(plain);
    ownMu.params[3].body[7] |= 0x40;
    EXPECT_EQ(StructureFixture::decode(ownMu.join(), false), 0);
}

TEST(TypeObjectPlugin, RefusesLengthsPastTheEnclosingBody)
{
    StructureFixture f;
    const Bytes plain = f.encode();
    ListEdit longer(plain);
    longer.params[0].body[8] = 0xF0; /* property body claims 240 octets */
    EXPECT_EQ(StructureFixture::decode(longer.join(), false), 0);
    ListEdit header(plain);
    header.params[0].body[2] = 0xFF; /* extended header claims 255 octets */
    EXPECT_EQ(StructureFixture::decode(header.join(), false), 0);
}

TEST(TypeObjectPlugin, FinalRecordCutAtTheEndIsComplete)
{
    JIXCdrTypeObjectTypeProperty tp{};
    ASSERT_TRUE(JIXCdrTypeObjectTypeProperty_initialize(&tp));
    testSetName(tp.name, "before");
    const Bytes flagAndId = {0x02, 0x00, 0x05, 0x00, 0x05, 0x00};
    Reader in(flagAndId, false);
    ASSERT_EQ(decode(JIXCdrTypeObjectTypePropertyPlugin_deserialize_sample, &tp, in), 1);
    EXPECT_EQ(tp.flag, 2);
    EXPECT_EQ(tp.type_id._d, 5);
    EXPECT_STREQ(tp.name, "");
    /* cut inside the name with bytes left: failure */
    const Bytes cut = {0x02, 0x00, 0x05, 0x00, 0x05, 0x00, 0, 0, 9, 0, 0, 0, 'a'};
    Reader in2(cut, false);
    EXPECT_EQ(decode(JIXCdrTypeObjectTypePropertyPlugin_deserialize_sample, &tp, in2), 0);
    JIXCdrTypeObjectTypeProperty_finalize(&tp);
}

TEST(TypeObjectPlugin, EmptyBufferDecoding)
{
    const Bytes none;
    StructureFixture f;
    Reader a(none, false);
    ASSERT_EQ(decode(JIXCdrTypeObjectStructureTypePlugin_deserialize_sample, &f.st, a), 1);
    EXPECT_STREQ(f.st.property.name, "");
    EXPECT_EQ(f.st.member._length, 0);
    EXPECT_EQ(f.st.base_type._d, 14);

    JIXCdrTypeObjectBit bit{};
    JIXCdrTypeObjectBit_initialize(&bit);
    bit.index = 4;
    Reader b(none, false);
    EXPECT_EQ(decode(JIXCdrTypeObjectBitPlugin_deserialize_sample, &bit, b), 1);
    EXPECT_EQ(bit.index, 0);
    JIXCdrTypeObjectBit_finalize(&bit);

    JIXCdrTypeObjectTypeLibraryElement el{};
    JIXCdrTypeObjectTypeLibraryElement_initialize(&el);
    el._d = 19;
    Reader c(none, false);
    /* an element needs its discriminator and its arm: an empty list is
     * refused, and the element is left as it was */
    EXPECT_EQ(decode(JIXCdrTypeObjectTypeLibraryElementPlugin_deserialize_sample, &el, c), 0);
    EXPECT_EQ(el._d, 19);
    JIXCdrTypeObjectTypeLibraryElement_finalize(&el);

    JIXCdrTypeObjectBound bound = 0;
    JIXCdrTypeObjectTypeId id{};
    Reader d(none, false);
    EXPECT_EQ(decode(JIXCdrTypeObjectBoundPlugin_deserialize_sample, &bound, d), 0);
    EXPECT_EQ(decode(JIXCdrTypeObjectTypeIdPlugin_deserialize_sample, &id, d), 0);
}

/* An element list by hand: discriminator, then arm parameters. */
Bytes elementList(int discriminator, const std::vector<std::pair<uint32_t, Bytes>> &arms)
{
    Bytes out;
    if (discriminator >= 0) {
        out = {0x00, 0x00, 0x04, 0x00, static_cast<uint8_t>(discriminator), 0x00, 0x00, 0x00};
    }
    for (const auto &arm : arms) {
        const Bytes p = extendedParam(arm.first, arm.second);
        out.insert(out.end(), p.begin(), p.end());
    }
    out.insert(out.end(), {0x02, 0x7F, 0x00, 0x00});
    return out;
}

TEST(TypeObjectPlugin, LibraryElementArms)
{
    JIXCdrTypeObjectModule mod{};
    JIXCdrTypeObjectModule_initialize(&mod);
    testSetName(mod.name, "M");
    TestStream out;
    ASSERT_EQ(encode(JIXCdrTypeObjectModulePlugin_serialize, &mod, out), 1);
    const Bytes moduleBody = out.out();
    JIXCdrTypeObjectStringType st{};
    JIXCdrTypeObjectStringType_initialize(&st);
    TestStream sout;
    ASSERT_EQ(encode(JIXCdrTypeObjectStringTypePlugin_serialize, &st, sout), 1);
    const Bytes stringBody = sout.out();
    JIXCdrTypeObjectStringType_finalize(&st);

    struct Case {
        const char *name;
        Bytes list;
        int ok;
        int kind;
    } cases[] = {
        {"module as arm 11", elementList(24, {{11, moduleBody}}), 1, 24},
        {"module as arm 100", elementList(24, {{100, moduleBody}}), 1, 24},
        {"string arm", elementList(19, {{8, stringBody}}), 1, 19},
        {"discriminator 25", elementList(25, {}), 0, 0},
        {"discriminator 13", elementList(13, {}), 0, 0},
        {"arm of another kind", elementList(19, {{11, moduleBody}}), 0, 0},
        {"two arms", elementList(24, {{11, moduleBody}, {100, moduleBody}}), 0, 0},
        {"no discriminator", elementList(-1, {{11, moduleBody}}), 0, 0},
        {"discriminator without arm", elementList(24, {}), 0, 0},
    };
    for (const Case &c : cases) {
        JIXCdrTypeObjectTypeLibraryElement el{};
        JIXCdrTypeObjectTypeLibraryElement_initialize(&el);
        JIXCdrTypeObjectTypeLibrary inner{};
        JIXCdrTypeObjectTypeLibrary_initialize(&inner);
        el._u.mod.library = &inner;
        el._d = 16;
        Reader in(c.list, false);
        EXPECT_EQ(decode(JIXCdrTypeObjectTypeLibraryElementPlugin_deserialize_sample, &el, in),
                  c.ok)
            << c.name;
        if (c.ok) {
            EXPECT_EQ(el._d, c.kind) << c.name;
            if (c.kind == 24) {
                EXPECT_STREQ(el._u.mod.name, "M") << c.name;
            }
        } else {
            EXPECT_EQ(el._d, 16) << c.name;
        }
        Reader skip(c.list, false);
        EXPECT_EQ(skipOver(JIXCdrTypeObjectTypeLibraryElementPlugin_skip, skip), c.ok) << c.name;
        el._u.mod.library = nullptr;
        JIXCdrTypeObjectTypeLibrary_finalize(&inner);
        JIXCdrTypeObjectTypeLibraryElement_finalize(&el);
    }
    /* a discriminator without an arm writes parameter 0 and the end only */
    JIXCdrTypeObjectTypeLibraryElement el{};
    JIXCdrTypeObjectTypeLibraryElement_initialize(&el);
    el._d = 25;
    TestStream eout;
    ASSERT_EQ(encode(JIXCdrTypeObjectTypeLibraryElementPlugin_serialize, &el, eout), 1);
    EXPECT_EQ(eout.out(),
              (Bytes{0x00, 0x00, 0x04, 0x00, 25, 0x00, 0x00, 0x00, 0x02, 0x7F, 0x00, 0x00}));
    JIXCdrTypeObjectTypeLibraryElement_finalize(&el);
    JIXCdrTypeObjectModule_finalize(&mod);
}

TEST(TypeObjectPlugin, SequenceBoundsAndNames)
{
    LogCapture log;
    StructureFixture f;
    JIXCdrTypeObjectMemberSeq_ensure_length(&f.st.member, 10001, 10001);
    TestStream out(1 << 22);
    EXPECT_EQ(encode(JIXCdrTypeObjectStructureTypePlugin_serialize, &f.st, out), 0);
    EXPECT_TRUE(log.contains("sequence length (10001) exceeds maximum (10000)")) << log.text();

    JIXCdrTypeObjectMemberSeq_set_length(&f.st.member, 3);
    const Bytes three = f.encode();
    JIXCdrTypeObjectStructureType back{};
    JIXCdrTypeObjectStructureType_initialize(&back);
    JIXCdrTypeObjectMemberSeq_set_maximum(&back.member, 2);
    log.clear();
    Reader in(three, false);
    EXPECT_EQ(decode(JIXCdrTypeObjectStructureTypePlugin_deserialize_sample, &back, in), 0);
    EXPECT_TRUE(log.lines().empty()) << log.text();
    JIXCdrTypeObjectStructureType_finalize(&back);

    JIXCdrTypeObjectObjectName name = nullptr;
    JIXCdrTypeObjectObjectName_initialize(&name);
    for (size_t length : {size_t{256}, size_t{257}}) {
        std::string text(length, 'n');
        TestStream nout;
        const int written = encode(JIXCdrTypeObjectObjectNamePlugin_serialize,
                                   const_cast<char *const *>(&name), nout);
        EXPECT_EQ(written, 1);
        /* encode text through a wide enough buffer */
        std::vector<char> wide(text.begin(), text.end());
        wide.push_back(0);
        char *p = wide.data();
        TestStream tout;
        EXPECT_EQ(encode(JIXCdrTypeObjectObjectNamePlugin_serialize, &p, tout),
                  length == 256 ? 1 : 0);
        /* and a reader sees a length field of length + 1 */
        Bytes raw(4 + length + 1, 'n');
        const uint32_t n = static_cast<uint32_t>(length + 1);
        std::memcpy(raw.data(), &n, 4);
        raw.back() = 0;
        Reader r(raw, false);
        EXPECT_EQ(decode(JIXCdrTypeObjectObjectNamePlugin_deserialize_sample, &name, r),
                  length == 256 ? 1 : 0);
    }
    const Bytes zero = {0, 0, 0, 0};
    Reader z(zero, false);
    EXPECT_EQ(decode(JIXCdrTypeObjectObjectNamePlugin_deserialize_sample, &name, z), 1);
    EXPECT_STREQ(name, "");
    Reader zs(zero, false);
    EXPECT_EQ(skipOver(JIXCdrTypeObjectObjectNamePlugin_skip, zs), 0);
    /* a received name without its terminator still ends with one */
    const Bytes open = {3, 0, 0, 0, 'a', 'b', 'c'};
    Reader o(open, false);
    EXPECT_EQ(decode(JIXCdrTypeObjectObjectNamePlugin_deserialize_sample, &name, o), 1);
    EXPECT_STREQ(name, "ab");
    /* decoding into a record without name storage is refused */
    JIXCdrTypeObjectObjectName none = nullptr;
    Reader o2(open, false);
    EXPECT_EQ(decode(JIXCdrTypeObjectObjectNamePlugin_deserialize_sample, &none, o2), 0);
    JIXCdrTypeObjectObjectName_finalize(&name);
}

TEST(TypeObjectPlugin, WideStringValueNeedsStorage)
{
    JIXCdrTypeObjectAnnotationMemberValue value{};
    JIXCdrTypeObjectAnnotationMemberValue_initialize(&value);
    value._d = JIX_CDR_TYPE_OBJECT_STRING_TYPE;
    value._u.string_value[0] = 'q';
    TestStream out;
    ASSERT_EQ(encode(JIXCdrTypeObjectAnnotationMemberValuePlugin_serialize, &value, out), 1);
    JIXCdrTypeObjectAnnotationMemberValue bare{};
    Reader in(out.out(), false);
    EXPECT_EQ(decode(JIXCdrTypeObjectAnnotationMemberValuePlugin_deserialize_sample, &bare, in), 0);
    Reader in2(out.out(), false);
    value._u.string_value[0] = 0;
    EXPECT_EQ(decode(JIXCdrTypeObjectAnnotationMemberValuePlugin_deserialize_sample, &value, in2),
              1);
    EXPECT_EQ(value._u.string_value[0], static_cast<JIXCdrTypeObjectWchar>('q'));
    EXPECT_EQ(value._u.string_value[1], 0u);
    JIXCdrTypeObjectAnnotationMemberValue_finalize(&value);
}

TEST(TypeObjectPlugin, RichRoundTripSkipAgreementAndTruncation)
{
    for (bool big : {false, true}) {
        TestTypeObject to;
        testBuildRich(&to.root);
        int ok = 0;
        const Bytes enc = encodeRoot(to.root, big, &ok);
        ASSERT_EQ(ok, 1);
        EXPECT_EQ(JIXCdrTypeObjectPlugin_get_serialized_sample_size(nullptr, 0, 3, 0, &to.root) >
                      enc.size(),
                  true);

        /* decode into storage of the same shape (a copy), compare by
         * encoding again */
        TestTypeObject back;
        testBuildRich(&back.root);
        Reader in(enc, big);
        ASSERT_EQ(decode(JIXCdrTypeObjectPlugin_deserialize_sample, &back.root, in), 1);
        EXPECT_EQ(in.read(), enc.size());
        EXPECT_EQ(encodeRoot(back.root, big), enc);
        Reader skip(enc, big);
        ASSERT_EQ(skipOver(JIXCdrTypeObjectPlugin_skip, skip), 1);
        EXPECT_EQ(skip.read(), enc.size());

        /* every prefix decodes or fails without reading past its end, and
         * skip agrees on where a success stops */
        for (size_t n = 0; n < enc.size(); ++n) {
            Bytes prefix(enc.begin(), enc.begin() + static_cast<long>(n));
            TestTypeObject cut;
            testBuildRich(&cut.root);
            Reader r(prefix, big);
            const int d = decode(JIXCdrTypeObjectPlugin_deserialize_sample, &cut.root, r);
            Reader k(prefix, big);
            const int sk = skipOver(JIXCdrTypeObjectPlugin_skip, k);
            if (d && sk) {
                EXPECT_EQ(r.read(), k.read()) << n;
            }
            EXPECT_LE(r.read(), n);
        }
    }
}

TEST(TypeObjectPlugin, NestingDepthIsBounded)
{
    /* modules within modules, built on the wire from the inside out */
    auto nested = [](int depth) {
        Bytes library = {0, 0, 0, 0}; /* innermost: empty library */
        for (int i = 0; i < depth; ++i) {
            Bytes module = {2, 0, 0, 0, 'm', 0, 0, 0};
            module.insert(module.end(), library.begin(), library.end());
            Bytes element = elementList(24, {{100, module}});
            library = {1, 0, 0, 0};
            library.insert(library.end(), element.begin(), element.end());
        }
        return library;
    };
    for (int depth :
         {JIX_CDR_TYPE_OBJECT_MAX_LIBRARY_DEPTH - 1, JIX_CDR_TYPE_OBJECT_MAX_LIBRARY_DEPTH, 200}) {
        const Bytes lib = nested(depth);
        const int expected = depth < JIX_CDR_TYPE_OBJECT_MAX_LIBRARY_DEPTH ? 1 : 0;
        Reader r(lib, false);
        EXPECT_EQ(skipOver(JIXCdrTypeObjectTypeLibraryPlugin_skip, r), expected) << depth;
        /* measuring and the one-buffer decoding stop at the same depth */
        Reader m(lib, false);
        uint32_t size = 0;
        EXPECT_EQ(JIXCdrTypeObjectTypeLibraryPlugin_get_deserialized_sample_size(
                      nullptr, &size, 0, 1, 0, 0, &m.s, nullptr),
                  expected)
            << depth;
        if (!expected) continue;
        std::vector<uint64_t> block(size / 8 + 1);
        REDABufferManager bm{static_cast<int32_t>(size), reinterpret_cast<char *>(block.data()),
                             reinterpret_cast<char *>(block.data()), 0};
        Reader d(lib, false);
        JIXCdrTypeObjectTypeLibrary *decoded = nullptr;
        EXPECT_EQ(JIXCdrTypeObjectTypeLibraryPlugin_deserialize_to_buffer(
                      nullptr, &decoded, nullptr, &d.s, 0, 1, &bm, nullptr),
                  1)
            << depth;
    }
}

/* ------------------------------------------------------------------------
 * Sizes */

#define SIZES(R)                                                                               \
    {                                                                                          \
#R, R##Plugin_get_serialized_sample_min_size, R##Plugin_get_serialized_sample_max_size \
    }

struct SizeCase {
    const char *name;
    uint32_t (*min)(void *, int, uint16_t, uint32_t);
    uint32_t (*max)(void *, int, uint16_t, uint32_t);
};

TEST(TypeObjectPluginSizes, MinimumAndMaximumTable)
{
    const struct {
        SizeCase c;
        uint32_t min;
        uint32_t max; /* 0: not checked */
    } table[] = {
        {SIZES(JIXCdrTypeObjectTypeKind), 2, 2},
        {SIZES(JIXCdrTypeObjectMemberId), 4, 4},
        {SIZES(JIXCdrTypeObjectObjectName), 5, 261},
        {SIZES(JIXCdrTypeObjectTypeId), 4, 16},
        {SIZES(JIXCdrTypeObjectAnnotationMemberValue), 3, 1036},
        {SIZES(JIXCdrTypeObjectAnnotationUsageMember), 7, 1040},
        {SIZES(JIXCdrTypeObjectAnnotationUsage), 8, 16 + 4 + 10000u * 1040},
        {SIZES(JIXCdrTypeObjectTypeProperty), 13, 277},
        {SIZES(JIXCdrTypeObjectMemberProperty), 17, 285},
        {SIZES(JIXCdrTypeObjectBit), 9, 265},
        {SIZES(JIXCdrTypeObjectEnumeratedConstant), 9, 265},
        {SIZES(JIXCdrTypeObjectTypeLibrary), 4, 0xFFFFFFFFu},
        {SIZES(JIXCdrTypeObjectModule), 12, 0xFFFFFFFFu},
        {SIZES(JIXCdrTypeObjectType), 48, 0xFFFFFFFFu},
        {SIZES(JIXCdrTypeObjectMember), 52, 0xFFFFFFFFu},
        {SIZES(JIXCdrTypeObjectAliasType), 68, 0},
        {SIZES(JIXCdrTypeObjectUnionType), 68, 0},
        {SIZES(JIXCdrTypeObjectUnionMember), 72, 0},
        {SIZES(JIXCdrTypeObjectAnnotationMember), 72, 0},
        {SIZES(JIXCdrTypeObjectCollectionType), 76, 0},
        {SIZES(JIXCdrTypeObjectStructureType), 84, 0},
        {SIZES(JIXCdrTypeObjectAnnotationType), 84, 0},
        {SIZES(JIXCdrTypeObjectBitSetType), 84, 0},
        {SIZES(JIXCdrTypeObjectEnumerationType), 84, 0},
        {SIZES(JIXCdrTypeObjectSequenceType), 96, 0},
        {SIZES(JIXCdrTypeObjectStringType), 96, 0},
        {SIZES(JIXCdrTypeObjectArrayType), 96, 0},
        {SIZES(JIXCdrTypeObjectMapType), 112, 0},
        {SIZES(JIXCdrTypeObjectTypeLibraryElement), 36, 0xFFFFFFFFu},
        {SIZES(JIXCdrTypeObject), 36, 0xFFFFFFFFu},
    };
    for (const auto &row : table) {
        EXPECT_EQ(row.c.min(nullptr, 0, 3, 0), row.min) << row.c.name;
        if (row.max != 0) {
            EXPECT_EQ(row.c.max(nullptr, 0, 3, 0), row.max) << row.c.name;
        }
        EXPECT_EQ(row.c.min(nullptr, 1, 4, 0), 1u) << row.c.name;
        EXPECT_EQ(row.c.max(nullptr, 1, 4, 0), 1u) << row.c.name;
    }
    EXPECT_EQ(JIXCdrTypeObjectObjectNamePlugin_get_serialized_sample_max_size(nullptr, 0, 3, 1),
              264u);
    EXPECT_EQ(JIXCdrTypeObjectObjectNamePlugin_get_serialized_sample_max_size(nullptr, 1, 3, 1),
              266u);
}

TEST(TypeObjectPluginSizes, ValueSizes)
{
    TestTypeObject to;
    EXPECT_EQ(JIXCdrTypeObjectPlugin_get_serialized_sample_size(nullptr, 0, 3, 0, &to.root), 36u);
    EXPECT_EQ(JIXCdrTypeObjectPlugin_get_serialized_sample_size(nullptr, 1, 3, 0, &to.root), 40u);
    EXPECT_EQ(JIXCdrTypeObjectPlugin_get_serialized_sample_size(nullptr, 1, 4, 0, &to.root), 1u);
    JIXCdrTypeObjectObjectName none = nullptr;
    EXPECT_EQ(JIXCdrTypeObjectObjectNamePlugin_get_serialized_sample_size(nullptr, 0, 3, 0, &none),
              4u);

    StructureFixture f;
    const Bytes enc = f.encode();
    EXPECT_EQ(
        JIXCdrTypeObjectStructureTypePlugin_get_serialized_sample_size(nullptr, 0, 3, 0, &f.st),
        enc.size() + 4);

    /* the rich TypeObject: every element measures its encoding plus 4
     * octets per base level */
    TestTypeObject rich;
    testBuildRich(&rich.root);
    auto *lib = &rich.root.library->element;
    for (int32_t i = 0; i < lib->_length; ++i) {
        const auto *el = &lib->_contiguous_buffer[i];
        TestStream out;
        ASSERT_EQ(encode(JIXCdrTypeObjectTypeLibraryElementPlugin_serialize, el, out), 1);
        const int levels = el->_d == 24                                                     ? 0
                           : (el->_d == 17 || el->_d == 18 || el->_d == 19 || el->_d == 20) ? 2
                                                                                            : 1;
        uint32_t extra = 4u * static_cast<uint32_t>(levels);
        if (el->_d == 24) extra = 4u;      /* the structure in the module */
        if (el->_d == 21) extra += 4u * 3; /* three union members */
        if (el->_d == 23) extra += 4u;     /* one annotation member */
        EXPECT_EQ(JIXCdrTypeObjectTypeLibraryElementPlugin_get_serialized_sample_size(nullptr, 0, 3,
                                                                                      0, el),
                  out.written() + extra)
            << el->_d;
    }
}

}  // namespace
