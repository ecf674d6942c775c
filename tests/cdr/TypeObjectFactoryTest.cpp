/* Tests of the TypeObject factory: limits and thresholds with their
 * printed warnings, marks, copies, deserialization and its stream state,
 * type keys, serialization buffers, and the refusal of wrapping sizes and
 * of copies of member-by-member TypeObjects. */
#include "cdr/TypeObjectFactory.h"

#include "cdr/CdrLog.h"
#include "cdr/TypeObjectBuffer.h"
#include "cdr/TypeCodeFromTypeObject.h"

#include "datastruct/String.h"

#include "platform/HeapTestSupport.h"

#include "support/LogCapture.h"
#include "TypeObjectTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Ties a factory to its scope. unique_ptr does not call the deleter for null, so a failed creation
// needs no special handling.
struct FactoryDeleter {
    void operator()(JIXCdrTypeObjectFactory *f) const { JIXCdrTypeObjectFactory_delete(f); }
};
using Factory = std::unique_ptr<JIXCdrTypeObjectFactory, FactoryDeleter>;

// The arguments are the maximum serialized and deserialized sizes, then the two matching
// thresholds up to which blocks come from a pool.
Factory make(int32_t maxSer, int32_t maxDes, int32_t serThr, int32_t desThr)
{
    return Factory(JIXCdrTypeObjectFactory_new(maxSer, maxDes, serThr, desThr, nullptr));
}

// The header lies in the 8 octets directly before the TypeObject, so this works only for pointers
// that have such a header. The same 8 octets are added to the sizes in the tests below.
uint32_t markOf(const JIXCdrTypeObject *to)
{
    return reinterpret_cast<const JIXCdrTypeObjectHeader *>(reinterpret_cast<const char *>(to) - 8)
        ->mark;
}

/* Turns the warning bit on for the test's duration. */
struct Warnings {
    // The member initializers run before the constructor body, so the saved masks are the values
    // from before the warning bits are added.
    int saved = JIXCdrLog_g_instrumentationMask;
    int savedSub = JIXCdrLog_g_submoduleMask;
    Warnings()
    {
        JIXCdrLog_g_instrumentationMask |= JIX_LOG_BIT_WARN;
        JIXCdrLog_g_submoduleMask |= JIX_CDR_SUBMODULE_MASK_TYPEOBJECT;
    }
    ~Warnings()
    {
        JIXCdrLog_g_instrumentationMask = saved;
        JIXCdrLog_g_submoduleMask = savedSub;
    }
};

TEST(TypeObjectFactory, MaximumAndThresholds)
{
    Warnings warnings;
    LogCapture log;
    Factory f = make(1024, 1000, -1, 200);
    ASSERT_NE(f, nullptr);
    // The maximum does not count the header, so exactly 1000 octets are allowed. That is above the
    // threshold of 200, so the block comes from the heap.
    JIXCdrTypeObject *atMax = JIXCdrTypeObjectFactory_createTypeObjectBuffer(f.get(), 1000, 0);
    ASSERT_NE(atMax, nullptr);
    EXPECT_EQ(markOf(atMax), JIX_CDR_TYPE_OBJECT_MARK_HEAP);
    // The size reported is the one requested, without the 8 octets of the header.
    EXPECT_EQ(JIXCdrTypeObjectFactory_getTypeObjectDeserializedSize(f.get(), atMax), 1000u);
    // One octet too many. The warning counts the header on both sides: 1001 + 8 = 1009 against
    // 1000 + 8 = 1008.
    EXPECT_EQ(JIXCdrTypeObjectFactory_createTypeObjectBuffer(f.get(), 1001, 0), nullptr);
    ASSERT_EQ(log.debugLines().size(), 1u);
    EXPECT_EQ(log.debugLines()[0],
              "JIXCdrTypeObjectFactory_createTypeObjectBuffer:TypeObject deserialized size (1009) "
              "exceeds maximum (1008). Increase "
              "participant.resource_limits.type_object_max_deserialized_length\n");
    // The threshold does include the header: 192 + 8 = 200 still fits the pool, while 193 + 8 =
    // 201 goes to the heap.
    JIXCdrTypeObject *pooled = JIXCdrTypeObjectFactory_createTypeObjectBuffer(f.get(), 192, 0);
    JIXCdrTypeObject *above = JIXCdrTypeObjectFactory_createTypeObjectBuffer(f.get(), 193, 0);
    // 8 octets would fit the pool easily; the last argument at 1 forces the heap.
    JIXCdrTypeObject *forced = JIXCdrTypeObjectFactory_createTypeObjectBuffer(f.get(), 8, 1);
    ASSERT_TRUE(pooled && above && forced);
    EXPECT_EQ(markOf(pooled), JIX_CDR_TYPE_OBJECT_MARK_POOL);
    EXPECT_EQ(markOf(above), JIX_CDR_TYPE_OBJECT_MARK_HEAP);
    EXPECT_EQ(markOf(forced), JIX_CDR_TYPE_OBJECT_MARK_HEAP);
    // One delete function serves pool and heap blocks alike, so callers need not remember where a
    // TypeObject came from.
    for (JIXCdrTypeObject *to : {atMax, pooled, above, forced}) {
        EXPECT_TRUE(JIXCdrTypeObjectFactory_checkTypeObjectImpl(to));
        EXPECT_EQ(JIXCdrTypeObjectFactory_deleteTypeObject(f.get(), to), 1);
    }

    // A maximum of -1 sets no limit, so 1 << 20 octets are allowed. Thresholds 0 and -1 both leave
    // the pool out, and even 8 octets come from the heap. A maximum of 0 refuses 1 octet but still
    // allows an empty TypeObject.
    struct {
        int32_t maxDes, desThr;
        uint32_t size;
        bool made;
        uint32_t mark;
    } cases[] = {
        {-1, 100, 1u << 20, true, JIX_CDR_TYPE_OBJECT_MARK_HEAP},
        {1000, 0, 8, true, JIX_CDR_TYPE_OBJECT_MARK_HEAP},
        {-1, -1, 8, true, JIX_CDR_TYPE_OBJECT_MARK_HEAP},
        {0, 100, 1, false, 0},
        {0, 100, 0, true, JIX_CDR_TYPE_OBJECT_MARK_HEAP},
    };
    for (const auto &c : cases) {
        Factory g = make(0, c.maxDes, 0, c.desThr);
        ASSERT_NE(g, nullptr);
        JIXCdrTypeObject *to = JIXCdrTypeObjectFactory_createTypeObjectBuffer(g.get(), c.size, 0);
        EXPECT_EQ(to != nullptr, c.made) << c.maxDes << " " << c.desThr;
        if (to != nullptr) {
            EXPECT_EQ(markOf(to), c.mark);
            JIXCdrTypeObjectFactory_deleteTypeObject(g.get(), to);
        }
    }
}

TEST(TypeObjectFactory, SizesNearTheTopDoNotWrap)
{
    LogCapture log;
    // With no maximum and no pool, a refusal here can only come from the size arithmetic.
    Factory f = make(0, -1, 0, -1);
    // Adding the header must not wrap or leave the signed range. 0xFFFFFFF9 + 8 would wrap to 1,
    // and INT32_MAX - 7 + 8 is 2147483648, one more than INT32_MAX.
    for (uint32_t size :
         {0xFFFFFFFFu, 0xFFFFFFF9u, 0x80000000u, static_cast<uint32_t>(INT32_MAX - 7)}) {
        EXPECT_EQ(JIXCdrTypeObjectFactory_createTypeObjectBuffer(f.get(), size, 0), nullptr)
            << size;
        // The same limit holds for a forced heap block made without a factory.
        EXPECT_EQ(JIXCdrTypeObjectFactory_createTypeObjectBuffer(nullptr, size, 1), nullptr)
            << size;
    }
    /* with a maximum the warning shows the sizes, not a wrapped sum */
    Warnings warnings;
    Factory g = make(0, 1000, 0, -1);
    log.clear();
    // The true sum does not fit, so the message shows it capped at INT32_MAX, 2147483647, next to
    // the maximum of 1000 + 8.
    EXPECT_EQ(JIXCdrTypeObjectFactory_createTypeObjectBuffer(g.get(), 0xFFFFFFF9u, 0), nullptr);
    ASSERT_EQ(log.debugLines().size(), 1u);
    EXPECT_NE(log.debugLines()[0].find("(2147483647) exceeds maximum (1008)"), std::string::npos)
        << log.debugLines()[0];
}

TEST(TypeObjectFactory, CreationFailures)
{
    LogCapture log;
    // A maximum serialized size of -1 is refused, although -1 as the deserialized maximum means no
    // limit. Both the inner cause and the failed creation are logged.
    EXPECT_EQ(make(-1, 100, -1, 10), nullptr);
    EXPECT_TRUE(log.contains("JIXCdrTypeObjectFactory_initialize:!max serialized")) << log.text();
    EXPECT_TRUE(log.contains("JIXCdrTypeObjectFactory_new:!create TypeObjectFactory structure"));
    log.clear();
    // Without a factory and without forcing the heap, there is nowhere to take the block from,
    // even for 8 octets.
    EXPECT_EQ(JIXCdrTypeObjectFactory_createTypeObjectBuffer(nullptr, 8, 0), nullptr);
    /* every allocation of a factory failing in turn leaves nothing */
    for (int n = 1; n <= 3; ++n) {
        // The first, second and third allocation fail in turn. A factory that is made all the same
        // is accepted; a null one must have logged an error.
        JIXOsapiHeapTestSupport_failNthAllocation(n);
        Factory f = make(64, 1000, -1, 100);
        // Disarmed before the checks, so that the allocations they make themselves do not fail.
        JIXOsapiHeapTestSupport_failNthAllocation(0);
        if (f == nullptr) {
            EXPECT_TRUE(log.contains("TypeObjectFactory structure")) << n;
        }
    }
}

TEST(TypeObjectFactory, SerializationBuffers)
{
    LogCapture log;
    // A maximum serialized size of 0 means the factory has no serialization buffers. Asking for
    // one gives null without a log line, so it is not treated as an error.
    Factory none = make(0, 100, 0, 10);
    EXPECT_EQ(JIXCdrTypeObjectFactory_getSerializationBuffer(none.get()), nullptr);
    EXPECT_TRUE(log.lines().empty());
    Factory f = make(256, 100, -1, 10);
    std::vector<char *> out;
    // Four buffers of 256 octets can be out at the same time; the fifth request below gets null
    // until one is returned.
    for (int i = 0; i < 4; ++i) {
        char *b = JIXCdrTypeObjectFactory_getSerializationBuffer(f.get());
        ASSERT_NE(b, nullptr) << i;
        for (int k = 0; k < 256; ++k) ASSERT_EQ(b[k], 0);
        // The buffer is dirtied so that a reused one would show the old 0x77 octets if it were not
        // cleared.
        memset(b, 0x77, 256);
        out.push_back(b);
    }
    EXPECT_EQ(JIXCdrTypeObjectFactory_getSerializationBuffer(f.get()), nullptr);
    JIXCdrTypeObjectFactory_returnSerializationBuffer(f.get(), out.back());
    out.pop_back();
    char *again = JIXCdrTypeObjectFactory_getSerializationBuffer(f.get());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again[0], 0); /* zero-filled when handed out */
    out.push_back(again);
    // The four buffers go back before the factory is deleted at the end of the scope.
    for (char *b : out) JIXCdrTypeObjectFactory_returnSerializationBuffer(f.get(), b);
}

TEST(TypeObjectFactory, DeserializeCopyAndKeys)
{
    // The first round uses a TypeObject as initialized, the second one with a constructed root
    // type. The two kinds of root fill the key differently.
    for (bool constructed : {false, true}) {
        TestTypeObject to;
        if (constructed) testBuildRich(&to.root);
        TestStream out;
        ASSERT_EQ(JIXCdrTypeObject_serialize(nullptr, &to.root, &out.s, 0, 3, 1, nullptr), 1);
        const size_t n = out.written();
        /* the TypeObject sits after 8 other octets; the stream keeps its
         * frame */
        std::vector<char> bytes(8 + n + 4, 0x11);
        memcpy(bytes.data() + 8, out.bytes.data(), n);
        JIXCdrStream s{};
        JIXCdrStream_init(&s);
        JIXCdrStream_attachBuffer(&s, bytes.data(), static_cast<int>(bytes.size()));
        // Reading starts at octet 8 while the buffer and the alignment origin stay at octet 0. The
        // checks below tell the two apart.
        s.position += 8;
        // Set to 1 so that a reset during decoding shows up if it is not undone.
        s.parameterHeaderChosen = 1;
        Factory f = make(4096, -1, -1, 64);
        JIXCdrTypeObjectTypeKey key;
        // Prefilled so that octets the key code leaves unwritten are noticed: the comparison below
        // covers the whole key.
        memset(&key, 0xEE, sizeof key);
        JIXCdrTypeObject *got =
            JIXCdrTypeObjectFactory_deserializeTypeObject(f.get(), &key, &s, nullptr, nullptr);
        ASSERT_NE(got, nullptr);
        // The position ends right behind the n octets of the TypeObject, and the 4 trailing octets
        // stay unread.
        EXPECT_EQ(s.position, bytes.data() + 8 + n);
        EXPECT_EQ(s.buffer, bytes.data());
        EXPECT_EQ(s.alignmentOrigin, bytes.data());
        EXPECT_EQ(s.bufferLength, static_cast<int32_t>(bytes.size()));
        EXPECT_EQ(s.parameterHeaderChosen, 1);
        JIXCdrTypeObjectTypeKey expected;
        // The unused part of a key must be zero, since keys are compared here as raw memory.
        memset(&expected, 0, sizeof expected);
        if (constructed) {
            // A constructed root puts its 64-bit id into the first value of the key.
            expected.value[0] = 0x1122334455667788ull;
        } else {
            const int16_t one = 1;
            // A primitive root fills only the first two octets, in the byte order of the machine.
            memcpy(&expected, &one, 2);
        }
        EXPECT_EQ(memcmp(&key, &expected, sizeof key), 0);
        EXPECT_EQ(JIXCdrTypeObject_getSerializedSampleSize(nullptr, 0, 3, 0, got),
                  JIXCdrTypeObjectPlugin_get_serialized_sample_size(nullptr, 0, 3, 0, &to.root));

        /* a heap copy made and deleted without a factory */
        JIXCdrTypeObject *copy = JIXCdrTypeObjectFactory_copyTypeObject(nullptr, got, 1);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(markOf(copy), JIX_CDR_TYPE_OBJECT_MARK_HEAP);
        // The size can be read without a factory because it is kept in the header in front of the
        // TypeObject.
        EXPECT_EQ(JIXCdrTypeObjectFactory_getTypeObjectDeserializedSize(nullptr, copy),
                  JIXCdrTypeObjectFactory_getTypeObjectDeserializedSize(nullptr, got));
        // The TypeObjects are compared by their serialized octets, since comparing the structures
        // directly would compare pointers.
        TestStream a, b;
        ASSERT_EQ(JIXCdrTypeObject_serialize(nullptr, got, &a.s, 0, 3, 1, nullptr), 1);
        ASSERT_EQ(JIXCdrTypeObject_serialize(nullptr, copy, &b.s, 0, 3, 1, nullptr), 1);
        EXPECT_EQ(a.out(), b.out());
        EXPECT_EQ(a.out(), out.out());
        // A heap copy can be deleted without a factory. The decoded TypeObject may come from the
        // pool of f, so it is given back to f.
        EXPECT_EQ(JIXCdrTypeObjectFactory_deleteTypeObject(nullptr, copy), 1);
        EXPECT_EQ(JIXCdrTypeObjectFactory_deleteTypeObject(f.get(), got), 1);

        /* a malformed stream: nothing made, the frame restored */
        bytes[8 + 1] = 0x7F; /* first header becomes a must-understand unknown */
        bytes[8 + 0] = 0x05;
        // The successful call moved the position to the end, so the stream is attached again
        // before the second attempt.
        JIXCdrStream_attachBuffer(&s, bytes.data(), static_cast<int>(bytes.size()));
        s.position += 8;
        s.parameterHeaderChosen = 1;
        EXPECT_EQ(
            JIXCdrTypeObjectFactory_deserializeTypeObject(f.get(), nullptr, &s, nullptr, nullptr),
            nullptr);
        // Only the frame is checked after a failure; the position is not, so callers should not
        // read anything into it.
        EXPECT_EQ(s.buffer, bytes.data());
        EXPECT_EQ(s.alignmentOrigin, bytes.data());
        EXPECT_EQ(s.bufferLength, static_cast<int32_t>(bytes.size()));
        EXPECT_EQ(s.parameterHeaderChosen, 1);
    }
}

/* A received TypeObject whose copy lays its storage out in another order
 * than the decoder did: the module's library record comes behind the
 * module's name instead of behind its one-octet fixed name, and needs more
 * padding there than the measured size holds. The copy still succeeds and
 * equals its source. */
TEST(TypeObjectFactory, CopyNeedingMorePaddingThanTheDecoder)
{
    TestTypeObject to;
    auto *array =
        &testAddElement(to.root.library, JIX_CDR_TYPE_OBJECT_ARRAY_ELEMENT)->_u.array_type;
    // The lengths matter more than the text: this name takes 3 octets with its terminator and the
    // module name 6, which decides how much padding the next aligned record needs. With other
    // lengths the extra padding could vanish and the test would pass without covering it.
    testSetName(array->property.name, "xd");
    array->property.type_id = testConstructedId(17, 1);
    array->element_type = testPrimitiveId(JIX_CDR_TYPE_OBJECT_INT_32_TYPE);
    ASSERT_TRUE(JIXCdrTypeObjectBoundSeq_ensure_length(&array->bound, 3, 3));
    auto *module = testAddElement(to.root.library, JIX_CDR_TYPE_OBJECT_MODULE_ELEMENT);
    testModuleLibrary(module, "hjpdq");
    to.root.the_type = array->property.type_id;
    TestStream out;
    ASSERT_EQ(JIXCdrTypeObject_serialize(nullptr, &to.root, &out.s, 0, 3, 1, nullptr), 1);
    TestStream in(out, out.written());
    // The threshold of 0 leaves the pool out, so the copies come from the heap for both values of
    // the flag in the loop.
    Factory f = make(4096, -1, -1, 0);
    JIXCdrTypeObject *got =
        JIXCdrTypeObjectFactory_deserializeTypeObject(f.get(), nullptr, &in.s, nullptr, nullptr);
    ASSERT_NE(got, nullptr);
    for (int heap : {0, 1}) {
        JIXCdrTypeObject *copy = JIXCdrTypeObjectFactory_copyTypeObject(f.get(), got, heap);
        ASSERT_NE(copy, nullptr) << heap;
        TestStream again;
        ASSERT_EQ(JIXCdrTypeObject_serialize(nullptr, copy, &again.s, 0, 3, 1, nullptr), 1);
        EXPECT_EQ(again.out(), out.out());
        // Not an equality: the copy may need more room than the size recorded for its source, but
        // it must not record less.
        EXPECT_GE(JIXCdrTypeObjectFactory_getTypeObjectDeserializedSize(nullptr, copy),
                  JIXCdrTypeObjectFactory_getTypeObjectDeserializedSize(nullptr, got));
        EXPECT_EQ(JIXCdrTypeObjectFactory_deleteTypeObject(f.get(), copy), 1);
    }
    EXPECT_EQ(JIXCdrTypeObjectFactory_deleteTypeObject(f.get(), got), 1);
}

TEST(TypeObjectFactory, MemberByMemberTypeObjectsAreDeletedNotCopied)
{
    LogCapture log;
    // Header and TypeObject share one block, in the layout the factory expects when it looks for
    // the header in front of the pointer.
    struct Block {
        JIXCdrTypeObjectHeader header;
        JIXCdrTypeObject root;
    } *block = nullptr;
    ASSERT_NE(JIXOsapiHeap_allocateStructure(&block, Block), nullptr);
    // The mark says that the members were allocated one by one. The size field holds a special
    // constant instead of a length, so there is no single block of known size to copy.
    block->header.mark = JIX_CDR_TYPE_OBJECT_MARK_MEMBERS;
    block->header.deserializedSize = JIX_CDR_TYPE_OBJECT_SIZE_MEMBERS;
    ASSERT_TRUE(JIXCdrTypeObject_initialize(&block->root));
    testBuildRich(&block->root);
    // The mark is recognized as valid, so the refusal to copy that follows is not caused by an
    // unknown header.
    EXPECT_TRUE(JIXCdrTypeObjectFactory_checkTypeObjectImpl(&block->root));
    EXPECT_EQ(JIXCdrTypeObjectFactory_copyTypeObject(nullptr, &block->root, 1), nullptr);
    EXPECT_TRUE(log.contains("JIXCdrTypeObjectFactory_copyTypeObject:!copy TypeObject"))
        << log.text();
    /* deleting releases the members and the block (the sanitizer checks) */
    EXPECT_EQ(JIXCdrTypeObjectFactory_deleteTypeObject(nullptr, &block->root), 1);
}

TEST(TypeObjectFactory, FromTypeCodes)
{
    Warnings warnings;
    LogCapture log;
    /* a structure with a sequence member */
    JIXCdrTypeCode *seq = JIXCdrTypeCode_new(JIX_CDR_TK_SEQUENCE);
    // The bound of 10 is looked for again after the conversion to a TypeObject and back.
    seq->length = 10;
    // The content type is a shared global and not a type code made for this test.
    seq->contentType = &JIXCdr_g_tc_long;
    JIXCdrTypeCode *tc = JIXCdrTypeCode_new(JIX_CDR_TK_STRUCT);
    tc->name = REDAString_duplicate("geo::Track");
    JIXOsapiHeap_allocateArray(&tc->members, 1, JIXCdrTypeCodeMember);
    tc->memberCount = 1;
    JIXCdrTypeCodeMember_initialize(&tc->members[0]);
    tc->members[0].name = REDAString_duplicate("points");
    // The structure takes over the sequence: only tc is destroyed at the end, and seq is not
    // released on its own.
    tc->members[0].representation.typeCode = seq;

    // The pool threshold of 1 << 15 is far above what this small type needs, so the pool mark is
    // expected below.
    Factory f = make(4096, 1 << 16, -1, 1 << 15);
    JIXCdrTypeObjectTypeKey key;
    JIXCdrTypeObject *to =
        JIXCdrTypeObjectFactory_createTypeObjectBufferFromTypeCode(f.get(), &key, tc);
    ASSERT_NE(to, nullptr) << log.text();
    EXPECT_EQ(markOf(to), JIX_CDR_TYPE_OBJECT_MARK_POOL);
    // The key of a converted type is the id of its root in the first value and zero in the second.
    EXPECT_EQ(key.value[0], to->the_type._u.constructed_type_id);
    EXPECT_EQ(key.value[1], 0u);
    JIXCdrTypeCode *back = nullptr;
    // The round trip has to keep the qualified name and the sequence bound. The type code it
    // produces belongs to the caller.
    ASSERT_EQ(JIXCdrTypeObject_convertToTypeCode(to, &back), 1);
    EXPECT_STREQ(back->name, "geo::Track");
    EXPECT_EQ(back->members[0].representation.typeCode->length, 10u);
    JIXCdrTypeCode_destroyTypeCode(back);
    /* a copy of the converted TypeObject */
    JIXCdrTypeObject *copy = JIXCdrTypeObjectFactory_copyTypeObject(f.get(), to, 0);
    // The copy and its source are separate blocks, and each is deleted once.
    ASSERT_NE(copy, nullptr);
    JIXCdrTypeObjectFactory_deleteTypeObject(f.get(), copy);
    JIXCdrTypeObjectFactory_deleteTypeObject(f.get(), to);
    // The log has not been cleared since the start, so this covers the conversion, the way back
    // and the copy.
    EXPECT_TRUE(log.debugLines().empty());

    // A limit of 0 on either side refuses the conversion at once. In the last row the limit is not
    // 0, but the serialized form needs more than 40 octets. The message ends with the limit that
    // was too small.
    struct {
        int32_t maxSer, maxDes;
        const char *text;
    } refused[] = {
        {0, 4096,
         "JIXCdrTypeObjectFactory_createTypeObjectBufferFromTypeCode: TypeObject cannot be "
         "serialized. Increase participant.resource_limits.type_object_max_serialized_length "
         "(0)\n"},
        {4096, 0,
         "JIXCdrTypeObjectFactory_createTypeObjectBufferFromTypeCode: TypeObject cannot be "
         "deserialized. Increase participant.resource_limits.type_object_max_deserialized_length "
         "(0)\n"},
        {40, 4096,
         "JIXCdrTypeObjectFactory_createTypeObjectBufferFromTypeCode: TypeObject cannot be "
         "serialized. Increase participant.resource_limits.type_object_max_serialized_length "
         "(40)\n"},
    };
    for (const auto &r : refused) {
        Factory g = make(r.maxSer, r.maxDes, -1, 0);
        ASSERT_NE(g, nullptr);
        // Cleared for each row, so the single line expected belongs to this refusal.
        log.clear();
        EXPECT_EQ(JIXCdrTypeObjectFactory_createTypeObjectBufferFromTypeCode(g.get(), nullptr, tc),
                  nullptr);
        ASSERT_EQ(log.debugLines().size(), 1u) << r.maxSer;
        EXPECT_EQ(log.debugLines()[0], r.text);
    }
    // The same type code served the successful conversion and the three refusals, so none of them
    // may take it over; it is destroyed once, here.
    JIXCdrTypeCode_destroyTypeCode(tc);
}

}  // namespace
