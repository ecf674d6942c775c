/* Tests of the one-buffer TypeObject: measuring, layout order, decoding
 * and cloning into one block, blocks that are too small, and the refusals
 * of hostile counts, repeated members and zero lengths. */
#include "cdr/TypeObjectBuffer.h"

#include "TypeObjectTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Serializes root from the start of a 64 KiB stream with no encapsulation header. The result is
// checked with EXPECT because gtest's ASSERT macros need a void function, so after a failure the
// test goes on with whatever octets the stream holds.
Bytes encode(const JIXCdrTypeObject &root, bool big)
{
    TestStream out(1 << 16, big);
    EXPECT_EQ(JIXCdrTypeObjectPlugin_serialize(nullptr, &root, &out.s, 0, 3, 1, nullptr), 1);
    return out.out();
}

/* A block with guard octets behind it. */
struct Block {
    // The smallest number of guard octets; rounding up to whole words adds some more.
    static constexpr size_t kGuard = 64;
    // 64-bit words rather than octets, so the block starts 8-aligned, as the structures placed at
    // its front need.
    std::vector<uint64_t> words;
    // Points into words, so a Block is handed around by pointer: the manager in a copy would still
    // refer to the storage of the first one.
    REDABufferManager bm{};
    // The sum is taken in size_t and rounded to words. For size 20 that is 84 / 8 + 2 = 12 words,
    // 96 octets, of which the last 76 are guard.
    explicit Block(uint32_t size) : words((size + kGuard) / 8 + 2, 0)
    {
        // Fills the payload as well as the guard, so a decoder or clone that counts on zeroed
        // memory shows up as a wrong result.
        memset(words.data(), 0xA5, words.size() * 8);
        // The manager is told the requested size alone; the guard behind it is unknown to the code
        // under test.
        bm.capacity = static_cast<int32_t>(size);
        bm.buffer = reinterpret_cast<char *>(words.data());
        bm.current = bm.buffer;
        bm.errorCount = 0;
    }
    bool guardIntact() const
    {
        const uint8_t *p = reinterpret_cast<const uint8_t *>(words.data());
        // Starts at capacity, not at the next word boundary, so an overrun by a single octet is
        // seen even when the size is not a multiple of 8.
        for (size_t i = static_cast<size_t>(bm.capacity); i < words.size() * 8; ++i) {
            if (p[i] != 0xA5) return false;
        }
        return true;
    }
    // Octets handed out so far, with the alignment padding between the pieces counted in.
    uint32_t used() const { return static_cast<uint32_t>(bm.current - bm.buffer); }
};

// Measures a stream without encapsulation header. The Reader is local, so a later decode of the
// same octets starts again from the first one.
bool measure(const Bytes &bytes, bool big, uint32_t *size)
{
    Reader in(bytes, big);
    return JIXCdrTypeObjectPlugin_get_deserialized_sample_size(nullptr, size, 0, 1, 0, 0, &in.s,
                                                               nullptr) == 1;
}

// Decodes into block and returns the root, which lies inside that block: the pointer is good for
// as long as the block lives. A failed decode gives nullptr, and the block's errorCount can then
// be examined.
JIXCdrTypeObject *decode(const Bytes &bytes, bool big, Block *block)
{
    Reader in(bytes, big);
    JIXCdrTypeObject *root = nullptr;
    if (!JIXCdrTypeObjectPlugin_deserialize_to_buffer(nullptr, &root, nullptr, &in.s, 0, 1,
                                                      &block->bm, nullptr)) {
        return nullptr;
    }
    return root;
}

TEST(TypeObjectBuffer, EmptyRootMeasuresRootAndLibrary)
{
    TestTypeObject to;
    uint32_t size = 0;
    ASSERT_TRUE(measure(encode(to.root, false), false, &size));
    // The sum can be exact because the root's size is a multiple of 8, which the next check pins
    // down: the library follows it without padding.
    EXPECT_EQ(size, sizeof(JIXCdrTypeObject) + sizeof(JIXCdrTypeObjectTypeLibrary));
    EXPECT_EQ(sizeof(JIXCdrTypeObject) % 8, 0u);
    // With no elements in the library there is nothing beyond the minimum, so both calculations
    // have to agree.
    EXPECT_EQ(JIXCdrTypeObjectPlugin_get_deserialized_sample_min_size(nullptr, 0, 0), size);
}

TEST(TypeObjectBuffer, RichRoundTripAndCloneInBothOrders)
{
    for (bool big : {false, true}) {
        TestTypeObject to;
        testBuildRich(&to.root);
        const Bytes enc = encode(to.root, big);
        uint32_t size = 0;
        ASSERT_TRUE(measure(enc, big, &size));
        Block block(size);
        JIXCdrTypeObject *root = decode(enc, big, &block);
        ASSERT_NE(root, nullptr) << big;
        // The root has to be the first piece taken, with nothing in front of it.
        EXPECT_EQ(static_cast<void *>(root), static_cast<void *>(block.bm.buffer));
        // An upper bound, not an equality: the measured size may hold a few octets of padding that
        // the decode does not need.
        EXPECT_LE(block.used(), size);
        EXPECT_TRUE(block.guardIntact());
        // Samples are compared through their encodings, since the structures hold pointers that
        // differ from block to block.
        EXPECT_EQ(encode(*root, big), enc);

        /* a clone into a block that held other data equals its source */
        uint32_t cloneSize = 0;
        ASSERT_TRUE(measure(enc, big, &cloneSize));
        Block copy(cloneSize);
        // Covers just the capacity. The guard keeps its 0xA5, which guardIntact still looks for
        // afterwards.
        memset(copy.bm.buffer, 0x5A, cloneSize);
        JIXCdrTypeObject *clone = nullptr;
        ASSERT_EQ(JIXCdrTypeObjectPlugin_clone_to_buffer(nullptr, &clone, root, &copy.bm), 1);
        EXPECT_TRUE(copy.guardIntact());
        EXPECT_EQ(encode(*clone, big), enc);
        /* and a clone of the member-by-member original too */
        Block direct(cloneSize);
        // Here the source is the object that testBuildRich filled, not one decoded into a block,
        // so the clone cannot lean on the source having the block layout.
        JIXCdrTypeObject *fromOriginal = nullptr;
        ASSERT_EQ(
            JIXCdrTypeObjectPlugin_clone_to_buffer(nullptr, &fromOriginal, &to.root, &direct.bm),
            1);
        EXPECT_EQ(encode(*fromOriginal, big), enc);
    }
}

TEST(TypeObjectBuffer, TooSmallBlocksFailWithoutOverrun)
{
    TestTypeObject to;
    testBuildRich(&to.root);
    const Bytes enc = encode(to.root, false);
    uint32_t size = 0;
    ASSERT_TRUE(measure(enc, false, &size));
    Block exact(size);
    ASSERT_NE(decode(enc, false, &exact), nullptr);
    // The octets really taken, not the measured size: a block of size - 1 might still be large
    // enough, while used - 1 is the largest block that has to fail.
    const uint32_t used = exact.used();
    Block exactClone(size);
    JIXCdrTypeObject *whole = nullptr;
    ASSERT_EQ(JIXCdrTypeObjectPlugin_clone_to_buffer(nullptr, &whole, &to.root, &exactClone.bm), 1);
    // Kept apart from used because a clone need not take the same number of octets as a decode of
    // the same object.
    const uint32_t cloneUsed = exactClone.used();
    // Runs from one octet short down to nothing, so that the failure falls in a late piece, in the
    // middle, and at the root itself when n is 0.
    for (uint32_t n : {used - 1, used / 2, 64u, 8u, 0u}) {
        Block block(n);
        EXPECT_EQ(decode(enc, false, &block), nullptr) << n;
        // Exactly 1: the decode has to stop at the first request that does not fit instead of
        // trying the following pieces.
        EXPECT_EQ(block.bm.errorCount, 1) << n;
        EXPECT_TRUE(block.guardIntact()) << n;
        // n is a copy of the list entry, so this moves just the clone half of the first round to
        // its own limit, one octet below what a whole clone takes.
        if (n == used - 1) n = cloneUsed - 1;
        Block clone(n);
        JIXCdrTypeObject *c = nullptr;
        EXPECT_EQ(JIXCdrTypeObjectPlugin_clone_to_buffer(nullptr, &c, &to.root, &clone.bm), 0) << n;
        EXPECT_TRUE(clone.guardIntact()) << n;
    }
}

TEST(TypeObjectBuffer, PieceOrderOfAStructure)
{
    TestTypeObject to;
    // 22 is the structure kind, the one whose alternative in the union is structure_type.
    auto *st = &testAddElement(to.root.library, 22)->_u.structure_type;
    testSetName(st->property.name, "abc");
    st->property.type_id = testConstructedId(22, 1);
    JIXCdrTypeObjectMemberSeq_ensure_length(&st->member, 1, 1);
    testSetName(JIXCdrTypeObjectMemberSeq_get_reference(&st->member, 0)->property.name, "xyz");
    const Bytes enc = encode(to.root, false);
    uint32_t size = 0;
    ASSERT_TRUE(measure(enc, false, &size));
    Block block(size);
    JIXCdrTypeObject *root = decode(enc, false, &block);
    ASSERT_NE(root, nullptr);
    auto *el = &root->library->element._contiguous_buffer[0];
    auto *sb = &el->_u.structure_type;
    auto *member = &sb->member._contiguous_buffer[0];
    // The expected sequence of addresses: root, library, element array, the structure's name, its
    // member array, the member's name. Outer pieces come before the pieces they point to.
    const char *order[] = {
        reinterpret_cast<char *>(root),   reinterpret_cast<char *>(root->library),
        reinterpret_cast<char *>(el),     sb->property.name,
        reinterpret_cast<char *>(member), member->property.name};
    // Compares neighbours, so the six pointers give five checks and a failure prints the index of
    // the piece that came too early.
    for (size_t i = 1; i < sizeof order / sizeof order[0]; ++i)
        EXPECT_LT(order[i - 1], order[i]) << i;
    EXPECT_STREQ(sb->property.name, "abc");
    EXPECT_STREQ(member->property.name, "xyz");
    /* the name took its 4 octets and the fixed piece before it 1 */
    EXPECT_EQ(member->property.name + 4, block.bm.current);
    // What is left at the end can be no more than padding to a multiple of 4.
    EXPECT_LE(size - block.used(), 3u);
    /* loans: length and maximum equal the count */
    EXPECT_EQ(sb->member._maximum, 1);
    // The elements belong to the block, so the sequence must not count itself as their owner and
    // try to free them.
    EXPECT_FALSE(sb->member._owned);
    // A sequence without elements takes nothing from the block: maximum 0 and a null buffer.
    EXPECT_EQ(sb->annotation._maximum, 0);
    EXPECT_EQ(sb->annotation._contiguous_buffer, nullptr);
}

TEST(TypeObjectBuffer, FromSamplePieces)
{
    JIXCdrTypeObjectEnumeratedConstant c{};
    JIXCdrTypeObjectEnumeratedConstant_initialize(&c);
    testSetName(c.name, "RED");
    Block block(64);
    JIXCdrTypeObjectEnumeratedConstant *copy = nullptr;
    ASSERT_EQ(
        JIXCdrTypeObjectEnumeratedConstantPlugin_clone_to_buffer(nullptr, &copy, &c, &block.bm), 1);
    // The copy's name takes its length plus the terminator, 3 + 1 octets for RED, and not the
    // storage a name of maximum length would need.
    EXPECT_EQ(block.used(), sizeof(c) + 4);
    EXPECT_STREQ(copy->name, "RED");
    JIXCdrTypeObjectEnumeratedConstant_finalize(&c);

    JIXCdrTypeObjectAnnotationMemberValue v{};
    JIXCdrTypeObjectAnnotationMemberValue_initialize(&v);
    // The discriminator is set by hand, and the two characters are written into the storage that
    // initialize provided. The string ends at the zero character after them.
    v._d = JIX_CDR_TYPE_OBJECT_STRING_TYPE;
    v._u.string_value[0] = 'o';
    v._u.string_value[1] = 'k';
    Block vb(64);
    JIXCdrTypeObjectAnnotationMemberValue *vc = nullptr;
    ASSERT_EQ(JIXCdrTypeObjectAnnotationMemberValuePlugin_clone_to_buffer(nullptr, &vc, &v, &vb.bm),
              1);
    // Measured from the start of the string, so the structure and any padding in front of it do
    // not matter. Two characters and the terminator at 4 octets each make 12.
    EXPECT_EQ(
        reinterpret_cast<char *>(vb.bm.current) - reinterpret_cast<char *>(vc->_u.string_value),
        12);
    TestStream out;
    ASSERT_EQ(JIXCdrTypeObjectAnnotationMemberValuePlugin_serialize(nullptr, &v, &out.s, 0, 3, 1,
                                                                    nullptr),
              1);
    // The same value once more by way of the stream: decoding has to take as much for the string
    // as cloning did.
    Reader in(out.out(), false);
    Block sb(64);
    JIXCdrTypeObjectAnnotationMemberValue *vs = nullptr;
    ASSERT_EQ(JIXCdrTypeObjectAnnotationMemberValuePlugin_deserialize_to_buffer(
                  nullptr, &vs, nullptr, &in.s, 0, 1, &sb.bm, nullptr),
              1);
    EXPECT_EQ(
        reinterpret_cast<char *>(sb.bm.current) - reinterpret_cast<char *>(vs->_u.string_value),
        12);
    EXPECT_EQ(vs->_u.string_value[1], static_cast<JIXCdrTypeObjectWchar>('k'));
    JIXCdrTypeObjectAnnotationMemberValue_finalize(&v);
}

/* Measures and decodes a hand-made structure list. */
int measureAndDecodeStructure(const Bytes &list, uint32_t *size)
{
    // Returns 0 when either step refuses the list, so a caller expecting 0 accepts a refusal from
    // measuring or from decoding. size is meaningful just after a success.
    Reader in(list, false);
    if (!JIXCdrTypeObjectStructureTypePlugin_get_deserialized_sample_size(nullptr, size, 0, 1, 0, 0,
                                                                          &in.s, nullptr)) {
        return 0;
    }
    // Exactly the measured size, so a measurement that is too small makes the decode fail or
    // damages the guard.
    Block block(*size);
    // A new Reader, because the decode has to begin at the first octet again.
    Reader again(list, false);
    JIXCdrTypeObjectStructureType *st = nullptr;
    const int ok = JIXCdrTypeObjectStructureTypePlugin_deserialize_to_buffer(
        nullptr, &st, nullptr, &again.s, 0, 1, &block.bm, nullptr);
    EXPECT_TRUE(block.guardIntact());
    return ok;
}

Bytes le32(uint32_t v)
{
    // Shifts make the order little-endian on a host of either order: 10001 is 0x2711 and becomes
    // 11 27 00 00.
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// Builds one list parameter with a long header. The first four octets read as 0x7F01 and length 8,
// and that 8 covers the two 32-bit words that follow, the member id and the body size, not the
// body itself. param(101, le32(0)) is thus 12 + 4 = 16 octets. No padding is added, so bodies need
// a length that is a multiple of 4 to keep the next header aligned.
Bytes param(uint32_t id, const Bytes &body)
{
    Bytes out = {0x01, 0x7F, 0x08, 0x00};
    for (uint8_t b : le32(id)) out.push_back(b);
    for (uint8_t b : le32(static_cast<uint32_t>(body.size()))) out.push_back(b);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(TypeObjectBuffer, HostileListsAreRefused)
{
    // Ends a parameter list: 0x7F02 in little-endian order with length 0.
    const Bytes end = {0x02, 0x7F, 0x00, 0x00};
    /* a type property with an empty name: length field 0 */
    const Bytes property = cat({{0x01, 0x00, 0x05, 0x00, 0x05, 0x00, 0x00, 0x00}, le32(0)});
    uint32_t size = 0;
    // A string normally counts its terminator and so has at least length 1; a length of 0 has to
    // be taken as an empty name.
    EXPECT_EQ(measureAndDecodeStructure(cat({param(0, property), end}), &size), 1) << "empty name";

    /* the same member twice */
    const Bytes named =
        cat({{0x01, 0x00, 0x05, 0x00, 0x05, 0x00, 0x00, 0x00}, le32(4), {'a', 'b', 'c', 0}});
    // The two properties differ in content, yet neither first nor last wins: the repeat itself is
    // the reason to refuse.
    EXPECT_EQ(measureAndDecodeStructure(cat({param(0, property), param(0, named), end}), &size), 0);
    // A repeated member list is refused even though both copies hold no elements.
    EXPECT_EQ(
        measureAndDecodeStructure(cat({param(101, le32(0)), param(101, le32(0)), end}), &size), 0);

    /* counts above 10000, and counts that would wrap count x size */
    for (uint32_t count : {10001u, 0x10000000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(measureAndDecodeStructure(cat({param(101, le32(count)), end}), &size), 0)
            << count;
    }

    /* an annotation value's wide string: count 257 passes, 258 fails, 0
     * keeps the fixed piece and decodes as empty */
    for (uint32_t count : {0u, 257u, 258u}) {
        // The discriminator 0x13 selects the string value; the count of wide characters follows at
        // offset 4.
        Bytes value = {0x13, 0x00, 0x00, 0x00};
        for (uint8_t b : le32(count)) value.push_back(b);
        for (uint32_t i = 0; i < count; ++i) {
            // The last character is the terminator and is part of the count, so 257 stands for 256
            // characters and a zero. With count 0 the loop adds nothing, not even a terminator.
            for (uint8_t b : le32(i + 1 == count ? 0 : 'w')) value.push_back(b);
        }
        Reader in(value, false);
        uint32_t vsize = 0;
        const int measured =
            JIXCdrTypeObjectAnnotationMemberValuePlugin_get_deserialized_sample_size(
                nullptr, &vsize, 0, 1, 0, 0, &in.s, nullptr);
        EXPECT_EQ(measured, count <= 257 ? 1 : 0) << count;
        // For count 258 there is no measured size to build a block from, so the round ends with
        // the refusal.
        if (!measured) continue;
        Block block(vsize);
        Reader again(value, false);
        JIXCdrTypeObjectAnnotationMemberValue *v = nullptr;
        ASSERT_EQ(JIXCdrTypeObjectAnnotationMemberValuePlugin_deserialize_to_buffer(
                      nullptr, &v, nullptr, &again.s, 0, 1, &block.bm, nullptr),
                  1)
            << count;
        // Count 0 has no characters in the stream, so the zero here must have been written by the
        // decoder: the block was filled with 0xA5.
        EXPECT_EQ(v->_u.string_value[0], count <= 1 ? 0u : static_cast<uint32_t>('w'));
        EXPECT_TRUE(block.guardIntact());
    }

    /* a library element of kind 13 */
    const Bytes kind13 = {0x00, 0x00, 0x04, 0x00, 13, 0x00, 0x00, 0x00, 0x02, 0x7F, 0x00, 0x00};
    Reader in(kind13, false);
    EXPECT_EQ(JIXCdrTypeObjectTypeLibraryElementPlugin_get_deserialized_sample_size(
                  nullptr, &size, 0, 1, 0, 0, &in.s, nullptr),
              0);
    // Large enough that the refusal below comes from the kind and not from a lack of room.
    Block block(4096);
    JIXCdrTypeObjectTypeLibraryElement element{};
    Reader in2(kind13, false);
    // The layout pass reads the stream by itself, so it has to refuse the kind too and not rely on
    // an earlier measurement.
    EXPECT_EQ(
        JIXCdrTypeObjectTypeLibraryElementPlugin_initialize_deserialization_buffer_pointers_from_stream(
            nullptr, &element, 0, 1, &block.bm, &in2.s, nullptr),
        0);
}

/* Annotation members whose names take 4 octets: each member's fixed name
 * octet lands 4-aligned, so the default value's fixed wide-string storage
 * behind it needs 3 octets of padding; the measured size must hold them for
 * every member. */
TEST(TypeObjectBuffer, AnnotationMemberPaddingIsMeasured)
{
    /* the minimum size holds the fixed storage of a zero-filled member */
    const uint32_t minimum =
        JIXCdrTypeObjectAnnotationMemberPlugin_get_deserialized_sample_min_size(nullptr, 0, 0);
    // A block of exactly the minimum: the member structure is taken from it first, and its fixed
    // pieces must fit in what remains.
    Block fixedBlock(minimum);
    // Block fills its memory with 0xA5, so the zero-filled member has to be made here, before the
    // structure is taken from the block.
    memset(fixedBlock.bm.buffer, 0, minimum);
    auto *member = static_cast<JIXCdrTypeObjectAnnotationMember *>(
        REDABufferManager_getBuffer(&fixedBlock.bm, sizeof(JIXCdrTypeObjectAnnotationMember), 8));
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(JIXCdrTypeObjectAnnotationMemberPlugin_initialize_deserialization_buffer_pointers(
                  nullptr, member, &fixedBlock.bm, nullptr),
              1);
    EXPECT_EQ(fixedBlock.bm.errorCount, 0);
    EXPECT_TRUE(fixedBlock.guardIntact());
    for (bool big : {false, true}) {
        // With several members a shortfall adds up: 3 octets missing per member are 3, 24 and 192
        // octets, so a little spare room cannot hide it.
        for (int count : {1, 8, 64}) {
            TestTypeObject to;
            auto *ann = &testAddElement(to.root.library, JIX_CDR_TYPE_OBJECT_ANNOTATION_ELEMENT)
                             ->_u.annotation_type;
            testSetName(ann->property.name, "Ann");
            ann->property.type_id = testConstructedId(23, 5);
            ann->base_type = testPrimitiveId(0);
            ASSERT_TRUE(
                JIXCdrTypeObjectAnnotationMemberSeq_ensure_length(&ann->member, count, count));
            for (int i = 0; i < count; ++i) {
                auto *m = JIXCdrTypeObjectAnnotationMemberSeq_get_reference(&ann->member, i);
                // Three letters and the terminator, always 4 octets, and distinct for the counts
                // used: i = 27 gives mbb and i = 63 gives mcl.
                const char name[] = {'m', static_cast<char>('a' + i / 26),
                                     static_cast<char>('a' + i % 26), 0};
                testSetName(m->property.name, name);
                m->property.member_id = static_cast<uint32_t>(i);
                m->property.type_id = testPrimitiveId(JIX_CDR_TYPE_OBJECT_INT_64_TYPE);
                // An integer default, so the encoding carries no wide string, while the decoded
                // member still has the fixed storage for one.
                m->default_value._d = JIX_CDR_TYPE_OBJECT_INT_64_TYPE;
                m->default_value._u.int_64_value = i;
            }
            to.root.the_type = ann->property.type_id;
            const Bytes enc = encode(to.root, big);
            uint32_t size = 0;
            ASSERT_TRUE(measure(enc, big, &size)) << count;
            Block block(size);
            JIXCdrTypeObject *root = decode(enc, big, &block);
            ASSERT_NE(root, nullptr) << count << " big " << big;
            EXPECT_EQ(block.bm.errorCount, 0) << count;
            EXPECT_LE(block.used(), size) << count;
            EXPECT_TRUE(block.guardIntact()) << count;
            EXPECT_EQ(encode(*root, big), enc) << count;
        }
    }
}

/* An encapsulated sample is measured, laid out and decoded in the byte
 * order its header names, whatever order the stream was set to; measuring
 * leaves the stream's own order. */
TEST(TypeObjectBuffer, EncapsulatedSampleInEitherOrderOnEitherStream)
{
    for (bool big : {false, true}) {
        // In two of the four combinations the stream's own order contradicts the header, and there
        // the header has to win.
        for (bool streamBig : {false, true}) {
            TestTypeObject to;
            testBuildRich(&to.root);
            TestStream out(1 << 16, big);
            ASSERT_EQ(JIXCdrTypeObjectPlugin_serialize(
                          nullptr, &to.root, &out.s, 1,
                          big ? JIX_CDR_ENCAPSULATION_ID_CDR_BE : JIX_CDR_ENCAPSULATION_ID_CDR_LE,
                          1, nullptr),
                      1);
            const Bytes enc = out.out();
            Reader m(enc, streamBig);
            uint32_t size = 0;
            ASSERT_EQ(JIXCdrTypeObjectPlugin_get_deserialized_sample_size(nullptr, &size, 1, 1, 0,
                                                                          0, &m.s, nullptr),
                      1)
                << big << streamBig;
            // Compared with the order the Reader was given, not with the order of the header just
            // read.
            EXPECT_EQ(m.s.endian, streamBig ? JIX_CDR_BIG_ENDIAN : JIX_CDR_LITTLE_ENDIAN);
            Block block(size);
            Reader in(enc, streamBig);
            JIXCdrTypeObject *root = nullptr;
            ASSERT_EQ(JIXCdrTypeObjectPlugin_deserialize_to_buffer(nullptr, &root, nullptr, &in.s,
                                                                   1, 1, &block.bm, nullptr),
                      1)
                << big << streamBig;
            EXPECT_TRUE(block.guardIntact());
            // Both sides are encoded again without a header, because enc starts with one and could
            // not be compared directly.
            EXPECT_EQ(encode(*root, big), encode(to.root, big));
        }
    }
}

/* A TypeObject that does not start the stream's buffer is decoded from
 * where it starts: the layout and the decode both read it at the stream's
 * position, behind the octets that precede it. */
TEST(TypeObjectBuffer, DecodesFromTheStreamPosition)
{
    for (bool big : {false, true}) {
        TestTypeObject to;
        testBuildRich(&to.root);
        const Bytes enc = encode(to.root, big);
        // 8 keeps the alignment of 8-octet values within the buffer, 4 shifts it by half.
        for (size_t offset : {4u, 8u}) {
            // Parentheses, not braces: this makes offset octets of 0x5A instead of a list of two
            // values.
            Bytes bytes(offset, 0x5A);
            bytes.insert(bytes.end(), enc.begin(), enc.end());
            Reader m(bytes, big);
            // Measuring gets the same starting point as the decode below, so that both walk the
            // same octets.
            m.s.position += offset;
            uint32_t size = 0;
            ASSERT_EQ(JIXCdrTypeObjectPlugin_get_deserialized_sample_size(nullptr, &size, 0, 1, 0,
                                                                          0, &m.s, nullptr),
                      1);
            Block block(size);
            Reader in(bytes, big);
            in.s.position += offset;
            JIXCdrTypeObject *root = nullptr;
            ASSERT_EQ(JIXCdrTypeObjectPlugin_deserialize_to_buffer(nullptr, &root, nullptr, &in.s,
                                                                   0, 1, &block.bm, nullptr),
                      1)
                << big << " " << offset;
            // The count includes the skipped prefix, so equality means the decode stopped exactly
            // at the end of the TypeObject.
            EXPECT_EQ(in.read(), bytes.size());
            EXPECT_TRUE(block.guardIntact());
            EXPECT_EQ(encode(*root, big), enc);
        }
    }
}

}  // namespace
